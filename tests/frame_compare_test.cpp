// The frame comparison that every frame test relies on to explain a failure.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/frame.h"

namespace {

namespace fs = std::filesystem;

// Steps by pitch rather than width, so a frame whose rows run backwards in memory is cleared too.
// Words outside the rectangle stay as they were.
void Clear(test::Frame& frame) {
  for (int y = 0; y < frame.height(); ++y)
    for (int x = 0; x < frame.width(); ++x) frame.Row0()[y * frame.pitch() + x] = 0;
}

// The three pictures named on the message's last line, "pictures: ...-{...}.ppm",
// each as its bytes.
std::vector<std::string> Pictures(const std::string& message) {
  // The 10 is the length of "pictures: " itself; the stem then runs up to the opening brace.
  const std::size_t at = message.rfind("pictures: ") + 10;
  const std::string stem = message.substr(at, message.find('{', at) - at);
  std::vector<std::string> pictures;
  // The same order as colours[] in the test below, which pairs the two by index.
  for (const char* kind : {"actual", "expected", "diff"}) {
    const fs::path path = stem + kind + ".ppm";
    {
      std::ifstream in(path, std::ios::binary);
      pictures.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }  // closed: Windows removes no open file
    fs::remove(path);
  }
  return pictures;
}

TEST(SameFrame, NamesTheFirstDifferenceCountsThemAndLeavesPictures) {
  test::Frame actual(40, 30), expected(40, 30, -48);  // layouts may differ
  Clear(actual);
  Clear(expected);
  actual.Row0()[5 * 40 + 12] = 0x60D7D0;
  // A second difference in a later row: it must raise the count to 2 without displacing (12, 5) as
  // the first.
  actual.Row0()[6 * 40 + 3] = 0x303030;

  const testing::AssertionResult same = test::SameFrame(actual, expected);
  ASSERT_FALSE(same);
  const std::string message = same.message();
  EXPECT_NE(message.find("2 of 1200 pixels differ; the first at (12, 5): 0x60D7D0, expected "
                         "0x000000"),
            std::string::npos)
      << message;
  // Row 5 of both frames side by side, actual on the left: twelve dots, then the differing pixel
  // at column 12.
  EXPECT_NE(message.find("............#...........................  "
                         "........................................  <"),
            std::string::npos)
      << message;
  // Pixel (12, 5) in each: the actual trace, the expected 0, red in the diff.
  const std::string header = "P6\n40 30\n255\n";
  // Three bytes a pixel after a 13-byte header: 13 + 212 * 3 = 649.
  const std::size_t pixel = header.size() + (5 * 40 + 12) * 3;
  // The explicit length 3 keeps the zero bytes, which would otherwise end the string early.
  const std::string colours[] = {{"\x60\xD7\xD0", 3}, {"\0\0\0", 3}, {"\xFF\0\0", 3}};
  const std::vector<std::string> pictures = Pictures(message);
  for (std::size_t k = 0; k < pictures.size(); ++k) {
    // Asserted, not expected: substr throws when its start lies beyond the end of a short or empty
    // picture.
    ASSERT_EQ(pictures[k].size(), header.size() + 40 * 30 * 3) << "picture " << k;
    EXPECT_EQ(pictures[k].substr(0, header.size()), header);
    EXPECT_EQ(pictures[k].substr(pixel, 3), colours[k]) << "picture " << k;
  }
}

TEST(SameFrame, CatchesAWordWrittenOutsideTheRectangle) {
  test::Frame actual(4, 3, 6), expected(4, 3, 6);
  Clear(actual);
  Clear(expected);
  // With width 4 and pitch 6, words 4 and 5 of a row are padding. The pixels are equal, so only
  // this write can make the comparison fail.
  actual.Row0()[4] = 0;  // row padding
  const testing::AssertionResult same = test::SameFrame(actual, expected);
  ASSERT_FALSE(same);
  EXPECT_NE(std::string(same.message()).find("outside the rectangle"), std::string::npos);
  EXPECT_TRUE(test::SameFrame(expected, expected));
}

}  // namespace
