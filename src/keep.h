// The keep layout: every line break stays and only the white space at the start of a line
// changes; a line whose indentation agrees with the file's conventions is left alone. The
// structure pass is the engine's main loop: its cases hand this object the code, literals,
// comments and directives they read, in the order of the text, and it keeps the structure
// state and records each line's kind, role and candidate columns (keep_parse.cpp,
// keep_start.cpp). The conventions and columns are chosen from those arrays alone
// (keep_resolve.cpp, keep_comments.cpp); keep_run.cpp runs the rounds and writes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "keep_lines.h"
#include "keep_state.h"

namespace indro {

// What the keep layout is told rather than what it learns.
struct KeepSettings {
    int indent = 4;                    // columns per level
    int tab_width = 8;                 // columns of a tab, read and written
    bool tabs = false;                 // a moved line's indentation as tabs and blanks
    bool java = false;                 // Java: no directives, type bodies end their declaration
    bool guess = false;                // java from the text (it begins with package or import)
    signed char force[fam_count];      // a name set for the family, or -1: learned
    int cont = 0;                      // wrapped lines this many columns in (0: learned)
    int star = -1;                     // block comments' star offset (-1: learned)
    bool generated = false;            // a flat text marked as generated stays as it stands
    KeepSettings() {
        for (signed char& f : force) f = -1;
    }
};

// The structure pass over one text, and what it leaves: the lines, their placings and the
// candidates they hold.
class Keep {
  public:
    void start(const char* text, std::size_t size, const KeepSettings& s);

    // The engine's cases, in the order of the text: plain code (names, numbers, operators and
    // blanks, as the reader's runs hold them), the characters with a case of their own, and
    // the pieces copied as they stand.
    void code(long long off, std::size_t n);
    void lbrace(long long off);
    void rbrace(long long off);
    void semicolon(long long off);
    void colon(long long off, int len);
    void lparen(long long off);
    void rparen(long long off);
    void literal(long long off, long long end);
    // Both return where the engine goes on reading: end, or past text the compiler reads as
    // part of them though the engine's reader does not (a line comment continued by a
    // backslash; a block comment that carries a directive over; a group after #if 0).
    long long comment(long long off, long long end);
    long long directive(long long off, long long end);
    void finish();

    // Moves the arrays of a pass over from onto to, a text that differs from it only in the
    // white space at the start of lines, the blanks that end them and the white space of blank
    // lines (the keep layout's own result): the structure pass over to would record the same
    // lines, placings and candidates, each byte moved with its line. False, with nothing
    // changed, when the texts differ otherwise. Sets carried (keep_run.cpp).
    bool carry(const char* from, const char* to, std::size_t to_size);
    bool carried = false;  // the arrays are carry()'s: the structure pass over text is done
    // keep_run.cpp: the last round's columns of the code lines (-1 for the others), as learned
    // before the comments followed, and whether the rounds settled: that round moved no line.
    std::vector<int> learned;
    bool settled = false;

    const char* text = nullptr;
    std::size_t size = 0;
    std::vector<KeepLine> lines;
    std::vector<Placing> placings;
    std::vector<Cand> pool;
    int group_count = 0;
    const KeepSettings* set = nullptr;

    // The column of byte b of line n when the line's first byte stands at column c.
    int col_at(int n, int b, int c) const;
    int col_at(int n, int b) const { return col_at(n, b, lines[static_cast<std::size_t>(n)].col); }

  private:
    // tokens: read one behind, so that a rule can see the token after its own
    void flush();
    Tok make(long long off, int len, unsigned char kind, unsigned char w);
    int line_of(long long off);
    void hand(const Tok& t);
    void process(const Tok& t, const Tok* next);
    const Tok* after() const;
    void note(const Tok& t);
    void line_done(int n);
    // the rules by frame (keep_parse.cpp)
    void token(const Tok& t);
    void stmt_token(Frame& f, const Tok& t);
    bool stmt_word(Frame& f, const Tok& t);
    bool stmt_colon(Frame& f, const Tok& t);
    void list_token(Frame& f, const Tok& t);
    void group_token(Frame& f, const Tok& t);
    void push(unsigned char kind, unsigned char sub, const Tok& t, int ref);
    void open_group(Frame& f, const Tok& t);
    void close_group();
    void open_brace(Frame& f, const Tok& t);
    void close_brace();
    void complete(Frame& f, Ctl first = Ctl());
    void preproc(int what);
    // the line steps (keep_start.cpp)
    void line_start(const Tok& t);
    void start_group(Frame& f, const Tok& t, Placing& s);
    bool start_list(Frame& f, const Tok& t, Placing& s);
    bool start_label(Frame& f, const Tok& t, Placing& s);
    void start_cont(Frame& f, const Tok& t, Placing& s);
    void cont_extras(const Tok& t);
    void opener_extras();
    void operand_extras(const Frame& f, const Tok& t, bool new_elem);
    void around_extras(const Frame& f, const Tok& t, int k);
    void brace_extras(const Frame& f, const Tok& t, bool closer);
    void angle_extras(const Frame& f, const Tok& t, int k, int on = -1);
    int body_ref(Frame& f);
    Ctl match_done(Frame& f, unsigned char w);
    void comment_ref(int m);
    void line_end(int n, const Tok* next);
    int group(unsigned char what, int key);
    void cand(unsigned char name, unsigned char how, int line, int k);
    void extra(unsigned char how, int line, int k);
    Frame& stmt_frame();
    bool begins_with(int n, const Tok& t) const;
    int scope_macro(const Tok& t) const;
    // the pieces copied as they stand (keep_pieces.cpp)
    long long skip_if0(int n);
    long long dir_end(long long off, long long end) const;

  public:
    // True when the text says near its top that it is generated and no code line of it is
    // indented: its generator wrote it flat (keep_pieces.cpp).
    bool generated_flat() const;

  private:
    std::vector<Frame> stack;     // the open frames, the file's at the bottom
    std::vector<Cond> conds;      // the open conditionals
    int frames = 0;               // frame ids handed out
    long long acc_b = -1, acc_e = -1;  // plain code not yet read as tokens
    int cursor = 0;               // the line of the last offset looked up
    Tok pending;                  // the token read but not yet taken
    bool held = false;            // pending holds one
    const Tok* nxt = nullptr;     // while a token is taken: the one after it
    bool zero_end = false;        // the next conditional ends an #if 0 group
    int tok_line = -1;            // the line of the last token taken
    int last_code = -1;           // the last code line
    std::vector<int> carry_shift; // carry(): each line's change of leading white space, in bytes
    std::vector<std::vector<Tok>> spare_seqs;  // closed braces' statement tokens, emptied, for reuse
    std::vector<Tok> cur;         // the tokens of the line of the last token
    std::vector<Tok> last;        // the tokens of the last code line
    std::vector<Cand> cs, es;     // the candidates and extras of the line being started
    struct FrameGroups {
        int g[6] = {-1, -1, -1, -1, -1, -1};  // pclose, arg, case, access, body (enum, other)
    };
    std::vector<FrameGroups> frame_groups;  // by frame id
    std::vector<int> line_groups;           // by line: sub, casebody, cont
    int file_groups[3] = {-1, -1, -1};      // obrace, top, hbrace
};

}  // namespace indro
