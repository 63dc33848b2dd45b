// The line buffer's flush, the indentation writer, the keyword test and the overflow
// report.
#include <gtest/gtest.h>

#include "rig.h"

using indro::Formatter;

namespace {

struct TabsCase {
    const char* label;
    int indent, use_tabs, tabs;
    const char* expected;
};

class PTabs : public testing::TestWithParam<TabsCase> {};

TEST_P(PTabs, WritesIndentation) {
    const TabsCase& t = GetParam();
    Rig r("", t.indent, t.use_tabs);
    r.f.tabs = t.tabs;
    r.f.p_tabs();
    EXPECT_EQ(r.out(), t.expected) << t.label;
}

INSTANTIATE_TEST_SUITE_P(
    LineOutput, PTabs,
    testing::Values(TabsCase{"spaces: depth 2 of 4", 4, 0, 2, "        "},
                    TabsCase{"tabs: less than 8 columns stays spaces", 4, 1, 1, "    "},
                    TabsCase{"tabs: 8 columns are one tab", 4, 1, 2, "\t"},
                    TabsCase{"tabs: 12 columns are a tab and 4 spaces", 4, 1, 3, "\t    "},
                    TabsCase{"tabs: stops are 8 apart whatever the indent", 3, 1, 5, "\t       "},
                    TabsCase{"spaces: 16 columns never become tabs", 8, 0, 2, "                "},
                    TabsCase{"depth 0 writes nothing", 4, 1, 0, ""}),
    LabelName());

TEST(LineOutput, NegativeDepthWritesNothingAndIsClamped) {
    Rig r("");
    r.f.tabs = -2;
    r.buffer("x;");
    r.f.indent_puts();
    EXPECT_EQ(r.out(), "x;");
    EXPECT_EQ(r.f.tabs, 0);
}

struct FlushCase {
    const char* label;
    int tabs, a_flg, s_flg;
    const char* text;
    const char* expected;
    int a_flg_after;
};

class Flush : public testing::TestWithParam<FlushCase> {};

TEST_P(Flush, WritesOwedIndentation) {
    const FlushCase& t = GetParam();
    Rig r("");
    r.f.tabs = t.tabs;
    r.f.a_flg = t.a_flg;
    r.f.s_flg = t.s_flg;
    r.buffer(t.text);
    r.f.indent_puts();
    EXPECT_EQ(r.out(), t.expected) << t.label;
    EXPECT_EQ(r.f.tabs, t.tabs) << t.label;
    EXPECT_EQ(r.f.a_flg, t.a_flg_after) << t.label;
    EXPECT_EQ(r.f.s_flg, 0) << t.label;
    EXPECT_EQ(r.f.j, 0u) << t.label;
}

INSTANTIATE_TEST_SUITE_P(
    LineOutput, Flush,
    testing::Values(
        FlushCase{"continuation adds one level once", 1, 1, 1, "x = 1;", "        x = 1;", 0},
        FlushCase{"a line starting with a brace: no continuation", 1, 1, 1, "{", "    {", 0},
        FlushCase{"no continuation level at depth 0", 0, 1, 1, "x = 1;", "x = 1;", 0},
        FlushCase{"owed indentation without continuation", 2, 0, 1, "y", "        y", 0},
        FlushCase{"nothing owed: text follows, flag stays", 3, 1, 0, "abc", "abc", 1},
        FlushCase{"an empty buffer drops all that is owed", 2, 1, 1, "", "", 0}),
    LabelName());

struct LookupCase {
    const char* label;
    const char* text;
    const char* const* list;
    int expected;
};

class Lookup : public testing::TestWithParam<LookupCase> {};

TEST_P(Lookup, MatchesKeyword) {
    const LookupCase& t = GetParam();
    Rig r("");
    r.buffer(t.text);
    EXPECT_EQ(r.f.lookup(t.list), t.expected) << t.label;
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
                    LookupCase{"format is no for", "format(", Formatter::w_for, 0}),
    LabelName());

TEST(LineOutput, LookupSeesNothingOfAnEarlierLine) {
    Rig r("");
    r.f.s_flg = 0;
    r.buffer("x = abcdefgh;");
    r.f.indent_puts();
    r.buffer("else");
    EXPECT_EQ(r.f.lookup(Formatter::w_else), 1);
    r.f.j = 0;
    r.buffer("el");
    EXPECT_EQ(r.f.lookup(Formatter::w_else), 0);
}

TEST(LineOutput, OverflowReportStartsAbove246Characters) {
    Rig r("");
    r.buffer(std::string(246, 'a'));
    EXPECT_EQ(r.f.ck_MAXLEN(), 0);
    EXPECT_EQ(r.f.outcome.status, indro::Status::done);
    r.buffer("b");
    EXPECT_EQ(r.f.ck_MAXLEN(), 1);
    EXPECT_EQ(r.f.outcome.status, indro::Status::overflow);
    EXPECT_EQ(r.f.outcome.message, std::string(246, 'a') + "b\n\nString exceeding MAXLEN=256\n");
}

TEST(LineOutput, BufferGrowsPastItsFirstSize) {
    Rig r("");
    std::string text(1000, 'q');
    r.f.s_flg = 0;
    r.buffer(text);
    r.f.indent_puts();
    EXPECT_EQ(r.out(), text);
}

}  // namespace
