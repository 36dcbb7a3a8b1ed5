#include "render/row_store.h"

#include <algorithm>
#include <type_traits>

#include "render/grid_geometry.h"

#if defined(__SSE2__)
#include <immintrin.h>
#endif
#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#endif

namespace vrem {

#if defined(__i386__) || defined(__x86_64__)
namespace {

// Beyond this many bytes, from 2560x1440 on, repeating a row by a string
// move is faster than storing it again.
constexpr std::size_t kRepeatFrameBytes = std::size_t{8} << 20;

// Frames up to this many bytes, 1600x900 among them, are stored fastest by
// 64-byte vector stores; from 1920x1080 on, by a string move.
constexpr std::size_t kVectorFrameBytes = std::size_t{6} << 20;

// Beyond this many bytes, from 2560x1440 on, a frame's rows that the trace
// reaches are stored by string moves where the processor has 64-byte
// vectors; with narrower ones, from 1920x1080 on (kVectorFrameBytes).
constexpr std::size_t kWideTraceStringMoveBytes = std::size_t{12} << 20;

// From about this many bytes, 1920x1080 among them, rows that only the grid
// covers are stored fastest in blocks.
constexpr std::size_t kRowBlockFrameBytes = std::size_t{4} << 20;

}  // namespace
#endif

namespace {

// Word by word: rows shorter than a vector, and processors without vectors.
void ComposeWords(std::uint32_t* to, const std::uint32_t* grid, const ColumnRuns& runs,
                  std::int32_t row, std::int32_t count) {
  for (std::int32_t c = 0; c < count; ++c)
    to[c] = static_cast<std::uint16_t>(row - runs.top[c]) <= runs.span[c] ? runs.colour : grid[c];
}

// Row r of a run's source, where `line` is the next line row at or after r.
const std::uint32_t* SourceRow(const GridRows& grid, std::int32_t r, std::int32_t& line) {
  if (r != line) return grid.middle;
  line += grid.spacing;
  return grid.line;
}

// Out of line: inlined into ComposeInSteps, whose rows in a frame are never
// this short, it doubled that function's size.
[[gnu::noinline]] void ComposeRowsOfWords(std::uint32_t* to, std::ptrdiff_t pitch,
                                          std::int32_t firstRow, std::int32_t rows,
                                          const GridRows& grid, const ColumnRuns& runs,
                                          std::int32_t count) {
  std::int32_t line = grid.lineRow;
  for (std::int32_t r = 0; r < rows; ++r, to += pitch)
    ComposeWords(to, SourceRow(grid, r, line), runs, firstRow + r, count);
}

}  // namespace

#if defined(__SSE2__)

namespace {

// From about this many words on, a string move stores a row faster than
// vector stores do.
constexpr std::int32_t kStringWords = 64;

// The 16-byte vector at `from`, or every lane of `fill` where `from` is null.
void StoreVector(std::uint32_t* to, const std::uint32_t* from, __m128i fill) {
  const __m128i v = from ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(from)) : fill;
  _mm_storeu_si128(reinterpret_cast<__m128i*>(to), v);
}

// The first word of `to` from which stores of `bytes` are aligned.
std::int32_t FirstAligned(const std::uint32_t* to, std::size_t bytes) {
  const auto misalignment = reinterpret_cast<std::uintptr_t>(to) % bytes;
  return static_cast<std::int32_t>((bytes - misalignment) % bytes / sizeof *to);
}

// Stores across a row of at least kWords words, kWords at a time: the first
// and the last store unaligned, ending at the row's ends, the others aligned
// to kAlignment bytes, kSteps of them a step where the loop's own work would
// show beside light stores; the first and last may store words that the
// others store too. `store(i)` stores the kWords from word i; one with
// vectors wider than SSE2's carries their target itself, and is inlined
// along with this into a caller built for them.
template <std::int32_t kWords, std::size_t kAlignment, std::int32_t kSteps = 1, typename Store>
[[gnu::always_inline]] inline void AcrossRow(const std::uint32_t* to, std::int32_t count,
                                             Store store) {
  const std::int32_t last = count - kWords;
  store(0);
  std::int32_t i = FirstAligned(to, kAlignment);
  if constexpr (kSteps > 1)
    for (; i + kSteps * kWords <= last; i += kSteps * kWords)
      for (std::int32_t step = 0; step < kSteps * kWords; step += kWords) store(i + step);
  for (; i < last; i += kWords) store(i);
  store(last);
}

// A short row in 16-byte vectors, or word by word under one vector. `from`
// null: a fill with `word`.
void StoreShortRow(std::uint32_t* to, const std::uint32_t* from, std::uint32_t word,
                   std::int32_t count) {
  if (count < 4) {
    for (std::int32_t i = 0; i < count; ++i) to[i] = from ? from[i] : word;
    return;
  }
  const __m128i fill = _mm_set1_epi32(static_cast<int>(word));
  AcrossRow<4, 16>(to, count,
                   [&](std::int32_t i) { StoreVector(to + i, from ? from + i : nullptr, fill); });
}

// Composed rows take two rows a step, where ComposeRowsWith says: the
// columns' runs and the grid row are read once for both, which leaves the
// step as few reads as a copy has. The first and the last vector of a row
// are unaligned, ending at the row's ends, the others aligned, storing some
// words twice alike.
constexpr std::int32_t kRowsAStep = 2;

__m128i Load16(const void* from) { return _mm_loadu_si128(static_cast<const __m128i*>(from)); }

// Which of eight columns' runs hold the row `past` rows past their tops,
// unsigned, in 16-bit lanes: where it is at most the span, the saturated
// past less span is 0.
__m128i Inside8(__m128i past, __m128i spans) {
  return _mm_cmpeq_epi16(_mm_subs_epu16(past, spans), _mm_setzero_si128());
}

// Eight columns of kRows rows from `row` on, pitch words apart: each column
// whose run holds a row takes the colour there.
template <int kRows>
void Compose8Sse2(std::uint32_t* to, std::ptrdiff_t pitch, const std::uint32_t* grid,
                  __m128i colour, const std::int16_t* top, const std::int16_t* span, __m128i row) {
  const __m128i past = _mm_sub_epi16(row, Load16(top)), spans = Load16(span);
  const __m128i grids[] = {Load16(grid), Load16(grid + 4)};
  for (int r = 0; r < kRows; ++r, to += pitch) {
    const __m128i inside =
        Inside8(_mm_add_epi16(past, _mm_set1_epi16(static_cast<short>(r))), spans);
    const __m128i masks[] = {_mm_unpacklo_epi16(inside, inside),
                             _mm_unpackhi_epi16(inside, inside)};
    for (int half = 0; half < 2; ++half)
      _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 4 * half),
                       _mm_or_si128(_mm_and_si128(masks[half], colour),
                                    _mm_andnot_si128(masks[half], grids[half])));
  }
}

