#!/usr/bin/env bash
# The client in a real console window: Xvfb gives Wine a display, wineconsole
# opens the window on it, xdotool types into it, and console_probe (started
# in that window, see console_probe.cpp) reads back what the console shows.
# Configured into the build folder.
#   console.sh start     Xvfb and a fresh Wine prefix of its own
#   console.sh stop      ends both
#   console.sh CASE      one case (the functions case_* below)
# From the environment: TARN_CLIENT_EXE, TARN_RECORDER_EXE and
# TARN_PROBE_EXE, the programs as Linux paths.
#
# The probe reads the screen through the console's own interface
# (ReadConsoleOutputCharacterW) from inside the console: no window contents
# are scraped and nothing attaches from outside, so what is checked is
# exactly what the console holds.
set -uo pipefail
# Characters, not bytes, in the typed texts.
export LC_ALL=C.UTF-8
dir=@TARN_CONSOLE_DIR@
wine_sh=@TARN_CONSOLE_WINE_SH@
prefix_drive_c=@TARN_CONSOLE_WINE_DIR@/prefix/drive_c
host=@TARN_REGION_HOST@
fingerprint=@TARN_HOST_KEY_FINGERPRINT@

# Generous: the machine may be loaded, and a console window takes a while.
patience=60

missing_tools() {
  local tool
  for tool in Xvfb xdotool xmodmap wineconsole; do
    command -v "$tool" >/dev/null || echo "$tool"
  done
}

case "${1:-}" in
  start)
    "$0" stop
    if [ -n "$(missing_tools)" ]; then
      echo "not started, missing: $(missing_tools)"
      exit 0
    fi
    mkdir -p "$dir"
    rm -f "$dir/display"
    # -displayfd: a free display, announced once the server takes clients.
    # Its streams go nowhere, so that it holds none of CTest's open.
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp \
      3>"$dir/display.new" </dev/null >/dev/null 2>&1 &
    echo $! >"$dir/xvfb.pid"
    for ((i = 0; i < patience * 10; i++)); do
      [ -s "$dir/display.new" ] && break
      sleep 0.1
    done
    [ -s "$dir/display.new" ] || { echo "Xvfb did not start" >&2; exit 1; }
    mv "$dir/display.new" "$dir/display"
    # The keys that the typing cases may bind (see bind_keys): free ones
    # that Wine reads, past the first (8) and below 128 (keys above it gave
    # nothing in the console when tried).
    DISPLAY=:$(<"$dir/display") xmodmap -pke |
      awk '$4 == "" && $2 > 8 && $2 < 128 { print $2 }' >"$dir/free-keys"
    DISPLAY=:$(<"$dir/display") "$wine_sh" start
    exit
    ;;
  stop)
    "$wine_sh" stop
    if [ -s "$dir/xvfb.pid" ]; then
      kill "$(<"$dir/xvfb.pid")" 2>/dev/null || true
      rm -f "$dir/xvfb.pid" "$dir/display"
    fi
    exit 0
    ;;
  "")
    echo "usage: $0 start|stop|CASE" >&2
    exit 2
    ;;
esac

if [ -n "$(missing_tools)" ]; then
  echo "skipped: no console window can be opened here, missing: $(missing_tools)"
  exit 77
fi
[ -s "$dir/display" ] || { echo "FAIL: the display was not started" >&2; exit 1; }
DISPLAY=:$(<"$dir/display")
export DISPLAY

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
show() {
  echo "--- $1"
  cat -A "$2" | head -n 40
}

# A Linux path as Wine shows it, on drive Z:.
winpath() {
  local path=Z:$1
  printf '%s' "${path//\//\\}"
}

# new_case NAME: the folders of one case, made afresh: $home (as Linux and
# Windows paths), $bin with the recording stand-ins, $out for the probe.
new_case() {
  work=$dir/cases/$1
  rm -rf "$work"
  mkdir -p "$work/home" "$work/bin" "$work/out"
  home=$work/home
  home_win=$(winpath "$home")
  bin=$work/bin
  bin_win=$(winpath "$bin")
  local program
  for program in plink scp rclone winget explorer; do
    cp "$TARN_RECORDER_EXE" "$bin/$program.exe"
  done
  title=tarn-console-$1
}

# launch ARGS...: the client with ARGS in a console window of its own,
# in the background.
launch() {
  rm -f "$work/out/screen" "$work/out/status"
  "$wine_sh" wineconsole "$(winpath "$TARN_PROBE_EXE")" "$(winpath "$work/out")" "$title" \
    "$home_win" "$bin_win" "$(winpath "$TARN_CLIENT_EXE")" "$@" >"$work/wine.log" 2>&1 &
  launched=$!
}

