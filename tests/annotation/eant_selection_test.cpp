// The selection of a layer and what is done to it: toggling, picking, the drawing-order changes
// with their undo, align and distribute, restyling, grouping, ungrouping and deleting, with and
// without an undo stack; and the undo records of annotation edits themselves.
#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "annotation_testing.h"
#include "crash_testing.h"
#include "ellm.h"

namespace {

using namespace taviron::annotation::testing;

// The stored corners of the element as its axis-aligned box {xmin, ymin, xmax, ymax}.
std::vector<double> BoxOf(Eant_Element *element) {
  Evec_Bbox *box = eant_ElementBoundingBoxGet(element, nullptr, nullptr);
  if (!box) return {};
  const auto *v = reinterpret_cast<const double *>(box->origin);
  std::vector<double> values(v, v + 4);
  evec_BboxDelete(box, nullptr);
  return values;
}

// The test type with a hit test (the coordinate inside its box) and a line-style setter that keeps
// the style number in the record's value (a style the test may refuse).
int32_t refusedStyle = -1;
int32_t CoordIn(Eint_InitToolkitData *, Eant_StyleLibrary *, Eant_SymbolLibrary *, Eant_Criteria *,
                Eant_Element *element, _exfr_XForm *, Eant_CoordSysConversion *, Egda_BaseData *coord,
                Eerr_ErrorReport **) {
  const std::vector<double> b = BoxOf(element);
  const auto *c = reinterpret_cast<const double *>(coord->origin);
  return c[0] >= b[0] && c[0] <= b[2] && c[1] >= b[1] && c[1] <= b[3];
}
void SetLineStyle(Eant_AnnotationInfo *, Eant_Element *element, int32_t number, Eant_CoordSysConversion *,
                  Eerr_ErrorReport **err) {
  if (number == refusedStyle) {
    *err = eerr_CreateErrorReport("SetLineStyle", 1, 2, nullptr, "refused");
    return;
  }
  TestType::Record(element).value = number;
}
const Eant_ElementFunctions &Table() {
  static const Eant_ElementFunctions table = [] {
    Eant_ElementFunctions t = TestType::Table();
    t.coordInElement = &CoordIn;
    t.setLineStyleAndRecalcBbox = &SetLineStyle;
    return t;
  }();
  return table;
}

// What the selection callbacks saw: the user data stored at creation, and the entries deleted.
struct Calls {
  bool store = false;
  int created = 0, deleted = 0;
};
void Create(void *userData, Eant_SelectedElement *entry, Eerr_ErrorReport **) {
  auto *calls = static_cast<Calls *>(userData);
  ++calls->created;
  if (calls->store) entry->userData = calls;
}
void Delete(Eant_SelectedElement *entry, Eerr_ErrorReport **) { ++static_cast<Calls *>(entry->userData)->deleted; }

void Count(void *, void *userData, Eerr_ErrorReport **) { ++*static_cast<int *>(userData); }

class SelectionTest : public HeapTest {
protected:
  void SetUp() override {
    HeapTest::SetUp();
    testElementFrees = 0;
    refusedStyle = -1;
  }
  void TearDown() override {
    eant_SelectedElementListFree(&info_->selectedElements);
    eant_ElementListFree(&info_->elements);
    egda_BaseDataDelete(info_->antHead->bBox, nullptr);
    info_->antHead->bBox = nullptr;
    for (Eant_Callback *&list : info_->callbacks) eant_CallbackFree(&list);
    HeapTest::TearDown();
  }

  // A test element named `name` whose box is (x0, y0)-(x1, y1), not in the layer.
  Eant_Element *Make(const std::string &name, double x0, double y0, double x1, double y1) {
    Eant_Element *element = NewTestElement(0, info_.get());
    element->functions = &Table();
    element->antInfo = info_.get();
    TestType::Record(element) = {0, x0, y0, x1, y1};
    eant_ElementSetName(element, name.c_str(), nullptr);
    eant_ElementBboxComputeAndReset(element, nullptr, nullptr);
    return element;
  }
  // The layer holds one element per letter, in order, the i-th with the box (2i, 0)-(2i + 1, 1).
  void Layer(const std::string &names) {
    double x = 0;
    for (char name : names) {
      Eant_Element *element = Make(std::string(1, name), x, 0, x + 1, 1);
      info_->elements = static_cast<Eant_Element *>(ellm_Add(info_->elements, ELLM_APPEND, element));
      x += 2;
    }
  }
  // A group without children named `name`, appended to the layer.
  Eant_Element *EmptyGroup(const char *name) {
    ErrorSlot err;
    Eant_Element *group = eant_GroupElementCreate(info_.get(), &err);
    EXPECT_NE(nullptr, group) << Chain(err);
    if (!group) return nullptr;
    eant_ElementSetName(group, name, nullptr);
    info_->elements = static_cast<Eant_Element *>(ellm_Add(info_->elements, ELLM_APPEND, group));
    return group;
  }
  // Element `name` made a unit square centred at x = centre.
  void PlaceAt(const char *name, double centre) {
    Eant_Element *element = E(name);
    TestType::Record(element) = {0, centre - 0.5, 0, centre + 0.5, 1};
    eant_ElementBboxComputeAndReset(element, nullptr, nullptr);
  }
  // The top-level element of that name.
  Eant_Element *E(const std::string &name) {
    for (Eant_Element *element = info_->elements; element; element = element->next)
      if (Name(element) == name) return element;
    ADD_FAILURE() << "no element " << name;
    return nullptr;
  }
  static std::string Name(const Eant_Element *element) { return element->name.data ? element->name.data : "?"; }
  // The names of a list in order; the layer's when none is given.
  std::string Order(Eant_Element *list = nullptr) {
    std::string names;
    for (Eant_Element *element = list ? list : info_->elements; element; element = element->next) {
      names += Name(element);
      if (element->previous && element->previous->next != element) names += "!"; // a broken link
    }
    return names;
  }
  std::string Selected() {
    std::string names;
    for (Eant_SelectedElement *entry = info_->selectedElements; entry; entry = entry->next) {
      names += Name(entry->element);
      if (entry->element->selected != 1) names += "!";
    }
    return names;
  }
  // Toggles the elements named, in order.
  void Select(const std::string &names) {
    for (char name : names) {
      ErrorSlot err;
      eant_ToggleElementSelectDeselect(info_.get(), E(std::string(1, name)), nullptr, nullptr, nullptr, &err);
      ASSERT_FALSE(err) << Chain(err);
    }
  }

