#!/usr/bin/env python3
"""Formats real sources and checks with a real lexer that no token changed.

    check.py c   INDRO_FMT INDRO LANG FILE...   C or C++ (LANG c or c++): clang's raw lexer
    check.py java INDRO_FMT INDRO ZIP_OR_FILE...  every text block, byte for byte
    check.py tokens INDRO_FMT INDRO LANG PATH...  texts gcc's preprocessor accepts: the same
                                                   tokens in both layouts (see tokens_mode)
    check.py compile INDRO_FMT INDRO FILE...      C files that compile before and after, with
                                                   the same code (see compile_mode)

Each file is formatted by indro-fmt (as a filter); every STEP-th one (env LEXER_INDRO_STEP,
default 10) also by indro in a fresh directory, whose result must equal that of
indro-fmt --exact (indro's layout; the default one differs in white space). indro may
refuse a file with a literal past its limit, but never a fixture beside this script. For C and
C++ the token kinds and spellings of input and result must be equal (comments compared with
their white space and stars removed, since their margins change). For Java the text blocks of
input and result must be equal byte for byte. A fixture must come out re-laid. Prints one
line per failure and a summary; exits 1 when a file fails.
"""
import concurrent.futures
import os
import re
import shutil
import subprocess
import sys
import tempfile
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__)) + os.sep
BANNER = b"Kemptor for C/C++/Java        Version 2.1n Aug 14, 1997\n"


