// Files are found first, formatted by a pool of workers, and reported in the order they
// were named, so that the output never depends on -j. The worker whose file is next
// writes its output at once; the others hold theirs, up to a bound, and then wait.
#include "run.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <set>
#include <thread>

#include "diff.h"
#include "files.h"
#include "format.h"
#include "ignore.h"

namespace indro_fmt {

namespace {

// Output held for files whose turn has not come, all files together.
const std::size_t held_bound = std::size_t(16) << 20;

struct Job {
    std::string path;         // the name as given or as found under a directory
    std::string error;        // set when finding the file already failed
};

struct Result {
    std::string out;          // output held for standard output until the file's turn
    std::string err;          // for standard error
    bool failed = false;      // the file could not be formatted or replaced
    bool changed = false;     // the formatted text differs from the file
    bool done = false;        // the worker has finished with the file
};

bool has_ext(const std::string& path, const std::vector<std::string>& exts) {
    std::string name = path.substr(path.rfind('/') + 1);
    for (const std::string& e : exts)
        if (name.size() > e.size() && name.compare(name.size() - e.size(), e.size(), e) == 0) return true;
    return false;
}

// The name as a list of names or a message shows it.
// Decision: as it is, unless a control character in it (a line end above all) or a
// leading quote would make the list ambiguous; then quoted as diff headers quote it.
std::string listed(const std::string& path) {
    bool plain = path.empty() || path[0] != '"';
    for (unsigned char ch : path)
        if (ch < ' ' || ch == 127) plain = false;
    return plain ? path : quote_name(path);
}

std::string shown(const std::string& path) { return path == "-" ? "standard input" : listed(path); }

void fail(Result& r, const std::string& path, const std::string& why) {
    r.failed = true;
    r.err = "indro-fmt: " + shown(path) + ": " + why + "\n";
}

// Follows whether what the engine writes equals what it read, holding only the part of
// either side that the other has not reached yet.
struct Match {
    std::string a, b;           // bytes read and bytes written, not yet compared from ai, bi
    std::size_t ai = 0, bi = 0;
    long long same = 0;         // bytes found equal so far
    bool differ = false;        // a difference was found

    void read(const char* p, std::size_t n) {
        if (differ) return;
        a.append(p, n);
        step();
    }
    void wrote(const char* p, std::size_t n) {
        if (differ) return;
        b.append(p, n);
        step();
    }
    bool equal() const { return !differ && ai == a.size() && bi == b.size(); }
    void step() {
        std::size_t n = std::min(a.size() - ai, b.size() - bi);
        auto d = std::mismatch(a.begin() + static_cast<long>(ai), a.begin() + static_cast<long>(ai + n),
                               b.begin() + static_cast<long>(bi));
        std::size_t k = static_cast<std::size_t>(d.first - (a.begin() + static_cast<long>(ai)));
        same += static_cast<long long>(k);
        ai += k;
        bi += k;
        if (k < n) differ = true;
        trim(a, ai);
        trim(b, bi);
    }
    static void trim(std::string& s, std::size_t& i) {
        if (i == s.size()) s.clear(), i = 0;
        else if (i > (1u << 16) && i > s.size() / 2) s.erase(0, i), i = 0;
    }
};

// A file or standard input as the engine's source; keeps the reason of a failed read.
struct Input : indro::Source {
    Target* t = nullptr;      // null: standard input
    Match* match = nullptr;   // when given, sees every byte read
    std::string why;
    long read(char* buf, long n) override {
        long k = t ? read_target(*t, buf, n, why) : read_stdin(buf, n, why);
        if (k > 0 && match) match->read(buf, static_cast<std::size_t>(k));
        return k;
    }
};

// --check: stops the engine at the first byte that differs.
struct CheckSink : indro::Sink {
    Match& match;
    explicit CheckSink(Match& m) : match(m) {}
    bool write(const char* buf, long n) override {
        match.wrote(buf, static_cast<std::size_t>(n));
        return !match.differ;
    }
};

// -w: the result goes to a temporary file from its first difference on; while it equals
// the file, nothing is written (the file's own bytes are copied when it starts to differ).
struct RewriteSink : indro::Sink {
    Target& t;
    Match& match;
    Scratch s;
    int slot;
    bool started = false;
    bool failed = false;
    std::string why;
    RewriteSink(Target& target, Match& m, int worker) : t(target), match(m), slot(worker) {}
    ~RewriteSink() override { drop_scratch(t, s); }

