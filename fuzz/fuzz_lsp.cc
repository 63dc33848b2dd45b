// Fuzz target: the language server's message reader and dispatch, and its edits, on
// bytes in memory. The first byte picks what the rest is (its value modulo 8):
//   0: a raw stream, framed or not, handed to the server loop as it stands;
//   1: JSON bodies, one a line, each framed before the loop reads it, so that the
//      bytes reach the handlers (open a document, change it, format it, ...);
//   2: a text, formatted, with the edits from it to the result checked;
//   3: a message nested deep: two bytes give the levels (up to 262,140), a third where
//      they stand (params, the id, a position, a change's text); then bodies as in 1;
//   4: a didOpen of the rest as a text, then a formatting request of it as long as the
//      body limit, give or take 8 bytes (a string the server does not read fills it);
//   5: a text and changes to it, made in turn by the Splicer and one by one from the
//      start of the text.
// The server formats in its default layout, keep; with the first byte's bit 0x40 set, 2
// formats in the stable layout and 3 and 4 start the server with the stable layout named
// in initializationOptions (0 and 1 name it where their own initialize does).
// With the first byte's high bit set, the streams (0, 1, 3, 4) are served under a
// memory budget that the next byte picks (256 bytes to 128 MB): a block of 4 KiB or
// more that would take the memory held past it fails, as it does when memory runs out;
// smaller blocks may go 1 MiB beyond it, as malloc serves them from memory it holds
// already. (Large blocks fail first in a real process too, and the JSON library's
// destructors allocate: a value destroyed while small blocks fail ends the process.)
// The properties:
// - the loop ends, with status 0 or 1, and a second run gives the same bytes;
// - standard output holds framed messages and nothing else, each a JSON object of
//   JSON-RPC 2.0: a reply with an id and exactly one of result and error, or a
//   window/showMessage notification with a type and a message;
// - after a message nested too deep (3), the server still answers the request after it;
//   a request as long as the limit is answered, one a byte longer ends the stream (4);
// - the edits between a text and its formatted result, applied to the text, give the
//   result; each edit's ends, turned into positions and back, give the same offsets; in
//   the keep layout each edit replaces white space by white space (and drops the bytes 26
//   that end the text);
// - the Splicer makes the same text, and refuses the same change, as one by one (5).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include <sanitizer/lsan_interface.h>

#include "lsp_server.h"

namespace {

// The memory the program holds through operator new, and the budget of a run. Each
// block carries its size in front of it (AddressSanitizer still sees every block, as
// malloc's).
struct Budget {
    bool on = false;
    std::size_t live = 0;   // bytes held
    std::size_t limit = 0;  // while on: the most that may be held in large blocks

    bool refuses(std::size_t n) const {
        std::size_t most = n < (4u << 10) ? limit + (1u << 20) : limit;
        return on && (live > most || n > most - live);
    }
} budget;

// Lifts the budget for the harness's own work (collecting what the server writes,
// which in the program goes to a file descriptor without allocating).
struct Unbudgeted {
    bool was = budget.on;
    Unbudgeted() { budget.on = false; }
    ~Unbudgeted() { budget.on = was; }
};

constexpr std::size_t head_bytes = alignof(std::max_align_t);

}  // namespace

