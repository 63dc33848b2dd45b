// indro-fmt --lsp: the language server's loop (lsp_server.h) on standard input and
// output, with its faults on standard error.
#include "lsp.h"

#include "files.h"
#include "format.h"
#include "lsp_server.h"

namespace indro_fmt {

namespace {

// Standard error as a sink.
struct StderrSink : indro::Sink {
    bool write(const char* buf, long n) override {
        std::string ignored;
        return write_fd(2, buf, static_cast<std::size_t>(n), ignored);
    }
};

}  // namespace

int language_server() {
    StdinSource in;
    StdoutSink out;
    StderrSink err;
    return lsp::serve(in, out, err);
}

}  // namespace indro_fmt
