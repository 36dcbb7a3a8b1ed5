// vrem-render end to end, run as a user runs it, its frames read back from
// the files it wrote.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <thread>

#include "host/audio.h"
#include "plugin/version.h"
#include "render/render.h"
#include "tests/support/fake_platform.h"
#include "tests/tools/support.h"

namespace {

using namespace tooltest;
using vrem::host::Image;
using vrem::host::ReadPng;

class RenderTool : public ScratchTest {
 protected:
  // Runs vrem-render and expects it to succeed quietly.
  void Render(const std::vector<std::string>& args) {
    const RunResult result = RunTool(VREM_RENDER_PATH, args);
    ASSERT_EQ(result.exitCode, 0) << result.errors;
    EXPECT_EQ(result.errors, "");
  }

  std::vector<Image> Frames(const std::string& folder) {
    std::vector<Image> frames;
    for (int i = 0; fs::exists(FramePath(folder, i)); ++i)
      frames.push_back(ReadPng(FramePath(folder, i)));
    return frames;
  }

  std::string FramePath(const std::string& folder, int i) {
    char name[32];
    std::snprintf(name, sizeof name, "frame-%06d.png", i);
    return Path(folder) + "/" + name;
  }
};

// Left channel +64 for the first 256 samples and -64 for the next 256, right
// channel silent: the mono mix steps from +32 to -32 halfway across.
TEST_F(RenderTool, DrawsAWavFilesTraceAndTheGridWhereTheRulesPutThem) {
  std::vector<short> samples(2 * 8000, 0);
  for (int k = 0; k < 512; ++k) samples[2 * k] = k < 256 ? 0x4000 : -0x4000;
  WriteWav(Path("step.wav"), 2, 8000, samples);
  Render({Path("step.wav"), "--size", "40x30", "--duration", "0.02", "-o", Path("frames") + "/"});

  const std::vector<Image> frames = Frames("frames");
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(Picture(frames[0]),
            "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\n"
            ".....a..............a..............a....\n"
            ".....a..............a..............a....\n"
            ".....a..............a..............a....\n"
            ".....b..............b..............b....\n"
            ".....b..............b..............b....\n"
            ".....b..............b..............b....\n"
            ".....b..............b..............b....\n"
            ".....b..............c..............b....\n"
            ".....b..............c..............b....\n"
            ".....b..............c..............b....\n"
            ".....b..............###################.\n"
            ".....b.............#####################\n"
            ".....b............#####################.\n"
            ".....b............###..............b....\n"
            "aaaabbbbcccccccccc###cccccccccccbbbbaaaa\n"
            ".....b............###..............b....\n"
            "#####################..............b....\n"
            "#####################..............b....\n"
            "####################c..............b....\n"
            ".....b..............c..............b....\n"
            ".....b..............c..............b....\n"
            ".....b..............b..............b....\n"
            ".....b..............b..............b....\n"
            ".....b..............b..............b....\n"
            ".....b..............b..............b....\n"
            ".....d..............d..............d....\n"
            ".....d..............d..............d....\n"
            ".....d..............d..............d....\n"
            ".....d..............d..............d....\n");
}

// Across the cut from silence into the beat, each frame is what the core
// draws for the demo's 512 samples from that frame's moment on.
TEST_F(RenderTool, DemoFramesShowTheAudioAtEachFramesMoment) {
  Render({"--size", "64x48", "--start", "0.9", "--duration", "0.5", "-o", Path("frames") + "/"});
  const std::vector<Image> frames = Frames("frames");
  ASSERT_EQ(frames.size(), 30u);

  const vrem::host::Audio demo = vrem::host::DemoSignal();
  fake::ResetAll();
  for (int i = 0; i < 30; ++i) {
    const AudioBlock block = BlockAt(demo, demo.FrameAt(0.9 + i / 60.0));
    Image expected(64, 48);
    RenderFrame(expected.pixels.data(), 64, 48, 64, &block);
    ASSERT_TRUE(SameImage(frames[i], expected, FramePath("frames", i))) << "frame " << i;
  }
  // The first frame is silent: the trace lies on the centre row and its two neighbours.
  for (int y = 0; y < 48; ++y)
    EXPECT_EQ(frames[0].At(30, y) == vrem::kTraceColour, y >= 23 && y <= 25) << "row " << y;
}

bool SameGrid(const Image& a, const Image& b) {
  for (std::size_t i = 0; i < a.pixels.size(); ++i)
    if (a.pixels[i] != b.pixels[i] && a.pixels[i] != vrem::kTraceColour &&
        b.pixels[i] != vrem::kTraceColour)
      return false;
  return true;
}

TEST_F(RenderTool, DriftMovesTheGridEveryFrameAndOnlyWhenSwitchedOn) {
  const std::vector<std::string> silence = {"--size", "40x30", "--duration", "0.2"};
  std::vector<std::string> still = silence, drifting = silence;
  still.insert(still.end(), {"-o", Path("still") + "/"});
  drifting.insert(drifting.end(), {"--drift", "-o", Path("drifting") + "/"});
  Render(still);
  Render(drifting);

  const std::vector<Image> a = Frames("still"), b = Frames("drifting");
  ASSERT_EQ(a.size(), 12u);
  ASSERT_EQ(b.size(), 12u);
  for (std::size_t i = 1; i < a.size(); ++i) {
    EXPECT_TRUE(SameImage(a[i], a[0], FramePath("still", static_cast<int>(i))));
    EXPECT_FALSE(SameGrid(b[i], b[i - 1])) << "drifting frame " << i << " kept its grid";
  }
}

// MaxFPS 30 sets 33 ms between frames; calls come every 16.7 ms of virtual
// time, so every second call is turned away and shows the last frame again,
// however fast this machine renders.
TEST_F(RenderTool, ACapOf30AtRate60RepeatsEveryOtherFrame) {
  const std::string settings = "[vrem]\nMaxFPS=30\n";
  std::ofstream(Path("vrem.ini")) << settings;
  Render({"--settings", Path("vrem.ini"), "--drift", "--size", "40x30", "--start", "3.5",
          "--duration", "0.2", "-o", Path("frames") + "/"});

  const std::vector<Image> frames = Frames("frames");
  ASSERT_EQ(frames.size(), 12u);
  for (int i = 0; i + 2 < 12; i += 2) {
    EXPECT_TRUE(SameImage(frames[i + 1], frames[i], FramePath("frames", i + 1)));
    EXPECT_NE(frames[i + 2].pixels, frames[i].pixels) << "frame " << i + 2;
  }
  std::ifstream file(Path("vrem.ini"));
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), settings)
      << "the user's settings file was changed";

  // The same settings from a shell's <(...), a pipe that is read once.
  const RunResult piped =
      RunTool("/bin/bash", {"-c", "exec \"$0\" --settings <(printf '[vrem]\\nMaxFPS=30\\n') \"$@\"",
                            VREM_RENDER_PATH, "--drift", "--size", "40x30", "--start", "3.5",
                            "--duration", "0.2", "-o", Path("piped") + "/"});
  ASSERT_EQ(piped.exitCode, 0) << piped.errors;
  const std::vector<Image> fromPipe = Frames("piped");
  ASSERT_EQ(fromPipe.size(), frames.size());
  for (std::size_t i = 0; i < frames.size(); ++i)
    EXPECT_TRUE(SameImage(fromPipe[i], frames[i], FramePath("piped", static_cast<int>(i))));
}

