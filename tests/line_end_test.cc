// Line-end absorption after a structural character whose line has been written.
#include <gtest/gtest.h>

#include "rig.h"

namespace {

struct GetnlCase {
    const char* label;
    std::string input;
    int result;
    const char* buffer;   // the line buffer afterwards
    const char* written;  // what reached the output
    int next;             // the character read next
};

class Getnl : public testing::TestWithParam<GetnlCase> {};

TEST_P(Getnl, AbsorbsBlanksAndComment) {
    const GetnlCase& t = GetParam();
    Rig r(t.input);
    r.f.s_flg = 0;
    r.f.tabs = 1;
    EXPECT_EQ(r.f.getnl(), t.result) << t.label;
    EXPECT_EQ(std::string(r.f.string.data(), r.f.j), t.buffer) << t.label;
    EXPECT_EQ(r.out(), t.written) << t.label;
    EXPECT_EQ(r.f.getchr(), t.next) << t.label;
    EXPECT_EQ(r.f.tabs, 1) << t.label;
}

INSTANTIATE_TEST_SUITE_P(
    LineEnd, Getnl,
    testing::Values(
        GetnlCase{"blanks before the line end stay in the buffer", "   \nz", 1, "   ", "", 'z'},
        GetnlCase{"a blank and more text", " x", 0, " ", "", 'x'},
        GetnlCase{"a division stays on the line", " / 1", 0, " /", "", ' '},
        GetnlCase{"a lone slash before the line end", "/\nz", 1, "/", "", 'z'},
        GetnlCase{"line comment written, line end taken", " // word\nz", 1, "", " // word", 'z'},
        GetnlCase{"blanks are kept as they came", "\t \tx", 0, "\t \t", "", 'x'},
        GetnlCase{"a form feed is no blank", "\fx", 0, "", "", '\f'},
        GetnlCase{"the end of the input stays pushed back", "", 0, "", "", indro::eof_mark},
        GetnlCase{"a block comment before the line end", " /* c */\nz", 1, "", "    /* c */", 'z'},
        GetnlCase{"a blank after the block comment hides the line end", " /* c */ \nz", 0, "", "    /* c */", ' '},
        GetnlCase{"a line comment at end of input ends no line", " // w", 0, "", " // w",
                  indro::eof_mark}),
    LabelName());

TEST(LineEnd, LineCommentLeavesIndentationOwed) {
    Rig r(" // w\n");
    r.f.s_flg = 0;
    EXPECT_EQ(r.f.getnl(), 1);
    EXPECT_EQ(r.f.s_flg, 1);
}

TEST(LineEnd, DepthComesBackAfterBlockCommentButNotAfterLineComment) {
    Rig block(" /* c */\n");
    block.f.s_flg = 0;
    block.f.tabs = -1;
    block.f.getnl();
    EXPECT_EQ(block.f.tabs, -1);

    Rig line(" // c\n");
    line.f.s_flg = 1;
    line.f.tabs = -1;
    line.f.getnl();
    EXPECT_EQ(line.f.tabs, 0);
}

}  // namespace
