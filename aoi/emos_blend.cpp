// Blending a zone of a mosaic: block by block and layer by layer, the mosaic's pixels (A) and the
// added image's (B) are combined by the blending method where the areas of interest of both say
// which pixels are valid; feathering weighs them by the pixel's distances to the zone's edges.
#include <algorithm>
#include <cmath>
#include <limits>

#include "eaoi.h"
#include "emos_internal.h"
#include "epxm.h"
#include "erga.h"
#include "owned_records.h"

namespace lower = taviron::lower;
namespace emos = taviron::emos;
using emos::Box;

namespace taviron::emos {

// The origin is the centre of the upper left pixel, so a distance from it, divided by the cell
// size and rounded, gives the pixel whose centre is nearest. The negated comparisons also turn
// away a cell size that is not a number.
bool Grid::Of(const Eprj_MapInfo *map, Grid &out) {
  if (!map || !map->upperLeftCenter || !map->pixelSize || !(map->pixelSize->width > 0) ||
      !(map->pixelSize->height > 0) || !RunsEastAndSouth(map))
    return false;
  out = {map->upperLeftCenter->x, map->upperLeftCenter->y, map->pixelSize->width, map->pixelSize->height};
  return true;
}

bool RunsEastAndSouth(const Eprj_MapInfo *map) {
  const Eprj_Coordinate *ul = map ? map->upperLeftCenter : nullptr, *lr = map ? map->lowerRightCenter : nullptr;
  return !ul || !lr || (lr->x >= ul->x && lr->y <= ul->y);
}

// Both ends of the window are inclusive, and rows count downwards, so the box's upper edge y2
// gives the first row. With ulx 100 and cells of 10, a box from x 124 to 156 covers columns 2 to
// 6, a width of 5.
Window WindowOf(const Box &box, const Grid &grid, int32_t columns, int32_t rows) {
  const int32_t column1 = std::max(0, Nint((box.x1 - grid.ulx) / grid.cellX)),
                row1 = std::max(0, Nint((grid.uly - box.y2) / grid.cellY));
  const int32_t column2 = std::min(columns - 1, Nint((box.x2 - grid.ulx) / grid.cellX)),
                row2 = std::min(rows - 1, Nint((grid.uly - box.y1) / grid.cellY));
  // A box beside the grid puts the last column or row before the first; the negative size becomes
  // 0, an empty window. The subtraction is done in 64 bits because the unclamped end can lie far
  // below zero.
  const int64_t width = int64_t{column2} - column1 + 1, height = int64_t{row2} - row1 + 1;
  return {column1, row1, static_cast<int32_t>(std::clamp<int64_t>(width, 0, INT32_MAX)),
          static_cast<int32_t>(std::clamp<int64_t>(height, 0, INT32_MAX))};
}

void LargestSize(const Eimg_LayerStack *stack, int32_t &width, int32_t &height) {
  width = height = 0;
  for (int32_t k = 0; k < stack->count; ++k) {
    width = std::max(width, stack->layers[k]->width);
    height = std::max(height, stack->layers[k]->height);
  }
}

// Counted in output cells, and positive where the input begins to the right of or below the
// output: origins at x 130 and 100 with cells of 10 give 3 columns.
void InputOffset(const Grid &input, const Grid &output, int32_t &columns, int32_t &rows) {
  columns = Nint((input.ulx - output.ulx) / output.cellX);
  rows = Nint((output.uly - input.uly) / output.cellY);
}

// Compares the drift that adds up over the image's extent, not the cell sizes alone. Cells of 10
// and 10.001 drift by 1 over 1000 columns and pass, but by 6 over 6000 and fail, the limit being
// half an output cell, here 5.
bool SameCells(const Grid &input, const Grid &output, int32_t width, int32_t height) {
  return std::fabs(input.cellX - output.cellX) * std::max(width, 1) <= 0.5 * output.cellX &&
         std::fabs(input.cellY - output.cellY) * std::max(height, 1) <= 0.5 * output.cellY;
}

namespace {

// Whether elements of the pixel type convert to doubles.
bool Convertible(int32_t pixelType) { return pixelType >= 0 && pixelType < EPXM_CONVERT_TYPES; }

// The element of the pixel type at `at` as a double.
double AsDouble(int32_t pixelType, const void *at) {
  double value = 0;
  // The conversions are laid out by source type, then by target type. The index is not checked
  // here, so callers test Convertible first.
  emsc_AddressOf_epxm_Convert()[pixelType * EPXM_CONVERT_TYPES + EGDA_TYPE_F64](at, &value, 1);
  return value;
}

} // namespace

double BackgroundValue(Eimg_Layer *layer) {
  if (!layer || !Convertible(layer->pixelType)) return 0;
  lower::PixelRectPtr pixel(
      eimg_PixelRectCreate(1, 1, layer->pixelType, nullptr));
  // Column -1, row -1 lies outside the raster, and what the read delivers there is taken as the
  // background. A failed read gives 0 without a report.
  if (!pixel || eimg_LayerRasterPixelRectGet(layer, -1, -1, 1, 1, pixel.get(), nullptr) != 0) return 0;
  return AsDouble(layer->pixelType, pixel->origin);
}

bool NoDataValue(Eimg_Layer *layer, double &value) {
  if (!layer) return false;
  lower::MatrixPtr values(eimg_StatisticsAreValuesExcluded(layer, nullptr));
  if (!values || values->count < 1 || !values->origin || !Convertible(values->pixelType)) return false;
  value = AsDouble(values->pixelType, values->origin);
  return true;
}

namespace {

constexpr const char *kReadThrough = "emos_LayerReadThroughContrastTable";

// Also checks that a row's bytes fit in the pitch, which RowOf and Apply rely on when they step
// from row to row; a larger pitch is accepted.
bool IsRaster(const Egda_BaseData *rect, int32_t pixelType) {
  return rect && rect->pixelType == pixelType && rect->origin && rect->rows > 0 && rect->columns > 0 &&
         (rect->objectType == EGDA_RASTER || rect->objectType == EGDA_SCALAR) &&
         rect->pitch >= rect->columns * rect->elementSize;
}

// The read of emos_LayerReadThroughContrastTable, reporting under its name (code 1).
bool ReadRect(Egda_BaseData *rect, Eimg_Layer *layer, int32_t column, int32_t row, Eerr_ErrorReport **err) {
  lower::CalleeReport inner;
  if (rect && eimg_LayerRead(layer, column, row, rect->columns, rect->rows, rect, &inner) == 0) return true;
  lower::ReportChained(err, inner, kReadThrough, 1, "%s", "");
  return false;
}

} // namespace

ContrastLookup::ContrastLookup(Eimg_Layer *layer, const Esta_ContrastTable *table) {
  // Leaving early keeps the lookup without values, and Apply and At then return pixels unchanged:
  // a missing or unsuitable table is no error.
  if (!layer || !table || table->rows < 1 || table->pixelType != EGDA_TYPE_F64) return;
  // The layer's bin function: that of its descriptor table, as its stored histogram carries it.
  lower::HistogramPtr bins(eimg_HistogramRead(layer, nullptr, 0, -1, nullptr));
  if (!bins || !bins->binFunction) return;
  bins_ = std::move(bins);
  // The values are not copied, so the contrast table has to outlive the lookup.
  values_ = reinterpret_cast<const double *>(table->origin);
  count_ = table->rows;
  // A layer of at most 8 bits holds whole values of -128 to 255 (unless read through a transform
  // that interpolates): each is mapped once.
  small_ = layer->pixelType <= EGDA_TYPE_S8;
  if (small_)
    for (int32_t v = kLow; v <= kHigh; ++v) mapped_[v - kLow] = Through(v);
}

double ContrastLookup::Through(double v) const {
  // An entry is a fraction, scaled here to the table's last index: with 256 entries, 0.2 gives 51.
  // A value beyond the first or last bin takes the entry at that end.
  return (count_ - 1) * values_[std::clamp(erga_DataToBin(bins_->binFunction, v), 0, count_ - 1)];
}

void ContrastLookup::Apply(Egda_BaseData *rect, const double *noData) const {
  if (!values_ || !IsRaster(rect, EGDA_TYPE_F64)) return;
  for (int32_t i = 0; i < rect->rows; ++i) {
    auto *line = reinterpret_cast<double *>(rect->origin + static_cast<std::ptrdiff_t>(i) * rect->pitch);
    if (small_ && !noData) {
      for (int32_t j = 0; j < rect->columns; ++j) {
        const double v = line[j];
        // The range is tested before the cast, since converting a double that does not fit into an
        // int32_t is undefined. Fractions and NaN fail the test and go through the bin function.
        const bool whole = v >= kLow && v <= kHigh && v == static_cast<int32_t>(v);
        line[j] = whole ? mapped_[static_cast<int32_t>(v) - kLow] : Through(v);
      }
      continue;
    }
    for (int32_t j = 0; j < rect->columns; ++j) {
      const double v = line[j];
      // A no-data pixel keeps its value, so that Combiner can still recognise it after the
      // contrast table was applied.
      if (noData && IsNoData(v, *noData)) continue;
      const bool whole = small_ && v >= kLow && v <= kHigh && v == static_cast<int32_t>(v);
      line[j] = whole ? mapped_[static_cast<int32_t>(v) - kLow] : Through(v);
    }
  }
}

double ContrastLookup::At(double v, const double *noData) const {
  if (!values_ || (noData && IsNoData(v, *noData))) return v;
  const bool whole = small_ && v >= kLow && v <= kHigh && v == static_cast<int32_t>(v);
  return whole ? mapped_[static_cast<int32_t>(v) - kLow] : Through(v);
}

std::vector<ContrastLookup> ContrastLookups(Eimg_LayerStack *input, int32_t layers, Esta_ContrastTable **tables,
                                            bool useTables) {
  std::vector<ContrastLookup> lookups;
  lookups.reserve(static_cast<std::size_t>(std::max(layers, 0)));
  // A layer without a table still gets a lookup, an empty one, which keeps positions in the vector
  // equal to layer numbers.
  for (int32_t k = 0; k < layers; ++k)
    lookups.emplace_back(useTables && tables ? ContrastLookup(input->layers[k], tables[k]) : ContrastLookup());
  return lookups;
}

bool ReadBlock(Egda_BaseData *rect, Eimg_Layer *layer, const ContrastLookup *lookup, const double *noData,
               int32_t column, int32_t row, const char *reporter, Eerr_ErrorReport **err) {
  lower::CalleeReport inner;
  if (ReadRect(rect, layer, column, row, &inner)) {
    if (lookup) lookup->Apply(rect, noData);
    return true;
  }
  lower::ReportChained(err, inner, reporter, 2, "%s", "");
  return false;
}

bool WriteBlock(Eimg_Layer *layer, const Window &block, const Egda_BaseData *rect, const char *reporter,
                Eerr_ErrorReport **err) {
  lower::CalleeReport inner;
  // The block's size is passed, not the rectangle's, because a block may be smaller than the
  // working rectangle that holds it.
  if (eimg_LayerWrite(layer, block.column, block.row, block.width, block.height, rect, &inner) == 0)
    return true;
  lower::ReportChained(err, inner, reporter, 3, "%s", "");
  return false;
}

} // namespace taviron::emos

