#include "tools/play/playback.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <iostream>
#include <span>

namespace vrem::play {

namespace {

constexpr std::int64_t kFrameBytes = 2 * sizeof(float);

void IgnoreAlsaError(const char*, int, const char*, int, const char*, ...) {}

}  // namespace

Playback::Playback(host::StereoReader& reader)
    : window_(reader, 0),
      sampleRate_(reader.SampleRate()),
      chunk_(2 * static_cast<std::size_t>(std::max(sampleRate_ / 5, 1))) {
  SDL_AudioSpec want{};
  want.freq = sampleRate_;
  want.format = AUDIO_F32SYS;
  want.channels = 2;
  want.samples = 1024;
  SDL_AudioSpec have{};
  // ALSA reports each device it fails to open on stderr; SDL's error says it once.
  snd_lib_error_set_handler(IgnoreAlsaError);
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) == 0)
    device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  if (device_ == 0) {
    std::cerr << "vrem-play: no sound device (" << SDL_GetError()
              << "); showing the file without sound\n";
    resumedAt_ = SDL_GetTicks64();
    return;
  }
  deviceFrames_ = have.samples;
  SDL_PauseAudioDevice(device_, 0);
}

Playback::~Playback() {
  if (device_ != 0) SDL_CloseAudioDevice(device_);
}

AudioBlock Playback::Block() {
  TopUp();
  const std::int64_t heard = Heard();
  const AudioBlock block = window_.BlockAt(heard);
  ended_ = window_.EndsBefore(heard);
  window_.Forget(heard);
  return block;
}

void Playback::SetPaused(bool paused) {
  if (device_ != 0) return SDL_PauseAudioDevice(device_, paused ? 1 : 0);
  if (paused == paused_) return;
  if (paused)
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
  const std::int64_t frames = static_cast<std::int64_t>(chunk_.size() / 2) - Waiting();
  if (frames <= 0) return;
  const std::span<float> stereo(chunk_.data(), static_cast<std::size_t>(2 * frames));
  window_.Copy(queued_, stereo);
  const std::int64_t read = std::clamp<std::int64_t>(window_.FramesRead() - queued_, 0, frames);
  allQueued_ = read < frames;
  if (read == 0) return;
  SDL_QueueAudio(device_, stereo.data(), static_cast<Uint32>(read * kFrameBytes));
  queued_ += read;
}

// The frame at the speaker now: what was queued, less what still waits in the
// queue and in the device's own buffer; without a device, what the clock has
// run through.
std::int64_t Playback::Heard() const {
  if (device_ == 0) {
    const Uint64 ms = shownMs_ + (paused_ ? 0 : SDL_GetTicks64() - resumedAt_);
    return static_cast<std::int64_t>(ms) * sampleRate_ / 1000;
  }
  return std::max<std::int64_t>(0, queued_ - Waiting() - deviceFrames_);
}

std::int64_t Playback::Waiting() const { return SDL_GetQueuedAudioSize(device_) / kFrameBytes; }

}  // namespace vrem::play
