# The rows of the DOS-family suite, run by run.sh: the command line, the options, the
# names, the exit codes and their messages, and what only this build does (text mode,
# the command tail, the program's full path). Every standard output and every file is
# compared byte for byte, so each message is checked with its CR LF.

banner=$'Kemptor for C/C++/Java        Version 2.1n Aug 14, 1997\r\n'
usage=$'\r\nUsage: indro input.fil [indent] [tab]\r\n'"(Executing:  $exe_win)"$'\r\n\r\n'
usage+=$'input.fil - input source file in current directory\r\n'
usage+=$'          - enclose long file name with space in double quotes\r\n'
usage+=$'indent    - where \'indent\' is a number from 1 to 8 equal\r\n'
usage+=$'            to number of spaces for each indent level\r\n'
usage+=$'            Default 4 if not supplied on cmd line\r\n'
usage+=$'tab       - output tabs when \'t\' is supplied on the cmd line\r\n\r\n'
usage+=$'EXAMPLES:\r\n'
usage+=$'- indro hello.c\r\n'
usage+=$'- indro hello.cpp 6\r\n'
usage+=$'- indro hello.java 8 t\r\n'
usage+=$'- indro "hello world.cxx"\r\n\r\n'
usage+=$'NOTES:\r\n'
usage+=$'- at normal end-of-processing, original source is in input.bak\r\n'
usage+=$'- if abnormal end, original source is not changed\r\n'
range=$'Indent option value out of range, valid from 1 to 8.'

# A function with a statement at depth 1 and one at depth 2, and its result for indent 4.
two_deep=$'int f()\r\n{\r\nif (a)\r\nx;\r\n}\r\n'
two_deep_4=$'int f()\r\n{\r\n    if (a)\r\n        x;\r\n}\r\n'

# formatted WORDS DEPTH1 DEPTH2: the options after a.c give this indentation.
formatted() {
    row "options '$1': depth 1 as '$2', depth 2 as '$3'"
    put a.c "$two_deep"
    run "a.c${1:+ $1}"
    code_is 0
    says "$banner"
    holds a.c $'int f()\r\n{\r\n'"$2"$'if (a)\r\n'"$3"$'x;\r\n}\r\n'
    holds a.bak "$two_deep"
    files_are a.bak a.c
    done_row
}

# refused WORDS: the options after a.c are out of range; the temporary file exists, empty.
refused() {
    row "options '$1' are refused with 10"
    put a.c "$two_deep"
    run "a.c $1"
    code_is 10
    says "$banner$range"
    holds a.c "$two_deep"
    holds 'QX.$$$' ''
    files_are a.c 'QX.$$$'
    done_row
}

# --- the words and the usage text

row "no word after the program name: usage with the full path, exit 1"
put a.c "$two_deep"
run ""
code_is 1
says "$banner$usage"
holds a.c "$two_deep"
files_are a.c
done_row

row "four words after the program name: usage, exit 1"
put a.c "$two_deep"
run "a.c 4 t x"
code_is 1
says "$banner$usage"
files_are a.c
done_row

# --- the options

formatted "" "    " "        "
formatted "6" "      " "            "
formatted "-3" "   " "      "
formatted "1" " " "  "
formatted "8" "        " "                "
formatted "-8" "        " "                "
formatted "2t" "  " "    "
formatted "6 t" "      " $'\t    '
formatted "t 6" "      " $'\t    '
formatted "0 5" "     " "          "
formatted "5 7" "     " "          "
formatted "4 xt" "    " $'\t'
formatted "4 T" "    " "        "
formatted "st 5" "     " $'\t  '
formatted "8 t" $'\t' $'\t\t'
formatted $'6\tt' "      " $'\t    '
refused "0"
refused "9"
refused "-9"
refused "x3"
refused "t"
refused "tab"
refused "t t"
refused "10 t"

# --- names

row "x.bak is refused with 20 before it is opened"
run "x.bak"
code_is 20
says "$banner"$'Input file can not be a .bak file!\r\n'
files_are
done_row

row "x.BAK is refused with 20"
put x.BAK "$two_deep"
run "x.BAK"
code_is 20
says "$banner"$'Input file can not be a .bak file!\r\n'
holds x.BAK "$two_deep"
files_are x.BAK
done_row

# Pinned: case is ignored in names here, so the backup name x.bak names x.Bak itself.
row "x.Bak is refused with 20: its backup name names the input"
put x.Bak "$two_deep"
run "x.Bak"
code_is 20
says "$banner"$'Input file can not be a .bak file!\r\n'
holds x.Bak "$two_deep"
files_are x.Bak
done_row

