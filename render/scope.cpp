// DrawScope: the mono mix of the two channels as a thick trace, one accepted
// sample per column, each segment drawn as five one-pixel strokes: the
// segment's own line moved one pixel left, right, up and down.
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "plugin/state.h"
#include "render/render.h"
#include "render/rows.h"

namespace vrem {

void TakeSamples(const AudioBlock* audio) {
  ModuleState& s = moduleState;
  if (!audio) {
    s.channelA.fill(0);
    s.channelB.fill(0);
    s.monoMix.fill(0);
    return;
  }
  for (std::size_t k = 0; k < kSamplesPerChannel; ++k) {
    const std::int16_t a = audio->waveform[0][k], b = audio->waveform[1][k];
    s.channelA[k] = a;
    s.channelB[k] = b;
    // An arithmetic shift, so the half-sum rounds toward minus infinity; two
    // 8-bit samples add up within 16 bits.
    s.monoMix[k] = static_cast<std::int16_t>(static_cast<std::int16_t>(a + b) >> 1);
  }
}

namespace {

// Column j * width / 512 of sample j, for a positive width: the product
// fits in 32 unsigned bits, where the division is a shift.
std::int32_t ColumnOfSample(std::int32_t j, std::int32_t width) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(j) *
                                   static_cast<std::uint32_t>(width) / kSamplesPerChannel);
}

}  // namespace

void PlaceTracePoints(const MonoMix& mono, std::int32_t width, std::int32_t height,
                      TracePoints& points) {
  points.count = 0;
  if (width <= 0 || height <= 0) return;  // no trace pixels, only the buffers rewritten
  // Row h + mono * h / 128 of a sample, the division truncating toward 0;
  // h, at most 16383, and the sample are 16-bit numbers with a 32-bit
  // product, which vectors multiply directly.
  const auto h = static_cast<std::int16_t>(height / 2);
  auto rowOf = [h](std::int16_t sample) {
    return static_cast<std::int16_t>(h + std::int32_t{sample} * std::int32_t{h} / 128);
  };
  if (width >= kSamplesPerChannel) {  // every sample has a column of its own
#if defined(__SSE2__)
    // Eight samples a step in 16-bit lanes: both products have 32 bits,
    // their high and low halves multiplied apart, and their quotients 16.
    const __m128i widths = _mm_set1_epi16(static_cast<short>(width));
    const __m128i halves = _mm_set1_epi16(h), fraction = _mm_set1_epi16(127);
    __m128i j = _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7);
    for (std::size_t k = 0; k < kSamplesPerChannel; k += 8) {
      // j * width / 512
      const __m128i columns = _mm_or_si128(_mm_slli_epi16(_mm_mulhi_epu16(j, widths), 7),
                                           _mm_srli_epi16(_mm_mullo_epi16(j, widths), 9));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(&points.column[k]), columns);
      j = _mm_add_epi16(j, _mm_set1_epi16(8));
      // h + sample * h / 128: the quotient rounded down, then up by one
      // where the product is negative and not a multiple of 128
      const __m128i samples = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&mono[k]));
      const __m128i high = _mm_mulhi_epi16(samples, halves), low = _mm_mullo_epi16(samples, halves);
      const __m128i down = _mm_or_si128(_mm_slli_epi16(high, 9), _mm_srli_epi16(low, 7));
      const __m128i inexact = _mm_xor_si128(
          _mm_cmpeq_epi16(_mm_and_si128(low, fraction), _mm_setzero_si128()), _mm_set1_epi16(-1));
      const __m128i up = _mm_and_si128(_mm_srai_epi16(high, 15), inexact);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(&points.row[k]),
                       _mm_add_epi16(halves, _mm_sub_epi16(down, up)));
    }
#else
    for (std::size_t j = 0; j < kSamplesPerChannel; ++j) {
      points.column[j] =
          static_cast<std::int16_t>(ColumnOfSample(static_cast<std::int32_t>(j), width));
      points.row[j] = rowOf(mono[j]);
    }
#endif
    points.count = kSamplesPerChannel;
    return;
  }
  std::int32_t prevX = -1;  // no sample maps here, so sample 0 is always accepted
  for (std::int32_t j = 0; j < kSamplesPerChannel; ++j) {
    const std::int32_t x = ColumnOfSample(j, width);
    if (x == prevX) continue;  // the first sample of a column wins
    points.column[points.count] = static_cast<std::int16_t>(x);
    points.row[points.count++] = rowOf(mono[static_cast<std::size_t>(j)]);
    prevX = x;
  }
}

// Only frames that the row pass does not compose take this literal drawing,
// as they take the grid's and the lines' (built for size): cold, so built
// for size too.
[[gnu::cold]] void DrawScope(const AudioBlock* audio, std::int32_t width, std::int32_t height) {
  TakeSamples(audio);
  TracePoints points;
  PlaceTracePoints(moduleState.monoMix, width, height, points);
  for (std::size_t k = 1; k < points.count; ++k) {
    const std::int32_t x0 = points.column[k - 1], y0 = points.row[k - 1];
    const std::int32_t x1 = points.column[k], y1 = points.row[k];
    DrawLine(x0, y0, x1, y1, kTraceColour);
    DrawLine(x0 + 1, y0, x1 + 1, y1, kTraceColour);
    DrawLine(x0 - 1, y0, x1 - 1, y1, kTraceColour);
    DrawLine(x0, y0 - 1, x1, y1 - 1, kTraceColour);
    DrawLine(x0, y0 + 1, x1, y1 + 1, kTraceColour);
  }
}

}  // namespace vrem
