#pragma once

// Runs the built client the way a user does: in a throwaway home directory,
// with the recording stand-in first (and alone) on PATH, with chosen standard
// streams, limits and signal state, and captures the exact bytes it prints,
// its exit status and the calls the stand-in recorded.

#include <sys/resource.h>
#include <sys/types.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/files.hpp"
#include "support/region.hpp"
#include "support/texts.hpp"

namespace cli {

using namespace support;

// The programs the client may start; each is the recording stand-in.
inline const std::vector<std::string> fake_programs = {"ssh",    "scp",    "plink",
                                                       "rclone", "winget", "explorer"};

// One call of a stand-in, as it recorded it.
struct call {
    std::string name;
    std::vector<std::string> args;  // without argv[0]
    std::string cwd;
    std::string sigpipe;        // "default", "ignored" or "handled"
    std::string sigmask;        // blocked signal numbers, space-separated
    std::string sigign;         // "SigIgn:\t<hex>" of its own
    std::string parent_sigign;  // "SigIgn:\t<hex>" of the process that started it
    std::string fds;            // open descriptors, space-separated
};

// "{description} (os error {number})": a system error as the client prints
// it, in the words of the client's C library. That is glibc, as this suite's,
// unless TARN_HOSTING_LIBC says "musl" (the static build of
// scripts/cross-unix.sh), which words some errors differently.
std::string os_error(int number);

// The signal numbers in a "SigIgn:\t<hex>" line, ascending.
std::vector<int> signals_in(const std::string& status_line);

struct result {
    int exit_code = -1;   // -1 when the client did not exit normally
    int term_signal = 0;  // the signal that ended it, if one did
    int exec_error = 0;   // errno when the client could not be started at all
    bool timed_out = false;
    std::string out;
    std::string err;
};

struct limit {
    int resource;  // RLIMIT_*
    rlim_t value;  // soft and hard
};

// A bind mount in a mount namespace of the client's own.
struct bind {
    std::string source;
    std::string target;
};

// A signal sent to the client's process group, as a terminal sends it.
struct group_signal {
    int sig;
    // Polled while the client runs, with what it has printed so far and its
    // process id: sends the signal the first time it says yes.
    std::function<bool(const std::string& out, pid_t client)> when;
};

struct options {
    std::string input;                      // bytes fed to standard input, then end of input
    std::optional<std::string> input_file;  // standard input read from this file instead
    bool close_stdin = false;               // start the client with descriptor 0 closed
    bool hold_stdin_open = false;           // no end of input until the client ends
    bool close_stdout = false;              // ... or descriptor 1
    bool broken_stdout = false;             // standard output a pipe whose reader is gone
    std::string cwd;                        // empty: the sandbox root
    // Changes to the environment (PATH, HOME, RECORDER_DIR); nullopt removes.
    std::map<std::string, std::optional<std::string>> env;
    std::vector<limit> limits;
    // The client's signal state when it starts; every other signal is at its
    // default and unblocked.
    std::vector<int> ignored_signals;
    std::vector<int> blocked_signals;
    std::vector<bind> binds;
    // Run the client as a user id without a user database entry, in a user
    // namespace of its own.
    bool as_unknown_user = false;
    // A program (by its absolute path) and its arguments that run the client,
    // a tracer say; empty: the client is run itself.
    std::vector<std::string> wrapper;
    // Runs in the child last, just before the client is executed.
    std::function<void()> before_exec;
    // The client then runs in a process group of its own.
    std::optional<group_signal> interrupt;
};

// Whether binds can work on this machine.
bool can_bind();

// Whether as_unknown_user can work on this machine.
bool can_run_as_unknown_user();

// The user id as_unknown_user runs the client as.
uid_t unknown_uid();

// The user database's home directory for the current user.
std::string user_db_home();

class sandbox {
public:
    sandbox();

    const std::string& root() const { return root_; }
    const std::string& home() const { return home_; }
    const std::string& bin() const { return bin_; }
    std::string at_home(const std::string& relative) const { return home_ + "/" + relative; }

    // Files under the home directory (parents created as needed).
    void write(const std::string& relative, const std::string& bytes, mode_t mode = 0644) const;
    void make_dir(const std::string& relative, mode_t mode = 0755) const;
    void make_link(const std::string& target, const std::string& relative) const;

    // The credentials file, ~/.tarn-hosting/tarn-hosting.conf.
    std::string creds_path() const { return at_home(".tarn-hosting/tarn-hosting.conf"); }
    void write_creds(const std::string& bytes) const;
    // The private key at ~/.ssh/tarn-hosting-eastmere.
    void write_key() const;
    std::string key_path() const { return at_home(".ssh/tarn-hosting-eastmere"); }
    // A credentials file for `user` and the key: what the remote commands need.
    void sign_in(const std::string& user = "Bob") const;

    // Tells the stand-in called `program` what to do: `what` is a word of
    // support/control_words.hpp.
    void tell(const std::string& program, const std::string& what, const std::string& value) const;
    void remove_fake(const std::string& program) const;

    std::vector<call> calls() const;
    // Where the stand-in records call `n` (0 is the first).
    std::string call_dir(int n) const { return records_ + "/calls/" + std::to_string(n); }
    result run(const std::vector<std::string>& args, const options& opts = {}) const;

private:
    temp_dir dir_;
    std::string root_;
    std::string home_;
    std::string bin_;
    std::string records_;
};

}  // namespace cli
