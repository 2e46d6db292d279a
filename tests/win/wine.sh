#!/usr/bin/env bash
# The Wine prefix of the Windows tests (configured into the build folder).
#   wine.sh start              a fresh prefix, with its server running
#   wine.sh stop               ends the prefix's server; the prefix stays
#   wine.sh PROGRAM ARGS...    runs a Windows program in the prefix
#
# The wine server is started with all its streams on /dev/null, and so are
# the helper processes that wineboot starts: otherwise they inherit the
# caller's pipes (CTest's, or those of the listing of tests) and keep them
# open after the program has ended.
set -euo pipefail
dir=@TARN_WINE_DIR@
wine=@CMAKE_CROSSCOMPILING_EMULATOR@
export WINEPREFIX=$dir/prefix HOME=$dir/home WINEDEBUG=-all
export WINEDLLOVERRIDES='mscoree,mshtml=;winemenubuilder.exe=d'

quiet() { "$@" </dev/null >/dev/null 2>&1; }

# Starts the prefix's server, which lingers $1 seconds after its last
# program (0: until stopped), and the helpers, making the prefix if need be.
serve() {
  mkdir -p "$WINEPREFIX" "$HOME"
  quiet wineserver -p"$1" || true  # one may be running already
  quiet "$wine" wineboot --init
}

case "${1:-}" in
  start)
    # A server left by the listing of tests, or by an interrupted run,
    # must not keep the old prefix's files open.
    quiet wineserver -k || true
    quiet wineserver -w || true
    # A prefix that the listing has just made has run nothing else.
    if [ -e "$dir/unused" ]; then
      rm -f "$dir/unused"
    else
      rm -rf "$WINEPREFIX" "$HOME"
    fi
    rm -f "$dir/running"
    serve 0
    touch "$dir/running"
    ;;
  stop)
    rm -f "$dir/running"
    quiet wineserver -k || true
    ;;
  "")
    echo "usage: $0 start|stop|PROGRAM ARGS..." >&2
    exit 2
    ;;
  *)
    # Outside a run (listing the tests), a server of its own that ends
    # soon after.
    if [ ! -e "$dir/running" ]; then
      made=no
      [ -d "$WINEPREFIX" ] || made=yes
      serve 10
      [ $made = no ] || touch "$dir/unused"
    fi
    # Helpers that Wine starts on demand while the program runs (the desktop
    # process for a console, for one) outlive it by many seconds, holding
    # whatever streams they inherited. So the program writes into files,
    # passed on once it has ended, or when the run is stopped.
    out=$(mktemp) err=$(mktemp)
    pass_on() { cat "$out"; cat "$err" >&2; rm -f "$out" "$err"; }
    trap 'pass_on; exit 143' TERM INT
    status=0
    "$wine" "$@" </dev/null >"$out" 2>"$err" || status=$?
    pass_on
    exit $status
    ;;
esac
