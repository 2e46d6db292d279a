#pragma once

#include <string>
#include <string_view>

// Byte-level text helpers shared by the argument check, the token reader, the
// credentials reader and the paths handed to programs.
namespace text {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view bytes);

// Ends the run with the fatal error "path is not valid UTF-8" when `path` is
// not text: a path is handed to programs as an argument, which must be text.
void require_text(std::string_view path);

// Removes every character with the Unicode White_Space property from both
// ends. `s` must be valid UTF-8.
std::string_view trim_white_space(std::string_view s);

// A quoted, printable rendering of arbitrary bytes for diagnostics: printable
// ASCII stays, everything else becomes an escape such as \n or \xff.
std::string escape_bytes(std::string_view bytes);

}  // namespace text