  TestInfo info_;
  Eant_CoordSysConversion conversion_{};
};

// ---- The list ----

TEST_F(SelectionTest, TogglingTwiceLeavesTheSelectionAndDeletesOnlyWhatCreateStored) {
  Layer("AB");
  for (bool store : {false, true}) {
    SCOPED_TRACE(store);
    Calls calls;
    calls.store = store;
    int selected = 0, deselected = 0;
    eant_AddElementSelectedCallback(info_.get(), &Count, &selected, nullptr);
    eant_AddElementDeselectedCallback(info_.get(), &Count, &deselected, nullptr);
    Select("A");
    ErrorSlot err;
    for (int i = 0; i < 2; ++i) eant_ToggleElementSelectDeselect(info_.get(), E("B"), &Create, &Delete, &calls, &err);
    ASSERT_FALSE(err) << Chain(err);
    EXPECT_EQ("A", Selected());
    EXPECT_EQ(0, E("B")->selected);
    EXPECT_EQ(1, calls.created);
    EXPECT_EQ(store ? 1 : 0, calls.deleted);
    EXPECT_EQ(2, selected);
    EXPECT_EQ(1, deselected);
    eant_SelectedElementListDeselect(&info_->selectedElements, nullptr, &err);
    EXPECT_EQ("", Selected());
    EXPECT_EQ(0, E("A")->selected);
    for (Eant_Callback *&list : info_->callbacks) eant_CallbackFree(&list);
  }
}

TEST_F(SelectionTest, ManyTogglesKeepTheOrderAndTheFlags) {
  Layer("ABCDEF");
  Select("FBDACE");
  EXPECT_EQ("FBDACE", Selected());
  Select("EFB"); // the last, the first and one between
  EXPECT_EQ("DAC", Selected());
  Select("BE");
  EXPECT_EQ("DACBE", Selected());
  ErrorSlot err;
  EXPECT_EQ(5, eant_SelectedElementsCount(info_.get(), &err));
  EXPECT_EQ(1, eant_SelectedElementListLookup(info_->selectedElements, E("E"), &err));
  EXPECT_EQ(0, eant_SelectedElementListLookup(info_->selectedElements, E("F"), &err));
  EXPECT_EQ(1, eant_SelectedElementsCanBeFlipped(info_.get(), &err));
  // A copy of the selection, in drawing order.
  Eant_Element *copies = eant_SelectedElementsCopy(info_.get(), &err);
  ASSERT_FALSE(err) << Chain(err);
  EXPECT_EQ("ABCDE", Order(copies));
  eant_ElementListFree(&copies);
  // A function over the selection, in selection order; the first failure stops it.
  std::string seen;
  const auto visit = [](Eant_AnnotationInfo *, void *context, Eant_Element *element, void *, Eerr_ErrorReport **e) {
    auto &names = *static_cast<std::string *>(context);
    names += element->name.data;
    if (names.size() == 2) *e = eerr_CreateErrorReport("visit", 1, 2, nullptr, "stop");
  };
  eant_SelectedElementsApplyFunction(info_.get(), &seen, visit, nullptr, &err);
  EXPECT_EQ("DA", seen);
  EXPECT_TRUE(Reported(err, "eant_SelectedElementsApplyFunction", 3, "Error returned from function")) << Chain(err);
  eant_SelectedElementsApplyFunction(info_.get(), &seen, nullptr, nullptr, &err);
  EXPECT_TRUE(Reported(err, "eant_SelectedElementsApplyFunction", 2, "Invalid input function")) << Chain(err);
}

// The function applied to the selection may change it: an element it deselects (its own or one
// further on) is not visited after that, and every element still selected is visited once.
TEST_F(SelectionTest, AFunctionOverTheSelectionMayDeselect) {
  struct Case {
    const char *drop; // deselected by the function when it visits the first letter
    const char *seen, *left;
  } cases[] = {{"AA", "ABC", "BC"}, {"AB", "AC", "AC"}, {"AC", "AB", "AB"}, {"BB", "ABC", "AC"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.drop);
    Layer("ABC");
    Select("ABC");
    struct Context {
      const Case *c;
      std::string seen;
    } context{&c, ""};
    const auto visit = [](Eant_AnnotationInfo *info, void *data, Eant_Element *element, void *, Eerr_ErrorReport **e) {
      auto &context = *static_cast<Context *>(data);
      context.seen += element->name.data;
      if (element->name.data[0] != context.c->drop[0]) return;
      for (Eant_Element *at = info->elements; at; at = at->next)
        if (at->name.data[0] == context.c->drop[1]) eant_ToggleElementSelectDeselect(info, at, nullptr, nullptr, nullptr, e);
    };
    ErrorSlot err;
    eant_SelectedElementsApplyFunction(info_.get(), &context, visit, nullptr, &err);
    EXPECT_FALSE(err) << Chain(err);
    EXPECT_EQ(c.seen, context.seen);
    EXPECT_EQ(c.left, Selected());
    eant_SelectedElementListFree(&info_->selectedElements);
    eant_ElementListFree(&info_->elements);
  }
}

TEST_F(SelectionTest, ADeselectionRefusedByTheApplicationKeepsWhatItDidNotReach) {
  Layer("ABCD");
  Calls calls;
  calls.store = true;
  ErrorSlot err;
  for (const char *name : {"A", "B", "C"})
    eant_ToggleElementSelectDeselect(info_.get(), E(name), &Create, &Delete, &calls, &err);
  const auto refuseB = [](Eant_SelectedElement *entry, Eerr_ErrorReport **e) {
    if (std::string(entry->element->name.data) == "B") *e = eerr_CreateErrorReport("refuseB", 1, 2, nullptr, "no");
  };
  eant_SelectedElementListDeselect(&info_->selectedElements, refuseB, &err);
  EXPECT_TRUE(Reported(err, "eant_SelectedElementListDeselect", 1, "Error returned from eant_SelectedElementDeselect"))
      << Chain(err);
  EXPECT_EQ("AB", Selected()); // C, the last, went first
  EXPECT_EQ(0, E("C")->selected);
  Select("DC"); // appended after the entries kept
  EXPECT_EQ("ABDC", Selected());
  eant_ToggleElementSelectDeselect(info_.get(), E("B"), nullptr, refuseB, nullptr, &err);
  EXPECT_TRUE(Reported(err, "eant_ToggleElementSelectDeselect", 2, "Error returned from eant_SelectedElementDeselect"))
      << Chain(err);
  EXPECT_EQ(1, E("B")->selected);
}

// ---- Picking ----

TEST_F(SelectionTest, PickingAtAPointTakesTheFrontElementAndFollowsTheToggleRules) {
  Layer("ABC");
  // A and B overlap at (0.5, 0.5): B, drawn later, is hit.
  Eant_Element *b = E("B");
  TestType::Record(b) = {0, 0, 0, 1.5, 1};
  eant_ElementBboxComputeAndReset(b, nullptr, nullptr);
  Egda_BaseData *at = egda_BaseDataCreate(2, 1, EGDA_TYPE_F64, EGDA_MATRIX, nullptr, nullptr);
  const auto pick = [&](double x, double y, int32_t toggle) {
    reinterpret_cast<double *>(at->origin)[0] = x;
    reinterpret_cast<double *>(at->origin)[1] = y;
    ErrorSlot err;
    const int32_t hit =
        eant_CreateSelectedElementListFromCoordExt(info_.get(), nullptr, &conversion_, at, toggle, nullptr, nullptr,
                                                   nullptr, &err);
    EXPECT_FALSE(err) << Chain(err);
    return hit;
  };
  EXPECT_EQ(1, pick(0.5, 0.5, 0));
  EXPECT_EQ("B", Selected());
  EXPECT_EQ(1, pick(4.5, 0.5, 1)); // toggled in
  EXPECT_EQ("BC", Selected());
  EXPECT_EQ(1, pick(0.5, 0.5, 0)); // already selected: the rest stays
  EXPECT_EQ("BC", Selected());
  EXPECT_EQ(1, pick(4.5, 0.5, 1)); // toggled out
  EXPECT_EQ("B", Selected());
  EXPECT_EQ(1, pick(0.2, 0.5, 1) + pick(0.2, 0.5, 0) - 1); // A is covered by B there
  EXPECT_EQ(0, pick(50, 50, 1)); // nothing hit, toggle: nothing changes
  EXPECT_EQ("B", Selected());
  EXPECT_EQ(0, pick(50, 50, 0)); // nothing hit: the selection goes
  EXPECT_EQ("", Selected());
  // A coordinate of two columns is refused under the one name of both operations.
  Egda_BaseData *two = egda_BaseDataCreate(2, 2, EGDA_TYPE_F64, EGDA_MATRIX, nullptr, nullptr);
  ErrorSlot err;
  EXPECT_EQ(0, eant_CreateSelectedElementListFromCoord(info_.get(), nullptr, &conversion_, two, 0, nullptr, nullptr,
                                                       nullptr, &err));
  EXPECT_TRUE(Reported(err, "eant_CreateSelectedElementListFromCoord", 2, "Input coord is not valid")) << Chain(err);
  EXPECT_EQ(0, eant_CreateSelectedElementListFromCoordExt(nullptr, nullptr, &conversion_, at, 0, nullptr, nullptr,
                                                          nullptr, &err));
  EXPECT_TRUE(Reported(err, "eant_CreateSelectedElementListFromCoord", 1, "Invalid input antInfo")) << Chain(err);
  egda_BaseDataDelete(two, nullptr);
  egda_BaseDataDelete(at, nullptr);
}

TEST_F(SelectionTest, ABoxOrPolygonPickTakesOnlyWhatLiesWhollyInside) {
  Layer("ABCD"); // x ranges 0-1, 2-3, 4-5, 6-7
  Select("D");
  Evec_Bbox *box = evec_BboxCreate(nullptr);
  const double around[] = {0, -1, 5, 2}; // xmin, ymin, xmax, ymax: A and B inside, C's edge on it
  std::memcpy(box->origin, around, sizeof around);
  ErrorSlot err;
  eant_CreateSelectedElementListFromBbox(info_.get(), nullptr, &conversion_, box, nullptr, nullptr, nullptr, &err);
  ASSERT_FALSE(err) << Chain(err);
  EXPECT_EQ("ABC", Selected());
  const double touching[] = {1, -1, 4.5, 2}; // touches A, overlaps C, holds B
  std::memcpy(box->origin, touching, sizeof touching);
  eant_CreateSelectedElementListFromBbox(info_.get(), nullptr, &conversion_, box, nullptr, nullptr, nullptr, &err);
  EXPECT_EQ("B", Selected());
  eant_CreateSelectedElementListFromBbox(info_.get(), nullptr, nullptr, box, nullptr, nullptr, nullptr, &err);
  EXPECT_TRUE(Reported(err, "eant_CreateSelectedElementListFromBbox", 3, "Invalid input coordConvert")) << Chain(err);
  eant_CreateSelectedElementListFromBbox(info_.get(), nullptr, &conversion_, nullptr, nullptr, nullptr, nullptr, &err);
  EXPECT_TRUE(Reported(err, "eant_CreateSelectedElementListFromBbox", 2, "Invalid input bBox")) << Chain(err);
  evec_BboxDelete(box, nullptr);

  // A polygon holding B and C whole and half of D.
  Egda_BaseData *area = egda_BaseDataCreate(2, 4, EGDA_TYPE_F64, EGDA_MATRIX, nullptr, nullptr);
  const double corners[] = {1.5, -1, 1.5, 2, 6.5, 2, 6.5, -1};
  std::memcpy(area->origin, corners, sizeof corners);
  eant_CreateSelectedElementListFromPolygonalArea(info_.get(), nullptr, area, nullptr, nullptr, nullptr, &err);
  ASSERT_FALSE(err) << Chain(err);
  EXPECT_EQ("BC", Selected());
  eant_CreateSelectedElementListFromPolygonalArea(info_.get(), nullptr, nullptr, nullptr, nullptr, nullptr, &err);
  EXPECT_TRUE(Reported(err, "eant_CreateSelectedElementListFromPolygonalArea", 2, "Invalid input area")) << Chain(err);
  egda_BaseDataDelete(area, nullptr);
}

// A group without children has no box, so it lies inside no pick box: the elements before and
// after it in the layer are picked all the same.
TEST_F(SelectionTest, ABoxPickPassesOverAGroupWithoutChildren) {
  Layer("AB");
  Eant_Element *group = EmptyGroup("G");
  ASSERT_NE(nullptr, group);
  Eant_Element *c = Make("C", 8, 0, 9, 1);
  info_->elements = static_cast<Eant_Element *>(ellm_Add(info_->elements, ELLM_APPEND, c));
  Evec_Bbox *box = evec_BboxCreate(nullptr);
  const double around[] = {-1, -1, 10, 2};
  std::memcpy(box->origin, around, sizeof around);
  ErrorSlot err;
  eant_CreateSelectedElementListFromBbox(info_.get(), nullptr, &conversion_, box, nullptr, nullptr, nullptr, &err);
  evec_BboxDelete(box, nullptr);
  ASSERT_FALSE(err) << Chain(err);
  EXPECT_EQ("ABC", Selected());
  EXPECT_EQ(0, group->selected);
}

// ---- Drawing order ----

TEST_F(SelectionTest, TheDrawingOrderChangesAndTheirUndo) {
  using Change = void (*)(Eant_AnnotationInfo *, Eerr_ErrorReport **);
  const struct {
    const char *selected;
    Change change;
    const char *order;
    int32_t moved;
  } cases[] = {{"BC", &eant_SelectedElementsBringToFront, "ADBC", 2},
               {"BC", &eant_SelectedElementsSendToBack, "BCAD", 2},
               {"BC", &eant_SelectedElementsBringForward, "ADBC", 2},
               {"BC", &eant_SelectedElementsSendBackward, "BCAD", 2},
               {"AB", &eant_SelectedElementsSendBackward, "ABCD", 0},
               {"AB", &eant_SelectedElementsBringForward, "CABD", 2},
               {"CB", &eant_SelectedElementsBringToFront, "ADBC", 2},
               {"AC", &eant_SelectedElementsBringForward, "BADC", 2},
               {"BD", &eant_SelectedElementsSendBackward, "BADC", 2},
               {"ABCD", &eant_SelectedElementsSendToBack, "ABCD", 4},
               {"AD", &eant_SelectedElementsBringToFront, "BCAD", 2}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.selected + std::string(" to ") + c.order);
    Layer("ABCD");
    Select(c.selected);
    int listModified = 0;
    eant_AddElementListModifiedCallback(info_.get(), &Count, &listModified, nullptr);
    {
      TestUndoStack undo(info_.get(), 0);
      ErrorSlot err;
      c.change(info_.get(), &err);
      ASSERT_FALSE(err) << Chain(err);
      EXPECT_EQ(c.order, Order());
      EXPECT_EQ(c.selected, Selected());
      EXPECT_EQ(1, listModified);
      EXPECT_EQ(1, info_->modified);
      EXPECT_EQ(1, undo.Items(&eant_UndoListModification));
      EXPECT_EQ(c.moved, undo.Items(&eant_UndoRepositionInList));
      undo.Undo(&err);
      ASSERT_FALSE(err) << Chain(err);
      EXPECT_EQ("ABCD", Order());
      EXPECT_EQ(2, listModified);
    }
    // Without an undo stack the same, with nothing recorded.
    c.change(info_.get(), nullptr);
    EXPECT_EQ(c.order, Order());
    TearDown();
    SetUp();
  }
}

