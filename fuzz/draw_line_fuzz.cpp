// DrawLine against the per-point rule: lines anywhere in -32768..32767, far
// outside the frame, steep and shallow, both directions, on frames of any
// pitch. Every word of the buffer, guards included, must match.
//
// Input: width (2 bytes), height, pitch kind, padding, then lines of four
// 16-bit little-endian coordinates x0, y0, x1, y1.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "plugin/state.h"
#include "render/render.h"
#include "tests/support/frame.h"
#include "tests/support/reference.h"

namespace {

std::int32_t Coordinate(const std::uint8_t* bytes) {
  return static_cast<std::int16_t>(bytes[0] | bytes[1] << 8);
}

bool FitsFixedPoint(std::int32_t difference) { return difference >= -32768 && difference <= 32767; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 5) return 0;
  const std::int32_t width = (data[0] | data[1] << 8) % 1200;
  const std::int32_t height = data[2] % 64;
  const std::int32_t padded = width + data[4] % 8;
  const std::int32_t pitch = data[3] % 3 == 0   ? (width > 0 ? width : 1)
                             : data[3] % 3 == 1 ? (padded > 0 ? padded : 1)
                                                : -(padded > 0 ? padded : 1);
  test::Frame actual(width, height, pitch);
  test::Frame expected(width, height, pitch);
  test::SetTarget(actual);
  const vrem::FrameTarget target = expected.Target();

  std::uint32_t colour = 1;
  for (std::size_t at = 5; at + 8 <= size; at += 8, ++colour) {
    const std::int32_t x0 = Coordinate(data + at), y0 = Coordinate(data + at + 2);
    const std::int32_t x1 = Coordinate(data + at + 4), y1 = Coordinate(data + at + 6);
    vrem::DrawLine(x0, y0, x1, y1, colour);
    // Outside the 16.16 range DrawLine refuses the line and draws nothing.
    if (FitsFixedPoint(x1 - x0) && FitsFixedPoint(y1 - y0))
      reference::DrawLine(target, x0, y0, x1, y1, colour);
    if (actual.Words() != expected.Words()) std::abort();
  }
  return 0;
}
