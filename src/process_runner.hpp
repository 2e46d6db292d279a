#pragma once

#include <string>
#include <string_view>
#include <vector>

// What process.cpp shares with the runner of each platform
// (process_posix.cpp, process_win32.cpp). Callers use process.hpp.
namespace process::runner {

// The fatal error of a program that cannot be started, `cause` saying why.
[[noreturn]] void fail_start(std::string cause);

// Runs `cmd` with standard input from the null device, drains its standard
// output and standard error together, waits for it and returns the standard
// output, unchecked. A program that cannot be started is fatal (fail_start).
// Each platform's runner defines it.
std::string output_of(std::string_view cmd, const std::vector<std::string>& args);

}  // namespace process::runner
