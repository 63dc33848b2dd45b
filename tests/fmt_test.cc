// indro-fmt through the real program: option parsing, each mode, line ends, in-place
// safety (links, modes, owners, time stamps, failures), streaming and concurrent runs;
// and its unified diff on its own.
#include <gtest/gtest.h>

#include "memory_bound.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "diff.h"
#include "editorconfig.h"

namespace {


namespace fs = std::filesystem;

// Passed to execv and execl, which search no PATH, and used after the child has changed into
// work/: a relative path here would be looked up from there, so the macro has to give a full one.
const char* const fmt_exe = INDRO_FMT_EXE;

// The function of the overview, before and after, at several settings. Written out
// from the layout rules: each level is `indent` columns, a tab per full 8 with -t.
const std::string body = "int f()\n{\nif (a)\nx = 1;\nelse\nx = 2;\n}\n";
// The width used when nothing else sets one: the "if" and "else" stand at 4 and the statements
// they govern at 4 + 4 = 8. The braces of the function stay at 0 at each width, as in the texts
// below.
const std::string body_i4 = "int f()\n{\n    if (a)\n        x = 1;\n    else\n        x = 2;\n}\n";
const std::string body_i2 = "int f()\n{\n  if (a)\n    x = 1;\n  else\n    x = 2;\n}\n";
const std::string body_i1 = "int f()\n{\n if (a)\n  x = 1;\n else\n  x = 2;\n}\n";
const std::string body_i8 = "int f()\n{\n        if (a)\n                x = 1;\n        else\n                x = 2;\n}\n";
// A tab replaces a full 8 columns and nothing less: the first level, 4 columns, is written as four
// blanks, and the second, 8 columns, as one tab.
const std::string body_i4t = "int f()\n{\n    if (a)\n\tx = 1;\n    else\n\tx = 2;\n}\n";
const std::string body_i8t = "int f()\n{\n\tif (a)\n\t\tx = 1;\n\telse\n\t\tx = 2;\n}\n";
// With --lines=3:4, and with 3:4 and 6:6: the other lines as they were; a line in a range
// takes its column from the lines around it as they stand (the body of the "else" at 0).
const std::string body_l34 = "int f()\n{\n    if (a)\n        x = 1;\nelse\nx = 2;\n}\n";
const std::string body_l346 = "int f()\n{\n    if (a)\n        x = 1;\nelse\n    x = 2;\n}\n";

// What Case::run hands back. The code is the exit status, or 128 plus the signal number when a
// signal ended the program, so 141 means SIGPIPE (13).
struct Ran {
    int code = -1;
    std::string out, err;
};

// How a run is started, beyond its words and its input.
struct How {
    // Opened in the child before it changes directory, so a relative path would not be taken from
    // work/; callers give a full one. Ran::out stays empty when this is set, and the test reads
    // the file itself.
    std::string out_path;      // standard output to this file instead of a capture
    bool append = false;       // out_path is opened for appending, not emptied
    std::string in_path;       // standard input from this file instead of the given text
    // Takes the place of out_path and of the usual capture: the descriptor opened for those is
    // dropped in favour of the pipe's write end.
    bool closed_pipe = false;  // standard output a pipe whose reader has gone
    bool ignore_pipe = false;  // SIGPIPE ignored when the program starts
    // Any value from 0 up sets a limit, so -1 is what means none. The limit covers the captures of
    // standard output and error as well, which must therefore fit in it.
    long long fsize = -1;      // a limit on the size of files the program writes
    // Unlike fsize, 0 sets no limit here; a value has to be above 0 to count.
    long data_mb = -1;         // a limit on the program's data, in MB
    bool stderr_tty = false;   // standard error on a terminal; what it got lands in err
    bool posixly_correct = false;  // POSIXLY_CORRECT set in the environment
};

// Reads in binary, so that CR, NUL and byte 26 arrive as they are. A file that cannot be opened
// reads as an empty text, without an error.
std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// The directory must already exist; Case::put makes it first. Writing in binary keeps the line
// ends the tests are about.
void spit(const std::string& path, const std::string& text) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << text;
}

// A fresh directory per test: the program runs in work/, its captures live in io/.
struct Case {
    // The captures lie beside work/ and not in it, so that Case::files sees nothing but what the
    // test and the program put there.
    fs::path root, work, io;
    Case() {
        std::string t = (fs::temp_directory_path() / "indro-fmt-XXXXXX").string();
        // mkdtemp writes the name it chose over the six X characters, so it needs a writable
        // buffer and cannot take the result of c_str().
        root = mkdtemp(&t[0]);
        work = root / "work";
        io = root / "io";
        fs::create_directories(work);
        fs::create_directories(io);
    }
    // Errors go to ec and are dropped: the overloads without it throw, and an exception leaving a
    // destructor would end the whole test program.
    ~Case() {
        std::error_code ec;
        fs::permissions(root, fs::perms::all, fs::perm_options::add, ec);
        fs::remove_all(root, ec);
    }
    // For the test's own access, since the test process never changes into work/. The program runs
    // there and is mostly given the short relative name, which is also the one its messages show.
    std::string at(const std::string& name) const { return (work / name).string(); }
    void put(const std::string& name, const std::string& text) {
        fs::create_directories((work / name).parent_path());
        spit(at(name), text);
    }
    std::string get(const std::string& name) const { return slurp(at(name)); }
    // Gives every file the modification time 2001-09-09 01:46:40.123456789 UTC.
    void stamp_all() {
        // utimensat takes the access time first and the modification time second; both get the
        // same value. A symbolic link is stamped itself and not followed, so a link to something
        // outside work/ does not alter it.
        struct timespec times[2] = {{1000000000, 123456789}, {1000000000, 123456789}};
        for (auto it = fs::recursive_directory_iterator(work); it != fs::recursive_directory_iterator(); ++it)
            utimensat(AT_FDCWD, it->path().c_str(), times, AT_SYMLINK_NOFOLLOW);
    }

    // Every name under work/ with its content; a symbolic link as "-> target".
    std::map<std::string, std::string> files() const {
        // Sorted by name, so two trees compare equal whatever order the directory is read in, and
        // one comparison finds a missing, a changed and a left-over file alike.
        std::map<std::string, std::string> m;
        for (auto it = fs::recursive_directory_iterator(work); it != fs::recursive_directory_iterator(); ++it) {
            std::string rel = it->path().lexically_relative(work).string();
            // The link test has to come first: is_regular_file follows links, so a link to a
            // source file would otherwise be listed as a file with that content. Directories,
            // pipes and sockets match neither branch and are left out of the map.
            if (it->is_symlink()) m[rel] = "-> " + fs::read_symlink(it->path()).string();
            else if (it->is_regular_file()) m[rel] = slurp(it->path().string());
        }
        return m;
    }

