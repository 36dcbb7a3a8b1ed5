// The row pass. Nearly every row of a frame is one of two grid rows with the
// trace over it, and in each column the trace covers one run of rows: so the
// trace is laid out once a frame as each column's first covered row and the
// run's length, and every row within the trace's reach is stored as its
// grid row with the columns whose run holds the row in the trace's colour,
// by compares and blends in vectors, with no branch that follows the audio.
//
// Why one run a column: the brush is plus-shaped, the five strokes of a
// segment being its own line moved one pixel left, right, up and down
// (moving a 16.16 start by a whole pixel moves every point by exactly that
// pixel). The centre stroke's points, segment after segment, form one walk
// whose column never decreases, each point within one row and one column of
// the one before: a segment's steps move by a pixel at most, and its last
// point lies within a pixel of its end either way (truncated steps fall
// short by less than that on any segment up to 16 columns wide and 8192
// rows high, the most a composed frame has). So a column's points lie on
// consecutive rows, and the column's run is those rows widened by one
// either way, joined by the rows of the neighbouring columns' points, which
// touch them where the walk passes from one column to the next.
//
// Rows outside the trace's reach are the grid's alone; in large frames
// whose rows lie end to end, those between two horizontal lines are stored
// at once.
#include "render/rows.h"

#if defined(__i386__) || defined(__x86_64__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstdlib>

#include "render/fpu.h"
#include "render/render.h"

namespace vrem {

namespace {

constexpr std::int32_t kFixedOne = 65536;
constexpr std::size_t kLineWords = RowPass::kLineWords;
constexpr auto kMiddleGrid = static_cast<std::size_t>(GridRow::kMiddle);
constexpr auto kLineGrid = static_cast<std::size_t>(GridRow::kInnerLine);

// A column's empty run: one past any row as its top, before any as its
// bottom, with room for the widening by one.
constexpr std::int16_t kNoTop = 0x3FFF, kNoBottom = -0x3FFF;

// The last point from k on that lies on point k's row with all before it.
// Most such runs are short, so word by word first; a silent block is level
// from end to end, so then eight points a step.
std::size_t LastOfLevel(const TracePoints& points, std::size_t k) {
  const std::int16_t row = points.row[k];
  const std::size_t last = points.count - 1;
  for (int n = 0; n < 8; ++n, ++k)
    if (k == last || points.row[k + 1] != row) return k;
#if defined(__SSE2__)
  const __m128i level = _mm_set1_epi16(row);
  for (; k + 8 <= last; k += 8) {
    const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&points.row[k + 1]));
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(next, level)) != 0xFFFF) break;
  }
#endif
  while (k < last && points.row[k + 1] == row) ++k;
  return k;
}

using PointRows = RowPass::PointRows;

constexpr PointRows RowsFrom(std::int32_t top, std::int32_t bottom) {
  return {static_cast<std::int16_t>(top), static_cast<std::int16_t>(-bottom)};
}

constexpr PointRows kNoRows = RowsFrom(kNoTop, kNoBottom);

// The last step of a segment two columns wide and n steps high, n > 1, that
// lies in its first column: its steps lie 2^17 / n truncated apart, so the
// first column holds the first ceil(2^16 / step) of them.
constexpr std::int32_t LastStepInFirstColumn(std::int32_t n) {
  const std::int32_t stepX = 2 * kFixedOne / n;
  return std::min(n, (kFixedOne + stepX - 1) / stepX) - 1;
}

// Up to this many steps, that is n / 2, less one where n is a power of two:
// the truncated step falls short of 2^17 / n by too little to move the
// ceiling. Taller segments need the division, or a table of it.
constexpr std::int32_t kHalvedSteps = 388;
constexpr bool HalvedStepsHold() {
  for (std::int32_t n = 2; n <= kHalvedSteps; ++n)
    if (LastStepInFirstColumn(n) != n / 2 - ((n & (n - 1)) == 0 ? 1 : 0)) return false;
  return true;
}
static_assert(HalvedStepsHold());

#if defined(__SSE2__)

__m128i Load8(const std::int16_t* from) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
}

// Negated in the lanes where `negative` is all ones.
__m128i NegateWhere(__m128i v, __m128i negative) {
  return _mm_sub_epi16(_mm_xor_si128(v, negative), negative);
}

__m128i Select(__m128i mask, __m128i yes, __m128i no) {
  return _mm_or_si128(_mm_and_si128(mask, yes), _mm_andnot_si128(mask, no));
}

// Eight segments from segment s on, in 16-bit lanes.
struct Segments8 {
  __m128i y0, dx, dy;
  __m128i upward;  // all ones where the rows decrease
  __m128i rise;    // |dy|
};

Segments8 LoadSegments8(const TracePoints& points, std::size_t s) {
  Segments8 v;
  v.y0 = Load8(&points.row[s]);
  v.dx = _mm_sub_epi16(Load8(&points.column[s + 1]), Load8(&points.column[s]));
  v.dy = _mm_sub_epi16(Load8(&points.row[s + 1]), v.y0);
  v.upward = _mm_srai_epi16(v.dy, 15);
  v.rise = NegateWhere(v.dy, v.upward);
  return v;
}

