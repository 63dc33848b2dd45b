#!/usr/bin/env bash
# Installation, as users get it from `make install`: the staging prefix holds both
# programs and git-indro-fmt, their manual pages, the editor integrations, the library
# (static and shared), its header and indro.pc; the installed programs run from there
# with no search path, and the editor integrations load from where they are installed,
# vim's with no source line; the library exports its interface alone, reports the
# header's version and leaves the process when it is closed; the example program builds
# against it through pkg-config, static and shared, and runs as docs/library.md says;
# man renders the pages and they name every option. Called with the path of the built
# indro. (tests/package.test.sh checks the Debian packages.)
set -euo pipefail
build=$(cd "$(dirname "$1")" && pwd)
src=$(cd "$(dirname "$0")/.." && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
skipped=()

cmake --install "$build" --prefix "$tmp/stage" >/dev/null
# Manual pages are installed compressed where gzip was found at configure time.
gz=.gz
[ -f "$build/man/indro.1.gz" ] || gz=
for f in bin/indro bin/indro-fmt bin/git-indro-fmt share/man/man1/indro.1$gz share/man/man1/indro-fmt.1$gz \
         share/man/man1/git-indro-fmt.1$gz share/vim/vimfiles/plugin/indro-fmt.vim share/emacs/site-lisp/indro-fmt.el \
         include/indro/indro.h lib/libindro.a lib/libindro.so lib/pkgconfig/indro.pc share/doc/indro/README.md \
         share/doc/indro/docs/library.md share/doc/indro/examples/indent_stdin.cpp share/doc/indro/copyright; do
  [ -f "$tmp/stage/$f" ] || fail "not installed: $f"
done
# The library's package directories are the Debian packages' alone.
[ ! -e "$tmp/stage/share/doc/libindro-dev" ] || fail "make install wrote share/doc/libindro-dev"
for p in indro-fmt git-indro-fmt; do [ -x "$tmp/stage/bin/$p" ] || fail "$p is not executable"; done
"$tmp/stage/bin/git-indro-fmt" --help | grep -q '^usage: git indro-fmt' || fail "installed git-indro-fmt does not run"

# The library shows nothing but its interface: one header, a shared library whose name
# carries the major version, and only the public calls exported from it.
[ "$(cd "$tmp/stage/include" && find . -type f)" = ./indro/indro.h ] ||
  fail "installed headers: $(cd "$tmp/stage/include" && find . -type f | tr '\n' ' ')"
major=$(sed -n 's/^#define INDRO_VERSION_MAJOR \([0-9]*\)$/\1/p' "$tmp/stage/include/indro/indro.h")
minor=$(sed -n 's/^#define INDRO_VERSION_MINOR \([0-9]*\)$/\1/p' "$tmp/stage/include/indro/indro.h")
[ -n "$major" ] && [ -n "$minor" ] || fail "no version in the installed header"
so=$(readlink "$tmp/stage/lib/libindro.so")
[ "$so" = "libindro.so.$major" ] && [ -e "$tmp/stage/lib/$so" ] || fail "libindro.so leads to: $so"
if command -v objdump >/dev/null; then
  soname=$(objdump -p "$tmp/stage/lib/$so" | awk '$1 == "SONAME" {print $2}')
  [ "$soname" = "libindro.so.$major" ] || fail "soname: $soname"
fi
if command -v nm >/dev/null; then
  # The calls, and the type information of the types a program may derive from or hold;
  # nothing outside namespace indro (no copy of a standard template, no unique object).
  exported=$(nm -DC --defined-only "$tmp/stage/lib/$so" | sed 's/^[0-9a-f]* [A-Za-z] //' |
             sed 's/(.*//; s/^typeinfo name for //; s/^typeinfo for //; s/^vtable for //' | sort -u | tr '\n' ' ')
  want="indro::MemorySource indro::MemorySource::read indro::Sink indro::Source indro::StringSink "
  want+="indro::format indro::format_lines indro::format_lines_marked indro::format_marked indro::off_lines "
  want+="indro::valid_options indro::version "
  [ "$exported" = "$want" ] || fail "the shared library exports: $exported"
else
  skipped+=("nm is not installed: the shared library's exports")
fi

# Opened by a program at run time, the library gives the header's version; once closed,
# it is gone from the process (dlopen with RTLD_NOLOAD finds it no more, and no mapping
# of its file is left).
cxx=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$build/CMakeCache.txt")
san=()
grep -q '^INDRO_SANITIZE:BOOL=ON' "$build/CMakeCache.txt" && san=(-fsanitize=address,undefined)
cat >"$tmp/probe.cpp" <<'PROBE'
#include <dlfcn.h>
#include <indro/indro.h>
#include <cstdio>
#include <fstream>
#include <string>
int main(int, char** argv) {
    void* lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!lib) return std::printf("dlopen: %s\n", dlerror()), 1;
    auto version = reinterpret_cast<int (*)()>(dlsym(lib, "_ZN5indro7versionEv"));
    if (!version) return std::printf("no indro::version\n"), 1;
    if (version() != INDRO_VERSION_NUMBER) return std::printf("version %d\n", version()), 1;
    if (dlclose(lib) != 0) return std::printf("dlclose: %s\n", dlerror()), 1;
    if (dlopen(argv[1], RTLD_NOW | RTLD_NOLOAD)) return std::printf("still loaded after dlclose\n"), 1;
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);)
        if (line.find("libindro.so") != std::string::npos) return std::printf("still mapped: %s\n", line.c_str()), 1;
    return 0;
}
PROBE
"${cxx:-c++}" -std=c++17 "${san[@]+"${san[@]}"}" -I"$tmp/stage/include" -o "$tmp/probe" "$tmp/probe.cpp" -ldl ||
  fail "cannot build the dlopen probe"
