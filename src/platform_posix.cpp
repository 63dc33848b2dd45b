// The Unix build's platform layer: files are read and written byte for byte with POSIX
// calls, every step that can fail is checked and reports the system's reason, and the
// input is replaced by an atomic rename after its backup has been made. The result and
// a copied backup carry the input's extended attributes.
#include "platform.h"
#include "xattr.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>

namespace indro {

namespace {

std::string reason_of(int err) { return std::strerror(err); }

struct PosixInput : InputFile {
    explicit PosixInput(int f) : fd(f) {}
    ~PosixInput() override { ::close(fd); }
    long read(char* buf, long n) override {
        for (;;) {
            ssize_t k = ::read(fd, buf, static_cast<std::size_t>(n));
            if (k >= 0) return static_cast<long>(k);
            if (errno != EINTR) return -1;
        }
    }
    int fd;  // the open input
};

// Writes all n bytes; false with errno set when the system takes fewer.
bool write_all(int fd, const char* buf, std::size_t n) {
    while (n > 0) {
        ssize_t k = ::write(fd, buf, n);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) {
            if (k == 0) errno = ENOSPC;
            return false;
        }
        buf += k;
        n -= static_cast<std::size_t>(k);
    }
    return true;
}

// Writes the temporary file's text. Its first block's worth is written at once by the
// calling thread, so a short text costs neither a copy nor a thread; from there on it is
// gathered in blocks that a thread of their own writes, so that the engine goes on
// formatting while the system copies the last block and starts its write-back. Where
// the thread or the blocks can not be had, the calling thread writes all. The first
// failure stops the writing; it is reported by the next put() and by drain().
class BlockWriter {
  public:
    explicit BlockWriter(int f) : fd(f) {}
    ~BlockWriter() { stop(); }
    BlockWriter(const BlockWriter&) = delete;
    BlockWriter& operator=(const BlockWriter&) = delete;

    // Takes n bytes; false once a write has failed.
    bool put(const char* buf, std::size_t n) {
        if (!fill && written < static_cast<long long>(block)) {
            if (!failed()) write_block(buf, n);
            return !failed();
        }
        if (!fill) fill = take_free();
        if (!fill) {
            if (!failed()) write_block(buf, n);
            return !failed();
        }
        while (n > 0 && !failed()) {
            std::size_t k = std::min(n, block - fill_len);
            std::memcpy(fill.get() + fill_len, buf, k);
            fill_len += k;
            buf += k;
            n -= k;
            if (fill_len == block) hand_over();
        }
        return !failed();
    }

    // Writes what is still held and waits until it is written; the thread is gone then.
    // The errno of the first failure, 0 when every byte was written.
    int drain() {
        if (fill_len > 0 && !failed()) {
            if (running) hand_over();
            else write_block(fill.get(), fill_len);
        }
        fill_len = 0;
        stop();
        return err.load();
    }

  private:
    using Block = std::unique_ptr<char[]>;
    static constexpr std::size_t block = 256 << 10;  // bytes per write
    static constexpr int blocks = 4;                 // blocks at most
    static constexpr std::size_t stack = 64 << 10;   // the thread's stack: it only writes

    bool failed() const { return err.load(std::memory_order_relaxed) != 0; }

    // Writes n bytes and starts their write-back; records the first failure.
    void write_block(const char* p, std::size_t n) {
        if (!write_all(fd, p, n)) {
            int none = 0;
            err.compare_exchange_strong(none, errno);
            return;
        }
        written += static_cast<long long>(n);
        write_behind(fd, started, written);
    }

    // A block to fill: a new one while fewer than `blocks` exist, else the next one the
    // thread has written. nullptr when not even the first can be allocated.
    Block take_free() {
        std::unique_lock<std::mutex> hold(m);
        if (spare.empty() && made < blocks) {
            Block b(new (std::nothrow) char[block]);
            if (b) ++made;
            if (b || made == 0) return b;
        }
        ready.wait(hold, [&] { return !spare.empty(); });
        Block b = std::move(spare.back());
        spare.pop_back();
        return b;
    }