using emos::IsRaster;
using emos::ReadRect;

namespace {

// An f64 raster or a byte mask as rows of values.
template <class T> T *RowOf(const Egda_BaseData *rect, int32_t row) {
  return reinterpret_cast<T *>(rect->origin + static_cast<std::ptrdiff_t>(row) * rect->pitch);
}

// A feather record's zone in output columns and rows, and the blend of A and B at a pixel.
struct FeatherZone {
  double x1 = 0, x2 = 0, rowLower = 0, rowUpper = 0;
  const Emos_FeatherRecord *record = nullptr;

  // Keeps a pointer to the record, which must outlive the zone; emos_Feathering hands in its own
  // by-value parameter, alive for the whole call.
  FeatherZone(const Emos_FeatherRecord &f, const emos::Grid &grid)
      : x1((f.leftX - grid.ulx) / grid.cellX), x2((f.rightX - grid.ulx) / grid.cellX),
        rowLower((grid.uly - f.lowerY) / grid.cellY), rowUpper((grid.uly - f.upperY) / grid.cellY),
        record(&f) {}

  double Blend(double a, double b, double column, double row) const {
    const double dL = column - x1, dR = x2 - column, dLo = rowLower - row, dUp = row - rowUpper;
    if (record->kind == EMOS_FEATHER_RECTANGLE) {
      const double h = std::min(dL, dR), v = std::min(dLo, dUp);
      // The nearer edge decides: d is the distance to it, s half the zone's extent in that
      // direction. With x1 10, x2 30 and rows 0 to 100, column 15 of row 50 has d 5 and s 10, so
      // values of 100 and 200 blend to 150.
      const double d = h <= v ? h : v, s = h <= v ? std::abs(x2 - x1) / 2 : std::abs(rowLower - rowUpper) / 2;
      const double from = record->reverse ? b : a, to = record->reverse ? a : b;
      // On the edge or outside it the pixel is wholly `from`, and at half the extent wholly `to`.
      // Past both tests s is greater than 0, so a zone without extent does not reach the division.
      if (d <= 0) return from;
      if (d >= s) return to;
      return from + (to - from) * d / s;
    }
    // Other kinds weigh two groups of edges: d1 is the least distance to an edge coded
    // EMOS_EDGE_NEW, d2 to one of the rest. With no NEW edge d1 stays at kFar and the result is
    // practically a; with NEW edges alone it is practically b.
    constexpr double kFar = 1e10;
    double d1 = kFar, d2 = kFar;
    const double distances[4] = {dL, dR, dLo, dUp};
    const int32_t codes[4] = {record->leftCode, record->rightCode, record->lowerCode, record->upperCode};
    for (int k = 0; k < 4; ++k) {
      if (distances[k] > kFar) continue;
      double &d = codes[k] == EMOS_EDGE_NEW ? d1 : d2;
      d = std::min(d, distances[k]);
    }
    // Tested first, so b also wins where both distances are negative.
    if (d1 < 0) return b;
    if (d2 < 0) return a;
    // The floor keeps the sum above zero where edges of both groups meet; at such a corner the two
    // values are averaged.
    d1 = std::max(d1, 1e-10);
    d2 = std::max(d2, 1e-10);
    // The result tends to b at a NEW edge and to a at the others: d1 3 and d2 1 give a three
    // quarters of the weight, so a 100 and b 200 make 125.
    return b + (a - b) * d1 / (d1 + d2);
  }
};

// Combines one block: A and B where their masks say, the background where neither does.
struct Combiner {
  int32_t method;
  double background;
  bool hasNoData;
  double noData;
  const FeatherZone *zone;

