// The client as a careful caller sees it: the child's status always comes
// back, Ctrl-C reaches the child while the client waits for it, and a started
// program begins with the signal state and descriptors the client was given.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>

#include <algorithm>

#include "harness.hpp"

namespace cli {
namespace {

// The signals whose state a caller may set and a started program must see.
const std::vector<int> watched = {SIGINT, SIGQUIT, SIGPIPE, SIGXFSZ};

std::vector<int> watched_in(const std::vector<int>& signals) {
    std::vector<int> found;
    for (const int sig : signals) {
        if (std::find(watched.begin(), watched.end(), sig) != watched.end()) found.push_back(sig);
    }
    return found;
}

// The kernel reaps the children of a process that ignores SIGCHLD, and
// waitpid then fails: the client must take the default back.
TEST(ExitStatus, ComesBackWhenTheCallerIgnoresChildSignals) {
    for (const auto& args : {std::vector<std::string>{"shell", "ls"}, {"upload", "a.txt"}}) {
        for (const int status : {0, 7}) {
            SCOPED_TRACE(args[0] + " " + std::to_string(status));
            sandbox sb;
            sb.sign_in();
            sb.tell(args[0] == "shell" ? "ssh" : "scp", "exit", std::to_string(status));
            const result r = sb.run(args, {.ignored_signals = {SIGCHLD}});
            ASSERT_FALSE(r.timed_out);
            EXPECT_EQ(r.exit_code, status) << r.err;
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(sb.calls().size(), 1u);
        }
    }
}

TEST(StartedProgram, BeginsWithTheSignalStateTheClientWasGiven) {
    struct test_case {
        const char* name;
        options opts;
        std::vector<int> ignored;  // of the watched signals, in the child
        std::string mask;
    };
    const std::vector<test_case> cases = {
        {"all at their defaults", {}, {}, ""},
        // The broken-pipe signal alone goes back to its default.
        {"ignored by the caller",
         {.ignored_signals = {SIGINT, SIGQUIT, SIGPIPE, SIGXFSZ}},
         {SIGINT, SIGQUIT, SIGXFSZ},
         ""},
        {"blocked by the caller",
         {.blocked_signals = {SIGINT, SIGQUIT, SIGUSR1, SIGXFSZ}},
         {},
         "2 3 10 25"},
    };
    for (const auto& c : cases) {
        for (const auto& args : {std::vector<std::string>{"shell"}, {"download", "f"}}) {
            SCOPED_TRACE(std::string(c.name) + " " + args[0]);
            sandbox sb;
            sb.sign_in();
            const result r = sb.run(args, c.opts);
            ASSERT_FALSE(r.timed_out);
            EXPECT_EQ(r.exit_code, 0) << r.err;
            const auto calls = sb.calls();
            ASSERT_EQ(calls.size(), 1u);
            EXPECT_EQ(watched_in(signals_in(calls[0].sigign)), c.ignored) << calls[0].sigign;
            EXPECT_EQ(calls[0].sigpipe, "default");
            EXPECT_EQ(calls[0].sigmask, c.mask);
        }
    }
}

// The harness starts the client with nothing open above standard error.
TEST(StartedProgram, HoldsOnlyTheStandardDescriptors) {
    for (const auto& args : {std::vector<std::string>{"shell", "ls"}, {"upload", "a.txt"}}) {
        SCOPED_TRACE(args[0]);
        sandbox sb;
        sb.sign_in();
        const result r = sb.run(args);
        ASSERT_FALSE(r.timed_out);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        const auto calls = sb.calls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].fds, "0 1 2");
    }
}

// Ctrl-C at a terminal signals the whole foreground group: the started
// program decides, and the client waits for it and reports its status.
TEST(Interrupt, ReachesTheChildAndTheClientOutlivesIt) {
    struct test_case {
        int sig;
        bool caught;  // by the child, which then exits 5
        int exit_code;
    };
    const test_case cases[] = {
        {SIGINT, true, 5},
        {SIGQUIT, true, 5},
        {SIGINT, false, 128 + SIGINT},
        {SIGQUIT, false, 128 + SIGQUIT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(strsignal(c.sig)) + (c.caught ? " caught" : " not caught"));
        sandbox sb;
        sb.sign_in();
        sb.tell("ssh", "wait", "");
        if (c.caught) {
            sb.tell("ssh", "catch", std::to_string(c.sig));
            sb.tell("ssh", "exit", "5");
        }
        const std::string waiting = sb.call_dir(0) + "/waiting";
        const result r =
            sb.run({"shell"}, {.limits = {{RLIMIT_CORE, 0}},
                               .interrupt = group_signal{c.sig, [&](const std::string&, pid_t) {
                                                             return exists_no_follow(waiting);
                                                         }}});
        ASSERT_FALSE(r.timed_out);
        EXPECT_EQ(r.term_signal, 0);
        EXPECT_EQ(r.exit_code, c.exit_code);
        EXPECT_EQ(r.err, "");
    }
}

// Whether `pid` is blocked reading its standard input.
bool reading_stdin(pid_t pid) {
    const auto syscall = read_file("/proc/" + std::to_string(pid) + "/syscall");
    return syscall && syscall->starts_with(std::to_string(SYS_read) + " 0x0 ");
}

// A caller that ignores the interrupt signal (a script run in the
// background, nohup) keeps it ignored at the prompt too: the token typed
// after it is still stored.
TEST(Interrupt, IgnoredByTheCallerStaysIgnoredAtThePrompt) {
    sandbox sb;
    const result r = sb.run(
        {"login"},
        {.hold_stdin_open = true,
         .ignored_signals = {SIGINT, SIGQUIT},
         .interrupt = group_signal{SIGINT, [](const std::string& out, pid_t client) {
                                       if (out != login_prompt || !reading_stdin(client)) {
                                           return false;
                                       }
                                       // Ctrl-\ as well, then the token.
                                       kill(client, SIGQUIT);
                                       kill(client, SIGINT);
                                       const std::string input =
                                           "/proc/" + std::to_string(client) + "/fd/0";
                                       const int fd = open(input.c_str(), O_WRONLY | O_CLOEXEC);
                                       if (fd < 0) return false;
                                       const bool written = ::write(fd, "Bob:\n", 5) == 5;
                                       close(fd);
                                       return written;
                                   }}});
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.term_signal, 0);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, login_prompt);
    EXPECT_EQ(read_file(sb.at_home(".tarn-hosting/tarn-hosting.conf")), "Bob\n\n");
}

TEST(Interrupt, EndsLoginWaitingForTheToken) {
    sandbox sb;
    const result r =
        sb.run({"login"},
               {.hold_stdin_open = true,
                .interrupt = group_signal{SIGINT, [](const std::string& out, pid_t client) {
                                              return out == login_prompt && reading_stdin(client);
                                          }}});
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.term_signal, SIGINT);
    EXPECT_EQ(r.out, login_prompt);
    EXPECT_FALSE(exists_no_follow(sb.at_home(".tarn-hosting")));
}

}  // namespace
}  // namespace cli
