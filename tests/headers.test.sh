#!/usr/bin/env bash
# Real code: the program re-indents a bounded sample of the system's C and C++ headers,
# one file per run, and a few large files made of many of them. Every run must end
# within its time limit with a known outcome (0, the literal limit 90, or 24 for a
# byte 26 before the end), and the original must survive: as the backup after exit 0,
# untouched otherwise. Under the sanitizer build a report fails the run.
#
#   bash tests/headers.test.sh /path/to/indro
#
# HEADERS_SAMPLE=n picks every n-th header (default 7); HEADERS_MAX caps their number.
set -u
prog=$1
case $prog in */*) prog=$(cd "$(dirname "$prog")" && pwd)/$(basename "$prog") ;; esac
step=${HEADERS_SAMPLE:-7}
max=${HEADERS_MAX:-400}

mapfile -t all < <(find /usr/include -type f \( -name '*.h' -o -path '*/c++/*' \) -size -400k 2>/dev/null | LC_ALL=C sort)
if [ ${#all[@]} -eq 0 ]; then
  echo "no system headers found"
  exit 77
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
pass=0 fail=0 limit=0

check() {  # check LABEL FILE: one run on a copy of FILE
  local label=$1 src=$2 dir="$work/run" rc
  rm -rf "$dir" && mkdir "$dir"
  cp "$src" "$dir/h.c"
  (cd "$dir" && timeout 60 "$prog" h.c >out 2>err </dev/null)
  rc=$?
  if [ -s "$dir/err" ]; then
    echo "FAIL $label: standard error"; head -20 "$dir/err"; fail=$((fail + 1)); return
  fi
  case $rc in
    0) if cmp -s "$src" "$dir/h.bak" && [ -e "$dir/h.c" ] && [ ! -e "$dir/QX.\$\$\$" ]; then
         pass=$((pass + 1))
       else
         echo "FAIL $label: exit 0 without the original in the backup"; fail=$((fail + 1))
       fi ;;
    90|24) if cmp -s "$src" "$dir/h.c" && [ ! -e "$dir/h.bak" ]; then
         pass=$((pass + 1)); limit=$((limit + 1))
       else
         echo "FAIL $label: exit $rc but the input changed"; fail=$((fail + 1))
       fi ;;
    *) echo "FAIL $label: exit $rc"; fail=$((fail + 1)) ;;
  esac
}

n=0
for ((i = 0; i < ${#all[@]} && n < max; i += step)); do
  check "${all[$i]}" "${all[$i]}"
  n=$((n + 1))
done

# A few large files: all headers of a directory, one after another.
for d in /usr/include/c++/*/bits /usr/include/linux /usr/include/x86_64-linux-gnu/bits; do
  [ -d "$d" ] || continue
  find "$d" -maxdepth 1 -type f -print0 | LC_ALL=C sort -z | xargs -0 cat > "$work/big.c" 2>/dev/null
  [ -s "$work/big.c" ] && check "all of $d" "$work/big.c"
done

echo "headers: $limit of them refused with a known exit"
echo "$pass passed, $fail failed"
[ $fail -eq 0 ]
