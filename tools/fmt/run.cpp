// Files are found first, formatted by a pool of workers, and reported in the order they
// were named, so that the output never depends on -j. The worker whose file is next
// writes its output at once; the others hold theirs, up to a bound, and then wait. The
// worker that ends the file whose turn it is reports it and the ended files after it,
// so that no thread waits on another to hand its results over. With -w each worker
// replaces its files in batches (files.h).
#include "run.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <memory>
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
    bool walked = false;      // found under a directory by -r
};

struct Result {
    std::string out;          // output held for standard output until the file's turn
    std::string err;          // for standard error
    bool failed = false;      // the file could not be formatted or replaced
    bool changed = false;     // the formatted text differs from the file
    int tries = 0;            // -w: times it was found changed by someone else before its rename
    bool waited = false;      // -w: it found the disk full once, and waited for a commit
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
    int worker;
    bool started = false;
    bool failed = false;
    std::string why;
    RewriteSink(Target& target, Match& m, int k) : t(target), match(m), worker(k) {}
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
        if (!begin_scratch(t, worker, s, why) || !copy_head(t, s, match.same, why)) failed = true;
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

// Where a file stands, as the workers hand it over.
enum : unsigned char {
    working,    // a worker has it or will take it
    ended,      // its end is known and it may be reported
    reported,   // the worker whose turn it is took it to report it
};

struct Runner {
    const Options& o;
    std::vector<Job> jobs;
    std::vector<Result> results;
    std::unique_ptr<std::atomic<unsigned char>[]> state;  // each file's, from working on
    std::unique_ptr<std::atomic<bool>[]> blocked;         // each file's worker waits for room or its turn
    std::mutex m;                         // for the workers that wait, and out_why
    std::condition_variable cv;           // the turn came to a file that waits, held output fell
                                          // to half the bound, or output failed
    std::atomic<int> waiting{0};          // workers waiting on cv
    std::atomic<std::size_t> next{0};     // the next file no worker has taken
    std::atomic<std::size_t> turn{0};     // the first file not reported; its output may go out at once
    std::atomic<std::size_t> held{0};     // bytes held in results for files whose turn has not come
    std::atomic<bool> broken{false};      // standard output failed: nothing more is written to it
    std::string out_why;                  // why it failed (guarded by m)
    // Touched only by the worker whose turn it is:
    int code = 0;                         // the exit code so far
    bool told = false;                    // the failed standard output has been reported
    bool progress = false;                // the progress line is shown

    explicit Runner(const Options& opt) : o(opt) {}

    // Writes to standard output; false, and nothing more written, once it failed.
    bool emit(const char* p, std::size_t n) {
        if (broken.load()) return false;
        std::string why;
        if (n == 0 || write_fd(1, p, n, why)) return true;
        std::lock_guard<std::mutex> g(m);
        if (!broken.load()) out_why = why;
        broken.store(true);
        cv.notify_all();
        return false;
    }

    // Wakes the workers that wait on cv, after what they wait for changed.
    void wake() {
        if (waiting.load() == 0) return;
        { std::lock_guard<std::mutex> g(m); }
        cv.notify_all();
    }

    // Counts n bytes of held output as given back.
    void unhold(std::size_t n) {
        std::size_t before = held.fetch_sub(n);
        if (before > held_bound / 2 && before - n <= held_bound / 2) wake();
    }

    // Writes what file i held, now that its turn has come.
    bool give_back(std::size_t i) {
        std::string early;
        early.swap(results[i].out);
        if (early.empty()) return true;
        unhold(early.size());
        return emit(early.data(), early.size());
    }

    // Output of file i: written at once in its turn, else held while the bound allows,
    // else held back until its turn comes. Only file i's worker calls it.
    bool put(std::size_t i, const char* p, std::size_t n) {
        if (broken.load()) return false;
        if (turn.load() == i) return give_back(i) && emit(p, n);
        if (held.fetch_add(n) + n > held_bound) {
            unhold(n);
            std::unique_lock<std::mutex> g(m);
            ++waiting;
            blocked[i].store(true);
            cv.wait(g, [&] { return broken.load() || turn.load() == i || held.load() + n <= held_bound; });
            blocked[i].store(false);
            --waiting;
            if (broken.load()) return false;
            if (turn.load() == i) {
                g.unlock();
                return give_back(i) && emit(p, n);
            }
            held += n;
        }
        results[i].out.append(p, n);
        return true;
    }

    struct TurnSink : indro::Sink {
        Runner& run;
        std::size_t i;
        TurnSink(Runner& r, std::size_t k) : run(r), i(k) {}
        bool write(const char* buf, long n) override { return run.put(i, buf, static_cast<std::size_t>(n)); }
    };

    void show_progress(std::size_t i) {
        std::string why;
        std::string line = "\r\033[Kindro-fmt: " + std::to_string(i) + " of " + std::to_string(jobs.size()) + " files";
        write_fd(2, line.data(), line.size(), why);
    }

