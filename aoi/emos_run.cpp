// The mosaic run: images added one after another into a new file (the union of their extents)
// or into the reference image's own file. Each added image is split into its own rectangle,
// copied as it is, and side strips blended with what the mosaic holds; the mosaic's area of
// interest grows with every image, so that later blending knows which pixels it holds.
#include <algorithm>
#include <array>
#include <filesystem>
#include <system_error>
#include <vector>

#include "eaoi.h"
#include "efga.h"
#include "emos_internal.h"
#include "epxm.h"
#include "owned_records.h"

namespace lower = taviron::lower;
namespace emos = taviron::emos;
using emos::Box;

namespace {

using emos::BoxPtr;
using Area = lower::Owned<Eaoi_AreaOfInterest, eaoi_AreaOfInterestDelete>;

constexpr int32_t kBlock = 200;

// The number (from 1) of the first image with a layer in the file the output name names, or 0:
// a mosaic made into an image's own file would read that image after its layers were replaced.
int32_t ImageInOutput(const Eimg_LayerStackArrayStructure *images, const char *outputName) {
  lower::ParsedLayerName output;
  std::error_code failure;
  if (!lower::ParseLayerName(outputName, output, nullptr, "") || !std::filesystem::exists(output.file, failure))
    return 0;
  for (int32_t i = 0; i < images->count; ++i) {
    const Eimg_LayerStack *stack = images->stacks[i];
    for (int32_t k = 0; stack && stack->layers && k < stack->count; ++k) {
      lower::ParsedLayerName layer;
      if (stack->layers[k] && lower::ParseLayerName(stack->layers[k]->name, layer, nullptr, "") &&
          std::filesystem::equivalent(output.file, layer.file, failure))
        return i + 1;
    }
  }
  return 0;
}

// One contrast table per layer of an image (a slot null for a layer without one).
class ContrastTables {
public:
  ContrastTables() = default;
  ContrastTables(const ContrastTables &) = delete;
  ContrastTables &operator=(const ContrastTables &) = delete;
  ~ContrastTables() { Clear(); }
  void Read(Eimg_LayerStack *stack) {
    Clear();
    for (int32_t k = 0; k < stack->count; ++k) {
      Edsc_Table *descriptor = eimg_TableOpen(stack->layers[k], EIMG_DESCRIPTOR_TABLE, nullptr, 0);
      tables_.push_back(descriptor ? esta_ContrastTableRead(descriptor, nullptr, 0, -1, nullptr) : nullptr);
    }
  }
  Esta_ContrastTable **Data() { return tables_.empty() ? nullptr : tables_.data(); }

private:
  void Clear() {
    for (Esta_ContrastTable *table : tables_) esta_ContrastTableDelete(table, nullptr);
    tables_.clear();
  }
  std::vector<Esta_ContrastTable *> tables_;
};

// The working rectangles of a run: two masks and three double rectangles.
struct WorkRects {
  lower::PixelRectPtr mosaicMask, imageMask, result, mosaic, image;
  bool Make(Eerr_ErrorReport **err) {
    lower::CalleeReport inner;
    const std::pair<lower::PixelRectPtr *, int32_t> made[] = {{&mosaicMask, EGDA_TYPE_U8},
                                               {&imageMask, EGDA_TYPE_U8},
                                               {&result, EGDA_TYPE_F64},
                                               {&mosaic, EGDA_TYPE_F64},
                                               {&image, EGDA_TYPE_F64}};
    for (const auto &[rect, type] : made) {
      rect->reset(eimg_PixelRectCreate(kBlock, kBlock, type, &inner));
      if (!*rect) {
        lower::ReportChained(err, inner, "emos_Mosaicking", 1,
                             "Error reported by function eimg_PixelRectCreate");
        return false;
      }
    }
    return true;
  }
};

// The output pixel of each byte of an image layer of bytes: the value its read gives, through the
// layer's contrast lookup, converted to the output's pixel type as a write of that value converts
// it. Blocks of such a layer go from its bytes to the output's pixels in one step.
class ByteMap {
public:
  // False where a read may not give the stored bytes (a layer of a foreign format, or one read
  // through a transform) or for an output of packed or complex pixels.
  bool Make(Eimg_Layer *input, Eimg_Layer *output, const emos::ContrastLookup &lookup, const double *noData) {
    if (input->external || eimg_LayerTransformationQuery(input) ||
        (input->pixelType != EGDA_TYPE_U8 && input->pixelType != EGDA_TYPE_S8) ||
        output->pixelType < EGDA_TYPE_U8 || output->pixelType > EGDA_TYPE_F64)
      return false;
    const Epxm_ConvertFunction *convert = emsc_AddressOf_epxm_Convert();
    uint8_t bytes[256];
    for (int32_t i = 0; i < 256; ++i) bytes[i] = static_cast<uint8_t>(i);
    double read[256];
    convert[input->pixelType * EPXM_CONVERT_TYPES + EGDA_TYPE_F64](bytes, read, 256);
    for (double &v : read) v = lookup.At(v, noData);
    size_ = egda_PixelTypeSize(output->pixelType);
    convert[EGDA_TYPE_F64 * EPXM_CONVERT_TYPES + output->pixelType](read, table_, 256);
    return true;
  }
  // The output pixels of the bytes of rect `from` (its whole size) into `to`.
  void Apply(const Egda_BaseData &from, Egda_BaseData &to) const {
    switch (size_) {
      case 1: return Map<1>(from, to);
      case 2: return Map<2>(from, to);
      case 4: return Map<4>(from, to);
      default: return Map<8>(from, to);
    }
  }

private:
  template <int32_t Size> void Map(const Egda_BaseData &from, Egda_BaseData &to) const {
    for (int32_t i = 0; i < from.rows; ++i) {
      const uint8_t *in = from.origin + static_cast<std::ptrdiff_t>(i) * from.pitch;
      uint8_t *out = to.origin + static_cast<std::ptrdiff_t>(i) * to.pitch;
      for (int32_t j = 0; j < from.columns; ++j) std::memcpy(out + j * Size, table_ + in[j] * Size, Size);
    }
  }
  int32_t size_ = 1;
  uint8_t table_[256 * 8] = {};
};

// A rectangle of the pixel type and size, the one held reused when it is one.
bool Sized(lower::PixelRectPtr &rect, int32_t width, int32_t height, int32_t type, Eerr_ErrorReport **err) {
  if (rect && rect->columns == width && rect->rows == height && rect->pixelType == type) return true;
  rect.reset(eimg_PixelRectCreate(width, height, type, err));
  return rect != nullptr;
}

} // namespace

