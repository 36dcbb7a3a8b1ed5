// The host library: decoding into the plug-in's sample range, the block cut
// at a frame's moment, pixel words into image bytes, and loading a module.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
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

// Every frame a reader gives, from where it stands to its end.
Audio ReadAll(StereoReader& reader) {
  Audio audio;
  audio.sampleRate = reader.SampleRate();
  std::vector<float> chunk(2 * 1000);
  while (const std::size_t frames = reader.Read(chunk))
    audio.stereo.insert(audio.stereo.end(), chunk.begin(),
                        chunk.begin() + static_cast<std::ptrdiff_t>(2 * frames));
  return audio;
}

Audio ReadAll(const std::string& path) {
  FileReader reader(path);
  return ReadAll(reader);
}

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

class Decoding : public ScratchTest {
 protected:
  void Ffmpeg(const std::string& args, const std::string& name) {
    tooltest::Ffmpeg(args, Path(name));
  }
};

TEST_F(Decoding, MonoIsDoubledIntoBothChannels) {
  WriteWav(Path("mono.wav"), 1, 8000, std::vector<short>{0x4000, -0x4000, 0x100});
  FileReader reader(Path("mono.wav"));
  EXPECT_EQ(reader.SampleRate(), 8000);
  const AudioBlock block = AudioWindow(reader, 0).BlockAt(0);
  for (int channel : {0, 1}) {
    EXPECT_EQ(block.waveform[channel][0], 64);
    EXPECT_EQ(block.waveform[channel][1], -64);
    EXPECT_EQ(block.waveform[channel][2], 1);
  }
}

// A tone in one channel of each layout lands where the standard matrix puts
// it: 5.1's centre at -3 dB in both sides, its LFE nowhere. Levels are RMS
// against the tone's own, after the matrix's no-clipping scale.
TEST_F(Decoding, MoreChannelsAreMixedDownByTheirLayout) {
  constexpr double k = 0.70710678, s51 = 1 + 2 * k;
  const struct {
    const char* layout;
    int count;
    int channel;  // the one that holds the tone
    double left, right;
  } cases[] = {
      {"5.1", 6, 2, k / s51, k / s51},  // centre
      {"5.1", 6, 3, 0, 0},              // LFE
      {"5.1", 6, 4, k / s51, 0},        // back left
      {"5.1(side)", 6, 5, 0, k / s51},  // side right
      {"quad", 4, 0, 1 / (1 + k), 0},   // front left
      {"7.1", 8, 7, 0, k / (s51 + k)},  // side right
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.layout) + " channel " + std::to_string(c.channel));
    const std::string name =
        std::string("tone-") + c.layout + "-" + std::to_string(c.channel) + ".wav";
    std::string channels;  // aevalsrc's expression per channel: the tone in one, silence elsewhere
    for (int i = 0; i < c.count; ++i)
      channels += std::string(i ? "|" : "") + (i == c.channel ? "sin(2*PI*441*t)/8" : "0");
    Ffmpeg(
        "-f lavfi -i \"aevalsrc=" + channels + ":c=" + c.layout + ":s=44100:d=0.1\" -c:a pcm_f32le",
        name);
    const Audio audio = ReadAll(Path(name));
    ASSERT_GT(audio.Frames(), 4000);
    double left = 0, right = 0;
    for (std::int64_t i = 0; i < audio.Frames(); ++i) {
      left += audio.stereo[2 * i] * audio.stereo[2 * i];
      right += audio.stereo[2 * i + 1] * audio.stereo[2 * i + 1];
    }
    const double tone = 0.125 / std::sqrt(2.0);  // lavfi's sine: amplitude 1/8
    EXPECT_NEAR(std::sqrt(left / static_cast<double>(audio.Frames())) / tone, c.left, 0.01);
    EXPECT_NEAR(std::sqrt(right / static_cast<double>(audio.Frames())) / tone, c.right, 0.01);
  }
}

// A multitrack recording names no layout and has a channel count that no
// usual layout has (ten tracks, thirty-two): its first two tracks are left
// and right, the rest left out, rather than all of it silence.
TEST_F(Decoding, TracksOfACountWithNoUsualLayoutGiveTheFirstTwo) {
  for (const int channels : {10, 32}) {
    SCOPED_TRACE(channels);
    std::vector<short> samples(static_cast<std::size_t>(channels) * 4);
    for (int c = 0; c < channels; ++c)
      samples[static_cast<std::size_t>(c)] = static_cast<short>(0x1000 * (c + 1));
    const std::string name = Path("tracks-" + std::to_string(channels) + ".wav");
    WriteWav(name, channels, 44100, samples);
    const Audio audio = ReadAll(name);
    ASSERT_EQ(audio.Frames(), 4);
    EXPECT_EQ(audio.stereo[0], 0x1000 / 32768.0f);
    EXPECT_EQ(audio.stereo[1], 0x2000 / 32768.0f);
  }
}

