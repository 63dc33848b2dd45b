// The golden cases through the engine with every character taken through its case alone:
// a rule changed only where the runs of the block take it, or only in its case, makes
// the case fail here or in the run of the real program. And through every slower way the
// processor has of looking for the end of a run, which the program takes on other
// processors.
//
//   indro_golden_oracle CASE_DIR
//
// For each expected file of the case (expected, expected.WORDS: see tests/golden.test.sh)
// the input is formatted as the program formats it with those option words, with runs
// off and then with each of those ways, and must give the expected bytes and end normally.
// Prints a FAIL line with the first difference for each one that does not; exits 1 then,
// else 0.
#include <dirent.h>

#include <cstdio>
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

// Checks one expected file; returns false, after its FAIL line, when it does not match.
bool check(const std::string& name, const std::string& input, const std::string& want,
           const std::vector<std::string>& words, bool runs, indro::ScanWay way, const char* how) {
    std::vector<std::string> command = {"indro", "case.c"};
    command.insert(command.end(), words.begin(), words.end());
    indro::Words opt = indro::read_options(command);
    indro::Formatter f;
    f.indent = opt.indent;
    f.use_tabs = opt.use_tabs;
    f.plain_runs = runs;
    f.in.scan_way = way;
    indro::MemorySource src(input);
    indro::StringSink sink;
    indro::Outcome o = f.run(src, sink);
    std::string shown;
    for (const std::string& w : words) shown += (shown.empty() ? "" : " ") + w;
    if (o.status == indro::Status::done && sink.text == want) return true;
    std::size_t at = 0;
    while (at < want.size() && at < sink.text.size() && want[at] == sink.text[at]) ++at;
    std::printf("FAIL %s%s%s%s, %s: ", name.c_str(), shown.empty() ? "" : " (args: ", shown.c_str(),
                shown.empty() ? "" : ")", how);
    if (o.status != indro::Status::done)
        std::printf("the run ends with status %d\n", static_cast<int>(o.status));
    else
        std::printf("first difference at byte %zu\n  expected: %s\n  got:      %s\n", at, around(want, at).c_str(),
                    around(sink.text, at).c_str());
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
        if (file != "expected" && file.compare(0, 9, "expected.") != 0) continue;
        std::vector<std::string> words;
        if (file != "expected") {
            std::stringstream w(file.substr(9));
            for (std::string word; std::getline(w, word, '_');) words.push_back(word);
        }
        std::string want;
        slurp(dir + "/" + file, want);
        ++runs;
        if (!check(name, input, want, words, false, indro::best_scan_way(), "every character alone")) ++bad;
        static const char* const way_names[] = {"runs found byte by byte", "runs found with SSE2",
                                                "runs found with SSSE3"};
        for (int w = 0; w < static_cast<int>(indro::best_scan_way()); ++w)
            if (!check(name, input, want, words, true, static_cast<indro::ScanWay>(w), way_names[w])) ++bad;
    }
    closedir(d);
    if (runs == 0) {
        std::printf("FAIL %s: no expected file\n", name.c_str());
        return 1;
    }
    return bad ? 1 : 0;
}