extern "C" Eaoi_AreaOfInterest *emos_CreateAoiForWholeImage(const Eprj_MapInfo *image,
                                                            const Eprj_ProParameters *parameters,
                                                            const Eprj_MapInfo *output,
                                                            Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!image || !image->upperLeftCenter || !image->lowerRightCenter) {
    lower::Report(err, __func__, 2, "error from eprj_MapInfoCopy");
    return nullptr;
  }
  const double x1 = image->upperLeftCenter->x, x2 = image->lowerRightCenter->x;
  const double y1 = image->lowerRightCenter->y, y2 = image->upperLeftCenter->y;
  lower::CalleeReport inner;
  lower::CoordBlockPtr block(
      efga_BaseCoordBlockCreate(2, 5, 1, EGDA_TYPE_F64, &inner));
  if (!block) {
    lower::ReportChained(err, inner, __func__, 9, "error from efga_BaseCoordBlockCreate");
    return nullptr;
  }
  const lower::PointView ring(*block->parts[0]);
  const double corners[5][2] = {{x1, y1}, {x2, y1}, {x2, y2}, {x1, y2}, {x1, y1}};
  for (int32_t k = 0; k < 5; ++k) ring.Set(k, corners[k][0], corners[k][1]);
  Area area(eaoi_AreaOfInterestCreate(EAOI_UNION, &inner));
  if (!area) {
    lower::ReportChained(err, inner, __func__, 10, "error from eaoi_AreaOfInterestCreate");
    return nullptr;
  }
  lower::Owned<Eaoi_AoiObject, eaoi_AoiObjectDelete> member(
      eaoi_AoiObjectCreateFromCoordBlock(output ? output : image, parameters, block.get(), &inner));
  if (!member) {
    lower::ReportChained(err, inner, __func__, 11, "error from eaoi_AntAoiObjectCreate");
    return nullptr;
  }
  if (eaoi_AddAoiObject(area.get(), member.get(), &inner) != 0) {
    lower::ReportChained(err, inner, __func__, 12, "error from eaoi_AddAoiObject");
    return nullptr;
  }
  return area.release();
} TAVIRON_GUARD(err, nullptr)

