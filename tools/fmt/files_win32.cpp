// indro-fmt's file system calls on Windows. Names are UTF-8 inside the program and
// UTF-16 at the system; a file is replaced with ReplaceFileW, which keeps its
// attributes and security and can keep the old file as the backup in the same step.
#include "files.h"

#include <algorithm>
#include <atomic>
#include <random>
#include <thread>

#include <windows.h>

namespace fmt {

namespace {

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

std::string reason(DWORD e) {
    wchar_t* text = nullptr;
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                   nullptr, e, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string s = text ? narrow(text) : "error " + std::to_string(e);
    if (text) LocalFree(text);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == '.')) s.pop_back();
    return s;
}

// The temporary files in use, one per worker, removed by the console control handler.
struct Slot {
    std::atomic<int> used{0};
    wchar_t path[MAX_PATH * 4];
};
Slot* slots = nullptr;
int nslots = 0;

BOOL WINAPI on_control(DWORD) {
    for (int i = 0; i < nslots; ++i)
        if (slots[i].used.load()) DeleteFileW(slots[i].path);
    return FALSE;
}

void hold(int slot, const std::wstring& path) {
    if (slot < 0 || slot >= nslots || path.size() >= MAX_PATH * 4) return;
    std::copy(path.c_str(), path.c_str() + path.size() + 1, slots[slot].path);
    slots[slot].used.store(1);
}

void release(int slot) {
    if (slot >= 0 && slot < nslots) slots[slot].used.store(0);
}

std::size_t last_sep(const std::string& p) { return p.find_last_of("/\\"); }

std::string scratch_name(const std::string& path) {
    static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937_64 rng(std::random_device{}() ^ GetCurrentProcessId() ^
                                     std::hash<std::thread::id>()(std::this_thread::get_id()));
    std::size_t k = last_sep(path);
    std::string dir = k == std::string::npos ? std::string() : path.substr(0, k + 1);
    std::string base = k == std::string::npos ? path : path.substr(k + 1);
    std::string name = dir + "." + base + ".";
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
            return err == ERROR_BROKEN_PIPE;
        }
        if (k == 0) return true;
        out.append(buf, k);
    }
}

