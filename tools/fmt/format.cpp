// The engine with indro-fmt's settings, on standard input and output or on a text in
// memory; the library keeps each text's own line ends and the regions marked off.
#include "format.h"

#include <cerrno>
#include <cstring>
#include <new>

#include "files.h"

namespace indro_fmt {

namespace {

// With --lines the whole text is needed before anything can be written.
int filter_lines(const Options& opt, StdinSource& in, StdoutSink& out) {
    std::string text, result, msg;
    char buf[1 << 16];
    for (long k; (k = in.read(buf, sizeof buf)) != 0;) {
        if (k < 0) {
            msg = "indro-fmt: standard input: read error: " + in.why + "\n";
            break;
        }
        text.append(buf, static_cast<std::size_t>(k));
    }
    if (msg.empty()) {
        indro::Outcome o = format_text(text, opt, result);
        if (o.status != indro::Status::done) msg = "indro-fmt: standard input: " + describe(o, "") + "\n";
        else if (!out.write(result.data(), static_cast<long>(result.size())))
            msg = "indro-fmt: standard output: " + out.why + "\n";
    }
    if (msg.empty()) return 0;
    std::string ignored;
    write_fd(2, msg.data(), msg.size(), ignored);
    return 1;
}

}  // namespace

long StdinSource::read(char* buf, long n) { return read_stdin(buf, n, why); }

bool StdoutSink::write(const char* buf, long n) { return write_fd(1, buf, static_cast<std::size_t>(n), why); }

std::string describe(const indro::Outcome& o, const std::string& read_why) {
    switch (o.status) {
    case indro::Status::done: return std::string();
    case indro::Status::read_error: return read_why.empty() ? "read error" : "read error: " + read_why;
    case indro::Status::stray_eof:
        return "byte 26 (end-of-file mark) at offset " + std::to_string(o.offset) +
               " with more text after it";
    case indro::Status::overflow: return "a literal is too long";
    case indro::Status::write_error: return "write error";
    case indro::Status::bad_options: return o.message;
    }
    return "failed";
}

indro::Options engine_options(const Options& opt) {
    indro::Options e;
    e.indent = opt.indent;
    e.tabs = opt.use_tabs != 0;
    // Decision: literals of any length are formatted; the engine's overflow guard
    // exists for the byte-for-byte behaviour of indro alone.
    e.literal_limit = false;
    e.layout = opt.exact ? indro::Layout::exact : indro::Layout::stable;
    e.line_ends = indro::LineEnds::keep;
    return e;
}

indro::Outcome format_text(const std::string& in, const Options& opt, std::string& out) {
    if (!opt.lines.empty()) return indro::format_lines_marked(in, opt.lines, out, engine_options(opt));
    return indro::format_marked(in, out, engine_options(opt));
}

int filter(const Options& opt) {
    StdinSource in;
    StdoutSink out;
    std::string text;
    // The input that is also the output is refused, as in the file modes.
    std::string in_id = regular_id(0);
    if (!in_id.empty() && in_id == regular_id(1)) {
        text = "indro-fmt: standard input: input file is output\n";
    } else {
        try {
            if (!opt.lines.empty()) return filter_lines(opt, in, out);
            indro::Outcome o = indro::format_marked(in, out, engine_options(opt));
            if (o.status == indro::Status::done) return 0;
            text = o.status == indro::Status::write_error ? "indro-fmt: standard output: " + out.why + "\n"
                                                          : "indro-fmt: standard input: " + describe(o, in.why) + "\n";
        } catch (const std::bad_alloc&) {
            text = "indro-fmt: standard input: " + std::string(std::strerror(ENOMEM)) + "\n";
        }
    }
    std::string ignored;
    write_fd(2, text.data(), text.size(), ignored);
    return 1;
}

}  // namespace indro_fmt
