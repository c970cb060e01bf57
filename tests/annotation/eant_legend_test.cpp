// The legend group: its record and the designs of every layer version, its keyword factory, the
// slots it replaces and those it keeps from the group, and a layer of arcs and a legend with its
// entries written, read back and drawn.
#include <cmath>
#include <string>
#include <vector>

#include "annotation_testing.h"
#include "eant_legend_internal.h"
#include "ellm.h"

namespace {

using namespace taviron::annotation::testing;
using taviron::testing::CapturedOutput;

// Takes the callback's data as an int counter and adds one for each call. The error slot is left
// alone.
void Count(void *, void *data, Eerr_ErrorReport **) { ++*static_cast<int *>(data); }

// Two unchecked casts: the element's info is taken as a group and the group's record as a legend.
// Use it only on an element made, copied or read as a legend; a plain group's record would be
// misread.
Eant_Legend *LegendOf(const Eant_Element *element) {
  return static_cast<Eant_Legend *>(static_cast<Eant_Group *>(element->info)->record);
}

// Gives each test a library with one line style and two fill styles, a one to one conversion in
// meters, and a block count taken once these are in place. Entries and Legend build on them, so
// they need SetUp to have run.
class LegendTest : public InfoTest {
protected:
  void SetUp() override {
    InfoTest::SetUp();
    // A failed ASSERT in the base SetUp returns only from that function. Without this check the
    // lines below would run on a toolkit and layer that may not be there.
    if (HasFatalFailure()) return;
    ErrorSlot err;
    const int32_t green = AddColor(0, 160, 0, err), blue = AddColor(0, 0, 255, err);
    line_ = eant_LineStyleAddToLibrary(eant_LineStyleSetValues(toolkit_, info_->styleLib, nullptr, &err,
                                                               EANT_KEY_STYLENAME, "edge", EANT_KEY_STYLEUNITS,
                                                               EEVG_MAP, "meters", EANT_KEY_OVERLINE, 0, 1.0, blue, 0),
                                       info_->styleLib, 0, &err);
    filled_ = eant_FillStyleAddToLibrary(
        eant_FillStyleSetValues(toolkit_, info_->styleLib, nullptr, &err, EANT_KEY_STYLENAME, "park", EANT_KEY_FILL, 1,
                                green, EANT_KEY_TRACE, 1, line_, 0),
        info_->styleLib, 0, &err);
    // With the fill flag 0 the green is not drawn, yet it must be passed, since FILL takes a flag
    // and a colour from the argument list.
    outlined_ = eant_FillStyleAddToLibrary(
        eant_FillStyleSetValues(toolkit_, info_->styleLib, nullptr, &err, EANT_KEY_STYLENAME, "bridge", EANT_KEY_FILL,
                                0, green, EANT_KEY_TRACE, 1, line_, 0),
        info_->styleLib, 0, &err);
    ASSERT_FALSE(err) << Chain(err.get());
    conversion_ = eant_CoordSysConversionSetValues(nullptr, 1, 1, 1, 1, 0, 0, "meters", "meters", &err);
    ASSERT_NE(nullptr, conversion_);
    // The layer keeps what its first elements make it keep.
    Eant_Element *first = Entries();
    eant_ElementListFree(&first);
    // Counted after one set of entries has come and gone, so that what the layer keeps from them
    // belongs to the baseline. Counted earlier, that memory would look like a leak in the first
    // test to make an element.
    live_ = emsc_TestLiveBlocks();
  }

