#!/usr/bin/env bash
# Golden cases: every folder under tests/golden/ is a case, each of its expected files one
# whole run of the real program.
#
#   bash tests/golden.test.sh /path/to/indro [CASE...]
#
# A case folder holds
#   input            the bytes of the file given to the program
#   expected         the bytes the file must hold afterwards, with no option words
#   expected.WORDS   the same with the option words WORDS, "_" between them: expected.4_t
#                    is the result of `indro case.c 4 t`
#   status           instead of an expected file, for a run that must fail: its exit code on
#                    the first line, then exactly what the program prints after the banner
#   status.WORDS     the same with the option words WORDS
#   temp (temp.WORDS)  beside a status file: what QX.$$$ must hold after that run (the
#                    output up to an overflow); without it no QX.$$$ may be left
# (one expected or status file at least; an args file, which older cases had, is refused).
# Where the stable layout writes something else, the folder also holds stable (stable.WORDS):
# its result, which tests/golden_fmt.test.sh checks through indro-fmt.
#
# Each run is made in a fresh temporary directory: input is copied there as case.c and
# `indro case.c WORDS` runs in that directory, with standard input from /dev/null. It
# passes when the exit code is 0, standard output is exactly the banner line, standard
# error is empty, case.c equals the expected file byte for byte, case.bak equals input
# byte for byte, and no QX.$$$ is left. A run with a status file passes when the exit code
# and standard output are the ones it gives, standard error is empty, case.c still holds
# the input, no case.bak was made, and QX.$$$ is as its temp file says. On a mismatch the case name, its option words and
# a diff (cat -A form: ^I is a tab, $ a line end, ^M a carriage return) are printed. The
# last line is "N passed, M failed", one for each run; the exit status is 1 when a run
# failed, 77 (skipped) when no case was selected.
#
# With the names of cases after the program, only those run (each must exist). The
# CTest test golden.NAME runs the case NAME so, with GOLDEN_ORACLE set.
#
# Environment, so that other scripts (such as a run of the Windows build under Wine) can reuse
# the loop:
#   GOLDEN_FILTER=text    run only the cases whose name contains this text
#   GOLDEN_DIR=dir        take the case folders from dir (default: golden/ beside this script)
#   GOLDEN_ORACLE=prog    also run `prog CASE_DIR`, which formats the input for each expected
#                         file with the engine taking every character through its case alone,
#                         with each slower way of finding the end of a run, and with
#                         the input read in blocks of every size from 1 to 80 bytes
#                         (tests/golden_oracle.cc); its failures count as failed runs,
#                         and it has GOLDEN_TIMEOUT too
#   INDRO_CMD="words"     put these words in front of the program, e.g. INDRO_CMD=wine
#   GOLDEN_CRLF=1         put a CR before each LF of input and expected, and expect CR LF after
#                         the banner: for a build that reads and writes in text mode, which
#                         takes exactly those CRs away again. A case whose input holds a byte
#                         26 with other bytes after it is skipped (text mode ends the file there)
#   GOLDEN_IGNORE_STDERR=1  do not check standard error (Wine may print its own notes there)
#   GOLDEN_TIMEOUT=secs   time allowed for one run (default 10); a run that takes longer fails
#   GOLDEN_KEEP=1         keep the temporary directory of each failed run and print its path
set -u

