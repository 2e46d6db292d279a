#!/usr/bin/env bash
# Writes the Scoop manifest of a release, tarn-hosting.json, for the Windows
# .zip: unpacked from the one folder it holds, with tarn-hosting.exe as the
# command on the PATH. Its notes say what `tarn-hosting login` installs,
# since Scoop itself installs nothing beside the client.
# Usage: scripts/scoop-manifest.sh VERSION ZIP_URL ZIP_SHA256 [OUT_DIR]
#   ZIP_URL is where the .zip is published (https), ZIP_SHA256 its SHA-256 as
#   in SHA256SUMS; OUT_DIR defaults to build/scoop.
set -euo pipefail
if [ $# -lt 3 ] || [ $# -gt 4 ]; then
  echo "Usage: scripts/scoop-manifest.sh VERSION ZIP_URL ZIP_SHA256 [OUT_DIR]" >&2
  exit 2
fi
version=$1 url=$2 sha256=$3
out=${4:-$(dirname "$0")/../build/scoop}
fail() { echo "scoop-manifest.sh: $*" >&2; exit 1; }
[[ $version =~ ^[0-9]+(\.[0-9]+){1,3}([-+][0-9A-Za-z.]+)?$ ]] || fail "not a version: $version"
# Only characters that stand as they are inside a JSON string; Scoop takes a
# "$" in an address for one of its variables.
[[ $url =~ ^https://[A-Za-z0-9._~:/?\&=%+-]+$ ]] || fail "not an https address: $url"
[[ $sha256 =~ ^[0-9A-Fa-f]{64}$ ]] || fail "not a SHA-256: $sha256"
sha256=${sha256,,}

mkdir -p "$out"
# The .zip holds one folder, named as CPack names the package.
cat >"$out/tarn-hosting.json.new" <<EOF_MANIFEST
{
  "version": "$version",
  "description": "Command-line client of the Tarn container-hosting service",
  "homepage": "https://tarn-hosting.net/",
  "license": "Proprietary",
  "url": "$url",
  "hash": "$sha256",
  "extract_dir": "tarn-hosting-$version-win64",
  "bin": "tarn-hosting.exe",
  "notes": [
    "Run 'tarn-hosting login' once to store your access token. On Windows it",
    "then installs, with winget, the tools that the other commands start:",
    "rclone, WinFsp, SSHFS-Win and PuTTY."
  ]
}
EOF_MANIFEST
mv "$out/tarn-hosting.json.new" "$out/tarn-hosting.json"
echo "$out/tarn-hosting.json"
