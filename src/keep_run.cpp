// A run of the keep layout: the whole text is read (conventions come from the whole file),
// the engine's main loop reads it once as the structure pass, the columns are chosen in
// rounds over the per-line arrays until a round moves no line, and the lines are written
// through the engine's output with their new indentation.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "formatter.h"
#include "keep_resolve.h"

namespace indro {

namespace {

struct NullSink : Sink {
    bool write(const char*, long) override { return true; }
};

// The text as the engine reads it: a run of carriage returns before a line feed dropped,
// every other carriage return a line end.
std::string as_read(const std::string& raw) {
    std::string t;
    t.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size();) {
        std::size_t k = raw.find('\r', i);
        if (k == std::string::npos) k = raw.size();
        t.append(raw, i, k - i);
        if (k == raw.size()) break;
        std::size_t e = k;
        while (e < raw.size() && raw[e] == '\r') ++e;
        if (e == raw.size() || raw[e] != '\n') t.append(e - k, '\n');
        i = e;
    }
    return t;
}

// Java when the first word of the text outside comments is package, or import followed by
// a dotted name and ";".
bool looks_java(const std::string& t) {
    std::size_t i = 0, n = t.size();
    for (;;) {
        while (i < n && (t[i] == ' ' || t[i] == '\t' || t[i] == '\n' || t[i] == '\f' || t[i] == '\v')) ++i;
        if (t.compare(i, 2, "//") == 0) {
            i = t.find('\n', i);
            if (i == std::string::npos) return false;
        } else if (t.compare(i, 2, "/*") == 0) {
            i = t.find("*/", i + 2);
            if (i == std::string::npos) return false;
            i += 2;
        } else {
            break;
        }
    }
    if (t.compare(i, 8, "package ") == 0) return true;
    if (t.compare(i, 7, "import ") != 0) return false;
    std::size_t e = t.find('\n', i);
    std::string l = t.substr(i + 7, e == std::string::npos ? std::string::npos : e - i - 7);
    std::size_t dot = l.find('.'), semi = l.find(';');
    return dot != std::string::npos && semi != std::string::npos && dot < semi && l.find_first_of("<>\"") == std::string::npos;
}

// A comment line that says "clang-format off" or "on" in the forms that tool reads: exactly
// "// clang-format off" or "/* clang-format off */" alone on the line (blanks may end it).
// 1 off, 2 on, 0 neither.
int fence_marker(const Keep& pass, const KeepLine& l) {
    if (l.kind != l_comment) return 0;
    const char* p = pass.text + l.off + l.body;
    const char* e = pass.text + l.end;
    while (e > p && (e[-1] == ' ' || e[-1] == '\t' || e[-1] == '\r')) --e;
    std::size_t n = static_cast<std::size_t>(e - p);
    auto is = [&](const char* w) { return n == std::strlen(w) && std::memcmp(p, w, n) == 0; };
    if (is("// clang-format off") || is("/* clang-format off */")) return 1;
    if (is("// clang-format on") || is("/* clang-format on */")) return 2;
    return 0;
}

// A line that a backslash joins to the one above may continue a token there: it is copied as
// it stands. A block comment with code after its "*/" stays, and so does a line placed
// relative to that code: the code goes where the comment goes, and the comment where the
// code after it goes.
void hold_lines(Keep& pass) {
    for (std::size_t n = 1; n < pass.lines.size(); ++n) {
        const KeepLine& p = pass.lines[n - 1];
        KeepLine& l = pass.lines[n];
        if (p.kind == l_dir || p.kind == l_skip || l.kind == l_dir || l.kind == l_skip || l.kind == l_lit) continue;
        const char* b = pass.text + p.off;
        const char* e = pass.text + p.end;
        while (e > b && (e[-1] == ' ' || e[-1] == '\t' || e[-1] == '\f' || e[-1] == '\v')) --e;
        l.held = e > b && e[-1] == '\\';
    }
    auto hold_comment = [&](int m) {
        const KeepLine& l = pass.lines[static_cast<std::size_t>(m)];
        if (l.kind != l_cinner || l.cfirst < 0) return false;
        for (int j = l.cfirst; j <= m; ++j) pass.lines[static_cast<std::size_t>(j)].held = true;
        return true;
    };
    for (const Placing& s : pass.placings) {
        bool bad = hold_comment(s.line);
        bad = (s.stmt >= 0 && hold_comment(s.stmt)) || bad;
        for (int j = 0; j < s.cn + s.en; ++j) {
            const Cand& cd = pass.pool[static_cast<std::size_t>(j < s.cn ? s.c0 + j : s.e0 + j - s.cn)];
            if (cd.how != c_abs && cd.line >= 0) bad = hold_comment(cd.line) || bad;
        }
        if (bad) pass.lines[static_cast<std::size_t>(s.line)].held = true;
    }
    // Decision: the lines between comments "clang-format off" and "clang-format on" keep their
    // columns, as a project formatted by that tool has fenced them off (the markers move as
    // comments do; an off without an on runs to the end, as "indro-fmt off" does).
    bool fenced = false;
    for (KeepLine& l : pass.lines) {
        int m = fence_marker(pass, l);
        if (m) {
            fenced = m == 1;
            continue;
        }
        if (fenced) l.held = true;
    }
    // Where asked, a text its generator wrote flat, and says so, stays as it stands. Not by
    // default: a marked file that lost its indentation looks the same, and on real trees the
    // flat generated files are few (most generators indent).
    if (pass.set->generated && pass.generated_flat())
        for (KeepLine& l : pass.lines) l.held = true;
}

// Whether formatting the result of the rounds just run would leave it as it is, when they
// settled: the resolver still holds what the last round prepared from the columns the result
// has (the votes, the groups' columns, whether the file shows nothing), and the lines their
// holds, so learning afresh now is what the first round of a run over the result would do.
// When each code line gets the column the last round gave it, the comments get theirs as
// they did, no line moves and the result is written again byte for byte.
bool settled_on(Resolver& r, const Keep& pass, std::vector<int>& col) {
    r.learn(col, true);
    return col == pass.learned;
}

}  // namespace

