// Which line ends a text has, told from its bytes as they arrive.
#pragma once

#include <cstddef>

namespace indro {

enum class Ends { lf, crlf, cr };

// A text with any LF is an LF text, or a CR LF text when its first LF follows a CR;
// only a text without any LF is a CR text (when it has a CR). So one stray CR decides
// nothing, and each byte is looked at once however the text is cut into blocks.
struct EndsScan {
    void feed(const char* p, std::size_t n) {
        for (std::size_t i = 0; i < n && !decided; ++i) {
            if (p[i] == '\n') {
                ends = last == '\r' ? Ends::crlf : Ends::lf;
                decided = true;
            } else if (p[i] == '\r') {
                any_cr = true;
            }
            last = p[i];
        }
    }
    // The verdict once the whole text has been fed.
    Ends finish() {
        if (!decided) ends = any_cr ? Ends::cr : Ends::lf;
        decided = true;
        return ends;
    }
    bool decided = false;  // a LF has been seen (or the text has ended)
    Ends ends = Ends::lf;
    bool any_cr = false;   // a CR has been seen before the first LF
    char last = 0;         // the byte fed before the current one
};

}  // namespace indro