# wait_for WHAT COMMAND...: polls COMMAND until it succeeds.
wait_for() {
  local what=$1 i
  shift
  for ((i = 0; i < patience * 10; i++)); do
    "$@" && return 0
    sleep 0.1
  done
  fail "gave up waiting for $what"
  return 1
}

# Rows of the window's width run on into the next row: joined, the screen
# shows a long line whole.
screen_has() { [ -f "$work/out/screen" ] && tr -d '\n' <"$work/out/screen" | grep -qF -- "$1"; }
screen_is() { [ -f "$work/out/screen" ] && cmp -s "$work/out/screen" <(printf '%s' "$1"); }
calls_have() { [ -f "$bin/calls.log" ] && grep -qF -- "$1" "$bin/calls.log"; }
ended() { [ -s "$work/out/status" ]; }

# finish: waits for the client's end; $status is its exit status.
finish() {
  wait_for "the client to end" ended || { show screen "$work/out/screen"; return 1; }
  status=$(<"$work/out/status")
  wait "$launched" || true
}

window() { xdotool search --name "^$title\$" 2>/dev/null | head -n 1; }

# type_keys TEXT: types TEXT, then Return, into the case's window.
type_keys() {
  local id
  id=$(window)
  if ! { xdotool windowfocus --sync "$id" && xdotool type --delay 40 -- "$1" &&
    xdotool key Return; }; then
    fail "xdotool could not type into the window"
  fi
}

key() {
  local id
  id=$(window)
  if ! { xdotool windowfocus --sync "$id" && xdotool key "$1"; }; then
    fail "xdotool could not press $1"
  fi
}

expect_status() {
  [ "$status" = "$1" ] || fail "exit status $status, expected $1"
}

# The prompt, as the console shows it while the client waits for the token
# (the cursor on the empty line after it).
prompt_screen=$'\nLOGIN REQUIRED\nPlease provide your tarn-hosting access token:\n\n'