TEST_F(SelectionTest, AnOrderChangeThatCannotBeRecordedChangesNothing) {
  Layer("ABCD");
  Select("B");
  TestUndoStack undo(info_.get(), 0);
  eudo_UndoStackDeleteTransaction(undo.stack, 0); // no open transaction
  ErrorSlot err;
  eant_SelectedElementsBringToFront(info_.get(), &err);
  EXPECT_TRUE(Reported(err, "eant_SelectedElementsBringToFront", 2,
                       "Error returned from eant_UndoSetupUndoListModification"))
      << Chain(err);
  EXPECT_EQ("ABCD", Order());
  // Nothing selected: nothing happens and nothing is reported.
  Select("B");
  eant_SelectedElementsSendToBack(info_.get(), &err);
  EXPECT_FALSE(err) << Chain(err);
  eant_SelectedElementsBringToFront(nullptr, &err);
  EXPECT_TRUE(Reported(err, "eant_SelectedElementsBringToFront", 1, "Invalid input annotation info")) << Chain(err);
}

TEST_F(SelectionTest, TakingTheSelectionOutRemembersWhatFollowedEachElement) {
  Layer("ABCDE");
  Select("DAB");
  ErrorSlot err;
  Eant_Element *a = E("A"), *b = E("B"), *c = E("C"), *d = E("D"), *e = E("E");
  Eant_Element *taken = eant_SelectedElementsSubsetOut(info_.get(), &err);
  EXPECT_EQ("ABD", Order(taken));
  EXPECT_EQ("CE", Order());
  EXPECT_EQ(b, a->formerNext);
  EXPECT_EQ(c, b->formerNext);
  EXPECT_EQ(e, d->formerNext);
  // One run from an element of a chain, appended to a subset.
  Eant_Element *subset = nullptr;
  c->selected = 1;
  EXPECT_EQ(e, eant_SelectedElementsSubsetOutConsecutive(c, &subset, &err));
  EXPECT_EQ("C", Order(subset));
  EXPECT_EQ("E", Order());
  EXPECT_EQ(nullptr, eant_SelectedElementsSubsetOutConsecutive(nullptr, &subset, &err));
  EXPECT_TRUE(Reported(err, "eant_SelectedElementsSubsetOutConsecutive", 1, "Invalid input annotation info"))
      << Chain(err);
  c->selected = 0;
  eant_SelectedElementListFree(&info_->selectedElements);
  eant_ElementListFree(&taken);
  eant_ElementListFree(&subset);
}

// ---- Align and distribute ----

TEST_F(SelectionTest, AligningLeftEdgesMovesOnlyX) {
  Layer("ABC");
  Eant_Element *b = E("B");
  TestType::Record(b) = {0, 10, 5, 14, 9};
  eant_ElementBboxComputeAndReset(b, nullptr, nullptr);
  Select("BAC");
  TestUndoStack undo(info_.get());
  ErrorSlot err;
  eant_SelectedElementsAlign(info_.get(), nullptr, EANT_ALIGN_LEFT, EANT_ALIGN_NONE, &err);
  ASSERT_FALSE(err) << Chain(err);
  EXPECT_EQ((std::vector<double>{10, 5, 14, 9}), BoxOf(b));
  EXPECT_EQ((std::vector<double>{10, 0, 11, 1}), BoxOf(E("A")));
  EXPECT_EQ((std::vector<double>{10, 0, 11, 1}), BoxOf(E("C")));
  EXPECT_EQ(3, undo.Items(&eant_UndoTransformation)); // the reference moves by nothing
  // Centres and top edges, then undone.
  eant_SelectedElementsAlign(info_.get(), nullptr, EANT_ALIGN_CENTER, EANT_ALIGN_TOP, &err);
  EXPECT_EQ((std::vector<double>{11.5, 8, 12.5, 9}), BoxOf(E("A")));
  undo.Undo(&err);
  ASSERT_FALSE(err) << Chain(err);
  EXPECT_EQ((std::vector<double>{0, 0, 1, 1}), BoxOf(E("A")));
  EXPECT_EQ((std::vector<double>{4, 0, 5, 1}), BoxOf(E("C")));
}

