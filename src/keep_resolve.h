// The keep layout's choice of columns, over the per-line arrays alone: the file's votes, each
// group's choice among its candidates, each line's column, and the conventions learned as
// the names under which the most lines keep their column (keep_learn.cpp). The comment lines
// follow the code (keep_comments.cpp).
#pragma once

#include <vector>

#include "keep.h"

namespace indro {

// The indent width a text shows (tabs read as tab_width columns): 2 to 8, or 4 where it
// shows none. A KeepSettings indent of 0 asks for it.
int learn_indent(const char* text, std::size_t size, int tab_width);

class Resolver {
  public:
    explicit Resolver(const Keep& keep) : k(keep) {}

    // A new text: its groups and dependencies are indexed again.
    void begin() { indexed = deps_indexed = false; }

    // What a round needs that no convention changes: votes, groups, the preferred order
    // of each line's candidates (which lines depend on which: at the first trial); frozen lines (for ranges)
    // keep their column.
    // After the first round the file's look (whether it shows nothing) stays as it was.
    void prepare(const std::vector<char>* frozen = nullptr, bool again = false);
    // The conventions the file shows, and every code line's column under them (out[n], -1
    // for the other lines).
    // Without fresh, the conventions learned before are kept and only the lines resolved.
    void learn(std::vector<int>& out, bool fresh = true);
    // The comment lines' columns, once the code lines have theirs.
    void comments(std::vector<int>& res);

    bool stripped = false;  // the file shows nothing: nearly every code line at column 0
    bool if_indent = false; // statements under conditionals stand a level right per conditional
    // Whether the lines as they stand now show nothing.
    bool shows_nothing() const { return looks_stripped(); }

  private:
    // values, choices, one line's column (keep_resolve.cpp)
    int base(int line, int before) const;
    int value(const Cand& c, int before) const;
    int value_read(const Cand& c) const;
    int choose_group(int g, const Placing& first, int before, bool fresh);
    int choose(const int* counts, const Placing& s, int size) const;
    int target(const Placing& s, int choice, int before) const;
    bool extras_ok(const Placing& s, int c, int before, int t) const;
    int cont_offset(const Placing& s, int c, int before) const;
    static bool is_arg(const Placing& s);
    bool eval(int i, bool trial);
    void resolve_all();
    bool looks_stripped() const;
    const Cand& pref(const Placing& s, int i) const {
        return k.pool[static_cast<std::size_t>(order[static_cast<std::size_t>(s.c0 + i)])];
    }
    int col(int n) const { return cols_now[static_cast<std::size_t>(n)]; }
    // trials (keep_learn.cpp)
    void index_groups();
    void index_deps();
    void index_cont();
    int trial(int family, int need);
    void push(int i);
    void push_members(int g, int after);
    int cont_seen_before(int o, int i) const;
    void set_contrib(int i, int o);
    // comments (keep_comments.cpp)
    int comment_line(int n, const std::vector<int>& res, int prev_line, int last_trail, int prev_code) const;
    bool closes(int n) const;
    int flush_run(int n) const;
    int inner_line(int n, const std::vector<int>& res);
    int comment_base(int line, const std::vector<int>& res) const;
    bool star_lines_agree(int first) const;
    bool text_stays(int first, int new_col) const;
    int star_offset(int first, int shift) const;
    int inner_neighbour(int n, int step) const;
    int prev_dir(int n) const;

    const Keep& k;
    const std::vector<char>* frozen = nullptr;
    signed char force[fam_count];  // the conventions of the resolution: a name, or -1
    // fixed for a round
    std::vector<int> cols_now;     // each line's column as the round found it (lines[n].col, packed)
    std::vector<int> votes;        // [role][name]: lines whose first candidate at their column it is
    std::vector<int> vote_total;   // [role]
    std::vector<int> order;        // each placing's candidates, preferred first (pool indices)
    std::vector<int> g_first;      // each group's members: g_members[g_first[g] .. g_first[g + 1])
    std::vector<int> g_members;    // placing indices, in line order
    std::vector<int> cont_read;    // wrapped lines at each offset from their statement, as read
    std::vector<int> arg_read;     // the same for argument lines, past two levels
    std::vector<int> dep_first;    // for each line, the placings to look at again when it moves:
    std::vector<int> dep_list;     //   dep_list[dep_first[n] .. dep_first[n + 1])
    std::vector<int> fam_first;    // for each family, the first members of its groups:
    std::vector<int> fam_list;     //   fam_list[fam_first[f] .. fam_first[f + 1])
    bool present[fam_count] = {};  // a line has a candidate of the family
    bool indexed = false;          // the groups are indexed
    bool deps_indexed = false;     // and the dependencies (at the first trial)
    std::vector<std::pair<int, int>> g_col;  // each group: the column most members stand at, how many
    // the resolution
    std::vector<int> out;          // each line's column, -1 for lines without a placing
    std::vector<int> chosen;       // each group's choice
    std::vector<int> contrib;      // each placing: the offset it adds to the kept wrapped lines, or -1
    std::vector<int> cont_seen;    // while resolving in order: kept wrapped lines at each offset
    int kept = 0;                  // code lines at their column
    std::vector<char> scored;      // each placing: it counts in kept (no candidate of a set family)
    // the base resolution, for trials against it
    std::vector<int> pos_first, pos_list;    // by offset: the placings that add to it
    std::vector<int> sens_first, sens_list;  // by offset: the placings whose column hangs on it
    std::vector<std::pair<int, int>> sens_tmp;  // (offset, placing) while the base is resolved
    std::vector<int> cnt_first;    // each group's counts in the base: cnt_list[cnt_first[g] ..
    std::vector<std::pair<int, int>> cnt_list;  //   cnt_first[g + 1]) as (name, members)
    bool caching = false;          // the base is being resolved: its counts are kept
    std::vector<int> lost_after;   // [i]: placings from i on that do not keep their column
    // a trial
    std::vector<int> heap;         // placings to look at again, the earliest first
    std::vector<int> queued;       // the trial a placing was last queued in
    std::vector<int> recount;      // the trial in which a line a placing's group counts moved
    int stamp = 0;
    std::vector<std::pair<int, int>> undo_out, undo_chosen, undo_contrib;
    std::vector<std::pair<int, int>> mods;  // (offset, placing) added (placing + 1) or taken away (-(placing + 1))
    // scratch
    std::vector<int> next_code, next_dir, ccols, star;
    std::vector<signed char> text_keep;
    std::vector<int> counts;
    std::vector<int> cols;
};

}  // namespace indro
