// Preprocessor lines, copied as they stand, and the groups the preprocessor skips for
// certain, copied as they stand too.
#include "formatter.h"

#include <cstring>

namespace indro {

// A preprocessor line is copied as it stands, from column 0.
// Decision: after a preprocessor line that begins an output line and opens a group that
// the preprocessor skips for certain, the group is copied as it stands (see skip_group)
// and the layout state is the same after it as before: a compiler never reads it as code.
void Formatter::directive_case() {
    // The keep layout: the directive may go on past its line (and a group after #if 0).
    if (keep) {
        long long at = in.offset() - 1;
        add('#');
        directive_text();
        s_flg = 0;
        indent_puts();
        s_flg = 1;
        keep_skip(keep->directive(at, in.offset()));
        return;
    }
    int head = line.j == 0 && s_flg == 1;
    add('#');
    directive_text();
    s_flg = 0;
    while (head && skips_group(line.text, line.j)) {
        indent_puts();
        if (skip_group(false) == no_text) break;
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
        if (copy_run(Input::k_directive)) cc = in.last_char;
        cc = getchr();
        if (cc == eof_mark) {
            in.push(eof_mark);
            break;
        }
        add(cc);
        if (cc == '\n' && !joins_next(line.text, line.j - 1)) break;
    }
}

// True when the preprocessor line of the n bytes at b, from its "#", is #if or #elif with 0 or
// false alone, blanks and comments on the line aside: the group after it is skipped for
// certain.
bool Formatter::skips_group(const char* b, std::size_t n) {
    std::size_t i = 1;
    while (i < n && is_space(b[i])) ++i;
    if (n - i > 2 && b[i] == 'i' && b[i + 1] == 'f')
        i += 2;
    else if (n - i > 4 && std::memcmp(b + i, "elif", 4) == 0)
        i += 4;
    else
        return false;
    if (!is_space(b[i])) return false;
    while (i < n && is_space(b[i])) ++i;
    if (i < n && b[i] == '0')
        i += 1;
    else if (n - i >= 5 && std::memcmp(b + i, "false", 5) == 0)
        i += 5;
    else
        return false;
    for (;;) {
        while (i < n && is_space(b[i])) ++i;
        if (i == n || b[i] == '\n') return true;
        if (b[i] != '/' || i + 1 == n) return false;
        if (b[i + 1] == '/') return true;
        if (b[i + 1] != '*') return false;
        // A block comment that ends on the line.
        for (i += 2; i + 1 < n && b[i] != '\n' && !(b[i] == '*' && b[i + 1] == '/'); ++i) {
        }
        if (i + 1 >= n || b[i] == '\n') return false;
        i += 2;
    }
}

// Writes the line buffer as it stands, without indentation, and empties it.
void Formatter::put_raw() {
    out.put_padded(line.text, line.j);
    restart_line();
}

// Copies a group that the preprocessor skips for certain, as it stands, up to its matching
// #else, #elif or #endif: a compiler reads nothing in it but those directives, so its
// literals, comments and braces change nothing here. Comments, literals and line ends
// that backslashes join are followed only to tell which "#" begins a directive, as a
// compiler tells it. Returns where the "#" of the matching directive stands in the buffer,
// which holds its line up to the directive's name (the blanks before the "#" dropped, kept
// in a for header, header); no_text at the end of the input, with all written.
std::size_t Formatter::skip_group(bool header) {
    int depth = 0;  // conditionals opened inside the group
    int bol = 1;    // nothing but blanks and comments so far on this line
    int open = 0;   // 0, or what is open: '*' a block comment, '/' a line comment, a literal's quote
    int c_bol = 0;  // bol where the open block comment began
    for (;;) {
        if (open == '*')
            copy_run(Input::k_comment);
        else if (open == '/')
            copy_run(Input::k_line);
        else if (open)
            copy_run(Input::k_literal);
        else
            copy_run(bol ? Input::k_blank : Input::k_word);
        int ch = getchr();
        if (ch == eof_mark) {
            cc = eof_mark;
            in.push(eof_mark);
            put_raw();
            return no_text;
        }
        if (ch == '#' && open == 0 && bol) {
            std::size_t at = line.j;
            add(ch);
            bol = 0;
            std::size_t r = group_directive(at, header, depth);
            if (r != no_text) return r;
            continue;
        }
        add(ch);
        if (ch == '\n') {
            put_raw();
            if (open != '*') {
                open = 0;
                bol = 1;
            }
            c_bol = 0;
            continue;
        }
        if (ch == '\\' && open != '*') {
            if (group_splice(open != 0 && open != '/'))
                put_raw();
            else if (open == 0)
                bol = 0;
            continue;
        }
        if (open == '*') {
            if (ch == '*' && in.next_char() == '/') {
                add(getchr());
                open = 0;
                bol = c_bol;
            }
        } else if (open) {
            if (open != '/' && ch == open) open = 0;
        } else if (ch == '"' || (ch == '\'' && !in_number(line.j - 1))) {
            open = ch;
            bol = 0;
        } else if (ch == '/') {
            int next = in.next_char();
            if (next == '*' || next == '/') {
                open = getchr();
                add(open);
                c_bol = bol;
            } else {
                bol = 0;
            }
        } else if (!is_space(ch)) {
            bol = 0;
        }
    }
}

// After the "#" that begins a line of a skipped group, stored at at: reads the blanks and
// the directive's name. Returns where the "#" stands when the directive ends the group
// (see skip_group), else no_text; depth counts the conditionals opened inside the group.
std::size_t Formatter::group_directive(std::size_t at, bool header, int& depth) {
    int ch;
    while (is_space(ch = getchr())) add(ch);
    std::size_t from = line.j;
    while (is_word(ch)) {
        add(ch);
        ch = getchr();
    }
    in.push(ch);
    std::size_t k = line.j - from;
    const char* w = line.text + from;
    auto is = [&](const char* name) { return std::strlen(name) == k && std::memcmp(w, name, k) == 0; };
    if (is("if") || is("ifdef") || is("ifndef")) {
        depth += 1;
        return no_text;
    }
    if (depth > 0) {
        if (is("endif")) depth -= 1;
        return no_text;
    }
    if (!is("endif") && !is("else") && !is("elif") && !is("elifdef") && !is("elifndef")) return no_text;
    if (header) return at;
    // What stands before the "#" on its line is the group's, unless it is blanks that the
    // blank case would drop.
    std::size_t h = 0;
    while (h < at && (line.text[h] == ' ' || line.text[h] == '\t')) ++h;
    if (h < at) out.put(line.text, at);
    line.drop_front(at);
    return 0;
}

// After a backslash in a skipped group: true when a line end follows it, blanks between them
// allowed, stored with them; else false with the character after the blanks pushed back, or
// stored when it follows the backslash at once and escape is 1 (inside a literal).
bool Formatter::group_splice(bool escape) {
    int ch = getchr();
    int blanks = 0;
    while (is_space(ch)) {
        add(ch);
        blanks = 1;
        ch = getchr();
    }
    if (ch == '\n') {
        add(ch);
        return true;
    }
    if (escape && !blanks && ch != eof_mark)
        add(ch);
    else
        in.push(ch);
    return false;
}

}  // namespace indro
