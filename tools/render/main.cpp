// vrem-render: what the plug-in shows for an audio file, rendered to PNG
// frames, a contact sheet, a GIF or a video with its sound. It hosts the plug-in core linked in, on
// a virtual clock: every frame is what a host calling at the given rate would
// get, however fast or slow this machine renders.
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>

#include "host/audio.h"
#include "host/image.h"
#include "host/module.h"
#include "platform/platform.h"
#include "plugin/version.h"
#include "settings/settings.h"
#include "tools/render/guard.h"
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
  std::string input;  // empty: the built-in demo signal; "-": standard input
  bool inputGiven = false;
  std::string output;
  std::string format;
  std::string size = "640x360";
  double rate = 60;
  std::string settings;
  bool drift = false;
  double start = 0;
  double duration = 0;  // 0: to the end
  int sheetFrames = 12;
  int sheetColumns = 4;
  int crf = -1;
  std::string preset;
  std::string chroma = "420";
  double stallSeconds = 60;
};

void ParseSize(const std::string& text, int& width, int& height) {
  long w = 0, h = 0;
  char rest = 0;
  if (std::sscanf(text.c_str(), "%ldx%ld%c", &w, &h, &rest) != 2 || w < 1 || h < 1 ||
      w > kMaxSide || h > kMaxSide)
    throw render::UsageError("bad size '" + text + "': give WIDTHxHEIGHT, each 1 to 32767");
  width = static_cast<int>(w);
  height = static_cast<int>(h);
}

// The plug-in reads a private copy of the settings, so that the drift switch
// never changes the user's own file. With neither a settings file nor the
// drift switch it is given no file and takes its defaults, and no temporary
// folder is needed.
class SettingsCopy {
 public:
  SettingsCopy(const std::string& userFile, bool drift) {
    if (userFile.empty() && !drift) return;
    std::error_code error;
    const fs::path temporaries = fs::temp_directory_path(error);
    if (error)
      throw std::runtime_error("no folder for a copy of the settings (TMPDIR): " + error.message());
    folder_.emplace((temporaries / "vrem-render-settings").string(), true);
    path_ = (fs::path(folder_->path()) / "vrem.ini").string();
    if (!userFile.empty()) {
      // Read as a stream, so that a pipe (a shell's <(...)) serves as well as a file.
      errno = 0;
      std::ifstream in(userFile, std::ios::binary);
      if (!in) throw render::Failure("cannot read settings", userFile, errno);
      std::ofstream out(path_, std::ios::binary);
      std::copy(std::istreambuf_iterator<char>(in), {}, std::ostreambuf_iterator<char>(out));
      if (in.bad()) throw render::Failure("cannot read settings", userFile, errno);
      if (!out.flush()) throw render::Failure("cannot write", path_, errno);
    }
    if (drift)
      platform::WriteProfileValue(kSettingsSection, kMovingBackgroundKey, "1", path_.c_str());
  }
  // Null for the defaults.
  const char* path() const { return folder_ ? path_.c_str() : nullptr; }

 private:
  std::optional<render::Temporary> folder_;  // never committed: removed on every way out
  std::string path_;
};

class Progress {
 public:
  // No bar for a length that is not known (standard input).
  explicit Progress(std::int64_t total)
      : total_(total), shown_(total > 0 && isatty(STDERR_FILENO) == 1) {}
  void Update(std::int64_t done) {
    if (!shown_) return;
    const auto percent = static_cast<int>(100 * std::min(done, total_) / total_);
    if (percent == lastPercent_) return;
    lastPercent_ = percent;
    const int bar = percent * 40 / 100;
    std::fprintf(stderr, "\r[%.*s%*s] %3d%%", bar, "########################################",
                 40 - bar, "", percent);
  }
  void Done() {
    if (shown_ && lastPercent_ >= 0) std::fputc('\n', stderr);
  }

 private:
  std::int64_t total_;
  bool shown_;
  int lastPercent_ = -1;
};