// Frames under 1024 columns, where every segment is one column wide or two:
// eight segments at once, with no branch that follows the audio (music-like
// audio would mispredict one segment in a few). Of n steps, a segment one
// column wide has all in its column; one two columns wide and a row a step
// has its first LastStepInFirstColumn(n) + 1 in its first column, the rest
// in its second; one two columns wide and less steep has its first step in
// its first column and its second half a row on in its second. Each
// segment's first and second column are stored as one pair, in order, so
// that where a segment is one column wide the next segment's first column
// overwrites its second. Segments of more than kHalvedSteps steps take
// their split from the table, where byTable.
void PlaceNarrowPointRows(const RowPass& pass, PointRows* rows, const TracePoints& points,
                          bool byTable) {
  const std::size_t segments = points.count - 1;
  const __m128i one = _mm_set1_epi16(1), zero = _mm_setzero_si128();
  // The last eight segments go on from eight before the end, storing some
  // again alike.
  for (std::size_t k = 0; k < segments; k += 8) {
    const std::size_t s = std::min(k, segments - 8);
    const auto [y0, dx, dy, upward, rise] = LoadSegments8(points, s);
    const __m128i wide = _mm_cmpgt_epi16(dx, one);
    const __m128i steepWide = _mm_and_si128(wide, _mm_cmpgt_epi16(rise, one));

    const __m128i powerOfTwo = _mm_cmpeq_epi16(_mm_and_si128(rise, _mm_sub_epi16(rise, one)), zero);
    __m128i lastWide = _mm_add_epi16(_mm_srli_epi16(rise, 1), powerOfTwo);
    if (byTable) {
      std::uint16_t rises[8];
      _mm_storeu_si128(reinterpret_cast<__m128i*>(rises), rise);
      const std::int16_t* lastStep = pass.lastStepInFirstColumn.data();
      lastWide = _mm_setr_epi16(lastStep[rises[0]], lastStep[rises[1]], lastStep[rises[2]],
                                lastStep[rises[3]], lastStep[rises[4]], lastStep[rises[5]],
                                lastStep[rises[6]], lastStep[rises[7]]);
    }
    // The first column's last step, rows from y0 along the segment's way.
    const __m128i last = Select(
        steepWide, lastWide, _mm_andnot_si128(wide, _mm_max_epi16(_mm_sub_epi16(rise, one), zero)));
    const __m128i lastOffset = NegateWhere(last, upward);
    const __m128i firstTop = _mm_add_epi16(y0, _mm_min_epi16(lastOffset, zero));
    const __m128i firstBottom = _mm_add_epi16(y0, _mm_max_epi16(lastOffset, zero));
    // The second column's first and last steps: a step on from the first
    // column's last, and a step before the segment's end.
    const __m128i halfRow = _mm_min_epi16(dy, zero);
    const __m128i step = _mm_or_si128(upward, one);
    const __m128i from = Select(steepWide, _mm_add_epi16(lastOffset, step), halfRow);
    const __m128i to = Select(steepWide, _mm_sub_epi16(dy, step), halfRow);
    const __m128i secondTop = _mm_add_epi16(y0, _mm_min_epi16(from, to));
    const __m128i secondBottom = _mm_add_epi16(y0, _mm_max_epi16(from, to));

    const __m128i first[] = {_mm_unpacklo_epi16(firstTop, _mm_sub_epi16(zero, firstBottom)),
                             _mm_unpackhi_epi16(firstTop, _mm_sub_epi16(zero, firstBottom))};
    const __m128i second[] = {_mm_unpacklo_epi16(secondTop, _mm_sub_epi16(zero, secondBottom)),
                              _mm_unpackhi_epi16(secondTop, _mm_sub_epi16(zero, secondBottom))};
    for (std::size_t half = 0; half < 2; ++half) {
      const __m128i pairs[] = {_mm_unpacklo_epi32(first[half], second[half]),
                               _mm_unpackhi_epi32(first[half], second[half])};
      for (std::size_t j = 0; j < 4; ++j) {
        auto* to = &rows[static_cast<std::uint16_t>(points.column[s + 4 * half + j])];
        if (j % 2 == 0)
          _mm_storel_epi64(reinterpret_cast<__m128i*>(to), pairs[j / 2]);
        else
          _mm_storeh_pd(reinterpret_cast<double*>(to), _mm_castsi128_pd(pairs[j / 2]));
      }
    }
  }
  // The last point's column holds none of the centre stroke's points.
  rows[points.column[segments]] = kNoRows;
}

#if defined(__i386__) || defined(__x86_64__)

// GCC 12 takes the scratch operand of its own 64-byte intrinsics, left
// undefined on purpose, for an uninitialised variable (GCC bug 105593).
#if !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif

[[gnu::target("avx512f,avx512bw,avx512vl")]] __m512i Load16(const std::int16_t* from) {
  return _mm512_cvtepi16_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(from)));
}

// PointRows in 32-bit lanes: the top in the low half, the bottom negated in
// the high one.
[[gnu::target("avx512f,avx512bw,avx512vl")]] __m512i PackRows(__m512i top, __m512i bottom) {
  const __m512i negated = _mm512_sub_epi32(_mm512_setzero_si512(), bottom);
  return _mm512_mask_blend_epi16(0xAAAAAAAA, top, _mm512_slli_epi32(negated, 16));
}

