// indro-fmt --lsp in a build made without nlohmann-json, the JSON library the language
// server reads and writes its messages with: it says how to get the server.
#include "lsp.h"

#include <string>

#include "files.h"

namespace indro_fmt {

int language_server() {
    const std::string text =
        "indro-fmt: --lsp: this indro-fmt was built without the language server, which needs "
        "nlohmann-json; install it (on Debian and Ubuntu: apt-get install nlohmann-json3-dev) "
        "and build indro-fmt again\n";
    std::string ignored;
    write_fd(2, text.data(), text.size(), ignored);
    return 1;
}

}  // namespace indro_fmt
