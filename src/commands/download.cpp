/*
 * Builds the scp argument list that copies a file from the user's home on the remote host into the
 * local home directory, then runs scp with the account's key.
 */
#include "commands/download.hpp"

#include "process.hpp"
#include "ssh.hpp"

namespace commands::download {

std::vector<std::string> scp_args(std::string_view host, std::string_view key_path,
                                  std::string_view username, std::string_view file,
                                  std::string_view home) {
    // The file follows the colon unchanged, so scp reads it as a path on the remote side.
    return {"-i",
            std::string(key_path),
            "-P",
            std::string(ssh::port),
            ssh::remote_target(host, username) + ":" + std::string(file),
            std::string(home)};
}

int run(std::string_view file) {
    const auto account = ssh::find_key_account();
    // Without a key account scp never runs and the status is 1.
    if (!account) return 1;
    return process::run_cmd("scp", scp_args(ssh::region_host, account->key, account->creds.username,
                                            file, account->home));
}

}  // namespace commands::download
