#!/usr/bin/env bash
# Writes the formula of the project's Homebrew tap (Formula/tarn-hosting.rb
# in the repository homebrew-tap) for one release: the macOS archive, whose
# program is universal, on both processors; the Linux .tar.gz on x86-64
# Linux; each with the SHA-256 that the release's SHA256SUMS gives it. The
# program, the manual page and the three completions go to Homebrew's
# places, and `brew test` runs the program.
# Usage: scripts/homebrew-formula.sh VERSION BASE_URL [SHA256SUMS [OUT_FILE]]
#   BASE_URL is the https address of the folder that holds the release's
#   files; SHA256SUMS defaults to build/dist/SHA256SUMS, OUT_FILE to
#   build/homebrew-tap/Formula/tarn-hosting.rb.
set -euo pipefail
if [ $# -lt 2 ] || [ $# -gt 4 ]; then
  echo "Usage: scripts/homebrew-formula.sh VERSION BASE_URL [SHA256SUMS [OUT_FILE]]" >&2
  exit 2
fi
root=$(dirname "$0")/..
version=$1 base=${2%/} sums=${3:-$root/build/dist/SHA256SUMS}
out=${4:-$root/build/homebrew-tap/Formula/tarn-hosting.rb}
fail() { echo "homebrew-formula.sh: $*" >&2; exit 1; }
[[ $version =~ ^[0-9]+(\.[0-9]+){1,3}([-+][0-9A-Za-z.]+)?$ ]] || fail "not a version: $version"
# Only characters that stand as they are inside a Ruby string in double quotes.
[[ $base =~ ^https://[A-Za-z0-9._~:/?\&=%+-]+$ ]] || fail "not an https address: $base"
[ -f "$sums" ] || fail "no $sums"

# sha256_of FILE: the SHA-256 that SHA256SUMS gives FILE.
sha256_of() {
  local sum
  sum=$(awk -v file="$1" '$2 == file || $2 == "*" file { print $1 }' "$sums")
  [[ $sum =~ ^[0-9a-f]{64}$ ]] || fail "$sums gives no SHA-256 for $1"
  echo "$sum"
}
macos=tarn-hosting-$version-macos.tar.gz
linux=tarn-hosting-$version-Linux.tar.gz
macos_sha256=$(sha256_of "$macos")
linux_sha256=$(sha256_of "$linux")

mkdir -p "$(dirname "$out")"
# The macOS program is universal: the same archive for both processors. The
# Linux program is for x86-64 only.
cat >"$out.new" <<EOF_FORMULA
class TarnHosting < Formula
  desc "Command-line client of the Tarn container-hosting service"
  homepage "https://tarn-hosting.net/"
  version "$version"
  license :cannot_represent

  on_macos do
    on_arm do
      url "$base/$macos"
      sha256 "$macos_sha256"
    end
    on_intel do
      url "$base/$macos"
      sha256 "$macos_sha256"
    end
  end

  on_linux do
    on_intel do
      url "$base/$linux"
      sha256 "$linux_sha256"
    end
  end

  def install
    bin.install "bin/tarn-hosting"
    man1.install "share/man/man1/tarn-hosting.1.gz"
    bash_completion.install "share/bash-completion/completions/tarn-hosting"
    zsh_completion.install "share/zsh/vendor-completions/_tarn-hosting"
    fish_completion.install "share/fish/vendor_completions.d/tarn-hosting.fish"
  end

  test do
    assert_equal "USAGE: tarn-hosting [COMMAND] [OPTIONS]",
                 shell_output("#{bin}/tarn-hosting").lines.first.chomp
  end
end
EOF_FORMULA
mv "$out.new" "$out"
echo "$out"
