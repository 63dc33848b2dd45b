#!/usr/bin/env bash
# Why: a file's access ACL and extended attributes belong to it as much as its text does;
# whoever the ACL lets read the file must still read the result. indro and indro-fmt -w
# carry them to the result and to the backup (a hard link, or a copy where no hard link
# can be made), on the build directory's file system and on a tmpfs; where they cannot be
# set the input stays as it was, with its code and message. Rows that need what the
# machine does not give (a mount, root for the trusted and security attributes, a
# file system that holds them) say so and are left out.
# Usage: attrs.test.sh PROGRAM (indro-fmt is taken from beside it)
set -u
exe=$(realpath "$1")
fmt=$(dirname "$exe")/indro-fmt
source "$(dirname "$0")/robust/lib.sh"

for tool in setfacl getfacl setfattr getfattr; do
  command -v $tool >/dev/null || { echo "no $tool (Debian packages acl and attr): skipped"; exit 77; }
done
# The build directory's file system, beside the program.
here=$(mktemp -d "$(dirname "$exe")/attrs.XXXXXX")
mounts=()
cleanup() {
  local m
  for m in "${mounts[@]}"; do umount "$m" 2>/dev/null; done
  rm -rf "$here" "$scratch"
}
trap cleanup EXIT
skipped=0
root=
[ "$(id -u)" -eq 0 ] && root=1

body=$'int f()\n{\nx;\n}\n'
result=$'int f()\n{\n    x;\n}\n'
# getfacl -c of a file of mode 0640 with the entry u:nobody:r, written out.
acl_entry=$'user::rw-\nuser:nobody:r--\ngroup::r--\nmask::r--\nother::---'
acl_none=$'user::rw-\ngroup::r--\nother::---'

skip() {
  echo "skipped: $*"
  skipped=$((skipped + 1))
}

# put DIR KINDS...: DIR/a.c holding $body, mode 0640, with the named attributes:
# acl (u:nobody:r), user (user.note), trusted and security (as root only).
put() {
  local d=$1 kind
  shift
  mkdir -p "$d"
  printf '%s' "$body" >"$d/a.c"
  chmod 640 "$d/a.c"
  for kind in "$@"; do
    case $kind in
      acl) setfacl -m u:nobody:r "$d/a.c" ;;
      user) setfattr -n user.note -v keep "$d/a.c" ;;
      trusted) setfattr -n trusted.note -v root "$d/a.c" ;;
      security) setfattr -n security.note -v label "$d/a.c" ;;
    esac
  done
}

# The kinds of attribute a row can carry here.
all_kinds() { echo acl user ${root:+trusted security}; }

# has LABEL FILE TEXT KINDS...: FILE holds TEXT and exactly the named attributes.
has() {
  local label=$1 f=$2 text=$3 kind want_acl=$acl_none want_names=""
  shift 3
  [ -e "$f" ] || { fail "$label: $f is missing"; return; }
  [ "$(cat "$f"; echo x)" = "${text}x" ] || fail "$label: $f holds [$(cat "$f")]"
  for kind in "$@"; do
    case $kind in
      acl) want_acl=$acl_entry ;;
      user) want_names+="user.note=\"keep\" " ;;
      trusted) want_names+="trusted.note=\"root\" " ;;
      security) want_names+="security.note=\"label\" " ;;
    esac
  done
  [ "$(getfacl -c "$f" 2>/dev/null)" = "$want_acl" ] ||
    fail "$label: $f has the ACL [$(getfacl -c "$f" 2>/dev/null | tr '\n' ' ')]"
  local names
  names=$(getfattr -d -m '^(user|trusted|security)\.' --absolute-names "$f" 2>/dev/null | grep -v '^#' |
    grep . | LC_ALL=C sort | tr '\n' ' ')
  want_names=$(printf '%s' "$want_names" | tr ' ' '\n' | grep . | LC_ALL=C sort | tr '\n' ' ')
  [ "$names" = "$want_names" ] || fail "$label: $f has the attributes [$names], not [$want_names]"
}

# lists LABEL DIR NAMES: the directory holds exactly these names.
lists() {
  local got
  got=$(LC_ALL=C ls -A "$2" | tr '\n' ' ')
  [ "$got" = "$3" ] || fail "$1: $2 holds [$got], not [$3]"
}

