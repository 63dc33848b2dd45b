// The keep layout's line steps. At the first token of each line the line-start step records
// the line's role, its group and its candidate columns, each relative to an earlier line; at
// the end of a line the line-end step ends the statements that end without a ";" (an
// annotation, a template head, an attribute, a macro call).
#include <algorithm>
#include <cstring>

#include "keep.h"

namespace indro {

namespace {

enum GroupKind : unsigned char {
    g_pclose, g_arg, g_case, g_access, g_argc, g_iclose, g_close, g_elemc, g_obrace, g_hbrace, g_else, g_label,
    g_sub, g_casebody, g_top, g_body, g_cont
};

bool same_text(const char* text, const Tok& a, const Tok& b) {
    return a.len == b.len && std::memcmp(text + a.off, text + b.off, a.len) == 0;
}

bool closer_of(const Tok& t) { return t.w == o_rparen || t.w == o_rbrack || (t.w == o_gt && t.len <= 2); }

// A Java keyword that a list of types follows: throws, extends, implements, permits.
bool lists_types(const Tok& t) {
    return t.w == w_throws || t.w == w_extends || t.w == w_implements || t.w == w_permits;
}

// The roles whose lines a string may stand under.
bool wraps(unsigned char role) {
    return role == r_arg || role == r_arg_c || role == r_argc || role == r_cont || role == r_elem || role == r_elemc;
}

}  // namespace

// The group of the lines keyed by what and key: a frame (the kinds up to g_body, which adds
// the frame's sub), a line (g_sub, g_casebody, g_cont), the file; the other kinds are one
// line's own.
int Keep::group(unsigned char what, int key) {
    int* slot;
    if (what <= g_access || what == g_body) {
        std::size_t id = static_cast<std::size_t>(what == g_body ? key / 8 : key);
        if (id >= frame_groups.size()) frame_groups.resize(id + 64, FrameGroups());
        int k = what == g_body ? (key % 8 == s_enum ? 4 : 5) : what - g_pclose;
        slot = &frame_groups[id].g[k];
    } else if (what == g_sub || what == g_casebody || what == g_cont) {
        std::size_t l = static_cast<std::size_t>(key) * 3 + (what == g_sub ? 0 : what == g_casebody ? 1 : 2);
        if (l >= line_groups.size()) line_groups.resize(lines.size() * 3 + 3, -1);
        slot = &line_groups[l];
    } else if (what == g_top || what == g_obrace || what == g_hbrace) {
        slot = &file_groups[what == g_top ? 1 : what == g_obrace ? 0 : 2];
    } else {
        return group_count++;
    }
    if (*slot < 0) *slot = group_count++;
    return *slot;
}

namespace {

// A line too long for a byte in a c_tok candidate: no candidate under its tokens.
bool too_long(const std::vector<KeepLine>& lines, unsigned char how, int line) {
    return how == c_tok && line >= 0 && lines[static_cast<std::size_t>(line)].end - lines[static_cast<std::size_t>(line)].off >= (1 << 24);
}

}  // namespace

// 1 for a name in capitals with a part BEGIN (FT_BEGIN_HEADER, BOOST_HANA_NAMESPACE_BEGIN,
// __BEGIN_DECLS), -1 for one with a part END, else 0: alone on its line, such a macro opens
// or closes a scope as extern "C" { and } do.
int Keep::scope_macro(const Tok& t) const {
    if (t.kind != tk_id || !t.caps) return 0;
    const char* p = text + t.off;
    const char* e = p + t.len;
    while (p < e) {
        const char* q = p;
        while (q < e && *q != '_') ++q;
        std::size_t n = static_cast<std::size_t>(q - p);
        if (n == 5 && std::memcmp(p, "BEGIN", 5) == 0) return 1;
        if (n == 3 && std::memcmp(p, "END", 3) == 0) return -1;
        p = q + 1;
    }
    return 0;
}

// Line n's text begins with the name t.
bool Keep::begins_with(int n, const Tok& t) const {
    const KeepLine& l = lines[static_cast<std::size_t>(n)];
    const char* b = text + l.off + l.body;
    std::size_t room = static_cast<std::size_t>(l.end - l.off - l.body);
    if (room < t.len || std::memcmp(b, text + t.off, t.len) != 0) return false;
    if (room == t.len) return true;
    char ch = b[t.len];
    return !(ch == '_' || (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9'));
}

void Keep::cand(unsigned char name, unsigned char how, int line, int k) {
    if (!too_long(lines, how, line)) cs.push_back(Cand{name, how, line, k});
}

void Keep::extra(unsigned char how, int line, int k) {
    if (!too_long(lines, how, line)) es.push_back(Cand{n_extra, how, line, k});
}

Frame& Keep::stmt_frame() {
    for (std::size_t k = stack.size(); k-- > 0;)
        if (stack[k].kind == f_file || stack[k].kind == f_brace) return stack[k];
    return stack[0];
}

// The line-start step: the role, group and candidates of the line that t begins, kept when
// the line is code.
void Keep::line_start(const Tok& t) {
    cs.clear();
    es.clear();
    Placing s;
    Frame& f = stack.back();
    if (f.kind == f_paren || f.kind == f_angle) {
        start_group(f, t, s);
    } else if (!start_list(f, t, s) && !(f.stmt < 0 && start_label(f, t, s))) {
        start_cont(f, t, s);
    }
    KeepLine& l = lines[static_cast<std::size_t>(t.line)];
    l.first = t.w;
    // A string that goes on a string of the line above stands under it.
    if (wraps(s.role) && t.kind == tk_str && last_code >= 0 && !last.empty() && last[0].kind == tk_str) {
        int ls = lines[static_cast<std::size_t>(last_code)].placing;
        if (ls >= 0 && wraps(placings[static_cast<std::size_t>(ls)].role)) s.str_al = last_code;
    }
    if (l.kind != l_code) return;
    // A statement inside conditionals opened in its block may stand a level right for each
    // of them, where the file does so (Resolver::prepare). Conditionals opened before the
    // first code line (an include guard, a wrapper of the whole file) do not count.
    if (s.role == r_stmt && !cs.empty()) {
        int d = 0;
        for (const Cond& c : conds)
            d += !c.early && c.at_if.size() == stack.size() && c.at_if.back().id == stack.back().id;
        if (d > 0) es.push_back(Cand{n_ifgroup, c_abs, -1, d * set->indent});
    }
    // Decision: in text that does not balance, a candidate may be relative to the line itself
    // (a "}" that closes nothing); it counts from column 0 instead, so that a line's column
    // never depends on itself. Such extras are dropped.
    for (Cand& c : cs)
        if (c.how != c_abs && c.line >= t.line) c = Cand{c.name, c_abs, 0, c.how == c_off && c.k > 0 ? c.k : 0};
    es.erase(std::remove_if(es.begin(), es.end(), [&](const Cand& c) { return c.how != c_abs && c.line >= t.line; }), es.end());
    if (s.stmt >= t.line) s.stmt = -1;
    s.line = t.line;
    s.c0 = static_cast<int>(pool.size());
    s.cn = static_cast<int>(cs.size());
    pool.insert(pool.end(), cs.begin(), cs.end());
    s.e0 = static_cast<int>(pool.size());
    s.en = static_cast<int>(es.size());
    pool.insert(pool.end(), es.begin(), es.end());
    l.placing = static_cast<int>(placings.size());
    placings.push_back(s);
}

// A line inside parentheses, brackets or angles: a closer, a new element (an argument), or
// the rest of an element.
void Keep::start_group(Frame& f, const Tok& t, Placing& s) {
    int w = set->indent;
    int ref = f.line;
    const Frame& sf = stmt_frame();
    int stmt = sf.stmt >= 0 ? sf.stmt : f.line;
    unsigned char p = f.prev.w;
    if (closer_of(t)) {
        cand(n_pclose0, c_off, ref, 0);
        cand(n_pclose_al, c_tok, f.line, f.byte);
        if (stmt != ref) cand(n_pclose_st, c_off, stmt, 0);
        cand(n_pclosew, c_off, ref, w);
        // A comment before the closer on its line: the line stands as the elements do.
        if (t.byte != lines[static_cast<std::size_t>(t.line)].body && last_code >= 0) {
            extra(c_line, last_code, 0);
            if (f.elem >= 0) extra(c_line, f.elem, 0);
        }
        s.role = r_pclose;
        s.group = group(g_pclose, f.id);
    } else if (f.prev.kind == tk_none || p == o_lparen || p == o_comma || p == o_lbrack || p == o_lt || p == o_semi ||
               t.w == o_comma) {
        if (set->cont) cand(n_argset, c_off, ref, set->cont);
        if (f.cline >= 0) cand(n_arg_al, c_tok, f.cline, f.cbyte);
        cand(n_arg2, c_off, ref, 2 * w);
        cand(n_arg1, c_off, ref, w);
        if (stmt != ref) {
            cand(n_arg2s, c_off, stmt, 2 * w);
            cand(n_arg1s, c_off, stmt, w);
        }
        opener_extras();
        if (f.elem >= 0 && f.elem != t.line) {
            extra(c_line, f.elem, 0);
            // Leading commas: what follows the "," under the element above.
            const Tok* nx = after();
            if (t.w == o_comma && nx && nx->line == t.line)
                extra(c_tok, f.elem, tok_k(lines[static_cast<std::size_t>(f.elem)].body, -std::min(nx->byte - t.byte, 64)));
        }
        operand_extras(f, t, true);
        angle_extras(f, t, 0);
        s.stmt = stmt;
        s.role = f.cline >= 0 ? r_arg_c : r_arg;
        s.group = group(g_arg, f.id);
        f.elem = t.line;
    } else {
        int base = f.elem >= 0 ? f.elem : f.line;
        cand(n_argc1, c_off, base, w);
        cand(n_argc2, c_off, base, 2 * w);
        cand(n_argc0, c_off, base, 0);
        if (f.cline >= 0) cand(n_argc_al, c_tok, f.cline, f.cbyte);
        if (last_code >= 0) extra(c_line, last_code, 0);
        cont_extras(t);
        operand_extras(f, t, false);
        angle_extras(f, t, 0);
        s.stmt = stmt;
        s.role = r_argc;
        s.group = group(g_argc, t.line);
    }
}

// A closing brace, or a line of an initializer or enumerator list. False for other lines.
bool Keep::start_list(Frame& f, const Tok& t, Placing& s) {
    int w = set->indent;
    bool list = f.kind == f_brace && (f.sub == s_init || f.sub == s_enum);
    if (t.w == o_rbrace && list) {
        // The closer of a list inside a list is a family of its own: generated tables close
        // their statements' lists a level in and the lists nested in them flush, or the reverse.
        const Frame* up = stack.size() >= 2 ? &stack[stack.size() - 2] : nullptr;
        bool nested = up && up->kind == f_brace && (up->sub == s_init || up->sub == s_enum);
        cand(nested ? n_nclose0 : n_iclose0, c_off, f.ref, 0);
        cand(nested ? n_nclosew : n_iclosew, c_off, f.ref, w);
        if (f.cline >= 0) extra(c_tok, f.cline, f.cbyte);
        brace_extras(f, t, true);
        s.role = r_iclose;
        s.group = group(g_iclose, t.line);
        return true;
    }
    const Tok* nx = after();
    if ((t.w == o_rbrace || (f.macro && scope_macro(t) < 0 && (!nx || nx->line != t.line))) && f.kind == f_brace) {
        cand(n_close, c_off, f.ref, 0);
        brace_extras(f, t, true);
        // An anonymous class begun on a wrapped line may close at its statement's column.
        if (f.anon && f.outer >= 0 && f.outer != f.ref) extra(c_off, f.outer, 0);
        s.role = r_close;
        s.group = group(g_close, t.line);
        return true;
    }
    if (!list) return false;
    unsigned char p = f.prev.w;
    // A new element; also a line that begins with the name the element line above began
    // with (X(a, 1) / X(b, 2) tables of macro calls), where that call was wrapped too.
    if (f.prev.kind == tk_none || p == o_lbrace || p == o_comma || p == o_semi || t.w == o_comma ||
        (last_code >= 0 && !last.empty() && t.kind == tk_id && same_text(text, last[0], t) && f.elem == last_code) ||
        (p == o_rparen && t.kind == tk_id && f.elem >= 0 && f.elem != last_code && begins_with(f.elem, t))) {
        if (f.cline >= 0) cand(n_init_al, c_tok, f.cline, f.cbyte);
        s.group = body_ref(f);
        brace_extras(f, t, false);
        s.role = r_elem;
    } else {
        int base = f.elem >= 0 ? f.elem : f.ref;
        cand(n_elemc1, c_off, base, w);
        cand(n_elemc2, c_off, base, 2 * w);
        if (last_code >= 0) extra(c_line, last_code, 0);
        if (last_code >= 0) cont_extras(t);
        operand_extras(f, t, false);
        s.role = r_elemc;
        s.group = group(g_elemc, t.line);
    }
    return true;
}

// A line that begins a statement: a case or access label, a brace after a control, an
// else, a goto label, or a statement of its block. Always true.
bool Keep::start_label(Frame& f, const Tok& t, Placing& s) {
    int w = set->indent;
    const Tok* nx = after();
    unsigned char next = nx && nx->line == t.line ? nx->w : static_cast<unsigned char>(w_other);
    bool near = nx && nx->line == t.line;
    unsigned char tw = t.w;
    if ((tw == w_case || tw == w_default) && f.sub == s_switch && (tw == w_case || next == o_colon || next == o_arrow)) {
        cand(n_case1, c_off, f.ref, w);
        cand(n_case0, c_off, f.ref, 0);
        if (w == 2 || w == 4) cand(n_caseh, c_off, f.ref, w / 2);
        s.role = r_case;
        s.group = group(g_case, f.id);
        return true;
    }
    if ((tw == w_case || (tw == w_default && next == o_colon)) && f.expect.w == w_switch && f.sub != s_switch) {
        // The label of a switch without braces stands at the switch's column.
        cand(n_else, c_off, f.expect.line, 0);
        s.role = r_else;
        s.group = group(g_else, t.line);
        return true;
    }
    if (is_access_word(tw) && f.sub == s_class && near && (next == o_colon || next == w_slots || next == w_qslots) &&
        !set->java) {
        cand(n_acc0, c_off, f.ref, 0);
        cand(n_acc1, c_off, f.ref, 1);
        cand(n_acch, c_off, f.ref, w / 2);
        cand(n_accw, c_off, f.ref, w);
        s.role = r_access;
        s.group = group(g_access, f.id);
        return true;
    }
    if (tw == o_lbrace && f.expect.w) {
        cand(n_brace0, c_off, f.expect.line, 0);
        cand(n_brace1, c_off, f.expect.line, w);
        cand(n_braceh, c_off, f.expect.line, w / 2 > 1 ? w / 2 : 1);
        s.role = r_obrace;
        s.group = group(g_obrace, 0);
        return true;
    }
    if (tw == w_else || tw == w_catch || tw == w_finally || (tw == w_while && !f.done.empty() && f.done[0].w == w_do)) {
        Ctl m = match_done(f, tw);
        if (m.w) {
            cand(n_else, c_off, m.line, 0);
            s.role = r_else;
            s.group = group(g_else, t.line);
            return true;
        }
    }
    s.group = body_ref(f);
    s.role = r_stmt;
    if (f.stmt < 0 && !f.expect.w && f.subs.empty() && f.case_line < 0) brace_extras(f, t, false);
    if (t.kind == tk_id && near && next == o_colon && tw != w_default && tw != w_case && f.kind == f_brace &&
        (f.sub == s_block || f.sub == s_switch) && !set->java) {
        Cand first = cs[0];
        cs.insert(cs.begin(), Cand{n_label0, c_abs, 0, 0});
        if (first.how == c_off) first.k -= w;
        first.name = n_labelm;
        cs.push_back(first);
        s.role = r_label;
        s.group = group(g_label, t.line);
    }
    return true;
}

// A line inside a statement in progress: a brace on its own line, a wrapped line, or a
// declarator under the words before it.
void Keep::start_cont(Frame& f, const Tok& t, Placing& s) {
    int w = set->indent;
    int stmt = f.stmt;
    // The brace of a declaration's body (a function, a class) is a family of its own: GNU
    // code puts those at their header's column and a control's one level in.
    if (t.w == o_lbrace) {
        cand(n_hbrace0, c_off, stmt, 0);
        cand(n_hbrace1, c_off, stmt, w);
        cand(n_hbraceh, c_off, stmt, w / 2 > 1 ? w / 2 : 1);
        s.role = r_hbrace;
        s.group = group(g_hbrace, 0);
        return;
    }
    int w2 = set->cont ? set->cont : 2 * w;
    if (set->java && !set->cont) {
        cand(n_cont1, c_off, stmt, w);
        cand(n_cont2, c_off, stmt, w2);
    } else {
        cand(n_cont2, c_off, stmt, w2);
        cand(n_cont1, c_off, stmt, w);
    }
    if (w2 != 2 * w) cand(n_cont2x, c_off, stmt, 2 * w);
    if (w >= 4) cand(n_conth, c_off, stmt, w / 2);
    // (Not after a Java class, interface or enum name: extends, implements and permits wrap.)
    bool decl = !f.seq.empty() && t.kind == tk_id && !(set->java && (f.kw & (kw_class | kw_enum)));
    for (const Tok& q : f.seq)
        if (!(q.kind == tk_id || q.w == o_star || q.w == o_amp || q.w == o_scope)) decl = false;
    // Modifiers or a return type on a line of their own: the declarator stands under them.
    if (decl)
        cs.insert(cs.begin(), Cand{n_decl0, c_off, stmt, 0});
    else
        cand(n_cont0, c_off, stmt, 0);
    s.role = decl ? r_decl : r_cont;
    s.group = group(g_cont, stmt);
    s.stmt = stmt;
    if (last_code >= 0 && last_code != stmt) {
        extra(c_line, last_code, 0);
        // Under a wrapped "name =": two levels right of it.
        if (!last.empty() && last.back().w == o_assign) extra(c_off, last_code, 2 * w);
        // A declaration's words wrapped as a staircase (typedef / type / name; attribute
        // macros / return type / name): a name two levels right of the wrapped name above.
        if (!last.empty() && last.back().kind == tk_id && t.kind == tk_id && last_code > stmt)
            extra(c_off, last_code, 2 * w);
    }
    if (last_code >= 0) cont_extras(t);
    operand_extras(f, t, false);
    angle_extras(f, t, 0);
    // A new element after ",": under the element before it, however many lines that took
    // (a constructor's initializers).
    if (f.prev.w == o_comma && f.el_line >= 0 && f.el_line != stmt && f.el_line < t.line)
        extra(c_tok, f.el_line, f.el_byte);
    int eq = lines[static_cast<std::size_t>(stmt)].after_eq;
    if (eq >= 0) extra(c_tok, stmt, eq);
}

// The columns a wrapped line may keep from the code line above: after a leading operator,
// under the same operator, after its first "=", return, "<<" or "(", and under what follows
// each of its opening brackets.
void Keep::cont_extras(const Tok& t) {
    const std::vector<Tok>& pt = last;
    if (pt.empty()) return;
    unsigned char w0 = pt[0].w;
    if (pt.size() > 1 &&
        (w0 == o_colon || w0 == o_comma || w0 == o_question || w0 == o_andand || w0 == o_oror || w0 == o_plus ||
         w0 == o_minus || w0 == o_shl || w0 == o_assign || w0 == o_pipe || w0 == o_amp || w0 == o_star ||
         w0 == o_dot || w0 == o_arrow))
        extra(c_tok, last_code, pt[1].byte);
    for (std::size_t j = 1; j < pt.size(); ++j)
        if (pt[j].kind == tk_op && same_text(text, pt[j], t)) {
            extra(c_tok, last_code, pt[j].byte);
            break;
        }
    // A string that goes on the strings of the line above: under one of them.
    if (t.kind == tk_str)
        for (std::size_t j = 1; j < pt.size(); ++j)
            if (pt[j].kind == tk_str) extra(c_tok, last_code, pt[j].byte);
    for (std::size_t j = 0; j + 1 < pt.size(); ++j) {
        unsigned char q = pt[j].w;
        if (q == o_assign || q == w_return || q == o_shl || q == o_lparen) {
            extra(c_tok, last_code, pt[j + 1].byte);
            break;
        }
    }
    // Java's throws, extends and implements: the types listed under the first of them, a
    // clause under the clause above (implements under extends).
    if (set->java)
        for (std::size_t j = 0; j < pt.size(); ++j)
            if (lists_types(pt[j])) {
                if (j + 1 < pt.size()) extra(c_tok, last_code, pt[j + 1].byte);
                if (lists_types(t)) extra(c_tok, last_code, pt[j].byte);
            }
    opener_extras();
}

// The columns a wrapped line may keep from the operand it continues: two levels right of
// the operand in progress in frame f (new_elem: of the operands around f's opener, as long
// as their openers stand on the opener's line), and a ":" under the "?" it completes.
void Keep::operand_extras(const Frame& f, const Tok& t, bool new_elem) {
    int w2 = 2 * set->indent;
    if (t.w == o_colon && t.len == 1 && f.nq > 0 && f.q_line[f.nq - 1] < t.line)
        extra(c_tok, f.q_line[f.nq - 1], f.q_byte[f.nq - 1]);
    if (t.w == o_shl && f.shl_line >= 0 && f.shl_line < t.line) extra(c_tok, f.shl_line, f.shl_byte);
    // A "?" two levels right of the whole condition it ends, "a &&\n b" and all.
    if (t.w == o_question && f.cx_line >= 0 && f.cx_line < t.line) {
        extra(c_tok, f.cx_line, tok_k(f.cx_byte, w2));
        // A chain "c1 ? a\n : c2\n ? b": two levels right of the ":" that begins c2's line.
        if (lines[static_cast<std::size_t>(f.cx_line)].first == o_colon) extra(c_off, f.cx_line, w2);
    }
    if (!new_elem) {
        if (f.op_line >= 0 && f.op_line < t.line) extra(c_tok, f.op_line, tok_k(f.op_byte, w2));
        if (f.el_line >= 0 && f.el_line < t.line && (f.el_line != f.op_line || f.el_byte != f.op_byte))
            extra(c_tok, f.el_line, tok_k(f.el_byte, w2));
        return;
    }
    around_extras(f, t, w2);
}

// The columns off the operands and elements around frame f's opener, as long as the
// openers around stand on its line: f(g(h(\n args.
void Keep::around_extras(const Frame& f, const Tok& t, int k) {
    const Frame* g = &f;
    for (std::size_t j = stack.size() - 1, n = 0; n < 3; ++n) {
        if (g->pop_line >= 0 && g->pop_line < t.line) extra(c_tok, g->pop_line, tok_k(g->pop_byte, k));
        if (g->pel_line >= 0 && g->pel_line < t.line && (g->pel_line != g->pop_line || g->pel_byte != g->pop_byte))
            extra(c_tok, g->pel_line, tok_k(g->pel_byte, k));
        if (j > 0) angle_extras(stack[j - 1], t, k, g->line);
        if (j == 0 || stack[j - 1].kind == f_file || stack[j - 1].kind == f_brace || stack[j - 1].line != g->line) break;
        g = &stack[--j];
    }
}

// A brace opened inside parentheses (a lambda's body, a block handed to a macro, an
// initializer): its lines may stand a level right of the operands around it (an
// initializer's also two), its closer under them.
void Keep::brace_extras(const Frame& f, const Tok& t, bool closer) {
    if (f.kind != f_brace || stack.size() < 2) return;
    const Frame& up = stack[stack.size() - 2];
    if (up.kind != f_paren && up.kind != f_angle) return;
    around_extras(f, t, closer ? 0 : set->indent);
    // An initializer's elements as a call's arguments: two levels right of the operands.
    if (!closer && f.sub == s_init) around_extras(f, t, 2 * set->indent);
}

// Inside template arguments that frame f holds without frames of their own (their "<" did
// not end its line): k columns right of the first argument and of the argument in progress;
// with k 0, under them and two levels right of them. With on, only for arguments begun on
// line on (the line of an opener inside them).
void Keep::angle_extras(const Frame& f, const Tok& t, int k, int on) {
    if (f.lt == 0 || f.lt > 4) return;
    std::size_t d = f.lt - 1u;
    int w2 = 2 * set->indent;
    if (on >= 0 && f.la_line[d] != on) return;
    if (f.la_line[d] >= 0 && f.la_line[d] < t.line) {
        if (k == 0) extra(c_tok, f.la_line[d], f.la_byte[d]);
        extra(c_tok, f.la_line[d], tok_k(f.la_byte[d], k ? k : w2));
    }
    if (f.le_line[d] >= 0 && f.le_line[d] < t.line) {
        if (k == 0) extra(c_tok, f.le_line[d], f.le_byte[d]);
        extra(c_tok, f.le_line[d], tok_k(f.le_byte[d], k ? k : w2));
    }
}

// Under what follows each opening bracket of the code line above.
void Keep::opener_extras() {
    if (last_code < 0) return;
    for (std::size_t j = 0; j + 1 < last.size(); ++j) {
        unsigned char q = last[j].w;
        if (q == o_lparen || q == o_lbrack || q == o_lbrace || q == o_lt) extra(c_tok, last_code, last[j + 1].byte);
    }
}

// The candidates of a statement that begins in frame f, and its group: a single-statement
// body, a case's statements, the file's, or the body of f by what f is.
int Keep::body_ref(Frame& f) {
    int w = set->indent;
    if (f.expect.w) {
        cand(n_sub, c_off, f.expect.line, w);
        return group(g_sub, f.expect.line);
    }
    if (!f.subs.empty()) {
        cand(n_sub, c_off, f.subs.back().line, w);
        return group(g_sub, f.subs.back().line);
    }
    if (f.case_line >= 0) {
        cand(n_casebody, c_off, f.case_line, w);
        cand(n_casebody0, c_off, f.case_line, 0);
        // Labels half a level in: the statements a level right of the switch.
        if (w >= 4) cand(n_casebodyh, c_off, f.case_line, w - w / 2);
        return group(g_casebody, f.case_line);
    }
    if (f.kind == f_file) {
        cand(n_top, c_abs, 0, 0);
        cand(n_topw, c_abs, 0, w);
        cand(n_top2w, c_abs, 0, 2 * w);
        return group(g_top, 0);
    }
    int r = f.ref;
    unsigned char sub = f.sub;
    if (sub == s_ns || sub == s_extern) {
        unsigned char n0 = sub == s_ns ? n_ns0 : n_extern0;
        cand(n0, c_off, r, 0);
        cand(static_cast<unsigned char>(n0 + 1), c_off, r, w);
    } else if (sub == s_init || sub == s_enum) {
        unsigned char n1 = sub == s_init ? n_init1 : n_enum1;
        cand(n1, c_off, r, w);
        cand(static_cast<unsigned char>(n1 + 1), c_off, r, 2 * w);
        cand(static_cast<unsigned char>(n1 + 2), c_off, r, 0);
        if (w >= 4) cand(static_cast<unsigned char>(n1 + 3), c_off, r, w / 2);
    } else {
        unsigned char n1 = sub == s_class ? n_class1 : n_block1;
        cand(n1, c_off, r, w);
        if (w != 4 && w < 8) cand(static_cast<unsigned char>(n1 + 1), c_off, r, 4);
        if (w >= 4) cand(static_cast<unsigned char>(n1 + 2), c_off, r, w / 2);
    }
    return group(static_cast<unsigned char>(g_body + 0), f.id * 8 + sub);
}

// The control entry that an else, catch, finally or a do's while at the start of a line
// belongs to: the innermost that the last statement completed. The entries outside it are
// still open around the else's body.
Ctl Keep::match_done(Frame& f, unsigned char w) {
    for (std::size_t j = 0; j < f.done.size(); ++j) {
        unsigned char e = f.done[j].w;
        bool hit = w == w_else ? e == w_if : w == w_while ? e == w_do : e == w_try || e == w_catch;
        if (!hit) continue;
        Ctl m = f.done[j];
        if (w != w_while)
            for (std::size_t k = f.done.size(); k-- > j + 1;) f.subs.push_back(f.done[k]);
        f.done.clear();
        return m;
    }
    return Ctl();
}

// The column a statement would get at comment line m: a line and the columns added to it,
// or a column alone.
void Keep::comment_ref(int m) {
    Frame& f = stack.back();
    if ((f.kind != f_file && f.kind != f_brace) || f.stmt >= 0) return;
    if (f.kind == f_brace && (f.sub == s_init || f.sub == s_enum)) return;
    int w = set->indent;
    KeepLine& l = lines[static_cast<std::size_t>(m)];
    if (f.expect.w) {
        l.cref = f.expect.line, l.cref_k = w;
    } else if (!f.subs.empty()) {
        l.cref = f.subs.back().line, l.cref_k = w;
    } else if (f.case_line >= 0) {
        l.cref = f.case_line, l.cref_k = w;
    } else if (f.kind == f_file) {
        l.cref = -1, l.cref_k = 0;
    } else {
        l.cref = f.ref;
        l.cref_k = f.sub == s_ns || f.sub == s_extern ? 0 : w;
    }
}

// The line-end step: a statement whose tokens so far are only annotations, a template head,
// an attribute or a macro call ends with line n, unless the next line goes on with an
// operator.
void Keep::line_end(int n, const Tok* next) {
    (void)n;
    Frame& f = stack.back();
    if ((f.kind != f_file && f.kind != f_brace) || f.stmt < 0) return;
    const std::vector<Tok>& q = f.seq;
    std::size_t len = q.size();
    bool done = false;
    auto alpha = [&](std::size_t j) {
        char ch = q[j].ch;
        return q[j].kind == tk_id && ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z'));
    };
    if (len > 0 && q[0].w == o_at) {
        std::size_t j = 0;
        done = true;
        while (j < len) {
            if (q[j].w != o_at || j + 1 >= len || !alpha(j + 1)) {
                done = false;
                break;
            }
            j += 2;
            while (j + 1 < len && q[j].w == o_dot && alpha(j + 1)) j += 2;
            if (j + 1 < len && q[j].w == o_lparen && q[j + 1].w == o_rparen) j += 2;
        }
    } else if (len > 0 && q[0].w == w_template) {
        done = len == 3 && q[1].w == o_lt && q[2].w == o_gt;
    } else if (len == 2 && q[0].w == o_lbrack && q[1].w == o_rbrack && f.attr) {
        done = true;
    } else if (len > 0 && q[0].caps && (len == 1 || (len == 3 && q[1].w == o_lparen && q[2].w == o_rparen))) {
        unsigned char x = next ? next->w : static_cast<unsigned char>(w_other);
        done = !next || !(next->kind == tk_op && x != o_lbrace && x != o_rbrace && x != o_hash && x != o_tilde &&
                          x != o_lbrack && x != o_lparen && x != o_amp && x != o_star && x != o_scope);
        if (q[0].w == w_test || q[0].w == w_test_f || q[0].w == w_test_p || (next && x == o_lbrace))
            done = done && next && x != o_lbrace;
    }
    if (!done) return;
    int m = len == 1 && (f.kind == f_file || f.macro) ? scope_macro(q[0]) : 0;
    Tok t = len ? q[0] : Tok();
    f.stmt = -1;
    f.kw = 0;
    f.seq.clear();
    if (m > 0) {
        push(f_brace, s_extern, t, t.line);
        stack.back().macro = true;
    } else if (m < 0 && f.macro) {
        close_brace();
    }
}

}  // namespace indro