# bind_keys TEXT: a key of its own for each character of TEXT beyond ASCII,
# bound before the console window opens. xdotool would otherwise rebind one
# spare key for each such character as it types, and Wine, which looks a
# key up in the keyboard map as it is when the event is handled, now and
# then reads a character under the binding of the one before or after it.
bind_keys() {
  local text=$1 i c seen='' bindings=() free
  mapfile -t free <"$dir/free-keys"
  for ((i = 0; i < ${#text}; i++)); do
    c=${text:i:1}
    [[ $c == [[:ascii:]] || $seen == *"$c"* ]] && continue
    seen+=$c
    [ ${#free[@]} -gt $((${#bindings[@]} / 2)) ] || { fail "no free key for $c"; return 1; }
    bindings+=(-e "keycode ${free[${#bindings[@]} / 2]} = $(printf 'U%04X' "'$c")")
  done
  [ ${#bindings[@]} -eq 0 ] || xmodmap "${bindings[@]}"
}

# login_typed TOKEN USER PASSWORD: TOKEN typed at the prompt is stored as
# the two lines USER and PASSWORD, in UTF-8.
login_typed() {
  bind_keys "$1" || return
  launch login
  wait_for "the prompt" screen_has "access token:" || { show screen "$work/out/screen"; return; }
  screen_is "$prompt_screen" || {
    fail "the prompt on the screen"
    show screen "$work/out/screen"
  }
  type_keys "$1"
  finish || return
  expect_status 0
  if ! cmp -s "$home/.tarn-hosting/tarn-hosting.conf" <(printf '%s\n%s\n' "$2" "$3"); then
    fail "the credentials stored from the typed token [$1]"
    show screen "$work/out/screen"
    [ -f "$home/.tarn-hosting/tarn-hosting.conf" ] &&
      od -c "$home/.tarn-hosting/tarn-hosting.conf" | head
  fi
  rm -rf "$home/.tarn-hosting" "$bin/calls.log"
}

case_typed_tokens() {
  new_case typed_tokens
  login_typed 'Bob:s3cret' Bob s3cret
  login_typed 'Zoë:pässwörd €' Zoë 'pässwörd €'
  # Xvfb's keyboard leaves four such keys free: four characters at most.
  login_typed '王明:密 码' 王明 '密 码'
}

# A character beyond the Basic Multilingual Plane is two UTF-16 units. The
# Wine console window makes one input event of a key press and keeps only
# the first unit of what the key gives (its FIXME: "should generate two
# events"), so an emoji typed there never reaches a program whole.
case_typed_emoji() {
  new_case typed_emoji
  bind_keys 'Zoë😀' || return
  launch login
  wait_for "the prompt" screen_has "access token:" || return
  type_keys 'Zoë😀:pw'
  finish || return
  if ! screen_has 'Zoë😀:pw'; then
    echo "skipped: the Wine console did not take the typed emoji whole (it echoed:" \
      "$(sed -n 4p "$work/out/screen" | od -An -tx1 | tr -s ' \n' ' '))"
    exit 77
  fi
  expect_status 0
  cmp -s "$home/.tarn-hosting/tarn-hosting.conf" <(printf 'Zoë😀\npw\n') ||
    fail "the credentials stored from a typed emoji"
}

# A fatal error that quotes a path beyond ASCII, written to the console.
case_fatal_error_text() {
  new_case fatal_error_text
  home="$prefix_drive_c/users/Zoë €"
  home_win='C:\users\Zoë €'
  bin=$home/bin
  bin_win='C:\users\Zoë €\bin'
  mkdir -p "$home/.tarn-hosting" "$bin"
  printf 'Zoë\npw\n' >"$home/.tarn-hosting/tarn-hosting.conf"
  printf '@echo off\r\n' >"$bin/plink.bat"
  launch shell
  finish || return
  expect_status 101
  local line='error: Error running command: refusing to run a batch file: C:\users\Zoë €\bin\plink.bat'
  screen_has "$line" || { fail "the error on the screen"; show screen "$work/out/screen"; }
}

# shell with the console as its input: plink is asked for a terminal.
case_shell_gets_a_terminal() {
  new_case shell_gets_a_terminal
  mkdir -p "$home/.tarn-hosting"
  printf 'Bob\npw\n' >"$home/.tarn-hosting/tarn-hosting.conf"
  printf '5' >"$bin/plink.exit"
  launch shell
  finish || return
  expect_status 5
  local expected
  expected=$(printf '| %s\n' -batch -P 20022 -hostkey "$fingerprint" -ssh "$host" -pw pw -l Bob -t)
  cmp -s "$bin/calls.log" <(printf '> plink\n%s\n< plink 5\n' "$expected") ||
    { fail "plink's list with a console"; show calls "$bin/calls.log"; }
}

# Ctrl+C typed while plink runs is plink's: the client waits for it and
# ends with its status.
case_interrupt_during_plink() {
  new_case interrupt_during_plink
  mkdir -p "$home/.tarn-hosting"
  printf 'Bob\npw\n' >"$home/.tarn-hosting/tarn-hosting.conf"
  printf '30000' >"$bin/plink.sleep"
  printf '42' >"$bin/plink.interrupt-exit"
  launch shell top
  wait_for "plink to start" calls_have "| top" || return
  key ctrl+c
  finish || return
  expect_status 42
  # The stand-in takes a second to end after Ctrl+C; the client waited.
  if ! { calls_have '| interrupted' && calls_have '< plink 42'; }; then
    fail "plink had not ended when the client did"
    show calls "$bin/calls.log"
  fi
}

# Ctrl+C typed at the prompt ends the client: STATUS_CONTROL_C_EXIT on
# Windows, 0 under Wine. Nothing is stored and nothing is installed.
case_interrupt_at_the_prompt() {
  new_case interrupt_at_the_prompt
  launch login
  wait_for "the prompt" screen_has "access token:" || return
  key ctrl+c
  finish || return
  [ "$status" = 0 ] || [ "$status" = 3221225786 ] || fail "exit status $status after Ctrl+C"
  [ -e "$home/.tarn-hosting" ] && fail "something was stored"
  [ -e "$bin/calls.log" ] && { fail "a program was started"; show calls "$bin/calls.log"; }
}

# Ctrl+Z at the start of a line is how a console ends input: the token is
# empty, login refuses it, and what follows on that line is no token of the
# client's; it is left to the console's next reader.
case_ctrl_z_ends_the_token() {
  new_case ctrl_z_ends_the_token
  export TARN_PROBE_REST=1
  launch login
  wait_for "the prompt" screen_has "access token:" || return
  key ctrl+z
  type_keys 'Bob:pw'
  finish || return
  expect_status 1
  screen_has 'ERROR: Invalid access token' || { fail "the error on the screen"; show screen "$work/out/screen"; }
  [ -e "$home/.tarn-hosting" ] && fail "something was stored"
  [ -e "$bin/calls.log" ] && { fail "a program was started"; show calls "$bin/calls.log"; }
  cmp -s "$work/out/rest" <(printf 'Bob:pw\r\n') ||
    { fail "the rest of the line was not left to the console"; show rest "$work/out/rest"; }
}

"case_$1"
[ "$failures" -eq 0 ]
