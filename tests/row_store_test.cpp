// The row pass's whole-row stores: each copy, compose and fill stores exactly
// its words, whatever the length and wherever the row starts within a line.
#include "render/row_store.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "render/rows.h"

namespace {

using vrem::VectorStores;

constexpr std::uint32_t kGuard = 0xDEADBEEF;
constexpr std::int32_t kLineWords = 16;
constexpr std::size_t kWords = 2048;

// Every length up to past the string move's threshold and a few vectors, then
// lengths around and past the one from which 64-byte stores take a grid row
// from registers, and the one from which 32-byte copies read a grid row's
// first kSpacing vectors over and over, each ending at another place in the
// last steps.
std::vector<std::int32_t> Lengths() {
  std::vector<std::int32_t> lengths;
  for (std::int32_t count = 0; count <= 150; ++count) lengths.push_back(count);
  for (std::int32_t count = 300; count <= 430; count += 13) lengths.push_back(count);
  for (std::int32_t count = 1919; count <= 2010; count += 7) lengths.push_back(count);
  return lengths;
}

// Pitches of rows alike within lines, alike only within 32 bytes, and not
// alike, for rows of count words that start up to a line in.
std::vector<std::int32_t> PitchesFor(std::int32_t count) {
  const std::int32_t lines = (count + 2 * kLineWords - 1) / kLineWords;
  return {lines * kLineWords, lines * kLineWords + 8, lines * kLineWords + 3};
}

// A row of count words from `from` on, as a grid row is: between its edge
// zones every word is the one kSpacing before it, and the words of the edge
// zones, and those around the row, differ from any other.
std::vector<std::uint32_t> GridLikeRow(std::size_t from, std::int32_t count, std::uint32_t salt) {
  std::vector<std::uint32_t> words(kWords);
  for (std::size_t i = 0; i < kWords; ++i) {
    const auto c = static_cast<std::int32_t>(i) - static_cast<std::int32_t>(from);
    const bool inner = c >= vrem::grid::kEdgeDepth && c < count - vrem::grid::kEdgeDepth;
    const auto key = inner ? c % vrem::grid::kSpacing : 100 + static_cast<std::int32_t>(i);
    words[i] = (0x9E3779B9u * static_cast<std::uint32_t>(key + 1)) ^ salt;
  }
  return words;
}

// The row's words at [at, at + count) are expected's, every other word is
// still the guard.
void ExpectRow(const std::vector<std::uint32_t>& words, std::int32_t at, std::int32_t count,
               const std::uint32_t* expected) {
  for (std::int32_t i = 0; i < static_cast<std::int32_t>(words.size()); ++i) {
    const bool inRow = i >= at && i < at + count;
    ASSERT_EQ(words[static_cast<std::size_t>(i)], inRow ? expected[i - at] : kGuard)
        << "word " << i << " of a row of " << count << " at " << at;
  }
}

TEST(RowStores, EveryCopyStoresExactlyItsWords) {
  VectorStores widest = VectorStores::kUnknown;
  vrem::RowCopyFor(1, widest);  // asks the processor
  for (VectorStores kind : {VectorStores::kSse2, VectorStores::kAvx2, VectorStores::kAvx512}) {
    if (kind > widest) continue;
    const vrem::RowCopy copy = vrem::RowCopyFor(1, kind);
    for (const vrem::RowCopy each : {copy, &vrem::StoreRows})
      for (const std::int32_t count : Lengths())
        for (std::int32_t to = 0; to < kLineWords; ++to)
          for (std::size_t from = 0; from < kLineWords; from += 5) {
            SCOPED_TRACE(testing::Message()
                         << "kind " << static_cast<int>(kind) << ", source at " << from);
            std::vector<std::uint32_t> words(kWords, kGuard);
            const std::vector<std::uint32_t> source = GridLikeRow(from, count, 0);
            const std::uint32_t* row = &source[from];
            each(&words[static_cast<std::size_t>(to)], 0, 1, vrem::SameRow(row), count);
            ExpectRow(words, to, count, row);
            if (HasFatalFailure()) return;
          }
  }
}

// Runs of every kind against rows 0 to 15 and the last rows of the tallest
// frame: empty ones (top past every row, or before every row), runs of one
// row, runs that end or start on the row, runs that hold it, tops before and
// after the row by up to 15 rows, and runs over every row of the tallest
// frame; over two grid rows, the line row on rows 1 and 7 of each eight, so
// that rows are taken in twos and one by one; rows alike within lines, alike
// only within 32 bytes, and not alike.
TEST(RowStores, EveryComposeStoresTheGridRowsWithTheColumnsRunsOverThem) {
  constexpr std::uint32_t kColour = 0x60D7D0;
  constexpr std::int32_t kRows = 8;
  constexpr std::int32_t kLastRows = vrem::kComposedSide - kRows;
  std::vector<std::int16_t> top(kWords), span(kWords);
  std::uint32_t seed = 1;
  for (std::size_t i = 0; i < kWords; ++i) {
    seed = seed * 1664525u + 1013904223u;
    const std::int32_t near = (seed >> 14) % 2 ? 0 : kLastRows;
    top[i] = static_cast<std::int16_t>(near + static_cast<int>(seed >> 27) -
                                       11);                   // near - 11 to near + 20
    span[i] = static_cast<std::int16_t>((seed >> 20) % 12);   // 0 to 11
    if ((seed >> 16) % 8 == 0) top[i] = 0x3FFE, span[i] = 0;  // empty
    if ((seed >> 16) % 8 == 1) top[i] = -1, span[i] = vrem::kComposedSide + 1;  // all rows
    // Empty, turned upside down in a frame 16 rows high: before every row.
    if ((seed >> 16) % 8 == 2) top[i] = 15 - 0x3FFE, span[i] = 0;
  }
  VectorStores widest = VectorStores::kUnknown;
  vrem::RowComposeFor(widest);
  for (VectorStores kind : {VectorStores::kSse2, VectorStores::kAvx2, VectorStores::kAvx512}) {
    if (kind > widest) continue;
    const vrem::RowCompose compose = vrem::RowComposeFor(kind);
    for (const std::int32_t count : Lengths())
      for (const std::int32_t pitch : PitchesFor(count)) {
        const auto from = static_cast<std::size_t>(count % kLineWords);
        const std::vector<std::uint32_t> middle = GridLikeRow(from, count, 0),
                                         line = GridLikeRow(from, count, ~0u);
        for (std::int32_t to = 0; to < kLineWords; ++to)
          for (const std::int32_t firstRow : {0, kRows, kLastRows}) {
            SCOPED_TRACE(testing::Message() << "kind " << static_cast<int>(kind) << ", pitch "
                                            << pitch << ", rows from " << firstRow);
            const vrem::ColumnRuns runs{&top[from], &span[from], kColour};
            const vrem::GridRows grid{&middle[from], &line[from], 1, 6};
            std::vector<std::uint32_t> words(static_cast<std::size_t>(kRows * pitch), kGuard);
            compose(&words[static_cast<std::size_t>(to)], pitch, firstRow, kRows, grid, runs,
                    count);
            for (std::int32_t r = 0; r < kRows; ++r) {
              const std::uint32_t* source = r % 6 == 1 ? grid.line : grid.middle;
              std::vector<std::uint32_t> expected(source, source + count);
              for (std::int32_t c = 0; c < count; ++c)
                if (runs.top[c] <= firstRow + r && firstRow + r <= runs.top[c] + runs.span[c])
                  expected[static_cast<std::size_t>(c)] = kColour;
              const auto row = words.begin() + r * pitch;
              ExpectRow({row, row + pitch}, to, count, expected.data());
              if (HasFatalFailure()) return;
            }
          }
      }
  }
}

TEST(RowStores, FillStoresExactlyItsWords) {
  const std::vector<std::uint32_t> grey(kWords, 0x303030);
  for (const std::int32_t count : Lengths())
    for (std::int32_t at = 0; at < kLineWords; ++at) {
      std::vector<std::uint32_t> words(kWords, kGuard);
      vrem::FillRow(&words[static_cast<std::size_t>(at)], 0x303030, count);
      ExpectRow(words, at, count, grey.data());
      if (HasFatalFailure()) return;
    }
}

}  // namespace
