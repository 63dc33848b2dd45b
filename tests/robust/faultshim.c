/* A fault-injection library for the real program, loaded with LD_PRELOAD. It stands
 * in front of the C library's file calls, counts each call by name, and makes chosen
 * calls fail, come up short, or kill the process.
 *
 *   INDRO_FAULTS="name:k:what[,name:k:what...]"   the k-th call of name (1 = first)
 *       name@file instead of name counts only the calls on a path whose last part is
 *       file (for the calls that take a path);
 *       what: an errno name (EIO, ENOSPC, EACCES, EPERM, EXDEV, EINTR, ...): fail with
 *             it, doing nothing (close and fsync still act first, as the kernel does);
 *             short: a write that takes half of its bytes;
 *             kill: SIGKILL before the call; killafter: SIGKILL right after it;
 *             pause: before the call, create $INDRO_PAUSE/paused and wait until
 *             $INDRO_PAUSE/go exists, so that a test can change files at that moment.
 *   INDRO_COUNTS=file    at exit, append "name count" for every call name seen.
 *   INDRO_ORDER=file     append the name of every call, one per line, as it is made.
 *   INDRO_MARK=file      create this file just before the first flock call, so that a
 *                        test knows the run has come to the directory lock.
 *   INDRO_CREATES=file   append "mode path" (octal) for every open that may create.
 *
 * Names: read write open openat close fsync fdatasync syncfs link linkat rename renameat
 * renameat2 unlink unlinkat flock fchmod fchown stat lstat fstat fstatat ftruncate
 * flistxattr fgetxattr fsetxattr fremovexattr sync_file_range pthread_create.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/xattr.h>
#include <unistd.h>

enum {
    c_read, c_write, c_open, c_openat, c_close, c_fsync, c_fdatasync, c_syncfs, c_link, c_linkat,
    c_rename, c_renameat, c_renameat2, c_unlink, c_unlinkat, c_flock, c_fchmod, c_fchown,
    c_stat, c_lstat, c_fstat, c_fstatat, c_ftruncate, c_flistxattr, c_fgetxattr, c_fsetxattr,
    c_fremovexattr, c_sync_file_range, c_pthread_create, n_calls
};
static const char *const names[n_calls] = {
    "read", "write", "open", "openat", "close", "fsync", "fdatasync", "syncfs", "link", "linkat",
    "rename", "renameat", "renameat2", "unlink", "unlinkat", "flock", "fchmod", "fchown",
    "stat", "lstat", "fstat", "fstatat", "ftruncate", "flistxattr", "fgetxattr", "fsetxattr",
    "fremovexattr", "sync_file_range", "pthread_create",
};

enum { act_none, act_errno, act_short, act_kill, act_killafter, act_pause };

struct fault {
    int call;
    long nth;
    int act;
    int err;
    char file[64];  /* only calls on a path ending in this name count; "" for all */
    long seen;      /* such calls so far */
};

static long counts[n_calls];
static struct fault faults[8];
static int n_faults;
static int loaded;

static const struct { const char *name; int value; } errnos[] = {
    {"EIO", EIO}, {"ENOSPC", ENOSPC}, {"EACCES", EACCES}, {"EPERM", EPERM}, {"EXDEV", EXDEV},
    {"EINTR", EINTR}, {"EDQUOT", EDQUOT}, {"EROFS", EROFS}, {"EMLINK", EMLINK},
    {"ENOENT", ENOENT}, {"EBADF", EBADF}, {"EFBIG", EFBIG}, {"ENOMEM", ENOMEM},
    {"EEXIST", EEXIST}, {"ELOOP", ELOOP}, {"ENOLCK", ENOLCK}, {"ENOTSUP", ENOTSUP},
    {"ENODATA", ENODATA}, {"ERANGE", ERANGE}, {"EAGAIN", EAGAIN},
};

