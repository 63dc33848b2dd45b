// Proves that taking runs of plain characters in one step changes nothing: formats each input
// from one block, with the runs switched off, one byte per read() (so no scan can look past
// the current character), in reads of random lengths and with every slower way the processor
// has of looking for the end of a run, and reports whether the outputs and outcomes are byte
// for byte the same.
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "byte_source.h"
#include "formatter.h"

namespace {

// Hands out the text in pieces of random length, short ones more often than long ones.
struct ChunkSource : indro::Source {
    ChunkSource(const std::string& s, unsigned seed) : text(s), rng(seed) {}
    long read(char* buf, long n) override {
        std::size_t left = text.size() - pos;
        if (n <= 0 || left == 0) return 0;
        std::size_t k = rng() % 4 == 0 ? 1 + rng() % 70000 : 1 + rng() % 300;
        if (k > left) k = left;
        if (k > static_cast<std::size_t>(n)) k = static_cast<std::size_t>(n);
        std::memcpy(buf, text.data() + pos, k);
        pos += k;
        return static_cast<long>(k);
    }
    const std::string& text;
    std::size_t pos = 0;
    std::mt19937 rng;
};

struct Result {
    indro::Outcome outcome;
    std::string text;
};

Result format(indro::Source& in, int indent, int use_tabs, bool plain_runs = true,
              indro::ScanWay way = indro::best_scan_way()) {
    indro::Formatter f;
    f.in.scan_way = way;
    f.indent = indent;
    f.use_tabs = use_tabs;
    f.plain_runs = plain_runs;
    Result r;
    indro::StringSink out;
    r.outcome = f.run(in, out);
    r.text = out.text;
    return r;
}

bool same(const Result& a, const Result& b) {
    return a.text == b.text && a.outcome.status == b.outcome.status &&
           a.outcome.message == b.outcome.message && a.outcome.offset == b.outcome.offset;
}

// Prints where two results part.
void report(const char* name, const char* how, int indent, int use_tabs, const Result& a, const Result& b) {
    std::size_t i = 0;
    while (i < a.text.size() && i < b.text.size() && a.text[i] == b.text[i]) ++i;
    std::printf("%s: indent %d%s: output %s differs from output in one block", name, indent,
                use_tabs ? " tabs" : "", how);
    if (a.text != b.text) {
        std::size_t from = i < 40 ? 0 : i - 40;
        std::string ctx_a = a.text.substr(from, i - from + 40);
        std::string ctx_b = b.text.substr(from, i - from + 40);
        std::printf(" at output byte %zu\n  in one block: ", i);
        for (char ch : ctx_a) std::printf(ch >= 32 && ch < 127 ? "%c" : "\\x%02x", ch & 0xff);
        std::printf("\n  %s: ", how);
        for (char ch : ctx_b) std::printf(ch >= 32 && ch < 127 ? "%c" : "\\x%02x", ch & 0xff);
        std::printf("\n");
    } else {
        std::printf(" in its outcome (status %d / %d, offset %lld / %lld)\n", static_cast<int>(a.outcome.status),
                    static_cast<int>(b.outcome.status), a.outcome.offset, b.outcome.offset);
    }
}

// Checks one input under three option settings; returns the number of differences.
int check(const char* name, const std::string& text) {
    static const int settings[][2] = {{4, 0}, {4, 1}, {3, 1}};
    int bad = 0;
    for (const auto& s : settings) {
        indro::MemorySource whole(text);
        Result a = format(whole, s[0], s[1]);
        ByteSource bytes(text);
        Result b = format(bytes, s[0], s[1]);
        ChunkSource chunks(text, static_cast<unsigned>(text.size()));
        Result c = format(chunks, s[0], s[1]);
        indro::MemorySource again(text);
        Result d = format(again, s[0], s[1], false);
        if (!same(a, d)) {
            report(name, "with runs off", s[0], s[1], a, d);
            ++bad;
        }
        if (!same(a, b)) {
            report(name, "read bytewise", s[0], s[1], a, b);
            ++bad;
        }
        if (!same(a, c)) {
            report(name, "read in chunks", s[0], s[1], a, c);
            ++bad;
        }
        // Every way this processor has of looking for the end of a run.
        indro::ScanWay best = indro::best_scan_way();
        for (indro::ScanWay w : {indro::ScanWay::bytes, indro::ScanWay::sse2, indro::ScanWay::ssse3}) {
            if (w == best || !indro::scan_way_available(w)) continue;
            indro::MemorySource other(text);
            Result e = format(other, s[0], s[1], true, w);
            if (!same(a, e)) {
                std::string how = "with scan way " + std::to_string(static_cast<int>(w));
                report(name, how.c_str(), s[0], s[1], a, e);
                ++bad;
            }
        }
    }
    return bad;
}

// Corners where a scan over a block is most likely to go wrong: runs of carriage returns,
// the end-of-input byte, the literal limit, NUL and 0xff bytes, text cut off mid-construct.
const char* const corners[] = {
    "int f()\r\n{\r\nif (a)\r\r\nb;\r\r\r\nelse\rc;\r}\r\n",
    "x;\r",
    "\r\r\r",
    "a;\x1a\x1a\x1a",
    "a;\x1a b;\n",
    "\x1a",
    "char *s = \"abc",
    "/* open comment\n * line\n",
    "// line comment",
    "#define X(a) \\\n  { a; }\n#if 1\nint y;\n#endif",
    "for (i = 0; i < n; i++",
    "if (a) b; else\nc;\nelse{d;}elsewhere;\n",
    "switch (c) { case 'a': case '\\'': x = '\"'; break; default: ; }\n",
    "a = b ? c : d; std::x::y; label: ;\n",
    "\t \t  x   =   1 ;   /* a */   // b\n",
    "s = \"\\\\\\\"\\\n\";\n",
    "",
};

std::string long_literal(std::size_t n) {
    return "x = \"" + std::string(n, 'a') + "\";\n";
}

bool read_file(const char* path, std::string& text) {
    std::FILE* f = std::fopen(path, "rb");
    if (!f) return false;
    char buf[1 << 16];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    bool ok = !std::ferror(f);
    std::fclose(f);
    return ok;
}

const char* status_name(indro::Status s) {
    switch (s) {
    case indro::Status::done: return "done";
    case indro::Status::overflow: return "literal overflow";
    case indro::Status::read_error: return "read error";
    case indro::Status::stray_eof: return "stray end-of-input byte";
    case indro::Status::write_error: return "write error";
    case indro::Status::bad_options: return "bad options";
    }
    return "?";
}

}  // namespace

