#!/usr/bin/env bash
# Real files through the language server, with an LSP client of its own (lsp_client.py) on
# pipes: a sample of the system's C and C++ headers and of the JDK's Java sources, each as
# LF, CR LF, CR, mixed line ends and without a last line end. The edits of a formatting
# request, applied by the client, give what indro-fmt writes for the same file; line ranges
# give what indro-fmt --lines writes. The server runs in the keep layout on every file, and
# in the stable layout (chosen in initializationOptions) on every fourth. A .editorconfig
# sets the Java files and a fifth of the headers (copied beside it) to widths and
# conventions of its own, which the server takes over the client's tabSize of 4.
#
#   bash tests/lsp_property.test.sh /path/to/indro
#
# LSP_HEADERS=n takes every n-th header (default 40), LSP_JAVA=n every n-th Java file of
# the JDK's lib/src.zip (default 150; 0 leaves them out).
set -u
fmt=$(cd "$(dirname "$1")" && pwd)/indro-fmt
here=$(cd "$(dirname "$0")" && pwd)
command -v python3 >/dev/null || { echo "python3 is not installed"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

find /usr/include -type f \( -name '*.h' -o -path '*/c++/*' \) -size -400k 2>/dev/null | LC_ALL=C sort |
  awk -v s="${LSP_HEADERS:-40}" 'NR % s == 0' >"$work/files"
zip=
for z in /usr/lib/jvm/*/lib/src.zip; do
  [ -r "$z" ] && zip=$z && break
done
java=${LSP_JAVA:-150}
if [ -n "$zip" ] && [ "$java" -gt 0 ] && command -v unzip >/dev/null; then
  mkdir "$work/jdk"
  unzip -Z1 "$zip" | grep '\.java$' | LC_ALL=C sort | awk -v s="$java" 'NR % s == 0' >"$work/java"
  (cd "$work/jdk" && xargs unzip -q "$zip" <"$work/java")
  sed "s|^|$work/jdk/|" "$work/java" >>"$work/files"
else
  echo "note: no JDK sources (lib/src.zip) or no unzip: Java files left out"
fi
[ -s "$work/files" ] || { echo "no files found"; exit 77; }
mkdir "$work/ec"
n=0
while IFS= read -r f; do
  n=$((n + 1))
  case $f in
    /usr/include/*) [ $((n % 5)) -eq 0 ] && cp "$f" "$work/ec/$n-${f##*/}" && f=$work/ec/$n-${f##*/} ;;
  esac
  printf '%s\n' "$f"
done <"$work/files" >"$work/sample"
printf '%s\n' 'root = true' '' '[*.java]' 'indent_size = 2' 'indro_case_indent = none' '' \
  '[ec/**]' 'indent_size = 3' 'indro_continuation = align' >"$work/.editorconfig"
tr '\n' '\0' <"$work/sample" | xargs -0 python3 "$here/lsp_client.py" "$fmt" || exit 1
awk 'NR % 4 == 0' "$work/sample" | tr '\n' '\0' | xargs -0 python3 "$here/lsp_client.py" --layout=stable "$fmt"
