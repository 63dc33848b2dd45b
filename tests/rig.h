// The engine run on text in memory, for tables of input against output.
#pragma once

#include <string>

#include <gtest/gtest.h>

#include "formatter.h"
#include "table.h"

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

struct Laid {
    std::string text;
    indro::Outcome outcome;
};

// The engine on in with these options, once with runs taken from the block and once with
// every character through its case alone: a row must hold both ways.
inline Laid lay_out(const std::string& in, int indent = 4, int use_tabs = 0, bool stable = false) {
    Laid got[2];
    for (int runs = 0; runs < 2; ++runs) {
        indro::Formatter f;
        f.indent = indent;
        f.use_tabs = use_tabs;
        f.stable = stable;
        f.plain_runs = runs == 1;
        indro::MemorySource src(in);
        indro::StringSink sink;
        got[runs].outcome = f.run(src, sink);
        got[runs].text = sink.text;
    }
    EXPECT_EQ(got[1].text, got[0].text) << "runs on and off differ";
    EXPECT_EQ(got[1].outcome.status, got[0].outcome.status) << "runs on and off differ";
    return got[1];
}
