// vrem-render end to end, run as a user runs it, its frames read back from
// the files it wrote.
#include <gtest/gtest.h>

#include <fstream>

#include "host/audio.h"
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
  Render({Path("step.wav"), "--size", "40x30", "--duration", "0.02", "-o", Path("frames")});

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
  Render({"--size", "64x48", "--start", "0.9", "--duration", "0.5", "-o", Path("frames")});
  const std::vector<Image> frames = Frames("frames");
  ASSERT_EQ(frames.size(), 30u);

  const vrem::host::Audio demo = vrem::host::DemoSignal();
  fake::ResetAll();
  for (int i = 0; i < 30; ++i) {
    const AudioBlock block = vrem::host::BlockAt(demo, demo.FrameAt(0.9 + i / 60.0));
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
  still.insert(still.end(), {"-o", Path("still")});
  drifting.insert(drifting.end(), {"--drift", "-o", Path("drifting")});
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
          "--duration", "0.2", "-o", Path("frames")});

  const std::vector<Image> frames = Frames("frames");
  ASSERT_EQ(frames.size(), 12u);
  for (int i = 0; i + 2 < 12; i += 2) {
    EXPECT_TRUE(SameImage(frames[i + 1], frames[i], FramePath("frames", i + 1)));
    EXPECT_NE(frames[i + 2].pixels, frames[i].pixels) << "frame " << i + 2;
  }
  std::ifstream file(Path("vrem.ini"));
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), settings)
      << "the user's settings file was changed";
}

TEST_F(RenderTool, ContactSheetTilesEvenlySpacedFrames) {
  const std::vector<std::string> run = {"--size", "40x30", "--start",    "3",
                                        "--rate", "10",    "--duration", "1"};
  std::vector<std::string> sheet = run, folder = run;
  sheet.insert(sheet.end(),
               {"--sheet-frames", "4", "--sheet-columns", "2", "-o", Path("sheet.png")});
  folder.insert(folder.end(), {"-o", Path("frames")});
  Render(sheet);
  Render(folder);

  const Image image = ReadPng(Path("sheet.png"));
  ASSERT_EQ(image.width, 2 * 40 + 2);
  ASSERT_EQ(image.height, 2 * 30 + 2);
  const std::vector<Image> frames = Frames("frames");
  ASSERT_EQ(frames.size(), 10u);
  const int picks[] = {1, 3, 6, 8};  // the middle frame of each quarter
  for (int k = 0; k < 4; ++k) {
    Image tile(40, 30);
    for (int y = 0; y < 30; ++y)
      for (int x = 0; x < 40; ++x) tile.At(x, y) = image.At(k % 2 * 42 + x, k / 2 * 32 + y);
    EXPECT_TRUE(SameImage(tile, frames[static_cast<std::size_t>(picks[k])],
                          Path("tile" + std::to_string(k) + ".png")));
  }
}

std::string Head(const std::string& path, std::size_t bytes) {
  std::ifstream file(path, std::ios::binary);
  std::string head(bytes, '\0');
  file.read(head.data(), static_cast<std::streamsize>(bytes));
  return head;
}

TEST_F(RenderTool, EncodesVideoWithFfmpegAndAnMp4CarriesTheSound) {
  Render({"--size", "40x30", "--duration", "0.2", "-o", Path("demo.gif")});
  EXPECT_EQ(Head(Path("demo.gif"), 4), "GIF8");
  Render({"--size", "41x31", "--duration", "0.2", "-o", Path("demo.mp4")});
  const std::string mp4 = Head(Path("demo.mp4"), fs::file_size(Path("demo.mp4")));
  EXPECT_EQ(mp4.substr(4, 4), "ftyp");
  EXPECT_NE(mp4.find("mp4a"), std::string::npos) << "no AAC track";
}

TEST_F(RenderTool, RefusesBadInputWithAMessageAndAFailingExit) {
  std::ofstream(Path("notes.wav")) << "not audio\n";
  std::ofstream(Path("plain")) << "a file, not a folder\n";
  fs::create_directories(Path("empty"));
  const struct {
    std::vector<std::string> args;
    std::string message;
    std::map<std::string, std::string> environment;
  } cases[] = {
      {{Path("absent.wav"), "-o", Path("out.png")}, "absent.wav", {}},
      {{Path("notes.wav"), "-o", Path("out.png")}, "notes.wav", {}},
      {{"--size", "0x30", "-o", Path("out.png")}, "bad size", {}},
      {{"--size", "-5x30", "-o", Path("out.png")}, "bad size", {}},
      {{"--size", "32768x30", "-o", Path("out.png")}, "bad size", {}},
      {{"--size", "40", "-o", Path("out.png")}, "bad size", {}},
      {{"-o", Path("plain/out.png")}, "cannot write", {}},
      {{"-o", Path("plain/frames")}, "cannot create folder", {}},
      {{"-o", Path("plain/out.mp4")}, "cannot write", {}},
      {{"--start", "60", "-o", Path("out.png")}, "nothing to render", {}},
      {{"-o", Path("out.mp4")}, "ffmpeg", {{"PATH", Path("empty")}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.front() + " " + c.args[1]);
    const RunResult result = RunTool(VREM_RENDER_PATH, c.args, c.environment);
    EXPECT_NE(result.exitCode, 0);
    EXPECT_NE(result.errors.find(c.message), std::string::npos) << result.errors;
  }
}

}  // namespace
