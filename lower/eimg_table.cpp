// What is stored below a raster layer's entry beside its pixels: the statistics and the
// descriptor table (row count, bin function, columns: histogram, colour components, class
// names, the caller's own).
#include "eimg.h"

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cmath>
#include <cstring>
#include <iterator>
#include <mutex>
#include <new>
#include <string>
#include <utility>

#include "edsc.h"
#include "egda_pixel.h"
#include "ehfa.h"
#include "eimg_internal.h"
#include "eimg_statistics.h"
#include "emsc.h"
#include "esta_internal.h"
#include "estr.h"
#include "internal.h"
#include "keywords.h"
#include "owned_records.h"
#include "ownership.h"
#include "record.h"

namespace lower = taviron::lower;
namespace esta = taviron::esta;
namespace record = taviron::record;
using namespace taviron::eimg;

namespace {

// The statistics are a child of the layer's own node and the excluded values a child of the
// statistics. The bin function and the columns are children of the descriptor table's node
// instead, so each parent has to be written before what lies below it.
constexpr const char *kStatisticsNode = "Statistics";
constexpr const char *kExcludedNode = "Excluded_Values";
// This node is a sibling of the column nodes, so a column of this name would land on the bin
// function's record. That is why edsc_ColumnCreate refuses the name.
constexpr const char *kBinFunctionNode = "#Bin_Function#";
constexpr const char *kHistogramColumn = "Histogram";
constexpr const char *kClassNamesColumn = "Class_Names";
constexpr const char *kContrastColumn = "Contrast";
// The channel code indexes this array directly, so the order must stay that of the codes from
// EIMG_COLOR_RED to EIMG_COLOR_OPACITY. Callers check the range first.
constexpr const char *kColorColumns[] = {"Red", "Green", "Blue", "Opacity"};

constexpr lower::KeywordList kNoKeywords{{}, "Invalid keyword %d"};

// The table calls take no keywords: true when their list ends at once; a keyword given is report 1.
bool ListEnds(va_list ap, const char *reporter, Eerr_ErrorReport **err) {
  return lower::ReadKeywords(kNoKeywords, ap, reporter, 1, err, [](int32_t, const lower::KeywordValues &) { return true; });
}

std::string TablePath(const std::string &layerNode) { return layerNode + ":" + EIMG_DESCRIPTOR_TABLE; }

// The node name of a column: its name with ':' (the path separator) and '%' written %3A and %25.
std::string ColumnNode(const char *name) {
  // The name "a:b%" gives the node "a%3Ab%25". Escaping '%' as well keeps different names on
  // different nodes: otherwise a column called "a%3Ab" would share its node with one called "a:b".
  std::string node;
  for (const char *c = name; *c; ++c) {
    if (*c == ':') node += "%3A";
    else if (*c == '%') node += "%25";
    else node += *c;
  }
  return node;
}

// A stored record freed by its design when it ends.
template <class Record> struct Stored {
  const record::Design &design;
  // Starts out zeroed, so the destructor finds empty contents to free when nothing was read into
  // it.
  Record value{};
  explicit Stored(const record::Design &d) : design(d) {}
  ~Stored() { record::FreeContents(design, &value); }
  // A copy would hold the same pointers, and both destructors would free them.
  Stored(const Stored &) = delete;
  Stored &operator=(const Stored &) = delete;
};

// Reads the record at path (the caller holds the file's mutex): 1 read, 0 no entry there, -1
// failure (reported with code).
int32_t ReadAt(Ehfa_File *file, const std::string &path, const record::Design &design, void *into,
               const char *reporter, int32_t code, Eerr_ErrorReport **err) {
  lower::CalleeReport inner;
  // A null entry has two meanings, told apart by the report: with one the lookup failed, without
  // one there is simply no such node. The report therefore has to be tested before the entry.
  const Ehfa_Entry *entry = ehfa_EntryPeek(file, EHFA_PATH_PEEK, path.c_str(), &inner);
  if (inner) {
    lower::ReportCallee(err, inner, reporter, code, "ehfa_EntryPeek");
    return -1;
  }
  if (!entry) return 0;
  // The record is decoded by the caller's design into the caller's structure, so an entry of
  // another type must be turned away before anything is read into it.
  if (std::strcmp(entry->type, design.name) != 0) {
    lower::Report(err, reporter, code, "Node %.200s holds a record of design %.100s, not %s", path.c_str(),
                  entry->type, design.name);
    return -1;
  }
  // StoredDesign is given err itself, so a failure needs no further report here.
  const Emif_Design *used = esta::StoredDesign(design, reporter, err);
  if (!used) return -1;
  // The seek makes the entry current and the read then takes the current entry. Another thread
  // moving the position between the two would change what is read, which is why the caller must
  // hold the mutex throughout.
  if (!ehfa_EntrySeek(file, EHFA_PATH, path.c_str(), &inner) ||
      !ehfa_ObjectRead(file, nullptr, nullptr, EHFA_CURRENT, into, used, &inner)) {
    lower::ReportCallee(err, inner, reporter, code, "ehfa_ObjectRead");
    return -1;
  }
  return 1;
}

// Writes the record as the child `name` of the entry at parent, over the child there is.
int32_t WriteAt(Ehfa_File *file, const std::string &parent, const char *name, const record::Design &design,
                const void *from, const char *reporter, Eerr_ErrorReport **err) {
  // The design is fetched before the file is touched, so a failure here leaves the file as it was.
  const Emif_Design *used = esta::StoredDesign(design, reporter, err);
  if (!used) return -1;
  const std::string path = parent + ":" + name;
  lower::CalleeReport inner;
  // The lookup decides which of two writes is made below. Adding a child without looking would put
  // a second node of the same name beside the first.
  const Ehfa_Entry *old = ehfa_EntryPeek(file, EHFA_PATH_PEEK, path.c_str(), &inner);
  if (inner) {
    lower::ReportCallee(err, inner, reporter, 3, "ehfa_EntryPeek");
    return -1;
  }
  // The two forms take different paths: overwriting names the node itself and no child, while
  // creating names the parent and gives the child's name separately, placing it last.
  const Ehfa_Entry *written =
      old ? ehfa_ObjectWrite(file, path.c_str(), nullptr, design.name, EHFA_OVERWRITE, from, used, &inner)
          : ehfa_ObjectWrite(file, parent.c_str(), name, design.name, EHFA_LAST_CHILD, from, used, &inner);
  if (!written) {
    lower::ReportCallee(err, inner, reporter, 3, "ehfa_ObjectWrite");
    return -1;
  }
  return 0;
}

// Deletes the entry at path and what lies below it, when there is one.
int32_t DeleteAt(Ehfa_File *file, const std::string &path, const char *reporter, Eerr_ErrorReport **err) {
  lower::CalleeReport inner;
  const Ehfa_Entry *entry = ehfa_EntryPeek(file, EHFA_PATH_PEEK, path.c_str(), &inner);
  // A missing entry counts as success, so callers can ask for a deletion without knowing whether
  // anything was stored.
  if (!entry && !inner) return 0;
  // The order of the tests matters: the deletion names no path and works on the entry the seek has
  // just selected, so it must not be reached when the lookup or the seek failed.
  if (inner || !ehfa_EntrySeek(file, EHFA_PATH, path.c_str(), &inner) || ehfa_EntryDelete(file, &inner) != 0) {
    lower::ReportCallee(err, inner, reporter, 3, "ehfa_EntryDelete");
    return -1;
  }
  return 0;
}

// The stored table's row count: 1 with rows set, 0 without a table, -1 failure.
int32_t TableRows(Ehfa_File *file, const std::string &node, int32_t &rows, const char *reporter, int32_t code,
                  Eerr_ErrorReport **err) {
  esta::StoredTable table{};
  const int32_t found = ReadAt(file, TablePath(node), esta::kTable, &table, reporter, code, err);
  // rows is set only when the result is 1. Callers that start from 0, such as PutRows, can
  // therefore treat a missing table as one of no rows.
  if (found != 1) return found;
  if (table.numRows < 0) {
    lower::Report(err, reporter, code, "Corrupt descriptor table of %d rows", table.numRows);
    return -1;
  }
  rows = table.numRows;
  return 1;
}

// Under the layer's lock: the row count of the layer's stored table, false with a report (code 3)
// when it has none or it cannot be read.
bool RequiredTableRows(Eimg_Layer *layer, int32_t &rows, const char *reporter, Eerr_ErrorReport **err) {
  LayerState &state = StateOf(layer);
  // While a layer is replacing another, what lies at its node is not its own, so it counts as
  // having no table. A result of -1 has already been reported by TableRows, so only 0 gets a
  // report here.
  const int32_t table = state.replacing ? 0 : TableRows(state.shared->file, state.node, rows, reporter, 3, err);
  if (table == 0) lower::Report(err, reporter, 3, "Layer %.400s has no descriptor table", layer->name);
  return table > 0;
}

// The pixel type of a column kind (EDSC_COLUMN_...); -1 for another code.
int32_t ColumnPixelType(int32_t kind) {
  // The kind is the index, so the order here is part of the meaning of the codes: 0 gives 32-bit
  // integers and 3 gives strings, while 4 or a negative kind gives -1.
  constexpr int32_t kTypes[] = {EGDA_TYPE_S32, EGDA_TYPE_F64, EGDA_TYPE_C128, EGDA_TYPE_STRING};
  return kind >= 0 && kind < static_cast<int32_t>(std::size(kTypes)) ? kTypes[kind] : -1;
}

// Columns hold values of one pixel type each: numbers, copied as they are, or strings, owned.
bool Textual(int32_t pixelType) { return pixelType == EGDA_TYPE_STRING; }

// Moves row r of a column read into row r of a new one (strings change hands).
void MoveRow(Egda_BaseData &from, Egda_BaseData &to, int32_t r, int32_t into) {
  // Swapping rather than copying the pointer leaves the old one, null in a fresh column, in the
  // source. When the source record is freed afterwards it no longer owns the string that moved.
  if (Textual(from.pixelType)) std::swap(lower::At<char *>(to, into, 0), lower::At<char *>(from, r, 0));
  else std::memcpy(lower::ElementAddress(to, into, 0), lower::ElementAddress(from, r, 0), to.elementSize);
}

// The column `name` of the table of `limit` rows, into a new column of `size` rows or of the
// stored rows when there are more (rows the column lacks are 0 or null): 1 read, 0 no such
// column (out null), -1 failure. stored, when given, receives the stored row count.
int32_t ReadColumn(Ehfa_File *file, const std::string &node, const char *name, int32_t pixelType, int32_t limit,
                   int32_t size, lower::MatrixPtr &out, int32_t *stored, const char *reporter, int32_t code,
                   Eerr_ErrorReport **err) {
  Stored<esta::StoredColumn> column(esta::kColumn);
  const int32_t found = ReadAt(file, TablePath(node) + ":" + ColumnNode(name), esta::kColumn, &column.value, reporter, code, err);
  if (found != 1) return found;
  Egda_BaseData &data = column.value.columnData;
  const int32_t rows = column.value.numRows;
  // A column may be shorter than its table but never longer: in a table of 256 rows a column of 10
  // is accepted and one of 300 is corrupt. The element size is compared because MoveRow copies
  // that many bytes for each row, and an empty column's matrix is not examined at all.
  if (rows < 0 || rows > limit || data.pixelType != pixelType ||
      (rows > 0 && (data.rows != rows || data.columns != 1 || !data.origin ||
                    data.elementSize != egda_PixelTypeSize(pixelType)))) {
    lower::Report(err, reporter, code, "Corrupt column %.200s of a descriptor table of %d rows", name, limit);
    return -1;
  }
  lower::CalleeReport inner;
  // A size of 0 asks for just the stored rows. A larger size pads the column, but a smaller one
  // never cuts it.
  size = std::max(size, rows);
  // The matrix is created with at least one row and then shrunk when it should be empty, so size 0
  // makes one row and reallocates to none.
  out.reset(egda_BaseDataCreate(std::max(size, 1), 1, pixelType, EGDA_TABLE, nullptr, &inner));
  if (!out || (size == 0 && !egda_BaseDataReallocate(out.get(), 0, 1, &inner))) {
    out.reset();
    lower::ReportCallee(err, inner, reporter, code, "egda_BaseDataCreate");
    return -1;
  }
  // Strings change owner here, so the stored record, freed on return, takes none of them with it.
  for (int32_t r = 0; r < rows; ++r) MoveRow(data, *out, r, r);
  if (stored) *stored = rows;
  return 1;
}

// Writes count rows of values (its first column) from first into the column `name`, the table
// made, or made longer, to hold them; rows is set to the table's row count.
int32_t PutRows(Ehfa_File *file, const std::string &node, const char *name, const Egda_BaseData &values,
                int32_t first, int32_t count, int32_t &rows, const char *reporter, Eerr_ErrorReport **err) {
  int32_t had = 0;
  const int32_t table = TableRows(file, node, had, reporter, 3, err);
  if (table < 0) return -1;
  // A table of 10 rows written from row 8 with 5 values needs 13 rows; written from row 2 with 3
  // values it stays at 10. The sum cannot overflow, because WritableRows has refused a first row
  // above INT32_MAX - count.
  const int32_t needed = std::max(had, first + count);
  lower::MatrixPtr column;
  // The stored column is read in full and padded to the new length, since the record is written
  // back whole. Rows outside the range written thus keep their values.
  if (ReadColumn(file, node, name, values.pixelType, had, needed, column, nullptr, reporter, 3, err) < 0) return -1;
  lower::CalleeReport inner;
  // No column of this name is stored yet, so a new one is made. needed is at least 1 here, because
  // WriteRows returns early for a count of 0.
  if (!column && !(column = lower::MatrixPtr(
                       egda_BaseDataCreate(needed, 1, values.pixelType, EGDA_TABLE, nullptr, &inner)))) {
    lower::ReportCallee(err, inner, reporter, 3, "egda_BaseDataCreate");
    return -1;
  }
  for (int32_t r = 0; r < count; ++r) {
    if (!Textual(values.pixelType)) {
      std::memcpy(lower::ElementAddress(*column, first + r, 0), lower::ElementAddress(values, r, 0),
                  column->elementSize);
      continue;
    }
    const char *text = lower::At<char *>(values, r, 0);
    char *copy = estr_Duplicate(text);
    // A null copy is a failure only when there was a text to copy; a null string in the input is
    // no error.
    if (text && !copy) {
      lower::Report(err, reporter, 3, "Out of memory");
      return -1;
    }
    char *&slot = lower::At<char *>(*column, first + r, 0);
    // The column owns its strings, so the one replaced is freed first. The copy was made before
    // this, so running out of memory leaves the slot as it was.
    emsc_HeapFree(slot);
    slot = copy;
  }
  const std::string parent = TablePath(node);
  // The table's record comes before the column because the column is its child. It is written only
  // when it is missing or grows; the other columns keep their shorter length, which ReadColumn
  // accepts and ReadRows fills up with 0 or null.
  if (table == 0 || needed != had) {
    const esta::StoredTable stored{needed};
    if (WriteAt(file, node, EIMG_DESCRIPTOR_TABLE, esta::kTable, &stored, reporter, err) != 0) return -1;
  }
  // The record only borrows the elements, which still belong to column. It is therefore a plain
  // structure and not a Stored, whose destructor would free them a second time.
  esta::StoredColumn stored{needed, *column};
  if (WriteAt(file, parent, ColumnNode(name).c_str(), esta::kColumn, &stored, reporter, err) != 0) return -1;
  rows = needed;
  return 0;
}

// The table's bin function, checked: 1 read, 0 none stored, -1 failure.
int32_t ReadBinFunction(Ehfa_File *file, const std::string &node, lower::BinFunctionPtr &out,
                        const char *reporter, int32_t code, Eerr_ErrorReport **err) {
  Stored<Edsc_BinFunction> bins(esta::kBinFunction);
  const int32_t found =
      ReadAt(file, TablePath(node) + ":" + kBinFunctionNode, esta::kBinFunction, &bins.value, reporter, code, err);
  if (found != 1) return found;
  const Emif_Design *design = esta::StoredDesign(esta::kBinFunction, reporter, err);
  if (!design) return -1;
  lower::CalleeReport inner;
  Edsc_BinFunction *made = nullptr;
  // The raw record is never handed out as it stands: the conversion either makes a function of it
  // or refuses it. Callers may therefore rely on a result of 1 meaning a function that passed.
  if (edsc_BinFunctionConvertFromMIFable(&made, &bins.value, design, &inner) != 0) {
    lower::ReportCallee(err, inner, reporter, code, "edsc_BinFunctionConvertFromMIFable");
    return -1;
  }
  out.reset(made);
  return 1;
}

// The bin function of bins first .. first + count - 1 of a function: the same bins, numbered from
// first (the whole function copied when they are all of its bins).
Edsc_BinFunction *BinsPart(const Edsc_BinFunction &f, int32_t first, int32_t count, Eerr_ErrorReport **err) {
  // Copying keeps the function exactly, with no limit recomputed and none rounded.
  if (first == 0 && count == f.numBins) return edsc_BinFunctionCopy(&f, nullptr, err);
  const int32_t end = first + count;
  // The limit of bin boundary b of equal bins over [low, high] (in whatever scale they are equal).
  const auto boundary = [&f](double low, double high, int32_t b) {
    // The outermost boundaries are returned as stored, so a part that touches an end of the
    // function shares that limit to the last bit.
    if (b == 0) return low;
    if (b == f.numBins) return high;
    // For 10 bins over [0, 100], boundary 3 lies at 0 + 100 * 3 / 10 = 30.
    const double at = low + (high - low) * b / f.numBins;
    // With 2 bins over [-1e308, 1e308] the span is infinite. Halved first, boundary 1 comes out as
    // 2 * (-0.5e308 + 1e308 * 0.5) = 0, the true middle.
    if (std::isfinite(at)) return at;
    // The span, or its product with b, leaves the doubles: the share of the halved span first.
    return 2 * (0.5 * low + (0.5 * high - 0.5 * low) * (static_cast<double>(b) / f.numBins));
  };
  switch (f.type) {
  case EDSC_BIN_DIRECT:
    // Direct bins are one unit wide, so skipping bins only moves the start: from a lower limit of
    // 0, a part starting at bin 5 begins at 5.
    return edsc_BinFunctionCreateDirect(f.minLimit + first, count, err);
  case EDSC_BIN_LINEAR:
    // The part keeps the width of the bins: of 10 bins over [0, 100], bins 3 and 4 become 2 bins
    // over [30, 50].
    return edsc_BinFunctionCreateLinear(boundary(f.minLimit, f.maxLimit, first),
                                        boundary(f.minLimit, f.maxLimit, end), count, err);
  case EDSC_BIN_LOGARITHMIC: {
    // Logarithmic bins are equal in the logarithm, so the boundary is found there and carried back
    // by exp. For 3 bins over [1, 1000], boundary 1 lies at exp(ln(1000) / 3), about 10.
    const double low = std::log(f.minLimit), high = std::log(f.maxLimit);
    // At the ends of the function the stored limits are used directly, because exp(log(x)) need
    // not give back x exactly.
    return edsc_BinFunctionCreateLogarithm(first == 0 ? f.minLimit : std::exp(boundary(low, high, first)),
                                           end == f.numBins ? f.maxLimit : std::exp(boundary(low, high, end)),
                                           count, err);
  }
  default: {
    // Explicit bins: the limits of the bins taken.
    lower::CalleeReport inner;
    // count bins have count + 1 limits, the upper limit of one bin being the lower limit of the
    // next.
    lower::MatrixPtr limits(egda_BaseDataCreate(count + 1, 1, EGDA_TYPE_F64, EGDA_TABLE, nullptr, &inner));
    // The part starts as a copy of the whole function, to take over its type and other fields, and
    // then gets its own limits. When the limits cannot be made the copy is not tried, and inner
    // holds the report of whichever step failed.
    lower::BinFunctionPtr part(limits ? edsc_BinFunctionCopy(&f, nullptr, &inner) : nullptr);
    if (!part) {
      lower::PassOn(err, inner);
      return nullptr;
    }
    const auto *from = reinterpret_cast<const double *>(f.binLimits->origin);
    // For first 2 and count 3 this takes limits 2 to 5, the edges of bins 2, 3 and 4.
    for (int32_t b = 0; b <= count; ++b) lower::At<double>(*limits, b, 0) = from[first + b];
    // The copy came with limits of its own. They are freed before the pointer is replaced, and
    // release() then hands the new ones to the function.
    egda_BaseDataDelete(part->binLimits, nullptr);
    part->binLimits = limits.release();
    part->numBins = count;
    // The overall limits must agree with the first and last entry of the new list, so they are
    // taken from it after the exchange.
    part->minLimit = lower::At<double>(*part->binLimits, 0, 0);
    part->maxLimit = lower::At<double>(*part->binLimits, count, 0);
    return part.release();
  }
  }
}

// An f64 column of count values.
template <class Value>
lower::MatrixPtr ValueColumn(int32_t count, Value value, const char *reporter, Eerr_ErrorReport **err) {
  lower::CalleeReport inner;
  // value is called once for each index from 0 to count - 1. When the matrix cannot be made the
  // failure is reported and the returned pointer is null, which callers must test.
  lower::MatrixPtr column(egda_BaseDataCreate(count, 1, EGDA_TYPE_F64, EGDA_TABLE, nullptr, &inner));
  if (!column) lower::ReportCallee(err, inner, reporter, 7, "egda_BaseDataCreate");
  else
    for (int32_t i = 0; i < count; ++i) lower::At<double>(*column, i, 0) = value(i);
  return column;
}

// The layer's table rows to a thematic layer's class count, and to the table handed out.
void TableChanged(Eimg_Layer *layer, int32_t rows) {
  // A thematic layer has one class for each table row. The table object handed out by
  // eimg_TableOpen is updated in place, so a caller holding it sees the growth: writing 5 rows at
  // the end of 10 makes both counts 15.
  if (layer->layerType == EIMG_THEMATIC) layer->numberOfClasses = rows;
  if (Edsc_Table *table = StateOf(layer).table) table->numRows = rows;
}

// Checks the rows written: values of the pixel type (f64 or strings) with count rows from row 0.
bool WritableRows(const Egda_BaseData *values, int32_t pixelType, int32_t first, int32_t count, const char *reporter,
                  Eerr_ErrorReport **err) {
  // The element size is checked along with the type because PutRows copies raw elements of the
  // stored column's size. The matrix must be there even for a count of 0.
  if (!values || !values->origin || values->pixelType != pixelType ||
      values->elementSize != egda_PixelTypeSize(pixelType) || values->columns < 1) {
    lower::Report(err, reporter, 2, "Invalid %s table", Textual(pixelType) ? "name" : "value");
    return false;
  }
  // The tests run in this order so that the last subtraction cannot overflow: count is known not
  // to be negative by then. A first row of INT32_MAX with count 1 is refused here, before PutRows
  // adds the two.
  if (first < 0 || count < 0 || count > values->rows || first > INT32_MAX - count) {
    lower::Report(err, reporter, 2, "Invalid rows %d to %lld of a table of %d", first,
                  static_cast<long long>(first) + count, values->rows);
    return false;
  }
  return true;
}

// The common path of the colour, class name, contrast and column writers. Row 0 of values goes to
// row first of the table, which grows when the rows reach past its end, and the column is made
// when it is not there yet.
int32_t WriteRows(Eimg_Layer *layer, const char *name, const Egda_BaseData *values, int32_t pixelType,
                  int32_t first, int32_t count, const char *reporter, Eerr_ErrorReport **err) {
  if (!Usable(layer, reporter, err)) return -1;
  if (!WritableRows(values, pixelType, first, count, reporter, err)) return -1;
  // Writing no rows succeeds without touching the file, but only after the layer and the arguments
  // have passed the checks. It neither makes a table nor adds a column.
  if (count == 0) return 0;
  int32_t rows = 0;
  // The file is handed to the lambda by WriteBelow, and PutRows passes the resulting row count
  // back through rows, captured by reference.
  if (WriteBelow(layer, [&](Ehfa_File *file, const char *node, Eerr_ErrorReport **e) {
        return PutRows(file, node, name, *values, first, count, rows, reporter, e);
      }, reporter, reporter, err) != 0)
    return -1;
  // The counts in memory change only after the write succeeded, so a failed write leaves them
  // agreeing with the table as it was.
  TableChanged(layer, rows);
  return 0;
}

// count rows (-1: to the end) from first of the column, into `into` or a new table.
Egda_BaseData *ReadRows(Eimg_Layer *layer, const char *name, int32_t pixelType, Egda_BaseData *into, int32_t first,
                        int32_t count, const char *reporter, Eerr_ErrorReport **err, bool required = false) {
  // A table still waiting has to reach the file before it can be read from there. That may write
  // through WriteBelow, so it is done before the lock below is taken.
  if (!Usable(layer, reporter, err) || !SettleWaitingTable(layer, reporter, err)) return nullptr;
  LayerState &state = StateOf(layer);
  lower::MatrixPtr column;
  int32_t rows = 0;
  {
    std::lock_guard<std::mutex> lock(state.shared->mutex);
    if (!RequiredTableRows(layer, rows, reporter, err)) return nullptr;
    // The table's length is known only here, so -1 is resolved here: with 256 rows and first 250
    // it becomes 6. Starting at row 256 gives 0, an empty result and not an error.
    if (count == -1 && first >= 0 && first <= rows) count = rows - first;
    // Comparing count with rows - first avoids adding two numbers that might overflow. The test of
    // first before it keeps the difference from being negative.
    if (first < 0 || count < 0 || first > rows || count > rows - first) {
      lower::Report(err, reporter, 2, "Rows %d to %lld are outside the descriptor table of %d rows", first,
                    static_cast<long long>(first) + count, rows);
      return nullptr;
    }
    const int32_t found =
        ReadColumn(state.shared->file, state.node, name, pixelType, rows, 0, column, nullptr, reporter, 3, err);
    if (found < 0) return nullptr;
    // A column that was never written normally reads as all 0 or null. Only callers that pass
    // required, such as the contrast reader, get a report instead.
    if (found == 0 && required) {
      lower::Report(err, reporter, 3, "The descriptor table of %.400s has no column %.200s", layer->name, name);
      return nullptr;
    }
  }
  lower::CalleeReport inner;
  // The result is built after the lock is released, since from here on only memory owned by this
  // call is used.
  lower::MatrixPtr made(egda_BaseDataCreate(std::max(count, 1), 1, pixelType, EGDA_TABLE, nullptr, &inner));
  if (!made || (count == 0 && !egda_BaseDataReallocate(made.get(), 0, 1, &inner))) {
    lower::ReportCallee(err, inner, reporter, 4, "egda_BaseDataCreate");
    return nullptr;
  }
  // Rows past those the column stores stay 0 or null.
  if (column)
    for (int32_t r = 0; r < count && first + r < column->rows; ++r) MoveRow(*column, *made, first + r, r);
  if (!into) return made.release();
  // The caller's table is touched only now, when everything has been read, so an earlier failure
  // leaves it unchanged. made is freed on return in either case.
  if (!egda_BaseDataCopy(made.get(), into, &inner)) {
    lower::ReportCallee(err, inner, reporter, 4, "egda_BaseDataCopy");
    return nullptr;
  }
  return into;
}

// Copies the named columns of one layer's table to another's (those the first layer has).
int32_t CopyColumns(Eimg_Layer *from, Eimg_Layer *to, std::initializer_list<const char *> names, int32_t pixelType,
                    const char *reporter, Eerr_ErrorReport **err) {
  // Only the source has to be settled, because it is read straight from the file. The target is
  // written through WriteRows, which goes by way of WriteBelow.
  if (!Usable(from, reporter, err) || !Usable(to, reporter, err) || !SettleWaitingTable(from, reporter, err))
    return -1;
  LayerState &state = StateOf(from);
  for (const char *name : names) {
    lower::MatrixPtr column;
    int32_t rows = 0, stored = 0;
    {
      // The lock covers the reading of one column and ends before WriteRows is called. The two
      // layers may share a file, and this mutex cannot be taken twice by one thread.
      std::lock_guard<std::mutex> lock(state.shared->mutex);
      const int32_t table = state.replacing ? 0 : TableRows(state.shared->file, state.node, rows, reporter, 3, err);
      if (table < 0) return -1;
      // A source without a table has nothing to copy, which is a success, and the target keeps
      // whatever it holds.
      if (table == 0) return 0;
      if (ReadColumn(state.shared->file, state.node, name, pixelType, rows, 0, column, &stored, reporter, 3,
                     err) < 0)
        return -1;
    }
    // Just the stored rows are written, not the table's full length: a column of 10 rows in a
    // table of 256 writes 10, and longer data in the target keeps its later rows. Columns already
    // copied stay when a later one fails.
    if (column && stored > 0 && WriteRows(to, name, column.get(), pixelType, 0, stored, reporter, err) != 0)
      return -1;
  }
  return 0;
}

} // namespace

