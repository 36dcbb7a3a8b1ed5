# Thin wrapper over the CMake presets. `make test` is what CI runs.
JOBS ?= $(shell nproc)

.PHONY: all deps native sanitize win32 test test-native test-sanitize test-win32 demo clean

all: native win32

# The host tools build natively and their tests run there: their libraries too.
deps:
	@scripts/install-deps.sh tools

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

# The README's first command: the built-in demo signal as a contact sheet and a video.
demo: native
	mkdir -p out
	build/native/vrem-render -o out/demo.png
	build/native/vrem-render -o out/demo.mp4
	@echo "contact sheet: $(CURDIR)/out/demo.png"
	@echo "video:         $(CURDIR)/out/demo.mp4"

clean:
	rm -rf build out dist
