// Text data: meta strings with database fields, their evaluation through the current DBI data,
// and the 8-bit and 16-bit byte forms a text is stored in.
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "annotation_testing.h"
#include "eant_elementforms_internal.h"

namespace {

using namespace taviron::annotation::testing;
using taviron::testing::SweepAllocationFailures;
using taviron::testing::ThreadCpuSeconds;
using Nodes = std::vector<std::pair<int32_t, std::u16string>>;

// Flattens a list into type and text pairs, so a whole parse compares with one EXPECT_EQ; a null
// list gives an empty vector.
Nodes NodesOf(const Eant_MetaStringData *list) {
  Nodes nodes;
  for (; list; list = list->next) nodes.emplace_back(list->type, list->string);
  return nodes;
}
// The free function gets the address of the variable holding the head, cast to a node pointer, not
// the head itself. That variable is this function's own copy, so the caller's pointer is left
// dangling. Null lists are passed too, as after a failed parse.
void FreeList(Eant_MetaStringData *list) { eant_MetaStringDataFree(reinterpret_cast<Eant_MetaStringData *>(&list)); }
// Takes ownership of the text and frees it. Null and an empty text both come back as an empty
// string, so tests of a failure compare the raw pointer with nullptr instead.
std::u16string Take(char16_t *text) {
  std::u16string result = text ? text : u"";
  emsc_HeapFree(text);
  return result;
}

// The literal is split after the hex escape because such an escape swallows all hex digits that
// follow: with a following "b", \xFFAB would become \xFFABb, which fits no 16-bit unit.
const std::u16string kSmart = u"Name: \xFFAB" u"OWNER\xFFBB";

// A database of one row: the column of OWNER is 7, its value "Smith".
struct Database {
  int columnCalls = 0;
  bool failColumn = false, failRead = false, unterminated = false;
  // With failColumn set this still returns 7 for OWNER, so the failure shows in the error report
  // alone and not in the returned number.
  static int32_t Column(void *data, const char *name, Eerr_ErrorReport **err) {
    auto *db = static_cast<Database *>(data);
    ++db->columnCalls;
    if (db->failColumn) *err = eerr_CreateErrorReport("Column", 1, 2, *err, "no such field");
    return std::strcmp(name, "OWNER") == 0 ? 7 : -1;
  }
  // Answers for a single cell: row 3, which Bind makes current, and column 7, which Column returns
  // for OWNER. Returning 0 means nothing was read, and the buffer is then left untouched.
  static int32_t Read(void *data, int32_t row, int32_t column, char *buffer, int32_t size) {
    auto *db = static_cast<Database *>(data);
    if (db->failRead || row != 3 || column != 7) return 0;
    if (db->unterminated)
      std::memset(buffer, 'x', static_cast<std::size_t>(size)); // every byte written, none of them 0
    else
      std::strcpy(buffer, "Smith");
    return 1;
  }
};

class TextDataTest : public PackageTest {
protected:
  // The binding is withdrawn before it is freed, and the heap is compared after that, since a live
  // binding would count as a leak. A test must therefore free its own texts and lists. Its
  // Database is a local that is already gone here, so nothing may be evaluated at this point.
  void TearDown() override {
    eant_DBIDataSet(nullptr);
    eant_DBIDataFree(&dbi_);
    EXPECT_TRUE(HeapAsAtStart());
    PackageTest::TearDown();
  }
  // The Database must outlive each evaluation made through the binding, which holds its address. A
  // failed ASSERT leaves this function but not the calling test; dbi_ is assigned before it, so
  // TearDown can still free the binding.
  void Bind(Database &db) {
    ErrorSlot err;
    dbi_ = eant_DBIDataFunctionsAndDataSet(eant_DBIDataCreate(&err), &Database::Read, &Database::Column, &db, &err);
    eant_DBIDataCurrentRowSet(dbi_, 3, &err);
    ASSERT_FALSE(err) << Chain(err);
    eant_DBIDataSet(dbi_);
  }
  // Null until Bind is called. It holds one binding, so a second Bind in the same test would lose
  // the first.
  Eant_DBIData *dbi_ = nullptr;
};

TEST_F(TextDataTest, ParsingFollowsTheDelimitersAndEscapes) {
  constexpr int32_t L = EANT_METASTRING_LITERAL, F = EANT_METASTRING_FIELD;
  // A backslash makes the next character plain text and is itself dropped, also at the very end: x
  // followed by a backslash gives "x". An empty field adds no node. An opening delimiter inside a
  // field gives code 4 even when a closing one follows; a missing partner gives code 3. The
  // messages show a delimiter as "?".
  struct Case {
    std::u16string text;
    Nodes nodes;
    int32_t code;        // 0: parses
    const char *message; // of a failure
  } cases[] = {
      {kSmart, {{L, u"Name: "}, {F, u"OWNER"}}, 0, nullptr},
      {u"a\\\xFFAB" u"b", {{L, u"a\xFFAB" u"b"}}, 0, nullptr},
      {u"\xFFAB" u"a\\\xFFBB" u"b\xFFBB" u"c", {{F, u"a\xFFBB" u"b"}, {L, u"c"}}, 0, nullptr},
      {u"x\\", {{L, u"x"}}, 0, nullptr},
      {u"", {}, 0, nullptr},
      {u"\xFFAB\xFFBB", {}, 0, nullptr},
      {u"\xFFBB" u"x", {}, 3, "Unmatched field delimiter in string \"?x\""},
      {u"ab\xFFAB" u"cd", {}, 3, "Unmatched field delimiter in string \"ab?cd\""},
      {u"\xFFAB" u"a\\", {}, 3, "Unmatched field delimiter in string \"?a\\\""},
      {u"\xFFAB" u"a\xFFAB" u"b\xFFBB", {}, 4, "Invalid nesting of field delimiters in string \"?a?b?\""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.text));
    ErrorSlot err;
    Eant_MetaStringData *list = eant_MetaStringParse(c.text.c_str(), &err);
    if (c.code) {
      EXPECT_EQ(nullptr, list);
      EXPECT_TRUE(Reported(err, "eant_MetaStringParse", c.code, c.message)) << Chain(err);
    } else {
      EXPECT_FALSE(err) << Chain(err);
      EXPECT_EQ(c.nodes, NodesOf(list));
    }
    FreeList(list);
  }
  ErrorSlot err;
  // A null text is an error while an empty one is not, yet both return null, so the error slot has
  // to tell them apart.
  EXPECT_EQ(nullptr, eant_MetaStringParse(nullptr, &err));
  EXPECT_TRUE(Reported(err, "eant_MetaStringParse", 1, "Invalid input string"));
}

