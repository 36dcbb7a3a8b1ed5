// vrem-play: a live host on Linux. Plays an audio file (or the built-in demo
// signal) through the sound device and shows the plug-in module, loaded by
// path, once per display frame with the samples being heard at that moment.
#include <SDL.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/audio.h"
#include "host/image.h"
#include "host/install_layout.h"
#include "host/module.h"
#include "platform/platform.h"
#include "plugin/version.h"
#include "settings/settings.h"

namespace {

namespace fs = std::filesystem;
using namespace vrem;

struct Options {
  std::string input;  // empty: the built-in demo signal
  std::string module;
  // Without a folder the profile store keeps it in the user's configuration
  // folder, $XDG_CONFIG_HOME/vrem or ~/.config/vrem.
  std::string settings = "vrem.ini";
  std::string screenshot;
  double quitAfter = 0;  // 0: run until the audio ends or the user quits
};

[[noreturn]] void SdlFailure(const std::string& what) {
  throw std::runtime_error(what + ": " + SDL_GetError());
}

// The sound device, fed from a queue a little ahead of what is heard.
class Playback {
 public:
  explicit Playback(const host::Audio& audio) : audio_(audio) {
    SDL_AudioSpec want{};
    want.freq = audio.sampleRate;
    want.format = AUDIO_F32SYS;
    want.channels = 2;
    want.samples = 1024;
    SDL_AudioSpec have{};
    device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (device_ == 0) SdlFailure("cannot open the sound device");
    deviceFrames_ = have.samples;
    SDL_PauseAudioDevice(device_, 0);
  }
  ~Playback() { SDL_CloseAudioDevice(device_); }

  void SetPaused(bool paused) { SDL_PauseAudioDevice(device_, paused ? 1 : 0); }

  // Keeps a fifth of a second queued beyond what the device holds.
  void TopUp() {
    const std::int64_t target = Waiting() + audio_.sampleRate / 5;
    const std::int64_t frames = std::min(audio_.Frames() - queued_, target - Waiting());
    if (frames <= 0) return;
    SDL_QueueAudio(device_, &audio_.stereo[static_cast<std::size_t>(2 * queued_)],
                   static_cast<Uint32>(frames * kFrameBytes));
    queued_ += frames;
  }

  // The frame at the speaker now: what was queued, less what still waits in
  // the queue and in the device's own buffer.
  std::int64_t Heard() const {
    return std::max<std::int64_t>(0, queued_ - Waiting() - deviceFrames_);
  }

  bool Finished() const { return queued_ == audio_.Frames() && Waiting() == 0; }

 private:
  static constexpr std::int64_t kFrameBytes = 2 * sizeof(float);
  std::int64_t Waiting() const { return SDL_GetQueuedAudioSize(device_) / kFrameBytes; }

  const host::Audio& audio_;
  SDL_AudioDeviceID device_ = 0;
  std::int64_t deviceFrames_ = 0;
  std::int64_t queued_ = 0;
};

// The window and a streaming texture the size of its drawable area. The
// texture is XRGB8888, the plug-in's own 0x00RRGGBB words, so frames go in
// unconverted.
class Screen {
 public:
  explicit Screen(const char* title) {
    window_ = SDL_CreateWindow(title, SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, 640, 360,
                               SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
    if (!window_) SdlFailure("cannot open a window");
    renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_PRESENTVSYNC);
    if (!renderer_) SdlFailure("cannot draw into the window");
  }
  ~Screen() {
    if (texture_) SDL_DestroyTexture(texture_);
    SDL_DestroyRenderer(renderer_);
    SDL_DestroyWindow(window_);
  }

  void ToggleFullscreen() {
    fullscreen_ = !fullscreen_;
    SDL_SetWindowFullscreen(window_, fullscreen_ ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
  }

  // The frame to draw into, resized (and cleared) when the window's size changed.
  host::Image& Frame() {
    int width = 0, height = 0;
    SDL_GetRendererOutputSize(renderer_, &width, &height);
    if (width != frame_.width || height != frame_.height) {
      if (texture_) SDL_DestroyTexture(texture_);
      texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING,
                                   width, height);
      if (!texture_) SdlFailure("cannot make a texture");
      frame_ = host::Image(width, height);
    }
    return frame_;
  }

  void Show() {
    SDL_UpdateTexture(texture_, nullptr, frame_.pixels.data(), frame_.width * 4);
    SDL_RenderClear(renderer_);
    SDL_RenderCopy(renderer_, texture_, nullptr, nullptr);
  }

  // What the window shows, read back from the renderer.
  host::Image Screenshot() {
    host::Image shot(frame_.width, frame_.height);
    if (SDL_RenderReadPixels(renderer_, nullptr, SDL_PIXELFORMAT_RGB888, shot.pixels.data(),
                             shot.width * 4) != 0)
      SdlFailure("cannot read the window back");
    return shot;
  }

