// Table tests: a row struct with a `label` shows as that label, both in the test's name
// and wherever GoogleTest prints the row.
#pragma once

#include <cctype>
#include <cstddef>
#include <ostream>
#include <string>
#include <utility>

#include <gtest/gtest.h>

// Names a row after its label, in CamelCase without articles and possessive s: "a lone
// carriage return is a line end" gives LoneCarriageReturnIsLineEnd. Past max_length characters the name is
// cut at a word, so that a ctest line stays short; GoogleTest refuses two rows of one
// table with the same name, so a cut that makes twins shows at once.
struct LabelName {
    std::size_t max_length = 36;
    template <class Param>
    std::string operator()(const testing::TestParamInfo<Param>& info) const {
        return name(info.param.label);
    }
    std::string name(const std::string& label) const {
        std::string out;
        std::size_t i = 0;
        while (i < label.size()) {
            while (i < label.size() && !std::isalnum(static_cast<unsigned char>(label[i]))) ++i;
            std::size_t start = i;
            while (i < label.size() && std::isalnum(static_cast<unsigned char>(label[i]))) ++i;
            std::string word = label.substr(start, i - start);
            if (i + 1 < label.size() && label[i] == '\'' && label[i + 1] == 's') i += 2;  // comment's
            if (word.empty() || word == "a" || word == "an" || word == "the") continue;
            word[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(word[0])));
            if (!out.empty() && out.size() + word.size() > max_length) break;
            out += word;
        }
        return out.empty() ? "Row" : out;
    }
};

namespace {

// GoogleTest prints a row (after "GetParam() =") by its label instead of its bytes.
template <class Row, class = decltype(std::declval<const Row&>().label)>
std::ostream& operator<<(std::ostream& os, const Row& row) {
    return os << '"' << row.label << '"';
}

}  // namespace
