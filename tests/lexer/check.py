#!/usr/bin/env python3
"""Formats real sources and checks with a real lexer that no token changed.

    check.py c   INDRO_FMT INDRO LANG FILE...   C or C++ (LANG c or c++): clang's raw lexer
    check.py java INDRO_FMT INDRO ZIP_OR_FILE...  every text block, byte for byte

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


def main():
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