    // Forks, lets the child set up descriptors, limits and environment before it becomes the
    // program, then waits and reads the captures. These are files and not pipes, so the program
    // can write megabytes while nobody reads, without blocking. Each call overwrites the captures
    // of the one before, so two runs of one Case must not overlap.
    Ran run(const std::vector<std::string>& args, const std::string& in = "", const How& how = How()) {
        std::string in_path = (io / "stdin").string(), out_path = (io / "stdout").string(),
                    err_path = (io / "stderr").string();
        spit(in_path, in);
        int master = -1;
        std::string slave_name;
        if (how.stderr_tty) {
            // The test keeps the master end and the child opens the slave by name. grantpt and
            // unlockpt have to come before that open. ptsname returns a buffer it reuses, hence
            // the copy into a string. O_NOCTTY keeps the terminal from becoming the test's
            // controlling one.
            master = posix_openpt(O_RDWR | O_NOCTTY);
            grantpt(master);
            unlockpt(master);
            slave_name = ptsname(master);
        }
        // Text still waiting in stdio buffers would be copied into the child by fork; after this
        // there is none to copy.
        std::fflush(nullptr);
        pid_t pid = fork();
        if (pid == 0) {
            // The descriptors are opened while the child is still in the test's directory, before
            // the chdir below.
            int i = open(how.in_path.empty() ? in_path.c_str() : how.in_path.c_str(), O_RDONLY);
            // With append the file keeps its text, which InputThatIsTheOutputIsRefused needs:
            // emptying it at this point would leave no input to refuse.
            int o = open(how.out_path.empty() ? out_path.c_str() : how.out_path.c_str(),
                         O_WRONLY | O_CREAT | (how.append ? O_APPEND : O_TRUNC), 0600);
            if (how.closed_pipe) {
                int p[2];
                // _exit and not exit, so that the child of a failed setup does not run the test
                // program's exit handlers. 126 stands for a failed setup and 127 for a failed
                // exec, which keeps both apart from the program's own 0, 1 and 2.
                if (pipe(p) != 0) _exit(126);
                // With the one read end closed the pipe has no reader, so the first write to it
                // raises SIGPIPE, or fails with EPIPE where the signal is ignored.
                close(p[0]);
                o = p[1];
            }
            // An ignored signal stays ignored across exec, so this line fixes how the program
            // finds SIGPIPE. The SIG_DFL branch matters too: it undoes an ignored SIGPIPE that the
            // test itself may have been started with.
            signal(SIGPIPE, how.ignore_pipe ? SIG_IGN : SIG_DFL);
            // A run that never ends fails the test instead of hanging it. The bound is far
            // above any run's time: the sanitizer build on a busy machine is 30 times slower.
            alarm(300);
            int e = how.stderr_tty ? open(slave_name.c_str(), O_WRONLY | O_NOCTTY)
                                   : open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(i, 0);
            dup2(o, 1);
            dup2(e, 2);
            // SIGXFSZ would kill a program that writes past the limit. Ignored, and staying so
            // across exec, it lets the write fail with EFBIG instead, an error the program can
            // report.
            if (how.fsize >= 0) {
                signal(SIGXFSZ, SIG_IGN);
                struct rlimit rl = {static_cast<rlim_t>(how.fsize), static_cast<rlim_t>(how.fsize)};
                setrlimit(RLIMIT_FSIZE, &rl);
            }
            // The variable is removed when not asked for, so that a value in the environment of
            // whoever runs the tests does not reach the program.
            if (how.posixly_correct) setenv("POSIXLY_CORRECT", "1", 1);
            else unsetenv("POSIXLY_CORRECT");
            if (how.data_mb > 0) {
                // A shift by 20 turns MB into bytes: 48 becomes 50,331,648. Soft and hard limit
                // are equal, so an unprivileged program cannot raise its own.
                struct rlimit rl = {static_cast<rlim_t>(how.data_mb) << 20, static_cast<rlim_t>(how.data_mb) << 20};
                setrlimit(RLIMIT_DATA, &rl);
            }
            // File names in the arguments count from work/ from here on, which lets the expected
            // messages hold short names such as "a.c" and not the random path of the directory.
            if (chdir(work.c_str()) != 0) _exit(126);
            // Diff headers show local time; a fixed zone gives the "+0000" that diff_a and diff_l4
            // expect on any machine.
            setenv("TZ", "UTC0", 1);
            std::vector<char*> argv;
            // The program sees this name as its first word, whatever the path of the executable
            // is. The casts are there because execv takes an array of char*; it does not change
            // the words.
            argv.push_back(const_cast<char*>("indro-fmt"));
            for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(fmt_exe, argv.data());
            // Reached when execv has failed, since it does not return otherwise. The test then
            // sees 127, a code that none of its rows expects.
            _exit(127);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        Ran r;
        // The same convention as a shell's: a run ended by SIGPIPE gives 141, and one that the
        // alarm stopped gives 128 + SIGALRM, which no test takes for a success.
        r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (how.out_path.empty()) r.out = slurp(out_path);
        if (how.stderr_tty) {
            char buf[4096];
            // The terminal is read after the program has ended, so its text has to fit in the
            // terminal's own buffer. Without O_NONBLOCK the last read could wait for more text;
            // with it the read fails, and the loop ends.
            fcntl(master, F_SETFL, O_NONBLOCK);
            for (ssize_t k; (k = read(master, buf, sizeof buf)) > 0;) r.err.append(buf, static_cast<std::size_t>(k));
            close(master);
        } else {
            r.err = slurp(err_path);
        }
        return r;
    }
};

// Each word gets a blank in front, so {"-i", "2"} becomes " -i 2" and fits behind the colon of a
// trace message; no words give an empty string.
std::string show(const std::vector<std::string>& args) {
    std::string s;
    for (const std::string& a : args) s += " " + a;
    return s;
}

// --------------------------------------------------------------- option parsing

struct OptionRow {
    const char* label;
    std::vector<std::string> args;
    // In these rows 0 is success, 2 a mistake in the words themselves, and 1 a run that was
    // understood but failed on a file.
    int code;
    std::string out;   // exact standard output
    std::string err;   // a part of standard error ("" when it must be empty)
};

// Each row runs in an empty directory with the unformatted function as standard input. Rows that
// name a.c and still expect 2 rely on that: the file does not exist, so a program that opened
// files before it had checked its options would report a missing file and give 1.
TEST(FmtOptions, WordsGiveSettingsOrUsageErrors) {
    // Ends a usage message. Rows that append it, and begin with "indro-fmt: ", pin the message
    // down to its last byte; the others look for a telling part of it.
    const std::string again = "\nTry 'indro-fmt --help' for more information.\n";
    // Some rows hang on exact counts. "--ind" is accepted as the start of one long name, while
    // "--b" begins two and is refused. In "-ti8" the t takes no value, so the i after it is read
    // as an option, and the rest, "8", is its value. "--lines=1:7" covers the whole input, which
    // has seven lines.
    const OptionRow rows[] = {
        {"no options: indent 4, spaces", {}, 0, body_i4, ""},
        {"-i with the value as the next word", {"-i", "2"}, 0, body_i2, ""},
        {"-i with the value attached", {"-i2"}, 0, body_i2, ""},
        {"--indent=N", {"--indent=2"}, 0, body_i2, ""},
        {"--indent N", {"--indent", "2"}, 0, body_i2, ""},
        {"a long name abbreviated", {"--ind=2"}, 0, body_i2, ""},
        {"indent 1, the lowest accepted", {"-i", "1"}, 0, body_i1, ""},
        {"indent 8, the highest accepted", {"-i", "8"}, 0, body_i8, ""},
        {"-t with indent 4: a tab stands for 8 columns only", {"-t"}, 0, body_i4t, ""},
        {"--tabs with indent 8", {"--tabs", "-i", "8"}, 0, body_i8t, ""},
        {"short options joined, the value last", {"-ti8"}, 0, body_i8t, ""},
        {"options after -", {"-", "-i2"}, 0, body_i2, ""},
        {"the last -i counts", {"-i", "2", "-i", "8"}, 0, body_i8, ""},
        {"-j 1, the lowest accepted", {"-j", "1"}, 0, body_i4, ""},
        {"--jobs=1024, the highest accepted", {"--jobs=1024"}, 0, body_i4, ""},
        {"indent 0 refused", {"-i", "0"}, 2, "", "indro-fmt: invalid indent '0' for -i: give a number from 1 to 8" + again},
        {"indent 9 refused", {"--indent=9"}, 2, "", "invalid indent '9' for --indent"},
        {"an indent that is not a number", {"-i", "x"}, 2, "", "invalid indent 'x'"},
        {"an indent with trailing letters", {"-i", "4x"}, 2, "", "invalid indent '4x'"},
        {"an empty indent", {"--indent="}, 2, "", "invalid indent ''"},
        {"a negative indent", {"-i", "-3"}, 2, "", "invalid indent '-3'"},
        {"-i without its value", {"-i"}, 2, "", "indro-fmt: option requires an argument -- 'i'" + again},
        {"--indent without its value", {"--indent"}, 2, "", "option '--indent' requires an argument"},
        {"-j 0 refused", {"-j", "0"}, 2, "", "invalid number of jobs '0' for -j"},
        {"-j 1025 refused", {"-j1025"}, 2, "", "invalid number of jobs '1025'"},
        {"an unknown long option", {"--bogus"}, 2, "", "indro-fmt: unrecognized option '--bogus'" + again},
        {"an unknown short option", {"-x"}, 2, "", "indro-fmt: invalid option -- 'x'" + again},
        {"an unknown letter among joined ones", {"-tx"}, 2, "", "invalid option -- 'x'"},
        {"an ambiguous abbreviation (--backup, --break-links)", {"--b"}, 2, "",
         "indro-fmt: option '--b' is ambiguous; possibilities: '--backup' '--break-links'" + again},
        {"an ambiguous abbreviation (--exact, --ext)", {"--ex"}, 2, "", "option '--ex' is ambiguous"},
        {"--exact with a text both layouts lay out alike", {"--exact"}, 0, body_i4, ""},
        {"a value for an option that takes none", {"--tabs=1"}, 2, "", "option '--tabs' doesn't allow an argument"},
        {"-w and --check exclude each other", {"-w", "--check", "a.c"}, 2, "", "only one of -w, --check and --diff"},
        {"--check and --diff exclude each other", {"--check", "--diff"}, 2, "", "only one of -w, --check and --diff"},
        {"--backup needs -w", {"--backup=.orig", "a.c"}, 2, "", "--backup needs -w"},
        {"an empty backup suffix", {"-w", "--backup=", "a.c"}, 2, "", "must not be empty"},
        {"a backup suffix with a directory in it", {"-w", "--backup=/x", "a.c"}, 2, "", "must not contain '/'"},
        {"--break-links needs -w", {"--break-links", "a.c"}, 2, "", "--break-links needs -w"},
        {"--ext needs -r", {"--ext=c", "a.c"}, 2, "", "--ext needs -r"},
        {"--exclude needs -r", {"--exclude=gen/", "a.c"}, 2, "", "--exclude needs -r"},
        {"an --exclude that matches nothing", {"-r", "--exclude=!/", "."}, 2, "",
         "indro-fmt: invalid pattern '!/' for --exclude: it matches nothing" + again},
        {"an empty --exclude", {"-r", "--exclude=", "."}, 2, "", "invalid pattern '' for --exclude"},
        {"an empty item in --ext", {"-r", "--ext=c,,h", "."}, 2, "", "invalid extension '' in --ext"},
        {"--ext with another separator", {"-r", "--ext=cpp;h", "."}, 2, "", "invalid extension 'cpp;h' in --ext"},
        {"--ext with a blank inside an item", {"-r", "--ext=c h", "."}, 2, "", "invalid extension 'c h' in --ext"},
        {"--ext with a pattern other than *.EXT", {"-r", "--ext=*c", "."}, 2, "", "invalid extension '*c' in --ext"},
        {"-z needs --check", {"-z", "a.c"}, 2, "", "-z (--null) needs --check"},
        {"\"--=\" names no option", {"--=3"}, 2, "", "indro-fmt: unrecognized option '--=3'" + again},
        {"-w needs files", {"-w"}, 2, "", "-w (--in-place) needs files"},
        {"-w cannot replace standard input", {"-w", "a.c", "-"}, 2, "", "-w (--in-place) needs files"},
        {"-r needs directories or files", {"-r"}, 2, "", "-r (--recursive) needs directories or files"},
        {"-- makes the next word a file", {"--", "-i"}, 1, "", "indro-fmt: -i: No such file or directory\n"},
        {"--lines: only those lines, read whole from standard input", {"--lines=3:4"}, 0, body_l34, ""},
        {"--lines given twice, the value as the next word", {"--lines", "6:6", "--lines=3:4"}, 0, body_l346, ""},
        {"--lines that take every line", {"--lines=1:7"}, 0, body_i4, ""},
        {"--lines from line 0 refused", {"--lines=0:2"}, 2, "",
         "indro-fmt: invalid line range '0:2' for --lines: give FIRST:LAST with 1 <= FIRST <= LAST" + again},
        {"--lines that end before they begin", {"--lines=4:3"}, 2, "", "invalid line range '4:3'"},
        {"--lines with one number", {"--lines=3"}, 2, "", "invalid line range '3'"},
        {"--lines with a word", {"--lines=3:x"}, 2, "", "invalid line range '3:x'"},
        {"--lsp takes no files", {"--lsp", "a.c"}, 2, "", "--lsp takes no files and no other options"},
        {"--lsp takes no indent: the editor sends it", {"--lsp", "-i", "2"}, 2, "", "--lsp takes no files"},
        {"--lsp with --check", {"--check", "--lsp"}, 2, "", "--lsp takes no files"},
        {"--lsp with --exact: the server formats in the stable layout", {"--exact", "--lsp"}, 2, "",
         "--lsp takes no files"},
        {"--lsp with --lines: the editor sends the ranges", {"--lsp", "--lines=1:2"}, 2, "", "--lsp takes no files"},
        {"--version", {"--version"}, 0, "indro-fmt " INDRO_FMT_VERSION "\n", ""},
    };
    for (const OptionRow& row : rows) {
        Case c;
        Ran r = c.run(row.args, body);
        SCOPED_TRACE(std::string(row.label) + ":" + show(row.args));
        EXPECT_EQ(r.code, row.code);
        EXPECT_EQ(r.out, row.out);
        // An empty expectation demands an empty standard error, since searching for "" would
        // succeed in any text. Otherwise a part is enough, and the whole message is shown on
        // failure.
        if (row.err.empty()) EXPECT_EQ(r.err, "");
        else EXPECT_NE(r.err.find(row.err), std::string::npos) << r.err;
    }
}

TEST(FmtOptions, PosixlyCorrectChangesNothing) {
    // Options after file names still count, and files keep their order among options.
    struct Row {
        std::vector<std::string> args;
        int code;
        std::string out, err;
    };
    // The third row checks both rules at once: the option between the two names applies to b.c as
    // well, which stands before it, and the text of b.c still comes out first. In the last row
    // "--" makes "-t" a file name, and as no such file exists the code is 1.
    const Row rows[] = {
        {{"a.c", "-i", "2"}, 0, body_i2, ""},
        {{"-", "-ti8"}, 0, body_i8t, ""},
        {{"b.c", "--ind=2", "a.c"}, 0, "int g()\n{\n  y;\n}\n" + body_i2, ""},
        {{"-i2", "--", "-t"}, 1, "", "indro-fmt: -t: No such file or directory\n"},
    };
    for (const Row& row : rows) {
        for (bool posix : {false, true}) {
            Case c;
            // The files are made afresh for each of the two runs, and the body is also given as
            // standard input, which the row with "-" reads.
            c.put("a.c", body);
            c.put("b.c", "int g()\n{\ny;\n}\n");
            How how;
            how.posixly_correct = posix;
            Ran r = c.run(row.args, body, how);
            SCOPED_TRACE(show(row.args) + (posix ? " with POSIXLY_CORRECT" : ""));
            EXPECT_EQ(r.code, row.code);
            EXPECT_EQ(r.out, row.out);
            EXPECT_EQ(r.err, row.err);
        }
    }
}

TEST(FmtOptions, HelpWinsOverOtherWordsAndNamesEveryOption) {
    // The third list has a valid option before --help and a file that does not exist after it;
    // code 0 and an empty standard error show that the file is not looked for. "--he" checks that
    // an abbreviation works here as for other long names.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"--help"}, {"-h"}, {"-i", "3", "--help", "a.c"}, {"--he"}}) {
        Case c;
        Ran r = c.run(args);
        SCOPED_TRACE(show(args));
        EXPECT_EQ(r.code, 0);
        EXPECT_EQ(r.err, "");
        // rfind with position 0 can match at the very start and nowhere else, so the text must
        // begin with the usage line and not just contain it.
        EXPECT_EQ(r.out.rfind("Usage: indro-fmt [OPTION]... [FILE]...\n", 0), 0u) << r.out;
        for (const char* o : {"--indent=N", "--tabs", "--exact", "--in-place", "--backup=SUFFIX", "--break-links",
                              "--check", "--diff", "--recursive", "--ext=LIST", "--exclude=PATTERN", "--jobs=N",
                              "--lines=FIRST:LAST",
                              "--lsp", "--help", "--version", "--null"})
            EXPECT_NE(r.out.find(o), std::string::npos) << o;
    }
}

