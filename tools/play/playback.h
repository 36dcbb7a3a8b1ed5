// Audio played through the sound device: a file decoded as it plays, or the
// demo signal held in memory.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <vector>

#include "host/audio.h"
#include "tools/play/read_ahead.h"
#include "tools/play/source.h"

namespace vrem::play {

// Plays a reader's frames from its first on, decoding them on a thread of
// their own up to a second ahead, queueing a fifth of a second ahead of the
// device, and keeping only what is queued and the block of the frame heard
// now. Where the reader stalls (a pipe, a network stream), the picture holds
// until frames come again, and so does the clock without a device. Without a
// sound device, none at the start or one lost part way (its sound server
// stopped or restarted), the frames go on by the clock, silently, and a
// device is tried once a second, playing from where the clock is. A decoding
// error is thrown from Block().
class Playback : public Source {
 public:
  explicit Playback(host::StereoReader& reader);  // `reader` outlives the playback
  ~Playback() override;
  Playback(const Playback&) = delete;
  Playback& operator=(const Playback&) = delete;

  AudioBlock Block() override;
  void SetPaused(bool paused) override;
  bool Finished() const override;

 private:
  bool OpenDevice();
  Uint64 StalledMs();
  void KeepDevice();
  void TopUp();
  std::int64_t ReadableEnd() const;
  Uint64 MsAt(std::int64_t frame) const;
  std::int64_t Heard() const;
  std::int64_t Waiting() const;

  ReadAhead ahead_;
  host::AudioWindow window_;
  std::int64_t shown_ = 0;  // the frame of the block shown last
  AudioBlock shownBlock_{};
  int sampleRate_;
  std::vector<float> chunk_;  // frames on their way into the queue
  SDL_AudioDeviceID device_ = 0;
  std::int64_t deviceFrames_ = 0;
  std::int64_t queued_ = 0;
  std::int64_t heardFrom_ = 0;   // where the device took over from the clock
  bool played_ = false;          // a device has played, and went
  Uint64 lastTry_ = 0;           // without a device, one is tried once a second
  bool stallsSilently_ = false;  // the device's driver never says that it has gone
  std::int64_t taken_ = 0;       // the frames the device had taken at takenAt_
  Uint64 takenAt_ = 0;
  bool allQueued_ = false;  // the reader has nothing more to queue
  bool ended_ = false;      // the last block lay past the end of the audio
  // The silent clock: milliseconds shown before the last resume, and when that was.
  Uint64 shownMs_ = 0, resumedAt_ = 0;
  bool paused_ = false;
};

}  // namespace vrem::play
