// The background grid: one-pixel lines 15 pixels apart, darker near the
// frame's edges, swaying in a slow loop while the drift switch is on.
#include <cmath>

#include "plugin/state.h"
#include "render/fpu.h"
#include "render/render.h"

namespace vrem {

namespace {

constexpr std::int32_t kSpacing = 15;
constexpr std::int32_t kDriftUnitsPerPixel = 10;
constexpr std::int32_t kSpacingInDriftUnits = kSpacing * kDriftUnitsPerPixel;
constexpr double kDriftAmplitude = 30.0;
constexpr double kSineStep = 0.01;
constexpr double kCosineStep = 0.008130081300813009;  // the double nearest 1/123

constexpr std::uint32_t kDark = 0x202020;
constexpr std::uint32_t kMid = 0x282828;
constexpr std::uint32_t kLight = 0x303030;
constexpr std::uint32_t kBottomEnd = 0x282020;  // a faint tint only vertical lines have

// Colours of a line's shoulder and middle segments, by how near its position
// lies to the frame's edges.
struct BandColours {
  std::uint32_t shoulder;
  std::uint32_t middle;
};

constexpr BandColours BandOf(std::int32_t position, std::int32_t extent) {
  if (position < 4 || position > extent - 4) return {kDark, kDark};
  if (position < 8 || position > extent - 8) return {kMid, kMid};
  return {kMid, kLight};
}

// The first line at or left of the frame's start, between -14 and 0.
constexpr std::int32_t FirstLine(std::int32_t origin) {
  return origin > 0 ? (origin - 1) % kSpacing - (kSpacing - 1) : origin;
}

std::int32_t RaiseToNonNegative(std::int32_t offset) {
  while (offset < 0) offset += kSpacingInDriftUnits;
  return offset;
}

}  // namespace

void AdvanceGridDrift() {
  ModuleState& s = moduleState;
  if (s.movingBackground == 0) return;
  // The phase counter wraps in two's complement.
  s.frameCounter = static_cast<std::int32_t>(static_cast<std::uint32_t>(s.frameCounter) + 1u);
  double n = s.frameCounter;
  const FpuState hostFpu = EnterDoubleMaths();
  FpuBarrier(n);
  auto dx = static_cast<std::int32_t>(std::sin(n * kSineStep) * kDriftAmplitude);
  auto dy = static_cast<std::int32_t>(std::cos(n * kCosineStep) * kDriftAmplitude);
  FpuBarrier(dx);
  FpuBarrier(dy);
  LeaveDoubleMaths(hostFpu);
  s.gridOffsetX = RaiseToNonNegative(s.gridOffsetX + dx);
  s.gridOffsetY = RaiseToNonNegative(s.gridOffsetY + dy);
}

void DrawGrid(std::int32_t width, std::int32_t height) {
  const ModuleState& s = moduleState;
  const std::int32_t originX = FirstLine(s.gridOffsetX / kDriftUnitsPerPixel + width / 2);
  const std::int32_t originY = FirstLine(s.gridOffsetY / kDriftUnitsPerPixel + height / 2);

  for (std::int32_t x = originX; x < width; x += kSpacing) {
    const BandColours band = BandOf(x, width);
    DrawLine(x, 0, x, 4, kDark);
    DrawLine(x, 8, x, height - 8, band.middle);
    DrawLine(x, 4, x, 8, band.shoulder);
    DrawLine(x, height - 8, x, height - 4, band.shoulder);
    DrawLine(x, height - 4, x, height, kBottomEnd);
  }
  for (std::int32_t y = originY; y < height; y += kSpacing) {
    const BandColours band = BandOf(y, height);
    DrawLine(0, y, 4, y, kDark);
    DrawLine(8, y, width - 8, y, band.middle);
    DrawLine(4, y, 8, y, band.shoulder);
    DrawLine(width - 8, y, width - 4, y, band.shoulder);
    DrawLine(width - 4, y, width, y, kDark);
  }
}

}  // namespace vrem
