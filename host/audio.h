// Audio as a host hands it to the plug-in: decoded in a stream, mixed down to
// interleaved stereo floats at full scale -1..1, and cut into the AudioBlock
// of each frame's moment.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "plugin/module.h"

namespace vrem::host {

// Audio held whole in memory: the demo signal.
struct Audio {
  int sampleRate = 44100;
  std::vector<float> stereo;  // left, right, left, right, ...

  std::int64_t Frames() const { return static_cast<std::int64_t>(stereo.size() / 2); }
  double Seconds() const { return static_cast<double>(Frames()) / sampleRate; }
  // The frame that plays `seconds` after the start, rounded to the nearest.
  std::int64_t FrameAt(double seconds) const;
};

// Stereo frames read in order from some position on.
class StereoReader {
 public:
  virtual ~StereoReader() = default;
  virtual int SampleRate() const = 0;
  // Fills `stereo` with up to stereo.size() / 2 frames; fewer only at the end.
  virtual std::size_t Read(std::span<float> stereo) = 0;
};

// Reads an Audio held in memory, from `firstFrame` on.
class MemoryReader : public StereoReader {
 public:
  MemoryReader(const Audio& audio, std::int64_t firstFrame);
  int SampleRate() const override { return audio_.sampleRate; }
  std::size_t Read(std::span<float> stereo) override;

 private:
  const Audio& audio_;
  std::int64_t next_;
};

// libav's own words for one of its error codes.
std::string AvError(int code);

// Decodes any audio that libavformat reads (WAV, FLAC, Ogg Vorbis, Opus, MP3,
// AAC, the sound of a video, ...), "-" meaning standard input. Mono goes to
// both sides; more than two channels are mixed down by StereoMix. Memory stays
// the same however long the file is. Every failure throws std::runtime_error
// with one line for the user that names the file, and for a decoding error
// the position in the audio (m:ss.sss).
class FileReader : public StereoReader {
 public:
  // Starts at the frame nearest `startSeconds`, seeking where the file allows
  // it and reading up to it where not. While `interrupted` returns true, a
  // read that waits for input (a pipe) gives up with an error.
  explicit FileReader(const std::string& path, double startSeconds = 0,
                      bool (*interrupted)() = nullptr);
  ~FileReader() override;
  int SampleRate() const override;
  std::size_t Read(std::span<float> stereo) override;
  // The file's length in seconds as its container states it; 0 if unknown.
  double StatedSeconds() const;

 private:
  struct Decoder;
  std::unique_ptr<Decoder> decoder_;
};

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

// The AudioBlock of 512 interleaved stereo frames, each sample by ToSample8.
inline AudioBlock BlockOf(std::span<const float, 2 * kSamplesPerChannel> stereo) {
  AudioBlock block{};
  for (std::size_t k = 0; k < kSamplesPerChannel; ++k) {
    block.waveform[0][k] = ToSample8(stereo[2 * k]);
    block.waveform[1][k] = ToSample8(stereo[2 * k + 1]);
  }
  return block;
}

// A sliding stretch of a reader's frames, numbered from `firstFrame` (the
// reader's first frame) on: what frames and soundtrack ask for is read as
// needed and kept until forgotten, so memory holds only the stretch in use.
class AudioWindow {
 public:
  static constexpr std::int64_t kReadFrames = 4096;  // asked of the reader at a time

  AudioWindow(StereoReader& reader, std::int64_t firstFrame);
  // The 512 samples per channel from `frame` on; silence beyond the end.
  AudioBlock BlockAt(std::int64_t frame);
  // Copies out.size() / 2 frames from `frame` on; silence beyond the end.
  void Copy(std::int64_t frame, std::span<float> out);
  // Frames before `frame` will not be asked for again.
  void Forget(std::int64_t frame);
  // True once the reader has no more frames at or after `frame`.
  bool EndsBefore(std::int64_t frame);
  std::int64_t FramesRead() const { return origin_ + Held() - first_; }

 private:
  void ReadUpTo(std::int64_t end);
  std::int64_t Held() const { return static_cast<std::int64_t>(stereo_.size() / 2); }

  StereoReader& reader_;
  std::int64_t first_;   // the reader's first frame
  std::int64_t origin_;  // the frame at stereo_[0]
  std::vector<float> stereo_;
  bool ended_ = false;
};

}  // namespace vrem::host