  void Present() { SDL_RenderPresent(renderer_); }

  // Milliseconds per display frame; 60 Hz where the display does not say.
  Uint32 FrameMs() const {
    SDL_DisplayMode mode{};
    const bool known = SDL_GetWindowDisplayMode(window_, &mode) == 0 && mode.refresh_rate > 0;
    return 1000u / static_cast<Uint32>(known ? mode.refresh_rate : 60);
  }

 private:
  SDL_Window* window_ = nullptr;
  SDL_Renderer* renderer_ = nullptr;
  SDL_Texture* texture_ = nullptr;
  host::Image frame_;
  bool fullscreen_ = false;
};

bool DriftIsOn(const std::string& settings) {
  char text[256];
  platform::ReadProfileValue(kSettingsSection, kMovingBackgroundKey, kMissingText, text,
                             sizeof text, settings.c_str());
  return DriftSwitchOf(ParseSettingInt(text));
}

void Play(const Options& options) {
  const host::LoadedModule module(options.module.empty() ? host::DefaultModulePath().string()
                                                         : options.module);
  const ModuleDescriptor& plugin = module.descriptor();
  const std::string& settings = options.settings;
  if (fs::path(settings).has_parent_path())
    fs::create_directories(fs::path(settings).parent_path());

  const host::Audio audio =
      options.input.empty() ? host::DemoSignal() : host::DecodeAudioFile(options.input);
  if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_AUDIO) != 0) SdlFailure("cannot start SDL");
  Screen screen(plugin.displayName);
  Playback playback(audio);

  plugin.init();
  plugin.load(settings.c_str());
  bool drift = DriftIsOn(settings), paused = false;
  const Uint32 started = SDL_GetTicks();
  for (bool running = true; running;) {
    const Uint32 frameStart = SDL_GetTicks();
    for (SDL_Event event; SDL_PollEvent(&event);) {
      if (event.type == SDL_QUIT) running = false;
      if (event.type != SDL_KEYDOWN || event.key.repeat) continue;
      switch (event.key.keysym.sym) {
        case SDLK_q:
        case SDLK_ESCAPE:
          running = false;
          break;
        case SDLK_f:
          screen.ToggleFullscreen();
          break;
        case SDLK_SPACE:
          playback.SetPaused(paused = !paused);
          break;
        case SDLK_d:
          // As a host's settings dialog does: change the file, then have the plug-in load it.
          drift = !drift;
          platform::WriteProfileValue(kSettingsSection, kMovingBackgroundKey, drift ? "1" : "0",
                                      settings.c_str());
          plugin.load(settings.c_str());
          break;
      }
    }
    playback.TopUp();
    host::Image& frame = screen.Frame();
    const AudioBlock block = host::BlockAt(audio, playback.Heard());
    plugin.render(frame.pixels.data(), frame.width, frame.height, frame.width, &block);
    screen.Show();

    const bool ending =
        playback.Finished() ||
        (options.quitAfter > 0 && SDL_GetTicks() - started >= options.quitAfter * 1000);
    if (ending && !options.screenshot.empty())
      host::WritePng(options.screenshot, screen.Screenshot());
    screen.Present();
    if (ending) running = false;
    // Vsync paces the loop where the display has it; elsewhere (Xvfb) this does.
    const Uint32 spent = SDL_GetTicks() - frameStart;
    if (spent < screen.FrameMs()) SDL_Delay(screen.FrameMs() - spent);
  }
  plugin.save(settings.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  CLI::App app{
      "Plays an audio file (or, with no file, a built-in demo signal) and shows the "
      "vrem visualisation live. Keys: space pause, F fullscreen, D grid drift, "
      "Q or Esc quit."};
  app.add_option("input", options.input, "audio file: WAV, FLAC, Ogg Vorbis, Opus, MP3, ...");
  app.add_option("--module", options.module,
                 "plug-in module to load (default: the Vrem.so installed with this program)");
  app.add_option("--settings", options.settings,
                 "settings file (default: $XDG_CONFIG_HOME/vrem/vrem.ini)");
  app.add_option("--screenshot", options.screenshot,
                 "write the window's last frame to this PNG when the time is up or the audio ends");
  app.add_option("--quit-after", options.quitAfter, "quit after this many seconds")
      ->check(CLI::PositiveNumber);
  app.set_version_flag("--version", "vrem-play " VREM_VERSION);
  CLI11_PARSE(app, argc, argv);

  int status = 0;
  try {
    Play(options);
  } catch (const std::exception& error) {
    std::cerr << "vrem-play: " << error.what() << '\n';
    status = 1;
  }
  SDL_Quit();
  return status;
}
