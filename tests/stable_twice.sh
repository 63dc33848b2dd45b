# Sourced by the stable_*.test.sh scripts, with the path of the built indro as $1:
# `twice LABEL FILE` formats FILE with indro-fmt (its stable layout), then the result
# again, which must change nothing; and no line of the result may end in a blank or a
# tab unless a backslash stands before them or they belong to a literal or a
# preprocessor line. `finish` prints the count and sets the exit status.
dir=$(cd "$(dirname "$1")" && pwd)
fmt=$dir/indro-fmt
[ -x "$fmt" ] || { echo "stable_real: no program at $fmt" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Prints the lines of a text that end in blanks outside literals, preprocessor lines and
# the groups they skip, reading it as the engine does: a quote opens a literal up to the
# same quote, "#" a preprocessor line up to a line end that no backslash (and blanks)
# precedes, and one that begins its line with #if 0 (or #elif 0, false, a comment after it)
# the group up to its matching #else, #elif or #endif, "/*" and "//" comments;
# a for header (a line that begins with "for" and no lower-case letter after it, such as
# for_each, at its first "(") is read up to its first ";" and then to its ")", with
# literals but no comments in it.
cat > "$work/ends.pl" <<'EOF'
local $/;
for my $file (@ARGV) {
open(my $in, '<', $file) or die "$file: $!";
my $t = <$in>;
my $label = $file;
$label = <$in> if open($in, '<', "$file.label");
my ($state, $q, $line, $n, $back, $ct, $depth) = ('code', '', '', 1, 'code', 0, 0);
my $opens = qr{^[ \t]*#[ \t]*(el)?if[ \t]+(0|false)[ \t]*(/\*.*?\*/[ \t]*)*(//.*)?$};
for (my $i = 0; $i < length $t; $i++) {
    my $c = substr($t, $i, 1);
    my $next = substr($t, $i + 1, 1);
    if ($c eq "\n") {
        if ($line =~ /[ \t]$/ && $line !~ /\\[ \t\f\x0b]*$/ && $state !~ /^(literal|directive|group)$/) {
            print "$label:$n: [$line]\n";
        }
        if ($state eq 'group' && $line =~ /^[ \t]*#[ \t]*(\w+)/) {
            my $name = $1;
            if ($name =~ /^if(n?def)?$/) { $depth++; }
            elsif ($depth > 0) { $depth-- if $name eq 'endif'; }
            elsif ($name =~ /^(endif|else|elif(n?def)?)$/) { $state = $line =~ $opens ? 'group' : 'code'; }
        } elsif ($state eq 'directive' && $line !~ /\\[ \t\f\x0b]*$/) {
            $state = $line =~ $opens ? 'group' : 'code';
            $depth = 0;
        }
        $state = 'code' if $state eq 'line';
        $line = '';
        $n++;
        next;
    }
    next if $state eq 'group';
    $line .= $c;
    if ($state eq 'code' || $state eq 'head' || $state eq 'tail') {
        if ($c eq '"' || $c eq "'") { $back = $state; $state = 'literal'; $q = $c; }
        elsif ($c eq '\\' && $next ne "\n") { $line .= $next; $i++; }
        elsif ($state eq 'head') { $state = 'tail' if $c eq ';'; }
        elsif ($state eq 'tail') {
            if ($c eq '(') { $ct++; }
            elsif ($c eq ')') { if ($ct == 0) { $state = 'code'; } else { $ct--; } }
        }
        elsif ($c eq '#') { $state = 'directive'; }
        elsif ($c eq '/' && $next eq '*') { $state = 'block'; $line .= '*'; $i++; }
        elsif ($c eq '/' && $next eq '/') { $state = 'line'; }
        elsif ($c eq '(' && $line =~ /(^|[;{}:)]|else)[ \t]*for([^a-z][^(]*)?\($/) { $state = 'head'; $ct = 0; }
    } elsif ($state eq 'literal') {
        if ($c eq '\\' && $next ne "\n") { $line .= $next; $i++; }
        elsif ($c eq $q) { $state = $back; }
    } elsif ($state eq 'block') {
        if ($c eq '*' && $next eq '/') { $state = 'code'; $line .= '/'; $i++; }
    }
}
}
EOF

checked=0 failed=0
mkdir "$work/out"
# twice LABEL FILE: formats FILE, then the result again.
twice() {
  local label=$1 src=$2
  if ! "$fmt" < "$src" > "$work/once" 2> "$work/err"; then
    echo "FAIL $label: indro-fmt failed: $(head -c 300 "$work/err")"; failed=$((failed + 1)); return
  fi
  "$fmt" < "$work/once" > "$work/twice" 2>&1
  checked=$((checked + 1))
  if ! cmp -s "$work/once" "$work/twice"; then
    echo "FAIL $label: formatting the result again changes it"
    diff "$work/once" "$work/twice" | head -10 | cat -A | sed 's/^/    /'
    failed=$((failed + 1))
  fi
  mv "$work/once" "$work/out/$checked"
  printf '%s' "$label" > "$work/out/$checked.label"
}

finish() {
  if [ $checked -gt 0 ]; then
    (cd "$work/out" && find . -type f ! -name '*.label' -print0 | xargs -0 perl "$work/ends.pl") > "$work/ends"
    if [ -s "$work/ends" ]; then
      echo "FAIL: lines end in blanks:"; head -20 "$work/ends" | cat -A | sed 's/^/    /'
      failed=$((failed + $(cut -d: -f1 "$work/ends" | sort -u | wc -l)))
    fi
  fi
  echo "$checked files formatted twice, $failed failed"
  [ $checked -gt 0 ] || exit 77
  [ $failed -eq 0 ]
}