// Every form of operator new and delete that does not take an alignment: the sanitizer's
// run time has its own, which must not meet these blocks.
void* operator new(std::size_t n) {
    if (budget.refuses(n)) throw std::bad_alloc();
    void* p = std::malloc(n + head_bytes);
    if (!p) throw std::bad_alloc();
    *static_cast<std::size_t*>(p) = n;
    budget.live += n;
    return static_cast<char*>(p) + head_bytes;
}
void* operator new[](std::size_t n) { return operator new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    try {
        return operator new(n);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }

void operator delete(void* p) noexcept {
    if (!p) return;
    char* block = static_cast<char*>(p) - head_bytes;
    budget.live -= *reinterpret_cast<std::size_t*>(block);
    std::free(block);
}
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { operator delete(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { operator delete(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { operator delete(p); }

namespace {

using lsp::json;

[[noreturn]] void broken(const char* what, const std::string& detail = std::string()) {
    std::fprintf(stderr, "property broken: %s\n", what);
    if (!detail.empty()) std::fprintf(stderr, "%s\n", detail.substr(0, 2000).c_str());
    std::abort();
}

struct FreeSink : indro::Sink {
    bool write(const char* buf, long n) override {
        Unbudgeted u;
        text.append(buf, static_cast<std::size_t>(n));
        return true;
    }
    std::string text;
};

std::string framed(const std::string& body) {
    return "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Checks that out is framed messages of JSON-RPC replies; counts those with the id
// "probe".
int check_output(const std::string& out) {
    std::size_t i = 0;
    int probes = 0;
    const std::string head = "Content-Length: ";
    while (i < out.size()) {
        if (out.compare(i, head.size(), head) != 0) broken("a byte on standard output that starts no message", out.substr(i));
        std::size_t end = out.find("\r\n\r\n", i);
        if (end == std::string::npos) broken("a header without its end");
        std::size_t n = std::stoul(out.substr(i + head.size(), end - i - head.size()));
        if (end + 4 + n > out.size()) broken("a message shorter than its length");
        json m = json::parse(out.substr(end + 4, n), nullptr, false);
        if (m.is_object() && !m.contains("id") && m.value("method", "") == "window/showMessage") {
            const json& p = m.contains("params") ? m["params"] : json();
            if (m.value("jsonrpc", "") != "2.0" || !p.is_object() || !p.contains("type") || !p["type"].is_number_integer() ||
                !p.contains("message") || !p["message"].is_string())
                broken("a notification that is not a window/showMessage of JSON-RPC 2.0", m.dump());
            i = end + 4 + n;
            continue;
        }
        if (!m.is_object() || m.value("jsonrpc", "") != "2.0" || !m.contains("id"))
            broken("a reply that is not JSON-RPC 2.0", m.dump());
        if (m.contains("result") == m.contains("error")) broken("a reply without exactly one of result and error", m.dump());
        if (m["id"] == "probe") ++probes;
        i = end + 4 + n;
    }
    return probes;
}

// Serves the stream twice (under the budget, when one is given), reading bodies of up
// to `limit` bytes, and checks both runs; returns how many replies had the id "probe".
int serve_twice(const std::string& stream, std::size_t memory = 0, std::size_t limit = 1 << 16) {
    if (memory > 0) {
        // A first run without the budget, so that what the server allocates once in a
        // process is held before both runs that are compared.
        indro::MemorySource in(stream);
        FreeSink out, err;
        lsp::serve(in, out, err, limit);
    }
    std::string first;
    int probes = 0;
    for (int run = 0; run < 2; ++run) {
        indro::MemorySource in(stream);
        FreeSink out, err;
        int code;
        {
            // Under the budget the JSON library leaks the part of a value it was making
            // when an allocation failed; those blocks are not counted as leaks.
            if (memory > 0) __lsan_disable();
            budget.limit = budget.live + memory;
            budget.on = memory > 0;
            code = lsp::serve(in, out, err, limit);
            budget.on = false;
            if (memory > 0) __lsan_enable();
        }
        if (code != 0 && code != 1) broken("an exit status other than 0 and 1");
        if (run == 0) {
            probes = check_output(out.text);
            first = out.text;
        } else if (out.text != first) {
            broken("two runs on the same bytes differ");
        }
    }
    return probes;
}

// Each line of rest framed as a body.
std::string bodies(const std::string& rest) {
    std::string stream;
    std::size_t i = 0;
    while (i <= rest.size()) {
        std::size_t k = rest.find('\n', i);
        if (k == std::string::npos) k = rest.size();
        stream += framed(rest.substr(i, k - i));
        i = k + 1;
    }
    return stream;
}

const std::string initialize = framed("{\"jsonrpc\":\"2.0\",\"id\":0,\"method\":\"initialize\",\"params\":{}}");
const std::string initialize_stable = framed(
    "{\"jsonrpc\":\"2.0\",\"id\":0,\"method\":\"initialize\",\"params\":{\"initializationOptions\":{\"layout\":\"stable\"}}}");
const std::string probe = framed(
    "{\"jsonrpc\":\"2.0\",\"id\":\"probe\",\"method\":\"textDocument/formatting\",\"params\":"
    "{\"textDocument\":{\"uri\":\"file:///probe.c\"},\"options\":{\"tabSize\":4,\"insertSpaces\":true}}}");

// A message whose nest of `levels` arrays or objects stands where `where` says.
std::string deep_message(std::size_t levels, int where, bool objects) {
    std::string open, close;
    open.reserve(levels * 5);
    for (std::size_t i = 0; i < levels; ++i) {
        open += objects ? "{\"a\":" : "[";
        close += objects ? "}" : "]";
    }
    std::string nest = open + "0" + close;
    switch (where) {
    case 0: return "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"textDocument/formatting\",\"params\":" + nest + "}";
    case 1: return "{\"jsonrpc\":\"2.0\",\"id\":" + nest + ",\"method\":\"shutdown\"}";
    case 2:
        return "{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"textDocument/rangeFormatting\",\"params\":{\"textDocument\":"
               "{\"uri\":\"file:///a.c\"},\"range\":{\"start\":{\"line\":" + nest +
               ",\"character\":0},\"end\":{\"line\":0,\"character\":0}},\"options\":{\"tabSize\":4,\"insertSpaces\":true}}}";
    default:
        return "{\"jsonrpc\":\"2.0\",\"method\":\"textDocument/didChange\",\"params\":{\"textDocument\":"
               "{\"uri\":\"file:///a.c\"},\"contentChanges\":[{\"text\":" + nest + "}]}}";
    }
}

// Whether s[from, to) is white space alone, or white space and the bytes 26 that end s
// (end-of-file marks, which the engine drops).
bool white(const std::string& s, std::size_t from, std::size_t to) {
    std::size_t marks = s.size();
    while (marks > 0 && s[marks - 1] == 26) --marks;
    for (std::size_t i = from; i < to; ++i)
        if ((!std::strchr(" \t\n\r\f\v", s[i]) || s[i] == '\0') && i < marks) return false;
    return true;
}

void check_edits(const std::string& text, bool stable) {
    std::string out;
    indro::Options o;
    if (stable) o.layout = indro::Layout::stable;
    if (indro::format(text, out, o).status != indro::Status::done) return;
    std::vector<lsp::Edit> edits = lsp::edits_between(text, out);
    if (!stable)
        for (const lsp::Edit& e : edits)
            if (!white(text, e.start, e.end) || !white(e.text, 0, e.text.size()))
                broken("a keep layout edit changes more than white space",
                       text.substr(e.start, e.end - e.start) + " -> " + e.text);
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

// rest: a text, a zero byte, then changes of five bytes (start line and character,
// end line and character, the length of the new text modulo 8) each followed by the
// new text.
void check_splices(const std::string& rest) {
    std::size_t zero = rest.find('\0');
    if (zero == std::string::npos) return;
    std::string one_by_one = rest.substr(0, zero);
    lsp::Splicer s(one_by_one, lsp::Units::utf16);
    for (std::size_t i = zero + 1; i + 5 <= rest.size();) {
        auto byte = [&](std::size_t k) { return static_cast<long long>(static_cast<unsigned char>(rest[i + k])); };
        lsp::Position a{byte(0) % 32, byte(1) % 32}, b{byte(2) % 32, byte(3) % 32};
        std::string with = rest.substr(i + 5, static_cast<std::size_t>(byte(4) % 8));
        i += 5 + with.size();
        std::size_t x = 0, y = 0;
        std::string why, why_s;
        bool ok = lsp::offset_of(one_by_one, a, lsp::Units::utf16, x, why) &&
                  lsp::offset_of(one_by_one, b, lsp::Units::utf16, y, why);
        if (ok && y < x) {
            ok = false;
            why = "a range ends before it starts";
        }
        if (ok) one_by_one.replace(x, y - x, with);
        if (s.replace(a, b, with, why_s) != ok || why_s != why) broken("the Splicer refuses otherwise", why + " / " + why_s);
        if (!ok) break;
    }
    if (s.take() != one_by_one) broken("the Splicer makes another text than one change at a time");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::size_t skip = 1, memory = 0;
    if ((data[0] & 0x80) && size > 1) {
        memory = std::size_t(256) << (data[1] % 20);
        skip = 2;
    }
    std::string rest(reinterpret_cast<const char*>(data) + skip, size - skip);
    const bool stable = data[0] & 0x40;
    switch (data[0] % 8) {
    case 0: serve_twice(rest, memory); break;
    case 1: serve_twice(bodies(rest), memory); break;
    case 2: check_edits(rest, stable); break;
    case 3: {
        if (rest.size() < 3) return 0;
        std::size_t levels = (static_cast<std::size_t>(static_cast<unsigned char>(rest[0])) << 8 |
                              static_cast<unsigned char>(rest[1])) * 4;
        int where = static_cast<unsigned char>(rest[2]) % 4;
        bool objects = static_cast<unsigned char>(rest[2]) & 4;
        std::string stream = (stable ? initialize_stable : initialize) + framed(deep_message(levels, where, objects)) +
                             probe + bodies(rest.substr(3));
        if (serve_twice(stream, memory, 4 << 20) == 0 && memory == 0) broken("no answer to the request after a deep message");
        break;
    }
    case 4: {
        if (rest.empty()) return 0;
        const std::size_t limit = 1 << 16;
        std::string text = json(rest.substr(1)).dump(-1, ' ', false, json::error_handler_t::replace);
        std::string open = "{\"jsonrpc\":\"2.0\",\"method\":\"textDocument/didOpen\",\"params\":{\"textDocument\":"
                           "{\"uri\":\"file:///probe.c\",\"version\":1,\"text\":" + text + "}}}";
        std::string body = "{\"jsonrpc\":\"2.0\",\"id\":\"probe\",\"method\":\"textDocument/formatting\",\"params\":"
                           "{\"textDocument\":{\"uri\":\"file:///probe.c\"},\"options\":{\"tabSize\":4,\"insertSpaces\":true},"
                           "\"x\":\"";
        std::size_t want = limit - 8 + static_cast<unsigned char>(rest[0]) % 17;
        body.append(want - body.size() - 3, 'x');
        body += "\"}}";
        int probes = serve_twice((stable ? initialize_stable : initialize) + framed(open) + framed(body), memory);
        if (memory == 0 && probes != (want <= limit ? 1 : 0))
            broken(want <= limit ? "no answer to a request as long as the limit" : "a request over the limit was read");
        break;
    }
    case 5: check_splices(rest); break;
    default: break;
    }
    return 0;
}
