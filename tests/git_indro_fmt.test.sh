#!/usr/bin/env bash
# git indro-fmt in real git repositories: only the lines that differ from a commit are
# re-indented, in the working tree or in the index; --diff and --check change nothing;
# the pre-commit hook and the CI step of docs/editors-and-ci.md do what it says. Called with the path of
# the built indro (indro-fmt lies beside it).
set -euo pipefail
build=$(cd "$(dirname "$1")" && pwd)
top=$(cd "$(dirname "$0")/.." && pwd)
command -v git >/dev/null || { echo "git is not installed"; exit 77; }
command -v python3 >/dev/null || { echo "python3 is not installed"; exit 77; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export PATH="$build:$top/tools/fmt:$PATH" HOME="$tmp" GIT_CONFIG_NOSYSTEM=1
git config --global user.name tester
git config --global user.email tester@example.org
git config --global init.defaultBranch main
fail() { echo "FAIL: $*" >&2; exit 1; }

# expect FILE TEXT: the file holds exactly TEXT (printf escapes).
expect() {
  printf -- "$2" >"$tmp/want"
  cmp -s "$1" "$tmp/want" || { diff -u "$tmp/want" "$1" >&2 || true; fail "$1 differs"; }
}
# run CODE CMD...: CMD exits with CODE; its standard output is kept in $tmp/out.
run() {
  local code=$1 rc=0
  shift
  "$@" >"$tmp/out" 2>"$tmp/err" || rc=$?
  [ "$rc" = "$code" ] || { cat "$tmp/out" "$tmp/err" >&2; fail "$* exited $rc, not $code"; }
}
# hint: the command that the refusal of --check on standard error says to run.
hint() {
  sed -n 's/^git-indro-fmt: the changed lines of the files listed are not formatted; to format them, run: //p' "$tmp/err"
}
# unstamped FILE: the diff headers in FILE without their tab and time stamp.
unstamped() {
  sed -E 's/^((---|\+\+\+) [^	]*)	.*$/\1/' "$1" >"$1.unstamped" && mv "$1.unstamped" "$1"
}
repo() {
  rm -rf "$tmp/r" && mkdir "$tmp/r" && cd "$tmp/r" && git init -q
}

# ---- the working tree: new lines re-indented, old ones kept, other files untouched
repo
printf 'int f()\n{\n  old();\n  tail();\n}\n' >"my file.c"
printf 'notes\n' >notes.txt
printf 'class A\n{\nint a;\n}\n' >A.java
git add . && git commit -qm base
printf 'int f()\n{\n  old();\nif (a)\nx = 1;\n  tail();\n}\n' >"my file.c"
printf 'notes\nif (a)\nx;\n' >notes.txt
printf 'class A\n{\nint a;\nint b;\n}\n' >A.java

run 1 git indro-fmt --diff
unstamped "$tmp/out"
expect "$tmp/out" '--- A.java\n+++ A.java\n@@ -1,5 +1,5 @@\n class A\n {\n int a;\n-int b;\n+    int b;\n }\n--- "my file.c"\n+++ "my file.c"\n@@ -1,7 +1,7 @@\n int f()\n {\n   old();\n-if (a)\n-x = 1;\n+    if (a)\n+        x = 1;\n   tail();\n }\n'
run 1 git indro-fmt --check
expect "$tmp/out" 'A.java\nmy file.c\n'
expect "my file.c" 'int f()\n{\n  old();\nif (a)\nx = 1;\n  tail();\n}\n'
[ "$(hint)" = "git indro-fmt" ] || fail "--check says to run: [$(hint)] ($(cat "$tmp/err"))"

run 0 git indro-fmt
expect "my file.c" 'int f()\n{\n  old();\n    if (a)\n        x = 1;\n  tail();\n}\n'
expect A.java 'class A\n{\nint a;\n    int b;\n}\n'
expect notes.txt 'notes\nif (a)\nx;\n'
run 0 git indro-fmt --check
[ ! -s "$tmp/err" ] || fail "--check on formatted lines said: $(cat "$tmp/err")"
run 0 git indro-fmt --diff
[ ! -s "$tmp/out" ] || fail "--diff printed something for formatted lines"

# Paths limit the files, relative to the current directory; options reach indro-fmt.
git checkout -q -- .
mkdir -p sub && printf 'int g()\n{\n}\n' >sub/g.c && git add sub && git commit -qm sub
printf 'int g()\n{\nx;\n}\n' >sub/g.c
printf 'class A\n{\nint a;\nint b;\n}\n' >A.java
(cd sub && run 1 git indro-fmt --check -i 2 -- g.c)
[ "$(hint)" = "git indro-fmt --indent=2 -- g.c" ] || fail "--check with options says to run: [$(hint)]"
(cd sub && run 0 git indro-fmt -i 2 -- g.c)
expect sub/g.c 'int g()\n{\n  x;\n}\n'
expect A.java 'class A\n{\nint a;\nint b;\n}\n'

# Absolute paths inside the work tree are taken as git takes them, from any directory;
# one outside it is an error.
git checkout -q -- .
mkdir -p "sub dir" && printf 'int h()\n{\n}\n' >"sub dir/a b.c" && git add "sub dir" && git commit -qm "sub dir"
printf 'int h()\n{\nx;\n}\n' >"sub dir/a b.c"
run 1 git indro-fmt --check -- "$PWD/sub dir/a b.c"
expect "$tmp/out" 'sub dir/a b.c\n'
(cd sub && run 1 git indro-fmt --check -- "$tmp/r/sub dir/a b.c")
expect "$tmp/out" 'sub dir/a b.c\n'
run 0 git indro-fmt --check -- "$PWD/A.java"
run 2 git indro-fmt --check -- "$tmp/elsewhere.c"
(cd sub && run 0 git indro-fmt -- "$tmp/r/sub dir/")
expect "sub dir/a b.c" 'int h()\n{\n    x;\n}\n'

# Lines only removed give nothing to format; the lines around them stay.
git checkout -q -- .
printf 'int f()\n{\n}\n' >"my file.c"
run 0 git indro-fmt
expect "my file.c" 'int f()\n{\n}\n'

# ---- a commit to compare with
git checkout -q -- .
printf 'int f()\n{\n  old();\nnew();\n}\n' >"my file.c"
git commit -qam "unformatted line"
run 0 git indro-fmt
expect "my file.c" 'int f()\n{\n  old();\nnew();\n}\n'
run 0 git indro-fmt HEAD~2
expect "my file.c" 'int f()\n{\n  old();\n    new();\n}\n'
run 2 git indro-fmt no-such-commit
grep -q "not a commit: no-such-commit" "$tmp/err" || fail "a bad commit: $(cat "$tmp/err")"

# ---- a file that cannot be formatted is reported and left as it is
git checkout -q -- .
printf 'int f()\n{\n  old();\nx;\n\032y;\n}\n' >"my file.c"
run 1 git indro-fmt
expect "my file.c" 'int f()\n{\n  old();\nx;\n\032y;\n}\n'

# ---- a merge with a conflict: the unmerged file is left alone in every mode, and said
# so; the others are formatted. Its markers stay where git diff --check finds them.
repo
printf 'int f()\n{\n    a();\n}\n' >c.c
printf 'int g()\n{\n}\n' >d.c
git add . && git commit -qm base
git checkout -qb other
printf 'int f()\n{\n    c();\n}\n' >c.c && git commit -qam other
git checkout -q main
printf 'int f()\n{\n    b();\n}\n' >c.c && git commit -qam main
git merge -q other >/dev/null 2>&1 && fail "the merge did not conflict"
printf 'int g()\n{\nx;\n}\n' >d.c
cp c.c "$tmp/conflict"
for row in "1 --check" "1 --diff" "0" "0 --staged --check" "0 --staged"; do
  mode=${row#?}
  run "${row%% *}" git indro-fmt $mode
  cmp -s c.c "$tmp/conflict" || fail "git indro-fmt $mode changed the unmerged c.c"
  grep -qx 'git-indro-fmt: c.c: unmerged; left alone until the conflict is resolved' "$tmp/err" ||
    fail "git indro-fmt $mode did not say c.c was left alone: $(cat "$tmp/err")"
done
expect d.c 'int g()\n{\n    x;\n}\n'
run 2 git diff --check -- c.c

# ---- --staged: the index is formatted; the working tree only where it equals it
repo
printf 'int s()\n{\n  old();\n}\n' >s.c
printf 'int t()\n{\n}\n' >t.c
git add . && git commit -qm base
printf 'int s()\n{\n  old();\nif (a)\nx;\n}\n' >s.c
printf 'int t()\n{\ny;\n}\n' >t.c
git add s.c t.c
printf 'int t()\n{\ny;\nmore;\n}\n' >t.c
run 1 git indro-fmt --staged --check
expect "$tmp/out" 's.c\nt.c\n'
[ "$(hint)" = "git indro-fmt --staged" ] || fail "--staged --check says to run: [$(hint)]"
run 1 git indro-fmt --staged --diff
unstamped "$tmp/out"
expect "$tmp/out" '--- s.c\n+++ s.c\n@@ -1,6 +1,6 @@\n int s()\n {\n   old();\n-if (a)\n-x;\n+    if (a)\n+        x;\n }\n--- t.c\n+++ t.c\n@@ -1,4 +1,4 @@\n int t()\n {\n-y;\n+    y;\n }\n'
[ "$(git show :s.c)" = "$(printf 'int s()\n{\n  old();\nif (a)\nx;\n}')" ] || fail "--diff changed the index"
run 0 git indro-fmt --staged
git show :s.c >"$tmp/idx"
expect "$tmp/idx" 'int s()\n{\n  old();\n    if (a)\n        x;\n}\n'
expect s.c 'int s()\n{\n  old();\n    if (a)\n        x;\n}\n'
git show :t.c >"$tmp/idx"
expect "$tmp/idx" 'int t()\n{\n    y;\n}\n'
expect t.c 'int t()\n{\ny;\nmore;\n}\n'
[ -z "$(git diff --name-only -- s.c)" ] || fail "s.c differs from the index"
run 0 git indro-fmt --staged --check

# Before the first commit every staged line is new.
repo
printf 'int f()\n{\nx;\n}\n' >a.c
git add a.c
run 0 git indro-fmt --staged
expect a.c 'int f()\n{\n    x;\n}\n'

# ---- a region marked off: its new lines stand, the new lines around it are formatted
repo
printf 'int f()\n{\n}\n' >t.c
git add . && git commit -qm base
printf 'int f()\n{\n// indro-fmt off\n  a  =  1;\n// indro-fmt on\nb;\n}\n' >t.c
run 1 git indro-fmt --check
run 0 git indro-fmt
expect t.c 'int f()\n{\n    // indro-fmt off\n  a  =  1;\n    // indro-fmt on\n    b;\n}\n'
run 0 git indro-fmt --check

# ---- the documented pre-commit hook, in a real commit
repo
printf 'int f()\n{\n}\n' >a.c
git add a.c && git commit -qm base
awk '/^## In a pre-commit hook/ {on = 1} on && /^```sh/ {grab = 1; next} grab && /^```/ {exit} grab' \
  "$top/docs/editors-and-ci.md" >.git/hooks/pre-commit
chmod +x .git/hooks/pre-commit
grep -q 'git indro-fmt' .git/hooks/pre-commit || fail "no hook found in docs/editors-and-ci.md"
printf 'int f()\n{\nx;\n}\n' >a.c
git add a.c
run 1 git commit -qm "unformatted"
cat "$tmp/out" "$tmp/err" | grep -q '^a.c$' || fail "the hook did not name a.c: $(cat "$tmp/out" "$tmp/err")"
[ "$(git rev-list --count HEAD)" = 1 ] || fail "the unformatted commit was made"
# What the refusal says to run is what lets the commit through.
todo=$(hint)
[ "$todo" = "git indro-fmt --staged" ] || fail "the hook says to run: [$todo] ($(cat "$tmp/err"))"
run 0 sh -c "$todo"
run 0 git commit -qm "formatted"
[ "$(git rev-list --count HEAD)" = 2 ] || fail "the formatted commit was not made"

# ---- the documented CI step
rm -rf "$tmp/ci" && mkdir -p "$tmp/ci/src" "$tmp/ci/include" && cd "$tmp/ci"
step=$(sed -n 's/^  run: //p' "$top/docs/editors-and-ci.md")
[ -n "$step" ] || fail "no CI step found in docs/editors-and-ci.md"
printf 'int f()\n{\n    x;\n}\n' >src/a.c
printf 'struct s\n{\n    int x;\n};\n' >include/a.h
run 0 sh -c "$step"
printf 'int f()\n{\nx;\n}\n' >src/a.c
run 1 sh -c "$step"
grep -q '^+    x;$' "$tmp/out" || fail "the CI step shows no diff: $(cat "$tmp/out")"

# ---- outside a repository
cd "$tmp" && rm -rf norepo && mkdir norepo && cd norepo
run 2 env GIT_CEILING_DIRECTORIES="$tmp" git indro-fmt
echo "git indro-fmt: ok"
