// The character source: pushback, carriage returns, the end-of-input mark, and the memory
// of the last non-blank character read, which the continuation test of a line end shows:
// a line that ends with an ordinary character makes the next one a continuation line.
#include <gtest/gtest.h>

#include "rig.h"

namespace {

// The body of a function, in and out.
std::string fn(const std::string& body) { return "int f()\n{\n" + body + "}\n"; }

struct SourceCase {
    const char* label;
    std::string input;
    std::string expected;
};

class Getchr : public testing::TestWithParam<SourceCase> {};

TEST_P(Getchr, DeliversCharsAndMemory) {
    const SourceCase& t = GetParam();
    for (int trickle = 0; trickle < 2; ++trickle) {
        indro::Formatter f;
        indro::MemorySource whole(t.input);
        TrickleSource slow(t.input);
        indro::StringSink sink;
        indro::Outcome o = trickle ? f.run(slow, sink) : f.run(whole, sink);
        EXPECT_EQ(sink.text, t.expected) << t.label << " trickle " << trickle;
        EXPECT_EQ(o.status, indro::Status::done) << t.label << " trickle " << trickle;
    }
    EXPECT_EQ(lay_out(t.input).text, t.expected) << t.label;
}

INSTANTIATE_TEST_SUITE_P(
    Source, Getchr,
    testing::Values(
        SourceCase{"a blank is passed over by p_char", fn("x = a \n+ b;\n"), fn("    x = a \n        + b;\n")},
        SourceCase{"a tab is a blank too", fn("x = a\t\n+ b;\n"), fn("    x = a\t\n        + b;\n")},
        SourceCase{"CR before LF is dropped, becomes p_char", fn("x = a\r\n+ b;\r\n"), fn("    x = a\n    + b;\n")},
        SourceCase{"a run of CRs before LF is dropped", fn("x = a\r\r\r\n+ b;\n"), fn("    x = a\n    + b;\n")},
        SourceCase{"a lone carriage return is a line end", fn("x = a\r+ b;\r"), fn("    x = a\n        + b;\n")},
        SourceCase{"each carriage return of a lone run is a line end", fn("x = a\r\r+ b;\r"),
                   fn("    x = a\n\n    + b;\n")},
        SourceCase{"a carriage return at the end is a line end", "a;\r", "a;\n"},
        SourceCase{"empty input", "", ""},
        SourceCase{"byte 0xFF is an ordinary character", fn("x = \xff\n+ b;\n"), fn("    x = \xff\n        + b;\n")},
        SourceCase{"NUL is an ordinary character", fn("x = " + std::string(1, '\0') + "\n+ b;\n"),
                   fn("    x = " + std::string(1, '\0') + "\n        + b;\n")},
        SourceCase{"bytes from 0x80 up are ordinary characters", fn("x = \x80\n+ b;\n"),
                   fn("    x = \x80\n        + b;\n")},
        SourceCase{"trailing bytes 26 end the input", "a;\x1a\x1a", "a;\n"},
        // The ")" pushes back the line end that the comment consumed; delivered again, it
        // leaves p_char at the comment's last character, which equals l_char here.
        SourceCase{"a pushed-back line end leaves p_char", fn("x = f(a) // a\ny = 1;\nz;\n"),
                   fn("    x = f(a) // a\n            y = 1;\n    z;\n")},
        // A byte that getnl looks at after the ")" and pushes back is 0xFF, not the empty
        // pushback.
        SourceCase{"a pushed-back byte 0xFF is delivered", fn("f(a)\xff;\n"), fn("    f(a)\xff;\n")},
        SourceCase{"the first line owes its indentation", "   x;\n", "x;\n"}),
    LabelName());

TEST(Source, StartingStateIsTheStartingBlock) {
    indro::State s;
    EXPECT_EQ(s.s_flg, 1);
    EXPECT_EQ(s.tabs, 0);
    EXPECT_EQ(s.if_flg, -1);
    EXPECT_EQ(s.c_level, 0);
    EXPECT_EQ(s.level, 0);
}

TEST(Source, Byte26BeforeOtherTextIsRefusedWithItsOffset) {
    indro::Outcome o;
    EXPECT_EQ(indro::format_text("ab\x1a" "cd", 4, 0, &o), "ab");
    EXPECT_EQ(o.status, indro::Status::stray_eof);
    EXPECT_EQ(o.offset, 2);
}

TEST(Source, Byte26OffsetCountsAcrossBlocks) {
    std::string text(70000, 'x');
    text += "\x1a" "y";
    indro::Outcome o;
    indro::format_text(text, 4, 0, &o);
    EXPECT_EQ(o.status, indro::Status::stray_eof);
    EXPECT_EQ(o.offset, 70000);
}

struct FailingSource : indro::Source {
    long read(char* buf, long) override {
        if (calls++ == 0) {
            buf[0] = 'x';
            return 1;
        }
        return -1;
    }
    int calls = 0;
};

TEST(Source, ReadErrorEndsInputAndIsReported) {
    indro::Formatter f;
    FailingSource bad;
    indro::StringSink sink;
    EXPECT_EQ(f.run(bad, sink).status, indro::Status::read_error);
    EXPECT_EQ(sink.text, "x");
}

}  // namespace
