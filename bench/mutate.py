#!/usr/bin/env python3
"""Random one-line changes of the engine, and whether anything notices them.

    bench/mutate.py [--seed N] [--count N] [--jobs N] [--dir DIR] [--step N] [--files F,...]
                    [--check REGEX]

Each change (a mutant) alters one line of one engine file: a number made one more or one
less, a comparison or a logical operator turned round, a negation dropped, true swapped
for false, an increment for a decrement. For each mutant the tree is built, the library
formats real code in seven layouts and settings, with each slower way of finding the end
of a run and as a pipe hands it over in small pieces (bench/mutate_hash.cc), and the
result is compared with the unchanged engine's; then `ctest -R golden` runs (the golden
cases, their runs through indro-fmt and the keep layout's golden cases), or the tests
that --check names. A golden run that takes longer than its time limit fails, so a mutant
that loops is caught; on real code a run that takes many times as long as the unchanged
engine's counts as a change. A mutant that does not build is passed over for the next
one. The figures: how many of COUNT mutants change the output on real code, and how many
of those the checked tests catch.

By default the mutants change the files that hold the layout's rules, its reader and its
writer. src/scan.h's kernels only find the next stop byte faster than byte by byte does;
sample them apart, judged by the tests that hold every way of looking to the byte-by-byte
one:

    bench/mutate.py --files src/scan.h --check 'golden|PlainRuns|bench.identity'


Real code is every STEP-th file of /usr/include (sorted by name), the sources of java.base
from the JDK's src.zip where /usr/lib/jvm/openjdk-17/lib/src.zip exists, the golden cases'
inputs and the fuzzer's corpus and regression inputs.

The choice of mutants depends only on the seed and the engine files of the tree (the
working tree as it stands, uncommitted changes included); the results are printed in the
order of the choice. A maintainer's tool: slow (a build for each mutant), never run by the
tests. Scratch files go to DIR (default /tmp/indro-mutate-$USER), one build for each job.
"""
import argparse
import concurrent.futures as cf
import os
import random
import re
import shutil
import subprocess
import sys
import time
import zipfile

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# The files that hold the layout's rules, its reader and its writer: the default sample.
# src/scan.h's kernels only find the next stop byte faster than byte by byte, so a change
# there is judged apart (--files src/scan.h).
ENGINE = ["src/formatter.cpp", "src/input.cpp", "src/output.cpp", "src/text.cpp", "src/directive.cpp",
          "src/state.h"]
TARGETS = ["indro", "indro-fmt", "indro_golden_oracle", "indro_static"]
JDK_ZIP = "/usr/lib/jvm/openjdk-17/lib/src.zip"
HEADER_EXT = (".h", ".hh", ".hpp", ".hxx", ".c", ".cc", ".cpp", ".cxx", ".ipp", ".tcc")

# A pattern on the line (literals and comments blanked) and what replaces it; "num" makes a
# number one more and one less (0 becomes 1).
CODE_OPS = [
    (r"(?<![\w.])(\d+)(?![\w.'])", "num"),
    (r"==", "!="), (r"!=", "=="), (r" <= ", " < "), (r" >= ", " > "), (r" < ", " <= "), (r" > ", " >= "),
    (r"&&", "||"), (r"\|\|", "&&"), (r"\+= 1\b", "-= 1"), (r"-= 1\b", "+= 1"), (r"\+\+", "--"),
    (r"!(?=[\w(])", ""), (r"\btrue\b", "false"), (r"\bfalse\b", "true"),
]


def sh(cmd, **kw):
    return subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, **kw)


def mask(line):
    """The line with the contents of its literals and its comment blanked."""
    out, i, q = [], 0, None
    while i < len(line):
        ch = line[i]
        if q:
            if ch == "\\":
                out.append("  ")
                i += 2
                continue
            out.append(ch if ch == q else " ")
            if ch == q:
                q = None
        elif ch in "\"'":
            q = ch
            out.append(ch)
        elif line.startswith("//", i):
            out.append(" " * (len(line) - i))
            break
        else:
            out.append(ch)
        i += 1
    return "".join(out)


