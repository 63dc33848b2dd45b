// The character source over blocks of the byte source, and the tables that tell which
// bytes each run of plain bytes may hold.
#include "input.h"

namespace indro {

namespace {

// Takes the kind away from every byte of the text.
void stop(unsigned char* k, const char* bytes, unsigned char kind) {
    for (const unsigned char* b = reinterpret_cast<const unsigned char*>(bytes); *b; ++b)
        k[*b] = static_cast<unsigned char>(k[*b] & ~kind);
}

}  // namespace

KindTable::KindTable() {
    using I = Input;
    for (unsigned char& b : k) b = I::k_code | I::k_comment | I::k_line | I::k_directive | I::k_literal | I::k_header;
    stop(k, " \t\n\r\x1a#\\?\"'{};:()/,", I::k_code);
    stop(k, "*\n\r\x1a", I::k_comment);
    // A backslash may join the next line to a line comment.
    stop(k, "\n\r\x1a\\", I::k_line);
    stop(k, "\n\r\x1a\\", I::k_directive);
    stop(k, "\n\r\x1a\\\"'", I::k_literal);
    stop(k, "\n\r\x1a\\\"'();/", I::k_header);
    k[static_cast<unsigned char>(' ')] |= I::k_blank;
    k[static_cast<unsigned char>('\t')] |= I::k_blank;
    for (unsigned char& b : k)
        if (b & (I::k_code | I::k_blank)) b |= I::k_word;
}

const KindTable kind_table;
const Spans Input::spans(kind_table.k);

void Input::start(Source& in, bool runs, bool stable_layout, Line& keep, Verdict& v) {
    static_cast<InputRun&>(*this) = {};
    src = &in;
    line = &keep;
    verdict = &v;
    plain_runs = runs;
    stable = stable_layout;
    ibuf[0] = carriage_return;
}

// Fills the input block; returns 0 when the source has nothing more.
int Input::refill() {
    if (src_done) return 0;
    if (line->viewed) line->own();
    consumed += static_cast<long long>(iend);
    ipos = iend = ilim = 0;
    long n = src->read(ibuf, static_cast<long>(in_block));
    if (n <= 0) {
        src_done = true;
        ibuf[0] = carriage_return;
        if (n < 0 && verdict->outcome.status == Status::done) verdict->outcome.status = Status::read_error;
        return 0;
    }
    iend = static_cast<std::size_t>(n);
    ibuf[iend] = carriage_return;
    if (plain_runs) mark_block();
    hold_check();
    return 1;
}

// The next byte of the file as a signed character value, or the end-of-input mark.
// Decision: a byte 26 ends the input only when nothing but further bytes 26 follow it
// (old padding); otherwise the run is refused, since the rest of the text would be lost.
int Input::raw_byte() {
    if (ipos == iend && !refill()) return eof_mark;
    int b = static_cast<signed char>(ibuf[ipos++]);
    if (b != eof_mark) return b;
    long long at = consumed + static_cast<long long>(ipos) - 1;
    for (;;) {
        while (ipos < iend) {
            if (ibuf[ipos++] != eof_mark && verdict->outcome.status == Status::done) {
                verdict->outcome.status = Status::stray_eof;
                verdict->outcome.offset = at;
                verdict->stop = true;
            }
        }
        if (!refill()) break;
    }
    return eof_mark;
}

// Bytes with carriage returns sorted out. A run of carriage returns followed by a line
// feed comes through as it is, for getchr to drop.
// Decision: a run of carriage returns that no line feed follows is read as one line
// end for each, so that files with bare carriage-return line ends keep their lines.
int Input::next_byte() {
    if (cr_run > 0) {
        --cr_run;
        return cr_as;
    }
    if (held != no_char) {
        int b = held;
        held = no_char;
        hold_check();
        return b;
    }
    // One carriage return before a line feed, as every line of such a file has it.
    if (ipos + 1 < iend && ibuf[ipos] == carriage_return && ibuf[ipos + 1] == '\n') {
        ipos += 1;
        return carriage_return;
    }
    int b = raw_byte();
    if (b != carriage_return) return b;
    int n = 1;
    while ((b = raw_byte()) == carriage_return) ++n;
    cr_as = b == '\n' ? carriage_return : '\n';
    cr_run = n - 1;
    held = b;
    hold_check();
    return cr_as;
}

// getchr() past the block's plain bytes.
// Decision: in the stable layout a carriage return before a line feed is not seen by the
// continuation test either, so that a line lays out alike whatever its line end.
int Input::getchr_slow() {
    for (;;) {
        if (peek == no_char) {
            if (last_char != ' ' && last_char != '\t' && !(stable && last_char == carriage_return)) p_char = last_char;
            last_char = next_byte();
        } else {
            last_char = peek;
            peek = no_char;
            hold_check();
        }
        if (last_char != carriage_return) return last_char;
    }
}

// take() when the byte before the last is a blank, or there is one byte.
void Input::take_slow(std::size_t n) {
    const char* s = &ibuf[ipos];
    int prev = last_char;
    last_char = static_cast<signed char>(s[n - 1]);
    ipos += n;
    std::size_t i = n - 1;
    while (i > 0 && (s[i - 1] == ' ' || s[i - 1] == '\t')) --i;
    if (i > 0)
        p_char = static_cast<signed char>(s[i - 1]);
    else if (prev != ' ' && prev != '\t')
        p_char = prev;
}

// The marks of the block, 64 bytes at a time, up to the carriage return after its end,
// which stops every run there; nothing reads a mark past the first stop. A "," is no stop:
// the default case stores it like the words around it. Without runs nothing reads them.
void Input::mark_block() {
    marks_all(spans, scan_way, ibuf, (iend >> 6) + 1, k_word, ',', stop_marks, blank_marks);
}

// find() past the marks of ipos's entry: the entries from w on.
std::size_t Input::find_from(int code, std::size_t w) {
    for (;; ++w)
        if (unsigned long long m = marks_of(code, w)) return (w << 6) + static_cast<std::size_t>(__builtin_ctzll(m));
}

}  // namespace indro
