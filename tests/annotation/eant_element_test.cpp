// The element model: the dispatchers of the per-type table with their rules for null elements,
// missing and failing slots; the common part (create with identifiers from the header, copy,
// replace, backup and restore, print, setters, moving within lists, smart data, search by id).
#include <cmath>
#include <functional>
#include <string>

#include "annotation_testing.h"
#include "ellm.h"

namespace {

using namespace taviron::annotation::testing;

// The counters and the rendered record are shared state that outlives a single test, so they are
// cleared here. Tests compare them with exact numbers, such as 3 frees for a list of three, and a
// leftover from an earlier test would break those comparisons.
class ElementTest : public HeapTest {
protected:
  void SetUp() override {
    HeapTest::SetUp();
    testElementFrees = 0;
    testRendered.clear();
    testSetLineStyleCalls = 0;
  }
};

// Reads a box as 2 by n doubles stored column by column: row 0 is x, row 1 is y, and a column is
// one corner. Row 0 of column 3 is index 2 * 3 + 0 = 6, the seventh number given to
// eant_ElementSetBBox. Neither type nor shape is checked, so the box must be non-null, hold
// doubles and have the column asked for.
double Corner(const Egda_BaseData *box, int row, int column) {
  return reinterpret_cast<const double *>(box->origin)[2 * column + row];
}

// The linear part and translation of a first-order polynomial: a00, a01, a10, a11, t0, t1.
std::vector<double> Parts(const Efga_Polynomial *p) {
  // Expects a polynomial with both coefficients and constants set. Index 2 is row 0 of column 1,
  // so the list below swaps the two middle values to read row by row; for the diagonal matrices
  // used in this file both orders look alike.
  const auto *l = reinterpret_cast<const double *>(p->coefficients->origin);
  const auto *t = reinterpret_cast<const double *>(p->constants->origin);
  // Matrices are stored column by column.
  return {l[0], l[2], l[1], l[3], t[0], t[1]};
}

// Runs each dispatcher twice, first with an element whose table has nothing but a free slot, then
// with a null element. A missing slot is reported with code 3 or skipped silently, depending on
// the dispatcher; a null element is reported with code 1 by all those listed.
TEST_F(ElementTest, DispatchersApplyTheirRuleToNullElementsAndMissingSlots) {
  // The element keeps a pointer to its table and not a copy, so the table is static and outlives
  // it. Value initialisation sets the other slots to null, which is the state under test; free
  // stays filled so that the element can be released at the end.
  static const Eant_ElementFunctions freeOnly = [] {
    Eant_ElementFunctions t{};
    t.free = &TestType::Free;
    return t;
  }();
  Eant_Element *element = NewTestElement(1);
  element->functions = &freeOnly;
  using Call = std::function<void(Eant_Element *, Eerr_ErrorReport **)>;
  struct Case {
    const char *reporter;
    const char *slot; // null: a type without the slot is skipped without a report
    Call call;
  } cases[] = {
      {"eant_ElementCopyElement", "copyElement", [](Eant_Element *e, Eerr_ErrorReport **r) { eant_ElementCopyElement(e, nullptr, r); }},
      {"eant_ElementPrintElement", "printElement", [](Eant_Element *e, Eerr_ErrorReport **r) { eant_ElementPrintElement(e, r); }},
      {"eant_ElementRenderElement", "renderElement",
       [](Eant_Element *e, Eerr_ErrorReport **r) {
         // The remaining arguments can be null because the call is expected to end at the element
         // or slot check, before a slot would receive them. The same holds for the other entries.
         eant_ElementRenderElement(nullptr, nullptr, nullptr, nullptr, nullptr, e, nullptr, nullptr, r);
       }},
      {"eant_ElementWriteElement", "writeElement",
       [](Eant_Element *e, Eerr_ErrorReport **r) { eant_ElementWriteElement(nullptr, nullptr, 3, e, r); }},
      {"eant_ElementCoordInElement", "coordInElement",
       [](Eant_Element *e, Eerr_ErrorReport **r) {
         // Checks placed inside a call run in both rounds, so the neutral result, here 0, is
         // required for the missing slot and for the null element alike.
         EXPECT_EQ(0, eant_ElementCoordInElement(nullptr, nullptr, nullptr, nullptr, e, nullptr, nullptr, nullptr, r));
       }},
      {"eant_ElementCalculateBbox", "calculateBbox",
       [](Eant_Element *e, Eerr_ErrorReport **r) { EXPECT_EQ(nullptr, eant_ElementCalculateBbox(e, nullptr, nullptr, r)); }},
      {"eant_ElementCalculateBboxWithDrawing", "calculateBbox",
       [](Eant_Element *e, Eerr_ErrorReport **r) {
         EXPECT_EQ(nullptr, eant_ElementCalculateBboxWithDrawing(e, nullptr, nullptr, nullptr, r));
       }},
      {"eant_ElementUpdateInfo", "updateInfo", [](Eant_Element *e, Eerr_ErrorReport **r) { eant_ElementUpdateInfo(e, nullptr, r); }},
      {"eant_ElementReplaceElementValues", "replaceValues",
       [](Eant_Element *e, Eerr_ErrorReport **r) { eant_ElementReplaceElementValues(e, e, r); }},
      {"eant_ElementConvertToMap", "convertToMap", [](Eant_Element *e, Eerr_ErrorReport **r) { eant_ElementConvertToMap(e, nullptr, r); }},
      {"eant_ElementTransformMap", "transformMap",
       [](Eant_Element *e, Eerr_ErrorReport **r) { eant_ElementTransformMap(e, nullptr, nullptr, nullptr, nullptr, nullptr, r); }},
      {"eant_ElementIncrementCount", "incrementCount",
       [](Eant_Element *e, Eerr_ErrorReport **r) {
         // Fresh counts for each call: total must still be 0 afterwards, so neither a type without
         // the slot nor a null element is counted.
         Eant_ElementInfo counts{};
         eant_ElementIncrementCount(e, &counts, r);
         EXPECT_EQ(0, counts.total);
       }},
      {"eant_ElementGetTypeString", "getTypeString",
       [](Eant_Element *e, Eerr_ErrorReport **r) { EXPECT_EQ(nullptr, eant_ElementGetTypeString(e, r)); }},
      {"eant_ElementCanBeFlipped", "canBeFlipped", [](Eant_Element *e, Eerr_ErrorReport **r) { EXPECT_EQ(0, eant_ElementCanBeFlipped(e, r)); }},
      {"eant_ElementSetLineStyle", nullptr, [](Eant_Element *e, Eerr_ErrorReport **r) { eant_ElementSetLineStyle(nullptr, e, nullptr, r); }},
      {"eant_ElementSetLineStyleAndRecalcBbox", nullptr,
       [](Eant_Element *e, Eerr_ErrorReport **r) { eant_ElementSetLineStyleAndRecalcBbox(nullptr, e, 0, nullptr, r); }},
      {"eant_ElementSetFillStyle", nullptr, [](Eant_Element *e, Eerr_ErrorReport **r) { eant_ElementSetFillStyle(nullptr, e, nullptr, r); }},
      {"eant_ElementSetFillStyleAndRecalcBbox", nullptr,
       [](Eant_Element *e, Eerr_ErrorReport **r) { eant_ElementSetFillStyleAndRecalcBbox(nullptr, e, 0, nullptr, r); }},
      {"eant_ElementSetTextStyle", nullptr,
       [](Eant_Element *e, Eerr_ErrorReport **r) { eant_ElementSetTextStyle(nullptr, e, 0, 10, "points", nullptr, r); }},
      {"eant_ElementSetTextStyleAndHeight", nullptr,
       [](Eant_Element *e, Eerr_ErrorReport **r) { eant_ElementSetTextStyleAndHeight(nullptr, e, 0, 10, nullptr, nullptr, r); }},
      {"eant_ElementSetSymbolData", nullptr,
       [](Eant_Element *e, Eerr_ErrorReport **r) { eant_ElementSetSymbolData(nullptr, e, 0, 1, nullptr, 0, 0, nullptr, r); }},
      {"eant_ElementSelectStyle", nullptr,
       [](Eant_Element *e, Eerr_ErrorReport **r) { eant_ElementSelectStyle(nullptr, e, 0, nullptr, nullptr, r); }},
      {"eant_ElementCopyStyle", nullptr, [](Eant_Element *e, Eerr_ErrorReport **r) { eant_ElementCopyStyle(e, nullptr, nullptr, r); }},
      {"eant_ElementCopySymbolData", nullptr,
       [](Eant_Element *e, Eerr_ErrorReport **r) { eant_ElementCopySymbolData(e, nullptr, nullptr, r); }},
      {"eant_ElementSelectSingleStyleOnly", nullptr,
       [](Eant_Element *e, Eerr_ErrorReport **r) { EXPECT_EQ(0, eant_ElementSelectSingleStyleOnly(nullptr, e, 0, r)); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.reporter);
    ErrorSlot err;
    c.call(element, &err);
    // The expected text is built from the slot's name; for copyElement it reads "Invalid
    // copyElement function for input element". Note that eant_ElementCalculateBboxWithDrawing is
    // expected to name calculateBbox, the slot it falls back on.
    if (c.slot) {
      const std::string message = std::string("Invalid ") + c.slot + " function for input element";
      EXPECT_TRUE(Reported(err.get(), c.reporter, 3, message.c_str()));
    } else {
      // The slot is new in each round, so an empty one here proves that this very call reported
      // nothing.
      EXPECT_FALSE(err) << Chain(err);
    }
    // Null is an error even for the dispatchers that skip a missing slot silently, so this check
    // is not conditional on the slot's name.
    c.call(nullptr, &err);
    EXPECT_TRUE(Reported(err.get(), c.reporter, 1, "Invalid input Eant_Element"));
  }
  // A copy without a slot hands the target back unchanged.
  ErrorSlot err;
  // The same element serves as source and target. The missing slot is still an error, but the
  // caller gets its target back and not null, so assigning the result over the target pointer
  // loses nothing.
  EXPECT_EQ(element, eant_ElementCopyElement(element, element, &err));
  // The free dispatcher does nothing for a null pointer, a null element or a type without table.
  eant_ElementFreeElement(nullptr);
  Eant_Element *none = nullptr;
  eant_ElementFreeElement(&none);
  // Without a table there is no free slot to call, so the dispatcher must leave both the element
  // and the caller's pointer as they are. The table is put back afterwards, or the element could
  // not be released through the dispatcher.
  element->functions = nullptr;
  eant_ElementFreeElement(&element);
  EXPECT_NE(nullptr, element);
  element->functions = &freeOnly;
  eant_ElementFreeElement(&element);
  EXPECT_EQ(nullptr, element);
  // The count is exactly one: the three calls that had nothing to free did not reach the type, and
  // the last one reached it once and cleared the pointer.
  EXPECT_EQ(1, testElementFrees);
}

TEST_F(ElementTest, SlotsAreCalledAndTheirFailuresChained) {
  Eant_Element *element = NewTestElement(5);
  ErrorSlot err;
  eant_ElementSetLineStyle(nullptr, element, nullptr, &err);
  EXPECT_EQ(1, testSetLineStyleCalls);
  EXPECT_STREQ("Test", eant_ElementGetTypeString(element, &err));
  EXPECT_EQ(1, eant_ElementCanBeFlipped(element, &err));
  // With no box slot of its own taking a drawing, the type's plain box is used.
  Egda_BaseData *plain = eant_ElementCalculateBbox(element, nullptr, nullptr, &err);
  // Both calls hand out a box of their own, which is why the two are deleted separately below.
  // Comparing all eight numbers shows that the fallback passes on the plain box unaltered.
  Egda_BaseData *withDrawing = eant_ElementCalculateBboxWithDrawing(element, nullptr, nullptr, nullptr, &err);
  ASSERT_NE(nullptr, withDrawing);
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 2; ++r) EXPECT_EQ(Corner(plain, r, c), Corner(withDrawing, r, c));
  egda_BaseDataDelete(plain, nullptr);
  egda_BaseDataDelete(withDrawing, nullptr);
  EXPECT_FALSE(err);

  // A failing slot: its report is chained below the dispatcher's; the copy still returns what the
  // slot returned.
  TestType::Record(element).value = testFailValue;
  // A null result here comes from the refusing slot, whereas the missing slot in the previous test
  // gave the target back. The report code differs as well: 2 for a slot that failed, 3 for one
  // that is absent.
  EXPECT_EQ(nullptr, eant_ElementCopyElement(element, nullptr, &err));
  EXPECT_TRUE(Reported(err.get(), "eant_ElementCopyElement", 2, "Error returned from copyElement"));
  // The newest report is at the head of the chain, so the slot's own "refused" lies one step below
  // the dispatcher's report. The assertion guards the dereference on the next line.
  ASSERT_NE(nullptr, err->next);
  EXPECT_STREQ("refused", err->next->message);
  // The record still holds the failing value, so rendering is refused too. The head of the slot
  // must now be the render report and no longer the one from the copy.
  eant_ElementRenderElement(nullptr, nullptr, nullptr, nullptr, nullptr, element, nullptr, nullptr, &err);
  EXPECT_TRUE(Reported(err.get(), "eant_ElementRenderElement", 2, "Error returned from renderElement"));
  eant_ElementFreeElement(&element);
}

// The callbacks are plain function pointers that cannot capture a test's locals, so they count in
// file-level variables. A test that uses them has to reset them itself, as the fixture does not.
int moved = 0, modified = 0;
void CountMoved(void *, void *, Eerr_ErrorReport **) { ++moved; }
void CountModified(void *, void *, Eerr_ErrorReport **) { ++modified; }

// The test type is flipped without a slot of its own, so the dispatcher applies the polynomial to
// the box and both matrices. With an info it also runs the callbacks, marks the info modified and
// enlarges the layer box; without one it changes the element alone.
TEST_F(ElementTest, AFlipWithoutTheTypesSlotMovesTheElementByThePolynomial) {
  TestInfo info;
  ErrorSlot err;
  eant_AddElementMovedCallback(info.get(), &CountMoved, nullptr, &err);
  eant_AddElementModifiedCallback(info.get(), &CountModified, nullptr, &err);
  // The reset precedes eant_ElementSetBBox below, so the later counts of 1 also show that setting
  // a box by itself runs neither callback.
  moved = modified = 0;
  Eant_Element *element = NewTestElement(1, info.get());
  // The element has to be in the info's list for the layer box to be compared with it. From here
  // on the test leaves its release to the info and does not free it itself.
  info->elements = element;
  eant_ElementSetBBox(element, 0, 0, 0, 1, 1, 1, 1, 0, &err);
  // Scaling x by -1 and y by 1 mirrors at the y axis. The box corner (1, 1) in column 2 becomes
  // (-1, 1), which gives the -1 checked below.
  Efga_Polynomial *mirror = eant_ScalePolynomialCreate(nullptr, -1, 1, &err);
  eant_ElementFlip(info.get(), element, nullptr, nullptr, mirror, &err);
  ASSERT_FALSE(err) << Chain(err);
  EXPECT_EQ(-1, Corner(element->bBox, 0, 2));
  EXPECT_EQ((std::vector<double>{-1, 0, 0, 1, 0, 0}), Parts(element->xformMatrix));
  // A mirror is its own inverse, so both matrices hold the same numbers. The inverse has to be
  // updated together with the forward matrix, or positions converted back would land on the
  // unmirrored side.
  EXPECT_EQ((std::vector<double>{-1, 0, 0, 1, 0, 0}), Parts(element->ixformMatrix));
  EXPECT_EQ(1, moved);
  EXPECT_EQ(1, modified);
  EXPECT_EQ(1, info->modified);
  // The layer box grew to hold the element.
  Evec_Bbox *layer = eant_GetAntBoundingBox(info.get(), nullptr, &err);
  ASSERT_NE(nullptr, layer);
  // The element now spans x from -1 to 0, so the first corner of the layer box must have moved out
  // to -1.
  EXPECT_EQ(-1, Corner(layer, 0, 0));
  evec_BboxDelete(layer, nullptr);
  // Without an info only the element moves.
  Efga_Polynomial *shift = eant_TranslatePolynomialCreate(nullptr, 2, 3, &err);
  eant_ElementFlip(nullptr, element, nullptr, nullptr, shift, &err);
  // The shift is applied after the mirror already in the matrix: x becomes -x + 2 and y becomes y
  // + 3. In the opposite order the translation would come out as -2, 3, so this pins the order of
  // composition.
  EXPECT_EQ((std::vector<double>{-1, 0, 0, 1, 2, 3}), Parts(element->xformMatrix));
  // The count stays at 1 from the first flip, because without an info there are no registered
  // callbacks to reach.
  EXPECT_EQ(1, moved);
  efga_PolynomialDelete(mirror, nullptr);
  efga_PolynomialDelete(shift, nullptr);
}

TEST_F(ElementTest, CreateTakesItsIdentifierFromTheHeader) {
  TestInfo info;
  // The header's counter holds the next free identifier: the element takes 7, its default name is
  // built from it, and the counter moves on to 8.
  info->antHead->nextElement = 7;
  ErrorSlot err;
  Eant_Element *element = eant_ElementCreate(info.get(), &err);
  ASSERT_NE(nullptr, element);
  EXPECT_EQ(7, element->id);
  EXPECT_STREQ("Element_7", element->name.data);
  EXPECT_EQ(8u, info->antHead->nextElement);
  EXPECT_EQ(info.get(), element->antInfo);
  EXPECT_EQ(-1, element->rowNumber);
  EXPECT_EQ((std::vector<double>{1, 0, 0, 1, 0, 0}), Parts(element->xformMatrix));
  EXPECT_EQ((std::vector<double>{1, 0, 0, 1, 0, 0}), Parts(element->ixformMatrix));
  eant_ElementFree(&element);
  // Without an info, or an info without header: id 0, an empty name, identity transforms.
  TestInfo bare(false);
  // Both owners lack a header to take an identifier from. This is not an error: creation succeeds
  // with id 0 and no generated name.
  for (Eant_AnnotationInfo *owner : {static_cast<Eant_AnnotationInfo *>(nullptr), bare.get()}) {
    element = eant_ElementCreate(owner, &err);
    ASSERT_NE(nullptr, element);
    EXPECT_EQ(0, element->id);
    EXPECT_EQ(0, element->name.count);
    EXPECT_EQ((std::vector<double>{1, 0, 0, 1, 0, 0}), Parts(element->xformMatrix));
    eant_ElementFree(&element);
  }
  {
    // The first allocation of a create is the element structure. The block limits the failure to
    // this one call, so the checks after it run with normal allocation again.
    taviron::testing::FailAllocation fail(1);
    EXPECT_EQ(nullptr, eant_ElementCreate(info.get(), &err));
  }
  EXPECT_TRUE(Reported(err.get(), "eant_ElementCreate", 1, "Error returned from eant_ElementStructureCreate"));
  EXPECT_TRUE(Reported(err->next, "eant_ElementStructureCreate", 1, "Error allocating Element"));
  {
    // The second allocation fails after the structure already exists, so the create must release
    // that structure before it returns null.
    taviron::testing::FailAllocation fail(2); // the name
    EXPECT_EQ(nullptr, eant_ElementCreate(info.get(), &err));
  }
  EXPECT_TRUE(Reported(err.get(), "eant_ElementCreate", 2, "Error returned from eant_CharStrCreate"));
  // The counter was 8 before the two failures and must still be 8. It may therefore advance only
  // after the structure and the name have been obtained.
  EXPECT_EQ(8u, info->antHead->nextElement) << "a failed create takes no identifier";
}

// Follows the identifier counter through two copies, then copies into an existing target, then
// fails the allocations one after the other. It separates what a copy duplicates, such as texts,
// units and box, from what it resets, such as links, row number and attribute record number.
TEST_F(ElementTest, CopyIsDeepAndTakesAFreshIdentifierForANegativeOne) {
  TestInfo info;
  info->antHead->nextElement = 20;
  ErrorSlot err;
  // Making the source already takes identifier 20 from the header, so the next element made gets
  // 21. The id is then overwritten with -1 without touching the counter.
  Eant_Element *source = NewTestElement(3, info.get());
  source->id = -1;
  eant_ElementSetDescription(source, "described", &err);
  eant_ElementSetUnits(source, EEVG_MAP, "meters", &err);
  eant_ElementSetBBox(source, 1, 2, 1, 4, 3, 4, 3, 2, &err);
  source->selected = EMSC_TRUE;
  source->attributeRecordNumber = 9;
  source->rowNumber = 4;
  // Any non-null pointer will do here; the copy must come out with null, since a link of the
  // source means nothing for an element that is in no list.
  source->formerNext = source;
  Eant_Element *copy = eant_ElementCopy(source, nullptr, &err);
  ASSERT_NE(nullptr, copy) << Chain(err);
  // The copy first creates a new element, which takes 21 and moves the counter to 22. A negative
  // source id does not replace that identifier, so the copy keeps it.
  EXPECT_EQ(21, copy->id) << "the fresh element's identifier";
  EXPECT_EQ(22u, info->antHead->nextElement);
  EXPECT_STREQ("described", copy->description.data);
  // The text is equal but the pointer differs. With a shared buffer, freeing one of the two
  // elements would leave the other with a dangling description; the same applies to the units and
  // the box below.
  EXPECT_NE(source->description.data, copy->description.data);
  ASSERT_NE(nullptr, copy->positionUnits);
  EXPECT_NE(source->positionUnits, copy->positionUnits);
  EXPECT_STREQ("meters", copy->scaleUnits->units.data);
  EXPECT_NE(source->bBox, copy->bBox);
  EXPECT_EQ(3, Corner(copy->bBox, 0, 2));
  EXPECT_EQ(EMSC_TRUE, copy->selected);
  EXPECT_EQ(source->functions, copy->functions);
  // A caller copying a whole element therefore has to add the record itself, or go through the
  // type's copy slot.
  EXPECT_EQ(nullptr, copy->info) << "the type record is the type's to copy";
  EXPECT_EQ(0, copy->attributeRecordNumber);
  EXPECT_EQ(-1, copy->rowNumber);
  EXPECT_EQ(nullptr, copy->formerNext);
  // A second copy consumes another identifier; a non-negative id is copied.
  source->id = 5;
  Eant_Element *again = eant_ElementCopy(source, nullptr, &err);
  EXPECT_EQ(5, again->id);
  // The new element inside the copy took 22 before its id was overwritten with 5, so the counter
  // moves to 23 although no element carries 22. Gaps in the identifiers are normal.
  EXPECT_EQ(23u, info->antHead->nextElement);
  // Into a given target: its links are cleared, parts the source lacks are dropped.
  again->next = source;
  eant_CoordDefinitionFree(&source->scaleUnits);
  efga_PolynomialDelete(source->ixformMatrix, nullptr);
  // Deleting a polynomial takes the pointer by value and cannot clear the field, so it is set to
  // null by hand. Otherwise the copy below would read released memory.
  source->ixformMatrix = nullptr;
  // The target had its own scale units and inverse matrix from the earlier copy. They must be
  // released and set to null, not kept, so that the target matches the source.
  EXPECT_EQ(again, eant_ElementCopy(source, again, &err));
  EXPECT_EQ(nullptr, again->next);
  EXPECT_EQ(nullptr, again->scaleUnits);
  EXPECT_EQ(nullptr, again->ixformMatrix);
  // With a null source the call reports, yet still returns the given target, so the caller keeps
  // its only pointer to it.
  EXPECT_EQ(again, eant_ElementCopy(nullptr, again, &err));
  EXPECT_TRUE(Reported(err.get(), "eant_ElementCopy", 1, "Invalid input Eant_Element"));
  // Every allocation failed in turn: a failed copy leaves nothing behind (the fixture checks).
  taviron::testing::SweepAllocationFailures([&](Eerr_ErrorReport **e) {
    Eant_Element *made = eant_ElementCopy(source, nullptr, e);
    if (made && !*e) {
      eant_ElementFree(&made);
      return true;
    }
    EXPECT_EQ(nullptr, made);
    return false;
  });
  TestType::Free(&copy);
  eant_ElementFree(&again);
  TestType::Free(&source);
}

// Replacing overwrites the common fields of an element that stays where it is in its list. Backup
// and restore build on the type's replaceValues slot, which also brings the type record along.
TEST_F(ElementTest, ReplaceKeepsLinksAndTypeRecordAndBackupRestoresThroughTheType) {
  TestInfo info;
  ErrorSlot err;
  Eant_Element *first = NewTestElement(1, info.get()), *target = NewTestElement(2, info.get());
  Eant_Element *last = NewTestElement(3, info.get());
  info->elements = Linked({first, target, last});
  Eant_Element *source = NewTestElement(4, info.get());
  // Unlike a copy, a replace takes these values over literally: the negative id stays -3, the row
  // number 8 is kept instead of becoming -1, and formerNext is carried over instead of being
  // cleared.
  source->id = -3;
  source->rowNumber = 8;
  source->formerNext = last;
  eant_ElementSetName(source, "source", &err);
  void *record = target->info;
  eant_ElementReplaceValues(source, target, &err);
  ASSERT_FALSE(err) << Chain(err);
  EXPECT_EQ(-3, target->id);
  EXPECT_STREQ("source", target->name.data);
  EXPECT_EQ(8, target->rowNumber);
  EXPECT_EQ(last, target->formerNext);
  // The neighbours still point at the target, so its own links must survive. Taking over the
  // source's links would cut the list at this element.
  EXPECT_EQ(first, target->previous);
  EXPECT_EQ(last, target->next);
  // The pointer must be the same one as before: the common part neither exchanges nor releases the
  // type record.
  EXPECT_EQ(record, target->info);
  eant_ElementReplaceValues(nullptr, target, &err);
  EXPECT_TRUE(Reported(err.get(), "eant_ElementReplaceValues", 1, "Invalid input Eant_Element"));
  eant_ElementReplaceValues(source, nullptr, &err);
  EXPECT_TRUE(Reported(err.get(), "eant_ElementReplaceValues", 1, "Invalid output Eant_Element"));

  // Backup and restore go through the type's replaceValues (the record comes along).
  Eant_Element *backup = eant_ElementBackup(target, &err);
  ASSERT_NE(nullptr, backup) << Chain(err);
  // The target was made with value 2 and the common replace before left its record alone, so 2 and
  // not the source's 4 is what the backup has to hold.
  EXPECT_EQ(2, TestType::Record(backup).value);
  eant_ElementSetName(target, "changed", &err);
  // The name and the record value are changed separately because they belong to the two halves of
  // the element, the common part and the type record. Restore must bring back both, here 40 to 2.
  TestType::Record(target).value = 40;
  eant_ElementRestore(backup, target, &err);
  EXPECT_STREQ("source", target->name.data);
  EXPECT_EQ(2, TestType::Record(target).value);
  // The backup remains a complete element after the restore and is still the caller's to free.
  eant_ElementFreeElement(&backup);
  eant_ElementBackup(nullptr, &err);
  EXPECT_TRUE(Reported(err.get(), "eant_ElementBackup", 1, "Invalid input Eant_Element"));
  // A type without replaceValues: the backup fails and frees what it made.
  static const Eant_ElementFunctions bare{};
  // An empty table makes the slot lookup fail after the backup element was created, so the backup
  // has something to release on this path.
  target->functions = &bare;
  EXPECT_EQ(nullptr, eant_ElementBackup(target, &err));
  EXPECT_TRUE(Reported(err.get(), "eant_ElementBackup", 3, "Error returned from eant_ElementReplaceElementValues"));
  eant_ElementRestore(target, target, &err);
  EXPECT_TRUE(Reported(err.get(), "eant_ElementRestore", 2, "Error returned from eant_ElementReplaceElementValues"));
  // The bare table has no free slot, so the real one goes back before the info's elements are
  // released.
  target->functions = &TestType::Table();
  TestType::Free(&source);
}

TEST_F(ElementTest, PrintWritesTheCommonPart) {
  ErrorSlot err;
  Eant_Element *element = NewTestElement(1);
  // The values are picked so that the text is fully predictable: a fixed id, short exact decimals
  // and a box whose four corners differ.
  element->id = 12;
  element->elmType = EANT_TEXT;
  eant_ElementSetUnits(element, EEVG_MAP, "meters", &err);
  element->xformMatrix = eant_ScalePolynomialCreate(element->xformMatrix, 2, 3, &err);
  // Deliberately not the inverse of the scale 2, 3, whose y part would be 1/3. Printing shows the
  // stored numbers and does not derive one matrix from the other.
  element->ixformMatrix = eant_ScalePolynomialCreate(element->ixformMatrix, 0.5, 0.25, &err);
  // The eight numbers are x, y pairs in the order lower left, upper left, upper right, lower
  // right, for a box 2 wide and 1 high. The printed box shows the corners in that same order.
  eant_ElementSetBBox(element, 0, 0, 0, 1, 2, 1, 2, 0, &err);
  element->attributeRecordNumber = 5;
  std::string out;
  {
    taviron::testing::CapturedOutput captured;
    eant_ElementPrint(element, &err);
    // The text has to be fetched while the capture object still exists; it is checked after the
    // block, when output goes its normal way again.
    out = captured.Out();
  }
  ASSERT_FALSE(err) << Chain(err);
  // Only the end of the output is compared literally. The part before it contains addresses, which
  // change from run to run.
  const std::string tail = "id - 12\nname - test element\ndescription - NULL\nelmType - 10\n"
                           "Coord Definition:\n   coordSys - 3\n   units - meters\n"
                           "Coord Definition:\n   coordSys - 3\n   units - meters\n"
                           "xformMatrix - 2, 0\n              0, 3\n             0, 0\n"
                           "ixformMatrix - 0.5, 0\n              0, 0.25\n             0, 0\n"
                           "bBox - 0, 0     0, 1\n       2, 1     2, 0\n"
                           "selected - false\nattributeRecordNumber - 5\nrowNumber - -1\n";
  // Sizes are unsigned, so with a shorter output the subtraction below would wrap around and
  // substr would throw. The assertion ends the test with a readable failure instead.
  ASSERT_GE(out.size(), tail.size());
  EXPECT_EQ(tail, out.substr(out.size() - tail.size()));
  // Position 0 means that the output starts with this text; the address after 0x is left open.
  EXPECT_EQ(0u, out.find("\nthis - 0x"));
  eant_ElementPrint(nullptr, &err);
  EXPECT_TRUE(Reported(err.get(), "eant_ElementPrint", 1, "Invalid input Eant_Element"));
  eant_ElementFreeElement(&element);
}

TEST_F(ElementTest, SettersReportANullElement) {
  ErrorSlot err;
  // The wording differs between the functions, some say "element" and others "Eant_Element", so
  // the expected message is listed for each one. The code is 1 throughout.
  struct Case {
    const char *reporter;
    const char *message;
    std::function<void(Eerr_ErrorReport **)> call;
  } cases[] = {
      {"eant_ElementSetName", "Invalid input element", [](Eerr_ErrorReport **r) { eant_ElementSetName(nullptr, "a", r); }},
      {"eant_ElementSetDescription", "Invalid input element",
       [](Eerr_ErrorReport **r) { eant_ElementSetDescription(nullptr, "a", r); }},
      {"eant_ElementSetID", "Invalid input Eant_Element", [](Eerr_ErrorReport **r) { eant_ElementSetID(nullptr, 1, r); }},
      {"eant_ElementSetUnits", "Invalid input Eant_Element",
       [](Eerr_ErrorReport **r) { eant_ElementSetUnits(nullptr, 3, "meters", r); }},
      {"eant_ElementInitXformMatrix", "Invalid input element", [](Eerr_ErrorReport **r) { eant_ElementInitXformMatrix(nullptr, r); }},
      {"eant_ElementSetXformMatrix", "Invalid input element",
       [](Eerr_ErrorReport **r) { eant_ElementSetXformMatrix(nullptr, nullptr, r); }},
      {"eant_ElementSetBBox", "Invalid input element",
       [](Eerr_ErrorReport **r) { eant_ElementSetBBox(nullptr, 0, 0, 0, 0, 0, 0, 0, 0, r); }},
      {"eant_ElementCheckForSmartData", "Invalid input Eant_Element",
       [](Eerr_ErrorReport **r) { eant_ElementCheckForSmartData(nullptr, r); }},
      {"eant_GetNextElement", "Invalid input element", [](Eerr_ErrorReport **r) { eant_GetNextElement(nullptr, r); }},
      {"eant_ElementFindTopLevelByID", "Invalid input Eant_AnnotationInfo",
       [](Eerr_ErrorReport **r) { eant_ElementFindTopLevelByID(nullptr, 1, r); }},
  };
  // One slot serves for all the calls, so the head of its chain must be the report of the latest
  // call and not that of an earlier case.
  for (const Case &c : cases) {
    c.call(&err);
    EXPECT_TRUE(Reported(err.get(), c.reporter, 1, c.message));
  }
}

TEST_F(ElementTest, SettersOfTransformsBoxAndUnits) {
  ErrorSlot err;
  Eant_Element *element = NewTestElement(1);
  Efga_Polynomial *p = eant_AffinePolynomialCreate(nullptr, 0, 4, 2, &err);
  // The returned pointer is the element's own inverse matrix, not a copy, so the test must not
  // delete it. Scales of 4 and 2 give an inverse with 1/4 and 1/2 on the diagonal.
  Efga_Polynomial *inverse = eant_ElementSetXformMatrix(element, p, &err);
  ASSERT_EQ(element->ixformMatrix, inverse);
  EXPECT_EQ((std::vector<double>{0.25, 0, 0, 0.5, 0, 0}), Parts(inverse));
  // The element stores its own copy of the polynomial, so the caller keeps ownership of p and
  // deletes it.
  EXPECT_NE(p, element->xformMatrix);
  efga_PolynomialDelete(p, nullptr);
  // A singular polynomial has no inverse.
  p = eant_ScalePolynomialCreate(nullptr, 0, 1, &err);
  // With an x scale of 0 the determinant is 0 * 1 = 0, so the inversion fails and null is returned
  // with code 3.
  EXPECT_EQ(nullptr, eant_ElementSetXformMatrix(element, p, &err));
  EXPECT_TRUE(Reported(err.get(), "eant_ElementSetXformMatrix", 3, "Error returned from efga_PolynomialInvert"));
  efga_PolynomialDelete(p, nullptr);
  // After the failed call both matrices are set anew, which shows that an element can be brought
  // back to a consistent pair of identities from there.
  eant_ElementInitXformMatrix(element, &err);
  EXPECT_EQ((std::vector<double>{1, 0, 0, 1, 0, 0}), Parts(element->xformMatrix));
  EXPECT_EQ((std::vector<double>{1, 0, 0, 1, 0, 0}), Parts(element->ixformMatrix));
  // A box of the wrong shape is replaced.
  element->bBox = egda_BaseDataCreate(2, 3, EGDA_TYPE_F64, EGDA_MATRIX, nullptr, &err);
  // The box in place has three columns, too few for four corners. Writing the fourth corner, 7 and
  // 8, into it would run past its end, so a box with four columns must take its place.
  eant_ElementSetBBox(element, 1, 2, 3, 4, 5, 6, 7, 8, &err);
  ASSERT_EQ(4, element->bBox->columns);
  EXPECT_EQ(7, Corner(element->bBox, 0, 3));
  EXPECT_EQ(8, Corner(element->bBox, 1, 3));
  eant_ElementSetUnits(element, EEVG_OUTPUT, "points", &err);
  EXPECT_EQ(EEVG_OUTPUT, element->positionUnits->coordSys);
  EXPECT_STREQ("points", element->scaleUnits->units.data);
  eant_ElementSetID(element, 44, &err);
  EXPECT_EQ(44, element->id);
  // Null is accepted as a description and gives an empty text with count 0; it is not reported.
  eant_ElementSetDescription(element, nullptr, &err);
  EXPECT_EQ(0, element->description.count);
  EXPECT_FALSE(err);
  eant_ElementFreeElement(&element);
}

TEST_F(ElementTest, PositionMovesAnElementWithinLists) {
  Eant_Element *a = NewTestElement(1), *b = NewTestElement(2), *c = NewTestElement(3);
  a->id = 1, b->id = 2, c->id = 3;
  Eant_Element *list = Linked({a, b, c});
  ErrorSlot err;
  // The call gets no list head, only the element and its reference. If the first element changes,
  // the caller must move its own head pointer, as the next line does; a walk from a would miss c.
  eant_ElementPosition(c, a, ELLM_BEFORE, &err); // c a b
  list = c;
  std::vector<int32_t> ids;
  for (Eant_Element *e = list; e; e = e->next) ids.push_back(e->id);
  EXPECT_EQ((std::vector<int32_t>{3, 1, 2}), ids);
  EXPECT_EQ(nullptr, c->previous);
  eant_ElementPosition(a, b, ELLM_AFTER, &err); // c b a
  ids.clear();
  for (Eant_Element *e = list; e; e = e->next) ids.push_back(e->id);
  EXPECT_EQ((std::vector<int32_t>{3, 2, 1}), ids);
  // The walk above follows only the next links, so the backward link of the moved element is
  // checked separately.
  EXPECT_EQ(b, a->previous);
  EXPECT_FALSE(err);
  eant_ElementListFree(&list);
  // Freeing from the new head reaches all three elements, so no move has dropped one from the
  // chain.
  EXPECT_EQ(3, testElementFrees);
}

// A place that cannot be taken (an unknown position code, or the element itself as the reference)
// leaves the element in its list: it is never cut out of it and left nowhere, to be lost with the
// list's elements when the list is freed.
TEST_F(ElementTest, APositionThatCannotBeTakenLeavesTheElementInItsList) {
  struct Case {
    const char *what;
    int32_t moved;     // index of the element moved in a b c
    int32_t reference; // index of the reference
    int32_t position;
    // An unknown code is an error and is reported. An element placed relative to itself is a valid
    // request with nothing to do, so it must pass without a report.
    bool reported;
  } cases[] = {
      {"an unknown code", 1, 0, 2, true},
      {"a negative code", 2, 0, -1, true},
      {"a code past the known ones", 0, 2, 4, true},
      {"the element itself, before", 1, 1, ELLM_BEFORE, false},
      {"the element itself, after", 0, 0, ELLM_AFTER, false},
      {"the element itself, appended", 2, 2, ELLM_APPEND, false},
  };
  // Each case builds a new list, so a broken list in one case cannot affect the next.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Eant_Element *e[] = {NewTestElement(1), NewTestElement(2), NewTestElement(3)};
    for (int32_t i = 0; i < 3; ++i) e[i]->id = i + 1;
    Eant_Element *list = Linked({e[0], e[1], e[2]});
    ErrorSlot err;
    eant_ElementPosition(e[c.moved], e[c.reference], c.position, &err);
    if (c.reported) {
      EXPECT_TRUE(Reported(err, "eant_ElementPosition", 1));
    } else {
      EXPECT_FALSE(err) << Chain(err);
    }
    std::vector<int32_t> ids;
    for (Eant_Element *at = list; at; at = at->next) ids.push_back(at->id);
    EXPECT_EQ((std::vector<int32_t>{1, 2, 3}), ids);
    // Both directions are compared, because an element cut out and only half put back could still
    // look right when walked forward.
    EXPECT_EQ(e[1], e[2]->previous);
    EXPECT_EQ(e[0], e[1]->previous);
    // The fixture resets this counter once per test, not per case, so it has to return to 0 here
    // for the count of 3 to hold in each round.
    testElementFrees = 0;
    eant_ElementListFree(&list);
    EXPECT_EQ(3, testElementFrees);
  }
}

