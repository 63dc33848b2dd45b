// A formatter wired to text in memory, for tests that drive single operations.
#pragma once

#include <cctype>
#include <string>

#include <gtest/gtest.h>

#include "formatter.h"
#include "table.h"

struct Rig {
    explicit Rig(std::string text, int indent = 4, int use_tabs = 0) : in(std::move(text)), src(in) {
        f.indent = indent;
        f.use_tabs = use_tabs;
        f.init();
        f.src = &src;
        f.dst = &sink;
    }
    // Puts text into the line buffer as the cases would.
    void buffer(const std::string& text) {
        for (char ch : text) f.add(ch);
    }
    std::string out() {
        f.drain(true);
        return sink.text;
    }
    std::string in;
    indro::MemorySource src;
    indro::StringSink sink;
    indro::Formatter f;
};

// Hands out its text one byte per read, so that every byte sits at a block boundary.
struct TrickleSource : indro::Source {
    explicit TrickleSource(std::string t) : text(std::move(t)) {}
    long read(char* buf, long) override {
        if (pos == text.size()) return 0;
        buf[0] = text[pos++];
        return 1;
    }
    std::string text;
    std::size_t pos = 0;
};
