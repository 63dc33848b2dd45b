#!/usr/bin/env bash
# The keep layout's golden cases: each folder of tests/keep/ holds an input, the expected
# output written by hand from the layout's rules, the indro-fmt options it runs with (args)
# and a line that says why (why). A case whose input holds a Java construct runs as a
# .java file. Each must give its expected file exactly, with exit 0 and nothing on
# standard error, and formatting the expected file again must leave it as it is (the
# layout is a fixed point). A case's editorconfig, where present, is the .editorconfig
# of the directory it runs in. expected.stable, where present, is what --layout=stable writes.
#
#   bash tests/keep_golden.test.sh /path/to/indro      (indro-fmt is looked for beside it)
set -u
dir=$(cd "$(dirname "$1")" && pwd)
fmt=$dir/indro-fmt
[ -x "$fmt" ] || { echo "keep_golden: no program at $fmt" >&2; exit 1; }
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

passed=0 failed=0
check() {  # check CASE LABEL WANT OPTION... < INPUT
  local name=$1 label=$2 want=$3
  shift 3
  "$fmt" "$@" > "$work/got" 2> "$work/err"
  local rc=$?
  if [ $rc -eq 0 ] && [ ! -s "$work/err" ] && cmp -s "$want" "$work/got"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAIL $name ($label): exit $rc; $(cat "$work/err")"
    diff -u "$want" "$work/got" | sed -n '3,40p'
  fi
}
for case_dir in "$here"/keep/*/; do
  case_dir=${case_dir%/}
  name=$(basename "$case_dir")
  read -r -a args < "$case_dir/args"
  as=case.cc
  grep -qE '^(class|public|enum|record|interface)\b.*\{' "$case_dir/input" && grep -qE '"""|->|@|record |new [A-Z]|throws|String' "$case_dir/input" && as=Case.java
  # A case with an editorconfig file runs as a file of a fresh directory that holds it.
  if [ -f "$case_dir/editorconfig" ]; then
    rm -rf "$work/tree" && mkdir "$work/tree" && cp "$case_dir/editorconfig" "$work/tree/.editorconfig"
    as=$work/tree/$as
  fi
  check "$name" keep "$case_dir/expected" "${args[@]}" --assume-filename="$as" < "$case_dir/input"
  check "$name" "formatted again" "$case_dir/expected" "${args[@]}" --assume-filename="$as" < "$case_dir/expected"
  if [ -f "$case_dir/expected.stable" ]; then
    check "$name" stable "$case_dir/expected.stable" "${args[@]}" --layout=stable < "$case_dir/input"
  fi
done
echo "keep golden: $passed passed, $failed failed"
[ $failed -eq 0 ]
