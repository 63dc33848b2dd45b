#!/usr/bin/env bash
# Why: a run may be killed at any instant (a power cut, kill -9, an out-of-memory
# killer), and at no instant may the input be missing or partial. A run on a file of
# about 20 MB is killed at random moments, many times, in one directory that keeps
# whatever the killed runs left behind; then 16 runs start at once on 16 files while
# half of them are killed. After each run the input holds its original bytes or the
# complete result, and a last run over the leftovers must succeed.
# Usage: robust_kill.test.sh PROGRAM
set -u
exe=$(realpath "$1")
# Under the sanitizers a kill can land while the leak checker stops the process's
# threads at exit, and its runtime then writes "Unable to get registers" to standard
# error: that is the checker's, not the program's. Leaks are checked by every other test.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
source "$(dirname "$0")/robust/lib.sh"

make_source 26000 >"$scratch/original"
printf 'earlier backup\n' >"$scratch/earlier"
start=$(date +%s%N)
result_of "$scratch/original" "$scratch/result"
took_ms=$((($(date +%s%N) - start) / 1000000 + 1))

# kill_at DIR MILLISECONDS: starts a run on DIR/a.c, kills it after the delay, and
# returns its exit code (137 when the kill came first).
kill_at() {
  rm -f "$1/pid"
  started "$1" "$1/out" "$1/err" "$1/pid" "$exe" a.c &
  local pid=$!
  while [ ! -s "$1/pid" ]; do sleep 0.001; done
  sleep "$(printf '0.%03d' "$2")"
  kill -KILL "$(cat "$1/pid")" 2>/dev/null
  wait "$pid"
}

d=$scratch/killed
mkdir "$d"
cp "$scratch/original" "$d/a.c"
cp "$scratch/earlier" "$d/a.bak"
kills=0
for ((i = 0; i < 24; i++)); do
  cmp -s "$d/a.c" "$scratch/original" || cp "$scratch/original" "$d/a.c"
  cp "$d/a.bak" "$scratch/before" 2>/dev/null || rm -f "$scratch/before"
  earlier=
  [ -e "$scratch/before" ] && earlier=$scratch/before
  delay=$((RANDOM % (took_ms + took_ms / 4 + 1)))
  [ "$delay" -gt 999 ] && delay=999
  kill_at "$d" "$delay"
  rc=$?
  [ "$rc" -eq 137 ] && kills=$((kills + 1))
  check_run "$d" "$rc" "kill after $delay ms (run $i)" "$scratch/original" "$scratch/result" "$earlier"
done
cmp -s "$d/a.c" "$scratch/original" || cp "$scratch/original" "$d/a.c"
quiet "$d" "$d/out" "$d/err" "$exe" a.c
check_run "$d" $? "a run after the killed ones" "$scratch/original" "$scratch/result"
[ "$kills" -gt 0 ] || fail "no run was killed before its end"

# 16 at once in one directory, the odd ones killed after a random delay.
m=$scratch/many
mkdir "$m"
for ((i = 0; i < 16; i++)); do
  mkdir "$scratch/one$i"
  { printf 'int file%d;\n' "$i"; make_source 600; } >"$scratch/one$i/original"
  result_of "$scratch/one$i/original" "$scratch/one$i/result"
  cp "$scratch/one$i/original" "$m/f$i.c"
done
pids=()
for ((i = 0; i < 16; i++)); do
  started "$m" "$m/out$i" "$m/err$i" "$scratch/pid$i" "$exe" "f$i.c" &
  pids[i]=$!
done
for ((i = 1; i < 16; i += 2)); do
  sleep "0.0$((RANDOM % 10))"
  kill_when_started "$scratch/pid$i"
done
for ((i = 0; i < 16; i++)); do
  wait "${pids[i]}"
  rc=$?
  if [ $((i % 2)) -eq 0 ] && [ "$rc" -ne 0 ]; then
    fail "run $i of 16, not killed, ended with $rc: $(tail -n +2 "$m/out$i")"
  fi
  # check_run looks at a.c and a.bak: give it this run's files under those names.
  c=$scratch/check$i
  mkdir "$c"
  cp "$m/out$i" "$c/out"
  cp "$m/err$i" "$c/err"
  cp "$m/f$i.c" "$c/a.c"
  [ -e "$m/f$i.bak" ] && cp "$m/f$i.bak" "$c/a.bak"
  check_run "$c" "$rc" "run $i of 16 at once" "$scratch/one$i/original" "$scratch/one$i/result"
done
# The killed runs' files, once more one by one, over what the kills left behind.
for ((i = 1; i < 16; i += 2)); do
  cmp -s "$m/f$i.c" "$scratch/one$i/original" || continue
  quiet "$m" "$m/out$i" "$m/err$i" "$exe" "f$i.c"
  rc=$?
  cmp -s "$m/f$i.c" "$scratch/one$i/result" && [ "$rc" -eq 0 ] ||
    fail "file $i after the kills: exit $rc, $(tail -n +2 "$m/out$i")"
done

echo "robust_kill: $kills of 24 runs killed before their end, 16 runs at once"
finish
