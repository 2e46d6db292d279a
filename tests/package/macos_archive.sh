#!/usr/bin/env bash
# The macOS .tar.gz: one top folder laid out as the Linux .tar.gz, whose
# program is universal, x86_64 and arm64, with the arm64 slice signed over
# its bytes (Apple silicon runs nothing else), and both slices linked
# against the system's libraries only: libSystem, and at most libc++.
# Nothing here runs a Mach-O program; LLVM's tools read it.
# Usage: macos_archive.sh ARCHIVE SOURCE_DIR VERSION
set -uo pipefail
archive=$1 source=$2 TARN_VERSION=$3
here=$(dirname "$0")
. "$here/tree.sh"
for tool in llvm-lipo-14 llvm-otool-14 llvm-objdump-14 file; do
  command -v "$tool" >/dev/null || { echo "SKIP: no $tool (Debian: llvm-14, file)"; exit 77; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
fail() { echo "FAIL: $*"; status=1; }

top=$(tar -tzf "$archive" | cut -d/ -f1 | sort -u)
[ "$top" = "tarn-hosting-$TARN_VERSION-macos" ] || { echo "FAIL: top folders: $top"; exit 1; }
tar -xzf "$archive" -C "$work" || exit 1
check_tree "$work/$top" 1 "$source" || status=1
program=$work/$top/bin/tarn-hosting

archs=$(llvm-lipo-14 -archs "$program" | xargs -n1 | LC_ALL=C sort | xargs)
[ "$archs" = "arm64 x86_64" ] || fail "the program's processors are '$archs', not arm64 and x86_64"
for arch in x86_64 arm64; do
  slice=$work/$arch
  llvm-lipo-14 -thin "$arch" "$program" -output "$slice" 2>/dev/null || continue
  case $(file -b "$slice") in
    "Mach-O 64-bit $arch executable"*) ;;
    *) fail "the $arch slice is $(file -b "$slice")" ;;
  esac
  libraries=$(llvm-otool-14 -L "$slice" | tail -n +2 | awk '{print $1}')
  grep -qx /usr/lib/libSystem.B.dylib <<<"$libraries" ||
    fail "the $arch slice does not link libSystem: $libraries"
  others=$(grep -vx -e /usr/lib/libSystem.B.dylib -e /usr/lib/libc++.1.dylib <<<"$libraries")
  [ -z "$others" ] || fail "the $arch slice links more than the system's libraries: $others"
done
if [ -f "$work/arm64" ]; then
  llvm-objdump-14 --macho --private-headers "$work/arm64" | grep -qw LC_CODE_SIGNATURE ||
    fail "the arm64 slice has no LC_CODE_SIGNATURE"
  python3 "$here/code_signature.py" "$work/arm64" >/dev/null || {
    python3 "$here/code_signature.py" "$work/arm64"
    status=1
  }
fi
[ $status -eq 0 ] && echo "macOS archive: universal ($archs), arm64 signed, system libraries only"
exit $status
