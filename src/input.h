// The engine's input: the character source over blocks read from the byte source, with the
// pushback, the carriage returns and the memory of the last characters read, and the marks
// that tell where the next byte some case reacts to stands. Beside it the line buffer, whose
// text is a piece of the input block for as long as it can be.
#pragma once

#include <cstddef>
#include <cstring>
#include <vector>

#include "indro/indro.h"
#include "output.h"
#include "scan.h"

namespace indro {

// The end-of-input mark, the value of an empty pushback (no byte takes it), and the
// carriage return.
constexpr int eof_mark = 26;
constexpr int no_char = -256;
constexpr char carriage_return = '\r';

// The line buffer's size, which it outgrows only where a line is longer.
constexpr std::size_t buffer_size = 256;

// The line buffer: its text is the j bytes at text. While they are bytes of the input block
// as they stand there, text points into the block and nothing is copied; they are copied
// into string before the block is read again, or when a byte is stored that does not follow
// them there. There is always a byte to read after the text: the next byte of the block (a
// carriage return after its end), or of string, whose last byte is a carriage return.
// Neither is ever stored.
struct Line {
    Line() { clear(); }
    Line(const Line&) = delete;
    Line& operator=(const Line&) = delete;
    void clear() {
        j = 0;
        viewed = false;
        text = string.data();
    }
    // How many bytes string holds before its last.
    std::size_t capacity() const { return string.size() - 1; }
    // Copies a text that stands in the input block into string.
    void own() {
        if (j > capacity()) grow(j);
        std::memcpy(string.data(), text, j);
        text = string.data();
        viewed = false;
    }
    // Appends n bytes to the text in string.
    void append(const char* s, std::size_t n) {
        if (viewed) own();
        if (j + n > capacity()) grow(j + n);
        move_bytes(string.data() + j, s, n);
        j += n;
    }
    // Takes the first n bytes away.
    void drop_front(std::size_t n) {
        if (viewed)
            text += n;
        else
            std::memmove(string.data(), string.data() + n, j - n);
        j -= n;
    }
    void grow(std::size_t size) {
        std::size_t n = capacity();
        while (n < size) n *= 2;
        string.resize(n + 1);
        string[n] = carriage_return;
        if (!viewed) text = string.data();
    }
    std::vector<char> string = std::vector<char>(buffer_size + 1, carriage_return);  // the buffer's own storage
    // text, j and viewed are set by clear(), which the constructor calls.
    const char* text;      // the text: in string, or in the input block
    std::size_t j;         // length of the line buffer
    bool viewed;           // text points into the input block
};

// Which runs each byte may belong to: a bit for each kind of Input, set where the byte
// may stand in a run of that kind (built in input.cpp).
struct KindTable {
    KindTable();
    unsigned char k[256];
};
extern const KindTable kind_table;

// Where a run of the input stands: the cursor and the pushback, the memory of the last
// characters read, the carriage returns still to deliver. Input::start resets it with `= {}`.
struct InputRun {
    int peek = no_char;    // pushback character
    int last_char = 0;     // last character read, 26 after the end
    int p_char = 0;        // last non-blank character read before the current one
    std::size_t ipos = 0, iend = 0;
    std::size_t ilim = 0;  // iend while the bytes can be taken straight from the block, else 0

  protected:
    Source* src = nullptr;
    Line* line = nullptr;       // the line buffer, copied out of the block before it is read again
    Verdict* verdict = nullptr;
    bool plain_runs = true;     // runs are on
    bool stable = false;        // the stable layout's reading of carriage returns
    bool src_done = false;      // the source has reported its end (or failed)
    long long consumed = 0;     // bytes taken from the source before ibuf
    int cr_run = 0;             // carriage returns still to deliver
    int cr_as = 0;              // what each of them is delivered as (13 or 10)
    int held = no_char;         // the byte that ended a run of carriage returns
};

struct Input : InputRun {
    // Which runs each byte may belong to (Input::kinds).
    enum : unsigned char {
        k_code = 1, k_blank = 2, k_comment = 4, k_line = 8, k_directive = 16, k_literal = 32, k_header = 64,
        k_word = 128  // k_code or k_blank
    };
    static constexpr const unsigned char* kinds = kind_table.k;
    static const Spans spans;

