// The DOS family's text handling: text-mode reading and writing, and the splitting of
// the raw command line into words. Pure functions, so they are checked on every host.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "command_line.h"
#include "table.h"
#include "textmode.h"

namespace {

using Words = std::vector<std::string>;

// Hands out its text in blocks of a fixed size, so that every kind of byte lands on a
// block boundary somewhere; then 0, or -1 when told to fail at the end.
struct ChunkSource : indro::Source {
    ChunkSource(std::string t, long size, bool fail = false) : text(std::move(t)), chunk(size), fail_at_end(fail) {}
    // Gives the least of n, chunk and what is left: a text of five bytes in chunks of 2 comes as
    // 2, 2 and 1. From then on each call returns 0, or -1 with fail_at_end, so a test can ask for
    // the end again. The chunk must be at least 1, as a read of 0 bytes would pass for the end.
    long read(char* buf, long n) override {
        ++calls;
        if (pos == text.size()) return fail_at_end ? -1 : 0;
        long k = std::min({n, chunk, static_cast<long>(text.size() - pos)});
        text.copy(buf, static_cast<std::size_t>(k), pos);
        pos += static_cast<std::size_t>(k);
        return k;
    }
    std::string text;
    long chunk;
    bool fail_at_end;
    std::size_t pos = 0;  // bytes handed out so far
    int calls = 0;
};

// Reads a text source to its end with reads of at most n bytes; a -1 shows as "<error>".
std::string drain(indro::TextSource& t, long n) {
    std::string got;
    std::vector<char> buf(static_cast<std::size_t>(n));
    // A source that does not report its end would hang the test; after 100000 reads the text comes
    // back marked instead, and the comparison fails. The bytes read so far are kept in front of
    // either mark, so the expected strings also show whether any were lost before a failure.
    for (int guard = 0; guard < 100000; ++guard) {
        long k = t.read(buf.data(), n);
        if (k < 0) return got + "<error>";
        if (k == 0) return got;
        got.append(buf.data(), static_cast<std::size_t>(k));
    }
    return got + "<no end>";
}

// ---------------------------------------------------------------- text-mode reading

struct ReadCase {
    const char* label;
    std::string disk;       // the file's bytes
    std::string delivered;  // what the engine is handed
};

class Read : public testing::TestWithParam<ReadCase> {};

TEST_P(Read, AtEveryBlockSize) {
    const ReadCase& t = GetParam();
    // inner block size x outer read size: 1 puts every pair across a boundary.
    for (long inner : {1L, 2L, 3L, 4096L}) {
        // That makes twelve runs for each row, each with new sources because reading uses them up.
        // With an inner block of 1 a carriage return arrives before it is known whether a line
        // feed follows; with an outer read of 1 the text source must keep its place from call to
        // call.
        for (long outer : {1L, 2L, 4096L}) {
            ChunkSource disk(t.disk, inner);
            indro::TextSource text(disk);
            EXPECT_EQ(drain(text, outer), t.delivered) << t.label << " (inner " << inner << ", outer " << outer << ")";
            char one;
            EXPECT_EQ(text.read(&one, 1), 0) << t.label << ": the end repeats";
        }
    }
}

// A carriage return goes only if a line feed comes directly after it: in a, CR, CR, LF, b the
// first is followed by another CR and stays, the second goes. The literal with a 26 before b is
// split because a hex escape takes in all hex digits that follow, b among them. The row with byte
// 0 passes a length, since a string made from the bare literal would end at that byte.
INSTANTIATE_TEST_SUITE_P(
    TextMode, Read,
    testing::Values(
        ReadCase{"bytes without CRs pass unchanged", "ab\n", "ab\n"},
        ReadCase{"an empty file delivers nothing", "", ""},
        ReadCase{"CR LF becomes LF", "a\r\nb\r\n", "a\nb\n"},
        ReadCase{"a lone carriage return is kept", "a\rb", "a\rb"},
        ReadCase{"a carriage return at the end of the file is kept", "a\r", "a\r"},
        ReadCase{"only the CR next to the LF is joined", "a\r\r\nb", "a\r\nb"},
        ReadCase{"line feed then carriage return is not a pair", "a\n\rb", "a\n\rb"},
        ReadCase{"line feed, carriage return, line feed", "\n\r\n", "\n\n"},
        ReadCase{"a byte 26 ends the file", "a\r\n\x1a" "b\r\n", "a\n"},
        ReadCase{"a byte 26 first leaves the file empty", "\x1a" "x", ""},
        ReadCase{"a carriage return before the byte 26 is kept", "a\r\x1a\n", "a\r"},
        ReadCase{"bytes 25 and 27 are ordinary", "\x19\x1b\r\n", "\x19\x1b\n"},
        ReadCase{"bytes from 0x80 up pass unchanged", "\x80\xff\r\n", "\x80\xff\n"},
        ReadCase{"a byte 0 passes unchanged", std::string("a\0b", 3), std::string("a\0b", 3)}),
    LabelName());

TEST(TextMode, NothingAfterTheByte26IsRead) {
    // With a block of 1, pos tells exactly how far the file was read: a, b and the 26 make 3. A
    // larger block would take c and d along.
    ChunkSource disk("ab\x1a" "cd", 1);
    indro::TextSource text(disk);
    EXPECT_EQ(drain(text, 4096), "ab");
    EXPECT_EQ(disk.pos, 3u) << "bytes after the 26 were taken from the file";
    char one;
    EXPECT_EQ(text.read(&one, 1), 0);
    EXPECT_EQ(disk.pos, 3u);
}

// In the last row it stays open whether a line feed follows the carriage return until the next
// read fails. The carriage return must then still be delivered, with the -1 after it.
TEST(TextMode, ReadFailureComesAfterTheBytesBeforeIt) {
    struct Row {
        const char* label;
        std::string disk;
        std::string delivered;
    };
    for (const Row& t : {Row{"failure at once", "", "<error>"}, Row{"failure after text", "ab", "ab<error>"},
                         Row{"failure after a carriage return", "a\r", "a\r<error>"}}) {
        for (long inner : {1L, 4096L}) {
            ChunkSource disk(t.disk, inner, true);
            indro::TextSource text(disk);
            EXPECT_EQ(drain(text, 4096), t.delivered) << t.label << " (inner " << inner << ")";
            char b;
            EXPECT_EQ(text.read(&b, 1), -1) << t.label << ": the failure repeats";
        }
    }
}

// ---------------------------------------------------------------- text-mode writing

struct WriteCase {
    const char* label;
    std::string text;  // what the engine writes
    std::string disk;  // what reaches the file or the screen
};

// Collects what it is given; refuses the writes from number fail_from on.
struct ShySink : indro::Sink {
    explicit ShySink(int from = 1 << 30) : fail_from(from) {}
    bool write(const char* buf, long n) override {
        // Calls count from 1 and refused ones count too, so ShySink(2) takes one write and refuses
        // each one after it. The default lies far beyond what these tests write. A refused write
        // leaves text as it was.
        if (++calls >= fail_from) return false;
        text.append(buf, static_cast<std::size_t>(n));
        return true;
    }
    int fail_from;
    int calls = 0;
    std::string text;
};

class Write : public testing::TestWithParam<WriteCase> {};

// Nothing is flushed or closed before the comparison, so the text sink must have passed everything
// on by the time write returns. In the empty row the single write has length 0 and must still
// succeed.
TEST_P(Write, SinkWritesPairs) {
    const WriteCase& t = GetParam();
    ShySink whole, bytes;
    indro::TextSink a(whole), b(bytes);
    EXPECT_TRUE(a.write(t.text.data(), static_cast<long>(t.text.size())));
    for (char ch : t.text) EXPECT_TRUE(b.write(&ch, 1));
    EXPECT_EQ(whole.text, t.disk) << t.label << " (one write)";
    EXPECT_EQ(bytes.text, t.disk) << t.label << " (a write per byte)";
}

// Running the same rows through crlf keeps text converted in memory and text written through the
// sink from drifting apart.
TEST_P(Write, MessagesAlike) {
    const WriteCase& t = GetParam();
    EXPECT_EQ(indro::crlf(t.text), t.disk) << t.label;
}

// A line feed gets its carriage return whatever stands before it, so a, CR, LF is written as a,
// CR, CR, LF. By the reading rows above, that is read back as a, CR, LF, the text that was
// written.
INSTANTIATE_TEST_SUITE_P(
    TextMode, Write,
    testing::Values(WriteCase{"nothing stays nothing", "", ""},
                    WriteCase{"text without line feeds is unchanged", "ab", "ab"},
                    WriteCase{"each line feed becomes a pair", "a\nb\n", "a\r\nb\r\n"},
                    WriteCase{"empty lines", "\n\n", "\r\n\r\n"},
                    WriteCase{"a last line without a line end", "a\nb", "a\r\nb"},
                    WriteCase{"a carriage return already there is kept", "a\r\n", "a\r\r\n"},
                    WriteCase{"a lone carriage return is not touched", "a\rb", "a\rb"},
                    WriteCase{"more line feeds than one block holds", std::string(5000, '\n'),
                              [] {
                                  std::string s;
                                  for (int i = 0; i < 5000; ++i) s += "\r\n";
                                  return s;
                              }()}),
    LabelName());

TEST(TextMode, SinkFailureIsReportedAndSticks) {
    ShySink first(1);
    indro::TextSink a(first);
    EXPECT_FALSE(a.write("a\n", 2)) << "the first write was refused";
    EXPECT_FALSE(a.write("b", 1)) << "a refused sink stays refused";

    // A write larger than one block is passed on in parts; a refusal of a later part counts.
    ShySink second(2);
    // The 5000 line feeds grow to 10000 bytes, which must take at least two writes: the first is
    // accepted, the second refused. If one block ever held them all, no write would be refused and
    // the check below would fail.
    indro::TextSink b(second);
    std::string big(5000, '\n');
    EXPECT_FALSE(b.write(big.data(), static_cast<long>(big.size())));
}

// ---------------------------------------------------------------- the command line

struct TailCase {
    const char* label;
    std::string line;  // the raw command line
    std::string tail;  // what follows the program's name
};

class CommandTail : public testing::TestWithParam<TailCase> {};

TEST_P(CommandTail, SkipsName) {
    const TailCase& t = GetParam();
    EXPECT_EQ(indro::command_tail(t.line), t.tail) << t.label;
}

// A name that starts with a quote ends at the next quote, even one after a backslash, so "C:\dir\"
// a.c leaves a.c. Other names end at the first blank or tab, whatever quotes they hold. Both rules
// are for the name alone; split_tail reads quotes and backslashes differently.
INSTANTIATE_TEST_SUITE_P(
    TextMode, CommandTail,
    testing::Values(TailCase{"a plain name ends at a blank", "indro.exe a.c 4", "a.c 4"},
                    TailCase{"a plain name ends at a tab", "indro\ta.c", "a.c"},
                    TailCase{"all blanks and tabs after the name go", "indro \t  a.c", "a.c"},
                    TailCase{"a quoted name may hold blanks", "\"C:\\Program Files\\indro.exe\" a.c", "a.c"},
                    TailCase{"no escape before the name's closing quote",
                             "\"C:\\dir\\\" a.c", "a.c"},
                    TailCase{"a quote inside a plain name does not group", "in\"dro a.c\"", "a.c\""},
                    TailCase{"the name alone", "indro", ""},
                    TailCase{"the name and blanks", "indro  ", ""},
                    TailCase{"an unclosed quoted name takes the whole line", "\"indro a.c", ""},
                    TailCase{"the tail keeps its own quotes and backslashes", "indro \"a b\" \\\"", "\"a b\" \\\""},
                    TailCase{"an empty line", "", ""}),
    LabelName());

struct SplitCase {
    const char* label;
    std::string tail;
    Words words;
};

class SplitTail : public testing::TestWithParam<SplitCase> {};

TEST_P(SplitTail, GivesTheWords) {
    const SplitCase& t = GetParam();
    EXPECT_EQ(indro::split_tail(t.tail), t.words) << t.label;
}

// Backslashes are special only in front of a quote. There each pair gives one backslash, and an
// odd one left over makes the quote literal; otherwise the quote opens or closes a stretch.
// Without the C++ escapes the row with three reads a\\\"b c: the pair gives one backslash, the
// third makes the quote literal, and as no stretch is open the blank splits, giving a\"b and c. In
// the last row two backslashes stand before the closing quote, since one alone would make it
// literal.
INSTANTIATE_TEST_SUITE_P(
    TextMode, SplitTail,
    testing::Values(
        SplitCase{"a blank separates words", "a.c 6 t", {"a.c", "6", "t"}},
        SplitCase{"a tab separates words", "a\tb", {"a", "b"}},
        SplitCase{"a run of blanks and tabs is one separator", " \t a  \t b \t", {"a", "b"}},
        SplitCase{"an empty tail has no words", "", {}},
        SplitCase{"blanks alone have no words", " \t ", {}},
        SplitCase{"a quoted stretch holds blanks, loses quotes", "\"hello world.cxx\"", {"hello world.cxx"}},
        SplitCase{"a quoted stretch holds a tab", "\"a\tb\" c", {"a\tb", "c"}},
        SplitCase{"a quoted stretch inside a word", "a\"b c\"d", {"ab cd"}},
        SplitCase{"adjacent quoted stretches are one word", "\"a\"\"b\"", {"ab"}},
        // Pinned: an empty pair of quotes is an empty word, not nothing.
        SplitCase{"empty quotes make an empty word", "\"\" x", {"", "x"}},
        SplitCase{"an unclosed quote runs to the end", "\"a b", {"a b"}},
        SplitCase{"one backslash before a quote: a literal quote", "a\\\"b c", {"a\"b", "c"}},
        SplitCase{"two backslashes, a quote: one, and it groups", "a\\\\\"b c\"", {"a\\b c"}},
        SplitCase{"three backslashes, a quote: one and the quote", "a\\\\\\\"b c",
                  {"a\\\"b", "c"}},
        SplitCase{"four backslashes, a quote: two, and it groups", "\\\\\\\\\"x y\"",
                  {"\\\\x y"}},
        SplitCase{"a literal quote does not end a quoted stretch", "\"a \\\" b\"", {"a \" b"}},
        SplitCase{"backslashes elsewhere are ordinary", "C:\\dir\\\\file", {"C:\\dir\\\\file"}},
        SplitCase{"backslashes before a blank are ordinary", "a\\\\ b", {"a\\\\", "b"}},
        SplitCase{"a backslash at the end is ordinary", "a\\", {"a\\"}},
        SplitCase{"a backslash before a name's closing quote", "\"C:\\dir\\\\\" x", {"C:\\dir\\", "x"}}),
    LabelName());

}  // namespace
