# Quick start: `make demo` and `make test`. Everything is built with CMake and Ninja.
BUILD      ?= build
SAN_BUILD  ?= build-sanitize
DOS_BUILD  ?= build-dos
PREFIX     ?= /usr/local
JOBS       ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all build demo test test-unix test-sanitize test-dos fuzz fuzz-long bench install package clean

all: build

build:
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

# Re-indents a copy of the bundled sample and shows what changed.
demo: build
	@rm -rf demo && mkdir demo && cp samples/sample.c demo/sample.c
	@cd demo && ../$(BUILD)/indro sample.c
	@echo; echo "--- diff -u demo/sample.bak demo/sample.c"
	@diff -u demo/sample.bak demo/sample.c || true

# Every test: the unit and golden tests, the same under the sanitizers, and the
# DOS-family program under Wine (skipped with a note where the tools are missing).
test: test-unix test-sanitize test-dos

test-unix: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

test-sanitize:
	@cmake -S . -B $(SAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DINDRO_SANITIZE=ON \
	  -DCMAKE_CXX_COMPILER=clang++ >/dev/null
	@cmake --build $(SAN_BUILD) -j $(JOBS)
	@cd $(SAN_BUILD) && ctest --output-on-failure -j $(JOBS) -LE nosan

test-dos:
	@bash tests/dos/run.sh $(DOS_BUILD)

clean:
	rm -rf $(BUILD) $(SAN_BUILD) $(DOS_BUILD) demo
