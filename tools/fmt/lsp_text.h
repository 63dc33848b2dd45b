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
