# shellcheck shell=bash disable=SC2154
# upload and download: the files land on the other side byte for byte.

test_upload_of_a_name_with_spaces() {
  login_as customer
  printf 'notes\nwith two lines\n' >"my notes.txt"
  client upload "my notes.txt"
  expect_status 0
  expect_text "$out" "" "stdout of upload"
  expect_text "$err" "" "stderr of upload"
  expect_same "my notes.txt" "$remote_home/my notes.txt" "the uploaded file"
}

test_upload_of_a_binary_file_of_a_few_mib() {
  login_as customer
  head -c $((3 * 1024 * 1024 + 17)) /dev/urandom >blob.bin
  client upload blob.bin
  expect_status 0
  expect_text "$out" "" "stdout of upload"
  expect_text "$err" "" "stderr of upload"
  expect_same blob.bin "$remote_home/blob.bin" "the uploaded file"
}

test_download_lands_in_home_whatever_the_directory() {
  login_as customer
  mkdir -p "$remote_home/logs" elsewhere
  printf 'first\r\nsecond\n\0\377 last' >"$remote_home/logs/app.log"
  rm -f "$home/app.log"
  cd elsewhere || exit 1
  client download logs/app.log
  expect_status 0
  expect_text "$out" "" "stdout of download"
  expect_text "$err" "" "stderr of download"
  expect_same "$remote_home/logs/app.log" "$home/app.log" "the downloaded file"
  expect_absent app.log "the current directory"
}

# A "[" makes scp read the target as a bracketed address and copy into a
# local file; a colon moves the host. Such user names are refused on both
# sides of the credentials file, and nothing is copied anywhere.
test_a_user_name_scp_would_misread_is_refused() {
  printf '[customer:\n' >"$scratch/token"
  input=$scratch/token client login
  expect_status 1
  expect_text "$err" $'ERROR: Invalid access token\n' "login's refusal"

  mkdir work && cd work || return
  printf 'data\n' >f.txt
  local first_line
  for first_line in '[customer' 'customer@[x' 'evil.example:x'; do
    login_as customer
    printf '%s\n\n' "$first_line" >"$home/.tarn-hosting/tarn-hosting.conf"
    client upload f.txt
    expect_status 101
    expect_text "$out" $'Config file is invalid. Try running `tarn-hosting login` again.\n' \
      "stdout of upload with the user [$first_line]"
    expect_text <(ls -A) $'f.txt\n' "the current directory after upload with the user [$first_line]"
  done
  login_as customer
}