// The frames a reader has left, counted up to `enough`: what a contact sheet
// needs to know before it picks its frames.
std::int64_t CountFrames(host::StereoReader& reader, std::int64_t enough) {
  std::vector<float> chunk(2 * 65536);
  std::int64_t frames = 0;
  while (frames < enough) {
    const std::size_t n = reader.Read(chunk);
    if (n == 0) break;
    frames += static_cast<std::int64_t>(n);
    render::ThrowIfStopped();
  }
  return frames;
}

// Standard input, a named pipe (a shell's <(...) among them) or a device
// gives its bytes once, as they come: it cannot be read ahead and again.
bool ReadOnce(const std::string& input) {
  if (input == "-") return true;
  std::error_code error;
  const fs::file_type type = fs::status(input, error).type();
  return type == fs::file_type::fifo || type == fs::file_type::character ||
         type == fs::file_type::socket;
}

// An output takes its file's place (through any link) only once it is
// complete, so a render into its own input would read it to the end and then
// replace it.
void CheckOutputIsNotInput(const std::string& input, const std::string& output) {
  if (input.empty() || input == "-" || output == "-") return;
  struct stat in {};
  struct stat out {};
  if (stat(input.c_str(), &in) != 0 || stat(output.c_str(), &out) != 0) return;
  if (in.st_dev == out.st_dev && in.st_ino == out.st_ino)
    throw render::UsageError("'" + output + "' is the input: write the render to another name");
}

std::string Seconds(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%g s", seconds);
  return text;
}