extern "C" int32_t emos_WritePartOfImage(const Evec_Bbox *box, Eimg_LayerStack *output,
                                         Eimg_LayerStack *input, Esta_ContrastTable **tables,
                                         const Eprj_MapInfo *inputMap, const Eprj_MapInfo *outputMap,
                                         Egda_BaseData *rect, int32_t useTables, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  Box part;
  if (!Box::Read(box, part) || part.x1 > part.x2 || part.y1 > part.y2) return 0;
  emos::Grid in, out;
  if (!emos::Usable(output) || !emos::Usable(input) || !emos::Grid::Of(inputMap, in) ||
      !emos::Grid::Of(outputMap, out) || !rect || rect->rows < 1 || rect->columns < 1) {
    lower::Report(err, __func__, 1, "Invalid layers, map information or rectangle");
    return -1;
  }
  if (!emos::SameCells(in, out, input->layers[0]->width, input->layers[0]->height)) {
    lower::Report(err, __func__, 1, "The image's cells of %g x %g are not the mosaic's of %g x %g", in.cellX,
                  in.cellY, out.cellX, out.cellY);
    return -1;
  }
  if (input->count < output->count) {
    lower::Report(err, __func__, 1, "The image has %d bands, the mosaic %d", input->count, output->count);
    return -1;
  }
  double noData = 0;
  const bool hasNoData = emos::NoDataValue(output->layers[0], noData);
  int32_t offsetColumns = 0, offsetRows = 0;
  emos::InputOffset(in, out, offsetColumns, offsetRows);
  const int32_t layers = std::min(output->count, input->count);
  const std::vector<emos::ContrastLookup> lookups = emos::ContrastLookups(input, layers, tables, useTables != 0);
  std::vector<ByteMap> maps(static_cast<std::size_t>(layers));
  std::vector<uint8_t> mapped(static_cast<std::size_t>(layers));
  for (int32_t k = 0; k < layers; ++k)
    mapped[static_cast<std::size_t>(k)] = maps[static_cast<std::size_t>(k)].Make(
        input->layers[k], output->layers[k], lookups[static_cast<std::size_t>(k)], hasNoData ? &noData : nullptr);
  // The pixels of a block through the rectangle of f64 given, a part of it at a time.
  const auto throughRect = [&](const emos::Window &block, int32_t k) {
    return emos::ForEachBlock(block, rect->columns, rect->rows, [&](const emos::Window &part) {
      return emos::ReadBlock(rect, input->layers[k], &lookups[static_cast<std::size_t>(k)],
                             hasNoData ? &noData : nullptr, emos::InputPosition(part.column, offsetColumns),
                             emos::InputPosition(part.row, offsetRows),
                             "emos_WritePartOfImage", err) &&
             emos::WriteBlock(output->layers[k], part, rect, "emos_WritePartOfImage", err);
    });
  };
  // Blocks of kGrid x kGrid pixels on the output's grid, so that the output's blocks (and the
  // stored pieces made of them) are written whole; a layer of bytes read within the image goes
  // through its byte map, any other through the rectangle given.
  constexpr int64_t kGrid = 1024;
  int32_t width = 0, height = 0;
  emos::LargestSize(output, width, height);
  const emos::Window window = emos::WindowOf(part, out, width, height);
  lower::PixelRectPtr bytes, pixels;
  const auto next = [](int64_t at) { return at - ((at % kGrid) + kGrid) % kGrid + kGrid; };
  const int64_t right = int64_t{window.column} + window.width, bottom = int64_t{window.row} + window.height;
  for (int64_t top = window.row; top < bottom; top = next(top)) {
    for (int64_t left = window.column; left < right; left = next(left)) {
      const emos::Window block{static_cast<int32_t>(left), static_cast<int32_t>(top),
                               static_cast<int32_t>(std::min(next(left), right) - left),
                               static_cast<int32_t>(std::min(next(top), bottom) - top)};
      const int64_t inColumn = int64_t{block.column} - offsetColumns, inRow = int64_t{block.row} - offsetRows;
      for (int32_t k = 0; k < layers; ++k) {
        Eimg_Layer *from = input->layers[k], *to = output->layers[k];
        const bool within = inColumn >= 0 && inRow >= 0 && inColumn + block.width <= from->width &&
                            inRow + block.height <= from->height;
        if (!within || !mapped[static_cast<std::size_t>(k)]) {
          if (!throughRect(block, k)) return -1;
          continue;
        }
        lower::CalleeReport inner;
        if (!Sized(bytes, block.width, block.height, from->pixelType, &inner) ||
            !Sized(pixels, block.width, block.height, to->pixelType, &inner)) {
          lower::ReportChained(err, inner, __func__, 1, "Error reported by function eimg_PixelRectCreate");
          return -1;
        }
        if (!emos::ReadBlock(bytes.get(), from, nullptr, nullptr, static_cast<int32_t>(inColumn),
                             static_cast<int32_t>(inRow), "emos_WritePartOfImage", err))
          return -1;
        maps[static_cast<std::size_t>(k)].Apply(*bytes, *pixels);
        if (!emos::WriteBlock(to, block, pixels.get(), "emos_WritePartOfImage", err)) return -1;
      }
    }
  }
  return 0;
} TAVIRON_GUARD(err, -1)

