// The engine alone on text in memory: bytes per second with spaces and with tabs, next to
// a plain block copy of the same bytes and a run that reads one byte per call; and a
// text formatted whole against 1,000 of its lines formatted with the text as context.
//   indro_bench [benchmark flags] [CORPUS]   (or INDRO_BENCH_CORPUS=FILE)
// Without a corpus file it generates INDRO_BENCH_MB megabytes (default 20) of C, C++ and
// Java with the benchmark corpus generator.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "byte_source.h"
#include "formatter.h"

namespace {

struct NullSink : indro::Sink {
    bool write(const char*, long) override { return true; }
};

std::string corpus_path;
std::string corpus;

bool slurp(std::FILE* f, std::string& text) {
    char buf[1 << 16];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    return !std::ferror(f);
}

bool load_corpus() {
    if (!corpus_path.empty()) {
        std::FILE* f = std::fopen(corpus_path.c_str(), "rb");
        if (!f || !slurp(f, corpus)) {
            std::fprintf(stderr, "indro_bench: cannot read %s\n", corpus_path.c_str());
            if (f) std::fclose(f);
            return false;
        }
        std::fclose(f);
        return true;
    }
    const char* mb = std::getenv("INDRO_BENCH_MB");
    std::string cmd = std::string("\"") + INDRO_PYTHON + "\" \"" + INDRO_GEN_CORPUS + "\" --seed 1 --mb " +
                      std::to_string(mb ? std::atof(mb) : 20.0);
    std::FILE* p = popen(cmd.c_str(), "r");
    if (!p || !slurp(p, corpus) || pclose(p) != 0 || corpus.empty()) {
        std::fprintf(stderr, "indro_bench: cannot generate the corpus with: %s\n", cmd.c_str());
        return false;
    }
    return true;
}

void engine(benchmark::State& state, int use_tabs, bool stable = false) {
    indro::Formatter f;
    f.indent = 4;
    f.use_tabs = use_tabs;
    f.stable = stable;
    for (auto _ : state) {
        indro::MemorySource s(corpus);
        NullSink k;
        indro::Outcome o = f.run(s, k);
        if (o.status != indro::Status::done) {
            state.SkipWithError("the run did not end normally");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(corpus.size()));
}

void BM_engine_spaces(benchmark::State& state) { engine(state, 0); }
void BM_engine_tabs(benchmark::State& state) { engine(state, 1); }
// The stable layout, indro-fmt's default.
void BM_engine_stable(benchmark::State& state) { engine(state, 0, true); }

// The engine as it runs when each read() yields a single byte: what the block scan saves.
void BM_engine_bytewise(benchmark::State& state) {
    indro::Formatter f;
    f.indent = 4;
    for (auto _ : state) {
        ByteSource s(corpus);
        NullSink k;
        f.run(s, k);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(corpus.size()));
}

// Formatting some lines against formatting the text, through the public calls: the cost
// of pairing the input's lines with the layout's is what the two differ by.
void lines(benchmark::State& state, bool some) {
    indro::Options o;
    o.layout = indro::Layout::exact;
    long n = 1;
    for (char ch : corpus) n += ch == '\n';
    std::vector<indro::LineRange> r = {{n / 2, n / 2 + 1000}};
    std::string out;
    for (auto _ : state) {
        indro::Outcome oc = some ? indro::format_lines(corpus, r, out, o) : indro::format(corpus, out, o);
        if (oc.status != indro::Status::done) {
            state.SkipWithError("the run did not end normally");
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(corpus.size()));
}

void BM_format_text(benchmark::State& state) { lines(state, false); }
void BM_format_lines(benchmark::State& state) { lines(state, true); }

// The limit in memory: the same bytes moved through a 64 KiB block, no work on them.
void BM_copy(benchmark::State& state) {
    std::string block(1 << 16, '\0');
    for (auto _ : state) {
        indro::MemorySource s(corpus);
        NullSink k;
        long n;
        while ((n = s.read(&block[0], static_cast<long>(block.size()))) > 0) k.write(block.data(), n);
        benchmark::DoNotOptimize(block.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(corpus.size()));
}

BENCHMARK(BM_copy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_engine_spaces)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_engine_stable)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_engine_tabs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_engine_bytewise)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_format_text)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_format_lines)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (argc > 2) {
        std::fprintf(stderr, "usage: indro_bench [benchmark flags] [CORPUS]\n");
        return 2;
    }
    if (argc == 2)
        corpus_path = argv[1];
    else if (const char* env = std::getenv("INDRO_BENCH_CORPUS"))
        corpus_path = env;
    if (!load_corpus()) return 1;
    benchmark::AddCustomContext("corpus", corpus_path.empty() ? "generated" : corpus_path);
    benchmark::AddCustomContext("corpus_bytes", std::to_string(corpus.size()));
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
