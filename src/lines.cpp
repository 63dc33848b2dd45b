// Formatting only some lines of a text, with the whole text as context. The whole text
// is formatted; its input lines are then paired with the lines the layout wrote, by
// their content without blanks, tabs and carriage returns, into groups that each end
// where both sides end a line. A group that a range touches takes the layout's lines,
// every other group keeps its own bytes; so does a group that holds a line marked off.
#include <algorithm>
#include <climits>
#include <utility>

#include "indro/indro.h"
#include "line_ends.h"
#include "regions.h"

namespace indro {

namespace {

// The lines of a text: where each begins, the last one ending at the text's end.
struct Lines {
    const std::string& t;
    char end_ch;                    // the byte that ends a line: LF, or CR in a CR text
    std::vector<std::size_t> at;    // start of each line, then the text's size

    // room: a vector whose memory is taken over (a stream pairs again and again).
    Lines(const std::string& text, char e, std::vector<std::size_t> room = {})
        : t(text), end_ch(e), at(std::move(room)) {
        at.clear();
        at.push_back(0);
        for (std::size_t p = t.find(e); p != std::string::npos; p = t.find(e, p + 1)) at.push_back(p + 1);
        if (at.back() != t.size()) at.push_back(t.size());
    }
    std::size_t count() const { return at.size() - 1; }
    // The end of line i's content, before its line end.
    std::size_t stop(std::size_t i) const {
        std::size_t e = at[i + 1];
        return e > at[i] && t[e - 1] == end_ch ? e - 1 : e;
    }
};

bool blank(char ch) { return ch == ' ' || ch == '\t' || ch == '\r'; }

// A place in a text's content: line and byte, blanks skipped on demand.
struct Cursor {
    const Lines& l;
    std::size_t line = 0, p = 0;
    bool fresh = true;  // nothing of this line's content has been taken yet

