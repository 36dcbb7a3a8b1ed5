# Thin wrapper over the CMake presets. `make test` is what CI runs.
JOBS ?= $(shell nproc)
VERSION := $(shell sed -n 's/^\#define VREM_VERSION "\(.*\)"/\1/p' plugin/version.h)
FUZZ_SECONDS ?= 5
PORT ?= 8013

.PHONY: all deps deps-web native sanitize win32 fuzz web serve wine-prefix test test-native \
  test-sanitize test-win32 test-fuzz test-web bench bench-win32 bench-compare bench-compare-win32 \
  bench-video demo deb dist clean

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

deps-web:
	@scripts/install-deps.sh web

# The core as WebAssembly, with vrem.js, the demo page and package.json, in out/web.
web: deps-web
	cmake --preset web >/dev/null
	cmake --build --preset web -j $(JOBS)

serve: web
	node web/serve.mjs out/web $(PORT)

# Create the Wine prefix once, before tests that use Wine run in parallel.
wine-prefix: deps
	@scripts/wine-run.sh cmd /c exit 0 >/dev/null 2>&1

test-native: native wine-prefix
	ctest --preset native -j $(JOBS)

test-sanitize: sanitize wine-prefix
	ctest --preset sanitize -j $(JOBS)

test-win32: win32 wine-prefix
	ctest --preset win32 -j $(JOBS)

# A few seconds of each fuzzer from its checked-in seeds (the decoder's made
# by ffmpeg); what it finds goes to build/fuzz/, never into the seeds.
test-fuzz: fuzz
	@mkdir -p build/fuzz/corpus/draw_line build/fuzz/corpus/render_frame build/fuzz/corpus/profile \
	  build/fuzz/corpus/decode
	build/fuzz/fuzz/vrem_draw_line_fuzz -max_total_time=$(FUZZ_SECONDS) \
	  -artifact_prefix=build/fuzz/ -print_final_stats=1 build/fuzz/corpus/draw_line fuzz/corpus/draw_line
	build/fuzz/fuzz/vrem_render_frame_fuzz -max_total_time=$(FUZZ_SECONDS) -max_len=1037 \
	  -artifact_prefix=build/fuzz/ -print_final_stats=1 build/fuzz/corpus/render_frame \
	  fuzz/corpus/render_frame
	build/fuzz/fuzz/profile_fuzzer -max_total_time=$(FUZZ_SECONDS) -max_len=2048 \
	  -artifact_prefix=build/fuzz/ -print_final_stats=1 build/fuzz/corpus/profile fuzz/corpus/profile
	fuzz/make_decode_seeds.sh build/fuzz/seeds/decode
	build/fuzz/fuzz/vrem_decode_fuzz -max_total_time=$(FUZZ_SECONDS) -max_len=65536 -timeout=30 \
	  -artifact_prefix=build/fuzz/ -print_final_stats=1 build/fuzz/corpus/decode build/fuzz/seeds/decode

# Headless Chromium against out/web, with the native build's frames to match.
test-web: web native
	node --test tests/web/browser.test.mjs

# Fuzzed, in the browser, native, sanitized and Windows-under-Wine, each with
# its summary; the fuzzers and the browser run first so that ctest's summaries
# close the output.
test: test-fuzz test-web test-native test-sanitize test-win32

# Drawn frames against the floor of filling them, natively and under Wine.
bench: native
	build/native/bench/vrem_bench --rounds
	build/native/bench/profile_bench

# vrem-render's video against ffmpeg re-encoding it, timed in one run, and memory peaks.
bench-video: native
	bench/video.sh build/native/vrem-render

bench-win32: win32 wine-prefix
	scripts/wine-run.sh build/win32/bench/vrem_bench.exe

# The same, with the module of another revision (BASE, the last commit by
# default) and a copy of this one taking turns in the run.
BASE ?= HEAD
bench-compare: native
	scripts/compare-builds.sh native '$(BASE)'

bench-compare-win32: win32 wine-prefix
	scripts/compare-builds.sh win32 '$(BASE)'

# The README's first command: the built-in demo signal as a contact sheet and a video.
demo: native
	mkdir -p out
	build/native/vrem-render -o out/demo.png
	build/native/vrem-render -o out/demo.mp4
	@echo "contact sheet: $(CURDIR)/out/demo.png"
	@echo "video:         $(CURDIR)/out/demo.mp4"

# The Debian package, dist/vrem_<version>_<arch>.deb, from the install rules.
DEB = cpack --config build/native/CPackConfig.cmake -B build/native/package \
  -D CPACK_OUTPUT_FILE_PREFIX=$(CURDIR)/dist >/dev/null
deb: native
	$(DEB)
	@echo "package: $$(ls $(CURDIR)/dist/vrem_$(VERSION)_*.deb)"

# The release: the DLL for Windows users; for Linux, the same files as the
# Debian package, installed into a folder and archived, and the package.
WIN32_PACKAGE := vrem-$(VERSION)-win32
LINUX_PACKAGE := vrem-$(VERSION)-linux-$(shell uname -m)
dist: native win32
	rm -rf dist && mkdir -p dist/$(WIN32_PACKAGE)
	cp build/win32/Vrem.dll dist/$(WIN32_PACKAGE)/
	# Text files for Windows users get CR LF line ends.
	sed 's/@VERSION@/$(VERSION)/; s/$$/\r/' docs/dist/README-win32.txt > dist/$(WIN32_PACKAGE)/README.txt
	sed 's/$$/\r/' LICENSE > dist/$(WIN32_PACKAGE)/LICENSE.txt
	cmake --install build/native --prefix dist/$(LINUX_PACKAGE) --strip >/dev/null
	cp dist/$(LINUX_PACKAGE)/share/doc/vrem/README.txt dist/$(LINUX_PACKAGE)/
	cd dist && zip -qrX $(WIN32_PACKAGE).zip $(WIN32_PACKAGE)
	cd dist && tar --sort=name --owner=0 --group=0 --numeric-owner -czf $(LINUX_PACKAGE).tar.gz $(LINUX_PACKAGE)
	rm -rf dist/$(WIN32_PACKAGE) dist/$(LINUX_PACKAGE)
	$(DEB)
	@echo "packages: $$(ls $(CURDIR)/dist/*)"

clean:
	rm -rf build out dist
