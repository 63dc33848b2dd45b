#!/usr/bin/env bash
# Why: a failing disk, a full file system or a refused permission at any step must never
# cost the user the input. Every file call the program makes is made to fail in turn
# (the k-th read, write, open, close, fsync, link, rename, unlink, stat, flock, the calls
# that read and set extended attributes, the early write-back ... with EIO, ENOSPC and
# EACCES, and more where a call has more ways to fail), and the process is killed before
# and after each of them; after every run the input holds its original bytes (a failure
# code and a message) or the complete result (exit 0, the original in the backup), and
# its name shows the input's ACL and attributes. Usage: robust_faults.test.sh PROGRAM
set -u
exe=$(realpath "$1")
source "$(dirname "$0")/robust/lib.sh"
build_shim

# Each scenario is a directory template: a.c, maybe an earlier a.bak, and what else
# the run must leave alone. Where the file system has them, a.c carries an ACL entry
# and a user attribute, which the input's name must show whatever the run did.
#   plain:   an input of three blocks, an earlier backup
#   guarded: an input of mode 0600, no backup, QX.$$$ planted as a link to a victim
#   long:    an input of 10 MB, long enough for the write-back to be started early
make_source 150 >"$scratch/original"
printf 'earlier backup\n' >"$scratch/earlier"
printf 'victim: must stay as it is\n' >"$scratch/victim.orig"
result_of "$scratch/original" "$scratch/result"

# With attributes, want.SCENARIO holds a.c's ACL and user attribute as getfattr dumps
# them, which setfattr --restore gives the fresh a.c in one step.
with_attrs=
if command -v setfattr >/dev/null && command -v getfattr >/dev/null && command -v setfacl >/dev/null; then
  for scenario in plain guarded long; do
    mkdir "$scratch/probe" && printf 'x\n' >"$scratch/probe/a.c" && chmod 600 "$scratch/probe/a.c"
    # An entry that grants nothing keeps a 0600 input at 0600.
    if [ $scenario = guarded ]; then entry=u:nobody:-; else entry=u:nobody:r; fi
    (cd "$scratch/probe" && setfacl -m $entry a.c && setfattr -n user.note -v $scenario a.c &&
      getfattr -d -m - a.c >"$scratch/want.$scenario") 2>/dev/null && with_attrs=1
    rm -rf "$scratch/probe"
  done
fi
[ -n "$with_attrs" ] ||
  echo "note: no ACLs or user attributes here (or no setfacl, setfattr, getfattr): the inputs carry none"

setup() {  # setup SCENARIO DIR
  rm -rf "$2" && mkdir "$2"
  if [ "$1" = long ]; then
    cp "$scratch/long" "$2/a.c"
  else
    cp "$scratch/original" "$2/a.c"
  fi
  case $1 in
    plain | long) cp "$scratch/earlier" "$2/a.bak" ;;
    guarded)
      chmod 600 "$2/a.c"
      cp "$scratch/victim.orig" "$2/victim"
      ln -s victim "$2/QX.\$\$\$"
      ;;
  esac
  [ -z "$with_attrs" ] || (cd "$2" && setfattr --restore="$scratch/want.$1")
}

runs=0
# one SCENARIO FAULTS LABEL: a run under the faults, checked.
one() {
  local scenario=$1 faults=$2 label="$1 $2" d=$scratch/run rc earlier=""
  setup "$scenario" "$d"
  [ "$scenario" = plain ] && earlier=$scratch/earlier
  [ "$scenario" = long ] && earlier=$scratch/earlier
  quiet "$d" "$d/out" "$d/err" env INDRO_FAULTS="$faults" INDRO_CREATES="$d/creates" LD_PRELOAD="$shim" "$exe" a.c
  rc=$?
  runs=$((runs + 1))
  stdout_may_fail=
  [[ $faults == *write:* ]] && stdout_may_fail=1
  if [ "$scenario" = long ]; then
    check_run "$d" "$rc" "$label" "$scratch/long" "$scratch/long.result" "$earlier"
  else
    check_run "$d" "$rc" "$label" "$scratch/original" "$scratch/result" "$earlier"
  fi
  if [ -n "$with_attrs" ]; then
    local want got
    want=$(<"$scratch/want.$scenario")
    got=$(cd "$d" && getfattr -d -m - a.c 2>/dev/null)
    [ "$got" = "$want" ] || fail "$label: exit $rc, the input's name shows the attributes [$got]"
    if [ "$rc" -eq 0 ]; then
      got=$(cd "$d" && getfattr -d -m - a.bak 2>/dev/null)
      [ "$got" = "${want/a.c/a.bak}" ] || fail "$label: exit 0, the backup's attributes are [$got]"
    fi
  fi
  if [ "$rc" -ne 0 ] && [ "$rc" -ne 137 ] && [ "$(wc -l <"$d/out")" -lt 2 ] && [ -z "$stdout_may_fail" ]; then
    fail "$label: exit $rc without a message"
  fi
  if [ "$scenario" = guarded ]; then
    cmp -s "$d/victim" "$scratch/victim.orig" || fail "$label: the planted link's target was written"
    [ "$(stat -c %a "$d/a.c")" = 600 ] || fail "$label: the input's mode is now $(stat -c %a "$d/a.c")"
    if [ -e "$d/a.bak" ] && [ "$(stat -c %a "$d/a.bak")" != 600 ]; then
      fail "$label: the backup's mode is $(stat -c %a "$d/a.bak")"
    fi
    if [ -e "$d/creates" ] && grep -v '^0[0-7]00 ' "$d/creates" | grep -q .; then
      fail "$label: a file was created readable by others: $(grep -v '^0[0-7]00 ' "$d/creates" | head -1)"
    fi
  fi
}

