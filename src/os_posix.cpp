#include <fcntl.h>
#include <limits.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <vector>

#include "fatal.hpp"
#include "os.hpp"
#include "process_posix.hpp"

namespace os {

// Every Unix-like build, macOS's and the BSDs' too, takes the Unix branches;
// the macOS cross builds in CI hold the client to it.
static_assert(!is_windows());

namespace {

// The home directory field of a user database line
// ("name:password:uid:gid:gecos:directory:shell").
std::optional<std::string> home_field(std::string_view line) {
    for (int field = 0; field < 5; ++field) {
        const auto colon = line.find(':');
        if (colon == std::string_view::npos) return std::nullopt;
        line.remove_prefix(colon + 1);
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    return std::string(line.substr(0, colon));
}

// Asks the system's own lookup tool for the user's entry. The static build
// reads only /etc/passwd itself; users from other sources of the user
// database (a directory service, say) are found this way.
// The tool is started by its absolute path: a program of that name earlier
// on PATH would choose the home directory, and so where the credentials and
// the key are taken from.
std::optional<std::string> home_from_getent(uid_t uid) {
    for (const char* getent : {"/usr/bin/getent", "/bin/getent"}) {
        const auto entry = process::capture_output(getent, {"passwd", std::to_string(uid)});
        if (entry.start_error != 0) continue;
        if (entry.status != 0) return std::nullopt;
        return home_field(std::string_view(entry.output).substr(0, entry.output.find('\n')));
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> home_dir() {
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
        return std::string(home);
    }
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 1024);
    passwd entry{};
    passwd* found = nullptr;
    for (;;) {
        const int rc = getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found);
        if (rc != ERANGE) break;
        buffer.resize(buffer.size() * 2);
    }
    if (found == nullptr) return home_from_getent(getuid());
    if (found->pw_dir == nullptr || *found->pw_dir == '\0') return std::nullopt;
    return std::string(found->pw_dir);
}

std::string join_path(std::string_view base, std::string_view relative) {
    std::string path(base);
    if (!path.empty() && path.back() != '/') path += '/';
    path += relative;
    return path;
}

bool path_exists(const std::string& path) {
    struct stat status {};
    return stat(path.c_str(), &status) == 0;
}

int create_directory(const std::string& path) { return mkdir(path.c_str(), 0700) == 0 ? 0 : errno; }

namespace {

int write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

std::string parent_of(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// Follows symbolic links at `path` to the name the file is really stored
// under, so that replacing it keeps the links in place.
std::string resolve_links(std::string path) {
    for (int depth = 0; depth < 40; ++depth) {
        struct stat status {};
        if (lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) break;
        std::vector<char> target(
            static_cast<std::size_t>(status.st_size > 0 ? status.st_size : PATH_MAX) + 1);
        const ssize_t n = readlink(path.c_str(), target.data(), target.size());
        if (n < 0 || static_cast<std::size_t>(n) >= target.size()) break;
        std::string next(target.data(), static_cast<std::size_t>(n));
        path = next.front() == '/' ? next : parent_of(path) + "/" + next;
    }
    return path;
}

}  // namespace

int replace_file(const std::string& path, std::string_view contents) {
    // Links that go round in circles, or further than the system follows,
    // lead to no file: replacing the last of them would be a guess.
    if (struct stat status{}; stat(path.c_str(), &status) != 0 && errno == ELOOP) return ELOOP;
    const std::string target = resolve_links(path);
    const std::string directory = parent_of(target);
    std::string temporary = directory + "/.tarn-hosting.conf.XXXXXX";
    // mkostemp creates the file exclusively with mode 0600.
    const int fd = mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) return errno;
    int error = write_all(fd, contents);
    if (error == 0 && fsync(fd) != 0) error = errno;
    if (close(fd) != 0 && error == 0) error = errno;
    if (error == 0 && rename(temporary.c_str(), target.c_str()) != 0) error = errno;
    if (error != 0) {
        unlink(temporary.c_str());
        return error;
    }
    // Make the rename itself durable; the new file is in place either way.
    if (const int dir = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        fsync(dir);
        close(dir);
    }
    return 0;
}

std::optional<file_head> read_file_head(const std::string& path, int line_feeds,
                                        std::size_t limit) {
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat status {};
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        close(fd);
        return std::nullopt;
    }
    file_head head;
    char buffer[8192];
    int seen = 0;
    while (seen < line_feeds) {
        if (head.bytes.size() == limit) {
            // A last line without a line feed that ends the file right at the
            // bound is whole.
            head.cut_short = static_cast<std::size_t>(status.st_size) > limit;
            break;
        }
        const ssize_t n = read(fd, buffer, std::min(sizeof buffer, limit - head.bytes.size()));
        if (n < 0) {
            if (errno == EINTR) continue;
            head.cut_short = true;
            break;
        }
        if (n == 0) break;
        std::size_t used = 0;
        while (used < static_cast<std::size_t>(n) && seen < line_feeds) {
            if (buffer[used++] == '\n') ++seen;
        }
        head.bytes.append(buffer, used);
    }
    close(fd);
    return head;
}

bool stdin_is_terminal() { return isatty(STDIN_FILENO) == 1; }

int read_stdin_line(std::string& line, std::size_t limit) {
    // One byte at a time, so that nothing after the line is taken from
    // programs that share standard input later.
    while (line.size() < limit) {
        char c;
        const ssize_t n = read(STDIN_FILENO, &c, 1);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EBADF) return 0;
            return errno;
        }
        if (n == 0) return 0;
        line += c;
        if (c == '\n') return 0;
    }
    return 0;
}

void print_out(std::string_view text) {
    if (const int error = write_all(STDOUT_FILENO, text); error != 0) {
        fail_os("failed printing to stdout", error);
    }
}

void print_err(std::string_view text) noexcept { write_all(STDERR_FILENO, text); }

}  // namespace os
