#!/usr/bin/env bash
# This tree's module against the module built at another revision, in one
# run of the bench, their batches taking turns, so that a change's gain
# stands apart from the machine's spells. A copy of this tree's module runs
# as a third: what it differs by from the first is what two identical builds
# differ by in the same run.
#
#   scripts/compare-builds.sh native|win32 REVISION [bench arguments...]
#
# The revision's module is built from its own sources (git archive), with its
# own presets, into build/compare/, and kept there for the next comparison.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ $# -lt 2 ]; then
  echo "usage: scripts/compare-builds.sh native|win32 REVISION [bench arguments...]" >&2
  exit 2
fi
preset=$1 revision=$2
shift 2
case $preset in
  native) suffix=so bench=(build/native/bench/vrem_bench) ;;
  win32) suffix=dll bench=(scripts/wine-run.sh build/win32/bench/vrem_bench.exe) ;;
  *) echo "compare-builds: no such build: $preset (native or win32)" >&2; exit 2 ;;
esac
if ! commit=$(git rev-parse --verify --quiet --end-of-options "$revision^{commit}"); then
  echo "compare-builds: no such revision: $revision" >&2
  exit 2
fi

short=$(git rev-parse --short "$commit")
folder=$PWD/build/compare
theirs=$folder/Vrem-$short-$preset.$suffix
if [ ! -f "$theirs" ]; then
  sources=$folder/$short-$preset
  rm -rf "$sources"
  mkdir -p "$sources"
  git archive "$commit" | tar -x -C "$sources"
  echo "compare-builds: building the module of $short" >&2
  cmake -S "$sources" --preset "$preset" >/dev/null
  cmake --build "$sources/build/$preset" --target Vrem -j "$(nproc)" >/dev/null
  cp "$sources/build/$preset/Vrem.$suffix" "$theirs.part"
  mv "$theirs.part" "$theirs"
  rm -rf "$sources"
fi
# Each module has a file of its own: one file loaded twice is one module.
copy=$folder/Vrem-copy-$preset.$suffix
cp "build/$preset/Vrem.$suffix" "$copy"
exec "${bench[@]}" --module "$theirs" --module "$copy" "$@"
