// The re-indenting engine, private to the library: reads C, C++ or Java text from a
// byte source and writes it again with new leading white space to a byte sink. It never
// opens a file, prints or exits; the one way a run can fail on its own (a literal that
// overflows the line buffer) comes back as an outcome with its message text.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "indro/indro.h"
#include "scan.h"

namespace indro {

// The end-of-input mark, and the value of an empty pushback; no byte takes the latter.
constexpr int eof_mark = 26;
constexpr int no_char = -256;

// A table that grows when it is indexed past its end; unwritten entries read as 0.
struct Stack {
    int& operator[](int i) {
        std::size_t k = static_cast<std::size_t>(i);
        if (__builtin_expect(k >= size, 0)) grow(k);
        return v[k];
    }
    __attribute__((noinline)) void grow(std::size_t k) {
        v.resize(2 * k + 16, 0);
        size = v.size();
    }
    void clear() { v.assign(v.size(), 0); }
    std::vector<int> v;
    std::size_t size = 0;  // v.size(), kept at hand for the test on every look
};

// Rows of stacks: the if slots, indexed [brace depth][if depth].
struct Slots {
    Stack& operator[](int i) {
        std::size_t k = static_cast<std::size_t>(i);
        if (k >= rows.size()) rows.resize(2 * k + 16);
        return rows[k];
    }
    void clear() { for (Stack& r : rows) r.clear(); }
    std::vector<Stack> rows;
};

// A keyword list, ended by an empty entry.
using Keywords = const char* const*;

struct Formatter {
    // Options, set before run().
    int indent = 4;            // columns per level, 1 to 8
    int use_tabs = 0;          // 1: a tab for each full 8 columns of indentation
    bool maxlen_check = true;  // false: literals of any length are copied (no overflow)
    bool plain_runs = true;    // false: every character goes through its case alone
    bool stable = false;       // true: the stable layout (see Layout::stable)

    Outcome run(Source& in, Sink& out);

    // --- state ---
    int c = 0;            // current character of the main loop
    int cc = 0;           // character read inside a literal or a directive
    int l_char = 0;       // last character the default case stored, "," excepted
    int peek = no_char;   // pushback character
    int last_char = 0;    // last character read, 26 after the end
    int p_char = 0;       // last non-blank character read before the current one
    std::size_t j = 0;    // length of the line buffer
    int tabs = 0;         // depth of the line being written, in levels
    int s_flg = 1;        // 1 while the current output line still owes its indentation
    int a_flg = 0;        // 1: the next indented line is a continuation, one level more
    int e_flg = 0;        // the line just ended began with else
    int q_flg = 0;        // a "?" waits for its ":"
    int paren = 0;        // open parentheses
    int ct = 0;           // open parentheses in a for header after its first ";"
    int c_level = 0;      // brace depth
    int if_lev = 0;       // open if headers at this brace depth; selects the if slot
    int if_flg = -1;      // 1 after an if header or an else recall
    int level = 0;        // current frame of p_flg, ind and s_level
    int b_flg = 0;        // 1 while a block comment's opening line is still to be written
    int k_flg = 0;        // 1 while the buffer begins with a literal's continuation line

    std::vector<char> string = std::vector<char>(256);  // the line buffer
    Stack p_flg;          // pending single-statement levels of each frame
    Stack ind;            // 1: a block opened inside this frame's pending levels
    Stack s_level;        // brace depth at which each frame was entered
    Stack s_if_lev;       // if_lev saved at each "{", by brace depth before it
    Stack s_if_flg;       // if_flg saved with it
    Slots s_tabs;         // tabs saved at an if header
    Slots sp_flg;         // p_flg[level] saved at an if header
    Slots s_ind;          // ind[level] saved at an if header

    // In the header, so that a test against a list of one keyword compiles to a few compares.
    static constexpr const char* w_if_[] = {"if", ""};
    static constexpr const char* w_else[] = {"else", ""};
    static constexpr const char* w_for[] = {"for", ""};
    static constexpr const char* w_ds[] = {"case", "default", ""};

