// For bench/mutate.py: formats each file named on standard input (one name a line) in
// several layouts and settings through the library, and prints the name and one hash of
// each result (its bytes and its outcome), so that two builds of the engine can be
// compared over a whole tree in one line a file. The exact layout runs once more with each
// slower way the processor has of looking for the end of a run (the ways of other
// processors), and once with the text handed over 61 bytes a read, as a pipe may hand it;
// "=" when the layout state the exact layout ends in is the same with every character
// through its case alone.
//
//   mutate_hash < LIST
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "formatter.h"
#include "indro/indro.h"

namespace {

// Hands out its text at most 61 bytes a read: less than a window of the runs, so that
// over a file every byte stands at every place of a block. Read again after it said the
// text ended, it fails, as a terminal would wait for more text there.
struct PipeSource : indro::Source {
    explicit PipeSource(const std::string& t) : text(t) {}
    long read(char* buf, long) override {
        if (ended) return -1;
        std::size_t n = std::min<std::size_t>(61, text.size() - pos);
        ended = n == 0;
        std::memcpy(buf, text.data() + pos, n);
        pos += n;
        return static_cast<long>(n);
    }
    const std::string& text;
    std::size_t pos = 0;
    bool ended = false;
};

unsigned long long fnv(const std::string& s, unsigned long long h = 1469598103934665603ULL) {
    for (unsigned char c : s) {
        h ^= c;
        h *= 1099511628211ULL;
    }
    return h;
}

struct Mode {
    indro::Layout layout;
    int indent;
    bool tabs;
};

const Mode modes[] = {
    {indro::Layout::exact, 4, false},  {indro::Layout::exact, 4, true},   {indro::Layout::exact, 2, false},
    {indro::Layout::exact, 8, true},   {indro::Layout::stable, 4, false}, {indro::Layout::stable, 3, true},
    {indro::Layout::keep, 4, false},
};

}  // namespace

int main() {
    std::string name;
    while (std::getline(std::cin, name)) {
        std::ifstream f(name, std::ios::binary);
        std::stringstream ss;
        ss << f.rdbuf();
        std::string text = ss.str();
        std::printf("%s", name.c_str());
        for (const Mode& m : modes) {
            indro::Options o;
            o.layout = m.layout;
            o.indent = m.indent;
            o.tabs = m.tabs;
            // As indro runs the exact layout; the other layouts as indro-fmt runs them.
            o.literal_limit = m.layout == indro::Layout::exact;
            o.line_ends = m.layout == indro::Layout::exact ? indro::LineEnds::as_is : indro::LineEnds::keep;
            std::string out;
            indro::Outcome r = indro::format(text, out, o);
            unsigned long long h = fnv(out);
            h = fnv(std::to_string(static_cast<int>(r.status)) + "|" + r.message + "|" + std::to_string(r.offset), h);
            std::printf(" %016llx", h);
        }
        for (int w = 0; w < static_cast<int>(indro::best_scan_way()); ++w) {
            indro::Formatter f;
            f.in.scan_way = static_cast<indro::ScanWay>(w);
            indro::MemorySource src(text);
            indro::StringSink sink;
            indro::Outcome r = f.run(src, sink);
            unsigned long long h = fnv(sink.text);
            h = fnv(std::to_string(static_cast<int>(r.status)) + "|" + std::to_string(r.offset), h);
            std::printf(" %016llx", h);
        }
        {
            // Whether the layout state at the end is the same with every character alone.
            indro::Formatter fast, alone;
            alone.plain_runs = false;
            indro::MemorySource a(text), b(text);
            indro::StringSink sa, sb;
            fast.run(a, sa);
            alone.run(b, sb);
            std::printf(" %s", fast.state() == alone.state() ? "=" : "!");
        }
        {
            indro::Formatter f;
            PipeSource src(text);
            indro::StringSink sink;
            indro::Outcome r = f.run(src, sink);
            unsigned long long h = fnv(sink.text);
            h = fnv(std::to_string(static_cast<int>(r.status)) + "|" + std::to_string(r.offset), h);
            std::printf(" %016llx", h);
        }
        std::printf("\n");
    }
    return 0;
}