// indro_identity [--expect-done] [FILE...]: the built-in corners, then each file.
// --expect-done: a file whose run does not end normally is a failure too.
int main(int argc, char** argv) {
    bool expect_done = false;
    int bad = 0;
    int n = 0;
    for (const char* text : corners) {
        std::string name = "corner " + std::to_string(n++);
        bad += check(name.c_str(), text);
    }
    std::string with_nul("a\0b;\n\xff{\n}\n", 10);
    bad += check("NUL and 0xff", with_nul);
    for (std::size_t len : {200u, 240u, 241u, 242u, 243u, 250u, 70000u}) {
        std::string name = "literal of " + std::to_string(len);
        bad += check(name.c_str(), long_literal(len));
    }
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--expect-done") == 0) {
            expect_done = true;
            continue;
        }
        std::string text;
        if (!read_file(argv[i], text)) {
            std::printf("%s: cannot be read\n", argv[i]);
            return 2;
        }
        int b = check(argv[i], text);
        indro::Outcome o;
        indro::format_text(text, 4, 0, &o);
        if (b == 0)
            std::printf("%s: %zu bytes, run ends with %s, byte-identical with runs on and off, bytewise, in chunks "
                        "and with every scan way\n",
                        argv[i], text.size(), status_name(o.status));
        if (expect_done && o.status != indro::Status::done) {
            std::printf("%s: the run ends with %s\n", argv[i], status_name(o.status));
            ++b;
        }
        bad += b;
    }
    if (bad) {
        std::printf("%d difference%s\n", bad, bad == 1 ? "" : "s");
        return 1;
    }
    std::printf("all outputs byte-identical\n");
    return 0;
}