template <int kRows>
void ComposeStepSse2(std::uint32_t* to, std::ptrdiff_t pitch, std::int32_t row,
                     const std::uint32_t* grid, const ColumnRuns& runs, std::int32_t count) {
  const __m128i colour = _mm_set1_epi32(static_cast<int>(runs.colour));
  const __m128i rows = _mm_set1_epi16(static_cast<short>(row));
  const std::int16_t *top = runs.top, *span = runs.span;
  AcrossRow<8, 16>(to, count, [&](std::int32_t i) {
    Compose8Sse2<kRows>(to + i, pitch, grid + i, colour, top + i, span + i, rows);
  });
}

using ComposeStepFn = void (*)(std::uint32_t* to, std::ptrdiff_t pitch, std::int32_t row,
                               const std::uint32_t* grid, const ColumnRuns& runs,
                               std::int32_t count);

// Rows of this many words or more are composed one by one: with the grid's
// rows stored from registers, 1920x1080 frames took 1 to 4% less so with
// music-like audio and 5 to 7% less with noise under Wine, and the same
// within 1 to 2% natively, while at 640x480 composing two a step still took
// noise 4 to 6% less, natively and under Wine.
constexpr std::int32_t kSingleRowWords = 1920;

// The rows in steps of two where the pitch is a multiple of pairedPitch
// words and the rows are shorter than kSingleRowWords, then one by one. Rows
// narrower than a step of stepWords go word by word.
[[gnu::noinline]] void ComposeInSteps(ComposeStepFn pairs, ComposeStepFn singles,
                                      std::int32_t stepWords, std::int32_t pairedPitch,
                                      std::uint32_t* to, std::ptrdiff_t pitch,
                                      std::int32_t firstRow, std::int32_t rows,
                                      const GridRows& grid, const ColumnRuns& runs,
                                      std::int32_t count) {
  if (count < stepWords) return ComposeRowsOfWords(to, pitch, firstRow, rows, grid, runs, count);
  const bool paired = count < kSingleRowWords && pitch % pairedPitch == 0;
  std::int32_t line = grid.lineRow;
  for (std::int32_t r = 0; r < rows;) {
    const std::int32_t middleEnd = std::min(rows, line);
    for (; paired && r + kRowsAStep <= middleEnd; r += kRowsAStep)
      pairs(to + r * pitch, pitch, firstRow + r, grid.middle, runs, count);
    for (; r < middleEnd; ++r)
      singles(to + r * pitch, pitch, firstRow + r, grid.middle, runs, count);
    if (r < rows) {
      singles(to + r * pitch, pitch, firstRow + r, grid.line, runs, count);
      line += grid.spacing;
      ++r;
    }
  }
}

