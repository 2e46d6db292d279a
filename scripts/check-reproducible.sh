#!/usr/bin/env bash
# Checks that the release artefacts of the commit checked out are
# reproducible: builds them twice with scripts/release.sh, from two fresh
# clones in directories of different names, one after the other, with
# different time zones, umasks and locales, and compares the programs and
# every artefact byte for byte. Where a file differs it names the file and
# diffoscope shows how. Uncommitted changes are not part of it.
# Both clones use the Zig of this checkout (build/zig, or TARN_ZIG_HOME):
# the compiler, and the C++ library of each macOS target that it builds once
# into its cache, are the toolchain, like the compilers and libraries Debian
# installs; the client's own sources are compiled afresh in each clone.
# Usage: scripts/check-reproducible.sh [WORK_DIR]
#   WORK_DIR keeps the clones for a closer look (default: a temporary
#   directory, removed at the end).
# Exit status 0 when reproducible, 1 when not, 77 outside a git checkout.
set -euo pipefail
source=$(cd "$(dirname "$0")/.." && pwd)
commit=$(git -C "$source" rev-parse HEAD 2>/dev/null) ||
  { echo "SKIP: $source is not a git checkout: there is no commit to clone"; exit 77; }
if [ $# -ge 1 ]; then
  work=$1
  mkdir -p "$work"
else
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
fi
[ -z "$(git -C "$source" status --porcelain --untracked-files=no)" ] ||
  echo "Note: uncommitted changes are left out; checking commit $commit only"
TARN_ZIG_HOME=$(realpath -m "${TARN_ZIG_HOME:-$source/build/zig}")
export TARN_ZIG_HOME
"$source/scripts/install-zig.sh" "$TARN_ZIG_HOME" >/dev/null

# build DIR TZ UMASK LANG: a clone of the commit in DIR, and its artefacts in DIR/build/dist.
build() {
  local dir=$1 start=$SECONDS
  rm -rf "$dir"
  (
    umask "$3"
    export TZ=$2 LANG=$4 LC_ALL=$4
    git init -q "$dir"
    git -C "$dir" fetch -q "$source" "$commit"
    git -C "$dir" checkout -q --detach FETCH_HEAD
    "$dir/scripts/release.sh"
  ) >"$dir.log" 2>&1 || { tail -n 40 "$dir.log"; echo "FAIL: the build in $dir failed"; exit 1; }
  echo "Built in $dir in $((SECONDS - start)) s"
}

echo "Checking that commit $commit builds reproducibly"
build "$work/a" UTC 022 C.UTF-8
build "$work/second-clone" Pacific/Kiritimati 077 C
# SHA256SUMS covers every artefact, in the form sha256sum checks.
dist=$work/a/build/dist
listed=$(cut -c67- "$dist/SHA256SUMS")
mapfile -t made < <(find "$dist" -maxdepth 1 -type f ! -name SHA256SUMS -printf '%f\n' |
  LC_ALL=C sort)
if [ "$listed" != "$(printf '%s\n' "${made[@]}")" ]; then
  printf 'FAIL: SHA256SUMS lists\n%s\nbut the artefacts are\n' "$listed"
  printf '%s\n' "${made[@]}"
  exit 1
fi
(cd "$dist" && sha256sum --quiet --strict -c SHA256SUMS) ||
  { echo "FAIL: sha256sum -c SHA256SUMS"; exit 1; }
[ ${#made[@]} -eq 5 ] || { echo "FAIL: expected five artefacts: ${made[*]}"; exit 1; }

# The programs as linked, then every artefact, each byte for byte.
differ=0
for path in build/release/tarn-hosting build/win-release/tarn-hosting.exe \
            build/macos-x86_64/tarn-hosting build/macos-aarch64/tarn-hosting \
            "${made[@]/#/build/dist/}" build/dist/SHA256SUMS; do
  one=$work/a/$path other=$work/second-clone/$path
  [ -f "$other" ] || { echo "MISSING: $path in the second clone"; differ=1; continue; }
  cmp -s "$one" "$other" && continue
  echo "DIFFERS: $path"
  # Descends into packages, archives and programs; the first lines say where.
  { diffoscope --no-progress --text - "$one" "$other" || true; } | head -n 60
  differ=1
done
if [ $differ -eq 0 ]; then
  echo "Reproducible: both builds gave the same bytes"
else
  echo "FAIL: the builds differ (see above)"
  exit 1
fi
