// Scale bars: the parameter record and its units, the scale-bar kind of group element, and the
// bars generated from the record.
#include <cmath>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "annotation_testing.h"
#include "eant_package_internal.h"
#include "edlm.h"
#include "ellm.h"
#include "mapgroups/eant_scalebar_internal.h"
#include "record.h"

namespace {

using namespace taviron::annotation::testing;
using taviron::testing::CapturedOutput;
namespace scalebar = taviron::eant::scalebar;

// Gives an empty string when the count is not positive or the data pointer is null, so an unset
// string and an empty one look the same in the checks below.
std::string Text(const Eant_CharStr &s) { return s.count > 0 && s.data ? s.data : ""; }

// The text of a text element, 8-bit.
std::string TextOf(const Eant_Element *element) {
  // The cast is not checked against elmType, so the caller must pass an element of kind EANT_TEXT.
  // An element with no text at one of the three levels gives an empty string.
  const auto *text = static_cast<const Eant_Text *>(element->info);
  std::string out;
  if (!text || !text->text || !text->text->string.data) return out;
  // Each 16-bit unit is cut to 8 bits and the walk stops at the zero unit, so only plain ASCII
  // text compares correctly.
  for (const char16_t *c = text->text->string.data; *c; ++c) out += static_cast<char>(*c);
  return out;
}

std::string NameOf(const Eant_Element *element) { return Text(element->name); }

// The units list as "name/display/use" entries.
std::vector<std::string> Units(const Eant_ScaleBarUnitsList &list) {
  std::vector<std::string> out;
  // A unit without a name, display string or use comes out as "//0", the form in which the tests
  // below recognise a gap entry.
  for (int32_t i = 0; i < list.count; ++i)
    out.push_back(Text(list.data[i].unitName) + "/" + Text(list.data[i].displayString) + "/" +
                  std::to_string(list.data[i].useUnits));
  return out;
}

// Both casts are unchecked: the element must be a group whose record is a scale bar. The pointer
// goes to the element's own record, so tests that write through it change the element directly,
// without the setters and their notices, and it is stale once the element is freed.
Eant_ScaleBar *RecordOf(Eant_Element *element) {
  return static_cast<Eant_ScaleBar *>(static_cast<Eant_Group *>(element->info)->record);
}

// ---- The record and its units ----

class ScaleBarRecordTest : public PackageTest {
protected:
  // A layer file with the record written in the design of `design` below the root; io reads it as
  // the layer version given.
  Ehfa_File *WriteStored(const Eant_ScaleBar &record, const taviron::record::Design &design, ErrorSlot &err) {
    // Returns null only when the file cannot be created. ASSERT macros need a function returning
    // void, so later failures are recorded with EXPECT and the open file is still returned; the
    // caller closes it.
    Ehfa_File *file = ehfa_FileCreate(Path("bar.ovr").c_str(), toolkit_, &err);
    if (!file) return nullptr;
    // The design goes into the file's own dictionary first, because the object write below takes
    // the stored design that this call returns.
    const Emif_Design *stored = eant_PutDesignInDictionary(data_, design.name, file->dictionary, &err);
    EXPECT_NE(nullptr, stored) << Chain(err);
    // The buffer has the size of kScaleBar3 whatever design is passed, so a design whose entry is
    // larger than that would not fit here.
    taviron::record::Entry<scalebar::kScaleBar3.size> entry;
    taviron::record::PutVersion(design, &record, entry.Data());
    EXPECT_NE(nullptr, ehfa_ObjectWrite(file, nullptr, "ScaleBar Info", design.name, EHFA_CHILD, entry.Data(), stored, &err))
        << Chain(err);
    // Moves back from the new node to the root, so that a read through the returned file starts at
    // the parent of "ScaleBar Info".
    EXPECT_NE(nullptr, ehfa_EntrySeek(file, EHFA_PARENT, nullptr, &err)) << Chain(err);
    return file;
  }
};

TEST_F(ScaleBarRecordTest, ANewRecordPrintsItsTextStylesAndNoFrame) {
  ErrorSlot err;
  Eant_ScaleBar *record = eant_ScaleBarCreate(&err);
  ASSERT_NE(nullptr, record);
  // A new record has no anchor and no units. The anchor has to be created before its x or y is
  // written, as the copy test does.
  EXPECT_EQ(nullptr, record->upperLeft);
  EXPECT_EQ(0, record->unitsList.count);
  CapturedOutput out;
  eant_ScaleBarPrint(record, &err);
  // The expected text shows the defaults: both text styles are -1, the other numbers are 0.
  // Strings that are not set, such as the title, have no line at all, unlike an unset
  // displayString in the units list print, which appears as NULL.
  EXPECT_EQ("ScaleBar info:\ntitleTextStyle - -1\nunitsTextStyle - -1\nrfFlag - false\nkilometers - false\n"
            "meters - false\nmiles - false\nnauticalMiles - false\nfeet - false\nyards - false\nmaxLength - 0\n"
            "mapScale - 0\nbarRectHeight - 0\nbarMargin - 0\ntitleTextScale - 0\nunitsTextScale - 0\n"
            "textMargin - 0\nred - 0\ngreen - 0\nblue - 0\nScaleBarUnitsList:\n",
            out.Out());
  eant_ScaleBarPrint(nullptr, &err);
  EXPECT_TRUE(Reported(err, "eant_ScaleBarPrint", 493, "Invalid input Eant_ScaleBar"));
  eant_ScaleBarFree(&record);
  // The free call takes the address of the pointer and leaves it null.
  EXPECT_EQ(nullptr, record);
}

TEST_F(ScaleBarRecordTest, UnitsListsGrowCopyAndFindByName) {
  ErrorSlot err;
  Eant_ScaleBarUnitsList list{};
  // Position 1 in an empty list makes two entries, 0 being a gap without a name.
  eant_ScaleBarUnitsListSetValues(&list, 1, "Meters", "m", 1, &err);
  ASSERT_FALSE(err) << Chain(err);
  eant_ScaleBarUnitsListSetValues(&list, 5, "chains", nullptr, 1, &err);
  ASSERT_FALSE(err) << Chain(err);
  // Setting position 5 on a list of two grows it to six. Entries 2 to 4 are gaps with no strings
  // and use 0, and the value already at 1 survives the growth.
  EXPECT_EQ((std::vector<std::string>{"//0", "Meters/m/1", "//0", "//0", "//0", "chains//1"}), Units(list));
  // The lookup ignores case, so "METERS" finds the entry "Meters" at index 1.
  EXPECT_EQ(1, eant_ScaleBarUnitsListFindUnitsByName(&list, "METERS", &err));
  EXPECT_EQ(-1, eant_ScaleBarUnitsListFindUnitsByName(&list, "Feet", &err));
  // The result is -1 both for a name that is not in the list and for a null list; only the error
  // slot tells the two apart.
  EXPECT_EQ(-1, eant_ScaleBarUnitsListFindUnitsByName(nullptr, "Feet", &err));
  EXPECT_TRUE(Reported(err, "eant_ScaleBarUnitsListFindUnitsByName", 7717, "Invalid input Eant_ScaleBarUnitsList"));
  eant_ScaleBarUnitsListSetValues(&list, -1, "x", nullptr, 0, &err);
  EXPECT_TRUE(Reported(err, "eant_ScaleBarUnitsListSetValues", 7612, "Invalid input position"));
  eant_ScaleBarUnitsListCreate(-1, &list, &err);
  EXPECT_TRUE(Reported(err, "eant_ScaleBarUnitsListCreate", 7393, "Count is less than 0"));

  // A copy into a longer target keeps its further entries with shrink 0 and cuts them with 1.
  Eant_ScaleBarUnitsList two{};
  eant_ScaleBarUnitsListSetValues(&two, 0, "Feet", "ft", 1, &err);
  eant_ScaleBarUnitsListSetValues(&two, 1, "Yards", nullptr, 0, &err);
  eant_ScaleBarUnitsListCopy(&two, &list, 0, &err);
  ASSERT_FALSE(err) << Chain(err);
  // Two entries copied over six replace positions 0 and 1 whole: "Meters/m/1" becomes "Yards//0",
  // so the old display string "m" does not linger. Positions 2 to 5 stay, "chains" among them.
  EXPECT_EQ((std::vector<std::string>{"Feet/ft/1", "Yards//0", "//0", "//0", "//0", "chains//1"}), Units(list));
  eant_ScaleBarUnitsListCopy(&two, &list, 1, &err);
  EXPECT_EQ((std::vector<std::string>{"Feet/ft/1", "Yards//0"}), Units(list));
  // A null source is an error of its own, not a way to empty the target.
  eant_ScaleBarUnitsListCopy(nullptr, &list, 1, &err);
  EXPECT_TRUE(Reported(err, "eant_ScaleBarUnitsListCopy", 7454, "Invalid input Eant_ScaleBarUnitsList"));
  {
    CapturedOutput out;
    eant_ScaleBarUnitsListPrint(&two, &err);
    EXPECT_EQ("ScaleBarUnitsList:\nscaleBarUnits:\n   unitName - Feet\n   displayString - ft\n   useUnits - true\n"
              "scaleBarUnits:\n   unitName - Yards\n   displayString - NULL\n   useUnits - false\n",
              out.Out());
  }
  eant_ScaleBarUnitsListFree(&two);
  eant_ScaleBarUnitsListFree(&list);
  EXPECT_EQ(0, list.count);
  // Holds only if the growth, the overwritten strings and the entries cut by the shrinking copy
  // were all released, which is why both lists are freed first.
  EXPECT_TRUE(HeapAsAtStart());
}

// A target whose count names entries without an array behind them (count set, data null) is
// given an array of the source's entries, with or without shrink, through the list's copy and the
// record's.
TEST_F(ScaleBarRecordTest, CopiesIntoAUnitsListWithoutItsArray) {
  ErrorSlot err;
  Eant_ScaleBarUnitsList two{};
  eant_ScaleBarUnitsListSetValues(&two, 0, "Feet", "ft", 1, &err);
  eant_ScaleBarUnitsListSetValues(&two, 1, "Yards", nullptr, 0, &err);
  ASSERT_FALSE(err) << Chain(err);
  const std::vector<std::string> want{"Feet/ft/1", "Yards//0"};
  // The counts lie below, at and above the source's two entries. INT32_MAX shows that the count is
  // not used as an array size or a loop bound when there is no array: the result has two entries
  // each time.
  for (const int32_t count : {1, 2, 5, INT32_MAX}) {
    for (const int32_t shrink : {0, 1}) {
      SCOPED_TRACE(testing::Message() << "count " << count << " shrink " << shrink);
      Eant_ScaleBarUnitsList target{count, nullptr};
      eant_ScaleBarUnitsListCopy(&two, &target, shrink, &err);
      EXPECT_FALSE(err) << Chain(err);
      EXPECT_EQ(want, Units(target));
      eant_ScaleBarUnitsListFree(&target);
    }
    Eant_ScaleBar *source = eant_ScaleBarCreate(&err);
    Eant_ScaleBar *target = eant_ScaleBarCreate(&err);
    ASSERT_TRUE(source && target);
    // A shallow assignment: the source record borrows the array of `two`, which is used again in
    // the next round.
    source->unitsList = two;
    target->unitsList = {count, nullptr};
    EXPECT_EQ(target, eant_ScaleBarCopy(source, target, &err));
    EXPECT_FALSE(err) << Chain(err);
    EXPECT_EQ(want, Units(target->unitsList));
    // Detaches the borrowed array before the record is freed; otherwise freeing the source would
    // release the entries of `two` as well, and the next round and the final free would touch them
    // again.
    source->unitsList = {};
    eant_ScaleBarFree(&source);
    eant_ScaleBarFree(&target);
  }
  eant_ScaleBarUnitsListFree(&two);
  EXPECT_TRUE(HeapAsAtStart());
}

TEST_F(ScaleBarRecordTest, ACopyKeepsTheTargetsFlagsAndCopiesTheRest) {
  ErrorSlot err;
  Eant_ScaleBar *source = eant_ScaleBarCreate(&err);
  eant_CharStrCreate("Scale", &source->title, &err);
  source->upperLeft = eevg_CoordCreate(&err);
  source->upperLeft->x = 3;
  source->mapScale = 250;
  source->flags = 2;
  eant_ScaleBarUnitsListSetValues(&source->unitsList, 0, "Meters", nullptr, 1, &err);
  Eant_ScaleBar *target = eant_ScaleBarCreate(&err);
  // Source and target get different flags, 2 and 7, so the check below can tell a kept value from
  // a copied one.
  target->flags = 7;
  // Position 2 gives the target three entries. The copy must leave the source's single one, so the
  // record's copy cuts the list as the list copy does with shrink 1.
  eant_ScaleBarUnitsListSetValues(&target->unitsList, 2, "Feet", nullptr, 1, &err);
  ASSERT_EQ(target, eant_ScaleBarCopy(source, target, &err));
  ASSERT_FALSE(err) << Chain(err);
  EXPECT_EQ(7u, target->flags);
  EXPECT_EQ("Scale", Text(target->title));
  ASSERT_NE(nullptr, target->upperLeft);
  // The copy needs a coordinate of its own; a shared pointer would be freed twice when both
  // records are freed.
  EXPECT_NE(source->upperLeft, target->upperLeft);
  EXPECT_EQ(3, target->upperLeft->x);
  EXPECT_EQ(250, target->mapScale);
  EXPECT_EQ((std::vector<std::string>{"Meters//1"}), Units(target->unitsList));
  eant_ScaleBarFree(&target);
  // With a null target the copy makes the record itself. The result is assigned to `target` inside
  // the call so that the second function can free it after a run, and the heap check at the end
  // then catches what a failed run left behind.
  taviron::testing::SweepAllocationFailures([&](Eerr_ErrorReport **e) { return (target = eant_ScaleBarCopy(source, nullptr, e)); },
                                            [&] { eant_ScaleBarFree(&target); });
  eant_ScaleBarFree(&source);
  EXPECT_TRUE(HeapAsAtStart());
}

TEST_F(ScaleBarRecordTest, AnOldNodeReadsWithTheFillInsAndTheStandardUnitsFromItsSwitches) {
  ErrorSlot err;
  // This record lives on the stack and is zeroed, not made by eant_ScaleBarCreate, so its
  // alignment string has to be freed by hand at the end.
  Eant_ScaleBar stored{};
  stored.frameID = 4;
  stored.kilometers = stored.miles = 1;
  stored.maxLength = 5;
  eant_CharStrCreate("Left", &stored.alignment, &err);
  Ehfa_File *file = WriteStored(stored, scalebar::kScaleBar, err);
  ASSERT_NE(nullptr, file) << Chain(err);
  // The 1 is the layer version and must match the design the node was written in, here kScaleBar;
  // the memory test at the end pairs version 2 with kScaleBar2.
  Eant_FileIO io{file, 1, 0, 0, 0};
  Eant_ScaleBar *read = eant_ScaleBarRead(&io, nullptr, &err);
  ASSERT_NE(nullptr, read) << Chain(err);
  EXPECT_EQ(4, read->frameID);
  EXPECT_EQ("Left", Text(read->alignment));
  EXPECT_EQ(5, read->maxLength);
  // The stored record left the units strings, the map scale and the sizes unset. The values from
  // here on are the reader's fill-ins for an old node, whereas the frame number, alignment and
  // length above come from the file.
  EXPECT_EQ("inches", Text(read->maxLengthUnits));
  EXPECT_EQ("points", Text(read->sizeUnits));
  EXPECT_EQ((std::vector<double>{1, 2, 9, 10, 8, 4}),
            (std::vector<double>{read->mapScale, read->barRectHeight, read->barMargin, read->titleTextScale,
                                 read->unitsTextScale, read->textMargin}));
  // The list is built from the six switches in a fixed order, with an entry for each standard unit
  // whether it is in use or not. Kilometers and Miles were stored as 1, so only those two end in
  // 1.
  EXPECT_EQ((std::vector<std::string>{"Kilometers/Kilometers/1", "Meters/Meters/0", "Miles/Miles/1",
                                      "International_Nautical_Miles/Nautical Miles/0", "Feet/Feet/0", "Yards/Yards/0"}),
            Units(read->unitsList));

  // Into a record whose list is stale: the file's switches win, further units stay.
  Eant_ScaleBar *stale = eant_ScaleBarCreate(&err);
  eant_ScaleBarUnitsListSetValues(&stale->unitsList, 0, "MILES", nullptr, 0, &err);
  eant_ScaleBarUnitsListSetValues(&stale->unitsList, 1, "chains", nullptr, 1, &err);
  eant_ScaleBarUnitsListSetValues(&stale->unitsList, 2, "Kilometers", "km", 0, &err);
  // Returns to the parent so that the second read starts at the same place as the first.
  ASSERT_NE(nullptr, ehfa_EntrySeek(file, EHFA_PARENT, nullptr, &err));
  ASSERT_EQ(stale, eant_ScaleBarRead(&io, stale, &err)) << Chain(err);
  ASSERT_FALSE(err) << Chain(err);
  // Names match without regard to case, and a matched entry keeps its spelling, display string and
  // place: "MILES" with 0 becomes "MILES//1". The four standard units that were not in the list
  // are appended in the standard order, and "chains", which has no switch, keeps its use.
  EXPECT_EQ((std::vector<std::string>{"MILES//1", "chains//1", "Kilometers/km/1", "Meters/Meters/0",
                                      "International_Nautical_Miles/Nautical Miles/0", "Feet/Feet/0", "Yards/Yards/0"}),
            Units(stale->unitsList));
  eant_ScaleBarFree(&stale);

  // A version the package does not know.
  io.annotationVersion = 5;
  EXPECT_EQ(nullptr, eant_ScaleBarRead(&io, nullptr, &err));
  EXPECT_TRUE(Reported(err, "eant_ScaleBarRead", 1078, "Invalid annotation layer version number 5"));
  eant_ScaleBarFree(&read);
  eant_CharStrFree(&stored.alignment);
  ehfa_FileClose(file, &err);
  EXPECT_TRUE(HeapAsAtStart());
}

TEST_F(ScaleBarRecordTest, TheWriterSetsTheSwitchesFromTheListAndOnlyThose) {
  ErrorSlot err;
  Ehfa_File *file = ehfa_FileCreate(Path("bar.ovr").c_str(), toolkit_, &err);
  ASSERT_NE(nullptr, file) << Chain(err);
  Eant_FileIO io{file, EANT_ANNOTATION_VERSION, 0, 0, 0};
  Eant_ScaleBar *record = eant_ScaleBarCreate(&err);
  record->feet = 1; // stale: the list says otherwise
  // The unit name is in capitals on purpose for the check: the writer must find the kilometers
  // switch without regard to case.
  eant_ScaleBarUnitsListSetValues(&record->unitsList, 0, "KILOMETERS", nullptr, 1, &err);
  eant_ScaleBarUnitsListSetValues(&record->unitsList, 1, "chains", nullptr, 1, &err);
  eant_ScaleBarWrite(&io, record, &err);
  ASSERT_FALSE(err) << Chain(err);
  // The write also changes the record in memory. Kilometers goes from 0 to 1 because the list has
  // it in use, feet goes from 1 to 0 because the list lacks it, and "chains" sets nothing.
  EXPECT_EQ((std::vector<int32_t>{1, 0, 0, 0, 0, 0}),
            (std::vector<int32_t>{record->kilometers, record->meters, record->miles, record->nauticalMiles,
                                  record->feet, record->yards}));
  ASSERT_NE(nullptr, ehfa_EntrySeek(file, EHFA_PARENT, nullptr, &err));
  Eant_ScaleBar *read = eant_ScaleBarRead(&io, nullptr, &err);
  ASSERT_NE(nullptr, read) << Chain(err);
  // This passes although the two lists differ, as the next check shows, so the units list takes no
  // part in the comparison. A test that cares about the list has to compare Units as well.
  EXPECT_TRUE(taviron::record::Equal(scalebar::kScaleBar3, record, read));
  // Only the switches reach the file: "chains" is gone, and the name comes back as "Kilometers"
  // with a display string that the written entry did not have.
  EXPECT_EQ((std::vector<std::string>{"Kilometers/Kilometers/1", "Meters/Meters/0", "Miles/Miles/0",
                                      "International_Nautical_Miles/Nautical Miles/0", "Feet/Feet/0", "Yards/Yards/0"}),
            Units(read->unitsList));
  eant_ScaleBarWrite(&io, nullptr, &err);
  EXPECT_TRUE(Reported(err, "eant_ScaleBarWrite", 4, "Invalid input scaleBar"));
  eant_ScaleBarFree(&read);
  eant_ScaleBarFree(&record);
  ehfa_FileClose(file, &err);
  EXPECT_TRUE(HeapAsAtStart());
}

// ---- The element ----

class ScaleBarTest : public FontInfoTest {
protected:
  void SetUp() override {
    FontInfoTest::SetUp();
    // A failed ASSERT in the base SetUp only leaves that function, so without this check the code
    // below would go on with a toolkit or info that may not be set.
    if (HasFatalFailure()) return;
    ErrorSlot err;
    // The order matters: the fill style takes the number of the colour and the text style takes
    // the number of the fill, so each must be in the library before the next is made.
    const int32_t black = AddColor(0, 0, 0, err);
    const int32_t fill = eant_FillStyleAddToLibrary(
        eant_FillStyleSetValues(toolkit_, info_->styleLib, nullptr, &err, EANT_KEY_FILL, 1, black, 0), info_->styleLib,
        0, &err);
    text_ = eant_TextStyleAddToLibrary(eant_TextStyleSetValues(toolkit_, info_->styleLib, nullptr, &err,
                                                               EANT_KEY_FONTNAME, "DejaVuSans", EANT_KEY_TEXTFILL,
                                                               fill, 0),
                                       info_->styleLib, 0, &err);
    ASSERT_FALSE(err) << Chain(err);
    // One point of the page is one unit of the map.
    conversion_ = eant_CoordSysConversionSetValues(nullptr, 1, 1, 1, 1, 0, 0, "points", "meters", &err);
    // The fake drawing is made for info_, and the conversion then points at the same one. The
    // pointer is checked in between so that the conversion is not given a null.
    eant_GetFakeEevgDrawing(info_, nullptr, &err);
    ASSERT_NE(nullptr, info_->fakeDrawing) << Chain(err);
    conversion_->fakeDrawing = info_->fakeDrawing;
  }
  // The library number of the text style, used for both the title and the units labels; -1 until
  // SetUp has added the style.
  int32_t text_ = -1;
  // A scale bar anchored at (0, 0), sizes in points, aligned left, in inches at a scale that makes
  // one inch of the ground g points of paper; the longest bar L points.
  Eant_Element *Bar(double g, double L = 288, const char *units = "inches", double pointsPerUnit = 72) {
    ErrorSlot err;
    // The keyword list is variadic, so the compiler converts nothing: sizes must be written as
    // doubles (2.0, not 2), and the list must end with EANT_ELEMKEY_END.
    Eant_Element *bar = eant_ScaleBarGroupElementSetValues(
        info_, nullptr, conversion_, &err, EANT_ELEMKEY_SCALEBARUPPERLEFT, 0.0, 0.0, EANT_ELEMKEY_SCALEBARMAPSCALE,
        pointsPerUnit / g, EANT_ELEMKEY_SCALEBARMAXLENGTH, L, EANT_ELEMKEY_SCALEBARMAXLENGTHUNITS, "points",
        EANT_ELEMKEY_SCALEBARSIZEUNITS, "points", EANT_ELEMKEY_SCALEBARALIGNMENT, "Left",
        EANT_ELEMKEY_SCALEBARBARRECTHEIGHT, 2.0, EANT_ELEMKEY_SCALEBARBARMARGIN, 9.0,
        EANT_ELEMKEY_SCALEBARTITLETEXTSCALE, 10.0, EANT_ELEMKEY_SCALEBARUNITSTEXTSCALE, 8.0,
        EANT_ELEMKEY_SCALEBARTEXTMARGIN, 4.0, EANT_ELEMKEY_SCALEBARTITLETEXTSTYLE, text_,
        EANT_ELEMKEY_SCALEBARUNITSTEXTSTYLE, text_, EANT_ELEMKEY_END);
    EXPECT_NE(nullptr, bar) << Chain(err);
    Eant_ScaleBarUnitsList list{};
    eant_ScaleBarUnitsListSetValues(&list, 0, units, nullptr, 1, &err);
    // The local list is freed right after this call, so the element must hold entries of its own
    // by then.
    eant_ScaleBarGroupElementSetUnitsList(bar, &list, &err);
    eant_ScaleBarUnitsListFree(&list);
    EXPECT_FALSE(err) << Chain(err);
    return bar;
  }
  // The elements of a list, by name, in order.
  static std::vector<Eant_Element *> Named(Eant_Element *list, const std::string &name) {
    std::vector<Eant_Element *> out;
    for (Eant_Element *e = list; e; e = e->next)
      if (NameOf(e) == name) out.push_back(e);
    return out;
  }
  static std::vector<Eant_Element *> Texts(Eant_Element *list) {
    std::vector<Eant_Element *> out;
    for (Eant_Element *e = list; e; e = e->next)
      if (e->elmType == EANT_TEXT) out.push_back(e);
    return out;
  }
  // Counts colours, line styles and fill styles together, to show whether a second generation adds
  // styles again. Text styles are not included.
  static int32_t Styles(Eant_StyleLibrary *library) {
    return edlm_CountList(library->colors, nullptr) + edlm_CountList(library->lineStyles, nullptr) +
           edlm_CountList(library->fillStyles, nullptr);
  }
};

TEST_F(ScaleBarTest, TheFactoryAppliesItsKeywordsAndRefusesOthers) {
  ErrorSlot err;
  int moved = 0, modified = 0;
  // The address given at registration comes back as the second argument, so each callback bumps
  // its own counter.
  eant_AddElementMovedCallback(info_, [](void *, void *count, Eerr_ErrorReport **) { ++*static_cast<int *>(count); },
                               &moved, &err);
  eant_AddElementModifiedCallback(info_, [](void *, void *count, Eerr_ErrorReport **) { ++*static_cast<int *>(count); },
                                  &modified, &err);
  Eant_ScaleBarUnitsList list{};
  eant_ScaleBarUnitsListSetValues(&list, 0, "Feet", "ft", 1, &err);
  Eant_Element *bar = eant_ScaleBarGroupElementSetValues(
      info_, nullptr, conversion_, &err, EANT_ELEMKEY_NAME, "bar", EANT_ELEMKEY_SCALEBARFRAMEID, 3,
      EANT_ELEMKEY_SCALEBARTITLE, "Scale", EANT_ELEMKEY_SCALEBARRFFLAG, 1, EANT_ELEMKEY_SCALEBARUNITSLIST, &list,
      EANT_ELEMKEY_SCALEBARMETERS, 1, EANT_ELEMKEY_SCALEBARCOLOR, 1, 2, 3, EANT_ELEMKEY_SCALEBARUPPERLEFT, 5.0, 6.0,
      EANT_ELEMKEY_SCALEBARMAPSCALE, 1000.0, EANT_ELEMKEY_END);
  ASSERT_NE(nullptr, bar) << Chain(err);
  EXPECT_EQ(0, moved) << "parameters neither move the element nor box it";
  // Nine keywords in one call give a single modified notice, not one for each parameter.
  EXPECT_EQ(1, modified);
  const Eant_ScaleBar *record = RecordOf(bar);
  EXPECT_EQ("bar", NameOf(bar));
  EXPECT_EQ(3, record->frameID);
  EXPECT_EQ("Scale", Text(record->title));
  EXPECT_EQ(1, record->meters);
  EXPECT_EQ((std::vector<int32_t>{1, 2, 3}), (std::vector<int32_t>{record->red, record->green, record->blue}));
  EXPECT_EQ(6.0, record->upperLeft->y);
  // The keywords act in the order given: the list with Feet is set first, then the meters switch
  // adds its unit behind it. With the two swapped, the list would be set after the switch had made
  // its entry.
  EXPECT_EQ((std::vector<std::string>{"Feet/ft/1", "Meters/Meters/1"}), Units(record->unitsList));

  // An unknown keyword frees what the call made.
  EXPECT_EQ(nullptr, eant_ScaleBarGroupElementSetValues(info_, nullptr, conversion_, &err, 53, 1, EANT_ELEMKEY_END));
  EXPECT_TRUE(Reported(err, "eant_ScaleBarGroupElementSetValues", 2680, "Invalid keyword option for group element"));
  // A plain group is not a scale bar.
  Eant_Element *plain = eant_GroupElementCreate(info_, &err);
  // The refused element still belongs to the caller: it is used again below and freed as a plain
  // group.
  EXPECT_EQ(nullptr, eant_ScaleBarGroupElementSetValues(info_, plain, conversion_, &err, EANT_ELEMKEY_END));
  EXPECT_TRUE(Reported(err, "eant_ScaleBarGroupElementSetValues", 2430, "Input element is not a scaleBar group"));
  eant_ScaleBarGroupElementSetMeters(plain, 1, &err);
  EXPECT_TRUE(Reported(err, "eant_ScaleBarGroupElementSetMeters", 3516, "Input element is not a scaleBar group"));
  eant_ScaleBarGroupElementSetMeters(nullptr, 1, nullptr); // a null slot is accepted
  eant_ScaleBarGroupElementSetUnitsList(nullptr, &list, &err);
  EXPECT_TRUE(Reported(err, "eant_ScaleBarGroupElementSetUnitsList", 5153, "Invalid input element"));
  eant_GroupElementFree(&plain);
  eant_ScaleBarUnitsListFree(&list);
  eant_ElementFreeElement(&bar);
}

TEST_F(ScaleBarTest, UnitSwitchSettersKeepTheListInStep) {
  ErrorSlot err;
  Eant_Element *bar = eant_ScaleBarGroupElementCreate(info_, &err);
  ASSERT_NE(nullptr, bar) << Chain(err);
  eant_ScaleBarGroupElementSetNauticalMiles(bar, 1, &err);
  ASSERT_FALSE(err) << Chain(err);
  // A setter adds only its own unit to an empty list, unlike the reader, which fills in the six
  // standard ones.
  EXPECT_EQ((std::vector<std::string>{"International_Nautical_Miles/Nautical Miles/1"}), Units(RecordOf(bar)->unitsList));
  eant_ScaleBarGroupElementSetNauticalMiles(bar, 0, &err);
  eant_ScaleBarGroupElementSetYards(bar, 1, &err);
  // Switching a unit off keeps its entry with use 0, so positions stay stable, and the next unit
  // goes behind it.
  EXPECT_EQ((std::vector<std::string>{"International_Nautical_Miles/Nautical Miles/0", "Yards/Yards/1"}),
            Units(RecordOf(bar)->unitsList));
  EXPECT_EQ(0, RecordOf(bar)->nauticalMiles);
  EXPECT_EQ(1, RecordOf(bar)->yards);
  eant_ElementFreeElement(&bar);
}

TEST_F(ScaleBarTest, ATextStyleAndHeightKeepTheRecordsSizeUnits) {
  ErrorSlot err;
  Eant_Element *bar = eant_ScaleBarGroupElementCreate(info_, &err);
  // Only the number is set. Its two leading string members are left empty, and the number is what
  // arrives in both text style fields.
  Eant_Style style{{0, nullptr}, {0, nullptr}, 2};
  eant_ScaleBarGroupElementSetTextStyleAndHeightByStyle(info_, bar, &style, 0.5, "inches", conversion_, &err);
  ASSERT_FALSE(err) << Chain(err);
  const Eant_ScaleBar *record = RecordOf(bar);
  EXPECT_EQ(2, record->titleTextStyle);
  EXPECT_EQ(2, record->unitsTextStyle);
  EXPECT_EQ("inches", Text(record->sizeUnits)) << "a record without size units takes the given ones";
  EXPECT_EQ(0.5, record->titleTextScale);
  // Now in points: the record stays in inches.
  style.number = 1;
  eant_ScaleBarGroupElementSetTextStyleAndHeightByStyle(info_, bar, &style, 36, "points", conversion_, &err);
  ASSERT_FALSE(err) << Chain(err);
  EXPECT_EQ("inches", Text(record->sizeUnits));
  // The height is converted to the record's units: 36 points / 72 points per inch = 0.5 inches.
  // Storing 36 unconverted would make it 36 inches.
  EXPECT_DOUBLE_EQ(0.5, record->unitsTextScale);
  EXPECT_EQ(1, record->titleTextStyle);
  eant_ElementFreeElement(&bar);
}

// The division data of the examples: L = 288 points, a unit of g points of paper.
TEST_F(ScaleBarTest, DivisionsArePowersOfTenFittedIntoTheLength) {
  struct Case {
    double g;
    // Expected values: o is the division count, m the label step in divisions, l the subdivisions
    // of a division; below, f is the units per division and h the division length in points, so h
    // = f * g.
    int32_t o, m, l;
    double f, h;
  } const cases[] = {{3, 9, 2, 2, 10, 30}, {500, 5, 2, 2, 0.1, 50}, {118.11, 2, 1, 4, 1, 118.11}, {0.2, 14, 5, 2, 100, 20}};
  // For g = 3, ten inches are 30 points and nine such divisions make 270 of the 288. For g = 500 a
  // whole inch is too long, so f drops to 0.1 and five divisions of 50 fit. In these cases the
  // next higher power of ten would leave fewer than two divisions: with g = 0.2, 1000 inches take
  // 200 points and fit only once.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.g);
    Eant_Element *bar = Bar(c.g);
    int32_t count = 0;
    ErrorSlot err;
    scalebar::ScaleBarData *data = eant_ScaleBarGenerateData(RecordOf(bar), 288, &count, &err);
    ASSERT_NE(nullptr, data) << Chain(err);
    ASSERT_EQ(1, count);
    EXPECT_EQ(c.o, data[0].divisionCount);
    EXPECT_EQ(c.m, data[0].labelStep);
    EXPECT_EQ(c.l, data[0].subdivisions);
    EXPECT_NEAR(c.f, data[0].unitsPerDivision, 1e-12);
    EXPECT_NEAR(c.h, data[0].divisionLength, 1e-9);
    EXPECT_EQ(0, data[0].offset);
    EXPECT_STREQ("inches", data[0].name);
    // The caller owns the data array and releases it as one block, after the last use of its
    // names.
    emsc_HeapFree(data);
    eant_ElementFreeElement(&bar);
  }
}

