// The engine's output: a block of bytes handed to the sink when it is full and at the end,
// the indentation written into it, and the stable layout's trimming of the blanks that end
// a line.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "indro/indro.h"

namespace indro {

// What a run has come to: its outcome so far, and whether it has to end at the top of the
// main loop. The input, the output and the cases all report here.
struct Verdict {
    Outcome outcome;
    bool stop = false;  // the run has to end at the top of the loop
};

// Copies n bytes, a short piece as two moves that overlap, without a call.
inline void move_bytes(char* d, const char* s, std::size_t n) {
    if (n > 32) {
        std::memcpy(d, s, n);
    } else if (n >= 16) {
        std::memcpy(d, s, 16);
        std::memcpy(d + n - 16, s + n - 16, 16);
    } else if (n >= 8) {
        std::memcpy(d, s, 8);
        std::memcpy(d + n - 8, s + n - 8, 8);
    } else if (n >= 4) {
        std::memcpy(d, s, 4);
        std::memcpy(d + n - 4, s + n - 4, 4);
    } else {
        for (std::size_t i = 0; i < n; ++i) d[i] = s[i];
    }
}

struct Output {
    // Starts a run that writes to out; stable: the stable layout's trimming.
    void start(Sink& out, bool stable_layout, Verdict& v);
    __attribute__((always_inline)) void put(char ch) {
        if (opos == ocap) drain();
        obuf[opos++] = ch;
    }
    void put(const char* s, std::size_t n) {
        if (ocap - opos >= n) {
            move_bytes(obuf.data() + opos, s, n);
            opos += n;
        } else {
            put_slow(s, n);
        }
    }
    // n bytes at s that have 64 bytes to read: a short piece goes over as one move of 64
    // bytes, whatever its length (the length of a piece follows no pattern a branch could
    // learn).
    __attribute__((always_inline)) void put_padded(const char* s, std::size_t n) {
        if (n <= pad && ocap - opos >= pad) {
            std::memcpy(obuf.data() + opos, s, pad);
            opos += n;
        } else {
            put(s, n);
        }
    }
    __attribute__((always_inline)) void fill(char ch, std::size_t n) {
        // Up to 64 at once, where the block has room for all 64.
        if (n <= pad && ocap - opos >= pad) {
            std::memset(obuf.data() + opos, ch, pad);
            opos += n;
        } else {
            fill_slow(ch, n);
        }
    }
    // Indentation of width columns: spaces, or with tabs a tab for each full 8 columns.
    __attribute__((always_inline)) void indentation(std::size_t width, int use_tabs) {
        if (use_tabs) {
            fill('\t', width / 8);
            width %= 8;
        }
        fill(' ', width);
    }
    // True when nothing has been written on the current output line.
    bool line_start() const { return opos > 0 ? obuf[opos - 1] == '\n' : blanks.empty() && last_out == '\n'; }
    // The last byte of the output that is not a blank, '\n' when there is none.
    int last_solid() const;
    // Writes the line end that the layout puts after a line.
    // Decision: in the stable layout the line loses the blanks that end it (those after a
    // backslash excepted); literals and preprocessor lines write their own line ends.
    void end_line() {
        if (stable) trim();
        put('\n');
    }
    // Takes away the blanks that end the output so far, unless a backslash stands before them.
    void trim();
    // Hands the block to the sink; in the stable layout the blanks that end it stay behind
    // unless all is set.
    void drain(bool all = false);

    static constexpr std::size_t pad = 64;
    std::vector<char> obuf = std::vector<char>(1 << 16);  // the output block
    std::size_t opos = 0;            // bytes in obuf
    std::size_t ocap = obuf.size();  // the size of obuf, taken again when a run begins
    int last_out = '\n';             // the last byte handed to the sink ('\n' before the first)
    std::string blanks;              // stable layout: blanks that end the output, not yet handed over
    bool stable = false;             // the stable layout's trimming

  private:
    void put_slow(const char* s, std::size_t n);
    void fill_slow(char ch, std::size_t n);
    void emit(const char* s, std::size_t n);
    Sink* dst = nullptr;
    Verdict* verdict = nullptr;
};

}  // namespace indro
