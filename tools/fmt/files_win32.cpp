// indro-fmt's file system calls on Windows. Names are UTF-8 inside the program and
// UTF-16 at the system; a file is replaced with ReplaceFileW, which keeps its
// attributes and security and can keep the old file as the backup in the same step.
#include "files.h"

#include "full_path.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <random>
#include <thread>

#include <windows.h>

namespace indro_fmt {

namespace {

// Asks for the length first, then converts. The length of -1 makes the count include the closing
// zero, so "a" gives n = 2 and a string of one unit; the second call writes its zero onto the
// terminator the string already has. A failed or empty conversion gives an empty string, and text
// after an embedded zero is dropped.
std::wstring wide(const std::string& s) {
    int n = MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, nullptr, 0);
    std::wstring w(n > 0 ? static_cast<std::size_t>(n - 1) : 0, L'\0');
    if (n > 1) MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, &w[0], n);
    return w;
}

std::string narrow(const wchar_t* w) {
    int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
    std::string s(n > 0 ? static_cast<std::size_t>(n - 1) : 0, '\0');
    if (n > 1) WideCharToMultiByte(CP_UTF8, 0, w, -1, &s[0], n, nullptr, nullptr);
    return s;
}

// Turns a system error number into text that can end a longer message, which is why the closing
// line break and full stop are stripped. Callers must fetch GetLastError before any other system
// call can overwrite it. An error the system has no text for comes out as its number, such as
// "error 12345".
std::string reason(DWORD e) {
    wchar_t* text = nullptr;
    // With ALLOCATE_BUFFER the system stores a pointer to its own buffer in text, hence the cast,
    // and LocalFree must give it back. IGNORE_INSERTS is needed because no arguments are passed
    // for placeholders in the message.
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                   nullptr, e, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string s = text ? narrow(text) : "error " + std::to_string(e);
    if (text) LocalFree(text);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == '.')) s.pop_back();
    return s;
}

// The temporary files in use, one per worker, removed by the console control handler.
struct Slot {
    // Nonzero only while path holds a complete name. The handler runs on a thread of its own and
    // reads path only after seeing this flag.
    std::atomic<int> used{0};
    wchar_t path[MAX_PATH * 4];
};
Slot* slots = nullptr;
int nslots = 0;

// Deletes the temporary file of each slot in use. Returning FALSE passes the event on to the next
// handler, so the default one still ends the process. write_fd also calls this directly before it
// exits.
BOOL WINAPI on_control(DWORD) {
    for (int i = 0; i < nslots; ++i)
        if (slots[i].used.load()) DeleteFileW(slots[i].path);
    return FALSE;
}

// The name, with its closing zero, is copied before the flag is set, so the handler cannot see a
// half-written path. An index out of range or a name too long for the slot is not recorded; such a
// file is removed only by drop_scratch.
void hold(int slot, const std::wstring& path) {
    if (slot < 0 || slot >= nslots || path.size() >= MAX_PATH * 4) return;
    std::copy(path.c_str(), path.c_str() + path.size() + 1, slots[slot].path);
    slots[slot].used.store(1);
}

void release(int slot) {
    if (slot >= 0 && slot < nslots) slots[slot].used.store(0);
}

std::size_t last_sep(const std::string& p) { return p.find_last_of("/\\"); }

// A name for a private file beside path: ".NAME.XXXXXX" with random letters, the NAME
// part cut short when the whole would pass the longest name a file system takes.
std::string scratch_name(const std::string& path) {
    // The array size counts the closing zero, hence the minus one where a letter is picked: 36
    // choices, from index 0 to 35.
    static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    // One generator per thread needs no lock. Process and thread ids are mixed into the seed so
    // that parallel workers and parallel runs draw different names.
    thread_local std::mt19937_64 rng(std::random_device{}() ^ GetCurrentProcessId() ^
                                     std::hash<std::thread::id>()(std::this_thread::get_id()));
    std::size_t k = last_sep(path);
    // The directory part keeps its separator, so "src/a.c" becomes something like
    // "src/.a.c.k3x9qz". Staying in the same directory keeps the file on the same volume as the
    // one it will replace.
    std::string dir = k == std::string::npos ? std::string() : path.substr(0, k + 1);
    std::string head = "." + (k == std::string::npos ? path : path.substr(k + 1));
    // The 7 are the dot and six letters still to come. A name of 252 bytes makes a head of 253,
    // which is cut to 248, and 248 + 7 = 255.
    if (head.size() > 255 - 7) head.resize(255 - 7);
    std::string name = dir + head + ".";
    for (int i = 0; i < 6; ++i) name += letters[rng() % (sizeof letters - 1)];
    return name;
}