    // Starts a run over in; plain_runs false: every byte is read alone, nothing is taken in
    // runs and the line buffer copies every byte.
    Input() { std::memset(ibuf, carriage_return, sizeof ibuf); }
    void start(Source& in, bool runs, bool stable_layout, Line& keep, Verdict& v);

    // The next character: a pushed-back one first, carriage returns before a line feed
    // dropped, 26 at the end of the input; the common case, a plain byte of the block, inline.
    int getchr() {
        if (ipos < ilim) {
            int b = static_cast<signed char>(ibuf[ipos]);
            if (b != carriage_return && b != eof_mark) {
                ++ipos;
                pass(b);
                return b;
            }
        }
        return getchr_slow();
    }
    // last_char and p_char after a read of b.
    void pass(int b) {
        if (last_char != ' ' && last_char != '\t') p_char = last_char;
        last_char = b;
    }
    // Pushes ch back (no_char empties the pushback).
    void push(int ch) {
        peek = ch;
        hold_check();
    }
    // Pushes back the line end the last read returned: where it is the byte before the
    // cursor, the cursor steps back over it, to read it again as getchr read it first.
    void push_line_end() {
        if (ilim != 0 && ipos > 0 && ibuf[ipos - 1] == '\n') {
            --ipos;
            // The read again passes p_char on as it is.
            last_char = p_char;
            return;
        }
        push('\n');
    }
    // The next character without taking it: looked at where it waits in the block, else
    // read and pushed back.
    int next_char() {
        if (ipos < ilim && ibuf[ipos] != carriage_return && ibuf[ipos] != eof_mark) return ibuf[ipos];
        push(getchr());
        return peek;
    }

    // Where the next character stands in the text read so far (the pushed-back one, when one
    // is; the end of the input counts as no character), and where byte p of the block stands.
    long long offset() const {
        return consumed + static_cast<long long>(ipos) - (peek != no_char && peek != eof_mark ? 1 : 0);
    }
    long long offset_of(const char* p) const { return consumed + (p - ibuf); }

    // True while the bytes that follow can be taken straight from the block: nothing is
    // pushed back, no carriage return waits, and runs are on.
    bool runs_ok() const { return ilim != 0; }
    // The bytes of the block from ipos on.
    const char* at() const { return ibuf + ipos; }
    // The run of bytes of this kind waiting in the block, at most limit of them (0 when
    // runs are off).
    __attribute__((always_inline)) std::size_t scan(unsigned char kind, std::size_t limit = ~std::size_t(0)) {
        if (!runs_ok()) return 0;
        std::size_t room = iend - ipos < limit ? iend - ipos : limit;
        // The bytes that end these runs all end runs of words, or are the blanks the marks
        // tell apart: the marks find them sooner than a scan, as the runs are most often
        // short.
        if (kind == k_header || kind == k_directive || kind == k_line || kind == k_blank) {
            std::size_t n = (kind == k_blank ? find(2) : find_kind(kind)) - ipos;
            return n < room ? n : room;
        }
        return span(spans, scan_way, ibuf + ipos, room, kind, nullptr, k_blank);
    }
    // The first byte from ipos on that ends a run of the kind, among the stop marks.
    __attribute__((always_inline)) std::size_t find_kind(unsigned char kind) const {
        for (std::size_t i = ipos;; ++i) {
            i = stop_from(i);
            if (!(kinds[static_cast<unsigned char>(ibuf[i])] & kind)) return i;
        }
    }
    // The stop marks from a place on, one at a time: next() gives the place of each in turn.
    struct Stops {
        const unsigned long long* marks;
        std::size_t w;           // the entry of m
        unsigned long long m;    // the marks of entry w not yet given
        std::size_t next() {
            while (!m) m = marks[++w];
            std::size_t k = (w << 6) + static_cast<std::size_t>(__builtin_ctzll(m));
            m &= m - 1;
            return k;
        }
    };
    Stops stops_from(std::size_t q) const {
        std::size_t w = q >> 6;
        return {stop_marks, w, stop_marks[w] >> (q & 63) << (q & 63)};
    }
    // The first byte from q on that the stop marks mark.
    std::size_t stop_from(std::size_t q) const {
        std::size_t w = q >> 6;
        unsigned long long m = stop_marks[w] >> (q & 63) << (q & 63);
        while (!m) m = stop_marks[++w];
        return (w << 6) + static_cast<std::size_t>(__builtin_ctzll(m));
    }
    // The first byte from ipos that ends a run: of words and blanks (code 0), of words
    // (code 1), of blanks (code 2: the first byte that is none). A "," is a word here. The
    // carriage return after the block stops every run there.
    std::size_t find(int code) {
        std::size_t w = ipos >> 6;
        unsigned long long m = marks_of(code, w) >> (ipos & 63);
        if (m) return ipos + static_cast<std::size_t>(__builtin_ctzll(m));
        return find_from(code, w + 1);
    }
    // The marks of entry w that end a run of the code.
    unsigned long long marks_of(int code, std::size_t w) const {
        return code == 2 ? ~blank_marks[w] : code ? stop_marks[w] | blank_marks[w] : stop_marks[w];
    }

