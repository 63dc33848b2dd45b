// indro-fmt --lsp through pipes, as an editor drives it: a table of exchanges in one
// session, each followed by a request the server must still answer, and the faults of
// the stream, each in a session of its own that must end with status 1.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using json = nlohmann::json;

std::string raw(const std::string& body) {
    return "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string frame(const json& m) { return raw(m.dump()); }

// The server as a child process with its three standard streams on pipes.
struct Child {
    pid_t pid = -1;
    int to = -1, from = -1, errs = -1;
    std::string out;     // standard output not yet taken as messages
    std::string err;     // all of standard error
    bool out_ended = false;

    Child() {
        signal(SIGPIPE, SIG_IGN);
        int a[2], b[2], c[2];
        if (pipe(a) != 0 || pipe(b) != 0 || pipe(c) != 0) return;
        pid = fork();
        if (pid == 0) {
            dup2(a[0], 0);
            dup2(b[1], 1);
            dup2(c[1], 2);
            for (int fd : {a[0], a[1], b[0], b[1], c[0], c[1]}) close(fd);
            execl(INDRO_FMT_EXE, INDRO_FMT_EXE, "--lsp", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(a[0]);
        close(b[1]);
        close(c[1]);
        to = a[1];
        from = b[0];
        errs = c[0];
        fcntl(to, F_SETFL, O_NONBLOCK);
    }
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
        std::size_t end = out.find("\r\n\r\n");
        if (end == std::string::npos) {
            EXPECT_EQ(out.substr(0, std::min(out.size(), head.size())), head.substr(0, std::min(out.size(), head.size())));
            return false;
        }
        EXPECT_EQ(out.compare(0, head.size(), head), 0) << "not a message on standard output: " << out.substr(0, 80);
        std::size_t n = std::stoul(out.substr(head.size(), end - head.size()));
        if (out.size() < end + 4 + n) return false;
        m = json::parse(out.substr(end + 4, n));
        out.erase(0, end + 4 + n);
        return true;
    }

    // Writes bytes while reading, until `want` messages have come (or the output ends).
    std::vector<json> exchange(const std::string& bytes, std::size_t want) {
        std::vector<json> got;
        std::size_t sent = 0;
        json m;
        while (take(m)) got.push_back(m);
        while (got.size() < want || sent < bytes.size()) {
            pollfd p[3] = {{from, POLLIN, 0}, {errs, POLLIN, 0}, {to, POLLOUT, 0}};
            int n = sent < bytes.size() ? 3 : 2;
            if (poll(p, static_cast<nfds_t>(n), 20000) <= 0) {
                ADD_FAILURE() << "the server did not answer within 20 s";
                break;
            }
            if (n == 3 && (p[2].revents & (POLLOUT | POLLERR))) {
                ssize_t k = write(to, bytes.data() + sent, std::min<std::size_t>(bytes.size() - sent, 1 << 16));
                if (k < 0 && errno != EAGAIN) sent = bytes.size();
                if (k > 0) sent += static_cast<std::size_t>(k);
            }
            if (p[1].revents) drain(errs, err);
            if (p[0].revents) {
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
        ssize_t k = read(fd, buf, sizeof buf);
        if (k > 0) into.append(buf, static_cast<std::size_t>(k));
        return k > 0;
    }

    // Closes standard input, reads everything left and returns the exit status.
    int finish() {
        close(to);
        to = -1;
        while (!out_ended) {
            exchange("", 1);
            if (!out_ended) ADD_FAILURE() << "a message after the end: " << out;
        }
        while (drain(errs, err)) {
        }
        int status = 0;
        waitpid(pid, &status, 0);
        pid = -1;
        EXPECT_EQ(out, "") << "bytes on standard output that are no message";
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
};

// Compares a reply with the one written here; a message written as "text..." only
// has to begin with text.
bool matches(const json& want, const json& got) {
    if (want.is_string() && got.is_string()) {
        std::string w = want.get<std::string>();
        if (w.size() >= 3 && w.compare(w.size() - 3, 3, "...") == 0)
            return got.get<std::string>().compare(0, w.size() - 3, w, 0, w.size() - 3) == 0;
        return w == got.get<std::string>();
    }
    if (want.is_object() && got.is_object()) {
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
    return want == got;
}

json request(json id, const char* method, json params) {
    return {{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}};
}

json notice(const char* method, json params) { return {{"jsonrpc", "2.0"}, {"method", method}, {"params", params}}; }

json result(json id, json r) { return {{"jsonrpc", "2.0"}, {"id", id}, {"result", r}}; }

json error(json id, int code, const char* message) {
    return {{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", message}}}};
}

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

json formatting(json id, const char* name) {
    return request(id, "textDocument/formatting", {{"textDocument", doc(name)}, {"options", spaces4}});
}

struct Row {
    const char* label;
    std::string bytes;       // what the editor sends
    std::vector<json> want;  // the replies, in order
};

// The probe: a request every row is followed by, which the server must still answer.
const std::string probe_text = "f()\n{\nx = 1;\n}\n";
const json probe_reply = result("probe", json::array({edit(2, 0, 2, 0, "    ")}));

TEST(LspProtocol, ASessionOfRows) {
    // A document of 10 MB, formatted but for its last function.
    std::string big;
    const std::string unit = "f()\n{\n    x = 1;\n}\n";
    const long long units = 10 * 1000 * 1000 / static_cast<long long>(unit.size()) + 1;
    big.reserve(static_cast<std::size_t>(units) * unit.size() + 20);
    for (long long i = 0; i < units; ++i) big += unit;
    big += "g()\n{\ny = 2;\n}\n";
    const long long g_body = 4 * units + 2;  // the line of "y = 2;"

    std::string thousand;
    std::vector<json> thousand_replies;
    for (int i = 0; i < 1000; ++i) {
        thousand += frame(formatting(i, "probe.c"));
        thousand_replies.push_back(result(i, json::array({edit(2, 0, 2, 0, "    ")})));
    }

    const json capabilities = {
        {"positionEncoding", "utf-16"},
        {"textDocumentSync", {{"openClose", true}, {"change", 2}}},
        {"documentFormattingProvider", true},
        {"documentRangeFormattingProvider", {{"rangesSupport", true}}},
        {"documentOnTypeFormattingProvider", {{"firstTriggerCharacter", "}"}, {"moreTriggerCharacter", {";", "\n"}}}}};

    const std::string face = "\xf0\x9f\x98\x80", e_acute = "\xc3\xa9";
    const Row rows[] = {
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
        {"UTF-16 positions after e acute and a face (two units)",
         frame(open("u.c", "f()\n{\ns = \"" + e_acute + face + "\";t = 2;\n}\n")) + frame(formatting(6, "u.c")),
         {result(6, json::array({edit(2, 0, 2, 0, "    "), edit(2, 10, 2, 10, "\n    ")}))}},
        {"an incremental change over e acute and the face, by UTF-16 units",
         frame(notice("textDocument/didChange",
                      {{"textDocument", {{"uri", "file:///u.c"}, {"version", 2}}},
                       {"contentChanges", {{{"range", range(2, 5, 2, 8)}, {"text", "\xc3\xbc"}},
                                           {{"range", range(0, 0, 0, 0)}, {"text", "int "}}}}})) +
             frame(formatting(7, "u.c")),
         {result(7, json::array({edit(2, 0, 2, 0, "    "), edit(2, 8, 2, 8, "\n    ")}))}},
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
         frame(open("crlf.c", "f()\r\n{\r\nx = 1;y = 2;\r\n}\r\n")) + frame(formatting(12, "crlf.c")),
         {result(12, json::array({edit(2, 0, 2, 0, "    "), edit(2, 6, 2, 6, "\r\n    ")}))}},
        {"typing } re-indents that line alone",
         frame(open("t.c", "f()\n{\nif (a) {\nx = 1;\n}\n}\n")) +
             frame(request(13, "textDocument/onTypeFormatting",
                           {{"textDocument", doc("t.c")}, {"position", pos(4, 1)}, {"ch", "}"}, {"options", spaces4}})),
         {result(13, json::array({edit(4, 0, 4, 0, "    ")}))}},
        {"1,000 requests in a row", thousand, thousand_replies},
        {"a 10 MB document", frame(open("big.c", big)) + frame(formatting(14, "big.c")),
         {result(14, json::array({edit(g_body, 0, g_body, 0, "    ")}))}},
        {"an incremental change at its end",
         frame(notice("textDocument/didChange", {{"textDocument", {{"uri", "file:///big.c"}, {"version", 2}}},
                                                 {"contentChanges", json::array({{{"range", range(g_body, 0, g_body, 0)},
                                                                                   {"text", "  "}}})}})) +
             frame(formatting(15, "big.c")),
         {result(15, json::array({edit(g_body, 2, g_body, 2, "  ")}))}},
    };
    Child server;
    for (const Row& row : rows) {
        std::vector<json> got = server.exchange(row.bytes + frame(formatting("probe", "probe.c")), row.want.size() + 1);
        ASSERT_EQ(got.size(), row.want.size() + 1) << row.label;
        for (std::size_t i = 0; i < row.want.size(); ++i)
            EXPECT_TRUE(matches(row.want[i], got[i])) << row.label << "\n want " << row.want[i].dump().substr(0, 300)
                                                      << "\n got  " << got[i].dump().substr(0, 300);
        bool first = row.label == rows[0].label;
        json probe = first ? json(error("probe", -32002, "the server is not initialized: send initialize first"))
                           : probe_reply;
        EXPECT_EQ(got.back(), probe) << "the request after: " << row.label;
    }
    std::vector<json> end = server.exchange(
        frame(request(16, "shutdown", nullptr)) + frame(formatting(17, "probe.c")) + frame(notice("exit", nullptr)), 2);
    ASSERT_EQ(end.size(), 2u);
    EXPECT_EQ(end[0], result(16, nullptr));
    EXPECT_EQ(end[1], error(17, -32600, "the server is shut down; only exit is taken"));
    EXPECT_EQ(server.finish(), 0);
    EXPECT_EQ(server.err, "");
}

struct EndRow {
    const char* label;
    std::string bytes;  // sent after an initialize request, which must be answered
    std::size_t replies;  // with the one to initialize
    int code;
    std::string err;    // standard error, exactly
};

TEST(LspProtocol, TheStreamEnds) {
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
        Child server;
        std::vector<json> got =
            server.exchange(frame(request(1, "initialize", {{"capabilities", json::object()}})) + row.bytes, row.replies);
        ASSERT_EQ(got.size(), row.replies) << row.label;
        EXPECT_EQ(got[0]["id"], 1) << row.label;
        EXPECT_EQ(server.finish(), row.code) << row.label;
        EXPECT_EQ(server.err, row.err) << row.label;
    }
}

}  // namespace
