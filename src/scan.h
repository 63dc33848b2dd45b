// Where a run of bytes of one kind ends: the first byte that some case reacts to, found
// sixteen or thirty-two bytes at a time where the processor allows, else byte by byte.
// Private to the engine (formatter.cpp includes it once); the kinds table stays the one
// definition of which byte belongs to which run, and every way here is built from it.
#pragma once

#include <cstddef>
#include <cstring>

#if defined(__x86_64__) && !defined(_WIN32)
#define INDRO_SCAN_CHOSEN_AT_RUN_TIME 1
#include <immintrin.h>
#elif defined(__SSE2__)
// The DOS-family build and other x86 targets: SSE2 when the compiler may assume it.
#include <emmintrin.h>
#endif

namespace indro {

// The ways of looking, in the order of their speed; scan_way() is the one in use.
enum class ScanWay { bytes, sse2, ssse3, avx2 };

struct Spans {
    // Per kind bit. A byte b ends a run of the kind when nib[b & 15] & nib[16 + (b >> 4)]
    // is not 0; nibbles is false for a kind whose stop bytes do not fit such tables.
    alignas(16) unsigned char nib[8][32];
    bool nibbles[8];
    // For SSE2, which has no table lookup: the stop bytes of the kind (stops_n of them),
    // or, when only a few bytes belong to it, its members (members_n); 0 and 0: neither fits.
    unsigned char list[8][32];
    int stops_n[8];
    int members_n[8];
    const unsigned char* kinds;

    explicit Spans(const unsigned char* k) : kinds(k) {
        for (int bit = 0; bit < 8; ++bit) build(bit);
    }

    void build(int bit) {
        unsigned char mask = static_cast<unsigned char>(1u << bit);
        unsigned char* lo = nib[bit];
        unsigned char* hi = nib[bit] + 16;
        std::memset(nib[bit], 0, 32);
        // One table bit for each distinct set of low nibbles that stop a run.
        unsigned rows[8];
        int nrows = 0;
        nibbles[bit] = true;
        for (int h = 0; h < 16; ++h) {
            unsigned row = 0;
            for (int l = 0; l < 16; ++l)
                if (!(kinds[h << 4 | l] & mask)) row |= 1u << l;
            if (row == 0) continue;
            int r = 0;
            while (r < nrows && rows[r] != row) ++r;
            if (r == nrows) {
                if (nrows == 8) {
                    nibbles[bit] = false;
                    break;
                }
                rows[nrows++] = row;
            }
            hi[h] = static_cast<unsigned char>(hi[h] | 1u << r);
            for (int l = 0; l < 16; ++l)
                if (row >> l & 1) lo[l] = static_cast<unsigned char>(lo[l] | 1u << r);
        }
        int stops = 0, members = 0;
        for (int b = 0; b < 256; ++b) (kinds[b] & mask ? members : stops) += 1;
        stops_n[bit] = members_n[bit] = 0;
        int n = 0;
        bool as_stops = stops <= 24;
        if (as_stops || members <= 4) {
            for (int b = 0; b < 256; ++b)
                if (!(kinds[b] & mask) == as_stops) list[bit][n++] = static_cast<unsigned char>(b);
            (as_stops ? stops_n[bit] : members_n[bit]) = n;
        }
    }

    // Bytes from p, at most n, while they belong to the kind; copied to d when d is given.
    std::size_t bytes(const char* p, std::size_t n, unsigned char kind, char* d) const {
        std::size_t i = 0;
        if (d)
            while (i < n && (kinds[static_cast<unsigned char>(p[i])] & kind)) d[i] = p[i], ++i;
        else
            while (i < n && (kinds[static_cast<unsigned char>(p[i])] & kind)) ++i;
        return i;
    }
};

inline int bit_of(unsigned char kind) { return __builtin_ctz(kind); }

#if defined(INDRO_SCAN_CHOSEN_AT_RUN_TIME) || defined(__SSE2__)
inline unsigned low_bit(unsigned m) { return static_cast<unsigned>(__builtin_ctz(m)); }

// SSE2: each chunk compared with every stop byte (or every member) of the kind.
inline std::size_t span_sse2(const Spans& t, const char* p, std::size_t n, unsigned char kind, char* d) {
    int bit = bit_of(kind);
    int stops = t.stops_n[bit], members = t.members_n[bit];
    if (stops == 0 && members == 0) return t.bytes(p, n, kind, d);
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        if (d) _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), v);
        __m128i hit = _mm_setzero_si128();
        for (int k = 0; k < stops + members; ++k)
            hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(t.list[bit][k]))));
        unsigned m = static_cast<unsigned>(_mm_movemask_epi8(hit));
        if (members) m = ~m & 0xffffu;
        if (m) return i + low_bit(m);
    }
    return i + t.bytes(p + i, n - i, kind, d ? d + i : nullptr);
}
#endif

