// One text through the engine with the line ends it came with: LF text is formatted as
// the Unix build does it, CR LF text as the DOS-family build does it (read in text
// mode, each LF written as CR LF), and text with bare CR line ends keeps them.
#pragma once

#include <string>

#include "indro/indro.h"
#include "options.h"

namespace indro_fmt {

// Why a run did not end well, in words, or an empty text when it did. read_why is the
// system's reason for a read error.
std::string describe(const indro::Outcome& o, const std::string& read_why);

// The engine's options for indro-fmt's.
indro::Options engine_options(const Options& opt);

// Formats a text in memory into out.
indro::Outcome format_text(const std::string& in, const Options& opt, std::string& out);

// Formats standard input to standard output as it arrives, so that memory stays
// small whatever the size of the input. Returns 0, or 1 after a message on standard
// error.
int filter(const Options& opt);

// Serves the language server on standard input and output, its faults on standard
// error. Returns 0 after the editor's shutdown and exit, else 1.
int language_server();

}  // namespace indro_fmt
