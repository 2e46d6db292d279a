#include "os.hpp"

#include <algorithm>

#include "fatal.hpp"
#include "os_platform.hpp"

namespace os {
namespace {

struct file_closer {
    explicit file_closer(platform::file_id id) : file(id) {}
    ~file_closer() { platform::close_file(file); }
    file_closer(const file_closer&) = delete;
    file_closer& operator=(const file_closer&) = delete;
    platform::file_id file;
};

}  // namespace

std::string require_home_dir() {
    auto home = home_dir();
    if (!home) fail("Could not determine home directory");
    return std::move(*home);
}

std::optional<file_head> read_file_head(const std::string& path, int line_feeds,
                                        std::size_t limit) {
    const auto file = platform::open_regular_file(path);
    if (!file) return std::nullopt;
    const file_closer closer{*file};
    file_head head;
    char buffer[8192];
    int seen = 0;
    while (seen < line_feeds) {
        if (head.bytes.size() == limit) {
            // A last line without a line feed that ends the file right at the
            // bound is whole.
            const auto size = platform::file_size(*file);
            head.cut_short = !size || *size > limit;
            break;
        }
        const auto got =
            platform::read_file(*file, buffer, std::min(sizeof buffer, limit - head.bytes.size()));
        if (got.error != 0) {
            head.cut_short = true;
            break;
        }
        if (got.count == 0) break;
        std::size_t used = 0;
        while (used < got.count && seen < line_feeds) {
            if (buffer[used++] == '\n') ++seen;
        }
        head.bytes.append(buffer, used);
    }
    return head;
}

int read_stdin_line(std::string& line, std::size_t limit) {
    if (const auto console = platform::read_console_line(line, limit)) return *console;
    // One byte at a time, so that nothing after the line is taken from
    // programs that share standard input later.
    while (line.size() < limit) {
        char c;
        const auto got = platform::read_stdin(&c, 1);
        if (got.error != 0) return got.error;
        if (got.count == 0) return 0;
        line += c;
        if (c == '\n') return 0;
    }
    return 0;
}

}  // namespace os
