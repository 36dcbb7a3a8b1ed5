// The row pass. Nearly every row of a frame is one of two grid rows with the
// trace's runs on it, so both are kept composed in small buffers that stay in
// the first-level cache and are stored whole into each frame row. The trace
// changes those buffers only where a run of its brush starts, moves or ends:
// a few thousand times a frame, however many rows the segments cross.
//
// The brush is plus-shaped: the five strokes of a segment are its own line
// moved one pixel left, right, up and down (moving a 16.16 start by a whole
// pixel moves every point by exactly that pixel), so on each row a segment
// covers one run of columns. A steep segment (|dy| > |dx|) has one point per
// row, each within one column of the next, so its run is the point's column
// widened by one, and on the rows just above and below it the nearest point's
// column alone; it moves only where the points' column changes, and steep
// segments in a row that go the same way share one run. Any other segment
// spans at most |dx| + 3 rows and is laid out run by run beforehand.
//
// In large frames whose rows lie end to end, the rows between two horizontal
// lines that no event changes and no run lies on are stored at once.
#include "render/rows.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstdlib>

#include "render/render.h"

namespace vrem {

namespace {

constexpr std::int32_t kFixedOne = 65536;
constexpr std::size_t kLineWords = RowPass::kLineWords;
constexpr std::int16_t kNoSegment = -1;
constexpr std::int32_t kNoRowRun = RowPass::kNoRowRun;
using SteepSegment = RowPass::SteepSegment;
using RowRun = RowPass::RowRun;
constexpr auto kMiddleGrid = static_cast<std::size_t>(GridRow::kMiddle);
constexpr auto kLineGrid = static_cast<std::size_t>(GridRow::kInnerLine);

// Rows of a shallow segment's points: |dy| + 1, at most |dx| + 1, and its
// |dx| is at most the width over 512, rounded up.
constexpr std::int32_t kShallowPointRows = kComposedSide / kSamplesPerChannel + 1;

// The helpers of the event loop below are inlined into it: a call would cost
// as much as the work of a move.

[[gnu::always_inline]] inline void Schedule(RowPass& pass, std::size_t k, std::int32_t row,
                                            std::int32_t height) {
  if (row >= height) return;  // the frame ends first
  const auto bucket = static_cast<std::size_t>(row + 1);
  pass.nextEvent[k] = pass.firstEvent[bucket];
  pass.firstEvent[bucket] = static_cast<std::int16_t>(k);
}

// ---- Steep segments: a run that moves at events -------------------------

[[gnu::always_inline]] inline std::int32_t PointColumn(const SteepSegment& s, std::int32_t row) {
  return (s.start + (row - s.top) * s.step) >> 16;
}

// The next row, after a row with a point, whose point lies in another column,
// or the row after the last point: found by one division, not by stepping.
// The fraction of a position, flipped where the points go right, is one
// less than the distance to the next column, either way the points go.
[[gnu::always_inline]] inline std::int32_t NextColumnChange(const SteepSegment& s,
                                                            std::int32_t row) {
  const auto fraction =
      static_cast<std::uint32_t>(s.start + (row - s.top) * s.step) & (kFixedOne - 1);
  const auto rows = static_cast<std::int32_t>(((fraction ^ s.flip) + s.speed) / s.speed);
  return std::min(row + rows, s.top + s.rows);
}

[[gnu::always_inline]] inline std::size_t ComposedIndex(const RowPass& pass, std::int32_t column) {
  return pass.columnZero + static_cast<std::size_t>(column);  // column is -1 or more
}

// A run's column is kept as its index in the composed rows, used as an
// unsigned 32-bit number: on 64-bit x86 that needs no widening.

// A run leaves the column at `at`: the column is the grid's again unless
// another run still covers it. Which it is follows the audio, so it is
// chosen by a mask: a branch on it would be mispredicted every few events.
[[gnu::always_inline]] inline void Leave(RowPass& pass, std::int32_t at) {
  const auto i = static_cast<std::uint32_t>(at);
  const auto covered = -static_cast<std::uint32_t>(--pass.cover[i] != 0);
  const std::uint32_t middle = pass.grid[kMiddleGrid][i], line = pass.grid[kLineGrid][i];
  pass.middle[i] = middle ^ ((middle ^ kTraceColour) & covered);
  pass.line[i] = line ^ ((line ^ kTraceColour) & covered);
}

// A run joins the column at `at`, which is then the trace's.
[[gnu::always_inline]] inline void Join(RowPass& pass, std::int32_t at) {
  const auto i = static_cast<std::uint32_t>(at);
  ++pass.cover[i];
  pass.middle[i] = kTraceColour;
  pass.line[i] = kTraceColour;
}

// A steep segment's run through its events, top to bottom: one pixel on the
// row above its points, three on each row with a point, moving one column
// where the points do, one pixel on the row below, then nothing. Only the
// columns that the run joins or leaves change.
[[gnu::always_inline]] inline void StepSteepSegment(RowPass& pass, std::size_t k, std::int32_t row,
                                                    std::int32_t height) {
  SteepSegment& s = pass.steep[k];
  const std::int32_t end = s.top + s.rows;
  std::int32_t next;
  if (row < s.top) {  // the row above
    ++pass.steepRuns;
    s.at = static_cast<std::int32_t>(ComposedIndex(pass, PointColumn(s, s.top)));
    Join(pass, s.at);
    next = s.top;
  } else if (row == s.top) {  // the first point
    Join(pass, s.at - 1);
    Join(pass, s.at + 1);
    next = NextColumnChange(s, row);
  } else if (row < end) {  // the points moved by a column
    Leave(pass, s.at - s.shift);
    s.at += s.shift;
    Join(pass, s.at + s.shift);
    next = NextColumnChange(s, row);
  } else if (row == end && s.below != kNoSegment) {  // the chain goes on, a column further
    SteepSegment& t = pass.steep[static_cast<std::size_t>(s.below)];
    Leave(pass, s.at - s.shift);
    t.at = s.at + s.shift;
    Join(pass, t.at + s.shift);
    Schedule(pass, static_cast<std::size_t>(s.below), NextColumnChange(t, row), height);
    return;
  } else if (row == end) {  // the row below
    Leave(pass, s.at - 1);
    Leave(pass, s.at + 1);
    next = end + 1;
  } else {
    Leave(pass, s.at);
    --pass.steepRuns;
    return;
  }
  Schedule(pass, k, next, height);
}

void LayOutSteep(RowPass& pass, std::size_t k, std::int32_t x0, std::int32_t y0, std::int32_t x1,
                 std::int32_t y1) {
  const std::int32_t n = std::abs(y1 - y0);
  const std::int32_t stepX = (x1 - x0) * kFixedOne / n;
  SteepSegment& s = pass.steep[k];
  s.rows = n;
  s.below = kNoSegment;
  s.speed = static_cast<std::uint32_t>(stepX);
  // In the order of rows: a segment drawn upward is walked from its end.
  if (y1 > y0) {
    s.top = y0;
    s.start = x0 * kFixedOne;
    s.step = stepX;
    s.flip = kFixedOne - 1;
    s.shift = 1;
  } else {
    s.top = y0 - (n - 1);
    s.start = x0 * kFixedOne + (n - 1) * stepX;
    s.step = -stepX;
    s.flip = 0;
    s.shift = -1;
  }
}

// Steep segments in a row that all go down, or all up, make one chain: its
// points lie one to a row, so one run goes through them all, with events
// only where the points' column changes. Where one segment ends and the
// next begins, the run moves one column on: the last point before a
// segment's end lies one column short of it. The chain's events start from
// its top segment, the first of the chain going down, the last going up.
struct SteepChain {
  std::int32_t direction;  // +1 down, -1 up, 0 none under way
  std::size_t top;
};

void EndChain(RowPass& pass, SteepChain& chain, std::int32_t height) {
  if (chain.direction != 0) Schedule(pass, chain.top, pass.steep[chain.top].top - 1, height);
  chain.direction = 0;
}

void AddToChain(RowPass& pass, SteepChain& chain, std::size_t k, std::int32_t direction,
                std::int32_t height) {
  if (chain.direction != direction) {
    EndChain(pass, chain, height);
    chain = {direction, k};
  } else if (direction > 0) {
    pass.steep[k - 1].below = static_cast<std::int16_t>(k);
  } else {
    pass.steep[k].below = static_cast<std::int16_t>(k - 1);
    chain.top = k;
  }
}

// ---- Shallow segments: runs laid out beforehand --------------------------

[[gnu::always_inline]] inline void AddRowRun(RowPass& pass, std::int32_t row, std::int32_t left,
                                             std::int32_t right, std::int32_t width,
                                             std::int32_t height) {
  if (row < 0 || row >= height) return;
  left = std::max(left, 0);
  right = std::min(right, width - 1);
  if (left > right) return;
  // Segments come in the order of their columns, so a run that touches its
  // row's last one extends it.
  std::int32_t& last = pass.lastRowRun[static_cast<std::size_t>(row)];
  if (last != kNoRowRun) {
    RowRun& run = pass.rowRuns[static_cast<std::size_t>(last)];
    if (left <= run.right + 1 && right >= run.left - 1) {
      run.left = static_cast<std::int16_t>(std::min<std::int32_t>(run.left, left));
      run.right = static_cast<std::int16_t>(std::max<std::int32_t>(run.right, right));
      return;
    }
  }
  pass.rowRuns[pass.rowRunsUsed] = {static_cast<std::int16_t>(left),
                                    static_cast<std::int16_t>(right), last};
  last = static_cast<std::int32_t>(pass.rowRunsUsed++);
}

// A shallow segment's points, one per column, go one row at most from one
// column to the next, so each row of points is one range of columns, and the
// rows follow each other. A point covers its own column widened by one on its
// row and its column alone on the rows above and below, so on each row of
// points the brush covers from the start of the previous row's range (or one
// before its own) to the end of the next row's (or one past its own), and on
// the row before the first and the row after the last, their points' columns.
void LayOutShallow(RowPass& pass, std::int32_t x0, std::int32_t y0, std::int32_t x1,
                   std::int32_t y1, std::int32_t width, std::int32_t height) {
  if (y0 == y1) {  // level, or several level segments in a row
    AddRowRun(pass, y0 - 1, x0, x1 - 1, width, height);
    AddRowRun(pass, y0, x0 - 1, x1, width, height);
    AddRowRun(pass, y0 + 1, x0, x1 - 1, width, height);
    return;
  }
  const std::int32_t n = x1 - x0;
  const std::int32_t stepY = (y1 - y0) * kFixedOne / n;
  const std::int32_t direction = y1 > y0 ? 1 : -1;
  // bound[1 + r] is the first column of the r-th row of points, framed by
  // x0 - 1 before them and x1, x1 + 1 after them.
  std::array<std::int32_t, kShallowPointRows + 3> bound;
  bound[0] = x0 - 1;
  bound[1] = x0;
  std::int32_t rows = 1;
  std::int32_t posY = y0 * kFixedOne, rowY = y0;
  for (std::int32_t x = x0 + 1; x < x1; ++x) {
    posY += stepY;
    const std::int32_t y = posY >> 16;
    bound[static_cast<std::size_t>(rows + 1)] = x;
    rows += y != rowY;
    rowY = y;
  }
  bound[static_cast<std::size_t>(rows + 1)] = x1;
  bound[static_cast<std::size_t>(rows + 2)] = x1 + 1;
  AddRowRun(pass, y0 - direction, bound[1], bound[2] - 1, width, height);
  for (std::int32_t r = 0; r < rows; ++r)
    AddRowRun(pass, y0 + r * direction, bound[static_cast<std::size_t>(r)],
              bound[static_cast<std::size_t>(r + 3)] - 1, width, height);
  AddRowRun(pass, y0 + rows * direction, bound[static_cast<std::size_t>(rows)],
            bound[static_cast<std::size_t>(rows + 1)] - 1, width, height);
}

// The last point from k on that lies on point k's row with all before it.
// Most such runs are short, so word by word first; a silent block is level
// from end to end, so then eight points a step.
std::size_t LastOfLevel(const TracePoints& points, std::size_t k) {
  const std::int16_t row = points.row[k];
  const std::size_t last = points.count - 1;
  for (int n = 0; n < 8; ++n, ++k)
    if (k == last || points.row[k + 1] != row) return k;
#if defined(__SSE2__)
  const __m128i level = _mm_set1_epi16(row);
  for (; k + 8 <= last; k += 8) {
    const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&points.row[k + 1]));
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(next, level)) != 0xFFFF) break;
  }