// A group without children among the selection has no box: the elements after it are aligned all
// the same, and the group stays as it is.
TEST_F(SelectionTest, AligningPassesOverAGroupWithoutChildren) {
  Layer("AB");
  ErrorSlot err;
  Eant_Element *group = EmptyGroup("G");
  ASSERT_NE(nullptr, group);
  Eant_Element *b = E("B");
  TestType::Record(b) = {0, 10, 5, 14, 9};
  eant_ElementBboxComputeAndReset(b, nullptr, nullptr);
  Select("BGA");
  eant_SelectedElementsAlign(info_.get(), nullptr, EANT_ALIGN_LEFT, EANT_ALIGN_TOP, &err);
  ASSERT_FALSE(err) << Chain(err);
  EXPECT_EQ((std::vector<double>{10, 8, 11, 9}), BoxOf(E("A")));
  EXPECT_EQ(nullptr, group->bBox);
}

TEST_F(SelectionTest, DistributingSpreadsTheCentresEvenly) {
  Layer("ABC");
  PlaceAt("A", 10);
  PlaceAt("B", 0);
  PlaceAt("C", 1);
  Select("ABC");
  ErrorSlot err;
  for (int32_t mode : {1, 3, -1}) { // not a mode: nothing moves, nothing is reported
    eant_SelectedElementsDistribute(info_.get(), nullptr, mode, 0, EANT_DISTRIBUTE_NONE, 0, &err);
    EXPECT_FALSE(err) << Chain(err);
    EXPECT_EQ((std::vector<double>{0.5, 0, 1.5, 1}), BoxOf(E("C")));
  }
  eant_SelectedElementsDistribute(info_.get(), nullptr, EANT_DISTRIBUTE_SPREAD, 0, EANT_DISTRIBUTE_NONE, 0, &err);
  ASSERT_FALSE(err) << Chain(err);
  EXPECT_EQ((std::vector<double>{9.5, 0, 10.5, 1}), BoxOf(E("A")));
  EXPECT_EQ((std::vector<double>{-0.5, 0, 0.5, 1}), BoxOf(E("B")));
  EXPECT_EQ((std::vector<double>{4.5, 0, 5.5, 1}), BoxOf(E("C")));
  // Vertically all share one centre: spread over nothing, they stay.
  eant_SelectedElementsDistribute(info_.get(), nullptr, EANT_DISTRIBUTE_NONE, 0, EANT_DISTRIBUTE_SPREAD, 0, &err);
  EXPECT_EQ((std::vector<double>{4.5, 0, 5.5, 1}), BoxOf(E("C")));
}

// A group without children among the selection has no box: the others are spread as without it.
TEST_F(SelectionTest, DistributingPassesOverAGroupWithoutChildren) {
  Layer("ABC");
  ErrorSlot err;
  Eant_Element *group = EmptyGroup("G");
  ASSERT_NE(nullptr, group);
  PlaceAt("A", 10);
  PlaceAt("B", 0);
  PlaceAt("C", 1);
  Select("AGBC");
  eant_SelectedElementsDistribute(info_.get(), nullptr, EANT_DISTRIBUTE_SPREAD, 0, EANT_DISTRIBUTE_SPREAD, 0, &err);
  ASSERT_FALSE(err) << Chain(err);
  EXPECT_EQ((std::vector<double>{9.5, 0, 10.5, 1}), BoxOf(E("A")));
  EXPECT_EQ((std::vector<double>{-0.5, 0, 0.5, 1}), BoxOf(E("B")));
  EXPECT_EQ((std::vector<double>{4.5, 0, 5.5, 1}), BoxOf(E("C")));
  EXPECT_EQ(nullptr, group->bBox);
}

TEST_F(SelectionTest, AFailedMoveInADistributeLeavesTheUndoSwitchOn) {
  Layer("ABC");
  Select("ABC");
  TestUndoStack undo(info_.get(), 1);
  eudo_UndoStackDeleteTransaction(undo.stack, 0); // the moves cannot be recorded
  ErrorSlot err;
  eant_SelectedElementsDistribute(info_.get(), nullptr, EANT_DISTRIBUTE_SPREAD, 0, EANT_DISTRIBUTE_NONE, 0, &err);
  EXPECT_TRUE(Reported(err, "eant_SelectedElementsDistribute", 7, "Error returned from eant_ElementUpdateByPoly"))
      << Chain(err);
  EXPECT_EQ(1, info_->undoFlag);
}

// ---- Restyling ----

TEST_F(SelectionTest, RestylingRecordsOneModificationPerElementAndUndoesIt) {
  Layer("ABC");
  Select("CA");
  {
    TestUndoStack undo(info_.get(), 0);
    ErrorSlot err;
    eant_SelectedElementsSetLineStyle(info_.get(), nullptr, 7, &err);
    ASSERT_FALSE(err) << Chain(err);
    EXPECT_EQ(7, TestType::Record(E("A")).value);
    EXPECT_EQ(0, TestType::Record(E("B")).value);
    EXPECT_EQ(2, undo.Items(&eant_UndoModification));
    undo.Undo(&err);
    ASSERT_FALSE(err) << Chain(err);
    EXPECT_EQ(0, TestType::Record(E("A")).value);
    EXPECT_EQ("CA", Selected()); // the restored elements stay selected
    // A failure stops the walk: the element before it keeps its style and its record.
    undo.Open();
    refusedStyle = 9;
    eant_SelectedElementsSetLineStyle(info_.get(), nullptr, 9, &err);
    EXPECT_TRUE(Reported(err, "eant_SelectedElementsSetLineStyle", 4,
                         "Error returned from eant_ElementSetLineStyleAndRecalcBbox"))
        << Chain(err);
    EXPECT_EQ(0, undo.Items());
  }
  // Without an undo stack every element is restyled and nothing is recorded or lost.
  ErrorSlot err;
  eant_SelectedElementsSetLineStyle(info_.get(), nullptr, 5, &err);
  ASSERT_FALSE(err) << Chain(err);
  EXPECT_EQ(5, TestType::Record(E("A")).value);
  EXPECT_EQ(5, TestType::Record(E("C")).value);
  eant_SelectedElementsSetSymbolDataScaleAndOverrideColor(info_.get(), nullptr, 1, 1, nullptr, 0, 0, &err);
  EXPECT_TRUE(Reported(err, "eant_SelectedElementsSetSymbolDataScaleAndOverrideColor", 2,
                       "Invalid input symbolScaleUnits"))
      << Chain(err);
  // Symbol data goes to symbol elements only: test elements are left alone.
  eant_SelectedElementsSetSymbolData(info_.get(), nullptr, nullptr, &err);
  EXPECT_FALSE(err) << Chain(err);
}

// ---- Structure ----

TEST_F(SelectionTest, GroupingPutsTheGroupWhereTheFirstStoodAndItsUndoPutsTheChildrenBack) {
  Layer("ABCDE");
  Select("DB");
  Calls calls;
  calls.store = true;
  TestUndoStack undo(info_.get(), 0);
  ErrorSlot err;
  Eant_Element *group =
      eant_SelectedElementsGroup(info_.get(), &conversion_, "G", "a group", &Create, &Delete, &calls, &err);
  ASSERT_NE(nullptr, group) << Chain(err);
  EXPECT_EQ("AGCE", Order());
  EXPECT_EQ("BD", Order(group->child));
  EXPECT_EQ("G", Selected());
  EXPECT_EQ((std::vector<double>{2, 0, 7, 1}), BoxOf(group));
  EXPECT_EQ(1, undo.Items(&eant_UndoListModification));
  EXPECT_EQ(1, undo.Items(&eant_UndoGroup));
  undo.Undo(&err);
  ASSERT_FALSE(err) << Chain(err);
  EXPECT_EQ("ABCDE", Order());
  EXPECT_EQ("", Selected());
  EXPECT_EQ(1, calls.deleted); // the group's entry, deselected with the record's callback
  EXPECT_EQ(nullptr, E("B")->parent);
  EXPECT_EQ((std::vector<double>{2, 0, 7, 1}), TestUndoStack::damaged);
}