  // Two entries: a patch (a rectangle in the park's style) and a line of the edge's style.
  Eant_Element *Entries(double x = 10) {
    ErrorSlot err;
    // The values travel in a variable argument list, so coordinates have to be doubles: 10 in
    // place of 10.0 would arrive as an int. With x 10 the patch is 6 by 4 about (10, 10).
    Eant_Element *patch = eant_RectangleElementSetValues(
        info_, nullptr, conversion_, &err, EANT_ELEMKEY_SCALEUNITS, EEVG_MAP, "meters", EANT_ELEMKEY_POSITIONUNITS,
        EEVG_MAP, "meters", EANT_ELEMKEY_FILLSTYLE, filled_, EANT_ELEMKEY_RECTANGLECENTER, x, 10.0,
        EANT_ELEMKEY_RECTANGLEDIMENSIONS, 6.0, 4.0, EANT_ELEMKEY_END);
    Eant_Element *arc = eant_ArcElementSetValues(
        info_, nullptr, conversion_, &err, EANT_ELEMKEY_SCALEUNITS, EEVG_MAP, "meters", EANT_ELEMKEY_POSITIONUNITS,
        EEVG_MAP, "meters", EANT_ELEMKEY_FILLSTYLE, outlined_, EANT_ELEMKEY_ARCCENTER, x, 20.0, EANT_ELEMKEY_ARCAXES,
        3.0, 2.0, EANT_ELEMKEY_ARCANGLES, 0.0, M_PI, EANT_ELEMKEY_END);
    EXPECT_FALSE(err) << Chain(err.get());
    return Linked({patch, arc});
  }
  // Hands the entries over to the legend, which frees them when it is freed, so callers must not
  // free them as well. On failure it records a nonfatal test failure and returns null.
  Eant_Element *Legend(Eant_Element *entries) {
    ErrorSlot err;
    Eant_Element *legend = eant_LegendGroupElementSetValues(
        info_, nullptr, conversion_, &err, EANT_ELEMKEY_LEGENDTITLE, "Legend", EANT_ELEMKEY_LEGENDPATCHWIDTH, 6.0,
        EANT_ELEMKEY_LEGENDPATCHHEIGHT, 4.0, EANT_ELEMKEY_LEGENDTITLEALIGNMENT, EEVG_LEFT,
        EANT_ELEMKEY_LEGENDSIZEUNITS, "meters", EANT_ELEMKEY_LEGENDPATCHOUTLINE, 1, EANT_ELEMKEY_CHILDREN, entries,
        EANT_ELEMKEY_END);
    EXPECT_NE(nullptr, legend) << Chain(err.get());
    return legend;
  }