#endif
  while (k < last && points.row[k + 1] == row) ++k;
  return k;
}

void LayOutTrace(RowPass& pass, const TracePoints& points, std::int32_t width,
                 std::int32_t height) {
  std::fill_n(pass.firstEvent.begin(), height + 1, kNoSegment);
  std::fill_n(pass.lastRowRun.begin(), height, kNoRowRun);
  pass.rowRunsUsed = 0;
  SteepChain chain{0, 0};
  for (std::size_t k = 0; k + 1 < points.count; ++k) {
    const std::int32_t x0 = points.column[k], y0 = points.row[k], y1 = points.row[k + 1];
    const std::int32_t x1 = points.column[k + 1];
    if (std::abs(y1 - y0) > x1 - x0) {
      LayOutSteep(pass, k, x0, y0, x1, y1);
      AddToChain(pass, chain, k, y1 > y0 ? 1 : -1, height);
      continue;
    }
    EndChain(pass, chain, height);
    if (y1 == y0) {  // level segments in a row are laid out as one
      k = LastOfLevel(points, k + 1) - 1;
      LayOutShallow(pass, x0, y0, points.column[k + 1], y0, width, height);
    } else {
      LayOutShallow(pass, x0, y0, x1, y1, width, height);
    }
  }
  EndChain(pass, chain, height);
}