    explicit Cursor(const Lines& lines) : l(lines) {}
    void start(std::size_t i) {
        line = i;
        p = l.at[i];
        fresh = true;
    }
    // True when the line holds nothing more but white space.
    bool at_end() {
        std::size_t e = l.stop(line);
        while (p < e && blank(l.t[p])) ++p;
        return p == e;
    }
};

struct Group {
    std::size_t i, i2;  // input lines [i, i2)
    std::size_t k, k2;  // output lines [k, k2)
};

// True when the rest of output line b from q, without white space, is what the input
// holds from line a at p on (over as many lines as it takes).
bool rest_matches(const Lines& out, std::size_t b, std::size_t q, const Lines& in, std::size_t a, std::size_t p) {
    std::size_t qe = out.stop(b);
    for (; q < qe; ++q) {
        if (blank(out.t[q])) continue;
        for (;;) {
            std::size_t e = in.stop(a);
            while (p < e && blank(in.t[p])) ++p;
            if (p < e) break;
            if (++a == in.count()) return false;
            p = in.at[a];
        }
        if (in.t[p++] != out.t[q]) return false;
    }
    return true;
}

// A comment line is written with a " * " margin unless it begins, after blanks, with
// a star of its own; so a star first on an output line may be the layout's.
bool margin_star(const Lines& in, std::size_t a) {
    std::size_t p = in.at[a], e = in.stop(a);
    while (p < e && in.t[p] == ' ') ++p;
    return p == e || in.t[p] != '*';
}

// Pairs the input lines with the output lines and hands each group to take(), in
// order. Where the contents never come to agree (the layout dropped something, such
// as end-of-file marks), the rest of both texts is one group: a point where everything
// before it has been written lies only at the end.
template <class Take>
void pair_lines(const Lines& in, const Lines& out, Take take) {
    // One group is held back, so that output lines left at the end can join it.
    Group held{0, 0, 0, 0};
    bool holding = false;
    auto push = [&](const Group& g) {
        if (holding) take(held);
        held = g;
        holding = true;
    };
    std::size_t n = in.count(), m = out.count(), i = 0, k = 0;
    Cursor a(in), b(out);
    while (i < n && k < m) {
        // The usual pair first: the same text between other white space at its ends.
        std::size_t ha = in.at[i], za = in.stop(i), hb = out.at[k], zb = out.stop(k);
        while (ha < za && blank(in.t[ha])) ++ha;
        while (za > ha && blank(in.t[za - 1])) --za;
        while (hb < zb && blank(out.t[hb])) ++hb;
        while (zb > hb && blank(out.t[zb - 1])) --zb;
        if (za - ha == zb - hb && in.t.compare(ha, za - ha, out.t, hb, zb - hb) == 0) {
            push({i, i + 1, k, k + 1});
            ++i;
            ++k;
            continue;
        }
        a.start(i);
        b.start(k);
        bool ok = true;
        for (;;) {
            bool ea = a.at_end(), eb = b.at_end();
            if (ea && eb) break;
            if (!eb && b.fresh) {
                b.fresh = false;
                if (out.t[b.p] == '*' && a.fresh && margin_star(in, a.line) &&
                    rest_matches(out, b.line, b.p + 1, in, a.line, a.p)) {
                    ++b.p;
                    continue;
                }
            }
            if (ea || eb) {
                Cursor& c = ea ? a : b;
                if (c.line + 1 == c.l.count()) {
                    ok = false;
                    break;
                }
                c.start(c.line + 1);
                continue;
            }
            if (in.t[a.p] != out.t[b.p]) {
                ok = false;
                break;
            }
            ++a.p;
            ++b.p;
            a.fresh = false;
        }
        if (!ok) break;
        push({i, a.line + 1, k, b.line + 1});
        i = a.line + 1;
        k = b.line + 1;
    }
    if (i < n) push({i, n, k, m});
    else if (k < m && holding) held.k2 = m;
    else if (k < m) push({0, 0, k, m});
    if (holding) take(held);
}

// True when one of the ranges r (sorted and apart) from w on holds a line of first to
// last; w moves past the ranges that end before first, as the groups come in order.
bool touches(const std::vector<LineRange>& r, std::size_t& w, long first, long last) {
    while (w < r.size() && r[w].last < first) ++w;
    return w < r.size() && r[w].first <= last;
}

// Where splice stopped: the input and output bytes and the input lines it has written.
struct Spliced {
    std::size_t in = 0, out = 0;
    long lines = 0;
};

// Pairs the lines of in and out and appends each group to res: the layout's lines when
// a range of want touches the group and no line of off does, the input's own bytes
// otherwise. The lines are counted from base + 1. Unless all, the last group is held
// back, since more of both texts may still change it.
Spliced splice(const Lines& li, const Lines& lo, const std::vector<LineRange>& want,
               const std::vector<LineRange>& off, long base, bool all, std::string& res) {
    std::size_t w = 0, f = 0;
    Spliced done;
    Group last{0, 0, 0, 0};
    bool any = false;
    auto put = [&](const Group& g) {
        long a = base + static_cast<long>(g.i) + 1, b = base + static_cast<long>(g.i2);
        bool take = g.i2 > g.i && touches(want, w, a, b) && !touches(off, f, a, b);
        if (take) res.append(lo.t, lo.at[g.k], lo.at[g.k2] - lo.at[g.k]);
        else res.append(li.t, li.at[g.i], li.at[g.i2] - li.at[g.i]);
        done = {li.at[g.i2], lo.at[g.k2], static_cast<long>(g.i2)};
    };
    pair_lines(li, lo, [&](const Group& g) {
        if (any) put(last);
        last = g;
        any = true;
    });
    if (any && all) put(last);
    return done;
}

// The ranges sorted and merged, so that one walk over them and the groups will do.
std::vector<LineRange> merged(std::vector<LineRange> want) {
    std::sort(want.begin(), want.end(), [](const LineRange& x, const LineRange& y) { return x.first < y.first; });
    std::size_t n = 0;
    for (const LineRange& x : want) {
        if (n > 0 && x.first - 1 <= want[n - 1].last) want[n - 1].last = std::max(want[n - 1].last, x.last);
        else want[n++] = x;
    }
    want.resize(n);
    return want;
}

// Decision: a range must begin at line 1 or later and end at or after its first line;
// anything else is refused as bad options, since a caller that sends 0 or a reversed
// range has counted wrongly and a guess would format the wrong lines. Lines past the
// end are left out, and no range at all replaces nothing.
Outcome some_lines(const std::string& in, const std::vector<LineRange>& ranges, const std::vector<LineRange>& off,
                   std::string& out, const Options& o) {
    for (const LineRange& r : ranges) {
        if (r.first >= 1 && r.last >= r.first) continue;
        Outcome bad;
        bad.status = Status::bad_options;
        bad.message = "invalid line range " + std::to_string(r.first) + ":" + std::to_string(r.last) +
                      (r.first < 1 ? ": lines are counted from 1" : ": it ends before it begins");
        out = in;
        return bad;
    }
    std::string all;
    Outcome r = format(in, all, o);
    if (r.status != Status::done) {
        out = in;
        return r;
    }
    EndsScan scan;
    scan.feed(in.data(), in.size());
    char e = scan.finish() == Ends::cr ? '\r' : '\n';
    // Bytes given to the engine as they are come back with its own line ends.
    Lines li(in, e), lo(all, o.line_ends == LineEnds::as_is ? '\n' : e);
    std::string res;
    res.reserve(in.size() + in.size() / 8);
    splice(li, lo, merged(ranges), off, 0, true, res);
    out.swap(res);
    return r;
}

// A stream formatted with the marked lines left as they stand: what was read and what
// the layout wrote are held from the last group written on, and paired again whenever
// enough output has gathered, so memory stays within a window of the text.
struct Marked {
    Marked(Source& in, Sink& out, const Options& opt) : src(in), dst(out), o(opt) {}
    Source& src;
    Sink& dst;
    const Options& o;
    std::string ib, ob;        // input and output from the end of the last group written
    long base = 0;             // input lines written before them
    EndsScan ends;             // the text's line ends, once an LF has been seen
    OffScan scan{'\n'};        // the markers in what was read, its lines ended by LF
    std::size_t next = 1 << 16;  // the output held at which to pair again
    bool refused = false;      // dst refused bytes
    // Kept from one pairing to the next, so that their memory is taken once.
    std::vector<std::size_t> at_in, at_out;
    std::string res;

