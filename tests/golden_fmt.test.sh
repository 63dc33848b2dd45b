#!/usr/bin/env bash
# The golden cases through indro-fmt --exact: it writes indro's layout byte for byte.
#
#   bash tests/golden_fmt.test.sh /path/to/indro      (indro-fmt is looked for beside it)
#
# Each expected file of each case of tests/golden/ runs as a filter, `indro-fmt --exact
# OPTIONS < input`, with the option words of its name spelled as indro-fmt options
# (expected.4_t: -i 4 -t), and must give the file exactly, exit 0 and an empty standard
# error. Cases whose input holds a carriage return are left out: indro-fmt keeps each
# text's own line ends, where the Unix indro drops the carriage returns.
set -u
dir=$(cd "$(dirname "$1")" && pwd)
fmt=$dir/indro-fmt
[ -x "$fmt" ] || { echo "golden_fmt: no program at $fmt" >&2; exit 1; }
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

passed=0 failed=0 skipped=0
for case_dir in "$here"/golden/*/; do
  case_dir=${case_dir%/}
  name=$(basename "$case_dir")
  if grep -q $'\r' "$case_dir/input"; then
    skipped=$((skipped + 1))
    continue
  fi
  for want in "$case_dir"/expected "$case_dir"/expected.*; do
    [ -f "$want" ] || continue
    opts=()
    case $want in
      */expected.*)
        words=${want##*/expected.}
        read -r first second <<< "${words//_/ }"
        opts=(-i "$first")
        case "${second:-}" in t*|?t*) opts+=(-t) ;; esac
        ;;
    esac
    "$fmt" --exact "${opts[@]}" < "$case_dir/input" > "$work/got" 2> "$work/err"
    rc=$?
    if [ $rc -eq 0 ] && [ ! -s "$work/err" ] && cmp -s "$want" "$work/got"; then
      passed=$((passed + 1))
    else
      failed=$((failed + 1))
      echo "FAIL $name (indro-fmt --exact ${opts[*]}): exit $rc"
      cat "$work/err"
      diff <(cat -A "$want") <(cat -A "$work/got") | sed 's/^/    /'
    fi
  done
done
echo "$skipped skipped (carriage returns in the input)"
echo "$passed passed, $failed failed"
[ $failed -eq 0 ]
