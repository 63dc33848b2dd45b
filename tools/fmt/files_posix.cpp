// indro-fmt's file system calls on POSIX systems, with the safe replacement of files in
// batches. A name longer than the system takes in one call is reached a few directories
// at a time, so that files found deep in a tree can be read and replaced too.
#include "files.h"

#include "xattr.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cctype>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <random>
#include <set>
#include <thread>
#include <unordered_map>

#include <pthread.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/utsname.h>
#include <sys/vfs.h>
#endif

namespace indro_fmt {

namespace {

std::string reason(int e) { return std::strerror(e); }

#ifdef O_PATH
const int dir_flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
const int dir_flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

std::string dir_of(const std::string& path) {
    std::size_t k = path.rfind('/');
    if (k == std::string::npos) return ".";
    if (k == 0) return "/";
    return path.substr(0, k);
}

std::string base_of(const std::string& path) {
    std::size_t k = path.rfind('/');
    return k == std::string::npos ? path : path.substr(k + 1);
}

// Where a path can be reached: rest, shorter than PATH_MAX, relative to dir. A longer
// path is opened a part at a time; the caller closes dir unless it is AT_FDCWD.
bool place_of(const std::string& path, int& dir, std::string& rest, int& err) {
    dir = AT_FDCWD;
    std::size_t i = 0;
    while (path.size() - i >= PATH_MAX) {
        std::size_t k = path.rfind('/', i + PATH_MAX / 2);
        int next = -1;
        if (k == std::string::npos || k < i) {
            err = ENAMETOOLONG;
        } else {
            std::string part = k == i ? std::string("/") : path.substr(i, k - i);
            next = openat(dir, part.c_str(), dir_flags);
            if (next < 0) err = errno;
        }
        if (dir != AT_FDCWD) close(dir);
        dir = AT_FDCWD;
        if (next < 0) return false;
        dir = next;
        i = k + 1;
    }
    rest = path.substr(i);
    return true;
}

void close_dir(std::intptr_t& dir) {
    if (dir >= 0) close(static_cast<int>(dir));
    dir = -1;
}

bool write_all(int fd, const char* p, std::size_t n, int& err) {
    while (n > 0) {
        ssize_t k = write(fd, p, n);
        if (k < 0) {
            if (errno == EINTR) continue;
            err = errno;
            return false;
        }
        p += k;
        n -= static_cast<std::size_t>(k);
    }
    return true;
}

bool read_all(int fd, std::string& out, int& err) {
    out.clear();
    char buf[1 << 16];
    for (;;) {
        ssize_t k = read(fd, buf, sizeof buf);
        if (k < 0) {
            if (errno == EINTR) continue;
            err = errno;
            return false;
        }
        if (k == 0) return true;
        out.append(buf, static_cast<std::size_t>(k));
    }
}

long long nanos(const struct timespec& ts) {
    return static_cast<long long>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

std::string id_of(const struct stat& st) { return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino); }

// A time as diff headers write it: local date and time to the nanosecond, and the zone.
std::string stamp_of(long long ns) {
    time_t sec = static_cast<time_t>(ns / 1000000000);
    long frac = static_cast<long>(ns % 1000000000);
    if (frac < 0) frac += 1000000000, --sec;
    struct tm tm;
    localtime_r(&sec, &tm);
    char day[64], zone[16], digits[16];
    std::strftime(day, sizeof day, "%Y-%m-%d %H:%M:%S", &tm);
    std::strftime(zone, sizeof zone, "%z", &tm);
    std::snprintf(digits, sizeof digits, "%09ld", frac);
    return std::string(day) + "." + digits + " " + zone;
}

// Local file systems whose syncfs writes out every file's data and names, and whose
// directory entries carry the file numbers that stat gives: ext2/3/4, XFS, Btrfs, F2FS
// and tmpfs. Elsewhere each file is synced by itself and looked at by stat.
bool known_local(int fd) {
#ifdef __linux__
    struct statfs s;
    if (fstatfs(fd, &s) != 0) return false;
    switch (static_cast<std::uint32_t>(s.f_type)) {
    case 0xEF53: case 0x58465342: case 0x9123683E: case 0xF2F52010: case 0x01021994: return true;
    }
#else
    (void)fd;
#endif
    return false;
}

// syncfs reports the write-back errors of its file system since Linux 5.8; before, it
// reported none, so that only a sync of each file would tell of a failed write.
bool syncfs_reports() {
#ifdef __linux__
    static const bool yes = [] {
        struct utsname u;
        int major = 0, minor = 0;
        return uname(&u) == 0 && std::sscanf(u.release, "%d.%d", &major, &minor) == 2 &&
               (major > 5 || (major == 5 && minor >= 8));
    }();
    return yes;
#else
    return false;
#endif
}

// ---------------------------------------------------------------- interrupts

// The temporary files that exist, for the interrupt handler to remove: a table for each
// worker, made when it first creates one. A worker fills an entry only while its flag
// is 0, so the handler never reads a name that is being written.
struct Slot {
    std::atomic<int> used{0};
    int dir = -1;              // the directory the file is in
    char name[NAME_MAX + 1];   // its name there
};
std::atomic<Slot*>* tables = nullptr;
int ntables = 0;
int table_size = 0;            // entries in each table: two for each file a batch holds, and two more
std::size_t batch_cap = 1;     // files a batch holds before it is committed
std::size_t closing_cap = 1;   // old files that may wait for the closing threads

void on_signal(int sig) {
    for (int w = 0; w < ntables; ++w) {
        Slot* t = tables[w].load();
        if (!t) continue;
        for (int i = 0; i < table_size; ++i)
            if (t[i].used.load()) unlinkat(t[i].dir, t[i].name, 0);
    }
    signal(sig, SIG_DFL);
    raise(sig);
}

// Enters a temporary file in the worker's table; its slot, or -1 when it cannot be held.
int hold(int worker, int dir, const std::string& name) {
    if (worker < 0 || worker >= ntables || name.size() > NAME_MAX) return -1;
    Slot* t = tables[worker].load();
    if (!t) {
        t = new Slot[static_cast<std::size_t>(table_size)];
        tables[worker].store(t);
    }
    for (int i = 0; i < table_size; ++i)
        if (!t[i].used.load(std::memory_order_relaxed)) {
            std::memcpy(t[i].name, name.c_str(), name.size() + 1);
            t[i].dir = dir;
            t[i].used.store(1);
            return worker * table_size + i;
        }
    return -1;
}

void release(int& slot) {
    if (slot >= 0) tables[slot / table_size].load()[slot % table_size].used.store(0);
    slot = -1;
}

// ---------------------------------------------------------------- file systems

// A file system that temporary files are written to, and its one sync for many files.
struct Device {
    dev_t dev = 0;
    int fd = -1;                         // opened before this run's first temporary file on it
    bool local = false;                  // known_local
    bool batched = false;                // one syncfs makes its files durable and reports their errors
    std::atomic<bool> degraded{false};   // a sync reported an error: each file is synced by itself since
    unsigned long long covered = 0;      // the mark at which the last sync that ended began (guarded by devices_m)
    bool running = false;                // a sync is under way
    std::condition_variable ended;       // a sync ended
};
std::mutex devices_m;
std::vector<Device*>& devices = *new std::vector<Device*>;  // never destroyed, as the devices in it
// Marks the order of the moments that matter to a sync: a worker takes one when what it
// wrote is complete, a sync when it begins; a sync covers what was complete before it.
std::atomic<unsigned long long> clock_marks{0};

unsigned long long mark_now() { return ++clock_marks; }

// The file system of the open directory fd, registered when first met. Its descriptor
// is a copy of fd, opened before any temporary file of this run lies there, so that its
// syncfs reports every write-back error of those files; fd is one that can be synced
// unless readable is false (then each file on it is synced by itself).
Device* device_of(dev_t dev, int fd, bool readable) {
    std::lock_guard<std::mutex> g(devices_m);
    for (Device* d : devices)
        if (d->dev == dev) return d;
    Device* d = new Device;
    d->dev = dev;
    d->local = known_local(fd);
    d->fd = readable ? fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1;
    d->batched = d->local && d->fd >= 0 && syncfs_reports();
    devices.push_back(d);
    return d;
}

// Makes what was written to d before mark durable, by a syncfs that began after mark:
// one under way that began after it is waited for, one that began before it is waited
// out, and the callers that come meanwhile share the next. false when a sync has ever
// reported an error on d: each file must then be synced by itself to learn which failed.
bool sync_device(Device& d, unsigned long long mark) {
#ifdef __linux__
    std::unique_lock<std::mutex> g(devices_m);
    while (d.covered <= mark) {
        if (d.running) {
            d.ended.wait(g);
            continue;
        }
        d.running = true;
        unsigned long long begun = mark_now();
        g.unlock();
        bool ok = syncfs(d.fd) == 0;
        g.lock();
        d.running = false;
        if (begun > d.covered) d.covered = begun;
        if (!ok) d.degraded.store(true);
        d.ended.notify_all();
    }
    return !d.degraded.load();
#else
    (void)d;
    (void)mark;
    return false;
#endif
}

// Files per file system.
using Counts = std::vector<std::pair<Device*, std::size_t>>;

void count_in(Counts& c, Device* d, std::size_t n) {
    for (auto& x : c)
        if (x.first == d) return void(x.second += n);
    c.emplace_back(d, n);
}

std::size_t count_of(const Counts& c, Device* d) {
    for (const auto& x : c)
        if (x.first == d) return x.second;
    return 0;
}

// The last commits of the workers, which meet so that the run ends with one sync of each
// file system for the new texts and one for the renames, counting all workers' files.
struct Meeting {
    std::mutex m;
    std::condition_variable all;   // a meeting is complete
    int open = 0;                  // batches open
    int come = 0;                  // of them, at the meeting under way
    unsigned long long held = 0;   // meetings completed
    Counts sum, last;              // the files of the meeting under way, and of the last one completed

