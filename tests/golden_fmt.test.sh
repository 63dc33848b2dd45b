#!/usr/bin/env bash
# The golden cases through indro-fmt --exact: it writes indro's layout byte for byte; and
# the stable layout's golden results.
#
#   bash tests/golden_fmt.test.sh /path/to/indro      (indro-fmt is looked for beside it)
#
# Each expected file of each case of tests/golden/ runs as a filter, `indro-fmt --exact
# OPTIONS < input`, with the option words of its name spelled as indro-fmt options
# (expected.4_t: -i 4 -t), and must give the file exactly, exit 0 and an empty standard
# error. A case where the stable layout writes something else holds that too, in a file
# stable (stable.4_t with option words), written by hand from the exact result and the
# stable layout's rules: it runs the same way with `--layout=stable`, and formatting it
# again must give it unchanged. Cases whose input holds a carriage return are left out:
# indro-fmt keeps each text's own line ends, where the Unix indro drops the carriage returns.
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
  for want in "$case_dir"/expected "$case_dir"/expected.* "$case_dir"/stable "$case_dir"/stable.*; do
    [ -f "$want" ] || continue
    opts=()
    case $want in
      */expected.* | */stable.*)
        words=${want##*/}
        words=${words#*.}
        read -r first second <<< "${words//_/ }"
        opts=(-i "$first")
        case "${second:-}" in t*|?t*) opts+=(-t) ;; esac
        ;;
    esac
    layout=--exact
    case $want in */stable | */stable.*) layout=--layout=stable ;; esac
    inputs=("$case_dir/input")
    [ "$layout" = --exact ] || inputs+=("$want")
    for in in "${inputs[@]}"; do
      "$fmt" "$layout" "${opts[@]}" < "$in" > "$work/got" 2> "$work/err"
      rc=$?
      if [ $rc -eq 0 ] && [ ! -s "$work/err" ] && cmp -s "$want" "$work/got"; then
        passed=$((passed + 1))
      else
        failed=$((failed + 1))
        echo "FAIL $name (indro-fmt $layout ${opts[*]} < ${in##*/}): exit $rc"
        cat "$work/err"
        diff <(cat -A "$want") <(cat -A "$work/got") | sed 's/^/    /'
      fi
    done
  done
done
echo "$skipped skipped (carriage returns in the input)"
echo "$passed passed, $failed failed"
[ $failed -eq 0 ]
