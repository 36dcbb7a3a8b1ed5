/*
 * Checks which pixels a line covers, by drawing in colour 7 into a frame set as the render target
 * and collecting the pixels of that colour. A table of end points and expected pixels covers
 * slopes, directions and clipping, and two further tests cover unusual pitches and calls that must
 * draw nothing. The target is shared state, so fake::ResetAll comes first and MakeTarget must
 * precede a line that is to land in a frame.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "plugin/state.h"
#include "render/render.h"
#include "tests/support/fake_platform.h"
#include "tests/support/frame.h"

namespace {

using Pixels = std::vector<std::pair<int, int>>;

// Orders by row, then column, to match PixelsOf. The table can therefore list pixels in drawing
// order, even for lines that run upwards or to the left.
Pixels Sorted(Pixels pixels) {
  std::sort(pixels.begin(), pixels.end(), [](auto a, auto b) {
    return std::pair(a.second, a.first) < std::pair(b.second, b.first);
  });
  return pixels;
}

struct LineCase {
  int x0, y0, x1, y1;
  Pixels expected;
};

// GoogleTest finds this by argument-dependent lookup and prints the end points when a case fails.
void PrintTo(const LineCase& c, std::ostream* out) {
  *out << "(" << c.x0 << ", " << c.y0 << ") to (" << c.x1 << ", " << c.y1 << ")";
}

class DrawLineTable : public testing::TestWithParam<LineCase> {};

TEST_P(DrawLineTable, PlotsExactlyTheRulePixels) {
  fake::ResetAll();
  const LineCase& c = GetParam();
  test::Frame frame(40, 30);
  test::MakeTarget(frame);
  vrem::DrawLine(c.x0, c.y0, c.x1, c.y1, 7);
  EXPECT_EQ(frame.PixelsOf(7), Sorted(c.expected)) << frame.Text();
  EXPECT_TRUE(frame.OutsideUntouched());
}

// The start is plotted and the end is not, so equal ends give nothing. The minor coordinate is
// rounded down: from (0, 0) to (5, 2) y runs 0, 0.4, 0.8, 1.2, 1.6, giving rows 0, 0, 0, 1, 1.
// Down also holds below zero: from (4, 0) to (0, -1) the second y is -0.25, which is row -1 and
// clipped.
INSTANTIATE_TEST_SUITE_P(
    Frame40x30, DrawLineTable,
    testing::Values(
        LineCase{0, 0, 5, 2, {{0, 0}, {1, 0}, {2, 0}, {3, 1}, {4, 1}}},
        LineCase{5, 2, 0, 0, {{5, 2}, {4, 1}, {3, 1}, {2, 0}, {1, 0}}},
        LineCase{0,
                 0,
                 3,
                 10,
                 {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {1, 4}, {1, 5}, {1, 6}, {2, 7}, {2, 8}, {2, 9}}},
        LineCase{3,
                 10,
                 0,
                 0,
                 {{3, 10}, {2, 9}, {2, 8}, {2, 7}, {1, 6}, {1, 5}, {1, 4}, {0, 3}, {0, 2}, {0, 1}}},
        LineCase{10, 10, 13, 7, {{10, 10}, {11, 9}, {12, 8}}},
        LineCase{2, 5, 6, 5, {{2, 5}, {3, 5}, {4, 5}, {5, 5}}},
        LineCase{6, 5, 2, 5, {{6, 5}, {5, 5}, {4, 5}, {3, 5}}}, LineCase{0, 0, 1, 0, {{0, 0}}},
        LineCase{-3, 5, 3, 5, {{0, 5}, {1, 5}, {2, 5}}}, LineCase{4, 0, 0, -1, {{4, 0}}},
        LineCase{0, -1, 5, 0, {}}, LineCase{38, 28, 42, 31, {{38, 28}, {39, 28}}},
        LineCase{3, 4, 3, 4, {}},
        // Far outside the frame, at the ends of the supported range.
        LineCase{-32768, -32768, 32767, 32767, {}}, LineCase{-32768, 3, -32768 + 32767, 3, {}},
        LineCase{32767 - 32767, 7, 32767, 7, [] {
                   // Extent 32767 is the longest that is drawn; the frame keeps columns 0 to 39 of
                   // it.
                   Pixels row;
                   for (int x = 0; x < 40; ++x) row.emplace_back(x, 7);
                   return row;
                 }()}));

TEST(DrawLine, AddressesRowsThroughAnyPitch) {
  for (const int pitch : {-40, 48}) {
    fake::ResetAll();
    test::Frame frame(40, 30, pitch);
    test::MakeTarget(frame);
    vrem::DrawLine(0, 0, 3, 10, 7);
    vrem::DrawLine(38, 28, 42, 31, 7);
    // Ten pixels from the first line and two from the second, which leaves the frame after column
    // 39.
    EXPECT_EQ(frame.PixelsOf(7).size(), 12u) << "pitch " << pitch;
    EXPECT_EQ(frame.At(2, 9), 7u);
    // Checks the raw address as well as At: word -358 for pitch -40, word 434 for pitch 48.
    EXPECT_EQ(frame.Row0()[pitch * 9 + 2], 7u);
    EXPECT_TRUE(frame.OutsideUntouched()) << "pitch " << pitch;
  }
}

TEST(DrawLine, DrawsNothingBeforeAnyFrameOrBeyondTheSupportedRange) {
  fake::ResetAll();
  vrem::DrawLine(0, 0, 10, 10, 7);  // target still all zero: no pixels, no crash

  test::Frame frame(40, 30);
  test::MakeTarget(frame);
  // Both lines would cross row 5 of the frame if they were drawn at all.
  vrem::DrawLine(-40000, 5, 40000, 5, 7);
  vrem::DrawLine(-20000, 5, 20000, 5, 7);  // extent 40000 does not fit 16.16
  EXPECT_TRUE(frame.PixelsOf(7).empty()) << frame.Text();
}

}  // namespace
