#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config.hpp"
#include "ssh.hpp"

namespace commands::mount {

// How long after the delayed task first runs the drive is opened.
inline constexpr std::chrono::seconds explorer_delay{3};

// The remote the drive is mounted from, named in rclone's configuration
// file. rclone keeps the files still to be uploaded in a cache folder named
// after it, so the next mount finds and uploads them.
inline constexpr std::string_view remote_name = "tarn-hosting";

// "obscure", "--", the password.
std::vector<std::string> obscure_args(std::string_view password);

// Whether rclone reads `value` back exactly as it stands from a
// "key = value" line of its configuration file.
bool fits_rclone_config(std::string_view value);

// The credentials, with the outcome of an invalid credentials file for a
// username that rclone's configuration cannot hold. (An empty one, which
// rclone would take for the local user's name, is refused by get_creds.)
config::credentials read_creds();

// What `rclone obscure` printed, without its line end.
std::string_view obscured_text(std::string_view output);

// The text of rclone's configuration file: the one remote, the SFTP account
// `username` on `host` and `port`. Nothing when a value would not be read
// back as it stands.
std::optional<std::string> rclone_config(std::string_view host, std::string_view port,
                                         std::string_view username,
                                         std::string_view obscured_password);

// Replaces rclone.conf in the credentials folder (created when missing) with
// the configuration for `host` and returns its path. `obscure_output` is what
// `rclone obscure` printed.
std::string write_rclone_config(const ssh::endpoint& host, std::string_view username,
                                std::string_view obscure_output);

// The 10 arguments of `rclone mount` for the customer's volumes as drive L:,
// the account read from the configuration file at `config_path`.
std::vector<std::string> mount_args(std::string_view config_path, std::string_view username);

// "L:"
std::vector<std::string> explorer_args();

// The delayed task: waits `delay` on the runtime's timer (the deadline is
// fixed when the task first runs), announces the drive and opens it in the
// file manager. A fatal error ends only the task; its diagnostic goes to
// standard error. Creating the task runs nothing.
asio::awaitable<void> open_mount_explorer(std::chrono::steady_clock::duration delay);

// Starts the delayed task on `executor`, detached: nobody waits for it.
void start_mount_explorer(const asio::any_io_executor& executor,
                          std::chrono::steady_clock::duration delay);

// Mounts the customer's volumes as drive L: (Windows only), opening the drive
// after `explorer_delay`. Returns the status of `rclone mount`, or 1 on
// other systems.
int run(const asio::any_io_executor& executor);

}  // namespace commands::mount
