// The keep layout's choice of columns, over the per-line arrays alone: the file's votes, each
// group's choice among its candidates, each line's column, and the conventions learned as
// the names under which the most lines keep their column. The comment lines follow the code
// (keep_comments.cpp).
#pragma once

#include <vector>

#include "keep.h"

namespace indro {

class Resolver {
  public:
    explicit Resolver(const Keep& keep) : k(keep) {}

    // What a round needs that no convention changes: votes, groups, the preferred order
    // of each line's candidates; frozen lines (for ranges) keep their column.
    void prepare(const std::vector<char>* frozen = nullptr);
    // The column of every code line (out[n], -1 for the other lines) under the conventions
    // forced (a name or -1 for each family).
    void resolve(const signed char* force, std::vector<int>& out);
    // The conventions the file shows, and the columns under them.
    void learn(std::vector<int>& out);
    // The comment lines' columns, once the code lines have theirs.
    void comments(std::vector<int>& out) const;

    bool stripped = false;  // the file shows nothing: nearly every code line at column 0

  private:
    int base(int line, const std::vector<int>& out) const;
    int value(const Cand& c, const std::vector<int>& out) const;
    int value_read(const Cand& c) const;
    int choose_group(int g, const Spec& first, const signed char* force, const std::vector<int>& out);
    int choose(const int* counts, unsigned char role, const Spec& s, int size, const signed char* force) const;
    int target(const Spec& s, int choice, const std::vector<int>& out) const;
    bool kept_anyway(const Spec& s, int col, const std::vector<int>& out) const;
    int score(const std::vector<int>& out) const;
    bool looks_stripped() const;
    const Cand& pref(const Spec& s, int i) const { return k.pool[static_cast<std::size_t>(order[static_cast<std::size_t>(s.c0 + i)])]; }
    int col(int n) const { return k.lines[static_cast<std::size_t>(n)].col; }
    // comments
    int comment_line(int n, const std::vector<int>& out, const std::vector<int>& next, int prev_line,
                     int last_trail, const std::vector<int>& next_dir, const std::vector<int>& ccols) const;
    int inner_line(int n, const std::vector<int>& out, std::vector<int>& star, std::vector<signed char>& text_keep) const;
    bool star_lines_agree(int first) const;
    bool text_stays(int first, int new_col) const;
    int star_offset(int first, int shift) const;
    int inner_neighbour(int n, int step) const;
    int prev_dir(int n) const;

    const Keep& k;
    const std::vector<char>* frozen = nullptr;
    std::vector<int> votes;        // [role][name]: lines whose first candidate at their column it is
    std::vector<int> vote_total;   // [role]
    std::vector<int> order;        // each spec's candidates, preferred first (pool indices)
    std::vector<int> g_first;      // each group's members: g_members[g_first[g] .. g_first[g + 1])
    std::vector<int> g_members;    // spec indices
    std::vector<int> cont_read;    // wrapped lines at each offset from their statement, as read
    std::vector<int> cont_seen;    // the same for the lines kept so far
    std::vector<int> chosen;       // each group's choice in this resolution
    std::vector<int> counts;       // scratch: members at each name
    std::vector<int> cols;         // scratch: the members' columns
    bool present[fam_count] = {};  // a line has a candidate of the family
};

}  // namespace indro
