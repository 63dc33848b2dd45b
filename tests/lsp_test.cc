// The language server in pieces: the framing on bytes, positions and edits on texts,
// and the handlers on message values (no process, no pipes).
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "editorconfig.h"
#include "lsp_server.h"
#include "lsp_text.h"
#include "lsp_transport.h"
#include "table.h"

namespace {

using lsp::json;

// Hands out its text one byte a call, so that every header and body edge falls
// between two reads.
struct ByteSource : indro::Source {
    // The text is copied, so a source may outlive the string it was made from.
    explicit ByteSource(const std::string& s) : text(s) {}
    // Returning 0 says the input has ended. One byte goes out however large n is, so the reader
    // has to gather "\r\n" and the body over many calls.
    long read(char* buf, long n) override {
        if (pos == text.size() || n < 1) return 0;
        buf[0] = text[pos++];
        return 1;
    }
    std::string text;
    // Index of the next byte to hand out; it stops at text.size(), and every later read returns 0
    // again.
    std::size_t pos = 0;
};

// What the reader makes of a stream: each body, then "END" or "FAULT: why".
std::vector<std::string> read_all(indro::Source& in, std::size_t limit) {
    // One Reader serves the whole stream, so bytes it may have taken beyond one message are still
    // there for the next call of next().
    lsp::Reader r(in, limit);
    std::vector<std::string> got;
    for (;;) {
        std::string body, why;
        lsp::Read k = r.next(body, why);
        if (k == lsp::Read::message) got.push_back(body);
        if (k == lsp::Read::end) got.push_back("END");
        if (k == lsp::Read::fault) got.push_back("FAULT: " + why);
        // An end and a fault both stop the loop. The list thus has one closing entry, and nothing
        // after a fault is read: "{}" followed by junk gives the body "{}" and then the fault.
        if (k != lsp::Read::message) return got;
    }
}

// One stream and what read_all must make of it under the limit of 16 bytes that the test passes.
struct FrameRow {
    const char* label;
    std::string bytes;
    std::vector<std::string> want;
};

class Framing : public testing::TestWithParam<FrameRow> {};

// Each row runs twice, once from a block in memory and once a byte at a time. Both must give the
// same list, fault texts included, so where the reads happen to fall cannot matter.
TEST_P(Framing, ReadsWholeAndByteByByte) {
    const FrameRow& row = GetParam();
    indro::MemorySource block(row.bytes);
    EXPECT_EQ(read_all(block, 16), row.want);
    ByteSource bytes(row.bytes);
    EXPECT_EQ(read_all(bytes, 16), row.want) << "one byte a read";
}

// An empty body is a message, distinct from the end of input. The limit is inclusive: 16 bytes
// pass, 17 are refused. A stated length of 10 with 2 bytes behind it is reported as 8 short. Two
// Content-Length headers are refused even when they agree, and blanks around a value are dropped,
// so "  4 " reads as 4.
INSTANTIATE_TEST_SUITE_P(
    Lsp, Framing,
    testing::Values(
        FrameRow{"nothing at all is a clean end", "", {"END"}},
        FrameRow{"one message", "Content-Length: 2\r\n\r\n{}", {"{}", "END"}},
        FrameRow{"two messages back to back", "Content-Length: 2\r\n\r\n{}Content-Length: 3\r\n\r\n[1]",
            {"{}", "[1]", "END"}},
        FrameRow{"other headers are passed over; names in any case",
            "Content-Type: application/vscode-jsonrpc; charset=utf-8\r\ncontent-length:  4 \r\n\r\ntrue",
            {"true", "END"}},
        FrameRow{"an empty body", "Content-Length: 0\r\n\r\n", {"", "END"}},
        FrameRow{"a body at the limit", "Content-Length: 16\r\n\r\n0123456789abcdef", {"0123456789abcdef", "END"}},
        FrameRow{"a body one over the limit", "Content-Length: 17\r\n\r\n0123456789abcdefg",
            {"FAULT: a message of 17 bytes is over the limit of 16 bytes"}},
        FrameRow{"no Content-Length", "Content-Type: x\r\n\r\n{}", {"FAULT: a message has no Content-Length header"}},
        FrameRow{"a header line ended by LF alone", "Content-Length: 2\n\n{}",
            {"FAULT: a header line does not end in CR LF"}},
        FrameRow{"a length longer than what follows", "Content-Length: 10\r\n\r\n{}",
            {"FAULT: the input ended 8 bytes short of the stated Content-Length of 10"}},
        FrameRow{"a length that is not a number", "Content-Length: 2x\r\n\r\n{}",
            {"FAULT: Content-Length is not a number: \"2x\""}},
        FrameRow{"a negative length", "Content-Length: -1\r\n\r\n{}", {"FAULT: Content-Length is not a number: \"-1\""}},
        FrameRow{"two lengths", "Content-Length: 2\r\nContent-Length: 2\r\n\r\n{}", {"FAULT: Content-Length is given twice"}},
        FrameRow{"a line that is no header", "hello\r\n\r\n{}", {"FAULT: a header line is not \"Name: value\""}},
        FrameRow{"the input ends inside the header", "Content-Length: 2\r\n", {"FAULT: the input ended inside a header"}},
        FrameRow{"the input ends inside a header line", "Content-Len", {"FAULT: the input ended inside a header"}},
        FrameRow{"a header line without end", "X-" + std::string(2000, 'x'), {"FAULT: a header line is longer than 1024 bytes"}},
        FrameRow{"a good message, then garbage", "Content-Length: 2\r\n\r\n{}junk\r\n\r\n",
            {"{}", "FAULT: a header line is not \"Name: value\""}}),
    LabelName());

// The body is three characters but four bytes: a quote, the two bytes of the accented letter, and
// a quote. Counting characters would state 3 and put the other side out of step by one byte.
TEST(LspFraming, WritesTheLengthInBytes) {
    indro::StringSink out;
    ASSERT_TRUE(lsp::write_message(out, "\"\xc3\xa9\""));
    EXPECT_EQ(out.text, "Content-Length: 4\r\n\r\n\"\xc3\xa9\"");
}

// "a", e with acute (2 bytes, 1 UTF-16 unit), a face (4 bytes, 2 units), "b", CR LF,
// "x", LF: the offsets 0 1 3 7 8 | 10 11 | 12.
const std::string mixed = "a\xc3\xa9\xf0\x9f\x98\x80" "b\r\nx\n";

// A position to convert. Line and character count from zero, and u says in which units the
// character is counted.
struct PosRow {
    const char* label;
    lsp::Units u;
    long long line, character;
    long long want;  // offset, or -1 when refused
};

class Positions : public testing::TestWithParam<PosRow> {};

// Runs offset_of on the shared text; the rows depend on the exact byte layout listed above it, so
// a change to that text moves the expected offsets.
TEST_P(Positions, CountCodeUnits) {
    const PosRow& row = GetParam();
    // A value no row expects, so that a success which forgets to set the offset is noticed.
    std::size_t at = 12345;
    std::string why;
    bool ok = lsp::offset_of(mixed, {row.line, row.character}, row.u, at, why);
    // For a refusal the test asks that some reason is given, but not for its wording, and it does
    // not look at the offset.
    if (row.want < 0) {
        EXPECT_FALSE(ok);
        EXPECT_FALSE(why.empty());
    } else {
        EXPECT_TRUE(ok) << why;
        EXPECT_EQ(static_cast<long long>(at), row.want);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Lsp, Positions,
    testing::Values(
        PosRow{"start", lsp::Units::utf16, 0, 0, 0},
        PosRow{"after one byte", lsp::Units::utf16, 0, 1, 1},
        PosRow{"after e acute: one unit", lsp::Units::utf16, 0, 2, 3},
        PosRow{"inside the face: refused", lsp::Units::utf16, 0, 3, -1},
        PosRow{"after the face: two units", lsp::Units::utf16, 0, 4, 7},
        PosRow{"before CR", lsp::Units::utf16, 0, 5, 8},
        PosRow{"past the line's end: its end", lsp::Units::utf16, 0, 99, 8},
        PosRow{"second line", lsp::Units::utf16, 1, 0, 10},
        PosRow{"second line's end", lsp::Units::utf16, 1, 1, 11},
        PosRow{"the empty last line", lsp::Units::utf16, 2, 0, 12},
        PosRow{"a line past the end", lsp::Units::utf16, 3, 0, -1},
        PosRow{"negative", lsp::Units::utf16, 0, -1, -1},
        PosRow{"UTF-8: after e acute", lsp::Units::utf8, 0, 3, 3},
        PosRow{"UTF-8: inside e acute", lsp::Units::utf8, 0, 2, -1},
        PosRow{"UTF-8: inside the face", lsp::Units::utf8, 0, 6, -1},
        PosRow{"UTF-8: after the face", lsp::Units::utf8, 0, 7, 7}),
    LabelName());

TEST(LspText, OffsetsBackToPositions) {
    // Back from offsets to positions; a lone CR ends a line as well.
    lsp::Walker w(mixed, lsp::Units::utf16);
    const std::size_t offsets[] = {0, 3, 7, 8, 10, 12};
    const long long want[][2] = {{0, 0}, {0, 2}, {0, 4}, {0, 5}, {1, 0}, {2, 0}};
    // The bound is the length of both arrays; a pair added to them needs it raised.
    for (int i = 0; i < 6; ++i) {
        lsp::Position p = w.at(offsets[i]);
        EXPECT_EQ(p.line, want[i][0]) << "offset " << offsets[i];
        EXPECT_EQ(p.character, want[i][1]) << "offset " << offsets[i];
    }
    // The same offset 7 is character 4 in UTF-16 but 7 in UTF-8, where each byte counts.
    lsp::Walker w8(mixed, lsp::Units::utf8);
    EXPECT_EQ(w8.at(7).character, 7);
    const std::string lone_cr = "a\rb";
    lsp::Walker cr(lone_cr, lsp::Units::utf16);
    EXPECT_EQ(cr.at(2).line, 1);
}

// Replaces the range from l1:c1 up to, not including, l2:c2 with text; equal ends make an
// insertion. Positions refer to the text as the changes before it left it, not to the text the row
// starts with.
struct Change {
    long long l1, c1, l2, c2;
    std::string text;
};

struct SpliceRow {
    const char* label;
    std::string text;
    std::vector<Change> changes;  // in the order of one didChange
    std::string want;             // the text after them (after those before a refusal)
    std::string why;              // the refusal of a change, empty when all apply
};

class Splices : public testing::TestWithParam<SpliceRow> {};

// One Splicer takes all changes of a row in order and take() then hands over the result. It is
// asked for the text after a refusal too, so a refused change must leave no half-done edit behind.
TEST_P(Splices, ApplyInTurn) {
    const SpliceRow& row = GetParam();
    lsp::Splicer s(row.text, lsp::Units::utf16);
    std::string why;
    for (const Change& c : row.changes)
        if (!s.replace({c.l1, c.c1}, {c.l2, c.c2}, c.text, why)) break;
    // Compared for rows without a refusal too, so replace must leave why empty when it succeeds.
    EXPECT_EQ(why, row.why);
    EXPECT_EQ(s.take(), row.want);
}

INSTANTIATE_TEST_SUITE_P(
    Lsp, Splices,
    testing::Values(
        SpliceRow{"two changes going down", "a\nb\nc\n", {{0, 0, 0, 1, "x"}, {2, 0, 2, 1, "y"}}, "x\nb\ny\n", ""},
        SpliceRow{"two changes going up", "a\nb\nc\n", {{2, 0, 2, 1, "y"}, {0, 0, 0, 1, "x"}}, "x\nb\ny\n", ""},
        SpliceRow{"going up over CR LF line ends", "a\r\nb\r\nc\r\nd", {{3, 0, 3, 1, "D"}, {2, 0, 2, 1, "C"}},
            "a\r\nb\r\nC\r\nD", ""},
        SpliceRow{"going up over lone CRs", "a\rb\rc", {{2, 0, 2, 1, "C"}, {1, 0, 1, 1, "B"}}, "a\rB\rC", ""},
        SpliceRow{"down, back to the start, then between", "a\nb\nc\nd\n",
            {{3, 0, 3, 1, "D"}, {0, 0, 0, 1, "A"}, {2, 0, 2, 0, "C"}}, "A\nb\nCc\nD\n", ""},
        SpliceRow{"a line put in counts for the next change", "a\nb\n", {{0, 1, 0, 1, "\nz"}, {2, 0, 2, 1, "B"}},
            "a\nz\nB\n", ""},
        SpliceRow{"a line joined counts for the next change", "a\nb\nc", {{0, 1, 1, 0, ""}, {1, 0, 1, 1, "C"}}, "ab\nC", ""},
        SpliceRow{"a lone CR ends a line, CR LF is one line end", "a\rb\r\nc", {{1, 0, 1, 1, "B"}, {2, 0, 2, 1, "C"}},
            "a\rB\r\nC", ""},
        SpliceRow{"an LF put after a lone CR makes one line end of them", "a\rb\nc", {{1, 0, 1, 0, "\n"}, {1, 0, 1, 1, "B"}},
            "a\r\nB\nc", ""},
        SpliceRow{"a deletion that brings an LF after a CR", "a\rx\nb", {{1, 0, 1, 1, ""}, {1, 0, 1, 1, "B"}}, "a\r\nB", ""},
        SpliceRow{"at the end of the text", "a\n", {{1, 0, 1, 0, "b"}, {1, 1, 1, 1, "c"}}, "a\nbc", ""},
        SpliceRow{"a character past the line's end is its end", "ab\ncd", {{0, 9, 0, 9, "!"}}, "ab!\ncd", ""},
        SpliceRow{"characters in UTF-16 units", "\xc3\xa9\xf0\x9f\x98\x80x", {{0, 3, 0, 4, "y"}},
            "\xc3\xa9\xf0\x9f\x98\x80y", ""},
        SpliceRow{"insertions that outgrow the room", "", {{0, 0, 0, 0, std::string(100, 'x')}, {0, 100, 0, 100, std::string(1000, 'y')}},
            std::string(100, 'x') + std::string(1000, 'y'), ""},
        SpliceRow{"refused: a line past the end, the change before kept", "a\nb", {{0, 0, 0, 1, "A"}, {5, 0, 5, 0, "x"}},
            "A\nb", "line 5 is past the end of the document (its last line is 1)"},
        SpliceRow{"refused: inside a character", "\xf0\x9f\x98\x80", {{0, 1, 0, 2, "x"}}, "\xf0\x9f\x98\x80",
            "line 0, character 1 falls inside a character"},
        SpliceRow{"refused: a range that ends before it starts", "abc", {{0, 2, 0, 1, "x"}}, "abc", "a range ends before it starts"}),
    LabelName());

// Two texts and the edits that turn before into after.
struct EditRow {
    const char* label;
    std::string before, after;
    // The offsets are bytes in before, without counting what earlier edits insert: with
    // "{\nx;\ny;" the second indentation goes in at 5, although the first has added four bytes by
    // then.
    std::vector<std::vector<std::string>> want;  // start, end, text
};

// Turns the offsets into text, so that an edit is a plain list of three strings which a row can
// spell out and the test can compare.
std::vector<std::vector<std::string>> shown(const std::vector<lsp::Edit>& edits) {
    std::vector<std::vector<std::string>> out;
    for (const lsp::Edit& e : edits) out.push_back({std::to_string(e.start), std::to_string(e.end), e.text});
    return out;
}

class Edits : public testing::TestWithParam<EditRow> {};

// The number and order of the edits count as well as their effect; a single edit over the whole
// text would give the right result and still fail.
TEST_P(Edits, CoverOnlyWhatChanges) {
    const EditRow& row = GetParam();
    EXPECT_EQ(shown(lsp::edits_between(row.before, row.after)), row.want);
}

// What both sides share stays out of an edit: for "\r\n x;" with four blanks wanted, the one blank
// there is kept and three go in at 4. Two pairs are not split, even where that would be shorter:
// turning CR LF into LF replaces bytes 1 to 3, and an accented letter whose second byte alone
// differs is replaced whole, bytes 0 to 2.
INSTANTIATE_TEST_SUITE_P(
    Lsp, Edits,
    testing::Values(
        EditRow{"the same text: no edit", "f()\n{\n}\n", "f()\n{\n}\n", {}},
        EditRow{"an indentation added", "{\nx;\ny;\n}\n", "{\n    x;\n    y;\n}\n", {{"2", "2", "    "}, {"5", "5", "    "}}},
        EditRow{"a tab for four blanks", "{\n\tx;\n}", "{\n    x;\n}", {{"2", "3", "    "}}},
        EditRow{"CR LF kept out of the edit", "{\r\n x;\r\n}", "{\r\n    x;\r\n}", {{"4", "4", "   "}}},
        EditRow{"never between CR and LF", "a\r\nb", "a\nb", {{"1", "3", "\n"}}},
        EditRow{"a line joined", "a\n  b", "a b", {{"1", "3", ""}}},
        EditRow{"a line split", "x;y;", "x;\n    y;", {{"2", "2", "\n    "}}},
        EditRow{"trailing blanks removed", "x;  \ny;", "x;\ny;", {{"2", "4", ""}}},
        EditRow{"more than white space: one edit", "ab", "aXb", {{"1", "1", "X"}}},
        EditRow{"a comment line's margin, then in step again", "/* a\nb */\nx;\ny;", "/* a\n * b */\n x;\n y;",
            {{"5", "5", " * "}, {"10", "10", " "}, {"13", "13", " "}}},
        EditRow{"never inside a character", "\xc3\xa9", "\xc3\xa8", {{"0", "2", "\xc3\xa8"}}}),
    LabelName());

TEST(LspText, TheIndentOfOneLine) {
    const std::string before = "{\nx;\n\n  a\n}\n", after = "{\n    x;\n\n    a\n}\n";
    EXPECT_EQ(shown(lsp::indent_edit(before, after, 1)), (std::vector<std::vector<std::string>>{{"2", "2", "    "}}));
    EXPECT_EQ(shown(lsp::indent_edit(before, after, 3)), (std::vector<std::vector<std::string>>{{"8", "8", "  "}}));
    EXPECT_TRUE(lsp::indent_edit(before, after, 0).empty()) << "unchanged";
    EXPECT_TRUE(lsp::indent_edit(before, after, 2).empty()) << "a blank line";
    EXPECT_TRUE(lsp::indent_edit(before, after, 9).empty()) << "past the end";
    EXPECT_TRUE(lsp::indent_edit("a\nb", "a b", 1).empty()) << "the line would be joined to the one before";
    EXPECT_TRUE(lsp::indent_edit("{\nx;", "{\n    y;", 1).empty()) << "more than white space differs";
}

// The handlers, one message value at a time.
struct Session {
    lsp::Server s;
    // Keeps the last message, which for a request is the reply, and drops notifications sent ahead
    // of it; use all() where those matter. Silence becomes the string "no reply", which cannot be
    // mistaken for a reply, as that is an object.
    json ask(const json& m) {
        std::vector<std::string> r = s.handle(m);
        return r.empty() ? json("no reply") : json::parse(r.back());
    }
    // Every message the server sends for m: its own notifications, then the reply (to a
    // request).
    std::vector<json> all(const json& m) {
        std::vector<json> got;
        for (const std::string& r : s.handle(m)) got.push_back(json::parse(r));
        return got;
    }
    // The params default to an empty object, so they are present in the message even when a test
    // gives none.
    json request(int id, const char* method, json params = json::object()) {
        return ask({{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}});
    }
    // Expects the server to send nothing back. A notification that makes it show a message to the
    // user fails here and has to go through all().
    void notify(const char* method, json params = json::object()) {
        EXPECT_TRUE(s.handle({{"jsonrpc", "2.0"}, {"method", method}, {"params", params}}).empty()) << method;
    }
    // The handshake that must come before other requests, which are otherwise refused with -32002.
    // The reply to initialize is not looked at.
    void start(json caps = json::object()) {
        request(1, "initialize", {{"capabilities", caps}});
        notify("initialized");
    }
    // Opens the text under the same URI as doc below; the two must stay equal, or requests made
    // with doc name an unknown document.
    void open(const std::string& text) {
        notify("textDocument/didOpen",
               {{"textDocument", {{"uri", "file:///a.c"}, {"languageId", "c"}, {"version", 1}, {"text", text}}}});
    }
};

// The whole reply an error should give. Tests compare it as one value, so the id, the wording and
// the absence of further members are all checked.
json error(int id, int code, const char* message) {
    return {{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", message}}}};
}

// r may be null: the reply to shutdown has a result member that is null, which is not the same as
// having none.
json result(int id, json r) { return {{"jsonrpc", "2.0"}, {"id", id}, {"result", r}}; }

// A text edit as the protocol writes it: zero-based positions, the end not included. With both
// positions equal it inserts text and removes nothing.
json edit(int l1, int c1, int l2, int c2, const char* text) {
    return {{"range", {{"start", {{"line", l1}, {"character", c1}}}, {"end", {{"line", l2}, {"character", c2}}}}},
            {"newText", text}};
}

const json doc = {{"uri", "file:///a.c"}};

// One session is led through its states, and each step leans on those before it: requests are
// refused until initialize, served until shutdown, and refused again until exit. Moving a step
// changes what the later ones should get.
TEST(LspServer, Lifecycle) {
    Session t;
    // The refusal must not shut anything down: initialize still works right after it.
    EXPECT_EQ(t.request(1, "shutdown"),
              error(1, -32002, "the server is not initialized: send initialize first"));
    // As a notification it can get no error, so that it was dropped shows further down, when
    // formatting finds the document unknown.
    t.notify("textDocument/didOpen", {{"textDocument", {{"uri", "file:///a.c"}, {"text", "x"}, {"version", 1}}}});
    // The client offers no position encodings here, so the protocol's default, UTF-16, has to be
    // the answer.
    json caps = t.request(2, "initialize", {{"capabilities", json::object()}})["result"]["capabilities"];
    EXPECT_EQ(caps["positionEncoding"], "utf-16");
    // Change kind 2 is the protocol's incremental sync: didChange then sends ranges, which the
    // server applies to its own copy.
    EXPECT_EQ(caps["textDocumentSync"], json({{"openClose", true}, {"change", 2}}));
    EXPECT_EQ(caps["documentFormattingProvider"], true);
    EXPECT_EQ(caps["documentRangeFormattingProvider"], json({{"rangesSupport", true}}));
    EXPECT_EQ(caps["documentOnTypeFormattingProvider"],
              json({{"firstTriggerCharacter", "}"}, {"moreTriggerCharacter", {";", "\n"}}}));
    EXPECT_EQ(t.request(3, "initialize", {{"capabilities", json::object()}}),
              error(3, -32600, "initialize was received already"));
    EXPECT_EQ(t.request(4, "textDocument/formatting", {{"textDocument", doc}, {"options", {{"tabSize", 4}, {"insertSpaces", true}}}}),
              error(4, -32602, "unknown document: file:///a.c (it was not opened)"))
        << "a document sent before initialize is dropped";
    // Notifications the server has no use for are passed over in silence, even $/cancelRequest for
    // a request that was answered already. The same "$/" prefix on a request must still get an
    // error, because the client waits for a reply.
    t.notify("$/cancelRequest", {{"id", 4}});
    t.notify("$/setTrace", {{"value", "off"}});
    t.notify("workspace/didChangeConfiguration", {{"settings", json::object()}});
    EXPECT_EQ(t.request(5, "$/anything"), error(5, -32601, "unknown method: $/anything"));
    EXPECT_EQ(t.request(6, "textDocument/hover"), error(6, -32601, "unknown method: textDocument/hover"));
    // An id with a result and no method is a reply to the server, so it is left unanswered. An id
    // with neither is an error, as BadMessages checks.
    EXPECT_EQ(t.ask({{"jsonrpc", "2.0"}, {"id", 7}, {"result", nullptr}}), json("no reply")) << "a response";
    EXPECT_EQ(t.request(8, "shutdown"), result(8, nullptr));
    // The state is checked before the params: the request lacks a document and options, yet the
    // error speaks of the shutdown.
    EXPECT_EQ(t.request(9, "textDocument/formatting"), error(9, -32600, "the server is shut down; only exit is taken"));
    // Shutdown ends the work but not the server; exited turns true with the exit notification.
    EXPECT_FALSE(t.s.exited);
    t.notify("exit");
    EXPECT_TRUE(t.s.exited);
    // 0 because shutdown came first; the second session leaves it out and gets 1.
    EXPECT_EQ(t.s.exit_code, 0);

    Session u;
    u.start();
    u.notify("exit");
    EXPECT_EQ(u.s.exit_code, 1) << "exit without shutdown";
}

// Each message breaks one rule and must be answered with an error while the server goes on
// running.
TEST(LspServer, BadMessages) {
    Session t;
    t.start();
    // No id can be read from an array, so the reply carries a null id.
    EXPECT_EQ(t.ask(json::array()), (json{{"jsonrpc", "2.0"}, {"id", nullptr},
                                          {"error", {{"code", -32600}, {"message", "a message must be a JSON object"}}}}));
    // The id is still readable, so the error goes back under it, and the shutdown it names must
    // not take place.
    EXPECT_EQ(t.ask({{"id", 1}, {"method", "shutdown"}}),
              error(1, -32600, "the message is not JSON-RPC 2.0 (\"jsonrpc\": \"2.0\" is missing)"));
    EXPECT_EQ(t.ask({{"jsonrpc", "2.0"}, {"id", 2}}), error(2, -32600, "the message has no method"));
    // An id must not be an array. Just the code is compared, which leaves open what id the reply
    // carries.
    EXPECT_EQ(t.ask({{"jsonrpc", "2.0"}, {"id", json::array({1})}, {"method", "shutdown"}})["error"]["code"], -32600);
    // handle_body takes the raw body, so text that is not JSON can be tried here; handle takes
    // values that are parsed already.
    EXPECT_EQ(json::parse(t.s.handle_body("{\"jsonrpc\": ")[0])["error"]["code"], -32700);
    EXPECT_EQ(t.s.state, lsp::State::running) << "nothing above shut the server down";
}

TEST(LspServer, FormattingOptionsGiveTheIndentation) {
    Session t;
    t.start();
    t.open("f()\n{\nx = 1;\n}\n");
    // A reply does not change the server's copy of the text; that is up to the client's didChange.
    // Each call therefore starts from the same unindented line.
    auto fmt = [&](json options) {
        return t.request(10, "textDocument/formatting", {{"textDocument", doc}, {"options", options}});
    };
    EXPECT_EQ(fmt({{"tabSize", 1}, {"insertSpaces", true}}), result(10, json::array({edit(2, 0, 2, 0, " ")})));
    EXPECT_EQ(fmt({{"tabSize", 8}, {"insertSpaces", true}}), result(10, json::array({edit(2, 0, 2, 0, "        ")})));
    EXPECT_EQ(fmt({{"tabSize", 3}, {"insertSpaces", false}}), result(10, json::array({edit(2, 0, 2, 0, "\t")})))
        << "one tab a level, whatever the tab size";
    // Just outside the range on both sides, 0 here and 9 below: the value is refused with an
    // error, not moved to the nearest allowed one.
    EXPECT_EQ(fmt({{"tabSize", 0}, {"insertSpaces", true}}),
              error(10, -32602, "tabSize 0 is outside 1 to 8, the columns a level can have"));
    EXPECT_EQ(fmt({{"tabSize", 9}, {"insertSpaces", true}}),
              error(10, -32602, "tabSize 9 is outside 1 to 8, the columns a level can have"));
    // A number written as a string is not converted.
    EXPECT_EQ(fmt({{"tabSize", "4"}, {"insertSpaces", true}}), error(10, -32602, "options.tabSize is not an integer"));
    EXPECT_EQ(t.request(11, "textDocument/formatting", {{"textDocument", doc}}),
              error(11, -32602, "params has no \"options\""));
}

TEST(LspServer, ChangesKeepTheDocumentInStep) {
    Session t;
    t.start();
    t.open("f()\n{\n    x = 1;\n}\n");
    // notify also checks that didChange is answered with silence, even for the change below that
    // cannot be applied.
    auto change = [&](json changes) {
        t.notify("textDocument/didChange", {{"textDocument", {{"uri", "file:///a.c"}, {"version", 2}}},
                                            {"contentChanges", changes}});
    };
    auto fmt = [&] {
        return t.request(20, "textDocument/formatting",
                         {{"textDocument", doc}, {"options", {{"tabSize", 4}, {"insertSpaces", true}}}});
    };
    // Two changes applied in order: the blanks of line 2 removed, then "y = 2;" put after it.
    change({{{"range", {{"start", {{"line", 2}, {"character", 0}}}, {"end", {{"line", 2}, {"character", 4}}}}}, {"text", ""}},
            {{"range", {{"start", {{"line", 2}, {"character", 6}}}, {"end", {{"line", 2}, {"character", 6}}}}},
             {"text", "\ny = 2;"}}});
    EXPECT_EQ(fmt(), result(20, json::array({edit(2, 0, 2, 0, "    "), edit(3, 0, 3, 0, "    ")})));
    // A change that cannot apply leaves the copy untrusted until the whole text comes again.
    change(json::array({{{"range", {{"start", {{"line", 9}, {"character", 0}}}, {"end", {{"line", 9}, {"character", 0}}}}},
                         {"text", "z"}}}));
    // The copy may no longer match what the client has, so formatting fails instead of sending
    // edits for the wrong text.
    EXPECT_EQ(fmt()["error"]["code"], -32803);
    // The client gets no reply to didChange, so the reason is kept in notes.
    EXPECT_NE(t.s.notes.find("line 9 is past the end"), std::string::npos) << t.s.notes;
    // A change without a range replaces the whole text, which puts the copy back in step whatever
    // state it was in. The list is spelled json::array because a lone object in braces could be
    // taken for the object itself.
    change(json::array({{{"text", "g()\n{\nx;\n}\n"}}}));
    EXPECT_EQ(fmt(), result(20, json::array({edit(2, 0, 2, 0, "    ")})));
    t.notify("textDocument/didClose", {{"textDocument", doc}});
    // A closed document is unknown again, with the same code as one that was not opened.
    EXPECT_EQ(fmt()["error"]["code"], -32602);
}

TEST(LspServer, RangesAndTyping) {
    Session t;
    t.start({{"general", {{"positionEncodings", {"utf-16", "utf-8"}}}}});
    t.open("f()\n{\nx = 1;\ny = 2;\n}\n");
    json options = {{"tabSize", 4}, {"insertSpaces", true}};
    auto range = [](int l1, int c1, int l2, int c2) {
        return json{{"start", {{"line", l1}, {"character", c1}}}, {"end", {{"line", l2}, {"character", c2}}}};
    };
    // No ranges means no edits; it is neither an error nor a request to format everything.
    EXPECT_EQ(t.request(30, "textDocument/rangesFormatting",
                        {{"textDocument", doc}, {"ranges", json::array()}, {"options", options}}),
              result(30, json::array()));
    // A line past the end is refused even as the end of a range, unlike a character past the end
    // of its line.
    EXPECT_EQ(t.request(31, "textDocument/rangeFormatting",
                        {{"textDocument", doc}, {"range", range(2, 0, 9, 0)}, {"options", options}}),
              error(31, -32602, "line 9 is past the end of the document (its last line is 5)"));
    EXPECT_EQ(t.request(31, "textDocument/rangeFormatting",
                        {{"textDocument", doc}, {"range", range(5, 0, 5, 0)}, {"options", options}}),
              result(31, json::array()))
        << "the empty line after the last line end holds nothing to format";
    EXPECT_EQ(t.request(32, "textDocument/rangeFormatting",
                        {{"textDocument", doc}, {"range", range(3, 0, 2, 0)}, {"options", options}}),
              error(32, -32602, "a range ends before it starts"));
    // The position is where the cursor stands after the typed character: 3:6 is just behind the
    // ";" of "y = 2;".
    auto typed = [&](int line, int character, const char* ch) {
        return t.request(33, "textDocument/onTypeFormatting",
                         {{"textDocument", doc}, {"position", {{"line", line}, {"character", character}}},
                          {"ch", ch}, {"options", options}});
    };
    EXPECT_EQ(typed(3, 6, ";"), result(33, json::array({edit(3, 0, 3, 0, "    ")}))) << "only the line typed on";
    EXPECT_EQ(typed(4, 1, "}"), result(33, json::array())) << "already in place";
    EXPECT_EQ(typed(3, 0, "\n"), result(33, json::array({edit(2, 0, 2, 0, "    ")}))) << "a line end: the line it ended";
    EXPECT_EQ(typed(0, 0, "\n"), result(33, json::array()));
    EXPECT_EQ(typed(7, 0, "}")["error"]["code"], -32602);
}

// The lines marked off stand in every request; the lines around them are at their depth,
// which in the keep layout is that of the region's line: a block's lines stand together.
TEST(LspServer, RegionsMarkedOffStand) {
    Session t;
    t.start();
    t.open("f()\n{\n// indro-fmt off\n  x = 1;\n// indro-fmt on\ny = 2;\n}\n");
    json options = {{"tabSize", 4}, {"insertSpaces", true}};
    EXPECT_EQ(t.request(40, "textDocument/formatting", {{"textDocument", doc}, {"options", options}}),
              result(40, json::array({edit(2, 0, 2, 0, "  "), edit(4, 0, 4, 0, "  "), edit(5, 0, 5, 0, "  ")})));
    json range = {{"start", {{"line", 3}, {"character", 0}}}, {"end", {{"line", 5}, {"character", 6}}}};
    EXPECT_EQ(t.request(41, "textDocument/rangeFormatting", {{"textDocument", doc}, {"range", range}, {"options", options}}),
              result(41, json::array({edit(4, 0, 4, 0, "  "), edit(5, 0, 5, 0, "  ")})));
    // 3:8 is behind the ";" of the line inside the region; typing there does not bring that line
    // into place.
    EXPECT_EQ(t.request(42, "textDocument/onTypeFormatting",
                        {{"textDocument", doc}, {"position", {{"line", 3}, {"character", 8}}}, {"ch", ";"},
                         {"options", options}}),
              result(42, json::array()));
}

// The notification that shows the user a message; type 1 is the protocol's kind for errors. It
// shares its name with the function for edits above, and the argument's type tells them apart.
json shown(const std::string& message) {
    return {{"jsonrpc", "2.0"}, {"method", "window/showMessage"}, {"params", {{"type", 1}, {"message", message}}}};
}

// Builds a request without sending it, so a test can send the same one several times or pass it to
// all().
json request_of(int id, const char* method, json params) {
    return {{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}};
}

// The keep layout unless the client names another in initializationOptions or its
// workspace settings; a name the server does not know is shown and changes nothing.
TEST(LspServer, TheClientChoosesTheLayout) {
    const json options = {{"tabSize", 4}, {"insertSpaces", true}};
    const json fmt = request_of(50, "textDocument/formatting", {{"textDocument", doc}, {"options", options}});
    const json keep = result(50, json::array({edit(2, 0, 2, 0, "    ")}));
    // The stable layout also breaks the line: 2:6 is just behind "x = 1;", where a line end and
    // four blanks go in before "y = 2;".
    const json stable = result(50, json::array({edit(2, 0, 2, 0, "    "), edit(2, 6, 2, 6, "\n    ")}));
    // Does its own initialize because Session::start cannot pass initializationOptions. The
    // "initialized" notification is left out, and the server serves requests without it.
    auto session = [](Session& t, json init) {
        t.request(1, "initialize", {{"capabilities", json::object()}, {"initializationOptions", init}});
        t.open("f()\n{\nx = 1;y = 2;\n}\n");
    };
    Session t;
    session(t, nullptr);
    EXPECT_EQ(t.ask(fmt), keep) << "keep by default: the line stays one line";
    // The setting is taken from under the server's name here and from the top of settings in the
    // next change; both places work, and a change applies to documents already open.
    t.notify("workspace/didChangeConfiguration", {{"settings", {{"indro-fmt", {{"layout", "stable"}}}}}});
    EXPECT_EQ(t.ask(fmt), stable) << "a workspace setting under the server's name";
    t.notify("workspace/didChangeConfiguration", {{"settings", {{"layout", "keep"}}}});
    EXPECT_EQ(t.ask(fmt), keep);

    Session u;
    session(u, {{"layout", "stable"}});
    EXPECT_EQ(u.ask(fmt), stable);
    // Goes through all(), since notify would fail on the message this brings. The value is a
    // number, not a name, and the message says which layout stays: the one in force, not the
    // default.
    EXPECT_EQ(u.all({{"jsonrpc", "2.0"}, {"method", "workspace/didChangeConfiguration"},
                     {"params", {{"settings", {{"layout", 2}}}}}}),
              std::vector<json>({shown("indro-fmt: settings.layout: 2 is not one of \"keep\", \"stable\"; "
                                       "the stable layout stays")}));
    EXPECT_EQ(u.ask(fmt), stable);

    Session v;
    // ask() would keep just the reply; here the message shown ahead of it matters too, and so does
    // the order of the two.
    std::vector<json> got = v.all(request_of(1, "initialize", {{"capabilities", json::object()},
                                                               {"initializationOptions", {{"layout", "tidy"}}}}));
    ASSERT_EQ(got.size(), 2u);
    EXPECT_TRUE(got[1].contains("result")) << "the server starts all the same";
    EXPECT_EQ(got[0], shown("indro-fmt: initializationOptions.layout: \"tidy\" is not one of \"keep\", \"stable\"; "
                            "the keep layout stays"));
    v.open("f()\n{\nx = 1;y = 2;\n}\n");
    EXPECT_EQ(v.ask(fmt), keep);
}

// A document's language comes from its name, else from the languageId it was opened with.
// In Java a class body's "}" ends the declaration; in C and C++ the declaration goes on
// to its ";", so the next line is a wrapped line of it, two levels in.
TEST(LspServer, TheLanguageFromTheNameElseTheLanguageId) {
    Session t;
    t.start();
    // Each call uses a URI of its own, so every document is opened once and its language is
    // settled afresh.
    auto fmt = [&](const std::string& uri, const char* language) {
        t.notify("textDocument/didOpen", {{"textDocument", {{"uri", uri}, {"languageId", language}, {"version", 1},
                                                            {"text", "class A {\nint a;\n}\nint b;\n"}}}});
        return t.request(70, "textDocument/formatting",
                         {{"textDocument", {{"uri", uri}}}, {"options", {{"tabSize", 4}, {"insertSpaces", true}}}});
    };
    const json java = result(70, json::array({edit(1, 0, 1, 0, "    ")}));
    const json c = result(70, json::array({edit(1, 0, 1, 0, "    "), edit(3, 0, 3, 0, "        ")}));
    EXPECT_EQ(fmt("untitled:Untitled-1", "java"), java);
    EXPECT_EQ(fmt("untitled:Untitled-2", "cpp"), c);
    EXPECT_EQ(fmt("file:///src/A.java", "c"), java) << "the name wins";
    EXPECT_EQ(fmt("file:///src/a.cc", "java"), c) << "the name wins";
}

// A directory of its own under the system's temporary directory, removed at the end.
struct Dir {
    std::filesystem::path root;
    Dir() {
        // mkdtemp needs the six X at the end and writes the name it picks over them, so it is
        // given the string's own buffer and not a constant.
        std::string t = (std::filesystem::temp_directory_path() / "indro-lsp-XXXXXX").string();
        root = mkdtemp(&t[0]);
    }
    ~Dir() {
        // With an error_code, remove_all does not throw on a file-system error, which matters in a
        // destructor.
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
    // Makes the directories on the way and replaces a file that is there already. The stream is a
    // temporary, closed at the end of its statement, so the content is on its way to the file
    // before put returns.
    std::string put(const std::string& name, const std::string& text) const {
        std::filesystem::path p = root / name;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << text;
        return p.string();
    }
};

// The .editorconfig files above a document's path win over the FormattingOptions and the
// client's layout; what they leave unsaid the editor's options give; a bad value fails
// the request with its file and line, shown to the user once.
TEST(LspServer, TheProjectFileWins) {
    // The skip leaves the test at once; everything below needs the library.
    if (!indro_fmt::editorconfig_built()) GTEST_SKIP() << "built without libeditorconfig";
    Dir d;
    const std::string config = d.put(".editorconfig",
                                     "root = true\n\n[*.c]\nindent_size = 2\n\n[stable/*.c]\nindro_layout = stable\n\n"
                                     "[bad/*.c]\nindro_case_indent = sideways\n\n[*.h]\nindent_style = tab\n\n[*.cc]\ntab_width = 4\n");
    // This file has no "root = true", so the one above it applies as well; for indent_size the
    // nearer 3 wins over 2.
    d.put("with space/.editorconfig", "[*.c]\nindent_size = 3\n");
    const std::string text = "f()\n{\nx = 1;y = 2;\n}\n";
    Session t;
    t.request(1, "initialize", {{"capabilities", json::object()}});
    // Just the .editorconfig files exist on disk. The documents are sent as text, and their URIs
    // serve to find the settings.
    auto open = [&](const std::string& uri) {
        t.notify("textDocument/didOpen",
                 {{"textDocument", {{"uri", uri}, {"languageId", "c"}, {"version", 1}, {"text", text}}}});
        return json{{"uri", uri}};
    };
    // Takes all messages, so a message shown to the user beside the reply does not go unnoticed.
    auto fmt = [&](const json& doc_, json options) {
        return t.all(request_of(60, "textDocument/formatting", {{"textDocument", doc_}, {"options", options}}));
    };
    auto one = [](json r) { return std::vector<json>({result(60, r)}); };
    // The root begins with "/", so the URI has three slashes and an empty host, which means this
    // machine.
    const std::string base = "file://" + d.root.string();
    json a = open(base + "/a.c");
    EXPECT_EQ(fmt(a, {{"tabSize", 8}, {"insertSpaces", true}}), one(json::array({edit(2, 0, 2, 0, "  ")})));
    EXPECT_EQ(fmt(a, {{"tabSize", 0}, {"insertSpaces", true}}), one(json::array({edit(2, 0, 2, 0, "  ")})))
        << "the editor's width is not used, so not checked";
    EXPECT_EQ(fmt(a, {{"tabSize", 8}, {"insertSpaces", false}}), one(json::array({edit(2, 0, 2, 0, "\t")})))
        << "the editor's tabs, where the file names no indent_style; a tab is indent_size wide when no "
           "tab_width is given";
    json h = open(base + "/a.h");
    EXPECT_EQ(fmt(h, {{"tabSize", 4}, {"insertSpaces", true}}), one(json::array({edit(2, 0, 2, 0, "\t")})))
        << "indent_style = tab: one tab a level, over insertSpaces";
    json cc = open(base + "/a.cc");
    EXPECT_EQ(fmt(cc, {{"tabSize", 8}, {"insertSpaces", false}}), one(json::array({edit(2, 0, 2, 0, "\t")})))
        << "the editor's tabs, one a level, each as wide as the file's tab_width";
    json spaced = open(base + "/with%20space/b.c");
    EXPECT_EQ(fmt(spaced, {{"tabSize", 8}, {"insertSpaces", true}}), one(json::array({edit(2, 0, 2, 0, "   ")})))
        << "the URI's escapes decoded; the nearer file wins";
    json stable = open(base + "/stable/c.c");
    EXPECT_EQ(fmt(stable, {{"tabSize", 8}, {"insertSpaces", true}}),
              one(json::array({edit(2, 0, 2, 0, "  "), edit(2, 6, 2, 6, "\n  ")})))
        << "indro_layout wins over the client's keep";
    json untitled = open("untitled:Untitled-1");
    EXPECT_EQ(fmt(untitled, {{"tabSize", 8}, {"insertSpaces", true}}), one(json::array({edit(2, 0, 2, 0, "        ")})))
        << "a URI that names no file: the editor's options";
    // The path is the one of a.c above, which gave two blanks; eight show that the project file
    // was not consulted.
    json other = open("file://elsewhere" + d.root.string() + "/a.c");
    EXPECT_EQ(fmt(other, {{"tabSize", 8}, {"insertSpaces", true}}), one(json::array({edit(2, 0, 2, 0, "        ")})))
        << "a file on another host is not this machine's";

    json bad = open(base + "/bad/d.c");
    const std::string why = config + ":10: indro_case_indent: \"sideways\" is not one of auto, none, half, one";
    const json refused = {{"jsonrpc", "2.0"}, {"id", 60},
                          {"error", {{"code", -32803}, {"message", why + "; the document is left as it is"}}}};
    // Two messages the first time: the one for the user, then the error. The repeat below brings
    // the error alone.
    EXPECT_EQ(fmt(bad, {{"tabSize", 4}, {"insertSpaces", true}}), std::vector<json>({shown("indro-fmt: " + why), refused}));
    EXPECT_EQ(fmt(bad, {{"tabSize", 4}, {"insertSpaces", true}}), std::vector<json>({refused})) << "shown once";
    // Formatting while typing fails in the same way. The error is the first message, because the
    // user was shown this problem already.
    EXPECT_EQ(t.all(request_of(61, "textDocument/onTypeFormatting",
                               {{"textDocument", bad}, {"position", {{"line", 3}, {"character", 1}}}, {"ch", "}"},
                                {"options", {{"tabSize", 4}, {"insertSpaces", true}}}}))[0]["error"]["code"],
              -32803);
    // Writes over the file without its bad section. The document stays open and no change is
    // announced to the server, yet the next request succeeds.
    d.put(".editorconfig", "root = true\n[*.c]\nindent_size = 2\n");
    EXPECT_EQ(fmt(bad, {{"tabSize", 4}, {"insertSpaces", true}}), one(json::array({edit(2, 0, 2, 0, "  ")})))
        << "the file is read again for every request";
    // Notes stay empty: the bad value was reported through the reply and the shown message
    // instead.
    EXPECT_EQ(t.s.notes, "");
}

}  // namespace
