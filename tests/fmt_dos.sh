#!/usr/bin/env bash
# indro-fmt.exe under Wine: the DOS-family build keeps each file's line ends as the Unix
# build does, replaces files safely, gives the same exit codes, and packages as a zip of
# the two programs, the README and docs/. Builds into the given directory with the MinGW-w64
# toolchain file; skipped with a note where the tools are missing.
# Usage: bash tests/fmt_dos.sh BUILD_DIR
set -u
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build-dos}
case $build in /*) ;; *) build=$root/$build ;; esac

if ! command -v x86_64-w64-mingw32-g++-posix >/dev/null || ! command -v wine >/dev/null; then
    echo "indro-fmt.exe tests skipped: MinGW-w64 or Wine not installed"
    exit 0
fi
mkdir -p "$build"
if ! { cmake -S "$root" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
           -DCMAKE_BUILD_TYPE=Release && cmake --build "$build" --target indro indro-fmt; } >"$build/fmt-build.log" 2>&1; then
    cat "$build/fmt-build.log"
    echo "indro-fmt.exe build failed"
    exit 1
fi
unset DISPLAY WAYLAND_DISPLAY
export WINEPREFIX=$build/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64
[ -f "$WINEPREFIX/system.reg" ] || wineboot -i >"$build/wineboot.log" 2>&1
# One wine server for the whole run, stopped at the end: a program started while the
# server of an earlier run is still shutting down fails with "wine client error".
wineserver -w
wineserver -p

exe=$build/indro-fmt.exe
work=$(mktemp -d)
trap 'wineserver -k 2>/dev/null; rm -rf "$work"' EXIT
pass=0 fail=0
problems=()

# row LABEL: a fresh directory for the next run.
row() { label=$1; dir=$work/$((pass + fail)); mkdir -p "$dir"; problems=(); }
put() { printf "$2" >"$dir/$1"; }
# run STDIN WORD...: runs the program in the row's directory.
run() {
    local in=$1; shift
    (cd "$dir" && printf "$in" | wine "$exe" "$@" >"$work/out" 2>"$work/err")
    code=$?
}
code_is() { [ "$code" = "$1" ] || problems+=("exit code $code, expected $1 ($(head -c 200 "$work/err"))"); }
says() { printf "$1" >"$work/want"; cmp -s "$work/out" "$work/want" || problems+=("output: $(od -c "$work/out" | head -5)"); }
holds() { printf "$2" >"$work/want"; cmp -s "$dir/$1" "$work/want" || problems+=("$1: $(od -c "$dir/$1" | head -5)"); }
files_are() {
    local got want
    got=$(cd "$dir" && ls -A | LC_ALL=C sort | tr '\n' ' ')
    want=$(printf '%s\n' "$@" | LC_ALL=C sort | tr '\n' ' ')
    [ "$got" = "$want" ] || problems+=("files: $got, expected $want")
}
done_row() {
    if [ ${#problems[@]} -eq 0 ]; then pass=$((pass + 1)); else
        fail=$((fail + 1)); echo "FAIL: $label"; printf '    %s\n' "${problems[@]}"; fi
}

row "the filter keeps CR LF"
run 'int f()\r\n{\r\nx = 1;\r\n}\r\n'
code_is 0; says 'int f()\r\n{\r\n    x = 1;\r\n}\r\n'; done_row

row "the filter keeps LF, unlike the text mode of indro.exe"
run 'int f()\n{\nx = 1;\n}\n' -i 2
code_is 0; says 'int f()\n{\n  x = 1;\n}\n'; done_row

row "the stable layout drops the blanks before CR LF; --exact keeps them"
run 'x;   \r\ny;\r\n'
code_is 0; says 'x;\r\ny;\r\n'; done_row
row "the same with --exact"
run 'x;   \r\ny;\r\n' --exact
code_is 0; says 'x;   \r\ny;\r\n'; done_row

row "-w with a backup: replaced, the old text kept, nothing else left"
put a.c 'int f()\r\n{\r\nif (a)\r\nx = 1;\r\n}\r\n'
run '' -w --backup=.orig a.c
code_is 0; holds a.c 'int f()\r\n{\r\n    if (a)\r\n        x = 1;\r\n}\r\n'
holds a.c.orig 'int f()\r\n{\r\nif (a)\r\nx = 1;\r\n}\r\n'; files_are a.c a.c.orig; done_row

row "-w without a backup: replaced, nothing else left"
put a.c 'int f()\r\n{\r\nx = 1;\r\n}\r\n'
run '' -w a.c
code_is 0; holds a.c 'int f()\r\n{\r\n    x = 1;\r\n}\r\n'; files_are a.c; done_row

row "-w on the device NUL: not a regular file; the next file is done"
put a.c 'int f()\r\n{\r\nx = 1;\r\n}\r\n'
run '' -w NUL a.c
code_is 1; holds a.c 'int f()\r\n{\r\n    x = 1;\r\n}\r\n'; files_are a.c
grep -qx 'indro-fmt: NUL: not a regular file' "$work/err" || problems+=("standard error: $(head -c 200 "$work/err")")
done_row

row "--check lists what would change and exits 1"
put a.c 'x;\n'
put b.c 'int f()\n{\nx;\n}\n'
run '' --check a.c b.c
code_is 1; says 'b.c\n'; done_row

row "a byte 26 with more text is refused, the file left as it was"
put z.c 'x;\r\n\032y;\r\n'
run '' -w z.c
code_is 1; holds z.c 'x;\r\n\032y;\r\n'; files_are z.c; done_row

row "the language server reads and writes bytes as they are (no text mode on its streams)"
frame() { printf 'Content-Length: %d\r\n\r\n%s' "${#1}" "$1"; }
{
    frame '{"jsonrpc":"2.0","id":1,"method":"initialize","params":{"capabilities":{}}}'
    frame '{"jsonrpc":"2.0","method":"textDocument/didOpen","params":{"textDocument":{"uri":"file:///a.c","languageId":"c","version":1,"text":"f()\r\n{\r\nx = 1;\r\n}\r\n"}}}'
    frame '{"jsonrpc":"2.0","id":2,"method":"textDocument/formatting","params":{"textDocument":{"uri":"file:///a.c"},"options":{"tabSize":4,"insertSpaces":true}}}'
    frame '{"jsonrpc":"2.0","id":3,"method":"shutdown"}'
    frame '{"jsonrpc":"2.0","method":"exit"}'
} >"$dir/in"
(cd "$dir" && wine "$exe" --lsp <in >"$work/out" 2>"$work/err")
code=$?
code_is 0
reply='{"jsonrpc":"2.0","id":2,"result":[{"range":{"start":{"line":2,"character":0},"end":{"line":2,"character":0}},"newText":"    "}]}'
got=$(cat "$work/out")
[[ $got == *"Content-Length: ${#reply}"$'\r\n\r\n'"$reply"* ]] || problems+=("no formatting reply: $(head -c 300 "$work/out")")
grep -q $'\r\r' "$work/out" && problems+=("a CR written before a CR LF: standard output in text mode")
done_row

row "a file named twice is done once: the backup holds the original"
put a.c 'int f()\r\n{\r\nx;\r\n}\r\n'
run '' -w -j1 --backup=.orig a.c a.c ./a.c
code_is 0; holds a.c 'int f()\r\n{\r\n    x;\r\n}\r\n'; holds a.c.orig 'int f()\r\n{\r\nx;\r\n}\r\n'
files_are a.c a.c.orig; done_row

row "--check -z ends names with NUL; -r takes *.c and .h alike"
put a.c 'x;\n'
mkdir -p "$dir/d"; put d/b.c 'int f()\n{\nx;\n}\n'; put d/c.h 'int f()\n{\nx;\n}\n'
run '' --check -z -r '--ext=*.c, .h' d
code_is 1; says 'd/b.c\0d/c.h\0'; done_row

row "-r passes over what --exclude and .indro-fmt-ignore exclude, ignoring case as names do here"
mkdir -p "$dir/d/Vendor" "$dir/d/s" "$dir/d/SCCS"
for f in a.c Vendor/v.c s/b.GEN.c s/c.c SCCS/s.d.c; do put "d/$f" 'int f()\n{\nx;\n}\n'; done
put d/.indro-fmt-ignore '# written with CR LF\r\nvendor/\r\n'
run '' --check -r '--exclude=*.gen.c' d
code_is 1; says 'd/a.c\nd/s/c.c\n'; done_row

row "--diff headers: the name, a tab and the time stamp"
put a.c 'int f()\n{\nx;\n}\n'
run '' --diff a.c
code_is 1
head -2 "$work/out" | grep -c "^[-+][-+][-+] a.c	[0-9-]* [0-9:.]* [-+][0-9]*\$" | grep -q 2 || problems+=("headers: $(head -2 "$work/out")")
done_row

row "bad usage exits 2"
run '' -i 9
code_is 2; done_row

row "options among files, joined and abbreviated, and --, with or without POSIXLY_CORRECT"
put a.c 'int f()\n{\nif (a)\nx;\n}\n'
run '' a.c -ti8
code_is 0; says 'int f()\n{\n\tif (a)\n\t\tx;\n}\n'
put b.c 'g()\n{\ny;\n}\n'
POSIXLY_CORRECT=1 run '' a.c --ind 2 -- b.c
code_is 0; says 'int f()\n{\n  if (a)\n    x;\n}\ng()\n{\n  y;\n}\n'
done_row

# MinGW-w64's getopt_long reports some of these otherwise than glibc's; the words are ours.
row "usage errors are worded as in the Unix build"
while IFS='|' read -r words want; do
    # shellcheck disable=SC2086
    run '' $words
    code_is 2
    got=$(head -n 1 "$work/err" | tr -d '\r')
    [ "$got" = "indro-fmt: $want" ] || problems+=("$words: $got")
done <<'EOF'
--tabs=1|option '--tabs' doesn't allow an argument
--indent|option '--indent' requires an argument
-i|option requires an argument -- 'i'
-ti|option requires an argument -- 'i'
--b|option '--b' is ambiguous; possibilities: '--backup' '--break-links'
--bogus|unrecognized option '--bogus'
-tx|invalid option -- 'x'
EOF
done_row

row "the zip holds the two programs, the README and the pages it links to"
if command -v unzip >/dev/null; then
    rm -rf "$build/packages"
    (cd "$build" && cpack -G ZIP >"$build/fmt-cpack.log" 2>&1) || problems+=("cpack failed: $(tail -3 "$build/fmt-cpack.log")")
    zip=$(ls "$build"/packages/*.zip 2>/dev/null | head -1)
    got=$([ -n "$zip" ] && unzip -Z1 "$zip" | LC_ALL=C sort | tr '\n' ' ')
    want="README.md docs/ $(cd "$root" && ls docs/*.md | LC_ALL=C sort | tr '\n' ' ')indro-fmt.exe indro.exe "
    [ "$got" = "$want" ] || problems+=("zip holds: $got")
    done_row
else
    echo "skipped: $label (unzip not installed)"
fi

echo "indro-fmt.exe: $pass passed, $fail failed"
[ "$fail" -eq 0 ]
