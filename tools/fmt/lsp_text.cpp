// Positions and edits over a document's bytes. Texts reach the server as JSON strings,
// which are UTF-8; a byte that begins no sequence is counted as one character.
#include "lsp_text.h"

#include <cstring>
#include <vector>

namespace lsp {

namespace {

bool is_space(char ch) {
    return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\f' || ch == '\v';
}

bool is_end(char ch) { return ch == '\n' || ch == '\r'; }

bool is_follow(char ch) { return (static_cast<unsigned char>(ch) & 0xC0) == 0x80; }

// The bytes of the character that starts at text[i]: its lead byte's count when the
// following bytes continue it, else 1. Text is a std::string or a Splicer.
template <class Text>
std::size_t char_len(const Text& text, std::size_t i) {
    unsigned char b = static_cast<unsigned char>(text[i]);
    std::size_t n = b < 0xC0 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : b < 0xF8 ? 4 : 1;
    for (std::size_t k = 1; k < n; ++k)
        if (i + k >= text.size() || !is_follow(text[i + k])) return 1;
    return n;
}

// The code units of that character.
long long units_of(std::size_t len, Units u) {
    if (u == Units::utf8) return static_cast<long long>(len);
    return len == 4 ? 2 : 1;
}

// The offset just past the line end at or after i, or npos when no line end follows.
template <class Text>
std::size_t next_line(const Text& text, std::size_t i) {
    std::size_t n = text.size();
    while (i < n && !is_end(text[i])) ++i;
    if (i == n) return std::string::npos;
    if (text[i] == '\r' && i + 1 < n && text[i + 1] == '\n') return i + 2;
    return i + 1;
}

// The start of the line before the one that starts at i (i > 0). The bytes of a line
// are never CR or LF, so the line end before it is the first of them met going back.
template <class Text>
std::size_t line_before(const Text& text, std::size_t i) {
    --i;
    if (text[i] == '\n' && i > 0 && text[i - 1] == '\r') --i;
    while (i > 0 && !is_end(text[i - 1])) --i;
    return i;
}

bool splits_line_end(const std::string& text, std::size_t i) {
    return i > 0 && i < text.size() && text[i - 1] == '\r' && text[i] == '\n';
}

// The byte offset of p, walking from the start of line `line` at offset `at`; both are
// moved to the start of p's line. From the text's start when that is nearer.
template <class Text>
bool locate(const Text& text, std::size_t& at, long long& line, const Position& p, Units u,
            std::size_t& offset, std::string& why) {
    if (p.line < 0 || p.character < 0) {
        why = "a position has a negative line or character";
        return false;
    }
    if (p.line < line - p.line) {
        at = 0;
        line = 0;
    }
    for (; line > p.line; --line) at = line_before(text, at);
    for (; line < p.line; ++line) {
        std::size_t next = next_line(text, at);
        if (next == std::string::npos) {
            why = "line " + std::to_string(p.line) + " is past the end of the document (its last line is " +
                  std::to_string(line) + ")";
            return false;
        }
        at = next;
    }
    // Decision: a character past the end of its line means the line's end, as the
    // protocol says; only lines past the end are refused.
    std::size_t i = at;
    for (long long units = 0; units < p.character;) {
        if (i == text.size() || is_end(text[i])) break;
        std::size_t len = char_len(text, i);
        units += units_of(len, u);
        if (units > p.character) {
            why = "line " + std::to_string(p.line) + ", character " + std::to_string(p.character) +
                  " falls inside a character";
            return false;
        }
        i += len;
    }
    offset = i;
    return true;
}

}  // namespace

bool offset_of(const std::string& text, const Position& p, Units u, std::size_t& offset,
               std::string& why) {
    std::size_t at = 0;
    long long line = 0;
    return locate(text, at, line, p, u, offset, why);
}

Splicer::Splicer(std::string text, Units units) : buf(std::move(text)), u(units) {
    gap = gap_end = buf.size();
}

void Splicer::move_gap(std::size_t to) {
    if (to < gap) {
        std::size_t n = gap - to;
        std::memmove(&buf[gap_end - n], &buf[to], n);
        gap -= n;
        gap_end -= n;
    } else if (to > gap) {
        std::size_t n = to - gap;
        std::memmove(&buf[gap], &buf[gap_end], n);
        gap += n;
        gap_end += n;
    }
}

bool Splicer::replace(const Position& start, const Position& end, const std::string& with, std::string& why) {
    std::size_t at = mark, a = 0, b = 0;
    long long line = mark_line;
    if (!locate(*this, at, line, start, u, a, why)) return false;
    std::size_t start_at = at;
    long long start_line = line;
    if (!locate(*this, at, line, end, u, b, why)) return false;
    if (b < a) {
        why = "a range ends before it starts";
        return false;
    }
    move_gap(a);
    gap_end += b - a;
    if (gap_end - gap < with.size()) {
        // Room for this text and a quarter of the whole more, so that growing stays
        // linear however many small insertions follow.
        std::size_t tail = buf.size() - gap_end;
        std::size_t total = gap + with.size() + tail + (gap + tail) / 4 + 64;
        buf.resize(total);
        std::memmove(&buf[total - tail], &buf[gap_end], tail);
        gap_end = total - tail;
    }
    std::memcpy(&buf[gap], with.data(), with.size());
    gap += with.size();
    // Every line start before the change keeps its place and number. One at the
    // change itself stops being one when a CR before it now meets an LF.
    mark = start_at;
    mark_line = start_line;
    if (mark == a && mark > 0 && mark < size() && (*this)[mark - 1] == '\r' && (*this)[mark] == '\n') {
        mark = line_before(*this, mark + 1);
        --mark_line;
    }
    return true;
}

std::string Splicer::take() {
    move_gap(size());
    buf.resize(gap);
    std::string text;
    text.swap(buf);
    gap = gap_end = 0;
    mark = 0;
    mark_line = 0;
    return text;
}

Position Walker::at(std::size_t offset) {
    while (pos < offset && pos < text.size()) {
        char ch = text[pos];
        if (is_end(ch)) {
            pos += ch == '\r' && pos + 1 < text.size() && text[pos + 1] == '\n' ? 2 : 1;
            ++p.line;
            p.character = 0;
            continue;
        }
        std::size_t len = char_len(text, pos);
        p.character += units_of(len, u);
        pos += len;
    }
    return p;
}

namespace {

// The edit replacing before[a, b) by after[c, d), trimmed to the bytes that differ and
// widened where a trimmed edge would fall inside a character or a CR LF.
Edit trimmed_edit(const std::string& before, std::size_t a, std::size_t b, const std::string& after,
                  std::size_t c, std::size_t d) {
    std::size_t k = 0, m = 0;
    while (a + k < b && c + k < d && before[a + k] == after[c + k]) ++k;
    while (m < b - a - k && m < d - c - k && before[b - 1 - m] == after[d - 1 - m]) ++m;
    while (k > 0 && (is_follow(before[a + k]) || splits_line_end(before, a + k))) --k;
    while (m > 0 && (is_follow(before[b - m]) || splits_line_end(before, b - m))) --m;
    Edit e;
    e.start = a + k;
    e.end = b - m;
    e.text = after.substr(c + k, d - m - (c + k));
    return e;
}

}  // namespace

namespace {

// How far apart, in bytes other than white space, two texts may fall out of step and
// still be found in step again; and how many such bytes must agree to call them so.
constexpr std::size_t drift_limit = 64;
constexpr std::size_t agree = 8;

// The offsets of the first n characters other than white space from i on.
std::vector<std::size_t> marks(const std::string& text, std::size_t i, std::size_t n) {
    std::vector<std::size_t> out;
    for (; i < text.size() && out.size() < n; ++i)
        if (!is_space(text[i]) && !is_follow(text[i])) out.push_back(i);
    return out;
}

// The bytes of the character at before[p] when after[q] holds the same one, else 0.
std::size_t same_char(const std::string& before, std::size_t p, const std::string& after, std::size_t q) {
    if (static_cast<unsigned char>(before[p]) < 0x80) return before[p] == after[q] ? 1 : 0;
    std::size_t n = char_len(before, p);
    return n == char_len(after, q) && before.compare(p, n, after, q, n) == 0 ? n : 0;
}

// Where before and after are in step again after they part at i and j (each the
// first byte other than white space that differs): the offsets of the first bytes
// from which `agree` such bytes (or all the rest of both) are the same. false when
// none lies within drift_limit.
bool find_step(const std::string& before, std::size_t i, const std::string& after, std::size_t j,
               std::size_t& p, std::size_t& q) {
    const std::size_t want = drift_limit + agree + 1;
    std::vector<std::size_t> b = marks(before, i, want), a = marks(after, j, want);
    bool b_all = b.size() < want, a_all = a.size() < want;  // the marks reach the text's end
    for (std::size_t skip = 1; skip <= 2 * drift_limit; ++skip)
        for (std::size_t di = 0; di <= skip; ++di) {
            std::size_t dj = skip - di;
            if (di > drift_limit || dj > drift_limit || di > b.size() || dj > a.size()) continue;
            std::size_t k = 0;
            while (k < agree && di + k < b.size() && dj + k < a.size() && same_char(before, b[di + k], after, a[dj + k]))
                ++k;
            bool to_end = di + k == b.size() && dj + k == a.size() && b_all && a_all;
            if (k < agree && !to_end) continue;
            p = di < b.size() ? b[di] : before.size();
            q = dj < a.size() ? a[dj] : after.size();
            return true;
        }
    return false;
}

}  // namespace

std::vector<Edit> edits_between(const std::string& before, const std::string& after) {
    std::vector<Edit> edits;
    std::size_t nb = before.size(), na = after.size(), i = 0, j = 0;
    for (;;) {
        std::size_t i2 = i, j2 = j;
        while (i2 < nb && is_space(before[i2])) ++i2;
        while (j2 < na && is_space(after[j2])) ++j2;
        std::size_t same = i2 < nb && j2 < na ? same_char(before, i2, after, j2) : 0;
        if (same > 0 || (i2 == nb && j2 == na)) {
            // In step: only the white space before this character may differ.
            if (i2 - i != j2 - j || (i2 > i && before.compare(i, i2 - i, after, j, j2 - j) != 0))
                edits.push_back(trimmed_edit(before, i, i2, after, j, j2));
            if (same == 0) return edits;
            i = i2 + same;
            j = j2 + same;
            continue;
        }
        // Out of step (the layout put in or took out more than white space, such as
        // the margin of a comment line): one edit up to where the two agree again, or
        // to the end of both when they never do.
        std::size_t p = nb, q = na;
        if (!find_step(before, i2, after, j2, p, q)) p = nb, q = na;
        Edit e = trimmed_edit(before, i, p, after, j, q);
        if (e.start != e.end || !e.text.empty()) edits.push_back(e);
        if (p == nb && q == na) return edits;
        i = p;
        j = q;
    }
}

std::vector<Edit> indent_edit(const std::string& before, const std::string& after, long long line) {
    std::size_t start = 0;
    for (long long l = 0; l < line && start != std::string::npos; ++l) start = next_line(before, start);
    if (line < 0 || start == std::string::npos) return {};
    std::size_t first = start;
    while (first < before.size() && (before[first] == ' ' || before[first] == '\t')) ++first;
    if (first == before.size() || is_end(before[first])) return {};
    // Find the same non-blank byte in after, checking that only white space differs.
    std::size_t i = 0, j = 0, match = std::string::npos;
    for (;;) {
        while (i < before.size() && is_space(before[i])) ++i;
        while (j < after.size() && is_space(after[j])) ++j;
        if (i == before.size() || j == after.size()) break;
        if (before[i] != after[j]) return {};
        if (i == first) match = j;
        ++i;
        ++j;
    }
    if (i != before.size() || j != after.size() || match == std::string::npos) return {};
    std::size_t lead = match;
    while (lead > 0 && (after[lead - 1] == ' ' || after[lead - 1] == '\t')) --lead;
    if (lead > 0 && !is_end(after[lead - 1])) return {};
    if (before.compare(start, first - start, after, lead, match - lead) == 0) return {};
    return {trimmed_edit(before, start, first, after, lead, match)};
}

}  // namespace lsp
