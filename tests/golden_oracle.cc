// The golden cases through the engine with every character taken through its case alone:
// a rule changed only where the runs of the block take it, or only in its case, makes
// the case fail here or in the run of the real program. And through every slower way the
// processor has of looking for the end of a run, which the program takes on other
// processors. And with the input handed over in small blocks of every size up to a
// little more than the widest window, so that every byte of the input, stop bytes and
// keywords alike, stands once at each place of a block and across its end.
//
//   indro_golden_oracle CASE_DIR
//
// For each expected file of the case (expected, expected.WORDS: see tests/golden.test.sh)
// the input is formatted as the program formats it with those option words, with runs
// off, then with each of those ways, then in blocks of 1 to 80 bytes, and must give the
// expected bytes and end normally. For each status file (a run that must fail) each of
// those must fail as the program's own way fails, at the same place with the same report
// and the same output before it (which is the temp file where there is one). Every run
// must hand its output over a block at a time, not in many small writes, must not read
// its source again once the source has said that the text ended, and must end in the
// layout state (counters, flags, stacks) that the engine with every character alone ends in.
// Prints a FAIL line with the first difference for each one that does not; exits 1 then,
// else 0.
#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "driver.h"
#include "formatter.h"

namespace {

bool slurp(const std::string& path, std::string& text) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return false;
    std::stringstream ss;
    ss << f.rdbuf();
    text = ss.str();
    return true;
}

// Hands out its text at most size bytes per read, and counts the reads after the one
// that said the text has ended: a terminal would wait for more there.
struct BlockSource : indro::Source {
    BlockSource(const std::string& t, std::size_t size) : text(t), block(size) {}
    long read(char* buf, long) override {
        if (ended) ++past_end;
        std::size_t n = std::min(block, text.size() - pos);
        std::memcpy(buf, text.data() + pos, n);
        pos += n;
        ended = n == 0;
        return static_cast<long>(n);
    }
    const std::string& text;
    std::size_t block;
    std::size_t pos = 0;
    bool ended = false;
    int past_end = 0;
};

// The bytes around the first difference, with the control characters written out.
std::string around(const std::string& s, std::size_t at) {
    std::size_t from = at < 30 ? 0 : at - 30;
    std::string out;
    for (char ch : s.substr(from, 60)) {
        unsigned char b = static_cast<unsigned char>(ch);
        if (b == '\n') {
            out += "\\n";
        } else if (b == '\t') {
            out += "\\t";
        } else if (b < 32 || b >= 127) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", b);
            out += hex;
        } else {
            out += ch;
        }
    }
    return out;
}

// Counts the writes it takes.
struct CountingSink : indro::StringSink {
    bool write(const char* buf, long n) override {
        ++writes;
        return StringSink::write(buf, n);
    }
    long writes = 0;
};

struct Laid {
    std::string text;
    indro::Outcome outcome;
    long writes;
    int past_end;  // reads of the source after its end
    indro::State state;  // the layout state the run ends in
};

// The input formatted as the program formats it with these option words.
Laid lay_out(const std::string& input, const std::vector<std::string>& words, bool runs, indro::ScanWay way,
             std::size_t block) {
    std::vector<std::string> command = {"indro", "case.c"};
    command.insert(command.end(), words.begin(), words.end());
    indro::Words opt = indro::read_options(command);
    indro::Formatter f;
    f.indent = opt.indent;
    f.use_tabs = opt.use_tabs;
    f.plain_runs = runs;
    f.in.scan_way = way;
    indro::MemorySource whole(input);
    BlockSource blocks(input, block);
    CountingSink sink;
    Laid got;
    got.outcome = block ? f.run(blocks, sink) : f.run(whole, sink);
    got.text = sink.text;
    got.writes = sink.writes;
    got.past_end = blocks.past_end;
    got.state = f.state();
    return got;
}

bool same(const indro::Outcome& a, const indro::Outcome& b) {
    return a.status == b.status && a.message == b.message && a.offset == b.offset;
}

// What a run must give: the expected bytes and a normal end; or, for a run that fails,
// the outcome and the output up to it of the program's own way (runs of the whole input,
// the fastest way of finding them), which must not be a normal end.
struct Want {
    std::string text;
    indro::Outcome outcome;
    indro::State state;  // where the engine with every character alone ends
};

