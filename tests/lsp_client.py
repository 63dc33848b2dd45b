#!/usr/bin/env python3
"""An LSP client of its own, for the properties of indro-fmt --lsp on real files.

Usage: lsp_client.py [--layout=NAME] INDRO_FMT FILE...

Each file (skipped unless it is UTF-8) is opened in one running server in five forms, each under
the file's own URI (so that the server finds the .editorconfig files above it): as it is with LF
line ends, with CR LF, with CR alone, with the three mixed line by line, and with LF but no line
end after its last line. The server runs in the layout --layout names (initializationOptions),
keep when none is given. For each form:
- the edits of textDocument/formatting, applied here, give what `indro-fmt` writes for the same
  bytes as the file's (--assume-filename, which reads the same .editorconfig files; a text with no
  line end after its last line keeps it so); where `indro-fmt` refuses the text, the server
  refuses it too (RequestFailed);
- for two line ranges, counted as --lines counts lines (at the text's own line end: LF, or CR
  in a text without LF), textDocument/rangeFormatting of the range from the start of its first
  line to the start of the line after its last gives what `indro-fmt --lines` writes.
Positions are counted here as the protocol counts them: a line ends at LF, CR LF or CR, and
characters in UTF-16 code units. Prints a line of totals; exits 1 at the first difference.
"""

import json
import random
import os
import subprocess
import sys
import urllib.parse


