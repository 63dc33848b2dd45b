#!/usr/bin/env bash
# Why: indro-fmt -w rewrites whole trees, and whatever happens meanwhile (a name that
# turns into a symbolic link, a failing call, a kill at any moment, a full disk) every
# name must hold its old text or its whole new text, with its mode, ACL and attributes,
# no name may go missing, and nothing else may be touched but temporary files with our
# mark, which the next run in their directory removes. After a run that was not
# killed, the files it names as failed hold their old text and all others their new one.
# Usage: robust_fmt.test.sh PROGRAM (indro-fmt is taken from beside it)
set -u
exe=$(realpath "$1")
fmt=$(dirname "$exe")/indro-fmt
source "$(dirname "$0")/robust/lib.sh"
build_shim
[ -x "$fmt" ] || { echo "no indro-fmt beside $exe"; exit 1; }

body='int f()
{
if (a)
x = 1;
}'
result='int f()
{
    if (a)
        x = 1;
}'

# ---------------------------------------------------------------- a name that becomes a link
# paused DIR FAULTS CHANGE WORDS...: runs indro-fmt in DIR under the shim, which pauses at
# the call FAULTS name; then CHANGE runs in DIR and the run goes on. Sets rc and err.
paused() {
  local d=$1 faults=$2 change=$3
  shift 3
  rm -f "$scratch/paused" "$scratch/go"
  (cd "$d" && INDRO_FAULTS=$faults INDRO_PAUSE=$scratch LD_PRELOAD=$shim "$fmt" "$@" 2>"$scratch/err") &
  local pid=$! waited=0
  while [ ! -e "$scratch/paused" ] && [ $waited -lt 5000 ]; do sleep 0.01; waited=$((waited + 1)); done
  [ -e "$scratch/paused" ] || fail "$change: the run never came to $faults"
  (cd "$d" && eval "$change")
  touch "$scratch/go"
  wait "$pid"
  rc=$?
  err=$(cat "$scratch/err")
}

# state DIR: each name in DIR, a link as "name -> target", a file as "name: text".
state() {
  local f
  for f in "$1"/* "$1"/.[!.]*; do
    [ -e "$f" ] || [ -L "$f" ] || continue
    if [ -L "$f" ]; then printf '%s -> %s\n' "${f##*/}" "$(readlink "$f")"
    else printf '%s: %s\n' "${f##*/}" "$(tr '\n' '|' <"$f")"; fi
  done
}

flat=$(printf '%s' "$body" | tr '\n' '|')
done_=$(printf '%s\n' "$result" | tr '\n' '|')
# A named file is followed through a link the way it is when the run looks again: the link
# stays and the file it leads to is replaced. Under -r, which passes over links, it is left.
# when    pause before                 words
while IFS='|' read -r label faults words want_rc want; do
  d=$scratch/link
  rm -rf "$d" && mkdir "$d"
  printf '%s\n' "$body" >"$d/f.c"
  # shellcheck disable=SC2086
  paused "$d" "$faults" 'mv f.c g.c && ln -s g.c f.c' $words
  got=$(state "$d" | tr '\n' ';')
  want=${want//BODY/$flat|}
  want=${want//RESULT/$done_}
  [ "$rc" = "$want_rc" ] || fail "$label: exit $rc, not $want_rc ($err)"
  [ "$got" = "$want" ] || fail "$label: left [$got], not [$want]"
done <<EOF
made a link after it was read|fsync:1:pause,syncfs:1:pause|-w f.c|0|f.c -> g.c;g.c: RESULT;
made a link between its look and its open|openat@f.c:1:pause|-w f.c|0|f.c -> g.c;g.c: RESULT;
made a link after it was read, with a backup|fsync:1:pause,syncfs:1:pause|-w --backup=.orig f.c|0|f.c -> g.c;g.c: RESULT;g.c.orig: BODY;
made a link under -r after it was read|fsync:1:pause,syncfs:1:pause|-w -r .|1|f.c -> g.c;g.c: BODY;
EOF


# ---------------------------------------------------------------- trees
# A tree of files in three directories, of several sizes, one already formatted, with
# modes 0644, 0600 and 0640, and where the file system holds them an ACL entry and a
# user attribute on some. want lists "name mode old-md5 new-md5" for each file; the
# attributes of the whole tree, as getfattr dumps them, are kept in attrs.
with_attrs=
command -v setfacl >/dev/null && command -v getfattr >/dev/null && command -v setfattr >/dev/null && with_attrs=1
make_tree() {  # make_tree DIR FILES KB
  local d=$1 n=$2 kb=$3 i sub
  rm -rf "$d" && mkdir -p "$d/one" "$d/two/deep" "$d/three"
  for ((i = 0; i < n; i++)); do
    case $((i % 3)) in 0) sub=one ;; 1) sub=two/deep ;; *) sub=three ;; esac
    { printf 'int file%d;\n' "$i"; make_source $((1 + (i * 7) % kb)); } >"$d/$sub/f$i.c"
    case $((i % 4)) in 1) chmod 600 "$d/$sub/f$i.c" ;; 2) chmod 640 "$d/$sub/f$i.c" ;; esac
  done
  printf '%s\n' "$result" >"$d/one/same.c"
  printf 'not source\n' >"$d/three/notes.txt"
  if [ -n "$with_attrs" ]; then
    setfacl -m u:nobody:r "$d/one/f0.c" "$d/three/f2.c" 2>/dev/null &&
      setfattr -n user.note -v kept "$d/two/deep/f1.c" "$d/three/f2.c" 2>/dev/null || with_attrs=
  fi
}

