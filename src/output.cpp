// The engine's output block and the stable layout's trimming.
#include "output.h"

namespace indro {

void Output::start(Sink& out, bool stable_layout, Verdict& v) {
    dst = &out;
    verdict = &v;
    stable = stable_layout;
    opos = 0;
    ocap = obuf.size();
    last_out = '\n';
    blanks.clear();
}

void Output::put_slow(const char* s, std::size_t n) {
    while (n > 0) {
        if (opos == ocap) drain();
        std::size_t k = ocap - opos;
        if (k > n) k = n;
        std::memcpy(obuf.data() + opos, s, k);
        opos += k;
        s += k;
        n -= k;
    }
}

void Output::fill_slow(char ch, std::size_t n) {
    while (n > 0) {
        if (opos == ocap) drain();
        std::size_t k = ocap - opos;
        if (k > n) k = n;
        std::memset(obuf.data() + opos, ch, k);
        opos += k;
        n -= k;
    }
}

// Hands bytes to the sink; after a refusal nothing more is written.
void Output::emit(const char* s, std::size_t n) {
    if (n > 0 && verdict->outcome.status != Status::write_error && !dst->write(s, static_cast<long>(n))) {
        verdict->outcome.status = Status::write_error;
        verdict->stop = true;
    }
}

// In the stable layout the blanks that end the output stay behind (in blanks) unless all
// is set, so that a line end can still take them away.
void Output::drain(bool all) {
    std::size_t keep = 0;
    if (stable && !all) {
        while (keep < opos && (obuf[opos - 1 - keep] == ' ' || obuf[opos - 1 - keep] == '\t')) ++keep;
        if (keep == opos) {
            blanks.append(obuf.data(), opos);
            opos = 0;
            return;
        }
    }
    std::size_t n = opos - keep;
    emit(blanks.data(), blanks.size());
    emit(obuf.data(), n);
    if (n > 0) last_out = obuf[n - 1];
    blanks.assign(obuf.data() + n, keep);
    opos = 0;
}

int Output::last_solid() const {
    std::size_t k = opos;
    while (k > 0 && (obuf[k - 1] == ' ' || obuf[k - 1] == '\t')) --k;
    return k > 0 ? obuf[k - 1] : last_out;
}

// A compiler may read backslash, blanks, line end as a continuation: those blanks stay.
void Output::trim() {
    std::size_t k = opos;
    while (k > 0 && (obuf[k - 1] == ' ' || obuf[k - 1] == '\t')) --k;
    if (k == opos && (k > 0 || blanks.empty())) return;
    if ((k > 0 ? obuf[k - 1] : last_out) == '\\') return;
    opos = k;
    if (k == 0) blanks.clear();
}

}  // namespace indro
