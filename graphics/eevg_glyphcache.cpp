// The glyph cache: the coverage of each glyph the text engines fill, made once by the outline and
// the scan filler for a font, a mapping onto the page and the phase of the glyph's origin on the
// filler's grid of samples, and drawn row by row wherever the glyph occurs again.
//
// The filler counts 4 x 4 samples per pixel from quarter-pixel coordinates (sub-pixels halved):
// an outline moved by an even number of sub-pixels covers the same samples, moved. A glyph's
// origin is therefore rounded to an even sub-pixel, and its coverage made once per origin modulo
// 8 sub-pixels (16 phases), with the outline mapped far from zero so that every point is
// truncated the way it is on the page.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <new>

#include "eevg.h"
#include "eevg_htf.h"
#include "eimg.h"
#include "eevg_text_internal.h"
#include "internal.h"

namespace lower = taviron::lower;
namespace gfx = taviron::graphics;
namespace text = taviron::graphics::text;

namespace {

// The origin of a glyph whose mask is made: far enough from zero that no glyph point of the
// supported sizes is negative, a whole number of pixels (plus the phase).
constexpr int32_t kMaskBase = 1 << 24;
// The largest mask kept: pixels of one glyph.
constexpr int64_t kLargestMask = 1 << 20;
// Pixels blended at a time.
constexpr int64_t kLanes = 16;
typedef uint8_t Bytes __attribute__((vector_size(kLanes)));
typedef uint16_t Lanes __attribute__((vector_size(2 * kLanes)));
// Bookkeeping per kept glyph beside its counts (entry, index node, shared block).
constexpr std::size_t kEntryBytes = 160;

// Where the device's pixels are written from the scan-line buffer, as the filler writes them.
Eevg_HtfControl *StripOf(const Eevg_Output &output) {
  return output.stripFileInUse && output.stripFile ? static_cast<Eevg_HtfControl *>(output.stripFile)
                                                   : nullptr;
}

// Whether the filler would count this glyph's fill itself: a strip file, or a device without its
// own polygon callbacks.
bool FillerDraws(const Eevg_Output &output) {
  if (StripOf(output)) return true;
  const Eevg_GrIOInfo *io = output.grIOInfo;
  return io && !io->putPolygon && !io->putPolygonOpacity && !io->putPatternPolygon;
}

// Lists the covered pixels of the mask's rows as pieces: runs of pixels covered whole and single
// pixels partly covered. A mask too wide for the pieces' columns, or one met when memory runs
// out, goes without them.
void MakePieces(text::GlyphMask &mask) {
  using Piece = text::GlyphMask::Piece;
  if (mask.width > INT16_MAX || mask.height < 1) return;
  // Visits the pieces of row r: piece(column, count) as the field says.
  auto walk = [&](int32_t r, auto &&piece) {
    const uint8_t *row = mask.cover.get() + static_cast<std::ptrdiff_t>(r) * mask.stride;
    for (int32_t c = 0; c < mask.width;) {
      const uint8_t a = row[c];
      if (a == 0) {
        ++c;
      } else if (a == 255) {
        int32_t end = c + 1;
        while (end < mask.width && row[end] == 255) ++end;
        piece(c, end - c);
        c = end;
      } else {
        piece(c, -static_cast<int32_t>(a / 16));
        ++c;
      }
    }
  };
  int64_t count = 0;
  bool levels = true; // every partial coverage a whole number of samples
  for (int32_t r = 0; r < mask.height; ++r)
    walk(r, [&](int32_t column, int32_t length) {
      ++count;
      if (length <= 0) levels = levels && mask.cover[static_cast<std::ptrdiff_t>(r) * mask.stride + column] % 16 == 0;
    });
  count += mask.height; // each row ended by a piece of count 0
  if (count > INT32_MAX || !levels) return;
  static_assert(alignof(Piece) <= alignof(int32_t));
  const std::size_t rowBytes = (static_cast<std::size_t>(mask.height) + 1) * sizeof(int32_t);
  std::unique_ptr<unsigned char[]> lists(new (std::nothrow) unsigned char[rowBytes + static_cast<std::size_t>(count) * sizeof(Piece)]);
  if (!lists) return;
  int32_t *const rows = reinterpret_cast<int32_t *>(lists.get());
  Piece *const pieces = reinterpret_cast<Piece *>(lists.get() + rowBytes);
  int32_t n = 0;
  for (int32_t r = 0; r < mask.height; ++r) {
    rows[r] = n;
    walk(r, [&](int32_t column, int32_t length) {
      pieces[n++] = Piece{static_cast<uint16_t>(column), static_cast<int16_t>(length)};
    });
    pieces[n++] = Piece{0, 0};
  }
  rows[mask.height] = n;
  mask.lists = std::move(lists);
  mask.rows = rows;
  mask.pieces = pieces;
  mask.pieceCount = n;
}

// Turns the mask's sample counts into coverage (16 a sample, 255 for 16 or more) and cuts it to
// the pixels it covers (none: no pixels at all), each row followed by kLanes uncovered pixels.
// False when memory runs out.
bool Finish(text::GlyphMask &mask) {
  uint8_t *all = mask.cover.get();
  for (std::size_t k = 0, n = static_cast<std::size_t>(mask.width) * mask.height; k < n; ++k)
    all[k] = static_cast<uint8_t>(all[k] >= 16 ? 255 : 16 * all[k]);
  int32_t c0 = mask.width, c1 = -1, r0 = mask.height, r1 = -1;
  for (int32_t r = 0; r < mask.height; ++r) {
    const uint8_t *row = mask.cover.get() + static_cast<std::ptrdiff_t>(r) * mask.width;
    for (int32_t c = 0; c < mask.width; ++c)
      if (row[c]) {
        c0 = std::min(c0, c);
        c1 = std::max(c1, c);
        r0 = std::min(r0, r);
        r1 = r;
      }
  }
  if (c1 < 0) {
    mask = text::GlyphMask{};
    return true;
  }
  const int32_t width = c1 - c0 + 1, height = r1 - r0 + 1;
  const std::size_t stride = static_cast<std::size_t>(width) + kLanes;
  std::unique_ptr<uint8_t[]> cover(new (std::nothrow) uint8_t[stride * height + kLanes]());
  if (!cover) {
    mask = text::GlyphMask{};
    return false;
  }
  for (int32_t r = 0; r < height; ++r)
    std::memcpy(cover.get() + r * stride,
                mask.cover.get() + static_cast<std::ptrdiff_t>(r + r0) * mask.width + c0, width);
  mask.left += c0;
  mask.bottom += r0;
  mask.width = width;
  mask.height = height;
  mask.stride = static_cast<int32_t>(stride);
  mask.cover = std::move(cover);
  MakePieces(mask);
  return true;
}

// Makes the mask of the glyph for the key's phase: the outline at the mask origin, counted by
// the filler. Null without a report when the glyph cannot be cached (too wide, too large, no
// memory for it); null with a report when the outline or the filler fails (*failed set).
std::shared_ptr<const text::GlyphMask> MakeMask(const text::GlyphCanvas &c, const text::GlyphKey &key,
                                                const text::GlyphOutline &outline,
                                                const text::GlyphReports &r, bool &failed,
                                                Eerr_ErrorReport **err) {
  failed = false;
  const int32_t ox = kMaskBase + key.phaseX, oy = kMaskBase + key.phaseY;
  if (!outline.make(outline.context, ox, oy, err)) {
    failed = true;
    return nullptr;
  }
  auto mask = std::make_shared<text::GlyphMask>();
  mask->key = key;
  const int32_t count = c.path.polygonCount > 0 ? c.path.polygonStarts[c.path.polygonCount] : 0;
  if (count < 1) return mask; // nothing to fill
  int32_t xMin = INT32_MAX, yMin = INT32_MAX, xMax = INT32_MIN, yMax = INT32_MIN;
  const int32_t *p = c.path.points;
  for (int32_t k = 0; k < count; ++k, p += 2) {
    xMin = std::min(xMin, p[0]);
    xMax = std::max(xMax, p[0]);
    yMin = std::min(yMin, p[1]);
    yMax = std::max(yMax, p[1]);
  }
  if (xMin < 0 || yMin < 0) return nullptr; // reaches past the mask origin's room
  // The filler reaches one column and one row past the box's pixels at most.
  const int32_t x0 = xMin >> 3, y0 = yMin >> 3;
  const int64_t width = (xMax >> 3) - x0 + 2, height = (yMax >> 3) - y0 + 2;
  if (width > std::max(c.pen.raster.view.deviceWidth, 1) || width * height > kLargestMask) return nullptr;
  mask->left = x0 - (ox >> 3);
  mask->bottom = y0 - (oy >> 3);
  mask->width = static_cast<int32_t>(width);
  mask->height = static_cast<int32_t>(height);
  mask->cover.reset(new (std::nothrow) uint8_t[static_cast<std::size_t>(width * height)]());
  if (!mask->cover) return nullptr;
  int32_t *q = c.path.points;
  for (int32_t k = 0; k < count; ++k, q += 2) {
    q[0] -= x0 << 3;
    q[1] -= y0 << 3;
  }
  mask->stride = mask->width;
  gfx::CoverageMask counts{mask->width, mask->height, mask->cover.get()};
  if (gfx::FillCoverage(c.pen.raster, c.path.polygonCount, c.path.polygonStarts, c.path.points, counts, err) != 0) {
    lower::Report(err, "eevg_LOFiller", 1, "Unable to complete fill");
    lower::Report(err, r.reporter, r.fillCode, r.fill, static_cast<unsigned>(key.shape.character));
    failed = true;
    return nullptr;
  }
  if (!Finish(*mask)) return nullptr;
  mask->key = key; // a glyph without pixels starts afresh
  return mask;
}

// The columns c0..c1 and rows r0..r1 (device y) of a mask placed on the page, its lower-left
// pixel at (left, bottom).
struct Placed {
  int64_t left, bottom, c0, c1, r0, r1;
};

// Whether the device takes a glyph as one block of its pixels: an anti-aliased callback device
// of colour mode 0 with getBlock and putBlock, a plain opaque colour (each component 0 to 255).
// Its pixels then come out as the anti-aliased dot writer and the run writer make them.
bool BlockDevice(const Eevg_Output &output, const Eevg_DeviceColor &colour) {
  const Eevg_GrIOInfo *io = output.grIOInfo;
  auto byte = [](int32_t v) { return v >= 0 && v <= 255; };
  return output.antiAlias && !StripOf(output) && io->getBlock && io->putBlock && io->putPixel &&
         !output.pseudoColour && colour.opacity > 254 && byte(colour.red) && byte(colour.green) &&
         byte(colour.blue) && !(output.fillPattern && output.fillPattern->usePattern == 1);
}

// Half as many lanes, for the narrow rows of small glyphs.
typedef uint8_t HalfBytes __attribute__((vector_size(kLanes / 2)));
typedef uint16_t HalfLanes __attribute__((vector_size(kLanes)));

// Blends n pixels of one plane's row toward the value by their coverage, as the
// anti-aliased dot writer does: (value * cover + old * (255 - cover)) / 255, the division exact
// for these sums (at most 255 * 255, in 16 bits); an uncovered pixel keeps its value.
template <typename Narrow, typename Wide> inline Narrow Blend(Narrow a, Narrow old, uint16_t value) {
  const Wide wide = __builtin_convertvector(a, Wide);
  const Wide sum = value * wide + __builtin_convertvector(old, Wide) * (255 - wide);
  return __builtin_convertvector((sum + 1 + (sum >> 8)) >> 8, Narrow);
}
template <typename Narrow, typename Wide> inline void BlendLanes(const uint8_t *cover, uint8_t *pixels, uint16_t v) {
  Narrow a, old;
  std::memcpy(&a, cover, sizeof a);
  std::memcpy(&old, pixels, sizeof old);
  const Narrow out = Blend<Narrow, Wide>(a, old, v);
  std::memcpy(pixels, &out, sizeof out);
}
void BlendRow(const uint8_t *cover, uint8_t *pixels, int64_t n, uint32_t value) {
  const uint16_t v = static_cast<uint16_t>(value);
  int64_t c = 0;
  for (; c + kLanes <= n; c += kLanes) BlendLanes<Bytes, Lanes>(cover + c, pixels + c, v);
  if (c + kLanes / 2 <= n) {
    BlendLanes<HalfBytes, HalfLanes>(cover + c, pixels + c, v);
    c += kLanes / 2;
  }
  for (; c < n; ++c) {
    const uint32_t a = cover[c], sum = v * a + pixels[c] * (255 - a);
    pixels[c] = static_cast<uint8_t>((sum + 1 + (sum >> 8)) >> 8);
  }
}

// A plane of the block the device filled: unsigned bytes, at least width x height.
uint8_t *PlaneOf(const Egda_BaseData *plane, int64_t width, int64_t height) {
  if (!plane || plane->pixelType != EGDA_TYPE_U8 || !plane->origin || plane->columns < width ||
      plane->rows < height || plane->pitch < width)
    return nullptr;
  return plane->origin;
}

// The glyph blended into the device's pixels of its box: one getBlock, one putBlock. Every
// covered pixel takes the colour blended as the anti-aliased dot writer blends it (a pixel
// covered whole takes the colour). 0, or -1 with a report.
int32_t BlendBlock(const Eevg_Raster &raster, Eevg_TextControls &text, const text::GlyphMask &mask, const Placed &at,
                   const Eevg_DeviceColor &colour, Eerr_ErrorReport **err) {
  static const char *reporter = "eevg_AntLine";
  Eevg_GrIOInfo *io = raster.output.grIOInfo;
  const int64_t width = at.c1 - at.c0 + 1, height = at.r1 - at.r0 + 1;
  // Image rows run down the page.
  const double upperLeft[2] = {static_cast<double>(at.c0), static_cast<double>(raster.view.deviceYMax - at.r1)};
  const double lowerRight[2] = {static_cast<double>(at.c1), static_cast<double>(raster.view.deviceYMax - at.r0)};
  Eerr_ErrorReport *inner = nullptr;
  Eevg_RGBPixelRect *&kept = text.glyphBlock;
  Eevg_RGBPixelRect *block = io->getBlock(io->userData, kept, upperLeft, lowerRight, &inner);
  if (block != kept) {
    gfx::FreeGlyphBlock(text);
    kept = block;
  }
  if (!block || inner) {
    lower::ReportChained(err, inner, reporter, 3, "Error returned from getBlock");
    return -1;
  }
  uint8_t *planes[3] = {PlaneOf(block->red, width, height), PlaneOf(block->green, width, height),
                        PlaneOf(block->blue, width, height)};
  if (!planes[0] || !planes[1] || !planes[2]) {
    lower::Report(err, reporter, 4, "Invalid block returned by getBlock");
    return -1;
  }
  const std::ptrdiff_t pitches[3] = {block->red->pitch, block->green->pitch, block->blue->pitch};
  // Whole lanes where the planes have the columns: the mask's rows are followed by uncovered
  // pixels, which keep their values, and the columns past the box are not handed back.
  const int64_t columns = std::min({block->red->columns, block->green->columns, block->blue->columns,
                                    block->red->pitch, block->green->pitch, block->blue->pitch});
  const int64_t lanes = std::min((width + kLanes / 2 - 1) / (kLanes / 2) * (kLanes / 2), columns);
  const uint32_t values[3] = {static_cast<uint32_t>(colour.red), static_cast<uint32_t>(colour.green),
                              static_cast<uint32_t>(colour.blue)};
  for (int32_t p = 0; p < 3; ++p) {
    for (int64_t k = 0; k < height; ++k) {
      const int64_t row = at.r1 - k; // device y of the block's row k
      const uint8_t *cover = mask.cover.get() + (row - at.bottom) * mask.stride + (at.c0 - at.left);
      uint8_t *pixels = planes[p] + k * pitches[p];
      BlendRow(cover, pixels, lanes, values[p]);
    }
  }
  if (io->putBlock(io->userData, block, upperLeft, lowerRight, &inner) != 0 || inner) {
    lower::ReportChained(err, inner, reporter, 5, "Error returned from putBlock");
    return -1;
  }
  return 0;
}

// Whether the device takes the glyph pixel by pixel straight from the mask: an anti-aliased
// callback device reading and writing single pixels and writing opaque runs as vectors, a plain
// opaque colour. Its pixels then come out as the run writer and the anti-aliased dot writer make
// them from the scan-line buffer, with the same calls.
bool PixelDevice(const Eevg_Output &output, const Eevg_DeviceColor &colour) {
  const Eevg_GrIOInfo *io = output.grIOInfo;
  return output.antiAlias && !StripOf(output) && io->getPixel && io->putPixel && io->putVector &&
         !io->putVectorOpacity && colour.opacity > 254 &&
         !(output.fillPattern && output.fillPattern->usePattern == 1);
}

uint32_t Component(int32_t v) { return static_cast<uint32_t>(std::clamp(v, 0, 255)); }

// The failures of the pixel writer below, reported as the dot and run writers report them under
// the line writer's: a run that could not be written; a pixel read that failed (the pixel is
// still written, in the paint unblended); a pixel write that failed. Each returns -1.
[[gnu::cold, gnu::noinline]] int32_t RunFailed(Eerr_ErrorReport *inner, Eerr_ErrorReport **err) {
  if (err) {
    eerr_DeleteErrorReportEx(err);
    *err = inner;
  } else {
    eerr_DeleteErrorReportEx(&inner);
  }
  lower::Report(err, "eevg_WrHline", 4, "Unable to write device specific vector");
  lower::Report(err, "eevg_AntLine", 2, "Unable to complete line");
  return -1;
}
[[gnu::cold, gnu::noinline]] int32_t WriteFailed(Eerr_ErrorReport *inner, Eerr_ErrorReport **err) {
  if (err) eerr_DeleteErrorReportEx(err);
  lower::ReportChained(err, inner, "eevg_Wrdota", 3, "Unable to write device specific pixel");
  lower::Report(err, "eevg_AntLine", 2, "Unable to complete line");
  return -1;
}
[[gnu::cold, gnu::noinline]] int32_t ReadFailed(const Eevg_GrIOInfo *io, const Eevg_Color &paint,
                                                const double *position, Eerr_ErrorReport *inner,
                                                Eerr_ErrorReport **err) {
  lower::ReportChained(err, inner, "eevg_Wrdota", 2, "Unable to read device specific pixel");
  Eerr_ErrorReport *written = nullptr;
  io->putPixel(io->userData, &paint, position, &written);
  if (written) return WriteFailed(written, err);
  lower::Report(err, "eevg_AntLine", 2, "Unable to complete line");
  return -1;
}

// The components a paint blends to, looked up by the coverage of n samples (16 n, n of 1..15),
// the component and its old value, as BlendComponent gives them. The levels lie from the end
// down (n at 16 - n; 0 is not looked up), so that a piece's count (-n) finds its level from
// the end: End() + count * kLevel.
struct BlendTable {
  static constexpr std::ptrdiff_t kLevel = 3 * 256; // bytes of one level: red, green, blue
  uint32_t red = 0, green = 0, blue = 0;            // the paint, each component within 0..255
  uint8_t blended[16][3][256];
  void Make(uint32_t r, uint32_t g, uint32_t b) {
    red = r, green = g, blue = b;
    const uint32_t paint[3] = {r, g, b};
    for (uint32_t n = 1; n < 16; ++n)
      for (uint32_t k = 0; k < 3; ++k)
        for (uint32_t old = 0; old < 256; ++old)
          blended[16 - n][k][old] = static_cast<uint8_t>(text::BlendComponent(paint[k] * 16 * n, 255 - 16 * n, old));
  }
  const uint8_t *End() const { return &blended[0][0][0] + 16 * kLevel; }
};

// The tables of the paints of the glyphs drawn last by the thread: a few, the oldest made
// replaced first, so that text alternating between a few colours makes each table once.
struct PaintTables {
  static constexpr int32_t kTables = 4;
  const BlendTable &For(const Eevg_Color &paint) {
    const uint32_t red = Component(paint.red), green = Component(paint.green), blue = Component(paint.blue);
    for (int32_t k = 0; k < used; ++k) {
      const BlendTable &t = tables[k];
      if (t.red == red && t.green == green && t.blue == blue) return t;
    }
    BlendTable &t = tables[next];
    t.Make(red, green, blue);
    next = (next + 1) % kTables;
    used = std::min(used + 1, kTables);
    return t;
  }
  int32_t used = 0, next = 0; // the tables made, and the one made next
  BlendTable tables[kTables];
};

// The unclipped columns of rows r0..r1 of a mask with pieces written to a pixel device, as
// WritePixels writes them: each run as one vector, each partly covered pixel read, blended and
// written.
int32_t WritePieces(const Eevg_Raster &raster, const text::GlyphMask &mask, const Placed &at, const Eevg_Color &paint,
                    PaintTables &tables, Eerr_ErrorReport **err) {
  const Eevg_GrIOInfo *io = raster.output.grIOInfo;
  const Eevg_GetPixelFunction getPixel = io->getPixel;
  const Eevg_PutPixelFunction putPixel = io->putPixel;
  const Eevg_PutVectorFunction putVector = io->putVector;
  void *const user = io->userData;
  const uint8_t *const levels = tables.For(paint).End();
  const text::GlyphMask::Piece *const pieces = mask.pieces;
  const int32_t *const rows = mask.rows;
  const int64_t left = at.left;
  const double leftColumn = static_cast<double>(left);
  Eevg_Color c = paint;
  Eerr_ErrorReport *inner = nullptr;
  // The rows' pieces one after the other, each row's ended by a piece of count 0 (the last row's
  // ends the loop); image rows run down the page.
  double position[2] = {0, static_cast<double>(raster.view.deviceYMax - at.r0)};
  int64_t rowsLeft = at.r1 - at.r0 + 1;
  for (const text::GlyphMask::Piece *piece = pieces + rows[at.r0 - at.bottom];; ++piece) {
    const std::ptrdiff_t count = piece->count;
    if (count >= 0) [[unlikely]] {
      if (count == 0) {
        if (--rowsLeft == 0) break;
        position[1] -= 1;
        continue;
      }
      const int64_t column = left + piece->column;
      position[0] = static_cast<double>(column);
      const double end[2] = {static_cast<double>(column + count - 1), position[1]};
      putVector(user, &paint, position, end, &inner);
      if (inner) [[unlikely]]
        return RunFailed(inner, err);
      continue;
    }
    position[0] = leftColumn + piece->column;
    // The pixel's blend row, found before the read, so that the blend waits on the read alone.
    const uint8_t *const level = levels + count * BlendTable::kLevel;
    Eevg_Color old = paint;
    getPixel(user, &old, position, &inner);
    if (inner) [[unlikely]]
      return ReadFailed(io, paint, position, inner, err);
    uint32_t r0 = static_cast<uint32_t>(old.red), g0 = static_cast<uint32_t>(old.green),
             b0 = static_cast<uint32_t>(old.blue);
    if ((r0 | g0 | b0) > 255) [[unlikely]] // components outside 0..255 blend as the nearest end
      r0 = Component(old.red), g0 = Component(old.green), b0 = Component(old.blue);
    c.red = level[r0];
    c.green = (level + 256)[g0];
    c.blue = (level + 512)[b0];
    putPixel(user, &c, position, &inner);
    if (inner) [[unlikely]]
      return WriteFailed(inner, err);
  }
  return 0;
}

// The mask's rows r0..r1, columns c0..c1 (inside the clip window) written to a pixel device:
// runs of whole pixels as one vector each, every other covered pixel read, blended as the
// anti-aliased dot writer blends it and written. The reports are those of the dot and run
// writers under the line writer's. 0, or -1 with a report.
int32_t WritePixels(const Eevg_Raster &raster, const text::GlyphMask &mask, const Placed &at,
                    const Eevg_DeviceColor &colour, PaintTables &tables, Eerr_ErrorReport **err) {
  static const char *reporter = "eevg_Wrdota";
  const Eevg_GrIOInfo *io = raster.output.grIOInfo;
  const Eevg_GetPixelFunction getPixel = io->getPixel;
  const Eevg_PutPixelFunction putPixel = io->putPixel;
  void *const user = io->userData;
  const Eevg_Color paint{colour.index, colour.red, colour.green, colour.blue, colour.opacity};
  if (mask.pieces && at.c0 == at.left && at.c1 == at.left + mask.width - 1)
    return WritePieces(raster, mask, at, paint, tables, err);
  auto component = [](int32_t v) { return static_cast<uint32_t>(std::clamp(v, 0, 255)); };
  const uint32_t red = component(paint.red), green = component(paint.green), blue = component(paint.blue);
  const int64_t span = at.c1 - at.c0 + 1;
  auto lineFailed = [&] {
    lower::Report(err, "eevg_AntLine", 2, "Unable to complete line");
    return -1;
  };
  // The pixel written: the paint's index and opacity, the blended components.
  Eevg_Color c = paint;
  // The device's report, if any (every report ends the line).
  Eerr_ErrorReport *inner = nullptr;
  // Whole pixels go out as runs of the colour settled once for the glyph.
  const gfx::RunWriter runs(raster, colour);
  for (int64_t y = at.r0; y <= at.r1; ++y) {
    const uint8_t *cover = mask.cover.get() + (y - at.bottom) * mask.stride + (at.c0 - at.left);
    double position[2] = {0, static_cast<double>(raster.view.deviceYMax - y)};
    for (int64_t k = 0; k < span;) {
      const uint32_t a = cover[k];
      if (a == 0) {
        // Uncovered pixels eight at a time up to the first covered one (a row of the mask is
        // followed by room enough; a covered pixel past the clip window ends the row).
        uint64_t word = 0;
        while (std::memcpy(&word, cover + k, sizeof word), word == 0) {
          k += 8;
          if (k >= span) break;
        }
        if (word != 0)
          k += (std::endian::native == std::endian::little ? std::countr_zero(word) : std::countl_zero(word)) / 8;
        k = std::min(k, span);
        continue;
      }
      if (a == 255) {
        int64_t end = k + 1;
        while (end < span && cover[end] == 255) ++end;
        if (runs.Write(static_cast<int32_t>(at.c0 + k), static_cast<int32_t>(y), static_cast<int32_t>(end - k), err) !=
            0)
          return lineFailed();
        k = end;
        continue;
      }
      position[0] = static_cast<double>(at.c0 + k);
      Eevg_Color old = paint;
      getPixel(user, &old, position, &inner);
      const bool readFailed = inner != nullptr;
      if (readFailed) {
        lower::ReportChained(err, inner, reporter, 2, "Unable to read device specific pixel");
        inner = nullptr; // handed to the slot
        c.red = paint.red, c.green = paint.green, c.blue = paint.blue;
      } else {
        const uint32_t keep = 255 - a;
        uint32_t r = static_cast<uint32_t>(old.red), g = static_cast<uint32_t>(old.green),
                 b = static_cast<uint32_t>(old.blue);
        if ((r | g | b) > 255) r = component(old.red), g = component(old.green), b = component(old.blue);
        c.red = static_cast<int32_t>((red * a + r * keep) / 255);
        c.green = static_cast<int32_t>((green * a + g * keep) / 255);
        c.blue = static_cast<int32_t>((blue * a + b * keep) / 255);
      }
      putPixel(user, &c, position, &inner);
      if (inner) {
        if (err) eerr_DeleteErrorReportEx(err);
        lower::ReportChained(err, inner, reporter, 3, "Unable to write device specific pixel");
        return lineFailed();
      }
      if (readFailed) return lineFailed();
      ++k;
    }
  }
  return 0;
}

// Writes the mask's rows with the glyph's origin at (x, y) (even sub-pixels) in the colour, as
// the filler writes its rows: each row's columns inside the clip window through the scan-line
// buffer, pixel by pixel from the mask to a device taking pixels, or the whole box as one block
// where the device takes blocks. 0, or -1 with a report. The function starts on a 64-byte
// boundary: its pixel loop is short and branchy, and how its jumps fall against 32-byte lines
// moved the 48 px paragraph by 10 to 15% as unrelated code before it changed length.
[[gnu::aligned(64)]] int32_t WriteMask(const Eevg_Raster &raster, Eevg_TextControls &text, const text::GlyphMask &mask, int32_t x, int32_t y,
                  const Eevg_DeviceColor &colour, PaintTables &tables, Eerr_ErrorReport **err) {
  const int64_t left = static_cast<int64_t>(x >> 3) + mask.left;
  const int64_t bottom = static_cast<int64_t>(y >> 3) + mask.bottom;
  const Eevg_View &view = raster.view;
  const int64_t c0 = std::max<int64_t>(left, view.clipXMin);
  const int64_t c1 = std::min<int64_t>(left + mask.width - 1, view.clipXMax);
  const int64_t r0 = std::max<int64_t>(bottom, view.clipYMin);
  const int64_t r1 = std::min<int64_t>(bottom + mask.height - 1, view.clipYMax);
  if (c0 > c1 || r0 > r1) return 0;
  if (BlockDevice(raster.output, colour)) {
    if (BlendBlock(raster, text, mask, Placed{left, bottom, c0, c1, r0, r1}, colour, err) == 0) return 0;
    lower::Report(err, "eevg_AFiller", 3, "Unable to fill");
    return -1;
  }
  lower::Clear(err);
  if (PixelDevice(raster.output, colour)) {
    if (WritePixels(raster, mask, Placed{left, bottom, c0, c1, r0, r1}, colour, tables, err) == 0) return 0;
    lower::Report(err, "eevg_AFiller", 3, "Unable to fill");
    return -1;
  }
  uint8_t *buffer = gfx::ScanLineBuffer(raster.fill, view.deviceWidth, err);
  if (!buffer) return -1;
  if (Eevg_HtfControl *strip = StripOf(raster.output)) gfx::eevg_HtfColor(strip, colour);
  const std::size_t span = static_cast<std::size_t>(c1 - c0) + 1;
  for (int64_t row = r0; row <= r1; ++row) {
    const uint8_t *cover = mask.cover.get() + (row - bottom) * mask.stride + (c0 - left);
    // The row's covered columns.
    std::size_t first = 0, last = span;
    while (first < span && cover[first] == 0) ++first;
    if (first == span) continue;
    while (cover[last - 1] == 0) --last;
    uint8_t *bytes = buffer + c0;
    for (std::size_t c = first; c < last; ++c) bytes[c] = cover[c] == 255 ? 16 : cover[c] / 16; // back to counts
    const int32_t status = gfx::eevg_AntLine(raster, buffer, static_cast<int32_t>(c0 + first),
                                             static_cast<int32_t>(c0 + last - 1),
                                             static_cast<int32_t>(row), colour, err);
    std::memset(bytes + first, 0, last - first);
    if (status != 0) {
      lower::Report(err, "eevg_AFiller", 3, "Unable to fill");
      return -1;
    }
  }
  return 0;
}

// Draws the glyph's mask with its origin at (x, y): 1 when drawn (or nothing to draw), -1 with a
// report.
[[gnu::always_inline]] inline int32_t DrawMask(const text::GlyphCanvas &c, const text::GlyphShape &shape,
                                              const text::GlyphMask &mask, int32_t x, int32_t y,
                                              const text::GlyphReports &r, PaintTables &tables,
                                              Eerr_ErrorReport **err) {
  if (!mask.cover) return 1;
  Eevg_Output &output = c.pen.raster.output;
  const Eevg_DeviceColor colour = output.overrideActive ? output.overrideDeviceColour : c.line.lineColours[0];
  output.fillPattern = c.text.fillPattern;
  const int32_t status = WriteMask(c.pen.raster, c.text, mask, x, y, colour, tables, err);
  output.fillPattern = nullptr;
  if (status != 0) {
    lower::Report(err, "eevg_LOFiller", 1, "Unable to complete fill");
    lower::Report(err, r.reporter, r.fillCode, r.fill, static_cast<unsigned>(shape.character));
    return -1;
  }
  return 1;
}

// The glyphs a thread drew lately, by a hash of their character, font and phase, found again
// without the cache's lock and index and without counting a holder more. A slot holds a small
// glyph only (what the slots keep beside the cache stays small) and the cache's generation when
// it was taken: a font freed since leaves every slot stale. The glyph's key lies in the glyph, so
// that the slots stay small and a find reads the memory the drawing reads next.
constexpr std::size_t kRecentSlots = 2048;
constexpr std::size_t kRecentBytes = 4096;
struct RecentGlyph {
  uint64_t generation = 0; // 0: empty
  std::shared_ptr<const text::GlyphMask> mask;
};
struct RecentGlyphs {
  std::array<RecentGlyph, kRecentSlots> slots;
  RecentGlyph &For(const text::GlyphShape &shape, int32_t phaseX, int32_t phaseY) {
    const uint32_t h = (shape.character * 0x9E3779B1u) ^ static_cast<uint32_t>(shape.handle * 0x85EBCA6Bu) ^
                       static_cast<uint32_t>(phaseX << 3 | phaseY) * 0xC2B2AE35u;
    return slots[(h >> 16) % kRecentSlots];
  }
};
// What a thread keeps for the glyphs it draws, found once per glyph: the glyphs it drew lately,
// the blend tables of its last paints, and the cache (found once for the thread).
struct ThreadGlyphs {
  RecentGlyphs recent;
  PaintTables paints;
  text::GlyphCache *cache = nullptr;
};
// The calling thread's, made on its first glyph and freed when the thread ends. The glyphs find
// it through a plain per-thread pointer: one look-up of the thread's storage, with no check of
// its initialisation (the holder below is touched only when it is made). The pointer is one word
// of the threads' initial storage, read at a fixed offset from the thread pointer without a call
// (the loader keeps room for such words of libraries loaded later).
[[gnu::tls_model("initial-exec")]] thread_local ThreadGlyphs *threadGlyphs = nullptr;
struct ThreadGlyphsHolder {
  lower::HeapPtr<ThreadGlyphs> held;
  ~ThreadGlyphsHolder() { threadGlyphs = nullptr; }
};
thread_local ThreadGlyphsHolder threadGlyphsHolder;
// The calling thread's state, made when it has none; null when memory runs out.
[[gnu::cold, gnu::noinline]] ThreadGlyphs *MakeThreadGlyphs() {
  ThreadGlyphsHolder &holder = threadGlyphsHolder;
  if (!holder.held) {
    holder.held.reset(lower::HeapNew<ThreadGlyphs>());
    if (holder.held) holder.held->cache = &text::Glyphs();
  }
  threadGlyphs = holder.held.get();
  return threadGlyphs;
}
ThreadGlyphs *ThisThreadGlyphs() {
  if (ThreadGlyphs *thread = threadGlyphs) [[likely]]
    return thread;
  return MakeThreadGlyphs();
}

// Whether the key is that of the shape at the phase: bit for bit, two words at a time, read where
// the two lie (the key has no padding).
[[gnu::always_inline]] inline bool KeyOf(const text::GlyphKey &key, const text::GlyphShape &shape, int32_t phaseX,
                                         int32_t phaseY) {
  static_assert(sizeof(text::GlyphKey) == sizeof(text::GlyphShape) + 2 * sizeof(int32_t) &&
                sizeof(text::GlyphShape) % 8 == 0);
  typedef uint64_t Words __attribute__((vector_size(16)));
  const unsigned char *a = reinterpret_cast<const unsigned char *>(&key.shape);
  const unsigned char *b = reinterpret_cast<const unsigned char *>(&shape);
  Words differ{static_cast<uint32_t>(key.phaseX ^ phaseX) | static_cast<uint32_t>(key.phaseY ^ phaseY), 0};
  std::size_t k = 0;
#pragma GCC unroll 8
  for (; k + sizeof(Words) <= sizeof shape; k += sizeof(Words)) {
    Words u, v;
    std::memcpy(&u, a + k, sizeof u);
    std::memcpy(&v, b + k, sizeof v);
    differ |= u ^ v;
  }
  if constexpr (sizeof shape % sizeof(Words) != 0) {
    uint64_t u, v;
    std::memcpy(&u, a + k, 8);
    std::memcpy(&v, b + k, 8);
    differ[0] |= u ^ v;
  }
  return (differ[0] | differ[1]) == 0;
}

// The glyph at the phase when the thread's slot for it does not hold it: found in the cache, or
// made and kept there. A small glyph takes the slot (2: drawn from the slot); a large one is drawn
// from here (1, or -1 with a report). 0 when the cache cannot serve it, -1 with a report when the
// glyph cannot be made.
[[gnu::noinline]] int32_t FillFromKept(const text::GlyphCanvas &c, const text::GlyphShape &shape, int32_t x, int32_t y,
                                       const text::GlyphOutline &outline, const text::GlyphReports &r,
                                       ThreadGlyphs &thread, RecentGlyph &recent, uint64_t generation,
                                       Eerr_ErrorReport **err) {
  text::GlyphCache &cache = *thread.cache;
  const text::GlyphKey key{shape, x & 7, y & 7};
  std::shared_ptr<const text::GlyphMask> found = cache.Find(key);
  if (!found) {
    bool failed = false;
    found = MakeMask(c, key, outline, r, failed, err);
    if (failed) return -1;
    if (!found) return 0;
    cache.Keep(key, found);
  }
  if (found->Bytes() <= kRecentBytes && found->key == key) {
    recent.mask = found;
    recent.generation = generation;
    return 2;
  }
  // Drawn from the glyph held here.
  return DrawMask(c, shape, *found, x, y, r, thread.paints, err);
}

// The glyph's fill from the cache at the rounded origin (x, y). 1 when drawn (or nothing to
// draw), 0 when the cache cannot serve it, -1 with a report.
int32_t FillFromCache(const text::GlyphCanvas &c, const text::GlyphShape &shape, int32_t x, int32_t y,
                      const text::GlyphOutline &outline, const text::GlyphReports &r,
                      Eerr_ErrorReport **err) {
  const int32_t phaseX = x & 7, phaseY = y & 7;
  ThreadGlyphs *const state = ThisThreadGlyphs();
  if (!state) return 0; // no memory for the thread's glyphs: drawn from the outline
  ThreadGlyphs &thread = *state;
  const uint64_t generation = thread.cache->Generation();
  RecentGlyph &recent = thread.recent.For(shape, phaseX, phaseY);
  if (recent.generation != generation || !KeyOf(recent.mask->key, shape, phaseX, phaseY)) {
    const int32_t kept = FillFromKept(c, shape, x, y, outline, r, thread, recent, generation, err);
    if (kept != 2) return kept;
  }
  return DrawMask(c, shape, *recent.mask, x, y, r, thread.paints, err);
}

// The glyph made from its outline at (x, y) and painted there: filled (when withFill) and
// outlined by the text controls' switches. 0, or -1 with a report.
int32_t PaintFromOutline(const text::GlyphCanvas &c, const text::GlyphShape &shape, double x, double y,
                         const text::GlyphOutline &outline, const text::GlyphReports &r, bool withFill,
                         Eerr_ErrorReport **err) {
  if (!outline.make(outline.context, x, y, err)) return -1;
  return text::PaintGlyph(c, static_cast<char16_t>(shape.character), r, err, withFill);
}

// The fill alone of a glyph the cache cannot serve, from its outline at the rounded origin (x, y).
// 0, or -1 with a report.
[[gnu::noinline]] int32_t FillFromOutline(const text::GlyphCanvas &c, const text::GlyphShape &shape, int32_t x,
                                          int32_t y, const text::GlyphOutline &outline,
                                          const text::GlyphReports &r, Eerr_ErrorReport **err) {
  const int32_t saved = c.text.glyphOutline;
  c.text.glyphOutline = 0;
  const int32_t painted = PaintFromOutline(c, shape, x, y, outline, r, true, err);
  c.text.glyphOutline = saved;
  return painted;
}

// The glyph's fill at the rounded origin (x, y): from the cache, or from the outline where the
// cache cannot serve it. 0, or -1 with a report.
int32_t FillSnapped(const text::GlyphCanvas &c, const text::GlyphShape &shape, int32_t x, int32_t y,
                    const text::GlyphOutline &outline, const text::GlyphReports &r, Eerr_ErrorReport **err) {
  const int32_t status = FillFromCache(c, shape, x, y, outline, r, err);
  if (status != 0) [[likely]]
    return status < 0 ? -1 : 0;
  return FillFromOutline(c, shape, x, y, outline, r, err);
}

} // namespace

