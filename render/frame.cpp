// RenderFrame: the pacing gate, the capture of the frame target, the clear,
// then grid and trace in that order, so the trace lies over the grid. On all
// but the smallest and the largest frames, and those whose rows overlap in
// memory, the three share one pass over memory, row by row.
#include <cstdlib>

#include "platform/platform.h"
#include "plugin/state.h"
#include "render/grid_geometry.h"
#include "render/render.h"
#include "render/rows.h"

namespace {

// Only the frames drawn in the literal order are cleared first: rare, so
// built for size.
[[gnu::cold]] void ClearFrame(vrem::FrameTarget target) {
  if (target.width <= 0) return;
  for (std::int32_t row = 0; row < target.height; ++row)
    std::fill_n(vrem::FrameRow(target, row), target.width, vrem::kBackground);
}

// The largest frame side the line positions support.
constexpr std::int32_t kLargestSide = 32767;

// The drawn path, out of line: its frame and its saved registers stay off the
// turned-away path, which is one tick reading, a subtraction and a compare.
[[gnu::noinline]] void DrawFrame(std::uint32_t* pixels, std::int32_t width, std::int32_t height,
                                 std::int32_t pitch, const AudioBlock* audio) {
  ModuleState& s = moduleState;
  // The frame starts at the second reading, so drawn frames begin at least
  // frameIntervalMs apart however long the first check took.
  s.lastFrameTick = vrem::platform::ReadTick();
  s.target = {pixels, width, height, pitch};
  const vrem::FrameTarget target = s.target;

  vrem::AdvanceGridDrift();
  if (width > kLargestSide || height > kLargestSide) {
    // Beyond what 16.16 positions can address: cleared, with the samples
    // still taken, but neither grid nor trace.
    ClearFrame(target);
    vrem::TakeSamples(audio);
    return;
  }
  // Where a grid line's segments overlap, the order of the calls decides a
  // pixel's colour; where rows overlap in memory, the order of the rows
  // does. Both keep the literal order, as do frames beyond any display.
  const bool composable = width >= vrem::grid::kSeparateSegmentsLength &&
                          height >= vrem::grid::kSeparateSegmentsLength &&
                          width <= vrem::kComposedSide && height <= vrem::kComposedSide &&
                          std::llabs(pitch) >= width;
  if (!composable) {
    ClearFrame(target);
    vrem::DrawGrid(width, height);
    vrem::DrawScope(audio, width, height);
    return;
  }
  vrem::TakeSamples(audio);
  vrem::DrawFrameRows(rowPass, target,
                      vrem::GridOriginFor(width, height, s.gridOffsetX, s.gridOffsetY), s.monoMix);
}

}  // namespace

extern "C" std::int32_t VREM_CDECL RenderFrame(std::uint32_t* pixels, std::int32_t width,
                                               std::int32_t height, std::int32_t pitch,
                                               const AudioBlock* audio) {
  // Unsigned subtraction: a wrap of the tick between two frames does no harm.
  const std::uint32_t elapsed = vrem::platform::ReadTick() - moduleState.lastFrameTick;
  if (elapsed >= moduleState.frameIntervalMs) DrawFrame(pixels, width, height, pitch, audio);
  return 1;
}
