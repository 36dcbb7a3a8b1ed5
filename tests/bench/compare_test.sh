#!/bin/bash
# The bench with a second module beside the build's own, briefly: both get
# their drawn frames and turned-away calls, each case of the second is set
# against the first's, and the same file given again is refused. And the
# bench in rounds alone, which sets frames against the floor round by round.
#   compare_test.sh VREM_BENCH MODULE
set -euo pipefail
bench=$1 module=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; cat "$scratch/out" "$scratch/errors" >&2 || true; exit 1; }

cp "$module" "$scratch/other.so"
filter='^(fill: AVX2 loop|fill: rep stosd|one tick reading|RenderFrame silence|turned-away call)(/module 2)?/640x480($|/)'
"$bench" --module "$scratch/other.so" "--benchmark_filter=$filter" >"$scratch/out" 2>"$scratch/errors" ||
  fail "the bench failed"
if grep -E 'drew a frame|cannot load' "$scratch/errors"; then fail "the bench reported a fault"; fi
grep -qxF "[2] $scratch/other.so" "$scratch/out" || fail "no legend for the second module"
row() { grep -E "^$1 +640x480 " "$scratch/out" || fail "no row for $1"; }
row 'RenderFrame silence \[1\]' | grep -qE 'x floor$' || fail "the first module's frame has no ratio"
row 'RenderFrame silence \[2\]' | grep -qE 'x floor +[0-9.]+x$' || fail "the second module's frame is not set against the first's"
row 'turned-away call \[2\]' | grep -qE 'x tick +[0-9.]+x$' || fail "the second module's turned-away call is not set against the first's"

if "$bench" --module "$module" "--benchmark_filter=$filter" >"$scratch/out" 2>"$scratch/errors"; then
  fail "the build's own module given again was taken"
fi
grep -qF "is a module loaded already" "$scratch/errors" || fail "no reason given for refusing the module"

"$bench" --rounds "--benchmark_filter=$filter" >"$scratch/out" 2>"$scratch/errors" ||
  fail "the bench in rounds failed"
if grep -F '_median' "$scratch/out"; then fail "--rounds ran Google Benchmark's repetitions"; fi
row 'RenderFrame silence' | grep -qE 'x floor$' || fail "the frame in rounds has no ratio"
row 'turned-away call' | grep -qE 'x tick$' || fail "the turned-away call in rounds has no ratio"
echo "ok"