// TMPDIR naming a folder that is gone (a closed session's, a sandbox's)
// stops only a render that needs a private copy of the settings.
TEST_F(RenderTool, AMissingTemporaryFolderStopsOnlyARenderThatCopiesTheSettings) {
  const std::vector<std::string> run = {
      "TMPDIR=" + Path("gone"), VREM_RENDER_PATH, "--size", "40x30", "--duration", "0.1", "-o",
      Path("out.png")};
  const RunResult plain = RunTool("/usr/bin/env", run);
  EXPECT_EQ(plain.exitCode, 0) << plain.errors;
  std::vector<std::string> drifting = run;
  drifting.push_back("--drift");
  const RunResult refused = RunTool("/usr/bin/env", drifting);
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_EQ(refused.errors,
            "vrem-render: no folder for a copy of the settings (TMPDIR): No such file or "
            "directory\n");
}

TEST_F(RenderTool, ContactSheetTilesEvenlySpacedFrames) {
  const std::vector<std::string> run = {"--size", "40x30", "--start",    "3",
                                        "--rate", "10",    "--duration", "1"};
  std::vector<std::string> sheet = run, folder = run;
  sheet.insert(sheet.end(),
               {"--sheet-frames", "4", "--sheet-columns", "2", "-o", Path("sheet.png")});
  folder.insert(folder.end(), {"-o", Path("frames") + "/"});
  Render(sheet);
  Render(folder);

  const Image image = ReadPng(Path("sheet.png"));
  constexpr int kLabel = 16;  // the time strip under each frame
  ASSERT_EQ(image.width, 2 * 40 + 2);
  ASSERT_EQ(image.height, 2 * (30 + kLabel) + 2);
  const std::vector<Image> frames = Frames("frames");
  ASSERT_EQ(frames.size(), 10u);
  const int picks[] = {1, 3, 6, 8};  // the middle frame of each quarter
  for (int k = 0; k < 4; ++k) {
    Image tile(40, 30);
    for (int y = 0; y < 30; ++y)
      for (int x = 0; x < 40; ++x)
        tile.At(x, y) = image.At(k % 2 * 42 + x, k / 2 * (32 + kLabel) + y);
    EXPECT_TRUE(SameImage(tile, frames[static_cast<std::size_t>(picks[k])],
                          Path("tile" + std::to_string(k) + ".png")));
    // Its time is written in the strip below it: light text on dark.
    int light = 0;
    for (int y = 30; y < 30 + kLabel; ++y)
      for (int x = 0; x < 40; ++x)
        light += (image.At(k % 2 * 42 + x, k / 2 * (32 + kLabel) + y) & 0xFF) > 0x80;
    EXPECT_GT(light, 20) << "no label under frame " << k;
  }
}

// What a shell command writes to standard output.
std::string Capture(const std::string& command) {
  std::string out;
  if (std::FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    pclose(pipe);
  }
  return out;
}

// One value that ffprobe reports, e.g. Probe(file, "format=duration").
std::string Probe(const std::string& path, const std::string& entry,
                  const std::string& select = "") {
  std::string out = Capture("ffprobe -v error " + select + " -show_entries " + entry +
                            " -of default=nw=1:nk=1 '" + path + "'");
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class RenderFiles : public RenderTool {
 protected:
  void Ffmpeg(const std::string& args, const std::string& name) {
    tooltest::Ffmpeg(args, Path(name));
  }
  // A video's first frame as ffmpeg decodes it, honouring its colour tags;
  // raw bytes, since a PNG would carry the tags' gamma into the reading.
  Image DecodedFrame(const std::string& video, int width, int height) {
    const std::string bytes = Capture("ffmpeg -nostdin -v error -i '" + Path(video) +
                                      "' -frames:v 1 -f rawvideo -pix_fmt rgb24 -");
    Image image(width, height);
    EXPECT_EQ(bytes.size(), 3 * image.pixels.size());
    for (std::size_t i = 0; i < image.pixels.size() && 3 * i + 2 < bytes.size(); ++i)
      image.pixels[i] = std::uint32_t{static_cast<std::uint8_t>(bytes[3 * i])} << 16 |
                        std::uint32_t{static_cast<std::uint8_t>(bytes[3 * i + 1])} << 8 |
                        static_cast<std::uint8_t>(bytes[3 * i + 2]);
    return image;
  }
};

// A tone in the centre channel only: the picture and the sound both carry it.
TEST_F(RenderFiles, ACentreOnlySurroundFileShowsAndSoundsItsTone) {
  Ffmpeg("-f lavfi -i \"aevalsrc=0|0|sin(2*PI*220*t)/2|0|0|0:c=5.1:s=44100:d=1\"", "centre.flac");
  Render({Path("centre.flac"), "--size", "40x30", "--duration", "0.1", "-o", Path("frames") + "/"});
  const Image frame = Frames("frames")[2];
  int offCentre = 0;
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x)
      offCentre += frame.At(x, y) == vrem::kTraceColour && (y < 14 || y > 16);
  EXPECT_GT(offCentre, 10) << "a flat trace:\n" << Picture(frame);

  Render({Path("centre.flac"), "--size", "40x30", "-o", Path("centre.mp4")});
  const std::string volume = Capture("ffmpeg -nostdin -i '" + Path("centre.mp4") +
                                     "' -af volumedetect -f null - 2>&1 | grep mean_volume");
  const double decibels = std::atof(volume.substr(volume.find(':') + 1).c_str());
  EXPECT_GT(decibels, -25) << volume;  // the tone: -9 dB, and -10.6 dB from the matrix
}

