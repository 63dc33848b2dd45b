// Files are found first, formatted by a pool of workers, and reported by the main
// thread in the order they were named, so that the output never depends on -j.
#include "run.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "diff.h"
#include "files.h"
#include "format.h"

namespace fmt {

namespace {

struct Job {
    std::string path;         // the name as given or as found under a directory
    std::string error;        // set when finding the file already failed
};

struct Result {
    std::string out;          // for standard output
    std::string err;          // for standard error
    bool failed = false;      // the file could not be formatted or replaced
    bool changed = false;     // the formatted text differs from the file
    bool done = false;        // the worker has finished with the file
};

bool has_ext(const std::string& name, const std::vector<std::string>& exts) {
    for (const std::string& e : exts)
        if (name.size() > e.size() && name.compare(name.size() - e.size(), e.size(), e) == 0) return true;
    return false;
}

// Adds the files under dir that have one of the extensions, in name order.
// Decision: names beginning with "." (.git and the like) and symbolic links are passed
// over inside directories, so that a walk stays within the tree and never loops.
void walk(const std::string& dir, const Options& o, std::vector<Job>& jobs) {
    std::vector<std::string> names;
    std::string why;
    if (!list_dir(dir, names, why)) {
        jobs.push_back({dir, why});
        return;
    }
    for (const std::string& n : names) {
        if (n[0] == '.') continue;
        std::string p = dir.back() == '/' ? dir + n : dir + "/" + n;
        Kind k = kind_of(p, false, why);
        if (k == Kind::directory) walk(p, o, jobs);
        else if (k == Kind::file && has_ext(n, o.exts)) jobs.push_back({p, ""});
        else if (k == Kind::missing) jobs.push_back({p, why});
    }
}

std::vector<Job> find_jobs(const Options& o) {
    std::vector<Job> jobs;
    for (const std::string& f : o.files) {
        std::string why;
        if (f == "-") {
            jobs.push_back({f, ""});
            continue;
        }
        Kind k = kind_of(f, true, why);
        if (k == Kind::missing) jobs.push_back({f, why});
        else if (k != Kind::directory) jobs.push_back({f, ""});
        else if (o.recursive) walk(f, o, jobs);
        else jobs.push_back({f, "is a directory (give -r to format the files in it)"});
    }
    return jobs;
}

std::string shown(const std::string& path) { return path == "-" ? "standard input" : path; }

void fail(Result& r, const std::string& path, const std::string& why) {
    r.failed = true;
    r.err = "indro-fmt: " + shown(path) + ": " + why + "\n";
}

bool read_stdin_all(std::string& text, std::string& why) {
    char buf[1 << 16];
    text.clear();
    for (;;) {
        long k = read_stdin(buf, sizeof buf, why);
        if (k < 0) return false;
        if (k == 0) return true;
        text.append(buf, static_cast<std::size_t>(k));
    }
}

struct Runner {
    const Options& o;
    std::vector<Job> jobs;
    std::vector<Result> results;
    std::set<std::string> ids;     // -w: files already taken, by device and number
    std::mutex m;
    std::condition_variable cv;
    std::atomic<std::size_t> next{0};

    explicit Runner(const Options& opt) : o(opt) {}

    // Formats one file in the chosen mode.
    void work(std::size_t i, int slot) {
        const Job& job = jobs[i];
        Result r;
        if (!job.error.empty()) fail(r, job.path, job.error);
        else if (o.mode == Mode::in_place) in_place(job.path, slot, r);
        else other(job.path, r);
        std::lock_guard<std::mutex> g(m);
        results[i] = std::move(r);
        results[i].done = true;
        cv.notify_all();
    }

    void in_place(const std::string& path, int slot, Result& r) {
        // Another run (or an editor) may replace the file while it is formatted: then
        // it is read again, and in the end found unchanged or formatted once more.
        for (int tries = 0; tries < 10; ++tries) {
            Target t;
            std::string why;
            if (!open_target(path, t, why)) return fail(r, path, why);
            if (tries == 0) {
                // The same file named twice (or through a link) is done once.
                std::lock_guard<std::mutex> g(m);
                if (!ids.insert(t.id).second) return;
            }
            if (t.links > 1 && !o.break_links)
                return fail(r, path, "has " + std::to_string(t.links) +
                                         " hard links; replacing it would split them (give --break-links to do it anyway)");
            std::string out;
            indro::Outcome oc = format_text(t.text, o, out);
            if (oc.status != indro::Status::done) return fail(r, path, describe(oc, "") + "; left unchanged");
            if (out == t.text) return;
            r.changed = true;
            switch (replace_target(t, out, o.backup, slot, why)) {
            case Replaced::done: return;
            case Replaced::failed: return fail(r, path, why);
            case Replaced::stale: break;
            }
        }
        fail(r, path, "keeps being changed by something else while it is formatted; left unchanged");
    }

    void other(const std::string& path, Result& r) {
        std::string text, why;
        bool ok = path == "-" ? read_stdin_all(text, why) : read_file(path, text, why);
        if (!ok) return fail(r, path, path == "-" ? "read error: " + why : why);
        std::string out;
        indro::Outcome oc = format_text(text, o, out);
        if (oc.status != indro::Status::done) return fail(r, path, describe(oc, ""));
        r.changed = out != text;
        if (o.mode == Mode::print) r.out.swap(out);
        else if (o.mode == Mode::check && r.changed) r.out = path + "\n";
        else if (o.mode == Mode::diff) r.out = unified_diff(text, out, path);
    }

    void worker(int slot) {
        for (;;) {
            std::size_t i = next++;
            if (i >= jobs.size()) return;
            work(i, slot);
        }
    }

    // Prints the results in order as they come in; returns the exit code.
    // Decision: --diff exits 1 when something would change, as diff(1) does, so that
    // it can gate a CI step alone; the progress line shows from two files on.
    int report() {
        bool progress = jobs.size() > 1 && is_terminal(2);
        int code = 0;
        std::string why;
        bool out_ok = true;
        for (std::size_t i = 0; i < jobs.size(); ++i) {
            if (progress) {
                std::string line = "\r\033[Kindro-fmt: " + std::to_string(i) + " of " +
                                   std::to_string(jobs.size()) + " files";
                write_fd(2, line.data(), line.size(), why);
            }
            Result r;
            {
                std::unique_lock<std::mutex> g(m);
                cv.wait(g, [&] { return results[i].done; });
                r = std::move(results[i]);
                results[i] = Result();
            }
            if (progress) write_fd(2, "\r\033[K", 4, why);
            if (out_ok && !r.out.empty() && !write_fd(1, r.out.data(), r.out.size(), why)) {
                out_ok = false;
                std::string text = "indro-fmt: standard output: " + why + "\n";
                write_fd(2, text.data(), text.size(), why);
            }
            if (!r.err.empty()) write_fd(2, r.err.data(), r.err.size(), why);
            if (r.failed || (r.changed && (o.mode == Mode::check || o.mode == Mode::diff))) code = 1;
        }
        return out_ok ? code : 1;
    }
};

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

}  // namespace fmt
