// The single pass that draws all but the smallest and the largest frames:
// clear, grid and trace composed row by row, each row stored once with the
// fastest stores at hand, with the pixels the literal order of drawing would
// give. Internal to the render pass.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "plugin/module.h"
#include "render/frame_target.h"
#include "render/grid_geometry.h"
#include "render/row_store.h"

namespace vrem {

// The widest and highest frame the row pass composes; larger ones (beyond any
// display) are drawn line by line, as are frames whose rows overlap.
inline constexpr std::int32_t kComposedSide = 8192;

// The trace's accepted samples: one per column up to 512 columns, every
// sample beyond, in the order of their columns. Sixteen bits suffice for any
// frame side, and keep the record on the stack well under one 4 KiB page, so
// that no stack probe is needed.
struct TracePoints {
  std::size_t count;
  std::array<std::int16_t, kSamplesPerChannel> column, row;
};
using MonoMix = std::array<std::int16_t, kSamplesPerChannel>;
void PlaceTracePoints(const MonoMix& mono, std::int32_t width, std::int32_t height,
                      TracePoints& points);

// Where no two segments of a grid line overlap (width and height at least
// grid::kSeparateSegmentsLength), every pixel's colour is known before
// drawing: a horizontal line's on its rows, else a vertical line's on its
// columns, else 0; and the trace, in one colour and drawn last, covers the
// union of its strokes in any order. So each row can be composed whole.
struct GridOrigin {
  std::int32_t column, row;  // the first lines at or before column and row 0
};
GridOrigin GridOriginFor(std::int32_t width, std::int32_t height, std::int32_t offsetX,
                         std::int32_t offsetY);

// The grid's rows come in seven kinds, each the same pattern on every row of
// its kind in a frame. The first two make up nearly every frame; the others
// lie within kEdgeDepth rows of the top and bottom edges.
enum class GridRow : std::uint8_t {
  kMiddle,     // vertical lines only, in their middle segments
  kInnerLine,  // a horizontal line of the inner zone
  kTopEnd,     // vertical lines only, in their top end segments
  kShoulder,   // vertical lines only, in their shoulders
  kBottomEnd,  // vertical lines only, in their bottom end segments
  kEdgeLine,   // a horizontal line of the edge zone
  kOuterLine,  // a horizontal line of the outer zone
};
inline constexpr std::size_t kGridRowKinds = 7;
// Row y's kind, where lineRow tells whether a horizontal line lies on it.
GridRow GridRowOf(std::int32_t height, bool lineRow, std::int32_t y);
// Stores the grid's colours in all `width` words of a row of the kind.
void PaintGridRowOfKind(std::uint32_t* row, std::int32_t width, GridOrigin origin, GridRow kind);
// A row of the kind painted where the grid's first column was fromColumn,
// painted for origin's instead: a few words where its vertical lines were
// and are, rather than every word.
void MoveGridColumns(std::uint32_t* row, std::int32_t width, std::int32_t fromColumn,
                     GridOrigin origin, GridRow kind);

// The row pass's record: the grid's rows and the trace's columns. At some
// 900 KB it is far larger than a stack frame may be without a probe, so it
// is a static beside the module state.
struct RowPass {
  // A string move runs at full speed only where source and destination lie
  // alike within their cache lines, so column 0 of every row and column
  // record is placed as the frame's row 0 is, 1 to 16 words in: the column
  // before the frame's first has a place too.
  static constexpr std::size_t kLineWords = 64 / sizeof(std::uint32_t);
  static constexpr std::size_t kRowWords = kLineWords + kComposedSide + kLineWords;

  // The grid's row of each kind, painted when a frame first needs it; column
  // c at index columnZero + c. The grid's rows stay painted from frame to
  // frame while the frame's width and its place within cache lines stay the
  // same; where only the grid's columns move, as in most frames while it
  // drifts, their vertical lines are moved (MoveGridColumns).
  alignas(64) std::array<std::array<std::uint32_t, kRowWords>, kGridRowKinds> grid;
  std::size_t columnZero;  // the index of column 0 in the rows and the columns' records
  struct PaintedFor {
    std::int32_t width, firstColumn;
    std::size_t columnZero;
    bool operator==(const PaintedFor&) const = default;
  } gridRowsFor;                 // what the grid's rows were painted for
  std::uint8_t gridRowsPainted;  // a bit for each kind of grid row

  // Each column's rows of the trace's points, from the column before the
  // frame's first to the one after its last: the top row, and the bottom
  // row negated, so that widening a run and joining it with its
  // neighbours' takes one minimum of both. Empty where top > bottom.
  struct PointRows {
    std::int16_t top, negatedBottom;
  };
  alignas(64) std::array<PointRows, kRowWords> pointRows;
  // The rows the brush covers in the frame's columns: from the top, span
  // rows more (ColumnRuns).
  alignas(64) std::array<std::int16_t, kRowWords> coverTop, coverSpan;
  // The last step of a segment two columns wide and n rows high, n > 1,
  // that lies in its first column, for n up to lastStepRows: one division
  // for each height, where the segments of a frame would take two each.
  std::array<std::int16_t, kComposedSide + 1> lastStepInFirstColumn;
  std::int32_t lastStepRows;
  std::int32_t traceTop, traceBottom;  // the first and last rows it covers in any column
  // Where the trace is level from end to end, as in silence, its runs are
  // not laid out: rows traceTop and traceBottom hold it in columns 0 to
  // levelColumns - 1, the row between them in one column more. 0 where the
  // runs hold the trace.
  std::int32_t levelColumns;

  VectorStores vectorStores;  // kUnknown until the first frame

  // The middle grid row, kSpacing - 1 times end to end from column zero on:
  // the most rows that lie between two horizontal lines. Filled when a
  // frame first needs it, and kept like the grid's rows.
  static constexpr std::int32_t kRepeatedRows = grid::kSpacing - 1;
  alignas(64) std::array<std::uint32_t, kLineWords + kRepeatedRows * kComposedSide> repeatedGrid;
  bool repeatedGridFilled;

  // In frames whose trace rows are stored by string moves, the two inner
  // grid rows with the trace's runs of the current row over them, and the
  // columns whose run starts or ends on each row, linked through nextJoin
  // and nextLeave. Kept after the repeated grid row: placed before it, they
  // made a silent 3840x2160 frame take 60% longer, wherever the frame lay
  // within its page; the cause was not found.
  alignas(64) std::array<std::uint32_t, kRowWords> composedMiddle, composedLine;
  std::array<std::int16_t, kComposedSide + 1> firstJoin, firstLeave;
  std::array<std::int16_t, kRowWords> nextJoin, nextLeave;
  // In frames whose trace is painted over its grid rows, each line's
  // first and last rows of the runs (RunLines).
  std::array<std::int16_t, kRowWords / kLineWords + 1> lineTop, lineBottom;
};

// Clear, grid and trace of the mixed samples, every row once.
void DrawFrameRows(RowPass& pass, FrameTarget target, GridOrigin origin, const MonoMix& mono);

}  // namespace vrem
