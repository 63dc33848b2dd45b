# Quick start: `make demo` and `make test`. Everything is built with CMake and Ninja.
BUILD      ?= build
SAN_BUILD  ?= build-sanitize
DOS_BUILD  ?= build-dos
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_LSP_SECONDS ?= 30
# fuzz-long: half an hour of each target by default, in fork mode on the cores the
# machine can spare (all but two, at most 8 per target; the two targets run together).
FUZZ_LONG_SECONDS ?= 1800
FUZZ_WORKERS ?= $(shell n=$$(( ($$(nproc 2>/dev/null || echo 4) - 2) / 2 )); [ $$n -lt 1 ] && n=1; [ $$n -gt 8 ] && n=8; echo $$n)
PREFIX     ?= /usr/local
JOBS       ?= $(shell nproc 2>/dev/null || echo 2)
INSTALL_DEPS ?= yes

.PHONY: all build demo test test-unix test-sanitize test-dos fuzz fuzz-build fuzz-long bench install package clean

all: build

build:
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

# Re-indents a copy of the bundled sample and shows what changed.
demo:
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build $(BUILD) -j $(JOBS) --target indro
	@rm -rf demo && mkdir demo && cp samples/sample.c demo/sample.c
	@cd demo && ../$(BUILD)/indro sample.c
	@echo; echo "--- diff -u demo/sample.bak demo/sample.c"
	@diff -u demo/sample.bak demo/sample.c || true

# Every test: the unit and golden tests, the same under the sanitizers, the
# DOS-family program under Wine, and a bounded fuzz run. First, before anything is
# built, what the tests need (.ci/deps): installed where that can be done, else named
# with the command that installs it. INSTALL_DEPS=no only names it.
test:
	@INSTALL_DEPS=$(INSTALL_DEPS) bash .ci/deps ensure
	@$(MAKE) --no-print-directory test-unix test-sanitize test-dos fuzz

test-unix: build
	@cd $(BUILD) && ctest --output-on-failure --no-tests=error -j $(JOBS)

test-sanitize:
	@cmake -S . -B $(SAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DINDRO_SANITIZE=ON \
	  -DCMAKE_CXX_COMPILER=clang++ >/dev/null
	@cmake --build $(SAN_BUILD) -j $(JOBS)
	@cd $(SAN_BUILD) && ctest --output-on-failure --no-tests=error -j $(JOBS) -LE nosan

test-dos:
	@bash tests/dos/run.sh $(DOS_BUILD)
	@bash tests/fmt_dos.sh $(DOS_BUILD)

# The engine under libFuzzer, ASan and UBSan for FUZZ_SECONDS (fuzz/fuzz_format.cc
# lists the properties checked), then the language server's reader and dispatch for
# FUZZ_LSP_SECONDS (fuzz/fuzz_lsp.cc).
fuzz: fuzz-build
	@bash fuzz/run.sh $(FUZZ_BUILD)/fuzz/fuzz_format $(FUZZ_SECONDS)
	@bash fuzz/run.sh $(FUZZ_BUILD)/fuzz/fuzz_lsp $(FUZZ_LSP_SECONDS)

fuzz-build:
	@cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DINDRO_FUZZ=ON \
	  -DCMAKE_CXX_COMPILER=clang++ >/dev/null
	@cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz_format fuzz_lsp

# Both targets at once for FUZZ_LONG_SECONDS, each with FUZZ_WORKERS processes in fork
# mode, each in a work folder of its own (build-fuzz/fuzz/long-*) that keeps its corpus
# from one long run to the next. Run it after every change to the engine, a layout or
# the language server.
fuzz-long: fuzz-build
	@echo "fuzz-long: $(FUZZ_LONG_SECONDS) s, $(FUZZ_WORKERS) workers for each target"
	@FUZZ_WORKERS=$(FUZZ_WORKERS) bash fuzz/run.sh $(FUZZ_BUILD)/fuzz/fuzz_format $(FUZZ_LONG_SECONDS) $(FUZZ_BUILD)/fuzz/long-format \
	  > $(FUZZ_BUILD)/fuzz/long-format.out 2>&1 & f=$$!; \
	  FUZZ_WORKERS=$(FUZZ_WORKERS) bash fuzz/run.sh $(FUZZ_BUILD)/fuzz/fuzz_lsp $(FUZZ_LONG_SECONDS) $(FUZZ_BUILD)/fuzz/long-lsp \
	  > $(FUZZ_BUILD)/fuzz/long-lsp.out 2>&1; l=$$?; wait $$f; g=$$?; \
	  echo "--- fuzz_format"; cat $(FUZZ_BUILD)/fuzz/long-format.out; \
	  echo "--- fuzz_lsp"; cat $(FUZZ_BUILD)/fuzz/long-lsp.out; \
	  [ $$g -eq 0 ] && [ $$l -eq 0 ]

# Installs both programs, their manual pages, the library with its header and indro.pc
# under PREFIX; DESTDIR, when set, goes in front of every path.
install: build
	@cmake --install $(BUILD) --prefix $(PREFIX)

# The Debian packages in $(BUILD)/packages and, where MinGW-w64 is installed, the
# DOS-family zip of the two programs, the README and docs/ in $(DOS_BUILD)/packages.
# The toolchain file is named only to a new build directory: CMake reads it once.
package: build
	@cd $(BUILD) && cpack -G DEB
	@if command -v x86_64-w64-mingw32-g++-posix >/dev/null || command -v x86_64-w64-mingw32-g++ >/dev/null; then \
	  cmake -S . -B $(DOS_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release \
	    $(if $(wildcard $(DOS_BUILD)/CMakeCache.txt),,-DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake) >/dev/null && \
	  cmake --build $(DOS_BUILD) -j $(JOBS) && (cd $(DOS_BUILD) && cpack -G ZIP); \
	else echo "package: MinGW-w64 not found; the DOS-family zip is left out"; fi

# The engine alone in memory, then indro in place against cp + sync and the peers, on
# the same generated corpus, then indro-fmt in each mode, the language server and the
# editor integrations next to indro-fmt, and indro-fmt over a whole tree (bench/README.md);
# BENCH_MB=5 BENCH_REPS=1 make bench is quick.
bench: build
	@if [ -x $(BUILD)/bench/indro_bench ]; then \
	  INDRO_BENCH_MB="$${INDRO_BENCH_MB:-$${BENCH_MB:-100}}" $(BUILD)/bench/indro_bench; fi
	@INDRO="$${INDRO:-$(BUILD)/indro}" INDRO_IDENTITY="$${INDRO_IDENTITY:-$(BUILD)/bench/indro_identity}" bench/run
	@INDRO_FMT="$${INDRO_FMT:-$(BUILD)/indro-fmt}" bench/lsp
	@FMT="$${FMT:-$(BUILD)/indro-fmt}" bench/fmt_run
	@INDRO_FMT="$${INDRO_FMT:-$(BUILD)/indro-fmt}" bench/editors
	@FMT="$${FMT:-$(BUILD)/indro-fmt}" bench/tree_run

clean:
	rm -rf $(BUILD) $(SAN_BUILD) $(DOS_BUILD) $(FUZZ_BUILD) demo
