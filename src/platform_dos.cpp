// The DOS-family build's platform layer, on the Windows console: the command words come
// from the raw command line through our own splitter, both files are read and written in
// text mode, and the input is replaced by a rename that overwrites in one step, after its
// backup has been made. Names are UTF-8 inside the program and UTF-16 at the system.
#include "platform.h"

#include <windows.h>

#include "command_line.h"
#include "full_path.h"
#include "textmode.h"

namespace indro {

namespace {

std::wstring wide(const std::string& s) {
    if (s.empty()) return std::wstring();
    int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring w(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), &w[0], n);
    return w;
}

std::string utf8(const std::wstring& w) {
    if (w.empty()) return std::string();
    int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
    std::string s(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), &s[0], n, nullptr, nullptr);
    return s;
}

// The system's text for an error code, without its closing period and line end.
std::string reason_of(DWORD err) {
    char* msg = nullptr;
    DWORD n = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, err, 0, reinterpret_cast<char*>(&msg), 0, nullptr);
    std::string s = n > 0 && msg ? std::string(msg, n) : std::string();
    if (msg) LocalFree(msg);
    while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' ' || s.back() == '.')) s.pop_back();
    if (s.empty()) s = "system error " + std::to_string(err);
    return s;
}

// Writes all n bytes; false with the last error set when the system takes fewer.
bool write_all(HANDLE h, const char* buf, std::size_t n) {
    while (n > 0) {
        DWORD ask = n > (1u << 30) ? (1u << 30) : static_cast<DWORD>(n);
        DWORD k = 0;
        if (!WriteFile(h, buf, ask, &k, nullptr)) return false;
        if (k == 0) {
            SetLastError(ERROR_DISK_FULL);
            return false;
        }
        buf += k;
        n -= k;
    }
    return true;
}

// A file's bytes as they are on disk.
struct HandleSource : Source {
    explicit HandleSource(HANDLE f) : h(f) {}
    long read(char* buf, long n) override {
        DWORD k = 0;
        if (!ReadFile(h, buf, static_cast<DWORD>(n), &k, nullptr)) return -1;
        return static_cast<long>(k);
    }
    HANDLE h;  // the open file, owned by the caller
};

// Stores bytes in a file as they are given.
struct HandleSink : Sink {
    explicit HandleSink(HANDLE f) : h(f) {}
    bool write(const char* buf, long n) override {
        if (write_all(h, buf, static_cast<std::size_t>(n))) return true;
        err = GetLastError();
        if (err == 0) err = ERROR_WRITE_FAULT;
        return false;
    }
    HANDLE h;       // the open file, owned by the caller
    DWORD err = 0;  // the first write error
};

struct DosInput : InputFile {
    explicit DosInput(HANDLE f) : h(f), raw(f), text(raw) {}
    ~DosInput() override { CloseHandle(h); }
    long read(char* buf, long n) override { return text.read(buf, n); }
    HANDLE h;         // the open input
    HandleSource raw;  // its bytes
    TextSource text;   // the same in text mode
};

