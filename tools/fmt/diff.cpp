// Line diff by the O(ND) difference algorithm in its linear-space form: the middle
// snake of the shortest edit script splits the problem in two until one side is empty.
// Two steps keep it near linear on large texts whose lines nearly all change: lines that
// occur only on one side are set aside first (they can never be kept), and a search that
// grows past a cost bound splits at the furthest point it reached.
// Decision: past the bound the diff may be longer than the shortest, as with diff -u's own
// heuristics; it stays a correct diff.
#include "diff.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace indro_fmt {

namespace {

// Where each line of a text starts, and the text's end last: line i is
// [at[i], at[i + 1]), with its "\n"; a last line without one stays apart.
std::vector<std::size_t> line_starts(const std::string& s) {
    std::vector<std::size_t> at;
    std::size_t i = 0;
    while (i < s.size()) {
        at.push_back(i);
        std::size_t k = s.find('\n', i);
        i = k == std::string::npos ? s.size() : k + 1;
    }
    at.push_back(s.size());
    return at;
}

// One side of the diff: the text and its lines.
struct Side {
    const std::string& text;
    std::vector<std::size_t> at;
    explicit Side(const std::string& t) : text(t), at(line_starts(t)) {}
    std::size_t lines() const { return at.size() - 1; }
    std::string_view line(std::size_t i) const { return std::string_view(text.data() + at[i], at[i + 1] - at[i]); }
};

struct Lcs {
    const std::vector<int>& a;  // line ids of the old lines that also occur in the new text
    const std::vector<int>& b;  // the same for the new text
    std::vector<char> del;      // 1: the old line is not kept
    std::vector<char> ins;      // 1: the new line is added
    std::vector<long> v1, v2;   // furthest reach of the forward and the reverse search
    long bound;                 // edit cost past which a search splits where it got to

    Lcs(const std::vector<int>& x, const std::vector<int>& y)
        : a(x), b(y), del(x.size(), 0), ins(y.size(), 0) {
        double n = static_cast<double>(x.size() + y.size());
        bound = std::max(256L, static_cast<long>(std::sqrt(n)));
    }

    void drop(long a0, long a1, long b0, long b1) {
        for (long i = a0; i < a1; ++i) del[i] = 1;
        for (long i = b0; i < b1; ++i) ins[i] = 1;
    }

    // Marks the lines of a[a0, a1) and b[b0, b1) that are not in a common run.
    void run(long a0, long a1, long b0, long b1) {
        while (a0 < a1 && b0 < b1 && a[a0] == b[b0]) ++a0, ++b0;
        while (a0 < a1 && b0 < b1 && a[a1 - 1] == b[b1 - 1]) --a1, --b1;
        if (a0 == a1 || b0 == b1) return drop(a0, a1, b0, b1);
        long x, y;
        if (!middle(a0, a1, b0, b1, x, y) || (x == 0 && y == 0) || (x == a1 - a0 && y == b1 - b0))
            return drop(a0, a1, b0, b1);
        run(a0, a0 + x, b0, b0 + y);
        run(a0 + x, a1, b0 + y, b1);
    }

    // Finds where the forward and the reverse search meet: the split point (x, y)
    // relative to (a0, b0). Past the cost bound, the point of either search that got
    // furthest. False when the ranges have nothing in common.
    bool middle(long a0, long a1, long b0, long b1, long& x, long& y) {
        const long n = a1 - a0, m = b1 - b0;
        const long max_d = (n + m + 1) / 2;
        // The search stops at the bound, so its diagonals stay within it.
        const long off = std::min(max_d, bound) + 1;
        const long len = 2 * off + 2;
        v1.assign(static_cast<std::size_t>(len), -1);
        v2.assign(static_cast<std::size_t>(len), -1);
        v1[static_cast<std::size_t>(off + 1)] = 0;
        v2[static_cast<std::size_t>(off + 1)] = 0;
        const long delta = n - m;
        const bool front = delta % 2 != 0;  // odd: the forward search detects the overlap
        long k1start = 0, k1end = 0, k2start = 0, k2end = 0;
        for (long d = 0; d < max_d; ++d) {
            if (d >= bound) return furthest(n, m, d, off, k1start, k1end, k2start, k2end, x, y);
            for (long k1 = -d + k1start; k1 <= d - k1end; k1 += 2) {
                long k1o = off + k1;
                long x1 = (k1 == -d || (k1 != d && v1[k1o - 1] < v1[k1o + 1])) ? v1[k1o + 1] : v1[k1o - 1] + 1;
                long y1 = x1 - k1;
                while (x1 < n && y1 < m && a[a0 + x1] == b[b0 + y1]) ++x1, ++y1;
                v1[k1o] = x1;
                if (x1 > n) {
                    k1end += 2;
                } else if (y1 > m) {
                    k1start += 2;
                } else if (front) {
                    long k2o = off + delta - k1;
                    if (k2o >= 0 && k2o < len && v2[k2o] != -1 && x1 >= n - v2[k2o]) {
                        x = x1;
                        y = y1;
                        return true;
                    }
                }
            }
            for (long k2 = -d + k2start; k2 <= d - k2end; k2 += 2) {
                long k2o = off + k2;
                long x2 = (k2 == -d || (k2 != d && v2[k2o - 1] < v2[k2o + 1])) ? v2[k2o + 1] : v2[k2o - 1] + 1;
                long y2 = x2 - k2;
                while (x2 < n && y2 < m && a[a1 - x2 - 1] == b[b1 - y2 - 1]) ++x2, ++y2;
                v2[k2o] = x2;
                if (x2 > n) {
                    k2end += 2;
                } else if (y2 > m) {
                    k2start += 2;
                } else if (!front) {
                    long k1o = off + delta - k2;
                    if (k1o >= 0 && k1o < len && v1[k1o] != -1) {
                        long x1 = v1[k1o];
                        if (x1 >= n - x2) {
                            x = x1;
                            y = off + x1 - k1o;
                            return true;
                        }
                    }
                }
            }
        }
        return false;
    }

