/*
 * Places a rectangle of pixels inside a larger buffer of known words, so that a test can check
 * what was drawn and also what was left alone. The Frame constructor fills the buffer and records
 * in inside_ which words are pixels; FirstTouchedOutside later reads that map. SameFrame compares
 * two views pixel by pixel and, on a mismatch, builds its message from the text and picture
 * helpers. Its overload for two Frames looks at the outside words only once the pixels agree.
 */
#include "tests/support/frame.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#if defined(_WIN32)
#include <windows.h>
#endif

#include "render/grid_geometry.h"
#include "render/render.h"

namespace test {

namespace {

// Words on each side of the rows. A stray write within this distance still lands in the vector,
// where it can be found.
constexpr int kGuardWords = 64;
// Frames up to this size are printed in a failure message.
constexpr int kPrintedWidth = 64, kPrintedHeight = 48;
constexpr std::uint32_t kDiffColour = 0xFF0000;

// Taken from the running executable, so the pictures' place does not depend on the working
// directory.
std::filesystem::path ExecutableFolder() {
#if defined(_WIN32)
  char path[MAX_PATH];
  const DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
  return std::filesystem::path(std::string(path, length)).parent_path();
#else
  return std::filesystem::read_symlink("/proc/self/exe").parent_path();
#endif
}

// Binary PPM, which every image viewer reads and which needs no library, so
// that the Windows build under Wine leaves the same pictures behind.
void WritePpm(const std::filesystem::path& path, FrameView frame,
              const std::vector<bool>* marked = nullptr) {
  std::FILE* file = std::fopen(path.string().c_str(), "wb");
  // The pictures are only an aid: one that cannot be opened is skipped, and the comparison still
  // reports its failure.
  if (!file) return;
  std::fprintf(file, "P6\n%d %d\n255\n", frame.width, frame.height);
  for (int y = 0; y < frame.height; ++y)
    for (int x = 0; x < frame.width; ++x) {
      // The marks are packed by width, without the pitch's padding, in the order SameFrame sets
      // them.
      const bool bad = marked && (*marked)[static_cast<std::size_t>(y * frame.width + x)];
      const std::uint32_t colour = bad ? kDiffColour : frame.At(x, y);
      // The top byte is dropped: kStale, 0xA5A5A5A5, is written as A5 A5 A5, a grey.
      const unsigned char rgb[3] = {static_cast<unsigned char>(colour >> 16),
                                    static_cast<unsigned char>(colour >> 8),
                                    static_cast<unsigned char>(colour)};
      std::fwrite(rgb, 1, sizeof rgb, file);
    }
  std::fclose(file);
}

// actual, expected and diff pictures under a name unique to this failure.
std::string WritePictures(FrameView actual, FrameView expected, const std::vector<bool>* marked) {
  // Counts through the whole process, so that a second mismatch in the same test does not
  // overwrite the first one's pictures.
  static int failures = 0;
  // Null when no test is running; the files are then named "frame-1" and so on.
  const auto* info = testing::UnitTest::GetInstance()->current_test_info();
  std::string stem = info ? std::string(info->test_suite_name()) + "." + info->name() : "frame";
  // Parameterised tests have '/' in their names, which the path would take for a folder.
  std::replace(stem.begin(), stem.end(), '/', '-');
  stem += '-';
  stem += std::to_string(++failures);
  std::error_code error;
  const std::filesystem::path folder = ExecutableFolder() / "frame-failures";
  // The overload with an error code does not throw for a file system error, such as a read-only
  // folder, so the assertion's own message still gets out.
  std::filesystem::create_directories(folder, error);
  WritePpm(folder / (stem + "-actual.ppm"), actual);
  WritePpm(folder / (stem + "-expected.ppm"), expected);
  if (marked) WritePpm(folder / (stem + "-diff.ppm"), expected, marked);
  std::string names = stem + "-{actual,expected";
  names += marked ? ",diff}.ppm" : "}.ppm";
  return (folder / names).string();
}

std::string Hex(std::uint32_t word) {
  // Room for "0x", the eight digits of a full word and the terminating null. Smaller values are
  // padded to six digits.
  char text[11];
  std::snprintf(text, sizeof text, "0x%06X", static_cast<unsigned>(word));
  return text;
}

}  // namespace

Frame::Frame(int width, int height, int pitch)
    : width_(width), height_(height), pitch_(pitch == 0 ? width : pitch) {
  const int rows = height > 0 ? height : 0;
  // The last row needs only its width, not a whole pitch. Width 4, height 3 and pitch 6 give 6 * 2
  // + 4 = 16 words, and 144 with the guards. At pitch -6 row 0 starts at 64 + 12 = 76, and row 2
  // at 64, just after the front guard.
  const int span = std::abs(pitch_) * (rows > 0 ? rows - 1 : 0) + (width > 0 ? width : 0);
  words_.assign(static_cast<std::size_t>(span + 2 * kGuardWords), kGuard);
  inside_.assign(words_.size(), false);
  // With a negative pitch row 0 is the highest row in memory.
  const int row0Index = kGuardWords + (pitch_ < 0 ? -pitch_ * (rows > 0 ? rows - 1 : 0) : 0);
  // Points into words_, which must not be resized from here on. Moving the Frame hands over the
  // vector's storage, so the pointer stays good.
  row0_ = words_.data() + row0Index;
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < width; ++x) {
      const std::size_t index = static_cast<std::size_t>(row0Index + y * pitch_ + x);
      // Neither 0 nor a grid colour, so a pixel that drawing or clearing missed shows as '?' in
      // the text.
      words_[index] = kStale;
      inside_[index] = true;
    }
}