  int32_t line_ = -1, filled_ = -1, outlined_ = -1;
};

// ---- The record and its element ----

TEST_F(LegendTest, ANewLegendIsCentredEmptyAndReplacesOnlyItsOwnSlots) {
  ErrorSlot err;
  Eant_Element *legend = eant_LegendGroupElementCreate(info_, &err);
  ASSERT_NE(nullptr, legend) << Chain(err.get());
  EXPECT_EQ(EANT_GROUP, legend->elmType);
  EXPECT_EQ(EANT_LEGEND, static_cast<Eant_Group *>(legend->info)->type);
  const Eant_Legend *record = LegendOf(legend);
  // Compared as one vector so that a failure shows all eight values together. The two alignments
  // start at 1, which prints as center; the four style numbers and the two string counts start at
  // 0.
  EXPECT_EQ((std::vector<int32_t>{1, 1, 0, 0, 0, 0, 0, 0}),
            (std::vector<int32_t>{record->titleAlignment, record->text2patchAlignment, record->titleTextStyle,
                                  record->columnnameTextStyle, record->descriptorTextStyle, record->neatLineStyle,
                                  record->title.count, record->sizeUnits.count}));
  EXPECT_EQ(nullptr, legend->child);
  // A legend is a group with some slots of its function table replaced: copying and writing use
  // functions of its own, while drawing and the text style setter are the group's.
  const Eant_ElementFunctions *f = legend->functions;
  EXPECT_EQ(&eant_LegendGroupElementCopy, f->copyElement);
  EXPECT_EQ(&eant_LegendGroupElementWrite, f->writeElement);
  EXPECT_EQ(&eant_GroupElementRender, f->renderElement);
  EXPECT_EQ(&eant_GroupElementSetTextStyleHeightAndScaleUnitsByStyle, f->setTextStyleAndHeight);
  eant_ElementFreeElement(&legend);

  // The setters refuse what is no legend.
  Eant_Element *group = eant_GroupElementCreate(info_, &err);
  eant_LegendGroupElementSetEntryGap(group, 2, &err);
  EXPECT_TRUE(Reported(err.get(), "eant_LegendGroupElementSetEntryGap", 2, "Input element is not a legend group"));
  eant_LegendGroupElementSetTitle(nullptr, "x", &err);
  EXPECT_TRUE(Reported(err.get(), "eant_LegendGroupElementSetTitle", 1, "Invalid input element"));
  eant_ElementFreeElement(&group);
  EXPECT_TRUE(HeapAsAtStart());
}

// An element's values put back into the element itself: it keeps its record's values in a new
// group, and the group it held is freed.
TEST_F(LegendTest, ReplacingAnElementsValuesByItsOwnKeepsTheRecordAndFreesTheOldGroup) {
  ErrorSlot err;
  Eant_Element *legend = eant_LegendGroupElementCreate(info_, &err);
  ASSERT_NE(nullptr, legend) << Chain(err.get());
  eant_LegendGroupElementSetTitle(legend, "Key", &err);
  // Source and target are one element, so the record's values must be copied out before the old
  // group is freed. In the other order the title would be read from freed memory.
  eant_LegendGroupElementReplaceValues(legend, legend, &err);
  EXPECT_FALSE(err) << Chain(err.get());
  EXPECT_STREQ("Key", LegendOf(legend)->title.data);
  eant_ElementFreeElement(&legend);
  EXPECT_TRUE(HeapAsAtStart());
}

TEST_F(LegendTest, ACopyKeepsTheTargetsFlagsAndSingleColumnNameAndPrintsEveryOtherField) {
  ErrorSlot err;
  Eant_Legend *source = eant_LegendCreate(&err);
  source->flags = 5;
  source->singleColumnName = 1;
  source->frameID = 3;
  source->patchWidth = 2.5;
  eant_CharStrCreate("Legend", &source->title, &err);
  Eant_Legend *target = eant_LegendCreate(&err);
  target->flags = 9;
  eant_CharStrCreate("old", &target->title, &err);
  EXPECT_EQ(target, eant_LegendCopy(source, target, &err));
  // Flags 9 and singleColumnName 0 are the target's own, while frameID 3 and patchWidth 2.5 come
  // from the source.
  EXPECT_EQ((std::vector<double>{9, 0, 3, 2.5}),
            (std::vector<double>{double(target->flags), double(target->singleColumnName), double(target->frameID),
                                 target->patchWidth}));
  EXPECT_STREQ("Legend", target->title.data);
  CapturedOutput out;
  eant_LegendPrint(target, &err);
  // The text is matched to the byte, with text2patchAlignment and patchWidth sharing a line. The
  // flags, singleColumnName and sizeUnits get no line, so a changed value there does not show in
  // print.
  EXPECT_EQ("Legend info:\nframeID - 3\ntitleTextStyle - 0\ncolumnnameTextStyle - 0\ndescriptorTextStyle - 0\n"
            "neatLineStyle - 0\ntitle - Legend\ntitleAlignment - center\nneatlineFlag - false\n"
            "titleNeatlineGap - 0\ntitleRowGap - 0\ncolumnnameEntryGap - 0\nmultiColumnFlag - false\n"
            "numEntriesPerCol - 0\nentryGap - 0\nentryColumnGap - 0\nleftColorPatch - false\n"
            "rightColorPatch - false\ntext2patchAlignment - center patchWidth - 2.5\npatchHeight - 0\n"
            "patchOutline - false\notherPatchOutline - false\npatchTextGap - 0\ntextStackFlag - false\n"
            "textGap - 0\n",
            out.Out());
  EXPECT_EQ(nullptr, eant_LegendCopy(nullptr, target, &err));
  EXPECT_TRUE(Reported(err.get(), "eant_LegendCopy", 1, "Invalid input Eant_Legend"));
  eant_LegendFree(&source);
  eant_LegendFree(&target);
  EXPECT_EQ(nullptr, target);
  EXPECT_TRUE(HeapAsAtStart());
}

// ---- Stored forms ----

class LegendFormTest : public LegendTest {
protected:
  // A file whose current entry holds one "Legend Info" child stored in the design.
  Ehfa_File *Stored(const taviron::record::Design &design, const Eant_Legend &legend) {
    ErrorSlot err;
    Ehfa_File *file = ehfa_FileCreate(Path("legend.ovr").c_str(), toolkit_, &err);
    EXPECT_NE(nullptr, file) << Chain(err.get());
    // ASSERT macros need a function returning void, so this helper, which returns a pointer,
    // records the failure and leaves by hand.
    if (!file) return nullptr;
    ehfa_EntryWrite(file, ":", "Group Info", "Group_Eant", EHFA_CHILD, &err);
    taviron::record::Entry<taviron::eant::kLegend4.size> entry;
    taviron::record::PutVersion(design, &legend, entry.Data());
    const Emif_Design *stored = emif_FindDesignByName(data_->dictionary, design.name, &err);
    ehfa_ObjectWrite(file, nullptr, "Legend Info", design.name, EHFA_CHILD, entry.Data(), stored, &err);
    // Steps back from the child just written, so that the reader finds "Legend Info" as a child of
    // the current entry.
    ehfa_EntrySeek(file, EHFA_PARENT, nullptr, &err);
    EXPECT_FALSE(err) << Chain(err.get());
    return file;
  }
  // Each value tells one path from another: flags 5 and singleColumnName 1 differ from a new
  // record's zeros, and patchOutline is 1 while otherPatchOutline stays 0, so a derived other
  // outline reads 1 and a stored one 0. The strings are empty, so the sample owns no memory.
  Eant_Legend Sample() {
    Eant_Legend legend{};
    legend.flags = 5;
    legend.singleColumnName = 1;
    legend.patchOutline = 1;
    legend.frameID = 7;
    legend.textGap = 1.5;
    return legend;
  }
};

// Versions 0 and 1 read kLegend, 2 and 3 read kLegend2, 4 reads kLegend4, and 5 is refused. Each
// pass stores the same sample in the matching design and reads it back by version number.
TEST_F(LegendFormTest, EachLayerVersionReadsItsDesign) {
  using taviron::eant::kLegend, taviron::eant::kLegend2, taviron::eant::kLegend4;
  struct Case {
    int32_t version;
    const taviron::record::Design &design;
    bool intoGiven; // into a record whose flags are 9 (else a new one)
    // Version 1 leaves the given record's 9, version 2 clears the same 9 to 0, and version 4 takes
    // the stored 5.
    uint32_t flags;
    int32_t singleColumnName, otherPatchOutline;
  } cases[] = {
      {1, kLegend, true, 9, 0, 1},   // the record's flags stay; the other patches take the patches' outline
      {0, kLegend, false, 0, 0, 1},
      {3, kLegend2, false, 0, 0, 1}, // stored flags 5 and singleColumnName 1 are not taken
      {2, kLegend2, true, 0, 0, 1},
      {4, kLegend4, false, 5, 1, 0}, // read whole
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.version);
    Ehfa_File *file = Stored(c.design, Sample());
    ASSERT_NE(nullptr, file);
    ErrorSlot err;
    // The version number set here, not the design found in the file, decides how the record is
    // read, as the mismatched versions after the loop show.
    Eant_FileIO io{file, c.version, 0, 0, 0};
    Eant_Legend *given = c.intoGiven ? eant_LegendCreate(&err) : nullptr;
    if (given) given->flags = 9;
    Eant_Legend *read = eant_LegendRead(&io, given, &err);
    ASSERT_NE(nullptr, read) << Chain(err.get());
    if (given) {
      EXPECT_EQ(given, read);
    }
    EXPECT_EQ(c.flags, read->flags);
    EXPECT_EQ(c.singleColumnName, read->singleColumnName);
    EXPECT_EQ(c.otherPatchOutline, read->otherPatchOutline);
    EXPECT_EQ(7, read->frameID);
    EXPECT_EQ(1.5, read->textGap);
    eant_LegendFree(&read);
    ehfa_FileClose(file, &err);
  }
  Ehfa_File *file = Stored(kLegend4, Sample());
  ASSERT_NE(nullptr, file);
  ErrorSlot err;
  Eant_FileIO newer{file, 5, 0, 0, 0};
  const int64_t live = emsc_TestLiveBlocks();
  EXPECT_EQ(nullptr, eant_LegendRead(&newer, nullptr, &err));
  EXPECT_TRUE(Reported(err.get(), "eant_LegendRead", 11, "Invalid annotation layer version number 5"));
  EXPECT_EQ(live, emsc_TestLiveBlocks()) << "the record made is freed";
  // An older design where none is stored: the record given stays as it was.
  Eant_FileIO older{file, 1, 0, 0, 0};
  Eant_Legend *given = eant_LegendCreate(&err);
  // The 4 differs from the stored 7, so even a partly completed read would show.
  given->frameID = 4;
  // This failed read returns the given record, not null, so the error slot is what tells the
  // caller. The refusal above, with no record given, returned null.
  EXPECT_EQ(given, eant_LegendRead(&older, given, &err));
  EXPECT_TRUE(Reported(err.get(), "eant_LegendRead", 6, "Error returned from ehfa_ObjectRead for child"));
  EXPECT_EQ(4, given->frameID);
  eant_LegendFree(&given);
  ehfa_FileClose(file, &err);
}

