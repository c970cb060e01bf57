// Fourier-transform image files, damaged. A small transform file (two layers with their records)
// is made once; each input starts from a copy of it and overwrites its bytes from an offset (the
// first two bytes, little-endian) with the rest, or (first byte 0xff) replaces the whole file.
// The file's layers are then listed, their records read, their columns read and written, and the
// file inverted: every failure must be a report.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "efft.h"
#include "eimg.h"
#include "emsc.h"
#include "fuzz_support.h"

namespace {

const std::string &Transform() {
  static const std::string name = taviron::fuzz::ScratchFile("fft.img");
  return name;
}

std::string MakeOnce() {
  const std::string source = taviron::fuzz::ScratchFile("source.img");
  std::remove(source.c_str());
  std::remove(Transform().c_str());
  const int32_t sizes[2][2] = {{6, 5}, {3, 9}};
  for (int32_t k = 0; k < 2; ++k) {
    const std::string name = source + "(:Layer_" + std::to_string(k + 1) + ")";
    Eimg_Layer *layer = eimg_LayerCreate(name.c_str(), EIMG_ATHEMATIC, EGDA_TYPE_F32, sizes[k][0], sizes[k][1], nullptr,
                                         nullptr, EIMG_OPTION_STATISTICS, 0);
    Egda_BaseData *rect = eimg_PixelRectCreate(sizes[k][0], sizes[k][1], EGDA_TYPE_F64, nullptr);
    if (rect) {
      for (int32_t i = 0; i < rect->count; ++i) reinterpret_cast<double *>(rect->data)[i] = i % 7;
      eimg_LayerWrite(layer, 0, 0, sizes[k][0], sizes[k][1], rect, nullptr);
    }
    eimg_PixelRectDelete(rect, nullptr);
    eimg_LayerClose(layer, nullptr);
  }
  efft_FileFft(source.c_str(), Transform().c_str(), nullptr, nullptr, nullptr);
  std::ifstream in(Transform(), std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const std::string good = MakeOnce();
  if (size < 2) return 0;
  std::string bytes = good;
  if (data[0] == 0xff) {
    bytes.assign(reinterpret_cast<const char *>(data + 1), size - 1);
  } else {
    const std::size_t offset = (std::size_t(data[0]) | std::size_t(data[1]) << 8) % (bytes.size() + 1);
    const std::string patch(reinterpret_cast<const char *>(data + 2), size - 2);
    bytes.replace(offset, std::min(patch.size(), bytes.size() - offset), patch);
  }
  {
    std::ofstream out(Transform(), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
  }
  Eerr_ErrorReport *err = nullptr;
  Estr_StringList *names = eimg_LayerGetNames(Transform().c_str(), nullptr, &err);
  eerr_DeleteErrorReportEx(&err);
  for (int32_t k = 0; names && k < names->count && k < 4; ++k) {
    Eimg_Layer *layer = eimg_LayerOpen(names->strings[k], nullptr, &err, EIMG_OPTION_INPUT, 0);
    eerr_DeleteErrorReportEx(&err);
    if (!layer) continue;
    emsc_HeapFree(efft_OrigLayerInfoRead(layer, &err));
    eerr_DeleteErrorReportEx(&err);
    if (layer->height > 0 && layer->height <= 4096) {
      Egda_BaseData *column = eimg_PixelRectCreate(1, layer->height, EGDA_TYPE_C64, nullptr);
      for (int32_t j : {0, 1, layer->width}) {
        efft_ColumnRead(layer, column, j, &err);
        eerr_DeleteErrorReportEx(&err);
      }
      eimg_PixelRectDelete(column, nullptr);
    }
    eimg_LayerClose(layer, &err);
    eerr_DeleteErrorReportEx(&err);
  }
  eimg_LayerNameStackDelete(names, nullptr);
  const std::string out = taviron::fuzz::ScratchFile("inverse.img");
  std::remove(out.c_str());
  // Sizes the damage may have made huge are refused before a layer is made; keep the rest small.
  efft_FileFftInverse(Transform().c_str(), out.c_str(), 0, 0, EFFT_RECORDED_PIXEL_TYPE, nullptr, nullptr, &err);
  eerr_DeleteErrorReportEx(&err);
  std::remove(out.c_str());
  return 0;
}