TEST_F(SelectionTest, GroupingWithoutAStackOrARecordLosesNothing) {
  Layer("ABC");
  Select("AB");
  ErrorSlot err;
  Eant_Element *group = eant_SelectedElementsGroup(info_.get(), &conversion_, "G", nullptr, nullptr, nullptr, nullptr, &err);
  ASSERT_NE(nullptr, group) << Chain(err);
  EXPECT_EQ("GC", Order());
  EXPECT_EQ("AB", Order(group->child));
  // A stack without an open transaction: the group cannot be recorded and is not made.
  eant_SelectedElementListDeselect(&info_->selectedElements, nullptr, &err);
  Select("C");
  TestUndoStack undo(info_.get(), 0);
  eudo_UndoStackDeleteTransaction(undo.stack, 0);
  EXPECT_EQ(nullptr,
            eant_SelectedElementsGroup(info_.get(), &conversion_, "H", nullptr, nullptr, nullptr, nullptr, &err));
  EXPECT_TRUE(Reported(err, "eant_SelectedElementsGroup", 2, "Error returned from eant_UndoSetupUndoListModification"))
      << Chain(err);
  EXPECT_EQ("GC", Order());
  EXPECT_EQ("C", Selected());
  // Nothing selected: no group and no report.
  eant_SelectedElementListDeselect(&info_->selectedElements, nullptr, &err);
  EXPECT_EQ(nullptr, eant_SelectedElementsGroup(info_.get(), &conversion_, "H", nullptr, nullptr, nullptr, nullptr, &err));
  EXPECT_FALSE(err);
}

TEST_F(SelectionTest, UngroupingSelectsTheChildrenAndItsUndoRestoresTheGroupWithItsBox) {
  Layer("ABCD");
  Select("BC");
  ErrorSlot err;
  Eant_Element *group = eant_SelectedElementsGroup(info_.get(), &conversion_, "G", nullptr, nullptr, nullptr, nullptr, &err);
  ASSERT_NE(nullptr, group) << Chain(err);
  Select("A");
  TestUndoStack undo(info_.get(), 0);
  eant_SelectedElementsUngroup(info_.get(), nullptr, nullptr, nullptr, &err);
  ASSERT_FALSE(err) << Chain(err);
  EXPECT_EQ("ABCD", Order());
  EXPECT_EQ("ABC", Selected()); // A stays; the children are selected in order
  EXPECT_EQ(nullptr, E("B")->parent);
  EXPECT_EQ(1, undo.Items(&eant_UndoUngroup));
  undo.Undo(&err);
  ASSERT_FALSE(err) << Chain(err);
  EXPECT_EQ("AGD", Order());
  EXPECT_EQ("BC", Order(group->child));
  EXPECT_EQ(group, group->child->parent);
  EXPECT_EQ("A", Selected());
  EXPECT_EQ((std::vector<double>{2, 0, 5, 1}), BoxOf(group));
  EXPECT_EQ((std::vector<double>{2, 0, 5, 1}), TestUndoStack::damaged);
  // Ungrouped without a stack, the group is freed.
  Select("G");
  info_->undoStack = nullptr;
  eant_SelectedElementsUngroup(info_.get(), nullptr, nullptr, nullptr, &err);
  info_->undoStack = undo.stack;
  ASSERT_FALSE(err) << Chain(err);
  EXPECT_EQ("ABCD", Order());
}

TEST_F(SelectionTest, DeletingRecordsTheElementsWhenATransactionIsOpen) {
  Layer("ABCD");
  ErrorSlot err;
  eant_SelectedElementsDelete(info_.get(), nullptr, &err); // nothing selected
  EXPECT_EQ("ABCD", Order());
  Select("AD");
  {
    TestUndoStack undo(info_.get(), 0);
    eant_SelectedElementsDelete(info_.get(), &Delete, &err);
    ASSERT_FALSE(err) << Chain(err);
    EXPECT_EQ("BC", Order());
    EXPECT_EQ("", Selected());
    EXPECT_EQ(2, undo.Items(&eant_UndoDeletion));
    EXPECT_EQ(0, testElementFrees);
    // Undone, D (followed by nothing) comes back last and A (followed by the head) as the head.
    undo.Undo(&err);
    ASSERT_FALSE(err) << Chain(err);
    EXPECT_EQ("ABCD", Order());
    // Purged without undoing, the record frees the element.
    undo.Open();
    Select("B");
    eant_SelectedElementsDelete(info_.get(), nullptr, &err);
    EXPECT_EQ("ACD", Order());
    eudo_UndoStackPurgeAll(undo.stack);
    EXPECT_EQ(1, testElementFrees);
    // A stack without an open transaction is purged, the elements freed.
    Select("C");
    eant_SelectedElementsDelete(info_.get(), nullptr, &err);
    ASSERT_FALSE(err) << Chain(err);
    EXPECT_EQ("AD", Order());
    EXPECT_EQ(2, testElementFrees);
  }
  // No stack: freed at once.
  Select("A");
  eant_SelectedElementsDelete(info_.get(), nullptr, &err);
  EXPECT_EQ("D", Order());
  EXPECT_EQ(3, testElementFrees);
}

TEST_F(SelectionTest, AMoveThenADeleteThenTheirUndoTouchOnlyLiveElements) {
  Layer("ABC");
  TestUndoStack undo(info_.get(), 1);
  Efga_Polynomial *shift = eant_TranslatePolynomialCreate(nullptr, 5, 0, nullptr);
  ErrorSlot err;
  eant_ElementUpdateByPoly(info_.get(), nullptr, E("B"), shift, &err);
  efga_PolynomialDelete(shift, nullptr);
  ASSERT_FALSE(err) << Chain(err);
  undo.Open("delete");
  Select("B");
  eant_SelectedElementsDelete(info_.get(), nullptr, &err);
  ASSERT_FALSE(err) << Chain(err);
  EXPECT_EQ("AC", Order());
  undo.Undo(&err);
  ASSERT_FALSE(err) << Chain(err);
  undo.Undo(&err);
  ASSERT_FALSE(err) << Chain(err);
  EXPECT_EQ("ABC", Order());
  EXPECT_EQ((std::vector<double>{2, 0, 3, 1}), BoxOf(E("B")));
  EXPECT_EQ(0, eudo_UndoStackCount(undo.stack));
}

// ---- The undo records ----

TEST_F(SelectionTest, SetUpsReportAMissingInfoOrStackAndKeepNothing) {
  Layer("A");
  Eant_Element *a = E("A");
  Efga_Polynomial *shift = eant_TranslatePolynomialCreate(nullptr, 1, 1, nullptr);
  const struct {
    const char *reporter;
    std::function<void(Eant_AnnotationInfo *, Eerr_ErrorReport **)> setUp;
  } cases[] = {
      {"eant_UndoSetupUndoTransformation", [&](auto *i, auto **e) { eant_UndoSetupUndoTransformation(i, a, shift, e); }},
      {"eant_UndoSetupUndoModification",
       [&](auto *i, auto **e) { eant_UndoSetupUndoModification(i, a, eant_ElementBackup(a, nullptr), e); }},
      {"eant_UndoSetupUndoListModification", [&](auto *i, auto **e) { eant_UndoSetupUndoListModification(i, e); }},
      {"eant_UndoSetupUndoCreation", [&](auto *i, auto **e) { eant_UndoSetupUndoCreation(i, a, nullptr, e); }},
      {"eant_UndoSetupUndoDeletion", [&](auto *i, auto **e) { eant_UndoSetupUndoDeletion(i, a, e); }},
      {"eant_UndoSetupUndoRepositionInList", [&](auto *i, auto **e) { eant_UndoSetupUndoRepositionInList(i, a, e); }},
      {"eant_UndoSetupUndoGroup", [&](auto *i, auto **e) { eant_UndoSetupUndoGroup(i, a, nullptr, e); }},
      {"eant_UndoSetupUndoUngroup", [&](auto *i, auto **e) { eant_UndoSetupUndoUngroup(i, a, a, a, nullptr, e); }}};
  const int64_t live = emsc_TestLiveBlocks();
  for (const auto &c : cases) {
    SCOPED_TRACE(c.reporter);
    ErrorSlot err;
    c.setUp(nullptr, &err);
    EXPECT_TRUE(Reported(err, c.reporter, 1, "Invalid input annotation info")) << Chain(err);
    c.setUp(info_.get(), &err); // no stack
    EXPECT_TRUE(Reported(err, c.reporter, 2, "Error returned from eudo_UndoStackPush")) << Chain(err);
    EXPECT_EQ(live, emsc_TestLiveBlocks()); // a backup handed over is freed
  }
  // A polynomial without an inverse cannot be recorded.
  TestUndoStack undo(info_.get());
  Efga_Polynomial *flat = eant_ScalePolynomialCreate(nullptr, 0, 1, nullptr);
  ErrorSlot err;
  eant_UndoSetupUndoTransformation(info_.get(), a, flat, &err);
  EXPECT_TRUE(Reported(err, "eant_UndoSetupUndoTransformation", 2, "Error returned from efga_PolynomialCopy"))
      << Chain(err);
  EXPECT_EQ(0, undo.Items());
  efga_PolynomialDelete(flat, nullptr);
  efga_PolynomialDelete(shift, nullptr);
}