[[gnu::always_inline]] inline void TakeEvents(RowPass& pass, std::int32_t row,
                                              std::int32_t height) {
  std::int16_t k = pass.firstEvent[static_cast<std::size_t>(row + 1)];
  while (k != kNoSegment) {
    const auto segment = static_cast<std::size_t>(k);
    k = pass.nextEvent[segment];
    StepSteepSegment(pass, segment, row, height);
  }
}

std::uint32_t* GridRowPattern(RowPass& pass, GridRow kind) {
  return &pass.grid[static_cast<std::size_t>(kind)][pass.columnZero];
}

// Most runs are a few pixels long, and their lengths follow the audio, so a
// branch on the length would often be mispredicted: a run of up to eight
// pixels takes four stores from each end inwards, none past its other end,
// so a shorter run has some of its pixels stored twice.
void PaintRowRuns(const RowPass& pass, std::uint32_t* row, std::int32_t y) {
  for (std::int32_t i = pass.lastRowRun[static_cast<std::size_t>(y)]; i != kNoRowRun;) {
    const RowRun& run = pass.rowRuns[static_cast<std::size_t>(i)];
    const std::int32_t last = run.right - run.left;  // the last pixel's offset
    std::uint32_t* left = row + run.left;
    std::uint32_t* right = row + run.right;
    if (last < 8) {
      for (std::int32_t j = 0; j < 4; ++j) {
        const std::int32_t inward = std::min(j, last);
        left[inward] = kTraceColour;
        right[-inward] = kTraceColour;
      }
    } else {
      FillRow(left, kTraceColour, last + 1);
    }
    i = run.next;
  }
}

