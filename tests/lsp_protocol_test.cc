// indro-fmt --lsp through pipes, as an editor drives it: a table of exchanges in one
// session, each followed by a request the server must still answer, and the faults of
// the stream, each in a session of its own that must end with status 1.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "editorconfig.h"

#if defined(__SANITIZE_ADDRESS__)
#define INDRO_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define INDRO_ASAN 1
#endif
#endif

namespace {

using json = nlohmann::json;

#ifdef INDRO_ASAN
const long long big_bytes = 1000 * 1000;  // the keep layout runs some ten times slower there
#else
const long long big_bytes = 10 * 1000 * 1000;
#endif

// The length counts the bytes of the body, not its characters, and the body is sent as it stands,
// valid JSON or not. raw("[1, 2]") gives "Content-Length: 6", an empty line and the six bytes.
std::string raw(const std::string& body) {
    return "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// dump() throws on a string that is not UTF-8, so a message with such bytes has to be written as
// text and go through raw() instead.
std::string frame(const json& m) { return raw(m.dump()); }

// The server as a child process with its three standard streams on pipes, and at most
// `address_space` bytes of memory when that is not 0.
struct Child {
    // -1 while there is no process to kill or wait for; finish() sets it back once it has
    // collected the status, so that the destructor leaves that pid alone.
    pid_t pid = -1;
    // The test's own ends of the pipes: it writes requests to `to` and reads replies from `from`
    // and diagnostics from `errs`. -1 means not open.
    int to = -1, from = -1, errs = -1;
    std::string out;     // standard output not yet taken as messages
    std::string err;     // all of standard error
    bool out_ended = false;

    // Forks and starts the server with --lsp. The memory limit is set in the child, between fork
    // and exec, so it binds the server and not the test; a limit survives exec.
    explicit Child(rlim_t address_space = 0) {
        // Writing to a server that has already exited must come back as an error that exchange()
        // can handle; with the default action the signal would end the whole test program.
        signal(SIGPIPE, SIG_IGN);
        int a[2], b[2], c[2];
        if (pipe(a) != 0 || pipe(b) != 0 || pipe(c) != 0) return;
        pid = fork();
        if (pid == 0) {
            dup2(a[0], 0);
            dup2(b[1], 1);
            dup2(c[1], 2);
            // After dup2 the child needs none of the six originals. A copy of a[1] left open above
            // all would do harm: the server would hold a write end of its own input and never see
            // it end.
            for (int fd : {a[0], a[1], b[0], b[1], c[0], c[1]}) close(fd);
            rlimit bound = {address_space, address_space};
            // 126 and 127 tell a failed limit from a failed exec when finish() returns the status.
            // _exit leaves out the exit handlers and buffered output the child copied from the
            // test program.
            if (address_space > 0 && setrlimit(RLIMIT_AS, &bound) != 0) _exit(126);
            execl(INDRO_FMT_EXE, INDRO_FMT_EXE, "--lsp", static_cast<char*>(nullptr));
            _exit(127);
        }
        // The child's ends are closed here as well. While the test kept b[1] or c[1] open, reading
        // `from` or `errs` would not reach an end after the server exits, and finish() waits for
        // just that.
        close(a[0]);
        close(b[1]);
        close(c[1]);
        to = a[1];
        from = b[0];
        errs = c[0];
        // poll() promises only some room in the pipe, while exchange() offers up to 64 KB at once.
        // A blocking write could then stall while the server itself is stuck writing a reply that
        // nobody reads.
        fcntl(to, F_SETFL, O_NONBLOCK);
    }
    // Covers a test that leaves early, as a failed ASSERT does, with the server still running. The
    // wait after the kill keeps no zombie behind. After finish() pid is -1 and only the two output
    // pipes are left to close.
    ~Child() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        for (int fd : {to, from, errs})
            if (fd >= 0) close(fd);
    }

    // Takes one whole message off out; false when none is complete yet. A byte that
    // does not start a message is a failure: nothing else may go to standard output.
    bool take(json& m) {
        const std::string head = "Content-Length: ";
        // The search is for the empty line that ends the headers. Content-Length has to come first
        // in them, as the checks compare the very start of the buffer.
        std::size_t end = out.find("\r\n\r\n");
        if (end == std::string::npos) {
            // With the headers incomplete, as much as has come is compared: "Conte" against the
            // first 5 characters of head, an empty buffer against an empty string. Stray output
            // thus fails even if no empty line ever follows it.
            EXPECT_EQ(out.substr(0, std::min(out.size(), head.size())), head.substr(0, std::min(out.size(), head.size())));
            return false;
        }
        EXPECT_EQ(out.compare(0, head.size(), head), 0) << "not a message on standard output: " << out.substr(0, 80);
        // In "Content-Length: 2\r\n\r\n{}" end is 17, the number is the one character from 16 to
        // 17, the body starts at 21 and the whole message takes 23 bytes.
        std::size_t n = std::stoul(out.substr(head.size(), end - head.size()));
        // The buffer is left untouched here, so the next read can append the rest and the headers
        // are simply parsed again.
        if (out.size() < end + 4 + n) return false;
        m = json::parse(out.substr(end + 4, n));
        out.erase(0, end + 4 + n);
        return true;
    }

    // Writes bytes while reading, until `want` messages have come (or the output ends).
    std::vector<json> exchange(const std::string& bytes, std::size_t want) {
        // Messages already complete in `out` are taken before any waiting. The result can hold
        // more than `want`, since each read is emptied of its whole messages; callers therefore
        // check the size for equality.
        std::vector<json> got;
        std::size_t sent = 0;
        json m;
        while (take(m)) got.push_back(m);
        // Both conditions must be met: enough replies, and the last byte sent. Stopping at the
        // replies alone could leave half a request in the pipe and spoil the next exchange.
        while (got.size() < want || sent < bytes.size()) {
            pollfd p[3] = {{from, POLLIN, 0}, {errs, POLLIN, 0}, {to, POLLOUT, 0}};
            // The input pipe is the last entry so that it can be dropped by count once everything
            // is sent. Left in, it would be writable nearly all the time and the loop would spin
            // instead of waiting for output.
            int n = sent < bytes.size() ? 3 : 2;
            // The 60 s are for each wait, not for the exchange: any activity on the pipes starts
            // them anew, so a slow but steady reply is no failure.
            if (poll(p, static_cast<nfds_t>(n), 60000) <= 0) {
                ADD_FAILURE() << "the server did not answer within 60 s";
                break;
            }
            // POLLERR is reported when the server has closed its end of the pipe. The write is
            // tried even so, and its error ends the sending below.
            if (n == 3 && (p[2].revents & (POLLOUT | POLLERR))) {
                ssize_t k = write(to, bytes.data() + sent, std::min<std::size_t>(bytes.size() - sent, 1 << 16));
                // EAGAIN means the pipe is full, and the same bytes are offered again in the next
                // round. After any other error the rest counts as sent, so that the loop goes on
                // to collect what the server wrote before it stopped.
                if (k < 0 && errno != EAGAIN) sent = bytes.size();
                if (k > 0) sent += static_cast<std::size_t>(k);
            }
            // Standard error is read along the way, since a server that filled that pipe would
            // block and answer nothing more.
            if (p[1].revents) drain(errs, err);
            if (p[0].revents) {
                // The end is only noted here; the messages in the buffer are still taken before
                // the loop is left.
                if (!drain(from, out)) out_ended = true;
                while (take(m)) got.push_back(m);
                if (out_ended) break;
            }
        }
        return got;
    }

    // Reads what fd has; false at its end.
    static bool drain(int fd, std::string& into) {
        char buf[1 << 16];
        // One read of at most 64 KB, on a descriptor that blocks. exchange() calls this only after
        // poll() has reported something; finish() calls it to wait. A read error counts as the end
        // too.
        ssize_t k = read(fd, buf, sizeof buf);
        if (k > 0) into.append(buf, static_cast<std::size_t>(k));
        return k > 0;
    }

    // Closes standard input, reads everything left and returns the exit status.
    int finish() {
        // Closing the pipe is the end of input that the server sees. `to` becomes -1 so that the
        // destructor does not close the same number a second time.
        close(to);
        to = -1;
        while (!out_ended) {
            // With nothing to send, exchange() polls only the two outputs. It asks for one message
            // and should come back because the output ended; if it comes back with a message
            // instead, the server has said more than the test expected.
            exchange("", 1);
            if (!out_ended) ADD_FAILURE() << "a message after the end: " << out;
        }
        // This blocks until the server's end of the pipe is closed. It comes before waitpid()
        // because a server with much to say on standard error could not exit while the pipe is
        // full. Tests may compare `err` only after this.
        while (drain(errs, err)) {
        }
        int status = 0;
        waitpid(pid, &status, 0);
        pid = -1;
        EXPECT_EQ(out, "") << "bytes on standard output that are no message";
        // A server killed by a signal gives 128 plus its number, as shells report it: SIGKILL, 9,
        // becomes 137. A crash can thus not pass for the 0 or 1 the tests expect.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
};

// Compares a reply with the one written here; a message written as "text..." only
// has to begin with text.
bool matches(const json& want, const json& got) {
    if (want.is_string() && got.is_string()) {
        std::string w = want.get<std::string>();
        // "the message is not JSON..." accepts any text that starts with the part before the dots,
        // and "..." alone accepts any string. A reply shorter than the prefix compares unequal.
        if (w.size() >= 3 && w.compare(w.size() - 3, 3, "...") == 0)
            return got.get<std::string>().compare(0, w.size() - 3, w, 0, w.size() - 3) == 0;
        return w == got.get<std::string>();
    }
    if (want.is_object() && got.is_object()) {
        // Equal sizes, and every wanted key found in the reply, make the key sets the same. A
        // field the server adds is therefore a failure, not something passed over.
        if (want.size() != got.size()) return false;
        for (auto it = want.begin(); it != want.end(); ++it)
            if (!got.contains(it.key()) || !matches(it.value(), got[it.key()])) return false;
        return true;
    }
    if (want.is_array() && got.is_array()) {
        if (want.size() != got.size()) return false;
        for (std::size_t i = 0; i < want.size(); ++i)
            if (!matches(want[i], got[i])) return false;
        return true;
    }
    // Numbers, booleans, null and values of different kinds end here. The library compares
    // integers by value, so an id built from an int equals the same id parsed from a reply as
    // unsigned.
    return want == got;
}

// The id is any JSON value, as the tests use both numbers and the string "probe". In
// nlohmann::json a braced list made up of pairs that each start with a string becomes an object,
// which the helpers here rely on.
json request(json id, const char* method, json params) {
    return {{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}};
}

json notice(const char* method, json params) { return {{"jsonrpc", "2.0"}, {"method", method}, {"params", params}}; }

json result(json id, json r) { return {{"jsonrpc", "2.0"}, {"id", id}, {"result", r}}; }

// A message ending in "..." is a prefix only where matches() compares it; under EXPECT_EQ the dots
// would be taken literally.
json error(json id, int code, const char* message) {
    return {{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", message}}}};
}

// Both numbers count from 0, and the character counts UTF-16 units, as the protocol has it unless
// another encoding is agreed on.
json pos(long long line, long long character) { return {{"line", line}, {"character", character}}; }

json range(long long l1, long long c1, long long l2, long long c2) {
    return {{"start", pos(l1, c1)}, {"end", pos(l2, c2)}};
}

json edit(long long l1, long long c1, long long l2, long long c2, const std::string& text) {
    return {{"range", range(l1, c1, l2, c2)}, {"newText", text}};
}

json doc(const char* name) { return {{"uri", std::string("file:///") + name}}; }

json open(const char* name, const std::string& text) {
    return notice("textDocument/didOpen",
                  {{"textDocument", {{"uri", std::string("file:///") + name}, {"languageId", "c"},
                                     {"version", 1}, {"text", text}}}});
}

const json spaces4 = {{"tabSize", 4}, {"insertSpaces", true}};

// A request of an unknown method whose params hold `levels` levels of arrays and
// objects in all, the message itself counted as one.
std::string nested(int id, long levels) {
    // Written as text because dump() calls itself for each level, which at 150,000 levels would
    // put the test's own stack at risk.
    std::string body = "{\"jsonrpc\":\"2.0\",\"id\":" + std::to_string(id) +
                       ",\"method\":\"textDocument/completion\",\"params\":{\"a\":";
    // The message and its params object are two levels, so the arrays supply the rest: 510
    // brackets for 512 levels. `levels` must be at least 2, or the count turns negative and then
    // huge as a size.
    body += std::string(static_cast<std::size_t>(levels - 2), '[') + std::string(static_cast<std::size_t>(levels - 2), ']');
    return raw(body + "}}");
}

// A rangeFormatting request on probe.c written out as bytes, for numbers that a JSON
// value cannot hold or would write otherwise: ID, then the range's start and end.
std::string probe_range(const std::string& id, const std::string& start_line, const std::string& start_character) {
    return raw("{\"jsonrpc\":\"2.0\",\"id\":" + id +
               ",\"method\":\"textDocument/rangeFormatting\",\"params\":{\"textDocument\":{\"uri\":\"file:///probe.c\"},"
               "\"range\":{\"start\":{\"line\":" + start_line + ",\"character\":" + start_character +
               "},\"end\":{\"line\":2,\"character\":6}},\"options\":{\"tabSize\":4,\"insertSpaces\":true}}}");
}

json ranged(json id, const char* name, json r) {
    return request(id, "textDocument/rangeFormatting", {{"textDocument", doc(name)}, {"range", r}, {"options", spaces4}});
}

json formatting(json id, const char* name) {
    return request(id, "textDocument/formatting", {{"textDocument", doc(name)}, {"options", spaces4}});
}

struct Row {
    const char* label;
    std::string bytes;       // what the editor sends
    // Empty for a row of notifications; the probe's reply must then be the first thing to come
    // back.
    std::vector<json> want;  // the replies, in order
};

// The probe: a request every row is followed by, which the server must still answer.
const std::string probe_text = "f()\n{\nx = 1;\n}\n";
// The same reply is right after every row because no row changes probe.c, and a formatting request
// returns edits without applying them to the server's copy.
const json probe_reply = result("probe", json::array({edit(2, 0, 2, 0, "    ")}));

// One server takes all the rows, so their order matters: probe.c is opened in the row that
// initializes, and later rows work on u.c, units.c and big.c in the state that earlier ones left
// them.
TEST(LspProtocol, ASessionOfRows) {
    // A document of 10 MB (1 MB under AddressSanitizer), formatted but for its last function.
    std::string big;
    const std::string unit = "f()\n{\n    x = 1;\n}\n";
    // A unit is 19 bytes, so 10,000,000 / 19 + 1 gives 526,316 units, or 10,000,004 bytes. The 1
    // added makes up for the division rounding down.
    const long long units = big_bytes / static_cast<long long>(unit.size()) + 1;
    big.reserve(static_cast<std::size_t>(units) * unit.size() + 20);
    for (long long i = 0; i < units; ++i) big += unit;
    big += "g()\n{\ny = 2;\n}\n";
    const long long g_body = 4 * units + 2;  // the line of "y = 2;"

    std::string thousand;
    std::vector<json> thousand_replies;
    // All the requests go out in one stream, and the replies must come back in the order of the
    // ids, 0 to 999.
    for (int i = 0; i < 1000; ++i) {
        thousand += frame(formatting(i, "probe.c"));
        thousand_replies.push_back(result(i, json::array({edit(2, 0, 2, 0, "    ")})));
    }

    // The whole object is compared, so a capability added to the server or dropped from it fails
    // the row. Change 2 is the protocol's number for incremental changes.
    const json capabilities = {
        {"positionEncoding", "utf-16"},
        {"textDocumentSync", {{"openClose", true}, {"change", 2}}},
        {"documentFormattingProvider", true},
        {"documentRangeFormattingProvider", {{"rangesSupport", true}}},
        {"documentOnTypeFormattingProvider", {{"firstTriggerCharacter", "}"}, {"moreTriggerCharacter", {";", "\n"}}}}};

    // 10,000 changes in one didChange, on a formatted document of 40,000 lines: the
    // body lines' indentation taken out going down, put back going up; then a line put
    // before each body line going down, and taken out again going up. Each change's
    // lines are counted in the text the changes before it made.
    const int n_units = 10000;
    std::string units_text;
    for (int k = 0; k < n_units; ++k) units_text += unit;
    json unindent = json::array(), reindent = json::array(), add_lines = json::array(), drop_lines = json::array();
    json unindented = json::array(), added = json::array();
    for (int k = 0; k < n_units; ++k) {
        // Runs from 9,999 down to 0. Working from the bottom, a change moves no line that a later
        // change still has to name.
        const int up = n_units - 1 - k;
        unindent.push_back({{"range", range(4 * k + 2, 0, 4 * k + 2, 4)}, {"text", ""}});
        reindent.push_back({{"range", range(4 * up + 2, 0, 4 * up + 2, 0)}, {"text", "    "}});
        add_lines.push_back({{"range", range(5 * k + 2, 0, 5 * k + 2, 0)}, {"text", "y = 2;\n"}});
        // Every unit has five lines at this point. The range runs to the start of the next line,
        // so the line goes together with its line end.
        drop_lines.push_back({{"range", range(5 * up + 2, 0, 5 * up + 3, 0)}, {"text", ""}});
        unindented.push_back(edit(4 * k + 2, 0, 4 * k + 2, 0, "    "));
        // The added "y = 2;" has no indentation while the body line below it kept its own, so one
        // edit per unit is expected, on the added line.
        added.push_back(edit(5 * k + 2, 0, 5 * k + 2, 0, "    "));
    }
    auto changed = [](json changes, int version) {
        return frame(notice("textDocument/didChange", {{"textDocument", {{"uri", "file:///units.c"}, {"version", version}}},
                                                       {"contentChanges", changes}}));
    };

    // Around a lone CR, which ends a line for the protocol but not for --lines.
    const std::string lone_cr = "int f()\n{\nint a; /* x */\rint b;\nif (a)\nx = 1;\nif (b)\ny = 2;\n}\n";

    const std::string face = "\xf0\x9f\x98\x80", e_acute = "\xc3\xa9";
    const Row rows[] = {
        {"params nested 150,000 levels before initialize: refused", nested(0, 150000),
         {error(nullptr, -32600, "the message nests deeper than 512 levels")}},
        {"before initialize: not initialized", frame(formatting(1, "probe.c")),
         {error(1, -32002, "the server is not initialized: send initialize first")}},
        {"initialize, UTF-16 positions: the client offered nothing else",
         frame(request(2, "initialize", {{"processId", nullptr}, {"capabilities", json::object()}})) +
             frame(notice("initialized", json::object())) + frame(open("probe.c", probe_text)),
         {result(2, {{"capabilities", capabilities}, {"serverInfo", {{"name", "indro-fmt"}, {"version", "..."}}}})}},
        {"bad JSON: a parse error", raw("{\"jsonrpc\": \"2.0\", \"id\": 3, "),
         {error(nullptr, -32700, "the message is not JSON...")}},
        {"bad JSON with a byte that is not UTF-8: the reply stays UTF-8", raw("{\"id\": 3, \"x\": \"\xff\x85\"}"),
         {error(nullptr, -32700, "the message is not JSON...")}},
        {"not JSON-RPC: an invalid request", raw("[1, 2]"),
         {error(nullptr, -32600, "a message must be a JSON object")}},
        {"an unknown method", frame(request(4, "textDocument/completion", json::object())),
         {error(4, -32601, "unknown method: textDocument/completion")}},
        {"an unknown notification and $/ notifications: no reply",
         frame(notice("workspace/didChangeWatchedFiles", {{"changes", json::array()}})) +
             frame(notice("$/cancelRequest", {{"id", 4}})) + frame(notice("$/setTrace", {{"value", "off"}})),
         {}},
        {"a document never opened", frame(formatting(5, "nowhere.c")),
         {error(5, -32602, "unknown document: file:///nowhere.c (it was not opened)")}},
        {"UTF-16 positions after e acute and a face (two units): the blanks at the line's end",
         frame(open("u.c", "f()\n{\ns = \"" + e_acute + face + "\";t = 2;  \n}\n")) + frame(formatting(6, "u.c")),
         {result(6, json::array({edit(2, 0, 2, 0, "    "), edit(2, 16, 2, 18, "")}))}},
        {"an incremental change over e acute and the face, by UTF-16 units",
         frame(notice("textDocument/didChange",
                      {{"textDocument", {{"uri", "file:///u.c"}, {"version", 2}}},
                       {"contentChanges", {{{"range", range(2, 5, 2, 8)}, {"text", "\xc3\xbc"}},
                                           {{"range", range(0, 0, 0, 0)}, {"text", "int "}}}}})) +
             frame(formatting(7, "u.c")),
         {result(7, json::array({edit(2, 0, 2, 0, "    "), edit(2, 14, 2, 16, "")}))}},
        {"a full change replaces the text",
         frame(notice("textDocument/didChange", {{"textDocument", {{"uri", "file:///u.c"}, {"version", 3}}},
                                                 {"contentChanges", json::array({{{"text", "f()\n{\n\tx = 1;\n}\n"}}})}})) +
             frame(formatting(8, "u.c")),
         {result(8, json::array({edit(2, 0, 2, 1, "    ")}))}},
        {"a position inside the face: invalid params",
         frame(open("v.c", e_acute + face + "\n")) +
             frame(request(9, "textDocument/rangeFormatting",
                           {{"textDocument", doc("v.c")}, {"range", range(0, 0, 0, 2)}, {"options", spaces4}})),
         {error(9, -32602, "line 0, character 2 falls inside a character")}},
        {"a range past the end: invalid params",
         frame(request(10, "textDocument/rangeFormatting",
                       {{"textDocument", doc("probe.c")}, {"range", range(1, 0, 99, 0)}, {"options", spaces4}})),
         {error(10, -32602, "line 99 is past the end of the document (its last line is 4)")}},
        {"a range inside the function",
         frame(request(11, "textDocument/rangeFormatting",
                       {{"textDocument", doc("probe.c")}, {"range", range(2, 0, 2, 6)}, {"options", spaces4}})),
         {result(11, json::array({edit(2, 0, 2, 0, "    ")}))}},
        {"CR LF text keeps its line ends in the edits",
         frame(open("crlf.c", "f()\r\n{\r\nx = 1;  \r\ny = 2;\r\n}\r\n")) + frame(formatting(12, "crlf.c")),
         {result(12, json::array({edit(2, 0, 2, 0, "    "), edit(2, 6, 3, 0, "\r\n    ")}))}},
        {"typing } re-indents that line alone",
         frame(open("t.c", "f()\n{\nif (a) {\nx = 1;\n}\n}\n")) +
             frame(request(13, "textDocument/onTypeFormatting",
                           {{"textDocument", doc("t.c")}, {"position", pos(4, 1)}, {"ch", "}"}, {"options", spaces4}})),
         {result(13, json::array({edit(4, 0, 4, 0, "    ")}))}},
        {"1,000 requests in a row", thousand, thousand_replies},
        {"a document of 10 MB", frame(open("big.c", big)) + frame(formatting(14, "big.c")),
         {result(14, json::array({edit(g_body, 0, g_body, 0, "    ")}))}},
        {"nesting of 512 levels: read", nested(40, 512), {error(40, -32601, "unknown method: textDocument/completion")}},
        {"nesting of 513 levels: refused", nested(41, 513),
         {error(nullptr, -32600, "the message nests deeper than 512 levels")}},
        {"a notification nested 150,000 levels: refused",
         raw("{\"jsonrpc\":\"2.0\",\"method\":\"textDocument/didChange\",\"params\":" + std::string(150000, '[') +
             std::string(150000, ']') + "}"),
         {error(nullptr, -32600, "the message nests deeper than 512 levels")}},
        {"brackets inside a string do not nest",
         raw("{\"jsonrpc\":\"2.0\",\"id\":42,\"method\":\"textDocument/completion\",\"params\":{\"a\":\"\\\"" +
             std::string(1000, '[') + "\"}}"),
         {error(42, -32601, "unknown method: textDocument/completion")}},
        {"a huge exponent: a parse error",
         raw("{\"jsonrpc\":\"2.0\",\"id\":43,\"method\":\"textDocument/formatting\",\"params\":{\"x\":1e999999}}"),
         {error(nullptr, -32700, "the message holds a number out of range: number overflow parsing '1e999999'")}},
        {"a long mantissa with a large exponent: a parse error",
         raw("{\"jsonrpc\":\"2.0\",\"id\":44,\"method\":\"textDocument/formatting\",\"params\":[222222.0008e612]}"),
         {error(nullptr, -32700, "the message holds a number out of range: number overflow parsing '222222.0008e612'")}},
        {"an integer of 400 digits as the id: a parse error", probe_range("1" + std::string(400, '0'), "2", "0"),
         {error(nullptr, -32700, "the message holds a number out of range: number overflow parsing '1000...")}},
        {"-0 as the id and as a character", probe_range("-0", "2", "-0"),
         {result(0, json::array({edit(2, 0, 2, 0, "    ")}))}},
        {"the largest 64-bit id comes back as it was", probe_range("18446744073709551615", "2", "0"),
         {result(18446744073709551615ull, json::array({edit(2, 0, 2, 0, "    ")}))}},
        {"an id past 64 bits: not an integer", probe_range("18446744073709551616", "2", "0"),
         {error(nullptr, -32600, "the id of a request must be an integer or a string")}},
        {"a line past 63 bits: out of range", probe_range("45", "9223372036854775808", "0"),
         {error(45, -32602, "a position.line is out of range: 9223372036854775808")}},
        {"a character of 2^64 - 1: out of range", probe_range("46", "2", "18446744073709551615"),
         {error(46, -32602, "a position.character is out of range: 18446744073709551615")}},
        {"a line of 2^63 - 1: past the end", probe_range("47", "9223372036854775807", "0"),
         {error(47, -32602, "line 9223372036854775807 is past the end of the document (its last line is 4)")}},
        {"a line with a fraction: not an integer", probe_range("48", "2.0", "0"),
         {error(48, -32602, "a position.line is not an integer")}},
        {"a tab size past 63 bits: out of range",
         raw("{\"jsonrpc\":\"2.0\",\"id\":49,\"method\":\"textDocument/formatting\",\"params\":{\"textDocument\":"
             "{\"uri\":\"file:///probe.c\"},\"options\":{\"tabSize\":9223372036854775808,\"insertSpaces\":true}}}"),
         {error(49, -32602, "options.tabSize is out of range: 9223372036854775808")}},
        {"ranges around a lone CR: the lines --lines counts",
         frame(open("cr.c", lone_cr)) + frame(ranged(50, "cr.c", range(3, 0, 3, 6))) +
             frame(ranged(51, "cr.c", range(5, 0, 5, 6))) + frame(ranged(52, "cr.c", range(7, 0, 7, 6))),
         {result(50, json::array({edit(2, 0, 2, 0, "    "), edit(2, 14, 3, 0, "\n    ")})),
          result(51, json::array({edit(5, 0, 5, 0, "    ")})), result(52, json::array({edit(7, 0, 7, 0, "    ")}))}},
        {"a range after a lone CR in CR LF text",
         frame(open("crlf-cr.c", "f()\r\n{\r\nx;\ry;\r\nz;\r\n}\r\n")) + frame(ranged(53, "crlf-cr.c", range(4, 0, 4, 2))),
         {result(53, json::array({edit(4, 0, 4, 0, "    ")}))}},
        {"a range in a text whose lines end in CR alone",
         frame(open("cr-only.c", "f()\r{\rx;\r}\r")) + frame(ranged(61, "cr-only.c", range(2, 0, 2, 2))),
         {result(61, json::array({edit(2, 0, 2, 0, "    ")}))}},
        {"no line end after the last line: none is added",
         frame(open("noeol.c", "f()\n{\nx = 1;\n}")) + frame(formatting(54, "noeol.c")) +
             frame(ranged(55, "noeol.c", range(2, 0, 3, 1))),
         {result(54, json::array({edit(2, 0, 2, 0, "    ")})), result(55, json::array({edit(2, 0, 2, 0, "    ")}))}},
        {"no line end after a CR LF text's last line, blanks at its end",
         frame(open("noeol-crlf.c", "f()\r\n{\r\nx = 1;\r\n}  ")) + frame(formatting(56, "noeol-crlf.c")),
         {result(56, json::array({edit(2, 0, 2, 0, "    "), edit(3, 1, 3, 3, "")}))}},
        {"10,000 changes in one didChange, down then up",
         frame(open("units.c", units_text)) + changed(unindent, 2) + frame(formatting(57, "units.c")) +
             changed(reindent, 3) + frame(formatting(58, "units.c")),
         {result(57, unindented), result(58, json::array())}},
        {"10,000 changes that add lines, then take them out",
         changed(add_lines, 4) + frame(formatting(59, "units.c")) + changed(drop_lines, 5) +
             frame(formatting(60, "units.c")),
         {result(59, added), result(60, json::array())}},
        {"an incremental change at its end",
         frame(notice("textDocument/didChange", {{"textDocument", {{"uri", "file:///big.c"}, {"version", 2}}},
                                                 {"contentChanges", json::array({{{"range", range(g_body, 0, g_body, 0)},
                                                                                   {"text", "z = 3;\n"}}})}})) +
             frame(formatting(15, "big.c")),
         {result(15, json::array({edit(g_body, 0, g_body, 0, "    "), edit(g_body + 1, 0, g_body + 1, 0, "    ")}))}},
    };
    Child server;
    for (const Row& row : rows) {
        // Asks for the row's replies and the probe's. A reply too few ends in the 60 s wait and a
        // wrong count; one too many puts something other than the probe's reply last.
        std::vector<json> got = server.exchange(row.bytes + frame(formatting("probe", "probe.c")), row.want.size() + 1);
        // Fatal, because the lines below index `got` by the row's count, and a session out of step
        // would make every later row fail as well.
        ASSERT_EQ(got.size(), row.want.size() + 1) << row.label;
        for (std::size_t i = 0; i < row.want.size(); ++i)
            EXPECT_TRUE(matches(row.want[i], got[i])) << row.label << "\n want " << row.want[i].dump().substr(0, 300)
                                                      << "\n got  " << got[i].dump().substr(0, 300);
        // This compares addresses within the table, so the loop has to take each row by reference;
        // a copy would have an address of its own.
        bool before = &row < &rows[2];  // before the row that initializes
        json probe = before ? json(error("probe", -32002, "the server is not initialized: send initialize first"))
                            : probe_reply;
        EXPECT_EQ(got.back(), probe) << "the request after: " << row.label;
    }
    // Four messages but three replies: the last is the true exit notification, which gets none.
    // The exit sent with an id is refused and must not stop the server.
    std::vector<json> end = server.exchange(frame(request(16, "shutdown", nullptr)) + frame(formatting(17, "probe.c")) +
                                                frame(request(18, "exit", nullptr)) + frame(notice("exit", nullptr)),
                                            3);
    ASSERT_EQ(end.size(), 3u);
    EXPECT_EQ(end[0], result(16, nullptr));
    EXPECT_EQ(end[1], error(17, -32600, "the server is shut down; only exit is taken"));
    EXPECT_EQ(end[2], error(18, -32600, "exit is a notification: send it without an id"));
    // finish() comes before the check of `err`, since only then has standard error been read to
    // its end.
    EXPECT_EQ(server.finish(), 0);
    EXPECT_EQ(server.err, "");
}

TEST(LspProtocol, MemoryRunsOut) {
#ifdef INDRO_ASAN
    GTEST_SKIP() << "AddressSanitizer takes far more address space than the limit allows";
#endif
    // 12,000 nested braces, each on its own line, at 8 columns a level ask for about a
    // gigabyte of indentation, four times the limit: the request is refused and the
    // server goes on.
    std::string deep;
    // The brace at depth d needs 8d blanks, once opening and once closing. Over depths 0 to 11,999
    // that makes 1,151,904,000 bytes.
    for (int i = 0; i < 12000; ++i) deep += "{\n";
    for (int i = 0; i < 12000; ++i) deep += "}\n";
    // 256 MiB. The limit is on address space, so the program's code, libraries and stacks count
    // against it along with the documents.
    Child server(256u << 20);
    std::vector<json> got = server.exchange(
        frame(request(1, "initialize", {{"capabilities", json::object()}})) + frame(open("probe.c", probe_text)) +
            frame(open("deep.c", deep)) +
            frame(request(2, "textDocument/formatting",
                          {{"textDocument", doc("deep.c")}, {"options", {{"tabSize", 8}, {"insertSpaces", true}}}})) +
            frame(formatting("probe", "probe.c")) + frame(request(3, "shutdown", nullptr)) + frame(notice("exit", nullptr)),
        4);
    // The two didOpen notifications and exit get no reply, which leaves initialize, the refused
    // request, the probe and shutdown.
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[1], error(2, -32803, "there is not enough memory for this request; every document is left as it was"));
    EXPECT_EQ(got[2], probe_reply);
    EXPECT_EQ(server.finish(), 0);
    EXPECT_EQ(server.err, "");
}

// The program with a .editorconfig beside the documents and the stable layout chosen by
// the client: the file's width wins over the editor's, and a bad value is a failed
// request and a message the editor shows, framed like any other; the server goes on.
TEST(LspProtocol, TheProjectFileAndTheClientsLayout) {
    if (!indro_fmt::editorconfig_built()) GTEST_SKIP() << "built without libeditorconfig";
    std::string t = (std::filesystem::temp_directory_path() / "indro-lsp-XXXXXX").string();
    // mkdtemp() writes the name it picked over the X's in place, so it is given the string's own
    // buffer. The directory is new, and runs side by side do not share a file.
    const std::string dir = mkdtemp(&t[0]);
    std::ofstream(dir + "/.editorconfig") << "root = true\n\n[*.c]\nindent_size = 2\n\n[bad.c]\nindent_size = wide\n";
    auto opened = [&](const std::string& name) {
        return frame(notice("textDocument/didOpen", {{"textDocument", {{"uri", "file://" + dir + "/" + name},
                                                                        {"languageId", "c"}, {"version", 1},
                                                                        {"text", "f()\n{\nx = 1;y = 2;\n}\n"}}}}));
    };
    // The tab size of 8 differs from the file's 2 on purpose: two blanks in the reply show which
    // of them was used.
    auto formatted = [&](int id, const std::string& name) {
        return frame(request(id, "textDocument/formatting",
                             {{"textDocument", {{"uri", "file://" + dir + "/" + name}}},
                              {"options", {{"tabSize", 8}, {"insertSpaces", true}}}}));
    };
    Child server;
    std::vector<json> got = server.exchange(
        frame(request(1, "initialize", {{"capabilities", json::object()}, {"initializationOptions", {{"layout", "stable"}}}})) +
            opened("a.c") + opened("bad.c") + formatted(2, "a.c") + formatted(3, "bad.c") + formatted(4, "a.c") +
            frame(request(5, "shutdown", nullptr)) + frame(notice("exit", nullptr)),
        6);
    // All replies are in by now, and removing the directory before the assertions means that a
    // failed one does not leave it behind.
    std::filesystem::remove_all(dir);
    ASSERT_EQ(got.size(), 6u);
    // Six units in, right after "x = 1;", the stable layout starts a new line, so the edit there
    // is an insertion of a line end and two blanks.
    EXPECT_EQ(got[1], result(2, json::array({edit(2, 0, 2, 0, "  "), edit(2, 6, 2, 6, "\n  ")})));
    const std::string why = dir + "/.editorconfig:7: indent_size: \"wide\" is not one of 1 to 8, tab";
    // Type 1 is the protocol's error message. It is expected ahead of the failed reply, so the
    // order of the two is checked as well.
    EXPECT_EQ(got[2], notice("window/showMessage", {{"type", 1}, {"message", "indro-fmt: " + why}}));
    EXPECT_EQ(got[3], error(3, -32803, (why + "; the document is left as it is").c_str()));
    // The same request as id 2 must give the same edits, so the failure on bad.c left nothing
    // behind that affects a.c.
    EXPECT_EQ(got[4], result(4, got[1]["result"]));
    EXPECT_EQ(got[5], result(5, nullptr));
    EXPECT_EQ(server.finish(), 0);
    EXPECT_EQ(server.err, "");
}

struct EndRow {
    const char* label;
    std::string bytes;  // sent after an initialize request, which must be answered
    // exchange() waits for this many, so a number too high would cost the full wait unless the
    // output ends first.
    std::size_t replies;  // with the one to initialize
    int code;
    std::string err;    // standard error, exactly
};

TEST(LspProtocol, TheStreamEnds) {
    // Where a row's bytes do not stop the server, finish() does, by closing the input: 2 of 100
    // stated bytes leave it 98 short. The limit of 67,108,864 is 64 * 1024 * 1024; the row states
    // one more and sends only two bytes, so the refusal must come from the header alone.
    const EndRow rows[] = {
        {"exit after shutdown", frame(request(2, "shutdown", nullptr)) + frame(notice("exit", nullptr)), 2, 0, ""},
        {"exit without shutdown", frame(notice("exit", nullptr)), 1, 1, ""},
        {"the input ends after shutdown: as exit would", frame(request(2, "shutdown", nullptr)), 2, 0, ""},
        {"the input ends without exit", "", 1, 1, "indro-fmt: the input ended without shutdown and exit\n"},
        {"no Content-Length", "Content-Type: x\r\n\r\n{}", 1, 1,
         "indro-fmt: a message has no Content-Length header; the server stops\n"},
        {"JSON without a header", "{\"jsonrpc\": \"2.0\"}\r\n\r\n", 1, 1,
         "indro-fmt: a message has no Content-Length header; the server stops\n"},
        {"a header line that is not one", "GET / HTTP/1.1\r\n\r\n", 1, 1,
         "indro-fmt: a header line is not \"Name: value\"; the server stops\n"},
        {"header lines ended by LF alone", "Content-Length: 2\n\n{}", 1, 1,
         "indro-fmt: a header line does not end in CR LF; the server stops\n"},
        {"a length longer than the message", "Content-Length: 100\r\n\r\n{}", 1, 1,
         "indro-fmt: the input ended 98 bytes short of the stated Content-Length of 100; the server stops\n"},
        {"a message over the bound", "Content-Length: 67108865\r\n\r\n{}", 1, 1,
         "indro-fmt: a message of 67108865 bytes is over the limit of 67108864 bytes; the server stops\n"},
    };
    for (const EndRow& row : rows) {
        // A new server for each row, as each row brings its process to an end.
        Child server;
        std::vector<json> got =
            server.exchange(frame(request(1, "initialize", {{"capabilities", json::object()}})) + row.bytes, row.replies);
        ASSERT_EQ(got.size(), row.replies) << row.label;
        EXPECT_EQ(got[0]["id"], 1) << row.label;
        // Run before the comparison of `err`, which is complete only when finish() has read the
        // pipe to its end.
        EXPECT_EQ(server.finish(), row.code) << row.label;
        EXPECT_EQ(server.err, row.err) << row.label;
    }
}

}  // namespace
