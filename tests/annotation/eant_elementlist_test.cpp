// Element lists: identifiers, units and back pointers over a list and its child lists, counts,
// lookup, print and copy, rendering in one walk and in budgeted steps; and element storage: lists
// written to a hierarchical file and read back, older layer versions, damaged records, unknown
// type codes, the list node, and the writer's interrupt check.
#include <sqlite3.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "annotation_testing.h"
#include "ellm.h"
#include "esmg.h"

namespace {

using namespace taviron::annotation::testing;

// Follows next only, so the children of a group are not listed; a null list gives an empty vector,
// which is how a read that kept nothing compares equal to {}.
std::vector<int32_t> Ids(Eant_Element *list) {
  std::vector<int32_t> ids;
  for (Eant_Element *e = list; e; e = e->next) ids.push_back(e->id);
  return ids;
}

class ElementListTest : public HeapTest {
protected:
  // The free counter and the list of rendered ids are shared by all tests of this program, so each
  // test starts them from zero; exact counts such as the 4 frees below depend on that.
  void SetUp() override {
    HeapTest::SetUp();
    testElementFrees = 0;
    testRendered.clear();
  }
};

TEST_F(ElementListTest, IdentifiersCountsAndBackPointersReachTheChildLists) {
  ErrorSlot err;
  // [a group with two children, then one more element]
  Eant_Element *group = NewTestElement(0, nullptr, EANT_GROUP), *first = NewTestElement(1), *second = NewTestElement(2);
  Eant_Element *last = NewTestElement(3);
  // Adopt puts the two elements below the group, and Linked then chains only the group and last.
  // The list therefore has two top-level elements and four in all.
  Adopt(group, {first, second});
  Eant_Element *list = Linked({group, last});
  // Numbers are given depth first, children before the next sibling: group 10, first 11, second
  // 12, last 13. The return value is the next free number, 14.
  EXPECT_EQ(14, eant_ElementListMakeUniqueIDs(list, 10, &err));
  EXPECT_EQ((std::vector<int32_t>{10, 11, 12, 13}), (std::vector<int32_t>{group->id, first->id, second->id, last->id}));
  // This count goes into the child lists and gives 4, while the element info taken from the same
  // list reports a total of 2.
  EXPECT_EQ(4, eant_ElementListCount(list, &err));
  EXPECT_EQ(0, eant_ElementListCount(nullptr, &err));
  Eant_ElementInfo *counts = eant_ElementListGetElementInfo(list, &err);
  ASSERT_NE(nullptr, counts);
  EXPECT_EQ(2, counts->total) << "only the top level counts";
  eant_ElementInfoFree(&counts);
  // Every element gets the same number, children included, so identifiers are no longer unique
  // after this call.
  eant_ElementListSetIDs(list, 7, &err);
  EXPECT_EQ((std::vector<int32_t>{7, 7, 7, 7}), (std::vector<int32_t>{group->id, first->id, second->id, last->id}));
  TestInfo info;
  Eant_SymbolLibrary *library = reinterpret_cast<Eant_SymbolLibrary *>(&info); // only compared
  eant_ElementListReplaceAntInfo(list, info.get(), &err);
  eant_ElementListReplaceSymbolLib(list, library, &err);
  eant_ElementListSetUnits(list, EEVG_OUTPUT, "inches", &err);
  // The children are checked along with the top level, because each of the three calls has to pass
  // its value down into the group.
  for (Eant_Element *e : {group, first, second, last}) {
    EXPECT_EQ(info.get(), e->antInfo);
    EXPECT_EQ(library, e->symbolLibrary);
    ASSERT_NE(nullptr, e->scaleUnits);
    EXPECT_STREQ("inches", e->positionUnits->units.data);
  }
  EXPECT_FALSE(err);
  // The element-info counter fails with the type's slot.
  last->functions = nullptr;
  EXPECT_EQ(nullptr, eant_ElementListGetElementInfo(list, &err));
  EXPECT_TRUE(Reported(err.get(), "eant_ElementListGetElementInfo", 2, "Error returned from eant_ElementIncrementCount"));
  // The table is put back before the list is freed, so that last has its type again when the four
  // frees are counted.
  last->functions = &TestType::Table();
  eant_ElementListFree(&list);
  EXPECT_EQ(nullptr, list);
  // Freeing the head frees the whole tree: two top-level elements and the two children the group
  // had adopted.
  EXPECT_EQ(4, testElementFrees);
}

// Numbering ends at the largest identifier: the identifiers and the next free one are all held by
// an identifier, or the list keeps the identifiers it had and the call says why.
TEST_F(ElementListTest, NumberingThatWouldPassTheLargestIdentifierIsRefused) {
  // Four elements need four numbers plus a next free one. From INT32_MAX - 4 the last element gets
  // INT32_MAX - 1 and the next is INT32_MAX, which just fits. From INT32_MAX - 3 the elements
  // would still fit, but the next number would be INT32_MAX + 1, so the call is refused. Negative
  // starts are ordinary numbers.
  const struct Case {
    int32_t first, next;
    std::vector<int32_t> ids; // empty: refused
  } cases[] = {
      {INT32_MAX - 4, INT32_MAX, {INT32_MAX - 4, INT32_MAX - 3, INT32_MAX - 2, INT32_MAX - 1}},
      {INT32_MIN, INT32_MIN + 4, {INT32_MIN, INT32_MIN + 1, INT32_MIN + 2, INT32_MIN + 3}},
      {INT32_MAX - 3, INT32_MAX - 3, {}},
      {INT32_MAX, INT32_MAX, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.first);
    ErrorSlot err;
    // [a group with two children, then one more element], numbered 7 before
    Eant_Element *group = NewTestElement(0, nullptr, EANT_GROUP), *first = NewTestElement(1);
    Eant_Element *second = NewTestElement(2), *last = NewTestElement(3);
    Adopt(group, {first, second});
    Eant_Element *list = Linked({group, last});
    // The shared 7 lies outside every range tried below, so a refused call that had already
    // renumbered some of the elements would show up.
    eant_ElementListSetIDs(list, 7, &err);
    // A refusal returns the starting number unchanged. Callers have to look at the error slot,
    // since an empty list returns its start too, without an error.
    EXPECT_EQ(c.next, eant_ElementListMakeUniqueIDs(list, c.first, &err));
    const std::vector<int32_t> ids{group->id, first->id, second->id, last->id};
    if (c.ids.empty()) {
      EXPECT_TRUE(Reported(err.get(), "eant_ElementListMakeUniqueIDs", 1,
                           ("The elements cannot be numbered from " + std::to_string(c.first)).c_str()));
      EXPECT_EQ((std::vector<int32_t>{7, 7, 7, 7}), ids);
    } else {
      EXPECT_FALSE(err) << Chain(err.get());
      EXPECT_EQ(c.ids, ids);
    }
    eant_ElementListFree(&list);
  }
  ErrorSlot err;
  EXPECT_EQ(INT32_MAX, eant_ElementListMakeUniqueIDs(nullptr, INT32_MAX, &err)) << "an empty list takes no number";
  EXPECT_FALSE(err);
}

TEST_F(ElementListTest, LookupPrintAndCopy) {
  ErrorSlot err;
  Eant_Element *a = NewTestElement(1), *b = NewTestElement(2);
  eant_ElementSetName(b, "second", &err);
  // The number passed to NewTestElement is the value in the test record; the identifier is a
  // separate field and is set here by hand.
  a->id = 1, b->id = 2;
  Eant_Element *list = Linked({a, b});
  char second[] = "second", missing[] = "missing";
  // The length in Eant_CharStr includes the terminating null: 6 letters and the null make 7 for
  // "second", and 8 for "missing".
  EXPECT_EQ(b, eant_ElementListLookup(list, Eant_CharStr{7, second}, &err));
  EXPECT_EQ(nullptr, eant_ElementListLookup(list, Eant_CharStr{8, missing}, &err));
  EXPECT_TRUE(Reported(err.get(), "eant_ElementListLookup", 3, "Element not found in list"));
  // A name without data is a bad argument with code 1, kept apart from code 3 for a proper name
  // that no element has.
  EXPECT_EQ(nullptr, eant_ElementListLookup(list, Eant_CharStr{0, nullptr}, &err));
  EXPECT_TRUE(Reported(err.get(), "eant_ElementListLookup", 1, "Invalid input file nodename"));
  {
    taviron::testing::CapturedOutput captured;
    eant_ElementListPrint(list, &err);
    EXPECT_NE(std::string::npos, captured.Out().find("name - second\n"));
  }
  eant_ElementListPrint(nullptr, &err);
  EXPECT_TRUE(Reported(err.get(), "eant_ElementListPrint", 1, "Input element is NULL"));
  eant_ElementListCopyStyleBetweenLibs(nullptr, nullptr, nullptr, &err);
  EXPECT_TRUE(Reported(err.get(), "eant_ElementListCopyStyleBetweenLibs", 1, "Invalid input element lsit"));
  eant_ElementListCopySymbolDataBetweenLibs(list, nullptr, nullptr, &err);
  EXPECT_FALSE(err) << "a type without the slot is skipped";

  // A copy is made through the types and relinked; the list the target held is freed.
  Eant_Element *old = NewTestElement(9);
  Eant_Element *copy = eant_ElementListCopy(list, old, &err);
  ASSERT_NE(nullptr, copy) << Chain(err);
  // The fixture set the counter to 0 and nothing else has been freed yet, so this one free is the
  // old target element.
  EXPECT_EQ(1, testElementFrees) << "the target's list";
  EXPECT_EQ((std::vector<int32_t>{1, 2}), Ids(copy));
  EXPECT_EQ(copy, copy->next->previous);
  EXPECT_EQ(2, TestType::Record(copy->next).value);
  // The value is the same but the record is at another address: the copy has its own type data,
  // and the two lists can be freed independently, as they are below.
  EXPECT_NE(b->info, copy->next->info);
  // A failing copy frees what it made.
  TestType::Record(b).value = testFailValue;
  EXPECT_EQ(nullptr, eant_ElementListCopy(list, nullptr, &err));
  EXPECT_TRUE(Reported(err.get(), "eant_ElementListCopy", 3, "Error returned from eant_ElementCopyElement"));
  eant_ElementListFree(&copy);
  eant_ElementListFree(&list);
}

// The remainder is nonzero for odd identifiers and 0 for even ones, and an element whose result is
// 0 is not drawn.
int32_t OddOnly(Eant_Element *element, _exfr_XForm *, void *, Eerr_ErrorReport **) { return element->id % 2; }

TEST_F(ElementListTest, RenderingDrawsWhatPassesTheCriteria) {
  ErrorSlot err;
  Eant_Element *elements[5];
  // Values run from 0 to 4 and identifiers from 1 to 5. The rendered list holds identifiers, so
  // the expected numbers below are one higher than the array index.
  for (int32_t i = 0; i < 5; ++i) (elements[i] = NewTestElement(i))->id = i + 1;
  Eant_Element *list = Linked({elements[0], elements[1], elements[2], elements[3], elements[4]});
  Eant_Criteria odd{nullptr, nullptr, &OddOnly, nullptr};
  eant_ElementListRender(nullptr, nullptr, nullptr, &odd, list, nullptr, nullptr, nullptr, &err);
  EXPECT_EQ((std::vector<int32_t>{1, 3, 5}), testRendered);
  // The walk stops at the first failure.
  testRendered.clear();
  // Index 2 is the element with identifier 3. Elements 1 and 2 are drawn before it fails, and 4
  // and 5 are not reached.
  TestType::Record(elements[2]).value = testFailValue;
  eant_ElementListRender(nullptr, nullptr, nullptr, nullptr, list, nullptr, nullptr, nullptr, &err);
  EXPECT_TRUE(Reported(err.get(), "eant_ElementListRender", 3, "Error returned from eant_ElementRenderElement"));
  EXPECT_EQ((std::vector<int32_t>{1, 2}), testRendered);
  // Rendering treats a null list as an error, unlike counting, which answers 0 for it without a
  // report.
  eant_ElementListRender(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &err);
  EXPECT_TRUE(Reported(err.get(), "eant_ElementListRender", 1, "Invalid input element list"));
  eant_ElementListFree(&list);
}

TEST_F(ElementListTest, IncrementalRenderingVisitsABudgetOfElementsPerCall) {
  ErrorSlot err;
  // 1, group 2 (children 3 and 4), 5.
  Eant_Element *one = NewTestElement(1), *group = NewTestElement(2, nullptr, EANT_GROUP);
  Eant_Element *three = NewTestElement(3), *four = NewTestElement(4), *five = NewTestElement(5);
  // Identifiers are made equal to the values here, so the numbers in the rendered list are those
  // of the comment above.
  for (Eant_Element *e : {one, group, three, four, five}) e->id = TestType::Record(e).value;
  Adopt(group, {three, four});
  Eant_Element *list = Linked({one, group, five});
  // The stack stores element pointers, hence the item size and the address of the pointer in each
  // push. It carries the position of the walk from one call to the next, so the same render data
  // has to be passed until the walk is over.
  Eant_RenderData render{edlm_NewStack(sizeof(Eant_Element *), &err), 1, 0, 0};
  edlm_Push(render.stack, &list, &err);
  // With a budget of 1 each call visits one element (the group counts as one) and says more is
  // left; the call after the last one says the layer is drawn.
  std::vector<int32_t> results;
  // Six calls are expected: five that visit 1, 2, 3, 4 and 5, and one that finds nothing left. The
  // limit of 8 ends the loop even if the walk never reports that it is done.
  for (int call = 0; call < 8; ++call) {
    const int32_t done = eant_ElementListRenderIncremental(nullptr, &render, nullptr, nullptr, nullptr, nullptr,
                                                           nullptr, nullptr, &err);
    ASSERT_FALSE(err) << Chain(err);
    results.push_back(done);
    if (done) break;
  }
  EXPECT_EQ((std::vector<int32_t>{0, 0, 0, 0, 0, 1}), results);
  EXPECT_EQ((std::vector<int32_t>{1, 3, 4, 5}), testRendered) << "the group's children, not the group";
  // The group uses up budget and is counted as visited although it draws nothing itself, so 5
  // visits stand against 4 drawn elements.
  EXPECT_EQ(5, render.visited);
  // A larger budget: the same elements over fewer calls; criteria apply to every child.
  testRendered.clear();
  // The finished walk has used up the stack, so the list is pushed again to start a new one.
  edlm_Push(render.stack, &list, &err);
  render.budget = 3;
  Eant_Criteria odd{nullptr, nullptr, &OddOnly, nullptr};
  // The budget of 3 goes to element 1, the rejected group and element 5. That was the last
  // element, but the call still returns 0; only the next call finds the stack empty and returns 1.
  // Child 3 is odd, yet it is not drawn, because its group was turned down.
  EXPECT_EQ(0, eant_ElementListRenderIncremental(nullptr, &render, nullptr, nullptr, &odd, nullptr, nullptr, nullptr, &err));
  EXPECT_EQ(1, eant_ElementListRenderIncremental(nullptr, &render, nullptr, nullptr, &odd, nullptr, nullptr, nullptr, &err));
  EXPECT_EQ((std::vector<int32_t>{1, 5}), testRendered) << "the group (even) is not entered";
  // Missing render data also returns 1, so a caller that loops until the result is nonzero stops
  // here too.
  EXPECT_EQ(1, eant_ElementListRenderIncremental(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &err));
  EXPECT_TRUE(Reported(err.get(), "eant_ElementListRenderIncremental", 1, "Invalid input renderData"));
  // A failing element ends the walk with 1.
  edlm_Push(render.stack, &list, &err);
  TestType::Record(three).value = testFailValue;
  render.budget = 10;
  // The result 1 stands for a failed walk as well as a finished one, so only the error slot tells
  // them apart. The budget of 10 would cover the whole list, which leaves the failing child as the
  // reason the walk ends.
  EXPECT_EQ(1, eant_ElementListRenderIncremental(nullptr, &render, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &err));
  EXPECT_TRUE(Reported(err.get(), "eant_ElementListRenderIncremental", 8, "Error returned from eant_ElementRenderElement"));
  edlm_FreeList(render.stack);
  // The stack held only pointers to the elements; the elements themselves are still freed through
  // their list.
  eant_ElementListFree(&list);
}

// ---- Storage ----

class ElementFileTest : public PackageTest {
protected:
  void SetUp() override {
    PackageTest::SetUp();
    testElementFrees = 0;
    info_ = std::make_unique<TestInfo>();
  }
  // The annotation info and the file go before the base fixture is torn down, because the file was
  // opened with the toolkit_ that comes from there.
  void TearDown() override {
    info_.reset();
    if (file_.file) ehfa_FileClose(file_.file, nullptr);
    PackageTest::TearDown();
  }
  Eant_AnnotationInfo *Info() { return info_->get(); }