#ifdef INDRO_SCAN_CHOSEN_AT_RUN_TIME
// SSSE3 and AVX2: the stop bytes of a chunk found by two table lookups on its nibbles.
// Both look at whole chunks only and return where they stopped; the caller finishes
// the bytes after the last whole chunk.
__attribute__((target("ssse3"))) inline std::size_t chunks_ssse3(const unsigned char* nib, const char* p,
                                                                 std::size_t n, char* d) {
    const __m128i lo = _mm_load_si128(reinterpret_cast<const __m128i*>(nib));
    const __m128i hi = _mm_load_si128(reinterpret_cast<const __m128i*>(nib + 16));
    const __m128i low4 = _mm_set1_epi8(0x0f);
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        if (d) _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), v);
        __m128i a = _mm_shuffle_epi8(lo, _mm_and_si128(v, low4));
        __m128i b = _mm_shuffle_epi8(hi, _mm_and_si128(_mm_srli_epi16(v, 4), low4));
        __m128i none = _mm_cmpeq_epi8(_mm_and_si128(a, b), _mm_setzero_si128());
        unsigned m = ~static_cast<unsigned>(_mm_movemask_epi8(none)) & 0xffffu;
        if (m) return i + low_bit(m);
    }
    return i;
}

__attribute__((target("avx2"))) inline std::size_t chunks_avx2(const unsigned char* nib, const char* p,
                                                               std::size_t n, char* d) {
    const __m256i lo = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(nib)));
    const __m256i hi = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(nib + 16)));
    const __m256i low4 = _mm256_set1_epi8(0x0f);
    std::size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
        if (d) _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i), v);
        __m256i a = _mm256_shuffle_epi8(lo, _mm256_and_si256(v, low4));
        __m256i b = _mm256_shuffle_epi8(hi, _mm256_and_si256(_mm256_srli_epi16(v, 4), low4));
        __m256i none = _mm256_cmpeq_epi8(_mm256_and_si256(a, b), _mm256_setzero_si256());
        unsigned m = ~static_cast<unsigned>(_mm256_movemask_epi8(none));
        if (m) return i + low_bit(m);
    }
    if (i + 16 <= n) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        if (d) _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), v);
        __m128i a = _mm_shuffle_epi8(_mm256_castsi256_si128(lo), _mm_and_si128(v, _mm256_castsi256_si128(low4)));
        __m128i b = _mm_shuffle_epi8(_mm256_castsi256_si128(hi),
                                     _mm_and_si128(_mm_srli_epi16(v, 4), _mm256_castsi256_si128(low4)));
        __m128i none = _mm_cmpeq_epi8(_mm_and_si128(a, b), _mm_setzero_si128());
        unsigned m = ~static_cast<unsigned>(_mm_movemask_epi8(none)) & 0xffffu;
        if (m) return i + low_bit(m);
        i += 16;
    }
    return i;
}
#endif

// The fastest way this processor has.
inline ScanWay best_scan_way() {
#ifdef INDRO_SCAN_CHOSEN_AT_RUN_TIME
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) return ScanWay::avx2;
    if (__builtin_cpu_supports("ssse3")) return ScanWay::ssse3;
    return ScanWay::sse2;
#elif defined(__SSE2__)
    return ScanWay::sse2;
#else
    return ScanWay::bytes;
#endif
}

// The ways this build and processor can use, slowest first, up to the best.
inline bool scan_way_available(ScanWay w) {
#if !defined(INDRO_SCAN_CHOSEN_AT_RUN_TIME) && !defined(__SSE2__)
    if (w != ScanWay::bytes) return false;
#endif
    return static_cast<int>(w) <= static_cast<int>(best_scan_way());
}

#if defined(INDRO_SCAN_CHOSEN_AT_RUN_TIME) || defined(__SSE2__)
// Blanks, which begin most lines: two comparisons a chunk, inline in the caller.
inline std::size_t blanks_sse2(const char* p, std::size_t n, char* d) {
    const __m128i space = _mm_set1_epi8(' '), tab = _mm_set1_epi8('\t');
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        if (d) _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), v);
        __m128i in = _mm_or_si128(_mm_cmpeq_epi8(v, space), _mm_cmpeq_epi8(v, tab));
        unsigned m = ~static_cast<unsigned>(_mm_movemask_epi8(in)) & 0xffffu;
        if (m) return i + low_bit(m);
    }
    for (; i < n && (p[i] == ' ' || p[i] == '\t'); ++i)
        if (d) d[i] = p[i];
    return i;
}
#endif