// --------------------------------------------------------------- modes over files

struct ModeRow {
    // Used by two tests. FmtWalk leaves the last field empty and does not compare it, as it looks
    // at which files are taken and not at what is written.
    const char* label;
    // Names count from work/ and may contain directories, which Case::put creates. Being a map, it
    // does not keep the order in which a row lists its files; the order that matters is that of
    // the arguments.
    std::map<std::string, std::string> before;
    std::vector<std::string> args;
    int code;
    std::string out;                            // exact standard output
    std::string err;                            // exact standard error
    std::map<std::string, std::string> after;   // the whole directory afterwards
};

// Rows are independent: each starts from a fresh directory holding exactly the files of "before".
// The comparison with "after" covers the whole tree, so a temporary file left behind or an
// unexpected backup fails the row just as wrong content does.
TEST(FmtModes, EachModeWritesWhatItShouldAndLeavesNothingBehind) {
    const std::string formatted_x = "int g()\n{\n    y;\n}\n";
    // The lengths sit at the usual limit of 255 bytes for a file name. 253 + 2 gives 255, a legal
    // name with no room for a suffix. 249 + 2 gives 251, to which ".orig" would add 5 and make
    // 256, one too many.
    const std::string n251 = std::string(249, 'n') + ".c", n255 = std::string(253, 'n') + ".c";
    const std::string all_exts = ".c,.h,.cc,.cpp,.cxx,.hpp,.hh,.java";
    const std::string diff_a =
        "--- a.c\t2001-09-09 01:46:40.123456789 +0000\n"
        "+++ a.c\t2001-09-09 01:46:40.123456789 +0000\n"
        "@@ -1,7 +1,7 @@\n"
        " int f()\n"
        " {\n"
        "-if (a)\n"
        "-x = 1;\n"
        "-else\n"
        "-x = 2;\n"
        "+    if (a)\n"
        "+        x = 1;\n"
        "+    else\n"
        "+        x = 2;\n"
        " }\n";
    const std::string diff_l4 =
        "--- a.c\t2001-09-09 01:46:40.123456789 +0000\n"
        "+++ a.c\t2001-09-09 01:46:40.123456789 +0000\n"
        "@@ -1,7 +1,7 @@\n"
        " int f()\n"
        " {\n"
        " if (a)\n"
        "-x = 1;\n"
        "+    x = 1;\n"
        " else\n"
        " x = 2;\n"
        " }\n";
    // Offsets in the messages count bytes from 0: "int f()\n", "{\n", "x;\n" and "}\n" are 8 + 2 +
    // 3 + 2 = 15, so the mark after them is at 15; with CR LF, 9 + 3 = 12. The text with NUL bytes
    // needs its length given, 6 + 9 + 5 = 20, as a plain literal would end at the first NUL. In
    // src/cJSON.h the first function already shows a width of 8, and the second is laid out at 8
    // to match.
    const ModeRow rows[] = {
        {"FILE: the text on standard output, the file untouched",
         {{"a.c", body}}, {"a.c"}, 0, body_i4, "", {{"a.c", body}}},
        {"several files in the order given, with their options",
         {{"a.c", body}, {"b.c", "int g()\n{\ny;\n}\n"}}, {"b.c", "-i", "2", "a.c"}, 0,
         "int g()\n{\n  y;\n}\n" + body_i2, "", {{"a.c", body}, {"b.c", "int g()\n{\ny;\n}\n"}}},
        {"-w: replaced, no backup by default, no temporary file left",
         {{"a.c", body}}, {"-w", "a.c"}, 0, "", "", {{"a.c", body_i4}}},
        {"--in-place with --backup keeps the old text",
         {{"a.c", body}}, {"--in-place", "--backup=.orig", "a.c"}, 0, "", "",
         {{"a.c", body_i4}, {"a.c.orig", body}}},
        {"-w --backup -r: a backup per file, whatever their stems",
         {{"src/cJSON.c", body}, {"src/cJSON.h", body_i8 + body}}, {"-w", "--backup=.orig", "-r", "src"}, 0, "", "",
         {{"src/cJSON.c", body_i4}, {"src/cJSON.c.orig", body}, {"src/cJSON.h", body_i8 + body_i8},
          {"src/cJSON.h.orig", body_i8 + body}}},
        {"--backup replaces an earlier backup",
         {{"a.c", body}, {"a.c~", "old"}}, {"-w", "--backup=~", "a.c"}, 0, "", "",
         {{"a.c", body_i4}, {"a.c~", body}}},
        {"-w on a formatted file: no backup is made",
         {{"a.c", body_i4}}, {"-w", "--backup=.orig", "a.c"}, 0, "", "", {{"a.c", body_i4}}},
        {"the same file twice with -w",
         {{"a.c", body}}, {"-w", "a.c", "./a.c"}, 0, "", "", {{"a.c", body_i4}}},
        {"--check lists the files that would change and exits 1",
         {{"a.c", body}, {"b.c", body_i4}, {"c.c", body}}, {"--check", "a.c", "b.c", "c.c"}, 1, "a.c\nc.c\n", "",
         {{"a.c", body}, {"b.c", body_i4}, {"c.c", body}}},
        {"--check with nothing to change exits 0",
         {{"b.c", body_i4}}, {"--check", "b.c"}, 0, "", "", {{"b.c", body_i4}}},
        {"--check on standard input",
         {}, {"--check", "-i", "2"}, 1, "-\n", "", {}},
        {"--diff prints a unified diff and exits 1",
         {{"a.c", body}, {"b.c", body_i4}}, {"--diff", "b.c", "a.c"}, 1, diff_a, "",
         {{"a.c", body}, {"b.c", body_i4}}},
        {"--diff with nothing to change exits 0 and prints nothing",
         {{"b.c", body_i4}}, {"--diff", "b.c"}, 0, "", "", {{"b.c", body_i4}}},
        {"--lines with files: the same lines of each",
         {{"a.c", body}, {"b.c", body}}, {"--lines=3:4", "a.c", "b.c"}, 0, body_l34 + body_l34, "",
         {{"a.c", body}, {"b.c", body}}},
        {"--lines with -w", {{"a.c", body}}, {"-w", "--lines=6:6", "--lines=3:4", "a.c"}, 0, "", "",
         {{"a.c", body_l346}}},
        {"--lines with --check: formatted lines pass", {{"a.c", body}}, {"--check", "--lines=1:2", "a.c"}, 0, "", "",
         {{"a.c", body}}},
        {"--lines with --check: a line that would change", {{"a.c", body}}, {"--check", "--lines=2:3", "a.c"}, 1,
         "a.c\n", "", {{"a.c", body}}},
        {"--lines with --diff", {{"a.c", body}}, {"--diff", "--lines=4:4", "a.c"}, 1, diff_l4, "", {{"a.c", body}}},
        {"--lines with --check on standard input", {}, {"--check", "--lines=7:9"}, 0, "", "", {}},
        {"a name with a line end is quoted in a message too",
         {{"a.c", body}}, {"-w", "no\npe.c", "a.c"}, 1, "",
         "indro-fmt: \"no\\npe.c\": No such file or directory\n", {{"a.c", body_i4}}},
        {"a missing file is reported; the others go on",
         {{"a.c", body}}, {"-w", "nope.c", "a.c"}, 1, "",
         "indro-fmt: nope.c: No such file or directory\n", {{"a.c", body_i4}}},
        {"a directory without -r is reported",
         {{"d/a.c", body}}, {"d"}, 1, "",
         "indro-fmt: d: is a directory (give -r to format the files in it)\n", {{"d/a.c", body}}},
        {"-r takes the default extensions, passes over dot names and other files",
         {{"d/a.c", body}, {"d/b.txt", body}, {"d/s/c.java", body}, {"d/s/e.hpp", body}, {"d/.git/g.c", body},
          {"d/.h.c", body}, {"d/ac", body}},
         {"-w", "-r", "d"}, 0, "", "",
         {{"d/a.c", body_i4}, {"d/b.txt", body}, {"d/s/c.java", body_i4}, {"d/s/e.hpp", body_i4},
          {"d/.git/g.c", body}, {"d/.h.c", body}, {"d/ac", body}}},
        {"-r --ext replaces the list; a dot is optional; named files are always taken",
         {{"d/a.c", body}, {"d/b.txt", body}, {"d/c.C", body}, {"x.y", body}},
         {"-w", "-r", "--ext=txt,.C", "d", "x.y"}, 0, "", "",
         {{"d/a.c", body}, {"d/b.txt", body_i4}, {"d/c.C", body_i4}, {"x.y", body_i4}}},
        {"-r --ext trims blanks and takes c, .h and *.java alike",
         {{"d/a.c", body}, {"d/b.h", body}, {"d/c.java", body}, {"d/e.cc", body}},
         {"-w", "-r", "--ext= c, .h ,*.java ", "d"}, 0, "", "",
         {{"d/a.c", body_i4}, {"d/b.h", body_i4}, {"d/c.java", body_i4}, {"d/e.cc", body}}},
        {"-r that finds no file says so",
         {{"d/readme.txt", body}}, {"--check", "-r", "d"}, 1, "",
         "indro-fmt: d: no file with the extensions " + all_exts + " in it\n", {{"d/readme.txt", body}}},
        {"--check quotes a name with a line end or a leading quote; a blank stays",
         {{"n\nl.c", body}, {"sp ace.c", body}, {"\"q.c", body}}, {"--check", "n\nl.c", "sp ace.c", "\"q.c"}, 1,
         "\"n\\nl.c\"\nsp ace.c\n\"\\\"q.c\"\n", "", {{"n\nl.c", body}, {"sp ace.c", body}, {"\"q.c", body}}},
        {"--check -z ends each name with a NUL and writes it as it is",
         {{"n\nl.c", body}, {"sp ace.c", body}, {"\"q.c", body}}, {"--check", "-z", "n\nl.c", "sp ace.c", "\"q.c"}, 1,
         std::string("n\nl.c\0sp ace.c\0\"q.c\0", 20), "", {{"n\nl.c", body}, {"sp ace.c", body}, {"\"q.c", body}}},
        {"-w on a file whose result is the file cut short",
         {{"z.c", "int f()\n{\n    x;\n}\n\x1a\x1a"}}, {"-w", "z.c"}, 0, "", "", {{"z.c", "int f()\n{\n    x;\n}\n"}}},
        {"-w on a name of 255 bytes: the temporary name is cut short",
         {{n255, body}}, {"-w", n255}, 0, "", "", {{n255, body_i4}}},
        {"a backup name too long is refused before anything changes",
         {{n251, body}, {"a.c", body}}, {"-w", "--backup=.orig", n251, "a.c"}, 1, "",
         "indro-fmt: " + n251 + ": the backup name " + n251 + ".orig is too long for its file system; left unchanged\n",
         {{n251, body}, {"a.c", body_i4}, {"a.c.orig", body}}},
        {"-r --check lists in name order",
         {{"d/b.c", body}, {"d/a.c", body}, {"d/m/z.h", body}}, {"--check", "-r", "d"}, 1,
         "d/a.c\nd/b.c\nd/m/z.h\n", "", {{"d/b.c", body}, {"d/a.c", body}, {"d/m/z.h", body}}},
        // The engine's own limit is 246 characters; this program has none.
        {"a string literal of 300 characters is formatted",
         {{"s.c", "int f()\n{\ns = \"" + std::string(300, 'a') + "\";\n}\n"}}, {"-w", "s.c"}, 0, "", "",
         {{"s.c", "int f()\n{\n    s = \"" + std::string(300, 'a') + "\";\n}\n"}}},
        {"a byte 26 followed by text is refused; the others go on",
         {{"z.c", "int f()\n{\nx;\n}\n\x1ay;\n"}, {"a.c", body}}, {"-w", "z.c", "a.c"}, 1, "",
         "indro-fmt: z.c: byte 26 (end-of-file mark) at offset 15 with more text after it; left unchanged\n",
         {{"z.c", "int f()\n{\nx;\n}\n\x1ay;\n"}, {"a.c", body_i4}}},
        {"the same in a CR LF file, which is read in text mode",
         {{"z.c", "int f()\r\n{\r\n\x1ax;\r\n"}}, {"-w", "z.c"}, 1, "",
         "indro-fmt: z.c: byte 26 (end-of-file mark) at offset 12 with more text after it; left unchanged\n",
         {{"z.c", "int f()\r\n{\r\n\x1ax;\r\n"}}},
        {"a byte 26 at the very end only ends the text",
         {{"z.c", "int f()\n{\nx;\n}\n\x1a\x1a"}}, {"z.c"}, 0, "int f()\n{\n    x;\n}\n", "",
         {{"z.c", "int f()\n{\nx;\n}\n\x1a\x1a"}}},
        {"--check passes a region marked off that stands misindented",
         {{"m.c", "int f()\n{\n    // indro-fmt off\n  a  =  1;\n    // indro-fmt on\n    y;\n}\n"}}, {"--check", "m.c"}, 0,
         "", "", {{"m.c", "int f()\n{\n    // indro-fmt off\n  a  =  1;\n    // indro-fmt on\n    y;\n}\n"}}},
        // The region's line two columns in sets the block's column: half a level of four.
        {"-w formats around a region marked off",
         {{"m.c", "int f()\n{\n// indro-fmt off\n  a  =  1;\n// indro-fmt on\ny;\n}\n"}}, {"-w", "m.c"}, 0, "", "",
         {{"m.c", "int f()\n{\n  // indro-fmt off\n  a  =  1;\n  // indro-fmt on\n  y;\n}\n"}}},
        // The keep layout reads the whole text first: nothing of the refused file is printed.
        {"a byte 26 while printing: reported, the next file printed",
         {{"z.c", "x;\n\x1ay;\n"}, {"b.c", formatted_x}}, {"z.c", "b.c"}, 1, formatted_x,
         "indro-fmt: z.c: byte 26 (end-of-file mark) at offset 3 with more text after it\n",
         {{"z.c", "x;\n\x1ay;\n"}, {"b.c", formatted_x}}},
    };
    for (const ModeRow& row : rows) {
        Case c;
        for (const auto& f : row.before) c.put(f.first, f.second);
        // Has to follow the last put, because writing a file sets its time to the present, and the
        // diff rows expect the fixed one.
        c.stamp_all();
        // The body goes to standard input in each row; those that name no file, such as "--check
        // on standard input", format it and list it as "-".
        Ran r = c.run(row.args, body);
        SCOPED_TRACE(std::string(row.label) + ":" + show(row.args));
        EXPECT_EQ(r.code, row.code);
        EXPECT_EQ(r.out, row.out);
        EXPECT_EQ(r.err, row.err);
        // Checked even in rows that expect an error, so a refused file must still hold its old
        // text.
        EXPECT_EQ(c.files(), row.after);
    }
}

