#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace support {

// A directory of its own for one test, removed with everything in it, also
// what a test left without permissions.
class temp_dir {
public:
    temp_dir();
    ~temp_dir();
    temp_dir(const temp_dir&) = delete;
    temp_dir& operator=(const temp_dir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string operator/(const std::string& relative) const { return (path_ / relative).string(); }

private:
    std::filesystem::path path_;
};

// The whole file; nothing when it cannot be read.
std::optional<std::string> read_file(const std::string& path);
// The missing directories above `path`.
void make_parents(const std::string& path);
// Creates or truncates the file, and the missing directories above it.
void write_file(const std::string& path, const std::string& bytes, mode_t mode = 0644);
std::optional<mode_t> mode_of(const std::string& path);  // permission bits, following links
bool is_symlink(const std::string& path);
bool exists_no_follow(const std::string& path);
std::vector<std::string> list_dir(const std::string& path);  // sorted names
void remove_tree(const std::string& path);
// NUL-terminated strings, as a recorded argument list holds them.
std::vector<std::string> split_nul(const std::string& bytes);

}  // namespace support