out=$("$tmp/probe" "$tmp/stage/lib/$so") || fail "the library opened at run time: $out"

# The installed programs hold the library and the C++ run time themselves: they need no
# libindro and no search path, wherever the prefix is.
if command -v objdump >/dev/null; then
  for p in indro indro-fmt; do
    deps=$(objdump -p "$tmp/stage/bin/$p" | awk '$1 == "NEEDED" || $1 == "RPATH" || $1 == "RUNPATH" {print $2}' | tr '\n' ' ')
    [[ $deps != *indro* && $deps != *"$build"* ]] || fail "installed $p needs: $deps"
  done
fi
[ "$(env -u LD_LIBRARY_PATH "$tmp/stage/bin/indro-fmt" --version)" = "indro-fmt $major.$minor" ] ||
  fail "installed indro-fmt --version: $(env -u LD_LIBRARY_PATH "$tmp/stage/bin/indro-fmt" --version 2>&1)"

# The installed program formats (the layout written out by hand: 4 columns a level).
got=$(printf 'int f()\n{\nif (a)\nx = 1;\n}\n' | "$tmp/stage/bin/indro-fmt")
want=$(printf 'int f()\n{\n    if (a)\n        x = 1;\n}\n')
[ "$got" = "$want" ] || fail "installed indro-fmt gave: $got"

# The editor integrations load from where they are installed, with no source line. vim
# reads plugin/ under $VIM/vimfiles (Debian's vim: /usr/share/vim/vimfiles, where the
# package puts the file): a vim whose $VIM is the prefix's share/vim, and a vim whose
# runtimepath takes the prefix's vimfiles in ~/.vimrc (docs/editors-and-ci.md), load it
# by themselves.
if command -v vim >/dev/null; then
  vimrun() {  # HOME, then what vim reports: its $VIM, its runtimepath, whether :IndroFmt is there
    local home=$1
    shift
    rm -f "$tmp/vim.out"
    env HOME="$home" "$@" vim -X -n -i NONE --not-a-term \
      -c "call writefile([\$VIM, &runtimepath, exists(':IndroFmt')], '$tmp/vim.out')" -c 'qall!' \
      </dev/null >/dev/null 2>&1 || true
    cat "$tmp/vim.out" 2>/dev/null || echo "vim did not start"
  }
  mkdir -p "$tmp/home" "$tmp/home2"
  { read -r vimdir; read -r rtp; read -r cmd; } < <(vimrun "$tmp/home")
  [ "$cmd" = 0 ] || fail "a vim without the plugin has :IndroFmt"
  [[ ,$rtp, == *",$vimdir/vimfiles,"* ]] || fail "vim does not read $vimdir/vimfiles: $rtp"
  runtime=$(env HOME="$tmp/home" vim -es -u NONE -i NONE -c "call writefile([\$VIMRUNTIME], '$tmp/rt')" -c 'qall!'; cat "$tmp/rt")
  { read -r _; read -r rtp; read -r cmd; } < <(vimrun "$tmp/home" VIM="$tmp/stage/share/vim" VIMRUNTIME="$runtime")
  [ "$cmd" = 2 ] || fail "vim with \$VIM=PREFIX/share/vim does not load the installed plugin (runtimepath $rtp)"
  echo "set runtimepath+=$tmp/stage/share/vim/vimfiles" >"$tmp/home2/.vimrc"
  { read -r _; read -r rtp; read -r cmd; } < <(vimrun "$tmp/home2")
  [ "$cmd" = 2 ] || fail "vim with the prefix's vimfiles in its runtimepath does not load the plugin ($rtp)"
else
  skipped+=("vim is not installed: loading its plugin")
fi
if command -v emacs >/dev/null; then
  emacs --batch -Q -L "$tmp/stage/share/emacs/site-lisp" --eval \
    "(progn (require 'indro-fmt) (add-hook 'c-mode-common-hook #'indro-fmt-mode)
            (with-temp-buffer (c-mode) (kill-emacs (if indro-fmt-mode 0 1))))" ||
    fail "the installed Emacs package does not load"
else
  skipped+=("emacs is not installed: loading its package")
fi

