# Thin wrapper over the CMake presets. `make test` is what CI runs.
JOBS ?= $(shell nproc)
VERSION := $(shell sed -n 's/^\#define VREM_VERSION "\(.*\)"/\1/p' plugin/version.h)
FUZZ_SECONDS ?= 5

.PHONY: all deps native sanitize win32 fuzz wine-prefix test test-native test-sanitize \
  test-win32 test-fuzz bench bench-win32 demo dist clean

all: native win32

# The host tools build natively and their tests run there: their libraries too.
deps:
	@scripts/install-deps.sh tools

# What make test builds treats every warning as an error, in the same build
# trees: CI fails on a new warning, while a build on another compiler (make
# demo, make native) is never stopped by one. The setting stays in the tree.
test test-native test-sanitize test-win32 test-fuzz: WERROR := -DCMAKE_COMPILE_WARNING_AS_ERROR=ON

native sanitize win32 fuzz: deps
	cmake --preset $@ $(WERROR) >/dev/null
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

# A few seconds of each fuzzer from its checked-in seeds; what it finds goes
# to build/fuzz/, never into the seeds.
test-fuzz: fuzz
	@mkdir -p build/fuzz/corpus/draw_line build/fuzz/corpus/profile
	build/fuzz/fuzz/vrem_draw_line_fuzz -max_total_time=$(FUZZ_SECONDS) \
	  -artifact_prefix=build/fuzz/ -print_final_stats=1 build/fuzz/corpus/draw_line fuzz/corpus/draw_line
	build/fuzz/fuzz/profile_fuzzer -max_total_time=$(FUZZ_SECONDS) -max_len=2048 \
	  -artifact_prefix=build/fuzz/ -print_final_stats=1 build/fuzz/corpus/profile fuzz/corpus/profile

# Fuzzed, native, sanitized and Windows-under-Wine, each with its summary; the
# fuzzers run first so that ctest's summaries close the output.
test: test-fuzz test-native test-sanitize test-win32

# Drawn frames against the floor of filling them, natively and under Wine.
bench: native
	build/native/bench/vrem_bench
	build/native/bench/profile_bench

bench-win32: win32 wine-prefix
	scripts/wine-run.sh build/win32/bench/vrem_bench.exe

# The README's first command: the built-in demo signal as a contact sheet and a video.
demo: native
	mkdir -p out
	build/native/vrem-render -o out/demo.png
	build/native/vrem-render -o out/demo.mp4
	@echo "contact sheet: $(CURDIR)/out/demo.png"
	@echo "video:         $(CURDIR)/out/demo.mp4"

# The release: the DLL for Windows users, and the native module with the tools.
WIN32_PACKAGE := vrem-$(VERSION)-win32
LINUX_PACKAGE := vrem-$(VERSION)-linux-x86_64
dist: native win32
	rm -rf dist && mkdir -p dist/$(WIN32_PACKAGE) dist/$(LINUX_PACKAGE)
	cp build/win32/Vrem.dll dist/$(WIN32_PACKAGE)/
	# Text files for Windows users get CR LF line ends.
	sed 's/@VERSION@/$(VERSION)/; s/$$/\r/' docs/dist/README-win32.txt > dist/$(WIN32_PACKAGE)/README.txt
	sed 's/$$/\r/' LICENSE > dist/$(WIN32_PACKAGE)/LICENSE.txt
	cp build/native/Vrem.so build/native/vrem-render build/native/vrem-play dist/$(LINUX_PACKAGE)/
	sed 's/@VERSION@/$(VERSION)/' docs/dist/README-linux.txt > dist/$(LINUX_PACKAGE)/README.txt
	cp docs/tools.md dist/$(LINUX_PACKAGE)/TOOLS.md
	cp LICENSE dist/$(LINUX_PACKAGE)/LICENSE.txt
	cd dist && zip -qrX $(WIN32_PACKAGE).zip $(WIN32_PACKAGE)
	cd dist && tar -czf $(LINUX_PACKAGE).tar.gz $(LINUX_PACKAGE)
	rm -rf dist/$(WIN32_PACKAGE) dist/$(LINUX_PACKAGE)
	@echo "packages: $(CURDIR)/dist/$(WIN32_PACKAGE).zip $(CURDIR)/dist/$(LINUX_PACKAGE).tar.gz"

clean:
	rm -rf build out dist
