// Decoded audio as a host holds it, and the AudioBlock that a frame gets from
// it. Audio is kept as interleaved stereo floats at full scale -1..1: enough to
// play it back, and the one form from which every block is cut.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "plugin/module.h"

namespace vrem::host {

struct Audio {
  int sampleRate = 44100;
  std::vector<float> stereo;  // left, right, left, right, ...

  std::int64_t Frames() const { return static_cast<std::int64_t>(stereo.size() / 2); }
  double Seconds() const { return static_cast<double>(Frames()) / sampleRate; }
  // The frame that plays `seconds` after the start, rounded to the nearest.
  std::int64_t FrameAt(double seconds) const;
};

// Decodes anything libsndfile reads (WAV, FLAC, Ogg Vorbis, Opus, MP3). Mono
// is doubled into both channels; of more than two channels the first two (front
// left and right in every layout libsndfile reads) are kept. Throws
// std::runtime_error with a message for the user when the file cannot be read.
Audio DecodeAudioFile(const std::string& path);

// Writes `frames` frames from `firstFrame` on as a 32-bit float WAV, silence
// where they lie beyond the audio. Throws std::runtime_error on failure.
void WriteWavFile(const std::string& path, const Audio& audio, std::int64_t firstFrame,
                  std::int64_t frames);

// A few seconds that show every feature of the picture: silence, a loud beat,
// a sweep and a chord.
Audio DemoSignal();

// One sample in the plug-in's signed 8-bit range: floor(value x 128), clamped.
// For 16-bit PCM, which decodes to s / 32768 exactly, this is the high byte of s.
// Inline, for hosts that link nothing else of this file (the browser's glue).
inline std::int8_t ToSample8(float value) {
  if (std::isnan(value)) return 0;  // a float file may hold NaN; the cast below may not
  return static_cast<std::int8_t>(std::clamp(std::floor(value * 128.0f), -128.0f, 127.0f));
}

// The 512 samples per channel that start at `firstFrame`; silence beyond
// either end of the audio.
AudioBlock BlockAt(const Audio& audio, std::int64_t firstFrame);

}  // namespace vrem::host
