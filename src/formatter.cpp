// Placeholder engine: copies the input through until the real cases land.
#include "formatter.h"

#include <cstring>

namespace indro {

long MemorySource::read(char* buf, long n) {
    std::size_t k = left < static_cast<std::size_t>(n) ? left : static_cast<std::size_t>(n);
    std::memcpy(buf, p, k);
    p += k;
    left -= k;
    return static_cast<long>(k);
}

Outcome Formatter::run(Source& in, Sink& out) {
    Outcome o;
    char buf[65536];
    long n;
    while ((n = in.read(buf, sizeof buf)) > 0)
        if (!out.write(buf, n)) { o.status = Status::write_error; return o; }
    if (n < 0) o.status = Status::read_error;
    return o;
}

std::string format_text(const std::string& in, int indent, int use_tabs, Outcome* outcome) {
    Formatter f;
    f.indent = indent;
    f.use_tabs = use_tabs;
    MemorySource s(in);
    StringSink k;
    Outcome o = f.run(s, k);
    if (outcome) *outcome = o;
    return k.text;
}

}  // namespace indro