def candidates(root, files):
    """Every change the operators allow, as (file, line index, start, end, replacement)."""
    cands = []
    for f in files:
        in_comment = False
        for n, line in enumerate(open(os.path.join(root, f)).read().split("\n")):
            s = line.strip()
            if in_comment:
                in_comment = "*/" not in s
                continue
            if s.startswith("/*"):
                in_comment = "*/" not in s
                continue
            if not s or s.startswith("#") or s.startswith("//") or "static_assert" in s:
                continue
            m = mask(line)
            for pat, rep in CODE_OPS:
                for mo in re.finditer(pat, m):
                    if rep == "num":
                        v = int(mo.group(1))
                        for nv in ([1] if v == 0 else [v + 1, v - 1]):
                            cands.append((f, n, mo.start(1), mo.end(1), str(nv)))
                    else:
                        cands.append((f, n, mo.start(), mo.end(), rep))
    return cands


def pick(cands, seed):
    """The candidates in the seed's order, at most one change for each line."""
    rng = random.Random(seed)
    order = list(cands)
    rng.shuffle(order)
    seen, picked = set(), []
    for c in order:
        if (c[0], c[1]) not in seen:
            seen.add((c[0], c[1]))
            picked.append(c)
    return picked


def copy_tree(dest):
    """The repository's files as they stand in the working tree, without its builds."""
    names = sh(["git", "-C", REPO, "ls-files", "-co", "--exclude-standard", "-z"]).stdout.decode().split("\0")
    for name in names:
        if not name or not os.path.isfile(os.path.join(REPO, name)):
            continue
        os.makedirs(os.path.dirname(os.path.join(dest, name)) or dest, exist_ok=True)
        shutil.copy2(os.path.join(REPO, name), os.path.join(dest, name))


def real_code(scratch, step):
    """The list of files formatted for each mutant."""
    files = []
    headers = []
    for top, dirs, names in os.walk("/usr/include"):
        dirs.sort()
        for n in sorted(names):
            p = os.path.join(top, n)
            if n.endswith(HEADER_EXT) and os.path.isfile(p) and not os.path.islink(p):
                headers.append(p)
    files += headers[::step]
    if os.path.exists(JDK_ZIP):
        jdk = os.path.join(scratch, "jdk")
        if not os.path.isdir(jdk):
            with zipfile.ZipFile(JDK_ZIP) as z:
                for n in z.namelist():
                    if n.startswith("java.base/") and n.endswith(".java"):
                        z.extract(n, jdk)
        for top, dirs, names in os.walk(jdk):
            dirs.sort()
            files += [os.path.join(top, n) for n in sorted(names)]
    for d in ["tests/golden", "tests/keep", "fuzz/corpus", "fuzz/regress"]:
        for top, dirs, names in os.walk(os.path.join(REPO, d)):
            dirs.sort()
            files += [os.path.join(top, n) for n in sorted(names) if d.startswith("fuzz") or n == "input"]
    listfile = os.path.join(scratch, "real.list")
    with open(listfile, "w") as f:
        f.write("".join(p + "\n" for p in files))
    return listfile, len(files)


