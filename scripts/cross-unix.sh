#!/usr/bin/env bash
# The client on Unix-like systems other than this Debian, built with Zig's
# C++ compiler (the npm package pinned in cmake/zig/, installed into
# build/zig): macOS on Intel and on Apple silicon, optimised as released
# (scripts/release.sh joins the two into the macOS archive), compiled and
# linked only, since nothing here runs a Mach-O program; and Linux on musl,
# fully static, against which the black-box suite of the dev build runs.
# Usage: scripts/cross-unix.sh (after the dev preset is built)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh file
scripts/install-zig.sh

check_file() { # PROGRAM PATTERN: `file` must describe PROGRAM as PATTERN.
  local description
  description=$(file -b "$1")
  if ! grep -Eq "$2" <<<"$description"; then
    echo "$1: expected $2, found: $description" >&2
    exit 1
  fi
  echo "$1: $description"
}

for preset in macos-x86_64 macos-aarch64 linux-musl; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
done
check_file build/macos-x86_64/tarn-hosting '^Mach-O 64-bit x86_64 executable'
check_file build/macos-aarch64/tarn-hosting '^Mach-O 64-bit arm64 executable'
check_file build/linux-musl/tarn-hosting '^ELF 64-bit LSB .*x86-64.*static(ally|-pie) linked'

# The whole client proven on a second C library: the black-box suite against
# the musl build, expecting musl's descriptions of system errors.
TARN_HOSTING_BIN=$PWD/build/linux-musl/tarn-hosting TARN_HOSTING_LIBC=musl \
  build/dev/tests/cli/cli_tests --gtest_brief=1
