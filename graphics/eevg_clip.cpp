// The lowest layer of the rasteriser: segment clipping, one-pixel lines, the trace pen for glyph
// outlines and the pixel and run writers through which every dot leaves the renderer (device
// callbacks, or records of the strip file).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "eevg.h"
#include "eevg_htf.h"
#include "eevg_internal.h"
#include "emsc.h"
#include "internal.h"

namespace lower = taviron::lower;

namespace taviron::graphics {
namespace {

// Stored as the trace's last column and row before a new line, so that eevg_WrPix does not drop
// the first pixel as a repeat of the previous line's last one.
constexpr int32_t kNoPixel = -32000;

// The drawing's strip file while it is open, else null.
Eevg_HtfControl *StripOf(const Eevg_Output &output) {
  return output.stripFileInUse && output.stripFile
             ? static_cast<Eevg_HtfControl *>(output.stripFile)
             : nullptr;
}

// Puts a callee's report into the caller's slot (replacing what it held); true when there was
// one.
bool Take(Eerr_ErrorReport **err, Eerr_ErrorReport *inner) {
  // Ownership of the inner report ends here in both branches: it moves to the caller's slot, or is
  // deleted when there is no slot. A caller that goes on using its pointer must reset it first.
  if (!inner) return false;
  if (err) {
    eerr_DeleteErrorReportEx(err);
    *err = inner;
  } else {
    eerr_DeleteErrorReportEx(&inner);
  }
  return true;
}

Eevg_Color ToColor(const Eevg_DeviceColor &c) {
  return {c.index, c.red, c.green, c.blue, c.opacity};
}

// Both ends of the window are inclusive, and y is the upward coordinate, before it is turned into
// an image row.
bool Inside(const Eevg_View &view, int32_t column, int32_t y) {
  return column >= view.clipXMin && column <= view.clipXMax && y >= view.clipYMin &&
         y <= view.clipYMax;
}

// The active pixel tile of the fill pattern: four unsigned 8-bit rasters of one size.
struct Tile {
  // The bands are borrowed from the pattern stack, in the order red, green, blue, opacity. They
  // stay null until ActiveTile fills them, so At may be called only after it returned true.
  const Egda_BaseData *band[4] = {};
  int32_t rows = 0, columns = 0;
  uint8_t At(int32_t b, int32_t row, int32_t column) const {
    // Rows are pitch bytes apart, which may exceed the column count: with a pitch of 8, row 2 and
    // column 3 read byte 19. The row is widened first so that the product cannot overflow 32 bits.
    return band[b]->origin[static_cast<std::ptrdiff_t>(row) * band[b]->pitch + column];
  }
};

// Checks the layers before anything reads them. The first layer sets the tile's size and the
// others must be at least as large. After a false return the tile may be partly filled, so callers
// go by the result and not by its contents.
bool ActiveTile(const Eevg_Output &output, Tile &tile) {
  const Eevg_FillPattern *p = output.fillPattern;
  if (!p || p->usePattern != 1 || !p->patternStack || p->patternStack->count < 4) return false;
  const Egda_BaseData *red = p->patternStack->layers[0];
  if (!red || red->rows < 1 || red->columns < 1) return false;
  for (int32_t b = 0; b < 4; ++b) {
    const Egda_BaseData *layer = p->patternStack->layers[b];
    // The tile is read row by row: a layer kept column by column (a table or a matrix), or whose
    // rows are closer than its columns, holds no such rows.
    if (!layer || layer->pixelType != EGDA_TYPE_U8 || !layer->origin ||
        (layer->objectType != EGDA_RASTER && layer->objectType != EGDA_SCALAR) ||
        layer->pitch < red->columns || layer->rows < red->rows || layer->columns < red->columns)
      return false;
    tile.band[b] = layer;
  }
  tile.rows = red->rows;
  tile.columns = red->columns;
  return true;
}

// The colour of pixel (column, image row): the tile's when one is active (with the colour's
// index), else the colour itself.
Eevg_Color PixelColour(const Eevg_DeviceColor &colour, const Tile *tile, int32_t column,
                       int32_t row) {
  Eevg_Color c = ToColor(colour);
  if (tile) {
    // The tile is anchored at image position (0, 0), not at the shape, so separately written runs
    // join without a seam. With 4 columns, image column 10 takes tile column 2.
    const int32_t tr = row % tile->rows, tc = column % tile->columns;
    c.red = tile->At(0, tr, tc);
    c.green = tile->At(1, tr, tc);
    c.blue = tile->At(2, tr, tc);
    c.opacity = tile->At(3, tr, tc);
  }
  return c;
}

// One step of the integer line walk shared by the thin lines and the trace pen: calls step(x, y)
// after each move, false as soon as it refuses.
template <typename Step>
int32_t Walk(int64_t x, int64_t y, int64_t dx, int64_t dy, Step step) {
  // An error-accumulating walk: the longer axis moves by one each time and the shorter one when
  // the sum reaches the longer length. The start is not passed to step, and the walk ends exactly
  // on the end point. From (0, 0) with dx 4 and dy 2 the sum starts at 2 and the calls are (1,1),
  // (2,1), (3,2), (4,2).
  const int64_t sx = dx < 0 ? -1 : 1, sy = dy < 0 ? -1 : 1;
  const int64_t ax = std::llabs(dx), ay = std::llabs(dy);
  if (ax >= ay) {
    int64_t e = ax / 2;
    for (int64_t i = 0; i < ax; ++i) {
      e += ay;
      if (e >= ax) {
        y += sy;
        e -= ax;
      }
      x += sx;
      // The third argument says whether x is the longer axis; eevg_Thinply uses it to choose its
      // error message.
      if (!step(x, y, true)) return -1;
    }
  } else {
    int64_t e = ay / 2;
    for (int64_t i = 0; i < ay; ++i) {
      e += ax;
      if (e >= ay) {
        x += sx;
        e -= ay;
      }
      y += sy;
      if (!step(x, y, false)) return -1;
    }
  }
  return 0;
}

} // namespace

int32_t eevg_WrDevPix(const Eevg_Raster &raster, const Eevg_Color &colour, const double *position,
                      int32_t opaque, Eerr_ErrorReport **err) {
  // Position holds column, then image row. A translucent pixel goes to putPixelOpacity if the
  // device has it, and otherwise through a test that decides whether to put it at all. With no
  // suitable writer the pixel is dropped and 0 is returned.
  lower::Clear(err);
  Eevg_GrIOInfo *io = raster.output.grIOInfo;
  Eerr_ErrorReport *inner = nullptr;
  if (!opaque) {
    if (io->putPixelOpacity) {
      const int32_t done = io->putPixelOpacity(io->userData, &colour, position, &inner);
      if (Take(err, inner)) return -1;
      // A non-zero result means the device has handled the pixel. Zero without a report falls
      // through to the plain putPixel below.
      if (done) return 0;
    } else {
      const int32_t column = static_cast<int32_t>(position[0]);
      const int32_t row = static_cast<int32_t>(position[1]);
      // The device cannot blend here, so eevg_OpacityCheckPixel decides from the position and the
      // opacity whether this pixel is put or left out.
      if (io->putPixel && eevg_OpacityCheckPixel(column, row, colour.opacity, nullptr)) {
        io->putPixel(io->userData, &colour, position, &inner);
        if (Take(err, inner)) return -1;
      }
      return 0;
    }
  }
  if (io->putPixel) {
    io->putPixel(io->userData, &colour, position, &inner);
    if (Take(err, inner)) return -1;
  }
  return 0;
}

int32_t eevg_Wrdot(const Eevg_Raster &raster, int32_t column, int32_t y,
                   const Eevg_DeviceColor &colour, Eerr_ErrorReport **err) {
  static const char *reporter = "eevg_Wrdot";
  lower::Clear(err);
  if (!Inside(raster.view, column, y)) return 0;
  Eevg_GrIOInfo *io = raster.output.grIOInfo;
  int32_t status;
  // Gathering is tested before the choice of writer, since a gathered pixel must not reach the
  // device yet. The colour is not stored with it; GatheredRuns::Write supplies one for the whole
  // line.
  if (raster.fill.gather.active) {
    // A pixel of a line whose pixels are gathered (a one-pixel polyline meets itself at every
    // vertex).
    status = GatherRun(raster, column, y, 1, err);
  } else if (!StripOf(raster.output) && (io->putPixel || io->putPixelOpacity)) {
    // A strip-file drawing records its dots as runs of one, never through the device's writers.
    Tile tile;
    const bool tiled = ActiveTile(raster.output, tile);
    // y grows upwards and image rows grow downwards: with deviceYMax 99, y 0 becomes row 99 and y
    // 99 becomes row 0.
    const int32_t row = raster.view.deviceYMax - y;
    const Eevg_Color c = PixelColour(colour, tiled ? &tile : nullptr, column, row);
    const double position[2] = {static_cast<double>(column), static_cast<double>(row)};
    status = eevg_WrDevPix(raster, c, position, eevg_TestOpaque(c.opacity), err);
  } else {
    // Strip files come here, and so do devices that have only vector or span writers, for which a
    // dot is a run of length one.
    status = eevg_WrHlin(raster, column, y, 1, colour, err);
  }
  if (status != 0) lower::Report(err, reporter, 1, "Unable to write pixel");
  return status;
}

int32_t eevg_WrHlin(const Eevg_Raster &raster, int32_t column, int32_t y, int32_t count,
                    const Eevg_DeviceColor &colour, Eerr_ErrorReport **err) {
  static const char *reporter = "eevg_WrHline";
  lower::Clear(err);
  Eevg_GrIOInfo *io = raster.output.grIOInfo;
  Eevg_HtfControl *strip = StripOf(raster.output);
  // A strip-file device writes records, not callbacks: it needs no pixel writer.
  if (!strip && !io->putPixel && !io->pixelWriterFlag && !io->putSpan && !io->putVector &&
      !io->putPixelOpacity && !io->putVectorOpacity) {
    lower::Report(err, reporter, 1, "No PutVector or PutPixel Defined");
    return -1;
  }
  if (count < 1 || y < raster.view.clipYMin || y > raster.view.clipYMax) return 0;
  // The last column is computed in 64 bits so that a large column plus count cannot overflow
  // before clipping. Column 5 with count 10 covers 5..14; a window of 8..12 leaves x0 = 8 and n =
  // 5.
  int64_t first = column, last = static_cast<int64_t>(column) + count - 1;
  if (last < raster.view.clipXMin || first > raster.view.clipXMax) return 0;
  first = std::max<int64_t>(first, raster.view.clipXMin);
  last = std::min<int64_t>(last, raster.view.clipXMax);
  const int32_t x0 = static_cast<int32_t>(first);
  const int32_t n = static_cast<int32_t>(last - first + 1);
  const int32_t row = raster.view.deviceYMax - y;

  // The common run first: an opaque plain colour to a device vector writer.
  if (!strip && io->putVector && !io->putVectorOpacity && colour.opacity > 254 &&
      !(raster.output.fillPattern && raster.output.fillPattern->usePattern == 1)) {
    const Eevg_Color c = ToColor(colour);
    const double start[2] = {static_cast<double>(x0), static_cast<double>(row)};
    // The end is the last pixel of the run, not one past it, so a run of one has equal start and
    // end.
    const double end[2] = {static_cast<double>(x0 + n - 1), static_cast<double>(row)};
    Eerr_ErrorReport *inner = nullptr;
    io->putVector(io->userData, &c, start, end, &inner);
    if (Take(err, inner)) {
      lower::Report(err, reporter, 4, "Unable to write device specific vector");
      return -1;
    }
    return 0;
  }

  if (strip) {
    // The record takes position and length but no colour. The colour has to be set beforehand with
    // eevg_HtfColor, as eevg_Thinply and eevg_HrpLine do.
    if (eevg_HtfHseg(strip, &x0, &row, &n, err) != 0) {
      lower::Report(err, reporter, 2, "Unable to write HTF vector");
      return -1;
    }
    return 0;
  }

  int32_t status = 0;
  Tile tile;
  if (ActiveTile(raster.output, tile)) {
    const int32_t tileRow = row % tile.rows;
    // A span carries colour and opacity for each pixel, so a tiled run can go out in one call. It
    // needs a temporary stack of four bands, one row high and n wide.
    if (io->putSpan) {
      Eerr_ErrorReport *inner = nullptr;
      Egda_BaseDataStack *span = egda_BaseDataStackCreate(4, 1, n, EGDA_TYPE_U8, EGDA_RASTER, &inner);
      if (!span) {
        Take(err, inner);
        lower::Report(err, reporter, 3, "Error allocating temp symbol pixel rect");
        return -1;
      }
      bool visible = false;
      int32_t tc = x0 % tile.columns;
      for (int32_t k = 0; k < n; ++k) {
        for (int32_t b = 0; b < 4; ++b) span->layers[b]->origin[k] = tile.At(b, tileRow, tc);
        // A run whose pixels all have opacity 0 is not sent to the device.
        visible = visible || span->layers[3]->origin[k] != 0;
        // Wrapping by hand replaces a division per pixel. With 4 tile columns and x0 = 6 the
        // sequence is 2, 3, 0, 1, 2.
        if (++tc == tile.columns) tc = 0;
      }
      if (visible) {
        const double start[2] = {static_cast<double>(x0), static_cast<double>(row)};
        io->putSpan(io->userData, span, start, n, &inner);
        if (Take(err, inner)) {
          lower::Report(err, reporter, 4, "Unable to write device specific vector");
          status = -1;
        }
      }
      // Reached whether or not putSpan reported an error, so the temporary stack is released in
      // both cases.
      egda_BaseDataStackDelete(span, nullptr);
      return status;
    }
    // A vector has one colour for its whole length and cannot show a tile, so a device with
    // neither a span nor a pixel writer gets nothing here.
    if (!io->putPixel && !io->putPixelOpacity) return 0;
    for (int32_t k = 0; k < n; ++k) {
      const Eevg_Color c = PixelColour(colour, &tile, x0 + k, row);
      if (c.opacity == 0) continue;
      const double position[2] = {static_cast<double>(x0 + k), static_cast<double>(row)};
      Eerr_ErrorReport *pixel = nullptr;
      // A failed pixel does not end the run: the others are still tried, and the -1 is returned
      // after the last. Each call gets a separate report because eevg_WrDevPix clears the slot it
      // is given.
      if (eevg_WrDevPix(raster, c, position, eevg_TestOpaque(c.opacity), &pixel) != 0) {
        Take(err, pixel);
        lower::Report(err, reporter, 5, "Unable to write device specific pixel");
        status = -1;
      }
    }
    return status;
  }

  const Eevg_Color c = ToColor(colour);
  const int32_t opaque = eevg_TestOpaque(c.opacity);
  const double start[2] = {static_cast<double>(x0), static_cast<double>(row)};
  const double end[2] = {static_cast<double>(x0 + n - 1), static_cast<double>(row)};
  Eerr_ErrorReport *inner = nullptr;
  bool failed = false;
  // When present, this writer is asked first, for opaque runs too. If it returns 0 without a
  // report, the run is offered to putVector instead.
  if (io->putVectorOpacity) {
    const int32_t done = io->putVectorOpacity(io->userData, &c, start, end, &inner);
    failed = Take(err, inner);
    // Take has consumed the first report. Without this reset the Take after the branches would
    // handle the same pointer again.
    inner = nullptr;
    if (!failed && !done && io->putVector) io->putVector(io->userData, &c, start, end, &inner);
  } else if (opaque && io->putVector) {
    io->putVector(io->userData, &c, start, end, &inner);
  } else if (io->putPixelOpacity || io->putPixel) {
    Eerr_ErrorReport *pixel = nullptr;
    for (int32_t k = 0; k < n; ++k) {
      const double position[2] = {static_cast<double>(x0 + k), static_cast<double>(row)};
      if (eevg_WrDevPix(raster, c, position, opaque, &pixel) != 0) {
        Take(err, pixel);
        pixel = nullptr;
        lower::Report(err, reporter, 5, "Unable to write device specific pixel");
        status = -1;
      }
    }
    return status;
  }
  // Take comes first in the condition so that a report from the last writer is taken over even if
  // failed is already set.
  if (Take(err, inner) || failed) {
    lower::Report(err, reporter, 4, "Unable to write device specific vector");
    return -1;
  }
  return 0;
}

// The choice of path is made once here, not for each run. It holds only while the strip file, fill
// pattern, vector writers and gathering state stay as they are, so make a new writer after
// changing one of them.
RunWriter::RunWriter(const Eevg_Raster &raster, const Eevg_DeviceColor &colour)
    : raster_(raster), colour_(colour), plainColour_(ToColor(colour)),
      plain_(!StripOf(raster.output) && colour.opacity > 254 &&
             !(raster.output.fillPattern && raster.output.fillPattern->usePattern == 1) &&
             !raster.fill.gather.active),
      gather_(raster.fill.gather.active != 0) {
  const Eevg_GrIOInfo *io = raster.output.grIOInfo;
  // The device function is cached only when eevg_WrHlin would take its opaque vector path, so both
  // routes make the same device call.
  if (plain_ && io->putVector && !io->putVectorOpacity) {
    put_ = io->putVector;
    user_ = io->userData;
  }
}

namespace {

// Rows come first, then starting columns. This brings runs that can be joined next to each other,
// which MergeRuns relies on.
bool RunBefore(const Eevg_GatheredRun &a, const Eevg_GatheredRun &b) {
  return a.y != b.y ? a.y < b.y : a.first < b.first;
}

// Sorts the runs that came since the last merge into the merged ones and joins those that
// overlap or touch; afterwards all are merged.
void MergeRuns(Eevg_RunGather &gather) {
  Eevg_GatheredRun *runs = gather.runs;
  // Runs before merged are already sorted and disjoint; those from merged up to count are in order
  // of arrival. Equal counters mean there is nothing new, which also covers an empty gather.
  if (gather.merged == gather.count) return;
  std::sort(runs + gather.merged, runs + gather.count, RunBefore);
  // Only the new tail was sorted, and the two sorted parts are now combined, which spares sorting
  // the earlier runs again.
  std::inplace_merge(runs, runs + gather.merged, runs + gather.count, RunBefore);
  // The joined runs are compacted in place, with kept as the index of the last one finished. On
  // one row, 2..4, 5..7 and 10..12 become 2..7 and 10..12, because 5 touches 4 + 1. Different rows
  // are not joined.
  int64_t kept = 0;
  for (int64_t i = 1; i < gather.count; ++i) {
    Eevg_GatheredRun &last = runs[kept];
    if (runs[i].y == last.y && static_cast<int64_t>(runs[i].first) <= static_cast<int64_t>(last.last) + 1)
      last.last = std::max(last.last, runs[i].last);
    else
      runs[++kept] = runs[i];
  }
  gather.count = gather.merged = gather.count > 0 ? kept + 1 : 0;
}

// Gathers beyond this many runs are given back when their line is done.
constexpr int64_t kKeptRuns = int64_t{1} << 14;
// The most runs one line may gather (they are merged first): as many as the rows of a device of
// 16384 x 16384 pixels can hold apart.
constexpr int64_t kMostRuns = int64_t{1} << 27;

} // namespace

int32_t GatherRun(const Eevg_Raster &raster, int32_t column, int32_t y, int32_t count,
                  Eerr_ErrorReport **err) {
  // Clips like eevg_WrHlin but stores the run instead of writing it. A run wholly outside the
  // window succeeds without being stored, so the gathered runs lie within the window.
  lower::Clear(err);
  const Eevg_View &view = raster.view;
  if (count < 1 || y < view.clipYMin || y > view.clipYMax) return 0;
  const int64_t first = std::max<int64_t>(column, view.clipXMin);
  const int64_t last = std::min<int64_t>(static_cast<int64_t>(column) + count - 1, view.clipXMax);
  if (first > last) return 0;
  Eevg_RunGather &gather = raster.fill.gather;
  if (gather.count == gather.capacity) {
    // Merging makes room when the runs overlap; the room is doubled when it made little.
    MergeRuns(gather);
    // Growing when more than half remains keeps the next merge from coming too soon. With a
    // capacity of 1024, 600 remaining runs double it to 2048, while 500 leave it as it is.
    if (gather.capacity == 0 || gather.count > gather.capacity / 2) {
      // The capacity starts at 1024 and doubles, reaching kMostRuns exactly after 17 doublings;
      // the next one is refused and reported like a failed allocation.
      const int64_t grown = std::max<int64_t>(2 * gather.capacity, 1024);
      void *block = grown <= kMostRuns
                        ? emsc_HeapRealloc(gather.runs, static_cast<std::size_t>(grown) * sizeof(Eevg_GatheredRun))
                        : nullptr;
      if (!block) {
        lower::Report(err, "eevg_WrHline", 5, "Out of memory for line runs");
        return -1;
      }
      // The pointer and the capacity change together, and only after success. On failure the
      // gather keeps its earlier pointer and counts, which WriteAfterFailure goes on to use.
      gather.runs = static_cast<Eevg_GatheredRun *>(block);
      gather.capacity = grown;
    }
  }
  gather.runs[gather.count++] = {y, static_cast<int32_t>(first), static_cast<int32_t>(last)};
  return 0;
}

// The gather belongs to the raster, not to this object, so two of these must not be alive on one
// raster: the second would discard the first one's runs. The run block itself is kept for reuse.
GatheredRuns::GatheredRuns(const Eevg_Raster &raster, bool on) : raster_(raster), on_(on) {
  Eevg_RunGather &gather = raster_.fill.gather;
  gather.count = gather.merged = 0;
  gather.active = on ? 1 : 0;
}

// Runs not yet written are discarded here, so the owner must call Write or WriteAfterFailure
// before leaving its scope.
GatheredRuns::~GatheredRuns() {
  Eevg_RunGather &gather = raster_.fill.gather;
  gather.active = 0;
  gather.count = gather.merged = 0;
  if (gather.capacity > kKeptRuns) {
    emsc_HeapFree(gather.runs);
    // The pointer and the capacity are reset together, so that the next GatherRun sees a capacity
    // of 0 and allocates anew.
    gather.runs = nullptr;
    gather.capacity = 0;
  }
}

int32_t GatheredRuns::Write(const Eevg_DeviceColor &colour, Eerr_ErrorReport **err) {
  lower::Clear(err);
  Eevg_RunGather &gather = raster_.fill.gather;
  // Gathering has to stop before the RunWriter is made, since its constructor reads this flag;
  // otherwise the runs would be gathered again instead of reaching the device.
  gather.active = 0;
  if (!on_) return 0;
  // Makes a second Write do nothing, so the runs go out at most once.
  on_ = false;
  MergeRuns(gather);
  const RunWriter writer(raster_, colour);
  for (int64_t i = 0; i < gather.count; ++i) {
    const Eevg_GatheredRun &run = gather.runs[i];
    // The first failing run ends the output, and the remaining runs are dropped.
    if (writer.Write(run.first, run.y, run.last - run.first + 1, err) != 0) {
      gather.count = gather.merged = 0;
      return -1;
    }
  }
  gather.count = gather.merged = 0;
  return 0;
}

void GatheredRuns::WriteAfterFailure(const Eevg_DeviceColor &colour) {
  // Write clears the slot it is given, so a separate one is used; the report of the original
  // failure in the caller's slot survives.
  Eerr_ErrorReport *ignored = nullptr;
  Write(colour, &ignored);
  eerr_DeleteErrorReportEx(&ignored);
}

// True when a pixel written twice could come out denser than one written once. A strip file,
// antialiased output or a device without an opacity or span writer needs no gathering.
bool BlendsTwice(const Eevg_Raster &raster, const Eevg_DeviceColor &colour) {
  if (raster.output.antiAlias || StripOf(raster.output)) return false;
  const Eevg_GrIOInfo *io = raster.output.grIOInfo;
  if (!io->putPixelOpacity && !io->putVectorOpacity && !io->putSpan) return false;
  const bool tiled = raster.output.fillPattern && raster.output.fillPattern->usePattern == 1;
  // A tile brings its own opacity for each pixel, so an opaque line colour proves nothing when a
  // pattern is in use.
  return tiled || !eevg_TestOpaque(colour.opacity);
}

int32_t RunWriter::Failed(Eerr_ErrorReport *inner, Eerr_ErrorReport **err) {
  // Consumes the device's report and then adds this layer's message, in the same order as
  // eevg_WrHlin.
  Take(err, inner);
  lower::Report(err, "eevg_WrHline", 4, "Unable to write device specific vector");
  return -1;
}

int32_t eevg_Wrdota(const Eevg_Raster &raster, int32_t column, int32_t y, int32_t coverage,
                    const Eevg_DeviceColor &colour, Eerr_ErrorReport **err) {
  static const char *reporter = "eevg_Wrdota";
  lower::Clear(err);
  if (colour.opacity == 0 || !Inside(raster.view, column, y)) return 0;
  const int32_t row = raster.view.deviceYMax - y;
  // For a strip file the coverage itself is recorded, limited to a byte; nothing is read back or
  // blended here.
  if (Eevg_HtfControl *strip = StripOf(raster.output)) {
    const uint8_t level = static_cast<uint8_t>(std::clamp(coverage, 0, 255));
    if (eevg_HtfAntPoint(strip, &column, &row, &level, err) != 0) {
      lower::Report(err, reporter, 1, "Unable to write antialiased dot");
      return -1;
    }
    return 0;
  }
  Tile tile;
  const bool tiled = ActiveTile(raster.output, tile);
  Eevg_Color c = PixelColour(colour, tiled ? &tile : nullptr, column, row);
  // Tested again because a tile may have replaced the opacity checked at the top.
  if (c.opacity == 0) return 0;
  const double position[2] = {static_cast<double>(column), static_cast<double>(row)};
  Eevg_GrIOInfo *io = raster.output.grIOInfo;
  bool readFailed = false;
  if (io->getPixel) {
    // Starts as the new colour, so a component that the device does not fill in blends with
    // itself.
    Eevg_Color old = c;
    Eerr_ErrorReport *inner = nullptr;
    io->getPixel(io->userData, &old, position, &inner);
    if (Take(err, inner)) {
      lower::Report(err, reporter, 2, "Unable to read device specific pixel");
      readFailed = true;
    } else if (coverage < 255) {
      // Components outside 0..255 (a caller's, a damaged style's, or the device's) blend as the
      // nearest end of the range.
      const int32_t cover = std::clamp(coverage, 0, 255), keep = 255 - cover;
      auto blend = [&](int32_t now, int32_t before) {
        return (std::clamp(now, 0, 255) * cover + std::clamp(before, 0, 255) * keep) / 255;
      };
      c.red = blend(c.red, old.red);
      c.green = blend(c.green, old.green);
      c.blue = blend(c.blue, old.blue);
    }
  }
  // A new slot is needed because eevg_WrDevPix clears the one it gets, which would lose the report
  // of a failed read.
  Eerr_ErrorReport *inner = nullptr;
  if (eevg_WrDevPix(raster, c, position, eevg_TestOpaque(c.opacity), &inner) != 0) {
    Take(err, inner);
    lower::Report(err, reporter, 3, "Unable to write device specific pixel");
    return -1;
  }
  // The pixel went out unblended; the failed read still reaches the caller.
  return readFailed ? -1 : 0;
}

int32_t eevg_Thinply(const Eevg_Raster &raster, const Eevg_DeviceColor &colour, int32_t count,
                     const int32_t *points, Eerr_ErrorReport **err) {
  static const char *reporter = "eevg_Thinply";
  // Count is the number of segments, so points must hold count + 1 pairs. They are whole pixels,
  // not sub-pixels.
  lower::Clear(err);
  if (colour.opacity == 0 || count < 1) return 0;
  Eevg_GrIOInfo *io = raster.output.grIOInfo;
  if (Eevg_HtfControl *strip = StripOf(raster.output)) {
    eevg_HtfColor(strip, colour);
  } else if (!raster.output.antiAlias && io->putVector) {
    // The ends go to the device without clipping, so they must already lie in the window, as
    // eevg_ThinVector arranges.
    const Eevg_Color c = ToColor(colour);
    for (int32_t k = 0; k < count; ++k) {
      const double start[2] = {static_cast<double>(points[2 * k]),
                               static_cast<double>(raster.view.deviceYMax - points[2 * k + 1])};
      const double end[2] = {static_cast<double>(points[2 * k + 2]),
                             static_cast<double>(raster.view.deviceYMax - points[2 * k + 3])};
      Eerr_ErrorReport *inner = nullptr;
      io->putVector(io->userData, &c, start, end, &inner);
      if (Take(err, inner)) return -1;
    }
    return 0;
  }
  int64_t x = points[0], y = points[1];
  // Walk does not report its starting point, so the first pixel is put here. For the same reason a
  // vertex between two segments is not written twice in succession.
  if (eevg_Wrdot(raster, points[0], points[1], colour, err) != 0) {
    lower::Report(err, reporter, 1, "Unable to begin thin polyline");
    return -1;
  }
  for (int32_t k = 1; k <= count; ++k) {
    const int64_t dx = points[2 * k] - x, dy = points[2 * k + 1] - y;
    if (dx == 0 && dy == 0) continue;
    bool major = true;
    const int32_t status = Walk(x, y, dx, dy, [&](int64_t px, int64_t py, bool alongX) {
      major = alongX;
      return eevg_Wrdot(raster, static_cast<int32_t>(px), static_cast<int32_t>(py), colour,
                        err) == 0;
    });
    if (status != 0) {
      lower::Report(err, reporter, major ? 2 : 3,
                    major ? "Unable to continue thin polyline(x)"
                          : "Unable to continue thin polyline(y)");
      return -1;
    }
    x = points[2 * k];
    y = points[2 * k + 1];
  }
  return 0;
}

int32_t eevg_ThinVector(const Eevg_Raster &raster, const Eevg_DeviceColor &colour,
                        const int32_t *segment, Eerr_ErrorReport **err) {
  lower::Clear(err);
  // eevg_Clip moves the ends in place, so it works on a copy and the caller's points stay
  // unchanged.
  int32_t s[4] = {segment[0], segment[1], segment[2], segment[3]};
  int32_t swaps = 0, clipped = 0;
  // The window's last column and row reach to their last sub-pixel.
  const int32_t last = (1 << raster.view.subPixelShift) - 1;
  if (!eevg_Clip(&s[0], &s[1], &s[2], &s[3], raster.view.subClipXMin, raster.view.subClipYMin,
                 raster.view.subClipXMax + last, raster.view.subClipYMax + last, &swaps, &clipped))
    return 0;
  // Clipping comes before this reduction to whole pixels, so the cut is made with sub-pixel
  // precision. With a shift of 3, 23 becomes 2.
  for (int32_t &v : s) v >>= raster.view.subPixelShift;
  if (eevg_Thinply(raster, colour, 1, s, err) != 0) {
    lower::Report(err, "eevg_ThinVector", 1, "Unable to draw thin vector");
    return -1;
  }
  return 0;
}

int32_t eevg_ThinPoly(const Eevg_Raster &raster, const Eevg_DeviceColor &colour, int32_t count,
                      const int32_t *points, Eerr_ErrorReport **err) {
  lower::Clear(err);
  int32_t status = 0;
  for (int32_t k = 0; k < count; ++k) {
    // Each segment reports into its own slot, because eevg_ThinVector clears the one it gets. A
    // failure does not stop the later segments; the last failing one determines the report.
    Eerr_ErrorReport *inner = nullptr;
    if (eevg_ThinVector(raster, colour, points + 2 * k, &inner) != 0) {
      Take(err, inner);
      lower::Report(err, "eevg_ThinPoly", 1, "Unable to draw thin polyline");
      status = -1;
    }
  }
  return status;
}

int32_t eevg_WrPix(const Eevg_Raster &raster, int32_t penWidth, Eerr_ErrorReport **err) {
  // The pen position and colour come from the raster's output, so the caller must set them first,
  // along with the last column and row.
  lower::Clear(err);
  if (raster.output.traceColour.opacity == 0) return 0;
  const int32_t column = raster.output.traceX >> raster.view.subPixelShift;
  const int32_t y = raster.output.traceY >> raster.view.subPixelShift;
  // Several sub-pixel steps fall in one pixel, and the repeats are dropped here. With a shift of
  // 3, x from 16 to 23 gives column 2 eight times.
  if (column == raster.output.traceLastColumn && y == raster.output.traceLastRow) return 0;
  int32_t status;
  if (penWidth < 2) {
    status = eevg_Wrdot(raster, column, y, raster.output.traceColour, err);
  } else if (raster.fill.gather.active) {
    // The pen's steps overlap one another: the trace's pixels are gathered.
    status = GatherRun(raster, column, y, 2, err);
    if (status == 0) status = GatherRun(raster, column, y + 1, 2, err);
  } else {
    // From a width of two pixels up, the pen is a block of 2 x 2 pixels, whatever the exact width.
    status = eevg_WrHlin(raster, column, y, 2, raster.output.traceColour, err);
    if (status == 0) status = eevg_WrHlin(raster, column, y + 1, 2, raster.output.traceColour, err);
  }
  if (status != 0) {
    lower::Report(err, "eevg_WrPix", 1, "Unable to write pixel");
    return -1;
  }
  raster.output.traceLastColumn = column;
  raster.output.traceLastRow = y;
  return 0;
}

int32_t eevg_HrpLine(const Eevg_Raster &raster, const Eevg_DeviceColor &colour,
                     const int32_t *points, int32_t count, int32_t width, Eerr_ErrorReport **err) {
  static const char *reporter = "eevg_HrpLine";
  lower::Clear(err);
  if (colour.opacity == 0 || count < 2) return 0;
  // The width is in sub-pixels and is rounded down. With a shift of 3, a width of 15 gives 1 and
  // takes the thin path, while 16 gives 2 and takes the pen.
  const int32_t penWidth = width >> raster.view.subPixelShift;
  if (penWidth < 2) return eevg_ThinPoly(raster, colour, count - 1, points, err);
  raster.output.traceColour = colour;
  if (Eevg_HtfControl *strip = StripOf(raster.output)) eevg_HtfColor(strip, colour);
  raster.output.traceLastColumn = kNoPixel;
  raster.output.traceLastRow = kNoPixel;
  raster.output.traceX = points[0];
  raster.output.traceY = points[1];
  if (eevg_WrPix(raster, penWidth, err) != 0) {
    lower::Report(err, reporter, 1, "Unable to write first pixel");
    return -1;
  }
  for (int32_t k = 1; k < count; ++k) {
    // The trace position is the end of the previous segment, because Walk stops exactly on its end
    // point.
    const int64_t dx = static_cast<int64_t>(points[2 * k]) - raster.output.traceX;
    const int64_t dy = static_cast<int64_t>(points[2 * k + 1]) - raster.output.traceY;
    if (dx == 0 && dy == 0) continue;
    const int32_t status =
        Walk(raster.output.traceX, raster.output.traceY, dx, dy, [&](int64_t px, int64_t py, bool) {
          // Walk holds its own copy of the position, so updating the shared one during the walk
          // does not disturb it.
          raster.output.traceX = static_cast<int32_t>(px);
          raster.output.traceY = static_cast<int32_t>(py);
          return eevg_WrPix(raster, penWidth, err) == 0;
        });
    if (status != 0) {
      lower::Report(err, reporter, 2, "Unable to write line pixel");
      return -1;
    }
  }
  return 0;
}

// A ring traced wider than the pen: a run of wide segments of the trace's width.
int32_t TraceWideRing(const Eevg_WidePen &pen, const Eevg_DeviceColor &colour,
                      const int32_t *points, int32_t count, int32_t width,
                      Eerr_ErrorReport **err) {
  static const char *reporter = "eevg_TracePolygon";
  lower::Clear(err);
  if (eevg_StartWidePolygon(pen, count, width, colour, err) != 0) {
    lower::Report(err, reporter, 2, "Unable to start wide trace polygon");
    return -1;
  }
  // Draws count - 1 segments and adds none to close the ring, so the points must repeat the first
  // one at the end if the outline is to close.
  for (int32_t i = 0; i + 1 < count; ++i) {
    if (eevg_LOWideLine(pen, points + 2 * static_cast<std::ptrdiff_t>(i), err) != 0) {
      lower::Report(err, reporter, 3, "Unable to draw wide trace polygon segment");
      return -1;
    }
  }
  if (eevg_EndWidePolygon(pen, err) != 0) {
    lower::Report(err, reporter, 4, "Unable to complete wide trace polygon");
    return -1;
  }
  return 0;
}

int32_t eevg_TracePolygon(const Eevg_WidePen &pen, int32_t ringCount, const int32_t *starts,
                          const int32_t *points, const Eevg_DeviceColor &colour, int32_t width,
                          Eerr_ErrorReport **err) {
  lower::Clear(err);
  if (colour.opacity == 0) return 0;
  // The rings' pieces overlap at their turns, and the pen's steps overlap one another: where the
  // device blends, the trace's runs are gathered and each of its pixels written once.
  GatheredRuns gathered(pen.raster, BlendsTwice(pen.raster, colour));
  for (int32_t r = 0; r < ringCount; ++r) {
    pen.raster.output.traceLastColumn = kNoPixel;
    pen.raster.output.traceLastRow = kNoPixel;
    const int32_t *ring = points + 2 * static_cast<std::ptrdiff_t>(starts[r]);
    // Starts needs ringCount + 1 entries. With starts 0, 5, 9, ring 1 begins at point 5 and has 4
    // points.
    const int32_t count = starts[r + 1] - starts[r];
    int32_t status;
    if (!pen.raster.output.antiAlias && width < 24) {
      status = eevg_HrpLine(pen.raster, colour, ring, count, width, err);
      if (status != 0) lower::Report(err, "eevg_TracePolygon", 1, "Unable to trace polygon");
    } else {
      status = TraceWideRing(pen, colour, ring, count, width, err);
    }
    if (status != 0) {
      // The runs gathered before the failure are still written, much as they would have reached
      // the device without gathering.
      gathered.WriteAfterFailure(colour);
      return -1;
    }
  }
  // Must come before the end of the scope, where the destructor discards whatever has not been
  // written.
  if (gathered.Write(colour, err) != 0) {
    lower::Report(err, "eevg_TracePolygon", 1, "Unable to trace polygon");
    return -1;
  }
  return 0;
}

} // namespace taviron::graphics

