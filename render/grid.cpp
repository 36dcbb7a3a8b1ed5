// The background grid: one-pixel lines 15 pixels apart, darker near the
// frame's edges, swaying in a slow loop while the drift switch is on.
#include <algorithm>
#include <cmath>
#include <optional>

#include "plugin/state.h"
#include "render/fpu.h"
#include "render/grid_geometry.h"
#include "render/render.h"
#include "render/rows.h"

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
  return kBackground;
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

// The first vertical line at or after column 0.
constexpr std::int32_t LeftLine(std::int32_t originColumn) {
  return originColumn < 0 ? originColumn + kSpacing : 0;
}

// The vertical lines' colours on a vertical-only row. Only the lines nearest
// the left and right edges can lie outside the inner zone.
void PlaceVerticalLines(std::uint32_t* row, std::int32_t width, std::int32_t originColumn,
                        Segment segment) {
  const std::int32_t leftLine = LeftLine(originColumn);
  const std::int32_t rightLine = originColumn + (width - 1 - originColumn) / kSpacing * kSpacing;
  const std::uint32_t inner = VerticalColour(segment, kInnerZone);
  for (std::int32_t x = leftLine; x < width; x += kSpacing) row[x] = inner;
  if (leftLine < kEdgeDepth) row[leftLine] = VerticalColour(segment, ZoneOf(leftLine, width));
  if (rightLine > width - kEdgeDepth)
    row[rightLine] = VerticalColour(segment, ZoneOf(rightLine, width));
}

// A vertical-only row: the background but for the vertical lines' colours
// on this row.
void PaintVerticalRow(std::uint32_t* row, std::int32_t width, std::int32_t originColumn,
                      Segment segment) {
  FillRow(row, kBackground, width);
  PlaceVerticalLines(row, width, originColumn, segment);
}

// A horizontal line's row: the line covers all of it, drawn after the
// vertical lines.
void PaintLineRow(std::uint32_t* row, std::int32_t width, Zone zone) {
  const ZoneColours colours = kZoneColours[zone];
  FillRow(row + kEdgeDepth, colours.middle, width - 2 * kEdgeDepth);
  for (std::int32_t x = 0; x < kOuterDepth; ++x) {
    row[x] = kDark;
    row[kOuterDepth + x] = colours.shoulder;
    row[width - kEdgeDepth + x] = colours.shoulder;
    row[width - kOuterDepth + x] = kDark;
  }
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

GridRow GridRowOf(std::int32_t height, bool lineRow, std::int32_t y) {
  if (lineRow) {
    constexpr GridRow kLineRows[] = {GridRow::kOuterLine, GridRow::kEdgeLine, GridRow::kInnerLine};
    return kLineRows[ZoneOf(y, height)];
  }
  switch (SegmentAt(y, height)) {
    case Segment::TopEnd:
      return GridRow::kTopEnd;
    case Segment::Shoulder:
      return GridRow::kShoulder;
    case Segment::Middle:
      return GridRow::kMiddle;
    case Segment::BottomEnd:
      return GridRow::kBottomEnd;
  }
  return GridRow::kMiddle;
}

namespace {

// The segment of the vertical lines that a vertical-only kind of row crosses.
constexpr Segment SegmentOf(GridRow kind) {
  switch (kind) {
    case GridRow::kTopEnd:
      return Segment::TopEnd;
    case GridRow::kShoulder:
      return Segment::Shoulder;
    case GridRow::kBottomEnd:
      return Segment::BottomEnd;
    default:
      return Segment::Middle;
  }
}

// The colour zone of a kind of row that a horizontal line covers, if it is one.
constexpr std::optional<Zone> LineZoneOf(GridRow kind) {
  switch (kind) {
    case GridRow::kInnerLine:
      return kInnerZone;
    case GridRow::kEdgeLine:
      return kEdgeZone;
    case GridRow::kOuterLine:
      return kOuterZone;
    default:
      return std::nullopt;
  }
}

}  // namespace

void PaintGridRowOfKind(std::uint32_t* row, std::int32_t width, GridOrigin origin, GridRow kind) {
  if (const auto zone = LineZoneOf(kind)) return PaintLineRow(row, width, *zone);
  PaintVerticalRow(row, width, origin.column, SegmentOf(kind));
}

void MoveGridColumns(std::uint32_t* row, std::int32_t width, std::int32_t fromColumn,
                     GridOrigin origin, GridRow kind) {
  if (LineZoneOf(kind)) return;  // a horizontal line's row holds no vertical line
  for (std::int32_t x = LeftLine(fromColumn); x < width; x += kSpacing) row[x] = kBackground;
  PlaceVerticalLines(row, width, origin.column, SegmentOf(kind));
}

}  // namespace vrem