// PlaceNarrowPointRows with 64-byte vectors, sixteen segments a step in
// 32-bit lanes, where no segment needs the table: with its masks and its
// operands kept apart, it fits the eight vector registers of 32-bit code
// far better than the SSE2 form, and Vrem.dll under Wine drew music-like
// audio at 640x480 in 1.4 to 4.3% less time. Each segment's two columns are a
// pair of lanes, and a segment one column wide drops its second by a
// compress, so that eight segments' columns lie in order and go as one
// vector from the first segment's column; the zeros after them are
// overwritten by the next eight's, and past the last point's column by the
// caller.
[[gnu::target("avx512f,avx512bw,avx512vl,bmi2")]] void PlaceNarrowPointRowsAvx512(
    PointRows* rows, const TracePoints& points) {
  const std::size_t segments = points.count - 1;
  const __m512i one = _mm512_set1_epi32(1), zero = _mm512_setzero_si512();
  // Lane 2i takes segment i's first column, lane 2i + 1 its second. Widened
  // from bytes in the prologue, opaque to the compiler, which would otherwise
  // hold both as 64-byte constants, a sector more of the DLL.
  __m128i bytes = _mm_setr_epi8(0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
  asm("" : "+x"(bytes));
  const __m512i interleave = _mm512_cvtepu8_epi32(bytes);
  const __m512i interleaveUpper = _mm512_add_epi32(interleave, _mm512_set1_epi32(8));
  for (std::size_t k = 0; k < segments; k += 16) {
    const std::size_t s = std::min(k, segments - 16);
    const __m512i y0 = Load16(&points.row[s]);
    const __m512i dx = _mm512_sub_epi32(Load16(&points.column[s + 1]), Load16(&points.column[s]));
    const __m512i dy = _mm512_sub_epi32(Load16(&points.row[s + 1]), y0);
    const __mmask16 upward = _mm512_cmplt_epi32_mask(dy, zero);
    const __m512i rise = _mm512_abs_epi32(dy);
    const __mmask16 wide = _mm512_cmpgt_epi32_mask(dx, one);
    const __mmask16 steepWide = _mm512_mask_cmpgt_epi32_mask(wide, rise, one);
    const __mmask16 powerOfTwo = _mm512_testn_epi32_mask(rise, _mm512_sub_epi32(rise, one));
    const __m512i half = _mm512_srli_epi32(rise, 1);
    const __m512i far = _mm512_sub_epi32(rise, one);
    // The first column's last step, rows from y0 along the segment's way.
    const __m512i last =
        _mm512_mask_blend_epi32(steepWide, _mm512_maskz_max_epi32(_knot_mask16(wide), far, zero),
                                _mm512_mask_sub_epi32(half, powerOfTwo, half, one));
    const __m512i firstTop = _mm512_mask_sub_epi32(y0, upward, y0, last);
    const __m512i firstBottom = _mm512_mask_add_epi32(y0, _knot_mask16(upward), y0, last);
    // The second column: a step on from the first column's last to a step
    // before the segment's end where steep, else half a row on.
    const __mmask16 down = _kandn_mask16(upward, steepWide), up = _kand_mask16(upward, steepWide);
    const __m512i near = _mm512_add_epi32(last, one);
    const __m512i halfRow = _mm512_add_epi32(y0, _mm512_min_epi32(dy, zero));
    const __m512i secondTop =
        _mm512_mask_sub_epi32(_mm512_mask_add_epi32(halfRow, down, y0, near), up, y0, far);
    const __m512i secondBottom =
        _mm512_mask_sub_epi32(_mm512_mask_add_epi32(halfRow, down, y0, far), up, y0, near);

    const __m512i first = PackRows(firstTop, firstBottom);
    const __m512i second = PackRows(secondTop, secondBottom);
    // Every first column is held, a second where its segment is wide: the
    // bits of `wide` spread to the odd lanes of the two stores' masks.
    const std::uint32_t held = _pdep_u32(wide, 0xAAAAAAAA) | 0x55555555;
    _mm512_storeu_si512(
        &rows[static_cast<std::uint16_t>(points.column[s])],
        _mm512_maskz_compress_epi32(static_cast<__mmask16>(held),
                                    _mm512_permutex2var_epi32(first, interleave, second)));
    _mm512_storeu_si512(
        &rows[static_cast<std::uint16_t>(points.column[s + 8])],
        _mm512_maskz_compress_epi32(static_cast<__mmask16>(held >> 16),
                                    _mm512_permutex2var_epi32(first, interleaveUpper, second)));
  }
}

#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif

#endif

// The highest of the points' rows less the lowest.
std::int32_t RowsReached(const TracePoints& points) {
  __m128i lowest = Load8(&points.row[0]), highest = lowest;
  for (std::size_t k = 8; k < points.count; k += 8) {
    const __m128i rows = Load8(&points.row[std::min(k, points.count - 8)]);
    lowest = _mm_min_epi16(lowest, rows);
    highest = _mm_max_epi16(highest, rows);
  }
  std::int16_t lows[8], highs[8];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(lows), lowest);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(highs), highest);
  return *std::max_element(highs, highs + 8) - *std::min_element(lows, lows + 8);
}

// The table of PlaceNarrowPointRows for segments up to `height` rows high;
// cold, as it has work only when a frame is higher than any before.
[[gnu::cold]] void PrepareLastSteps(RowPass& pass, std::int32_t height) {
  for (std::int32_t n = std::max(pass.lastStepRows + 1, 2); n <= height; ++n)
    pass.lastStepInFirstColumn[static_cast<std::size_t>(n)] =
        static_cast<std::int16_t>(LastStepInFirstColumn(n));
  pass.lastStepRows = std::max(pass.lastStepRows, height);
}

