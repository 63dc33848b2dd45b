// The driver: option parsing and names as functions, then the real program run in a
// fresh temporary directory per case, checking its words, the files before, the exit
// code, the exact standard output, an empty standard error and the files after.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "driver.h"

namespace fs = std::filesystem;

namespace {

using Words = std::vector<std::string>;

// ================================================================ the option parser

struct NumberCase {
    // Streamed into each expectation, so a failing row is named in the report; the loops share one
    // line of code and could not be told apart otherwise.
    const char* label;
    const char* word;
    // As wide as the result, so that a wrapped value shows: 4294967300 cut to 32 bits would be 4,
    // an indent the option range accepts.
    long long value;
};

// Pins that reading a number does not fail: a word without one gives 0, and a value that does not
// fit stays at the end of the range. The negative end expected here is -LLONG_MAX, not LLONG_MIN,
// so even the farthest result can be negated without overflow, which the option table needs since
// it turns -3 into 3.
TEST(DriverOptions, LeadingNumber) {
    const NumberCase cases[] = {
        {"empty word reads as 0", "", 0},
        {"plain digits", "7", 7},
        {"leading blanks skipped", "  7", 7},
        {"leading tab and line end skipped", "\t\n7", 7},
        {"plus sign", "+7", 7},
        {"minus sign", "-7", -7},
        {"only one sign", "--7", 0},
        {"no blank after the sign", "- 7", 0},
        {"digits end at the first other character", "7x", 7},
        {"a letter first reads as 0", "x7", 0},
        {"a t reads as 0", "t", 0},
        {"beyond 32 bits is not wrapped", "4294967300", 4294967300LL},
        {"2 to the 32 is not wrapped to 0", "4294967296", 4294967296LL},
        {"largest value", "9223372036854775807", LLONG_MAX},
        {"beyond 64 bits stays at the largest value", "9223372036854775808", LLONG_MAX},
        {"far beyond 64 bits", "99999999999999999999999999", LLONG_MAX},
        {"far beyond 64 bits, negative", "-99999999999999999999999999", -LLONG_MAX},
    };
    // EXPECT rather than ASSERT, so one wrong row does not hide the rows after it.
    for (const NumberCase& t : cases) EXPECT_EQ(indro::leading_number(t.word), t.value) << t.label;
}

// The words a user types after the file name and what must come of them. Rows with in_range false
// carry zeros that are not compared.
struct OptionCase {
    const char* label;
    Words options;  // the words after the file name
    bool in_range;
    int indent;     // when in range
    // Compared for equality, so tabs switched on must read as exactly 1, not merely as something
    // other than zero.
    int use_tabs;
};

// One row per line of the option table, and both sides of every boundary.
const OptionCase option_cases[] = {
    {"no option: indent 4, no tabs", {}, true, 4, 0},
    {"a number", {"6"}, true, 6, 0},
    {"a negative number is negated", {"-3"}, true, 3, 0},
    {"1 is the smallest accepted", {"1"}, true, 1, 0},
    {"8 is the largest accepted", {"8"}, true, 8, 0},
    {"0 is refused", {"0"}, false, 0, 0},
    {"9 is refused", {"9"}, false, 0, 0},
    {"-9 is refused", {"-9"}, false, 0, 0},
    {"-8 is accepted", {"-8"}, true, 8, 0},
    {"a letter first reads as 0 and is refused", {"x3"}, false, 0, 0},
    {"one option word t reads as 0, no word 3", {"t"}, false, 0, 0},
    {"one option word tab reads as 0, no word 3", {"tab"}, false, 0, 0},
    {"2t: the number only, the tab test needs four words", {"2t"}, true, 2, 0},
    {"leading blanks and a plus sign", {" +7"}, true, 7, 0},
    {"6 t", {"6", "t"}, true, 6, 1},
    {"t 6: word 2 reads as 0, so word 3 is taken; word 2 begins with t", {"t", "6"}, true, 6, 1},
    {"0 5: word 2 reads as 0, word 3 is taken", {"0", "5"}, true, 5, 0},
    {"-0 reads as 0 too", {"-0", "2"}, true, 2, 0},
    {"5 7: word 3 is not read as a number", {"5", "7"}, true, 5, 0},
    {"4 xt: t as second character", {"4", "xt"}, true, 4, 1},
    {"4 tab: t as first character", {"4", "tab"}, true, 4, 1},
    {"4 T: upper case does not count", {"4", "T"}, true, 4, 0},
    {"4 xxt: a third character does not count", {"4", "xxt"}, true, 4, 0},
    {"4 empty word: no tab", {"4", ""}, true, 4, 0},
    {"st 5: t as second character of word 2", {"st", "5"}, true, 5, 1},
    {"t t: both read as 0", {"t", "t"}, false, 0, 0},
    {"10 t: the range is tested before the tab option", {"10", "t"}, false, 0, 0},
    {"4294967300 is out of range, not wrapped to 4", {"4294967300"}, false, 0, 0},
    {"4294967296 is out of range, not wrapped to 0 to take word 3", {"4294967296", "5"}, false, 0, 0},
    {"-4294967292 is out of range, not wrapped to 4", {"-4294967292"}, false, 0, 0},
};

// The labels count words from 0 with the program's name as word 0, so the first option is word 2.
// For t 6 the words are indro, a.c, t, 6: word 2 reads as 0, so word 3 gives the indent 6, and the
// t in word 2 turns tabs on.
TEST(DriverOptions, ReadOptions) {
    for (const OptionCase& t : option_cases) {
        // Both leading words must be there: the rules go by the number of words and by their
        // places, and 2t gets no tabs only because three words are not four.
        Words words = {"indro", "a.c"};
        words.insert(words.end(), t.options.begin(), t.options.end());
        // The qualified name is needed: Words alone is this file's vector of strings, while
        // indro::Words is the structure holding the parsed options.
        indro::Words o = indro::read_options(words);
        EXPECT_EQ(o.in_range, t.in_range) << t.label;
        // Nothing is promised about the indent or the tabs once the range test has refused, so
        // they are left uncompared.
        if (!t.in_range) continue;
        EXPECT_EQ(o.indent, t.indent) << t.label;
        EXPECT_EQ(o.use_tabs, t.use_tabs) << t.label;
    }
}

// One name put to two functions: whether it is refused as a backup, and which backup name it leads
// to.
struct NameCase {
    const char* label;
    const char* name;
    bool is_bak;
    // Also given for names that are refused. x.bak leads to x.bak, which shows why: such an input
    // would be its own backup.
    const char* backup;
};

// The refusal knows two spellings of the extension, .bak and .BAK; x.Bak passes. The backup name
// replaces what follows the last dot, but only a dot after the directory part counts. With the
// default separators a backslash is an ordinary character, so in v1.2\foo the last dot is the one
// after v1 and the backup becomes v1.bak.
TEST(DriverNames, BakTestAndBackupName) {
    const NameCase cases[] = {
        {"hello.c", "hello.c", false, "hello.bak"},
        {"only the last extension is replaced", "a.b.c", false, "a.b.bak"},
        {"no dot: .bak appended", "makefile", false, "makefile.bak"},
        {"beside an input in the parent directory", "../x.c", false, "../x.bak"},
        {"a dot in a directory name is not an extension", "v1.2/foo.c", false, "v1.2/foo.bak"},
        {"no dot after the directory part: .bak appended", "v1.2/makefile", false, "v1.2/makefile.bak"},
        {"a dot in the directory, none in the name, a dot before", "a.b/c/d", false, "a.b/c/d.bak"},
        {"a name ending in a dot", "x.", false, "x.bak"},
        {"a name that is only an extension", "dir/.c", false, "dir/.bak"},
        {"x.bak is a backup", "x.bak", true, "x.bak"},
        {"x.BAK is a backup", "x.BAK", true, "x.bak"},
        {".bak alone is a backup", ".bak", true, ".bak"},
        {"mixed case passes", "x.Bak", false, "x.bak"},
        {"x.bak.c passes: its last extension is .c", "x.bak.c", false, "x.bak.bak"},
        // Pinned: these would be their own backups.
        {"x.y.bak is a backup", "x.y.bak", true, "x.y.bak"},
        {"x.tar.BAK is a backup", "x.tar.BAK", true, "x.tar.bak"},
        {"a backup in a directory with a dot", "v1.2/foo.bak", true, "v1.2/foo.bak"},
        {"a backup in the parent directory", "../x.bak", true, "../x.bak"},
        {"a directory named .bak is no extension", "d.bak/x", false, "d.bak/x.bak"},
        {"no dot before bak", "xbak", false, "xbak.bak"},
        {"a backslash is part of a Unix name", "v1.2\\foo", false, "v1.bak"},
    };
    for (const NameCase& t : cases) {
        EXPECT_EQ(indro::is_bak_name(t.name), t.is_bak) << t.label;
        EXPECT_EQ(indro::backup_name(t.name), t.backup) << t.label;
    }

    // The DOS family's names: a backslash or a drive's colon ends the directory part too.
    const NameCase dos[] = {
        {"a backslash ends the directory part", "v1.2\\foo.c", false, "v1.2\\foo.bak"},
        {"a slash too", "v1.2/foo.c", false, "v1.2/foo.bak"},
        {"a drive's colon", "c:x", false, "c:x.bak"},
        {"a drive and a directory with a dot", "c:v1.2\\foo", false, "c:v1.2\\foo.bak"},
        {"a backup below a directory with a dot", "..\\sub.d\\x.BAK", true, "..\\sub.d\\x.bak"},
    };
    for (const NameCase& t : dos) {
        // The second argument lists the characters that end the directory part. In c:v1.2\foo the
        // backslash is the last of them and no dot follows it, so .bak is appended instead of
        // cutting the name at v1.
        EXPECT_EQ(indro::is_bak_name(t.name, "/\\:"), t.is_bak) << t.label;
        EXPECT_EQ(indro::backup_name(t.name, "/\\:"), t.backup) << t.label;
    }
}

// ================================================================ running the program

const char banner[] = "Kemptor for C/C++/Java        Version 2.1n Aug 14, 1997\n";

// The files of a directory tree: name -> bytes. A directory shows as "name/" with no
// bytes, a symbolic link as its target after "-> ", a named pipe as "(fifo)" and a
// socket as "(socket)".
using Files = std::map<std::string, std::string>;

// Binary mode, so the bytes come back as they are on disk. A file that can not be opened gives the
// same empty string as an empty file; tests that care about the difference compare the map from
// files(), where a missing file has no entry.
std::string read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    // Inserting an empty buffer sets the failure bit of s, which does no harm here: s.str() still
    // returns the empty string.
    s << f.rdbuf();
    return s.str();
}

