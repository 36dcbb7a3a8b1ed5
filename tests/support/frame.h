// A pixel buffer for tests: any pitch, guard words before and after that must
// stay untouched, the frame printed as characters, and the one comparison of
// two frames that every frame test uses.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "plugin/module.h"
#include "plugin/state.h"
#include "render/frame_target.h"

namespace test {

inline constexpr std::uint32_t kGuard = 0xDEADBEEF;
inline constexpr std::uint32_t kStale = 0xA5A5A5A5;  // what the buffer held before

// The pixels of any frame, read-only: a Frame, or an image a tool wrote.
struct FrameView {
  const std::uint32_t* row0;
  int width, height, pitch;
  std::uint32_t At(int x, int y) const { return row0[static_cast<std::ptrdiff_t>(y) * pitch + x]; }
};

class Frame {
 public:
  // pitch 0 means pitch = width. A negative pitch lays rows bottom-up.
  Frame(int width, int height, int pitch = 0);
  // Moved, never copied: a copy's row 0 would point into the original.
  Frame(Frame&&) = default;
  Frame& operator=(Frame&&) = default;

  std::uint32_t* Row0() { return row0_; }
  // The buffer as the target a drawn RenderFrame call would capture.
  vrem::FrameTarget Target() { return {row0_, width_, height_, pitch_}; }
  FrameView View() const { return {row0_, width_, height_, pitch_}; }
  int width() const { return width_; }
  int height() const { return height_; }
  int pitch() const { return pitch_; }
  std::uint32_t At(int x, int y) const { return View().At(x, y); }
  // Every word of the buffer, guards included, in memory order.
  const std::vector<std::uint32_t>& Words() const { return words_; }

  // The whole rectangle as text, one line per row (see Legend).
  std::string Text() const;
  // True when every word outside the rectangle still holds its old content.
  bool OutsideUntouched() const { return FirstTouchedOutside() < 0; }
  // The index in Words() of the first word outside the rectangle that was
  // written, or -1.
  std::ptrdiff_t FirstTouchedOutside() const;
  // Pixels of one colour, in row-major order.
  std::vector<std::pair<int, int>> PixelsOf(std::uint32_t colour) const;

 private:
  int width_, height_, pitch_;
  std::vector<std::uint32_t> words_;
  std::vector<bool> inside_;
  std::uint32_t* row0_;
};

// Makes the frame the target DrawLine draws into, as a drawn RenderFrame call
// does; MakeTarget also clears it to 0 first, as the call does.
inline void SetTarget(Frame& frame) { moduleState.target = frame.Target(); }

inline void MakeTarget(Frame& frame) {
  for (int y = 0; y < frame.height(); ++y)
    for (int x = 0; x < frame.width(); ++x) frame.Row0()[y * frame.pitch() + x] = 0;
  SetTarget(frame);
}

// '.' 0, '#' trace, 'a' 0x202020, 'b' 0x282828, 'c' 0x303030, 'd' 0x282020,
// '?' anything else.
char Legend(std::uint32_t colour);
// The frame as characters, one line per row.
std::string Picture(FrameView frame);

// Passes when both frames hold the same pixels. Otherwise fails with the first
// differing (x, y), the count of differing pixels, both frames as characters
// when they are small, and actual, expected and diff pictures (PPM, the
// differing pixels red in the diff) written beside the test binary.
testing::AssertionResult SameFrame(FrameView actual, FrameView expected);
// The same, and the actual buffer's words outside the rectangle untouched.
testing::AssertionResult SameFrame(const Frame& actual, const Frame& expected);

// An audio block whose every sample in both channels is `value`.
AudioBlock ConstantAudio(int value);

}  // namespace test