row "x.bak.c is processed, its backup is x.bak.bak"
put x.bak.c "$two_deep"
put x.bak "old backup"
run "x.bak.c"
code_is 0
says "$banner"
holds x.bak.c "$two_deep_4"
holds x.bak.bak "$two_deep"
holds x.bak "old backup"
files_are x.bak x.bak.bak x.bak.c
done_row

# Pinned: its backup name would be its own name.
row "x.y.bak is refused with 20"
put x.y.bak "$two_deep"
run "x.y.bak"
code_is 20
says "$banner"$'Input file can not be a .bak file!\r\n'
holds x.y.bak "$two_deep"
files_are x.y.bak
done_row

row "a name without a dot gets .bak appended"
put makefile "$two_deep"
run "makefile"
code_is 0
holds makefile "$two_deep_4"
holds makefile.bak "$two_deep"
files_are makefile makefile.bak
done_row

row "only the last extension is replaced: a.b.c gives a.b.bak"
put a.b.c "$two_deep"
put a.bak "old backup"
run "a.b.c"
code_is 0
holds a.b.c "$two_deep_4"
holds a.b.bak "$two_deep"
holds a.bak "old backup"
files_are a.b.bak a.b.c a.bak
done_row

row "v1.2\\foo.c gives v1.2\\foo.bak beside it, not v1.bak here"
put v1.2/foo.c "$two_deep"
put v1.bak "old backup"
run 'v1.2\foo.c'
code_is 0
says "$banner"
holds v1.2/foo.c "$two_deep_4"
holds v1.2/foo.bak "$two_deep"
holds v1.bak "old backup"
files_are v1.2/ v1.2/foo.bak v1.2/foo.c v1.bak
done_row

row "..\\x.c gives ..\\x.bak beside it"
put x.c "$two_deep"
mkdir -p "$dir/w"
run '..\x.c' w
code_is 0
holds x.c "$two_deep_4"
holds x.bak "$two_deep"
files_are w/ x.bak x.c
done_row

row "v1.2\\foo.bak is refused with 20 before it is opened"
put v1.2/foo.bak "$two_deep"
run 'v1.2\foo.bak'
code_is 20
says "$banner"$'Input file can not be a .bak file!\r\n'
holds v1.2/foo.bak "$two_deep"
files_are v1.2/ v1.2/foo.bak
done_row

row "a missing input gives 21 and leaves an earlier QX.\$\$\$ in place"
put 'QX.$$$' "old"
run "nofile.c"
code_is 21
says "$banner"$'File not found: nofile.c\r\n'
holds 'QX.$$$' "old"
files_are 'QX.$$$'
done_row

row "a temporary file that can not be created gives 22"
put a.c "$two_deep"
mkdir "$dir/QX.\$\$\$"
run "a.c"
code_is 22
says "$banner"$'Could not create QX.$$$, the temp output file\r\n'
holds a.c "$two_deep"
files_are a.c 'QX.$$$/'
done_row

row "the temporary file itself is refused as the input"
put 'QX.$$$' "$two_deep"
run 'QX.$$$'
code_is 22
says "$banner"$'Input file can not be QX.$$$, the temp output file\r\n'
holds 'QX.$$$' "$two_deep"
files_are 'QX.$$$'
done_row

row "a directory is not a regular file: 24, nothing created or removed"
put 'QX.$$$' "old"
mkdir "$dir/d.c"
run "d.c"
code_is 24
says "$banner"$'Could not read d.c: not a regular file\r\n'
holds 'QX.$$$' "old"
files_are d.c/ 'QX.$$$'
done_row

row "the device NUL is not a regular file: 24, nothing created or removed"
put 'QX.$$$' "old"
put NUL.bak "old backup"
run "NUL"
code_is 24
says "$banner"$'Could not read NUL: not a regular file\r\n'
holds 'QX.$$$' "old"
holds NUL.bak "old backup"
files_are NUL.bak 'QX.$$$'
done_row

row "a literal that overflows the line buffer gives 90, its lines with CR LF"
put a.c "\"$(printf 'a%.0s' {1..300})\""$'\r\n'
run "a.c"
code_is 90
says "$banner\"$(printf 'a%.0s' {1..246})"$'\r\n\r\nString exceeding MAXLEN=256\r\n'
holds a.c "\"$(printf 'a%.0s' {1..300})\""$'\r\n'
holds 'QX.$$$' ''
files_are a.c 'QX.$$$'
done_row

