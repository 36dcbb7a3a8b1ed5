// DrawScope: the mono mix of the two channels as a thick trace, one accepted
// sample per column, each segment drawn as five one-pixel strokes.
#include "plugin/state.h"
#include "render/render.h"

namespace vrem {

namespace {

// Takes the samples from the block, or silence when the host passed none.
void ConvertAndMix(const AudioBlock* audio, ModuleState& s) {
  for (int k = 0; k < kSamplesPerChannel; ++k) {
    s.channelA[k] = audio ? audio->waveform[0][k] : 0;
    s.channelB[k] = audio ? audio->waveform[1][k] : 0;
  }
  // An arithmetic shift, so the half-sum rounds toward minus infinity.
  for (int k = 0; k < kSamplesPerChannel; ++k)
    s.monoMix[k] = static_cast<std::int16_t>((s.channelA[k] + s.channelB[k]) >> 1);
}

void DrawThickSegment(std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1) {
  DrawLine(x0, y0, x1, y1, kTraceColour);
  DrawLine(x0 + 1, y0, x1 + 1, y1, kTraceColour);
  DrawLine(x0 - 1, y0, x1 - 1, y1, kTraceColour);
  DrawLine(x0, y0 - 1, x1, y1 - 1, kTraceColour);
  DrawLine(x0, y0 + 1, x1, y1 + 1, kTraceColour);
}

}  // namespace

void DrawScope(const AudioBlock* audio, std::int32_t width, std::int32_t height) {
  ModuleState& s = moduleState;
  ConvertAndMix(audio, s);

  const std::int32_t h = height / 2;
  std::int32_t prevX = -1;  // no sample maps here, so sample 0 is always accepted
  std::int32_t prevY = 0;
  for (std::int32_t j = 0; j < kSamplesPerChannel; ++j) {
    // 64-bit product: defined for any width, identical for supported ones.
    const auto x = static_cast<std::int32_t>(static_cast<std::int64_t>(j) * width /
                                             kSamplesPerChannel);
    if (x == prevX) continue;  // the first sample of a column wins
    const std::int32_t y = h + s.monoMix[j] * h / 128;
    if (j != 0) DrawThickSegment(prevX, prevY, x, y);
    prevX = x;
    prevY = y;
  }
}

}  // namespace vrem
