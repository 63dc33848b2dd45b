// What -r passes over: the patterns of an ignore file or an --exclude against paths, one
// row per rule and both sides of it; then a walk's order of the ignore files and the
// --exclude patterns, with the files read from a table in memory.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "ignore.h"

namespace {

using indro_fmt::Verdict;

struct PatternRow {
    const char* label;
    // Several lines may stand here, and their order counts: "*.c\n!keep.c" takes keep.c back,
    // while "!keep.c\n*.c" leaves it out.
    std::string text;  // the ignore file
    std::string path;  // below the walk's root
    // Tells a directory from a file of the same path: "build/" excludes "build" when this is true
    // and gives none when it is false.
    bool dir;
    Verdict want;
    // Written with its trailing slash, as in "sub/". The path of the row still starts at the
    // walk's root, so "/a.c" read with this base matches "sub/a.c" and neither "a.c" nor
    // "sub/x/a.c".
    std::string base = "";  // the directory the file lies in, below the root
    // The last field of an aggregate, so a row that sets it must also spell out the base before
    // it, as "", true does.
    bool fold = false;      // letters match whatever their case
};

// Short names to keep the rows on one line. A verdict of none means that no pattern matched, while
// taken means that a "!" pattern matched last; the table keeps the two apart, though neither
// leaves the path out.
const Verdict none = Verdict::none, out = Verdict::excluded, in = Verdict::taken;

// Many rows come in pairs that differ in one thing, the path, the pattern or the dir flag, so that
// a rule made too wide fails one row and a rule made too narrow fails the other. A new rule needs
// both sides here.
TEST(IgnorePatterns, Table) {
    const PatternRow rows[] = {
        {"a name matches itself", "a.c", "a.c", false, out},
        {"another name does not", "a.c", "b.c", false, none},
        {"a name is matched whole, not a prefix", "a.c", "a.cc", false, none},
        {"a name without a slash matches at any depth", "a.c", "x/y/a.c", false, out},
        {"it matches a directory too", "gen", "x/gen", true, out},
        {"a comment matches nothing", "#a.c", "#a.c", false, none},
        {"a quoted # is a name", "\\#a.c", "#a.c", false, out},
        {"a blank line matches nothing", "\n\n", "a.c", false, none},
        {"blanks at the end are dropped", "a.c  ", "a.c", false, out},
        {"a quoted blank at the end stays", "a.c\\ ", "a.c ", false, out},
        {"a quoted blank at the end is not dropped", "a.c\\ ", "a.c", false, none},
        {"a blank before a quoted one is kept", "a\\  ", "a ", false, out},
        {"a carriage return at the end is dropped", "a.c\r\nb.c\r\n", "b.c", false, out},
        {"a byte-order mark first is dropped", "\xEF\xBB\xBF" "a.c", "a.c", false, out},
        {"a leading slash anchors to the file's directory", "/a.c", "a.c", false, out},
        {"an anchored name does not match deeper", "/a.c", "x/a.c", false, none},
        {"a slash inside anchors", "x/a.c", "x/a.c", false, out},
        {"an anchored path does not match deeper", "x/a.c", "y/x/a.c", false, none},
        {"a trailing slash matches a directory", "build/", "build", true, out},
        {"a trailing slash matches a directory at any depth", "build/", "x/build", true, out},
        {"a trailing slash does not match a file", "build/", "build", false, none},
        {"a trailing slash after an anchored path", "x/build/", "x/build", true, out},
        {"a star matches within a name", "*.c", "x/y/abc.c", false, out},
        {"a star matches nothing too", "a*.c", "a.c", false, out},
        {"a star does not cross a slash", "x/*.c", "x/y/a.c", false, none},
        {"a star in an anchored path", "x/*.c", "x/a.c", false, out},
        {"a star before a slash takes one name", "*/a.c", "x/a.c", false, out},
        {"a star before a slash takes one name only", "*/a.c", "x/y/a.c", false, none},
        {"a question mark is one character", "a?c", "abc", false, out},
        {"a question mark is not none", "a?c", "ac", false, none},
        {"a question mark is not a slash", "x/a?c", "x/a/c", false, none},
        {"a set", "[ab].c", "b.c", false, out},
        {"outside the set", "[ab].c", "c.c", false, none},
        {"a negated set with !", "[!ab].c", "c.c", false, out},
        {"a negated set with ^ leaves its members out", "[^ab].c", "a.c", false, none},
        {"a range", "[a-c].c", "b.c", false, out},
        {"past the range", "[a-c].c", "d.c", false, none},
        {"a class", "[[:digit:]].c", "7.c", false, out},
        {"outside the class", "[[:digit:]].c", "x.c", false, none},
        {"a ] first in a set is a member", "[]a].c", "].c", false, out},
        {"a set never matches a slash", "x[!a]y", "x/y", false, none},
        {"an unclosed set matches nothing", "[ab", "[ab", false, none},
        {"an unknown class matches nothing", "[[:vowel:]].c", "a.c", false, none},
        {"a backslash quotes a star", "\\*.c", "*.c", false, out},
        {"a quoted star is no star", "\\*.c", "a.c", false, none},
        {"a quoted ! is a name", "\\!a.c", "!a.c", false, out},
        {"a backslash at the end matches nothing", "a\\", "a\\", false, none},
        {"a leading **/ matches at the top", "**/gen", "gen", true, out},
        {"a leading **/ matches at any depth", "**/gen", "a/b/gen", true, out},
        {"**/ then a path", "**/gen/x.c", "a/gen/x.c", false, out},
        {"**/ then a path is anchored at its end", "**/gen/x.c", "a/gen/y/x.c", false, none},
        {"a trailing /** matches everything inside", "gen/**", "gen/a/b.c", false, out},
        {"a trailing /** does not match the directory itself", "gen/**", "gen", true, none},
        {"an inner /**/ matches no directory", "a/**/b.c", "a/b.c", false, out},
        {"an inner /**/ matches several", "a/**/b.c", "a/x/y/b.c", false, out},
        {"an inner /**/ keeps the names whole", "a/**/b.c", "a/xb.c", false, none},
        {"an inner /**/ is anchored", "a/**/b.c", "z/a/b.c", false, none},
        {"** inside a name is a star", "x/a**.c", "x/ab.c", false, out},
        {"** inside a name does not cross a slash", "x/a**.c", "x/a/b.c", false, none},
        {"! takes a name back", "*.c\n!keep.c", "keep.c", false, in},
        {"! leaves the others out", "*.c\n!keep.c", "other.c", false, out},
        {"a later line wins over an earlier one", "!keep.c\n*.c", "keep.c", false, out},
        {"! alone is nothing", "!\n", "a.c", false, none},
        {"/ alone is nothing", "/\n", "a.c", false, none},
        {"an anchored name of a deeper file", "/a.c", "sub/a.c", false, out, "sub/"},
        {"a deeper file's anchored name not deeper still", "/a.c", "sub/x/a.c", false, none, "sub/"},
        {"a deeper file's anchored path", "x/*.c", "sub/x/a.c", false, out, "sub/"},
        {"a deeper file's names stay below it", "a.c", "other/a.c", false, none, "sub/"},
        {"a deeper file's names match below it", "a.c", "sub/x/a.c", false, out, "sub/"},
        {"a deeper file does not judge its own directory", "sub", "sub", true, none, "sub/"},
        {"case counts", "*.C", "a.c", false, none},
        {"case is folded where names ignore it", "*.C", "a.c", false, out, "", true},
        {"a range with case folded", "[A-F].c", "b.c", false, out, "", true},
        {"a range without", "[A-F].c", "b.c", false, none},
    };
    for (const PatternRow& r : rows) {
        // A fresh list for each row, so that the patterns of one row cannot decide the verdict of
        // the next.
        std::vector<indro_fmt::Pattern> ps;
        indro_fmt::read_patterns(r.text, r.base, ps);
        // An EXPECT and not an ASSERT: a failing row prints its label and the rows after it still
        // run.
        EXPECT_EQ(indro_fmt::judge(ps, r.path, r.dir, r.fold), r.want) << r.label;
    }
}

// Calls read_pattern directly, where the table goes through read_patterns. The third argument says
// whether the text is a line of an ignore file; the return value says whether it gave a pattern at
// all.
TEST(IgnorePatterns, ExcludeIsOnePatternNotALine) {
    // An --exclude is the pattern as given: no comment, no blanks dropped.
    indro_fmt::Pattern p;
    // ASSERT, because the next check reads p, which holds this pattern only if the call succeeded.
    // The text has both a leading # and a trailing blank, so the comparison of the glob shows that
    // neither was treated as it would be in a file.
    ASSERT_TRUE(indro_fmt::read_pattern("#gen ", "", false, p));
    EXPECT_EQ(p.glob, "#gen ");
    // The same # read as a line of an ignore file starts a comment, so there is no pattern.
    EXPECT_FALSE(indro_fmt::read_pattern("#gen", "", true, p));
    // Once the "!" and the "/" are taken as marks, no name is left to match, so this is refused
    // even as an --exclude.
    EXPECT_FALSE(indro_fmt::read_pattern("!/", "", false, p));
    // Three marks on one name: "!" sets negated, the leading slash sets anchored and the trailing
    // slash sets dir_only. The glob keeps just "build", with none of the marks in it.
    ASSERT_TRUE(indro_fmt::read_pattern("!/build/", "", false, p));
    EXPECT_EQ(p.glob, "build");
    EXPECT_TRUE(p.negated);
    EXPECT_TRUE(p.dir_only);
    EXPECT_TRUE(p.anchored);
}

// The second argument folds case. Without it "cvs" is an ordinary name, and with it "sccs" counts
// as SCCS. "SCCS2" and "RC" show that the whole name must match, not a prefix in either direction.
TEST(IgnorePatterns, VersionControlDirectories) {
    for (const char* name : {"CVS", "RCS", "SCCS", "_darcs"}) EXPECT_TRUE(indro_fmt::version_control_dir(name, false)) << name;
    for (const char* name : {"cvs", "SCCS2", "darcs", "RC"}) EXPECT_FALSE(indro_fmt::version_control_dir(name, false)) << name;
    EXPECT_TRUE(indro_fmt::version_control_dir("sccs", true));
}

using Files = std::map<std::string, std::string>;  // ignore file path -> text

// A walk over ignore files held in memory; every read is counted.
struct Walk {
    // Declared before ex, as reads is, so both are built by the time the Excluder gets a function
    // that uses them.
    Files files;
    std::map<std::string, int> reads;
    indro_fmt::Excluder ex;

