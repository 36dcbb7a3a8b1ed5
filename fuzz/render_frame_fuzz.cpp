// RenderFrame against the literal rules on any audio: frames from 16 to 1100
// columns and rows (tall enough for steep segments hundreds of rows long,
// wide enough for segments several columns wide), rows top-down, bottom-up or
// with words between them, the grid still or drifting from any state. Every
// word of the buffer, guards included, must match.
//
// Input: width and height (2 bytes each, little-endian), pitch kind, padding,
// whether the grid drifts, the frame counter and the two drift offsets (2
// bytes each), then the two channels' samples, silence where the input ends.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "plugin/state.h"
#include "tests/support/fake_platform.h"
#include "tests/support/frame.h"
#include "tests/support/reference.h"

namespace {

constexpr std::size_t kHeader = 13;

std::int32_t Word(const std::uint8_t* bytes) { return bytes[0] | bytes[1] << 8; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < kHeader) return 0;
  const std::int32_t width = 16 + Word(data) % 1085;
  const std::int32_t height = 16 + Word(data + 2) % 1085;
  const std::int32_t padded = width + data[5] % 8;
  const std::int32_t pitch = data[4] % 3 == 0 ? width : data[4] % 3 == 1 ? padded : -padded;
  const bool moving = data[6] % 2 == 1;
  reference::Drift drift{Word(data + 7) - 32768, Word(data + 9), Word(data + 11)};

  AudioBlock audio{};
  const std::size_t samples = std::min(size - kHeader, sizeof audio.waveform);
  std::copy_n(data + kHeader, samples, &audio.waveform[0][0]);

  fake::ResetAll();
  moduleState.frameCounter = drift.frameCounter;
  moduleState.gridOffsetX = drift.gridOffsetX;
  moduleState.gridOffsetY = drift.gridOffsetY;
  moduleState.movingBackground = moving ? 1 : 0;
  test::Frame actual(width, height, pitch);
  test::Frame expected(width, height, pitch);
  if (RenderFrame(actual.Row0(), width, height, pitch, &audio) != 1) std::abort();
  reference::RenderFrame(expected.Target(), drift, moving, audio);
  if (actual.Words() != expected.Words()) std::abort();
  return 0;
}