# Each file's name, mode and old and new texts' digests, for a tree made by make_tree; the
# new texts from a clean run over a copy.
wanted() {  # wanted DIR OUT
  local d=$1 c=$scratch/wanted.copy
  rm -rf "$c" && cp -a "$d" "$c"
  (cd "$c" && "$fmt" -w -r .) || fail "a clean run over $d failed"
  join <(cd "$d" && find . -type f -printf '%p %m\n' | sort) \
    <(join <(cd "$d" && find . -type f -print0 | xargs -0 md5sum | awk '{print $2, $1}' | sort) \
      <(cd "$c" && find . -type f -print0 | xargs -0 md5sum | awk '{print $2, $1}' | sort)) >"$2"
  rm -rf "$c"
}

attrs_of() {  # the ACLs and attributes of the tree's files, a line each, temporary files left out
  (cd "$1" && getfattr -R -d -m - . 2>/dev/null | awk -v RS= '$3 !~ /\.indro-fmt-[A-Za-z0-9]+$/ {gsub(/\n/, " "); print}' | sort)
}

# check_tree DIR WANT RC ERR LABEL [KILLED]: every name of WANT holds its old or new text
# with its mode, and the attributes are as before; only temporary files are extra, and
# only after a kill. Without a kill: exit 0 and every new text, or exit 1 and exactly the
# files named on standard error holding their old text. Sets replaced to the count.
check_tree() {
  local d=$1 want=$2 rc=$3 err=$4 label=$5 killed=${6:-}
  local report
  (cd "$d" && find . -type f -printf '%p %m\n') >"$scratch/modes"
  report=$(cd "$d" && find . -type f -print0 | xargs -0 md5sum | awk -v rc="$rc" -v killed="$killed" \
    -v errfile="$err" -v modes="$scratch/modes" '
    FNR == NR { mode[$1] = $2; old[$1] = $3; new[$1] = $4; next }
    { name = $2; sum = $1
      if (!(name in mode)) {
        if (name ~ /\.indro-fmt-[A-Za-z0-9]+$/ && killed != "") next
        print "extra " name; next }
      seen[name] = 1
      if (sum == new[name] && sum != old[name]) replaced++
      else if (sum != old[name]) print "neither old nor new: " name
      else if (new[name] != old[name]) kept[name] = 1 }
    END {
      while ((getline line < modes) > 0) {
        split(line, f, " ")
        if ((f[1] in mode) && f[2] != mode[f[1]]) print f[1] " has mode " f[2] ", not " mode[f[1]] }
      for (n in mode) if (!(n in seen)) print "missing " n
      while ((getline line < errfile) > 0) {
        if (line !~ /^indro-fmt: /) { print "stray message: " line; continue }
        said++
        split(substr(line, 12), part, ": "); n = part[1]; sub(/^\.\//, "", n); n = "./" n
        # A directory that could not be walked stands for the files in it.
        if (!(n in mode)) {
          if (n == "./.") n = "."
          for (k in kept) if (index(k, n "/") == 1) named[k] = 1
          continue }
        # The one failure after the rename: the name holds the new text.
        if (line ~ /: replaced, but the directory could not be synced: /) {
          if (n in kept) print "said replaced but kept: " line
          continue }
        named[n] = 1
        if (!(n in kept)) print "named as failed but replaced: " line }
      if (killed == "") {
        if (rc == 0 && said > 0) print "exit 0 with messages"
        if (rc != 0 && rc != 1) print "exit " rc
        if (rc == 1 && said == 0) print "exit 1 without a message"
        for (n in kept) if (!(n in named)) print "left old without a message: " n }
      print "replaced " replaced + 0 }' "$want" -)
  replaced=$(sed -n 's/^replaced //p' <<<"$report")
  while IFS= read -r line; do fail "$label: $line"; done < <(grep -v '^replaced ' <<<"$report")
  if [ -n "$with_attrs" ] && [ "$(attrs_of "$d")" != "$(cat "$scratch/attrs")" ]; then
    fail "$label: the attributes changed: $(diff <(attrs_of "$d") "$scratch/attrs" | head -3 | tr '\n' ' ')"
  fi
}

# Puts the old texts back, with their modes and attributes; what else a run left stays.
restore() {  # restore DIR PRISTINE
  cp -a "$2/." "$1/"
}

pristine=$scratch/pristine
make_tree "$pristine" 20 40
wanted "$pristine" "$scratch/want"
[ -z "$with_attrs" ] || attrs_of "$pristine" >"$scratch/attrs"
# Where a tmpfs can be mounted, the runs under faults work in one: its syncfs costs
# nothing, where the disk's would wait for whatever else the machine is writing.
quick=$scratch/quick
mkdir -p "$quick"
if [ "$(id -u)" -eq 0 ] && mount -t tmpfs -o size=64m tmpfs "$quick" 2>/dev/null; then
  trap 'umount "$quick"; chmod -R u+rwX "$scratch" 2>/dev/null; rm -rf "$scratch"' EXIT
fi
tree=$quick/tree
copy_tree() { rm -rf "$tree" && cp -a "$pristine" "$tree"; }

# --- every call of a run fails in turn, or the run is killed before or after it
# One worker, so that the calls come in the same order every time; twenty files make one
# batch that is synced as a whole where the file system allows it, and syncfs failing
# first makes the same batch sync each file. Of the calls made once per file, those of
# the first and the last file fail.
runs=0
one() {  # one FAULTS LABEL
  copy_tree
  (cd "$tree" && timeout 60 env INDRO_FAULTS="$1" LD_PRELOAD="$shim" "$fmt" -j1 -w -r . 2>"$scratch/err")
  local rc=$? killed=
  runs=$((runs + 1))
  [ $rc -eq 124 ] && { fail "$2: the run did not end"; return; }
  [ $rc -eq 137 ] && killed=1
  check_tree "$tree" "$scratch/want" $rc "$scratch/err" "$2" $killed
  # These calls are made for one file each, and nothing stands in for them: their
  # failure is that file's, and must be reported.
  case ${1##*,} in
    fsync:*:EIO | write:*:EIO | renameat:*:EIO | read:*:EIO | fchmod:*:EIO | fremovexattr:*:EIO | flistxattr:*:EIO)
      [ $rc -eq 1 ] || fail "$2: exit $rc, not 1" ;;
  esac
}
for first in "" "syncfs:1:EIO,"; do
  copy_tree
  (cd "$tree" && INDRO_FAULTS=${first%,} INDRO_COUNTS=$scratch/counts LD_PRELOAD=$shim "$fmt" -j1 -w -r . 2>/dev/null)
  while read -r name count; do
    [ "$name" = syncfs ] && [ -n "$first" ] && continue
    # Where each file is synced by itself, the calls that differ are its syncs and renames.
    [ -n "$first" ] && case $name in fsync | renameat) ;; *) continue ;; esac
    for k in $( (printf '1\n%d\n' "$count") | sort -un); do
      ways="EIO kill"
      case $name in write) ways="EIO ENOSPC short kill" ;; renameat | fsync | syncfs | close) ways="EIO kill killafter" ;; esac
      for way in $ways; do one "$first$name:$k:$way" "${first:-}$name:$k:$way"; done
    done
  done <"$scratch/counts"
  rm -f "$scratch/counts"