class Server:
    def __init__(self, program):
        self.p = subprocess.Popen([program, "--lsp"], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.next_id = 0

    def send(self, message):
        body = json.dumps(message).encode()
        self.p.stdin.write(b"Content-Length: %d\r\n\r\n" % len(body) + body)
        self.p.stdin.flush()

    def read(self):
        length = None
        while True:
            line = self.p.stdout.readline()
            if line == b"":
                sys.exit("lsp_client: the server ended")
            if line == b"\r\n":
                break
            name, _, value = line.decode().partition(":")
            if name.lower() == "content-length":
                length = int(value)
        return json.loads(self.p.stdout.read(length))

    def request(self, method, params):
        self.next_id += 1
        self.send({"jsonrpc": "2.0", "id": self.next_id, "method": method, "params": params})
        reply = self.read()
        if reply.get("id") != self.next_id:
            sys.exit("lsp_client: a reply to another request: %r" % reply)
        return reply

    def notify(self, method, params):
        self.send({"jsonrpc": "2.0", "method": method, "params": params})


def lsp_lines(text):
    """The offset where each line starts, as the protocol counts lines."""
    starts = [0]
    i, n = 0, len(text)
    while i < n:
        b = text[i]
        if b == 0x0A or (b == 0x0D and (i + 1 == n or text[i + 1] != 0x0A)):
            starts.append(i + 1)
        i += 1
    return starts


def position(text, starts, offset):
    """The protocol position of a byte offset."""
    lo, hi = 0, len(starts) - 1
    while lo < hi:
        mid = (lo + hi + 1) // 2
        if starts[mid] <= offset:
            lo = mid
        else:
            hi = mid - 1
    units = sum(2 if ord(c) > 0xFFFF else 1 for c in text[starts[lo]:offset].decode("utf-8"))
    return {"line": lo, "character": units}


def offset(text, starts, pos):
    """The byte offset of a protocol position (a character past the line's end is its end)."""
    at = starts[pos["line"]]
    end = starts[pos["line"] + 1] if pos["line"] + 1 < len(starts) else len(text)
    line = text[at:end].rstrip(b"\r\n").decode("utf-8")
    units, chars = 0, 0
    while chars < len(line) and units < pos["character"]:
        units += 2 if ord(line[chars]) > 0xFFFF else 1
        chars += 1
    if units > pos["character"]:
        raise ValueError("a position inside a character: %r" % pos)
    return at + len(line[:chars].encode("utf-8"))


def apply(text, edits):
    starts = lsp_lines(text)
    spans = [(offset(text, starts, e["range"]["start"]), offset(text, starts, e["range"]["end"]),
              e["newText"].encode("utf-8")) for e in edits]
    out, at = [], 0
    for a, b, new in spans:
        if a < at or b < a:
            raise ValueError("edits out of order")
        out += [text[at:a], new]
        at = b
    return b"".join(out + [text[at:]])


TAB_SIZE = 4


def has_editorconfig(path):
    d = os.path.dirname(path)
    while True:
        if os.path.exists(os.path.join(d, ".editorconfig")):
            return True
        up = os.path.dirname(d)
        if up == d:
            return False
        d = up


def expected(program, layout, path, text, words):
    """What indro-fmt writes for text as the file at path, in the server's layout (None when it
    refuses), keeping a missing last line end."""
    # --layout is given only for the stable layout: given, it would win over the file's
    # indro_layout, which the server lets win over the client's choice.
    chosen = ["--layout=stable"] if layout == "stable" else []
    # The editor's tabSize is the width where no project file gives one, as -i is for
    # indro-fmt (which otherwise learns it from the text); every .editorconfig of the test
    # gives indent_size.
    if not has_editorconfig(path):
        chosen.append("-i%d" % TAB_SIZE)
    r = subprocess.run([program, "--assume-filename=" + path] + chosen + words, input=text,
                       stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    if r.returncode != 0:
        return None
    out = r.stdout
    if text and text[-1:] not in (b"\n", b"\r"):
        if out.endswith(b"\n"):
            out = out[:-1]
        if out.endswith(b"\r"):
            out = out[:-1]
    return out


def forms(text):
    lines = text.split(b"\n")
    last = lines.pop() if lines else b""
    ends = [b"\n", b"\r\n", b"\r"]
    yield "LF", text
    yield "CR LF", b"".join(l + b"\r\n" for l in lines) + last
    yield "CR", b"".join(l + b"\r" for l in lines) + last
    yield "mixed", b"".join(l + ends[i % 3] for i, l in enumerate(lines)) + last
    yield "no last line end", text.rstrip(b"\n")


def main():
    args = sys.argv[1:]
    layout = "keep"
    if args and args[0].startswith("--layout="):
        layout = args.pop(0)[len("--layout="):]
    program, files = args[0], args[1:]
    server = Server(program)
    init = {"processId": None, "capabilities": {}}
    if layout != "keep":
        init["initializationOptions"] = {"layout": layout}
    server.request("initialize", init)
    server.notify("initialized", {})
    options = {"tabSize": TAB_SIZE, "insertSpaces": True}
    counts = {"files": 0, "documents": 0, "refused": 0, "ranges": 0}
    failures = 0
    for name in files:
        with open(name, "rb") as f:
            original = f.read().replace(b"\r", b"")
        try:
            original.decode("utf-8")
        except UnicodeDecodeError:
            continue
        if not original.strip():
            continue
        counts["files"] += 1
        rng = random.Random(name)
        for form, text in forms(original):
            path = os.path.abspath(name)
            uri = "file://" + urllib.parse.quote(path)
            counts["documents"] += 1
            server.notify("textDocument/didOpen", {"textDocument": {
                "uri": uri, "languageId": "java" if name.endswith(".java") else "cpp", "version": 1, "text": text.decode("utf-8")}})
            doc = {"uri": uri}
            want = expected(program, layout, path, text, [])
            reply = server.request("textDocument/formatting", {"textDocument": doc, "options": options})
            got = None
            if "result" in reply:
                got = apply(text, reply["result"])
            elif reply["error"]["code"] != -32803:
                sys.exit("lsp_client: %s (%s): %r" % (name, form, reply["error"]))
            if want is None:
                counts["refused"] += 1
            if got != want:
                print("FAIL %s (%s): the edits do not give what indro-fmt writes" % (name, form))
                failures += 1
            end = b"\n" if b"\n" in text else b"\r"
            starts = [0] + [i + 1 for i in range(len(text)) if text[i:i + 1] == end]
            if starts[-1] != len(text):
                starts.append(len(text))
            count = len(starts) - 1
            lsp = lsp_lines(text)
            for _ in range(2 if want is not None and count > 0 else 0):
                first = rng.randint(1, count)
                last = min(count, first + rng.randint(0, 6))
                r = {"start": position(text, lsp, starts[first - 1]), "end": position(text, lsp, starts[last])}
                reply = server.request("textDocument/rangeFormatting",
                                       {"textDocument": doc, "range": r, "options": options})
                counts["ranges"] += 1
                want_r = expected(program, layout, path, text, ["--lines=%d:%d" % (first, last)])
                got_r = apply(text, reply["result"]) if "result" in reply else None
                if got_r != want_r:
                    print("FAIL %s (%s): lines %d:%d do not give what --lines writes" % (name, form, first, last))
                    failures += 1
            server.notify("textDocument/didClose", {"textDocument": doc})
        if failures:
            break
    server.request("shutdown", None)
    server.notify("exit", None)
    server.p.stdin.close()
    code = server.p.wait()
    print(("%s layout: %%(files)d files, %%(documents)d documents (%%(refused)d refused by both), %%(ranges)d ranges"
           % layout) % counts)
    if code != 0:
        sys.exit("lsp_client: the server ended with status %d" % code)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