// Frames of 1024 columns and more, where segments are wider: eight segments
// at once, as PlaceNarrowPointRows does. A segment of n steps is dx columns
// wide; where it climbs a row a step (steep), column j holds the steps from
// b(j) = ceil(j * 65536 / stepX) to b(j + 1) - 1, stepX = dx * 65536 / n
// truncated; where it is less steep, column j holds step j alone, j * stepY
// from its start, stepY = dy * 65536 / dx truncated. The quotients are taken
// in floats: their operands, at most 2^20, are exact there, and a float
// quotient lies nearer to the true one than the true one lies to any
// integer it is not, so its truncation and its ceiling are the true ones,
// in any rounding mode. A segment's columns go in blocks of four, stored as
// one vector each; where a segment is narrower than its blocks, the later
// segments' columns overwrite what it stored past its own: blocks are
// stored last to first, and in each block segment after segment.
void PlacePointRowsInLanes(PointRows* rows, const TracePoints& points, std::int32_t width) {
  const std::size_t segments = points.count - 1;
  // Every segment is at most this many columns wide.
  const std::int32_t widest = (width + kSamplesPerChannel - 1) / kSamplesPerChannel;
  const std::int32_t blocks = (widest + 3) / 4;
  const __m128i one = _mm_set1_epi16(1), zero = _mm_setzero_si128();
  const __m128 pixel = _mm_set1_ps(static_cast<float>(kFixedOne));
  // The four low or high 16-bit lanes as 32-bit ones, signed.
  const auto widen = [](__m128i v, int half) {
    return _mm_srai_epi32(half == 0 ? _mm_unpacklo_epi16(v, v) : _mm_unpackhi_epi16(v, v), 16);
  };
  const auto toFloat = [&](__m128i v, int half) { return _mm_cvtepi32_ps(widen(v, half)); };
  const auto ceiling = [](__m128 v) {  // of positive floats
    const __m128i truncated = _mm_cvttps_epi32(v);
    return _mm_sub_epi32(truncated, _mm_castps_si128(_mm_cmplt_ps(_mm_cvtepi32_ps(truncated), v)));
  };

  // The last eight segments go on from eight before the end, storing some
  // again alike.
  for (std::size_t k = 0; k < segments; k += 8) {
    const std::size_t s = std::min(k, segments - 8);
    const auto [y0, dx, dy, upward, rise] = LoadSegments8(points, s);
    const __m128i steep = _mm_cmpgt_epi16(rise, dx);
    const __m128i n = _mm_max_epi16(rise, dx);

    // stepX where steep, stepY elsewhere, both in 16.16: dx / n or dy / dx.
    __m128 stepX[2];
    __m128i stepY[2];
    for (int half = 0; half < 2; ++half) {
      const __m128 quotient =
          _mm_div_ps(_mm_mul_ps(toFloat(Select(steep, dx, dy), half), pixel), toFloat(n, half));
      const __m128i truncated = _mm_cvttps_epi32(quotient);
      const __m128i steep32 = widen(steep, half);
      stepX[half] = _mm_or_ps(_mm_and_ps(_mm_castsi128_ps(steep32), _mm_cvtepi32_ps(truncated)),
                              _mm_andnot_ps(_mm_castsi128_ps(steep32), pixel));
      const __m128i aRow = _mm_sub_epi32(
          _mm_xor_si128(_mm_set1_epi32(kFixedOne), widen(upward, half)), widen(upward, half));
      stepY[half] =
          _mm_or_si128(_mm_and_si128(steep32, aRow), _mm_andnot_si128(steep32, truncated));
    }
    // The first step of column j, in 16-bit lanes; n from the widest on.
    const auto firstStep = [&](std::int32_t j) {
      if (j == 0) return zero;
      if (j >= widest) return n;
      const __m128 at = _mm_set1_ps(static_cast<float>(j * kFixedOne));
      return _mm_min_epi16(
          _mm_packs_epi32(ceiling(_mm_div_ps(at, stepX[0])), ceiling(_mm_div_ps(at, stepX[1]))), n);
    };

    std::uint16_t columns[8];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(columns), Load8(&points.column[s]));
    for (std::int32_t block = blocks - 1; block >= 0; --block) {
      // Where not steep, the block's first column's step from the start.
      __m128i along[2] = {_mm_setzero_si128(), _mm_setzero_si128()};
      for (std::int32_t before = 0; before < block; ++before)
        for (int half = 0; half < 2; ++half)
          along[half] = _mm_add_epi32(along[half], _mm_slli_epi32(stepY[half], 2));
      __m128i pairs[4][2];  // column j of the block, lanes 0-3 and 4-7
      __m128i begin = firstStep(4 * block);
      for (int j = 0; j < 4; ++j) {
        const __m128i end = firstStep(4 * block + j + 1);
        const __m128i level =
            _mm_packs_epi32(_mm_srai_epi32(along[0], 16), _mm_srai_epi32(along[1], 16));
        for (int half = 0; half < 2; ++half) along[half] = _mm_add_epi32(along[half], stepY[half]);
        // Row offsets of the column's first and last steps.
        const __m128i first = Select(steep, NegateWhere(begin, upward), level);
        const __m128i last = Select(steep, NegateWhere(_mm_sub_epi16(end, one), upward), level);
        const __m128i top = _mm_add_epi16(y0, _mm_min_epi16(first, last));
        const __m128i negatedBottom =
            _mm_sub_epi16(zero, _mm_add_epi16(y0, _mm_max_epi16(first, last)));
        pairs[j][0] = _mm_unpacklo_epi16(top, negatedBottom);
        pairs[j][1] = _mm_unpackhi_epi16(top, negatedBottom);
        begin = end;
      }
      for (int half = 0; half < 2; ++half) {
        const __m128i low01 = _mm_unpacklo_epi32(pairs[0][half], pairs[1][half]);
        const __m128i low23 = _mm_unpacklo_epi32(pairs[2][half], pairs[3][half]);
        const __m128i high01 = _mm_unpackhi_epi32(pairs[0][half], pairs[1][half]);
        const __m128i high23 = _mm_unpackhi_epi32(pairs[2][half], pairs[3][half]);
        const __m128i lanes[] = {_mm_unpacklo_epi64(low01, low23), _mm_unpackhi_epi64(low01, low23),
                                 _mm_unpacklo_epi64(high01, high23),
                                 _mm_unpackhi_epi64(high01, high23)};
        for (int lane = 0; lane < 4; ++lane)
          _mm_storeu_si128(reinterpret_cast<__m128i*>(&rows[columns[4 * half + lane] + 4 * block]),
                           lanes[lane]);
      }
    }
  }
}

#endif

#if !defined(__SSE2__)

// The rows of the centre stroke's points in each column of a frame of any
// width, as DrawLine steps them. Each segment's points lie in columns of
// their own, from its start's column up to the one before its end's, every
// one of them with a point.
void PlaceAnyPointRows(PointRows* rows, const TracePoints& points) {
  for (std::size_t k = 0; k + 1 < points.count; ++k) {
    const std::int32_t x0 = points.column[k], y0 = points.row[k];
    const std::int32_t dx = points.column[k + 1] - x0, dy = points.row[k + 1] - y0;
    const auto column = static_cast<std::size_t>(x0);
    if (dy == 0) {  // level, and often the segments after it: silence is level end to end
      k = LastOfLevel(points, k + 1) - 1;
      std::fill_n(rows + column, points.column[k + 1] - x0, RowsFrom(y0, y0));
      continue;
    }
    if (dx == 1) {  // all its points in column x0: every segment of a frame under 512 columns
      rows[column] = RowsFrom(std::min(y0, y0 + dy + 1), std::max(y0, y0 + dy - 1));
      continue;
    }
    if (std::abs(dy) <= dx) {  // a point a column
      const std::int32_t stepY = dy * kFixedOne / dx;
      std::int32_t position = y0 * kFixedOne;
      for (std::size_t j = 0; j < static_cast<std::size_t>(dx); ++j, position += stepY)
        rows[column + j] = RowsFrom(position >> 16, position >> 16);
      continue;
    }
    // A point a row: column x0 + j holds the steps i whose position
    // i * stepX lies in [j, j + 1) pixels, up to the last step. Each column's
    // end is found on its own, so that the divisions overlap.
    const std::int32_t n = std::abs(dy);
    const std::int32_t stepX = dx * kFixedOne / n;
    std::int32_t begin = 0;
    for (std::int32_t j = 0; j < dx; ++j) {
      const std::int32_t end =
          j + 1 < dx ? std::min(n, ((j + 1) * kFixedOne + stepX - 1) / stepX) : n;
      const std::int32_t first = dy > 0 ? y0 + begin : y0 - (end - 1);
      rows[column + static_cast<std::size_t>(j)] = RowsFrom(first, first + (end - 1 - begin));
      begin = end;
    }
  }
}

