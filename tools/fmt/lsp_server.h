// indro-fmt --lsp: a language server that formats documents. Messages are values here:
// Server turns one message into its replies and keeps the documents; serve() is the
// loop that reads framed messages, hands them to a Server and writes what it answers.
#pragma once

#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "indro/indro.h"
#include "lsp_text.h"
#include "lsp_transport.h"

namespace lsp {

using json = nlohmann::json;

// The error codes of the protocol that this server sends.
enum Code {
    parse_error = -32700,
    invalid_request = -32600,
    method_not_found = -32601,
    invalid_params = -32602,
    internal_error = -32603,
    not_initialized = -32002,
    request_failed = -32803,
};

// The deepest a message's arrays and objects may nest, the message itself counted as
// one level; a deeper message is refused before it is read.
constexpr int depth_limit = 512;

struct Document {
    std::string text;     // the text as the editor has it
    long long version = 0;
    std::string broken;   // why the text can no longer be trusted, empty while it can
    std::string path;     // the file its URI names (its .editorconfig settings), or empty
    indro::Language language = indro::Language::guess;  // from its languageId
    std::string shown;    // the fault of its settings last shown to the user, or empty
};

enum class State {
    waiting,    // before initialize
    running,    // initialized
    shut_down,  // after shutdown: only exit is taken
};

struct Server {
    // The messages for one message, as JSON text: the notifications the server sends
    // the client because of it (window/showMessage), then for a request its reply.
    std::vector<std::string> handle(const json& message);
    // The same for a body as read off the stream, which may not be JSON at all.
    std::vector<std::string> handle_body(const std::string& body);

    State state = State::waiting;
    bool exited = false;                    // exit was received
    int exit_code = 1;                      // 0 when exit came after shutdown
    Units units = Units::utf16;             // how positions count characters
    std::map<std::string, Document> docs;   // open documents by URI
    std::string notes;                      // lines for standard error, taken by the loop
    // The layout the client chose (initializationOptions or workspace settings, "layout"),
    // for the documents whose .editorconfig names none.
    indro::Layout layout = indro::Layout::keep;

  private:
    std::string request(const std::string& method, const json& params);  // the result as JSON text
    void notification(const std::string& method, const json& params);
    json initialize(const json& params);
    std::string format_document(const json& params);
    std::string format_ranges(const json& params, const json& ranges);
    std::string format_on_type(const json& params);
    void open(const json& params);
    void change(const json& params);
    Document& document(const json& params);
    indro::Options options_of(Document& d, const json& params);
    void take_layout(const json& settings, const char* where);
    void show(int type, const std::string& message);
    std::vector<std::string> outbox;        // notifications to the client, sent before the reply
    std::string edits_text(const std::string& text, const std::vector<Edit>& edits) const;
};

// Serves the protocol from in to out until exit or the end of the input; faults of
// the stream go to err. Returns the exit status: 0 after shutdown and exit, else 1.
int serve(indro::Source& in, indro::Sink& out, indro::Sink& err, std::size_t limit = body_limit);

}  // namespace lsp
