#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "fatal.hpp"
#include "process.hpp"
#include "process_posix.hpp"
#include "process_runner.hpp"

extern char** environ;

namespace process {
namespace {

// The signal state the client was started with, recorded once by
// take_over_signals before any thread or child exists and only read after
// that. Dispositions and the mask belong to the whole process: the client
// changes them for itself, and this record is what its children get back.
struct inherited_signals {
    sigset_t mask;
    sigset_t ignored;  // among the signals the client changes for itself
};
inherited_signals inherited;

// The signals whose disposition the client changes for itself: a child gets
// each back as it was inherited.
constexpr int taken_over[] = {SIGINT, SIGQUIT, SIGXFSZ};

void set_disposition(int signal_number, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    sigaction(signal_number, &action, nullptr);
}

// A pipe whose ends are closed in every program started; 0 or the error.
// Without pipe2 the ends are open to exec between the two calls: a program
// started by another thread in that moment would inherit them. That cannot
// happen here, for no two threads start programs at the same time: the only
// other thread runs mount's delayed task, and mount starts programs on
// Windows alone.
int cloexec_pipe(int (&ends)[2]) {
#if defined(TARN_HAVE_PIPE2)
    return pipe2(ends, O_CLOEXEC) == 0 ? 0 : errno;
#else
    if (pipe(ends) != 0) return errno;
    for (const int end : ends) {
        if (fcntl(end, F_SETFD, FD_CLOEXEC) != 0) {
            const int error = errno;
            close(ends[0]);
            close(ends[1]);
            return error;
        }
    }
    return 0;
#endif
}

// Spawn attributes and file actions, released on every path out.
struct spawn_setup {
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_t actions;

    spawn_setup() {
        posix_spawnattr_init(&attributes);
        posix_spawn_file_actions_init(&actions);
        // Ignored signals stay ignored across exec. The broken-pipe signal
        // goes back to its default whatever the client was given; the
        // others the client ignores for itself go back to what it inherited.
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        for (const int signal_number : taken_over) {
            if (!sigismember(&inherited.ignored, signal_number))
                sigaddset(&defaults, signal_number);
        }
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        // The mask the client started with, also from a worker thread of the
        // runtime, which runs with every signal blocked.
        posix_spawnattr_setsigmask(&attributes, &inherited.mask);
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

void take_over_signals() {
    pthread_sigmask(SIG_SETMASK, nullptr, &inherited.mask);
    sigemptyset(&inherited.ignored);
    for (const int signal_number : taken_over) {
        struct sigaction action {};
        sigaction(signal_number, nullptr, &action);
        if (action.sa_handler == SIG_IGN) sigaddset(&inherited.ignored, signal_number);
    }
    // A write to a closed pipe fails with an error instead of ending the
    // client; a write past a file-size limit likewise (the credentials
    // writer then removes its temporary file instead of being killed).
    set_disposition(SIGPIPE, SIG_IGN);
    set_disposition(SIGXFSZ, SIG_IGN);
    // Ctrl-C and Ctrl-\ at the terminal reach the child and the client
    // alike; the child decides, and the client waits for it and reports its
    // status, as a shell does.
    set_disposition(SIGINT, SIG_IGN);
    set_disposition(SIGQUIT, SIG_IGN);
    // With the child-exit signal ignored, the kernel reaps children itself
    // and their statuses are lost.
    set_disposition(SIGCHLD, SIG_DFL);
}

void allow_interrupts(bool allowed) {
    for (const int signal_number : {SIGINT, SIGQUIT}) {
        const bool ignore = !allowed || sigismember(&inherited.ignored, signal_number);
        set_disposition(signal_number, ignore ? SIG_IGN : SIG_DFL);
    }
}

int run_cmd(std::string_view cmd, const std::vector<std::string>& args) {
    const spawn_setup setup;
    pid_t pid = 0;
    if (const int error = start(cmd, args, setup, pid); error != 0) {
        runner::fail_start(describe_os_error(error));
    }
    return wait_for(pid);
}

captured capture_output(std::string_view cmd, const std::vector<std::string>& args) {
    int out[2];
    int err[2];
    if (const int error = cloexec_pipe(out); error != 0) return {error, 0, {}};
    if (const int error = cloexec_pipe(err); error != 0) {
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

std::string runner::output_of(std::string_view cmd, const std::vector<std::string>& args) {
    captured result = capture_output(cmd, args);
    if (result.start_error != 0) fail_start(describe_os_error(result.start_error));
    return std::move(result.output);
}

}  // namespace process
