#!/usr/bin/env python3
"""The engine of this tree against the engine of another commit, side by side in one run.

Builds bench/engine_speed.cc twice with the same compiler and flags: against the engine
sources of this tree and against those of a baseline commit (taken with git archive into
a temporary directory; the repository is not changed). Then times both in memory, in turn
and several rounds over, on the benchmark corpus and on the system headers (every n-th
header that /usr/include holds, each formatted by a run of its own, as the program formats
them), and prints the median MB/s of each over the rounds (a round: the best of 3 runs in
one process, the two engines back to back), the median of the rounds' ratios, the ratio of
the fastest rounds, and whether the two outputs are the
same bytes. Where valgrind is installed it also counts the instructions per input byte of
both engines on a 2 MB slice of each corpus (callgrind; repeatable, unlike wall time).

  bench/engine_compare.py [CORPUS]      (default: a generated 20 MB corpus)

Settings (environment):
  BENCH_BASELINE   the commit to compare with (default 876a3dc)
  BENCH_ROUNDS     rounds, each timing both engines 3 times on each corpus (default 15)
  BENCH_HEADERS_MB size of the headers corpus in MB (default 20; 0: left out)
  BENCH_CALLGRIND  0: no instruction counts
  CXX              the compiler (default c++)
bench/run calls it after its table, on its large file.
"""

import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
TREE = os.path.dirname(HERE)
TIMER = os.path.join(HERE, "engine_speed.cc")
FLAGS = ["-O3", "-DNDEBUG", "-std=c++17"]


def build(root, out):
    """Builds the timer against the engine under root; returns None or the compiler's complaint."""
    src = os.path.join(root, "src")
    units = [os.path.join(src, f) for f in sorted(os.listdir(src))
             if f.endswith(".cpp") and f != "main.cpp" and not f.endswith("_dos.cpp")]
    inc = ["-I" + src] + (["-I" + os.path.join(root, "include")] if os.path.isdir(os.path.join(root, "include")) else [])
    cxx = os.environ.get("CXX") or "c++"
    p = subprocess.run([cxx] + FLAGS + inc + ["-o", out, TIMER] + units, capture_output=True, text=True)
    return None if p.returncode == 0 else (p.stderr.strip().splitlines() or ["exit %d" % p.returncode])[-1]


def baseline_tree(commit, where):
    """The engine sources of commit, unpacked under where."""
    names = subprocess.run(["git", "-C", TREE, "ls-tree", "--name-only", commit], capture_output=True, text=True,
                           check=True).stdout.split()
    parts = [p for p in ("src", "include") if p in names]
    archive = subprocess.run(["git", "-C", TREE, "archive", commit] + parts, capture_output=True, check=True).stdout
    subprocess.run(["tar", "-x", "-C", where], input=archive, check=True)


def headers_list(mb, where, timers):
    """Every n-th system header, as tests/headers.test.sh finds them, up to about mb MB, of
    those whose run ends normally with both engines; the list is written to a file."""
    found = []
    for d, _, files in os.walk("/usr/include"):
        for f in files:
            path = os.path.join(d, f)
            if (f.endswith(".h") or "/c++/" in path) and os.path.isfile(path) and not os.path.islink(path):
                size = os.path.getsize(path)
                if size < 400 * 1024:
                    found.append((path, size))
    found.sort()
    total = sum(s for _, s in found)
    if total == 0:
        return None
    step = max(1, int(total / (mb * 1e6)))
    names = "\n".join(p for p, _ in found[::step]) + "\n"
    for timer in timers:
        names = subprocess.run([timer, "--select"], input=names, capture_output=True, text=True, check=True).stdout
    path = os.path.join(where, "headers.list")
    with open(path, "w") as f:
        f.write(names)
    return path


def slice_of(path, where, mb=2):
    """The first mb MB of a file, cut at a line end."""
    with open(path, "rb") as f:
        data = f.read(int(mb * 1e6))
    cut = data.rfind(b"\n")
    out = os.path.join(where, "slice-" + os.path.basename(path))
    with open(out, "wb") as f:
        f.write(data[:cut + 1] if cut >= 0 else data)
    return out


def time_both(timers, corpora, rounds):
    """The MB/s of each round (the best of 3 runs in one process) and the output hash per
    (timer, corpus, setting), the timers taken in turn."""
    speeds, hashes = {}, {}
    for _ in range(rounds):
        for t in timers:
            out = subprocess.run([t, "--reps", "3"] + corpora, capture_output=True, text=True, check=True).stdout
            for line in out.splitlines():
                name, setting, size, mbs, h, n, unfinished = line.split("\t")
                key = (t, name, setting)
                speeds.setdefault(key, []).append(float(mbs))
                hashes[key] = (h, n, unfinished)
    return speeds, hashes


def median(values):
    v = sorted(values)
    k = len(v) // 2
    return v[k] if len(v) % 2 else (v[k - 1] + v[k]) / 2


def instructions(timer, corpus):
    """Instructions per input byte of the engine (both settings averaged), or None."""
    size = 0
    if corpus.startswith("@"):
        with open(corpus[1:]) as f:
            size = sum(os.path.getsize(n.strip()) for n in f if n.strip())
    else:
        size = os.path.getsize(corpus)
    p = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null",
                        "--toggle-collect=indro::Formatter::run*", timer, "--reps", "0", corpus],
                       capture_output=True, text=True)
    for line in p.stderr.splitlines():
        if "Collected :" in line:
            return int(line.split()[-1]) / (2.0 * size)
    return None


