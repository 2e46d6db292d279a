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

# mount_list FOLDER: the mount list, as windows-branch --print writes it
# (rclone and its arguments), into the array list; $config is the rclone
# configuration file it names.
mount_list() {
  inside "$WINDOWS_BRANCH" --print "$host_name" "$fingerprint" mount "$1" \
    </dev/null >"$out" 2>"$err"
  status=$?
  mapfile -d '' list <"$out"
  config=
  local i
  for ((i = 0; i < ${#list[@]}; i++)); do
    [ "${list[i]}" != --config ] || config=${list[i + 1]}
  done
}

test_passwords_reach_plink_and_rclone_unchanged() {
  mkdir -p "$volumes/site"
  local password
  # The last two hold what rclone's configuration format reads as a quote
  # or as another key's value: the obscured text carries neither.
  for password in 'two  spaces' $'q"uo\'te' '-leading-dash' '--' 'grüße €' \
    '`"""x' '%(user)s'; do
    sign_in_with "$password"
    windows shell 'echo signed-in'
    expect_status 0
    expect_text "$out" $'signed-in\n' "shell with the password [$password]"

    mount_list "$scratch/mnt"
    expect_status 0
    if [ "${#list[@]}" -ne 11 ] || [ "${list[9]}" != tarn-hosting:/home/customer/volumes ] ||
      [ -z "$config" ]; then
      fail "the mount list for the password [$password]: ${list[*]}"
      continue
    fi
    expect_text <(stat -c %a "$config") $'600\n' "the mode of rclone.conf"
    inside rclone --config "$config" lsd "${list[9]}" >"$out" 2>"$err"
    status=$?
    expect_status 0
    expect_in "$out" " site" "lsd of the volumes with the password [$password]"
  done
}

# user_in CONFIG REMOTE: the user of REMOTE as rclone reads it from CONFIG.
user_in() {
  inside rclone --config "$1" config dump 2>/dev/null |
    python3 -c 'import json, sys; sys.stdout.write(json.load(sys.stdin)[sys.argv[1]]["user"])' \
      "$2" 2>/dev/null
}

# Usernames at the edge of what rclone's configuration format holds as it
# stands: those the client writes into rclone.conf come back from rclone
# unchanged, and the others are refused like an invalid credentials file
# before anything is started. The refused ones are shown to need it: written
# as they stand, rclone reads another name or no file at all.
test_usernames_at_the_edge_of_rclone_configuration() {
  local name got kept refused
  kept=("#a;b" "'a'" '"a"' 'a"""' 'a`' 'a%(b' 'a%()s' $'a\xc2\xa0ü')
  refused=('`a`' '"""a"""' 'a%(type)s')
  mkdir -p "$home/.tarn-hosting"
  for name in "${kept[@]}" "${refused[@]}"; do
    printf '%s\npw\n' "$name" >"$home/.tarn-hosting/tarn-hosting.conf"
    rm -f "$home/.tarn-hosting/rclone.conf"
    mount_list "$scratch/mnt"
    if [[ " ${refused[*]} " == *" $name "* ]]; then
      expect_status 101
      expect_text "$out" $'Config file is invalid. Try running `tarn-hosting login` again.\n' \
        "stdout for the username [$name]"
      expect_text "$err" $'error: explicit panic\n' "stderr for the username [$name]"
      expect_absent "$home/.tarn-hosting/rclone.conf" "no configuration for [$name]"
      printf '[r]\ntype = sftp\nuser = %s\n' "$name" >"$scratch/raw.conf"
      got=$(user_in "$scratch/raw.conf" r)
      [ "$got" != "$name" ] || fail "rclone reads the refused username [$name] unchanged"
    else
      expect_status 0
      got=$(user_in "$config" tarn-hosting)
      [ "$got" = "$name" ] || fail "rclone reads the username [$name] as [$got]"
    fi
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

# within SECONDS CMD...: CMD succeeds within SECONDS (tried every 0.2 s).
within() {
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.2
  done
}

usable_fuse() {
  if ! [ -c /dev/fuse ] || ! [ -r /dev/fuse ] || ! [ -w /dev/fuse ]; then
    skip "FUSE cannot be had here: no usable /dev/fuse"
  fi
  command -v fusermount3 >/dev/null || skip "FUSE cannot be had here: no fusermount3 (fuse3)"
}

# The everyday operations of the programs a customer uses on the drive, run
# in the folder given: files copied in and over, a file renamed over
# another, an archive unpacked, files edited in place (ed, vim, sed -i),
# appended to and rewritten in the middle, a database and a repository.
everyday_operations() {
  set -e
  cd "$1"
  cp "$2/in.bin" copied.bin
  cp "$2/in.bin" over.bin
  printf 'renamed\n' >.renamed.tmp
  mv .renamed.tmp renamed.txt
  tar -xf "$2/tree.tar"
  printf '2c\nED\n.\nw\nq\n' | ed -s edited.txt
  vim.tiny -u NONE -i NONE -N -es -c 'normal! GoVIM' -c wq vimmed.txt
  sed -i 's/three/SED/' sedded.txt
  echo appended >>appended.txt
  python3 -c 'f = open("middle.bin", "r+b"); f.seek(3); f.write(b"MID"); f.close()'
  sqlite3 data.db 'create table t(n); insert into t values (1), (2);'
  sqlite3 data.db 'insert into t values (3);'
  export GIT_AUTHOR_NAME=c GIT_AUTHOR_EMAIL=c@example GIT_AUTHOR_DATE='2026-01-01T00:00:00Z'
  export GIT_COMMITTER_NAME=c GIT_COMMITTER_EMAIL=c@example GIT_COMMITTER_DATE=$GIT_AUTHOR_DATE
  git init -q -b main repo
  printf 'first\n' >repo/f
  git -C repo add f
  git -C repo commit -q -m first
  printf 'second\n' >>repo/f
  git -C repo commit -q -a -m second
}

# The files the operations leave, compared byte for byte.
everyday_files=(copied.bin over.bin renamed.txt tree/a tree/sub/b edited.txt vimmed.txt
  sedded.txt appended.txt middle.bin data.db repo/f repo/.git/logs/HEAD repo/.git/refs/heads/main)

# same_tree A B: every file of everyday_files is the same in A and B.
same_tree() {
  local file
  for file in "${everyday_files[@]}"; do
    cmp -s "$1/$file" "$2/$file" || return 1
  done
}

test_every_program_works_on_the_drive() {
  usable_fuse
  local program
  for program in ed vim.tiny python3 sqlite3 git; do
    command -v "$program" >/dev/null || skip "no $program here (scripts/deps.sh sqlite3 ed vim-tiny)"
  done
  sign_in_with 'open sesame'
  local mnt=$scratch/mnt reference=$scratch/reference inputs=$scratch/inputs dir
  mkdir -p "$inputs/tree/sub" "$reference"
  head -c 300000 /dev/urandom >"$inputs/in.bin"
  printf 'a\n' >"$inputs/tree/a" && printf 'b\n' >"$inputs/tree/sub/b"
  tar -cf "$inputs/tree.tar" -C "$inputs" tree
  # The files the operations find already there, on the host and locally.
  for dir in "$volumes" "$reference"; do
    printf 'old\n' >"$dir/over.bin"
    printf 'old\n' >"$dir/renamed.txt"
    printf 'one\ntwo\nthree\n' | tee "$dir/edited.txt" "$dir/vimmed.txt" >"$dir/sedded.txt"
    printf 'first\n' >"$dir/appended.txt"
    printf '0123456789\n' >"$dir/middle.bin"
  done
  chown -R --reference="$remote_home" "$volumes"
  inside bash -c "$(declare -f everyday_operations); everyday_operations \"\$@\"" ops \
    "$reference" "$inputs" || fail "the operations failed on a local folder"

  mount_in "$mnt" || return
  inside bash -c "$(declare -f everyday_operations); everyday_operations \"\$@\"" ops \
    "$mnt" "$inputs" >"$out" 2>"$err" || { fail "the operations failed on the drive"; show stderr "$err"; }

  # The password is in no process's command line, rclone's included.
  local session pid obscured found=""
  session=$(<"$scratch/session")
  obscured=$(sed -n 's/^pass = //p' "$home/.tarn-hosting/rclone.conf")
  [ -n "$obscured" ] || fail "no obscured password in rclone.conf"
  for pid in $(inside pgrep -g "$session"); do
    inside cat "/proc/$pid/cmdline" >"$scratch/cmdline" 2>/dev/null || continue
    grep -qaF -- '--config' "$scratch/cmdline" && found=yes
    ! grep -qaF 'open sesame' "$scratch/cmdline" || fail "the password in the command line of $pid"
    ! grep -qaF -- "$obscured" "$scratch/cmdline" ||
      fail "the obscured password in the command line of $pid"
  done
  [ -n "$found" ] || fail "no rclone mount in the session to look at"

  within 20 same_tree "$reference" "$volumes" || {
    fail "the host does not hold what the operations wrote"
    for file in "${everyday_files[@]}"; do
      cmp -s "$reference/$file" "$volumes/$file" || echo "differs: $file"
    done
  }
  git -c safe.directory='*' -C "$volumes/repo" fsck --strict >"$out" 2>&1 ||
    { fail "git fsck of the repository on the host"; show output "$out"; }
  end_mount
}

# A file closed half a second before Ctrl+C ends the mount waits in rclone's
# write cache; the next mount, with a fresh obscured password, uploads it.
test_a_file_pending_at_the_end_reaches_the_host_with_the_next_mount() {
  usable_fuse
  sign_in_with 'open sesame'
  chown -R --reference="$remote_home" "$volumes"
  rm -f "$volumes/late.txt"
  local mnt=$scratch/mnt first
  mount_in "$mnt" || return
  first=$(<"$home/.tarn-hosting/rclone.conf")
  inside bash -c 'printf "last words\n" >"$1"' write "$mnt/late.txt"
  sleep 0.5
  end_mount
  inside mountpoint -q "$mnt" && fail "the drive is still mounted after Ctrl+C"
  [ ! -e "$volumes/late.txt" ] || fail "late.txt reached the host before the mount ended"

  mount_in "$mnt" || return
  [ "$(<"$home/.tarn-hosting/rclone.conf")" != "$first" ] ||
    fail "the second mount had the same obscured password"
  printf 'last words\n' >"$scratch/late.txt"
  within 15 cmp -s "$scratch/late.txt" "$volumes/late.txt" ||
    fail "late.txt did not reach the host with the next mount"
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
