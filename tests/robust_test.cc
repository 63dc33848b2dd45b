// Hostile inputs through the real program: each row is an input that could crash it,
// hang it, exhaust its memory or corrupt the file, with the outcome it must have: the
// exit code, what follows the banner, the files left, and where it matters a bound on
// the memory the run may take.
#include <gtest/gtest.h>

#include "memory_bound.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>  // setrlimit
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "formatter.h"

namespace {

const std::string banner = "Kemptor for C/C++/Java        Version 2.1n Aug 14, 1997\n";

std::string repeat(const std::string& s, std::size_t n) {
    std::string r;
    r.reserve(s.size() * n);
    for (std::size_t i = 0; i < n; ++i) r += s;
    return r;
}

// The indentation of a depth with one column per level and the tab option.
std::string one_column_tabs(std::size_t depth) { return std::string(depth / 8, '\t') + std::string(depth % 8, ' '); }

std::string slurp(const std::string& path, bool* exists = nullptr) {
    std::ifstream in(path, std::ios::binary);
    if (exists) *exists = static_cast<bool>(in);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void spit(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

struct Ran {
    int code = -1;
    std::string out, err;
};


// Runs the program in dir with the words; files limited to fsize bytes when given (a
// write beyond fails, it does not kill), its data to data_mb megabytes when given (an
// allocation beyond fails, and the run with it).
Ran run(const std::string& dir, const std::vector<std::string>& words, long fsize, long data_mb) {
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(126);
        int out = open("../stdout", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open("../stderr", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, 1);
        dup2(err, 2);
        if (fsize > 0) {
            signal(SIGXFSZ, SIG_IGN);
            struct rlimit r = {static_cast<rlim_t>(fsize), static_cast<rlim_t>(fsize)};
            setrlimit(RLIMIT_FSIZE, &r);
        }
        if (data_mb > 0) {
            struct rlimit r = {static_cast<rlim_t>(data_mb) << 20, static_cast<rlim_t>(data_mb) << 20};
            setrlimit(RLIMIT_DATA, &r);
        }
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(INDRO_EXE));
        for (const std::string& w : words) argv.push_back(const_cast<char*>(w.c_str()));
        argv.push_back(nullptr);
        execv(INDRO_EXE, argv.data());
        _exit(127);
    }
    Ran r;
    int status = 0;
    waitpid(pid, &status, 0);
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.out = slurp(dir + "/../stdout");
    r.err = slurp(dir + "/../stderr");
    return r;
}

std::string without_white(const std::string& s) {
    std::string w;
    for (char ch : s)
        if (ch != ' ' && ch != '\t' && ch != '\r' && ch != '\n') w += ch;
    return w;
}

struct Row {
    const char* label;
    std::string input;                   // a.c before the run
    std::vector<std::string> options;    // words after the file name
    int code;                            // exit code
    std::string message;                 // what follows the banner
    std::string result;                  // a.c after exit 0
    bool only_white = false;             // exit 0: the result is the input but for white space
    std::string temp;                    // exit 90: what QX.$$$ holds
    long max_data_mb = 0;                // a bound on the run's memory, 0 for none
    long fsize = 0;                      // files limited to this many bytes, 0 for no limit
};

std::vector<Row> rows() {
    const std::string overflow_tail = "\n\nString exceeding MAXLEN=256\n";
    std::vector<Row> t;
    t.push_back({"an empty file", "", {}, 0, "", ""});
    t.push_back({"only blanks: their lines come out empty", " \t  \n\t \n   ", {}, 0, "", "\n\n"});
    t.push_back({"no final line end: the last text is written, no line end added", "int f()\n{\nx = 1", {}, 0,
                 "", "int f()\n{\n    x = 1"});
    {
        // Every byte value but 26 and the quotes, so that nothing ends the run early.
        std::string all;
        for (int b = 0; b < 256; ++b)
            if (b != 26 && b != '"' && b != '\'') all += static_cast<char>(b);
        Row r{"binary data: only white space changes", repeat(all, 64), {}, 0, "", ""};
        r.only_white = true;
        t.push_back(r);
    }
    t.push_back({"NUL and 0xFF bytes in code, a comment and literals are copied",
                 std::string("char a\0b = '\xff';\n/* \0\xff */\ns = \"\xff\0\";\n", 35), {}, 0, "",
                 std::string("char a\0b = '\xff';\n/* \0\xff */\ns = \"\xff\0\";\n", 35)});
    {
        // Past the first block of input, with much text after it: all of it is looked at.
        std::string before = repeat("x;\n", 400000);
        Row r{"a byte 26 after 1.2 MB, 1.2 MB before the end, is refused", before + "\x1a" + before, {}, 24,
              "Could not read a.c: a byte 26 at offset 1200000 ends the text early\n", ""};
        t.push_back(r);
    }
    t.push_back({"bytes 26 only at the very end are the end", "x;\n\x1a\x1a\x1a", {}, 0, "", "x;\n"});
    t.push_back({"lone carriage returns end lines, a line comment among them",
                 "int f()\r{\r// c\rx = 1;\r}\r", {}, 0, "", "int f()\n{\n    // c\n    x = 1;\n}\n"});
    {
        std::string line = "x = a" + repeat(" + a", 2500000) + ";\n";
        Row r{"a 10 MB single line", line, {}, 0, "", line};
        r.max_data_mb = 64;
        t.push_back(r);
    }
    {
        std::string lines = repeat("x;\n", 4000000);
        Row r{"12 MB of short lines run in 4 MB: memory does not grow with the file", lines, {}, 0, "", lines};
        r.max_data_mb = 4;
        t.push_back(r);
    }
    {
        // The result would be about 40 GB, four columns more on each of 100,000 lines.
        Row r{"100,000 nested braces: the result does not fit the 64 MB allowed, exit 23",
              repeat("{", 100000) + repeat("}", 100000), {}, 23,
              "Could not write QX.$$$, the temp output file\n", ""};
        r.fsize = 64L << 20;
        t.push_back(r);
    }
    t.push_back({"100,000 \"}\" with no \"{\": each on its own line at depth 0", repeat("}", 100000), {}, 0, "",
                 repeat("}\n", 100000)});
    {
        // In a function: at depth 0 a header gives its body no level.
        std::string in = "f()\n{\n" + repeat("if (a)\n", 10000) + "x;\n}\n";
        std::string out = "f()\n{\n";
        for (std::size_t d = 1; d <= 10000; ++d) out += one_column_tabs(d) + "if (a)\n";
        out += one_column_tabs(10001) + "x;\n}\n";
        t.push_back({"10,000 nested if without braces, one column a level with tabs", in, {"1", "t"}, 0, "", out});
    }
    t.push_back({"a comment open at the end", "int x;\n/* open\nmore", {}, 0, "", "int x;\n/* open\n * more"});
    t.push_back({"a literal open at the end: the end-of-input mark fills the buffer, exit 90", "s = \"abc", {},
                 90, "s = \"abc" + std::string(239, '\x1a') + overflow_tail, ""});
    t.push_back({"a preprocessor line open at the end, after a backslash", "int x;\n#define A \\", {}, 0, "",
                 "int x;\n#define A \\"});
    t.push_back({"a for header open at the end", "f()\n{\nfor (i = 0; i < n", {}, 0, "",
                 "f()\n{\n    for (i = 0; i < n"});
    {
        std::string text = "x = " + std::string(296, 'a');
        Row r{"a line of 300 characters before a string literal: the text counts, exit 90",
              "int y;\n" + text + "\"s\";\n", {}, 90, text + "\"" + overflow_tail, ""};
        r.temp = "int y;\n";
        t.push_back(r);
    }
    return t;
}

class Scratch {
  public:
    Scratch() {
        const char* tmp = std::getenv("TMPDIR");
        std::string base = std::string(tmp && *tmp ? tmp : "/tmp") + "/indro-robust-XXXXXX";
        std::vector<char> name(base.begin(), base.end());
        name.push_back('\0');
        root = mkdtemp(name.data());
        dir = root + "/w";
        mkdir(dir.c_str(), 0755);
    }
    ~Scratch() { std::system(("rm -rf '" + root + "'").c_str()); }
    std::string root, dir;
};

TEST(Robust, HostileInputs) {
    for (const Row& row : rows()) {
        SCOPED_TRACE(row.label);
        Scratch s;
        spit(s.dir + "/a.c", row.input);
        std::vector<std::string> words = {"a.c"};
        words.insert(words.end(), row.options.begin(), row.options.end());
        Ran r = run(s.dir, words, row.fsize, bounds_memory ? row.max_data_mb : 0);

        EXPECT_EQ(r.code, row.code);
        EXPECT_EQ(r.err, "") << "nothing goes to standard error";
        ASSERT_GE(r.out.size(), banner.size());
        EXPECT_EQ(r.out.substr(0, banner.size()), banner);
        EXPECT_TRUE(r.out.substr(banner.size()) == row.message)
            << "printed after the banner: " << testing::PrintToString(r.out.substr(banner.size(), 400));

        bool exists = false;
        std::string after = slurp(s.dir + "/a.c", &exists);
        ASSERT_TRUE(exists) << "the input is missing";
        std::string backup = slurp(s.dir + "/a.bak", &exists);
        bool has_backup = exists;
        std::string temp = slurp(s.dir + "/QX.$$$", &exists);
        bool has_temp = exists;
        if (row.code == 0) {
            if (row.only_white) {
                EXPECT_EQ(without_white(after), without_white(row.input));
            } else {
                EXPECT_TRUE(after == row.result) << "result: " << testing::PrintToString(after.substr(0, 400));
            }
            EXPECT_TRUE(has_backup && backup == row.input) << "the backup holds the original";
            EXPECT_FALSE(has_temp);
        } else {
            EXPECT_TRUE(after == row.input) << "the input is unchanged";
            EXPECT_FALSE(has_backup);
            if (row.code == 90) {
                EXPECT_TRUE(has_temp && temp == row.temp) << "QX.$$$ holds the output up to the overflow";
            } else {
                EXPECT_FALSE(has_temp) << "the incomplete QX.$$$ is removed";
            }
        }
    }
}

// The engine alone takes nesting far deeper than a file could hold the result of.
// Counts the lines written, the longest one's length, and keeps the last one.
struct LineSink : indro::Sink {
    bool write(const char* buf, long n) override {
        const char* end = buf + n;
        for (const char* p = buf; p < end;) {
            const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
            if (!nl) {
                current.append(p, end);
                break;
            }
            current.append(p, nl);
            ++lines;
            if (current.size() > longest) longest = current.size();
            last.swap(current);
            current.clear();
            p = nl + 1;
        }
        return true;
    }
    std::size_t lines = 0, longest = 0;
    std::string current, last;
};

TEST(Robust, HundredThousandNestedBracesInTheEngine) {
    std::string in = repeat("{", 100000) + repeat("}", 100000);
    indro::Formatter f;
    f.indent = 1;
    f.use_tabs = 1;
    indro::MemorySource src(in);
    LineSink out;
    indro::Outcome o = f.run(src, out);
    EXPECT_EQ(o.status, indro::Status::done);
    EXPECT_EQ(out.lines, 200000u);
    // The innermost "{" and the "}" after it stand at depth 99,999, the deepest lines.
    EXPECT_EQ(out.longest, one_column_tabs(99999).size() + 1);
    EXPECT_EQ(out.last, "}");
    EXPECT_EQ(f.c_level, 0);
}

}  // namespace
