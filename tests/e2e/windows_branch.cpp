// The client's Windows branch on Linux, pointed at a host of the caller's
// choice: the argument lists come from the client's own builders and run
// through its own process runner, as the Windows build runs them, with the
// Linux plink and rclone.
//
//   windows-branch [--print] HOST FINGERPRINT shell [CMD]
//   windows-branch [--print] HOST FINGERPRINT run CONTAINER CMD
//   windows-branch [--print] HOST FINGERPRINT deploy|update
//   windows-branch [--print] HOST FINGERPRINT mount FOLDER
//
// The credentials come from the stored file, as for the client. shell, run,
// deploy and update run plink and exit with its status; mount runs
// `rclone obscure`, prints its output and writes rclone's configuration file
// as the client does, then runs `rclone mount` with FOLDER in place of the
// drive. --print writes the program and its list instead of running it
// (mount still runs `rclone obscure` and writes the file), each element
// followed by a NUL.

#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "commands/deploy.hpp"
#include "commands/mount.hpp"
#include "commands/run.hpp"
#include "commands/shell.hpp"
#include "commands/update.hpp"
#include "config.hpp"
#include "fatal.hpp"
#include "os.hpp"
#include "process.hpp"
#include "ssh.hpp"

namespace {

using strings = std::vector<std::string>;

int usage() {
    std::fputs(
        "usage: windows-branch [--print] HOST FINGERPRINT "
        "shell [CMD] | run CONTAINER CMD | deploy | update | mount FOLDER\n",
        stderr);
    return 2;
}

int start(bool print, const std::string& program, const strings& args) {
    if (!print) return process::run_cmd(program, args);
    std::string out = program + '\0';
    for (const auto& arg : args) out += arg + '\0';
    os::print_out(out);
    return 0;
}

// The remote command of one of the client's remote commands.
std::optional<strings> remote_command(const strings& words) {
    const auto& name = words[0];
    if (name == "shell" && words.size() <= 2) {
        return commands::shell::remote_args(words.size() == 2 ? std::optional(words[1])
                                                              : std::nullopt);
    }
    if (name == "run" && words.size() == 3) return commands::run::remote_args(words[1], words[2]);
    if (name == "deploy" && words.size() == 1)
        return strings{std::string(commands::deploy::deploy_script)};
    if (name == "update" && words.size() == 1)
        return strings{std::string(commands::update::update_command)};
    return std::nullopt;
}

int run(strings args) {
    bool print = false;
    if (!args.empty() && args[0] == "--print") {
        print = true;
        args.erase(args.begin());
    }
    if (args.size() < 3) return usage();
    const ssh::endpoint host{args[0], args[1]};
    const strings words(args.begin() + 2, args.end());
    if (words[0] == "mount") {
        if (words.size() != 2) return usage();
        const config::credentials creds = commands::mount::read_creds();
        const std::string obscured = process::run_cmd_capture_output(
            "rclone", commands::mount::obscure_args(creds.password));
        if (!print) os::print_out(obscured + "\n");
        const std::string config_path =
            commands::mount::write_rclone_config(host, creds.username, obscured);
        strings list = commands::mount::mount_args(config_path, creds.username);
        if (list.back() != "L:") {
            std::fputs("windows-branch: the mount list no longer ends in the drive\n", stderr);
            return 2;
        }
        list.back() = words[1];
        return start(print, "rclone", list);
    }
    const config::credentials creds = config::get_creds();
    const auto cmd = remote_command(words);
    if (!cmd) return usage();
    return start(print, "plink", ssh::plink_args(host, creds, *cmd, os::stdin_is_terminal()));
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(strings(argv + 1, argv + argc));
    } catch (const fatal_error& error) {
        os::print_err(error.diagnostic());
        return 101;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "windows-branch: %s\n", error.what());
        return 101;
    }
}
