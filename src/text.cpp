// The cases that copy text as it stands: comments, each line given its indentation and
// margin, and string and character literals, with the literal limit.
#include "formatter.h"

namespace indro {

// ---------------------------------------------------------------- comments

// "/": a line comment, a block comment, or an ordinary character.
void Formatter::slash_case() {
    long long at = keep ? in.offset() - 1 : 0;
    add('/');
    int next = in.next_char();
    if (next == '/') {
        add('/');
        getchr();
        cpp_comment();
        if (in.peek != eof_mark) out.end_line();
        return;
    }
    if (next != '*') {
        if (keep) keep->code(at, 1);
        return;
    }
    line.j -= 1;
    indent_puts();
    add('/');
    add('*');
    getchr();
    comment();
}

// The lines of a block comment straight from the block, as the loop of comment() would
// take them a character at a time: true when the comment has ended; false where a carriage
// return, a byte 26 or the end of the block is left to that loop, after the bytes before it
// (star set when the last of them is a "*").
bool Formatter::comment_lines(int& star) {
    const char* s = in.ibuf;
    std::size_t from = in.ipos, i = in.ipos;
    // The bytes up to i into the buffer, as the loop stores them.
    auto store = [&]() {
        add_block(s + from, i - from);
        in.take(i - in.ipos);
        c = s[i - 1];
        s_flg = 1;
        from = i;
    };
    for (;;) {
        i += span(Input::spans, in.scan_way, s + i, in.iend - i, Input::k_comment, nullptr, Input::k_blank);
        if (i == in.iend) break;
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
void Formatter::comment() {
    long long at = keep ? in.offset() - 2 : 0;
    int saved = s_flg;
    int star = 0;
    b_flg = 1;
    for (;;) {
        if (!star && in.runs_ok() && comment_lines(star)) break;
        c = getchr();
        if (c == eof_mark) {
            in.push(eof_mark);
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
            if (copy_run(Input::k_comment)) {
                c = in.last_char;
            }
        }
    }
    b_flg = 0;
    s_flg = saved;
    if (keep) keep_skip(keep->comment(at, in.offset()));
}

// Copies a line comment to its line end, which is consumed and not written.
// Decision: a line end after a backslash, blanks between them allowed, does not end the
// comment, as it does not for a compiler: the next line is the comment's too, and is
// written as it stands.
void Formatter::cpp_comment() {
    long long at = keep ? in.offset() - 2 : 0;
    for (;;) {
        // The text up to the next byte the loop reacts to, in one step.
        if (copy_run(Input::k_line)) c = in.last_char;
        c = getchr();
        if (c == '\n') {
            if (!joins_next(line.text, line.j)) break;
            add(c);
            cpp_putcoms();
            continue;
        }
        if (c == eof_mark) {
            in.push(eof_mark);
            break;
        }
        add(c);
    }
    cpp_putcoms();
    s_flg = 1;
    // The keep layout: a backslash at the line's end may carry the comment on.
    if (keep) keep_skip(keep->comment(at, in.offset()));
}

// Writes one line of a block comment with its margin, chosen by how the line begins.
// Decision: the opening line is written from its first non-blank character without a
// margin, so that no star is put into the code or literal before the "/*".
void Formatter::putcoms() {
    if (line.j == 0) return;
    // The continuation line of a literal is written as it stands, even when a comment
    // follows it on the same line.
    int as_is = b_flg && k_flg;
    // Decision: in the stable layout a comment line loses the blanks that end it, an
    // empty one gets the margin " *", and a comment that follows text on its line
    // follows it with the blanks that stood before it, without indentation.
    int fresh = 1;
    if (stable) {
        trim_line();
        fresh = out.line_start();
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
    while (i < line.j && line.text[i] == ' ') ++i;
    int c0 = i < line.j ? line.text[i] : no_char;
    int c1 = i + 1 < line.j ? line.text[i + 1] : no_char;
    if (as_is || !fresh) {
        out.put(line.text, line.j);
    } else if (b_flg || (c0 == '/' && c1 == '*')) {
        out.put(line.text + i, line.j - i);
    } else if (c0 == '*') {
        out.put(' ');
        out.put(line.text + i, line.j - i);
    } else {
        out.put(" * ", stable && (line.j == 0 || line.text[0] == '\n') ? 2 : 3);
        out.put(line.text, line.j);
    }
    b_flg = 0;
    k_flg = 0;
    line.clear();
    else_cut = 0;
}

// Writes a line comment with whatever stood before it in the buffer.
void Formatter::cpp_putcoms() {
    if (line.j == 0) return;
    if (s_flg) {
        if (!stable || out.line_start()) p_tabs();
        s_flg = 0;
    }
    out.put_padded(line.text, line.j);
    line.clear();
    k_flg = 0;
    else_cut = 0;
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
    if (c == '\'' && in_number(line.j)) {
        default_case();
        return;
    }
    long long at = keep ? in.offset() - 1 : 0;
    add(c);
    if (!whole_literal()) {
        if (!copy_literal(c, false)) {
            if (keep) keep->literal(at, in.offset());
            return;
        }
        add(cc);
    }
    if (keep) keep->literal(at, in.offset());
    if (getnl()) {
        l_char = cc;
        in.push_line_end();
    }
}

// The common literal in one step: its opening quote c stored, its text found in the block
// up to the closing quote, with no line end (escaped or not), carriage return or 26 in
// it, and short of the limit. Stores the text and the quote where they stand, as
// copy_literal and literal_case would store them, with the quote in cc; false, with
// nothing read, for every other literal.
inline bool Formatter::whole_literal() {
    if (!in.runs_ok() || in.ipos >= in.iend) return false;
    if (c == '"' && (raw_prefix() || in.ibuf[in.ipos] == '"')) return false;
    std::size_t n = literal_text(in.ipos, c, line.j);
    if (n == no_text) return false;
    add_block(in.at(), n + 1);
    in.take(n + 1);
    cc = c;
    return true;
}

// The length of the text of a literal opened by the quote q whose text begins in the
// block at at, up to its closing quote, as whole_literal takes it (with stored bytes
// before it); no_text for every other.
inline std::size_t Formatter::literal_text(std::size_t at, int q, std::size_t stored) const {
    // A byte that ends a run of a literal's text ends a run of words too: the end is among
    // the stop marks, and the carriage return after the block is one.
    Input::Stops stops = in.stops_from(at);
    for (;;) {
        std::size_t k = stops.next();
        char b = in.ibuf[k];
        // Each store but that of an escaped character is checked against the limit: the
        // last store, that of the text before the quote, stores the most.
        if (b == q) return maxlen_check && stored + (k - at) > literal_limit ? no_text : k - at;
        if (b == '\\') {
            char e = in.ibuf[k + 1];
            if (e == '\n' || e == carriage_return || e == eof_mark) return no_text;
            stops = in.stops_from(k + 2);
        } else if (b == '\n' || b == carriage_return || b == eof_mark) {
            return no_text;
        }
    }
}

// True when the token that ends the first end bytes of b begins with a digit, or with "."
// and a digit: an apostrophe after it may be a digit separator.
bool Formatter::number_before(const char* b, std::size_t end) {
    std::size_t k = end;
    while (k > 0 && (is_word(b[k - 1]) || b[k - 1] == '.' || b[k - 1] == '\'')) --k;
    if (k == end) return false;
    return is_digit(b[k]) || (b[k] == '.' && k + 1 < end && is_digit(b[k + 1]));
}

// True when the apostrophe read after the first end characters of the buffer stands in a
// number (the token before it began with a digit, or with "." and a digit) and a digit
// or a letter follows it; the next character is pushed back.
bool Formatter::in_number(std::size_t end) {
    if (!number_before(line.text, end)) return false;
    int next = getchr();
    in.push(next);
    return is_digit(next) || is_letter(next);
}

// Copies the rest of a literal whose opening quote q is stored: a raw string or a text
// block where one opens here, else up to the next q. Returns 1 with the closing quote in
// cc, not yet stored, or 0 when the literal ends without it (see lit_cut). In a for
// header (header) the literal has no limit.
int Formatter::copy_literal(int q, bool header) {
    if (q == '"') {
        int r = raw_prefix() ? raw_string(header) : text_block(header);
        if (r != 2) return r;
    }
    for (;;) {
        cc = getchr();
        if (cc == q) return 1;
        if (lit_cut(cc, header, true)) return 0;
        add(cc);
        if (cc == '\\') {
            cc = getchr();
            if (lit_cut(cc, header, false)) return 0;
            add(cc);
        }
        if (cc == '\n') lit_line(header);
        lit_run(header, Input::k_literal);
    }
}

// 1 when the literal cannot take the character ch: the buffer passed the limit (checked
// before each store but that of an escaped character; the run stops), or the input
// ended where the limit cannot end the literal (the end is pushed back).
int Formatter::lit_cut(int ch, bool header, bool checked) {
    if (!header && maxlen_check) {
        if (checked && ck_MAXLEN()) {
            verdict.stop = true;
            return 1;
        }
        return 0;
    }
    if (ch == eof_mark) {
        in.push(eof_mark);
        return 1;
    }
    return 0;
}

// A line end stored inside a literal: the line is written.
// Decision: the next line of the literal is written as it stands, with no
// indentation: its blanks belong to the literal's value.
void Formatter::lit_line(bool header) {
    indent_puts();
    if (!header) k_flg = 1;
}

// Takes the characters of the kind that follow in one step; the check before each store
// could only fail once the line holds more than the limit.
void Formatter::lit_run(bool header, unsigned char kind) {
    if (header || !maxlen_check) {
        if (copy_run(kind)) cc = in.last_char;
    } else if (line.j <= literal_limit) {
        if (copy_run(kind, literal_limit + 1 - line.j)) cc = in.last_char;
    } else if (std::size_t n = line_len(); n <= literal_limit) {
        if (copy_run(kind, literal_limit + 1 - n)) cc = in.last_char;
    }
}

// True when the stored quote follows R, u8R, uR, UR or LR at the start of a token.
bool Formatter::raw_prefix_in(const char* b, std::size_t n) {
    std::size_t k = n - 1;
    if (k == 0 || b[k - 1] != 'R') return false;
    k -= 1;
    if (k >= 2 && b[k - 2] == 'u' && b[k - 1] == '8' && (k == 2 || !is_word(b[k - 3]))) return true;
    if (k >= 1 && (b[k - 1] == 'u' || b[k - 1] == 'U' || b[k - 1] == 'L') && (k == 1 || !is_word(b[k - 2])))
        return true;
    return k == 0 || !is_word(b[k - 1]);
}

// A raw string after its prefix and quote: the delimiter and "(", then everything up to
// ")", the delimiter and a quote, with no escapes. Returns as copy_literal does, or 2 when
// no valid delimiter and "(" follow: what was read is stored as an ordinary literal's
// text and the character after it pushed back.
// Decision: a raw string is copied byte for byte to its end, quotes, backslashes and
// line ends included, so that its value and the code after it are kept.
int Formatter::raw_string(bool header) {
    char end[18];  // ")", the delimiter, the quote
    int n = 0;
    end[0] = ')';
    for (;;) {
        cc = getchr();
        if (cc == '(') break;
        if (n == 16 || !is_delim(cc)) {
            in.push(cc);
            return 2;
        }
        if (lit_cut(cc, header, true)) return 0;
        add(cc);
        end[++n] = static_cast<char>(cc);
    }
    end[n + 1] = '"';
    if (lit_cut(cc, header, true)) return 0;
    add(cc);
    // m: how much of the end has been read; ")" stands only at its start.
    int m = 0;
    for (;;) {
        cc = getchr();
        if (m == n + 1 && cc == '"') return 1;
        if (lit_cut(cc, header, true)) return 0;
        add(cc);
        m = cc == end[m] ? m + 1 : cc == ')';
        if (cc == '\n') lit_line(header);
        if (m == 0) lit_run(header, Input::k_header);
    }
}

// After an opening quote: "" followed by blanks and a line end opens a text block, which
// runs to the next """ whose first quote no backslash escapes. Returns as copy_literal
// does, or 2 when no text block opens: what was read is stored as ordinary literals
// would store it and the character after it pushed back.
// Decision: a text block is copied byte for byte to its end, so that the quotes and
// line ends in it keep their value.
int Formatter::text_block(bool header) {
    cc = getchr();
    for (;;) {
        if (cc != '"') {
            in.push(cc);
            return 2;
        }
        int next = getchr();
        if (next != '"') {
            // The empty literal.
            in.push(next);
            return 1;
        }
        // An empty literal and the opening quote of the next, which may itself open a
        // text block, or whose text the blanks begin.
        add('"');
        add('"');
        cc = getchr();
        if (cc == '"') continue;
        while (cc == ' ' || cc == '\t') {
            if (lit_cut(cc, header, true)) return 0;
            add(cc);
            cc = getchr();
        }
        if (cc == '\n') break;
        in.push(cc);
        return 2;
    }
    if (lit_cut(cc, header, true)) return 0;
    add(cc);
    lit_line(header);
    // q: quotes in a row that no backslash escapes.
    int q = 0;
    for (;;) {
        cc = getchr();
        if (q == 2 && cc == '"') return 1;
        if (lit_cut(cc, header, true)) return 0;
        add(cc);
        q = cc == '"' ? q + 1 : 0;
        if (cc == '\\') {
            cc = getchr();
            if (lit_cut(cc, header, false)) return 0;
            add(cc);
        }
        if (cc == '\n') lit_line(header);
        if (q == 0) lit_run(header, Input::k_literal);
    }
}

}  // namespace indro
