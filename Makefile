# Thin wrapper over the CMake presets. `make test` is what CI runs.
JOBS ?= $(shell nproc)

.PHONY: all deps native sanitize win32 fuzz wine-prefix test test-native test-sanitize test-win32 \
	test-fuzz clean
FUZZ_SECONDS ?= 10

all: native win32

deps:
	@scripts/install-deps.sh

native sanitize win32 fuzz: deps
	cmake --preset $@ >/dev/null
	cmake --build --preset $@ -j $(JOBS)

# Create the Wine prefix once, before tests that use Wine run in parallel.
wine-prefix: deps
	@scripts/wine-run.sh cmd /c exit 0 >/dev/null 2>&1

test-native: native wine-prefix
	ctest --preset native -j $(JOBS)

test-sanitize: sanitize wine-prefix
	ctest --preset sanitize -j $(JOBS)

test-win32: win32 wine-prefix
	ctest --preset win32 -j $(JOBS)

# A short run from the checked-in seeds; what it finds goes to build/fuzz/,
# never into the seeds.
test-fuzz: fuzz
	@mkdir -p build/fuzz/corpus
	build/fuzz/fuzz/profile_fuzzer -max_total_time=$(FUZZ_SECONDS) -max_len=2048 \
	  -artifact_prefix=build/fuzz/ -print_final_stats=1 build/fuzz/corpus fuzz/corpus/profile

# Native, sanitized, Windows-under-Wine and the fuzzer, each with its summary.
test: test-native test-sanitize test-win32 test-fuzz

clean:
	rm -rf build out dist
