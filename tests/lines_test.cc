// Formatting some lines of a text with the whole text as context: which lines are
// replaced, how a range widens where the layout splits a line, line ends, the refused
// ranges; the regions that comments mark off, and what is a marker; and, on real code,
// that a range whose indentation was spoiled comes back, or stays when marked off.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <cstdint>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "indro/indro.h"

namespace indro {
bool operator==(const LineRange& a, const LineRange& b) { return a.first == b.first && a.last == b.last; }
std::ostream& operator<<(std::ostream& os, const LineRange& r) { return os << r.first << ":" << r.last; }
}  // namespace indro

namespace {

namespace fs = std::filesystem;
using indro::LineRange;
using indro::Status;

const std::string body = "int f()\n{\nif (a)\nx = 1;\nelse\nx = 2;\n}\n";

struct LinesRow {
    const char* label;
    std::string in;
    std::vector<LineRange> ranges;
    std::string out;
};

TEST(FormatLines, OnlyTheGroupsARangeTouchesAreReplaced) {
    const LinesRow rows[] = {
        {"the inner lines at their depth, the lines around them untouched", body, {{3, 4}},
         "int f()\n{\n    if (a)\n        x = 1;\nelse\nx = 2;\n}\n"},
        {"a line outside every range keeps its bytes", "  int f()\n{\n  x;\n\ty;\n}\n", {{3, 3}},
         "  int f()\n{\n    x;\n\ty;\n}\n"},
        {"ranges unsorted and overlapping are merged", body, {{6, 6}, {3, 3}, {3, 4}},
         "int f()\n{\n    if (a)\n        x = 1;\nelse\n        x = 2;\n}\n"},
        {"adjacent ranges", body, {{4, 4}, {3, 3}}, "int f()\n{\n    if (a)\n        x = 1;\nelse\nx = 2;\n}\n"},
        {"a range past the end stops at the last line", "int f()\n{\nx;\n  }\n", {{3, 100}},
         "int f()\n{\n    x;\n}\n"},
        {"a range wholly past the end changes nothing", body, {{8, 9}}, body},
        {"no range changes nothing", body, {}, body},
        // "{" and ";" end their output lines: the input line is replaced by both.
        {"a line the layout splits is replaced whole", "int f()\n{\nif (a) { x = 1;\ny = 2; }\n}\n", {{3, 3}},
         "int f()\n{\n    if (a) { \n        x = 1;\ny = 2; }\n}\n"},
        {"a range on the next line does not reach back into it",
         "int f()\n{\nif (a) { x = 1;\ny = 2; }\n}\n", {{4, 4}},
         "int f()\n{\nif (a) { x = 1;\n        y = 2; \n    }\n}\n"},
        {"a comment line gets its margin", "int f()\n{\n/* a\nb\n*/\n}\n", {{4, 4}},
         "int f()\n{\n/* a\n     * b\n*/\n}\n"},
        {"an empty comment line gets the margin alone", "int f()\n{\n/* a\n\n*/\n}\n", {{4, 5}},
         "int f()\n{\n/* a\n     * \n     */\n}\n"},
        {"a comment line that begins with its own star keeps it", "int f()\n{\n/* a\n** b\n*/\n}\n", {{4, 4}},
         "int f()\n{\n/* a\n     ** b\n*/\n}\n"},
        {"a star that begins a code line is code", "int f()\n{\nx = a\n*b;\n\t*p = 0;\n}\n", {{4, 5}},
         "int f()\n{\nx = a\n        *b;\n    *p = 0;\n}\n"},
        {"CR LF text keeps CR LF", "int f()\r\n{\r\nx;\r\ny;\r\n}\r\n", {{3, 3}},
         "int f()\r\n{\r\n    x;\r\ny;\r\n}\r\n"},
        {"CR text is counted in CR lines", "int f()\r{\rx;\ry;\r}\r", {{4, 4}}, "int f()\r{\rx;\r    y;\r}\r"},
        {"a last line without a line end", "x;\n  y", {{2, 2}}, "x;\ny"},
        {"a blank line loses its blanks", "int f()\n{\nx;\n \t \ny;\n}\n", {{4, 4}}, "int f()\n{\nx;\n\ny;\n}\n"},
        // The layout drops the marks, so their line pairs with no output line: a range
        // on it removes it.
        {"end-of-file marks stay outside the range", "x;\n  y;\n\x1a\x1a", {{2, 2}}, "x;\ny;\n\x1a\x1a"},
        {"end-of-file marks inside the range", "x;\n  y;\n\x1a\x1a", {{3, 3}}, "x;\n  y;\n"},
    };
    indro::Options o;
    o.layout = indro::Layout::exact;
    for (const LinesRow& row : rows) {
        SCOPED_TRACE(row.label);
        std::string out;
        indro::Outcome r = indro::format_lines(row.in, row.ranges, out, o);
        EXPECT_EQ(r.status, Status::done) << r.message;
        EXPECT_EQ(out, row.out);
    }
}

// Given to the engine as they are, the bytes of a CR text come back with LF line ends;
// the lines are paired all the same.
TEST(FormatLines, BytesAsTheyAreKeepTheEnginesLineEnds) {
    indro::Options o;
    o.line_ends = indro::LineEnds::as_is;
    std::string out;
    EXPECT_EQ(indro::format_lines("int f()\r{\rx;\ry;\r}\r", {{4, 4}}, out, o).status, Status::done);
    EXPECT_EQ(out, "int f()\r{\rx;\r    y;\n}\r");
}

struct RefusedRow {
    const char* label;
    std::string in;
    std::vector<LineRange> ranges;
    int indent;
    Status status;
    std::string message;
};

TEST(FormatLines, RefusedRangesAndFailedRunsLeaveTheText) {
    const RefusedRow rows[] = {
        {"line 0", body, {{0, 3}}, 4, Status::bad_options, "invalid line range 0:3: lines are counted from 1"},
        {"a range that ends before it begins", body, {{2, 3}, {5, 4}}, 4, Status::bad_options,
         "invalid line range 5:4: it ends before it begins"},
        {"indent out of range", body, {{1, 2}}, 9, Status::bad_options, "indent 9 is outside 1 to 8"},
        {"a byte 26 with text after it", "x;\n\x1ay;\n", {{1, 1}}, 4, Status::stray_eof, ""},
    };
    for (const RefusedRow& row : rows) {
        SCOPED_TRACE(row.label);
        indro::Options o;
        o.indent = row.indent;
        std::string out = "old";
        indro::Outcome r = indro::format_lines(row.in, row.ranges, out, o);
        EXPECT_EQ(r.status, row.status);
        EXPECT_EQ(r.message, row.message);
        EXPECT_EQ(out, row.in);
    }
}

// ------------------------------------------------------------ regions marked off

struct OffRow {
    const char* label;
    std::string in;
    std::vector<LineRange> off;
};

TEST(OffLines, OnlyACommentAloneOnItsLineIsAMarker) {
    const OffRow rows[] = {
        {"a line comment opens, a block comment closes", "a;\n// indro-fmt off\nb;\nc;\n/* indro-fmt on */\nd;\n",
         {{3, 4}}},
        {"two regions", "// indro-fmt off\na;\n// indro-fmt on\nb;\n// indro-fmt off\nc;\n// indro-fmt on\n",
         {{2, 2}, {6, 6}}},
        {"off without on runs to the last line", "a;\n// indro-fmt off\nb;\nc;\n", {{3, 4}}},
        {"the last line without a line end", "a;\n// indro-fmt off\nb;", {{3, 3}}},
        {"a last line that ends in a lone CR has no line end", "a;\n// indro-fmt off\nb;\r", {{3, 3}}},
        {"off on the last line marks nothing", "a;\n// indro-fmt off\n", {}},
        {"on right after off: nothing between", "// indro-fmt off\n// indro-fmt on\na;\n", {}},
        {"a second off changes nothing, the first on ends it, a second on changes nothing",
         "// indro-fmt off\na;\n// indro-fmt off\nb;\n// indro-fmt on\nc;\n// indro-fmt on\nd;\n", {{2, 4}}},
        {"an on before any off changes nothing", "// indro-fmt on\na;\n// indro-fmt off\nb;\n", {{4, 4}}},
        {"blanks anywhere around the words", " \t//indro-fmt \t off\t\na;\n  /*indro-fmt on*/  \nb;\n", {{2, 2}}},
        {"CR LF text", "a;\r\n// indro-fmt off\r\nb;\r\n// indro-fmt on\r\nc;\r\n", {{3, 3}}},
        {"CR text", "a;\r// indro-fmt off\rb;\r// indro-fmt on\rc;\r", {{3, 3}}},
        {"code before the comment", "a; // indro-fmt off\nb;\n", {}},
        {"code after the block comment", "/* indro-fmt off */ a;\nb;\n", {}},
        {"two comments on the line", "/* indro-fmt off */ /* x */\nb;\n", {}},
        {"other words", "// indro-fmt offset\n// indro-fmt: off\n// INDRO-FMT OFF\n// indro-fmtoff\n"
                        "// indro-fmt off now\n// indro-fmt\n// off\nb;\n", {}},
        {"in a string", "s = \"// indro-fmt off\";\nb;\n", {}},
        {"in a string a backslash continues", "s = \"\\\n// indro-fmt off\\\n\";\nb;\n", {}},
        {"in a raw string", "s = R\"x(\n// indro-fmt off\n)x\";\nb;\n", {}},
        {"a raw string ends only at its own delimiter", "s = u8R\"x(\n)\";\n// indro-fmt off\n)x\";\nb;\n", {}},
        {"after a raw string", "s = R\"(a\n)\";\n// indro-fmt off\nb;\n", {{4, 4}}},
        {"an identifier ending in R does not open a raw string", "s = BAR\"(\";\n// indro-fmt off\nb;\n",
         {{3, 3}}},
        {"in a text block", "s = \"\"\"\n// indro-fmt off\n\"\"\";\nb;\n", {}},
        {"two empty strings are no text block", "s = \"\"\"\";\n// indro-fmt off\nb;\n", {{3, 3}}},
        {"an empty string and a string are no text block", "s = \"\"\"x\";\n// indro-fmt off\nb;\n", {{3, 3}}},
        {"in a block comment", "/* a\n// indro-fmt off\n*/\nb;\n", {}},
        {"on a line a line comment's backslash continues", "// a \\\n// indro-fmt off\nb;\n", {}},
        {"on a line a directive's backslash continues", "#define X \\\n// indro-fmt off\nb;\n", {}},
        {"a quote in a character literal opens nothing", "c = '\"';\n// indro-fmt off\nb;\n", {{3, 3}}},
        {"an apostrophe in a string opens nothing", "s = \"it's\";\n// indro-fmt off\nb;\n", {{3, 3}}},
        {"a digit separator opens no literal", "n = 1'000; /* a\n// indro-fmt off\n*/\nb;\n", {}},
        {"in a group #if 0 skips", "#if 0\n// indro-fmt off\n#endif\nb;\n", {}},
        {"#if 0 with a comment after it", "#if 0 // old\n// indro-fmt off\n#endif\nb;\n", {}},
        {"a group nested in a skipped group", "#if 0\n#ifdef X\n#endif\n// indro-fmt off\n#endif\nb;\n", {}},
        {"#else ends the skipped group", "#if 0\n#else\n// indro-fmt off\n#endif\nb;\n", {{4, 5}}},
        {"#if 0x1 is no skipped group", "#if 0x1\n// indro-fmt off\nb;\n#endif\n", {{3, 4}}},
        {"an apostrophe in a skipped group opens nothing", "#if 0\nit's\n#endif\n// indro-fmt off\nb;\n",
         {{5, 5}}},
    };
    for (const OffRow& row : rows) {
        SCOPED_TRACE(row.label);
        EXPECT_EQ(indro::off_lines(row.in), row.off);
    }
}

// Reads in pieces of 7 bytes, so that every marker and literal is cut somewhere.
struct Trickle : indro::Source {
    explicit Trickle(const std::string& s) : t(s) {}
    long read(char* buf, long n) override {
        std::size_t k = std::min<std::size_t>({7, static_cast<std::size_t>(n), t.size() - p});
        t.copy(buf, k, p);
        p += k;
        return static_cast<long>(k);
    }
    const std::string& t;
    std::size_t p = 0;
};

const std::string frame_off = "int f()\n{\nx;\n// indro-fmt off\n  a  =  1;\n      b;\n// indro-fmt on\ny;\n}\n";

// In the keep layout the marked lines are held as they stand, and count as they stand where
// the file's ways are learned: the region's line two columns in sets the block's column.
TEST(FormatMarked, KeepHoldsTheMarkedLines) {
    std::string out;
    EXPECT_EQ(indro::format_marked(frame_off, out).status, Status::done);
    EXPECT_EQ(out, "int f()\n{\n  x;\n  // indro-fmt off\n  a  =  1;\n      b;\n  // indro-fmt on\n  y;\n}\n");
    indro::MemorySource src(frame_off);
    indro::StringSink sink;
    EXPECT_EQ(indro::format_marked(src, sink).status, Status::done);
    EXPECT_EQ(sink.text, out) << "as a stream";
    EXPECT_EQ(indro::format_lines_marked(frame_off, {{8, 8}}, out).status, Status::done);
    EXPECT_EQ(out, "int f()\n{\nx;\n// indro-fmt off\n  a  =  1;\n      b;\n// indro-fmt on\n  y;\n}\n");
}

// The stable layout's rows: it splits lines, and streams.
TEST(FormatMarked, MarkedLinesStandAndTheLayoutFollowsThem) {
    const LinesRow rows[] = {
        {"the lines between stand, the markers and what follows are at their depth", frame_off, {},
         "int f()\n{\n    x;\n    // indro-fmt off\n  a  =  1;\n      b;\n    // indro-fmt on\n    y;\n}\n"},
        {"the depth after a region is the one its code gives",
         "int f()\n{\n// indro-fmt off\nif (a) {\n// indro-fmt on\nx;\n}\n}\n", {},
         "int f()\n{\n    // indro-fmt off\nif (a) {\n        // indro-fmt on\n        x;\n    }\n}\n"},
        {"off without on runs to the end", "int f()\n{\n/* indro-fmt off */\nx;\n}\n", {},
         "int f()\n{\n    /* indro-fmt off */\nx;\n}\n"},
        {"a second off stands inside the region", "int f()\n{\n// indro-fmt off\nx;\n// indro-fmt off\ny;\n"
                                                 "// indro-fmt on\nz;\n// indro-fmt on\nw;\n}\n", {},
         "int f()\n{\n    // indro-fmt off\nx;\n// indro-fmt off\ny;\n    // indro-fmt on\n    z;\n"
         "    // indro-fmt on\n    w;\n}\n"},
        {"a marker in a string is none", "int f()\n{\ns = \"// indro-fmt off\";\nx;\n}\n", {},
         "int f()\n{\n    s = \"// indro-fmt off\";\n    x;\n}\n"},
        {"a line the layout splits stands whole", "int f()\n{\n// indro-fmt off\nx; y;\n// indro-fmt on\nz;\n}\n",
         {}, "int f()\n{\n    // indro-fmt off\nx; y;\n    // indro-fmt on\n    z;\n}\n"},
        {"CR LF text", "int f()\r\n{\r\n// indro-fmt off\r\n  x;\r\n// indro-fmt on\r\ny;\r\n}\r\n", {},
         "int f()\r\n{\r\n    // indro-fmt off\r\n  x;\r\n    // indro-fmt on\r\n    y;\r\n}\r\n"},
        {"lines: a range over a region formats only the lines outside it", frame_off, {{3, 8}},
         "int f()\n{\n    x;\n    // indro-fmt off\n  a  =  1;\n      b;\n    // indro-fmt on\n    y;\n}\n"},
        {"lines: a range inside a region changes nothing", frame_off, {{5, 6}}, frame_off},
        {"lines: a range that ends in a region", frame_off, {{1, 5}},
         "int f()\n{\n    x;\n    // indro-fmt off\n  a  =  1;\n      b;\n// indro-fmt on\ny;\n}\n"},
        {"lines: a range after a region", frame_off, {{8, 8}},
         "int f()\n{\nx;\n// indro-fmt off\n  a  =  1;\n      b;\n// indro-fmt on\n    y;\n}\n"},
    };
    indro::Options o;
    o.layout = indro::Layout::stable;
    for (const LinesRow& row : rows) {
        SCOPED_TRACE(row.label);
        std::string out;
        indro::Outcome r = row.ranges.empty() ? indro::format_marked(row.in, out, o)
                                              : indro::format_lines_marked(row.in, row.ranges, out, o);
        EXPECT_EQ(r.status, Status::done) << r.message;
        EXPECT_EQ(out, row.out);
        if (!row.ranges.empty()) continue;
        Trickle src(row.in);
        indro::StringSink sink;
        EXPECT_EQ(indro::format_marked(src, sink, o).status, Status::done);
        EXPECT_EQ(sink.text, row.out) << "as a stream";
    }
}

// In the stable layout a stream is paired in windows: a region longer than any window, and
// windows that end inside and outside it, give what the text in memory gives; the text is
// longer than what is read ahead to look for markers.
TEST(FormatMarked, ALongStreamKeepsItsRegion) {
    std::string in = "int f()\n{\n", want = in;
    auto lines = [](std::string& t, const std::string& line, int n) {
        for (int i = 0; i < n; ++i) t += line;
    };
    lines(in, "x;\n", 100000);
    in += "// indro-fmt off\n";
    lines(in, "  y;\n", 100000);
    in += "// indro-fmt on\n";
    lines(in, "z;\n", 100000);
    in += "}\n";
    lines(want, "    x;\n", 100000);
    want += "    // indro-fmt off\n";
    lines(want, "  y;\n", 100000);
    want += "    // indro-fmt on\n";
    lines(want, "    z;\n", 100000);
    want += "}\n";
    indro::MemorySource src(in);
    indro::StringSink sink;
    indro::Options st;
    st.layout = indro::Layout::stable;
    EXPECT_EQ(indro::format_marked(src, sink, st).status, Status::done);
    EXPECT_EQ(sink.text, want);
}

TEST(FormatMarked, FailuresLeaveTheText) {
    std::string out = "old";
    indro::Options o;
    o.indent = 9;
    EXPECT_EQ(indro::format_marked(frame_off, out, o).status, Status::bad_options);
    EXPECT_EQ(out, frame_off);
    out = "old";
    EXPECT_EQ(indro::format_marked("x;\n\x1ay;\n", out).status, Status::stray_eof);
    EXPECT_EQ(out, "x;\n\x1ay;\n");
    EXPECT_EQ(indro::format_lines_marked(frame_off, {{0, 1}}, out).status, Status::bad_options);
}

// ------------------------------------------------------------ properties on real code

std::string slurp(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// The golden inputs, this program's own sources and every 15th system header.
std::vector<fs::path> real_files() {
    std::vector<fs::path> files;
    std::error_code ec;
    for (const char* dir : {"/golden", "/../src", "/../tools/fmt"})
        for (auto it = fs::recursive_directory_iterator(std::string(INDRO_TEST_DIR) + dir, ec);
             it != fs::recursive_directory_iterator(); it.increment(ec))
            if (it->is_regular_file() && (it->path().filename() == "input" || it->path().extension() == ".cpp" ||
                                          it->path().extension() == ".h"))
                files.push_back(it->path());
    std::vector<fs::path> headers;
    for (auto it = fs::recursive_directory_iterator("/usr/include", ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        if (it->is_regular_file() && it->path().extension() == ".h" && it->file_size() < 200000)
            headers.push_back(it->path());
    std::sort(headers.begin(), headers.end());
    for (std::size_t i = 0; i < headers.size() && i < 15 * 120; i += 15) files.push_back(headers[i]);
    std::sort(files.begin(), files.end());
    return files;
}

std::vector<std::string> split_lines(const std::string& t) {
    std::vector<std::string> v;
    std::size_t b = 0;
    for (std::size_t p; (p = t.find('\n', b)) != std::string::npos; b = p + 1) v.push_back(t.substr(b, p + 1 - b));
    if (b < t.size()) v.push_back(t.substr(b));
    return v;
}

// The name of the directive on a line that begins with "#", and whether it is #if 0 or
// #if false: a group the layout copies as it stands.
std::string directive_name(const std::string& l, std::size_t f, bool* off) {
    std::size_t a = l.find_first_not_of(" \t", f + 1), b = a;
    while (b < l.size() && std::isalpha(static_cast<unsigned char>(l[b]))) ++b;
    std::string name = a == std::string::npos ? "" : l.substr(a, b - a);
    std::size_t v = l.find_first_not_of(" \t", b);
    std::string value = v == std::string::npos ? "" : l.substr(v, l.find_first_of(" \t\n/", v) - v);
    *off = name == "if" && (value == "0" || value == "false");
    return name;
}

// Which lines begin in code: outside comments, literals, directives, parentheses (a for
// header is copied as it stands) and groups skipped for certain, as a reader of C would
// tell it.
std::vector<bool> code_lines(const std::vector<std::string>& lines) {
    std::vector<bool> code;
    bool comment = false, directive = false;
    char quote = 0;
    int parens = 0, skipped = 0;  // skipped: conditionals open inside an #if 0 group, itself counted
    for (const std::string& l : lines) {
        std::size_t f = l.find_first_not_of(" \t");
        bool hash = f != std::string::npos && l[f] == '#' && !comment && !quote && !directive;
        if (skipped) {
            code.push_back(false);
            if (hash) {
                bool off;
                std::string name = directive_name(l, f, &off);
                if (name == "if" || name == "ifdef" || name == "ifndef") ++skipped;
                else if (name == "endif" || (skipped == 1 && (name == "else" || name.compare(0, 4, "elif") == 0)))
                    --skipped;
            }
            continue;
        }
        if (hash) {
            bool off;
            directive_name(l, f, &off);
            if (off && parens == 0) skipped = 1;
        }
        code.push_back(!comment && !quote && !directive && parens == 0 && !(f != std::string::npos && l[f] == '#'));
        bool backslash = l.size() >= 2 && l[l.size() - 2] == '\\';
        if (f != std::string::npos && l[f] == '#' && !comment && !quote) directive = true;
        for (std::size_t i = 0; i < l.size(); ++i) {
            char ch = l[i], nx = i + 1 < l.size() ? l[i + 1] : 0;
            if (comment) {
                if (ch == '*' && nx == '/') comment = false, ++i;
            } else if (quote) {
                if (ch == '\\') ++i;
                else if (ch == quote || ch == '\n') quote = 0;
            } else if (ch == '/' && nx == '*') {
                comment = true, ++i;
            } else if (ch == '/' && nx == '/') {
                break;
            } else if (ch == '"' || ch == '\'') {
                quote = ch;
            } else if (ch == '(' && !directive) {
                ++parens;
            } else if (ch == ')' && !directive && parens > 0) {
                --parens;
            }
        }
        if (quote && backslash) continue;
        quote = 0;
        directive = directive && backslash;
    }
    return code;
}

// Formatting every line is formatting the text.
TEST(FormatLines, AllLinesGiveTheWholeLayout) {
    for (const fs::path& p : real_files()) {
        std::string in = slurp(p), all, out;
        if (indro::format(in, all).status != Status::done) continue;
        indro::format_lines(in, {{1, static_cast<long>(split_lines(in).size()) + 1}}, out);
        ASSERT_EQ(out, all) << p;
    }
}

// In the stable layout, a formatted file whose indentation is stripped or scrambled on a
// range of its code lines comes back when only that range is formatted. Where the layout moves a
// formatted line again (it is not a fixed point there), the range comes back as the
// layout gives it for the formatted file itself. A round whose spoiled lines the
// layout reads otherwise (it copies a `for` header as it stands, the comments in it too,
// and takes `for_each(` for one) proves nothing and is counted apart.
TEST(FormatLines, SpoiledIndentationComesBack) {
    indro::Options st;
    st.layout = indro::Layout::stable;
    int rounds = 0, apart = 0;
    for (const fs::path& p : real_files()) {
        // Each file's rounds from its own name: where the tree stands, and what the files
        // before it hold, changes none of them.
        std::string name = p.parent_path().filename().string() + "/" + p.filename().string();
        std::mt19937 rng(static_cast<std::uint32_t>(std::hash<std::string>{}(name) % 4294967291u) + 11u);
        std::string formatted;
        if (indro::format(slurp(p), formatted, st).status != Status::done || formatted.empty()) continue;
        std::string again;
        indro::format(formatted, again, st);
        std::vector<std::string> lines = split_lines(formatted);
        std::vector<bool> code = code_lines(lines);
        for (int round = 0; round < 4; ++round) {
            long first = 1 + static_cast<long>(rng() % lines.size());
            long last = std::min<long>(static_cast<long>(lines.size()), first + static_cast<long>(rng() % 40));
            std::string spoiled;
            for (std::size_t i = 0; i < lines.size(); ++i) {
                std::string l = lines[i];
                if (code[i] && static_cast<long>(i) + 1 >= first && static_cast<long>(i) + 1 <= last) {
                    std::size_t f = l.find_first_not_of(" \t");
                    if (f == std::string::npos) f = l.size() - (l.back() == '\n' ? 1 : 0);
                    std::string lead;
                    for (unsigned k = rng() % 12; k > 0; --k) lead += rng() % 3 ? ' ' : '\t';
                    l = lead + l.substr(f);
                }
                spoiled += l;
            }
            std::string whole, want, got;
            indro::format(spoiled, whole, st);
            if (whole != again) {
                ++apart;
                continue;
            }
            ++rounds;
            indro::format_lines(formatted, {{first, last}}, want, st);
            if (again == formatted) ASSERT_EQ(want, formatted) << p;
            indro::format_lines(spoiled, {{first, last}}, got, st);
            ASSERT_EQ(got, want) << p << " lines " << first << ":" << last;
        }
    }
    EXPECT_GT(rounds, 400);
    EXPECT_LT(apart, rounds / 8);
}

// A range of code lines marked off in real code stands as it was, however spoiled; the
// lines before the region are what format() writes for them, and so are the lines from
// its "on" on: the layout still read the region. A stream gives the same. A round whose
// markers land where they are none (in a group that #if 0 skips) is left out.
TEST(FormatMarked, ARegionOfRealCodeStands) {
    std::mt19937 rng(5);
    indro::Options st;  // the stable layout: what comes before a region is written as it streams
    st.layout = indro::Layout::stable;
    int rounds = 0, apart = 0;
    for (const fs::path& p : real_files()) for (int round = 0; round < 3; ++round) {
        std::string formatted;
        if (indro::format(slurp(p), formatted, st).status != Status::done || formatted.empty()) continue;
        std::vector<std::string> lines = split_lines(formatted);
        if (lines.back().back() != '\n' || formatted.find('\r') != std::string::npos) continue;
        std::vector<bool> code = code_lines(lines);
        std::size_t first = rng() % lines.size(), last = std::min(lines.size(), first + 1 + rng() % 30);
        if (!code[first] || (last < lines.size() && !code[last])) continue;
        std::string marked, region;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (i == first) marked += "// indro-fmt off\n";
            if (i == last) marked += "// indro-fmt on\n";
            std::string l = lines[i];
            if (i >= first && i < last) {
                l = std::string(rng() % 9, ' ') + l.substr(std::min(l.find_first_not_of(" \t"), l.size() - 1));
                region += l;
            }
            marked += l;
        }
        long a = static_cast<long>(first) + 2, b = static_cast<long>(last) + 1;
        std::vector<LineRange> off = indro::off_lines(marked);
        if (off.size() != 1 || off[0].first != a || off[0].last != b) {
            ++apart;
            continue;
        }
        ++rounds;
        std::string got, whole;
        ASSERT_EQ(indro::format_marked(marked, got, st).status, Status::done) << p;
        indro::format(marked, whole, st);
        std::size_t off_at = got.find("// indro-fmt off\n"), w_off = whole.find("// indro-fmt off\n");
        ASSERT_NE(off_at, std::string::npos) << p;
        ASSERT_EQ(got.compare(0, off_at, whole, 0, w_off), 0) << p << " before the region, line " << a;
        std::size_t body = off_at + 17;
        ASSERT_EQ(got.compare(body, region.size(), region), 0) << p << " the region, line " << a;
        if (last < lines.size()) {
            std::size_t on_at = got.find("// indro-fmt on\n", body + region.size());
            std::size_t w_on = whole.find("// indro-fmt on\n", w_off);
            ASSERT_EQ(got.substr(got.rfind('\n', on_at) + 1), whole.substr(whole.rfind('\n', w_on) + 1))
                << p << " after the region, line " << b;
        }
        indro::MemorySource src(marked);
        indro::StringSink sink;
        indro::format_marked(src, sink, st);
        ASSERT_EQ(sink.text, got) << p << " as a stream";
    }
    EXPECT_GT(rounds, 300);
    EXPECT_LT(apart, rounds / 20);
}

}  // namespace
