/*
 * Exercises the tables, statistics and histograms kept below an image layer in a file. The usual
 * path makes a layer in the test's folder, writes through its handle, closes it and opens the file
 * again, so that what is compared has been through the file. Statistics asked for by option are
 * computed when the layer closes, which is why results are read through a later handle. Other
 * tests damage a stored record between two opens, or kill a child process in the middle of a
 * write, and then check what a reader finds. Expected refusals are checked by the reporting
 * function's name and its code.
 */
#include "eimg.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <csignal>
#include <cstring>
#include <algorithm>
#include <functional>
#include <limits>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "edsc.h"
#include "egda_pixel.h"
#include "ehfa.h"
#include "emet.h"
#include "emsc.h"
#include "esta.h"
#include "esta_internal.h"
#include "estr.h"
#include "crash_testing.h"
#include "taviron_testing.h"

namespace {

using taviron::testing::ErrorSlot;
using taviron::testing::Reported;
namespace lw = taviron::lower;
namespace esta = taviron::esta;
namespace record = taviron::record;

// Row i of the class names table gets text i. The array must hold kClasses texts, since the
// expected list is built from kNames to kNames + kClasses and several tests index it up to
// kClasses - 1.
const char *const kNames[] = {"Unclassified", "Water", "Forest", "Field", "Town"};
constexpr int32_t kClasses = 5;

// Builds a class names table with one row for each text, row i holding its own duplicate of
// texts[i]. The caller's strings may therefore go away afterwards, as those of the random kill
// test do after each round. The caller deletes the table with esta_ClassNamesDelete.
Esta_ClassNames *Names(std::vector<const char *> texts) {
  Esta_ClassNames *names = esta_ClassNamesCreate(int32_t(texts.size()), nullptr);
  for (std::size_t i = 0; i < texts.size(); ++i) lw::At<char *>(*names, int32_t(i), 0) = estr_Duplicate(texts[i]);
  return names;
}

// Builds a ramp: row i holds scale * i / count, so Colors(5, 1.0) gives 0, 0.2, 0.4, 0.6, 0.8 and
// the last row stays below scale. The tests also use it for histogram counts and contrast tables,
// which are read as the same one-column tables of doubles. The caller deletes it.
Esta_ColorTable *Colors(int32_t count, double scale) {
  Esta_ColorTable *table = esta_ColorTableCreate(count, nullptr);
  for (int32_t i = 0; i < count; ++i) lw::At<double>(*table, i, 0) = scale * i / count;
  return table;
}

// Copies column 0 into a vector, reading it as doubles, so the table must be of that pixel type. A
// null table gives an empty vector: a failed read then shows as unequal values instead of a crash,
// and an absent table of excluded values compares equal to an empty list.
std::vector<double> Values(const Egda_BaseData *table) {
  std::vector<double> v;
  for (int32_t i = 0; table && i < table->rows; ++i) v.push_back(lw::At<double>(*table, i, 0));
  return v;
}

// Copies column 0 of a string table, with a row that has no string given as "(null)". That keeps a
// missing name apart from an empty one, and the random kill test uses it to tell whether names
// were written at all. A null table gives an empty vector.
std::vector<std::string> Texts(const Egda_BaseData *names) {
  std::vector<std::string> v;
  for (int32_t i = 0; names && i < names->rows; ++i) {
    const char *text = lw::At<char *>(*names, i, 0);
    v.push_back(text ? text : "(null)");
  }
  return v;
}

// Shared setup for the tests below: Path places files in the test's folder, Layer turns a file
// name into the name of a layer, and Thematic makes the standard layer that many tests start from.
// The suite's setup runs once, before the first test.
class EimgTableTest : public taviron::testing::FolderTest {
protected:
  static void SetUpTestSuite() {
    // The designs (kept for the process) are made on first use: make them before counting.
    const taviron::testing::TempDir warm("eimg_table_warm");
    // A layer name is a file path followed by the layer's node in parentheses. Nodes further down
    // are joined with colons, as in (:Layer_1:Statistics).
    const std::string name = warm / "w.img(:Layer_1)";
    // Options are a variable list: an option number followed by its own arguments, with 0 ending
    // the list. The descriptor table option takes the table's name, its row count and a bin
    // function, which may be null as here.
    Eimg_Layer *layer = eimg_LayerCreate(name.c_str(), EIMG_THEMATIC, EGDA_TYPE_U8, 1, 1, nullptr, nullptr,
                                         EIMG_OPTION_DESCRIPTOR_TABLE, EIMG_DESCRIPTOR_TABLE, 2, nullptr, 0);
    Esta_ClassNames *names = Names({"a", "b"});
    eimg_ClassNamesWrite(layer, names, 0, 2, nullptr);
    esta_ClassNamesDelete(names, nullptr);
    esta_StatisticsDesignFetch(nullptr);
    // Asks for the stored forms of columns, tables and bin functions by name, besides those the
    // calls above already needed, so that a test that counts allocations does not count their
    // making.
    for (const auto *d : {&esta::kColumn, &esta::kTable, &esta::kBinFunction}) esta::StoredDesign(*d, "", nullptr);
    eimg_LayerClose(layer, nullptr);
  }

  // Layer("a.img") gives the folder's path to a.img followed by "(:Layer_1)". The tests that need
  // a deeper node build the text themselves from Path.
  std::string Layer(const char *file) { return Path(file) + "(:Layer_1)"; }

