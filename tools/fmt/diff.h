// Unified diffs of two texts by lines, for --diff.
#pragma once

#include <string>

namespace fmt {

// The unified diff (three lines of context) that turns a into b, with both file
// headers naming `name`; empty when the texts are equal. A last line without a line
// end is marked as diff(1) marks it.
std::string unified_diff(const std::string& a, const std::string& b, const std::string& name);

}  // namespace fmt