// ---- The factory ----

TEST_F(LegendTest, TheFactoryAppliesParametersAndEntriesAndFreesWhatItMadeOnAFailure) {
  ErrorSlot err;
  int moved = 0, modified = 0;
  eant_AddElementMovedCallback(info_, &Count, &moved, &err);
  eant_AddElementModifiedCallback(info_, &Count, &modified, &err);
  // Registering the callbacks takes memory that stays with the layer, so the starting count is
  // taken again.
  live_ = emsc_TestLiveBlocks();
  Eant_Element *entries = Entries();
  moved = modified = 0; // (the entries' own)
  Eant_Element *legend = Legend(entries);
  ASSERT_NE(nullptr, legend);
  EXPECT_EQ((std::vector<int>{1, 1}), (std::vector<int>{moved, modified}));
  EXPECT_STREQ("Legend", LegendOf(legend)->title.data);
  EXPECT_EQ(EEVG_LEFT, LegendOf(legend)->titleAlignment);
  EXPECT_EQ(2, eant_ElementListCount(legend->child, &err));
  ASSERT_NE(nullptr, legend->bBox);
  // Copies the box's eight doubles, an x and a y for each of four corners, because the later calls
  // may change the matrix in place.
  const std::vector<double> box(reinterpret_cast<double *>(legend->bBox->origin),
                                reinterpret_cast<double *>(legend->bBox->origin) + 8);
  // Parameters only: the box stays, no moved callbacks, the modified ones once.
  EXPECT_EQ(legend, eant_LegendGroupElementSetValues(info_, legend, conversion_, &err, EANT_ELEMKEY_LEGENDFRAMEID, 12,
                                                     EANT_ELEMKEY_LEGENDTITLENEATLINEGAP, 0.75, EANT_ELEMKEY_END));
  EXPECT_FALSE(err) << Chain(err.get());
  EXPECT_EQ((std::vector<int>{1, 2}), (std::vector<int>{moved, modified}));
  EXPECT_EQ(12, LegendOf(legend)->frameID);
  EXPECT_EQ(0.75, LegendOf(legend)->titleNeatlineGap);
  EXPECT_EQ(box, std::vector<double>(reinterpret_cast<double *>(legend->bBox->origin),
                                     reinterpret_cast<double *>(legend->bBox->origin) + 8));
  // A second list of entries goes after the first, and the box grows over it.
  Eant_Element *more = Entries(40);
  Eant_Element *firstOfMore = more;
  // Making the new entries set off the callbacks as well, so both counters are put back to where
  // they stood, 1 and 2; the call below then brings them to 2 and 3.
  moved = 1;
  modified = 2;
  EXPECT_EQ(legend, eant_LegendGroupElementSetValues(info_, legend, conversion_, &err, EANT_ELEMKEY_CHILDREN, more,
                                                     EANT_ELEMKEY_LEGENDOTHERPATCHOUTLINE, 1, EANT_ELEMKEY_END));
  EXPECT_EQ(4, eant_ElementListCount(legend->child, &err));
  // Same pointer, third place: the elements are linked in behind the first two and not copied, so
  // they now belong to the legend.
  EXPECT_EQ(firstOfMore, legend->child->next->next);
  // The new entries are centred at x 40 with the same y values as the first, so the growth looked
  // for here is along x.
  EXPECT_GT(reinterpret_cast<double *>(legend->bBox->origin)[4], box[4]);
  EXPECT_EQ(1, LegendOf(legend)->otherPatchOutline);
  EXPECT_EQ((std::vector<int>{2, 3}), (std::vector<int>{moved, modified}));
  // Keyword 86 belongs to no legend: a legend made here is freed.
  const int64_t live = emsc_TestLiveBlocks();
  EXPECT_EQ(nullptr, eant_LegendGroupElementSetValues(info_, nullptr, conversion_, &err, EANT_ELEMKEY_LEGENDTITLE,
                                                      "gone", EANT_ELEMKEY_TEXTCOORDS, 0, nullptr, EANT_ELEMKEY_END));
  EXPECT_TRUE(Reported(err.get(), "eant_LegendGroupElementSetValues", 36, "Invalid keyword option for group element"))
      << Chain(err.get());
  EXPECT_EQ(live, emsc_TestLiveBlocks());
  // A given element that is no legend is refused.
  Eant_Element *group = eant_GroupElementCreate(nullptr, &err);
  // A given element comes back even when it is refused, unlike the null for one made inside the
  // call; ownership stays with the test, which frees it.
  EXPECT_EQ(group, eant_LegendGroupElementSetValues(nullptr, group, conversion_, &err, EANT_ELEMKEY_END));
  EXPECT_TRUE(Reported(err.get(), "eant_LegendGroupElementSetValues", 2, "Input element is not a legend group"));
  eant_ElementFreeElement(&group);
  eant_ElementFreeElement(&legend);
  EXPECT_TRUE(HeapAsAtStart());
  Eant_Element *made = nullptr;
  taviron::testing::SweepAllocationFailures(
      [&](Eerr_ErrorReport **e) {
        made = eant_LegendGroupElementSetValues(nullptr, nullptr, conversion_, e, EANT_ELEMKEY_LEGENDTITLE, "Legend",
                                                EANT_ELEMKEY_LEGENDSIZEUNITS, "meters", EANT_ELEMKEY_END);
        return made != nullptr;
      },
      [&] { eant_ElementFreeElement(&made); });
}

