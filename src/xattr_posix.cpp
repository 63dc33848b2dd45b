// The Unix build's attribute copy and early write-back, the part of the platform layer
// that both programs' replacement code uses (xattr.h): the access ACL and extended
// attributes read from one open file and given to another, and write-back started early.
#include "xattr.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <cerrno>
#include <cstring>

namespace indro {

namespace {

std::string reason_of(int err) { return std::strerror(err); }

const char acl_access[] = "system.posix_acl_access";

bool starts(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// Whether a copy of the file carries the attribute: the others under system.* are the
// file system's own (inline data, an NFS access list) and can not be given to a file.
bool travels(const std::string& name) {
    return name == acl_access || starts(name, "user.") || starts(name, "trusted.") || starts(name, "security.");
}

// Fills `out` by a call that reports the size it needs when given no room (flistxattr,
// fgetxattr), again when the value grew between the two calls. false with errno.
template <class Call>
bool fill(std::string& out, Call call) {
    for (int tries = 0; tries < 10; ++tries) {
        ssize_t n = call(nullptr, 0);
        if (n < 0) return false;
        out.assign(static_cast<std::size_t>(n), '\0');
        if (n == 0) return true;
        ssize_t k = call(&out[0], out.size());
        if (k >= 0) {
            out.resize(static_cast<std::size_t>(k));
            return true;
        }
        if (errno != ERANGE) return false;
    }
    return false;
}

}  // namespace

bool read_xattrs(int fd, Xattrs& attrs, std::string& reason) {
    attrs.clear();
    std::string names;
    if (!fill(names, [&](char* buf, std::size_t n) { return ::flistxattr(fd, buf, n); })) {
        if (errno == ENOTSUP) return true;  // a file system without attributes
        reason = reason_of(errno);
        return false;
    }
    for (std::size_t at = 0; at < names.size(); at += std::strlen(names.c_str() + at) + 1) {
        std::string name = names.c_str() + at;
        if (!travels(name)) continue;
        std::string value;
        if (!fill(value, [&](char* buf, std::size_t n) { return ::fgetxattr(fd, name.c_str(), buf, n); })) {
            if (errno == ENODATA) continue;  // removed since it was listed
            reason = name + ": " + reason_of(errno);
            return false;
        }
        attrs.emplace_back(name, value);
    }
    return true;
}

bool write_xattrs(int fd, const Xattrs& attrs, std::string& reason) {
    bool acl = false;
    for (const auto& a : attrs) acl = acl || a.first == acl_access;
    if (!acl && ::fremovexattr(fd, acl_access) != 0 && errno != ENODATA && errno != ENOTSUP) {
        reason = std::string(acl_access) + ": " + reason_of(errno);
        return false;
    }
    if (attrs.empty()) return true;
    // Setting a user.* attribute takes the right to write the file, even for its owner:
    // a file meant to be read-only is writable by its owner alone while they are set.
    // The ACL comes last, as its owner entry may take that right away again.
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        reason = reason_of(errno);
        return false;
    }
    mode_t perm = st.st_mode & 07777;
    bool opened = !(perm & S_IWUSR) && ::fchmod(fd, perm | S_IWUSR) == 0;
    std::string failed;
    int err = 0;
    for (int pass = 0; pass < 2 && failed.empty(); ++pass) {
        for (const auto& [name, value] : attrs) {
            if ((name == acl_access) != (pass == 1)) continue;
            if (::fsetxattr(fd, name.c_str(), value.data(), value.size(), 0) == 0) continue;
            err = errno;
            if (starts(name, "security.") && (err == EPERM || err == EACCES || err == ENOTSUP || err == EINVAL))
                continue;
            failed = name;
            break;
        }
    }
    if (opened && ::fchmod(fd, perm) != 0 && failed.empty()) {
        reason = reason_of(errno);
        return false;
    }
    if (failed.empty()) return true;
    reason = failed + ": " + reason_of(err);
    return false;
}

void write_behind(int fd, long long& started, long long written) {
#ifdef SYNC_FILE_RANGE_WRITE
    const long long step = 8LL << 20;
    if (written - started < step) return;
    ::sync_file_range(fd, started, written - started, SYNC_FILE_RANGE_WRITE);
    started = written;
#else
    (void)fd;
    (void)started;
    (void)written;
#endif
}

}  // namespace indro