bool text::GlyphKey::operator==(const GlyphKey &other) const {
  return KeyOf(*this, other.shape, other.phaseX, other.phaseY);
}

std::size_t text::GlyphKeyHash::operator()(const GlyphKey &key) const {
  // The key's 64-bit words (the shape has no padding), each mixed in by a multiply and a shift.
  uint64_t words[sizeof key.shape / 8];
  std::memcpy(words, &key.shape, sizeof words);
  uint64_t h = static_cast<uint64_t>(static_cast<uint32_t>(key.phaseX)) << 32 |
               static_cast<uint32_t>(key.phaseY);
  for (const uint64_t w : words) {
    h = (h ^ w) * 0x9e3779b97f4a7c15ull;
    h ^= h >> 29;
  }
  return static_cast<std::size_t>(h);
}

std::size_t text::GlyphMask::Bytes() const {
  const std::size_t listed =
      rows ? (static_cast<std::size_t>(height) + 1) * sizeof(int32_t) + static_cast<std::size_t>(pieceCount) * sizeof(Piece)
           : 0;
  return kEntryBytes + static_cast<std::size_t>(stride) * static_cast<std::size_t>(height) + listed;
}

std::shared_ptr<const text::GlyphMask> text::GlyphCache::Find(const GlyphKey &key) {
  std::shared_lock<std::shared_mutex> lock(mutex_);
  const auto found = index_.find(key);
  if (found == index_.end()) return nullptr;
  found->second->found.store(clock_, std::memory_order_relaxed);
  return found->second->mask;
}

