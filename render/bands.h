// The single pass over memory that draws all but the smallest frames: the
// clear, the grid and the trace band by band (a band: a strip of rows small
// enough to stay in cache), with the pixels the literal order of drawing
// would give. Internal to the render pass; the painters draw into the target
// they are given.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "plugin/module.h"
#include "render/frame_target.h"

namespace vrem {

// Converts the block's two channels and mixes them into the module state's
// sample buffers; a null block gives silence.
void TakeSamples(const AudioBlock* audio);

// Where no two segments of a grid line overlap (width and height at least
// grid::kSeparateSegmentsLength), every pixel's colour is known before
// drawing: a horizontal line's on its rows, else a vertical line's on its
// columns, else 0; and the trace, in one colour and drawn last, covers the
// union of its strokes in any order. So each band can be cleared, gridded and
// traced while it is in cache, with the frame the literal order would give.
struct GridOrigin {
  std::int32_t column, row;  // the first lines at or before column and row 0
};
GridOrigin GridOriginFor(std::int32_t width, std::int32_t height, std::int32_t offsetX,
                         std::int32_t offsetY);
// Writes every word of rows [rowBegin, rowEnd) of the target once.
void PaintGridRows(FrameTarget target, GridOrigin origin, std::int32_t rowBegin,
                   std::int32_t rowEnd);

// The trace's segments between accepted samples, laid out once per frame.
// Under one 4 KiB page, so that a drawn frame needs no stack probe.
struct Trace {
  // Runs of segments whose rows are known, so that a band skips all of a
  // run that it does not meet.
  static constexpr std::size_t kGroupSegments = 32;
  static constexpr std::size_t kGroups = kSamplesPerChannel / kGroupSegments;

  std::int32_t width;
  std::size_t segments;
  std::array<std::int32_t, kSamplesPerChannel> y;  // rows of the accepted samples, in order
  std::array<std::int32_t, kGroups> groupTop, groupBottom;  // rows the brush can reach
};
using MonoMix = std::array<std::int16_t, kSamplesPerChannel>;
// Lays out the trace of the mixed samples on a width x height frame.
void PrepareTrace(const MonoMix& mono, std::int32_t width, std::int32_t height, Trace& trace);
// Paints the trace's pixels on rows [rowBegin, rowEnd) of the target.
void DrawTraceRows(FrameTarget target, const Trace& trace, std::int32_t rowBegin,
                   std::int32_t rowEnd);

}  // namespace vrem