void Render(const Options& options) {
  if (options.inputGiven && options.input.empty())
    throw render::UsageError("the input name is empty (give no input for the demo signal)");
  render::OutputPlan plan;
  plan.path = options.output;
  plan.format = options.format;
  plan.kind = render::KindOf(plan.path, plan.format);
  CheckOutputIsNotInput(options.input, plan.path);
  ParseSize(options.size, plan.width, plan.height);
  plan.rate = options.rate;
  plan.startSeconds = options.start;
  plan.sheetFrames = options.sheetFrames;
  plan.sheetColumns = options.sheetColumns;
  plan.crf = options.crf;
  plan.preset = options.preset;
  plan.chroma444 = options.chroma == "444";
  plan.stallSeconds = options.stallSeconds;

  std::optional<host::Audio> demo;
  std::unique_ptr<host::StereoReader> reader;
  if (options.input.empty()) {
    demo = host::DemoSignal();
    reader = std::make_unique<host::MemoryReader>(*demo, demo->FrameAt(options.start));
  } else {
    reader = std::make_unique<host::FileReader>(options.input, options.start, render::Stopped);
  }
  const int sampleRate = reader->SampleRate();
  const std::int64_t firstAudioFrame = std::llround(options.start * sampleRate);
  // Frame i shows the audio from its moment on, and is rendered while that
  // moment lies within the audio: a file shorter than a frame still gives one.
  auto moment = [&](std::int64_t i) {
    return std::llround((options.start + static_cast<double>(i) / options.rate) * sampleRate);
  };
  std::int64_t limit = std::numeric_limits<std::int64_t>::max();
  if (options.duration > 0)
    limit = std::max<std::int64_t>(1, static_cast<std::int64_t>(options.duration * options.rate));

  std::int64_t audioFrames = -1;  // from firstAudioFrame on; -1 while unknown
  if (demo) {
    audioFrames = std::max<std::int64_t>(0, demo->Frames() - firstAudioFrame);
  } else if (plan.kind == render::OutputKind::Sheet) {
    const bool once = ReadOnce(options.input);
    if (once && options.duration <= 0)
      throw render::UsageError(options.input == "-"
                                   ? "a contact sheet of standard input needs --duration"
                                   : "a contact sheet of '" + options.input +
                                         "', which can be read only once, needs --duration");
    if (!once) {
      host::FileReader counter(options.input, options.start, render::Stopped);
      const std::int64_t enough = limit == std::numeric_limits<std::int64_t>::max()
                                      ? limit
                                      : moment(limit) - firstAudioFrame + 1;
      audioFrames = CountFrames(counter, enough);
    }
  }
  // The frames whose moments lie within `audio` frames: the first one beyond,
  // found from its estimate.
  auto framesWithin = [&](std::int64_t audio) {
    std::int64_t n = std::max<std::int64_t>(
        0, static_cast<std::int64_t>(static_cast<double>(audio) / sampleRate * options.rate) - 1);
    while (n > 0 && moment(n - 1) >= firstAudioFrame + audio) --n;
    while (moment(n) < firstAudioFrame + audio) ++n;
    return n;
  };
  const auto nothing = [&] {
    return std::runtime_error("nothing to render from " + Seconds(options.start) +
                              " on: the audio ends before");
  };
  if (audioFrames >= 0) limit = std::min(limit, framesWithin(audioFrames));
  if (limit == 0) throw nothing();

  const double stated = demo ? 0 : static_cast<host::FileReader&>(*reader).StatedSeconds();
  // For the progress bar only, when the length is not known for sure.
  plan.frames =
      limit != std::numeric_limits<std::int64_t>::max()
          ? limit
          : static_cast<std::int64_t>(std::max(0.0, (stated - options.start) * options.rate));
  host::AudioWindow window(*reader, firstAudioFrame);
  plan.audio = &window;
  plan.sampleRate = sampleRate;
  plan.firstAudioFrame = firstAudioFrame;

  const ModuleDescriptor* module = QueryModule();
  if (const std::string problem = host::CheckDescriptor(module); !problem.empty())
    throw std::runtime_error(problem);
  const SettingsCopy settings(options.settings, options.drift);
  std::unique_ptr<render::FrameSink> sink = render::OpenOutput(plan);

  module->init();
  module->load(settings.path());
  // A drawn frame replaces all of it; a turned-away call leaves the last one,
  // which is what the host shows again.
  host::Image frame(plan.width, plan.height);
  Progress progress(plan.frames);
  std::int64_t i = 0;
  for (; i < limit; ++i) {
    render::ThrowIfStopped();
    const std::int64_t at = moment(i);
    if (window.EndsBefore(at)) break;
    // i x 1000 / rate rounds once, so whole milliseconds land exactly on their tick.
    render::SetVirtualTick(kTickOrigin + static_cast<std::uint32_t>(std::floor(
                                             static_cast<double>(i) * 1000 / options.rate)));
    const AudioBlock block = window.BlockAt(at);
    module->render(frame.pixels.data(), frame.width, frame.height, frame.width, &block);
    sink->Add(i, frame);
    // A second of slack keeps what the soundtrack still needs.
    window.Forget(at - sampleRate);
    progress.Update(i + 1);
  }
  if (i == 0) throw nothing();
  sink->Finish(i);
  progress.Done();
}

// A number option that must be finite: CLI11's ranges let NaN through.
CLI::Validator Finite(double low, double high, const std::string& range) {
  return CLI::Validator(
      [=](std::string& text) -> std::string {
        char* end = nullptr;
        const double value = std::strtod(text.c_str(), &end);
        if (end == text.c_str() || *end != '\0' || !std::isfinite(value) || value < low ||
            value > high)
          return "'" + (text.size() > 16 ? text.substr(0, 12) + "..." : text) +
                 "' is not a number " + range;
        return {};
      },
      "NUMBER");
}

