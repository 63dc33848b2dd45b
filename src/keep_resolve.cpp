// The keep layout's choice of columns: votes, group choices, each code line's column, and
// the conventions learned from the file.
#include "keep_resolve.h"

#include <algorithm>

namespace indro {

const FamilyRange family_names[fam_count] = {
    {n_top, n_ns0},      {n_ns0, n_extern0},     {n_extern0, n_case1},   {n_case1, n_casebody},
    {n_casebody, n_acc0}, {n_acc0, n_brace0},    {n_brace0, n_cont2},    {n_cont2, n_arg_al},
    {n_arg_al, n_init_al}, {n_init_al, n_enum1}, {n_enum1, n_iclose0},   {n_iclose0, n_block1},
    {n_block1, n_class1}, {n_class1, n_pclose0}, {n_pclose0, n_elemc1},  {n_elemc1, n_argc1},
    {n_argc1, n_hbrace0}, {n_hbrace0, n_nclose0},
    {n_nclose0, n_sub},
};

namespace {

struct FamilyOf {
    unsigned char of[n_count];
    FamilyOf() {
        for (unsigned char& f : of) f = fam_none;
        for (int fam = 0; fam < fam_count; ++fam)
            for (int n = family_names[fam].first; n < family_names[fam].end; ++n) of[n] = static_cast<unsigned char>(fam);
    }
};
const FamilyOf families;

// A choice of a group: a name, a column (col_choice + the column), or none.
constexpr int no_choice = -1;
constexpr int col_choice = n_count;

}  // namespace

const unsigned char* const family_of = families.of;

// ---------------------------------------------------------------- values

// The column of a line that a candidate of a line after it reads: where the resolution has
// put it when it comes before line before, else where it stands.
int Resolver::base(int line, int before) const {
    int o = line < before ? out[static_cast<std::size_t>(line)] : -1;
    return o >= 0 ? o : col(line);
}

int Resolver::value(const Cand& c, int before) const {
    switch (c.how) {
    case c_abs: return c.k;
    case c_off: return std::max(0, base(c.line, before) + c.k);
    case c_tok: return k.col_at(c.line, tok_byte(c.k), base(c.line, before)) + tok_cols(c.k);
    default: return base(c.line, before);
    }
}

// The same with every line where it stands.
int Resolver::value_read(const Cand& c) const {
    switch (c.how) {
    case c_abs: return c.k;
    case c_off: return std::max(0, col(c.line) + c.k);
    case c_tok: return k.col_at(c.line, tok_byte(c.k), col(c.line)) + tok_cols(c.k);
    default: return col(c.line);
    }
}

// ---------------------------------------------------------------- a round's fixed parts

// A file shows nothing when nearly all its code lines, and the inner lines of its block
// comments, stand at column 0.
bool Resolver::looks_stripped() const {
    int code = 0, flat = 0, inner = 0, inner_flat = 0;
    for (const KeepLine& l : k.lines) {
        if (l.kind == l_code) {
            ++code;
            flat += l.col == 0;
        } else if (l.kind == l_cinner) {
            bool text = false;
            for (int b = l.off; b < l.end && !text; ++b) {
                char ch = k.text[b];
                text = !(ch == ' ' || ch == '\t' || ch == '\f' || ch == '\v' || ch == '\r');
            }
            if (text) {
                ++inner;
                inner_flat += l.col == 0;
            }
        }
    }
    bool is_flat = code < 8 ? flat == code : flat * 10 >= code * 9;
    if (is_flat && inner >= 5) is_flat = inner_flat * 10 >= inner * 9;
    return is_flat;
}

void Resolver::prepare(const std::vector<char>* fz, bool again) {
    frozen = fz;
    if (!indexed) {
        index_groups();
        indexed = true;
    }
    if (!again) stripped = looks_stripped();
    votes.assign(static_cast<std::size_t>(r_count) * n_count, 0);
    vote_total.assign(r_count, 0);
    int max_col = 0;
    cols_now.resize(k.lines.size());
    for (std::size_t n = 0; n < k.lines.size(); ++n) {
        int c = k.lines[n].col;
        cols_now[n] = c;
        max_col = std::max(max_col, c);
    }
    cont_read.assign(static_cast<std::size_t>(max_col) + 2, 0);
    arg_read.assign(static_cast<std::size_t>(max_col) + 2, 0);
    if (!stripped)
        for (const Placing& s : k.placings) {
            int c = col(s.line);
            for (int i = 0; i < s.cn; ++i) {
                const Cand& cd = k.pool[static_cast<std::size_t>(s.c0 + i)];
                if (value_read(cd) == c) {
                    votes[static_cast<std::size_t>(s.role) * n_count + cd.name] += 1;
                    vote_total[s.role] += 1;
                    break;
                }
            }
            if (s.role == r_cont || s.role == r_decl) {
                int o = c - col(s.stmt);
                if (o > 0) cont_read[static_cast<std::size_t>(o)] += 1;
            } else if (is_arg(s) && c - col(s.stmt) > 2 * k.set->indent) {
                arg_read[static_cast<std::size_t>(c - col(s.stmt))] += 1;
            }
        }
    // Whether the file indents statements under conditionals: three of them or more stand a
    // level right of their first candidate for each of their conditionals, and more than
    // stand at it. Counted in each round, on the columns the round before left.
    int at_if = 0, at_first = 0;
    for (const Placing& s : k.placings) {
        if (!s.en || k.pool[static_cast<std::size_t>(s.e0 + s.en - 1)].name != n_ifgroup) continue;
        int c = col(s.line), first = value_read(k.pool[static_cast<std::size_t>(s.c0)]);
        at_if += c == first + k.pool[static_cast<std::size_t>(s.e0 + s.en - 1)].k;
        at_first += c == first;
    }
    if_indent = at_if >= 3 && at_if > at_first;
    // Each line's candidates in the order its role's votes prefer (ties to its own order),
    // the names the settings give first.
    order.resize(k.pool.size());
    for (const Placing& s : k.placings) {
        const int* v = &votes[static_cast<std::size_t>(s.role) * n_count];
        bool count = vote_total[s.role] >= 3;
        int rank[16];
        int* o = &order[static_cast<std::size_t>(s.c0)];
        for (int i = 0; i < s.cn; ++i) {
            unsigned char nm = k.pool[static_cast<std::size_t>(s.c0 + i)].name;
            unsigned char f = family_of[nm];
            int r = f != fam_none && k.set->force[f] == nm ? -1000000 : count ? -v[nm] : 0;
            // An insertion that keeps equal ranks in their order.
            int j = i;
            for (; j > 0 && rank[j - 1] > r; --j) rank[j] = rank[j - 1], o[j] = o[j - 1];
            rank[j] = r;
            o[j] = s.c0 + i;
        }
    }
    // The columns the members of each group stand at most: force cannot change them.
    g_col.resize(static_cast<std::size_t>(k.group_count));
    for (std::size_t g = 0; g < g_col.size(); ++g) {
        int b = g_first[g], e = g_first[g + 1];
        if (e - b < 3) continue;  // the rule takes groups of three or more
        cols.clear();
        for (int m = b; m < e; ++m) cols.push_back(col(k.placings[static_cast<std::size_t>(g_members[static_cast<std::size_t>(m)])].line));
        if (cols.size() > 1) std::sort(cols.begin(), cols.end());
        int mc = -1, mn = 0;
        for (std::size_t i = 0; i < cols.size();) {
            std::size_t j = i;
            while (j < cols.size() && cols[j] == cols[i]) ++j;
            if (static_cast<int>(j - i) > mn) mc = cols[i], mn = static_cast<int>(j - i);
            i = j;
        }
        g_col[g] = {mc, mn};
    }
}

// The groups' members in line order, and the families the lines have candidates of.
void Resolver::index_groups() {
    std::size_t ns = k.placings.size();
    for (bool& p : present) p = false;
    scored.assign(ns, 1);
    for (std::size_t j = 0; j < ns; ++j) {
        const Placing& s = k.placings[j];
        for (int i = 0; i < s.cn; ++i) {
            unsigned char f = family_of[k.pool[static_cast<std::size_t>(s.c0 + i)].name];
            if (f != fam_none) present[f] = true;
            // A line of a family the settings fix goes where they say: it teaches nothing,
            // so the other conventions are not bent to keep it.
            if (f != fam_none && k.set->force[f] >= 0) scored[j] = 0;
        }
    }
    g_first.assign(static_cast<std::size_t>(k.group_count) + 1, 0);
    for (const Placing& s : k.placings) g_first[static_cast<std::size_t>(s.group) + 1] += 1;
    for (std::size_t g = 0; g < static_cast<std::size_t>(k.group_count); ++g) g_first[g + 1] += g_first[g];
    g_members.assign(ns, 0);
    std::vector<int> fill(g_first.begin(), g_first.end() - 1);
    for (std::size_t i = 0; i < ns; ++i)
        g_members[static_cast<std::size_t>(fill[static_cast<std::size_t>(k.placings[i].group)]++)] = static_cast<int>(i);
    counts.assign(n_count, 0);
}

// ---------------------------------------------------------------- a group's choice

// The candidate a group takes: the file's convention (set, or learned: then unless the group
// clearly does otherwise, 3 lines or more and 75% of it); else the file's vote where it is
// clear (80% of at least 5 lines), with the same exception; else the group's majority, ties
// to the preferred order.
int Resolver::choose(const int* cnt, const Placing& s, int size) const {
    int gbest = no_choice;
    for (int i = 0; i < s.cn; ++i) {
        unsigned char nm = pref(s, i).name;
        if (cnt[nm] && (gbest == no_choice || cnt[nm] > cnt[gbest])) gbest = nm;
    }
    auto clearly = [&](int name) {
        return gbest != no_choice && gbest != name && cnt[gbest] >= 3 && cnt[gbest] * 4 >= size * 3;
    };
    for (int i = 0; i < s.cn; ++i) {
        unsigned char f = family_of[pref(s, i).name];
        if (f == fam_none || force[f] < 0) continue;
        bool has = false;
        for (int j = 0; j < s.cn && !has; ++j) has = pref(s, j).name == force[f];
        if (!has) continue;
        if (k.set->force[f] < 0 && clearly(force[f])) return gbest;
        return force[f];
    }
    int total = vote_total[s.role];
    if (total >= 5) {
        const int* v = &votes[static_cast<std::size_t>(s.role) * n_count];
        int top = pref(s, 0).name;
        for (int i = 1; i < s.cn; ++i)
            if (v[pref(s, i).name] > v[top]) top = pref(s, i).name;
        if (v[top] * 10 >= total * 8) return clearly(top) ? gbest : top;
    }
    return gbest;
}

// The choice of group g, made at its first member (line before): the members' counts read
// the lines before it where the resolution has put them. Fresh: count again, else take the
// base resolution's counts (those of a trial that changed nothing they read).
int Resolver::choose_group(int g, const Placing& first, int before, bool fresh) {
    std::size_t gi = static_cast<std::size_t>(g);
    int b = g_first[gi], e = g_first[gi + 1];
    int size = e - b;
    unsigned char hit[n_count];  // the names counted, each once
    int hits = 0;
    if (stripped) {
    } else if (fresh) {
        for (int m = b; m < e; ++m) {
            const Placing& s = k.placings[static_cast<std::size_t>(g_members[static_cast<std::size_t>(m)])];
            int c = col(s.line);
            for (int i = 0; i < s.cn; ++i) {
                const Cand& cd = k.pool[static_cast<std::size_t>(s.c0 + i)];
                if (value(cd, before) == c) {
                    if (counts[cd.name]++ == 0) hit[hits++] = cd.name;
                    break;
                }
            }
        }
    } else {
        for (int j = cnt_first[gi]; j < cnt_first[gi + 1]; ++j) counts[static_cast<std::size_t>(cnt_list[static_cast<std::size_t>(j)].first)] = cnt_list[static_cast<std::size_t>(j)].second;
    }
    int best = choose(counts.data(), first, size);
    // A column that most of the group stands at, candidate or not: blocks at odd offsets
    // and aligned columns that no rule predicts.
    if (!stripped && size >= 3 && first.role != r_close && first.role != r_else) {
        int mc = g_col[gi].first, mn = g_col[gi].second;
        int have = best >= 0 && best < n_count ? counts[static_cast<std::size_t>(best)] : 0;
        if (mn >= 3 && mn * 10 >= size * 6 && mn > have) best = col_choice + mc;
    }
    if (!stripped && fresh) {
        if (caching) cnt_first[gi] = static_cast<int>(cnt_list.size());
        for (int j = 0; j < hits; ++j) {
            int& c = counts[hit[j]];
            if (caching) cnt_list.emplace_back(hit[j], c);
            c = 0;
        }
        if (caching) cnt_first[gi + 1] = static_cast<int>(cnt_list.size());
    } else if (!stripped) {
        for (int j = cnt_first[gi]; j < cnt_first[gi + 1]; ++j) counts[static_cast<std::size_t>(cnt_list[static_cast<std::size_t>(j)].first)] = 0;
    }
    return best;
}

// ---------------------------------------------------------------- each line's column

// The column the group's choice gives the line: its value of the chosen name, or of its own
// preferred candidate where it has not that name.
int Resolver::target(const Placing& s, int choice, int before) const {
    if (choice >= col_choice) return choice - col_choice;
    int t = -1;
    for (int i = 0; i < s.cn; ++i)
        if (pref(s, i).name == choice) {
            t = value(pref(s, i), before);
            break;
        }
    if (t < 0) t = value(pref(s, 0), before);
    if (stripped && s.str_al >= 0) t = base(s.str_al, before);
    return t;
}

bool Resolver::extras_ok(const Placing& s, int c, int before, int t) const {
    if (stripped) return false;
    for (int i = 0; i < s.en; ++i) {
        const Cand& e = k.pool[static_cast<std::size_t>(s.e0 + i)];
        if (e.name == n_ifgroup ? if_indent && c == t + e.k : value(e, before) == c) return true;
    }
    return false;
}

// An argument line (or the rest of one) whose statement began on an earlier line.
bool Resolver::is_arg(const Placing& s) {
    return (s.role == r_arg || s.role == r_arg_c || s.role == r_argc) && s.stmt >= 0;
}

// A wrapped line's offset from its statement.
int Resolver::cont_offset(const Placing& s, int c, int before) const { return c - std::max(0, base(s.stmt, before)); }

// Resolves placing i: its group's choice at the group's first member, its target, whether it
// keeps its column (at the target, an extra, or as a wrapped line at an offset the file's
// wrapped lines use: three kept so far, or six as read). In a trial the changes are logged
// and what depends on them queued. True when the line's column changed.
bool Resolver::eval(int i, bool trial_flg) {
    const Placing& s = k.placings[static_cast<std::size_t>(i)];
    int n = s.line, c = col(n);
    int& ch = chosen[static_cast<std::size_t>(s.group)];
    if (g_members[static_cast<std::size_t>(g_first[static_cast<std::size_t>(s.group)])] == i) {
        int now = choose_group(s.group, s, n, !trial_flg || recount[static_cast<std::size_t>(i)] == stamp);
        if (now != ch) {
            if (trial_flg) {
                undo_chosen.emplace_back(s.group, ch);
                push_members(s.group, i);
            }
            ch = now;
        }
    }
    int t = target(s, ch, n);
    bool ok = c == t || extras_ok(s, c, n, t) || (frozen && (*frozen)[static_cast<std::size_t>(n)]) ||
              k.lines[static_cast<std::size_t>(n)].held;
    int o = -1;
    if (s.role == r_cont || s.role == r_decl) {
        int off = stripped ? 0 : cont_offset(s, c, n);
        if (!ok && off > 0) {
            std::size_t u = static_cast<std::size_t>(off);
            bool read = u < cont_read.size() && cont_read[u] >= 6;
            if (!read && !trial_flg) sens_tmp.emplace_back(off, i);
            ok = read || (trial_flg ? cont_seen_before(off, i) : u < cont_seen.size() ? cont_seen[u] : 0) >= 3;
        }
        if (ok && off > 0) o = off;
    } else if (!ok && !stripped && is_arg(s)) {
        // Arguments at an offset from their statement that six of the file's stand at, as
        // read, beyond the usual two levels (declarations' parameters three tabs in).
        int off = cont_offset(s, c, n);
        ok = off > 2 * k.set->indent && static_cast<std::size_t>(off) < arg_read.size() &&
             arg_read[static_cast<std::size_t>(off)] >= 6;
    }
    if (trial_flg) {
        if (contrib[static_cast<std::size_t>(i)] != o) set_contrib(i, o);
    } else {
        contrib[static_cast<std::size_t>(i)] = o;
        if (o > 0) {
            if (static_cast<std::size_t>(o) >= cont_seen.size()) cont_seen.resize(static_cast<std::size_t>(o) + 1, 0);
            cont_seen[static_cast<std::size_t>(o)] += 1;
        }
    }
    int v = ok ? c : t;
    int& cell = out[static_cast<std::size_t>(n)];
    if (cell == v) return false;
    if (trial_flg) undo_out.emplace_back(n, cell);
    cell = v;
    return true;
}

// The resolution of every line in order, under the conventions in force; it is the base
// that trials are made against.
void Resolver::resolve_all() {
    out.assign(k.lines.size(), -1);
    chosen.assign(static_cast<std::size_t>(k.group_count), -2);
    contrib.assign(k.placings.size(), -1);
    cont_seen.assign(cont_read.size() + 1, 0);
    sens_tmp.clear();
    cnt_list.clear();
    cnt_first.assign(static_cast<std::size_t>(k.group_count) + 1, 0);
    caching = true;
    for (std::size_t i = 0; i < k.placings.size(); ++i) eval(static_cast<int>(i), false);
    caching = false;
    kept = 0;
    lost_after.assign(k.placings.size() + 1, 0);
    for (std::size_t i = k.placings.size(); i-- > 0;) {
        int n = k.placings[i].line;
        bool at = out[static_cast<std::size_t>(n)] == col(n) && scored[i];
        kept += at;
        lost_after[i] = lost_after[i + 1] + (!at && scored[i]);
    }
    index_cont();
}

}  // namespace indro
