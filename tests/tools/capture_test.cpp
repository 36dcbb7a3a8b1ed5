// vrem-play against a real sound server that each test starts, PulseAudio
// and PipeWire in turn: with --capture, a tone played into a null output and
// seen through that output's monitor; and a file vrem-play itself plays into
// that output.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cmath>
#include <numbers>
#include <sstream>
#include <thread>

#include "host/downmix.h"
#include "host/image.h"
#include "tests/tools/live.h"
#include "tests/tools/support.h"

namespace {

using namespace tooltest;
using vrem::host::Speaker;

constexpr int kRate = 44100;
constexpr double kTone = 882;
constexpr double kLevel = 0.5;
// The scope spreads 512 samples over the frame's width, so one period of the
// tone, kRate / kTone samples, spans this many columns of a 640-wide window.
constexpr double kPeriodColumns = 640.0 * kRate / (512 * kTone);

// Writes `seconds` of the tone into `channel` of a 16-bit WAV of `channels`
// channels, and silence into the others.
void WriteTone(const std::string& path, int channels, int channel, double seconds = 10) {
  std::vector<short> samples(static_cast<std::size_t>(seconds * kRate) * channels);
  for (std::size_t f = 0; f * channels < samples.size(); ++f)
    samples[f * channels + channel] = static_cast<short>(std::lround(
        32767 * kLevel * std::sin(2 * std::numbers::pi * kTone * static_cast<double>(f) / kRate)));
  WriteWav(path, channels, kRate, samples);
}

void SleepSeconds(double seconds) {
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

class Capture : public ScratchTest, public ::testing::WithParamInterface<SoundServerKind> {
 protected:
  std::vector<std::string> Play(std::vector<std::string> args) {
    args.insert(args.end(), {"--settings", Path("vrem.ini")});
    return args;
  }
  // The server's clients' environment on the test's display, with SDL's
  // audio `driver` where one is named.
  std::map<std::string, std::string> Environment(const SoundServer& server,
                                                 const std::string& driver = "") const {
    std::map<std::string, std::string> environment = server.Environment();
    environment["DISPLAY"] = display_.name();
    if (!driver.empty()) environment["SDL_AUDIODRIVER"] = driver;
    return environment;
  }
  // SDL's own choice of audio driver (""), and on PipeWire also SDL's
  // PipeWire driver, which some users choose, and which never says that its
  // server has gone.
  std::vector<std::string> Drivers() const {
    if (GetParam() == SoundServerKind::kPipeWire) return {"", "pipewire"};
    return {""};
  }
  // Waits until vrem-play records from the server, true when it does.
  static bool Recording(const SoundServer& server) {
    return Listed(server, "source-outputs",
                  [](const std::string& listed) { return !listed.empty(); });
  }
  // Waits until vrem-play records from the source named `source`.
  static bool RecordingFrom(const SoundServer& server, const std::string& source) {
    return Listed(server, "source-outputs", [&](const std::string& outputs) {
      // Short lists give each source's index, then its name; each output's
      // index, then its source's.
      std::istringstream sources(server.Control({"list", "short", "sources"}).output);
      std::string index, name, rest;
      while (sources >> index >> name && name != source) std::getline(sources, rest);
      std::istringstream lines(outputs);
      for (std::string output, from; lines >> output >> from; std::getline(lines, rest))
        if (name == source && from == index) return true;
      return false;
    });
  }
  // Waits until vrem-play plays into the server, true when it does: when
  // the output runs. Its stream is listed a moment before that, while it is
  // still being set up.
  static bool Playing(const SoundServer& server) {
    return Listed(server, "sinks", [](const std::string& listed) {
      return listed.find("\tRUNNING\n") != std::string::npos;
    });
  }
  template <class Holds>
  static bool Listed(const SoundServer& server, const char* what, Holds holds) {
    for (int tries = 0; tries < 400; ++tries) {
      if (holds(server.Control({"list", "short", what}).output)) return true;
      SleepSeconds(0.05);
    }
    return false;
  }

  // PulseAudio hands a new recording of a monitor its first sound up to
  // some 1.8 s after it starts: a screenshot is taken this long after.
  static constexpr double kFirstSoundSeconds = 3;

  VirtualDisplay display_;
  RuntimeFolder sound_;
};

struct Layout {
  const char* name;
  std::string sinkArguments;
  int fileChannels;
  int toneChannel;
  std::vector<std::string> playOptions;
  std::vector<std::string> captureArgs;
  double gain;  // of the tone in the mono mix that the plug-in draws
};

// The stereo mix's gain for the centre of a 5.1 layout: files and capture share it.
double CentreGain() {
  const std::array layout = {Speaker::FrontLeft,    Speaker::FrontRight, Speaker::FrontCentre,
                             Speaker::LowFrequency, Speaker::BackLeft,   Speaker::BackRight};
  const std::array<float, 6> centre = {0, 0, 1, 0, 0, 0};
  std::array<float, 2> stereo{};
  vrem::host::StereoMix(layout).Mix(centre, stereo);
  return stereo[0];
}

TEST_P(Capture, TheTraceOfATonePlayingOnTheMachineHasItsLevelAndItsPeriod) {
  const std::string surround = "front-left,front-right,front-center,lfe,rear-left,rear-right";
  // The tone on one channel of two: the plug-in's mix of left and right halves it.
  const Layout layouts[] = {
      {"stereo", SoundServer::kSinkArguments, 2, 0, {}, {"--capture", "vrem_out.monitor"}, 0.5},
      // No source named: the monitor of the default output.
      {"default", SoundServer::kSinkArguments, 2, 0, {}, {"--capture"}, 0.5},
      // A mono source fills both channels.
      {"mono",
       std::string(SoundServer::kSinkArguments) + " channels=1",
       1,
       0,
       {},
       {"--capture", "vrem_out.monitor"},
       1},
      {"5.1, centre only",
       std::string(SoundServer::kSinkArguments) + " channels=6 channel_map=" + surround,
       6,
       2,
       {"--channel-map=" + surround},
       {"--capture", "vrem_out.monitor"},
       CentreGain()},
  };
  for (const Layout& layout : layouts) {
    SCOPED_TRACE(layout.name);
    const SoundServer server(GetParam(), sound_.path(), layout.sinkArguments);
    WriteTone(Path("tone.wav"), layout.fileChannels, layout.toneChannel);
    const auto tone = server.Play(Path("tone.wav"), "vrem_out", layout.playOptions);

    std::vector<std::string> args = layout.captureArgs;
    args.insert(args.end(), {"--screenshot", Path("shot.png"), "--quit-after",
                             std::to_string(kFirstSoundSeconds + 0.5)});
    const RunResult result = RunTool(VREM_PLAY_PATH, Play(args), Environment(server));
    ASSERT_EQ(result.exitCode, 0) << result.errors;
    EXPECT_EQ(result.errors, "");

    // Each channel's peak of kLevel x gain reaches that fraction of the half height.
    const vrem::host::Image shot = vrem::host::ReadPng(Path("shot.png"));
    const Trace trace = MeasureTrace(shot);
    const double expected = 2 * kLevel * layout.gain * (shot.height / 2);
    EXPECT_NEAR(trace.height, expected, 0.04 * expected + 2);
    EXPECT_NEAR(trace.period, kPeriodColumns, 0.5);
  }
}

TEST_P(Capture, ASourceThatGoesShowsSilenceAndIsPickedUpWhenItReturns) {
  const SoundServer server(GetParam(), sound_.path());
  WriteTone(Path("tone.wav"), 2, 0);
  auto tone = server.Play(Path("tone.wav"), "vrem_out");
  const std::vector<std::string> loadSink = {"load-module", "module-null-sink",
                                             SoundServer::kSinkArguments};
  const std::vector<std::string> unloadSink = {"unload-module", "module-null-sink"};
  const std::string gone =
      "vrem-play: the source 'vrem_out.monitor' is gone; showing silence until it returns\n";

  {
    SCOPED_TRACE("gone to the end: the window stays, silent, and it is said once");
    Child play(VREM_PLAY_PATH,
               Play({"--capture", "vrem_out.monitor", "--screenshot", Path("gone.png")}),
               Environment(server));
    ASSERT_TRUE(Recording(server)) << play.Stop().errors;
    // It asked for fragments of 10 ms, and the source runs at that latency for
    // it: PulseAudio says so of the source, PipeWire of the recording stream,
    // in samples of the output's rate.
    const bool pulseAudio = GetParam() == SoundServerKind::kPulseAudio;
    const std::string listed =
        server.Control({"list", pulseAudio ? "sources" : "source-outputs"}).output;
    EXPECT_NE(listed.find(pulseAudio ? "configured 10000 usec" : "node.latency = \"441/44100\""),
              std::string::npos)
        << listed;
    ASSERT_EQ(server.Control(unloadSink).exitCode, 0);
    SleepSeconds(1);
    const RunResult result = play.Stop();
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.errors, gone);
    EXPECT_EQ(MeasureTrace(vrem::host::ReadPng(Path("gone.png"))).height, 0);
  }
  {
    SCOPED_TRACE("gone and back: the tone shows again");
    ASSERT_EQ(server.Control(loadSink).exitCode, 0);
    tone = server.Play(Path("tone.wav"), "vrem_out");
    Child play(VREM_PLAY_PATH,
               Play({"--capture", "vrem_out.monitor", "--screenshot", Path("back.png")}),
               Environment(server));
    ASSERT_TRUE(Recording(server)) << play.Stop().errors;
    ASSERT_EQ(server.Control(unloadSink).exitCode, 0);
    SleepSeconds(0.5);
    ASSERT_EQ(server.Control(loadSink).exitCode, 0);
    tone = server.Play(Path("tone.wav"), "vrem_out");
    EXPECT_TRUE(Recording(server)) << "not recorded again";
    SleepSeconds(kFirstSoundSeconds);
    const RunResult result = play.Stop();
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.errors, gone + "vrem-play: the source 'vrem_out.monitor' is back\n");
    EXPECT_NEAR(MeasureTrace(vrem::host::ReadPng(Path("back.png"))).period, kPeriodColumns, 0.5);
  }
}

