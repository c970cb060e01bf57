// The contrast tables the mosaic reads from its images, from damaged records. The undamaged
// image holds one 16 x 12 unsigned 8-bit layer with statistics and a descriptor table whose
// contrast table is the stretch of its statistics. The first byte chooses the record the rest of
// the input replaces: the stored contrast column, the bin function, the descriptor table, the
// histogram column or the statistics. The layer is then read through its contrast table, the
// table smoothed and a histogram carried through it, a stretch made from the statistics, and the
// layer matched to an undamaged reference image over the whole area. Every failure must be a
// report, never a crash.
#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "eimg.h"
#include "emos.h"
#include "esta.h"
#include "fuzz_support.h"

namespace {

void Drop(Eerr_ErrorReport **err) { eerr_DeleteErrorReportEx(err); }

std::string File(const char *name) { return taviron::fuzz::ScratchFile(name); }

constexpr const char *kStored[] = {"Contrast", "#Bin_Function#", "Descriptor_Table", "Histogram",
                                   "Statistics"};

// Writes a 16 x 12 layer of the values, with statistics and the stretch of them as its contrast
// table.
void MakeLayer(const std::string &file, int32_t gain) {
  std::remove(file.c_str());
  const std::string name = file + "(:Layer_1)";
  Eimg_Layer *layer = eimg_LayerCreate(name.c_str(), EIMG_ATHEMATIC, EGDA_TYPE_U8, 16, 12, nullptr, nullptr,
                                       EIMG_OPTION_STATISTICS, 0);
  if (!layer) return;
  Egda_BaseData *rect = eimg_PixelRectCreate(16, 12, EGDA_TYPE_F64, nullptr);
  if (rect) {
    for (int32_t i = 0; i < 16 * 12; ++i) reinterpret_cast<double *>(rect->data)[i] = (i * gain) % 200 + 20;
    eimg_LayerWrite(layer, 0, 0, 16, 12, rect, nullptr);
  }
  eimg_PixelRectDelete(rect, nullptr);
  eimg_LayerClose(layer, nullptr);
  layer = eimg_LayerOpen(name.c_str(), nullptr, nullptr, 0);
  if (layer) emos_CreateContrastTableFromStats(layer, nullptr);
  eimg_LayerClose(layer, nullptr);
}

const std::string &Base() {
  static const std::string bytes = [] {
    MakeLayer(File("reference.img"), 3);
    MakeLayer(File("image.img"), 7);
    std::ifstream in(File("image.img"), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }();
  return bytes;
}

void Replace(const char *node, const uint8_t *data, size_t size) {
  sqlite3 *db = nullptr;
  if (sqlite3_open(File("image.img").c_str(), &db) == SQLITE_OK) {
    sqlite3_exec(db, "PRAGMA journal_mode = MEMORY; PRAGMA synchronous = OFF", nullptr, nullptr, nullptr);
    sqlite3_stmt *stmt = nullptr;
    if (sqlite3_prepare_v2(db, "UPDATE entry SET data = ?1 WHERE name = ?2", -1, &stmt, nullptr) ==
        SQLITE_OK) {
      sqlite3_bind_blob(stmt, 1, data, static_cast<int>(size), SQLITE_TRANSIENT);
      sqlite3_bind_text(stmt, 2, node, -1, SQLITE_STATIC);
      sqlite3_step(stmt);
    }
    sqlite3_finalize(stmt);
  }
  sqlite3_close(db);
}

void Exercise(uint8_t choice) {
  Eerr_ErrorReport *err = nullptr;
  const std::string name = File("image.img") + "(:Layer_1)";
  Eimg_Layer *layer = eimg_LayerOpen(name.c_str(), nullptr, &err, 0);
  Drop(&err);
  if (!layer) return;
  // A damaged descriptor table may claim millions of rows: its contrast table is read in part.
  int32_t count = -1;
  Edsc_Table *descriptor = eimg_TableOpen(layer, EIMG_DESCRIPTOR_TABLE, &err, 0);
  Drop(&err);
  if (descriptor && descriptor->numRows > (1 << 16)) count = 1 << 16;
  Esta_ContrastTable *table =
      descriptor ? esta_ContrastTableRead(descriptor, nullptr, 0, count, &err) : nullptr;
  Drop(&err);
  Egda_BaseData *rect = eimg_PixelRectCreate(9, 7, EGDA_TYPE_F64, nullptr);
  const double noData = 20;
  emos_LayerReadThroughContrastTable(rect, layer, table, choice & 8 ? &noData : nullptr, 3, 2, &err);
  Drop(&err);
  eimg_PixelRectDelete(rect, nullptr);
  if (table) {
    Esta_Histogram *histogram = eimg_HistogramRead(layer, nullptr, 0, count, &err);
    Drop(&err);
    if (histogram)
      esta_HistogramDelete(emos_ChangeHistogramThroughLUT(table, histogram, nullptr, &err), nullptr);
    Drop(&err);
    esta_HistogramDelete(histogram, nullptr);
    emos_LUTcurveFitting(table, 1 + (choice >> 4) % 5, 4 + (choice >> 4), &err);
    Drop(&err);
  }
  esta_ContrastTableDelete(table, nullptr);
  if (count == -1) {
    emos_CreateContrastTableFromStats(layer, &err);
    Drop(&err);
    Eimg_Layer *reference = eimg_LayerOpen((File("reference.img") + "(:Layer_1)").c_str(), nullptr, &err, 0);
    Drop(&err);
    if (reference) {
      Eimg_Layer *layers[] = {reference, layer};
      Eimg_LayerStack stack{2, layers};
      emos_WholeAreaContrastMatching(&stack, 0, choice & 16 ? 1 : 0, nullptr, nullptr, &err);
      Drop(&err);
    }
    eimg_LayerClose(reference, nullptr);
  }
  eimg_LayerClose(layer, &err);
  Drop(&err);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0 || size > (1 << 16)) return 0;
  const std::string &base = Base();
  if (base.empty() || !taviron::fuzz::WriteFile(File("image.img"), base.data(), base.size())) return 0;
  const uint8_t choice = data[0];
  Replace(kStored[choice % std::size(kStored)], data + 1, size - 1);
  Exercise(choice);
  std::remove(File("image.img").c_str());
  std::remove((File("image.img") + "-journal").c_str());
  return 0;
}