  // A thematic u8 layer with a descriptor table of kClasses direct bins from 0.
  Eimg_Layer *Thematic(const char *file, Eerr_ErrorReport **err) {
    // Direct bins are one value wide, so five bins from 0 cover the values 0 to 4 and end at the
    // limit 5. Pixel value v falls in bin v, which is also row v of the table.
    Edsc_BinFunction *bins = edsc_BinFunctionCreateDirect(0.0, kClasses, nullptr);
    Eimg_Layer *layer = eimg_LayerCreate(Layer(file).c_str(), EIMG_THEMATIC, EGDA_TYPE_U8, 8, 8, nullptr, err,
                                         EIMG_OPTION_DESCRIPTOR_TABLE, EIMG_DESCRIPTOR_TABLE, kClasses, bins, 0);
    // The bin function is deleted while the layer is still open and its table not yet committed,
    // so the layer must not depend on the caller's object after creation.
    edsc_BinFunctionDelete(bins, nullptr);
    return layer;
  }
};

// Follows one table through its life: written by way of the layer, read from a new handle, copied
// to a second layer, found as records in the file, made longer, and finally asked for ranges it
// does not have.
TEST_F(EimgTableTest, ClassNamesColoursAndColumnsAreStoredWithTheLayerAndCopied) {
  ErrorSlot err;
  Eimg_Layer *layer = Thematic("classes.img", &err);
  ASSERT_NE(layer, nullptr) << err.Message();
  EXPECT_EQ(kClasses, layer->numberOfClasses);
  Esta_ClassNames *names = Names({kNames[0], kNames[1], kNames[2], kNames[3], kNames[4]});
  ASSERT_EQ(0, eimg_ClassNamesWrite(layer, names, 0, kClasses, &err)) << err.Message();
  std::vector<std::vector<double>> colors;
  for (int32_t channel = EIMG_COLOR_RED; channel <= EIMG_COLOR_BLUE; ++channel) {
    // The ramps end at different heights, so that channels stored under each other's names would
    // show: with the first channel number 0, the scales are 1, 1/2 and 1/3. The vector of expected
    // values is later indexed by channel number, which needs that numbering.
    Esta_ColorTable *table = Colors(kClasses, 1.0 / (channel + 1));
    ASSERT_EQ(0, eimg_ColorTableWrite(layer, table, channel, 0, kClasses, &err)) << err.Message();
    colors.push_back(Values(table));
    esta_ColorTableDelete(table, nullptr);
  }
  // Two columns of the caller's own, one named as the layer's bands are named.
  Edsc_Table *table = eimg_TableOpen(layer, EIMG_DESCRIPTOR_TABLE, &err, 0);
  ASSERT_NE(table, nullptr) << err.Message();
  EXPECT_EQ(kClasses, table->numRows);
  // The second name holds a parenthesis and a colon, the characters that mark nodes in a layer's
  // name. It must be accepted as a column name and must not be taken for a path.
  const char *const kColumns[] = {"Area", "Mean(:Layer_1"};
  for (int32_t c = 0; c < 2; ++c) {
    Edsc_Column *column = edsc_ColumnCreate(table, kColumns[c], EDSC_COLUMN_REAL, 0, &err, 0);
    ASSERT_NE(column, nullptr) << err.Message();
    Egda_BaseData *values = egda_BaseDataCreate(kClasses, 1, EGDA_TYPE_F64, EGDA_TABLE, nullptr, nullptr);
    // The two columns share no value: the first holds 0.5 to 4.5 and the second 10.5 to 14.5, so
    // one read in place of the other is noticed.
    for (int32_t i = 0; i < kClasses; ++i) lw::At<double>(*values, i, 0) = 10.0 * c + i + 0.5;
    EXPECT_EQ(0, edsc_ColumnWrite(column, 0, kClasses, values, &err)) << err.Message();
    egda_BaseDataDelete(values, nullptr);
    edsc_ColumnClose(column, &err);
  }
  esta_ClassNamesDelete(names, nullptr);
  // Closing brings the tables to the file before it is opened again. The error slot is checked
  // only after the close, since a failure to commit would be reported there.
  eimg_LayerClose(layer, &err);
  ASSERT_FALSE(err) << err.Message();

  layer = eimg_LayerOpen(Layer("classes.img").c_str(), nullptr, &err, 0);
  ASSERT_NE(layer, nullptr) << err.Message();
  EXPECT_EQ(kClasses, layer->numberOfClasses);
  // Made without the table option, so it starts with 0 classes. The class count of 5 seen after
  // the two copies can only come from the table that the copying made.
  Eimg_Layer *other = eimg_LayerCreate(Layer("copy.img").c_str(), EIMG_THEMATIC, EGDA_TYPE_U8, 8, 8, nullptr, &err, 0);
  ASSERT_NE(other, nullptr) << err.Message();
  EXPECT_EQ(0, other->numberOfClasses);
  EXPECT_EQ(0, eimg_CopyClassNames(layer, other, &err)) << err.Message();
  EXPECT_EQ(0, eimg_CopyColorTable(layer, other, &err)) << err.Message();
  EXPECT_EQ(kClasses, other->numberOfClasses);
  const std::vector<std::string> expectedNames(kNames, kNames + kClasses);
  // The same checks run on the source and on the copy, so a copy that lost or shifted rows fails
  // in the same way as a bad read of the source.
  for (Eimg_Layer *l : {layer, other}) {
    // Given no table, the reader makes one that the caller deletes. A count of -1 means all rows
    // from the first one asked for to the end of the table.
    Esta_ClassNames *read = eimg_ClassNamesRead(l, nullptr, 0, -1, &err);
    EXPECT_EQ(expectedNames, Texts(read)) << err.Message();
    esta_ClassNamesDelete(read, nullptr);
    for (int32_t channel = EIMG_COLOR_RED; channel <= EIMG_COLOR_BLUE; ++channel) {
      Esta_ColorTable *colorRead = eimg_ColorTableRead(l, nullptr, channel, 0, -1, &err);
      EXPECT_EQ(colors[channel], Values(colorRead)) << err.Message();
      esta_ColorTableDelete(colorRead, nullptr);
    }
    // A part of a table, into a table given.
    Esta_ColorTable *part = esta_ColorTableCreate(1, nullptr);
    // The given table starts with one row and must come back with three, those numbered 1 to 3.
    // The reader changes its size and returns the same pointer, so the caller still has one table
    // to delete.
    EXPECT_EQ(part, eimg_ColorTableRead(l, part, EIMG_COLOR_GREEN, 1, 3, &err));
    EXPECT_EQ(std::vector<double>(colors[1].begin() + 1, colors[1].begin() + 4), Values(part));
    esta_ColorTableDelete(part, nullptr);
  }
  // The columns are in the file, below the table.
  Ehfa_File *file = ehfa_FileOpen(Path("classes.img").c_str(), "r", nullptr, &err);
  ASSERT_NE(file, nullptr) << err.Message();
  const Emif_Design *design = esta::StoredDesign(esta::kColumn, "", nullptr);
  for (int32_t c = 0; c < 2; ++c) {
    // In the node's name the colon of the column name is written %3A, because a plain colon would
    // separate two levels of the path. The parenthesis stays as it is.
    const std::string node = std::string(":Layer_1:Descriptor_Table:") + (c ? "Mean(%3ALayer_1" : "Area");
    ASSERT_NE(nullptr, ehfa_EntrySeek(file, EHFA_PATH, node.c_str(), &err)) << node;
    esta::StoredColumn column{};
    // Reads the record at the entry just found by the seek, so the two calls belong together in
    // this order. The column's data is allocated by the read and must be released with
    // FreeContents, as the struct itself is only a local variable.
    ASSERT_NE(nullptr, ehfa_ObjectRead(file, nullptr, nullptr, EHFA_CURRENT, &column, design, &err)) << err.Message();
    EXPECT_EQ(kClasses, column.numRows);
    for (int32_t i = 0; i < kClasses; ++i) EXPECT_EQ(10.0 * c + i + 0.5, lw::At<double>(column.columnData, i, 0));
    record::FreeContents(esta::kColumn, &column);
  }
  ehfa_FileClose(file, &err);
  // One more class makes the table longer; the colours not written there read 0.
  Esta_ClassNames *more = Names({"Conflict"});
  // Writing one name at row 5 of a five-row table makes the table six rows long. The class count
  // of the open handle follows at once, without a close between.
  ASSERT_EQ(0, eimg_ClassNamesWrite(other, more, kClasses, 1, &err)) << err.Message();
  esta_ClassNamesDelete(more, nullptr);
  EXPECT_EQ(kClasses + 1, other->numberOfClasses);
  Esta_ColorTable *red = eimg_ColorTableRead(other, nullptr, EIMG_COLOR_RED, 0, -1, &err);
  ASSERT_NE(red, nullptr) << err.Message();
  ASSERT_EQ(kClasses + 1, red->rows);
  EXPECT_EQ(0.0, lw::At<double>(*red, kClasses, 0));
  esta_ColorTableDelete(red, nullptr);
  // Ranges outside the table and unknown channels are refused.
  for (auto [first, count] : {std::pair{4, 3}, std::pair{INT32_MAX, INT32_MAX}, std::pair{1, INT32_MAX}}) {
    EXPECT_EQ(nullptr, eimg_ColorTableRead(other, nullptr, EIMG_COLOR_RED, first, count, &err));
    EXPECT_TRUE(Reported(err, "eimg_ColorTableRead", 2)) << first << " " << count;
    EXPECT_EQ(nullptr, eimg_ClassNamesRead(other, nullptr, first, count, &err));
    EXPECT_TRUE(Reported(err, "eimg_ClassNamesRead", 2)) << first << " " << count;
  }
  Esta_ColorTable *four = esta_ColorTableCreate(4, nullptr);
  // A write may make the table longer, so being past the end is no reason to refuse it. Here the
  // end row itself, INT32_MAX + 4, is not a possible row number.
  EXPECT_EQ(-1, eimg_ColorTableWrite(other, four, EIMG_COLOR_RED, INT32_MAX, 4, &err));
  EXPECT_TRUE(Reported(err, "eimg_ColorTableWrite", 2));
  esta_ColorTableDelete(four, nullptr);
  // A channel that does not exist is reported with code 1, while a range outside the table has
  // code 2. The range given here is a good one, so only the channel can be the cause.
  EXPECT_EQ(nullptr, eimg_ColorTableRead(other, nullptr, 4, 0, -1, &err));
  EXPECT_TRUE(Reported(err, "eimg_ColorTableRead", 1));
  eimg_LayerClose(other, &err);
  eimg_LayerClose(layer, &err);
}

// Shows which absent things count as failures. A missing histogram or list of excluded values
// gives null with no report, while a missing colour table, descriptor table or statistics record
// gives null with a report. Callers must therefore look at the error slot and not only at the
// pointer.
TEST_F(EimgTableTest, ALayerWithoutTablesOrStatistics) {
  ErrorSlot err;
  Eimg_Layer *layer =
      eimg_LayerCreate(Layer("plain.img").c_str(), EIMG_ATHEMATIC, EGDA_TYPE_U8, 8, 8, nullptr, &err, 0);
  ASSERT_NE(layer, nullptr) << err.Message();
  EXPECT_EQ(nullptr, eimg_HistogramRead(layer, nullptr, 0, -1, &err));
  EXPECT_FALSE(err) << "no histogram is not a failure";
  EXPECT_EQ(nullptr, eimg_ColorTableRead(layer, nullptr, EIMG_COLOR_RED, 0, -1, &err));
  EXPECT_TRUE(Reported(err, "eimg_ColorTableRead", 3));
  EXPECT_EQ(nullptr, eimg_TableOpen(layer, EIMG_DESCRIPTOR_TABLE, &err, 0));
  EXPECT_TRUE(Reported(err, "eimg_TableOpen", 3));
  EXPECT_EQ(nullptr, eimg_StatisticsRead(layer, nullptr, &err));
  EXPECT_TRUE(Reported(err, "eimg_StatisticsRead", 2));
  EXPECT_EQ(nullptr, eimg_StatisticsAreValuesExcluded(layer, &err));
  EXPECT_FALSE(err);
  eimg_LayerClose(layer, &err);
  // A stored statistics record reads back.
  const Esta_Statistics stored{1, 9, 4.5, 4, 3, 2.5};
  // The record is written straight to the node below the layer, with no layer open, and the layer
  // is opened only afterwards. The statistics reader has to find it there by the node's name.
  ASSERT_EQ(0, eimg_FileDataWrite((Path("plain.img") + "(:Layer_1:Statistics)").c_str(),
                                  esta_StatisticsDesignFetch(nullptr), &stored, &err, 0))
      << err.Message();
  layer = eimg_LayerOpen(Layer("plain.img").c_str(), nullptr, &err, 0);
  ASSERT_NE(layer, nullptr);
  Esta_Statistics *read = eimg_StatisticsRead(layer, nullptr, &err);
  ASSERT_NE(read, nullptr) << err.Message();
  // Compares the bytes of the whole record, so the doubles must come back exactly and not just
  // nearly.
  EXPECT_EQ(0, std::memcmp(read, &stored, sizeof stored));
  esta_StatisticsDelete(read, nullptr);
  eimg_LayerClose(layer, &err);
}

// The table a new layer is made with reaches the file with the layer's first commit (here its
// close, whose statistics count over the table's bins), read through the layer before or not;
// until then a layer made over another leaves the old one, with its own table, to other handles.
TEST_F(EimgTableTest, TheTableOfANewLayerComesWithItsFirstCommit) {
  // The four rows pair a new or an existing layer with a table that is read or not read before the
  // close. The text is also used as the name of the file, so it has to be different in each row
  // and fit for a file name.
  const struct {
    const char *what;
    bool over, readFirst;
  } cases[] = {{"new file", false, false},
               {"new file, table read first", false, true},
               {"over another layer", true, false},
               {"over another layer, table read first", true, true}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    ErrorSlot err;
    const std::string name = Layer((std::string(c.what) + ".img").c_str());
    if (c.over) {
      // The old table has three rows against the five of the new one, so the class count alone
      // tells which of the two layers a handle sees.
      Eimg_Layer *old = eimg_LayerCreate(name.c_str(), EIMG_THEMATIC, EGDA_TYPE_U8, 8, 8, nullptr, &err,
                                         EIMG_OPTION_DESCRIPTOR_TABLE, EIMG_DESCRIPTOR_TABLE, 3, nullptr, 0);
      ASSERT_NE(old, nullptr) << err.Message();
      eimg_LayerClose(old, &err);
      ASSERT_FALSE(err) << err.Message();
    }
    // Five linear bins from 0 to 100 are 20 wide. They differ from the direct bins that a thematic
    // layer gets elsewhere in these tests, so the type and the upper limit read back at the end
    // show that this function was stored.
    Edsc_BinFunction *bins = edsc_BinFunctionCreateLinear(0.0, 100.0, kClasses, nullptr);
    Eimg_Layer *layer = eimg_LayerCreate(name.c_str(), EIMG_THEMATIC, EGDA_TYPE_U8, 8, 8, nullptr, &err,
                                         EIMG_OPTION_DESCRIPTOR_TABLE, EIMG_DESCRIPTOR_TABLE, kClasses, bins,
                                         EIMG_OPTION_STATISTICS, 0);
    edsc_BinFunctionDelete(bins, nullptr);
    ASSERT_NE(layer, nullptr) << err.Message();
    EXPECT_EQ(kClasses, layer->numberOfClasses);
    if (c.over) {
      // A second handle on the same name while the new layer is still uncommitted: it must find
      // the old three-row table. It is closed again before the new layer commits.
      Eimg_Layer *other = eimg_LayerOpen(name.c_str(), nullptr, &err, 0);
      ASSERT_NE(other, nullptr) << err.Message();
      EXPECT_EQ(3, other->numberOfClasses) << "the old layer stands until the first commit";
      eimg_LayerClose(other, &err);
    }
    if (c.readFirst) {
      // Through the new layer's own handle the new table is visible before it is in the file.
      // Reading it early must not change what the close then writes.
      Edsc_Table *table = eimg_TableOpen(layer, EIMG_DESCRIPTOR_TABLE, &err, 0);
      ASSERT_NE(table, nullptr) << err.Message();
      EXPECT_EQ(kClasses, table->numRows);
    }
    eimg_LayerClose(layer, &err);
    ASSERT_FALSE(err) << err.Message();
    Eimg_Layer *read = eimg_LayerOpen(name.c_str(), nullptr, &err, 0);
    ASSERT_NE(read, nullptr) << err.Message();
    EXPECT_EQ(kClasses, read->numberOfClasses);
    Esta_Histogram *histogram = eimg_HistogramRead(read, nullptr, 0, -1, &err);
    ASSERT_NE(histogram, nullptr) << err.Message();
    EXPECT_EQ(EDSC_BIN_LINEAR, edsc_BinFunctionType(histogram->binFunction, nullptr));
    EXPECT_EQ(100.0, histogram->binFunction->maxLimit);
    // No pixel was written, and unwritten pixels read as 0. All 8 x 8 = 64 of them fall in the
    // first bin, 0 to 20, and the other four bins stay empty.
    std::vector<double> counts(kClasses, 0.0);
    counts[0] = 64;
    EXPECT_EQ(counts, Values(&histogram->histdata));
    esta_HistogramDelete(histogram, nullptr);
    eimg_LayerClose(read, &err);
  }
}

// Checks that a histogram takes its counts from the column named Histogram and its bins from the
// bin function of the table that holds the column. The contrast table is then written to and read
// from that same table.
TEST_F(EimgTableTest, TheHistogramFollowsTheTablesBinFunction) {
  ErrorSlot err;
  Edsc_BinFunction *bins = edsc_BinFunctionCreateLinear(0.0, 100.0, kClasses, nullptr);
  Eimg_Layer *layer = eimg_LayerCreate(Layer("hist.img").c_str(), EIMG_ATHEMATIC, EGDA_TYPE_F32, 8, 8, nullptr, &err,
                                       EIMG_OPTION_DESCRIPTOR_TABLE, EIMG_DESCRIPTOR_TABLE, kClasses, bins, 0);
  ASSERT_NE(layer, nullptr) << err.Message();
  EXPECT_EQ(0, layer->numberOfClasses) << "only a thematic layer has classes";
  // Writing the column by hand replaces the counting at close, so the counts are known: 0, 10, 20,
  // 30, 40. They are read back through the still open layer.
  Edsc_Column *column = edsc_ColumnCreate(eimg_TableOpen(layer, EIMG_DESCRIPTOR_TABLE, &err, 0), "Histogram",
                                          EDSC_COLUMN_REAL, 0, &err, 0);
  ASSERT_NE(column, nullptr) << err.Message();
  Egda_BaseData *counts = Colors(kClasses, 50.0);
  ASSERT_EQ(0, edsc_ColumnWrite(column, 0, kClasses, counts, &err)) << err.Message();
  edsc_ColumnClose(column, nullptr);
  // The given histogram has one bin and is expected to come back as the same object with five bins
  // and the table's limits. It stays the caller's to delete.
  Esta_Histogram *histogram = esta_HistogramCreate(1, nullptr, nullptr);
  EXPECT_EQ(histogram, eimg_HistogramRead(layer, histogram, 0, -1, &err)) << err.Message();
  EXPECT_EQ(Values(counts), Values(&histogram->histdata));
  EXPECT_EQ(0, edsc_BinFunctionType(histogram->binFunction, nullptr) - EDSC_BIN_LINEAR);
  EXPECT_EQ(100.0, histogram->binFunction->maxLimit);
  esta_HistogramDelete(histogram, nullptr);
  // The contrast table lives in the same table: none until it is written.
  Edsc_Table *descriptor = eimg_TableOpen(layer, EIMG_DESCRIPTOR_TABLE, &err, 0);
  EXPECT_EQ(nullptr, esta_ContrastTableRead(descriptor, nullptr, 0, -1, &err));
  EXPECT_TRUE(Reported(err, "esta_ContrastTableRead", 3));
  Esta_ContrastTable *contrast = Colors(kClasses, 1.0);
  ASSERT_EQ(0, esta_ContrastTableWrite(descriptor, contrast, 0, kClasses, &err)) << err.Message();
  Esta_ContrastTable *read = esta_ContrastTableRead(descriptor, nullptr, 0, -1, &err);
  EXPECT_EQ(Values(contrast), Values(read)) << err.Message();
  EXPECT_EQ(read, esta_ContrastTableRead(descriptor, read, 2, 2, &err));
  // Rows 2 and 3 of the ramp 0, 0.2, 0.4, 0.6, 0.8. Comparing doubles exactly works because 2 / 5
  // and 3 / 5 are rounded once, to the same doubles as the literals 0.4 and 0.6.
  EXPECT_EQ(std::vector<double>({0.4, 0.6}), Values(read));
  esta_ContrastTableDelete(read, nullptr);
  esta_ContrastTableDelete(contrast, nullptr);
  egda_BaseDataDelete(counts, nullptr);
  edsc_BinFunctionDelete(bins, nullptr);
  eimg_LayerClose(layer, &err);
  // A bin function of another bin count than the table's rows is refused at creation.
  bins = edsc_BinFunctionCreateDirect(0, 3, nullptr);
  EXPECT_EQ(nullptr, eimg_LayerCreate(Layer("bad.img").c_str(), EIMG_THEMATIC, EGDA_TYPE_U8, 8, 8, nullptr, &err,
                                      EIMG_OPTION_DESCRIPTOR_TABLE, EIMG_DESCRIPTOR_TABLE, 4, bins, 0));
  EXPECT_TRUE(err);
  edsc_BinFunctionDelete(bins, nullptr);
}

// A bin function that the table's readers refuse is refused when the table is made: stored, it
// left the histogram and the statistics of the layer unreadable, and one that could not be
// written at all took the layer's first commit down with it (its pixels were lost at close).
TEST_F(EimgTableTest, BinFunctionsTheReadersRefuseAreNotStored) {
  // Each row breaks a different rule: explicit bins need their limits array, the lower limit may
  // not lie above the upper, limits must be numbers, five direct bins from 0 must end at 5 and not
  // 9, and the type must be a known one. The bin count always matches the rows, so it cannot be
  // the reason for a refusal.
  const struct {
    const char *what;
    Edsc_BinFunction bins;
  } cases[] = {
      {"explicit bins without limits", {kClasses, EDSC_BIN_EXPLICIT, 0.0, 5.0, nullptr, EDSC_BIN_LIMITS_GIVEN}},
      {"crossed limits", {kClasses, EDSC_BIN_LINEAR, 5.0, 1.0, nullptr, EDSC_BIN_LIMITS_COMPUTE}},
      {"a NaN limit", {kClasses, EDSC_BIN_LINEAR, 0.0, NAN, nullptr, EDSC_BIN_LIMITS_COMPUTE}},
      {"direct bins ending elsewhere", {kClasses, EDSC_BIN_DIRECT, 0.0, 9.0, nullptr, EDSC_BIN_LIMITS_COMPUTE}},
      {"an unknown type", {kClasses, 99, 0.0, 5.0, nullptr, EDSC_BIN_LIMITS_COMPUTE}},
  };
  Egda_BaseData *pixels = eimg_PixelRectCreate(8, 8, EGDA_TYPE_U8, nullptr);
  // The values 0 to 4 repeat over 64 pixels. As 64 = 12 * 5 + 4, the values 0 to 3 occur 13 times
  // and 4 occurs 12 times, which gives the counts 13, 13, 13, 13, 12 expected below.
  for (int32_t i = 0; i < 64; ++i) pixels->data[i] = static_cast<uint8_t>(i % kClasses);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    ErrorSlot err;
    // The difference of the two pointers is the row's index in the array, which gives each case
    // its own file.
    const std::string file = "refused_" + std::to_string(&c - cases) + ".img";
    // Refused at creation, before any close. The next layer is made under the same name, so the
    // refused attempt must leave nothing behind that stands in its way.
    EXPECT_EQ(nullptr, eimg_LayerCreate(Layer(file.c_str()).c_str(), EIMG_THEMATIC, EGDA_TYPE_U8, 8, 8, nullptr,
                                        &err, EIMG_OPTION_DESCRIPTOR_TABLE, EIMG_DESCRIPTOR_TABLE, kClasses, &c.bins,
                                        EIMG_OPTION_STATISTICS, 0));
    EXPECT_TRUE(Reported(err, "eimg_LayerCreate", 6)) << taviron::testing::Chain(err);

    // A layer with its own table keeps it, and its pixels and statistics reach the file.
    Eimg_Layer *layer = Thematic(file.c_str(), &err);
    ASSERT_NE(layer, nullptr) << err.Message();
    ASSERT_EQ(0, eimg_LayerWrite(layer, 0, 0, 8, 8, pixels, &err)) << err.Message();
    // The open layer already has direct bins and pixels written but not committed. The refused
    // change must leave both as they were, so that the close below still succeeds and stores them.
    EXPECT_EQ(-1, eimg_LayerChangeOptions(layer, &err, EIMG_OPTION_DESCRIPTOR_TABLE, EIMG_DESCRIPTOR_TABLE, kClasses,
                                          &c.bins, 0));
    EXPECT_TRUE(Reported(err, "eimg_LayerChangeOptions", 3)) << taviron::testing::Chain(err);
    // Asks for statistics only after the refused change. The histogram they store at close is
    // counted over whatever bin function the layer holds then, which makes it a test of the kept
    // one.
    ASSERT_EQ(0, eimg_LayerChangeOptions(layer, &err, EIMG_OPTION_STATISTICS, 0));
    eimg_LayerClose(layer, &err);
    EXPECT_FALSE(err) << taviron::testing::Chain(err);

    layer = eimg_LayerOpen(Layer(file.c_str()).c_str(), nullptr, &err, 0);
    ASSERT_NE(layer, nullptr) << err.Message();
    // The same change tried on a table that is already in the file, while the first try met one
    // that was still to be committed. The histogram is read from this same handle directly
    // afterwards.
    EXPECT_EQ(-1, eimg_LayerChangeOptions(layer, &err, EIMG_OPTION_DESCRIPTOR_TABLE, EIMG_DESCRIPTOR_TABLE, kClasses,
                                          &c.bins, 0));
    Esta_Histogram *histogram = eimg_HistogramRead(layer, nullptr, 0, -1, &err);
    ASSERT_NE(histogram, nullptr) << taviron::testing::Chain(err);
    EXPECT_EQ(EDSC_BIN_DIRECT, histogram->binFunction->type);
    EXPECT_EQ(std::vector<double>({13, 13, 13, 13, 12}), Values(&histogram->histdata));
    esta_HistogramDelete(histogram, nullptr);
    Egda_BaseData *read = eimg_PixelRectCreate(8, 8, EGDA_TYPE_U8, nullptr);
    ASSERT_EQ(0, eimg_LayerRead(layer, 0, 0, 8, 8, read, &err)) << err.Message();
    EXPECT_EQ(0, std::memcmp(pixels->data, read->data, 64));
    eimg_PixelRectDelete(read, nullptr);
    eimg_LayerClose(layer, &err);
  }
  eimg_PixelRectDelete(pixels, nullptr);
}