  // A new file (version 4) holding nothing yet.
  Eant_FileIO &Create() {
    ErrorSlot err;
    Close();
    // The result is a reference to the member file_, so a later Create, Reopen or Close changes
    // what an earlier caller still holds.
    file_ = {ehfa_FileCreate(Path("layer.img").c_str(), toolkit_, &err), EANT_ANNOTATION_VERSION, 0, 0, 0};
    EXPECT_NE(nullptr, file_.file) << Chain(err);
    return file_;
  }
  // The file reopened for reading, read as a layer of that version and flags word.
  Eant_FileIO &Reopen(int32_t version = EANT_ANNOTATION_VERSION, int32_t flags = 0) {
    ErrorSlot err;
    if (file_.file) ehfa_FileClose(file_.file, &err);
    // Version and flags come from the arguments and not from the file, which lets one written file
    // be read as a layer of several versions.
    file_ = {ehfa_FileOpen(Path("layer.img").c_str(), "r", toolkit_, &err), version, 0, flags, 0};
    EXPECT_NE(nullptr, file_.file) << Chain(err);
    return file_;
  }
  void Close() {
    if (file_.file) ehfa_FileClose(file_.file, nullptr);
    // Clearing the pointer keeps TearDown and the next Create or Reopen from closing the same file
    // twice.
    file_.file = nullptr;
  }