// Each line of to must hold what the same line of from holds after its leading white space,
// less blanks and tabs at its end: then every token, comment, literal and directive stands
// on the same line, in the same order, each byte moved by the change of its line's leading
// white space, and nothing the structure pass reads has changed (it reads a line's leading
// white space only for where the line's text begins and its column). The lines' places and
// the bytes kept in the arrays move with their lines; the rest stays.
bool Keep::carry(const char* from, const char* to, std::size_t to_size) {
    std::vector<int>& shift = carry_shift;
    shift.resize(lines.size());
    std::size_t p = 0, n = 0;
    for (; p < to_size && n < lines.size(); ++n) {
        const KeepLine& l = lines[n];
        const void* e = std::memchr(to + p, '\n', to_size - p);
        std::size_t q = e ? static_cast<std::size_t>(static_cast<const char*>(e) - to) : to_size;
        std::size_t b = p;
        while (b < q && is_space(to[b])) ++b;
        std::size_t len = q - b, was = static_cast<std::size_t>(l.end - l.off - l.body);
        const char* old = from + l.off + l.body;
        if (len > was || std::memcmp(old, to + b, len) != 0) return false;
        for (std::size_t i = len; i < was; ++i)
            if (old[i] != ' ' && old[i] != '\t') return false;
        shift[n] = static_cast<int>(b - p) - l.body;
        p = e ? q + 1 : to_size;
    }
    if (p < to_size || n < lines.size()) return false;
    // The texts agree: the arrays move over.
    p = 0;
    for (n = 0; n < lines.size(); ++n) {
        KeepLine& l = lines[n];
        const void* e = std::memchr(to + p, '\n', to_size - p);
        std::size_t q = e ? static_cast<std::size_t>(static_cast<const char*>(e) - to) : to_size;
        l.start(to, p, q, set->tab_width);
        l.held = false;
        if (l.trail >= 0) l.trail += shift[n];
        if (l.after_eq >= 0) l.after_eq += shift[n];
        if (l.kind == l_cinner && l.cfirst >= 0) l.cbyte += shift[static_cast<std::size_t>(l.cfirst)];
        p = e ? q + 1 : to_size;
    }
    for (Cand& c : pool)
        if (c.how == c_tok && c.line >= 0) c.k += shift[static_cast<std::size_t>(c.line)];
    text = to;
    size = to_size;
    carried = true;
    return true;
}

