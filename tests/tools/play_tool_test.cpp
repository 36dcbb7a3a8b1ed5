// vrem-play as CI can run it: on a display of its own (Xvfb), with SDL's
// dummy sound driver or with no sound device at all.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <fstream>
#include <numbers>
#include <thread>

#include "plugin/version.h"
#include "render/render.h"
#include "tests/tools/live.h"
#include "tests/tools/support.h"

namespace {

using namespace tooltest;

class PlayTool : public ScratchTest {
 protected:
  std::vector<std::string> Play(std::vector<std::string> args) {
    args.insert(args.end(), {"--settings", Path("vrem.ini")});
    return args;
  }
  std::map<std::string, std::string> OnDisplay(std::map<std::string, std::string> environment = {
                                                   {"SDL_AUDIODRIVER", "dummy"}}) const {
    environment["DISPLAY"] = display_.name();
    return environment;
  }

  bool PressInWindow(const std::vector<std::string>& keys) const {
    return tooltest::PressInWindow(display_, keys);
  }

  VirtualDisplay display_;
};

bool OneLine(const std::string& text) {
  return text.rfind("vrem-play: ", 0) == 0 && std::count(text.begin(), text.end(), '\n') == 1;
}

TEST_F(PlayTool, ScreenshotShowsTheTraceAndTheHostSavesTheSettings) {
  const RunResult result = RunTool(
      VREM_PLAY_PATH, Play({"--screenshot", Path("shot.png"), "--quit-after", "1"}), OnDisplay());
  ASSERT_EQ(result.exitCode, 0) << result.errors;

  const vrem::host::Image shot = vrem::host::ReadPng(Path("shot.png"));
  EXPECT_EQ(shot.width, 640);
  EXPECT_EQ(shot.height, 360);
  EXPECT_NE(std::count(shot.pixels.begin(), shot.pixels.end(), vrem::kTraceColour), 0);
  EXPECT_NE(std::count(shot.pixels.begin(), shot.pixels.end(), 0x303030u), 0) << "no grid";

  std::ifstream settings(Path("vrem.ini"));
  const std::string text(std::istreambuf_iterator<char>(settings), {});
  EXPECT_NE(text.find("MaxFPS=100"), std::string::npos) << text;
}

TEST_F(PlayTool, CommandLineErrorsExitTwoAndRuntimeErrorsOne) {
  struct Case {
    std::vector<std::string> args;
    int exitCode;
  };
  const Case cases[] = {
      {{"--quit-after", "nan"}, 2},
      {{"--quit-after", "inf"}, 2},
      {{"--quit-after", "-1"}, 2},
      {{"--quit-after", "0"}, 2},
      {{""}, 2},
      {{"--screenshot", ""}, 2},
      {{"--capture", ""}, 2},
      {{"--bogus"}, 2},
      {{"song.wav", "--capture"}, 2},
      {{"--list-sources", "--capture"}, 2},
      {{Path("missing.wav")}, 1},
      {{"--module", Path("missing.so")}, 1},
  };
  for (const Case& test : cases) {
    const RunResult result = RunTool(VREM_PLAY_PATH, Play(test.args), OnDisplay());
    EXPECT_EQ(result.exitCode, test.exitCode) << test.args[0] << ": " << result.errors;
    EXPECT_TRUE(OneLine(result.errors)) << result.errors;
  }

  const RunResult version = RunTool(VREM_PLAY_PATH, {"--version"});
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_EQ(version.output, "vrem-play " VREM_VERSION "\n");
}

// Half a second of silence, then a tone: a frame shows the tone only once
// the file's clock has run on.
void WriteLateTone(const std::string& path) {
  constexpr int kRate = 44100;
  std::vector<short> samples(2 * 4 * kRate);
  for (std::size_t f = kRate / 2; 2 * f < samples.size(); ++f)
    samples[2 * f] = samples[2 * f + 1] = static_cast<short>(
        std::lround(16000 * std::sin(2 * std::numbers::pi * 441 * static_cast<double>(f) / kRate)));
  WriteWav(path, 2, kRate, samples);
}

TEST_F(PlayTool, WithNoSoundDeviceTheFileStillRunsInRealTimeWithOneWarning) {
  WriteLateTone(Path("late.wav"));
  std::filesystem::create_directories(Path("no-server"));
  const std::map<std::string, std::string> environments[] = {
      {{"SDL_AUDIODRIVER", "vrem-none"}},
      {{"SDL_AUDIODRIVER", "alsa"}, {"ALSA_CARD", "vrem-none"}},
      {{"SDL_AUDIODRIVER", "pulseaudio"}, {"XDG_RUNTIME_DIR", Path("no-server")}},
  };
  for (const auto& environment : environments) {
    SCOPED_TRACE(environment.at("SDL_AUDIODRIVER"));
    std::filesystem::remove(Path("shot.png"));
    const RunResult result =
        RunTool(VREM_PLAY_PATH,
                Play({Path("late.wav"), "--screenshot", Path("shot.png"), "--quit-after", "1.5"}),
                OnDisplay(environment));
    EXPECT_EQ(result.exitCode, 0) << result.errors;
    EXPECT_TRUE(OneLine(result.errors)) << result.errors;
    EXPECT_NE(result.errors.find("no sound device"), std::string::npos) << result.errors;
    EXPECT_GT(MeasureTrace(vrem::host::ReadPng(Path("shot.png"))).height, 100);
  }
}

// Copies the file at `path` into `fd` and closes it; stops early once the
// reader has gone.
void Feed(const std::string& path, int fd) {
  std::ifstream file(path, std::ios::binary);
  std::vector<char> chunk(1 << 16);
  while (file.read(chunk.data(), static_cast<std::streamsize>(chunk.size())) || file.gcount()) {
    for (std::streamsize done = 0; done < file.gcount();) {
      const ssize_t n =
          write(fd, chunk.data() + done, static_cast<std::size_t>(file.gcount() - done));
      if (n <= 0) return static_cast<void>(close(fd));
      done += n;
    }
  }
  close(fd);
}

// Ten minutes of a tone decode to 202 MiB of samples. Played by name or
// through a pipe on standard input, they take no more memory than two seconds
// of it do, and the picture is the tone: 512 consecutive samples, 5.12 periods.
TEST_F(PlayTool, AFileIsDecodedAsItPlaysByNameOrFromStandardInput) {
  for (const auto& [name, seconds] : {std::pair{"short.wav", 2}, {"long.wav", 600}})
    Ffmpeg("-f lavfi -i sine=f=441:sample_rate=44100:d=" + std::to_string(seconds) +
               " -af volume=4 -ac 2",
           Path(name));
  const double decodedKiB = 600.0 * 44100 * 2 * sizeof(float) / 1024;
  std::signal(SIGPIPE, SIG_IGN);  // a write to the pipe after vrem-play quits fails instead
  const auto play = [&](const std::string& input, int in = -1) {
    std::filesystem::remove(Path("shot.png"));
    Child child(VREM_PLAY_PATH,
                Play({input, "--screenshot", Path("shot.png"), "--quit-after", "1.5"}), OnDisplay(),
                -1, in);
    if (in >= 0) close(in);
    return child.Wait(30);
  };
  const RunResult baseline = play(Path("short.wav"));
  ASSERT_EQ(baseline.exitCode, 0) << baseline.errors;

  for (const bool fromStandardInput : {false, true}) {
    SCOPED_TRACE(fromStandardInput ? "standard input" : "by name");
    RunResult result;
    if (fromStandardInput) {
      int ends[2];
      ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
      std::thread feeder(Feed, Path("long.wav"), ends[1]);
      result = play("-", ends[0]);
      feeder.join();
    } else {
      result = play(Path("long.wav"));
    }
    ASSERT_EQ(result.exitCode, 0) << result.errors;
    EXPECT_LT(static_cast<double>(result.peakKiB - baseline.peakKiB), decodedKiB / 10)
        << result.peakKiB << " KiB at its peak, " << baseline.peakKiB << " KiB for two seconds";
    const Trace trace = MeasureTrace(vrem::host::ReadPng(Path("shot.png")));
    EXPECT_GT(trace.height, 100);
    EXPECT_NEAR(trace.period, 640 / 5.12, 3);
  }
}

// Standard input that stalls part way, as a network stream may: the window
// goes on answering while the file waits for its bytes, and Q ends the run.
TEST_F(PlayTool, StandardInputThatStallsLeavesTheWindowAnswering) {
  // Noise, which FLAC cannot pack small: its first 300 KB are three seconds.
  Ffmpeg("-f lavfi -i anoisesrc=d=20:r=44100:a=0.3 -ac 2", Path("noise.flac"));
  int ends[2];
  ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
  Child feeder("/bin/sh", {"-c", "head -c 300000 \"$0\" >&3; exec sleep 15", Path("noise.flac")},
               {}, ends[1]);
  close(ends[1]);
  Child play(VREM_PLAY_PATH, Play({"-", "--screenshot", Path("shot.png")}), OnDisplay(), -1,
             ends[0]);
  close(ends[0]);
  EXPECT_TRUE(PressInWindow({"sleep", "4", "key", "q"}));
  const RunResult result = play.Wait(5);
  ASSERT_EQ(result.exitCode, 0) << "the window did not answer while its input waited";
  EXPECT_EQ(result.errors, "");
  EXPECT_GT(MeasureTrace(vrem::host::ReadPng(Path("shot.png"))).height, 20);
}

// The damage lies about a second into the file, so it is met while the file plays.
TEST_F(PlayTool, ADecodingErrorWhilePlayingEndsTheRunWithOneLine) {
  Ffmpeg("-f lavfi -i sine=f=220:d=20", Path("damaged.flac"));
  Damage(Path("damaged.flac"));
  const RunResult result =
      RunTool(VREM_PLAY_PATH,
              Play({Path("damaged.flac"), "--screenshot", Path("shot.png"), "--quit-after", "10"}),
              OnDisplay());
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_TRUE(OneLine(result.errors)) << result.errors;
  EXPECT_EQ(result.errors.find("vrem-play: cannot decode '" + Path("damaged.flac") + "' at 0:0"),
            0u)
      << result.errors;
  EXPECT_FALSE(std::filesystem::exists(Path("shot.png")));
}

TEST_F(PlayTool, WithNoDisplayItSaysSoAndExitsOne) {
  const std::map<std::string, std::string> environments[] = {
      {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}},
      {{"DISPLAY", ":9999"}, {"WAYLAND_DISPLAY", ""}},  // named, but nothing answers
  };
  for (auto environment : environments) {
    SCOPED_TRACE(environment.at("DISPLAY"));
    environment["SDL_AUDIODRIVER"] = "dummy";
    const RunResult result = RunTool(
        VREM_PLAY_PATH, Play({"--screenshot", Path("shot.png"), "--quit-after", "1"}), environment);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_TRUE(OneLine(result.errors)) << result.errors;
    EXPECT_NE(result.errors.find("display"), std::string::npos) << result.errors;
    EXPECT_FALSE(std::filesystem::exists(Path("shot.png")));
  }
}

