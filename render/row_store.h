// Whole-row stores for the row pass, with the stores that write a row
// fastest. The processor's string moves and stores (rep movsb, rep stosd)
// store whole cache lines, and match a fill of the row where plain vector
// loops fall behind once the frame is out of the second-level cache; they
// also keep clear of the C library's own fill and copy, which one Windows C
// runtime runs several times slower than a plain SSE2 loop. Short rows,
// where the string moves' start-up would show, take SSE2 stores. Builds for
// other processors use the standard library's copy and fill.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vrem {

// Copies count words; the two runs do not overlap.
void StoreRow(std::uint32_t* to, const std::uint32_t* from, std::int32_t count);

// The source rows of a run of frame rows: `line` on the run's row lineRow
// and on every `spacing`-th row after it, `middle` on all others. Passing a
// whole run keeps the work between its rows to a few steps. Both are rows of
// the grid, which repeat every grid::kSpacing words between the edge zones,
// from word grid::kEdgeDepth to word count - grid::kEdgeDepth; the copies
// and composes with 64-byte vectors rely on it (RowCopy, RowCompose).
struct GridRows {
  const std::uint32_t* middle;
  const std::uint32_t* line;
  std::int32_t lineRow, spacing;
};
// The same source on every row.
constexpr GridRows SameRow(const std::uint32_t* row) { return {row, row, 0, 1}; }

// StoreRow into `rows` rows, pitch words apart, from their source rows.
void StoreRows(std::uint32_t* to, std::ptrdiff_t pitch, std::int32_t rows, const GridRows& from,
               std::int32_t count);

// Stores count copies of the word.
void FillRow(std::uint32_t* to, std::uint32_t word, std::int32_t count);

// The widest vector stores the processor has, found out once: the first
// frame asks the processor and keeps the answer in the row pass's record.
enum class VectorStores : std::uint8_t { kUnknown, kSse2, kAvx2, kAvx512 };
// The widest vector stores of a build with vectors, asked of the processor
// while `vectors` is kUnknown and kept there.
VectorStores KnownVectorStores(VectorStores& vectors);

// The copy that stores the rows of a frame of frameBytes fastest: 64-byte
// vector stores for a frame of up to 1600x900, else the string move of
// StoreRow; where the widest vectors are 32 bytes, 32-byte vector stores at
// every size; else the string move. Measured with the frame's own pixels:
// 64-byte stores from a row in the first-level cache store a 640x480 frame
// about 45% faster than a string move or fill, and a 1024x768 one a third
// faster; at 1600x900 the two are even, and from 1920x1080 on the string
// move is the faster (a 1920x1080 frame with music by 3 to 6%, though its
// time there has been seen to swing by up to half again from run to run,
// which the vector copy's never did). On an AMD EPYC whose widest vectors
// are 32 bytes, the string move of a row from the first-level cache took
// some 30% longer than a fill of it, a 32-byte copy 5 to 10% longer: with
// copies in place of string moves, silent frames took 18 and 19% less at
// 1920x1080 and 2560x1440 and 8% less at 3840x2160. Stores that bypass the
// caches were no faster anywhere. The copy stores `rows` rows, pitch words
// apart, each a copy of the count words of its source row.
using RowCopy = void (*)(std::uint32_t* to, std::ptrdiff_t pitch, std::int32_t rows,
                         const GridRows& from, std::int32_t count);
RowCopy RowCopyFor(std::size_t frameBytes, VectorStores& vectors);

// A run of rows of one colour in each column: in row y, column c is colour
// where y - top[c] lies in [0, span[c]]. A span is never negative; an empty
// run has its top past every row, or before every row by more than its span
// of 0; every top lies within +-0x3FFF. A run from its top and its length,
// not its two ends, is one unsigned compare a row.
struct ColumnRuns {
  const std::int16_t* top;
  const std::int16_t* span;
  std::uint32_t colour;
};
// Stores `rows` rows of count words, pitch words apart, the first of them row
// firstRow: each its grid row with the columns' runs over it. With the
// widest vectors the processor has, or SSE2, or word by word on processors
// without vectors.
using RowCompose = void (*)(std::uint32_t* to, std::ptrdiff_t pitch, std::int32_t firstRow,
                            std::int32_t rows, const GridRows& grid, const ColumnRuns& runs,
                            std::int32_t count);
RowCompose RowComposeFor(VectorStores& vectors);