    bool write(const char* buf, long n) override {
        if (failed) return false;
        if (started) return put(buf, static_cast<std::size_t>(n));
        match.wrote(buf, static_cast<std::size_t>(n));
        return !match.differ || start();
    }
    bool put(const char* p, std::size_t n) {
        if (!write_scratch(s, p, n, why)) failed = true;
        return !failed;
    }
    // Starts the temporary file: the bytes found equal, then what is held of the result.
    bool start() {
        started = true;
        if (!begin_scratch(t, slot, s, why) || !copy_head(t, s, match.same, why)) failed = true;
        else put(match.b.data() + match.bi, match.b.size() - match.bi);
        match.a.clear();
        match.b.clear();
        match.ai = match.bi = 0;
        return !failed;
    }
};

// Closes a target however the work on it ends.
struct Closing {
    Target& t;
    ~Closing() { close_target(t); }
};

struct Runner {
    const Options& o;
    std::vector<Job> jobs;
    std::vector<Result> results;
    std::mutex m;
    std::condition_variable cv;
    std::atomic<std::size_t> next{0};
    std::size_t turn = 0;       // the file whose output may go to standard output now
    std::size_t held = 0;       // bytes held in results for files whose turn has not come
    bool broken = false;        // standard output failed: nothing more is written to it
    std::string out_why;        // why it failed

    explicit Runner(const Options& opt) : o(opt) {}

    // Writes to standard output; false, and nothing more written, once it failed.
    bool emit(const char* p, std::size_t n) {
        std::string why;
        if (n == 0 || write_fd(1, p, n, why)) return true;
        std::lock_guard<std::mutex> g(m);
        if (!broken) out_why = why;
        broken = true;
        cv.notify_all();
        return false;
    }

    // Output of file i: written at once in its turn, else held while the bound allows,
    // else held back until its turn comes.
    bool put(std::size_t i, const char* p, std::size_t n) {
        std::unique_lock<std::mutex> g(m);
        for (;;) {
            if (broken) return false;
            if (turn == i) {
                std::string early;
                early.swap(results[i].out);
                held -= early.size();
                cv.notify_all();
                g.unlock();
                return emit(early.data(), early.size()) && emit(p, n);
            }
            if (held + n <= held_bound) {
                results[i].out.append(p, n);
                held += n;
                return true;
            }
            cv.wait(g);
        }
    }

    struct TurnSink : indro::Sink {
        Runner& run;
        std::size_t i;
        TurnSink(Runner& r, std::size_t k) : run(r), i(k) {}
        bool write(const char* buf, long n) override { return run.put(i, buf, static_cast<std::size_t>(n)); }
    };

    // Formats in into out; match, when given, sees every byte read. With --lines the
    // whole text is read first, since the lines outside the ranges come from it.
    indro::Outcome engine(Input& in, indro::Sink& out, Match* match, const std::string& path) {
        if (o.lines.empty()) {
            indro::Options e;
            indro::Outcome bad;
            if (!settings_for(o, path, e, bad)) return bad;
            in.match = match;
            return indro::format(in, out, e);
        }
        std::string text, result;
        char buf[1 << 16];
        indro::Outcome oc;
        for (long k; (k = in.read(buf, sizeof buf)) != 0;) {
            if (k < 0) {
                oc.status = indro::Status::read_error;
                return oc;
            }
            text.append(buf, static_cast<std::size_t>(k));
        }
        oc = format_text(text, o, result, path);
        if (match) match->read(text.data(), text.size());
        if (oc.status == indro::Status::done && !out.write(result.data(), static_cast<long>(result.size())))
            oc.status = indro::Status::write_error;
        return oc;
    }

    void work(std::size_t i, int slot) {
        const Job& job = jobs[i];
        Result r;
        bool skip;
        {
            std::lock_guard<std::mutex> g(m);
            skip = broken;
        }
        // Decision: a file that runs out of memory is reported as failed like any other,
        // and the others are still done.
        try {
            if (skip) {
            } else if (!job.error.empty()) {
                fail(r, job.path, job.error);
            } else if (o.mode == Mode::in_place) {
                in_place(job.path, slot, r);
            } else if (o.mode == Mode::diff) {
                diff(i, job.path, r);
            } else {
                stream(i, job.path, r);
            }
        } catch (const std::bad_alloc&) {
            fail(r, job.path, std::strerror(ENOMEM) + std::string(o.mode == Mode::in_place ? "; left unchanged" : ""));
        }
        std::lock_guard<std::mutex> g(m);
        std::string early;
        early.swap(results[i].out);
        results[i] = std::move(r);
        results[i].out.swap(early);
        results[i].done = true;
        cv.notify_all();
    }