extern "C" {

int32_t eevg_Clip(int32_t *x0, int32_t *y0, int32_t *x1, int32_t *y1, int32_t xMin, int32_t yMin,
                  int32_t xMax, int32_t yMax, int32_t *swapCountOut, int32_t *clippedOut) try {
  // Returns 1 when part of the segment is in the window and 0 otherwise. The ends are changed in
  // place and may have moved or changed places even when the result is 0.
  if (!x0 || !y0 || !x1 || !y1) return 0;
  int32_t unusedSwaps = 0, unusedClipped = 0;
  int32_t *swapCount = swapCountOut ? swapCountOut : &unusedSwaps;
  int32_t *clipped = clippedOut ? clippedOut : &unusedClipped;
  *swapCount = 0;
  *clipped = 0;
  auto code = [&](int32_t x, int32_t y) {
    // One bit for each side that the point lies beyond; 0 means inside, with the boundaries
    // included.
    return (x < xMin ? 1 : 0) | (x > xMax ? 2 : 0) | (y < yMin ? 4 : 0) | (y > yMax ? 8 : 0);
  };
  // Each pass moves an end onto a boundary along the segment; four passes per end suffice.
  for (int pass = 0; pass < 16; ++pass) {
    int32_t c0 = code(*x0, *y0);
    const int32_t c1 = code(*x1, *y1);
    // A shared bit means both ends lie beyond the same side, so no part of the segment can be
    // visible.
    if (c0 & c1) return 0;
    if (c0 == 0 && c1 == 0) return 1;
    if (c0 == 0) {
      // The outside end is brought to the front, so the code below moves just that one. An odd
      // swap count tells the caller that the direction is reversed.
      std::swap(*x0, *x1);
      std::swap(*y0, *y1);
      ++*swapCount;
      c0 = c1;
    }
    // Doubles keep the differences from overflowing. The divisor below is not zero: the first end
    // is beyond an edge that the second is not beyond, so they differ on that axis.
    const double dx = static_cast<double>(*x1) - *x0, dy = static_cast<double>(*y1) - *y0;
    if (c0 & 12) {
      // With a window of 0..10 both ways, (0,0) to (10,20) is first swapped. Then x becomes 10 +
      // trunc(-10 * -10 / -20) = 5, giving (5,10) to (0,0) with one swap.
      const int32_t edge = (c0 & 8) ? yMax : yMin;
      *x0 = static_cast<int32_t>(*x0 + std::trunc((static_cast<double>(edge) - *y0) * dx / dy));
      *y0 = edge;
    } else {
      const int32_t edge = (c0 & 2) ? xMax : xMin;
      *y0 = static_cast<int32_t>(*y0 + std::trunc((static_cast<double>(edge) - *x0) * dy / dx));
      *x0 = edge;
    }
    *clipped = 1;
  }
  return 0;
}
TAVIRON_GUARD_QUIET(0)

} // extern "C"