// An open refused for another option, or a stack refused for another name or another layer's
// table, wrote the descriptor table of its option 9 first: the caller got a failure while the
// table had taken other rows and another bin function, and the histogram stored with the old one
// no longer read.
TEST_F(EimgTableTest, RefusedOpensLeaveTheDescriptorTableAsItWas) {
  // A table of strings can be built and passed like any other, but excluded values must be
  // numbers, so an open given this one has to fail.
  Egda_BaseData *strings = egda_BaseDataCreate(1, 1, EGDA_TYPE_STRING, EGDA_TABLE, nullptr, nullptr);
  // Nine linear bins stand against the five direct bins stored in the layer. If a refused open had
  // written its table, the row count and the bin type would both have changed.
  Edsc_BinFunction *bins = edsc_BinFunctionCreateLinear(0.0, 100.0, kClasses + 4, nullptr);
  // Each row holds the open to try and the report it must end in. In all of them the table request
  // is a good one and comes first, with the reason for the refusal after it, so that work done too
  // early would leave a trace in the file.
  const struct {
    const char *what;
    std::function<void *(const std::string &, Eerr_ErrorReport **)> open;
    const char *reporter;
    int32_t code;
  } cases[] = {
      {"excluded values of strings after the table",
       [&](const std::string &name, Eerr_ErrorReport **err) -> void * {
         return eimg_LayerOpen(name.c_str(), nullptr, err, EIMG_OPTION_DESCRIPTOR_TABLE, EIMG_DESCRIPTOR_TABLE,
                               kClasses + 4, bins, EIMG_OPTION_EXCLUDED_VALUES, strings, 0);
       },
       "eimg_LayerOpen", 6},
      {"an unknown resampling method after the table",
       [&](const std::string &name, Eerr_ErrorReport **err) -> void * {
         // The transform is made for this one call and freed whatever the open returned, so the
         // result is kept in a variable first. The method's name is the part that must be refused.
         _exfr_XForm *xform = exfr_XFormCreateUnity();
         void *layer = eimg_LayerOpen(name.c_str(), nullptr, err, EIMG_OPTION_DESCRIPTOR_TABLE, EIMG_DESCRIPTOR_TABLE,
                                      kClasses + 4, bins, EIMG_OPTION_READ_TRANSFORM, xform, "Sideways", 0);
         exfr_XFormFree(&xform, nullptr);
         return layer;
       },
       "eimg_LayerOpen", 6},
      {"a stack with a missing layer after the table's",
       [&](const std::string &name, Eerr_ErrorReport **err) -> void * {
         // Cutting the name at its first parenthesis leaves the file's path, to which another node
         // is added. This needs a folder path without a parenthesis in it.
         const std::string missing = name.substr(0, name.find('(')) + "(:Layer_9)";
         // The string list wants pointers to char that are not const, so the casts only fit the
         // types. The list points into the two strings, which must live until the open returns.
         char *made[] = {const_cast<char *>(name.c_str()), const_cast<char *>(missing.c_str())};
         const Estr_StringList names{2, made};
         return eimg_LayerStackOpen(&names, nullptr, err, EIMG_OPTION_DESCRIPTOR_TABLE, EIMG_DESCRIPTOR_TABLE,
                                    kClasses + 4, bins, 0);
       },
       "eimg_LayerStackOpen", 3},
      {"a stack with a layer after it whose table holds more rows",
       [&](const std::string &name, Eerr_ErrorReport **err) -> void * {
         const std::string longer = name.substr(0, name.find('(')) + "(:Layer_2)";
         // The second layer's table has 5 + 6 = 11 rows, more than the 9 the option asks for, so
         // the stack cannot take the option for all its layers. The first layer, with 5 rows,
         // would have accepted it. The new layer is closed before the stack is opened.
         Eimg_Layer *layer = eimg_LayerCreate(longer.c_str(), EIMG_THEMATIC, EGDA_TYPE_U8, 8, 8, nullptr, err,
                                              EIMG_OPTION_DESCRIPTOR_TABLE, EIMG_DESCRIPTOR_TABLE, kClasses + 6,
                                              nullptr, 0);
         eimg_LayerClose(layer, err);
         char *made[] = {const_cast<char *>(name.c_str()), const_cast<char *>(longer.c_str())};
         const Estr_StringList names{2, made};
         return eimg_LayerStackOpen(&names, nullptr, err, EIMG_OPTION_DESCRIPTOR_TABLE, EIMG_DESCRIPTOR_TABLE,
                                    kClasses + 4, bins, 0);
       },
       "eimg_LayerStackOpen", 3},
  };
  Egda_BaseData *pixels = eimg_PixelRectCreate(8, 8, EGDA_TYPE_U8, nullptr);
  // The same pattern as in the test above, so the stored histogram is again 13, 13, 13, 13, 12.
  for (int32_t i = 0; i < 64; ++i) pixels->data[i] = static_cast<uint8_t>(i % kClasses);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    ErrorSlot err;
    const std::string file = "refused_open_" + std::to_string(&c - cases) + ".img";
    Eimg_Layer *layer = Thematic(file.c_str(), &err);
    ASSERT_NE(layer, nullptr) << err.Message();
    ASSERT_EQ(0, eimg_LayerWrite(layer, 0, 0, 8, 8, pixels, &err)) << err.Message();
    // The statistics stored at this close put a histogram of five counts beside the five direct
    // bins. It can be read later only while the rows and the bin function still agree with it.
    ASSERT_EQ(0, eimg_LayerChangeOptions(layer, &err, EIMG_OPTION_STATISTICS, 0));
    eimg_LayerClose(layer, &err);
    ASSERT_FALSE(err) << taviron::testing::Chain(err);

    EXPECT_EQ(nullptr, c.open(Layer(file.c_str()), &err));
    EXPECT_TRUE(Reported(err, c.reporter, c.code)) << taviron::testing::Chain(err);

    // A new handle sees just what is in the file. Five classes, direct bins and the old counts
    // together show that neither the table nor its histogram was touched.
    layer = eimg_LayerOpen(Layer(file.c_str()).c_str(), nullptr, &err, 0);
    ASSERT_NE(layer, nullptr) << err.Message();
    EXPECT_EQ(kClasses, layer->numberOfClasses);
    Esta_Histogram *histogram = eimg_HistogramRead(layer, nullptr, 0, -1, &err);
    ASSERT_NE(histogram, nullptr) << taviron::testing::Chain(err);
    EXPECT_EQ(EDSC_BIN_DIRECT, histogram->binFunction->type);
    EXPECT_EQ(std::vector<double>({13, 13, 13, 13, 12}), Values(&histogram->histdata));
    esta_HistogramDelete(histogram, nullptr);
    eimg_LayerClose(layer, &err);
  }
  eimg_PixelRectDelete(pixels, nullptr);
  edsc_BinFunctionDelete(bins, nullptr);
  egda_BaseDataDelete(strings, nullptr);
}

