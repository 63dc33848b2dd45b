// Whether a test may put a bound on the program's memory.
#pragma once

// Under AddressSanitizer the program's memory holds the sanitizer's own tables, and no
// bound on it says anything about the program.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool bounds_memory = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool bounds_memory = false;
#else
constexpr bool bounds_memory = true;
#endif
#else
constexpr bool bounds_memory = true;
#endif