    void in_place(const std::string& path, int slot, Result& r) {
        // Another run (or an editor) may replace the file while it is formatted: then
        // it is read again, and in the end found unchanged or formatted once more.
        for (int tries = 0; tries < 10; ++tries) {
            Target t;
            Closing closing{t};
            std::string why;
            if (!open_target(path, t, why)) return fail(r, path, why);
            if (t.links > 1 && !o.break_links)
                return fail(r, path, "has " + std::to_string(t.links) +
                                         " hard links; replacing it would split them (give --break-links to do it anyway)");
            if (!o.backup.empty() && !backup_fits(t, o.backup, why)) return fail(r, path, why + "; left unchanged");
            Match match;
            Input in;
            in.t = &t;
            RewriteSink out(t, match, slot);
            indro::Outcome oc = engine(in, out, &match, path);
            if (oc.status == indro::Status::write_error) return fail(r, path, out.why);
            if (oc.status != indro::Status::done) return fail(r, path, describe(oc, in.why) + "; left unchanged");
            if (!out.started) {
                if (match.equal()) return;
                // The result is the file cut short.
                if (!out.start()) return fail(r, path, out.why);
            }
            r.changed = true;
            switch (replace_target(t, out.s, o.backup, why)) {
            case Replaced::done: return;
            case Replaced::failed: return fail(r, path, why);
            case Replaced::stale: break;
            }
        }
        fail(r, path, "keeps being changed by something else while it is formatted; left unchanged");
    }

    // The plain mode and --check: the file streamed through the engine.
    void stream(std::size_t i, const std::string& path, Result& r) {
        Target t;
        Closing closing{t};
        std::string why;
        if (path != "-" && !open_input(path, t, why)) return fail(r, path, why);
        Input in;
        if (path != "-") in.t = &t;
        if (o.mode == Mode::print) {
            TurnSink out(*this, i);
            indro::Outcome oc = engine(in, out, nullptr, path);
            // A failed standard output is reported once, by report().
            // Decision: a file that fails while it is printed keeps what was printed of
            // it; the output streams, so that memory does not grow with the file.
            if (oc.status != indro::Status::done && oc.status != indro::Status::write_error)
                fail(r, path, describe(oc, in.why));
            return;
        }
        Match match;
        CheckSink out(match);
        indro::Outcome oc = engine(in, out, &match, path);
        if (oc.status != indro::Status::done && !match.differ) return fail(r, path, describe(oc, in.why));
        r.changed = !match.equal();
        // The rest of standard input is read, so that its writer does not meet a closed pipe.
        char buf[1 << 16];
        if (path == "-" && match.differ)
            while (in.read(buf, sizeof buf) > 0) {
            }
        if (!r.changed) return;
        std::string line = o.null_ends ? path + std::string(1, '\0') : listed(path) + "\n";
        TurnSink list(*this, i);
        list.write(line.data(), static_cast<long>(line.size()));
    }

    void diff(std::size_t i, const std::string& path, Result& r) {
        std::string text, stamp, why;
        bool ok;
        if (path == "-") {
            char buf[1 << 16];
            long k;
            while ((k = read_stdin(buf, sizeof buf, why)) > 0) text.append(buf, static_cast<std::size_t>(k));
            ok = k == 0;
            if (!ok) why = "read error: " + why;
            stamp = stamp_now();
        } else {
            ok = read_file(path, text, stamp, why);
        }
        if (!ok) return fail(r, path, why);
        std::string out;
        indro::Outcome oc = format_text(text, o, out, path);
        if (oc.status != indro::Status::done) return fail(r, path, describe(oc, ""));
        r.changed = out != text;
        if (!r.changed) return;
        TurnSink sink(*this, i);
        // Decision: both headers carry the file's name and its modification time, as
        // diff -u writes them for the file and a copy of it, so that patch -p0 applies it.
        unified_diff(text, out, quote_name(path) + "\t" + stamp, sink);
    }

    void worker(int slot) {
        for (;;) {
            std::size_t i = next++;
            if (i >= jobs.size()) return;
            work(i, slot);
        }
    }

