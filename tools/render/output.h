// Where vrem-render's frames go: a folder of numbered PNGs, one contact sheet
// of evenly spaced frames, or a video encoded by ffmpeg.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "host/audio.h"
#include "host/image.h"

namespace vrem::render {

struct OutputPlan {
  std::string path;  // *.png: contact sheet; *.mp4, *.webm, *.gif: video; else a folder
  int width = 0, height = 0;
  double rate = 0;          // frames per second of the video
  std::int64_t frames = 0;  // frames that will be added
  int sheetFrames = 0, sheetColumns = 0;
  // The sound of the rendered stretch, which .mp4 and .webm videos carry.
  const host::Audio* audio = nullptr;
  std::int64_t firstAudioFrame = 0;
};

class FrameSink {
 public:
  virtual ~FrameSink() = default;
  // Called for every frame in order, index 0 to frames - 1.
  virtual void Add(std::int64_t index, const host::Image& frame) = 0;
  // Completes the output; throws std::runtime_error if it cannot.
  virtual void Finish() = 0;
};

// Checks at once that the output can be written, so that a bad path fails
// before any rendering. Throws std::runtime_error with a message for the user.
std::unique_ptr<FrameSink> OpenOutput(const OutputPlan& plan);

}  // namespace vrem::render