// With no source named it shows what plays on the default output, whichever
// that is: when the default changes (headphones plugged in, another device
// chosen), it shows the new one's monitor and says so once.
TEST_P(Capture, WithNoSourceNamedItFollowsTheDefaultOutput) {
  const SoundServer server(GetParam(), sound_.path());
  ASSERT_EQ(server.Control({"load-module", "module-null-sink", "sink_name=vrem_other rate=44100"})
                .exitCode,
            0);
  WriteTone(Path("tone.wav"), 2, 0);
  Child play(VREM_PLAY_PATH, Play({"--capture", "--screenshot", Path("shot.png")}),
             Environment(server));
  ASSERT_TRUE(Recording(server)) << play.Stop().errors;
  // Nothing plays on the first output; the tone plays on the new default.
  ASSERT_EQ(server.Control({"set-default-sink", "vrem_other"}).exitCode, 0);
  const auto tone = server.Play(Path("tone.wav"), "vrem_other");
  EXPECT_TRUE(RecordingFrom(server, "vrem_other.monitor"));
  SleepSeconds(kFirstSoundSeconds);
  const RunResult result = play.Stop();
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.errors, "vrem-play: the default output changed: showing 'vrem_other.monitor'\n");
  EXPECT_NEAR(MeasureTrace(vrem::host::ReadPng(Path("shot.png"))).period, kPeriodColumns, 0.5);
}