// A run of bins of a stored histogram reads with the bin function of those bins.
TEST_F(EimgTableTest, PartsOfAHistogramReadWithTheirOwnBins) {
  constexpr int32_t kBins = 8;
  constexpr double kMax = std::numeric_limits<double>::max();
  // The bin function is given as a maker and not as an object, since the loop needs it twice: once
  // for the layer and once more to compare with after the first has been deleted.
  const struct {
    const char *what;
    std::function<Edsc_BinFunction *()> make;
    int32_t first, count;
    int32_t type;
    double minimum, maximum; // of the part read
  } cases[] = {
      {"direct", [] { return edsc_BinFunctionCreateDirect(3.0, kBins, nullptr); }, 2, 3, EDSC_BIN_DIRECT, 5.0, 8.0},
      {"linear", [] { return edsc_BinFunctionCreateLinear(0.0, 80.0, kBins, nullptr); }, 2, 3, EDSC_BIN_LINEAR, 20.0,
       50.0},
      {"linear to the end", [] { return edsc_BinFunctionCreateLinear(0.0, 80.0, kBins, nullptr); }, 5, -1,
       EDSC_BIN_LINEAR, 50.0, 80.0},
      {"logarithmic", [] { return edsc_BinFunctionCreateLogarithm(1.0, 256.0, kBins, nullptr); }, 2, 3,
       EDSC_BIN_LOGARITHMIC, 4.0, 32.0},
      {"whole", [] { return edsc_BinFunctionCreateLinear(0.0, 80.0, kBins, nullptr); }, 0, -1, EDSC_BIN_LINEAR, 0.0,
       80.0},
      {"last bin", [] { return edsc_BinFunctionCreateDirect(3.0, kBins, nullptr); }, 7, 1, EDSC_BIN_DIRECT, 10.0,
       11.0},
      // Limits whose span, or its product with a bin's number, passes the largest double.
      {"linear over every double", [] { return edsc_BinFunctionCreateLinear(-kMax, kMax, kBins, nullptr); }, 2, 2,
       EDSC_BIN_LINEAR, -kMax / 2, 0.0},
      {"linear of a span times four past the largest double",
       [] { return edsc_BinFunctionCreateLinear(0.0, 1e308, kBins, nullptr); }, 4, -1, EDSC_BIN_LINEAR, 5e307, 1e308},
  };
  Egda_BaseData *counts = Colors(kBins, 10.0 * kBins); // 0, 10, ..., 70
  int32_t n = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    ErrorSlot err;
    Edsc_BinFunction *bins = c.make();
    const std::string name = Layer(("part" + std::to_string(n++) + ".img").c_str());
    Eimg_Layer *layer = eimg_LayerCreate(name.c_str(), EIMG_ATHEMATIC, EGDA_TYPE_F32, 8, 8, nullptr, &err,
                                         EIMG_OPTION_DESCRIPTOR_TABLE, EIMG_DESCRIPTOR_TABLE, kBins, bins, 0);
    edsc_BinFunctionDelete(bins, nullptr);
    ASSERT_NE(layer, nullptr) << err.Message();
    // The counts are written straight to the column, so no pixel is needed and the layer's float
    // values play no part in the result.
    Edsc_Column *column = edsc_ColumnCreate(eimg_TableOpen(layer, EIMG_DESCRIPTOR_TABLE, &err, 0), "Histogram",
                                            EDSC_COLUMN_REAL, 0, &err, 0);
    ASSERT_EQ(0, edsc_ColumnWrite(column, 0, kBins, counts, &err)) << err.Message();
    edsc_ColumnClose(column, nullptr);

    Esta_Histogram *given = esta_HistogramCreate(1, nullptr, nullptr);
    EXPECT_EQ(given, eimg_HistogramRead(layer, given, c.first, c.count, &err)) << err.Message();
    // A count of -1 stands for the bins from the first to the last: with first = 5 of 8 bins it is
    // 3.
    const int32_t count = c.count == -1 ? kBins - c.first : c.count;
    const std::vector<double> all = Values(counts);
    EXPECT_EQ(std::vector<double>(all.begin() + c.first, all.begin() + c.first + count), Values(&given->histdata));
    const Edsc_BinFunction &f = *given->binFunction;
    EXPECT_EQ(c.type, f.type);
    EXPECT_EQ(count, f.numBins);
    // The tolerance is absolute. For the limits near 1e308 neighbouring doubles lie much further
    // apart than 1e-12, so there the limits must be exactly equal.
    EXPECT_NEAR(c.minimum, f.minLimit, 1e-12);
    EXPECT_NEAR(c.maximum, f.maxLimit, 1e-12);
    // Each bin of the part holds the values of the stored bin it came from.
    Edsc_BinFunction *stored = c.make();
    // Takes a value that belongs to bin b of the part and asks the whole function for its bin,
    // which must be first + b. Limits that were right at both ends but spaced otherwise in between
    // would fail here.
    for (int32_t b = 0; b < count; ++b)
      EXPECT_EQ(c.first + b, edsc_BinFunctionApply(stored, edsc_BinFunctionApplyInverse(&f, b, nullptr), nullptr));
    edsc_BinFunctionDelete(stored, nullptr);
    esta_HistogramDelete(given, nullptr);

    // Bins outside the histogram are refused.
    for (auto [first, count] : {std::pair{-1, 2}, std::pair{7, 2}, std::pair{8, -1}, std::pair{0, 0},
                                std::pair{INT32_MAX, INT32_MAX}, std::pair{2, INT32_MAX}}) {
      EXPECT_EQ(nullptr, eimg_HistogramRead(layer, nullptr, first, count, &err));
      EXPECT_TRUE(Reported(err, "eimg_HistogramRead", 5)) << first << " " << count;
    }
    eimg_LayerClose(layer, &err);
  }
  egda_BaseDataDelete(counts, nullptr);
}

