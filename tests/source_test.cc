// The character source: pushback, carriage returns, the end-of-input mark, and the
// memory of the last characters read.
#include <gtest/gtest.h>

#include <vector>

#include "rig.h"

using indro::eof_mark;

namespace {

struct Read {
    int ch;      // character delivered
    int p_char;  // p_char right after it was delivered
};

// Reads n characters and records what getchr says of each.
std::vector<Read> read_all(Rig& r, int n) {
    std::vector<Read> got;
    for (int i = 0; i < n; ++i) {
        int ch = r.f.getchr();
        got.push_back({ch, r.f.p_char});
    }
    return got;
}

struct SourceCase {
    const char* label;
    std::string input;
    std::vector<Read> expected;
};

class Getchr : public testing::TestWithParam<SourceCase> {};

TEST_P(Getchr, DeliversCharsAndMemory) {
    const SourceCase& t = GetParam();
    for (int trickle = 0; trickle < 2; ++trickle) {
        Rig r(t.input);
        TrickleSource slow(t.input);
        if (trickle) r.f.src = &slow;
        std::vector<Read> got = read_all(r, static_cast<int>(t.expected.size()));
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].ch, t.expected[i].ch) << t.label << " char " << i << " trickle " << trickle;
            EXPECT_EQ(got[i].p_char, t.expected[i].p_char) << t.label << " p_char " << i << " trickle " << trickle;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Source, Getchr,
    testing::Values(
        SourceCase{"a blank is passed over by p_char", "x \n", {{'x', 0}, {' ', 'x'}, {'\n', 'x'}}},
        SourceCase{"a tab is a blank too", "x\t\ny", {{'x', 0}, {'\t', 'x'}, {'\n', 'x'}, {'y', '\n'}}},
        SourceCase{"CR before LF is dropped, becomes p_char", "x\r\ny",
                   {{'x', 0}, {'\n', 13}, {'y', '\n'}}},
        SourceCase{"a run of CRs before LF is dropped", "x\r\r\r\ny",
                   {{'x', 0}, {'\n', 13}, {'y', '\n'}}},
        SourceCase{"a lone carriage return is a line end", "a\rb", {{'a', 0}, {'\n', 'a'}, {'b', '\n'}}},
        SourceCase{"each carriage return of a lone run is a line end", "a\r\rb",
                   {{'a', 0}, {'\n', 'a'}, {'\n', '\n'}, {'b', '\n'}}},
        SourceCase{"a carriage return at the end is a line end", "a\r", {{'a', 0}, {'\n', 'a'}, {eof_mark, '\n'}}},
        SourceCase{"empty input: the mark, p_char from call 2",
                   "", {{eof_mark, 0}, {eof_mark, eof_mark}, {eof_mark, eof_mark}}},
        SourceCase{"byte 0xFF is an ordinary character", "\xff" "a", {{-1, 0}, {'a', -1}}},
        SourceCase{"NUL is an ordinary character", std::string("\0a", 2), {{0, 0}, {'a', 0}}},
        SourceCase{"bytes from 0x80 up are negative", "\x80", {{-128, 0}, {eof_mark, -128}}},
        SourceCase{"trailing bytes 26 end the input", "a\x1a\x1a", {{'a', 0}, {eof_mark, 'a'}, {eof_mark, eof_mark}}}),
    LabelName());

TEST(Source, PushedBackCharacterComesAgainWithoutMovingPChar) {
    Rig r("ab");
    EXPECT_EQ(r.f.getchr(), 'a');
    EXPECT_EQ(r.f.getchr(), 'b');
    int p = r.f.p_char;
    r.f.peek = 'b';
    EXPECT_EQ(r.f.getchr(), 'b');
    EXPECT_EQ(r.f.p_char, p);
    EXPECT_EQ(r.f.peek, indro::no_char);
    EXPECT_EQ(r.f.last_char, 'b');
}

TEST(Source, PushedBackNegativeCharacterIsDelivered) {
    Rig r("a");
    r.f.peek = -1;  // byte 0xFF, not the empty slot
    EXPECT_EQ(r.f.getchr(), -1);
    EXPECT_EQ(r.f.getchr(), 'a');
}

TEST(Source, FirstReadStartsFromEmptyPushback) {
    Rig r("x");
    EXPECT_EQ(r.f.peek, indro::no_char);
    EXPECT_EQ(r.f.s_flg, 1);
    EXPECT_EQ(r.f.tabs, 0);
    EXPECT_EQ(r.f.if_flg, -1);
}

TEST(Source, Byte26BeforeOtherTextIsRefusedWithItsOffset) {
    Rig r("ab\x1a" "cd");
    EXPECT_EQ(r.f.getchr(), 'a');
    EXPECT_EQ(r.f.getchr(), 'b');
    EXPECT_EQ(r.f.getchr(), eof_mark);
    EXPECT_EQ(r.f.outcome.status, indro::Status::stray_eof);
    EXPECT_EQ(r.f.outcome.offset, 2);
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
    Rig r("");
    FailingSource bad;
    r.f.src = &bad;
    EXPECT_EQ(r.f.getchr(), 'x');
    EXPECT_EQ(r.f.getchr(), eof_mark);
    EXPECT_EQ(r.f.outcome.status, indro::Status::read_error);
}

}  // namespace
