// The engine with indro-fmt's settings, behind sources and sinks that keep each text's
// line ends: text mode for CR LF text, CR for LF on the way out for bare CR text.
#include "format.h"

#include "files.h"
#include "textmode.h"

namespace fmt {

namespace {

// Passes bytes through and remembers the first byte 26, so that a text read in text
// mode (which ends quietly at that byte) is refused when more text follows it, as the
// engine refuses it in the other conventions.
struct Watch : indro::Source {
    explicit Watch(indro::Source& inner) : in(inner) {}
    long read(char* buf, long n) override {
        long k = in.read(buf, n);
        for (long i = 0; i < k; ++i) {
            if (buf[i] == 26 && mark < 0) mark = seen + i;
            else if (buf[i] != 26 && mark >= 0) more = true;
        }
        if (k > 0) seen += k;
        if (k <= 0) ended = true;
        return k;
    }
    // True when something other than a byte 26 follows the first one; reads what
    // the text-mode reader left unread.
    bool stray() {
        char buf[4096];
        while (mark >= 0 && !more && !ended) read(buf, sizeof buf);
        return more;
    }
    indro::Source& in;
    long long seen = 0;   // bytes passed so far
    long long mark = -1;  // offset of the first byte 26, -1 before one was seen
    bool more = false;    // another byte followed it
    bool ended = false;   // the inner source has nothing more (or failed)
};

// Writes each LF as a CR: the line ends of a text whose lines end in CR alone.
struct CrSink : indro::Sink {
    explicit CrSink(indro::Sink& inner) : out(inner) {}
    bool write(const char* buf, long n) override {
        buf_.assign(buf, static_cast<std::size_t>(n));
        for (char& ch : buf_)
            if (ch == '\n') ch = '\r';
        return out.write(buf_.data(), n);
    }
    indro::Sink& out;
    std::string buf_;
};

indro::Outcome run(indro::Source& in, indro::Sink& out, Ends ends, const Options& opt) {
    indro::Formatter f;
    f.indent = opt.indent;
    f.use_tabs = opt.use_tabs;
    // Decision: literals of any length are formatted; the engine's overflow guard
    // exists for the byte-for-byte behaviour of indro alone.
    f.maxlen_check = false;
    if (ends == Ends::crlf) {
        Watch w(in);
        indro::TextSource text_in(w);
        indro::TextSink text_out(out);
        indro::Outcome o = f.run(text_in, text_out);
        if (o.status == indro::Status::done && w.stray()) {
            o.status = indro::Status::stray_eof;
            o.offset = w.mark;
        }
        return o;
    }
    if (ends == Ends::cr) {
        CrSink cr_out(out);
        return f.run(in, cr_out);
    }
    return f.run(in, out);
}

// Standard input as a source; keeps the reason of a failed read.
struct StdinSource : indro::Source {
    long read(char* buf, long n) override { return read_stdin(buf, n, why); }
    std::string why;
};

// Reads ahead until the first line end tells the convention, then hands out what it
// read before passing the rest through unchanged.
struct HeadSource : indro::Source {
    explicit HeadSource(indro::Source& inner) : in(inner) {}
    Ends prime() {
        char buf[1 << 16];
        bool decided = false;
        Ends e = Ends::lf;
        while (!decided) {
            long k = in.read(buf, sizeof buf);
            if (k <= 0) {
                end = k;
                return first_ends(head.data(), head.size(), true, decided);
            }
            head.append(buf, static_cast<std::size_t>(k));
            e = first_ends(head.data(), head.size(), false, decided);
        }
        return e;
    }
    long read(char* buf, long n) override {
        if (pos < head.size()) {
            std::size_t k = head.size() - pos;
            if (k > static_cast<std::size_t>(n)) k = static_cast<std::size_t>(n);
            head.copy(buf, k, pos);
            pos += k;
            return static_cast<long>(k);
        }
        if (end != 1) return end;
        return in.read(buf, n);
    }
    indro::Source& in;
    std::string head;     // the bytes read ahead
    std::size_t pos = 0;  // how many of them were handed out
    long end = 1;         // 0 or -1 when the input ended while reading ahead
};

// Standard output as a sink, written at once; keeps the reason of a failed write.
struct StdoutSink : indro::Sink {
    bool write(const char* buf, long n) override { return write_fd(1, buf, static_cast<std::size_t>(n), why); }
    std::string why;
};

}  // namespace

Ends first_ends(const char* p, std::size_t n, bool complete, bool& decided) {
    decided = true;
    for (std::size_t i = 0; i < n; ++i) {
        if (p[i] == '\n') return Ends::lf;
        if (p[i] == '\r') {
            if (i + 1 < n) return p[i + 1] == '\n' ? Ends::crlf : Ends::cr;
            if (complete) return Ends::cr;
            break;
        }
    }
    decided = false;
    return Ends::lf;
}

std::string describe(const indro::Outcome& o, const std::string& read_why) {
    switch (o.status) {
    case indro::Status::done: return std::string();
    case indro::Status::read_error: return "read error: " + read_why;
    case indro::Status::stray_eof:
        return "byte 26 (end-of-file mark) at offset " + std::to_string(o.offset) +
               " with more text after it";
    case indro::Status::overflow: return "a literal is too long";
    case indro::Status::write_error: return "write error";
    }
    return "failed";
}

indro::Outcome format_text(const std::string& in, const Options& opt, std::string& out) {
    bool decided;
    Ends e = first_ends(in.data(), in.size(), true, decided);
    indro::MemorySource src(in);
    indro::StringSink sink;
    indro::Outcome o = run(src, sink, e, opt);
    out.swap(sink.text);
    return o;
}

int filter(const Options& opt) {
    StdinSource in;
    HeadSource head(in);
    Ends e = head.prime();
    StdoutSink out;
    indro::Outcome o = run(head, out, e, opt);
    if (o.status == indro::Status::done) return 0;
    std::string text = o.status == indro::Status::write_error
                           ? "indro-fmt: standard output: " + out.why + "\n"
                           : "indro-fmt: standard input: " + describe(o, in.why) + "\n";
    std::string ignored;
    write_fd(2, text.data(), text.size(), ignored);
    return 1;
}

}  // namespace fmt