// One input and one result for two ways of running: as a filter, and with -w on a file of the same
// text.
struct EndsRow {
    const char* label;
    std::string in;
    std::string out;
};

// Each text keeps its line ends, in the filter and in files: a text with any LF is an
// LF text, or a CR LF text when its first LF follows a CR; else a CR text.
TEST(FmtModes, LineEndsAreKept) {
    // The first LF decides. In "int f()\n{\r\n" it follows a ")", so LF is written throughout; in
    // "int f()\r\n{\n" it follows a CR, so the bare LF gains one. The CR CR LF row also shows that
    // the extra CR makes no empty line: one line end goes in and one comes out.
    const EndsRow rows[] = {
        {"LF stays LF", "int f()\n{\nx = 1;\n}\n", "int f()\n{\n    x = 1;\n}\n"},
        {"CR LF stays CR LF", "int f()\r\n{\r\nx = 1;\r\n}\r\n", "int f()\r\n{\r\n    x = 1;\r\n}\r\n"},
        {"CR alone stays CR", "int f()\r{\rx = 1;\r}\r", "int f()\r{\r    x = 1;\r}\r"},
        // The CR is no part of the line: a wrapped line of a file that shows nothing is two
        // levels in.
        {"CR LF text is laid out as LF text is",
         "int f()\r\n{\r\nx = a\r\n+ b;\r\n}\r\n", "int f()\r\n{\r\n    x = a\r\n            + b;\r\n}\r\n"},
        {"LF first: later CR LF pairs lose the CR", "int f()\n{\r\nx = 1;\r\n}\n", "int f()\n{\n    x = 1;\n}\n"},
        {"CR LF first: a later bare LF becomes CR LF", "int f()\r\n{\nx = 1;\r\n}\r\n",
         "int f()\r\n{\r\n    x = 1;\r\n}\r\n"},
        {"no line end at all: none is added", "x = 1", "x = 1"},
        {"no line end after a \";\": none is added", "x;", "x;"},
        {"a CR as the very last byte", "x;\r", "x;\r"},
        // Any LF makes an LF text: the stray CR is a line end of its own, written as LF.
        {"a stray CR on the first line of an LF text", "int a; // stray\r here\nint f()\n{\nx = 1;\n}\n",
         "int a; // stray\nhere\nint f()\n{\n    x = 1;\n}\n"},
        {"CR CR LF: the first LF follows a CR, so a CR LF text", "int f()\r\r\n{\r\r\nx = 1;\r\r\n}\r\r\n",
         "int f()\r\n{\r\n    x = 1;\r\n}\r\n"},
    };
    for (const EndsRow& row : rows) {
        SCOPED_TRACE(row.label);
        Case c;
        Ran r = c.run({}, row.in);
        EXPECT_EQ(r.code, 0);
        EXPECT_EQ(r.out, row.out) << "filter";
        c.put("a.c", row.in);
        // The file is run through -w as well, because reading a named file and replacing it must
        // keep the line ends just as the filter does. The expected text is the same.
        r = c.run({"-w", "a.c"});
        EXPECT_EQ(r.code, 0);
        EXPECT_EQ(c.get("a.c"), row.out) << "-w";
    }
}

// The keep layout by default: every line break stays, and a file that shows no ways of its
// own gets the defaults; what -w wrote passes --check. --layout=stable: indro's layout
// without blanks at line ends. With --exact, indro's layout: the comment after text moves
// right on every run, and blanks stay at line ends.
TEST(FmtModes, KeepByDefaultStableAndExactOnRequest) {
    // Holds the two things on which the layouts differ: a comment that follows text after a tab,
    // and a statement on the same line as its case label.
    const std::string in = "enum e\n{\nMM_HARD = 0x001,\t/* hard */\nMM_SOFT = 0x002\n};\n"
                           "int f()\n{\nswitch (n)\n{\ncase 0: puts(\"none\");\n}\n}\n";
    // The statement stays behind its label, and the label stands one level inside the braces of
    // the switch, at 8. The tab before the comment is left as it is.
    const std::string keep = "enum e\n{\n    MM_HARD = 0x001,\t/* hard */\n    MM_SOFT = 0x002\n};\n"
                             "int f()\n{\n    switch (n)\n    {\n        case 0: puts(\"none\");\n    }\n}\n";
    // The label stands at the column of the switch, 4, and the statement moves to a line of its
    // own at 8, with no blank left behind "case 0:".
    const std::string stable = "enum e\n{\n    MM_HARD = 0x001,\t/* hard */\n    MM_SOFT = 0x002\n};\n"
                               "int f()\n{\n    switch (n)\n    {\n    case 0:\n        puts(\"none\");\n    }\n}\n";
    // Differs from the stable text in two places: four more blanks after the tab before the
    // comment, and a blank kept after "case 0:".
    const std::string exact = "enum e\n{\n    MM_HARD = 0x001,\t    /* hard */\n    MM_SOFT = 0x002\n};\n"
                              "int f()\n{\n    switch (n)\n    {\n    case 0: \n        puts(\"none\");\n    }\n}\n";
    Case c;
    EXPECT_EQ(c.run({}, in).out, keep);
    EXPECT_EQ(c.run({"--layout=keep"}, in).out, keep);
    EXPECT_EQ(c.run({"--layout=stable"}, in).out, stable);
    // --exact may be combined with --layout=stable and gives the same text as --exact alone.
    EXPECT_EQ(c.run({"--layout=stable", "--exact"}, in).out, exact);
    EXPECT_EQ(c.run({"--exact"}, in).out, exact);
    Ran bad = c.run({"--layout=gnu"}, in);
    EXPECT_EQ(bad.code, 2);
    EXPECT_NE(bad.err.find("invalid layout 'gnu' for --layout: give keep or stable"), std::string::npos) << bad.err;
    c.put("a.c", in);
    c.put("b.c", in);
    c.put("s.c", in);
    EXPECT_EQ(c.run({"-w", "a.c"}).code, 0);
    EXPECT_EQ(c.get("a.c"), keep);
    EXPECT_EQ(c.run({"--check", "a.c"}).code, 0);
    EXPECT_EQ(c.run({"-w", "--layout=stable", "s.c"}).code, 0);
    EXPECT_EQ(c.get("s.c"), stable);
    EXPECT_EQ(c.run({"--check", "--layout=stable", "s.c"}).code, 0);
    EXPECT_EQ(c.run({"-w", "--exact", "b.c"}).code, 0);
    EXPECT_EQ(c.get("b.c"), exact);
    // The file was written by --exact a moment ago and is still reported, as another run would
    // push the comment further right. For the other two layouts the same check passes.
    Ran again = c.run({"--check", "--exact", "b.c"});
    EXPECT_EQ(again.code, 1);
    EXPECT_EQ(again.out, "b.c\n");
}

