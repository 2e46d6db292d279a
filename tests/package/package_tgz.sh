#!/usr/bin/env bash
# The .tar.gz: one top directory holding the installed tree.
# Usage: package_tgz.sh BUILD_DIR SOURCE_DIR VERSION
set -uo pipefail
build=$1 source=$2 TARN_VERSION=$3
. "$(dirname "$0")/tree.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cpack --config "$build/CPackConfig.cmake" -G TGZ -B "$work/out" >"$work/log" 2>&1 ||
  { cat "$work/log"; exit 1; }
archives=("$work"/out/*.tar.gz)
if [ ${#archives[@]} -ne 1 ] || [ ! -f "${archives[0]}" ]; then
  echo "FAIL: expected one archive"; ls "$work/out"; exit 1
fi
top=$(tar -tzf "${archives[0]}" | cut -d/ -f1 | sort -u)
[ "$top" = "tarn-hosting-$TARN_VERSION-Linux" ] || { echo "FAIL: top directories: $top"; exit 1; }
mkdir "$work/x" && tar -xzf "${archives[0]}" -C "$work/x" || exit 1
status=0
# Members in name order, each a directory before what it holds, owned by
# root, with SOURCE_DATE_EPOCH as their time: as reproducible as the rest.
names=$(tar -tzf "${archives[0]}" | sed 's|/$||')
[ "$names" = "$(LC_ALL=C sort <<<"$names")" ] || { echo "FAIL: members out of order:"; echo "$names"; status=1; }
epoch=$(sed -n 's/^set(CPACK_TARN_SOURCE_DATE_EPOCH "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
time=$(date -u -d "@$epoch" '+%Y-%m-%d %H:%M:%S')
while read -r _ owner _ day clock name; do
  [ "$owner" = root/root ] || { echo "FAIL: $name belongs to $owner"; status=1; }
  [ "$day $clock" = "$time" ] || { echo "FAIL: $name has the time $day $clock, not $time"; status=1; }
done < <(tar --utc --full-time -tvzf "${archives[0]}")
check_tree "$work/x/$top" 1 "$source" || status=1
check_runs "$work/x/$top" || status=1
[ $status -eq 0 ] && echo "tar.gz: as expected"
exit $status
