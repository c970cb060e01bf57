// The classification shells: a decision rule run over an image block by block through the
// block-apply driver, into class (and distance) files or into a contingency matrix.
#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "ecls.h"
#include "ecls_internal.h"
#include "edsc.h"
#include "efga.h"
#include "eirf.h"
#include "erga.h"
#include "emet.h"
#include "empu.h"
#include "exfr.h"
#include "internal.h"
#include "ownership.h"

namespace lower = taviron::lower;

namespace {

constexpr const char *kClassifyShell = "ecls_ClassifyPointsFunctionShell";
constexpr const char *kContingencyShell = "ecls_ContingencyPointsFunctionShell";

using NameList = lower::Owned<Estr_StringList, eimg_LayerNameStackDelete>;
using LayerStack = lower::Owned<Eimg_LayerStack, eimg_LayerStackClose>;
using StackArray = lower::Owned<Eimg_LayerStackArrayStructure, eimg_LayerStackArrayStructureDelete>;
using BufferArray = lower::Owned<Egda_BaseDataStackArray, egda_BaseDataStackArrayDelete>;
using BufferStack = lower::Owned<Egda_BaseDataStack, egda_BaseDataStackDelete>;
using Matrix = lower::Owned<Egda_BaseData, egda_BaseDataDelete>;
using Layer = lower::Owned<Eimg_Layer, eimg_LayerClose>;
using XForm = lower::Owned<_exfr_XForm, exfr_XFormFree>;
using MapInfo = lower::Owned<Eprj_MapInfo, eprj_MapInfoFree>;

// One run of a shell.
struct ShellContext {
  const Estr_StringList *inputNames = nullptr;
  Eimg_LayerStackArrayStructure *outputStacks = nullptr; // null in the contingency shell
  int32_t bufferPixelType = EGDA_TYPE_F64;
  Ecls_ClassifyFunction function = nullptr;
  Ecls_FunctionData *functionData = nullptr;
  bool distances = false;
  int32_t layerCount = 1;
  const Estr_StringList *featureSpaceNames = nullptr;
  const Efsp_PairList *pairs = nullptr;
  Eaoi_AreaOfInterest *aoi = nullptr;
  Empu_Window window{};
  Eint_InitToolkitData *init = nullptr;
  int64_t blocksDone = 0; // blocks the rule decided
};

// The working context of the driver's callbacks.
struct BlockContext {
  ShellContext *shell = nullptr;
  StackArray inputStacks;
  std::vector<BufferStack> inputStackBuffers; // the bands, then the feature-space images
  std::vector<Egda_BaseDataStack *> inputStackPointers;
  Matrix mask;
  Ecls_InputBuffers input{};
  BufferArray output; // null in the contingency shell
  LayerStack openInput;
};

// ---- Callbacks ----

template <bool kOutputs> void *InitBlocks(int32_t bw, int32_t bh, void *context, Eerr_ErrorReport **err) {
  const char *reporter = kOutputs ? "classifyInitFunc" : "contingencyInitFunc";
  auto *shell = static_cast<ShellContext *>(context);
  auto block = std::make_unique<BlockContext>();
  block->shell = shell;
  lower::CalleeReport inner;
  block->inputStackBuffers.emplace_back(egda_BaseDataStackCreate(
      shell->inputNames->count, bh, bw, shell->bufferPixelType, EGDA_RASTER, &inner));
  if (!block->inputStackBuffers.back()) {
    lower::ReportChained(err, inner, reporter, 1, "Error reported from egda_BaseDataStackCreate");
    return nullptr;
  }
  // The feature-space images are read whole, once for the run.
  const int32_t images = shell->featureSpaceNames ? shell->featureSpaceNames->count : 0;
  for (int32_t k = 0; k < images; ++k) {
    const Efsp_Pair *pair = shell->pairs && k < shell->pairs->count ? shell->pairs->fspair[k] : nullptr;
    const int32_t rows = pair ? pair->height : 0, columns = pair ? pair->width : 0;
    block->inputStackBuffers.emplace_back(
        egda_BaseDataStackCreate(1, rows, columns, EGDA_TYPE_U8, EGDA_RASTER, &inner));
    if (!block->inputStackBuffers.back()) {
      lower::ReportChained(err, inner, reporter, 2, "Error reported from egda_BaseDataStackCreate");
      return nullptr;
    }
    Layer image(eimg_LayerOpen(shell->featureSpaceNames->strings[k], shell->init, &inner, 0));
    if (!image) {
      lower::ReportChained(err, inner, reporter, 3, "Error reported from eimg_LayerOpen");
      return nullptr;
    }
    if (eimg_LayerRead(image.get(), 0, 0, columns, rows, block->inputStackBuffers.back()->layers[0],
                       &inner) != 0) {
      lower::ReportChained(err, inner, reporter, 4, "Error reported from eimg_LayerRead");
      return nullptr;
    }
  }
  for (BufferStack &s : block->inputStackBuffers) block->inputStackPointers.push_back(s.get());
  block->input = {static_cast<int32_t>(block->inputStackPointers.size()), block->inputStackPointers.data(),
                  nullptr};
  int32_t code = 5;
  if constexpr (kOutputs) {
    block->output.reset(egda_BaseDataStackArrayCreate(shell->distances ? 2 : 1, shell->layerCount, bh, bw,
                                                      shell->bufferPixelType, EGDA_RASTER, &inner));
    if (!block->output) {
      lower::ReportChained(err, inner, reporter, code, "Error reported from egda_BaseDataStackArrayCreate");
      return nullptr;
    }
    ++code;
  }
  block->inputStacks.reset(eimg_LayerStackArrayStructureCreate(1, &inner));
  if (block->inputStacks)
    block->openInput.reset(eimg_LayerStackOpen(shell->inputNames, shell->init, &inner, EIMG_OPTION_INPUT,
                                               EIMG_OPTION_AOI, shell->aoi, 0));
  if (!block->openInput) {
    lower::ReportChained(err, inner, reporter, code, "Error reported from eimg_LayerStackOpen");
    return nullptr;
  }
  block->inputStacks->stacks[0] = block->openInput.get();
  ++code;
  if (shell->aoi) {
    block->mask.reset(egda_BaseDataCreate(bh, bw, EGDA_TYPE_U8, EGDA_RASTER, nullptr, &inner));
    if (!block->mask) {
      lower::ReportChained(err, inner, reporter, code, "Error reported from egda_BaseDataCreate");
      return nullptr;
    }
    block->input.mask = block->mask.get();
  }
  return block.release();
}

int32_t ReadBlock(void *context, int32_t x, int32_t y, int32_t width, int32_t height,
                  Eerr_ErrorReport **err) {
  constexpr const char *kReporter = "classifyReadFileFunc";
  auto *block = static_cast<BlockContext *>(context);
  if (block->input.count < block->inputStacks->count) {
    lower::Report(err, kReporter, 1, "Invalid count in layerstackarray");
    return -1;
  }
  lower::CalleeReport inner;
  for (int32_t i = 0; i < block->inputStacks->count; ++i)
    if (eimg_LayerStackRead(block->inputStacks->stacks[i], x, y, width, height, block->input.stacks[i],
                            &inner) != 0) {
      lower::ReportChained(err, inner, kReporter, 2, "Error reported by eimg_LayerStackRead");
      return -1;
    }
  if (block->input.mask) {
    erga_MaskSetToFalse(block->input.mask, nullptr);
    if (eaoi_LayerAoiRender(block->inputStacks->stacks[0]->layers[0], x, y, width, height, block->input.mask,
                            &inner) != 0) {
      lower::ReportChained(err, inner, kReporter, 3, "Error reported by eaoi_LayerAoiRender");
      return -1;
    }
  }
  return 0;
}

int32_t ProcessBlock(void *context, int32_t, int32_t, int32_t width, int32_t height, Eerr_ErrorReport **err) {
  auto *block = static_cast<BlockContext *>(context);
  // Edge blocks are smaller than the buffers: the rule walks the first band's rows and columns.
  Egda_BaseData &first = *block->input.stacks[0]->layers[0];
  const int32_t rows = first.rows, columns = first.columns;
  first.rows = height;
  first.columns = width;
  lower::CalleeReport inner;
  block->shell->function(block->output.get(), &block->input, block->shell->functionData, &inner);
  first.rows = rows;
  first.columns = columns;
  if (inner) {
    lower::ReportChained(err, inner, "classifyProcessFunc", 1,
                         "Error reported by user's classification function");
    return -1;
  }
  ++block->shell->blocksDone;
  return 0;
}

int32_t WriteBlock(void *context, int32_t x, int32_t y, int32_t width, int32_t height,
                   Eerr_ErrorReport **err) {
  constexpr const char *kReporter = "classifyWriteFileFunc";
  auto *block = static_cast<BlockContext *>(context);
  const Eimg_LayerStackArrayStructure *outputs = block->shell->outputStacks;
  if (block->output->count < outputs->count) {
    lower::Report(err, kReporter, 1, "Invalid count in layerstackarray");
    return -1;
  }
  lower::CalleeReport inner;
  const Empu_Window &window = block->shell->window;
  for (int32_t i = 0; i < outputs->count; ++i)
    if (eimg_LayerStackWrite(outputs->stacks[i], x - window.x0, y - window.y0, width, height,
                             block->output->stacks[i], &inner) != 0) {
      lower::ReportChained(err, inner, kReporter, 2, "Error reported by eimg_LayerStackWrite");
      return -1;
    }
  return 0;
}

// The number of blocks of a window of this length.
int64_t BlocksAlong(int32_t length, int32_t size) {
  return length <= 0 || size <= 0 ? 0 : (int64_t{length} + size - 1) / size;
}

int32_t WriteNothing(void *, int32_t, int32_t, int32_t, int32_t, Eerr_ErrorReport **) { return 0; }

template <bool kOutputs> int32_t DoneBlocks(void *context, Eerr_ErrorReport **err) {
  std::unique_ptr<BlockContext> block(static_cast<BlockContext *>(context));
  if (!block) return 0;
  lower::CalleeReport inner;
  eimg_LayerStackClose(block->openInput.release(), &inner);
  if (inner) {
    lower::ReportChained(err, inner, kOutputs ? "classifyDoneFunc" : "contingencyDoneFunc", 1,
                         "Error reported from eimg_LayerStackClose");
    return -1;
  }
  return 0;
}

// ---- What both shells share ----

// The meter's task, range and 0 per cent; false with the shell's report (codes 1 to 3).
bool StartMeter(void *meter, const char *task, const char *reporter, Eerr_ErrorReport **err) {
  auto *m = static_cast<Emet_MeterInfo *>(meter);
  lower::CalleeReport inner;
  emet_MeterInfoChangeTaskName(m, task, &inner);
  if (inner)
    return lower::ReportChained(err, inner, reporter, 1,
                                "Error reported by function emet_MeterInfoChangeTaskName"),
           false;
  emet_MeterInfoSet(m, 0.0, 100.0, &inner);
  if (inner)
    return lower::ReportChained(err, inner, reporter, 2, "Error reported by function emet_MeterInfoSet"),
           false;
  emet_MeterInfoPrint(m, 0.0, &inner);
  if (inner)
    return lower::ReportChained(err, inner, reporter, 3, "Error reported by function emet_MeterInfoPrint"),
           false;
  return true;
}

// The toolkit record and the driver's CPU setting (codes 4 and 5).
Eint_InitToolkitData *StartToolkit(const char *reporter, Eerr_ErrorReport **err) {
  lower::CalleeReport inner;
  Eint_InitToolkitData *init = eint_GetInit();
  if (!init && !(init = eint_InitToolkit(&inner))) {
    lower::ReportChained(err, inner, reporter, 4, "Unable to initialize toolkit");
    return nullptr;
  }
  empu_Init(&inner);
  if (inner) {
    lower::ReportChained(err, inner, reporter, 5, "Error reported by function empu_Init");
    return nullptr;
  }
  return init;
}

// The meter's task and the toolkit record (codes 1 to 5), then the first layer of the input file
// (codes 6 and 7); null with the shell's report.
Layer StartShell(void *meter, const char *task, const char *inputFile, const char *reporter,
                 Eint_InitToolkitData *&init, Eerr_ErrorReport **err) {
  if (!StartMeter(meter, task, reporter, err) || !(init = StartToolkit(reporter, err))) return nullptr;
  lower::CalleeReport inner;
  NameList names(eimg_LayerGetNames(inputFile, init, &inner));
  if (!names) {
    lower::ReportChained(err, inner, reporter, 6, "Error reported by function eimg_LayerGetNames");
    return nullptr;
  }
  Layer layer(names->count > 0 ? eimg_LayerOpen(names->strings[0], init, &inner, 0) : nullptr);
  if (!layer) lower::ReportChained(err, inner, reporter, 7, "Error reported by function eimg_LayerOpen");
  return layer;
}

// The window of the area of interest attached to the layer: its box clipped to the image.
bool AoiWindow(Eimg_Layer *layer, Eaoi_AreaOfInterest *aoi, Empu_Window &window, const char *reporter,
               int32_t attachCode, Eerr_ErrorReport **err) {
  lower::CalleeReport inner;
  if (eimg_LayerChangeOptions(layer, &inner, EIMG_OPTION_AOI, aoi, 0) != 0) {
    lower::ReportChained(err, inner, reporter, attachCode,
                         "Error reported by function eimg_LayerChangeOptions");
    return false;
  }
  lower::Owned<Eirf_Rectangle, eirf_RectangleDelete> box(eaoi_FindAoiBoundingBox(layer, &inner));
  if (!box) {
    lower::ReportChained(err, inner, reporter, attachCode + 1,
                         "Error reported by function eaoi_FindAoiBoundingBox");
    return false;
  }
  const auto clip = [](double v, double high) {
    return static_cast<int32_t>(std::trunc(std::clamp(v, 0.0, high)));
  };
  const int32_t x0 = clip(box->left, layer->width - 1), y0 = clip(box->top, layer->height - 1);
  const int32_t x1 = clip(box->right, layer->width - 1), y1 = clip(box->bottom, layer->height - 1);
  window = {x1 - x0 + 1, y1 - y0 + 1, x0, y0};
  return true;
}

// Whether the layer carries map information worth copying: its own, or a transform that is not
// the one its default map information implies.
bool LayerIsGeoreferenced(Eimg_Layer *layer) {
  lower::CalleeReport ignored;
  if (MapInfo(eimg_MapInfoRead(layer, nullptr, &ignored))) return true;
  ignored.Drop();
  MapInfo fallback(eimg_LayerMapInfoGet(layer, &ignored));
  if (!fallback || !fallback->upperLeftCenter || !fallback->pixelSize) return false;
  const double ulx = fallback->upperLeftCenter->x, uly = fallback->upperLeftCenter->y;
  const double sx = fallback->pixelSize->width, sy = fallback->pixelSize->height;
  ignored.Drop();
  _exfr_XForm *raw = nullptr;
  if (eimg_LayerMapInformationRead(layer, nullptr, nullptr, &raw, &ignored) != 0 || !raw) return false;
  XForm xform(raw);
  double c[6] = {};
  ignored.Drop();
  if (!exfr_XFormAffineExtractIfPresent(xform.get(), c, &ignored)) return true;
  const double tolerance = 1e-10;
  return !(std::fabs(c[0] * sx - 1) < tolerance && std::fabs(c[1]) < tolerance &&
           std::fabs(c[2] * sx + ulx) < tolerance && std::fabs(c[3]) < tolerance &&
           std::fabs(c[4] * sy + 1) < tolerance && std::fabs(c[5] * sy - uly) < tolerance);
}

// The input's map information, kept to be written to the outputs shifted to the window.
struct Georeference {
  MapInfo info;
  lower::Owned<Eprj_ProParameters, eprj_ProParametersFree> parameters;
  XForm xform;
  lower::Owned<Eprj_MapProjection, eprj_ProjectionFree> projection;
  bool read = false;