# The calls a clean run makes in a scenario, as "name count" lines.
calls_of() {  # calls_of SCENARIO [FAULTS]
  local d=$scratch/count
  setup "$1" "$d"
  (cd "$d" && INDRO_FAULTS=${2:-} INDRO_COUNTS=$d/counts LD_PRELOAD=$shim "$exe" a.c >/dev/null 2>&1)
  cat "$d/counts"
}

# The ways each call fails, beyond EIO, ENOSPC and EACCES.
more_ways() {
  case $1 in
    read) echo EINTR ;;
    write) echo EINTR EDQUOT EFBIG short ;;
    link | linkat) echo EPERM EXDEV EMLINK EEXIST ;;
    rename | renameat | renameat2) echo EXDEV EROFS ;;
    open | openat) echo EEXIST ELOOP EROFS ;;
    flock) echo EINTR ENOLCK ;;
    fgetxattr) echo ERANGE ;;
    fsetxattr) echo ENOTSUP EPERM ;;
  esac
}

for scenario in plain guarded; do
  calls=$(calls_of $scenario)
  [ -n "$calls" ] || { fail "$scenario: the shim saw no calls"; continue; }
  while read -r name count; do
    for ((k = 1; k <= count; k++)); do
      for way in EIO ENOSPC EACCES $(more_ways "$name"); do
        one $scenario "$name:$k:$way"
      done
      one $scenario "$name:$k:kill"
      one $scenario "$name:$k:killafter"
    done
  done <<<"$calls"
done

# A long input: its text is written by a thread of its own, which starts the early
# write-back; each of its writes, each write-back and the final sync fail in turn, and
# the process is killed around each of them. Where the thread can not be started, the
# text is written all the same.
for ((i = 0; i < 64; i++)); do cat "$scratch/original"; done >"$scratch/long"
result_of "$scratch/long" "$scratch/long.result"
calls=$(calls_of long | grep -E '^(write|sync_file_range|fsync|pthread_create) ')
if [ "$(uname -s)" = Linux ]; then
  grep -q '^sync_file_range ' <<<"$calls" || fail "long: no early write-back seen"
  grep -q '^pthread_create ' <<<"$calls" || fail "long: no writing thread seen"
fi
while read -r name count; do
  [ -n "$name" ] || continue
  for ((k = 1; k <= count; k++)); do
    ways="EIO kill killafter"
    [ "$name" = write ] && ways="EIO ENOSPC short kill killafter"
    for way in $ways; do
      one long "$name:$k:$way"
    done
  done
done <<<"$calls"
for fault in pthread_create:1:EAGAIN pthread_create:1:EAGAIN,write:3:ENOSPC; do
  one long "$fault"
done
d=$scratch/run
setup long "$d"
quiet "$d" "$d/out" "$d/err" env INDRO_FAULTS=pthread_create:1:EAGAIN LD_PRELOAD="$shim" "$exe" a.c ||
  fail "long, no thread: exit $?"
cmp -s "$d/a.c" "$scratch/long.result" || fail "long, no thread: a.c is not the result"

# indro-fmt -w writes its temporary file the same way: its write-back starts early too.
fmt=$(dirname "$exe")/indro-fmt
if [ -x "$fmt" ]; then
  d=$scratch/fmt-long
  rm -rf "$d" && mkdir "$d" && cp "$scratch/long" "$d/a.c"
  (cd "$d" && INDRO_COUNTS=$d/counts LD_PRELOAD=$shim "$fmt" --exact -w a.c) || fail "indro-fmt -w on the long input failed"
  cmp -s "$d/a.c" "$scratch/long.result" || fail "indro-fmt -w: the long input is not the result"
  if [ "$(uname -s)" = Linux ] && ! grep -q '^sync_file_range ' "$d/counts"; then
    fail "indro-fmt -w: no early write-back seen"
  fi
fi

# Where the file system has no hard links, the backup is a copy: its calls fail in turn.
for way in EPERM EXDEV; do
  link=$(calls_of plain | awk '$1 ~ /^link/ {print $1; exit}')
  [ -n "$link" ] || { fail "no link call seen"; break; }
  while read -r name count; do
    for ((k = 1; k <= count; k++)); do
      for fault in EIO ENOSPC kill; do
        one plain "$link:1:$way,$name:$k:$fault"
      done
    done
  done <<<"$(calls_of plain "$link:1:$way")"
done

echo "robust_faults: $runs runs under injected faults"
finish
