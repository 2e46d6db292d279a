# shellcheck shell=bash disable=SC2154,SC2016
# The Windows branch with the real Linux plink and rclone: the lists the
# client's builders make, for the stand-in host and its ed25519 key, run by
# windows-branch (tests/e2e/windows_branch.cpp) on the customer's side, the
# account signing in with its password.

# The fingerprint of the stand-in's own key, made when it started.
fingerprint=$(<"$REGION_HOST_DIR/host/fingerprint")
volumes=$remote_home/volumes

# sign_in_with PASSWORD: the account's password on the host, and the
# customer's stored credentials, are PASSWORD.
sign_in_with() {
  printf '%s\n' "$1" | "$REGION_HOST" password "$REGION_HOST_DIR" ||
    fail "cannot set the host's password"
  printf 'customer:%s\n' "$1" >"$scratch/token"
  input=$scratch/token client login
  [ "$status" -eq 0 ] || { fail "login ended with $status"; show stderr "$err"; }
}

# windows ARG...: the Windows branch, as `client` runs the client (no
# terminal, standard input from $input).
windows() {
  inside "$WINDOWS_BRANCH" "$host_name" "$fingerprint" "$@" \
    <"${input:-/dev/null}" >"$out" 2>"$err"
  status=$?
}

# windows_within SECONDS ARG...: windows, ended after SECONDS (status 124).
windows_within() {
  inside timeout "$1" "$WINDOWS_BRANCH" "$host_name" "$fingerprint" "${@:2}" \
    <"${input:-/dev/null}" >"$out" 2>"$err"
  status=$?
}

# windows_on_terminal ARG...: the same on a terminal, as client_on_terminal.
windows_on_terminal() {
  local command
  command=$(printf '%q ' "$WINDOWS_BRANCH" "$host_name" "$fingerprint" "$@")
  printf '%s' "${typed:-}" |
    inside script -q -E never -e -c "$command" /dev/null >"$screen" 2>"$err"
  status=$?
}

test_shell_gets_a_terminal_only_from_a_console() {
  sign_in_with customer
  windows shell 'tty; echo hello; exit 7'
  expect_status 7
  expect_text "$out" $'not a tty\nhello\n' "stdout of shell CMD without a console"
  expect_text "$err" "" "stderr of shell CMD without a console"

  windows_on_terminal shell 'tty; echo to-stderr >&2; exit 7'
  expect_status 7
  expect_in "$screen" $'/dev/pts/' "the remote command's terminal"
  expect_in "$screen" $'to-stderr\r\n' "the remote command's stderr on the terminal"
}

test_interactive_shell_on_a_console_and_from_a_pipe() {
  sign_in_with customer
  typed=$'echo $((6 * 7))\nexit 4\n' windows_on_terminal shell
  expect_status 4
  expect_in "$screen" "$prompt" "the account's prompt"
  expect_in "$screen" $'\r\n42\r\n' "the command's output"

  # Without a console plink is told -T: the shell gets no terminal and ends
  # at the end of its input, with the status of its last command, as ssh's
  # does on Linux. A timeout, should it wait for more instead.
  printf 'echo from-pipe\n(exit 3)\n' >"$scratch/commands"
  input=$scratch/commands windows_within 20 shell
  expect_status 3
  expect_text "$out" $'from-pipe\n' "the piped shell's output"
}

test_run_reaches_docker_only_with_a_console() {
  sign_in_with customer
  windows_on_terminal run web 'ls /no/such/dir'
  expect_status 2
  expect_calls "docker exec -it th-web-1 ls /no/such/dir"
  expect_text "$screen" $'ls: cannot access \'/no/such/dir\': No such file or directory\r\n' \
    "the terminal after run"

  # As with ssh -t on Unix: docker refuses -it without a terminal.
  : >"$calls"
  windows run web 'ls /'
  expect_status 1
  expect_calls "docker exec -it th-web-1 ls /"
  expect_text "$err" $'the input device is not a TTY\n' "docker's refusal"
}

test_deploy_and_update_and_their_status() {
  sign_in_with customer
  windows deploy
  expect_status 0
  expect_calls "deploy"
  expect_text "$out" $'Creating and updating all services in your config... done.\n' "stdout of deploy"

  : >"$calls"
  echo 100 >"$fail_dir/apt-get.upgrade"
  windows_on_terminal update
  expect_status 100
  expect_calls "sudo apt-get update" "apt-get update" "sudo apt-get upgrade -y" "apt-get upgrade -y"
  expect_in "$screen" $'apt-get: failing with status 100\r\n' "the failed step on the terminal"
}