// The steep runs on a row of a rarer kind, composed in the frame itself: the
// cover counts, sixteen columns at a time (the counts packed to bytes, which
// keeps them nonzero), skipping those that none covers. Out of line: see
// StoreFrameRows.
[[gnu::noinline]] void PaintSteepRuns(const RowPass& pass, std::uint32_t* row, std::int32_t width) {
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  for (std::int32_t c = 0; c < width; c += 16) {
    const auto* counts = reinterpret_cast<const __m128i*>(&pass.cover[ComposedIndex(pass, c)]);
    const __m128i bytes = _mm_packs_epi16(_mm_loadu_si128(counts), _mm_loadu_si128(counts + 1));
    auto covered = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, zero))) ^ 0xFFFFu;
    for (; covered != 0; covered &= covered - 1) {
      const std::int32_t x = c + __builtin_ctz(covered);
      if (x < width) row[x] = kTraceColour;
    }
  }
#else
  for (std::int32_t x = 0; x < width; ++x)
    if (pass.cover[ComposedIndex(pass, x)] != 0) row[x] = kTraceColour;
#endif
}

// The composed rows at the top of a frame: the grid's, painted again where
// the frame's width, its place within cache lines or the grid's columns
// changed. Out of line, as PaintSteepRuns is: see StoreFrameRows.
[[gnu::noinline]] void ResetComposedRows(RowPass& pass, const std::uint32_t* rowZero,
                                         std::int32_t width, GridOrigin origin) {
  const auto wordInLine = reinterpret_cast<std::uintptr_t>(rowZero) / sizeof *rowZero % kLineWords;
  pass.columnZero = wordInLine == 0 ? kLineWords : wordInLine;
  const std::size_t guard = pass.columnZero - 1;  // the brush's reach beyond either side
  const auto words = static_cast<std::size_t>(width) + 2;
  if (const RowPass::GridRows rows{width, origin.column, pass.columnZero};
      rows != pass.gridRowsFor) {
    for (const GridRow kind : {GridRow::kMiddle, GridRow::kInnerLine}) {
      auto& grid = pass.grid[static_cast<std::size_t>(kind)];
      PaintGridRowOfKind(&grid[pass.columnZero], width, origin, kind);
      grid[guard] = grid[guard + words - 1] = 0;
    }
    pass.gridRowsPainted = 1u << static_cast<unsigned>(GridRow::kMiddle) |
                           1u << static_cast<unsigned>(GridRow::kInnerLine);
    pass.repeatedGridFilled = false;
    pass.gridRowsFor = rows;
  }
  const auto count = static_cast<std::int32_t>(words);
  StoreRow(&pass.middle[guard], &GridRowPattern(pass, GridRow::kMiddle)[-1], count);
  StoreRow(&pass.line[guard], &GridRowPattern(pass, GridRow::kInnerLine)[-1], count);
  std::fill_n(pass.cover.begin() + guard, words, std::uint16_t{0});
  pass.steepRuns = 0;
}

