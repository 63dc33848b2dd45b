#!/usr/bin/env bash
# Real Java converges: a bounded sample of the JDK's sources, each formatted by indro-fmt
# and then formatted again, changes no more and has no blanks at line ends outside
# literals and backslash lines (see stable_twice.sh). Skipped (77) where no JDK sources
# are installed (Debian: openjdk-17-source) or unzip is missing.
#
#   bash tests/stable_java.test.sh /path/to/indro
#
# STABLE_JAVA=n takes every n-th Java file of the archive (default 30).
set -u
. "$(dirname "$0")/stable_twice.sh"

zip=
for z in /usr/lib/jvm/*/lib/src.zip; do
  [ -r "$z" ] && zip=$z && break
done
if [ -z "$zip" ] || ! command -v unzip >/dev/null; then
  echo "no JDK sources (lib/src.zip) or no unzip: skipped"
  exit 77
fi
mkdir "$work/jdk"
unzip -Z1 "$zip" | grep '\.java$' | LC_ALL=C sort | awk -v s="${STABLE_JAVA:-30}" 'NR % s == 0' > "$work/java"
(cd "$work/jdk" && xargs unzip -q "$zip" < "$work/java")
while IFS= read -r f; do
  twice "$zip:$f" "$work/jdk/$f"
done < "$work/java"
echo "java: every ${STABLE_JAVA:-30}th Java file of $zip"
finish