test_wrong_password_and_wrong_host_key_are_refused() {
  sign_in_with right
  printf 'customer:wrong\n' >"$scratch/token"
  input=$scratch/token client login
  windows shell 'echo hello'
  expect_status 1
  expect_text "$out" "" "stdout with the wrong password"
  expect_in "$err" "Configured password was not accepted" "plink's refusal"
  expect_in <(sshd_log_since_start) "Failed password for customer" "the host's log"

  # The fingerprint of the host's other key, its ECDSA one: plink checks
  # the ed25519 key and refuses the host.
  local ecdsa
  ecdsa=$(ssh-keygen -q -l -E sha256 -f "$REGION_HOST_DIR/host/ssh_host_ecdsa_key.pub" |
    awk '{ print $2 }')
  sign_in_with right
  inside "$WINDOWS_BRANCH" "$host_name" "$ecdsa" shell 'echo hello' </dev/null >"$out" 2>"$err"
  status=$?
  expect_status 1
  expect_text "$out" "" "stdout with the ECDSA key's fingerprint"
  expect_in "$err" "Host key not in manually configured list" "plink's refusal of the host"
}

# The SFTP options and the remote path of the mount list, for lsd.
lsd_args() {
  local i
  for ((i = 0; i < ${#list[@]}; i++)); do
    case ${list[i]} in
      --sftp-*) printf '%s\0%s\0' "${list[i]}" "${list[i + 1]}" && i=$((i + 1)) ;;
      :sftp:*) printf '%s\0' "${list[i]}" ;;
    esac
  done
}

test_passwords_reach_plink_and_rclone_unchanged() {
  mkdir -p "$volumes/site"
  local password
  for password in 'two  spaces' $'q"uo\'te' '-leading-dash' '--' 'grüße €'; do
    sign_in_with "$password"
    windows shell 'echo signed-in'
    expect_status 0
    expect_text "$out" $'signed-in\n' "shell with the password [$password]"

    inside "$WINDOWS_BRANCH" --print "$host_name" "$fingerprint" mount "$scratch/mnt" \
      </dev/null >"$out" 2>"$err"
    mapfile -d '' list <"$out"
    # rclone obscure printed the password's obscured form.
    if ! [ "${#list[@]}" -eq 17 ] || [ "${list[13]}" != --sftp-pass ] || [ -z "${list[14]}" ]; then
      fail "the mount list for the password [$password]: ${list[*]}"
    fi
    mapfile -d '' args < <(lsd_args)
    inside rclone lsd "${args[@]}" >"$out" 2>"$err"
    status=$?
    expect_status 0
    expect_in "$out" " site" "lsd of the volumes with the password [$password]"
  done
}

# mount_in DIR: the whole mount list on DIR, as a session in the
# background; $session holds the process group to end it with.
mount_in() {
  mkdir -p "$1"
  inside setsid bash -c 'echo $$ >"$1"; shift; exec "$@"' mount "$scratch/session" \
    "$WINDOWS_BRANCH" "$host_name" "$fingerprint" mount "$1" </dev/null >"$out" 2>"$err" &
  mounting=$!
  local i
  for ((i = 0; i < 100; i++)); do
    inside mountpoint -q "$1" && return 0
    kill -0 "$mounting" 2>/dev/null || break
    sleep 0.1
  done
  fail "the mount did not come up"
  show stderr "$err"
  return 1
}

# end_mount: Ctrl+C, as the console gives it to the client and rclone alike.
end_mount() {
  inside kill -INT -- "-$(<"$scratch/session")"
  wait "$mounting"
}

test_mount_reads_writes_and_loses_nothing_at_its_end() {
  if ! [ -c /dev/fuse ] || ! [ -r /dev/fuse ] || ! [ -w /dev/fuse ]; then
    skip "FUSE cannot be had here: no usable /dev/fuse"
  fi
  command -v fusermount3 >/dev/null || skip "FUSE cannot be had here: no fusermount3 (fuse3)"
  sign_in_with 'open sesame'
  mkdir -p "$volumes/site"
  printf 'served\n' >"$volumes/site/index.html"
  chown -R --reference="$remote_home" "$volumes"
  local mnt=$scratch/mnt

  mount_in "$mnt" || return
  expect_text <(inside cat "$mnt/site/index.html") $'served\n' "a file read through the mount"
  inside bash -c 'printf "written\n" >"$1"' write "$mnt/site/new.txt"
  expect_text "$volumes/site/new.txt" $'written\n' "a file written comes back on the host"
  # The loss case: a file written just before the mount ends.
  inside bash -c 'printf "last words\n" >"$1"' write "$mnt/late.txt"
  end_mount
  inside mountpoint -q "$mnt" && fail "the drive is still mounted after Ctrl+C"
  expect_text "$volumes/late.txt" $'last words\n' "a file written as the mount ended"

  mount_in "$mnt" || return
  expect_text <(inside cat "$mnt/late.txt") $'last words\n' "the last file through the next mount"
  end_mount
}

# plink reads options after the host too: "-V" would print its version.
test_a_command_beginning_with_a_dash_is_never_an_option() {
  sign_in_with customer
  windows shell -V
  expect_status 127
  expect_text "$out" "" "stdout of shell -V"
  expect_in "$err" "-V: command not found" "the remote shell's answer"
}