// Reads the source to its end; false, with the outcome set, when it fails.
bool Formatter::keep_read(Source& src, std::string& raw) {
    char buf[1 << 16];
    for (;;) {
        long n = src.read(buf, sizeof buf);
        if (n < 0) {
            verdict.outcome.status = Status::read_error;
            return false;
        }
        if (n == 0) return true;
        raw.append(buf, static_cast<std::size_t>(n));
    }
}

// Goes on reading at offset to, past text that the keep layout has taken whole.
void Formatter::keep_skip(long long to) {
    while (in.offset() < to) {
        if (getchr() == eof_mark) {
            in.push(eof_mark);
            break;
        }
    }
    line.clear();
}

Formatter::Formatter() = default;
Formatter::~Formatter() = default;

Outcome Formatter::keep_run(Source& src, Sink& dst) {
    verdict = {};
    std::string& raw = keep_raw;
    raw.clear();
    if (!keep_read(src, raw)) return verdict.outcome;
    // Decision: a byte 26 ends the text only when nothing but further bytes 26 follow it, as
    // in the other layouts; otherwise the run is refused and nothing is written.
    std::size_t z = raw.find('\x1a');
    if (z != std::string::npos) {
        if (raw.find_first_not_of('\x1a', z) != std::string::npos) {
            verdict.outcome.status = Status::stray_eof;
            verdict.outcome.offset = static_cast<long long>(z);
            return verdict.outcome;
        }
        raw.resize(z);
    }
    // Text without carriage returns is read as it stands.
    if (raw.find('\r') != std::string::npos) raw = as_read(raw);
    // Decision: the result must be a fixed point. The rounds make it one nearly always; where
    // formatting it again would still change it (text that does not balance, mostly), it is
    // formatted again, up to three more times. A text the layout leaves as it is costs no
    // second run.
    // The run that checks a changed result does not read the result again: the structure
    // pass over it would find what it found in the text, each line's bytes moved with the
    // line (Keep::carry checks that the two texts differ only so). Where the rounds settled
    // (the last one moved no line), the result's columns are those that round read and
    // wrote: learning afresh from them is all that is left of the check, and when it gives
    // each code line the column that round gave it, the comments follow as they did, no
    // line moves, and the result is written as it stands (settled_on()).
    std::string once, again;
    keep_once(raw, once);
    for (int k = 0; k < 3 && once != raw; ++k) {
        // Where the language is guessed from the text, the result may read as the other
        // language (a blank that ended "package " is gone): it is formatted again in full.
        // So with an indent width learned from the text.
        bool same = (!keep_set.guess || looks_java(once) == keep_used.java) &&
                    (keep_set.indent > 0 || learn_indent(once.data(), once.size(), keep_used.tab_width) == keep_used.indent);
        if (same && keep_pass->settled && settled_on(*keep_resolver, *keep_pass, keep_col)) {
#ifndef NDEBUG
            // Debug builds (the sanitizers' test run) read the result again as well.
            std::string full;
            keep_once(once, full);
            if (full != once) std::abort();
#endif
            break;
        }
        bool carried = same && keep_pass->carry(raw.data(), once.data(), once.size());
        keep_once(once, again);
#ifndef NDEBUG
        if (carried) {
            std::string full;
            keep_once(once, full);
            if (full != again) std::abort();
        }
#else
        (void)carried;
#endif
        if (again == once) break;
        raw.swap(once);
        once.swap(again);
    }
    out.start(dst, false, verdict);
    out.put(once.data(), once.size());
    out.drain(true);
    return verdict.outcome;
}

