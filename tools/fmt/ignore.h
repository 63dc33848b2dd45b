// What -r passes over: patterns in the syntax of gitignore, given by --exclude and read
// from a .indro-fmt-ignore file in any directory the walk comes to, matched against the
// paths below each directory named on the command line.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace indro_fmt {

// The name of the ignore file read in every directory walked.
extern const char ignore_file[];

// Whether names ignore case in this build, and so do the patterns (the DOS family).
extern const bool fold_names;

// One pattern, as read from a line of an ignore file or an --exclude.
struct Pattern {
    std::string glob;       // the pattern without its "!" and its leading and trailing "/"
    std::string base;       // the directory it is relative to: "" or a path ending in "/"
    bool negated = false;   // "!": a path it matches is taken again
    bool dir_only = false;  // a trailing "/": it matches directories only
    bool anchored = false;  // a "/" before its end: matched against the path below base;
                            // else against the last name of the path, at any depth
};

// Reads one pattern into p, relative to base. As an --exclude (line false) the text is
// the pattern; as a line of an ignore file a "#" first makes a comment, a carriage
// return at the end is dropped, and blanks at the end are dropped unless a backslash
// quotes them. false when nothing is left (a blank line, a comment, a lone "/" or "!").
bool read_pattern(const std::string& text, const std::string& base, bool line, Pattern& p);

// Appends the patterns of an ignore file's text, in their order.
void read_patterns(const std::string& text, const std::string& base, std::vector<Pattern>& out);

// true when the glob matches the whole path. "*" matches any run of characters but "/",
// "?" one character but "/", "[...]" one character of a set (ranges, "!" or "^" first to
// negate, classes such as [:digit:]) but never "/"; "**" between slashes or at either end
// matches any number of directories (a leading "**/" and an inner "/**/" also none, a
// trailing "/**" everything inside); "\" takes the next character as it is. fold: letters
// match whatever their case (ASCII).
bool glob_match(const std::string& glob, const std::string& path, bool fold);

enum class Verdict {
    none,      // no pattern matches
    excluded,  // the last pattern to match excludes the path
    taken,     // the last pattern to match is a negation
};

// What the patterns say of a path below the walk's root ("/" between its names), a
// directory when dir: the last pattern that matches decides.
Verdict judge(const std::vector<Pattern>& ps, const std::string& path, bool dir, bool fold);

// Directories of other version-control systems than those with names beginning with ".",
// whose files a walk must never rewrite (SCCS keeps s.NAME.c files, for one).
bool version_control_dir(const std::string& name, bool fold);

// What one walk passes over: the --exclude patterns, which win, and the patterns of the
// ignore files of the directories on the way down (a deeper file winning over a higher
// one, a later line over an earlier one), each file read when the walk first reaches
// an entry of its directory.
struct Excluder {
    // Returns the text of the named ignore file, "" when there is none; the caller
    // reports a file that cannot be read.
    using Reader = std::function<std::string(const std::string& path)>;

    Excluder(const std::vector<std::string>& patterns, Reader reader, bool fold_case = fold_names);

    // Starts the walk of root, a directory as named on the command line.
    void start(const std::string& root);

    // true when the walk passes over path, found in it (the root, a separator, then the
    // names below it with "/" between them); a directory when dir. A directory passed
    // over is not walked into, so nothing below it can be taken again.
    bool skip(const std::string& path, bool dir);

    struct Level {
        std::string dir;            // below the root: "" or ending in "/"
        std::vector<Pattern> ps;    // the patterns of its ignore file
    };
    std::vector<Pattern> excludes;  // the --exclude patterns, relative to the root
    Reader read;
    bool fold;                      // letters match whatever their case
    std::string head;               // the root with its separator, as the paths found begin
    std::vector<Level> levels;      // the directories from the root down to the last one seen
};

}  // namespace indro_fmt