TEST_F(ScaleBarTest, AlignmentShiftsTheShorterBarByWholePoints) {
  // Inches: h = 72, o = 4, 288 long, extension 72. Centimetres: h = 28.35, m = 2, o = 10, 283.46
  // long, extension 56.69.
  struct Case {
    const char *alignment;
    int32_t inches, centimeters;
  } const cases[] = {{"Left", 0, 0}, {"Right", 0, 4}, {"Center", 0, 2}, {"Zero", 0, 15}, {"", 0, 0}, {"middle", 0, 0}};
  // The centimetre row follows from the figures above. Right: 288 - 283.46 = 4.54, cut to 4.
  // Center: half of that, 2.27, cut to 2. Zero: the zero marks are lined up by the difference of
  // the extensions, 72 - 56.69 = 15.31, cut to 15. An empty or unknown alignment acts like Left.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.alignment);
    Eant_Element *bar = Bar(72);
    ErrorSlot err;
    eant_ScaleBarUnitsListSetValues(&RecordOf(bar)->unitsList, 1, "centimeters", "cm", 1, &err);
    eant_ScaleBarUnitsListSetValues(&RecordOf(bar)->unitsList, 2, "no such unit", nullptr, 1, &err);
    eant_ScaleBarUnitsListSetValues(&RecordOf(bar)->unitsList, 3, "feet", nullptr, 0, &err);
    eant_ScaleBarGroupElementSetAlignment(bar, c.alignment, &err);
    int32_t count = 0;
    scalebar::ScaleBarData *data = eant_ScaleBarGenerateData(RecordOf(bar), 288, &count, &err);
    ASSERT_NE(nullptr, data) << Chain(err);
    ASSERT_EQ(2, count) << "an unknown unit and one not in use make no bar";
    EXPECT_EQ(c.inches, data[0].offset);
    EXPECT_EQ(c.centimeters, data[1].offset);
    // The display string serves as the bar's name when there is one; without it the unit name is
    // used, as "inches" is in the test above.
    EXPECT_STREQ("cm", data[1].name);
    emsc_HeapFree(data);
    eant_ElementFreeElement(&bar);
  }
}