// Answers by the record's value: 1 means yes, a negative value reports an error and answers 0,
// anything else is a plain no. The report is written straight through err, so a caller must pass a
// slot when the value can be negative.
int32_t HasFields(Eant_Element *element, Eerr_ErrorReport **err) {
  if (TestType::Record(element).value < 0) {
    *err = eerr_CreateErrorReport("HasFields", 1, 2, nullptr, "broken text");
    return 0;
  }
  return TestType::Record(element).value == 1 ? 1 : 0;
}

// The test function is set for text elements only. An element of that type is asked directly, a
// group answers for its children, and an error in a child travels up through the list function to
// the group.
TEST_F(ElementTest, SmartDataIsAskedOfTheTypeAndOfAGroupsChildren) {
  TestElementType text(EANT_TEXT, &HasFields);
  ErrorSlot err;
  Eant_Element *plain = NewTestElement(0, nullptr, EANT_TEXT), *fields = NewTestElement(1, nullptr, EANT_TEXT);
  // The value 1 would make HasFields answer yes, so the 0 expected below proves that the function
  // of the text type is not used for a symbol.
  Eant_Element *symbol = NewTestElement(1, nullptr, EANT_SYMBOL);
  Eant_Element *group = NewTestElement(0, nullptr, EANT_GROUP);
  Adopt(group, {plain, fields});
  EXPECT_EQ(0, eant_ElementCheckForSmartData(plain, &err));
  EXPECT_EQ(1, eant_ElementCheckForSmartData(fields, &err));
  EXPECT_EQ(0, eant_ElementCheckForSmartData(symbol, &err)) << "a type without the test answers 0";
  // The first child answers 0 and the second 1, so the search must go on past a child without
  // smart data.
  EXPECT_EQ(1, eant_ElementCheckForSmartData(group, &err));
  EXPECT_EQ(1, eant_ElementListCheckForSmartData(Linked({symbol, group}), &err));
  EXPECT_FALSE(err);
  // The same failure is seen from two levels: asked directly, the element reports code 2 with the
  // type's function named; asked through the group, the code is 3 and the list function is named.
  TestType::Record(fields).value = -1;
  EXPECT_EQ(0, eant_ElementCheckForSmartData(fields, &err));
  EXPECT_TRUE(Reported(err.get(), "eant_ElementCheckForSmartData", 2, "Error returned from eant_TextElementCheckForSmartData"));
  EXPECT_EQ(0, eant_ElementCheckForSmartData(group, &err));
  EXPECT_TRUE(Reported(err.get(), "eant_ElementCheckForSmartData", 3, "Error returned from eant_ElementListCheckForSmartData"));
  // The symbol was linked in front of the group above, so it is the head from which the list is
  // freed.
  Eant_Element *list = symbol;
  eant_ElementListFree(&list);
  // Two elements in the list plus the two children: freeing the group frees what it adopted.
  EXPECT_EQ(4, testElementFrees);
}

