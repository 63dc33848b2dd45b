// The DOS family's text mode, as small functions over bytes: reading and writing in text
// mode. The library reads and writes CR LF text through them; they compile and are
// tested on every host.
#pragma once

#include <string>

#include "indro/indro.h"

namespace indro {

// Reads another source in text mode: each carriage return and line feed pair comes out
// as a line feed, and the file ends at its first byte 26, after which nothing more is
// read from the inner source. A carriage return without a line feed after it is kept.
struct TextSource : Source {
    explicit TextSource(Source& inner) : in(inner) {}
    long read(char* buf, long n) override;

    int next();               // next raw byte (0 to 255), text_end or text_error
    Source& in;               // the file's bytes as they are on disk
    char raw[4096];           // a block of them
    long pos = 0, len = 0;    // the unread part of raw
    int held = text_none;     // a byte read ahead past a carriage return
    bool ended = false;       // the end or a byte 26 was reached: no more reads
    bool failed = false;      // the inner source failed: every later read fails

    static constexpr int text_end = -1;
    static constexpr int text_error = -2;
    static constexpr int text_none = -3;
};

// Writes to another sink in text mode: each line feed goes out as carriage return and
// line feed. Once the inner sink has refused bytes, every later write fails too.
struct TextSink : Sink {
    explicit TextSink(Sink& inner) : out(inner) {}
    bool write(const char* buf, long n) override;

    Sink& out;                // the file as it is on disk
    bool failed = false;      // the inner sink refused bytes
};

// A message for standard output in text mode: each line feed becomes carriage return
// and line feed.
std::string crlf(const std::string& text);

}  // namespace indro