TEST_F(ScaleBarTest, TheBarHasItsOutlineRectanglesAndLabels) {
  struct Case {
    double g;
    // A leading blank is part of the expected text for single digits, as in " 0".
    std::vector<std::string> labels; // left-most first, then the value labels
    int32_t extension, main;
    double width; // of an extension rectangle
    double unitsX;
  } const cases[] = {{3, {"20", " 0", "20", "40", "60"}, 4, 7, 15, 282},
                     {500, {"0.2", "0.0", "0.2"}, 4, 3, 25, 262},
                     {118.11, {" 1", " 0", " 1"}, 4, 1, 29.5275, 248.22}};
  // Traced for g = 3: 9 divisions of 30 points, 2 of them left of zero. These are split in 2,
  // which gives 4 rectangles of 30 / 2 = 15, and 9 - 2 = 7 whole ones remain. Labels stand every 2
  // divisions of 10 inches: 20 on the left, then 0, 20, 40 and 60; 80 would need an eighth
  // division right of zero.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.g);
    Eant_Element *bar = Bar(c.g);
    ErrorSlot err;
    eant_ScaleBarGroupElementGenerateScaleBar(bar, info_, conversion_, &err);
    ASSERT_FALSE(err) << Chain(err);
    ASSERT_NE(nullptr, bar->child);
    EXPECT_EQ(nullptr, bar->child->next) << "no title, no fraction: one bar";
    Eant_Element *group = bar->child;
    EXPECT_EQ("Scale Bar 0", NameOf(group));
    ASSERT_EQ(EANT_GROUP, group->elmType);
    Eant_Element *outline = group->child;
    EXPECT_EQ("Scale Bar 0 Outline", NameOf(outline));
    EXPECT_EQ(EANT_POLYLINE, outline->elmType);
    std::vector<Eant_Element *> rectangles = Named(group->child, "Scale Bar Rectangle 0");
    int32_t count = 0, wide = 0;
    for (Eant_Element *e = group->child; e; e = e->next) {
      if (e->elmType != EANT_RECTANGLE) continue;
      ++count;
      // Only extension rectangles have this width, as the main ones are a whole division wide. The
      // tolerance allows for rounding in widths such as 118.11 / 4 = 29.5275.
      if (std::fabs(static_cast<Eant_Rectangle *>(e->info)->width - c.width) < 1e-3) ++wide;
    }
    EXPECT_EQ(c.extension + c.main, count);
    EXPECT_EQ(c.extension, wide);
    std::vector<std::string> labels;
    Eant_Element *units = nullptr;
    for (Eant_Element *text : Texts(group->child)) {
      // The units label is also a text element, so it is taken out by name; the other texts must
      // then match the expected labels in list order.
      if (NameOf(text) == "Units Label") units = text;
      else labels.push_back(TextOf(text));
    }
    EXPECT_EQ(c.labels, labels);
    ASSERT_NE(nullptr, units);
    EXPECT_EQ("inches", TextOf(units));
    // The label starts 12 points past the end of the bar: 9 * 30 + 12 = 282, 5 * 50 + 12 = 262 and
    // 2 * 118.11 + 12 = 248.22.
    EXPECT_NEAR(c.unitsX, static_cast<Eant_Text *>(units->info)->origin->x, 0.01);
    // The first bar lies below the title's room and the margin.
    EXPECT_DOUBLE_EQ(-19.0, static_cast<Eant_Text *>(units->info)->origin->y);
    eant_ElementFreeElement(&bar);
  }
}

