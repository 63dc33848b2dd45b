// Re-indents standard input to standard output through the indro library: a small
// program that embeds the engine. Built and run by the install test; by hand:
//   c++ -std=c++17 indent_stdin.cpp $(pkg-config --cflags --libs indro) -o indent_stdin
//   ./indent_stdin 2 < messy.c > tidy.c
#include <indro/indro.h>

#include <cstdio>
#include <cstdlib>

namespace {

// The library reads through a Source and writes through a Sink; these two wrap stdio.
struct FileSource : indro::Source {
    explicit FileSource(std::FILE* file) : f(file) {}
    long read(char* buf, long n) override {
        std::size_t got = std::fread(buf, 1, static_cast<std::size_t>(n), f);
        if (got == 0 && std::ferror(f)) return -1;
        return static_cast<long>(got);
    }
    std::FILE* f;
};

struct FileSink : indro::Sink {
    explicit FileSink(std::FILE* file) : f(file) {}
    bool write(const char* buf, long n) override {
        return std::fwrite(buf, 1, static_cast<std::size_t>(n), f) == static_cast<std::size_t>(n);
    }
    std::FILE* f;
};

}  // namespace

int main(int argc, char** argv) {
    indro::Options options;  // 4 columns a level, spaces, each text's own line ends
    if (argc > 1) options.indent = std::atoi(argv[1]);
    std::string why;
    if (!indro::valid_options(options, &why)) {
        std::fprintf(stderr, "indent_stdin: %s\n", why.c_str());
        return 2;
    }

    FileSource in(stdin);
    FileSink out(stdout);
    indro::Outcome result = indro::format(in, out, options);
    if (std::fflush(stdout) != 0 && result.status == indro::Status::done)
        result.status = indro::Status::write_error;

    switch (result.status) {
    case indro::Status::done:
        return 0;
    case indro::Status::read_error:
        std::fprintf(stderr, "indent_stdin: cannot read the input\n");
        break;
    case indro::Status::write_error:
        std::fprintf(stderr, "indent_stdin: cannot write the output\n");
        break;
    case indro::Status::stray_eof:
        std::fprintf(stderr, "indent_stdin: a byte 26 at offset %lld ends the text early\n",
                     result.offset);
        break;
    default:
        std::fprintf(stderr, "indent_stdin: %s\n", result.message.c_str());
        break;
    }
    return 1;
}
