// The background grid: one-pixel lines 15 pixels apart, darker near the
// frame's edges, swaying in a slow loop while the drift switch is on.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "plugin/state.h"
#include "render/bands.h"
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

enum Band { kOuter, kEdge, kInner };
constexpr BandColours kBandColours[] = {{kDark, kDark}, {kMid, kMid}, {kMid, kLight}};

constexpr Band BandIndex(std::int32_t position, std::int32_t extent) {
  if (position < 4 || position > extent - 4) return kOuter;
  if (position < 8 || position > extent - 8) return kEdge;
  return kInner;
}

constexpr BandColours BandOf(std::int32_t position, std::int32_t extent) {
  return kBandColours[BandIndex(position, extent)];
}

// Which of a vertical line's segments covers a row, on a frame at least 16
// rows high, where the segments do not overlap.
enum class Segment { TopEnd, Shoulder, Middle, BottomEnd };

constexpr Segment SegmentAt(std::int32_t row, std::int32_t height) {
  if (row < 4) return Segment::TopEnd;
  if (row < 8) return Segment::Shoulder;
  if (row < height - 8) return Segment::Middle;
  if (row < height - 4) return Segment::Shoulder;
  return Segment::BottomEnd;
}

constexpr std::uint32_t VerticalColour(Segment segment, Band band) {
  switch (segment) {
    case Segment::TopEnd:
      return kDark;
    case Segment::Shoulder:
      return kBandColours[band].shoulder;
    case Segment::Middle:
      return kBandColours[band].middle;
    case Segment::BottomEnd:
      return kBottomEnd;
  }
  return 0;
}

// The first line at or before the frame's start, between -14 and 0: the grid
// passes through the frame's centre moved by the drift offset.
constexpr std::int32_t FirstLine(std::int32_t offset, std::int32_t extent) {
  const std::int32_t origin = offset / kDriftUnitsPerPixel + extent / 2;
  return origin > 0 ? (origin - 1) % kSpacing - (kSpacing - 1) : origin;
}

std::int32_t RaiseToNonNegative(std::int32_t offset) {
  while (offset < 0) offset += kSpacingInDriftUnits;
  return offset;
}

// memmove: rows overlap where the pitch is less than the width.
void CopyRow(std::uint32_t* row, const std::uint32_t* from, std::int32_t width) {
  std::memmove(row, from, static_cast<std::size_t>(width) * sizeof *row);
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
  const std::int32_t originX = FirstLine(s.gridOffsetX, width);
  const std::int32_t originY = FirstLine(s.gridOffsetY, height);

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

void PrepareGridRows(std::int32_t width, std::int32_t height, GridRows& grid) {
  const ModuleState& s = moduleState;
  grid.width = width;
  grid.height = height;
  grid.firstColumn = FirstLine(s.gridOffsetX, width);
  grid.firstRow = FirstLine(s.gridOffsetY, height);
}

void PaintGridRows(const GridRows& grid, std::int32_t rowBegin, std::int32_t rowEnd) {
  const ModuleState& s = moduleState;
  const std::int32_t width = grid.width;
  const std::int32_t height = grid.height;
  // Only the lines nearest the left and right edges can lie outside the inner area.
  const std::int32_t leftLine = grid.firstColumn < 0 ? grid.firstColumn + kSpacing : 0;
  const std::int32_t rightLine =
      grid.firstColumn + (width - 1 - grid.firstColumn) / kSpacing * kSpacing;
  std::int32_t nextLineRow =
      grid.firstRow + (rowBegin - grid.firstRow + kSpacing - 1) / kSpacing * kSpacing;

  // Rows of the inner area's horizontal lines are all alike, and so are the
  // middle rows away from them: the band's first of each kind is stored word
  // by word, the others are copies of it, which cost no more than a fill. The
  // trace is painted after the whole band, so the copies are clean.
  const std::uint32_t* innerLineRow = nullptr;
  const std::uint32_t* middleRow = nullptr;
  for (std::int32_t y = rowBegin; y < rowEnd; ++y) {
    std::uint32_t* row = s.pixels + static_cast<std::ptrdiff_t>(y) * s.pitch;
    if (y == nextLineRow) {  // a horizontal line covers the whole row
      nextLineRow += kSpacing;
      const Band band = BandIndex(y, height);
      if (band == kInner && innerLineRow != nullptr) {
        CopyRow(row, innerLineRow, width);
        continue;
      }
      const BandColours colours = kBandColours[band];
      std::fill(row, row + 4, kDark);
      std::fill(row + 4, row + 8, colours.shoulder);
      std::fill(row + 8, row + width - 8, colours.middle);
      std::fill(row + width - 8, row + width - 4, colours.shoulder);
      std::fill(row + width - 4, row + width, kDark);
      if (band == kInner) innerLineRow = row;
      continue;
    }
    const Segment segment = SegmentAt(y, height);
    if (segment == Segment::Middle && middleRow != nullptr) {
      CopyRow(row, middleRow, width);
      continue;
    }
    std::fill_n(row, width, 0u);
    const std::uint32_t inner = VerticalColour(segment, kInner);
    for (std::int32_t x = leftLine; x < width; x += kSpacing) row[x] = inner;
    if (leftLine < 8) row[leftLine] = VerticalColour(segment, BandIndex(leftLine, width));
    if (rightLine > width - 8)
      row[rightLine] = VerticalColour(segment, BandIndex(rightLine, width));
    if (segment == Segment::Middle) middleRow = row;
  }
}

}  // namespace vrem
