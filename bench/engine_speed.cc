// The engine alone on files in memory, with nothing but the engine's own header: bench/run
// builds it against the engine of another commit too, so that two engines are timed side by
// side in one run on the same machine.
//   indro_engine_speed [--reps N] CORPUS...
// A CORPUS is a file, or @LIST: the files named in LIST (one a line), each formatted by a
// run of its own, as the program formats them. For each corpus and for indent 4 with spaces
// and with tabs it prints one line: the corpus, the setting, its bytes, the best of N timed
// rounds (default 5) in MB/s (10^6 bytes), a hash of the output and its length (which two
// engines that agree share) and the outcomes that did not end normally. With --reps 0 each
// setting runs once, untimed and unhashed: for counting instructions under callgrind.
//   indro_engine_speed --select < LIST
// Prints the names in LIST whose run ends normally: a corpus of real code that no literal
// overflow cuts short.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "formatter.h"

namespace {

// The text in memory, handed out in blocks as a file would be.
struct TextSource : indro::Source {
    explicit TextSource(const std::string& s) : text(s) {}
    long read(char* buf, long n) override {
        std::size_t k = text.size() - pos;
        if (k > static_cast<std::size_t>(n)) k = static_cast<std::size_t>(n);
        std::memcpy(buf, text.data() + pos, k);
        pos += k;
        return static_cast<long>(k);
    }
    const std::string& text;
    std::size_t pos = 0;
};

// Keeps a hash of what it is given (FNV-1a) and its length.
struct HashSink : indro::Sink {
    bool write(const char* buf, long n) override {
        for (long i = 0; i < n; ++i) h = (h ^ static_cast<unsigned char>(buf[i])) * 1099511628211ull;
        bytes += static_cast<std::uint64_t>(n);
        return true;
    }
    std::uint64_t h = 14695981039346656037ull;
    std::uint64_t bytes = 0;
};

// Throws the output away.
struct NullSink : indro::Sink {
    bool write(const char*, long) override { return true; }
};

bool slurp(const char* path, std::string& text) {
    std::FILE* f = std::fopen(path, "rb");
    if (!f) return false;
    char buf[1 << 16];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    bool ok = !std::ferror(f);
    std::fclose(f);
    return ok;
}

bool next_name(std::FILE* f, std::string& name) {
    char line[4096];
    if (!std::fgets(line, sizeof line, f)) return false;
    line[std::strcspn(line, "\n")] = 0;
    name = line;
    return true;
}

indro::Outcome run_once(indro::Formatter& f, const std::string& text, int use_tabs, indro::Sink& out) {
    f.indent = 4;
    f.use_tabs = use_tabs;
    TextSource in(text);
    return f.run(in, out);
}

int select() {
    std::string name;
    indro::Formatter f;
    while (next_name(stdin, name)) {
        std::string text;
        NullSink out;
        if (slurp(name.c_str(), text) && run_once(f, text, 0, out).status == indro::Status::done)
            std::printf("%s\n", name.c_str());
    }
    return 0;
}

// The texts of a corpus: one file, or every file of a list.
bool load(const char* arg, std::vector<std::string>& texts) {
    if (arg[0] != '@') {
        texts.emplace_back();
        return slurp(arg, texts.back());
    }
    std::FILE* list = std::fopen(arg + 1, "r");
    if (!list) return false;
    std::string name;
    bool ok = true;
    while (ok && next_name(list, name)) {
        texts.emplace_back();
        ok = slurp(name.c_str(), texts.back());
    }
    std::fclose(list);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--select") == 0) return select();
    int reps = 5;
    int first = 1;
    if (argc > 2 && std::strcmp(argv[1], "--reps") == 0) {
        reps = std::atoi(argv[2]);
        first = 3;
    }
    if (first >= argc) {
        std::fprintf(stderr, "usage: indro_engine_speed [--reps N] CORPUS... | --select < LIST\n");
        return 2;
    }
    for (int i = first; i < argc; ++i) {
        std::vector<std::string> texts;
        if (!load(argv[i], texts)) {
            std::fprintf(stderr, "indro_engine_speed: cannot read %s\n", argv[i]);
            return 2;
        }
        std::size_t size = 0;
        for (const std::string& t : texts) size += t.size();
        for (int use_tabs = 0; use_tabs <= 1; ++use_tabs) {
            indro::Formatter f;
            HashSink check;
            int unfinished = 0;
            if (reps > 0) {
                for (const std::string& t : texts)
                    if (run_once(f, t, use_tabs, check).status != indro::Status::done) ++unfinished;
            } else {
                NullSink out;
                for (const std::string& t : texts) run_once(f, t, use_tabs, out);
            }
            double best = 0;
            for (int r = 0; r < reps; ++r) {
                auto t0 = std::chrono::steady_clock::now();
                for (const std::string& t : texts) {
                    NullSink out;
                    run_once(f, t, use_tabs, out);
                }
                double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
                if (r == 0 || s < best) best = s;
            }
            std::printf("%s\t%s\t%zu\t%.1f\t%016llx\t%llu\t%d\n", argv[i], use_tabs ? "tabs" : "spaces", size,
                        reps > 0 ? static_cast<double>(size) / 1e6 / best : 0.0,
                        static_cast<unsigned long long>(check.h), static_cast<unsigned long long>(check.bytes),
                        unfinished);
        }
    }
    return 0;
}
