// indro-fmt's command line: the options in GNU style, their checks and the help text.
// Parsing only fills an Options value; main prints and picks the exit code.
#pragma once

#include <string>
#include <vector>

#include "indro/indro.h"

namespace indro_fmt {

enum class Mode {
    print,     // the re-indented text on standard output
    in_place,  // -w: each file replaced by its re-indented text
    check,     // --check: list the files that would change
    diff,      // --diff: a unified diff of what would change
};

struct Options {
    int indent = 4;                    // columns per level, 1 to 8
    int use_tabs = 0;                  // 1: a tab for each full 8 columns
    indro::Layout layout = indro::Layout::keep;  // --layout: keep or stable
    std::string assume_filename;       // --assume-filename: standard input's language from it
    bool indent_given = false;         // -i was given: it wins over .editorconfig
    bool tabs_given = false;           // -t was given
    bool layout_given = false;         // --layout was given
    bool exact = false;                // --exact: indro's layout byte for byte (wins over layout)
    Mode mode = Mode::print;
    std::string backup;                // -w: suffix of the backup name, empty for none
    bool break_links = false;          // -w: replace files with several hard links too
    bool recursive = false;            // directories are walked for files by extension
    std::vector<std::string> exts;     // extensions taken by -r, each with its "."
    std::vector<std::string> excludes; // --exclude: patterns of what -r passes over
    bool null_ends = false;            // -z: --check ends each name with a NUL
    int jobs = 0;                      // files at once; 0 until the default is filled in
    std::vector<indro::LineRange> lines;  // --lines: only these lines, empty for all
    std::vector<std::string> files;    // FILE operands in order; "-" is standard input
    bool lsp = false;                  // --lsp: a language server on standard input and output
};

enum class Parsed {
    run,      // options are valid: go on
    help,     // -h or --help was given
    version,  // --version was given
    error,    // bad usage; the message is in err
};

// Reads the words after the program name into o. On error, err holds one line
// (without the program name) saying what is wrong.
Parsed parse_options(const std::vector<std::string>& args, Options& o, std::string& err);

// A whole word of decimal digits within lo..hi, else -1: the values of options and of
// settings files alike.
int whole_number(const std::string& s, int lo, int hi);

// The extensions -r takes when --ext is not given.
std::vector<std::string> default_exts();

extern const char help_text[];

}  // namespace indro_fmt