void text::GlyphCache::Keep(const GlyphKey &key, std::shared_ptr<const GlyphMask> mask) {
  if (!mask || mask->Bytes() > capacity_) return;
  try {
    std::lock_guard<std::shared_mutex> lock(mutex_);
    const auto found = index_.find(key);
    if (found != index_.end()) Drop(found->second);
    entries_.emplace_front(key, std::move(mask), clock_);
    try {
      index_.emplace(key, entries_.begin());
    } catch (...) {
      entries_.pop_front();
      throw;
    }
    bytes_ += entries_.front().mask->Bytes();
    while (bytes_ > capacity_) {
      const auto last = std::prev(entries_.end());
      if (last->found.load(std::memory_order_relaxed) > last->placed) {
        last->placed = clock_;
        entries_.splice(entries_.begin(), entries_, last);
      } else {
        Drop(last);
      }
    }
    // Finds from now on come after everything placed so far.
    ++clock_;
  } catch (const std::bad_alloc &) {
    // Not kept: the glyph is made again when it is next drawn.
  }
}

void text::GlyphCache::Forget(int32_t server, int32_t handle) {
  std::lock_guard<std::shared_mutex> lock(mutex_);
  generation_.fetch_add(1, std::memory_order_acq_rel);
  for (auto entry = entries_.begin(); entry != entries_.end();) {
    const auto next = std::next(entry);
    if (entry->key.shape.server == server && entry->key.shape.handle == handle) Drop(entry);
    entry = next;
  }
}

