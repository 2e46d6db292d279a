#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__GLIBC__)
#include <nss.h>
#include <sys/auxv.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <vector>

#include "fatal.hpp"
#include "os.hpp"
#include "os_platform.hpp"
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

// A program started without the dynamic loader (the static release build)
// cannot load the C library's shared lookup modules: the process dies in the
// attempt. Its user database is then /etc/passwd alone, the one source built
// in, and anyone else is asked of getent. A program with the loader (the
// tests, a dynamic build) keeps the system's whole lookup. Decided here, at
// run time, rather than by a definition of the static build, so that the
// library the tests link takes the same branch as the program they run.
void restrict_user_database_when_static() {
#if defined(__GLIBC__)
    if (getauxval(AT_BASE) == 0) __nss_configure_lookup("passwd", "files");
#endif
}

}  // namespace

std::optional<std::string> home_dir() {
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
        return std::string(home);
    }
    restrict_user_database_when_static();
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

int create_directory(const std::string& path) {
    if (mkdir(path.c_str(), 0700) != 0) {
        const int error = errno;
        // Another login may have made it a moment ago; one that is there
        // already is left as it is.
        struct stat status {};
        if (error == EEXIST && stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode))
            return 0;
        return error;
    }
    // The creation mask may have taken bits the owner needs.
    return chmod(path.c_str(), 0700) == 0 ? 0 : errno;
}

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

// Root replacing another account's file (an administrator's script) hands
// the new one, open as `fd`, to the old one's owner and group. Anyone else
// owns what they write, and so can mend a file that root left in their home.
int keep_owner(int fd, const std::string& target) {
    struct stat old {};
    struct stat fresh {};
    if (stat(target.c_str(), &old) != 0) return 0;  // nothing to replace
    if (fstat(fd, &fresh) != 0) return errno;
    if (old.st_uid == fresh.st_uid && old.st_gid == fresh.st_gid) return 0;
    return fchown(fd, old.st_uid, old.st_gid) == 0 ? 0 : errno;
}

}  // namespace

int replace_file(const std::string& path, std::string_view contents) {
    // Links that go round in circles, or further than the system follows,
    // lead to no file: replacing the last of them would be a guess.
    if (struct stat status{}; stat(path.c_str(), &status) != 0 && errno == ELOOP) return ELOOP;
    const std::string target = resolve_links(path);
    const std::string directory = parent_of(target);
    std::string temporary = directory + "/.tarn-hosting.conf.XXXXXX";
    // mkostemp creates the file exclusively, with mode 0600 less the
    // creation mask: the mode is set again in full.
    const int fd = mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) return errno;
    int error = fchmod(fd, 0600) == 0 ? 0 : errno;
    if (error == 0 && geteuid() == 0) error = keep_owner(fd, target);
    if (error == 0) error = write_all(fd, contents);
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

bool stdin_is_terminal() { return isatty(STDIN_FILENO) == 1; }

namespace platform {

std::optional<file_id> open_regular_file(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat status {};
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        close(fd);
        return std::nullopt;
    }
    return fd;
}

read_result read_file(file_id file, char* buffer, std::size_t size) {
    for (;;) {
        const ssize_t n = read(static_cast<int>(file), buffer, size);
        if (n >= 0) return {static_cast<std::size_t>(n), 0};
        if (errno != EINTR) return {0, errno};
    }
}

std::optional<std::uint64_t> file_size(file_id file) {
    struct stat status {};
    if (fstat(static_cast<int>(file), &status) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(status.st_size);
}

void close_file(file_id file) { close(static_cast<int>(file)); }

read_result read_stdin(char* buffer, std::size_t size) {
    for (;;) {
        const ssize_t n = read(STDIN_FILENO, buffer, size);
        if (n >= 0) return {static_cast<std::size_t>(n), 0};
        if (errno == EINTR) continue;
        if (errno == EBADF) return {0, 0};
        if (errno != EAGAIN && errno != EWOULDBLOCK) return {0, errno};
        // Programs written around an event loop (Node, Python's asyncio)
        // hand their children a non-blocking pipe; the token may not be
        // there yet. Its end, or an error, wakes the wait too, and the read
        // then tells which.
        pollfd input{STDIN_FILENO, POLLIN, 0};
        while (poll(&input, 1, -1) < 0) {
            if (errno != EINTR) return {0, errno};
        }
    }
}

std::optional<int> read_console_line(std::string&, std::size_t) { return std::nullopt; }

}  // namespace platform

void print_out(std::string_view text) {
    if (const int error = write_all(STDOUT_FILENO, text); error != 0) {
        fail_os("failed printing to stdout", error);
    }
}

void print_err(std::string_view text) noexcept { write_all(STDERR_FILENO, text); }

}  // namespace os