TEST_F(TextDataTest, FieldsTakeTheValuesOfTheCurrentRowOnlyWhileADatabaseIsBound) {
  ErrorSlot err;
  Eant_TextData *data = eant_TextDataCreate(&err);
  eant_TextDataSet(data, EANT_LOCAL, kSmart.c_str(), &err);
  ASSERT_FALSE(err) << Chain(err);
  EXPECT_EQ(2u, NodesOf(data->metaStringList).size());
  EXPECT_EQ(1, eant_TextDataCheckForSmartData(data, &err));

  // Without a database: the stored text, and built directly the field's name between the 8-bit
  // delimiters.
  EXPECT_EQ(kSmart, Take(eant_TextDataEvaluatedGet(data, &err)));
  EXPECT_EQ(u"Name: \u00AB" u"OWNER\u00BB", Take(eant_MetaStringDataBuildString(data->metaStringList, &err)));
  EXPECT_FALSE(err) << Chain(err);

  Database db;
  Bind(db);
  // The list was parsed before the database was bound, so fields are resolved at evaluation and
  // not when the text is set.
  EXPECT_EQ(u"Name: Smith", Take(eant_TextDataEvaluatedGet(data, &err)));
  EXPECT_FALSE(err) << Chain(err);
  // Evaluation writes the number Column returned into the field's own node, the second in the list
  // after "Name: ".
  EXPECT_EQ(7, data->metaStringList->next->column);
  EXPECT_EQ(kSmart, Take(eant_TextDataGet(data, &err))) << "the stored text keeps its delimiters";

  // A value that fills the whole buffer without a terminator is cut at the buffer's last byte.
  db.unterminated = true;
  // The 255 characters come from a buffer of 256 bytes whose last byte is given up to the
  // terminator.
  EXPECT_EQ(u"Name: " + std::u16string(255, u'x'), Take(eant_TextDataEvaluatedGet(data, &err)));
  db.unterminated = false;

  db.failRead = true;
  EXPECT_EQ(nullptr, eant_TextDataEvaluatedGet(data, &err));
  // The builder's report is second in the chain, because the call around it has put one of its own
  // in front.
  EXPECT_TRUE(Reported(err.get()->next, "eant_MetaStringDataBuildString", 5,
                       "Unable to read data from row 3, field \"OWNER\""))
      << Chain(err);
  db.failRead = false;
  // The column was already found by the earlier evaluations, yet this failure is noticed: the
  // lookup is repeated on each build and the number kept in the node does not replace it.
  db.failColumn = true;
  EXPECT_EQ(nullptr, eant_MetaStringDataBuildString(data->metaStringList, &err));
  EXPECT_TRUE(Reported(err, "eant_MetaStringDataBuildString", 4, "Error getting column number for field \"OWNER\""));
  eant_TextDataFree(&data);
  EXPECT_EQ(nullptr, data);
}

