#pragma once

#include <optional>
#include <string>
#include <string_view>

// The account: ~/.tarn-hosting/tarn-hosting.conf, two lines, the username and
// the password.
namespace config {

struct credentials {
    std::string username;
    std::string password;
};

// An error that `create_config` hands back to its caller to report.
struct config_error {
    std::string message;
};

// A token line longer than this is not a token.
inline constexpr std::size_t max_token_line = std::size_t{64} * 1024;

// How much of the credentials file is read at most: its first two lines must
// end within it.
inline constexpr std::size_t max_file_head = std::size_t{64} * 1024;

// Splits a typed access token ("username:password", surrounding white space
// and a leading byte-order mark allowed) into credentials. Nothing when it
// has not exactly one colon, or when the username, as it will be read back,
// is empty, begins with "-" or holds "/", ":", "[", "]" or a control
// character.
std::optional<credentials> parse_token(std::string_view line);

// Reads credentials from the start of a credentials file (a leading
// byte-order mark dropped): of its first two lines, those that are valid
// UTF-8 must be two, each trimmed, with a username the token parser would
// take. Set `cut_short` when reading stopped (on an error or at the size
// bound) after `bytes`: a last line without its line feed is then not whole.
std::optional<credentials> parse_creds(std::string_view bytes, bool cut_short = false);

// The file's contents for `creds`: two lines, each ending in a line feed.
std::string serialize(const credentials& creds);

// Makes sure the credentials folder, ~/.tarn-hosting in `home`, exists
// (created private to the user when missing) and sets `folder` to its path.
// Returns 0 or the system error.
int make_folder(std::string_view home, std::string& folder);

// Prompts for an access token on standard output, reads it from standard
// input and stores it. Returns the error to report, if any.
std::optional<config_error> create_config();

// The outcome of an unusable credentials file: a message on standard output
// that asks for a new login, then the fatal error "explicit panic".
[[noreturn]] void reject_file();

// Reads the stored credentials. A missing or unusable file is reported on
// standard output and ends the run.
credentials get_creds();

}  // namespace config
