#pragma once

#include <cstdio>
#include <cstdlib>
#include <string_view>

// A property that must hold for every input; a failure aborts, which the
// fuzzer reports as a crash and keeps the input.
#define FUZZ_CHECK(condition)                                                                     \
    do {                                                                                          \
        if (!(condition)) {                                                                       \
            std::fprintf(stderr, "%s:%d: property failed: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                         \
        }                                                                                         \
    } while (false)

// The rule for user names, written out again rather than taken from the
// client: not empty, not beginning with "-", and none of "/", ":", "[", "]"
// or a control character.
inline bool usable_username(std::string_view name) {
    if (name.empty() || name.front() == '-') return false;
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F || c == '/' || c == ':' || c == '[' || c == ']') {
            return false;
        }
    }
    return true;
}
