// indro: re-indents C, C++ and Java text. This header is the whole public interface of
// the library libindro: layout options, a byte source and sink, the outcome of a run, and
// the calls that format a stream, a text in memory, or only some lines of a text.
//
//     indro::Options o;              // 4 columns a level, spaces
//     std::string out;
//     indro::Outcome r = indro::format("f()\n{\nx;\n}\n", out, o);
//     // r.status == indro::Status::done, out == "f()\n{\n    x;\n}\n"
//
// Formatting changes only white space (indentation and line breaks), never a token, a
// literal or a preprocessor line; the _marked calls also leave alone the lines that
// comments "indro-fmt off" and "indro-fmt on" mark. Nothing is thrown for a failed run and nothing is
// printed: every call returns its Outcome.
//
// Build with: c++ -std=c++17 prog.cpp $(pkg-config --cflags --libs indro)
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// Marks what the shared library exports; nothing else of it is visible.
#if defined(__GNUC__) && !defined(_WIN32)
#define INDRO_API __attribute__((visibility("default")))
#else
#define INDRO_API
#endif

// The version of this header. The major number changes when a program built against an
// earlier header may no longer build or run with the library; the minor number when
// calls or types are added (docs/library.md has the rule). The shared library's name
// carries the major number: libindro.so.MAJOR.
#define INDRO_VERSION_MAJOR 2
#define INDRO_VERSION_MINOR 2
// Both in one number, MAJOR * 1000 + MINOR, as version() returns it.
#define INDRO_VERSION_NUMBER (INDRO_VERSION_MAJOR * 1000 + INDRO_VERSION_MINOR)

namespace indro {

// The version of the library the program runs with, as INDRO_VERSION_NUMBER: a program
// linked to the shared library may run with a later minor version than its header's.
INDRO_API int version();

// Where the bytes come from. read() stores up to n bytes (n > 0) in buf and returns how
// many: 0 at the end of the input, -1 when the input cannot be read. The engine stops
// reading at the first 0 or -1.
struct INDRO_API Source {
    virtual ~Source() = default;
    virtual long read(char* buf, long n) = 0;
};

// Where the bytes go. write() takes n bytes (n > 0) and returns false when they could
// not all be written; nothing is written after the first refusal.
struct INDRO_API Sink {
    virtual ~Sink() = default;
    virtual bool write(const char* buf, long n) = 0;
};

// Text in memory as a source; the text must outlive it.
struct INDRO_API MemorySource : Source {
    MemorySource(const char* data, std::size_t size) : p(data), left(size) {}
    explicit MemorySource(const std::string& s) : p(s.data()), left(s.size()) {}
    long read(char* buf, long n) override;
    const char* p;     // the next byte to hand out
    std::size_t left;  // how many bytes are left
};

// Collects everything written in a string.
struct INDRO_API StringSink : Sink {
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

// What a run gives back. Whatever the status, the sink has received everything that was
// formatted before the run ended.
struct Outcome {
    Status status = Status::done;
    std::string message;     // overflow: the two lines indro prints; bad_options: why
    long long offset = -1;   // stray_eof: position of the byte 26 in the input
};

// Which layout is written.
enum class Layout {
    exact,   // indro's layout, byte for byte
    stable,  // the same, with trailing blanks removed and a layout that formatting its
             // own output again leaves unchanged
    keep,    // every line break stays; only the indentation of a line changes, and only
             // where it disagrees with the conventions the text shows (or those set
             // below); blanks that end a line outside literals and directives go
};

// The language of the text, for the keep layout: Java has no preprocessor, and its type
// bodies end their declarations.
enum class Language {
    guess,  // Java when the text begins with package or import, else the C family
    c,      // C or C++ (the same rules)
    java,
};

// Where a kind of line stands, for the keep layout's conventions: learned from the text,
// or set. Each setting takes some of these (see Options).
enum class Offset {
    learned,  // as the text shows it (the defaults where it shows nothing)
    none,     // at the depth of what holds it
    column,   // one column in
    half,     // half a level in
    level,    // one level in
};

// How line ends are read and written.
enum class LineEnds {
    as_is,  // bytes go to the engine as they are (indro's Unix build)
    keep,   // each text keeps its own line ends: LF, CR LF or CR alone
};

// How to format. The defaults are indro-fmt's; indro itself runs with Layout::exact,
// literal_limit = true and LineEnds::as_is. indent is the keep layout's step too: the
// columns a level of a setting is, and of what the text shows nothing about.
struct Options {
    int indent = 4;                     // columns per level, 1 to 8, or indent_learned:
                                        // the keep layout takes the width the text shows
                                        // (4 where it shows none; the other layouts, 4)
    bool tabs = false;                  // a tab for each full tab_width columns of indentation
    Layout layout = Layout::keep;
    bool literal_limit = false;         // true: a literal past 246 characters on a line
                                        // ends the run with Status::overflow
    LineEnds line_ends = LineEnds::keep;

