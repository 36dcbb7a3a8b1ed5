// Where vrem-render's frames go: a folder of numbered PNGs, one contact sheet
// of evenly spaced frames, a GIF, or a video with its sound encoded here
// through libavformat and libavcodec.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "host/audio.h"
#include "host/image.h"

namespace vrem::render {

// A mistake on the command line (exit 2), as against a failure while rendering.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

enum class OutputKind { Frames, Sheet, Gif, Video };

struct OutputPlan {
  std::string path;    // "-": standard output
  std::string format;  // a video's container: mp4, mkv, ...
  OutputKind kind = OutputKind::Frames;
  int width = 0, height = 0;
  double rate = 0;          // frames per second
  std::int64_t frames = 0;  // frames that will be added (for a video, an estimate)
  double startSeconds = 0;  // the audio's time at frame 0
  int sheetFrames = 0, sheetColumns = 0;
  int crf = -1;        // -1: the encoder's default
  std::string preset;  // empty: the encoder's default
  bool chroma444 = false;
  double stallSeconds = 60;  // longest wait for the encoder or the output
  // The sound that videos carry: frames from firstAudioFrame on.
  host::AudioWindow* audio = nullptr;
  int sampleRate = 0;
  std::int64_t firstAudioFrame = 0;
};

// What the path asks for: "-" a video on standard output, a trailing '/' or
// an existing folder a folder of frames, else the extension. Sets `format` to
// a video's container. Throws UsageError for anything else, listing what can
// be written.
OutputKind KindOf(const std::string& path, std::string& format);

class FrameSink {
 public:
  virtual ~FrameSink() = default;
  // Called for every frame in order, index 0 to frames - 1.
  virtual void Add(std::int64_t index, const host::Image& frame) = 0;
  // Completes the output of `frames` frames and puts it in place; throws
  // std::runtime_error if it cannot. Without it, nothing is left behind.
  virtual void Finish(std::int64_t frames) = 0;
};

// Checks at once that the output can be written (its folder, its size, its
// encoder), so that a bad output fails before any rendering. Throws
// std::runtime_error with a message for the user.
std::unique_ptr<FrameSink> OpenOutput(const OutputPlan& plan);

// The encoders of each kind, in video.cpp and gif.cpp.
std::unique_ptr<FrameSink> OpenVideo(const OutputPlan& plan);
std::unique_ptr<FrameSink> OpenGif(const OutputPlan& plan);

// The extensions (and --format names) of video containers.
bool IsVideoFormat(const std::string& name);
std::string VideoFormatNames();

}  // namespace vrem::render
