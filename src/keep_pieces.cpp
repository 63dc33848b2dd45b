// The keep layout's pieces copied as they stand: comments and directives mark the kinds of
// the lines they cover, conditionals save and restore the structure state, and a group after
// #if 0 is passed over. Where the compiler reads a piece as longer than the engine's reader
// does, the piece is taken whole and the engine told where to go on.
#include <cstring>
#include <string>

#include "formatter.h"
#include "keep.h"

namespace indro {

namespace {

bool is_space(char ch) { return ch == ' ' || ch == '\t' || ch == '\f' || ch == '\v'; }

// True when the bytes from b to e, blanks at their end aside, end with a backslash.
bool ends_in_backslash(const char* b, const char* e) {
    while (e > b && (e[-1] == ' ' || e[-1] == '\t')) --e;
    return e > b && e[-1] == '\\';
}

// The name of the directive whose "#" stands at p, and what follows it.
struct Directive {
    const char* name = nullptr;
    std::size_t len = 0;
    const char* arg = nullptr;
    bool is(const char* w) const { return std::strlen(w) == len && std::memcmp(w, name, len) == 0; }
};

Directive read_directive(const char* p, const char* e) {
    Directive d;
    ++p;
    while (p < e && is_space(*p)) ++p;
    d.name = p;
    while (p < e && ((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') || (*p >= '0' && *p <= '9') || *p == '_')) ++p;
    d.len = static_cast<std::size_t>(p - d.name);
    while (p < e && is_space(*p)) ++p;
    d.arg = p;
    return d;
}

// "0" or "false" alone after #if or #elif, blanks and comments after it allowed (a block
// comment closed on the line).
bool zero_arg(const char* p, const char* e) {
    if (p < e && *p == '0')
        ++p;
    else if (e - p >= 5 && std::memcmp(p, "false", 5) == 0)
        p += 5;
    else
        return false;
    for (;;) {
        while (p < e && is_space(*p)) ++p;
        if (p == e || (*p == '/' && p + 1 < e && p[1] == '/')) return true;
        if (*p != '/' || p + 1 == e || p[1] != '*') return false;
        const char* q = p + 2;
        while (q + 1 < e && !(q[0] == '*' && q[1] == '/')) ++q;
        if (q + 1 >= e) return false;
        p = q + 2;
    }
}

// A directive that ends the group before it and begins another: #else, #elif and its
// #elifdef and #elifndef forms.
bool else_directive(const Directive& d) {
    return d.is("else") || d.is("elif") || d.is("elifdef") || d.is("elifndef");
}

// Whether the apostrophe at p (within b to e) separates digits of a number, as the engine
// reads one ("1'000"), rather than opening a character literal.
bool digit_separator(const char* b, const char* p, const char* e) {
    return Formatter::number_before(b, static_cast<std::size_t>(p - b)) && p + 1 < e &&
           (is_digit(p[1]) || is_letter(p[1]));
}

// Whether a block comment is open at e, reading from q (inside one when in_comment):
// comments, and literals to their quote or the line end.
bool still_in_comment(const char* q, const char* e, bool in_comment) {
    const char* b = q;
    char in = in_comment ? '*' : 0;
    while (q < e) {
        char ch = *q++;
        if (in == '*') {
            if (ch == '*' && q < e && *q == '/') in = 0, ++q;
        } else if (in) {
            if (ch == '\\') ++q;
            else if (ch == in) in = 0;
        } else if (ch == '/' && q < e && *q == '/') {
            return false;
        } else if (ch == '/' && q < e && *q == '*') {
            in = '*';
            ++q;
        } else if (ch == '"' || (ch == '\'' && !digit_separator(b, q - 1, e))) {
            in = ch;
        }
    }
    return in == '*';
}

}  // namespace

// A comment from its "/*" or "//" to its end. A comment alone at the start of its line
// makes it a comment line; after code it is the line's trailing comment; the lines it
// covers are its inner lines.
// Decision: in the keep layout a line comment whose line ends in a backslash goes on over
// the next line, as the compiler reads it; that line is copied as the comment's.
long long Keep::comment(long long off, long long end) {
    flush();
    int n = line_of(off);
    KeepLine& l = lines[static_cast<std::size_t>(n)];
    int byte = static_cast<int>(off) - l.off;
    bool line_comment = off + 1 < static_cast<long long>(size) && text[off + 1] == '/';
    if (byte == l.body) {
        if (l.kind == l_other) l.kind = l_comment;
    } else if (line_comment || l.trail < 0) {
        l.trail = byte;
    }
    long long stop = end;
    if (line_comment && !set->java) {
        int m = n;
        while (m + 1 < static_cast<int>(lines.size()) &&
               ends_in_backslash(text + lines[static_cast<std::size_t>(m)].off, text + lines[static_cast<std::size_t>(m)].end))
            ++m;
        if (m > n) stop = lines[static_cast<std::size_t>(m)].end;
    }
    for (int m = n + 1; m < static_cast<int>(lines.size()) && lines[static_cast<std::size_t>(m)].off < stop; ++m) {
        KeepLine& k = lines[static_cast<std::size_t>(m)];
        k.kind = l_cinner;
        k.cfirst = n;
        k.cbyte = byte;
    }
    return stop > end ? stop : end;
}

// A preprocessor line from its "#" through its line end. A conditional takes the token
// held before it first, then saves or restores the structure state.
long long Keep::directive(long long off, long long end) {
    flush();
    int n = line_of(off);
    KeepLine& l = lines[static_cast<std::size_t>(n)];
    if (static_cast<int>(off) - l.off != l.body) return end;
    long long stop = dir_end(off, end);
    if (stop < end) stop = end;
    for (int m = n; m < static_cast<int>(lines.size()) && lines[static_cast<std::size_t>(m)].off < stop; ++m)
        lines[static_cast<std::size_t>(m)].kind = l_dir;
    Directive d = read_directive(text + off, text + l.end);
    int what = -1;
    if (d.is("if") || d.is("ifdef") || d.is("ifndef"))
        what = d.is("if") && zero_arg(d.arg, text + l.end) ? pp_if0 : pp_if;
    else if (else_directive(d))
        what = zero_end ? pp_else0 : pp_else;
    else if (d.is("endif"))
        what = pp_endif;
    bool skip = what == pp_if0 || (d.is("elif") && zero_arg(d.arg, text + l.end));
    if (what < 0) return stop;
    zero_end = false;
    if (held) {
        Tok mark;
        mark.kind = tk_none;
        mark.w = o_hash;
        mark.line = n;
        held = false;
        process(pending, &mark);
    }
    preproc(what);
    if (!skip) return stop;
    return skip_if0(line_of(stop > off ? stop - 1 : off));
}

// Where a directive that begins at off ends for the compiler: past the line end that no
// backslash continues and no block comment opened in it carries over.
// Decision: in the keep layout a block comment opened in a directive carries it over its
// line ends, as the compiler reads it, so that the comment's further lines are not code.
long long Keep::dir_end(long long off, long long end) const {
    // Without a "/" nothing can carry the directive over past where the engine ends it,
    // unless a backslash and blanks stand before that line end.
    const char* p = text + off;
    std::size_t len = static_cast<std::size_t>(end - off);
    if (!std::memchr(p, '/', len)) {
        const char* q = text + end;
        if (end > off && q[-1] == '\n') --q;
        if (!ends_in_backslash(p, q)) return end;
    }
    std::size_t i = static_cast<std::size_t>(off) + 1, n = size;
    char in = 0;  // 0, '*' inside a block comment, or a literal's quote
    while (i < n) {
        char ch = text[i];
        if (ch == '\n') {
            bool joined = ends_in_backslash(text + off, text + i);
            if (in == '*' || joined) {
                ++i;
                continue;
            }
            return static_cast<long long>(i + 1);
        }
        if (in == '*') {
            if (ch == '*' && i + 1 < n && text[i + 1] == '/') {
                in = 0;
                ++i;
            }
        } else if (in) {
            if (ch == '\\')
                ++i;
            else if (ch == in)
                in = 0;
        } else if (ch == '"' || (ch == '\'' && !digit_separator(text + off, text + i, text + n))) {
            in = ch;
        } else if (ch == '/' && i + 1 < n && text[i + 1] == '*') {
            in = '*';
            ++i;
        } else if (ch == '/' && i + 1 < n && text[i + 1] == '/') {
            while (i < n && text[i] != '\n') ++i;
            continue;
        }
        ++i;
    }
    return static_cast<long long>(n);
}

// The group after #if 0 (or #elif 0, false for 0) on line n: its lines up to the matching
// #else, #elif or #endif (conditionals inside counted; a "#" inside a comment or on a line
// that a backslash joins to the one above begins nothing) are copied as they stand and read
// for nothing else. Returns where the matching directive's line begins, for the engine to go
// on there.
long long Keep::skip_if0(int n) {
    int depth = 0;
    bool in_comment = false, joined = false;
    for (int m = n + 1; m < static_cast<int>(lines.size()); ++m) {
        KeepLine& k = lines[static_cast<std::size_t>(m)];
        const char* p = text + k.off + k.body;
        const char* e = text + k.end;
        bool starts = !in_comment && !joined;
        in_comment = still_in_comment(text + k.off, e, in_comment);
        joined = ends_in_backslash(text + k.off, e);
        // Block comments before a "#" are blanks to the compiler: the line is a directive.
        while (starts && e - p >= 4 && std::memcmp(p, "/*", 2) == 0) {
            const char* q = static_cast<const char*>(std::memchr(p + 2, '/', static_cast<std::size_t>(e - p - 2)));
            while (q && q[-1] != '*') q = static_cast<const char*>(std::memchr(q + 1, '/', static_cast<std::size_t>(e - q - 1)));
            if (!q || q == p + 2) break;
            p = q + 1;
            while (p < e && is_space(*p)) ++p;
        }
        if (starts && p < e && *p == '#') {
            Directive d = read_directive(p, text + k.end);
            if (d.is("if") || d.is("ifdef") || d.is("ifndef")) {
                ++depth;
            } else if (depth == 0 && (else_directive(d) || d.is("endif"))) {
                zero_end = true;
                // Behind a comment the directive is copied as it stands.
                if (p != text + k.off + k.body) {
                    k.kind = l_dir;
                    k.held = true;
                }
                return k.off;
            } else if (d.is("endif")) {
                --depth;
            }
        }
        k.kind = l_skip;
    }
    return static_cast<long long>(size);
}

// The phrases by which generators mark what they write, lower case, looked for in the comment
// lines among the first lines of a text: "DO NOT EDIT", "-- DO NOT modify by hand!",
// "@generated", "This file is automatically generated", "auto-generated". Not "generated
// by" alone: licences speak of "object code generated by" a compiler.
const char* const generated_marks[] = {"do not edit", "do not modify", "@generated", "automatically generated",
                                       "auto-generated", "autogenerated"};
constexpr std::size_t generated_head = 40;  // the lines that count as the top of a text

bool Keep::generated_flat() const {
    for (const KeepLine& l : lines)
        if (l.kind == l_code && l.col > 0) return false;
    std::string low;
    for (std::size_t n = 0; n < lines.size() && n < generated_head; ++n) {
        const KeepLine& l = lines[n];
        if (l.kind != l_comment && l.kind != l_cinner) continue;
        low.assign(text + l.off, static_cast<std::size_t>(l.end - l.off));
        for (char& ch : low)
            if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
        for (const char* m : generated_marks)
            if (low.find(m) != std::string::npos) return true;
    }
    return false;
}

}  // namespace indro