// Replaces what the file held. The stream is closed on return, so the bytes are in the file before
// the caller starts a program that reads it. The directory must exist already; put() sees to that.
void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << bytes;
}

// A fresh directory, removed with everything in it at the end of the scope.
struct Scratch {
    // The parent can be chosen so that a test can have two directories on different file systems.
    explicit Scratch(const char* parent = "/tmp") {
        std::string t = std::string(parent) + "/indro-driver-XXXXXX";
        // mkdtemp writes the generated name over the X's in t. If it fails, path stays empty, and
        // check() tests for that before it uses the directory.
        if (::mkdtemp(t.data()) != nullptr) path = t;
    }
    // Scratch is used as a local variable and not copied, because every copy would remove the
    // directory when it went out of scope.
    ~Scratch() {
        std::error_code ec;
        // The form with an error code does not throw, as a destructor must not. remove_all deletes
        // symbolic links without following them, so a row that links to /tmp or /dev/null loses
        // only the link.
        if (!path.empty()) fs::remove_all(path, ec);
    }
    // Division binds tighter than addition, so an expression such as "-> " + work / "real" joins
    // the path first and needs no parentheses.
    std::string operator/(const std::string& name) const { return path + "/" + name; }

    // Builds the files a map describes, in the notation files() reports, so one map can serve as
    // both the state before and the state expected after. A second call adds to the directory and
    // overwrites files of the same name. Text that begins with "-> " or equals one of the marks
    // can not be given to a regular file this way.
    void put(const Files& files) const {
        // The map is sorted by name, so a directory such as QX.$$$/ comes before QX.$$$/f inside
        // it.
        for (const auto& [name, bytes] : files) {
            std::string p = *this / name;
            if (name.back() == '/') {
                fs::create_directories(p);
            } else if (bytes.rfind("-> ", 0) == 0) {
                // Parent directories are made on the way, so a row may name v1.2/foo.c without
                // listing v1.2/ first. After the run files() does report the directory, so the
                // expected map has to list it.
                fs::create_directories(fs::path(p).parent_path());
                // The target is stored as written and need not exist, which the rows with dangling
                // links depend on. A relative target is looked up from the directory that holds
                // the link.
                fs::create_symlink(bytes.substr(3), p);
            } else if (bytes == "(fifo)") {
                ::mkfifo(p.c_str(), 0644);
            } else if (bytes == "(socket)") {
                // Bound and closed: the socket's name stays, and nothing listens on it.
                int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
                struct sockaddr_un a = {};
                a.sun_family = AF_UNIX;
                // std::string::copy adds no terminating zero. The structure starts zeroed and the
                // count leaves its last byte alone, so the name is terminated all the same.
                p.copy(a.sun_path, sizeof a.sun_path - 1);
                if (s >= 0) ::bind(s, reinterpret_cast<struct sockaddr*>(&a), sizeof a);
                if (s >= 0) ::close(s);
            } else {
                fs::create_directories(fs::path(p).parent_path());
                write_file(p, bytes);
            }
        }
    }

