// indro-fmt: the everyday front end of the indro engine. Reads the options, then runs
// the filter or the file modes; the only place that chooses the exit status.
#include <string>
#include <vector>

#include "files.h"
#include "format.h"
#include "lsp.h"
#include "options.h"
#include "run.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

void say(int fd, const std::string& text) {
    std::string ignored;
    indro_fmt::write_fd(fd, text.data(), text.size(), ignored);
}

// Writes the help or the version; 1, after a message, when it could not be written.
int tell(const std::string& text) {
    std::string why;
    if (indro_fmt::write_fd(1, text.data(), text.size(), why)) return 0;
    say(2, "indro-fmt: standard output: " + why + "\n");
    return 1;
}

int start(const std::vector<std::string>& args) {
    indro_fmt::Options o;
    std::string err;
    switch (indro_fmt::parse_options(args, o, err)) {
    case indro_fmt::Parsed::help: return tell(indro_fmt::help_text);
    case indro_fmt::Parsed::version: return tell("indro-fmt " INDRO_VERSION "\n");
    case indro_fmt::Parsed::error:
        say(2, "indro-fmt: " + err + "\nTry 'indro-fmt --help' for more information.\n");
        return 2;
    case indro_fmt::Parsed::run: break;
    }
    if (o.lsp) {
        indro_fmt::start_process(1);
        return indro_fmt::language_server();
    }
    if (o.jobs == 0) o.jobs = indro_fmt::processors();
    indro_fmt::start_process(o.jobs);
    if (o.files.empty()) o.files.push_back("-");
    if (o.mode == indro_fmt::Mode::print && o.files.size() == 1 && o.files[0] == "-") return indro_fmt::filter(o);
    return indro_fmt::run_files(o);
}

}  // namespace

#ifdef _WIN32
// The command words arrive as UTF-16; the program works in UTF-8 throughout.
int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        int n = WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, nullptr, 0, nullptr, nullptr);
        std::string s(n > 0 ? static_cast<std::size_t>(n - 1) : 0, '\0');
        if (n > 1) WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, &s[0], n, nullptr, nullptr);
        args.push_back(s);
    }
    return start(args);
}
#else
int main(int argc, char** argv) {
    return start(std::vector<std::string>(argv + 1, argv + argc));
}
#endif