// Short bars: the divisions left of zero never take the whole bar nor reach past its outline, and
// zero is labelled. L = 100 points: g = 22 gave 4 divisions of 22 with 5 of them left of zero,
// g = 40 gave 2 divisions both left of zero.
TEST_F(ScaleBarTest, EveryBarHasDivisionsRightOfZero) {
  struct Case {
    double g, L;
    int32_t o, m;
  } const cases[] = {{22, 100, 4, 2}, {26.5, 110, 4, 2}, {40, 100, 2, 1}, {3, 288, 9, 2}};
  // The label step is also the number of divisions left of zero, so it must stay below the
  // division count. For g = 22, four divisions take 88 of the 100 points, with two on each side of
  // zero; for g = 40 there are two, one on each side.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.g);
    Eant_Element *bar = Bar(c.g, c.L);
    ErrorSlot err;
    int32_t count = 0;
    scalebar::ScaleBarData *data = eant_ScaleBarGenerateData(RecordOf(bar), c.L, &count, &err);
    ASSERT_NE(nullptr, data) << Chain(err);
    ASSERT_EQ(1, count);
    EXPECT_EQ(c.o, data[0].divisionCount);
    EXPECT_EQ(c.m, data[0].labelStep);
    // Taken before the data is freed, as the rectangle check below needs the length of the bar.
    const double length = data[0].barLength;
    emsc_HeapFree(data);
    eant_ScaleBarGroupElementGenerateScaleBar(bar, info_, conversion_, &err);
    ASSERT_FALSE(err) << Chain(err);
    ASSERT_NE(nullptr, bar->child);
    int32_t rectangles = 0;
    bool zero = false;
    for (Eant_Element *e = bar->child->child; e; e = e->next) {
      if (e->elmType == EANT_TEXT && TextOf(e) == " 0") zero = true;
      if (e->elmType != EANT_RECTANGLE) continue;
      const auto *r = static_cast<const Eant_Rectangle *>(e->info);
      // A rectangle stores its centre and width, so the edges are centre minus and plus half the
      // width. They must lie between 0, the anchor, and the bar length, with a small tolerance for
      // rounding.
      EXPECT_GE(r->center->x - r->width / 2, -1e-9) << NameOf(e);
      EXPECT_LE(r->center->x + r->width / 2, length + 1e-9) << NameOf(e);
      ++rectangles;
    }
    EXPECT_TRUE(zero);
    EXPECT_GT(rectangles, 0);
    eant_ElementFreeElement(&bar);
  }
}