TEST_F(RenderFiles, AFileShorterThanAFrameGivesOneFrame) {
  WriteWav(Path("five.wav"), 2, 44100, std::vector<short>(10, 0x4000));
  Render({Path("five.wav"), "--size", "40x30", "-o", Path("frames") + "/"});
  EXPECT_EQ(Frames("frames").size(), 1u);
  Render({Path("five.wav"), "--size", "40x30", "-o", Path("five.mp4")});
  EXPECT_NEAR(std::atof(Probe(Path("five.mp4"), "format=duration").c_str()), 1 / 60.0, 0.03);
}

// The containers play for what they show, carry the sound and say how their
// colours are coded; an odd size is padded to even for 4:2:0.
TEST_F(RenderFiles, EveryVideoContainerPlaysForItsLengthWithColourTagsAndSound) {
  const struct {
    const char* extension;
    const char* video;
    const char* audio;
  } cases[] = {{"mp4", "h264", "aac"},
               {"mov", "h264", "aac"},
               {"mkv", "h264", "aac"},
               {"webm", "vp9", "opus"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.extension);
    const std::string file = Path(std::string("demo.") + c.extension);
    Render({"--size", "41x31", "--start", "2", "--duration", "0.5", "--rate", "30", "-o", file});
    EXPECT_NEAR(std::atof(Probe(file, "format=duration").c_str()), 0.5, 1 / 30.0);
    EXPECT_EQ(Probe(file, "stream=codec_name", "-select_streams v"), c.video);
    EXPECT_EQ(Probe(file, "stream=codec_name", "-select_streams a"), c.audio);
    EXPECT_EQ(Probe(file, "stream=color_space,color_primaries,color_transfer,color_range",
                    "-select_streams v"),
              "tv\nbt709\nbt709\nbt709");
    EXPECT_EQ(Probe(file, "stream=width,height", "-select_streams v"), "42\n32");
  }
}

// The pixels inside the trace, all of whose four neighbours are trace too.
std::vector<std::uint32_t> TraceCentre(const Image& reference, const Image& decoded) {
  std::vector<std::uint32_t> pixels;
  for (int y = 1; y + 1 < reference.height; ++y)
    for (int x = 1; x + 1 < reference.width; ++x)
      if (reference.At(x, y) == vrem::kTraceColour &&
          reference.At(x - 1, y) == vrem::kTraceColour &&
          reference.At(x + 1, y) == vrem::kTraceColour &&
          reference.At(x, y - 1) == vrem::kTraceColour &&
          reference.At(x, y + 1) == vrem::kTraceColour)
        pixels.push_back(decoded.At(x, y));
  return pixels;
}

int ChannelError(std::uint32_t pixel, int shift) {
  return std::abs(static_cast<int>(pixel >> shift & 0xFF) -
                  static_cast<int>(vrem::kTraceColour >> shift & 0xFF));
}

// Decoded as players decode it (BT.709 from the tags), the trace comes back
// in its colour: within 10 at the defaults (half of its centre, since
// libx264's default quality moves some pixels further), within 2 everywhere
// in lossless 4:4:4.
TEST_F(RenderFiles, TheTraceKeepsItsColourThroughTheEncoder) {
  const std::vector<std::string> silence = {"--size", "640x360", "--duration", "0.05", "-o"};
  auto run = [&](std::vector<std::string> extra, const std::string& out) {
    std::vector<std::string> args = silence;
    args.push_back(Path(out));
    args.insert(args.end(), extra.begin(), extra.end());
    Render(args);
  };
  run({}, "frames/");
  run({}, "default.mp4");
  run({"--chroma", "444", "--crf", "0"}, "lossless.mp4");
  const Image reference = Frames("frames")[0];

  const std::vector<std::uint32_t> lossy =
      TraceCentre(reference, DecodedFrame("default.mp4", 640, 360));
  ASSERT_GT(lossy.size(), 500u);
  for (const int shift : {16, 8, 0}) {
    std::vector<int> errors;
    for (const std::uint32_t pixel : lossy) errors.push_back(ChannelError(pixel, shift));
    std::nth_element(errors.begin(), errors.begin() + errors.size() / 2, errors.end());
    EXPECT_LE(errors[errors.size() / 2], 10) << "channel at bit " << shift;
  }
  for (const std::uint32_t pixel : TraceCentre(reference, DecodedFrame("lossless.mp4", 640, 360)))
    for (const int shift : {16, 8, 0})
      ASSERT_LE(ChannelError(pixel, shift), 2) << std::hex << pixel;
}

// GIF delays count hundredths: at every rate the whole lasts the rendered
// time within one frame, and every frame shown is the rendered one exactly.
TEST_F(RenderFiles, AGifPlaysForItsLengthInExactColoursAtAnyRate) {
  for (const char* rate : {"60", "30", "24", "29.97"}) {
    SCOPED_TRACE(std::string("rate ") + rate);
    const std::string gif = std::string("sweep-") + rate + ".gif";
    Render({"--size", "40x30", "--start", "3", "--duration", "1", "--rate", rate, "-o", Path(gif)});
    const double frames = std::floor(std::atof(rate));  // one second's frames
    EXPECT_NEAR(std::atof(Probe(Path(gif), "format=duration").c_str()), frames / std::atof(rate),
                1 / std::atof(rate));
  }
  // At 30 a second each frame lasts 3 or 4 hundredths: none is left out.
  Render({"--size", "40x30", "--start", "3", "--duration", "1", "--rate", "30", "-o",
          Path("frames") + "/"});
  Ffmpeg("-i '" + Path("sweep-30.gif") + "' -vsync passthrough -pix_fmt rgb24", "gif-%02d.png");
  const std::vector<Image> frames = Frames("frames");
  for (int i = 0; i < 30; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "gif-%02d.png", i + 1);
    ASSERT_TRUE(fs::exists(Path(name))) << name;
    EXPECT_TRUE(SameImage(ReadPng(Path(name)), frames[static_cast<std::size_t>(i)], Path(name)));
  }
}