    // The function given to ex holds this object's address, so a Walk must stay where it was
    // built: in a copy, ex would still read and count in the first object.
    Walk(Files f, std::vector<std::string> excludes = {}, bool fold = false)
        : files(std::move(f)), ex(excludes, [this](const std::string& p) {
              // Counted before the lookup, so asking for a file that is not in the table leaves an
              // entry too. A comparison of the whole map therefore also catches a read in a
              // directory that has no ignore file.
              ++reads[p];
              auto it = files.find(p);
              // A missing file reads as empty text, which holds no patterns.
              return it == files.end() ? std::string() : it->second;
          }, fold) {}
};

struct StepRow {
    // Begins with the root as it was given to walk, unlike the paths of PatternRow, which lie
    // below the root.
    const char* path;
    bool dir;
    // A plain yes or no: a path that a "!" took back and one that nothing matched are both false.
    bool skipped;
};

// The steps run in the order given, on one Excluder that carries its state from step to step.
// Moving a row can change which ignore files have been read and which still count.
void walk(Walk& w, const std::string& root, const std::vector<StepRow>& steps) {
    // Comes before the first skip, since it names the directory that the paths and the ignore
    // files are measured from.
    w.ex.start(root);
    for (const StepRow& s : steps) EXPECT_EQ(w.ex.skip(s.path, s.dir), s.skipped) << s.path;
}

// Follows keep.h down the tree: the root's "*.h" would leave it out, sub's "!keep.h" takes it
// back, and deep's "*.h" leaves it out again.
TEST(IgnoreWalk, DeeperFilesWinAndExcludesWinOverAll) {
    // The --exclude list contradicts the root's file on purpose: "*.h" against "!top.h", and
    // "!top.c" against "top.c". In both cases the --exclude must decide.
    Walk w(Files{{"top/.indro-fmt-ignore", "*.h\ngen/\n!top.c\n"},
            {"top/sub/.indro-fmt-ignore", "!keep.h\nlocal.c\n"},
            {"top/sub/deep/.indro-fmt-ignore", "*.h\n"}},
           {"*.hh", "!top.h", "top.c"});
    walk(w, "top", {
        {"top/a.c", false, false},
        {"top/a.h", false, true},          // the root's file
        {"top/gen", true, true},           // a directory passed over
        {"top/gen.c", false, false},       // gen/ is for directories only
        {"top/sub", true, false},
        {"top/sub/keep.h", false, false},  // the deeper file takes it back
        {"top/sub/other.h", false, true},
        {"top/sub/local.c", false, true},
        {"top/sub/deep", true, false},
        {"top/sub/deep/keep.h", false, true},  // deeper still: left out again
        {"top/sub/deep/x.hh", false, true},
        {"top/sub/z.c", false, false},     // back up from deep: its file no longer counts
        {"top/local.c", false, false},     // back at the root: sub's file no longer counts
        {"top/top.h", false, false},       // an --exclude wins over the files
        {"top/top.c", false, true},        // ... both ways
        {"top/SCCS", true, true},          // another version-control system's directory
        {"top/SCCS.c", false, false},
    });
    // Each ignore file is read once, when the walk first reaches its directory.
    EXPECT_EQ(w.reads, (std::map<std::string, int>{{"top/.indro-fmt-ignore", 1},
                                                   {"top/sub/.indro-fmt-ignore", 1},
                                                   {"top/sub/deep/.indro-fmt-ignore", 1}}));
}

// The steps go straight to files such as t/s/c.c with no step for t/s itself, so the ignore file
// of t/s has to be found from the path of the file.
TEST(IgnoreWalk, PatternsAreRelativeToTheirFile) {
    Walk w(Files{{"t/.indro-fmt-ignore", "/a.c\nx/b.c\n"}, {"t/s/.indro-fmt-ignore", "/c.c\n"}});
    // The root has a trailing slash here, yet the table's key is "t/.indro-fmt-ignore": a doubled
    // slash in the name asked for would find no file, and t/a.c would not be skipped.
    walk(w, "t/", {
        {"t/a.c", false, true},
        {"t/x/b.c", false, true},
        {"t/s/a.c", false, false},
        {"t/s/x/b.c", false, false},
        {"t/s/c.c", false, true},
        {"t/s/d/c.c", false, false},
        {"t/c.c", false, false},
    });
    // A second walk starts afresh, with the directory named differently.
    Walk v(Files{{"./t/.indro-fmt-ignore", "a.c\n"}});
    // The "./" stays in the name of the ignore file that is asked for, as the table's key has it.
    walk(v, "./t", {{"./t/a.c", false, true}, {"./t/s/a.c", false, true}, {"./t/b.c", false, false}});
}

// One fold flag has to reach three sources: "Vendor/" from the ignore file matches vendor,
// "*.GEN.c" from the --exclude matches x.gen.c, and the built-in CVS matches cvs. The last step
// shows that an unrelated name is still kept.
TEST(IgnoreWalk, CaseFoldedWhereNamesIgnoreIt) {
    Walk w(Files{{"t/.indro-fmt-ignore", "Vendor/\n"}}, {"*.GEN.c"}, true);
    walk(w, "t", {{"t/vendor", true, true}, {"t/x.gen.c", false, true}, {"t/cvs", true, true}, {"t/a.c", false, false}});
}

}  // namespace