TEST_P(Capture, ARestartedServerIsPickedUpAgain) {
  WriteTone(Path("tone.wav"), 2, 0);
  auto server = std::make_unique<SoundServer>(GetParam(), sound_.path());
  auto tone = server->Play(Path("tone.wav"), "vrem_out");
  Child play(VREM_PLAY_PATH,
             Play({"--capture", "vrem_out.monitor", "--screenshot", Path("shot.png")}),
             Environment(*server));
  ASSERT_TRUE(Recording(*server)) << play.Stop().errors;
  tone.reset();
  server.reset();
  server = std::make_unique<SoundServer>(GetParam(), sound_.path());
  tone = server->Play(Path("tone.wav"), "vrem_out");
  EXPECT_TRUE(Recording(*server)) << "not recorded on the new server";
  SleepSeconds(kFirstSoundSeconds);

  const RunResult result = play.Stop();
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.errors,
            "vrem-play: the source 'vrem_out.monitor' is gone; showing silence until it returns\n"
            "vrem-play: the source 'vrem_out.monitor' is back\n");
  EXPECT_NEAR(MeasureTrace(vrem::host::ReadPng(Path("shot.png"))).period, kPeriodColumns, 0.5);
}

// A file played while its sound server stops and starts again, through each
// of the drivers: the picture goes on by the clock, and the sound comes back
// on the new server.
TEST_P(Capture, APlayedFileSoundsAgainOnARestartedServer) {
  WriteTone(Path("tone.wav"), 2, 0, 6);
  for (const std::string& driver : Drivers()) {
    SCOPED_TRACE("driver " + driver);
    auto server = std::make_unique<SoundServer>(GetParam(), sound_.path());
    const auto started = std::chrono::steady_clock::now();
    Child play(VREM_PLAY_PATH, Play({Path("tone.wav")}), Environment(*server, driver));
    ASSERT_TRUE(Playing(*server)) << play.Stop().errors;
    server.reset();
    SleepSeconds(1.5);
    server = std::make_unique<SoundServer>(GetParam(), sound_.path());
    EXPECT_TRUE(Playing(*server)) << "not played on the new server";

    const RunResult result = play.Wait(30);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.errors,
              "vrem-play: the sound device is gone; showing the file without sound until it "
              "returns\n"
              "vrem-play: the sound device is back\n");
    // Six seconds of sound, and the new server's start: the clock ran on meanwhile.
    EXPECT_LT(took.count(), 12);
  }
}