// The RowCompose of one kind of vector. Rows go in twos where the pitch
// keeps them alike within the stores' alignment, so that the second row's
// stores are aligned as the first's; 64-byte composes go in twos at any
// pitch: there the second row's stores split lines where the pitch is no
// multiple of 16 words, yet reading the runs and the grid once for both
// rows took noise 12 to 25% less than one by one, natively and under Wine,
// and music-like audio 2 to 9% less. 32-byte composes in twos at such
// pitches were even or slower under Wine.
template <ComposeStepFn kPairs, ComposeStepFn kSingles, std::int32_t kStepWords,
          std::int32_t kPairedPitch>
void ComposeRowsWith(std::uint32_t* to, std::ptrdiff_t pitch, std::int32_t firstRow,
                     std::int32_t rows, const GridRows& grid, const ColumnRuns& runs,
                     std::int32_t count) {
  ComposeInSteps(kPairs, kSingles, kStepWords, kPairedPitch, to, pitch, firstRow, rows, grid, runs,
                 count);
}

#if defined(__i386__) || defined(__x86_64__)

// The 32- and 64-byte stores, chosen at run time: the module's code
// otherwise stays within SSE2.

// Grid rows of this many words or more are copied with 32-byte vectors
// from the first kSpacing vectors past their left edge zone, over and over:
// between the edge zones the grid repeats every kSpacing words, so there
// its aligned 8-word vectors repeat every kSpacing vectors. The 480 bytes
// read so stay in the first-level cache, where a whole row of 7.5 KB or
// more shares it with the lines being stored: silent frames took 5% less at
// 1920x1080, 9% at 2560x1440 and 10% at 3840x2160, music-like audio 2 to
// 4% less. At 640x480, read so, frames took 4% longer.
constexpr std::int32_t kAlikeCopyWords = 1920;

// A copy of a grid row of count words with 32-byte stores: the first and
// the last unaligned, ending at the row's ends, the others aligned.
[[gnu::target("avx2"), gnu::noinline]] void CopyAvx2(std::uint32_t* to, const std::uint32_t* from,
                                                     std::int32_t count) {
  if (count < 8) return StoreShortRow(to, from, 0, count);
  const auto store = [to](std::int32_t i, const std::uint32_t* source)
      __attribute__((target("avx2"))) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + i),
                        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(source)));
  };
  store(0, from);
  std::int32_t i = FirstAligned(to, 32);
  // Three vectors a step, kSpacing vectors five steps: in a long row, the
  // vectors from the second step on are those of that step's kSpacing. Those
  // stored over the right edge zone, within the last vector, are stored
  // again by the last store.
  static_assert(grid::kEdgeDepth <= 8);
  const std::uint32_t* source = from + i;
  const std::uint32_t* const period = source + 24;
  const std::uint32_t* const periodEnd =
      count >= kAlikeCopyWords ? period + 8 * grid::kSpacing : nullptr;
  for (; i <= count - 24; i += 24) {
    store(i, source);
    store(i + 8, source + 8);
    store(i + 16, source + 16);
    source += 24;
    if (source == periodEnd) source = period;
  }
  for (; i < count - 8; i += 8) store(i, from + i);
  store(count - 8, from + count - 8);
}

[[gnu::target("avx2")]] void CopyRowsAvx2(std::uint32_t* to, std::ptrdiff_t pitch,
                                          std::int32_t rows, const GridRows& from,
                                          std::int32_t count) {
  std::int32_t line = from.lineRow;
  for (std::int32_t r = 0; r < rows; ++r, to += pitch)
    CopyAvx2(to, SourceRow(from, r, line), count);
}