TEST_F(RenderFiles, ReadsStandardInputAndWritesAVideoToStandardOutput) {
  Ffmpeg("-f lavfi -i sine=f=300:d=2 -ac 2", "tone.wav");
  for (const char* format : {"mkv", "mp4"}) {
    SCOPED_TRACE(format);
    const std::string out = Path(std::string("piped.") + format);
    const std::string command = "cat '" + Path("tone.wav") +
                                "' | '" VREM_RENDER_PATH
                                "' - --size 40x30 --duration 1 -o - --format " +
                                format + " > '" + out + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    // A stream has no length in its header: its frames are counted.
    EXPECT_EQ(Probe(out, "stream=nb_read_frames", "-count_frames -select_streams v"), "60");
    EXPECT_EQ(Probe(out, "stream=codec_type"), "video\naudio");
  }
  // A pipe cannot seek: it is read up to --start, and gives the file's frames.
  Render({Path("tone.wav"), "--size", "40x30", "--start", "0.7", "--duration", "0.1", "-o",
          Path("seeked") + "/"});
  const std::string command = "cat '" + Path("tone.wav") +
                              "' | '" VREM_RENDER_PATH
                              "' - --size 40x30 --start 0.7 --duration 0.1 -o '" +
                              Path("piped") + "/'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  const std::vector<Image> seeked = Frames("seeked"), piped = Frames("piped");
  ASSERT_EQ(piped.size(), 6u);
  for (std::size_t i = 0; i < piped.size(); ++i)
    EXPECT_TRUE(SameImage(piped[i], seeked[i], FramePath("piped", static_cast<int>(i))));
}

// A named pipe, as a shell's <(...) gives, holds its bytes once: a sheet that
// would read it ahead for its length needs --duration, as standard input does,
// rather than waiting for ever for a second writer.
TEST_F(RenderFiles, ANamedPipeIsReadOnceAsStandardInputIs) {
  Ffmpeg("-f lavfi -i sine=f=300:d=2 -ac 2", "tone.wav");
  ASSERT_EQ(mkfifo(Path("pipe").c_str(), 0600), 0);
  const std::vector<std::string> sheet = {"--size", "40x30", "--sheet-frames", "2", "-o"};
  auto fromPipe = [&](std::vector<std::string> args) {
    Child writer("/bin/sh", {"-c", "cat '" + Path("tone.wav") + "' > '" + Path("pipe") + "'"});
    args.insert(args.begin(), Path("pipe"));
    return Child(VREM_RENDER_PATH, args).Wait(60);
  };

  std::vector<std::string> args = sheet;
  args.push_back(Path("out.png"));
  const RunResult refused = fromPipe(args);
  EXPECT_EQ(refused.exitCode, 2);
  EXPECT_NE(refused.errors.find("which can be read only once, needs --duration"), std::string::npos)
      << refused.errors;

  args.insert(args.begin(), {"--duration", "1"});
  const RunResult drawn = fromPipe(args);
  ASSERT_EQ(drawn.exitCode, 0) << drawn.errors;
  args.back() = Path("file.png");
  args.insert(args.begin(), Path("tone.wav"));
  Render(args);
  EXPECT_TRUE(SameImage(ReadPng(Path("out.png")), ReadPng(Path("file.png")), Path("out.png")));

  EXPECT_EQ(fromPipe({"--size", "40x30", "--duration", "0.1", "-o", Path("frames") + "/"}).exitCode,
            0);
  EXPECT_EQ(Frames("frames").size(), 6u);
}

// A named pipe where a player waits (mkfifo clip.mkv; ffplay clip.mkv) is
// written in place as a stream, not replaced by a file: a video (an MP4 then
// fragmented, as on standard output), a contact sheet and a GIF.
TEST_F(RenderFiles, AnOutputThatIsANamedPipeIsStreamedIntoIt) {
  Ffmpeg("-f lavfi -i sine=f=300:d=1 -ac 2", "tone.wav");
  for (const std::string name : {"clip.mp4", "clip.mkv", "sheet.png", "clip.gif"}) {
    SCOPED_TRACE(name);
    const std::string pipe = Path("pipe-" + name), received = Path("received-" + name);
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    Child reader("/bin/sh", {"-c", "cat '" + pipe + "' > '" + received + "'"});
    const auto to = [&](const std::string& output) {
      return std::vector<std::string>{
          Path("tone.wav"), "--size", "40x30", "--rate", "10", "-o", output};
    };
    const RunResult streamed = RunTool(VREM_RENDER_PATH, to(pipe));
    ASSERT_EQ(streamed.exitCode, 0) << streamed.errors;
    EXPECT_EQ(reader.Wait(30).exitCode, 0);
    struct stat status {};
    EXPECT_TRUE(lstat(pipe.c_str(), &status) == 0 && S_ISFIFO(status.st_mode)) << "replaced";
    const std::string file = Path("file-" + name);
    Render(to(file));
    if (name.ends_with(".png") || name.ends_with(".gif")) {
      EXPECT_EQ(ReadFile(received), ReadFile(file));
    } else {
      const std::string frames = "stream=nb_read_frames", video = "-count_frames -select_streams v";
      EXPECT_EQ(Probe(received, frames, video), "10");
      EXPECT_EQ(Probe(received, frames, video), Probe(file, frames, video));
    }
  }
  for (const std::string& name : Names(Path("")))
    EXPECT_NE(name.front(), '.') << "left behind: " << name;
}

// A file that can grow no further (a full disk, here a file size limit, with
// its signal ignored as a shell's `trap` leaves it) ends the render with the
// reason, and leaves nothing behind.
TEST_F(RenderFiles, AFileThatCannotGrowEndsTheRenderWithTheReason) {
  fs::create_directories(Path("out"));
  // 50 KB a file; less where a smaller file is to fail: a sheet, a frame of
  // 2 KB or less.
  const struct {
    std::string name, failed;  // the output, and the file the message names
    int blocks;
  } cases[] = {
      {"clip.gif", "clip.gif", 100},
      {"clip.mp4", "clip.mp4", 100},
      {"clip.webm", "clip.webm", 100},
      {"sheet.png", "sheet.png", 20},
      {"frames/", "frames/frame-000000.png", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult result = RunTool(
        "/bin/sh",
        {"-c", "ulimit -f " + std::to_string(c.blocks) + "; trap '' XFSZ; exec \"$0\" \"$@\"",
         VREM_RENDER_PATH, "--size", "640x360", "--duration", "20", "-o", Path("out/") + c.name});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.errors,
              "vrem-render: cannot write '" + Path("out/") + c.failed + "': File too large\n");
    EXPECT_TRUE(fs::is_empty(Path("out")));
  }
}