// A column of each kind holds the values written, of its pixel type; a column keeps its kind.
TEST_F(EimgTableTest, ColumnsOfEveryKindAreStored) {
  ErrorSlot err;
  Eimg_Layer *layer = Thematic("kinds.img", &err);
  ASSERT_NE(layer, nullptr) << err.Message();
  Edsc_Table *table = eimg_TableOpen(layer, EIMG_DESCRIPTOR_TABLE, &err, 0);
  ASSERT_NE(table, nullptr) << err.Message();
  const struct {
    const char *name;
    int32_t kind, pixelType;
  } kinds[] = {{"Count", EDSC_COLUMN_INTEGER, EGDA_TYPE_S32},
               {"Area", EDSC_COLUMN_REAL, EGDA_TYPE_F64},
               {"Response", EDSC_COLUMN_COMPLEX, EGDA_TYPE_C128},
               {"Label", EDSC_COLUMN_STRING, EGDA_TYPE_STRING}};
  // Row i of each kind's values, as text, for comparing.
  const auto text = [](const Egda_BaseData &values, int32_t i) -> std::string {
    switch (values.pixelType) {
    case EGDA_TYPE_S32: return std::to_string(lw::At<int32_t>(values, i, 0));
    case EGDA_TYPE_F64: return std::to_string(lw::At<double>(values, i, 0));
    case EGDA_TYPE_C128: {
      const auto v = lw::At<std::complex<double>>(values, i, 0);
      return std::to_string(v.real()) + "+" + std::to_string(v.imag()) + "i";
    }
    default: {
      const char *t = lw::At<char *>(values, i, 0);
      return t ? t : "(null)";
    }
    }
  };
  std::vector<std::vector<std::string>> written;
  for (const auto &k : kinds) {
    SCOPED_TRACE(k.name);
    Egda_BaseData *values = egda_BaseDataCreate(kClasses, 1, k.pixelType, EGDA_TABLE, nullptr, nullptr);
    ASSERT_NE(values, nullptr);
    for (int32_t i = 0; i < kClasses; ++i) {
      // Row 0 is -3 and the later rows, such as 69997, need more than 16 bits, so a column stored
      // as unsigned or as a shorter integer would not read back the same.
      if (k.pixelType == EGDA_TYPE_S32) lw::At<int32_t>(*values, i, 0) = 70000 * i - 3;
      else if (k.pixelType == EGDA_TYPE_F64) lw::At<double>(*values, i, 0) = i + 0.25;
      else if (k.pixelType == EGDA_TYPE_C128) lw::At<std::complex<double>>(*values, i, 0) = {i + 0.5, -1.0 * i};
      else if (i != 2) lw::At<char *>(*values, i, 0) = estr_Duplicate(kNames[i]);
    }
    written.emplace_back();
    for (int32_t i = 0; i < kClasses; ++i) written.back().push_back(text(*values, i));
    Edsc_Column *column = edsc_ColumnCreate(table, k.name, k.kind, 0, &err, 0);
    ASSERT_NE(column, nullptr) << err.Message();
    EXPECT_EQ(0, edsc_ColumnWrite(column, 0, kClasses, values, &err)) << err.Message();
    edsc_ColumnClose(column, nullptr);
    egda_BaseDataDelete(values, nullptr);
    // Values of another kind are refused, for a new column or one already stored.
    Egda_BaseData *other = egda_BaseDataCreate(kClasses, 1, k.pixelType == EGDA_TYPE_S32 ? EGDA_TYPE_F64 : EGDA_TYPE_S32,
                                               EGDA_TABLE, nullptr, nullptr);
    // The name Fresh returns in each turn with another kind. As a stored column keeps its kind,
    // this counts on the refused write leaving no column of that name behind.
    column = edsc_ColumnCreate(table, "Fresh", k.kind, 0, &err, 0);
    EXPECT_EQ(-1, edsc_ColumnWrite(column, 0, kClasses, other, &err));
    EXPECT_TRUE(Reported(err, "edsc_ColumnWrite", 2));
    edsc_ColumnClose(column, nullptr);
    egda_BaseDataDelete(other, nullptr);
    // For the column just stored, another kind than its own must be refused when it is opened by
    // name. The report has the same code as for a kind that does not exist, as tried after the
    // loop.
    const int32_t otherKind = k.kind == EDSC_COLUMN_INTEGER ? EDSC_COLUMN_REAL : EDSC_COLUMN_INTEGER;
    EXPECT_EQ(nullptr, edsc_ColumnCreate(table, k.name, otherKind, 0, &err, 0));
    EXPECT_TRUE(Reported(err, "edsc_ColumnCreate", 2));
  }
  for (int32_t kind : {-1, 4}) {
    EXPECT_EQ(nullptr, edsc_ColumnCreate(table, "Odd", kind, 0, &err, 0));
    EXPECT_TRUE(Reported(err, "edsc_ColumnCreate", 2));
  }
  eimg_LayerClose(layer, &err);
  ASSERT_FALSE(err) << err.Message();

  // The columns are in the file, below the table, of their kinds' pixel types.
  Ehfa_File *file = ehfa_FileOpen(Path("kinds.img").c_str(), "r", nullptr, &err);
  ASSERT_NE(file, nullptr) << err.Message();
  const Emif_Design *design = esta::StoredDesign(esta::kColumn, "", nullptr);
  for (std::size_t k = 0; k < std::size(kinds); ++k) {
    const std::string node = std::string(":Layer_1:Descriptor_Table:") + kinds[k].name;
    ASSERT_NE(nullptr, ehfa_EntrySeek(file, EHFA_PATH, node.c_str(), &err)) << node;
    esta::StoredColumn column{};
    ASSERT_NE(nullptr, ehfa_ObjectRead(file, nullptr, nullptr, EHFA_CURRENT, &column, design, &err)) << err.Message();
    EXPECT_EQ(kClasses, column.numRows);
    // The pixel type is checked beside the values, since the text function chooses how to read a
    // row by the type it finds in the record.
    EXPECT_EQ(kinds[k].pixelType, column.columnData.pixelType);
    std::vector<std::string> read;
    // Stops at the rows the record really holds, so a column that came back too short gives a
    // shorter list and a failed comparison, and not a read past its end.
    for (int32_t i = 0; i < kClasses && i < column.columnData.rows; ++i) read.push_back(text(column.columnData, i));
    EXPECT_EQ(written[k], read) << kinds[k].name;
    record::FreeContents(esta::kColumn, &column);
  }
  ehfa_FileClose(file, &err);
}

// The error slot is emptied on entry: a keyword refused by the table calls is reported alone, not
// above a report the caller's slot still held from an earlier call (which the caller frees).
TEST_F(EimgTableTest, RefusedKeywordsAreReportedAloneWhateverTheSlotHeld) {
  ErrorSlot err;
  Eimg_Layer *layer = Thematic("slot.img", &err);
  ASSERT_NE(layer, nullptr) << err.Message();
  Edsc_Table *table = eimg_TableOpen(layer, EIMG_DESCRIPTOR_TABLE, &err, 0);
  ASSERT_NE(table, nullptr) << err.Message();
  // Each call is given 77, which neither function knows as an option, and is otherwise complete,
  // so the unknown option is the sole reason to refuse it.
  const struct {
    const char *reporter;
    std::function<void *(Eerr_ErrorReport **)> call;
  } cases[] = {
      {"eimg_TableOpen", [&](Eerr_ErrorReport **e) -> void * { return eimg_TableOpen(layer, EIMG_DESCRIPTOR_TABLE, e, 77, 0); }},
      {"edsc_ColumnCreate",
       [&](Eerr_ErrorReport **e) -> void * { return edsc_ColumnCreate(table, "Own", EDSC_COLUMN_REAL, 0, e, 77, 0); }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.reporter);
    Eerr_ErrorReport *earlier = nullptr;
    // A null layer is an easy way to get a real report. The test keeps it in its own variable, so
    // it still has it after the second call has filled the slot.
    EXPECT_EQ(nullptr, eimg_TableOpen(nullptr, EIMG_DESCRIPTOR_TABLE, &earlier, 0));
    ASSERT_NE(earlier, nullptr);
    // Both variables point to the same report. The call must put a new report into the slot
    // without freeing the old one or linking it, as the old one is checked against below and freed
    // through the other variable.
    Eerr_ErrorReport *slot = earlier; // the caller's slot, not emptied since
    EXPECT_EQ(nullptr, c.call(&slot));
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(c.reporter, std::string(slot->reporter));
    // Code 1 with nothing linked after it: the report speaks of the refused option alone.
    EXPECT_EQ(1, slot->code);
    EXPECT_EQ(nullptr, slot->next);
    if (slot->next == earlier) slot->next = nullptr; // keeps the test's own frees apart
    eerr_DeleteErrorReportEx(&slot);
    eerr_DeleteErrorReportEx(&earlier);
  }
  eimg_LayerClose(layer, &err);
}

// Damaged stored tables: each case writes one record over what a good layer stored.
struct DamageCase {
  const char *what;
  const char *node; // below the layer's table ("": the table itself)
  // Fills the record (of the node's design); returns the table it points to, or null.
  std::function<Egda_BaseData *(std::vector<uint8_t> &)> make;
  // Besides being the name expected in the report, this chooses the reader that is called. A name
  // other than those of the class names and colour table readers leads to the histogram reader.
  const char *reporter;
  int32_t code;
};

// Views the start of the byte buffer as a record, so the buffer must hold at least that record's
// size. The test makes it as long as the design says, and filled with zeros.
template <class Record> Record &As(std::vector<uint8_t> &bytes) { return *reinterpret_cast<Record *>(bytes.data()); }

// Fills a column record whose stated row count need not agree with its data. The record takes a
// copy of the table's header and so shares its rows, which is why the table is returned: it must
// live until the record is written, and the caller deletes it then.
Egda_BaseData *Column(std::vector<uint8_t> &r, int32_t numRows, Egda_BaseData *data) {
  As<esta::StoredColumn>(r) = {numRows, *data};
  return data;
}