    void complete() {
        last.swap(sum);
        sum.clear();
        come = 0;
        ++held;
        all.notify_all();
    }
    // Waits until every open batch has come; the files of all of them.
    Counts meet(const Counts& mine) {
        std::unique_lock<std::mutex> g(m);
        for (const auto& x : mine) count_in(sum, x.first, x.second);
        unsigned long long was = held;
        if (++come == open) complete();
        else all.wait(g, [&] { return held != was; });
        return last;
    }
    void join() {
        std::lock_guard<std::mutex> g(m);
        ++open;
    }
    void leave() {
        std::lock_guard<std::mutex> g(m);
        if (--open == come && come > 0) complete();
    }
};
Meeting& meeting = *new Meeting;  // never destroyed, as the closer

// ---------------------------------------------------------------- directories

// The mark in the name of every temporary file, before its six random letters:
// ".NAME.indro-fmt-XXXXXX".
const char mark[] = ".indro-fmt-";
const std::size_t mark_len = sizeof mark - 1;

// Whether a name is one of our temporary files.
bool is_scratch_name(const char* n) {
    std::size_t len = std::strlen(n);
    if (n[0] != '.' || len < 2 + mark_len + 6) return false;
    if (std::memcmp(n + len - 6 - mark_len, mark, mark_len) != 0) return false;
    for (std::size_t i = len - 6; i < len; ++i)
        if (!std::isalnum(static_cast<unsigned char>(n[i]))) return false;
    return true;
}

}  // namespace

// A directory in which files are replaced: open while any of its files is worked on, and
// shared by the workers. It is held with a shared lock while this run may have temporary
// files in it; a run that can hold it alone first removes the temporary files that runs
// killed before their end left there.
struct Place {
    std::string path;           // the directory as it was reached
    int fd = -1;                // open; -1 when it could not be opened
    int sync_err = 0;           // why fd cannot be synced, 0 when it can
    std::string err;            // why it could not be opened
    long name_max = NAME_MAX;   // the longest name in it
    Device* device = nullptr;   // its file system
    int users = 0;              // targets and staged files that use it (guarded by places_m)
    std::mutex opening;         // held while it is being opened
};

namespace {

std::mutex places_m;
std::unordered_map<std::string, Place*> places;
std::mutex swept_m;
std::set<std::string> swept;   // directories (device and file number) looked through this run

// Removes the temporary files in the directory fd, which this process holds alone.
void sweep(int fd) {
    int copy = openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* d = copy < 0 ? nullptr : fdopendir(copy);
    if (!d) {
        if (copy >= 0) close(copy);
        return;
    }
    std::vector<std::string> found;
    while (dirent* e = readdir(d))
        if (is_scratch_name(e->d_name) && (e->d_type == DT_REG || e->d_type == DT_UNKNOWN)) found.push_back(e->d_name);
    closedir(d);
    for (const std::string& n : found) {
        struct stat st;
        if (fstatat(fd, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) unlinkat(fd, n.c_str(), 0);
    }
}

// Opens the directory, takes its shared lock and, the first time this run meets it,
// sweeps it when no other run holds it.
// Decision: the sweep happens only where the lock is known to be seen by every run (the
// local file systems of known_local); where a lock cannot be had at all, the run goes on
// without one and sweeps nothing.
void open_place(Place& p) {
    int at = AT_FDCWD, err = 0;
    std::string rest;
    if (!place_of(p.path, at, rest, err)) {
        p.err = reason(err);
        return;
    }
    int fd = openat(at, rest.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
#ifdef O_PATH
    // A directory that may be searched but not read still takes files by name.
    if (fd < 0 && errno == EACCES) {
        p.sync_err = EACCES;
        fd = openat(at, rest.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    }
#endif
    err = errno;
    if (at != AT_FDCWD) close(at);
    struct stat st;
    if (fd >= 0 && fstat(fd, &st) != 0) {
        err = errno;
        close(fd);
        fd = -1;
    }
    if (fd < 0) {
        p.err = reason(err);
        return;
    }
    long n = fpathconf(fd, _PC_NAME_MAX);
    if (n > 0) p.name_max = n;
    p.device = device_of(st.st_dev, fd, !p.sync_err);
    bool first = false;
    if (p.device->local && !p.sync_err) {
        std::lock_guard<std::mutex> g(swept_m);
        first = swept.insert(id_of(st)).second;
    }
    if (first && flock(fd, LOCK_EX | LOCK_NB) == 0) sweep(fd);
    if (!p.sync_err)
        while (flock(fd, LOCK_SH) != 0 && errno == EINTR) {
        }
    p.fd = fd;
}

void share_place(Place* p) {
    std::lock_guard<std::mutex> g(places_m);
    ++p->users;
}

// Gives a use of p back; the last closes it, which releases its lock.
void give_place(Place* p) {
    std::lock_guard<std::mutex> g(places_m);
    if (--p->users > 0) return;
    places.erase(p->path);
    if (p->fd >= 0) close(p->fd);
    delete p;
}

// The place of the directory path, opened when no worker has it open; nullptr, with why,
// when it cannot be opened.
Place* take_place(const std::string& path, std::string& why) {
    std::unique_lock<std::mutex> g(places_m);
    auto it = places.find(path);
    Place* p;
    if (it != places.end()) {
        p = it->second;
        ++p->users;
        g.unlock();
        std::lock_guard<std::mutex> wait(p->opening);
    } else {
        p = new Place;
        p->path = path;
        p->users = 1;
        std::lock_guard<std::mutex> opening(p->opening);
        places[path] = p;
        g.unlock();
        open_place(*p);
    }
    if (p->fd >= 0) return p;
    why = p->err;
    give_place(p);
    return nullptr;
}

// ---------------------------------------------------------------- temporary files

long name_max(const Target& t) {
    if (t.place) return t.place->name_max;
    long n = t.path.size() < PATH_MAX ? pathconf(dir_of(t.path).c_str(), _PC_NAME_MAX) : -1;
    return n > 0 ? n : NAME_MAX;
}

// A name for a private file beside t: ".NAME.indro-fmt-XXXXXX" with random letters, the
// NAME part cut short when the whole would pass the longest name the file system takes.
std::string scratch_name(const Target& t, const std::string& extra) {
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    thread_local std::mt19937_64 rng(std::random_device{}() ^
                                     (static_cast<unsigned long long>(getpid()) << 32) ^
                                     std::hash<std::thread::id>()(std::this_thread::get_id()));
    std::string head = "." + t.name + extra;
    std::size_t room = static_cast<std::size_t>(name_max(t)) - mark_len - 6;
    if (head.size() > room) head.resize(room);
    std::string name = head + mark;
    for (int i = 0; i < 6; ++i) name += letters[rng() % (sizeof letters - 1)];
    return name;
}

// Creates a private file beside t, no more readable than t, entered in the worker's
// table for the interrupt handler.
bool create_scratch(const Target& t, const std::string& extra, int worker, Scratch& s, std::string& why) {
    mode_t first = static_cast<mode_t>(t.mode & 0600);
    int fd = -1;
    for (int tries = 0; tries < 100; ++tries) {
        s.name = scratch_name(t, extra);
        fd = openat(static_cast<int>(t.dir), s.name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    first);
        if (fd >= 0 || errno != EEXIST) break;
    }
    if (fd < 0) {
        int err = errno;
        s.full = err == ENOSPC || err == EDQUOT;
        why = "cannot create a temporary file in " + dir_of(t.path) + ": " + reason(err);
        s.name.clear();
        return false;
    }
    s.h = fd;
    s.slot = hold(worker, static_cast<int>(t.dir), s.name);
    return true;
}

// Closes and removes a temporary file in the directory dir; harmless when there is none.
void remove_scratch(int dir, Scratch& s) {
    if (s.h >= 0) close(static_cast<int>(s.h));
    if (!s.name.empty()) unlinkat(dir, s.name.c_str(), 0);
    release(s.slot);
    s = Scratch();
}

// Gives the written temporary file t's owner, mode, ACL and extended attributes.
bool give_attributes(const Target& t, Scratch& s, std::string& why) {
    int fd = static_cast<int>(s.h);
    int err = 0;
    const char* step = nullptr;
    struct stat st;
    std::string lost;
    if (fstat(fd, &st) != 0) err = errno, step = "cannot examine the temporary file";
    // Owner first: a change of owner clears the set-user-ID and set-group-ID bits.
    // Decision: when the owner or group cannot be kept, the file is not replaced.
    else if ((static_cast<long long>(st.st_uid) != t.uid || static_cast<long long>(st.st_gid) != t.gid) &&
             fchown(fd, static_cast<uid_t>(t.uid), static_cast<gid_t>(t.gid)) != 0)
        err = errno, step = "cannot give the new file the owner and group of the old one";
    else if ((st.st_mode & 07777) != t.mode && fchmod(fd, static_cast<mode_t>(t.mode)) != 0)
        err = errno, step = "cannot give the new file the mode of the old one";
    // Decision: when an ACL or extended attribute cannot be kept, the file is not replaced.
    else if (!indro::write_xattrs(fd, t.xattrs, lost))
        step = "cannot give the new file the extended attributes of the old one";
    if (step) why = std::string(step) + ": " + (lost.empty() ? reason(err) : lost);
    return !step;
}

bool sync_scratch(Scratch& s, std::string& why) {
    if (fsync(static_cast<int>(s.h)) == 0) return true;
    why = "cannot sync the temporary file: " + reason(errno);
    return false;
}

// Makes a copy of the text that was read, with the file's mode, owner, attributes and
// modification time, to become its backup. A copy rather than a hard link: a link would
// show the file with two links for a moment, and could catch a newer text than the one read.
bool make_copy(Target& t, const std::string& suffix, int worker, Scratch& c, std::string& why) {
    bool ok = create_scratch(t, suffix, worker, c, why) && copy_head(t, c, t.size, why) && give_attributes(t, c, why);
    if (ok) {
        struct timespec times[2];
        times[0].tv_sec = 0;
        times[0].tv_nsec = UTIME_OMIT;
        times[1].tv_sec = static_cast<time_t>(t.mtime / 1000000000);
        times[1].tv_nsec = static_cast<long>(t.mtime % 1000000000);
        if (futimens(static_cast<int>(c.h), times) != 0) {
            why = reason(errno);
            ok = false;
        }
    }
    if (!ok) why = "cannot make the backup " + t.path + suffix + ": " + why;
    return ok;
}

// Opens t's place for path and gives t its directory and last part.
bool enter(Target& t, const std::string& path, std::string& why) {
    Place* p = take_place(dir_of(path), why);
    if (!p) return false;
    t.path = path;
    t.place = p;
    t.dir = p->fd;
    t.name = base_of(path);
    return true;
}

}  // namespace

bool open_target(const std::string& name, bool follow, Target& t, std::string& why) {
    // Each step works on the name in its directory without following a link that takes
    // it meanwhile: the name is looked at, then opened, then the open file is checked to
    // be the one looked at; when the name changed between two steps, all is done again.
    for (int tries = 0; tries < 10; ++tries) {
        close_target(t);
        t = Target();
        struct stat st;
        if (!enter(t, name, why)) return false;
        if (fstatat(static_cast<int>(t.dir), t.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            why = reason(errno);
            close_target(t);
            return false;
        }
        if (S_ISLNK(st.st_mode)) {
            if (!follow) {
                why = "is now a symbolic link, which -r passes over";
                close_target(t);
                return false;
            }
            // The link stays; the file it leads to is the one replaced.
            char* real = realpath(name.c_str(), nullptr);
            if (!real) {
                why = "cannot follow the symbolic link: " + reason(errno);
                close_target(t);
                return false;
            }
            std::string path = real;
            std::free(real);
            close_target(t);
            if (!enter(t, path, why)) return false;
            if (fstatat(static_cast<int>(t.dir), t.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
                why = reason(errno);
                close_target(t);
                return false;
            }
            if (S_ISLNK(st.st_mode)) continue;
        }
        // Looked at before it is opened, so that a device is never opened and a socket,
        // which can not be opened, is refused as what it is.
        if (!S_ISREG(st.st_mode)) {
            why = S_ISDIR(st.st_mode) ? "is a directory" : "not a regular file";
            close_target(t);
            return false;
        }
        int fd = openat(static_cast<int>(t.dir), t.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0 && errno == ELOOP) continue;
        if (fd < 0) {
            why = reason(errno);
            close_target(t);
            return false;
        }
        t.h = fd;
        struct stat now;
        if (fstat(fd, &now) != 0) {
            why = reason(errno);
            close_target(t);
            return false;
        }
        if (now.st_dev != st.st_dev || now.st_ino != st.st_ino) continue;
        if (!indro::read_xattrs(fd, t.xattrs, why)) {
            why = "cannot read its extended attributes: " + why;
            close_target(t);
            return false;
        }
        t.id = id_of(now);
        t.dev = static_cast<unsigned long long>(now.st_dev);
        t.ino = static_cast<unsigned long long>(now.st_ino);
        t.links = static_cast<long>(now.st_nlink);
        t.mode = static_cast<unsigned>(now.st_mode & 07777);
        t.uid = static_cast<long long>(now.st_uid);
        t.gid = static_cast<long long>(now.st_gid);
        t.size = static_cast<long long>(now.st_size);
        t.mtime = nanos(now.st_mtim);
        t.ctime = nanos(now.st_ctim);
        return true;
    }
    close_target(t);
    why = "keeps being changed by something else while it is opened";
    return false;
}

bool open_input(const std::string& name, Target& t, std::string& why) {
    int err = 0, dir = AT_FDCWD;
    std::string rest;
    if (!place_of(name, dir, rest, err)) {
        why = reason(err);
        return false;
    }
    t.path = name;
    t.dir = dir;
    t.name = rest;
    int fd = openat(static_cast<int>(t.dir), t.name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    struct stat st;
    if (fd < 0) {
        why = reason(errno);
    } else if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        why = "is a directory";
        close(fd);
        fd = -1;
    }
    t.h = fd;
    if (fd < 0) close_target(t);
    return fd >= 0;
}

long read_target(Target& t, char* buf, long n, std::string& why) {
    for (;;) {
        ssize_t k = read(static_cast<int>(t.h), buf, static_cast<std::size_t>(n));
        if (k >= 0) return static_cast<long>(k);
        if (errno != EINTR) {
            why = reason(errno);
            return -1;
        }
    }
}

void close_target(Target& t) {
    if (t.h >= 0) close(static_cast<int>(t.h));
    t.h = -1;
    if (t.place) {
        give_place(t.place);
        t.place = nullptr;
    } else if (t.dir != AT_FDCWD) {
        close_dir(t.dir);
    }
    t.dir = AT_FDCWD;
}

bool backup_fits(const Target& t, const std::string& suffix, std::string& why) {
    if (static_cast<long>(base_of(t.name).size() + suffix.size()) <= name_max(t)) return true;
    why = "the backup name " + base_of(t.name) + suffix + " is too long for its file system";
    return false;
}

bool begin_scratch(const Target& t, int worker, Scratch& s, std::string& why) {
    return create_scratch(t, "", worker, s, why);
}

bool write_scratch(Scratch& s, const char* p, std::size_t n, std::string& why) {
    int err = 0;
    if (write_all(static_cast<int>(s.h), p, n, err)) {
        s.written += static_cast<long long>(n);
        indro::write_behind(static_cast<int>(s.h), s.started, s.written);
        return true;
    }
    s.full = err == ENOSPC || err == EDQUOT;
    why = "cannot write the temporary file: " + reason(err);
    return false;
}

bool copy_head(Target& t, Scratch& s, long long n, std::string& why) {
    char buf[1 << 16];
    long long at = 0;
    while (at < n) {
        std::size_t want = n - at < static_cast<long long>(sizeof buf) ? static_cast<std::size_t>(n - at) : sizeof buf;
        ssize_t k = pread(static_cast<int>(t.h), buf, want, static_cast<off_t>(at));
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) {
            why = "read error: " + (k < 0 ? reason(errno) : std::string("the file became shorter"));
            return false;
        }
        if (!write_scratch(s, buf, static_cast<std::size_t>(k), why)) return false;
        at += k;
    }
    return true;
}

void drop_scratch(const Target& t, Scratch& s) { remove_scratch(static_cast<int>(t.dir), s); }

// ---------------------------------------------------------------- batches

namespace {

// A file whose new text is written and waits in a batch to take its name.
struct Staged {
    std::size_t tag = 0;
    Place* place = nullptr;       // its directory, one use of it held
    std::string name;             // its name there
    std::string path;             // as messages show it
    Scratch text;                 // the new text
    Scratch copy;                 // the old text for the backup; no name: no backup
    int old = -1;                 // the file as it was read, open until after the rename
    std::string copy_to;          // the backup's name
    std::string copy_path;        // the backup as messages show it
    dev_t dev = 0;                // the file as it was read: device, number, size and times
    ino_t ino = 0;
    long long size = 0, mtime = 0, ctime = 0;
    bool synced = false;          // its temporary files are durable
    std::string why;              // set when it failed
};

// True while the name still holds the file as it was read: the same regular file, with
// the same size and times. The name itself is looked at, never a link that took it.
bool still_as_read(const Staged& e) {
    struct stat st;
    return fstatat(e.place->fd, e.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
           st.st_dev == e.dev && st.st_ino == e.ino && static_cast<long long>(st.st_size) == e.size &&
           nanos(st.st_mtim) == e.mtime && nanos(st.st_ctim) == e.ctime;
}

void drop_staged(Staged& e) {
    remove_scratch(e.place->fd, e.text);
    remove_scratch(e.place->fd, e.copy);
    if (e.old >= 0) close(e.old);
    e.old = -1;
    give_place(e.place);
    e.place = nullptr;
}

// The old files of renamed ones, closed by threads of their own (as many as the workers,
// eight at most): the close frees the file's blocks, which on a disk mounted with online
// discard waits for the disk, and the workers need not wait with it.
struct Closer {
    std::mutex m;
    std::condition_variable more, none;   // a file was queued; the queue is empty and idle
    std::vector<int> queue;               // descriptors to close
    int busy = 0;                         // closes under way
    bool tried = false;                   // the threads were started, as far as they could be
    bool started = false;                 // at least one runs
    void start() {
        tried = true;
        for (int i = 0; i < std::min(ntables, 8); ++i) {
            pthread_attr_t attr;
            pthread_t t;
            if (pthread_attr_init(&attr) != 0) break;
            pthread_attr_setstacksize(&attr, 64 << 10);
            pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
            int got = pthread_create(&t, &attr, [](void* self) -> void* {
                static_cast<Closer*>(self)->work();
                return nullptr;
            }, this);
            pthread_attr_destroy(&attr);
            if (got != 0) break;
            started = true;
        }
    }
    void work() {
        std::unique_lock<std::mutex> g(m);
        for (;;) {
            more.wait(g, [&] { return !queue.empty(); });
            int fd = queue.back();
            queue.pop_back();
            ++busy;
            g.unlock();
            close(fd);
            g.lock();
            --busy;
            if (queue.empty() && busy == 0) none.notify_all();
        }
    }
};
Closer& closer = *new Closer;  // never destroyed: its threads wait on it to the end

// Closes a renamed file's old descriptor: by the closing threads once a batch of many
// files was renamed, else (where no thread can be started, or closing_cap wait already)
// at once.
void close_old(int fd, bool many) {
    {
        std::lock_guard<std::mutex> g(closer.m);
        if (many && !closer.tried) closer.start();
        if (closer.started && closer.queue.size() < closing_cap) {
            closer.queue.push_back(fd);
            closer.more.notify_one();
            return;
        }
    }
    close(fd);
}

// Waits until the queued old files are closed.
void closed_all() {
    std::unique_lock<std::mutex> g(closer.m);
    closer.none.wait(g, [&] { return closer.queue.empty() && closer.busy == 0; });
}

// Below this many files a batch syncs each one rather than the whole file system, which
// would also wait for whatever else is being written there.
const std::size_t few = 16;
// A batch is committed when it holds this many bytes.
const long long batch_bytes = 64LL << 20;

}  // namespace

struct Batch {
    int worker = -1;
    std::vector<Staged> staged;    // written, waiting to be renamed
    std::vector<Staged> renamed;   // renamed, waiting for the rename to be durable
    long long bytes = 0;           // written in staged
};

Batch* open_batch(int worker) {
    Batch* b = new Batch;
    b->worker = worker;
    meeting.join();
    return b;
}

void close_batch(Batch* b) {
    for (Staged& e : b->staged) drop_staged(e);
    for (Staged& e : b->renamed) give_place(e.place);
    delete b;
    meeting.leave();
    closed_all();
}

bool batch_full(const Batch& b) { return b.staged.size() >= batch_cap || b.bytes >= batch_bytes; }

bool stage(Batch& b, Target& t, Scratch& s, const std::string& backup, std::size_t tag, std::string& why) {
    Staged e;
    e.text = s;
    s = Scratch();
    Device& d = *t.place->device;
    bool ok = give_attributes(t, e.text, why);
    if (ok && !backup.empty()) ok = make_copy(t, backup, b.worker, e.copy, why);
    // Where one sync of the file system cannot stand for each file's own, each file is
    // synced now, beside the other workers' files.
    if (ok && (!d.batched || d.degraded.load())) {
        ok = sync_scratch(e.text, why) && (e.copy.name.empty() || sync_scratch(e.copy, why));
        e.synced = ok;
    }
    if (!ok) {
        s.full = e.copy.full || e.text.full;
        remove_scratch(static_cast<int>(t.dir), e.text);
        remove_scratch(static_cast<int>(t.dir), e.copy);
        return false;
    }
    share_place(t.place);
    e.tag = tag;
    e.place = t.place;
    e.name = t.name;
    e.path = t.path;
    e.copy_to = t.name + backup;
    e.copy_path = t.path + backup;
    e.dev = static_cast<dev_t>(t.dev);
    e.ino = static_cast<ino_t>(t.ino);
    e.size = t.size;
    e.mtime = t.mtime;
    e.ctime = t.ctime;
    // The old file stays open past the rename, so that the rename does not free its
    // blocks while it holds the directory: that happens at the close, which other
    // workers' renames in the directory need not wait for.
    e.old = static_cast<int>(t.h);
    t.h = -1;
    b.bytes += e.text.written + e.copy.written;
    b.staged.push_back(std::move(e));
    return true;
}

namespace {

// Renamed files on d whose rename is durable now: settled, or, where a sync of their
// directory failed, failed.
void settle_renamed(Batch& b, Device* d, std::vector<Settled>& done, bool synced) {
    std::vector<std::pair<Place*, int>> dirs;  // each directory synced once, with its errno
    std::vector<Staged> left;
    for (Staged& e : b.renamed) {
        if (e.place->device != d) {
            left.push_back(std::move(e));
            continue;
        }
        int err = 0;
        if (!synced) {
            auto it = std::find_if(dirs.begin(), dirs.end(), [&](const std::pair<Place*, int>& x) { return x.first == e.place; });
            if (it == dirs.end()) {
                // File systems that cannot sync a directory say EINVAL; there is nothing more to do on them.
                int got = e.place->sync_err;
                if (!got && fsync(e.place->fd) != 0 && errno != EINVAL) got = errno;
                dirs.emplace_back(e.place, got);
                it = dirs.end() - 1;
            }
            err = it->second;
        }
        if (err) done.push_back({e.tag, Replaced::failed, "replaced, but the directory could not be synced: " + reason(err)});
        else done.push_back({e.tag, Replaced::done, ""});
        give_place(e.place);
    }
    b.renamed.swap(left);
}

// Puts a staged file in place when its name still holds the file as it was read: the
// backup first, then the new text, each by a rename.
void put_in_place(Batch& b, Staged& e, bool many, std::vector<Settled>& done) {
    int dir = e.place->fd;
    const char* step = nullptr;
    int err = 0;
    for (Scratch* s : {&e.text, &e.copy})
        if (s->h >= 0) {
            if (close(static_cast<int>(s->h)) != 0 && !step) err = errno, step = "cannot close the temporary file";
            s->h = -1;
        }
    if (!e.why.empty()) {
        done.push_back({e.tag, Replaced::failed, e.why});
    } else if (step) {
        done.push_back({e.tag, Replaced::failed, std::string(step) + ": " + reason(err)});
    } else if (!still_as_read(e)) {
        done.push_back({e.tag, Replaced::stale, ""});
    } else if (!e.copy.name.empty() && renameat(dir, e.copy.name.c_str(), dir, e.copy_to.c_str()) != 0) {
        done.push_back({e.tag, Replaced::failed, "cannot make the backup " + e.copy_path + ": " + reason(errno)});
    } else {
        if (!e.copy.name.empty()) {
            e.copy.name.clear();
            release(e.copy.slot);
        }
        if (renameat(dir, e.text.name.c_str(), dir, e.name.c_str()) != 0) {
            done.push_back({e.tag, Replaced::failed, "cannot rename the temporary file over it: " + reason(errno)});
        } else {
            e.text.name.clear();
            release(e.text.slot);
            close_old(e.old, many);
            e.old = -1;
            b.renamed.push_back(std::move(e));
            return;
        }
    }
    drop_staged(e);
}

}  // namespace

void commit(Batch& b, Ending end, std::vector<Settled>& done) {
    bool final = end != Ending::more;
    // The new texts to the disk: by one sync of the file system where that stands for
    // each file's own and there are enough files (those of every worker at the end),
    // else by a sync of each file. A sync of the file system makes the renames of the
    // commit before durable too.
    unsigned long long written = mark_now();
    Counts mine, all;
    for (const Staged& e : b.staged)
        if (!e.synced) count_in(mine, e.place->device, 1);
    all = end == Ending::last ? meeting.meet(mine) : mine;
    std::vector<Device*> batched;
    for (const auto& x : mine) {
        Device* d = x.first;
        if (count_of(all, d) < few || !d->batched || d->degraded.load() || !sync_device(*d, written)) continue;
        for (Staged& e : b.staged)
            if (e.place->device == d) e.synced = true;
        settle_renamed(b, d, done, true);
        batched.push_back(d);
    }
    for (Staged& e : b.staged) {
        std::string why;
        if (e.synced) continue;
        if (sync_scratch(e.text, why) && (e.copy.name.empty() || sync_scratch(e.copy, why))) e.synced = true;
        else e.why = why;
    }
    std::size_t total = 0;
    for (const auto& x : all) total += x.second;
    bool many = std::max(total, b.staged.size()) >= few;
    for (Staged& e : b.staged) put_in_place(b, e, many, done);
    b.staged.clear();
    b.bytes = 0;
    // The renames to the disk: where this commit was synced with its whole file system,
    // by the next commit's sync of it (the final commit syncs it itself); elsewhere each
    // directory is synced now.
    unsigned long long renamed = mark_now();
    mine.clear();
    for (const Staged& e : b.renamed) count_in(mine, e.place->device, 1);
    all = end == Ending::last ? meeting.meet(mine) : mine;
    for (const auto& x : mine) {
        Device* d = x.first;
        bool wait = !final && d->batched && !d->degraded.load() &&
                    std::find(batched.begin(), batched.end(), d) != batched.end();
        if (wait) continue;
        bool synced = count_of(all, d) >= few && d->batched && !d->degraded.load() && sync_device(*d, renamed);
        settle_renamed(b, d, done, synced);
    }
    // The blocks of the files replaced are free once their old descriptors are closed.
    if (final) closed_all();
}

bool read_file(const std::string& path, std::string& out, std::string& stamp, std::string& why) {
    int err = 0, dir = AT_FDCWD;
    std::string rest;
    if (!place_of(path, dir, rest, err)) {
        why = reason(err);
        return false;
    }
    int fd = openat(dir, rest.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) err = errno;
    if (dir != AT_FDCWD) close(dir);
    if (fd < 0) {
        why = reason(err);
        return false;
    }
    struct stat st;
    if (fstat(fd, &st) == 0) stamp = stamp_of(nanos(st.st_mtim));
    bool ok = read_all(fd, out, err);
    if (!ok) why = "read error: " + reason(err);
    close(fd);
    return ok;
}

std::string stamp_now() {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return stamp_of(nanos(ts));
}

Kind kind_of(const std::string& path, bool follow, std::string& why, std::string* id) {
    struct stat st;
    int err = 0, dir = AT_FDCWD;
    std::string rest;
    bool ok = place_of(path, dir, rest, err);
    if (ok && fstatat(dir, rest.c_str(), &st, follow ? 0 : AT_SYMLINK_NOFOLLOW) != 0) err = errno, ok = false;
    if (dir != AT_FDCWD) close(dir);
    if (!ok) {
        why = reason(err);
        return Kind::missing;
    }
    if (id) *id = id_of(st);
    if (S_ISREG(st.st_mode)) return Kind::file;
    if (S_ISDIR(st.st_mode)) return Kind::directory;
    if (S_ISLNK(st.st_mode)) return Kind::link;
    return Kind::other;
}

namespace {

// Walks the open directory fd (closed on return), found at path. Where the file system
// gives each entry's kind and file number with its name, no entry is looked at by stat.
void walk_fd(int fd, const std::string& path, const Found& found, const Admit& admit) {
    struct Entry {
        std::string name;
        unsigned char type;
        ino_t ino;
        bool operator<(const Entry& o) const { return name < o.name; }
    };
    std::vector<Entry> names;
    struct stat here;
    bool typed = fstat(fd, &here) == 0 && known_local(fd);
    int copy = dup(fd);
    DIR* d = copy < 0 ? nullptr : fdopendir(copy);
    if (!d) {
        int err = errno;
        if (copy >= 0) close(copy);
        close(fd);
        return found(path, Kind::missing, "", reason(err));
    }
    errno = 0;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] != '.')
            names.push_back({e->d_name, typed ? e->d_type : static_cast<unsigned char>(DT_UNKNOWN), e->d_ino});
        errno = 0;
    }
    int err = errno;
    closedir(d);
    if (err) {
        close(fd);
        return found(path, Kind::missing, "", reason(err));
    }
    std::sort(names.begin(), names.end());
    for (const Entry& n : names) {
        std::string p = path.back() == '/' ? path + n.name : path + "/" + n.name;
        struct stat st;
        int lost = 0;
        if (n.type == DT_UNKNOWN) {
            if (fstatat(fd, n.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) lost = errno;
        } else {
            st.st_mode = n.type == DT_DIR ? S_IFDIR : n.type == DT_REG ? S_IFREG : n.type == DT_LNK ? S_IFLNK : 0;
            st.st_dev = here.st_dev;
            st.st_ino = n.ino;
        }
        if (admit && !admit(p, !lost && S_ISDIR(st.st_mode))) continue;
        if (lost) {
            found(p, Kind::missing, "", reason(lost));
        } else if (S_ISDIR(st.st_mode)) {
            int sub = openat(fd, n.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub < 0) found(p, Kind::missing, "", reason(errno));
            else walk_fd(sub, p, found, admit);
        } else {
            found(p, S_ISREG(st.st_mode) ? Kind::file : S_ISLNK(st.st_mode) ? Kind::link : Kind::other, id_of(st), "");
        }
    }
    close(fd);
}

}  // namespace

void walk_dir(const std::string& dir, const Found& found, const Admit& admit) {
    int err = 0, at = AT_FDCWD;
    std::string rest;
    if (!place_of(dir, at, rest, err)) return found(dir, Kind::missing, "", reason(err));
    int fd = openat(at, rest.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) err = errno;
    if (at != AT_FDCWD) close(at);
    if (fd < 0) return found(dir, Kind::missing, "", reason(err));
    walk_fd(fd, dir, found, admit);
}

std::string regular_id(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) return std::string();
    return id_of(st);
}

long read_stdin(char* buf, long n, std::string& why) {
    for (;;) {
        ssize_t k = read(0, buf, static_cast<std::size_t>(n));
        if (k >= 0) return static_cast<long>(k);
        if (errno != EINTR) {
            why = reason(errno);
            return -1;
        }
    }
}

bool write_fd(int fd, const char* p, std::size_t n, std::string& why) {
    int err = 0;
    if (write_all(fd, p, n, err)) return true;
    why = reason(err);
    return false;
}

bool is_terminal(int fd) { return isatty(fd) == 1; }

int processors() {
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n < 1 ? 1 : n > 1024 ? 1024 : static_cast<int>(n);
}

void start_process(int n) {
    // A directory walk keeps one descriptor open per level; a batch keeps four for each
    // of its files (the old file, the new text, the backup, the directory) until it is
    // committed and then one (the directory) until its rename is durable; the old files
    // wait for their closing threads; each worker has a file open, its new text and its
    // backup, and a directory. A batch holds as many files as the limit leaves room for
    // beside 256 for the walk and the like and an eighth, at most 1,024, for the waiting.
    struct rlimit rl;
    if (getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur < rl.rlim_max) {
        rl.rlim_cur = rl.rlim_max;
        setrlimit(RLIMIT_NOFILE, &rl);
    }
    long room = getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY ? static_cast<long>(rl.rlim_cur) : 1L << 20;
    room -= 256;
    closing_cap = static_cast<std::size_t>(room / 8 < 1 ? 1 : room / 8 > 1024 ? 1024 : room / 8);
    long workers = n < 1 ? 1 : n;
    long each = (room - static_cast<long>(closing_cap) - 4 * workers) / (5 * workers);
    batch_cap = static_cast<std::size_t>(each < 1 ? 1 : each > 256 ? 256 : each);
    table_size = 2 * static_cast<int>(batch_cap + 1);
    int count = n < 1 ? 1 : n;
    std::atomic<Slot*>* made = new std::atomic<Slot*>[static_cast<std::size_t>(count)];
    for (int i = 0; i < count; ++i) made[i].store(nullptr);
    tables = made;
    ntables = count;
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    // Decision: a closed pipe ends the run at once by its signal, as it ends the common
    // filters, after the temporary files are removed; even when SIGPIPE was ignored.
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) sigaction(sig, &sa, nullptr);
}

void reserve_files(int workers, std::size_t files) {
    // The kernel doubles a process's table of descriptors as it fills, and while threads
    // share the table each doubling waits until every processor has passed a quiescent
    // state: on a busy machine 10 to 25 ms, five or six times in a run over a tree,
    // longer than all the work on 500 small files. Grown once before the threads start,
    // it costs nothing. A descriptor far up is taken and given back; the table stays.
    if (workers < 2) return;
    std::size_t held = std::min(files, static_cast<std::size_t>(workers) * batch_cap);
    long need = 256 + static_cast<long>(closing_cap) + 4L * workers + 5L * static_cast<long>(held);
    struct rlimit rl;
    if (getrlimit(RLIMIT_NOFILE, &rl) != 0) return;
    if (rl.rlim_cur != RLIM_INFINITY && need > static_cast<long>(rl.rlim_cur)) need = static_cast<long>(rl.rlim_cur);
    if (need <= 256) return;
    int base = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (base < 0) return;
    int high = fcntl(base, F_DUPFD_CLOEXEC, static_cast<int>(need - 1));
    if (high >= 0) close(high);
    close(base);
}

}  // namespace indro_fmt