TEST_F(ElementTest, FindTopLevelByIdLeavesGroupsAlone) {
  TestInfo info;
  ErrorSlot err;
  // All three elements get their ids from the header of the same info, so they differ and the
  // inner element cannot be mistaken for one at the top.
  Eant_Element *group = NewTestElement(0, info.get(), EANT_GROUP), *inner = NewTestElement(0, info.get());
  Eant_Element *top = NewTestElement(0, info.get());
  Adopt(group, {inner});
  info->elements = Linked({group, top});
  EXPECT_EQ(top, eant_ElementFindTopLevelByID(info.get(), top->id, &err));
  // The element exists, but inside a group. The search looks at the info's own list only, so this
  // counts as not found and is reported with code 3.
  EXPECT_EQ(nullptr, eant_ElementFindTopLevelByID(info.get(), inner->id, &err));
  const std::string message = "Requested element (id = " + std::to_string(inner->id) + ") not found";
  EXPECT_TRUE(Reported(err.get(), "eant_ElementFindTopLevelByID", 3, message.c_str()));
  // The next element is the neighbour in the list, not the first child of the group.
  EXPECT_EQ(top, eant_GetNextElement(group, &err));
}

TEST_F(ElementTest, TablesAndCountersAreCreatedEmpty) {
  ErrorSlot err;
  Eant_ElementFunctions *table = eant_ElementFunctionsCreate(&err);
  ASSERT_NE(nullptr, table);
  EXPECT_EQ(nullptr, table->copyElement);
  EXPECT_EQ(nullptr, table->calculateBboxWithDrawing);
  // The new table holds only null slots and owns nothing further, so releasing its single block is
  // enough. The counters below have a free function of their own that also clears the caller's
  // pointer.
  emsc_HeapFree(table);
  Eant_ElementInfo *counts = eant_ElementInfoCreate(&err);
  ASSERT_NE(nullptr, counts);
  EXPECT_EQ(0, counts->groups);
  eant_ElementInfoFree(&counts);
  EXPECT_EQ(nullptr, counts);
  {
    taviron::testing::FailAllocation fail(1);
    EXPECT_EQ(nullptr, eant_ElementFunctionsCreate(&err));
  }
  EXPECT_TRUE(Reported(err.get(), "eant_ElementFunctionsCreate", 1, "Error allocating Coord Definition"));
  {
    taviron::testing::FailAllocation fail(1);
    EXPECT_EQ(nullptr, eant_ElementInfoCreate(&err));
  }
  EXPECT_TRUE(Reported(err.get(), "eant_ElementInfoCreate", 1, "Error allocating Coord Definition"));
}

} // namespace

