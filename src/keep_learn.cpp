// The keep layout's conventions, learned: for each family of candidates, the name under
// which the most code lines keep their column. Each name is tried against the base
// resolution: only the lines it can change are resolved again (the groups that carry the
// family, then what depends on a line that moved), in line order, so that a trial gives
// exactly the columns a whole resolution would; a trial that can no longer win stops.
#include <algorithm>
#include <climits>
#include <cstring>

#include "keep_resolve.h"

namespace indro {

// The indent width the text shows: the step from a line that ends with "{" to the line after
// it that it most often takes, 2 to 8 columns (a step of one is an access label's, of none a
// namespace body's); a comment line after the "{" counts as the body. Directives, the inner
// lines of comments and "}" show no step. Where no such step is seen, the step most often
// seen from one line of code to the next; where none, 4.
int learn_indent(const char* text, std::size_t size, int tab_width) {
    int steps[9] = {}, any[9] = {};
    int open_col = -1;  // the column of the line above when it ends with "{", else -1
    int last_col = -1;  // the column of the last line of code
    std::size_t p = 0;
    while (p < size) {
        const void* nl = std::memchr(text + p, '\n', size - p);
        std::size_t e = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - text) : size;
        std::size_t b = p;
        int c = 0;
        for (; b < e && (text[b] == ' ' || text[b] == '\t'); ++b) c += text[b] == ' ' ? 1 : tab_width - c % tab_width;
        std::size_t z = e;
        while (z > b && (text[z - 1] == ' ' || text[z - 1] == '\t' || text[z - 1] == '\r')) --z;
        p = nl ? e + 1 : size;
        if (z == b) continue;
        char ch = text[b];
        bool comment = ch == '/' && b + 1 < z && (text[b + 1] == '/' || text[b + 1] == '*');
        bool plain = !comment && ch != '*' && ch != '#';
        if (open_col >= 0 && ch != '}' && ch != '*' && ch != '#' && c - open_col >= 2 && c - open_col <= 8)
            steps[c - open_col] += 1;
        if (plain && last_col >= 0 && c - last_col >= 2 && c - last_col <= 8) any[c - last_col] += 1;
        if (plain) last_col = c;
        open_col = text[z - 1] == '{' && plain ? c : -1;
    }
    int best = 0;
    for (int d = 2; d <= 8; ++d)
        if (steps[d] > steps[best]) best = d;
    if (!best)
        for (int d = 2; d <= 8; ++d)
            if (any[d] > any[best]) best = d;
    return best ? best : 4;
}

// For each line, the placings that read it: a candidate, an extra or a wrapped line's statement
// refers to it, or a group's choice counts a member that refers to it (the group's first
// member, when the line comes before it). For each family, the first members of the groups
// whose choice it can change.
void Resolver::index_deps() {
    std::size_t nl = k.lines.size(), ns = k.placings.size();
    std::vector<std::pair<int, int>> pairs;  // (line, placing)
    pairs.reserve(ns * 3);
    std::vector<int> last_dep(static_cast<std::size_t>(k.group_count), -1);
    std::vector<std::pair<int, int>> fams;   // (family, first member)
    for (std::size_t i = 0; i < ns; ++i) {
        const Placing& s = k.placings[i];
        std::size_t g = static_cast<std::size_t>(s.group);
        int first = g_members[static_cast<std::size_t>(g_first[g])];
        int first_line = k.placings[static_cast<std::size_t>(first)].line;
        int seen[16];
        int n_seen = 0;
        auto add = [&](int line) {
            for (int j = 0; j < n_seen; ++j)
                if (seen[j] == line) return;
            if (n_seen < 16) seen[n_seen++] = line;
            pairs.emplace_back(line, static_cast<int>(i));
            if (first != static_cast<int>(i) && line < first_line && last_dep[g] != line) {
                last_dep[g] = line;
                pairs.emplace_back(line, first);
            }
        };
        for (int j = 0; j < s.cn + s.en; ++j) {
            const Cand& c = k.pool[static_cast<std::size_t>(j < s.cn ? s.c0 + j : s.e0 + j - s.cn)];
            if (c.how != c_abs && c.line >= 0 && c.line < s.line) add(c.line);
        }
        if (s.stmt >= 0) add(s.stmt);
        if (first == static_cast<int>(i)) {
            bool has[fam_count] = {};
            for (int j = 0; j < s.cn; ++j) {
                unsigned char f = family_of[k.pool[static_cast<std::size_t>(s.c0 + j)].name];
                if (f != fam_none && !has[f]) has[f] = true, fams.emplace_back(f, static_cast<int>(i));
            }
        }
    }
    // By line, then by family, each in the order found (a counting sort).
    dep_first.assign(nl + 1, 0);
    for (const auto& p : pairs) dep_first[static_cast<std::size_t>(p.first) + 1] += 1;
    for (std::size_t n = 0; n < nl; ++n) dep_first[n + 1] += dep_first[n];
    dep_list.resize(pairs.size());
    std::vector<int> fill(dep_first.begin(), dep_first.end() - 1);
    for (const auto& p : pairs) dep_list[static_cast<std::size_t>(fill[static_cast<std::size_t>(p.first)]++)] = p.second;
    fam_first.assign(fam_count + 1, 0);
    for (const auto& p : fams) fam_first[static_cast<std::size_t>(p.first) + 1] += 1;
    for (int f = 0; f < fam_count; ++f) fam_first[static_cast<std::size_t>(f) + 1] += fam_first[static_cast<std::size_t>(f)];
    fam_list.resize(fams.size());
    std::vector<int> ff(fam_first.begin(), fam_first.end() - 1);
    for (const auto& p : fams) fam_list[static_cast<std::size_t>(ff[static_cast<std::size_t>(p.first)]++)] = p.second;
    queued.assign(ns, 0);
    recount.assign(ns, 0);
}

