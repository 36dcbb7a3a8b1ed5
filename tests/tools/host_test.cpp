// The host library: decoding into the plug-in's sample range, the block cut
// at a frame's moment, pixel words into image bytes, and loading a module.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <fstream>
#include <limits>
#include <span>
#include <stdexcept>
#include <vector>

#include "host/audio.h"
#include "host/downmix.h"
#include "host/image.h"
#include "host/module.h"
#include "tests/tools/support.h"

namespace {

using namespace vrem::host;
using tooltest::ScratchTest;
using tooltest::WriteWav;

TEST(ToSample8, SixteenBitPcmGivesItsHighByte) {
  for (const int pcm : {32767, 256, 255, 1, 0, -1, -255, -256, -257, -32768}) {
    SCOPED_TRACE(pcm);
    EXPECT_EQ(ToSample8(static_cast<float>(pcm) / 32768.0f), pcm >> 8);
  }
}

TEST(ToSample8, FloatIsScaledBy128AndClamped) {
  const struct {
    float value;
    int sample;
  } cases[] = {{0.5f, 64},    {0.999f, 127}, {1.0f, 127},   {3.0f, 127},
               {-1.0f, -128}, {-3.0f, -128}, {-0.001f, -1}, {std::nanf(""), 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(ToSample8(c.value), c.sample);
  }
}

class Decoding : public ScratchTest {};

TEST_F(Decoding, MonoIsDoubledIntoBothChannels) {
  WriteWav(Path("mono.wav"), 1, 8000, std::vector<short>{0x4000, -0x4000, 0x100});
  const Audio audio = DecodeAudioFile(Path("mono.wav"));
  EXPECT_EQ(audio.sampleRate, 8000);
  const AudioBlock block = BlockAt(audio, 0);
  for (int channel : {0, 1}) {
    EXPECT_EQ(block.waveform[channel][0], 64);
    EXPECT_EQ(block.waveform[channel][1], -64);
    EXPECT_EQ(block.waveform[channel][2], 1);
  }
}

TEST_F(Decoding, OfThreeChannelsTheFirstTwoAreKept) {
  WriteWav(Path("three.wav"), 3, 8000, std::vector<float>{0.25f, -0.5f, 0.75f});
  const AudioBlock block = BlockAt(DecodeAudioFile(Path("three.wav")), 0);
  EXPECT_EQ(block.waveform[0][0], 32);
  EXPECT_EQ(block.waveform[1][0], -64);
}

TEST_F(Decoding, MissingAndUndecodableFilesNameThePath) {
  std::ofstream(Path("notes.wav")) << "not audio\n";
  for (const std::string name : {"absent.wav", "notes.wav"}) {
    try {
      DecodeAudioFile(Path(name));
      ADD_FAILURE() << name << " decoded";
    } catch (const std::runtime_error& error) {
      EXPECT_NE(std::string(error.what()).find(name), std::string::npos) << error.what();
    }
  }
}

TEST(BlockAt, TakesTheFramesFromTheMomentOnAndSilenceBeyondTheEnds) {
  Audio audio;
  for (int i = 0; i < 600; ++i)
    audio.stereo.insert(audio.stereo.end(), {static_cast<float>(i) / 1024, -0.5f});
  const AudioBlock late = BlockAt(audio, 300);
  EXPECT_EQ(late.waveform[0][0], 37);    // frame 300: floor(300 / 8)
  EXPECT_EQ(late.waveform[0][299], 74);  // frame 599, the last
  EXPECT_EQ(late.waveform[0][300], 0);
  EXPECT_EQ(late.waveform[1][299], -64);
  EXPECT_EQ(late.waveform[1][300], 0);
  const AudioBlock early = BlockAt(audio, -2);
  EXPECT_EQ(early.waveform[1][1], 0);
  EXPECT_EQ(early.waveform[1][2], -64);
}

TEST(RgbBytes, TakesRedGreenBlueFromTheWordsHighToLow) {
  Image image(2, 1);
  image.pixels = {0x60D7D0, 0x010203};
  EXPECT_EQ(RgbBytes(image), (std::vector<std::uint8_t>{0x60, 0xD7, 0xD0, 1, 2, 3}));
}

class Png : public ScratchTest {};

// An asymmetric shape in two colours on an odd-sized image: a swapped channel,
// a flipped row or a shifted column cannot come back unchanged.
TEST_F(Png, KeepsEveryPixelWhereItWas) {
  Image image(5, 3);
  image.At(0, 0) = 0xFF0000;
  image.At(1, 0) = 0xFF0000;
  image.At(4, 2) = 0x0000FF;
  image.At(3, 1) = 0x60D7D0;
  WritePng(Path("shape.png"), image);
  EXPECT_TRUE(tooltest::SameImage(ReadPng(Path("shape.png")), image, Path("shape.png")));
}

TEST(CheckDescriptor, NamesWhatIsMissing) {
  const ModuleDescriptor good = {0,
                                 "name",
                                 3,
                                 [] {},
                                 [](auto...) { return 1; },
                                 [](const char*) { return 1; },
                                 [](const char*) { return 1; }};
  EXPECT_EQ(CheckDescriptor(&good), "");
  EXPECT_NE(CheckDescriptor(nullptr), "");
  ModuleDescriptor bad = good;
  bad.displayName = nullptr;
  EXPECT_NE(CheckDescriptor(&bad), "");
  bad = good;
  bad.load = nullptr;
  EXPECT_NE(CheckDescriptor(&bad), "");
}

TEST(LoadedModule, LoadsTheBuiltModuleByPath) {
  const LoadedModule module(VREM_MODULE_PATH);
  EXPECT_STREQ(module.descriptor().displayName, ":: vrem -o- quarn ::");
}

class ModuleFile : public ScratchTest {};

TEST_F(ModuleFile, ThatIsNoLibraryIsRefused) {
  WritePng(Path("image.png"), Image(1, 1));
  EXPECT_THROW(LoadedModule(Path("image.png")), std::runtime_error);
}


// What each channel of a layout contributes to left and right, found by
// mixing one full-scale frame with only that channel sounding.
std::vector<std::array<float, 2>> ChannelGains(std::span<const Speaker> layout) {
  const StereoMix mix(layout);
  std::vector<std::array<float, 2>> gains;
  for (std::size_t c = 0; c < layout.size(); ++c) {
    std::vector<float> frame(layout.size(), 0.0f);
    frame[c] = 1.0f;
    std::array<float, 2> stereo{};
    mix.Mix(frame, stereo);
    gains.push_back(stereo);
  }
  return gains;
}

TEST(StereoMix, FoldsCentreAndSurroundsInAtMinus3dBWithoutClipping) {
  using enum Speaker;
  constexpr float k = 0.70710678f, s51 = 1 + 2 * k;  // a side's sum of gains in 5.1
  const struct {
    const char* name;
    std::vector<Speaker> layout;
    std::vector<std::array<float, 2>> gains;
  } cases[] = {
      {"mono", {FrontCentre}, {{1, 1}}},
      {"stereo", {FrontLeft, FrontRight}, {{1, 0}, {0, 1}}},
      {"5.1",
       {FrontLeft, FrontRight, FrontCentre, LowFrequency, BackLeft, BackRight},
       {{1 / s51, 0}, {0, 1 / s51}, {k / s51, k / s51}, {0, 0}, {k / s51, 0}, {0, k / s51}}},
      {"7.1 sides and backs",
       {FrontLeft, FrontRight, FrontCentre, LowFrequency, BackLeft, BackRight, SideLeft, SideRight},
       {{1 / (s51 + k), 0}, {0, 1 / (s51 + k)}, {k / (s51 + k), k / (s51 + k)}, {0, 0},
        {k / (s51 + k), 0}, {0, k / (s51 + k)}, {k / (s51 + k), 0}, {0, k / (s51 + k)}}},
      {"unknown channels left out", {FrontLeft, FrontRight, Other}, {{1, 0}, {0, 1}, {0, 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto gains = ChannelGains(c.layout);
    ASSERT_EQ(gains.size(), c.gains.size());
    for (std::size_t i = 0; i < gains.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_NEAR(gains[i][0], c.gains[i][0], 1e-6f);
      EXPECT_NEAR(gains[i][1], c.gains[i][1], 1e-6f);
    }
  }
}

TEST(StereoMix, EveryChannelAtFullScaleStaysWithinFullScale) {
  using enum Speaker;
  const Speaker layout[] = {FrontLeft, FrontRight, FrontCentre, LowFrequency,
                            BackLeft,  BackRight,  SideLeft,    SideRight};
  const StereoMix mix(layout);
  const std::vector<float> frames(2 * std::size(layout), 1.0f);  // two frames
  std::array<float, 4> stereo{};
  mix.Mix(frames, stereo);
  for (const float sample : stereo) EXPECT_NEAR(sample, 1.0f, 1e-6f);
}

}  // namespace
