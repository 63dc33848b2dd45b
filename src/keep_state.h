// The keep layout's structure state: the stack of open braces, parentheses, brackets and
// template angles with their kinds, a statement state for each brace, and the stacks saved at
// each #if. A plain value, copied as a whole where a conditional begins (the compiler sees one
// branch at a time, so the state after #else starts again from the state at #if).
#pragma once

#include <cstdint>
#include <vector>

namespace indro {

// A token of code: where it stands and what it is.
enum TokKind : unsigned char { tk_none, tk_id, tk_num, tk_str, tk_chr, tk_op };

// The words and operators the rules test, one code each; w_other for the rest.
enum Word : unsigned char {
    w_other,
    // control keywords
    w_if, w_for, w_while, w_switch, w_catch, w_synchronized, w_foreach,
    w_else, w_do, w_try, w_finally, w_case, w_default,
    // declarations
    w_class, w_struct, w_union, w_enum, w_interface, w_record, w_namespace, w_extern,
    w_public, w_private, w_protected, w_signals, w_slots, w_qsignals, w_qslots,
    w_template, w_operator, w_new, w_return, w_mutable, w_const, w_noexcept, w_override,
    w_final, w_volatile, w_test, w_test_f, w_test_p,
    // Java: a list of types follows
    w_throws, w_extends, w_implements, w_permits,
    // operators
    o_lparen, o_rparen, o_lbrack, o_rbrack, o_lbrace, o_rbrace, o_semi, o_comma, o_colon,
    o_scope, o_question, o_assign, o_lt, o_gt, o_shl, o_arrow, o_at, o_dot, o_star, o_amp,
    o_andand, o_oror, o_plus, o_minus, o_pipe, o_tilde, o_hash,
    // entries of the control stack that are no token
    e_block,
};

inline bool is_access_word(unsigned char w) {
    return w == w_public || w == w_private || w == w_protected || w == w_signals || w == w_slots || w == w_qsignals ||
           w == w_qslots;
}

// What a conditional directive does to the state.
enum : int { pp_if, pp_if0, pp_else, pp_else0, pp_endif };

struct Tok {
    int off = 0;                 // where it begins in the text
    int line = -1;               // the line it begins on
    int byte = 0;                // where it begins on that line
    unsigned short len = 0;      // its length in bytes (at most 65535 counted)
    unsigned char kind = tk_none;
    unsigned char w = w_other;   // its Word
    bool caps = false;           // a name in capitals: [A-Z_][A-Z0-9_]*
    char ch = 0;                 // its first byte
};

// A control entry: the keyword whose body comes or is in progress, and its line.
struct Ctl {
    unsigned char w = 0;  // a Word; 0: none
    int line = -1;
};

enum FrameKind : unsigned char { f_file, f_brace, f_paren, f_angle };
enum FrameSub : unsigned char { s_none, s_ns, s_extern, s_class, s_enum, s_init, s_block, s_switch };

// The declaration keywords seen in a statement at its level (stmt_kw).
enum : unsigned {
    kw_class = 1,      // class, struct, union, interface, record
    kw_namespace = 2,
    kw_extern = 4,     // extern followed by a string: extern "C"
    kw_enum = 8,
    kw_assign = 16,    // "=", not in operator=
};

// An open brace, parenthesis, bracket or template angle, with the statement state of a file
// or brace frame.
struct Frame {
    unsigned char kind = f_file;
    unsigned char sub = s_none;  // brace: what it holds
    unsigned char open = 0;      // the opening byte
    bool anon = false;           // brace: the body of an anonymous class
    bool macro = false;          // brace: opened by a name such as FOO_BEGIN alone on its line
    bool anon_new = false;       // paren: the arguments of new X(...)
    bool lambda = false;         // paren: a group closed in it was a lambda's [...]
    bool attr = false;           // the statement began with "[["
    bool in_case = false;        // a case label is in progress
    int id = 0;                  // unique in the run (groups are named by it; copies keep it)
    int line = -1;               // the opener's line
    int byte = 0;                // the opener's byte on its line
    int ref = -1;                // the line the inside is indented from
    int cline = -1, cbyte = 0;   // the first token after the opener on its line (cline -1: none)
    Ctl ctl;                     // brace: the control entry whose body it is
    int outer = -1;              // brace: the line of the statement it was opened in (-1 none)
    int stmt = -1;               // the line where the statement in progress began, -1 none
    int stmt_toks = 0;           // tokens of it at this level
    unsigned kw = 0;             // declaration keywords and "=" seen in it (kw_*)
    Ctl expect;                  // a control entry whose body comes next
    Ctl pending;                 // a control keyword whose parenthesis comes next
    std::vector<Ctl> subs;       // control entries whose single-statement bodies are in progress
    std::vector<Ctl> done;       // the entries the last statement completed, innermost first
    int case_line = -1;          // switch: the line of the last case label
    Tok prev;                    // the last token at this level (a closed group as its closer)
    Tok pre;                     // paren: the token before it
    int elem = -1;               // paren or list: the line where the current element began
    std::vector<Tok> seq;        // the statement's tokens at this level, a group as its brackets
    bool lp = false;             // a parenthesis has been closed at this level
    bool lp_lambda = false;      // it followed "]": a lambda's parameters
    bool lp_new = false;         // it held the arguments of new X(...)
    int op_line = -1, op_byte = 0;    // the first token of the operand in progress at this level
    int pop_line = -1, pop_byte = 0;  // the operand around the opener when it opened
    int el_line = -1, el_byte = 0;    // the first token of the element in progress (after the
                                      // opener or a ","), or of the statement
    int pel_line = -1, pel_byte = 0;  // the element around the opener when it opened
    int shl_line = -1, shl_byte = 0;  // the element's first "<<" at this level
    int cx_line = -1, cx_byte = 0;    // the first token of the condition in progress: as the
                                      // operand, but "&&" and "||" go on with it
    unsigned char lt = 0;             // "<" after a name not yet closed by ">" (template
                                      // arguments the frames do not follow): "," there
                                      // begins no element
    int la_line[4] = {-1, -1, -1, -1}, la_byte[4] = {};  // the first token after each of those
                                      // "<" (the innermost four)
    int le_line[4] = {-1, -1, -1, -1}, le_byte[4] = {};  // and of the argument in progress there
    unsigned char nq = 0;             // "?" at this level whose ":" has not come yet
    int q_line[4] = {}, q_byte[4] = {};  // the innermost of them, the latest last
};

// A conditional's saved states: the stack at #if, the stack at the end of its first branch.
struct Cond {
    std::vector<Frame> at_if;
    std::vector<Frame> first_end;
    bool has_end = false;  // first_end is set
    bool zero = false;     // the first branch was #if 0
    bool early = false;    // it opened before the first code line (an include guard)
};

}  // namespace indro