def fmt(program, text, *words):
    r = subprocess.run([program, *words], input=text, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
    return r.returncode, r.stdout


def indro(program, text, work):
    """The result of indro on text, or None when it refuses (exit 90 for a long literal)."""
    d = tempfile.mkdtemp(dir=work)
    try:
        with open(os.path.join(d, "f.c"), "wb") as f:
            f.write(text)
        r = subprocess.run([program, "f.c"], cwd=d, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, timeout=60)
        with open(os.path.join(d, "f.c"), "rb") as f:
            result = f.read()
        if r.returncode == 90 and result == text:
            return None
        if r.returncode != 0 or r.stdout != BANNER or r.stderr:
            raise RuntimeError("indro: exit %d, output %r" % (r.returncode, r.stdout[:200]))
        return result
    finally:
        shutil.rmtree(d)


# One token of clang's dump: kind 'spelling' <tab> flags <tab> Loc=<path:line:column>, where a
# flag may hold the token's text as written: [UnClean='...'].
def tokens(path, lang):
    std = "-std=c++20" if lang == "c++" else "-std=gnu17"
    r = subprocess.run(["clang", "-cc1", "-dump-raw-tokens", "-x", lang, std, path],
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
    dump = r.stderr
    flags = rb"((?: \[[A-Za-z]+\]| \[UnClean='.*?'\])*)"
    pat = re.compile(rb"(\w+) '(.*?)'\t" + flags + rb"\tLoc=<" + re.escape(path.encode()) + rb":\d+:\d+>\n", re.S)
    out, at = [], 0
    for m in pat.finditer(dump):
        if m.start() != at:
            raise RuntimeError("clang: cannot read its dump at byte %d of %s" % (at, path))
        at = m.end()
        kind, spelling = m.group(1), m.group(2)
        if kind == b"unknown" and not spelling.replace(b"\\\n", b"").strip():
            continue
        # A stray byte (a NUL) takes the white space after it into its token.
        if kind == b"unknown":
            spelling = spelling.strip()
        if kind == b"comment":
            spelling = re.sub(rb"[\s*]", b"", spelling)
        out.append((kind, spelling))
    if at != len(dump):
        raise RuntimeError("clang: cannot read the end of its dump of %s" % path)
    return out


def text_blocks(src):
    """The text blocks of Java source: from an opening \"\"\" (blanks and a line end after it) to the
    next \"\"\" that no backslash escapes. Comments, strings and characters are skipped."""
    blocks, i, n = [], 0, len(src)
    while i < n:
        if src.startswith(b"//", i):
            i = src.find(b"\n", i)
            i = n if i < 0 else i
        elif src.startswith(b"/*", i):
            i = src.find(b"*/", i + 2)
            i = n if i < 0 else i + 2
        elif src.startswith(b'"""', i) and re.match(rb'"""[ \t\f]*\r?\n', src[i:i + 4096]):
            k = src.find(b"\n", i) + 1
            while k < n and not src.startswith(b'"""', k):
                k += 2 if src[k:k + 1] == b"\\" else 1
            blocks.append(src[i:k + 3])
            i = k + 3
        elif src[i:i + 1] in (b'"', b"'"):
            q, k = src[i:i + 1], i + 1
            while k < n and src[k:k + 1] not in (q, b"\n"):
                k += 2 if src[k:k + 1] == b"\\" else 1
            i = k + 1
        else:
            i += 1
    return blocks


def std_of(lang):
    return "-std=c++20" if lang == "c++" else "-std=gnu17"


def accepted(data, lang, where, include):
    """True when gcc's preprocessor takes the text without an error, and what it leaves for the
    compiler (the groups it skips gone) holds no literal or comment that the line or the text
    cuts off: it is then what a compiler reads, token by token. A text that ends in a backslash
    (or a backslash and a line end) is no source file, though gcc reads one."""
    if re.search(rb"\\[ \t\f\v]*(\r?\n)?\Z", data):
        return False
    path = os.path.join(where, "accept")
    with open(path, "wb") as f:
        f.write(data)
    inc = ["-I", include] if include else []
    r = subprocess.run(["cpp", "-x", lang, std_of(lang), "-P", "-w", *inc, path], stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, timeout=60)
    if r.returncode != 0:
        return False
    again = subprocess.run(["cpp", "-fpreprocessed", "-x", lang, std_of(lang), "-P", "-o", "/dev/null", "-"],
                           input=r.stdout, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
    return again.returncode == 0 and b"missing terminating" not in again.stderr and b"unterminated" not in again.stderr


def texts_of(paths, java_step):
    """(label, bytes or None, directory for includes) for each file, each file of a directory,
    and every java_step-th Java file of a zip."""
    items = []
    for name in paths:
        if name.endswith(".zip"):
            with zipfile.ZipFile(name) as z:
                java = [i for i in z.infolist() if i.filename.endswith(".java")]
                for info in java[::java_step]:
                    items.append((name + ":" + info.filename, z.read(info), None))
        elif os.path.isdir(name):
            for f in sorted(os.listdir(name)):
                if os.path.isfile(os.path.join(name, f)):
                    items.append((os.path.join(name, f), None, None))
        else:
            items.append((name, None, os.path.dirname(os.path.abspath(name))))
    return items


def tokens_mode(fmt_prog, indro_prog, lang, paths):
    """For every text that gcc's preprocessor accepts (see accepted), clang's raw lexer reads
    the same tokens in the text, in indro-fmt's result (the stable layout) and in that of
    indro-fmt --exact; every STEP-th accepted text also goes through indro, which must agree
    with --exact. A fixture beside this script must be accepted and come out re-laid. The
    texts may be files, folders of them (a fuzz corpus) or zips (every LEXER_JAVA_STEP-th Java
    file, read as C++ as everything here but C headers)."""
    step = int(os.environ.get("LEXER_INDRO_STEP", "10"))
    items = texts_of(paths, int(os.environ.get("LEXER_JAVA_STEP", "1")))
    work = tempfile.mkdtemp()
    counts = {"texts": 0, "accepted": 0, "tokens": 0, "indro": 0}
    failures = []

    def one(index, label, data, include):
        if data is None:
            with open(label, "rb") as f:
                data = f.read()
        fixture = label.startswith(HERE)
        d = tempfile.mkdtemp(dir=work)
        try:
            c = {"texts": 1}
            # The engine reads a text up to a byte 26 that only more of them follow (old
            # padding), and refuses one that other bytes follow.
            cut = data.find(b"\x1a")
            if cut >= 0 and data[cut:].strip(b"\x1a"):
                rc, _ = fmt(fmt_prog, data)
                return label, None if rc != 0 else "a byte 26 before other bytes is not refused", c
            if cut >= 0:
                data = data[:cut]
            if not accepted(data, lang, d, include):
                return label, "gcc's preprocessor refuses the fixture" if fixture else None, c
            c["accepted"] = 1
            outs = []
            for words in ((), ("--exact",)):
                rc, out = fmt(fmt_prog, data, *words)
                if rc != 0:
                    return label, "indro-fmt %s exit %d" % (" ".join(words), rc), c
                outs.append(out)
            if fixture and outs[0] == data:
                return label, "the fixture came out unchanged: nothing was laid out", c
            # indro-fmt keeps carriage returns that indro, on Unix, drops.
            if (index % step == 0 or fixture) and b"\r" not in data:
                by_indro = indro(indro_prog, data, d)
                if by_indro is not None and by_indro != outs[1]:
                    return label, "indro and indro-fmt --exact differ", c
                c["indro"] = int(by_indro is not None)
            seen = []
            for k, t in enumerate([data] + outs):
                path = os.path.join(d, "t%d" % k)
                with open(path, "wb") as f:
                    f.write(t)
                seen.append(tokens(path, lang))
            c["tokens"] = len(seen[0])
            for name, got in (("indro-fmt", seen[1]), ("indro-fmt --exact", seen[2])):
                if got != seen[0]:
                    ta = seen[0]
                    k = next((k for k in range(min(len(ta), len(got))) if ta[k] != got[k]), min(len(ta), len(got)))
                    return label, "%s: token %d changed: %r became %r" % (
                        name, k, ta[k] if k < len(ta) else None, got[k] if k < len(got) else None), c
            return label, None, c
        finally:
            shutil.rmtree(d)

    try:
        with concurrent.futures.ThreadPoolExecutor(max_workers=int(os.environ.get("LEXER_JOBS", "4"))) as pool:
            jobs = [pool.submit(one, i, *item) for i, item in enumerate(items)]
            for job in jobs:
                label, problem, c = job.result()
                for key, v in c.items():
                    counts[key] += v
                if problem:
                    failures.append(label)
                    print("FAIL %s: %s" % (label, problem))
    finally:
        shutil.rmtree(work)
    print("tokens (%s): %d texts, %d accepted by gcc's preprocessor, %d tokens unchanged in both layouts; "
          "%d also through indro" % (lang, counts["texts"], counts["accepted"], counts["tokens"], counts["indro"]))
    return 1 if failures else 0


def compile_mode(fmt_prog, indro_prog, paths):
    """Each C file compiles (gcc -fsyntax-only) before and after indro, indro-fmt and
    indro-fmt --exact, each also with tabs and another width, and the code the compiler gets
    (cpp -fpreprocessed -P -dD, white space aside) is the same; each comes out re-laid."""
    failures = []
    work = tempfile.mkdtemp()

    def code(path):
        r = subprocess.run(["cpp", "-fpreprocessed", "-P", "-dD", "-w", path], stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, timeout=60)
        return re.sub(rb"\s", b"", r.stdout)

    def compiles(path):
        return subprocess.run(["gcc", "-fsyntax-only", "-x", "c", path], stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=60).returncode == 0

    try:
        for label in paths:
            with open(label, "rb") as f:
                data = f.read()
            src = os.path.join(work, "in.c")
            with open(src, "wb") as f:
                f.write(data)
            if not compiles(src):
                failures.append(label)
                print("FAIL %s: does not compile as it is" % label)
                continue
            want = code(src)
            results = [("indro", indro(indro_prog, data, work)), ("indro 8 t", None)]
            d = tempfile.mkdtemp(dir=work)
            with open(os.path.join(d, "f.c"), "wb") as f:
                f.write(data)
            subprocess.run([indro_prog, "f.c", "8", "t"], cwd=d, stdout=subprocess.PIPE, timeout=60)
            with open(os.path.join(d, "f.c"), "rb") as f:
                results[1] = ("indro 8 t", f.read())
            for words in ((), ("-t", "-i", "8"), ("--exact",), ("--exact", "-i", "3")):
                results.append(("indro-fmt " + " ".join(words), fmt(fmt_prog, data, *words)[1]))
            for name, out in results:
                path = os.path.join(work, "out.c")
                with open(path, "wb") as f:
                    f.write(out or b"")
                problem = None
                if out is None or out == data:
                    problem = "came out unchanged or not at all"
                elif not compiles(path):
                    problem = "does not compile after it"
                elif code(path) != want:
                    problem = "the code the compiler gets changed"
                if problem:
                    failures.append(label)
                    print("FAIL %s: %s: %s" % (label, name, problem))
    finally:
        shutil.rmtree(work)
    print("compile: %d files through 6 layouts each, %d failed: compiled with the same code"
          % (len(paths), len(set(failures))))
    return 1 if failures else 0


def main():
    mode = sys.argv[1]
    if mode == "tokens":
        return tokens_mode(sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5:])
    if mode == "compile":
        return compile_mode(sys.argv[2], sys.argv[3], sys.argv[4:])
    mode, fmt_prog, indro_prog, rest = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]
    step = int(os.environ.get("LEXER_INDRO_STEP", "10"))
    work = tempfile.mkdtemp()
    failures = []
    counts = {"files": 0, "changed": 0, "indro": 0, "refused": 0, "tokens": 0, "blocks": 0, "with_blocks": 0}

    if mode == "c":
        lang, names = rest[0], rest[1:]
        items = [(name, None) for name in names]
    else:
        items = []
        for name in rest:
            if name.endswith(".zip"):
                with zipfile.ZipFile(name) as z:
                    for info in z.infolist():
                        if info.filename.endswith(".java"):
                            data = z.read(info)
                            if b'"""' in data:
                                items.append((name + ":" + info.filename, data))
            else:
                items.append((name, None))

    def one(index, label, data):
        if data is None:
            with open(label, "rb") as f:
                data = f.read()
        rc, out = fmt(fmt_prog, data)
        if rc != 0:
            return label, "indro-fmt exit %d" % rc, {}
        c = {"files": 1, "changed": int(out != data)}
        if label.startswith(HERE) and out == data:
            return label, "the fixture came out unchanged: nothing was laid out", c
        if index % step == 0:
            by_indro = indro(indro_prog, data, work)
            if by_indro is None and label.startswith(HERE):
                return label, "indro refused a fixture (exit 90)", c
            if by_indro is None:
                c["refused"] = 1
            elif by_indro != fmt(fmt_prog, data, "--exact")[1]:
                return label, "indro and indro-fmt --exact differ", c
            else:
                c["indro"] = 1
        if mode == "c":
            d = tempfile.mkdtemp(dir=work)
            try:
                a, b = os.path.join(d, "in"), os.path.join(d, "out")
                for p, t in ((a, data), (b, out)):
                    with open(p, "wb") as f:
                        f.write(t)
                ta, tb = tokens(a, lang), tokens(b, lang)
            finally:
                shutil.rmtree(d)
            c["tokens"] = len(ta)
            if ta != tb:
                k = next((k for k in range(min(len(ta), len(tb))) if ta[k] != tb[k]), min(len(ta), len(tb)))
                return label, "token %d changed: %r became %r" % (
                    k, ta[k] if k < len(ta) else None, tb[k] if k < len(tb) else None), c
        else:
            ba, bb = text_blocks(data), text_blocks(out)
            c["blocks"] = len(ba)
            c["with_blocks"] = 1 if ba else 0
            if ba != bb:
                k = next((k for k in range(min(len(ba), len(bb))) if ba[k] != bb[k]), min(len(ba), len(bb)))
                return label, "text block %d changed: %r became %r" % (
                    k, ba[k][:200] if k < len(ba) else None, bb[k][:200] if k < len(bb) else None), c
        return label, None, c

    try:
        with concurrent.futures.ThreadPoolExecutor(max_workers=int(os.environ.get("LEXER_JOBS", "4"))) as pool:
            jobs = [pool.submit(one, i, label, data) for i, (label, data) in enumerate(items)]
            for job in jobs:
                label, problem, c = job.result()
                for key, v in c.items():
                    counts[key] += v
                if problem:
                    failures.append(label)
                    print("FAIL %s: %s" % (label, problem))
    finally:
        shutil.rmtree(work)

    if mode == "c":
        print("%s: %d files (%d re-laid), %d tokens unchanged; %d also through indro, %d refused by it (literal limit)"
              % (lang, counts["files"], counts["changed"], counts["tokens"], counts["indro"], counts["refused"]))
    else:
        print("java: %d files (%d re-laid), %d text blocks (in %d files) unchanged; %d also through indro, %d refused by it"
              % (counts["files"], counts["changed"], counts["blocks"], counts["with_blocks"], counts["indro"], counts["refused"]))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