// By offset from their statement: the wrapped lines of the base that add to the kept ones,
// and those whose column hangs on how many were kept before them.
void Resolver::index_cont() {
    std::vector<std::pair<int, int>> pos;
    for (std::size_t i = 0; i < contrib.size(); ++i)
        if (contrib[i] > 0) pos.emplace_back(contrib[i], static_cast<int>(i));
    std::sort(pos.begin(), pos.end());
    std::sort(sens_tmp.begin(), sens_tmp.end());
    auto csr = [&](const std::vector<std::pair<int, int>>& p, std::vector<int>& first, std::vector<int>& list) {
        std::size_t top = p.empty() ? 0 : static_cast<std::size_t>(p.back().first);
        first.assign(top + 2, 0);
        list.resize(p.size());
        for (std::size_t j = 0; j < p.size(); ++j) {
            first[static_cast<std::size_t>(p[j].first) + 1] += 1;
            list[j] = p[j].second;
        }
        for (std::size_t o = 0; o + 1 < first.size(); ++o) first[o + 1] += first[o];
    };
    csr(pos, pos_first, pos_list);
    csr(sens_tmp, sens_first, sens_list);
}

void Resolver::push(int i) {
    if (queued[static_cast<std::size_t>(i)] == stamp) return;
    queued[static_cast<std::size_t>(i)] = stamp;
    heap.push_back(i);
    std::push_heap(heap.begin(), heap.end(), std::greater<int>());
}

void Resolver::push_members(int g, int after) {
    for (int m = g_first[static_cast<std::size_t>(g)]; m < g_first[static_cast<std::size_t>(g) + 1]; ++m)
        if (g_members[static_cast<std::size_t>(m)] > after) push(g_members[static_cast<std::size_t>(m)]);
}

// How many wrapped lines before placing i were kept at offset o, in the trial.
int Resolver::cont_seen_before(int o, int i) const {
    int n = 0;
    std::size_t u = static_cast<std::size_t>(o);
    if (u + 1 < pos_first.size()) {
        auto b = pos_list.begin() + pos_first[u], e = pos_list.begin() + pos_first[u + 1];
        n = static_cast<int>(std::lower_bound(b, e, i) - b);
    }
    for (const auto& m : mods)
        if (m.first == o) {
            int placing = m.second > 0 ? m.second - 1 : -m.second - 1;
            if (placing < i) n += m.second > 0 ? 1 : -1;
        }
    return n;
}