class Worker:
    def __init__(self, scratch, k, check):
        self.check = check
        self.targets = TARGETS if check == "golden" else TARGETS + ["indro_tests", "indro_identity"]
        self.root = os.path.join(scratch, "w%d" % k)
        self.tree = os.path.join(self.root, "tree")
        self.build = os.path.join(self.root, "build")

    def setup(self):
        shutil.rmtree(self.root, ignore_errors=True)
        copy_tree(self.tree)
        r = sh(["cmake", "-S", self.tree, "-B", self.build, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release"])
        if r.returncode != 0:
            sys.exit("mutate: cmake failed:\n" + r.stdout.decode(errors="replace"))
        if not self.make():
            sys.exit("mutate: the unchanged tree does not build")

    def make(self):
        """Builds the programs the golden cases run and the hashing program; True when both build."""
        if sh(["ninja", "-C", self.build, "-j", "3"] + self.targets).returncode != 0:
            return False
        # Built again each time: it compiles the inline code of the engine's headers too.
        return sh(["c++", "-O2", "-std=c++17", "-I", os.path.join(self.tree, "include"), "-I",
                   os.path.join(self.tree, "src"), "-o", os.path.join(self.build, "mutate_hash"),
                   os.path.join(self.tree, "bench", "mutate_hash.cc"), os.path.join(self.build, "libindro.a"),
                   "-lpthread"]).returncode == 0

    def hashes(self, listfile, limit):
        """The hashes of real code, or None when the run fails or takes longer than limit seconds."""
        try:
            p = sh([os.path.join(self.build, "mutate_hash")], stdin=open(listfile), timeout=limit)
        except subprocess.TimeoutExpired:
            return None, "timeout"
        if p.returncode != 0:
            return None, "exit %d" % p.returncode
        return p.stdout.decode(errors="replace"), ""

    def golden(self):
        """True when the checked tests pass."""
        try:
            return sh(["ctest", "-R", self.check, "-j", "2", "--timeout", "60", "--stop-on-failure"], cwd=self.build,
                      timeout=900).returncode == 0
        except subprocess.TimeoutExpired:
            return False

    def run(self, k, cand, listfile, want, limit):
        f, n, a, b, rep = cand
        path = os.path.join(self.tree, f)
        text = open(path).read()
        lines = text.split("\n")
        old = lines[n]
        lines[n] = old[:a] + rep + old[b:]
        desc = "%s:%d  %s  ->  %s" % (f, n + 1, old.strip(), lines[n].strip())
        try:
            with open(path, "w") as out:
                out.write("\n".join(lines))
            if not self.make():
                return (k, desc, "nobuild", False, "")
            got, why = self.hashes(listfile, limit)
            where = why
            changed = got != want
            if got is not None and changed:
                for x, y in zip(got.split("\n"), want.split("\n")):
                    if x != y:
                        where = x.split(" ")[0]
                        break
            caught = not self.golden()
            return (k, desc, "changed" if changed else "same", caught, where)
        finally:
            with open(path, "w") as out:
                out.write(text)


def main():
    ap = argparse.ArgumentParser(description="Random one-line changes of the engine, and whether anything notices them.")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--count", type=int, default=40)
    ap.add_argument("--jobs", type=int, default=4)
    ap.add_argument("--dir", default="/tmp/indro-mutate-" + os.environ.get("USER", "user"))
    ap.add_argument("--step", type=int, default=3, help="take every STEP-th file of /usr/include")
    ap.add_argument("--files", default=",".join(ENGINE), help="the engine files that may change, by commas")
    ap.add_argument("--check", default="golden", help="the tests that must catch a mutant (ctest -R)")
    args = ap.parse_args()
    files = args.files.split(",")
    os.makedirs(args.dir, exist_ok=True)
    listfile, nfiles = real_code(args.dir, args.step)

    workers = [Worker(args.dir, k, args.check) for k in range(args.jobs)]
    with cf.ThreadPoolExecutor(args.jobs) as ex:
        list(ex.map(Worker.setup, workers))
    base = workers[0]
    began = time.time()
    want, why = base.hashes(listfile, 3600)
    # A mutant that takes many times as long as the engine is taken to loop for ever.
    limit = max(60.0, 15 * (time.time() - began))
    if want is None:
        sys.exit("mutate: the unchanged engine fails on real code (%s)" % why)
    if not base.golden():
        sys.exit("mutate: the checked tests fail on the unchanged tree")

    picked = pick(candidates(base.tree, files), args.seed)
    print("seed %d: %d lines of %s may change; real code: %d files; checked: ctest -R '%s'" %
          (args.seed, len(picked), ", ".join(files), nfiles, args.check), flush=True)
    results, i = [], 0
    free = list(workers)
    with cf.ThreadPoolExecutor(args.jobs) as ex:
        pending = {}
        while True:
            built = sum(1 for r in results if r[2] != "nobuild")
            if free and built + len(pending) < args.count and i < len(picked):
                w = free.pop()
                pending[ex.submit(w.run, i, picked[i], listfile, want, limit)] = w
                i += 1
                continue
            if not pending:
                break
            done, _ = cf.wait(list(pending), return_when=cf.FIRST_COMPLETED)
            for d in done:
                free.append(pending.pop(d))
                r = d.result()
                results.append(r)
                print("  #%d %s%s" % (r[0], r[2], ", caught" if r[3] else ""), file=sys.stderr, flush=True)
    results.sort()
    nobuild = sum(1 for r in results if r[2] == "nobuild")
    kept = [r for r in results if r[2] != "nobuild"][:args.count]
    for n, r in enumerate(kept):
        print("%2d %-7s %-6s %s   [%s]" % (n + 1, r[2], "caught" if r[3] else "-", r[1], r[4]), flush=True)
    changed = [r for r in kept if r[2] == "changed"]
    caught = [r for r in changed if r[3]]
    print("\nseed %d: %d mutants (%d more did not build); %d change the output on real code; "
          "the checked tests catch %d of those (%.0f%%); %d caught in all" %
          (args.seed, len(kept), nobuild, len(changed), len(caught), 100.0 * len(caught) / max(1, len(changed)),
           sum(1 for r in kept if r[3])))


if __name__ == "__main__":
    main()
