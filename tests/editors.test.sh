#!/usr/bin/env bash
# The editor integrations in the real editors, headless: editors/indro-fmt-test.vim in
# vim (and in neovim where it is installed), editors/indro-fmt-test.el in Emacs. An
# editor that is not installed is skipped with a note; with none, the test is skipped.
# Called with the path of the built indro (indro-fmt lies beside it).
set -uo pipefail
build=$(cd "$(dirname "$1")" && pwd)
top=$(cd "$(dirname "$0")/.." && pwd)
export INDRO_FMT="$build/indro-fmt"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export HOME="$tmp"
ran=0 failed=0

check() {  # check NAME CMD...: one editor's test file
  local name=$1
  shift
  if ! command -v "$1" >/dev/null; then
    echo "note: skipped, $name is not installed"
    return
  fi
  ran=$((ran + 1))
  if (cd "$tmp" && timeout 300 "$@" </dev/null >"$tmp/out" 2>&1); then
    echo "$name: ok"
  else
    echo "FAIL: $name"
    cat "$tmp/out"
    failed=$((failed + 1))
  fi
}

check vim vim -es -u NONE -N -i NONE -S "$top/editors/indro-fmt-test.vim"
check neovim nvim -es -u NONE -i NONE -S "$top/editors/indro-fmt-test.vim"
check emacs emacs --batch -Q -L "$top/editors" -l "$top/editors/indro-fmt.el" \
  -l "$top/editors/indro-fmt-test.el" -f ert-run-tests-batch-and-exit
[ "$ran" -gt 0 ] || exit 77
[ "$failed" -eq 0 ]
