// DrawScope: the mono mix of the two channels as a thick trace, one accepted
// sample per column, each segment drawn as five one-pixel strokes.
//
// The strokes are the segment's own line moved one pixel left, right, up and
// down: moving a 16.16 start by a whole pixel moves every point by exactly
// that pixel. All five share one colour and nothing draws after them, so the
// trace paints the union of a plus-shaped brush stamped on each point of the
// segment's line, in whatever order suits the memory.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "plugin/state.h"
#include "render/bands.h"
#include "render/render.h"

namespace vrem {

void TakeSamples(const AudioBlock* audio) {
  ModuleState& s = moduleState;
  for (std::size_t k = 0; k < kSamplesPerChannel; ++k) {
    s.channelA[k] = audio ? audio->waveform[0][k] : 0;
    s.channelB[k] = audio ? audio->waveform[1][k] : 0;
  }
  // An arithmetic shift, so the half-sum rounds toward minus infinity.
  for (std::size_t k = 0; k < kSamplesPerChannel; ++k)
    s.monoMix[k] = static_cast<std::int16_t>((s.channelA[k] + s.channelB[k]) >> 1);
}

namespace {

constexpr std::int32_t kFixedOne = 65536;

// Stores the trace's colour in columns [left, right] of row y, clipped to the
// frame's columns; the row is inside the frame.
void PaintRun(FrameTarget target, std::int32_t y, std::int32_t left, std::int32_t right) {
  left = std::max(left, 0);
  right = std::min(right, target.width - 1);
  if (left > right) return;
  std::uint32_t* row = FrameRow(target, y);
  std::fill(row + left, row + right + 1, kTraceColour);
}

// A line steeper than diagonal has one point per row, each at most one column
// from the next, so every row it crosses is covered by its own point's three
// pixels; the rows just before and after it get one pixel each.
void PaintSteepSegment(FrameTarget target, std::int32_t x0, std::int32_t y0, std::int32_t x1,
                       std::int32_t y1, std::int32_t rowBegin, std::int32_t rowEnd) {
  const std::int32_t dy = y1 - y0;
  const std::int32_t n = std::abs(dy);
  const std::int32_t stepX = (x1 - x0) * kFixedOne / n;
  const std::int32_t direction = dy > 0 ? 1 : -1;
  // Steps whose rows lie in the band.
  const std::int32_t first = direction > 0 ? rowBegin - y0 : y0 - rowEnd + 1;
  const std::int32_t begin = std::max(first, 0);
  const std::int32_t end = std::min(first + (rowEnd - rowBegin), n);

  const std::int32_t lastX = (x0 * kFixedOne + (n - 1) * stepX) >> 16;
  if (y0 - direction >= rowBegin && y0 - direction < rowEnd)
    PaintRun(target, y0 - direction, x0, x0);
  if (y1 >= rowBegin && y1 < rowEnd) PaintRun(target, y1, lastX, lastX);
  if (begin >= end) return;

  std::int32_t posX = x0 * kFixedOne + begin * stepX;
  std::int32_t y = y0 + direction * begin;
  if (std::min(x0, lastX) >= 1 && std::max(x0, lastX) < target.width - 1) {
    // Every run lies inside the frame's columns: store without clipping. Each
    // row's address is formed afresh, so that stepping past the last row forms
    // no pointer outside the buffer; at pointer width, so that the loop needs
    // no sign extension.
    std::ptrdiff_t row = y;
    std::ptrdiff_t position = posX;
    for (std::int32_t rows = end - begin; rows > 0; --rows, row += direction, position += stepX) {
      std::uint32_t* centre = FrameRow(target, row) + (position >> 16);
      centre[-1] = kTraceColour;
      centre[0] = kTraceColour;
      centre[1] = kTraceColour;
    }
    return;
  }
  for (std::int32_t i = begin; i < end; ++i, y += direction, posX += stepX)
    PaintRun(target, y, (posX >> 16) - 1, (posX >> 16) + 1);
}

// Any other segment moves one column per point and at most one row, so its
// points on a row form one run of columns; the brush on that run covers the
// run widened by one on its own row, and the run itself on the rows above
// and below.
void PaintShallowSegment(FrameTarget target, std::int32_t x0, std::int32_t y0, std::int32_t x1,
                         std::int32_t y1, std::int32_t rowBegin, std::int32_t rowEnd) {
  const std::int32_t dx = x1 - x0;
  const std::int32_t n = std::abs(dx);
  const std::int32_t direction = dx > 0 ? 1 : -1;
  const std::int32_t stepY = (y1 - y0) * kFixedOne / n;
  auto paint = [target, rowBegin, rowEnd](std::int32_t y, std::int32_t from, std::int32_t to) {
    const std::int32_t left = std::min(from, to), right = std::max(from, to);
    if (y - 1 >= rowBegin && y - 1 < rowEnd) PaintRun(target, y - 1, left, right);
    if (y >= rowBegin && y < rowEnd) PaintRun(target, y, left - 1, right + 1);
    if (y + 1 >= rowBegin && y + 1 < rowEnd) PaintRun(target, y + 1, left, right);
  };
  std::int32_t posY = y0 * kFixedOne;
  std::int32_t runStart = x0;
  for (std::int32_t i = 1; i < n; ++i) {
    const std::int32_t row = posY >> 16;
    posY += stepY;
    if (posY >> 16 == row) continue;
    paint(row, runStart, x0 + direction * (i - 1));
    runStart = x0 + direction * i;
  }
  paint(posY >> 16, runStart, x0 + direction * (n - 1));
}

// Column j * width / 512 of sample j, for a positive width. The 64-bit product
// is defined for any width; unsigned, the division is a shift.
std::int32_t ColumnOfSample(std::int32_t j, std::int32_t width) {
  return static_cast<std::int32_t>(static_cast<std::uint64_t>(j) *
                                   static_cast<std::uint64_t>(width) / kSamplesPerChannel);
}

// Up to 512 columns each column's first sample is accepted, so the k-th
// accepted sample lies in column k; beyond, every sample is accepted.
std::int32_t AcceptedColumn(std::size_t k, std::int32_t width) {
  const auto index = static_cast<std::int32_t>(k);
  return width <= kSamplesPerChannel ? index : ColumnOfSample(index, width);
}

// Segment k's pixels on rows [rowBegin, rowEnd).
void PaintSegmentRows(FrameTarget target, const Trace& trace, std::size_t k, std::int32_t rowBegin,
                      std::int32_t rowEnd) {
  const std::int32_t y0 = trace.y[k], y1 = trace.y[k + 1];
  // The brush reaches one row beyond the segment's ends.
  if (std::max(y0, y1) + 1 < rowBegin || std::min(y0, y1) - 1 >= rowEnd) return;
  const std::int32_t x0 = AcceptedColumn(k, trace.width);
  const std::int32_t x1 = AcceptedColumn(k + 1, trace.width);
  if (std::abs(y1 - y0) > std::abs(x1 - x0))
    PaintSteepSegment(target, x0, y0, x1, y1, rowBegin, rowEnd);
  else
    PaintShallowSegment(target, x0, y0, x1, y1, rowBegin, rowEnd);
}

}  // namespace

void PrepareTrace(const MonoMix& mono, std::int32_t width, std::int32_t height, Trace& trace) {
  trace.width = width;
  trace.segments = 0;
  if (width <= 0 || height <= 0) return;  // no trace pixels, only the buffers rewritten
  const std::int32_t h = height / 2;
  std::size_t accepted = 0;
  std::int32_t prevX = -1;  // no sample maps here, so sample 0 is always accepted
  for (std::int32_t j = 0; j < kSamplesPerChannel; ++j) {
    const std::int32_t x = ColumnOfSample(j, width);
    if (x == prevX) continue;  // the first sample of a column wins
    trace.y[accepted] = h + mono[static_cast<std::size_t>(j)] * h / 128;
    ++accepted;
    prevX = x;
  }
  trace.segments = accepted - 1;
  // A group's rows are those of its segments' ends, widened by the brush.
  for (std::size_t first = 0; first < trace.segments; first += Trace::kGroupSegments) {
    const auto ends = std::span(trace.y).subspan(
        first, std::min(Trace::kGroupSegments, trace.segments - first) + 1);
    const auto [top, bottom] = std::minmax_element(ends.begin(), ends.end());
    trace.groupTop[first / Trace::kGroupSegments] = *top - 1;
    trace.groupBottom[first / Trace::kGroupSegments] = *bottom + 1;
  }
}

void DrawTraceRows(FrameTarget target, const Trace& trace, std::int32_t rowBegin,
                   std::int32_t rowEnd) {
  for (std::size_t first = 0; first < trace.segments; first += Trace::kGroupSegments) {
    const std::size_t group = first / Trace::kGroupSegments;
    if (trace.groupBottom[group] < rowBegin || trace.groupTop[group] >= rowEnd) continue;
    const std::size_t last = std::min(trace.segments, first + Trace::kGroupSegments);
    for (std::size_t k = first; k < last; ++k) PaintSegmentRows(target, trace, k, rowBegin, rowEnd);
  }
}

void DrawScope(const AudioBlock* audio, std::int32_t width, std::int32_t height) {
  TakeSamples(audio);
  Trace trace;
  PrepareTrace(moduleState.monoMix, width, height, trace);
  DrawTraceRows(moduleState.target, trace, 0, std::max(height, 0));
}

}  // namespace vrem
