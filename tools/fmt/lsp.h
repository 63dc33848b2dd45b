// indro-fmt --lsp: the language server's entry, over standard input and output
// (lsp_main.cpp), or a message where the program was built without the server
// (lsp_missing.cpp).
#pragma once

namespace indro_fmt {

// Serves the language server on standard input and output, its faults on standard
// error. Returns 0 after the editor's shutdown and exit, else 1.
int language_server();

}  // namespace indro_fmt
