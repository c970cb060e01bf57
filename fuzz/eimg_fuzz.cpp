// Raster layers over damaged image files. The first byte chooses the layer's pixel type and what
// the rest replaces behind the layer's back: the stored layer record, one stored block, (with
// the whole file cut to that length) the file itself, or (first bytes from 234 on) one record
// stored below the layer: its statistics, excluded values, descriptor table, bin function or a
// column of the table (the next byte chooses), or, when that byte has its bit 7, something of
// a layer kept in tiles: one of its four tiles (bits 0-1; fitted to the stored tile's size unless
// bit 5 asks for the bytes as they come) or (bit 6) its tiling, two numbers of four bytes. The
// layer is then listed, opened, read whole, read through a transform, written, its statistics,
// histogram, colours, class names and columns read and written, and closed: every failure must
// be a report.
//
// The undamaged file of each pixel type is made once; each input starts from a copy of it. A
// replacement block is one of the layer's twelve blocks (the second byte: row in bits 0-1, column
// in bits 2-3) and is fitted to the stored block's size (cut, or filled with zeros) unless bit 7
// of that byte asks for the bytes as they come. The layer kept in tiles is 270 x 350 pixels in
// blocks of 257 x 171, two blocks a tile: four tiles, those at the right and lower edges cut.
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "eimg.h"
#include "emsc.h"
#include "esta.h"
#include "estr.h"
#include "exfr.h"
#include "fuzz_support.h"

