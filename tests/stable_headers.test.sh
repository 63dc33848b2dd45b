#!/usr/bin/env bash
# Real C and C++ converges: a bounded sample of the system's headers, each formatted by
# indro-fmt and then formatted again, changes no more and has no blanks at line ends
# outside literals, preprocessor lines and backslash lines (see stable_twice.sh).
#
#   bash tests/stable_headers.test.sh /path/to/indro
#
# STABLE_HEADERS=n takes every n-th header (default 8).
set -u
. "$(dirname "$0")/stable_twice.sh"

mapfile -t headers < <(find /usr/include -type f \( -name '*.h' -o -path '*/c++/*' \) -size -400k 2>/dev/null | LC_ALL=C sort)
step=${STABLE_HEADERS:-8}
for ((i = 0; i < ${#headers[@]}; i += step)); do
  twice "${headers[$i]}" "${headers[$i]}"
done
echo "headers: ${#headers[@]} found, every ${step}th formatted twice"
finish
