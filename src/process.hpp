#pragma once

#include <string>
#include <string_view>
#include <vector>

// Starting external programs: the only way the client runs anything. The
// program is looked up on the search path when its name holds no separator;
// every element of `args` reaches it as one argument, with no shell and no
// quoting on this side. A program that cannot be started (or a NUL in the
// name or an argument) is the fatal error "Error running command".
namespace process {

// Prepares the client's signals, first thing, before any program is started
// or any thread exists. The broken-pipe and file-size signals are ignored, so
// that writes fail with an error instead of ending the client; the interrupt
// and quit signals are ignored, so that Ctrl-C ends the program the client
// waits for and the client then reports its status; the child-exit signal is
// put back to its default, so that no child's status is lost. Every program
// started later begins with the dispositions and the signal mask the client
// inherited (the broken-pipe signal at its default).
void take_over_signals();

// Lets the interrupt and quit signals end the client as they would have when
// it started (while it waits for input of its own), or ignores them again.
void allow_interrupts(bool allowed);

// Runs `cmd` with the client's own standard streams and waits for it.
// Returns its status as a shell reports it: the exit code, or 128 plus the
// number of the signal that ended it. Zero means success.
int run_cmd(std::string_view cmd, const std::vector<std::string>& args);

// Runs `cmd` with standard input from the null device, drains its standard
// output and standard error together, waits for it and returns the standard
// output unchanged. Its exit status is not examined and its standard error is
// dropped. Output that is not UTF-8 is the fatal error "Failed to convert
// output to string".
std::string run_cmd_capture_output(std::string_view cmd, const std::vector<std::string>& args);

}  // namespace process