// A text of a megabyte holding fifty thousand fields, an escape before each: every part is linked
// and copied once, not once for every part before it (which took minutes). With a database bound,
// every field is read from it.
TEST_F(TextDataTest, ATextOfManyFieldsParsesAndEvaluatesInOnePass) {
  constexpr int kFields = 50'000;
  std::u16string text, shown, evaluated;
  for (int i = 0; i < kFields; ++i) {
    // The source literal stands for a, two backslashes and b, then the field: 11 units a round, or
    // 550,001 with the closing z, about 1.1 megabytes. The two backslashes parse to one.
    text += u"a\\\\b\xFFAB" u"OWNER\xFFBB";
    shown += u"a\\b\xAB" u"OWNER\xBB";
    evaluated += u"a\\bSmith";
  }
  text += u"z";
  shown += u"z";
  evaluated += u"z";
  ErrorSlot err;
  // Processor time of this thread is measured rather than elapsed time, so a busy machine does not
  // fail the test.
  const double start = ThreadCpuSeconds();
  Eant_MetaStringData *list = eant_MetaStringParse(text.c_str(), &err);
  ASSERT_NE(nullptr, list) << Chain(err);
  int fields = 0, parts = 0;
  for (const Eant_MetaStringData *node = list; node; node = node->next, ++parts)
    fields += node->type == EANT_METASTRING_FIELD;
  EXPECT_EQ(kFields, fields);
  // Each round gives a literal and a field, and the closing z one more literal: 100,001 parts.
  EXPECT_EQ(2 * kFields + 1, parts);
  EXPECT_EQ(shown, Take(eant_MetaStringDataBuildString(list, &err))) << Chain(err);
  Database db;
  Bind(db);
  EXPECT_EQ(evaluated, Take(eant_MetaStringDataBuildString(list, &err))) << Chain(err);
  // The build before Bind made no lookups, so the count belongs to the second build alone, one
  // call for each field.
  EXPECT_EQ(kFields, db.columnCalls);
  EXPECT_LT(ThreadCpuSeconds() - start, 10.0);
  FreeList(list);
}

