// indro: re-indents C, C++ and Java text. This header is the whole public interface of
// the library: layout options, a byte source and sink, the outcome of a run, and the
// calls that format a stream, a text in memory, or only some lines of a text.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace indro {

// Where the bytes come from. read() stores up to n bytes in buf and returns how many:
// 0 at the end of the input, -1 when the input cannot be read.
struct Source {
    virtual ~Source() = default;
    virtual long read(char* buf, long n) = 0;
};

// Where the bytes go. write() returns false when they could not be written; nothing is
// written after the first refusal.
struct Sink {
    virtual ~Sink() = default;
    virtual bool write(const char* buf, long n) = 0;
};

// Text in memory as a source; the text must outlive it.
struct MemorySource : Source {
    MemorySource(const char* data, std::size_t size) : p(data), left(size) {}
    explicit MemorySource(const std::string& s) : p(s.data()), left(s.size()) {}
    long read(char* buf, long n) override;
    const char* p;
    std::size_t left;
};

// Collects everything written in a string.
struct StringSink : Sink {
    bool write(const char* buf, long n) override {
        text.append(buf, static_cast<std::size_t>(n));
        return true;
    }
    std::string text;
};

// How a run ended.
enum class Status {
    done,         // the whole input was formatted
    overflow,     // with literal_limit: a literal overflowed the line buffer
    read_error,   // the source failed before its end
    stray_eof,    // a byte 26 stood before other text (the text would end early)
    write_error,  // the sink refused bytes
    bad_options,  // the options are out of range (see valid_options)
};

struct Outcome {
    Status status = Status::done;
    std::string message;     // overflow: the two lines indro prints; bad_options: why
    long long offset = -1;   // stray_eof: position of the byte 26 in the input
};

enum class Layout {
    exact,   // indro's layout, byte for byte
    stable,  // the same, with trailing blanks removed and a layout that formatting its
             // own output again leaves unchanged
};

enum class LineEnds {
    as_is,  // bytes go to the engine as they are (indro's Unix build)
    keep,   // each text keeps its own line ends: LF, CR LF or CR alone
};

struct Options {
    int indent = 4;                     // columns per level, 1 to 8
    bool tabs = false;                  // a tab for each full 8 columns of indentation
    Layout layout = Layout::stable;
    bool literal_limit = false;         // true: a literal past 246 characters on a line
                                        // ends the run with Status::overflow
    LineEnds line_ends = LineEnds::keep;
};

// true when o can be used; otherwise why says what is wrong (when why is not null).
bool valid_options(const Options& o, std::string* why = nullptr);

// Formats everything in from its start to its end into out.
Outcome format(Source& in, Sink& out, const Options& o = Options());

// Formats a text in memory; out receives the result (what was written before a
// failure, when the run fails).
Outcome format(const std::string& in, std::string& out, const Options& o = Options());

// An inclusive range of input lines, counted from 1.
struct LineRange {
    long first = 1;
    long last = 1;
};

// Formats the whole text for context, but replaces only the given lines by what the
// layout writes for them; every other byte stays as it was. Where the layout joins or
// splits lines across a range's edge, the range widens to the nearest line end at
// which everything before it has been written.
Outcome format_lines(const std::string& in, const std::vector<LineRange>& ranges, std::string& out,
                     const Options& o = Options());

}  // namespace indro