# ran LABEL RC CODE OUT WANT_OUT [ERR]: exit code, standard output after the banner,
# standard error.
ran() {
  local label=$1 rc=$2 code=$3 out=$4 want=$5 err=${6:-}
  [ "$rc" -eq "$code" ] || fail "$label: exit $rc, not $code"
  [ "$out" = "$want" ] || fail "$label: printed [$out], not [$want]"
  [ -z "$err" ] || fail "$label: wrote to standard error: $err"
}

# indro_in LABEL DIR WORDS...: runs indro in DIR; sets rc and out (the lines after the
# banner).
indro_in() {
  local d=$2 all
  shift 2
  all=$(cd "$d" && "$exe" "$@" 2>"$scratch/err")
  rc=$?
  [ "$(head -n 1 <<<"$all")" = "$banner" ] || fail "no banner first: [$all]"
  out=$(tail -n +2 <<<"$all")
}

# Where the build directory's file system holds no ACLs, nothing here can be shown.
put "$here/probe" acl user || true
if [ "$(getfacl -c "$here/probe/a.c" 2>/dev/null)" != "$acl_entry" ]; then
  echo "the build directory's file system holds no ACLs or user attributes: skipped"
  exit 77
fi
rm -rf "$here/probe"

# --- the attributes are carried, on the build directory's file system and on a tmpfs

# carried FSLABEL DIR: both programs in DIR, on a file with every kind of attribute.
carried() {
  local fs=$1 d=$2 kinds
  kinds=$(all_kinds)
  put "$d/indro" $kinds
  indro_in "indro on $fs" "$d/indro" a.c
  ran "indro on $fs" "$rc" 0 "$out" "" "$(cat "$scratch/err")"
  has "indro on $fs: the result" "$d/indro/a.c" "$result" $kinds
  has "indro on $fs: the backup" "$d/indro/a.bak" "$body" $kinds
  lists "indro on $fs" "$d/indro" "a.bak a.c "

  put "$d/fmt" $kinds
  err=$(cd "$d/fmt" && "$fmt" -w --backup=.orig a.c 2>&1 >/dev/null)
  ran "indro-fmt -w on $fs" $? 0 "" "" "$err"
  has "indro-fmt -w on $fs: the result" "$d/fmt/a.c" "$result" $kinds
  has "indro-fmt -w on $fs: the backup" "$d/fmt/a.c.orig" "$body" $kinds
  lists "indro-fmt -w on $fs" "$d/fmt" "a.c a.c.orig "

  # An ACL the file took from its directory's default is not the input's: a result
  # made in such a directory has none when the input has none.
  mkdir -p "$d/default"
  setfacl -d -m u:nobody:rw "$d/default"
  put "$d/default"
  printf '%s' "$body" >"$d/default/b.c"
  setfacl -b "$d/default/a.c" "$d/default/b.c"
  chmod 640 "$d/default/a.c" "$d/default/b.c"
  indro_in "indro under a default ACL on $fs" "$d/default" a.c
  ran "indro under a default ACL on $fs" "$rc" 0 "$out" "" "$(cat "$scratch/err")"
  has "indro under a default ACL on $fs" "$d/default/a.c" "$result"
  err=$(cd "$d/default" && "$fmt" -w b.c 2>&1 >/dev/null)
  ran "indro-fmt -w under a default ACL on $fs" $? 0 "" "" "$err"
  has "indro-fmt -w under a default ACL on $fs" "$d/default/b.c" "$result"
}
carried "the build directory's file system" "$here"

# mount_fs TYPE DIR [OPTIONS]: mounts a file system as root; false where none can be had.
mount_fs() {
  local type=$1 dir=$2 opts=${3:-}
  [ -n "$root" ] || return 1
  mkdir -p "$dir"
  mount -t "$type" ${opts:+-o "$opts"} "$type" "$dir" 2>/dev/null || return 1
  mounts+=("$dir")
}

