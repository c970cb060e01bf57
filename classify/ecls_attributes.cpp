// The attributes a viewer shows with a classified image: class names, colours and the signatures'
// statistic columns.
#include <algorithm>
#include <climits>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "ecls.h"
#include "ecls_internal.h"
#include "efnp.h"
#include "egda_pixel.h"
#include "eimg.h"
#include "esta.h"
#include "estr.h"
#include "internal.h"
#include "owned_records.h"
#include "ownership.h"

namespace lower = taviron::lower;
using taviron::ecls::SignatureAt;

namespace {

// The report codes of a function that writes class tables.
struct TableCodes {
  // The two public functions that write class tables number the same failures differently, so the
  // shared helpers take their codes from the caller.
  int32_t namesCreate;
  int32_t colorCreate;
  int32_t colorWrite;
  int32_t namesWrite;
};

// The stack of all the file's layers (codes 1 and 2); null with a report.
Eimg_LayerStack *OpenAllLayers(const char *fileName, Eint_InitToolkitData *init, const char *reporter,
                               Eerr_ErrorReport **err) {
  lower::CalleeReport inner;
  lower::StringListPtr names(eimg_LayerGetNames(fileName, init, &inner));
  if (!names) {
    lower::ReportChained(err, inner, reporter, 1, "Error returned from eimg_LayerGetNames");
    return nullptr;
  }
  lower::LayerStackPtr stack(eimg_LayerStackOpen(names.get(), init, &inner, 0));
  // A stack without layers counts as a failure, which lets the callers use layers[0] without a
  // test of their own.
  if (!stack || stack->count < 1) {
    lower::ReportChained(err, inner, reporter, 2, "Error returned from eimg_LayerStackOpen");
    return nullptr;
  }
  return stack.release();
}

// Class names of count entries, entry 0 "Unclassified"; null with a report.
Esta_ClassNames *NewClassNames(int32_t count, const char *reporter, const TableCodes &codes, Eerr_ErrorReport **err) {
  lower::CalleeReport inner;
  lower::ClassNamesPtr names(esta_ClassNamesCreate(count, &inner));
  // The text is a heap copy because the table owns its entries and ecls_LayerSignatureAttributes
  // may free and replace this one. 12 is the length of "Unclassified". The count must be at least
  // 1 for entry 0 to exist, and both callers see to that.
  if (!names || !(lower::At<char *>(*names, 0, 0) = lower::HeapCopy("Unclassified", 12))) {
    lower::ReportChained(err, inner, reporter, codes.namesCreate, "Error returned from esta_ClassNamesCreate");
    return nullptr;
  }
  return names.release();
}

Esta_ColorTable *NewColorTable(int32_t count, const char *reporter, const TableCodes &codes, Eerr_ErrorReport **err) {
  lower::CalleeReport inner;
  Esta_ColorTable *table = esta_ColorTableCreate(count, &inner);
  if (!table) lower::ReportChained(err, inner, reporter, codes.colorCreate, "Error returned from esta_ColorTableCreate");
  return table;
}

// Writes the colour channels (red, green, blue and, when given, opacity) and then the class names
// to the layer; false with a report.
bool WriteClassTables(Eimg_Layer *layer, std::initializer_list<const Esta_ColorTable *> channels,
                      const Esta_ClassNames *names, int32_t count, const char *reporter, const TableCodes &codes,
                      Eerr_ErrorReport **err) {
  lower::CalleeReport inner;
  // The channel number goes up by one per table, so the list has to be in the order of the
  // EIMG_COLOR constants, starting with red. A list of three tables leaves the opacity unwritten.
  // A failure partway does not undo the channels already written.
  int32_t channel = EIMG_COLOR_RED;
  for (const Esta_ColorTable *table : channels)
    if (eimg_ColorTableWrite(layer, table, channel++, 0, count, &inner) != 0) {
      lower::ReportChained(err, inner, reporter, codes.colorWrite, "Error returned from eimg_ColorTableWrite");
      return false;
    }
  if (eimg_ClassNamesWrite(layer, names, 0, count, &inner) != 0) {
    lower::ReportChained(err, inner, reporter, codes.namesWrite, "Error returned from eimg_ClassNamesWrite");
    return false;
  }
  return true;
}

// Closes the stack, reporting a failure (code 2).
void CloseAllLayers(lower::LayerStackPtr &stack, const char *reporter, Eerr_ErrorReport **err) {
  lower::CalleeReport inner;
  // The stack is released first so that its owner does not close it a second time. Early returns
  // elsewhere leave the closing to the owner; this path exists so that a failed close reaches the
  // caller.
  eimg_LayerStackClose(stack.release(), &inner);
  if (inner) lower::ReportChained(err, inner, reporter, 2, "Error returned from eimg_LayerStackClose");
}

// Adds a severity-1 report of a signature left out because its value has no place in the tables.
void ReportSkipped(lower::CalleeReport &warnings, const char *reporter, int32_t code, const Esig_Signature &signature,
                   int32_t index) {
  // The report already in the slot is handed to the new one, so several skipped signatures end up
  // in one chain with the latest on top.
  Eerr_ErrorReport **slot = &warnings;
  *slot = eerr_CreateErrorReport(reporter, code, EERR_WARNING, *slot,
                                 "Signature %d (%s) of class value %d has no row in the tables; skipped", index + 1,
                                 signature.name ? signature.name : "unnamed", signature.value);
}

// ---- Statistic columns ----

constexpr const char *kStatisticNames[] = {"Minimum", "Maximum", "Mean", "Std. Dev.", "Low Limit", "High Limit"};
// The position in kStatisticNames is the kind: it is the index asked of the selection and the
// number compared with the ECLS_STAT constants. A new name has to go where its constant says.
constexpr int32_t kStatisticKinds = static_cast<int32_t>(std::size(kStatisticNames));
// Covers only the kinds below ECLS_STAT_LOW_LIMIT, in the same order as the names. The two limits
// are not members of the band statistics and are read from the limits matrix.
constexpr double Esta_Statistics::*kStatisticFields[] = {&Esta_Statistics::minimum, &Esta_Statistics::maximum,
                                                         &Esta_Statistics::mean, &Esta_Statistics::stddev};

// Statistic `kind` of band `band` of the signature; false when it has none.
bool StatisticOf(const Esig_Signature &signature, int32_t kind, int32_t band, double &value) {
  // On false, value is left untouched, so the caller's column keeps what it already had in that
  // row.
  if (kind < ECLS_STAT_LOW_LIMIT) {
    if (!signature.stats || band >= signature.stats->count) return false;
    value = signature.stats->bands[band].statistics.*kStatisticFields[kind];
    return true;
  }
  const Egda_BaseData *limits = signature.limits;
  // The type is tested first because the values are read as doubles. Three columns are needed
  // since the limits are taken from columns 1 and 2 of the band's row.
  if (!limits || limits->pixelType != EGDA_TYPE_F64 || band >= limits->rows || limits->columns < 3) return false;
  value = lower::At<double>(*limits, band, kind == ECLS_STAT_LOW_LIMIT ? 1 : 2);
  return true;
}

// Failures carry the name of the matching public function, even when ecls_LayerSignatureAttributes
// asks for the columns.
const char *ColumnsReporter(bool byStatistic) {
  return byStatistic ? "ecls_SetDescriptorsByStat" : "ecls_SetDescriptorsByLayer";
}

// The node names of the set's band layers, which name the columns; false with a report (code 2).
bool ColumnLayerNames(const Esig_SignatureArray &set, std::vector<std::string> &layers, const char *reporter,
                      Eerr_ErrorReport **err) {
  lower::CalleeReport inner;
  layers.clear();
  for (int32_t band = 0; band < set.bandcount; ++band) {
    // A missing layer list, layer entry or layer name all lead to a null parse result and so to
    // the same refusal.
    const Esig_SignatureLayerInfo *info = set.layerinfo ? set.layerinfo[band] : nullptr;
    lower::Owned<Efnp_NodeName, efnp_FreeNodeName> parsed(
        info && info->layername ? efnp_NodeNameParse(info->layername, &inner) : nullptr);
    if (!parsed || !parsed->nodeName) {
      lower::ReportChained(err, inner, reporter, 2, "Error returned from efnp_NodeNameParse");
      return false;
    }
    // The text is copied because parsed is freed at the end of each turn.
    layers.emplace_back(parsed->nodeName);
  }
  return true;
}

// One column per (band, selected kind): band by band, or kind by kind.
void WriteStatisticColumns(const Esig_SignatureArray *set, Edsc_Table *table, const Esel_Selection *selection,
                           bool byStatistic, Eerr_ErrorReport **err) {
  const char *reporter = ColumnsReporter(byStatistic);
  lower::CalleeReport inner;
  const int32_t rows = table ? table->numRows : 0;
  // A null set or table makes no column and so ends in the code 1 report below. One matrix of a
  // single column is reused for all the columns written.
  lower::MatrixPtr column(
      set && table ? egda_BaseDataCreate(rows, 1, EGDA_TYPE_F64, EGDA_TABLE, nullptr, &inner) : nullptr);
  if (!column) return lower::ReportChained(err, inner, reporter, 1, "Error returned from egda_TableCreate");
  std::vector<std::string> layers;
  // The report is already in err here, so it is not chained again.
  if (!ColumnLayerNames(*set, layers, reporter, err)) return;
  std::vector<int32_t> kinds;
  for (int32_t kind = 0; kind < kStatisticKinds; ++kind)
    if (esel_SelectionIsSet(selection, kind)) kinds.push_back(kind);
  // The signatures whose rows are in the table, in set order (a later one of a value wins).
  std::vector<const Esig_Signature *> placed;
  lower::CalleeReport warnings;
  // With no kind selected the signatures are not looked at, so nothing is reported as skipped and
  // no column is written.
  for (int32_t index = 0; index < set->sigcount && !kinds.empty(); ++index) {
    const Esig_Signature *signature = SignatureAt(set, index);
    if (!signature) continue;
    // The class value is the row number, so it has to lie within the table. A table of 6 rows
    // takes the values 0 to 5.
    if (signature->value >= 0 && signature->value < rows)
      placed.push_back(signature);
    else
      ReportSkipped(warnings, reporter, 6, *signature, index);
  }
  const auto bands = static_cast<int32_t>(layers.size());
  const auto kindCount = static_cast<int32_t>(kinds.size());
  double *values = &lower::At<double>(*column, 0, 0);
  // One counter runs over both orders. With 3 bands and 2 kinds, n = 4 is band 1 of the second
  // kind when going by statistic (4 % 3, 4 / 3), and band 2 with the first kind when going by
  // layer (4 / 2, 4 % 2). If either count is 0 the loop does not run, so there is no division by
  // zero.
  for (int32_t n = 0; n < bands * kindCount; ++n) {
    const int32_t band = byStatistic ? n % bands : n / kindCount;
    const int32_t kind = kinds[byStatistic ? n / bands : n % kindCount];
    // Each column starts from zero, so that a row holds only what its signature has for it.
    std::fill(values, values + rows, 0.0);
    for (const Esig_Signature *signature : placed) StatisticOf(*signature, kind, band, values[signature->value]);
    const std::string name = lower::Format("%s(%s", kStatisticNames[kind], layers[band].c_str());
    // The owner closes the column when the write fails. On success it is released and closed by
    // hand, so that a failure to close is reported with code 5.
    lower::Owned<Edsc_Column, edsc_ColumnClose> written(
        edsc_ColumnCreate(table, name.c_str(), EDSC_COLUMN_REAL, 0, &inner, 0));
    if (!written) return lower::ReportChained(err, inner, reporter, 3, "Error returned from edsc_ColumnCreate");
    if (edsc_ColumnWrite(written.get(), 0, rows, column.get(), &inner) != 0)
      return lower::ReportChained(err, inner, reporter, 4, "Error returned from edsc_ColumnWrite");
    edsc_ColumnClose(written.release(), &inner);
    if (inner) return lower::ReportChained(err, inner, reporter, 5, "Error returned from edsc_ColumnClose");
  }
  // The warnings go out only once all columns are written; an error return above leaves them out.
  lower::PassOn(err, warnings);
}

} // namespace

