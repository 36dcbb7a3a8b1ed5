// The drawing rules followed point by point, written for clarity rather than
// speed: every point of every line tested against the frame, the grid's
// segments and the trace's strokes drawn in their order. The oracle that the
// fast paths are compared with. It shares no code with them, only the target
// record and the grid's named geometry.
#pragma once

#include <cstdint>

#include "plugin/module.h"
#include "render/frame_target.h"

namespace reference {

using Target = vrem::FrameTarget;

struct Drift {
  std::int32_t frameCounter = 0;
  std::int32_t gridOffsetX = 0;
  std::int32_t gridOffsetY = 0;
};

// Coordinates and their differences must lie within -32768..32767.
void DrawLine(const Target& target, std::int32_t x0, std::int32_t y0, std::int32_t x1,
              std::int32_t y1, std::uint32_t colour);

void StepDrift(Drift& drift);

// A drawn frame: clear, one drift step when `moving`, grid, trace.
void RenderFrame(const Target& target, Drift& drift, bool moving, const AudioBlock& audio);

}  // namespace reference