// Checks one way of running; returns false, after its FAIL line, when it does not give
// what is wanted.
bool check(const std::string& name, const std::string& input, const Want& want, const std::vector<std::string>& words,
           bool runs, indro::ScanWay way, const std::string& how, std::size_t block = 0) {
    Laid got = lay_out(input, words, runs, way, block);
    // The output goes to the sink a whole block at a time: one write for each 64 KiB.
    long most = static_cast<long>(got.text.size() >> 16) + 1;
    bool state = got.state == want.state;
    if (same(got.outcome, want.outcome) && got.text == want.text && got.writes <= most && got.past_end == 0 && state)
        return true;
    std::string shown;
    for (const std::string& w : words) shown += (shown.empty() ? "" : " ") + w;
    std::printf("FAIL %s%s%s%s, %s: ", name.c_str(), shown.empty() ? "" : " (args: ", shown.c_str(),
                shown.empty() ? "" : ")", how.c_str());
    if (!state && same(got.outcome, want.outcome) && got.text == want.text) {
        std::printf("the same output, but another layout state at the end\n");
        return false;
    }
    if (got.past_end > 0) {
        std::printf("the source was read %d times after its end\n", got.past_end);
        return false;
    }
    if (got.writes > most) {
        std::printf("%zu bytes of output in %ld writes\n", got.text.size(), got.writes);
        return false;
    }
    if (!same(got.outcome, want.outcome)) {
        std::printf("the run ends with status %d, offset %lld (expected %d, offset %lld)\n",
                    static_cast<int>(got.outcome.status), got.outcome.offset, static_cast<int>(want.outcome.status),
                    want.outcome.offset);
        return false;
    }
    std::size_t at = 0;
    while (at < want.text.size() && at < got.text.size() && want.text[at] == got.text[at]) ++at;
    std::printf("first difference at byte %zu\n  expected: %s\n  got:      %s\n", at, around(want.text, at).c_str(),
                around(got.text, at).c_str());
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: indro_golden_oracle CASE_DIR\n");
        return 2;
    }
    std::string dir = argv[1];
    std::string name = dir.substr(dir.find_last_of('/') + 1);
    std::string input;
    if (!slurp(dir + "/input", input)) {
        std::printf("FAIL %s: no input\n", name.c_str());
        return 1;
    }
    DIR* d = opendir(dir.c_str());
    if (!d) return 1;
    int bad = 0, runs = 0;
    while (dirent* e = readdir(d)) {
        std::string file = e->d_name;
        bool fails = file == "status" || file.compare(0, 7, "status.") == 0;
        if (!fails && file != "expected" && file.compare(0, 9, "expected.") != 0) continue;
        std::vector<std::string> words;
        std::size_t dot = file.find('.');
        if (dot != std::string::npos) {
            std::stringstream w(file.substr(dot + 1));
            for (std::string word; std::getline(w, word, '_');) words.push_back(word);
        }
        ++runs;
        Want want;
        if (fails) {
            Laid own = lay_out(input, words, true, indro::best_scan_way(), 0);
            want.text = own.text;
            want.outcome = own.outcome;
            if (want.outcome.status == indro::Status::done) {
                std::printf("FAIL %s%s: the run ends normally, where it must fail\n", name.c_str(),
                            words.empty() ? "" : (" (args: " + file.substr(dot + 1) + ")").c_str());
                ++bad;
                continue;
            }
            std::string temp;
            if (slurp(dir + "/temp" + file.substr(6), temp) && temp != want.text) {
                std::printf("FAIL %s: the output up to the failure is not the temp file\n", name.c_str());
                ++bad;
                continue;
            }
        } else {
            slurp(dir + "/" + file, want.text);
        }
        want.state = lay_out(input, words, false, indro::best_scan_way(), 0).state;
        if (!check(name, input, want, words, false, indro::best_scan_way(), "every character alone")) ++bad;
        static const char* const way_names[] = {"runs found byte by byte", "runs found with SSE2",
                                                "runs found with SSSE3"};
        for (int w = 0; w < static_cast<int>(indro::best_scan_way()); ++w)
            if (!check(name, input, want, words, true, static_cast<indro::ScanWay>(w), way_names[w])) ++bad;
        // The windows of the runs are 64 bytes wide, their kernels' chunks 16 and 32; the
        // smallest block size that fails is reported.
        for (std::size_t block = 1; block <= 80; ++block) {
            if (!check(name, input, want, words, true, indro::best_scan_way(),
                       "in blocks of " + std::to_string(block) + " bytes", block)) {
                ++bad;
                break;
            }
        }
    }
    closedir(d);
    if (runs == 0) {
        std::printf("FAIL %s: no expected or status file\n", name.c_str());
        return 1;
    }
    return bad ? 1 : 0;
}