extern "C" {

void ecls_LayerDefaultAttributes(const char *fileName, int32_t n, Eint_InitToolkitData *init,
                                 Eerr_ErrorReport **err) try {
  static constexpr const char *kReporter = "ecls_LayerDefaultAttributes";
  static constexpr TableCodes kCodes{3, 4, 5, 7};
  lower::Clear(err);
  // Class 0 and n classes: n + 1 names, which the 32-bit count holds below INT32_MAX only.
  if (n == INT32_MAX)
    return lower::Report(err, kReporter, kCodes.namesCreate, "Error returned from esta_ClassNamesCreate");
  lower::LayerStackPtr stack(OpenAllLayers(fileName, init, kReporter, err));
  if (!stack) return;
  // An n of 0 or less leaves a single entry, the unclassified one.
  const int32_t count = n < 0 ? 1 : n + 1;
  lower::ClassNamesPtr classNames(NewClassNames(count, kReporter, kCodes, err));
  if (!classNames) return;
  for (int32_t j = 1; j < count; ++j) {
    const std::string name = "Class " + std::to_string(j);
    if (!(lower::At<char *>(*classNames, j, 0) = lower::HeapCopy(name.data(), name.size())))
      return lower::Report(err, kReporter, 3, "Error returned from esta_ClassNamesCreate");
  }
  // A grey ramp from black (unclassified) to white (class N), the same in the three channels.
  lower::ColorTablePtr grey(NewColorTable(count, kReporter, kCodes, err));
  if (!grey) return;
  double level = 0.0;
  // The steps add up: for n = 4 the rows get 0.25, 0.5, 0.75 and 1.0. For other n, rounding can
  // leave the last one slightly off 1.0. The loop runs only for n of 1 or more, so 1.0 / n is
  // never a division by zero.
  for (int32_t j = 1; j < count; ++j) lower::At<double>(*grey, j, 0) = (level += 1.0 / n);
  // Nothing has been written to the file up to this point, so a failure to build the names or the
  // ramp leaves its tables as they were.
  if (!WriteClassTables(stack->layers[0], {grey.get(), grey.get(), grey.get()}, classNames.get(), count, kReporter,
                        kCodes, err))
    return;
  CloseAllLayers(stack, kReporter, err);
} TAVIRON_GUARD_VOID(err)

void ecls_LayerSignatureAttributes(const char *fileName, const Esig_SignatureArray *set,
                                   const Esel_Selection *selection, int32_t byStatistic,
                                   Eint_InitToolkitData *init, Eerr_ErrorReport **err) try {
  static constexpr const char *kReporter = "ecls_LayerSignatureAttributes";
  static constexpr TableCodes kCodes{4, 4, 8, 9};
  lower::Clear(err);
  lower::CalleeReport inner;
  const int32_t largest = esig_SignatureArrayFindMaxValue(set, &inner);
  if (inner) return lower::ReportChained(err, inner, kReporter, 3, "Error returned from esig_SignatureArrayFindMaxValue");
  // The row count is the largest value plus one, which would overflow here.
  if (largest == INT32_MAX) return lower::Report(err, kReporter, 4, "Error returned from esta_ClassNamesCreate");
  // The rows run from 0 to the largest class value: a largest value of 5 gives 6 rows, and a set
  // with only negative values still gets the unclassified row.
  const int32_t count = std::max(largest, 0) + 1;
  lower::LayerStackPtr stack(OpenAllLayers(fileName, init, kReporter, err));
  if (!stack) return;
  lower::ClassNamesPtr classNames(NewClassNames(count, kReporter, kCodes, err));
  if (!classNames) return;
  lower::ColorTablePtr channels[4];
  for (lower::ColorTablePtr &channel : channels) {
    channel.reset(NewColorTable(count, kReporter, kCodes, err));
    if (!channel) return;
  }
  lower::CalleeReport warnings;
  for (int32_t index = 0; index < set->sigcount; ++index) {
    const Esig_Signature *signature = SignatureAt(set, index);
    if (!signature) continue;
    const int32_t v = signature->value;
    // A negative value has no row. The signature is reported and passed over, and the others are
    // still written.
    if (v < 0) {
      ReportSkipped(warnings, kReporter, 10, *signature, index);
      continue;
    }
    const double color[] = {signature->color.red, signature->color.green, signature->color.blue, 1.0};
    // The fourth channel is opacity, set to 1.0 for each row that has a signature. Rows without
    // one keep what esta_ColorTableCreate gave them.
    for (int32_t c = 0; c < 4; ++c) lower::At<double>(*channels[c], v, 0) = color[c];
    char *&name = lower::At<char *>(*classNames, v, 0);
    // The row may already hold "Unclassified", for value 0, or the name of an earlier signature
    // with the same value. The old text is freed and the slot is overwritten at once, even with
    // null, so the table never frees it again.
    emsc_HeapFree(name);
    name = signature->name ? lower::HeapCopy(signature->name, std::strlen(signature->name)) : nullptr;
    // A signature without a name leaves a null entry, which is allowed. Only a failed copy of an
    // existing name is an error.
    if (signature->name && !name) return lower::Report(err, kReporter, 4, "Error returned from esta_ClassNamesCreate");
  }
  // The columns are named after the set's layers: a name that does not parse refuses the call
  // before anything is written.
  const bool columns = esel_SelectionCount(selection) > 0;
  std::vector<std::string> layers;
  // The names are parsed here only to test them; WriteStatisticColumns parses them again for its
  // own use.
  if (columns && !ColumnLayerNames(*set, layers, ColumnsReporter(byStatistic != 0), &inner))
    return lower::ReportChained(err, inner, kReporter, byStatistic ? 7 : 6,
                                byStatistic ? "Error returned from ecls_SetDescriptorsByStat"
                                            : "Error returned from ecls_SetDescriptorsByLayer");
  Eimg_Layer *first = stack->layers[0];
  if (!WriteClassTables(first, {channels[0].get(), channels[1].get(), channels[2].get(), channels[3].get()},
                        classNames.get(), count, kReporter, kCodes, err))
    return;
  if (columns) {
    // Opened after the class tables are written, because the number of rows it reports decides
    // which signatures get a place in the columns.
    Edsc_Table *table = eimg_TableOpen(first, EIMG_DESCRIPTOR_TABLE, &inner, 0);
    if (!table) return lower::ReportChained(err, inner, kReporter, 5, "Error returned from eimg_TableOpen");
    // The table holds a row for every value now, so the columns skip only what was skipped here.
    WriteStatisticColumns(set, table, selection, byStatistic != 0, &inner);
    // A warning only says that signatures were skipped, and this function already holds its own
    // warnings for those, so only a more severe report stops the call.
    if (inner && inner->severity > EERR_WARNING)
      return lower::ReportChained(err, inner, kReporter, byStatistic ? 7 : 6,
                                  byStatistic ? "Error returned from ecls_SetDescriptorsByStat"
                                              : "Error returned from ecls_SetDescriptorsByLayer");
    // Dropped so that the caller does not get the same skipped signatures twice.
    inner.Drop();
  }
  CloseAllLayers(stack, kReporter, err);
  // A caller can therefore find a report in err although the attributes were written; its severity
  // tells the two cases apart.
  lower::PassOn(err, warnings);
} TAVIRON_GUARD_VOID(err)

void ecls_SetDescriptorsByLayer(const Esig_SignatureArray *set, Edsc_Table *table, const Esel_Selection *selection,
                                Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // All selected statistics of the first band come first, then those of the next band.
  WriteStatisticColumns(set, table, selection, false, err);
} TAVIRON_GUARD_VOID(err)

void ecls_SetDescriptorsByStat(const Esig_SignatureArray *set, Edsc_Table *table, const Esel_Selection *selection,
                               Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // The first selected statistic is written for all bands before the next one starts.
  WriteStatisticColumns(set, table, selection, true, err);
} TAVIRON_GUARD_VOID(err)

} // extern "C"