// A row within kEdgeDepth of the top or bottom: its kind's grid row, painted
// the first time it is needed, then the steep runs over it.
void StoreEdgeRow(RowPass& pass, RowCopy copyRow, std::uint32_t* row, std::int32_t width,
                  GridOrigin origin, GridRow kind) {
  const unsigned bit = 1u << static_cast<unsigned>(kind);
  if ((pass.gridRowsPainted & bit) == 0) {
    PaintGridRowOfKind(GridRowPattern(pass, kind), width, origin, kind);
    pass.gridRowsPainted = static_cast<std::uint8_t>(pass.gridRowsPainted | bit);
  }
  copyRow(row, GridRowPattern(pass, kind), width);
  if (pass.steepRuns != 0) PaintSteepRuns(pass, row, width);
}

// The first row after y, before `end`, that an event changes or a run lies on.
std::int32_t SameRowsEnd(const RowPass& pass, std::int32_t y, std::int32_t end) {
  std::int32_t same = y + 1;
  while (same < end && pass.firstEvent[static_cast<std::size_t>(same + 1)] == kNoSegment &&
         pass.lastRowRun[static_cast<std::size_t>(same)] == kNoRowRun)
    ++same;
  return same;
}

// The middle grid row repeated, laid out in its buffer as the frame's rows
// lie in memory.
const std::uint32_t* RepeatedGrid(RowPass& pass, std::int32_t width) {
  std::uint32_t* rows = &pass.repeatedGrid[pass.columnZero];
  if (!pass.repeatedGridFilled) {
    for (std::int32_t r = 0; r < RowPass::kRepeatedRows; ++r)
      StoreRow(rows + r * width, GridRowPattern(pass, GridRow::kMiddle), width);
    pass.repeatedGridFilled = true;
  }
  return rows;
}