TEST_F(LegendTest, StylesSetThroughTheDispatcherReachTheEntriesAndLeaveTheLegendsOwn) {
  ErrorSlot err;
  Eant_Element *legend = Legend(Entries());
  ASSERT_NE(nullptr, legend);
  eant_LegendGroupElementSetNeatLineStyle(legend, line_, &err);
  Eant_Style *style = eant_StyleSetValues(nullptr, nullptr, "bridge", outlined_, &err);
  eant_ElementSetFillStyle(info_, legend, style, &err);
  ASSERT_FALSE(err) << Chain(err.get());
  // The patch started with the park's style, so finding the bridge's number here shows the change.
  // The cast relies on the rectangle being the first entry.
  EXPECT_EQ(outlined_, static_cast<Eant_Rectangle *>(legend->child->info)->fillStyle);
  EXPECT_EQ(line_, LegendOf(legend)->neatLineStyle);
  eant_StyleFree(&style);
  // The copy is a legend of its own, entries and record.
  Eant_Element *copy = eant_ElementCopyElement(legend, nullptr, &err);
  ASSERT_NE(nullptr, copy) << Chain(err.get());
  EXPECT_NE(LegendOf(legend), LegendOf(copy));
  EXPECT_STREQ("Legend", LegendOf(copy)->title.data);
  EXPECT_EQ(2, eant_ElementListCount(copy->child, &err));
  EXPECT_EQ(legend->functions, copy->functions);
  eant_ElementFreeElement(&copy);
  eant_ElementFreeElement(&legend);
  EXPECT_TRUE(HeapAsAtStart());
}