TEST_F(ScaleBarTest, TitleAndRepresentativeFraction) {
  struct Case {
    double scale;
    const char *fraction;
  } const cases[] = {{250, "1 : 250"}, {250.5, "1 : 250.50"}, {1e25, "1 : 10000000000000000905969664"}};
  // A whole scale is written without decimals, another one with two: 250.5 becomes "250.50". The
  // last row is the exact value of the double nearest to 1e25, far beyond a 64-bit integer, so the
  // number must not pass through an integer type.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.fraction);
    Eant_Element *bar = Bar(3);
    ErrorSlot err;
    eant_ScaleBarGroupElementSetValues(info_, bar, conversion_, &err, EANT_ELEMKEY_SCALEBARTITLE, "Scale",
                                       EANT_ELEMKEY_SCALEBARRFFLAG, 1, EANT_ELEMKEY_SCALEBARMAPSCALE, c.scale,
                                       EANT_ELEMKEY_END);
    eant_ScaleBarGroupElementGenerateScaleBar(bar, info_, conversion_, &err);
    ASSERT_FALSE(err) << Chain(err);
    ASSERT_NE(nullptr, bar->child);
    EXPECT_EQ("Scale Bar Title", NameOf(bar->child));
    EXPECT_EQ("Scale", TextOf(bar->child));
    std::vector<Eant_Element *> rf = Named(bar->child, "Representative Fraction");
    ASSERT_EQ(1u, rf.size());
    EXPECT_EQ(c.fraction, TextOf(rf[0]));
    // Half the longest length, 288 / 2, from the anchor at 0.
    EXPECT_EQ(144, static_cast<Eant_Text *>(rf[0]->info)->origin->x);
    eant_ElementFreeElement(&bar);
  }
}

