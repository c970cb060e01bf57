// Editing elements: the transformation step with its box, callbacks, undo switch and modified
// flag, groups, the list forms, turning to north, mirroring, and re-expressing lists in another
// map or their boxes in other units with progress.
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "annotation_testing.h"

namespace {

using namespace taviron::annotation::testing;

// The stored corners of an element as x0, y0, ... x3, y3.
std::vector<double> Corners(const Eant_Element *element) {
  // The box holds four corners of two doubles each, one after another. A box from (0, 0) to (1, 1)
  // reads 0, 0, 0, 1, 1, 1, 1, 0: lower left, upper left, upper right, lower right.
  const auto *v = reinterpret_cast<const double *>(element->bBox->origin);
  return std::vector<double>(v, v + 8);
}
// Compares as many values as are expected, which must be no more than the eight that an element
// has.
void ExpectCorners(const std::vector<double> &expected, const Eant_Element *element) {
  const std::vector<double> actual = Corners(element);
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(expected[i], actual[i], 1e-9) << i;
}
// The point (x, y) mapped by the polynomial.
std::pair<double, double> Map(const Efga_Polynomial *polynomial, double x, double y) {
  Eevg_Coord in{x, y};
  // The result is a new point on the library's heap, so its values are copied out before it is
  // freed.
  Eevg_Coord *out = eant_CoordTransform(&in, polynomial, nullptr);
  const std::pair<double, double> mapped{out->x, out->y};
  emsc_HeapFree(out);
  return mapped;
}

void ExpectMaps(const Efga_Polynomial *polynomial, double x, double y, std::pair<double, double> expected) {
  const std::pair<double, double> mapped = Map(polynomial, x, y);
  EXPECT_NEAR(expected.first, mapped.first, 1e-9) << x << ", " << y;
  EXPECT_NEAR(expected.second, mapped.second, 1e-9) << x << ", " << y;
}

// The slots the test type lacks, counted: flip, convert to map, transform to a map, box units.
int flips = 0, conversions = 0, transforms = 0, infoUpdates = 0;
// The three words a flip of texts and symbols reads, when the test asks for them.
bool flipWordsWanted = false;
// These are globals because the slots are plain function pointers with no place for test data.
// EditTest::SetUp empties the list, so that one test does not see the words of another.
std::vector<std::array<int32_t, 3>> flipWordsSeen;
// What CanBeFlipped answers for every element, so a test switches the whole list at once.
int32_t flippable = 1;
void Flip(Eant_AnnotationInfo *, Eant_Element *, Eant_CoordSysConversion *, void *flipData, Efga_Polynomial *,
          Eerr_ErrorReport **) {
  ++flips;
  // The list test hands over a single int as flip data, so the three words are read only on
  // request; reading them there would run past it.
  if (flipWordsWanted) {
    std::array<int32_t, 3> words{};
    std::memcpy(words.data(), flipData, sizeof words);
    flipWordsSeen.push_back(words);
  }
}
void ConvertToMap(Eant_Element *, Eant_CoordSysConversion *, Eerr_ErrorReport **) { ++conversions; }
void TransformMap(Eant_Element *element, _exfr_XForm *transform, Eant_CoordSysConversion *from,
                  Eant_CoordSysConversion *to, const char *units, Eant_ProgressInfo *progress, Eerr_ErrorReport **err) {
  ++transforms;
  // A group has to pass the call on to its children itself, with the same progress record, so that
  // they are counted in the same walk.
  if (element->child) eant_ElementListTransformMap(element->child, transform, from, to, units, progress, err);
}
void UpdateInfo(Eant_Element *, Eant_CoordSysConversion *, Eerr_ErrorReport **) { ++infoUpdates; }
int32_t CanBeFlipped(Eant_Element *, Eerr_ErrorReport **) { return flippable; }

// Both tables are static, so the pointers that elements keep to them stay valid. Without the flip
// slot a mirroring has to go through the transformation step; with it, it ends in Flip.
const Eant_ElementFunctions &EditTable(bool withFlip) {
  static const auto make = [](bool flip) {
    // Starts from a copy of the test type's table, so its other slots work as usual and the
    // original still lacks those added here.
    Eant_ElementFunctions t = TestType::Table();
    if (flip) t.flipElement = &Flip;
    t.convertToMap = &ConvertToMap;
    t.transformMap = &TransformMap;
    t.updateInfo = &UpdateInfo;
    t.canBeFlipped = &CanBeFlipped;
    return t;
  };
  static const Eant_ElementFunctions with = make(true), without = make(false);
  return withFlip ? with : without;
}

// Counts the callbacks of one event.
void Count(void *, void *userData, Eerr_ErrorReport **) { ++*static_cast<int *>(userData); }

// Makes elements with known boxes and owns them all through made_, so the tests free none of them.
// The info has its own layer box and callback lists, which are cleared here as well.
class EditTest : public HeapTest {
protected:
  void SetUp() override {
    HeapTest::SetUp();
    // The counters outlive a test, so each starts from zero here.
    flips = conversions = transforms = infoUpdates = 0;
    flipWordsSeen.clear();
    flippable = 1;
  }
  // A test element of the info (or of none) whose record box is (x0, y0)-(x1, y1), its stored
  // corners computed from it.
  Eant_Element *Make(double x0, double y0, double x1, double y1, Eant_AnnotationInfo *info = nullptr) {
    Eant_Element *element = NewTestElement(0, info);
    element->functions = &EditTable(false);
    element->antInfo = info;
    // The box computation below asks the type for the box, and the type takes it from this record.
    // The record must therefore be filled first.
    TestType::Record(element) = {0, x0, y0, x1, y1};
    eant_ElementBboxComputeAndReset(element, nullptr, nullptr);
    made_.push_back(element);
    return element;
  }
  void TearDown() override {
    std::vector<Eant_Element *> roots; // a group frees its children
    // Only elements without a parent are freed directly; a child in this list as well would be
    // freed twice. The roots are collected before the first is freed, since reading parent of a
    // child already freed with its group would touch released memory.
    for (Eant_Element *element : made_)
      if (!element->parent) roots.push_back(element);
    for (Eant_Element *element : roots) eant_ElementFreeElement(&element);
    made_.clear();
    // The pointer is cleared after the deletion, so that the base's TearDown and the info do not
    // meet a box that is gone.
    egda_BaseDataDelete(info_->antHead->bBox, nullptr); // the layer box the moves made
    info_->antHead->bBox = nullptr;
    // The loop variable refers to the slot in the info itself, so freeing a list can also clear
    // its head there.
    for (Eant_Callback *&list : info_->callbacks) eant_CallbackFree(&list);
    HeapTest::TearDown();
  }
  // Counts the moved and modified events of the info separately. The tests reset both counters
  // before each step whose number of calls they check.
  void Watch() {
    eant_AddElementMovedCallback(info_.get(), &Count, &moved_, nullptr);
    eant_AddElementModifiedCallback(info_.get(), &Count, &modified_, nullptr);
  }
  std::vector<Eant_Element *> made_;
  TestInfo info_;
  int moved_ = 0, modified_ = 0;
};

// Owns a polynomial for the length of a test. It must not be copied, since both copies would
// delete the same polynomial.
struct Poly {
  Efga_Polynomial *p;
  explicit Poly(Efga_Polynomial *polynomial) : p(polynomial) {}
  ~Poly() { efga_PolynomialDelete(p, nullptr); }
  Efga_Polynomial *get() const { return p; }
};

TEST_F(EditTest, TwoMovesWithoutALayerComposeIntoOneAndCarryTheCorners) {
  Eant_Element *element = Make(0, 0, 1, 1);
  Poly first(eant_TranslatePolynomialCreate(nullptr, 2, 3, nullptr)), second(eant_TranslatePolynomialCreate(nullptr, 4, 5, nullptr));
  ErrorSlot err;
  // Without an info there is no layer to update: only the element's transform, its inverse and its
  // corners change.
  eant_ElementUpdateByPoly(nullptr, nullptr, element, first.get(), &err);
  eant_ElementUpdateByPoly(nullptr, nullptr, element, second.get(), &err);
  ASSERT_FALSE(err) << Chain(err);
  // The moves add up: (0, 0) goes to (2, 3) and then by (4, 5) to (6, 8). The inverse has to bring
  // (6, 8) back in one step.
  ExpectMaps(element->xformMatrix, 0, 0, {6, 8});
  ExpectMaps(element->xformMatrix, 1, 1, {7, 9});
  ExpectMaps(element->ixformMatrix, 6, 8, {0, 0});
  ExpectCorners({6, 8, 6, 9, 7, 9, 7, 8}, element);
}

TEST_F(EditTest, WithinALayerTheBoxGrowsTheCallbacksRunAndTheLayerIsModified) {
  Watch();
  Eant_Element *element = Make(0, 0, 1, 1, info_.get());
  Poly shift(eant_TranslatePolynomialCreate(nullptr, 10, 10, nullptr));
  TestUndoStack stack(info_.get());
  // The same step once without and once with undo. Callbacks and the modified flag are the same in
  // both; only the number of recorded items follows the switch, 0 and then 1.
  for (int32_t undo : {0, 1}) {
    info_->undoFlag = undo;
    info_->modified = 0;
    moved_ = modified_ = 0;
    ErrorSlot err;
    eant_ElementUpdateByPoly(info_.get(), nullptr, element, shift.get(), &err);
    ASSERT_FALSE(err) << Chain(err);
    EXPECT_EQ(1, moved_);
    EXPECT_EQ(1, modified_);
    EXPECT_EQ(1, info_->modified);
    EXPECT_EQ(undo, stack.Items(&eant_UndoTransformation));
  }
  // The layer box holds the element where it now is.
  Evec_Bbox *layer = eant_GetAntBoundingBox(info_.get(), nullptr, nullptr);
  // The third and fourth values are the upper corner. Two moves by (10, 10) bring the element from
  // (0, 0)-(1, 1) to (20, 20)-(21, 21), so the box must reach at least 21 both ways.
  const auto *v = reinterpret_cast<const double *>(layer->origin);
  EXPECT_GE(v[2], 21);
  EXPECT_GE(v[3], 21);
  evec_BboxDelete(layer, nullptr);
}

// A step whose transform has no inverse (a move or turn by a value that is not a number, a scale
// by 0) is refused, and leaves the element as it was: its transform, inverse and corners, and no
// undo record (the new transform had been stored before its inverse failed).
TEST_F(EditTest, ARefusedStepLeavesTheElementAsItWas) {
  Eant_Element *element = Make(0, 0, 1, 1, info_.get());
  Poly shift(eant_TranslatePolynomialCreate(nullptr, 2, 3, nullptr));
  ErrorSlot err;
  // A valid move first, so that the element no longer has the identity. A refused step that reset
  // the transform instead of keeping it would then be noticed.
  eant_ElementUpdateByPoly(nullptr, nullptr, element, shift.get(), &err);
  ASSERT_FALSE(err) << Chain(err);
  const std::vector<double> corners = Corners(element);
  TestUndoStack stack(info_.get());
  info_->undoFlag = 1;
  struct Case {
    const char *what;
    Efga_Polynomial *polynomial;
  } cases[] = {{"move by NaN", eant_TranslatePolynomialCreate(nullptr, NAN, 0, nullptr)},
               {"move by infinity", eant_TranslatePolynomialCreate(nullptr, 0, INFINITY, nullptr)},
               {"turn by NaN", eant_RotatePolynomialCreate(nullptr, NAN, nullptr)},
               {"scale by 0", eant_ScalePolynomialCreate(nullptr, 0, 0, nullptr)}};
  for (const Case &c : cases) {
    // Both forms of the step have to refuse, each starting from the same state, since the one
    // before must have left no trace.
    for (auto update : {&eant_ElementUpdateByPoly, &eant_ElementUpdateByPolyAndRecalcBbox}) {
      SCOPED_TRACE(c.what);
      update(info_.get(), nullptr, element, c.polynomial, &err);
      EXPECT_TRUE(err);
      ExpectMaps(element->xformMatrix, 0, 0, {2, 3});
      ExpectMaps(element->xformMatrix, 1, 1, {3, 4});
      ExpectMaps(element->ixformMatrix, 2, 3, {0, 0});
      // Compared exactly, not within a tolerance: corners mapped forth and back could differ in
      // the last digits.
      EXPECT_EQ(corners, Corners(element));
      EXPECT_EQ(0, stack.Items(&eant_UndoTransformation));
    }
    efga_PolynomialDelete(c.polynomial, nullptr);
  }
  info_->undoFlag = 0;
}

TEST_F(EditTest, TheRecalculatingStepTakesTheBoxFromTheType) {
  Eant_Element *element = Make(0, 0, 1, 1);
  // The record still says (0, 0)-(1, 1) while the stored corners all lie at (50, 50), so the
  // result tells which of the two a step has used.
  eant_ElementSetBBox(element, 50, 50, 50, 50, 50, 50, 50, 50, nullptr); // a stale box
  Poly scale(eant_ScalePolynomialCreate(nullptr, 2, 3, nullptr));
  ErrorSlot err;
  eant_ElementUpdateByPolyAndRecalcBbox(nullptr, nullptr, element, scale.get(), &err);
  ASSERT_FALSE(err) << Chain(err);
  // The unit box scaled by 2 and 3 ends at (2, 3). Had the stale corners been carried, all of them
  // would lie at (100, 150).
  ExpectCorners({0, 0, 0, 3, 2, 3, 2, 0}, element);
  // The carrying step maps whatever corners it finds.
  eant_ElementUpdateByPoly(nullptr, nullptr, element, scale.get(), &err);
  // The corners left by the step before are scaled again: (2, 3) becomes (4, 9).
  ExpectCorners({0, 0, 0, 9, 4, 9, 4, 0}, element);
}

TEST_F(EditTest, AGroupMovesItsChildrenAndTakesTheirBox) {
  Watch();
  Eant_Element *group = Make(0, 0, 1, 1, info_.get());
  // The type is set by hand on an ordinary test element, so the group has a record and a box of
  // its own, which its children's box replaces at the first step.
  group->elmType = EANT_GROUP;
  Eant_Element *a = Make(0, 0, 1, 1, info_.get()), *b = Make(4, 4, 5, 6, info_.get());
  Adopt(group, {a, b});
  Poly shift(eant_TranslatePolynomialCreate(nullptr, 1, 2, nullptr));
  TestUndoStack stack(info_.get());
  for (auto update : {&eant_ElementUpdateByPoly, &eant_ElementUpdateByPolyAndRecalcBbox}) {
    moved_ = modified_ = 0;
    ErrorSlot err;
    update(info_.get(), nullptr, group, shift.get(), &err);
    ASSERT_FALSE(err) << Chain(err);
    EXPECT_EQ(3, moved_); // each child, then the group
    EXPECT_EQ(3, modified_);
  }
  // Two steps of (1, 2) make (2, 4). That puts a at (2, 4)-(3, 5) and b at (6, 8)-(7, 10), so the
  // group's box spans (2, 4)-(7, 10).
  ExpectCorners({2, 4, 2, 5, 3, 5, 3, 4}, a);
  ExpectCorners({2, 4, 2, 10, 7, 10, 7, 4}, group);
  ExpectMaps(group->xformMatrix, 0, 0, {0, 0}); // the group's own transform stays
  // Each step recorded the group's values and each child's move; undone, all are where they were.
  EXPECT_EQ(2, stack.Items(&eant_UndoModification));
  EXPECT_EQ(4, stack.Items(&eant_UndoTransformation));
  ErrorSlot undone;
  stack.Undo(&undone);
  ASSERT_FALSE(undone) << Chain(undone);
  ExpectCorners({0, 0, 0, 1, 1, 1, 1, 0}, a);
  ExpectCorners({4, 4, 4, 6, 5, 6, 5, 4}, b);
  // The group gets back the box it was made with, (0, 0)-(1, 1), not one computed from the
  // children, which would reach to (5, 6).
  ExpectCorners({0, 0, 0, 1, 1, 1, 1, 0}, group);
  ErrorSlot err;
  // The group form refuses an ordinary element with its second check.
  eant_GroupElementUpdateByPoly(info_.get(), nullptr, a, shift.get(), &err);
  EXPECT_TRUE(Reported(err, "eant_GroupElementUpdateByPoly", 2, "Input element is not group")) << Chain(err);
}

// A group without children has no corners: moving a layer that holds one moves every element
// after it too, and the move of the group is undone like any other.
TEST_F(EditTest, AGroupWithoutChildrenDoesNotStopTheMoveOfALayer) {
  Watch();
  Eant_Element *before = Make(0, 0, 1, 1, info_.get()), *after = Make(4, 4, 5, 5, info_.get());
  Eant_Element *empty = Make(0, 0, 1, 1, info_.get());
  empty->elmType = EANT_GROUP;
  // Make gives every element corners, so they are taken away here to get the state of a group
  // without children. The pointer is cleared too, since a null box is what the step has to cope
  // with.
  egda_BaseDataDelete(empty->bBox, nullptr);
  empty->bBox = nullptr;
  Eant_Element *list = Linked({before, empty, after});
  Poly shift(eant_TranslatePolynomialCreate(nullptr, 10, 20, nullptr));
  TestUndoStack stack(info_.get());
  ErrorSlot err;
  eant_ElementListUpdateByPoly(info_.get(), nullptr, list, shift.get(), &err);
  ASSERT_FALSE(err) << Chain(err);
  ExpectCorners({10, 20, 10, 21, 11, 21, 11, 20}, before);
  ExpectCorners({14, 24, 14, 25, 15, 25, 15, 24}, after);
  EXPECT_EQ(nullptr, empty->bBox);
  EXPECT_EQ(3, moved_);
  EXPECT_EQ(1, info_->modified);
  // The empty group is recorded as a transformation like the two ordinary elements. A group with
  // children records its values as a modification instead.
  EXPECT_EQ(3, stack.Items(&eant_UndoTransformation));
  ErrorSlot undone;
  stack.Undo(&undone);
  ASSERT_FALSE(undone) << Chain(undone);
  ExpectCorners({0, 0, 0, 1, 1, 1, 1, 0}, before);
  ExpectCorners({4, 4, 4, 5, 5, 5, 5, 4}, after);
  ExpectMaps(empty->xformMatrix, 0, 0, {0, 0});
  // TearDown frees the elements one by one from made_, so the links between them are cut first.
  before->next = empty->previous = empty->next = after->previous = nullptr;
}

TEST_F(EditTest, FailuresOfTheStepAndItsListFormsAreReported) {
  Eant_Element *first = Make(0, 0, 1, 1), *second = Make(0, 0, 1, 1);
  Eant_Element *list = Linked({first, second});
  Poly shift(eant_TranslatePolynomialCreate(nullptr, 1, 0, nullptr));
  ErrorSlot err;
  eant_ElementUpdateByPoly(nullptr, nullptr, nullptr, shift.get(), &err);
  EXPECT_TRUE(Reported(err, "eant_ElementUpdateByPoly", 1, "Invalid input element")) << Chain(err);
  // A null polynomial gets past the first checks and fails only when it is to be composed with the
  // element's transform, hence code 3.
  eant_ElementUpdateByPolyAndRecalcBbox(nullptr, nullptr, first, nullptr, &err);
  EXPECT_TRUE(Reported(err, "eant_ElementUpdateByPolyAndRecalcBbox", 3, "Error returned from efga_PolynomialComposition"))
      << Chain(err);
  eant_ElementListUpdateByPoly(nullptr, nullptr, nullptr, shift.get(), &err);
  EXPECT_TRUE(Reported(err, "eant_ElementListUpdateByPoly", 1, "Invalid input element list")) << Chain(err);
  // The list stops at the first failing element; those before it stay moved.
  second->functions = nullptr;
  // Makes the second element fail: it has no function table and claims to be a group, though it
  // has no children.
  second->elmType = EANT_GROUP;
  eant_ElementListUpdateByPolyAndRecalcBbox(nullptr, nullptr, list, shift.get(), &err);
  EXPECT_TRUE(Reported(err, "eant_ElementListUpdateByPolyAndRecalcBbox", 2,
                       "Error returned from eant_ElementUpdateByPolyAndRecalcBbox"))
      << Chain(err);
  ExpectMaps(first->xformMatrix, 0, 0, {1, 0});
  second->functions = &EditTable(false);
  // With its table back the element can be moved again. Its origin comes to (1, 0); had the failed
  // step left its move behind, it would be at (2, 0).
  eant_ElementListUpdateByPoly(nullptr, nullptr, list, shift.get(), &err);
  EXPECT_FALSE(err) << Chain(err);
  ExpectMaps(second->xformMatrix, 0, 0, {1, 0}); // the failed step left its transform as it was
  first->next = second->previous = nullptr;
}

// The box is (0, 0)-(2, 1), so its centre is (1, 0.5). Mirroring in x sends (0, 0) to (2, 0) and a
// second time back to (0, 0); mirroring in y sends it to (0, 1). The cases follow one another on
// the same element. The values 2 and -1 leave it where it is, so only 1 asks for a flip.
TEST_F(EditTest, MirroringAboutTheCentreGoesThroughTheTypeOrTheStep) {
  Watch();
  Eant_Element *element = Make(0, 0, 2, 1, info_.get());
  struct Case {
    int32_t flipX, flipY;
    std::pair<double, double> origin; // where (0, 0) goes
  } cases[] = {{1, 0, {2, 0}}, {1, 0, {0, 0}}, {0, 1, {0, 1}}, {0, 0, {0, 1}}, {2, -1, {0, 1}}};
  for (const Case &c : cases) {
    modified_ = 0;
    Eant_FlipData data{c.flipX, c.flipY};
    ErrorSlot err;
    eant_ElementFlipAboutCenter(info_.get(), nullptr, element, &data, &err);
    ASSERT_FALSE(err) << Chain(err);
    ExpectMaps(element->xformMatrix, 0, 0, c.origin);
    EXPECT_EQ(1, modified_); // also for a flip that changes nothing
  }
  ExpectCorners({0, 1, 0, 0, 2, 0, 2, 1}, element); // mirrored in y, corners carried
  // A type of its own flip gets the caller's two words and a third, 0, the mode the flips of texts
  // and symbols read (it leaves them as they are), never a word past the caller's record.
  element->functions = &EditTable(true);
  // The 77 lies directly behind the caller's two words, so a flip that was handed the caller's
  // record itself would report 77 as the third word instead of 0.
  struct {
    Eant_FlipData data;
    int32_t beyond; // a word after the caller's record that is not its own
  } held{{1, 2}, 77};
  Eant_FlipData *data = &held.data;
  ErrorSlot err;
  flipWordsWanted = true;
  eant_ElementFlipAboutCenter(info_.get(), nullptr, element, data, &err);
  flipWordsWanted = false;
  EXPECT_EQ(1, flips);
  EXPECT_EQ((std::vector<std::array<int32_t, 3>>{{1, 2, 0}}), flipWordsSeen);
  // The arguments are checked in the order element, info, data, each with its own code. All three
  // calls are stopped before the type's flip.
  eant_ElementFlipAboutCenter(info_.get(), nullptr, nullptr, data, &err);
  EXPECT_TRUE(Reported(err, "eant_ElementFlipAboutCenter", 1, "Invalid input element")) << Chain(err);
  eant_ElementFlipAboutCenter(nullptr, nullptr, element, data, &err);
  EXPECT_TRUE(Reported(err, "eant_ElementFlipAboutCenter", 2, "Invalid input antInfo")) << Chain(err);
  eant_ElementFlipAboutCenter(info_.get(), nullptr, element, nullptr, &err);
  EXPECT_TRUE(Reported(err, "eant_ElementFlipAboutCenter", 3, "Invalid input data")) << Chain(err);
}

TEST_F(EditTest, ListsAreFlippedWhenEveryElementCanBe) {
  Eant_Element *a = Make(0, 0, 1, 1), *b = Make(2, 0, 3, 1);
  a->functions = b->functions = &EditTable(true);
  Eant_Element *list = Linked({a, b});
  ErrorSlot err;
  // An empty list has no element that objects, so it counts as flippable, and no error is
  // reported.
  EXPECT_EQ(1, eant_ElementListCanBeFlipped(nullptr, &err));
  EXPECT_EQ(1, eant_ElementListCanBeFlipped(list, &err));
  flippable = 0;
  EXPECT_EQ(0, eant_ElementListCanBeFlipped(list, &err));
  EXPECT_FALSE(err) << Chain(err);
  // The second element loses its table while flippable goes back to 1, so that the first passes
  // and the walk reaches the failure. The answer is then 0 together with an error, unlike a plain
  // refusal.
  b->functions = nullptr;
  flippable = 1;
  EXPECT_EQ(0, eant_ElementListCanBeFlipped(list, &err));
  EXPECT_TRUE(Reported(err, "eant_ElementListCanBeFlipped", 1, "Error returned from eant_ElementCanBeFlipped"))
      << Chain(err);
  b->functions = &EditTable(true);
  Poly mirror(eant_ScalePolynomialCreate(nullptr, -1, 1, nullptr));
  // One int is enough here, since Flip leaves the data unread unless flipWordsWanted is set.
  int data = 0;
  eant_ElementListFlip(nullptr, list, nullptr, &data, mirror.get(), &err);
  EXPECT_FALSE(err) << Chain(err);
  EXPECT_EQ(2, flips);
  // A null list is nothing to flip and is no error, unlike in the list forms of the transformation
  // step.
  eant_ElementListFlip(nullptr, nullptr, nullptr, &data, mirror.get(), &err);
  EXPECT_FALSE(err);
  EXPECT_EQ(2, flips);
  // Unlinked because TearDown frees each of the two separately.
  a->next = b->previous = nullptr;
}

// ---- Whole lists in map units, in another map, and their box units ----

struct Percentages {
  std::vector<double> seen;
  bool fail = false;
};
// Stores each percentage it is given. With fail set it also reports an error, which is how a
// callback stops a walk.
void Record(void *data, double percent, Eerr_ErrorReport **err) {
  auto *p = static_cast<Percentages *>(data);
  p->seen.push_back(percent);
  if (p->fail) *err = eerr_CreateErrorReport("Record", 1, 2, nullptr, "stopped");
}

class ListEditTest : public EditTest {
protected:
  // A list of n elements.
  Eant_Element *List(int n) {
    // Not used for the result: the list is the chain of links, and its elements are also kept in
    // made_ by Make. Element i has the box (i, 0)-(i + 1, 1), so each can be told by its corners.
    std::vector<Eant_Element *> elements;
    Eant_Element *first = nullptr, *last = nullptr;
    for (int i = 0; i < n; ++i) {
      Eant_Element *element = Make(i, 0, i + 1, 1);
      element->previous = last;
      (last ? last->next : first) = element;
      last = element;
    }
    return first;
  }
  void TearDown() override {
    // The list frees its elements; made_ holds them too.
    for (Eant_Element *element : made_) element->next = element->previous = nullptr;
    EditTest::TearDown();
  }
};

TEST_F(ListEditTest, TheProgressCallbackRunsAboutAHundredTimesOverTheWalk) {
  // With 250 elements the callback runs at every third one: 83 calls, from 3 / 250 = 1.2 percent
  // to 249 / 250 = 99.6. With 50 it runs at each, the first at 1 / 50 = 2 percent. A total of 0
  // must not be divided by; each of the three calls then gives 100.
  struct Case {
    int elements;
    int32_t total;
    std::size_t calls;
    double firstPercent;
  } cases[] = {{250, 250, 83, 1.2}, {50, 50, 50, 2}, {3, 0, 3, 100}};
  for (const Case &c : cases) {
    Eant_Element *list = List(c.elements);
    Percentages seen;
    // The record holds the callback, its data, the total and the number done. The walk advances
    // the last, which must start at 0.
    Eant_ProgressInfo progress{&Record, &seen, c.total, 0};
    transforms = 0;
    ErrorSlot err;
    eant_ElementListTransformMap(list, nullptr, nullptr, nullptr, "meters", &progress, &err);
    ASSERT_FALSE(err) << Chain(err);
    EXPECT_EQ(c.elements, transforms);
    // Every element is counted, also those at which the callback was left out.
    EXPECT_EQ(c.elements, progress.done);
    ASSERT_EQ(c.calls, seen.seen.size()) << c.elements;
    EXPECT_DOUBLE_EQ(c.firstPercent, seen.seen.front()) << c.elements;
    if (c.total == 250) {
      EXPECT_DOUBLE_EQ(249.0 / 250 * 100, seen.seen.back());
    }
  }
}

TEST_F(ListEditTest, GroupsCountTheirChildrenAndFailuresStopTheWalk) {
  Eant_Element *list = List(2);
  Eant_Element *group = list->next;
  group->elmType = EANT_GROUP;
  Eant_Element *child = Make(0, 0, 1, 1);
  Adopt(group, {child});
  Eant_ProgressInfo progress{nullptr, nullptr, 3, 0};
  ErrorSlot err;
  eant_ElementListTransformMap(list, nullptr, nullptr, nullptr, "meters", &progress, &err);
  ASSERT_FALSE(err) << Chain(err);
  // The two elements of the list and the child of the second. The child is counted through
  // TransformMap, which hands the same record on.
  EXPECT_EQ(3, progress.done);
  EXPECT_EQ(3, transforms);
  eant_ElementListBoundingBoxUnitsConvert(list, nullptr, "meters", "centimeters", &progress, &err);
  ASSERT_FALSE(err) << Chain(err);
  // The record was not reset between the walks, so the second adds its own three to the first
  // three.
  EXPECT_EQ(6, progress.done);
  EXPECT_EQ(3, infoUpdates);
  ExpectCorners({0, 0, 0, 100, 100, 100, 100, 0}, child);
  // The second element had the box (1, 0)-(2, 1), and its own corners are multiplied by 100. They
  // are not taken again from the child, whose box begins at 0.
  ExpectCorners({100, 0, 100, 100, 200, 100, 200, 0}, group);

  Percentages stop;
  stop.fail = true;
  // With a total of 3 the callback is due at the first element already, so its error has to end
  // the walk after a single call.
  Eant_ProgressInfo failing{&Record, &stop, 3, 0};
  eant_ElementListTransformMap(list, nullptr, nullptr, nullptr, "meters", &failing, &err);
  EXPECT_TRUE(Reported(err, "eant_ElementListTransformMap", 3, "Error returned from progress callback function"))
      << Chain(err);
  EXPECT_EQ(1u, stop.seen.size());
  eant_ElementListTransformMap(nullptr, nullptr, nullptr, nullptr, "meters", nullptr, &err);
  EXPECT_TRUE(Reported(err, "eant_ElementListTransformMap", 1, "Invalid input element list")) << Chain(err);
  eant_ElementListBoundingBoxUnitsConvert(list, nullptr, "meters", "no such unit", nullptr, &err);
  EXPECT_TRUE(Reported(err, "eant_ElementListBoundingBoxUnitsConvert", 1,
                       "Error returned from eant_ElementBoundingBoxUnitsConvert"))
      << Chain(err);
  // The units are the same, so the conversion itself cannot fail; what is reported is the missing
  // updateInfo slot.
  child->functions = &TestType::Table(); // no updateInfo
  eant_ElementBoundingBoxUnitsConvert(child, nullptr, "meters", "meters", &err);
  EXPECT_TRUE(Reported(err, "eant_ElementBoundingBoxUnitsConvert", 2, "Error returned from eant_ElementUpdateInfo"))
      << Chain(err);
  eant_ElementBoundingBoxUnitsConvert(nullptr, nullptr, "meters", "meters", &err);
  EXPECT_TRUE(Reported(err, "eant_ElementBoundingBoxUnitsConvert", 1, "Invalid input Eant_Element")) << Chain(err);
}

// A group without children has no corners to convert: the elements after it are converted all
// the same, so that the list does not end in two units.
TEST_F(ListEditTest, AGroupWithoutChildrenDoesNotStopTheConversionOfBoxUnits) {
  Eant_Element *list = List(3);
  Eant_Element *empty = list->next;
  empty->elmType = EANT_GROUP;
  egda_BaseDataDelete(empty->bBox, nullptr);
  empty->bBox = nullptr;
  Eant_ProgressInfo progress{nullptr, nullptr, 3, 0};
  ErrorSlot err;
  eant_ElementListBoundingBoxUnitsConvert(list, nullptr, "meters", "centimeters", &progress, &err);
  ASSERT_FALSE(err) << Chain(err);
  // The empty group counts as done although it had nothing to convert, so the progress still
  // reaches its total.
  EXPECT_EQ(3, progress.done);
  EXPECT_EQ(nullptr, empty->bBox);
  ExpectCorners({0, 0, 0, 100, 100, 100, 100, 0}, list);
  // The element after the group went from (2, 0)-(3, 1) to a hundred times that, as did the first
  // one.
  ExpectCorners({200, 0, 200, 100, 300, 100, 300, 0}, empty->next);
}

TEST_F(ListEditTest, ConvertingToMapUnitsCallsEveryTopLevelElement) {
  Eant_Element *list = List(3);
  ErrorSlot err;
  eant_ElementListConvertToMap(list, nullptr, &err);
  EXPECT_FALSE(err) << Chain(err);
  EXPECT_EQ(3, conversions);
  // The second element gets a table without the convertToMap slot. The next walk converts the
  // first, which makes the count 4, and stops at the second without reaching the third.
  list->next->functions = &TestType::Table();
  eant_ElementListConvertToMap(list, nullptr, &err);
  EXPECT_TRUE(Reported(err, "eant_ElementListConvertToMap", 2, "Error returned from element eant_ElementConvertToMap"))
      << Chain(err);
  EXPECT_EQ(4, conversions);
  eant_ElementListConvertToMap(nullptr, nullptr, &err);
  EXPECT_TRUE(Reported(err, "eant_ElementListConvertToMap", 1, "Invalid input element list")) << Chain(err);
}

// ---- Turning to north ----

TEST(AlignNorth, TheElementsUpDirectionTurnsToNorthPlusTheOffset) {
  // A projected system and a geographic one. The angle of north at a point in the first is found
  // with the help of the second.
  Eprj_ProParameters *utm = Projection(1, 11), *geographic = Projection(0, 0);
  _exfr_XForm *identity = exfr_XFormCreateUnity();
  TestInfo info;
  struct Case {
    double x, y, offset;
  } cases[] = {{500000, 4000000, 0}, {700000, 4500000, 0}, {300000, 2000000, 0.25}};
  for (const Case &c : cases) {
    Eant_Element *element = NewTestElement(0);
    // A box 20 wide and 40 high around the point of the case, so its centre is where the angle of
    // north is taken.
    TestType::Record(element) = {0, c.x - 10, c.y - 20, c.x + 10, c.y + 20};
    eant_ElementBboxComputeAndReset(element, nullptr, nullptr);
    Egda_BaseData *centre = egda_BaseDataCreate(2, 1, EGDA_TYPE_F64, EGDA_MATRIX, nullptr, nullptr);
    reinterpret_cast<double *>(centre->origin)[0] = c.x;
    reinterpret_cast<double *>(centre->origin)[1] = c.y;
    double north = 0;
    // The angle is asked for independently at the same centre, so the test compares the turn with
    // the library's own north.
    ASSERT_EQ(0, eprj_ComputeNorthAngleFromXAxis(centre, utm, geographic, &north, nullptr));
    egda_BaseDataDelete(centre, nullptr);
    Eant_NorthData data{identity, utm, geographic, c.offset};
    ErrorSlot err;
    eant_ElementAlignNorth(info.get(), nullptr, element, &data, &err);
    ASSERT_FALSE(err) << Chain(err);
    const std::vector<double> corners = Corners(element);
    // The first corner is the lower left and the second the upper left, so the line between them
    // is the element's up direction. Its angle is measured from the x axis in radians, as north
    // is, and the offset is added to it.
    EXPECT_NEAR(north + c.offset, std::atan2(corners[3] - corners[1], corners[2] - corners[0]), 1e-9);
    // About the centre, which stays.
    EXPECT_NEAR(c.x, (corners[0] + corners[2] + corners[4] + corners[6]) / 4, 1e-6);
    EXPECT_NEAR(c.y, (corners[1] + corners[3] + corners[5] + corners[7]) / 4, 1e-6);
    // An easting of 500000 is the central meridian of the zone, where grid north and true north
    // agree. Up already points there, so a point beside the centre stays in place.
    if (c.x == 500000) {
      ExpectMaps(element->xformMatrix, c.x + 1, c.y, {c.x + 1, c.y}); // already north: no turn
    }
    eant_ElementFreeElement(&element);
  }
  // The second projection is missing. The same record serves the two calls after the first, which
  // shows that the element and then the info are checked before the data.
  Eant_NorthData missing{identity, utm, nullptr, 0};
  Eant_Element *element = NewTestElement(0);
  ErrorSlot err;
  eant_ElementAlignNorth(info.get(), nullptr, element, &missing, &err);
  EXPECT_TRUE(Reported(err, "eant_ElementAlignNorth", 3, "Invalid input data")) << Chain(err);
  eant_ElementAlignNorth(nullptr, nullptr, element, &missing, &err);
  EXPECT_TRUE(Reported(err, "eant_ElementAlignNorth", 2, "Invalid input antInfo")) << Chain(err);
  eant_ElementAlignNorth(info.get(), nullptr, nullptr, &missing, &err);
  EXPECT_TRUE(Reported(err, "eant_ElementAlignNorth", 1, "Invalid input element")) << Chain(err);
  Eant_NorthData data{identity, utm, geographic, 0};
  // The data is complete now, but this element was never given corners, so there is no box to find
  // a centre from.
  eant_ElementAlignNorth(info.get(), nullptr, element, &data, &err); // no corners
  EXPECT_TRUE(Reported(err, "eant_ElementAlignNorth", 4, "Error returned from eant_ElementRotatedBoundingBoxGet"))
      << Chain(err);
  eant_ElementFreeElement(&element);
  exfr_XFormFree(&identity, nullptr);
  eprj_ProParametersFree(&utm);
  eprj_ProParametersFree(&geographic);
}

} // namespace