bool write_handle(HANDLE h, const char* p, std::size_t n, DWORD& err) {
    while (n > 0) {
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

// True while the name still holds the file as it was read: same file, size and time.
bool unchanged(const Target& t) {
    HANDLE h = CreateFileW(wide(t.path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info;
    bool same = GetFileInformationByHandle(h, &info) && id_of(info) == t.id && size_of(info) == t.size &&
                time_of(info) == t.mtime;
    CloseHandle(h);
    return same;
}

// The full path of a name, or the name itself when the system gives none.
std::wstring full_path(const std::wstring& name) {
    DWORD n = GetFullPathNameW(name.c_str(), 0, nullptr, nullptr);
    if (n == 0) return name;
    std::wstring full(n, L'\0');
    n = GetFullPathNameW(name.c_str(), n, &full[0], nullptr);
    if (n == 0 || n >= full.size()) return name;
    full.resize(n);
    return full;
}

HANDLE std_handle(int fd) {
    return GetStdHandle(fd == 0 ? STD_INPUT_HANDLE : fd == 1 ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
}

}  // namespace

bool open_target(const std::string& name, Target& t, std::string& why) {
    HANDLE h = CreateFileW(wide(name).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        why = reason(GetLastError());
        return false;
    }
    BY_HANDLE_FILE_INFORMATION info;
    DWORD err = 0;
    // A device (NUL, CON) or a pipe is refused before anything is read.
    bool ok = GetFileType(h) == FILE_TYPE_DISK;
    if (!ok) why = "not a regular file";
    else if (!GetFileInformationByHandle(h, &info)) ok = false, why = reason(GetLastError());
    else if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ok = false, why = "is a directory";
    else if (!read_handle(h, t.text, err)) ok = false, why = "read error: " + reason(err);
    t.path = name;
    if (ok && (GetFileAttributesW(wide(name).c_str()) & FILE_ATTRIBUTE_REPARSE_POINT)) {
        // The link stays; the file it points to is the one replaced.
        wchar_t real[MAX_PATH * 4];
        DWORD n = GetFinalPathNameByHandleW(h, real, MAX_PATH * 4, FILE_NAME_NORMALIZED);
        if (n == 0 || n >= MAX_PATH * 4) ok = false, why = "cannot follow the symbolic link";
        else t.path = narrow(real);
    }
    CloseHandle(h);
    if (!ok) return false;
    t.id = id_of(info);
    t.size = size_of(info);
    t.mtime = time_of(info);
    t.links = static_cast<long>(info.nNumberOfLinks);
    t.mode = info.dwFileAttributes;
    return true;
}

Replaced replace_target(const Target& t, const std::string& text, const std::string& backup,
                        int slot, std::string& why) {
    std::wstring tmp;
    HANDLE h = INVALID_HANDLE_VALUE;
    for (int tries = 0; tries < 100 && h == INVALID_HANDLE_VALUE; ++tries) {
        tmp = wide(scratch_name(t.path));
        h = CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) break;
    }
    if (h == INVALID_HANDLE_VALUE) {
        why = "cannot create a temporary file beside it: " + reason(GetLastError());
        return Replaced::failed;
    }
    hold(slot, tmp);
    DWORD err = 0;
    const char* step = nullptr;
    if (!write_handle(h, text.data(), text.size(), err)) step = "cannot write the temporary file";
    else if (!FlushFileBuffers(h)) err = GetLastError(), step = "cannot flush the temporary file";
    if (!CloseHandle(h) && !step) err = GetLastError(), step = "cannot close the temporary file";
    if (!step && !unchanged(t)) {
        DeleteFileW(tmp.c_str());
        release(slot);
        return Replaced::stale;
    }
    if (!step) {
        // Full paths, as some implementations of the call take no others. Merge errors
        // are not ignored: a file whose security or streams cannot be kept stays as it is.
        std::wstring bk = backup.empty() ? std::wstring() : full_path(wide(t.path + backup));
        if (!ReplaceFileW(full_path(wide(t.path)).c_str(), full_path(tmp).c_str(), bk.empty() ? nullptr : bk.c_str(),
                          0, nullptr, nullptr))
            err = GetLastError(), step = "cannot replace it by the temporary file";
    }
    if (step) {
        DeleteFileW(tmp.c_str());
        release(slot);
        why = std::string(step) + ": " + reason(err);
        return Replaced::failed;
    }
    release(slot);
    return Replaced::done;
}

bool read_file(const std::string& path, std::string& out, std::string& why) {
    HANDLE h = CreateFileW(wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        why = reason(GetLastError());
        return false;
    }
    DWORD err = 0;
    bool ok = read_handle(h, out, err);
    if (!ok) why = "read error: " + reason(err);
    CloseHandle(h);
    return ok;
}

Kind kind_of(const std::string& path, bool follow, std::string& why) {
    DWORD a = GetFileAttributesW(wide(path).c_str());
    if (a == INVALID_FILE_ATTRIBUTES) {
        why = reason(GetLastError());
        return Kind::missing;
    }
    if (!follow && (a & FILE_ATTRIBUTE_REPARSE_POINT)) return Kind::link;
    return (a & FILE_ATTRIBUTE_DIRECTORY) ? Kind::directory : Kind::file;
}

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
    DWORD err = GetLastError();
    FindClose(h);
    if (err != ERROR_NO_MORE_FILES) {
        why = reason(err);
        return false;
    }
    std::sort(names.begin(), names.end());
    return true;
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
    why = reason(err);
    return false;
}

bool is_terminal(int fd) {
    DWORD mode;
    return GetConsoleMode(std_handle(fd), &mode) != 0;
}

int processors() {
    unsigned n = std::thread::hardware_concurrency();
    return n < 1 ? 1 : n > 1024 ? 1024 : static_cast<int>(n);
}

void start_process(int n) {
    slots = new Slot[static_cast<std::size_t>(n)];
    nslots = n;
    SetConsoleCtrlHandler(on_control, TRUE);
}

}  // namespace fmt
