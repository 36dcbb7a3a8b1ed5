// Audio of any channel layout mixed down to the stereo that the plug-in and
// the soundtrack get: the same matrix for files and for live capture.
#pragma once

#include <array>
#include <span>
#include <vector>

namespace vrem::host {

// The speaker positions the mixdown tells apart; any other channel is left out.
enum class Speaker {
  FrontLeft,
  FrontRight,
  FrontCentre,
  LowFrequency,
  FrontLeftOfCentre,
  FrontRightOfCentre,
  BackLeft,
  BackRight,
  BackCentre,
  SideLeft,
  SideRight,
  Other,
};

// The standard stereo downmix: front channels as they are, the centre and the
// surrounds folded into their side at -3 dB, a back centre into both at -6 dB,
// the low-frequency channel left out. When a side's gains add up to more than
// 1, both sides are scaled by the same factor so that no full-scale input can
// clip. A single channel, wherever it sits, goes to both sides at full level;
// of channels none of which is a known speaker, the first two are left and
// right.
class StereoMix {
 public:
  explicit StereoMix(std::span<const Speaker> layout);

  int Channels() const { return static_cast<int>(gains_.size()); }
  // Interleaved frames of Channels() channels in, interleaved stereo out:
  // `stereo` holds 2 samples for each frame of `interleaved`.
  void Mix(std::span<const float> interleaved, std::span<float> stereo) const;

 private:
  std::vector<std::array<float, 2>> gains_;  // left and right gain of each channel
};

}  // namespace vrem::host