// Starting at a moment gives exactly the samples that reading from the start
// gives there, whether the file seeks by sample (WAV) or by frame (FLAC).
TEST_F(Decoding, StartingLaterGivesTheSameSamplesAsReadingUpToThere) {
  std::vector<short> ramp(2 * 50000);
  for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<short>(i * 7 % 65536 - 32768);
  WriteWav(Path("ramp.wav"), 2, 8000, ramp);
  Ffmpeg("-i '" + Path("ramp.wav") + "'", "ramp.flac");
  for (const std::string name : {"ramp.wav", "ramp.flac"}) {
    const Audio whole = ReadAll(Path(name));
    ASSERT_EQ(whole.Frames(), 50000) << name;
    for (const double start : {0.5, 3.0001, 5.9}) {
      FileReader reader(Path(name), start);
      std::vector<float> stereo(2 * 600);
      ASSERT_EQ(reader.Read(stereo), 600u);
      const auto first = static_cast<std::ptrdiff_t>(2 * whole.FrameAt(start));
      EXPECT_TRUE(std::equal(stereo.begin(), stereo.end(), whole.stereo.begin() + first))
          << name << " from " << start;
    }
  }
}

// Lossy codecs start their frames early (an encoder's delay, Opus's
// pre-skip), their samples after a seek converge on those of a decode from
// the start only after some packets, and some give nothing for the first
// packet after a seek. So noise, and the lag at which what is read from a
// moment on matches best what reading from the start gives there: none, or
// within a timestamp where the container counts in milliseconds. (AAC's
// noise substitution would make up other noise after a seek: it is off.)
TEST_F(Decoding, StartingLaterInALossyFileGivesTheSoundThatIsThere) {
  Ffmpeg("-f lavfi -i anoisesrc=d=6:a=0.3:seed=7 -ar 48000 -ac 2", "noise.wav");
  constexpr std::ptrdiff_t kCompared = 2000, kMostLag = 1000;
  const struct {
    std::string name, options;
    std::ptrdiff_t lag;  // the most the placement may be out
  } cases[] = {
      {"noise.mp3", "", 0},
      {"noise.ogg", "", 0},
      {"noise.opus", "", 0},
      {"noise.m4a", " -aac_pns 0", 0},
      {"noise.aac", " -aac_pns 0", 0},
      {"noise.ac3", "", 0},
      {"noise.mp2", "", 0},
      {"noise.webm", "", 48},  // Opus in Matroska, which counts in milliseconds
      {"noise.mka", " -c:a libvorbis", 48},
  };
  for (const auto& c : cases) {
    Ffmpeg("-i '" + Path("noise.wav") + "'" + c.options, c.name);
    const Audio whole = ReadAll(Path(c.name));
    for (const double start : {0.5, 3.0001, 5.5}) {
      SCOPED_TRACE(c.name + " from " + std::to_string(start));
      FileReader reader(Path(c.name), start);
      std::vector<float> stereo(2 * kCompared);
      ASSERT_EQ(reader.Read(stereo), stereo.size() / 2);
      const std::ptrdiff_t first = whole.FrameAt(start);
      ASSERT_LE(first + kCompared + kMostLag, whole.Frames());
      const auto mismatch = [&](std::ptrdiff_t lag) {
        double sum = 0;
        for (std::ptrdiff_t i = 0; i < 2 * kCompared; ++i) {
          const double d = stereo[i] - whole.stereo[2 * (first + lag) + i];
          sum += d * d;
        }
        return sum;
      };
      std::ptrdiff_t best = -kMostLag;
      double least = mismatch(best);
      for (std::ptrdiff_t lag = -kMostLag + 1; lag <= kMostLag; ++lag)
        if (const double m = mismatch(lag); m < least) best = lag, least = m;
      EXPECT_LE(std::abs(best), c.lag);
      // Matched, not merely nearest: 0.3 full-scale noise has a power of 0.03.
      EXPECT_LT(least / (2 * kCompared), 0.03 / 100);
    }
  }
}

// The pitch of the tone in the left channel from `from` to `to` seconds, by
// its upward zero crossings.
double ToneAt(const Audio& audio, double from, double to) {
  int crossings = 0;
  for (std::int64_t i = audio.FrameAt(from); i < audio.FrameAt(to); ++i)
    crossings += audio.stereo[2 * i] < 0 && audio.stereo[2 * i + 2] >= 0;
  return crossings / (to - from);
}