// A grid row repeats every kSpacing words between its edge zones, so there
// its aligned 64-byte vectors repeat every kSpacing vectors, and each lies
// three vectors on from another by a rotation of its lanes. A row of at
// least kRegisterRowWords is stored from three vectors in registers,
// rotated every three stores, reading only its ends, those three and the
// last few: from a row in the first-level cache, a copy of every vector
// took some 7% longer than a fill of the frame, the same stores from
// registers what the fill took. A 640x480 frame with music-like audio
// took 3 to 6% less so, natively and under Wine, and 1920x1080 noise,
// whose composes read only their runs so, 5 to 20% less. The vectors from
// the second aligned one on are taken so, the first holding the left edge
// zone.
constexpr std::int32_t kAlikeWords = grid::kSpacing * 16;
constexpr std::int32_t kRegisterRowWords = kAlikeWords + 6 * 16;

// The 64-byte forms are all built for the word and 32-byte forms too, which
// the processor check asks for, so that the copies' and composes' stores
// inline into the walk across a row.

// The lanes of v in the order of `lanes`. GCC 12's unmasked form leaves its
// pass-through operand undefined and warns of it.
[[gnu::target("avx512f,avx512bw,avx512vl")]] inline __m512i Rotate(__m512i v, __m512i lanes) {
  return _mm512_mask_permutexvar_epi32(v, 0xFFFF, lanes, v);
}

constexpr __mmask16 kAllLanes = 0xFFFF;
// Whether a store of AcrossGridRowAvx512 takes all 16 lanes, known where
// the code is built, so that the whole vectors take no masks.
using WholeVector = std::true_type;
using PartVector = std::false_type;

// AcrossRow for 64-byte stores of a grid row, every word stored once: the
// aligned vectors whole, the words before the first and after the last by
// masked stores of the aligned vectors that hold them. With unaligned
// stores over the row's ends instead, each split across two cache lines
// and storing words again, 640x480 frames took 2 to 4% longer natively and
// up to 2% longer under Wine. `store(i, v, lanes, whole)` stores the lanes
// `lanes` of the 16 words from word i with v, the grid row's 16 words
// there, loaded in those lanes only (before the first aligned vector they
// may start before the row's records); `whole` is WholeVector or
// PartVector.
template <typename Store>
[[gnu::target("avx512f,avx512bw,avx512vl"), gnu::always_inline]] inline void AcrossGridRowAvx512(
    const std::uint32_t* to, const std::uint32_t* grid, std::int32_t count, Store store) {
  const auto at = [grid](std::int32_t i) __attribute__((target("avx512f,avx512bw,avx512vl"))) {
    return _mm512_loadu_si512(grid + i);
  };
  std::int32_t i = FirstAligned(to, 64);
  if (i > 0) {
    const auto lanes = static_cast<__mmask16>(kAllLanes << (16 - i));
    store(i - 16, _mm512_maskz_loadu_epi32(lanes, grid + i - 16), lanes, PartVector{});
  }
  if (count >= kRegisterRowWords) {
    store(i, at(i), kAllLanes, WholeVector{});
    i += 16;
    // The vectors from i on, taken kSpacing vectors on, past the left edge
    // zone; three vectors on, 48 words on, is 3 words on.
    static_assert(grid::kSpacing == 15);
    const __m512i threeOn = _mm512_setr_epi32(3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 1, 2, 3);
    __m512i a = at(i + kAlikeWords), b = at(i + kAlikeWords + 16), c = at(i + kAlikeWords + 32);
    for (; i + 64 <= count; i += 48) {
      store(i, a, kAllLanes, WholeVector{});
      store(i + 16, b, kAllLanes, WholeVector{});
      store(i + 32, c, kAllLanes, WholeVector{});
      a = Rotate(a, threeOn);
      b = Rotate(b, threeOn);
      c = Rotate(c, threeOn);
    }
  }
  for (; i + 16 <= count; i += 16) store(i, at(i), kAllLanes, WholeVector{});
  if (i < count) {
    const auto lanes = static_cast<__mmask16>((1u << (count - i)) - 1);
    store(i, _mm512_maskz_loadu_epi32(lanes, grid + i), lanes, PartVector{});
  }
}

[[gnu::target("avx512f,avx512bw,avx512vl")]] void CopyGridRowAvx512(std::uint32_t* to,
                                                                    const std::uint32_t* from,
                                                                    std::int32_t count) {
  if (count < 16) return CopyAvx2(to, from, count);
  AcrossGridRowAvx512(
      to, from, count,
      [=](std::int32_t i, __m512i v, __mmask16 lanes, auto whole)
          __attribute__((target("avx512f,avx512bw,avx512vl"), always_inline)) {
            if constexpr (decltype(whole)::value)
              _mm512_storeu_si512(to + i, v);
            else
              _mm512_mask_storeu_epi32(to + i, lanes, v);
          });
}

