/*
 * Runs the built client in a forked child, with the standard streams, limits, signal state,
 * namespaces and environment a test asks for, and collects what it prints under one deadline
 * before reporting how it ended. The sandbox constructor lays out a temporary root holding home, a
 * bin directory of links to the recorder (the only PATH entry) and a records directory. The setup
 * methods write under home, and calls() reads back what the recorder left in records/calls.
 * Helpers used between fork and exec make only system calls, so run builds every string the child
 * needs before it forks.
 */
#include "harness.hpp"

#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string_view>

extern char** environ;

namespace cli {

namespace {

// One deadline covers both the output loop and the wait for exit, so a client gets ten seconds in
// total, not ten per phase.
constexpr auto run_timeout = std::chrono::seconds(10);

// An unset variable and an empty one both give the fallback, so an exported but empty
// TARN_HOSTING_BIN still runs the default client.
std::string env_or(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : fallback;
}

std::string client_path() { return env_or("TARN_HOSTING_BIN", TARN_HOSTING_BIN_DEFAULT); }
std::string recorder_path() { return env_or("TARN_RECORDER", TARN_RECORDER_DEFAULT); }

// Reads errno, so it must be called straight after the failing call, before anything else can
// change errno.
[[noreturn]] void broken(const std::string& what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

// False if the open fails or the single write is short. The whole text goes in one write, since a
// /proc id map file takes its content in one write. Only system calls and strlen, so it can run in
// the forked child.
bool write_proc(const char* path, const char* text) {
    const int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const auto size = static_cast<ssize_t>(std::strlen(text));
    const bool ok = write(fd, text, static_cast<std::size_t>(size)) == size;
    close(fd);
    return ok;
}

// How the current user and group appear inside a new user namespace.
struct id_maps {
    // Each map is one line of the form "inside outside count". For example, inside id 0 for real
    // user 1000 gives "0 1000 1". The strings are built in the parent so that the child only reads
    // them.
    std::string uid_map;
    std::string gid_map;
    id_maps(uid_t inside_uid, gid_t inside_gid)
        : uid_map(std::to_string(inside_uid) + " " + std::to_string(getuid()) + " 1"),
          gid_map(std::to_string(inside_gid) + " " + std::to_string(getgid()) + " 1") {}
};

// Enters a new user namespace (and the namespaces of `more_flags`). Runs in
// a forked child: system calls only, no allocation.
bool enter_user_namespace(const id_maps& maps, int more_flags) {
    // setgroups must be denied before an unprivileged process may write gid_map, hence the order.
    // Each map can be written once, so a failure here cannot be retried in the same child.
    return unshare(CLONE_NEWUSER | more_flags) == 0 && write_proc("/proc/self/setgroups", "deny") &&
           write_proc("/proc/self/uid_map", maps.uid_map.c_str()) &&
           write_proc("/proc/self/gid_map", maps.gid_map.c_str());
}

// Enters a private mount namespace (inside a user namespace when not
// privileged, with `same_ids` mapping the user to itself) and makes the bind
// mounts. Runs in a forked child, like enter_user_namespace.
bool bind_in_new_namespace(const std::vector<bind>& binds, const id_maps& same_ids) {
    // A plain mount namespace needs privilege. When that fails, the fallback enters a user
    // namespace that maps the user to itself, which grants the mount capability inside it.
    if (unshare(CLONE_NEWNS) != 0 && !enter_user_namespace(same_ids, CLONE_NEWNS)) {
        return false;
    }
    // Making every mount private, recursively, keeps the binds below from propagating back to the
    // mounts outside.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
    for (const auto& [source, target] : binds) {
        // The first failing bind stops the rest, and the caller then gives up, so the client never
        // runs with only some of its binds.
        if (mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0) return false;
    }
    return true;
}

// Scans a fixed range of 100 ids and returns the first with no user database entry, or nullopt
// when every one has an entry.
std::optional<uid_t> find_unknown_uid() {
    for (uid_t uid = 54321; uid < 54421; ++uid) {
        if (getpwuid(uid) == nullptr) return uid;
    }
    return std::nullopt;
}

// Marks every descriptor above standard error close-on-exec, so that the
// client inherits nothing the tests hold.
void close_on_exec_above_stderr() {
    // One call marks everything from 3 up. If it fails, the loop marks descriptors 3 to 4095 one
    // at a time, and errors for descriptors that are not open are ignored.
    if (syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
    for (int fd = 3; fd < 4096; ++fd) fcntl(fd, F_SETFD, FD_CLOEXEC);
}

// Whether `try_in_child` succeeds in a forked child.
template <typename F>
bool works_in_child(F try_in_child) {
    // The only channel back from the child is its exit status: 0 means success, 1 means failure. A
    // child killed by a signal, or a fork that fails, also counts as failure, so a probe that
    // cannot run reports the feature as missing.
    const pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) _exit(try_in_child() ? 0 : 1);
    int wait_status = 0;
    waitpid(pid, &wait_status, 0);
    return WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0;
}

// The client's environment: the sandbox's PATH, HOME and RECORDER_DIR, and
// the sanitizers' options of the tests, so that an instrumented client runs
// under the same settings.
std::map<std::string, std::optional<std::string>> base_environment() {
    // Starts empty rather than copying the tests' environment. Only variables whose name ends in
    // SAN_OPTIONS (such as ASAN_OPTIONS) are carried over, and entries without '=' are skipped.
    std::map<std::string, std::optional<std::string>> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        const auto equals = text.find('=');
        if (equals == std::string_view::npos) continue;
        const std::string_view name = text.substr(0, equals);
        if (name.ends_with("SAN_OPTIONS")) env[std::string(name)] = text.substr(equals + 1);
    }
    return env;
}

// The pointers point into `strings`, which must stay alive and unchanged until execve. The final
// nullptr is the terminator execve needs.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> list;
    list.reserve(strings.size() + 1);
    for (auto& s : strings) list.push_back(s.data());
    list.push_back(nullptr);
    return list;
}

// A namespace-scope object, so its constructor runs before any test. run resets every signal to
// its default in the child before exec, so this ignore never reaches the client.
struct harness_setup {
    // A client that exits before reading its input must not end the tests
    // with the broken-pipe signal.
    harness_setup() { signal(SIGPIPE, SIG_IGN); }
} const setup;

}  // namespace