// Placing i now adds to offset o (or to none, -1): the wrapped lines after it whose column
// hangs on the offsets it left and joined are looked at again.
void Resolver::set_contrib(int i, int o) {
    int was = contrib[static_cast<std::size_t>(i)];
    undo_contrib.emplace_back(i, was);
    contrib[static_cast<std::size_t>(i)] = o;
    for (int off : {was, o}) {
        if (off <= 0) continue;
        mods.emplace_back(off, off == o ? i + 1 : -(i + 1));
        std::size_t u = static_cast<std::size_t>(off);
        if (u + 1 >= sens_first.size()) continue;
        for (int j = sens_first[u]; j < sens_first[u + 1]; ++j)
            if (sens_list[static_cast<std::size_t>(j)] > i) push(sens_list[static_cast<std::size_t>(j)]);
    }
}

// The force in place against the base: the gain in kept lines, or INT_MIN once it can no
// longer exceed need. Everything is put back as the base had it.
int Resolver::trial(int family, int need) {
    if (!deps_indexed) {
        index_deps();
        deps_indexed = true;
    }
    ++stamp;
    heap.clear();
    undo_out.clear();
    undo_chosen.clear();
    undo_contrib.clear();
    mods.clear();
    int net = 0;
    for (int j = fam_first[static_cast<std::size_t>(family)]; j < fam_first[static_cast<std::size_t>(family) + 1]; ++j)
        push(fam_list[static_cast<std::size_t>(j)]);
    while (!heap.empty()) {
        std::pop_heap(heap.begin(), heap.end(), std::greater<int>());
        int i = heap.back();
        heap.pop_back();
        int n = k.placings[static_cast<std::size_t>(i)].line;
        bool was = out[static_cast<std::size_t>(n)] == col(n);
        if (eval(i, true)) {
            if (scored[static_cast<std::size_t>(i)]) net += (out[static_cast<std::size_t>(n)] == col(n)) - was;
            for (int d = dep_first[static_cast<std::size_t>(n)]; d < dep_first[static_cast<std::size_t>(n) + 1]; ++d) {
                int j = dep_list[static_cast<std::size_t>(d)];
                recount[static_cast<std::size_t>(j)] = stamp;
                push(j);
            }
        }
        // Only lines the base did not keep can still be won.
        if (net + lost_after[static_cast<std::size_t>(i) + 1] <= need) {
            net = INT_MIN;
            break;
        }
    }
    for (std::size_t j = undo_out.size(); j-- > 0;) out[static_cast<std::size_t>(undo_out[j].first)] = undo_out[j].second;
    for (std::size_t j = undo_chosen.size(); j-- > 0;)
        chosen[static_cast<std::size_t>(undo_chosen[j].first)] = undo_chosen[j].second;
    for (std::size_t j = undo_contrib.size(); j-- > 0;)
        contrib[static_cast<std::size_t>(undo_contrib[j].first)] = undo_contrib[j].second;
    return net;
}

// For each family the file exercises, in a fixed order and twice over: the name under which
// the most code lines keep their column, strictly more than under the conventions so far. A
// family set is not learned; a file that shows nothing learns nothing. The conventions are
// learned as if every line could move (a frozen line would count as kept under each of
// them), then the lines are resolved with the frozen ones held.
void Resolver::learn(std::vector<int>& result, bool fresh) {
    if (!fresh) {
        resolve_all();
        result = out;
        return;
    }
    const std::vector<char>* held = frozen;
    frozen = nullptr;
    for (int f = 0; f < fam_count; ++f) force[f] = k.set->force[f];
    resolve_all();
    // A family tried again with no win since its last trial meets the same base and the
    // same force, so it wins nothing again, nor does any after it: the learning ends there.
    int last_win = -fam_count - 1;
    if (!stripped)
        for (int round = 0; round < 2; ++round)
            for (int f = 0; f < fam_count; ++f) {
                int at = round * fam_count + f;
                if (round > 0 && at - last_win > fam_count) break;
                if (!present[f] || k.set->force[f] >= 0) continue;
                signed char was = force[f];
                int win = -1, gain = 0;
                for (int nm = family_names[f].first; nm < family_names[f].end; ++nm) {
                    // A name gains at most the lines the base does not keep.
                    if (lost_after[0] <= gain) break;
                    if (nm == was) continue;
                    force[f] = static_cast<signed char>(nm);
                    int g = trial(f, gain);
                    if (g > gain) gain = g, win = nm;
                }
                force[f] = win >= 0 ? static_cast<signed char>(win) : was;
                if (win >= 0) last_win = at;
                if (win >= 0) resolve_all();
            }
    frozen = held;
    if (frozen) resolve_all();
    result = out;
}

}  // namespace indro
