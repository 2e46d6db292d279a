#!/usr/bin/env bash
# Builds the release artefacts of the source tree into OUT_DIR (default
# build/dist): the Linux .deb, .rpm and .tar.gz, the Windows .zip, and
# SHA256SUMS over them. Two runs on the same commit give the same bytes
# (scripts/check-reproducible.sh proves it).
# Usage: scripts/release.sh [OUT_DIR]
# Environment: SOURCE_DATE_EPOCH, the date every artefact carries (default:
# the time of the commit checked out); JOBS, parallel compile jobs (default 2).
set -euo pipefail
cd "$(dirname "$0")/.."
out=$(realpath -m "${1:-build/dist}")
jobs=${JOBS:-2}
# The modes of what the build writes, and the language of what tools print.
umask 022
export LC_ALL=C

# Only the program: no tests in a release build.
for preset in release win-release; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" --target tarn-hosting -j "$jobs"
done

staging=$(mktemp -d)
trap 'rm -rf "$staging"' EXIT
(cd build/release && cpack -G "DEB;TGZ;RPM" -B "$staging/linux" >"$staging/log" 2>&1) ||
  { cat "$staging/log"; exit 1; }
(cd build/win-release && cpack -G ZIP -B "$staging/windows" >"$staging/log" 2>&1) ||
  { cat "$staging/log"; exit 1; }
mkdir -p "$out"
# Only what this run made, replacing the artefacts of an earlier one.
rm -f "$out"/tarn-hosting[-_]*.{deb,rpm,tar.gz,zip} "$out/SHA256SUMS"
artefacts=()
for file in "$staging"/linux/*.deb "$staging"/linux/*.rpm "$staging"/linux/*.tar.gz \
            "$staging"/windows/*.zip; do
  mv "$file" "$out"/
  artefacts+=("$(basename "$file")")
done
# In the form `sha256sum -c SHA256SUMS` checks, in name order.
mapfile -t artefacts < <(printf '%s\n' "${artefacts[@]}" | sort)
(cd "$out" && sha256sum -- "${artefacts[@]}" >SHA256SUMS)
echo "Release artefacts in $out:"
cat "$out/SHA256SUMS"
