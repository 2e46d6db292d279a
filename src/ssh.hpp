#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config.hpp"

// The region host and the remote shell on it.
namespace ssh {

// The region host and its key are settings of the build (the CMake cache
// variables TARN_REGION_HOST and TARN_HOST_KEY_FINGERPRINT); the fingerprint
// is the SHA256 one of the host's ed25519 key, which plink checks.
inline constexpr std::string_view region_host = TARN_REGION_HOST;
inline constexpr std::string_view port = "20022";
inline constexpr std::string_view host_key_fingerprint = TARN_HOST_KEY_FINGERPRINT;

// A host the Windows branch connects to: its name and its key's fingerprint.
struct endpoint {
    std::string_view host;
    std::string_view host_key_fingerprint;
};

// The region host the client is built for.
inline constexpr endpoint region{region_host, host_key_fingerprint};

inline constexpr std::string_view missing_key_message =
    "Expected to find SSH key at either ~/.ssh/tarn-hosting-eastmere or "
    "~/.not-ssh/tarn-hosting-eastmere\n";

// The private key under `home`: ".ssh/tarn-hosting-eastmere" when anything
// exists there, else ".not-ssh/tarn-hosting-eastmere" when anything exists
// there, else nothing.
std::optional<std::string> find_key(std::string_view home);

// What the programs that sign in with the key file need.
struct key_account {
    config::credentials creds;
    std::string home;  // the home directory, checked to be text
    std::string key;   // the key path, checked to be text
};

// Reads the credentials, finds the key under the home directory and checks
// that both paths are text, each failure fatal. Nothing when there is no key:
// the missing-key message has then been printed.
std::optional<key_account> find_key_account();

// username@host
std::string remote_target(std::string_view host, std::string_view username);

// `ssh` arguments for `host`: the fixed options, then `cmd`, its first
// element with a space in front when it begins with "-" (so that it is never
// an option). The host's key is checked against known_hosts, so only its name
// is needed.
std::vector<std::string> ssh_args(std::string_view host, std::string_view key_path,
                                  std::string_view username, const std::vector<std::string>& cmd);

// `plink` arguments (Windows) for `host`: the fixed options with the
// password, then "-t" when standard input is a terminal and "-T" when it is
// not (a terminal exactly when `ssh -t` would give one), then `cmd` as
// ssh_args puts it.
std::vector<std::string> plink_args(const endpoint& host, const config::credentials& creds,
                                    const std::vector<std::string>& cmd, bool stdin_is_terminal);

// Opens a shell on the region host (empty `cmd`) or runs `cmd` there as one
// command line. Returns the exit status for the client: the remote tool's
// status, or 1 when there is no key.
int ssh_command(const std::vector<std::string>& cmd);

}  // namespace ssh
