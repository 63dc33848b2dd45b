// Formatting only some lines of a text, with the whole text as context.
#include "indro/indro.h"

namespace indro {

Outcome format_lines(const std::string& in, const std::vector<LineRange>& ranges, std::string& out,
                     const Options& o) {
    // Until the lines of the layout are matched to the input's, every range is the
    // whole text.
    (void)ranges;
    return format(in, out, o);
}

}  // namespace indro
