// The single pass over memory that draws all but the smallest frames: the
// clear, the grid and the trace band by band, with the pixels the literal
// order of drawing would give. Internal to the render pass.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "plugin/module.h"

namespace vrem {

// Converts the block's two channels and mixes them; a null block gives silence.
void TakeSamples(const AudioBlock* audio);

// Where no two segments of a grid line overlap
// (width and height at least 16), every pixel's colour is known before
// drawing: a horizontal line's on its rows, else a vertical line's on its
// columns, else 0; and the trace, in one colour and drawn last, covers the
// union of its strokes in any order. So each band of rows can be cleared,
// gridded and traced while it is in cache, with the frame the literal order
// would give.
struct GridRows {
  std::int32_t width, height;
  std::int32_t firstColumn, firstRow;  // the first lines at or before column and row 0
};
void PrepareGridRows(std::int32_t width, std::int32_t height, GridRows& grid);
// Writes every word of rows [rowBegin, rowEnd) of the current target once.
void PaintGridRows(const GridRows& grid, std::int32_t rowBegin, std::int32_t rowEnd);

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
// Converts and mixes the block's channels and lays out the trace.
void PrepareTrace(const AudioBlock* audio, std::int32_t width, std::int32_t height, Trace& trace);
// Paints the trace's pixels on rows [rowBegin, rowEnd) of the current target.
void DrawTraceRows(const Trace& trace, std::int32_t rowBegin, std::int32_t rowEnd);

}  // namespace vrem
