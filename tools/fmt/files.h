// What indro-fmt needs from the file system and the terminal, behind one header with a
// POSIX and a Windows implementation. Every call reports failure as a reason text.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace fmt {

// A file opened for replacement: what was found and read before the engine runs.
struct Target {
    std::string path;        // the file that will be replaced (a symbolic link resolved)
    std::string text;        // its bytes
    std::string id;          // device and file number: equal for the same file
    long links = 1;          // hard links to it
    unsigned mode = 0;       // permission bits
    long long uid = -1;      // owner
    long long gid = -1;      // group
    long long size = 0;      // its size when it was read
    long long mtime = 0;     // its modification time then, in nanoseconds
    std::vector<std::pair<std::string, std::string>> xattrs;  // POSIX: its ACL and extended attributes
};

enum class Replaced {
    done,     // the new text is in place
    failed,   // nothing was changed; why tells the reason
    stale,    // nothing was changed: the file was changed by someone else after it was read
};

// Resolves name, checks that it is a regular file and reads it whole.
bool open_target(const std::string& name, Target& t, std::string& why);

// Puts text in place of t.path: a private temporary file beside it, written, flushed
// and synced, given t's mode, owner and (POSIX) extended attributes, renamed over
// t.path, then the directory synced.
// With a backup suffix the old file stays under t.path + suffix. Unless done, t.path is
// untouched and nothing of this call is left behind. slot is the caller's worker number,
// used to remove the temporary file when the process is interrupted.
Replaced replace_target(const Target& t, const std::string& text, const std::string& backup,
                        int slot, std::string& why);

// Reads a whole file; a symbolic link is followed.
bool read_file(const std::string& path, std::string& out, std::string& why);

enum class Kind { file, directory, link, other, missing };

// What the name is; follow: look through a symbolic link.
Kind kind_of(const std::string& path, bool follow, std::string& why);

// The names in a directory, sorted, without "." and "..".
bool list_dir(const std::string& path, std::vector<std::string>& names, std::string& why);

// Standard input and output without line-end translation. read_stdin returns the
// bytes read, 0 at the end, -1 on error (the reason in why).
long read_stdin(char* buf, long n, std::string& why);
bool write_fd(int fd, const char* p, std::size_t n, std::string& why);
bool is_terminal(int fd);

int processors();

// Sets up the process: binary standard streams, no death by a closed pipe, and the
// removal of temporary files of up to `slots` workers on an interrupt.
void start_process(int slots);

}  // namespace fmt
