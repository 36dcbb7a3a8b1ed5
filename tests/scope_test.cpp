/*
 * Draws the scope trace from made-up audio blocks into small frames and checks which pixels take
 * the trace colour. The cases reach the drawing through Scope, and the helpers turn a frame into
 * something easy to compare: a set of columns, a set of samples that matter, or the one row of a
 * flat trace. Drawing also leaves the channel samples and their mix in moduleState, which two
 * cases read back, so each test starts with fake::ResetAll.
 */
#include <gtest/gtest.h>

#include <set>

#include "plugin/state.h"
#include "render/render.h"
#include "tests/support/fake_platform.h"
#include "tests/support/frame.h"

namespace {

// The trace alone, drawn into a fresh frame.
test::Frame Scope(const AudioBlock* audio, int width, int height) {
  test::Frame frame(width, height);
  // DrawScope is given no frame, so the target must be set before the call.
  test::MakeTarget(frame);
  vrem::DrawScope(audio, width, height);
  return frame;
}

std::set<int> TraceColumns(const test::Frame& frame, int row) {
  std::set<int> columns;
  for (const auto& [x, y] : frame.PixelsOf(vrem::kTraceColour))
    if (y == row) columns.insert(x);
  return columns;
}

// Both ends are included, so comparing with TraceColumns catches a gap as well as a wrong end.
std::set<int> Range(int first, int last) {
  std::set<int> values;
  for (int v = first; v <= last; ++v) values.insert(v);
  return values;
}

// Row 15 is 30 / 2 and spans all 40 columns; the strokes above and below it stop one column short.
TEST(Scope, SilenceIsAThickFlatLineOnTheCentreRow) {
  fake::ResetAll();
  const AudioBlock silence{};
  const test::Frame frame = Scope(&silence, 40, 30);
  const std::string dots(40, '.');
  std::string expected;
  for (int y = 0; y < 30; ++y)
    expected += (y == 15              ? std::string(40, '#')
                 : y == 14 || y == 16 ? std::string(39, '#') + "."
                                      : dots) +
                "\n";
  EXPECT_EQ(frame.Text(), expected);
  EXPECT_TRUE(frame.OutsideUntouched());
}

// With more columns than samples the trace can't fill the width: sample 511 lies at 511 * 600 /
// 512 = 598, rounded down, so column 599 stays empty.
TEST(Scope, WideFrameTraceEndsAtTheLastSamplesColumn) {
  fake::ResetAll();
  const AudioBlock silence{};
  const test::Frame frame = Scope(&silence, 600, 20);
  EXPECT_EQ(TraceColumns(frame, 10), Range(0, 598));
  EXPECT_EQ(TraceColumns(frame, 9), Range(0, 597));
  EXPECT_EQ(TraceColumns(frame, 11), Range(0, 597));
  EXPECT_EQ(frame.PixelsOf(vrem::kTraceColour).size(), 599u + 2 * 598u);
}

// A sample is accepted exactly when an impulse on it changes the frame.
std::set<int> AcceptedSamples(int width) {
  const AudioBlock silence{};
  const std::string flat = Scope(&silence, width, 30).Text();
  std::set<int> accepted;
  for (int j = 0; j < kSamplesPerChannel; ++j) {
    AudioBlock impulse{};
    // Both channels get the impulse, so their half sum is 100 too and lies well away from the flat
    // line.
    impulse.waveform[0][j] = impulse.waveform[1][j] = 100;
    if (Scope(&impulse, width, 30).Text() != flat) accepted.insert(j);
  }
  return accepted;
}

TEST(Scope, AcceptsTheFirstSampleOfEachColumn) {
  fake::ResetAll();
  // Column c's sample is ceil(512 c / 40): 0, 13, 26, 39, 52, 64, ..., 500.
  std::set<int> width40;
  // Adding 39 before the division rounds it up: column 1 gives (512 + 39) / 40 = 13.
  for (int c = 0; c < 40; ++c) width40.insert((512 * c + 39) / 40);
  EXPECT_EQ(AcceptedSamples(40), width40);
  EXPECT_EQ(AcceptedSamples(3), (std::set<int>{0, 171, 342}));

  // Column 1 of 511 takes ceil(512 / 511) = 2, so sample 1 is the single one passed over.
  std::set<int> width511 = Range(0, 511);
  width511.erase(1);
  EXPECT_EQ(AcceptedSamples(511), width511);
  EXPECT_EQ(AcceptedSamples(512), Range(0, 511));
}

TEST(Scope, NarrowestFramesGetNoTraceOrOneRow) {
  fake::ResetAll();
  const AudioBlock loud = test::ConstantAudio(127);
  EXPECT_TRUE(Scope(&loud, 1, 30).PixelsOf(vrem::kTraceColour).empty());
  for (const int width : {2, 40, 512}) {
    const test::Frame frame = Scope(&loud, width, 1);
    EXPECT_EQ(frame.Text(), std::string(static_cast<std::size_t>(width), '#') + "\n");
  }
}

// The row of a flat trace: the last column holds only the right stroke's
// first point, which lies on the samples' own row.
int RowOf(int value, int height) {
  const AudioBlock block = test::ConstantAudio(value);
  const test::Frame frame = Scope(&block, 40, height);
  int row = -1;
  for (int y = 0; y < height; ++y)
    if (frame.At(39, y) == vrem::kTraceColour) {
      // A second coloured row in the last column would make the answer ambiguous, so it fails
      // here; with no coloured row the result stays -1.
      EXPECT_EQ(row, -1) << "two rows in the last column\n" << frame.Text();
      row = y;
    }
  return row;
}

TEST(Scope, SampleValuesMapToRowsTruncatingTowardTheCentre) {
  fake::ResetAll();
  struct Case {
    int height, value, row;
  };
  // The rows fit height / 2 plus value * (height / 2) / 128, cut toward zero: at height 600, 1
  // gives 300 + 2 and -1 gives 300 - 2, while at height 30 both stay on row 15.
  for (const Case c :
       {Case{30, -128, 0}, Case{30, -9, 14}, Case{30, -1, 15}, Case{30, 0, 15}, Case{30, 1, 15},
        Case{30, 9, 16}, Case{30, 127, 29}, Case{31, -128, 0}, Case{31, -9, 14}, Case{31, 0, 15},
        Case{31, 127, 29}, Case{600, -1, 298}, Case{600, 1, 302}, Case{600, 127, 597}})
    EXPECT_EQ(RowOf(c.value, c.height), c.row) << "height " << c.height << " value " << c.value;
}

// At height 31 the value 127 maps to row 29, so row 30 is coloured just by the stroke below it,
// which lacks the last column.
TEST(Scope, OddHeightsLastRowIsReachedOnlyByTheLowerStroke) {
  fake::ResetAll();
  const AudioBlock loud = test::ConstantAudio(127);
  const test::Frame frame = Scope(&loud, 40, 31);
  EXPECT_EQ(TraceColumns(frame, 30), Range(0, 38));
  EXPECT_EQ(TraceColumns(frame, 29), Range(0, 39));
}

TEST(Scope, MixIsTheHalfSumRoundedDown) {
  fake::ResetAll();
  struct Case {
    int a, b, mix;
  };
  // -3 and 0 tell rounding down (-2) from cutting toward zero (-1), and 127 with 127 needs a sum
  // wider than 8 bits.
  for (const Case c : {Case{-1, 0, -1}, Case{1, 0, 0}, Case{-3, 0, -2}, Case{127, 127, 127},
                       Case{-128, -128, -128}, Case{127, -128, -1}}) {
    AudioBlock block{};
    // Sample 7 is not among those a 40-column trace draws (0, 13, 26, ...), so this also shows
    // that undrawn samples are stored and mixed.
    block.waveform[0][7] = static_cast<std::int8_t>(c.a);
    block.waveform[1][7] = static_cast<std::int8_t>(c.b);
    Scope(&block, 40, 30);
    EXPECT_EQ(moduleState.channelA[7], c.a);
    EXPECT_EQ(moduleState.channelB[7], c.b);
    EXPECT_EQ(moduleState.monoMix[7], c.mix) << c.a << " and " << c.b;
  }
}

// A null block must clear the samples of the draw before it, not repeat them; the loud draw in
// between makes leftovers show.
TEST(Scope, NoAudioBlockDrawsSilence) {
  fake::ResetAll();
  const AudioBlock silence{};
  const test::Frame expected = Scope(&silence, 40, 30);
  AudioBlock loud = test::ConstantAudio(90);
  Scope(&loud, 40, 30);  // leaves non-zero samples behind
  EXPECT_TRUE(test::SameFrame(Scope(nullptr, 40, 30), expected));
  EXPECT_EQ(moduleState.monoMix[100], 0);
}

}  // namespace
