// The annotation info: copies, writing and reading a layer node with its elements and style
// library, rendering in one call and in budgeted steps, and the whole-layer services.
#include <functional>
#include <string>
#include <vector>

#include "annotation_testing.h"
#include "edlm.h"
#include "ellm.h"
#include "eudo.h"
#include "pending_pair.h"

namespace {

using namespace taviron::annotation::testing;

// Yields an empty string for a null pointer or a count of 0, so a check can compare against a
// literal without testing the pointer first. The count only decides emptiness; the length comes
// from the terminating NUL.
std::string Text(const Eant_CharStr &s) { return s.count > 0 && s.data ? s.data : ""; }

// Does nothing when called; it only gives the callback list of a source info an entry whose
// absence from the copy can be checked.
void Noop(void *, void *, Eerr_ErrorReport **) {}

class AnnotationInfoTest : public PackageTest {
protected:
  // An info of the package's toolkit with a header, the default libraries, three test elements.
  Eant_AnnotationInfo *Filled() {
    // Each call uses a slot of its own, so a report pending in the calling test does not mix with
    // the ones checked here.
    ErrorSlot err;
    Eant_AnnotationInfo *info = eant_AnnotationInfoCreate(toolkit_, &err);
    eant_AnnotationInfoInit(info, nullptr, nullptr, &err);
    EXPECT_FALSE(err) << Chain(err.get());
    eant_CharStrCreate("roads", &info->antHead->name, &err);
    // The list is built on the side and attached once complete. The elements carry the values 10,
    // 11 and 12 in list order, which the read-back test counts through again.
    Eant_Element *list = nullptr;
    for (int32_t i = 0; i < 3; ++i) {
      Eant_Element *e = NewTestElement(10 + i, info);
      eant_ElementBboxComputeAndReset(e, nullptr, &err);
      // The returned head has to be assigned back: on the first pass the list is null and the
      // added element becomes its head. Appending keeps the order in which the elements were made.
      list = static_cast<Eant_Element *>(ellm_Add(list, ELLM_APPEND, e));
    }
    info->elements = list;
    // The default colour already holds number 0, so teal becomes number 1. Tests that look colours
    // up by number or loop over two of them rely on this.
    eant_ColorAddToLibrary(eant_ColorSetValues(nullptr, nullptr, nullptr, &err, EANT_KEY_STYLENAME, "teal",
                                               EANT_KEY_RGB, 0, 128, 128, 0),
                           info->styleLib, 0, &err);
    EXPECT_FALSE(err) << Chain(err.get());
    return info;
  }
  // testRendered is shared by the whole test program. Without the clear, a render test would
  // compare against identifiers left by an earlier test.
  void SetUp() override {
    PackageTest::SetUp();
    testRendered.clear();
  }
  // A fixture member is constructed before the test body runs and destroyed before the PackageTest
  // base, so it is there for each Filled call.
  TestElementType type_;
};

// Gives the source one of each kind of session state, copies it, and checks that the contents came
// over while that state is null or reset. It then renumbers the copy.
TEST_F(AnnotationInfoTest, ACopyHoldsTheContentsButNoneOfTheSessionState) {
  ErrorSlot err;
  Eant_AnnotationInfo *source = Filled();
  // A value other than 0, so that the 0 expected in the copy shows a reset and not a value carried
  // over.
  source->antHead->nextElement = 12;
  eant_CriteriaAdd(source, "all", nullptr, nullptr, &err);
  eant_AddElementCreatedCallback(source, &Noop, nullptr, &err);
  // Any non-null pointer serves to show that the copy does not take it. It is not a real undo
  // stack, so it has to be set back to null before the source is freed.
  source->undoStack = source;
  eant_AnnotationDBIDataCurrentRowSet(source, 3, &err); // no database access yet: reported
  EXPECT_TRUE(err);
  // Sets up the database access that the row call above lacked, after which the same row number is
  // accepted and stored.
  eant_AnnotationDBIDataFunctionsAndDataSet(source, nullptr, nullptr, source, &err);
  eant_AnnotationDBIDataCurrentRowSet(source, 3, &err);
  ASSERT_FALSE(err) << Chain(err.get());
  EXPECT_EQ(3, source->dbiData->currentRow);

  Eant_AnnotationInfo *copy = eant_AnnotationInfoCopy(source, nullptr, &err);
  ASSERT_NE(nullptr, copy) << Chain(err.get());
  EXPECT_EQ(nullptr, copy->criteria);
  EXPECT_EQ(nullptr, copy->selectedElements);
  for (Eant_Callback *list : copy->callbacks) EXPECT_EQ(nullptr, list);
  EXPECT_EQ(nullptr, copy->undoStack);
  EXPECT_EQ(nullptr, copy->dbiData);
  EXPECT_EQ(0u, copy->antHead->nextElement);
  // A copy starts out as modified; writing an info is what brings the flag back to 0, as the next
  // test checks.
  EXPECT_EQ(1, copy->modified);
  EXPECT_EQ("roads", Text(copy->antHead->name));
  EXPECT_EQ(3, eant_ElementListCount(copy->elements, &err));
  // The back pointer has to name the copy. One still naming the source would dangle once the
  // source is freed, since the two infos are freed separately.
  EXPECT_EQ(copy, copy->elements->next->antInfo);
  EXPECT_EQ(1, eant_ColorLookupInLibraryByName(copy->styleLib, "teal", &err));
  EXPECT_NE(nullptr, copy->fakeDrawing);
  EXPECT_NE(source->styleLib, copy->styleLib);

  // Numbering starts from the header's counter, which the copy reset to 0: the three elements get
  // 0, 1 and 2, and the counter ends at 3, the next free number.
  eant_AnnotationInfoMakeUniqueElementIDs(copy, &err);
  EXPECT_EQ(3u, copy->antHead->nextElement);
  EXPECT_EQ(2, copy->elements->next->next->id);
  // The free function takes the address of the pointer and sets it to null, so the variable cannot
  // be used by mistake afterwards.
  eant_AnnotationInfoFree(&copy);
  EXPECT_EQ(nullptr, copy);
  EXPECT_EQ(nullptr, eant_AnnotationInfoCopy(nullptr, nullptr, &err));
  EXPECT_TRUE(Reported(err.get(), "eant_AnnotationInfoCopy", 1, "Invalid input Eant_AnnotationInfo"));
  source->undoStack = nullptr;
  eant_AnnotationInfoFree(&source);
}

// Writes an info, closes and reopens the file, and compares what is read with the info still in
// memory, so both must stay alive until the comparisons are done.
TEST_F(AnnotationInfoTest, WrittenReopenedAndReadBackEqual) {
  ErrorSlot err;
  Eant_AnnotationInfo *info = Filled();
  // Set by hand so that the 0 expected after the write is known to come from the write.
  info->modified = 1;
  Ehfa_File *file = ehfa_FileCreate(Path("layer.ovr").c_str(), toolkit_, &err);
  ASSERT_NE(nullptr, file) << Chain(err.get());
  // The parent path and the node name are given apart here, \":\" and \"Annotation\"; the reads
  // below name the same node by the joined path \":Annotation\".
  eant_AnnotationInfoWrite(file, ":", "Annotation", info, &err);
  ASSERT_FALSE(err) << Chain(err.get());
  EXPECT_EQ(0, info->modified);
  // Closing before the reopen makes the read work from the file's contents instead of from the
  // handle that wrote them.
  ehfa_FileClose(file, &err);

  file = ehfa_FileOpen(Path("layer.ovr").c_str(), "r", toolkit_, &err);
  ASSERT_NE(nullptr, file) << Chain(err.get());
  // The options are a variable argument list of key and value pairs. EANT_OPTION_END has to close
  // it, as nothing else tells the callee where the arguments stop.
  Eant_AnnotationInfo *read = eant_AnnotationInfoReadWithOptions(
      file, ":Annotation", nullptr, &err, EANT_OPTION_VERSION_FLAGS, 1, EANT_OPTION_END);
  ASSERT_NE(nullptr, read) << Chain(err.get());
  // A layer that is not there: the info made for it is freed and nothing is returned.
  EXPECT_EQ(nullptr, eant_AnnotationInfoRead(file, ":Missing", nullptr, &err));
  EXPECT_TRUE(err);
  ehfa_FileClose(file, &err);
  EXPECT_EQ("roads", Text(read->antHead->name));
  // Unlike a copy, which resets the element counter, a file keeps it, so numbers handed out after
  // a read continue where the written layer stopped.
  EXPECT_EQ(info->antHead->nextElement, read->antHead->nextElement);
  EXPECT_EQ(0, read->modified);
  ASSERT_EQ(3, eant_ElementListCount(read->elements, &err));
  int32_t value = 10;
  // The loop ends with the shorter list, so a missing element would go unnoticed here; the count
  // asserted above is what rules that out.
  for (Eant_Element *a = info->elements, *b = read->elements; a && b; a = a->next, b = b->next, ++value) {
    EXPECT_EQ(a->id, b->id);
    EXPECT_EQ(value, TestType::Record(b).value);
    EXPECT_EQ(read, b->antInfo);
  }
  ASSERT_NE(nullptr, read->styleLib);
  // Numbers 0 and 1 are the default colour and teal. Comparing by number also checks that the
  // order within the library survives, which matters to anything that refers to a style by number.
  for (int32_t i = 0; i < 2; ++i)
    EXPECT_EQ(1, eant_ColorCompare(eant_ColorLookupInLibrary(info->styleLib, i, &err),
                                   eant_ColorLookupInLibrary(read->styleLib, i, &err), &err));
  EXPECT_EQ(1, eant_LineStyleCompare(eant_LineStyleLookupInLibrary(info->styleLib, 0, &err),
                                     eant_LineStyleLookupInLibrary(read->styleLib, 0, &err), &err));
  EXPECT_NE(nullptr, read->selectedStyles);
  EXPECT_NE(nullptr, read->currentStyles);
  EXPECT_NE(nullptr, read->defaultStyles);

  EXPECT_EQ(nullptr, eant_AnnotationInfoRead(nullptr, ":Annotation", nullptr, &err));
  EXPECT_TRUE(Reported(err.get(), "eant_AnnotationInfoReadWithOptions", 1, "Invalid input ehfaFile"));
  eant_AnnotationInfoFree(&read);
  eant_AnnotationInfoFree(&info);
}

// Writes the same node twice, the second time with fewer elements, then checks both the node's
// children and what a read returns.
TEST_F(AnnotationInfoTest, RewritingALayerReplacesItsElementsInsteadOfKeepingTheOldOnes) {
  ErrorSlot err;
  Eant_AnnotationInfo *info = Filled();
  Ehfa_File *file = ehfa_FileCreate(Path("layer.ovr").c_str(), toolkit_, &err);
  ASSERT_NE(nullptr, file) << Chain(err.get());
  eant_AnnotationInfoWrite(file, ":", "Annotation", info, &err);
  // Frees from the second element on and leaves the first as the whole list, so the second write
  // stores one element where the first stored three.
  eant_ElementListFree(&info->elements->next);
  eant_AnnotationInfoWrite(file, ":", "Annotation", info, &err);
  ASSERT_FALSE(err) << Chain(err.get());
  int lists = 0;
  // Seeks move the file's current entry: this one goes to the layer, the next to its first child,
  // and each later one to the sibling after it. Another seek inside the loop would lose the place.
  ehfa_EntrySeek(file, EHFA_PATH, ":Annotation", &err);
  for (Ehfa_Entry *e = ehfa_EntrySeek(file, EHFA_FIRST_CHILD, nullptr, &err); e;
       e = ehfa_EntrySeek(file, EHFA_NEXT, nullptr, &err))
    lists += std::string(e->name) == "ElementList";
  EXPECT_EQ(1, lists);
  Eant_AnnotationInfo *read = eant_AnnotationInfoRead(file, ":Annotation", nullptr, &err);
  ASSERT_NE(nullptr, read) << Chain(err.get());
  EXPECT_EQ(1, eant_ElementListCount(read->elements, &err));
  ehfa_FileClose(file, &err);
  eant_AnnotationInfoFree(&read);
  eant_AnnotationInfoFree(&info);
}

// A layer rewritten in place after its info dropped its projection, then its map information,
// reads back without them: what the earlier write stored does not come back.
TEST_F(AnnotationInfoTest, RewritingALayerDropsTheGeoreferencingItsInfoNoLongerHolds) {
  ErrorSlot err;
  Eant_AnnotationInfo *info = Filled();
  info->mapInfo = eprj_MapInfoCreate(&err);
  eprj_MapInfoProjectionNameSet(info->mapInfo, "UTM", &err);
  eprj_MapInfoUnitsSet(info->mapInfo, "meters", &err);
  info->proParameters = Projection(1, 11);
  ASSERT_FALSE(err) << Chain(err.get());
  Ehfa_File *file = ehfa_FileCreate(Path("layer.ovr").c_str(), toolkit_, &err);
  ASSERT_NE(nullptr, file) << Chain(err.get());
  // The steps change one info and rewrite one node, so each starts from what the step before left
  // in both. Their order is part of the test.
  const struct {
    const char *change;
    std::function<void()> drop;
    bool mapInfo, projection;
  } steps[] = {
      {"both held", [] {}, true, true},
      {"projection dropped", [&] { eprj_ProParametersFree(&info->proParameters); }, true, false},
      {"projection back, map information dropped",
       [&] {
         // The projection is put back first so that the info does hold one when it is written.
         // That the read still returns none shows that a projection comes back only together with
         // map information.
         info->proParameters = Projection(1, 11);
         eprj_MapInfoFree(&info->mapInfo);
       },
       false, false},
  };
  for (const auto &step : steps) {
    SCOPED_TRACE(step.change);
    step.drop();
    eant_AnnotationInfoWrite(file, ":", "Annotation", info, &err);
    ASSERT_FALSE(err) << Chain(err.get());
    Eant_AnnotationInfo *read = eant_AnnotationInfoRead(file, ":Annotation", nullptr, &err);
    ASSERT_NE(nullptr, read) << Chain(err.get());
    // Compares presence only: a pointer that is not null must match the flag of the step. The
    // values inside are not looked at.
    EXPECT_EQ(step.mapInfo, read->mapInfo != nullptr);
    EXPECT_EQ(step.projection, read->proParameters != nullptr);
    eant_AnnotationInfoFree(&read);
  }
  ehfa_FileClose(file, &err);
  eant_AnnotationInfoFree(&info);
}

// An info whose elements are replaced, by a read of a layer into it or a copy into it, keeps no
// selection entry and no undo record of the elements it had: they are freed, and an entry or
// record still naming them would be read (or the element freed again) by the next selection
// operation or undo.
TEST_F(AnnotationInfoTest, ReplacingAnInfosElementsLeavesNoSelectionOrUndoOfTheOldOnes) {
  ErrorSlot err;
  Eant_AnnotationInfo *written = Filled();
  Ehfa_File *file = ehfa_FileCreate(Path("layer.ovr").c_str(), toolkit_, &err);
  ASSERT_NE(nullptr, file) << Chain(err.get());
  eant_AnnotationInfoWrite(file, ":", "Annotation", written, &err);
  ASSERT_FALSE(err) << Chain(err.get());
  // The copy is also watched for the selection entries it would leave on the heap.
  struct Case {
    const char *what;
    bool countsBlocks;
    // Replaces the contents of the info given and returns what the library call returned, with any
    // report going to the second argument.
    std::function<Eant_AnnotationInfo *(Eant_AnnotationInfo *, Eerr_ErrorReport **)> replace;
  } cases[] = {
      {"read into it", false,
       [&](Eant_AnnotationInfo *info, Eerr_ErrorReport **e) { return eant_AnnotationInfoRead(file, ":Annotation", info, e); }},
      {"a read that fails", false,
       [&](Eant_AnnotationInfo *info, Eerr_ErrorReport **e) { return eant_AnnotationInfoRead(file, ":Missing", info, e); }},
      {"copied into it", true,
       [&](Eant_AnnotationInfo *info, Eerr_ErrorReport **e) { return eant_AnnotationInfoCopy(written, info, e); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Counted before the info is made, so everything made for this case, the undo stack included,
    // has to be gone again when the count is compared.
    const int64_t live = emsc_TestLiveBlocks();
    Eant_AnnotationInfo *info = Filled();
    // Selects the first and third elements; the middle one goes into the undo record below.
    // Selection and undo thus refer to different elements, and each has to be cleared on its own
    // account.
    for (Eant_Element *e : {info->elements, info->elements->next->next})
      eant_ToggleElementSelectDeselect(info, e, nullptr, nullptr, nullptr, &err);
    ASSERT_EQ(2, eant_SelectedElementsCount(info, &err));
    // A null stack asks for a new one with a transaction already open. It has to be set in the
    // info before the undo record is made, as that call receives only the info and the element.
    Eudo_UndoStack *stack = eudo_UndoStackStartNewTransaction(nullptr, "made", 0, nullptr, &err);
    ASSERT_NE(nullptr, stack) << Chain(err.get());
    info->undoStack = stack;
    eant_UndoSetupUndoCreation(info, info->elements->next, nullptr, &err);
    ASSERT_FALSE(err) << Chain(err.get());

    // A slot of its own, because the read of the missing layer leaves a report that must not be
    // taken for a failure of the calls checked through err.
    ErrorSlot replaced;
    // An info passed in is returned even when the read fails, and it stays the caller's to free.
    // With a null info the same failure returns null, as the read of \":Missing\" in an earlier
    // test shows.
    EXPECT_EQ(info, c.replace(info, &replaced));
    EXPECT_EQ(nullptr, info->selectedElements);
    EXPECT_EQ(0, eant_SelectedElementsCount(info, &err));
    // The edit of an element that is gone is refused, and the info keeps what it now holds.
    const int32_t held = eant_ElementListCount(info->elements, &err);
    eudo_UndoStackUndoLastTransaction(stack, &err);
    EXPECT_TRUE(Reported(err.get(), "eudo_UndoStackUndoLastTransaction", 1)) << Chain(err.get());
    EXPECT_EQ(held, eant_ElementListCount(info->elements, &err));
    // The test made the stack and takes it down itself: first its transactions, then the list. The
    // info's pointer is cleared before the info is freed, so it does not go in still naming freed
    // memory.
    eudo_UndoStackPurgeAll(stack);
    edlm_FreeList(stack);
    info->undoStack = nullptr;
    eant_AnnotationInfoFree(&info);
    if (c.countsBlocks) {
      EXPECT_EQ(live, emsc_TestLiveBlocks()) << "blocks left on the heap";
    }
  }
  ehfa_FileClose(file, &err);
  eant_AnnotationInfoFree(&written);
}

// Renders the same three elements once in a single call and once in steps, and expects the same
// identifiers in the same order from both.
TEST_F(AnnotationInfoTest, RenderingDrawsEveryElementInListOrderAtOnceOrInSteps) {
  ErrorSlot err;
  Eant_AnnotationInfo *info = Filled();
  std::vector<int32_t> ids;
  for (Eant_Element *e = info->elements; e; e = e->next) ids.push_back(e->id);
  Eant_CoordSysConversion *conversion = eant_CoordSysConversionCreate(&err);
  // Kept to check that the render leaves the caller's conversion with the transform it came with,
  // as the conversion is used again for the later renders.
  _exfr_XForm *before = conversion->mapTransform;
  Eevg_Coord *own = eevg_CoordCreate(&err); // the caller's reference coordinate survives a render
  conversion->referenceCoord = own;

  eant_AnnotationRender(info, nullptr, conversion, info->fakeDrawing, &err);
  ASSERT_FALSE(err) << Chain(err.get());
  EXPECT_EQ(ids, testRendered);
  EXPECT_EQ(before, conversion->mapTransform);
  EXPECT_EQ(own, conversion->referenceCoord);

  // The single render has already recorded all three identifiers; without the clear the stepped
  // render would be compared against six.
  testRendered.clear();
  Eant_RenderData *data = eant_RenderDataCreate(info, &err);
  ASSERT_NE(nullptr, data) << Chain(err.get());
  EXPECT_EQ(3, data->total);
  // A fresh render data has a budget of 0. The result 1 ends a stepping loop, yet here nothing has
  // been drawn, so a caller has to set a budget before relying on it.
  EXPECT_EQ(1, eant_AnnotationRenderIncremental(info, data, nullptr, conversion, info->fakeDrawing, &err));
  EXPECT_TRUE(testRendered.empty()); // a budget of 0 visits nothing
  data->budget = 2;
  int calls = 0;
  // With a budget of 2, the first call draws two elements and returns 0, so calls becomes 1. The
  // second draws the third and returns non-zero, which ends the loop uncounted. The limit of 10
  // stops a render that would not finish.
  while (!eant_AnnotationRenderIncremental(info, data, nullptr, conversion, info->fakeDrawing, &err) &&
         calls < 10)
    ++calls;
  ASSERT_FALSE(err) << Chain(err.get());
  EXPECT_EQ(1, calls); // two elements, then the last one
  EXPECT_EQ(ids, testRendered);
  eant_RenderDataFree(&data);

  struct Case {
    Eant_AnnotationInfo *info;
    Eant_CoordSysConversion *conversion;
    int code;
    const char *message;
  } cases[] = {{nullptr, conversion, 1, "Invalid input annotation information"},
               {info, nullptr, 2, "Invalid input coordConvert"}};
  for (const Case &c : cases) {
    eant_AnnotationRenderWithoutClearingStyles(c.info, nullptr, c.conversion, nullptr, &err);
    EXPECT_TRUE(Reported(err.get(), "eant_AnnotationRenderWithoutClearingStyles", c.code, c.message));
  }
  eant_CoordSysConversionFree(&conversion);
  eant_AnnotationInfoFree(&info);
}

// Reprojecting the elements leaves alone the pair an application made and has yet to fill.
TEST_F(AnnotationInfoTest, ReprojectingLeavesTheApplicationsPendingPair) {
  ErrorSlot err;
  Eant_AnnotationInfo *info = Filled();
  info->mapInfo = eprj_MapInfoCreate(&err);
  eprj_MapInfoUnitsSet(info->mapInfo, "meters", &err);
  // Units and a projection are both set on the info so that the call gets past the check for
  // projection information, which the next test covers, and reaches its elements.
  info->proParameters = taviron::testing::ProjectionRecord(1, 11);
  Eprj_ProParameters *geographic = taviron::testing::ProjectionRecord(0, 0);
  // The pair is made before the elements are reached (these test elements cannot be moved: a
  // report follows, which is not what is checked here).
  EXPECT_TRUE(taviron::testing::PendingPairKept(
      [&] { eant_AnnotationInfoReproject(info, geographic, "dd", nullptr, nullptr, &err); }));
  // The target projection remains the caller's after the call, so it is freed here, apart from the
  // info.
  eprj_ProParametersFree(&geographic);
  eant_AnnotationInfoFree(&info);
}

// An info from Filled has neither map information nor a projection, so there is nothing to convert
// from. The call reports this with code 2 and must not give the info the target projection.
TEST_F(AnnotationInfoTest, ReprojectingNeedsProjectionInformation) {
  ErrorSlot err;
  Eant_AnnotationInfo *info = Filled();
  Eprj_ProParameters *parameters = eprj_ProParametersCreate(&err);
  eant_AnnotationInfoReproject(info, parameters, "meters", nullptr, nullptr, &err);
  EXPECT_TRUE(Reported(err.get(), "eant_AnnotationInfoReproject", 2,
                       "Input annotation info does not have sufficent projection information."));
  EXPECT_EQ(nullptr, info->proParameters);
  eprj_ProParametersFree(&parameters);
  eant_AnnotationInfoFree(&info);
}

} // namespace

namespace {

using namespace taviron::annotation::testing;

// The number of slots of each list of a library: colours, line, fill and text styles.
std::vector<int32_t> Counts(const Eant_StyleLibrary *library) {
  std::vector<int32_t> counts;
  // A missing list counts as -1 and an empty one as 0, so a failed comparison shows which of the
  // two it was. The order here is the order of the expected vectors.
  for (Edlm_List *list : {library->colors, library->lineStyles, library->fillStyles, library->textStyles})
    counts.push_back(list ? edlm_CountList(list, nullptr) : -1);
  return counts;
}

TEST_F(AnnotationInfoTest, NumberZeroOfEveryKindOfStyleExistsAfterTheLibrariesAreValidated) {
  ErrorSlot err;
  // A bare info gets a library with one of each (a black colour) and a symbol library.
  Eant_AnnotationInfo *info = eant_AnnotationInfoCreate(toolkit_, &err);
  eant_LibrariesValidate(info, &err);
  ASSERT_FALSE(err) << Chain(err);
  ASSERT_NE(nullptr, info->styleLib);
  EXPECT_EQ((std::vector<int32_t>{1, 1, 1, 1}), Counts(info->styleLib));
  const Eant_Color *black = eant_ColorLookupInLibrary(info->styleLib, 0, &err);
  ASSERT_NE(nullptr, black);
  EXPECT_EQ((std::vector<int32_t>{0, 0, 0}), (std::vector<int32_t>{black->red, black->green, black->blue}));
  ASSERT_NE(nullptr, info->symbolLib);
  EXPECT_NE(nullptr, info->symbolLib->symbolDataList);
  // A full library is left as it is; a library lacking a kind gets that kind's default only.
  eant_LibrariesValidate(info, &err);
  // Validating a second time adds nothing; a count of 2 would mean that defaults are added without
  // looking for existing styles.
  EXPECT_EQ((std::vector<int32_t>{1, 1, 1, 1}), Counts(info->styleLib));
  eant_StyleLibraryFree(&info->styleLib);
  info->styleLib = eant_StyleLibraryCreate(&err);
  // Two colours and no other styles: the counts become 2, 1, 1, 1, so no default colour is added,
  // and number 0 is still the first one added here, with green 128, not black.
  eant_ColorAddToLibrary(eant_ColorSetValues(nullptr, nullptr, nullptr, &err, EANT_KEY_RGB, 0, 128, 128, 0),
                         info->styleLib, 0, &err);
  eant_ColorAddToLibrary(eant_ColorSetValues(nullptr, nullptr, nullptr, &err, EANT_KEY_RGB, 9, 9, 9, 0),
                         info->styleLib, 0, &err);
  eant_LibrariesValidate(info, &err);
  ASSERT_FALSE(err) << Chain(err);
  EXPECT_EQ((std::vector<int32_t>{2, 1, 1, 1}), Counts(info->styleLib));
  EXPECT_EQ(128, eant_ColorLookupInLibrary(info->styleLib, 0, &err)->green);
  eant_LibrariesValidate(nullptr, &err);
  EXPECT_TRUE(Reported(err.get(), "eant_LibrariesValidate", 1, "Invalid input annotation info"));

  // A layer read gets them too: one written without styles reads with one of each.
  eant_StyleLibraryFree(&info->styleLib);
  info->styleLib = eant_StyleLibraryCreate(&err);
  eant_SymbolLibraryFree(&info->symbolLib);
  eant_AntHeaderFree(&info->antHead);
  info->antHead = eant_AntHeaderCreate(&err);
  Ehfa_File *file = ehfa_FileCreate(Path("layer.ovr").c_str(), toolkit_, &err);
  ASSERT_NE(nullptr, file) << Chain(err.get());
  eant_AnnotationInfoWrite(file, ":", "Annotation", info, &err);
  ASSERT_FALSE(err) << Chain(err.get());
  Eant_AnnotationInfo *read = eant_AnnotationInfoRead(file, ":Annotation", nullptr, &err);
  ASSERT_NE(nullptr, read) << Chain(err.get());
  ASSERT_NE(nullptr, read->styleLib);
  EXPECT_EQ((std::vector<int32_t>{1, 1, 1, 1}), Counts(read->styleLib));
  EXPECT_NE(nullptr, read->symbolLib);
  eant_AnnotationInfoFree(&read);
  ehfa_FileClose(file, &err);
  eant_AnnotationInfoFree(&info);

  // Memory running out: reported, what was added stays with the info.
  taviron::testing::SweepOptions options;
  // The sweep reuses the variable freed above. A failed validation keeps what it had added, so
  // each attempt needs a new info to start again from nothing.
  options.prepare = [&] { info = eant_AnnotationInfoCreate(toolkit_, nullptr); };
  options.finish = [&] { eant_AnnotationInfoFree(&info); };
  // The count has to be above 0, so a sweep that met no heap allocation at all does not pass as a
  // success.
  EXPECT_GT(taviron::testing::SweepAllocationFailures(
                [&](Eerr_ErrorReport **e) {
                  eant_LibrariesValidate(info, e);
                  return !*e;
                },
                options)
                .heap,
            0);
}

TEST_F(AnnotationInfoTest, AFailedAllocationIsReportedAndLeavesNothingBehind) {
  ErrorSlot err;
  Eant_AnnotationInfo *info = Filled();
  Ehfa_File *file = ehfa_FileCreate(Path("layer.ovr").c_str(), toolkit_, &err);
  ASSERT_NE(nullptr, file) << Chain(err.get());
  eant_AnnotationInfoWrite(file, ":", "Annotation", info, &err);
  ASSERT_FALSE(err) << Chain(err.get());
  const std::function<bool(Eerr_ErrorReport **)> steps[] = {
      [&](Eerr_ErrorReport **e) {
        Eant_AnnotationInfo *copy = eant_AnnotationInfoCopy(info, nullptr, e);
        // Runs whether or not the copy succeeded, so the pointer may be null here; a copy that did
        // succeed must not remain on the heap.
        eant_AnnotationInfoFree(&copy);
        return !*e;
      },
      [&](Eerr_ErrorReport **e) {
        Eant_AnnotationInfo *read = eant_AnnotationInfoRead(file, ":Annotation", nullptr, e);
        // The absence of a report is not enough to call a read complete, because optional parts
        // can be dropped silently. The style library and all three elements are checked too,
        // before the info is freed.
        const bool whole = read && read->styleLib && eant_ElementListCount(read->elements, nullptr) == 3;
        eant_AnnotationInfoFree(&read);
        return whole && !*e;
      },
  };
  for (const auto &step : steps) {
    taviron::testing::SweepOptions options;
    options.reports = false; // a read may drop an optional part it could not read, without a report
    EXPECT_GT(taviron::testing::SweepAllocationFailures(step, options).heap, 0);
  }
  ehfa_FileClose(file, &err);
  eant_AnnotationInfoFree(&info);
}

} // namespace

namespace {

using namespace taviron::annotation::testing;

// A global because MoveBox is stored as a plain function pointer in the element table and cannot
// capture anything. The test sets it to 0 just before the transform.
int transformCalls = 0;

// Moves the element's box as the transform x + 100, y: the test's stand-in for a type's transform.
void MoveBox(Eant_Element *element, _exfr_XForm *, Eant_CoordSysConversion *from, Eant_CoordSysConversion *to,
             const char *mapUnits, Eant_ProgressInfo *progress, Eerr_ErrorReport **) {
  ++transformCalls;
  // Both conversions must carry a drawing, and the same one, so a type's transform can work with
  // either side.
  EXPECT_TRUE(from && to && from->fakeDrawing && to->fakeDrawing == from->fakeDrawing);
  EXPECT_EQ(std::string("feet"), mapUnits);
  // A progress record arrives here although the test passes null for the optional arguments, and
  // its total is the number of elements, not 1 per call.
  EXPECT_EQ(3, progress->total);
  // The box is read as a flat run of doubles with x at the even positions, so indexes 0, 2, 4 and
  // 6 move and the y values stay. An x range of 0 to 1 becomes 100 to 101.
  for (int32_t c = 0; c < 4; ++c) reinterpret_cast<double *>(element->bBox->origin)[2 * c] += 100;
}

TEST_F(AnnotationInfoTest, TransformingTheMapCoordinatesMovesEveryElementAndTheLayerBox) {
  ErrorSlot err;
  Eant_AnnotationInfo *info = Filled();
  // The elements keep a pointer to this table, so it is static and outlives them. It is the test
  // type's table with only the map transform replaced.
  static const Eant_ElementFunctions table = [] {
    Eant_ElementFunctions t = TestType::Table();
    t.transformMap = &MoveBox;
    return t;
  }();
  for (Eant_Element *e = info->elements; e; e = e->next) e->functions = &table;
  // Gives the layer a box before the move, so the check afterwards would catch one left at its old
  // place.
  eant_ComputeAntBoundingBox(info, nullptr, &err);
  ASSERT_FALSE(err) << Chain(err.get());
  // The coefficients give x' = 1x + 0y + 100 and y' = 0x + 1y + 0. MoveBox ignores the transform
  // and adds 100 itself, so the two have to be changed together.
  _exfr_XForm *transform = exfr_XFormCreateUsingCoeffs(1, 0, 100, 0, 1, 0, &err);
  transformCalls = 0;
  eant_AnnotationInfoTransformMap(info, transform, "feet", nullptr, nullptr, &err);
  ASSERT_FALSE(err) << Chain(err.get());
  EXPECT_EQ(3, transformCalls);
  // The box returned belongs to the caller, which is why it is deleted below, separately from the
  // info.
  Evec_Bbox *box = eant_GetAntBoundingBox(info, nullptr, &err);
  ASSERT_NE(nullptr, box) << Chain(err.get());
  EXPECT_EQ(100.0, reinterpret_cast<double *>(box->origin)[0]); // xmin
  EXPECT_EQ(101.0, reinterpret_cast<double *>(box->origin)[2]); // xmax
  evec_BboxDelete(box, nullptr);
  exfr_XFormFree(&transform, nullptr);
  eant_AnnotationInfoTransformMap(nullptr, nullptr, "feet", nullptr, nullptr, &err);
  EXPECT_TRUE(Reported(err.get(), "eant_AnnotationInfoTransformMap", 1, "Invalid input annotation info"));
  eant_AnnotationInfoFree(&info);
}

} // namespace
