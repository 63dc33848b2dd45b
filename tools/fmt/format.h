// One text through the engine with the line ends it came with: LF text is formatted as
// the Unix build does it, CR LF text as the DOS-family build does it (read in text
// mode, each LF written as CR LF), and text with bare CR line ends keeps them.
#pragma once

#include <string>

#include "formatter.h"
#include "options.h"

namespace fmt {

enum class Ends { lf, crlf, cr };

// The convention of the first line end in p[0, n); complete: nothing follows them.
// decided is false when the bytes do not tell yet: no line end so far, or a CR as the
// last byte of an incomplete text. A text without any line end counts as LF.
Ends first_ends(const char* p, std::size_t n, bool complete, bool& decided);

// Why a run did not end well, in words, or an empty text when it did. read_why is the
// system's reason for a read error.
std::string describe(const indro::Outcome& o, const std::string& read_why);

// Formats a text in memory into out.
indro::Outcome format_text(const std::string& in, const Options& opt, std::string& out);

// Formats standard input to standard output as it arrives, so that memory stays
// small whatever the size of the input. Returns 0, or 1 after a message on standard
// error.
int filter(const Options& opt);

}  // namespace fmt