  void Read(Eimg_Layer *layer) {
    if (!LayerIsGeoreferenced(layer)) return;
    lower::CalleeReport ignored;
    Eprj_MapInfo *i = nullptr;
    Eprj_ProParameters *p = nullptr;
    _exfr_XForm *x = nullptr;
    if (eimg_LayerMapInformationRead(layer, &i, &p, &x, &ignored) == 0) {
      info.reset(i);
      parameters.reset(p);
      xform.reset(x);
      read = true;
    }
    ignored.Drop();
    Eprj_MapProjection *projectionRead = nullptr;
    if (eimg_LayerMapProjectionRead(layer, &projectionRead, &ignored) == 0) projection.reset(projectionRead);
  }

  // Moves the map information's corners to the window's pixels (x0, y0) and its far corner.
  void Shift(const Empu_Window &window) {
    if (!info || !info->upperLeftCenter || !info->lowerRightCenter || !info->pixelSize) return;
    Eprj_Coordinate &ul = *info->upperLeftCenter, &lr = *info->lowerRightCenter;
    const double stepX = (lr.x < ul.x ? -1 : 1) * info->pixelSize->width;
    const double stepY = (lr.y > ul.y ? 1 : -1) * info->pixelSize->height;
    ul.x += window.x0 * stepX;
    ul.y += window.y0 * stepY;
    lr.x = ul.x + (window.width - 1) * stepX;
    lr.y = ul.y + (window.height - 1) * stepY;
  }