namespace taviron::eimg {

// Sets the row count of the layer's table together with its bin function. The two are accepted
// only as a pair of equal size, and the row count may grow but not shrink.
bool WriteDescriptorTable(Eimg_Layer *layer, const char *name, int32_t rows, const Edsc_BinFunction *function,
                          const char *reporter, int32_t code, Eerr_ErrorReport **err) {
  if (!name || std::strcmp(name, EIMG_DESCRIPTOR_TABLE) != 0 || rows < 1) {
    lower::Report(err, reporter, code, "Invalid descriptor table %.200s of %d rows", name ? name : "(null)", rows);
    return false;
  }
  lower::CalleeReport inner;
  lower::BinFunctionPtr direct;
  // Without a function each row stands for one whole value from 0 up: row 7 of such a table is the
  // bin of value 7.
  if (!function) {
    direct.reset(edsc_BinFunctionCreateDirect(0.0, rows, &inner));
    if (!(function = direct.get())) {
      lower::ReportCallee(err, inner, reporter, code, "edsc_BinFunctionCreateDirect");
      return false;
    }
  }
  if (function->numBins != rows) {
    lower::Report(err, reporter, code, "A descriptor table of %d rows cannot take a bin function of %d bins", rows,
                  function->numBins);
    return false;
  }
  // The function is checked as it will be read back: one its readers refuse would leave the
  // layer's histogram and statistics unreadable (and a record that cannot be written at all
  // would take the layer's first commit, with its pixels, down with it).
  {
    const Emif_Design *design = esta::StoredDesign(esta::kBinFunction, reporter, err);
    if (!design) return false;
    Edsc_BinFunction *checked = nullptr;
    // The conversion is run only for its verdict. What it makes is deleted at once, and the
    // function written later is the caller's own.
    const int32_t refused = edsc_BinFunctionConvertFromMIFable(&checked, function, design, &inner);
    edsc_BinFunctionDelete(checked, nullptr);
    if (refused != 0) {
      lower::ReportChained(err, inner, reporter, code, "Invalid bin function for the descriptor table");
      return false;
    }
  }
  LayerState &state = StateOf(layer);
  if (state.replacing) { // kept for the layer's first commit, which writes its record
    // The rule against shrinking applies to a waiting table just as to a stored one.
    if (state.waitingRows > rows) {
      lower::Report(err, reporter, code, "The descriptor table already holds %d rows", state.waitingRows);
      return false;
    }
    // The function belongs to the caller, or to direct, which ends with this call. The state has
    // to outlive both, so it keeps a copy.
    lower::BinFunctionPtr copy(edsc_BinFunctionCopy(function, nullptr, &inner));
    if (!copy) {
      lower::ReportCallee(err, inner, reporter, code, "edsc_BinFunctionCopy");
      return false;
    }
    // Both fields change only after the copy succeeded, so a row count above 0 always comes with
    // its function. WriteWaitingTable relies on this pair.
    state.waitingBins = std::move(copy);
    state.waitingRows = rows;
    TableChanged(layer, rows);
    return true;
  }
  if (WriteBelow(layer, [&](Ehfa_File *file, const char *node, Eerr_ErrorReport **e) {
        int32_t had = 0;
        const int32_t table = TableRows(file, node, had, reporter, code, e);
        if (table < 0) return -1;
        // Fewer rows would leave columns longer than their table, which ReadColumn treats as
        // corrupt.
        if (table == 1 && had > rows) {
          lower::Report(e, reporter, code, "The descriptor table already holds %d rows", had);
          return -1;
        }
        const esta::StoredTable stored{rows};
        // The table's record goes first because the bin function is stored below it. Failures
        // return -1 through WriteBelow, and the counts in memory are then left alone.
        if (WriteAt(file, node, EIMG_DESCRIPTOR_TABLE, esta::kTable, &stored, reporter, e) != 0) return -1;
        return WriteAt(file, TablePath(node), kBinFunctionNode, esta::kBinFunction, function, reporter, e);
      }, reporter, "the descriptor table's writer", err) != 0)
    return false;
  TableChanged(layer, rows);
  return true;
}

// Compares the row count with the stored table without writing anything, by the rule
// WriteDescriptorTable applies to a stored table. A layer with no table accepts any count, and a
// table of 256 rows accepts 256 or more but not 255.
bool DescriptorTableFits(Eimg_Layer *layer, int32_t rows, const char *reporter, int32_t code, Eerr_ErrorReport **err) {
  LayerState &state = StateOf(layer);
  if (state.replacing) return true;
  std::lock_guard<std::mutex> lock(state.shared->mutex);
  int32_t had = 0;
  const int32_t table = TableRows(state.shared->file, state.node, had, reporter, code, err);
  if (table < 0) return false;
  if (table == 1 && had > rows) {
    lower::Report(err, reporter, code, "The descriptor table already holds %d rows", had);
    return false;
  }
  return true;
}

// Takes no lock itself, so the caller must hold the file's mutex, as the lookups in WriteAt
// require. The state is only read here: the waiting fields are still set on return.
bool WriteWaitingTable(Eimg_Layer *layer, const char *reporter, int32_t code, Eerr_ErrorReport **err) {
  const LayerState &state = StateOf(layer);
  // 0 can stand for nothing waiting because WriteDescriptorTable refuses tables of fewer than 1
  // row.
  if (state.waitingRows == 0) return true;
  lower::CalleeReport inner;
  const esta::StoredTable stored{state.waitingRows};
  if (WriteAt(state.shared->file, state.node, EIMG_DESCRIPTOR_TABLE, esta::kTable, &stored, reporter, &inner) != 0 ||
      WriteAt(state.shared->file, TablePath(state.node), kBinFunctionNode, esta::kBinFunction,
              state.waitingBins.get(), reporter, &inner) != 0) {
    lower::ReportCallee(err, inner, reporter, code, "the descriptor table's writer");
    return false;
  }
  return true;
}

// Readers call this first, before taking the file's mutex, so that they find in the file a table
// set earlier on this handle. With nothing waiting it returns without touching the file.
bool SettleWaitingTable(Eimg_Layer *layer, const char *reporter, Eerr_ErrorReport **err) {
  return StateOf(layer).waitingRows == 0 ||
         WriteBelow(layer, [](Ehfa_File *, const char *, Eerr_ErrorReport **) { return 0; }, reporter,
                    "the descriptor table's writer", err) == 0;
}

// Returns what ReadBinFunction does: 1 with out set, 0 when there is no function, -1 after a
// failure.
int32_t LayerBinFunction(Eimg_Layer *layer, lower::BinFunctionPtr &out, const char *reporter, int32_t code,
                         Eerr_ErrorReport **err) {
  if (!SettleWaitingTable(layer, reporter, err)) return -1;
  LayerState &state = StateOf(layer);
  // A layer still replacing another at this point had no table waiting, and what is stored at the
  // node is not its own, so it has no function.
  if (state.replacing) return 0;
  std::lock_guard<std::mutex> lock(state.shared->mutex);
  return ReadBinFunction(state.shared->file, state.node, out, reporter, code, err);
}

// Writes the layer's changed blocks together with statistics that match them. The work has two
// halves: count prepares everything in memory, and write stores it as part of the block change
// that FlushBlocks makes.
bool StoreStatistics(Eimg_Layer *layer, const char *reporter, Eerr_ErrorReport **err) {
  LayerState &state = StateOf(layer);
  // Statistics left by GiveLayerStatistics are taken out of the state at once, so they serve for
  // one store only and are freed here whatever happens next.
  lower::Owned<Esta_AllStatsStack, esta_AllStatsStackDelete> stats(std::exchange(state.counted, nullptr));
  lower::MatrixPtr excluded, counts;
  // The statistics are counted before the blocks are written, through the layer (its changed
  // blocks as it reads them), so that they reach the file in the change of the blocks they count:
  // a process killed during the close leaves the old pixels with their statistics or the new
  // pixels with theirs. Statistics that cannot be counted leave the blocks to be written alone.
  const auto count = [&](Eerr_ErrorReport **e) {
    if (!stats) {
      lower::BinFunctionPtr bins;
      // Only a thematic layer is counted by its own bin function. For other layers bins stays
      // null, and LayerStatistics is called without one.
      if (layer->layerType == EIMG_THEMATIC) {
        if (state.replacing) { // the table waiting for the layer's first commit, if any
          lower::CalleeReport inner;
          if (state.waitingBins && !(bins = lower::BinFunctionPtr(edsc_BinFunctionCopy(state.waitingBins.get(),
                                                                                      nullptr, &inner)))) {
            lower::ReportCallee(e, inner, reporter, 7, "edsc_BinFunctionCopy");
            return false;
          }
        } else {
          std::lock_guard<std::mutex> lock(state.shared->mutex);
          // A result of 0 is no failure: bins stays null. The lock ends with this block, before
          // LayerStatistics goes on to read the layer.
          if (ReadBinFunction(state.shared->file, state.node, bins, reporter, 7, e) < 0) return false;
        }
      }
      stats.reset(LayerStatistics(layer, bins.get(), reporter, e));
      if (!stats) return false;
    }
    // The excluded values are turned into doubles one by one, since the stored column is always of
    // that type and eimg_StatisticsAreValuesExcluded accepts no other.
    if (const Egda_BaseData *values = state.excluded; values && values->count > 0)
      if (!(excluded = ValueColumn(values->count, [&](int32_t i) { return ExcludedValue(*values, i); }, reporter, e)))
        return false;
    // Statistics with no histogram leave counts null, which is a success here and tells the writer
    // below to delete the stored histogram.
    const Esta_Histogram *histogram = stats->bands[0].histogram;
    return !histogram || (counts = ValueColumn(histogram->binFunction->numBins,
                                               [&](int32_t i) { return esta::Counts(*histogram)[i]; }, reporter, e));
  };
  {
    lower::CalleeReport counting;
    if (!count(&counting)) {
      lower::CalleeReport flushing;
      // The blocks are written even when counting failed. The caller hears of the counting if they
      // were written, and of the flush if that failed too, since lost pixels matter more.
      lower::PassOn(err, FlushBlocks(layer, true, reporter, &flushing) ? counting : flushing);
      return false;
    }
  }
  const Esta_AllStats &band = stats->bands[0];
  const Esta_Histogram *histogram = band.histogram;
  int32_t rows = 0;
  const BelowWriter write =
      [&](Ehfa_File *file, const char *node, Eerr_ErrorReport **e) {
        // Statistics counted through a handle of a layer replaced since it was opened describe
        // its pixels as this handle reads them, not the layer now at its node.
        if (!StillStored(layer, reporter, 95, e)) return -1;
        // The statistics' own record is written first because the excluded values are stored below
        // it.
        if (WriteAt(file, node, kStatisticsNode, esta::kStatistics, &band.statistics, reporter, e) != 0)
          return -1;
        // The values these statistics left out, or none: values stored with earlier statistics
        // do not describe them.
        if (excluded) {
          const esta::StoredColumn stored{excluded->rows, *excluded};
          if (WriteAt(file, std::string(node) + ":" + kStatisticsNode, kExcludedNode, esta::kColumn, &stored,
                      reporter, e) != 0)
            return -1;
        } else if (DeleteAt(file, std::string(node) + ":" + kStatisticsNode + ":" + kExcludedNode, reporter, e) != 0) {
          return -1;
        }
        // Statistics without a histogram (no pixel counted) leave none: one stored with earlier
        // statistics does not count these.
        if (!counts) return DeleteAt(file, TablePath(node) + ":" + kHistogramColumn, reporter, e);
        int32_t had = 0;
        const int32_t table = TableRows(file, node, had, reporter, 7, e);
        if (table < 0) return -1;
        // The table never shrinks: with 256 rows stored and 200 bins counted it keeps its 256
        // rows, and the histogram column simply has 200. With 100 rows stored it grows to 200.
        rows = std::max(had, counts->rows);
        const esta::StoredTable stored{rows};
        const esta::StoredColumn column{counts->rows, *counts};
        // The steps run in order and the first failure ends them with -1: the table when it is
        // missing or grows, the bin function, then the counts. The function is always written with
        // the counts, because eimg_HistogramRead refuses a histogram whose length differs from the
        // number of bins.
        return (table == 0 || rows != had) &&
                       WriteAt(file, node, EIMG_DESCRIPTOR_TABLE, esta::kTable, &stored, reporter, e) != 0
                   ? -1
               : WriteAt(file, TablePath(node), kBinFunctionNode, esta::kBinFunction, histogram->binFunction, reporter,
                         e) != 0
                   ? -1
                   : WriteAt(file, TablePath(node), kHistogramColumn, esta::kColumn, &column, reporter, e);
      };
  constexpr const char *kWriter = "the statistics' writer";
  // In the change of the blocks, after the layer's record; statistics that cannot be written
  // leave the blocks to be committed alone, as they are without statistics.
  bool failed = false;
  lower::CalleeReport first;
  const ChangeWriter records = [&](Eerr_ErrorReport **e) {
    lower::CalleeReport inner;
    if (write(state.shared->file, state.node.c_str(), &inner) == 0) return true;
    lower::ReportCallee(e, inner, reporter, 3, kWriter);
    // Marks that the records failed and not the blocks, which the result of FlushBlocks alone
    // cannot tell. Only then is a second flush worth trying.
    failed = true;
    return false;
  };
  if (!FlushBlocks(layer, true, reporter, &first, records)) {
    lower::CalleeReport again;
    // The second flush is made without the records, so that the pixels still reach the file. Even
    // when it succeeds the result is false, with the first report, because the statistics were not
    // stored.
    if (failed && !FlushBlocks(layer, true, reporter, &again)) {
      lower::PassOn(err, again);
      return false;
    }
    lower::PassOn(err, first);
    return false;
  }
  // The new row count is made known only after the change went through. Without a histogram the
  // table was not touched and rows is still 0, so it must not be passed on.
  if (counts) TableChanged(layer, rows);
  return true;
}

bool ReadClassCount(Eimg_Layer *layer, const char *reporter, int32_t code, Eerr_ErrorReport **err) {
  LayerState &state = StateOf(layer);
  // Other layers have no classes, and a replacing layer must not take the count of the table it
  // replaces, so both keep the count they have.
  if (layer->layerType != EIMG_THEMATIC || state.replacing) return true;
  try {
    std::lock_guard<std::mutex> lock(state.shared->mutex);
    int32_t rows = 0;
    lower::CalleeReport damaged; // a table that cannot be read is left to its readers to report
    if (TableRows(state.shared->file, state.node, rows, reporter, code, &damaged) == 1) layer->numberOfClasses = rows;
    return true;
  } catch (const std::bad_alloc &) {
    lower::Report(err, reporter, code, "Out of memory");
    return false;
  }
}

bool GiveLayerStatistics(Eimg_Layer *layer, Esta_AllStatsStack *statistics) {
  // Ownership passes to this function before any test, so statistics that are refused are freed
  // here and the caller must not use them again in either case.
  lower::Owned<Esta_AllStatsStack, esta_AllStatsStackDelete> given(statistics);
  // StoreStatistics reads the first band only, so exactly one is accepted.
  if (!given || given->count != 1 || !layer || layer->external || !layer->internal || layer->aoi) return false;
  LayerState &state = StateOf(layer);
  // StoreStatistics writes the layer's excluded values as those its statistics left out. Given
  // statistics are therefore refused while the layer has such values.
  if (!state.statistics || (state.excluded && state.excluded->count > 0)) return false;
  // Statistics given earlier and not yet stored are replaced, and the old ones freed.
  esta_AllStatsStackDelete(std::exchange(state.counted, given.release()), nullptr);
  return true;
}

// kept tells a missing result from a failed one: it becomes false when the layer has no statistics
// or its driver gives none, and stays true when reading what should be there failed.
Esta_Statistics *ReadStatistics(Eimg_Layer *layer, Esta_Statistics *statistics, bool &kept, Eerr_ErrorReport **err) {
  static const char *const kReporter = "eimg_StatisticsRead";
  kept = true;
  if (layer && layer->external) {
    lower::CalleeReport inner;
    Esta_Statistics *read =
        layer->external->statisticsRead ? layer->external->statisticsRead(layer, statistics, &inner) : nullptr;
    // A driver succeeds only when it returns something and reports nothing; a result that comes
    // with a report is not used.
    if (read && !inner) return read;
    if (read && read != statistics) esta_StatisticsDelete(read, nullptr); // made, then refused
    // A driver's refusal cannot be told from a layer without statistics.
    kept = false;
    if (!inner) lower::Report(&inner, kReporter, 4, "The driver of %.400s reads no statistics", layer->name);
    ReportDriver(err, inner, layer->external, kReporter, 4);
    return nullptr;
  }
  if (!Usable(layer, kReporter, err)) return nullptr;
  LayerState &state = StateOf(layer);
  // The record is read into a local first, so the caller's structure is unchanged when the read
  // fails.
  Esta_Statistics read{};
  {
    std::lock_guard<std::mutex> lock(state.shared->mutex);
    const int32_t found =
        state.replacing ? 0
                        : ReadAt(state.shared->file, state.node + ":" + kStatisticsNode, esta::kStatistics, &read,
                                 kReporter, 2, err);
    if (found < 0) return nullptr;
    if (found == 0) {
      kept = false;
      lower::Report(err, kReporter, 2, "Layer %.400s has no statistics", layer->name);
      return nullptr;
    }
  }
  // Memory is allocated only after the read succeeded, so no error path above has anything to
  // free.
  if (!statistics && !(statistics = lower::HeapNew<Esta_Statistics>())) {
    lower::Report(err, kReporter, 3, "Out of memory");
    return nullptr;
  }
  *statistics = read;
  return statistics;
}

} // namespace taviron::eimg