// Sixteen columns a step in 16-bit lanes, stored as two 32-byte vectors. A
// row lies outside a column's run where the row less the top, or the span
// less that, is negative (no lane overflows: rows, tops and spans lie
// within +-0x3FFF), so the sign of their union picks grid or colour in a
// blend of 32-bit lanes. Widening the lanes, within each 16-byte half, takes
// columns 0-3 and 8-11 into one vector: so the tops and spans are loaded
// with their middle eight columns swapped, which lets the two vectors hold
// columns 0-7 and 8-15. A quarter fewer instructions than eight columns a
// step with 16-bit compares: frames with noise took 8 to 12% less.
[[gnu::target("avx2")]] __m256i LoadMiddleSwapped(const std::int16_t* from) {
  constexpr int kMiddleSwapped = 0xD8;  // 64-bit quarters 0, 2, 1, 3
  return _mm256_permute4x64_epi64(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(from)),
                                  kMiddleSwapped);
}

template <int kRows>
[[gnu::target("avx2")]] void Compose16Avx2(std::uint32_t* to, std::ptrdiff_t pitch,
                                           const std::uint32_t* grid, __m256 colour,
                                           const std::int16_t* top, const std::int16_t* span,
                                           __m256i row) {
  const __m256i past = _mm256_sub_epi16(row, LoadMiddleSwapped(top));
  const __m256i spans = LoadMiddleSwapped(span);
  const auto* grids = reinterpret_cast<const float*>(grid);
  for (int r = 0; r < kRows; ++r, to += pitch) {
    const __m256i rowPast = _mm256_add_epi16(past, _mm256_set1_epi16(static_cast<short>(r)));
    const __m256i outside = _mm256_or_si256(rowPast, _mm256_sub_epi16(spans, rowPast));
    const __m256 masks[] = {_mm256_castsi256_ps(_mm256_unpacklo_epi16(outside, outside)),
                            _mm256_castsi256_ps(_mm256_unpackhi_epi16(outside, outside))};
    for (int half = 0; half < 2; ++half)
      _mm256_storeu_ps(reinterpret_cast<float*>(to + 8 * half),
                       _mm256_blendv_ps(colour, _mm256_loadu_ps(grids + 8 * half), masks[half]));
  }
}

template <int kRows>
[[gnu::target("avx2")]] void ComposeStepAvx2(std::uint32_t* to, std::ptrdiff_t pitch,
                                             std::int32_t row, const std::uint32_t* grid,
                                             const ColumnRuns& runs, std::int32_t count) {
  const __m256 colour = _mm256_castsi256_ps(_mm256_set1_epi32(static_cast<int>(runs.colour)));
  const __m256i rows = _mm256_set1_epi16(static_cast<short>(row));
  const std::int16_t *top = runs.top, *span = runs.span;
  AcrossRow<16, 32>(
      to, count, [&](std::int32_t i) __attribute__((target("avx2"))) {
        Compose16Avx2<kRows>(to + i, pitch, grid + i, colour, top + i, span + i, rows);
      });
}

// Sixteen columns a store, each row's mask one unsigned compare of the 16-bit
// rows past the tops with the spans; in the lanes `lanes` only, runs and
// rows alike, at a row's ends.
template <int kRows, bool kWhole>
[[gnu::target("avx512f,avx512bw,avx512vl"), gnu::always_inline]] inline void Compose16Avx512(
    std::uint32_t* to, std::ptrdiff_t pitch, __m512i grids, __m512i colour, const std::int16_t* top,
    const std::int16_t* span, __m256i row, __mmask16 lanes) {
  const __m256i tops = kWhole ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(top))
                              : _mm256_maskz_loadu_epi16(lanes, top);
  const __m256i spans = kWhole ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(span))
                               : _mm256_maskz_loadu_epi16(lanes, span);
  const __m256i past = _mm256_sub_epi16(row, tops);
  for (int r = 0; r < kRows; ++r, to += pitch) {
    const __mmask16 inside = _mm256_cmple_epu16_mask(
        _mm256_add_epi16(past, _mm256_set1_epi16(static_cast<short>(r))), spans);
    const __m512i words = _mm512_mask_blend_epi32(inside, grids, colour);
    if constexpr (kWhole)
      _mm512_storeu_si512(to, words);
    else
      _mm512_mask_storeu_epi32(to, lanes, words);
  }
}