// A link names what to write, as a save through a link does: what it leads
// to is replaced, and the link stays.
TEST_F(RenderFiles, AnOutputThroughALinkReplacesWhatItLeadsTo) {
  fs::create_directories(Path("real/frames"));
  std::ofstream(Path("real/clip.gif")) << "an earlier clip\n";
  fs::create_symlink("real/clip.gif", Path("clip.gif"));
  fs::create_symlink("real/frames", Path("frames"));
  Render({"--size", "40x30", "--duration", "0.05", "-o", Path("clip.gif")});
  Render({"--size", "40x30", "--duration", "0.05", "-o", Path("frames") + "/"});
  EXPECT_TRUE(fs::is_symlink(Path("clip.gif")));
  EXPECT_TRUE(fs::is_symlink(Path("frames")));
  EXPECT_EQ(ReadFile(Path("real/clip.gif")).substr(0, 4), "GIF8");
  EXPECT_EQ(Names(Path("real/frames")),
            (std::vector<std::string>{"frame-000000.png", "frame-000001.png", "frame-000002.png"}));
  EXPECT_EQ(Names(Path("real")), (std::vector<std::string>{"clip.gif", "frames"}));
}

// A link that one user plants in a sticky folder, leading to another's file,
// is followed only where the kernel follows it (fs.protected_symlinks off);
// where it does not, the render fails and the file stays as it was.
TEST_F(RenderFiles, ALinkPlantedInAStickyFolderIsFollowedOnlyWhereTheKernelAllows) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as two users";
  const std::string victimId = "--reuid=4242", victimGroup = "--regid=4242";
  fs::permissions(Path(""), static_cast<fs::perms>(0755));
  fs::create_directories(Path("sticky"));
  fs::permissions(Path("sticky"), static_cast<fs::perms>(01777));
  fs::create_directories(Path("home"));
  ASSERT_EQ(chown(Path("home").c_str(), 4242, 4242), 0);
  const std::string victim = Path("home/clip.gif"), link = Path("sticky/clip.gif");
  std::ofstream(victim) << "the victim's own\n";
  ASSERT_EQ(chown(victim.c_str(), 4242, 4242), 0);
  ASSERT_EQ(RunTool("/usr/bin/setpriv", {"--reuid=nobody", "--regid=nogroup", "--clear-groups",
                                         "ln", "-s", victim, link})
                .exitCode,
            0);
  // A copy of the tool that the other user can reach, wherever the build lies.
  const std::string tool = Path("vrem-render");
  fs::copy_file(VREM_RENDER_PATH, tool);
  const RunResult result =
      RunTool("/usr/bin/setpriv", {victimId, victimGroup, "--clear-groups", tool, "--size", "40x30",
                                   "--duration", "0.05", "-o", link});
  std::ifstream setting("/proc/sys/fs/protected_symlinks");
  int protectedLinks = 0;
  setting >> protectedLinks;
  if (protectedLinks) {
    EXPECT_EQ(result.exitCode, 1) << "the kernel refuses the link, and so the render";
    EXPECT_EQ(ReadFile(victim), "the victim's own\n");
  } else {
    EXPECT_EQ(result.exitCode, 0) << result.errors;
    EXPECT_EQ(ReadFile(victim).substr(0, 4), "GIF8");
  }
  EXPECT_TRUE(fs::is_symlink(link));
}

// In a folder that all may write, renaming over a file needs only the
// folder's permission; a file this user may not write (another's, or one
// made read-only) is not replaced, as a write in place would fail, nor is a
// folder of frames that is not this user's to change. A file this user may
// write is.
TEST_F(RenderFiles, AnOutputThisUserMayNotWriteIsNotReplaced) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as two users";
  fs::permissions(Path(""), static_cast<fs::perms>(0755));
  fs::create_directories(Path("shared"));
  fs::permissions(Path("shared"), static_cast<fs::perms>(0777));
  const std::string tool = Path("vrem-render");  // a copy the other user can reach
  fs::copy_file(VREM_RENDER_PATH, tool);
  const struct {
    std::string name;
    uid_t owner;
    int mode;
    bool replaced;
  } cases[] = {
      {"others.gif", 65534, 0444, false},
      {"own-read-only.gif", 4242, 0444, false},
      {"others-frames", 65534, 0555, false},
      {"own.gif", 4242, 0644, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string target = Path("shared/" + c.name);
    const bool folder = c.name.ends_with("frames");
    if (folder) {
      fs::create_directories(target);
      std::ofstream(target + "/frame-000000.png") << "earlier\n";
    } else {
      std::ofstream(target) << "earlier\n";
    }
    ASSERT_EQ(chown(target.c_str(), c.owner, c.owner), 0);
    ASSERT_EQ(chmod(target.c_str(), static_cast<mode_t>(c.mode)), 0);
    const RunResult result =
        RunTool("/usr/bin/setpriv", {"--reuid=4242", "--regid=4242", "--clear-groups", tool,
                                     "--size", "40x30", "--duration", "0.05", "-o", target});
    const std::string kept = folder ? target + "/frame-000000.png" : target;
    if (c.replaced) {
      EXPECT_EQ(result.exitCode, 0) << result.errors;
      EXPECT_EQ(ReadFile(kept).substr(0, 4), "GIF8");
    } else {
      EXPECT_EQ(result.exitCode, 1);
      EXPECT_EQ(result.errors, "vrem-render: cannot write '" + target + "': Permission denied\n");
      EXPECT_EQ(ReadFile(kept), "earlier\n");
    }
  }
  for (const std::string& name : Names(Path("shared")))
    EXPECT_NE(name.front(), '.') << "left behind: " << name;
}

// Where the filesystem exchanges two names in one step, and where it cannot
// (NFS, exFAT: here a preloaded library refuses the exchange as they do), each
// case in a folder of its own.
struct Filesystem {
  std::string folder;
  std::map<std::string, std::string> environment;
};
const Filesystem kFilesystems[] = {{"exchanging", {}},
                                   {"plain", {{"LD_PRELOAD", NO_RENAME_EXCHANGE_PATH}}}};

TEST_F(RenderFiles, AShorterRenderReplacesAFramesFolderWhole) {
  for (const Filesystem& filesystem : kFilesystems) {
    const std::string& place = filesystem.folder;
    const auto& environment = filesystem.environment;
    SCOPED_TRACE(place);
    fs::create_directories(Path(place));
    const std::string frames = place + "/frames";
    const auto render = [&](std::vector<std::string> args) {
      args.insert(args.begin(), {"--size", "40x30"});
      return RunTool(VREM_RENDER_PATH, args, environment);
    };
    ASSERT_EQ(render({"--duration", "0.2", "-o", Path(frames) + "/"}).exitCode, 0);
    ASSERT_EQ(Frames(frames).size(), 12u);
    const RunResult shorter =
        render({"--duration", "0.05", "-o", Path(frames)});  // an existing folder
    EXPECT_EQ(shorter.exitCode, 0) << shorter.errors;
    EXPECT_EQ(Names(Path(frames)), (std::vector<std::string>{"frame-000000.png", "frame-000001.png",
                                                             "frame-000002.png"}));
    std::ofstream(Path(frames + "/notes.txt")) << "mine\n";
    const RunResult refused = render({"-o", Path(frames) + "/"});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.errors.find("notes.txt"), std::string::npos) << refused.errors;
    EXPECT_EQ(Names(Path(frames)).size(), 4u);
    EXPECT_EQ(Names(Path(place)), std::vector<std::string>{"frames"});
  }
}

