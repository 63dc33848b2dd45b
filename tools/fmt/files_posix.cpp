// indro-fmt's file system calls on POSIX systems, with the safe replacement of a file.
#include "files.h"

#include "xattr.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <random>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fmt {

namespace {

std::string reason(int e) { return std::strerror(e); }

// The temporary files in use, one per worker, for the interrupt handler to remove.
// A worker writes the name only while its flag is 0, so the handler never reads a
// name that is being written.
struct Slot {
    std::atomic<int> used{0};
    char path[PATH_MAX];
};
Slot* slots = nullptr;
int nslots = 0;

void on_signal(int sig) {
    for (int i = 0; i < nslots; ++i)
        if (slots[i].used.load()) unlink(slots[i].path);
    signal(sig, SIG_DFL);
    raise(sig);
}

// Each worker has two slots: 0 for the new text, 1 for the backup being made.
void hold(int slot, int which, const std::string& path) {
    int i = 2 * slot + which;
    if (slot < 0 || i >= nslots || path.size() >= PATH_MAX) return;
    std::memcpy(slots[i].path, path.c_str(), path.size() + 1);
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

// A name for a private file beside path: ".NAME.XXXXXX" with random letters.
std::string scratch_name(const std::string& path, const std::string& extra) {
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    thread_local std::mt19937_64 rng(std::random_device{}() ^
                                     (static_cast<unsigned long long>(getpid()) << 32) ^
                                     std::hash<std::thread::id>()(std::this_thread::get_id()));
    std::string name = dir_of(path) + "/." + base_of(path) + extra + ".";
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

// Writes text in blocks, starting each block's write-back while the next is written.
bool write_blocks(int fd, const std::string& text, int& err) {
    const std::size_t block = 8u << 20;
    long long started = 0;
    for (std::size_t at = 0; at < text.size(); at += block) {
        std::size_t n = std::min(block, text.size() - at);
        if (!write_all(fd, text.data() + at, n, err)) return false;
        indro::write_behind(fd, started, static_cast<long long>(at + n));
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
bool sync_dir(const std::string& dir, int& err) {
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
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

// Writes text to a new private file beside t.path with t's owner and mode, synced and
// closed; returns its name, or an empty name with why set.
std::string write_scratch(const Target& t, const std::string& text, const std::string& extra,
                          int slot, int which, std::string& why) {
    std::string tmp;
    int fd = -1;
    // Created no more readable than the file itself; its mode is set in full below.
    mode_t first = static_cast<mode_t>(t.mode & 0600);
    for (int tries = 0; tries < 100; ++tries) {
        tmp = scratch_name(t.path, extra);
        fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, first);
        if (fd >= 0 || errno != EEXIST) break;
    }
    if (fd < 0) {
        why = "cannot create a temporary file in " + dir_of(t.path) + ": " + reason(errno);
        return std::string();
    }
    hold(slot, which, tmp);
    int err = 0;
    const char* step = nullptr;
    struct stat st;
    std::string lost;
    if (!write_blocks(fd, text, err)) step = "cannot write the temporary file";
    else if (fstat(fd, &st) != 0) err = errno, step = "cannot examine the temporary file";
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
    if (step) {
        unlink(tmp.c_str());
        release(slot, which);
        why = std::string(step) + ": " + (lost.empty() ? reason(err) : lost);
        return std::string();
    }
    return tmp;
}

long long nanos(const struct timespec& ts) {
    return static_cast<long long>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// True while the name still holds the file as it was read: same file, size and time.
bool unchanged(const std::string& path, const Target& t) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 &&
           std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) == t.id &&
           static_cast<long long>(st.st_size) == t.size && nanos(st.st_mtim) == t.mtime;
}

// Keeps the text that was read under t.path + suffix, with the file's mode, owner and
// modification time. A copy rather than a hard link: a link would show the file with
// two links for a moment, and could catch a newer text than the one read.
Replaced make_backup(const Target& t, const std::string& suffix, int slot, std::string& why) {
    std::string dest = t.path + suffix;
    std::string tmp = write_scratch(t, t.text, suffix, slot, 1, why);
    if (tmp.empty()) {
        why = "cannot make the backup " + dest + ": " + why;
        return Replaced::failed;
    }
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(t.mtime / 1000000000);
    times[1].tv_nsec = static_cast<long>(t.mtime % 1000000000);
    int err = 0;
    if (utimensat(AT_FDCWD, tmp.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0 ||
        rename(tmp.c_str(), dest.c_str()) != 0) {
        err = errno;
        unlink(tmp.c_str());
        release(slot, 1);
        why = "cannot make the backup " + dest + ": " + reason(err);
        return Replaced::failed;
    }
    release(slot, 1);
    return Replaced::done;
}

}  // namespace

bool open_target(const std::string& name, Target& t, std::string& why) {
    struct stat st;
    if (lstat(name.c_str(), &st) != 0) {
        why = reason(errno);
        return false;
    }
    t.path = name;
    if (S_ISLNK(st.st_mode)) {
        // The link stays; the file it points to is the one replaced.
        char* real = realpath(name.c_str(), nullptr);
        if (!real) {
            why = "cannot follow the symbolic link: " + reason(errno);
            return false;
        }
        t.path = real;
        std::free(real);
    }
    // Looked at before it is opened, so that a device is never opened and a socket,
    // which can not be opened, is refused as what it is.
    if (stat(t.path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        why = S_ISDIR(st.st_mode) ? "is a directory" : "not a regular file";
        return false;
    }
    int fd = open(t.path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        why = reason(errno);
        return false;
    }
    int err = 0;
    bool ok = fstat(fd, &st) == 0;
    if (!ok) why = reason(errno);
    else if (!S_ISREG(st.st_mode)) ok = false, why = S_ISDIR(st.st_mode) ? "is a directory" : "not a regular file";
    else if (!read_all(fd, t.text, err)) ok = false, why = "read error: " + reason(err);
    else if (!indro::read_xattrs(fd, t.xattrs, why)) ok = false, why = "cannot read its extended attributes: " + why;
    close(fd);
    if (!ok) return false;
    t.id = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
    t.links = static_cast<long>(st.st_nlink);
    t.mode = static_cast<unsigned>(st.st_mode & 07777);
    t.uid = static_cast<long long>(st.st_uid);
    t.gid = static_cast<long long>(st.st_gid);
    t.size = static_cast<long long>(st.st_size);
    t.mtime = nanos(st.st_mtim);
    return true;
}

Replaced replace_target(const Target& t, const std::string& text, const std::string& backup,
                        int slot, std::string& why) {
    std::string tmp = write_scratch(t, text, "", slot, 0, why);
    if (tmp.empty()) return Replaced::failed;
    // Decision: a file that was changed while it was formatted is not replaced; the
    // caller reads it again. It is looked at before the backup and again before the
    // rename; a change in the short time after that is not seen.
    Replaced r = unchanged(t.path, t) ? Replaced::done : Replaced::stale;
    if (r == Replaced::done && !backup.empty()) r = make_backup(t, backup, slot, why);
    if (r == Replaced::done && !unchanged(t.path, t)) r = Replaced::stale;
    if (r != Replaced::done) {
        unlink(tmp.c_str());
        release(slot, 0);
        return r;
    }
    if (rename(tmp.c_str(), t.path.c_str()) != 0) {
        int err = errno;
        unlink(tmp.c_str());
        release(slot, 0);
        why = "cannot rename the temporary file over it: " + reason(err);
        return Replaced::failed;
    }
    release(slot, 0);
    int err = 0;
    if (!sync_dir(dir_of(t.path), err)) {
        why = "replaced, but the directory could not be synced: " + reason(err);
        return Replaced::failed;
    }
    return Replaced::done;
}

bool read_file(const std::string& path, std::string& out, std::string& why) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        why = reason(errno);
        return false;
    }
    int err = 0;
    bool ok = read_all(fd, out, err);
    if (!ok) why = "read error: " + reason(err);
    close(fd);
    return ok;
}

Kind kind_of(const std::string& path, bool follow, std::string& why) {
    struct stat st;
    if ((follow ? stat(path.c_str(), &st) : lstat(path.c_str(), &st)) != 0) {
        why = reason(errno);
        return Kind::missing;
    }
    if (S_ISREG(st.st_mode)) return Kind::file;
    if (S_ISDIR(st.st_mode)) return Kind::directory;
    if (S_ISLNK(st.st_mode)) return Kind::link;
    return Kind::other;
}

bool list_dir(const std::string& path, std::vector<std::string>& names, std::string& why) {
    names.clear();
    DIR* d = opendir(path.c_str());
    if (!d) {
        why = reason(errno);
        return false;
    }
    errno = 0;
    while (dirent* e = readdir(d)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
        errno = 0;
    }
    int err = errno;
    closedir(d);
    if (err) {
        why = reason(err);
        return false;
    }
    std::sort(names.begin(), names.end());
    return true;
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
    // A closed pipe is reported as a write error like any other.
    signal(SIGPIPE, SIG_IGN);
    slots = new Slot[2 * static_cast<std::size_t>(n)];
    nslots = 2 * n;
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaction(sig, &sa, nullptr);
}

}  // namespace fmt
