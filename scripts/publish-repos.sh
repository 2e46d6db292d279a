#!/usr/bin/env bash
# Publishes a release (the artefacts scripts/release.sh wrote) as signed
# downloads and as signed apt and rpm repositories. The artefacts themselves
# are read, never changed: what is signed is a copy.
#
# Usage: scripts/publish-repos.sh [DIST_DIR [OUT_DIR]]
#   DIST_DIR  the release's artefacts and SHA256SUMS (default build/dist)
#   OUT_DIR   the published tree (default build/publish); publish every
#             release into the same one, kept between releases, so that the
#             repositories hold all of them:
#     SHA256SUMS, SHA256SUMS.asc   this release's sums and their signature
#     apt/     tarn-hosting-archive-keyring.gpg, tarn-hosting.sources,
#              dists/stable/{InRelease,Release,Release.gpg}, pool/
#     rpm/     RPM-GPG-KEY-tarn-hosting, tarn-hosting.repo, repodata/
#              (repomd.xml.asc beside repomd.xml), packages/ (signed .rpm)
#
# Environment:
#   TARN_SIGNING_HOME  the GnuPG home that holds the secret signing key(s)
#   TARN_SIGNING_KEY   the full fingerprint of the key that signs; during a
#                      key rollover two, separated by spaces, the one
#                      customers already hold first: an .rpm carries one
#                      signature, the first key's (docs/publishing.md)
#   TARN_REPO_URL      where OUT_DIR is served (default
#                      https://packages.tarn-hosting.net); the .repo and
#                      .sources files name it
# A key that has expired, or that no given key outlives by 180 days, is
# refused: the rollover must be under way well before customers' keyrings
# stop working.
set -euo pipefail
project=$(cd "$(dirname "$0")/.." && pwd)
dist=$(realpath -m "${1:-$project/build/dist}")
out=$(realpath -m "${2:-$project/build/publish}")
url=${TARN_REPO_URL:-https://packages.tarn-hosting.net}
url=${url%/}
export LC_ALL=C
umask 022

die() {
  echo "publish-repos: $*" >&2
  exit 1
}

for tool in gpg apt-ftparchive createrepo_c rpmsign rpm dpkg-deb; do
  command -v "$tool" >/dev/null || die "$tool is not installed (scripts/deps.sh)"
done
[ -n "${TARN_SIGNING_HOME:-}" ] || die "TARN_SIGNING_HOME names no GnuPG home"
[ -d "$TARN_SIGNING_HOME" ] || die "no GnuPG home at $TARN_SIGNING_HOME"
read -r -a keys <<<"${TARN_SIGNING_KEY:-}"
[ ${#keys[@]} -ge 1 ] || die "TARN_SIGNING_KEY names no key"

gpg_() { gpg --batch --no-tty --quiet --homedir "$TARN_SIGNING_HOME" "$@"; }

# Every key: a full fingerprint (a short id could name someone else's key),
# a secret key here, able to sign and not expired.
now=$(date +%s)
latest_expiry=0
signers=()
for key in "${keys[@]}"; do
  [[ $key =~ ^[0-9A-Fa-f]{40}$ ]] || die "not a full fingerprint: $key"
  key=${key^^}
  listing=$(gpg_ --with-colons --fixed-list-mode --list-secret-keys -- "$key" 2>/dev/null) ||
    die "no secret key $key in $TARN_SIGNING_HOME"
  IFS=: read -r _ validity _ _ _ _ expiry _ _ _ _ capabilities _ < <(grep '^sec:' <<<"$listing")
  [ "$(awk -F: '/^fpr:/ { print $10; exit }' <<<"$listing")" = "$key" ] ||
    die "$key is a subkey's fingerprint: name the primary key"
  case $validity in e | r | d | i) die "key $key cannot sign: expired, revoked or invalid" ;; esac
  [[ $capabilities == *S* ]] || die "key $key cannot sign"
  if [ -z "$expiry" ]; then
    latest_expiry=never
  elif [ "$latest_expiry" != never ] && [ "$expiry" -gt "$latest_expiry" ]; then
    latest_expiry=$expiry
  fi
  signers+=(--local-user "$key!")
done
if [ "$latest_expiry" != never ] && [ "$latest_expiry" -lt $((now + 180 * 86400)) ]; then
  die "the signing key expires on $(date -u -d "@$latest_expiry" +%F): roll a new key out first (docs/publishing.md)"
fi

[ -f "$dist/SHA256SUMS" ] || die "no SHA256SUMS in $dist (scripts/release.sh makes it)"
(cd "$dist" && sha256sum --quiet --strict -c SHA256SUMS) || die "$dist does not match its SHA256SUMS"
debs=() rpms=()
while read -r _ name; do
  name=${name#\*}
  case $name in
    *.deb) debs+=("$dist/$name") ;;
    *.rpm) rpms+=("$dist/$name") ;;
  esac
done <"$dist/SHA256SUMS"
[ ${#debs[@]} -ge 1 ] || die "SHA256SUMS in $dist lists no .deb"
[ ${#rpms[@]} -ge 1 ] || die "SHA256SUMS in $dist lists no .rpm"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out/apt" "$out/rpm"

# SHA512 digests: apt refuses SHA-1, and a signature made with one.
sign() { gpg_ "${signers[@]}" --digest-algo SHA512 --yes "$@"; }

# The downloads: this release's sums, signed.
cp "$dist/SHA256SUMS" "$work/SHA256SUMS"
sign --armor --detach-sign --output "$work/SHA256SUMS.asc" "$work/SHA256SUMS"
mv "$work/SHA256SUMS" "$work/SHA256SUMS.asc" "$out/"

# A released version never changes: a file of that name already published
# must hold the same package.
same_rpm() {
  [ "$(rpm -qp --qf '%{SHA256HEADER}' "$1" 2>/dev/null)" = \
    "$(rpm -qp --qf '%{SHA256HEADER}' "$2" 2>/dev/null)" ]
}

# apt: the .deb as built, in the pool; indexes per architecture; a Release
# over them, signed inline (InRelease) and detached (Release.gpg).
apt=$out/apt
for deb in "${debs[@]}"; do
  pool=$apt/pool/main/t/$(dpkg-deb --field "$deb" Package)
  target=$pool/$(basename "$deb")
  if [ -e "$target" ]; then
    cmp -s "$deb" "$target" || die "$target is published with other contents"
  else
    mkdir -p "$pool"
    cp "$deb" "$target.new"
    mv "$target.new" "$target"
  fi
done
mapfile -t architectures < <(find "$apt/pool" -name '*.deb' -exec dpkg-deb --field {} Architecture \; |
  sort -u)
rm -rf "$work/dists"
for arch in "${architectures[@]}"; do
  index=$work/dists/stable/main/binary-$arch
  mkdir -p "$index"
  (cd "$apt" && apt-ftparchive --arch "$arch" packages pool) >"$index/Packages"
  gzip -9n <"$index/Packages" >"$index/Packages.gz"
done
(cd "$work/dists/stable" && apt-ftparchive \
  -o APT::FTPArchive::Release::Origin="Tarn Hosting" \
  -o APT::FTPArchive::Release::Label=tarn-hosting \
  -o APT::FTPArchive::Release::Suite=stable \
  -o APT::FTPArchive::Release::Codename=stable \
  -o APT::FTPArchive::Release::Architectures="${architectures[*]}" \
  -o APT::FTPArchive::Release::Components=main \
  -o APT::FTPArchive::Release::Description="The tarn-hosting client" \
  release .) >"$work/Release"
mv "$work/Release" "$work/dists/stable/Release"
sign --armor --detach-sign --output "$work/dists/stable/Release.gpg" "$work/dists/stable/Release"
sign --clearsign --output "$work/dists/stable/InRelease" "$work/dists/stable/Release"
# Binary, as apt wants a keyring named .gpg; all the signing keys, so that
# a keyring fetched during a rollover already holds the next key.
gpg_ --export "${keys[@]}" >"$work/keyring"
cat >"$work/sources" <<EOF
Types: deb
URIs: $url/apt
Suites: stable
Components: main
Signed-By: /etc/apt/keyrings/tarn-hosting-archive-keyring.gpg
EOF
# The old indexes go only once the new ones are complete.
rm -rf "$apt/dists.old"
[ -d "$apt/dists" ] && mv "$apt/dists" "$apt/dists.old"
mv "$work/dists" "$apt/dists"
rm -rf "$apt/dists.old"
mv "$work/keyring" "$apt/tarn-hosting-archive-keyring.gpg"
mv "$work/sources" "$apt/tarn-hosting.sources"

# rpm: a signed copy of the .rpm, the repository's metadata with a detached
# signature over repomd.xml, the public key and the .repo file.
rpm_dir=$out/rpm
mkdir -p "$rpm_dir/packages"
for package in "${rpms[@]}"; do
  target=$rpm_dir/packages/$(basename "$package")
  if [ -e "$target" ]; then
    same_rpm "$package" "$target" || die "$target is published with other contents"
    continue
  fi
  cp "$package" "$work/signed.rpm"
  # Debian's rpm names a gpg2 that Debian does not have. rpm takes one
  # signature: the first key's.
  rpmsign --define "__gpg $(command -v gpg)" --define "_gpg_path $TARN_SIGNING_HOME" \
    --define "_gpg_name ${keys[0]}" --define "_gpg_digest_algo sha512" \
    --addsign "$work/signed.rpm" </dev/null >"$work/log" 2>&1 || { cat "$work/log"; die "rpmsign failed"; }
  same_rpm "$package" "$work/signed.rpm" || die "rpmsign changed more than the signature of $package"
  mv "$work/signed.rpm" "$target"
done
createrepo_c --quiet --update --revision "$(date -u +%s)" "$rpm_dir" >/dev/null
sign --armor --detach-sign --output "$work/repomd.xml.asc" "$rpm_dir/repodata/repomd.xml"
mv "$work/repomd.xml.asc" "$rpm_dir/repodata/repomd.xml.asc"
gpg_ --armor --export "${keys[@]}" >"$rpm_dir/RPM-GPG-KEY-tarn-hosting"
cat >"$rpm_dir/tarn-hosting.repo" <<EOF
[tarn-hosting]
name=tarn-hosting
baseurl=$url/rpm
enabled=1
gpgcheck=1
repo_gpgcheck=1
gpgkey=$url/rpm/RPM-GPG-KEY-tarn-hosting
EOF

echo "Published to $out, signed by ${keys[*]}"