    // Reports file i, whose turn it is and whose end is known: what it held for standard
    // output, its message, its part of the exit code.
    // Decision: --diff exits 1 when something would change, as diff(1) does, so that
    // it can gate a CI step alone; the progress line shows from two files on.
    void report(std::size_t i) {
        std::string why;
        Result r = std::move(results[i]);
        if (progress) write_fd(2, "\r\033[K", 4, why);
        unhold(r.out.size());
        emit(r.out.data(), r.out.size());
        if (broken.load() && !told) {
            told = true;
            std::string text;
            {
                std::lock_guard<std::mutex> g(m);
                text = "indro-fmt: standard output: " + out_why + "\n";
            }
            write_fd(2, text.data(), text.size(), why);
        }
        if (!r.err.empty()) write_fd(2, r.err.data(), r.err.size(), why);
        if (r.failed || (r.changed && (o.mode == Mode::check || o.mode == Mode::diff))) code = 1;
        if (progress && i + 1 < jobs.size()) show_progress(i + 1);
    }

    // Records the end of file i; when its turn has come, reports it and every file after
    // it that has ended, and passes the turn to the first that has not. A file is taken
    // for its report once, by its own worker or by the one whose turn passes to it:
    // each marks its part (the end, the turn) before it looks at the other's.
    void finish(std::size_t i, Result&& r) {
        Result& x = results[i];
        x.err = std::move(r.err);
        x.failed = r.failed;
        x.changed = r.changed;
        state[i].store(ended);
        if (turn.load() != i || !take(i)) return;
        for (;;) {
            report(i);
            turn.store(++i);
            if (i == jobs.size()) return;
            if (blocked[i].load()) wake();
            if (!take(i)) return;
        }
    }

    // Takes file i, which has ended, for its report; false when it has not ended or was
    // taken already.
    bool take(std::size_t i) {
        unsigned char was = ended;
        return state[i].compare_exchange_strong(was, reported);
    }

    // Formats in into out; match, when given, sees every byte read. With --lines the
    // whole text is read first, since the lines outside the ranges come from it.
    indro::Outcome engine(Input& in, indro::Sink& out, Match* match) {
        if (o.lines.empty()) {
            in.match = match;
            return indro::format_marked(in, out, engine_options(o));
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
        oc = format_text(text, o, result);
        if (match) match->read(text.data(), text.size());
        if (oc.status == indro::Status::done && !out.write(result.data(), static_cast<long>(result.size())))
            oc.status = indro::Status::write_error;
        return oc;
    }

    // How the work on a file ended.
    enum class Step {
        ended,    // reported
        staged,   // -w: in the batch, its end comes with a commit
        again,    // -w: the disk was full; to be done again once the batch is committed
    };

    Step work(std::size_t i, int worker, Batch* batch) {
        const Job& job = jobs[i];
        Result r;
        // Decision: a file that runs out of memory is reported as failed like any other,
        // and the others are still done.
        try {
            if (broken.load()) {
            } else if (!job.error.empty()) {
                fail(r, job.path, job.error);
            } else if (o.mode == Mode::in_place) {
                Step s = in_place(i, worker, *batch, r);
                if (s != Step::ended) return s;
            } else if (o.mode == Mode::diff) {
                diff(i, job.path, r);
            } else {
                stream(i, job.path, r);
            }
        } catch (const std::bad_alloc&) {
            r = Result();
            fail(r, job.path, std::strerror(ENOMEM) + std::string(o.mode == Mode::in_place ? "; left unchanged" : ""));
        }
        finish(i, std::move(r));
        return Step::ended;
    }

    // -w: formats file i into a temporary file beside it and stages it in batch; its end
    // is in r when it ended at once.
    Step in_place(std::size_t i, int worker, Batch& batch, Result& r) {
        const std::string& path = jobs[i].path;
        auto failed = [&](const std::string& why) {
            fail(r, path, why);
            return Step::ended;
        };
        Target t;
        Closing closing{t};
        std::string why;
        if (!open_target(path, !jobs[i].walked, t, why)) return failed(why);
        if (t.links > 1 && !o.break_links)
            return failed("has " + std::to_string(t.links) +
                          " hard links; replacing it would split them (give --break-links to do it anyway)");
        if (!o.backup.empty() && !backup_fits(t, o.backup, why)) return failed(why + "; left unchanged");
        Match match;
        Input in;
        in.t = &t;
        RewriteSink out(t, match, worker);
        indro::Outcome oc = engine(in, out, &match);
        // Decision: a file that finds the disk full is done once more after the batch
        // is committed, which frees the blocks of the files it replaces.
        if (out.s.full && !results[i].waited) {
            results[i].waited = true;
            return Step::again;
        }
        if (oc.status == indro::Status::write_error) return failed(out.why);
        if (oc.status != indro::Status::done) return failed(describe(oc, in.why) + "; left unchanged");
        if (!out.started) {
            if (match.equal()) return Step::ended;
            // The result is the file cut short.
            if (!out.start()) return failed(out.why);
        }
        r.changed = true;
        if (!stage(batch, t, out.s, o.backup, i, why)) {
            if (out.s.full && !results[i].waited) {
                results[i].waited = true;
                return Step::again;
            }
            return failed(why);
        }
        return Step::staged;
    }

    // The ends of staged files: reported, or, for a file changed by someone else before
    // its rename, to be read and formatted again.
    // Decision: a file that was changed while it was formatted is not replaced; it is
    // read again, up to ten times.
    void settle(const std::vector<Settled>& ends, std::vector<std::size_t>& again) {
        for (const Settled& s : ends) {
            Result r;
            r.changed = true;
            if (s.r == Replaced::failed) {
                fail(r, jobs[s.tag].path, s.why);
            } else if (s.r == Replaced::stale) {
                if (++results[s.tag].tries < 10) {
                    again.push_back(s.tag);
                    continue;
                }
                fail(r, jobs[s.tag].path, "keeps being changed by something else while it is formatted; left unchanged");
            }
            finish(s.tag, std::move(r));
        }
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
            indro::Outcome oc = engine(in, out, nullptr);
            // A failed standard output is reported once, by report().
            // Decision: a file that fails while it is printed keeps what was printed of
            // it; the output streams, so that memory does not grow with the file.
            if (oc.status != indro::Status::done && oc.status != indro::Status::write_error)
                fail(r, path, describe(oc, in.why));
            return;
        }
        Match match;
        CheckSink out(match);
        indro::Outcome oc = engine(in, out, &match);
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
        indro::Outcome oc = format_text(text, o, out);
        if (oc.status != indro::Status::done) return fail(r, path, describe(oc, ""));
        r.changed = out != text;
        if (!r.changed) return;
        TurnSink sink(*this, i);
        // Decision: both headers carry the file's name and its modification time, as
        // diff -u writes them for the file and a copy of it, so that patch -p0 applies it.
        unified_diff(text, out, quote_name(path) + "\t" + stamp, sink);
    }