    // Writes the groups that are known (all of them at the end). A text without an LF
    // yet is held whole: its lines may turn out to end in CR.
    bool flush(bool all) {
        if (!all && !ends.decided) return true;
        char e = '\n';
        if (all && ends.finish() == Ends::cr) {
            e = '\r';
            scan = OffScan('\r');
            scan.feed(ib.data(), ib.size());
        }
        if (all && !ib.empty() && ib.back() != e) scan.finish();
        Lines li(ib, e, std::move(at_in)), lo(ob, o.line_ends == LineEnds::as_is ? '\n' : e, std::move(at_out));
        res.clear();
        Spliced d = splice(li, lo, {{1, LONG_MAX}}, scan.all(), base, all, res);
        at_in = std::move(li.at);
        at_out = std::move(lo.at);
        ib.erase(0, d.in);
        ob.erase(0, d.out);
        base += d.lines;
        next = std::max<std::size_t>(1 << 16, 2 * ob.size());
        if (!res.empty() && !dst.write(res.data(), static_cast<long>(res.size()))) refused = true;
        return !refused;
    }
};

// Reads up to a look-ahead of the text first, then hands it out before the rest.
struct Replay : Source {
    explicit Replay(Source& inner) : in(inner) {}
    // Reads ahead; true when that was the whole text (or all of it before a failed read).
    bool prime() {
        char buf[1 << 16];
        while (text.size() < look_ahead) {
            long k = in.read(buf, sizeof buf);
            if (k <= 0) {
                end = k;
                return true;
            }
            text.append(buf, static_cast<std::size_t>(k));
        }
        return false;
    }
    long read(char* buf, long n) override {
        if (pos < text.size()) {
            std::size_t k = std::min(text.size() - pos, static_cast<std::size_t>(n));
            text.copy(buf, k, pos);
            pos += k;
            if (pos == text.size()) {
                std::string().swap(text);  // the look-ahead is not held for the rest of the run
                pos = 0;
            }
            return static_cast<long>(k);
        }
        if (end != 1) return end;
        return in.read(buf, n);
    }
    static constexpr std::size_t look_ahead = 1 << 18;
    Source& in;
    std::string text;     // what was read ahead and not yet handed out
    std::size_t pos = 0;  // how much of it was handed out
    long end = 1;         // 0 or -1 when the text ended while reading ahead
};

struct Tap : Source {
    explicit Tap(Marked& run) : m(run) {}
    long read(char* buf, long n) override {
        long k = m.src.read(buf, n);
        if (k > 0) {
            m.ib.append(buf, static_cast<std::size_t>(k));
            m.ends.feed(buf, static_cast<std::size_t>(k));
            m.scan.feed(buf, static_cast<std::size_t>(k));
        }
        return k;
    }
    Marked& m;
};

struct Hold : Sink {
    explicit Hold(Marked& run) : m(run) {}
    bool write(const char* buf, long n) override {
        m.ob.append(buf, static_cast<std::size_t>(n));
        return m.ob.size() < m.next || m.flush(false);
    }
    Marked& m;
};

}  // namespace

Outcome format_lines(const std::string& in, const std::vector<LineRange>& ranges, std::string& out,
                     const Options& o) {
    return some_lines(in, ranges, {}, out, o);
}

Outcome format_lines_marked(const std::string& in, const std::vector<LineRange>& ranges, std::string& out,
                            const Options& o) {
    return some_lines(in, ranges, off_lines(in), out, o);
}

Outcome format_marked(const std::string& in, std::string& out, const Options& o) {
    std::vector<LineRange> off = off_lines(in);
    if (!off.empty()) return some_lines(in, {{1, LONG_MAX}}, off, out, o);
    Outcome r = format(in, out, o);
    if (r.status != Status::done) out = in;
    return r;
}

Outcome format_marked(Source& in, Sink& out, const Options& o) {
    if (!valid_options(o)) return format(in, out, o);
    // Most texts fit in the look-ahead: one without the markers' word anywhere in it is
    // formatted as format() does it, with nothing to pair.
    Replay head(in);
    if (head.prime() && head.text.find("indro-fmt") == std::string::npos) return format(head, out, o);
    Marked m(head, out, o);
    Tap tap(m);
    Hold hold(m);
    Outcome r = format(tap, hold, o);
    if (r.status == Status::done) {
        if (!m.flush(true)) r.status = Status::write_error;
    } else if (r.status != Status::write_error && m.flush(false) && !m.ob.empty()) {
        // What the layout wrote before the failure, as format() leaves it in the sink.
        out.write(m.ob.data(), static_cast<long>(m.ob.size()));
    }
    return r;
}

}  // namespace indro