#endif

void PlacePointRows(RowPass& pass, const TracePoints& points, std::int32_t width,
                    std::int32_t height) {
  // Every column up to the last point's holds points of a segment; the
  // columns around them none.
  PointRows* rows = &pass.pointRows[pass.columnZero];
  const std::int32_t lastColumn = points.column[points.count - 1];
  rows[-1] = kNoRows;
  std::fill(rows + lastColumn, rows + width + 1, kNoRows);
#if defined(__SSE2__)
  if (width < 2 * kSamplesPerChannel) {
    // No segment rises further than the points' rows reach.
    const bool byTable = RowsReached(points) > kHalvedSteps;
#if defined(__i386__) || defined(__x86_64__)
    if (!byTable && points.count > 16 && pass.vectorStores == VectorStores::kAvx512) {
      PlaceNarrowPointRowsAvx512(rows, points);
      // What the last eight segments stored past their columns: up to 15.
      std::fill(rows + lastColumn, rows + lastColumn + 16, kNoRows);
      return;
    }
#endif
    if (byTable) PrepareLastSteps(pass, height);  // a rise is at most the frame's height
    return PlaceNarrowPointRows(pass, rows, points, byTable);
  }
  // The quotients are exact in any mode, but a host may have unmasked the
  // exceptions that divisions raise.
  const FpuState host = EnterDoubleMaths();
  PlacePointRowsInLanes(rows, points, width);
  LeaveDoubleMaths(host);
  // What the last segments stored past their columns: up to a block of 16.
  std::fill(rows + lastColumn, rows + std::max(width + 1, lastColumn + 16), kNoRows);
#else
  static_cast<void>(height);
  PlaceAnyPointRows(rows, points);
#endif
}

// Each column's run of the brush: its points' rows widened by one, and the
// neighbouring columns' points' rows, as its top and span. An empty run's
// top, kNoTop - 1, lies past every row.
void LayOutTrace(RowPass& pass, const TracePoints& points, std::int32_t width,
                 std::int32_t height) {
  std::int16_t* top = &pass.coverTop[pass.columnZero];
  std::int16_t* span = &pass.coverSpan[pass.columnZero];
  if (LastOfLevel(points, 0) + 1 == points.count) {
    // Silence, level from end to end, at one row: it and the rows either
    // side up to the last point's column, which holds the row alone, from
    // the column before; nothing after. Those three rows are stored as such
    // (StoreLevelTraceRows), with no runs laid out or read.
    const std::int32_t row = points.row[0];
    pass.levelColumns = points.column[points.count - 1];
    pass.traceTop = row - 1;
    pass.traceBottom = row + 1;
    return;
  }
  pass.levelColumns = 0;
  PlacePointRows(pass, points, width, height);
  const PointRows* rows = &pass.pointRows[pass.columnZero];
#if defined(__SSE2__)
  // Eight columns a step, the last eight from eight before the end; the
  // pairs of 16-bit rows parted into tops and negated bottoms.
  const auto load = [](const PointRows* from) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
  };
  const auto cover4 = [&](const PointRows* at) {
    return _mm_min_epi16(_mm_sub_epi16(load(at), _mm_set1_epi16(1)),
                         _mm_min_epi16(load(at - 1), load(at + 1)));
  };
  const auto lowHalves = [](__m128i a, __m128i b) {
    return _mm_packs_epi32(_mm_srai_epi32(_mm_slli_epi32(a, 16), 16),
                           _mm_srai_epi32(_mm_slli_epi32(b, 16), 16));
  };
  const auto highHalves = [](__m128i a, __m128i b) {
    return _mm_packs_epi32(_mm_srai_epi32(a, 16), _mm_srai_epi32(b, 16));
  };
  __m128i first = _mm_set1_epi16(kNoTop), last = first;  // last negated
  for (std::int32_t c = 0; c < width; c += 8) {
    const std::int32_t at = std::min(c, width - 8);
    const __m128i a = cover4(rows + at), b = cover4(rows + at + 4);
    const __m128i tops = lowHalves(a, b), negatedBottoms = highHalves(a, b);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(top + at), tops);
    const __m128i spans = _mm_sub_epi16(_mm_setzero_si128(), _mm_add_epi16(negatedBottoms, tops));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(span + at),
                     _mm_max_epi16(spans, _mm_setzero_si128()));
    first = _mm_min_epi16(first, tops);
    last = _mm_min_epi16(last, negatedBottoms);
  }
  std::int16_t firsts[8], lasts[8];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(firsts), first);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(lasts), last);
  pass.traceTop = *std::min_element(firsts, firsts + 8);
  pass.traceBottom = -*std::min_element(lasts, lasts + 8);
#else
  std::int16_t first = kNoTop, last = kNoBottom;
  for (std::int32_t c = 0; c < width; ++c) {
    const auto t =
        std::min({static_cast<std::int16_t>(rows[c].top - 1), rows[c - 1].top, rows[c + 1].top});
    const auto b = static_cast<std::int16_t>(
        -std::min({static_cast<std::int16_t>(rows[c].negatedBottom - 1), rows[c - 1].negatedBottom,
                   rows[c + 1].negatedBottom}));
    top[c] = t;
    span[c] = static_cast<std::int16_t>(std::max(b - t, 0));
    first = std::min(first, t);
    last = std::max(last, b);
  }
  pass.traceTop = first;
  pass.traceBottom = last;