// Files made of two parts end to end, as radio recordings and joined
// downloads are: Ogg streams chained, ADTS and MP3 files put one after the
// other (each MP3 with its own tag at the join). The second part may have
// another rate and channel count; each plays for its own length at its own
// pitch, at the first part's rate, and a later start finds what reading from
// the start gives there.
TEST_F(Decoding, PartsPutEndToEndKeepTheirLengthAndPitch) {
  for (const std::string type : {"ogg", "aac", "mp3"}) {
    for (const std::string rate : {"44100", "22050"}) {
      SCOPED_TRACE(type + " with a second part at " + rate + " Hz");
      const std::string joined = Path("joined-" + rate + "." + type);
      Ffmpeg("-f lavfi -i sine=f=441:r=44100:d=2 -ac 2", "first." + type);
      Ffmpeg("-f lavfi -i sine=f=882:r=" + rate + ":d=2 -ac 1", "second." + type);
      std::ofstream(joined, std::ios::binary)
          << std::ifstream(Path("first." + type), std::ios::binary).rdbuf()
          << std::ifstream(Path("second." + type), std::ios::binary).rdbuf();
      const Audio audio = ReadAll(joined);
      EXPECT_EQ(audio.sampleRate, 44100);
      EXPECT_NEAR(audio.Seconds(), 4.0, 0.15);  // what encoders add at either end
      EXPECT_NEAR(ToneAt(audio, 0.5, 1.5), 441, 3);
      EXPECT_NEAR(ToneAt(audio, 2.5, 3.5), 882, 3);
      // A later start, past the tag at the join that the decoder passed
      // over. Raw ADTS has no timestamps, and its reader counts a later
      // part's frames at the first part's rate: a start there is out.
      if (type == "aac" && rate != "44100") continue;
      FileReader later(joined, 3);
      const Audio rest = ReadAll(later);
      EXPECT_NEAR(rest.Seconds(), 1, 0.15);
      EXPECT_NEAR(ToneAt(rest, 0.1, 0.9), 882, 3);
      if (rate != "44100") continue;  // a resampler starts anew after a seek
      const auto there = audio.stereo.begin() + 2 * audio.FrameAt(3);
      ASSERT_GT(rest.stereo.size(), 2000u);
      EXPECT_TRUE(std::equal(rest.stereo.begin(), rest.stereo.begin() + 2000, there,
                             [](float a, float b) { return std::abs(a - b) < 1e-4f; }));
    }
  }
}

TEST_F(Decoding, AFileShorterThanABlockGivesItsFramesThenSilence) {
  WriteWav(Path("five.wav"), 2, 44100, std::vector<short>(10, 0x4000));
  FileReader reader(Path("five.wav"));
  AudioWindow window(reader, 0);
  const AudioBlock block = window.BlockAt(0);
  EXPECT_EQ(block.waveform[0][4], 64);
  EXPECT_EQ(block.waveform[0][5], 0);
  EXPECT_FALSE(window.EndsBefore(4));
  EXPECT_TRUE(window.EndsBefore(5));
}

// Overwrites every frame of an MP3 (MPEG-1 layer III, no tags) but its
// header, so that the file still reads as MP3 and no frame decodes.
void GarbleMp3Frames(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  constexpr int kKbps[] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
  constexpr int kRates[] = {44100, 48000, 32000};
  for (std::size_t at = 0; at + 4 <= bytes.size();) {
    const auto flags = static_cast<unsigned char>(bytes[at + 2]);
    ASSERT_EQ(static_cast<unsigned char>(bytes[at]), 0xFF) << "no frame at " << at;
    const std::size_t length =
        144000u * kKbps[flags >> 4] / kRates[flags >> 2 & 3] + (flags >> 1 & 1);
    ASSERT_GT(length, 4u);
    for (std::size_t i = at + 4; i < std::min(at + length, bytes.size()); ++i) bytes[i] = '\xFF';
    at += length;
  }
  std::ofstream(path, std::ios::binary) << bytes;
}