// Empty when the user has no entry or the entry has no home field.
std::string user_db_home() {
    const passwd* entry = getpwuid(getuid());
    return entry != nullptr && entry->pw_dir != nullptr ? entry->pw_dir : "";
}

// Starts from the tests' own strerror text. When TARN_HOSTING_LIBC is "musl", the two errors
// worded differently there are replaced. For example, os_error(EIO) gives "I/O error (os error 5)"
// under musl and glibc's wording otherwise.
std::string os_error(int number) {
    std::string description = std::strerror(number);
    if (env_or("TARN_HOSTING_LIBC", "glibc") == "musl") {
        if (number == EIO) description = "I/O error";
        if (number == ELOOP) description = "Symbolic link loop";
    }
    return description + " (os error " + std::to_string(number) + ")";
}

// The hex after the tab is a 64-bit mask in which bit n-1 stands for signal n.
// "SigIgn:\t0000000000001000" has bit 12 set and gives {13}. A line without a tab gives an empty
// list, and a non-hex field makes stoull throw.
std::vector<int> signals_in(const std::string& status_line) {
    const auto tab = status_line.find('\t');
    if (tab == std::string::npos) return {};
    const unsigned long long set = std::stoull(status_line.substr(tab + 1), nullptr, 16);
    std::vector<int> numbers;
    for (int sig = 1; sig <= 64; ++sig) {
        if ((set >> (sig - 1) & 1) != 0) numbers.push_back(sig);
    }
    return numbers;
}

// Binds /tmp onto itself in a forked child: the probe changes no file system view, and the tests'
// own namespaces stay untouched.
bool can_bind() {
    const id_maps same_ids(getuid(), getgid());
    return works_in_child([&] { return bind_in_new_namespace({{"/tmp", "/tmp"}}, same_ids); });
}

// 0 when no id in the range is free, a case that can_run_as_unknown_user reports as unsupported.
uid_t unknown_uid() { return find_unknown_uid().value_or(0); }

