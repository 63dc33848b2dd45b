// The layout state: the counters, flags and stacks that carry a decision from one character
// to a later one. A plain value: reset with `= {}`, copied and compared as a whole, so that a
// state can be saved and compared at any point of the input.
#pragma once

#include <cstddef>
#include <tuple>
#include <vector>

namespace indro {

// A table that grows when it is indexed past its end; unwritten entries read as 0, in a
// comparison too. The first entries stand in the table itself: a reset costs no allocation,
// and a table grows only where the nesting is deeper than they reach.
struct Stack {
    static constexpr std::size_t near_n = 16;
    int& operator[](int i) {
        std::size_t k = static_cast<std::size_t>(i);
        if (__builtin_expect(k < near_n, 1)) return near[k];
        return far_at(k - near_n);
    }
    int& far_at(std::size_t k) {
        if (k >= far.size()) far.resize(2 * k + 16, 0);
        return far[k];
    }
    bool operator==(const Stack& o) const;
    bool operator!=(const Stack& o) const { return !(*this == o); }
    int near[near_n] = {};
    std::vector<int> far;  // the entries from near_n on
};

// Rows of stacks: the if slots, indexed [brace depth][if depth].
struct Slots {
    static constexpr std::size_t near_n = 8;
    Stack& operator[](int i) {
        std::size_t k = static_cast<std::size_t>(i);
        if (__builtin_expect(k < near_n, 1)) return near[k];
        k -= near_n;
        if (k >= far.size()) far.resize(2 * k + 8);
        return far[k];
    }
    bool operator==(const Slots& o) const;
    bool operator!=(const Slots& o) const { return !(*this == o); }
    Stack near[near_n];
    std::vector<Stack> far;  // the rows from near_n on
};

struct State {
    int c = 0;         // current character of the main loop
    int cc = 0;        // character read inside a literal or a directive
    int l_char = 0;    // last character the default case stored, "," excepted
    int tabs = 0;      // depth of the line being written, in levels
    int s_flg = 1;     // 1 while the current output line still owes its indentation
    int a_flg = 0;     // 1: the next indented line is a continuation, one level more
    int e_flg = 0;     // the line just ended began with else
    int q_flg = 0;     // a "?" waits for its ":"
    int paren = 0;     // open parentheses
    int ct = 0;        // open parentheses in a for header after its first ";"
    int c_level = 0;   // brace depth
    int if_lev = 0;    // open if headers at this brace depth; selects the if slot
    int if_flg = -1;   // 1 after an if header or an else recall
    int level = 0;     // current frame of p_flg, ind and s_level
    int b_flg = 0;     // 1 while a block comment's opening line is still to be written
    int k_flg = 0;     // 1 while the line buffer begins with a literal's continuation line
    Stack p_flg;       // pending single-statement levels of each frame
    Stack ind;         // 1: a block opened inside this frame's pending levels
    Stack s_level;     // brace depth at which each frame was entered
    Stack s_if_lev;    // if_lev saved at each "{", by brace depth before it
    Stack s_if_flg;    // if_flg saved with it
    Slots s_tabs;      // tabs saved at an if header
    Slots sp_flg;      // p_flg[level] saved at an if header
    Slots s_ind;       // ind[level] saved at an if header

    bool operator==(const State& o) const;

  private:
    auto tie() const {
        return std::tie(c, cc, l_char, tabs, s_flg, a_flg, e_flg, q_flg, paren, ct, c_level, if_lev, if_flg, level,
                        b_flg, k_flg, p_flg, ind, s_level, s_if_lev, s_if_flg, s_tabs, sp_flg, s_ind);
    }
};

inline bool State::operator==(const State& o) const { return tie() == o.tie(); }

inline bool Stack::operator==(const Stack& o) const {
    for (std::size_t k = 0; k < near_n; ++k)
        if (near[k] != o.near[k]) return false;
    std::size_t n = far.size() > o.far.size() ? far.size() : o.far.size();
    for (std::size_t k = 0; k < n; ++k)
        if ((k < far.size() ? far[k] : 0) != (k < o.far.size() ? o.far[k] : 0)) return false;
    return true;
}

inline bool Slots::operator==(const Slots& o) const {
    for (std::size_t k = 0; k < near_n; ++k)
        if (near[k] != o.near[k]) return false;
    static const Stack none;
    std::size_t n = far.size() > o.far.size() ? far.size() : o.far.size();
    for (std::size_t k = 0; k < n; ++k)
        if ((k < far.size() ? far[k] : none) != (k < o.far.size() ? o.far[k] : none)) return false;
    return true;
}

}  // namespace indro