  // Writes what was read to every layer of the stack, the transform shifted by the window.
  void WriteTo(Eimg_LayerStack *stack, const _exfr_XForm *shifted) const {
    for (int32_t i = 0; stack && i < stack->count; ++i) {
      if (read)
        eimg_LayerMapInformationWrite(stack->layers[i], info.get(), parameters.get(), shifted, nullptr);
      if (projection) eimg_LayerMapProjectionWrite(stack->layers[i], projection.get(), nullptr);
    }
  }
};

} // namespace

extern "C" {

void ecls_ClassifyPointsFunctionShell(const char *inputFile, const char *classFile,
                                      const Estr_StringList *inputLayers, const char *distanceFile,
                                      int32_t layerCount, Eaoi_AreaOfInterest *aoi,
                                      const Estr_StringList *featureSpaceImages, const Efsp_PairList *pairs,
                                      Ecls_ClassifyFunction function, Ecls_FunctionData *functionData,
                                      int32_t classPixelType, Edsc_BinFunction *binFunction,
                                      int32_t bufferPixelType, const Egda_Window *window, void *meter,
                                      Eerr_ErrorReport **err) try {
  lower::Clear(err);
  constexpr const char *kReporter = kClassifyShell;
  ShellContext shell;
  Layer first = StartShell(meter, "Performing Classification", inputFile, kReporter, shell.init, err);
  if (!first) return;
  lower::CalleeReport inner;
  Georeference geo;
  geo.Read(first.get());
  if (aoi) {
    if (!AoiWindow(first.get(), aoi, shell.window, kReporter, 8, err)) return;
  } else if (window) {
    shell.window = {window->width, window->height, window->x, window->y};
  } else {
    shell.window = {first->width, first->height, 0, 0};
  }
  const int32_t blockWidth = first->blockWidth, blockHeight = first->blockHeight;
  eimg_LayerClose(first.release(), &inner);
  if (inner)
    return lower::ReportChained(err, inner, kReporter, 10, "Error reported by function eimg_LayerClose");

  if (classPixelType >= EGDA_TYPE_U1 && classPixelType < EGDA_TYPE_U8) classPixelType = EGDA_TYPE_U8;
  shell.inputNames = inputLayers;
  shell.bufferPixelType = bufferPixelType;
  shell.function = function;
  shell.functionData = functionData;
  shell.distances = distanceFile != nullptr;
  shell.layerCount = std::max(layerCount, 1);
  shell.featureSpaceNames = featureSpaceImages;
  shell.pairs = pairs;
  shell.aoi = aoi;
  StackArray outputs(eimg_LayerStackArrayStructureCreate(shell.distances ? 2 : 1, &inner));
  if (!outputs)
    return lower::ReportChained(err, inner, kReporter, 11,
                                "Error reported by function eimg_LayerStackArrayStructureCreate");
  shell.outputStacks = outputs.get();
  NameList classNames(eimg_LayerNameStackCreate(classFile, shell.layerCount, &inner));
  if (!classNames)
    return lower::ReportChained(err, inner, kReporter, 12,
                                "Error reported by function estr_StringListCreate");
  lower::Owned<Edsc_BinFunction, edsc_BinFunctionDelete> direct;
  if (!binFunction) {
    direct.reset(edsc_BinFunctionCreateDirect(0.0, 256, &inner));
    if (!direct)
      return lower::ReportChained(err, inner, kReporter, 13,
                                  "Error reported by function edsc_BinFunctionCreateDirect");
  }
  Edsc_BinFunction *bins = binFunction ? binFunction : direct.get();
  LayerStack classes(eimg_LayerStackCreate(
      classNames.get(), EIMG_THEMATIC, classPixelType, shell.window.width, shell.window.height, shell.init,
      &inner, EIMG_OPTION_DESCRIPTOR_TABLE, EIMG_DESCRIPTOR_TABLE, edsc_BinFunctionBinCount(bins, nullptr),
      bins, EIMG_OPTION_STATISTICS, EIMG_OPTION_METER, meter, 0));
  if (!classes)
    return lower::ReportChained(err, inner, kReporter, 14,
                                "Error reported by function eimg_LayerStackCreate");
  outputs->stacks[0] = classes.get();
  LayerStack distances;
  if (distanceFile) {
    NameList distanceNames(eimg_LayerNameStackCreate(distanceFile, shell.layerCount, &inner));
    if (!distanceNames)
      return lower::ReportChained(err, inner, kReporter, 15,
                                  "Error reported by function estr_StringListCreate");
    distances.reset(eimg_LayerStackCreate(distanceNames.get(), EIMG_ATHEMATIC, EGDA_TYPE_F64,
                                          shell.window.width, shell.window.height, shell.init, &inner,
                                          EIMG_OPTION_STATISTICS, EIMG_OPTION_METER, meter, 0));
    if (!distances)
      return lower::ReportChained(err, inner, kReporter, 16,
                                  "Error reported by function eimg_LayerStackCreate");
    outputs->stacks[1] = distances.get();
  }

  const Empu_Window run = shell.window;
  empu_GenericApplyFunctions(InitBlocks<true>, ReadBlock, WriteBlock, ProcessBlock, nullptr, nullptr,
                             DoneBlocks<true>, &run, blockWidth, blockHeight, &shell, meter, shell.init,
                             &inner);
  emet_MeterCancelQuery(static_cast<Emet_MeterInfo *>(meter), nullptr);
  const int64_t blocks = BlocksAlong(run.width, blockWidth) * BlocksAlong(run.height, blockHeight);
  if (inner) {
    lower::ReportChained(err, inner, kReporter, 17, "Error reported by function empu_GenericApplyFunctions");
  } else if (shell.blocksDone < blocks) {
    // A cancelled run: the outputs hold part of the image.
    lower::Report(err, kReporter, 17, "Operation interrupted by user");
  }

  emet_MeterInfoPrint(static_cast<Emet_MeterInfo *>(meter), 100.0, nullptr);
  emet_MeterInfoChangeTaskName(static_cast<Emet_MeterInfo *>(meter), "Computing Statistics", nullptr);
  emet_MeterInfoSet(static_cast<Emet_MeterInfo *>(meter), 0.0, 100.0, nullptr);
  emet_MeterInfoPrint(static_cast<Emet_MeterInfo *>(meter), 0.0, nullptr);
  XForm shifted;
  if (geo.read && geo.xform) {
    if (run.x0 != 0 || run.y0 != 0) {
      XForm shift(exfr_XFormTranslate(nullptr, -run.x0, -run.y0, nullptr));
      shifted.reset(exfr_XFormComposition(geo.xform.get(), shift.get(), nullptr));
    } else {
      shifted.reset(exfr_XFormCopy(geo.xform.get(), nullptr, nullptr));
    }
  }
  geo.Shift(run);
  for (Eimg_LayerStack *stack : {classes.get(), distances.get()}) geo.WriteTo(stack, shifted.get());
  for (LayerStack *stack : {&classes, &distances}) {
    eimg_LayerStackClose(stack->release(), &inner);
    // What the close could not write is lost: say so unless the run already failed.
    if (inner && !(err && *err))
      lower::ReportChained(err, inner, kReporter, 18, "Error reported by function eimg_LayerStackClose");
    inner.Drop();
  }
  emet_MeterInfoPrint(static_cast<Emet_MeterInfo *>(meter), 100.0, nullptr);
}
TAVIRON_GUARD_VOID(err)

void ecls_ContingencyPointsFunctionShell(const char *inputFile, const Estr_StringList *inputLayers,
                                         const Estr_StringList *featureSpaceImages,
                                         const Efsp_PairList *pairs, Ecls_ClassifyFunction function,
                                         Ecls_FunctionData *functionData, int32_t bufferPixelType,
                                         FILE *stream, int32_t printCounts, int32_t printPercentages,
                                         void *meter, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  constexpr const char *kReporter = kContingencyShell;
  ShellContext shell;
  Layer layer = StartShell(meter, "Initializing...", inputFile, kReporter, shell.init, err);
  if (!layer) return;
  empu_SetCpuCount(1);
  lower::CalleeReport inner;
  shell.inputNames = inputLayers;
  shell.bufferPixelType = bufferPixelType;
  shell.function = function;
  shell.functionData = functionData;
  shell.featureSpaceNames = featureSpaceImages;
  shell.pairs = pairs;

  // Every rule record begins with the counts variable and the signature set.
  struct Leading {
    Ecls_ClassCounts **counts;
    Esig_SignatureArray *signatures;
  };
  const Leading *record = functionData ? static_cast<const Leading *>(functionData->data) : nullptr;
  const Esig_SignatureArray *set = record ? record->signatures : nullptr;
  Ecls_ClassCounts *counts = record && record->counts ? *record->counts : nullptr;
  const int32_t n = set ? set->sigcount : 0;
  int32_t m = 0;
  for (int32_t s = 0; s < n; ++s) m += taviron::ecls::SignatureAt(set, s)->imageAoi != nullptr;
  std::vector<std::vector<double>> columns;
  lower::Owned<Estr_StringList, estr_StringListDelete> rowNames(estr_StringListCreate(n, &inner));
  if (!rowNames)
    return lower::ReportChained(err, inner, kReporter, 8, "Error reported by function estr_StringListCreate");
  lower::Owned<Estr_StringList, estr_StringListDelete> columnNames(estr_StringListCreate(m, &inner));
  if (!columnNames)
    return lower::ReportChained(err, inner, kReporter, 9, "Error reported by function estr_StringListCreate");

  bool stopped = false;
  for (int32_t s = 0; s < n && !stopped; ++s) {
    const Esig_Signature *signature = taviron::ecls::SignatureAt(set, s);
    rowNames->strings[s] = estr_Duplicate(signature->name ? signature->name : "");
    if (!signature->imageAoi) continue;
    if (!AoiWindow(layer.get(), signature->imageAoi, shell.window, kReporter, 10, err)) return;
    const int32_t bw = std::min(layer->blockWidth, shell.window.width);
    const int32_t bh = std::min(layer->blockHeight, shell.window.height);
    shell.aoi = signature->imageAoi;
    if (counts && counts->counts)
      for (int32_t c = 0; c < n; ++c) counts->counts[c] = 0;
    auto *meterInfo = static_cast<Emet_MeterInfo *>(meter);
    emet_MeterInfoChangeTaskName(
        meterInfo, lower::Format("Calculating for: %s", signature->name ? signature->name : "").c_str(),
        nullptr);
    emet_MeterInfoSet(meterInfo, 0.0, 100.0, nullptr);
    emet_MeterInfoPrint(meterInfo, 0.0, nullptr);
    shell.blocksDone = 0;
    const Empu_Window run = shell.window;
    empu_GenericApplyFunctions(InitBlocks<false>, ReadBlock, WriteNothing, ProcessBlock, nullptr, nullptr,
                               DoneBlocks<false>, &run, std::max(bw, 1), std::max(bh, 1), &shell, meter,
                               shell.init, &inner);
    if (inner) {
      lower::ReportChained(err, inner, kReporter, 12,
                           "Error reported by function empu_GenericApplyFunctions");
      stopped = true;
    } else if (shell.blocksDone <
               BlocksAlong(run.width, std::max(bw, 1)) * BlocksAlong(run.height, std::max(bh, 1))) {
      lower::Report(err, kReporter, 12, "Operation interrupted by user");
      stopped = true;
    }
    emet_MeterInfoPrint(meterInfo, 100.0, nullptr);
    std::vector<double> column(static_cast<std::size_t>(n), 0.0);
    for (int32_t c = 0; c < n && counts && counts->counts; ++c) column[c] = counts->counts[c];
    columnNames->strings[columns.size()] = estr_Duplicate(signature->name ? signature->name : "");
    columns.push_back(std::move(column));
  }
  if (!stopped && m > 0 && n > 0) {
    std::vector<double *> arrays;
    for (auto &c : columns) arrays.push_back(c.data());
    const struct {
      int32_t flag, percentages, code;
    } prints[] = {{printCounts, 0, 13}, {printPercentages, 1, 14}};
    for (const auto &p : prints) {
      if (!p.flag) continue;
      if (ecls_PrintRectMatrix(stream, arrays.data(), n, m, rowNames.get(), columnNames.get(), p.percentages,
                               p.percentages ? "%10.2lf\t" : nullptr, &inner))
        lower::ReportChained(err, inner, kReporter, p.code,
                             "Error reported by function ecls_PrintRectMatrix");
    }
  }
  emet_MeterInfoPrint(static_cast<Emet_MeterInfo *>(meter), 100.0, nullptr);
}
TAVIRON_GUARD_VOID(err)

} // extern "C"