  // Three test elements with every part of the common part set; the second has no units.
  Eant_Element *Elements() {
    ErrorSlot err;
    Eant_Element *list = nullptr;
    for (int32_t i = 0; i < 3; ++i) {
      // Values 100 to 102 differ from the identifiers 0 to 2 that the stored elements carry, so a
      // mix-up of the two fields would be noticed.
      Eant_Element *e = NewTestElement(100 + i, Info());
      eant_ElementSetDescription(e, ("element " + std::to_string(i)).c_str(), &err);
      if (i != 1) eant_ElementSetUnits(e, EEVG_MAP, "meters", &err);
      // The numbers change with i, so no two elements share a matrix and a swapped record shows.
      // The polynomial is deleted right after it is set, which relies on the element keeping its
      // own copy.
      Efga_Polynomial *p = eant_AffinePolynomialCreate(nullptr, 0.25 * i, 1 + i, 2, &err);
      eant_ElementSetXformMatrix(e, p, &err);
      efga_PolynomialDelete(p, nullptr);
      eant_ElementBboxComputeAndReset(e, nullptr, &err);
      // The record numbers 40 to 42 are never 0, so a number that was read can be told from one
      // the older versions leave at 0.
      e->attributeRecordNumber = 40 + i;
      list = static_cast<Eant_Element *>(ellm_Add(list, ELLM_APPEND, e));
    }
    EXPECT_FALSE(err) << Chain(err);
    return list;
  }
  void Write(Eant_Element *list) {
    ErrorSlot err;
    // Each call starts layer.img anew, so a test can damage the file and write it again. Closing
    // it at the end means that reading has to go through the file on disk.
    eant_ElementNodeAndListWrite(&Create(), nullptr, EANT_ELEMENTLIST, "layer", list, &err);
    EXPECT_FALSE(err) << Chain(err);
    Close();
  }

