#!/usr/bin/env bash
# Formatting changes no token: real C and C++ sources (a sample of the system headers, of
# googletest's sources, Abseil's and Boost's headers where installed, and a fixture of modern C++) are formatted and lexed before and after by clang's raw lexer, and
# every Java text block of the installed JDKs' sources (and of a small fixture) must come
# out byte for byte. indro-fmt formats every file, indro every tenth one as well (its result
# must agree with indro-fmt --exact). Then, for every text that gcc's preprocessor accepts,
# the tokens must be the same in both layouts: the fixtures of text that compilers skip
# (groups after #if 0, line comments that a backslash continues, loops whose headers close
# before any ";" with comments and literals in their bodies), the fuzz seeds and
# regressions, a sample of the headers and of the JDKs' Java files; and those fixtures must
# compile after every program and layout with the code they had. A part whose tools are
# missing is skipped with a note.
#
#   bash tests/lexer.test.sh /path/to/indro        (indro-fmt is taken from beside it)
#
# LEXER_SAMPLE=n picks every n-th C header (default 20) and every (n/5)-th C++ header, and
# for the token check every (n*5)-th header and every (n*10)-th Java file.
set -u
prog=$1
case $prog in */*) prog=$(cd "$(dirname "$prog")" && pwd)/$(basename "$prog") ;; esac
fmt=$(dirname "$prog")/indro-fmt
here=$(cd "$(dirname "$0")" && pwd)
step=${LEXER_SAMPLE:-20}
cxx_step=$((step / 5 > 0 ? step / 5 : 1))

if [ ! -x "$fmt" ] || ! command -v python3 >/dev/null; then
  echo "lexer: skipped, no indro-fmt beside $prog or no python3"
  exit 77
fi

ran=0 failed=0
if command -v clang >/dev/null && clang -cc1 -dump-raw-tokens -x c /dev/null 2>/dev/null; then
  mapfile -t cxx < <(find /usr/include/c++ -type f -size -400k 2>/dev/null | LC_ALL=C sort | awk -v s="$cxx_step" '(NR - 1) % s == 0')
  mapfile -t more < <({ find /usr/src/googletest -type f \( -name '*.cc' -o -name '*.h' \) -size -400k
    find /usr/include/absl -type f \( -name '*.h' -o -name '*.inc' \) -size -400k
    find /usr/include/boost -type f -name '*.hpp' -size -400k | LC_ALL=C sort | awk -v s="$((step * 5))" '(NR - 1) % s == 0'
  } 2>/dev/null | LC_ALL=C sort | awk -v s="$cxx_step" '(NR - 1) % s == 0')
  cxx+=("${more[@]}")
  mapfile -t c < <(find /usr/include -path /usr/include/c++ -prune -o -type f -name '*.h' -size -400k -print 2>/dev/null |
    LC_ALL=C sort | awk -v s="$step" '(NR - 1) % s == 0')
  python3 "$here/lexer/check.py" c "$fmt" "$prog" c++ "$here/lexer/modern.cc" "${cxx[@]}" || failed=1
  if [ ${#c[@]} -gt 0 ]; then
    python3 "$here/lexer/check.py" c "$fmt" "$prog" c "${c[@]}" || failed=1
  fi
  ran=1
else
  echo "lexer: C and C++ part skipped, no clang with a raw lexer (clang -cc1 -dump-raw-tokens)"
fi

skipped=("$here/lexer/skipped.c" "$here/lexer/skipped_nested.c" "$here/lexer/comment_continued.c")
if command -v cpp >/dev/null && command -v gcc >/dev/null && [ $ran -eq 1 ]; then
  python3 "$here/lexer/check.py" compile "$fmt" "$prog" "${skipped[@]}" || failed=1
  sample=()
  [ ${#c[@]} -eq 0 ] || mapfile -t sample < <(printf '%s\n' "${c[@]}" | awk -v s=5 '(NR - 1) % s == 0')
  python3 "$here/lexer/check.py" tokens "$fmt" "$prog" c "${skipped[@]}" "${sample[@]}" || failed=1
  python3 "$here/lexer/check.py" tokens "$fmt" "$prog" c++ "$here/lexer/modern.cc" "$here/lexer/for_each.cc" \
    "$here/../fuzz/corpus" \
    "$here/../fuzz/regress" || failed=1
else
  echo "lexer: token check skipped, no gcc or no clang with a raw lexer"
fi

mapfile -t zips < <(for z in /usr/lib/jvm/*/lib/src.zip; do [ -f "$z" ] && readlink -f "$z"; done | LC_ALL=C sort -u)
if [ ${#zips[@]} -gt 0 ] && command -v cpp >/dev/null && [ $ran -eq 1 ]; then
  LEXER_JAVA_STEP=$((step * 10)) python3 "$here/lexer/check.py" tokens "$fmt" "$prog" c++ "${zips[@]}" || failed=1
fi
if [ ${#zips[@]} -eq 0 ]; then
  echo "lexer: JDK sources not found (/usr/lib/jvm/*/lib/src.zip); only the Java fixture is checked"
fi
python3 "$here/lexer/check.py" java "$fmt" "$prog" "$here/lexer/TextBlocks.java" "${zips[@]}" || failed=1

[ $failed -eq 0 ] || exit 1
[ $ran -eq 1 ] || [ ${#zips[@]} -gt 0 ] || { echo "lexer: skipped, neither clang nor a JDK"; exit 77; }