template <int kRows>
[[gnu::target("avx512f,avx512bw,avx512vl")]] void ComposeStepAvx512(
    std::uint32_t* to, std::ptrdiff_t pitch, std::int32_t row, const std::uint32_t* grid,
    const ColumnRuns& runs, std::int32_t count) {
  const __m512i colour = _mm512_set1_epi32(static_cast<int>(runs.colour));
  const __m256i rows = _mm256_set1_epi16(static_cast<short>(row));
  const std::int16_t *top = runs.top, *span = runs.span;
  AcrossGridRowAvx512(
      to, grid, count,
      [&](std::int32_t i, __m512i grids, __mmask16 lanes, auto whole)
          __attribute__((target("avx512f,avx512bw,avx512vl"), always_inline)) {
            Compose16Avx512<kRows, decltype(whole)::value>(to + i, pitch, grids, colour, top + i,
                                                           span + i, rows, lanes);
          });
}

[[gnu::target("avx512f,avx512bw,avx512vl")]] void CopyRowsAvx512(std::uint32_t* to,
                                                                 std::ptrdiff_t pitch,
                                                                 std::int32_t rows,
                                                                 const GridRows& from,
                                                                 std::int32_t count) {
  std::int32_t line = from.lineRow;
  for (std::int32_t r = 0; r < rows; ++r, to += pitch)
    CopyGridRowAvx512(to, SourceRow(from, r, line), count);
}