// One run of the layout over text (without carriage returns) into result.
void Formatter::keep_once(const std::string& text, std::string& result) {
    // The structure pass: the engine's cases over the text, writing nothing.
    if (!keep_pass) {
        keep_pass.reset(new Keep);
        keep_resolver.reset(new Resolver(*keep_pass));
    }
    Keep& pass = *keep_pass;
    Resolver& r = *keep_resolver;
    if (pass.carried) {
        // The groups and dependencies are those of the text before.
        pass.carried = false;
    } else {
        r.begin();
        KeepSettings& set = keep_used;
        set = keep_set;
        if (set.guess) set.java = looks_java(text);
        if (set.indent <= 0) set.indent = learn_indent(text.data(), text.size(), set.tab_width);
        pass.start(text.data(), text.size(), set);
        state() = {};
        line.clear();
        MemorySource from(text);
        NullSink none;
        Verdict quiet;
        in.start(from, plain_runs, false, line, quiet);
        out.start(none, false, quiet);
        keep = &pass;
        main_loop();
        keep = nullptr;
        pass.finish();
        line.clear();
    }
    hold_lines(pass);

    // Rounds over the arrays: each reads the columns the round before wrote.
    std::vector<int>& col = keep_col;
    std::vector<char>& moved = keep_moved;
    moved.assign(pass.lines.size(), 0);
    const std::vector<char>* frozen = nullptr;
    if (keep_movable) {
        keep_frozen.assign(pass.lines.size(), 1);
        for (std::size_t n = 0; n < pass.lines.size() && n < keep_movable->size(); ++n)
            keep_frozen[n] = !(*keep_movable)[n];
        frozen = &keep_frozen;
    }
    pass.settled = false;
    for (int pass_no = 0; pass_no < 3; ++pass_no) {
        bool any = true;
        for (int round = 0; round < 4 && any; ++round) {
            r.prepare(frozen, round > 0 || pass_no > 0);
            r.learn(col, round == 0);
            pass.learned = col;
            r.comments(col);
            any = false;
            for (std::size_t n = 0; n < pass.lines.size(); ++n) {
                KeepLine& l = pass.lines[n];
                if (col[n] < 0 || col[n] == l.col || l.held) continue;
                any = true;
                l.col = col[n];
                moved[n] = 1;
            }
        }
        // A result that shows nothing (its lines put at column 0) would get the defaults when
        // formatted again, and one that shows something (the defaults put it there) would be
        // learned from: it is resolved again as it now looks.
        bool now = r.shows_nothing();
        if (now == r.stripped) {
            pass.settled = !any;
            break;
        }
        r.stripped = now;
    }
    StringSink into;
    into.text.reserve(text.size() + text.size() / 8 + 64);
    Verdict mine;
    out.start(into, false, mine);
    keep_write(pass, moved);
    out.drain(true);
    result.swap(into.text);
}

// Writes each line: a moved one with its new indentation, blanks, or tabs and blanks; the
// others with their own; code and comment lines without the blanks that end them (unless a
// backslash or a literal's text stands there); literals, directives and skipped groups as
// they stand.
void Formatter::keep_write(const Keep& pass, const std::vector<char>& moved) {
    const char* t = pass.text;
    int tw = pass.set->tab_width;
    for (std::size_t n = 0; n < pass.lines.size(); ++n) {
        const KeepLine& l = pass.lines[n];
        const char* b = t + l.off;
        const char* e = t + l.end;
        bool has_end = static_cast<std::size_t>(l.end) < pass.size;
        if (l.kind == l_lit || l.kind == l_dir || l.kind == l_skip) {
            out.put(b, static_cast<std::size_t>(e - b) + has_end);
            continue;
        }
        const char* body = b + l.body;
        const char* z = e;
        if (!l.lit_end) {
            while (z > body && (z[-1] == ' ' || z[-1] == '\t')) --z;
            if (z > body && z[-1] == '\\') z = e;
        }
        if (l.kind == l_blank || z == body) {
            // Nothing but white space: only form feeds and vertical tabs stay.
            for (const char* p = b; p < e; ++p)
                if (*p == '\f' || *p == '\v') out.put(*p);
        } else if (l.held || (!moved[n] && l.spaces)) {
            out.put(b, static_cast<std::size_t>(body - b));
        } else {
            for (const char* p = b; p < body; ++p)
                if (*p == '\f' || *p == '\v') out.put(*p);
            std::size_t width = static_cast<std::size_t>(l.col);
            if (pass.set->tabs) {
                out.fill('\t', width / static_cast<std::size_t>(tw));
                width %= static_cast<std::size_t>(tw);
            }
            out.fill(' ', width);
        }
        out.put(body, static_cast<std::size_t>(z - body));
        if (has_end) out.put('\n');
    }
}

}  // namespace indro
