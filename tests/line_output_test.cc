// The line buffer's flush, the indentation writer, the keyword test and the literal limit,
// each shown by what the engine writes.
#include <gtest/gtest.h>

#include "rig.h"

using indro::Formatter;

namespace {

struct TabsCase {
    const char* label;
    int indent, use_tabs, depth;
    const char* expected;  // the indentation of the line at that depth
};

class Indentation : public testing::TestWithParam<TabsCase> {};

// A line at the depth of the row, inside that many blocks: its indentation.
TEST_P(Indentation, WritesDepth) {
    const TabsCase& t = GetParam();
    std::string in;
    for (int d = 0; d < t.depth; ++d) in += "{\n";
    in += "x;\n";
    for (int d = 0; d < t.depth; ++d) in += "}\n";
    std::string out = lay_out(in, t.indent, t.use_tabs).text;
    std::size_t at = out.find("x;");
    ASSERT_NE(at, std::string::npos) << t.label;
    std::size_t from = out.rfind('\n', at) + 1;
    EXPECT_EQ(out.substr(from, at - from), t.expected) << t.label;
}

INSTANTIATE_TEST_SUITE_P(
    LineOutput, Indentation,
    testing::Values(TabsCase{"spaces: depth 2 of 4", 4, 0, 2, "        "},
                    TabsCase{"tabs: less than 8 columns stays spaces", 4, 1, 1, "    "},
                    TabsCase{"tabs: 8 columns are one tab", 4, 1, 2, "\t"},
                    TabsCase{"tabs: 12 columns are a tab and 4 spaces", 4, 1, 3, "\t    "},
                    TabsCase{"tabs: stops are 8 apart whatever the indent", 3, 1, 5, "\t       "},
                    TabsCase{"spaces: 16 columns never become tabs", 8, 0, 2, "                "},
                    TabsCase{"depth 0 writes nothing", 4, 1, 0, ""}),
    LabelName());

struct FlushCase {
    const char* label;
    std::string input;
    std::string expected;
};

class Flush : public testing::TestWithParam<FlushCase> {};

TEST_P(Flush, WritesOwedIndentation) {
    const FlushCase& t = GetParam();
    Laid got = lay_out(t.input);
    EXPECT_EQ(got.text, t.expected) << t.label;
    EXPECT_EQ(got.outcome.status, indro::Status::done) << t.label;
}

INSTANTIATE_TEST_SUITE_P(
    LineOutput, Flush,
    testing::Values(
        FlushCase{"continuation adds one level once", "int f()\n{\nx = a +\n1;\ny;\n}\n",
                  "int f()\n{\n    x = a +\n        1;\n    y;\n}\n"},
        FlushCase{"a line starting with a brace: no continuation", "int f()\n{\nx = a\n{\ny;\n}\n}\n",
                  "int f()\n{\n    x = a\n    {\n        y;\n    }\n}\n"},
        FlushCase{"no continuation level at depth 0", "x = a\n+ b;\ny;\n", "x = a\n+ b;\ny;\n"},
        FlushCase{"an empty line drops all that is owed", "int f()\n{\nx = a +\n\nb;\n}\n",
                  "int f()\n{\n    x = a +\n\n    b;\n}\n"},
        // The header's later lines are flushed with nothing owed: each line end adds to the
        // continuation, which the line after the header takes.
        FlushCase{"nothing owed: text follows, flag stays",
                  "int f()\n{\nfor (i = 0;\n     i < n;\n     i++)\nx;\ny;\n}\n",
                  "int f()\n{\n    for (i = 0;\n     i < n;\n     i++)\n            x;\n    y;\n}\n"},
        // The ";" after x takes back the level of the for header that the "}" before it
        // already gave back: the depth goes below 0, is written as 0 and stays 0, so the
        // block after it is indented from 0.
        FlushCase{"a depth below 0 is written as 0 and kept",
                  "for (;;)\n}\nx;\ny;\n{\nz;\n}\n", "for (;;)\n}\nx;\ny;\n{\n    z;\n}\n"},
        FlushCase{"a line longer than the buffer's first size", std::string(1000, 'q') + ";\n",
                  std::string(1000, 'q') + ";\n"}),
    LabelName());

struct LookupCase {
    const char* label;
    const char* text;
    const char* const* list;
    int expected;
    int n = -1;  // the bytes of text the buffer holds (all of them: -1)
};

class Lookup : public testing::TestWithParam<LookupCase> {};

TEST_P(Lookup, MatchesKeyword) {
    const LookupCase& t = GetParam();
    std::size_t n = t.n < 0 ? std::char_traits<char>::length(t.text) : static_cast<std::size_t>(t.n);
    EXPECT_EQ(Formatter::lookup_in(t.text, n, t.list), t.expected) << t.label;
}

INSTANTIATE_TEST_SUITE_P(
    LineOutput, Lookup,
    testing::Values(LookupCase{"keyword alone", "else", Formatter::w_else, 1},
                    LookupCase{"keyword then brace", "else{", Formatter::w_else, 1},
                    LookupCase{"leading spaces are passed over", "  else x", Formatter::w_else, 1},
                    LookupCase{"upper-case letter after", "elseX", Formatter::w_else, 1},
                    LookupCase{"underscore after", "else_1", Formatter::w_else, 1},
                    LookupCase{"lower-case letter after", "elsewhere", Formatter::w_else, 0},
                    LookupCase{"a leading tab stops the match", "\telse", Formatter::w_else, 0},
                    LookupCase{"keyword cut short", "els", Formatter::w_else, 0},
                    LookupCase{"empty buffer", "", Formatter::w_else, 0},
                    LookupCase{"if header", "if(a)", Formatter::w_if_, 1},
                    LookupCase{"ifdef is no if", "ifdef", Formatter::w_if_, 0},
                    LookupCase{"cases is no case", "cases", Formatter::w_ds, 0},
                    LookupCase{"case label", "case 1:", Formatter::w_ds, 1},
                    LookupCase{"default label, the list's second entry", "default:", Formatter::w_ds, 1},
                    LookupCase{"for header", "for (", Formatter::w_for, 1},
                    LookupCase{"format is no for", "format(", Formatter::w_for, 0},
                    // The buffer's text ends at its length, whatever stands after it.
                    LookupCase{"nothing after the text is seen", "elsewhere", Formatter::w_else, 1, 4},
                    LookupCase{"a text cut short is no keyword", "else", Formatter::w_else, 0, 2}),
    LabelName());

TEST(LineOutput, ElseRecallNeedsTheWholeKeyword) {
    // A recall would bring back the depth saved at if (c), one level deeper than els.
    std::string in = "int f()\n{\nif (a)\nb;\nelse x;\nwhile (w)\nif (c)\nd;\nels\ne;\n}\n";
    EXPECT_EQ(lay_out(in).text, "int f()\n{\n    if (a)\n        b;\n    else x;\n    while (w)\n        if (c)\n"
                                "            d;\n    els\n        e;\n}\n");
}

struct LimitCase {
    const char* label;
    std::string input;
    indro::Status status;
    std::string message;  // the overflow report
};

class Limit : public testing::TestWithParam<LimitCase> {};

TEST_P(Limit, StartsAbove246) {
    const LimitCase& t = GetParam();
    indro::Outcome o;
    indro::format_text(t.input, 4, 0, &o);
    EXPECT_EQ(o.status, t.status) << t.label;
    EXPECT_EQ(o.message, t.message) << t.label;
}

// Five characters before the literal's text: the buffer holds 246 before the store of
// its 242nd character, 247 before that of its 243rd.
INSTANTIATE_TEST_SUITE_P(
    LineOutput, Limit,
    testing::Values(LimitCase{"246 characters held before a store", "x = \"" + std::string(242, 'a') + "\";\n",
                              indro::Status::done, ""},
                    LimitCase{"247 characters held before a store", "x = \"" + std::string(243, 'a') + "\";\n",
                              indro::Status::overflow,
                              "x = \"" + std::string(242, 'a') + "\n\nString exceeding MAXLEN=256\n"}),
    LabelName());

}  // namespace
