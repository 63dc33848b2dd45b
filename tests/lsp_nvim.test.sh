#!/usr/bin/env bash
# A real editor as the client: headless Neovim starts indro-fmt --lsp on a C file, a C
# file with CR LF line ends and a Java file, formats the document, a range inside a
# function, and types "}"; each buffer must equal what indro-fmt itself writes for the
# file, in the keep layout (with --lines for the range), and the server must end with
# status 0 when Neovim stops it. Then a .editorconfig beside a file, which wins over
# Neovim's shiftwidth; a bad one, which Neovim shows with its file and line; and the stable
# layout chosen in init_options. Called with the path of the built indro; indro-fmt
# stands beside it.
set -euo pipefail
fmt=$(cd "$(dirname "$1")" && pwd)/indro-fmt
here=$(cd "$(dirname "$0")" && pwd)
if ! command -v nvim >/dev/null; then
  echo "skipped: nvim (Debian's neovim) is not installed"
  exit 77
fi
if "$fmt" --lsp </dev/null 2>&1 | grep -q 'built without the language server'; then
  echo "skipped: indro-fmt was built without the language server"
  exit 77
fi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"
export HOME=$tmp XDG_CONFIG_HOME=$tmp/config XDG_DATA_HOME=$tmp/data XDG_STATE_HOME=$tmp/state XDG_CACHE_HOME=$tmp/cache
fail() { echo "FAIL: $*" >&2; exit 1; }

