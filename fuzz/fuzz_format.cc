// Fuzz target: the engine on bytes in memory, for two option settings, with the
// properties every run must have checked after it. A broken property aborts with a
// line on standard error naming it, so that libFuzzer keeps the input.
//
// The properties, for every input:
// - the run ends (libFuzzer's time limit per input) and reports done, or for an input
//   whose byte 26 stands before other bytes, stray_eof at that byte, having written no
//   more than the text cut at it gives;
// - the result is deterministic: a second object, an object reused after another run,
//   a source that hands out its bytes in small uneven reads, every character taken
//   through its case alone, and every way of looking for the end of a run all give the
//   same bytes;
// - outside comments only white space changes, stated twice:
//   a. with nothing assumed about comments: with blanks, tabs, carriage returns and line
//      feeds removed from both, the result is the input with stars inserted, where each
//      stretch between two other characters gains at most one star per line end it held
//      (the margin of a comment line);
//   b. read the way the engine reads them (see Scanner), input and result hold the same
//      pieces in the same order: code equal once white space is removed, literals,
//      preprocessor lines (with their backslash-continued lines), the groups after #if 0
//      and line comments (with theirs) byte for byte, block comments with their first line byte for byte and every further
//      line the input's line with its leading white space replaced by indentation and
//      the margin: nothing before a line that starts with "*" or "/*", else " * " before
//      the line as it stood;
// - the two settings differ only in the length of white space runs, never in where
//   they stand;
// - with the literal limit on, a run that ends in the overflow wrote a prefix of the
//   unlimited result and reports the buffer once its last line (lines joined by
//   backslashes share it) passed 246 characters, whose text comes next; a run without the overflow wrote the unlimited result; an unclosed
//   literal outside a for header always overflows;
// - formatting some lines (the public call): every line gives the whole result; a range
//   chosen from the input's size loses and adds nothing but white space and margin
//   stars, and a run that fails leaves the text as it was; with regions marked off, the
//   stream gives what the text in memory gives, every marked line stands in the result
//   and only white space and margins change;
// - memory: the line buffer stays within twice the longest source line (backslash-
//   continued lines counted as one) plus what one read hands over, and the nesting
//   tables within the number of braces and if headers of the input;
// - the stable layout: it differs from the exact one only in white space (with blanks,
//   tabs and line ends removed both are the same); a small output block gives the same
//   bytes; no line ends in a blank or a tab except inside a literal, a preprocessor
//   line or a group after #if 0, or after a backslash; and for an input that ends outside any comment,
//   literal, preprocessor line and for header, formatting the result again gives the
//   result.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "formatter.h"