static void load(void) {
    if (loaded) return;
    loaded = 1;
    const char *plan = getenv("INDRO_FAULTS");
    if (!plan) return;
    char buf[512];
    snprintf(buf, sizeof buf, "%s", plan);
    for (char *save = 0, *item = strtok_r(buf, ",", &save); item && n_faults < 8;
         item = strtok_r(0, ",", &save)) {
        char name[100], what[32];
        long nth;
        if (sscanf(item, "%99[^:]:%ld:%31s", name, &nth, what) != 3) continue;
        struct fault f = {-1, nth, act_none, 0, "", 0};
        char *at = strchr(name, '@');
        if (at) {
            *at = 0;
            snprintf(f.file, sizeof f.file, "%s", at + 1);
        }
        for (int i = 0; i < n_calls; ++i)
            if (strcmp(names[i], name) == 0) f.call = i;
        if (strcmp(what, "short") == 0) f.act = act_short;
        else if (strcmp(what, "kill") == 0) f.act = act_kill;
        else if (strcmp(what, "killafter") == 0) f.act = act_killafter;
        else if (strcmp(what, "pause") == 0) f.act = act_pause;
        for (size_t i = 0; i < sizeof errnos / sizeof errnos[0]; ++i)
            if (strcmp(errnos[i].name, what) == 0) {
                f.act = act_errno;
                f.err = errnos[i].value;
            }
        if (f.call >= 0 && f.act != act_none) faults[n_faults++] = f;
    }
}

