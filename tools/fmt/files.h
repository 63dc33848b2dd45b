// What indro-fmt needs from the file system and the terminal, behind one header with a
// POSIX and a Windows implementation. Every call reports failure as a reason text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace indro_fmt {

struct Place;  // POSIX: the directory a replaced file lies in, shared by the workers

// A file opened for replacement: what was found when it was opened. Its bytes are read
// through read_target, as the engine asks for them.
struct Target {
    std::string path;        // the file that will be replaced (a symbolic link resolved)
    std::string id;          // device and file number: equal for the same file
    unsigned long long dev = 0, ino = 0;  // POSIX: the same as numbers
    long links = 1;          // hard links to it
    unsigned mode = 0;       // permission bits
    long long uid = -1;      // owner
    long long gid = -1;      // group
    long long size = 0;      // its size when it was opened
    long long mtime = 0;     // its modification time then, in nanoseconds
    long long ctime = 0;     // POSIX: its status change time then, in nanoseconds
    std::intptr_t h = -1;    // the open file (a descriptor, or a handle on Windows)
    std::intptr_t dir = -1;  // POSIX: the directory that `name` is relative to
    std::string name;        // POSIX: path, or its tail below dir (its last part with -w)
    Place* place = nullptr;  // POSIX, with -w: the directory dir belongs to
    std::vector<std::pair<std::string, std::string>> xattrs;  // POSIX: its ACL and extended attributes
};

// A private temporary file beside a target, being written with its new text.
struct Scratch {
    std::string name;        // relative to the target's dir (POSIX) or a full path
    std::intptr_t h = -1;    // open for writing; -1 before it exists
    int slot = -1;           // where the interrupt handler finds it, -1 for nowhere
    long long written = 0;   // bytes written so far
    long long started = 0;   // bytes whose write-back has been started
    bool full = false;       // POSIX: it could not be created or written for lack of room
};

enum class Replaced {
    done,     // the new text is in place
    failed,   // nothing was changed; why tells the reason
    stale,    // nothing was changed: the file was changed by someone else after it was read
};

// Looks at name, checks that it is a regular file and opens it for reading, all without
// following a symbolic link that takes the name meanwhile. follow: a symbolic link found
// under the name is followed and the file it leads to is the target (else it is refused).
bool open_target(const std::string& name, bool follow, Target& t, std::string& why);

// Opens a file of any kind but a directory for reading alone (only t.h, t.dir and t.name
// are set), through a symbolic link.
bool open_input(const std::string& name, Target& t, std::string& why);

// The next bytes of the target: how many, 0 at its end, -1 on error (why set).
long read_target(Target& t, char* buf, long n, std::string& why);

// Closes the target's file; harmless when it is closed.
void close_target(Target& t);

// False, with why set, when the backup name of t with this suffix cannot be made on its
// file system (too long).
bool backup_fits(const Target& t, const std::string& suffix, std::string& why);

// Creates the private temporary file beside t that will hold its new text. worker is
// the caller's number, under which the interrupt handler finds the file to remove it.
bool begin_scratch(const Target& t, int worker, Scratch& s, std::string& why);
bool write_scratch(Scratch& s, const char* p, std::size_t n, std::string& why);
// Copies the first n bytes of t's file into s.
bool copy_head(Target& t, Scratch& s, long long n, std::string& why);
// Closes and removes the temporary file; harmless when there is none.
void drop_scratch(const Target& t, Scratch& s);

// A worker's replacements, put in place together: the new texts of a batch are made
// durable at once, each is renamed over its file when that file is still as it was read,
// and the renames are made durable at once (docs/indro-fmt.md, "How -w replaces files").
// The Windows build replaces each file as it is staged.
struct Batch;
Batch* open_batch(int worker);
// Drops what is still staged (the files stay as they were) and frees the batch.
void close_batch(Batch* b);
// True when the batch should be committed before more is staged.
bool batch_full(const Batch& b);

// Stages the text written to s to replace t's file; tag names it in the results. s is
// given its file's mode, owner and (POSIX) ACL and attributes; with a backup suffix a
// copy of the text read is staged to become t.path + suffix. false, with why, when the
// file stays as it is (s is removed then, its full kept); true when s is the batch's (s
// is emptied).
bool stage(Batch& b, Target& t, Scratch& s, const std::string& backup, std::size_t tag, std::string& why);

// The end of a staged replacement.
struct Settled {
    std::size_t tag;
    Replaced r;
    std::string why;  // for failed
};

// Why a batch is committed.
enum class Ending {
    more,   // it is full: a file whose rename waits to be made durable with the next
            // commit stays in the batch
    now,    // every file ends now, and the blocks of the files replaced are free on
            // return (for a file that found the disk full)
    last,   // the worker has no more files: as now, and the last commits of all workers
            // are made together, each waiting for the others
};

// Puts the staged files in place and appends each whose end is known to done.
void commit(Batch& b, Ending end, std::vector<Settled>& done);

// Reads a whole file; a symbolic link is followed. stamp: its modification time as diff
// headers write it.
bool read_file(const std::string& path, std::string& out, std::string& stamp, std::string& why);

// The time now as diff headers write it.
std::string stamp_now();

enum class Kind { file, directory, link, other, missing };

// What the name is; follow: look through a symbolic link. id, when given, receives the
// identity of what was found (device and file number).
Kind kind_of(const std::string& path, bool follow, std::string& why, std::string* id = nullptr);

// Walks the directory dir, depth first and in name order, and calls found for every
// entry that is not a directory, with its kind and identity, or with why set when it
// cannot be looked at (a directory that cannot be read is reported so too). Names that
// begin with "." are passed over, and symbolic links are not followed. admit, when
// given, is asked first of every other entry (a directory when dir): false passes it
// over, a directory without being opened.
using Found = std::function<void(const std::string& path, Kind k, const std::string& id, const std::string& why)>;
using Admit = std::function<bool(const std::string& path, bool dir)>;
void walk_dir(const std::string& dir, const Found& found, const Admit& admit = Admit());

// The identity of what descriptor fd (0 or 1) is open on when it is a regular file that
// is not empty, else "".
std::string regular_id(int fd);

// Standard input and output without line-end translation. read_stdin returns the
// bytes read, 0 at the end, -1 on error (the reason in why).
long read_stdin(char* buf, long n, std::string& why);
bool write_fd(int fd, const char* p, std::size_t n, std::string& why);
bool is_terminal(int fd);

int processors();

// Sets up the process: binary standard streams, the end of the run by a closed pipe,
// and the removal of temporary files of up to `workers` workers on an interrupt.
void start_process(int workers);

// With -w, before the workers start: makes room in the process for the files that
// `workers` workers replacing `files` files may hold open at once.
void reserve_files(int workers, std::size_t files);

}  // namespace indro_fmt
