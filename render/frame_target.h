// The destination of one drawn frame, and the one place a pixel's address is
// formed. Pixel (x, y) is FrameRow(target, y)[x]; rows may lie bottom-up
// (negative pitch) or with words between them (pitch above width).
#pragma once

#include <cstddef>
#include <cstdint>

namespace vrem {

struct FrameTarget {
  std::uint32_t* pixels = nullptr;  // column 0 of row 0
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t pitch = 0;  // words from one row to the next
};

// The first word of row y, for 0 <= y < height. At pointer width, so that a
// far row of a large frame is reached without a 32-bit overflow, and so that
// a loop may step y at pointer width with no sign extension per row.
inline std::uint32_t* FrameRow(const FrameTarget& target, std::ptrdiff_t y) {
  return target.pixels + y * target.pitch;
}

}  // namespace vrem
