// A reader's frames decoded on a thread of their own, ahead of their use, so
// that a source that stalls (a pipe, a network stream) holds up that thread
// and never the window.
#pragma once

#include <pthread.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <span>
#include <thread>

#include "host/audio.h"

namespace vrem::play {

// What a FileReader is to be opened with: true once a read that waits for
// input is to give up, which the ReadAhead going away asks.
bool ReadAheadStopping();

class ReadAhead : public host::StereoReader {
 public:
  // Decodes up to `aheadFrames` beyond those taken; `reader` outlives this.
  ReadAhead(host::StereoReader& reader, std::int64_t aheadFrames);
  ~ReadAhead() override;  // interrupts a read that waits for input
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  int SampleRate() const override { return sampleRate_; }
  // As any reader's: waits for the frames, fewer only at the end. An error of
  // the decoding thread is thrown here, once the frames before it are taken.
  std::size_t Read(std::span<float> stereo) override;
  // The frames that Read gives now without waiting, and whether that is all
  // there will be (the end, or an error that the next Read throws).
  std::int64_t ReadyFrames() const;
  bool Ended() const;

 private:
  void Decode();

  host::StereoReader& reader_;
  const int sampleRate_;
  const std::size_t aheadSamples_;
  mutable std::mutex lock_;
  std::condition_variable changed_;
  std::deque<float> stereo_;  // decoded, not yet taken
  bool ended_ = false;        // the reader has given all it has, or failed
  std::exception_ptr error_;
  bool stopping_ = false;  // under the lock, for the waits; ReadAheadStopping tells the reader
  std::thread thread_;
};

}  // namespace vrem::play
