#!/usr/bin/env bash
# Writes the manifest of a release for the Windows package manager (winget):
# the version, default locale and installer files of manifest version
# 1.10.0, for the Windows .zip installed as a portable package whose command
# is `tarn-hosting`. It declares as dependencies the packages that `login`
# installs on Windows.
# Usage: scripts/winget-manifest.sh VERSION ZIP_URL ZIP_SHA256 [OUT_DIR]
#   ZIP_URL is where the .zip is published (https), ZIP_SHA256 its SHA-256 as
#   in SHA256SUMS; OUT_DIR defaults to build/winget/VERSION.
set -euo pipefail
if [ $# -lt 3 ] || [ $# -gt 4 ]; then
  echo "Usage: scripts/winget-manifest.sh VERSION ZIP_URL ZIP_SHA256 [OUT_DIR]" >&2
  exit 2
fi
version=$1 url=$2 sha256=$3
out=${4:-$(dirname "$0")/../build/winget/$version}
fail() { echo "winget-manifest.sh: $*" >&2; exit 1; }
[[ $version =~ ^[0-9]+(\.[0-9]+){1,3}([-+][0-9A-Za-z.]+)?$ ]] || fail "not a version: $version"
if ! [[ $url =~ ^https://[^[:space:]]+$ ]] || [ ${#url} -gt 2048 ]; then
  fail "not an https address: $url"
fi
[[ $sha256 =~ ^[0-9A-Fa-f]{64}$ ]] || fail "not a SHA-256: $sha256"
sha256=${sha256^^}
# YAML single-quoted scalars: a quote is doubled.
quoted_url="'${url//\'/\'\'}'"

id=TarnHosting.TarnHosting
# The .zip holds one folder, named as CPack names the package.
program="tarn-hosting-$version-win64\\tarn-hosting.exe"
mkdir -p "$out"

cat >"$out/$id.yaml" <<EOF
PackageIdentifier: $id
PackageVersion: $version
DefaultLocale: en-US
ManifestType: version
ManifestVersion: 1.10.0
EOF

cat >"$out/$id.locale.en-US.yaml" <<EOF
PackageIdentifier: $id
PackageVersion: $version
PackageLocale: en-US
Publisher: Tarn Hosting
PackageName: tarn-hosting
Moniker: tarn-hosting
License: Proprietary
ShortDescription: command-line client of the Tarn container-hosting service
Tags:
- hosting
- containers
- ssh
ManifestType: defaultLocale
ManifestVersion: 1.10.0
EOF

# login installs rclone (by the name "rclone"), WinFsp, SSHFS-Win and PuTTY.
cat >"$out/$id.installer.yaml" <<EOF
PackageIdentifier: $id
PackageVersion: $version
InstallerType: zip
NestedInstallerType: portable
NestedInstallerFiles:
- RelativeFilePath: '$program'
  PortableCommandAlias: tarn-hosting
Commands:
- tarn-hosting
Dependencies:
  PackageDependencies:
  - PackageIdentifier: Rclone.Rclone
  - PackageIdentifier: WinFsp.WinFsp
  - PackageIdentifier: SSHFS-Win.SSHFS-Win
  - PackageIdentifier: PuTTY.PuTTY
Installers:
- Architecture: x64
  InstallerUrl: $quoted_url
  InstallerSha256: $sha256
ManifestType: installer
ManifestVersion: 1.10.0
EOF
echo "$out"
