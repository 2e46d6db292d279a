#pragma once

#include <string>
#include <string_view>
#include <vector>

// What the POSIX runner offers the other POSIX sources beyond process.hpp.
// Windows has no user database lookup, nor this.
namespace process {

// How a program run for its output ended.
struct captured {
    int start_error = 0;  // the system error when it could not be started
    int status = 0;       // as run_cmd returns it
    std::string output;   // its standard output, unchecked
};

// Runs `cmd` as run_cmd_capture_output does, but ends nothing: for the user
// database lookup, which has an answer of its own when the program fails or
// is missing.
captured capture_output(std::string_view cmd, const std::vector<std::string>& args);

}  // namespace process
