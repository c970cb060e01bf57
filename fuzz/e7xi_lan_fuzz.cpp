// Legacy ".lan" / ".gis" images with their companions: whatever the bytes, a report or a result,
// never a crash, a hang or an allocation sized by a field nobody checked. The input is a flag
// byte (bit 0: a ".gis" image, bits 1 to 3: a trailer, a ".dsc" and a ".pro" beside it), then the
// image, the trailer and the descriptor, each as a 32-bit little-endian length and its bytes, and
// the rest is the ".pro" text. The seeds are files of the round-trip tests: 8-, 4- and 16-bit
// images of several bands with ".sta" statistics, a ".gis" with its ".trl" names and colours and a
// ".dsc", and ".pro" files of a UTM and a geographic projection.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>

#include "e7xi.h"
#include "e7xi_fuzz_support.h"
#include "eimg.h"
#include "esta.h"
#include "fuzz_support.h"

namespace {

constexpr int64_t kMaxWindow = int64_t{1} << 20; // pixels read as one rectangle

void Drop(Eerr_ErrorReport **err) { eerr_DeleteErrorReportEx(err); }

// Reads the whole image through the driver, one band after another, a band at a time or in rows
// when it is large.
void ReadPixels(E7xi_File *file) {
  const E7xi_Header &h = file->header;
  if (int64_t{h.rcols} > kMaxWindow) return;
  const int32_t rows = static_cast<int32_t>(std::max<int64_t>(1, std::min<int64_t>(h.rows, kMaxWindow / h.rcols)));
  Eimg_Layer layer{};
  layer.driver = file;
  Eerr_ErrorReport *err = nullptr;
  for (int32_t type : {int32_t{EGDA_TYPE_U8}, int32_t{EGDA_TYPE_F32}}) {
    Egda_BaseData *rect = eimg_PixelRectCreate(h.rcols + 1, rows, type, nullptr);
    if (!rect) return;
    for (int32_t band = 0; band < h.nbands && band < 4; ++band) {
      file->band = band;
      // Past the right and bottom edges too: those pixels read 0.
      for (int64_t row = 0; row < h.rows && row < 4096; row += rows) {
        e7xi_GetPixelRectangle(&layer, 0, static_cast<int32_t>(row), h.rcols + 1, rows, nullptr, rect, &err);
        Drop(&err);
      }
    }
    eimg_PixelRectDelete(rect, nullptr);
  }
  file->band = 0;
}

void ReadCompanions(E7xi_File *file) {
  Eerr_ErrorReport *err = nullptr;
  Esta_Statistics statistics{};
  Esta_Histogram *histogram = esta_HistogramCreate(300, nullptr, nullptr);
  for (int32_t band = 0; band < file->header.nbands && band < 4; ++band) {
    e7xi_ReadTrailerLAN(file, band, &statistics, histogram, &err);
    Drop(&err);
  }
  esta_HistogramDelete(histogram, nullptr);
  const int32_t classes = file->header.nclass + 2;
  Esta_ColorTable *red = esta_ColorTableCreate(classes, nullptr), *blue = esta_ColorTableCreate(3, nullptr);
  histogram = esta_HistogramCreate(classes, nullptr, nullptr);
  Esta_ClassNames *names = esta_ClassNamesCreate(classes, nullptr);
  e7xi_ReadTrailerGIS(file, red, nullptr, blue, histogram, names, &err);
  Drop(&err);
  e7xi_DSCTableClose(e7xi_DSCTableOpen(file, &err), nullptr);
  Drop(&err);
  esta_ColorTableDelete(red, nullptr);
  esta_ColorTableDelete(blue, nullptr);
  esta_HistogramDelete(histogram, nullptr);
  esta_ClassNamesDelete(names, nullptr);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > (4u << 20)) return 0;
  const taviron::fuzz::LegacyImageFiles files(data, size);
  const std::string &image = files.Image();
  Eerr_ErrorReport *err = nullptr;
  if (files.written) {
    E7xi_File *file = e7xi_FileOpen(image.c_str(), "r", nullptr, &err);
    Drop(&err);
    if (file) {
      ReadPixels(file);
      ReadCompanions(file);
      e7xi_FileClose(file, nullptr);
    }
    Eprj_ProParameters *parameters = e7xi_7xProRead(nullptr, files.names[3].c_str(), &err);
    Drop(&err);
    eprj_ProParametersFree(&parameters);
  }
  return 0;
}
