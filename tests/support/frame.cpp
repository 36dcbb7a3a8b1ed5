#include "tests/frame.h"

#include <cstdlib>

#include "render/render.h"

namespace test {

namespace {
constexpr int kGuardWords = 64;
}

Frame::Frame(int width, int height, int pitch)
    : width_(width), height_(height), pitch_(pitch == 0 ? width : pitch) {
  const int rows = height > 0 ? height : 0;
  const int span = std::abs(pitch_) * (rows > 0 ? rows - 1 : 0) + (width > 0 ? width : 0);
  words_.assign(static_cast<std::size_t>(span + 2 * kGuardWords), kGuard);
  inside_.assign(words_.size(), false);
  // With a negative pitch row 0 is the highest row in memory.
  const int row0Index = kGuardWords + (pitch_ < 0 ? -pitch_ * (rows > 0 ? rows - 1 : 0) : 0);
  row0_ = words_.data() + row0Index;
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < width; ++x) {
      const std::size_t index = static_cast<std::size_t>(row0Index + y * pitch_ + x);
      words_[index] = kStale;
      inside_[index] = true;
    }
}

std::uint32_t Frame::At(int x, int y) const { return row0_[y * pitch_ + x]; }

char Legend(std::uint32_t colour) {
  switch (colour) {
    case 0:
      return '.';
    case vrem::kTraceColour:
      return '#';
    case 0x202020:
      return 'a';
    case 0x282828:
      return 'b';
    case 0x303030:
      return 'c';
    case 0x282020:
      return 'd';
    default:
      return '?';
  }
}

std::string Frame::Text() const {
  std::string text;
  for (int y = 0; y < height_; ++y) {
    for (int x = 0; x < width_; ++x) text += Legend(At(x, y));
    text += '\n';
  }
  return text;
}

bool Frame::OutsideUntouched() const {
  for (std::size_t i = 0; i < words_.size(); ++i)
    if (!inside_[i] && words_[i] != kGuard) return false;
  return true;
}

std::vector<std::pair<int, int>> Frame::PixelsOf(std::uint32_t colour) const {
  std::vector<std::pair<int, int>> found;
  for (int y = 0; y < height_; ++y)
    for (int x = 0; x < width_; ++x)
      if (At(x, y) == colour) found.emplace_back(x, y);
  return found;
}

AudioBlock ConstantAudio(int value) {
  AudioBlock block{};
  for (auto& channel : block.waveform)
    for (auto& sample : channel) sample = static_cast<std::int8_t>(value);
  return block;
}

}  // namespace test
