// DrawLine: a 16.16 fixed-point DDA, one point per step along the longer axis.
// The steps whose point falls inside the frame are found once per line, so the
// loop stores without testing each point and skips what lies outside.
#include <algorithm>
#include <cstdlib>

#include "plugin/state.h"
#include "render/render.h"

namespace vrem {

namespace {

constexpr std::int32_t kFixedOne = 65536;

constexpr bool InCoordinateRange(std::int32_t v) { return v >= -32768 && v <= 32767; }

// Rounds toward minus infinity; the divisor is positive.
constexpr std::int32_t FloorDiv(std::int32_t a, std::int32_t b) {
  return a / b - (a % b != 0 && a < 0 ? 1 : 0);
}

// A point's pixel offset from its line's origin lies within +-32766, so bounds
// beyond +-32767 compare alike, and in 16.16 they still fit 32 bits.
constexpr std::int32_t OffsetBound(std::int32_t bound, std::int32_t origin) {
  return std::clamp(std::clamp(bound, -kFixedOne, kFixedOne) - origin, -32767, 32767);
}

// The steps i of [0, n) whose pixel origin + ((i * step) >> 16) lies in
// [lo, hi): one run of steps, since the position only moves one way. For a
// line's step, origin and n within the rasteriser's coordinate range.
struct StepRange {
  std::int32_t begin, end;
};

StepRange StepsWithin(std::int32_t origin, std::int32_t step, std::int32_t n, std::int32_t lo,
                      std::int32_t hi) {
  // Step i's pixel is origin + ((i * step) >> 16), and i * step fits 32 bits.
  // It lies in [lo, hi) exactly when i * step lies in [low, high).
  const std::int32_t low = OffsetBound(lo, origin) * kFixedOne;
  const std::int32_t high = OffsetBound(hi, origin) * kFixedOne;
  std::int32_t begin = 0;
  std::int32_t end = n;
  if (lo >= hi) {
    end = 0;
  } else if (step == 0) {
    if (low > 0 || high <= 0) end = 0;
  } else if (step > 0) {  // low <= i * step < high
    begin = -FloorDiv(-low, step);
    end = -FloorDiv(-high, step);
  } else {  // low <= -i * |step| < high
    begin = FloorDiv(-high, -step) + 1;
    end = FloorDiv(-low, -step) + 1;
  }
  begin = std::clamp(begin, 0, n);
  end = std::clamp(end, begin, n);
  return {begin, end};
}

}  // namespace

void DrawLine(std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1,
              std::uint32_t colour) {
  if (!InCoordinateRange(x0) || !InCoordinateRange(y0) || !InCoordinateRange(x1) ||
      !InCoordinateRange(y1))
    return;
  const std::int32_t dx = x1 - x0;
  const std::int32_t dy = y1 - y0;
  // Beyond this range the 16.16 positions would not fit in 32 bits.
  if (!InCoordinateRange(dx) || !InCoordinateRange(dy)) return;

  const std::int32_t n = std::max(std::abs(dx), std::abs(dy));
  if (n == 0) return;

  const FrameTarget target = moduleState.target;
  // Truncated steps and floored pixels, no half-pixel bias: a line and its
  // reverse need not cover the same pixels.
  const std::int32_t stepX = dx * kFixedOne / n;
  const std::int32_t stepY = dy * kFixedOne / n;
  const StepRange columns = StepsWithin(x0, stepX, n, 0, target.width);
  const StepRange rows = StepsWithin(y0, stepY, n, 0, target.height);
  const std::int32_t begin = std::max(columns.begin, rows.begin);
  const std::int32_t end = std::min(columns.end, rows.end);
  if (begin >= end) return;

  if (dy == 0) {  // along a row: one run of words
    const std::int32_t left = dx > 0 ? x0 + begin : x0 - (end - 1);
    std::fill_n(FrameRow(target, y0) + left, end - begin, colour);
    return;
  }
  if (dx == 0) {  // down or up a column
    const std::int32_t direction = dy > 0 ? 1 : -1;
    for (std::int32_t i = begin, y = y0 + direction * begin; i < end; ++i, y += direction)
      FrameRow(target, y)[x0] = colour;
    return;
  }
  // Positions at `begin` equal the sums the per-point walk would reach there.
  std::int32_t posX = x0 * kFixedOne + begin * stepX;
  std::int32_t posY = y0 * kFixedOne + begin * stepY;
  for (std::int32_t i = begin; i < end; ++i) {
    FrameRow(target, posY >> 16)[posX >> 16] = colour;
    posX += stepX;
    posY += stepY;
  }
}

}  // namespace vrem