// Compares whole words, top byte included: 0xFF202020 is '?', not 'a'.
char Legend(std::uint32_t colour) {
  switch (colour) {
    case 0:
      return '.';
    case vrem::kTraceColour:
      return '#';
    case vrem::grid::kDark:
      return 'a';
    case vrem::grid::kMid:
      return 'b';
    case vrem::grid::kLight:
      return 'c';
    case vrem::grid::kBottomEnd:
      return 'd';
    default:
      return '?';
  }
}

std::string Picture(FrameView frame) {
  std::string text;
  for (int y = 0; y < frame.height; ++y) {
    for (int x = 0; x < frame.width; ++x) text += Legend(frame.At(x, y));
    text += '\n';
  }
  return text;
}

std::string Frame::Text() const { return Picture(View()); }

// Goes by value: a word outside counts as written once it no longer holds kGuard. The padding
// between rows is checked as well as both guards.
std::ptrdiff_t Frame::FirstTouchedOutside() const {
  for (std::size_t i = 0; i < words_.size(); ++i)
    if (!inside_[i] && words_[i] != kGuard) return static_cast<std::ptrdiff_t>(i);
  return -1;
}

std::vector<std::pair<int, int>> Frame::PixelsOf(std::uint32_t colour) const {
  std::vector<std::pair<int, int>> found;
  for (int y = 0; y < height_; ++y)
    for (int x = 0; x < width_; ++x)
      if (At(x, y) == colour) found.emplace_back(x, y);
  return found;
}

testing::AssertionResult SameFrame(FrameView actual, FrameView expected) {
  // Must come first, since the loop below reads expected at actual's coordinates. The pitches may
  // differ, as At applies each view's own.
  if (actual.width != expected.width || actual.height != expected.height)
    return testing::AssertionFailure()
           << "frame is " << actual.width << "x" << actual.height << ", expected " << expected.width
           << "x" << expected.height << "; pictures: " << WritePictures(actual, expected, nullptr);

  std::vector<bool> differs(static_cast<std::size_t>(actual.width) *
                            static_cast<std::size_t>(std::max(actual.height, 0)));
  std::size_t count = 0;
  int firstX = -1, firstY = -1;
  for (int y = 0; y < actual.height; ++y)
    for (int x = 0; x < actual.width; ++x) {
      if (actual.At(x, y) == expected.At(x, y)) continue;
      differs[static_cast<std::size_t>(y * actual.width + x)] = true;
      // The count is tested before it goes up, so only the first difference in row-major order is
      // kept.
      if (count++ == 0) firstX = x, firstY = y;
    }
  if (count == 0) return testing::AssertionSuccess();

  std::ostringstream message;
  message << count << " of " << differs.size() << " pixels differ; the first at (" << firstX << ", "
          << firstY << "): " << Hex(actual.At(firstX, firstY)) << ", expected "
          << Hex(expected.At(firstX, firstY)) << "\n";
  // Larger frames are reported by the first difference and the picture files alone.
  if (actual.width <= kPrintedWidth && actual.height <= kPrintedHeight) {
    // Side by side, rows with a difference marked.
    std::istringstream a(Picture(actual)), e(Picture(expected));
    // Puts "expected" above its column: at width 10, 6 letters and 6 spaces make 12, the row's 10
    // characters and its gap of 2. Below width 6 the gap stays at 2.
    message << "actual" << std::string(static_cast<std::size_t>(std::max(actual.width - 4, 2)), ' ')
            << "expected\n";
    std::string left, right;
    for (int y = 0; std::getline(a, left) && std::getline(e, right); ++y) {
      // Row y owns the flags from y * width up to, but not including, (y + 1) * width.
      const bool rowDiffers =
          std::any_of(differs.begin() + y * actual.width, differs.begin() + (y + 1) * actual.width,
                      [](bool d) { return d; });
      message << left << "  " << right << (rowDiffers ? "  <" : "") << "\n";
    }
  }
  message << "pictures: " << WritePictures(actual, expected, &differs);
  return testing::AssertionFailure() << message.str();
}

testing::AssertionResult SameFrame(const Frame& actual, const Frame& expected) {
  testing::AssertionResult same = SameFrame(actual.View(), expected.View());
  if (!same) return same;
  // Only the actual frame's outside words are checked; the expected frame's are not looked at.
  const std::ptrdiff_t outside = actual.FirstTouchedOutside();
  if (outside < 0) return same;
  return testing::AssertionFailure()
         << "word " << outside << " of " << actual.Words().size()
         << " (guards and row padding included) lies outside the rectangle and was written: "
         << Hex(actual.Words()[static_cast<std::size_t>(outside)]);
}

AudioBlock ConstantAudio(int value) {
  AudioBlock block{};
  // Values from -128 to 127 arrive unchanged; others are cut to their low eight bits, so 200
  // becomes -56.
  for (auto& channel : block.waveform)
    for (auto& sample : channel) sample = static_cast<std::int8_t>(value);
  return block;
}

}  // namespace test
