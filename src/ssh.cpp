#include "ssh.hpp"

#include "os.hpp"
#include "process.hpp"
#include "text.hpp"

namespace ssh {

std::optional<std::string> find_key(std::string_view home) {
    for (const std::string_view relative :
         {".ssh/tarn-hosting-eastmere", ".not-ssh/tarn-hosting-eastmere"}) {
        std::string path = os::join_path(home, relative);
        if (os::path_exists(path)) return path;
    }
    return std::nullopt;
}

std::optional<key_account> find_key_account() {
    config::credentials creds = config::get_creds();
    std::string home = os::require_home_dir();
    auto key = find_key(home);
    if (!key) {
        os::print_out(missing_key_message);
        return std::nullopt;
    }
    text::require_text(home);
    text::require_text(*key);
    return key_account{std::move(creds), std::move(home), std::move(*key)};
}

namespace {

// Appends the remote command. ssh and plink read options after the
// destination too, and the command is the first thing there: one that
// begins with "-" gets a space in front, which the remote shell skips.
void append_command(std::vector<std::string>& args, const std::vector<std::string>& cmd) {
    const auto first = args.insert(args.end(), cmd.begin(), cmd.end());
    if (first != args.end() && first->starts_with('-')) first->insert(0, 1, ' ');
}

}  // namespace

std::string remote_target(std::string_view host, std::string_view username) {
    std::string target(username);
    target += '@';
    target += host;
    return target;
}

std::vector<std::string> ssh_args(std::string_view host, std::string_view key_path,
                                  std::string_view username, const std::vector<std::string>& cmd) {
    std::vector<std::string> args{"-q",
                                  "-t",
                                  "-i",
                                  std::string(key_path),
                                  "-p",
                                  std::string(port),
                                  remote_target(host, username)};
    append_command(args, cmd);
    return args;
}

std::vector<std::string> plink_args(const endpoint& host, const config::credentials& creds,
                                    const std::vector<std::string>& cmd, bool stdin_is_terminal) {
    std::vector<std::string> args{"-batch",
                                  "-P",
                                  std::string(port),
                                  "-hostkey",
                                  std::string(host.host_key_fingerprint),
                                  "-ssh",
                                  std::string(host.host),
                                  "-pw",
                                  creds.password,
                                  "-l",
                                  creds.username};
    // ssh -t gives a terminal exactly when its own input is a terminal, with
    // or without a command. plink, asked, gives one even when its input is a
    // pipe, and unasked it still gives one to a shell without a command; so
    // it is told either way, or a piped shell would never see the end of its
    // input.
    args.emplace_back(stdin_is_terminal ? "-t" : "-T");
    append_command(args, cmd);
    return args;
}

int ssh_command(const std::vector<std::string>& cmd) {
    if (os::is_windows()) {
        return process::run_cmd(
            "plink", plink_args(region, config::get_creds(), cmd, os::stdin_is_terminal()));
    }
    const auto account = find_key_account();
    if (!account) return 1;
    return process::run_cmd("ssh",
                            ssh_args(region_host, account->key, account->creds.username, cmd));
}

}  // namespace ssh