    // Takes a snapshot of everything below the directory. Tests compare it as a whole, so a file
    // left over by the program fails a test just as a missing or changed one does.
    Files files() const {
        Files got;
        // The iterator does not descend into directories reached through symbolic links by
        // default; without that, a row linking to /tmp would list the whole of it.
        for (auto it = fs::recursive_directory_iterator(path); it != fs::recursive_directory_iterator(); ++it) {
            // Worked out from the text of the two paths alone. fs::relative would resolve symbolic
            // links and report the target's name instead of the link's.
            std::string name = it->path().lexically_relative(path).string();
            // Looks at the entry itself, not at what a link leads to. Pipes and sockets must be
            // recognised before the last branch, since opening a pipe to read it would wait for a
            // writer.
            fs::file_status st = it->symlink_status();
            if (fs::is_symlink(st))
                got[name] = "-> " + fs::read_symlink(it->path()).string();
            else if (fs::is_directory(st))
                got[name + "/"] = "";
            else if (fs::is_fifo(st))
                got[name] = "(fifo)";
            else if (fs::is_socket(st))
                got[name] = "(socket)";
            else
                got[name] = read_file(it->path().string());
        }
        return got;
    }

    std::string path;
};

// Prints a file map so that a failing comparison shows every byte.
std::string show(const Files& files) {
    // PrintToString quotes the bytes and escapes line feeds and control characters, so a tab and
    // blanks, or a lost byte 26, can be told apart in the report.
    std::string s;
    for (const auto& [name, bytes] : files) s += "  " + name + ": " + testing::PrintToString(bytes) + "\n";
    return s;
}

// What a run left behind. The code is the exit status, or 128 plus the signal number if a signal
// ended the program; it stays -1 when the wait itself failed.
struct Result {
    int code = -1;
    std::string out;
    std::string err;
};

// How a run is started beyond its words.
struct Launch {
    // Only what the program sees as its own name. The file executed is INDRO_EXE whatever stands
    // here, so the usage text can be checked with names that do not exist.
    std::string argv0 = "indro";  // the program's own name as passed
    // In bytes. Any negative value means no limit; 0 would be a real limit that lets no file grow.
    long fsize_limit = -1;        // a limit on the size of files written, or none
};