// Renders racing onto one output, as two runs of a script may: each ends
// as a whole, and what is left is one of them, whole, with nothing of the
// others beside it. Each render has a width and a length of its own.
TEST_F(RenderFiles, RendersRacingOntoOneOutputLeaveOneOfThemWhole) {
  constexpr int kRenders = 8;
  const auto args = [](int i, const std::string& output) {
    return std::vector<std::string>{"--size",
                                    std::to_string(40 + i) + "x30",
                                    "--duration",
                                    std::to_string(0.5 + i / 20.0),
                                    "--sheet-frames",
                                    "4",
                                    "-o",
                                    output};
  };
  std::vector<std::string> sheets;
  std::vector<std::size_t> lengths;
  for (int i = 0; i < kRenders; ++i) {
    const std::string name = "alone-" + std::to_string(i);
    ASSERT_EQ(RunTool(VREM_RENDER_PATH, args(i, Path(name + ".png"))).exitCode, 0);
    ASSERT_EQ(RunTool(VREM_RENDER_PATH, args(i, Path(name) + "/")).exitCode, 0);
    sheets.push_back(ReadFile(Path(name + ".png")));
    lengths.push_back(Names(Path(name)).size());
  }
  for (const Filesystem& filesystem : kFilesystems) {
    for (const std::string output : {"frames", "sheet.png"}) {
      const std::string place = filesystem.folder + "-" + output;
      SCOPED_TRACE(place);
      fs::create_directories(Path(place));
      const std::string target = Path(place + "/" + output) + (output == "frames" ? "/" : "");
      for (int round = 0; round < 3; ++round) {
        std::vector<std::unique_ptr<Child>> renders;
        for (int i = 0; i < kRenders; ++i)
          renders.push_back(
              std::make_unique<Child>(VREM_RENDER_PATH, args(i, target), filesystem.environment));
        for (auto& render : renders) {
          const RunResult result = render->Wait(60);
          EXPECT_EQ(result.exitCode, 0) << result.errors;
        }
        EXPECT_EQ(Names(Path(place)), std::vector<std::string>{output});
        if (output == "sheet.png") {
          EXPECT_EQ(std::count(sheets.begin(), sheets.end(), ReadFile(target)), 1);
          continue;
        }
        // The frames of one render: its width, and as many as it has.
        const std::vector<Image> frames = Frames(place + "/frames");
        ASSERT_FALSE(frames.empty());
        const int render = frames[0].width - 40;
        EXPECT_EQ(frames.size(), lengths.at(static_cast<std::size_t>(render)));
        EXPECT_EQ(Names(Path(place + "/frames")).size(), frames.size());
        for (const Image& frame : frames) EXPECT_EQ(frame.width, 40 + render);
      }
    }
  }
}

// A file saved into the frames folder while a render runs (it waits here on
// a pipe that holds the rest of the audio) is not removed with the old
// frames: the render fails as it would have at the start.
TEST_F(RenderFiles, AFileSavedIntoTheFramesFolderDuringARenderStays) {
  Ffmpeg("-f lavfi -i sine=f=300:d=10", "tone.wav");
  const std::string wav = ReadFile(Path("tone.wav"));
  const std::size_t half = wav.size() / 2;
  for (const Filesystem& filesystem : kFilesystems) {
    const std::string& place = filesystem.folder;
    const auto& environment = filesystem.environment;
    SCOPED_TRACE(place);
    fs::create_directories(Path(place));
    const std::string folder = Path(place + "/frames") + "/", pipe = Path(place + "/pipe");
    ASSERT_EQ(RunTool(VREM_RENDER_PATH, {"--size", "40x30", "--duration", "0.05", "-o", folder},
                      environment)
                  .exitCode,
              0);
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    Child render(VREM_RENDER_PATH, {pipe, "--size", "40x30", "-o", folder}, environment);
    const int writer = OpenForWriting(pipe, render);
    ASSERT_GE(writer, 0) << render.Wait(0).errors;
    ASSERT_EQ(write(writer, wav.data(), half), static_cast<ssize_t>(half));
    const auto temporaryFolder = [&] {
      for (const std::string& name : Names(Path(place)))
        if (name.rfind(".frames.", 0) == 0) return true;
      return false;
    };
    for (int tries = 0; !temporaryFolder() && tries < 1000; ++tries)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(temporaryFolder());
    std::ofstream(folder + "notes.txt") << "mine\n";
    ASSERT_EQ(write(writer, wav.data() + half, wav.size() - half),
              static_cast<ssize_t>(wav.size() - half));
    close(writer);

    const RunResult refused = render.Wait(60);
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(refused.errors, "vrem-render: '" + Path(place + "/frames") +
                                  "' holds notes.txt, which is no frame: it is not replaced\n");
    EXPECT_EQ(Names(Path(place + "/frames")),
              (std::vector<std::string>{"frame-000000.png", "frame-000001.png", "frame-000002.png",
                                        "notes.txt"}));
    EXPECT_EQ(Names(Path(place)), (std::vector<std::string>{"frames", "pipe"}));
  }
}

// A failure after rendering has begun (a damaged file), or before (a size
// the encoder refuses), leaves an earlier output exactly as it was and
// nothing of its own beside it.
TEST_F(RenderFiles, AFailedRenderLeavesEarlierOutputAsItWas) {
  Ffmpeg("-f lavfi -i sine=f=220:d=20", "damaged.flac");
  Damage(Path("damaged.flac"));
  fs::create_directories(Path("out/frames"));
  for (const char* name :
       {"out/clip.mp4", "out/sheet.png", "out/clip.gif", "out/frames/frame-000000.png"})
    std::ofstream(Path(name)) << "earlier\n";
  const struct {
    std::vector<std::string> args;
    const char* output;
    const char* message;
  } cases[] = {
      {{Path("damaged.flac")}, "out/clip.mp4", "cannot decode"},
      {{Path("damaged.flac")}, "out/sheet.png", "cannot decode"},
      {{Path("damaged.flac")}, "out/clip.gif", "cannot decode"},
      {{Path("damaged.flac")}, "out/frames/", "cannot decode"},
      {{"--size", "32767x32767"}, "out/clip.mp4", "cannot encode"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    std::vector<std::string> args = c.args;
    if (args.size() == 1) args.insert(args.end(), {"--size", "40x30"});
    args.insert(args.end(), {"-o", Path(c.output)});
    const RunResult result = RunTool(VREM_RENDER_PATH, args);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.errors.find(c.message), std::string::npos) << result.errors;
    EXPECT_EQ(std::count(result.errors.begin(), result.errors.end(), '\n'), 1) << result.errors;
    EXPECT_EQ(Names(Path("out")),
              (std::vector<std::string>{"clip.gif", "clip.mp4", "frames", "sheet.png"}));
    EXPECT_EQ(Names(Path("out/frames")), std::vector<std::string>{"frame-000000.png"});
    for (const char* name :
         {"out/clip.mp4", "out/sheet.png", "out/clip.gif", "out/frames/frame-000000.png"})
      EXPECT_EQ(ReadFile(Path(name)), "earlier\n") << name;
  }
}