int ReportStop(int signal) {
  std::fprintf(stderr, "\nvrem-render: stopped by %s; nothing written\n", strsignal(signal));
  return 128 + signal;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  CLI::App app{
      "Renders what the vrem visualisation shows for an audio file (or, with no file, "
      "a built-in demo signal) to a contact sheet, a folder of PNG frames, a GIF or a video "
      "with its sound.",
      "vrem-render"};
  app.set_version_flag("--version", std::string("vrem-render ") + VREM_VERSION);
  app.add_option("input", options.input,
                 "audio file (WAV, FLAC, Ogg, Opus, MP3, AAC, a video's sound, ...); - reads "
                 "standard input");
  app.add_option("-o,--output", options.output,
                 "PATH.png: contact sheet; PATH.gif: GIF; PATH.mp4, .mov, .mkv, .webm, .ts: "
                 "video with sound; PATH/ or an existing folder: numbered PNG frames; -: video "
                 "to standard output (with --format)")
      ->required();
  app.add_option("--format", options.format, "container for -o -: mp4, mov, mkv, webm or ts");
  app.add_option("-s,--size", options.size, "frame size WIDTHxHEIGHT")->capture_default_str();
  app.add_option("-r,--rate", options.rate, "host calls per second, the video's frame rate")
      ->check(Finite(0.1, 1000, "from 0.1 to 1000"))
      ->capture_default_str();
  app.add_option("--settings", options.settings,
                 "settings file to use (read only; default: the plug-in's defaults)")
      ->check(CLI::ExistingFile);
  app.add_flag("-d,--drift", options.drift, "turn the grid drift on");
  app.add_option("--start", options.start, "seconds into the audio")
      ->check(Finite(0, 1e9, "from 0 to 1e9 s"))
      ->capture_default_str();
  app.add_option("--duration", options.duration, "seconds to render (default: to the end)")
      ->check(Finite(1e-9, 1e9, "above 0 s and up to 1e9 s"));
  app.add_option("--sheet-frames", options.sheetFrames, "frames on a contact sheet")
      ->check(CLI::Range(1, 1000))
      ->capture_default_str();
  app.add_option("--sheet-columns", options.sheetColumns, "columns of a contact sheet")
      ->check(CLI::Range(1, 1000))
      ->capture_default_str();
  app.add_option("--crf", options.crf,
                 "video quality, lower is better (H.264: 0 to 51, 0 lossless, default 23; "
                 "VP9: 0 to 63, default 32)")
      ->check(CLI::Range(0, 63));
  app.add_option("--preset", options.preset, "libx264's speed preset (default: medium)")
      ->check(CLI::IsMember({"ultrafast", "superfast", "veryfast", "faster", "fast", "medium",
                             "slow", "slower", "veryslow", "placebo"}));
  app.add_option("--chroma", options.chroma,
                 "video colour resolution: 420 (plays everywhere) or 444 (crisp one-pixel lines)")
      ->check(CLI::IsMember({"420", "444"}))
      ->capture_default_str();
  app.add_option("--stall-timeout", options.stallSeconds,
                 "seconds the encoder or the reader of standard output may take no frame")
      ->check(Finite(0.1, 1e6, "from 0.1 to 1e6 s"))
      ->capture_default_str();
  try {
    app.parse(argc, argv);
  } catch (const CLI::Success& done) {
    return app.exit(done);  // --help, --version
  } catch (const CLI::ParseError& error) {
    std::string message = error.what();
    std::replace(message.begin(), message.end(), '\n', ' ');
    std::fprintf(stderr, "vrem-render: %s (see vrem-render --help)\n", message.c_str());
    return 2;
  }
  options.inputGiven = app.count("input") > 0;

  render::CatchStopSignals();
  try {
    Render(options);
  } catch (const render::Interrupted& stop) {
    return ReportStop(stop.signal);
  } catch (const render::UsageError& error) {
    std::fprintf(stderr, "vrem-render: %s\n", error.what());
    return 2;
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "vrem-render: out of memory\n");
    return 1;
  } catch (const std::exception& error) {
    // A read or write that a stop signal broke off fails with its own words.
    if (const int signal = render::StopSignal()) return ReportStop(signal);
    std::fprintf(stderr, "vrem-render: %s\n", error.what());
    return 1;
  }
  return 0;
}