TEST_F(ScaleBarTest, AFailedGenerationKeepsTheChildrenAndAGoodOneReplacesThem) {
  Eant_Element *bar = Bar(3);
  ErrorSlot err;
  eant_ScaleBarGroupElementGenerateScaleBar(bar, info_, conversion_, &err);
  ASSERT_FALSE(err) << Chain(err);
  Eant_Element *first = bar->child;
  // Counted after the first generation, when its styles are already in the library, so any growth
  // in the next run shows up as a difference.
  const int32_t styles = Styles(info_->styleLib), children = eant_ElementListCount(bar->child, &err);
  // Again: one set of children, one set of styles.
  eant_ScaleBarGroupElementGenerateScaleBar(bar, info_, conversion_, &err);
  ASSERT_FALSE(err) << Chain(err);
  EXPECT_EQ(nullptr, bar->child->next);
  EXPECT_EQ(children, eant_ElementListCount(bar->child, &err));
  EXPECT_EQ(styles, Styles(info_->styleLib));
  // The second run replaced the children, so the earlier pointer no longer names the current list.
  // The last check of the test compares with this one.
  first = bar->child;

  struct Case {
    const char *what;
    std::function<void(Eant_ScaleBar &)> spoil;
    int32_t code;
    const char *message;
  } const cases[] = {
      {"no anchor", [](Eant_ScaleBar &r) { eevg_CoordFree(&r.upperLeft); }, 3,
       "Scale bar does not contain upperLeft coordinate"},
      {"map scale 0", [](Eant_ScaleBar &r) { r.mapScale = 0; }, 19, nullptr},
      {"negative length", [](Eant_ScaleBar &r) { r.maxLength = -1; }, 19, nullptr},
      {"a size that is not finite", [](Eant_ScaleBar &r) { r.barRectHeight = INFINITY; }, 20, nullptr},
      {"an anchor without a value", [](Eant_ScaleBar &r) { r.upperLeft->x = NAN; }, 21,
       "Scale bar upperLeft coordinate is not finite"},
      {"an infinite anchor", [](Eant_ScaleBar &r) { r.upperLeft->y = -INFINITY; }, 21,
       "Scale bar upperLeft coordinate is not finite"},
      {"no units", [](Eant_ScaleBar &r) { eant_ScaleBarUnitsListFree(&r.unitsList); }, 4,
       "Error generating scale bar data"},
      {"too many divisions", [](Eant_ScaleBar &r) { r.maxLength = 1e7; }, 4, "Error generating scale bar data"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Each case spoils a copy that already has children, so one case cannot affect the next and
    // the original bar stays usable.
    Eant_Element *copy = eant_ElementCopyElement(bar, nullptr, &err);
    ASSERT_NE(nullptr, copy) << Chain(err);
    Eant_Element *kept = copy->child;
    c.spoil(*RecordOf(copy));
    eant_ScaleBarGroupElementGenerateScaleBar(copy, info_, conversion_, &err);
    EXPECT_TRUE(Reported(err, "eant_ScaleBarGroupElementGenerateScaleBar", c.code, c.message)) << Chain(err);
    // The same pointer must still be there: a failed run may not free or rebuild the old children,
    // even with an equal set.
    EXPECT_EQ(kept, copy->child);
    eant_ElementFreeElement(&copy);
  }
  Eant_Element *copy = eant_ElementCopyElement(bar, nullptr, &err);
  eant_ScaleBarUnitsListFree(&RecordOf(copy)->unitsList);
  eant_ScaleBarGroupElementGenerateScaleBar(copy, info_, conversion_, &err);
  // The case table sees only the outermost report. Here the whole chain is searched to show that
  // the cause from the data step is kept beneath it.
  EXPECT_NE(std::string::npos, Chain(err).find("eant_ScaleBarGenerateData #6657: No units in list")) << Chain(err);
  eant_ElementFreeElement(&copy);
  eant_ScaleBarGroupElementGenerateScaleBar(bar, nullptr, conversion_, &err);
  EXPECT_TRUE(Reported(err, "eant_ScaleBarGroupElementGenerateScaleBar", 18, "Invalid input annotation info"));
  EXPECT_EQ(first, bar->child);
  eant_ElementFreeElement(&bar);
}

TEST_F(ScaleBarTest, ALayerWithAScaleBarReadsBackEqualAndDrawsTheSamePixels) {
  // One metre is 2834.645669 points at full size, so with g = 3 the map scale is about 944.88 and
  // a metre of ground is 3 points on paper.
  Eant_Element *bar = Bar(3, 288, "meters", 2834.645669);
  ErrorSlot err;
  eant_ScaleBarGroupElementSetValues(info_, bar, conversion_, &err, EANT_ELEMKEY_SCALEBARTITLE, "Scale",
                                     EANT_ELEMKEY_SCALEBARRFFLAG, 1, EANT_ELEMKEY_SCALEBARCOLOR, 200, 0, 0,
                                     EANT_ELEMKEY_SCALEBARUPPERLEFT, 10.0, 60.0, EANT_ELEMKEY_END);
  // The standard units, meters in use: what a layer stores of the list.
  eant_ScaleBarUnitsListFree(&RecordOf(bar)->unitsList);
  // With the list emptied, these switches rebuild it in the order of the keywords. That order is
  // the one the reader uses; another would make the list comparison below fail, since it compares
  // position by position.
  eant_ScaleBarGroupElementSetValues(info_, bar, conversion_, &err, EANT_ELEMKEY_SCALEBARKILOMETERS, 0,
                                     EANT_ELEMKEY_SCALEBARMETERS, 1, EANT_ELEMKEY_SCALEBARMILES, 0,
                                     EANT_ELEMKEY_SCALEBARNAUTICALMILES, 0, EANT_ELEMKEY_SCALEBARFEET, 0,
                                     EANT_ELEMKEY_SCALEBARYARDS, 0, EANT_ELEMKEY_END);
  eant_ScaleBarGroupElementGenerateScaleBar(bar, info_, conversion_, &err);
  ASSERT_FALSE(err) << Chain(err);
  // From here the bar hangs in info_, which is written and drawn with it, and the test does not
  // free it by itself.
  info_->elements = bar;
  Ehfa_File *file = ehfa_FileCreate(Path("bar.ovr").c_str(), toolkit_, &err);
  ASSERT_NE(nullptr, file) << Chain(err);
  eant_AnnotationInfoWrite(file, ":", "Annotation", info_, &err);
  ASSERT_FALSE(err) << Chain(err);
  // Closed before it is opened again for reading, so that the loop reads what was stored in the
  // file.
  ehfa_FileClose(file, &err);
  for (int32_t sequential : {0, 1}) {
    SCOPED_TRACE(sequential);
    file = ehfa_FileOpen(Path("bar.ovr").c_str(), "r", toolkit_, &err);
    ASSERT_NE(nullptr, file) << Chain(err);
    Eant_AnnotationInfo *read = eant_AnnotationInfoReadWithOptions(file, ":Annotation", nullptr, &err,
                                                                   EANT_OPTION_VERSION_FLAGS, sequential, EANT_OPTION_END);
    // The file is closed before the annotation is looked at, so the checks and the drawing rely
    // only on what was loaded.
    ehfa_FileClose(file, nullptr);
    ASSERT_NE(nullptr, read) << Chain(err);
    Eant_Element *back = read->elements;
    ASSERT_NE(nullptr, back);
    // The same function table shows that the element came back as a scale bar and not as a plain
    // group.
    EXPECT_EQ(bar->functions, back->functions);
    EXPECT_TRUE(taviron::record::Equal(scalebar::kScaleBar3, RecordOf(bar), RecordOf(back)));
    // Compared separately because the record comparison leaves the units list out.
    EXPECT_EQ(Units(RecordOf(bar)->unitsList), Units(RecordOf(back)->unitsList));
    std::vector<std::string> names, namesBack;
    // The comma expression adds the name and then yields true, which lets the walk go on to the
    // next element.
    taviron::eant::ForEachInPreorder(bar->child, [&](Eant_Element *e) { return names.push_back(NameOf(e)), true; });
    taviron::eant::ForEachInPreorder(back->child, [&](Eant_Element *e) { return namesBack.push_back(NameOf(e)), true; });
    EXPECT_EQ(names, namesBack);
    const auto draw = [&](Eant_AnnotationInfo *info) {
      Canvas canvas(320, 80);
      eant_AnnotationRender(info, nullptr, conversion_, canvas.drawing, &err);
      EXPECT_FALSE(err) << Chain(err);
      std::vector<uint32_t> pixels;
      for (const Eevg_Color &c : canvas.pixels) pixels.push_back((c.red << 16) | (c.green << 8) | c.blue);
      return pixels;
    };
    const std::vector<uint32_t> before = draw(info_), after = draw(read);
    EXPECT_EQ(before, after);
    // At least one pixel must differ from 0. Otherwise two blank pictures would count as equal and
    // the check above would prove nothing.
    EXPECT_NE(std::count(before.begin(), before.end(), 0u), static_cast<std::ptrdiff_t>(before.size()));
    eant_AnnotationInfoFree(&read);
  }
}

} // namespace

