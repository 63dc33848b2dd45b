// Patterns in the syntax of gitignore, and their use by a walk: which ignore files apply
// to a path, and in which order they decide. Pure functions over text: the files are
// read by the caller's reader.
#include "ignore.h"

#include <cctype>
#include <cstring>
#include <utility>

namespace indro_fmt {

const char ignore_file[] = ".indro-fmt-ignore";

namespace {

// The characters that end a directory named on the command line, as the walk joins it.
#ifdef _WIN32
const char separators[] = "/\\";
#else
const char separators[] = "/";
#endif


const std::size_t npos = std::string::npos;

unsigned char lower(unsigned char ch) { return ch >= 'A' && ch <= 'Z' ? static_cast<unsigned char>(ch + 32) : ch; }
unsigned char upper(unsigned char ch) { return ch >= 'a' && ch <= 'z' ? static_cast<unsigned char>(ch - 32) : ch; }

bool same(unsigned char a, unsigned char b, bool fold) { return a == b || (fold && lower(a) == lower(b)); }

// How a match ended: a match, none from here, or none for this or any later start of
// the star that called it (so that star and, for abort_all, every star before it can
// stop trying).
enum Match { no, yes, abort_all, abort_to_starstar };

// Whether ch belongs to the class named between "[:" and ":]"; -1 for an unknown name.
int in_class(const std::string& name, unsigned char ch) {
    int c = ch;
    if (name == "alnum") return std::isalnum(c) != 0;
    if (name == "alpha") return std::isalpha(c) != 0;
    if (name == "blank") return ch == ' ' || ch == '\t';
    if (name == "cntrl") return std::iscntrl(c) != 0;
    if (name == "digit") return std::isdigit(c) != 0;
    if (name == "graph") return std::isgraph(c) != 0;
    if (name == "lower") return std::islower(c) != 0;
    if (name == "print") return std::isprint(c) != 0;
    if (name == "punct") return std::ispunct(c) != 0;
    if (name == "space") return std::isspace(c) != 0;
    if (name == "upper") return std::isupper(c) != 0;
    if (name == "xdigit") return std::isxdigit(c) != 0;
    return -1;
}

// Reads the set that starts at g[i], just after its "[", and tells whether ch is in it.
// Returns the position just after its "]", or npos when the set is not closed or names
// an unknown class (the pattern then matches nothing).
std::size_t bracket(const std::string& g, std::size_t i, unsigned char ch, bool& hit) {
    bool negated = i < g.size() && (g[i] == '!' || g[i] == '^');
    if (negated) ++i;
    hit = false;
    for (bool first = true; i < g.size(); first = false) {
        unsigned char lo = static_cast<unsigned char>(g[i]);
        if (lo == ']' && !first) {
            if (negated) hit = !hit;
            return i + 1;
        }
        if (lo == '[' && i + 1 < g.size() && g[i + 1] == ':') {
            std::size_t end = g.find(":]", i + 2);
            if (end == npos) return npos;
            int in = in_class(g.substr(i + 2, end - i - 2), ch);
            if (in < 0) return npos;
            hit = hit || in;
            i = end + 2;
            continue;
        }
        if (lo == '\\' && ++i == g.size()) return npos;
        lo = static_cast<unsigned char>(g[i++]);
        unsigned char hi = lo;
        if (i + 1 < g.size() && g[i] == '-' && g[i + 1] != ']') {
            i += 1;
            if (g[i] == '\\' && ++i == g.size()) return npos;
            hi = static_cast<unsigned char>(g[i++]);
        }
        hit = hit || (lo <= ch && ch <= hi);
    }
    return npos;
}

// Matches g from gi against t from ti.
Match wild(const std::string& g, std::size_t gi, const std::string& t, std::size_t ti, bool fold) {
    for (; gi < g.size(); ++gi, ++ti) {
        unsigned char gc = static_cast<unsigned char>(g[gi]);
        if (ti == t.size() && gc != '*') return abort_all;
        unsigned char tc = ti < t.size() ? static_cast<unsigned char>(t[ti]) : 0;
        switch (gc) {
        case '\\':
            // A backslash that ends the pattern quotes nothing: the pattern matches nothing.
            if (++gi == g.size()) return abort_all;
            if (!same(static_cast<unsigned char>(g[gi]), tc, fold)) return no;
            break;
        case '?':
            if (tc == '/') return no;
            break;
        case '[': {
            bool hit = false;
            std::size_t end = bracket(g, gi + 1, tc, hit);
            if (end == npos) return abort_all;
            if (fold && !hit && lower(tc) != upper(tc)) bracket(g, gi + 1, tc == lower(tc) ? upper(tc) : lower(tc), hit);
            if (!hit || tc == '/') return no;
            gi = end - 1;
            break;
        }
        case '*': {
            std::size_t star = gi;
            bool slash = false;  // this star may match "/" as well
            while (gi + 1 < g.size() && g[gi + 1] == '*') ++gi;
            // Two or more stars stand for directories only as a whole name of the pattern.
            if (gi > star && (star == 0 || g[star - 1] == '/') && (gi + 1 == g.size() || g[gi + 1] == '/')) {
                // "**/" first stands for no directory at all.
                if (gi + 1 < g.size() && wild(g, gi + 2, t, ti, fold) == yes) return yes;
                slash = true;
            }
            if (++gi == g.size()) return slash || t.find('/', ti) == npos ? yes : no;
            if (!slash && g[gi] == '/') {
                // One star before a "/" takes the rest of this name of the path.
                std::size_t end = t.find('/', ti);
                if (end == npos) return no;
                ti = end;
                break;
            }
            // What follows the stars needs a character, so the end of t ends the search.
            for (; ti < t.size(); ++ti) {
                Match m = wild(g, gi, t, ti, fold);
                if (m != no) {
                    if (!slash || m != abort_to_starstar) return m;
                } else if (!slash && t[ti] == '/') {
                    return abort_to_starstar;
                }
            }
            return abort_all;
        }
        default:
            if (!same(gc, tc, fold)) return no;
        }
    }
    return ti == t.size() ? yes : no;
}

}  // namespace

bool glob_match(const std::string& glob, const std::string& path, bool fold) {
    return wild(glob, 0, path, 0, fold) == yes;
}

bool read_pattern(const std::string& text, const std::string& base, bool line, Pattern& p) {
    std::string s = text;
    if (line) {
        if (!s.empty() && s.back() == '\r') s.pop_back();
        if (!s.empty() && s[0] == '#') return false;
        std::size_t end = s.size();
        while (end > 0 && s[end - 1] == ' ') {
            std::size_t quotes = 0;
            while (end - 1 > quotes && s[end - 2 - quotes] == '\\') ++quotes;
            if (quotes % 2 == 1) break;
            --end;
        }
        s.resize(end);
    }
    p = Pattern();
    p.base = base;
    if (!s.empty() && s[0] == '!') {
        p.negated = true;
        s.erase(0, 1);
    }
    if (!s.empty() && s.back() == '/') {
        p.dir_only = true;
        s.pop_back();
    }
    p.anchored = s.find('/') != npos;
    if (!s.empty() && s[0] == '/') s.erase(0, 1);
    p.glob = s;
    return !s.empty();
}

void read_patterns(const std::string& text, const std::string& base, std::vector<Pattern>& out) {
    std::size_t at = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;  // a byte-order mark
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == npos) end = text.size();
        Pattern p;
        if (read_pattern(text.substr(at, end - at), base, true, p)) out.push_back(p);
        at = end + 1;
    }
}

