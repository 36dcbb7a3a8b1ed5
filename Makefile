# Thin wrapper over the CMake presets. `make test` is what CI runs.
JOBS ?= $(shell nproc)

.PHONY: all deps native sanitize win32 test test-native test-sanitize test-win32 test-fuzz bench bench-win32 clean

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

# A few seconds of each fuzzer, from its checked-in seeds; what it finds on
# the way stays under build/.
FUZZ_SECONDS ?= 5
test-fuzz: deps
	cmake --preset fuzz >/dev/null
	cmake --build --preset fuzz -j $(JOBS) --target vrem_draw_line_fuzz
	mkdir -p build/fuzz/corpus/draw_line
	build/fuzz/fuzz/vrem_draw_line_fuzz -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 \
	  build/fuzz/corpus/draw_line fuzz/corpus/draw_line

# Native, sanitized, Windows-under-Wine and fuzzed, each with its summary.
test: test-native test-sanitize test-win32 test-fuzz

# Drawn frames against the floor of filling them, natively and under Wine.
bench: native
	build/native/bench/vrem_bench

bench-win32: win32
	scripts/wine-run.sh build/win32/bench/vrem_bench.exe

clean:
	rm -rf build out dist