if [ $# -lt 1 ]; then
  echo "usage: bash $0 /path/to/indro [CASE...]" >&2
  exit 2
fi
prog=$1
shift
case $prog in
  */*) prog=$(cd "$(dirname "$prog")" && pwd)/$(basename "$prog") ;;
esac
if [ -z "${INDRO_CMD:-}" ] && [ ! -x "$prog" ]; then
  echo "golden: no program at $prog" >&2
  exit 1
fi

here=$(cd "$(dirname "$0")" && pwd)
cases_dir=${GOLDEN_DIR:-$here/golden}
filter=${GOLDEN_FILTER:-}
crlf=${GOLDEN_CRLF:-0}
limit=${GOLDEN_TIMEOUT:-10}
oracle=${GOLDEN_ORACLE:-}
read -r -a cmd_prefix <<< "${INDRO_CMD:-}"

banner='Kemptor for C/C++/Java        Version 2.1n Aug 14, 1997'

# Copies a file, turning each line feed into CR LF when GOLDEN_CRLF=1.
put() {
  if [ "$crlf" = 1 ]; then
    perl -0777 -pe 's/\n/\r\n/g' < "$1" > "$2"
  else
    cp "$1" "$2"
  fi
}

# Prints two files side by side as a diff in cat -A form.
show_diff() {
  diff <(cat -A "$1") <(cat -A "$2") | sed 's/^/    /'
}

passed=0 failed=0 skipped=0
failed_names=()

# One run of the program on a case: run_case NAME DIR EXPECTED [WORDS...]
run_case() {
  local name=$1 dir=$2 want=$3
  shift 3
  local args=("$@") work rc
  work=$(mktemp -d "${TMPDIR:-/tmp}/golden.XXXXXX")
  put "$dir/input" "$work/case.c"
  put "$dir/input" "$work/want.bak"
  local code=0 temp=
  case ${want##*/} in
    status | status.*)
      code=$(head -n 1 "$want")
      temp=${want%/*}/temp${want##*/status}
      printf '%s\n' "$banner" > "$work/banner"
      tail -n +2 "$want" | cat "$work/banner" - > "$work/out"
      put "$work/out" "$work/want.out"
      rm "$work/banner" "$work/out"
      put "$dir/input" "$work/want.c"
      ;;
    *)
      put "$want" "$work/want.c"
      if [ "$crlf" = 1 ]; then
        printf '%s\r\n' "$banner" > "$work/want.out"
      else
        printf '%s\n' "$banner" > "$work/want.out"
      fi
      ;;
  esac

  (cd "$work" && exec timeout "$limit" "${cmd_prefix[@]}" "$prog" case.c "${args[@]}" \
     < /dev/null > "$work/got.out" 2> "$work/got.err")
  rc=$?

  local problems=()
  [ "$rc" = "$code" ] || problems+=("exit code $rc")
  cmp -s "$work/want.out" "$work/got.out" || problems+=("standard output")
  if [ "${GOLDEN_IGNORE_STDERR:-0}" != 1 ] && [ -s "$work/got.err" ]; then
    problems+=("standard error")
  fi
  if [ ! -f "$work/case.c" ]; then
    problems+=("case.c missing")
  elif ! cmp -s "$work/want.c" "$work/case.c"; then
    problems+=("result")
  fi
  if [ "$code" != 0 ]; then
    [ ! -e "$work/case.bak" ] || problems+=("case.bak made")
  elif [ ! -f "$work/case.bak" ]; then
    problems+=("case.bak missing")
  elif ! cmp -s "$work/want.bak" "$work/case.bak"; then
    problems+=("backup")
  fi
  if [ -n "$temp" ] && [ -f "$temp" ]; then
    put "$temp" "$work/want.temp"
    if [ ! -f "$work/QX.\$\$\$" ]; then
      problems+=("QX.\$\$\$ missing")
    elif ! cmp -s "$work/want.temp" "$work/QX.\$\$\$"; then
      problems+=("temp")
    fi
  else
    [ ! -e "$work/QX.\$\$\$" ] || problems+=("QX.\$\$\$ left")
  fi

  if [ ${#problems[@]} -eq 0 ]; then
    passed=$((passed + 1))
    rm -rf "$work"
    return
  fi

  failed=$((failed + 1))
  failed_names+=("$name${args[*]:+ (${args[*]})}")
  echo "FAIL $name${args[*]:+ (args: ${args[*]})}: $(IFS=,; echo "${problems[*]}" | sed 's/,/, /g')"
  local p
  for p in "${problems[@]}"; do
    case $p in
      "standard output")
        echo "  standard output (expected < > got):"; show_diff "$work/want.out" "$work/got.out" ;;
      "standard error")
        echo "  standard error:"; cat -A "$work/got.err" | sed 's/^/    /' ;;
      result)
        echo "  case.c (expected < > got):"; show_diff "$work/want.c" "$work/case.c" ;;
      backup)
        echo "  case.bak (input < > got):"; show_diff "$work/want.bak" "$work/case.bak" ;;
      temp)
        echo "  QX.\$\$\$ (expected < > got):"; show_diff "$work/want.temp" "$work/QX.\$\$\$" ;;
    esac
  done
  if [ "${GOLDEN_KEEP:-0}" = 1 ]; then
    echo "  kept: $work"
  else
    rm -rf "$work"
  fi
}

# The case folders: the named ones, or all.
dirs=()
if [ $# -gt 0 ]; then
  for name in "$@"; do
    if [ ! -f "$cases_dir/$name/input" ]; then
      echo "FAIL $name: no such case in $cases_dir"
      failed=$((failed + 1))
      failed_names+=("$name")
      continue
    fi
    dirs+=("$cases_dir/$name")
  done
else
  for dir in "$cases_dir"/*/; do
    [ -f "$dir/input" ] && dirs+=("${dir%/}")
  done
fi

for dir in "${dirs[@]}"; do
  name=$(basename "$dir")
  case $name in *"$filter"*) ;; *) continue ;; esac
  if [ "$crlf" = 1 ] && perl -0777 -ne 'exit(/\x1a[^\x1a]/ ? 0 : 1)' "$dir/input"; then
    skipped=$((skipped + 1))
    continue
  fi
  if [ -e "$dir/args" ]; then
    echo "FAIL $name: an args file is not read; name the expected file expected.WORDS instead"
    failed=$((failed + 1))
    failed_names+=("$name")
    continue
  fi
  runs=0
  for want in "$dir"/expected "$dir"/expected.* "$dir"/status "$dir"/status.*; do
    [ -f "$want" ] || continue
    words=()
    case $want in
      */expected.* | */status.*) words_text=${want##*/}; words_text=${words_text#*.}; read -r -a words <<< "${words_text//_/ }" ;;
    esac
    run_case "$name" "$dir" "$want" "${words[@]}"
    runs=$((runs + 1))
  done
  if [ $runs -eq 0 ]; then
    echo "FAIL $name: no expected or status file"
    failed=$((failed + 1))
    failed_names+=("$name")
    continue
  fi
  if [ -n "$oracle" ]; then
    if out=$(timeout "$limit" "$oracle" "$dir" 2>&1); then
      passed=$((passed + runs))
    else
      rc=$?
      printf '%s\n' "$out"
      [ $rc -ne 124 ] || echo "FAIL $name: the oracle took longer than $limit seconds"
      bad=$(printf '%s\n' "$out" | grep -c '^FAIL')
      [ "$bad" -gt 0 ] || bad=1
      [ "$bad" -le "$runs" ] || bad=$runs
      failed=$((failed + bad))
      passed=$((passed + runs - bad))
      failed_names+=("$name (the engine without runs, with a slower way of finding them, or in small blocks)")
    fi
  fi
done

if [ $((passed + failed)) -eq 0 ]; then
  echo "no golden case selected${filter:+ by \"$filter\"} ($skipped skipped)"
  exit 77
fi
[ $skipped -eq 0 ] || echo "$skipped skipped (a byte 26 before the end of the input; GOLDEN_CRLF=1)"
[ $failed -eq 0 ] || echo "failed: ${failed_names[*]}"
echo "$passed passed, $failed failed"
[ $failed -eq 0 ]