// D writes the drift switch into the settings file and has the plug-in load
// it. A file that cannot be written (here under /proc, which even root cannot
// add to) leaves the drift as it was, and says so.
TEST_F(PlayTool, TheDriftKeyWritesTheSettingOrSaysWhyItCannot) {
  auto pressDThenQuit = [&](const std::string& settings) {
    Child play(VREM_PLAY_PATH, {"--quit-after", "60", "--settings", settings}, OnDisplay());
    EXPECT_TRUE(PressInWindow({"key", "d", "sleep", "0.3", "key", "q"}));
    return play.Wait(20);
  };

  const RunResult saved = pressDThenQuit(Path("vrem.ini"));
  EXPECT_EQ(saved.exitCode, 0);
  EXPECT_EQ(saved.errors, "");
  std::ifstream file(Path("vrem.ini"));
  const std::string text(std::istreambuf_iterator<char>(file), {});
  EXPECT_NE(text.find("MovingBackground=1"), std::string::npos) << text;

  const RunResult refused = pressDThenQuit("/proc/self/vrem.ini");
  EXPECT_EQ(refused.exitCode, 0);
  EXPECT_EQ(refused.errors,
            "vrem-play: cannot write '/proc/self/vrem.ini': the grid drift stays off\n");
}

TEST_F(PlayTool, QuittingByKeyTakesTheScreenshotToo) {
  for (const std::string key : {"q", "Escape"}) {
    SCOPED_TRACE(key);
    std::filesystem::remove(Path("shot.png"));
    Child play(VREM_PLAY_PATH, Play({"--screenshot", Path("shot.png"), "--quit-after", "60"}),
               OnDisplay());
    ASSERT_TRUE(PressInWindow({"key", key})) << play.Stop().errors;
    const RunResult result = play.Wait(20);
    ASSERT_EQ(result.exitCode, 0) << result.errors;
    ASSERT_TRUE(std::filesystem::exists(Path("shot.png")));
    const vrem::host::Image shot = vrem::host::ReadPng(Path("shot.png"));
    EXPECT_NE(std::count(shot.pixels.begin(), shot.pixels.end(), vrem::kTraceColour), 0);
  }
}

}  // namespace