  std::unique_ptr<TestInfo> info_;
  Eant_FileIO file_{};
  TestElementType type_; // the test type stands for polylines
};

// Reads the data as doubles, so it is meant for matrices of that type only. A missing matrix gives
// an empty vector, which makes two missing ones compare equal.
std::vector<double> MatrixValues(const Egda_BaseData *m) {
  if (!m) return {};
  const auto *v = reinterpret_cast<const double *>(m->origin);
  return std::vector<double>(v, v + m->count);
}

// The argument a is the element that was written and b the one read back. An ASSERT in here leaves
// only this helper, and the calling test carries on.
void ExpectSame(Eant_Element *a, Eant_Element *b, bool withRecordNumber = true) {
  EXPECT_EQ(a->id, b->id);
  EXPECT_STREQ(a->name.data, b->name.data);
  EXPECT_STREQ(a->description.data, b->description.data);
  EXPECT_EQ(a->elmType, b->elmType);
  for (auto member : {&Eant_Element::scaleUnits, &Eant_Element::positionUnits}) {
    // Both units must be present or both absent; the second element has none. Only then are the
    // definitions compared, where 1 means equal.
    ASSERT_EQ(a->*member == nullptr, b->*member == nullptr);
    if (a->*member) {
      EXPECT_EQ(1, eant_CoordDefinitionCompare(a->*member, b->*member, nullptr));
    }
  }
  for (auto member : {&Eant_Element::xformMatrix, &Eant_Element::ixformMatrix}) {
    // The doubles are compared exactly, with no tolerance: storing and reading must not change any
    // value.
    EXPECT_EQ(MatrixValues((a->*member)->coefficients), MatrixValues((b->*member)->coefficients));
    EXPECT_EQ(MatrixValues((a->*member)->constants), MatrixValues((b->*member)->constants));
  }
  EXPECT_EQ(MatrixValues(a->bBox), MatrixValues(b->bBox));
  // Without a record number the field has to be 0, not merely different from what was written.
  EXPECT_EQ(withRecordNumber ? a->attributeRecordNumber : 0, b->attributeRecordNumber);
  EXPECT_EQ(TestType::Record(a).value, TestType::Record(b).value);
  EXPECT_EQ(&TestType::Table(), b->functions);
}

TEST_F(ElementFileTest, AListWrittenAndReadBackAfterReopeningIsEqual) {
  Eant_Element *written = Elements();
  Write(written);
  for (int32_t flags : {0, 1}) {
    SCOPED_TRACE(flags);
    ErrorSlot err;
    Eant_Element *read = eant_ElementNodeAndListRead(Info(), &Reopen(EANT_ANNOTATION_VERSION, flags), nullptr,
                                                     EANT_ELEMENTLIST, &err);
    ASSERT_NE(nullptr, read) << Chain(err);
    EXPECT_FALSE(err) << Chain(err);
    // The count is asserted first because the loop below steps through both lists together and
    // would follow a null r if fewer elements had come back.
    ASSERT_EQ(3, eant_ElementListCount(read, &err));
    Eant_Element *r = read;
    for (Eant_Element *w = written; w; w = w->next, r = r->next) {
      ExpectSame(w, r);
      EXPECT_EQ(Info(), r->antInfo);
      // Checks the back pointer of the following element; the last element has no follower and is
      // compared with itself.
      EXPECT_EQ(r, r->next ? r->next->previous : r);
    }
    // The node's parent (the root) is current again.
    char *path = ehfa_CurrentEntryPath(file_.file, &err);
    EXPECT_STREQ(":", path);
    emsc_HeapFree(path);
    eant_ElementListFree(&read);
  }
  // The elements are entries "AntElement_<id>" below the node, each with the type's entry.
  ErrorSlot err;
  Reopen();
  EXPECT_NE(nullptr, ehfa_EntryPeek(file_.file, EHFA_PATH_PEEK, ":ElementList:AntElement_1:Test Info", &err));
  eant_ElementListFree(&written);
}

TEST_F(ElementFileTest, OlderLayersReadTheOlderRecordAndUnknownVersionsFail) {
  Eant_Element *written = Elements();
  Write(written);
  for (int32_t version : {0, 1, 2}) {
    SCOPED_TRACE(version);
    ErrorSlot err;
    Eant_Element *read = eant_ElementNodeAndListRead(Info(), &Reopen(version), nullptr, EANT_ELEMENTLIST, &err);
    ASSERT_NE(nullptr, read) << Chain(err);
    Eant_Element *r = read;
    // The file was written at the current version. Read as version 0 or 1, the numbers 40, 41 and
    // 42 come back as 0; from version 2 they are read.
    for (Eant_Element *w = written; w; w = w->next, r = r->next) ExpectSame(w, r, version >= 2);
    eant_ElementListFree(&read);
  }
  // One number above the current version 4 and one below the oldest version 0.
  for (int32_t version : {5, -1}) {
    ErrorSlot err;
    Reopen(version);
    EXPECT_EQ(nullptr, eant_ElementRead(Info(), &file_, ":ElementList:AntElement_0", EHFA_PATH, nullptr, &err));
    const std::string message = "Invalid annotation layer version number " + std::to_string(version);
    EXPECT_TRUE(Reported(err.get(), "eant_ElementRead", 11, message.c_str()));
  }
  // A single element read into a given one replaces its parts.
  ErrorSlot err;
  Reopen();
  // The second element was made without units and has identifier 1. Reading AntElement_0 over it
  // returns the same pointer, now with identifier 0 and with units it did not have before.
  Eant_Element *target = written->next;
  EXPECT_EQ(target, eant_ElementRead(Info(), &file_, ":ElementList:AntElement_0", EHFA_PATH, target, &err));
  EXPECT_EQ(0, target->id);
  EXPECT_STREQ("element 0", target->description.data);
  ASSERT_NE(nullptr, target->positionUnits) << "taken from the record";
  eant_ElementListFree(&written);
}

TEST_F(ElementFileTest, ADamagedRecordFailsTheReadNamingTheElementUnlessWhatCanBeReadIsAskedFor) {
  Eant_Element *written = Elements();
  // A damaged record of an element, or of the list node. Asked for, the elements before a damaged
  // element are kept, with a warning that names it; by default the read fails.
  struct Case {
    const char *entry;
    bool keep;
    std::vector<int32_t> kept; // the ids read when the read succeeds
    // Elements are counted from 1 in the text, so AntElement_1 is element 2. A null message marks
    // a damaged list node, where the read fails whether or not elements were to be kept.
    const char *message;       // of the list reader's report
  } cases[] = {
      {"AntElement_1", false, {}, "Element 2 of the list (AntElement_1) could not be read"},
      {"AntElement_1", true, {0}, "Element 2 of the list (AntElement_1) could not be read: the list ends before it"},
      {"AntElement_0", false, {}, "Element 1 of the list (AntElement_0) could not be read"},
      {"AntElement_0", true, {}, "Element 1 of the list (AntElement_0) could not be read: the list ends before it"},
      {"AntElement_2", false, {}, "Element 3 of the list (AntElement_2) could not be read"},
      {"ElementList", false, {}, nullptr},
      {"ElementList", true, {}, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.entry) + (c.keep ? " kept" : ""));
    // The previous case left a cut record behind, so every case begins with a freshly written
    // file.
    Write(written);
    sqlite3 *db = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open(Path("layer.img").c_str(), &db));
    // The hierarchical file is an SQLite database with its records in the table entry. Keeping
    // only the first 3 bytes leaves the entry in place, so it is still found, but its record is
    // too short to read.
    const std::string cut = "UPDATE entry SET data = substr(data, 1, 3) WHERE name = '" + std::string(c.entry) + "'";
    ASSERT_EQ(SQLITE_OK, sqlite3_exec(db, cut.c_str(), nullptr, nullptr, nullptr));
    sqlite3_close(db);
    Eant_FileIO &io = Reopen();
    // Here io refers to file_, and Reopen builds that anew each time, so the request to keep
    // elements does not carry over into the next case.
    if (c.keep) io.reserved |= EANT_FILEIO_KEEP_READ_ELEMENTS;
    ErrorSlot err;
    Eant_Element *read = eant_ElementNodeAndListRead(Info(), &io, nullptr, EANT_ELEMENTLIST, &err);
    ASSERT_TRUE(err) << "the damage is told";
    const std::string chain = Chain(err);
    if (!c.message) {
      EXPECT_EQ(nullptr, read);
      EXPECT_TRUE(Reported(err.get(), "eant_ElementNodeAndListRead", 2, "Error returned from eant_ElementNodeRead"));
      EXPECT_NE(std::string::npos, chain.find("Corrupt record in entry ElementList")) << chain;
      continue;
    }
    EXPECT_NE(std::string::npos, chain.find(std::string("eant_ElementListRead #1: ") + c.message)) << chain;
    EXPECT_NE(std::string::npos, chain.find(std::string("Corrupt record in entry ") + c.entry)) << chain;
    if (c.keep) {
      // The kept list arrives with the same reporter and code 3 as the failed read; the severity
      // of 1 is what marks it as a warning.
      EXPECT_EQ(1, err->severity);
      EXPECT_STREQ("eant_ElementNodeAndListRead", err->reporter);
      EXPECT_EQ(3, err->code);
      // With AntElement_0 damaged nothing comes before it, so the kept list is empty although
      // elements were asked for.
      EXPECT_EQ(c.kept, Ids(read));
    } else {
      EXPECT_TRUE(Reported(err.get(), "eant_ElementNodeAndListRead", 3, "Error returned from eant_ElementListRead"));
      EXPECT_EQ(nullptr, read);
    }
    eant_ElementListFree(&read);
  }
  eant_ElementListFree(&written);
}