void text::GlyphCache::Drop(std::list<Entry>::iterator entry) {
  bytes_ -= entry->mask->Bytes();
  index_.erase(entry->key);
  entries_.erase(entry);
}

std::size_t text::GlyphCache::Bytes() const {
  std::shared_lock<std::shared_mutex> lock(mutex_);
  return bytes_;
}

std::size_t text::GlyphCache::Count() const {
  std::shared_lock<std::shared_mutex> lock(mutex_);
  return entries_.size();
}

void gfx::FreeGlyphBlock(Eevg_TextControls &text) {
  Eevg_RGBPixelRect *&block = text.glyphBlock;
  if (!block) return;
  eimg_PixelRectDelete(block->red, nullptr);
  eimg_PixelRectDelete(block->green, nullptr);
  eimg_PixelRectDelete(block->blue, nullptr);
  eevg_RGBPixelRectFree(&block);
}

bool text::SnapOrigin(double value, int32_t &snapped) {
  // The floor of the half step, by truncation where the number has a fraction (no call).
  const double half = value / 2 + 0.5;
  double whole = half;
  if (std::fabs(half) < 0x1p52) {
    whole = static_cast<double>(static_cast<int64_t>(half));
    if (whole > half) whole -= 1;
  }
  const double even = 2 * whole;
  if (!(std::fabs(even) <= gfx::kShapeSafeLimit / 2)) return false;
  snapped = static_cast<int32_t>(even);
  return true;
}

