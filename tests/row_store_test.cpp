// The row pass's whole-row stores: each copy and fill stores exactly its
// words, whatever the length and wherever the row starts within a line.
#include "render/row_store.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using vrem::VectorStores;

constexpr std::uint32_t kGuard = 0xDEADBEEF;
constexpr std::int32_t kLongest = 150;  // past the string move's threshold and a few vectors
constexpr std::int32_t kLineWords = 16;
constexpr std::size_t kWords = 256;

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
  std::vector<std::uint32_t> source(kWords);
  for (std::size_t i = 0; i < kWords; ++i)
    source[i] = 0x9E3779B9u * static_cast<std::uint32_t>(i + 1);
  for (VectorStores kind : {VectorStores::kSse2, VectorStores::kAvx2, VectorStores::kAvx512}) {
    if (kind > widest) continue;
    const vrem::RowCopy copy = vrem::RowCopyFor(1, kind);
    for (const vrem::RowCopy each : {copy, &vrem::StoreRow})
      for (std::int32_t count = 0; count <= kLongest; ++count)
        for (std::int32_t to = 0; to < kLineWords; ++to)
          for (std::int32_t from = 0; from < kLineWords; from += 5) {
            SCOPED_TRACE(testing::Message()
                         << "kind " << static_cast<int>(kind) << ", source at " << from);
            std::vector<std::uint32_t> words(kWords, kGuard);
            const std::uint32_t* row = &source[static_cast<std::size_t>(from)];
            each(&words[static_cast<std::size_t>(to)], row, count);
            ExpectRow(words, to, count, row);
            if (HasFatalFailure()) return;
          }
  }
}

TEST(RowStores, FillStoresExactlyItsWords) {
  const std::vector<std::uint32_t> grey(kWords, 0x303030);
  for (std::int32_t count = 0; count <= kLongest; ++count)
    for (std::int32_t at = 0; at < kLineWords; ++at) {
      std::vector<std::uint32_t> words(kWords, kGuard);
      vrem::FillRow(&words[static_cast<std::size_t>(at)], 0x303030, count);
      ExpectRow(words, at, count, grey.data());
      if (HasFatalFailure()) return;
    }
}

}  // namespace
