#!/usr/bin/env bash
# The .rpm: its header, its requirements, its contents, an installation into a
# throwaway root, and rpmlint.
# Usage: package_rpm.sh BUILD_DIR SOURCE_DIR VERSION
set -uo pipefail
build=$1 source=$2 TARN_VERSION=$3
for tool in rpm rpmbuild rpmlint; do
  command -v $tool >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done
. "$(dirname "$0")/tree.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
fail() { echo "FAIL: $*"; status=1; }

cpack --config "$build/CPackConfig.cmake" -G RPM -B "$work/out" >"$work/log" 2>&1 ||
  { cat "$work/log"; exit 1; }
package=$work/out/tarn-hosting-$TARN_VERSION-1.x86_64.rpm
[ -f "$package" ] || { echo "FAIL: no $package"; ls "$work/out"; exit 1; }
# Debian's rpm warns that it is not the system's package manager.
query() { rpm -qp "$@" "$package" 2>/dev/null; }
epoch=$(sed -n 's/^set(CPACK_TARN_SOURCE_DATE_EPOCH "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")

header=$(query --qf '%{NAME}|%{VERSION}|%{RELEASE}|%{LICENSE}|%{PACKAGER}|%{BUILDHOST}|%{BUILDTIME}')
IFS='|' read -r name version release license packager host time <<<"$header"
[ "$name|$version|$release" = "tarn-hosting|$TARN_VERSION|1" ] || fail "name, version, release: $header"
[ "$license" = Proprietary ] || fail "License: $license"
[[ $packager =~ ^[^\<]+\ \<[^@\>]+@[^\>]+\>$ ]] || fail "Packager: $packager"
# The build's own time and host name would make every build differ.
[ "$host" = reproducible ] || fail "Build host: $host"
if [ -z "$epoch" ] || [ "$time" != "$epoch" ]; then
  fail "Build time $time, not SOURCE_DATE_EPOCH $epoch"
fi
description=$(query --qf '%{DESCRIPTION}')
if [ "$(wc -l <<<"$description")" -le 1 ] || [[ $description != "Every Tarn customer "* ]]; then
  fail "Description: $description"
fi
changelog=$(query --changelog)
[[ $(head -n1 <<<"$changelog") == "* "*" - $TARN_VERSION-1" ]] || fail "Change log: $changelog"

requires=$(query --requires)
grep -qx 'openssh-clients' <<<"$requires" || fail "Requires lacks openssh-clients: $requires"

# Every file belongs to root, with the usual modes and SOURCE_DATE_EPOCH as
# its time; the package owns its documentation directory and no directory
# that other packages own.
while read -r path _ mtime _ mode owner group _; do
  [ "$owner:$group" = root:root ] || fail "$path belongs to $owner:$group"
  [ "$mtime" = "$epoch" ] || fail "$path has the time $mtime"
  case $path in
    /usr/bin/tarn-hosting) expected=0100755 ;;
    /usr/share/doc/tarn-hosting) expected=040755 ;;
    *) expected=0100644 ;;
  esac
  [ "$mode" = "$expected" ] || fail "$path has mode $mode"
done < <(query --dump)
directories=$(query --dump | awk '$5 ~ /^04/ { print $1 }')
[ "$directories" = /usr/share/doc/tarn-hosting ] || fail "directories owned: $directories"

# Installed into an empty root; it requires packages that are not there.
root=$work/root
rpm --root "$root" --initdb 2>/dev/null || { echo "FAIL: rpm --initdb"; exit 1; }
rpm --root "$root" --install --nodeps "$package" >"$work/log" 2>&1 || { cat "$work/log"; exit 1; }
rpm --root "$root" --query tarn-hosting >/dev/null 2>&1 || fail "rpm does not list tarn-hosting"
check_tree "$root/usr" 1 "$source" || status=1
check_runs "$root/usr" || status=1
# The same program as in the other packages: rpmbuild has not stripped it again.
cpack --config "$build/CPackConfig.cmake" -G TGZ -B "$work/tgz" >"$work/log" 2>&1 ||
  { cat "$work/log"; exit 1; }
tar -xzf "$work"/tgz/*.tar.gz -C "$work/tgz" --wildcards '*/bin/tarn-hosting' || exit 1
cmp -s "$root/usr/bin/tarn-hosting" "$work"/tgz/*/bin/tarn-hosting ||
  fail "the program in the .rpm differs from the one in the .tar.gz"

# Errors fail; warnings are only shown. packaging/rpmlintrc says what is
# filtered and why.
if ! rpmlint -r "$source/packaging/rpmlintrc" "$package" >"$work/rpmlint" 2>&1 ||
   grep -q ' E: ' "$work/rpmlint"; then
  fail "rpmlint:"
  cat "$work/rpmlint"
fi

[ $status -eq 0 ] && echo "rpm: as expected"
exit $status