  double Combine(double a, bool inA, double b, bool inB, double column, double row) const {
    if (!inA && !inB) return background;
    if (!inA) return b;
    if (!inB) return a;
    if (hasNoData) {
      // Overlay looks at b alone: where b is no-data the mosaic's pixel stands, whatever it is. In
      // the other methods a no-data a gives way to b, even if b is no-data too.
      if (method == EMOS_OVERLAY) return emos::IsNoData(b, noData) ? a : b;
      if (emos::IsNoData(a, noData)) return b;
      if (emos::IsNoData(b, noData)) return a;
    }
    switch (method) {
      case EMOS_OVERLAY:
        return b;
      case EMOS_AVERAGE:
        return (a + b) / 2;
      case EMOS_MAXIMUM:
        return a > b ? a : b;
      case EMOS_MINIMUM:
        return a < b ? a : b;
      default:
        return zone->Blend(a, b, column, row);
    }
  }
};

} // namespace

extern "C" int32_t emos_LayerReadThroughContrastTable(Egda_BaseData *rect, Eimg_Layer *layer,
                                                      const Esta_ContrastTable *table, const double *noData,
                                                      int32_t column, int32_t row,
                                                      Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!ReadRect(rect, layer, column, row, err)) return -1;
  if (!table || table->rows < 1 || table->pixelType != EGDA_TYPE_F64 || !IsRaster(rect, EGDA_TYPE_F64))
    return 0;
  // The lookup is built anew on each call, which reads the layer's histogram; emos_Feathering
  // builds its lookups once, before its blocks.
  emos::ContrastLookup(layer, table).Apply(rect, noData);
  return 0;
} TAVIRON_GUARD(err, -1)

