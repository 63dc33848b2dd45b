// The common lines taken straight from the input block.
//
// Most lines hold words, blanks and a few of ( ) , ? : ; { } and end in the block. For
// them the main loop's work (one read, one dispatch and one store in the line buffer for
// every character the cases react to, and a copy of the buffer to the output) is done here
// with the cases' own steps in the same order, but the buffer is a piece of the block:
// the bytes from seg to ipos, which the cases would have stored one by one. A piece is
// written from where it stands. Every other character is handed to its own case as the
// main loop would hand it over, with the piece stored in the buffer first; after the case
// the path goes on where the buffer again holds no more than the block's last bytes.
#include "formatter.h"

namespace indro {

// The marks of the 64 bytes of the block from q (at most its end). The carriage return
// after the block stops every run there, and nothing reads a mark past the first stop.
// A "," is no stop: the path takes it as part of a run, as the default case stores it.
Marks Formatter::marks_at(std::size_t q) const { return marks(spans, scan_way, ibuf.data() + q, k_word, ','); }

// find() past the marks at hand: the marks of the windows from q on.
std::size_t Formatter::find_from(int code, std::size_t q) {
    for (;;) {
        cover(q);
        unsigned long long m = code == 2 ? ~mk.blank : code ? mk.stop | mk.blank : mk.stop;
        m >>= q - mbase;
        if (m) return q + static_cast<std::size_t>(__builtin_ctzll(m));
        q = mbase + 64;
    }
}

namespace {

constexpr std::size_t go_on = ~std::size_t(0);

// Hands at() each byte from `from` on that the marks stop at, window after window, until it
// returns something other than go_on; the carriage return after the block stops them all.
template <class At>
std::size_t each_stop(Formatter& f, std::size_t from, At at) {
    for (std::size_t q = from;; q = f.mbase + 64) {
        f.cover(q);
        for (unsigned long long m = f.mk.stop >> (q - f.mbase); m; m &= m - 1) {
            std::size_t r = at(q + static_cast<std::size_t>(__builtin_ctzll(m)));
            if (r != go_on) return r;
        }
    }
}

}  // namespace

// Where the for header whose text begins at from ends, as for_scan reads it: past the ")"
// that closes it, looking for parentheses only after the first ";". 0 where for_scan has to
// read it: a literal, a backslash, a line end, a carriage return or a byte 26 comes first,
// or the block ends. The bytes for_scan reacts to all stop the runs of the marks.
std::size_t Formatter::for_header_end(std::size_t from) {
    const char* s = ibuf.data();
    bool semi = false;
    int depth = 0;
    return each_stop(*this, from, [&](std::size_t p) -> std::size_t {
        switch (s[p]) {
        case ';': semi = true; break;
        case '(': depth += semi; break;
        case ')':
            if (!semi) break;
            if (depth == 0) return p + 1;
            depth -= 1;
            break;
        case '"': case '\'': case '\\': case '\n': case 13: case eof_mark: return 0;
        default: break;
        }
        return go_on;
    });
}

// Where the directive whose text goes on at from ends on its line: its line end; 0 where
// directive_case has to read it (a backslash, a carriage return or a byte 26 comes first, or
// the block ends).
std::size_t Formatter::directive_end(std::size_t from) {
    const char* s = ibuf.data();
    return each_stop(*this, from, [&](std::size_t p) -> std::size_t {
        switch (s[p]) {
        case '\n': return p;
        case '\\': case 13: case eof_mark: return 0;
        default: return go_on;
        }
    });
}

// Runs while a line starts with nothing stored and nothing owed but its indentation, and
// the block holds what follows without a pushback; returns at anything else, with the
// state the main loop would have reached.
void Formatter::line_run() {
    const char* s = ibuf.data();
    // The first byte from ipos that ends a run of words and blanks (with code 1: of words;
    // with code 2: of blanks, the first byte that is none); the carriage return after the
    // block stops every run there.
    auto find = [&](int code) __attribute__((always_inline)) -> std::size_t {
        std::size_t q = ipos;
        std::size_t d = q - mbase;
        if (d < 64) {
            unsigned long long m = code == 2 ? ~mk.blank : code ? mk.stop | mk.blank : mk.stop;
            m >>= d;
            if (m) return q + static_cast<std::size_t>(__builtin_ctzll(m));
        }
        return find_from(code, q);
    };
    // literal_text() for a literal whose text begins at at, from the stop marks where it
    // ends within them: every byte that ends a literal's run also ends a run of words.
    auto literal_end = [&](std::size_t at, int q, std::size_t stored) __attribute__((always_inline)) -> std::size_t {
        std::size_t d = at - mbase;
        if (d < 64) {
            unsigned long long m = mk.stop >> d;
            while (m) {
                std::size_t i = static_cast<std::size_t>(__builtin_ctzll(m));
                char b = s[at + i];
                if (b == q) return maxlen_check && stored + i > 246 ? no_text : i;
                if (b == '\\') {
                    char e = s[at + i + 1];
                    if (e == '\n' || e == '\r' || e == eof_mark) return no_text;
                    m = i + 2 < 64 ? m & (~0ull << (i + 2)) : 0;
                    continue;
                }
                if (b == '\n' || b == '\r' || b == eof_mark) return no_text;
                m &= m - 1;
            }
        }
        return literal_text(at, q, stored, ~std::size_t(0), nullptr);
    };
    // A line end at z: a line feed, or one carriage return and a line feed, which getchr
    // reads as the line feed alone.
    auto line_end_at = [&](std::size_t z) __attribute__((always_inline)) -> bool {
        if (z < iend && s[z] == '\n') return true;
        return z + 1 < iend && s[z] == 13 && s[z + 1] == '\n';
    };
    // Takes the line end at ipos that line_end_at found, with the carriage return as getchr
    // passes it over: as a character of its own in the exact layout, without a trace in the
    // stable one.
    auto take_nl = [&]() __attribute__((always_inline)) {
        if (s[ipos] == 13) {
            if (stable)
                ipos += 1;
            else
                take_one();
        }
        take_one();
    };
    // getnl() from i, when it can be done from the block: where the source line ends,
    // after blanks (kind 1) or after blanks and a line comment (kind 2); 0 otherwise, with
    // past where the blanks end.
    int kind = 0;
    std::size_t past = 0;
    auto probe = [&](std::size_t i) __attribute__((always_inline)) -> std::size_t {
        while (i < iend && (s[i] == ' ' || s[i] == '\t')) ++i;
        past = i;
        kind = 0;
        if (line_end_at(i)) {
            kind = 1;
            return i;
        }
        if (i + 1 < iend && s[i] == '/' && s[i + 1] == '/') {
            std::size_t z = i + 2 + span(spans, scan_way, s + i + 2, iend - i - 2, k_line, nullptr, k_blank);
            if (line_end_at(z)) {
                kind = 2;
                return z;
            }
        }
        return 0;
    };
    // The getnl() that probe found, up to the line end at z: the blanks go to the buffer
    // (their count returned, for indent_puts to write), a line comment is written.
    auto take_end = [&](std::size_t z) __attribute__((always_inline)) -> std::size_t {
        if (kind == 1) {
            std::size_t k = z - ipos;
            if (k) take_blanks(k);
            take_nl();
            return k;
        }
        std::size_t from = ipos;
        take(z - ipos);
        take_nl();
        put(s + from, z - from);
        s_flg = 1;
        return 0;
    };
    // The getnl() and indent_puts() that end a line at z, when probe found them.
    auto write_end = [&](std::size_t z) __attribute__((always_inline)) {
        std::size_t k = take_end(z);
        write_piece(s + z - k, k);
    };
    for (;;) {
        // A new output line: its leading blanks are dropped, as the blank case drops them.
        std::size_t h = find(2);
        if (h == iend) return;
        if (h > ipos) take_blanks(h - ipos);
        std::size_t seg = ipos;
        // Once the piece's head is known not to begin an else, blanks are plain bytes.
        bool settled = s[seg] != 'e';
        for (;;) {
            if (!settled) settled = !else_open_in(s + seg, ipos - seg);
            std::size_t e = find(!settled);
            std::size_t n = e - ipos;
            if (n) {
                // The default case's last character: the last of the run that is neither
                // a blank nor a "," (which the default case stores without making it so).
                char z = s[e - 1];
                if (z != ' ' && z != '\t' && z != ',') {
                    l_char = static_cast<signed char>(z);
                } else {
                    const char* w = s + e - 1;
                    while (w > s + ipos && (w[-1] == ' ' || w[-1] == '\t' || w[-1] == ',')) --w;
                    if (w > s + ipos) l_char = static_cast<signed char>(w[-1]);
                }
            }
            c = s[e];
            // Set where a case's own steps ended the line, which leaves it in the state the
            // path starts from.
            bool whole = false;
            // Set where the character went to its own case, as the main loop would hand it.
            bool handed = false;
            switch (c) {
            case eof_mark:
                // A byte 26: the main loop's.
                if (n) take(n);
                add(s + seg, ipos - seg);
                return;
            case ' ':
            case '\t':
                if (n) take(n);
                if (!else_open_in(s + seg, ipos - seg)) {
                    settled = true;
                    continue;
                }
                add(s + seg, ipos - seg);
                take_one();
                blank_case();
                handed = true;
                break;
            case '?':
                take(n + 1);
                q_flg = 1;
                continue;
            case '(':
                take(n + 1);
                paren += 1;
                if (lookup_in(s + seg, ipos - seg, w_for)) {
                    // for_scan, where the header ends in the block without a literal, a
                    // backslash or a line end: its bytes stay in the piece.
                    if (std::size_t t = for_header_end(ipos)) {
                        take(t - ipos);
                        ct = 0;
                        c = ')';
                        paren -= 1;
                        write_piece(s + seg, t - seg);
                        if (getnl()) {
                            peek = '\n';
                            pending_indent();
                        }
                        handed = true;
                        break;
                    }
                    add(s + seg, ipos - seg);
                    for_scan();
                    return;
                }
                if (lookup_in(s + seg, ipos - seg, w_if_)) {
                    write_piece(s + seg, ipos - seg);
                    seg = ipos;
                    settled = ipos < iend && s[ipos] != ' ' && s[ipos] != 'e';
                    if_slots();
                }
                continue;
            case ')': {
                take(n + 1);
                paren -= 1;
                write_piece(s + seg, ipos - seg);
                // getnl: a line end after blanks or a line comment ends the line; blanks and
                // then anything but a comment stay in the buffer for the next case.
                if (std::size_t z = probe(ipos)) {
                    std::size_t k = take_end(z);
                    if (paren != 0)
                        a_flg = 1;
                    else if (tabs > 0)
                        pending_indent();
                    // The line end, as the main loop would take it (unless the run has
                    // stopped): the buffer holds the blanks, or nothing after the comment.
                    if (stop) {
                        add(s + z - k, k);
                        return;
                    }
                    e_flg = 0;
                    write_piece(s + z - k, k);
                    newline_close();
                    whole = true;
                    break;
                }
                std::size_t i = past;
                int next = i < iend ? s[i] : eof_mark;
                if (next != '/' && next != 13 && next != eof_mark) {
                    seg = ipos;
                    if (i > ipos) take_blanks(i - ipos);
                    // The piece is the blanks and what follows: no else can begin it unless
                    // its first byte after the spaces is an "e".
                    std::size_t f = seg;
                    while (f < i && s[f] == ' ') ++f;
                    settled = s[f] != 'e';
                    continue;
                }
                if (getnl() == 0) {
                    handed = true;
                    break;
                }
                if (paren != 0)
                    a_flg = 1;
                else if (tabs > 0)
                    pending_indent();
                if (stop) return;
                c = '\n';
                newline_case();
                break;
            }
            case ';':
                take(n + 1);
                write_piece(s + seg, ipos - seg);
                if (std::size_t z = probe(ipos)) {
                    // semicolon_close, with getnl and indent_puts from the block.
                    semicolon_depth();
                    write_end(z);
                    semicolon_end();
                    whole = true;
                    break;
                }
                semicolon_close();
                break;
            case '{':
                if (!settled && lookup_in(s + seg, ipos - seg + n, w_else)) gotelse();
                take(n + 1);
                lbrace_open();
                write_piece(s + seg, ipos - seg);
                if (std::size_t z = probe(ipos)) {
                    // lbrace_close, with getnl and indent_puts from the block.
                    write_end(z);
                    lbrace_end();
                    whole = true;
                    break;
                }
                lbrace_close();
                break;
            case '}': {
                if (n) take(n);
                rbrace_open();
                write_piece(s + seg, ipos - seg);
                take_one();
                // rbrace_close, when the line ends after blanks, or after a ";" and blanks.
                bool semi = ipos < iend && s[ipos] == ';';
                if (std::size_t z = probe(ipos + semi)) {
                    // rbrace_close, with getnl and indent_puts from the block.
                    tabs -= 1;
                    if (!stable || line_start()) p_tabs();
                    put('}');
                    if (semi) {
                        put(';');
                        take_one();
                    }
                    write_end(z);
                    rbrace_end();
                    whole = true;
                    break;
                }
                rbrace_close();
                break;
            }
            case ':': {
                if (n) take(n);
                if (ipos + 1 == iend || s[ipos + 1] == 13 || s[ipos + 1] == eof_mark) {
                    add(s + seg, ipos - seg);
                    return;
                }
                int next = s[ipos + 1];
                take_one();
                if (next == ':') {
                    write_piece(s + seg, ipos - seg);
                    put(':');
                    take_one();
                    seg = ipos;
                    settled = ipos < iend && s[ipos] != ' ' && s[ipos] != 'e';
                    continue;
                }
                if (q_flg == 1) {
                    q_flg = 0;
                    continue;
                }
                int t = tabs;
                if (lookup_in(s + seg, ipos - seg, w_ds) == 0)
                    s_flg = 0;
                else
                    tabs -= 1;
                write_piece(s + seg, ipos - seg);
                tabs = t;
                label_close(next);
                break;
            }
            case 13:
                // A carriage return before a line feed ends the line as the line feed does;
                // any other, and the one after the block, is the main loop's.
                if (!line_end_at(e)) {
                    if (n) take(n);
                    add(s + seg, ipos - seg);
                    return;
                }
                [[fallthrough]];
            case '\n':
                e_flg = settled ? 0 : lookup_in(s + seg, ipos - seg + n, w_else);
                if (e_flg) gotelse();
                if (n) take(n);
                take_nl();
                write_piece(s + seg, e - seg);
                newline_close();
                whole = true;
                break;
            case '"':
            case '\'': {
                if (n) take(n);
                // literal_case for a literal that whole_literal takes: stored bytes jj before it.
                std::size_t jj = ipos - seg;
                bool plain = ipos + 1 < iend && !(c == '\'' && number_before(s + seg, jj));
                if (plain && c == '"') plain = s[ipos + 1] != '"' && !raw_prefix_in(s + seg, jj + 1);
                std::size_t t = plain ? literal_end(ipos + 1, c, jj + 1) : no_text;
                if (t == no_text) {
                    add(s + seg, jj);
                    take_one();
                    literal_case();
                    handed = true;
                    break;
                }
                take(t + 2);
                cc = c;
                // getnl, as after ")", when the line ends after blanks; a comment goes to
                // getnl itself.
                probe(ipos);
                std::size_t i = past;
                int next = i < iend ? s[i] : eof_mark;
                if (kind == 1) {
                    if (i > ipos) take_blanks(i - ipos);
                    take_nl();
                    l_char = cc;
                    if (stop) {
                        add(s + seg, i - seg);
                        return;
                    }
                    e_flg = settled ? 0 : lookup_in(s + seg, i - seg, w_else);
                    if (e_flg) gotelse();
                    write_piece(s + seg, i - seg);
                    newline_close();
                    whole = true;
                    break;
                }
                if (next != '/' && next != 13 && next != eof_mark) {
                    if (i > ipos) take_blanks(i - ipos);
                    continue;
                }
                add(s + seg, ipos - seg);
                if (getnl()) {
                    l_char = cc;
                    peek = '\n';
                }
                handed = true;
                break;
            }
            case '/': {
                if (n) take(n);
                int next = ipos + 1 < iend ? s[ipos + 1] : eof_mark;
                if (next == '/') {
                    // A line comment to the line end: cpp_comment and cpp_putcoms. (A backslash
                    // ends the run: it may join the next line to the comment.)
                    std::size_t z = ipos + 2 + span(spans, scan_way, s + ipos + 2, iend - ipos - 2, k_line, nullptr, k_blank);
                    if (z < iend && s[z] == '\n') {
                        take(z + 1 - ipos);
                        if (s_flg) {
                            if (!stable || line_start()) p_tabs();
                            s_flg = 0;
                        }
                        put(s + seg, z - seg);
                        s_flg = 1;
                        end_line();
                        whole = true;
                        break;
                    }
                } else if (next != '*' && next != 13 && next != eof_mark) {
                    // Not a comment: the "/" stays in the buffer.
                    take_one();
                    continue;
                }
                add(s + seg, ipos - seg);
                take_one();
                slash_case();
                handed = true;
                break;
            }
            default:
                if (n) take(n);
                if (c == '#') {
                    // directive_case, for a directive that ends on its line in the block and
                    // opens no skipped group: written as it stands, with its line end.
                    std::size_t z = directive_end(ipos + 1);
                    if (z && !skips_group(s + ipos, z - ipos)) {
                        take(z + 1 - ipos);
                        cc = '\n';
                        s_flg = 0;
                        write_piece(s + seg, z + 1 - seg);
                        s_flg = 1;
                        whole = true;
                        break;
                    }
                }
                // Directives and backslashes: the case itself, with the piece in the buffer.
                add(s + seg, ipos - seg);
                take_one();
                switch (c) {
                case '#': directive_case(); break;
                default: backslash_case(); break;
                }
                handed = true;
                break;
            }
            if (handed) {
                if (!after_case(seg)) return;
                if (s_flg == 0) {
                    settled = false;
                    continue;
                }
            }
            // The output line has ended; the next one starts where the block goes on.
            if (stop || (!whole && (!runs_ok() || j != 0 || s_flg != 1 || k_flg || !line_start()))) return;
            break;
        }
    }
}

// After a case the main loop would have run: takes the line end it pushed back as the main
// loop would, then true when the path can go on. With a line written (s_flg 1), at the
// start of the next; within a line, with the buffer taken back as the piece of the block
// that ends at ipos (seg set), when it holds just those bytes.
bool Formatter::after_case(std::size_t& seg) {
    // The main loop ends at once when the case has stopped the run.
    if (stop) return false;
    if (peek == '\n') {
        peek = no_char;
        last_char = '\n';
        c = '\n';
        newline_case();
    }
    if (stop || !runs_ok() || k_flg) return false;
    if (s_flg == 1) return j == 0 && line_start();
    if (j > ipos || std::memcmp(string.data(), ibuf.data() + ipos - j, j) != 0) return false;
    seg = ipos - j;
    j = 0;
    return true;
}

}  // namespace indro
