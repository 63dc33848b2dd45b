// One text through the engine with the line ends it came with: LF text is formatted as
// the Unix build does it, CR LF text as the DOS-family build does it (read in text
// mode, each LF written as CR LF), and text with bare CR line ends keeps them.
#pragma once

#include <string>

#include "indro/indro.h"
#include "options.h"

namespace indro_fmt {

// Standard input as a source; keeps the reason of a failed read.
struct StdinSource : indro::Source {
    long read(char* buf, long n) override;
    std::string why;
};

// Standard output as a sink, written at once; keeps the reason of a failed write.
struct StdoutSink : indro::Sink {
    bool write(const char* buf, long n) override;
    std::string why;
};

// Why a run did not end well, in words, or an empty text when it did: the one wording
// of indro-fmt's messages and the language server's replies. read_why is the system's
// reason for a read error, empty when there is none to give.
std::string describe(const indro::Outcome& o, const std::string& read_why);

// The engine's options for indro-fmt's, for the file at path ("-" or empty: standard
// input, which takes --assume-filename's): a name ending in .java is Java, one with
// another extension that -r takes is of the C family, any other is guessed from the text.
indro::Options engine_options(const Options& opt, const std::string& path = "");

// The engine's options for the file at path with its .editorconfig settings; false, with
// bad set to a bad_options outcome that says why, when a setting is bad.
bool settings_for(const Options& opt, const std::string& path, indro::Options& e, indro::Outcome& bad);

// Formats a text in memory into out.
indro::Outcome format_text(const std::string& in, const Options& opt, std::string& out, const std::string& path = "");

// Formats standard input to standard output as it arrives, so that memory stays
// small whatever the size of the input. Returns 0, or 1 after a message on standard
// error.
int filter(const Options& opt);

}  // namespace indro_fmt
