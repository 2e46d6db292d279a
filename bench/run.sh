#!/usr/bin/env bash
# Start-up benchmark of the client (not a test; see docs/benchmarks.md).
#
#   bench/run.sh
#
# Environment: PAIRS (start-up pairs, default 400), WARMUP (default 30),
# RSS_RUNS (peak-RSS runs of each, default 21), BENCH_BUILD (build directory,
# default build/bench-release),
# TARN_CLIENT (time this binary instead of building one).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

PAIRS=${PAIRS:-400}
WARMUP=${WARMUP:-30}
RSS_RUNS=${RSS_RUNS:-21}
BENCH_BUILD=${BENCH_BUILD:-build/bench-release}

scripts/deps.sh cmake ninja-build g++ gcc libc6-dev libasio-dev time

cmake --preset release -B "$BENCH_BUILD" >/dev/null
cmake --build "$BENCH_BUILD" >/dev/null
client=${TARN_CLIENT:-$root/$BENCH_BUILD/tarn-hosting}
client=$(realpath "$client")

work=$(mktemp -d "${TMPDIR:-/tmp}/tarn-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin" "$work/home/.tarn-hosting" "$work/home/.ssh"

cflags=(-O2 -Wall -Wextra)
gcc "${cflags[@]}" -static -o "$work/bin/ssh" bench/noop.c
gcc "${cflags[@]}" -o "$work/reference.built" bench/reference.c
gcc "${cflags[@]}" -o "$work/pairs" bench/pairs.c

printf 'benchuser\nbench-password\n' >"$work/home/.tarn-hosting/tarn-hosting.conf"
printf 'not a real key\n' >"$work/home/.ssh/tarn-hosting-eastmere"
chmod 600 "$work/home/.ssh/tarn-hosting-eastmere"
export HOME=$work/home
export PATH=$work/bin:/usr/bin:/bin

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

echo "machine: $(nproc) cores, $(uname -srm), load $(cut -d' ' -f1-3 /proc/loadavg)"
echo "client:  $client"
echo

# Both programs are timed as fresh copies, written just now: whether an
# executable's pages are in the page cache, and how they got there, alone
# moves the ratio by several per cent.
cp "$client" "$work/tarn-hosting"
cp "$work/reference.built" "$work/reference"
client=$work/tarn-hosting

echo "== start-up: tarn-hosting shell (A) against the reference (B), $PAIRS pairs after $WARMUP"
startup=$("$work/pairs" "$PAIRS" "$WARMUP" -- "$client" shell -- "$work/reference")
echo "$startup" | grep -v '^result'
read -r _ _ _ startup_ratio <<<"$(echo "$startup" | grep '^result')"
echo

echo "== peak RSS (/usr/bin/time -f %M, median of $RSS_RUNS runs each, alternating)"
: >"$work/rss-client"
: >"$work/rss-reference"
for ((i = 0; i < RSS_RUNS; i++)); do
  /usr/bin/time -f %M -a -o "$work/rss-client" "$client" shell </dev/null >/dev/null
  /usr/bin/time -f %M -a -o "$work/rss-reference" "$work/reference" </dev/null >/dev/null
done
rss_client=$(median <"$work/rss-client")
rss_reference=$(median <"$work/rss-reference")
rss_ratio=$(awk -v a="$rss_client" -v b="$rss_reference" 'BEGIN { printf "%.3f", a / b }')
echo "client ${rss_client} KiB, reference ${rss_reference} KiB, ratio $rss_ratio"
echo

verdict() { awk -v v="$1" -v t="$2" 'BEGIN { print (v <= t) ? "meets" : "MISSES" }'; }
echo "== summary"
printf 'start-up ratio  %s  (target <= 1.05: %s)\n' "$startup_ratio" "$(verdict "$startup_ratio" 1.05)"
printf 'peak RSS ratio  %s  (target <= 1.20: %s)\n' "$rss_ratio" "$(verdict "$rss_ratio" 1.20)"