# The example program of the library, built with what indro.pc says, against the shared
# library and against the static one, and run.
if command -v pkg-config >/dev/null; then
  export PKG_CONFIG_PATH="$tmp/stage/lib/pkgconfig"
  cflags=$(pkg-config --cflags indro)
  libs=$(pkg-config --libs indro)
  libdir=$(pkg-config --variable=libdir indro)
  [[ $libs =~ ^-L([^ ]+)\ -lindro\ *$ ]] && [ "${BASH_REMATCH[1]}" -ef "$tmp/stage/lib" ] &&
    [ "$libdir" -ef "$tmp/stage/lib" ] || fail "indro.pc links: $libs (libdir $libdir)"
  example=$src/examples/indent_stdin.cpp
  # The shared library, found at run time through the search path or an rpath, as
  # docs/library.md shows; and the static one, which needs neither.
  # shellcheck disable=SC2086
  "${cxx:-c++}" -std=c++17 "${san[@]+"${san[@]}"}" -o "$tmp/shared" "$example" $cflags $libs ||
    fail "cannot build the example against the shared library: $cflags $libs"
  # shellcheck disable=SC2086
  "${cxx:-c++}" -std=c++17 "${san[@]+"${san[@]}"}" -o "$tmp/rpath" "$example" $cflags $libs -Wl,-rpath,"$libdir" ||
    fail "cannot build the example with an rpath"
  # shellcheck disable=SC2086
  "${cxx:-c++}" -std=c++17 "${san[@]+"${san[@]}"}" -o "$tmp/static" "$example" $cflags "$libdir/libindro.a" ||
    fail "cannot build the example against the static library"
  if command -v objdump >/dev/null; then
    needed() { objdump -p "$1" | awk '$1 == "NEEDED" {print $2}' | grep indro; }
    [ "$(needed "$tmp/shared")" = "libindro.so.$major" ] || fail "the shared build needs: $(needed "$tmp/shared")"
    [ -z "$(needed "$tmp/static" || true)" ] || fail "the static build needs: $(needed "$tmp/static")"
  fi
  for kind in shared rpath static; do
    run=(env -u LD_LIBRARY_PATH "$tmp/$kind")
    [ $kind = shared ] && run=(env LD_LIBRARY_PATH="$libdir" "$tmp/$kind")
    got=$(printf 'int f()\n{\nif (a)\nx;\n}\n' | "${run[@]}" 2) || fail "the $kind example failed"
    [ "$got" = "$(printf 'int f()\n{\n  if (a)\n    x;\n}\n')" ] || fail "the $kind example gave: $got"
    err=$("${run[@]}" 9 </dev/null 2>&1) && fail "the $kind example took indent 9"
    [ "$err" = "indent_stdin: indent 9 is outside 1 to 8" ] || fail "the $kind example said: $err"
  done
else
  skipped+=("pkg-config is not installed: the embedding build")
fi

# The pages render without warnings, with their sections; indro-fmt's page names
# every long option its --help names.
render() {
  if command -v man >/dev/null; then MANWIDTH=80 LC_ALL=C man -l "$1" 2>&1
  else gzip -dcf "$1" | LC_ALL=C groff -man -Tascii -P-cbou 2>&1; fi
}
if command -v man >/dev/null || command -v groff >/dev/null; then
  for page in indro indro-fmt git-indro-fmt; do
    src="$tmp/stage/share/man/man1/$page.1$gz"
    out=$(render "$src")
    for section in NAME SYNOPSIS DESCRIPTION "EXIT STATUS" EXAMPLES; do
      grep -q "^$section" <<<"$out" || fail "$page.1 renders without $section"
    done
    if command -v groff >/dev/null; then
      warnings=$(gzip -dcf "$src" | groff -man -ww -z -Tutf8 2>&1)
      [ -z "$warnings" ] || fail "$page.1: $warnings"
    fi
  done
  out=$(render "$tmp/stage/share/man/man1/indro-fmt.1$gz")
  for opt in $("$tmp/stage/bin/indro-fmt" --help | grep -o -- '--[a-z-]*' | sort -u); do
    grep -q -- "$opt" <<<"$out" || fail "indro-fmt.1 does not name $opt"
  done
  out=$(render "$tmp/stage/share/man/man1/git-indro-fmt.1$gz")
  for opt in $("$tmp/stage/bin/git-indro-fmt" --help | grep -o -- '--[a-z-]*' | sort -u); do
    grep -q -- "$opt" <<<"$out" || fail "git-indro-fmt.1 does not name $opt"
  done
  for code in 0 1 10 20 21 22 23 24 25 90; do
    grep -Eq "^ +$code( |$)" <<<"$(render "$tmp/stage/share/man/man1/indro.1$gz")" || fail "indro.1 lacks exit code $code"
  done
else
  skipped+=("neither man nor groff is installed: the page rendering")
fi

for s in "${skipped[@]+"${skipped[@]}"}"; do echo "note: skipped, $s"; done
echo "install: ok"
