// Unified diffs of two texts by lines, for --diff, and the quoting of file names that
// diff headers and name lists use.
#pragma once

#include <string>

#include "indro/indro.h"

namespace indro_fmt {

// The name as a diff header writes it: as it is, or between double quotes with C
// escapes when it holds a blank, a control character, a quote, a backslash or a byte
// outside ASCII.
std::string quote_name(const std::string& name);

// Writes the unified diff (three lines of context) that turns a into b to out, with
// the headers "--- LABEL" and "+++ LABEL"; nothing when the texts are equal. A last
// line without a line end is marked as diff(1) marks it. False when out refused bytes.
bool unified_diff(const std::string& a, const std::string& b, const std::string& label, indro::Sink& out);

// The same into a string.
std::string unified_diff(const std::string& a, const std::string& b, const std::string& label);

}  // namespace indro_fmt