bool read_handle(HANDLE h, std::string& out, DWORD& err) {
    out.clear();
    char buf[1 << 16];
    for (;;) {
        DWORD k = 0;
        if (!ReadFile(h, buf, sizeof buf, &k, nullptr)) {
            err = GetLastError();
            // A broken pipe means the writer has closed its end, which for a reader is the normal
            // end of input, not a failure. Whatever was read before stays in out.
            return err == ERROR_BROKEN_PIPE;
        }
        if (k == 0) return true;
        out.append(buf, k);
    }
}

bool write_handle(HANDLE h, const char* p, std::size_t n, DWORD& err) {
    while (n > 0) {
        // WriteFile takes a 32-bit count, so larger texts go out in pieces of at most 1 GiB. The
        // loop moves on by what was really written, which also covers short writes.
        DWORD want = n > (1u << 30) ? (1u << 30) : static_cast<DWORD>(n), k = 0;
        if (!WriteFile(h, p, want, &k, nullptr)) {
            err = GetLastError();
            return false;
        }
        p += k;
        n -= k;
    }
    return true;
}

HANDLE handle(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }

std::intptr_t number(HANDLE h) { return h == INVALID_HANDLE_VALUE ? -1 : reinterpret_cast<std::intptr_t>(h); }

// Volume serial and file index together name a file whatever path led to it. The high half is
// widened before the shift, as shifting a 32-bit value by 32 is undefined; high 1 and low 2 on
// volume 7 give "7:4294967298".
std::string id_of(const BY_HANDLE_FILE_INFORMATION& info) {
    return std::to_string(info.dwVolumeSerialNumber) + ":" +
           std::to_string((static_cast<unsigned long long>(info.nFileIndexHigh) << 32) | info.nFileIndexLow);
}