// .editorconfig: the width, tabs and the keep layout's conventions of each file; the command
// line wins; standard input takes them through --assume-filename; a bad value fails the file
// with the place that set it.
TEST(FmtSettings, EditorconfigSetsAndTheCommandLineWins) {
    if (!indro_fmt::editorconfig_built()) GTEST_SKIP() << "built without libeditorconfig";
    Case c;
    // "root = true" ends the search for settings here, so an .editorconfig higher up on the
    // machine cannot change the results.
    c.put(".editorconfig",
          "root = true\n\n[*.c]\nindent_size = 2\nindro_case_indent = none\n\n"
          "[*.h]\nindent_size = 4\nindent_style = tab\ntab_width = 4\n");
    // Holds no indentation at all, so the width of the result comes from the settings or the
    // defaults and not from the text.
    const std::string flat = "int f()\n{\nif (a)\nx;\n}\n";
    // Its case labels stand a level inside the switch. With indro_case_indent = none they must
    // move back to the column of the switch, 2, and "break" from 6 to 4, although the text itself
    // shows another way.
    const std::string cases = "void f(int x) {\n  switch (x) {\n    case 1:\n      break;\n  }\n}\n";
    c.put("a.c", cases);
    c.put("b.c", flat);
    c.put("c.h", flat);
    c.put("sub/d.c", cases);
    // A closer file wins for what it sets. The value is not an accepted one, and it stands on the
    // second line, which is where the ":2:" in the expected message comes from.
    c.put("sub/.editorconfig", "[*.c]\nindro_case_indent = sideways\n");
    EXPECT_EQ(c.run({"a.c"}).out, "void f(int x) {\n  switch (x) {\n  case 1:\n    break;\n  }\n}\n");
    EXPECT_EQ(c.run({"b.c"}).out, "int f()\n{\n  if (a)\n    x;\n}\n");
    EXPECT_EQ(c.run({"-i", "4", "b.c"}).out, "int f()\n{\n    if (a)\n        x;\n}\n");
    // Here a level is one tab, since indent_size and tab_width are both 4. That differs from -t
    // with an indent of 4, where a tab stands for 8 columns and the first level is written in
    // blanks.
    EXPECT_EQ(c.run({"c.h"}).out, "int f()\n{\n\tif (a)\n\t\tx;\n}\n");
    EXPECT_EQ(c.run({"--assume-filename=b.c"}, flat).out, "int f()\n{\n  if (a)\n    x;\n}\n");
    // The .editorconfig lies in the very directory the program runs in, yet without a file name no
    // section of it can be matched, so the default of 4 applies.
    EXPECT_EQ(c.run({}, flat).out, "int f()\n{\n    if (a)\n        x;\n}\n") << "no name, no settings";
    Ran bad = c.run({"-w", "sub/d.c"});
    EXPECT_EQ(bad.code, 1);
    EXPECT_EQ(bad.err, "indro-fmt: sub/d.c: " + c.at("sub/.editorconfig") +
                           ":2: indro_case_indent: \"sideways\" is not one of auto, none, half, one; left unchanged\n");
    // A file whose settings cannot be used keeps its text; it is not formatted with the remaining
    // ones or the defaults.
    EXPECT_EQ(c.get("sub/d.c"), cases);
}

// Each file has a text of its own, numbered 0 to 39, so a swap, a loss or a mix of two outputs
// changes the joined text. Eight jobs give files the chance to finish out of turn.
TEST(FmtModes, OutputKeepsTheOrderOfTheFilesWhateverTheJobs) {
    Case c;
    std::vector<std::string> args = {"-j", "8"};
    std::string expected;
    for (int i = 0; i < 40; ++i) {
        std::string n = std::to_string(i);
        c.put("f" + n + ".c", "int f" + n + "()\n{\nx" + n + ";\n}\n");
        args.push_back("f" + n + ".c");
        expected += "int f" + n + "()\n{\n    x" + n + ";\n}\n";
    }
    Ran r = c.run(args);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, expected);
}

// Applying the printed diff to the old texts gives the formatted texts, whatever the
// characters in their names.
TEST(FmtModes, DiffAppliesWithPatch) {
    if (std::system("patch --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "patch is not installed";
    Case c;
    std::string text = "/* head */\n" + body + "\nint g()\n{\nwhile (b)\nb--;\n}\n" + body;
    // Covers a blank, a tab, a line end, a quote with a backslash, and bytes outside ASCII. Each
    // would end or garble a name in a diff header if written plainly, or is a case that the
    // quoting has to undo exactly.
    const std::vector<std::string> names = {"a.c", "sp ace.c", "t\tab.c", "n\nl.c", "q\"uo\\te.c", "caf\xc3\xa9.c"};
    std::vector<std::string> args = {"--diff"};
    for (const std::string& n : names) {
        c.put(n, text);
        args.push_back(n);
    }
    Ran r = c.run(args);
    ASSERT_EQ(r.code, 1);
    EXPECT_NE(r.out.find("--- \"sp ace.c\"\t"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("+++ \"t\\tab.c\"\t"), std::string::npos) << r.out;
    spit((c.io / "d.patch").string(), r.out);
    // -p0 keeps the names whole, -F0 allows no fuzz, so each context line must match exactly, and
    // -s leaves out the progress messages. The single quotes guard the path against the shell.
    std::string cmd = "cd '" + c.work.string() + "' && patch -s -F0 -p0 < '" + (c.io / "d.patch").string() + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    // a.c has been patched by now, so comparing the files with this run also shows that a patched
    // text is one the program leaves alone.
    std::string formatted = c.run({"a.c"}).out;
    for (const std::string& n : names) EXPECT_EQ(c.get(n), formatted) << n;
    // Replaces --diff and keeps the list of names: after the patch none of them may need a change.
    args[0] = "--check";
    EXPECT_EQ(c.run(args).code, 0);
    // patch can leave .orig and .rej files; as many entries as names means that there are none.
    EXPECT_EQ(c.files().size(), names.size()) << "patch left files behind";
}

// However many names, links and trees lead to a file, it is formatted once: the backup
// holds the original, and --diff and --check name it once.
TEST(FmtModes, EachFileOnceWhateverNamesLeadToIt) {
    Case c;
    c.put("d/s/a.c", body);
    fs::create_symlink("d/s/a.c", c.at("l.c"));
    // Six ways to one file: its name twice, the same with "./" in front, a symbolic link, and two
    // trees, one inside the other. The output must use the first of them.
    const std::vector<std::string> names = {"d/s/a.c", "d/s/a.c", "./d/s/a.c", "l.c", "d", "d/s"};
    std::vector<std::string> args = {"-j1", "-r", "--check"};
    // Index 2 is the place of the mode; the lines below exchange --check for --diff and then for
    // -w without building the list again.
    args.insert(args.end(), names.begin(), names.end());
    Ran r = c.run(args);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "d/s/a.c\n");
    args[2] = "--diff";
    r = c.run(args);
    // Looks for a second "+++ " behind the first one; finding none means that the file appears in
    // the diff once.
    EXPECT_EQ(r.out.find("+++ ", r.out.find("+++ ") + 1), std::string::npos) << r.out;
    args[2] = "-w";
    args.push_back("--backup=.orig");
    r = c.run(args);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.err, "");
    std::map<std::string, std::string> after = {
        {"l.c", "-> d/s/a.c"}, {"d/s/a.c", body_i4}, {"d/s/a.c.orig", body}};
    EXPECT_EQ(c.files(), after);
}

// A file whose result does not fit in memory fails alone; the files after it are done.
TEST(FmtModes, MemoryFailureFailsOneFileOnly) {
    // The test depends on a limit on data memory having an effect, which bounds_memory tells.
    if (!bounds_memory) GTEST_SKIP() << "no memory bound under the address sanitizer";
    Case c;
    std::string big;
    for (int i = 0; i < 2000000; ++i) big += "x;y;z;\n";  // 14 MB, its result 28 MB
    c.put("big.c", big);
    c.put("a.c", body);
    How how;
    // Enough for an ordinary run on a.c, but not for big.c with its text, its result and the work
    // of a diff together.
    how.data_mb = 48;
    // With one job the files are taken in turn, so a.c is handled after the failure and shows that
    // the run recovers from it.
    Ran r = c.run({"-j1", "--diff", "big.c", "a.c"}, "", how);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "indro-fmt: big.c: Cannot allocate memory\n");
    EXPECT_NE(r.out.find("+++ a.c\t"), std::string::npos) << r.out.substr(0, 200);
}

// A reader that has gone ends the run at once and quietly, by SIGPIPE, also when the
// program was started with SIGPIPE ignored: the FIFO after the first file would never
// be opened otherwise.
TEST(FmtModes, ClosedPipeEndsTheRunAtOnce) {
    // Both starts must end alike, with 141 and a silent standard error. In the ignored case the
    // system does not send the signal, so the program itself has to see to it that it ends that
    // way.
    for (bool ignored : {false, true}) {
        SCOPED_TRACE(ignored ? "SIGPIPE ignored" : "SIGPIPE by default");
        Case c;
        c.put("a.c", body);
        // Opening a pipe for reading waits until there is a writer, and there is none here. A
        // program that went on to this file would hang until the alarm and give a code other than
        // 141.
        ASSERT_EQ(mkfifo(c.at("fifo.c").c_str(), 0600), 0);
        How how;
        how.closed_pipe = true;
        how.ignore_pipe = ignored;
        Ran r = c.run({"-j1", "a.c", "fifo.c"}, "", how);
        EXPECT_EQ(r.code, 128 + SIGPIPE);
        EXPECT_EQ(r.err, "");
        r = c.run({}, body, how);
        EXPECT_EQ(r.code, 128 + SIGPIPE) << "the filter";
        EXPECT_EQ(r.err, "");
    }
}

// As cat refuses it: the output would grow while it is read.
TEST(FmtModes, InputThatIsTheOutputIsRefused) {
    Case c;
    c.put("a.c", body);
    c.put("b.c", body);
    How how;
    how.out_path = c.at("a.c");
    // Keeps the text of a.c when the child opens it as standard output, and puts what is written
    // behind it.
    how.append = true;
    how.in_path = c.at("a.c");
    Ran r = c.run({}, "", how);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "indro-fmt: standard input: input file is output\n");
    EXPECT_EQ(c.get("a.c"), body);
    // With names given, standard input is not read. a.c is refused because it is the output, while
    // b.c is still printed, and as the output is appended a.c then holds its own text followed by
    // the formatted one.
    r = c.run({"a.c", "b.c"}, "", how);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "indro-fmt: a.c: input file is output\n");
    EXPECT_EQ(c.get("a.c"), body + body_i4);
    c.put("e.c", "");
    // Input and output are again the same file, but with nothing in it there is nothing to read
    // back, so this is no error.
    how.out_path = how.in_path = c.at("e.c");
    r = c.run({}, "", how);
    EXPECT_EQ(r.code, 0) << "an empty file gives nothing to repeat";
}