// The rows of the frame, top to bottom, once the trace is laid out. Kept
// apart from the layout, as ResetComposedRows and PaintSteepRuns are kept
// out of it, so that no vector work lies in its own frame: on 32-bit x86,
// where a host's stack is only 4-byte aligned, such work makes a function
// realign its stack and give up a register to the frame pointer, which the
// event loop then reloads its record's address from.
[[gnu::noinline]] void StoreFrameRows(RowPass& pass, FrameTarget target, GridOrigin origin) {
  const std::int32_t width = target.width, height = target.height;
  ResetComposedRows(pass, FrameRow(target, 0), width, origin);
  const std::size_t frameBytes =
      static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * sizeof(std::uint32_t);
  const RowCopy copyRow = RowCopyFor(frameBytes, pass.vectorStores);

  // Rows that lie end to end can be stored many at a time.
  const bool endToEnd = target.pitch == width;
  const bool repeatRows = endToEnd && RepeatsRows(frameBytes);
  const bool rowBlocks =
      endToEnd && width % static_cast<std::int32_t>(kLineWords) == 0 && StoresRowBlocks(frameBytes);

  TakeEvents(pass, -1, height);  // runs that start on the row above the frame
  std::int32_t nextLineRow = origin.row < 0 ? origin.row + grid::kSpacing : 0;
  for (std::int32_t y = 0; y < height; ++y) {
    TakeEvents(pass, y, height);
    std::uint32_t* row = FrameRow(target, y);
    const bool lineRow = y == nextLineRow;
    if (lineRow) nextLineRow += grid::kSpacing;
    if (y < grid::kEdgeDepth || y >= height - grid::kEdgeDepth) {
      StoreEdgeRow(pass, copyRow, row, width, origin, GridRowOf(height, lineRow, y));
    } else if (lineRow) {
      copyRow(row, &pass.line[pass.columnZero], width);
    } else if (const bool gridOnly = rowBlocks && pass.steepRuns == 0; gridOnly || repeatRows) {
      // The rows after this one, up to the next horizontal line or the
      // bottom edge, are the same row again while no event changes the
      // composed row and no run lies on them: stored as one block with the
      // grid alone on it, else repeated from this one.
      const std::int32_t same =
          SameRowsEnd(pass, y, std::min(nextLineRow, height - grid::kEdgeDepth));
      if (gridOnly) {
        StoreRow(row, RepeatedGrid(pass, width), (same - y) * width);
      } else {
        copyRow(row, &pass.middle[pass.columnZero], width);
        RepeatRow(row, width, same - (y + 1));
      }
      PaintRowRuns(pass, row, y);
      y = same - 1;
      continue;
    } else {
      copyRow(row, &pass.middle[pass.columnZero], width);
    }
    PaintRowRuns(pass, row, y);
  }
}

}  // namespace

void DrawFrameRows(RowPass& pass, FrameTarget target, GridOrigin origin, const MonoMix& mono) {
  TracePoints points;
  PlaceTracePoints(mono, target.width, target.height, points);
  LayOutTrace(pass, points, target.width, target.height);
  StoreFrameRows(pass, target, origin);
}

}  // namespace vrem
