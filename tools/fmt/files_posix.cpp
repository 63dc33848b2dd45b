// indro-fmt's file system calls on POSIX systems, with the safe replacement of a file.
// A name longer than the system takes in one call is reached a few directories at a
// time, so that files found deep in a tree can be read and replaced too.
#include "files.h"

#include "xattr.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace indro_fmt {

namespace {

std::string reason(int e) { return std::strerror(e); }

#ifdef O_PATH
const int dir_flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
const int dir_flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

// The temporary files in use, one per worker, for the interrupt handler to remove.
// A worker writes the name only while its flag is 0, so the handler never reads a
// name that is being written.
struct Slot {
    std::atomic<int> used{0};
    int dir = AT_FDCWD;
    char path[PATH_MAX];
};
Slot* slots = nullptr;
int nslots = 0;

void on_signal(int sig) {
    for (int i = 0; i < nslots; ++i)
        if (slots[i].used.load()) unlinkat(slots[i].dir, slots[i].path, 0);
    signal(sig, SIG_DFL);
    raise(sig);
}

// Each worker has two slots: 0 for the new text, 1 for the backup being made.
void hold(int slot, int which, int dir, const std::string& path) {
    int i = 2 * slot + which;
    if (slot < 0 || i >= nslots || path.size() >= PATH_MAX) return;
    std::memcpy(slots[i].path, path.c_str(), path.size() + 1);
    slots[i].dir = dir;
    slots[i].used.store(1);
}

void release(int slot, int which) {
    int i = 2 * slot + which;
    if (slot >= 0 && i < nslots) slots[i].used.store(0);
}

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

long name_max(const Target& t) {
    long n = t.path.size() < PATH_MAX ? pathconf(dir_of(t.path).c_str(), _PC_NAME_MAX) : -1;
    return n > 0 ? n : NAME_MAX;
}

// A name for a private file beside t: ".NAME.XXXXXX" with random letters, the NAME part
// cut short when the whole would pass the longest name the file system takes.
std::string scratch_name(const Target& t, const std::string& extra) {
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    thread_local std::mt19937_64 rng(std::random_device{}() ^
                                     (static_cast<unsigned long long>(getpid()) << 32) ^
                                     std::hash<std::thread::id>()(std::this_thread::get_id()));
    std::string head = "." + base_of(t.name) + extra;
    std::size_t room = static_cast<std::size_t>(name_max(t)) - 7;
    if (head.size() > room) head.resize(room);
    std::string dir = t.name.find('/') == std::string::npos ? std::string() : dir_of(t.name) + "/";
    std::string name = dir + head + ".";
    for (int i = 0; i < 6; ++i) name += letters[rng() % (sizeof letters - 1)];
    return name;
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

// Syncs a directory so that a rename in it survives a crash. File systems that cannot
// sync a directory say EINVAL; there is nothing more to do on them.
bool sync_dir(int at, const std::string& dir, int& err) {
    int fd = openat(at, dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        err = errno;
        return false;
    }
    bool ok = fsync(fd) == 0 || errno == EINVAL;
    if (!ok) err = errno;
    if (close(fd) != 0 && ok) {
        err = errno;
        ok = false;
    }
    return ok;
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

// Gives the written temporary file t's owner and mode, syncs and closes it.
bool finish_scratch(const Target& t, Scratch& s, std::string& why) {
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
    else if (fchmod(fd, static_cast<mode_t>(t.mode)) != 0)
        err = errno, step = "cannot give the new file the mode of the old one";
    // Decision: when an ACL or extended attribute cannot be kept, the file is not replaced.
    else if (!indro::write_xattrs(fd, t.xattrs, lost))
        step = "cannot give the new file the extended attributes of the old one";
    else if (fsync(fd) != 0) err = errno, step = "cannot sync the temporary file";
    if (close(fd) != 0 && !step) err = errno, step = "cannot close the temporary file";
    s.h = -1;
    if (step) why = std::string(step) + ": " + (lost.empty() ? reason(err) : lost);
    return !step;
}

// Creates a private file beside t, no more readable than t; which: its interrupt slot.
bool create_scratch(const Target& t, const std::string& extra, int slot, int which, Scratch& s,
                    std::string& why) {
    mode_t first = static_cast<mode_t>(t.mode & 0600);
    int fd = -1;
    for (int tries = 0; tries < 100; ++tries) {
        s.name = scratch_name(t, extra);
        fd = openat(static_cast<int>(t.dir), s.name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    first);
        if (fd >= 0 || errno != EEXIST) break;
    }
    if (fd < 0) {
        why = "cannot create a temporary file in " + dir_of(t.path) + ": " + reason(errno);
        return false;
    }
    s.h = fd;
    s.slot = slot < 0 ? -1 : 2 * slot + which;
    hold(slot, which, static_cast<int>(t.dir), s.name);
    return true;
}

void remove_scratch(const Target& t, Scratch& s) {
    if (s.h >= 0) close(static_cast<int>(s.h));
    if (!s.name.empty()) unlinkat(static_cast<int>(t.dir), s.name.c_str(), 0);
    if (s.slot >= 0) release(s.slot / 2, s.slot % 2);
    s = Scratch();
}

// True while the name still holds the file as it was read: same file, size and time.
bool unchanged(const Target& t) {
    struct stat st;
    return fstatat(static_cast<int>(t.dir), t.name.c_str(), &st, 0) == 0 && id_of(st) == t.id &&
           static_cast<long long>(st.st_size) == t.size && nanos(st.st_mtim) == t.mtime;
}

// Keeps the text that was read under t.path + suffix, with the file's mode, owner and
// modification time. A copy rather than a hard link: a link would show the file with
// two links for a moment, and could catch a newer text than the one read.
Replaced make_backup(Target& t, const std::string& suffix, int slot, std::string& why) {
    std::string dest = t.name + suffix;
    Scratch b;
    bool ok = create_scratch(t, suffix, slot, 1, b, why) && copy_head(t, b, t.size, why) && finish_scratch(t, b, why);
    int err = 0;
    if (ok) {
        struct timespec times[2];
        times[0].tv_sec = 0;
        times[0].tv_nsec = UTIME_OMIT;
        times[1].tv_sec = static_cast<time_t>(t.mtime / 1000000000);
        times[1].tv_nsec = static_cast<long>(t.mtime % 1000000000);
        int at = static_cast<int>(t.dir);
        if (utimensat(at, b.name.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0 ||
            renameat(at, b.name.c_str(), at, dest.c_str()) != 0)
            err = errno, ok = false;
        else
            b.name.clear();
    }
    if (!ok) why = "cannot make the backup " + t.path + suffix + ": " + (err ? reason(err) : why);
    remove_scratch(t, b);
    return ok ? Replaced::done : Replaced::failed;
}

// Opens the directory that holds name and fills in t's path, directory and last part.
bool place_target(const std::string& name, Target& t, std::string& why) {
    int err = 0, dir = AT_FDCWD;
    std::string rest;
    if (!place_of(name, dir, rest, err)) {
        why = reason(err);
        return false;
    }
    t.path = name;
    t.dir = dir;
    t.name = rest;
    return true;
}

}  // namespace

bool open_target(const std::string& name, Target& t, std::string& why) {
    struct stat st;
    if (!place_target(name, t, why)) return false;
    if (fstatat(static_cast<int>(t.dir), t.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        why = reason(errno);
        close_target(t);
        return false;
    }
    if (S_ISLNK(st.st_mode)) {
        // The link stays; the file it points to is the one replaced.
        char* real = realpath(name.c_str(), nullptr);
        if (!real) {
            why = "cannot follow the symbolic link: " + reason(errno);
            close_target(t);
            return false;
        }
        t.path = real;
        t.name = real;
        std::free(real);
        close_dir(t.dir);
        t.dir = AT_FDCWD;
    }
    // Looked at before it is opened, so that a device is never opened and a socket,
    // which can not be opened, is refused as what it is.
    if (fstatat(static_cast<int>(t.dir), t.name.c_str(), &st, 0) == 0 && !S_ISREG(st.st_mode)) {
        why = S_ISDIR(st.st_mode) ? "is a directory" : "not a regular file";
        close_target(t);
        return false;
    }
    int fd = openat(static_cast<int>(t.dir), t.name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        why = reason(errno);
        close_target(t);
        return false;
    }
    t.h = fd;
    bool ok = fstat(fd, &st) == 0;
    if (!ok) why = reason(errno);
    else if (!S_ISREG(st.st_mode)) ok = false, why = S_ISDIR(st.st_mode) ? "is a directory" : "not a regular file";
    else if (!indro::read_xattrs(fd, t.xattrs, why)) ok = false, why = "cannot read its extended attributes: " + why;
    if (!ok) {
        close_target(t);
        return false;
    }
    t.id = id_of(st);
    t.links = static_cast<long>(st.st_nlink);
    t.mode = static_cast<unsigned>(st.st_mode & 07777);
    t.uid = static_cast<long long>(st.st_uid);
    t.gid = static_cast<long long>(st.st_gid);
    t.size = static_cast<long long>(st.st_size);
    t.mtime = nanos(st.st_mtim);
    return true;
}

bool open_input(const std::string& name, Target& t, std::string& why) {
    if (!place_target(name, t, why)) return false;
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
    if (t.dir != AT_FDCWD) close_dir(t.dir);
    t.dir = AT_FDCWD;
}

bool backup_fits(const Target& t, const std::string& suffix, std::string& why) {
    if (static_cast<long>(base_of(t.name).size() + suffix.size()) <= name_max(t)) return true;
    why = "the backup name " + base_of(t.name) + suffix + " is too long for its file system";
    return false;
}

bool begin_scratch(const Target& t, int slot, Scratch& s, std::string& why) {
    return create_scratch(t, "", slot, 0, s, why);
}

bool write_scratch(Scratch& s, const char* p, std::size_t n, std::string& why) {
    int err = 0;
    if (write_all(static_cast<int>(s.h), p, n, err)) {
        s.written += static_cast<long long>(n);
        indro::write_behind(static_cast<int>(s.h), s.started, s.written);
        return true;
    }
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

void drop_scratch(const Target& t, Scratch& s) { remove_scratch(t, s); }

Replaced replace_target(Target& t, Scratch& s, const std::string& backup, std::string& why) {
    int slot = s.slot / 2;
    if (!finish_scratch(t, s, why)) {
        remove_scratch(t, s);
        return Replaced::failed;
    }
    // Decision: a file that was changed while it was formatted is not replaced; the
    // caller reads it again. It is looked at before the backup and again before the
    // rename; a change in the short time after that is not seen.
    Replaced r = unchanged(t) ? Replaced::done : Replaced::stale;
    if (r == Replaced::done && !backup.empty()) r = make_backup(t, backup, slot, why);
    if (r == Replaced::done && !unchanged(t)) r = Replaced::stale;
    if (r != Replaced::done) {
        remove_scratch(t, s);
        return r;
    }
    int at = static_cast<int>(t.dir);
    if (renameat(at, s.name.c_str(), at, t.name.c_str()) != 0) {
        int err = errno;
        remove_scratch(t, s);
        why = "cannot rename the temporary file over it: " + reason(err);
        return Replaced::failed;
    }
    s.name.clear();
    remove_scratch(t, s);
    int err = 0;
    if (!sync_dir(at, dir_of(t.name), err)) {
        why = "replaced, but the directory could not be synced: " + reason(err);
        return Replaced::failed;
    }
    return Replaced::done;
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

// Walks the open directory fd (closed on return), found at path.
void walk_fd(int fd, const std::string& path, const Found& found, const Admit& admit) {
    std::vector<std::string> names;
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
        if (e->d_name[0] != '.') names.push_back(e->d_name);
        errno = 0;
    }
    int err = errno;
    closedir(d);
    if (err) {
        close(fd);
        return found(path, Kind::missing, "", reason(err));
    }
    std::sort(names.begin(), names.end());
    for (const std::string& n : names) {
        std::string p = path.back() == '/' ? path + n : path + "/" + n;
        struct stat st;
        int lost = fstatat(fd, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ? errno : 0;
        if (admit && !admit(p, !lost && S_ISDIR(st.st_mode))) continue;
        if (lost) {
            found(p, Kind::missing, "", reason(lost));
        } else if (S_ISDIR(st.st_mode)) {
            int sub = openat(fd, n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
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
    slots = new Slot[2 * static_cast<std::size_t>(n)];
    nslots = 2 * n;
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    // Decision: a closed pipe ends the run at once by its signal, as it ends the common
    // filters, after the temporary files are removed; even when SIGPIPE was ignored.
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) sigaction(sig, &sa, nullptr);
    // A directory walk keeps one descriptor open per level.
    struct rlimit rl;
    if (getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur < rl.rlim_max) {
        rl.rlim_cur = rl.rlim_max;
        setrlimit(RLIMIT_NOFILE, &rl);
    }
}

}  // namespace indro_fmt
