// What differs between the Unix build and the DOS-family build: how the command words
// arrive, how standard output is written, and the file-system calls of the driver. The
// driver and the engine are the same in both builds; each build links one platform file.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "indro/indro.h"

namespace indro {

// The command words, the program's name first. Unix: argv as the shell passed it. DOS
// family: the raw command line split by our own splitter (argc and argv are not used),
// the first word being the program's full path as the system reports it.
std::vector<std::string> command_words(int argc, char** argv);

// Writes the text to standard output at once, unbuffered, retrying short writes; a
// failure is ignored, as there is nowhere left to report it. DOS family: each LF goes
// out as CR LF.
void write_stdout(const std::string& text);

// The input file, open for reading. Source::read() delivers its bytes in large blocks:
// byte for byte on Unix, in text mode in the DOS family.
struct InputFile : Source {};

// Opens the named file for reading, following a symbolic link. nullptr, with the
// system's reason in `reason`, when it can not be opened; nullptr with `regular` false
// when it is not a regular file (a directory, named pipe, device or socket): such a file
// is refused before a byte of it is read, and a named pipe never makes the call wait.
std::unique_ptr<InputFile> open_input(const std::string& name, bool& regular, std::string& reason);

// The temporary output file. Sink::write() stores bytes (DOS family: each LF as CR LF)
// and returns false once some could not be written. Unix: a long text is written by a
// thread of its own while the engine goes on, so a failure may come to light only at
// finish(), which reports it.
struct TempFile : Sink {
    // Gives the file what else belongs to the input: Unix, its access ACL and extended
    // attributes (see xattr.h); called once the text is written, before finish(). false,
    // with the reason, when some of it can not be given. DOS family: nothing to do, as
    // the final step of replace_input() keeps the input's own.
    virtual bool keep_attributes(InputFile& input, std::string& reason) = 0;
    // Flushes, syncs to the disk and closes the file; false, with the system's reason,
    // when any of these, or an earlier write, failed. Destroying a TempFile that was not
    // finished closes it.
    virtual bool finish(std::string& reason) = 0;
};

// Creates the named file for writing, exclusively: fails when the name exists in any
// form, and never follows a symbolic link. It is made no more readable than the input,
// and takes the input's permission bits (and owner and group where the system permits).
// nullptr, with the system's reason, on failure.
std::unique_ptr<TempFile> create_temp(const std::string& name, InputFile& input, std::string& reason);

// Removes the named file; the result is not examined.
void remove_file(const std::string& name);

// true when both names exist and name the same file (on a file system that ignores
// case, x.Bak and x.bak do), following symbolic links.
bool same_file(const std::string& a, const std::string& b);

// Held while the temporary file is in use, so that runs in one directory take turns
// with it; released when destroyed. Where the system has no such lock, a lock that
// holds nothing.
struct DirLock {
    virtual ~DirLock() = default;
};

// Waits for and takes the lock of the current directory.
std::unique_ptr<DirLock> lock_current_directory();

// Which step of replace_input() failed.
enum class Step {
    none,     // all done
    backup,   // the backup could not be made
    replace,  // the result could not take the input's name
};

// Replaces the input by the finished temporary file, keeping the untouched input under
// the backup name (an earlier file of that name is replaced): the backup holds the
// original before the input's name first holds the result, and the input's name never
// goes missing nor holds a partial result. On failure returns the step that failed,
// with the system's reason, and leaves the input and an earlier backup as they were
// (the temporary file stays). A backup name that names a directory fails the backup
// step.
Step replace_input(const std::string& input, const std::string& backup, const std::string& temp,
                   std::string& reason);

}  // namespace indro
