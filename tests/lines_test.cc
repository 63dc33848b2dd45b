// Formatting some lines of a text with the whole text as context: which lines are
// replaced, how a range widens where the layout splits a line, line ends, the refused
// ranges; and, on real code, that a range whose indentation was spoiled comes back.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <cstdint>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "indro/indro.h"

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

// Which lines begin in code: outside comments, literals, directives and parentheses
// (a for header is copied as it stands), as a reader of C would tell it.
std::vector<bool> code_lines(const std::vector<std::string>& lines) {
    std::vector<bool> code;
    bool comment = false, directive = false;
    char quote = 0;
    int parens = 0;
    for (const std::string& l : lines) {
        std::size_t f = l.find_first_not_of(" \t");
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
// layout reads otherwise (it copies a `for` header as it stands, and takes `for_each(`
// for one) proves nothing and is counted apart.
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
    EXPECT_LT(apart, rounds / 10);
}

}  // namespace
