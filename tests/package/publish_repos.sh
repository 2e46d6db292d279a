#!/usr/bin/env bash
# scripts/publish-repos.sh, read by the real gpg, rpm, dnf and apt: the
# signed sums, the rpm repository and the apt repository, served over HTTP on
# 127.0.0.1 in a network namespace of this test's own. apt runs in a Debian
# root made once per build folder with mmdebstrap (the only step that needs
# the network): it carries Debian's own signed index and the .debs of
# openssh-client as a local mirror, so that the dependency installs offline.
# Usage: publish_repos.sh BUILD_DIR SOURCE_DIR VERSION
set -uo pipefail
build=$1 source=$2 TARN_VERSION=$3
publish=$source/scripts/publish-repos.sh
cached_root=$build/publish-test-debian-root
readonly suite=bookworm mirror=http://deb.debian.org/debian

skip() {
  echo "SKIP: $*"
  exit 77
}

# Debian's root with apt, and a mirror of its index and of openssh-client's
# .debs (with those of its dependencies that the root lacks) at /srv/debian.
make_debian_root() {
  local tmp=$cached_root.tmp.$$ log=$cached_root.log
  rm -rf "$tmp"
  # shellcheck disable=SC2016 # expanded by the hook's shell
  if ! mmdebstrap --variant=apt --skip=cleanup/apt/lists,cleanup/apt/cache \
    --customize-hook='chroot "$1" apt-get install -qq --print-uris openssh-client >"$1/uris"' \
    --customize-hook='chroot "$1" apt-get install -y -qq --download-only openssh-client' \
    "$suite" "$tmp" "$mirror" >"$log" 2>&1; then
    tail -n 20 "$log"
    rm -rf "$tmp"
    skip "cannot make a Debian root from $mirror (see $log)"
  fi
  local m=$tmp/srv/debian uri file
  mkdir -p "$m/dists/$suite/main/binary-amd64"
  mv "$tmp"/var/lib/apt/lists/*_dists_"${suite}"_InRelease "$m/dists/$suite/InRelease"
  # The index as the archive serves it, compressed, checked against the
  # signed InRelease.
  local index=main/binary-amd64/Packages.xz hash
  hash=$(awk -v f="$index" '/^SHA256:/ { s = 1; next } /^[^ ]/ { s = 0 } s && $3 == f { print $1 }' \
    "$m/dists/$suite/InRelease")
  /usr/lib/apt/apt-helper download-file "$mirror/dists/$suite/$index" "$m/dists/$suite/$index" \
    "SHA256:$hash" >>"$log" 2>&1 || { rm -rf "$tmp"; skip "cannot fetch $index from $mirror"; }
  rm -f "$tmp"/var/lib/apt/lists/*_Packages
  local path
  while read -r uri file _; do
    uri=${uri//\'/}
    # The address is percent-encoded (a "+" in a version is "%2b").
    path=${uri#"$mirror"/}
    path=$m/$(printf '%b' "${path//%/\\x}")
    mkdir -p "$(dirname "$path")"
    mv "$tmp/var/cache/apt/archives/$file" "$path"
  done <"$tmp/uris"
  [ -s "$tmp/uris" ] || skip "apt found no openssh-client to mirror"
  rm -f "$tmp/uris" "$tmp"/var/cache/apt/*.bin
  echo "deb file:/srv/debian $suite main" >"$tmp/etc/apt/sources.list"
  # The mirror has the index and the .debs that mmdebstrap's apt chose (no
  # recommended packages), and no translations of the descriptions.
  printf '%s\n' 'Acquire::Languages "none";' 'APT::Install-Recommends "false";' \
    >"$tmp/etc/apt/apt.conf.d/90mirror"
  mv "$tmp" "$cached_root"
}

if [ -z "${PUBLISH_TEST_INSIDE:-}" ]; then
  [ "$(id -u)" -eq 0 ] || skip "needs root (a network namespace, a chroot, an overlay)"
  for tool in gpg gpgv apt-ftparchive createrepo_c rpmsign rpmkeys rpm dnf dpkg-deb mmdebstrap \
    unshare ip python3 cpack; do
    command -v $tool >/dev/null || skip "$tool is not installed"
  done
  error=$(unshare --mount --net true 2>&1) || skip "cannot create namespaces here: $error"
  [ -f "$cached_root/srv/debian/dists/$suite/InRelease" ] || make_debian_root
  PUBLISH_TEST_INSIDE=1 exec unshare --mount --net --fork -- bash "$0" "$@"
fi

# From here on: a network of our own with only loopback, a mount namespace
# whose mounts vanish with it.
ip link set lo up || { echo "FAIL: cannot bring up loopback"; exit 1; }
work=$(mktemp -d)
mount -t tmpfs tmpfs "$work" || { echo "FAIL: cannot mount a tmpfs"; exit 1; }
server=
# shellcheck disable=SC2317 # run on exit
cleanup() {
  [ -n "$server" ] && kill "$server" 2>/dev/null
  umount --recursive --lazy "$work/root" 2>/dev/null
  umount --lazy "$work" 2>/dev/null
  rmdir "$work"
}
trap cleanup EXIT
status=0
fail() { echo "FAIL: $*"; status=1; }
readonly url=http://127.0.0.1:8080
export TARN_REPO_URL=$url

# Release 1 (the .deb and the .rpm as built) and release 2 (the same .rpm,
# and the .deb with a higher version).
dist1=$work/dist1 dist2=$work/dist2
cpack --config "$build/CPackConfig.cmake" -G "DEB;RPM" -B "$work/cpack" >"$work/log" 2>&1 ||
  { cat "$work/log"; exit 1; }
mkdir -p "$dist1" "$dist2"
cp "$work"/cpack/*.deb "$work"/cpack/*.rpm "$dist1/"
deb1=$(echo "$dist1"/*.deb) rpm1=$(echo "$dist1"/*.rpm)
next=$TARN_VERSION.1
dpkg-deb -R "$deb1" "$work/deb2"
sed -i "s/^Version: .*/Version: $next/" "$work/deb2/DEBIAN/control"
dpkg-deb --root-owner-group -b "$work/deb2" "$dist2/tarn-hosting_${next}_amd64.deb" >/dev/null
cp "$rpm1" "$dist2/"
for dist in "$dist1" "$dist2"; do
  (cd "$dist" && sha256sum -- *.deb *.rpm >SHA256SUMS)
done
sums1=$(cat "$dist1/SHA256SUMS")

# Keys: the archive's (A), its successor (B), one expiring in 90 days, and
# one nobody was told about (in a home of its own).
new_key() {
  mkdir -p "$1" && chmod 700 "$1"
  gpg --batch --quiet --homedir "$1" --pinentry-mode loopback --passphrase '' \
    --quick-generate-key "$2" rsa4096 sign "$3" 2>/dev/null
  gpg --batch --homedir "$1" --with-colons --list-keys "$2" 2>/dev/null | awk -F: '/^fpr:/ { print $10; exit }'
}
keys=$work/keys other=$work/other
key_a=$(new_key "$keys" "Archive A <a@example.invalid>" 2y)
key_b=$(new_key "$keys" "Archive B <b@example.invalid>" 4y)
key_soon=$(new_key "$keys" "Expiring <soon@example.invalid>" 90d)
key_u=$(new_key "$other" "Unknown <u@example.invalid>" 2y)
if [ ${#key_a} -ne 40 ] || [ ${#key_b} -ne 40 ] || [ ${#key_u} -ne 40 ]; then
  echo "FAIL: cannot make the test keys"
  exit 1
fi

publish_with() { # HOME KEYS DIST OUT
  TARN_SIGNING_HOME=$1 TARN_SIGNING_KEY=$2 "$publish" "$3" "$4" >"$work/log" 2>&1
}

# Keys the script must refuse, before it writes anything.
while IFS='|' read -r key expected; do
  rm -rf "$work/refused"
  if publish_with "$keys" "$key" "$dist1" "$work/refused"; then
    fail "published with the key '$key'"
  elif ! grep -qF -- "$expected" "$work/log"; then
    fail "the key '$key' refused without '$expected': $(cat "$work/log")"
  fi
  [ -e "$work/refused" ] && fail "the refused key '$key' left $work/refused"
done <<EOF
$key_soon|roll a new key out first
${key_a:24}|not a full fingerprint
$key_u|no secret key
EOF

pub=$work/published
publish_with "$keys" "$key_a" "$dist1" "$pub" || { cat "$work/log"; exit 1; }
publish_with "$other" "$key_u" "$dist1" "$work/unknown" || { cat "$work/log"; exit 1; }

# The .sources and .repo files are those the README shows, at the address
# the customers use.
readme_block() { # FIRST_LINE: the README's code block that starts with it
  awk -v first="$1" '$0 == first { on = 1 } on && /^```/ { exit } on' "$source/README.md"
}
for file in apt/tarn-hosting.sources rpm/tarn-hosting.repo; do
  shown=$(readme_block "$(head -n1 "$pub/$file")")
  [ "$(sed "s|$url|https://packages.tarn-hosting.net|" "$pub/$file")" = "$shown" ] ||
    fail "$file differs from the README's: $(cat "$pub/$file")"
done

# The artefacts are as built; the .deb in the pool is the same file.
if [ "$(cat "$dist1/SHA256SUMS")" != "$sums1" ] || ! (cd "$dist1" && sha256sum --quiet -c SHA256SUMS); then
  fail "publishing changed the artefacts"
fi
cmp -s "$deb1" "$pub/apt/pool/main/t/tarn-hosting/$(basename "$deb1")" ||
  fail "the .deb in the pool is not the one built"

# A customer's gpg, knowing only the published keyring (binary, holding
# exactly key A), checks the sums.
customer=$work/customer
mkdir -m 700 "$customer"
[ "$(head -c 5 "$pub/apt/tarn-hosting-archive-keyring.gpg")" != "-----" ] ||
  fail "the apt keyring is armoured"
shown=$(gpg --batch --homedir "$customer" --with-colons --show-keys \
  "$pub/apt/tarn-hosting-archive-keyring.gpg" 2>&1 | awk -F: '/^fpr:/ { print $10 }')
[ "$shown" = "$key_a" ] || fail "the keyring holds $shown, not $key_a"
gpg --batch --quiet --homedir "$customer" --import "$pub/apt/tarn-hosting-archive-keyring.gpg" 2>/dev/null
gpg --batch --homedir "$customer" --verify "$pub/SHA256SUMS.asc" "$pub/SHA256SUMS" 2>"$work/log" ||
  { fail "gpg --verify SHA256SUMS.asc SHA256SUMS:"; cat "$work/log"; }
sed 's/^./0/' "$pub/SHA256SUMS" >"$work/SHA256SUMS"
gpg --batch --homedir "$customer" --verify "$pub/SHA256SUMS.asc" "$work/SHA256SUMS" 2>/dev/null &&
  fail "gpg --verify accepts a changed SHA256SUMS"

# The signed .rpm: rpmsign wrote only the signature header, in the space
# rpmbuild reserved for it, so everything after it is the .rpm as built, and
# the two digests a customer compares are the same.
rpm2=$pub/rpm/packages/$(basename "$rpm1")
after_signature() {
  python3 - "$1" <<'EOF'
import struct, sys
data = open(sys.argv[1], "rb").read()
count, size = struct.unpack(">II", data[96 + 8:96 + 16])
end = 96 + 16 + 16 * count + size
sys.stdout.buffer.write(data[end + (-end % 8):])
EOF
}
cmp -s <(after_signature "$rpm1") <(after_signature "$rpm2") ||
  fail "the signed .rpm differs from the one built beyond its signature"
digests() { rpm -qp --qf '%{SHA256HEADER} %{PAYLOADDIGEST}' "$1" 2>/dev/null; }
[ "$(digests "$rpm1")" = "$(digests "$rpm2")" ] || fail "the signed .rpm has other digests"
cmp -s "$rpm1" "$rpm2" && fail "the .rpm in the repository is not signed"

# rpmkeys, with the published key in a scratch database.
rpmdb=$work/rpmdb
rpm --root "$rpmdb" --initdb 2>/dev/null
rpmkeys --root "$rpmdb" --checksig "$rpm2" >/dev/null 2>&1 && fail "rpmkeys passes the .rpm without its key"
rpmkeys --root "$rpmdb" --import "$pub/rpm/RPM-GPG-KEY-tarn-hosting" || fail "rpmkeys --import"
if ! checked=$(rpmkeys --root "$rpmdb" --checksig "$rpm2" 2>&1) ||
  [[ $checked != *": digests signatures OK" ]]; then
  fail "rpmkeys --checksig: $checked"
fi
cp "$rpm2" "$work/changed.rpm"
size=$(stat -c %s "$work/changed.rpm")
printf '\x55' | dd of="$work/changed.rpm" bs=1 seek=$((size - 1000)) conv=notrunc status=none
cmp -s "$rpm2" "$work/changed.rpm" && printf '\xaa' |
  dd of="$work/changed.rpm" bs=1 seek=$((size - 1000)) conv=notrunc status=none
rpmkeys --root "$rpmdb" --checksig "$work/changed.rpm" >/dev/null 2>&1 &&
  fail "rpmkeys passes an .rpm with one byte changed"

# The server's folder holds links to the trees it serves as apt/ and rpm/.
srv=$work/srv
mkdir -p "$srv"
serve() { ln -sfn "$2" "$srv/$1"; } # PART TREE
serve apt "$pub/apt"
serve rpm "$pub/rpm"
python3 -m http.server 8080 --bind 127.0.0.1 --directory "$srv" >"$work/server.log" 2>&1 &
server=$!
for _ in $(seq 50); do
  (: </dev/tcp/127.0.0.1/8080) 2>/dev/null && break
  sleep 0.1
done

# dnf with the published .repo file, both checks on: it reads the
# repository, and refuses it once repomd.xml is changed.
dnf_() {
  dnf --installroot="$work/dnfroot" --releasever=1 --setopt=reposdir="$work/repos.d" \
    --setopt=cachedir="$work/dnfcache" --setopt=skip_if_unavailable=False --noplugins "$@"
}
mkdir -p "$work/repos.d"
cp "$pub/rpm/tarn-hosting.repo" "$work/repos.d/"
for check in gpgcheck repo_gpgcheck; do
  grep -qx "$check=1" "$work/repos.d/tarn-hosting.repo" || fail "the .repo file lacks $check=1"
done
found=$(dnf_ -y repoquery --qf 'found %{name}-%{version}-%{release}' tarn-hosting 2>"$work/log")
grep -qx "found tarn-hosting-$TARN_VERSION-1" <<<"$found" ||
  { fail "dnf repoquery found no tarn-hosting-$TARN_VERSION-1:"; cat "$work/log"; }
cp -a "$pub/rpm" "$work/rpm-tampered"
sed -i 's|<revision>|<revision>1|' "$work/rpm-tampered/repodata/repomd.xml"
serve rpm "$work/rpm-tampered"
rm -rf "$work/dnfroot" "$work/dnfcache"
dnf_ -y repoquery tarn-hosting >"$work/log" 2>&1 && fail "dnf reads a repository whose repomd.xml was changed"
grep -q 'repomd.xml GPG signature verification error' "$work/log" ||
  fail "dnf refused the changed repomd.xml for another reason: $(cat "$work/log")"

# apt, in the Debian root (an overlay over the cached one), set up as the
# README says: the keyring under /etc/apt/keyrings, the .sources entry.
root=$work/root
mkdir -p "$work/upper" "$work/overlay" "$root"
mount -t overlay overlay -o "lowerdir=$cached_root,upperdir=$work/upper,workdir=$work/overlay" "$root" ||
  { echo "FAIL: cannot mount the Debian root"; exit 1; }
# dpkg logs through a terminal of its own.
if ! mount -t proc proc "$root/proc" || ! mkdir -p "$root/dev/pts" ||
  ! mount -t devpts -o newinstance,ptmxmode=0666 devpts "$root/dev/pts"; then
  echo "FAIL: cannot mount /proc and /dev/pts in the Debian root"
  exit 1
fi
in_root() { chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive "$@"; }
mkdir -p "$root/etc/apt/keyrings"
for file in keyrings/tarn-hosting-archive-keyring.gpg sources.list.d/tarn-hosting.sources; do
  in_root /usr/lib/apt/apt-helper download-file "$url/apt/${file#*/}" "/etc/apt/$file" >"$work/log" 2>&1 ||
    { cat "$work/log"; echo "FAIL: cannot fetch $url/apt/${file#*/}"; exit 1; }
done
installed() { # PACKAGE: its installed version, or nothing
  # shellcheck disable=SC2016 # dpkg-query's fields
  in_root dpkg-query -W -f='${db:Status-Abbrev}${Version}' "$1" 2>/dev/null | sed -n 's/^ii *//p'
}

# Refused: an InRelease changed after signing, and a repository signed by a
# key the customer does not hold. Nothing gets installed.
cp -a "$pub/apt" "$work/apt-tampered"
sed -i 's/^Label: .*/Label: tarn-hosting-tampered/' "$work/apt-tampered/dists/stable/InRelease"
while read -r tree reason; do
  serve apt "$tree"
  in_root apt-get update >"$work/log" 2>&1 && fail "apt-get update accepts $tree: $(cat "$work/log")"
  grep -q "signatures.*: $reason " "$work/log" || fail "apt-get update on $tree: $(cat "$work/log")"
  in_root apt-get install -y tarn-hosting >"$work/log" 2>&1 && fail "apt-get installs from $tree"
  for package in tarn-hosting openssh-client; do
    [ -z "$(installed $package)" ] || fail "$package is installed from $tree"
  done
done <<EOF
$work/apt-tampered BADSIG
$work/unknown/apt NO_PUBKEY
EOF

# Accepted: the package and its dependency install; the next release,
# published into the same repository and signed by A and its successor B,
# arrives with apt-get upgrade for a customer who holds only A.
serve apt "$pub/apt"
for step in update "install -y tarn-hosting"; do
  # shellcheck disable=SC2086 # the step is words
  in_root apt-get $step >"$work/log" 2>&1 || { fail "apt-get $step:"; cat "$work/log"; }
  grep -E '^(W|E):' "$work/log" && fail "apt-get $step warns"
done
[ "$(installed tarn-hosting)" = "$TARN_VERSION" ] || fail "tarn-hosting is not installed: $(installed tarn-hosting)"
[ -n "$(installed openssh-client)" ] || fail "openssh-client is not installed"
for program in tarn-hosting ssh; do
  [ -x "$root/usr/bin/$program" ] || fail "$program is not installed"
done

publish_with "$keys" "$key_a $key_b" "$dist2" "$pub" || { cat "$work/log"; exit 1; }
shown=$(gpg --batch --homedir "$customer" --with-colons --show-keys \
  "$pub/apt/tarn-hosting-archive-keyring.gpg" 2>&1 | awk -F: '/^fpr:/ { print $10 }' | sort)
[ "$shown" = "$(printf '%s\n' "$key_a" "$key_b" | sort)" ] || fail "the rollover keyring holds $shown"
[ -f "$pub/apt/pool/main/t/tarn-hosting/$(basename "$deb1")" ] || fail "the pool lost release 1"
for step in update "upgrade -y"; do
  # shellcheck disable=SC2086 # the step is words
  in_root apt-get $step >"$work/log" 2>&1 || { fail "apt-get $step:"; cat "$work/log"; }
  grep -E '^(W|E):' "$work/log" && fail "apt-get $step warns"
done
[ "$(installed tarn-hosting)" = "$next" ] || fail "apt-get upgrade left $(installed tarn-hosting)"

# dnf, which took key A from the .repo file's address, reads the index
# signed by both keys without taking another.
serve rpm "$pub/rpm"
found=$(dnf_ --assumeno --refresh repoquery --qf 'found %{name}' tarn-hosting 2>"$work/log")
grep -qx "found tarn-hosting" <<<"$found" || { fail "dnf during the rollover:"; cat "$work/log"; }

[ $status -eq 0 ] && echo "publish: as expected"
exit $status
