#pragma once

// The control words of the recording stand-ins, tests/fakes/recorder.cpp
// (Linux) and tests/win/recorder.cpp (Windows). A test tells a stand-in what
// to do with a file named after the program and one of these words; a word
// means the same to both. Where the file lies and how a call is recorded are
// each stand-in's own.
namespace support::control {

// Both stand-ins.

// Present: read standard input to its end first and record what came.
inline constexpr const char* read_stdin = "stdin";
// Bytes to write to standard output and to standard error.
inline constexpr const char* write_stdout = "stdout";
inline constexpr const char* write_stderr = "stderr";
// The exit status (decimal; 0 without it).
inline constexpr const char* exit_status = "exit";

// Linux: signals.

// A signal (decimal) to catch and count rather than die of.
inline constexpr const char* catch_signal = "catch";
// Present: wait for a signal after writing; a caught one ends the wait, one
// at its default ends the stand-in.
inline constexpr const char* wait_for_signal = "wait";
// End by this signal (decimal) instead of exiting.
inline constexpr const char* end_by_signal = "signal";

// Windows: time and the console's Ctrl+C.

// Milliseconds to wait before exiting.
inline constexpr const char* sleep_ms = "sleep";
// Present: Ctrl+C ends that wait early, as it ends a mount; the stand-in
// records "| interrupted", takes a second more (unmounting) and exits with
// this status.
inline constexpr const char* interrupt_exit = "interrupt-exit";
// A handle (decimal) to set as an event, recording "| event set" when that
// works: shows a handle that reached the stand-in by inheritance.
inline constexpr const char* set_event = "set-event";

}  // namespace support::control
