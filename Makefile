# Thin wrapper over the CMake presets. `make test` is what CI runs.
JOBS ?= $(shell nproc)

.PHONY: all deps native sanitize win32 test test-native test-sanitize test-win32 bench bench-win32 clean

all: native win32

deps:
	@scripts/install-deps.sh

native sanitize win32: deps
	cmake --preset $@ >/dev/null
	cmake --build --preset $@ -j $(JOBS)

test-native: native
	ctest --preset native -j $(JOBS)

test-sanitize: sanitize
	ctest --preset sanitize -j $(JOBS)

test-win32: win32
	@scripts/wine-run.sh cmd /c exit 0 >/dev/null 2>&1  # create the Wine prefix once, before tests run in parallel
	ctest --preset win32 -j $(JOBS)

# Native, sanitized and Windows-under-Wine, each with ctest's summary.
test: test-native test-sanitize test-win32

# Drawn frames against the floor of filling them, natively and under Wine.
bench: native
	build/native/bench/vrem_bench

bench-win32: win32
	scripts/wine-run.sh build/win32/bench/vrem_bench.exe

clean:
	rm -rf build out dist
