#!/usr/bin/env bash
# Builds the release artefacts of the source tree into OUT_DIR (default
# build/dist): the Linux .deb, .rpm and .tar.gz, the Windows .zip, the macOS
# .tar.gz (one universal program for Intel and Apple silicon), and
# SHA256SUMS over them. Two runs on the same commit give the same bytes
# (scripts/check-reproducible.sh proves it).
# Usage: scripts/release.sh [OUT_DIR]
# Environment: SOURCE_DATE_EPOCH, the date every artefact carries (default:
# the time of the commit checked out); JOBS, parallel compile jobs (default 2);
# TARN_ZIG_HOME, where Zig is or goes (default build/zig, installed by
# scripts/install-zig.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
out=$(realpath -m "${1:-build/dist}")
jobs=${JOBS:-2}
zig_home=$(realpath -m "${TARN_ZIG_HOME:-build/zig}")
# The modes of what the build writes, and the language of what tools print.
umask 022
export LC_ALL=C
scripts/install-zig.sh "$zig_home" >/dev/null

# Only the program: no tests in a release build.
for preset in release win-release macos-x86_64 macos-aarch64; do
  settings=()
  [[ $preset != macos-* ]] || settings=(-DTARN_ZIG_HOME="$zig_home")
  cmake --preset "$preset" "${settings[@]}" >/dev/null
  cmake --build --preset "$preset" --target tarn-hosting -j "$jobs"
done

staging=$(mktemp -d)
trap 'rm -rf "$staging"' EXIT
(cd build/release && cpack -G "DEB;TGZ;RPM" -B "$staging/linux" >"$staging/log" 2>&1) ||
  { cat "$staging/log"; exit 1; }
(cd build/win-release && cpack -G ZIP -B "$staging/windows" >"$staging/log" 2>&1) ||
  { cat "$staging/log"; exit 1; }
# lipo joins the two macOS programs without changing either, so the Apple
# silicon one keeps the signature its linker wrote.
llvm-lipo-14 -create build/macos-x86_64/tarn-hosting build/macos-aarch64/tarn-hosting \
  -output "$staging/tarn-hosting"
(cd build/macos-aarch64 &&
  cpack -G TGZ -D CPACK_TARN_UNIVERSAL_PROGRAM="$staging/tarn-hosting" -B "$staging/macos" \
    >"$staging/log" 2>&1) || { cat "$staging/log"; exit 1; }
macos=("$staging"/macos/*-macos.tar.gz)
version=${macos[0]##*/tarn-hosting-}
tests/package/macos_archive.sh "${macos[0]}" "$PWD" "${version%-macos.tar.gz}"
mkdir -p "$out"
# Only what this run made, replacing the artefacts of an earlier one.
rm -f "$out"/tarn-hosting[-_]*.{deb,rpm,tar.gz,zip} "$out/SHA256SUMS"
artefacts=()
for file in "$staging"/linux/*.deb "$staging"/linux/*.rpm "$staging"/linux/*.tar.gz \
            "$staging"/windows/*.zip "${macos[0]}"; do
  mv "$file" "$out"/
  artefacts+=("$(basename "$file")")
done
# In the form `sha256sum -c SHA256SUMS` checks, in name order.
mapfile -t artefacts < <(printf '%s\n' "${artefacts[@]}" | sort)
(cd "$out" && sha256sum -- "${artefacts[@]}" >SHA256SUMS)
echo "Release artefacts in $out:"
cat "$out/SHA256SUMS"