#endif
}

// The trace laid out for a frame stored upside down (StoreFrameRows): row y
// as row height - 1 - y. An empty run's top then lies before every row, by
// more than its span of 0.
void TurnTraceUpsideDown(RowPass& pass, std::int32_t width, std::int32_t height) {
  const std::int32_t last = height - 1;
  const std::int32_t top = pass.traceTop;
  pass.traceTop = last - pass.traceBottom;
  pass.traceBottom = last - top;
  if (pass.levelColumns > 0) return;  // no runs: the level rows are alike upside down
  std::int16_t* tops = &pass.coverTop[pass.columnZero];
  const std::int16_t* spans = &pass.coverSpan[pass.columnZero];
#if defined(__SSE2__)
  // Eight columns a step, the last step on into the record's spare columns.
  const __m128i lastRow = _mm_set1_epi16(static_cast<short>(last));
  for (std::int32_t c = 0; c < width; c += 8) {
    auto* at = reinterpret_cast<__m128i*>(tops + c);
    _mm_storeu_si128(at,
                     _mm_sub_epi16(_mm_sub_epi16(lastRow, _mm_loadu_si128(at)), Load8(spans + c)));
  }
#else
  for (std::int32_t c = 0; c < width; ++c)
    tops[c] = static_cast<std::int16_t>(last - tops[c] - spans[c]);
#endif
}

std::uint32_t* GridRowPattern(RowPass& pass, GridRow kind) {
  return &pass.grid[static_cast<std::size_t>(kind)][pass.columnZero];
}

// The grid's rows at the top of a frame, painted again where the frame's
// width or its place within cache lines changed. Where only the grid's
// columns moved, as they do in most frames while the grid drifts, the rows
// painted keep all but their vertical lines, which move. Out of line, as is
// StoreRows: inlined, each made the DLL larger for no gain.
[[gnu::noinline]] void PrepareGridRows(RowPass& pass, const std::uint32_t* rowZero,
                                       std::int32_t width, GridOrigin origin) {
  const auto wordInLine = reinterpret_cast<std::uintptr_t>(rowZero) / sizeof *rowZero % kLineWords;
  pass.columnZero = wordInLine == 0 ? kLineWords : wordInLine;
  const RowPass::PaintedFor rows{width, origin.column, pass.columnZero};
  if (rows == pass.gridRowsFor) return;
  if (rows.width == pass.gridRowsFor.width && rows.columnZero == pass.gridRowsFor.columnZero) {
    for (std::size_t kind = 0; kind < kGridRowKinds; ++kind)
      if (pass.gridRowsPainted & 1u << kind)
        MoveGridColumns(GridRowPattern(pass, static_cast<GridRow>(kind)), width,
                        pass.gridRowsFor.firstColumn, origin, static_cast<GridRow>(kind));
  } else {
    PaintGridRowOfKind(GridRowPattern(pass, GridRow::kMiddle), width, origin, GridRow::kMiddle);
    PaintGridRowOfKind(GridRowPattern(pass, GridRow::kInnerLine), width, origin,
                       GridRow::kInnerLine);
    pass.gridRowsPainted = 1u << kMiddleGrid | 1u << kLineGrid;
  }
  pass.repeatedGridFilled = false;
  pass.gridRowsFor = rows;
}

// The grid row of a kind, painted the first time a frame needs it.
const std::uint32_t* GridRowFor(RowPass& pass, std::int32_t width, GridOrigin origin,
                                GridRow kind) {
  const unsigned bit = 1u << static_cast<unsigned>(kind);
  if ((pass.gridRowsPainted & bit) == 0) {
    PaintGridRowOfKind(GridRowPattern(pass, kind), width, origin, kind);
    pass.gridRowsPainted = static_cast<std::uint8_t>(pass.gridRowsPainted | bit);
  }
  return GridRowPattern(pass, kind);
}

// The middle grid row repeated, laid out in its buffer as the frame's rows
// lie in memory.
const std::uint32_t* RepeatedGrid(RowPass& pass, std::int32_t width) {
  std::uint32_t* rows = &pass.repeatedGrid[pass.columnZero];
  if (!pass.repeatedGridFilled) {
    for (std::int32_t r = 0; r < RowPass::kRepeatedRows; ++r)
      StoreRow(rows + r * width, GridRowPattern(pass, GridRow::kMiddle), width);
    pass.repeatedGridFilled = true;
  }
  return rows;
}

// How the rows of one frame are stored.
struct FrameStores {
  FrameTarget target;
  RowCopy copy;
  RowCompose compose;
  ColumnRuns trace;
  bool byStringMove;           // the trace's rows too, see StoreTraceRowsByStringMove
  RunPaint paint;              // or the trace painted over them, see StoreTraceOverGridRows
  RunLines lines;              // the runs' rows in each line's columns, for the paint
  bool repeatRows, rowBlocks;  // how grid rows between two lines are stored, see below
};

// Rows [y, end) that the trace does not reach. In the rows between the edge
// rows (`inner`) of large frames whose rows lie end to end, those between
// two horizontal lines are stored as one block from the repeated grid row,
// or else repeated from the first of them in memory.
void StoreGridRows(RowPass& pass, const FrameStores& stores, std::int32_t y, std::int32_t end,
                   const GridRows& grid, bool inner) {
  const FrameTarget& target = stores.target;
  const std::int32_t width = target.width;
  if (!inner || !(stores.rowBlocks || stores.repeatRows)) {
    if (y < end) stores.copy(FrameRow(target, y), target.pitch, end - y, grid, width);
    return;
  }
  for (std::int32_t line = y + grid.lineRow; y < end;) {
    if (y == line) {
      stores.copy(FrameRow(target, y), target.pitch, 1, SameRow(grid.line), width);
      line += grid.spacing;
      ++y;
      continue;
    }
    const std::int32_t same = std::min(line, end);
    std::uint32_t* row = FrameRow(target, y);
    if (stores.rowBlocks) {
      StoreRow(row, RepeatedGrid(pass, width), (same - y) * width);
    } else {
      stores.copy(row, target.pitch, 1, SameRow(grid.middle), width);
      RepeatRow(row, width, same - (y + 1));
    }
    y = same;
  }
}