extern "C" int32_t emos_UpdateLayerAoi(Eimg_LayerStack *output, Eimg_LayerStack *image,
                                       const Eprj_MapInfo *imageMap, const Eprj_ProParameters *parameters,
                                       const Eprj_MapInfo *outputMap, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  Eimg_Layer *first = emos::Usable(output) ? output->layers[0] : nullptr;
  auto *mosaic = first ? static_cast<Eaoi_AreaOfInterest *>(first->aoi) : nullptr;
  if (!mosaic || !emos::Usable(image)) {
    lower::Report(err, __func__, 13, "error from eaoi_AddAoiObject");
    return -1;
  }
  eaoi_AoiCloseThroughLayer(first, nullptr);
  lower::CalleeReport inner;
  Area whole;
  auto *own = static_cast<Eaoi_AreaOfInterest *>(image->layers[0]->aoi);
  if (!own) {
    whole.reset(emos_CreateAoiForWholeImage(imageMap, parameters, outputMap, &inner));
    if (!whole) {
      lower::ReportChained(err, inner, __func__, 3, "error from emos_CreateAoiForWholeImage");
      return -1;
    }
    own = whole.get();
  }
  // The members the image has now: an image that shares the mosaic's area of interest would
  // otherwise meet each member added as one more of its own, without end.
  for (int32_t k = 0, count = own->numobjects; k < count; ++k)
    if (eaoi_AddAoiObject(mosaic, own->objects[k], &inner) != 0) {
      lower::ReportChained(err, inner, __func__, 13, "error from eaoi_AddAoiObject");
      return -1;
    }
  if (eaoi_AoiInitThroughLayer(first, &inner) != 0) {
    lower::ReportChained(err, inner, __func__, 13, "error from eaoi_AoiInitThroughLayer");
    return -1;
  }
  return 0;
} TAVIRON_GUARD(err, -1)