// blank: the kind of blanks, whose runs are looked for inline where SSE2 is at hand.
__attribute__((always_inline)) inline std::size_t span(const Spans& t, ScanWay way, const char* p, std::size_t n,
                                                      unsigned char kind, char* d, unsigned char blank = 0) {
#if defined(INDRO_SCAN_CHOSEN_AT_RUN_TIME) || defined(__SSE2__)
    if (kind == blank && way != ScanWay::bytes) return blanks_sse2(p, n, d);
#else
    (void)blank;
#endif
    switch (way) {
#ifdef INDRO_SCAN_CHOSEN_AT_RUN_TIME
    case ScanWay::avx2:
    case ScanWay::ssse3: {
        int bit = bit_of(kind);
        if (!t.nibbles[bit]) return span_sse2(t, p, n, kind, d);
        std::size_t i = way == ScanWay::avx2 ? chunks_avx2(t.nib[bit], p, n, d) : chunks_ssse3(t.nib[bit], p, n, d);
        // Short of the end by a whole chunk: a stop byte was found there.
        if (n - i >= 16) return i;
        return i + t.bytes(p + i, n - i, kind, d ? d + i : nullptr);
    }
#endif
#if defined(INDRO_SCAN_CHOSEN_AT_RUN_TIME) || defined(__SSE2__)
    case ScanWay::sse2: return span_sse2(t, p, n, kind, d);
#endif
    default: return t.bytes(p, n, kind, d);
    }
}

// The stop bytes of a kind and the blanks among the 64 bytes at p, as bit masks (bit i for
// p[i]); all 64 bytes must be readable.
struct Marks {
    unsigned long long stop, blank;
};

inline unsigned long long blank_bits(const char* p, int n) {
    unsigned long long m = 0;
    for (int i = 0; i < n; ++i)
        if (p[i] == ' ' || p[i] == '\t') m |= 1ull << i;
    return m;
}

#if defined(INDRO_SCAN_CHOSEN_AT_RUN_TIME) || defined(__SSE2__)
// The blanks among the 16 bytes of v, as bits.
inline unsigned blank_bits_sse2(__m128i v) {
    const __m128i space = _mm_set1_epi8(' '), tab = _mm_set1_epi8('\t');
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, space), _mm_cmpeq_epi8(v, tab))));
}
#endif

#ifdef INDRO_SCAN_CHOSEN_AT_RUN_TIME
// The registers marks_avx2 works with, loaded once for a whole block.
struct MarksAvx2 {
    __m256i lo, hi, low4, space, tab, skipped;
};

__attribute__((target("avx2"))) inline MarksAvx2 marks_avx2_load(const unsigned char* nib, char skip) {
    return {_mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(nib))),
            _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(nib + 16))),
            _mm256_set1_epi8(0x0f), _mm256_set1_epi8(' '), _mm256_set1_epi8('\t'), _mm256_set1_epi8(skip)};
}

__attribute__((target("avx2"), always_inline)) inline Marks marks_avx2_at(const MarksAvx2& r, const char* p) {
    Marks m = {0, 0};
    for (int k = 0; k < 2; ++k) {
        __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * k));
        __m256i a = _mm256_shuffle_epi8(r.lo, _mm256_and_si256(v, r.low4));
        __m256i b = _mm256_shuffle_epi8(r.hi, _mm256_and_si256(_mm256_srli_epi16(v, 4), r.low4));
        __m256i none = _mm256_or_si256(_mm256_cmpeq_epi8(_mm256_and_si256(a, b), _mm256_setzero_si256()),
                                       _mm256_cmpeq_epi8(v, r.skipped));
        unsigned stop = ~static_cast<unsigned>(_mm256_movemask_epi8(none));
        unsigned blank = static_cast<unsigned>(
            _mm256_movemask_epi8(_mm256_or_si256(_mm256_cmpeq_epi8(v, r.space), _mm256_cmpeq_epi8(v, r.tab))));
        m.stop |= static_cast<unsigned long long>(stop) << (32 * k);
        m.blank |= static_cast<unsigned long long>(blank) << (32 * k);
    }
    return m;
}

__attribute__((target("avx2"))) inline Marks marks_avx2(const unsigned char* nib, const char* p, char skip) {
    return marks_avx2_at(marks_avx2_load(nib, skip), p);
}