TEST_F(TextDataTest, SourcesOtherThanLocalAndMissingStringsAreRefused) {
  ErrorSlot err;
  // The string is null from the start, yet the first two reads report the source: the source is
  // checked before the string. Code 4 appears once the source is local.
  Eant_TextData data{EANT_DESCRIPTORDATA, {0, nullptr}, nullptr};
  EXPECT_EQ(nullptr, eant_TextDataGet(&data, &err));
  EXPECT_TRUE(Reported(err, "eant_TextDataGet", 2, "Non-local text data not yet supported"));
  // For a source that is not local the answer is 0 without a report, unlike the empty local text
  // below, which gives 0 with one.
  EXPECT_EQ(0, eant_TextDataCheckForSmartData(&data, &err));
  EXPECT_FALSE(err);
  data.source = EANT_VECTORDATA;
  EXPECT_EQ(nullptr, eant_TextDataGet(&data, &err));
  EXPECT_TRUE(Reported(err, "eant_TextDataGet", 3, "Invalid data source"));
  eant_TextDataSetWithParseFlag(&data, EANT_VECTORDATA, u"x", 1, &err);
  EXPECT_TRUE(Reported(err, "eant_TextDataSetWithParseFlag", 3, "Invalid data source"));
  // A refused set leaves the text as it was.
  EXPECT_EQ(nullptr, data.string.data);
  data.source = EANT_LOCAL;
  EXPECT_EQ(nullptr, eant_TextDataGet(&data, &err));
  EXPECT_TRUE(Reported(err, "eant_TextDataGet", 4, "Local text string does not exist"));

  // An empty text parses to no list: the smart-data check then has no list to search.
  Eant_TextData *empty = eant_TextDataCreate(&err);
  eant_TextDataSet(empty, EANT_LOCAL, u"", &err);
  ASSERT_FALSE(err) << Chain(err);
  EXPECT_EQ(nullptr, empty->metaStringList);
  EXPECT_EQ(0, eant_TextDataCheckForSmartData(empty, &err));
  EXPECT_TRUE(Reported(err, "eant_MetaStringDataCheckForSmartData", 1, "Invalid input Eant_MetaStringData"));
  eant_TextDataFree(&empty);
}

TEST_F(TextDataTest, CopiesParseAgainOnlyWhenTheSourceWasParsed) {
  ErrorSlot err;
  Eant_TextData *parsed = eant_TextDataCreate(&err), *unparsed = eant_TextDataCreate(&err);
  eant_TextDataSet(parsed, EANT_LOCAL, kSmart.c_str(), &err);
  eant_TextDataSetWithParseFlag(unparsed, EANT_LOCAL, kSmart.c_str(), 0, &err);
  Eant_TextData *a = eant_TextDataCopy(parsed, nullptr, &err);
  Eant_TextData *b = eant_TextDataCopy(unparsed, nullptr, &err);
  ASSERT_FALSE(err) << Chain(err);
  EXPECT_EQ(NodesOf(parsed->metaStringList), NodesOf(a->metaStringList));
  // The copy has its own nodes, so both texts can be freed independently.
  EXPECT_NE(parsed->metaStringList, a->metaStringList);
  EXPECT_EQ(nullptr, b->metaStringList);
  EXPECT_EQ(kSmart, Take(eant_TextDataGet(b, &err)));
  // The loop variable is a copy, so freeing resets that copy and leaves the four named pointers
  // dangling; they must not be used after this.
  for (Eant_TextData *d : {parsed, unparsed, a, b}) eant_TextDataFree(&d);
}