namespace {

// Replacing values copies the source's record into the target's: every type refuses a target that
// holds the record of another type (or a group of another kind), which keeps its type, record and
// table, and backs its own elements up (the new element of a backup has no record yet).
class ElementTypesTest : public taviron::annotation::testing::PackageTest {};

// Makes one element of each listed type and tries the ordered pairs of different types as source
// and target. The elements are shared by all rounds, so a refused replace that damaged its target
// would also disturb later rounds.
TEST_F(ElementTypesTest, ReplacingIntoAnElementOfAnotherTypeIsRefusedAndEveryTypeBacksUp) {
  using Create = Eant_Element *(*)(Eant_AnnotationInfo *, Eerr_ErrorReport **);
  const struct {
    const char *type;
    Create create;
  } types[] = {{"ellipse", eant_EllipseElementCreate},   {"rectangle", eant_RectangleElementCreate},
               {"arc", eant_ArcElementCreate},           {"polyline", eant_PolylineElementCreate},
               {"polygon", eant_PolygonElementCreate},   {"point", eant_PointElementCreate},
               {"text", eant_TextElementCreate},         {"symbol", eant_SymbolElementCreate},
               {"group", eant_GroupElementCreate},       {"legend", eant_LegendGroupElementCreate},
               {"scale bar", eant_ScaleBarGroupElementCreate}, {"grid", eant_GridTicGroupElementCreate}};
  std::vector<Eant_Element *> elements;
  ErrorSlot err;
  for (const auto &t : types) {
    // The elements are made without an info, so no list owns them and the test frees them itself
    // at the end.
    elements.push_back(t.create(nullptr, &err));
    ASSERT_NE(nullptr, elements.back()) << t.type << ": " << Chain(err);
  }
  for (std::size_t s = 0; s < elements.size(); ++s) {
    // The positive side of the rule: a type's own values must be accepted into the new element of
    // a backup, which has no record yet.
    Eant_Element *backup = eant_ElementBackup(elements[s], &err);
    EXPECT_NE(nullptr, backup) << types[s].type << ": " << Chain(err);
    eant_ElementFreeElement(&backup);
    for (std::size_t t = 0; t < elements.size(); ++t) {
      Eant_Element *target = elements[t];
      // An element paired with itself has the same type and is no case for refusal. A target
      // without a record is passed over, because an empty target is open to values of any type.
      if (s == t || !target->info) continue;
      // Type, record pointer and table are noted before the call, so that a partial takeover shows
      // up, such as a changed type beside the old record.
      const int32_t type = target->elmType;
      void *record = target->info;
      const Eant_ElementFunctions *table = target->functions;
      eant_ElementReplaceElementValues(elements[s], target, &err);
      // Any report will do, since the types word their refusals differently or may chain them;
      // what matters is that the call is not silently accepted.
      EXPECT_TRUE(err) << types[s].type << " into " << types[t].type;
      EXPECT_EQ(type, target->elmType) << types[s].type << " into " << types[t].type;
      EXPECT_EQ(record, target->info) << types[s].type << " into " << types[t].type;
      EXPECT_EQ(table, target->functions) << types[s].type << " into " << types[t].type;
    }
  }
  // The loop variable is a reference, so the dispatcher clears the pointer in the vector itself
  // and no stale pointer stays behind.
  for (Eant_Element *&element : elements) eant_ElementFreeElement(&element);
  // With the elements gone the heap must be back at its starting level, so neither a backup nor a
  // refused replace may leave a partly copied record behind.
  EXPECT_TRUE(HeapAsAtStart());
}

} // namespace