// A pause of longer than a second is no lost device, whichever driver plays:
// SDL's PipeWire driver, whose lost devices are told by the sound they stop
// taking, takes none while paused either.
TEST_P(Capture, APauseLosesNoDevice) {
  WriteTone(Path("tone.wav"), 2, 0, 4);
  for (const std::string& driver : Drivers()) {
    SCOPED_TRACE("driver " + driver);
    const SoundServer server(GetParam(), sound_.path());
    Child play(VREM_PLAY_PATH, Play({Path("tone.wav")}), Environment(server, driver));
    ASSERT_TRUE(Playing(server)) << play.Stop().errors;
    ASSERT_TRUE(PressInWindow(display_, {"key", "space", "sleep", "2.5", "key", "space"}));
    const RunResult result = play.Wait(30);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.errors, "");
  }
}

// A sound server that hangs (stopped, not ended) holds the picture, but not
// the run's end: a file played through SDL's own choice of driver ends on
// SIGTERM as ever, with its screenshot, while the server stays stopped.
TEST_P(Capture, AHungServerHoldsNoEnd) {
  WriteTone(Path("tone.wav"), 2, 0);
  const SoundServer server(GetParam(), sound_.path());
  Child play(VREM_PLAY_PATH, Play({Path("tone.wav"), "--screenshot", Path("shot.png")}),
             Environment(server));
  ASSERT_TRUE(Playing(server)) << play.Stop().errors;
  server.Signal(SIGSTOP);
  SleepSeconds(0.5);
  play.Signal(SIGTERM);
  const RunResult result = play.Wait(5);
  server.Signal(SIGCONT);
  EXPECT_EQ(result.exitCode, 0) << "still running with its server stopped";
  EXPECT_EQ(result.errors, "");
  EXPECT_TRUE(fs::exists(Path("shot.png")));
}