TEST_F(SelectionTest, UndoCallbacksRefuseMissingRecords) {
  const struct {
    Eudo_UndoFunction undo;
    const char *reporter, *message;
  } cases[] = {{&eant_UndoTransformation, "eant_UndoTransformation", "Invalid undoData"},
               {&eant_UndoModification, "eant_UndoModification", "Invalid undoData"},
               {&eant_UndoListModification, "eant_UndoListModification", "Invalid antINfo"},
               {&eant_UndoCreation, "eant_UndoCreation", "Invalid input undoData"},
               {&eant_UndoDeletion, "eant_UndoDeletion", "Invalid undoData"},
               {&eant_UndoRepositionInList, "eant_UndoRepositionInList", "Invalid undoData"},
               {&eant_UndoGroup, "eant_UndoGroup", "Invalid input undoData"},
               {&eant_UndoUngroup, "eant_UndoUngroup", "Invalid input undoData"}};
  for (const auto &c : cases) {
    ErrorSlot err;
    EXPECT_EQ(nullptr, c.undo(0, nullptr, &err));
    EXPECT_TRUE(Reported(err, c.reporter, 1, c.message)) << Chain(err);
  }
}

// A layer freed with its edits still on the application's stack: undoing them is refused with the
// callbacks' reports and touches nothing of the layer, and purging frees what the records hold.
TEST_F(SelectionTest, EditsOfAFreedLayerAreNotUndone) {
  ErrorSlot err;
  Eant_AnnotationInfo *info = eant_AnnotationInfoCreate(nullptr, &err);
  ASSERT_NE(nullptr, info) << Chain(err);
  info->antHead = eant_AntHeaderCreate(nullptr);
  for (const char *name : {"A", "B", "C", "D"}) {
    Eant_Element *element = NewTestElement(0, info);
    element->functions = &Table();
    element->antInfo = info;
    eant_ElementSetName(element, name, nullptr);
    eant_ElementBboxComputeAndReset(element, nullptr, nullptr);
    info->elements = static_cast<Eant_Element *>(ellm_Add(info->elements, ELLM_APPEND, element));
  }
  const auto select = [&](const char *name) {
    for (Eant_Element *element = info->elements; element; element = element->next)
      if (std::string(element->name.data) == name)
        eant_ToggleElementSelectDeselect(info, element, nullptr, nullptr, nullptr, &err);
  };
  Eudo_UndoStack *stack = eudo_UndoStackStartNewTransaction(nullptr, "move", 0, nullptr, &err);
  info->undoStack = stack;
  info->undoFlag = 1;
  Efga_Polynomial *shift = eant_TranslatePolynomialCreate(nullptr, 5, 0, nullptr);
  eant_ElementUpdateByPoly(info, nullptr, info->elements->next, shift, &err); // a transformation
  efga_PolynomialDelete(shift, nullptr);
  eudo_UndoStackStartNewTransaction(stack, "delete", 0, nullptr, &err);
  select("D");
  eant_SelectedElementsDelete(info, nullptr, &err); // a deletion holding D
  eudo_UndoStackStartNewTransaction(stack, "group", 0, nullptr, &err);
  select("A");
  select("B");
  ASSERT_NE(nullptr, eant_SelectedElementsGroup(info, nullptr, "G", nullptr, nullptr, nullptr, nullptr, &err));
  eudo_UndoStackStartNewTransaction(stack, "ungroup", 0, nullptr, &err);
  eant_SelectedElementsUngroup(info, nullptr, nullptr, nullptr, &err); // an ungrouping holding G
  ASSERT_FALSE(err) << Chain(err);
  ASSERT_EQ(4, eudo_UndoStackCount(stack));

  eant_AnnotationInfoFree(&info);
  for (int32_t left = 4; left > 0; --left) {
    eudo_UndoStackUndoLastTransaction(stack, &err);
    EXPECT_TRUE(Reported(err, "eudo_UndoStackUndoLastTransaction", 1, "Error undoing item")) << Chain(err);
    EXPECT_EQ(left - 1, eudo_UndoStackCount(stack));
  }
  edlm_FreeList(stack);
}

TEST_F(SelectionTest, UndoingACreationTakesTheElementOutAndFreesIt) {
  Layer("AB");
  Calls calls;
  calls.store = true;
  ErrorSlot err;
  eant_ToggleElementSelectDeselect(info_.get(), E("B"), &Create, &Delete, &calls, &err);
  Select("A");
  int cut = 0;
  eant_AddElementCutCallback(info_.get(), &Count, &cut, nullptr);
  TestUndoStack undo(info_.get(), 0);
  eant_UndoSetupUndoCreation(info_.get(), E("B"), &Delete, &err);
  ASSERT_FALSE(err) << Chain(err);
  undo.Undo(&err);
  ASSERT_FALSE(err) << Chain(err);
  EXPECT_EQ("A", Order());
  EXPECT_EQ("A", Selected());
  EXPECT_EQ(1, calls.deleted);
  EXPECT_EQ(1, cut);
  EXPECT_EQ(1, testElementFrees);
  EXPECT_EQ((std::vector<double>{2, 0, 3, 1}), TestUndoStack::damaged);
}

// An edit, the layer written (its modified flag cleared), then the edit undone: the layer differs
// from what was written, so its modified flag is set again and its close writes the undone state
// instead of leaving the edit in the file.
TEST_F(SelectionTest, AnUndoAfterAWriteMarksTheLayerModified) {
  using Edit = std::function<void(Eant_AnnotationInfo *, Eerr_ErrorReport **)>;
  const struct {
    const char *edit;
    Edit apply;
    const char *undone;
  } cases[] = {
      {"restyle", [](Eant_AnnotationInfo *info, Eerr_ErrorReport **err) { eant_SelectedElementsSetLineStyle(info, nullptr, 7, err); }, "ABCD"},
      {"delete", [](Eant_AnnotationInfo *info, Eerr_ErrorReport **err) { eant_SelectedElementsDelete(info, nullptr, err); }, "ABCD"},
      {"bring to front", [](Eant_AnnotationInfo *info, Eerr_ErrorReport **err) { eant_SelectedElementsBringToFront(info, err); }, "ABCD"},
      {"group", [this](Eant_AnnotationInfo *info, Eerr_ErrorReport **err) {
         eant_SelectedElementsGroup(info, &conversion_, "g", nullptr, nullptr, nullptr, nullptr, err);
       }, "ABCD"},
      {"create", [this](Eant_AnnotationInfo *info, Eerr_ErrorReport **err) {
         Eant_Element *element = Make("N", 10, 0, 11, 1);
         info->elements = static_cast<Eant_Element *>(ellm_Add(info->elements, ELLM_APPEND, element));
         eant_UndoSetupUndoCreation(info, element, nullptr, err);
       }, "ABCD"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.edit);
    Layer("ABCD");
    Select("BC");
    {
      TestUndoStack undo(info_.get(), 1);
      ErrorSlot err;
      c.apply(info_.get(), &err);
      ASSERT_FALSE(err) << Chain(err);
      info_->modified = 0; // written
      undo.Undo(&err);
      ASSERT_FALSE(err) << Chain(err);
      EXPECT_EQ(c.undone, Order());
      EXPECT_EQ(1, info_->modified);
    }
    TearDown();
    SetUp();
  }
  // An ungrouping undone, after a write.
  Layer("AB");
  Select("AB");
  ErrorSlot err;
  eant_SelectedElementsGroup(info_.get(), &conversion_, "g", nullptr, nullptr, nullptr, nullptr, &err);
  TestUndoStack undo(info_.get(), 1);
  eant_SelectedElementsUngroup(info_.get(), nullptr, nullptr, nullptr, &err);
  ASSERT_FALSE(err) << Chain(err);
  EXPECT_EQ("AB", Order());
  info_->modified = 0;
  undo.Undo(&err);
  ASSERT_FALSE(err) << Chain(err);
  EXPECT_EQ("g", Order());
  EXPECT_EQ(1, info_->modified);
}

