#!/usr/bin/env bash
# Why: a failing disk, a full file system or a refused permission at any step must never
# cost the user the input. Every file call the program makes is made to fail in turn
# (the k-th read, write, open, close, fsync, link, rename, unlink, stat, flock ... with
# EIO, ENOSPC and EACCES, and more where a call has more ways to fail), and the process
# is killed before and after each of them; after every run the input holds its original
# bytes (a failure code and a message) or the complete result (exit 0, the original in
# the backup). Usage: robust_faults.test.sh PROGRAM
set -u
exe=$(realpath "$1")
source "$(dirname "$0")/robust/lib.sh"
build_shim

# Each scenario is a directory template: a.c, maybe an earlier a.bak, and what else
# the run must leave alone.
#   plain:   an input of three blocks, an earlier backup
#   guarded: an input of mode 0600, no backup, QX.$$$ planted as a link to a victim
make_source 150 >"$scratch/original"
printf 'earlier backup\n' >"$scratch/earlier"
printf 'victim: must stay as it is\n' >"$scratch/victim.orig"
result_of "$scratch/original" "$scratch/result"

setup() {  # setup SCENARIO DIR
  rm -rf "$2" && mkdir "$2"
  cp "$scratch/original" "$2/a.c"
  case $1 in
    plain) cp "$scratch/earlier" "$2/a.bak" ;;
    guarded)
      chmod 600 "$2/a.c"
      cp "$scratch/victim.orig" "$2/victim"
      ln -s victim "$2/QX.\$\$\$"
      ;;
  esac
}

runs=0
# one SCENARIO FAULTS LABEL: a run under the faults, checked.
one() {
  local scenario=$1 faults=$2 label="$1 $2" d=$scratch/run rc earlier=""
  setup "$scenario" "$d"
  [ "$scenario" = plain ] && earlier=$scratch/earlier
  quiet "$d" "$d/out" "$d/err" env INDRO_FAULTS="$faults" INDRO_CREATES="$d/creates" LD_PRELOAD="$shim" "$exe" a.c
  rc=$?
  runs=$((runs + 1))
  stdout_may_fail=
  [[ $faults == *write:* ]] && stdout_may_fail=1
  check_run "$d" "$rc" "$label" "$scratch/original" "$scratch/result" "$earlier"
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
