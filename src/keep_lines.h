// The keep layout's per-line arrays: what each line of the text is, and for a code line its
// role, its group and the columns it may take (candidates, each relative to an earlier line),
// as the structure pass records them; the names of the candidates and their families.
#pragma once

#include <cstddef>
#include <vector>

namespace indro {

// What a line begins with, or inside.
enum LineKind : unsigned char {
    l_blank,    // white space only (or only bytes no rule reads, such as a form feed)
    l_code,     // code: its first token begins it, or follows a comment on it
    l_comment,  // a comment, and nothing else begins on it
    l_cinner,   // inside a block comment
    l_lit,      // inside a literal: raw strings, text blocks, strings continued by a backslash
    l_dir,      // a preprocessor line or one of its continuations
    l_skip,     // inside a group the preprocessor skips for certain (#if 0)
    l_other,    // text that begins no token, comment, literal or directive (a lone backslash)
};

// The roles of code lines: the file's votes are counted per role.
enum Role : unsigned char {
    r_pclose, r_arg, r_arg_c, r_argc, r_iclose, r_close, r_elem, r_elemc, r_case, r_access,
    r_obrace, r_else, r_label, r_stmt, r_cont, r_decl, r_hbrace, r_count
};

// The names of the candidates. Those of one family stand together, in the family's order.
enum Name : unsigned char {
    n_top, n_topw, n_top2w,
    n_ns0, n_ns1,
    n_extern0, n_extern1,
    n_case1, n_case0, n_caseh,
    n_casebody, n_casebody0, n_casebodyh,
    n_acc0, n_acc1, n_acch, n_accw,
    n_brace0, n_brace1, n_braceh,
    n_cont2, n_cont1, n_cont0, n_conth,
    n_arg_al, n_arg2, n_arg1, n_arg2s, n_arg1s,
    n_init_al, n_init1, n_init2, n_init0, n_inith,
    n_enum1, n_enum2, n_enum0, n_enumh,
    n_iclose0, n_iclosew,
    n_block1, n_block4, n_blockh,
    n_class1, n_class4, n_classh,
    n_pclose0, n_pclose_al, n_pclose_st, n_pclosew,
    n_elemc1, n_elemc2,
    n_argc1, n_argc2, n_argc0, n_argc_al,
    n_hbrace0, n_hbrace1, n_hbraceh,
    n_nclose0, n_nclosew,
    // outside every family (n_ifgroup: an extra, k columns right of its line's target)
    n_sub, n_close, n_else, n_label0, n_labelm, n_cont2x, n_decl0, n_argset, n_extra, n_ifgroup,
    n_count
};

enum Family : unsigned char {
    fam_top, fam_ns, fam_extern, fam_case, fam_casebody, fam_acc, fam_brace, fam_cont, fam_arg,
    fam_init, fam_enum, fam_iclose, fam_block, fam_class, fam_pclose, fam_elemc, fam_argc, fam_hbrace,
    fam_nclose, fam_count, fam_none = fam_count
};

// The first name of each family, and one past its last.
struct FamilyRange {
    unsigned char first, end;
};
extern const FamilyRange family_names[fam_count];
extern const unsigned char* const family_of;  // each Name's Family, fam_none outside them

// How a candidate's column is found.
enum CandHow : unsigned char {
    c_off,   // the output column of line, plus k (never below 0)
    c_tok,   // the output column of a byte of line (where it stood, moved with its line),
             // plus columns: k is tok_k(byte, columns)
    c_line,  // the output column of line
    c_abs,   // the column k
};

// A c_tok candidate's k: the byte in its low 24 bits, the columns added (-64 to 63) above.
inline int tok_k(int byte, int cols) { return byte + cols * (1 << 24); }
inline int tok_byte(int k) { return k & 0xffffff; }
inline int tok_cols(int k) { return k >> 24; }

struct Cand {
    unsigned char name;  // a Name
    unsigned char how;   // a CandHow
    int line;            // the line it is relative to
    int k;               // columns added, a byte of the line, or the column
};

// What a code line is and where it may go.
struct Placing {
    int line = 0;                 // the line it is of
    unsigned char role = r_stmt;  // a Role
    int group = 0;                // lines that should share a column
    int c0 = 0, cn = 0;           // its candidates in the pool, in the order of preference
    int e0 = 0, en = 0;           // further columns it may keep (not voted)
    int stmt = -1;                // cont, decl and arguments: the statement's line (offsets are counted from it)
    int str_al = -1;              // a string under a string: the line above
};

struct KeepLine {
    int off = 0;                 // where it begins in the text
    int end = 0;                 // where its line end stands (or the text ends)
    int body = 0;                // its first byte that is neither a blank nor a tab, from off
    int col = 0;                 // the column of body (tabs to tab_width), this round
    unsigned char kind = l_blank;
    bool spaces = true;          // its leading white space is blanks and tabs only
    bool lit_end = false;        // it ends inside a literal: the blanks that end it are the literal's
    bool held = false;           // a backslash joins it to the line above: its leading white
                                 // space may belong to a token there, and stays
    int trail = -1;              // code: the byte of a comment that follows code on it, else -1
    int cfirst = -1;             // cinner: the line where its comment began
    int cbyte = 0;               // cinner: the byte of that comment's "/*" on line cfirst
    int placing = -1;               // code: its Placing, else -1
    unsigned char first = 0;     // the Word of the first token on it
    int after_eq = -1;           // the byte of the token after its first "=", return or ":", else -1
    int cref = -2;               // comment: the line a statement there is relative to (-1: column cref_k), -2 none
    int cref_k = 0;              // and the columns added

    // Takes the line from p to q of t: its place, where its text begins, at which column,
    // and whether its leading white space is blanks and tabs only.
    void start(const char* t, std::size_t p, std::size_t q, int tab_width);
};

}  // namespace indro