    // --- operations, in the order the engine works ---
    void init();
    // The next character; the common case (a plain byte from the block) inline.
    int getchr() {
        if (peek == no_char && ipos < ilim) {
            int b = static_cast<signed char>(ibuf[ipos]);
            if (b != 13 && b != eof_mark) {
                ++ipos;
                // Without a branch: whether the last character was a blank is anyone's guess.
                bool blank = last_char == ' ' || last_char == '\t';
                p_char = blank ? p_char : last_char;
                return last_char = b;
            }
        }
        return getchr_slow();
    }
    int getchr_slow();
    // The next character without taking it: looked at where it waits in the block, else
    // read and pushed back.
    int next_char() {
        if (runs_ok() && ipos < iend && ibuf[ipos] != 13 && ibuf[ipos] != eof_mark) return ibuf[ipos];
        peek = getchr();
        return peek;
    }
    void add(int ch) {
        if (j == string.size()) string.resize(string.size() * 2);
        string[j++] = static_cast<char>(ch);
    }
    void add(const char* s, std::size_t n) {
        if (j + n > string.size()) grow(j + n);
        move(string.data() + j, s, n);
        j += n;
    }
    // Copies n bytes, a short piece as two moves that overlap, without a call.
    static void move(char* d, const char* s, std::size_t n) {
        if (n > 32) {
            std::memcpy(d, s, n);
        } else if (n >= 16) {
            std::memcpy(d, s, 16);
            std::memcpy(d + n - 16, s + n - 16, 16);
        } else if (n >= 8) {
            std::memcpy(d, s, 8);
            std::memcpy(d + n - 8, s + n - 8, 8);
        } else if (n >= 4) {
            std::memcpy(d, s, 4);
            std::memcpy(d + n - 4, s + n - 4, 4);
        } else {
            for (std::size_t i = 0; i < n; ++i) d[i] = s[i];
        }
    }
    int indent_puts() {
        // Nothing to write and no indentation owed, as after most line ends: no call.
        if (j == 0 && !s_flg) return 0;
        return indent_line();
    }
    int indent_line();
    // The indentation a line owes, before text whose first character is first.
    __attribute__((always_inline)) void pay_indent(int first) {
        int extra = tabs > 0 && first != '{' && a_flg == 1;
        tabs += extra;
        // Decision: the stable layout writes indentation at the start of a line only;
        // text after a comment on the same line follows it as it stood.
        if (!stable || line_start()) p_tabs();
        s_flg = 0;
        tabs -= extra;
        a_flg = 0;
    }
    // indent_line() for n bytes of the input block at p, written from there. The block has
    // room after its end, so a short piece goes over as one move of 64 bytes, whatever its
    // length: the length of a piece follows no pattern that a branch could learn.
    __attribute__((always_inline)) void write_piece(const char* p, std::size_t n) {
        if (n > 0) {
            if (s_flg) pay_indent(p[0]);
            if (n <= in_pad && ocap - opos >= in_pad) {
                std::memcpy(obuf.data() + opos, p, in_pad);
                opos += n;
            } else {
                put(p, n);
            }
        } else if (s_flg) {
            s_flg = 0;
            a_flg = 0;
        }
    }
    // Writes the indentation of depth tabs: spaces, or tabs for each full 8 columns.
    int p_tabs() {
        if (tabs < 0) tabs = 0;
        std::size_t width = static_cast<std::size_t>(tabs) * static_cast<std::size_t>(indent);
        if (use_tabs) {
            fill('\t', width / 8);
            width %= 8;
        }
        fill(' ', width);
        return 0;
    }
    // True when nothing has been written on the current output line.
    bool line_start() const { return opos > 0 ? obuf[opos - 1] == '\n' : out_blanks.empty() && last_out == '\n'; }
    int last_solid() const;
    // Writes the line end that the layout puts after a line.
    // Decision: in the stable layout the line loses the blanks that end it (those after a
    // backslash excepted); literals and preprocessor lines write their own line ends.
    void end_line() {
        if (stable) trim_out();
        put('\n');
    }
    void trim_out();
    void trim_line();
    int lookup(Keywords list) const { return lookup_in(string.data(), j, list); }
    // lookup() on the n bytes at b, as the buffer would hold them: after any spaces, one of
    // the keywords, and then no lower-case letter.
    __attribute__((always_inline)) static int lookup_in(const char* b, std::size_t n, Keywords list) {
        std::size_t i = 0;
        while (i < n && b[i] == ' ') ++i;
        for (; **list; ++list) {
            std::size_t k = std::char_traits<char>::length(*list);
            if (n - i >= k && std::memcmp(b + i, *list, k) == 0 && (n - i == k || b[i + k] < 'a' || b[i + k] > 'z'))
                return 1;
        }
        return 0;
    }
    int ck_MAXLEN();
    std::size_t line_len() const;
    int gotelse();
    void main_loop();
    void line_run();
    bool after_case(std::size_t& seg);
    Marks marks_at(std::size_t q) const;
    std::size_t find_from(int code, std::size_t q);
    std::size_t for_header_end(std::size_t from);
    std::size_t directive_end(std::size_t from);
    // The marks of the line path: those of the 64 bytes of the block from mbase, kept
    // until the block is read again (no_window: none).
    static constexpr std::size_t no_window = ~std::size_t(0) >> 1;
    std::size_t mbase = no_window;
    Marks mk = {0, 0};
    // The marks of the window from q, unless those at hand cover q.
    void cover(std::size_t q) {
        if (q - mbase >= 64) {
            mbase = q;
            mk = marks_at(q);
        }
    }
    void blank_case();
    void newline_case();
    // The line end, once the line is written.
    void newline_close() {
        end_line();
        s_flg = 1;
        if (e_flg) {
            p_flg[level] += 1;
            tabs += 1;
        } else if (p_char == l_char) {
            a_flg = 1;
        }
    }
    void directive_case();
    void directive_text();
    static int skips_group(const char* b, std::size_t n);
    // Skipped groups are rare: kept out of the way of the common paths.
    __attribute__((cold)) std::size_t skip_group(int header);
    __attribute__((cold)) int group_splice(int escape);
    void header_line();
    void backslash_case();
    void question_case();
    void default_case();
    int else_open() const { return else_open_in(string.data(), j); }
    static int else_open_in(const char* b, std::size_t n) {
        if (n > 0 && b[0] != ' ' && b[0] != 'e') return 0;
        return else_open_slow(b, n);
    }
    static int else_open_slow(const char* b, std::size_t n);
    void copy_words();
    void lbrace_case();
    // The state a "{" opens, before it is written.
    void lbrace_open() {
        s_if_lev[c_level] = if_lev;
        s_if_flg[c_level] = if_flg;
        if_flg = 0;
        if_lev = 0;
        c_level += 1;
        // A brace on a line of its own after a header stands at the header's depth.
        if (s_flg == 1 && p_flg[level] != 0) {
            p_flg[level] -= 1;
            tabs -= 1;
        }
    }
    void lbrace_close();
    // The end of a "{" line once the rest of it is written: the depth inside the block.
    void lbrace_end() {
        end_line();
        tabs += 1;
        s_flg = 1;
        if (p_flg[level] > 0) {
            ind[level] = 1;
            level += 1;
            s_level[level] = c_level;
        }
    }
    void rbrace_case();
    // The state a "}" closes.
    void rbrace_open() {
        // Decision: a "}" without its "{" keeps the brace depth at 0 and starts with no
        // pending if.
        if (c_level > 0) {
            c_level -= 1;
            if_lev = s_if_lev[c_level] - 1;
            if (if_lev < 0) if_lev = 0;
            if_flg = s_if_flg[c_level];
        } else {
            if_lev = 0;
            if_flg = 0;
        }
    }
    void rbrace_close();
    // The end of a "}" line once the rest of it is written: the frame it closes.
    void rbrace_end() {
        end_line();
        s_flg = 1;
        if (c_level < s_level[level] && level > 0) level -= 1;
        if (ind[level] != 0) {
            tabs -= p_flg[level];
            p_flg[level] = 0;
            ind[level] = 0;
        }
    }
    void semicolon_case();
    void semicolon_close();
    // After a statement is written, before the rest of its line: it was written at the
    // deeper depth, a comment after it gets the restored one.
    void semicolon_depth() {
        if (p_flg[level] > 0 && ind[level] == 0) {
            tabs -= p_flg[level];
            p_flg[level] = 0;
        }
    }
    // The end of a statement's line once the rest of it is written: the if it ends.
    void semicolon_end() {
        end_line();
        s_flg = 1;
        if (if_lev > 0) {
            if (if_flg == 1) {
                if_lev -= 1;
                if_flg = 0;
            } else {
                if_lev = 0;
            }
        }
    }
    void colon_case();
    void label_close(int next);
    void lparen_case();
    void rparen_case();
    void pending_indent();
    void for_scan();
    int get_string();
    void if_save();
    void if_slots();
    int getnl() {
        // The line ends at once, as after most statements: no call.
        if (runs_ok() && ipos < iend && ibuf[ipos] == '\n') {
            take_one();
            return 1;
        }
        return getnl_rest();
    }
    int getnl_rest();
    int getnl_slash();
    int getnl_end(int t);
    void slash_case();
    int comment();
    bool comment_lines(int& star);
    void cpp_comment();
    int putcoms();
    void cpp_putcoms();
    void literal_case();
    int in_number(std::size_t end);
    bool whole_literal();
    static constexpr std::size_t no_text = ~std::size_t(0);
    std::size_t literal_text(std::size_t at, int q, std::size_t stored, std::size_t room, char* d) const;
    static bool number_before(const char* b, std::size_t end);
    int copy_literal(int q, int header);
    int lit_cut(int ch, int header, int checked);
    void lit_line(int header);
    void lit_run(int header, unsigned char kind);
    int raw_prefix() const { return raw_prefix_in(string.data(), j); }
    // raw_prefix() for the n bytes at b, the last of them the quote.
    static int raw_prefix_in(const char* b, std::size_t n);
    int raw_string(int header);
    int text_block(int header);

