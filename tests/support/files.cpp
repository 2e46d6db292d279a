/*
 * Test helpers for files, built on POSIX calls: reading whole files, writing with exact modes and
 * missing parent directories, sorted listings, removing trees even where permissions were taken
 * away, and splitting NUL-separated recordings. temp_dir makes a unique directory with mkdtemp and
 * removes it through remove_tree when destroyed. Failures to create or write throw
 * std::runtime_error with the errno text, while lookups report absence by returning nothing or
 * false.
 */
#include "support/files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace support {

namespace {

// Reads errno, so it must be called straight after the failing call, before anything else can
// change errno.
[[noreturn]] void broken(const std::string& what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

}  // namespace

void make_parents(const std::string& path) {
    // The search starts at index 1 so that the leading slash of an absolute path gives no empty
    // prefix: "/a/b/c" makes "/a" and then "/a/b". mkdir failures such as EEXIST are ignored, and
    // the last component is never created.
    for (auto slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        mkdir(path.substr(0, slash).c_str(), 0755);
    }
}

temp_dir::temp_dir() {
    std::string name = (std::filesystem::temp_directory_path() / "tarn-test-XXXXXX").string();
    if (mkdtemp(name.data()) == nullptr) broken("mkdtemp");
    path_ = name;
}

temp_dir::~temp_dir() { remove_tree(path_); }

std::optional<std::string> read_file(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string bytes;
    char buffer[8192];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0)
        bytes.append(buffer, static_cast<std::size_t>(n));
    close(fd);
    // A read error after some data gives nothing rather than truncated bytes.
    if (n < 0) return std::nullopt;
    return bytes;
}

void write_file(const std::string& path, const std::string& bytes, mode_t mode) {
    make_parents(path);
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) broken("create " + path);
    // One write call: a short write counts as failure and throws.
    if (write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
        broken("write " + path);
    close(fd);
    // Not narrowed by the umask.
    chmod(path.c_str(), mode);
}

std::optional<mode_t> mode_of(const std::string& path) {
    struct stat status {};
    if (stat(path.c_str(), &status) != 0) return std::nullopt;
    return status.st_mode & 07777;
}

bool is_symlink(const std::string& path) {
    struct stat status {};
    return lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode);
}

bool exists_no_follow(const std::string& path) {
    struct stat status {};
    return lstat(path.c_str(), &status) == 0;
}

std::vector<std::string> list_dir(const std::string& path) {
    std::vector<std::string> names;
    DIR* dir = opendir(path.c_str());
    if (dir == nullptr) return names;
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

void remove_tree(const std::string& path) {
    struct stat status {};
    if (lstat(path.c_str(), &status) != 0) return;
    if (S_ISDIR(status.st_mode)) {
        // lstat above means a symlink is unlinked, not followed. The chmod comes first so that a
        // directory left without permissions can still be listed and emptied.
        chmod(path.c_str(), 0700);
        for (const auto& name : list_dir(path)) remove_tree(path + "/" + name);
        rmdir(path.c_str());
    } else {
        unlink(path.c_str());
    }
}

std::vector<std::string> split_nul(const std::string& bytes) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    // Bytes after the last NUL are dropped: "a\0b" gives {"a"}, and "a\0\0" gives {"a", ""}.
    for (std::size_t end; (end = bytes.find('\0', start)) != std::string::npos; start = end + 1) {
        parts.push_back(bytes.substr(start, end - start));
    }
    return parts;
}

}  // namespace support
