#!/usr/bin/env bash
# Why: a full file system and the rights of directories and files are the failures a
# user meets most; each must end in its message and code with the input untouched.
# A small tmpfs holds the input but not the result; read-only directories and an
# unreadable input are tried as a user without root's override of file rights. Rows
# that need what the machine does not give (mounting, another user) say so and are
# left out. Usage: robust_fs.test.sh PROGRAM
set -u
exe=$(realpath "$1")
source "$(dirname "$0")/robust/lib.sh"

make_source 200 >"$scratch/original"
result_of "$scratch/original" "$scratch/result"
skipped=0

# expect LABEL DIR RC CODE MESSAGE: the run in DIR ended with RC, its standard output
# in DIR/out; CODE and the line after the banner must be as given.
expect() {
  local label=$1 d=$2 rc=$3 code=$4 message=$5
  [ "$rc" -eq "$code" ] || fail "$label: exit $rc, not $code: $(tail -n +2 "$d/out")"
  [ "$(tail -n +2 "$d/out")" = "$message" ] || fail "$label: printed [$(tail -n +2 "$d/out")], not [$message]"
  [ -s "$d/err" ] && fail "$label: wrote to standard error"
  return 0
}

# --- a file system too small for the result
# Run inside a tmpfs of the given size: the input a.c is put there, the program run in
# it, and its exit code, output and files brought out to the directory $3.
inside_tmpfs='
  set -u
  mnt=$1 size=$2 keep=$3 exe=$4 original=$5
  mount -t tmpfs -o size=$size tmpfs "$mnt" 2>/dev/null || exit 99
  cp "$original" "$mnt/a.c"
  (cd "$mnt" && "$exe" a.c >"$keep/out" 2>"$keep/err"; echo $? >"$keep/rc")
  ls -A "$mnt" >"$keep/files"
  cp "$mnt/a.c" "$keep/a.c"
  [ -e "$mnt/a.bak" ] && cp "$mnt/a.bak" "$keep/a.bak"
  umount "$mnt"
'
tmpfs_row() {  # tmpfs_row LABEL SIZE
  local keep=$scratch/tmpfs-$2 mnt=$scratch/mnt-$2
  mkdir -p "$keep" "$mnt"
  if [ "$(id -u)" -eq 0 ] && bash -c "$inside_tmpfs" _ "$mnt" "$2" "$keep" "$exe" "$scratch/original"; then
    :
  elif unshare --user --map-root-user --mount bash -c "$inside_tmpfs" _ "$mnt" "$2" "$keep" "$exe" \
    "$scratch/original" 2>/dev/null; then
    :
  else
    echo "skipped: $1: no tmpfs can be mounted here"
    skipped=$((skipped + 1))
    return 1
  fi
}
if tmpfs_row "a tmpfs that holds the input but not the result" 256k; then
  k=$scratch/tmpfs-256k
  expect "full tmpfs" "$k" "$(cat "$k/rc")" 23 'Could not write QX.$$$, the temp output file'
  cmp -s "$k/a.c" "$scratch/original" || fail "full tmpfs: the input changed"
  [ "$(cat "$k/files")" = a.c ] || fail "full tmpfs: left behind: $(tr '\n' ' ' <"$k/files")"
fi
if tmpfs_row "a tmpfs with room for the result, the backup a link that takes none" 512k; then
  k=$scratch/tmpfs-512k
  expect "tmpfs with room" "$k" "$(cat "$k/rc")" 0 ''
  cmp -s "$k/a.c" "$scratch/result" || fail "tmpfs with room: the input is not the result"
  cmp -s "$k/a.bak" "$scratch/original" || fail "tmpfs with room: the backup is not the original"
fi

# --- rights, as a user that file rights apply to
as_user=()
if [ "$(id -u)" -ne 0 ]; then
  as_user=(env)
elif command -v setpriv >/dev/null && setpriv --reuid=65534 --regid=65534 --clear-groups true 2>/dev/null; then
  as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
fi
if [ ${#as_user[@]} -eq 0 ]; then
  echo "skipped: read-only directories and an unreadable input: no user without root's rights"
  skipped=$((skipped + 4))
else
  # The program is copied where that user can run it.
  mkdir "$scratch/bin"
  cp "$exe" "$scratch/bin/indro"
  chmod 755 "$scratch/bin" "$scratch/bin/indro"

  # rights_row LABEL CODE MESSAGE DIR WORDS...: runs as the user in DIR.
  rights_row() {
    local label=$1 code=$2 message=$3 d=$4 rc
    shift 4
    (cd "$d" && "${as_user[@]}" "$scratch/bin/indro" "$@" >"$scratch/out" 2>"$scratch/err")
    rc=$?
    expect "$label" "$scratch" "$rc" "$code" "$message"
  }
  user_dir() {
    mkdir -p "$1"
    cp "$scratch/original" "$1/a.c"
    [ "$(id -u)" -eq 0 ] && chown -R 65534:65534 "$1"
    return 0
  }

  d=$scratch/ro-cwd
  user_dir "$d"
  chmod 555 "$d"
  rights_row "a read-only current directory" 22 'Could not create QX.$$$, the temp output file' "$d" a.c
  cmp -s "$d/a.c" "$scratch/original" || fail "read-only directory: the input changed"
  [ "$(ls -A "$d")" = a.c ] || fail "read-only directory: files appeared: $(ls -A "$d")"

  d=$scratch/ro-input
  user_dir "$d/ro"
  [ "$(id -u)" -eq 0 ] && chown 65534:65534 "$d"
  chmod 555 "$d/ro"
  rights_row "the input in a read-only directory" 25 \
    'Could not make the backup ro/a.bak: Permission denied' "$d" ro/a.c
  cmp -s "$d/ro/a.c" "$scratch/original" || fail "input in a read-only directory: the input changed"
  [ "$(ls -A "$d/ro")" = a.c ] || fail "input in a read-only directory: files appeared: $(ls -A "$d/ro")"

  d=$scratch/unreadable
  user_dir "$d"
  chmod 000 "$d/a.c"
  rights_row "an unreadable input" 21 'File not found: a.c' "$d" a.c
  chmod 600 "$d/a.c"
  cmp -s "$d/a.c" "$scratch/original" || fail "unreadable input: the input changed"
  [ "$(ls -A "$d")" = a.c ] || fail "unreadable input: files appeared: $(ls -A "$d")"

  d=$scratch/private
  user_dir "$d"
  chmod 600 "$d/a.c"
  rights_row "a 0600 input" 0 '' "$d" a.c
  cmp -s "$d/a.c" "$scratch/result" || fail "0600 input: the input is not the result"
  [ "$(stat -c %a "$d/a.c")" = 600 ] || fail "0600 input: the result's mode is $(stat -c %a "$d/a.c")"
  [ "$(stat -c %a "$d/a.bak")" = 600 ] || fail "0600 input: the backup's mode is $(stat -c %a "$d/a.bak")"
fi

echo "robust_fs: $skipped rows skipped"
finish
