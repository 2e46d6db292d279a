#!/usr/bin/env bash
# Installs what the tests need, builds the dev preset and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
# The build; the manual page, completion and package tests (the .rpm, the
# manifests for the Windows package managers, the Homebrew formula, the
# archives' normalisation, the reproducibility check and its comparison, the
# signed apt and rpm repositories read by the real apt, dnf, rpm and gpg); the
# end-to-end tests (a real sshd as the region host, in namespaces, with the
# Linux plink, rclone and FUSE for the Windows branch, and the programs run
# on its mounted drive); the Windows cross build and Wine; the macOS and musl
# builds and the universal macOS program; the fuzzers and the static checks.
scripts/deps.sh cmake ninja-build g++ libasio-dev libgtest-dev git \
  mandoc man-db lintian zsh fish dpkg-dev \
  rpm rpmlint python3 python3-yaml python3-jsonschema tzdata \
  gnupg gpgv apt-utils createrepo-c dnf mmdebstrap \
  ruby strip-nondeterminism diffoscope-minimal llvm-14 shellcheck \
  openssh-server openssh-client iproute2 util-linux openssl \
  putty-tools rclone fuse3 strace xvfb xdotool x11-xserver-utils \
  sqlite3 ed vim-tiny \
  g++-mingw-w64-x86-64-posix googletest wine wine64 \
  clang libclang-rt-14-dev clang-format clang-tidy file
cmake --preset dev >/dev/null
cmake --build --preset dev
ctest --preset dev
# The suites that depend on the region host, against a client built for
# another host and key: they expect the build's settings, not the defaults.
cmake --preset other-host >/dev/null
cmake --build --preset other-host
ctest --preset other-host
# Layout and lint of the sources.
scripts/check-static.sh
# Other Unix-like systems, through Zig: macOS on Intel and Apple silicon
# compiled and linked, Linux on musl linked fully static and put through the
# black-box suite.
scripts/cross-unix.sh
# The Windows build: cross-compiled, then its GoogleTest suite under Wine.
cmake --preset win-cross >/dev/null
cmake --build --preset win-cross
ctest --preset win-cross
# Releases: the commit built twice from clean clones, every artefact compared.
scripts/check-reproducible.sh || [ $? -eq 77 ]
# Sanitizers: the suites under AddressSanitizer and UndefinedBehaviorSanitizer,
# the runtime tests under ThreadSanitizer; any report fails the run.
cmake --preset asan >/dev/null
cmake --build --preset asan
ctest --preset asan
cmake --preset tsan >/dev/null
cmake --build --preset tsan
ctest --preset tsan
# Fuzzing: a short run of every target from its seed corpus.
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
scripts/fuzz.sh 60
