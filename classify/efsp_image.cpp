// Feature-space image files: a pair's two bands read block by block and carried into its grid
// (counts or marks, sieved into classes; or the classes of a thematic image), written as a
// thematic layer with its descriptor table, class names, colour tables, map information and pair.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "eclb.h"
#include "edsc.h"
#include "efga.h"
#include "efsp.h"
#include "efsp_internal.h"
#include "egda_pixel.h"
#include "erga.h"
#include "exfr.h"
#include "internal.h"
#include "owned_records.h"
#include "ownership.h"

namespace lower = taviron::lower;

namespace {

constexpr const char *kImageReporter = "efsp_PairConvertImage";
constexpr const char *kThematicReporter = "efsp_PairConvertThematic";
constexpr const char *kInterrupted = "Operation interrupted by user";

const char *Text(const Emif_String &s) { return s.string ? s.string : ""; }

// The meter's task and range, at 0 per cent.
void MeterTask(Emet_MeterInfo *meter, const std::string &task) {
  emet_MeterInfoChangeTaskName(meter, task.c_str(), nullptr);
  emet_MeterInfoSet(meter, 0.0, 100.0, nullptr);
  emet_MeterInfoPrint(meter, 0.0, nullptr);
}

// A layer's map information (its default without one) and projection parameters (null without).
struct Georeference {
  lower::MapInfoPtr info;
  lower::ProParametersPtr parameters;

