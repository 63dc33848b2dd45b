// Fuzz target: the language server's message reader and dispatch, and its edits, on
// bytes in memory. The first byte picks what the rest is:
//   0: a raw stream, framed or not, handed to the server loop as it stands;
//   1: JSON bodies, one a line, each framed before the loop reads it, so that the
//      bytes reach the handlers (open a document, change it, format it, ...);
//   2: a text, formatted, with the edits from it to the result checked.
// The properties:
// - the loop ends, with status 0 or 1, and a second run gives the same bytes;
// - standard output holds framed messages and nothing else, each a JSON object of
//   JSON-RPC 2.0 with an id and exactly one of result and error;
// - the edits between a text and its formatted result, applied to the text, give the
//   result; each edit's ends, turned into positions and back, give the same offsets.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "lsp_server.h"

namespace {

using lsp::json;

[[noreturn]] void broken(const char* what, const std::string& detail = std::string()) {
    std::fprintf(stderr, "property broken: %s\n", what);
    if (!detail.empty()) std::fprintf(stderr, "%s\n", detail.substr(0, 2000).c_str());
    std::abort();
}

// Checks that out is framed messages of JSON-RPC replies.
void check_output(const std::string& out) {
    std::size_t i = 0;
    const std::string head = "Content-Length: ";
    while (i < out.size()) {
        if (out.compare(i, head.size(), head) != 0) broken("a byte on standard output that starts no message", out.substr(i));
        std::size_t end = out.find("\r\n\r\n", i);
        if (end == std::string::npos) broken("a header without its end");
        std::size_t n = std::stoul(out.substr(i + head.size(), end - i - head.size()));
        if (end + 4 + n > out.size()) broken("a message shorter than its length");
        json m = json::parse(out.substr(end + 4, n), nullptr, false);
        if (!m.is_object() || m.value("jsonrpc", "") != "2.0" || !m.contains("id"))
            broken("a reply that is not JSON-RPC 2.0", m.dump());
        if (m.contains("result") == m.contains("error")) broken("a reply without exactly one of result and error", m.dump());
        i = end + 4 + n;
    }
}

void serve_twice(const std::string& stream) {
    std::string first;
    for (int run = 0; run < 2; ++run) {
        indro::MemorySource in(stream);
        indro::StringSink out, err;
        int code = lsp::serve(in, out, err, 1 << 16);
        if (code != 0 && code != 1) broken("an exit status other than 0 and 1");
        if (run == 0) {
            check_output(out.text);
            first = out.text;
        } else if (out.text != first) {
            broken("two runs on the same bytes differ");
        }
    }
}

void check_edits(const std::string& text) {
    std::string out;
    indro::Options o;
    if (indro::format(text, out, o).status != indro::Status::done) return;
    std::vector<lsp::Edit> edits = lsp::edits_between(text, out);
    std::string applied;
    std::size_t at = 0;
    for (const lsp::Edit& e : edits) {
        if (e.start < at || e.end < e.start || e.end > text.size()) broken("edits out of order");
        applied.append(text, at, e.start - at);
        applied += e.text;
        at = e.end;
    }
    applied.append(text, at, std::string::npos);
    if (applied != out) broken("the edits do not give the formatted text");
    for (lsp::Units u : {lsp::Units::utf16, lsp::Units::utf8}) {
        lsp::Walker w(text, u);
        for (const lsp::Edit& e : edits)
            for (std::size_t offset : {e.start, e.end}) {
                lsp::Position p = w.at(offset);
                std::size_t back = 0;
                std::string why;
                // A text that is not UTF-8 cannot reach the server; only UTF-8 is held to it.
                if (!lsp::offset_of(text, p, u, back, why) || back != offset) {
                    json valid = text;
                    bool utf8 = true;
                    try {
                        (void)valid.dump();
                    } catch (const json::exception&) {
                        utf8 = false;
                    }
                    if (utf8) broken("an edit's position does not lead back to its offset", why);
                }
            }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 3) {
    case 0: serve_twice(rest); break;
    case 1: {
        std::string stream;
        std::size_t i = 0;
        while (i <= rest.size()) {
            std::size_t k = rest.find('\n', i);
            if (k == std::string::npos) k = rest.size();
            std::string body = rest.substr(i, k - i);
            stream += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
            i = k + 1;
        }
        serve_twice(stream);
        break;
    }
    case 2: check_edits(rest); break;
    }
    return 0;
}