TEST_F(EimgTableTest, DamagedStoredCountsAreRefusedByTheReaders) {
  // The rows break an agreement between records, or a record in itself. Seven names stand in a
  // table of five rows, a column claims five rows and holds two, four counts stand against five
  // bins, and so on. The reader has to notice it and return null with the report given.
  const DamageCase cases[] = {
      {"class names longer than the table", "Class_Names",
       [](std::vector<uint8_t> &r) { return Column(r, kClasses + 2, Names({"a", "b", "c", "d", "e", "f", "g"})); },
       "eimg_ClassNamesRead", 3},
      {"a column that holds fewer rows than it says", "Red",
       [](std::vector<uint8_t> &r) { return Column(r, kClasses, Colors(2, 1.0)); }, "eimg_ColorTableRead", 3},
      {"a column of another kind", "Red",
       [](std::vector<uint8_t> &r) { return Column(r, kClasses, Names({"a", "b", "c", "d", "e"})); },
       "eimg_ColorTableRead", 3},
      {"a histogram of another bin count", "Histogram",
       [](std::vector<uint8_t> &r) { return Column(r, kClasses - 1, Colors(kClasses - 1, 1.0)); },
       "eimg_HistogramRead", 4},
      {"a bin function with a NaN limit", "#Bin_Function#",
       [](std::vector<uint8_t> &r) -> Egda_BaseData * {
         As<Edsc_BinFunction>(r) = {kClasses, EDSC_BIN_LINEAR, 0.0, NAN, nullptr, EDSC_BIN_LIMITS_COMPUTE};
         return nullptr;
       },
       "eimg_HistogramRead", 3},
      {"crossed limits", "#Bin_Function#",
       [](std::vector<uint8_t> &r) -> Egda_BaseData * {
         As<Edsc_BinFunction>(r) = {kClasses, EDSC_BIN_LINEAR, 5.0, 1.0, nullptr, EDSC_BIN_LIMITS_COMPUTE};
         return nullptr;
       },
       "eimg_HistogramRead", 3},
      {"a table of negative rows", "",
       [](std::vector<uint8_t> &r) -> Egda_BaseData * {
         As<esta::StoredTable>(r).numRows = -3;
         return nullptr;
       },
       "eimg_ClassNamesRead", 3},
  };
  for (const DamageCase &c : cases) {
    SCOPED_TRACE(c.what);
    ErrorSlot err;
    const std::string file = "damaged_" + std::to_string(&c - cases) + ".img";
    Eimg_Layer *layer = Thematic(file.c_str(), &err);
    ASSERT_NE(layer, nullptr) << err.Message();
    Esta_ClassNames *names = Names({kNames[0], kNames[1], kNames[2], kNames[3], kNames[4]});
    ASSERT_EQ(0, eimg_ClassNamesWrite(layer, names, 0, kClasses, &err)) << err.Message();
    esta_ClassNamesDelete(names, nullptr);
    // One ramp serves both as the histogram and as the red channel, so all the columns the cases
    // write over exist beforehand and are good ones.
    Esta_ColorTable *counts = Colors(kClasses, 9.0);
    Edsc_Column *column = edsc_ColumnCreate(eimg_TableOpen(layer, EIMG_DESCRIPTOR_TABLE, nullptr, 0), "Histogram",
                                            EDSC_COLUMN_REAL, 0, nullptr, 0);
    ASSERT_EQ(0, edsc_ColumnWrite(column, 0, kClasses, counts, &err)) << err.Message();
    ASSERT_EQ(0, eimg_ColorTableWrite(layer, counts, EIMG_COLOR_RED, 0, kClasses, &err)) << err.Message();
    edsc_ColumnClose(column, nullptr);
    esta_ColorTableDelete(counts, nullptr);
    eimg_LayerClose(layer, &err);

    // An empty node means the table itself, so the colon is added only when something follows it,
    // as in (:Layer_1:Descriptor_Table:Red).
    const std::string node = Path(file.c_str()) + "(:Layer_1:Descriptor_Table" + (*c.node ? ":" : "") + c.node + ")";
    // The design must be that of the record at the node: the table's own for an empty name, the
    // bin function's for a name that starts with #, and the column's otherwise. It also decides
    // how many bytes the buffer gets.
    const record::Design &kind = !*c.node ? esta::kTable : c.node[0] == '#' ? esta::kBinFunction : esta::kColumn;
    const Emif_Design *design = esta::StoredDesign(kind, "", nullptr);
    std::vector<uint8_t> stored(kind.size);
    Egda_BaseData *data = c.make(stored);
    // Written while no layer is open, so the next open meets the damaged record in the file. The
    // data the record points to can be deleted only after this; the cases that damage no column
    // return null for it.
    ASSERT_EQ(0, eimg_FileDataWrite(node.c_str(), design, stored.data(), &err, 0)) << err.Message();
    egda_BaseDataDelete(data, nullptr);

    layer = eimg_LayerOpen(Layer(file.c_str()).c_str(), nullptr, &err, 0);
    // Opening the damaged layer must still work, even when its table claims -3 rows. The refusal
    // belongs to the reader that needs the damaged record.
    ASSERT_NE(layer, nullptr) << err.Message();
    void *read = nullptr;
    if (!std::strcmp(c.reporter, "eimg_ClassNamesRead")) read = eimg_ClassNamesRead(layer, nullptr, 0, -1, &err);
    else if (!std::strcmp(c.reporter, "eimg_ColorTableRead"))
      read = eimg_ColorTableRead(layer, nullptr, EIMG_COLOR_RED, 0, -1, &err);
    else read = eimg_HistogramRead(layer, nullptr, 0, -1, &err);
    EXPECT_EQ(nullptr, read);
    EXPECT_TRUE(Reported(err, c.reporter, c.code)) << taviron::testing::Chain(err);
    eimg_LayerClose(layer, nullptr);
  }
}

// Repeats a colour write while allocations are made to fail. The write may fail with a report, and
// once it succeeds the rows must hold what was written.
TEST_F(EimgTableTest, WritingAColourTableSurvivesAllocationFailures) {
  ErrorSlot err;
  Eimg_Layer *layer = Thematic("oom.img", &err);
  ASSERT_NE(layer, nullptr) << err.Message();
  Esta_ColorTable *table = Colors(kClasses, 1.0);
  // The channel is there before: a failed write of a new entry leaves the file's entry cache a
  // block until the file closes.
  ASSERT_EQ(0, eimg_ColorTableWrite(layer, table, EIMG_COLOR_GREEN, 0, kClasses, &err)) << err.Message();
  taviron::testing::SweepAllocationFailures(
      [&](Eerr_ErrorReport **e) { return eimg_ColorTableWrite(layer, table, EIMG_COLOR_GREEN, 1, 3, e) == 0; });
  Esta_ColorTable *read = eimg_ColorTableRead(layer, nullptr, EIMG_COLOR_GREEN, 1, 3, &err);
  const std::vector<double> written = Values(table);
  // Rows 0 to 2 of the source went to rows 1 to 3 of the stored table. They should now read 0,
  // 0.2, 0.4, where the write before the sweep had left 0.2, 0.4, 0.6, so the comparison shows
  // that the last write took effect.
  EXPECT_EQ(std::vector<double>(written.begin(), written.begin() + 3), Values(read));
  esta_ColorTableDelete(read, nullptr);
  esta_ColorTableDelete(table, nullptr);
  eimg_LayerClose(layer, &err);
}

// A u8 layer of 20 x 10 pixels holding 0 to 9, each 20 times.
struct CloseCase {
  const char *what;
  std::vector<double> excluded; // option 22 when not empty
};

// Statistics are asked for at creation and counted at close, with and without excluded values. The
// expected numbers are worked out here from the values kept, apart from the library.
TEST_F(EimgTableTest, StatisticsAndHistogramAreComputedAtClose) {
  const CloseCase cases[] = {{"every value", {}}, {"zeros excluded", {0.0}}, {"two values excluded", {0.0, 9.0}}};
  // Static because the print function is a plain function pointer, so its lambda can capture
  // nothing and can reach only variables that are not on the stack. It is emptied for each case.
  static std::vector<double> shown;
  Emet_MeterFuncs funcs{};
  funcs.print = [](Emet_MeterInfo *, void *, double percent, Eerr_ErrorReport **) { shown.push_back(percent); };
  emet_SetAltMeterFuncs(&funcs, nullptr, nullptr);
  for (const CloseCase &c : cases) {
    SCOPED_TRACE(c.what);
    ErrorSlot err;
    shown.clear();
    Emet_MeterInfo meter{};
    emet_MeterInfoSet(&meter, 0, 100, nullptr);
    Egda_BaseData *excluded = nullptr;
    // A case without excluded values passes a null table to the option, which then stands for no
    // exclusion.
    if (!c.excluded.empty()) {
      excluded = egda_BaseDataCreate(int32_t(c.excluded.size()), 1, EGDA_TYPE_F64, EGDA_TABLE, nullptr, nullptr);
      for (std::size_t i = 0; i < c.excluded.size(); ++i) lw::At<double>(*excluded, int32_t(i), 0) = c.excluded[i];
    }
    const std::string name = Layer(("close_" + std::to_string(&c - cases) + ".img").c_str());
    Eimg_Layer *layer = eimg_LayerCreate(name.c_str(), EIMG_ATHEMATIC, EGDA_TYPE_U8, 20, 10, nullptr, &err,
                                         EIMG_OPTION_BLOCK_SIZE, 8, 8, EIMG_OPTION_STATISTICS, EIMG_OPTION_METER,
                                         &meter, EIMG_OPTION_EXCLUDED_VALUES, excluded, 0);
    ASSERT_NE(layer, nullptr) << err.Message();
    // Deleted long before the close that needs the values, so the layer must have taken over what
    // it needs from the table when it was made.
    egda_BaseDataDelete(excluded, nullptr);
    Egda_BaseData *pixels = eimg_PixelRectCreate(20, 10, EGDA_TYPE_U8, nullptr);
    for (int32_t y = 0; y < 10; ++y)
      for (int32_t x = 0; x < 20; ++x) lw::At<uint8_t>(*pixels, y, x) = uint8_t((x + y) % 10);
    ASSERT_EQ(0, eimg_LayerWrite(layer, 0, 0, 20, 10, pixels, &err)) << err.Message();
    eimg_PixelRectDelete(pixels, nullptr);
    eimg_LayerClose(layer, &err);
    ASSERT_FALSE(err) << err.Message();
    ASSERT_GE(shown.size(), 2u);
    // The meter has to begin at 0 and end at 100. How many steps lie between is left open.
    EXPECT_EQ(0, shown.front());
    EXPECT_EQ(100, shown.back());

    // What the test expects: the values kept, 20 of each.
    std::vector<double> kept;
    for (int v = 0; v < 10; ++v)
      if (std::find(c.excluded.begin(), c.excluded.end(), v) == c.excluded.end()) kept.push_back(v);
    double mean = 0, squares = 0;
    for (double v : kept) mean += v / double(kept.size());
    // Sums the squares over all the pixels, 20 for each value. For every value kept the mean is
    // 4.5 and the sum 20 * 82.5 = 1650; dividing by 200 - 1 and taking the root gives about 2.88,
    // the deviation of a sample.
    for (double v : kept) squares += 20 * (v - mean) * (v - mean);
    layer = eimg_LayerOpen(name.c_str(), nullptr, &err, 0);
    ASSERT_NE(layer, nullptr) << err.Message();
    Esta_Statistics *statistics = eimg_StatisticsRead(layer, nullptr, &err);
    ASSERT_NE(statistics, nullptr) << err.Message();
    EXPECT_EQ(kept.front(), statistics->minimum);
    EXPECT_EQ(kept.back(), statistics->maximum);
    EXPECT_NEAR(mean, statistics->mean, 1e-12);
    EXPECT_NEAR(std::sqrt(squares / (20.0 * kept.size() - 1)), statistics->stddev, 1e-12);
    esta_StatisticsDelete(statistics, nullptr);
    Esta_Histogram *histogram = eimg_HistogramRead(layer, nullptr, 0, -1, &err);
    ASSERT_NE(histogram, nullptr) << err.Message();
    EXPECT_EQ(EDSC_BIN_DIRECT, histogram->binFunction->type);
    // A u8 layer made without a table gets 256 direct bins, one for each possible value, so value
    // v is counted in bin v. Excluded values leave their bins at 0.
    ASSERT_EQ(256, histogram->binFunction->numBins);
    std::vector<double> counts = Values(&histogram->histdata), expected(256, 0.0);
    for (double v : kept) expected[std::size_t(v)] = 20;
    EXPECT_EQ(expected, counts);
    esta_HistogramDelete(histogram, nullptr);
    Egda_BaseData *stored = eimg_StatisticsAreValuesExcluded(layer, &err);
    EXPECT_EQ(c.excluded, Values(stored)) << err.Message();
    egda_BaseDataDelete(stored, nullptr);
    eimg_LayerClose(layer, &err);

    // Statistics counted again over every value leave no excluded values stored beside them.
    layer = eimg_LayerOpen(name.c_str(), nullptr, &err, EIMG_OPTION_STATISTICS, 0);
    ASSERT_NE(layer, nullptr) << err.Message();
    eimg_LayerClose(layer, &err);
    ASSERT_FALSE(err) << err.Message();
    layer = eimg_LayerOpen(name.c_str(), nullptr, &err, 0);
    ASSERT_NE(layer, nullptr) << err.Message();
    statistics = eimg_StatisticsRead(layer, nullptr, &err);
    ASSERT_NE(statistics, nullptr) << err.Message();
    EXPECT_EQ(0, statistics->minimum);
    EXPECT_EQ(9, statistics->maximum);
    esta_StatisticsDelete(statistics, nullptr);
    stored = eimg_StatisticsAreValuesExcluded(layer, &err);
    EXPECT_EQ(std::vector<double>(), Values(stored));
    EXPECT_FALSE(err) << err.Message();
    egda_BaseDataDelete(stored, nullptr);
    eimg_LayerClose(layer, &err);
  }
  // The print function was set for the whole process, so it is taken out again before other tests
  // run their meters.
  emet_SetAltMeterFuncs(nullptr, nullptr, nullptr);
}

