// The host library: decoding into the plug-in's sample range, the block cut
// at a frame's moment, pixel words into image bytes, and loading a module.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <stdexcept>

#include "host/audio.h"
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

}  // namespace
