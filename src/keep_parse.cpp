// The keep layout's structure pass: what the engine's cases hand over becomes tokens and line
// kinds, and each token updates the structure state by the rules of its frame (a list, a
// statement level, or a group in brackets). The line-start and line-end steps are in
// keep_start.cpp.
#include <cstring>

#include "keep.h"

namespace indro {

namespace {

bool is_word(unsigned char ch) {
    return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '_' || ch == '$' ||
           ch >= 0x80;
}
bool is_digit(unsigned char ch) { return ch >= '0' && ch <= '9'; }
bool is_space(unsigned char ch) { return ch == ' ' || ch == '\t' || ch == '\f' || ch == '\v'; }

// The length of the operator at p (at most e - p bytes): the longest of >>>= <<= >>= >>>
// ... ->* -> :: ++ -- && || == != <= >= += -= *= /= &= |= ^= %= << >> .* or one byte.
std::size_t op_len(const char* p, std::size_t room) {
    auto at = [&](std::size_t i) { return i < room ? p[i] : '\0'; };
    char a = p[0], b = at(1), c = at(2);
    switch (a) {
    case '>':
        if (b != '>') return b == '=' ? 2 : 1;
        if (c == '>') return at(3) == '=' ? 4 : 3;
        return c == '=' ? 3 : 2;
    case '<':
        if (b == '<') return c == '=' ? 3 : 2;
        return b == '=' ? 2 : 1;
    case '.':
        if (b == '.' && c == '.') return 3;
        return b == '*' ? 2 : 1;
    case '-':
        if (b == '>') return c == '*' ? 3 : 2;
        return b == '-' || b == '=' ? 2 : 1;
    case ':': return b == ':' ? 2 : 1;
    case '+': return b == '+' || b == '=' ? 2 : 1;
    case '&': return b == '&' || b == '=' ? 2 : 1;
    case '|': return b == '|' || b == '=' ? 2 : 1;
    case '=': case '!': case '*': case '/': case '^': case '%': return b == '=' ? 2 : 1;
    default: return 1;
    }
}

// The Word of an operator of n bytes at p.
unsigned char op_word(const char* p, std::size_t n) {
    char a = p[0];
    if (n == 1) {
        switch (a) {
        case '(': return o_lparen;
        case ')': return o_rparen;
        case '[': return o_lbrack;
        case ']': return o_rbrack;
        case '{': return o_lbrace;
        case '}': return o_rbrace;
        case ';': return o_semi;
        case ',': return o_comma;
        case ':': return o_colon;
        case '?': return o_question;
        case '=': return o_assign;
        case '<': return o_lt;
        case '>': return o_gt;
        case '@': return o_at;
        case '.': return o_dot;
        case '*': return o_star;
        case '&': return o_amp;
        case '+': return o_plus;
        case '-': return o_minus;
        case '|': return o_pipe;
        case '~': return o_tilde;
        case '#': return o_hash;
        default: return w_other;
        }
    }
    char b = p[1];
    if (a == '>' && b == '>' && (n == 2 || p[2] == '>') && n <= 3) return o_gt;
    if (n != 2) return w_other;
    if (a == ':' && b == ':') return o_scope;
    if (a == '<' && b == '<') return o_shl;
    if (a == '-' && b == '>') return o_arrow;
    if (a == '&' && b == '&') return o_andand;
    if (a == '|' && b == '|') return o_oror;
    return w_other;
}

struct Spelling {
    const char* text;
    unsigned char w;
};

const Spelling words[] = {
    {"if", w_if}, {"for", w_for}, {"while", w_while}, {"switch", w_switch}, {"catch", w_catch},
    {"synchronized", w_synchronized}, {"foreach", w_foreach}, {"else", w_else}, {"do", w_do},
    {"try", w_try}, {"finally", w_finally}, {"case", w_case}, {"default", w_default},
    {"class", w_class}, {"struct", w_struct}, {"union", w_union}, {"enum", w_enum},
    {"interface", w_interface}, {"record", w_record}, {"namespace", w_namespace}, {"extern", w_extern},
    {"public", w_public}, {"private", w_private}, {"protected", w_protected}, {"signals", w_signals},
    {"slots", w_slots}, {"Q_SIGNALS", w_qsignals}, {"Q_SLOTS", w_qslots}, {"template", w_template},
    {"operator", w_operator}, {"new", w_new}, {"return", w_return}, {"mutable", w_mutable},
    {"const", w_const}, {"noexcept", w_noexcept}, {"override", w_override}, {"final", w_final},
    {"volatile", w_volatile}, {"TEST", w_test}, {"TEST_F", w_test_f}, {"TEST_P", w_test_p},
    {"throws", w_throws}, {"extends", w_extends}, {"implements", w_implements}, {"permits", w_permits},
    // structured exception handling (MSVC)
    {"__try", w_try}, {"__except", w_catch}, {"__finally", w_finally},
    {nullptr, 0}};

// The words by length and first byte, for a lookup that compares almost nothing.
struct WordTable {
    const Spelling* by[13][12];  // up to 11 words of each length, ended by nullptr
    WordTable() {
        for (auto& row : by)
            for (const Spelling*& e : row) e = nullptr;
        for (const Spelling* w = words; w->text; ++w) {
            std::size_t n = std::strlen(w->text), i = 0;
            while (by[n][i]) ++i;
            by[n][i] = w;
        }
    }
    unsigned char find(const char* p, std::size_t n) const {
        if (n < 2 || n > 12) return w_other;
        for (const Spelling* const* e = by[n]; *e; ++e) {
            const char* q = (*e)->text;
            std::size_t i = 0;
            while (i < n && q[i] == p[i]) ++i;
            if (i == n) return (*e)->w;
        }
        return w_other;
    }
};
const WordTable word_table;

bool is_control(unsigned char w) {
    return w == w_if || w == w_for || w == w_while || w == w_switch || w == w_catch || w == w_synchronized ||
           w == w_foreach;
}

}  // namespace

// ---------------------------------------------------------------- the text and its lines

void Keep::start(const char* t, std::size_t n, const KeepSettings& s) {
    text = t;
    size = n;
    set = &s;
    lines.clear();
    placings.clear();
    pool.clear();
    frame_groups.clear();
    line_groups.clear();
    file_groups[0] = file_groups[1] = file_groups[2] = -1;
    group_count = 0;
    stack.assign(1, Frame());
    stack[0].id = frames = 1;
    conds.clear();
    acc_b = acc_e = -1;
    cursor = 0;
    tok_line = last_code = -1;
    cur.clear();
    last.clear();
    held = false;
    nxt = nullptr;
    zero_end = false;
    lines.reserve(n / 32 + 16);
    std::size_t p = 0;
    while (p < n) {
        const void* e = std::memchr(t + p, '\n', n - p);
        std::size_t q = e ? static_cast<std::size_t>(static_cast<const char*>(e) - t) : n;
        KeepLine l;
        l.start(t, p, q, s.tab_width);
        l.kind = l.off + l.body == l.end ? l_blank : l_other;
        lines.push_back(l);
        p = e ? q + 1 : n;
    }
    // At most one placing a line; candidates and extras a few each.
    placings.reserve(lines.size());
    pool.reserve(lines.size() * 6);
}

void KeepLine::start(const char* t, std::size_t p, std::size_t q, int tab_width) {
    off = static_cast<int>(p);
    end = static_cast<int>(q);
    std::size_t b = p;
    int c = 0;
    spaces = true;
    for (; b < q && is_space(static_cast<unsigned char>(t[b])); ++b) {
        if (t[b] == ' ') c += 1;
        else if (t[b] == '\t') c += tab_width - c % tab_width;
        else spaces = false;
    }
    body = static_cast<int>(b - p);
    col = c;
}

int Keep::line_of(long long off) {
    std::size_t k = static_cast<std::size_t>(cursor);
    while (k + 1 < lines.size() && lines[k + 1].off <= off) ++k;
    cursor = static_cast<int>(k);
    return cursor;
}

// Tabs after the line's first byte count to the next tab stop from where the line stands.
int Keep::col_at(int n, int b, int c) const {
    const KeepLine& l = lines[static_cast<std::size_t>(n)];
    if (b <= l.body) return c + b - l.body;
    const char* p = text + l.off + l.body;
    const char* e = text + l.off + b;
    const char* end = text + l.end;
    if (e > end) e = end;
    if (e <= p || !std::memchr(p, '\t', static_cast<std::size_t>(e - p))) return c + b - l.body;
    int tw = set->tab_width;
    int col = c;
    for (; p < e; ++p) col = *p == '\t' ? col + tw - col % tw : col + 1;
    return col + static_cast<int>(text + l.off + b - e);
}

Tok Keep::make(long long off, int len, unsigned char kind, unsigned char w) {
    Tok t;
    t.off = static_cast<int>(off);
    t.line = line_of(off);
    t.byte = t.off - lines[static_cast<std::size_t>(t.line)].off;
    t.len = static_cast<unsigned short>(len > 65535 ? 65535 : len);
    t.kind = kind;
    t.w = w;
    t.ch = text[t.off];
    KeepLine& l = lines[static_cast<std::size_t>(t.line)];
    // A token makes a line code, unless it begins inside something the line continues.
    if (l.kind == l_other || l.kind == l_comment) l.kind = l_code;
    return t;
}

// ---------------------------------------------------------------- what the cases hand over

void Keep::code(long long off, std::size_t n) {
    if (off != acc_e) {
        flush();
        acc_b = off;
    }
    acc_e = off + static_cast<long long>(n);
}

namespace {

// What each byte can be in plain code: white space, a name's byte (a capital, a digit or
// another), an operator's.
enum : unsigned char { b_space = 1, b_word = 2, b_upper = 4, b_digit = 8, b_lower = 16 };

struct ByteClass {
    unsigned char c[256];
    ByteClass() {
        for (int b = 0; b < 256; ++b) {
            unsigned char k = 0;
            if (b == ' ' || b == '\t' || b == '\f' || b == '\v' || b == '\n') k |= b_space;
            if (is_word(static_cast<unsigned char>(b))) k |= b_word;
            if ((b >= 'A' && b <= 'Z') || b == '_') k |= b_upper;
            if (is_digit(static_cast<unsigned char>(b))) k |= b_digit | b_upper;
            if (b >= 'a' && b <= 'z') k |= b_lower;
            c[b] = k;
        }
    }
};
const ByteClass byte_class;

}  // namespace

// Reads the plain code held as tokens: names, numbers and operators.
void Keep::flush() {
    if (acc_b < 0) return;
    const unsigned char* cl = byte_class.c;
    const unsigned char* u = reinterpret_cast<const unsigned char*>(text);
    std::size_t i = static_cast<std::size_t>(acc_b), e = static_cast<std::size_t>(acc_e);
    acc_b = acc_e = -1;
    while (i < e) {
        unsigned char k = cl[u[i]];
        if (k & b_space) {
            ++i;
            continue;
        }
        std::size_t b = i;
        unsigned char kind = tk_op, w = w_other;
        bool caps = false;
        if ((k & b_digit) || (u[i] == '.' && i + 1 < e && (cl[u[i + 1]] & b_digit))) {
            for (++i; i < e && ((cl[u[i]] & b_word) || u[i] == '.' || u[i] == '\''); ++i) {
            }
            kind = tk_num;
        } else if (k & b_word) {
            unsigned char all = k;
            for (++i; i < e && (cl[u[i]] & b_word); ++i) all &= cl[u[i]];
            caps = (all & b_upper) != 0;
            kind = tk_id;
            if ((k & b_lower) || u[b] == 'T' || u[b] == 'Q' || u[b] == '_') w = word_table.find(text + b, i - b);
        } else {
            std::size_t n = op_len(text + i, e - i);
            i += n;
            w = op_word(text + b, n);
        }
        Tok t = make(static_cast<long long>(b), static_cast<int>(i - b), kind, w);
        t.caps = caps;
        hand(t);
    }
}

void Keep::lbrace(long long off) {
    flush();
    hand(make(off, 1, tk_op, o_lbrace));
}

void Keep::rbrace(long long off) {
    flush();
    hand(make(off, 1, tk_op, o_rbrace));
}

void Keep::semicolon(long long off) {
    flush();
    hand(make(off, 1, tk_op, o_semi));
}

void Keep::colon(long long off, int len) {
    flush();
    hand(make(off, len, tk_op, len == 2 ? o_scope : o_colon));
}

void Keep::lparen(long long off) {
    flush();
    hand(make(off, 1, tk_op, o_lparen));
}

void Keep::rparen(long long off) {
    flush();
    hand(make(off, 1, tk_op, o_rparen));
}

// A literal from its opening quote to past its closing one; a prefix (u8, L, R, u8R ...)
// that stands against the quote begins it.
void Keep::literal(long long off, long long end) {
    long long b = off;
    if (acc_e == off) {
        long long k = off;
        while (k > acc_b && k > off - 3 && is_word(static_cast<unsigned char>(text[k - 1]))) --k;
        std::size_t n = static_cast<std::size_t>(off - k);
        const char* p = text + k;
        static const char* const prefixes[] = {"u8", "u", "U", "L", "R", "u8R", "uR", "UR", "LR", nullptr};
        bool fix = false;
        for (const char* const* q = prefixes; *q && !fix; ++q) fix = std::strlen(*q) == n && std::memcmp(*q, p, n) == 0;
        if (fix && (k == acc_b || !is_word(static_cast<unsigned char>(text[k - 1])))) {
            b = k;
            acc_e = k;
            if (acc_e == acc_b) acc_b = acc_e = -1;
        }
    }
    flush();
    Tok t = make(b, static_cast<int>(end - b), text[off] == '\'' ? tk_chr : tk_str, w_other);
    int last_line = line_of(end > b ? end - 1 : b);
    for (int m = t.line; m < last_line; ++m) lines[static_cast<std::size_t>(m)].lit_end = true;
    for (int m = t.line + 1; m <= last_line; ++m) lines[static_cast<std::size_t>(m)].kind = l_lit;
    hand(t);
}

void Keep::finish() {
    flush();
    if (held) {
        held = false;
        process(pending, nullptr);
    }
    if (tok_line >= 0) {
        line_done(tok_line);
        line_end(tok_line, nullptr);
    }
}

// ---------------------------------------------------------------- tokens, one behind

// A token is read once the token after it is known: some rules look one token ahead.
void Keep::hand(const Tok& t) {
    if (held) process(pending, &t);
    pending = t;
    held = true;
}

void Keep::process(const Tok& t, const Tok* next) {
    nxt = next;
    note(t);
    token(t);
    nxt = nullptr;
}

// The first token after t, on any line (nullptr at the end of the text, or a directive).
const Tok* Keep::after() const { return nxt; }

// The common step of every token: the steps of a new line first, the token's line then.
void Keep::note(const Tok& t) {
    if (t.line != tok_line) {
        if (tok_line >= 0) {
            line_done(tok_line);
            line_end(tok_line, &t);
        }
        for (int m = tok_line + 1; m < t.line; ++m)
            if (lines[static_cast<std::size_t>(m)].kind == l_comment) comment_ref(m);
        tok_line = t.line;
        line_start(t);
    }
    cur.push_back(t);
}

// The line's tokens are all read: its first "=", return or ":" is noted, and a code line
// becomes the last code line.
void Keep::line_done(int n) {
    KeepLine& l = lines[static_cast<std::size_t>(n)];
    for (std::size_t j = 0; j + 1 < cur.size(); ++j) {
        unsigned char w = cur[j].w;
        if (w == o_assign || w == w_return || w == o_colon) {
            l.after_eq = cur[j + 1].byte;
            break;
        }
    }
    if (l.kind == l_code) {
        last.swap(cur);
        last_code = n;
    }
    cur.clear();
}

// ---------------------------------------------------------------- the rules of each frame

namespace {

// The operators after which an operand begins: the first token after one of them, or after
// the opener, begins the operand in progress (wrapped lines are indented from it).
bool begins_operand(unsigned char w) {
    return w == o_lparen || w == o_lbrack || w == o_lbrace || w == o_comma || w == o_assign || w == w_return ||
           w == o_colon || w == o_question || w == o_shl || w == o_andand || w == o_oror;
}

}  // namespace

void Keep::token(const Tok& t) {
    Frame& f = stack.back();
    if (f.kind != f_file && f.cline < 0 && t.line == f.line && t.byte != f.byte) {
        f.cline = t.line;
        f.cbyte = t.byte;
        // A block comment that names the first argument, f(/*size=*/ 4, ...): it begins the
        // first element, and the lines below align under it.
        const char* b = text + lines[static_cast<std::size_t>(t.line)].off;
        int p = f.byte + 1;
        while (p < t.byte && (b[p] == ' ' || b[p] == '\t')) ++p;
        if (p + 1 < t.byte && b[p] == '/' && b[p + 1] == '*') f.cbyte = p;
    }
    // Statements begin where the last one ended; a list's elements and a group's contents
    // begin at the opener (the "," that parts them begins an operand).
    bool list = f.kind == f_brace && (f.sub == s_init || f.sub == s_enum);
    bool starts = (f.kind == f_file || f.kind == f_brace) && !list ? f.stmt < 0 : f.prev.kind == tk_none;
    if (starts) f.nq = 0, f.lt = 0;
    bool in_lt = f.lt > 0 && f.prev.w == o_comma;
    if ((starts || begins_operand(f.prev.w)) && !in_lt) {
        f.op_line = t.line;
        f.op_byte = t.byte;
        if (starts || (f.prev.w != o_andand && f.prev.w != o_oror)) f.cx_line = t.line, f.cx_byte = t.byte;
    }
    if (f.lt > 0 && f.lt <= 4 && (f.prev.w == o_lt || f.prev.w == o_comma)) {
        std::size_t d = f.lt - 1u;
        if (f.prev.w == o_lt) f.la_line[d] = t.line, f.la_byte[d] = t.byte;
        f.le_line[d] = t.line, f.le_byte[d] = t.byte;
    }
    bool lt_up = t.w == o_lt && f.prev.kind == tk_id && f.lt < 15;
    if (lt_up) f.lt += 1;
    if (t.w == o_gt && f.lt > 0) f.lt = static_cast<unsigned char>(f.lt > t.len ? f.lt - t.len : 0);
    if (t.w == o_semi) f.lt = 0;
    if ((starts || f.prev.w == o_comma || (f.kind == f_brace && f.prev.w == o_lbrace)) && !in_lt) {
        f.el_line = t.line;
        f.el_byte = t.byte;
        f.shl_line = -1;
    }
    if (t.w == o_shl && f.shl_line < 0) {
        f.shl_line = t.line;
        f.shl_byte = t.byte;
    }
    // A conditional's "?" waits for its ":" (not Java's wildcard "<?", ", ?").
    if (t.w == o_question && f.prev.w != o_lt && f.prev.w != o_comma && !starts) {
        if (f.nq == 4) {
            for (int j = 1; j < 4; ++j) f.q_line[j - 1] = f.q_line[j], f.q_byte[j - 1] = f.q_byte[j];
            f.nq = 3;
        }
        f.q_line[f.nq] = t.line;
        f.q_byte[f.nq] = t.byte;
        f.nq += 1;
    } else if (t.w == o_colon && f.nq > 0) {
        f.nq -= 1;
    }
    std::size_t depth = stack.size();
    if (f.kind == f_brace && (f.sub == s_init || f.sub == s_enum)) {
        list_token(f, t);
    } else if (f.kind == f_file || f.kind == f_brace) {
        stmt_token(f, t);
    } else {
        group_token(f, t);
    }
    // Angles that a frame of their own follows are not counted with the frame around them.
    if (lt_up && stack.size() > depth && stack.back().kind == f_angle && stack.back().line == t.line &&
        stack.back().byte == t.byte)
        stack[depth - 1].lt -= 1;
}

void Keep::push(unsigned char kind, unsigned char sub, const Tok& t, int ref) {
    Frame fr;
    fr.kind = kind;
    fr.sub = sub;
    fr.open = static_cast<unsigned char>(text[t.off]);
    fr.id = ++frames;
    fr.line = t.line;
    fr.byte = t.byte;
    fr.ref = ref;
    const Frame& up = stack.back();
    fr.pop_line = up.op_line;
    fr.pop_byte = up.op_byte;
    fr.pel_line = up.el_line;
    fr.pel_byte = up.el_byte;
    // A brace's statements take the room a closed brace's left.
    if (kind == f_brace && !spare_seqs.empty()) {
        fr.seq.swap(spare_seqs.back());
        spare_seqs.pop_back();
    }
    stack.push_back(std::move(fr));
}

// "(" or "[": a group; the token before it is kept with it.
void Keep::open_group(Frame& f, const Tok& t) {
    Tok pre = f.prev;
    f.prev = t;
    push(f_paren, s_none, t, t.line);
    stack.back().pre = pre;
}

// ")" or "]": the group ends; its closer is the last token of the level around it.
void Keep::close_group() {
    Frame fr = std::move(stack.back());
    stack.pop_back();
    Frame& f = stack.back();
    Tok closer;
    closer.w = fr.open == '(' ? o_rparen : o_rbrack;
    closer.kind = tk_op;
    closer.ch = fr.open == '(' ? ')' : ']';
    f.prev = closer;
    if (f.kind == f_file || f.kind == f_brace) {
        f.seq.push_back(closer);
        if (fr.ctl.w) {
            f.expect = fr.ctl;
            f.stmt = -1;
        }
        f.lp = true;
        f.lp_lambda = fr.pre.w == o_rbrack;
        f.lp_new = fr.anon_new;
    } else {
        f.lambda = fr.pre.w == o_rbrack;
    }
}

// A token inside parentheses, brackets or template angles.
void Keep::group_token(Frame& f, const Tok& t) {
    unsigned char w = t.w;
    bool init = w == o_lbrace && (f.prev.kind == tk_id || f.prev.w == o_gt);  // T{}, a value
    if (f.kind == f_angle && (w == o_semi || (w == o_lbrace && !init) || w == o_rbrace || w == o_rparen || w == o_rbrack)) {
        // A comparison after all: no template argument list holds these.
        while (stack.back().kind == f_angle) stack.pop_back();
        token(t);
        return;
    }
    if (w == o_lparen || w == o_lbrack) {
        open_group(f, t);
    } else if (w == o_lt && (f.kind == f_angle || (after() && after()->line != t.line && f.prev.kind == tk_id))) {
        // Template arguments: inside angles, or "<" after a name at the end of a line.
        f.prev = t;
        push(f_angle, s_none, t, t.line);
    } else if ((w == o_rparen || w == o_rbrack) && f.kind == f_paren) {
        close_group();
    } else if (f.kind == f_angle && w == o_gt) {
        // ">>" and ">>>" close as many angles as they have characters.
        stack.pop_back();
        for (int k = 1; k < t.len && stack.back().kind == f_angle; ++k) stack.pop_back();
        Frame& g = stack.back();
        g.prev = t;
        Tok gt = t;
        gt.len = 1;  // one closer in the statement, whatever it closed
        if (g.kind == f_file || g.kind == f_brace) g.seq.push_back(gt);
    } else if (w == o_lbrace) {
        unsigned char p = f.prev.w;
        bool body = p == o_rparen || p == o_arrow || p == o_rbrack || p == w_mutable || p == w_const ||
                    p == w_noexcept || p == w_override || (f.lambda && p == o_rparen);
        f.prev = t;
        push(f_brace, body ? s_block : s_init, t, t.line);
    } else if (w == o_rbrace && f.kind == f_paren) {
        // Unbalanced: the parenthesis is closed first.
        stack.pop_back();
        token(t);
    } else {
        f.prev = t;
    }
}

// A token of an initializer or enumerator list: elements separated by commas.
void Keep::list_token(Frame& f, const Tok& t) {
    unsigned char w = t.w;
    if (w == o_rbrace) {
        close_brace();
    } else if (w == o_lbrace && f.sub == s_enum && set->java) {
        // A Java enum constant's class body.
        f.prev = t;
        push(f_brace, s_class, t, t.line);
    } else if (w == o_lbrace) {
        f.prev = t;
        push(f_brace, s_init, t, t.line);
    } else if (w == o_lparen || w == o_lbrack) {
        open_group(f, t);
    } else if (w == o_semi && f.sub == s_enum) {
        // A Java enum's constants end: members follow.
        f.sub = s_class;
        f.stmt = -1;
        f.prev = t;
    } else if (w == o_semi) {
        // No initializer holds a ";": a block handed to a macro, EXPECT_NO_THROW({ ... }).
        f.sub = s_block;
        f.stmt = -1;
        f.prev = t;
    } else {
        if (f.prev.kind == tk_none || f.prev.w == o_lbrace || f.prev.w == o_comma) f.elem = t.line;
        f.prev = t;
    }
}

// A token at a statement level: of the file, a block, a class or a namespace body.
void Keep::stmt_token(Frame& f, const Tok& t) {
    unsigned char w = t.w;
    if (w == o_rbrace) {
        if (f.kind == f_brace) close_brace();
        return;
    }
    const Tok* nx = after();
    if (f.stmt < 0) {
        if (f.expect.w && w != o_lbrace) {
            f.subs.push_back(f.expect);
            f.expect = Ctl();
        }
        f.stmt = t.line;
        f.stmt_toks = 0;
        f.kw = 0;
        f.seq.clear();
        f.attr = w == o_lbrack && nx && nx->w == o_lbrack;
        if (!(w == w_else || w == w_catch || w == w_finally || w == w_while)) f.done.clear();
    }
    f.stmt_toks += 1;
    f.seq.push_back(t);
    // Java's synchronized is a control only before its parenthesis; else it is a modifier.
    if (is_control(w) && (f.stmt_toks == 1 || (w == w_switch && set->java)) &&
        (w != w_synchronized || (nx && nx->w == o_lparen)))
        f.pending = Ctl{w, t.line};
    if (stmt_word(f, t) || stmt_colon(f, t)) return;
    if (w == o_semi) {
        complete(f);
        f.prev = t;
    } else if (w == o_lparen || w == o_lbrack) {
        bool is_new = false, tail = false;
        for (std::size_t j = f.seq.size() - 1; j-- > 0;) {
            const Tok& q = f.seq[j];
            if (q.w == w_new) {
                is_new = true;
                break;
            }
            unsigned char k = q.w;
            if (!(q.kind == tk_id || k == o_dot || k == o_lt || k == o_gt || k == o_comma ||
                  k == o_question || k == o_lbrack || k == o_rbrack))
                tail = true;  // not a type name
        }
        bool anon_new = is_new && !tail && f.seq.size() >= 2 && f.seq[f.seq.size() - 2].w != w_new;
        Ctl ctl;
        if (f.pending.w && w == o_lparen) {
            ctl = f.pending;
            f.pending = Ctl();
        }
        open_group(f, t);
        stack.back().anon_new = anon_new;
        stack.back().ctl = ctl;
    } else if (w == o_lt && (f.prev.w == w_template || (nx && nx->line != t.line && f.prev.kind == tk_id) ||
                             f.prev.kind == tk_none ||
                             (t.byte == lines[static_cast<std::size_t>(t.line)].body && f.stmt != t.line))) {
        f.prev = t;
        push(f_angle, s_none, t, t.line);
    } else if (w == o_lbrace) {
        open_brace(f, t);
    } else {
        if (w == o_assign && f.prev.w != w_operator) f.kw |= kw_assign;
        f.prev = t;
    }
}

// The keywords of a statement: bodies that come next, case labels, declarations. True when
// the token has been dealt with.
bool Keep::stmt_word(Frame& f, const Tok& t) {
    unsigned char w = t.w;
    const Tok* nx = after();
    if (w == w_else) {
        f.expect = Ctl{w_else, t.line};
        f.stmt = -1;
        return true;
    }
    if ((w == w_do || w == w_try || w == w_finally) && f.stmt_toks == 1) {
        if (w == w_try && nx && nx->w == o_lparen) {
            f.pending = Ctl{w_try, t.line};
        } else {
            f.expect = Ctl{w, t.line};
            f.stmt = -1;
            return true;
        }
    }
    // A case label in a switch's braces, or as the body of a switch without them.
    bool in_switch = f.sub == s_switch || (!f.subs.empty() && f.subs.back().w == w_switch);
    if ((w == w_case || (w == w_default && nx && (nx->w == o_colon || nx->w == o_arrow))) && in_switch &&
        f.stmt_toks == 1)
        f.in_case = true;
    if (w == w_class || w == w_struct || w == w_union || w == w_interface || w == w_record) f.kw |= kw_class;
    if (w == w_enum) f.kw |= kw_enum;
    if (w == w_namespace) f.kw |= kw_namespace;
    if (w == w_extern && nx && nx->kind == tk_str) f.kw |= kw_extern;
    return false;
}

// The colons that end a label, and the arrow of a Java case: the statement ends there.
bool Keep::stmt_colon(Frame& f, const Tok& t) {
    unsigned char w = t.w;
    if (w == o_colon && f.in_case && f.sub != s_switch) {
        // switch (x) case 1: ...: the labelled statement is the switch's body.
        f.in_case = false;
    } else if (w == o_colon && f.in_case) {
        f.in_case = false;
        f.case_line = f.stmt;
    } else if (w == o_arrow && f.in_case && set->java) {
        f.in_case = false;
        f.case_line = -1;
        f.expect = Ctl{w_case, f.stmt};
    } else if (w == o_colon && f.stmt_toks == 2 && is_access_word(f.prev.w) && f.sub == s_class) {
    } else if (w == o_colon && f.stmt_toks == 3 && (f.prev.w == w_slots || f.prev.w == w_qslots)) {
        f.stmt = -1;
        return true;
    } else if (w == o_colon && f.stmt_toks == 2 && f.prev.kind == tk_id &&
               (f.sub == s_block || f.sub == s_switch) && !set->java) {
    } else {
        return false;
    }
    f.stmt = -1;
    f.prev = t;
    return true;
}

// "{" at a statement level: a control's body, a block, a lambda's body, a class, namespace
// or enum body, an initializer list.
namespace {

// The statement's tokens end in a trailing return type, ") -> T": a body comes, not a T{}.
bool returns_type(const std::vector<Tok>& q) {
    std::size_t j = q.size();
    if (j > 0 && q[j - 1].w == o_lbrace) --j;  // the brace itself
    while (j > 0 && (q[j - 1].kind == tk_id || q[j - 1].w == o_scope || q[j - 1].w == o_lt || q[j - 1].w == o_gt ||
                     q[j - 1].w == o_star || q[j - 1].w == o_amp || q[j - 1].w == o_comma))
        --j;
    return j >= 2 && q[j - 1].w == o_arrow && q[j - 2].w == o_rparen;
}

}  // namespace

void Keep::open_brace(Frame& f, const Tok& t) {
    const Tok& prev = f.prev;
    unsigned char p = prev.w;
    bool at_start = t.byte == lines[static_cast<std::size_t>(t.line)].body;
    bool java = set->java;
    Ctl ctl;
    unsigned char sub;
    int ref = t.line;
    bool word = prev.kind == tk_id || prev.kind == tk_num;
    if (f.expect.w) {
        ctl = f.expect;
        f.expect = Ctl();
        sub = ctl.w == w_switch ? s_switch : s_block;
        if (!at_start) ref = ctl.line;
    } else if (f.stmt == t.line && f.stmt_toks == 1) {
        sub = s_block;
        ctl = Ctl{e_block, t.line};
    } else if (p == o_rbrack && java) {
        sub = s_init;
    } else if (p == o_rbrack || p == o_arrow || p == w_mutable || (p == o_rparen && f.lp && f.lp_lambda)) {
        sub = s_block;  // a lambda's body
    } else if (p == o_rparen && f.lp && f.lp_new) {
        sub = s_class;  // an anonymous class
    } else if (((f.kw & kw_assign) && p != o_rparen && p != w_const && p != w_override && p != w_final &&
                p != w_noexcept && p != w_mutable) ||
               p == o_assign || p == w_return || p == o_lparen || p == o_comma || p == o_lbrace || p == o_question ||
               p == o_lbrack || p == o_shl || p == o_colon) {
        sub = s_init;
    } else if (f.kw & (kw_namespace | kw_extern | kw_enum | kw_class)) {
        sub = f.kw & kw_namespace ? s_ns : f.kw & kw_extern ? s_extern : f.kw & kw_enum ? s_enum : s_class;
        if (!at_start) ref = f.stmt;
    } else if ((word || prev.ch == '>') &&
               p != w_const && p != w_override && p != w_final && p != w_noexcept && p != w_mutable &&
               p != w_volatile && p != w_try && !java &&
               (!f.lp || f.stmt_toks < 3 ||
                ((f.nq > 0 || (!f.seq.empty() && f.seq[0].w == w_return)) && !returns_type(f.seq)))) {
        // Type{...}, member_{v}; after a closed parenthesis only in a return or a conditional
        // (else it is a body: auto f() -> T {)
        sub = s_init;
    } else {
        sub = s_block;
        if (!at_start) ref = f.stmt;
        if (java && f.kind == f_brace && f.sub == s_class && word && !f.lp) sub = s_class;
    }
    if (ref < 0) ref = t.line;
    bool anon = sub == s_class && p == o_rparen && f.lp && f.lp_new;
    int outer = f.stmt;
    f.prev = t;
    push(f_brace, sub, t, ref);
    Frame& fr = stack.back();
    fr.ctl = ctl;
    fr.outer = outer;
    fr.anon = anon;
}

// "}" of a brace frame: a control's body, a function body, a namespace or a Java type body
// completes the statement around it; a C++ class or an initializer does not ("};", "} x;").
void Keep::close_brace() {
    Frame fr = std::move(stack.back());
    stack.pop_back();
    if (fr.seq.capacity() > 0 && spare_seqs.size() < 64) {
        spare_seqs.emplace_back();
        spare_seqs.back().swap(fr.seq);
        spare_seqs.back().clear();
    }
    Frame& f = stack.back();
    Tok closer;
    closer.kind = tk_op;
    closer.w = o_rbrace;
    closer.ch = '}';
    f.prev = closer;
    if (f.kind != f_file && f.kind != f_brace) return;
    if (fr.ctl.w) {
        f.stmt = -1;
        complete(f, fr.ctl);
    } else if (set->java && (fr.sub == s_class || fr.sub == s_enum) && !fr.anon && fr.outer >= 0) {
        complete(f);
    } else if ((fr.sub == s_block || fr.sub == s_ns || fr.sub == s_extern) && fr.outer >= 0) {
        // A lambda assigned: the statement goes on to its ";".
        if (fr.sub == s_block && f.stmt >= 0 && (f.kw & kw_assign)) return;
        complete(f);
    }
}

// The statement ends: the single-statement bodies in progress end with it, innermost first,
// for an else, catch, finally or the while of a do to find.
void Keep::complete(Frame& f, Ctl first) {
    f.done.clear();
    if (first.w) f.done.push_back(first);
    if (!first.w || first.w != w_do)
        while (!f.subs.empty()) {
            f.done.push_back(f.subs.back());
            f.subs.pop_back();
        }
    f.stmt = -1;
    f.kw = 0;
    f.pending = Ctl();
}

// ---------------------------------------------------------------- conditionals

// #if saves the state; #else and #elif start again from it, keeping the state at the end of
// the first branch; #endif takes that state (unless the first branch was #if 0).
void Keep::preproc(int what) {
    if (what == pp_if || what == pp_if0) {
        Cond c;
        c.at_if = stack;
        c.zero = what == pp_if0;
        c.early = last_code < 0;
        conds.push_back(std::move(c));
        return;
    }
    if (conds.empty()) return;
    Cond& c = conds.back();
    if (what == pp_else || what == pp_else0) {
        if (!c.has_end && !c.zero) {
            c.first_end = stack;
            c.has_end = true;
        }
        if (what == pp_else0) c.zero = true;
        else if (c.zero) c.zero = false;
        stack = c.at_if;
    } else {
        if (c.has_end) stack = std::move(c.first_end);
        conds.pop_back();
    }
}

}  // namespace indro
