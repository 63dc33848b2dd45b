// The stable layout against the exact one, through the public calls: each row shows
// where the two differ (or must not), both results written out by hand; the stable
// result formatted again is itself. Over the golden inputs and real files the two
// layouts differ only in white space.
#include <gtest/gtest.h>

#include <dirent.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "indro/indro.h"
#include "table.h"

namespace {

// The defaults are those of LayoutCase, so a test that names only a layout gets an indentation of
// 4 without tabs. Line ends are as_is throughout; even so, the carriage return row of the table
// expects plain line feeds from both layouts.
indro::Options options(indro::Layout layout, int indent = 4, bool tabs = false) {
    indro::Options o;
    o.indent = indent;
    o.tabs = tabs;
    o.layout = layout;
    o.line_ends = indro::LineEnds::as_is;
    return o;
}

// EXPECT_EQ records a failure without returning, so the text comes back even from a run that did
// not end as done, and the caller's comparison still shows how far it got. Use this only for
// inputs that must format to their end.
std::string format(const std::string& in, const indro::Options& o) {
    std::string out;
    indro::Outcome r = indro::format(in, out, o);
    EXPECT_EQ(r.status, indro::Status::done);
    return out;
}

// Both results are whole texts compared byte for byte, so a row where they are equal says that the
// stable layout must leave that case alone, as with the blanks that end a preprocessor line.
struct LayoutCase {
    const char* label;
    std::string input;
    std::string exact;
    std::string stable;
    // These two stand last and have defaults so that a row can stop after its strings; the rows
    // written for tabs end in 8, true.
    int indent = 4;
    bool tabs = false;
};

class LayoutTable : public testing::TestWithParam<LayoutCase> {};

// The third check formats the expected stable text, not the one the second check produced, so it
// tells on its own whether that text is a fixed point. The exact layout gets no such check. None
// of the three stops the test, so one run shows each layout that is off.
TEST_P(LayoutTable, ExactAndStable) {
    const LayoutCase& t = GetParam();
    indro::Options exact = options(indro::Layout::exact, t.indent, t.tabs);
    indro::Options stable = options(indro::Layout::stable, t.indent, t.tabs);
    EXPECT_EQ(format(t.input, exact), t.exact) << t.label;
    EXPECT_EQ(format(t.input, stable), t.stable) << t.label;
    EXPECT_EQ(format(t.stable, stable), t.stable) << t.label << ": formatted again";
}

INSTANTIATE_TEST_SUITE_P(
    Stable, LayoutTable,
    testing::Values(
        LayoutCase{"blanks after a statement's ; are not written",
                   "int f()\n{\nx = 1;   \n}\n",
                   "int f()\n{\n    x = 1;   \n}\n",
                   "int f()\n{\n    x = 1;\n}\n"},
        LayoutCase{"a label's line ends at its :",
                   "int f()\n{\nswitch (n)\n{\ncase 0: puts(\"none\");\nbreak;\n}\n}\n",
                   "int f()\n{\n    switch (n)\n    {\n    case 0: \n        puts(\"none\");\n        break;\n    }\n}\n",
                   "int f()\n{\n    switch (n)\n    {\n    case 0:\n        puts(\"none\");\n        break;\n    }\n}\n"},
        LayoutCase{"a source line's own trailing blanks and tabs",
                   "int f()\n{\nx = a \t\n+ b;\n}\n",
                   "int f()\n{\n    x = a \t\n        + b;\n}\n",
                   "int f()\n{\n    x = a\n        + b;\n}\n"},
        LayoutCase{"a block comment after text keeps the gap that stood before it",
                   "enum e\n{\nMM_HARD = 0x001,\t/* hard */\nMM_SOFT = 0x002\n};\n",
                   "enum e\n{\n    MM_HARD = 0x001,\t    /* hard */\n    MM_SOFT = 0x002\n};\n",
                   "enum e\n{\n    MM_HARD = 0x001,\t/* hard */\n    MM_SOFT = 0x002\n};\n"},
        LayoutCase{"the same inside a statement",
                   "int f()\n{\nx = a /* c */ + b;\n}\n",
                   "int f()\n{\n    x = a     /* c */ + b;\n}\n",
                   "int f()\n{\n    x = a /* c */ + b;\n}\n"},
        LayoutCase{"a block comment after a brace keeps its gap",
                   "int f()\n{\nif (a) { /* yes */\nx;\n}\n}\n",
                   "int f()\n{\n    if (a) {    /* yes */\n        x;\n    }\n}\n",
                   "int f()\n{\n    if (a) { /* yes */\n        x;\n    }\n}\n"},
        LayoutCase{"a } after text on its line follows it as it stood",
                   "int f()\n{\nint a[] = {\n1, 2 };\n}\n",
                   "int f()\n{\n    int a[] = {\n        1, 2     };\n}\n",
                   "int f()\n{\n    int a[] = {\n        1, 2 };\n}\n"},
        LayoutCase{"text after a comment that ends inside its line is not indented again",
                   "int f()\n{\ns = \"a\" /* b */ + c;\n}\n",
                   "int f()\n{\n    s = \"a\" /* b */    + c;\n}\n",
                   "int f()\n{\n    s = \"a\" /* b */ + c;\n}\n"},
        LayoutCase{"an empty comment line gets the margin without its blank",
                   "int f()\n{\n/* a\n\nb */\n}\n",
                   "int f()\n{\n    /* a\n     * \n     * b */\n}\n",
                   "int f()\n{\n    /* a\n     *\n     * b */\n}\n"},
        LayoutCase{"comment lines lose the blanks that end them",
                   "/* a  \n * b\t\n */\nx; // c  \n",
                   "/* a  \n * b\t\n */\nx; // c  \n",
                   "/* a\n * b\n */\nx; // c\n"},
        LayoutCase{"a comment line keeps the blanks after a backslash that ends it",
                   "/* a \\  \n * b \\\t\n */\n",
                   "/* a \\  \n * b \\\t\n */\n",
                   "/* a \\  \n * b \\\t\n */\n"},
        LayoutCase{"blanks after a backslash stay",
                   "x = a \\  \n+ b;\n// c \\ \nd;\n",
                   "x = a \\  \n+ b;\n// c \\ \nd;\n",
                   "x = a \\  \n+ b;\n// c \\ \nd;\n"},
        LayoutCase{"a preprocessor line keeps its blanks",
                   "#define A 1  \n#if B \t\nx;\n#endif \n",
                   "#define A 1  \n#if B \t\nx;\n#endif \n",
                   "#define A 1  \n#if B \t\nx;\n#endif \n"},
        LayoutCase{"a literal keeps the blanks that end one of its lines",
                   "int f()\n{\ns = \"a  \nb\";\n}\n",
                   "int f()\n{\n    s = \"a  \nb\";\n}\n",
                   "int f()\n{\n    s = \"a  \nb\";\n}\n"},
        LayoutCase{"blanks between a comment and the line end count as none",
                   "int f()\n{\nif (b) /* c */ \ny;\nz;\n}\n",
                   "int f()\n{\n    if (b)    /* c */ \n    y;\n    z;\n}\n",
                   "int f()\n{\n    if (b) /* c */\n        y;\n    z;\n}\n"},
        LayoutCase{"the same after a statement: no empty line is added",
                   "x; /* c */ \ny;\n",
                   "x;/* c */\n\ny;\n",
                   "x; /* c */\ny;\n"},
        LayoutCase{"blanks between else and the line end count as none",
                   "int f()\n{\nif (a)\nx;\nelse \nif (c)\ny;\nz;\n}\n",
                   "int f()\n{\n    if (a)\n        x;\n    else \n        if (c)\n        y;\n    z;\n}\n",
                   "int f()\n{\n    if (a)\n        x;\n    else\n        if (c)\n            y;\n    z;\n}\n"},
        LayoutCase{"the same with more than one blank",
                   "int f()\n{\nif (a)\nx;\nelse \t\nif (c)\ny;\nz;\n}\n",
                   "int f()\n{\n    if (a)\n        x;\n    else \t\n        if (c)\n        y;\n    z;\n}\n",
                   "int f()\n{\n    if (a)\n        x;\n    else\n        if (c)\n            y;\n    z;\n}\n"},
        LayoutCase{"else, blanks and a statement: the same in both",
                   "int f()\n{\nif (a)\nx;\nelse   y;\n}\n",
                   "int f()\n{\n    if (a)\n        x;\n    else   y;\n}\n",
                   "int f()\n{\n    if (a)\n        x;\n    else   y;\n}\n"},
        LayoutCase{"the blanks after else stay in the buffer: a tab hides a for",
                   "int f()\n{\nif (a)\nx;\nelse\t\tfor(x)\ny;\nz;\n}\n",
                   "int f()\n{\n    if (a)\n        x;\n    else\t\tfor(x)\n        y;\n    z;\n}\n",
                   "int f()\n{\n    if (a)\n        x;\n    else\t\tfor(x)\n        y;\n    z;\n}\n"},
        LayoutCase{"an else that ends the input recalls its if",
                   "int f()\n{\nif (a)\nif (b)\nx;\nelse",
                   "int f()\n{\n    if (a)\n        if (b)\n            x;\n    else",
                   "int f()\n{\n    if (a)\n        if (b)\n            x;\n        else"},
        LayoutCase{"a carriage return before a line feed does not hide a continuation",
                   "int f()\r\n{\r\nx = a\r\n+ b;\r\n}\r\n",
                   "int f()\n{\n    x = a\n    + b;\n}\n",
                   "int f()\n{\n    x = a\n        + b;\n}\n"},
        LayoutCase{"with tabs, further comment lines are indented with spaces",
                   "int f()\n{\n/* a\n * b\n */\n}\n",
                   "int f()\n{\n\t/* a\n\t * b\n\t */\n}\n",
                   "int f()\n{\n\t/* a\n         * b\n         */\n}\n", 8, true},
        LayoutCase{"a line of a for header loses its trailing blanks",
                   "for (i = 0;   \ni < n; i++)\nx;\n",
                   "for (i = 0;   \ni < n; i++)\n        x;\n",
                   "for (i = 0;\ni < n; i++)\n        x;\n"},
        LayoutCase{"a block comment in a for header: its lines as they stand, without their end blanks",
                   "for (i = 0; /* it's  \n  ) */ i < n; i++)\nx;\n",
                   "for (i = 0; /* it's  \n  ) */ i < n; i++)\n        x;\n",
                   "for (i = 0; /* it's\n  ) */ i < n; i++)\n        x;\n"},
        LayoutCase{"the last line without a line end loses its blanks",
                   "x = 1   ",
                   "x = 1   ",
                   "x = 1"},
        LayoutCase{"but not those of a literal the input ends in",
                   "s = \"a  ",
                   "s = \"a  ",
                   "s = \"a  "},
        LayoutCase{"nor those of a preprocessor line the input ends in",
                   "#define A  ",
                   "#define A  ",
                   "#define A  "},
        // The first result writes indentation after the joined line end, before the "}";
        // read again, those blanks must not recall an if for the else.
        LayoutCase{"blanks after else and a backslash do not end the else",
                   "{()\nelse\\\n}",
                   "{\n    ()\n        else\\\n    }\n",
                   "{\n    ()\n        else\\\n    }\n"},
        LayoutCase{"the same in a block, with tabs",
                   "{{else\\\n}",
                   "{\n\t{\n\t\telse\\\n\t}\n",
                   "{\n\t{\n\t\telse\\\n\t}\n", 8, true},
        // The exact layout ends the else at the blank after the joined line end, so "for(" begins
        // its buffer: the header's lines stand as they are, a comment in them without margins.
        LayoutCase{"a for header after else, a backslash and a blank is one in both",
                   "else\\\n for(/* a\nb */;;)\nx;\n",
                   "else\\\n for(/* a\nb */;;)\n        x;\n",
                   "else\\\n for(/* a\nb */;;)\n        x;\n"},
        LayoutCase{"a skipped group keeps the blanks that end its lines",
                   "#if 0\nx  \n#endif\n",
                   "#if 0\nx  \n#endif\n",
                   "#if 0\nx  \n#endif\n"},
        LayoutCase{"a line comment a backslash continues keeps its lines",
                   "int f()\n{\nx; // a \\ \n  it's  \ny;\n}\n",
                   "int f()\n{\n    x; // a \\ \n  it's  \n    y;\n}\n",
                   "int f()\n{\n    x; // a \\ \n  it's\n    y;\n}\n"}),
    LabelName());

// The bytes that are not white space.
std::string solid(const std::string& s) {
    // Line ends go along with blanks and tabs because the layouts can differ in their number of
    // lines: one row above has an empty line in the exact result only. What remains must agree in
    // content and order. A form feed is not among the four characters and counts as text. Blanks
    // inside literals vanish here too, so the table's literal rows have to guard those.
    std::string r;
    for (char ch : s)
        if (ch != ' ' && ch != '\t' && ch != '\n' && ch != '\r') r += ch;
    return r;
}

// Binary mode keeps carriage returns as they are in the file. A path that cannot be opened gives
// an empty string and no error, and real_texts then drops it just like an empty file.
std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// The golden inputs, the sample, and a bounded sample of the system's headers.
std::vector<std::string> real_texts() {
    std::vector<std::string> paths;
    std::string golden = std::string(INDRO_TEST_DIR) + "/golden";
    // A golden directory that cannot be opened adds no paths and is not reported here; the count
    // at the start of the test below notices when too few texts are left.
    if (DIR* d = opendir(golden.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') paths.push_back(golden + "/" + e->d_name + "/input");
        closedir(d);
    }
    paths.push_back(std::string(INDRO_TEST_DIR) + "/../samples/sample.c");
    // The headers differ from host to host and readdir promises no order, so the texts chosen, and
    // with them a failure, may differ between machines. A directory that a host lacks is skipped.
    for (const char* dir : {"/usr/include", "/usr/include/linux", "/usr/include/x86_64-linux-gnu/bits"}) {
        DIR* d = opendir(dir);
        if (!d) continue;
        int n = 0;
        while (dirent* e = readdir(d)) {
            std::string name = e->d_name;
            // The order of the conditions matters: ++n runs only for names that passed the two
            // before it, so n counts headers and not all entries. A directory with ten headers
            // gives the fourth and the eighth, one with three gives none. The size test must come
            // first, since for a one-character name size() - 2 would wrap round and compare would
            // throw.
            if (name.size() > 2 && name.compare(name.size() - 2, 2, ".h") == 0 && ++n % 4 == 0)
                paths.push_back(std::string(dir) + "/" + name);
        }
        closedir(d);
    }
    std::vector<std::string> texts;
    for (const std::string& p : paths) {
        std::string t = slurp(p);
        if (!t.empty()) texts.push_back(t);
    }
    return texts;
}

// Each text is formatted in both layouts, with and without tabs, and the stable result is then fed
// back in. The ASSERTs leave the test at the first text that fails, so a run reports one failure
// at most.
TEST(Stable, DiffersFromExactOnlyInWhiteSpaceAndFormatsItself) {
    std::vector<std::string> texts = real_texts();
    // Without this the loop could run over nothing and pass. On a host with too few headers the
    // test therefore fails here; it does not skip.
    ASSERT_GT(texts.size(), 50u);
    for (const std::string& t : texts) {
        for (int tabs = 0; tabs < 2; ++tabs) {
            indro::Options exact = options(indro::Layout::exact, 4, tabs == 1);
            indro::Options stable = options(indro::Layout::stable, 4, tabs == 1);
            std::string e, s, again;
            indro::Outcome oe = indro::format(t, e, exact);
            indro::Outcome os = indro::format(t, s, stable);
            // The layouts must also agree on whether a text can be formatted to its end. A text
            // that both give up on is then passed over without comparing the results, and the loop
            // goes on with the other tab setting.
            ASSERT_EQ(oe.status, os.status);
            if (os.status != indro::Status::done) continue;
            // The texts come without their paths, so their first 60 bytes serve as the failure
            // message that tells which file it was.
            std::string head = t.substr(0, 60);
            ASSERT_EQ(solid(e), solid(s)) << head;
            indro::format(s, again, stable);
            ASSERT_EQ(again, s) << head;
        }
    }
}

// The output block hands over its blanks only once a line end shows they are not
// trailing: a line with more trailing blanks than the block holds loses them all.
TEST(Stable, TrailingBlanksLongerThanTheOutputBlockGoToo) {
    // The count has to stay above the size of the output block; with fewer blanks the test would
    // show no more than the table's first row does.
    std::string blanks(200000, ' ');
    std::string in = "int f()\n{\nx = 1;" + blanks + "\ny = 2;\n}\n";
    EXPECT_EQ(format(in, options(indro::Layout::stable)), "int f()\n{\n    x = 1;\n    y = 2;\n}\n");
    // The opposite case at the same length: after a backslash all 200000 blanks must come out.
    // Whether a run is dropped or written depends on what stands before it, and that must not be
    // forgotten however long the run is.
    std::string after_backslash = "x = \\" + blanks + "\ny;\n";
    EXPECT_EQ(format(after_backslash, options(indro::Layout::stable)), after_backslash);
}

}  // namespace