    // Passes the full block on: to the thread, started with the first one, or, where it
    // can not be started, straight to the file.
    void hand_over() {
        if (!running && !no_thread) start();
        if (!running) {
            write_block(fill.get(), fill_len);
            fill_len = 0;
            return;
        }
        {
            std::lock_guard<std::mutex> hold(m);
            queue.push_back({std::move(fill), fill_len});
        }
        wake.notify_one();
        fill_len = 0;
        fill = take_free();
    }

    void start() {
        pthread_attr_t attr;
        if (pthread_attr_init(&attr) != 0) {
            no_thread = true;
            return;
        }
        pthread_attr_setstacksize(&attr, stack);
        running = pthread_create(&worker, &attr, [](void* self) -> void* {
            static_cast<BlockWriter*>(self)->work();
            return nullptr;
        }, this) == 0;
        pthread_attr_destroy(&attr);
        no_thread = !running;
    }

    // The thread: writes the queued blocks in order until told that none will come.
    void work() {
        std::unique_lock<std::mutex> hold(m);
        for (;;) {
            wake.wait(hold, [&] { return !queue.empty() || done; });
            if (queue.empty()) return;
            Pending p = std::move(queue.front());
            queue.pop_front();
            hold.unlock();
            // After a failure the rest is passed over: the file is incomplete anyway.
            if (!failed()) write_block(p.data.get(), p.len);
            hold.lock();
            spare.push_back(std::move(p.data));
            ready.notify_one();
        }
    }

    // Lets the thread write what is queued, then ends it.
    void stop() {
        if (!running) return;
        {
            std::lock_guard<std::mutex> hold(m);
            done = true;
        }
        wake.notify_one();
        pthread_join(worker, nullptr);
        running = false;
    }

    struct Pending {
        Block data;
        std::size_t len;
    };

    int fd;                         // the file written
    std::atomic<int> err{0};        // errno of the first failed write, 0 while none
    long long written = 0;          // bytes written so far (by one thread at a time)
    long long started = 0;          // bytes whose write-back has been started
    Block fill;                     // the block put() fills
    std::size_t fill_len = 0;       // bytes of it in use
    std::mutex m;                   // guards queue, spare, made and done
    std::condition_variable wake;   // for the thread: a block queued, or done
    std::condition_variable ready;  // for put(): a block written and free again
    std::deque<Pending> queue;      // full blocks waiting for the thread, in order
    std::vector<Block> spare;       // blocks written and free again
    int made = 0;                   // blocks allocated so far
    bool done = false;              // no more blocks will come
    bool running = false;           // the thread has been started and not yet joined
    bool no_thread = false;         // it could not be started: this thread writes
    pthread_t worker{};             // the thread, while running
};

struct PosixTemp : TempFile {
    explicit PosixTemp(int f) : fd(f), out(f) {}
    ~PosixTemp() override {
        if (fd >= 0) {
            out.drain();
            ::close(fd);
        }
    }
    bool write(const char* buf, long n) override { return out.put(buf, static_cast<std::size_t>(n)); }
    bool keep_attributes(InputFile& input, std::string& reason) override {
        // The text is all written first, as the attributes are given to the finished file.
        err = out.drain();
        Xattrs attrs;
        return read_xattrs(static_cast<PosixInput&>(input).fd, attrs, reason) && write_xattrs(fd, attrs, reason);
    }
    bool finish(std::string& reason) override {
        // A close after a failed sync still runs, so that the descriptor is not kept.
        int e = out.drain();
        if (e == 0) e = err;
        if (e == 0 && ::fsync(fd) != 0) e = errno;
        if (::close(fd) != 0 && e == 0) e = errno;
        fd = -1;
        if (e == 0) return true;
        reason = reason_of(e);
        return false;
    }
    int fd;           // the open temporary file, -1 once closed
    BlockWriter out;  // writes its text
    int err = 0;      // the first write error, reported again by finish()
};

// Gives a file we created the mode of `like`, and its owner and group where permitted.
// Decision: the set-user-id and set-group-id bits are carried over only when the owner
// and group could be carried over too; on a file owned by us they would grant our rights.
bool copy_attributes(int fd, const struct stat& like) {
    mode_t perm = like.st_mode & 07777;
    if (::fchown(fd, like.st_uid, like.st_gid) != 0) {
        perm &= static_cast<mode_t>(~(S_ISUID | S_ISGID));
        if (::fchown(fd, static_cast<uid_t>(-1), like.st_gid) != 0) {
            // Neither owner nor group can follow; the bits alone still protect the text.
        }
    }
    return ::fchmod(fd, perm) == 0;
}

// Creates `name` exclusively, never through a link, with no more rights than the
// file described by `like` and then exactly its rights. -1 with errno on failure.
// Decision: so a link planted under the name is never written through, and a private
// input never passes through a file that others can read.
int create_like(const std::string& name, const struct stat& like) {
    mode_t first = like.st_mode & 0600;
    int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, first);
    if (fd < 0) return -1;
    if (!copy_attributes(fd, like)) {
        int e = errno;
        ::close(fd);
        ::unlink(name.c_str());
        errno = e;
        return -1;
    }
    return fd;
}