// Starts the program in `cwd` with its output captured in `capture`, without waiting.
pid_t start(const std::string& cwd, const Words& words, const std::string& capture, const Launch& launch = {}) {
    std::vector<std::string> args = {launch.argv0};
    args.insert(args.end(), words.begin(), words.end());
    pid_t pid = ::fork();
    // The parent leaves here with the child's process id. Everything below runs in the child,
    // which ends in execv or _exit and so can not return into the test.
    if (pid != 0) return pid;
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    // execv finds the end of the words by this null pointer. The other pointers lead into the
    // strings of args, which must therefore not change from here on.
    argv.push_back(nullptr);
    int out = ::open((capture + ".out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = ::open((capture + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // A step that fails ends the child with 127, a code no test expects. _exit is used because
    // exit would run the test program's exit handlers and flush its copied output buffers a second
    // time. The directory is changed before execv, so INDRO_EXE has to be an absolute path.
    if (out < 0 || err < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0 || ::chdir(cwd.c_str()) != 0) ::_exit(127);
    ::umask(022);
    if (launch.fsize_limit >= 0) {
        // An ignored SIGXFSZ stays ignored in the program, whose writes then fail.
        ::signal(SIGXFSZ, SIG_IGN);
        // Soft and hard limit are the same and both last across execv. The limit also covers the
        // two capture files, so it must leave room for the banner and the message a test expects.
        struct rlimit r = {static_cast<rlim_t>(launch.fsize_limit), static_cast<rlim_t>(launch.fsize_limit)};
        ::setrlimit(RLIMIT_FSIZE, &r);
    }
    ::execv(INDRO_EXE, argv.data());
    ::_exit(127);
}

// The second half of start(): `capture` must be the same prefix that was given there. Being apart,
// the two let a test run several programs at once or act while one is waiting.
Result finish(pid_t pid, const std::string& capture) {
    Result r;
    int status = 0;
    // The wait comes before the reading, because the captured output is complete only when the
    // program has ended. A program killed by signal 9 is reported as 128 + 9 = 137, which can not
    // be mistaken for one of its own exit codes.
    if (::waitpid(pid, &status, 0) == pid)
        r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.out = read_file(capture + ".out");
    r.err = read_file(capture + ".err");
    return r;
}

// Runs the program in `cwd` and waits for it.
Result run(const std::string& cwd, const Words& words, const Launch& launch = {}) {
    // The capture files get a directory of their own; in the working directory they would show up
    // in files() and spoil the comparison.
    Scratch capture;
    // finish() has copied the output into strings before the capture directory is removed at the
    // end of this scope.
    return finish(start(cwd, words, capture / "run", launch), capture / "run");
}

// One run of the program: words after its name, files before, what it must print after
// the banner, its exit code and the files after.
struct Row {
    // Only a pointer is kept, so a label built at run time has to outlive the check of its row.
    const char* label;
    Words words;
    Files before;
    int code;
    std::string out;
    // The complete state, not just the changes: untouched files and directories have to be listed
    // again.
    Files after;
    std::string cwd = "";  // a subdirectory to run in
};

// Runs one row in a directory of its own, so rows do not depend on each other or on their order.
void check(const Row& t, const Launch& launch = {}) {
    // Adds the label to every failure reported until the end of this function, including those
    // that print no label themselves.
    SCOPED_TRACE(t.label);
    Scratch dir;
    // Must stop here: with an empty path the names would be joined to a bare slash, and the files
    // would be written to the root directory. The return leaves only this function, so the
    // caller's loop goes on with the next row.
    ASSERT_FALSE(dir.path.empty());
    dir.put(t.before);
    Result r = run(t.cwd.empty() ? dir.path : dir / t.cwd, t.words, launch);
    EXPECT_EQ(r.code, t.code);
    // The banner is expected in every row, also in runs that are refused at once, so a row states
    // only what follows it.
    EXPECT_EQ(r.out, banner + t.out);
    // The program's messages, failures included, are expected on standard output; anything on
    // standard error fails the row.
    EXPECT_EQ(r.err, "");
    Files after = dir.files();
    EXPECT_EQ(after, t.after) << "files after:\n" << show(after) << "expected:\n" << show(t.after);
}

// A small function whose two indented lines show the indent and tab values.
const std::string shows_indent = "int f()\n{\nif (a)\nx = 1;\n}\n";
// The text the program should make of shows_indent. Both levels are passed as literal blanks and
// tabs, not computed, so an error in the program's tab arithmetic can not be repeated here.
std::string indented(const std::string& level1, const std::string& level2) {
    return "int f()\n{\n" + level1 + "if (a)\n" + level2 + "x = 1;\n}\n";
}

// Ends without a line feed, unlike the other messages. The output is compared whole, so the
// missing line feed is pinned as well.
const char range_message[] = "Indent option value out of range, valid from 1 to 8.";

// Sends option words through the real program and judges them by the text it writes. This ties the
// parsed values to their effect, which the parser's own table can not show.
TEST(DriverRun, OptionTable) {
    struct Shown {
        const char* label;
        Words options;
        // Tabs stand for full groups of 8 columns and blanks for the rest. With indent 5 and tabs,
        // level 1 is 5 columns and stays 5 blanks; level 2 is 10 columns, one tab and 2 blanks.
        std::string result;  // the input after the run
    };
    const Shown shown[] = {
        {"no option: 4 columns, spaces", {}, indented("    ", "        ")},
        {"6", {"6"}, indented("      ", "            ")},
        {"-3", {"-3"}, indented("   ", "      ")},
        {"1, the smallest", {"1"}, indented(" ", "  ")},
        {"8, the largest", {"8"}, indented("        ", "                ")},
        {"8 t: a tab for each full 8 columns", {"8", "t"}, indented("\t", "\t\t")},
        {"2t: no tabs with three words", {"2t"}, indented("  ", "    ")},
        {"6 t", {"6", "t"}, indented("      ", "\t    ")},
        {"t 6", {"t", "6"}, indented("      ", "\t    ")},
        {"0 5", {"0", "5"}, indented("     ", "          ")},
        {"5 7", {"5", "7"}, indented("     ", "          ")},
        {"4 xt", {"4", "xt"}, indented("    ", "\t")},
        {"4 T", {"4", "T"}, indented("    ", "        ")},
        {"st 5", {"st", "5"}, indented("     ", "\t  ")},
    };
    for (const Shown& s : shown) {
        Words words = {"a.c"};
        words.insert(words.end(), s.options.begin(), s.options.end());
        // The expected map has no QX.$$$: after a successful run the temporary file has taken the
        // input's name.
        check({s.label, words, {{"a.c", shows_indent}}, 0, "", {{"a.c", s.result}, {"a.bak", shows_indent}}});
    }

    // Refused values: exit 10 after QX.$$$ has been created, so it is left empty.
    const Words refused[] = {{"0"}, {"9"}, {"-9"}, {"x3"}, {"t"}, {"tab"}, {"t", "t"}, {"10", "t"},
                             {"4294967300"}, {"4294967296", "5"}, {"99999999999999999999999"}};
    for (const Words& options : refused) {
        Words words = {"a.c"};
        words.insert(words.end(), options.begin(), options.end());
        // A named string, not a temporary inside the call below, because the row holds only a
        // pointer to its characters.
        std::string label = "refused: " + testing::PrintToString(options);
        check({label.c_str(), words, {{"a.c", shows_indent}}, 10, range_message,
               {{"a.c", shows_indent}, {"QX.$$$", ""}}});
    }
}

// The whole help text, compared byte for byte, so a change of wording in the program needs the
// same change here. The program's name is expected exactly as passed, without quotes or
// shortening.
std::string usage_of(const std::string& argv0) {
    return "\nUsage: indro input.fil [indent] [tab]\n"
           "(Executing:  " + argv0 + ")\n\n"
           "input.fil - input source file in current directory\n"
           "          - enclose long file name with space in double quotes\n"
           "indent    - where 'indent' is a number from 1 to 8 equal\n"
           "            to number of spaces for each indent level\n"
           "            Default 4 if not supplied on cmd line\n"
           "tab       - output tabs when 't' is supplied on the cmd line\n\n"
           "EXAMPLES:\n"
           "- indro hello.c\n"
           "- indro hello.cpp 6\n"
           "- indro hello.java 8 t\n"
           "- indro \"hello world.cxx\"\n\n"
           "NOTES:\n"
           "- at normal end-of-processing, original source is in input.bak\n"
           "- if abnormal end, original source is not changed\n";
}

// The empty map after the run shows one thing more: a missing input is noticed before QX.$$$ is
// created.
TEST(DriverRun, VersionIsAFileName) {
    // Pinned: the command line has no options; the banner is the only text of a version.
    check({"--version looks for a file", {"--version"}, {}, 21, "File not found: --version\n", {}});
}

// The two calls stand just outside the accepted count of one to three words. In the longer one the
// number and the t are valid in themselves, so only the count can be the reason for the refusal.
TEST(DriverRun, UsageTextShowsTheNameAsPassed) {
    const Files files = {{"a.c", shows_indent}, {"QX.$$$", "old temp"}, {"a.bak", "old backup"}};
    for (const char* argv0 : {"indro", "./bin/my indro", INDRO_EXE}) {
        Launch launch;
        launch.argv0 = argv0;
        check({"no word after the name", {}, files, 1, usage_of(argv0), files}, launch);
        check({"four words after the name", {"a.c", "4", "t", "x"}, files, 1, usage_of(argv0), files}, launch);
    }
}

// The earlier files that every failing run must leave as they were.
const std::string earlier_backup = "earlier backup\n";
// Recognisable text, so a row can tell a QX.$$$ that was left alone from one that was removed and
// created again.
const std::string stale_temp = "stale temp\n";

// Shows how far a run gets before each exit code. Stopped by the word count, the name or a missing
// input, it leaves the old QX.$$$ as it was; by the time the indent is refused, QX.$$$ is already
// new and empty. Only the run with code 0 touches the input or the backup.
TEST(DriverRun, DiskStates) {
    // One character more than a literal at the start of its line may hold. The message shows the
    // quote and the 246 characters that fitted, and QX.$$$ keeps only the line finished before it.
    const std::string overflowing = "int a;\n\"" + std::string(247, 'x') + "\";\n";
    const Row rows[] = {
        {"1: usage, nothing touched", {"a.c", "1", "2", "3"},
         {{"a.c", shows_indent}, {"a.bak", earlier_backup}, {"QX.$$$", stale_temp}}, 1, usage_of("indro"),
         {{"a.c", shows_indent}, {"a.bak", earlier_backup}, {"QX.$$$", stale_temp}}},
        {"20: x.bak refused though it does not exist", {"x.bak"}, {{"QX.$$$", stale_temp}}, 20,
         "Input file can not be a .bak file!\n", {{"QX.$$$", stale_temp}}},
        {"20: x.BAK refused", {"x.BAK"}, {{"x.BAK", shows_indent}, {"QX.$$$", stale_temp}}, 20,
         "Input file can not be a .bak file!\n", {{"x.BAK", shows_indent}, {"QX.$$$", stale_temp}}},
        {"21: a missing input leaves QX.$$$ in place", {"no such.c"}, {{"QX.$$$", stale_temp}}, 21,
         "File not found: no such.c\n", {{"QX.$$$", stale_temp}}},
        {"22: QX.$$$ can be neither removed nor created", {"a.c"},
         {{"a.c", shows_indent}, {"QX.$$$/", ""}, {"QX.$$$/f", "x"}}, 22,
         "Could not create QX.$$$, the temp output file\n",
         {{"a.c", shows_indent}, {"QX.$$$/", ""}, {"QX.$$$/f", "x"}}},
        {"10: QX.$$$ created and left empty", {"a.c", "9"},
         {{"a.c", shows_indent}, {"a.bak", earlier_backup}, {"QX.$$$", stale_temp}}, 10, range_message,
         {{"a.c", shows_indent}, {"a.bak", earlier_backup}, {"QX.$$$", ""}}},
        {"90: QX.$$$ holds the output up to the overflow", {"a.c"},
         {{"a.c", overflowing}, {"a.bak", earlier_backup}}, 90,
         "\"" + std::string(246, 'x') + "\n\nString exceeding MAXLEN=256\n",
         {{"a.c", overflowing}, {"a.bak", earlier_backup}, {"QX.$$$", "int a;\n"}}},
        {"0: result in the input, original in the backup, QX.$$$ gone, earlier backup replaced", {"a.c"},
         {{"a.c", shows_indent}, {"a.bak", earlier_backup}, {"QX.$$$", stale_temp}}, 0, "",
         {{"a.c", indented("    ", "        ")}, {"a.bak", shows_indent}}},
    };
    for (const Row& t : rows) check(t);
}

TEST(DriverRun, LiteralLimitCountsTheTextBeforeItOnItsLine) {
    // A literal may hold 246 characters between its quotes, less what stands before it on
    // its line from the first character that is not a blank.
    auto in_f = [](const std::string& line) { return "int f()\n{\n" + line + "\n}\n"; };
    // For x = followed by a literal, 4 characters stand before the quote (x, blank, =, blank), so
    // 246 - 4 = 242 characters fit and 243 are refused. Rows come in such pairs to hold the limit
    // from both sides.
    auto lit = [](std::size_t n) { return std::string(n, 'a'); };
    // Follows the part of the line taken in so far, which does not include the character that no
    // longer fitted.
    const std::string stop = "\n\nString exceeding MAXLEN=256\n";
    const Row rows[] = {
        {"0: 246 in a literal that begins its line", {"a.c"}, {{"a.c", in_f("\"" + lit(246) + "\";")}}, 0, "",
         {{"a.c", in_f("    \"" + lit(246) + "\";")}, {"a.bak", in_f("\"" + lit(246) + "\";")}}},
        {"90: 247 in a literal that begins its line", {"a.c"}, {{"a.c", in_f("\"" + lit(247) + "\";")}}, 90,
         "\"" + lit(246) + stop, {{"a.c", in_f("\"" + lit(247) + "\";")}, {"QX.$$$", "int f()\n{\n"}}},
        {"0: 242 after x = ", {"a.c"}, {{"a.c", in_f("x = \"" + lit(242) + "\";")}}, 0, "",
         {{"a.c", in_f("    x = \"" + lit(242) + "\";")}, {"a.bak", in_f("x = \"" + lit(242) + "\";")}}},
        {"90: 243 after x = ", {"a.c"}, {{"a.c", in_f("x = \"" + lit(243) + "\";")}}, 90,
         "x = \"" + lit(242) + stop, {{"a.c", in_f("x = \"" + lit(243) + "\";")}, {"QX.$$$", "int f()\n{\n"}}},
        {"0: the indentation does not count", {"a.c"}, {{"a.c", in_f("\t\tx = \"" + lit(242) + "\";")}}, 0, "",
         {{"a.c", in_f("    x = \"" + lit(242) + "\";")}, {"a.bak", in_f("\t\tx = \"" + lit(242) + "\";")}}},
        {"0: after a ; the line starts anew", {"a.c"}, {{"a.c", in_f("x; \"" + lit(246) + "\";")}}, 0, "",
         {{"a.c", in_f("    x; \n    \"" + lit(246) + "\";")}, {"a.bak", in_f("x; \"" + lit(246) + "\";")}}},
    };
    for (const Row& t : rows) check(t);
}

// Repeats the naming rules on real files. Several rows put an earlier backup at the name a wrong
// cut would give, such as a.bak for a.b.c or v1.bak for v1.2/foo.c, and expect it untouched.
TEST(DriverRun, BakTestAndBackupNames) {
    const std::string done = indented("    ", "        ");
    const std::string refused = "Input file can not be a .bak file!\n";
    const Row rows[] = {
        {"hello.c gives hello.bak", {"hello.c"}, {{"hello.c", shows_indent}}, 0, "",
         {{"hello.c", done}, {"hello.bak", shows_indent}}},
        {"a.b.c gives a.b.bak", {"a.b.c"}, {{"a.b.c", shows_indent}, {"a.bak", earlier_backup}}, 0, "",
         {{"a.b.c", done}, {"a.b.bak", shows_indent}, {"a.bak", earlier_backup}}},
        {"makefile gives makefile.bak", {"makefile"}, {{"makefile", shows_indent}}, 0, "",
         {{"makefile", done}, {"makefile.bak", shows_indent}}},
        {"../x.c gives ../x.bak beside it", {"../x.c"}, {{"x.c", shows_indent}, {"w/", ""}}, 0, "",
         {{"x.c", done}, {"x.bak", shows_indent}, {"w/", ""}}, "w"},
        {"v1.2/foo.c gives v1.2/foo.bak, not v1.bak here", {"v1.2/foo.c"},
         {{"v1.2/foo.c", shows_indent}, {"v1.bak", earlier_backup}}, 0, "",
         {{"v1.2/", ""}, {"v1.2/foo.c", done}, {"v1.2/foo.bak", shows_indent}, {"v1.bak", earlier_backup}}},
        {"v1.2/foo.bak is refused before it is opened", {"v1.2/foo.bak"}, {{"v1.2/foo.bak", shows_indent}}, 20,
         refused, {{"v1.2/", ""}, {"v1.2/foo.bak", shows_indent}}},
        {"x.Bak passes the test", {"x.Bak"}, {{"x.Bak", shows_indent}}, 0, "",
         {{"x.Bak", done}, {"x.bak", shows_indent}}},
        {"x.bak.c passes the test, its backup is x.bak.bak", {"x.bak.c"},
         {{"x.bak.c", shows_indent}, {"x.bak", earlier_backup}}, 0, "",
         {{"x.bak.c", done}, {"x.bak.bak", shows_indent}, {"x.bak", earlier_backup}}},
        {"x.y.bak is refused: it would be its own backup", {"x.y.bak"}, {{"x.y.bak", shows_indent}}, 20, refused,
         {{"x.y.bak", shows_indent}}},
        {"a name with a blank", {"hello world.cxx"}, {{"hello world.cxx", shows_indent}}, 0, "",
         {{"hello world.cxx", done}, {"hello world.bak", shows_indent}}},
    };
    for (const Row& t : rows) check(t);
}

TEST(DriverRun, BackupNameNamingTheInputIsRefused) {
    // A file system that ignores case, where x.bak names x.Bak, is stood in for by a
    // second link to the input.
    Scratch dir;
    dir.put({{"x.Bak", shows_indent}, {"QX.$$$", stale_temp}});
    // By its spelling x.Bak passes the backup test, so the refusal can only come from finding that
    // the backup name x.bak leads to the same file as the input.
    ASSERT_EQ(::link((dir / "x.Bak").c_str(), (dir / "x.bak").c_str()), 0);
    Result r = run(dir.path, {"x.Bak"});
    EXPECT_EQ(r.code, 20);
    EXPECT_EQ(r.out, std::string(banner) + "Input file can not be a .bak file!\n");
    EXPECT_EQ(r.err, "");
    // The old QX.$$$ is still there, so this refusal too comes before the temporary file is
    // touched.
    EXPECT_EQ(dir.files(), (Files{{"x.Bak", shows_indent}, {"x.bak", shows_indent}, {"QX.$$$", stale_temp}}));
}

// The backup reaches back one run only: after the second run it holds the result of the first, and
// the text from before both is gone. The new indent of 2 also shows that blanks already on a line
// are replaced, not added to.
TEST(DriverRun, SecondRunReplacesTheFirstBackup) {
    const std::string once = indented("    ", "        ");
    const std::string twice = indented("  ", "    ");
    Scratch dir;
    dir.put({{"a.c", shows_indent}});
    Result first = run(dir.path, {"a.c"});
    EXPECT_EQ(first.code, 0);
    EXPECT_EQ(dir.files(), (Files{{"a.c", once}, {"a.bak", shows_indent}}));
    Result second = run(dir.path, {"a.c", "2"});
    EXPECT_EQ(second.code, 0);
    EXPECT_EQ(second.out, banner);
    EXPECT_EQ(dir.files(), (Files{{"a.c", twice}, {"a.bak", once}}));
}

TEST(DriverRun, SecondRunOnTheSameStemReplacesTheBackup) {
    // Pinned: one backup name per stem, as the manual warns: after indro cJSON.c;
    // indro cJSON.h the backup holds the original of cJSON.h, that of cJSON.c is gone.
    const std::string c_text = "int f()\n{\nx;\n}\n", h_text = "int g()\n{\ny;\n}\n";
    Scratch dir;
    dir.put({{"cJSON.c", c_text}, {"cJSON.h", h_text}});
    // The order matters: both inputs share the backup name cJSON.bak, and the second run is the
    // one whose original remains.
    EXPECT_EQ(run(dir.path, {"cJSON.c"}).code, 0);
    EXPECT_EQ(run(dir.path, {"cJSON.h"}).code, 0);
    EXPECT_EQ(dir.files(), (Files{{"cJSON.c", "int f()\n{\n    x;\n}\n"},
                                  {"cJSON.h", "int g()\n{\n    y;\n}\n"},
                                  {"cJSON.bak", h_text}}));
}

// ================================================================ sound behaviour

TEST(DriverSound, ReadFailures) {
    // Offsets count from 0: int a; and its line feed fill 0 to 6, so the byte 26 stands at 7. In
    // the second row the backup keeps both bytes 26, being the original, while the result drops
    // them. The escape \x1a may be followed by int only because i is no hexadecimal digit; a
    // letter from a to f would be taken into it.
    const Row rows[] = {
        {"24: a byte 26 with text after it ends the text early", {"a.c"},
         {{"a.c", "int a;\n\x1aint b;\n"}, {"a.bak", earlier_backup}}, 24,
         "Could not read a.c: a byte 26 at offset 7 ends the text early\n",
         {{"a.c", "int a;\n\x1aint b;\n"}, {"a.bak", earlier_backup}}},
        {"0: bytes 26 at the very end are only the end", {"a.c"}, {{"a.c", "int a;\n\x1a\x1a"}}, 0, "",
         {{"a.c", "int a;\n"}, {"a.bak", "int a;\n\x1a\x1a"}}},
    };
    for (const Row& t : rows) check(t);
}

TEST(DriverSound, OnlyRegularFilesAreFormatted) {
    // Refused before a byte is read and before anything is created or removed: the
    // earlier QX.$$$ and backup stay, and no backup is made of the pipe or device.
    const std::string refused = "Could not read p.c: not a regular file\n";
    const Files earlier = {{"QX.$$$", stale_temp}, {"p.bak", earlier_backup}};
    struct Special {
        const char* label;
        // In the notation of Files, except that a lone slash stands for a directory, which the
        // loop turns into the key p.c/ with no bytes.
        std::string file;  // p.c
    };
    const Special specials[] = {
        {"a directory", "/"},
        {"a named pipe without a writer: the open does not wait", "(fifo)"},
        {"a socket, which can not even be opened", "(socket)"},
        {"/dev/null through a symbolic link", "-> /dev/null"},
        {"a link to a named pipe", "-> pipe"},
        {"a link to a directory", "-> /tmp"},
    };
    for (const Special& s : specials) {
        Files before = earlier;
        before[s.file == "/" ? "p.c/" : "p.c"] = s.file == "/" ? "" : s.file;
        // The link is relative, so the pipe must lie beside it; the other links lead to things the
        // system provides.
        if (s.file == "-> pipe") before["pipe"] = "(fifo)";
        // The same map is given as before and after: the refusal must change nothing at all.
        check({s.label, {"p.c"}, before, 24, refused, before});
    }
    // A missing input stays what it was: it can not be opened.
    check({"a dangling link", {"p.c"}, {{"p.c", "-> nowhere"}}, 21, "File not found: p.c\n",
           {{"p.c", "-> nowhere"}}});
}

TEST(DriverSound, PipeWithAWriterIsNotRead) {
    // The text waits in the pipe; the refusal must leave every byte of it there.
    Scratch dir;
    dir.put({{"p.c", "(fifo)"}, {"QX.$$$", stale_temp}});
    // Opened for reading and writing, a pipe does not make the open wait for another process.
    // Holding both ends also keeps the waiting bytes alive whatever the program opens or closes.
    int pipe = ::open((dir / "p.c").c_str(), O_RDWR | O_NONBLOCK);  // holds both ends
    ASSERT_GE(pipe, 0);
    ASSERT_EQ(::write(pipe, "int f();\n", 9), 9);
    Result r = run(dir.path, {"p.c"});
    EXPECT_EQ(r.code, 24);
    EXPECT_EQ(r.out, std::string(banner) + "Could not read p.c: not a regular file\n");
    char buf[64];
    // All 9 bytes must still be there. The descriptor does not block, so if the program had taken
    // them this read would fail at once instead of hanging the test.
    EXPECT_EQ(::read(pipe, buf, sizeof buf), 9);
    ::close(pipe);
    EXPECT_EQ(dir.files(), (Files{{"p.c", "(fifo)"}, {"QX.$$$", stale_temp}}));
}

TEST(DriverSound, WriteFailureRemovesTheIncompleteTemp) {
    // Files may grow to 4096 bytes only, so the first block written to QX.$$$ fails.
    std::string big;
    // 10000 lines of 7 bytes make 70000 bytes, far beyond the limit, so the result can not fit
    // whatever the size of the blocks written.
    for (int i = 0; i < 10000; ++i) big += "x = 1;\n";
    Launch launch;
    // Set in the child only, so the test itself can still write the large input file.
    launch.fsize_limit = 4096;
    check({"23: QX.$$$ can not be written in full", {"a.c"}, {{"a.c", big}, {"a.bak", earlier_backup}}, 23,
           "Could not write QX.$$$, the temp output file\n", {{"a.c", big}, {"a.bak", earlier_backup}}},
          launch);
}

// The program has to compare files, not names: ./QX.$$$, a symbolic link and a second hard link
// all lead to the input. Removing the old temporary file first, as an ordinary run does, would
// here remove the input or one of its names.
TEST(DriverSound, TempFileThatIsTheInputIsRefused) {
    const Row rows[] = {
        {"22: the input named QX.$$$ is not removed", {"QX.$$$"}, {{"QX.$$$", shows_indent}}, 22,
         "Input file can not be QX.$$$, the temp output file\n", {{"QX.$$$", shows_indent}}},
        {"22: the input named ./QX.$$$", {"./QX.$$$"}, {{"QX.$$$", shows_indent}}, 22,
         "Input file can not be QX.$$$, the temp output file\n", {{"QX.$$$", shows_indent}}},
        {"22: QX.$$$ a symbolic link to the input", {"a.c"}, {{"a.c", shows_indent}, {"QX.$$$", "-> a.c"}}, 22,
         "Input file can not be QX.$$$, the temp output file\n", {{"a.c", shows_indent}, {"QX.$$$", "-> a.c"}}},
    };
    for (const Row& t : rows) check(t);

    SCOPED_TRACE("22: QX.$$$ the same file under another name");
    Scratch dir;
    dir.put({{"a.c", shows_indent}});
    // Made by hand, since the map notation has no way to say that two names share one file.
    ASSERT_EQ(::link((dir / "a.c").c_str(), (dir / "QX.$$$").c_str()), 0);
    Result r = run(dir.path, {"a.c"});
    EXPECT_EQ(r.code, 22);
    EXPECT_EQ(r.out, std::string(banner) + "Input file can not be QX.$$$, the temp output file\n");
    EXPECT_EQ(dir.files(), (Files{{"a.c", shows_indent}, {"QX.$$$", shows_indent}}));
}

TEST(DriverSound, PlantedLinkLeavesItsTargetAlone) {
    const std::string victim = "not to be touched\n";
    check({"a QX.$$$ link to another file is removed, not written through", {"a.c"},
           {{"a.c", shows_indent}, {"victim", victim}, {"QX.$$$", "-> victim"}}, 0, "",
           {{"a.c", indented("    ", "        ")}, {"a.bak", shows_indent}, {"victim", victim}}});
    // The expected map has no entry for the link's target: had the program created QX.$$$ through
    // the link, that file would now exist.
    check({"a dangling QX.$$$ link is not followed", {"a.c"},
           {{"a.c", shows_indent}, {"QX.$$$", "-> new file"}}, 0, "",
           {{"a.c", indented("    ", "        ")}, {"a.bak", shows_indent}}});
}

mode_t mode_of(const std::string& path) {
    struct stat st;
    // The mask keeps the permission bits with the set-id and sticky bits and drops the file type.
    // A missing file gives 0, which is none of the modes tested, so it fails the comparison.
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST(DriverSound, ResultKeepsTheInputsRights) {
    // 0400 is the case where the owner may not write the input. The run still succeeds, as
    // replacing a file takes rights on its directory, not on the file.
    for (mode_t mode : {0600, 0640, 0755, 0400}) {
        SCOPED_TRACE(testing::Message() << "mode " << std::oct << mode);
        Scratch dir;
        dir.put({{"a.c", shows_indent}});
        // Set after the file is written, since chmod gives the exact mode while creation is
        // subject to the umask.
        ASSERT_EQ(::chmod((dir / "a.c").c_str(), mode), 0);
        EXPECT_EQ(run(dir.path, {"a.c"}).code, 0);
        EXPECT_EQ(mode_of(dir / "a.c"), mode);
        EXPECT_EQ(mode_of(dir / "a.bak"), mode);

        // While it is written, QX.$$$ is no more readable than the input.
        EXPECT_EQ(run(dir.path, {"a.c", "9"}).code, 10);
        EXPECT_EQ(mode_of(dir / "QX.$$$"), mode);
    }
}

TEST(DriverSound, ResultKeepsTheInputsOwner) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file to another owner";
    Scratch dir;
    dir.put({{"a.c", shows_indent}});
    // Plain numbers, which need not belong to any account on the system. The result is a new file
    // created by root, so it has these owners only if the program passes them on.
    ASSERT_EQ(::chown((dir / "a.c").c_str(), 4321, 4322), 0);
    EXPECT_EQ(run(dir.path, {"a.c"}).code, 0);
    struct stat st;
    ASSERT_EQ(::stat((dir / "a.c").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 4321u);
    EXPECT_EQ(st.st_gid, 4322u);
}

TEST(DriverSound, BackupIsTheInputsOwnFile) {
    // A hard link, not a copy: the backup keeps the input's file, the result is new.
    Scratch dir;
    dir.put({{"a.c", shows_indent}});
    struct stat before, backup, result;
    ASSERT_EQ(::stat((dir / "a.c").c_str(), &before), 0);
    EXPECT_EQ(run(dir.path, {"a.c"}).code, 0);
    ASSERT_EQ(::stat((dir / "a.bak").c_str(), &backup), 0);
    ASSERT_EQ(::stat((dir / "a.c").c_str(), &result), 0);
    EXPECT_EQ(backup.st_ino, before.st_ino);
    // The comparison is sound because the input's old file still exists as a.bak, so its inode
    // number can not have been given to the new file.
    EXPECT_NE(result.st_ino, before.st_ino);
    // Linking a.bak to the input makes two names for one file; putting the result in the place of
    // a.c takes one away again. A count of 2 would mean that another name was left behind.
    EXPECT_EQ(backup.st_nlink, 1u);
}

TEST(DriverSound, InputThatIsALink) {
    // Pinned: the link itself becomes the backup, still leading to the untouched text,
    // and the result takes the link's name as a file of its own.
    check({"a link as the input", {"x.c"}, {{"real.c", shows_indent}, {"x.c", "-> real.c"}}, 0, "",
           {{"real.c", shows_indent}, {"x.c", indented("    ", "        ")}, {"x.bak", "-> real.c"}}});
}

TEST(DriverSound, BackupNameThatIsADirectory) {
    // The text is already formatted when the backup fails, so the full result stays in QX.$$$ and
    // the input is unchanged.
    check({"25: the backup name is a directory", {"a.c"}, {{"a.c", shows_indent}, {"a.bak/", ""}}, 25,
           "Could not make the backup a.bak: Is a directory\n",
           {{"a.c", shows_indent}, {"a.bak/", ""}, {"QX.$$$", indented("    ", "        ")}}});
}

TEST(DriverSound, NamesOfAnyLength) {
    const std::string done = indented("    ", "        ");
    // With .c the name has 252 characters and with .bak 254, both within the 255 that common Unix
    // file systems allow.
    const std::string n250(250, 'n');
    // With .c this is exactly 255 characters and can be created; its backup name would have 257,
    // so the run fails only when it makes the backup.
    const std::string n253(253, 'n');
    // Three parts of 100 characters and two slashes make 302 characters. Each part is short enough
    // for the file system, so only a limit on the whole path could fail here.
    const std::string deep = std::string(100, 'd') + "/" + std::string(100, 'e') + "/" + std::string(100, 'f');
    const Row rows[] = {
        {"a name longer than 251 characters", {n250 + ".c"}, {{n250 + ".c", shows_indent}}, 0, "",
         {{n250 + ".c", done}, {n250 + ".bak", shows_indent}}},
        {"a path longer than 256 characters", {deep + ".c"},
         {{deep + ".c", shows_indent}}, 0, "",
         {{std::string(100, 'd') + "/", ""},
          {std::string(100, 'd') + "/" + std::string(100, 'e') + "/", ""},
          {deep + ".c", done},
          {deep + ".bak", shows_indent}}},
        {"25: a backup name the system refuses", {n253 + ".c"}, {{n253 + ".c", shows_indent}}, 25,
         "Could not make the backup " + n253 + ".bak: File name too long\n",
         {{n253 + ".c", shows_indent}, {"QX.$$$", done}}},
    };
    for (const Row& t : rows) check(t);
}

// A directory on another file system than the scratch directories, or "" when there is
// none to be had.
std::string other_file_system() {
    struct stat a, b;
    // Two paths lie on the same file system when their device numbers agree; in that case a rename
    // between them would work and the tests would show nothing.
    if (::stat("/tmp", &a) != 0 || ::stat("/dev/shm", &b) != 0 || a.st_dev == b.st_dev) return "";
    if (::access("/dev/shm", W_OK) != 0) return "";
    return "/dev/shm";
}

TEST(DriverSound, ResultOnAnotherFileSystemThanTheInput) {
    if (other_file_system().empty()) GTEST_SKIP() << "no second file system at hand";
    Scratch work, far(other_file_system().c_str());
    far.put({{"x.c", shows_indent}, {"x.bak", earlier_backup}});
    // QX.$$$ is created in the working directory while the input lies in the other one, so the
    // final rename would have to cross file systems, which the system refuses.
    Result r = run(work.path, {far / "x.c"});
    EXPECT_EQ(r.code, 25);
    // The parentheses are needed: the banner is a character array and can be added only to a
    // std::string, which the inner expression yields.
    EXPECT_EQ(r.out, banner + ("Could not replace " + far / "x.c" + " by QX.$$$: Invalid cross-device link\n"));
    EXPECT_EQ(r.err, "");
    // The earlier backup must survive as well, although the failure comes at the last step, after
    // the input's name and its backup have been dealt with.
    EXPECT_EQ(far.files(), (Files{{"x.c", shows_indent}, {"x.bak", earlier_backup}}));
    EXPECT_EQ(work.files(), (Files{{"QX.$$$", indented("    ", "        ")}}));
}

TEST(DriverSound, BackupBesideTheInputThroughALinkOnAnotherFileSystem) {
    // far/l.d leads to work/real: the name's directory part crosses to the other file
    // system and back, and the backup is made where the input lies, as a hard link.
    if (other_file_system().empty()) GTEST_SKIP() << "no second file system at hand";
    Scratch work, far(other_file_system().c_str());
    work.put({{"real/x.c", shows_indent}});
    far.put({{"l.d", "-> " + work / "real"}, {"l.bak", earlier_backup}});
    struct stat before, backup;
    ASSERT_EQ(::stat((work / "real/x.c").c_str(), &before), 0);
    // The run starts in work, on the same file system as real/x.c, so the rename succeeds even
    // though the name given passes through the other file system.
    Result r = run(work.path, {far / "l.d/x.c"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, banner);
    EXPECT_EQ(far.files(), (Files{{"l.d", "-> " + work / "real"}, {"l.bak", earlier_backup}}));
    EXPECT_EQ(work.files(),
              (Files{{"real/", ""}, {"real/x.c", indented("    ", "        ")}, {"real/x.bak", shows_indent}}));
    ASSERT_EQ(::stat((work / "real/x.bak").c_str(), &backup), 0);
    EXPECT_EQ(backup.st_ino, before.st_ino);
}

// All runs use the one name QX.$$$ in the same directory, so they can succeed only by taking
// turns. Without that, one would remove or rename the file another is still writing.
TEST(DriverSound, SixteenRunsAtOnceInOneDirectory) {
    // Long inputs, so that the runs overlap while each one writes and syncs QX.$$$.
    const int runs = 16;
    Scratch dir, capture;
    std::vector<std::string> expected(runs);
    for (int i = 0; i < runs; ++i) {
        // The number goes into the file name and into every assignment, so text that ends up in
        // the wrong file is noticed.
        std::string n = std::to_string(i);
        std::string in = "int f" + n + "()\n{\n";
        expected[i] = in;
        for (int k = 0; k < 3000; ++k) {
            in += "if (a)\nx = " + n + ";\n";
            expected[i] += "    if (a)\n        x = " + n + ";\n";
        }
        in += "}\n";
        expected[i] += "}\n";
        dir.put({{"f" + n + ".c", in}});
    }
    Files before = dir.files();
    std::vector<pid_t> pids;
    // All are started before the first is waited for; waiting inside this loop would run them one
    // after another and test nothing.
    for (int i = 0; i < runs; ++i) pids.push_back(start(dir.path, {"f" + std::to_string(i) + ".c"}, capture / std::to_string(i)));
    for (int i = 0; i < runs; ++i) {
        Result r = finish(pids[i], capture / std::to_string(i));
        EXPECT_EQ(r.code, 0) << "run " << i << ": " << r.out;
        EXPECT_EQ(r.out, banner) << "run " << i;
    }
    Files want;
    for (int i = 0; i < runs; ++i) {
        std::string n = std::to_string(i);
        want["f" + n + ".c"] = expected[i];
        want["f" + n + ".bak"] = before["f" + n + ".c"];
    }
    // Covers all 32 files, each result and each backup, and also shows that no QX.$$$ is left.
    EXPECT_EQ(dir.files(), want);
}

TEST(DriverSound, RunThatWaitedReadsTheTextLeftBeforeIt) {
    // While another run holds the directory, the file is replaced (by that run, or an
    // editor); the waiting run must format the new text, not the one it saw first.
    Scratch dir, capture;
    dir.put({{"a.c", "old;\n"}});
    // The started program inherits this descriptor, and with it a share of the same lock. That is
    // why the lock is given up explicitly further down: closing the descriptor here would not
    // release it while the program's copy is open. The program has to open the directory anew to
    // be kept waiting.
    int lock = ::open(dir.path.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(::flock(lock, LOCK_EX), 0);
    // The pause after this gives the program time to look at the old file and reach the lock. On a
    // slow machine it may come later and see only the new text; the test then still passes but
    // shows less.
    pid_t pid = start(dir.path, {"a.c"}, capture / "run");
    ::usleep(300 * 1000);
    dir.put({{"new.c", "int f()\n{\nnew;\n}\n"}});
    // The rename puts a different file under the name. A descriptor the program opened before the
    // wait would still lead to the old text, so it must look the name up again once it has the
    // lock.
    ASSERT_EQ(::rename((dir / "new.c").c_str(), (dir / "a.c").c_str()), 0);
    ::flock(lock, LOCK_UN);
    ::close(lock);
    Result r = finish(pid, capture / "run");
    EXPECT_EQ(r.code, 0) << r.out;
    // The backup must hold the new text too: the old text appears nowhere, since the file replaced
    // it before the run had its turn.
    EXPECT_EQ(dir.files(), (Files{{"a.c", "int f()\n{\n    new;\n}\n"}, {"a.bak", "int f()\n{\nnew;\n}\n"}}));
}

}  // namespace