// What -r passes over: --exclude, the .indro-fmt-ignore of any directory walked, other
// version-control systems' directories; a name given on the command line is taken.
TEST(FmtWalk, ExcludesAndIgnoreFiles) {
    // The example of docs/indro-fmt.md.
    const std::string example =
        "# vendored and generated code\n"
        "third_party/\n"
        "/build/\n"
        "*.gen.c\n"
        "**/fixtures/*.c\n"
        "!fixtures/keep.c\n";
    // In the row with the example file, "/build/" is tied to src, so src/build is passed over but
    // src/lib/build/c.c is listed. "!fixtures/keep.c" has a slash inside and is tied to src too:
    // src/fixtures/keep.c comes back, src/lib/fixtures/keep.c does not. f.h is listed since the
    // fixtures pattern names *.c. In the row with an unreadable ignore file, putting a file "x"
    // below that name makes it a directory, so reading it fails.
    const ModeRow rows[] = {
        {"--exclude: repeatable, a trailing / for directories, a named file always taken",
         {{"src/a.c", body}, {"src/vendor/v.c", body}, {"src/x.gen.c", body}, {"src/m/vendor", body},
          {"src/m/y.gen.c", body}, {"src/z.c", body}},
         {"--check", "-r", "--exclude=vendor/", "--exclude=*.gen.c", "src", "src/x.gen.c"}, 1,
         "src/a.c\nsrc/z.c\nsrc/x.gen.c\n", "", {}},
        {"--exclude: a / anchors to each directory given",
         {{"a/gen/x.c", body}, {"a/s/gen/y.c", body}, {"b/gen/z.c", body}, {"b/w.c", body}},
         {"--check", "-r", "--exclude=/gen", "a", "b"}, 1, "a/s/gen/y.c\nb/w.c\n", "", {}},
        {"--exclude wins over an ignore file, both ways",
         {{"d/.indro-fmt-ignore", "*.h\n!k.c\n"}, {"d/a.h", body}, {"d/k.c", body}, {"d/keep.h", body}},
         {"--check", "-r", "--exclude=!keep.h", "--exclude=k.c", "d"}, 1, "d/keep.h\n", "", {}},
        {"the ignore file of the example",
         {{"src/.indro-fmt-ignore", example}, {"src/a.c", body}, {"src/third_party/t.c", body},
          {"src/build/b.c", body}, {"src/lib/build/c.c", body}, {"src/lib/p.gen.c", body},
          {"src/fixtures/f.c", body}, {"src/fixtures/keep.c", body}, {"src/lib/fixtures/keep.c", body},
          {"src/lib/fixtures/f.h", body}},
         {"--check", "-r", "src"}, 1,
         "src/a.c\nsrc/fixtures/keep.c\nsrc/lib/build/c.c\nsrc/lib/fixtures/f.h\n", "", {}},
        {"a deeper ignore file wins, its patterns relative to it, and only below it",
         {{"d/.indro-fmt-ignore", "*.h\n"}, {"d/s/.indro-fmt-ignore", "!*.h\n/a.c\n"}, {"d/a.c", body},
          {"d/a.h", body}, {"d/s/a.c", body}, {"d/s/a.h", body}, {"d/s/t/a.c", body}},
         {"--check", "-r", "d"}, 1, "d/a.c\nd/s/a.h\nd/s/t/a.c\n", "", {}},
        {"an excluded directory is not walked: its own file takes nothing back",
         {{"d/.indro-fmt-ignore", "gen/\n"}, {"d/gen/.indro-fmt-ignore", "!*.c\n"}, {"d/gen/g.c", body},
          {"d/a.c", body}},
         {"--check", "-r", "d"}, 1, "d/a.c\n", "", {}},
        {"other version-control systems' directories are never walked",
         {{"d/SCCS/s.a.c", body}, {"d/CVS/b.c", body}, {"d/RCS/c.c", body}, {"d/_darcs/d.c", body},
          {"d/.hg/e.c", body}, {"d/f.c", body}},
         {"--check", "-r", "--exclude=!SCCS/", "d"}, 1, "d/f.c\n", "", {}},
        {"an ignore file that cannot be read is reported",
         {{"d/.indro-fmt-ignore/x", ""}, {"d/a.c", body}}, {"--check", "-r", "d"}, 1, "d/a.c\n",
         "indro-fmt: d/.indro-fmt-ignore: read error: Is a directory\n", {}},
        {"a directory in which everything is passed over says so",
         {{"d/a.c", body}}, {"--check", "-r", "--exclude=*", "d"}, 1, "",
         "indro-fmt: d: no file with the extensions .c,.h,.cc,.cpp,.cxx,.hpp,.hh,.java in it\n", {}},
    };
    for (const ModeRow& row : rows) {
        Case c;
        for (const auto& f : row.before) c.put(f.first, f.second);
        // No standard input and no time stamps are needed here: the rows name what to walk, and
        // --check prints names without times.
        Ran r = c.run(row.args);
        SCOPED_TRACE(std::string(row.label) + ":" + show(row.args));
        EXPECT_EQ(r.code, row.code);
        EXPECT_EQ(r.out, row.out);
        EXPECT_EQ(r.err, row.err);
    }
}