// marks_avx2 for the n windows of 64 bytes from p, into stop[] and blank[].
__attribute__((target("avx2"))) inline void marks_avx2_all(const unsigned char* nib, const char* p, std::size_t n,
                                                           char skip, unsigned long long* stop,
                                                           unsigned long long* blank) {
    const MarksAvx2 r = marks_avx2_load(nib, skip);
    for (std::size_t w = 0; w < n; ++w) {
        Marks m = marks_avx2_at(r, p + (w << 6));
        stop[w] = m.stop;
        blank[w] = m.blank;
    }
}

__attribute__((target("ssse3"))) inline Marks marks_ssse3(const unsigned char* nib, const char* p, char skip) {
    const __m128i lo = _mm_load_si128(reinterpret_cast<const __m128i*>(nib));
    const __m128i hi = _mm_load_si128(reinterpret_cast<const __m128i*>(nib + 16));
    const __m128i low4 = _mm_set1_epi8(0x0f), skipped = _mm_set1_epi8(skip);
    Marks m = {0, 0};
    for (int k = 0; k < 4; ++k) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
        __m128i a = _mm_shuffle_epi8(lo, _mm_and_si128(v, low4));
        __m128i b = _mm_shuffle_epi8(hi, _mm_and_si128(_mm_srli_epi16(v, 4), low4));
        __m128i none = _mm_or_si128(_mm_cmpeq_epi8(_mm_and_si128(a, b), _mm_setzero_si128()), _mm_cmpeq_epi8(v, skipped));
        unsigned stop = ~static_cast<unsigned>(_mm_movemask_epi8(none)) & 0xffffu;
        m.stop |= static_cast<unsigned long long>(stop) << (16 * k);
        m.blank |= static_cast<unsigned long long>(blank_bits_sse2(v)) << (16 * k);
    }
    return m;
}
#endif

#if defined(INDRO_SCAN_CHOSEN_AT_RUN_TIME) || defined(__SSE2__)
inline Marks marks_sse2(const Spans& t, int bit, const char* p, char skip) {
    int stops = t.stops_n[bit], members = t.members_n[bit];
    Marks m = {0, 0};
    for (int k = 0; k < 4; ++k) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
        __m128i hit = _mm_setzero_si128();
        for (int i = 0; i < stops + members; ++i)
            hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(t.list[bit][i]))));
        unsigned stop = static_cast<unsigned>(_mm_movemask_epi8(hit));
        if (members) stop = ~stop & 0xffffu;
        stop &= ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(skip))));
        m.stop |= static_cast<unsigned long long>(stop) << (16 * k);
        m.blank |= static_cast<unsigned long long>(blank_bits_sse2(v)) << (16 * k);
    }
    return m;
}
#endif

// The stop bytes of the kind other than skip, which a caller takes as part of a run.
inline Marks marks(const Spans& t, ScanWay way, const char* p, unsigned char kind, char skip) {
    int bit = bit_of(kind);
    switch (way) {
#ifdef INDRO_SCAN_CHOSEN_AT_RUN_TIME
    case ScanWay::avx2:
        if (t.nibbles[bit]) return marks_avx2(t.nib[bit], p, skip);
        break;
    case ScanWay::ssse3:
        if (t.nibbles[bit]) return marks_ssse3(t.nib[bit], p, skip);
        break;
#endif
#if defined(INDRO_SCAN_CHOSEN_AT_RUN_TIME) || defined(__SSE2__)
    case ScanWay::sse2:
        if (t.stops_n[bit] || t.members_n[bit]) return marks_sse2(t, bit, p, skip);
        break;
#endif
    default: break;
    }
    Marks m = {0, blank_bits(p, 64)};
    for (int i = 0; i < 64; ++i)
        if (!(t.kinds[static_cast<unsigned char>(p[i])] & kind) && p[i] != skip) m.stop |= 1ull << i;
    return m;
}

// marks() for the n windows of 64 bytes from p, into stop[] and blank[].
inline void marks_all(const Spans& t, ScanWay way, const char* p, std::size_t n, unsigned char kind, char skip,
                      unsigned long long* stop, unsigned long long* blank) {
#ifdef INDRO_SCAN_CHOSEN_AT_RUN_TIME
    int bit = bit_of(kind);
    if (way == ScanWay::avx2 && t.nibbles[bit]) return marks_avx2_all(t.nib[bit], p, n, skip, stop, blank);
#endif
    for (std::size_t w = 0; w < n; ++w) {
        Marks m = marks(t, way, p + (w << 6), kind, skip);
        stop[w] = m.stop;
        blank[w] = m.blank;
    }
}

}  // namespace indro