    // Takes files until none is left. With -w, the files staged are committed whenever
    // the batch is full and at the end, and those found changed are done again.
    void worker(int k) {
        Batch* batch = o.mode == Mode::in_place ? open_batch(k) : nullptr;
        std::vector<std::size_t> again;
        std::vector<Settled> ends;
        for (;;) {
            std::size_t i;
            if (!again.empty()) {
                i = again.back();
                again.pop_back();
            } else if ((i = next++) >= jobs.size()) {
                if (!batch) break;
                ends.clear();
                commit(*batch, Ending::last, ends);
                settle(ends, again);
                if (again.empty()) break;
                continue;
            }
            Step s = work(i, k, batch);
            if (s == Step::again) again.push_back(i);
            if (batch && (batch_full(*batch) || s == Step::again)) {
                ends.clear();
                commit(*batch, s == Step::again ? Ending::now : Ending::more, ends);
                settle(ends, again);
            }
        }
        if (batch) close_batch(batch);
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
    auto add = [&](const std::string& path, const std::string& id, const std::string& why, bool walked = false) {
        if (!id.empty() && !seen.insert(id).second) return;
        jobs.push_back({path, !id.empty() && id == out_id ? "input file is output" : why, walked});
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
                else if (kind == Kind::file && has_ext(p, o.exts)) any = true, add(p, fid, "", true);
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
    run.state.reset(new std::atomic<unsigned char>[run.jobs.size()]);
    run.blocked.reset(new std::atomic<bool>[run.jobs.size()]);
    for (std::size_t i = 0; i < run.jobs.size(); ++i) {
        run.state[i].store(working);
        run.blocked[i].store(false);
    }
    std::size_t n = static_cast<std::size_t>(o.jobs);
    if (n > run.jobs.size()) n = run.jobs.size();
    // Standard input can be read once only and by one reader: with "-" among the
    // files, one worker takes them all in order.
    for (const Job& j : run.jobs)
        if (j.path == "-") n = 1;
    if (o.mode == Mode::in_place) reserve_files(static_cast<int>(n), run.jobs.size());
    run.progress = run.jobs.size() > 1 && is_terminal(2);
    if (run.progress) run.show_progress(0);
    // This thread is the first worker: one file starts no thread.
    std::vector<std::thread> pool;
    for (std::size_t k = 1; k < n; ++k) pool.emplace_back([&run, k] { run.worker(static_cast<int>(k)); });
    run.worker(0);
    for (std::thread& t : pool) t.join();
    return run.told ? 1 : run.code;
}

}  // namespace indro_fmt
