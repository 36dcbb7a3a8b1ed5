#include "tools/play/playback.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <cstring>
#include <iostream>
#include <span>

namespace vrem::play {

namespace {

constexpr std::int64_t kFrameBytes = 2 * sizeof(float);
constexpr Uint64 kRetryMs = 1000;  // between tries to open a device
// A device that takes nothing for this long, some ten of its periods, while
// sound waits for it is stalled.
constexpr Uint64 kStallMs = 250;
constexpr int kAheadSeconds = 1;  // decoded ahead of what is queued

void IgnoreAlsaError(const char*, int, const char*, int, const char*, ...) {}

}  // namespace

Playback::Playback(host::StereoReader& reader)
    : ahead_(reader, std::int64_t{kAheadSeconds} * reader.SampleRate()),
      window_(ahead_, 0),
      sampleRate_(reader.SampleRate()),
      chunk_(2 * static_cast<std::size_t>(std::max(sampleRate_ / 5, 1))) {
  // ALSA reports each device it fails to open on stderr; SDL's error says it once.
  snd_lib_error_set_handler(IgnoreAlsaError);
  if (!OpenDevice()) {
    std::cerr << "vrem-play: no sound device (" << SDL_GetError()
              << "); showing the file without sound until there is one\n";
    resumedAt_ = lastTry_ = SDL_GetTicks64();
  }
}

// A device whose server has stopped taking its sound (a server stopped,
// not ended) is left open, with the audio subsystem, for the process's exit
// to end: SDL's sound thread waits on the server, and closing the device
// would wait for that thread.
Playback::~Playback() {
  if (device_ == 0 || StalledMs() >= kStallMs) return;
  SDL_CloseAudioDevice(device_);
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

// The audio subsystem is started with each device and stopped with it: SDL
// keeps its connection to the sound server from the start, and a server that
// restarted is reached only by starting again.
bool Playback::OpenDevice() {
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return false;
  SDL_AudioSpec want{};
  want.freq = sampleRate_;
  want.format = AUDIO_F32SYS;
  want.channels = 2;
  want.samples = 1024;
  SDL_AudioSpec have{};
  device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  if (device_ == 0) {
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return false;
  }
  deviceFrames_ = have.samples;
  SDL_PauseAudioDevice(device_, paused_ ? 1 : 0);
  stallsSilently_ = std::strcmp(SDL_GetCurrentAudioDriver(), "pipewire") == 0;
  taken_ = -1;  // no stall before the new device's first check
  return true;
}

// How long the device has taken nothing while sound waits for it and it
// plays; 0 while it takes.
Uint64 Playback::StalledMs() {
  const Uint64 now = SDL_GetTicks64();
  const std::int64_t waiting = Waiting(), taken = queued_ - waiting;
  if (paused_ || waiting == 0 || taken != taken_) {
    taken_ = taken;
    takenAt_ = now;
  }
  return now - takenAt_;
}

// A device SDL has found gone is closed, the clock going on from the frame
// heard last; once a second it is opened again, and then plays from the
// frame the clock has reached. So is one that could not be opened at the
// start: a sound server still starting, as at login, or one that turned the
// stream away for a moment. SDL's PipeWire driver goes on reporting a device
// that plays once its server has gone, and what is queued for it then stays
// queued: with that driver, a device stalled for a second is taken as gone.
// Elsewhere a stall is the server's own (one stopped, not ended), which the
// device waits out: closing it would wait there too.
void Playback::KeepDevice() {
  if (device_ != 0) {
    const Uint64 stalled = StalledMs();  // measured every frame, for the end too
    const bool lost = stallsSilently_ && stalled >= kRetryMs;
    if (SDL_GetAudioDeviceStatus(device_) != SDL_AUDIO_STOPPED && !lost) return;
    shownMs_ = MsAt(Heard());
    SDL_CloseAudioDevice(device_);
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    device_ = 0;
    played_ = true;
    resumedAt_ = lastTry_ = SDL_GetTicks64();
    std::cerr << "vrem-play: the sound device is gone; showing the file without sound until it "
                 "returns\n";
    return;
  }
  if (SDL_GetTicks64() - lastTry_ < kRetryMs) return;
  lastTry_ = SDL_GetTicks64();
  const std::int64_t heard = Heard();
  if (!OpenDevice()) return;
  queued_ = heardFrom_ = heard;
  allQueued_ = false;
  std::cerr << (played_ ? "vrem-play: the sound device is back\n"
                        : "vrem-play: the sound device is ready\n");
}

AudioBlock Playback::Block() {
  KeepDevice();
  TopUp();
  const std::int64_t heard = Heard();
  if (heard + kSamplesPerChannel > ReadableEnd()) {
    // The reader is waiting for input: the picture holds, and so does the
    // clock, which would otherwise run past the frames still to come.
    if (device_ == 0) {
      shownMs_ = MsAt(shown_);
      resumedAt_ = SDL_GetTicks64();
    }
    return shownBlock_;
  }
  shown_ = heard;
  shownBlock_ = window_.BlockAt(heard);
  ended_ = window_.EndsBefore(heard);
  window_.Forget(heard);
  return shownBlock_;
}

void Playback::SetPaused(bool paused) {
  if (paused == paused_) return;
  if (device_ != 0)
    SDL_PauseAudioDevice(device_, paused ? 1 : 0);
  else if (paused)
    shownMs_ += SDL_GetTicks64() - resumedAt_;
  else
    resumedAt_ = SDL_GetTicks64();
  paused_ = paused;
}

bool Playback::Finished() const {
  if (device_ == 0) return ended_;
  return allQueued_ && Waiting() == 0;
}

// Keeps a fifth of a second queued beyond what the device holds.
void Playback::TopUp() {
  if (device_ == 0 || allQueued_) return;
  const std::int64_t frames =
      std::min(static_cast<std::int64_t>(chunk_.size() / 2) - Waiting(), ReadableEnd() - queued_);
  if (frames <= 0) return;
  const std::span<float> stereo(chunk_.data(), static_cast<std::size_t>(2 * frames));
  window_.Copy(queued_, stereo);
  const std::int64_t read = std::clamp<std::int64_t>(window_.FramesRead() - queued_, 0, frames);
  allQueued_ = read < frames;
  if (read == 0) return;
  SDL_QueueAudio(device_, stereo.data(), static_cast<Uint32>(read * kFrameBytes));
  queued_ += read;
}

// The end of the frames the window holds or can read without waiting: it
// asks the reader for whole chunks.
std::int64_t Playback::ReadableEnd() const {
  if (ahead_.Ended()) return INT64_MAX;
  const std::int64_t chunks = ahead_.ReadyFrames() / host::AudioWindow::kReadFrames;
  return window_.FramesRead() + chunks * host::AudioWindow::kReadFrames;
}

// The clock's time at `frame`, rounded up, so that the clock gives that frame
// again and none before it: the window may have forgotten those.
Uint64 Playback::MsAt(std::int64_t frame) const {
  return static_cast<Uint64>((frame * 1000 + sampleRate_ - 1) / sampleRate_);
}

// The frame at the speaker now: what was queued, less what still waits in the
// queue and in the device's own buffer, never before the frame it took over
// from the clock at; without a device, what the clock has run through.
std::int64_t Playback::Heard() const {
  if (device_ == 0) {
    const Uint64 ms = shownMs_ + (paused_ ? 0 : SDL_GetTicks64() - resumedAt_);
    return static_cast<std::int64_t>(ms) * sampleRate_ / 1000;
  }
  return std::max(heardFrom_, queued_ - Waiting() - deviceFrames_);
}

std::int64_t Playback::Waiting() const { return SDL_GetQueuedAudioSize(device_) / kFrameBytes; }

}  // namespace vrem::play