    // --- byte input and output ---
    // Runs of bytes that no case reacts to are taken in one step: scan() counts the
    // bytes of a class waiting in the block, take() consumes them as that many reads.
    enum : unsigned char {
        k_code = 1, k_blank = 2, k_comment = 4, k_line = 8, k_directive = 16, k_literal = 32, k_header = 64,
        k_word = 128  // k_code or k_blank
    };
    static const unsigned char* const kinds;
    static const Spans spans;
    static ScanWay scan_way;  // how runs are looked for: the best way the processor has
    bool runs_ok() const { return plain_runs && peek == no_char && ilim == iend; }
    std::size_t scan(unsigned char kind) const {
        if (!runs_ok()) return 0;
        return span(spans, scan_way, ibuf.data() + ipos, iend - ipos, kind, nullptr, k_blank);
    }
    // Appends the run of bytes of this kind waiting in the block, at most limit of
    // them, and consumes them; returns how many.
    std::size_t copy_run(unsigned char kind, std::size_t limit = ~std::size_t(0)) {
        if (!runs_ok()) return 0;
        std::size_t room = iend - ipos < limit ? iend - ipos : limit;
        if (room > string.size() - j) room = string.size() - j;
        std::size_t n = span(spans, scan_way, ibuf.data() + ipos, room, kind, string.data() + j, k_blank);
        if (n) {
            j += n;
            if (kind == k_blank)
                take_blanks(n);
            else
                take(n);
        }
        return n;
    }
    void grow(std::size_t size);
    // Consumes n bytes of the block, none a carriage return or a 26, with the same
    // effect on last_char and p_char as n calls of getchr.
    void take(std::size_t n) {
        const char* s = ibuf.data() + ipos;
        if (n >= 2 && s[n - 2] != ' ' && s[n - 2] != '\t') {
            ipos += n;
            p_char = static_cast<signed char>(s[n - 2]);
            last_char = static_cast<signed char>(s[n - 1]);
        } else if (n == 1) {
            take_one();
        } else if (n >= 3 && s[n - 3] != ' ' && s[n - 3] != '\t') {
            // One blank before the last character, as after "if" and before "(".
            ipos += n;
            p_char = static_cast<signed char>(s[n - 3]);
            last_char = static_cast<signed char>(s[n - 1]);
        } else {
            take_slow(n);
        }
    }
    void take_slow(std::size_t n);
    // The same for one byte, which is returned.
    __attribute__((always_inline)) int take_one() {
        int b = static_cast<signed char>(ibuf[ipos++]);
        bool blank = last_char == ' ' || last_char == '\t';
        p_char = blank ? p_char : last_char;
        return last_char = b;
    }
    // The same for n blanks.
    void take_blanks(std::size_t n) {
        if (last_char != ' ' && last_char != '\t') p_char = last_char;
        last_char = static_cast<signed char>(ibuf[ipos + n - 1]);
        ipos += n;
    }
    int next_byte();
    int refill();
    int raw_byte();
    void put(char ch) {
        if (opos == ocap) drain();
        obuf[opos++] = ch;
    }
    void put(const char* s, std::size_t n) {
        if (ocap - opos >= n) {
            move(obuf.data() + opos, s, n);
            opos += n;
        } else {
            put_slow(s, n);
        }
    }
    // The line buffer, which has 256 bytes or more to read: a short line is moved whole.
    void put_line() {
        if (j <= 32 && string.size() >= 32 && ocap - opos >= 32) {
            std::memcpy(obuf.data() + opos, string.data(), 32);
            opos += j;
        } else {
            put(string.data(), j);
        }
    }
    void put_slow(const char* s, std::size_t n);
    void fill(char ch, std::size_t n) {
        // Up to 64 at once, where the block has room for all 64.
        if (n <= 64 && ocap - opos >= 64) {
            std::memset(obuf.data() + opos, ch, 64);
            opos += n;
        } else {
            fill_slow(ch, n);
        }
    }
    void fill_slow(char ch, std::size_t n);
    void drain(bool all = false);
    void emit(const char* s, std::size_t n);