namespace {

TEST_F(ScaleBarTest, AGenerationThatRunsOutOfMemoryKeepsTheChildren) {
  Eant_Element *bar = Bar(118.11);
  ErrorSlot err;
  eant_ScaleBarGroupElementSetValues(info_, bar, conversion_, &err, EANT_ELEMKEY_SCALEBARTITLE, "Scale",
                                     EANT_ELEMKEY_SCALEBARRFFLAG, 1, EANT_ELEMKEY_END);
  // The styles are in the library from the first run on.
  eant_ScaleBarGroupElementGenerateScaleBar(bar, info_, conversion_, &err);
  ASSERT_FALSE(err) << Chain(err);
  taviron::testing::SweepOptions options;
  options.limit = 20000;
  options.newStride = 5;
  // A failure the style library absorbs (a comparison) lets a run succeed early: go on past it.
  options.heapThrough = 4000;
  Eant_Element *kept = nullptr;
  // A run that succeeds replaces the children, so the pointer to compare with has to be taken
  // afresh before the next run; an old one would make the check below fail for no reason.
  options.prepare = [&] { kept = bar->child; };
  const auto counts = taviron::testing::SweepAllocationFailures(
      [&](Eerr_ErrorReport **e) {
        eant_ScaleBarGroupElementGenerateScaleBar(bar, info_, conversion_, e);
        // The children are compared only after a failed run, since a successful one is meant to
        // change them.
        if (*e) {
          EXPECT_EQ(kept, bar->child) << Chain(*e);
        }
        return !*e;
      },
      options);
  // Guards against a sweep that ends almost at once and would pass without having tried many
  // failures.
  EXPECT_GT(counts.heap, 10);
  eant_ElementFreeElement(&bar);
}

TEST_F(ScaleBarRecordTest, AReadThatRunsOutOfMemoryFreesWhatItMade) {
  ErrorSlot err;
  Eant_ScaleBar stored{};
  stored.kilometers = 1;
  eant_CharStrCreate("Scale", &stored.title, &err);
  Ehfa_File *file = WriteStored(stored, scalebar::kScaleBar2, err);
  ASSERT_NE(nullptr, file) << Chain(err);
  Eant_FileIO io{file, 2, 0, 0, 0};
  Eant_ScaleBar *read = nullptr;
  taviron::testing::SweepOptions options;
  // Puts the file position back at the root wherever a run has stopped, so that the next read
  // finds the node from the same starting point.
  options.finish = [&] { ehfa_EntrySeek(file, EHFA_PATH, ":", nullptr); };
  // The result is kept in `read` so that the second function can free the record of a successful
  // run.
  taviron::testing::SweepAllocationFailures([&](Eerr_ErrorReport **e) { return (read = eant_ScaleBarRead(&io, nullptr, e)); },
                                            [&] { eant_ScaleBarFree(&read); }, options);
  eant_CharStrFree(&stored.title);
  ehfa_FileClose(file, &err);
}

} // namespace