extern "C" {

Esta_Statistics *eimg_StatisticsRead(Eimg_Layer *layer, Esta_Statistics *statistics, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // The flag is dropped here: callers of this function learn of missing statistics through the
  // report alone.
  bool kept = true;
  return taviron::eimg::ReadStatistics(layer, statistics, kept, err);
} TAVIRON_GUARD(err, nullptr)

Egda_BaseData *eimg_StatisticsAreValuesExcluded(Eimg_Layer *layer, Eerr_ErrorReport **err) try {
  static const char *const kReporter = "eimg_StatisticsAreValuesExcluded";
  lower::Clear(err);
  if (!Usable(layer, kReporter, err)) return nullptr;
  LayerState &state = StateOf(layer);
  lower::CalleeReport inner;
  // Values set on this handle come before those in the file, which belong to statistics stored
  // earlier. The caller gets a copy of its own either way.
  if (const Egda_BaseData *excluded = state.excluded) {
    Egda_BaseData *copy = egda_BaseDataCopy(excluded, nullptr, &inner);
    if (!copy) lower::ReportCallee(err, inner, kReporter, 2, "egda_BaseDataCopy");
    return copy;
  }
  std::lock_guard<std::mutex> lock(state.shared->mutex);
  Stored<esta::StoredColumn> stored(esta::kColumn);
  const std::string path = state.node + ":" + kStatisticsNode + ":" + kExcludedNode;
  // Null has two meanings for the caller: without a report nothing was excluded, with one the read
  // failed. ReadAt has made the report for its own failures.
  if (state.replacing || ReadAt(state.shared->file, path, esta::kColumn, &stored.value, kReporter, 3, err) != 1)
    return nullptr;
  const Egda_BaseData &values = stored.value.columnData;
  if (stored.value.numRows < 1 || values.rows != stored.value.numRows || values.columns != 1 ||
      values.pixelType != EGDA_TYPE_F64 || !values.origin) {
    lower::Report(err, kReporter, 3, "Corrupt excluded values of %.400s", layer->name);
    return nullptr;
  }
  // The values belong to the stored record, which is freed when this function ends, so they cannot
  // be returned themselves.
  Egda_BaseData *copy = egda_BaseDataCopy(&values, nullptr, &inner);
  if (!copy) lower::ReportCallee(err, inner, kReporter, 2, "egda_BaseDataCopy");
  return copy;
} TAVIRON_GUARD(err, nullptr)

Esta_Histogram *eimg_HistogramRead(Eimg_Layer *layer, Esta_Histogram *histogram, int32_t first, int32_t count,
                                   Eerr_ErrorReport **err) try {
  static const char *const kReporter = "eimg_HistogramRead";
  lower::Clear(err);
  if (layer && layer->external) {
    lower::CalleeReport inner;
    Esta_Histogram *read = layer->external->histogramRead
                               ? layer->external->histogramRead(layer, histogram, first, count, &inner)
                               : nullptr;
    if (read && !inner) return read;
    if (read && read != histogram) esta_HistogramDelete(read, nullptr); // made, then refused
    if (!inner) lower::Report(&inner, kReporter, 7, "The driver of %.400s reads no histogram", layer->name);
    ReportDriver(err, inner, layer->external, kReporter, 7);
    return nullptr;
  }
  if (!Usable(layer, kReporter, err) || !SettleWaitingTable(layer, kReporter, err)) return nullptr;
  LayerState &state = StateOf(layer);
  lower::BinFunctionPtr function;
  lower::MatrixPtr column;
  int32_t stored = 0;
  {
    std::lock_guard<std::mutex> lock(state.shared->mutex);
    Ehfa_File *file = state.shared->file;
    int32_t rows = 0;
    const int32_t table = state.replacing ? 0 : TableRows(file, state.node, rows, kReporter, 2, err);
    if (table < 0) return nullptr;
    // A layer with no table has no histogram, and so has one whose table lacks the column. Both
    // return null without a report, unlike a failure.
    if (table == 0) return nullptr;
    const int32_t found =
        ReadColumn(file, state.node, kHistogramColumn, EGDA_TYPE_F64, rows, 0, column, &stored, kReporter, 2, err);
    if (found <= 0) return nullptr;
    const int32_t binsFound = ReadBinFunction(file, state.node, function, kReporter, 3, err);
    if (binsFound < 0) return nullptr;
    // Counts mean nothing without the bins they belong to, so a missing function is an error here,
    // while a missing histogram is not.
    if (binsFound == 0) {
      lower::Report(err, kReporter, 3, "The histogram of %.400s has no bin function", layer->name);
      return nullptr;
    }
  }
  // Row i of the column counts bin i of the function, so the two lengths must be equal. The table
  // itself may be longer than both.
  if (stored != function->numBins) {
    lower::Report(err, kReporter, 4, "A histogram of %d bins cannot follow a bin function of %d bins", stored,
                  function->numBins);
    return nullptr;
  }
  // With 256 bins and first 250, -1 becomes 6. With first 256 it stays -1 and is refused below: a
  // histogram needs at least one bin, while the column readers allow an empty result.
  if (count == -1 && first >= 0 && first < stored) count = stored - first;
  if (first < 0 || count < 1 || first > stored - count) {
    lower::Report(err, kReporter, 5, "Bins %d to %lld are outside the histogram of %d bins", first,
                  static_cast<long long>(first) + (count < 1 ? 0 : count - 1), stored);
    return nullptr;
  }
  lower::CalleeReport inner;
  // The part's bins must match the counts copied below: first 10 and count 5 take bins 10 to 14
  // here and rows 10 to 14 of the column there.
  lower::BinFunctionPtr part(BinsPart(*function, first, count, &inner));
  if (!part) {
    lower::ReportCallee(err, inner, kReporter, 6, "edsc_BinFunctionCopy");
    return nullptr;
  }
  lower::HistogramPtr made(esta_HistogramCreate(count, part.get(), &inner));
  if (!made) {
    lower::ReportCallee(err, inner, kReporter, 6, "esta_HistogramCreate");
    return nullptr;
  }
  double *counts = esta::Counts(*made);
  for (int32_t i = 0; i < count; ++i) counts[i] = lower::At<double>(*column, first + i, 0);
  // Without a histogram of the caller's the new one is handed over. Otherwise it is copied into
  // the caller's and freed here.
  if (!histogram) return made.release();
  if (!esta_HistogramCopy(made.get(), histogram, &inner)) {
    lower::ReportCallee(err, inner, kReporter, 6, "esta_HistogramCopy");
    return nullptr;
  }
  return histogram;
} TAVIRON_GUARD(err, nullptr)

Esta_ColorTable *eimg_ColorTableRead(Eimg_Layer *layer, Esta_ColorTable *table, int32_t channel, int32_t first,
                                     int32_t count, Eerr_ErrorReport **err) try {
  static const char *const kReporter = "eimg_ColorTableRead";
  lower::Clear(err);
  // The channel is checked before anything else because it indexes kColorColumns further down, and
  // so that a driver is never asked for a channel out of range.
  if (channel < EIMG_COLOR_RED || channel > EIMG_COLOR_OPACITY) {
    lower::Report(err, kReporter, 1, "Invalid colour channel %d", channel);
    return nullptr;
  }
  if (layer && layer->external) {
    lower::CalleeReport inner;
    Esta_ColorTable *read = layer->external->colorTableRead
                                ? layer->external->colorTableRead(layer, table, channel, first, count, &inner)
                                : nullptr;
    if (read && !inner) return read;
    // Only an object the driver made itself is freed; the table passed in stays the caller's.
    if (read && read != table) esta_ColorTableDelete(read, nullptr); // made, then refused
    if (!inner) lower::Report(&inner, kReporter, 5, "The driver of %.400s reads no colour table", layer->name);
    ReportDriver(err, inner, layer->external, kReporter, 5);
    return nullptr;
  }
  // A channel that was never stored reads as zeros, not as an error, as long as the layer has a
  // table.
  return ReadRows(layer, kColorColumns[channel], EGDA_TYPE_F64, table, first, count, kReporter, err);
} TAVIRON_GUARD(err, nullptr)

int32_t eimg_ColorTableWrite(Eimg_Layer *layer, const Esta_ColorTable *table, int32_t channel, int32_t first,
                             int32_t count, Eerr_ErrorReport **err) try {
  static const char *const kReporter = "eimg_ColorTableWrite";
  lower::Clear(err);
  if (channel < EIMG_COLOR_RED || channel > EIMG_COLOR_OPACITY) {
    lower::Report(err, kReporter, 1, "Invalid colour channel %d", channel);
    return -1;
  }
  return WriteRows(layer, kColorColumns[channel], table, EGDA_TYPE_F64, first, count, kReporter, err);
} TAVIRON_GUARD(err, -1)

Esta_ClassNames *eimg_ClassNamesRead(Eimg_Layer *layer, Esta_ClassNames *names, int32_t first, int32_t count,
                                     Eerr_ErrorReport **err) try {
  static const char *const kReporter = "eimg_ClassNamesRead";
  lower::Clear(err);
  if (layer && layer->external) {
    lower::CalleeReport inner;
    Esta_ClassNames *read = layer->external->classNamesRead
                                ? layer->external->classNamesRead(layer, names, first, count, &inner)
                                : nullptr;
    if (read && !inner) return read;
    if (read && read != names) esta_ClassNamesDelete(read, nullptr); // made, then refused
    if (!inner) lower::Report(&inner, kReporter, 5, "The driver of %.400s reads no class names", layer->name);
    ReportDriver(err, inner, layer->external, kReporter, 5);
    return nullptr;
  }
  return ReadRows(layer, kClassNamesColumn, EGDA_TYPE_STRING, names, first, count, kReporter, err);
} TAVIRON_GUARD(err, nullptr)

int32_t eimg_ClassNamesWrite(Eimg_Layer *layer, const Esta_ClassNames *names, int32_t first, int32_t count,
                             Eerr_ErrorReport **err) try {
  lower::Clear(err);
  return WriteRows(layer, kClassNamesColumn, names, EGDA_TYPE_STRING, first, count, "eimg_ClassNamesWrite", err);
} TAVIRON_GUARD(err, -1)

int32_t eimg_CopyColorTable(Eimg_Layer *from, Eimg_Layer *to, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // The channels are copied one after another, and one the source lacks is skipped, leaving the
  // target's as it is.
  return CopyColumns(from, to, {kColorColumns[0], kColorColumns[1], kColorColumns[2], kColorColumns[3]},
                     EGDA_TYPE_F64, "eimg_CopyColorTable", err);
} TAVIRON_GUARD(err, -1)

int32_t eimg_CopyClassNames(Eimg_Layer *from, Eimg_Layer *to, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  return CopyColumns(from, to, {kClassNamesColumn}, EGDA_TYPE_STRING, "eimg_CopyClassNames", err);
} TAVIRON_GUARD(err, -1)

Edsc_Table *eimg_TableOpen(Eimg_Layer *layer, const char *name, Eerr_ErrorReport **err, ...) try {
  static const char *const kReporter = "eimg_TableOpen";
  lower::Clear(err);
  va_list ap;
  // The variable arguments follow err, so err is the last named parameter and has to be the one
  // given here.
  va_start(ap, err);
  const bool ended = ListEnds(ap, kReporter, err);
  va_end(ap);
  if (!ended) return nullptr;
  if (!Usable(layer, kReporter, err)) return nullptr;
  if (!name || std::strcmp(name, EIMG_DESCRIPTOR_TABLE) != 0) {
    lower::Report(err, kReporter, 2, "Unknown table %.200s", name ? name : "(null)");
    return nullptr;
  }
  // A table set on a layer not yet committed is written first, since the row count below is read
  // from the file.
  if (!SettleWaitingTable(layer, kReporter, err)) return nullptr;
  LayerState &state = StateOf(layer);
  int32_t rows = 0;
  {
    std::lock_guard<std::mutex> lock(state.shared->mutex);
    if (!RequiredTableRows(layer, rows, kReporter, err)) return nullptr;
  }
  // A layer has a single table object, kept in its state. Opening again returns the same pointer
  // with a fresh row count, and TableChanged can reach it after later writes.
  if (!state.table && !(state.table = lower::HeapNew<Edsc_Table>())) {
    lower::Report(err, kReporter, 4, "Out of memory");
    return nullptr;
  }
  state.table->numRows = rows;
  // The table leads back to its layer through this field. The column and contrast calls cast it
  // back, so it must be set before the table is handed out.
  state.table->internal = layer;
  return state.table;
} TAVIRON_GUARD(err, nullptr)

Edsc_Column *edsc_ColumnCreate(Edsc_Table *table, const char *name, int32_t kind, int32_t reserved,
                               Eerr_ErrorReport **err, ...) try {
  static const char *const kReporter = "edsc_ColumnCreate";
  lower::Clear(err);
  va_list ap;
  va_start(ap, err);
  const bool ended = ListEnds(ap, kReporter, err);
  va_end(ap);
  if (!ended) return nullptr;
  if (!table || !table->internal) {
    lower::Report(err, kReporter, 2, "Invalid descriptor table");
    return nullptr;
  }
  if (!name || !*name || std::strcmp(name, kBinFunctionNode) == 0) {
    lower::Report(err, kReporter, 2, "Invalid column name %.200s", name ? name : "(null)");
    return nullptr;
  }
  const int32_t pixelType = ColumnPixelType(kind);
  if (pixelType < 0 || reserved != 0) {
    lower::Report(err, kReporter, 2, "Invalid column kind %d", kind);
    return nullptr;
  }
  // A column stored under the name keeps its kind: values of another kind would replace it whole.
  auto *layer = static_cast<Eimg_Layer *>(table->internal);
  if (!Usable(layer, kReporter, err)) return nullptr;
  {
    LayerState &state = StateOf(layer);
    std::lock_guard<std::mutex> lock(state.shared->mutex);
    Stored<esta::StoredColumn> stored(esta::kColumn);
    // The lookup uses the escaped node name, as PutRows does when it writes, so that both mean the
    // same column.
    const int32_t found =
        state.replacing ? 0
                        : ReadAt(state.shared->file, TablePath(state.node) + ":" + ColumnNode(name), esta::kColumn,
                                 &stored.value, kReporter, 2, err);
    if (found < 0) return nullptr;
    if (found == 1 && stored.value.columnData.pixelType != pixelType) {
      lower::Report(err, kReporter, 2, "The column %.200s holds values of another kind than %d", name, kind);
      return nullptr;
    }
  }
  lower::HeapPtr<Edsc_Column> column(lower::HeapNew<Edsc_Column>());
  // When the name cannot be copied, column goes out of scope and frees the structure with it.
  if (!column || !(column->columnName = estr_Duplicate(name))) {
    lower::Report(err, kReporter, 3, "Out of memory");
    return nullptr;
  }
  // Creating a column writes nothing: it appears in the file when edsc_ColumnWrite first stores
  // rows. This count is a snapshot, which later writes through other columns do not update.
  column->numRows = table->numRows;
  column->table = table;
  column->kind = kind;
  return column.release();
} TAVIRON_GUARD(err, nullptr)

int32_t edsc_ColumnWrite(Edsc_Column *column, int32_t firstRow, int32_t count, const Egda_BaseData *values,
                         Eerr_ErrorReport **err) try {
  static const char *const kReporter = "edsc_ColumnWrite";
  lower::Clear(err);
  if (!column || !column->table || !column->table->internal || !column->columnName) {
    lower::Report(err, kReporter, 1, "Invalid column");
    return -1;
  }
  // The kind is looked up again for each write, because the structure is in the caller's hands and
  // may have been changed since it was created.
  const int32_t pixelType = ColumnPixelType(column->kind);
  if (pixelType < 0) {
    lower::Report(err, kReporter, 1, "Invalid column");
    return -1;
  }
  auto *layer = static_cast<Eimg_Layer *>(column->table->internal);
  if (WriteRows(layer, column->columnName, values, pixelType, firstRow, count, kReporter, err) != 0) return -1;
  // WriteRows has brought the table's count up to date by way of TableChanged, so it has to be
  // copied after the write.
  column->numRows = column->table->numRows;
  return 0;
} TAVIRON_GUARD(err, -1)

Esta_ContrastTable *esta_ContrastTableRead(Edsc_Table *descriptor, Esta_ContrastTable *table, int32_t first,
                                           int32_t count, Eerr_ErrorReport **err) try {
  static const char *const kReporter = "esta_ContrastTableRead";
  lower::Clear(err);
  if (!descriptor || !descriptor->internal) {
    lower::Report(err, kReporter, 1, "Invalid descriptor table");
    return nullptr;
  }
  // The last argument makes a missing contrast column an error: it is reported, where a missing
  // colour column would read as zeros.
  return ReadRows(static_cast<Eimg_Layer *>(descriptor->internal), kContrastColumn, EGDA_TYPE_F64, table, first,
                  count, kReporter, err, true);
} TAVIRON_GUARD(err, nullptr)

int32_t esta_ContrastTableWrite(Edsc_Table *descriptor, const Esta_ContrastTable *table, int32_t first, int32_t count,
                                Eerr_ErrorReport **err) try {
  static const char *const kReporter = "esta_ContrastTableWrite";
  lower::Clear(err);
  if (!descriptor || !descriptor->internal) {
    lower::Report(err, kReporter, 1, "Invalid descriptor table");
    return -1;
  }
  return WriteRows(static_cast<Eimg_Layer *>(descriptor->internal), kContrastColumn, table, EGDA_TYPE_F64, first,
                   count, kReporter, err);
} TAVIRON_GUARD(err, -1)

void edsc_ColumnClose(Edsc_Column *column, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!column) return;
  // The name is a separate allocation and is freed first, while the column can still be read. The
  // table is left alone, since it belongs to the layer.
  emsc_HeapFree(column->columnName);
  emsc_HeapFree(column);
} TAVIRON_GUARD_VOID(err)

} // extern "C"
