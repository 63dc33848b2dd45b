// Runs of plain characters are taken in one step; the result must be the one that
// taking every character through its case gives, whatever the block boundaries.
#include <gtest/gtest.h>

#include <dirent.h>

#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "rig.h"

namespace {

// Pieces that exercise every case: words, blanks, comments, literals, headers,
// directives, labels, carriage returns, stray bytes.
const char* const pieces[] = {
    "int", " ", "  ", "\t", "\n", "\r\n", "\r", "x = a + b", ";", "{", "}", "};", "(", ")", ",", "if (a)",
    "else", "else ", "else{", "elsewhere", "for (i = 0; i < n; i++)", "for (String s : list)", "while (x)",
    "switch (x)", "case 1:", "default:", "again:", "A::f()", "a ? b : c", "/* c */", "/* a\n * b\n */",
    "/**/", "// line\n", "/", "*", "\"str\"", "\"a\\\"b\"", "'c'", "'\\''", "\"ab\\\ncd\"", "#define A 1\n",
    "#define M { \\\n a; \\\n}\n", "  #if X\n", "\\\n", "\\", "?", ":", "::", "\xff", std::string("\0", 1).c_str(),
    "\x80\xfe", "elsex", "do", "return", "public:", "x //\n", "f(a,\n b)", "if (a) // a\n", "/* open",
    "\"" "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa" "\"",
    "R\"(a \"b\" ;\n c)\"", "u8R\"x(a)\" )x\"", "R\"(", ")\"", "\"\"\"\n  a \\\"\"\" {\n  \"\"\"", "\"\"\"", "1'000", "u8'a'",
    "#if 0\n", "# if false /* x */\n", "#elif 0 // y\n", "#else\n", "  #endif\n", "#ifdef A\n", "it's", "// c \\\n",
    "\\ \n",
};

std::string random_text(std::mt19937& rng, std::size_t pieces_count) {
    std::uniform_int_distribution<std::size_t> pick(0, sizeof pieces / sizeof *pieces - 1);
    std::string text;
    for (std::size_t i = 0; i < pieces_count; ++i) text += pieces[pick(rng)];
    return text;
}

// The result, its status and the layout state the run ends in.
std::string format(const std::string& text, bool runs, bool trickle, int use_tabs, bool stable,
                   indro::Status* status, indro::State* state, indro::ScanWay way = indro::best_scan_way()) {
    indro::Formatter f;
    f.in.scan_way = way;
    f.plain_runs = runs;
    f.use_tabs = use_tabs;
    f.stable = stable;
    f.maxlen_check = false;
    indro::MemorySource mem(text);
    TrickleSource slow(text);
    indro::StringSink sink;
    indro::Outcome o = trickle ? f.run(slow, sink) : f.run(mem, sink);
    *status = o.status;
    *state = f.state();
    return sink.text;
}

// The ways this processor has of looking for the end of a run.
std::vector<indro::ScanWay> scan_ways() {
    std::vector<indro::ScanWay> ways;
    for (indro::ScanWay w : {indro::ScanWay::bytes, indro::ScanWay::sse2, indro::ScanWay::ssse3, indro::ScanWay::avx2})
        if (indro::scan_way_available(w)) ways.push_back(w);
    return ways;
}

// In both layouts: the stable one takes some characters (a carriage return before a line
// end, the blanks that end a line) its own way.
void expect_same(const std::string& text, const std::string& label) {
    for (int stable = 0; stable < 2; ++stable) {
        for (int use_tabs = 0; use_tabs < 2; ++use_tabs) {
            std::string setting = label + (stable ? " stable" : " exact") + " tabs " + std::to_string(use_tabs);
            indro::Status slow_status, fast_status, trickle_status;
            indro::State slow_state, fast_state, trickle_state;
            std::string slow = format(text, false, false, use_tabs, stable, &slow_status, &slow_state);
            for (indro::ScanWay w : scan_ways()) {
                std::string fast = format(text, true, false, use_tabs, stable, &fast_status, &fast_state, w);
                std::string trickle = format(text, true, true, use_tabs, stable, &trickle_status, &trickle_state, w);
                ASSERT_EQ(fast, slow) << setting << " way " << static_cast<int>(w);
                ASSERT_EQ(trickle, slow) << setting << " (one byte per read)";
                ASSERT_EQ(fast_status, slow_status) << setting;
                ASSERT_EQ(trickle_status, slow_status) << setting;
                // The same layout state at the end, counters, flags and stacks alike.
                ASSERT_TRUE(fast_state == slow_state) << setting << " way " << static_cast<int>(w);
                ASSERT_TRUE(trickle_state == slow_state) << setting << " (one byte per read)";
            }
        }
    }
}

// Every way of looking ends a run of every kind at the byte the kinds table says, and
// copies exactly the bytes before it: each byte value at each place of a run, runs short
// and long enough for every chunk size.
TEST(PlainRuns, EveryScanWayEndsEveryRunWhereTheTableSays) {
    using F = indro::Input;
    for (int bit = 0; bit < 8; ++bit) {
        unsigned char kind = static_cast<unsigned char>(1u << bit);
        int member = 0;
        while (member < 256 && !(F::kinds[member] & kind)) ++member;
        ASSERT_LT(member, 256) << "kind " << bit;
        for (indro::ScanWay w : scan_ways()) {
            for (int b = 0; b < 256; ++b) {
                for (std::size_t at : {0u, 1u, 7u, 15u, 16u, 17u, 31u, 32u, 33u, 47u, 63u, 64u, 70u}) {
                    std::string run(80, static_cast<char>(member));
                    run[at] = static_cast<char>(b);
                    std::size_t want = F::kinds[b] & kind ? run.size() : at;
                    for (std::size_t n : {at, at + 1, run.size()}) {
                        std::string copy(run.size(), '\0');
                        std::size_t got = indro::span(F::spans, w, run.data(), n, kind, &copy[0], F::k_blank);
                        std::size_t expect = want < n ? want : n;
                        ASSERT_EQ(got, expect) << "kind " << bit << " way " << static_cast<int>(w) << " byte " << b
                                               << " at " << at << " of " << n;
                        ASSERT_EQ(copy.substr(0, got), run.substr(0, got)) << "kind " << bit << " byte " << b;
                        ASSERT_EQ(indro::span(F::spans, w, run.data(), n, kind, nullptr, F::k_blank), expect);
                    }
                }
            }
        }
    }
}

TEST(PlainRuns, RandomTextsGiveTheOneCharacterResult) {
    std::mt19937 rng(12345);
    for (int i = 0; i < 400; ++i) expect_same(random_text(rng, 200), "random text " + std::to_string(i));
}

TEST(PlainRuns, LargeTextAcrossManyBlocks) {
    std::mt19937 rng(777);
    expect_same(random_text(rng, 60000), "large text");
}

TEST(PlainRuns, LiteralLimitIsKeptInRuns) {
    for (std::size_t before : {0u, 5u, 200u, 246u, 247u}) {
        for (std::size_t len : {240u, 241u, 242u, 246u, 247u, 300u}) {
            std::string text = std::string(before, 'x') + "\"" + std::string(len, 'a') + "\";\n";
            indro::Formatter fast, slow;
            slow.plain_runs = false;
            indro::MemorySource s1(text), s2(text);
            indro::StringSink k1, k2;
            indro::Outcome a = fast.run(s1, k1), b = slow.run(s2, k2);
            EXPECT_EQ(a.status, b.status) << before << " " << len;
            EXPECT_EQ(a.message, b.message) << before << " " << len;
            EXPECT_EQ(k1.text, k2.text) << before << " " << len;
        }
    }
}

TEST(PlainRuns, GoldenInputsGiveTheOneCharacterResult) {
    std::string dir = std::string(INDRO_TEST_DIR) + "/golden";
    DIR* d = opendir(dir.c_str());
    if (!d) GTEST_SKIP() << "no golden cases";
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        std::ifstream in(dir + "/" + e->d_name + "/input", std::ios::binary);
        if (!in) continue;
        std::stringstream ss;
        ss << in.rdbuf();
        expect_same(ss.str(), e->d_name);
    }
    closedir(d);
}

}  // namespace