namespace {

const std::string &FileName() {
  static const std::string name = taviron::fuzz::ScratchFile("layer.img");
  return name;
}

// The bytes of the file of a layer of the pixel type: 13 x 9 pixels in blocks of 4 x 4, or kept
// in tiles.
std::string Make(int32_t type, bool tiled) {
  std::remove(FileName().c_str());
  const std::string layerName = FileName() + "(:Layer_1)";
  Egda_BaseData *excluded = egda_BaseDataCreate(1, 1, EGDA_TYPE_F64, EGDA_TABLE, nullptr, nullptr);
  if (excluded) reinterpret_cast<double *>(excluded->data)[0] = 3;
  const int32_t width = tiled ? 270 : 13, height = tiled ? 350 : 9;
  Eimg_Layer *layer = eimg_LayerCreate(layerName.c_str(), 1, type, width, height, nullptr, nullptr, 2,
                                       tiled ? 257 : 4, tiled ? 171 : 4,
                                       EIMG_OPTION_DESCRIPTOR_TABLE, EIMG_DESCRIPTOR_TABLE, 4, nullptr,
                                       EIMG_OPTION_STATISTICS, EIMG_OPTION_EXCLUDED_VALUES, excluded, 0);
  egda_BaseDataDelete(excluded, nullptr);
  if (!layer) return {};
  Esta_ClassNames *names = esta_ClassNamesCreate(2, nullptr);
  Esta_ColorTable *colors = esta_ColorTableCreate(2, nullptr);
  if (names && colors) {
    reinterpret_cast<char **>(names->data)[0] = estr_Duplicate("Water");
    reinterpret_cast<double *>(colors->data)[1] = 0.5;
    eimg_ClassNamesWrite(layer, names, 0, 2, nullptr);
    eimg_ColorTableWrite(layer, colors, EIMG_COLOR_RED, 0, 2, nullptr);
    Edsc_Column *column =
        edsc_ColumnCreate(eimg_TableOpen(layer, EIMG_DESCRIPTOR_TABLE, nullptr, 0), "Area", EDSC_COLUMN_REAL, 0, nullptr, 0);
    edsc_ColumnWrite(column, 1, 2, colors, nullptr);
    edsc_ColumnClose(column, nullptr);
  }
  esta_ClassNamesDelete(names, nullptr);
  esta_ColorTableDelete(colors, nullptr);
  Egda_BaseData *rect = eimg_PixelRectCreate(width, height, EGDA_TYPE_F64, nullptr);
  if (rect) {
    for (int32_t i = 0; i < width * height; ++i) reinterpret_cast<double *>(rect->data)[i] = i % 251;
    eimg_LayerWrite(layer, 0, 0, width, height, rect, nullptr);
  }
  eimg_PixelRectDelete(rect, nullptr);
  eimg_LayerClose(layer, nullptr);
  std::ifstream in(FileName(), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

const std::string &Base(int32_t type, bool tiled) {
  static std::array<std::string, 26> files;
  static std::array<bool, 26> made{};
  const size_t which = static_cast<size_t>(type) + (tiled ? 13 : 0);
  if (!made[which]) {
    files[which] = Make(type, tiled);
    made[which] = true;
  }
  return files[which];
}

// The records stored below the layer that a damaged input may replace.
constexpr const char *kStoredBelow[] = {"Statistics", "Excluded_Values", "Descriptor_Table", "#Bin_Function#",
                                        "Histogram",  "Red",             "Class_Names",      "Area"};

// Replaces the stored layer record (or the record of that node name), or the block at (row, col)
// (fitted to its stored size when asked), with the bytes.
void Replace(bool block, int32_t row, int32_t col, bool fit, const uint8_t *data, size_t size,
             const char *node = nullptr) {
  sqlite3 *db = nullptr;
  if (sqlite3_open(FileName().c_str(), &db) == SQLITE_OK) {
    // The copy needs no durability: no journal file, no waiting for the disk.
    sqlite3_exec(db, "PRAGMA journal_mode = MEMORY; PRAGMA synchronous = OFF", nullptr, nullptr, nullptr);
    std::string bytes(reinterpret_cast<const char *>(data), size);
    sqlite3_stmt *stmt = nullptr;
    if (block && fit &&
        sqlite3_prepare_v2(db, "SELECT length(data) FROM block WHERE row = ?1 AND col = ?2", -1, &stmt,
                           nullptr) == SQLITE_OK) {
      sqlite3_bind_int(stmt, 1, row);
      sqlite3_bind_int(stmt, 2, col);
      if (sqlite3_step(stmt) == SQLITE_ROW) bytes.resize(static_cast<size_t>(sqlite3_column_int(stmt, 0)));
    }
    sqlite3_finalize(stmt);
    stmt = nullptr;
    const char *sql = block  ? "UPDATE block SET data = ?1 WHERE row = ?2 AND col = ?3"
                      : node ? "UPDATE entry SET data = ?1 WHERE name = ?2"
                             : "UPDATE entry SET data = ?1 WHERE type = 'Eimg_Layer'";
    if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK) {
      sqlite3_bind_blob(stmt, 1, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
      if (node) sqlite3_bind_text(stmt, 2, node, -1, SQLITE_STATIC);
      if (block) {
        sqlite3_bind_int(stmt, 2, row);
        sqlite3_bind_int(stmt, 3, col);
      }
      sqlite3_step(stmt);
    }
    sqlite3_finalize(stmt);
  }
  sqlite3_close(db);
}

// Replaces tile `tile` (in the order of their keys; fitted to its stored size when asked) or,
// with tiling set, the layer's tiling (two little-endian numbers of four bytes) with the bytes.
void ReplaceTiled(bool tiling, int32_t tile, bool fit, const uint8_t *data, size_t size) {
  sqlite3 *db = nullptr;
  if (sqlite3_open(FileName().c_str(), &db) == SQLITE_OK) {
    sqlite3_exec(db, "PRAGMA journal_mode = MEMORY; PRAGMA synchronous = OFF", nullptr, nullptr, nullptr);
    std::string bytes(reinterpret_cast<const char *>(data), size);
    sqlite3_stmt *stmt = nullptr;
    if (tiling) {
      bytes.resize(8);
      int64_t numbers[2] = {};
      for (int k = 0; k < 8; ++k) numbers[k / 4] |= int64_t{static_cast<uint8_t>(bytes[k])} << (8 * (k % 4));
      if (sqlite3_prepare_v2(db, "UPDATE tiling SET across = ?1, down = ?2", -1, &stmt, nullptr) == SQLITE_OK) {
        sqlite3_bind_int64(stmt, 1, static_cast<int32_t>(numbers[0]));
        sqlite3_bind_int64(stmt, 2, static_cast<int32_t>(numbers[1]));
        sqlite3_step(stmt);
      }
    } else {
      if (fit && sqlite3_prepare_v2(db, "SELECT length(data) FROM tile ORDER BY id LIMIT 1 OFFSET ?1", -1, &stmt,
                                    nullptr) == SQLITE_OK) {
        sqlite3_bind_int(stmt, 1, tile);
        if (sqlite3_step(stmt) == SQLITE_ROW) bytes.resize(static_cast<size_t>(sqlite3_column_int(stmt, 0)));
      }
      sqlite3_finalize(stmt);
      stmt = nullptr;
      if (sqlite3_prepare_v2(db, "UPDATE tile SET data = ?1 WHERE id = (SELECT id FROM tile ORDER BY id LIMIT 1 OFFSET ?2)",
                             -1, &stmt, nullptr) == SQLITE_OK) {
        sqlite3_bind_blob(stmt, 1, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int(stmt, 2, tile);
        sqlite3_step(stmt);
      }
    }
    sqlite3_finalize(stmt);
  }
  sqlite3_close(db);
}

void Exercise() {
  Eerr_ErrorReport *err = nullptr;
  Estr_StringList *names = eimg_LayerGetNames(FileName().c_str(), nullptr, &err);
  eerr_DeleteErrorReportEx(&err);
  eimg_LayerNameStackDelete(names, nullptr);
  const std::string layerName = FileName() + "(:Layer_1)";
  Eimg_Layer *layer = eimg_LayerOpen(layerName.c_str(), nullptr, &err, 0);
  eerr_DeleteErrorReportEx(&err);
  if (!layer) return;
  // Whole, and by the first tile's rectangle (which a layer kept in tiles reads straight from its
  // tile), in the layer's own type. A damaged layer record may claim a layer of millions of
  // blocks, which a whole read rightly makes (blocks not stored are zeros): such a layer is read
  // by its first 1024 x 1024 pixels, so one input stays within the fuzzer's time.
  constexpr int32_t kWholeSide = 1024;
  const std::array<int32_t, 2> whole{std::min(layer->width, kWholeSide), std::min(layer->height, kWholeSide)};
  for (const auto &window : {whole, std::array<int32_t, 2>{257, 342}}) {
    Egda_BaseData *own = eimg_PixelRectCreate(window[0], window[1], layer->pixelType, nullptr);
    if (own) eimg_LayerRead(layer, 0, 0, window[0], window[1], own, &err);
    eerr_DeleteErrorReportEx(&err);
    eimg_PixelRectDelete(own, nullptr);
  }
  Egda_BaseData *rect = eimg_PixelRectCreate(20, 12, EGDA_TYPE_C128, nullptr);
  eimg_LayerRead(layer, -3, -2, 20, 12, rect, &err);
  eerr_DeleteErrorReportEx(&err);
  _exfr_XForm *xform = exfr_XFormCreateUsingCoeffs(0.7, 0.2, 1.5, -0.1, 0.9, 0.5, nullptr);
  eimg_LayerChangeOptions(layer, &err, 41, xform, "Cubic Convolution", 0);
  eerr_DeleteErrorReportEx(&err);
  eimg_LayerRead(layer, 0, 0, 20, 12, rect, &err);
  eerr_DeleteErrorReportEx(&err);
  eimg_LayerWrite(layer, 5, 5, 20, 12, rect, &err);
  eerr_DeleteErrorReportEx(&err);
  exfr_XFormFree(&xform, nullptr);
  eimg_PixelRectDelete(rect, nullptr);
  // What is stored below the layer. A damaged table record may claim millions of rows, which a
  // whole read rightly makes (rows no column holds are zeros): the columns of such a table are
  // read in part and not written, so one input stays within the fuzzer's time and memory.
  constexpr int32_t kWholeRows = 1 << 16;
  int32_t count = -1;
  if (const Edsc_Table *table = eimg_TableOpen(layer, EIMG_DESCRIPTOR_TABLE, &err, 0))
    if (table->numRows > kWholeRows) count = kWholeRows;
  eerr_DeleteErrorReportEx(&err);
  esta_StatisticsDelete(eimg_StatisticsRead(layer, nullptr, &err), nullptr);
  eerr_DeleteErrorReportEx(&err);
  egda_BaseDataDelete(eimg_StatisticsAreValuesExcluded(layer, &err), nullptr);
  eerr_DeleteErrorReportEx(&err);
  esta_HistogramDelete(eimg_HistogramRead(layer, nullptr, 0, count, &err), nullptr);
  eerr_DeleteErrorReportEx(&err);
  esta_ClassNamesDelete(eimg_ClassNamesRead(layer, nullptr, 0, count, &err), nullptr);
  eerr_DeleteErrorReportEx(&err);
  Esta_ColorTable *red = eimg_ColorTableRead(layer, nullptr, EIMG_COLOR_RED, 0, count, &err);
  eerr_DeleteErrorReportEx(&err);
  if (red && red->rows > 0 && count == -1) eimg_ColorTableWrite(layer, red, EIMG_COLOR_GREEN, 1, red->rows, &err);
  eerr_DeleteErrorReportEx(&err);
  esta_ColorTableDelete(red, nullptr);
  if (Edsc_Table *table = eimg_TableOpen(layer, EIMG_DESCRIPTOR_TABLE, &err, 0)) {
    esta_ContrastTableDelete(esta_ContrastTableRead(table, nullptr, 0, count, &err), nullptr);
    eerr_DeleteErrorReportEx(&err);
    if (count != -1) table = nullptr;
    Egda_BaseData *area = egda_BaseDataCreate(3, 1, EGDA_TYPE_F64, EGDA_TABLE, nullptr, nullptr);
    Edsc_Column *column = edsc_ColumnCreate(table, "Area", EDSC_COLUMN_REAL, 0, &err, 0);
    eerr_DeleteErrorReportEx(&err);
    edsc_ColumnWrite(column, 0, 3, area, &err);
    eerr_DeleteErrorReportEx(&err);
    edsc_ColumnClose(column, nullptr);
    egda_BaseDataDelete(area, nullptr);
  }
  eerr_DeleteErrorReportEx(&err);
  if (count == -1) eimg_CopyClassNames(layer, layer, &err);
  eerr_DeleteErrorReportEx(&err);
  eimg_LayerClose(layer, &err);
  eerr_DeleteErrorReportEx(&err);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  const uint8_t choice = data[0];
  ++data;
  --size;
  const bool tiled = choice >= 234 && size && (data[0] & 0x80);
  const std::string &base = Base(choice % 13, tiled);
  if (base.empty()) return 0;
  if (!taviron::fuzz::WriteFile(FileName(), base.data(), base.size())) return 0;
  switch (choice >= 234 ? 3 : (choice / 13) % 3) {
  case 0: Replace(false, 0, 0, false, data, size); break;
  case 3: {
    const uint8_t which = size ? data[0] : 0;
    if (size) {
      ++data;
      --size;
    }
    if (tiled) ReplaceTiled(which & 0x40, which & 3, !(which & 0x20), data, size);
    else Replace(false, 0, 0, false, data, size, kStoredBelow[which % std::size(kStoredBelow)]);
    break;
  }
  case 1: {
    const uint8_t where = size ? data[0] : 0;
    if (size) {
      ++data;
      --size;
    }
    Replace(true, (where & 3) % 3, where >> 2 & 3, !(where & 0x80), data, size);
    break;
  }
  default:
    if (truncate(FileName().c_str(), static_cast<off_t>(size * 8)) != 0) return 0;
    break;
  }
  Exercise();
  std::remove(FileName().c_str());
  std::remove((FileName() + "-journal").c_str());
  return 0;
}