extern "C" Eimg_LayerStack *emos_SetUpOutPutFile(Eimg_LayerStackArrayStructure *images, int32_t base,
                                                 const Emos_BboxStackStruc *boxes, const char *outputName,
                                                 int32_t pixelType, const Eprj_MapInfo *baseMap,
                                                 const Eprj_ProParameters *parameters,
                                                 Eprj_MapInfo *outputMap, Eint_InitToolkitData *toolkit,
                                                 int32_t option1, Egda_BaseData *option2,
                                                 Esta_ContrastTable ***baseTables, Egda_BaseData *rect,
                                                 int32_t useTables, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  lower::CalleeReport inner;
  emos::Grid grid;
  if (!images || base < 0 || base >= images->count || !images->stacks || !emos::Usable(images->stacks[base]) ||
      !boxes || boxes->count < images->count || !outputName || !outputMap || !emos::Grid::Of(baseMap, grid)) {
    lower::Report(err, __func__, 1, "Invalid images, boxes or map information");
    return nullptr;
  }
  if (const int32_t image = ImageInOutput(images, outputName)) {
    lower::Report(err, __func__, 2, "The output %s is the file of image %d", outputName, image);
    return nullptr;
  }
  BoxPtr all;
  for (int32_t i = 0; i < images->count; ++i) {
    Evec_Bbox *folded = eaoi_MapBboxOperation(all.get(), boxes->boxes[i], EAOI_UNION, &inner);
    if (!folded) {
      lower::ReportChained(err, inner, __func__, 1, "error from eaoi_MapBboxOperation");
      return nullptr;
    }
    if (!all) all.reset(folded);
  }
  Box extent;
  Box::Read(all.get(), extent);
  // The columns and rows up to the one the farthest centre falls in (centres are placed on the
  // nearest cell, as the images are copied): an image off the base image's grid by more than half
  // a cell would otherwise lose its last column or row.
  const double width = std::round(std::abs(extent.x2 - extent.x1) / grid.cellX) + 1;
  const double height = std::round(std::abs(extent.y2 - extent.y1) / grid.cellY) + 1;
  if (!(width >= 1 && width <= INT32_MAX && height >= 1 && height <= INT32_MAX) ||
      eprj_MapInfoUpperLeftCenterSet(outputMap, extent.x1, extent.y2, &inner) != 0 ||
      eprj_MapInfoLowerRightCenterSet(outputMap, extent.x1 + (width - 1) * grid.cellX,
                                      extent.y2 - (height - 1) * grid.cellY, &inner) != 0 ||
      eprj_MapInfoPixelSizeSet(outputMap, grid.cellX, grid.cellY, &inner) != 0) {
    lower::ReportChained(err, inner, __func__, 5, "error from efga_MatrixCopy");
    return nullptr;
  }
  Eimg_LayerStack *baseStack = images->stacks[base];
  lower::LayerNamesPtr names(
      eimg_LayerNameStackCreate(outputName, baseStack->count, &inner));
  Eimg_LayerStack *output =
      names ? eimg_LayerStackCreate(names.get(), baseStack->layers[0]->layerType, pixelType, int32_t(width),
                                    int32_t(height), toolkit, &inner, EIMG_OPTION_OUTPUT_WORD, option1,
                                    EIMG_OPTION_EXCLUDED_VALUES, option2, 0)
            : nullptr;
  if (!output) {
    lower::ReportChained(err, inner, __func__, 2, "Could not create layer %s",
                         names && names->count > 0 ? names->strings[names->count - 1] : outputName);
    return nullptr;
  }
  auto fail = [&](int32_t code, const char *message) {
    lower::ReportChained(err, inner, "emos_SetUpOutPutFile", code, "%s", message);
    eimg_LayerStackClose(output, nullptr);
    return nullptr;
  };
  for (int32_t k = 0; k < output->count; ++k) {
    if (parameters && eimg_ProParametersWrite(output->layers[k], parameters, &inner) != 0)
      return fail(16, "Error reported by function eimg_ProParametersWrite");
    if (eimg_MapInfoWrite(output->layers[k], outputMap, &inner) != 0)
      return fail(17, "Error reported by function eimg_MapInfoWrite");
  }
  if (emos_WritePartOfImage(boxes->boxes[base], output, baseStack, baseTables ? *baseTables : nullptr,
                            baseMap, outputMap, rect, useTables, &inner) != 0)
    return fail(3, "error from emos_WritePartOfImage");
  return output;
} TAVIRON_GUARD(err, nullptr)