TEST_F(SelectionTest, GroupingLosesNothingWhenAnAllocationFails) {
  // The n-th allocation of the heap fails, for n = 1, 2, ... until grouping succeeds: after every
  // failure each element is in the layer, alone or in the group, and the report says so.
  int64_t n = 1;
  for (;; ++n) {
    SCOPED_TRACE(n);
    Layer("ABCD");
    Select("BC");
    Eant_Element *group = nullptr;
    ErrorSlot err;
    {
      TestUndoStack undo(info_.get(), 0);
      {
        taviron::testing::FailAllocation fail(n);
        group = eant_SelectedElementsGroup(info_.get(), &conversion_, "G", nullptr, nullptr, nullptr, nullptr, &err);
      }
      const std::string order = Order();
      if (order == "AGD") {
        EXPECT_EQ(group, E("G"));
        EXPECT_EQ("BC", Order(group->child));
      } else {
        EXPECT_EQ("ABCD", order);
        EXPECT_EQ(nullptr, group);
        EXPECT_EQ("BC", Selected());
      }
      EXPECT_EQ(err.get() == nullptr, order == "AGD" && Selected() == "G") << Chain(err);
    }
    const bool done = !err;
    TearDown();
    SetUp();
    if (done || n > 200) break;
  }
  EXPECT_GT(n, 8);
  EXPECT_LT(n, 200);
}
// ---- Random edits undone ----

// A layer of test elements edited by a random sequence of the edits that record undo, one
// transaction each, then undone transaction by transaction: after each undo the layer is as it
// was before that edit, element by element. Each sequence runs in a child process under a limit of
// processor time, so that an undo which never returns fails the test instead of hanging it.
class RandomUndoTest : public SelectionTest {
protected:
  // The layer depth first: name, value, stored box and, below a group, its children; a link
  // that does not lead back, or a child whose parent is not its group, is marked.
  std::string Describe(Eant_Element *list, Eant_Element *parent = nullptr) {
    std::string text;
    for (Eant_Element *element = list; element; element = element->next) {
      text += Name(element);
      if (element->previous && element->previous->next != element) text += "!";
      if (element->parent != parent) text += "^";
      if (element->elmType != EANT_GROUP) text += ":" + std::to_string(TestType::Record(element).value);
      for (double v : BoxOf(element)) text += " " + std::to_string(std::lround(v * 100));
      if (element->child) text += " (" + Describe(element->child, element) + ")";
      text += "; ";
    }
    return text;
  }
  std::vector<Eant_Element *> TopLevel() {
    std::vector<Eant_Element *> elements;
    for (Eant_Element *element = info_->elements; element; element = element->next) elements.push_back(element);
    return elements;
  }
  // Deselects everything, then selects each top-level element with one chance in `odds`.
  bool SelectSome(std::mt19937 &random, int odds) {
    eant_SelectedElementListDeselect(&info_->selectedElements, nullptr, nullptr);
    for (Eant_Element *element : TopLevel())
      if (random() % odds == 0)
        eant_ToggleElementSelectDeselect(info_.get(), element, nullptr, nullptr, nullptr, nullptr);
    return info_->selectedElements != nullptr;
  }

  // One edit chosen at random; a description of it, or "" when nothing could be done.
  std::string Edit(std::mt19937 &random, int &made, Eerr_ErrorReport **err) {
    switch (random() % 7) {
    case 0: { // create
      const std::string name = "n" + std::to_string(made++);
      const double x = static_cast<double>(random() % 40);
      Eant_Element *element = Make(name, x, 2, x + 1, 3);
      info_->elements = static_cast<Eant_Element *>(ellm_Add(info_->elements, ELLM_APPEND, element));
      eant_UndoSetupUndoCreation(info_.get(), element, nullptr, err);
      return "create " + name;
    }
    case 1: // delete
      if (!SelectSome(random, 4)) return "";
      eant_SelectedElementsDelete(info_.get(), nullptr, err);
      return "delete";
    case 2: { // move
      const std::vector<Eant_Element *> elements = TopLevel();
      if (elements.empty()) return "";
      Eant_Element *element = elements[random() % elements.size()];
      Efga_Polynomial *shift = eant_TranslatePolynomialCreate(nullptr, 1 + random() % 5, 1, nullptr);
      eant_ElementUpdateByPoly(info_.get(), nullptr, element, shift, err);
      efga_PolynomialDelete(shift, nullptr);
      return "move " + Name(element);
    }
    case 3: { // group
      if (!SelectSome(random, 3)) return "";
      const std::string name = "g" + std::to_string(made++);
      eant_SelectedElementsGroup(info_.get(), &conversion_, name.c_str(), nullptr, nullptr, nullptr, nullptr, err);
      return "group " + name;
    }
    case 4: // ungroup
      if (!SelectSome(random, 2)) return "";
      eant_SelectedElementsUngroup(info_.get(), nullptr, nullptr, nullptr, err);
      return "ungroup";
    case 5: { // arrange
      using Change = void (*)(Eant_AnnotationInfo *, Eerr_ErrorReport **);
      const Change changes[] = {&eant_SelectedElementsBringToFront, &eant_SelectedElementsSendToBack,
                                &eant_SelectedElementsBringForward, &eant_SelectedElementsSendBackward};
      if (!SelectSome(random, 3)) return "";
      changes[random() % 4](info_.get(), err);
      return "arrange";
    }
    default: // restyle
      if (!SelectSome(random, 3)) return "";
      eant_SelectedElementsSetLineStyle(info_.get(), nullptr, 1 + static_cast<int32_t>(random() % 9), err);
      return "restyle";
    }
  }

  // The sequence of the seed, edited and undone; "" when every undo gave back the layer before
  // its edit, else what went wrong.
  std::string Run(unsigned seed, int edits) {
    std::mt19937 random(seed);
    Layer("ABCDEFGH");
    TestUndoStack undo(info_.get(), 1);
    eudo_UndoStackDeleteTransaction(undo.stack, 0);
    std::vector<std::string> before, done;
    int made = 0;
    for (int i = 0; i < edits; ++i) {
      const std::string layer = Describe(info_->elements);
      undo.Open();
      ErrorSlot err;
      const std::string edit = Edit(random, made, &err);
      if (err) return "edit " + edit + " failed: " + Chain(err);
      if (edit.empty()) { // nothing to do: the transaction goes
        eudo_UndoStackDeleteTransaction(undo.stack, eudo_UndoStackCount(undo.stack) - 1);
        continue;
      }
      before.push_back(layer);
      done.push_back(edit);
    }
    eant_SelectedElementListDeselect(&info_->selectedElements, nullptr, nullptr);
    while (!before.empty()) {
      ErrorSlot err;
      undo.Undo(&err);
      if (err) return "undo of " + done.back() + " failed: " + Chain(err);
      const std::string layer = Describe(info_->elements);
      if (layer != before.back()) {
        std::string edits;
        for (const std::string &edit : done) edits += edit + ", ";
        return "after " + edits + "undone to\n  " + layer + "\nexpected\n  " + before.back();
      }
      before.pop_back();
      done.pop_back();
    }
    return "";
  }
};

// Runs work (what went wrong, "" when nothing did) in a child process that a limit of processor
// time ends; what went wrong, "did not finish in time" when the limit ended it. The limit bounds
// the child's own work (a sequence takes a few milliseconds of it), so a loaded machine, which
// only stretches the time it waits, never reaches it, while an undo that loops for ever does.
std::string InChild(const std::function<std::string()> &work, rlim_t seconds = 20) {
  int fds[2];
  if (::pipe(fds) != 0) return "no pipe";
  const taviron::testing::ChildRun run = taviron::testing::RunInChild([&] {
    ::close(fds[0]);
    const rlimit limit{seconds, seconds}; // SIGXCPU, then SIGKILL past the hard limit
    if (::setrlimit(RLIMIT_CPU, &limit) != 0) return 3;
    const std::string fault = work();
    if (!fault.empty() && ::write(fds[1], fault.data(), fault.size()) < 0) return 2;
    return fault.empty() ? 0 : 1;
  });
  ::close(fds[1]);
  std::string fault;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) fault.append(buffer, static_cast<size_t>(n));
  ::close(fds[0]);
  if (run.status < 0) return "did not finish in time";
  return run.status == 0 ? "" : fault.empty() ? "failed" : fault;
}

TEST_F(RandomUndoTest, EverySequenceOfEditsUndoesToTheLayerAsItWas) {
  constexpr unsigned kSequences = 80;
  constexpr int kEdits = 24;
  for (unsigned seed = 1; seed <= kSequences; ++seed)
    ASSERT_EQ("", InChild([&] { return Run(seed, kEdits); })) << "sequence " << seed;
}

