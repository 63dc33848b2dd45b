// The DOS family's text mode: reading and writing over the engine's byte source and
// sink, and messages for a text-mode console.
#include "textmode.h"

namespace indro {

// ---------------------------------------------------------------- text-mode reading

int TextSource::next() {
    if (held != text_none) {
        int b = held;
        held = text_none;
        return b;
    }
    if (pos == len) {
        if (ended) return text_end;
        if (failed) return text_error;
        long n = in.read(raw, static_cast<long>(sizeof raw));
        if (n < 0) {
            failed = true;
            return text_error;
        }
        if (n == 0) {
            ended = true;
            return text_end;
        }
        pos = 0;
        len = n;
    }
    return static_cast<unsigned char>(raw[pos++]);
}

// Fills buf with translated bytes. Returns 0 only at the end, so a block that held
// nothing but a carriage return still reads on to learn what follows it.
long TextSource::read(char* buf, long n) {
    long k = 0;
    while (k < n) {
        int b = next();
        if (b == text_end) break;
        if (b == text_error) {
            if (k > 0) {
                held = text_error;  // deliver what came before; the failure shows next time
                break;
            }
            return -1;
        }
        if (b == 26) {
            // The file ends here: nothing after it is delivered or even read.
            ended = true;
            pos = len = 0;
            held = text_none;
            break;
        }
        if (b == '\r') {
            int f = next();
            if (f == '\n')
                b = '\n';
            else
                held = f;  // a lone carriage return stays; its follower is read again
        }
        buf[k++] = static_cast<char>(b);
    }
    return k;
}

// ---------------------------------------------------------------- text-mode writing

bool TextSink::write(const char* buf, long n) {
    if (failed) return false;
    char block[4096];
    long k = 0;
    for (long i = 0; i <= n; ++i) {
        // Pass the block on when it is full and once more at the end.
        if (k > 0 && (i == n || k + 2 > static_cast<long>(sizeof block))) {
            if (!out.write(block, k)) {
                failed = true;
                return false;
            }
            k = 0;
        }
        if (i == n) break;
        if (buf[i] == '\n') block[k++] = '\r';
        block[k++] = buf[i];
    }
    return true;
}

std::string crlf(const std::string& text) {
    std::string s;
    s.reserve(text.size() + text.size() / 16);
    for (char ch : text) {
        if (ch == '\n') s += '\r';
        s += ch;
    }
    return s;
}

}  // namespace indro