// The rows that runs cover in the columns of each 64-byte line of a row,
// where the row's column 0 lies `lead` words into its line: line k holds
// columns 16k - lead to 16k - lead + 15. A line with no run has its top
// past its bottom.
struct RunLines {
  std::int16_t* top;
  std::int16_t* bottom;
  std::int32_t lead;
};
// The lines that hold count columns.
constexpr std::int32_t LinesOf(std::int32_t count, std::int32_t lead) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(count + lead + 15) / 16);
}
// Runs painted over rows already stored as their grid rows alone, so that
// those rows go as the grid's do, in blocks, and each line painted is still
// in the caches. `bound` fills `lines` for count columns of a frame of
// `rows` rows and returns the sum of the lines' heights, the rows that
// painting visits; `paint` stores the runs' colour in the `rows` rows from
// `to`, the frame's row firstRow, pitch words apart, where the runs cover
// them, and nothing else.
struct RunPaint {
  std::int32_t (*bound)(const ColumnRuns& runs, std::int32_t count, std::int32_t rows,
                        const RunLines& lines);
  void (*paint)(std::uint32_t* to, std::ptrdiff_t pitch, std::int32_t firstRow, std::int32_t rows,
                const ColumnRuns& runs, const RunLines& lines, std::int32_t count);
};
// The paint with 64-byte vectors, whose masked stores leave the words that
// no run covers untouched; with narrower ones none, both null.
RunPaint RunPaintFor(VectorStores vectors);

// Whether the same row, where a frame of frameBytes repeats it in rows that
// lie end to end, is best stored by one string move from it to the row
// after it, overlapping: the move reads back each row it has stored as the
// source of the next, and over many rows the processor stores whole lines
// without reading them in first. Measured from 2560x1440 on: 3840x2160 took
// 10 to 20% less; 1920x1080, whose rows are string moves too, took longer.
// Never with 32-byte vectors, whose processors store the rows fastest by
// vector copies (RowCopyFor).
bool RepeatsRows(std::size_t frameBytes, VectorStores vectors);
// Whether a frame of frameBytes whose rows lie end to end stores rows that
// only the grid covers fastest as blocks, copied by one string move each
// from a buffer that holds the row as many times: 1920x1080 in silence took
// some 13% less than with vector stores a row, 3840x2160 some 10% less than
// with repeated rows; 640x480 was slower in some runs. Never with 32-byte
// vectors (RowCopyFor): there, on an AMD EPYC, the blocks took silence 19%
// longer at 1920x1080 than repeated rows, which took longer than copies.
bool StoresRowBlocks(std::size_t frameBytes, VectorStores vectors);
// Whether a frame of frameBytes whose rows the trace reaches stores them
// fastest by the string move from composed rows kept in the first-level
// cache and changed where the runs start and end, rather than composing
// every word with `vectors`. The string move stores whole lines without
// reading them in first, and the changes cost a few words a row, where a
// compose costs instructions for every word:
// - With 64-byte vectors, from 2560x1440 on: there a frame may no longer
//   stay in the last-level cache (32 MiB here, shared with all else), and
//   noise took 13 to 63% less, up to 60% less under Wine, and music-like
//   audio up to 16% less; 3840x2160 with noise a quarter less. At 1920x1080
//   and 1920x1200 music-like audio took 8 to 12% more, and at 2560x1080 the
//   two were even.
// - With 32-byte vectors, from 1920x1080 on: noise took 17 to 26% less and
//   music-like audio 2 to 4% less; at 1600x900 music-like audio took 8 to
//   11% more. On an AMD EPYC whose widest vectors are 32 bytes, where the
//   grid's rows go by vector copies (RowCopyFor), the composed rows too by
//   32-byte copies took 640x480 music-like audio 15% longer than composed;
//   from 1920x1080 on, by 32-byte copies rather than string moves, noise
//   took 2 to 6% less, but the copies of grid rows read their repeating
//   vectors over and over (kAlikeCopyWords), and the DLL has no room for a
//   second copy.
// - With 16-byte vectors or none, everywhere: noise took 42 to 67% less,
//   music-like audio 4 to 33% less. In WebAssembly, whose string move is
//   its bulk copy, the same: in V8 noise took 33 to 62% less and music-like
//   audio 13 to 29% less from 640x480 to 3840x2160.
// Composing each row into the cache before its string move was slower than
// either, and stores that bypass the caches slower still. Where the runs
// cover few of the rows they reach, a RunPaint, where there is one, does
// better than either.
bool StoresTraceRowsByStringMove(std::size_t frameBytes, VectorStores vectors);
// Repeats the `count` words at `row` in the `times` rows after it.
void RepeatRow(std::uint32_t* row, std::int32_t count, std::int32_t times);

}  // namespace vrem
