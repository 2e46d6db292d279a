#!/usr/bin/env bash
# Checks that the release artefacts of the commit checked out are
# reproducible: builds them twice with scripts/release.sh, from two fresh
# clones in directories of different names, one after the other, with
# different time zones, umasks and locales, and compares the two programs
# and every artefact byte for byte. Where a file differs it names the file
# and its first differing member. Uncommitted changes are not part of it.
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
made=$(cd "$dist" && ls -1 | grep -vx SHA256SUMS)
if [ "$listed" != "$made" ]; then
  printf 'FAIL: SHA256SUMS lists\n%s\nbut the artefacts are\n%s\n' "$listed" "$made"
  exit 1
fi
(cd "$dist" && sha256sum --quiet --strict -c SHA256SUMS) ||
  { echo "FAIL: sha256sum -c SHA256SUMS"; exit 1; }
[ "$(wc -l <<<"$made")" -eq 4 ] || { echo "FAIL: expected four artefacts: $made"; exit 1; }
if python3 "$source/scripts/compare-artefacts.py" "$work/a" "$work/second-clone" \
     build/release/tarn-hosting build/win-release/tarn-hosting.exe build/dist; then
  echo "Reproducible: both builds gave the same bytes"
else
  echo "FAIL: the builds differ (see above)"
  exit 1
fi
