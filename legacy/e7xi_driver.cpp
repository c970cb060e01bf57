// The raster driver of legacy images: one layer per band, read through the layer calls of the
// raster framework, which finds the driver's table in the kinds registry.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "e7xi.h"
#include "e7xi_internal.h"
#include "efio.h"
#include "efnp.h"
#include "egda_pixel.h"
#include "emsc.h"
#include "epxm.h"
#include "internal.h"
#include "owned_records.h"
#include "ownership.h"
#include "registry.h"
#include "regular_file.h"

namespace lower = taviron::lower;
using namespace taviron::e7xi;

namespace {

// Serves one band of a legacy image file as a raster layer that is only read. e7xi_LayerOpen opens
// the file, picks the band from the layer's name and keeps the open file record in layer->driver,
// where the reading calls find it through FileOf until e7xi_LayerClose frees it. Pixels come from
// the image itself, map information from its header, and statistics, histogram, colours and class
// names from its trailer. The table calls read a full working table first and then copy the
// asked-for range into the result. Failures go to err as a chained report, and the kDriver table
// at the end hands the calls to the framework.
constexpr const char *kExtensions[] = {"*.lan", "*.gis"};
constexpr const char *kTitles[] = {"NORIX 7.5 LAN", "NORIX 7.5 GIS"};

// Null stands for a missing layer as well as for one that is not open, since closing a layer and
// failing to open its file both leave driver null. The callers test this one result for both
// cases.
E7xi_File *FileOf(const Eimg_Layer *layer) { return layer ? static_cast<E7xi_File *>(layer->driver) : nullptr; }

// A report of severity 0 that is printed and deleted.
void PrintNotice(const char *reporter, int32_t code, Eerr_ErrorReport *inner, const char *message) {
  // Callers hand over a duplicate or a released report as inner, not one they go on to free
  // themselves.
  Eerr_ErrorReport *report = eerr_CreateErrorReport(reporter, code, EERR_MESSAGE, inner, "%s", message);
  eerr_PrintErrorReport(report, 0, nullptr);
  eerr_DeleteErrorReportEx(&report);
}

// The list of the format's entries for a layer (both without one, in the order LAN, GIS).
Estr_StringList *FormatList(const Eimg_Layer *layer, const char *const (&texts)[2], const char *reporter,
                            const int32_t (&codes)[2]) {
  // The list grows by one append per matching kind. Kind 0 is LAN and belongs to athematic layers,
  // kind 1 is GIS and belongs to thematic ones, so a thematic layer gets just "*.gis" while a null
  // layer gets both.
  Estr_StringList *list = nullptr;
  for (int32_t kind = 0; kind < 2; ++kind) {
    const int32_t layerType = kind == 0 ? EIMG_ATHEMATIC : EIMG_THEMATIC;
    if (layer && layer->layerType != layerType) continue;
    Eerr_ErrorReport *inner = nullptr;
    Estr_StringList *appended = estr_StringListAppend(list, texts[kind], &inner);
    if (inner) {
      PrintNotice(reporter, codes[kind], eerr_ErrorReportDuplicate(inner), "estr_StringListAppend failed");
      eerr_DeleteErrorReportEx(&inner);
      // A failed append is printed, not returned: the caller gets the entries gathered so far,
      // which is null when the first append failed.
      return list;
    }
    list = appended;
  }
  return list;
}

// Entry i of the result = working entry first + i, while both exist; the rest of the result 0.
template <class Copy>
void CopyEntries(int32_t resultEntries, int32_t count, int32_t first, int32_t workingEntries, Copy copy) {
  // With 5 result entries, count 3, first 2 and 4 working entries, entries 0 and 1 take working
  // entries 2 and 3; entry 2 would need working entry 4, so it and the last two receive -1, which
  // the callbacks turn into 0 or null. A negative first gives empty entries at the start in the
  // same way.
  for (int32_t i = 0; i < resultEntries; ++i) {
    // The sum is made in 64 bits so that a first near the top of the 32-bit range cannot wrap
    // round to a valid entry.
    const int64_t from = int64_t{first} + i;
    copy(i, i < count && from >= 0 && from < workingEntries ? static_cast<int32_t>(from) : -1);
  }
}

// A table that is null or has no storage counts as 0 entries, so CopyEntries makes no callback for
// it.
int32_t TableEntries(const Egda_BaseData *m) { return m && m->origin ? m->rows * m->columns : 0; }
// A caller's table takes entries of its own type only: its elements must be of the pixel type the
// entries are written as (a null table is made by the call).
bool TableOfType(const Egda_BaseData *m, int32_t pixelType) {
  return !m || (m->pixelType == pixelType && m->elementSize == egda_PixelTypeSize(pixelType));
}
// Maps a running index to row and column by the table's own layout, so two tables of different
// shape can be copied entry by entry. Entry 5 of a column-major table of 256 rows is row 5, column
// 0; in a row-major table of 256 columns it is row 0, column 5.
template <class T> T &TableEntry(const Egda_BaseData *m, int32_t i) {
  return lower::IsColumnMajor(*m) ? lower::At<T>(*m, i % m->rows, i / m->rows)
                                  : lower::At<T>(*m, i / m->columns, i % m->columns);
}

} // namespace

