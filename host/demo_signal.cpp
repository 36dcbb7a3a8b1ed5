// The demo signal alone, with nothing of the decoders: the browser's glue
// builds it too.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "host/audio.h"

namespace vrem::host {

namespace {

constexpr double kTwoPi = 2 * std::numbers::pi;

// A bass drum: a sine whose pitch falls from 150 to 50 Hz as it decays.
double Kick(double t) {
  const double phase = kTwoPi * (50 * t + 100 * (1 - std::exp(-t * 30)) / 30);
  return std::min(1.0, 1.6 * std::exp(-t * 6)) * std::sin(phase);
}

// Fades each section in and out over 10 ms, so that the cuts do not click.
double Fade(double t, double length) {
  return std::clamp(std::min(t, length - t) / 0.01, 0.0, 1.0);
}

}  // namespace

Audio DemoSignal() {
  constexpr double kSilenceEnd = 1.0, kBeatEnd = 3.0, kSweepEnd = 5.5, kChordEnd = 8.0;
  Audio audio;
  const auto frames = static_cast<std::size_t>(kChordEnd * audio.sampleRate);
  audio.stereo.resize(2 * frames);
  for (std::size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / audio.sampleRate;
    if (t < kSilenceEnd) continue;  // the buffer starts silent
    double left, right;
    if (t < kBeatEnd) {
      left = right = Kick(std::fmod(t - kSilenceEnd, 0.5));  // 120 beats a minute
    } else if (t < kSweepEnd) {
      // Exponential sweep, 40 Hz to 4 kHz: the phase is the integral of the frequency.
      const double length = kSweepEnd - kBeatEnd, s = t - kBeatEnd, k = std::log(100.0) / length;
      left = right = 0.7 * Fade(s, length) * std::sin(kTwoPi * 40 * (std::exp(k * s) - 1) / k);
    } else {
      // A major triad on the left, its root an octave down on the right.
      const double s = t - kSweepEnd, fade = Fade(s, kChordEnd - kSweepEnd);
      left = fade * 0.3 *
             (std::sin(kTwoPi * 220 * s) + std::sin(kTwoPi * 277.18 * s) +
              std::sin(kTwoPi * 329.63 * s));
      right = fade * 0.6 * std::sin(kTwoPi * 110 * s);
    }
    audio.stereo[2 * i] = static_cast<float>(left);
    audio.stereo[2 * i + 1] = static_cast<float>(right);
  }
  return audio;
}

}  // namespace vrem::host