// Stopped mid-render by each stop signal: the exit tells which, the earlier
// output stands, and neither $TMPDIR nor the output's folder keeps anything.
TEST_F(RenderFiles, StopSignalsLeaveNothingBehindAndExitWithTheSignal) {
  fs::create_directories(Path("tmp"));
  fs::create_directories(Path("out"));
  std::ofstream(Path("out/clip.mp4")) << "earlier\n";
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    Child child(VREM_RENDER_PATH, {"--size", "1280x720", "-o", Path("out/clip.mp4")},
                {{"TMPDIR", Path("tmp")}});
    // Stopped once its temporary output exists beside the old one.
    for (int i = 0; i < 500 && Names(Path("out")).size() < 2; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    child.Signal(signal);
    const RunResult stopped = child.Wait(30);
    EXPECT_EQ(stopped.exitCode, 128 + signal) << stopped.errors;
    EXPECT_TRUE(fs::is_empty(Path("tmp")));
    EXPECT_EQ(Names(Path("out")), std::vector<std::string>{"clip.mp4"});
    EXPECT_EQ(ReadFile(Path("out/clip.mp4")), "earlier\n");
  }
  // Waiting for standard input that does not come, it stops all the same.
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  Child child(VREM_RENDER_PATH, {"-", "-o", Path("out/clip.mp4")}, {{"TMPDIR", Path("tmp")}}, -1,
              ends[0]);
  close(ends[0]);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  child.Signal(SIGTERM);
  const RunResult stopped = child.Wait(30);
  EXPECT_EQ(stopped.exitCode, 128 + SIGTERM) << stopped.errors;
  close(ends[1]);
  EXPECT_TRUE(fs::is_empty(Path("tmp")));
}

