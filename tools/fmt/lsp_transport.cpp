// Reading and writing framed messages. A fault ends the stream: once a header or a
// length cannot be trusted, no later byte can be found to be the start of a message.
#include "lsp_transport.h"

#include <algorithm>
#include <cstring>

namespace lsp {

namespace {

// Compares a header name without regard to case, as header names are compared.
bool same_name(const std::string& a, const char* b) {
    std::size_t n = std::strlen(b);
    if (a.size() != n) return false;
    for (std::size_t i = 0; i < n; ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// Strips blanks and tabs from both ends.
std::string trimmed(const std::string& s) {
    std::size_t a = 0, b = s.size();
    while (a < b && (s[a] == ' ' || s[a] == '\t')) ++a;
    while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t')) --b;
    return s.substr(a, b - a);
}

}  // namespace

// Reads more bytes into buf, dropping those already used; false at the end.
bool Reader::fill() {
    if (ended) return false;
    if (pos > 0) {
        buf.erase(0, pos);
        pos = 0;
    }
    char chunk[1 << 16];
    long k = in.read(chunk, sizeof chunk);
    if (k <= 0) {
        ended = true;
        failed = k < 0;
        return false;
    }
    buf.append(chunk, static_cast<std::size_t>(k));
    return true;
}

// One header line without its CR LF. Read::end only when the input ended before the
// line's first byte.
Read Reader::header_line(std::string& line, std::string& why) {
    std::size_t scanned = pos;
    for (;;) {
        std::size_t lf = buf.find('\n', scanned);
        if (lf != std::string::npos) {
            if (lf == pos || buf[lf - 1] != '\r') {
                why = "a header line does not end in CR LF";
                return Read::fault;
            }
            line.assign(buf, pos, lf - 1 - pos);
            pos = lf + 1;
            return Read::message;
        }
        if (buf.size() - pos > header_limit) {
            why = "a header line is longer than " + std::to_string(header_limit) + " bytes";
            return Read::fault;
        }
        scanned = buf.size();
        std::size_t before = pos;
        if (!fill()) {
            if (failed) {
                why = "standard input could not be read";
                return Read::fault;
            }
            if (buf.size() == pos) return Read::end;
            why = "the input ended inside a header";
            return Read::fault;
        }
        scanned -= before;
    }
}

Read Reader::next(std::string& body, std::string& why) {
    long long length = -1;
    std::size_t header_bytes = 0;
    for (bool first = true;; first = false) {
        std::string line;
        Read r = header_line(line, why);
        if (r == Read::end && !first) {
            why = "the input ended inside a header";
            return Read::fault;
        }
        if (r != Read::message) return r;
        header_bytes += line.size() + 2;
        if (header_bytes > 8 * header_limit) {
            why = "the header is longer than " + std::to_string(8 * header_limit) + " bytes";
            return Read::fault;
        }
        if (line.empty()) break;
        std::size_t colon = line.find(':');
        if (colon == std::string::npos || colon == 0) {
            why = "a header line is not \"Name: value\"";
            return Read::fault;
        }
        std::string name = line.substr(0, colon), value = trimmed(line.substr(colon + 1));
        if (!same_name(name, "Content-Length")) continue;
        if (length >= 0) {
            why = "Content-Length is given twice";
            return Read::fault;
        }
        if (value.empty() || value.size() > 18 || value.find_first_not_of("0123456789") != std::string::npos) {
            why = "Content-Length is not a number: \"" + value + "\"";
            return Read::fault;
        }
        length = std::stoll(value);
    }
    if (length < 0) {
        why = "a message has no Content-Length header";
        return Read::fault;
    }
    if (static_cast<unsigned long long>(length) > limit) {
        why = "a message of " + std::to_string(length) + " bytes is over the limit of " +
              std::to_string(limit) + " bytes";
        return Read::fault;
    }
    std::size_t n = static_cast<std::size_t>(length);
    body.clear();
    body.reserve(n);
    for (;;) {
        std::size_t take = std::min(n - body.size(), buf.size() - pos);
        body.append(buf, pos, take);
        pos += take;
        if (body.size() == n) return Read::message;
        if (!fill()) {
            why = failed ? "standard input could not be read"
                         : "the input ended " + std::to_string(n - body.size()) +
                               " bytes short of the stated Content-Length of " + std::to_string(n);
            return Read::fault;
        }
    }
}

bool write_message(indro::Sink& out, const std::string& body) {
    std::string head = "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    // One write for a small message, so that a reader sees it whole.
    if (body.size() < (1 << 16)) {
        head += body;
        return out.write(head.data(), static_cast<long>(head.size()));
    }
    return out.write(head.data(), static_cast<long>(head.size())) &&
           out.write(body.data(), static_cast<long>(body.size()));
}

}  // namespace lsp
