// The small records of the annotation model: counted strings, style references, criteria, the
// database access of smart text, the sort records of the distribute operation, the font list.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "annotation_testing.h"
#include "evec.h"

namespace {

using namespace taviron::annotation::testing;

class CharStrTest : public HeapTest {};

// A count includes the terminating zero, so "abc" gives 4. It doubles as the buffer size, which is
// how the call tells a text of the same size from one of another size.
TEST_F(CharStrTest, CreateCopiesAndReusesTheBuffer) {
  ErrorSlot err;
  Eant_CharStr s{};
  ASSERT_EQ(&s, eant_CharStrCreate("abc", &s, &err));
  EXPECT_EQ(4, s.count);
  EXPECT_STREQ("abc", s.data);
  // Only the address is remembered here. The string still owns the block, so this pointer must not
  // be freed, nor read once the string has changed size.
  char *buffer = s.data;
  // A text of the same size goes into the same buffer, also when it is the string's own text.
  eant_CharStrCreate("xyz", &s, &err);
  EXPECT_EQ(buffer, s.data);
  EXPECT_STREQ("xyz", s.data);
  eant_CharStrCreate(s.data, &s, &err);
  EXPECT_STREQ("xyz", s.data);
  // Another size takes a new buffer; the string's own text may be the source.
  eant_CharStrCreate(s.data + 1, &s, &err);
  // The source was "yz" inside the old "xyz" buffer: two characters and the terminator make 3. The
  // old block may be released only after its text has been copied out.
  EXPECT_EQ(3, s.count);
  EXPECT_STREQ("yz", s.data);
  // A null text empties the string.
  eant_CharStrCreate(nullptr, &s, &err);
  EXPECT_EQ(0, s.count);
  EXPECT_EQ(nullptr, s.data);
  EXPECT_FALSE(err);
  // A null target cannot be filled, so the call returns null and reports. The string was emptied
  // just before, so the test has no block left to release.
  EXPECT_EQ(nullptr, eant_CharStrCreate("abc", nullptr, &err));
  EXPECT_TRUE(err);
}

// Each row gives two strings, the expected answer (1 for equal, 0 for unequal) and the expected
// report code. An invalid string compares unequal and also leaves a report.
TEST_F(CharStrTest, CompareTable) {
  char abc[] = "abc", abd[] = "abd", ab[] = "ab";
  // The counts include the terminator, as eant_CharStrCreate sets them. sAbc2 holds its text in a
  // block of its own, so its equality with sAbc has to come from the characters and not from the
  // address.
  const Eant_CharStr empty{0, nullptr}, sAbc{4, abc}, sAbc2{4, strdup("abc")}, sAbd{4, abd}, sAb{3, ab};
  // Two ways of being invalid: a negative count, and a positive count without data. Count 0 with
  // null data is the valid empty string.
  const Eant_CharStr broken{-1, nullptr}, missing{4, nullptr};
  char nothing[] = "", a[] = "a";
  const Eant_CharStr terminator{1, nothing}, sA{2, a};
  struct Case {
    const Eant_CharStr *a, *b;
    int32_t result;
    // The code names the argument at fault: 1 for the first string, 2 for the second.
    int code; // 0: no report
  } cases[] = {
      {&empty, &empty, 1, 0}, {&sAbc, &sAbc2, 1, 0}, {&sAbc, &sAbd, 0, 0},  {&sAbc, &sAb, 0, 0},
      {&empty, &sAbc, 0, 0},  {&broken, &sAbc, 0, 1}, {&sAbc, &missing, 0, 2}, {nullptr, &sAbc, 0, 1},
      // the empty string as count 0 and as the terminator alone (what "" is made into)
      {&empty, &terminator, 1, 0}, {&terminator, &empty, 1, 0}, {&terminator, &terminator, 1, 0},
      {&terminator, &sA, 0, 0},    {&sA, &empty, 0, 0},
  };
  // Each row gets its own error slot, so a report from one row can neither satisfy nor spoil the
  // next.
  for (const Case &c : cases) {
    ErrorSlot err;
    EXPECT_EQ(c.result, eant_CharStrCompare(c.a, c.b, &err));
    if (c.code == 1) {
      EXPECT_TRUE(Reported(err.get(), "eant_CharStrCompare", 1, "Invalid input first Eant_CharStrPtr"));
    }
    else if (c.code == 2)
      EXPECT_TRUE(Reported(err.get(), "eant_CharStrCompare", 2, "Invalid input second Eant_CharStrPtr"));
    else
      EXPECT_FALSE(err) << Chain(err);
  }
  // This text came from strdup, so it goes back through std::free and not through the toolkit
  // heap. The other texts are local arrays.
  std::free(sAbc2.data);
}

TEST_F(CharStrTest, CopyAndItsErrors) {
  ErrorSlot err;
  Eant_CharStr source{}, target{};
  eant_CharStrCreate("north", &source, &err);
  // The copy must have a block of its own, since both strings are freed separately at the end.
  ASSERT_EQ(&target, eant_CharStrCopy(&source, &target, &err));
  EXPECT_STREQ("north", target.data);
  EXPECT_NE(source.data, target.data);
  const Eant_CharStr broken{-2, nullptr};
  EXPECT_EQ(nullptr, eant_CharStrCopy(&broken, &target, &err));
  EXPECT_TRUE(Reported(err.get(), "eant_CharStrCopy", 1, "Invalid input Eant_CharStrPtr"));
  EXPECT_EQ(nullptr, eant_CharStrCopy(&source, nullptr, &err));
  EXPECT_TRUE(Reported(err.get(), "eant_CharStrCopy", 2, "Invalid output Eant_CharStrPtr"));
  {
    // The inner scope ends the forced failure before the report is examined and the strings are
    // freed. The source was made earlier, so the allocation that fails is the one for the new
    // text.
    taviron::testing::FailAllocation fail(1);
    Eant_CharStr fresh{};
    EXPECT_EQ(nullptr, eant_CharStrCopy(&source, &fresh, &err));
  }
  EXPECT_TRUE(Reported(err.get(), "eant_CharStrCopy", 3, "Error returned from eant_CharStrCreate"));
  eant_CharStrFree(&source);
  eant_CharStrFree(&target);
  EXPECT_EQ(0, target.count);
  eant_CharStrFree(nullptr);

  // The line composition is freed by the same rule.
  Eant_LineComposition composition{2, static_cast<Eant_LineDescription *>(emsc_HeapMalloc(2 * sizeof(Eant_LineDescription)))};
  // The composition owns its array, which must come from the toolkit heap. Freeing resets count
  // and pointer but leaves the composition itself alone, since it is a local variable.
  eant_LineCompositionFree(&composition);
  EXPECT_EQ(0, composition.count);
  EXPECT_EQ(nullptr, composition.data);
}

// Here the count is in char16_t units, not bytes: "Zürich" has six and the terminator makes 7. The
// memory comparisons therefore multiply by the unit size, and they cover the terminator too.
TEST_F(CharStrTest, UnicodeStrings) {
  ErrorSlot err;
  Eant_UnicodeStr s{}, t{};
  ASSERT_EQ(&s, eant_UnicodeStrCreate(u"Zürich", &s, &err));
  EXPECT_EQ(7, s.count);
  ASSERT_EQ(&t, eant_UnicodeStrCopy(&s, &t, &err));
  EXPECT_EQ(0, std::memcmp(u"Zürich", t.data, 7 * sizeof(char16_t)));
  EXPECT_NE(s.data, t.data);
  // Starting one unit in drops the Z and leaves "ürich", five units and the terminator. As with
  // the narrow strings, the source lies in the buffer that is being replaced.
  eant_UnicodeStrCreate(t.data + 1, &t, &err); // its own text
  EXPECT_EQ(6, t.count);
  EXPECT_EQ(0, std::memcmp(u"ürich", t.data, 6 * sizeof(char16_t)));
  const Eant_UnicodeStr broken{3, nullptr};
  EXPECT_EQ(nullptr, eant_UnicodeStrCopy(&broken, &t, &err));
  EXPECT_TRUE(Reported(err.get(), "eant_UnicodeStrCopy", 1, "Invalid input Eant_UnicodeStrPtr"));
  EXPECT_EQ(nullptr, eant_UnicodeStrCopy(&s, nullptr, &err));
  EXPECT_TRUE(Reported(err.get(), "eant_UnicodeStrCopy", 2, "Invalid output Eant_UnicodeStrPtr"));
  // Creating from a null text releases what the string held, so these two calls also serve as the
  // test's release of both strings.
  eant_UnicodeStrCreate(nullptr, &s, &err);
  eant_UnicodeStrCreate(nullptr, &t, &err);
  EXPECT_EQ(0, s.count);
  EXPECT_EQ(nullptr, t.data);
}

// Also the fixture of the database access and sort record tests further down, which need no more
// than HeapTest gives.
class StyleTest : public HeapTest {};

TEST_F(StyleTest, SetCopyCompare) {
  ErrorSlot err;
  Eant_Style *a = eant_StyleCreate(&err);
  ASSERT_NE(nullptr, a);
  // A new reference starts with number -1 and empty strings, which sets it apart from one given
  // number 0.
  EXPECT_EQ(-1, a->number);
  EXPECT_EQ(0, a->name.count);
  ASSERT_EQ(a, eant_StyleSetValues(a, "lib.sty:StyleLibrary", "Thin red", 3, &err));
  // With a null target the copy makes a new reference, which the caller then owns and frees.
  Eant_Style *b = eant_StyleCopy(a, nullptr, &err);
  ASSERT_NE(nullptr, b);
  EXPECT_STREQ("Thin red", b->name.data);
  EXPECT_EQ(1, eant_StyleCompare(a, b, &err));
  // The strings are still equal here, so the number alone decides.
  b->number = 4;
  EXPECT_EQ(0, eant_StyleCompare(a, b, &err));
  // The number goes back to 3 and only the case of one letter differs, so names are compared with
  // regard to case.
  eant_StyleSetValues(b, "lib.sty:StyleLibrary", "Thin Red", 3, &err);
  EXPECT_EQ(0, eant_StyleCompare(a, b, &err));
  // Two missing references count as equal, a missing one and a present one as unequal.
  EXPECT_EQ(1, eant_StyleCompare(nullptr, nullptr, &err));
  EXPECT_EQ(0, eant_StyleCompare(a, nullptr, &err));
  // A broken string is reported and compares unequal.
  b->fileNodeName.count = -1;
  EXPECT_EQ(0, eant_StyleCompare(a, b, &err));
  EXPECT_TRUE(Reported(err.get(), "eant_StyleCompare", 1, "Error returned from eant_CharStrCompare for fileNodeName"));
  // The right count is restored before the string is used again: "lib.sty:StyleLibrary" has 20
  // characters, and the terminator makes 21.
  b->fileNodeName.count = 21;
  // Copy into a given reference; a null source gives the target back.
  Eant_Style *c = eant_StyleSetValues(nullptr, nullptr, nullptr, 0, &err);
  ASSERT_EQ(c, eant_StyleCopy(a, c, &err));
  EXPECT_EQ(1, eant_StyleCompare(a, c, &err));
  EXPECT_EQ(c, eant_StyleCopy(nullptr, c, &err));
  EXPECT_TRUE(Reported(err.get(), "eant_StyleCopy", 1, "Invalid input Eant_Style"));
  // A failure of the second string frees a reference made by the call.
  {
    // A copy into a new reference allocates the record, then the text of fileNodeName, then that
    // of name. Failing the third allocation stops it while the first two are held, and those have
    // to be released before null is returned.
    taviron::testing::FailAllocation fail(3);
    EXPECT_EQ(nullptr, eant_StyleCopy(a, nullptr, &err));
  }
  EXPECT_TRUE(Reported(err.get(), "eant_StyleCopy", 4, "Error returned from eant_CharStrCopy for name"));
  {
    taviron::testing::FailAllocation fail(1);
    EXPECT_EQ(nullptr, eant_StyleSetValues(nullptr, "f", "n", 1, &err));
  }
  EXPECT_TRUE(Reported(err.get(), "eant_StyleSetValues", 1, "Error returned from eant_StyleCreate"));
  // This releases the strings but keeps the record, so c can still be read here and is freed as a
  // whole below.
  eant_StyleFreeContents(c);
  EXPECT_EQ(0, c->name.count);
  eant_StyleFreeContents(nullptr);
  eant_StyleFree(&a);
  eant_StyleFree(&b);
  eant_StyleFree(&c);
  EXPECT_EQ(nullptr, a);
  // The first call set the pointer to null, so a repeated free has to accept the address of a null
  // pointer.
  eant_StyleFree(&a);
}

// The order is 1, 0 or -1 as a sort expects it: "b" against "a" gives 1, "a" against "c" gives -1.
// A reference without a name sorts before a named one, and a null reference gives 0 on either
// side.
TEST_F(StyleTest, NameOrderSortsReferences) {
  ErrorSlot err;
  Eant_Style named[3]{}, unnamed{};
  const char *names[] = {"b", "a", "c"};
  for (int i = 0; i < 3; ++i) eant_StyleSetValues(&named[i], nullptr, names[i], i, &err);
  struct Case {
    const Eant_Style *a, *b;
    int32_t order;
  } cases[] = {{&named[0], &named[1], 1},  {&named[1], &named[2], -1}, {&named[0], &named[0], 0},
               {&named[0], &unnamed, 1},   {&unnamed, &named[0], -1},  {&unnamed, &unnamed, 0},
               {nullptr, &named[0], 0},    {&named[0], nullptr, 0}};
  for (const Case &c : cases) EXPECT_EQ(c.order, eant_StyleNameCompare(c.a, c.b));
  // The records are local variables, so only their strings are freed.
  for (Eant_Style &s : named) eant_StyleFreeContents(&s);
}

TEST_F(StyleTest, PrintsEveryField) {
  ErrorSlot err;
  Eant_Style *style = eant_StyleSetValues(nullptr, nullptr, "Dashed", 7, &err);
  // The capture has to be in place before the first print. The null style then adds just the
  // heading line at the end, and the missing file name is printed as NULL.
  taviron::testing::CapturedOutput out;
  eant_StylePrint(style, &err);
  eant_StylePrint(nullptr, &err);
  EXPECT_EQ("   Style:\n      fileNodeName - NULL\n      name - Dashed\n      number - 7\n   Style:\n", out.Out());
  eant_StyleFree(&style);
}

// ---- Criteria ----

int32_t Pass(Eant_Element *, _exfr_XForm *, void *, Eerr_ErrorReport **) { return 1; }
// Turns the element down without a report and counts its calls. The data given with the criterion
// must point to an int.
int32_t Refuse(Eant_Element *, _exfr_XForm *, void *data, Eerr_ErrorReport **) {
  ++*static_cast<int *>(data);
  return 0;
}
// Lets the element pass but counts its calls, which shows whether the check got as far as this
// criterion.
int32_t Count(Eant_Element *, _exfr_XForm *, void *data, Eerr_ErrorReport **) {
  ++*static_cast<int *>(data);
  return 1;
}
// Answers 1 and leaves a report as well, to show that the report outweighs the answer.
int32_t Fail(Eant_Element *, _exfr_XForm *, void *, Eerr_ErrorReport **err) {
  *err = eerr_CreateErrorReport("check", 9, 2, nullptr, "cannot tell");
  return 1;
}

class CriteriaTest : public HeapTest {
protected:
  void TearDown() override {
    // The info record is a member, so only its criteria list is on the heap. It is freed before
    // the base class ends the test.
    eant_CriteriaFree(&info_.criteria);
    HeapTest::TearDown();
  }
  Eant_AnnotationInfo info_{};
  Eant_Element element_{};
};

TEST_F(CriteriaTest, AddLookupDelete) {
  ErrorSlot err;
  Eant_Criteria *clip = eant_CriteriaAdd(&info_, "Clip Window", &Pass, nullptr, &err);
  ASSERT_NE(nullptr, clip);
  // A criterion may have no function. New criteria go to the end of the list, so the first one
  // added stays at its head.
  Eant_Criteria *layer = eant_CriteriaAdd(&info_, "Layer", nullptr, nullptr, &err);
  ASSERT_NE(nullptr, layer);
  EXPECT_EQ(clip, info_.criteria);
  EXPECT_EQ(layer, clip->next);
  // A second criterion of a name is refused and freed.
  EXPECT_EQ(nullptr, eant_CriteriaAdd(&info_, "Clip Window", &Pass, nullptr, &err));
  ASSERT_TRUE(Reported(err.get(), "eant_CriteriaAdd", 4, "Error returned from eant_CriteriaAddToList"));
  // The outer report comes from eant_CriteriaAdd, and the cause hangs behind it as the next
  // report.
  EXPECT_TRUE(Reported(err->next, "eant_CriteriaAddToList", 1, "Criteria of same name already exists"));
  EXPECT_EQ(layer, eant_CriteriaListLookup(&info_, "Layer", &err));
  // Lookup and delete are expected to report the same codes and texts, each under its own name.
  // The last row shows that names are matched with regard to case.
  struct Case {
    Eant_AnnotationInfo *info;
    const char *name;
    int code;
    const char *message;
  } failures[] = {{nullptr, "Layer", 1, "Invalid input annotation info"},
                  {&info_, nullptr, 2, "Invalid input criteria name"},
                  {&info_, "layer", 3, "Criteria not found"}};
  for (const Case &c : failures) {
    EXPECT_EQ(nullptr, eant_CriteriaListLookup(c.info, c.name, &err));
    EXPECT_TRUE(Reported(err.get(), "eant_CriteriaListLookup", c.code, c.message));
    eant_CriteriaDelete(c.info, c.name, &err);
    EXPECT_TRUE(Reported(err.get(), "eant_CriteriaDelete", c.code, c.message));
  }
  eant_CriteriaDelete(&info_, "Clip Window", &err);
  // The slot held a report from the loop above; after a call that succeeds it is empty.
  EXPECT_FALSE(err);
  // The deleted criterion was the head, so the list in the info record has to move on to the next
  // one.
  EXPECT_EQ(layer, info_.criteria);
  EXPECT_EQ(nullptr, eant_CriteriaAdd(nullptr, "x", nullptr, nullptr, &err));
  EXPECT_TRUE(Reported(err.get(), "eant_CriteriaAdd", 1, "Invalid input annotation info"));

  // The list operation on its own: empty list, null criterion.
  Eant_Criteria *alone = eant_CriteriaCreate(&err);
  // Adding to an empty list makes the criterion itself the head. It never joins the list of info_,
  // so it is freed separately below.
  EXPECT_EQ(alone, eant_CriteriaAddToList(nullptr, alone, &err));
  EXPECT_EQ(layer, eant_CriteriaAddToList(layer, nullptr, &err));
  eant_CriteriaFree(&alone);
  EXPECT_EQ(nullptr, alone);
}

// Criteria are asked in the order they were added, and the first that refuses or reports ends the
// check with 0. One without a function passes.
TEST_F(CriteriaTest, CheckStopsAtTheFirstRefusal) {
  ErrorSlot err;
  int refused = 0, counted = 0;
  EXPECT_EQ(1, eant_CriteriaCheck(&element_, nullptr, nullptr, &err)); // an empty list passes
  eant_CriteriaAdd(&info_, "always", nullptr, nullptr, &err);
  eant_CriteriaAdd(&info_, "pass", &Pass, nullptr, &err);
  EXPECT_EQ(1, eant_CriteriaCheck(&element_, nullptr, info_.criteria, &err));
  eant_CriteriaAdd(&info_, "refuse", &Refuse, &refused, &err);
  eant_CriteriaAdd(&info_, "count", &Count, &counted, &err);
  EXPECT_EQ(0, eant_CriteriaCheck(&element_, nullptr, info_.criteria, &err));
  EXPECT_EQ(1, refused);
  // The counting criterion stands behind the refusing one and is not reached. Once the refusing
  // one is deleted, the same list passes and the count becomes 1.
  EXPECT_EQ(0, counted);
  EXPECT_FALSE(err);
  eant_CriteriaDelete(&info_, "refuse", &err);
  EXPECT_EQ(1, eant_CriteriaCheck(&element_, nullptr, info_.criteria, &err));
  EXPECT_EQ(1, counted);
  eant_CriteriaAdd(&info_, "fail", &Fail, nullptr, &err);
  // The function answers 1, yet the check gives 0 because a report was left. That report is kept
  // behind the one of eant_CriteriaCheck.
  EXPECT_EQ(0, eant_CriteriaCheck(&element_, nullptr, info_.criteria, &err));
  ASSERT_TRUE(Reported(err.get(), "eant_CriteriaCheck", 2, "Error returned from criteria function"));
  EXPECT_STREQ("cannot tell", err->next->message);
  EXPECT_EQ(0, eant_CriteriaCheck(nullptr, nullptr, info_.criteria, &err));
  EXPECT_TRUE(Reported(err.get(), "eant_CriteriaCheck", 1, "Invalid input element"));

  taviron::testing::CapturedOutput out;
  eant_CriteriaPrint(info_.criteria, &err);
  // The list holds four criteria by now, but only the one passed in is printed; the print does not
  // follow the next pointers.
  EXPECT_EQ("Criteria:\nname - always\n", out.Out());
}

// ---- Database access, sort records, font list ----

int32_t Attribute(void *, int32_t, int32_t, char *, int32_t) { return 1; }
// The callbacks serve as addresses to store and compare; the test does not call them itself.
int32_t Column(void *, const char *, Eerr_ErrorReport **) { return 2; }

TEST_F(StyleTest, DatabaseAccessAndItsCurrentRecord) {
  ErrorSlot err;
  int data = 0;
  // A null first argument makes a new record, which the caller owns.
  Eant_DBIData *record = eant_DBIDataFunctionsAndDataSet(nullptr, &Attribute, &Column, &data, &err);
  ASSERT_NE(nullptr, record);
  EXPECT_EQ(&Attribute, record->attributeStringCallback);
  EXPECT_EQ(&data, record->data);
  eant_DBIDataCurrentRowSet(record, 12, &err);
  EXPECT_EQ(12, record->currentRow);
  eant_DBIDataCurrentRowSet(nullptr, 12, &err);
  EXPECT_TRUE(Reported(err.get(), "eant_DBIDataCurrentRowSet", 1, "Invalid input dbiData"));
  // Setting the current record keeps the pointer and makes no copy, so the free below has to clear
  // it or eant_DBIData would return a dead record.
  EXPECT_EQ(record, eant_DBIDataSet(record));
  EXPECT_EQ(record, eant_DBIData());
  // Freeing the current record leaves no current record behind.
  eant_DBIDataFree(&record);
  EXPECT_EQ(nullptr, record);
  EXPECT_EQ(nullptr, eant_DBIData());
  {
    taviron::testing::FailAllocation fail(1);
    EXPECT_EQ(nullptr, eant_DBIDataFunctionsAndDataSet(nullptr, &Attribute, &Column, &data, &err));
  }
  EXPECT_TRUE(Reported(err.get(), "eant_DBIDataFunctionsAndDataSet", 1, "Error returned from eant_DBIDataCreate"));
}

// Fills the box as four doubles in a row starting at origin, so it relies on the second corner
// lying directly behind the first. The caller owns the box.
Evec_Bbox *Box(double x0, double y0, double x1, double y1) {
  Evec_Bbox *box = evec_BboxCreate(nullptr);
  auto *v = reinterpret_cast<double *>(box->origin);
  v[0] = x0, v[1] = y0, v[2] = x1, v[3] = y1;
  return box;
}

TEST_F(StyleTest, SortRecordsAreAllZeroedAndSortByCentres) {
  ErrorSlot err;
  constexpr int32_t kCount = 4;
  Eant_GeoOrder *orders = eant_GeoOrderCreate(kCount, &err);
  ASSERT_NE(nullptr, orders);
  // Every record starts empty, so that freeing an array filled only in part frees no stray box.
  for (int32_t i = 0; i < kCount; ++i) {
    EXPECT_EQ(nullptr, orders[i].bBox);
    EXPECT_EQ(0, orders[i].sequence);
  }
  // Centres 5, 1, 3 along x (and 30, 10, 20 along y); the last record has no box.
  const double centres[] = {5, 1, 3};
  for (int32_t i = 0; i < 3; ++i) {
    // The centre 5 gives a box from 4 to 6 along x and from 48 to 52 along y, so its centre is (5,
    // 50). The array takes the box over and frees it at the end.
    orders[i].bBox = Box(centres[i] - 1, 10 * centres[i] - 2, centres[i] + 1, 10 * centres[i] + 2);
    orders[i].sequence = i;
  }
  // Only the first three records are sorted, so the one without a box stays at index 3. The cast
  // is needed because the order functions take typed records.
  std::qsort(orders, 3, sizeof(Eant_GeoOrder), reinterpret_cast<int (*)(const void *, const void *)>(eant_GeoOrderOrderHorizontal));
  // The centres 1, 3 and 5 along x belong to the records filled second, third and first, hence the
  // sequence 1, 2, 0.
  EXPECT_EQ(1, orders[0].sequence);
  EXPECT_EQ(2, orders[1].sequence);
  EXPECT_EQ(0, orders[2].sequence);
  EXPECT_EQ(-1, eant_GeoOrderOrderVertical(&orders[0], &orders[1]));
  // Sorting by sequence brings back the order in which the records were filled.
  std::qsort(orders, 3, sizeof(Eant_GeoOrder), reinterpret_cast<int (*)(const void *, const void *)>(eant_GeoOrderOrderSequential));
  EXPECT_EQ(0, orders[0].sequence);
  EXPECT_EQ(0, eant_GeoOrderOrderHorizontal(&orders[0], &orders[3])); // no box
  EXPECT_EQ(0, eant_GeoOrderOrderSequential(nullptr, &orders[0]));
  // The array does not carry its length, so the count it was created with is passed again. It
  // includes the record without a box.
  eant_GeoOrderFree(&orders, kCount);
  EXPECT_EQ(nullptr, orders);
  eant_GeoOrderFree(&orders, kCount);
}

TEST(FontList, ForwardsToTheRendererAndKeepsIt) {
  ErrorSlot err;
  Eevg_FontDataBaseRecord *list = eant_FontListCreate(&err);
  // Freeing goes through a second pointer, because the free clears the pointer it is given. The
  // list is still used afterwards, so the call must not destroy it.
  Eevg_FontDataBaseRecord *again = list;
  eant_FontListFree(&again);
  EXPECT_EQ(nullptr, again);
  // A name the data base does not hold is the renderer's answer, unchanged.
  EXPECT_EQ(eevg_FontDataBaseLookupByFontName(list, "No Such Font", nullptr),
            eant_FontListLookupByFontName(list, "No Such Font", nullptr));
  EXPECT_EQ(nullptr, eant_FontListLookupByFontFileName(list, "nosuchfont.ttf", nullptr));
}

} // namespace