extern "C" {

void e7xi_GetPixelRectangle(Eimg_Layer *layer, int32_t x, int32_t y, int32_t width, int32_t height, void *unused,
                            Egda_BaseData *rect, Eerr_ErrorReport **err) try {
  static const char *const kReporter = "e7xi_GetPixelRectangle";
  (void)unused;
  lower::Clear(err);
  E7xi_File *file = FileOf(layer);
  // The pixels are written at the rectangle's element size: it must be its pixel type's.
  if (!file || !rect || !rect->origin || width < 0 || height < 0 || rect->rows < height || rect->columns < width ||
      rect->pixelType < EGDA_TYPE_U1 || rect->pixelType > EGDA_TYPE_C128 ||
      rect->elementSize != egda_PixelTypeSize(rect->pixelType) || lower::IsColumnMajor(*rect)) {
    // Column-major rectangles are refused along with the rest because each row is written below as
    // one contiguous run of pixels.
    lower::Report(err, kReporter, 1, "Invalid layer or pixel rectangle");
    return;
  }
  const E7xi_Header &h = file->header;
  const int32_t size = rect->elementSize;
  // The columns of the window inside the image; what lies outside reads 0.
  const int64_t left = std::clamp<int64_t>(x, 0, h.rcols), right = std::clamp<int64_t>(int64_t{x} + width, 0, h.rcols);
  const int32_t inside = right > left ? static_cast<int32_t>(right - left) : 0;
  const int64_t skip = left - x;
  const bool direct = rect->pixelType == EGDA_TYPE_U8 && file->pixelType == EGDA_TYPE_U8;
  // The converters form a flat table with one run of EPXM_CONVERT_TYPES entries for each source
  // type, indexed within the run by the target type.
  const Epxm_ConvertFunction convert =
      emsc_AddressOf_epxm_Convert()[file->pixelType * EPXM_CONVERT_TYPES + rect->pixelType];
  const int32_t lineSize = file->line->elementSize;
  lower::CalleeReport inner;
  for (int32_t r = 0; r < height; ++r) {
    uint8_t *to = rect->origin + std::ptrdiff_t{r} * rect->pitch;
    const int64_t row = int64_t{y} + r;
    // This test has to come before skip is used: a window wholly to the right of the image has a
    // negative skip. With x = 40 and 30 columns, left is 30 and skip is -10.
    if (row < 0 || row >= h.rows || inside == 0) {
      std::memset(to, 0, static_cast<std::size_t>(width) * static_cast<std::size_t>(size));
      continue;
    }
    std::memset(to, 0, static_cast<std::size_t>(skip) * static_cast<std::size_t>(size));
    std::memset(to + (skip + inside) * size, 0, static_cast<std::size_t>(width - skip - inside) * static_cast<std::size_t>(size));
    // Bytes that need no conversion go straight from the file into the rectangle, without the line
    // buffer, and just the columns inside the window are read.
    if (direct) {
      // The bands of one image row lie one after the other in the file. With 3 bands of 100
      // columns, band 1, row 2 and left 10 give (1 + 2 * 3) * 100 + 10 = 710 bytes past the
      // header.
      const int64_t position =
          E7XI_HEADER_SIZE + (int64_t{file->band} + row * h.nbands) * h.rcols + left;
      // ReadAt gives -1 on an error and a smaller count at the end of the file, so comparing with
      // inside catches both. Rows already written stay in the rectangle when a later one fails.
      if (ReadAt(file->file, position, to + skip, inside) != inside) {
        lower::Report(err, kReporter, 2, "Error reading row %lld of %s", static_cast<long long>(row), file->path);
        return;
      }
      continue;
    }
    // The whole band-line is read from column 0 even for a narrow window, since e7xi_ReadLine
    // accepts no other starting column unless the pixels are packed in half bytes. The cropping to
    // the window happens in the conversion.
    if (e7xi_ReadLine(file, file->band, 0, static_cast<int32_t>(row), file->line, h.rcols, &inner) != 0) {
      lower::ReportChained(err, inner, kReporter, 2, "Error reading row %lld of %s", static_cast<long long>(row),
                           file->path);
      return;
    }
    // The source starts left pixels into the line and the target skip pixels into the row, each
    // scaled by its own element size.
    convert(file->line->origin + left * lineSize, to + skip * size, inside);
  }
} TAVIRON_GUARD_VOID(err)

void e7xi_LayerClose(Eimg_Layer *layer, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  E7xi_File *file = FileOf(layer);
  if (!file) return;
  // A failure to close is not passed on here, because no report is asked for.
  e7xi_FileClose(file, nullptr);
  // Clearing the pointer makes a second close return at once and lets the other calls see that the
  // layer is no longer open.
  layer->driver = nullptr;
} TAVIRON_GUARD_VOID(err)

Eprj_MapInfo *e7xi_MapInfoRead(Eimg_Layer *layer, Eprj_MapInfo *info, Eerr_ErrorReport **err) try {
  static const char *const kReporter = "e7xi_MapInfoRead";
  lower::Clear(err);
  E7xi_File *file = FileOf(layer);
  lower::CalleeReport inner;
  // The information is imported anew from the header; file->mapInfo is not handed out, as it
  // belongs to the file record and is freed when the file closes.
  Eprj_MapInfo *read = file ? e7xi_MapInfo7xImport(file->context, &file->header, info, &inner) : nullptr;
  if (!read || inner) {
    lower::ReportChained(err, inner, kReporter, 1, "Error reported by function e7xi_MapInfo7xImport");
    return nullptr;
  }
  return read;
} TAVIRON_GUARD(err, nullptr)

Eprj_ProParameters *e7xi_ProParametersRead(Eimg_Layer *layer, Eprj_ProParameters *unused, Eerr_ErrorReport **err) try {
  static const char *const kReporter = "e7xi_ProParametersRead";
  (void)unused;
  lower::Clear(err);
  E7xi_File *file = FileOf(layer);
  char *path = nullptr;
  // The parameters live beside the image under the same stem: "scene.lan" leads to "scene.pro". A
  // name without an extension simply gets ".pro" added.
  if (!file || !CompanionName(file->path, ".pro", &path, nullptr)) {
    lower::Report(err, kReporter, 1, "Error reported by function efio_FileNameParse");
    return nullptr;
  }
  lower::Owned<char, emsc_HeapFree> held(path);
  lower::CalleeReport inner;
  Eprj_ProParameters *parameters = e7xi_7xProRead(file->context, path, &inner);
  if (!parameters || inner) {
    // Parameters that arrive together with a report are dropped as well, so the caller gets either
    // a result without complaint or null.
    eprj_ProParametersFree(&parameters);
    lower::ReportChained(err, inner, kReporter, 2, "Error reported by function e7xi_7xProRead");
    return nullptr;
  }
  return parameters;
} TAVIRON_GUARD(err, nullptr)

Esta_Statistics *e7xi_StatisticsRead(Eimg_Layer *layer, Esta_Statistics *statistics, Eerr_ErrorReport **err) try {
  static const char *const kReporter = "e7xi_StatisticsRead";
  lower::Clear(err);
  lower::CalleeReport inner;
  // Holds only a record made by this call, so an early return frees that one and leaves a caller's
  // own record alone.
  lower::Owned<Esta_Statistics, esta_StatisticsDelete> made;
  if (!statistics) {
    made.reset(esta_StatisticsCreate(&inner));
    if (!made) {
      lower::ReportChained(err, inner, kReporter, 1, "Error reported by function esta_StatisticsCreate");
      return nullptr;
    }
  }
  E7xi_File *file = FileOf(layer);
  Esta_Statistics *into = statistics ? statistics : made.get();
  if (!file || e7xi_ReadTrailerLAN(file, file->band, into, nullptr, &inner) != 0) {
    lower::ReportChained(err, inner, kReporter, 1, "Unable to read statistics information");
    return nullptr;
  }
  // Ownership passes to the caller only after the read has succeeded. With a caller's record made
  // is empty and this does nothing.
  made.release();
  return into;
} TAVIRON_GUARD(err, nullptr)

Esta_Histogram *e7xi_HistogramRead(Eimg_Layer *layer, Esta_Histogram *histogram, int32_t first, int32_t count,
                                   Eerr_ErrorReport **err) try {
  static const char *const kReporter = "e7xi_HistogramRead";
  lower::Clear(err);
  E7xi_File *file = FileOf(layer);
  // A 16-bit LAN file has no histogram to give, and a 16-bit GIS file has one only when its .dsc
  // companion was opened.
  if (!file || (file->ipack == E7XI_PACK_16BIT && (file->isLAN || !file->dscFile))) {
    lower::Report(err, kReporter, 1, "No histogram available for this layer");
    return nullptr;
  }
  if (histogram && !TableOfType(&histogram->histdata, EGDA_TYPE_F64)) {
    lower::Report(err, kReporter, 7, "The histogram's counts are no f64 table");
    return nullptr;
  }
  const int32_t entries = file->isLAN ? kTableEntries : file->header.nclass;
  // A count of -1 asks for as many entries as the file has, whatever first is. With 256 entries
  // and first 10, the result still has 256 entries and its last 10 are 0.
  if (count == -1) count = entries;
  lower::CalleeReport inner;
  lower::HistogramPtr made;
  if (!histogram) {
    made.reset(esta_HistogramCreate(count, nullptr, &inner));
    if (!made) {
      lower::ReportChained(err, inner, kReporter, 2, "Error reported by function esta_HistogramCreate");
      return nullptr;
    }
    histogram = made.get();
  }
  // The trailer is read into a table of the file's full size, since the result may be shorter or
  // start elsewhere. It also leaves a caller's histogram unchanged when the read fails.
  lower::HistogramPtr working(esta_HistogramCreate(entries, nullptr, &inner));
  const int32_t makeCode = file->isLAN ? 5 : 3;
  if (!working) {
    lower::ReportChained(err, inner, kReporter, makeCode, "Error reported by function esta_HistogramCreate");
    return nullptr;
  }
  const int32_t read = file->isLAN ? e7xi_ReadTrailerLAN(file, file->band, nullptr, working.get(), &inner)
                                   : e7xi_ReadTrailerGIS(file, nullptr, nullptr, nullptr, working.get(), nullptr, &inner);
  if (read != 0) {
    lower::ReportChained(err, inner, kReporter, file->isLAN ? 6 : 4, "Unable to read histogram");
    return nullptr;
  }
  inner.Drop(); // a bad trailer beside a good descriptor
  const Egda_BaseData *from = &working->histdata;
  Egda_BaseData *to = &histogram->histdata;
  // The range comes from first and count, but each entry of the result is written, so old counts
  // in a caller's table beyond the range become 0.
  CopyEntries(TableEntries(to), count, first, TableEntries(from), [&](int32_t i, int32_t j) {
    TableEntry<double>(to, i) = j >= 0 ? TableEntry<double>(from, j) : 0;
  });
  made.release();
  return histogram;
} TAVIRON_GUARD(err, nullptr)

Esta_ColorTable *e7xi_ColorTableRead(Eimg_Layer *layer, Esta_ColorTable *table, int32_t component, int32_t first,
                                     int32_t count, Eerr_ErrorReport **err) try {
  static const char *const kReporter = "e7xi_ColorTableRead";
  lower::Clear(err);
  E7xi_File *file = FileOf(layer);
  if (!file || file->isLAN) {
    lower::Report(err, kReporter, 1, "Unable to read color table for .LAN file");
    return nullptr;
  }
  if (!TableOfType(table, EGDA_TYPE_F64)) {
    lower::Report(err, kReporter, 8, "The colour table is no f64 table");
    return nullptr;
  }
  const int32_t classes = file->header.nclass;
  if (count == -1) count = classes;
  lower::CalleeReport inner;
  lower::ColorTablePtr made;
  if (!table) {
    made.reset(esta_ColorTableCreate(count, &inner));
    if (!made) {
      lower::ReportChained(err, inner, kReporter, 2, "Error reported by function esta_ColorTableCreate");
      return nullptr;
    }
    table = made.get();
  }
  lower::ColorTablePtr working(esta_ColorTableCreate(classes, &inner));
  if (!working) {
    lower::ReportChained(err, inner, kReporter, 3, "Error reported by function esta_ColorTableCreate");
    return nullptr;
  }
  // The check must stand before component is used as an index into the three slots below.
  if (component < EIMG_COLOR_RED || component > EIMG_COLOR_BLUE) {
    lower::Report(err, kReporter, 7, "Invalid color table requested");
    return nullptr;
  }
  Esta_ColorTable *slots[3] = {};
  // Only the requested colour gets a table; the other two slots stay null in the call to
  // e7xi_ReadTrailerGIS.
  slots[component] = working.get();
  if (e7xi_ReadTrailerGIS(file, slots[0], slots[1], slots[2], nullptr, nullptr, &inner) != 0) {
    // The component is added to the code, so the report tells which colour could not be read.
    lower::ReportChained(err, inner, kReporter, 4 + component, "Unable to read color table");
    return nullptr;
  }
  // The return value alone decides success; a report that came along with a 0 is discarded.
  inner.Drop();
  CopyEntries(TableEntries(table), count, first, TableEntries(working.get()), [&](int32_t i, int32_t j) {
    TableEntry<double>(table, i) = j >= 0 ? TableEntry<double>(working.get(), j) : 0;
  });
  made.release();
  return table;
} TAVIRON_GUARD(err, nullptr)

Esta_ClassNames *e7xi_ClassNamesRead(Eimg_Layer *layer, Esta_ClassNames *names, int32_t first, int32_t count,
                                     Eerr_ErrorReport **err) try {
  static const char *const kReporter = "e7xi_ClassNamesRead";
  lower::Clear(err);
  E7xi_File *file = FileOf(layer);
  if (!file || file->isLAN) {
    lower::Report(err, kReporter, 1, "Unable to read class names for .LAN file");
    return nullptr;
  }
  if (!TableOfType(names, EGDA_TYPE_STRING)) {
    lower::Report(err, kReporter, 5, "The class names are no string table");
    return nullptr;
  }
  const int32_t classes = file->header.nclass;
  if (count == -1) count = classes;
  lower::CalleeReport inner;
  lower::ClassNamesPtr made;
  if (!names) {
    made.reset(esta_ClassNamesCreate(count, &inner));
    if (!made) {
      lower::ReportChained(err, inner, kReporter, 2, "Error reported by function esta_ClassNamesCreate");
      return nullptr;
    }
    names = made.get();
  }
  lower::ClassNamesPtr working(esta_ClassNamesCreate(classes, &inner));
  if (!working) {
    lower::ReportChained(err, inner, kReporter, 3, "Error reported by function esta_ClassNamesCreate");
    return nullptr;
  }
  if (e7xi_ReadTrailerGIS(file, nullptr, nullptr, nullptr, nullptr, working.get(), &inner) != 0) {
    lower::ReportChained(err, inner, kReporter, 4, "Unable to read class names");
    return nullptr;
  }
  inner.Drop();
  bool ok = true;
  CopyEntries(TableEntries(names), count, first, TableEntries(working.get()), [&](int32_t i, int32_t j) {
    char *&slot = TableEntry<char *>(names, i);
    const char *text = j >= 0 ? TableEntry<char *>(working.get(), j) : nullptr;
    // Names are copied, not shared, so the result has its own strings, independent of the working
    // table. The old string in the slot is freed, so a caller's table must hold strings from the
    // same heap, or null.
    char *copy = text ? lower::HeapCopy(text, std::strlen(text)) : nullptr;
    if (text && !copy) ok = false;
    emsc_HeapFree(slot);
    slot = copy;
  });
  // A failed copy leaves a null entry and does not stop the loop, so the failure is reported only
  // here. By then the other entries of a caller's table have already been replaced.
  if (!ok) {
    lower::Report(err, kReporter, 2, "Error reported by function esta_ClassNamesCreate");
    return nullptr;
  }
  made.release();
  return names;
} TAVIRON_GUARD(err, nullptr)

const char *e7xi_GetFormatName(void) try { return E7XI_FORMAT_NAME; } TAVIRON_GUARD_QUIET(nullptr)

Estr_StringList *e7xi_GetExtList(Eimg_Layer *layer) try {
  // The two numbers are the report codes for a failed append of the LAN and the GIS entry, in that
  // order.
  return FormatList(layer, kExtensions, "e7xi_GetExtList", {1999, 2006});
} TAVIRON_GUARD_QUIET(nullptr)

Estr_StringList *e7xi_GetTitleList(Eimg_Layer *layer) try {
  return FormatList(layer, kTitles, "e7xi_GetTitleList", {2029, 2036});
} TAVIRON_GUARD_QUIET(nullptr)

Estr_StringList *e7xi_GetLayerNames(const char *fileName, Eint_InitToolkitData *context, Eerr_ErrorReport **err) try {
  static const char *const kReporter = "e7xi_GetLayerNames";
  lower::Clear(err);
  lower::CalleeReport inner;
  // A file that does not exist gives null without an inner report, so the message below is then
  // the only one the caller sees.
  E7xi_File *file = fileName ? e7xi_FileOpen(fileName, "r", context, &inner) : nullptr;
  if (!file || inner) {
    e7xi_FileClose(file, nullptr);
    lower::ReportChained(err, inner, kReporter, 1, "Could not open file %s", fileName ? fileName : "(null)");
    return nullptr;
  }
  // The count is taken out first because closing the file frees the record that holds the header.
  const int32_t bands = file->header.nbands;
  if (e7xi_FileClose(file, &inner) != 0) {
    lower::ReportChained(err, inner, kReporter, 2, "Could not close file %s", fileName);
    return nullptr;
  }
  lower::StringListPtr names(estr_StringListCreate(bands, &inner));
  if (!names) {
    lower::ReportChained(err, inner, kReporter, 3, "Error reported by function estr_StringListCreate");
    return nullptr;
  }
  for (int32_t i = 0; i < bands; ++i) {
    // Bands are numbered from 1 in layer names; e7xi_LayerOpen subtracts the 1 again when it
    // parses such a name.
    const std::string name = lower::Format(E7XI_LAYER_NAME_FORMAT, fileName, i + 1);
    if (!(names->strings[i] = lower::HeapCopy(name.data(), name.size()))) {
      lower::Report(err, kReporter, 3, "Error reported by function estr_StringListCreate");
      return nullptr;
    }
  }
  return names.release();
} TAVIRON_GUARD(err, nullptr)

int32_t e7xi_InstanceTest(const char *fileName) try {
  // The file part of a layer name, as e7xi_LayerOpen finds it.
  lower::ParsedLayerName parsed;
  if (!fileName || !lower::ParseLayerName(fileName, parsed, nullptr, "e7xi_InstanceTest")) return 0;
  // Only a regular file is an image: a pipe under the name is never waited on for a writer.
  FILE *file = lower::OpenRegularStream(parsed.file.c_str());
  if (!file) return 0;
  lower::CalleeReport ignored;
  char head[kHeadWordSize] = {};
  const int32_t read = efio_ReadDirect(file, 0, head, kHeadWordSize, &ignored);
  efio_Close(file, &ignored);
  // A file shorter than the head word fails the size comparison and is no image. A result of 1
  // says only that the head word matches: packing, dimensions and data length are checked later,
  // by e7xi_FileOpen.
  return read == kHeadWordSize && std::memcmp(head, kHeadWord, kHeadWordSize) == 0 ? 1 : 0;
} TAVIRON_GUARD_QUIET(0)

Eimg_Layer *e7xi_LayerOpen(Eimg_Layer *layer, Eerr_ErrorReport **err) try {
  static const char *const kReporter = "e7xi_LayerOpen";
  lower::Clear(err);
  // The layer itself is returned on failure too, so a caller has to look at err, not at the
  // result, to learn whether the open worked.
  if (!layer) {
    lower::Report(err, kReporter, 1059, "Args");
    return layer;
  }
  lower::CalleeReport inner;
  Efnp_NodeList *nodes = efnp_FileNodeListParse(layer->name, &inner);
  if (!nodes || nodes->fileCount < 1) {
    efnp_FreeNodeList(nodes, nullptr);
    lower::ReportChained(err, inner, kReporter, 1068, "efnp_FileNodeListParse failed");
    return layer;
  }
  // Trouble while freeing the nodes is printed and not stored in err, so it neither hides an
  // earlier report nor turns a successful open into a failure.
  auto freeNodes = [&] {
    lower::CalleeReport freed;
    efnp_FreeNodeList(nodes, &freed);
    if (freed) PrintNotice(kReporter, 1110, freed.Release(), "efnp_FreeNodeList failed");
  };
  // Used on the failing paths once a file record exists. It resets driver, so the layer is left
  // looking unopened and no later call reaches the freed record.
  auto closeFile = [&] {
    lower::CalleeReport closed;
    e7xi_FileClose(FileOf(layer), &closed);
    layer->driver = nullptr;
    if (closed) PrintNotice(kReporter, 1104, closed.Release(), "e7xi_LayerClose failed");
  };
  // Only the first file of the parsed name is opened, and for reading only.
  layer->driver = e7xi_FileOpen(nodes->files[0], "r", eint_GetInit(), &inner);
  if (!layer->driver || inner) {
    if (layer->driver) closeFile();
    lower::ReportChained(err, inner, kReporter, 1075, "e7xi_FileOpen failed");
    freeNodes();
    return layer;
  }
  E7xi_File *file = FileOf(layer);
  // A name without a node keeps band 0, so a plain file name opens the first band.
  int64_t band = 0;
  if (nodes->nodeCount > 0 && nodes->nodes && nodes->nodes[0]) {
    // The node ends in "_<band from 1>"; one without such a number names no band.
    const char *underscore = std::strrchr(nodes->nodes[0], '_');
    const char *digits = underscore ? underscore + 1 : "";
    const size_t length = std::strlen(digits);
    const bool number = length > 0 && std::strspn(digits, "0123456789") == length;
    // "_3" gives band 2, while "_0", "_3a" and a node without an underscore give -1 and are
    // refused below. A number too long for 64 bits is held at the largest value by strtoll, so it
    // is refused as well.
    band = number ? std::strtoll(digits, nullptr, 10) - 1 : -1;
  }
  if (band < 0 || band >= file->header.nbands) {
    // The report is written before closeFile runs, since it reads the band count from the record
    // that closeFile frees.
    lower::Report(err, kReporter, 1085, "%s names no band of the %d of the file", layer->name,
                  int{file->header.nbands});
    closeFile();
    freeNodes();
    return layer;
  }
  // The narrowing loses nothing, as the band has just been checked against the 16-bit band count
  // of the header.
  file->band = static_cast<int32_t>(band);
  layer->width = file->header.rcols;
  layer->height = file->header.rows;
  layer->layerType = file->isLAN ? EIMG_ATHEMATIC : EIMG_THEMATIC;
  layer->pixelType = file->pixelType;
  // Each block is one full row of the image, which matches the way the file is read, one band-line
  // at a time. There are therefore as many blocks down as rows.
  layer->blockWidth = file->header.rcols;
  layer->blockHeight = 1;
  layer->blocksAcross = 1;
  layer->blocksDown = file->header.rows;
  layer->numberOfClasses = file->header.nclass;
  freeNodes();
  return layer;
} TAVIRON_GUARD(err, layer)

Eimg_Layer *e7xi_LayerOpenInternal(Eimg_Layer *layer, Eerr_ErrorReport **err) try {
  return e7xi_LayerOpen(layer, err);
} TAVIRON_GUARD(err, layer)

} // extern "C"

