/*
 * Decodes a reader's frames on a second thread into a bounded queue, from which the caller takes
 * them in order. Decode fills the queue and Read drains it, both under lock_, and changed_ wakes
 * each side when the other has moved on. Destruction sets both stop flags, then signals the thread
 * until it ends.
 */
#include "tools/play/read_ahead.h"

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <vector>

namespace vrem::play {

namespace {

std::atomic<bool> stopping{false};

// A signal whose handler does nothing, sent to the decoding thread so that a
// read waiting for input returns and asks ReadAheadStopping.
constexpr int kWake = SIGUSR1;

void InstallWake() {
  struct sigaction action {};
  action.sa_handler = [](int) {};
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: the read returns EINTR
  sigaction(kWake, &action, nullptr);
}

}  // namespace

bool ReadAheadStopping() { return stopping.load(); }

ReadAhead::ReadAhead(host::StereoReader& reader, std::int64_t aheadFrames)
    : reader_(reader),
      sampleRate_(reader.SampleRate()),
      aheadSamples_(2 * static_cast<std::size_t>(std::max<std::int64_t>(aheadFrames, 1))) {
  // SIGUSR1 ends the process by default, so the handler must be in place before any kWake is sent.
  InstallWake();
  // An earlier ReadAhead leaves this true; cleared before the new thread can ask.
  stopping = false;
  thread_ = std::thread([this] { Decode(); });
}

ReadAhead::~ReadAhead() {
  {
    const std::lock_guard guard(lock_);
    stopping_ = true;
  }
  stopping = true;
  changed_.notify_all();
  // Until it has ended: a signal sent just before it entered a read is lost.
  for (std::unique_lock guard(lock_); !ended_;) {
    pthread_kill(thread_.native_handle(), kWake);
    changed_.wait_for(guard, std::chrono::milliseconds(10));
  }
  thread_.join();
}

void ReadAhead::Decode() {
  std::vector<float> chunk(2 * static_cast<std::size_t>(host::AudioWindow::kReadFrames));
  for (;;) {
    {
      std::unique_lock guard(lock_);
      // Room is checked before a whole chunk is read, so the queue can pass aheadSamples_ by
      // nearly a chunk.
      changed_.wait(guard, [&] { return stopping_ || stereo_.size() < aheadSamples_; });
      if (stopping_) break;
    }
    std::size_t frames = 0;
    std::exception_ptr error;
    try {
      // Called without lock_, so a stalled reader does not hold up ReadyFrames or a Read of queued
      // frames.
      frames = reader_.Read(chunk);
    } catch (...) {
      error = std::current_exception();
    }
    const std::lock_guard guard(lock_);
    stereo_.insert(stereo_.end(), chunk.begin(), chunk.begin() + 2 * frames);
    if (error || frames < chunk.size() / 2) {
      // While stopping, an error may just be the interrupted read, so it is dropped.
      error_ = stopping_ ? nullptr : error;
      break;
    }
    changed_.notify_all();
  }
  const std::lock_guard guard(lock_);
  ended_ = true;
  changed_.notify_all();
}

std::size_t ReadAhead::Read(std::span<float> stereo) {
  std::unique_lock guard(lock_);
  // Ask for at most aheadSamples_ floats: Decode pauses once that many are queued.
  changed_.wait(guard, [&] { return ended_ || stereo_.size() >= stereo.size(); });
  // Whole frames only: a span of 7 floats with 10 queued takes 6, giving 3 frames.
  const std::size_t samples = std::min(stereo.size(), stereo_.size()) / 2 * 2;
  std::copy_n(stereo_.begin(), samples, stereo.begin());
  stereo_.erase(stereo_.begin(), stereo_.begin() + static_cast<std::ptrdiff_t>(samples));
  changed_.notify_all();
  if (samples < stereo.size() && error_) std::rethrow_exception(error_);
  return samples / 2;
}

std::int64_t ReadAhead::ReadyFrames() const {
  const std::lock_guard guard(lock_);
  return static_cast<std::int64_t>(stereo_.size() / 2);
}

bool ReadAhead::Ended() const {
  const std::lock_guard guard(lock_);
  return ended_;
}

}  // namespace vrem::play
