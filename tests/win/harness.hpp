#pragma once

// The Windows side of the black-box tests, run under Wine. The test program
// is a Windows program itself, so that it can give the client exactly the
// environment, command line, console and standard streams a case needs: it
// starts tarn-hosting.exe with pipes for its streams, a HOME and a PATH of
// the case's own (the recording stand-ins first), then the case compares
// the bytes written, the exit status, the recorded argument lists (built
// with the client's own builders) and the files left.

#include <windows.h>

#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/region.hpp"
#include "support/texts.hpp"

namespace wintest {

std::wstring widen(std::string_view text);
std::string narrow(std::wstring_view text);

void write_file(const std::wstring& path, std::string_view bytes);
std::optional<std::string> read_file(const std::wstring& path);
std::vector<std::wstring> list_dir(const std::wstring& dir);
// The access list of a file in the security descriptor language ("D:P(A;;FA;;;OW)").
std::string access_list(const std::wstring& path);
void make_dir(const std::wstring& path);

// The stand-ins the client may start, all installed by default.
inline const std::initializer_list<const char*> all_programs = {"plink", "scp", "rclone", "winget",
                                                                "explorer"};

// The folders of one test, named after it under the work folder and made
// afresh: HOME, the stand-ins (first on PATH, with calls.log) and the
// client's current folder.
struct folders {
    std::wstring root;
    std::wstring home;
    std::wstring bin;
    std::wstring cwd;

    explicit folders(std::initializer_list<const char*> programs = all_programs);

    // A setting of the stand-ins (recorder.cpp), e.g. "plink.exit": a program,
    // maybe its first argument, and a word of support/control_words.hpp.
    void set(const std::string& file, std::string_view bytes) const;
    void credentials(std::string_view bytes) const;
    std::wstring credentials_file() const;
    std::wstring rclone_config_file() const;
    void key(const std::string& folder = ".ssh") const;
    std::string home_utf8() const { return narrow(home); }
};

// Copies the recording stand-in into `dir` under each of the names.
void install_programs(const std::wstring& dir, std::initializer_list<const char*> programs);

// The client, as Wine sees the path.
std::wstring client_exe();

struct options {
    std::optional<std::string> input;        // written to standard input, which is then closed
    bool input_stays_open = false;           // no input and never closed
    std::optional<std::wstring> input_file;  // standard input read from this file instead
    std::map<std::wstring, std::optional<std::wstring>> environment;  // nothing: removed
    std::optional<std::wstring> path;  // PATH; the stand-ins' folder by default
    std::optional<std::wstring> cwd;
    std::optional<std::wstring> exe;  // another copy of the client
    // Once this holds for the standard output and the stand-ins' log so far,
    // Ctrl+C is sent to the console the client shares with the test (see
    // console_for_interrupts).
    std::function<bool(const std::string& out, const std::string& calls)> interrupt_when;
};

struct result {
    std::string out;
    std::string err;
    long status = -1;
    bool interrupted = false;
    // The stand-ins' log at the moment the client ended; the stand-ins may
    // live on after it.
    std::string calls_at_exit;
};

// Runs the client with `args` (UTF-8, or its generalised form to pass an
// unpaired surrogate) and returns what it wrote and its exit status.
result run(const folders& fx, const std::vector<std::string>& args, const options& opts = {});

// Gives the test a console of its own that the clients it starts share, and
// makes the test itself ignore Ctrl+C there, for the cases that send it.
void console_for_interrupts();

// The stand-ins' log, one line per event: "> name", "| argument",
// "< name status".
std::string calls(const folders& fx);

// The record of one call that ran to its end with `status`, its arguments
// escaped as the stand-in writes them.
std::string call(const std::string& name, const std::vector<std::string>& args, int status = 0);
// Only the start of such a record: "> name" and the arguments.
std::string call_start(const std::string& name, const std::vector<std::string>& args);

// The lists the client's own builders make for the host the build was
// configured for, with standard input that is not a console (run gives it a
// pipe).
std::vector<std::string> plink_list(const std::string& user, const std::string& password,
                                    const std::vector<std::string>& remote);
std::vector<std::string> mount_list(const folders& fx, const std::string& user);
// The rclone configuration the client writes for `obscured`, the password
// as `rclone obscure` printed it.
std::string rclone_config(const std::string& user, std::string_view obscured);

// What the client prints; the texts it prints on every platform are shared
// with the Linux suites.
using support::invalid_config;
using support::missing_key;
using support::region_host;
using support::usage;
extern const std::string prompt;
extern const std::string drive_message;

}  // namespace wintest
