// RenderFrame: the pacing gate, the capture of the frame target, the clear,
// then grid and trace in that order, so the trace lies over the grid. On all
// but the smallest frames the three share one pass over memory, band by band.
#include <algorithm>

#include "platform/platform.h"
#include "plugin/state.h"
#include "render/bands.h"
#include "render/grid_geometry.h"
#include "render/render.h"

namespace {

void ClearFrame(vrem::FrameTarget target) {
  if (target.width <= 0) return;
  for (std::int32_t row = 0; row < target.height; ++row)
    std::fill_n(vrem::FrameRow(target, row), target.width, 0u);
}

// The largest frame side the line positions support.
constexpr std::int32_t kLargestSide = 32767;

// Bytes per band: enough rows to keep a band in the second-level cache while
// the trace is painted over it.
constexpr std::int32_t kBandBytes = 256 * 1024;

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
  if (width < vrem::grid::kSeparateSegmentsLength || height < vrem::grid::kSeparateSegmentsLength) {
    // A grid line's segments overlap here, and the order of the calls decides
    // a pixel's colour: keep it.
    ClearFrame(target);
    vrem::DrawGrid(width, height);
    vrem::DrawScope(audio, width, height);
    return;
  }
  const vrem::GridOrigin origin = vrem::GridOriginFor(width, height, s.gridOffsetX, s.gridOffsetY);
  vrem::TakeSamples(audio);
  vrem::Trace trace;
  vrem::PrepareTrace(s.monoMix, width, height, trace);
  const std::int32_t bandRows =
      std::max<std::int32_t>(1, kBandBytes / (width * static_cast<std::int32_t>(sizeof *pixels)));
  for (std::int32_t rowBegin = 0; rowBegin < height; rowBegin += bandRows) {
    const std::int32_t rowEnd = std::min(height, rowBegin + bandRows);
    vrem::PaintGridRows(target, origin, rowBegin, rowEnd);
    vrem::DrawTraceRows(target, trace, rowBegin, rowEnd);
  }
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