extern "C" void emos_Mosaicking(Eimg_LayerStackArrayStructure *images, int32_t reference,
                                const char *outputName, int32_t pixelType, Emos_BboxStackStruc *boxes,
                                int32_t method, double overlapPercentage, int32_t trim,
                                Eint_InitToolkitData *toolkit, Emet_MeterInfo *meter, int32_t option1,
                                Egda_BaseData *option2, int32_t useTables, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  emet_MeterInfoPrint(meter, 0, nullptr);
  const double keep = 1 - overlapPercentage / 100;
  const bool newFile = outputName != nullptr;
  const int32_t base = newFile ? 0 : reference;
  if (!images || images->count < 1 || !images->stacks || base < 0 || base >= images->count || !boxes ||
      boxes->count < images->count) {
    lower::Report(err, __func__, 2, "error from eimg_MapInfoRead");
    return;
  }
  if (!std::isfinite(keep)) {
    lower::Report(err, __func__, 2, "The overlap percentage %g is no finite number", overlapPercentage);
    return;
  }
  // Beyond 0 to 100 the strips would reach past the overlap, or the own rectangle past the image
  // over pixels of the mosaic it does not cover.
  if (overlapPercentage < 0 || overlapPercentage > 100) {
    lower::Report(err, __func__, 2, "The overlap percentage %g is not within 0 to 100", overlapPercentage);
    return;
  }
  for (int32_t i = 0; i < images->count; ++i)
    if (!emos::Usable(images->stacks[i])) {
      lower::Report(err, __func__, 2, "error from eimg_MapInfoRead");
      return;
    }
  if (const int32_t image = newFile ? ImageInOutput(images, outputName) : 0) {
    lower::Report(err, __func__, 2, "The output %s is the file of image %d", outputName, image);
    return;
  }
  // Every band of the mosaic is filled from the same band of each image: an image of fewer bands
  // would leave the mosaic's other bands unfilled in its area.
  for (int32_t i = 0; i < images->count; ++i)
    if (images->stacks[i]->count < images->stacks[base]->count) {
      lower::Report(err, __func__, 2, "Image %d has %d bands, the mosaic %d", i + 1, images->stacks[i]->count,
                    images->stacks[base]->count);
      return;
    }
  // The images are placed by their map coordinates: two that both name their projection and name
  // different ones are in different coordinate systems. An image that names none is taken, as
  // before.
  {
    const lower::ProParametersPtr baseParameters(
        eimg_ProParametersRead(images->stacks[base]->layers[0], nullptr, nullptr));
    for (int32_t i = 0; baseParameters && i < images->count; ++i) {
      if (i == base) continue;
      const lower::ProParametersPtr theirs(eimg_ProParametersRead(images->stacks[i]->layers[0], nullptr, nullptr));
      if (theirs && !eprj_ProjectionsEqual(nullptr, baseParameters.get(), nullptr, theirs.get(), nullptr)) {
        lower::Report(err, __func__, 2, "Image %d is in another projection than the mosaic", i + 1);
        return;
      }
    }
  }
  // The images are placed by their upper-left centres and copied row by row onto a grid that runs
  // east and south: an image whose rows run north or whose columns run west would land mirrored
  // and out of place (most of it outside the mosaic).
  for (int32_t i = 0; i < images->count; ++i) {
    const lower::MapInfoPtr grid(eimg_MapInfoRead(images->stacks[i]->layers[0], nullptr, nullptr));
    if (grid && !emos::RunsEastAndSouth(grid.get())) {
      lower::Report(err, __func__, 2, "Image %d does not run east and south as the mosaic does", i + 1);
      return;
    }
  }
  // The images are copied cell for cell onto the base image's grid: one of other cells would be
  // stretched or squeezed in place.
  {
    const lower::MapInfoPtr baseGrid(eimg_MapInfoRead(images->stacks[base]->layers[0], nullptr, nullptr));
    emos::Grid out, in;
    for (int32_t i = 0; baseGrid && emos::Grid::Of(baseGrid.get(), out) && i < images->count; ++i) {
      const Eimg_Layer *first = images->stacks[i]->layers[0];
      const lower::MapInfoPtr grid(eimg_MapInfoRead(images->stacks[i]->layers[0], nullptr, nullptr));
      if (grid && emos::Grid::Of(grid.get(), in) && !emos::SameCells(in, out, first->width, first->height)) {
        lower::Report(err, __func__, 2, "Image %d has cells of %g x %g, the mosaic %g x %g", i + 1, in.cellX,
                      in.cellY, out.cellX, out.cellY);
        return;
      }
    }
  }
  lower::CalleeReport inner;
  std::array<BoxPtr, 4> strips;
  BoxPtr own(evec_BboxCreate(&inner));
  for (BoxPtr &strip : strips)
    if (own) strip.reset(evec_BboxCreate(&inner));
  if (!own || !strips[3]) {
    lower::ReportChained(err, inner, __func__, 1, "Error reported from function emos_BboxStackCreate");
    return;
  }
  std::array<Emos_FeatherRecord, 4> feathers{};
  Eimg_LayerStack *baseStack = images->stacks[base];
  lower::MapInfoPtr outputMap(eimg_MapInfoRead(baseStack->layers[0], nullptr, &inner));
  lower::MapInfoPtr baseMap(outputMap ? eimg_MapInfoRead(baseStack->layers[0], nullptr, &inner) : nullptr);
  if (!baseMap) {
    lower::ReportChained(err, inner, __func__, 2, "error from eimg_MapInfoRead");
    return;
  }
  lower::ProParametersPtr parameters(eimg_ProParametersRead(baseStack->layers[0], nullptr, nullptr));
  WorkRects rects;
  if (!rects.Make(err)) return;
  emet_MeterInfoPrint(meter, 10, nullptr);

  // The output: a new file holding the base image, or the base image's own stack.
  ContrastTables tables;
  Eimg_LayerStack *output = nullptr;
  if (newFile) {
    tables.Read(baseStack);
    Esta_ContrastTable **baseTables = tables.Data();
    output = emos_SetUpOutPutFile(images, base, boxes, outputName, pixelType, baseMap.get(), parameters.get(),
                                  outputMap.get(), toolkit, option1, option2, &baseTables, rects.image.get(),
                                  useTables, &inner);
    if (!output) {
      lower::ReportChained(err, inner, __func__, 2, "error from emos_SetUpOutPutFile");
      return;
    }
  } else {
    output = baseStack;
    eimg_LayerStackChangeOptions(output, nullptr, EIMG_OPTION_OUTPUT_WORD, option1,
                                 EIMG_OPTION_EXCLUDED_VALUES, option2, 0);
  }
  // Whatever was written stays; a new output is closed, a borrowed one loses the mosaic's AOI.
  Area mosaic;
  auto finish = [&](bool completed) {
    if (completed) {
      emet_MeterInfoPrint(meter, 100, nullptr);
      eimg_LayerStackChangeOptions(output, nullptr, EIMG_OPTION_METER, meter, EIMG_OPTION_AOI, nullptr, 0);
      emet_MeterInfoChangeTaskName(meter, "Stitching : calculate stats ...", nullptr);
      emet_MeterInfoPrint(meter, 0, nullptr);
    } else {
      eimg_LayerStackChangeOptions(output, nullptr, EIMG_OPTION_AOI, nullptr, 0);
    }
    if (newFile) {
      lower::CalleeReport closing;
      eimg_LayerStackClose(output, &closing);
      if (closing && completed) lower::PassOn(err, closing);
      if (completed) emet_MeterInfoPrint(meter, 100, nullptr);
    }
  };
  auto fail = [&](int32_t code, const char *message) {
    if (message)
      lower::ReportChained(err, inner, "emos_Mosaicking", code, "%s", message);
    else
      lower::Report(err, "emos_Mosaicking", code, "Operation interrupted by user");
    finish(false);
  };

  // The mosaic's area of interest: the base image's own, or its whole extent.
  auto *baseArea = static_cast<Eaoi_AreaOfInterest *>(baseStack->layers[0]->aoi);
  mosaic.reset(baseArea
                   ? eaoi_AreaOfInterestCopy(baseArea, &inner)
                   : emos_CreateAoiForWholeImage(baseMap.get(), parameters.get(), outputMap.get(), &inner));
  if (!mosaic)
    return fail(3,
                baseArea ? "error from eaoi_AreaOfInterestCopy" : "error from emos_CreateAoiForWholeImage");
  if (eimg_LayerStackChangeOptions(output, &inner, EIMG_OPTION_AOI, mosaic.get(), 0) != 0)
    return fail(3, "error from eaoi_AreaOfInterestCopy");
  emet_MeterInfoPrint(meter, 20, nullptr);

  int32_t done = 0;
  for (int32_t i = 0; i < images->count; ++i) {
    if (i == base) continue;
    if (emet_MeterCancelQuery(meter, nullptr)) return fail(11, nullptr);
    Eimg_LayerStack *image = images->stacks[i];
    lower::MapInfoPtr imageMap(eimg_MapInfoRead(image->layers[0], nullptr, &inner));
    if (!imageMap) return fail(2, "error from eimg_MapInfoRead");
    if (!newFile) {
      BoxPtr zone(emos_FindOverlapRectangle(nullptr, boxes->boxes[base], boxes->boxes[i], &inner));
      if (!zone) {
        if (inner) return fail(6, "error from emos_FindOverlapRectangle");
        continue;
      }
      Box z;
      Box::Read(zone.get(), z);
      const Emos_FeatherRecord whole{
          EMOS_FEATHER_RECTANGLE, 0, z.x1, z.x2, z.y1, z.y2, EMOS_EDGE_NEW, EMOS_EDGE_NEW, EMOS_EDGE_NEW,
          EMOS_EDGE_NEW,          0, 0};
      if (emos_Feathering(zone.get(), output, image, nullptr, method, imageMap.get(), outputMap.get(),
                          rects.mosaicMask.get(), rects.imageMask.get(), rects.result.get(),
                          rects.mosaic.get(), rects.image.get(), whole, 0, &inner) != 0)
        return fail(7, "error from emos_Feathering");
    } else {
      tables.Read(image);
      Evec_Bbox *stripBoxes[4] = {strips[0].get(), strips[1].get(), strips[2].get(), strips[3].get()};
      int32_t flags[4] = {};
      if (emos_FindOverlapArea(stripBoxes, flags, own.get(), boxes, i, keep, trim, feathers.data(), method,
                               &inner) < -1)
        return fail(6, "error from emos_FindOverlapRectangle");
      for (int side = 0; side < 4; ++side)
        if (flags[side] && emos_Feathering(stripBoxes[side], output, image, tables.Data(), method,
                                           imageMap.get(), outputMap.get(), rects.mosaicMask.get(),
                                           rects.imageMask.get(), rects.result.get(), rects.mosaic.get(),
                                           rects.image.get(), feathers[side], useTables, &inner) != 0)
          return fail(7, "error from emos_Feathering");
      // The own rectangle starts on the edge where each strip ends: the cells of that edge were
      // blended with the strip and are not copied over again.
      Box part;
      if (Box::Read(own.get(), part)) {
        const double cellX = outputMap->pixelSize->width, cellY = outputMap->pixelSize->height;
        Box strip;
        if (flags[0] && Box::Read(stripBoxes[0], strip) && strip.x2 > strip.x1) part.x1 += cellX;
        if (flags[1] && Box::Read(stripBoxes[1], strip) && strip.x2 > strip.x1) part.x2 -= cellX;
        if (flags[2] && Box::Read(stripBoxes[2], strip) && strip.y2 > strip.y1) part.y1 += cellY;
        if (flags[3] && Box::Read(stripBoxes[3], strip) && strip.y2 > strip.y1) part.y2 -= cellY;
        part.WriteTo(own.get());
      }
      if (emos_WritePartOfImage(own.get(), output, image, tables.Data(), imageMap.get(), outputMap.get(),
                                rects.image.get(), useTables, &inner) != 0)
        return fail(13, "error from emos_WritePartOfImage");
      // The image's whole extent joins the mosaic's area of interest in the mosaic's projection:
      // an image that names none is placed in the base image's (a pair that names two different
      // ones was refused above).
      if (emos_UpdateLayerAoi(output, image, imageMap.get(), parameters.get(), outputMap.get(), &inner) != 0)
        return fail(13, "error from emos_UpdateLayerAoi");
    }
    ++done;
    emet_MeterInfoPrint(meter, 20 + 80.0 * done / std::max(1, images->count - 1), nullptr);
  }
  finish(true);
} TAVIRON_GUARD_VOID(err)