row "the literal limit counts what stands before it: 242 after x = pass"
put a.c $'int f()\r\n{\r\nx = "'"$(printf 'a%.0s' {1..242})"$'";\r\n}\r\n'
run "a.c"
code_is 0
holds a.c $'int f()\r\n{\r\n    x = "'"$(printf 'a%.0s' {1..242})"$'";\r\n}\r\n'
done_row

row "the literal limit counts what stands before it: 243 after x = give 90"
put a.c $'int f()\r\n{\r\nx = "'"$(printf 'a%.0s' {1..243})"$'";\r\n}\r\n'
run "a.c"
code_is 90
says "$banner"'x = "'"$(printf 'a%.0s' {1..242})"$'\r\n\r\nString exceeding MAXLEN=256\r\n'
holds a.c $'int f()\r\n{\r\nx = "'"$(printf 'a%.0s' {1..243})"$'";\r\n}\r\n'
holds 'QX.$$$' $'int f()\r\n{\r\n'
files_are a.c 'QX.$$$'
done_row

# Pinned: the command line has no options.
row "--version is a file name: 21"
run "--version"
code_is 21
says "$banner"$'File not found: --version\r\n'
files_are
done_row

# --- replacing the input

row "a second run replaces the first run's backup"
put a.c "$two_deep"
put a.bak "old backup"
run "a.c"
code_is 0
holds a.c "$two_deep_4"
holds a.bak "$two_deep"
files_are a.bak a.c
done_row

# Pinned: one backup name per stem, as the manual warns.
row "a second run on a name with the same stem replaces the backup"
put cJSON.c $'int f()\r\n{\r\nx;\r\n}\r\n'
put cJSON.h $'int g()\r\n{\r\ny;\r\n}\r\n'
run "cJSON.c"
code_is 0
run "cJSON.h"
code_is 0
holds cJSON.c $'int f()\r\n{\r\n    x;\r\n}\r\n'
holds cJSON.h $'int g()\r\n{\r\n    y;\r\n}\r\n'
holds cJSON.bak $'int g()\r\n{\r\ny;\r\n}\r\n'
files_are cJSON.bak cJSON.c cJSON.h
done_row

row "an earlier read-only backup is replaced, and nothing is left beside it"
put a.c "$two_deep"
put a.bak "old backup"
chmod a-w "$dir/a.bak"
run "a.c"
code_is 0
holds a.c "$two_deep_4"
holds a.bak "$two_deep"
files_are a.bak a.c
done_row

row "a read-only input is left unchanged, the result stays in QX.\$\$\$"
put a.c "$two_deep"
put a.bak "old backup"
chmod a-w "$dir/a.c"
run "a.c"
code_is 25
# The reason is the system's own text.
case $(cat "$work/out"; echo x) in
"$banner"'Could not replace a.c by QX.$$$: '?*$'\r\n'x) ;;
*) problems+=("standard output: $(show "$work/out")") ;;
esac
holds a.c "$two_deep"
holds a.bak "old backup"
holds 'QX.$$$' "$two_deep_4"
files_are a.bak a.c 'QX.$$$'
done_row

# The system attribute stands for the input's own: this system keeps it where the
# others (security, streams) are not shown.
row "the input's system attribute stays on the result and the backup"
put a.c "$two_deep"
put a.bak "old backup"
(cd "$dir" && wine cmd /c attrib +s a.c >/dev/null 2>&1)
before=$(attributes a.c)
run "a.c"
code_is 0
says "$banner"
holds a.c "$two_deep_4"
holds a.bak "$two_deep"
files_are a.bak a.c
[[ $before == *S* ]] || problems+=("attrib +s did not take: [$before]")
[ "$(attributes a.c)" = "$before" ] || problems+=("the result's attributes: [$(attributes a.c)], not [$before]")
[ "$(attributes a.bak)" = "$before" ] || problems+=("the backup's attributes: [$(attributes a.bak)], not [$before]")
done_row

row "a backup name that is a directory: 25, the input unchanged"
put a.c "$two_deep"
mkdir "$dir/a.bak"
run "a.c"
code_is 25
says "$banner"$'Could not make the backup a.bak: Is a directory\r\n'
holds a.c "$two_deep"
holds 'QX.$$$' "$two_deep_4"
files_are a.bak/ a.c 'QX.$$$'
done_row

row "a name with a directory part: backup beside the input, an earlier one replaced"
put 'sub/x.c' "$two_deep"
put 'sub/x.bak' "old backup"
run 'sub\x.c'
code_is 0
says "$banner"
holds sub/x.c "$two_deep_4"
holds sub/x.bak "$two_deep"
files_are sub/ sub/x.bak sub/x.c
done_row

# --- text mode