constexpr std::int16_t kNoColumn = -1;

// Rows [y, end) within the trace's reach where the string move stores them
// fastest (StoresTraceRowsByStringMove): the two grid rows are composed once
// with the trace's runs of row y and then changed only where a column's run
// starts or ends, a few words a row, and each row is stored from one of
// them, or repeated while nothing changes.
void StoreTraceRowsByStringMove(RowPass& pass, const FrameStores& stores, std::int32_t y,
                                std::int32_t end, const GridRows& grid) {
  const FrameTarget& target = stores.target;
  const std::int32_t width = target.width;
  std::uint32_t* const middle = &pass.composedMiddle[pass.columnZero];
  std::uint32_t* const line = &pass.composedLine[pass.columnZero];
  stores.compose(middle, 0, y, 1, SameRow(grid.middle), stores.trace, width);
  stores.compose(line, 0, y, 1, SameRow(grid.line), stores.trace, width);

  std::int16_t* const firstJoin = pass.firstJoin.data();
  std::int16_t* const firstLeave = pass.firstLeave.data();
  std::fill(firstJoin + y, firstJoin + end, kNoColumn);
  std::fill(firstLeave + y, firstLeave + end, kNoColumn);
  for (std::int32_t c = 0; c < width; ++c) {
    const auto column = static_cast<std::int16_t>(c);
    const auto i = static_cast<std::size_t>(c);
    if (const std::int32_t join = stores.trace.top[c]; join > y && join < end) {
      pass.nextJoin[i] = firstJoin[join];
      firstJoin[join] = column;
    }
    if (const std::int32_t leave = stores.trace.top[c] + stores.trace.span[c] + 1;
        leave > y && leave < end) {
      pass.nextLeave[i] = firstLeave[leave];
      firstLeave[leave] = column;
    }
  }

  std::int32_t nextLine = y + grid.lineRow;
  for (std::int32_t r = y; r < end;) {
    // The two lists walked side by side, so that the loads of their links
    // overlap: one list at a time, each load waited on the one before.
    for (std::int16_t j = firstJoin[r], l = firstLeave[r]; j != kNoColumn || l != kNoColumn;) {
      if (j != kNoColumn) {
        middle[j] = line[j] = stores.trace.colour;
        j = pass.nextJoin[static_cast<std::size_t>(j)];
      }
      if (l != kNoColumn) {
        middle[l] = grid.middle[l];
        line[l] = grid.line[l];
        l = pass.nextLeave[static_cast<std::size_t>(l)];
      }
    }
    const bool lineRow = r == nextLine;
    std::int32_t same = r + 1;
    if (lineRow) {
      nextLine += grid.spacing;
    } else if (stores.repeatRows) {
      const std::int32_t stop = std::min(end, nextLine);
      while (same < stop && firstJoin[same] == kNoColumn && firstLeave[same] == kNoColumn) ++same;
    }
    std::uint32_t* row = FrameRow(target, r);
    StoreRow(row, lineRow ? line : middle, width);
    RepeatRow(row, width, same - (r + 1));
    r = same;
  }
}

// Where a horizontal line lies `rows` rows on from a row that has the next
// line lineRow rows on, lines lying kSpacing rows apart: a division by a
// constant, which is a multiplication.
constexpr std::int32_t LineRowOn(std::int32_t lineRow, std::int32_t rows) {
  const std::int32_t on = (lineRow - rows) % grid::kSpacing;
  return on < 0 ? on + grid::kSpacing : on;
}

// The frame's grid rows from `rows` rows further on.
GridRows FrameRowsOn(const GridRows& grid, std::int32_t rows) {
  return {grid.middle, grid.line, LineRowOn(grid.lineRow, rows), grid::kSpacing};
}

// Rows [y, end) within the trace's reach, between the edge rows, where its
// runs are painted over their grid rows: the grid's rows are stored as
// those the trace does not reach are, up to each horizontal line and that
// line with them, in blocks where the rows lie end to end, and the trace
// painted over them while they are still in the caches. Where the runs
// cover few of the rows they reach, as music's do, that stores nearly every
// row as a block of rows stores it, which from 2560x1440 on, where the
// composed rows go by a string move each, is the faster: music-like audio
// took 5 to 20% less. With a padded pitch, rows go one by one either way,
// and the two were alike within their spread.
void StoreTraceOverGridRows(RowPass& pass, const FrameStores& stores, std::int32_t y,
                            std::int32_t end, const GridRows& grid) {
  const FrameTarget& target = stores.target;
  for (std::int32_t r = y; r < end;) {
    const GridRows from = FrameRowsOn(grid, r - y);
    const std::int32_t lineEnd = std::min(end, r + from.lineRow + 1);
    StoreGridRows(pass, stores, r, lineEnd, from, true);
    stores.paint.paint(FrameRow(target, r), target.pitch, r, lineEnd - r, stores.trace,
                       stores.lines, target.width);
    r = lineEnd;
  }
}

// Rows [first, last) of a level trace, from run row y on: each its grid row
// with the trace from column 0.
void StoreLevelTraceRows(const RowPass& pass, const FrameStores& stores, std::int32_t y,
                         std::int32_t first, std::int32_t last, const GridRows& grid) {
  const FrameTarget& target = stores.target;
  for (std::int32_t r = first; r < last; ++r) {
    const GridRows from = FrameRowsOn(grid, r - y);
    const std::uint32_t* source = from.lineRow == 0 ? from.line : from.middle;
    const std::int32_t columns = pass.levelColumns + (r == pass.traceTop + 1 ? 1 : 0);
    std::uint32_t* row = FrameRow(target, r);
    FillRow(row, kTraceColour, columns);
    StoreRow(row + columns, source + columns, target.width - columns);
  }
}

