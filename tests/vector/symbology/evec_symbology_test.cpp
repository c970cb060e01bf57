// The symbology model and its default styles.
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "eant_style.h"
#include "eant_stylelib.h"
#include "evec_layer.h"
#include "evec_symbology_internal.h"
#include "symbology_testing.h"

namespace {

using namespace taviron::testing;
using namespace taviron::vec;

using StyleInfoTest = SymbologyTest;

// Both counters are shared by the whole test program and never reset on their own, so a test
// zeroes the one it needs just before the call it measures.
int freedCaches = 0;
int freedClientData = 0;
// Takes the address of the cached pointer, so it can clear the slot after counting it. An empty
// slot is not counted, which lets an exact count show how many styles were really held.
void FreeCache(void **style) {
  if (*style) ++freedCaches;
  *style = nullptr;
}
// Counts the call and frees nothing, because the client data in these tests is a local int on the
// stack.
void FreeClientData(void *) { ++freedClientData; }

// An entry with client data and both cached styles attached.
void Attach(Evec_SymbologyStyleInfo *info, int &data) {
  // One address serves as client data and as both cached styles. The hooks only count and never
  // read through it, so it need not be a real style.
  info->clientData = &data;
  info->clientDataFree = FreeClientData;
  info->renderStyle = &data;
  info->selectedRenderStyle = &data;
  // A single hook serves both cached styles, so releasing one attached entry adds 2 to freedCaches
  // but only 1 to freedClientData.
  info->renderStyleFree = FreeCache;
}

// Takes one entry through its whole life: three parameters, the same count again, none, then
// deletion. Each step relies on the state the step before it left.
TEST_F(StyleInfoTest, SetValuesKeepsResizesAndFreesTheParameters) {
  ErrorSlot err;
  Evec_SymbologyStyleInfo *info = evec_SymbologyStyleInfoCreate(&err);
  ASSERT_NE(nullptr, info);
  // A fresh entry starts at -1 because 0 is a real style number, the one the label and arc
  // defaults use.
  EXPECT_EQ(-1, info->style);
  EXPECT_EQ(1, info->noSmartData);
  EXPECT_EQ(nullptr, info->params);

  ASSERT_EQ(info, evec_SymbologyStyleInfoSetValues(info, 7, "AREA > 3", "points", 3, &err)) << Chain(err);
  // SetValues only sizes the array; the values are the caller's to write. Three different values
  // make a lost or shifted one show after the next call.
  info->params[0] = 1.0, info->params[1] = 2.0, info->params[2] = 3.0;
  // Moved away from its initial 1, so that finding 0 after the next call proves SetValues leaves
  // the flag alone rather than resetting it.
  info->noSmartData = 0;
  int data = 0;
  Attach(info, data);
  freedCaches = 0;
  // The count is again 3, which is what lets the parameter values survive. The null expression is
  // not read as "keep the old one": it clears "AREA > 3".
  ASSERT_EQ(info, evec_SymbologyStyleInfoSetValues(info, 8, nullptr, "mm", 3, &err)) << Chain(err);
  EXPECT_EQ(2, freedCaches) << "the cached styles go with every change";
  // The hook is dropped together with the styles it freed, so whoever caches a style again must
  // also set the hook again.
  EXPECT_EQ(nullptr, info->renderStyleFree);
  EXPECT_EQ(8, info->style);
  EXPECT_EQ(nullptr, info->expression);
  EXPECT_STREQ("mm", info->units);
  EXPECT_EQ((std::vector<double>{1.0, 2.0, 3.0}), std::vector<double>(info->params, info->params + 3));
  EXPECT_EQ(0, info->noSmartData);
  EXPECT_EQ(&data, info->clientData) << "client data is not touched";
  // A count of zero releases the array and leaves a null pointer, not an empty block, so readers
  // must check before they index.
  ASSERT_EQ(info, evec_SymbologyStyleInfoSetValues(info, 8, nullptr, nullptr, 0, &err));
  EXPECT_EQ(nullptr, info->params);
  EXPECT_EQ(0, info->paramCount);
  // The client data has stayed attached through both SetValues calls, so the deletion is the one
  // point where its hook runs, exactly once.
  freedClientData = 0;
  evec_SymbologyStyleInfoDelete(info, &err);
  EXPECT_EQ(1, freedClientData);
  // Deleting null is accepted without a report; the check on err that follows covers this call as
  // well.
  evec_SymbologyStyleInfoDelete(nullptr, &err);
  EXPECT_FALSE(err);

  // A new entry that cannot be completed goes again, whichever allocation fails.
  Evec_SymbologyStyleInfo *made = nullptr;
  // A null entry asks SetValues for a new one. The result is kept in made so that the second
  // lambda can delete what a successful attempt produced.
  SweepAllocationFailures([&](Eerr_ErrorReport **e) {
    return (made = evec_SymbologyStyleInfoSetValues(nullptr, 1, "a = 1", "points", 4, e)) != nullptr;
  }, [&] { evec_SymbologyStyleInfoDelete(made, nullptr); });
}

// Parameter counts whose block would pass the largest the layer holds are refused before
// anything is allocated: a given entry keeps its parameters (and is handed back with the report),
// a new one is not made.
TEST_F(StyleInfoTest, ParameterCountsPastTheLargestBlockAreRefused) {
  ErrorSlot err;
  Evec_SymbologyStyleInfo *info = evec_SymbologyStyleInfoSetValues(nullptr, 3, nullptr, nullptr, 2, &err);
  ASSERT_NE(nullptr, info) << Chain(err);
  info->params[0] = 5.0, info->params[1] = 6.0;
  // 2^28 parameters of 8 bytes need 2^31 bytes, one more than an int32_t can hold; INT32_MAX tries
  // the far end of the range.
  for (const int32_t count : {int32_t{1} << 28, INT32_MAX}) {
    SCOPED_TRACE(count);
    // The refused call still returns the entry it was given, so the return value does not show the
    // failure. A caller has to look at the report.
    EXPECT_EQ(info, evec_SymbologyStyleInfoSetValues(info, 3, nullptr, nullptr, count, &err));
    EXPECT_TRUE(Reported(err, "evec_SymbologyStyleInfoSetValues", 4, "Unable to allocate params")) << Chain(err);
    // Stops the test on a wrong count, because the next check reads two values straight from the
    // array.
    ASSERT_EQ(2, info->paramCount);
    EXPECT_EQ((std::vector<double>{5.0, 6.0}), std::vector<double>(info->params, info->params + 2));
    // With no entry to hand back, the same refusal gives null, so here the result does tell
    // failure from success.
    EXPECT_EQ(nullptr, evec_SymbologyStyleInfoSetValues(nullptr, 3, nullptr, nullptr, count, &err));
    EXPECT_TRUE(Reported(err, "evec_SymbologyStyleInfoSetValues", 4, "Unable to allocate params")) << Chain(err);
  }
  evec_SymbologyStyleInfoDelete(info, nullptr);
}

// Source and target both carry hooks that feed the same counters. One client data release and two
// cache releases therefore mean that only the target's were let go; had the source's gone too, the
// counts would be 2 and 4.
TEST_F(StyleInfoTest, CopiesNeverCarryClientDataOrCachedStyles) {
  ErrorSlot err;
  Evec_SymbologyStyleInfo *source = evec_SymbologyStyleInfoSetValues(nullptr, 4, "x = 1", "points", 2, &err);
  ASSERT_NE(nullptr, source);
  source->params[0] = 5.0, source->params[1] = -1.0;
  source->noSmartData = 0;
  int sourceData = 0, targetData = 0;
  Attach(source, sourceData);
  Evec_SymbologyStyleInfo *target = evec_SymbologyStyleInfoCreate(&err);
  Attach(target, targetData);
  // Zeroed after both entries are set up, so that the counts below belong to the copy alone.
  freedClientData = freedCaches = 0;
  ASSERT_EQ(target, evec_SymbologyStyleInfoCopy(source, target, &err)) << Chain(err);
  EXPECT_EQ(1, freedClientData);
  EXPECT_EQ(2, freedCaches);
  // The target ends with null rather than the source's pointer. If both entries held the same
  // client data, each would release it on deletion.
  EXPECT_EQ(nullptr, target->clientData);
  EXPECT_EQ(nullptr, target->renderStyle);
  EXPECT_EQ(nullptr, target->selectedRenderStyle);
  EXPECT_EQ(4, target->style);
  EXPECT_STREQ("x = 1", target->expression);
  EXPECT_EQ(2, target->paramCount);
  EXPECT_EQ(-1.0, target->params[1]);
  EXPECT_EQ(0, target->noSmartData);
  // A null source is reported, yet the target comes back as the result, so again the report and
  // not the return value shows the failure.
  EXPECT_EQ(target, evec_SymbologyStyleInfoCopy(nullptr, target, &err));
  EXPECT_TRUE(Reported(err, "evec_SymbologyStyleInfoCopy", 1, "Invalid input Evec_SymbologyStyleInfo"));
  evec_SymbologyStyleInfoDelete(target, nullptr);
  source->clientDataFree = nullptr; // the test's
  evec_SymbologyStyleInfoDelete(source, nullptr);
}

using FeatureTest = SymbologyTest;

// Follows who owns an entry as it is added, replaced, copied and removed. Adding hands over the
// pointer itself; replacing and removing give the entry back to the caller undeleted.
TEST_F(FeatureTest, ListsCountReplaceAndCopy) {
  ErrorSlot err;
  Evec_SymbologyFeature *feature = evec_SymbologyFeatureCreate(&err);
  ASSERT_NE(nullptr, feature);
  EXPECT_EQ(-1, feature->precision);
  // The entry embedded in a new class starts at style 0, unlike one from
  // evec_SymbologyStyleInfoCreate, which starts at -1.
  EXPECT_EQ(0, feature->defaultStyle.style);
  // A class that never had a list answers 0 but also files a report, so a caller that treats
  // reports as failures should check styleInfoList first.
  EXPECT_EQ(0, evec_SymbologyFeatureCountStyleInfos(feature, &err));
  EXPECT_TRUE(Reported(err, "evec_SymbologyFeatureCountStyleInfos", 2, "Invalid styleInfoList in input symbFeat"));

  Evec_SymbologyStyleInfo *first = evec_SymbologyStyleInfoSetValues(nullptr, 1, "a = 1", nullptr, 0, nullptr);
  Evec_SymbologyStyleInfo *second = evec_SymbologyStyleInfoSetValues(nullptr, 2, "a = 2", nullptr, 0, nullptr);
  // The result is the position of the added entry, so the first one gives 0. The list keeps this
  // very pointer, as the lookup below shows, and first must not be deleted while it is in there.
  EXPECT_EQ(0, evec_SymbologyFeatureAddStyleInfo(feature, first, &err));
  EXPECT_EQ(1, evec_SymbologyFeatureCountStyleInfos(feature, &err));
  EXPECT_EQ(first, evec_SymbologyFeatureGetStyleInfo(feature, 0, &err));
  // A position equal to the count is refused by each of them.
  EXPECT_EQ(nullptr, evec_SymbologyFeatureGetStyleInfo(feature, 1, &err));
  EXPECT_TRUE(Reported(err, "evec_SymbologyFeatureGetStyleInfo", 2, "Invalid input position 1"));
  // The refused call leaves second with the caller, which is why the same pointer can be used for
  // the valid replacement a few lines on.
  evec_SymbologyFeatureReplaceStyleInfo(feature, second, 1, &err);
  EXPECT_TRUE(Reported(err, "evec_SymbologyFeatureReplaceStyleInfo", 3, "Invalid input position 1"));
  evec_SymbologyFeatureDeleteStyleInfo(feature, 1, &err);
  EXPECT_TRUE(Reported(err, "evec_SymbologyFeatureDeleteStyleInfo", 2, "Invalid input position 1"));
  evec_SymbologyFeatureReplaceStyleInfo(feature, second, 0, &err);
  EXPECT_EQ(second, evec_SymbologyFeatureGetStyleInfo(feature, 0, &err));
  evec_SymbologyStyleInfoDelete(first, nullptr); // displaced: the caller's

  // A copy replaces the target's list and drops its resolved rows.
  Evec_SymbologyFeature *target = evec_SymbologyFeatureCreate(&err);
  // Gives the target rows of its own, so that the null pointer and zero count after the copy show
  // they were dropped and not merely never set.
  target->featureStyleRowCount = 3;
  target->featureStyleRows = static_cast<uint8_t *>(emsc_HeapMalloc(3));
  feature->attributeNumber = 6;
  ASSERT_EQ(target, evec_SymbologyFeatureCopy(feature, target, &err)) << Chain(err);
  EXPECT_EQ(nullptr, target->featureStyleRows);
  EXPECT_EQ(0, target->featureStyleRowCount);
  EXPECT_EQ(6, target->attributeNumber);
  ASSERT_EQ(1, evec_SymbologyFeatureCountStyleInfos(target, &err));
  // The copied entry is a separate object with its own expression, so each class can delete its
  // list without touching the other's.
  Evec_SymbologyStyleInfo *copied = evec_SymbologyFeatureGetStyleInfo(target, 0, &err);
  EXPECT_NE(second, copied);
  EXPECT_STREQ("a = 2", copied->expression);

  // Copying a null list frees the target's and gives null.
  EXPECT_EQ(nullptr, evec_SymbologyStyleInfoListCopy(nullptr, target->styleInfoList, &err));
  // The list copy freed this list but received only the pointer's value, so it cannot clear the
  // field. Without this line the deletion of target below would free the list a second time.
  target->styleInfoList = nullptr;
  EXPECT_FALSE(err);
  // Removing takes the entry out of the list without deleting it, so second still has to be
  // deleted by hand afterwards.
  evec_SymbologyFeatureDeleteStyleInfo(feature, 0, &err);
  EXPECT_EQ(0, evec_SymbologyFeatureCountStyleInfos(feature, &err));
  evec_SymbologyStyleInfoDelete(second, nullptr);
  evec_SymbologyFeatureDelete(target, nullptr);
  evec_SymbologyFeatureDelete(feature, nullptr);
}

// A copy onto itself leaves the entries, the class and the symbology as they were, as the
// libraries' own copies do.
TEST_F(FeatureTest, CopiesOntoThemselvesChangeNothing) {
  ErrorSlot err;
  Evec_Symbology *s = evec_SymbologyCreate(&err);
  ASSERT_NE(nullptr, s) << Chain(err);
  // Two entries with different expressions are needed: a copy that cleared the target before
  // reading the source would lose them, and the second one also shows that the order holds.
  for (const char *expression : {"a = 1", "a = 2"})
    evec_SymbologyFeatureAddStyleInfo(&s->arc, evec_SymbologyStyleInfoSetValues(nullptr, 0, expression, "mm", 1, &err),
                                      &err);
  // Subsets are copied only when this flag is set, so without it the symbology case would not
  // reach arcSubset at all.
  s->subsetListsPresent = 1;
  s->arcSubset = esel_SelectionCreate(5);
  esel_SelectionSet(s->arcSubset, 3);
  ASSERT_FALSE(err) << Chain(err);
  // The cases widen from the list to the class to the whole symbology and run on the same object,
  // so a later case also starts from whatever an earlier one left behind.
  const struct {
    const char *what;
    std::function<bool()> copy;
  } cases[] = {
      {"a list", [&] { return evec_SymbologyStyleInfoListCopy(s->arc.styleInfoList, s->arc.styleInfoList, &err) ==
                              s->arc.styleInfoList; }},
      {"a class", [&] { return evec_SymbologyFeatureCopy(&s->arc, &s->arc, &err) == &s->arc; }},
      {"a symbology", [&] { return evec_SymbologyCopy(s, s, &err) == s; }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_TRUE(c.copy());
    EXPECT_FALSE(err) << Chain(err);
    ASSERT_EQ(2, evec_SymbologyFeatureCountStyleInfos(&s->arc, &err)) << Chain(err);
    EXPECT_STREQ("a = 2", evec_SymbologyFeatureGetStyleInfo(&s->arc, 1, &err)->expression);
    EXPECT_STREQ("mm", evec_SymbologyFeatureGetStyleInfo(&s->arc, 0, &err)->units);
    ASSERT_NE(nullptr, s->arcSubset);
    EXPECT_EQ(1, esel_SelectionIsSet(s->arcSubset, 3));
    // Still the five colours a new symbology has: yellow for selection, black, and the cyan, red
    // and green of the fills.
    EXPECT_EQ(5, edlm_CountList(s->styleLibrary->colors, nullptr));
  }
  evec_SymbologyDelete(s, nullptr);
}

// ---- The symbology ----

// The default entry of each class: the style number the Part's order of additions gives it,
// whether it is a symbol, and its parameters (the override colour of the symbols is black,
// colour 1 after the select colour).
struct Default {
  // Compared with the singular name in kSymbologyClasses, so the two tables have to list the
  // classes in the same order.
  const char *name;
  int32_t style;
  // For a symbol the order is size, override colour, coordinate system: the label's 2.0, 1.0, 4.0
  // is size 2 in colour number 1 with coordinate system 4.
  std::vector<double> params;
  int32_t attributeNumber;
};
// Numbers count separately in each list of the libraries, so the label and the arc can both hold
// 0: one is looked up among the symbols, the other among the line styles. Adding a default earlier
// in the order shifts the later numbers of its list.
const Default kDefaults[] = {
    {"label", 0, {2.0, 1.0, 4.0}, 0},      {"attribute", 0, {10.0, 6.0}, 4}, {"arc", 0, {}, 0},
    {"polygon", 1, {}, 0},                 {"noLabel", 2, {}, 0},            {"multiLabel", 3, {}, 0},
    {"node", 1, {4.0, 1.0, 4.0}, 0},       {"psNode", 2, {4.0, 1.0, 4.0}, 0}, {"dangNode", 3, {4.0, 1.0, 4.0}, 0},
    {"tic", 4, {4.0, 1.0, 4.0}, 0},        {"bBox", 1, {}, 0}};

// Passes no report slot, so a number the library lacks shows only in the result; callers assert
// that it is not null before they read the colour.
Eant_Color *ColorAt(Eant_StyleLibrary *library, int32_t number) {
  return eant_ColorLookupInLibrary(library, number, nullptr);
}

using CreateTest = SymbologyTest;

TEST_F(CreateTest, DefaultsTakeTheNumbersOfTheirOrder) {
  ErrorSlot err;
  Evec_Symbology *s = evec_SymbologyCreate(&err);
  ASSERT_NE(nullptr, s) << Chain(err);
  EXPECT_FALSE(err) << Chain(err);
  // The select colour is made first and so gets number 0, which puts black at 1, the override
  // colour the symbols in kDefaults refer to.
  EXPECT_EQ(0, s->selectColor);
  const Eant_Color *yellow = ColorAt(s->styleLibrary, 0);
  ASSERT_NE(nullptr, yellow);
  EXPECT_EQ((std::vector<int32_t>{255, 255, 0}), (std::vector<int32_t>{yellow->red, yellow->green, yellow->blue}));
  EXPECT_EQ(1.0, yellow->opacity);
  const Eant_Color *black = ColorAt(s->styleLibrary, 1);
  ASSERT_NE(nullptr, black);
  EXPECT_EQ(0, black->red + black->green + black->blue);
  EXPECT_EQ(1u, s->options);
  EXPECT_EQ(EMSC_FALSE, s->attrBasedSymb);
  EXPECT_EQ(0, s->subsetListsPresent);
  for (std::size_t i = 0; i < std::size(kDefaults); ++i) {
    const Default &want = kDefaults[i];
    // The table holds pointers to members, so a single loop reaches every class of the symbology
    // by its index.
    const Evec_SymbologyFeature &feature = s->*kSymbologyClasses[i].feature;
    SCOPED_TRACE(want.name);
    // Catches the two tables sliding out of step, which would otherwise show as puzzling style
    // numbers further down.
    EXPECT_STREQ(want.name, kSymbologyClasses[i].singular);
    EXPECT_EQ(EMSC_FALSE, feature.displayed);
    EXPECT_EQ(nullptr, feature.styleInfoList);
    EXPECT_EQ(-1, feature.precision);
    EXPECT_EQ(want.attributeNumber, feature.attributeNumber);
    EXPECT_EQ(want.style, feature.defaultStyle.style);
    EXPECT_EQ(want.params, std::vector<double>(feature.defaultStyle.params,
                                               feature.defaultStyle.params + feature.defaultStyle.paramCount));
    // EXPECT_STREQ takes two null pointers as equal, so a class without parameters must have null
    // units, not an empty string.
    EXPECT_STREQ(want.params.empty() ? nullptr : "points", feature.defaultStyle.units);
  }
  // The symbols are "Point Style" definitions inheriting the named symbols of "misc.sml".
  for (int32_t number = 0; number < 5; ++number) {
    // The five numbers are the symbols of label, node, psNode, dangNode and tic, in that order,
    // matching their styles 0 to 4 in kDefaults.
    Eant_SymbolData *symbol = eant_SymbolDataLookupInList(s->symbolLibrary->symbolDataList, number, nullptr);
    ASSERT_NE(nullptr, symbol);
    EXPECT_STREQ("Point Style", symbol->symbolName.data);
    ASSERT_NE(nullptr, symbol->baseSymbol);
    EXPECT_STREQ("misc.sml", symbol->baseSymbol->fileNodeName.data);
    EXPECT_STREQ(taviron::testing::kMiscSymbols[number], symbol->baseSymbol->name.data);
    EXPECT_EQ(number, symbol->baseSymbol->number);
  }
  // Fills 0 to 3 (the attribute text's, cyan, red, green), lines 0 and 1, one text style.
  const Eant_FillStyle *cyan = eant_FillStyleLookupInLibrary(s->styleLibrary, 1, nullptr);
  ASSERT_NE(nullptr, cyan);
  // Colour 2 is the first one after yellow at 0 and black at 1, while the fill that uses it is
  // number 1: the two lists count independently.
  const Eant_Color *cyanColor = ColorAt(s->styleLibrary, 2);
  EXPECT_EQ((std::vector<int32_t>{0, 255, 255}), (std::vector<int32_t>{cyanColor->red, cyanColor->green, cyanColor->blue}));
  EXPECT_EQ(5, edlm_CountList(s->styleLibrary->colors, nullptr));
  EXPECT_EQ(4, edlm_CountList(s->styleLibrary->fillStyles, nullptr));
  EXPECT_EQ(2, edlm_CountList(s->styleLibrary->lineStyles, nullptr));
  EXPECT_EQ(1, edlm_CountList(s->styleLibrary->textStyles, nullptr));
  evec_SymbologyDelete(s, &err);

  // The structure alone: no libraries, empty entries.
  s = evec_SymbologyCreateStructure(&err);
  ASSERT_NE(nullptr, s);
  EXPECT_EQ(-1, s->selectColor);
  EXPECT_EQ(nullptr, s->styleLibrary);
  // Without libraries there is no colour to refer to, so the override is -1, meaning none, and the
  // size is 0. The full creation above gives 4.0, 1.0, 4.0 for the same class.
  EXPECT_EQ((std::vector<double>{0.0, -1.0, 4.0}), std::vector<double>(s->tic.defaultStyle.params, s->tic.defaultStyle.params + 3));
  evec_SymbologyDelete(s, &err);
  evec_SymbologyDelete(nullptr, &err);
  EXPECT_FALSE(err);
}

TEST_F(CreateTest, CopiesCarryNoFileRowsOrHooks) {
  ErrorSlot err;
  Evec_Symbology *s = evec_SymbologyCreate(&err);
  ASSERT_NE(nullptr, s);
  // The bytes stay unset; a name that is not null is enough to show that the copy does not take it
  // over.
  s->fileName = static_cast<char *>(emsc_HeapMalloc(4));
  s->modified = 1;
  s->label.featureStyleRowCount = 2;
  s->label.featureStyleRows = static_cast<uint8_t *>(emsc_HeapMalloc(2));
  s->arcSubset = esel_SelectionCreate(5);
  esel_SelectionSet(s->arcSubset, 3);
  // Captures nothing, which is what lets the lambda convert to the plain function pointer the
  // setter takes.
  auto hook = [](MVS *, Eant_CoordSysConversion *, Egda_BaseData *, Eint_InitToolkitData *, Evec_SymbologyStyleInfo *,
                 int32_t, Eerr_ErrorReport **) -> int32_t { return 0; };
  ASSERT_EQ(s, evec_SymbologySetSymbolFunctions(s, hook, nullptr, &err));
  // The selection exists but the flag says it does not count. This shows that the copy goes by the
  // flag and not by whether arcSubset is null.
  s->subsetListsPresent = 0;
  Evec_Symbology *copy = evec_SymbologyCopy(s, nullptr, &err);
  ASSERT_NE(nullptr, copy) << Chain(err);
  EXPECT_EQ(nullptr, copy->fileName);
  EXPECT_EQ(1, copy->modified);
  EXPECT_EQ(nullptr, copy->label.featureStyleRows);
  EXPECT_EQ(nullptr, copy->arcSubset) << "subsets are copied only when present";
  EXPECT_EQ(&evec_SymbologyGetSymbol, copy->symbolGetDataFunc) << "the copy keeps the drawing's own hooks";
  EXPECT_EQ(5, edlm_CountList(copy->styleLibrary->colors, nullptr));
  EXPECT_EQ(s->tic.defaultStyle.style, copy->tic.defaultStyle.style);
  s->subsetListsPresent = 1;
  // The same copy into an existing symbology, now with the flag set: the target itself is returned
  // and item 3 of the subset arrives.
  ASSERT_EQ(copy, evec_SymbologyCopy(s, copy, &err)) << Chain(err);
  EXPECT_EQ(1, esel_SelectionIsSet(copy->arcSubset, 3));
  evec_SymbologyDelete(copy, nullptr);
  EXPECT_EQ(nullptr, evec_SymbologySetTextFunctions(nullptr, nullptr, nullptr, &err));
  EXPECT_TRUE(Reported(err, "evec_SymbologySetTextFunctions", 1, "Invalid input symbology"));

  // Out of memory anywhere in a copy: a report and nothing left.
  Evec_Symbology *made = nullptr;
  // The source now has its subset flagged as present, so the sweep also covers the allocations
  // made for copying the selection.
  SweepAllocationFailures([&](Eerr_ErrorReport **e) { return (made = evec_SymbologyCopy(s, nullptr, e)) != nullptr; },
                          [&] { evec_SymbologyDelete(made, nullptr); });
  evec_SymbologyDelete(s, nullptr);
}

TEST_F(CreateTest, OutOfMemoryLeavesNothing) {
  // A builder that fails leaves -1 in its entry and the symbology is made without it, so the
  // heap's sweep goes on past the first success.
  Evec_Symbology *made = nullptr;
  taviron::testing::SweepOptions options;
  options.heapThrough = 400;
  // Success means only that a symbology came back; some of its entries may hold -1, and deleting
  // it has to cope with that.
  SweepAllocationFailures([&](Eerr_ErrorReport **e) { return (made = evec_SymbologyCreate(e)) != nullptr; },
                          [&] { evec_SymbologyDelete(made, nullptr); }, options);
}

// ---- Builders ----

using BuilderTest = SymbologyTest;

TEST_F(BuilderTest, ColoursAreSharedAndStylesAreNot) {
  ErrorSlot err;
  Eant_StyleLibrary *library = eant_StyleLibraryCreate(&err);
  const int32_t red = evec_SymbologyCreateColor(library, 255, 0, 0, 0.5, &err);
  // A colour is matched on opacity as well as on red, green and blue: the same red at 0.5 gives
  // the old number, at 1.0 a new one.
  EXPECT_EQ(red, evec_SymbologyCreateColor(library, 255, 0, 0, 0.5, &err));
  EXPECT_NE(red, evec_SymbologyCreateColor(library, 255, 0, 0, 1.0, &err));
  const int32_t black = evec_SymbologyCreateDefaultColor(library, &err);
  const int32_t line = evec_SymbologyCreateDefaultArcStyle(library, &err);
  EXPECT_EQ(black, evec_SymbologyCreateDefaultColor(library, &err)) << "the arc style reuses black";
  // Line styles are not looked up before they are added, so each call gives a new number and the
  // caller has to drop styles it no longer uses.
  EXPECT_NE(line, evec_SymbologyCreateSolidLine(library, black, "points", 0.5, 0, &err));
  const Eant_LineStyle *style = eant_LineStyleLookupInLibrary(library, line, &err);
  ASSERT_NE(nullptr, style) << Chain(err);
  EXPECT_STREQ("Thin solid-color line", style->styleName.data);
  const int32_t outlined = evec_SymbologyCreateDefaultOutlinedPolygonStyle(library, &err);
  const Eant_FillStyle *fill = eant_FillStyleLookupInLibrary(library, outlined, &err);
  ASSERT_NE(nullptr, fill) << Chain(err);
  EXPECT_STREQ("Filled solid color", fill->styleName.data);
  EXPECT_FALSE(err) << Chain(err);
  // A builder on no library reports and answers -1.
  EXPECT_EQ(-1, evec_SymbologyCreateSolidFill(nullptr, 0, 0, &err));
  EXPECT_TRUE(Reported(err, "evec_SymbologyCreateSolidFill", 2, "Error returned from eant_FillStyleAddToLibrary"));
  eant_StyleLibraryFree(&library);
}

TEST_F(BuilderTest, PointSymbolsInheritNamedSymbols) {
  ErrorSlot err;
  Eant_SymbolLibrary *library = eant_SymbolLibraryCreate(&err);
  const int32_t first = evec_SymbologyMakeSymbolDataFromName("diamond", library, "misc.sml", &err);
  // Unlike a colour, a symbol asked for twice becomes two definitions, so one class can change or
  // drop its own without affecting another.
  const int32_t second = evec_SymbologyMakeSymbolDataFromName("diamond", library, "misc.sml", &err);
  ASSERT_FALSE(err) << Chain(err);
  EXPECT_NE(first, second);
  for (int32_t number : {first, second}) {
    const Eant_SymbolData *symbol = eant_SymbolDataLookupInList(library->symbolDataList, number, nullptr);
    ASSERT_NE(nullptr, symbol);
    EXPECT_STREQ("Point Style", symbol->symbolName.data);
    EXPECT_STREQ("diamond", symbol->baseSymbol->name.data);
    // This is the number of "diamond" within the symbol file, so it is 4 for both definitions,
    // whatever their own numbers in the library are.
    EXPECT_EQ(4, symbol->baseSymbol->number);
  }
  // A name the file lacks is reported, and nothing is added.
  EXPECT_EQ(-1, evec_SymbologyMakeSymbolDataFromName("star", library, "misc.sml", &err));
  EXPECT_TRUE(Reported(err, "evec_SymbologyMakeSymbolDataFromName", 1,
                       "Error returned from eant_SymbolDataGetNumberByName"));
  // Still the two from above: the failed lookup comes before anything is added.
  EXPECT_EQ(2, edlm_CountList(library->symbolDataList, nullptr));
  eant_SymbolLibraryFree(&library);
}

// One call acts on different classes depending on the layer type: a point layer gets a new label
// symbol, while a polygon layer has its fill hidden and its arcs shown with a new line.
TEST_F(BuilderTest, OldStyleDataSetsTheLayersDefaultEntry) {
  ErrorSlot err;
  for (int32_t type : {EVEC_LAYER_POINT, EVEC_LAYER_POLYGON}) {
    MVS *layer = evec_MVSCreate(&err);
    layer->layerType = type;
    layer->symbology = evec_SymbologyCreate(&err);
    // A new symbology starts with this off, so it is turned on first; otherwise finding it off
    // afterwards would prove nothing.
    layer->symbology->polygon.displayed = EMSC_TRUE;
    evec_SymbologyCreateFromOldStyleData(layer, 10, 20, 30, 3.5, "mm", &err);
    ASSERT_FALSE(err) << Chain(err);
    Evec_Symbology *s = layer->symbology;
    // Colours are shared, so asking for the same one at opacity 1.0 returns the number the call
    // above used, and the test need not know it beforehand.
    const int32_t color = evec_SymbologyCreateColor(s->styleLibrary, 10, 20, 30, 1.0, nullptr);
    if (type == EVEC_LAYER_POINT) {
      const Evec_SymbologyStyleInfo &label = s->label.defaultStyle;
      EXPECT_STREQ("mm", label.units);
      EXPECT_EQ((std::vector<double>{3.5, static_cast<double>(color), 4.0}),
                std::vector<double>(label.params, label.params + label.paramCount));
      EXPECT_EQ(5, label.style) << "a new definition after the five defaults";
    } else {
      EXPECT_EQ(EMSC_FALSE, s->polygon.displayed);
      EXPECT_EQ(EMSC_TRUE, s->arc.displayed);
      const Eant_LineStyle *line = eant_LineStyleLookupInLibrary(s->styleLibrary, s->arc.defaultStyle.style, &err);
      ASSERT_NE(nullptr, line) << Chain(err);
      EXPECT_STREQ("Thin solid-color line", line->styleName.data);
    }
    // The layer's pointer is cleared as the symbology is deleted, so evec_MVSDelete cannot come
    // across a symbology that is already gone.
    evec_SymbologyDelete(std::exchange(layer->symbology, nullptr), nullptr);
    evec_MVSDelete(layer, nullptr);
  }
}

// Setting a point layer's entry again and again keeps one label symbol: the one the entry numbered
// before goes, rather than one more definition written to the sidecar per call.
TEST_F(BuilderTest, OldStyleDataAgainKeepsOneLabelSymbol) {
  ErrorSlot err;
  MVS *layer = evec_MVSCreate(&err);
  layer->layerType = EVEC_LAYER_POINT;
  layer->symbology = evec_SymbologyCreate(&err);
  ASSERT_NE(nullptr, layer->symbology) << Chain(err);
  Evec_Symbology *s = layer->symbology;
  // Counts the numbers that still resolve, not the length of the list, because a removed
  // definition can leave an empty place behind and keep the other classes' numbers valid.
  const auto definitions = [&] {
    int32_t live = 0;
    const int32_t count = edlm_CountList(s->symbolLibrary->symbolDataList, nullptr);
    for (int32_t i = 0; i < count; ++i)
      if (eant_SymbolDataLookupInList(s->symbolLibrary->symbolDataList, i, nullptr)) ++live;
    return live;
  };
  // Taken before the first call, so the label's original default must also be dropped when it is
  // replaced, and not only the definitions from later calls.
  const int32_t before = definitions();
  for (int32_t call = 0; call < 4; ++call) {
    // Red runs 0, 10, 20, 30 and the size 2.0 to 5.0, so each call asks for a different symbol and
    // none can pass by leaving the old one in place.
    evec_SymbologyCreateFromOldStyleData(layer, 10 * call, 20, 30, 2.0 + call, "points", &err);
    ASSERT_FALSE(err) << Chain(err);
    EXPECT_EQ(before, definitions()) << "call " << call;
    // Dropping the old symbol is only half of it: the entry must also number the new one, or the
    // label would point at a definition that is gone.
    const Eant_SymbolData *symbol =
        eant_SymbolDataLookupInList(s->symbolLibrary->symbolDataList, s->label.defaultStyle.style, nullptr);
    ASSERT_NE(nullptr, symbol) << "call " << call;
    EXPECT_STREQ("crosshair", symbol->baseSymbol->name.data);
    EXPECT_EQ(2.0 + call, s->label.defaultStyle.params[EVEC_PARAM_SIZE]);
  }
  evec_SymbologyDelete(std::exchange(layer->symbology, nullptr), nullptr);
  evec_MVSDelete(layer, nullptr);
}

// The arc entry of an arc or polygon layer, set again and again, keeps one line style: the one it
// numbered before goes, rather than one more line style written to the sidecar per call.
TEST_F(BuilderTest, OldStyleDataAgainKeepsOneArcLine) {
  // Both layer types set the arc entry, so both have to replace its line style in the same way.
  for (int32_t type : {EVEC_LAYER_ARC, EVEC_LAYER_POLYGON}) {
    SCOPED_TRACE(type);
    ErrorSlot err;
    MVS *layer = evec_MVSCreate(&err);
    layer->layerType = type;
    layer->symbology = evec_SymbologyCreate(&err);
    ASSERT_NE(nullptr, layer->symbology) << Chain(err);
    Evec_Symbology *s = layer->symbology;
    const auto lines = [&] {
      int32_t live = 0;
      const int32_t count = edlm_CountList(s->styleLibrary->lineStyles, nullptr);
      for (int32_t i = 0; i < count; ++i)
        if (eant_LineStyleLookupInLibrary(s->styleLibrary, i, nullptr)) ++live;
      return live;
    };
    evec_SymbologyCreateFromOldStyleData(layer, 1, 2, 3, 1.0, "points", &err);
    ASSERT_FALSE(err) << Chain(err);
    // The baseline is taken after a first call, unlike in the label test, so only what the
    // repeated calls add is measured here.
    const int32_t first = lines();
    for (int32_t call = 0; call < 4; ++call) {
      evec_SymbologyCreateFromOldStyleData(layer, 10 * call, 20, 30, 2.0 + call, "points", &err);
      ASSERT_FALSE(err) << Chain(err);
      EXPECT_EQ(first, lines()) << "call " << call;
      const Eant_LineStyle *line = eant_LineStyleLookupInLibrary(s->styleLibrary, s->arc.defaultStyle.style, &err);
      ASSERT_NE(nullptr, line) << Chain(err);
      EXPECT_STREQ("Thin solid-color line", line->styleName.data);
      ASSERT_GE(line->overLines.count, 1);
      // For a line the size argument ends up as the width inside the style, 5.0 on the last call,
      // whereas for a label it is stored in the entry's parameters.
      EXPECT_EQ(2.0 + call, line->overLines.data[0].width);
    }
    evec_SymbologyDelete(std::exchange(layer->symbology, nullptr), nullptr);
    evec_MVSDelete(layer, nullptr);
  }
}

// Every reader of a parameter takes a missing one as its default.
TEST(SymbologyParam, MissingParametersTakeTheirDefaults) {
  double one[] = {7.0};
  Evec_SymbologyStyleInfo info{};
  // With a count of 1 only index 0 is backed, so the size is read as 7.0 and the three others fall
  // back to -1.0, 4.0 and 0.0.
  info.paramCount = 1;
  info.params = one;
  EXPECT_EQ(7.0, Param(&info, EVEC_PARAM_SIZE, taviron::vec::kDefaultSize));
  EXPECT_EQ(-1.0, Param(&info, EVEC_PARAM_OVERRIDE_COLOR, taviron::vec::kNoOverrideColor));
  EXPECT_EQ(4.0, Param(&info, EVEC_PARAM_COORDSYS, taviron::vec::kDefaultCoordSys));
  EXPECT_EQ(0.0, Param(&info, EVEC_PARAM_ANGLE, taviron::vec::kDefaultAngle));
  info.paramCount = 5; // a count the array does not back is never trusted without the array
  info.params = nullptr;
  EXPECT_EQ(0.0, Param(&info, EVEC_PARAM_SIZE, 0.0));
}

} // namespace