    // The split once the search has cost too much: of the points both searches reached
    // after d - 1 steps, the one furthest from its own start.
    bool furthest(long n, long m, long d, long off, long k1start, long k1end, long k2start, long k2end,
                  long& x, long& y) {
        long best = -1;
        const long e = d - 1;
        for (long k1 = -e + k1start; k1 <= e - k1end; k1 += 2) {
            long x1 = v1[off + k1];
            if (x1 < 0) continue;
            if (x1 > n) x1 = n;
            long y1 = x1 - k1;
            if (y1 < 0 || y1 > m) continue;
            if (x1 + y1 > best) best = x1 + y1, x = x1, y = y1;
        }
        for (long k2 = -e + k2start; k2 <= e - k2end; k2 += 2) {
            long x2 = v2[off + k2];
            if (x2 < 0) continue;
            if (x2 > n) x2 = n;
            long y2 = x2 - k2;
            if (y2 < 0 || y2 > m) continue;
            if (x2 + y2 > best) best = x2 + y2, x = n - x2, y = m - y2;
        }
        return best > 0;
    }
};

// Numbers the lines of both texts so that equal lines get equal numbers, in a table
// with open addressing: a number per line and one line per number, nothing more.
void number_lines(const Side& a, const Side& b, std::vector<std::uint32_t>& ia, std::vector<std::uint32_t>& ib,
                  std::size_t& count) {
    std::size_t size = 16;
    while (size < 2 * (a.lines() + b.lines())) size *= 2;
    std::vector<std::uint32_t> slot(size, 0);     // a line's number + 1; 0: empty
    std::vector<std::string_view> first;          // the line of each number
    std::hash<std::string_view> hash;
    auto number = [&](std::string_view l) {
        std::size_t h = hash(l) & (size - 1);
        for (;; h = (h + 1) & (size - 1)) {
            std::uint32_t v = slot[h];
            if (v == 0) {
                first.push_back(l);
                slot[h] = static_cast<std::uint32_t>(first.size());
                return static_cast<std::uint32_t>(first.size() - 1);
            }
            if (first[v - 1] == l) return v - 1;
        }
    };
    ia.resize(a.lines());
    ib.resize(b.lines());
    for (std::size_t i = 0; i < a.lines(); ++i) ia[i] = number(a.line(i));
    for (std::size_t i = 0; i < b.lines(); ++i) ib[i] = number(b.line(i));
    count = first.size();
}

// Marks the lines of a that are removed (del) and of b that are added (ins).
void edit_script(const Side& sa, const Side& sb, std::vector<char>& del, std::vector<char>& ins) {
    std::vector<std::uint32_t> ia, ib;
    std::size_t count = 0;
    number_lines(sa, sb, ia, ib, count);
    // Which numbers occur on each side: a line found on one side only is changed for sure.
    std::vector<char> in_a(count, 0), in_b(count, 0);
    for (std::uint32_t id : ia) in_a[id] = 1;
    for (std::uint32_t id : ib) in_b[id] = 1;
    std::vector<int> ra, rb;                // the lines that may be kept
    std::vector<std::uint32_t> pa, pb;      // where each of them stands in its text
    for (std::size_t i = 0; i < ia.size(); ++i)
        if (in_b[ia[i]]) ra.push_back(static_cast<int>(ia[i])), pa.push_back(static_cast<std::uint32_t>(i));
    for (std::size_t i = 0; i < ib.size(); ++i)
        if (in_a[ib[i]]) rb.push_back(static_cast<int>(ib[i])), pb.push_back(static_cast<std::uint32_t>(i));
    std::vector<std::uint32_t>().swap(ia);
    std::vector<std::uint32_t>().swap(ib);
    del.assign(sa.lines(), 1);
    ins.assign(sb.lines(), 1);
    Lcs lcs(ra, rb);
    lcs.run(0, static_cast<long>(ra.size()), 0, static_cast<long>(rb.size()));
    for (std::size_t i = 0; i < ra.size(); ++i) del[pa[i]] = lcs.del[i];
    for (std::size_t i = 0; i < rb.size(); ++i) ins[pb[i]] = lcs.ins[i];
}

// Collects output and hands it to the sink in large blocks.
struct Writer {
    indro::Sink& sink;
    std::string buf;
    bool ok = true;

