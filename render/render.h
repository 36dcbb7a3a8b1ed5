// The render pass and everything it draws, into the FrameTarget that the
// current RenderFrame call captured. Every pixel lies where DrawLine's rules
// put it, whether DrawLine or a faster painter of the same pixels stores it.
#pragma once

#include <array>
#include <cstdint>

#include "plugin/module.h"

extern "C" {

// Entry point, once per display frame (threading: see plugin/module.h). Turns
// the call away untouched if the frame-rate cap says it is too soon; else
// clears the width x height rectangle and draws grid and trace. Pixel (x, y)
// is pixels[y * pitch + x]; pitch may be negative or wider than width. The
// buffer and audio are used only until the call returns. Always returns 1.
std::int32_t VREM_CDECL RenderFrame(std::uint32_t* pixels, std::int32_t width, std::int32_t height,
                                    std::int32_t pitch, const AudioBlock* audio);
}

namespace vrem {

inline constexpr std::uint32_t kTraceColour = 0x60D7D0;

// Plots max(|dx|, |dy|) points from (x0, y0) toward (x1, y1) in 16.16 fixed
// point; the end point is never plotted, and points outside the frame are
// skipped. Lines with a coordinate or extent outside -32768..32767 are refused.
void DrawLine(std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1,
              std::uint32_t colour);

// Converts the block's two channels and mixes them; a null block gives silence.
void TakeSamples(const AudioBlock* audio);

// Takes the samples, then draws the thick trace. A null block draws the trace
// of silence.
void DrawScope(const AudioBlock* audio, std::int32_t width, std::int32_t height);

// One drift step of the background grid while the drift switch is on.
void AdvanceGridDrift();

// All vertical grid lines, then all horizontal ones.
void DrawGrid(std::int32_t width, std::int32_t height);

// The steps i of [0, n) whose pixel origin + ((i * step) >> 16) lies in
// [lo, hi): one run of steps, since the position only moves one way. For a
// line's step, origin and n within the rasteriser's coordinate range.
struct StepRange {
  std::int32_t begin, end;
};
StepRange StepsWithin(std::int32_t origin, std::int32_t step, std::int32_t n, std::int32_t lo,
                      std::int32_t hi);

// The single pass over memory. Where no two segments of a grid line overlap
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