struct DosTemp : TempFile {
    explicit DosTemp(HANDLE f) : h(f), raw(f), text(raw) {}
    ~DosTemp() override {
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
    bool write(const char* buf, long n) override { return text.write(buf, n); }
    bool keep_attributes(InputFile&, std::string&) override { return true; }
    bool finish(std::string& reason) override {
        // The close runs after a failed flush too, so that the handle is not kept.
        DWORD e = raw.err;
        if (e == 0 && !FlushFileBuffers(h)) e = GetLastError();
        if (!CloseHandle(h) && e == 0) e = GetLastError();
        h = INVALID_HANDLE_VALUE;
        if (e == 0) return true;
        reason = reason_of(e);
        return false;
    }
    HANDLE h;         // the open temporary file, INVALID_HANDLE_VALUE once closed
    HandleSink raw;   // its bytes
    TextSink text;    // the same in text mode
};

// The program's full path as the system reports it.
std::string module_path() {
    std::wstring buf(260, L'\0');
    for (;;) {
        DWORD n = GetModuleFileNameW(nullptr, &buf[0], static_cast<DWORD>(buf.size()));
        if (n == 0) return std::string();
        if (n < buf.size()) {
            buf.resize(n);
            return utf8(buf);
        }
        buf.resize(buf.size() * 2);
    }
}

// The attributes of a file that a copy or the result carries; read-only is not among
// them (see replace_input), nor what the system sets by itself.
const DWORD kept_attributes =
    FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// Gives `to` the kept attributes of `from`; false with the last error set on failure.
bool copy_attributes(const std::wstring& from, const std::wstring& to) {
    DWORD a = GetFileAttributesW(from.c_str());
    if (a == INVALID_FILE_ATTRIBUTES) return false;
    a &= kept_attributes;
    return SetFileAttributesW(to.c_str(), a ? a : FILE_ATTRIBUTE_NORMAL) != 0;
}

// Copies the file `from` byte for byte to the new file `to`, flushed to the disk, with
// its kept attributes. false with the last error set on failure, and no `to` left behind.
bool copy_file(const std::wstring& from, const std::wstring& to) {
    HANDLE in = CreateFileW(from.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (in == INVALID_HANDLE_VALUE) return false;
    HANDLE out = CreateFileW(to.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (out == INVALID_HANDLE_VALUE) {
        DWORD e = GetLastError();
        CloseHandle(in);
        SetLastError(e);
        return false;
    }
    static char buf[1 << 16];
    bool ok = true;
    for (;;) {
        DWORD k = 0;
        if (!ReadFile(in, buf, sizeof buf, &k, nullptr) || (k > 0 && !write_all(out, buf, k))) {
            ok = false;
            break;
        }
        if (k == 0) break;
    }
    if (ok && !FlushFileBuffers(out)) ok = false;
    DWORD e = ok ? 0 : GetLastError();
    if (!CloseHandle(out) && ok) {
        ok = false;
        e = GetLastError();
    }
    CloseHandle(in);
    if (ok && !copy_attributes(from, to)) {
        ok = false;
        e = GetLastError();
    }
    if (!ok) {
        DeleteFileW(to.c_str());
        SetLastError(e);
    }
    return ok;
}

// The directory part of a path with its separator ("sub\", "C:"), empty when it has none.
std::string dir_prefix(const std::string& path) {
    std::size_t at = path.find_last_of("\\/:");
    return at == std::string::npos ? std::string() : path.substr(0, at + 1);
}

// Whether the system's file identity of the named file could be read, into `info`.
bool file_id(const std::string& name, BY_HANDLE_FILE_INFORMATION& info) {
    HANDLE h = CreateFileW(wide(name).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    bool ok = GetFileInformationByHandle(h, &info) != 0;
    CloseHandle(h);
    return ok;
}

struct DosLock : DirLock {
    explicit DosLock(HANDLE m) : mutex(m) {}
    ~DosLock() override {
        if (mutex) {
            ReleaseMutex(mutex);
            CloseHandle(mutex);
        }
    }
    HANDLE mutex;  // held, or nullptr when no lock could be taken
};

}  // namespace

// Decision: the words come from the raw command line and our own splitter, never from
// the C run time's, so that they follow one set of rules whichever run time is linked.
std::vector<std::string> command_words(int, char**) {
    std::vector<std::string> words = split_tail(command_tail(utf8(GetCommandLineW())));
    words.insert(words.begin(), module_path());
    return words;
}

void write_stdout(const std::string& text) {
    HANDLE h = GetStdHandle(STD_OUTPUT_HANDLE);
    if (h == nullptr || h == INVALID_HANDLE_VALUE) return;
    std::string t = crlf(text);
    write_all(h, t.data(), t.size());
}

// The input may be renamed and replaced while it is open, as the backup steps do. A
// directory is refused by its attributes; a device (NUL, CON, COM1) or a pipe by the
// type of what was opened, before anything is read.
std::unique_ptr<InputFile> open_input(const std::string& name, bool& regular, std::string& reason) {
    const std::wstring w = wide(name);
    DWORD attr = GetFileAttributesW(w.c_str());
    regular = attr == INVALID_FILE_ATTRIBUTES || !(attr & FILE_ATTRIBUTE_DIRECTORY);
    if (!regular) return nullptr;
    HANDLE h = CreateFileW(w.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        reason = reason_of(GetLastError());
        return nullptr;
    }
    if (GetFileType(h) != FILE_TYPE_DISK) {
        CloseHandle(h);
        regular = false;
        return nullptr;
    }
    return std::make_unique<DosInput>(h);
}

// CREATE_NEW fails when the name exists in any form, a link included. The input's
// security, attributes and streams are given to the result by the final step.
std::unique_ptr<TempFile> create_temp(const std::string& name, InputFile&, std::string& reason) {
    HANDLE h = CreateFileW(wide(name).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        reason = reason_of(GetLastError());
        return nullptr;
    }
    return std::make_unique<DosTemp>(h);
}

void remove_file(const std::string& name) { DeleteFileW(wide(name).c_str()); }

bool same_file(const std::string& a, const std::string& b) {
    BY_HANDLE_FILE_INFORMATION ia, ib;
    return file_id(a, ia) && file_id(b, ib) && ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber &&
           ia.nFileIndexHigh == ib.nFileIndexHigh && ia.nFileIndexLow == ib.nFileIndexLow;
}

// The lock is a named mutex whose name is made from the directory's full path.
// Decision: runs of one logon session take turns; where no mutex can be had, the run
// goes on unlocked rather than refusing to work at all.
std::unique_ptr<DirLock> lock_current_directory() {
    std::wstring dir(32768, L'\0');
    DWORD n = GetFullPathNameW(L".", static_cast<DWORD>(dir.size()), &dir[0], nullptr);
    dir.resize(n < dir.size() ? n : 0);
    if (!dir.empty()) CharLowerBuffW(&dir[0], static_cast<DWORD>(dir.size()));
    unsigned long long hash = 14695981039346656037ull;  // FNV-1a over the path's code units
    for (wchar_t ch : dir) {
        hash ^= static_cast<unsigned long long>(ch);
        hash *= 1099511628211ull;
    }
    std::wstring name = L"Local\\indro-";
    for (int shift = 60; shift >= 0; shift -= 4) name += L"0123456789abcdef"[(hash >> shift) & 15];
    HANDLE m = CreateMutexW(nullptr, FALSE, name.c_str());
    if (m) {
        DWORD r = WaitForSingleObject(m, INFINITE);
        if (r != WAIT_OBJECT_0 && r != WAIT_ABANDONED) {
            CloseHandle(m);
            m = nullptr;
        }
    }
    return std::make_unique<DosLock>(m);
}

// The earlier backup is first moved aside, under a name of this process's own in the
// same directory, so that every later failure can put it back; it is removed once the
// input holds the result. The backup is a second name of the input where the file
// system has them, else a copy.
// Decision: the result then takes the input's name by ReplaceFileW, which gives it the
// input's security, attributes and alternate streams on the way; where that fails
// (the rules can not be merged, say), the input stays. Should the call have removed
// the input's name and not given it to the result, the name is given back from the
// backup, which holds the same file.
// Decision: a read-only input is refused at the replace step before anything is moved:
// the system will not let the result take its name, and the attribute asks for no change.
Step replace_input(const std::string& input, const std::string& backup, const std::string& temp,
                   std::string& reason) {
    const std::wstring win = wide(input), wbak = wide(backup), wtmp = wide(temp);
    DWORD in_attr = GetFileAttributesW(win.c_str());
    if (in_attr != INVALID_FILE_ATTRIBUTES && (in_attr & FILE_ATTRIBUTE_READONLY)) {
        reason = reason_of(ERROR_ACCESS_DENIED);
        return Step::replace;
    }

    DWORD attr = GetFileAttributesW(wbak.c_str());
    bool earlier = attr != INVALID_FILE_ATTRIBUTES;
    if (!earlier) {
        DWORD e = GetLastError();
        if (e != ERROR_FILE_NOT_FOUND && e != ERROR_PATH_NOT_FOUND) {
            reason = reason_of(e);
            return Step::backup;
        }
    }
    if (earlier && (attr & FILE_ATTRIBUTE_DIRECTORY)) {
        reason = "Is a directory";
        return Step::backup;
    }
    const std::wstring aside = wide(dir_prefix(backup) + "QX" + std::to_string(GetCurrentProcessId()) + ".$$$");
    if (earlier && !MoveFileExW(wbak.c_str(), aside.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        reason = reason_of(GetLastError());
        return Step::backup;
    }
    auto put_back = [&] {
        if (earlier) MoveFileExW(aside.c_str(), wbak.c_str(), MOVEFILE_WRITE_THROUGH);
    };

    if (!CreateHardLinkW(wbak.c_str(), win.c_str(), nullptr) && !copy_file(win, wbak)) {
        reason = reason_of(GetLastError());
        put_back();
        return Step::backup;
    }

    // The attributes are given first, so that they hold where the call does not merge
    // them; full paths, as some implementations of the call take no others.
    if (!copy_attributes(win, wtmp)) {
        reason = reason_of(GetLastError());
        DeleteFileW(wbak.c_str());
        put_back();
        return Step::replace;
    }
    if (!ReplaceFileW(full_path(win).c_str(), full_path(wtmp).c_str(), nullptr, 0, nullptr, nullptr)) {
        reason = reason_of(GetLastError());
        if (GetFileAttributesW(win.c_str()) == INVALID_FILE_ATTRIBUTES &&
            !CreateHardLinkW(win.c_str(), wbak.c_str(), nullptr) && !copy_file(wbak, win)) {
            // The input's name is kept by the backup alone: it stays, with the earlier
            // one set aside, so that nothing is lost.
            return Step::replace;
        }
        DeleteFileW(wbak.c_str());
        put_back();
        return Step::replace;
    }
    if (earlier) {
        // An earlier backup may be read-only; it is ours to discard now.
        SetFileAttributesW(aside.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(aside.c_str());
    }
    return Step::none;
}

}  // namespace indro
