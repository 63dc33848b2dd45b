// The handlers of the language server and its loop. A handler reads its parameters
// through small accessors that throw a Fault, which becomes the request's error reply;
// the documents are formatted whole, in the keep layout unless the client or the
// document's .editorconfig names another, through the public calls.
#include "lsp_server.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <memory>
#include <new>

#include "editorconfig.h"
#include "format.h"

namespace lsp {

namespace {

// A request that cannot be answered: its error code and message.
struct Fault {
    int code;
    std::string message;
};

[[noreturn]] void fail(int code, const std::string& message) { throw Fault{code, message}; }

std::string error_reply(const json& id, int code, const std::string& message) {
    // A message may quote bytes of a body that was not UTF-8 (a parse error shows
    // where it stopped): those become U+FFFD rather than an invalid reply.
    return json{{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", message}}}}.dump(
        -1, ' ', false, json::error_handler_t::replace);
}

// A string as JSON text. The text is UTF-8 (it came in as JSON), so bytes from 0x80 on
// stand as they are.
void append_string(std::string& out, const std::string& s) {
    static const char hex[] = "0123456789abcdef";
    out += '"';
    for (char ch : s) {
        switch (ch) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (static_cast<unsigned char>(ch) < 0x20) {
                out += "\\u00";
                out += hex[(ch >> 4) & 0xF];
                out += hex[ch & 0xF];
            } else {
                out += ch;
            }
        }
    }
    out += '"';
}

const json& member(const json& obj, const char* name, const char* where) {
    if (!obj.is_object() || !obj.contains(name)) fail(invalid_params, std::string(where) + " has no \"" + name + "\"");
    return obj[name];
}

const json& object_of(const json& obj, const char* name, const char* where) {
    const json& v = member(obj, name, where);
    if (!v.is_object()) fail(invalid_params, std::string(where) + "." + name + " is not an object");
    return v;
}

std::string string_of(const json& obj, const char* name, const char* where) {
    const json& v = member(obj, name, where);
    if (!v.is_string()) fail(invalid_params, std::string(where) + "." + name + " is not a string");
    return v.get<std::string>();
}

long long integer_of(const json& obj, const char* name, const char* where) {
    const json& v = member(obj, name, where);
    if (!v.is_number_integer()) fail(invalid_params, std::string(where) + "." + name + " is not an integer");
    if (v.is_number_unsigned() && v.get<unsigned long long>() > LLONG_MAX)
        fail(invalid_params, std::string(where) + "." + name + " is out of range: " + v.dump());
    return v.get<long long>();
}

bool bool_of(const json& obj, const char* name, const char* where) {
    const json& v = member(obj, name, where);
    if (!v.is_boolean()) fail(invalid_params, std::string(where) + "." + name + " is not true or false");
    return v.get<bool>();
}

Position position_of(const json& obj, const char* name, const char* where) {
    const json& p = object_of(obj, name, where);
    Position pos;
    pos.line = integer_of(p, "line", "a position");
    pos.character = integer_of(p, "character", "a position");
    return pos;
}

std::size_t offset_at(const std::string& text, const Position& p, Units u) {
    std::size_t offset = 0;
    std::string why;
    if (!offset_of(text, p, u, offset, why)) fail(invalid_params, why);
    return offset;
}

// The start and end offsets of a Range, checked against the text.
void range_of(const json& range, const std::string& text, Units u, std::size_t& a, std::size_t& b,
              Position& start, Position& end) {
    if (!range.is_object()) fail(invalid_params, "a range is not an object");
    start = position_of(range, "start", "a range");
    end = position_of(range, "end", "a range");
    a = offset_at(text, start, u);
    b = offset_at(text, end, u);
    if (b < a) fail(invalid_params, "a range ends before it starts");
}

// The file a document's URI names: a file: URI on this machine, its escapes decoded;
// empty for any other (an unsaved buffer, another host, a name with a NUL in it).
std::string path_of(const std::string& uri) {
    static const char scheme[] = "file://";
    if (uri.size() < 7) return std::string();
    for (std::size_t i = 0; i < 7; ++i)
        if (std::tolower(static_cast<unsigned char>(uri[i])) != scheme[i]) return std::string();
    std::size_t slash = uri.find('/', 7);
    if (slash == std::string::npos) return std::string();
    std::string host = uri.substr(7, slash - 7);
    if (!host.empty() && host != "localhost") return std::string();
    std::string path;
    for (std::size_t i = slash; i < uri.size() && uri[i] != '?' && uri[i] != '#'; ++i) {
        int hi = 0, lo = 0;
        auto hex = [](char ch, int& v) {
            if (!std::isxdigit(static_cast<unsigned char>(ch))) return false;
            v = ch <= '9' ? ch - '0' : (std::tolower(static_cast<unsigned char>(ch)) - 'a' + 10);
            return true;
        };
        if (uri[i] == '%' && i + 2 < uri.size() && hex(uri[i + 1], hi) && hex(uri[i + 2], lo)) {
            path += static_cast<char>(hi * 16 + lo);
            i += 2;
        } else {
            path += uri[i];
        }
    }
    if (path.find('\0') != std::string::npos) return std::string();
#ifdef _WIN32
    // file:///C:/dir/a.c names C:/dir/a.c.
    if (path.size() > 2 && path[2] == ':' && std::isalpha(static_cast<unsigned char>(path[1]))) path.erase(0, 1);
#endif
    return path;
}

// The language a languageId names, where the document's name does not tell.
indro::Language language_of(const std::string& id) {
    if (id == "java") return indro::Language::java;
    if (id == "c" || id == "cpp") return indro::Language::c;
    return indro::Language::guess;
}

// The layout a value of the "layout" setting names; false for any other value.
bool layout_named(const json& v, indro::Layout& layout) {
    if (v == "keep") layout = indro::Layout::keep;
    else if (v == "stable" || v == "indro") layout = indro::Layout::stable;
    else return false;
    return true;
}

// What an exception of the JSON library says, without its "[json.exception...] ".
std::string said(const std::exception& e) {
    std::string what = e.what();
    std::size_t at = what.find("] ");
    return at == std::string::npos ? what : what.substr(at + 2);
}

// True when the arrays and objects of a body nest deeper than depth_limit, counted over
// its bytes: the value read from it is copied, compared and written by calls that
// recurse once per level, which a deep enough value would run out of stack.
bool too_deep(const std::string& body) {
    int depth = 0;
    bool quoted = false;
    for (std::size_t i = 0; i < body.size(); ++i) {
        char ch = body[i];
        if (quoted) {
            if (ch == '\\') ++i;
            else if (ch == '"') quoted = false;
        } else if (ch == '"') {
            quoted = true;
        } else if (ch == '[' || ch == '{') {
            if (++depth > depth_limit) return true;
        } else if (ch == ']' || ch == '}') {
            --depth;
        }
    }
    return false;
}

// The line end that format_lines counts lines by: LF, or CR in a text without any LF.
char line_end_of(const std::string& text) { return text.find('\n') != std::string::npos ? '\n' : '\r'; }

// Decision: a text that does not end in a line end keeps its last line without one.
// The layout ends every line it writes, but the editor keeps the last line's end
// itself (Neovim, with 'fixeol', writes one of its own): an edit that added it would
// give the file an empty last line.
void keep_last_end(const std::string& text, std::string& out) {
    if (text.empty() || text.back() == '\n' || text.back() == '\r') return;
    if (!out.empty() && out.back() == '\n') out.pop_back();
    if (!out.empty() && out.back() == '\r') out.pop_back();
}

const char* const no_memory = "there is not enough memory for this request; every document is left as it was";

void format_or_fail(const std::string& text, std::string& out, const indro::Options& o,
                    const std::vector<indro::LineRange>* ranges) {
    indro::Outcome r = ranges ? indro::format_lines_marked(text, *ranges, out, o) : indro::format_marked(text, out, o);
    if (r.status != indro::Status::done)
        fail(request_failed, "the document cannot be formatted: " + indro_fmt::describe(r, "") + "; it is left as it is");
}

}  // namespace

std::vector<std::string> Server::handle_body(const std::string& body) {
    if (too_deep(body))
        return {error_reply(nullptr, invalid_request,
                            "the message nests deeper than " + std::to_string(depth_limit) + " levels")};
    json message;
    try {
        message = json::parse(body);
    } catch (const json::parse_error& e) {
        return {error_reply(nullptr, parse_error, "the message is not JSON: " + said(e))};
    } catch (const json::out_of_range& e) {
        return {error_reply(nullptr, parse_error, "the message holds a number out of range: " + said(e))};
    } catch (const json::exception& e) {
        return {error_reply(nullptr, parse_error, "the message cannot be read: " + said(e))};
    } catch (const std::bad_alloc&) {
        return {error_reply(nullptr, request_failed, "there is not enough memory to read the message")};
    }
    return handle(message);
}

std::vector<std::string> Server::handle(const json& m) {
    if (!m.is_object()) return {error_reply(nullptr, invalid_request, "a message must be a JSON object")};
    static const json none = nullptr, no_params = json::object();
    bool has_id = m.contains("id");
    const json& id = has_id ? m["id"] : none;
    if (has_id && !id.is_number_integer() && !id.is_string())
        return {error_reply(nullptr, invalid_request, "the id of a request must be an integer or a string")};
    if (!m.contains("jsonrpc") || m["jsonrpc"] != "2.0")
        return {error_reply(id, invalid_request, "the message is not JSON-RPC 2.0 (\"jsonrpc\": \"2.0\" is missing)")};
    if (!m.contains("method")) {
        // A response to a request of ours: this server sends none, so there is nothing to do.
        if (has_id && (m.contains("result") || m.contains("error"))) return {};
        return {error_reply(id, invalid_request, "the message has no method")};
    }
    if (!m["method"].is_string()) return {error_reply(id, invalid_request, "the method is not a string")};
    std::string method = m["method"].get<std::string>();
    // Decision: "params": null, which some clients send for the methods that take
    // none, is read as no params.
    const json& params = m.contains("params") && !m["params"].is_null() ? m["params"] : no_params;
    if (!params.is_object() && !params.is_array())
        return {error_reply(id, invalid_request, "params must be an object or an array")};
    outbox.clear();
    if (!has_id) {
        try {
            notification(method, params);
        } catch (const Fault& f) {
            notes += "indro-fmt: " + method + ": " + f.message + "\n";
        } catch (const std::bad_alloc&) {
            notes += "indro-fmt: " + method + ": there is not enough memory for it\n";
        } catch (const std::exception& e) {
            notes += "indro-fmt: " + method + ": " + e.what() + "\n";
        }
        return std::move(outbox);
    }
    std::string reply;
    try {
        reply = "{\"jsonrpc\":\"2.0\",\"id\":" + id.dump() + ",\"result\":" + request(method, params) + "}";
    } catch (const Fault& f) {
        reply = error_reply(id, f.code, f.message);
    } catch (const std::bad_alloc&) {
        reply = error_reply(id, request_failed, no_memory);
    } catch (const std::exception& e) {
        reply = error_reply(id, internal_error, e.what());
    }
    // Decision: the server's notifications go before the reply, so that a client that
    // waits for the reply and then moves on (a format before saving) has them.
    std::vector<std::string> replies = std::move(outbox);
    outbox.clear();
    replies.push_back(std::move(reply));
    return replies;
}

void Server::show(int type, const std::string& message) {
    outbox.push_back(json{{"jsonrpc", "2.0"},
                          {"method", "window/showMessage"},
                          {"params", {{"type", type}, {"message", message}}}}
                         .dump(-1, ' ', false, json::error_handler_t::replace));
}

// Decision: a bad layout setting does not stop the server: the user is shown what is
// wrong, and the layout stays as it was (keep, at first).
void Server::take_layout(const json& settings, const char* where) {
    if (!settings.is_object()) return;
    const json* v = nullptr;
    std::string name = std::string(where) + ".layout";
    if (settings.contains("layout")) {
        v = &settings["layout"];
    } else if (settings.contains("indro-fmt") && settings["indro-fmt"].is_object() &&
               settings["indro-fmt"].contains("layout")) {
        v = &settings["indro-fmt"]["layout"];
        name = std::string(where) + "[\"indro-fmt\"].layout";
    }
    if (!v || v->is_null()) return;
    if (!layout_named(*v, layout))
        show(1, "indro-fmt: " + name + ": " + v->dump(-1, ' ', false, json::error_handler_t::replace) +
                    " is not one of \"keep\", \"stable\"; the " +
                    (layout == indro::Layout::keep ? "keep" : "stable") + " layout stays");
}

std::string Server::request(const std::string& method, const json& params) {
    if (method == "exit") fail(invalid_request, "exit is a notification: send it without an id");
    if (state == State::shut_down) fail(invalid_request, "the server is shut down; only exit is taken");
    if (method == "initialize") {
        if (state == State::running) fail(invalid_request, "initialize was received already");
        return initialize(params).dump();
    }
    if (state == State::waiting) fail(not_initialized, "the server is not initialized: send initialize first");
    if (method == "shutdown") {
        state = State::shut_down;
        return "null";
    }
    if (method == "textDocument/formatting") return format_document(params);
    if (method == "textDocument/rangeFormatting")
        return format_ranges(params, json::array({member(params, "range", "params")}));
    if (method == "textDocument/rangesFormatting") return format_ranges(params, member(params, "ranges", "params"));
    if (method == "textDocument/onTypeFormatting") return format_on_type(params);
    fail(method_not_found, "unknown method: " + method);
}

void Server::notification(const std::string& method, const json& params) {
    if (method == "exit") {
        exited = true;
        exit_code = state == State::shut_down ? 0 : 1;
        return;
    }
    // Before initialize and after shutdown, notifications are dropped; $/ ones and
    // those this server does not know are ignored at any time.
    if (state != State::running) return;
    if (method == "textDocument/didOpen") open(params);
    else if (method == "textDocument/didChange") change(params);
    else if (method == "textDocument/didClose")
        docs.erase(string_of(object_of(params, "textDocument", "params"), "uri", "textDocument"));
    else if (method == "workspace/didChangeConfiguration" && params.is_object() && params.contains("settings"))
        take_layout(params["settings"], "settings");
}

json Server::initialize(const json& params) {
    if (!params.is_object()) fail(invalid_params, "the params of initialize are not an object");
    units = Units::utf16;
    const json* at = &params;
    for (const char* key : {"capabilities", "general", "positionEncodings"})
        at = at && at->is_object() && at->contains(key) ? &(*at)[key] : nullptr;
    if (at && at->is_array())
        for (const json& e : *at)
            if (e == "utf-8") units = Units::utf8;
    layout = indro::Layout::keep;
    if (params.contains("initializationOptions")) take_layout(params["initializationOptions"], "initializationOptions");
    state = State::running;
    return {{"capabilities",
             {{"positionEncoding", units == Units::utf8 ? "utf-8" : "utf-16"},
              {"textDocumentSync", {{"openClose", true}, {"change", 2}}},
              {"documentFormattingProvider", true},
              {"documentRangeFormattingProvider", {{"rangesSupport", true}}},
              {"documentOnTypeFormattingProvider",
               {{"firstTriggerCharacter", "}"}, {"moreTriggerCharacter", {";", "\n"}}}}}},
            {"serverInfo", {{"name", "indro-fmt"}, {"version", INDRO_VERSION}}}};
}

Document& Server::document(const json& params) {
    std::string uri = string_of(object_of(params, "textDocument", "params"), "uri", "textDocument");
    auto it = docs.find(uri);
    if (it == docs.end()) fail(invalid_params, "unknown document: " + uri + " (it was not opened)");
    if (!it->second.broken.empty()) fail(request_failed, it->second.broken);
    return it->second;
}

void Server::open(const json& params) {
    const json& td = object_of(params, "textDocument", "params");
    std::string uri = string_of(td, "uri", "textDocument");
    Document d;
    try {
        d.text = string_of(td, "text", "textDocument");
    } catch (const std::bad_alloc&) {
        // The editor holds a text this copy does not: one kept from before would mislead.
        docs[uri].broken = "the document could not be held (not enough memory); close and reopen it";
        throw;
    }
    d.version = integer_of(td, "version", "textDocument");
    d.path = path_of(uri);
    if (td.contains("languageId") && td["languageId"].is_string()) d.language = language_of(td["languageId"].get<std::string>());
    docs[uri] = std::move(d);
}

void Server::change(const json& params) {
    const json& td = object_of(params, "textDocument", "params");
    std::string uri = string_of(td, "uri", "textDocument");
    auto it = docs.find(uri);
    if (it == docs.end()) fail(invalid_params, "unknown document: " + uri + " (it was not opened)");
    Document& d = it->second;
    const json& changes = member(params, "contentChanges", "params");
    if (!changes.is_array()) fail(invalid_params, "params.contentChanges is not an array");
    // The changes with a range go through one Splicer, which holds the text meanwhile.
    std::unique_ptr<Splicer> s;
    auto settle = [&] {
        if (s) d.text = s->take();
        s.reset();
    };
    try {
        for (const json& c : changes) {
            std::string text = string_of(c, "text", "a change");
            if (!c.contains("range")) {
                s.reset();
                d.text = std::move(text);
                d.broken.clear();
                continue;
            }
            if (!d.broken.empty()) continue;
            const json& range = c["range"];
            if (!range.is_object()) fail(invalid_params, "a range is not an object");
            Position start = position_of(range, "start", "a range"), end = position_of(range, "end", "a range");
            if (!s) s.reset(new Splicer(std::move(d.text), units));
            std::string why;
            if (!s->replace(start, end, text, why)) fail(invalid_params, why);
        }
        settle();
    } catch (const Fault& f) {
        settle();
        // Decision: once a change cannot be applied, the editor's text and this copy
        // differ; formatting is refused until the editor sends the whole text again.
        d.broken = "the document is out of step with the editor after a change it could not apply (" +
                   f.message + "); close and reopen it";
        throw Fault{f.code, uri + ": " + d.broken};
    } catch (const std::bad_alloc&) {
        settle();
        d.broken = "the document is out of step with the editor after a change it had not the memory for; "
                   "close and reopen it";
        throw;
    }
    if (td.contains("version") && td["version"].is_number_integer()) d.version = td["version"].get<long long>();
}

std::string Server::edits_text(const std::string& text, const std::vector<Edit>& edits) const {
    // Written out directly: a document of many lines can have as many edits.
    std::string out = "[";
    Walker w(text, units);
    for (const Edit& e : edits) {
        Position a = w.at(e.start), b = w.at(e.end);
        if (out.size() > 1) out += ',';
        out += "{\"range\":{\"start\":{\"line\":" + std::to_string(a.line) +
               ",\"character\":" + std::to_string(a.character) + "},\"end\":{\"line\":" +
               std::to_string(b.line) + ",\"character\":" + std::to_string(b.character) + "}},\"newText\":";
        append_string(out, e.text);
        out += '}';
    }
    return out + "]";
}

// The engine's options for a request on d: the settings of d's .editorconfig files, and
// for what they leave unsaid the client's layout and the request's FormattingOptions.
// Decision: the project's file wins over the editor's options, which every request
// carries whether the user chose them or not: a team's .editorconfig gives every member
// the same layout. A bad value in it fails the request and is shown to the user once
// (until the settings are good again or the fault changes).
indro::Options Server::options_of(Document& d, const json& params) {
    const json& fo = object_of(params, "options", "params");
    bool spaces = bool_of(fo, "insertSpaces", "options");
    indro_fmt::Options opt;
    opt.layout = layout;
    indro::Options o = indro_fmt::engine_options(opt, d.path);
    if (o.language == indro::Language::guess) o.language = d.language;
    o.tabs = !spaces;
    o.indent = 0;  // none yet: the file's, else the editor's
    std::string why;
    if (!d.path.empty() && !indro_fmt::editorconfig_settings(d.path, opt, o, why)) {
        if (why != d.shown) show(1, "indro-fmt: " + why);
        d.shown = why;
        fail(request_failed, why + "; the document is left as it is");
    }
    d.shown.clear();
    if (o.indent == 0) {
        if (o.tabs) {
            // One tab per level: of the file's tab_width in the keep layout, which reads
            // and writes tabs at it; else 8 columns, shown at the editor's own width.
            o.indent = o.layout == indro::Layout::keep && o.tab_width <= 8 ? o.tab_width : 8;
        } else {
            long long size = integer_of(fo, "tabSize", "options");
            if (size < 1 || size > 8)
                fail(invalid_params, "tabSize " + std::to_string(size) + " is outside 1 to 8, the columns a level can have");
            o.indent = static_cast<int>(size);
        }
    }
    return o;
}

std::string Server::format_document(const json& params) {
    Document& d = document(params);
    indro::Options o = options_of(d, params);
    std::string out;
    format_or_fail(d.text, out, o, nullptr);
    keep_last_end(d.text, out);
    return edits_text(d.text, edits_between(d.text, out));
}

std::string Server::format_ranges(const json& params, const json& ranges) {
    Document& d = document(params);
    indro::Options o = options_of(d, params);
    if (!ranges.is_array()) fail(invalid_params, "params.ranges is not an array");
    // Decision: the lines handed to format_lines are its own, which end only at the
    // text's line end (LF, or CR in a text without LF), as editors and git count them.
    // A lone CR elsewhere ends a line for the protocol but lies inside one of those, so
    // a range that reaches it takes that whole line. The lines are counted from 1; the
    // empty line after the last line end is none of them.
    const std::string& t = d.text;
    char e = line_end_of(t);
    long long count = static_cast<long long>(std::count(t.begin(), t.end(), e));
    if (!t.empty() && t.back() != e) ++count;
    auto line_at = [&](std::size_t offset) {
        return 1 + static_cast<long long>(std::count(t.begin(), t.begin() + static_cast<std::ptrdiff_t>(offset), e));
    };
    std::vector<indro::LineRange> lines;
    for (const json& r : ranges) {
        std::size_t a = 0, b = 0;
        Position start, end;
        range_of(r, t, units, a, b, start, end);
        long long first = line_at(a);
        // A range that ends at the start of a line leaves that line out.
        long long last = end.character == 0 && end.line > start.line ? line_at(b - 1) : line_at(b);
        if (first > count) continue;
        lines.push_back({static_cast<long>(first), static_cast<long>(std::min(last, count))});
    }
    if (lines.empty()) return "[]";
    std::string out;
    format_or_fail(t, out, o, &lines);
    keep_last_end(t, out);
    return edits_text(t, edits_between(t, out));
}

std::string Server::format_on_type(const json& params) {
    Document& d = document(params);
    indro::Options o = options_of(d, params);
    Position p = position_of(params, "position", "params");
    offset_at(d.text, p, units);
    std::string ch = string_of(params, "ch", "params");
    // Decision: after a line end the line just typed on is the one it ended; the new
    // line is still blank and there is nothing to indent on it.
    long long line = ch == "\n" ? p.line - 1 : p.line;
    if (line < 0) return "[]";
    std::string out;
    format_or_fail(d.text, out, o, nullptr);
    return edits_text(d.text, indent_edit(d.text, out, line));
}

int serve(indro::Source& in, indro::Sink& out, indro::Sink& err, std::size_t limit) {
    Reader reader(in, limit);
    Server server;
    auto say = [&err](const std::string& text) { err.write(text.data(), static_cast<long>(text.size())); };
    try {
        for (;;) {
            std::string body, why;
            Read r = reader.next(body, why);
            if (r == Read::fault) {
                say("indro-fmt: " + why + "; the server stops\n");
                return 1;
            }
            if (r == Read::end) {
                // Decision: an input that ends after shutdown ends the server as exit would.
                if (server.state == State::shut_down) return 0;
                say("indro-fmt: the input ended without shutdown and exit\n");
                return 1;
            }
            for (const std::string& reply : server.handle_body(body)) {
                if (!write_message(out, reply)) {
                    say("indro-fmt: standard output could not be written; the server stops\n");
                    return 1;
                }
            }
            if (!server.notes.empty()) {
                say(server.notes);
                server.notes.clear();
            }
            if (server.exited) return server.exit_code;
        }
    } catch (const std::bad_alloc&) {
        // Reading a message, or even the error reply to one, needed more than there was.
        static const char line[] = "indro-fmt: there is not enough memory to go on; the server stops\n";
        err.write(line, static_cast<long>(sizeof line - 1));
        return 1;
    }
}

}  // namespace lsp
