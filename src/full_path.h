// The DOS-family side of the platform library both programs share: the full path that
// the system's file-replacement call wants (full_path_dos.cpp).
#pragma once

#include <string>

namespace indro {

// The full path of a name, or the name itself when the system gives none.
std::wstring full_path(const std::wstring& name);

}  // namespace indro