  bool Read(Eimg_Layer *layer, lower::CalleeReport &inner) {
    info.reset(eimg_LayerMapInfoGet(layer, &inner));
    if (!info) return false;
    parameters.reset(eimg_ProParametersRead(layer, nullptr, &inner));
    return !inner;
  }
};

// What both builders read: the pair's two bands as a stack, the window and the block buffer.
struct Reading {
  const Efsp_Pair &pair;
  Eaoi_AreaOfInterest *aoi;
  Emet_MeterInfo *meter;
  Eint_InitToolkitData *init;
  const char *reporter;
  Egda_Window window{};
  int32_t blockWidth = 0, blockHeight = 0;
  lower::MatrixStackPtr block{}; // the x and y bands of the block size: f64, or u8 when read as bytes
  lower::MatrixPtr mask{};       // with an area of interest: its pixels in the block
  lower::LayerStackPtr input{};
  Georeference geo{}; // the x layer's, for the thematic builder
};

// The common start (codes 1 to 7): the x layer opened for its window, block size (and
// georeference), then the two bands as a stack. `openMessage` is the builder's code 6. With
// `bytes`, two u8 bands outside an area of interest are read as they are stored, as u8.
bool Start(Reading &r, const Egda_Window *window, bool georeference, const char *openMessage,
           Eerr_ErrorReport **err, bool bytes = false) {
  const Efsp_Pair &pair = r.pair;
  lower::LogMessage(0, nullptr, "Using layers: %s, %s", Text(pair.xlayer), Text(pair.ylayer));
  MeterTask(r.meter, lower::Format("Processing %s", Text(pair.outfilename)));
  lower::CalleeReport inner;
  lower::StringListPtr names(eimg_LayerGetNames(Text(pair.infilename), r.init, &inner));
  if (!names) return lower::ReportChained(err, inner, r.reporter, 1, "Error reported from eimg_LayerGetNames"), false;
  if (pair.xband < 0 || pair.yband < 0 || pair.xband >= names->count || pair.yband >= names->count)
    return lower::Report(err, r.reporter, 2, "Bands %d and %d are not both layers of %s", pair.xband, pair.yband,
                         Text(pair.infilename)),
           false;
  const char *bandNames[] = {names->strings[pair.xband], names->strings[pair.yband]};
  lower::StringListPtr bands(estr_StringToStringList(2, bandNames, &inner));
  lower::LayerPtr x(bands ? eimg_LayerOpen(bandNames[0], r.init, &inner, 0) : nullptr);
  if (!x) return lower::ReportChained(err, inner, r.reporter, 2, "Error reported from eimg_LayerOpen"), false;
  if (georeference && !r.geo.Read(x.get(), inner))
    return lower::ReportChained(err, inner, r.reporter, 2, "Error reported from eimg_LayerMapInfoGet"), false;

  if (r.aoi) {
    if (eimg_LayerChangeOptions(x.get(), &inner, EIMG_OPTION_AOI, r.aoi, 0) != 0)
      return lower::ReportChained(err, inner, r.reporter, 3, "Error reported from eimg_LayerChangeOptions"), false;
    lower::RectanglePtr box(eaoi_FindAoiBoundingBox(x.get(), &inner));
    if (!box)
      return lower::ReportChained(err, inner, r.reporter, 4, "Error reported from eaoi_FindAoiBoundingBox"), false;
    // The box's last column and row are inside it: the ends (exclusive) reach the layer's edge.
    const double x0 = std::floor(std::max(0.0, box->left)), y0 = std::floor(std::max(0.0, box->top));
    const double x1 = std::ceil(std::min(box->right + 1.0, double(x->width)));
    const double y1 = std::ceil(std::min(box->bottom + 1.0, double(x->height)));
    r.window = {static_cast<int32_t>(std::max(0.0, x1 - x0)), static_cast<int32_t>(std::max(0.0, y1 - y0)),
                static_cast<int32_t>(x0), static_cast<int32_t>(y0)};
    eimg_LayerChangeOptions(x.get(), nullptr, EIMG_OPTION_AOI, nullptr, 0);
  } else if (window) {
    // Pixels beyond the layer would be read as the boundary value: the window stops at its edge.
    const int64_t x0 = std::max(0, window->x), y0 = std::max(0, window->y);
    const int64_t x1 = std::min<int64_t>(int64_t{window->x} + window->width, x->width);
    const int64_t y1 = std::min<int64_t>(int64_t{window->y} + window->height, x->height);
    r.window = {static_cast<int32_t>(std::max<int64_t>(0, x1 - x0)), static_cast<int32_t>(std::max<int64_t>(0, y1 - y0)),
                static_cast<int32_t>(x0), static_cast<int32_t>(y0)};
  } else {
    r.window = {x->width, x->height, 0, 0};
  }
  r.blockWidth = x->blockWidth;
  r.blockHeight = x->blockHeight;
  x.reset();

  r.input.reset(eimg_LayerStackOpen(bands.get(), r.init, &inner, EIMG_OPTION_INPUT, 0));
  if (!r.input) return lower::ReportChained(err, inner, r.reporter, 6, "%s", openMessage), false;
  const bool asBytes = bytes && !r.aoi && r.input->count == 2 && r.input->layers[0]->pixelType == EGDA_TYPE_U8 &&
                       r.input->layers[1]->pixelType == EGDA_TYPE_U8;
  r.block.reset(egda_BaseDataStackCreate(2, r.blockHeight, r.blockWidth, asBytes ? EGDA_TYPE_U8 : EGDA_TYPE_F64,
                                         EGDA_RASTER, &inner));
  if (!r.block)
    return lower::ReportChained(err, inner, r.reporter, 5, "Error reported from egda_BaseDataStackCreate"), false;
  if (r.aoi) {
    if (eimg_LayerStackChangeOptions(r.input.get(), &inner, EIMG_OPTION_AOI, r.aoi, EIMG_OPTION_FLAG_29, 0) != 0)
      return lower::ReportChained(err, inner, r.reporter, 7, "Error reported from eimg_LayerStackChangeOptions"),
             false;
    r.mask.reset(egda_BaseDataCreate(r.blockHeight, r.blockWidth, EGDA_TYPE_U8, EGDA_RASTER, nullptr, &inner));
    if (!r.mask)
      return lower::ReportChained(err, inner, r.reporter, 7, "Error reported from egda_BaseDataCreate"), false;
  }
  return true;
}

enum class Outcome { Done, Interrupted, Failed };

// Reads the window block by block (failures: code `readCode`) and calls convert(column, row) with
// the first band shrunk to the part of the window the block holds; with an area of interest the
// pixels outside it are taken out of the x band (not a number: no cell). The meter follows the
// rows of blocks; a cancel ends the walk.
template <class Convert> Outcome ReadBlocks(Reading &r, int32_t readCode, Convert &&convert, Eerr_ErrorReport **err) {
  const Egda_Window &w = r.window;
  const int64_t endColumn = int64_t{w.x} + w.width, endRow = int64_t{w.y} + w.height;
  const int32_t bw = r.blockWidth, bh = r.blockHeight;
  Egda_BaseData &first = *r.block->layers[0];
  const int32_t rows = first.rows, columns = first.columns;
  lower::CalleeReport inner;
  int64_t rowsDone = 0;
  for (int64_t row = w.y; row < endRow; row += bh) {
    for (int64_t column = w.x; column < endColumn; column += bw) {
      const auto c = static_cast<int32_t>(column), rw = static_cast<int32_t>(row);
      if (eimg_LayerStackRead(r.input.get(), c, rw, bw, bh, r.block.get(), &inner) != 0) {
        lower::ReportChained(err, inner, r.reporter, readCode, "Error reported by function eimg_LayerStackRead");
        return Outcome::Failed;
      }
      const auto width = static_cast<int32_t>(std::min<int64_t>(bw, endColumn - column));
      const auto height = static_cast<int32_t>(std::min<int64_t>(bh, endRow - row));
      if (r.mask) {
        if (erga_MaskSetToFalse(r.mask.get(), &inner) != 0 ||
            eaoi_LayerAoiRender(r.input->layers[0], c, rw, width, height, r.mask.get(), &inner) != 0) {
          lower::ReportChained(err, inner, r.reporter, readCode, "Error reported from eaoi_LayerAoiRender");
          return Outcome::Failed;
        }
        for (int32_t i = 0; i < height; ++i)
          for (int32_t j = 0; j < width; ++j)
            if (!lower::At<uint8_t>(*r.mask, i, j))
              lower::At<double>(first, i, j) = std::numeric_limits<double>::quiet_NaN();
      }
      first.rows = height;
      first.columns = width;
      const bool converted = convert(c, rw);
      first.rows = rows;
      first.columns = columns;
      if (!converted) return Outcome::Failed;
      const int64_t done = std::min<int64_t>(rowsDone, w.height);
      emet_MeterInfoPrint(r.meter, w.height > 0 ? 100.0 * double(done) / w.height : 100.0, nullptr);
      if (emet_MeterCancelQuery(r.meter, nullptr)) return Outcome::Interrupted;
    }
    rowsDone += bh;
  }
  return Outcome::Done;
}

// The meter an output shows its closing on: none after a cancel, whose closing would stop too.
Emet_MeterInfo *Finishing(Outcome outcome, Emet_MeterInfo *meter) {
  return outcome == Outcome::Interrupted ? nullptr : meter;
}

// A one-name list of the pair's output layer.
lower::StringListPtr OutputNames(const Efsp_Pair &pair, lower::CalleeReport &inner) {
  const std::string name = lower::Format("%s%s(:Layer_%d)", Text(pair.outdirname), Text(pair.outfilename), 1);
  const char *names[] = {name.c_str()};
  return lower::StringListPtr(estr_StringToStringList(1, names, &inner));
}

// The colour tables of a count or mark image of n classes (failures leave a table out).
void WriteColorTables(Eimg_Layer *layer, int32_t n, int32_t colorMode) {
  lower::ColorTablePtr table(esta_ColorTableCreate(n, nullptr));
  if (!table) return;
  const auto entry = [&](int32_t k) -> double & { return lower::At<double>(*table, k, 0); };
  for (int32_t k = 0; k < n; ++k) entry(k) = 1.0;
  eimg_ColorTableWrite(layer, table.get(), EIMG_COLOR_OPACITY, 0, n, nullptr);
  if (colorMode == EFSP_COLOR_GREY) {
    // Class 0 black, then a ramp to white; with one class beside 0 that class is white.
    entry(0) = 0.0;
    for (int32_t i = 1; i < n; ++i) entry(i) = n > 2 ? double(i - 1) / double(n - 2) : 1.0;
    for (int32_t channel : {EIMG_COLOR_RED, EIMG_COLOR_GREEN, EIMG_COLOR_BLUE})
      eimg_ColorTableWrite(layer, table.get(), channel, 0, n, nullptr);
  } else if (colorMode == EFSP_COLOR_RAINBOW && n > 1) {
    lower::MatrixStackPtr ramp(eclb_ROYGBIV(n - 1, n - 1, nullptr));
    if (!ramp) return;
    for (int32_t channel : {EIMG_COLOR_RED, EIMG_COLOR_GREEN, EIMG_COLOR_BLUE})
      eimg_ColorTableWrite(layer, ramp->layers[channel], channel, 1, n - 1, nullptr);
  }
}

// The class names and colour tables of a thematic image under the conflict rule: the thematic
// layer's classes (c of them) and "Conflict", drawn white, in row c (codes 23 to 25).
bool WriteConflictTables(Eimg_Layer *theme, Eimg_Layer *output, int32_t c, Eerr_ErrorReport **err) {
  lower::CalleeReport inner;
  lower::ClassNamesPtr names(eimg_ClassNamesRead(theme, nullptr, 0, -1, &inner));
  if (!names) return lower::ReportChained(err, inner, kThematicReporter, 23, "Error reported from eimg_ClassNamesRead"), false;
  lower::ClassNamesPtr extended(esta_ClassNamesCreate(c + 1, &inner));
  bool made = extended != nullptr;
  for (int32_t k = 0; made && k < std::min(c, names->count); ++k) {
    const char *name = lower::At<char *>(*names, k, 0);
    made = !name || (lower::At<char *>(*extended, k, 0) = estr_Duplicate(name));
  }
  made = made && (lower::At<char *>(*extended, c, 0) = estr_Duplicate("Conflict"));
  if (!made || eimg_ClassNamesWrite(output, extended.get(), 0, c + 1, &inner) != 0)
    return lower::ReportChained(err, inner, kThematicReporter, 24, "Error reported from eimg_ClassNamesWrite"), false;
  for (int32_t channel : {EIMG_COLOR_RED, EIMG_COLOR_GREEN, EIMG_COLOR_BLUE}) {
    lower::ColorTablePtr colors(eimg_ColorTableRead(theme, nullptr, channel, 0, -1, &inner));
    if (!colors) {
      inner.Drop();
      continue;
    }
    lower::ColorTablePtr wider(esta_ColorTableCreate(c + 1, &inner));
    if (wider) {
      for (int32_t k = 0; k < std::min(c, colors->count); ++k)
        lower::At<double>(*wider, k, 0) = lower::At<double>(*colors, k, 0);
      lower::At<double>(*wider, c, 0) = 1.0;
    }
    if (!wider || eimg_ColorTableWrite(output, wider.get(), channel, 0, c + 1, &inner) != 0)
      return lower::ReportChained(err, inner, kThematicReporter, 25, "Error reported from eimg_ColorTableWrite"),
             false;
  }
  return true;
}

// Closes a stack, reporting what its close could not write (code).
bool Close(lower::LayerStackPtr &stack, const char *reporter, int32_t code, const char *message,
           Eerr_ErrorReport **err) {
  lower::CalleeReport inner;
  eimg_LayerStackClose(stack.release(), &inner);
  if (!inner) return true;
  lower::ReportChained(err, inner, reporter, code, "%s", message);
  return false;
}

// The grid, the pair's map information and the pair written to the output's layer (codes from
// `code`: grid, map information, pair).
bool WriteGrid(Eimg_LayerStack *output, Egda_BaseData *grid, const Efsp_Pair &pair, Eint_InitToolkitData *init,
               const char *reporter, int32_t code, Eerr_ErrorReport **err) {
  lower::CalleeReport inner;
  taviron::efsp::BorrowedStack g(grid);
  Eimg_Layer *layer = output->layers[0];
  if (eimg_LayerStackWrite(output, 0, 0, pair.width, pair.height, &g.stack, &inner) != 0)
    return lower::ReportChained(err, inner, reporter, code, "Error reported from eimg_LayerStackWrite"), false;
  if (pair.mapinfo && eimg_MapInfoWrite(layer, pair.mapinfo, &inner) != 0)
    return lower::ReportChained(err, inner, reporter, code + 1, "Error reported from eimg_MapInfoWrite"), false;
  if (efsp_PairWriteToLayerGeneric(layer, &pair, init, &inner) != 0)
    return lower::ReportChained(err, inner, reporter, code + 2, "Error reported from efsp_PairWriteToLayerGeneric"),
           false;
  return true;
}

bool IsThematicPair(const Efsp_Pair &pair) { return *Text(pair.inthemename) != '\0'; }

} // namespace