    // Consumes n bytes of the block, none a carriage return or a 26, with the same effect
    // on last_char and p_char as n calls of getchr.
    void take(std::size_t n) {
        const char* s = ibuf + ipos;
        if (n >= 2 && s[n - 2] != ' ' && s[n - 2] != '\t') {
            ipos += n;
            p_char = static_cast<signed char>(s[n - 2]);
            last_char = static_cast<signed char>(s[n - 1]);
        } else if (n == 1) {
            take_one();
        } else if (n >= 3 && s[n - 3] != ' ' && s[n - 3] != '\t') {
            // One blank before the last character, as after "if" and before "(".
            ipos += n;
            p_char = static_cast<signed char>(s[n - 3]);
            last_char = static_cast<signed char>(s[n - 1]);
        } else {
            take_slow(n);
        }
    }
    // The same for a run of n bytes whose first is no blank, and the byte after it.
    void take_past(std::size_t n) {
        const char* s = ibuf + ipos;
        const char* w = s + n;
        // One blank at the end, as before "(" after "if", without a branch.
        w -= w[-1] == ' ' || w[-1] == '\t';
        while (w[-1] == ' ' || w[-1] == '\t') --w;
        p_char = static_cast<signed char>(w[-1]);
        last_char = static_cast<signed char>(s[n]);
        ipos += n + 1;
    }
    // The same for one byte, which is returned.
    __attribute__((always_inline)) int take_one() {
        int b = static_cast<signed char>(ibuf[ipos++]);
        pass(b);
        return b;
    }
    // The same for n blanks.
    void take_blanks(std::size_t n) {
        if (last_char != ' ' && last_char != '\t') p_char = last_char;
        last_char = static_cast<signed char>(ibuf[ipos + n - 1]);
        ipos += n;
    }

    ScanWay scan_way = best_scan_way();  // how runs are looked for: the best way the processor has

    // The input block, with room after it for a whole mask window: the byte after the
    // last one read is always a carriage return, which stops every run there.
    static constexpr std::size_t in_block = 1 << 16, in_pad = 64;
    char ibuf[in_block + in_pad];

  private:
    int getchr_slow();
    int next_byte();
    int raw_byte();
    int refill();
    void take_slow(std::size_t n);
    void hold_check() { ilim = plain_runs && peek == no_char && cr_run == 0 && held == no_char ? iend : 0; }
    void mark_block();
    std::size_t find_from(int code, std::size_t w);

    // The marks of the bytes the main loop's cases react to, and of the blanks, for each 64
    // bytes of the block, bit i of entry w for byte 64 w + i; made when the block is read.
    unsigned long long stop_marks[in_block / 64 + 2];
    unsigned long long blank_marks[in_block / 64 + 2];
};

}  // namespace indro
