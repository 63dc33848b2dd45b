#!/usr/bin/env bash
# The two commands of the README on a machine with only a C++17 compiler, CMake and
# Ninja, made here by a private mount namespace that hides the optional libraries
# (GoogleTest, Google Benchmark, nlohmann-json, libeditorconfig) from a copy of the tree: `make test`
# stops before it has built anything and names what to install, with the command;
# `make demo` builds indro, shows the change, and says in one line for each what it
# leaves out; indro-fmt builds without its language server, and --lsp says how to get
# it. Needs root for the namespace (the CI runs as root): skipped otherwise.
# Called with the path of the built indro (unused: the copy builds its own).
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
if [ "$(id -u)" -ne 0 ] || ! command -v unshare >/dev/null || ! unshare -m true 2>/dev/null; then
  echo "skipped: a private mount namespace needs root and unshare"
  exit 77
fi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# What is hidden, and the packages that hold it.
hide=()
for d in /usr/include/gtest /usr/include/gmock /usr/include/benchmark /usr/include/nlohmann /usr/include/editorconfig \
         /usr/lib/*/cmake/GTest /usr/lib/*/cmake/benchmark /usr/share/cmake/nlohmann_json; do
  [ -d "$d" ] && hide+=("$d")
done
packages="libgtest-dev libgmock-dev libbenchmark-dev nlohmann-json3-dev libeditorconfig-dev"

# A copy of the tree as a checkout has it, without build directories.
mkdir "$tmp/tree" "$tmp/empty"
parts=(CMakeLists.txt Makefile README.md .ci bench cmake docs editors examples fuzz include man samples src tests tools)
for p in "${parts[@]}"; do [ -e "$src/$p" ] || fail "no $p in $src"; done
tar -C "$src" -cf - "${parts[@]}" | tar -C "$tmp/tree" -xf -
cat >"$tmp/run.sh" <<'RUN'
set -u
empty=$1
shift
for d in "$@"; do mount --bind "$empty" "$d" || exit 99; done
[ ! -e /usr/include/gtest/gtest.h ] && [ ! -e /usr/include/nlohmann/json.hpp ] || exit 98
make test INSTALL_DEPS=no JOBS=4 >test.out 2>&1
echo $? >test.rc
ls -d build* >built-by-test 2>/dev/null
make demo JOBS=4 >demo.out 2>demo.err
echo $? >demo.rc
cmake --build build -j 4 --target indro-fmt >fmt.out 2>&1 && build/indro-fmt --lsp </dev/null >lsp.out 2>lsp.err
echo $? >lsp.rc
RUN
(cd "$tmp/tree" && unshare -m bash "$tmp/run.sh" "$tmp/empty" "${hide[@]}") ||
  fail "the mount namespace could not be set up (exit $?)"
cd "$tmp/tree"

# make test: at once, before building, the packages and the one command to install them.
[ "$(cat test.rc)" != 0 ] || fail "make test passed without GoogleTest: $(cat test.out)"
[ ! -s built-by-test ] || fail "make test built $(cat built-by-test) before it stopped"
line=$(grep '^make test: install them with: ' test.out) || fail "make test names no command: $(cat test.out)"
for p in $packages; do
  [[ " $line " == *" $p "* ]] || fail "make test does not name $p: $line"
done
[[ $line == *"apt-get install -y "* ]] || fail "not an install command: $line"

# make demo: builds and shows the change; one line for each part it leaves out.
[ "$(cat demo.rc)" = 0 ] || fail "make demo failed: $(cat demo.out demo.err)"
grep -qx -- '--- diff -u demo/sample.bak demo/sample.c' demo.out || fail "make demo shows no diff: $(cat demo.out)"
grep -q '^+ ' demo.out || fail "make demo shows no re-indented line: $(cat demo.out)"
want="indro: no nlohmann-json: indro-fmt is built without its language server (install nlohmann-json3-dev, or give -DINDRO_JSON_INCLUDE=DIR)
indro: no libeditorconfig: indro-fmt is built without .editorconfig settings (install libeditorconfig-dev)
indro: no GoogleTest: the tests are left out (install libgtest-dev and libgmock-dev)
indro: no Google Benchmark: the engine benchmark is left out (install libbenchmark-dev)"
[ "$(cat demo.err)" = "$want" ] || fail "make demo said on standard error: $(cat demo.err)"
[ ! -e build/tests ] || fail "the tests were configured without GoogleTest"

# indro-fmt without its language server says how to get it.
[ "$(cat lsp.rc)" = 1 ] || fail "indro-fmt --lsp without the server: exit $(cat lsp.rc) $(cat fmt.out)"
[ ! -s lsp.out ] || fail "indro-fmt --lsp wrote to standard output: $(cat lsp.out)"
grep -q 'apt-get install nlohmann-json3-dev' lsp.err || fail "indro-fmt --lsp said: $(cat lsp.err)"
echo "a bare machine: ok"
