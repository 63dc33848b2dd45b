#!/usr/bin/env bash
# A real editor as the client: headless Neovim starts indro-fmt --lsp on a C file, a C
# file with CR LF line ends and a Java file, formats the document, a range inside a
# function, and types "}"; each buffer must equal what indro-fmt itself writes in the
# server's layout, the stable one (with
# --lines for the range), and the server must end with status 0 when Neovim stops it.
# Called with the path of the built indro; indro-fmt stands beside it.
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

# MODE FILE [RANGE|TYPE_LINE]: runs Neovim on a copy of FILE, leaving before and after.
drive() {
  local mode=$1 file=$2 arg=${3:-}
  rm -f before after
  cp "$file" "work.${file##*.}"
  if ! INDRO_FMT=$fmt FILE="work.${file##*.}" MODE=$mode RANGE=$arg TYPE_LINE=$arg BEFORE=before AFTER=after \
       timeout 60 nvim --headless -u NONE -i NONE -n --cmd 'set noswapfile' \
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
  "$fmt" --layout=stable <"$f" >want
  same "the document $f, formatted in Neovim" after want
  cmp -s after "$f" && fail "formatting $f changed nothing"
done

# A range inside a function: lines 5 to 7 of count.c, 3 to 4 of Hello.java; the lines
# around them stay as they were.
for row in count.c:5:7 Hello.java:3:4; do
  f=${row%%:*} r=${row#*:}
  drive range "$f" "$r"
  "$fmt" --layout=stable --lines="$r" <"$f" >want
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
  "$fmt" --layout=stable <"$f" >formatted
  line=$(grep -n -m1 -- "$pattern" formatted | cut -d: -f1)
  [ -n "$line" ] || fail "no closing brace in the formatted $f"
  sed "${line}d" formatted >"typed.${f##*.}"
  drive type "typed.${f##*.}" $((line - 1))
  "$fmt" --layout=stable <before >want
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
"$fmt" --layout=stable <count.c >want
same "count.c formatted through the documented setup" after want

echo "ok: Neovim formatted 4 documents, 3 ranges and typed } in 2 through indro-fmt --lsp"
