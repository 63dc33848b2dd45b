// Line diff by the O(ND) difference algorithm in its linear-space form: the middle
// snake of the shortest edit script splits the problem in two until one side is empty.
#include "diff.h"

#include <string_view>
#include <unordered_map>
#include <vector>

namespace fmt {

namespace {

// Splits a text into lines that keep their "\n"; a last line without one stays apart.
std::vector<std::string_view> split_lines(const std::string& s) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < s.size()) {
        std::size_t k = s.find('\n', i);
        std::size_t end = k == std::string::npos ? s.size() : k + 1;
        out.emplace_back(s.data() + i, end - i);
        i = end;
    }
    return out;
}

struct Lcs {
    const std::vector<int>& a;  // line ids of the old text
    const std::vector<int>& b;  // line ids of the new text
    std::vector<char> del;      // 1: the old line is not kept
    std::vector<char> ins;      // 1: the new line is added
    std::vector<long> v1, v2;   // furthest reach of the forward and the reverse search

    Lcs(const std::vector<int>& x, const std::vector<int>& y)
        : a(x), b(y), del(x.size(), 0), ins(y.size(), 0) {}

    // Marks the lines of a[a0, a1) and b[b0, b1) that are not in a longest common run.
    void run(long a0, long a1, long b0, long b1) {
        while (a0 < a1 && b0 < b1 && a[a0] == b[b0]) ++a0, ++b0;
        while (a0 < a1 && b0 < b1 && a[a1 - 1] == b[b1 - 1]) --a1, --b1;
        if (a0 == a1 || b0 == b1) {
            for (long i = a0; i < a1; ++i) del[i] = 1;
            for (long i = b0; i < b1; ++i) ins[i] = 1;
            return;
        }
        long x, y;
        if (!middle(a0, a1, b0, b1, x, y)) {
            for (long i = a0; i < a1; ++i) del[i] = 1;
            for (long i = b0; i < b1; ++i) ins[i] = 1;
            return;
        }
        run(a0, a0 + x, b0, b0 + y);
        run(a0 + x, a1, b0 + y, b1);
    }

    // Finds where the forward and the reverse search meet: the split point (x, y)
    // relative to (a0, b0). False when the ranges have nothing in common.
    bool middle(long a0, long a1, long b0, long b1, long& x, long& y) {
        const long n = a1 - a0, m = b1 - b0;
        const long max_d = (n + m + 1) / 2;
        const long off = max_d;
        const long len = 2 * max_d + 2;
        v1.assign(static_cast<std::size_t>(len), -1);
        v2.assign(static_cast<std::size_t>(len), -1);
        v1[off + 1] = 0;
        v2[off + 1] = 0;
        const long delta = n - m;
        const bool front = delta % 2 != 0;  // odd: the forward search detects the overlap
        long k1start = 0, k1end = 0, k2start = 0, k2end = 0;
        for (long d = 0; d < max_d; ++d) {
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
};

struct Op {
    char kind;  // ' ', '-' or '+'
    long ai;    // old lines before this one
    long bi;    // new lines before this one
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

std::string unified_diff(const std::string& a, const std::string& b, const std::string& name) {
    if (a == b) return std::string();
    const long context = 3;
    std::vector<std::string_view> la = split_lines(a), lb = split_lines(b);
    std::unordered_map<std::string_view, int> ids;
    std::vector<int> ia, ib;
    for (std::string_view l : la) ia.push_back(ids.emplace(l, static_cast<int>(ids.size())).first->second);
    for (std::string_view l : lb) ib.push_back(ids.emplace(l, static_cast<int>(ids.size())).first->second);
    Lcs lcs(ia, ib);
    lcs.run(0, static_cast<long>(ia.size()), 0, static_cast<long>(ib.size()));

    // The edit script in order, deletions before insertions at each place.
    std::vector<Op> ops;
    long i = 0, k = 0, na = static_cast<long>(la.size()), nb = static_cast<long>(lb.size());
    while (i < na || k < nb) {
        if (i < na && lcs.del[i]) { ops.push_back({'-', i, k}); ++i; }
        else if (k < nb && lcs.ins[k]) { ops.push_back({'+', i, k}); ++k; }
        else { ops.push_back({' ', i, k}); ++i; ++k; }
    }

    // Decision: both headers carry the plain name, without time stamps, so that the
    // output is the same on every run and applies with patch -p0.
    std::string out = "--- " + name + "\n+++ " + name + "\n";
    const long nops = static_cast<long>(ops.size());
    long p = 0;
    while (p < nops) {
        while (p < nops && ops[p].kind == ' ') ++p;
        if (p == nops) break;
        long first = p - context < 0 ? 0 : p - context;
        // Extend the hunk while the next change is close enough to share context.
        long last = p;  // last changed op in the hunk
        for (long q = p + 1; q < nops && q <= last + 2 * context + 1; ++q)
            if (ops[q].kind != ' ') last = q;
        long end = last + 1 + context > nops ? nops : last + 1 + context;
        long acount = 0, bcount = 0;
        for (long q = first; q < end; ++q) {
            if (ops[q].kind != '+') ++acount;
            if (ops[q].kind != '-') ++bcount;
        }
        out += "@@ -";
        add_range(out, ops[first].ai, acount);
        out += " +";
        add_range(out, ops[first].bi, bcount);
        out += " @@\n";
        for (long q = first; q < end; ++q) {
            const Op& op = ops[q];
            add_line(out, op.kind, op.kind == '+' ? lb[op.bi] : la[op.ai]);
        }
        p = end;
    }
    return out;
}

}  // namespace fmt
