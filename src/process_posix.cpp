#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "fatal.hpp"
#include "process.hpp"
#include "text.hpp"

extern char** environ;

namespace process {
namespace {

constexpr const char* start_failure = "Error running command";

// Spawn attributes and file actions, released on every path out.
struct spawn_setup {
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_t actions;

    spawn_setup() {
        posix_spawnattr_init(&attributes);
        posix_spawn_file_actions_init(&actions);
        // The client ignores the broken-pipe and file-size signals; its
        // children get the defaults back. The signal mask is cleared too: a
        // worker thread of the runtime runs with every signal blocked.
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        sigaddset(&defaults, SIGXFSZ);
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        sigset_t empty;
        sigemptyset(&empty);
        posix_spawnattr_setsigmask(&attributes, &empty);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    }
    ~spawn_setup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    spawn_setup(const spawn_setup&) = delete;
    spawn_setup& operator=(const spawn_setup&) = delete;
};

// Starts `cmd`; returns 0 or the system error.
int start(std::string_view cmd, const std::vector<std::string>& args, const spawn_setup& setup,
          pid_t& pid) {
    // The C interface would end each argument at its first NUL, silently.
    if (cmd.find('\0') != std::string_view::npos) return EINVAL;
    for (const auto& arg : args) {
        if (arg.find('\0') != std::string::npos) return EINVAL;
    }
    const std::string program(cmd);
    std::vector<char*> argv;
    argv.reserve(args.size() + 2);
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    return posix_spawnp(&pid, program.c_str(), &setup.actions, &setup.attributes, argv.data(),
                        environ);
}

int wait_for(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return 128;
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return 128;
}

// Reads both pipes together until both end, so that a child writing much to
// one of them is never left blocked; keeps what arrives on `out`.
std::string drain(int out, int err) {
    std::string output;
    char piece[1 << 16];
    pollfd fds[2] = {{out, POLLIN, 0}, {err, POLLIN, 0}};
    while (fds[0].fd >= 0 || fds[1].fd >= 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (auto& entry : fds) {
            if (entry.fd < 0 || entry.revents == 0) continue;
            const ssize_t n = read(entry.fd, piece, sizeof piece);
            if (n > 0 && &entry == &fds[0]) output.append(piece, static_cast<std::size_t>(n));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) entry.fd = -1;
        }
    }
    return output;
}

}  // namespace

int run_cmd(std::string_view cmd, const std::vector<std::string>& args) {
    const spawn_setup setup;
    pid_t pid = 0;
    if (const int error = start(cmd, args, setup, pid); error != 0) fail_os(start_failure, error);
    return wait_for(pid);
}

captured capture_output(std::string_view cmd, const std::vector<std::string>& args) {
    int out[2];
    int err[2];
    if (pipe2(out, O_CLOEXEC) != 0) return {errno, 0, {}};
    if (pipe2(err, O_CLOEXEC) != 0) {
        const int error = errno;
        close(out[0]);
        close(out[1]);
        return {error, 0, {}};
    }
    spawn_setup setup;
    posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&setup.actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&setup.actions, err[1], STDERR_FILENO);
    pid_t pid = 0;
    const int error = start(cmd, args, setup, pid);
    // The child holds the only write ends now; reading ends when it closes them.
    close(out[1]);
    close(err[1]);
    captured result{error, 0, {}};
    if (error == 0) {
        result.output = drain(out[0], err[0]);
        result.status = wait_for(pid);
    }
    close(out[0]);
    close(err[0]);
    return result;
}

std::string run_cmd_capture_output(std::string_view cmd, const std::vector<std::string>& args) {
    captured result = capture_output(cmd, args);
    if (result.start_error != 0) fail_os(start_failure, result.start_error);
    if (!text::is_valid_utf8(result.output)) {
        fail("Failed to convert output to string", "output is not valid UTF-8");
    }
    return std::move(result.output);
}

}  // namespace process
