// The re-indenting engine's cases in the layout's order: line output; a run, blanks, line
// ends, directives and other characters; braces and labels; parentheses; line-end
// absorption; and last the main loop that hands each character to its case. Comments and
// literals are in text.cpp.
#include "formatter.h"

#include <cstring>

namespace indro {

// ---------------------------------------------------------------- line output

// add() where the byte does not already stand after the text.
void Formatter::add_slow(char b) {
    if (line.j == 0) {
        if (plain_runs && in.ipos > 0 && in.ibuf[in.ipos - 1] == b) {
            // The character just read from the block begins the text, where it stands.
            line.text = in.at() - 1;
            line.j = 1;
            line.viewed = true;
            return;
        }
        line.clear();
    } else if (line.viewed) {
        line.own();
    }
    if (line.j == line.capacity()) line.grow(line.j + 1);
    line.string[line.j++] = b;
}

// Takes away the blanks that end the buffer, before its line end when it ends in one,
// unless a backslash stands before them.
void Formatter::trim_line() {
    const char* t = line.text;
    std::size_t j = line.j;
    std::size_t e = j > 0 && t[j - 1] == '\n' ? j - 1 : j;
    std::size_t k = e;
    while (k > 0 && (t[k - 1] == ' ' || t[k - 1] == '\t')) --k;
    if (k == e) return;
    int before = k > 0 ? t[k - 1] : out.last_solid();
    if (before == '\\') return;
    if (e < j) {
        if (line.viewed) line.own();
        line.string[k++] = '\n';
    }
    line.j = k;
}

// 1, with the report kept for the caller to print, when a literal has filled the buffer.
// Decision: the limit counts the characters of the current line of the input only: lines
// that backslashes join share the buffer, and no line of them need be long.
int Formatter::ck_MAXLEN() {
    if (line.j <= literal_limit || line_len() <= literal_limit) return 0;
    // A read that failed, or a byte 26 that cut the text short, is what went wrong.
    if (verdict.outcome.status != Status::done) return 1;
    verdict.outcome.status = Status::overflow;
    verdict.outcome.message.assign(line.text, line.j);
    verdict.outcome.message += "\n\nString exceeding MAXLEN=" + std::to_string(buffer_size) + "\n";
    return 1;
}

// The characters of the buffer after its last line end (one that a backslash joined), or
// more than the limit when there are that many; no further back is looked.
std::size_t Formatter::line_len() const {
    std::size_t k = line.j, from = line.j > literal_limit + 1 ? line.j - (literal_limit + 1) : 0;
    while (k > from && line.text[k - 1] != '\n') --k;
    return line.j - k;
}

// ---------------------------------------------------------------- a run; blanks, line ends, directives

Outcome Formatter::run(Source& src, Sink& dst) {
    if (keep_layout) return keep_run(src, dst);
    state() = {};
    verdict = {};
    line.clear();
    else_cut = 0;
    in.start(src, plain_runs, stable, line, verdict);
    out.start(dst, stable, verdict);
    main_loop();
    // Decision: text left in the buffer when the input ends is written with the
    // indentation it owes; no line end is added.
    if (verdict.outcome.status != Status::overflow) {
        // Decision: in the stable layout an else that ends the input recalls its if, as
        // it does before a blank or a line end.
        if (stable && lookup(w_else)) gotelse();
        indent_puts();
        // Decision: in the stable layout a last line without a line end loses the blanks
        // that end it too, unless they belong to a literal or a preprocessor line that the
        // input ends in (only those leave the end of the input in cc).
        if (stable && cc != eof_mark) out.trim();
    }
    out.drain(true);
    // The text may stand in the input block, which goes on to the next run.
    line.clear();
    return verdict.outcome;
}

// The else recall: the depth state saved by the if header this else belongs to.
void Formatter::gotelse() {
    tabs = s_tabs[c_level][if_lev];
    p_flg[level] = sp_flg[c_level][if_lev];
    ind[level] = s_ind[c_level][if_lev];
    if_flg = 1;
}

// Blanks: dropped while the line owes indentation and has no text; after a leading
// else they end the keyword, which is written at the depth of its if.
inline void Formatter::blank_case() {
    // The keep layout: blanks separate tokens, and are stored as in a line's middle.
    if (keep) {
        add(c);
        copy_run(Input::k_blank);
        return;
    }
    // Decision: in the stable layout blanks after a line end that a backslash joined do not
    // end an else: the layout may write indentation there (before a "}" or a comment),
    // which the next run would read as such blanks.
    if (lookup(w_else) && !(stable && std::memchr(line.text, '\n', line.j))) {
        add(c);
        std::size_t head = line.j, all = line.j;
        // Decision: in the stable layout blanks between else and the line end count as
        // none, as they are not written: the line end recalls the if. Otherwise the
        // blanks after this one stay in the buffer, as the blank case would store them.
        if (stable) {
            int ch;
            while ((ch = getchr()) == ' ' || ch == '\t') add(ch);
            in.push(ch);
            if (ch == '\n') return;
            all = line.j;
            line.j = head;
        }
        // The blanks after this one, kept for after the write.
        const char* rest = line.text + head;
        bool viewed = line.viewed;
        gotelse();
        indent_puts();
        s_flg = 0;
        if (all > head) {
            if (viewed) {
                add_block(rest, all - head);
            } else {
                line.clear();
                std::memmove(line.string.data(), line.string.data() + head, all - head);
                line.j = all - head;
            }
        }
    } else if (s_flg && line.j == 0 && (!stable || out.line_start())) {
        // A source line's own indentation: the blanks after this one go the same way.
        // (In the stable layout only at the start of a line, see indent_puts.)
        if (in.runs_ok()) {
            std::size_t h = in.find(2);
            if (h > in.ipos) in.take_blanks(h - in.ipos);
            // The empty buffer's text begins where the line's does.
            restart_line();
        }
    } else {
        // Decision: in the stable layout the first blank that an else after a joined line
        // end keeps marks where the exact layout, which ends the else there, begins its next
        // buffer: a for header that starts there is one (lparen_case).
        if (stable && else_cut == 0 && lookup(w_else)) else_cut = line.j + 1;
        add(c);
        // Neither can the blanks after this one make the buffer begin with else.
        copy_run(Input::k_blank);
    }
}

// A line end: the line is written (at the depth of its if after an else), and the next
// one owes an else's body level or a continuation level.
inline void Formatter::newline_case() {
    // The keep layout writes no line here: the line buffer starts afresh.
    if (keep) {
        line.clear();
        return;
    }
    e_flg = lookup(w_else);
    if (e_flg) gotelse();
    indent_puts();
    out.end_line();
    s_flg = 1;
    if (e_flg) {
        p_flg[level] += 1;
        tabs += 1;
    } else if (in.p_char == l_char) {
        a_flg = 1;
    }
}

// A backslash outside a literal keeps the next character, a line end included.
// Decision: so do blanks after it and a line end after them, as compilers join such lines
// too; the next line keeps its own blanks and gets no new indentation.
// Decision: a quote after it is not kept but opens a literal, as it does for a compiler:
// outside a literal a backslash escapes nothing.
void Formatter::backslash_case() {
    add('\\');
    c = getchr();
    if (c == eof_mark || c == '"' || c == '\'') {
        in.push(c);
        return;
    }
    add(c);
    if (!is_space(c)) return;
    int ch;
    while (is_space(ch = getchr())) add(ch);
    if (ch == '\n')
        add(ch);
    else
        in.push(ch);
}

inline void Formatter::question_case() {
    if (keep) keep->code(in.offset() - 1, 1);
    q_flg = 1;
    add('?');
}

// Every character without a case of its own, "," included: stored; l_char becomes it
// unless it is a ",". The main loop's read hands over whole runs of them (default_run).
void Formatter::default_case() {
    if (keep) keep->code(in.offset() - 1, 1);
    add(c);
    if (c != ',') l_char = c;
}

// 1 while the blank case could still find else at the head of the buffer: the buffer
// begins with it, or holds too little after its leading spaces to tell.
int Formatter::else_open_slow(const char* b, std::size_t n) {
    std::size_t i = 0;
    while (i < n && b[i] == ' ') ++i;
    if (i < n && b[i] != 'e') return 0;
    return n - i < 5 || lookup_in(b, n, w_else);
}

// ---------------------------------------------------------------- braces, statement ends, labels

// "{": the block's if bookkeeping starts afresh, the brace ends its output line, and the
// lines inside are one level deeper.
inline void Formatter::lbrace_case() {
    // The keep layout breaks no line: the brace opens a frame of the structure state.
    if (keep) {
        keep->lbrace(in.offset() - 1);
        line.clear();
        return;
    }
    if (lookup(w_else)) gotelse();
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
    add('{');
    indent_puts();
    getnl();
    indent_puts();
    out.end_line();
    tabs += 1;
    s_flg = 1;
    if (p_flg[level] > 0) {
        ind[level] = 1;
        level += 1;
        s_level[level] = c_level;
    }
}

// "}": the block's if bookkeeping comes back, the brace is written one level out and ends
// its output line ("};" together), and the frame it closes gives back its levels.
inline void Formatter::rbrace_case() {
    if (keep) {
        keep->rbrace(in.offset() - 1);
        line.clear();
        return;
    }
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
    indent_puts();
    tabs -= 1;
    // Decision: in the stable layout a "}" that follows text on its line follows it as
    // it stood; indentation is written at the start of a line only.
    if (!stable || out.line_start()) p_tabs();
    int next = in.next_char();
    out.put(static_cast<char>(c));
    if (next == ';') {
        out.put(';');
        getchr();
    }
    getnl();
    indent_puts();
    out.end_line();
    s_flg = 1;
    if (c_level < s_level[level] && level > 0) level -= 1;
    if (ind[level] != 0) {
        tabs -= p_flg[level];
        p_flg[level] = 0;
        ind[level] = 0;
    }
}

// ";": the statement is written at its depth, the headers it was the body of give their
// levels back, and the if it ends points if_lev at its slot.
inline void Formatter::semicolon_case() {
    if (keep) {
        keep->semicolon(in.offset() - 1);
        line.clear();
        return;
    }
    add(';');
    indent_puts();
    // After the flush: the statement is written at the deeper depth, a comment after it
    // at the restored one. (A frame's pending levels are never below 0: with none there
    // is nothing to give back.)
    if (ind[level] == 0) {
        tabs -= p_flg[level];
        p_flg[level] = 0;
    }
    getnl();
    indent_puts();
    out.end_line();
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

// ":" is half of "::", the ":" of a ternary, or the end of a label.
inline void Formatter::colon_case() {
    // The keep layout: "::" is one token; labels are the structure state's.
    if (keep) {
        long long at = in.offset() - 1;
        int two = in.next_char() == ':';
        if (two) getchr();
        keep->colon(at, 1 + two);
        line.clear();
        return;
    }
    add(':');
    int next = in.next_char();
    if (next == ':') {
        indent_puts();
        out.put(':');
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
    if (next == ';') {
        out.put(';');
        getchr();
    }
    getnl();
    indent_puts();
    out.end_line();
    s_flg = 1;
}

// ---------------------------------------------------------------- parentheses, for and if headers

inline void Formatter::pending_indent() {
    p_flg[level] += 1;
    tabs += 1;
    ind[level] = 0;
}

inline void Formatter::rparen_case() {
    if (keep) {
        keep->rparen(in.offset() - 1);
        line.clear();
        return;
    }
    paren -= 1;
    add(')');
    indent_puts();
    if (getnl() == 0) return;
    in.push_line_end();
    if (paren != 0)
        a_flg = 1;
    else if (tabs > 0)
        pending_indent();
}

inline void Formatter::lparen_case() {
    // The keep layout reads a for header as any parenthesis.
    if (keep) {
        keep->lparen(in.offset() - 1);
        line.clear();
        return;
    }
    add('(');
    paren += 1;
    if (lookup(w_for) || (else_cut && else_cut <= line.j && lookup_in(line.text + else_cut, line.j - else_cut, w_for)))
        for_scan();
    else if (lookup(w_if_))
        if_save();
}

// A for header is read in one piece, so that its two ";" end nothing.
// Decision: the end of the input ends the header; what was read is written.
void Formatter::for_scan() {
    do {
        c = get_string();
    } while (c != ';' && c != eof_mark);
    if (c != eof_mark) {
        ct = 0;
        for (;;) {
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
        in.push_line_end();
        pending_indent();
    }
}

// The next character of a for header that is not escaped, inside a literal or a line
// end; everything read is stored. At the end of the input the mark is pushed back and
// returned without being stored.
int Formatter::get_string() {
    for (;;) {
        // The characters that neither the scan nor this reader reacts to, in one step.
        copy_run(Input::k_header);
        int ch = getchr();
        if (ch == eof_mark) break;
        add(ch);
        if (ch == '\\') {
            ch = getchr();
            if (ch == eof_mark) break;
            // As outside the header, a quote after it opens a literal.
            if (ch == '"' || ch == '\'') {
                in.push(ch);
                continue;
            }
            add(ch);
            // Decision: a line end inside a header writes what came before it even where
            // it changes nothing else, so that the buffer holds one line at most.
            if (ch == '\n') indent_puts();
            continue;
        }
        if (ch == '\'' && in_number(line.j - 1)) return ch;
        if (ch == '\'' || ch == '"') {
            if (!copy_literal(ch, true)) return eof_mark;
            add(cc);
            continue;
        }
        if (ch == '/') {
            int next = in.next_char();
            if (next == '*' || next == '/') {
                add(getchr());
                // At the end of the input the next read ends the header.
                if (next == '*')
                    header_comment();
                else
                    header_line_comment();
                continue;
            }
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
    in.push(eof_mark);
    return eof_mark;
}

// Decision: a comment inside a for header is read as a comment: the quotes, parentheses
// and ";" in it count for nothing. Its lines are written as they stand, as the header's are.

// The rest of a block comment in a for header, its "/*" stored: through its "*/", each line
// written at its line end, or up to the end of the input.
void Formatter::header_comment() {
    int star = 0;
    for (;;) {
        if (!star) copy_run(Input::k_comment);
        int ch = getchr();
        if (ch == eof_mark) return;
        int after_backslash = line.j > 0 && line.text[line.j - 1] == '\\';
        add(ch);
        if (star && ch == '/') return;
        star = ch == '*';
        if (ch == '\n') {
            // As the header's own line ends (see get_string).
            if (after_backslash) {
                indent_puts();
                continue;
            }
            if (stable) trim_line();
            indent_puts();
            a_flg = 1;
        }
    }
}

// The rest of a line comment in a for header, its "//" stored, up to the line end that
// ends it, which is left to be read, or up to the end of the input; a line end after a
// backslash goes on with it.
void Formatter::header_line_comment() {
    for (;;) {
        copy_run(Input::k_line);
        int ch = getchr();
        if (ch == eof_mark) return;
        if (ch == '\n') {
            if (!joins_next(line.text, line.j)) {
                in.push(ch);
                return;
            }
            add(ch);
            indent_puts();
            continue;
        }
        add(ch);
    }
}

// The blanks that begin a line of a for header, stored; a preprocessor line after them is
// read and written as such, with the group it may open (see directive_case).
// Decision: a preprocessor line inside a for header is copied as it stands, as a compiler
// reads it, and so is a group that it skips for certain.
void Formatter::header_line() {
    for (;;) {
        // The common line, with no "#" after its blanks, is left in the block for get_string.
        if (in.runs_ok()) {
            std::size_t i = in.find(2);
            char b = in.ibuf[i];
            if (i < in.iend && b != '#' && b != carriage_return && b != eof_mark) return;
        }
        int ch;
        while ((ch = getchr()) == ' ' || ch == '\t') add(ch);
        if (ch != '#') {
            in.push(ch);
            return;
        }
        std::size_t at = line.j;
        add(ch);
        directive_text();
        while (skips_group(line.text + at, line.j - at)) {
            indent_puts();
            at = skip_group(true);
            if (at == no_text) return;
            directive_text();
        }
        if (in.peek == eof_mark) return;
        indent_puts();
        a_flg = 1;
    }
}

// Saves the depth state in the if slot, for a later else.
void Formatter::if_save() {
    indent_puts();
    s_tabs[c_level][if_lev] = tabs;
    sp_flg[c_level][if_lev] = p_flg[level];
    s_ind[c_level][if_lev] = ind[level];
    if_lev += 1;
    if_flg = 1;
}

// ---------------------------------------------------------------- line-end absorption

// Takes the blanks and a comment after a structural character; 1 when the source line
// ends there (its line end consumed), else 0 with the next character pushed back, or left
// where it waits in the block.
int Formatter::getnl_rest() {
    int t = tabs;
    int ch;
    // The blanks waiting in the block in one step; one by one where they do not.
    while (copy_run(Input::k_blank), (ch = in.next_char()) == ' ' || ch == '\t') {
        getchr();
        add(ch);
    }
    if (ch != '/') {
        if (ch != '\n') return 0;
        getchr();
        return 1;
    }
    getchr();
    int next = in.next_char();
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
        if (in.peek != eof_mark) return 1;
    } else {
        add('/');
        // Decision: a "=" after the lone "/" goes with it: the line may end after them,
        // never between the two characters of "/=".
        if (next == '=') add(getchr());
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
    in.push(ch);
    return 0;
}

// ---------------------------------------------------------------- main loop

// Last in the file, so that the cases it hands characters to stand whole before it.
void Formatter::main_loop() {
    while (!verdict.stop) {
        c = read();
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
