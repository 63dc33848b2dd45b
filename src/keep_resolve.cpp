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
    {n_argc1, n_sub},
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

int Resolver::base(int line, const std::vector<int>& out) const {
    int o = out[static_cast<std::size_t>(line)];
    return o >= 0 ? o : col(line);
}

// A candidate's column, its reference line where the resolution has put it.
int Resolver::value(const Cand& c, const std::vector<int>& out) const {
    switch (c.how) {
    case c_abs: return c.k;
    case c_off: return std::max(0, base(c.line, out) + c.k);
    case c_tok: return base(c.line, out) + c.k - k.lines[static_cast<std::size_t>(c.line)].body;
    default: return base(c.line, out);
    }
}

// The same with every line where it was read.
int Resolver::value_read(const Cand& c) const {
    switch (c.how) {
    case c_abs: return c.k;
    case c_off: return std::max(0, col(c.line) + c.k);
    case c_tok: return col(c.line) + c.k - k.lines[static_cast<std::size_t>(c.line)].body;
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

void Resolver::prepare(const std::vector<char>* fz) {
    frozen = fz;
    stripped = looks_stripped();
    std::size_t ns = k.specs.size();
    votes.assign(static_cast<std::size_t>(r_count) * n_count, 0);
    vote_total.assign(r_count, 0);
    for (bool& p : present) p = false;
    int max_col = 0;
    for (const KeepLine& l : k.lines) max_col = std::max(max_col, l.col);
    cont_read.assign(static_cast<std::size_t>(max_col) + 2, 0);
    for (const Spec& s : k.specs) {
        for (int i = 0; i < s.cn; ++i) {
            unsigned char f = family_of[k.pool[static_cast<std::size_t>(s.c0 + i)].name];
            if (f != fam_none) present[f] = true;
        }
        if (stripped) continue;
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
        }
    }
    // Each line's candidates in the order its role's votes prefer (ties to its own order),
    // the names the settings give first.
    order.assign(k.pool.size(), 0);
    for (const Spec& s : k.specs) {
        const int* v = &votes[static_cast<std::size_t>(s.role) * n_count];
        bool count = vote_total[s.role] >= 3;
        int* o = &order[static_cast<std::size_t>(s.c0)];
        for (int i = 0; i < s.cn; ++i) o[i] = s.c0 + i;
        auto rank = [&](int p) {
            unsigned char nm = k.pool[static_cast<std::size_t>(p)].name;
            unsigned char f = family_of[nm];
            if (f != fam_none && k.set->force[f] == nm) return -1000000;
            return count ? -v[nm] : 0;
        };
        std::stable_sort(o, o + s.cn, [&](int a, int b) { return rank(a) < rank(b); });
    }
    // The groups' members, in line order.
    g_first.assign(static_cast<std::size_t>(k.group_count) + 1, 0);
    for (const Spec& s : k.specs) g_first[static_cast<std::size_t>(s.group) + 1] += 1;
    for (std::size_t g = 0; g < static_cast<std::size_t>(k.group_count); ++g) g_first[g + 1] += g_first[g];
    g_members.assign(ns, 0);
    std::vector<int> fill(g_first.begin(), g_first.end() - 1);
    for (std::size_t i = 0; i < ns; ++i) g_members[static_cast<std::size_t>(fill[static_cast<std::size_t>(k.specs[i].group)]++)] = static_cast<int>(i);
    counts.assign(n_count, 0);
}

// ---------------------------------------------------------------- a group's choice

// The candidate a group takes: the file's convention (set or learned), unless the group
// clearly does otherwise (3 lines or more, 75% of it, for a learned one); else the file's
// vote where it is clear (80% of at least 5 lines), with the same exception; else the
// group's majority, ties to the preferred order.
int Resolver::choose(const int* cnt, unsigned char role, const Spec& s, int size, const signed char* force) const {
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
    int total = vote_total[role];
    if (total >= 5) {
        const int* v = &votes[static_cast<std::size_t>(role) * n_count];
        int top = pref(s, 0).name;
        for (int i = 1; i < s.cn; ++i)
            if (v[pref(s, i).name] > v[top]) top = pref(s, i).name;
        if (v[top] * 10 >= total * 8) return clearly(top) ? gbest : top;
    }
    return gbest;
}

int Resolver::choose_group(int g, const Spec& first, const signed char* force, const std::vector<int>& out) {
    int b = g_first[static_cast<std::size_t>(g)], e = g_first[static_cast<std::size_t>(g) + 1];
    int size = e - b;
    if (!stripped)
        for (int m = b; m < e; ++m) {
            const Spec& s = k.specs[static_cast<std::size_t>(g_members[static_cast<std::size_t>(m)])];
            int c = col(s.line);
            for (int i = 0; i < s.cn; ++i) {
                const Cand& cd = k.pool[static_cast<std::size_t>(s.c0 + i)];
                if (value(cd, out) == c) {
                    counts[cd.name] += 1;
                    break;
                }
            }
        }
    int best = choose(counts.data(), first.role, first, size, force);
    // A column that most of the group stands at, candidate or not: blocks at odd offsets
    // and aligned columns that no rule predicts.
    if (!stripped && size >= 3 && first.role != r_close && first.role != r_else) {
        cols.clear();
        for (int m = b; m < e; ++m) cols.push_back(col(k.specs[static_cast<std::size_t>(g_members[static_cast<std::size_t>(m)])].line));
        std::sort(cols.begin(), cols.end());
        int mc = -1, mn = 0;
        for (std::size_t i = 0; i < cols.size();) {
            std::size_t j = i;
            while (j < cols.size() && cols[j] == cols[i]) ++j;
            if (static_cast<int>(j - i) > mn) mc = cols[i], mn = static_cast<int>(j - i);
            i = j;
        }
        int have = best >= 0 && best < n_count ? counts[best] : 0;
        if (mn >= 3 && mn * 10 >= size * 6 && mn > have) best = col_choice + mc;
    }
    if (!stripped)
        for (int m = b; m < e; ++m) {
            const Spec& s = k.specs[static_cast<std::size_t>(g_members[static_cast<std::size_t>(m)])];
            for (int i = 0; i < s.cn; ++i) counts[k.pool[static_cast<std::size_t>(s.c0 + i)].name] = 0;
        }
    return best;
}

// ---------------------------------------------------------------- each line's column

// The column the group's choice gives the line: its value of the chosen name, or its own
// preferred candidate where it has not that name.
int Resolver::target(const Spec& s, int choice, const std::vector<int>& out) const {
    if (choice >= col_choice) return choice - col_choice;
    int t = value(pref(s, 0), out);
    for (int i = 0; i < s.cn; ++i)
        if (pref(s, i).name == choice) {
            t = value(pref(s, i), out);
            break;
        }
    if (stripped && s.str_al >= 0) t = base(s.str_al, out);
    return t;
}

// A line not at its target keeps its column at one of its extras, or as a wrapped line at
// an offset from its statement that the file's wrapped lines use.
bool Resolver::kept_anyway(const Spec& s, int c, const std::vector<int>& out) const {
    if (stripped) return false;
    for (int i = 0; i < s.en; ++i)
        if (value(k.pool[static_cast<std::size_t>(s.e0 + i)], out) == c) return true;
    if (s.role != r_cont && s.role != r_decl) return false;
    int o = c - std::max(0, base(s.stmt, out));
    if (o <= 0) return false;
    std::size_t u = static_cast<std::size_t>(o);
    return (u < cont_seen.size() && cont_seen[u] >= 3) || (u < cont_read.size() && cont_read[u] >= 6);
}

void Resolver::resolve(const signed char* force, std::vector<int>& out) {
    out.assign(k.lines.size(), -1);
    chosen.assign(static_cast<std::size_t>(k.group_count), -2);
    cont_seen.assign(cont_read.size() + 1, 0);
    for (const Spec& s : k.specs) {
        int n = s.line;
        int c = col(n);
        int& ch = chosen[static_cast<std::size_t>(s.group)];
        if (ch == -2) ch = choose_group(s.group, s, force, out);
        int t = target(s, ch, out);
        bool ok = c == t || kept_anyway(s, c, out) || (frozen && (*frozen)[static_cast<std::size_t>(n)]);
        out[static_cast<std::size_t>(n)] = ok ? c : t;
        if ((s.role == r_cont || s.role == r_decl) && ok) {
            int o = c - std::max(0, base(s.stmt, out));
            if (o >= 0) {
                if (static_cast<std::size_t>(o) >= cont_seen.size()) cont_seen.resize(static_cast<std::size_t>(o) + 1, 0);
                cont_seen[static_cast<std::size_t>(o)] += 1;
            }
        }
    }
}

int Resolver::score(const std::vector<int>& out) const {
    int n = 0;
    for (const Spec& s : k.specs) n += out[static_cast<std::size_t>(s.line)] == col(s.line);
    return n;
}

// For each family the file exercises, in a fixed order and twice over: the name under which
// the most code lines keep their column (strictly more than the best so far). A family set
// is not learned; a file that shows nothing learns nothing.
void Resolver::learn(std::vector<int>& out) {
    signed char force[fam_count];
    for (int f = 0; f < fam_count; ++f) force[f] = k.set->force[f];
    resolve(force, out);
    if (stripped) return;
    int best = score(out);
    std::vector<int> trial;
    for (int round = 0; round < 2; ++round)
        for (int f = 0; f < fam_count; ++f) {
            if (!present[f] || k.set->force[f] >= 0) continue;
            signed char keep_name = force[f];
            for (int nm = family_names[f].first; nm < family_names[f].end; ++nm) {
                signed char was = force[f];
                force[f] = static_cast<signed char>(nm);
                resolve(force, trial);
                int sc = score(trial);
                force[f] = was;
                if (sc > best) {
                    best = sc;
                    out.swap(trial);
                    keep_name = static_cast<signed char>(nm);
                }
            }
            force[f] = keep_name;
        }
}

}  // namespace indro
