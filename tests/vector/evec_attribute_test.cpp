// Attributes by row: the mapping from row to record, the codes of each failure, and the two
// readers that smart text calls back.
#include <cstring>
#include <map>
#include <string>

#include "taviron_testing.h"
#include "vector_testing.h"

namespace {

using taviron::testing::ErrorSlot;
using taviron::testing::Reported;

// A plug-in's attribute table: record r holds the number r + 0.14159 in column 0 and the text
// "record r" (or "abcdef" for record 6) in column 1; rows are records + 10 when mapped.
struct Table {
  // failMapping makes RecordOfRow report; failRead makes the reader and the writers report, after
  // they have noted the record.
  bool failMapping = false, failRead = false;
  // 0 stands for a slot that was not reached, as the row tested for it maps to 3 or 13.
  int32_t lastRecord = 0;
  int32_t lastValues[2] = {};
  // Kept here because ColumnInfo hands out their addresses. bareColumn has no number format.
  attrInfo numberColumn{}, bareColumn{};
} table;

void Fail(Eerr_ErrorReport **err, const char *what) {
  *err = eerr_CreateErrorReport("plugin", 5, EERR_FATAL, *err, "%s", what);
}
int32_t RecordOfRow(MVS *, int32_t row, Eerr_ErrorReport **err) {
  if (table.failMapping) Fail(err, "no such row");
  // Gives a record even after it reported, so a caller has to look at err and not at the result:
  // row 13 is record 3.
  return row - 10;
}
void ReadAttribute(MVS *, int32_t record, int32_t column, double *number, char **text, Eerr_ErrorReport **err) {
  // Noted before the failure check; on failure neither number nor text is written.
  table.lastRecord = record;
  if (table.failRead) return Fail(err, "unreadable");
  // Only one of the two outputs is set: column 1 leaves number alone and the others leave text
  // alone, column 2 included.
  if (column == 1)
    *text = estr_Duplicate(record == 6 ? "abcdef" : ("record " + std::to_string(record)).c_str());
  else
    *number = record + 0.14159;
}
void WriteAttribute(MVS *, int32_t record, int32_t, int32_t value1, int32_t value2, Eerr_ErrorReport **err) {
  table.lastRecord = record;
  table.lastValues[0] = value1;
  table.lastValues[1] = value2;
  if (table.failRead) Fail(err, "unwritable");
}
void UpdateRecord(MVS *layer, int32_t record, int32_t value1, int32_t value2, Eerr_ErrorReport **err) {
  // This slot has no column; the 0 is ignored by WriteAttribute.
  WriteAttribute(layer, record, 0, value1, value2, err);
}
attrInfo *ColumnInfo(MVS *, int32_t column) { return column == 0 ? &table.numberColumn : &table.bareColumn; }

class AttributeTest : public taviron::testing::LayerTest {
protected:
  void SetUp() override {
    LayerTest::SetUp();
    table = Table{};
    table.numberColumn.type = EVEC_COLUMN_REAL;
    // Made after the reset above, which would otherwise drop the pointer that TearDown frees.
    table.numberColumn.numberFormat = estr_XLFormatCreate("0.00", nullptr, nullptr);
    table.bareColumn.type = EVEC_COLUMN_INTEGER;
  }
  void TearDown() override {
    estr_XLFormatFree(table.numberColumn.numberFormat);
    LayerTest::TearDown();
  }
};

TEST_F(AttributeTest, RowsMapToRecordsAndEachFailureHasItsCode) {
  using Call = void (*)(MVS *, Eerr_ErrorReport **);
  const struct {
    const char *name, *slot;
    Call call;
    // Code of the accessor's report when the slot itself fails. A failed mapping has code 2 in
    // each case, so for evec_UpdateAttributeRecord only the message tells the two apart.
    int32_t pluginCode;
    void (*fill)(EvecFuncts *, bool);
  } cases[] = {
      {"evec_GetAttribute", "GetAttributeByRecNum",
       [](MVS *l, Eerr_ErrorReport **e) {
         double number = 0;
         char *text = nullptr;
         evec_GetAttribute(l, 13, 0, &number, &text, e);
         if (!*e) {
           // Holds with and without the mapping because it uses the record the slot saw: 13.14159
           // or 3.14159.
           EXPECT_DOUBLE_EQ(number, table.lastRecord + 0.14159);
         }
       },
       3, [](EvecFuncts *f, bool on) { f->GetAttributeByRecNum = on ? ReadAttribute : nullptr; }},
      {"evec_PutAttribute", "PutAttributeByRecNum", [](MVS *l, Eerr_ErrorReport **e) { evec_PutAttribute(l, 13, 0, 5, 6, e); },
       3, [](EvecFuncts *f, bool on) { f->PutAttributeByRecNum = on ? WriteAttribute : nullptr; }},
      {"evec_UpdateAttributeRecord", "UpdateAttributeRecordByRecNum",
       [](MVS *l, Eerr_ErrorReport **e) { evec_UpdateAttributeRecord(l, 13, 5, 6, e); }, 2,
       [](EvecFuncts *f, bool on) { f->UpdateAttributeRecordByRecNum = on ? UpdateRecord : nullptr; }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // The case before ends with failRead set and RecordOfRow installed; the flags are undone here,
    // the mapping before the first successful call.
    table.failMapping = table.failRead = false;
    table.lastRecord = 0;
    ErrorSlot err;
    c.fill(functs, false);
    c.call(layer, &err);
    EXPECT_TRUE(Reported(err, c.name, 1, (std::string("Invalid ") + c.slot + " function pointer in mvs").c_str()));

    // Without a mapping the row is the record.
    c.fill(functs, true);
    functs->GetRecordNumberFromRow = nullptr;
    c.call(layer, &err);
    EXPECT_FALSE(err) << taviron::testing::Chain(err);
    EXPECT_EQ(table.lastRecord, 13);

    functs->GetRecordNumberFromRow = RecordOfRow;
    c.call(layer, &err);
    EXPECT_FALSE(err);
    EXPECT_EQ(table.lastRecord, 3);

    table.failMapping = true;
    table.lastRecord = 0;
    c.call(layer, &err);
    EXPECT_TRUE(Reported(err, c.name, 2, "Error returned from evec_GetRecordNumberFromRow"));
    // Still 0: after a failed mapping the slot must not be called, although RecordOfRow returned
    // 3.
    EXPECT_EQ(table.lastRecord, 0);

    table.failMapping = false;
    table.failRead = true;
    c.call(layer, &err);
    ASSERT_TRUE(err);
    EXPECT_STREQ(err->reporter, c.name);
    EXPECT_EQ(err->code, c.pluginCode);
    EXPECT_EQ(err->severity, EERR_MESSAGE);
    EXPECT_EQ(err.Message(), std::string("Error returned from ") + c.slot);
    ASSERT_NE(err->next, nullptr);
    EXPECT_STREQ(err->next->reporter, "plugin");
  }
  // Left by the last writer; both writing cases pass 5 and 6.
  EXPECT_EQ(table.lastValues[0], 5);
  EXPECT_EQ(table.lastValues[1], 6);
}

TEST_F(AttributeTest, TextOfAnAttributeIsCutToTheBufferAndTerminated) {
  functs->GetAttributeByRecNum = ReadAttribute;
  functs->GetColumnInfo = ColumnInfo;
  // RecordOfRow is not installed, so row 3 is record 3. The text abcdef needs 7 bytes with its
  // terminator: size 4 keeps three letters and still succeeds. The number 3.14 needs 5 bytes and
  // is not cut: with size 3 the result is 0 and the buffer holds an empty text.
  const struct {
    int32_t row, column, size;
    int32_t result;
    const char *expected; // null: the buffer is left as it was
  } cases[] = {
      {3, 0, 16, 1, "3.14"},      // a number printed with the column's format
      {6, 1, 4, 1, "abc"},        // a text cut to the buffer, terminated
      {6, 1, 7, 1, "abcdef"},     // a text that fits
      {2, 1, 16, 1, "record 2"},  //
      {3, 2, 16, 0, nullptr},     // a numeric column without a number format
      {3, 0, 3, 0, ""},           // a number that does not fit
      {6, 1, 0, 0, nullptr},      // no room at all
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(::testing::Message() << c.row << "/" << c.column << "/" << c.size);
    char buffer[16];
    // Makes an untouched buffer and a missing terminator both visible.
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(evec_GetAttributeStringFromRow(layer, c.row, c.column, buffer, c.size), c.result);
    if (c.expected) {
      EXPECT_STREQ(buffer, c.expected);
    } else {
      EXPECT_EQ(std::string(buffer, sizeof buffer), std::string(sizeof buffer, 'x'));
    }
  }
  table.failRead = true;
  char buffer[8] = "kept";
  EXPECT_EQ(evec_GetAttributeStringFromRow(layer, 1, 1, buffer, sizeof buffer), 0);
  EXPECT_STREQ(buffer, "kept");
}

TEST_F(AttributeTest, NumberOfAnAttribute) {
  functs->GetAttributeByRecNum = ReadAttribute;
  double number = -1;
  EXPECT_EQ(evec_GetAttributeNumberFromRow(layer, 2, 0, &number), 1);
  EXPECT_DOUBLE_EQ(number, 2.14159);
  EXPECT_EQ(evec_GetAttributeNumberFromRow(layer, 2, 1, &number), 1) << "a text column reads";
  // Column 1 sets no number, so the 0 comes from the accessor, which replaces the 2.14159 of the
  // call before.
  EXPECT_EQ(number, 0.0);
  functs->GetRecordNumberFromRow = RecordOfRow;
  table.failMapping = true;
  number = -1;
  EXPECT_EQ(evec_GetAttributeNumberFromRow(layer, 2, 0, &number), 0);
  // A failure also gives 0 and not the -1 put in, so only the return value tells it from a real 0.
  EXPECT_EQ(number, 0.0);
}

} // namespace