// -r goes down through directory descriptors: a file 3,000 levels down, far past the
// longest path the system takes in one call, is found, checked and replaced.
TEST(FmtModes, DeepTreesAreWalked) {
    Case c;
    // "top", 3,000 times "/dd" and "/x.c" make a path of 3 + 9,000 + 4 = 9,007 bytes, while Linux
    // takes 4,096 in one call.
    const int depth = 3000;
    int fd = open(c.work.c_str(), O_RDONLY | O_DIRECTORY);
    std::string path = "top";
    ASSERT_EQ(mkdirat(fd, "top", 0700), 0);
    int at = openat(fd, "top", O_RDONLY | O_DIRECTORY);
    close(fd);
    for (int i = 0; i < depth; ++i) {
        // Each level is made relative to the descriptor of the one above, as the whole path would
        // soon be refused. The parent is closed at once, so the loop holds a single directory
        // open, and "at" ends on the deepest one.
        ASSERT_EQ(mkdirat(at, "dd", 0700), 0);
        int next = openat(at, "dd", O_RDONLY | O_DIRECTORY);
        close(at);
        at = next;
        path += "/dd";
    }
    int f = openat(at, "x.c", O_WRONLY | O_CREAT, 0600);
    ASSERT_EQ(write(f, body.data(), body.size()), static_cast<ssize_t>(body.size()));
    close(f);
    Ran r = c.run({"--check", "-r", "top"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, path + "/x.c\n");
    EXPECT_EQ(r.err, "");
    r = c.run({"-w", "--backup=.orig", "-r", "top"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.err, "");
    char buf[256];
    // Opened anew through the kept directory descriptor: -w puts a new file in place of the old
    // one, and the full path is too long for open.
    f = openat(at, "x.c", O_RDONLY);
    ssize_t k = read(f, buf, sizeof buf);
    close(f);
    // A failed read returns -1, which would become a huge length when cast; it counts as an empty
    // text here, so the comparison fails cleanly.
    EXPECT_EQ(std::string(buf, static_cast<std::size_t>(k > 0 ? k : 0)), body_i4);
    EXPECT_EQ(faccessat(at, "x.c.orig", F_OK, 0), 0);
    close(at);
    EXPECT_EQ(c.run({"--check", "-r", "top"}).code, 0);
    // The deep tree is taken away here by rm, before the destructor of Case gets to work on the
    // directory.
    std::string rm = "rm -rf '" + c.work.string() + "/top'";
    ASSERT_EQ(std::system(rm.c_str()), 0);
}

// One file is formatted by the run's own thread, printed or replaced: a thread costs more
// than a small file does. Two files at -j2 show that the count sees threads.
TEST(FmtModes, OneFileStartsNoThread) {
    if (std::system("strace -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "strace is not installed";
    struct Row {
        const char* label;
        std::vector<std::string> args;
        // Whether the log of system calls should show a thread being started.
        bool threads;
    } rows[] = {
        {"one file printed", {"a.c"}, false},
        {"one file replaced", {"-w", "a.c"}, false},
        {"one file checked", {"--check", "a.c"}, false},
        {"two files replaced at -j2", {"-w", "-j2", "a.c", "b.c"}, true},
    };
    for (const Row& row : rows) {
        Case c;
        c.put("a.c", body);
        c.put("b.c", body);
        // The leak checker of the sanitizer build starts a task of its own at the end.
        std::string log = (c.io / "clones").string(), cmd = "cd '" + c.work.string() +
                          "' && ASAN_OPTIONS=detect_leaks=0 strace -f -qq -e trace=clone,clone3,fork,vfork -o '" +
                          log + "' '" + fmt_exe + "'";
        // The command is run through a shell, so each word is put in single quotes; the words used
        // in the rows contain none themselves.
        for (const std::string& a : row.args) cmd += " '" + a + "'";
        cmd += " >/dev/null 2>&1";
        SCOPED_TRACE(row.label);
        // Only a failure to start the shell counts. The status of the command is not looked at,
        // since --check ends with 1 on an unformatted file and that is what this row wants.
        ASSERT_NE(std::system(cmd.c_str()), -1);
        std::string calls = slurp(log);
        // A search for "clone" finds clone3 as well, so it does not matter which of the two the C
        // library uses for a thread.
        EXPECT_EQ(calls.find("clone") != std::string::npos, row.threads) << calls;
    }
}

// Output far larger than what may wait for standard output (16 MiB) still comes whole
// and in order.
TEST(FmtModes, OutputBeyondTheHeldBoundComesInOrder) {
    Case c;
    std::vector<std::string> args = {"-j", "8"};
    std::string expected;
    for (int i = 0; i < 10; ++i) {
        std::string n = std::to_string(i), text, out;
        // Each unit of the result is 2 + 8 + 2 = 12 bytes, so a file gives 3,000,000 and ten files
        // 30,000,000, well beyond 16 MiB (16,777,216). The file number is a single digit, which
        // keeps the units equally long.
        for (int k = 0; k < 250000; ++k) text += "{\nx" + n + ";\n}\n", out += "{\n    x" + n + ";\n}\n";
        c.put("f" + n + ".c", text);
        args.push_back("f" + n + ".c");
        expected += out;
    }
    Ran r = c.run(args);
    EXPECT_EQ(r.code, 0);
    // Compared inside EXPECT_TRUE and not with EXPECT_EQ, which would print both texts of 30 MB on
    // a failure.
    EXPECT_TRUE(r.out == expected) << "output of " << r.out.size() << " bytes differs";
}

// --------------------------------------------------------------- in-place safety

TEST(FmtInPlace, HardLinksAreRefusedUnlessBreakLinks) {
    // Replacing a file gives its name a new inode, and other names of the old one keep the old
    // text. The first half checks that this is refused by default with nothing changed; the second
    // that --break-links accepts it: a.c is new with one link, and b.c still holds the old text.
    Case c;
    c.put("a.c", body);
    fs::create_hard_link(c.at("a.c"), c.at("b.c"));
    Ran r = c.run({"-w", "a.c"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err,
              "indro-fmt: a.c: has 2 hard links; replacing it would split them (give --break-links to do it anyway)\n");
    EXPECT_EQ(c.get("a.c"), body);
    EXPECT_EQ(fs::hard_link_count(c.at("a.c")), 2u);

    r = c.run({"-w", "--break-links", "a.c"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(c.get("a.c"), body_i4);
    EXPECT_EQ(c.get("b.c"), body);
    EXPECT_EQ(fs::hard_link_count(c.at("a.c")), 1u);
}

TEST(FmtInPlace, SymbolicLinkStaysAndItsFileIsReplaced) {
    Case c;
    c.put("real/r.c", body);
    // The target is relative and counts from the directory of the link. The backup is expected at
    // real/r.c.orig, beside the file that was replaced, and not beside the link.
    fs::create_symlink("real/r.c", c.at("l.c"));
    Ran r = c.run({"-w", "--backup=.orig", "l.c"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.err, "");
    std::map<std::string, std::string> after = {
        {"l.c", "-> real/r.c"}, {"real/r.c", body_i4}, {"real/r.c.orig", body}};
    EXPECT_EQ(c.files(), after);
}

TEST(FmtInPlace, ModeAndOwnerAreKept) {
    // 0444 is the telling one: the file cannot be opened for writing by an ordinary user, yet it
    // can be replaced, as that takes write permission on the directory. The others show that group
    // and execute bits are carried over too.
    for (unsigned mode : {0640u, 0444u, 0600u, 0755u}) {
        Case c;
        c.put("a.c", body);
        ASSERT_EQ(chmod(c.at("a.c").c_str(), mode), 0);
        // Giving a file to another user takes privileges, so the owner is checked only when the
        // tests run as root. In other runs the mode alone is compared.
        bool root = geteuid() == 0;
        if (root) ASSERT_EQ(chown(c.at("a.c").c_str(), 1234, 5678), 0);
        Ran r = c.run({"-w", "a.c"});
        SCOPED_TRACE(mode);
        EXPECT_EQ(r.code, 0);
        EXPECT_EQ(c.get("a.c"), body_i4);
        struct stat st;
        ASSERT_EQ(stat(c.at("a.c").c_str(), &st), 0);
        // The mask drops the file type, which st_mode holds as well, and keeps the permission,
        // set-id and sticky bits.
        EXPECT_EQ(st.st_mode & 07777, mode);
        if (root) {
            EXPECT_EQ(st.st_uid, 1234u);
            EXPECT_EQ(st.st_gid, 5678u);
        }
    }
}

TEST(FmtInPlace, UnchangedFileIsNotRewritten) {
    Case c;
    c.put("a.c", body_i4);
    // A time far in the past, so that any write to the file would show in its modification time.
    struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, c.at("a.c").c_str(), times, 0), 0);
    struct stat before, after;
    ASSERT_EQ(stat(c.at("a.c").c_str(), &before), 0);
    Ran r = c.run({"-w", "--backup=.orig", "a.c"});
    EXPECT_EQ(r.code, 0);
    ASSERT_EQ(stat(c.at("a.c").c_str(), &after), 0);
    EXPECT_EQ(after.st_mtime, 1000000000);
    // The same inode rules out a replacement by an identical copy whose time was set back, which
    // the time stamp alone would not reveal.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_FALSE(fs::exists(c.at("a.c.orig")));
}

// A write that fails half way (the file size limit stands in for a full disk) leaves
// the original untouched and no temporary file; a smaller file still succeeds.
TEST(FmtInPlace, FailedWriteLeavesTheOriginal) {
    Case c;
    std::string big = "int f()\n{\n";
    // Ten lines of 8 bytes and ninety of 9 make 890, and with the 12 bytes around them the text
    // has 902. That is over the limit of 512 before any indentation is added, while the result for
    // a.c stays far below it.
    for (int i = 0; i < 100; ++i) big += "x" + std::to_string(i) + " = 1;\n";
    big += "}\n";
    c.put("big.c", big);
    c.put("a.c", body);
    How how;
    how.fsize = 512;
    Ran r = c.run({"-w", "big.c", "a.c"}, "", how);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "indro-fmt: big.c: cannot write the temporary file: File too large\n");
    // Holds just the two files, so a temporary file that was left half written would be found
    // here.
    std::map<std::string, std::string> after = {{"big.c", big}, {"a.c", body_i4}};
    EXPECT_EQ(c.files(), after);
}

// The runs are forked here and not through Case::run, which waits for its child and uses one set
// of capture files. Each run replaces a file of its own and one that all share, so temporary
// names, backups and renames meet in one directory.
TEST(FmtInPlace, SixtyFourRunsAtOnceInOneDirectory) {
    Case c;
    const int n = 64;
    c.put("shared.c", body);
    std::map<std::string, std::string> after = {{"shared.c", body_i4}};
    std::vector<pid_t> pids;
    for (int i = 0; i < n; ++i) {
        std::string k = std::to_string(i);
        c.put("own" + k + ".c", "int f" + k + "()\n{\nif (a)\nx" + k + ";\n}\n");
        after["own" + k + ".c"] = "int f" + k + "()\n{\n    if (a)\n        x" + k + ";\n}\n";
    }
    std::fflush(nullptr);
    for (int i = 0; i < n; ++i) {
        std::string own = "own" + std::to_string(i) + ".c";
        pid_t pid = fork();
        if (pid == 0) {
            if (chdir(c.work.c_str()) != 0) _exit(126);
            // Standard error is not redirected, so a message from a failing run appears in the
            // test's own output.
            int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            // execl takes a variable list of arguments, and the null that ends it must have
            // pointer type, hence the cast.
            execl(fmt_exe, "indro-fmt", "-w", "--backup=.orig", own.c_str(), "shared.c", static_cast<char*>(nullptr));
            _exit(127);
        }
        pids.push_back(pid);
    }
    // Waiting starts once all runs have been started; waiting inside the loop above would run them
    // one after another. A run that finds shared.c already formatted must end with 0 too.
    for (pid_t pid : pids) {
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    // Every run made the backup of its own file; shared.c.orig holds the original or,
    // for a run that came after another's rename, nothing changed and no backup.
    for (int i = 0; i < n; ++i) {
        std::string k = std::to_string(i);
        after["own" + k + ".c.orig"] = "int f" + k + "()\n{\nif (a)\nx" + k + ";\n}\n";
    }
    // This must be the unformatted text: a run that backed up the result of another one would
    // leave formatted text here.
    after["shared.c.orig"] = body;
    EXPECT_EQ(c.files(), after);
}

// Only regular files are replaced; each other kind is reported and left as it is, and
// the files after it are still done.
TEST(FmtInPlace, OnlyRegularFilesAreReplaced) {
    Case c;
    c.put("a.c", body);
    // Three kinds that must be left alone: a pipe, a link that leads to a device, and a socket.
    // The regular file comes last on the command line, so its being done shows that the refusals
    // did not end the run.
    ASSERT_EQ(mkfifo(c.at("p.c").c_str(), 0644), 0);
    ASSERT_EQ(symlink("/dev/null", c.at("n.c").c_str()), 0);
    int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    struct sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    // Copies at most one byte less than the field holds; the structure was zeroed, so the path
    // ends in a NUL.
    c.at("s.c").copy(addr.sun_path, sizeof addr.sun_path - 1);
    ASSERT_EQ(bind(sock, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr), 0);
    // The name made by bind stays in the directory after the socket is closed, and the name is
    // what the test needs.
    close(sock);
    // A writer holds the pipe with text in it, which must still be there after the run.
    int pipe_fd = open(c.at("p.c").c_str(), O_RDWR | O_NONBLOCK);
    // The test holds the pipe open for both reading and writing, so a program that opened it would
    // not block but could take the text out.
    ASSERT_GE(pipe_fd, 0);
    ASSERT_EQ(write(pipe_fd, "x;\n", 3), 3);
    Ran r = c.run({"-w", "-j", "1", "--backup=.orig", "p.c", "n.c", "s.c", "a.c"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err,
              "indro-fmt: p.c: not a regular file\n"
              "indro-fmt: n.c: not a regular file\n"
              "indro-fmt: s.c: not a regular file\n");
    char buf[16];
    // All three bytes come back if the program read nothing. The descriptor is non-blocking, so an
    // emptied pipe makes the read fail and not hang the test.
    EXPECT_EQ(read(pipe_fd, buf, sizeof buf), 3);
    close(pipe_fd);
    EXPECT_TRUE(fs::is_fifo(c.at("p.c")));
    EXPECT_TRUE(fs::is_socket(c.at("s.c")));
    // Case::files leaves out pipes and sockets, which is why those two are checked on their own
    // above.
    std::map<std::string, std::string> after = {{"a.c", body_i4}, {"a.c.orig", body}, {"n.c", "-> /dev/null"}};
    EXPECT_EQ(c.files(), after);
}

TEST(FmtInPlace, StandardOutputThatCannotBeWrittenIsAnError) {
    // Each write to this device fails with ENOSPC, as on a full disk, while opening it succeeds.
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    Case c;
    c.put("a.c", body);
    How how;
    how.out_path = "/dev/full";
    // Covers each kind of output: a file, the filter (no words, reading the body), the help, the
    // version and a diff. The diff would end with 1 anyway, so there the message is what tells the
    // failure.
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"a.c"}, {}, {"--help"}, {"--version"}, {"--diff", "a.c"}}) {
        Ran r = c.run(args, body, how);
        SCOPED_TRACE(show(args));
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.err, "indro-fmt: standard output: No space left on device\n");
    }
}

TEST(FmtInPlace, ProgressLineOnlyOnATerminal) {
    Case c;
    c.put("a.c", body);
    c.put("b.c", body);
    How how;
    // In the other tests standard error is a file, and their exact comparisons would fail if a
    // progress line were written there.
    how.stderr_tty = true;
    Ran r = c.run({"-w", "a.c", "b.c"}, "", how);
    EXPECT_EQ(r.code, 0);
    EXPECT_NE(r.err.find("indro-fmt: 1 of 2 files"), std::string::npos) << r.err;
    // The last four characters return to the start of the line and erase it to its end, so nothing
    // stays on the terminal.
    EXPECT_EQ(r.err.substr(r.err.size() - 4), "\r\033[K") << "the line is cleared at the end";
    // Puts the unformatted text back, so the second run has a change to make and is quiet because
    // it has one file, not because there is nothing to do.
    c.put("a.c", body);
    r = c.run({"-w", "a.c"}, "", how);
    EXPECT_EQ(r.err, "") << "one file: no progress";
}

// --------------------------------------------------------------- the filter streams

// In the stable layout, output must come out while the input is still being written, and
// the memory of the process must not grow with the input (the keep layout reads the whole
// text first).
TEST(FmtFilter, StreamsThroughAPipe) {
    // Feeds the program and reads from it at the same time in one process, which Case::run cannot
    // do, as it prepares the whole input beforehand and reads the output afterwards.
    int in[2], out[2];
    ASSERT_EQ(pipe(in), 0);
    ASSERT_EQ(pipe(out), 0);
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        // The child must not keep the write end of its own input: while that is open anywhere, the
        // pipe has no end, and the filter would wait for more for ever.
        close(in[0]); close(in[1]); close(out[0]); close(out[1]);
        execl(fmt_exe, "indro-fmt", "--layout=stable", static_cast<char*>(nullptr));
        _exit(127);
    }
    // The parent lets go of the child's ends for the same reason: with out[1] still open here, the
    // last read loop would not see the end of the output.
    close(in[0]);
    close(out[1]);
    // A blocking write of a large block would stop the test while the program waits for its output
    // to be read, and neither would go on. Non-blocking, a write takes what fits.
    fcntl(in[1], F_SETFL, O_NONBLOCK);
    const std::string unit = "int f()\n{\nx = 1;\n}\n";
    const std::string unit_out = "int f()\n{\n    x = 1;\n}\n";
    // A unit has 19 bytes, so 16 MiB are 883,011 of them. Whole blocks of 4,096 units are written,
    // so the loop ends at 216 blocks, 884,736 units.
    const long units = 16L * 1024 * 1024 / static_cast<long>(unit.size());
    std::string block;
    for (int i = 0; i < 4096; ++i) block += unit;
    long written_units = 0, out_before_end = 0;
    std::size_t pos = 0;
    std::string got;
    long hwm_early = -1;
    // Reads the largest resident size the process has had so far, in kB, from the proc file
    // system. Where that is missing it returns -1, and the memory check at the end is left out.
    auto hwm = [pid]() -> long {
        std::ifstream f("/proc/" + std::to_string(pid) + "/status");
        std::string line;
        while (std::getline(f, line))
            if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
        return -1;
    };
    while (written_units < units) {
        struct pollfd p[2] = {{in[1], POLLOUT, 0}, {out[0], POLLIN, 0}};
        ASSERT_GT(poll(p, 2, -1), 0);
        // The output is drained whenever there is some. If it were left until the input was
        // written, the pipe would fill and the program would stop reading.
        if (p[1].revents & POLLIN) {
            char buf[1 << 16];
            ssize_t k = read(out[0], buf, sizeof buf);
            ASSERT_GT(k, 0);
            got.append(buf, static_cast<std::size_t>(k));
            out_before_end += k;
        }
        if (p[0].revents & POLLOUT) {
            // A write may take part of the block; pos remembers how far it got, and a unit counts
            // as written when the whole block has gone out.
            ssize_t k = write(in[1], block.data() + pos, block.size() - pos);
            if (k > 0) {
                pos += static_cast<std::size_t>(k);
                if (pos == block.size()) {
                    pos = 0;
                    written_units += 4096;
                    // Taken once, after the first MiB, so that what the program needs to start and
                    // to fill its buffers is already included and only later growth is measured.
                    // Blocks have 77,824 bytes, so this happens after the 14th.
                    if (hwm_early < 0 && written_units * static_cast<long>(unit.size()) > 1024 * 1024) hwm_early = hwm();
                }
            }
        }
    }
    // Must come before the input is closed: the program ends after that, and its entry no longer
    // shows its memory.
    long hwm_late = hwm();
    close(in[1]);
    char buf[1 << 16];
    for (ssize_t k; (k = read(out[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(k));
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // Counts what was read while the input was still open, so a program that held everything back
    // until the end would leave it at 0.
    EXPECT_GT(out_before_end, 0) << "no output before the input ended";
    // Stops the test if the length is wrong, which lets the loop below step through the text in
    // whole units of 23 bytes.
    ASSERT_EQ(got.size(), static_cast<std::size_t>(written_units) * unit_out.size());
    bool all = true;
    for (std::size_t i = 0; i < got.size() && all; i += unit_out.size()) all = got.compare(i, unit_out.size(), unit_out) == 0;
    EXPECT_TRUE(all);
    // About 15 MiB of input pass between the two readings, so keeping it would go far beyond the
    // 4,096 kB allowed.
    if (hwm_early > 0 && hwm_late > 0)
        EXPECT_LT(hwm_late - hwm_early, 4096) << "peak memory grew by " << hwm_late - hwm_early << " kB";
}

// --------------------------------------------------------------- the unified diff

std::string lines(int from, int to) {
    // lines(1, 3) gives "1\n2\n3\n"; the rows join such runs around a changed line, so a line's
    // text is also its number in the old file.
    std::string s;
    for (int i = from; i <= to; ++i) s += std::to_string(i) + "\n";
    return s;
}

struct DiffRow {
    const char* label;
    std::string a, b, diff;
};

TEST(FmtDiff, HunksContextAndMarks) {
    // No times stand here: unified_diff is given a bare name and writes it as it is, unlike the
    // headers the program prints for files.
    const std::string head = "--- f\n+++ f\n";
    const DiffRow rows[] = {
        {"equal texts give nothing", lines(1, 5), lines(1, 5), ""},
        {"one line changed: three lines of context each side", lines(1, 10),
         lines(1, 4) + "five\n" + lines(6, 10),
         head + "@@ -2,7 +2,7 @@\n 2\n 3\n 4\n-5\n+five\n 6\n 7\n 8\n"},
        {"a change on line 2 has one line of context before it", lines(1, 20),
         "1\nB\n" + lines(3, 20), head + "@@ -1,5 +1,5 @@\n 1\n-2\n+B\n 3\n 4\n 5\n"},
        {"six equal lines between changes: one hunk", lines(1, 20),
         lines(1, 3) + "X\n" + lines(5, 10) + "Y\n" + lines(12, 20),
         head + "@@ -1,14 +1,14 @@\n 1\n 2\n 3\n-4\n+X\n 5\n 6\n 7\n 8\n 9\n 10\n-11\n+Y\n 12\n 13\n 14\n"},
        {"seven equal lines between changes: two hunks", lines(1, 20),
         lines(1, 3) + "X\n" + lines(5, 11) + "Y\n" + lines(13, 20),
         head + "@@ -1,7 +1,7 @@\n 1\n 2\n 3\n-4\n+X\n 5\n 6\n 7\n@@ -9,7 +9,7 @@\n 9\n 10\n 11\n-12\n+Y\n 13\n 14\n 15\n"},
        {"lines added in the middle", "a\nb\nc\n", "a\nb\nX\nY\nc\n",
         head + "@@ -1,3 +1,5 @@\n a\n b\n+X\n+Y\n c\n"},
        {"into an empty text", "", "a\n", head + "@@ -0,0 +1 @@\n+a\n"},
        {"everything removed", "a\nb\n", "", head + "@@ -1,2 +0,0 @@\n-a\n-b\n"},
        {"a last line without a line end is marked", "x\ny", "x\ny\n",
         head + "@@ -1,2 +1,2 @@\n x\n-y\n\\ No newline at end of file\n+y\n"},
        {"lines removed at the end", lines(1, 6), lines(1, 4),
         head + "@@ -2,5 +2,3 @@\n 2\n 3\n 4\n-5\n-6\n"},
    };
    for (const DiffRow& row : rows) {
        SCOPED_TRACE(row.label);
        EXPECT_EQ(indro_fmt::unified_diff(row.a, row.b, "f"), row.diff);
    }
}

// The edit script is a shortest one: its removed and added lines number exactly the
// lines outside a longest common subsequence, counted here the slow way.
TEST(FmtDiff, EditScriptIsShortest) {
    // A fixed seed gives the same texts in each run, so a failure can be repeated.
    std::mt19937 rng(7);
    for (int round = 0; round < 300; ++round) {
        std::vector<std::string> a, b;
        // 0 to 29 lines of four possible letters: short enough for the slow count, empty at times,
        // and with so many equal lines that there are many ways to match them.
        int na = static_cast<int>(rng() % 30), nb = static_cast<int>(rng() % 30);
        for (int i = 0; i < na; ++i) a.push_back(std::string(1, static_cast<char>('a' + rng() % 4)) + "\n");
        for (int i = 0; i < nb; ++i) b.push_back(std::string(1, static_cast<char>('a' + rng() % 4)) + "\n");
        // t[i][k] is the length of the longest common subsequence of a from i on and b from k on.
        // The extra row and column stay 0, for a side that has run out, which is why the table is
        // filled from the end.
        std::vector<std::vector<int>> t(static_cast<std::size_t>(na + 1), std::vector<int>(static_cast<std::size_t>(nb + 1), 0));
        for (int i = na - 1; i >= 0; --i)
            for (int k = nb - 1; k >= 0; --k)
                t[i][k] = a[i] == b[k] ? t[i + 1][k + 1] + 1 : std::max(t[i + 1][k], t[i][k + 1]);
        std::string ta, tb;
        for (const std::string& l : a) ta += l;
        for (const std::string& l : b) tb += l;
        std::string d = indro_fmt::unified_diff(ta, tb, "f");
        int edits = 0;
        std::istringstream s(d);
        std::string line;
        // The first two lines are the "---" and "+++" headers, which would otherwise count as
        // edits.
        for (int n = 0; std::getline(s, line); ++n)
            if (n >= 2 && (line[0] == '-' || line[0] == '+')) ++edits;
        SCOPED_TRACE(ta + "|" + tb);
        // Lines in the common part are neither removed nor added. For "a", "b" against "b", "c"
        // that part has one line, so 2 + 2 - 2 = 2 edits: "a" goes and "c" comes.
        EXPECT_EQ(edits, na + nb - 2 * t[0][0]);
        EXPECT_EQ(d.empty(), ta == tb);
    }
}

// What calls for quotes is a blank, a quote, a backslash, a control character or a byte outside
// ASCII; shell characters and DEL do not. Inside the quotes a character with a C escape uses it,
// and others get three octal digits, so byte 1 becomes \001.
TEST(FmtDiff, NamesAreQuotedAsDiffQuotesThem) {
    const struct {
        const char* label;
        std::string name, shown;
    } rows[] = {
        {"a plain name stays", "src/a-b_c.d+e~,f", "src/a-b_c.d+e~,f"},
        {"shell characters alone need no quotes", "a'b$c*d(e)", "a'b$c*d(e)"},
        {"a blank", "sp ace.c", "\"sp ace.c\""},
        {"a tab and a line end", "t\tb\nc", "\"t\\tb\\nc\""},
        {"CR and the other C escapes", "\r\a\b\f\v", "\"\\r\\a\\b\\f\\v\""},
        {"a quote and a backslash", "q\"b\\", "\"q\\\"b\\\\\""},
        {"another control character in octal", "c\001d", "\"c\\001d\""},
        {"bytes outside ASCII in octal", "caf\xc3\xa9", "\"caf\\303\\251\""},
        {"DEL is left as it is", "a\177b", "a\177b"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        EXPECT_EQ(indro_fmt::quote_name(row.name), row.shown);
    }
}

// Texts with thousands of changes among few distinct lines drive the search past its
// cost bound; the diff it then makes still turns one text into the other under patch.
TEST(FmtDiff, BoundedSearchStillApplies) {
    if (std::system("patch --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "patch is not installed";
    // Fixed for the same reason as in the test above, with another seed.
    std::mt19937 rng(11);
    for (int round = 0; round < 3; ++round) {
        Case c;
        std::string a, b;
        // 6,000 lines of six letters on each side, drawn independently, so the two texts agree
        // only by chance and the number of edits runs into the thousands.
        for (int i = 0; i < 6000; ++i) a += std::string(1, static_cast<char>('a' + rng() % 6)) + "\n";
        for (int i = 0; i < 6000; ++i) b += std::string(1, static_cast<char>('a' + rng() % 6)) + "\n";
        // In one round the new text lacks its last line end, so the mark for that has to survive
        // the trip through patch as well.
        if (round == 1) b.pop_back();
        // The old text is stored under the name given to unified_diff, since patch finds the file
        // by the name in the header.
        c.put("f", a);
        spit((c.io / "d.patch").string(), indro_fmt::unified_diff(a, b, "f"));
        std::string cmd = "cd '" + c.work.string() + "' && patch -s -F0 -p0 < '" + (c.io / "d.patch").string() + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        // The length of the diff is not checked, as past the bound it need not be the shortest;
        // what counts is that it gives exactly b.
        EXPECT_TRUE(c.get("f") == b) << "round " << round;
    }
}

}  // namespace