TEST_F(ElementFileTest, ATypeCodeWithoutTypeOrAFailingReaderDiscardsTheList) {
  ErrorSlot err;
  Eant_Element *written = Elements();
  for (int32_t code : {EANT_LINE_GRID, EANT_VECTORS, EANT_UNDEFINEDELEMENTTYPE}) {
    SCOPED_TRACE(code);
    // Writing still works, since the element keeps its function table. Reading has only the stored
    // code to find a type by, and the fixture provides the test type for polylines alone.
    written->next->elmType = code;
    Write(written);
    // The first element is readable, but the result is null all the same: a bad second element
    // discards the list.
    EXPECT_EQ(nullptr, eant_ElementListRead(Info(), &Reopen(), ":ElementList", EHFA_CHILD_OF, &err));
    const std::string message = "Invalid element type " + std::to_string(code);
    EXPECT_TRUE(Reported(err.get(), "eant_ElementListRead", 2, message.c_str()));
  }
  written->next->elmType = EANT_POLYLINE;
  Write(written);
  // The type's entry of the last element is gone: its reader fails.
  Eant_FileIO &io = Reopen();
  Close();
  // The file is opened again with "r+" because an entry is about to be deleted. As io refers to
  // file_, the new handle is also the one that TearDown closes.
  io.file = ehfa_FileOpen(Path("layer.img").c_str(), "r+", toolkit_, &err);
  ASSERT_NE(nullptr, ehfa_EntrySeek(io.file, EHFA_PATH, ":ElementList:AntElement_2:Test Info", &err));
  ASSERT_EQ(0, ehfa_EntryDelete(io.file, &err));
  ehfa_EntrySeek(io.file, EHFA_PATH, ":", &err);
  EXPECT_EQ(nullptr, eant_ElementListRead(Info(), &io, ":ElementList", EHFA_CHILD_OF, &err));
  // The 2 in the report is the one in AntElement_2, the third element of the list.
  EXPECT_TRUE(Reported(err.get(), "eant_ElementListRead", 3, "Error returned from readElement for element 2"));
  eant_ElementListFree(&written);
}