row "CR LF lines: + b; continues x = a at depth 2"
put a.c $'int f()\r\n{\r\nx = a\r\n+ b;\r\n}\r\n'
run "a.c"
code_is 0
holds a.c $'int f()\r\n{\r\n    x = a\r\n        + b;\r\n}\r\n'
holds a.bak $'int f()\r\n{\r\nx = a\r\n+ b;\r\n}\r\n'
done_row

row "LF lines are written with CR LF"
put a.c $'int f()\n{\nx;\n}\n'
run "a.c"
code_is 0
holds a.c $'int f()\r\n{\r\n    x;\r\n}\r\n'
holds a.bak $'int f()\n{\nx;\n}\n'
done_row

row "a byte 26 ends the file: the rest is not read, the backup keeps it"
put a.c $'int f()\r\n{\r\nx;\r\n}\r\n\x1aif (a) {{{ junk\r\n'
run "a.c"
code_is 0
says "$banner"
holds a.c $'int f()\r\n{\r\n    x;\r\n}\r\n'
holds a.bak $'int f()\r\n{\r\nx;\r\n}\r\n\x1aif (a) {{{ junk\r\n'
files_are a.bak a.c
done_row

row "a byte 26 first: the result is empty"
put a.c $'\x1aint f()\r\n'
run "a.c"
code_is 0
holds a.c ''
holds a.bak $'\x1aint f()\r\n'
done_row

# Carriage returns without a line feed reach the engine, which reads each as a line end.
row "a lone CR ends a line"
put a.c $'int f()\r\n{\r\nx;\ry;\r\n}\r\n'
run "a.c"
code_is 0
holds a.c $'int f()\r\n{\r\n    x;\r\n    y;\r\n}\r\n'
done_row

row "a CR before a CR LF pair is read as the Unix build reads it: + b; at depth 1"
put a.c $'int f()\r\n{\r\nx = a\r\r\n+ b;\r\n}\r\n'
run "a.c"
code_is 0
holds a.c $'int f()\r\n{\r\n    x = a\r\n    + b;\r\n}\r\n'
done_row

# --- the command tail

row "a quoted name with a blank opens the file with the blank"
put 'hello world.cxx' "$two_deep"
run '"hello world.cxx"'
code_is 0
says "$banner"
holds 'hello world.cxx' "$two_deep_4"
holds 'hello world.bak' "$two_deep"
files_are 'hello world.bak' 'hello world.cxx'
done_row

row "a quoted name with a blank, then an option"
put 'hello world.cxx' "$two_deep"
run '"hello world.cxx" 6'
code_is 0
holds 'hello world.cxx' $'int f()\r\n{\r\n      if (a)\r\n            x;\r\n}\r\n'
done_row

row "a quoted stretch inside a word"
put 'hello world.cxx' "$two_deep"
run 'hello" "world.cxx'
code_is 0
holds 'hello world.cxx' "$two_deep_4"
files_are 'hello world.bak' 'hello world.cxx'
done_row

row "without quotes the blank separates two words"
put 'hello world.cxx' "$two_deep"
run 'hello world.cxx'
code_is 21
says "$banner"$'File not found: hello\r\n'
files_are 'hello world.cxx'
done_row

row "blanks and tabs around the words are dropped"
put a.c "$two_deep"
run $'  \t a.c \t 6\t '
code_is 0
holds a.c $'int f()\r\n{\r\n      if (a)\r\n            x;\r\n}\r\n'
done_row

# Pinned: an empty pair of quotes is a word of its own, an empty name.
row "empty quotes are an empty name"
run '""'
code_is 21
says "$banner"$'File not found: \r\n'
files_are
done_row

row "two backslashes before a quote: one backslash, and the quote groups"
put 'sub/x y.c' "$two_deep"
run 'sub\\"x y.c"'
code_is 0
says "$banner"
holds 'sub/x y.c' "$two_deep_4"
holds 'sub/x y.bak' "$two_deep"
files_are sub/ 'sub/x y.bak' 'sub/x y.c'
done_row

row "one backslash before a quote: a literal quote"
run 'a\"b.c'
code_is 21
says "$banner"$'File not found: a"b.c\r\n'
done_row

row "three backslashes before a quote: a backslash and a literal quote"
run 'a\\\"b.c'
code_is 21
says "$banner"$'File not found: a\\"b.c\r\n'
done_row

row "literal quotes do not group: the blank still separates"
run '\"hello world.cxx\"'
code_is 21
says "$banner"$'File not found: "hello\r\n'
done_row

row "backslashes elsewhere are ordinary"
run 'a\\b\c.c'
code_is 21
says "$banner"$'File not found: a\\\\b\\c.c\r\n'
done_row