// The sequences that went wrong when a group's undo read its children's followers at undo time:
// one put the children back out of order, the other never returned. Each runs under the same limit
// of processor time as the random sequences, so a hang still ends the test.
TEST_F(RandomUndoTest, AGroupUndoneAfterLaterReorderingsPutsEachChildWhereItStood) {
  const struct {
    const char *layer;
    std::vector<std::pair<const char *, int>> edits; // selection, then 0 group, 1 ungroup, 2 to front
  } cases[] = {{"ABCD", {{"AC", 0}, {"G", 1}, {"AB", 0}}},
               {"ABC", {{"ABC", 0}, {"G", 1}, {"B", 2}, {"C", 2}}}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.layer);
    EXPECT_EQ("", InChild([&]() -> std::string {
      Layer(c.layer);
      TestUndoStack undo(info_.get(), 0);
      eudo_UndoStackDeleteTransaction(undo.stack, 0);
      for (const auto &[selection, edit] : c.edits) {
        undo.Open();
        eant_SelectedElementListDeselect(&info_->selectedElements, nullptr, nullptr);
        Select(selection);
        ErrorSlot err;
        if (edit == 0)
          eant_SelectedElementsGroup(info_.get(), &conversion_, "G", nullptr, nullptr, nullptr, nullptr, &err);
        else if (edit == 1)
          eant_SelectedElementsUngroup(info_.get(), nullptr, nullptr, nullptr, &err);
        else
          eant_SelectedElementsBringToFront(info_.get(), &err);
        if (err) return Chain(err);
      }
      eant_SelectedElementListDeselect(&info_->selectedElements, nullptr, nullptr);
      for (size_t i = 0; i < c.edits.size(); ++i) {
        ErrorSlot err;
        undo.Undo(&err);
        if (err) return Chain(err);
      }
      return Order() == c.layer ? "" : "undone to " + Order();
    }));
  }
}

// ---- A layer edited through the selection, stored and read back ----

class EditedLayerTest : public PackageTest {
protected:
  // What a list holds, depth first: name, type, stored corners and, for polylines, the line style.
  static std::string Describe(Eant_Element *list) {
    std::string text;
    for (Eant_Element *e = list; e; e = e->next) {
      text += (e->name.data ? e->name.data : "?") + std::string(" ") + std::to_string(e->elmType);
      if (e->bBox)
        for (int32_t i = 0; i < 8; ++i)
          text += " " + std::to_string(std::lround(reinterpret_cast<const double *>(e->bBox->origin)[i] * 1000));
      if (e->elmType == EANT_POLYLINE) text += " style " + std::to_string(static_cast<Eant_Polyline *>(e->info)->lineStyle);
      text += "\n";
      if (e->child) text += "(\n" + Describe(e->child) + ")\n";
    }
    return text;
  }
  // The layer drawn on a canvas of 100 x 100 pixels.
  std::vector<Eevg_Color> Drawn(Eant_AnnotationInfo *info) {
    Canvas canvas(100, 100);
    ErrorSlot err;
    eant_ElementListRender(toolkit_, info->styleLib, info->symbolLib, nullptr, info->elements, nullptr, conversion_,
                           canvas.drawing, &err);
    EXPECT_FALSE(err) << Chain(err);
    return canvas.pixels;
  }
  void TearDown() override {
    eant_CoordSysConversionFree(&conversion_);
    PackageTest::TearDown();
  }
  Eant_CoordSysConversion *conversion_ = nullptr;
};

TEST_F(EditedLayerTest, AReorderedAlignedGroupedAndRestyledLayerReadsBackAndDrawsTheSame) {
  const std::string file = Path("edited.ovr");
  ErrorSlot err;
  Eant_Layer *layer = eant_LayerNew(toolkit_, nullptr, file.c_str(), nullptr, nullptr, &err);
  ASSERT_NE(nullptr, layer) << Chain(err);
  Eant_AnnotationInfo *info = layer->antInfo;
  conversion_ = eant_CoordSysConversionSetValues(nullptr, 1, 1, 1, 1, 0, 0, "meters", "meters", &err);
  const int32_t red = eant_ColorAddToLibrary(
      eant_ColorSetValues(nullptr, nullptr, nullptr, &err, EANT_KEY_RGB, 255, 0, 0, 0), info->styleLib, 0, &err);
  const auto lineStyle = [&](const char *name, double width) {
    return eant_LineStyleAddToLibrary(eant_LineStyleSetValues(toolkit_, info->styleLib, nullptr, &err,
                                                              EANT_KEY_STYLENAME, name, EANT_KEY_STYLEUNITS, EEVG_MAP,
                                                              "meters", EANT_KEY_OVERLINE, 0, width, red, 0),
                                      info->styleLib, 0, &err);
  };
  const int32_t hairline = lineStyle("hairline", 0.0), wide = lineStyle("wide", 3.0);
  ASSERT_FALSE(err) << Chain(err);
  const struct {
    const char *name;
    double x0, y0, x1, y1;
  } lines[] = {{"A", 10, 10, 30, 20}, {"B", 40, 10, 50, 30}, {"C", 60, 40, 80, 45}, {"D", 15, 50, 35, 70}};
  Efga_CoordinateBlock *block = efga_CoordBlockPtrCreate(1, nullptr);
  block->parts[0] = egda_BaseDataCreate(2, 2, EGDA_TYPE_F64, EGDA_MATRIX, nullptr, nullptr);
  for (const auto &l : lines) {
    const double xy[] = {l.x0, l.y0, l.x1, l.y1};
    std::memcpy(block->parts[0]->origin, xy, sizeof xy);
    Eant_Element *line = eant_PolylineElementSetValues(info, nullptr, conversion_, &err, EANT_ELEMKEY_NAME, l.name,
                                                       EANT_ELEMKEY_POLYLINECOORDS, EANT_LOCAL, block,
                                                       EANT_ELEMKEY_LINESTYLE, hairline, EANT_ELEMKEY_END);
    ASSERT_NE(nullptr, line) << Chain(err);
    info->elements = static_cast<Eant_Element *>(ellm_Add(info->elements, ELLM_APPEND, line));
  }
  efga_CoordBlockDelete(block, nullptr);
  {
    TestUndoStack undo(info);
    const auto select = [&](std::initializer_list<const char *> names) {
      eant_SelectedElementListDeselect(&info->selectedElements, nullptr, &err);
      for (const char *name : names)
        for (Eant_Element *e = info->elements; e; e = e->next)
          if (std::string(e->name.data) == name) eant_ToggleElementSelectDeselect(info, e, nullptr, nullptr, nullptr, &err);
    };
    select({"B", "A"});
    eant_SelectedElementsBringToFront(info, &err);
    ASSERT_FALSE(err) << Chain(err);
    select({"C", "D"});
    eant_SelectedElementsAlign(info, conversion_, EANT_ALIGN_RIGHT, EANT_ALIGN_NONE, &err);
    ASSERT_FALSE(err) << Chain(err);
    select({"D", "A"});
    Eant_Element *group = eant_SelectedElementsGroup(info, conversion_, "G", "two lines", nullptr, nullptr, nullptr, &err);
    ASSERT_NE(nullptr, group) << Chain(err);
    eant_SelectedElementsSetLineStyle(info, conversion_, wide, &err);
    ASSERT_FALSE(err) << Chain(err);
    EXPECT_GT(undo.Items(), 0);
  }
  const std::string described = Describe(info->elements);
  // C, then the group of the right-aligned lines D and A (the front one), restyled wide; B stays
  // a hairline.
  const std::string wideStyle = " style " + std::to_string(wide);
  EXPECT_EQ(0u, described.find("C 16")) << described;
  EXPECT_NE(std::string::npos, described.find("B 16")) << described;
  EXPECT_NE(std::string::npos, described.find("G 17")) << described;
  EXPECT_NE(std::string::npos, described.find("(\nD 16")) << described;
  EXPECT_NE(described.find(wideStyle), described.rfind(wideStyle)) << described;
  const std::vector<Eevg_Color> drawn = Drawn(info);
  eant_AnnotationWrite(layer, &err);
  ASSERT_FALSE(err) << Chain(err);
  eant_LayerClose(layer, &err);
  ASSERT_FALSE(err) << Chain(err);

  layer = eant_LayerOpen(toolkit_, nullptr, file.c_str(), "r", &err);
  ASSERT_NE(nullptr, layer) << Chain(err);
  EXPECT_EQ(described, Describe(layer->antInfo->elements));
  const std::vector<Eevg_Color> read = Drawn(layer->antInfo);
  ASSERT_EQ(drawn.size(), read.size());
  EXPECT_EQ(0, std::memcmp(drawn.data(), read.data(), drawn.size() * sizeof drawn[0]));
  int32_t painted = 0;
  for (const Eevg_Color &pixel : read) painted += pixel.opacity != 0;
  EXPECT_GT(painted, 50);
  eant_LayerClose(layer, &err);
  EXPECT_FALSE(err) << Chain(err);
}

} // namespace
