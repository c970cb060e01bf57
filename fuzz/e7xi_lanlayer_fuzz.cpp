// Legacy ".lan" / ".gis" images opened as raster layers, the way an application opens them: the
// layer names of the file, every band opened by its name and read through the layer calls, with
// its map information, projection, statistics, histogram, colour tables and class names. Whatever
// the bytes, a report or a result, never a crash, a hang or an allocation sized by a field nobody
// checked. The input is laid out as for e7xi_lan_fuzz (a flag byte: bit 0 a ".gis" image, bits 1
// to 3 a trailer, a ".dsc" and a ".pro" beside it; the image, the trailer and the descriptor, each
// as a 32-bit little-endian length and its bytes; the rest the ".pro" text), so the two targets
// share their seeds: files of the round-trip tests.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>

#include "e7xi_fuzz_support.h"
#include "eimg.h"
#include "eprj.h"
#include "esta.h"
#include "fuzz_support.h"

namespace {

constexpr int64_t kMaxWindow = int64_t{1} << 20; // pixels read as one rectangle
constexpr int32_t kMaxBands = 4;

void Drop(Eerr_ErrorReport **err) { eerr_DeleteErrorReportEx(err); }

// The layer's pixels, a window at a time (past the right and bottom edges too), into its own type
// and into f64.
void ReadPixels(Eimg_Layer *layer) {
  if (layer->width <= 0 || layer->height <= 0 || int64_t{layer->width} > kMaxWindow) return;
  const int32_t rows = static_cast<int32_t>(std::max<int64_t>(1, std::min<int64_t>(layer->height, kMaxWindow / layer->width)));
  Eerr_ErrorReport *err = nullptr;
  for (int32_t type : {layer->pixelType, int32_t{EGDA_TYPE_F64}}) {
    Egda_BaseData *rect = eimg_PixelRectCreate(layer->width + 1, rows, type, nullptr);
    if (!rect) continue;
    for (int64_t row = 0; row < layer->height && row < 4096; row += rows) {
      eimg_LayerRead(layer, 0, static_cast<int32_t>(row), layer->width + 1, rows, rect, &err);
      Drop(&err);
    }
    eimg_PixelRectDelete(rect, nullptr);
  }
}

// What the layer holds beside its pixels: whole, and a part that starts inside and runs past the
// end.
void ReadCompanions(Eimg_Layer *layer) {
  Eerr_ErrorReport *err = nullptr;
  Eprj_MapInfo *info = eimg_MapInfoRead(layer, nullptr, &err);
  Drop(&err);
  eprj_MapInfoFree(&info);
  Eprj_ProParameters *parameters = eimg_ProParametersRead(layer, nullptr, &err);
  Drop(&err);
  eprj_ProParametersFree(&parameters);
  esta_StatisticsDelete(eimg_StatisticsRead(layer, nullptr, &err), nullptr);
  Drop(&err);
  for (const auto &[first, count] : {std::pair{0, -1}, std::pair{3, 300}}) {
    esta_HistogramDelete(eimg_HistogramRead(layer, nullptr, first, count, &err), nullptr);
    Drop(&err);
    for (int32_t channel : {int32_t{EIMG_COLOR_RED}, int32_t{EIMG_COLOR_GREEN}, int32_t{EIMG_COLOR_BLUE}}) {
      esta_ColorTableDelete(eimg_ColorTableRead(layer, nullptr, channel, first, count, &err), nullptr);
      Drop(&err);
    }
    esta_ClassNamesDelete(eimg_ClassNamesRead(layer, nullptr, first, count, &err), nullptr);
    Drop(&err);
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > (4u << 20)) return 0;
  const taviron::fuzz::LegacyImageFiles files(data, size);
  const std::string &image = files.Image();
  Eerr_ErrorReport *err = nullptr;
  if (files.written) {
    Estr_StringList *layers = eimg_LayerGetNames(image.c_str(), nullptr, &err);
    Drop(&err);
    // The first bands by the names the file gives, and one past them, which must be refused.
    const int32_t count = layers ? std::min(layers->count, kMaxBands) : 0;
    for (int32_t i = 0; i <= count; ++i) {
      const std::string name = i < count ? std::string(layers->strings[i]) : image + "(:Layer_" + std::to_string(i + 1) + ")";
      Eimg_Layer *layer = eimg_LayerOpen(name.c_str(), nullptr, &err, 0);
      Drop(&err);
      if (!layer) continue;
      ReadPixels(layer);
      ReadCompanions(layer);
      eimg_LayerClose(layer, &err);
      Drop(&err);
    }
    eimg_LayerNameStackDelete(layers, nullptr);
  }
  return 0;
}
