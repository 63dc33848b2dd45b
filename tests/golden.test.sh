#!/usr/bin/env bash
# Golden cases: every folder under tests/golden/ is one whole run of the real program.
#
#   bash tests/golden.test.sh /path/to/indro
#
# A case folder holds
#   input     the bytes of the file given to the program
#   expected  the bytes the file must hold afterwards
#   args      optional: one line of option words put after the file name (e.g. "4 t")
#
# Each case runs in a fresh temporary directory: input is copied there as case.c and
# `indro case.c <args>` runs in that directory, with standard input from /dev/null. The case
# passes when the exit code is 0, standard output is exactly the banner line, standard error is
# empty, case.c equals expected byte for byte, case.bak equals input byte for byte, and no
# QX.$$$ is left. On a mismatch the case name and a diff (cat -A form: ^I is a tab, $ a line
# end, ^M a carriage return) are printed. The last line is "N passed, M failed"; the exit
# status is 1 when a case failed, 77 (skipped) when no case was selected.
#
# Environment, so that other scripts (such as a run of the Windows build under Wine) can reuse
# the loop:
#   GOLDEN_FILTER=text    run only the cases whose name contains this text
#   GOLDEN_DIR=dir        take the case folders from dir (default: golden/ beside this script)
#   INDRO_CMD="words"     put these words in front of the program, e.g. INDRO_CMD=wine
#   GOLDEN_CRLF=1         put a CR before each LF of input and expected, and expect CR LF after
#                         the banner: for a build that reads and writes in text mode, which
#                         takes exactly those CRs away again. A case whose input holds a byte
#                         26 with other bytes after it is skipped (text mode ends the file there)
#   GOLDEN_IGNORE_STDERR=1  do not check standard error (Wine may print its own notes there)
#   GOLDEN_TIMEOUT=secs   time allowed for one run (default 10); a run that takes longer fails
#   GOLDEN_KEEP=1         keep the temporary directory of each failed case and print its path
set -u

if [ $# -ne 1 ]; then
  echo "usage: bash $0 /path/to/indro" >&2
  exit 2
fi
prog=$1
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
for dir in "$cases_dir"/*/; do
  dir=${dir%/}
  name=$(basename "$dir")
  [ -f "$dir/input" ] || continue
  case $name in *"$filter"*) ;; *) continue ;; esac
  if [ "$crlf" = 1 ] && perl -0777 -ne 'exit(/\x1a[^\x1a]/ ? 0 : 1)' "$dir/input"; then
    skipped=$((skipped + 1))
    continue
  fi

  args=()
  if [ -s "$dir/args" ]; then
    read -r -a args < "$dir/args"
  fi

  work=$(mktemp -d "${TMPDIR:-/tmp}/golden.XXXXXX")
  put "$dir/input" "$work/case.c"
  put "$dir/input" "$work/want.bak"
  put "$dir/expected" "$work/want.c"
  if [ "$crlf" = 1 ]; then
    printf '%s\r\n' "$banner" > "$work/want.out"
  else
    printf '%s\n' "$banner" > "$work/want.out"
  fi

  (cd "$work" && exec timeout "$limit" "${cmd_prefix[@]}" "$prog" case.c "${args[@]}" \
     < /dev/null > "$work/got.out" 2> "$work/got.err")
  rc=$?

  problems=()
  [ $rc -eq 0 ] || problems+=("exit code $rc")
  cmp -s "$work/want.out" "$work/got.out" || problems+=("standard output")
  if [ "${GOLDEN_IGNORE_STDERR:-0}" != 1 ] && [ -s "$work/got.err" ]; then
    problems+=("standard error")
  fi
  if [ ! -f "$work/case.c" ]; then
    problems+=("case.c missing")
  elif ! cmp -s "$work/want.c" "$work/case.c"; then
    problems+=("result")
  fi
  if [ ! -f "$work/case.bak" ]; then
    problems+=("case.bak missing")
  elif ! cmp -s "$work/want.bak" "$work/case.bak"; then
    problems+=("backup")
  fi
  [ ! -e "$work/QX.\$\$\$" ] || problems+=("QX.\$\$\$ left")

  if [ ${#problems[@]} -eq 0 ]; then
    passed=$((passed + 1))
    rm -rf "$work"
    continue
  fi

  failed=$((failed + 1))
  failed_names+=("$name")
  echo "FAIL $name${args[*]:+ (args: ${args[*]})}: $(IFS=,; echo "${problems[*]}" | sed 's/,/, /g')"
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
    esac
  done
  if [ "${GOLDEN_KEEP:-0}" = 1 ]; then
    echo "  kept: $work"
  else
    rm -rf "$work"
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
