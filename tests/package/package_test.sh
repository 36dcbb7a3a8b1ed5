#!/bin/bash
# Builds the Debian package from the build tree, checks it with lintian, and
# runs what it installs from a folder it is unpacked into, with nothing of the
# build tree in reach: the tools, the module they find, the manual pages and
# the desktop entry.
#   package_test.sh BUILD_DIR VERSION
set -euo pipefail
build=$1 version=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cpack --config "$build/CPackConfig.cmake" -B "$scratch/package" >/dev/null
deb=$scratch/package/vrem_${version}_$(dpkg --print-architecture).deb
[ -f "$deb" ] || fail "no $(basename "$deb") among: $(ls "$scratch/package")"

# Errors fail; the remaining tags are listed for the log.
status=0
lintian --fail-on error,warning --display-info --pedantic "$deb" >"$scratch/lintian" 2>&1 || status=$?
grep -v 'running with root' "$scratch/lintian" || true
[ "$status" -eq 0 ] || fail "lintian reports errors or warnings"

root=$scratch/root
dpkg-deb -x "$deb" "$root"
bin=$root/usr/bin
if grep -rlF "$build" "$root"; then fail "the package refers to the build tree $build"; fi
if grep '@[A-Z]*@' "$root/usr/share/doc/vrem/README.txt"; then fail "README.txt has placeholders"; fi

[ "$("$bin/vrem-render" --version)" = "vrem-render $version" ] || fail "vrem-render --version"
[ "$("$bin/vrem-play" --version)" = "vrem-play $version" ] || fail "vrem-play --version"

# The installed renderer draws exactly what the build tree's does.
"$build/vrem-render" -o "$scratch/built.png"
"$bin/vrem-render" -o "$scratch/installed.png"
cmp "$scratch/built.png" "$scratch/installed.png" || fail "contact sheets differ"

# vrem-play loads the module of the unpacked package, not another one.
module=$root/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)/vrem/Vrem.so
SDL_AUDIODRIVER=dummy LD_DEBUG=files LD_DEBUG_OUTPUT=$scratch/ld xvfb-run -a "$bin/vrem-play" \
  --settings "$scratch/vrem.ini" --screenshot "$scratch/shot.png" --quit-after 0.5
grep -qF "file=$module " "$scratch"/ld.* || fail "vrem-play did not load $module"
[ -s "$scratch/shot.png" ] || fail "vrem-play wrote no screenshot"
# Without it, the error names where it should be.
mv "$module" "$scratch/"
if "$bin/vrem-play" 2>"$scratch/error"; then fail "vrem-play ran without its module"; fi
grep -qF "$module" "$scratch/error" || fail "error does not name $module: $(cat "$scratch/error")"

# Each page renders without a warning and lists every option the tool takes.
for tool in vrem-render vrem-play; do
  page=$root/usr/share/man/man1/$tool.1.gz
  LC_ALL=C MANWIDTH=200 man --warnings -l "$page" >"$scratch/page" 2>"$scratch/warnings"
  [ ! -s "$scratch/warnings" ] || fail "man $tool: $(cat "$scratch/warnings")"
  for option in $("$bin/$tool" --help | grep -o -- '--[a-z][a-z-]*' | sort -u); do
    grep -qe "$option" "$scratch/page" || fail "man $tool lacks $option"
  done
done

entry=$root/usr/share/applications/vrem-play.desktop
desktop-file-validate "$entry"
icon=$(sed -n 's/^Icon=//p' "$entry")
compgen -G "$root/usr/share/icons/hicolor/*/apps/$icon.png" >/dev/null || fail "no icon $icon"
# The entry and each of its actions run an installed program.
for program in $(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$entry"); do
  [ -x "$bin/$program" ] || fail "the entry runs $program, which is not installed"
done
echo "package $(basename "$deb") checked"
