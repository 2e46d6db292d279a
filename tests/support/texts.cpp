/*
 * Holds the client's fixed output texts as constants defined once here. The header declares them
 * extern, so every test compares against the same bytes.
 */
#include "support/texts.hpp"

namespace support {

// Each description starts in the same column. Any change to the spacing here must match the
// client's help output exactly.
const std::string usage =
    "USAGE: tarn-hosting [COMMAND] [OPTIONS]\n"
    "\n"
    "AVAILABLE COMMANDS:\n"
    "  login                   configure the client with your authentication token\n"
    "  mount                   attach your remote volumes as a local drive\n"
    "  deploy                  create and update all services in your config\n"
    "  update                  run system package updates on the host\n"
    "  shell [cmd]             open an ssh shell on the host, or run a command\n"
    "  upload <file>           uploads the local file to your home directory on Tarn\n"
    "  download <file>         downloads the file from Tarn to your local home directory\n"
    "  run <container> <cmd>   run a command in a container\n"
    "\n";

// Starts with an empty line and ends with a line feed, and a test matching the prompt must expect
// both.
const std::string login_prompt =
    "\n"
    "LOGIN REQUIRED\n"
    "Please provide your tarn-hosting access token:\n"
    "Note: because you're on unix you need only provide the username portion of the token, "
    "followed by a colon. For example `Bob:`\n";

const std::string invalid_config =
    "Config file is invalid. Try running `tarn-hosting login` again.\n";

// Names the two key locations in the order the key lookup tries them: .ssh first, then .not-ssh.
const std::string missing_key =
    "Expected to find SSH key at either ~/.ssh/tarn-hosting-eastmere or "
    "~/.not-ssh/tarn-hosting-eastmere\n";

}  // namespace support
