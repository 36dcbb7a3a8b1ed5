#include "host/audio.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <stdexcept>

namespace vrem::host {

std::int64_t Audio::FrameAt(double seconds) const { return std::llround(seconds * sampleRate); }

Audio DecodeAudioFile(const std::string& path) {
  SF_INFO info{};
  std::unique_ptr<SNDFILE, decltype(&sf_close)> file(sf_open(path.c_str(), SFM_READ, &info),
                                                     sf_close);
  if (!file) throw std::runtime_error("cannot read '" + path + "': " + sf_strerror(nullptr));
  if (info.channels < 1) throw std::runtime_error("'" + path + "' holds no audio channel");

  Audio audio;
  audio.sampleRate = info.samplerate;
  const auto channels = static_cast<std::size_t>(info.channels);
  std::vector<float> chunk(4096 * channels);
  for (;;) {
    const sf_count_t frames = sf_readf_float(file.get(), chunk.data(), 4096);
    if (frames <= 0) break;
    for (std::size_t f = 0; f < static_cast<std::size_t>(frames); ++f) {
      const float* frame = &chunk[f * channels];
      audio.stereo.push_back(frame[0]);
      audio.stereo.push_back(channels > 1 ? frame[1] : frame[0]);
    }
  }
  if (sf_error(file.get()) != SF_ERR_NO_ERROR)
    throw std::runtime_error("cannot decode '" + path + "': " + sf_strerror(file.get()));
  return audio;
}

void WriteWavFile(const std::string& path, const Audio& audio, std::int64_t firstFrame,
                  std::int64_t frames) {
  SF_INFO info{};
  info.samplerate = audio.sampleRate;
  info.channels = 2;
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  std::unique_ptr<SNDFILE, decltype(&sf_close)> file(sf_open(path.c_str(), SFM_WRITE, &info),
                                                     sf_close);
  if (!file) throw std::runtime_error("cannot write '" + path + "': " + sf_strerror(nullptr));
  std::vector<float> stretch(static_cast<std::size_t>(2 * frames), 0.0f);
  const std::int64_t from = std::clamp<std::int64_t>(firstFrame, 0, audio.Frames());
  const std::int64_t to = std::clamp<std::int64_t>(firstFrame + frames, 0, audio.Frames());
  std::copy(audio.stereo.begin() + 2 * from, audio.stereo.begin() + 2 * to,
            stretch.begin() + 2 * (from - firstFrame));
  if (sf_writef_float(file.get(), stretch.data(), frames) != frames)
    throw std::runtime_error("cannot write '" + path + "': " + sf_strerror(file.get()));
}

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

AudioBlock BlockAt(const Audio& audio, std::int64_t firstFrame) {
  AudioBlock block{};
  for (std::int64_t k = 0; k < kSamplesPerChannel; ++k) {
    const std::int64_t frame = firstFrame + k;
    if (frame < 0 || frame >= audio.Frames()) continue;
    const auto index = static_cast<std::size_t>(2 * frame);
    block.waveform[0][k] = ToSample8(audio.stereo[index]);
    block.waveform[1][k] = ToSample8(audio.stereo[index + 1]);
  }
  return block;
}

}  // namespace vrem::host
