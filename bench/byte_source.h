// A source that hands out its text one byte per read, as a reader without blocks would:
// the engine then takes every character through its case alone.
#pragma once

#include <string>

#include "formatter.h"

struct ByteSource : indro::Source {
    explicit ByteSource(const std::string& s) : text(s) {}
    long read(char* buf, long n) override {
        if (n <= 0 || pos == text.size()) return 0;
        buf[0] = text[pos++];
        return 1;
    }
    const std::string& text;
    std::size_t pos = 0;
};
