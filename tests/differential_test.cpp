// RenderFrame and DrawLine against the literal rules, pixel for pixel and with
// every word outside the rectangle untouched, on random frames, audio and drift.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "plugin/state.h"
#include "render/render.h"
#include "tests/support/fake_platform.h"
#include "tests/support/frame.h"
#include "tests/support/reference.h"

namespace {

class Random {
 public:
  explicit Random(std::uint32_t seed) : engine_(seed) {}
  // Uniform enough for test cases, and the same sequence on every platform.
  std::int32_t In(std::int32_t lo, std::int32_t hi) {
    const auto span = static_cast<std::uint64_t>(static_cast<std::int64_t>(hi) - lo + 1);
    return static_cast<std::int32_t>(lo + static_cast<std::int64_t>(Next64() % span));
  }
  bool OneIn(int n) { return In(0, n - 1) == 0; }
  std::uint32_t Bits() { return static_cast<std::uint32_t>(engine_()); }

 private:
  std::uint64_t Next64() { return (std::uint64_t{engine_()} << 32) | engine_(); }
  std::mt19937 engine_;
};

std::int32_t FrameSide(Random& r) {
  switch (r.In(0, 5)) {
    case 0:
      return r.In(15, 17);
    case 1:
    case 2:
      return r.In(1, 20);
    case 3:
      return r.In(0, 300);
    case 4:
      return r.In(0, 600);
    default:
      return r.OneIn(8) ? r.In(0, 2000) : r.In(20, 100);
  }
}

std::int32_t PitchFor(Random& r, std::int32_t width) {
  const std::int32_t padded = width + r.In(1, 9);
  switch (r.In(0, 3)) {
    case 0:
      return width == 0 ? 1 : width;
    case 1:
      return padded;
    case 2:
      return width == 0 ? -1 : -width;
    default:
      return -padded;
  }
}

AudioBlock AudioFor(Random& r) {
  AudioBlock block{};
  const int kind = r.In(0, 4);
  const int base = r.In(-128, 127);
  for (auto& channel : block.waveform)
    for (int k = 0; k < kSamplesPerChannel; ++k) {
      int v = 0;
      switch (kind) {
        case 0:
          v = 0;
          break;
        case 1:
          v = r.In(-128, 127);
          break;
        case 2:
          v = r.OneIn(2) ? -128 : 127;
          break;
        case 3:
          v = base;
          break;
        default:
          v = (base + k * r.In(0, 3)) % 128;
          break;  // slow ramps with jitter
      }
      channel[k] = static_cast<std::int8_t>(v);
    }
  return block;
}

// A drift state at a random phase and offsets; StartDrift gives the module
// the same, with the background moving.
reference::Drift RandomDrift(Random& r) {
  return {static_cast<std::int32_t>(r.Bits()), r.In(0, 3000), r.In(0, 3000)};
}

void StartDrift(const reference::Drift& drift) {
  moduleState.frameCounter = drift.frameCounter;
  moduleState.gridOffsetX = drift.gridOffsetX;
  moduleState.gridOffsetY = drift.gridOffsetY;
  moduleState.movingBackground = 1;
}

// One random frame, audio and drift state, drawn by RenderFrame and by the
// literal rules.
void CheckRandomFrame(Random& r, int round) {
  fake::ResetAll();
  const std::int32_t width = FrameSide(r);
  const std::int32_t height = FrameSide(r);
  const std::int32_t pitch = PitchFor(r, width);
  const AudioBlock audio = AudioFor(r);

  // A drift state reached by random steps from a random phase and offsets.
  reference::Drift drift = RandomDrift(r);
  if (r.OneIn(4)) drift.frameCounter = INT32_MAX - r.In(0, 20);
  StartDrift(drift);
  for (int steps = r.In(0, 200); steps > 0; --steps) {
    vrem::AdvanceGridDrift();
    reference::StepDrift(drift);
  }
  const bool moving = r.OneIn(2);
  moduleState.movingBackground = moving ? 1 : 0;

  test::Frame actual(width, height, pitch);
  test::Frame expected(width, height, pitch);
  ASSERT_EQ(RenderFrame(actual.Row0(), width, height, pitch, &audio), 1);
  reference::RenderFrame(expected.Target(), drift, moving, audio);

  SCOPED_TRACE(testing::Message() << "round " << round << ": " << width << "x" << height
                                  << " pitch " << pitch << " offsets " << drift.gridOffsetX << ","
                                  << drift.gridOffsetY);
  ASSERT_EQ(moduleState.frameCounter, drift.frameCounter);
  ASSERT_EQ(moduleState.gridOffsetX, drift.gridOffsetX);
  ASSERT_EQ(moduleState.gridOffsetY, drift.gridOffsetY);
  ASSERT_TRUE(test::SameFrame(actual, expected));
}

TEST(Differential, RenderFrameMatchesTheLiteralRulesWordForWord) {
  Random r(20240501);
  for (int round = 0; round < 700 && !HasFatalFailure(); ++round) CheckRandomFrame(r, round);
}

// The row pass stores rows with the widest vectors the processor has; each
// narrower kind, down to the string move alone, must draw the same frames.
TEST(Differential, EveryKindOfRowStoreDrawsTheSameFrames) {
  using vrem::VectorStores;
  rowPass.vectorStores = VectorStores::kUnknown;
  test::Frame probe(40, 30);
  RenderFrame(probe.Row0(), 40, 30, 40, nullptr);  // asks the processor
  const VectorStores widest = rowPass.vectorStores;
  for (const VectorStores kind :
       {VectorStores::kSse2, VectorStores::kAvx2, VectorStores::kAvx512}) {
    if (kind > widest) continue;
    SCOPED_TRACE(testing::Message() << "store kind " << static_cast<int>(kind));
    Random r(7 + static_cast<std::uint32_t>(kind));
    for (int round = 0; round < 200 && !HasFatalFailure(); ++round) {
      rowPass.vectorStores = kind;
      CheckRandomFrame(r, round);
    }
  }
  rowPass.vectorStores = VectorStores::kUnknown;
}

std::int32_t Coordinate(Random& r, std::int32_t extent) {
  switch (r.In(0, 3)) {
    case 0:
      return r.In(-32768, 32767);
    case 1:
      return r.In(-3, 3) + (r.OneIn(2) ? 0 : extent);
    default:
      return r.In(-40, extent + 40);
  }
}

// A second coordinate whose difference from the first stays within 16.16.
std::int32_t Partner(Random& r, std::int32_t first, std::int32_t extent) {
  for (;;) {
    const std::int32_t other = r.OneIn(3) ? first + r.In(-3, 3) : Coordinate(r, extent);
    const std::int32_t difference = other - first;
    if (other >= -32768 && other <= 32767 && difference >= -32768 && difference <= 32767)
      return other;
  }
}

TEST(Differential, DrawLineMatchesThePerPointRuleOverTheWholeCoordinateRange) {
  Random r(7);
  for (int round = 0; round < 300; ++round) {
    fake::ResetAll();
    const std::int32_t width = r.OneIn(10) ? r.In(0, 2000) : r.In(0, 70);
    const std::int32_t height = r.OneIn(10) ? r.In(0, 5) : r.In(0, 70);
    const std::int32_t pitch = PitchFor(r, width);
    test::Frame actual(width, height, pitch);
    test::Frame expected(width, height, pitch);
    test::SetTarget(actual);
    for (int line = 0; line < 60; ++line) {
      const std::int32_t x0 = Coordinate(r, width);
      const std::int32_t y0 = Coordinate(r, height);
      const std::int32_t x1 = Partner(r, x0, width);
      const std::int32_t y1 = Partner(r, y0, height);
      const auto colour = static_cast<std::uint32_t>(line + 1);
      vrem::DrawLine(x0, y0, x1, y1, colour);
      reference::DrawLine(expected.Target(), x0, y0, x1, y1, colour);
      ASSERT_TRUE(test::SameFrame(actual, expected))
          << "(" << x0 << ", " << y0 << ") to (" << x1 << ", " << y1 << ") in " << width << "x"
          << height << " pitch " << pitch;
    }
  }
}

// The frames the row pass leaves to the literal order of drawing, and the
// largest it composes: rows that overlap in memory (a pitch between -width
// and width, where a later row overwrites an earlier one), and sides at and
// beyond the largest composed one.
TEST(Differential, FramesAtTheRowPassLimitsMatchTheLiteralRules) {
  struct Shape {
    std::int32_t width, height, pitch;
  };
  constexpr Shape kShapes[] = {
      {40, 30, 20},     {40, 30, -7},    {64, 20, 1},       {17, 16, -16},  // rows overlap
      {8192, 16, 8192}, {16, 8192, -16}, {8192, 17, -8200},                 // the largest composed
      {8193, 16, 8193}, {16, 8193, 16},                                     // beyond it
  };
  Random r(11);
  for (const Shape& shape : kShapes)
    for (const int audioKind : {0, 1}) {
      fake::ResetAll();
      AudioBlock audio = AudioFor(r);
      if (audioKind == 0) audio = test::ConstantAudio(0);
      reference::Drift drift = RandomDrift(r);
      StartDrift(drift);
      test::Frame actual(shape.width, shape.height, shape.pitch);
      test::Frame expected(shape.width, shape.height, shape.pitch);
      ASSERT_EQ(RenderFrame(actual.Row0(), shape.width, shape.height, shape.pitch, &audio), 1);
      reference::RenderFrame(expected.Target(), drift, true, audio);
      SCOPED_TRACE(testing::Message() << shape.width << "x" << shape.height << " pitch "
                                      << shape.pitch << (audioKind == 0 ? " silence" : " audio"));
      ASSERT_TRUE(actual.OutsideUntouched());
      ASSERT_TRUE(test::SameFrame(actual, expected));
    }
}

// In frames of 512 to 1023 columns every segment is one column wide or two;
// one two columns wide and hundreds or thousands of rows high splits its
// steps between its columns where the truncated steps cross a pixel. Up to
// some 390 rows that is half its rise, less one where the rise is a power of
// two; beyond, no simple formula of its rise gives it. A frame 389 rows high
// has no taller segment.
TEST(Differential, SteepSegmentsTwoColumnsWideMatchTheLiteralRules) {
  Random r(5);
  for (const std::int32_t width : {513, 700, 1023})
    for (const std::int32_t height : {389, 1500, 8192}) {
      fake::ResetAll();
      AudioBlock noise{};
      for (auto& channel : noise.waveform)
        for (auto& sample : channel) sample = static_cast<std::int8_t>(r.In(-128, 127));
      reference::Drift drift = RandomDrift(r);
      StartDrift(drift);
      test::Frame actual(width, height);
      test::Frame expected(width, height);
      ASSERT_EQ(RenderFrame(actual.Row0(), width, height, width, &noise), 1);
      reference::RenderFrame(expected.Target(), drift, true, noise);
      SCOPED_TRACE(testing::Message() << width << "x" << height);
      ASSERT_TRUE(test::SameFrame(actual, expected));
    }
}

// The grid's rows are kept from one frame to the next while the width, the
// frame's place within cache lines and the grid's columns stay the same.
// Frames drawn one after another as a host draws them, the grid drifting, now
// and then at another place in the buffer or another width and back again,
// must each be the literal rules' frame.
TEST(Differential, FramesOneAfterAnotherFollowTheDriftTheBufferAndTheSize) {
  Random r(11);
  fake::ResetAll();
  reference::Drift drift = RandomDrift(r);
  StartDrift(drift);
  constexpr std::int32_t kPitch = 100, kHeight = 40;
  test::Frame actual(kPitch, kHeight);
  test::Frame expected(kPitch, kHeight);
  for (int frame = 0; frame < 600 && !HasFatalFailure(); ++frame) {
    const std::int32_t width = r.OneIn(8) ? r.In(16, 84) : 64;
    const std::int32_t offset = r.OneIn(8) ? r.In(0, 16) : 5;
    const AudioBlock audio = AudioFor(r);
    ASSERT_EQ(RenderFrame(actual.Row0() + offset, width, kHeight, kPitch, &audio), 1);
    reference::RenderFrame({expected.Row0() + offset, width, kHeight, kPitch}, drift, true, audio);
    SCOPED_TRACE(testing::Message()
                 << "frame " << frame << ": width " << width << " at word " << offset
                 << ", offsets " << drift.gridOffsetX << "," << drift.gridOffsetY);
    ASSERT_TRUE(test::SameFrame(actual, expected));
  }
}

// Large frames whose rows lie end to end, top-down or bottom-up, store the
// rows that only the grid covers in blocks, or repeat one row; with a wider
// pitch they store each row; the trace's rows are composed, stored by
// string moves from rows changed where runs start and end, or stored as the
// grid's with the runs painted over them, by size, kind of vector store and
// how much of its reach the trace covers.
// Silence leaves nearly every row to the grid, a slow wave some, noise none;
// the wave's runs are painted with 64-byte vectors from 2560x1440 on.
TEST(Differential, LargeFramesMatchTheLiteralRules) {
  using vrem::VectorStores;
  rowPass.vectorStores = VectorStores::kUnknown;
  test::Frame probe(40, 30);
  RenderFrame(probe.Row0(), 40, 30, 40, nullptr);  // asks the processor
  const VectorStores widest = rowPass.vectorStores;
  Random r(3);
  AudioBlock wave{}, noise{};
  for (int k = 0; k < kSamplesPerChannel; ++k)
    for (int c = 0; c < 2; ++c) {
      wave.waveform[c][k] = static_cast<std::int8_t>(std::lround(90 * std::sin(k / 40.0 + c)));
      noise.waveform[c][k] = static_cast<std::int8_t>(r.In(-128, 127));
    }
  const AudioBlock silence = test::ConstantAudio(0);
  const AudioBlock* const audios[] = {&silence, &wave, &noise};
  struct Shape {
    std::int32_t width, height, pitch;
  };
  // Each kind of vector store the processor has; a build without vectors
  // has none to ask for, and draws with the one it has.
  std::vector<VectorStores> kinds;
  for (const VectorStores kind : {VectorStores::kSse2, VectorStores::kAvx2, VectorStores::kAvx512})
    if (kind <= widest) kinds.push_back(kind);
  if (kinds.empty()) kinds.push_back(widest);
  for (const VectorStores stores : kinds) {
    for (const Shape shape :
         {Shape{1600, 900, 1600}, Shape{1920, 1080, 1920}, Shape{1920, 1080, 1927},
          Shape{1920, 1080, -1920}, Shape{2560, 1100, 2560}, Shape{2560, 1100, 2563},
          Shape{2560, 1440, 2560}, Shape{2560, 1440, -2567}, Shape{2560, 1440, -2560},
          Shape{2567, 1440, 2567}, Shape{3840, 2160, 3840}, Shape{3840, 2160, -3840}})
      for (int kind = 0; kind < 3; ++kind) {
        const auto [width, height, pitch] = shape;
        const AudioBlock* audio = audios[kind];
        fake::ResetAll();
        rowPass.vectorStores = stores;
        reference::Drift drift = RandomDrift(r);
        StartDrift(drift);
        test::Frame actual(width, height, pitch);
        test::Frame expected(width, height, pitch);
        ASSERT_EQ(RenderFrame(actual.Row0(), width, height, pitch, audio), 1);
        reference::RenderFrame(expected.Target(), drift, true, *audio);
        SCOPED_TRACE(testing::Message()
                     << width << "x" << height << " pitch " << pitch << ", audio " << kind
                     << ", stores " << static_cast<int>(stores));
        ASSERT_TRUE(actual.OutsideUntouched());
        ASSERT_TRUE(test::SameFrame(actual, expected));
      }
  }
  rowPass.vectorStores = VectorStores::kUnknown;
}

// Large frames whose trace covers few of the rows it reaches have its runs
// painted over their grid rows, in the columns of each cache line of a row:
// every place of row 0 within its line, widths that are no whole number of
// lines, padded and bottom-up pitches, and waves loud and quiet.
TEST(Differential, TracesPaintedOverTheGridMatchTheLiteralRules) {
  Random r(17);
  for (int round = 0; round < 16 && !HasFatalFailure(); ++round) {
    fake::ResetAll();
    const std::int32_t width = r.In(2500, 2600), height = r.In(1300, 1500);
    const std::int32_t rowWords = r.OneIn(2) ? width : width + r.In(1, 16);
    const bool bottomUp = r.OneIn(2);
    const std::int32_t offset = round;  // words past the buffer's first cache line
    AudioBlock wave{};
    const double amplitude = r.In(8, 127), cycles = r.In(1, 6), phase = r.In(0, 628) / 100.0;
    const std::int32_t jitter = r.In(0, 6);
    for (int c = 0; c < 2; ++c)
      for (int k = 0; k < kSamplesPerChannel; ++k) {
        const double t = 2 * 3.14159265358979 * cycles * k / kSamplesPerChannel + phase + c;
        const auto v = std::lround(amplitude * std::sin(t)) + r.In(-jitter, jitter);
        wave.waveform[c][k] = static_cast<std::int8_t>(std::clamp<long>(v, -128, 127));
      }
    reference::Drift drift = RandomDrift(r);
    StartDrift(drift);
    // One row more than the frame holds, for the offset.
    test::Frame actual(rowWords, height + 1), expected(rowWords, height + 1);
    const std::ptrdiff_t firstRow = offset + (bottomUp ? std::ptrdiff_t{height - 1} * rowWords : 0);
    const std::int32_t pitch = bottomUp ? -rowWords : rowWords;
    ASSERT_EQ(RenderFrame(actual.Row0() + firstRow, width, height, pitch, &wave), 1);
    reference::RenderFrame({expected.Row0() + firstRow, width, height, pitch}, drift, true, wave);
    SCOPED_TRACE(testing::Message()
                 << "round " << round << ": " << width << "x" << height << " pitch " << pitch
                 << " at word " << offset << ", amplitude " << amplitude);
    ASSERT_TRUE(test::SameFrame({actual.Row0() + firstRow, width, height, pitch},
                                {expected.Row0() + firstRow, width, height, pitch}));
    ASSERT_TRUE(actual.Words() == expected.Words());  // and nothing stored outside
  }
}

}  // namespace