namespace {

// The entries are matched to the structure's members by position, so their order must follow its
// declaration. e7xi_GetExtList and e7xi_GetTitleList have the same signature, and swapping them
// would compile without a complaint.
constexpr Eimg_ExternalFunctions kDriver = {0,
                                            e7xi_GetPixelRectangle,
                                            e7xi_LayerClose,
                                            e7xi_MapInfoRead,
                                            e7xi_ProParametersRead,
                                            e7xi_StatisticsRead,
                                            e7xi_HistogramRead,
                                            e7xi_ColorTableRead,
                                            e7xi_ClassNamesRead,
                                            e7xi_GetFormatName,
                                            e7xi_GetExtList,
                                            e7xi_GetTitleList,
                                            e7xi_GetLayerNames,
                                            e7xi_InstanceTest,
                                            e7xi_LayerOpen};
// The raster framework finds the driver here.
const lower::KindRegistration kRegistration{EIMG_DRIVER_FAMILY, 0, E7XI_FORMAT_NAME, &kDriver};

} // namespace

// Gives direct access to the same constant table that is registered above. It lives as long as the
// program and is not the caller's to free.
extern "C" const Eimg_ExternalFunctions *e7xi_GetExternalFunctions(void) try {
  return &kDriver;
} TAVIRON_GUARD_QUIET(nullptr)