// A damaged lossless file fails where the damage lies; a lossy decoder's
// complaint about a frame passes, as in players, unless no frame decodes.
TEST_F(Decoding, FailuresNameTheFileAndADamagedStreamItsPosition) {
  std::ofstream(Path("notes.wav")) << "not audio\n";
  Ffmpeg("-f lavfi -i sine=f=220:d=20", "whole.flac");
  tooltest::Damage(Path("whole.flac"));
  Ffmpeg("-f lavfi -i sine=f=220:d=1 -write_xing 0 -id3v2_version 0", "garbled.mp3");
  GarbleMp3Frames(Path("garbled.mp3"));
  const struct {
    std::string name;
    std::string message;
  } cases[] = {
      {"absent.wav", "cannot read '" + Path("absent.wav") + "': No such file"},
      {"notes.wav", "cannot read '" + Path("notes.wav") + "'"},
      {"whole.flac", "cannot decode '" + Path("whole.flac") + "' at 0:0"},
      {"garbled.mp3", "cannot decode '" + Path("garbled.mp3") + "' at 0:00.000: Invalid data"},
  };
  for (const auto& c : cases) {
    try {
      FileReader reader(Path(c.name));
      ReadAll(reader);
      ADD_FAILURE() << c.name << " decoded";
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(std::string(error.what()).find(c.message), 0u) << error.what();
      EXPECT_EQ(std::string(error.what()).find('\n'), std::string::npos) << error.what();
    }
  }
}

// A file that names others to be read in its place is refused before any of
// them is read: a playlist or a list of files to join, whatever its name,
// could otherwise have a render take the sound of any file of the user's.
TEST_F(Decoding, AListOfOtherFilesIsRefusedAndNoneOfThemRead) {
  Ffmpeg("-f lavfi -i sine=f=220:d=2", "private.mp3");
  const std::string playlist = "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2,\n";
  const struct {
    std::string name, text;
  } lists[] = {
      {"song.mp3", playlist + "file:" + Path("private.mp3") + "\n#EXT-X-ENDLIST\n"},
      {"song.m3u8", playlist + "private.mp3\n#EXT-X-ENDLIST\n"},
      {"joined.mp3", "ffconcat version 1.0\nfile private.mp3\n"},
  };
  ASSERT_GT(ReadAll(Path("private.mp3")).Frames(), 0);
  for (const auto& list : lists) {
    SCOPED_TRACE(list.name);
    std::ofstream(Path(list.name)) << list.text;
    try {
      ReadAll(Path(list.name));
      ADD_FAILURE() << "read";
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(std::string(error.what()),
                "cannot read '" + Path(list.name) +
                    "': it is a list of other files to read (a playlist), which are not "
                    "followed; name one of them instead");
    }
  }
}

// However the reads fall against the reader's chunks, the window gives what
// the whole audio gives, silence past its end, and forgets what lies behind.
TEST(AudioWindow, GivesTheBlocksOfTheWholeAudioWhileForgettingThePast) {
  Audio audio;
  audio.sampleRate = 8000;
  for (int i = 0; i < 30000; ++i) {
    audio.stereo.push_back(static_cast<float>(std::sin(i * 0.01)));
    audio.stereo.push_back(static_cast<float>(std::cos(i * 0.003)));
  }
  MemoryReader reader(audio, 1000);
  AudioWindow window(reader, 1000);
  for (std::int64_t frame = 1000; frame < 31000; frame += 733) {
    const AudioBlock expected = tooltest::BlockAt(audio, frame), actual = window.BlockAt(frame);
    ASSERT_EQ(std::memcmp(&expected, &actual, sizeof expected), 0) << "frame " << frame;
    window.Forget(frame - 100);
  }
  EXPECT_TRUE(window.EndsBefore(30000));
  EXPECT_FALSE(window.EndsBefore(29999));
}

TEST(AudioWindow, TakesTheFramesFromTheMomentOnAndSilenceBeyondTheEnds) {
  Audio audio;
  for (int i = 0; i < 600; ++i)
    audio.stereo.insert(audio.stereo.end(), {static_cast<float>(i) / 1024, -0.5f});
  MemoryReader reader(audio, 0);
  AudioWindow window(reader, 0);
  const AudioBlock late = window.BlockAt(300);
  EXPECT_EQ(late.waveform[0][0], 37);    // frame 300: floor(300 / 8)
  EXPECT_EQ(late.waveform[0][299], 74);  // frame 599, the last
  EXPECT_EQ(late.waveform[0][300], 0);
  EXPECT_EQ(late.waveform[1][299], -64);
  EXPECT_EQ(late.waveform[1][300], 0);
  const AudioBlock early = window.BlockAt(-2);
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
       {{1 / (s51 + k), 0},
        {0, 1 / (s51 + k)},
        {k / (s51 + k), k / (s51 + k)},
        {0, 0},
        {k / (s51 + k), 0},
        {0, k / (s51 + k)},
        {k / (s51 + k), 0},
        {0, k / (s51 + k)}}},
      {"unknown channels left out", {FrontLeft, FrontRight, Other}, {{1, 0}, {0, 1}, {0, 0}}},
      {"no known speaker: the first two", {Other, Other, Other}, {{1, 0}, {0, 1}, {0, 0}}},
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
