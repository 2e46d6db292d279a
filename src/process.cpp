/*
 * Holds the code shared by every platform: the fatal message for a program that cannot start, and
 * the UTF-8 check that captured output must pass.
 */
#include "process.hpp"

#include "fatal.hpp"
#include "process_runner.hpp"
#include "text.hpp"

namespace process {

void runner::fail_start(std::string cause) { fail("Error running command", std::move(cause)); }

std::string run_cmd_capture_output(std::string_view cmd, const std::vector<std::string>& args) {
    std::string output = runner::output_of(cmd, args);
    if (!text::is_valid_utf8(output)) {
        fail("Failed to convert output to string", "output is not valid UTF-8");
    }
    return output;
}

}  // namespace process