text::GlyphCache &text::Glyphs() {
  static GlyphCache cache(EEVG_GLYPH_CACHE_BYTES);
  return cache;
}

int32_t text::DrawGlyph(const GlyphCanvas &c, const GlyphShape &shape, double x, double y,
                        const GlyphOutline &outline, const GlyphReports &r,
                        Eerr_ErrorReport **err) {
  const bool fill = c.text.glyphFill && c.text.fillPattern;
  const bool trace = c.text.glyphOutline != 0;
  const int32_t mode = c.text.glyphDrawing;
  int32_t sx = 0, sy = 0;
  const bool snapped = SnapOrigin(x, sx) && SnapOrigin(y, sy);
  if (mode == kPlainGlyphs || !snapped || !fill || !FillerDraws(c.pen.raster.output))
    return PaintFromOutline(c, shape, x, y, outline, r, true, err);
  if (mode == kPlainSnappedGlyphs) return PaintFromOutline(c, shape, sx, sy, outline, r, true, err);
  // Without an outline to trace, the fill is all.
  if (!trace) return FillSnapped(c, shape, sx, sy, outline, r, err);
  auto fillPart = [&]() { return FillSnapped(c, shape, sx, sy, outline, r, err); };
  auto tracePart = [&]() { return PaintFromOutline(c, shape, sx, sy, outline, r, false, err); };
  if (c.text.textFillOrder == 1) return tracePart() != 0 ? -1 : fillPart();
  return fillPart() != 0 ? -1 : tracePart();
}
