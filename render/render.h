// The render pass and everything it draws, into the FrameTarget that the
// current RenderFrame call captured (RenderFrame itself is declared with the
// other entry points in plugin/module.h). Every pixel lies where DrawLine's
// rules put it, whether DrawLine or a faster painter of the same pixels
// stores it.
#pragma once

#include <cstdint>

#include "plugin/module.h"
#include "render/pixel.h"

namespace vrem {

inline constexpr std::uint32_t kTraceColour = PixelWord(0x60D7D0);

// Plots max(|dx|, |dy|) points from (x0, y0) toward (x1, y1) in 16.16 fixed
// point; the end point is never plotted, and points outside the frame are
// skipped. Lines with a coordinate or extent outside -32768..32767 are refused.
void DrawLine(std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1,
              std::uint32_t colour);

// Converts the block's two channels and mixes them into the module state's
// sample buffers; a null block gives silence.
void TakeSamples(const AudioBlock* audio);

// Takes the samples, then draws the thick trace. A null block draws the trace
// of silence.
void DrawScope(const AudioBlock* audio, std::int32_t width, std::int32_t height);

// One drift step of the background grid while the drift switch is on.
void AdvanceGridDrift();

// All vertical grid lines, then all horizontal ones.
void DrawGrid(std::int32_t width, std::int32_t height);

}  // namespace vrem