TEST_F(ElementFileTest, EmptyListsMissingNodesAndBadArguments) {
  ErrorSlot err;
  // An empty list writes no node, with a warning.
  eant_ElementNodeAndListWrite(&Create(), nullptr, EANT_ELEMENTLIST, "layer", nullptr, &err);
  ASSERT_TRUE(err);
  EXPECT_EQ(1, err->severity);
  EXPECT_EQ(2, err->code);
  EXPECT_STREQ("Input elmList is NULL", err->message);
  EXPECT_EQ(nullptr, ehfa_EntryPeek(file_.file, EHFA_PATH_PEEK, ":ElementList", &err));
  // Reading a layer without a list node gives an empty list, with a warning.
  EXPECT_EQ(nullptr, eant_ElementNodeAndListRead(Info(), &file_, nullptr, EANT_ELEMENTLIST, &err));
  ASSERT_TRUE(err);
  EXPECT_EQ(1, err->severity);
  EXPECT_STREQ("Error returned from eant_ElementNodeRead", err->message);
  // A list node without elements fails to read.
  eant_ElementNodeWrite(&file_, nullptr, EANT_SYMBOLELEMENTLIST, &err);
  ASSERT_FALSE(err) << Chain(err);
  ehfa_EntrySeek(file_.file, EHFA_PARENT, nullptr, &err);
  // A missing node is only a warning, as above, but a node that exists and has no elements is
  // reported as a failed list read.
  EXPECT_EQ(nullptr, eant_ElementNodeAndListRead(Info(), &file_, nullptr, EANT_SYMBOLELEMENTLIST, &err));
  EXPECT_TRUE(Reported(err.get(), "eant_ElementNodeAndListRead", 3, "Error returned from eant_ElementListRead"));
  // Each row holds a call that has to fail in its argument checks, with the reporter, code and
  // text expected from it; the loop below runs them all on the same slot.
  struct Case {
    const char *reporter;
    int code;
    const char *message;
    std::function<void(Eerr_ErrorReport **)> call;
  } cases[] = {
      {"eant_ElementNodeWrite", 6, "Invalid input nodeType",
       [this](Eerr_ErrorReport **r) { eant_ElementNodeWrite(&file_, nullptr, 2, r); }},
      {"eant_ElementNodeRead", 6, "Invalid input nodeType",
       [this](Eerr_ErrorReport **r) { eant_ElementNodeRead(&file_, nullptr, -1, r); }},
      {"eant_ElementNodeWrite", 1, "Invalid input fileIO", [](Eerr_ErrorReport **r) { eant_ElementNodeWrite(nullptr, nullptr, 0, r); }},
      {"eant_ElementNodeAndListWrite", 1, "Invalid input fileIO",
       [](Eerr_ErrorReport **r) { eant_ElementNodeAndListWrite(nullptr, nullptr, 0, "a", nullptr, r); }},
      {"eant_ElementNodeAndListRead", 1, "Invalid input fileIO",
       [this](Eerr_ErrorReport **r) { eant_ElementNodeAndListRead(Info(), nullptr, nullptr, 0, r); }},
      {"eant_ElementWrite", 4, "Invalid input element",
       [this](Eerr_ErrorReport **r) { eant_ElementWrite(&file_, nullptr, EHFA_CHILD, nullptr, r); }},
      {"eant_ElementRead", 1, "Invalid input fileIO",
       [this](Eerr_ErrorReport **r) { eant_ElementRead(Info(), nullptr, nullptr, EHFA_CHILD, nullptr, r); }},
      {"eant_ElementListWrite", 1, "Invalid input element",
       [this](Eerr_ErrorReport **r) { eant_ElementListWrite(&file_, nullptr, EHFA_CHILD, nullptr, r); }},
  };
  for (const Case &c : cases) {
    c.call(&err);
    EXPECT_TRUE(Reported(err.get(), c.reporter, c.code, c.message));
  }
  // A file of a toolkit without the package.
  Eant_FileIO bare{file_.file, 4, 0, 0, 0};
  Eint_InitToolkitData *saved = file_.file->init;
  // The toolkit data is taken off the open file for this one call and put back afterwards, because
  // the same file is still to be closed in TearDown.
  file_.file->init = nullptr;
  eant_ElementWrite(&bare, nullptr, EHFA_CHILD, nullptr, &err);
  EXPECT_TRUE(Reported(err.get(), "eant_ElementWrite", 2, "Toolkit has not been initialized"));
  file_.file->init = saved;
}

