#!/usr/bin/env bash
# The Debian packages, as `make package` makes them: indro (the programs, their pages,
# the editor integrations, the documentation), libindroMAJOR (the shared library) and
# libindro-dev (header, static library, indro.pc, the example), each with its copyright
# and changelog; the programs and the library stripped, their debug information in the
# -dbgsym packages under the build ids; and lintian finds no error in any of them.
# Called with the path of the built indro.
set -euo pipefail
build=$(cd "$(dirname "$1")" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
for tool in cpack dpkg-deb readelf; do
  command -v $tool >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done

(cd "$tmp" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$tmp/pkg" >"$tmp/cpack.out" 2>&1) ||
  { cat "$tmp/cpack.out"; fail "cpack failed"; }
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$build/CMakeCache.txt")
major=${version%%.*}
lib=libindro$major
got=$(cd "$tmp/pkg" && ls | grep -E '\.d?deb$' | sort | tr '\n' ' ')
want="indro-dbgsym_${version}_amd64.ddeb indro_${version}_amd64.deb libindro-dev_${version}_amd64.deb "
want+="${lib}-dbgsym_${version}_amd64.ddeb ${lib}_${version}_amd64.deb "
[ "$(dpkg --print-architecture 2>/dev/null || echo amd64)" = amd64 ] || want=$got
[ "$got" = "$want" ] || fail "the packages: $got"

# Each package holds its own files, its copyright and its changelog.
check_files() {  # PACKAGE FILE...
  local deb
  deb=$(ls "$tmp/pkg/$1"_*.deb)
  rm -rf "$tmp/tree" && dpkg-deb -x "$deb" "$tmp/tree"
  [ "$(dpkg-deb -f "$deb" Package)" = "$1" ] || fail "$deb is named $(dpkg-deb -f "$deb" Package)"
  local f
  for f in "${@:2}" "usr/share/doc/$1/copyright" "usr/share/doc/$1/changelog.gz"; do
    [ -e "$tmp/tree/$f" ] || [ -L "$tmp/tree/$f" ] || fail "not in $1: $f"
  done
  cp -a "$tmp/tree/." "$tmp/all/"
}
mkdir -p "$tmp/all"
check_files indro usr/bin/indro usr/bin/indro-fmt usr/bin/git-indro-fmt usr/share/man/man1/indro.1.gz \
  usr/share/man/man1/indro-fmt.1.gz usr/share/man/man1/git-indro-fmt.1.gz \
  usr/share/vim/vimfiles/plugin/indro-fmt.vim usr/share/emacs/site-lisp/indro-fmt.el \
  usr/share/doc/indro/docs/library.md
check_files "$lib" "usr/lib/libindro.so.$version" "usr/lib/libindro.so.$major"
check_files libindro-dev usr/include/indro/indro.h usr/lib/pkgconfig/indro.pc usr/lib/libindro.a usr/lib/libindro.so \
  usr/share/doc/indro/examples/indent_stdin.cpp
[ "$(dpkg-deb -f "$tmp/pkg/libindro-dev_${version}_amd64.deb" Depends)" = "$lib (= $version)" ] ||
  fail "libindro-dev depends on: $(dpkg-deb -f "$tmp/pkg/libindro-dev_${version}_amd64.deb" Depends)"
changelog=$(gzip -dc "$tmp/all/usr/share/doc/indro/changelog.gz")
grep -m1 . <<<"$changelog" | grep -q "^indro ($version) " ||
  fail "the changelog does not begin with version $version"
"$tmp/all/usr/bin/indro-fmt" --version | grep -qx "indro-fmt $version" || fail "packaged indro-fmt does not run"

# Stripped, with a link to their debug information, which the -dbgsym package holds
# under their build id.
for dbg in "$tmp"/pkg/*.ddeb; do dpkg-deb -x "$dbg" "$tmp/all"; done
for f in usr/bin/indro usr/bin/indro-fmt "usr/lib/libindro.so.$version"; do
  sections=$(readelf -SW "$tmp/all/$f")
  ! grep -Eq ' \.(symtab|debug_info) ' <<<"$sections" || fail "$f is not stripped"
  grep -q ' \.gnu_debuglink ' <<<"$sections" || fail "$f has no link to its debug information"
  id=$(readelf -n "$tmp/all/$f" | sed -n 's/^ *Build ID: //p')
  debug=$tmp/all/usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug
  [ -f "$debug" ] || fail "no debug information for $f (build id $id)"
  # Read whole before the search: grep -q stops at its match, and under pipefail the
  # reader's broken pipe would fail the test.
  debug_sections=$(readelf -SW "$debug" 2>/dev/null || true)
  grep -q ' \.debug_info ' <<<"$debug_sections" || fail "$debug holds no debug information"
done

if command -v lintian >/dev/null; then
  lintian --tag-display-limit 0 "$tmp"/pkg/*.deb "$tmp"/pkg/*.ddeb >"$tmp/lintian.out" 2>&1 || true
  if grep -q '^E: ' "$tmp/lintian.out"; then
    cat "$tmp/lintian.out"
    fail "lintian reports errors"
  fi
  sed -n 's/^W: /note: lintian warns: /p' "$tmp/lintian.out"
  echo "lintian: no errors"
else
  echo "note: skipped, lintian is not installed"
fi
echo "packages: ok"
