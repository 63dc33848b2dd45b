#!/usr/bin/env bash
# The DOS-family program under Wine. Builds indro.exe into the given directory with the
# MinGW-w64 toolchain file, then runs the golden cases with CR LF line ends, the
# command-line and exit-code table, and the cases only this build has (cases.sh).
# Usage: bash tests/dos/run.sh BUILD_DIR
set -u
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${1:-build-dos}
case $build in /*) ;; *) build=$root/$build ;; esac

missing=()
command -v x86_64-w64-mingw32-g++-posix >/dev/null || missing+=("MinGW-w64 (x86_64-w64-mingw32-g++-posix)")
command -v wine >/dev/null || missing+=("Wine (wine)")
if [ ${#missing[@]} -gt 0 ]; then
    echo "DOS-family tests skipped: ${missing[*]} not installed; 0 passed, 0 failed, all skipped"
    exit 0
fi

mkdir -p "$build"
log=$build/build.log
if ! { cmake -S "$root" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
           -DCMAKE_BUILD_TYPE=Release && cmake --build "$build" --target indro; } >"$log" 2>&1; then
    cat "$log"
    echo "DOS-family build failed; 0 passed, 1 failed"
    exit 1
fi

# Wine without a display, without dialogs or add-on installers, in a prefix of our own
# that is made once and kept for later runs.
unset DISPLAY WAYLAND_DISPLAY
export WINEPREFIX=$build/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64
if [ ! -f "$WINEPREFIX/system.reg" ]; then
    wineboot -i >"$build/wineboot.log" 2>&1
fi
# One wine server for the whole run, stopped at the end: a program started while the
# server of an earlier run is still shutting down fails with "wine client error".
wineserver -w
wineserver -p
trap 'wineserver -k 2>/dev/null' EXIT

exe=$build/indro.exe
exe_win=$(winepath -w "$exe" 2>/dev/null)
work=$build/dos-cases
rm -rf "$work"
mkdir -p "$work"
bat_win=$(winepath -w "$work/run.bat" 2>/dev/null)

pass=0 fail=0 skip=0
rows=0

# --- the harness: one row is a fresh directory, the raw command tail, the files before,
# and what must hold after the run.

# row LABEL: starts a row in a fresh empty directory.
row() {
    label=$1
    rows=$((rows + 1))
    dir=$work/$rows
    mkdir -p "$dir"
    problems=()
}

# put NAME BYTES: a file of the row's directory before the run.
put() {
    mkdir -p "$(dirname "$dir/$1")"
    printf '%s' "$2" >"$dir/$1"
}

# run TAIL [SUBDIR]: runs the program with exactly this command tail after its name, from
# a batch file, so that the program receives the raw text as written; in the row's
# directory, or in SUBDIR of it.
run() {
    printf '@%s %s\r\n' "$exe_win" "$1" >"$work/run.bat"
    (cd "$dir${2:+/$2}" && wine cmd /c "$bat_win" >"$work/out" 2>"$work/err" </dev/null)
    code=$?
    [ -s "$work/err" ] && problems+=("standard error is not empty: $(head -c 200 "$work/err")")
}

# attributes NAME: the attribute letters the system's attrib shows for a file of the row.
attributes() {
    (cd "$dir" && wine cmd /c attrib "$1" 2>/dev/null) | tr -d '\r' | sed 's/ *[A-Z]:\\.*//'
}

# show FILE: a file's bytes with escapes, for failure reports.
show() { sed -n 'l 0' "$1" | tr '\n' ' ' | head -c 800; }

code_is() { [ "$code" = "$1" ] || problems+=("exit code $code, expected $1"); }

# says BYTES: standard output is exactly these bytes.
says() {
    printf '%s' "$1" >"$work/want"
    cmp -s "$work/out" "$work/want" ||
        problems+=("standard output:" "  got:  $(show "$work/out")" "  want: $(show "$work/want")")
}

# holds NAME BYTES: the file exists and holds exactly these bytes.
holds() {
    printf '%s' "$2" >"$work/want"
    if [ ! -f "$dir/$1" ]; then
        problems+=("$1 is missing")
    elif ! cmp -s "$dir/$1" "$work/want"; then
        problems+=("$1:" "  got:  $(show "$dir/$1")" "  want: $(show "$work/want")")
    fi
}

# files_are NAME...: the directory holds these names and no others (directories end in /).
files_are() {
    local got want
    got=$(cd "$dir" && find . -mindepth 1 \( -type d -printf '%P/\n' -o -printf '%P\n' \) | LC_ALL=C sort | tr '\n' ' ')
    want=$([ $# -eq 0 ] || printf '%s\n' "$@" | LC_ALL=C sort | tr '\n' ' ')
    [ "$got" = "$want" ] || problems+=("files: $got, expected $want")
}

# done_row: counts the row and reports its problems.
done_row() {
    if [ ${#problems[@]} -eq 0 ]; then
        pass=$((pass + 1))
    else
        fail=$((fail + 1))
        echo "FAIL: $label"
        printf '    %s\n' "${problems[@]}"
    fi
}

# --- the golden cases, through their own runner: inputs and expected results are stored
# with LF ends; this build reads and writes CR LF, so both are turned into CR LF (text mode
# takes exactly those CRs away again, so the engine reads the stored bytes) and compared
# that way. A case with text after a byte 26 reads differently here and is skipped.
golden_cases() {
    local out last
    out=$(INDRO_CMD=wine GOLDEN_CRLF=1 bash "$root/tests/golden.test.sh" "$exe")
    last=$(printf '%s\n' "$out" | tail -n 1)
    printf '%s\n' "$out" | sed '$d' | sed 's/^/golden: /'
    if [[ $last =~ ^([0-9]+)\ passed,\ ([0-9]+)\ failed$ ]]; then
        pass=$((pass + BASH_REMATCH[1]))
        fail=$((fail + BASH_REMATCH[2]))
    else
        fail=$((fail + 1))
        echo "FAIL: the golden cases did not run: $last"
    fi
    if [[ $out =~ (^|$'\n')([0-9]+)\ skipped ]]; then
        skip=$((skip + BASH_REMATCH[2]))
    fi
}

golden_cases
# shellcheck source=cases.sh
. "$here/cases.sh"

if [ "$skip" -gt 0 ]; then
    echo "$pass passed, $fail failed, $skip skipped"
else
    echo "$pass passed, $fail failed"
fi
[ "$fail" -eq 0 ]
