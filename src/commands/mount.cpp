#include "commands/mount.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "config.hpp"
#include "fatal.hpp"
#include "os.hpp"
#include "process.hpp"
#include "ssh.hpp"
#include "text.hpp"

namespace commands::mount {

std::vector<std::string> obscure_args(std::string_view password) {
    // A password that begins with "-" would otherwise read as options.
    return {"obscure", "--", std::string(password)};
}

namespace {

// Whether rclone would put another key's value in place of part of `value`:
// it reads "%(key)s" so, the key being one character or more up to the first
// ")".
bool has_substitution(std::string_view value) {
    for (auto open = value.find("%("); open != std::string_view::npos;
         open = value.find("%(", open + 1)) {
        const auto close = value.find(')', open + 2);
        if (close == std::string_view::npos) return false;
        if (close > open + 2 && value.substr(close + 1, 1) == "s") return true;
    }
    return false;
}

}  // namespace

bool fits_rclone_config(std::string_view value) {
    // As rclone 1.60 reads its configuration: the value ends at a line feed
    // or a NUL; white space around it is dropped; one that begins with a
    // backquote or three double quotes is quoted (unclosed, the file does
    // not load). Anything else, single quotes, "#", ";", "=" and brackets
    // included, is kept as it is.
    return text::is_valid_utf8(value) && text::trim_white_space(value) == value &&
           value.find_first_of(std::string_view("\n\0", 2)) == std::string_view::npos &&
           !value.starts_with('`') && !value.starts_with(R"(""")") && !has_substitution(value);
}

config::credentials read_creds() {
    config::credentials creds = config::get_creds();
    if (!fits_rclone_config(creds.username)) {
        config::reject_file();
    }
    return creds;
}

std::string_view obscured_text(std::string_view output) {
    if (output.ends_with('\n')) output.remove_suffix(1);
    if (output.ends_with('\r')) output.remove_suffix(1);
    return output;
}

std::optional<std::string> rclone_config(std::string_view host, std::string_view port,
                                         std::string_view username,
                                         std::string_view obscured_password) {
    for (const std::string_view value : {host, port, username, obscured_password}) {
        if (!fits_rclone_config(value)) return std::nullopt;
    }
    std::string text = "[" + std::string(remote_name) + "]\n";
    text += "type = sftp\n";
    text += "host = " + std::string(host) + "\n";
    text += "port = " + std::string(port) + "\n";
    text += "user = " + std::string(username) + "\n";
    text += "pass = " + std::string(obscured_password) + "\n";
    return text;
}

std::string write_rclone_config(const ssh::endpoint& host, std::string_view username,
                                std::string_view obscure_output) {
    const auto text = rclone_config(host.host, ssh::port, username, obscured_text(obscure_output));
    if (!text) fail("rclone obscure printed no usable password");
    std::string folder;
    if (const int error = config::make_folder(os::require_home_dir(), folder); error != 0) {
        fail_os("Could not write the rclone configuration", error);
    }
    std::string path = os::join_path(folder, "rclone.conf");
    text::require_text(path);
    if (const int error = os::replace_file(path, *text); error != 0) {
        fail_os("Could not write the rclone configuration", error);
    }
    return path;
}

std::vector<std::string> mount_args(std::string_view config_path, std::string_view username) {
    // The account is in the configuration file, where other programs cannot
    // read the password as they can a command line. With the write cache a
    // program may open a file for reading and writing and seek in it, as
    // editors, databases and git do.
    return {"mount",
            "--allow-non-empty",
            "--vfs-cache-mode",
            "full",
            "--volname",
            "tarn-hosting-volumes",
            "--config",
            std::string(config_path),
            std::string(remote_name) + ":/home/" + std::string(username) + "/volumes",
            "L:"};
}

std::vector<std::string> explorer_args() { return {"L:"}; }

asio::awaitable<void> open_mount_explorer(std::chrono::steady_clock::duration delay) {
    try {
        asio::steady_timer timer(co_await asio::this_coro::executor, delay);
        co_await timer.async_wait(asio::use_awaitable);
        os::print_out(
            "Your volumes are now mounted on the L: drive. Press ctrl+c or simply close this "
            "window to unmount when done\n");
        process::run_cmd("explorer", explorer_args());
    } catch (const fatal_error& error) {
        os::print_err(error.diagnostic());
    }
}

void start_mount_explorer(const asio::any_io_executor& executor,
                          std::chrono::steady_clock::duration delay) {
    asio::co_spawn(executor, open_mount_explorer(delay), asio::detached);
}

int run(const asio::any_io_executor& executor) {
    if (!os::is_windows()) {
        os::print_out("ERROR: Mount is only supported on windows.\n");
        return 1;
    }
    start_mount_explorer(executor, explorer_delay);
    const config::credentials creds = read_creds();
    const std::string obscured =
        process::run_cmd_capture_output("rclone", obscure_args(creds.password));
    os::print_out(obscured + "\n");
    const std::string config_path = write_rclone_config(ssh::region, creds.username, obscured);
    return process::run_cmd("rclone", mount_args(config_path, creds.username));
}

}  // namespace commands::mount