// Also checks from inside the new namespace that the mapped id still has no user database entry.
bool can_run_as_unknown_user() {
    const auto uid = find_unknown_uid();
    if (!uid) return false;
    const id_maps maps(*uid, getgid());
    return works_in_child(
        [&] { return enter_user_namespace(maps, 0) && getpwuid(getuid()) == nullptr; });
}

// dir_ is declared before root_, so the temporary directory exists by the time root_ reads its
// path. Any mkdir or symlink failure throws through broken.
sandbox::sandbox()
    : root_(dir_.path().string()),
      home_(root_ + "/home"),
      bin_(root_ + "/bin"),
      records_(root_ + "/records") {
    for (const auto& dir : {home_, bin_, records_, records_ + "/control"}) {
        if (mkdir(dir.c_str(), 0755) != 0) broken("mkdir " + dir);
    }
    const std::string recorder = recorder_path();
    for (const auto& program : fake_programs) {
        if (symlink(recorder.c_str(), (bin_ + "/" + program).c_str()) != 0)
            broken("symlink " + program);
    }
}

void sandbox::write(const std::string& relative, const std::string& bytes, mode_t mode) const {
    write_file(at_home(relative), bytes, mode);
}

// chmod follows mkdir because mkdir's mode is reduced by the umask. For example, 0755 under umask
// 077 would otherwise leave 0700.
void sandbox::make_dir(const std::string& relative, mode_t mode) const {
    const std::string path = at_home(relative);
    make_parents(path);
    if (mkdir(path.c_str(), mode) != 0) broken("mkdir " + path);
    chmod(path.c_str(), mode);
}

void sandbox::make_link(const std::string& target, const std::string& relative) const {
    const std::string path = at_home(relative);
    make_parents(path);
    if (symlink(target.c_str(), path.c_str()) != 0) broken("symlink " + path);
}

void sandbox::write_creds(const std::string& bytes) const { write_file(creds_path(), bytes, 0600); }

void sandbox::write_key() const { write_file(key_path(), "private key\n", 0600); }

// Writes "user\n\n": the user line, then an empty password line, the same layout login stores for
// a token such as "Bob:".
void sandbox::sign_in(const std::string& user) const {
    write_creds(user + "\n\n");
    write_key();
}

// The control file is named "<program>.<what>". For example, tell("ssh", "stdout", "hello\n")
// writes records/control/ssh.stdout.
void sandbox::tell(const std::string& program, const std::string& what,
                   const std::string& value) const {
    write_file(records_ + "/control/" + program + "." + what, value);
}

// Since bin is the only PATH entry, removing the link leaves the client no program of that name to
// find.
void sandbox::remove_fake(const std::string& program) const {
    unlink((bin_ + "/" + program).c_str());
}

// Call directories are named by number and sorted numerically, because a text sort would put "10"
// before "2". A field with no file reads as empty.
std::vector<call> sandbox::calls() const {
    const std::string dir = records_ + "/calls";
    std::vector<std::string> numbers = list_dir(dir);
    std::sort(numbers.begin(), numbers.end(), [](const std::string& a, const std::string& b) {
        return std::stoi(a) < std::stoi(b);
    });
    std::vector<call> found;
    for (const auto& number : numbers) {
        const std::string base = dir + "/" + number + "/";
        auto field = [&](const char* name) { return read_file(base + name).value_or(""); };
        found.push_back({field("name"), split_nul(field("argv")), field("cwd"), field("sigpipe"),
                         field("sigmask"), field("sigign"), field("parent_sigign"), field("fds")});
    }
    return found;
}

