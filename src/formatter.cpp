// The re-indenting engine, top to bottom in the order it works: state, character
// source, line output, main loop, braces and labels, parentheses, line ends,
// comments, literals.
#include "formatter.h"

#include <cstring>

namespace indro {

// ---------------------------------------------------------------- state

// The starting block: every counter, flag and table back to its first value, so that
// one object can format several inputs.
void Formatter::init() {
    paren = e_flg = level = if_lev = c_level = tabs = q_flg = a_flg = 0;
    j = 0;
    peek = no_char;
    if_flg = -1;
    s_flg = 1;
    c = cc = l_char = last_char = p_char = ct = b_flg = k_flg = 0;
    p_flg.clear();
    ind.clear();
    s_level.clear();
    s_if_lev.clear();
    s_if_flg.clear();
    s_tabs.clear();
    sp_flg.clear();
    s_ind.clear();
    ipos = iend = 0;
    ibuf[0] = '\r';
    mbase = no_window;
    src_done = false;
    consumed = 0;
    cr_run = 0;
    held = no_char;
    ilim = 0;
    opos = 0;
    ocap = obuf.size();
    last_out = '\n';
    out_blanks.clear();
    stop = false;
    outcome = Outcome();
}

// ---------------------------------------------------------------- character source

// Fills the input block; returns 0 when the source has nothing more.
int Formatter::refill() {
    if (src_done) return 0;
    consumed += static_cast<long long>(iend);
    ipos = iend = ilim = 0;
    mbase = no_window;
    long n = src->read(ibuf.data(), static_cast<long>(in_block));
    if (n <= 0) {
        src_done = true;
        ibuf[0] = '\r';
        if (n < 0 && outcome.status == Status::done) outcome.status = Status::read_error;
        return 0;
    }
    iend = static_cast<std::size_t>(n);
    ibuf[iend] = '\r';
    hold_check();
    return 1;
}

// The next byte of the file as a signed character value, or the end-of-input mark.
// Decision: a byte 26 ends the input only when nothing but further bytes 26 follow it
// (old padding); otherwise the run is refused, since the rest of the text would be lost.
int Formatter::raw_byte() {
    if (ipos == iend && !refill()) return eof_mark;
    int b = static_cast<signed char>(ibuf[ipos++]);
    if (b != eof_mark) return b;
    long long at = consumed + static_cast<long long>(ipos) - 1;
    for (;;) {
        while (ipos < iend) {
            if (ibuf[ipos++] != eof_mark && outcome.status == Status::done) {
                outcome.status = Status::stray_eof;
                outcome.offset = at;
                stop = true;
            }
        }
        if (!refill()) break;
    }
    return eof_mark;
}

// Bytes with carriage returns sorted out. A run of carriage returns followed by a line
// feed comes through as it is, for getchr to drop.
// Decision: a run of carriage returns that no line feed follows is read as one line
// end for each, so that files with bare carriage-return line ends keep their lines.
int Formatter::next_byte() {
    if (cr_run > 0) {
        --cr_run;
        return cr_as;
    }
    if (held != no_char) {
        int b = held;
        held = no_char;
        hold_check();
        return b;
    }
    int b = raw_byte();
    if (b != 13) return b;
    int n = 1;
    while ((b = raw_byte()) == 13) ++n;
    cr_as = b == '\n' ? 13 : '\n';
    cr_run = n - 1;
    held = b;
    hold_check();
    return cr_as;
}

// The next character: a pushed-back one first, carriage returns before a line feed
// dropped, 26 at the end of the input and on every read after it.
// Decision: in the stable layout a carriage return before a line feed is not seen by the
// continuation test either, so that a line lays out alike whatever its line end.
int Formatter::getchr_slow() {
    for (;;) {
        if (peek == no_char) {
            if (last_char != ' ' && last_char != '\t' && !(stable && last_char == 13)) p_char = last_char;
            last_char = next_byte();
        } else {
            last_char = peek;
        }
        peek = no_char;
        if (last_char != 13) return last_char;
    }
}

// take() when the byte before the last is a blank, or there is one byte.
void Formatter::take_slow(std::size_t n) {
    const char* s = &ibuf[ipos];
    int prev = last_char;
    last_char = static_cast<signed char>(s[n - 1]);
    ipos += n;
    std::size_t i = n - 1;
    while (i > 0 && (s[i - 1] == ' ' || s[i - 1] == '\t')) --i;
    if (i > 0)
        p_char = static_cast<signed char>(s[i - 1]);
    else if (prev != ' ' && prev != '\t')
        p_char = prev;
}

namespace {

// Which runs each byte may belong to.
struct KindTable {
    unsigned char k[256];
    // Takes the kind away from every byte of the text.
    void stop(const char* bytes, unsigned char kind) {
        for (const unsigned char* b = reinterpret_cast<const unsigned char*>(bytes); *b; ++b)
            k[*b] = static_cast<unsigned char>(k[*b] & ~kind);
    }
    KindTable() {
        using F = Formatter;
        for (unsigned char& b : k)
            b = F::k_code | F::k_comment | F::k_line | F::k_directive | F::k_literal | F::k_header;
        stop(" \t\n\r\x1a#\\?\"'{};:()/,", F::k_code);
        stop("*\n\r\x1a", F::k_comment);
        // A backslash may join the next line to a line comment.
        stop("\n\r\x1a\\", F::k_line);
        stop("\n\r\x1a\\", F::k_directive);
        stop("\n\r\x1a\\\"'", F::k_literal);
        stop("\n\r\x1a\\\"'();", F::k_header);
        k[static_cast<unsigned char>(' ')] |= F::k_blank;
        k[static_cast<unsigned char>('\t')] |= F::k_blank;
        for (unsigned char& b : k)
            if (b & (F::k_code | F::k_blank)) b |= F::k_word;
    }
};
const KindTable kind_table;

}  // namespace

const unsigned char* const Formatter::kinds = kind_table.k;
const Spans Formatter::spans(kind_table.k);
ScanWay Formatter::scan_way = best_scan_way();

// ---------------------------------------------------------------- line output

void Formatter::grow(std::size_t size) {
    std::size_t n = string.size();
    while (n < size) n *= 2;
    string.resize(n);
}

void Formatter::put_slow(const char* s, std::size_t n) {
    while (n > 0) {
        if (opos == ocap) drain();
        std::size_t k = ocap - opos;
        if (k > n) k = n;
        std::memcpy(obuf.data() + opos, s, k);
        opos += k;
        s += k;
        n -= k;
    }
}

void Formatter::fill_slow(char ch, std::size_t n) {
    while (n > 0) {
        if (opos == ocap) drain();
        std::size_t k = ocap - opos;
        if (k > n) k = n;
        std::memset(obuf.data() + opos, ch, k);
        opos += k;
        n -= k;
    }
}

// Hands bytes to the sink; after a refusal nothing more is written.
void Formatter::emit(const char* s, std::size_t n) {
    if (n > 0 && outcome.status != Status::write_error && !dst->write(s, static_cast<long>(n))) {
        outcome.status = Status::write_error;
        stop = true;
    }
}

// Hands the output block to the sink. In the stable layout the blanks that end the
// output stay behind (in out_blanks) unless all is set, so that a line end can still take
// them away.
void Formatter::drain(bool all) {
    std::size_t keep = 0;
    if (stable && !all) {
        while (keep < opos && (obuf[opos - 1 - keep] == ' ' || obuf[opos - 1 - keep] == '\t')) ++keep;
        if (keep == opos) {
            out_blanks.append(obuf.data(), opos);
            opos = 0;
            return;
        }
    }
    std::size_t n = opos - keep;
    emit(out_blanks.data(), out_blanks.size());
    emit(obuf.data(), n);
    if (n > 0) last_out = obuf[n - 1];
    out_blanks.assign(obuf.data() + n, keep);
    opos = 0;
}

// The last byte of the output that is not a blank, '\n' when there is none.
int Formatter::last_solid() const {
    std::size_t k = opos;
    while (k > 0 && (obuf[k - 1] == ' ' || obuf[k - 1] == '\t')) --k;
    return k > 0 ? obuf[k - 1] : last_out;
}

// Takes away the blanks that end the output so far, unless a backslash stands before
// them (a compiler may read backslash, blanks, line end as a continuation).
void Formatter::trim_out() {
    std::size_t k = opos;
    while (k > 0 && (obuf[k - 1] == ' ' || obuf[k - 1] == '\t')) --k;
    if (k == opos && (k > 0 || out_blanks.empty())) return;
    if ((k > 0 ? obuf[k - 1] : last_out) == '\\') return;
    opos = k;
    if (k == 0) out_blanks.clear();
}

// Takes away the blanks that end the buffer, before its line end when it ends in one,
// unless a backslash stands before them.
void Formatter::trim_line() {
    std::size_t e = j > 0 && string[j - 1] == '\n' ? j - 1 : j;
    std::size_t k = e;
    while (k > 0 && (string[k - 1] == ' ' || string[k - 1] == '\t')) --k;
    if (k == e) return;
    int before = k > 0 ? string[k - 1] : last_solid();
    if (before == '\\') return;
    if (e < j) string[k++] = '\n';
    j = k;
}

// Writes the line buffer, after the indentation the line still owes (one level more
// on a continuation line that does not begin with "{"), and empties it.
int Formatter::indent_line() {
    if (j > 0) {
        if (s_flg) pay_indent(string[0]);
        put_line();
        j = 0;
        k_flg = 0;
    } else if (s_flg) {
        s_flg = 0;
        a_flg = 0;
    }
    return 0;
}

// 1, with the report kept for the caller to print, when a literal has filled the buffer.
// Decision: the limit counts the characters of the current line of the input only: lines
// that backslashes join share the buffer, and no line of them need be long.
int Formatter::ck_MAXLEN() {
    if (j <= 246 || line_len() <= 246) return 0;
    // A read that failed, or a byte 26 that cut the text short, is what went wrong.
    if (outcome.status != Status::done) return 1;
    outcome.status = Status::overflow;
    outcome.message.assign(string.data(), j);
    outcome.message += "\n\nString exceeding MAXLEN=256\n";
    return 1;
}

// The characters of the buffer after its last line end (one that a backslash joined), or
// more than 246 when there are that many; no further back is looked.
std::size_t Formatter::line_len() const {
    std::size_t k = j, from = j > 247 ? j - 247 : 0;
    while (k > from && string[k - 1] != '\n') --k;
    return j - k;
}

// ---------------------------------------------------------------- main loop

namespace {

bool is_digit(int ch) { return ch >= '0' && ch <= '9'; }
bool is_letter(int ch) { return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z'); }
bool is_word(int ch) { return is_letter(ch) || is_digit(ch) || ch == '_'; }
// The blanks a compiler allows between a backslash and the line end it joins.
bool is_space(int ch) { return ch == ' ' || ch == '\t' || ch == '\f' || ch == '\v'; }

// True when the n bytes at b end in a backslash, such blanks after it allowed: a compiler
// joins the next line to them.
bool joins_next(const char* b, std::size_t n) {
    while (n > 0 && is_space(b[n - 1])) --n;
    return n > 0 && b[n - 1] == '\\';
}

}  // namespace

Outcome Formatter::run(Source& in, Sink& out) {
    init();
    src = &in;
    dst = &out;
    main_loop();
    // Decision: text left in the buffer when the input ends is written with the
    // indentation it owes; no line end is added.
    if (outcome.status != Status::overflow) {
        // Decision: in the stable layout an else that ends the input recalls its if, as
        // it does before a blank or a line end.
        if (stable && lookup(w_else)) gotelse();
        indent_puts();
        // Decision: in the stable layout a last line without a line end loses the blanks
        // that end it too, unless they belong to a literal or a preprocessor line that the
        // input ends in (only those leave the end of the input in cc).
        if (stable && cc != eof_mark) trim_out();
    }
    drain(true);
    return outcome;
}

void Formatter::main_loop() {
    while (!stop) {
        // A line that starts with nothing stored and nothing owed but its indentation:
        // the common lines are taken from the block in one step.
        if (s_flg == 1 && j == 0 && !k_flg && runs_ok() && line_start()) {
            line_run();
            if (stop) return;
        }
        c = getchr();
        switch (c) {
        case eof_mark: return;
        case ' ': case '\t': blank_case(); break;
        case '\n': newline_case(); break;
        case '#': directive_case(); break;
        case '\\': backslash_case(); break;
        case '?': question_case(); break;
        case '"': case '\'': literal_case(); break;
        case '{': lbrace_case(); break;
        case '}': rbrace_case(); break;
        case ';': semicolon_case(); break;
        case ':': colon_case(); break;
        case '(': lparen_case(); break;
        case ')': rparen_case(); break;
        case '/': slash_case(); break;
        default: default_case(); break;
        }
    }
}

// The else recall: the depth state saved by the if header this else belongs to.
int Formatter::gotelse() {
    tabs = s_tabs[c_level][if_lev];
    p_flg[level] = sp_flg[c_level][if_lev];
    ind[level] = s_ind[c_level][if_lev];
    if_flg = 1;
    return 0;
}

// Blanks: dropped while the line owes indentation and has no text; after a leading
// else they end the keyword, which is written at the depth of its if.
void Formatter::blank_case() {
    // Decision: in the stable layout blanks after a line end that a backslash joined do not
    // end an else: the layout may write indentation there (before a "}" or a comment),
    // which the next run would read as such blanks.
    if (lookup(w_else) && !(stable && std::memchr(string.data(), '\n', j))) {
        add(c);
        std::size_t head = j, all = j;
        // Decision: in the stable layout blanks between else and the line end count as
        // none, as they are not written: the line end recalls the if. Otherwise the
        // blanks after this one stay in the buffer, as the blank case would store them.
        if (stable) {
            int ch;
            while ((ch = getchr()) == ' ' || ch == '\t') add(ch);
            peek = ch;
            if (ch == '\n') return;
            all = j;
            j = head;
        }
        gotelse();
        indent_puts();
        s_flg = 0;
        if (all > head) {
            std::memmove(string.data(), string.data() + head, all - head);
            j = all - head;
        }
    } else if (s_flg && j == 0 && (!stable || line_start())) {
        // A source line's own indentation: the blanks after this one go the same way,
        // and a word after them straight to the default case. (In the stable layout only
        // at the start of a line, see indent_puts.)
        if (std::size_t n = scan(k_blank)) take_blanks(n);
        if (runs_ok() && ipos < iend && (kinds[static_cast<unsigned char>(ibuf[ipos])] & k_code)) {
            c = take_one();
            default_case();
        }
    } else {
        add(c);
        // Neither can the blanks after this one make the buffer begin with else.
        copy_run(k_blank);
    }
}

void Formatter::newline_case() {
    e_flg = lookup(w_else);
    if (e_flg) gotelse();
    indent_puts();
    newline_close();
}

// A preprocessor line is copied as it stands, from column 0.
// Decision: after a preprocessor line that begins an output line and opens a group that
// the preprocessor skips for certain, the group is copied as it stands (see skip_group)
// and the layout state is the same after it as before: a compiler never reads it as code.
void Formatter::directive_case() {
    int head = j == 0 && s_flg == 1;
    add('#');
    directive_text();
    s_flg = 0;
    while (head && skips_group(string.data(), j)) {
        indent_puts();
        if (skip_group(0) == no_text) break;
        directive_text();
    }
    indent_puts();
    s_flg = 1;
}

// The rest of a preprocessor line, stored through its line end.
// Decision: a line end after a backslash, blanks between them allowed, does not end the
// directive, so a multi-line macro is copied whole instead of being cut up by its braces
// and semicolons.
void Formatter::directive_text() {
    for (;;) {
        cc = getchr();
        if (cc == eof_mark) {
            peek = eof_mark;
            break;
        }
        add(cc);
        if (cc == '\n' && !joins_next(string.data(), j - 1)) break;
        if (copy_run(k_directive)) cc = last_char;
    }
}

// 1 when the preprocessor line of the n bytes at b, from its "#", is #if or #elif with 0 or
// false alone, blanks and comments on the line aside: the group after it is skipped for
// certain.
int Formatter::skips_group(const char* b, std::size_t n) {
    std::size_t i = 1;
    while (i < n && is_space(b[i])) ++i;
    if (n - i > 2 && b[i] == 'i' && b[i + 1] == 'f')
        i += 2;
    else if (n - i > 4 && std::memcmp(b + i, "elif", 4) == 0)
        i += 4;
    else
        return 0;
    if (!is_space(b[i])) return 0;
    while (i < n && is_space(b[i])) ++i;
    if (i < n && b[i] == '0')
        i += 1;
    else if (n - i >= 5 && std::memcmp(b + i, "false", 5) == 0)
        i += 5;
    else
        return 0;
    for (;;) {
        while (i < n && is_space(b[i])) ++i;
        if (i == n || b[i] == '\n') return 1;
        if (b[i] != '/' || i + 1 == n) return 0;
        if (b[i + 1] == '/') return 1;
        if (b[i + 1] != '*') return 0;
        // A block comment that ends on the line.
        for (i += 2; i + 1 < n && b[i] != '\n' && !(b[i] == '*' && b[i + 1] == '/'); ++i) {
        }
        if (i + 1 >= n || b[i] == '\n') return 0;
        i += 2;
    }
}

// Copies a group that the preprocessor skips for certain, as it stands, up to its matching
// #else, #elif or #endif: a compiler reads nothing in it but those directives, so its
// literals, comments and braces change nothing here. Comments, literals and line ends
// that backslashes join are followed only to tell which "#" begins a directive, as a
// compiler tells it. Returns where the "#" of the matching directive stands in the buffer,
// which holds its line up to the directive's name (the blanks before the "#" dropped, kept
// in a for header, header 1); no_text at the end of the input, with all written.
std::size_t Formatter::skip_group(int header) {
    int depth = 0;  // conditionals opened inside the group
    int bol = 1;    // nothing but blanks and comments so far on this line
    int in = 0;     // 0, or what is open: '*' a block comment, '/' a line comment, a literal's quote
    int c_bol = 0;  // bol where the open block comment began
    for (;;) {
        if (in == '*')
            copy_run(k_comment);
        else if (in == '/')
            copy_run(k_directive);
        else if (in)
            copy_run(k_literal);
        else
            copy_run(bol ? k_blank : k_word);
        int ch = getchr();
        if (ch == eof_mark) {
            peek = cc = eof_mark;
            put_line();
            j = 0;
            return no_text;
        }
        if (ch == '#' && in == 0 && bol) {
            std::size_t at = j;
            add(ch);
            while (is_space(ch = getchr())) add(ch);
            std::size_t from = j;
            while (is_word(ch)) {
                add(ch);
                ch = getchr();
            }
            peek = ch;
            std::size_t k = j - from;
            const char* w = string.data() + from;
            auto is = [&](const char* name) { return std::strlen(name) == k && std::memcmp(w, name, k) == 0; };
            bol = 0;
            if (is("if") || is("ifdef") || is("ifndef")) {
                depth += 1;
            } else if (depth > 0) {
                if (is("endif")) depth -= 1;
            } else if (is("endif") || is("else") || is("elif") || is("elifdef") || is("elifndef")) {
                if (header) return at;
                // What stands before the "#" on its line is the group's, unless it is blanks
                // that the blank case would drop.
                std::size_t h = 0;
                while (h < at && (string[h] == ' ' || string[h] == '\t')) ++h;
                if (h < at) put(string.data(), at);
                std::memmove(string.data(), string.data() + at, j - at);
                j -= at;
                return 0;
            }
            continue;
        }
        add(ch);
        if (ch == '\n') {
            put_line();
            j = 0;
            if (in != '*') {
                in = 0;
                bol = 1;
            }
            c_bol = 0;
            continue;
        }
        if (ch == '\\' && in != '*') {
            if (group_splice(in != 0 && in != '/')) {
                put_line();
                j = 0;
            } else if (in == 0) {
                bol = 0;
            }
            continue;
        }
        if (in == '*') {
            if (ch == '*' && next_char() == '/') {
                add(getchr());
                in = 0;
                bol = c_bol;
            }
        } else if (in) {
            if (in != '/' && ch == in) in = 0;
        } else if (ch == '"' || (ch == '\'' && !in_number(j - 1))) {
            in = ch;
            bol = 0;
        } else if (ch == '/') {
            int next = next_char();
            if (next == '*' || next == '/') {
                in = getchr();
                add(in);
                c_bol = bol;
            } else {
                bol = 0;
            }
        } else if (!is_space(ch)) {
            bol = 0;
        }
    }
}

// After a backslash in a skipped group: 1 when a line end follows it, blanks between them
// allowed, stored with them; else 0 with the character after the blanks pushed back, or
// stored when it follows the backslash at once and escape is 1 (inside a literal).
int Formatter::group_splice(int escape) {
    int ch = getchr();
    int blanks = 0;
    while (is_space(ch)) {
        add(ch);
        blanks = 1;
        ch = getchr();
    }
    if (ch == '\n') {
        add(ch);
        return 1;
    }
    if (escape && !blanks && ch != eof_mark)
        add(ch);
    else
        peek = ch;
    return 0;
}

// A backslash outside a literal keeps the next character, a line end included.
// Decision: so do blanks after it and a line end after them, as compilers join such lines
// too; the next line keeps its own blanks and gets no new indentation.
void Formatter::backslash_case() {
    add('\\');
    c = getchr();
    if (c == eof_mark) {
        peek = eof_mark;
        return;
    }
    add(c);
    if (!is_space(c)) return;
    int ch;
    while (is_space(ch = getchr())) add(ch);
    if (ch == '\n')
        add(ch);
    else
        peek = ch;
}

void Formatter::question_case() {
    q_flg = 1;
    add('?');
}

void Formatter::default_case() {
    add(c);
    if (c != ',') l_char = c;
    copy_words();
}

// 1 while the blank case could still find else at the head of the buffer: the buffer
// begins with it, or holds too little after its leading spaces to tell.
int Formatter::else_open_slow(const char* b, std::size_t n) {
    std::size_t i = 0;
    while (i < n && b[i] == ' ') ++i;
    if (i < n && b[i] != 'e') return 0;
    return n - i < 5 || lookup_in(b, n, w_else);
}

// The words that follow, and the blanks between them once the head of the buffer is
// settled, stored as the default and blank cases would store them one by one. A ",",
// "?" or "(" after them goes to its case from here, as the main loop would send it, and
// the words after it are taken the same way.
void Formatter::copy_words() {
    while (runs_ok()) {
        std::size_t room = iend - ipos;
        if (room > string.size() - j) room = string.size() - j;
        const char* from = ibuf.data() + ipos;
        // A blank here may end an else: it goes to its own case.
        unsigned char kind = else_open() ? k_code : k_word;
        const char* p = from + span(spans, scan_way, from, room, kind, string.data() + j);
        std::size_t n = static_cast<std::size_t>(p - from);
        if (n) {
            j += n;
            const char* word = p;
            while (word > from && (word[-1] == ' ' || word[-1] == '\t')) --word;
            if (word > from) l_char = static_cast<signed char>(word[-1]);
            take(n);
        }
        if (ipos == iend) return;
        int next = ibuf[ipos];
        if (next != ',' && next != '?' && next != '(') return;
        c = take_one();
        if (c == ',')
            add(c);
        else if (c == '?')
            question_case();
        else
            lparen_case();
    }
}

// ---------------------------------------------------------------- braces, statement ends, labels

void Formatter::lbrace_case() {
    if (lookup(w_else)) gotelse();
    lbrace_open();
    add('{');
    indent_puts();
    lbrace_close();
}

// The rest of the line after a written "{", and the depth inside the block.
void Formatter::lbrace_close() {
    getnl();
    indent_puts();
    lbrace_end();
}

void Formatter::rbrace_case() {
    rbrace_open();
    indent_puts();
    rbrace_close();
}

// The "}" itself, after what stood before it is written, and the rest of its line.
void Formatter::rbrace_close() {
    tabs -= 1;
    // Decision: in the stable layout a "}" that follows text on its line follows it as
    // it stood; indentation is written at the start of a line only.
    if (!stable || line_start()) p_tabs();
    int next = next_char();
    put(static_cast<char>(c));
    if (next == ';') {
        put(';');
        getchr();
    }
    getnl();
    indent_puts();
    rbrace_end();
}

void Formatter::semicolon_case() {
    add(';');
    indent_puts();
    semicolon_close();
}

// The rest of the line after a written ";".
void Formatter::semicolon_close() {
    semicolon_depth();
    getnl();
    indent_puts();
    semicolon_end();
}

// ":" is half of "::", the ":" of a ternary, or the end of a label.
void Formatter::colon_case() {
    add(':');
    int next = next_char();
    if (next == ':') {
        indent_puts();
        put(':');
        getchr();
        return;
    }
    if (q_flg == 1) {
        q_flg = 0;
        return;
    }
    // A label stands without indentation, a case label one level out.
    int t = tabs;
    if (lookup(w_ds) == 0)
        s_flg = 0;
    else
        tabs -= 1;
    indent_puts();
    tabs = t;
    label_close(next);
}

// The rest of a label's line, once the label is written; next is the character after it.
void Formatter::label_close(int next) {
    if (next == ';') {
        put(';');
        getchr();
    }
    getnl();
    indent_puts();
    end_line();
    s_flg = 1;
}

// ---------------------------------------------------------------- parentheses, for and if headers

void Formatter::pending_indent() {
    p_flg[level] += 1;
    tabs += 1;
    ind[level] = 0;
}

void Formatter::rparen_case() {
    paren -= 1;
    add(')');
    indent_puts();
    if (getnl() == 0) return;
    peek = '\n';
    if (paren != 0)
        a_flg = 1;
    else if (tabs > 0)
        pending_indent();
}

void Formatter::lparen_case() {
    add('(');
    paren += 1;
    if (lookup(w_for))
        for_scan();
    else if (lookup(w_if_))
        if_save();
}

// A for header is read in one piece, so that its two ";" end nothing.
// Decision: the end of the input ends the header; what was read is written.
void Formatter::for_scan() {
    // Characters that neither the scan nor get_string reacts to are taken in runs.
    do {
        copy_run(k_header);
        c = get_string();
    } while (c != ';' && c != eof_mark);
    if (c != eof_mark) {
        ct = 0;
        for (;;) {
            copy_run(k_header);
            c = get_string();
            if (c == eof_mark) break;
            if (c == '(') {
                ct += 1;
            } else if (c == ')') {
                if (ct == 0) break;
                ct -= 1;
            }
        }
    }
    paren -= 1;
    indent_puts();
    if (getnl()) {
        peek = '\n';
        pending_indent();
    }
}

// The next character of a for header that is not escaped, inside a literal or a line
// end; everything read is stored. At the end of the input the mark is pushed back and
// returned without being stored.
int Formatter::get_string() {
    for (;;) {
        int ch = getchr();
        if (ch == eof_mark) break;
        add(ch);
        if (ch == '\\') {
            ch = getchr();
            if (ch == eof_mark) break;
            add(ch);
            // Decision: a line end inside a header writes what came before it even where
            // it changes nothing else, so that the buffer holds one line at most.
            if (ch == '\n') indent_puts();
            continue;
        }
        if (ch == '\'' && in_number(j - 1)) return ch;
        if (ch == '\'' || ch == '"') {
            if (!copy_literal(ch, 1)) return eof_mark;
            add(cc);
            continue;
        }
        if (ch == '\n') {
            if (stable) trim_line();
            indent_puts();
            a_flg = 1;
            header_line();
            continue;
        }
        return ch;
    }
    peek = eof_mark;
    return eof_mark;
}

// The blanks that begin a line of a for header, stored; a preprocessor line after them is
// read and written as such, with the group it may open (see directive_case).
// Decision: a preprocessor line inside a for header is copied as it stands, as a compiler
// reads it, and so is a group that it skips for certain.
void Formatter::header_line() {
    for (;;) {
        // The common line, with no "#" after its blanks, is left in the block for for_scan.
        if (runs_ok()) {
            std::size_t i = ipos + span(spans, scan_way, ibuf.data() + ipos, iend - ipos, k_blank, nullptr, k_blank);
            if (i < iend && ibuf[i] != '#' && ibuf[i] != 13 && ibuf[i] != eof_mark) return;
        }
        int ch;
        while ((ch = getchr()) == ' ' || ch == '\t') add(ch);
        if (ch != '#') {
            peek = ch;
            return;
        }
        std::size_t at = j;
        add(ch);
        directive_text();
        while (skips_group(string.data() + at, j - at)) {
            indent_puts();
            at = skip_group(1);
            if (at == no_text) return;
            directive_text();
        }
        if (peek == eof_mark) return;
        indent_puts();
        a_flg = 1;
    }
}

// Saves the depth state in the if slot, for a later else.
void Formatter::if_save() {
    indent_puts();
    if_slots();
}

void Formatter::if_slots() {
    s_tabs[c_level][if_lev] = tabs;
    sp_flg[c_level][if_lev] = p_flg[level];
    s_ind[c_level][if_lev] = ind[level];
    if_lev += 1;
    if_flg = 1;
}

// ---------------------------------------------------------------- line-end absorption

// Takes the blanks and a comment after a structural character; 1 when the source
// line ends there (its line end consumed), else 0 with the next character pushed back.
int Formatter::getnl_rest() {
    // The common shapes, read straight from the block: blanks, then a line end, a
    // comment or any other character, which is left in the block instead of pushed back.
    if (runs_ok()) {
        const char* s = ibuf.data();
        std::size_t i = ipos;
        while (i < iend && (s[i] == ' ' || s[i] == '\t')) ++i;
        auto plain = [&](std::size_t k) { return k < iend && s[k] != 13 && s[k] != eof_mark; };
        if (plain(i) && (s[i] != '/' || plain(i + 1))) {
            if (i > ipos) {
                add(s + ipos, i - ipos);
                take_blanks(i - ipos);
            }
            if (s[i] == '\n') {
                take(1);
                return 1;
            }
            if (s[i] != '/') return 0;
            return getnl_slash();
        }
    }
    int t = tabs;
    int ch;
    while ((ch = getchr()) == ' ' || ch == '\t') add(ch);
    peek = ch;
    if (ch == '/') {
        getchr();
        int next = getchr();
        peek = next;
        if (next == '*') {
            getchr();
            add('/');
            add('*');
            comment();
        } else if (next == '/') {
            getchr();
            add('/');
            add('/');
            cpp_comment();
            // A line comment cut off by the end of the input ends no line.
            if (peek != eof_mark) return 1;
        } else {
            add('/');
        }
    }
    return getnl_end(t);
}

// getnl() from a "/" in the block that is followed by another byte of it.
int Formatter::getnl_slash() {
    int t = tabs;
    int next = ibuf[ipos + 1];
    if (next == '*') {
        take(2);
        add('/');
        add('*');
        comment();
    } else if (next == '/') {
        take(2);
        add('/');
        add('/');
        cpp_comment();
        if (peek != eof_mark) return 1;
    } else {
        take(1);
        add('/');
        if (next == '\n') {
            take(1);
            return 1;
        }
        if (!stable) return 0;
    }
    return getnl_end(t);
}

// The last step of getnl: 1 when the source line ends here (its line end consumed), else
// 0 with the next character pushed back; the depth is set back to t.
int Formatter::getnl_end(int t) {
    int ch = getchr();
    // Decision: in the stable layout blanks between a comment and the line end count as
    // none, as they are not written.
    if (stable)
        while (ch == ' ' || ch == '\t') {
            add(ch);
            ch = getchr();
        }
    tabs = t;
    if (ch == '\n') return 1;
    peek = ch;
    return 0;
}

// ---------------------------------------------------------------- comments

// "/": a line comment, a block comment, or an ordinary character.
void Formatter::slash_case() {
    add('/');
    int next = getchr();
    peek = next;
    if (next == '/') {
        add('/');
        peek = no_char;
        cpp_comment();
        if (peek != eof_mark) end_line();
        return;
    }
    next = getchr();
    peek = next;
    if (next != '*') return;
    j -= 1;
    indent_puts();
    add('/');
    add('*');
    peek = no_char;
    comment();
}

// The lines of a block comment straight from the block, as the loop of comment() would
// take them a character at a time: true when the comment has ended; false where a carriage
// return, a byte 26 or the end of the block is left to that loop, after the bytes before it
// (star set when the last of them is a "*").
bool Formatter::comment_lines(int& star) {
    const char* s = ibuf.data();
    std::size_t from = ipos, i = ipos;
    // The bytes up to i into the buffer, as the loop stores them.
    auto store = [&]() {
        add(s + from, i - from);
        take(i - ipos);
        c = s[i - 1];
        s_flg = 1;
        from = i;
    };
    for (;;) {
        i += span(spans, scan_way, s + i, iend - i, k_comment, nullptr, k_blank);
        if (i == iend) break;
        char b = s[i];
        if (b == '*') {
            i += 1;
            if (s[i] != '/') continue;
            i += 1;
            store();
            putcoms();
            return true;
        }
        if (b != '\n') break;
        i += 1;
        store();
        putcoms();
    }
    if (i > from) {
        store();
        star = c == '*';
    }
    return false;
}

// Copies a block comment through its "*/", one line at a time through putcoms.
// Decision: the end of the input ends the comment; what was read is written.
int Formatter::comment() {
    int saved = s_flg;
    int star = 0;
    b_flg = 1;
    for (;;) {
        if (!star && runs_ok() && comment_lines(star)) break;
        c = getchr();
        if (c == eof_mark) {
            peek = eof_mark;
            s_flg = 1;
            putcoms();
            break;
        }
        add(c);
        if (star && c == '/') {
            s_flg = 1;
            putcoms();
            break;
        }
        if (c == '*') {
            star = 1;
        } else if (c == '\n') {
            s_flg = 1;
            putcoms();
            star = 0;
        } else {
            s_flg = 1;
            star = 0;
            if (copy_run(k_comment)) {
                c = last_char;
            }
        }
    }
    b_flg = 0;
    s_flg = saved;
    return 0;
}

// Copies a line comment to its line end, which is consumed and not written.
// Decision: a line end after a backslash, blanks between them allowed, does not end the
// comment, as it does not for a compiler: the next line is the comment's too, and is
// written as it stands.
void Formatter::cpp_comment() {
    for (;;) {
        c = getchr();
        if (c == '\n') {
            if (!joins_next(string.data(), j)) break;
            add(c);
            cpp_putcoms();
            continue;
        }
        if (c == eof_mark) {
            peek = eof_mark;
            break;
        }
        add(c);
        if (copy_run(k_line)) {
            c = last_char;
        }
    }
    cpp_putcoms();
    s_flg = 1;
}

// Writes one line of a block comment with its margin, chosen by how the line begins.
// Decision: the opening line is written from its first non-blank character without a
// margin, so that no star is put into the code or literal before the "/*".
int Formatter::putcoms() {
    if (j == 0) return 0;
    // The continuation line of a literal is written as it stands, even when a comment
    // follows it on the same line.
    int as_is = b_flg && k_flg;
    // Decision: in the stable layout a comment line loses the blanks that end it, an
    // empty one gets the margin " *", and a comment that follows text on its line
    // follows it with the blanks that stood before it, without indentation.
    int fresh = 1;
    if (stable) {
        trim_line();
        fresh = line_start();
    }
    if (s_flg && !as_is && fresh) {
        // Decision: with tabs, the stable layout indents the further lines of a block
        // comment with spaces: a tab before the margin would hide it from the next run.
        int t = use_tabs;
        if (stable && !b_flg) use_tabs = 0;
        p_tabs();
        use_tabs = t;
    }
    s_flg = 0;
    std::size_t i = 0;
    while (i < j && string[i] == ' ') ++i;
    int c0 = i < j ? string[i] : no_char;
    int c1 = i + 1 < j ? string[i + 1] : no_char;
    if (as_is || !fresh) {
        put(string.data(), j);
    } else if (b_flg || (c0 == '/' && c1 == '*')) {
        put(&string[i], j - i);
    } else if (c0 == '*') {
        put(' ');
        put(&string[i], j - i);
    } else {
        put(" * ", stable && (j == 0 || string[0] == '\n') ? 2 : 3);
        put(string.data(), j);
    }
    b_flg = 0;
    k_flg = 0;
    j = 0;
    return 0;
}

// Writes a line comment with whatever stood before it in the buffer.
void Formatter::cpp_putcoms() {
    if (j == 0) return;
    if (s_flg) {
        if (!stable || line_start()) p_tabs();
        s_flg = 0;
    }
    put(string.data(), j);
    j = 0;
    k_flg = 0;
}

// ---------------------------------------------------------------- literals

namespace {

// A character a raw string's delimiter may hold: printable, no blank, no parenthesis,
// backslash or quote.
bool is_delim(int ch) { return ch > ' ' && ch < 127 && ch != '(' && ch != ')' && ch != '\\' && ch != '"'; }

}  // namespace

// Copies a string or character literal; a literal that fills the line buffer ends
// the run (the overflow).
// Decision: an apostrophe inside a number is a digit separator, not a literal: the
// number goes on as ordinary text, so "1'000" opens nothing that runs to the next "'".
void Formatter::literal_case() {
    if (c == '\'' && in_number(j)) {
        default_case();
        return;
    }
    add(c);
    if (!whole_literal()) {
        if (!copy_literal(c, 0)) return;
        add(cc);
    }
    if (getnl()) {
        l_char = cc;
        peek = '\n';
    }
}

// The common literal in one step: its opening quote c stored, its text found in the
// block up to the closing quote, with no line end (escaped or not), carriage return or
// 26 in it, and short of the limit. Stores the text and the quote as copy_literal and
// literal_case would, with the quote in cc; false, with nothing read, for every other
// literal.
bool Formatter::whole_literal() {
    if (!runs_ok() || ipos >= iend || j >= string.size()) return false;
    if (c == '"' && (raw_prefix() || ibuf[ipos] == '"')) return false;
    char* d = string.data() + j;
    // Room for the text, one byte kept for the closing quote.
    std::size_t n = literal_text(ipos, c, j, string.size() - j - 1, d);
    if (n == no_text) return false;
    d[n] = static_cast<char>(c);
    j += n + 1;
    take(n + 1);
    cc = c;
    return true;
}

// The length of the text of a literal opened by the quote q whose text begins in the block
// at at, up to its closing quote, as whole_literal takes it (with stored bytes before it,
// room bytes of room, the text copied to d when d is given); no_text for every other.
std::size_t Formatter::literal_text(std::size_t at, int q, std::size_t stored, std::size_t room, char* d) const {
    const char* p = ibuf.data() + at;
    std::size_t avail = iend - at;
    std::size_t cap = room;
    if (maxlen_check && cap > 247) cap = 247;
    if (cap > avail) cap = avail;
    std::size_t n = 0;
    for (;;) {
        n += span(spans, scan_way, p + n, cap - n, k_literal, d ? d + n : nullptr, k_blank);
        if (n >= cap) return no_text;
        char b = p[n];
        if (b == q) break;
        if (b == '\\') {
            if (n + 2 > cap) return no_text;
            char e = p[n + 1];
            if (e == '\n' || e == '\r' || e == eof_mark) return no_text;
            if (d) {
                d[n] = b;
                d[n + 1] = e;
            }
            n += 2;
        } else if (b == '"' || b == '\'') {
            if (d) d[n] = b;
            n += 1;
        } else {
            return no_text;
        }
    }
    // Each store but that of an escaped character is checked against the limit.
    if (maxlen_check && stored + n > 246) return no_text;
    return n;
}

// True when the token that ends the first end bytes of b begins with a digit, or with "."
// and a digit: an apostrophe after it may be a digit separator.
bool Formatter::number_before(const char* b, std::size_t end) {
    std::size_t k = end;
    while (k > 0 && (is_word(b[k - 1]) || b[k - 1] == '.' || b[k - 1] == '\'')) --k;
    if (k == end) return false;
    return is_digit(b[k]) || (b[k] == '.' && k + 1 < end && is_digit(b[k + 1]));
}

// 1 when the apostrophe read after the first end characters of the buffer stands in a
// number (the token before it began with a digit, or with "." and a digit) and a digit
// or a letter follows it; the next character is pushed back.
int Formatter::in_number(std::size_t end) {
    if (!number_before(string.data(), end)) return 0;
    int next = getchr();
    peek = next;
    return is_digit(next) || is_letter(next);
}

// Copies the rest of a literal whose opening quote q is stored: a raw string or a text
// block where one opens here, else up to the next q. Returns 1 with the closing quote in
// cc, not yet stored, or 0 when the literal ends without it (see lit_cut). In a for
// header (header 1) the literal has no limit.
int Formatter::copy_literal(int q, int header) {
    if (q == '"') {
        int r = raw_prefix() ? raw_string(header) : text_block(header);
        if (r != 2) return r;
    }
    for (;;) {
        cc = getchr();
        if (cc == q) return 1;
        if (lit_cut(cc, header, 1)) return 0;
        add(cc);
        if (cc == '\\') {
            cc = getchr();
            if (lit_cut(cc, header, 0)) return 0;
            add(cc);
        }
        if (cc == '\n') lit_line(header);
        lit_run(header, k_literal);
    }
}

// 1 when the literal cannot take the character ch: the buffer passed the limit (checked
// is 1 before each store but that of an escaped character; the run stops), or the input
// ended where the limit cannot end the literal (the end is pushed back).
int Formatter::lit_cut(int ch, int header, int checked) {
    if (!header && maxlen_check) {
        if (checked && ck_MAXLEN()) {
            stop = true;
            return 1;
        }
        return 0;
    }
    if (ch == eof_mark) {
        peek = eof_mark;
        return 1;
    }
    return 0;
}

// A line end stored inside a literal: the line is written.
// Decision: the next line of the literal is written as it stands, with no
// indentation: its blanks belong to the literal's value.
void Formatter::lit_line(int header) {
    indent_puts();
    if (!header) k_flg = 1;
}

// Takes the characters of the kind that follow in one step; the check before each store
// could only fail once the line holds more than 246.
void Formatter::lit_run(int header, unsigned char kind) {
    if (header || !maxlen_check) {
        if (copy_run(kind)) cc = last_char;
    } else if (j <= 246) {
        if (copy_run(kind, 247 - j)) cc = last_char;
    } else if (std::size_t n = line_len(); n <= 246) {
        if (copy_run(kind, 247 - n)) cc = last_char;
    }
}

// 1 when the stored quote follows R, u8R, uR, UR or LR at the start of a token.
int Formatter::raw_prefix_in(const char* b, std::size_t n) {
    std::size_t k = n - 1;
    if (k == 0 || b[k - 1] != 'R') return 0;
    k -= 1;
    if (k >= 2 && b[k - 2] == 'u' && b[k - 1] == '8' && (k == 2 || !is_word(b[k - 3]))) return 1;
    if (k >= 1 && (b[k - 1] == 'u' || b[k - 1] == 'U' || b[k - 1] == 'L') && (k == 1 || !is_word(b[k - 2])))
        return 1;
    return k == 0 || !is_word(b[k - 1]);
}

// A raw string after its prefix and quote: the delimiter and "(", then everything up to
// ")", the delimiter and a quote, with no escapes. Returns as copy_literal does, or 2 when
// no valid delimiter and "(" follow: what was read is stored as an ordinary literal's
// text and the character after it pushed back.
// Decision: a raw string is copied byte for byte to its end, quotes, backslashes and
// line ends included, so that its value and the code after it are kept.
int Formatter::raw_string(int header) {
    char end[18];  // ")", the delimiter, the quote
    int n = 0;
    end[0] = ')';
    for (;;) {
        cc = getchr();
        if (cc == '(') break;
        if (n == 16 || !is_delim(cc)) {
            peek = cc;
            return 2;
        }
        if (lit_cut(cc, header, 1)) return 0;
        add(cc);
        end[++n] = static_cast<char>(cc);
    }
    end[n + 1] = '"';
    if (lit_cut(cc, header, 1)) return 0;
    add(cc);
    // m: how much of the end has been read; ")" stands only at its start.
    int m = 0;
    for (;;) {
        cc = getchr();
        if (m == n + 1 && cc == '"') return 1;
        if (lit_cut(cc, header, 1)) return 0;
        add(cc);
        m = cc == end[m] ? m + 1 : cc == ')';
        if (cc == '\n') lit_line(header);
        if (m == 0) lit_run(header, k_header);
    }
}

// After an opening quote: "" followed by blanks and a line end opens a text block, which
// runs to the next """ whose first quote no backslash escapes. Returns as copy_literal
// does, or 2 when no text block opens: what was read is stored as ordinary literals
// would store it and the character after it pushed back.
// Decision: a text block is copied byte for byte to its end, so that the quotes and
// line ends in it keep their value.
int Formatter::text_block(int header) {
    cc = getchr();
    for (;;) {
        if (cc != '"') {
            peek = cc;
            return 2;
        }
        int next = getchr();
        if (next != '"') {
            // The empty literal.
            peek = next;
            return 1;
        }
        // An empty literal and the opening quote of the next, which may itself open a
        // text block, or whose text the blanks begin.
        add('"');
        add('"');
        cc = getchr();
        if (cc == '"') continue;
        while (cc == ' ' || cc == '\t') {
            if (lit_cut(cc, header, 1)) return 0;
            add(cc);
            cc = getchr();
        }
        if (cc == '\n') break;
        peek = cc;
        return 2;
    }
    if (lit_cut(cc, header, 1)) return 0;
    add(cc);
    lit_line(header);
    // q: quotes in a row that no backslash escapes.
    int q = 0;
    for (;;) {
        cc = getchr();
        if (q == 2 && cc == '"') return 1;
        if (lit_cut(cc, header, 1)) return 0;
        add(cc);
        q = cc == '"' ? q + 1 : 0;
        if (cc == '\\') {
            cc = getchr();
            if (lit_cut(cc, header, 0)) return 0;
            add(cc);
        }
        if (cc == '\n') lit_line(header);
        if (q == 0) lit_run(header, k_literal);
    }
}

std::string format_text(const std::string& in, int indent, int use_tabs, Outcome* outcome) {
    Formatter f;
    f.indent = indent;
    f.use_tabs = use_tabs;
    MemorySource s(in);
    StringSink k;
    Outcome o = f.run(s, k);
    if (outcome) *outcome = o;
    return k.text;
}

}  // namespace indro
