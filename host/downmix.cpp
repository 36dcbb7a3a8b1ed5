/*
 * Works in two stages: the constructor reduces a speaker layout to one left/right gain pair per
 * channel, and Mix then forms each output frame as a weighted sum of the input channels. The
 * layout's order must therefore match the order of the interleaved samples.
 */
#include "host/downmix.h"

#include <algorithm>
#include <cstddef>
#include <numbers>

namespace vrem::host {

namespace {

// About 0.707 in amplitude, which is half the power: a centre sent to both sides keeps its total
// power.
constexpr float kMinus3dB = static_cast<float>(std::numbers::sqrt2 / 2);

std::array<float, 2> Gains(Speaker speaker) {
  switch (speaker) {
    case Speaker::FrontLeft:
    case Speaker::FrontLeftOfCentre:
      return {1, 0};
    case Speaker::FrontRight:
    case Speaker::FrontRightOfCentre:
      return {0, 1};
    case Speaker::FrontCentre:
      return {kMinus3dB, kMinus3dB};
    case Speaker::BackLeft:
    case Speaker::SideLeft:
      return {kMinus3dB, 0};
    case Speaker::BackRight:
    case Speaker::SideRight:
      return {0, kMinus3dB};
    case Speaker::BackCentre:
      return {0.5f, 0.5f};
    case Speaker::LowFrequency:
    case Speaker::Other:
      break;
  }
  return {0, 0};
}

}  // namespace

StereoMix::StereoMix(std::span<const Speaker> layout) {
  // Returns before the gain table, which would play a lone centre at 0.707 and silence a lone
  // low-frequency channel.
  if (layout.size() == 1) {
    gains_.push_back({1, 1});
    return;
  }
  // Channels of which none is a speaker the mix knows (a multitrack
  // recorder's, an interface's auxiliary ones): the first two as left and right.
  const bool known = std::any_of(layout.begin(), layout.end(),
                                 [](Speaker speaker) { return speaker != Speaker::Other; });
  std::array<float, 2> sums{};
  for (std::size_t c = 0; c < layout.size(); ++c) {
    const Speaker speaker = known || c >= 2 ? layout[c]
                            : c == 0        ? Speaker::FrontLeft
                                            : Speaker::FrontRight;
    gains_.push_back(Gains(speaker));
    sums[0] += gains_.back()[0];
    sums[1] += gains_.back()[1];
  }
  // For left, right, centre, low-frequency and two side channels each side sums to 1 + 0.707 +
  // 0.707 = 2.414, so a front channel ends at 0.414. The floor of 1 prevents amplification and
  // division by zero.
  const float scale = std::max({1.0f, sums[0], sums[1]});
  for (auto& gain : gains_) {
    gain[0] /= scale;
    gain[1] /= scale;
  }
}

void StereoMix::Mix(std::span<const float> interleaved, std::span<float> stereo) const {
  const std::size_t channels = gains_.size();
  // The output's size sets the frame count, so it must be even.
  for (std::size_t frame = 0; 2 * frame < stereo.size(); ++frame) {
    float left = 0, right = 0;
    for (std::size_t c = 0; c < channels; ++c) {
      const float sample = interleaved[frame * channels + c];
      left += gains_[c][0] * sample;
      right += gains_[c][1] * sample;
    }
    stereo[2 * frame] = left;
    stereo[2 * frame + 1] = right;
  }
}

}  // namespace vrem::host
