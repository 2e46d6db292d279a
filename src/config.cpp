#include "config.hpp"

#include "fatal.hpp"
#include "os.hpp"
#include "process.hpp"
#include "text.hpp"

namespace config {
namespace {

constexpr std::string_view invalid_file_message =
    "Config file is invalid. Try running `tarn-hosting login` again.\n";

// The one rule for a username, on both sides of the file. It goes into
// "user@host" for ssh and scp, after "-l" for plink and into rclone's remote
// path: one that begins with "-" would be read as an option; a "/" would
// make scp take the target for a local path and lead rclone out of the home
// directory; a ":", "[" or "]" would move the host scp copies to or make it
// read a bracketed address; a control character has no place in a name. An
// empty one names no account.
bool is_unusable_username(std::string_view username) {
    if (username.empty() || username.front() == '-') return true;
    for (const char c : username) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '/' || c == ':' || c == '[' || c == ']' || byte < 0x20 || byte == 0x7F) {
            return true;
        }
    }
    return false;
}

// Editors on Windows put a byte-order mark at the start of a UTF-8 file, and
// some shells at the start of piped text; it is not part of the username.
std::string_view drop_byte_order_mark(std::string_view text) {
    constexpr std::string_view mark = "\xEF\xBB\xBF";
    if (text.substr(0, mark.size()) == mark) text.remove_prefix(mark.size());
    return text;
}

}  // namespace

std::optional<credentials> parse_token(std::string_view line) {
    const std::string_view token = text::trim_white_space(drop_byte_order_mark(line));
    const auto colon = token.find(':');
    if (colon == std::string_view::npos || token.find(':', colon + 1) != std::string_view::npos) {
        return std::nullopt;
    }
    credentials creds{std::string(token.substr(0, colon)), std::string(token.substr(colon + 1))};
    // Judged as it will be read back: a mark at the start of the file is
    // dropped and the line trimmed, which may leave a "-" in front.
    if (is_unusable_username(text::trim_white_space(drop_byte_order_mark(creds.username)))) {
        return std::nullopt;
    }
    return creds;
}

std::optional<credentials> parse_creds(std::string_view bytes, bool cut_short) {
    bytes = drop_byte_order_mark(bytes);
    std::string_view good[2];
    int kept = 0;
    for (int item = 0; item < 2 && !bytes.empty(); ++item) {
        const auto feed = bytes.find('\n');
        if (feed == std::string_view::npos && cut_short) break;  // not a whole line
        std::string_view line = bytes.substr(0, feed);
        bytes.remove_prefix(feed == std::string_view::npos ? bytes.size() : feed + 1);
        if (feed != std::string_view::npos && !line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        if (text::is_valid_utf8(line)) good[kept++] = line;
    }
    if (kept < 2) return std::nullopt;
    credentials creds{std::string(text::trim_white_space(good[0])),
                      std::string(text::trim_white_space(good[1]))};
    if (is_unusable_username(creds.username)) return std::nullopt;
    return creds;
}

std::string serialize(const credentials& creds) {
    return creds.username + "\n" + creds.password + "\n";
}

int make_folder(std::string_view home, std::string& folder) {
    folder = os::join_path(home, ".tarn-hosting");
    return os::path_exists(folder) ? 0 : os::create_directory(folder);
}

std::optional<config_error> create_config() {
    // From the prompt until the token is read the client itself waits for
    // the user: Ctrl-C ends it. Allowed before the prompt is printed, so
    // that a Ctrl-C typed at the prompt's first sight is not lost.
    process::allow_interrupts(true);
    os::print_out("\n");
    os::print_out("LOGIN REQUIRED\n");
    os::print_out("Please provide your tarn-hosting access token:\n");
    if (!os::is_windows()) {
        os::print_out(
            "Note: because you're on unix you need only provide the username portion of the "
            "token, followed by a colon. For example `Bob:`\n");
    }

    std::string line;
    const int read_error = os::read_stdin_line(line, max_token_line);
    process::allow_interrupts(false);
    if (const int error = read_error; error != 0) {
        return config_error{describe_os_error(error)};
    }
    if (line.size() == max_token_line && line.back() != '\n') {
        return config_error{"Invalid access token"};
    }
    if (!text::is_valid_utf8(line)) {
        return config_error{"stream did not contain valid UTF-8"};
    }
    const auto creds = parse_token(line);
    if (!creds) return config_error{"Invalid access token"};

    const auto home = os::home_dir();
    if (!home) fail("a required value is missing: no home directory");

    std::string directory;
    if (const int error = make_folder(*home, directory); error != 0) {
        return config_error{describe_os_error(error)};
    }
    const std::string file = os::join_path(directory, "tarn-hosting.conf");
    if (const int error = os::replace_file(file, serialize(*creds)); error != 0) {
        return config_error{describe_os_error(error)};
    }
    return std::nullopt;
}

void reject_file() {
    os::print_out(invalid_file_message);
    // The system's own words for this failure, odd as they read.
    fail("explicit panic");
}

credentials get_creds() {
    const auto head = os::read_file_head(
        os::join_path(os::require_home_dir(), ".tarn-hosting/tarn-hosting.conf"), 2, max_file_head);
    std::optional<credentials> creds;
    if (head) creds = parse_creds(head->bytes, head->cut_short);
    if (!creds) reject_file();
    return *creds;
}

}  // namespace config