tmpfs=$scratch/tmpfs
if mount_fs tmpfs "$tmpfs" size=8m; then
  if put "$tmpfs/probe" acl user 2>/dev/null && [ "$(getfacl -c "$tmpfs/probe/a.c" 2>/dev/null)" = "$acl_entry" ] &&
    [ -n "$(getfattr -n user.note "$tmpfs/probe/a.c" 2>/dev/null)" ]; then
    rm -rf "$tmpfs/probe"
    carried "a tmpfs" "$tmpfs"

  else
    skip "a tmpfs: this tmpfs holds no ACLs or user attributes"
  fi
else
  skip "a tmpfs: none can be mounted here (root only)"
fi

# A read-only file of a user without root's override: setting a user attribute takes the
# right to write the file, which its owner has only while the attributes are set.
if [ -n "$root" ] && command -v setpriv >/dev/null && setpriv --reuid=65534 --regid=65534 --clear-groups true 2>/dev/null; then
  as_nobody=(setpriv --reuid=65534 --regid=65534 --clear-groups)
  mkdir -p "$scratch/bin" "$scratch/user"
  cp "$exe" "$fmt" "$scratch/bin/"
  chmod 755 "$scratch/bin" "$scratch/bin/"*
  d=$scratch/user
  for prog in indro indro-fmt; do
    rm -rf "${d:?}"/*
    if ! put "$d" acl user 2>/dev/null; then
      skip "a read-only file of a user: $d holds no ACLs or user attributes"
      break
    fi
    chmod 440 "$d/a.c"
    chown -R 65534:65534 "$d"
    label="$prog on a read-only file of a user"
    if [ $prog = indro ]; then
      all=$(cd "$d" && "${as_nobody[@]}" "$scratch/bin/indro" a.c 2>"$scratch/err")
      ran "$label" $? 0 "$(tail -n +2 <<<"$all")" "" "$(cat "$scratch/err")"
    else
      err=$(cd "$d" && "${as_nobody[@]}" "$scratch/bin/indro-fmt" -w a.c 2>&1 >/dev/null)
      ran "$label" $? 0 "" "" "$err"
    fi
    [ "$(stat -c %a "$d/a.c")" = 440 ] || fail "$label: the result's mode is $(stat -c %a "$d/a.c")"
    acl_entry=${acl_entry/user::rw-/user::r--} has "$label" "$d/a.c" "$result" acl user
  done
else
  skip "a read-only file of a user: no user without root's rights"
fi

# --- where they cannot be set, the input stays

# refused FSLABEL DIR: DIR lies on a file system that holds no ACLs. indro runs there,
# so that QX.$$$ lies on it, on an input of the build directory's file system.
refused() {
  local fs=$1 g=$2 kind name n=0
  for kind in acl user ${root:+security}; do
    n=$((n + 1))
    local label="an input with a $kind attribute, QX.\$\$\$ on $fs" in=$here/refused-$fs-$n
    rm -rf "$g"/* "$in"
    put "$in" $kind
    indro_in "$label" "$g" "$in/a.c"
    case $kind in
      acl) name="system.posix_acl_access: Operation not supported" ;;
      user) name="user.note: Operation not supported" ;;
      # Pinned: a security attribute the system refuses is its to choose; the run
      # goes on to the rename, which no other file system can take.
      security) name="Invalid cross-device link" ;;
    esac
    ran "$label" "$rc" 25 "$out" "Could not replace $in/a.c by QX.\$\$\$: $name" "$(cat "$scratch/err")"
    has "$label: the input" "$in/a.c" "$body" $kind
    lists "$label" "$in" "a.c "
    lists "$label" "$g" "QX.\$\$\$ "
    [ "$(cat "$g/QX.\$\$\$"; echo x)" = "${result}x" ] || fail "$label: QX.\$\$\$ does not hold the result"
  done
}

vfat=$scratch/vfat
if [ -n "$root" ] && command -v mkfs.vfat >/dev/null && truncate -s 4M "$scratch/vfat.img" &&
  mkfs.vfat "$scratch/vfat.img" >/dev/null 2>&1 && mkdir -p "$vfat" &&
  mount -o loop "$scratch/vfat.img" "$vfat" 2>/dev/null; then
  mounts+=("$vfat")
  refused vfat "$vfat"
  # No hard links here: the backup is a copy, made beside the input.
  rm -rf "${vfat:?}"/*
  mkdir -p "$vfat/copy"
  printf '%s' "$body" >"$vfat/copy/a.c"
  indro_in "indro on vfat, without hard links" "$vfat/copy" a.c
  ran "indro on vfat, without hard links" "$rc" 0 "$out" "" "$(cat "$scratch/err")"
  [ "$(cat "$vfat/copy/a.c"; echo x)" = "${result}x" ] || fail "indro on vfat: the result is [$(cat "$vfat/copy/a.c")]"
  [ "$(cat "$vfat/copy/a.bak"; echo x)" = "${body}x" ] || fail "indro on vfat: the backup is [$(cat "$vfat/copy/a.bak")]"
  lists "indro on vfat, without hard links" "$vfat/copy" "a.bak a.c "
else
  skip "a vfat image: none can be mounted here (root, mkfs.vfat, a loop device and vfat needed)"
fi
if mount_fs ramfs "$scratch/ramfs"; then
  refused ramfs "$scratch/ramfs"
else
  skip "a ramfs: none can be mounted here (root only)"
fi

build_shim

# --- a backup made as a copy, where no hard link can be made (a file system without
# them, as the fault shim makes the link fail): the copy carries the attributes, and
# one that it cannot carry fails the backup step, the input unchanged.
kinds=$(all_kinds)
d=$here/copied
put "$d" $kinds
inode=$(stat -c %i "$d/a.c")
all=$(cd "$d" && INDRO_FAULTS=linkat:1:EPERM LD_PRELOAD=$shim "$exe" a.c 2>"$scratch/err")
ran "a backup copied" $? 0 "$(tail -n +2 <<<"$all")" "" "$(cat "$scratch/err")"
has "a backup copied: the result" "$d/a.c" "$result" $kinds
has "a backup copied: the backup" "$d/a.bak" "$body" $kinds
lists "a backup copied" "$d" "a.bak a.c "
[ "$(stat -c %i "$d/a.bak")" != "$inode" ] || fail "a backup copied: the backup is the input's own file, not a copy"

d=$here/copy-refused
put "$d" acl
all=$(cd "$d" && INDRO_FAULTS=linkat:1:EPERM,fsetxattr:2:ENOTSUP LD_PRELOAD=$shim "$exe" a.c 2>"$scratch/err")
ran "a backup copy that cannot carry the ACL" $? 25 "$(tail -n +2 <<<"$all")" \
  'Could not make the backup a.bak: system.posix_acl_access: Operation not supported' "$(cat "$scratch/err")"
has "a backup copy that cannot carry the ACL: the input" "$d/a.c" "$body" acl
lists "a backup copy that cannot carry the ACL" "$d" 'QX.$$$ a.c '

# --- a refusal of the system, made to happen: the fault shim fails the first fsetxattr

d=$here/shim-indro
put "$d" acl
all=$(cd "$d" && INDRO_FAULTS=fsetxattr:1:EPERM LD_PRELOAD=$shim "$exe" a.c 2>"$scratch/err")
ran "indro, the ACL not permitted" $? 25 "$(tail -n +2 <<<"$all")" \
  'Could not replace a.c by QX.$$$: system.posix_acl_access: Operation not permitted' "$(cat "$scratch/err")"
has "indro, the ACL not permitted: the input" "$d/a.c" "$body" acl
lists "indro, the ACL not permitted" "$d" 'QX.$$$ a.c '

# indro-fmt reports the file and goes on with the next.
d=$here/shim-fmt
put "$d" acl
printf '%s' "$body" >"$d/b.c"
chmod 640 "$d/b.c"
err=$(cd "$d" && INDRO_FAULTS=fsetxattr:1:ENOTSUP LD_PRELOAD=$shim "$fmt" -w -j 1 a.c b.c 2>&1 >/dev/null)
ran "indro-fmt -w, the ACL not supported" $? 1 "" "" ""
[ "$err" = "indro-fmt: a.c: cannot give the new file the extended attributes of the old one: system.posix_acl_access: Operation not supported" ] ||
  fail "indro-fmt -w, the ACL not supported: said [$err]"
has "indro-fmt -w, the ACL not supported: the input" "$d/a.c" "$body" acl
has "indro-fmt -w, the ACL not supported: the next file" "$d/b.c" "$result"
lists "indro-fmt -w, the ACL not supported" "$d" "a.c b.c "

echo "attrs: $skipped rows skipped"
finish