// ---- A layer of arcs and a legend ----

class LegendLayerTest : public LegendTest {
protected:
  Eant_Element *Arc(double x, double y, double start, double end, int32_t type, int32_t style) {
    ErrorSlot err;
    Eant_Element *arc = eant_ArcElementSetValues(
        info_, nullptr, conversion_, &err, EANT_ELEMKEY_SCALEUNITS, EEVG_MAP, "meters", EANT_ELEMKEY_POSITIONUNITS,
        EEVG_MAP, "meters", EANT_ELEMKEY_FILLSTYLE, style, EANT_ELEMKEY_ARCCENTER, x, y, EANT_ELEMKEY_ARCAXES, 12.0,
        8.0, EANT_ELEMKEY_ARCORIENTATION, 0.3, EANT_ELEMKEY_ARCANGLES, start, end, EANT_ELEMKEY_ARCTYPE, type,
        EANT_ELEMKEY_END);
    EXPECT_NE(nullptr, arc) << Chain(err.get());
    return arc;
  }
};

TEST_F(LegendLayerTest, ArcsAndALegendReadBackEqualAndDrawTheSamePixels) {
  // One arc of each type. The pie runs from 5.5 to 1.0, so its range passes through the zero
  // angle, and the chord starts and ends at 1.0.
  Eant_Element *elements[] = {Arc(20, 44, 0.2, 2.8, EEVG_ARC_ONLY, outlined_), Arc(44, 44, 5.5, 1.0, EEVG_ARC_PIE, filled_),
                              Arc(20, 20, 1.0, 1.0, EEVG_ARC_CHORD, outlined_), Legend(Entries(44))};
  for (Eant_Element *e : elements) info_->elements = static_cast<Eant_Element *>(ellm_Add(info_->elements, ELLM_APPEND, e));
  // Flags are set directly in the records so that the comparison after reading has nonzero values
  // to check.
  static_cast<Eant_Arc *>(elements[0]->info)->flags = 3;
  LegendOf(elements[3])->flags = 6;
  const std::vector<uint32_t> before = DrawLayer(info_, conversion_);
  ASSERT_FALSE(before.empty());
  // The drawing is 64 pixels wide with rows counted from the top, so map point (48, 48) is row 15,
  // column 48, index 1008. From the pie's centre (44, 44) it lies at about 0.79 radians, or 0.49
  // within the ellipse turned by 0.3, which is inside the pie.
  EXPECT_NE(0u, before[(63 - 48) * 64 + 48]) << "the filled pie is filled";

  ErrorSlot err;
  Ehfa_File *file = ehfa_FileCreate(Path("furniture.ovr").c_str(), toolkit_, &err);
  ASSERT_NE(nullptr, file) << Chain(err.get());
  eant_AnnotationInfoWrite(file, ":", "Annotation", info_, &err);
  ASSERT_FALSE(err) << Chain(err.get());
  ehfa_FileClose(file, &err);
  file = ehfa_FileOpen(Path("furniture.ovr").c_str(), "r", toolkit_, &err);
  ASSERT_NE(nullptr, file) << Chain(err.get());
  Eant_AnnotationInfo *read = eant_AnnotationInfoRead(file, ":Annotation", nullptr, &err);
  ASSERT_NE(nullptr, read) << Chain(err.get());
  // The checks below run after the file is closed, so the layer read must not lean on it.
  ehfa_FileClose(file, &err);

  ASSERT_EQ(6, eant_ElementListCount(read->elements, &err)) << "the layer's four and the legend's two entries";
  Eant_Element *b = read->elements;
  for (int i = 0; i < 3; ++i, b = b->next) {
    SCOPED_TRACE(i);
    ASSERT_EQ(EANT_ARC, b->elmType);
    const auto *x = static_cast<const Eant_Arc *>(elements[i]->info), *y = static_cast<const Eant_Arc *>(b->info);
    EXPECT_EQ((std::vector<double>{x->center->x, x->center->y, x->semiMajorAxis, x->semiMinorAxis, x->orientation,
                                   x->startAngle, x->endAngle}),
              (std::vector<double>{y->center->x, y->center->y, y->semiMajorAxis, y->semiMinorAxis, y->orientation,
                                   y->startAngle, y->endAngle}));
    EXPECT_EQ((std::vector<int64_t>{x->flags, x->lineStyle, x->type}), (std::vector<int64_t>{y->flags, y->lineStyle, y->type}));
    EXPECT_EQ(elements[i]->functions, b->functions);
  }
  ASSERT_EQ(EANT_GROUP, b->elmType);
  // The type says no more than group, so the function table is what shows that the reader made a
  // legend.
  EXPECT_EQ(elements[3]->functions, b->functions);
  const Eant_Legend *x = LegendOf(elements[3]), *y = LegendOf(b);
  EXPECT_TRUE(taviron::record::Equal(taviron::eant::kLegend4, x, y));
  EXPECT_EQ(6u, y->flags);
  ASSERT_EQ(2, eant_ElementListCount(b->child, &err));
  EXPECT_EQ(b, b->child->parent);
  EXPECT_EQ(EANT_RECTANGLE, b->child->elmType);
  EXPECT_EQ(EANT_ARC, b->child->next->elmType);
  EXPECT_EQ(before, DrawLayer(read, conversion_));
  eant_AnnotationInfoFree(&read);
}

TEST_F(LegendLayerTest, TheReaderLeavesNothingBehindWhenMemoryRunsOut) {
  // This list is not put into the layer, so the test frees it at the end.
  Eant_Element *elements = Linked({Arc(20, 44, 0.2, 2.8, EEVG_ARC_PIE, filled_), Legend(Entries(44))});
  ErrorSlot err;
  Ehfa_File *file = WriteLayer(Path("layer.ovr"), toolkit_, elements, &err);
  ASSERT_NE(nullptr, file) << Chain(err.get());
  Eant_FileIO io{file, EANT_ANNOTATION_VERSION, 0, 0, 0};
  SweepLayerRead(info_, io);
  ehfa_FileClose(file, &err);
  eant_ElementListFree(&elements);
}

} // namespace
