// The DOS family's command line: the raw line the system hands over, split into words
// by our own rules, whichever C run time the program is linked with.
#include "command_line.h"

namespace indro {

std::string command_tail(const std::string& line) {
    std::size_t i = 0;
    if (i < line.size() && line[i] == '"') {
        ++i;
        while (i < line.size() && line[i] != '"') ++i;
        if (i < line.size()) ++i;
    } else {
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    }
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    return line.substr(i);
}

// Decision: a word starts at any character that is not a blank or a tab, a double quote
// included, so an empty pair of quotes is a word of its own (an empty name).
std::vector<std::string> split_tail(const std::string& tail) {
    std::vector<std::string> words;
    std::string word;
    bool in_word = false;   // a word has started and not yet ended
    bool quoted = false;    // inside a double-quoted stretch
    std::size_t i = 0;
    while (i < tail.size()) {
        char ch = tail[i];
        if ((ch == ' ' || ch == '\t') && !quoted) {
            if (in_word) words.push_back(word);
            word.clear();
            in_word = false;
            ++i;
            continue;
        }
        in_word = true;
        if (ch == '\\') {
            std::size_t run = 0;
            while (i < tail.size() && tail[i] == '\\') {
                ++run;
                ++i;
            }
            if (i < tail.size() && tail[i] == '"') {
                word.append(run / 2, '\\');
                if (run % 2 == 1) {
                    word += '"';
                    ++i;
                }
                // With an even run the quote is read as a quote by the next turn.
            } else {
                word.append(run, '\\');
            }
            continue;
        }
        if (ch == '"')
            quoted = !quoted;
        else
            word += ch;
        ++i;
    }
    if (in_word) words.push_back(word);
    return words;
}

}  // namespace indro