// A close with statistics (option 7) killed at any moment leaves the pixels with their own
// statistics and histogram: the old ones, or the new ones. The writer kills itself at its k-th
// meter print, for k = 1, 2, ... until a close ends before it.
TEST_F(EimgTableTest, ACloseKilledOnTheWayLeavesThePixelsWithTheirOwnStatistics) {
  constexpr int32_t kSide = 16;
  const std::string name = Layer("killed_close.img");
  // Fills the whole layer with one value, so that a single pixel tells which write the file holds,
  // and returns whether the write succeeded. It passes no error slot, since the child process uses
  // it as well.
  const auto lay = [&](Eimg_Layer *layer, uint8_t value) {
    Egda_BaseData *pixels = eimg_PixelRectCreate(kSide, kSide, EGDA_TYPE_U8, nullptr);
    for (int32_t y = 0; y < kSide; ++y)
      for (int32_t x = 0; x < kSide; ++x) lw::At<uint8_t>(*pixels, y, x) = value;
    const int32_t written = eimg_LayerWrite(layer, 0, 0, kSide, kSide, pixels, nullptr);
    eimg_PixelRectDelete(pixels, nullptr);
    return written == 0;
  };
  // Static so that the print function, which cannot capture, can reach them. The child counts in
  // its own copy of the process's memory, so the parent's count stays 0 and each round starts from
  // there.
  static int32_t prints = 0, killAt = 0;
  bool ended = false;
  for (int32_t k = 1; !ended; ++k) {
    // Stops the test if a hundred kill points do not reach the end of a close. Normally the loop
    // ends in the first round whose close makes fewer than k prints.
    ASSERT_LT(k, 100) << "the close never ended";
    SCOPED_TRACE("killed at meter print " + std::to_string(k));
    ErrorSlot err;
    // Each round starts from a layer made again with the value 1 and its own statistics, so what
    // the round before left in the file has no effect.
    Eimg_Layer *layer = eimg_LayerCreate(name.c_str(), EIMG_ATHEMATIC, EGDA_TYPE_U8, kSide, kSide, nullptr, &err,
                                         EIMG_OPTION_BLOCK_SIZE, 8, 8, EIMG_OPTION_STATISTICS, 0);
    ASSERT_NE(layer, nullptr) << err.Message();
    ASSERT_TRUE(lay(layer, 1));
    eimg_LayerClose(layer, &err);
    ASSERT_FALSE(err) << err.Message();
    killAt = k;
    const taviron::testing::ChildRun run = taviron::testing::RunInChild([&] {
      Emet_MeterFuncs funcs{};
      funcs.print = [](Emet_MeterInfo *, void *, double, Eerr_ErrorReport **) {
        if (++prints == killAt) ::raise(SIGKILL);
      };
      emet_SetAltMeterFuncs(&funcs, nullptr, nullptr);
      Emet_MeterInfo meter{};
      emet_MeterInfoSet(&meter, 0, 100, nullptr);
      Eimg_Layer *writer =
          eimg_LayerOpen(name.c_str(), nullptr, nullptr, EIMG_OPTION_STATISTICS, EIMG_OPTION_METER, &meter, 0);
      // A return of 1 stands for a call that failed and 0 for a close that ended. A child that was
      // killed shows neither, so the parent can tell the three outcomes apart by the status.
      if (!writer || !lay(writer, 5)) return 1;
      Eerr_ErrorReport *closing = nullptr;
      eimg_LayerClose(writer, &closing);
      return closing ? 1 : 0;
    });
    ASSERT_NE(run.status, 1);
    ended = run.status == 0;
    layer = eimg_LayerOpen(name.c_str(), nullptr, &err, 0);
    ASSERT_NE(layer, nullptr) << err.Message();
    Egda_BaseData *pixels = eimg_PixelRectCreate(kSide, kSide, EGDA_TYPE_U8, nullptr);
    ASSERT_EQ(0, eimg_LayerRead(layer, 0, 0, kSide, kSide, pixels, &err)) << err.Message();
    // The first pixel decides whether the old or the new layer is expected. All others must agree
    // with it, as the layer has four blocks of 8 x 8 and a kill between two of them must not leave
    // a mixture.
    const uint8_t value = lw::At<uint8_t>(*pixels, 0, 0);
    EXPECT_TRUE(value == 1 || value == 5) << int(value);
    for (int32_t y = 0; y < kSide; ++y)
      for (int32_t x = 0; x < kSide; ++x) ASSERT_EQ(value, lw::At<uint8_t>(*pixels, y, x)) << x << ", " << y;
    eimg_PixelRectDelete(pixels, nullptr);
    if (ended) {
      EXPECT_EQ(5, value);
    }
    Esta_Statistics *statistics = eimg_StatisticsRead(layer, nullptr, &err);
    ASSERT_NE(statistics, nullptr) << err.Message();
    EXPECT_EQ(value, statistics->minimum);
    EXPECT_EQ(value, statistics->mean);
    esta_StatisticsDelete(statistics, nullptr);
    // Reads only the bin of the value found, which has the same number as the value because the
    // bins are direct and start at 0. All 16 * 16 = 256 pixels must be counted there.
    Esta_Histogram *histogram = eimg_HistogramRead(layer, nullptr, value, 1, &err);
    ASSERT_NE(histogram, nullptr) << err.Message();
    EXPECT_EQ(kSide * kSide, Values(&histogram->histdata)[0]);
    esta_HistogramDelete(histogram, nullptr);
    eimg_LayerClose(layer, &err);
  }
}

