// The background grid's geometry and colours, named once for every painter of
// it: the literal one through DrawLine, the row pass, and the tests'
// reference.
//
// A line's position p (its column, or its row) puts it in a colour zone of
// the frame's extent D along that axis: the outer zone when p < kOuterDepth
// or p > D - kOuterDepth, else the edge zone when p < kEdgeDepth or
// p > D - kEdgeDepth, else the inner zone. Along its length L a line is cut at
// the same depths from either end: end segments [0, kOuterDepth) and
// [L - kOuterDepth, L), shoulders up to kEdgeDepth from each end, and the
// middle [kEdgeDepth, L - kEdgeDepth).
#pragma once

#include <cstdint>

#include "render/pixel.h"

namespace vrem::grid {

inline constexpr std::int32_t kSpacing = 15;             // pixels from one line to the next
inline constexpr std::int32_t kDriftUnitsPerPixel = 10;  // the drift offsets count tenths
inline constexpr std::int32_t kOuterDepth = 4;
inline constexpr std::int32_t kEdgeDepth = 8;

// From this length on a line's segments do not overlap (the middle one is
// empty at exactly this length), so every pixel has one segment's colour.
inline constexpr std::int32_t kSeparateSegmentsLength = 2 * kEdgeDepth;

// End segments; all of an outer-zone line.
inline constexpr std::uint32_t kDark = PixelWord(0x202020);
// Shoulders; the middle of an edge-zone line.
inline constexpr std::uint32_t kMid = PixelWord(0x282828);
// The middle of an inner-zone line.
inline constexpr std::uint32_t kLight = PixelWord(0x303030);
// A faint tint only vertical lines have.
inline constexpr std::uint32_t kBottomEnd = PixelWord(0x282020);

}  // namespace vrem::grid