# MODE FILE [RANGE|TYPE_LINE]: runs Neovim on a copy of FILE, work.EXT in the directory
# $DIR (default .), leaving before and after; the messages the server showed in shown.
drive() {
  local mode=$1 file=$2 arg=${3:-} work=${DIR:-.}/work.${2##*.}
  rm -f before after shown
  cp "$file" "$work"
  if ! INDRO_FMT=$fmt FILE="$work" MODE=$mode RANGE=$arg TYPE_LINE=$arg BEFORE=before AFTER=after SHOWN=shown \
       INIT=${INIT:-} timeout 60 nvim --headless -u NONE -i NONE -n --cmd 'set noswapfile' \
       -c "luafile $here/lsp_nvim.lua" >nvim.out 2>&1; then
    cat nvim.out >&2
    fail "$mode on $file: Neovim failed"
  fi
}

same() {  # LABEL GOT WANT
  cmp -s "$2" "$3" || { diff -u "$3" "$2" >&2 || true; fail "$1"; }
}

printf '%s\n' \
  '/* e acute: é, a face: 😀 */' \
  'int count(const char *s)' \
  '{' \
  'int n = 0;' \
  'const char *t = "é😀";' \
  'while (*s) {' \
  'if (*s == *t)' \
  'n++;' \
  's++;' \
  '}' \
  'return n;' \
  '}' \
  '' \
  'int twice(int a)' \
  '{' \
  'return 2 * a;' \
  '}' >count.c
sed 's/$/\r/' count.c >crlf.c
printf '%s\n' \
  'public class Hello {' \
  'public static void main(String[] args) {' \
  'String s = "é😀";' \
  'if (args.length > 0) {' \
  'System.out.println(args[0] + s);' \
  '}' \
  '}' \
  '}' >Hello.java

for f in count.c crlf.c Hello.java; do
  drive document "$f"
  "$fmt" "$f" >want
  same "the document $f, formatted in Neovim" after want
  cmp -s after "$f" && fail "formatting $f changed nothing"
done

# A range inside a function: lines 5 to 7 of count.c, 3 to 4 of Hello.java; the lines
# around them stay as they were.
for row in count.c:5:7 Hello.java:3:4; do
  f=${row%%:*} r=${row#*:}
  drive range "$f" "$r"
  "$fmt" --lines="$r" "$f" >want
  same "the lines $r of $f, formatted in Neovim" after want
  cmp -s after "$f" && fail "formatting the lines $r of $f changed nothing"
done

# A file without a line end after its last line: Neovim writes one ('fixeol'), and the
# edits must not add another, which would leave an empty last line.
printf 'int f()\n{\nx;\n}' >noeol.c
for mode in document range; do
  drive "$mode" noeol.c 2:4
  printf 'int f()\n{\n    x;\n}\n' >want
  same "$mode of a file without a final line end, in Neovim" after want
done

# Typing "}" on its own line in a formatted file: only that line moves, to where
# indro-fmt puts it. The closing brace of the while (count.c) and of the if (Java) is
# taken out of the formatted text and typed again at column 0.
for row in count.c:'^    }$' Hello.java:'^        }$'; do
  f=${row%%:*} pattern=${row#*:}
  "$fmt" "$f" >formatted
  line=$(grep -n -m1 -- "$pattern" formatted | cut -d: -f1)
  [ -n "$line" ] || fail "no closing brace in the formatted $f"
  sed "${line}d" formatted >"typed.${f##*.}"
  drive type "typed.${f##*.}" $((line - 1))
  "$fmt" --assume-filename="$f" <before >want
  same "typing } in $f, in Neovim" after want
  cmp -s after before && fail "typing } in $f changed nothing"
  same "typing } in $f gives the formatted text back" after formatted
done
# The setup docs/lsp.md gives for Neovim 0.7, as a user's init.lua with indro-fmt on the
# PATH, then the command it names: the buffer comes out as indro-fmt writes it.
awk '/^Neovim 0.7 has no/ { seen = 1 } seen && /^```lua/ { copy = 1; next } copy && /^```/ { exit } copy' \
  "$here/../docs/lsp.md" >init.lua
[ -s init.lua ] || fail "no Neovim 0.7 setup in docs/lsp.md"
cp count.c setup.c
if ! PATH=$(dirname "$fmt"):$PATH timeout 60 nvim --headless -u init.lua -i NONE -n \
     --cmd 'set noswapfile shiftwidth=4 expandtab' \
     -c 'lua assert(vim.wait(10000, function() local c = vim.lsp.buf_get_clients()[1]; return c and c.initialized end, 10), "no client")' \
     -c 'lua vim.lsp.buf.formatting_sync(nil, 10000)' -c 'write! after' -c 'qall!' setup.c >nvim.out 2>&1; then
  cat nvim.out >&2
  fail "the documented setup: Neovim failed"
fi
"$fmt" count.c >want
same "count.c formatted through the documented setup" after want

# A .editorconfig beside the file: two columns a level and case labels flush, over
# Neovim's shiftwidth of 4 (where indro-fmt reads .editorconfig files: a bad one fails it).
mkdir proj bad
printf '%s\n' 'root = true' '' '[*.c]' 'indent_size = 2' 'indro_case_indent = none' >proj/.editorconfig
printf '%s\n' 'root = true' '[*.c]' 'indent_size = wide' >bad/.editorconfig
settings=yes
printf 'x;\n' | "$fmt" --assume-filename=bad/x.c >/dev/null 2>&1 && settings=no
if [ $settings = no ]; then
  echo "note: indro-fmt was built without libeditorconfig: the .editorconfig cases are left out"
else
  printf '%s\n' 'int f(int x)' '{' 'switch (x) {' 'case 1:' 'return 2;' '}' 'return 0;' '}' >switch.c
  DIR=proj drive document switch.c
  printf '%s\n' 'int f(int x)' '{' '  switch (x) {' '  case 1:' '    return 2;' '  }' '  return 0;' '}' >want
  same "switch.c under proj/.editorconfig, in Neovim" after want
  [ ! -s shown ] || fail "a message for a good .editorconfig: $(cat shown)"

  # A bad value: the buffer stays as it was, and Neovim shows the file and line.
  DIR=bad drive document switch.c
  same "switch.c under a bad .editorconfig, in Neovim" after switch.c
  printf 'indro-fmt: %s/bad/.editorconfig:3: indent_size: "wide" is not one of 1 to 8, tab\n' "$tmp" >want
  same "the message Neovim shows for a bad .editorconfig" shown want
  grep -qF 'bad/.editorconfig:3: indent_size' nvim.out || fail "Neovim did not show the message: $(cat nvim.out)"
fi

# The stable layout, named in init_options like --layout: a line holding two statements
# is split.
printf '%s\n' 'int f()' '{' 'a = 1; b = 2;' '}' >two.c
INIT=stable drive document two.c
printf '%s\n' 'int f()' '{' '    a = 1;' '    b = 2;' '}' >want
same "two.c in the stable layout, in Neovim" after want

if [ $settings = yes ]; then
  echo "ok: Neovim formatted 7 documents, 3 ranges and typed } in 2 through indro-fmt --lsp;" \
    "a .editorconfig set its layout, and a bad one was shown"
else
  echo "ok: Neovim formatted 6 documents, 3 ranges and typed } in 2 through indro-fmt --lsp"
fi