long long size_of(const BY_HANDLE_FILE_INFORMATION& info) {
    return static_cast<long long>((static_cast<unsigned long long>(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
}

long long time_of(const BY_HANDLE_FILE_INFORMATION& info) {
    return static_cast<long long>((static_cast<unsigned long long>(info.ftLastWriteTime.dwHighDateTime) << 32) |
                                  info.ftLastWriteTime.dwLowDateTime);
}

// A time as diff headers write it: local date and time to the nanosecond, and the zone.
std::string stamp_of(long long filetime) {
    // File times count 100-nanosecond steps from 1601; the constant moves them to the 1970 start
    // that time_t uses. Dividing by 10000000 leaves seconds, and a remainder of 1234567 becomes
    // 123456700 nanoseconds.
    long long unix100 = filetime - 116444736000000000LL;
    time_t sec = static_cast<time_t>(unix100 / 10000000);
    long frac = static_cast<long>(unix100 % 10000000) * 100;
    struct tm lt;
    localtime_s(&lt, &sec);
    // Reading the local fields back as if they were UTC gives a value that differs from sec by the
    // zone offset. At half past five hours east that is 330 minutes, printed as +0530.
    long zone = static_cast<long>((_mkgmtime(&lt) - sec) / 60);
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%09ld %c%02ld%02ld", lt.tm_year + 1900,
                  lt.tm_mon + 1, lt.tm_mday, lt.tm_hour, lt.tm_min, lt.tm_sec, frac, zone < 0 ? '-' : '+',
                  (zone < 0 ? -zone : zone) / 60, (zone < 0 ? -zone : zone) % 60);
    return text;
}

// True while the name still holds the file as it was read: same file, size and time.
bool unchanged(const Target& t) {
    // Access 0 asks for the file's details only, and full sharing keeps this check from getting in
    // the way of other programs. The name is opened afresh, so a different file put under it since
    // shows up as another id.
    HANDLE h = CreateFileW(wide(t.path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info;
    bool same = GetFileInformationByHandle(h, &info) && id_of(info) == t.id && size_of(info) == t.size &&
                time_of(info) == t.mtime;
    CloseHandle(h);
    return same;
}

HANDLE std_handle(int fd) {
    return GetStdHandle(fd == 0 ? STD_INPUT_HANDLE : fd == 1 ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
}

}  // namespace

bool open_target(const std::string& name, bool follow, Target& t, std::string& why) {
    // BACKUP_SEMANTICS lets a directory be opened at all, so it can be reported as one instead of
    // as a bare access error. A link is followed here, so the handle and info describe the file it
    // points to.
    HANDLE h = CreateFileW(wide(name).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        why = reason(GetLastError());
        return false;
    }
    // Stored before the checks so that close_target can release the handle when one of them fails.
    t.h = number(h);
    BY_HANDLE_FILE_INFORMATION info;
    // A device (NUL, CON) or a pipe is refused before anything is read.
    bool ok = GetFileType(h) == FILE_TYPE_DISK;
    if (!ok) why = "not a regular file";
    else if (!GetFileInformationByHandle(h, &info)) ok = false, why = reason(GetLastError());
    else if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ok = false, why = "is a directory";
    t.path = name;
    // GetFileAttributesW looks at the name itself, not at what it points to, so it sees a link
    // that the open handle has already passed through.
    if (ok && !follow && (GetFileAttributesW(wide(name).c_str()) & FILE_ATTRIBUTE_REPARSE_POINT))
        ok = false, why = "is now a symbolic link, which -r passes over";
    if (ok && (GetFileAttributesW(wide(name).c_str()) & FILE_ATTRIBUTE_REPARSE_POINT)) {
        // The link stays; the file it points to is the one replaced.
        wchar_t real[MAX_PATH * 4];
        // Success returns the length without the closing zero, while a buffer too small returns
        // the size needed. A result of MAX_PATH * 4 or more therefore means real holds no usable
        // path.
        DWORD n = GetFinalPathNameByHandleW(h, real, MAX_PATH * 4, FILE_NAME_NORMALIZED);
        if (n == 0 || n >= MAX_PATH * 4) ok = false, why = "cannot follow the symbolic link";
        else t.path = narrow(real);
    }
    if (!ok) {
        close_target(t);
        return false;
    }
    t.id = id_of(info);
    t.size = size_of(info);
    t.mtime = time_of(info);
    t.links = static_cast<long>(info.nNumberOfLinks);
    t.mode = info.dwFileAttributes;
    return true;
}

// Unlike open_target this accepts pipes and devices, and it fills in only path and handle. The id,
// size and time that unchanged compares are not set, so such a target is for reading, not for
// replacing.
bool open_input(const std::string& name, Target& t, std::string& why) {
    HANDLE h = CreateFileW(wide(name).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        why = reason(GetLastError());
        return false;
    }
    t.path = name;
    t.h = number(h);
    return true;
}

// Returns the bytes read, 0 at the end of input, or -1 with why set. A pipe closed by its writer
// counts as the end.
long read_target(Target& t, char* buf, long n, std::string& why) {
    DWORD k = 0;
    if (ReadFile(handle(t.h), buf, static_cast<DWORD>(n), &k, nullptr)) return static_cast<long>(k);
    DWORD err = GetLastError();
    if (err == ERROR_BROKEN_PIPE) return 0;
    why = reason(err);
    return -1;
}

// Resetting the handle to -1 makes a second call harmless; replace_target closes a target early
// and relies on this mark.
void close_target(Target& t) {
    if (t.h != -1) CloseHandle(handle(t.h));
    t.h = -1;
}

bool backup_fits(const Target& t, const std::string& suffix, std::string& why) {
    std::size_t k = last_sep(t.path);
    std::string base = k == std::string::npos ? t.path : t.path.substr(k + 1);
    // The length is counted in UTF-16 units, as the system stores names, not in UTF-8 bytes: a
    // name of 200 two-byte letters counts 200, not 400. Only the last path part matters.
    if (wide(base + suffix).size() <= 255) return true;
    why = "the backup name " + base + suffix + " is too long for its file system";
    return false;
}

bool begin_scratch(const Target& t, int worker, Scratch& s, std::string& why) {
    HANDLE h = INVALID_HANDLE_VALUE;
    std::wstring tmp;
    for (int tries = 0; tries < 100 && h == INVALID_HANDLE_VALUE; ++tries) {
        s.name = scratch_name(t.path);
        tmp = wide(s.name);
        // CREATE_NEW fails if the name is taken, so a file already there is never overwritten.
        // Only that failure leads to a new random name, at most 100 times in all; other errors
        // would only repeat. Sharing is 0, so the handle must be closed before the file can be
        // replaced or deleted.
        h = CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) break;
    }
    if (h == INVALID_HANDLE_VALUE) {
        why = "cannot create a temporary file beside it: " + reason(GetLastError());
        // Cleared so that drop_scratch does not delete a file this call did not create.
        s.name.clear();
        return false;
    }
    s.h = number(h);
    s.slot = worker;
    hold(worker, tmp);
    return true;
}

bool write_scratch(Scratch& s, const char* p, std::size_t n, std::string& why) {
    DWORD err = 0;
    if (write_handle(handle(s.h), p, n, err)) return true;
    why = "cannot write the temporary file: " + reason(err);
    return false;
}

// Copies the first n bytes of the target to the scratch file, for a target that can seek. With n =
// 100000 it reads 65536 bytes and then 34464. A file that ends before n bytes counts as a read
// error.
bool copy_head(Target& t, Scratch& s, long long n, std::string& why) {
    // The engine goes on reading where it was: the position is put back after the copy.
    LARGE_INTEGER zero, here;
    zero.QuadPart = 0;
    if (!SetFilePointerEx(handle(t.h), zero, &here, FILE_CURRENT) ||
        !SetFilePointerEx(handle(t.h), zero, nullptr, FILE_BEGIN)) {
        why = "read error: " + reason(GetLastError());
        return false;
    }
    char buf[1 << 16];
    bool ok = true;
    for (long long at = 0; ok && at < n;) {
        DWORD want = n - at < static_cast<long long>(sizeof buf) ? static_cast<DWORD>(n - at) : sizeof buf, k = 0;
        if (!ReadFile(handle(t.h), buf, want, &k, nullptr) || k == 0) {
            why = "read error: " + reason(GetLastError());
            ok = false;
        } else {
            ok = write_scratch(s, buf, k, why);
            at += k;
        }
    }
    // Done even after a failed copy, but an earlier error keeps its own message.
    if (!SetFilePointerEx(handle(t.h), here, nullptr, FILE_BEGIN) && ok) {
        why = "read error: " + reason(GetLastError());
        ok = false;
    }
    return ok;
}

// The order matters: the file was opened without sharing, so it is closed before it is deleted,
// and the slot is released last so that the handler still covers it until then. An empty name
// means there is nothing to delete.
void drop_scratch(const Target&, Scratch& s) {
    if (s.h != -1) CloseHandle(handle(s.h));
    if (!s.name.empty()) DeleteFileW(wide(s.name).c_str());
    if (s.slot >= 0) release(s.slot);
    s = Scratch();
}

namespace {

// Puts the text written to s in place of t.path, flushed, by ReplaceFileW; with a backup
// suffix the old file stays under t.path + suffix. Unless done, t.path is untouched and
// s is removed.
Replaced replace_target(Target& t, Scratch& s, const std::string& backup, std::string& why) {
    DWORD err = 0;
    // Names the first step that failed. Once set, the later steps are skipped, and err keeps the
    // error of that step, since the cleanup calls would overwrite the system's own value.
    const char* step = nullptr;
    if (!FlushFileBuffers(handle(s.h))) err = GetLastError(), step = "cannot flush the temporary file";
    if (!CloseHandle(handle(s.h)) && !step) err = GetLastError(), step = "cannot close the temporary file";
    // The handle is gone even though s lives on; without the mark drop_scratch would close it a
    // second time.
    s.h = -1;
    close_target(t);
    // Checked as late as possible, just before the replacement, so that an edit made by another
    // program while the text was being formatted is kept and reported as stale.
    if (!step && !unchanged(t)) {
        drop_scratch(t, s);
        return Replaced::stale;
    }
    if (!step) {
        // Full paths, as some implementations of the call take no others. Merge errors
        // are not ignored: a file whose security or streams cannot be kept stays as it is.
        std::wstring bk = backup.empty() ? std::wstring() : indro::full_path(wide(t.path + backup));
        if (!ReplaceFileW(indro::full_path(wide(t.path)).c_str(), indro::full_path(wide(s.name)).c_str(), bk.empty() ? nullptr : bk.c_str(),
                          0, nullptr, nullptr))
            err = GetLastError(), step = "cannot replace it by the temporary file";
        else
            s.name.clear();
    }
    drop_scratch(t, s);
    if (step) {
        why = std::string(step) + ": " + reason(err);
        return Replaced::failed;
    }
    return Replaced::done;
}

}  // namespace

// Each file is replaced as it is staged; a commit hands the ends over.
struct Batch {
    std::vector<Settled> ends;
};

Batch* open_batch(int) { return new Batch; }

void close_batch(Batch* b) { delete b; }

// Always true, since a staged file is already finished and there is nothing to gain from
// collecting more.
bool batch_full(const Batch&) { return true; }

// Returns true even when the replacement failed: the outcome and its reason travel in the entry
// under tag and reach the caller through commit.
bool stage(Batch& b, Target& t, Scratch& s, const std::string& backup, std::size_t tag, std::string&) {
    std::string why;
    Replaced r = replace_target(t, s, backup, why);
    b.ends.push_back({tag, r, why});
    return true;
}

// The ends are appended in the order of staging, and clearing them keeps a second commit from
// reporting them twice. The Ending makes no difference, as the files were replaced in stage.
void commit(Batch& b, Ending, std::vector<Settled>& done) {
    done.insert(done.end(), b.ends.begin(), b.ends.end());
    b.ends.clear();
}

bool read_file(const std::string& path, std::string& out, std::string& stamp, std::string& why) {
    HANDLE h = CreateFileW(wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        why = reason(GetLastError());
        return false;
    }
    BY_HANDLE_FILE_INFORMATION info;
    // A failure here is not an error: stamp keeps what the caller had in it and the text is still
    // read.
    if (GetFileInformationByHandle(h, &info)) stamp = stamp_of(time_of(info));
    DWORD err = 0;
    bool ok = read_handle(h, out, err);
    if (!ok) why = "read error: " + reason(err);
    CloseHandle(h);
    return ok;
}

std::string stamp_now() {
    FILETIME ft;
    GetSystemTimePreciseAsFileTime(&ft);
    return stamp_of(static_cast<long long>((static_cast<unsigned long long>(ft.dwHighDateTime) << 32) |
                                           ft.dwLowDateTime));
}

Kind kind_of(const std::string& path, bool follow, std::string& why, std::string* id) {
    DWORD a = GetFileAttributesW(wide(path).c_str());
    if (a == INVALID_FILE_ATTRIBUTES) {
        why = reason(GetLastError());
        return Kind::missing;
    }
    // Returned before the id is looked up, so an unfollowed link leaves id as it was. So does a
    // file that cannot be opened.
    if (!follow && (a & FILE_ATTRIBUTE_REPARSE_POINT)) return Kind::link;
    if (id) {
        HANDLE h = CreateFileW(wide(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        BY_HANDLE_FILE_INFORMATION info;
        if (h != INVALID_HANDLE_VALUE && GetFileInformationByHandle(h, &info)) *id = id_of(info);
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
    return (a & FILE_ATTRIBUTE_DIRECTORY) ? Kind::directory : Kind::file;
}

namespace {

bool list_dir(const std::string& path, std::vector<std::string>& names, std::string& why) {
    names.clear();
    WIN32_FIND_DATAW d;
    HANDLE h = FindFirstFileW(wide(path + "\\*").c_str(), &d);
    if (h == INVALID_HANDLE_VALUE) {
        why = reason(GetLastError());
        return false;
    }
    do {
        std::string n = narrow(d.cFileName);
        if (n != "." && n != "..") names.push_back(n);
    } while (FindNextFileW(h, &d));
    // Taken at once, because FindClose may change it. The loop ends both at the last entry and on
    // an error, and only this value tells them apart.
    DWORD err = GetLastError();
    FindClose(h);
    if (err != ERROR_NO_MORE_FILES) {
        why = reason(err);
        return false;
    }
    // Gives the same order on every file system. The comparison is by bytes, so "B" comes before
    // "a".
    std::sort(names.begin(), names.end());
    return true;
}

}  // namespace

// Goes depth first and reports everything but directories through found; a directory that cannot
// be listed is reported as missing, with the reason. Links are reported and not entered, so a link
// back to a parent cannot make an endless loop. dir must not be empty, as its last character is
// read.
void walk_dir(const std::string& dir, const Found& found, const Admit& admit) {
    std::vector<std::string> names;
    std::string why;
    if (!list_dir(dir, names, why)) return found(dir, Kind::missing, "", why);
    for (const std::string& n : names) {
        // This passes over hidden names and also the temporary files of scratch_name, which start
        // with a dot.
        if (n[0] == '.') continue;
        std::string p = dir.back() == '/' || dir.back() == '\\' ? dir + n : dir + "/" + n;
        std::string id;
        Kind k = kind_of(p, false, why, &id);
        // Asked before going down, so refusing a directory leaves out everything below it.
        if (admit && !admit(p, k == Kind::directory)) continue;
        if (k == Kind::directory) walk_dir(p, found, admit);
        else found(p, k, id, k == Kind::missing ? why : std::string());
    }
}

// The id has the same form as that of a Target, so the two can be compared to see whether a
// standard stream is one of the files. Pipes, consoles and empty files give an empty string.
std::string regular_id(int fd) {
    HANDLE h = std_handle(fd);
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &info) || size_of(info) == 0)
        return std::string();
    return id_of(info);
}

long read_stdin(char* buf, long n, std::string& why) {
    DWORD k = 0;
    if (ReadFile(std_handle(0), buf, static_cast<DWORD>(n), &k, nullptr)) return static_cast<long>(k);
    DWORD err = GetLastError();
    if (err == ERROR_BROKEN_PIPE) return 0;
    why = reason(err);
    return -1;
}

bool write_fd(int fd, const char* p, std::size_t n, std::string& why) {
    DWORD err = 0;
    if (write_handle(std_handle(fd), p, n, err)) return true;
    // Decision: a closed pipe ends the run at once, quietly, with status 1: there is no
    // signal for it here. The temporary files are removed first.
    if (fd != 2 && (err == ERROR_NO_DATA || err == ERROR_BROKEN_PIPE)) {
        // ExitProcess does not unwind the workers' stacks, so no drop_scratch would run for the
        // files they still hold.
        on_control(0);
        ExitProcess(1);
    }
    why = reason(err);
    return false;
}

// GetConsoleMode succeeds only on a console handle, so a stream redirected to a file or pipe gives
// false.
bool is_terminal(int fd) {
    DWORD mode;
    return GetConsoleMode(std_handle(fd), &mode) != 0;
}

// The library may answer 0 when it cannot tell, which becomes 1; 2000 would become 1024.
int processors() {
    unsigned n = std::thread::hardware_concurrency();
    return n < 1 ? 1 : n > 1024 ? 1024 : static_cast<int>(n);
}

// Must run before workers begin scratch files: until then nslots is 0 and hold records nothing.
// Workers are numbered from 0 to n - 1. The array is filled in before the handler is registered
// and is kept until the process ends, as the handler may run at any moment.
void start_process(int n) {
    slots = new Slot[static_cast<std::size_t>(n)];
    nslots = n;
    SetConsoleCtrlHandler(on_control, TRUE);
}

void reserve_files(int, std::size_t) {}

}  // namespace indro_fmt