// Rows [y, end) of their grid rows: those within the trace's reach
// composed, the others the grid's alone.
[[gnu::noinline]] void StoreRows(RowPass& pass, const FrameStores& stores, std::int32_t y,
                                 std::int32_t end, const GridRows& grid, bool inner) {
  const FrameTarget& target = stores.target;
  const std::int32_t first = std::clamp(pass.traceTop, y, end);
  const std::int32_t last = std::clamp(pass.traceBottom + 1, first, end);
  StoreGridRows(pass, stores, y, first, grid, inner);
  if (first < last && pass.levelColumns > 0)
    StoreLevelTraceRows(pass, stores, y, first, last, grid);
  else if (first < last && stores.paint.paint && inner)
    StoreTraceOverGridRows(pass, stores, first, last, FrameRowsOn(grid, first - y));
  else if (first < last && stores.byStringMove && inner)
    StoreTraceRowsByStringMove(pass, stores, first, last, FrameRowsOn(grid, first - y));
  else if (first < last)
    stores.compose(FrameRow(target, first), target.pitch, first, last - first,
                   FrameRowsOn(grid, first - y), stores.trace, target.width);
  StoreGridRows(pass, stores, last, end, FrameRowsOn(grid, last - y), inner);
}

// The paint for a frame whose trace's rows would go by string moves, where
// the runs in the lines' columns, all lines taken together, cover at most a
// quarter of the trace's reach, as music's do (some 5 to 10% of it); else
// none. Noise's cover 40 to 50%, and painting them took as long as the
// string moves or longer.
RunPaint SparseRunPaint(const RowPass& pass, const FrameStores& stores) {
  const RunPaint paint = RunPaintFor(pass.vectorStores);
  if (!paint.bound) return {};
  const std::int32_t width = stores.target.width;
  const std::int32_t visited = paint.bound(stores.trace, width, stores.target.height, stores.lines);
  const std::int32_t reach = pass.traceBottom - pass.traceTop + 1;
  return 4 * visited <= LinesOf(width, stores.lines.lead) * reach ? paint : RunPaint{};
}

// The rows of the frame in the order they lie in memory, once the trace is
// laid out, in runs of rows of the same kinds: a few near each edge, one
// between them. Rows stored from the last in memory to the first took
// longer: a fill of a 3840x2160 frame so took nearly twice as long, one of
// 1920x1080 5% longer. So a frame whose rows lie bottom-up, as a Windows
// bitmap's do by default, is stored as `stored`, from its last row up at
// the pitch negated, with the runs laid out upside down: always top-down.
[[gnu::noinline]] void StoreFrameRows(RowPass& pass, FrameTarget stored, bool upsideDown,
                                      GridOrigin origin) {
  const std::int32_t width = stored.width, height = stored.height;
  const std::size_t frameBytes =
      static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * sizeof(std::uint32_t);
  const bool endToEnd = stored.pitch == width;
  FrameStores stores{
      stored,
      RowCopyFor(frameBytes, pass.vectorStores),
      RowComposeFor(pass.vectorStores),
      {&pass.coverTop[pass.columnZero], &pass.coverSpan[pass.columnZero], kTraceColour},
      StoresTraceRowsByStringMove(frameBytes, pass.vectorStores),
      {},
      {pass.lineTop.data(), pass.lineBottom.data(),
       static_cast<std::int32_t>(pass.columnZero % kLineWords)},
      endToEnd && RepeatsRows(frameBytes, pass.vectorStores),
      endToEnd && width % static_cast<std::int32_t>(kLineWords) == 0 &&
          StoresRowBlocks(frameBytes, pass.vectorStores)};
  if (stores.byStringMove && pass.levelColumns == 0) stores.paint = SparseRunPaint(pass, stores);

  // Runs of rows of the same two kinds of grid row, with and without a
  // horizontal line: the kinds change where a vertical line's segment or a
  // horizontal line's colour zone does. The third run is the inner zone's,
  // nearly all of the frame.
  const std::int32_t innerEnd = height - grid::kEdgeDepth, bottomEnd = height - grid::kOuterDepth;
  const std::int32_t bounds[] = {
      0,     grid::kOuterDepth, grid::kEdgeDepth, innerEnd, innerEnd + 1, bottomEnd, bottomEnd + 1,
      height};
  constexpr std::size_t kRuns = std::size(bounds) - 1;
  // Row y has a horizontal line where (y - origin.row) is a multiple of
  // kSpacing; stored upside down, row y is the frame's height - 1 - y.
  const std::int32_t lineOrigin = upsideDown ? height - 1 - origin.row : origin.row;
  for (std::size_t run = 0; run < kRuns; ++run) {
    const std::size_t i = upsideDown ? kRuns - 1 - run : run;
    const std::int32_t y = upsideDown ? height - bounds[i + 1] : bounds[i];
    const std::int32_t end = upsideDown ? height - bounds[i] : bounds[i + 1];
    const std::int32_t lineRow = LineRowOn(lineOrigin, y);
    const std::int32_t frameRow = bounds[i];  // one of the run's rows in the frame, for its kinds
    const std::uint32_t* middle =
        GridRowFor(pass, width, origin, GridRowOf(height, false, frameRow));
    const std::uint32_t* line =
        lineRow < end - y ? GridRowFor(pass, width, origin, GridRowOf(height, true, frameRow))
                          : middle;
    StoreRows(pass, stores, y, end, GridRows{middle, line, lineRow, grid::kSpacing}, i == 2);
  }
}

}  // namespace

void DrawFrameRows(RowPass& pass, FrameTarget target, GridOrigin origin, const MonoMix& mono) {
  TracePoints points;
  PlaceTracePoints(mono, target.width, target.height, points);
  const bool upsideDown = target.pitch < 0;
  const FrameTarget stored = upsideDown ? FrameTarget{FrameRow(target, target.height - 1),
                                                      target.width, target.height, -target.pitch}
                                        : target;
  PrepareGridRows(pass, FrameRow(stored, 0), target.width, origin);
#if defined(__SSE2__)
  KnownVectorStores(pass.vectorStores);  // before the layout, which has a 64-byte form
#endif
  LayOutTrace(pass, points, target.width, target.height);
  if (upsideDown) TurnTraceUpsideDown(pass, target.width, target.height);
  StoreFrameRows(pass, stored, upsideDown, origin);
}

}  // namespace vrem