result sandbox::run(const std::vector<std::string>& args, const options& opts) const {
    // Everything the child needs is prepared before fork.
    std::vector<std::string> argv_strings = opts.wrapper;
    // With a wrapper, the client's path is only an argument of it, and `program` (the first entry)
    // is what execve starts.
    argv_strings.push_back(client_path());
    argv_strings.insert(argv_strings.end(), args.begin(), args.end());
    const std::string program = argv_strings.front();
    auto env = base_environment();
    env["PATH"] = bin_;
    env["HOME"] = home_;
    env["RECORDER_DIR"] = records_;
    // Entries of opts.env override the base and the sandbox's own variables. A nullopt value stays
    // in the map but is skipped below, which removes the variable.
    for (const auto& [name, value] : opts.env) env[name] = value;
    std::vector<std::string> env_strings;
    for (const auto& [name, value] : env) {
        if (value) env_strings.push_back(name + "=" + *value);
    }
    std::vector<char*> argv = pointers(argv_strings);
    std::vector<char*> envp = pointers(env_strings);
    const std::string cwd = opts.cwd.empty() ? root_ : opts.cwd;
    const id_maps same_ids(getuid(), getgid());
    // Built before fork, like everything else, because the child only reads these strings.
    const std::optional<id_maps> unknown_user =
        opts.as_unknown_user ? std::optional<id_maps>(id_maps(unknown_uid(), getgid()))
                             : std::nullopt;

    // All four pipes are close-on-exec. The child copies the ends it needs onto 0, 1 and 2 (the
    // copies are not close-on-exec), and the rest vanish at exec. The report pipe's write end
    // therefore closes on a successful exec, and carries the errno only when execve fails.
    int in[2], out[2], err[2], report[2];
    for (int* ends : {in, out, err, report}) {
        if (pipe2(ends, O_CLOEXEC) != 0) broken("pipe");
    }
    // With the reader closed before the client starts, its first write fails.
    if (opts.broken_stdout) close(out[0]);

    const pid_t pid = fork();
    if (pid < 0) broken("fork");
    if (pid == 0) {
        // Exit 126 marks a harness failure in the child, 127 an execve failure.
        auto give_up = [](const char* why) {
            ::write(STDERR_FILENO, why, std::strlen(why));
            _exit(126);
        };
        if (!opts.binds.empty() && !bind_in_new_namespace(opts.binds, same_ids)) {
            give_up("harness: cannot make the bind mounts\n");
        }
        if (unknown_user && !enter_user_namespace(*unknown_user, 0)) {
            give_up("harness: cannot enter a user namespace\n");
        }
        if (opts.close_stdin) {
            close(STDIN_FILENO);
        } else if (opts.input_file) {
            const int fd = open(opts.input_file->c_str(), O_RDONLY);
            if (fd < 0 || dup2(fd, STDIN_FILENO) < 0) give_up("harness: cannot open input\n");
        } else {
            // By default, standard input is the read end of the `in` pipe, fed by the loop below.
            dup2(in[0], STDIN_FILENO);
        }
        if (opts.close_stdout) {
            close(STDOUT_FILENO);
        } else {
            dup2(out[1], STDOUT_FILENO);
        }
        dup2(err[1], STDERR_FILENO);
        // Soft and hard limits are set equal and only in the child, so they bind the client and
        // never the tests.
        for (const auto& [resource, value] : opts.limits) {
            const rlimit both{value, value};
            if (setrlimit(resource, &both) != 0) give_up("harness: setrlimit\n");
        }
        // The client starts as a shell would start it, unless told otherwise.
        for (int sig = 1; sig < NSIG; ++sig) signal(sig, SIG_DFL);
        for (const int sig : opts.ignored_signals) signal(sig, SIG_IGN);
        sigset_t mask;
        sigemptyset(&mask);
        for (const int sig : opts.blocked_signals) sigaddset(&mask, sig);
        // The mask is replaced, not added to, so only the listed signals are blocked.
        sigprocmask(SIG_SETMASK, &mask, nullptr);
        if (chdir(cwd.c_str()) != 0) give_up("harness: chdir\n");
        if (opts.interrupt) setpgid(0, 0);
        close_on_exec_above_stderr();
        if (opts.before_exec) opts.before_exec();
        execve(program.c_str(), argv.data(), envp.data());
        const int error = errno;
        (void)!::write(report[1], &error, sizeof error);
        _exit(127);
    }
    // The parent closes the child's ends. Otherwise the reads below would never see end of file,
    // and the read of report would block.
    for (const int fd : {in[0], out[1], err[1], report[1]}) close(fd);
    // Both sides set the group, so that it is in place whichever runs first.
    if (opts.interrupt) setpgid(pid, pid);
    // A negative pid sends to the whole process group, as a terminal does.
    const pid_t signal_target = opts.interrupt ? -pid : pid;
    bool interrupt_pending = opts.interrupt.has_value();

    result outcome;
    const auto deadline = std::chrono::steady_clock::now() + run_timeout;
    auto remaining_ms = [&] {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        return static_cast<int>(std::max<long long>(0, left.count()));
    };

    int in_fd = in[1];
    int held_fd = -1;  // the input's end, kept open while the client runs
    // Non-blocking, so a client that stops reading cannot block the loop: a full pipe gives
    // EAGAIN, and the write is retried on the next POLLOUT.
    fcntl(in_fd, F_SETFL, O_NONBLOCK);
    std::size_t fed = 0;
    auto input_done = [&] {
        if (opts.hold_stdin_open) {
            held_fd = in_fd;
        } else {
            close(in_fd);
        }
        in_fd = -1;
    };
    if (opts.input.empty()) input_done();
    int out_fd = opts.broken_stdout ? -1 : out[0];
    int err_fd = err[0];
    // Runs until all three streams are closed or the deadline passes.
    while ((in_fd >= 0 || out_fd >= 0 || err_fd >= 0) && !outcome.timed_out) {
        if (interrupt_pending && opts.interrupt->when(outcome.out, pid)) {
            kill(signal_target, opts.interrupt->sig);
            interrupt_pending = false;
        }
        // poll ignores an entry with a negative descriptor, so closed streams simply drop out.
        pollfd fds[3] = {{in_fd, POLLOUT, 0}, {out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
        const int ready =
            poll(fds, 3, interrupt_pending ? std::min(remaining_ms(), 10) : remaining_ms());
        if (ready < 0 && errno == EINTR) continue;
        // A quiet 10 ms slice is not a timeout while time is left.
        if (ready == 0 && interrupt_pending && remaining_ms() > 0) continue;
        if (ready <= 0) {
            outcome.timed_out = true;
            break;
        }
        if (in_fd >= 0 && fds[0].revents != 0) {
            const ssize_t n = ::write(in_fd, opts.input.data() + fed, opts.input.size() - fed);
            if (n > 0) fed += static_cast<std::size_t>(n);
            // EAGAIN leaves the input open for another try. Any other error, such as EPIPE from a
            // client that exited (SIGPIPE is ignored here), ends the input, as does the last byte.
            if ((n < 0 && errno != EAGAIN) || fed == opts.input.size()) input_done();
        }
        // One read per readiness. End of file, or any error other than EINTR, closes the stream.
        auto drain = [](int& fd, std::string& sink, short revents) {
            if (fd < 0 || revents == 0) return;
            char buffer[65536];
            const ssize_t n = read(fd, buffer, sizeof buffer);
            if (n > 0) {
                sink.append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                close(fd);
                fd = -1;
            }
        };
        drain(out_fd, outcome.out, fds[1].revents);
        drain(err_fd, outcome.err, fds[2].revents);
    }
    // held_fd is closed only here, so with hold_stdin_open the client sees end of input only after
    // its output streams have closed.
    for (const int fd : {in_fd, out_fd, err_fd, held_fd}) {
        if (fd >= 0) close(fd);
    }

    int status = 0;
    if (!outcome.timed_out) {
        // The client has closed its streams; wait for its exit, bounded.
        const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
        for (;;) {
            const pid_t done = waitpid(pid, &status, WNOHANG);
            if (done == pid) break;
            if (done < 0 && errno != EINTR) broken("waitpid");
            if (remaining_ms() == 0) {
                outcome.timed_out = true;
                break;
            }
            if (pidfd >= 0) {
                pollfd exit_event{pidfd, POLLIN, 0};
                poll(&exit_event, 1, remaining_ms());
            } else {
                const timespec pause{0, 1'000'000};
                nanosleep(&pause, nullptr);
            }
        }
        if (pidfd >= 0) close(pidfd);
    }
    // On a timeout, the process (or its group) is killed and reaped, so no client outlives the
    // run.
    if (outcome.timed_out) {
        kill(signal_target, SIGKILL);
        waitpid(pid, &status, 0);
    }
    // Reads 0 bytes when the exec succeeded, because the write end closed at exec and the parent
    // had already closed its copy.
    if (read(report[0], &outcome.exec_error, sizeof outcome.exec_error) <= 0) {
        outcome.exec_error = 0;
    }
    close(report[0]);
    // exit_code stays -1 and term_signal is set when a signal ended the client.
    if (WIFEXITED(status)) outcome.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) outcome.term_signal = WTERMSIG(status);
    return outcome;
}

}  // namespace cli