// A file played before its sound server is there, as at login: the picture
// goes on by the clock, and the sound joins it once the server has started.
TEST_P(Capture, AFileSoundsOnceItsServerStarts) {
  WriteTone(Path("tone.wav"), 2, 0, 6);
  const auto started = std::chrono::steady_clock::now();
  Child play(
      VREM_PLAY_PATH, Play({Path("tone.wav")}),
      {{"XDG_RUNTIME_DIR", sound_.path()}, {"HOME", sound_.path()}, {"DISPLAY", display_.name()}});
  SleepSeconds(1.5);
  const SoundServer server(GetParam(), sound_.path());
  EXPECT_TRUE(Playing(server)) << "not played once the server started";

  const RunResult result = play.Wait(30);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(result.exitCode, 0);
  ASSERT_EQ(std::count(result.errors.begin(), result.errors.end(), '\n'), 2) << result.errors;
  EXPECT_EQ(result.errors.rfind("vrem-play: no sound device (", 0), 0u) << result.errors;
  EXPECT_TRUE(
      result.errors.ends_with("); showing the file without sound until there is one\n"
                              "vrem-play: the sound device is ready\n"))
      << result.errors;
  EXPECT_LT(took.count(), 12);
}

TEST_P(Capture, SourcesAreListedAndWrongOnesRefusedInOneLine) {
  const SoundServer server(GetParam(), sound_.path());
  ASSERT_EQ(server.AddSource("vrem_mic").exitCode, 0);
  std::filesystem::create_directories(Path("no-server"));
  const std::map<std::string, std::string> noServer = {{"XDG_RUNTIME_DIR", Path("no-server")},
                                                       {"HOME", Path("no-server")}};
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool serverRunning;
    int exitCode;
    std::vector<std::string> said;  // what stdout (exit 0) or the one line on stderr holds
  };
  const Case cases[] = {
      {"list", {"--list-sources"}, true, 0, {"vrem_mic\t", "vrem_out.monitor\t", "\tmonitor\n"}},
      {"unknown source",
       {"--capture", "vrem_speakers"},
       true,
       1,
       {"'vrem_speakers'", "vrem_out.monitor", "vrem_mic"}},
      {"no server, capture", {"--capture"}, false, 1, {"no sound server", "pulseaudio --start"}},
      {"no server, list", {"--list-sources"}, false, 1, {"no sound server"}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    const RunResult result = RunTool(VREM_PLAY_PATH, Play(test.args),
                                     test.serverRunning ? Environment(server) : noServer);
    EXPECT_EQ(result.exitCode, test.exitCode) << result.errors;
    const std::string& said = test.exitCode == 0 ? result.output : result.errors;
    for (const std::string& part : test.said) EXPECT_NE(said.find(part), std::string::npos) << said;
    if (test.exitCode != 0) {
      EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
      EXPECT_EQ(said.rfind("vrem-play: ", 0), 0u) << said;
    }
  }
  // One line per source, "name<TAB>description", and only the monitor marked.
  std::istringstream listed(
      RunTool(VREM_PLAY_PATH, {"--list-sources"}, Environment(server)).output);
  std::map<std::string, bool> marked;
  for (std::string line; std::getline(listed, line);)
    marked[line.substr(0, line.find('\t'))] = line.ends_with("\tmonitor");
  EXPECT_EQ(marked, (std::map<std::string, bool>{{"vrem_mic", false}, {"vrem_out.monitor", true}}));
}

INSTANTIATE_TEST_SUITE_P(On, Capture,
                         ::testing::Values(SoundServerKind::kPulseAudio,
                                           SoundServerKind::kPipeWire),
                         [](const auto& info) { return NameOf(info.param); });

}  // namespace