namespace {

using indro::Formatter;
using indro::Outcome;
using indro::Status;

[[noreturn]] void broken(const char* what, const std::string& detail = std::string()) {
    std::fprintf(stderr, "property broken: %s\n", what);
    if (!detail.empty()) std::fprintf(stderr, "%s\n", detail.c_str());
    std::abort();
}

#define REQUIRE(cond, what)        \
    do {                           \
        if (!(cond)) broken(what); \
    } while (0)

bool is_white(char ch) { return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n'; }
bool is_blank(char ch) { return ch == ' ' || ch == '\t'; }
bool is_lower(char ch) { return ch >= 'a' && ch <= 'z'; }
bool is_word(char ch) {
    return is_lower(ch) || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '_';
}

// Hands out the text in reads of 1 to 16 bytes, sizes from a small generator.
struct ChunkSource : indro::Source {
    ChunkSource(const std::string& t, std::uint32_t seed) : text(t), state(seed | 1) {}
    long read(char* buf, long n) override {
        if (pos == text.size()) return 0;
        state = state * 1103515245u + 12345u;
        std::size_t k = 1 + (state >> 16) % 16;
        if (k > static_cast<std::size_t>(n)) k = static_cast<std::size_t>(n);
        if (k > text.size() - pos) k = text.size() - pos;
        std::memcpy(buf, text.data() + pos, k);
        pos += k;
        return static_cast<long>(k);
    }
    const std::string& text;
    std::uint32_t state;
    std::size_t pos = 0;
};

struct Run {
    std::string out;
    Outcome o;
};

Run run(Formatter& f, indro::Source& src, int indent, int use_tabs, bool limit, bool stable = false) {
    f.indent = indent;
    f.use_tabs = use_tabs;
    f.maxlen_check = limit;
    f.stable = stable;
    indro::StringSink sink;
    Run r;
    r.o = f.run(src, sink);
    r.out = sink.text;
    return r;
}

Run run_text(const std::string& in, int indent, int use_tabs, bool limit, bool stable = false) {
    Formatter f;
    indro::MemorySource src(in);
    return run(f, src, indent, use_tabs, limit, stable);
}

// The text as the engine reads it: cut at the first byte 26, a run of carriage returns
// before a line feed dropped, every other carriage return a line feed.
std::string as_read(const std::string& raw, std::size_t end) {
    std::string t;
    for (std::size_t i = 0; i < end;) {
        if (raw[i] != '\r') {
            t += raw[i++];
            continue;
        }
        std::size_t k = i;
        while (k < end && raw[k] == '\r') ++k;
        if (k == end || raw[k] != '\n') t.append(k - i, '\n');
        i = k;
    }
    return t;
}

// Property a: the result is the input with margin stars inserted, nothing else.
void check_stars(const std::string& in, const std::string& out) {
    // For each stretch before a character that is neither white nor a star: its stars
    // and line ends in the input, its stars in the result.
    struct Gap {
        std::size_t stars = 0, ends = 0;
    };
    auto gaps = [](const std::string& s, std::string& rest) {
        std::vector<Gap> g(1);
        for (char ch : s) {
            if (ch == '*') {
                ++g.back().stars;
            } else if (ch == '\n') {
                ++g.back().ends;
            } else if (!is_white(ch)) {
                rest += ch;
                g.emplace_back();
            }
        }
        return g;
    };
    std::string rest_in, rest_out;
    std::vector<Gap> gi = gaps(in, rest_in), go = gaps(out, rest_out);
    REQUIRE(rest_in == rest_out, "outside white space and stars the result is the input");
    for (std::size_t k = 0; k < gi.size(); ++k) {
        REQUIRE(go[k].stars >= gi[k].stars, "no star of the input is lost");
        REQUIRE(go[k].stars <= gi[k].stars + gi[k].ends, "at most one margin star per line end");
    }
}

bool is_space(char ch) { return ch == ' ' || ch == '\t' || ch == '\f' || ch == '\v'; }

// The line end at k is joined to the next line: a backslash stands before it, blanks
// between them allowed.
bool joined_at(const std::string& t, std::size_t k) {
    while (k > 0 && is_space(t[k - 1])) --k;
    return k > 0 && t[k - 1] == '\\';
}

// One piece of text the way the engine reads it.
struct Piece {
    enum Kind { code, literal, directive, block, line, group } kind;
    std::string text;  // code: without white space; others: as they stand
    std::size_t from = 0, to = 0;  // others: where the piece stands in the text
};

// Cuts text into pieces the way the engine's main loop reads it: a quote opens a literal
// up to the same quote (a backslash takes the next character), a raw string up to its
// closing delimiter, a text block up to its """, and an apostrophe inside a number opens
// nothing; "#" anywhere outside one opens a preprocessor line up to a line end that no
// backslash joins (blanks between them allowed), and one that begins its line and reads
// #if 0, #elif 0 or false instead of 0 (comments after it allowed) the group after it,
// which the compiler skips: up to the "#" of its matching #else, #elif or #endif, read as a
// compiler reads it (comments, literals to their quote or line end, joined lines), the
// blanks before that "#" left out; "/*" and "//" open comments, a line comment going on
// over every line end that a backslash joins; a backslash outside takes the next
// character, or the blanks and the line end after it. One thing the engine reads otherwise: a for header, from the "(" after a
// leading "for", is read without comments, and with preprocessor lines (and their groups)
// only where they begin a line. Where a "for" may start one, the region up to its
// closing ")" is read as the engine reads headers; when that region holds "/*", "//",
// "#" elsewhere or another "for", whether it is a header decides what is a comment or
// where a header ends, and the text is marked ambiguous for this reading (property a
// still holds for it). So is a text with a "#" that opens a group but begins no line (the
// layout may begin an output line there).
struct Scanner {
    explicit Scanner(const std::string& text) : t(text) { scan(); }

    const std::string& t;
    std::vector<Piece> pieces;
    bool ambiguous = false;
    bool open_literal = false;  // a literal outside a for header runs to the end
    bool open_end = false;      // the text ends inside a comment, literal, directive or header
    std::string code;

    void flush_code() {
        if (!code.empty()) pieces.push_back({Piece::code, code});
        code.clear();
    }
    void emit(Piece::Kind k, std::size_t from, std::size_t to) {
        flush_code();
        pieces.push_back({k, t.substr(from, to - from), from, to});
    }
    void add_code(char ch) {
        if (!is_white(ch)) code += ch;
    }
    // The end of the literal that opens at i: a raw string to its ")delim\"", a text
    // block (never after a raw string's prefix) to the next unescaped """, any other up
    // to the same quote.
    std::size_t literal_end(std::size_t i, bool& closed) const {
        char q = t[i];
        std::size_t k = i + 1;
        if (q == '"' && raw_at(i)) {
            while (k < t.size() && k - i - 1 < 16 && is_delim(t[k])) ++k;
            if (k < t.size() && t[k] == '(') {
                std::string end = ")" + t.substr(i + 1, k - i - 1) + "\"";
                std::size_t e = t.find(end, k + 1);
                closed = e != std::string::npos;
                return closed ? e + end.size() : t.size();
            }
            k = i + 1;
        } else if (q == '"' && t.compare(i, 3, "\"\"\"") == 0) {
            k = i + 3;
            while (k < t.size() && is_blank(t[k])) ++k;
            if (k < t.size() && t[k] == '\n') {
                for (++k; k < t.size(); k += t[k] == '\\' ? 2 : 1) {
                    if (t.compare(k, 3, "\"\"\"") == 0) {
                        closed = true;
                        return k + 3;
                    }
                }
                closed = false;
                return t.size();
            }
            k = i + 1;
        }
        while (k < t.size() && t[k] != q) k += t[k] == '\\' ? 2 : 1;
        closed = k < t.size();
        return closed ? k + 1 : t.size();
    }
    // A raw string's delimiter character: printable, no blank, parenthesis, backslash or quote.
    static bool is_delim(char ch) { return ch > ' ' && ch < 127 && ch != '(' && ch != ')' && ch != '\\' && ch != '"'; }
    // The quote at i follows R, u8R, uR, UR or LR that begins a token.
    bool raw_at(std::size_t i) const {
        if (i == 0 || t[i - 1] != 'R') return false;
        std::size_t k = i - 1;
        auto starts = [&](std::size_t at) { return at == 0 || !is_word(t[at - 1]); };
        if (k >= 2 && t[k - 2] == 'u' && t[k - 1] == '8' && starts(k - 2)) return true;
        if (k >= 1 && (t[k - 1] == 'u' || t[k - 1] == 'U' || t[k - 1] == 'L') && starts(k - 1)) return true;
        return starts(k);
    }
    // The apostrophe at i is a digit separator: the token before it began with a digit, or
    // with "." and a digit, and a digit or a letter follows.
    bool separator_at(std::size_t i) const {
        auto digit = [](char ch) { return ch >= '0' && ch <= '9'; };
        std::size_t k = i;
        while (k > 0 && (is_word(t[k - 1]) || t[k - 1] == '.' || t[k - 1] == '\'')) --k;
        if (k == i || !(digit(t[k]) || (t[k] == '.' && k + 1 < i && digit(t[k + 1])))) return false;
        return i + 1 < t.size() && is_word(t[i + 1]) && t[i + 1] != '_';
    }

    bool joined(std::size_t k) const { return joined_at(t, k); }
    // Where the preprocessor line whose "#" is at i ends: past its line end, or the end.
    std::size_t directive_end(std::size_t i) {
        for (std::size_t k = i + 1; k < t.size(); ++k) {
            if (t[k] == '\n' && !joined(k)) {
                open_end = false;
                return k + 1;
            }
        }
        open_end = true;
        return t.size();
    }
    // The preprocessor line from i to e opens a group that is skipped for certain: "#",
    // blanks, "if" or "elif", blanks, "0" or "false", then nothing but blanks and comments
    // on the line.
    bool opens_group(std::size_t i, std::size_t e) const {
        std::string d = t.substr(i + 1, e - i - 1);
        if (!d.empty() && d.back() == '\n') d.pop_back();
        std::size_t k = d.find_first_not_of(" \t\f\v");
        if (k == std::string::npos) return false;
        std::size_t kw = d.compare(k, 4, "elif") == 0 ? 4 : d.compare(k, 2, "if") == 0 ? 2 : 0;
        if (kw == 0) return false;
        k += kw;
        std::size_t v = d.find_first_not_of(" \t\f\v", k);
        if (v == k || v == std::string::npos) return false;
        std::size_t vl = d.compare(v, 1, "0") == 0 ? 1 : d.compare(v, 5, "false") == 0 ? 5 : 0;
        if (vl == 0) return false;
        std::string rest = d.substr(v + vl);
        for (;;) {
            std::size_t b = rest.find_first_not_of(" \t\f\v");
            if (b == std::string::npos || rest.compare(b, 2, "//") == 0) return true;
            if (rest.compare(b, 2, "/*") != 0) return false;
            std::size_t close = rest.find("*/", b + 2);
            if (close == std::string::npos || rest.find('\n', b) < close) return false;
            rest = rest.substr(close + 2);
        }
    }
    // The group that starts at the line start i: emitted up to the "#" of its matching
    // #else, #elif or #endif (without the blanks before it), whose place is returned, or
    // to the end of the text.
    std::size_t group(std::size_t i) {
        std::size_t from = i, line = i;
        int depth = 0;
        char in = 0;  // '*', '/', a quote, or 0
        bool bol = true, c_bol = false;
        while (i < t.size()) {
            char ch = t[i];
            if (ch == '\n') {
                if (in != '*') {
                    in = 0;
                    bol = true;
                }
                c_bol = false;
                line = ++i;
                continue;
            }
            if (ch == '\\' && in != '*') {
                std::size_t k = i + 1;
                while (k < t.size() && is_space(t[k])) ++k;
                if (k < t.size() && t[k] == '\n') {
                    i = k + 1;
                    line = i;
                } else if (in && in != '/' && k == i + 1 && k < t.size()) {
                    i = k + 1;
                } else {
                    if (!in) bol = false;
                    i = k;
                }
                continue;
            }
            if (in == '*') {
                if (ch == '*' && i + 1 < t.size() && t[i + 1] == '/') {
                    in = 0;
                    bol = c_bol;
                    i += 2;
                } else {
                    ++i;
                }
                continue;
            }
            if (in) {
                if (in != '/' && ch == in) in = 0;
                ++i;
                continue;
            }
            if (ch == '#' && bol) {
                std::size_t k = i + 1;
                while (k < t.size() && is_space(t[k])) ++k;
                std::size_t w = k;
                while (k < t.size() && is_word(t[k])) ++k;
                std::string name = t.substr(w, k - w);
                bool end = false;
                if (name == "if" || name == "ifdef" || name == "ifndef")
                    ++depth;
                else if (depth > 0 && name == "endif")
                    --depth;
                else if (depth == 0)
                    end = name == "endif" || name == "else" || name == "elif" || name == "elifdef" || name == "elifndef";
                if (end) {
                    // Blanks before the "#" are dropped, anything else there is the group's.
                    bool blanks = true;
                    for (std::size_t b = line; b < i; ++b) blanks = blanks && is_blank(t[b]);
                    emit(Piece::group, from, blanks ? line : i);
                    return i;
                }
                bol = false;
                i = k;
                continue;
            }
            if (ch == '"' || (ch == '\'' && !separator_at(i))) {
                in = ch;
                bol = false;
            } else if (ch == '/' && i + 1 < t.size() && (t[i + 1] == '*' || t[i + 1] == '/')) {
                in = t[i + 1];
                c_bol = bol;
                i += 2;
                continue;
            } else if (!is_space(ch)) {
                bol = false;
            }
            ++i;
        }
        emit(Piece::group, from, t.size());
        open_end = false;
        return t.size();
    }
    // A preprocessor line at i (its "#"), and, where it begins its line (head), the groups
    // it and the line that ends each of them may open; returns where the code goes on.
    std::size_t directives(std::size_t i, bool head) {
        for (;;) {
            std::size_t e = directive_end(i);
            emit(Piece::directive, i, e);
            if (!opens_group(i, e) || e == t.size()) return e;
            if (!head) {
                ambiguous = true;
                return e;
            }
            i = group(e);
            if (i == t.size()) return i;
        }
    }

    // A "for" that may begin the engine's line: at i, after no letter, digit or "_",
    // before no lower-case letter.
    bool for_at(std::size_t i) const {
        return t.compare(i, 3, "for") == 0 && (i == 0 || !is_word(t[i - 1])) &&
               (i + 3 == t.size() || !is_lower(t[i + 3]));
    }
    // A line end inside a literal writes the line out; what follows it in the literal
    // then begins the engine's line, and may be a "for".
    bool ends_with_for(std::size_t from, std::size_t to) const {
        std::size_t nl = t.rfind('\n', to - 1);
        if (nl == std::string::npos || nl <= from) return false;
        std::size_t k = nl + 1;
        while (k < to && t[k] == ' ') ++k;
        return t.compare(k, 3, "for") == 0 && k + 3 < to && !is_lower(t[k + 3]);
    }

    void scan() {
        bool armed = false;  // a "for" stands where a header may follow
        bool bol = true;     // nothing but blanks before this point on its line
        std::size_t i = 0;
        while (i < t.size()) {
            bool head = bol;
            bol = false;
            char ch = t[i];
            char next = i + 1 < t.size() ? t[i + 1] : '\0';
            if (ch == '\'' && separator_at(i)) {
                add_code(ch);
                i += 1;
            } else if (ch == '"' || ch == '\'') {
                bool closed;
                std::size_t e = literal_end(i, closed);
                if (!closed) open_literal = true;
                open_end = !closed;
                emit(Piece::literal, i, e);
                if (ends_with_for(i, e)) armed = true;
                else if (t.find('\n', i) < e) armed = false;
                i = e;
            } else if (ch == '#') {
                i = directives(i, head);
                armed = false;
                bol = true;
            } else if (ch == '/' && next == '*') {
                std::size_t k = i + 2;
                bool star = false;
                open_end = true;
                while (k < t.size()) {
                    char c = t[k++];
                    if (star && c == '/') {
                        open_end = false;
                        break;
                    }
                    star = c == '*';
                }
                emit(Piece::block, i, k);
                armed = false;
                i = k;
            } else if (ch == '/' && next == '/') {
                std::size_t k = t.find('\n', i);
                while (k != std::string::npos && joined(k)) k = t.find('\n', k + 1);
                if (k == std::string::npos) k = t.size();
                open_end = k == t.size();
                emit(Piece::line, i, k);
                armed = false;
                i = k;
            } else if (ch == '\\') {
                // The next character goes with the backslash, and after a blank the blanks
                // and the line end that follow: that line end joins the next line.
                add_code(ch);
                std::size_t k = i + 1;
                if (k < t.size() && is_space(t[k])) {
                    while (k < t.size() && is_space(t[k])) ++k;
                    i = k < t.size() && t[k] == '\n' ? k + 1 : k;
                } else {
                    if (k < t.size()) add_code(t[k]);
                    i += 2;
                }
                open_end = false;
            } else if (ch == '(' && armed) {
                add_code(ch);
                armed = false;
                i = header(i + 1);
            } else {
                if (ch == ';' || ch == '{' || ch == '}' || ch == ')') armed = false;
                if (for_at(i)) armed = true;
                add_code(ch);
                i += 1;
                open_end = false;
                bol = ch == '\n' || (head && is_blank(ch));
            }
        }
        flush_code();
    }

    // Reads a for header from just after its "(" the way the engine does; returns where
    // the code after it begins.
    std::size_t header(std::size_t i) {
        bool second = false;  // past the first ";"
        int ct = 0;
        open_end = true;
        while (i < t.size()) {
            char ch = t[i];
            char next = i + 1 < t.size() ? t[i + 1] : '\0';
            if ((ch == '"' || ch == '\'') && !(ch == '\'' && separator_at(i))) {
                bool closed;
                std::size_t e = literal_end(i, closed);
                emit(Piece::literal, i, e);
                if (ends_with_for(i, e)) ambiguous = true;
                i = e;
                continue;
            }
            // Where the engine reads the region as code, these would be read otherwise,
            // and a "for" in it may begin a header that runs past the region.
            if (ch == '#' || (ch == '/' && (next == '*' || next == '/')) || for_at(i)) ambiguous = true;
            if (ch == '\n') {
                // A preprocessor line that begins a line of the header.
                add_code(ch);
                i += 1;
                for (;;) {
                    std::size_t k = i;
                    while (k < t.size() && is_blank(t[k])) ++k;
                    if (k == t.size() || t[k] != '#') break;
                    i = directives(k, true);
                }
                open_end = true;
                continue;
            }
            if (ch == '\\') {
                add_code(ch);
                if (i + 1 < t.size()) add_code(next);
                i += 2;
                continue;
            }
            add_code(ch);
            i += 1;
            if (!second) {
                second = ch == ';';
            } else if (ch == '(') {
                ++ct;
            } else if (ch == ')') {
                if (ct == 0) {
                    open_end = false;
                    break;
                }
                --ct;
            }
        }
        return i;
    }
};

std::vector<std::string> lines_of(const std::string& s) {
    std::vector<std::string> v;
    std::size_t from = 0;
    for (;;) {
        std::size_t nl = s.find('\n', from);
        if (nl == std::string::npos) {
            v.push_back(s.substr(from));
            return v;
        }
        v.push_back(s.substr(from, nl + 1 - from));
        from = nl + 1;
    }
}

std::string strip(const std::string& s, bool tabs_too) {
    std::size_t k = 0;
    while (k < s.size() && (s[k] == ' ' || (tabs_too && s[k] == '\t'))) ++k;
    return s.substr(k);
}

// A block comment of the result against the same comment of the input.
void check_block(const std::string& in, const std::string& out) {
    std::vector<std::string> li = lines_of(in), lo = lines_of(out);
    // A comment that the end of the input cuts off may be followed by the line end of
    // the case it came in: the ";" of "x; /* ..." ends its line as always.
    bool closed = in.size() >= 4 && in.compare(in.size() - 2, 2, "*/") == 0;
    if (!closed && lo.size() == li.size() + 1 && lo.back().empty() && lo[lo.size() - 2].back() == '\n') {
        lo.pop_back();
        lo.back().pop_back();
    }
    REQUIRE(li.size() == lo.size(), "a block comment keeps its lines");
    REQUIRE(li[0] == lo[0], "a block comment's first line is copied");
    for (std::size_t k = 1; k < li.size(); ++k) {
        const std::string& line = li[k];
        if (line.empty()) {
            REQUIRE(lo[k].empty(), "nothing is written for an empty last comment line");
            continue;
        }
        std::string s = strip(line, false);
        bool bare = (!s.empty() && s[0] == '*') || s.compare(0, 2, "/*") == 0;
        std::string expected = bare ? s : "* " + line;
        if (strip(lo[k], true) != expected)
            broken("a comment line is its input line after indentation and margin",
                   "input line: [" + line + "]\nresult line: [" + lo[k] + "]");
    }
}

// Property b.
void check_pieces(const Scanner& in, const std::string& out) {
    Scanner so(out);
    REQUIRE(in.pieces.size() == so.pieces.size(), "the result holds as many pieces as the input");
    for (std::size_t k = 0; k < in.pieces.size(); ++k) {
        const Piece& a = in.pieces[k];
        const Piece& b = so.pieces[k];
        REQUIRE(a.kind == b.kind, "the pieces come in the same order");
        switch (a.kind) {
        case Piece::code:
            REQUIRE(a.text == b.text, "code changes only in white space");
            break;
        case Piece::literal:
            REQUIRE(a.text == b.text, "a literal is copied byte for byte");
            break;
        case Piece::directive:
            REQUIRE(a.text == b.text, "a preprocessor line is copied byte for byte");
            break;
        case Piece::line:
            // A comment that the input ends in may get the line end of the case it came in,
            // which a backslash at its end then joins to it.
            REQUIRE(a.text == b.text || (a.to == in.t.size() && b.text == a.text + "\n"),
                    "a line comment is copied byte for byte");
            break;
        case Piece::group:
            REQUIRE(a.text == b.text, "a skipped group is copied byte for byte");
            break;
        case Piece::block:
            check_block(a.text, b.text);
            break;
        }
    }
}

// White space runs shrunk to one blank each.
std::string runs_marked(const std::string& s) {
    std::string r;
    for (char ch : s) {
        if (is_blank(ch)) {
            if (r.empty() || r.back() != ' ') r += ' ';
        } else {
            r += ch;
        }
    }
    return r;
}

// The longest source line, lines continued by a backslash (and blanks) counted as one.
std::size_t longest_line(const std::string& t) {
    std::size_t best = 0, len = 0;
    for (std::size_t i = 0; i < t.size(); ++i) {
        ++len;
        if (t[i] == '\n' && !joined_at(t, i)) {
            if (len > best) best = len;
            len = 0;
        }
    }
    return len > best ? len : best;
}

std::size_t count(const std::string& t, const char* what) {
    std::size_t n = 0;
    for (std::size_t at = t.find(what); at != std::string::npos; at = t.find(what, at + 1)) ++n;
    return n;
}

void check_memory(const Formatter& f, const std::string& t) {
    std::size_t line = longest_line(t);
    std::size_t bound = 2 * (line + 16);
    if (bound < 256) bound = 256;
    if (f.line.capacity() > bound)
        broken("the line buffer stays within twice the longest line and one read",
               "buffer " + std::to_string(f.line.capacity()) + ", longest line " + std::to_string(line));
    REQUIRE(sizeof f.in.ibuf == indro::Input::in_block + indro::Input::in_pad && f.out.obuf.size() == (1u << 16),
            "the blocks keep their size");
    // The tables double when indexed past their first entries.
    std::size_t braces = 2 * count(t, "{") + 16;
    std::size_t ifs = 2 * count(t, "if") + 16;
    for (const indro::Stack* s : {&f.p_flg, &f.ind, &f.s_level, &f.s_if_lev, &f.s_if_flg})
        REQUIRE(s->far.size() <= braces, "a nesting table stays within the number of braces");
    for (const indro::Slots* s : {&f.s_tabs, &f.sp_flg, &f.s_ind}) {
        if (s->far.size() > braces)
            broken("the if slots stay within the number of braces",
                   std::to_string(s->far.size()) + " rows for " + std::to_string(count(t, "{")) + " braces");
        for (const indro::Stack& row : s->near)
            REQUIRE(row.far.size() <= ifs, "a row of if slots stays within the number of if headers");
        for (const indro::Stack& row : s->far)
            REQUIRE(row.far.size() <= ifs, "a row of if slots stays within the number of if headers");
    }
}

std::string unwhite(const std::string& s) {
    std::string r;
    for (char ch : s)
        if (!is_white(ch)) r += ch;
    return r;
}

// No line of the stable result ends in a blank or a tab, unless a backslash stands
// before them (with blanks between, form feeds and vertical tabs too) or they belong to a
// literal, a preprocessor line or a skipped group.
void check_line_ends(const std::string& out) {
    Scanner so(out);
    if (so.ambiguous) return;
    std::size_t piece = 0;
    for (std::size_t end = 0; end <= out.size(); ++end) {
        if (end < out.size() && out[end] != '\n') continue;
        std::size_t k = end;
        while (k > 0 && is_blank(out[k - 1])) --k;
        // After a backslash the line end joins the next line, blanks between them or not.
        if (k == end || joined_at(out, end)) continue;
        std::size_t at = end - 1;
        while (piece < so.pieces.size() && so.pieces[piece].to <= at) ++piece;
        bool kept = false;
        for (std::size_t p = piece; p < so.pieces.size() && so.pieces[p].from <= at && !kept; ++p)
            kept = so.pieces[p].kind == Piece::literal || so.pieces[p].kind == Piece::directive ||
                   so.pieces[p].kind == Piece::group;
        if (!kept) {
            std::size_t from = out.rfind('\n', k > 0 ? k - 1 : 0);
            from = from == std::string::npos || from >= k ? 0 : from + 1;
            broken("no line of the stable layout ends in a blank", "line: [" + out.substr(from, end - from) + "]");
        }
    }
}

// The stable layout against the exact result of the same setting.
void check_stable(const std::string& raw, const Scanner& s, const std::string& exact, int indent, int use_tabs) {
    Run a = run_text(raw, indent, use_tabs, false, true);
    Formatter small;
    small.out.obuf.resize(7);
    indro::MemorySource src(raw);
    Run b = run(small, src, indent, use_tabs, false, true);
    REQUIRE(a.out == b.out && a.o.status == b.o.status, "the stable result does not depend on the output block");
    if (unwhite(a.out) != unwhite(exact))
        broken("the layouts differ only in white space", "stable: [" + a.out + "]\nexact: [" + exact + "]");
    check_line_ends(a.out);
    if (a.o.status != Status::done) return;
    if (s.ambiguous || s.open_end) return;
    Run again = run_text(a.out, indent, use_tabs, false, true);
    if (again.out != a.out)
        broken("formatting the stable result again gives the result",
               "input: [" + raw + "]\nonce: [" + a.out + "]\ntwice: [" + again.out + "]");
}

// Every property for one setting; returns the result for the comparison of settings.
std::string check_setting(const std::string& raw, int indent, int use_tabs) {
    static Formatter reused;  // carries the state of the previous run into this one

    std::size_t cut = raw.find('\x1a');
    bool stray = false;
    if (cut == std::string::npos) {
        cut = raw.size();
    } else {
        for (std::size_t k = cut; k < raw.size() && !stray; ++k) stray = raw[k] != '\x1a';
    }

    Formatter fresh;
    ChunkSource chunks(raw, static_cast<std::uint32_t>(raw.size() * 2654435761u));
    Run a = run(fresh, chunks, indent, use_tabs, false);
    indro::MemorySource whole(raw);
    Run b = run(reused, whole, indent, use_tabs, false);
    REQUIRE(a.out == b.out && a.o.status == b.o.status && a.o.offset == b.o.offset,
            "the result does not depend on the object's past or on the size of reads");
    {
        // Every character through its case alone, with another way of looking for the
        // end of a run (chosen by the input's size).
        Formatter each;
        each.plain_runs = false;
        indro::MemorySource again(raw);
        Run d = run(each, again, indent, use_tabs, false);
        REQUIRE(d.out == b.out && d.o.status == b.o.status && d.o.offset == b.o.offset,
                "taking runs in one step changes nothing");
        indro::ScanWay best = indro::best_scan_way();
        Formatter way;
        way.in.scan_way = static_cast<indro::ScanWay>(raw.size() % (static_cast<std::size_t>(best) + 1));
        indro::MemorySource third(raw);
        Run e = run(way, third, indent, use_tabs, false);
        REQUIRE(e.out == b.out && e.o.status == b.o.status && e.o.offset == b.o.offset,
                "every way of looking for the end of a run gives the same result");
    }

    if (stray) {
        REQUIRE(a.o.status == Status::stray_eof, "a byte 26 before other bytes is reported");
        REQUIRE(a.o.offset == static_cast<long long>(cut), "the report names the first byte 26");
        Run c = run_text(raw.substr(0, cut), indent, use_tabs, false);
        // The run stops at once, even before a character that a case has pushed back.
        REQUIRE(c.out.compare(0, a.out.size(), a.out) == 0,
                "the result is a prefix of that of the text cut at the byte 26");
    } else {
        REQUIRE(a.o.status == Status::done, "without the literal limit every run is done");
    }

    std::string t = as_read(raw, cut);
    check_stars(t, a.out);
    Scanner s(t);
    if (!s.ambiguous) check_pieces(s, a.out);
    check_memory(fresh, t);
    check_stable(raw, s, a.out, indent, use_tabs);

    Run l = run_text(raw, indent, use_tabs, true);
    if (l.o.status == Status::overflow) {
        REQUIRE(a.out.compare(0, l.out.size(), l.out) == 0, "the overflow wrote a prefix of the result");
        const std::string tail = "\n\nString exceeding MAXLEN=256\n";
        const std::string& m = l.o.message;
        REQUIRE(m.size() >= tail.size() && m.compare(m.size() - tail.size(), tail.size(), tail) == 0,
                "the overflow report ends with its line");
        std::string held = m.substr(0, m.size() - tail.size());
        // Checked before each store: the buffer's last line holds 247 characters, or 248
        // after an escape pair, or more when it was full before the literal's first character.
        std::string last = held.substr(held.rfind('\n') + 1);
        bool first = !last.empty() && (last.back() == '"' || last.back() == '\'');
        REQUIRE(last.size() == 247 || (last.size() == 248 && last[246] == '\\') || (last.size() > 247 && first),
                "the overflow comes when the buffer's line passes 246");
        while (!held.empty() && held.back() == '\x1a') held.pop_back();
        REQUIRE(strip(a.out.substr(l.out.size()), true).compare(0, strip(held, true).size(),
                                                                 strip(held, true)) == 0,
                "the reported buffer is what comes next");
    } else if (!stray) {
        REQUIRE(l.o.status == Status::done, "with the limit a run is done or overflows");
        REQUIRE(l.out == a.out, "without an overflow the limit changes nothing");
        REQUIRE(!(s.open_literal && !s.ambiguous), "an unclosed literal overflows");
    }
    return a.out;
}

// The text without white space and stars: what formatting some of its lines keeps.
std::string bare(const std::string& t) {
    std::string r;
    for (char ch : t)
        if (!is_white(ch) && ch != '*') r += ch;
    return r;
}

void check_lines(const std::string& raw) {
    indro::Options o;
    o.layout = indro::Layout::exact;
    std::string all, some, whole;
    indro::Outcome r = indro::format(raw, all, o);
    indro::Outcome w = indro::format_lines(raw, {{1, static_cast<long>(raw.size()) + 1}}, whole, o);
    REQUIRE(w.status == r.status, "formatting every line fails as formatting the text does");
    if (r.status != Status::done) {
        REQUIRE(whole == raw, "a failed run of some lines leaves the text");
        return;
    }
    REQUIRE(whole == all, "formatting every line gives the whole result");
    long first = 1 + static_cast<long>(raw.size() % 7);
    indro::format_lines(raw, {{first, first + static_cast<long>(raw.size() % 5)}}, some, o);
    // The end-of-file marks the layout drops may go with the last line.
    std::string kept = bare(raw), got = bare(some);
    while (kept.size() > got.size() && kept.back() == '\x1a') kept.pop_back();
    REQUIRE(got == kept, "formatting some lines changes only white space and margins");

    std::string marked, region;
    REQUIRE(indro::format_marked(raw, marked, o).status == Status::done, "marking lines off fails nothing");
    indro::MemorySource src(raw);
    indro::StringSink sink;
    indro::format_marked(src, sink, o);
    REQUIRE(sink.text == marked, "a stream with lines marked off gives what the text gives");
    std::size_t line = 1, p = 0;
    char e = raw.find('\n') != std::string::npos ? '\n' : '\r';
    for (const indro::LineRange& x : indro::off_lines(raw)) {
        for (; line < static_cast<std::size_t>(x.first) && p < raw.size(); ++line) p = raw.find(e, p) + 1;
        std::size_t q = p;
        for (; line <= static_cast<std::size_t>(x.last) && q < raw.size(); ++line) {
            q = raw.find(e, q);
            q = q == std::string::npos ? raw.size() : q + 1;
        }
        REQUIRE(marked.find(raw.substr(p, q - p)) != std::string::npos, "the lines marked off stand");
        p = q;
    }
    got = bare(marked);
    kept = bare(raw);
    while (kept.size() > got.size() && kept.back() == '\x1a') kept.pop_back();
    REQUIRE(got == kept, "marking lines off changes only white space and margins");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string raw(reinterpret_cast<const char*>(data), size);
    std::string spaces = check_setting(raw, 4, 0);
    std::string tabs = check_setting(raw, 1 + static_cast<int>(size % 8), 1);
    REQUIRE(runs_marked(spaces) == runs_marked(tabs),
            "the settings change only the length of white space runs");
    check_lines(raw);
    return 0;
}
