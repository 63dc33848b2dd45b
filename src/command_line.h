// The DOS family's command line, split into words by our own rules. Only the DOS-family
// driver uses it, but it compiles and is tested on every host.
#pragma once

#include <string>
#include <vector>

namespace indro {

// The raw command line without the program's name: the name is the first stretch up to a
// blank or tab, or, when the line starts with a double quote, everything up to the next
// double quote (backslashes are ordinary there); the blanks and tabs after it are dropped.
std::string command_tail(const std::string& line);

// Splits a command tail into words: blanks and tabs separate words; a double-quoted
// stretch may hold blanks and tabs and its quotes are removed; a run of 2n backslashes
// before a double quote gives n backslashes and the quote keeps its meaning, 2n+1 give n
// backslashes and a literal double quote; other backslashes are ordinary.
std::vector<std::string> split_tail(const std::string& tail);

}  // namespace indro