/* Waits, before the call, until the test says go. */
static void pause_here(void) {
    const char *dir = getenv("INDRO_PAUSE");
    if (!dir) return;
    int (*real_openat)(int, const char *, int, ...) =
        (int (*)(int, const char *, int, ...))dlsym(RTLD_NEXT, "openat");
    int (*real_close)(int) = (int (*)(int))dlsym(RTLD_NEXT, "close");
    char mark[512], go[512];
    snprintf(mark, sizeof mark, "%s/paused", dir);
    snprintf(go, sizeof go, "%s/go", dir);
    int m = real_openat(AT_FDCWD, mark, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (m >= 0) real_close(m);
    for (;;) {
        int g = real_openat(AT_FDCWD, go, O_RDONLY | O_CLOEXEC);
        if (g >= 0) {
            real_close(g);
            return;
        }
        usleep(1000);
    }
}

/* Appends the call's name to $INDRO_ORDER, by the real calls. */
static void log_call(int call) {
    static int fd = -2;
    static pthread_mutex_t m = PTHREAD_MUTEX_INITIALIZER;
    pthread_mutex_lock(&m);
    if (fd == -2) {
        const char *path = getenv("INDRO_ORDER");
        int (*real_openat)(int, const char *, int, ...) =
            (int (*)(int, const char *, int, ...))dlsym(RTLD_NEXT, "openat");
        fd = path ? real_openat(AT_FDCWD, path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644) : -1;
    }
    if (fd >= 0) {
        ssize_t (*real_write)(int, const void *, size_t) = (ssize_t (*)(int, const void *, size_t))dlsym(RTLD_NEXT, "write");
        char line[40];
        int n = snprintf(line, sizeof line, "%s\n", names[call]);
        if (real_write(fd, line, (size_t)n) < 0) fd = -1;
    }
    pthread_mutex_unlock(&m);
}

/* Counts this call (on path, when it takes one) and returns the fault that hits it, or 0. */
static const struct fault *hit_on(int call, const char *path) {
    load();
    log_call(call);
    long n = ++counts[call];
    const char *last = path ? strrchr(path, '/') : 0;
    last = last ? last + 1 : path;
    for (int i = 0; i < n_faults; ++i) {
        struct fault *f = &faults[i];
        if (f->call != call) continue;
        if (f->file[0] && !(last && strcmp(last, f->file) == 0)) continue;
        if ((f->file[0] ? ++f->seen : n) != f->nth) continue;
        if (f->act == act_kill) raise(SIGKILL);
        if (f->act == act_pause) {
            pause_here();
            return 0;
        }
        return f;
    }
    return 0;
}

static const struct fault *hit(int call) { return hit_on(call, 0); }

static void after(const struct fault *f) {
    if (f && f->act == act_killafter) raise(SIGKILL);
}

#define REAL(type, name, args) \
    static type(*real)args;    \
    if (!real) real = (type(*)args)dlsym(RTLD_NEXT, #name)

/* A fault that makes the call fail without acting. */
#define FAIL_FIRST(f)                               \
    if ((f) && (f)->act == act_errno) {             \
        errno = (f)->err;                           \
        return -1;                                  \
    }

ssize_t read(int fd, void *buf, size_t n) {
    REAL(ssize_t, read, (int, void *, size_t));
    const struct fault *f = hit(c_read);
    FAIL_FIRST(f);
    ssize_t r = real(fd, buf, n);
    after(f);
    return r;
}

ssize_t write(int fd, const void *buf, size_t n) {
    REAL(ssize_t, write, (int, const void *, size_t));
    const struct fault *f = hit(c_write);
    FAIL_FIRST(f);
    if (f && f->act == act_short && n > 1) n /= 2;
    ssize_t r = real(fd, buf, n);
    after(f);
    return r;
}

static int open_common(int call, int dirfd, const char *path, int flags, mode_t mode) {
    REAL(int, openat, (int, const char *, int, ...));
    const char *log = getenv("INDRO_CREATES");
    if (log && (flags & O_CREAT)) {
        FILE *out = fopen(log, "a");
        if (out) {
            fprintf(out, "%04o %s\n", (unsigned)mode, path);
            fclose(out);
        }
    }
    const struct fault *f = hit_on(call, path);
    FAIL_FIRST(f);
    int r = real(dirfd, path, flags, mode);
    after(f);
    return r;
}

static mode_t mode_arg(int flags, va_list ap) {
    return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? (mode_t)va_arg(ap, int) : 0;
}

int open(const char *path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    mode_t mode = mode_arg(flags, ap);
    va_end(ap);
    return open_common(c_open, AT_FDCWD, path, flags, mode);
}

int open64(const char *path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    mode_t mode = mode_arg(flags, ap);
    va_end(ap);
    return open_common(c_open, AT_FDCWD, path, flags, mode);
}

int openat(int dirfd, const char *path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    mode_t mode = mode_arg(flags, ap);
    va_end(ap);
    return open_common(c_openat, dirfd, path, flags, mode);
}

int openat64(int dirfd, const char *path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    mode_t mode = mode_arg(flags, ap);
    va_end(ap);
    return open_common(c_openat, dirfd, path, flags, mode);
}

/* close and fsync act even when they report a failure: the kernel releases the
 * descriptor and may have written part of the data. So the real call is made, and
 * the planned failure reported after it. */
static int acted(const struct fault *f, int r) {
    after(f);
    if (f && f->act == act_errno) {
        errno = f->err;
        return -1;
    }
    return r;
}

int close(int fd) {
    REAL(int, close, (int));
    const struct fault *f = hit(c_close);
    return acted(f, real(fd));
}

int fsync(int fd) {
    REAL(int, fsync, (int));
    const struct fault *f = hit(c_fsync);
    return acted(f, real(fd));
}

int fdatasync(int fd) {
    REAL(int, fdatasync, (int));
    const struct fault *f = hit(c_fdatasync);
    return acted(f, real(fd));
}

int syncfs(int fd) {
    REAL(int, syncfs, (int));
    const struct fault *f = hit(c_syncfs);
    return acted(f, real(fd));
}

#define SIMPLE_ON(type, name, params, args, path) \
    type name params {                            \
        REAL(type, name, params);                 \
        const struct fault *f = hit_on(c_##name, path); \
        FAIL_FIRST(f);                            \
        type r = real args;                       \
        after(f);                                 \
        return r;                                 \
    }
#define SIMPLE(type, name, params, args) SIMPLE_ON(type, name, params, args, 0)

SIMPLE_ON(int, link, (const char *a, const char *b), (a, b), b)
SIMPLE_ON(int, linkat, (int da, const char *a, int db, const char *b, int fl), (da, a, db, b, fl), b)
SIMPLE_ON(int, rename, (const char *a, const char *b), (a, b), b)
SIMPLE_ON(int, renameat, (int da, const char *a, int db, const char *b), (da, a, db, b), b)
SIMPLE_ON(int, renameat2, (int da, const char *a, int db, const char *b, unsigned fl), (da, a, db, b, fl), b)
SIMPLE_ON(int, unlink, (const char *a), (a), a)
SIMPLE_ON(int, unlinkat, (int d, const char *a, int fl), (d, a, fl), a)
SIMPLE(int, fchmod, (int fd, mode_t m), (fd, m))
SIMPLE(int, fchown, (int fd, uid_t u, gid_t g), (fd, u, g))
SIMPLE_ON(int, stat, (const char *p, struct stat *s), (p, s), p)
SIMPLE_ON(int, lstat, (const char *p, struct stat *s), (p, s), p)
SIMPLE(int, fstat, (int fd, struct stat *s), (fd, s))
SIMPLE_ON(int, fstatat, (int d, const char *p, struct stat *s, int fl), (d, p, s, fl), p)
SIMPLE(int, ftruncate, (int fd, off_t n), (fd, n))
SIMPLE(ssize_t, flistxattr, (int fd, char *l, size_t n), (fd, l, n))
SIMPLE(ssize_t, fgetxattr, (int fd, const char *a, void *v, size_t n), (fd, a, v, n))
SIMPLE(int, fsetxattr, (int fd, const char *a, const void *v, size_t n, int fl), (fd, a, v, n, fl))
SIMPLE(int, fremovexattr, (int fd, const char *a), (fd, a))
SIMPLE(int, sync_file_range, (int fd, off64_t at, off64_t n, unsigned fl), (fd, at, n, fl))

/* pthread_create gives its failure as its value and leaves errno alone. */
int pthread_create(pthread_t *t, const pthread_attr_t *a, void *(*fn)(void *), void *arg) {
    REAL(int, pthread_create, (pthread_t *, const pthread_attr_t *, void *(*)(void *), void *));
    const struct fault *f = hit(c_pthread_create);
    if (f && f->act == act_errno) return f->err;
    int r = real(t, a, fn, arg);
    after(f);
    return r;
}

/* The 64-bit names of the same calls, where a caller asks for them. */
int stat64(const char *p, struct stat64 *s) { return stat(p, (struct stat *)s); }
int lstat64(const char *p, struct stat64 *s) { return lstat(p, (struct stat *)s); }
int fstat64(int fd, struct stat64 *s) { return fstat(fd, (struct stat *)s); }
int fstatat64(int d, const char *p, struct stat64 *s, int fl) { return fstatat(d, p, (struct stat *)s, fl); }

int flock(int fd, int op) {
    REAL(int, flock, (int, int));
    static int marked;
    const char *mark = getenv("INDRO_MARK");
    if (mark && !marked) {
        marked = 1;
        /* Made with the real calls, so that the counts stay those of the program. */
        int (*real_openat)(int, const char *, int, ...) =
            (int (*)(int, const char *, int, ...))dlsym(RTLD_NEXT, "openat");
        int (*real_close)(int) = (int (*)(int))dlsym(RTLD_NEXT, "close");
        int m = real_openat(AT_FDCWD, mark, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (m >= 0) real_close(m);
    }
    const struct fault *f = hit(c_flock);
    FAIL_FIRST(f);
    int r = real(fd, op);
    after(f);
    return r;
}

__attribute__((destructor)) static void report(void) {
    const char *path = getenv("INDRO_COUNTS");
    if (!path) return;
    FILE *out = fopen(path, "a");
    if (!out) return;
    for (int i = 0; i < n_calls; ++i)
        if (counts[i]) fprintf(out, "%s %ld\n", names[i], counts[i]);
    fclose(out);
}