Verdict judge(const std::vector<Pattern>& ps, const std::string& path, bool dir, bool fold) {
    std::size_t slash = path.rfind('/');
    std::string name = slash == npos ? path : path.substr(slash + 1);
    for (auto it = ps.rbegin(); it != ps.rend(); ++it) {
        if (it->dir_only && !dir) continue;
        if (path.size() <= it->base.size() || path.compare(0, it->base.size(), it->base) != 0) continue;
        if (glob_match(it->glob, it->anchored ? path.substr(it->base.size()) : name, fold))
            return it->negated ? Verdict::taken : Verdict::excluded;
    }
    return Verdict::none;
}

bool version_control_dir(const std::string& name, bool fold) {
    for (const char* v : {"CVS", "RCS", "SCCS", "_darcs"}) {
        std::size_t n = std::strlen(v);
        bool hit = name.size() == n;
        for (std::size_t i = 0; hit && i < n; ++i) hit = same(static_cast<unsigned char>(name[i]), static_cast<unsigned char>(v[i]), fold);
        if (hit) return true;
    }
    return false;
}

// Decision: in the DOS-family build, where names ignore case, so do the patterns (as
// git's do there), so that Vendor/ passes over a directory shown as vendor.
#ifdef _WIN32
const bool fold_names = true;
#else
const bool fold_names = false;
#endif

Excluder::Excluder(const std::vector<std::string>& patterns, Reader reader, bool fold_case)
    : read(std::move(reader)), fold(fold_case) {
    for (const std::string& s : patterns) {
        Pattern p;
        if (read_pattern(s, "", false, p)) excludes.push_back(p);
    }
}

void Excluder::start(const std::string& root) {
    head = root.empty() || std::strchr(separators, root.back()) ? root : root + "/";
    levels.assign(1, Level());
    read_patterns(read(head + ignore_file), "", levels[0].ps);
}

bool Excluder::skip(const std::string& path, bool dir) {
    if (path.size() <= head.size() || path.compare(0, head.size(), head) != 0) return false;
    std::string rel = path.substr(head.size());
    std::size_t slash = rel.rfind('/');
    std::string at = slash == npos ? std::string() : rel.substr(0, slash + 1);  // its directory below the root
    if (dir && version_control_dir(rel.substr(at.size()), fold)) return true;
    // The walk goes depth first: leave the directories it has left, and read the ignore
    // files of those it has entered since.
    while (levels.size() > 1 && at.compare(0, levels.back().dir.size(), levels.back().dir) != 0) levels.pop_back();
    while (levels.back().dir != at) {
        Level l;
        l.dir = at.substr(0, at.find('/', levels.back().dir.size()) + 1);
        read_patterns(read(head + l.dir + ignore_file), l.dir, l.ps);
        levels.push_back(std::move(l));
    }
    Verdict v = judge(excludes, rel, dir, fold);
    for (auto it = levels.rbegin(); v == Verdict::none && it != levels.rend(); ++it) v = judge(it->ps, rel, dir, fold);
    return v == Verdict::excluded;
}

}  // namespace indro_fmt
