# Helpers of the robustness scripts (sourced): a scratch directory, the fault shim, the
# program's clean results, and the check every run must pass whatever went wrong:
# the input holds either its original bytes or the complete result, never anything
# else, and after a success the backup holds the original.

robust_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
banner='Kemptor for C/C++/Java        Version 2.1n Aug 14, 1997'
failures=0

scratch=$(mktemp -d)
chmod 755 "$scratch"
trap 'chmod -R u+rwX "$scratch" 2>/dev/null; rm -rf "$scratch"' EXIT

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# Builds the fault shim into $shim; skips the script when no C compiler is at hand.
build_shim() {
  local cc
  cc=$(command -v cc || command -v gcc || command -v clang || true)
  if [ -z "$cc" ]; then
    echo "no C compiler for the fault shim: skipped"
    exit 77
  fi
  shim=$scratch/faultshim.so
  "$cc" -shared -fPIC -O2 -o "$shim" "$robust_dir/faultshim.c" -ldl || exit 1
}

# A C text of about the given size in kilobytes, with blocks, headers, comments and
# literals, so that the result differs from it and every kind of output is written.
make_source() {
  local kb=$1 i
  for ((i = 0; i < kb * 1024 / 110 + 1; i++)); do
    printf 'int f%d(int a)\n{\nif (a)\nx = "s;{";\nelse { /* c\n  d */\ny = %d;\n}\nreturn x;\n}\n' "$i" "$i"
  done
}

# The program's clean result for a file: result_of FILE OUT [OPTIONS...]
result_of() {
  local file=$1 out=$2 d
  shift 2
  d=$(mktemp -d "$scratch/clean.XXXX")
  cp "$file" "$d/a.c"
  (cd "$d" && "$exe" a.c "$@" >/dev/null) || { echo "a clean run of $file failed"; exit 1; }
  cp "$d/a.c" "$out"
  rm -rf "$d"
}

# check DIR RC LABEL ORIGINAL RESULT [EARLIER]: after a run that ended with RC in DIR on
# a.c, whose standard output and error are in DIR/out and DIR/err. EARLIER is the
# content of an a.bak that existed before the run ("" for none).
check_run() {
  local d=$1 rc=$2 label=$3 original=$4 result=$5 earlier=${6:-}
  if [ -s "$d/err" ]; then
    fail "$label: wrote to standard error: $(head -c 200 "$d/err")"
  fi
  if [ ! -e "$d/a.c" ]; then
    fail "$label: the input is missing (exit $rc)"
    return
  fi
  if [ "$rc" -eq 137 ]; then
    # Killed: either state is possible, the original never lost.
    if cmp -s "$d/a.c" "$result"; then
      cmp -s "$d/a.bak" "$original" || fail "$label: killed after the replacement, the backup is not the original"
    elif cmp -s "$d/a.c" "$original"; then
      if [ -n "$earlier" ] && ! cmp -s "$d/a.bak" "$earlier" && ! cmp -s "$d/a.bak" "$original"; then
        local kept=0 f
        for f in "$d"/QX*'.$$$'; do cmp -s "$f" "$earlier" && kept=1; done
        [ $kept = 1 ] || fail "$label: killed, the earlier backup is gone"
      fi
    else
      fail "$label: killed, the input is neither the original nor the result"
    fi
    return
  fi
  # A failed write to standard output is not reported: there is nowhere to report it.
  if [ "$(head -n 1 "$d/out")" != "$banner" ] && [ -z "${stdout_may_fail:-}" ]; then
    fail "$label: no banner first (exit $rc)"
  fi
  if [ "$rc" -eq 0 ]; then
    cmp -s "$d/a.c" "$result" || fail "$label: exit 0 but the input is not the complete result"
    cmp -s "$d/a.bak" "$original" || fail "$label: exit 0 but the backup is not the original"
  else
    case $rc in
      21 | 22 | 23 | 24 | 25) ;;
      *) fail "$label: exit $rc, not one of the failure codes" ;;
    esac
    cmp -s "$d/a.c" "$original" || fail "$label: exit $rc but the input changed"
    if [ -n "$earlier" ]; then
      cmp -s "$d/a.bak" "$earlier" || fail "$label: exit $rc but the earlier backup changed"
    elif [ -e "$d/a.bak" ]; then
      fail "$label: exit $rc but a backup was left"
    fi
  fi
}

# quiet DIR OUT ERR COMMAND...: runs the command in DIR with its output in OUT and ERR and
# returns its exit code; the note a shell prints about a killed child goes nowhere.
quiet() {
  bash -c 'cd "$1" || exit 1; out=$2 err=$3; shift 3; "$@" >"$out" 2>"$err"; exit $?' _ "$@" 2>/dev/null
}

# started DIR OUT ERR PIDFILE COMMAND...: as quiet, with the command's process id written
# to PIDFILE as soon as it has started, so that a test can kill that process alone.
started() {
  bash -c 'cd "$1" || exit 1; out=$2 err=$3 pidfile=$4; shift 4
    "$@" >"$out" 2>"$err" & echo $! >"$pidfile.new"; mv "$pidfile.new" "$pidfile"; wait $!; exit $?' _ "$@" 2>/dev/null
}

# kill_when_started PIDFILE: kills the process named in PIDFILE once it is there.
kill_when_started() {
  while [ ! -s "$1" ]; do sleep 0.001; done
  kill -KILL "$(cat "$1")" 2>/dev/null
}

finish() {
  if [ "$failures" -ne 0 ]; then
    echo "$failures failures"
    exit 1
  fi
  exit 0
}