// The directory part of a path, "." when it has none.
std::string dir_of(const std::string& path) {
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// Syncs a directory so that the names changed in it are on the disk.
// Decision: a failure here is not reported: the renames are done, so the input already
// holds the result, and some file systems refuse to sync a directory at all.
void sync_dir(const std::string& dir) {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// Copies the file `from` to the new file `to`, with its attributes and extended
// attributes, synced. false with the reason on failure, and no `to` left behind.
bool copy_file(const std::string& from, const std::string& to, std::string& reason) {
    int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    int out = in >= 0 && ::fstat(in, &st) == 0 ? create_like(to, st) : -1;
    if (out < 0) {
        reason = reason_of(errno);
        if (in >= 0) ::close(in);
        return false;
    }
    static char buf[1 << 16];
    bool ok = true;
    for (;;) {
        ssize_t k = ::read(in, buf, sizeof buf);
        if (k < 0 && errno == EINTR) continue;
        if (k < 0 || (k > 0 && !write_all(out, buf, static_cast<std::size_t>(k)))) {
            ok = false;
            break;
        }
        if (k == 0) break;
    }
    if (!ok) reason = reason_of(errno);
    Xattrs attrs;
    if (ok) ok = read_xattrs(in, attrs, reason) && write_xattrs(out, attrs, reason);
    if (ok && ::fsync(out) != 0) {
        ok = false;
        reason = reason_of(errno);
    }
    if (::close(out) != 0 && ok) {
        ok = false;
        reason = reason_of(errno);
    }
    ::close(in);
    if (!ok) ::unlink(to.c_str());
    return ok;
}

// link() fails with these where the file system has no hard links, or where the two
// names lie on different file systems; a copy serves then.
bool no_link_here(int err) {
    return err == EPERM || err == EXDEV || err == EMLINK || err == ENOTSUP || err == EOPNOTSUPP ||
           err == ENOSYS;
}

struct PosixLock : DirLock {
    explicit PosixLock(int f) : fd(f) {}
    ~PosixLock() override {
        if (fd >= 0) ::close(fd);  // closing the directory releases its lock
    }
    int fd;  // the current directory, locked; -1 when no lock could be taken
};

}  // namespace

std::vector<std::string> command_words(int argc, char** argv) {
    std::vector<std::string> words;
    for (int i = 0; i < argc; ++i) words.emplace_back(argv[i]);
    return words;
}

void write_stdout(const std::string& text) { write_all(1, text.data(), text.size()); }

std::unique_ptr<InputFile> open_input(const std::string& name, bool& regular, std::string& reason) {
    // Looked at before it is opened, so that a device is never opened at all and a socket,
    // which can not be opened, is refused as what it is. A name that can not be looked at
    // is left to the open, which says why.
    struct stat st;
    regular = ::stat(name.c_str(), &st) != 0 || S_ISREG(st.st_mode);
    if (!regular) return nullptr;
    // O_NONBLOCK: a named pipe put under the name meanwhile must not make the open wait
    // for a writer. The open file is looked at again, as the name may have changed.
    int fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        reason = reason_of(errno);
        return nullptr;
    }
    int got = ::fstat(fd, &st);
    int e = errno;
    if (got != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        if (got == 0) regular = false;
        else reason = reason_of(e);
        return nullptr;
    }
    // Reads of a regular file are then as without the flag.
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return std::make_unique<PosixInput>(fd);
}

