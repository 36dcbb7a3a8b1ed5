// Whole-row stores for the row pass, with the stores that write a row
// fastest. The processor's string moves and stores (rep movsb, rep stosd)
// store whole cache lines, and match a fill of the row where vector loops
// that copy it fall far behind once the frame is out of the second-level
// cache; they also keep clear of the C library's own fill and copy, which one
// Windows C runtime runs several times slower than a plain SSE2 loop. Short
// rows, where the string moves' start-up would show, take SSE2 stores.
#pragma once

#include <cstdint>

namespace vrem {

// Copies count words; the two runs do not overlap.
void StoreRow(std::uint32_t* to, const std::uint32_t* from, std::int32_t count);

// Stores count copies of the word.
void FillRow(std::uint32_t* to, std::uint32_t word, std::int32_t count);

}  // namespace vrem