    void flush() {
        if (ok && !buf.empty()) ok = sink.write(buf.data(), static_cast<long>(buf.size()));
        buf.clear();
    }
    void more() {
        if (buf.size() >= (1u << 16)) flush();
    }
};

void add_range(std::string& out, long start, long count) {
    // An empty range names the line after which it stands.
    out += std::to_string(count == 0 ? start : start + 1);
    if (count != 1) out += "," + std::to_string(count);
}

void add_line(std::string& out, char kind, std::string_view line) {
    out += kind;
    out.append(line.data(), line.size());
    if (line.empty() || line.back() != '\n') out += "\n\\ No newline at end of file\n";
}

}  // namespace

std::string quote_name(const std::string& name) {
    bool plain = true;
    for (unsigned char ch : name)
        if (ch <= ' ' || ch == '"' || ch == '\\' || ch >= 0x80) plain = false;
    if (plain) return name;
    std::string q = "\"";
    for (unsigned char ch : name) {
        switch (ch) {
        case '\a': q += "\\a"; break;
        case '\b': q += "\\b"; break;
        case '\t': q += "\\t"; break;
        case '\n': q += "\\n"; break;
        case '\v': q += "\\v"; break;
        case '\f': q += "\\f"; break;
        case '\r': q += "\\r"; break;
        case '"': q += "\\\""; break;
        case '\\': q += "\\\\"; break;
        default:
            if (ch < ' ' || ch >= 0x80) {
                q += '\\';
                q += static_cast<char>('0' + (ch >> 6));
                q += static_cast<char>('0' + ((ch >> 3) & 7));
                q += static_cast<char>('0' + (ch & 7));
            } else {
                q += static_cast<char>(ch);
            }
        }
    }
    return q + "\"";
}

bool unified_diff(const std::string& a, const std::string& b, const std::string& label, indro::Sink& sink) {
    if (a == b) return true;
    const std::size_t context = 3;
    Side sa(a), sb(b);
    std::vector<char> del, ins;
    edit_script(sa, sb, del, ins);
    const std::size_t na = sa.lines(), nb = sb.lines();

    Writer w{sink, std::string()};
    w.buf = "--- " + label + "\n+++ " + label + "\n";
    // Writes the hunk of a[i0, i1) and b[k0, k1), deletions before insertions at each place.
    auto hunk = [&](std::size_t i0, std::size_t k0, std::size_t i1, std::size_t k1) {
        w.buf += "@@ -";
        add_range(w.buf, static_cast<long>(i0), static_cast<long>(i1 - i0));
        w.buf += " +";
        add_range(w.buf, static_cast<long>(k0), static_cast<long>(k1 - k0));
        w.buf += " @@\n";
        while ((i0 < i1 || k0 < k1) && w.ok) {
            if (i0 < i1 && del[i0]) add_line(w.buf, '-', sa.line(i0++));
            else if (k0 < k1 && ins[k0]) add_line(w.buf, '+', sb.line(k0++));
            else add_line(w.buf, ' ', sa.line(i0++)), ++k0;
            w.more();
        }
    };
    // Runs of changed lines, joined into one hunk while fewer than seven equal lines part them.
    bool open = false;
    std::size_t h0 = 0, g0 = 0, e0 = 0, e1 = 0;  // hunk start in a and b, end of its last run
    std::size_t i = 0, k = 0;
    while ((i < na || k < nb) && w.ok) {
        if (!((i < na && del[i]) || (k < nb && ins[k]))) {
            ++i, ++k;
            continue;
        }
        std::size_t ri = i, rk = k;
        while ((i < na && del[i]) || (k < nb && ins[k])) {
            if (i < na && del[i]) ++i;
            else ++k;
        }
        if (open && ri - e0 > 2 * context) {
            std::size_t c = std::min(context, ri - e0);
            hunk(h0, g0, e0 + c, e1 + c);
            open = false;
        }
        if (!open) {
            std::size_t c = std::min(context, ri);
            h0 = ri - c, g0 = rk - c;
            open = true;
        }
        e0 = i, e1 = k;
    }
    if (open && w.ok) {
        std::size_t c = std::min(context, na - e0);
        hunk(h0, g0, e0 + c, e1 + c);
    }
    w.flush();
    return w.ok;
}

std::string unified_diff(const std::string& a, const std::string& b, const std::string& label) {
    indro::StringSink s;
    unified_diff(a, b, label, s);
    return s.text;
}

}  // namespace indro_fmt