std::unique_ptr<TempFile> create_temp(const std::string& name, InputFile& input, std::string& reason) {
    struct stat st;
    int fd = -1;
    if (::fstat(static_cast<PosixInput&>(input).fd, &st) == 0) fd = create_like(name, st);
    if (fd < 0) {
        reason = reason_of(errno);
        return nullptr;
    }
    return std::make_unique<PosixTemp>(fd);
}

void remove_file(const std::string& name) { ::unlink(name.c_str()); }

bool same_file(const std::string& a, const std::string& b) {
    struct stat sa, sb;
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

std::unique_ptr<DirLock> lock_current_directory() {
    // Decision: where the directory can not be locked (some network file systems), the
    // run goes on unlocked rather than refusing to work at all.
    int fd = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        int r;
        while ((r = ::flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
        }
        if (r != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    return std::make_unique<PosixLock>(fd);
}

// Decision: the backup is a hard link to the input (a copy where none can be made), and
// the result takes the input's name by an atomic rename, so the name never goes missing.
// The earlier backup is first moved aside, under a name of this process's own in the
// same directory, so that every later failure can put it back; it is removed once the
// input holds the result.
Step replace_input(const std::string& input, const std::string& backup, const std::string& temp,
                   std::string& reason) {
    struct stat st;
    bool earlier = ::lstat(backup.c_str(), &st) == 0;
    if (!earlier && errno != ENOENT) {
        reason = reason_of(errno);
        return Step::backup;
    }
    if (earlier && S_ISDIR(st.st_mode)) {
        reason = reason_of(EISDIR);
        return Step::backup;
    }
    std::string dir = dir_of(backup);
    std::string aside = (dir == "." ? std::string() : dir + "/") + "QX" + std::to_string(::getpid()) + ".$$$";
    if (earlier && ::rename(backup.c_str(), aside.c_str()) != 0) {
        reason = reason_of(errno);
        return Step::backup;
    }
    auto put_back = [&] {
        if (earlier) ::rename(aside.c_str(), backup.c_str());
    };

    // A symbolic link given as the input is itself kept as the backup, not its target.
    bool made = ::linkat(AT_FDCWD, input.c_str(), AT_FDCWD, backup.c_str(), 0) == 0;
    if (!made) {
        int e = errno;
        reason = reason_of(e);
        if (no_link_here(e)) made = copy_file(input, backup, reason);
    }
    if (!made) {
        put_back();
        return Step::backup;
    }

    if (::rename(temp.c_str(), input.c_str()) != 0) {
        reason = reason_of(errno);
        ::unlink(backup.c_str());
        put_back();
        return Step::replace;
    }
    if (earlier) ::unlink(aside.c_str());

    sync_dir(dir_of(input));
    if (dir != dir_of(input)) sync_dir(dir);
    if (dir_of(temp) != dir_of(input)) sync_dir(dir_of(temp));
    return Step::none;
}

}  // namespace indro
