// The driver: checks the command line, reads the options, runs the engine from the
// input file into the temporary file and replaces the input by the result, keeping the
// backup. It prints every message and returns the exit code; it never ends the process.
#pragma once

#include <string>
#include <vector>

namespace indro {

// The option values read from the command words.
struct Words {
    int indent = 4;        // columns per level
    int use_tabs = 0;      // 1: indentation written with tabs
    bool in_range = true;  // false: the indent value lies outside 1 to 8
};

// The number a word begins with: leading white space and one sign allowed, 0 when no
// digit follows. A value too large for a long long reads as the largest one, so that
// it can never wrap into range.
long long leading_number(const std::string& word);

// Reads the indent option (word 2, or word 3 when word 2 reads as 0) and the tab option
// (only when all four words are given) from the command words, program name first.
Words read_options(const std::vector<std::string>& words);

// The characters that end the directory part of a name in this build: "/" on Unix;
// "/", the backslash and a drive's ":" in the DOS family.
extern const char name_separators[];

// The position of the name's last extension: its last "." after the directory part
// (which ends at the last of the separators), or npos when the file's own name has none.
std::size_t last_extension(const std::string& name, const char* separators);

// true when the name's last extension is exactly ".BAK" or ".bak".
bool is_bak_name(const std::string& name, const char* separators = name_separators);

// The backup name, beside the input: the name's last extension replaced by ".bak", or
// ".bak" appended when the file's own name has no ".".
std::string backup_name(const std::string& name, const char* separators = name_separators);

// Runs the program on the command words, program name first; returns the exit code.
int run_driver(const std::vector<std::string>& words);

}  // namespace indro
