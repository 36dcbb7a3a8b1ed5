/*
 * Draws a whole frame in plain steps: clear, move the drift if asked, grid, then the trace. Grid
 * and trace both go through DrawLine, which tests each point against the frame, so callers may
 * pass coordinates outside it. Later strokes overwrite earlier ones, which makes the order of the
 * calls part of the result. Drift is the only state carried from one frame to the next.
 */
#include "tests/support/reference.h"

#include <cmath>
#include <cstdlib>

#include "render/grid_geometry.h"

namespace reference {

using namespace vrem::grid;

void DrawLine(const Target& t, std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1,
              std::uint32_t colour) {
  const std::int32_t dx = x1 - x0;
  const std::int32_t dy = y1 - y0;
  // One point per step along the longer axis, in 16.16 fixed point, with the end point left out.
  // From (0, 0) to (4, 2), n is 4 and stepY 32768, giving (0, 0), (1, 0), (2, 1) and (3, 1).
  const std::int32_t n = std::abs(dx) > std::abs(dy) ? std::abs(dx) : std::abs(dy);
  // A line of no length draws nothing, and n is a divisor below.
  if (n == 0) return;
  const std::int32_t stepX = dx * 65536 / n;
  const std::int32_t stepY = dy * 65536 / n;
  std::int32_t posX = x0 * 65536;
  std::int32_t posY = y0 * 65536;
  for (std::int32_t i = 0; i < n; ++i) {
    // The shift rounds down, so -0.5 becomes column -1 and is clipped; a division would round it
    // to 0 and draw it.
    const std::int32_t px = posX >> 16;
    const std::int32_t py = posY >> 16;
    if (0 <= px && px < t.width && 0 <= py && py < t.height) t.pixels[py * t.pitch + px] = colour;
    posX += stepX;
    posY += stepY;
  }
}

void StepDrift(Drift& d) {
  // Added as unsigned, so that the counter wraps after its largest value instead of overflowing.
  d.frameCounter = static_cast<std::int32_t>(static_cast<std::uint32_t>(d.frameCounter) + 1u);
  const double n = d.frameCounter;
  // The casts cut towards zero: at counter 1, X gains 0 and Y gains 29. Negative offsets are then
  // raised by whole grid cells.
  d.gridOffsetX += static_cast<std::int32_t>(std::sin(n * 0.01) * 30.0);
  d.gridOffsetY += static_cast<std::int32_t>(std::cos(n * 0.008130081300813009) * 30.0);
  while (d.gridOffsetX < 0) d.gridOffsetX += kSpacing * kDriftUnitsPerPixel;
  while (d.gridOffsetY < 0) d.gridOffsetY += kSpacing * kDriftUnitsPerPixel;
}

namespace {

void Clear(const Target& t) {
  for (std::int32_t y = 0; y < t.height; ++y)
    for (std::int32_t x = 0; x < t.width; ++x) t.pixels[y * t.pitch + x] = 0;
}

struct Zone {
  std::uint32_t shoulder, middle;
};

// The comparisons are strict, so a line exactly at kOuterDepth or kEdgeDepth already belongs to
// the next zone inwards.
Zone ZoneOf(std::int32_t p, std::int32_t extent) {
  if (p < kOuterDepth || p > extent - kOuterDepth) return {kDark, kDark};
  if (p < kEdgeDepth || p > extent - kEdgeDepth) return {kMid, kMid};
  return {kMid, kLight};
}

// Steps a positive start back by whole cells until it is 0 or less, so that the first line lies at
// or before the frame's edge and none is missed.
std::int32_t Origin(std::int32_t offset, std::int32_t extent) {
  std::int32_t origin = offset / kDriftUnitsPerPixel + extent / 2;
  if (origin > 0)
    while (origin > 0) origin -= kSpacing;
  return origin;
}

void Grid(const Target& t, const Drift& d) {
  const std::int32_t w = t.width, h = t.height;
  for (std::int32_t x = Origin(d.gridOffsetX, w); x < w; x += kSpacing) {
    const Zone zone = ZoneOf(x, w);
    DrawLine(t, x, 0, x, kOuterDepth, kDark);
    DrawLine(t, x, kEdgeDepth, x, h - kEdgeDepth, zone.middle);
    DrawLine(t, x, kOuterDepth, x, kEdgeDepth, zone.shoulder);
    DrawLine(t, x, h - kEdgeDepth, x, h - kOuterDepth, zone.shoulder);
    DrawLine(t, x, h - kOuterDepth, x, h, kBottomEnd);
  }
  // Drawn after the vertical lines, so the horizontal colour wins where they cross.
  for (std::int32_t y = Origin(d.gridOffsetY, h); y < h; y += kSpacing) {
    const Zone zone = ZoneOf(y, h);
    DrawLine(t, 0, y, kOuterDepth, y, kDark);
    DrawLine(t, kEdgeDepth, y, w - kEdgeDepth, y, zone.middle);
    DrawLine(t, kOuterDepth, y, kEdgeDepth, y, zone.shoulder);
    DrawLine(t, w - kEdgeDepth, y, w - kOuterDepth, y, zone.shoulder);
    DrawLine(t, w - kOuterDepth, y, w, y, kDark);
  }
}

void Scope(const Target& t, const AudioBlock& audio) {
  std::int16_t a[512], b[512], mono[512];
  for (int k = 0; k < 512; ++k) {
    a[k] = audio.waveform[0][k];
    b[k] = audio.waveform[1][k];
  }
  // The sum is formed as int and cannot overflow; the shift rounds down, so -3 and 0 give -2.
  for (int k = 0; k < 512; ++k) mono[k] = static_cast<std::int16_t>((a[k] + b[k]) >> 1);

  const std::uint32_t c = 0x60D7D0;
  const std::int32_t h = t.height / 2;
  std::int32_t prevX = -1, prevY = 0;
  for (std::int32_t j = 0; j < 512; ++j) {
    const std::int32_t x = j * t.width / 512;
    // On frames narrower than 512 several samples share a column, and the first one stands for it:
    // at width 256 the odd samples are skipped.
    if (x == prevX) continue;
    // Positive samples go down: with h = 240, a sample of 64 gives y = 360.
    const std::int32_t y = h + mono[j] * h / 128;
    if (j != 0) {
      // The same segment five times, in place and shifted by one pixel each way, thickens the
      // trace.
      DrawLine(t, prevX, prevY, x, y, c);
      DrawLine(t, prevX + 1, prevY, x + 1, y, c);
      DrawLine(t, prevX - 1, prevY, x - 1, y, c);
      DrawLine(t, prevX, prevY - 1, x, y - 1, c);
      DrawLine(t, prevX, prevY + 1, x, y + 1, c);
    }
    prevX = x;
    prevY = y;
  }
}

}  // namespace

void RenderFrame(const Target& target, Drift& drift, bool moving, const AudioBlock& audio) {
  Clear(target);
  // Comes before the grid, so a moving frame already shows its own step.
  if (moving) StepDrift(drift);
  Grid(target, drift);
  Scope(target, audio);
}

}  // namespace reference