extern "C" {

int32_t efsp_PairConvertImage(const Efsp_Pair *pair, int32_t colorMode, const Egda_Window *window,
                              Eaoi_AreaOfInterest *aoi, int32_t countFlag, Emet_MeterInfo *meter,
                              Eint_InitToolkitData *init, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  constexpr const char *kReporter = kImageReporter;
  if (!pair) return lower::Report(err, kReporter, 1, "Invalid feature space pair"), -1;
  Reading r{*pair, aoi, meter, init, kReporter};
  if (!Start(r, window, false, "Could not open input layerstack!", err, true)) return -1;
  lower::CalleeReport inner;
  lower::MatrixPtr grid(egda_BaseDataCreate(
      pair->height, pair->width, countFlag ? EGDA_TYPE_S32 : EGDA_TYPE_U8, EGDA_RASTER, nullptr, &inner));
  if (!grid) return lower::ReportChained(err, inner, kReporter, 8, "Could not open output layerstack"), -1;

  int32_t largest = countFlag ? 0 : 1;
  const Outcome outcome = ReadBlocks(
      r, 9,
      [&](int32_t, int32_t) {
        const int32_t status =
            countFlag ? efsp_BlockConvertImageToCounts(pair, r.block.get(), grid.get(), &largest, &inner)
                      : efsp_BlockConvertImageToMask(pair, r.block.get(), grid.get(), 1, 0, &inner);
        if (status == 0) return true;
        lower::ReportChained(err, inner, kReporter, 10, "Error reported from %s",
                             countFlag ? "efsp_BlockConvertImageToCounts" : "efsp_BlockConvertImageToMask");
        return false;
      },
      err);
  if (outcome == Outcome::Failed) return -1;

  // A cancelled run still finishes the image of what was read.
  emet_MeterInfoPrint(meter, 100.0, nullptr);
  MeterTask(meter, lower::Format("Sieving %s", Text(pair->outfilename)));
  if (esta_Init(init, &inner) != 0)
    return lower::ReportChained(err, inner, kReporter, 11, "Error reported by function esta_Init"), -1;
  // The sieve takes the values 0 .. largest: a cell that stopped counting at the 32-bit limit leaves
  // no value count for it.
  const int64_t valueCount = int64_t{largest} + 1;
  if (valueCount > std::numeric_limits<int32_t>::max())
    return lower::Report(err, kReporter, 12, "A cell holds %d pixels: the sieve takes counts up to %d", largest,
                         std::numeric_limits<int32_t>::max() - 1),
           -1;
  taviron::efsp::BorrowedStack g(grid.get());
  int32_t n = 0;
  lower::StringListPtr classNames(
      taviron::efsp::Sieve(&g.stack, static_cast<int32_t>(valueCount), &n, meter, false, &inner));
  if (!classNames)
    return lower::ReportChained(err, inner, kReporter, 12, "Error reported by function efsp_SieveData"), -1;
  lower::BinFunctionPtr bins(edsc_BinFunctionCreateDirect(0.0, n, &inner));
  if (!bins)
    return lower::ReportChained(err, inner, kReporter, 13, "Error reported by function edsc_BinFunctionCreateDirect"),
           -1;
  const int32_t pixelType = n < 256 ? EGDA_TYPE_U8 : (n < 65536 ? EGDA_TYPE_U16 : EGDA_TYPE_U32);
  lower::StringListPtr outputNames = OutputNames(*pair, inner);
  if (!outputNames)
    return lower::ReportChained(err, inner, kReporter, 14, "Error reported from estr_StringListCreate"), -1;
  lower::LogMessage(1, nullptr, "Creating feature space image: %s%s", Text(pair->outdirname), Text(pair->outfilename));
  // An image file this call makes goes again when the call gives up before the image is whole.
  lower::MadeFile made(outputNames->strings[0]);
  lower::LayerStackPtr output(eimg_LayerStackCreate(
      outputNames.get(), EIMG_THEMATIC, pixelType, pair->width, pair->height, init, &inner,
      EIMG_OPTION_DESCRIPTOR_TABLE, EIMG_DESCRIPTOR_TABLE, n, bins.get(), EIMG_OPTION_STATISTICS,
      EIMG_OPTION_FLAG_21, EIMG_OPTION_FLAG_25, EIMG_OPTION_METER, Finishing(outcome, meter), 0));
  if (!output) return lower::ReportChained(err, inner, kReporter, 15, "Could not open output outlayerstack"), -1;
  Eimg_Layer *layer = output->layers[0];

  lower::ClassNamesPtr names(esta_ClassNamesCreate(n, &inner));
  for (int32_t k = 0; names && k < n; ++k) std::swap(lower::At<char *>(*names, k, 0), classNames->strings[k]);
  if (!names || eimg_ClassNamesWrite(layer, names.get(), 0, n, &inner) != 0)
    return lower::ReportChained(err, inner, kReporter, 16, "Error reported from eimg_ClassNamesWrite"), -1;
  if (!WriteGrid(output.get(), grid.get(), *pair, init, kReporter, 17, err)) return -1;
  MeterTask(meter, "Computing Statistics");
  if (!Close(r.input, kReporter, 20, "Error reported from eimg_LayerStackClose", err)) return -1;
  WriteColorTables(layer, n, colorMode);
  if (!Close(output, kReporter, 21, "Error reported from eimg_LayerStackClose", err)) return -1;
  made.Keep(); // the image of what was read stands, also after a cancel
  if (outcome == Outcome::Interrupted) return lower::Report(err, kReporter, 22, "%s", kInterrupted), -1;
  return 0;
}
TAVIRON_GUARD(err, -1)

int32_t efsp_PairConvertThematic(const Efsp_Pair *pair, const Egda_Window *window, Eaoi_AreaOfInterest *aoi,
                                 int32_t rule, Emet_MeterInfo *meter, Eint_InitToolkitData *init,
                                 Eerr_ErrorReport **err) try {
  lower::Clear(err);
  constexpr const char *kReporter = kThematicReporter;
  if (!pair) return lower::Report(err, kReporter, 1, "Invalid feature space pair"), -1;
  Reading r{*pair, aoi, meter, init, kReporter};
  if (!Start(r, window, true, "Could not open input layerstack", err)) return -1;
  lower::CalleeReport inner;
  lower::StringListPtr themeNames(eimg_LayerGetNames(Text(pair->inthemename), init, &inner));
  if (!themeNames)
    return lower::ReportChained(err, inner, kReporter, 8, "Error reported from eimg_LayerGetNames"), -1;
  // The thematic file's first layer holds the classes.
  lower::StringListPtr firstName(
      themeNames->count > 0 ? estr_StringToStringList(1, themeNames->strings, &inner) : nullptr);
  lower::LayerStackPtr theme(
      firstName ? eimg_LayerStackOpen(firstName.get(), init, &inner, EIMG_OPTION_INPUT, 0) : nullptr);
  if (!theme) return lower::ReportChained(err, inner, kReporter, 9, "Could not open input layerstack"), -1;
  Eimg_Layer *themeLayer = theme->layers[0];

  // The histogram settles conflicts by pixel count and gives the conflict class; its bin
  // function is the image's.
  const bool byHistogram = rule == EFSP_THEMATIC_MORE_PIXELS || rule == EFSP_THEMATIC_FEWER_PIXELS ||
                           rule == EFSP_THEMATIC_CONFLICT;
  constexpr const char *kNoHistogram = "Unable to use histograms to resolve conflicts";
  lower::HistogramPtr histogram(eimg_HistogramRead(themeLayer, nullptr, 0, -1, &inner));
  if (!histogram && inner) {
    if (byHistogram) return lower::ReportChained(err, inner, kReporter, 10, "%s", kNoHistogram), -1;
    inner.Drop();
  }
  if (byHistogram && histogram && edsc_BinFunctionType(histogram->binFunction, nullptr) != EDSC_BIN_DIRECT)
    return lower::Report(err, kReporter, 10, "%s", kNoHistogram), -1;
  if (rule == EFSP_THEMATIC_CONFLICT && !histogram) return lower::Report(err, kReporter, 10, "%s", kNoHistogram), -1;

  // The thematic layer is read on the x layer's grid.
  constexpr const char *kOtherMapSystem = "Unable to transform between map systems";
  Georeference theirs;
  if (!theirs.Read(themeLayer, inner)) return lower::ReportChained(err, inner, kReporter, 11, "%s", kOtherMapSystem), -1;
  if (!eprj_ProjectionsEqual(r.geo.info.get(), r.geo.parameters.get(), theirs.info.get(), theirs.parameters.get(),
                             &inner))
    return lower::ReportChained(err, inner, kReporter, 11, "%s", kOtherMapSystem), -1;
  lower::XFormPtr resample;
  lower::MatrixPtr resampleRect;
  if (!eprj_MapInfosEqual(r.geo.info.get(), theirs.info.get(), nullptr)) {
    constexpr const char *kTransform = "Error returned from eprj_ComputeTransformBetweenMapInfos";
    lower::PolynomialPtr polynomial(
        eprj_ComputeTransformBetweenMapInfos(r.geo.info.get(), theirs.info.get(), &inner));
    if (polynomial) resample.reset(exfr_XFormCreate(polynomial.get(), 0, &inner));
    if (resample)
      resampleRect.reset(eimg_PixelRectCreate(themeLayer->blockWidth, themeLayer->blockHeight, EGDA_TYPE_F64, &inner));
    if (!resampleRect || eimg_LayerChangeOptions(themeLayer, &inner, EIMG_OPTION_RESAMPLE, resample.get(),
                                                 resampleRect.get(), 0) != 0)
      return lower::ReportChained(err, inner, kReporter, 12, "%s", kTransform), -1;
  }
  r.geo = {};
  theirs = {};

  lower::MatrixStackPtr themeBlock(
      egda_BaseDataStackCreate(1, r.blockHeight, r.blockWidth, EGDA_TYPE_F64, EGDA_RASTER, &inner));
  if (!themeBlock)
    return lower::ReportChained(err, inner, kReporter, 13, "Error reported from egda_BaseDataStackCreate"), -1;
  lower::StringListPtr outputNames = OutputNames(*pair, inner);
  lower::MatrixPtr grid(outputNames ? egda_BaseDataCreate(pair->height, pair->width, EGDA_TYPE_F64,
                                                          EGDA_RASTER, nullptr, &inner)
                                    : nullptr);
  if (!grid) return lower::ReportChained(err, inner, kReporter, 14, "Error reported from egda_BaseDataCreate"), -1;

  // Without a histogram (rules that need none) the classes are taken as direct from 0.
  lower::BinFunctionPtr fallback;
  if (!histogram)
    fallback.reset(edsc_BinFunctionCreateDirect(0.0, std::max(themeLayer->numberOfClasses, 1), &inner));
  const Edsc_BinFunction *themeBins = histogram ? histogram->binFunction : fallback.get();
  const int32_t c = themeBins ? edsc_BinFunctionBinCount(themeBins, nullptr) : 0;
  const double minimum = themeBins ? edsc_BinFunctionMinLimit(themeBins, nullptr) : 0.0;
  lower::BinFunctionPtr bins(!themeBins ? nullptr
                   : rule == EFSP_THEMATIC_CONFLICT ? edsc_BinFunctionCreateDirect(minimum, c + 1, &inner)
                                                    : edsc_BinFunctionCopy(themeBins, nullptr, &inner));
  // An image file this call makes goes again when the call gives up before the image is whole.
  lower::MadeFile made(outputNames ? outputNames->strings[0] : nullptr);
  lower::LayerStackPtr output;
  if (bins) {
    lower::LogMessage(1, nullptr, "Creating thematic feature space image: %s%s", Text(pair->outdirname),
                      Text(pair->outfilename));
    output.reset(eimg_LayerStackCreate(outputNames.get(), themeLayer->layerType, themeLayer->pixelType, pair->width,
                                       pair->height, init, &inner, EIMG_OPTION_DESCRIPTOR_TABLE, EIMG_DESCRIPTOR_TABLE,
                                       edsc_BinFunctionBinCount(bins.get(), nullptr), bins.get(),
                                       EIMG_OPTION_STATISTICS, EIMG_OPTION_FLAG_21, EIMG_OPTION_FLAG_25,
                                       EIMG_OPTION_METER, meter, 0));
  }
  if (!output) return lower::ReportChained(err, inner, kReporter, 16, "Could not open output layerstack"), -1;

  const Outcome outcome = ReadBlocks(
      r, 17,
      [&](int32_t column, int32_t row) {
        if (eimg_LayerStackRead(theme.get(), column, row, r.blockWidth, r.blockHeight, themeBlock.get(), &inner) !=
            0) {
          lower::ReportChained(err, inner, kReporter, 18, "Error reported by function eimg_LayerStackRead");
          return false;
        }
        if (efsp_BlockConvertThematic(pair, r.block.get(), themeBlock->layers[0], grid.get(), histogram.get(), rule,
                                      &inner) == 0)
          return true;
        lower::ReportChained(err, inner, kReporter, 19, "Error reported from efsp_BlockConvertThematic");
        return false;
      },
      err);
  if (outcome == Outcome::Failed) return -1;
  emet_MeterInfoPrint(meter, 100.0, nullptr);
  eimg_LayerStackChangeOptions(output.get(), nullptr, EIMG_OPTION_METER, Finishing(outcome, meter), 0);

  if (rule == EFSP_THEMATIC_CONFLICT) {
    // The cells in conflict hold the class that follows the thematic ones, "Conflict".
    const double marked = edsc_BinFunctionMaxLimit(histogram->binFunction, nullptr) + 1.0;
    const double conflict = minimum + c;
    for (int32_t i = 0; i < grid->rows; ++i)
      for (int32_t j = 0; j < grid->columns; ++j)
        if (double &v = lower::At<double>(*grid, i, j); v == marked) v = conflict;
  }
  if (!WriteGrid(output.get(), grid.get(), *pair, init, kReporter, 20, err)) return -1;
  Eimg_Layer *layer = output->layers[0];
  if (rule == EFSP_THEMATIC_CONFLICT) {
    if (!WriteConflictTables(themeLayer, layer, c, err)) return -1;
  } else {
    if (eimg_CopyClassNames(themeLayer, layer, &inner) != 0)
      return lower::ReportChained(err, inner, kReporter, 26, "Error reported from eimg_CopyClassNames"), -1;
    if (eimg_CopyColorTable(themeLayer, layer, &inner) != 0)
      return lower::ReportChained(err, inner, kReporter, 27, "Error reported from eimg_CopyColorTable"), -1;
  }
  MeterTask(meter, "Computing Statistics");
  constexpr const char *kCloseFailed = "Error reported from eimg_LayerStackClose";
  if (!Close(output, kReporter, 28, kCloseFailed, err)) return -1;
  made.Keep(); // the image of what was read stands, also after a cancel
  if (!Close(theme, kReporter, 29, kCloseFailed, err) ||
      !Close(r.input, kReporter, 30, "Error reported by function eimg_LayerStackClose", err))
    return -1;
  if (outcome == Outcome::Interrupted) return lower::Report(err, kReporter, 31, "%s", kInterrupted), -1;
  return 0;
}
TAVIRON_GUARD(err, -1)

int32_t efsp_PairConvert(const Efsp_Pair *pair, int32_t colorMode, const Egda_Window *window,
                         Eaoi_AreaOfInterest *aoi, int32_t countFlag, int32_t rule, Emet_MeterInfo *meter,
                         Eint_InitToolkitData *init, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  lower::CalleeReport inner;
  if (pair) lower::LogMessage(0, nullptr, "Feature space transformation on file: %s", Text(pair->infilename));
  if (pair && IsThematicPair(*pair)) {
    lower::LogMessage(0, nullptr, "Thematic values from file: %s", Text(pair->inthemename));
    if (efsp_PairConvertThematic(pair, window, aoi, rule, meter, init, &inner) != 0)
      return lower::ReportChained(err, inner, __func__, 1, "Error reported from efsp_PairConvertThematic"), -1;
  } else if (efsp_PairConvertImage(pair, colorMode, window, aoi, countFlag, meter, init, &inner) != 0) {
    return lower::ReportChained(err, inner, __func__, 2, "Error reported from efsp_PairConvertImage"), -1;
  }
  return 0;
}
TAVIRON_GUARD(err, -1)

int32_t efsp_PairListConvert(const Efsp_PairList *list, int32_t colorMode, const Egda_Window *window,
                             Eaoi_AreaOfInterest *aoi, int32_t countFlag, int32_t rule, Emet_MeterInfo *meter,
                             Eint_InitToolkitData *init, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!list || list->count < 0 || (list->count > 0 && !list->fspair))
    return lower::Report(err, __func__, 3, "Invalid pair list"), -1;
  lower::CalleeReport inner;
  for (int32_t i = 0; i < list->count; ++i) {
    if (efsp_PairConvert(list->fspair[i], colorMode, window, aoi, countFlag, rule, meter, init, &inner) != 0)
      return lower::ReportChained(err, inner, __func__, 1, "Error reported from efsp_PairConvert"), -1;
    if (i + 1 < list->count && emet_MeterCancelQuery(meter, nullptr))
      return lower::Report(err, __func__, 2, "%s", kInterrupted), -1;
  }
  return 0;
}
TAVIRON_GUARD(err, -1)

} // extern "C"
