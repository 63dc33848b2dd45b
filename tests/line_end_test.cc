// Line-end absorption after a ")" whose line has been written up to it: what follows
// the ")" on its line, and whether the line ends there, which gives the next statement a
// pending level (one more) or not.
#include <gtest/gtest.h>

#include "rig.h"

namespace {

std::string fn(const std::string& body) { return "int f()\n{\n" + body + "}\n"; }

struct GetnlCase {
    const char* label;
    std::string input;     // the body of a function
    std::string expected;  // its body after the run
};

class Getnl : public testing::TestWithParam<GetnlCase> {};

TEST_P(Getnl, AbsorbsBlanksAndComment) {
    const GetnlCase& t = GetParam();
    Laid got = lay_out(fn(t.input));
    EXPECT_EQ(got.text, fn(t.expected)) << t.label;
    EXPECT_EQ(got.outcome.status, indro::Status::done) << t.label;
}

INSTANTIATE_TEST_SUITE_P(
    LineEnd, Getnl,
    testing::Values(
        GetnlCase{"blanks before the line end stay in the buffer", "f(a)   \nz;\n", "    f(a)   \n        z;\n"},
        GetnlCase{"a blank and more text", "f(a) x;\nz;\n", "    f(a) x;\n    z;\n"},
        GetnlCase{"a division stays on the line", "x = f(a) / 1;\nz;\n", "    x = f(a) / 1;\n    z;\n"},
        GetnlCase{"a lone slash before the line end", "x = f(a)/\nz;\n", "    x = f(a)/\n        z;\n"},
        GetnlCase{"line comment written, line end taken", "f(a) // word\nz;\n", "    f(a) // word\n        z;\n"},
        GetnlCase{"blanks are kept as they came", "f(a)\t \tx;\nz;\n", "    f(a)\t \tx;\n    z;\n"},
        GetnlCase{"a form feed is no blank", "f(a)\fx;\nz;\n", "    f(a)\fx;\n    z;\n"},
        GetnlCase{"a block comment before the line end", "f(a) /* c */\nz;\n", "    f(a)    /* c */\n        z;\n"},
        GetnlCase{"a blank after the block comment hides the line end", "f(a) /* c */ \nz;\n",
                  "    f(a)    /* c */ \n    z;\n"}),
    LabelName());

TEST(LineEnd, EndOfInputStaysPushedBack) {
    EXPECT_EQ(lay_out("int f()\n{\nf(a)").text, "int f()\n{\n    f(a)");
    // A line comment that the end of the input cuts off ends no line.
    EXPECT_EQ(lay_out("int f()\n{\nf(a) // w").text, "int f()\n{\n    f(a) // w");
}

// The statement before the comment takes back a level that a "}" already gave back, which
// leaves the depth at -1 (written as 0). A block comment after it writes its line with
// indentation, which clamps the depth to 0, and sets it back to -1 after; the indentation
// of a line comment that begins its line clamps it to 0 for good.
TEST(LineEnd, DepthComesBackAfterBlockCommentButNotAfterLineComment) {
    for (bool block : {true, false}) {
        std::string in = block ? "for (;;)\n}\nx; /* c */\n" : "for (;;)\n}\nx;\n// c\n";
        indro::Formatter f;
        indro::MemorySource src(in);
        indro::StringSink sink;
        f.run(src, sink);
        EXPECT_EQ(sink.text, block ? "for (;;)\n}\nx;/* c */\n" : "for (;;)\n}\nx;\n// c\n");
        EXPECT_EQ(f.state().tabs, block ? -1 : 0) << (block ? "block comment" : "line comment");
    }
}

}  // namespace