def compare(corpus, label="benchmark corpus"):
    commit = os.environ.get("BENCH_BASELINE") or "876a3dc"
    rounds = int(os.environ.get("BENCH_ROUNDS") or 15)
    headers_mb = float(os.environ.get("BENCH_HEADERS_MB") or 20)
    where = tempfile.mkdtemp(prefix="indro-engine-")
    try:
        base_root = os.path.join(where, "baseline")
        os.makedirs(base_root)
        try:
            baseline_tree(commit, base_root)
        except subprocess.CalledProcessError:
            print("engine comparison skipped: no commit %s" % commit)
            return 1
        timers = [os.path.join(where, "engine-baseline"), os.path.join(where, "engine-current")]
        for root, out in ((base_root, timers[0]), (TREE, timers[1])):
            err = build(root, out)
            if err:
                print("engine comparison skipped: the timer does not build against %s: %s"
                      % ("commit " + commit if root == base_root else "this tree", err))
                return 1
        corpora = [(label, corpus)]
        if headers_mb > 0:
            h = headers_list(headers_mb, where, timers)
            if h:
                corpora.append(("system headers", "@" + h))
        print("engine in memory: baseline %s against this tree, MB/s: the median of %d rounds, each the best"
              " of 3 runs in a process of its own" % (commit, rounds), flush=True)
        speeds, hashes = time_both(timers, [c for _, c in corpora], rounds)
        count = os.environ.get("BENCH_CALLGRIND", "1") != "0" and shutil.which("valgrind")
        ir = {}
        if count:
            for i, (name, c) in enumerate(corpora):
                if c.startswith("@"):
                    with open(c[1:]) as f:
                        names = f.read().split("\n")
                    part = os.path.join(where, "headers-slice.list")
                    total, keep = 0, []
                    for n in names:
                        if n and total < 2e6:
                            keep.append(n)
                            total += os.path.getsize(n)
                    with open(part, "w") as f:
                        f.write("\n".join(keep) + "\n")
                    small = "@" + part
                else:
                    small = slice_of(c, where)
                for t in timers:
                    ir[t, c] = instructions(t, small)
        rows = [("corpus", "setting", "bytes", "baseline", "current", "ratio", "best/best", "Ir/byte base",
                 "Ir/byte now", "output")]
        for name, c in corpora:
            for setting in ("spaces", "tabs"):
                sb, sn = speeds[timers[0], c, setting], speeds[timers[1], c, setting]
                b, n = median(sb), median(sn)
                # Each round times the two back to back, so the ratio within a round sees
                # one state of the machine; the median of those ratios is the figure.
                paired = median([y / x for x, y in zip(sb, sn) if x > 0])
                hb, hn = hashes[timers[0], c, setting], hashes[timers[1], c, setting]
                same = "identical" if hb[:2] == hn[:2] else "DIFFERENT"
                if hn[2] != "0":
                    same += " (%s runs cut short)" % hn[2]
                irb, irn = ir.get((timers[0], c)), ir.get((timers[1], c))
                rows.append((name, setting, "%.1f MB" % (sum_size(c) / 1e6),
                             "%.1f" % b, "%.1f" % n, "%.2f" % paired,
                             "%.2f" % (max(sn) / max(sb) if max(sb) else 0),
                             "%.1f" % irb if irb else "-", "%.1f" % irn if irn else "-", same))
        widths = [max(len(r[i]) for r in rows) for i in range(len(rows[0]))]
        for k, r in enumerate(rows):
            print("  ".join(c.ljust(w) if i in (0, 1, 9) else c.rjust(w) for i, (c, w) in enumerate(zip(r, widths))).rstrip())
            if k == 0:
                print("  ".join("-" * w for w in widths))
        print("(ratio: the median of the rounds' ratios, each of two runs back to back; best/best: the")
        print(" fastest round of each, which on a shared machine mostly measures the luckiest moment and")
        print(" the luckiest placement of a process in memory)")
        if count:
            print("(Ir/byte: instructions of the engine per input byte, callgrind, on a 2 MB slice of each corpus)")
        return 0 if all(r[9].startswith("identical") for r in rows[1:]) else 1
    finally:
        shutil.rmtree(where, ignore_errors=True)


def sum_size(corpus):
    if not corpus.startswith("@"):
        return os.path.getsize(corpus)
    with open(corpus[1:]) as f:
        return sum(os.path.getsize(n.strip()) for n in f if n.strip())


def main():
    args = sys.argv[1:]
    if args and args[0] in ("-h", "--help"):
        print(__doc__)
        return 0
    if args:
        return compare(os.path.abspath(args[0]))
    where = tempfile.mkdtemp(prefix="indro-corpus-")
    try:
        path = os.path.join(where, "corpus.cpp")
        subprocess.run([sys.executable, os.path.join(HERE, "gen_corpus.py"), "--seed", "1", "--mb", "20", "-o", path],
                       check=True)
        return compare(path, "benchmark corpus (20 MB)")
    finally:
        shutil.rmtree(where, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
