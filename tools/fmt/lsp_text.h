// The language server's view of a document's text: positions as editors count them
// (lines, and characters in UTF-16 or UTF-8 code units) against byte offsets, and the
// smallest edits that turn one text into another.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace lsp {

// How the characters of a position are counted.
enum class Units { utf16, utf8 };

struct Position {
    long long line = 0;       // counted from 0; CR LF, LF and CR alone each end a line
    long long character = 0;  // code units from the start of the line
};

// The byte offset of p in text. false, with why set, when p is outside the text or
// falls inside a character. A character past the end of its line means the line's end.
bool offset_of(const std::string& text, const Position& p, Units u, std::size_t& offset,
               std::string& why);

// Makes the changes of one didChange in turn. The text keeps a gap where the last change
// was made, and the start of the line that change began on: each change is located from
// that line and made at the gap, so changes that follow one another through the text,
// forward or backward, cost the bytes between them rather than the whole text each.
struct Splicer {
    Splicer(std::string text, Units units);
    // Replaces the text from start to end by with. false, with why set and nothing
    // changed, when a position is outside the text or inside a character, or when end
    // lies before start.
    bool replace(const Position& start, const Position& end, const std::string& with, std::string& why);
    // The text with every change made; the Splicer holds nothing afterwards.
    std::string take();

    // The text as bytes, read around the gap.
    std::size_t size() const { return buf.size() - (gap_end - gap); }
    char operator[](std::size_t i) const { return buf[i < gap ? i : i + (gap_end - gap)]; }

    std::string buf;            // the text, with the gap somewhere in it
    std::size_t gap = 0;        // buf[gap, gap_end) holds no text
    std::size_t gap_end = 0;
    Units u;
    std::size_t mark = 0;       // the start of a line of the text
    long long mark_line = 0;    // its number

  private:
    void move_gap(std::size_t to);
};

// Turns ascending byte offsets of one text into positions, reading the text once.
struct Walker {
    Walker(const std::string& t, Units units) : text(t), u(units) {}
    // The position of offset, which is at least the previous one asked for.
    Position at(std::size_t offset);

    const std::string& text;
    Units u;
    std::size_t pos = 0;  // the offset reached so far
    Position p;           // its position
};

// Replaces the bytes [start, end) of the old text by text.
struct Edit {
    std::size_t start = 0;
    std::size_t end = 0;
    std::string text;
};

// Edits, in order and apart from one another, that turn before into after. Where the
// two differ only in white space (as a formatted text differs from its input), each
// edit covers one run of white space, trimmed to the bytes that change; where more
// differs (a comment line's margin), one edit reaches to where they agree again. No
// edit starts or ends inside a character or between the CR and LF of a line end.
std::vector<Edit> edits_between(const std::string& before, const std::string& after);

// The edit that gives line `line` of before the leading white space its counterpart
// has in after, when the two differ only in white space and that line's first
// non-blank byte begins a line in after too; none otherwise (or when nothing changes).
std::vector<Edit> indent_edit(const std::string& before, const std::string& after, long long line);

}  // namespace lsp
