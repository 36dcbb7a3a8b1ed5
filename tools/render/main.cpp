// vrem-render: what the plug-in shows for an audio file, rendered to PNG
// frames, a contact sheet or a video. It hosts the plug-in core linked in, on
// a virtual clock: every frame is what a host calling at the given rate would
// get, however fast or slow this machine renders.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <string>

#include "host/audio.h"
#include "host/image.h"
#include "host/module.h"
#include "platform/platform.h"
#include "plugin/version.h"
#include "settings/settings.h"
#include "tools/render/output.h"
#include "tools/render/virtual_tick.h"

namespace {

namespace fs = std::filesystem;
using namespace vrem;

// The first call's tick: no cap (at most 1000 ms between frames) turns it
// away, although the plug-in counts its last frame as drawn at tick 0.
constexpr std::uint32_t kTickOrigin = 1000;
constexpr int kMaxSide = 32767;  // the largest frame the plug-in draws

struct Options {
  std::string input;  // empty: the built-in demo signal
  std::string output;
  std::string size = "640x360";
  double rate = 60;
  std::string settings;
  bool drift = false;
  double start = 0;
  double duration = -1;  // to the end
  int sheetFrames = 12;
  int sheetColumns = 4;
};

void ParseSize(const std::string& text, int& width, int& height) {
  long w = 0, h = 0;
  char rest = 0;
  if (std::sscanf(text.c_str(), "%ldx%ld%c", &w, &h, &rest) != 2 || w < 1 || h < 1 ||
      w > kMaxSide || h > kMaxSide)
    throw std::runtime_error("bad size '" + text + "': give WIDTHxHEIGHT, each 1 to 32767");
  width = static_cast<int>(w);
  height = static_cast<int>(h);
}

// The plug-in reads a private copy of the settings, so that the drift switch
// never changes the user's own file.
class SettingsCopy {
 public:
  SettingsCopy(const std::string& userFile, bool drift) {
    std::string pattern = (fs::temp_directory_path() / "vrem-render-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot create a temporary folder");
    folder_ = pattern;
    path_ = (folder_ / "vrem.ini").string();
    if (!userFile.empty()) {
      std::error_code error;
      fs::copy_file(userFile, path_, error);
      if (error)
        throw std::runtime_error("cannot read settings '" + userFile + "': " + error.message());
    }
    if (drift)
      platform::WriteProfileValue(kSettingsSection, "MovingBackground", "1", path_.c_str());
  }
  ~SettingsCopy() {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
  const std::string& path() const { return path_; }

 private:
  fs::path folder_;
  std::string path_;
};

class Progress {
 public:
  explicit Progress(std::int64_t total) : total_(total), shown_(isatty(STDERR_FILENO) == 1) {}
  void Update(std::int64_t done) {
    const auto percent = static_cast<int>(100 * done / total_);
    if (!shown_ || percent == lastPercent_) return;
    lastPercent_ = percent;
    const int bar = percent * 40 / 100;
    std::fprintf(stderr, "\r[%.*s%*s] %3d%%", bar, "########################################",
                 40 - bar, "", percent);
    if (done == total_) std::fputc('\n', stderr);
  }

 private:
  std::int64_t total_;
  bool shown_;
  int lastPercent_ = -1;
};

void Render(const Options& options) {
  render::OutputPlan plan;
  plan.path = options.output;
  ParseSize(options.size, plan.width, plan.height);
  plan.rate = options.rate;
  plan.sheetFrames = options.sheetFrames;
  plan.sheetColumns = options.sheetColumns;

  const host::Audio audio =
      options.input.empty() ? host::DemoSignal() : host::DecodeAudioFile(options.input);
  const double available = audio.Seconds() - options.start;
  const double duration = options.duration < 0 ? available : std::min(options.duration, available);
  plan.frames = static_cast<std::int64_t>(std::floor(duration * options.rate));
  if (plan.frames < 1) {
    char message[96];
    std::snprintf(message, sizeof message, "nothing to render from %g s on: the audio lasts %g s",
                  options.start, audio.Seconds());
    throw std::runtime_error(message);
  }

  plan.audio = &audio;
  plan.firstAudioFrame = audio.FrameAt(options.start);

  const ModuleDescriptor* module = QueryModule();
  if (const std::string problem = host::CheckDescriptor(module); !problem.empty())
    throw std::runtime_error(problem);
  const SettingsCopy settings(options.settings, options.drift);
  std::unique_ptr<render::FrameSink> sink = render::OpenOutput(plan);

  module->init();
  module->load(settings.path().c_str());
  // A drawn frame replaces all of it; a turned-away call leaves the last one,
  // which is what the host shows again.
  host::Image frame(plan.width, plan.height);
  Progress progress(plan.frames);
  for (std::int64_t i = 0; i < plan.frames; ++i) {
    const double seconds = static_cast<double>(i) / options.rate;
    // i x 1000 / rate rounds once, so whole milliseconds land exactly on their tick.
    render::SetVirtualTick(kTickOrigin + static_cast<std::uint32_t>(std::floor(
                                             static_cast<double>(i) * 1000 / options.rate)));
    const AudioBlock block = host::BlockAt(audio, audio.FrameAt(options.start + seconds));
    module->render(frame.pixels.data(), frame.width, frame.height, frame.width, &block);
    sink->Add(i, frame);
    progress.Update(i + 1);
  }
  sink->Finish();
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  CLI::App app{
      "Renders what the vrem visualisation shows for an audio file (or, with no file, "
      "a built-in demo signal) to PNG frames, a contact sheet or a video."};
  app.add_option("input", options.input, "audio file: WAV, FLAC, Ogg Vorbis, Opus, MP3, ...");
  app.add_option("-o,--output", options.output,
                 "a .png file: contact sheet; .mp4, .webm or .gif: video (needs ffmpeg); "
                 "anything else: a folder of numbered PNG frames")
      ->required();
  app.add_option("-s,--size", options.size, "frame size WIDTHxHEIGHT")->capture_default_str();
  app.add_option("-r,--rate", options.rate, "host calls per second")
      ->check(CLI::Range(0.1, 1000.0))
      ->capture_default_str();
  app.add_option("--settings", options.settings,
                 "settings file to use (read only; default: the plug-in's defaults)")
      ->check(CLI::ExistingFile);
  app.add_flag("-d,--drift", options.drift, "turn the grid drift on");
  app.add_option("--start", options.start, "seconds into the audio")
      ->check(CLI::NonNegativeNumber)
      ->capture_default_str();
  app.add_option("--duration", options.duration, "seconds to render (default: to the end)")
      ->check(CLI::PositiveNumber);
  app.add_option("--sheet-frames", options.sheetFrames, "frames on a contact sheet")
      ->check(CLI::Range(1, 1000))
      ->capture_default_str();
  app.add_option("--sheet-columns", options.sheetColumns, "columns of a contact sheet")
      ->check(CLI::Range(1, 1000))
      ->capture_default_str();
  app.set_version_flag("--version", "vrem-render " VREM_VERSION);
  CLI11_PARSE(app, argc, argv);

  std::signal(SIGPIPE, SIG_IGN);  // a dead ffmpeg shows as a failed write instead
  try {
    Render(options);
  } catch (const std::exception& error) {
    std::cerr << "vrem-render: " << error.what() << '\n';
    return 1;
  }
  return 0;
}
