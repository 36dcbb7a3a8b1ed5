// vrem-play: a live host on Linux. Plays an audio file (or the built-in demo
// signal) through the sound device, or captures what the sound server plays,
// and shows the plug-in module, loaded by path, once per display frame with
// the samples being heard at that moment.
#include <SDL.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "host/audio.h"
#include "host/image.h"
#include "host/install_layout.h"
#include "host/module.h"
#include "platform/platform.h"
#include "plugin/version.h"
#include "settings/settings.h"
#include "tools/play/capture.h"
#include "tools/play/playback.h"
#include "tools/play/source.h"

namespace {

namespace fs = std::filesystem;
using namespace vrem;

struct Options {
  std::string input;  // empty: the built-in demo signal
  bool capture = false;
  std::string source;  // what to capture; empty: the monitor of the default output
  bool listSources = false;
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

// Opens the display. Left to itself SDL falls back to drawing off screen
// when no display answers, a window that nobody sees; it gets the drivers
// whose display is named instead, unless SDL_VIDEODRIVER chooses one.
void StartVideo() {
  std::string displays;
  if (!SDL_getenv("SDL_VIDEODRIVER")) {
    std::string drivers;
    for (const auto& [variable, driver] :
         {std::pair{"DISPLAY", "x11"}, {"WAYLAND_DISPLAY", "wayland"}}) {
      const char* display = SDL_getenv(variable);
      if (!display || !*display) continue;
      drivers += (drivers.empty() ? "" : ",") + std::string(driver);
      displays += (displays.empty() ? " " : " or ") + std::string(display);
    }
    if (drivers.empty())
      throw std::runtime_error(
          "no display to open a window on: neither DISPLAY nor WAYLAND_DISPLAY is set "
          "(xvfb-run gives it one of its own)");
    SDL_SetHint(SDL_HINT_VIDEODRIVER, drivers.c_str());
  }
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) SdlFailure("cannot open the display" + displays);
}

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

  // The source first: a file that cannot be read or a source that is not
  // there is said before a window opens. The audio outlives the source, whose
  // thread reads it until the source is gone.
  std::optional<host::Audio> demo;
  std::unique_ptr<host::StereoReader> reader;
  std::unique_ptr<play::Source> source;
  if (options.capture) {
    source = std::make_unique<play::Capture>(options.source);
  } else if (options.input.empty()) {
    demo = host::DemoSignal();
    reader = std::make_unique<host::MemoryReader>(*demo, 0);
  } else {
    reader = std::make_unique<host::FileReader>(options.input, 0, play::ReadAheadStopping);
  }
  StartVideo();
  Screen screen(plugin.displayName);
  if (!source) source = std::make_unique<play::Playback>(*reader);

