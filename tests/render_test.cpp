/*
 * Calls RenderFrame with a fake clock and small frames, then checks the pixels and what the call
 * left in the global moduleState. Samples go from an AudioBlock into the channels and monoMix of
 * that state, and the picture goes into a test::Frame, where pixels still equal to kStale show
 * that nothing was drawn. State and clock are shared by all tests, so each begins with
 * fake::ResetAll and sets its own fields after that. The last test checks the descriptor through
 * which a host reaches these functions.
 */
#include "render/render.h"

#include <gtest/gtest.h>

#include <cstring>

#include "plugin/state.h"
#include "settings/settings.h"
#include "tests/support/fake_platform.h"
#include "tests/support/frame.h"

namespace {

// Gives the two channels different slopes, so that mixing them up would show. Values wrap to
// signed bytes: at k = 19, 133 becomes -123. At k = 1 the samples are 7 and -37, which the monoMix
// checks below rely on.
AudioBlock Ramp() {
  AudioBlock block{};
  for (int k = 0; k < kSamplesPerChannel; ++k) {
    block.waveform[0][k] = static_cast<std::int8_t>(k * 7);
    block.waveform[1][k] = static_cast<std::int8_t>(k * 3 - 40);
  }
  return block;
}

// Expects 1 even from a call that is turned away or has an empty frame, so the result does not
// tell whether anything was drawn.
std::string Render(test::Frame& frame, const AudioBlock* audio) {
  EXPECT_EQ(RenderFrame(frame.Row0(), frame.width(), frame.height(), frame.pitch(), audio), 1);
  return frame.Text();
}

TEST(RenderPass, FreshLoadDrawsEveryCallFromTheSecondTickReading) {
  fake::ResetAll();
  fake::tick.now = 7;
  fake::tick.advancePerReading = 2;
  const AudioBlock audio = Ramp();
  test::Frame frame(40, 30);
  for (int call = 0; call < 3; ++call) {
    Render(frame, &audio);
    // The clock gives 7, 9, 11, 13, 15, 17 over three calls of two readings each. The second of
    // each pair is kept: 9, 13, 17.
    EXPECT_EQ(moduleState.lastFrameTick, 9u + 4u * static_cast<unsigned>(call));
  }
  EXPECT_EQ(fake::tick.readings, 6);
  EXPECT_EQ(frame.PixelsOf(test::kStale).size(), 0u);
}

struct GateCase {
  std::uint32_t interval, last, now;
  bool draws;
};

void PrintTo(const GateCase& c, std::ostream* out) {
  *out << "interval " << c.interval << ", last " << c.last << ", now " << c.now;
}

class PacingGate : public testing::TestWithParam<GateCase> {};

TEST_P(PacingGate, TurnsAwayCallsSoonerThanTheInterval) {
  fake::ResetAll();
  const GateCase c = GetParam();
  moduleState.frameIntervalMs = c.interval;
  moduleState.lastFrameTick = c.last;
  moduleState.movingBackground = 1;
  fake::tick.now = c.now;
  const AudioBlock audio = Ramp();
  test::Frame frame(40, 30);
  // Taken after the set-up, so the comparison below covers the whole state and catches a
  // turned-away call that changes any field.
  const ModuleState before = moduleState;

  Render(frame, &audio);
  if (c.draws) {
    EXPECT_EQ(moduleState.lastFrameTick, c.now);
    EXPECT_EQ(moduleState.frameCounter, 1);
    EXPECT_EQ(fake::tick.readings, 2);
    EXPECT_TRUE(frame.PixelsOf(test::kStale).empty());
  } else {
    EXPECT_EQ(std::memcmp(&moduleState, &before, sizeof before), 0);
    // The gate decides on the first reading; the second is made just for a frame that is drawn.
    EXPECT_EQ(fake::tick.readings, 1);
    EXPECT_EQ(frame.PixelsOf(test::kStale).size(), 40u * 30u);
  }
}

// Elapsed time is an unsigned difference, which survives the wrap of the counter: from 0xFFFFFFFA
// to 3 is 9, too soon for 10, and to 4 is 10, which draws. A clock one tick behind, 4 after 5,
// gives 0xFFFFFFFF and draws as well.
INSTANTIATE_TEST_SUITE_P(
    Ticks, PacingGate,
    testing::Values(GateCase{10, 500, 509, false}, GateCase{10, 500, 510, true},
                    GateCase{10, 0xFFFFFFFA, 3, false}, GateCase{10, 0xFFFFFFFA, 4, true},
                    GateCase{33, 0, 32, false}, GateCase{33, 0, 33, true},
                    GateCase{0, 1234, 1234, true}, GateCase{1000, 5, 4, true}));

TEST(RenderPass, TurnedAwayCallTouchesNeitherBufferNorAudio) {
  fake::ResetAll();
  moduleState.frameIntervalMs = 10;
  moduleState.lastFrameTick = 100;
  fake::tick.now = 105;
  // Only 5 of the 10 milliseconds have passed, so the call must return before it uses either null
  // pointer.
  EXPECT_EQ(RenderFrame(nullptr, 40, 30, 40, nullptr), 1);
  EXPECT_EQ(moduleState.target.pixels, nullptr);
}

TEST(RenderPass, AnyPitchWritesOnlyTheRectangle) {
  const AudioBlock audio = Ramp();
  fake::ResetAll();
  test::Frame reference(40, 30);
  Render(reference, &audio);
  // A negative pitch stores the rows bottom-up, and 48 leaves a gap of 8 after each row of 40.
  for (const int pitch : {-40, 48, -48}) {
    fake::ResetAll();
    test::Frame frame(40, 30, pitch);
    Render(frame, &audio);
    EXPECT_TRUE(test::SameFrame(frame, reference)) << "pitch " << pitch;
  }
}

TEST(RenderPass, EmptyFrameIsStillADrawnFrame) {
  const AudioBlock audio = Ramp();
  for (const auto& [w, h] : {std::pair(0, 30), std::pair(40, 0), std::pair(40, -3)}) {
    fake::ResetAll();
    moduleState.movingBackground = 1;
    fake::tick.now = 77;
    test::Frame frame(w, h);
    Render(frame, &audio);
    EXPECT_TRUE(frame.OutsideUntouched());
    EXPECT_EQ(moduleState.lastFrameTick, 77u);
    EXPECT_EQ(moduleState.frameCounter, 1);
    // (7 - 37) >> 1 is -15: the samples are taken even when there is no pixel to draw.
    EXPECT_EQ(moduleState.monoMix[1], (7 + -37) >> 1);
  }
}

// Past 32767 pixels a side the 16.16 positions cannot address the frame: it
// is cleared and its samples taken, and nothing is drawn.
TEST(RenderPass, FramesBeyondTheSupportedSizeAreOnlyCleared) {
  const AudioBlock audio = Ramp();
  // One side over the limit is enough, and 32768 is the first size past it.
  for (const auto& [w, h] : {std::pair(32768, 2), std::pair(1, 40000)}) {
    fake::ResetAll();
    moduleState.movingBackground = 1;
    test::Frame frame(w, h);
    Render(frame, &audio);
    EXPECT_EQ(frame.PixelsOf(0).size(), static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
    EXPECT_TRUE(frame.OutsideUntouched());
    EXPECT_EQ(moduleState.frameCounter, 1);
    EXPECT_EQ(moduleState.monoMix[1], (7 + -37) >> 1);
  }
}

TEST(RenderPass, TraceLiesOverTheGrid) {
  fake::ResetAll();
  const AudioBlock silence{};
  test::Frame frame(40, 30);
  const std::string text = Render(frame, &silence);
  // A text row is 40 pixels and a line feed, so row y starts at 41 * y. Silence lays the trace
  // flat across rows 14 and 15, with the last column of row 14 left free.
  EXPECT_EQ(text.substr(15 * 41, 41), std::string(40, '#') + "\n");
  EXPECT_EQ(text.substr(14 * 41, 41), std::string(39, '#') + ".\n");
  EXPECT_EQ(text.substr(0, 41), std::string(40, 'a') + "\n");
  EXPECT_EQ(text[20 * 41 + 20], 'c');
}

TEST(Boundary, SamplesAreSignedBytesAndOnlyBytes4To1027AreRead) {
  fake::ResetAll();
  // Longer than the 1028 bytes in use, so that the bytes changed behind them still lie inside the
  // vector. The second channel starts at 516, which is 4 + 512.
  std::vector<std::uint8_t> raw(1100, 0);
  raw[4] = 0x80;
  raw[5] = 0x7F;
  raw[6] = 0xFF;
  raw[516] = 0x80;
  test::Frame first(40, 30);
  Render(first, reinterpret_cast<const AudioBlock*>(raw.data()));
  EXPECT_EQ(moduleState.channelA[0], -128);
  EXPECT_EQ(moduleState.channelA[1], 127);
  EXPECT_EQ(moduleState.channelA[2], -1);
  EXPECT_EQ(moduleState.channelB[0], -128);

  for (const std::size_t i : {0u, 1u, 3u, 1028u, 1099u}) raw[i] = 0x55;
  test::Frame second(40, 30);
  Render(second, reinterpret_cast<const AudioBlock*>(raw.data()));
  EXPECT_TRUE(test::SameFrame(second, first));
}

TEST(Boundary, DescriptorIsConstantAndInitModuleChangesNothing) {
  fake::ResetAll();
  const ModuleDescriptor* descriptor = QueryModule();
  EXPECT_EQ(descriptor, QueryModule());
  EXPECT_EQ(descriptor->version, 0);
  EXPECT_STREQ(descriptor->displayName, ":: vrem -o- quarn ::");
  EXPECT_EQ(descriptor->requiredData, 3u);
  EXPECT_EQ(descriptor->init, &InitModule);
  EXPECT_EQ(descriptor->render, &RenderFrame);
  EXPECT_EQ(descriptor->save, &SaveSettings);
  EXPECT_EQ(descriptor->load, &LoadSettings);

  // Calling init twice must leave the state byte for byte as it was.
  const ModuleState before = moduleState;
  descriptor->init();
  descriptor->init();
  EXPECT_EQ(std::memcmp(&moduleState, &before, sizeof before), 0);
}

}  // namespace