extern "C" int32_t emos_Feathering(const Evec_Bbox *zoneBox, Eimg_LayerStack *output, Eimg_LayerStack *input,
                                   Esta_ContrastTable **tables, int32_t method, const Eprj_MapInfo *inputMap,
                                   const Eprj_MapInfo *outputMap, Egda_BaseData *mosaicMask,
                                   Egda_BaseData *imageMask, Egda_BaseData *result, Egda_BaseData *mosaicRect,
                                   Egda_BaseData *imageRect, Emos_FeatherRecord feather, int32_t useTables,
                                   Eerr_ErrorReport **err) try {
  lower::Clear(err);
  Box zone;
  if (!Box::Read(zoneBox, zone)) return 0;
  if (method < EMOS_OVERLAY || method > EMOS_NO_BLENDING) {
    lower::Report(err, __func__, 2, "No such option");
    return -1;
  }
  if (method == EMOS_NO_BLENDING) return 0; // the mosaic keeps its pixels
  emos::Grid in, out;
  // The mosaic's rectangle sets the block size, so the other working rectangles must be at least
  // as large. The mosaic's mask needs 2 by 2 even for smaller blocks, because the render below
  // asks for no less.
  if (!emos::Usable(output) || !emos::Usable(input) || !emos::Grid::Of(inputMap, in) ||
      !emos::Grid::Of(outputMap, out) || !IsRaster(mosaicRect, EGDA_TYPE_F64) ||
      !IsRaster(imageRect, EGDA_TYPE_F64) || !IsRaster(result, EGDA_TYPE_F64) ||
      !IsRaster(mosaicMask, EGDA_TYPE_U8) || !IsRaster(imageMask, EGDA_TYPE_U8) ||
      imageRect->rows < mosaicRect->rows || imageRect->columns < mosaicRect->columns ||
      result->rows < mosaicRect->rows || result->columns < mosaicRect->columns ||
      mosaicMask->rows < std::max(2, mosaicRect->rows) ||
      mosaicMask->columns < std::max(2, mosaicRect->columns) || imageMask->rows < mosaicRect->rows ||
      imageMask->columns < mosaicRect->columns) {
    lower::Report(err, __func__, 1, "Invalid layers, map information or working rectangles");
    return -1;
  }
  // One whole-cell offset serves the entire image, which holds only if the cell sizes agree over
  // its extent; the first band's size stands for that extent.
  if (!emos::SameCells(in, out, input->layers[0]->width, input->layers[0]->height)) {
    lower::Report(err, __func__, 1, "The image's cells of %g x %g are not the mosaic's of %g x %g", in.cellX,
                  in.cellY, out.cellX, out.cellY);
    return -1;
  }
  if (input->count < output->count) {
    lower::Report(err, __func__, 1, "The image has %d bands, the mosaic %d", input->count, output->count);
    return -1;
  }
  // The first mosaic band supplies the no-data value, the background and the area of interest used
  // for all bands.
  Eimg_Layer *first = output->layers[0];
  double noData = 0;
  const bool hasNoData = emos::NoDataValue(first, noData);
  const FeatherZone featherZone(feather, out);
  const Combiner combiner{method, emos::BackgroundValue(first), hasNoData, noData, &featherZone};
  int32_t width = 0, height = 0;
  emos::LargestSize(output, width, height);
  const emos::Window window = emos::WindowOf(zone, out, width, height);
  int32_t offsetColumns = 0, offsetRows = 0;
  emos::InputOffset(in, out, offsetColumns, offsetRows);
  const int32_t layers = std::min(output->count, input->count);
  const std::vector<emos::ContrastLookup> lookups = emos::ContrastLookups(input, layers, tables, useTables != 0);
  // The lambda handles one block with its bands. When it returns false the call ends with -1, and
  // what was written up to then stays in the mosaic.
  return emos::ForEachBlock(
             window, mosaicRect->columns, mosaicRect->rows,
             [&](const emos::Window &block) {
               lower::CalleeReport inner;
               // The mask is shared by the blocks, so the previous block's pixels are cleared
               // before the render.
               erga_MaskSetToFalse(mosaicMask, nullptr);
               if (eaoi_LayerAoiRender(first, block.column, block.row, std::max(block.width, 2),
                                       std::max(block.height, 2), mosaicMask, &inner) != 0) {
                 lower::ReportChained(err, inner, "emos_Feathering", 12,
                                      "Error reported by function eaoi_LayerAoiRender");
                 return false;
               }
               const int32_t inColumn = emos::InputPosition(block.column, offsetColumns),
                             inRow = emos::InputPosition(block.row, offsetRows);
               if (input->layers[0]->aoi) {
                 erga_MaskSetToFalse(imageMask, nullptr);
                 if (eaoi_LayerAoiRender(input->layers[0], inColumn, inRow, block.width, block.height,
                                         imageMask, &inner) != 0) {
                   lower::ReportChained(err, inner, "emos_Feathering", 12,
                                        "Error reported by function eaoi_LayerAoiRender");
                   return false;
                 }
               } else {
                 erga_MaskSetToTrue(imageMask, nullptr);
               }
               for (int32_t k = 0; k < layers; ++k) {
                 // The no-data value is the mosaic's, compared with the image's pixels before the
                 // contrast table changes them.
                 if (!emos::ReadBlock(imageRect, input->layers[k], &lookups[static_cast<std::size_t>(k)],
                                      hasNoData ? &noData : nullptr, inColumn, inRow, "emos_Feathering", err))
                   return false;
                 if (eimg_LayerRead(output->layers[k], block.column, block.row, block.width, block.height,
                                    mosaicRect, &inner) != 0) {
                   lower::ReportChained(err, inner, "emos_Feathering", 2, "%s", "");
                   return false;
                 }
                 for (int32_t i = 0; i < block.height; ++i) {
                   const double *a = RowOf<double>(mosaicRect, i), *b = RowOf<double>(imageRect, i);
                   const uint8_t *inA = RowOf<uint8_t>(mosaicMask, i), *inB = RowOf<uint8_t>(imageMask, i);
                   double *to = RowOf<double>(result, i);
                   // The position is given in mosaic columns and rows, the system in which
                   // FeatherZone keeps its edges: block.column 512 and j 3 mean column 515.
                   for (int32_t j = 0; j < block.width; ++j)
                     to[j] = combiner.Combine(a[j], inA[j] != 0, b[j], inB[j] != 0, block.column + j,
                                              block.row + i);
                 }
                 if (!emos::WriteBlock(output->layers[k], block, result, "emos_Feathering", err))
                   return false;
               }
               return true;
             })
             ? 0
             : -1;
} TAVIRON_GUARD(err, -1)
