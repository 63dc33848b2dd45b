// Formatting only some lines of a text, with the whole text as context. The whole text
// is formatted; its input lines are then paired with the lines the layout wrote, by
// their content without blanks, tabs and carriage returns, into groups that each end
// where both sides end a line. A group that a range touches takes the layout's lines,
// every other group keeps its own bytes.
#include <algorithm>

#include "formatter.h"
#include "indro/indro.h"
#include "line_ends.h"

namespace indro {

namespace {

// The lines of a text: where each begins, the last one ending at the text's end.
struct Lines {
    const std::string& t;
    char end_ch;                    // the byte that ends a line: LF, or CR in a CR text
    std::vector<std::size_t> at;    // start of each line, then the text's size

    Lines(const std::string& text, char e) : t(text), end_ch(e) {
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

// For each line as the engine reads it (a run of carriage returns before a line feed is
// part of that line end, any other carriage return ends a line), whether a range holds
// the line (counted by the line end e) that it begins on.
std::vector<char> movable_lines(const std::string& in, char e, const std::vector<LineRange>& ranges) {
    std::vector<char> m;
    long line = 1;  // the line the next byte is on, counted by e
    bool start = true;
    auto held = [&](long n) {
        for (const LineRange& r : ranges)
            if (n >= r.first && n <= r.last) return true;
        return false;
    };
    for (std::size_t i = 0; i < in.size(); ++i) {
        if (start) m.push_back(held(line));
        start = false;
        char ch = in[i];
        if (ch == '\r') {
            std::size_t j = i;
            while (j < in.size() && in[j] == '\r') ++j;
            if (j < in.size() && in[j] == '\n') {
                if (e == '\r') line += static_cast<long>(j - i);
                i = j;
                ch = '\n';
            } else {
                start = true;
                if (e == '\r') ++line;
                continue;
            }
        }
        if (ch == '\n') {
            start = true;
            if (e == '\n') ++line;
        }
    }
    return m;
}

}  // namespace

// Decision: a range must begin at line 1 or later and end at or after its first line;
// anything else is refused as bad options, since a caller that sends 0 or a reversed
// range has counted wrongly and a guess would format the wrong lines. Lines past the
// end are left out, and no range at all replaces nothing.
Outcome format_lines(const std::string& in, const std::vector<LineRange>& ranges, std::string& out,
                     const Options& o) {
    for (const LineRange& r : ranges) {
        if (r.first >= 1 && r.last >= r.first) continue;
        Outcome bad;
        bad.status = Status::bad_options;
        bad.message = "invalid line range " + std::to_string(r.first) + ":" + std::to_string(r.last) +
                      (r.first < 1 ? ": lines are counted from 1" : ": it ends before it begins");
        out = in;
        return bad;
    }
    EndsScan scan;
    scan.feed(in.data(), in.size());
    char e = scan.finish() == Ends::cr ? '\r' : '\n';
    // The keep layout moves no line outside the ranges, so that the lines inside them come
    // out as they would among their neighbours as they stand.
    std::vector<char> movable;
    if (o.layout == Layout::keep) movable = movable_lines(in, e, ranges);
    std::string all;
    Outcome r = format_ranged(in, all, o, o.layout == Layout::keep ? &movable : nullptr);
    if (r.status != Status::done) {
        out = in;
        return r;
    }
    // Bytes given to the engine as they are come back with its own line ends.
    Lines li(in, e), lo(all, o.line_ends == LineEnds::as_is ? '\n' : e);

    // The ranges sorted and merged, so that one walk over them and the groups will do.
    std::vector<LineRange> want(ranges);
    std::sort(want.begin(), want.end(), [](const LineRange& x, const LineRange& y) { return x.first < y.first; });
    std::size_t n = 0;
    for (const LineRange& x : want) {
        if (n > 0 && x.first - 1 <= want[n - 1].last) want[n - 1].last = std::max(want[n - 1].last, x.last);
        else want[n++] = x;
    }
    want.resize(n);
    std::string res;
    res.reserve(in.size() + in.size() / 8);
    std::size_t w = 0;
    pair_lines(li, lo, [&](const Group& g) {
        // Lines counted from 1: the group holds lines g.i + 1 to g.i2.
        while (w < want.size() && static_cast<std::size_t>(want[w].last) <= g.i) ++w;
        bool take = w < want.size() && static_cast<std::size_t>(want[w].first) <= g.i2 && g.i2 > g.i;
        if (take) res.append(all, lo.at[g.k], lo.at[g.k2] - lo.at[g.k]);
        else res.append(in, li.at[g.i], li.at[g.i2] - li.at[g.i]);
    });
    out.swap(res);
    return r;
}

}  // namespace indro