    // Reports the results in order as they come in; returns the exit code.
    // Decision: --diff exits 1 when something would change, as diff(1) does, so that
    // it can gate a CI step alone; the progress line shows from two files on.
    int report() {
        bool progress = jobs.size() > 1 && is_terminal(2);
        int code = 0;
        std::string why;
        bool told = false;
        for (std::size_t i = 0; i < jobs.size(); ++i) {
            if (progress) {
                std::string line = "\r\033[Kindro-fmt: " + std::to_string(i) + " of " +
                                   std::to_string(jobs.size()) + " files";
                write_fd(2, line.data(), line.size(), why);
            }
            Result r;
            {
                std::unique_lock<std::mutex> g(m);
                turn = i;
                cv.notify_all();
                cv.wait(g, [&] { return results[i].done; });
                r = std::move(results[i]);
                held -= r.out.size();
                results[i] = Result();
                cv.notify_all();
            }
            if (progress) write_fd(2, "\r\033[K", 4, why);
            emit(r.out.data(), r.out.size());
            bool failed_out;
            {
                std::lock_guard<std::mutex> g(m);
                failed_out = broken;
            }
            if (failed_out && !told) {
                told = true;
                std::string text = "indro-fmt: standard output: " + out_why + "\n";
                write_fd(2, text.data(), text.size(), why);
            }
            if (!r.err.empty()) write_fd(2, r.err.data(), r.err.size(), why);
            if (r.failed || (r.changed && (o.mode == Mode::check || o.mode == Mode::diff))) code = 1;
        }
        return told ? 1 : code;
    }
};

// The files to do, in the order named.
// Decision: each file is done once in every mode, whatever names, links or trees lead to
// it; the identities are taken now, before anything is replaced.
// Decision: a directory under -r in which no file is taken is reported as a failure,
// so that a run that checked nothing does not pass.
// Decision: names beginning with "." (.git and the like) and symbolic links are passed
// over inside directories, so that a walk stays within the tree and never loops.
// Decision: so is what --exclude and the .indro-fmt-ignore files of the directories
// walked exclude (gitignore's syntax); a name given on the command line is always taken.
std::vector<Job> find_jobs(const Options& o) {
    std::vector<Job> jobs;
    std::set<std::string> seen;
    // Decision: as cat does, an input that is also the output is refused when it is not
    // empty: the output would grow without end.
    std::string out_id = o.mode == Mode::in_place ? std::string() : regular_id(1);
    auto add = [&](const std::string& path, const std::string& id, const std::string& why) {
        if (!id.empty() && !seen.insert(id).second) return;
        jobs.push_back({path, !id.empty() && id == out_id ? "input file is output" : why});
    };
    // An ignore file that cannot be read fails the run as a file would.
    Excluder ex(o.excludes, [&](const std::string& p) {
        std::string why, text, stamp;
        if (kind_of(p, true, why) == Kind::missing) return std::string();
        if (read_file(p, text, stamp, why)) return text;
        add(p, "", why);
        return std::string();
    });
    for (const std::string& f : o.files) {
        std::string why, id;
        if (f == "-") {
            add(f, regular_id(0), "");
            continue;
        }
        Kind k = kind_of(f, true, why, &id);
        if (k == Kind::missing) {
            add(f, "", why);
        } else if (k != Kind::directory) {
            add(f, id, "");
        } else if (!o.recursive) {
            add(f, "", "is a directory (give -r to format the files in it)");
        } else {
            std::size_t before = jobs.size();
            bool any = false;
            ex.start(f);
            walk_dir(f, [&](const std::string& p, Kind kind, const std::string& fid, const std::string& err) {
                if (!err.empty()) add(p, "", err);
                else if (kind == Kind::file && has_ext(p, o.exts)) any = true, add(p, fid, "");
            }, [&](const std::string& p, bool dir) { return !ex.skip(p, dir); });
            if (!any && jobs.size() == before) {
                std::string list;
                for (const std::string& e : o.exts) list += (list.empty() ? "" : ",") + e;
                add(f, "", "no file with the extensions " + list + " in it");
            }
        }
    }
    return jobs;
}

}  // namespace

int run_files(const Options& o) {
    Runner run(o);
    run.jobs = find_jobs(o);
    run.results.resize(run.jobs.size());
    std::size_t n = static_cast<std::size_t>(o.jobs);
    if (n > run.jobs.size()) n = run.jobs.size();
    // Standard input can be read once only and by one reader: with "-" among the
    // files, one worker takes them all in order.
    for (const Job& j : run.jobs)
        if (j.path == "-") n = 1;
    std::vector<std::thread> pool;
    for (std::size_t k = 0; k < n; ++k) pool.emplace_back([&run, k] { run.worker(static_cast<int>(k)); });
    int code = run.report();
    for (std::thread& t : pool) t.join();
    return code;
}

}  // namespace indro_fmt
