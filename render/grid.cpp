// The background grid: one-pixel lines 15 pixels apart, darker near the
// frame's edges, swaying in a slow loop while the drift switch is on.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "plugin/state.h"
#include "render/bands.h"
#include "render/fpu.h"
#include "render/grid_geometry.h"
#include "render/render.h"

namespace vrem {

using namespace grid;

namespace {

constexpr std::int32_t kSpacingInDriftUnits = kSpacing * kDriftUnitsPerPixel;
constexpr double kDriftAmplitude = 30.0;
constexpr double kSineStep = 0.01;
constexpr double kCosineStep = 0.008130081300813009;  // the double nearest 1/123

// Colours of a line's shoulder and middle segments, by the colour zone its
// position lies in.
struct ZoneColours {
  std::uint32_t shoulder;
  std::uint32_t middle;
};

enum Zone { kOuterZone, kEdgeZone, kInnerZone };
constexpr ZoneColours kZoneColours[] = {{kDark, kDark}, {kMid, kMid}, {kMid, kLight}};

constexpr Zone ZoneOf(std::int32_t position, std::int32_t extent) {
  if (position < kOuterDepth || position > extent - kOuterDepth) return kOuterZone;
  if (position < kEdgeDepth || position > extent - kEdgeDepth) return kEdgeZone;
  return kInnerZone;
}

// Which of a vertical line's segments covers a row, on a frame at least
// kSeparateSegmentsLength rows high, where the segments do not overlap.
enum class Segment { TopEnd, Shoulder, Middle, BottomEnd };

constexpr Segment SegmentAt(std::int32_t row, std::int32_t height) {
  if (row < kOuterDepth) return Segment::TopEnd;
  if (row < kEdgeDepth) return Segment::Shoulder;
  if (row < height - kEdgeDepth) return Segment::Middle;
  if (row < height - kOuterDepth) return Segment::Shoulder;
  return Segment::BottomEnd;
}

constexpr std::uint32_t VerticalColour(Segment segment, Zone zone) {
  switch (segment) {
    case Segment::TopEnd:
      return kDark;
    case Segment::Shoulder:
      return kZoneColours[zone].shoulder;
    case Segment::Middle:
      return kZoneColours[zone].middle;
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

GridOrigin GridOriginFor(std::int32_t width, std::int32_t height, std::int32_t offsetX,
                         std::int32_t offsetY) {
  return {FirstLine(offsetX, width), FirstLine(offsetY, height)};
}

void DrawGrid(std::int32_t width, std::int32_t height) {
  const ModuleState& s = moduleState;
  const GridOrigin origin = GridOriginFor(width, height, s.gridOffsetX, s.gridOffsetY);

  for (std::int32_t x = origin.column; x < width; x += kSpacing) {
    const ZoneColours zone = kZoneColours[ZoneOf(x, width)];
    DrawLine(x, 0, x, kOuterDepth, kDark);
    DrawLine(x, kEdgeDepth, x, height - kEdgeDepth, zone.middle);
    DrawLine(x, kOuterDepth, x, kEdgeDepth, zone.shoulder);
    DrawLine(x, height - kEdgeDepth, x, height - kOuterDepth, zone.shoulder);
    DrawLine(x, height - kOuterDepth, x, height, kBottomEnd);
  }
  for (std::int32_t y = origin.row; y < height; y += kSpacing) {
    const ZoneColours zone = kZoneColours[ZoneOf(y, height)];
    DrawLine(0, y, kOuterDepth, y, kDark);
    DrawLine(kEdgeDepth, y, width - kEdgeDepth, y, zone.middle);
    DrawLine(kOuterDepth, y, kEdgeDepth, y, zone.shoulder);
    DrawLine(width - kEdgeDepth, y, width - kOuterDepth, y, zone.shoulder);
    DrawLine(width - kOuterDepth, y, width, y, kDark);
  }
}

void PaintGridRows(FrameTarget target, GridOrigin origin, std::int32_t rowBegin,
                   std::int32_t rowEnd) {
  const std::int32_t width = target.width;
  const std::int32_t height = target.height;
  // Only the lines nearest the left and right edges can lie outside the inner zone.
  const std::int32_t leftLine = origin.column < 0 ? origin.column + kSpacing : 0;
  const std::int32_t rightLine = origin.column + (width - 1 - origin.column) / kSpacing * kSpacing;
  std::int32_t nextLineRow =
      origin.row + (rowBegin - origin.row + kSpacing - 1) / kSpacing * kSpacing;

  // Rows of the inner zone's horizontal lines are all alike, and so are the
  // middle rows away from them: the band's first of each kind is stored word
  // by word, the others are copies of it, which cost no more than a fill. The
  // trace is painted after the whole band, so the copies are clean.
  const std::uint32_t* innerLineRow = nullptr;
  const std::uint32_t* middleRow = nullptr;
  for (std::int32_t y = rowBegin; y < rowEnd; ++y) {
    std::uint32_t* row = FrameRow(target, y);
    if (y == nextLineRow) {  // a horizontal line covers the whole row
      nextLineRow += kSpacing;
      const Zone zone = ZoneOf(y, height);
      if (zone == kInnerZone && innerLineRow != nullptr) {
        CopyRow(row, innerLineRow, width);
        continue;
      }
      const ZoneColours colours = kZoneColours[zone];
      std::fill(row, row + kOuterDepth, kDark);
      std::fill(row + kOuterDepth, row + kEdgeDepth, colours.shoulder);
      std::fill(row + kEdgeDepth, row + width - kEdgeDepth, colours.middle);
      std::fill(row + width - kEdgeDepth, row + width - kOuterDepth, colours.shoulder);
      std::fill(row + width - kOuterDepth, row + width, kDark);
      if (zone == kInnerZone) innerLineRow = row;
      continue;
    }
    const Segment segment = SegmentAt(y, height);
    if (segment == Segment::Middle && middleRow != nullptr) {
      CopyRow(row, middleRow, width);
      continue;
    }
    std::fill_n(row, width, 0u);
    const std::uint32_t inner = VerticalColour(segment, kInnerZone);
    for (std::int32_t x = leftLine; x < width; x += kSpacing) row[x] = inner;
    if (leftLine < kEdgeDepth) row[leftLine] = VerticalColour(segment, ZoneOf(leftLine, width));
    if (rightLine > width - kEdgeDepth)
      row[rightLine] = VerticalColour(segment, ZoneOf(rightLine, width));
    if (segment == Segment::Middle) middleRow = row;
  }
}

}  // namespace vrem