// A type whose write asks the user to stop while its element of value 102 is written.
void WriteThenInterrupt(Eant_FileIO *io, const char *path, int32_t position, Eant_Element *element,
                        Eerr_ErrorReport **err) {
  // The element is written first and the interrupt is set afterwards, so the entry is already in
  // the file when the writer notices the request.
  TestType::Write(io, path, position, element, err);
  if (TestType::Record(element).value == 102) esmg_InterruptSet();
}

TEST_F(ElementFileTest, TheWriterStopsAtTheFirstFailureOrUserInterrupt) {
  // The table is the test type's own with only the write slot replaced. It is static because the
  // elements point to it until they are freed.
  static const Eant_ElementFunctions interrupting = [] {
    Eant_ElementFunctions t = TestType::Table();
    t.writeElement = &WriteThenInterrupt;
    return t;
  }();
  ErrorSlot err;
  Eant_Element *list = Elements();
  for (Eant_Element *e = list; e; e = e->next) e->functions = &interrupting;
  Eant_FileIO &io = Create();
  esmg_InterruptClear();
  // The new entry becomes the current one, and the list is then written below it as its children.
  ehfa_EntryWrite(io.file, nullptr, "ElementList", nullptr, EHFA_CHILD, &err);
  eant_ElementListWrite(&io, nullptr, EHFA_CHILD, list, &err);
  // The interrupt would otherwise still be set for the writes below, which are expected to stop
  // with code 2 for a failing element and not with code 3.
  esmg_InterruptClear();
  // Interrupted while the last element was written: still reported, the elements stay written.
  EXPECT_TRUE(Reported(err.get(), "eant_ElementListWrite", 3, "User interrupted annotation layer write"));
  for (const char *name : {":ElementList:AntElement_0", ":ElementList:AntElement_2"})
    EXPECT_NE(nullptr, ehfa_EntryPeek(io.file, EHFA_PATH_PEEK, name, &err)) << name;
  // A failing element stops the walk; a null error slot is accepted.
  TestType::Record(list->next).value = testFailValue;
  ehfa_EntryWrite(io.file, nullptr, "Second", nullptr, EHFA_CHILD, &err);
  eant_ElementListWrite(&io, nullptr, EHFA_CHILD, list, &err);
  EXPECT_TRUE(Reported(err.get(), "eant_ElementListWrite", 2, "Error returned from eant_ElementWriteElement"));
  // The path ":" puts this entry under the root, wherever the failed write left the current
  // position; the lookups below expect it there.
  ehfa_EntryWrite(io.file, ":", "Third", nullptr, EHFA_CHILD, &err);
  // With no slot to report to, the failure shows only in the file: the first element is there, and
  // the second, which fails, is not.
  eant_ElementListWrite(&io, nullptr, EHFA_CHILD, list, nullptr);
  EXPECT_NE(nullptr, ehfa_EntryPeek(io.file, EHFA_PATH_PEEK, ":Third:AntElement_0", &err));
  EXPECT_EQ(nullptr, ehfa_EntryPeek(io.file, EHFA_PATH_PEEK, ":Third:AntElement_1", &err));
  eant_ElementListFree(&list);
}

} // namespace