// A handle that asks for statistics at close counts the pixels as it reads them: after another
// handle made the layer again at its node, with blocks of the same size, the old handle stored
// its count of the new layer's blocks read as its own layer over the new layer's statistics.
TEST_F(EimgTableTest, StatisticsOfAHandleOfALayerMadeAgainAreNotStored) {
  // The value is what the new layer is filled with, and firstBin the lower limit of its default
  // bins. In the first row -56 as a signed byte has the same bits as 200 unsigned, so blocks read
  // with the wrong type would give other statistics.
  const struct {
    const char *what;
    int32_t pixelType, side;
    double value, firstBin;
  } cases[] = {
      {"another pixel type of the same size", EGDA_TYPE_S8, 8, -56, -128},
      {"a smaller layer", EGDA_TYPE_U8, 4, 200, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    ErrorSlot err;
    const std::string name = Layer(("again_" + std::to_string(&c - cases) + ".img").c_str());
    // Fills the layer from doubles, which the write turns into the layer's own pixel type, so one
    // function serves both the signed and the unsigned layer.
    const auto fill = [&](Eimg_Layer *layer, int32_t side, double value) {
      Egda_BaseData *rect = eimg_PixelRectCreate(side, side, EGDA_TYPE_F64, nullptr);
      for (int32_t i = 0; i < side * side; ++i) lw::At<double>(*rect, i / side, i % side) = value;
      const int32_t rc = eimg_LayerWrite(layer, 0, 0, side, side, rect, &err);
      eimg_PixelRectDelete(rect, nullptr);
      return rc;
    };
    Eimg_Layer *layer = eimg_LayerCreate(name.c_str(), EIMG_ATHEMATIC, EGDA_TYPE_U8, 8, 8, nullptr, &err, 0);
    ASSERT_NE(layer, nullptr) << err.Message();
    ASSERT_EQ(0, fill(layer, 8, 3)) << err.Message();
    eimg_LayerClose(layer, &err);
    ASSERT_FALSE(err) << err.Message();

    Eimg_Layer *old = eimg_LayerOpen(name.c_str(), nullptr, &err, EIMG_OPTION_STATISTICS, 0);
    ASSERT_NE(old, nullptr) << err.Message();
    // Makes the layer again under the same name while the old handle is still open. The new one is
    // filled and closed first, so its statistics are in the file when the old handle comes to its
    // own close.
    Eimg_Layer *made = eimg_LayerCreate(name.c_str(), EIMG_ATHEMATIC, c.pixelType, c.side, c.side, nullptr, &err,
                                        EIMG_OPTION_STATISTICS, 0);
    ASSERT_NE(made, nullptr) << err.Message();
    ASSERT_EQ(0, fill(made, c.side, c.value)) << err.Message();
    eimg_LayerClose(made, &err);
    ASSERT_FALSE(err) << err.Message();
    eimg_LayerClose(old, &err);
    // (The statistics' read of the old handle finds its layer gone.)
    EXPECT_TRUE(Reported(err, "eimg_LayerClose", 4)) << taviron::testing::Chain(err);
    EXPECT_NE(std::string::npos, taviron::testing::Chain(err).find("replaced or deleted since it was opened"))
        << taviron::testing::Chain(err);

    layer = eimg_LayerOpen(name.c_str(), nullptr, &err, 0);
    ASSERT_NE(layer, nullptr) << err.Message();
    Esta_Statistics *statistics = eimg_StatisticsRead(layer, nullptr, &err);
    ASSERT_NE(statistics, nullptr) << err.Message();
    EXPECT_EQ(c.value, statistics->minimum);
    EXPECT_EQ(c.value, statistics->maximum);
    esta_StatisticsDelete(statistics, nullptr);
    Esta_Histogram *histogram = eimg_HistogramRead(layer, nullptr, 0, -1, &err);
    ASSERT_NE(histogram, nullptr) << err.Message();
    EXPECT_EQ(c.firstBin, histogram->binFunction->minLimit);
    const std::vector<double> counts = Values(&histogram->histdata);
    ASSERT_EQ(256u, counts.size());
    // The value's distance from the first limit is its bin: -56 + 128 = 72 in the first case and
    // 200 in the second. The counts there are 64 and 16, the pixels of the new layer and not of
    // the old.
    EXPECT_EQ(c.side * c.side, counts[static_cast<std::size_t>(c.value - c.firstBin)]);
    esta_HistogramDelete(histogram, nullptr);
    eimg_LayerClose(layer, &err);
  }
}

// A float layer has no fixed set of values, so its 256 default bins must run from the smallest to
// the largest pixel. The second half then takes the stored histogram away again by excluding all
// the values.
TEST_F(EimgTableTest, AFloatLayerGetsTheDefaultBinsOfItsRange) {
  ErrorSlot err;
  const std::string name = Layer("float.img");
  Eimg_Layer *layer = eimg_LayerCreate(name.c_str(), EIMG_ATHEMATIC, EGDA_TYPE_F32, 16, 16, nullptr, &err,
                                       EIMG_OPTION_STATISTICS, 0);
  ASSERT_NE(layer, nullptr) << err.Message();
  Egda_BaseData *pixels = eimg_PixelRectCreate(16, 16, EGDA_TYPE_F64, nullptr);
  for (int32_t y = 0; y < 16; ++y)
    for (int32_t x = 0; x < 16; ++x) lw::At<double>(*pixels, y, x) = -2.0 + (y * 16 + x) / 64.0;
  ASSERT_EQ(0, eimg_LayerWrite(layer, 0, 0, 16, 16, pixels, &err)) << err.Message();
  eimg_PixelRectDelete(pixels, nullptr);
  eimg_LayerClose(layer, &err);
  ASSERT_FALSE(err) << err.Message();
  layer = eimg_LayerOpen(name.c_str(), nullptr, &err, 0);
  Esta_Histogram *histogram = eimg_HistogramRead(layer, nullptr, 0, -1, &err);
  ASSERT_NE(histogram, nullptr) << err.Message();
  EXPECT_EQ(EDSC_BIN_LINEAR, histogram->binFunction->type);
  EXPECT_EQ(-2.0, histogram->binFunction->minLimit);
  EXPECT_EQ(-2.0 + 255 / 64.0, histogram->binFunction->maxLimit);
  std::vector<double> counts = Values(&histogram->histdata);
  EXPECT_EQ(256.0, std::accumulate(counts.begin(), counts.end(), 0.0));
  // The bins are 255/256 of a step wide, so value k lies at k * 256 / 255 bins from the start. For
  // k up to 254 that falls in bin k, and the largest value, right on the upper limit, must be
  // counted in the last bin.
  EXPECT_EQ(std::vector<double>(256, 1.0), counts);
  esta_HistogramDelete(histogram, nullptr);
  eimg_LayerClose(layer, &err);

  // Statistics counted again with every value excluded count no pixel and have no histogram: the
  // one stored before, of the pixels counted then, goes with them.
  Egda_BaseData *every = egda_BaseDataCreate(256, 1, EGDA_TYPE_F64, EGDA_TABLE, nullptr, nullptr);
  // The same formula as for the pixels, so each excluded value equals a stored one exactly and no
  // pixel is left to count.
  for (int32_t i = 0; i < 256; ++i) lw::At<double>(*every, i, 0) = -2.0 + i / 64.0;
  layer = eimg_LayerOpen(name.c_str(), nullptr, &err, EIMG_OPTION_STATISTICS, EIMG_OPTION_EXCLUDED_VALUES, every, 0);
  egda_BaseDataDelete(every, nullptr);
  ASSERT_NE(layer, nullptr) << err.Message();
  eimg_LayerClose(layer, &err);
  ASSERT_FALSE(err) << err.Message();
  layer = eimg_LayerOpen(name.c_str(), nullptr, &err, 0);
  ASSERT_NE(layer, nullptr) << err.Message();
  histogram = eimg_HistogramRead(layer, nullptr, 0, -1, &err);
  // Null with no report, the same answer as for a layer that never had a histogram.
  EXPECT_EQ(nullptr, histogram);
  EXPECT_FALSE(err) << err.Message();
  esta_HistogramDelete(histogram, nullptr);
  eimg_LayerClose(layer, &err);
}

TEST_F(EimgTableTest, InfiniteValuesCountInTheStatisticsAndEndBins) {
  // f32 layers of four pixels with statistics at close: the infinite values count in the extremes
  // and the end bins of the default bins of the finite values (from 0 without any).
  const struct {
    const char *what;
    std::vector<double> values;
    double minimum, maximum, mean, binMinimum, binMaximum, firstBin, lastBin;
  } cases[] = {
      {"positive", {1, 2, HUGE_VAL, 3}, 1, HUGE_VAL, HUGE_VAL, 1, 3, 1, 2},
      {"negative", {-HUGE_VAL, 2, 3, 4}, -HUGE_VAL, 4, -HUGE_VAL, 2, 4, 2, 1},
      {"both", {HUGE_VAL, 5, -HUGE_VAL, 6}, -HUGE_VAL, HUGE_VAL, NAN, 5, 6, 2, 2},
      {"only infinite", {HUGE_VAL, HUGE_VAL, -HUGE_VAL, HUGE_VAL}, -HUGE_VAL, HUGE_VAL, NAN, 0, 1, 1, 3},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    ErrorSlot err;
    const std::string name = Layer(("infinite_" + std::to_string(&c - cases) + ".img").c_str());
    Eimg_Layer *layer = eimg_LayerCreate(name.c_str(), EIMG_ATHEMATIC, EGDA_TYPE_F32, 4, 1, nullptr, &err,
                                         EIMG_OPTION_STATISTICS, 0);
    ASSERT_NE(layer, nullptr) << err.Message();
    Egda_BaseData *pixels = eimg_PixelRectCreate(4, 1, EGDA_TYPE_F64, nullptr);
    for (int32_t x = 0; x < 4; ++x) lw::At<double>(*pixels, 0, x) = c.values[std::size_t(x)];
    ASSERT_EQ(0, eimg_LayerWrite(layer, 0, 0, 4, 1, pixels, &err)) << err.Message();
    eimg_PixelRectDelete(pixels, nullptr);
    eimg_LayerClose(layer, &err);
    ASSERT_FALSE(err) << err.Message();
    layer = eimg_LayerOpen(name.c_str(), nullptr, &err, 0);
    ASSERT_NE(layer, nullptr) << err.Message();
    Esta_Statistics *statistics = eimg_StatisticsRead(layer, nullptr, &err);
    ASSERT_NE(statistics, nullptr) << err.Message();
    EXPECT_EQ(c.minimum, statistics->minimum);
    EXPECT_EQ(c.maximum, statistics->maximum);
    // NaN is unequal to itself, so where the mean is the sum of both infinities it needs its own
    // check. The deviation is expected to be infinite in all four cases, also beside a NaN mean.
    EXPECT_TRUE(std::isnan(c.mean) ? std::isnan(statistics->mean) : statistics->mean == c.mean) << statistics->mean;
    EXPECT_EQ(HUGE_VAL, statistics->stddev);
    esta_StatisticsDelete(statistics, nullptr);
    Esta_Histogram *histogram = eimg_HistogramRead(layer, nullptr, 0, -1, &err);
    ASSERT_NE(histogram, nullptr) << err.Message();
    EXPECT_EQ(c.binMinimum, histogram->binFunction->minLimit);
    EXPECT_EQ(c.binMaximum, histogram->binFunction->maxLimit);
    const std::vector<double> counts = Values(&histogram->histdata);
    ASSERT_EQ(256u, counts.size());
    EXPECT_EQ(c.firstBin, counts.front());
    EXPECT_EQ(c.lastBin, counts.back());
    // All four pixels must be in some bin. Together with the end bins this shows that infinite
    // values are counted, not dropped.
    EXPECT_EQ(4.0, std::accumulate(counts.begin(), counts.end(), 0.0));
    esta_HistogramDelete(histogram, nullptr);
    eimg_LayerClose(layer, &err);
  }
}

// Class names written again and again, each write making the table longer or not, killed at
// random moments: the table and its columns stay one committed state, never a column longer
// than its table nor names of two writes.
TEST_F(EimgTableTest, TableWritesKilledAtRandomLeaveOneCommittedState) {
  constexpr int32_t kTrials = 30;
  ErrorSlot err;
  Eimg_Layer *made = Thematic("killed.img", &err);
  ASSERT_NE(made, nullptr) << err.Message();
  eimg_LayerClose(made, &err);
  const std::string name = Layer("killed.img");
  // The fixed seed gives the same series of delays in each run, although where in a write a kill
  // falls still depends on the machine.
  std::mt19937 random(7);
  // Counts the trials after which the file holds names. The file is kept from one trial to the
  // next, so a committed write is seen by the later trials as well.
  int32_t written = 0;
  // Kills at random moments; on a slow machine, where no write may end within them, more follow,
  // each later than the last, until one write has been committed before its kill.
  for (int32_t trial = 0; trial < kTrials || (written == 0 && trial < kTrials + 10); ++trial) {
    // Adds nothing in the first 30 trials. The extra ones add 30 ms, 60 ms, 120 ms and so on,
    // doubling each time, and they run only while no write has been committed.
    const auto later = trial < kTrials ? std::chrono::microseconds(0) : std::chrono::microseconds(30000LL << (trial - kTrials));
    const std::string said = taviron::testing::RunAndKill(
        [&](const taviron::testing::ChildMessages &messages, auto end) {
          Eimg_Layer *layer = eimg_LayerOpen(name.c_str(), nullptr, nullptr, 0);
          // Leaves the child at once with _exit, so that it does not run the exit handlers and
          // static destructors it shares with the test process.
          if (!layer) _exit(1);
          messages.Say("ready");
          for (int32_t generation = 0; std::chrono::steady_clock::now() < end; ++generation) {
            const std::string text = "g" + std::to_string(generation);
            // Writes 5, 6 and 7 names in turn. The table grows to seven rows in the first three
            // writes and keeps that length, so both growing writes and writes in place can be met
            // by a kill.
            const int32_t count = kClasses + generation % 3;
            // All the names of one write are the same text, such as "g4", so two different texts
            // within the rows that each write covers would betray a mixture of writes.
            Esta_ClassNames *names = Names(std::vector<const char *>(std::size_t(count), text.c_str()));
            if (eimg_ClassNamesWrite(layer, names, 0, count, nullptr) != 0) _exit(1);
            esta_ClassNamesDelete(names, nullptr);
          }
          eimg_LayerClose(layer, nullptr);
        },
        std::chrono::microseconds(random() % 30000) + later);
    ASSERT_TRUE(said.empty() || said[0] != '!') << said;
    Eimg_Layer *layer = eimg_LayerOpen(name.c_str(), nullptr, &err, 0);
    ASSERT_NE(layer, nullptr) << err.Message();
    Esta_ClassNames *names = eimg_ClassNamesRead(layer, nullptr, 0, -1, &err);
    ASSERT_NE(names, nullptr) << err.Message();
    // The class count comes from the table and the row count from the column of names, so a kill
    // between storing the two would show as a difference.
    EXPECT_EQ(layer->numberOfClasses, names->rows);
    const std::vector<std::string> texts = Texts(names);
    // Only the first five rows are compared, since all the writes cover them. Rows 5 and 6 may
    // rightly hold older names: after seven of "g2", the next write puts "g3" in five rows only.
    EXPECT_EQ(std::vector<std::string>(kClasses, texts[0]), std::vector<std::string>(texts.begin(), texts.begin() + kClasses));
    written += texts[0] != "(null)";
    esta_ClassNamesDelete(names, nullptr);
    eimg_LayerClose(layer, nullptr);
  }
  // Without a committed write the checks above would have looked only at a table without names, so
  // such a run must not pass.
  EXPECT_GT(written, 0) << "no write was committed before a kill";
}

} // namespace
