#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

// The small reads beneath os.hpp's file and standard-input functions, one
// definition in os_posix.cpp and one in os_win32.cpp. The rules on top of
// them (the bound, when a read was cut short, where a line ends) are written
// once, in os.cpp; nothing outside the os module uses these.
namespace os::platform {

// What one read gave: a count of 0 without an error is the end of input.
struct read_result {
    std::size_t count = 0;
    int error = 0;  // the system error, 0 when none
};

// A file open for reading: a descriptor or a HANDLE.
using file_id = std::intptr_t;

// Opens `path` for reading, following links, when it is a regular file
// (a disk file on Windows); nothing otherwise. Opened without blocking, so
// that a FIFO there does not hang.
std::optional<file_id> open_regular_file(const std::string& path);

// Reads up to `size` bytes; an interrupted read is tried again.
read_result read_file(file_id file, char* buffer, std::size_t size);

// The file's size; nothing when it cannot be told.
std::optional<std::uint64_t> file_size(file_id file);

void close_file(file_id file);

// Reads up to `size` bytes of standard input. A closed standard input is the
// end of input; an interrupted read is tried again, and one that would block
// waits for input.
read_result read_stdin(char* buffer, std::size_t size);

// A Windows console hands over UTF-16 text, not bytes: when standard input
// is one, reads the line from it as os::read_stdin_line does and returns 0
// or the system error. Nothing when standard input is not a console.
std::optional<int> read_console_line(std::string& line, std::size_t limit);

}  // namespace os::platform
