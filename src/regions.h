// Finding the regions of a text that comments mark to be left as they stand: from a
// comment "indro-fmt off" alone on its line to the next "indro-fmt on", told from the
// bytes as they arrive, with strings, character literals, other comments and groups
// that #if 0 skips read as a compiler reads them.
#pragma once

#include <climits>
#include <cstddef>
#include <string>
#include <vector>

#include "indro/indro.h"

namespace indro {

struct OffScan {
    // eol: the byte that ends a line, LF or (in a text without LF) CR.
    explicit OffScan(char eol);
    void feed(const char* p, std::size_t n);
    // Ends the last line when the text does not end with a line end.
    void finish();
    // The marked lines so far, from 1, in order and apart, a region still open at the
    // end running to LONG_MAX.
    std::vector<LineRange> all() const;

    std::vector<LineRange> closed;  // the regions closed so far, in order
    long open = 0;                  // first line of the region still open, 0 when none
    long line = 1;                  // the line being read

private:
    enum class St { code, line_c, block_c, quote, raw, text_open, text_block };
    std::size_t skim(const char* p, std::size_t k, std::size_t n);
    void eol();
    void code(char ch);
    void word_byte(char ch);
    void marker();

    char eol_ch;
    unsigned char stops[256] = {};  // for each byte, the states it may end a run of (below)
    static constexpr unsigned char code_stop = 1, comment_stop = 2, string_stop = 4, char_stop = 8;
    St st = St::code;
    bool lead = true;         // nothing but blanks yet on this line
    bool cont = false;        // this line continues the one before (a backslash ended it)
    char last_nb = 0;         // the last byte on this line that is not a blank
    bool slash = false;       // the code byte before was a '/'
    bool slash_lead = false;  // and nothing but blanks stood before it
    bool esc = false;         // a backslash in a literal escapes the next byte
    bool star = false;        // the comment byte before was a '*'
    bool empty_str = false;   // a "" has just ended: a third '"' may open a text block
    bool num = false;         // inside a number, where a quote separates digits
    int quotes = 0;           // '"' in a row inside a text block
    char q = 0;               // the quote that ends the literal
    long qn = 0;              // bytes inside it so far
    std::string id;           // the identifier just read, up to 4 bytes ("" when longer)
    bool id_long = false;     // it was longer than that
    bool cand = false;        // the comment being read may be a marker
    bool after = false;       // a marker block comment has ended, blanks alone since
    std::string body;         // the text of that comment
    std::string delim;        // a raw string's delimiter, then ")delim\""
    std::size_t got = 0;      // bytes of its closing matched (while its delimiter is read: 0)
    bool opening = false;     // the delimiter of a raw string is being read
    bool in_dir = false;      // the line is a directive
    std::string dir;          // its first bytes
    bool skip = false;        // inside a group that #if 0 skips
    int depth = 0;            // conditional groups open inside it
};

}  // namespace indro