// Killed outright (SIGKILL, the kernel out of memory, a power cut), a render
// leaves its temporary beside the output; the next render to that output
// removes it, though not the temporary of one that still runs. Each render
// here waits on a pipe that holds the rest of its audio.
TEST_F(RenderFiles, WhatAKilledRenderLeftIsRemovedByTheNextOne) {
  Ffmpeg("-f lavfi -i sine=f=300:d=10", "tone.wav");
  const std::string wav = ReadFile(Path("tone.wav"));
  const std::size_t half = wav.size() / 2;
  fs::create_directories(Path("out"));
  for (const std::string output : {"clip.mp4", "frames/"}) {
    SCOPED_TRACE(output);
    const std::string target = Path("out/" + output);
    Render({"--size", "40x30", "--duration", "0.05", "-o", target});
    const std::vector<std::string> earlier = Names(Path("out"));
    struct Waiting {
      std::unique_ptr<Child> render;
      int pipe;
    };
    const auto waiting = [&](const std::string& name) {
      const std::string pipe = Path(name);
      fs::remove(pipe);
      EXPECT_EQ(mkfifo(pipe.c_str(), 0600), 0);
      const std::size_t before = Names(Path("out")).size();
      Waiting w{
          std::make_unique<Child>(
              VREM_RENDER_PATH, std::vector<std::string>{pipe, "--size", "40x30", "-o", target}),
          -1};
      w.pipe = OpenForWriting(pipe, *w.render);
      EXPECT_GE(w.pipe, 0) << w.render->Wait(0).errors;
      EXPECT_EQ(write(w.pipe, wav.data(), half), static_cast<ssize_t>(half));
      for (int i = 0; i < 1000 && Names(Path("out")).size() == before; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      EXPECT_EQ(Names(Path("out")).size(), before + 1) << "no temporary";
      return w;
    };

    Waiting killed = waiting("killed.pipe");
    killed.render->Signal(SIGKILL);
    EXPECT_EQ(killed.render->Wait(30).exitCode, 128 + SIGKILL);
    close(killed.pipe);
    Waiting live = waiting("live.pipe");
    // Named as a temporary, but another user's: not this user's to remove.
    const std::string others = Path("out/." + output.substr(0, output.find('/')) + ".0ther5");
    std::ofstream(others) << "someone else's\n";
    ASSERT_EQ(chown(others.c_str(), 4242, 4242), 0);
    // A temporary is left alone for its first two seconds, before its render may lock it.
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    Render({"--size", "40x30", "--duration", "0.1", "-o", target});
    EXPECT_EQ(Names(Path("out")).size(), earlier.size() + 2)
        << "the killed render's temporary stays";
    EXPECT_EQ(ReadFile(others), "someone else's\n");
    fs::remove(others);

    EXPECT_EQ(write(live.pipe, wav.data() + half, wav.size() - half),
              static_cast<ssize_t>(wav.size() - half));
    close(live.pipe);
    const RunResult finished = live.render->Wait(60);
    EXPECT_EQ(finished.exitCode, 0) << finished.errors;
    EXPECT_EQ(Names(Path("out")), earlier);
  }
}

// A reader of standard output that takes nothing is given up on after the
// stall limit, with a message and nothing left behind.
TEST_F(RenderFiles, AStalledReaderOfStandardOutputIsGivenUp) {
  fs::create_directories(Path("tmp"));
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  Child child(VREM_RENDER_PATH,
              {"--size", "640x360", "--stall-timeout", "1", "-o", "-", "--format", "mkv"},
              {{"TMPDIR", Path("tmp")}}, -1, -1, ends[1]);
  close(ends[1]);
  const RunResult stalled = child.Wait(30);
  EXPECT_EQ(stalled.exitCode, 1);
  close(ends[0]);
  const std::string& errors = stalled.errors;
  EXPECT_NE(errors.find("took nothing for 1 s"), std::string::npos) << errors;
  EXPECT_TRUE(fs::is_empty(Path("tmp")));
}

TEST_F(RenderTool, CommandLineMistakesExit2AndFailuresExit1InOneLine) {
  std::ofstream(Path("notes.wav")) << "not audio\n";
  std::ofstream(Path("plain")) << "a file, not a folder\n";
  tooltest::Ffmpeg("-f lavfi -i sine=d=0.2", Path("song.mkv"));
  const std::string song = ReadFile(Path("song.mkv"));
  fs::create_symlink("song.mkv", Path("link.mkv"));
  const struct {
    std::vector<std::string> args;
    int exit;
    std::string message;
  } cases[] = {
      {{"--bogus", "-o", Path("out.png")}, 2, "--bogus"},
      {{"--rate", "nan", "-o", Path("out.png")}, 2, "'nan' is not a number"},
      {{"--rate", "inf", "-o", Path("out.png")}, 2, "'inf' is not a number"},
      {{"--start", "-1", "-o", Path("out.png")}, 2, "'-1' is not a number"},
      {{"--duration", "0", "-o", Path("out.png")}, 2, "'0' is not a number"},
      {{"--duration", std::string(309, '9'), "-o", Path("out.png")}, 2, "is not a number"},
      {{"", "-o", Path("out.png")}, 2, "the input name is empty"},
      {{"-o", Path("out.mkvv")}, 2, "a video (mp4, mov, mkv, webm, ts)"},
      {{"-o", Path("frames")}, 2, "a folder of frames (a name ending in '/')"},
      {{"-o", "-"}, 2, "needs --format"},
      {{"-o", "-", "--format", "avi"}, 2, "no video format"},
      {{"--preset", "medium", "-o", Path("out.webm")}, 2, "--preset is for H.264"},
      {{"--crf", "52", "-o", Path("out.mp4")}, 2, "--crf for H.264 is 0 to 51"},
      {{"--size", "0x30", "-o", Path("out.png")}, 2, "bad size"},
      {{"--size", "32768x30", "-o", Path("out.png")}, 2, "bad size"},
      // A render that would replace its own input, by its name or through links.
      {{Path("song.mkv"), "-o", Path("song.mkv")}, 2, "is the input"},
      {{Path("link.mkv"), "-o", Path("song.mkv")}, 2, "is the input"},
      {{Path("song.mkv"), "-o", Path("link.mkv")}, 2, "is the input"},
      {{Path("absent.wav"), "-o", Path("out.png")}, 1, "absent.wav': No such file"},
      {{Path("notes.wav"), "-o", Path("out.png")}, 1, "cannot read '" + Path("notes.wav")},
      {{"--start", "60", "-o", Path("out.png")}, 1, "nothing to render from 60 s on"},
      {{"-o", Path("plain/out.png")}, 1, "cannot write"},
      {{"-o", Path("plain/frames/")}, 1, "cannot create folder"},
      {{"-o", Path("plain") + "/"}, 1, "is a file, not a folder"},
      // Sizes that cannot be written are refused before anything is rendered.
      {{"--size", "32767x100", "--sheet-frames", "40", "--sheet-columns", "40", "-o",
        Path("out.png")},
       1,
       "PNG's limit"},
      {{"--size", "32767x32767", "-o", Path("out.png")}, 1, "GiB of memory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.front() + " " + c.args[1]);
    const RunResult result = RunTool(VREM_RENDER_PATH, c.args);
    EXPECT_EQ(result.exitCode, c.exit);
    EXPECT_NE(result.errors.find(c.message), std::string::npos) << result.errors;
    EXPECT_EQ(std::count(result.errors.begin(), result.errors.end(), '\n'), 1) << result.errors;
    EXPECT_FALSE(fs::exists(Path("out.png")));
  }
  EXPECT_EQ(ReadFile(Path("plain")), "a file, not a folder\n");
  EXPECT_EQ(ReadFile(Path("song.mkv")), song);
  EXPECT_EQ(Capture("'" VREM_RENDER_PATH "' --version"), "vrem-render " VREM_VERSION "\n");
}

// The encoder's libav objects are opened one by one; a failure part way must
// free those already open, and a finished video all of them.
TEST_F(RenderTool, VideoOutputLeavesNothingAllocatedWhetherItFailsOrFinishes) {
  std::ofstream(Path("plain")) << "a file, not a folder\n";
  tooltest::Ffmpeg("-f lavfi -i sine=f=220:d=20", Path("damaged.flac"));
  Damage(Path("damaged.flac"));
  const struct {
    std::vector<std::string> args;
    int exit;
  } cases[] = {
      {{"--crf", "52", "-o", Path("out.mp4")}, 2},        // the video encoder is open
      {{"--preset", "fast", "-o", Path("out.webm")}, 2},  // likewise, with its options
      {{"-o", Path("plain/out.mp4")}, 1},                 // both encoders, not the file
      {{"--size", "64x48", "--duration", "0.2", "-o", Path("out.mkv")}, 0},  // all of it
      // The audio fails part way, with a picture in hand.
      {{Path("damaged.flac"), "--size", "64x48", "--preset", "ultrafast", "-o", Path("out.mov")},
       1},
  };
  // A leak fails a run with status 99: found by valgrind, or in a build with
  // AddressSanitizer, which valgrind cannot run, by its own leak check.
  const auto checked = [](const std::string& limits, std::vector<std::string> args) {
    const std::string checker = tooltest::kAddressSanitizer
                                    ? ""
                                    : "/usr/bin/valgrind -q --leak-check=full "
                                      "--errors-for-leak-kinds=definite --error-exitcode=99 ";
    args.insert(args.begin(),
                {"-c", limits + "exec " + checker + "\"$@\"", "sh", VREM_RENDER_PATH});
    return RunTool("/bin/sh", args, {{"ASAN_OPTIONS", "exitcode=99"}});
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[c.args.size() - 1]);
    const RunResult result = checked("", c.args);
    EXPECT_EQ(result.exitCode, c.exit) << result.errors;
  }
  EXPECT_TRUE(fs::exists(Path("out.mkv")));
  // A write that fails part way (a full disk; here a file size limit, its
  // signal ignored), with a frame in the encoder's hands.
  const RunResult full =
      checked("ulimit -f 20; trap '' XFSZ; ",
              {"--size", "64x48", "--preset", "ultrafast", "-o", Path("full.mp4")});
  EXPECT_EQ(full.exitCode, 1) << full.errors;
  EXPECT_NE(full.errors.find("File too large"), std::string::npos) << full.errors;
}

}  // namespace
