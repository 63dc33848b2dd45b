// The full path of a name on Windows (full_path.h).
#include "full_path.h"

#include <windows.h>

namespace indro {

std::wstring full_path(const std::wstring& name) {
    DWORD n = GetFullPathNameW(name.c_str(), 0, nullptr, nullptr);
    if (n == 0) return name;
    std::wstring full(n, L'\0');
    n = GetFullPathNameW(name.c_str(), n, &full[0], nullptr);
    if (n == 0 || n >= full.size()) return name;
    full.resize(n);
    return full;
}

}  // namespace indro