done

# --- the order of the calls: a new text is synced after its last write and before its
# rename, and the last rename is synced before the run ends; by one sync of the file
# system or by each file's, the second where syncfs fails.
for first in "" syncfs:1:EIO; do
  copy_tree
  rm -f "$scratch/order"
  (cd "$tree" && INDRO_FAULTS=$first INDRO_ORDER=$scratch/order LD_PRELOAD=$shim "$fmt" -j1 -w -r . 2>/dev/null) ||
    fail "order ${first:-clean}: the run failed"
  said=$(awk '
    $1 == "write" { written = 1; synced = 0 }
    $1 == "fsync" || $1 == "syncfs" { synced = 1; if (renamed) durable = 1 }
    $1 == "renameat" { renames++; renamed = 1; durable = 0
      if (written && !synced) { print "a rename before the sync of what was written"; exit } }
    END { if (!renames) print "no rename"; else if (!durable) print "the renames are not synced before the end" }' "$scratch/order")
  [ -z "$said" ] || fail "order ${first:-clean}: $said"
done

# --- kill -9 at random moments over a larger tree, in one tree that keeps what the kills
# leave; the old texts are put back before each run. Every other run has a lower limit
# of open files, which makes its batches small (21 files), so that kills also fall
# between and inside commits. The run after them must remove every temporary file the
# kills left and replace every file.
big=$scratch/big
make_tree "$big.pristine" 200 60
wanted "$big.pristine" "$scratch/bigwant"
[ -z "$with_attrs" ] || attrs_of "$big.pristine" >"$scratch/attrs"
cp -a "$big.pristine" "$big"
# The kills fall within one and a half times a clean run, the shorter of two.
took_ms=
for ((i = 0; i < 2; i++)); do
  restore "$big" "$big.pristine"
  sync -f "$big"
  start=$(date +%s%N)
  (cd "$big" && "$fmt" -w -j2 -r . 2>/dev/null) || fail "a clean run over the large tree failed"
  t=$((($(date +%s%N) - start) / 1000000 + 1))
  [ -z "$took_ms" ] || [ "$t" -lt "$took_ms" ] && took_ms=$t
done
kills=0 midway=0 counts= left=0
for ((i = 0; i < 10; i++)); do
  restore "$big" "$big.pristine"
  sync -f "$big"
  backup=
  [ $((i % 3)) -eq 2 ] && backup=--backup=.orig
  rm -f "$big"/*/*.orig "$big"/*/*/*.orig
  limit=unlimited
  [ $((i % 2)) -eq 1 ] && limit=512
  (cd "$big" && { [ $limit = unlimited ] || ulimit -n $limit; } && exec "$fmt" -w -j2 $backup -r . 2>"$scratch/err") &
  pid=$!
  sleep "$(awk -v ms=$((RANDOM % (took_ms * 3 / 2 + 1))) 'BEGIN { printf "%.3f", ms / 1000 }')"
  kill -KILL $pid 2>/dev/null
  wait $pid
  rc=$?
  rm -f "$big"/*/*.orig "$big"/*/*/*.orig
  if [ $rc -eq 137 ]; then
    kills=$((kills + 1))
    check_tree "$big" "$scratch/bigwant" $rc "$scratch/err" "kill $i" 1
    [ "$replaced" -gt 0 ] && [ "$replaced" -lt 200 ] && midway=$((midway + 1))
    counts="$counts $replaced"
    left=$((left + $(find "$big" -name '*.indro-fmt-*' | wc -l)))
  else
    check_tree "$big" "$scratch/bigwant" $rc "$scratch/err" "run $i, not killed"
  fi
done
restore "$big" "$big.pristine" "$scratch/bigwant"
rm -f "$big"/*/*.orig "$big"/*/*/*.orig
still=$(find "$big" -name '*.indro-fmt-*' | wc -l)
(cd "$big" && "$fmt" -w -r . 2>"$scratch/err")
check_tree "$big" "$scratch/bigwant" $? "$scratch/err" "the run after the kills"
[ "$replaced" -eq 200 ] || fail "the run after the kills replaced $replaced files, not 200"
[ -z "$(find "$big" -name '*.indro-fmt-*')" ] || fail "the run after the kills left temporary files"
[ "$kills" -gt 0 ] || fail "no run was killed before its end"
echo "robust_fmt: $kills of 10 runs over 200 files killed, $midway of them with some files replaced (files replaced at each kill:$counts); $left temporary files seen after the kills, $still of them still there for the last run, which removed them"

# --- a full disk: a tmpfs that holds the tree but not the new texts of all of it
inside='
  set -u
  mnt=$1 size=$2 src=$3 fmt=$4 out=$5
  mount -t tmpfs -o size=$size tmpfs "$mnt" 2>/dev/null || exit 99
  cp -a "$src/." "$mnt/"
  (cd "$mnt" && "$fmt" -w -r . 2>"$out/err"; echo $? >"$out/rc")
  rm -rf "$out/tree" && cp -a "$mnt/." "$out/tree/"
  umount "$mnt"
'
mnt=$scratch/mnt
mkdir -p "$mnt" "$scratch/full"
size=$(du -sk "$big.pristine" | cut -f1)
size=$((size + size / 3))k
if [ "$(id -u)" -eq 0 ] && bash -c "$inside" _ "$mnt" "$size" "$big.pristine" "$fmt" "$scratch/full"; then
  rc=$(cat "$scratch/full/rc")
  [ "$rc" -eq 1 ] || fail "full disk: exit $rc, not 1"
  grep -q 'No space left on device' "$scratch/full/err" || fail "full disk: no message says the disk is full"
  check_tree "$scratch/full/tree" "$scratch/bigwant" "$rc" "$scratch/full/err" "full disk"
  echo "robust_fmt: a full disk: $replaced of 200 files replaced, $(grep -c . "$scratch/full/err") named as failed"
else
  echo "skipped: a full disk: no tmpfs can be mounted here"
fi

echo "robust_fmt: $runs runs under injected faults"
finish