  plugin.init();
  plugin.load(settings.c_str());
  bool paused = false, quitting = false;
  const Uint64 started = SDL_GetTicks64();
  for (bool running = true; running;) {
    const Uint32 frameStart = SDL_GetTicks();
    for (SDL_Event event; SDL_PollEvent(&event);) {
      if (event.type == SDL_QUIT) quitting = true;
      if (event.type != SDL_KEYDOWN || event.key.repeat) continue;
      switch (event.key.keysym.sym) {
        case SDLK_q:
        case SDLK_ESCAPE:
          quitting = true;
          break;
        case SDLK_f:
          screen.ToggleFullscreen();
          break;
        case SDLK_SPACE:
          source->SetPaused(paused = !paused);
          break;
        case SDLK_d: {
          // As a host's settings dialog does: change the file, then have the plug-in load it.
          // The store reports no failure: a file it could not change reads as before.
          const bool drift = !DriftIsOn(settings);
          platform::WriteProfileValue(kSettingsSection, kMovingBackgroundKey, drift ? "1" : "0",
                                      settings.c_str());
          if (DriftIsOn(settings) != drift)
            std::cerr << "vrem-play: cannot write '" << settings << "': the grid drift stays "
                      << (drift ? "off" : "on") << "\n";
          plugin.load(settings.c_str());
          break;
        }
      }
    }
    host::Image& frame = screen.Frame();
    const AudioBlock block = source->Block();
    plugin.render(frame.pixels.data(), frame.width, frame.height, frame.width, &block);
    screen.Show();

    const bool ending = quitting || source->Finished() ||
                        (options.quitAfter > 0 && static_cast<double>(SDL_GetTicks64() - started) >=
                                                      options.quitAfter * 1000);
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

// A number of seconds: positive and finite.
const CLI::Validator kSeconds(
    [](std::string& text) -> std::string {
      char* end = nullptr;
      const double value = std::strtod(text.c_str(), &end);
      if (end == text.c_str() || *end != '\0' || !std::isfinite(value) || value <= 0)
        return "a positive number of seconds, not '" + text + "'";
      return "";
    },
    "SECONDS");

const CLI::Validator kName(
    [](std::string& text) -> std::string { return text.empty() ? "an empty name" : ""; }, "");

void ListSources() {
  for (const play::SourceInfo& source : play::ListSources())
    std::cout << source.name << '\t' << source.description << (source.monitor ? "\tmonitor" : "")
              << '\n';
}

}  // namespace

// Exit status: 0 done, 1 the run failed, 2 the command line is wrong.
int main(int argc, char** argv) {
  Options options;
  CLI::App app{
      "Plays an audio file (or, with no file, a built-in demo signal), or captures what the "
      "machine plays, and shows the vrem visualisation live. Keys: space pause, F fullscreen, "
      "D grid drift, Q or Esc quit."};
  app.set_version_flag("--version", "vrem-play " VREM_VERSION);
  auto* input =
      app.add_option("input", options.input,
                     "audio file (WAV, FLAC, Ogg Vorbis, Opus, MP3, ...), - for standard input")
          ->check(kName);
  auto* capture = app.add_option("--capture", options.source,
                                 "show what a capture source records (default: the monitor of "
                                 "the default output, what the machine plays)")
                      ->expected(0, 1)
                      ->check(kName)
                      ->excludes(input);
  app.add_flag("--list-sources", options.listSources,
               "list the capture sources (name, description, \"monitor\" for outputs) and exit")
      ->excludes(input)
      ->excludes(capture);
  app.add_option("--module", options.module,
                 "plug-in module to load (default: the Vrem.so installed with this program)")
      ->check(kName);
  app.add_option("--settings", options.settings,
                 "settings file (default: $XDG_CONFIG_HOME/vrem/vrem.ini)")
      ->check(kName);
  app.add_option("--screenshot", options.screenshot,
                 "write the window's last frame to this PNG when the run ends")
      ->check(kName);
  app.add_option("--quit-after", options.quitAfter, "quit after this many seconds")
      ->check(kSeconds);
  try {
    // CLI11 takes "--capture ''" for a bare --capture; an empty name is a slip, not the default.
    for (int i = 1; i < argc; ++i)
      if (std::string_view(argv[i]) == "--capture=" ||
          (std::string_view(argv[i]) == "--capture" && i + 1 < argc && !*argv[i + 1]))
        throw CLI::ValidationError("--capture", "an empty name");
    app.parse(argc, argv);
  } catch (const CLI::Success& done) {
    return app.exit(done);
  } catch (const CLI::ParseError& error) {
    std::cerr << "vrem-play: " << error.what() << " (see --help)\n";
    return 2;
  }
  options.capture = capture->count() > 0;

  int status = 0;
  try {
    if (options.listSources)
      ListSources();
    else
      Play(options);
  } catch (const std::exception& error) {
    std::cerr << "vrem-play: " << error.what() << '\n';
    status = 1;
  }
  // A sound device left open on a stopped server is left to the exit:
  // quitting the audio subsystem would wait on the server.
  if (SDL_WasInit(SDL_INIT_AUDIO))
    SDL_QuitSubSystem(SDL_WasInit(0) & ~SDL_INIT_AUDIO);
  else
    SDL_Quit();
  return status;
}