    Source* src = nullptr;
    Sink* dst = nullptr;
    // The input block, with room after it for a whole mask window: the byte after the
    // last one read is always a carriage return, which stops every run of the line path.
    static constexpr std::size_t in_block = 1 << 16, in_pad = 64;
    std::vector<char> ibuf = std::vector<char>(in_block + in_pad, '\r');
    std::size_t ipos = 0, iend = 0;
    bool src_done = false;         // the source has reported its end (or failed)
    long long consumed = 0;        // bytes taken from the source before ibuf
    int cr_run = 0;                // carriage returns still to deliver
    int cr_as = 0;                 // what each of them is delivered as (13 or 10)
    int held = no_char;            // the byte that ended a run of carriage returns
    std::size_t ilim = 0;          // iend, or 0 while carriage returns or held wait
    void hold_check() { ilim = cr_run == 0 && held == no_char ? iend : 0; }
    std::vector<char> obuf = std::vector<char>(1 << 16);
    std::size_t opos = 0;
    std::size_t ocap = obuf.size();  // the size of obuf, taken again when a run begins
    int last_out = '\n';          // the last byte handed to the sink ('\n' before the first)
    std::string out_blanks;        // stable layout: blanks that end the output, not yet handed over
    bool stop = false;             // the run has to end at the top of the loop
    Outcome outcome;
};

// Formats text in memory; the convenience entry for tests, fuzzing and benchmarks.
std::string format_text(const std::string& in, int indent = 4, int use_tabs = 0, Outcome* outcome = nullptr);

}  // namespace indro
