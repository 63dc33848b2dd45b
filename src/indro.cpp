// The public calls over the engine: options checked, and each text's own line ends kept
// (CR LF text read and written in text mode, bare CR text with its CRs written back).
#include "indro/indro.h"

#include <cstring>
#include <initializer_list>

#include "formatter.h"
#include "line_ends.h"
#include "textmode.h"

namespace indro {

int version() { return INDRO_VERSION_NUMBER; }

long MemorySource::read(char* buf, long n) {
    std::size_t k = left < static_cast<std::size_t>(n) ? left : static_cast<std::size_t>(n);
    std::memcpy(buf, p, k);
    p += k;
    left -= k;
    return static_cast<long>(k);
}

namespace {

bool fail(std::string* why, const std::string& text) {
    if (why) *why = text;
    return false;
}

// An Offset that a setting takes: learned, or one of those the setting lists.
bool offset_in(Offset v, std::initializer_list<Offset> allowed) {
    if (v == Offset::learned) return true;
    for (Offset a : allowed)
        if (v == a) return true;
    return false;
}

}  // namespace

bool valid_options(const Options& o, std::string* why) {
    if (o.indent < Options::indent_learned || o.indent > 8)
        return fail(why, "indent " + std::to_string(o.indent) + " is outside 1 to 8");
    if (o.tab_width < 1 || o.tab_width > 16)
        return fail(why, "tab width " + std::to_string(o.tab_width) + " is outside 1 to 16");
    if (!offset_in(o.namespace_indent, {Offset::none, Offset::level}))
        return fail(why, "namespace_indent takes none or level");
    if (!offset_in(o.case_indent, {Offset::none, Offset::half, Offset::level}))
        return fail(why, "case_indent takes none, half or level");
    if (!offset_in(o.access_offset, {Offset::none, Offset::column, Offset::half, Offset::level}))
        return fail(why, "access_offset takes none, column, half or level");
    if (!offset_in(o.brace_indent, {Offset::none, Offset::half, Offset::level}))
        return fail(why, "brace_indent takes none, half or level");
    if (o.continuation < Options::continuation_learned || o.continuation > 16)
        return fail(why, "continuation " + std::to_string(o.continuation) + " is outside 1 to 16");
    if (o.comment_star < -1 || o.comment_star > 3)
        return fail(why, "comment star " + std::to_string(o.comment_star) + " is outside 0 to 3");
    return true;
}

namespace {

// Passes bytes through and remembers the first byte 26, so that a text read in text
// mode (which ends quietly at that byte) is refused when more text follows it, as the
// engine refuses it in the other conventions.
struct Watch : Source {
    explicit Watch(Source& inner) : in(inner) {}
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
    Source& in;
    long long seen = 0;   // bytes passed so far
    long long mark = -1;  // offset of the first byte 26, -1 before one was seen
    bool more = false;    // another byte followed it
    bool ended = false;   // the inner source has nothing more (or failed)
};

// Writes each LF as a CR: the line ends of a text whose lines end in CR alone.
struct CrSink : Sink {
    explicit CrSink(Sink& inner) : out(inner) {}
    bool write(const char* buf, long n) override {
        buf_.assign(buf, static_cast<std::size_t>(n));
        for (char& ch : buf_)
            if (ch == '\n') ch = '\r';
        return out.write(buf_.data(), n);
    }
    Sink& out;
    std::string buf_;
};

// Reads ahead until the line ends of the text are known, then hands out what it read
// before passing the rest through unchanged.
struct HeadSource : Source {
    explicit HeadSource(Source& inner) : in(inner) {}
    Ends prime() {
        char buf[1 << 16];
        EndsScan scan;
        while (!scan.decided) {
            long k = in.read(buf, sizeof buf);
            if (k <= 0) {
                end = k;
                return scan.finish();
            }
            head.append(buf, static_cast<std::size_t>(k));
            scan.feed(buf, static_cast<std::size_t>(k));
        }
        return scan.ends;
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
    Source& in;
    std::string head;     // the bytes read ahead
    std::size_t pos = 0;  // how many of them were handed out
    long end = 1;         // 0 or -1 when the input ended while reading ahead
};

Outcome run(Formatter& f, Source& in, Sink& out, Ends ends) {
    if (ends == Ends::crlf) {
        Watch w(in);
        TextSource text_in(w);
        TextSink text_out(out);
        Outcome o = f.run(text_in, text_out);
        if (o.status == Status::done && w.stray()) {
            o.status = Status::stray_eof;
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

// The keep layout's settings: each set convention forces its family's name.
KeepSettings keep_settings(const Options& o) {
    KeepSettings k;
    k.indent = o.indent;
    k.tab_width = o.tab_width;
    k.tabs = o.tabs;
    k.java = o.language == Language::java;
    k.guess = o.language == Language::guess;
    auto pick = [](Offset v, int none, int column, int half, int level) {
        int n = v == Offset::none ? none : v == Offset::column ? column : v == Offset::half ? half
              : v == Offset::level ? level : -1;
        return static_cast<signed char>(n);
    };
    k.force[fam_ns] = pick(o.namespace_indent, n_ns0, -1, -1, n_ns1);
    k.force[fam_extern] = pick(o.namespace_indent, n_extern0, -1, -1, n_extern1);
    k.force[fam_case] = pick(o.case_indent, n_case0, -1, n_caseh, n_case1);
    k.force[fam_acc] = pick(o.access_offset, n_acc0, n_acc1, n_acch, n_accw);
    k.force[fam_brace] = pick(o.brace_indent, n_brace0, -1, n_braceh, n_brace1);
    k.force[fam_hbrace] = pick(o.brace_indent, n_hbrace0, -1, n_hbraceh, n_hbrace1);
    if (o.continuation == Options::continuation_align) k.force[fam_arg] = n_arg_al;
    if (o.continuation > 0) {
        k.cont = o.continuation;
        k.force[fam_cont] = n_cont2;
    }
    k.star = o.comment_star;
    k.generated = o.keep_generated;
    return k;
}

void setup(Formatter& f, const Options& o) {
    f.indent = o.indent == Options::indent_learned ? 4 : o.indent;
    f.use_tabs = o.tabs ? 1 : 0;
    f.stable = o.layout == Layout::stable;
    f.keep_layout = o.layout == Layout::keep;
    if (f.keep_layout) f.keep_set = keep_settings(o);
    f.maxlen_check = o.literal_limit;
}

}  // namespace

Outcome format(Source& in, Sink& out, const Options& o) {
    Outcome bad;
    if (!valid_options(o, &bad.message)) {
        bad.status = Status::bad_options;
        return bad;
    }
    Formatter f;
    setup(f, o);
    if (o.line_ends == LineEnds::as_is) return f.run(in, out);
    HeadSource head(in);
    Ends e = head.prime();
    return run(f, head, out, e);
}

Outcome format(const std::string& in, std::string& out, const Options& o) { return format_ranged(in, out, o, nullptr); }

Outcome format_ranged(const std::string& in, std::string& out, const Options& o, const std::vector<char>* movable) {
    Outcome bad;
    if (!valid_options(o, &bad.message)) {
        bad.status = Status::bad_options;
        out.clear();
        return bad;
    }
    Formatter f;
    setup(f, o);
    f.keep_movable = movable;
    MemorySource src(in);
    StringSink sink;
    Outcome r;
    if (o.line_ends == LineEnds::as_is) {
        r = f.run(src, sink);
    } else {
        EndsScan scan;
        scan.feed(in.data(), in.size());
        r = run(f, src, sink, scan.finish());
    }
    out.swap(sink.text);
    return r;
}

}  // namespace indro
