// DrawLine: a 16.16 fixed-point DDA, one point per step along the longer axis.
#include <algorithm>
#include <cstdlib>

#include "plugin/state.h"
#include "render/render.h"

namespace vrem {

namespace {

constexpr std::int32_t kFixedOne = 65536;

constexpr bool InCoordinateRange(std::int32_t v) { return v >= -32768 && v <= 32767; }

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

  const ModuleState& s = moduleState;
  // Truncated steps and floored pixels, no half-pixel bias: a line and its
  // reverse need not cover the same pixels.
  const std::int32_t stepX = dx * kFixedOne / n;
  const std::int32_t stepY = dy * kFixedOne / n;
  std::int32_t posX = x0 * kFixedOne;
  std::int32_t posY = y0 * kFixedOne;
  for (std::int32_t i = 0; i < n; ++i) {
    const std::int32_t px = posX >> 16;
    const std::int32_t py = posY >> 16;
    if (px >= 0 && px < s.width && py >= 0 && py < s.height)
      s.pixels[static_cast<std::ptrdiff_t>(py) * s.pitch + px] = colour;
    posX += stepX;
    posY += stepY;
  }
}

}  // namespace vrem