// The stored byte form as the writer makes it and the reader's widening of it.
TEST_F(TextDataTest, TextsAreStoredInEightBitsWhenTheyCanAndReadBackUnchanged) {
  struct Case {
    std::u16string text;
    bool wide;
  } cases[] = {{u"Plain caf\u00E9", false}, {u"", false}, {u"smile \u263A", true}, {kSmart, true}};
  // U+00E9 fits in eight bits; U+263A and the delimiters of kSmart do not, which is why kSmart is
  // stored wide.
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.text));
    ErrorSlot err;
    Eant_TextData *data = eant_TextDataCreate(&err);
    eant_TextDataSetWithParseFlag(data, EANT_LOCAL, c.text.c_str(), 0, &err);
    Eant_TextData *stored = eant_TextDataPrepareOutput(data, &err);
    ASSERT_NE(nullptr, stored) << Chain(err);
    const auto *bytes = reinterpret_cast<const unsigned char *>(stored->string.data);
    const int32_t n = static_cast<int32_t>(c.text.size());
    if (c.wide) {
      // At this stage count is in bytes. The wide form is a zero unit as a mark, the n units, and
      // a closing zero unit: the 7 units of the smile text take 18 bytes.
      EXPECT_EQ(2 * (n + 2), stored->string.count);
      EXPECT_EQ(0, bytes[0] | bytes[1]);
      // The low byte of a unit comes first, directly after the two bytes of the mark.
      EXPECT_EQ(c.text[0] & 0xFF, bytes[2]);
    } else {
      EXPECT_EQ(n + 1, stored->string.count);
      EXPECT_EQ(0, bytes[n]);
    }
    ASSERT_TRUE(taviron::eant::TextDataWidenOnRead(stored, "read", 1, &err)) << Chain(err);
    EXPECT_EQ(c.text, Take(eant_TextDataGet(stored, &err)));
    // Widening changes count from bytes to 16-bit units including the terminator, so the 18 bytes
    // of the smile text become a count of 8.
    EXPECT_EQ(n + 1, stored->string.count);
    eant_TextDataFree(&stored);
    eant_TextDataFree(&data);
  }
}

TEST_F(TextDataTest, ADamagedSixteenBitFormIsReportedInsteadOfReadPastItsEnd) {
  struct Case {
    std::vector<unsigned char> bytes;
    bool valid;
  } cases[] = {
      {{0, 0, 'a', 0, 'b'}, false},          // odd count
      {{0, 0, 'a', 0, 'b', 0}, false},       // the last unit is not 0
      {{0, 0, 0}, false},                    // no room for the closing unit
      {{0, 0, 'a', 0, 0, 0}, true},
      {{'a', 'b', 0}, true},                 // 8-bit
      {{'a', 0, 'b', 0}, true},              // 8-bit, cut at its first 0
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.bytes));
    ErrorSlot err;
    Eant_TextData data{EANT_LOCAL, {0, nullptr}, nullptr};
    // The block must come from this heap because widening may replace it, and whatever pointer the
    // text then holds is released with emsc_HeapFree below.
    auto *block = static_cast<unsigned char *>(emsc_HeapMalloc(c.bytes.size()));
    std::memcpy(block, c.bytes.data(), c.bytes.size());
    data.string = {static_cast<int32_t>(c.bytes.size()), reinterpret_cast<char16_t *>(block)};
    // The name and code passed in are the ones the report carries, so a failure is laid to the
    // reader that called.
    EXPECT_EQ(c.valid, taviron::eant::TextDataWidenOnRead(&data, "reader", 9, &err));
    if (!c.valid)
      EXPECT_TRUE(Reported(err, "reader", 9, nullptr)) << Chain(err);
    else
      EXPECT_EQ(1, data.string.data[0] == u'a' ? 1 : 0);
    emsc_HeapFree(data.string.data);
  }
}

TEST_F(TextDataTest, ParsingAndEvaluationLeaveNothingBehindWhenMemoryRunsOut) {
  // Declared outside the lambdas so that the second one can free what the first produced.
  Eant_MetaStringData *list = nullptr;
  SweepAllocationFailures([&](Eerr_ErrorReport **e) { return (list = eant_MetaStringParse(kSmart.c_str(), e)); },
                          [&] { FreeList(list); });
  // Parsed once outside the sweep, so that the failures strike the builder alone. No database is
  // bound, so the text is built with the field's name.
  Eant_MetaStringData *parsed = eant_MetaStringParse(kSmart.c_str(), nullptr);
  char16_t *built = nullptr;
  SweepAllocationFailures([&](Eerr_ErrorReport **e) { return (built = eant_MetaStringDataBuildString(parsed, e)); },
                          [&] { emsc_HeapFree(built); });
  FreeList(parsed);
}

} // namespace
