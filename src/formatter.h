// The re-indenting engine, private to the library: reads C, C++ or Java text from a
// byte source and writes it again with new leading white space to a byte sink. It never
// opens a file, prints or exits; the one way a run can fail on its own (a literal that
// overflows the line buffer) comes back as an outcome with its message text.
//
// The formatter is the cases of the main loop over the layout state (its base), with the
// input, the line buffer and the output beside it.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "indro/indro.h"
#include "input.h"
#include "keep.h"
#include "output.h"
#include "state.h"

namespace indro {

// A keyword list, ended by an empty entry.
using Keywords = const char* const*;

// The literal limit: more than this many characters in the line buffer inside a literal
// end the run, with a report that names the buffer's size (buffer_size).
constexpr std::size_t literal_limit = 246;

class Resolver;

// Formats a text in memory as format() does; in the keep layout, where movable is not null,
// only the lines it marks (1, by line as the engine reads them) may change their
// indentation: the others still teach the file's conventions and count as they stand.
Outcome format_ranged(const std::string& in, std::string& out, const Options& o, const std::vector<char>* movable);

inline bool is_digit(int ch) { return ch >= '0' && ch <= '9'; }
inline bool is_letter(int ch) { return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z'); }
inline bool is_word(int ch) { return is_letter(ch) || is_digit(ch) || ch == '_'; }
// The blanks a compiler allows between a backslash and the line end it joins.
inline bool is_space(int ch) { return ch == ' ' || ch == '\t' || ch == '\f' || ch == '\v'; }

// True when the n bytes at b end in a backslash, such blanks after it allowed: a compiler
// joins the next line to them.
inline bool joins_next(const char* b, std::size_t n) {
    while (n > 0 && is_space(b[n - 1])) --n;
    return n > 0 && b[n - 1] == '\\';
}

struct Formatter : State {
    Formatter();
    ~Formatter();
    Formatter(const Formatter&) = delete;
    Formatter& operator=(const Formatter&) = delete;

    // Options, set before run().
    int indent = 4;            // columns per level, 1 to 8
    int use_tabs = 0;          // 1: a tab for each full 8 columns of indentation
    bool maxlen_check = true;  // false: literals of any length are copied (no overflow)
    bool plain_runs = true;    // false: every character goes through its case alone
    bool stable = false;       // true: the stable layout (see Layout::stable)
    bool keep_layout = false;  // true: the keep layout (see Layout::keep), with keep_set
    KeepSettings keep_set;
    // keep: only the lines marked 1 may move, or all of them (null)
    const std::vector<char>* keep_movable = nullptr;

    Outcome run(Source& src, Sink& dst);

    // The layout state as a whole.
    State& state() { return *this; }
    const State& state() const { return *this; }

    Input in;
    Line line;
    Output out;
    Verdict verdict;
    // The stable layout: where a blank after a joined line end left an else in the buffer,
    // the buffer's length just after the first such blank (see blank_case); else 0.
    std::size_t else_cut = 0;
    Keep* keep = nullptr;  // while the keep layout's structure pass runs: what the cases tell
    // The keep layout's text, arrays and resolution, kept from one run to the next.
    std::string keep_raw;
    KeepSettings keep_used;
    std::unique_ptr<Keep> keep_pass;
    std::unique_ptr<Resolver> keep_resolver;
    std::vector<int> keep_col;
    std::vector<char> keep_moved;
    std::vector<char> keep_frozen;  // lines outside keep_ranges: 1

    static constexpr const char* w_if_[] = {"if", ""};
    static constexpr const char* w_else[] = {"else", ""};
    static constexpr const char* w_for[] = {"for", ""};
    static constexpr const char* w_ds[] = {"case", "default", ""};

    // lookup() on the n bytes at b, as the buffer would hold them: after any spaces, one of
    // the keywords, and then no lower-case letter.
    static int lookup_in(const char* b, std::size_t n, Keywords list) {
        std::size_t i = 0;
        while (i < n && b[i] == ' ') ++i;
        if (i == n) return 0;
        for (; **list; ++list) {
            const char* w = *list;
            if (b[i] != w[0]) continue;
            std::size_t k = 1;
            while (w[k] && i + k < n && b[i + k] == w[k]) ++k;
            if (!w[k] && (i + k == n || b[i + k] < 'a' || b[i + k] > 'z')) return 1;
        }
        return 0;
    }

    // Whether the token that ends the first end bytes of b may hold a digit separator (the
    // keep layout's scans of skipped groups read numbers as the engine does).
    static bool number_before(const char* b, std::size_t end);

  private:
    // --- the keep layout's run (keep_run.cpp) ---
    Outcome keep_run(Source& src, Sink& dst);
    void keep_once(const std::string& text, std::string& result);
    bool keep_read(Source& src, std::string& raw);
    void keep_skip(long long to);
    void keep_write(const Keep& pass, const std::vector<char>& moved);

    // --- the character source and the line buffer ---
    int getchr() { return in.getchr(); }
    // Stores a character. While the buffer's text stands in the input block, the byte stored
    // is the one that follows the text there as often as not: the text grows over it. In
    // string, the byte may already stand where it goes.
    void add(int ch) {
        char b = static_cast<char>(ch);
        if (line.text[line.j] == b) {
            ++line.j;
            return;
        }
        add_slow(b);
    }
    void add_slow(char b);
    // Stores n bytes of the input block from s: where they stand, when they follow the text
    // or begin it.
    void add_block(const char* s, std::size_t n) {
        if (line.viewed && line.text + line.j == s) {
            line.j += n;
        } else if (line.j == 0 && plain_runs) {
            line.text = s;
            line.j = n;
            line.viewed = true;
        } else {
            line.append(s, n);
        }
    }
    // Stores and takes the run of bytes of this kind waiting in the block (at most limit of
    // them); returns how many.
    __attribute__((always_inline)) std::size_t copy_run(unsigned char kind, std::size_t limit = ~std::size_t(0)) {
        std::size_t n = in.scan(kind, limit);
        if (n) {
            add_block(in.at(), n);
            if (kind == Input::k_blank)
                in.take_blanks(n);
            else
                in.take(n);
        }
        return n;
    }

    // --- line output ---
    __attribute__((always_inline)) int indent_puts() {
        // Nothing to write and no indentation owed, as after most line ends: no call.
        if (line.j == 0 && !s_flg) return 0;
        return indent_line();
    }
    __attribute__((always_inline)) int indent_line();
    // The indentation a line owes, before text whose first character is first.
    __attribute__((always_inline)) void pay_indent(int first) {
        int extra = tabs > 0 && first != '{' && a_flg == 1;
        tabs += extra;
        // Decision: the stable layout writes indentation at the start of a line only;
        // text after a comment on the same line follows it as it stood.
        if (!stable || out.line_start()) p_tabs();
        s_flg = 0;
        tabs -= extra;
        a_flg = 0;
    }
    // Writes the indentation of depth tabs: spaces, or tabs for each full 8 columns.
    __attribute__((always_inline)) int p_tabs() {
        if (tabs < 0) tabs = 0;
        out.indentation(static_cast<std::size_t>(tabs) * static_cast<std::size_t>(indent), use_tabs);
        return 0;
    }
    // Empties the line buffer: its next text most often begins where the block goes on.
    __attribute__((always_inline)) void restart_line() {
        else_cut = 0;
        if (plain_runs) {
            line.j = 0;
            line.text = in.at();
            line.viewed = true;
        } else {
            line.clear();
        }
    }
    void trim_line();
    int lookup(Keywords list) const { return lookup_in(line.text, line.j, list); }
    int ck_MAXLEN();
    std::size_t line_len() const;

    // --- main loop: blanks, line ends, directives and other characters ---
    void main_loop();
    void gotelse();
    __attribute__((always_inline)) void blank_case();
    // True where the blank case drops a blank: a source line's own indentation, while the
    // line owes its indentation and has no text (in the stable layout only at the start
    // of a line, see indent_puts).
    bool drops_blanks() const { return s_flg && line.j == 0 && (!stable || out.line_start()); }
    // Drops the blanks waiting in the block; the empty buffer's text begins where the
    // line's does.
    void drop_blanks() {
        std::size_t h = in.find(2);
        if (h > in.ipos) in.take_blanks(h - in.ipos);
        restart_line();
    }
    __attribute__((always_inline)) void newline_case();
    void directive_case();
    void directive_text();
    static bool skips_group(const char* b, std::size_t n);
    // Skipped groups are rare: kept out of the way of the common paths.
    __attribute__((cold)) std::size_t skip_group(bool header);
    __attribute__((cold)) std::size_t group_directive(std::size_t at, bool header, int& depth);
    __attribute__((cold)) bool group_splice(bool escape);
    void put_raw();
    void backslash_case();
    __attribute__((always_inline)) void question_case();
    __attribute__((always_inline)) int read();
    void default_case();
    __attribute__((always_inline)) void default_run(const char* p, std::size_t n);
    int else_open() const { return else_open_in(line.text, line.j); }
    static int else_open_in(const char* b, std::size_t n) {
        if (n > 0 && b[0] != ' ' && b[0] != 'e') return 0;
        return else_open_slow(b, n);
    }
    static int else_open_slow(const char* b, std::size_t n);

    // --- braces, statement ends and labels ---
    __attribute__((always_inline)) void lbrace_case();
    __attribute__((always_inline)) void rbrace_case();
    __attribute__((always_inline)) void semicolon_case();
    __attribute__((always_inline)) void colon_case();

    // --- parentheses, for headers and if headers ---
    __attribute__((always_inline)) void lparen_case();
    __attribute__((always_inline)) void rparen_case();
    __attribute__((always_inline)) void pending_indent();
    void for_scan();
    int get_string();
    void header_comment();
    void header_line_comment();
    void header_line();
    void if_save();

    // --- line-end absorption ---
    __attribute__((always_inline)) int getnl() {
        // The line ends at once, as after most statements, or goes on with a character
        // that is neither a blank nor a "/": no call.
        if (in.ipos < in.ilim) {
            char b = in.ibuf[in.ipos];
            if (b == '\n') {
                in.take_one();
                return 1;
            }
            if (b != ' ' && b != '\t' && b != '/' && b != carriage_return && b != eof_mark) return 0;
            // Blanks, and then neither a line end nor a "/": the blanks are stored, as
            // getnl_rest stores them, and the line goes on.
            if (b == ' ' || b == '\t') {
                std::size_t h = in.find(2);
                char a = in.ibuf[h];
                if (a != '\n' && a != '/' && a != carriage_return && a != eof_mark) {
                    add_block(in.at(), h - in.ipos);
                    in.take_blanks(h - in.ipos);
                    return 0;
                }
            }
        }
        return getnl_rest();
    }
    int getnl_rest();
    int getnl_end(int t);

    // --- comments ---
    void slash_case();
    void comment();
    bool comment_lines(int& star);
    void cpp_comment();
    void putcoms();
    void cpp_putcoms();

    // --- literals ---
    void literal_case();
    bool in_number(std::size_t end);
    __attribute__((always_inline)) bool whole_literal();
    static constexpr std::size_t no_text = ~std::size_t(0);
    __attribute__((always_inline)) std::size_t literal_text(std::size_t at, int q, std::size_t stored) const;
    int copy_literal(int q, bool header);
    int lit_cut(int ch, bool header, bool checked);
    void lit_line(bool header);
    void lit_run(bool header, unsigned char kind);
    bool raw_prefix() const { return raw_prefix_in(line.text, line.j); }
    // raw_prefix() for the n bytes at b, the last of them the quote.
    static bool raw_prefix_in(const char* b, std::size_t n);
    int raw_string(bool header);
    int text_block(bool header);
};

// The main loop's read: getchr(), but where characters without a case of their own wait in
// the block, the default case takes them all at once, found from the marks, and the
// character after them is read with them. A line's own indentation before them is dropped
// first, by the blank case's own step.
inline int Formatter::read() {
    if (in.runs_ok()) {
        const char* s = in.at();
        if (!(Input::kinds[static_cast<unsigned char>(s[0])] & Input::k_code)) {
            // A line's own indentation, which the blank case drops, is dropped before the
            // run that follows it, as the blank case drops it (keep: never).
            if (!(Input::kinds[static_cast<unsigned char>(s[0])] & Input::k_blank) || keep || !drops_blanks())
                return getchr();
            drop_blanks();
            s = in.at();
        }
        if (Input::kinds[static_cast<unsigned char>(s[0])] & Input::k_code) {
            // Blanks go with them where the blank case could no longer find else at the head
            // of the buffer.
            std::size_t e = in.find(line.j == 0 ? s[0] == 'e' : else_open());
            std::size_t n = e - in.ipos;
            default_run(s, n);
            // The character after them, when it can be read straight from the block (the
            // carriage return after the block's end is not).
            char b = s[n];
            if (b != carriage_return && b != eof_mark) {
                in.take_past(n);
                return b;
            }
            in.take(n);
        }
    }
    return getchr();
}

// The default case for a run of n characters at p in the block, the first of them neither a
// blank nor a ",", and the blanks among them: stored where they stand, as the default case
// and the blank case store them one by one; l_char becomes the last that is neither a blank
// nor a "," (most often the last).
inline void Formatter::default_run(const char* p, std::size_t n) {
    const char* w = p + n;
    // Most runs end in such a character or in one blank after it: that step is taken
    // without a branch, which could not learn it. The first character stops the rest.
    w -= !(Input::kinds[static_cast<unsigned char>(w[-1])] & Input::k_code);
    while (!(Input::kinds[static_cast<unsigned char>(w[-1])] & Input::k_code)) --w;
    l_char = static_cast<signed char>(w[-1]);
    if (keep) keep->code(in.offset_of(p), n);
    add_block(p, n);
}

// Writes the line buffer, after the indentation the line still owes (one level more
// on a continuation line that does not begin with "{"), and empties it.
inline int Formatter::indent_line() {
    if (line.j > 0) {
        if (s_flg) pay_indent(line.text[0]);
        // The text has 64 bytes to read, in the block or in string.
        out.put_padded(line.text, line.j);
        restart_line();
        k_flg = 0;
    } else if (s_flg) {
        s_flg = 0;
        a_flg = 0;
    }
    return 0;
}

// Formats text in memory; the convenience entry for tests, fuzzing and benchmarks.
std::string format_text(const std::string& in, int indent = 4, int use_tabs = 0, Outcome* outcome = nullptr);

}  // namespace indro
