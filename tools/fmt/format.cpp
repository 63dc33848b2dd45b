// The engine with indro-fmt's settings, on standard input and output or on a text in
// memory; the library keeps each text's own line ends and the regions marked off.
#include "format.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <new>

#include "editorconfig.h"
#include "files.h"

namespace indro_fmt {

namespace {

// With --lines the whole text is needed before anything can be written.
int filter_lines(const Options& opt, StdinSource& in, StdoutSink& out) {
    // msg doubles as the failure flag: while it is empty the run is still good, and the one exit
    // below prints it and returns 1.
    std::string text, result, msg;
    char buf[1 << 16];
    // Zero ends the input and a negative count is a failed read, so the loop stops on either; only
    // the failure leaves a message, which keeps a partly read text from being formatted.
    for (long k; (k = in.read(buf, sizeof buf)) != 0;) {
        if (k < 0) {
            msg = "indro-fmt: standard input: read error: " + in.why + "\n";
            break;
        }
        text.append(buf, static_cast<std::size_t>(k));
    }
    if (msg.empty()) {
        // No path is passed, so the empty default makes settings_for use --assume-filename, just
        // as "-" does in filter.
        indro::Outcome o = format_text(text, opt, result);
        // The read reason is empty here because a failed read was reported above. Nothing is
        // written unless the status is done, so a refused text leaves standard output empty.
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

// read_why matters only for read_error; bad_options carries its own text in the outcome.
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

indro::Options engine_options(const Options& opt, const std::string& path) {
    indro::Options e;
    const std::string& name = path.empty() || path == "-" ? opt.assume_filename : path;
    std::size_t dot = name.rfind('.');
    // A dot counts only in the last name of the path: "src.d/Makefile" has a "/" after its last
    // dot and so no extension, while "src/A.JAVA" gives ".JAVA", lowered next to ".java".
    std::string ext = dot == std::string::npos || name.find('/', dot) != std::string::npos ? "" : name.substr(dot);
    // The cast to unsigned char is needed because std::tolower is undefined for negative values
    // other than EOF, which bytes from 0x80 on can be.
    for (char& ch : ext) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    if (ext == ".java") e.language = indro::Language::java;
    else if (!ext.empty())
        for (const std::string& x : default_exts())
            if (x == ext) e.language = indro::Language::c;
    // Without -i (or an .editorconfig's indent_size) the width is the file's own.
    e.indent = opt.indent_given ? opt.indent : indro::Options::indent_learned;
    e.tabs = opt.use_tabs != 0;
    // Decision: literals of any length are formatted; the engine's overflow guard
    // exists for the byte-for-byte behaviour of indro alone.
    e.literal_limit = false;
    // opt.exact wins over whatever opt.layout names.
    e.layout = opt.exact ? indro::Layout::exact : opt.layout;
    e.line_ends = indro::LineEnds::keep;
    return e;
}

bool settings_for(const Options& opt, const std::string& path, indro::Options& e, indro::Outcome& bad) {
    e = engine_options(opt, path);
    std::string why;
    // e already holds the command line's settings here, and opt goes along with it. bad is left
    // untouched on success.
    if (editorconfig_settings(path.empty() || path == "-" ? opt.assume_filename : path, opt, e, why)) return true;
    bad = indro::Outcome();
    bad.status = indro::Status::bad_options;
    bad.message = why;
    return false;
}

indro::Outcome format_text(const std::string& in, const Options& opt, std::string& out, const std::string& path) {
    indro::Options e;
    indro::Outcome bad;
    if (!settings_for(opt, path, e, bad)) return bad;
    // An empty list of lines means the whole text.
    if (!opt.lines.empty()) return indro::format_lines_marked(in, opt.lines, out, e);
    return indro::format_marked(in, out, e);
}

int filter(const Options& opt) {
    StdinSource in;
    StdoutSink out;
    std::string text;
    // The input that is also the output is refused, as in the file modes.
    std::string in_id = regular_id(0);
    // Two empty ids would compare equal, so an empty one must not count as a match.
    if (!in_id.empty() && in_id == regular_id(1)) {
        text = "indro-fmt: standard input: input file is output\n";
    } else {
        try {
            // The call stands inside the try because filter_lines holds the whole text and its
            // result in memory; running out ends in the handler below.
            if (!opt.lines.empty()) return filter_lines(opt, in, out);
            indro::Options e;
            indro::Outcome o;
            // On a bad setting o receives the bad_options outcome and nothing is read; otherwise
            // it is replaced by the engine's outcome.
            if (settings_for(opt, "-", e, o)) o = indro::format_marked(in, out, e);
            if (o.status == indro::Status::done) return 0;
            // Only a write error is blamed on standard output, with the reason the sink kept;
            // in.why stays with the source for a failed read.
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
