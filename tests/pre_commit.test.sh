#!/usr/bin/env bash
# The hooks of .pre-commit-hooks.yaml through the real pre-commit tool, in real git
# repositories and with no network: the two configurations of docs/editors-and-ci.md (this
# repository as the hooks' source, and a local hook) refuse an unformatted commit and let
# the formatted one through; the hook that only checks changes nothing; the CI command of
# the page checks a whole tree. Called with the path of the built indro (indro-fmt lies
# beside it).
set -euo pipefail
build=$(cd "$(dirname "$1")" && pwd)
top=$(cd "$(dirname "$0")/.." && pwd)
command -v git >/dev/null || { echo "git is not installed"; exit 77; }
command -v pre-commit >/dev/null || { echo "pre-commit is not installed (Debian package pre-commit)"; exit 77; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export PATH="$build:$PATH" HOME="$tmp" GIT_CONFIG_NOSYSTEM=1 PRE_COMMIT_HOME="$tmp/cache"
# Nothing may be fetched: git takes file URLs only, and any web request goes nowhere.
export GIT_ALLOW_PROTOCOL=file http_proxy=http://127.0.0.1:9 https_proxy=http://127.0.0.1:9
export HTTP_PROXY=$http_proxy HTTPS_PROXY=$https_proxy
git config --global user.name tester
git config --global user.email tester@example.org
git config --global init.defaultBranch main
fail() { echo "FAIL: $*" >&2; exit 1; }

# run CODE CMD...: CMD exits with CODE; its output (both streams) is kept in $tmp/out.
run() {
  local code=$1 rc=0
  shift
  "$@" >"$tmp/out" 2>&1 || rc=$?
  [ "$rc" = "$code" ] || { cat "$tmp/out" >&2; fail "$* exited $rc, not $code"; }
}
# expect FILE TEXT: the file holds exactly TEXT (printf escapes).
expect() {
  printf -- "$2" >"$tmp/want"
  cmp -s "$1" "$tmp/want" || { diff -u "$tmp/want" "$1" >&2 || true; fail "$1 differs"; }
}
# config N: the N-th yaml block of the page's pre-commit section.
config() {
  awk -v n="$1" '/^### With the pre-commit framework/ {on = 1} on && /^```yaml/ {k++; if (k == n) {grab = 1; next}}
    grab && /^```/ {exit} grab' "$top/docs/editors-and-ci.md"
}

unformatted='int f()\n{\nx = 1;\n}\n'
formatted='int f()\n{\n    x = 1;\n}\n'

# This repository's hook definitions, in a git repository of their own tagged as the page's
# rev, as a clone or a mirror of indro's repository would hold them.
mkdir "$tmp/hooks"
cp "$top/.pre-commit-hooks.yaml" "$tmp/hooks/"
(cd "$tmp/hooks" && git init -q && git add . && git commit -qm hooks && git tag v2.1)
remote=$(config 1)
grep -q '^  - repo: https://' <<<"$remote" && grep -q '^    rev: v2.1$' <<<"$remote" ||
  fail "no configuration with this repository in docs/editors-and-ci.md: $remote"
remote=$(sed "s|^  - repo: https://.*|  - repo: file://$tmp/hooks|" <<<"$remote")
local_hook=$(config 2)
grep -q '^  - repo: local$' <<<"$local_hook" || fail "no local hook in docs/editors-and-ci.md: $local_hook"

# project CONFIG: a fresh repository with CONFIG as its .pre-commit-config.yaml, pre-commit
# installed, and a first commit.
project() {
  rm -rf "$tmp/p" && mkdir "$tmp/p" && cd "$tmp/p" && git init -q
  printf '%s\n' "$1" >.pre-commit-config.yaml
  printf 'notes\nif (a)\nx;\n' >notes.txt
  git add . && git commit -qm base
  run 0 pre-commit install
}

# ---- the hook that re-indents: refused, the files re-indented; added, the commit goes through
for which in remote local_hook; do
  project "${!which}"
  printf "$unformatted" >a.c
  printf "$formatted" >b.h
  printf 'more notes\nif (a)\nx;\n' >notes.txt
  git add a.c b.h notes.txt
  run 1 git commit -qm unformatted
  grep -q 'files were modified by this hook' "$tmp/out" || fail "$which: the refusal says: $(cat "$tmp/out")"
  [ "$(git rev-list --count HEAD)" = 1 ] || fail "$which: the unformatted commit was made"
  expect a.c "$formatted"
  expect notes.txt 'more notes\nif (a)\nx;\n'
  git add a.c
  run 0 git commit -qm formatted
  [ "$(git rev-list --count HEAD)" = 2 ] || fail "$which: the formatted commit was not made"
  git show HEAD:a.c >"$tmp/blob"
  expect "$tmp/blob" "$formatted"
  git show HEAD:notes.txt >"$tmp/blob"
  expect "$tmp/blob" 'more notes\nif (a)\nx;\n'
done

# ---- the hook that only checks: refused, nothing changed; formatted, it goes through
project "$(sed 's/- id: indro-fmt$/- id: indro-fmt-check/' <<<"$remote")"
printf "$unformatted" >a.c
git add a.c
run 1 git commit -qm unformatted
grep -q '^a\.c$' "$tmp/out" || fail "the check did not name a.c: $(cat "$tmp/out")"
grep -q 'to format, run indro-fmt -w on the files listed' "$tmp/out" || fail "the check says: $(cat "$tmp/out")"
expect a.c "$unformatted"
[ "$(git rev-list --count HEAD)" = 1 ] || fail "the unformatted commit was made"
run 0 indro-fmt -w a.c
git add a.c
run 0 git commit -qm formatted
[ "$(git rev-list --count HEAD)" = 2 ] || fail "the formatted commit was not made"

# ---- the page's CI command over the whole tree
ci=$(sed -n '/^### With the pre-commit framework/,/^## /{/^pre-commit run /p}' "$top/docs/editors-and-ci.md")
[ -n "$ci" ] || fail "no CI command in docs/editors-and-ci.md"
printf "$unformatted" >c.c
git add c.c && git commit -qm "c.c, unchecked" --no-verify
run 1 sh -c "$ci"
grep -q '^c\.c$' "$tmp/out" || fail "the CI command did not name c.c: $(cat "$tmp/out")"
run 0 indro-fmt -w c.c
run 0 sh -c "$ci"
echo "pre-commit: ok"
