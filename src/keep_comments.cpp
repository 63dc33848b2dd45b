// The keep layout's comment lines, placed once the code lines have their columns: a comment
// line keeps a column that something near it gives, else goes with the code after it; the
// inner lines of a block comment move with its first line.
#include <algorithm>

#include "keep_resolve.h"

namespace indro {

namespace {

// The line's text from its first byte that is no white space, and its end.
struct Body {
    const char* p;
    const char* e;
    bool starts(const char* w) const {
        const char* q = p;
        for (; *w; ++w, ++q)
            if (q >= e || *q != *w) return false;
        return true;
    }
    bool empty() const { return p == e; }
    bool alpha() const { return p < e && ((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z')); }
};

Body body_of(const Keep& k, int n) {
    const KeepLine& l = k.lines[static_cast<std::size_t>(n)];
    Body b{k.text + l.off + l.body, k.text + l.end};
    while (b.p < b.e && (*b.p == ' ' || *b.p == '\t' || *b.p == '\f' || *b.p == '\v')) ++b.p;
    while (b.e > b.p && (b.e[-1] == ' ' || b.e[-1] == '\t' || b.e[-1] == '\f' || b.e[-1] == '\v' || b.e[-1] == '\r'))
        --b.e;
    return b;
}

// A star line: its text begins with "*"; "**" (not "*/") margins stand under the "/*".
int star_style(const Body& b) { return b.starts("**") && !b.starts("*/") ? 0 : 1; }

// The byte (from the line's start) of a comment that follows the text of directive line n,
// strings and character literals skipped, or -1.
int dir_comment(const Keep& k, int n) {
    const KeepLine& l = k.lines[static_cast<std::size_t>(n)];
    const char* b = k.text + l.off;
    const char* e = k.text + l.end;
    for (const char* p = b + l.body + 1; p + 1 < e; ++p) {
        if (*p == '"' || *p == '\'') {
            char q = *p;
            for (++p; p < e && *p != q; ++p)
                if (*p == '\\') ++p;
            if (p >= e) return -1;
        } else if (*p == '/' && (p[1] == '/' || p[1] == '*')) {
            return static_cast<int>(p - b);
        }
    }
    return -1;
}

// The columns of leading blanks and tabs in the bytes from p (tabs to every 8 from p).
int lead_width(const char* p, const char* e) {
    int c = 0;
    for (; p < e; ++p) {
        if (*p == ' ')
            c += 1;
        else if (*p == '\t')
            c += 8 - c % 8;
        else if (*p != '\f' && *p != '\v')
            break;
    }
    return c;
}

}  // namespace

int Resolver::comment_base(int line, const std::vector<int>& o) const {
    if (k.lines[static_cast<std::size_t>(line)].held) return col(line);
    int v = o[static_cast<std::size_t>(line)];
    return v >= 0 ? v : col(line);
}

// The offset of a comment's star lines from its "/*", the most common one (the smallest of
// those that tie), shift taken off each; where the file shows nothing, the usual one.
int Resolver::star_offset(int first, int shift) const {
    if (stripped) {
        if (first + 1 >= static_cast<int>(k.lines.size())) return 1;
        return body_of(k, first + 1).starts("**") ? 0 : 1;
    }
    std::vector<std::pair<int, int>> cnt;
    for (int m = first + 1; m < static_cast<int>(k.lines.size()) && m < first + 2000; ++m) {
        const KeepLine& l = k.lines[static_cast<std::size_t>(m)];
        if (l.kind != l_cinner || l.cfirst != first) break;
        if (!body_of(k, m).starts("*")) continue;
        int o = l.col - k.col_at(first, l.cbyte) - shift;
        auto it = std::find_if(cnt.begin(), cnt.end(), [&](const std::pair<int, int>& x) { return x.first == o; });
        if (it == cnt.end()) cnt.emplace_back(o, 1);
        else it->second += 1;
    }
    if (cnt.empty()) return 1;
    std::pair<int, int> best = cnt[0];
    for (const auto& x : cnt)
        if (x.second > best.second || (x.second == best.second && x.first < best.first)) best = x;
    return best.first;
}

// Two star lines or more follow the comment on line first, and 80% of them stand where its
// "/*" puts them: the comment was placed as a whole.
bool Resolver::star_lines_agree(int first) const {
    int good = 0, total = 0;
    for (int m = first + 1; m < static_cast<int>(k.lines.size()) && m < first + 400; ++m) {
        const KeepLine& l = k.lines[static_cast<std::size_t>(m)];
        if (l.kind != l_cinner || l.cfirst != first) break;
        Body b = body_of(k, m);
        if (!b.starts("*")) continue;
        total += 1;
        good += l.col - k.col_at(first, l.cbyte) == star_style(b);
    }
    return total >= 2 && good * 10 >= total * 8;
}

// The text lines of the comment on line first already stand 1 to 4 columns right of where
// its "/*" now is (the nearest of them): only the first line was out of place.
bool Resolver::text_stays(int first, int new_col) const {
    int least = -1;
    for (int m = first + 1; m < static_cast<int>(k.lines.size()) && m < first + 400; ++m) {
        const KeepLine& l = k.lines[static_cast<std::size_t>(m)];
        if (l.kind != l_cinner || l.cfirst != first) break;
        Body b = body_of(k, m);
        if (b.empty() || b.starts("*")) continue;
        if (least < 0 || l.col < least) least = l.col;
    }
    return least >= 0 && least - new_col >= 1 && least - new_col <= 4;
}

// The next (step 1) or previous (step -1) text line of the same comment, or -1.
int Resolver::inner_neighbour(int n, int step) const {
    int m = n + step;
    if (m < 0 || m >= static_cast<int>(k.lines.size())) return -1;
    const KeepLine& l = k.lines[static_cast<std::size_t>(m)];
    if (l.kind != l_cinner || l.cfirst != k.lines[static_cast<std::size_t>(n)].cfirst) return -1;
    Body b = body_of(k, m);
    return b.empty() || b.starts("*") ? -1 : m;
}

// How many line comments at column 0 as read stand one after another with line n among them,
// counted to two on each side.
int Resolver::flush_run(int n) const {
    auto flush = [&](int m) {
        return m >= 0 && m < static_cast<int>(k.lines.size()) && k.lines[static_cast<std::size_t>(m)].kind == l_comment &&
               col(m) == 0 && body_of(k, m).starts("//");
    };
    if (!flush(n)) return 0;
    int a = n, b = n;
    while (a > n - 2 && flush(a - 1)) --a;
    while (b < n + 2 && flush(b + 1)) ++b;
    return b - a + 1;
}

// Line n begins with the closer of parentheses, brackets or a list.
bool Resolver::closes(int n) const {
    int p = k.lines[static_cast<std::size_t>(n)].placing;
    if (p < 0) return false;
    unsigned char r = k.placings[static_cast<std::size_t>(p)].role;
    return r == r_pclose || r == r_iclose;
}

// The directive line just before line n, blank lines between, or -1.
int Resolver::prev_dir(int n) const {
    int m = n - 1;
    while (m >= 0 && k.lines[static_cast<std::size_t>(m)].kind == l_blank) --m;
    while (m >= 0 && k.lines[static_cast<std::size_t>(m)].kind == l_dir && !body_of(k, m).starts("#")) --m;
    return m >= 0 && k.lines[static_cast<std::size_t>(m)].kind == l_dir ? m : -1;
}

// A comment line keeps its column where something near it gives that column: the code line
// after it, the column of a statement there, the comment line above, a trailing comment
// above, an adjacent directive, its own placement as a whole, a comment column the file
// uses. Else it goes with the code line after it (before a "}": the statement column).
int Resolver::comment_line(int n, const std::vector<int>& res, int prev_line, int last_trail, int prev_code) const {
    const std::vector<int>& next = next_code;
    const KeepLine& l = k.lines[static_cast<std::size_t>(n)];
    int w = k.set->indent;
    int cands[16];
    int nc = 0;
    int nx = next[static_cast<std::size_t>(n)];
    if (nx >= 0) cands[nc++] = comment_base(nx, res);
    bool hyp = l.cref != -2;
    int h = l.cref == -1 ? l.cref_k : hyp ? comment_base(l.cref, res) + l.cref_k : 0;
    if (hyp) cands[nc++] = h;
    if (prev_line >= 0 && k.lines[static_cast<std::size_t>(prev_line)].kind == l_comment) cands[nc++] = res[static_cast<std::size_t>(prev_line)];
    if (last_trail >= 0) {
        const KeepLine& t = k.lines[static_cast<std::size_t>(last_trail)];
        cands[nc++] = k.col_at(last_trail, t.trail) + comment_base(last_trail, res) - t.col;
    }
    for (int m : {next_dir[static_cast<std::size_t>(n)], prev_dir(n)}) {
        if (m < 0) continue;
        const KeepLine& d = k.lines[static_cast<std::size_t>(m)];
        int hash = d.col;
        cands[nc++] = hash;
        // Under the name of a directive indented after its "#" ("#  define").
        int lead = lead_width(k.text + d.off + d.body + 1, k.text + d.end);
        if (lead > 0) cands[nc++] = hash + 1 + lead;
    }
    // Under the comment that ends the directive line right above (it goes on there).
    if (n > 0 && k.lines[static_cast<std::size_t>(n - 1)].kind == l_dir) {
        int b = dir_comment(k, n - 1);
        if (b >= 0) cands[nc++] = k.col_at(n - 1, b);
    }
    // Inside parentheses, a list or a wrapped statement: the line above's column (an
    // argument's comment, or one before the closer).
    bool inside = l.cref == -2 && prev_code >= 0;
    int above = inside ? comment_base(prev_code, res) : 0;
    if (inside) cands[nc++] = above;
    if (body_of(k, n).starts("/*") && star_lines_agree(n)) cands[nc++] = l.col;
    // Three line comments or more at column 0, one after another: a banner, or lines an
    // editor commented out from the first column.
    if (l.col == 0 && flush_run(n) >= 3) cands[nc++] = 0;
    if (nx >= 0 && l.col > comment_base(nx, res) + 2 * w && l.col < static_cast<int>(ccols.size()) &&
        ccols[static_cast<std::size_t>(l.col)] >= 4)
        cands[nc++] = l.col;
    unsigned char f = nx >= 0 ? k.lines[static_cast<std::size_t>(nx)].first : 0;
    if (stripped || nc == 0) {
        int c = nc ? cands[0] : 0;
        if (hyp && nx >= 0 &&
            (f == o_rbrace || f == w_case || f == w_default || f == w_public || f == w_private || f == w_protected))
            c = h;
        return c;
    }
    for (int i = 0; i < nc; ++i)
        if (cands[i] == l.col) return l.col;
    if (inside && nx >= 0 && closes(nx)) return above;
    return hyp && nx >= 0 && f == o_rbrace ? h : cands[0];
}

// An inner line of a block comment moves with the comment's first line; star lines stand at
// the comment's star offset, text lines keep theirs (unless only the first line was out of
// place, or the line is out of step with the text lines around it).
int Resolver::inner_line(int n, const std::vector<int>& res) {
    const KeepLine& l = k.lines[static_cast<std::size_t>(n)];
    int first = l.cfirst;
    int d = comment_base(first, res) - col(first);
    int ccol = k.col_at(first, l.cbyte);
    Body b = body_of(k, n);
    std::size_t fi = static_cast<std::size_t>(first);
    if (b.starts("*")) {
        if (star[fi] == -1000) {
            int style = star_style(b);
            int rel_in = star_offset(first, 0), rel_out = d ? star_offset(first, d) : rel_in;
            star[fi] = k.set->star >= 0 ? k.set->star : rel_out == style ? rel_out : rel_in >= 0 && rel_in <= 3 ? rel_in : style;
        }
        return std::max(0, ccol + d + star[fi]);
    }
    if (d && !stripped) {
        if (text_keep[fi] < 0) text_keep[fi] = text_stays(first, ccol + d) ? 1 : 0;
        if (text_keep[fi]) d = 0;
    }
    if (stripped) return ccol + d + 3;
    int a = inner_neighbour(n, -1), c = inner_neighbour(n, 1);
    if (a >= 0 && c >= 0 && col(a) == col(c) && col(a) != l.col && b.alpha() && body_of(k, a).alpha() &&
        body_of(k, c).alpha())
        return std::max(0, col(a) + d);
    return std::max(0, l.col + d);
}

void Resolver::comments(std::vector<int>& res) {
    std::size_t nl = k.lines.size();
    std::vector<int>& next = next_code;
    next.assign(nl + 1, -1);
    next_dir.assign(nl + 1, -1);
    int nx = -1, nd = -1;
    for (std::size_t n = nl; n-- > 0;) {
        next[n] = nx;
        next_dir[n] = nd;
        const KeepLine& l = k.lines[n];
        if (l.kind == l_code) {
            nx = static_cast<int>(n);
            nd = -1;
        } else if (l.kind == l_dir && body_of(k, static_cast<int>(n)).starts("#")) {
            nd = static_cast<int>(n);
        }
    }
    // Columns where the file puts comments right of the code.
    ccols.clear();
    for (std::size_t n = 0; n < nl; ++n) {
        const KeepLine& l = k.lines[n];
        int c = l.kind == l_comment ? l.col : l.kind == l_code && l.trail >= 0 ? k.col_at(static_cast<int>(n), l.trail) : -1;
        if (c < 0) continue;
        if (static_cast<std::size_t>(c) >= ccols.size()) ccols.resize(static_cast<std::size_t>(c) + 1, 0);
        ccols[static_cast<std::size_t>(c)] += 1;
    }
    star.assign(nl, -1000);
    text_keep.assign(nl, -1);
    int prev_line = -1, last_trail = -1, prev_code = -1;
    for (std::size_t n = 0; n < nl; ++n) {
        const KeepLine& l = k.lines[n];
        int i = static_cast<int>(n);
        if (l.kind == l_comment) {
            res[n] = comment_line(i, res, prev_line, last_trail, prev_code);
        } else if (l.kind == l_cinner) {
            res[n] = inner_line(i, res);
        } else {
            // A comment after code counts for the comment lines right after it alone.
            last_trail = l.kind == l_code && l.trail >= 0 ? i : -1;
        }
        if ((l.kind == l_comment || l.kind == l_cinner) && frozen && (*frozen)[n]) res[n] = l.col;
        if (l.kind == l_code || l.kind == l_comment) prev_line = i;
        if (l.kind == l_code) prev_code = i;
    }
}

}  // namespace indro
