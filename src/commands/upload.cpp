/*
 * Builds the scp argument list that copies a local file into the remote home, first passing the
 * name through local_path so that scp never takes it for an option or a remote target.
 */
#include "commands/upload.hpp"

#include "os.hpp"
#include "process.hpp"
#include "ssh.hpp"

namespace commands::upload {

std::string local_path(std::string_view file, bool windows) {
    // On Windows "C:\x" keeps its form even though its colon comes before any "/".
    const bool drive = windows && file.size() >= 2 && file[1] == ':' &&
                       ((file[0] >= 'A' && file[0] <= 'Z') || (file[0] >= 'a' && file[0] <= 'z'));
    const auto colon = file.find(':');
    // With no "/" find returns npos, so any colon counts: "a:b" reads as remote, while in
    // "dir/a:b" the colon at 5 follows the slash at 3.
    const bool reads_as_remote = colon != std::string_view::npos && colon < file.find('/');
    const bool reads_as_option = !file.empty() && file.front() == '-';
    if (!drive && (reads_as_option || reads_as_remote)) return "./" + std::string(file);
    return std::string(file);
}

std::vector<std::string> scp_args(std::string_view host, std::string_view key_path,
                                  std::string_view username, std::string_view file, bool windows) {
    return {"-i",
            std::string(key_path),
            "-P",
            std::string(ssh::port),
            local_path(file, windows),
            ssh::remote_target(host, username) + ":"};
}

int run(std::string_view file) {
    const auto account = ssh::find_key_account();
    if (!account) return 1;
    // Whether a drive letter is allowed is decided by the running system.
    return process::run_cmd("scp", scp_args(ssh::region_host, account->key, account->creds.username,
                                            file, os::is_windows()));
}

}  // namespace commands::upload
