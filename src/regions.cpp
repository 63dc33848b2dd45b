// The scanner behind off_lines: byte by byte (a run that cannot change its state in one
// go), in whatever blocks the text comes, it follows comments, literals, directives and
// skipped groups just far enough to know whether a comment is one of the two markers.
#include "regions.h"

#include <algorithm>
#include <cstring>

namespace indro {

namespace {

bool blank(char ch) { return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\f' || ch == '\v'; }
bool ident(char ch) {
    return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '_' || ch == '$';
}
bool digit(char ch) { return ch >= '0' && ch <= '9'; }

// The text t from i on without its leading blanks.
std::size_t skip_blanks(const std::string& t, std::size_t i) {
    while (i < t.size() && blank(t[i])) ++i;
    return i;
}

// The word of t at i (letters only), i moved past it.
std::string word(const std::string& t, std::size_t& i) {
    std::size_t b = i;
    while (i < t.size() && ((t[i] >= 'a' && t[i] <= 'z') || (t[i] >= 'A' && t[i] <= 'Z'))) ++i;
    return t.substr(b, i - b);
}

}  // namespace

OffScan::OffScan(char eol) : eol_ch(eol) {
    auto stop = [&](char ch, unsigned char states) { stops[static_cast<unsigned char>(ch)] |= states; };
    for (char ch : {'/', '"', '\'', '#'}) stop(ch, code_stop);
    stop('*', comment_stop);
    stop('"', string_stop);
    stop('\'', char_stop);
    stop('\\', string_stop | char_stop);
    stop(eol, code_stop | comment_stop | string_stop | char_stop);
}

std::vector<LineRange> OffScan::all() const {
    std::vector<LineRange> r(closed);
    if (open) r.push_back({open, LONG_MAX});
    return r;
}

// A comment alone on its line holding "indro-fmt", blanks, and "off" or "on", with any
// blanks around them: an "off" opens a region on the next line, an "on" ends it on the
// line before. An "off" inside a region and an "on" outside one change nothing.
// Decision: nothing else may stand in the comment or on its line, so that a comment
// that only mentions a marker switches nothing off; the marker lines themselves are
// formatted, so that a region's edges sit at the code's depth.
void OffScan::marker() {
    std::size_t i = skip_blanks(body, 0);
    if (body.compare(i, 9, "indro-fmt") != 0) return;
    i += 9;
    std::size_t k = skip_blanks(body, i);
    if (k == i) return;
    std::string w = word(body, k);
    if (skip_blanks(body, k) != body.size()) return;
    if (w == "off" && !open) {
        open = line + 1;
    } else if (w == "on" && open) {
        if (line - 1 >= open) closed.push_back({open, line - 1});
        open = 0;
    }
}

// A line end: literals and line comments end here unless a backslash continued the line.
void OffScan::eol() {
    bool next_cont = last_nb == '\\';
    switch (st) {
    case St::line_c:
        if (next_cont) {
            cand = false;
            break;
        }
        st = St::code;
        if (cand) marker();
        break;
    case St::code:
        if (after && !next_cont) marker();
        break;
    case St::block_c: cand = false; break;
    case St::quote:
        if (!next_cont) st = St::code;
        esc = false;
        break;
    case St::text_open: st = St::text_block; break;
    case St::raw:
    case St::text_block: break;
    }
    if (in_dir && !next_cont) {
        in_dir = false;
        // Decision: markers are not looked for in a group that #if 0 skips, nor are raw
        // strings: the group need not be code, and an apostrophe in it opens nothing.
        std::size_t i = skip_blanks(dir, 1);
        std::string w = word(dir, i);
        i = skip_blanks(dir, i);
        if (!skip) {
            if (w == "if" && i < dir.size() && dir[i] == '0' &&
                (i + 1 == dir.size() || (!ident(dir[i + 1]) && dir[i + 1] != '.' && dir[i + 1] != '\''))) {
                skip = true;
                depth = 0;
            }
        } else if (w == "if" || w == "ifdef" || w == "ifndef") {
            ++depth;
        } else if (w == "endif") {
            if (depth == 0) skip = false;
            else --depth;
        } else if (depth == 0 && (w == "else" || w == "elif" || w == "elifdef" || w == "elifndef")) {
            skip = false;
        }
    }
    cont = next_cont;
    ++line;
    lead = true;
    last_nb = 0;
    slash = false;
    empty_str = false;
    num = false;
    id.clear();
    id_long = false;
    after = false;
}

// Follows the identifier or number that ch belongs to, or ends it.
void OffScan::word_byte(char ch) {
    if (ident(ch) || (num && ch == '.')) {
        if (digit(ch) && id.empty() && !id_long) num = true;
        if (id.size() < 4) id += ch;
        else id_long = true;
    } else {
        num = false;
        id.clear();
        id_long = false;
    }
}

// A byte of code, in a directive too (which holds literals and comments as code does).
void OffScan::code(char ch) {
    bool was_lead = lead;
    if (!blank(ch)) {
        lead = false;
        after = false;
    }
    if (slash) {
        slash = false;
        if (ch == '/' || ch == '*') {
            cand = slash_lead && !cont && !skip;
            body.clear();
            star = false;
            st = ch == '/' ? St::line_c : St::block_c;
            return;
        }
    }
    bool str_end = empty_str;
    empty_str = false;
    if (ch == '/') {
        slash = true;
        slash_lead = was_lead;
    } else if (ch == '"') {
        bool raw = !id_long && (id == "R" || id == "LR" || id == "uR" || id == "UR" || id == "u8R");
        if (raw && !skip) {
            st = St::raw;
            opening = true;
            delim = ")";
            got = 0;
        } else if (str_end && !skip) {
            st = St::text_open;
        } else {
            st = St::quote;
            q = '"';
            esc = false;
            qn = 0;
        }
    } else if (ch == '\'' && !num) {
        st = St::quote;
        q = '\'';
        esc = false;
        qn = 0;
    } else if (ch == '#' && was_lead && !cont) {
        in_dir = true;
        dir = "#";
    }
    if (num && ch == '\'') word_byte('0');  // a digit separator: the number goes on
    else word_byte(ch);
    if (ch == '"' || ch == '\'') {
        id.clear();
        id_long = false;
    }
}

// Passes over the bytes from k on that the state st cannot leave by, at most to n, and
// returns where it stopped; keeps last_nb, the directive's first bytes and, in code,
// what the byte-by-byte path keeps, so that this is only a faster way to the same state.
std::size_t OffScan::skim(const char* p, std::size_t k, std::size_t n) {
    std::size_t j = k;
    switch (st) {
    case St::code:
        if (slash || empty_str) return k;
        while (j < n && !(stops[static_cast<unsigned char>(p[j])] & code_stop)) ++j;
        break;
    case St::line_c:
        if (cand) return k;
        if (const void* e = std::memchr(p + j, eol_ch, n - j)) j = static_cast<std::size_t>(static_cast<const char*>(e) - p);
        else j = n;
        break;
    case St::block_c:
        if (cand || star) return k;
        while (j < n && !(stops[static_cast<unsigned char>(p[j])] & comment_stop)) ++j;
        break;
    case St::quote:
        if (esc) return k;
        while (j < n && !(stops[static_cast<unsigned char>(p[j])] & (q == '"' ? string_stop : char_stop))) ++j;
        break;
    default: return k;
    }
    if (j == k) return k;
    std::size_t t = j;
    while (t > k && blank(p[t - 1])) --t;
    if (t > k) last_nb = p[t - 1];
    if (in_dir && dir.size() < 40) dir.append(p + k, std::min<std::size_t>(j - k, 40 - dir.size()));
    if (st == St::quote) qn += static_cast<long>(j - k);
    if (st != St::code) return j;
    if (t > k) {
        lead = false;
        after = false;
    }
    if (t < j) {
        num = false;
        id.clear();
        id_long = false;
        return j;
    }
    // The run ends in the identifier or number that a quote right after it belongs to:
    // its bytes from the last one that ends any are taken as one at a time.
    std::size_t s = j;
    while (s > k && (ident(p[s - 1]) || p[s - 1] == '.')) --s;
    if (s > k) {
        num = false;
        id.clear();
        id_long = false;
    }
    for (std::size_t i = s; i < j; ++i) word_byte(p[i]);
    return j;
}

void OffScan::feed(const char* p, std::size_t n) {
    for (std::size_t k = 0; k < n; ++k) {
        k = skim(p, k, n);
        if (k == n) break;
        char ch = p[k];
        if (ch == eol_ch) {
            eol();
            continue;
        }
        if (!blank(ch)) last_nb = ch;
        if (in_dir && dir.size() < 40) dir += ch;
        switch (st) {
        case St::code: code(ch); break;
        case St::line_c:
            if (cand && body.size() < 40) body += ch;
            else cand = false;
            break;
        case St::block_c:
            if (star && ch == '/') {
                st = St::code;
                if (cand) {
                    body.pop_back();
                    after = true;
                }
                cand = false;
                break;
            }
            star = ch == '*';
            if (cand && body.size() < 40) body += ch;
            else cand = false;
            break;
        case St::quote:
            if (esc) {
                esc = false;
            } else if (ch == '\\') {
                esc = true;
            } else if (ch == q) {
                st = St::code;
                empty_str = q == '"' && qn == 0;
                break;
            }
            ++qn;
            break;
        case St::raw:
            if (opening) {
                if (ch == '(') {
                    opening = false;
                    delim += '"';
                } else if (blank(ch) || ch == ')' || ch == '\\' || delim.size() > 16) {
                    st = St::quote;  // not a raw string after all
                    q = '"';
                } else {
                    delim += ch;
                }
                break;
            }
            got = ch == delim[got] ? got + 1 : (ch == delim[0] ? 1 : 0);
            if (got == delim.size()) st = St::code;
            break;
        case St::text_open:
            if (ch == '"') {
                st = St::code;  // "" and "": two empty strings
            } else if (!blank(ch)) {
                // "" and a string begun by the third quote, of which ch is the first byte.
                st = St::quote;
                q = '"';
                esc = ch == '\\';
                qn = 1;
            }
            break;
        case St::text_block:
            if (esc) {
                esc = false;
                quotes = 0;
            } else if (ch == '\\') {
                esc = true;
            } else if (ch == '"' && ++quotes == 3) {
                st = St::code;
                quotes = 0;
            } else if (ch != '"') {
                quotes = 0;
            }
            break;
        }
    }
}

void OffScan::finish() { eol(); }

std::vector<LineRange> off_lines(const std::string& in) {
    if (in.find("indro-fmt") == std::string::npos) return {};
    char e = in.find('\n') != std::string::npos ? '\n' : '\r';
    OffScan s(e);
    s.feed(in.data(), in.size());
    if (in.back() != e) s.finish();
    std::vector<LineRange> r = s.all();
    if (!r.empty() && r.back().last == LONG_MAX) r.back().last = s.line - 1;
    if (!r.empty() && r.back().last < r.back().first) r.pop_back();
    return r;
}

}  // namespace indro
