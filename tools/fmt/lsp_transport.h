// The language server's framing: messages on a byte stream, each a few header lines
// ("Content-Length: N", CR LF each, an empty line) and then N bytes of JSON. Works on
// bytes alone; it knows nothing of what the messages say.
#pragma once

#include <cstddef>
#include <string>

#include "indro/indro.h"

namespace lsp {

enum class Read {
    message,  // a body was read
    end,      // the input ended cleanly, between two messages
    fault,    // the stream cannot be read on: why says what was wrong
};

// Reads framed messages from a source, refusing a body larger than limit bytes.
struct Reader {
    Reader(indro::Source& source, std::size_t body_limit) : in(source), limit(body_limit) {}

    // The next message's body into body, or the end, or a fault with why set.
    Read next(std::string& body, std::string& why);

    indro::Source& in;
    std::size_t limit;     // largest body accepted
    std::string buf;       // bytes read but not used yet
    std::size_t pos = 0;   // first unused byte of buf
    bool ended = false;    // the source reported its end (or failed)
    bool failed = false;   // it failed rather than ended

  private:
    bool fill();
    Read header_line(std::string& line, std::string& why);
};

// The header lines longer than this, or more header bytes than 8 times this, are a fault.
constexpr std::size_t header_limit = 1024;

// The largest body the server reads: a document of 10 MB with every byte escaped fits.
constexpr std::size_t body_limit = 64u << 20;

// Writes body with its header; false when the sink refused the bytes.
bool write_message(indro::Sink& out, const std::string& body);

}  // namespace lsp