    // The keep layout alone; the other layouts read tabs as 8 columns.
    int tab_width = 8;                  // columns of a tab, read and written, 1 to 16
    Language language = Language::guess;
    Offset namespace_indent = Offset::learned;  // namespace and extern "C" bodies: none, level
    Offset case_indent = Offset::learned;       // case labels in a switch: none, half, level
    Offset access_offset = Offset::learned;     // public: and the like: none, column, half, level
    Offset brace_indent = Offset::learned;      // a "{" on its own line after its header:
                                                // none, half, level
    int continuation = continuation_learned;    // wrapped lines: continuation_align (under
                                                // the open parenthesis) or 1 to 16 columns
    int comment_star = -1;              // a block comment's " *" lines: 0 to 3 columns right
                                        // of its "/*", or -1: learned
    bool keep_generated = false;        // true: a text that says near its top that it is generated
                                        // (DO NOT EDIT, @generated, ...) and has no indented
                                        // code line stays as it stands; false: indented as any other

    static constexpr int indent_learned = 0;
    static constexpr int continuation_learned = -1;
    static constexpr int continuation_align = 0;
};

// true when o can be used; otherwise why says what is wrong (when why is not null).
INDRO_API bool valid_options(const Options& o, std::string* why = nullptr);

// Formats everything in from its start to its end into out, as it reads: memory stays
// within the longest line and the deepest nesting, whatever the size of the input.
INDRO_API Outcome format(Source& in, Sink& out, const Options& o = Options());

// Formats a text in memory; out receives the result (what was written before a
// failure, when the run fails).
INDRO_API Outcome format(const std::string& in, std::string& out, const Options& o = Options());

// An inclusive range of input lines, counted from 1.
struct LineRange {
    long first = 1;
    long last = 1;
};

// Formats the whole text for context, but replaces only the given lines by what the
// layout writes for them; every other byte stays as it was. Where the layout joins or
// splits lines across a range's edge, the range widens to the nearest line end at
// which everything before it has been written.
INDRO_API Outcome format_lines(const std::string& in, const std::vector<LineRange>& ranges,
                               std::string& out, const Options& o = Options());

// The lines a text asks to be left as they stand, in order and apart: each region runs
// from the line after a comment "indro-fmt off" to the line before the next comment
// "indro-fmt on", or to the last line when none follows. A marker is a line comment
// (// indro-fmt off) or a block comment (/* indro-fmt on */) alone on its line, with
// any blanks around its words; an "off" inside a region and an "on" outside one change
// nothing. Markers inside literals, inside other comments, on a line a backslash
// continues and in a group that #if 0 skips are not markers.
INDRO_API std::vector<LineRange> off_lines(const std::string& in);

// As format(), but the lines of off_lines() stay as they stand. The whole text is still
// read by the layout, so what follows a region is at the depth its code asks for. Where
// the layout joins or splits lines across a region's edge, the region widens to the
// nearest line end at which everything before it has been written. Memory stays within
// a window of the text (at first, the up to 256 KB read ahead to look for markers). On a
// failure the sink has what was formatted before it, the lines of a region at its end
// perhaps as the layout wrote them.
INDRO_API Outcome format_marked(Source& in, Sink& out, const Options& o = Options());

// The same for a text in memory; on any failure out holds the text unchanged.
INDRO_API Outcome format_marked(const std::string& in, std::string& out, const Options& o = Options());

// As format_lines(), but the lines of off_lines() stay as they stand even where a range
// holds them.
INDRO_API Outcome format_lines_marked(const std::string& in, const std::vector<LineRange>& ranges,
                                      std::string& out, const Options& o = Options());

}  // namespace indro