// The least of sixteen 16-bit numbers: the unsigned minimum of them with
// their signs flipped.
[[gnu::target("avx512f,avx512bw,avx512vl")]] inline std::int16_t Least16(__m256i v) {
  const __m128i sign = _mm_set1_epi16(-0x8000);
  const __m128i least = _mm_min_epi16(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
  return static_cast<std::int16_t>(_mm_cvtsi128_si32(_mm_minpos_epu16(_mm_xor_si128(least, sign))) ^
                                   0x8000);
}

// The first n of 16 lanes, n > 0 (BMI2's zeroing reads 8 bits of n).
[[gnu::target("bmi2")]] inline __mmask16 FirstLanes(std::int32_t n) {
  return static_cast<__mmask16>(_bzhi_u32(0xFFFF, static_cast<unsigned>(std::min(n, 16))));
}

// The lanes of line k that hold some of the count columns.
[[gnu::target("bmi2")]] inline __mmask16 LineLanes(std::int32_t k, std::int32_t count,
                                                   std::int32_t lead) {
  const __mmask16 within = FirstLanes(count + lead - 16 * k);
  return k == 0 ? static_cast<__mmask16>(within >> lead << lead) : within;
}

[[gnu::target("avx512f,avx512bw,avx512vl,bmi2")]] std::int32_t BoundRunLinesAvx512(
    const ColumnRuns& runs, std::int32_t count, std::int32_t rows, const RunLines& lines) {
  const __m256i none = _mm256_set1_epi16(0x7FFF);
  std::int32_t visited = 0;
  const std::int32_t lineCount = LinesOf(count, lines.lead);
  for (std::int32_t k = 0; k < lineCount; ++k) {
    const std::int32_t first = 16 * k - lines.lead;
    const __mmask16 lanes = LineLanes(k, count, lines.lead);
    const __m256i tops = _mm256_maskz_loadu_epi16(lanes, runs.top + first);
    const __m256i bottoms =
        _mm256_add_epi16(tops, _mm256_maskz_loadu_epi16(lanes, runs.span + first));
    // An empty run lies past every row, or before every row.
    const __mmask16 held =
        _mm256_mask_cmplt_epi16_mask(lanes, tops, _mm256_set1_epi16(static_cast<short>(rows))) &
        _mm256_cmpge_epi16_mask(bottoms, _mm256_setzero_si256());
    const std::int16_t top = Least16(_mm256_mask_mov_epi16(none, held, tops));
    const auto bottom = static_cast<std::int16_t>(
        -Least16(_mm256_mask_sub_epi16(none, held, _mm256_setzero_si256(), bottoms)));
    lines.top[k] = top;
    lines.bottom[k] = bottom;
    visited += std::max(bottom - top + 1, 0);
  }
  return visited;
}

// Sixteen lines a step, and in each line that the rows reach, every row,
// with a store of the columns whose run covers it (none in most rows).
// With a branch for each line and for each line's own rows, mispredicted
// often with music-like audio, the paint took two and a half times as long.
[[gnu::target("avx512f,avx512bw,avx512vl,bmi2")]] void PaintRunsAvx512(
    std::uint32_t* to, std::ptrdiff_t pitch, std::int32_t firstRow, std::int32_t rows,
    const ColumnRuns& runs, const RunLines& lines, std::int32_t count) {
  const __m512i colour = _mm512_set1_epi32(static_cast<int>(runs.colour));
  const __m256i first = _mm256_set1_epi16(static_cast<short>(firstRow));
  const __m256i last = _mm256_set1_epi16(static_cast<short>(firstRow + rows - 1));
  const std::int32_t lineCount = LinesOf(count, lines.lead);
  for (std::int32_t step = 0; step < lineCount; step += 16) {
    const __mmask16 present = FirstLanes(lineCount - step);
    const __m256i tops = _mm256_maskz_loadu_epi16(present, lines.top + step);
    const __m256i bottoms = _mm256_maskz_loadu_epi16(present, lines.bottom + step);
    unsigned reached =
        _mm256_mask_cmple_epi16_mask(present, tops, last) & _mm256_cmpge_epi16_mask(bottoms, first);
    for (; reached != 0; reached &= reached - 1) {
      const std::int32_t k = step + __builtin_ctz(reached);
      const std::int32_t column = 16 * k - lines.lead;
      const __mmask16 lanes = LineLanes(k, count, lines.lead);
      const __m256i spans = _mm256_maskz_loadu_epi16(lanes, runs.span + column);
      __m256i past = _mm256_sub_epi16(first, _mm256_maskz_loadu_epi16(lanes, runs.top + column));
      std::uint32_t* at = to + column;
      for (std::int32_t r = 0; r < rows; ++r, at += pitch) {
        _mm512_mask_storeu_epi32(at, _mm256_mask_cmple_epu16_mask(lanes, past, spans), colour);
        past = _mm256_add_epi16(past, _mm256_set1_epi16(1));
      }
    }
  }
}

// The widest vectors the processor has and the operating system saves.
[[gnu::cold, gnu::noinline]] VectorStores ProbeVectorStores() {
  unsigned a, b, c, d;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return VectorStores::kSse2;
  constexpr unsigned kOsSavesState = 1u << 27, kAvx = 1u << 28;
  if ((c & (kOsSavesState | kAvx)) != (kOsSavesState | kAvx)) return VectorStores::kSse2;
  unsigned low, high;
  asm("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
  constexpr unsigned kVectorState = 0x6;  // the 16- and 32-byte registers' halves
  constexpr unsigned kWideState = 0xE0;   // the mask registers and the 64-byte halves
  if ((low & kVectorState) != kVectorState) return VectorStores::kSse2;
  if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return VectorStores::kSse2;
  // The 64-byte composes compare 16-bit rows in 32-byte vectors, and the
  // 64-byte layout spreads bits by BMI2's deposit, which every processor
  // with those vectors has.
  constexpr unsigned kAvx2 = 1u << 5, kBmi2 = 1u << 8;
  // Foundation, words and 32-byte forms, with BMI2.
  constexpr unsigned kAvx512 = 1u << 16 | 1u << 30 | 1u << 31 | kBmi2;
  if ((b & kAvx512) == kAvx512 && (low & kWideState) == kWideState) return VectorStores::kAvx512;
  return b & kAvx2 ? VectorStores::kAvx2 : VectorStores::kSse2;
}

#endif

}  // namespace

void StoreRow(std::uint32_t* to, const std::uint32_t* from, std::int32_t count) {
  if (count < kStringWords) return StoreShortRow(to, from, 0, count);
#if defined(__i386__) || defined(__x86_64__)
  auto bytes = static_cast<std::size_t>(count) * sizeof *to;
  asm volatile("rep movsb" : "+D"(to), "+S"(from), "+c"(bytes) : : "memory");
#else
  std::copy_n(from, count, to);  // WebAssembly's bulk copy is its string move
#endif
}

void FillRow(std::uint32_t* to, std::uint32_t word, std::int32_t count) {
  if (count < kStringWords) return StoreShortRow(to, nullptr, word, count);
#if defined(__i386__) || defined(__x86_64__)
  auto words = static_cast<std::size_t>(count);
  asm volatile("rep stosl" : "+D"(to), "+c"(words) : "a"(word) : "memory");
#else
  std::fill_n(to, count, word);
#endif
}

VectorStores KnownVectorStores(VectorStores& vectors) {
#if defined(__i386__) || defined(__x86_64__)
  if (vectors == VectorStores::kUnknown) vectors = ProbeVectorStores();
#else
  vectors = VectorStores::kSse2;  // WebAssembly's 16-byte vectors
#endif
  return vectors;
}

RowCopy RowCopyFor([[maybe_unused]] std::size_t frameBytes, VectorStores& vectors) {
#if defined(__i386__) || defined(__x86_64__)
  const VectorStores widest = KnownVectorStores(vectors);
  if (widest == VectorStores::kAvx512 && frameBytes <= kVectorFrameBytes) return CopyRowsAvx512;
  if (widest == VectorStores::kAvx2) return CopyRowsAvx2;
#else
  KnownVectorStores(vectors);
#endif
  return StoreRows;
}

RowCompose RowComposeFor(VectorStores& vectors) {
#if defined(__i386__) || defined(__x86_64__)
  const VectorStores widest = KnownVectorStores(vectors);
  if (widest == VectorStores::kAvx512)
    return ComposeRowsWith<ComposeStepAvx512<2>, ComposeStepAvx512<1>, 16, 1>;
  if (widest == VectorStores::kAvx2)
    return ComposeRowsWith<ComposeStepAvx2<2>, ComposeStepAvx2<1>, 16, 8>;
#else
  KnownVectorStores(vectors);
#endif
  return ComposeRowsWith<ComposeStepSse2<2>, ComposeStepSse2<1>, 8, 8>;
}

RunPaint RunPaintFor([[maybe_unused]] VectorStores vectors) {
#if defined(__i386__) || defined(__x86_64__)
  if (vectors == VectorStores::kAvx512) return {BoundRunLinesAvx512, PaintRunsAvx512};
#endif
  return {};
}

#else

void StoreRow(std::uint32_t* to, const std::uint32_t* from, std::int32_t count) {
  std::copy_n(from, count, to);
}

void FillRow(std::uint32_t* to, std::uint32_t word, std::int32_t count) {
  std::fill_n(to, count, word);
}

RowCopy RowCopyFor(std::size_t, VectorStores&) { return StoreRows; }

RowCompose RowComposeFor(VectorStores&) { return ComposeRowsOfWords; }

RunPaint RunPaintFor(VectorStores) { return {}; }

#endif

void StoreRows(std::uint32_t* to, std::ptrdiff_t pitch, std::int32_t rows, const GridRows& from,
               std::int32_t count) {
  std::int32_t line = from.lineRow;
  for (std::int32_t r = 0; r < rows; ++r, to += pitch)
    StoreRow(to, SourceRow(from, r, line), count);
}

bool RepeatsRows([[maybe_unused]] std::size_t frameBytes, [[maybe_unused]] VectorStores vectors) {
#if defined(__i386__) || defined(__x86_64__)
  return vectors != VectorStores::kAvx2 && frameBytes > kRepeatFrameBytes;
#else
  return false;  // no string move, so no repeating one
#endif
}

bool StoresTraceRowsByStringMove([[maybe_unused]] std::size_t frameBytes,
                                 [[maybe_unused]] VectorStores vectors) {
#if defined(__i386__) || defined(__x86_64__)
  switch (vectors) {
    case VectorStores::kAvx512:
      return frameBytes > kWideTraceStringMoveBytes;
    case VectorStores::kAvx2:
      return frameBytes > kVectorFrameBytes;
    default:
      return true;
  }
#else
  return true;   // WebAssembly's bulk copy is its string move
#endif
}

bool StoresRowBlocks([[maybe_unused]] std::size_t frameBytes,
                     [[maybe_unused]] VectorStores vectors) {
#if defined(__i386__) || defined(__x86_64__)
  return vectors != VectorStores::kAvx2 && frameBytes >= kRowBlockFrameBytes;
#else
  return false;
#endif
}

void RepeatRow(std::uint32_t* row, std::int32_t count, std::int32_t times) {
  if (times <= 0) return;
#if defined(__i386__) || defined(__x86_64__)
  const std::uint32_t* from = row;
  std::uint32_t* to = row + count;
  auto bytes = static_cast<std::size_t>(count) * static_cast<std::size_t>(times) * sizeof *row;
  asm volatile("rep movsb" : "+D"(to), "+S"(from), "+c"(bytes) : : "memory");
#else
  for (std::int32_t t = 1; t <= times; ++t) std::copy_n(row, count, row + t * count);
#endif
}

}  // namespace vrem
