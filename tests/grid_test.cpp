#include <gtest/gtest.h>

#include "plugin/state.h"
#include "render/fpu.h"
#include "render/render.h"
#include "tests/support/fake_platform.h"
#include "tests/support/frame.h"

namespace {

test::Frame Grid(int width, int height) {
  test::Frame frame(width, height);
  test::MakeTarget(frame);
  vrem::DrawGrid(width, height);
  return frame;
}

std::string Column(const test::Frame& frame, int x) {
  std::string text;
  for (int y = 0; y < frame.height(); ++y) text += test::Legend(frame.At(x, y));
  return text;
}

std::string Row(const test::Frame& frame, int y) {
  std::string text;
  for (int x = 0; x < frame.width(); ++x) text += test::Legend(frame.At(x, y));
  return text;
}

// Centred grid: vertical lines at 5 (edge band), 20 (inner) and 35 (edge band:
// 35 > 32 but not > 36), horizontal lines at 0 (outer band) and 15 (inner).
// a 0x202020, b 0x282828, c 0x303030, d 0x282020.
constexpr char kCentred40x30[] =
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
    ".....b..............c..............b....\n"
    ".....b..............c..............b....\n"
    ".....b..............c..............b....\n"
    ".....b..............c..............b....\n"
    "aaaabbbbccccccccccccccccccccccccbbbbaaaa\n"
    ".....b..............c..............b....\n"
    ".....b..............c..............b....\n"
    ".....b..............c..............b....\n"
    ".....b..............c..............b....\n"
    ".....b..............c..............b....\n"
    ".....b..............c..............b....\n"
    ".....b..............b..............b....\n"
    ".....b..............b..............b....\n"
    ".....b..............b..............b....\n"
    ".....b..............b..............b....\n"
    ".....d..............d..............d....\n"
    ".....d..............d..............d....\n"
    ".....d..............d..............d....\n"
    ".....d..............d..............d....\n";

TEST(Grid, CentredGridFadesTowardTheEdges) {
  fake::ResetAll();
  EXPECT_EQ(Grid(40, 30).Text(), kCentred40x30);
}

TEST(Grid, BandsUseStrictComparisonsOnBothSides) {
  fake::ResetAll();
  // A 37-wide frame puts vertical lines at 3 (outer band) and 33: width - 4,
  // still the edge band. Horizontal lines cross at rows 0 and 15.
  const test::Frame frame = Grid(37, 30);
  EXPECT_EQ(Column(frame, 3), std::string(26, 'a') + "dddd");
  EXPECT_EQ(Column(frame, 33), "aaaa" + std::string(11, 'b') + "a" + std::string(10, 'b') + "dddd");
  // The horizontal lines' right end segment is 0x202020, unlike a vertical
  // line's bottom end.
  EXPECT_EQ(Row(frame, 15).substr(33), "aaaa");
}

TEST(Grid, OriginOnAMultipleOfTheSpacingPutsALineOnColumnZero) {
  fake::ResetAll();
  const test::Frame frame = Grid(30, 30);  // origin 15 -> 0, not -15
  EXPECT_EQ(Column(frame, 0), std::string(26, 'a') + "dddd");
  EXPECT_EQ(Column(frame, 15), "aaaabbbb" + std::string(14, 'c') + "bbbbdddd");
}

TEST(Grid, OnSmallFramesTheLaterSegmentsWin) {
  fake::ResetAll();
  // Columns 5 (edge band) and 20 (inner area) of a 40-wide frame; the
  // horizontal line crossing them is drawn last and keeps its own colour.
  struct Case {
    int height;
    const char* column5;
    const char* column20;
  };
  for (const Case c : {Case{16, "aaaabbbbbbbbdddd", "aaaabbbbcbbbdddd"},  // crossing row 8
                       Case{10, "aabbbbdddd", "aabbbbdddd"},              // crossing row 5
                       Case{4, "ddad", "ddad"}}) {                        // crossing row 2
    const test::Frame frame = Grid(40, c.height);
    EXPECT_EQ(Column(frame, 5), c.column5) << "height " << c.height;
    EXPECT_EQ(Column(frame, 20), c.column20) << "height " << c.height;
  }
  // A 16-wide frame does the same to the horizontal lines; the crossing at
  // column 8 takes the horizontal line's colour.
  EXPECT_EQ(Row(Grid(16, 30), 15), "aaaabbbbbbbbaaaa");
}

TEST(Grid, EmptyFramesGetNoPixels) {
  fake::ResetAll();
  for (const auto& [w, h] : {std::pair(0, 30), std::pair(40, 0)}) {
    const test::Frame frame = Grid(w, h);
    EXPECT_TRUE(frame.OutsideUntouched());
  }
}

struct DriftState {
  int counter, offsetX, offsetY;
};

DriftState Drift() {
  return {moduleState.frameCounter, moduleState.gridOffsetX, moduleState.gridOffsetY};
}

TEST(GridDrift, FirstTenStepsFromLoad) {
  fake::ResetAll();
  moduleState.movingBackground = 1;
  const int expectedX[] = {0, 0, 0, 1, 2, 3, 5, 7, 9, 11};
  for (int step = 0; step < 10; ++step) {
    vrem::AdvanceGridDrift();
    EXPECT_EQ(Drift().offsetX, expectedX[step]) << "step " << step + 1;
    EXPECT_EQ(Drift().offsetY, 29 * (step + 1));
  }
  EXPECT_EQ(Drift().counter, 10);
}

TEST(GridDrift, StandsStillWhileTheSwitchIsOff) {
  fake::ResetAll();
  moduleState.frameCounter = 40;
  moduleState.gridOffsetX = 17;
  vrem::AdvanceGridDrift();
  EXPECT_EQ(Drift().counter, 40);
  EXPECT_EQ(Drift().offsetX, 17);
  EXPECT_EQ(Drift().offsetY, 0);
}

TEST(GridDrift, NegativeOffsetIsRaisedByOneSpacing) {
  fake::ResetAll();
  moduleState.movingBackground = 1;
  // Step 356 gives dx = -12 and dy = -29.
  moduleState.frameCounter = 355;
  moduleState.gridOffsetX = 5;
  moduleState.gridOffsetY = 40;
  vrem::AdvanceGridDrift();
  EXPECT_EQ(Drift().offsetX, 143);  // 5 - 12 = -7, raised by 150
  EXPECT_EQ(Drift().offsetY, 11);   // positive offsets are never reduced
}

TEST(GridDrift, CounterWrapsAndTheMotionGoesOn) {
  fake::ResetAll();
  moduleState.movingBackground = 1;
  moduleState.frameCounter = 2147483647;
  vrem::AdvanceGridDrift();
  EXPECT_EQ(Drift().counter, -2147483647 - 1);
  EXPECT_GE(Drift().offsetX, 0);
  EXPECT_GE(Drift().offsetY, 0);
}

// The same offsets on every platform: a sine or cosine off by one unit in the
// last place would, sooner or later, truncate to another step.
TEST(GridDrift, HundredThousandStepsMatchDoublePrecisionMaths) {
  fake::ResetAll();
  moduleState.movingBackground = 1;
  for (int step = 0; step < 100000; ++step) {
    vrem::AdvanceGridDrift();
    if (step + 1 == 1000) {
      EXPECT_EQ(Drift().offsetX, 5375);
      EXPECT_EQ(Drift().offsetY, 7196);
    }
  }
  EXPECT_EQ(Drift().offsetX, 1431);
  EXPECT_EQ(Drift().offsetY, 5954);
}

#if defined(__i386__) || defined(__x86_64__)
TEST(GridDrift, MathsRunInTheDefaultModeAndGiveTheHostsBack) {
  const vrem::FpuState host = {0x0C7F, 0xFFC0};  // 24-bit, toward zero, FTZ and DAZ
  vrem::FpuState saved, inside, after;
  asm volatile("fnstcw %0\n\tstmxcsr %1" : "=m"(saved.x87Control), "=m"(saved.mxcsr));
  asm volatile("fldcw %0\n\tldmxcsr %1" : : "m"(host.x87Control), "m"(host.mxcsr));
  const vrem::FpuState returned = vrem::EnterDoubleMaths();
  asm volatile("fnstcw %0\n\tstmxcsr %1" : "=m"(inside.x87Control), "=m"(inside.mxcsr));
  vrem::LeaveDoubleMaths(returned);
  asm volatile("fnstcw %0\n\tstmxcsr %1" : "=m"(after.x87Control), "=m"(after.mxcsr));
  asm volatile("fldcw %0\n\tldmxcsr %1" : : "m"(saved.x87Control), "m"(saved.mxcsr));

  EXPECT_EQ(inside.x87Control, 0x027F);
  EXPECT_EQ(inside.mxcsr & ~0x3Fu, 0x1F80u);
  EXPECT_EQ(after.x87Control, host.x87Control);
  EXPECT_EQ(after.mxcsr & ~0x3Fu, host.mxcsr);
}
#endif

}  // namespace
