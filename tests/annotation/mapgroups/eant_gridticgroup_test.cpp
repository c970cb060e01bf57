// The grid/tic group element: its factory and setters, its kind's slots and storage, and the
// generation of its children.
#include <cmath>
#include <utility>
#include <map>
#include <string>
#include <vector>

#include "ellm.h"
#include "gridtic_testing.h"

namespace {

using namespace taviron::annotation::testing;

// An element callback whose data points to an int; it adds one to it per firing.
void Count(void *, void *data, Eerr_ErrorReport **) { ++*static_cast<int *>(data); }

// Valid only for a grid/tic group, since both casts are unchecked: the element's info must be a
// group and the group's record a grid/tic record. The record stays the element's own and goes away
// with it.
Eant_GridTic *Record(Eant_Element *element) {
  return static_cast<Eant_GridTic *>(static_cast<Eant_Group *>(element->info)->record);
}

// The fixture owns the element in grid_ and frees it after the test. A test that hands the element
// to another owner has to set grid_ to null first.
class GridTicGroupTest : public GridTicTest {
protected:
  void TearDown() override {
    eant_ElementFreeElement(&grid_);
    GridTicTest::TearDown();
  }
  // A grid over the frame (0, 0) to (100, 50), layer and data alike, sized in map meters.
  Eant_Element *Grid(ErrorSlot &err) {
    Egda_BaseData *corners = Corners(0, 0, 100, 50);
    // Empty lists, not null ones, are set for both directions, so the grid starts with no tics and
    // no labels and each test adds what it needs.
    Estr_StringList *none = estr_StringListCreate(0, nullptr);
    // The values after a keyword travel through a variable argument list, where nothing converts
    // them: a double must be written as 5.0 or 0.0, an enumerator is cast to int, and the list
    // must end with EANT_ELEMKEY_END. The result overwrites grid_ without freeing what it held.
    grid_ = eant_GridTicGroupElementSetValues(
        nullptr, nullptr, conversion_, &err, EANT_ELEMKEY_GRIDTICFRAMECORNERS, corners,
        EANT_ELEMKEY_GRIDTICFRAMEDATACORNERS, corners, EANT_ELEMKEY_GRIDTICHORIZLABELS, none,
        EANT_ELEMKEY_GRIDTICVERTLABELS, none, EANT_ELEMKEY_GRIDTICSIZEUNITS, "meters",
        EANT_ELEMKEY_GRIDTICLABELSIZEUNITS, static_cast<int>(EEVG_MAP), "meters", EANT_ELEMKEY_GRIDTICLABELSIZE, 5.0,
        EANT_ELEMKEY_GRIDTICLABELTEXTSTYLE, text_, EANT_ELEMKEY_GRIDTICNEATLINE, 0, 0.0, line_, EANT_ELEMKEY_END);
    // The setters copied the corners and the lists, so these are deleted here.
    egda_BaseDataDelete(corners, nullptr);
    estr_StringListDelete(none, nullptr);
    Eant_GridTic *r = Record(grid_);
    // Set directly in the record, since no GRIDTICHORIZONTAL or GRIDTICVERTICAL keyword is passed
    // above that would bring a line style.
    r->horizLineStyle = r->vertLineStyle = line_;
    return grid_;
  }
  void Generate(ErrorSlot &err, double rotation = 0) {
    // The layer and the data share one conversion, and no map projection is given. A record with a
    // destination projection is therefore refused on this path.
    eant_GridTicGroupElementGenerateGridTic(grid_, info_, conversion_, conversion_, nullptr, rotation, &err);
  }
  // Tics 2 outside, 3 inside and 4 across from x = 50 and y = 25 every 10, labelled as given.
  void AxisAlignedTics(ErrorSlot &err, std::initializer_list<const char *> xLabels) {
    // The lists also set the number of tics: one per x label, and one for y. With the labels "50"
    // and "60" the x tics stand at 50 and 60.
    Estr_StringList *x = Labels(xLabels), *y = Labels({"25"});
    eant_GridTicGroupElementSetValues(nullptr, grid_, conversion_, &err, EANT_ELEMKEY_GRIDTICHORIZONTAL, line_, 0, 2.0,
                                      3.0, 4.0, 50.0, 10.0, EANT_ELEMKEY_GRIDTICVERTICAL, line_, 0, 2.0, 3.0, 4.0,
                                      25.0, 10.0, EANT_ELEMKEY_GRIDTICHORIZLABELS, x, EANT_ELEMKEY_GRIDTICVERTLABELS, y,
                                      EANT_ELEMKEY_GRIDTICLABELMARGIN, 1.0, EANT_ELEMKEY_END);
    estr_StringListDelete(x, nullptr);
    estr_StringListDelete(y, nullptr);
  }
  // The names of the direct children only, in the order of the list, which is the order in which
  // generation made them.
  std::vector<std::string> ChildNames() {
    std::vector<std::string> names;
    for (Eant_Element *child : ListOf(grid_->child)) names.push_back(NameOf(child));
    return names;
  }
  // Returns the first child of that name, or null. Names can repeat, as with the two parts of a
  // cross, and then the later one is reached only through the list.
  Eant_Element *Child(const std::string &name) {
    for (Eant_Element *child : ListOf(grid_->child))
      if (NameOf(child) == name) return child;
    return nullptr;
  }
  Eant_Element *grid_ = nullptr;
};

// ---- The factory and the setters ----

TEST_F(GridTicGroupTest, KeywordsTakeTheirValuesAndCallbacksFollowTheirKind) {
  int moved = 0, modified = 0;
  ErrorSlot err;
  eant_AddElementMovedCallback(info_, Count, &moved, &err);
  eant_AddElementModifiedCallback(info_, Count, &modified, &err);
  // With a null element the call makes a new one. Passing info_ makes the registered callbacks
  // fire; most other calls here pass null instead.
  Eant_Element *grid = eant_GridTicGroupElementSetValues(
      info_, nullptr, conversion_, &err, EANT_ELEMKEY_GRIDTICHORIZONTAL, 3, 1, 0.1, 0.2, 0.3, 100.0, 50.0,
      EANT_ELEMKEY_GRIDTICHORIZLABELROTATION, 0.5, 0.25, EANT_ELEMKEY_GRIDTICNEATLINE, 1, 2.5, 4,
      EANT_ELEMKEY_GRIDTICFRAMEID, 9, EANT_ELEMKEY_GRIDTICHORIZINTERNALLABELS, 2, 0.75, EANT_ELEMKEY_END);
  ASSERT_NE(nullptr, grid) << Chain(err.get());
  EXPECT_FALSE(err) << Chain(err.get());
  const Eant_GridTic *r = Record(grid);
  EXPECT_EQ(3, r->horizLineStyle);
  EXPECT_EQ(1, r->horizFullGrid);
  EXPECT_EQ(0.3, r->horizLengthIntersect);
  EXPECT_EQ(50.0, r->horizSpacing);
  // The rotation keyword takes the top value first, then the bottom one.
  EXPECT_EQ(0.5, r->horizTopLabelRotation);
  EXPECT_EQ(0.25, r->horizBottomLabelRotation);
  EXPECT_EQ(2.5, r->neatLineMargin);
  EXPECT_EQ(4, r->neatLineStyle);
  EXPECT_EQ(9, r->frameID);
  EXPECT_EQ(2, r->horizInternalLabelCount);
  // Parameters alone: the modified callbacks, not the moved ones, and no box.
  EXPECT_EQ(0, moved);
  // The four record keywords and the internal label one make a single call, and that call fires
  // the modified callback once, not once per keyword.
  EXPECT_EQ(1, modified);
  EXPECT_EQ(nullptr, grid->bBox);
  // A list with the children keyword recomputes the box and fires both.
  Efga_CoordinateBlock *block = efga_BaseCoordBlockCreate(2, 2, 1, EGDA_TYPE_F64, nullptr);
  // Only the second point is set, so the child's box, and with it the group's, reaches x = 4 on
  // the right.
  taviron::lower::PointView(*block->parts[0]).Set(1, 4, 6);
  Eant_Element *child = eant_PolylineElementSetValues(nullptr, nullptr, conversion_, &err, EANT_ELEMKEY_LINESTYLE,
                                                      line_, EANT_ELEMKEY_POLYLINECOORDS, 0, block, EANT_ELEMKEY_END);
  ASSERT_NE(nullptr, child) << Chain(err.get());
  efga_CoordBlockDelete(block, nullptr);
  // This second call raises the modified count from 1 to 2 and the moved count from 0 to 1,
  // because children change the extent as parameters do not.
  EXPECT_EQ(grid, eant_GridTicGroupElementSetValues(info_, grid, conversion_, &err, EANT_ELEMKEY_CHILDREN, child,
                                                    EANT_ELEMKEY_END));
  EXPECT_FALSE(err) << Chain(err.get());
  EXPECT_EQ(1, moved);
  EXPECT_EQ(2, modified);
  ASSERT_NE(nullptr, grid->bBox);
  EXPECT_EQ(4, taviron::eant::At(grid->bBox, 0, 2));
  // An unknown keyword stops the list; what came before it stays.
  EXPECT_EQ(grid, eant_GridTicGroupElementSetValues(nullptr, grid, conversion_, &err, EANT_ELEMKEY_GRIDTICUNITTYPE,
                                                    GT_DMS, 109, 1, EANT_ELEMKEY_END));
  EXPECT_TRUE(Reported(err.get(), "eant_GridTicGroupElementSetValues", 27, "Invalid keyword option for group element"))
      << Chain(err.get());
  EXPECT_EQ(GT_DMS, r->unitType);
  // An element the call makes is freed when the list fails.
  EXPECT_EQ(nullptr, eant_GridTicGroupElementSetValues(nullptr, nullptr, conversion_, &err, 109, EANT_ELEMKEY_END));
  Eant_Element *plain = eant_GroupElementCreate(nullptr, nullptr);
  // A group that is not a grid/tic is refused even with an empty keyword list, but it is returned
  // and remains the caller's to free.
  EXPECT_EQ(plain, eant_GridTicGroupElementSetValues(nullptr, plain, conversion_, &err, EANT_ELEMKEY_END));
  EXPECT_TRUE(Reported(err.get(), "eant_GridTicGroupElementSetValues", 2, "Input element is not a gridTic group"));
  eant_ElementFreeElement(&plain);
  eant_ElementFreeElement(&grid);
}

TEST_F(GridTicGroupTest, SettersCopyAndKeepTheOldValueWhenACopyFails) {
  ErrorSlot err;
  Grid(err);
  ASSERT_FALSE(err) << Chain(err.get());
  Eant_GridTic *r = Record(grid_);
  Estr_StringList *labels = Labels({"a", "b"});
  eant_GridTicGroupElementSetHorizLabels(grid_, labels, &err);
  // Setting the labels also sets the tic count: two labels give 2, and a null list clears the
  // labels and brings the count back to 0.
  EXPECT_EQ(2, r->horizNumberOfTics);
  // The record holds its own copy, which is why the test may delete its list afterwards.
  EXPECT_NE(labels, r->horizLabels);
  eant_GridTicGroupElementSetHorizLabels(grid_, nullptr, &err);
  EXPECT_EQ(0, r->horizNumberOfTics);
  EXPECT_EQ(nullptr, r->horizLabels);
  estr_StringListDelete(labels, nullptr);

  // The old matrix is remembered by address: if it is still in place after the failed call, the
  // setter made the copy before it let go of the old value.
  Egda_BaseData *before = r->frameCorners;
  Egda_BaseData *other = Corners(1, 2, 3, 4);
  {
    // The failure is confined to this block, so the same call succeeds right after it.
    taviron::testing::FailAllocation fail(1);
    eant_GridTicGroupElementSetFrameCorners(grid_, other, &err);
  }
  EXPECT_TRUE(Reported(err.get(), "eant_GridTicGroupElementSetFrameCorners", 4)) << Chain(err.get());
  EXPECT_EQ(before, r->frameCorners);
  eant_GridTicGroupElementSetFrameCorners(grid_, other, &err);
  EXPECT_EQ(1, taviron::eant::At(r->frameCorners, 0, 0));
  egda_BaseDataDelete(other, nullptr);

  // The rotation setters take a null slot, and report with their fixed codes.
  eant_GridTicGroupElementSetVerticalLabelRotation(grid_, 1, 2, nullptr);
  EXPECT_EQ(2, r->vertRightLabelRotation);
  // With neither an element nor an error slot the call has nowhere to report and must simply
  // return.
  eant_GridTicGroupElementSetVerticalLabelRotation(nullptr, 1, 2, nullptr);
  Eant_Element *plain = eant_GroupElementCreate(nullptr, nullptr);
  eant_GridTicGroupElementSetHorizontalLabelRotation(plain, 1, 2, &err);
  EXPECT_TRUE(Reported(err.get(), "eant_GridTicGroupElementSetHorizontalLabelRotation", 6393));
  eant_GridTicGroupElementSetVerticalLabelRotation(nullptr, 1, 2, &err);
  EXPECT_TRUE(Reported(err.get(), "eant_GridTicGroupElementSetVerticalLabelRotation", 6467));
  eant_GridTicGroupElementSetLabelMargin(plain, 1, &err);
  EXPECT_TRUE(Reported(err.get(), "eant_GridTicGroupElementSetLabelMargin", 2, "Input element is not a gridTic group"));
  eant_ElementFreeElement(&plain);
}

TEST_F(GridTicGroupTest, CopyMakesANewElementWithItsOwnRecord) {
  ErrorSlot err;
  Grid(err);
  Eant_Element *target = eant_GridTicGroupElementCreate(nullptr, nullptr);
  // The target is not filled: the copy comes back as a new element and the target stays the
  // caller's, so both are freed at the end.
  Eant_Element *copy = eant_GridTicGroupElementCopy(grid_, target, &err);
  ASSERT_NE(nullptr, copy) << Chain(err.get());
  EXPECT_NE(target, copy);
  EXPECT_NE(Record(grid_), Record(copy));
  EXPECT_EQ(5, Record(copy)->labelSize);
  // The function table is what makes an element behave as its kind, so the copy must carry the
  // same one as its source.
  EXPECT_EQ(grid_->functions, copy->functions);
  eant_ElementFreeElement(&copy);
  eant_ElementFreeElement(&target);
}

// The style slots of the kind, reached through the element dispatchers: the record takes the style
// as well as the children.
TEST_F(GridTicGroupTest, StyleSlotsSetTheRecordAndTheChildren) {
  ErrorSlot err;
  Grid(err);
  // The neat line gives the grid children, so that the test can see the style reach them as well
  // as the record.
  Record(grid_)->neatLineFlag = 1;
  Generate(err);
  ASSERT_FALSE(err) << Chain(err.get());
  // A style 2 map meters wide. The neat line has no margin and its left side lies at x = 0, so
  // half of that width takes the group's box to -1.
  const int32_t wide = eant_LineStyleAddToLibrary(
      eant_LineStyleSetValues(toolkit_, info_->styleLib, nullptr, &err, EANT_KEY_STYLENAME, "wide",
                              EANT_KEY_STYLEUNITS, EEVG_MAP, "meters", EANT_KEY_OVERLINE, 0, 2.0, 0, 0),
      info_->styleLib, 0, &err);
  eant_ElementSetLineStyleAndRecalcBbox(info_, grid_, wide, conversion_, &err);
  ASSERT_FALSE(err) << Chain(err.get());
  const Eant_GridTic *r = Record(grid_);
  EXPECT_EQ(wide, r->neatLineStyle);
  EXPECT_EQ(wide, r->horizLineStyle);
  EXPECT_EQ(wide, r->vertLineStyle);
  // The first child is the neat line's group, and its first child is one side, a polyline.
  const Eant_Element *side = grid_->child->child;
  EXPECT_EQ(wide, static_cast<const Eant_Polyline *>(side->info)->lineStyle);
  EXPECT_EQ(-1, taviron::eant::At(grid_->bBox, 0, 0)); // half the wide line's width beyond the neat line

  eant_ElementSetTextStyle(info_, grid_, text_, 7.5, "points", conversion_, &err);
  ASSERT_FALSE(err) << Chain(err.get());
  EXPECT_EQ(text_, r->labelTextStyle);
  EXPECT_EQ(7.5, r->labelSize);
  ASSERT_NE(nullptr, r->labelSizeUnits);
  // Grid sized the labels in map units; setting a text style with a size in points replaces the
  // coordinate system as well as the number.
  EXPECT_EQ(EEVG_OUTPUT, r->labelSizeUnits->coordSys);
  EXPECT_STREQ("points", r->labelSizeUnits->units.data);

  int updates = 0;
  // A lambda without captures converts to the plain function pointer expected here, so its counter
  // has to come through the data argument.
  eant_ElementSelectStyle(
      info_, grid_, 0, [](void *data, Eerr_ErrorReport **) { ++*static_cast<int *>(data); }, &updates, &err);
  ASSERT_FALSE(err) << Chain(err.get());
  EXPECT_EQ(1, updates);
  // The selected styles are those that the two calls above put in the record: the wide line, and
  // the text style at 7.5.
  EXPECT_EQ(wide, info_->selectedStyles->selectedLineStyle->number);
  EXPECT_EQ(text_, info_->selectedStyles->selectedTextStyle->number);
  EXPECT_EQ(7.5, info_->selectedStyles->selectedTextHeight);
  EXPECT_EQ(10, eant_ElementSelectSingleStyleOnly(info_, grid_, 0, &err));
  EXPECT_FALSE(err) << Chain(err.get());
  Eant_Element *plain = eant_GroupElementCreate(nullptr, nullptr);
  EXPECT_EQ(0, eant_GridTicGroupElementSelectLineStyleAndTextStyleOnly(info_, plain, 0, &err));
  EXPECT_TRUE(Reported(err.get(), "eant_GridTicGroupElementSelectLineStyleAndTextStyleOnly", 2));
  eant_ElementFreeElement(&plain);
}

// ---- Generation ----

TEST_F(GridTicGroupTest, NeatLineAlone) {
  ErrorSlot err;
  Grid(err);
  Record(grid_)->neatLineFlag = 1;
  Record(grid_)->neatLineMargin = 1;
  Generate(err);
  ASSERT_FALSE(err) << Chain(err.get());
  ASSERT_EQ(std::vector<std::string>{"Neat Line Group"}, ChildNames());
  std::vector<Eant_Element *> sides = ListOf(grid_->child->child);
  ASSERT_EQ(4u, sides.size());
  // A margin of 1 widens the frame (0, 0) to (100, 50) into (-1, -1) to (101, 51). The sides start
  // at the bottom left corner and go up, right, down and back, each beginning where the last one
  // ended.
  const Points expected[] = {{{-1, -1}, {-1, 51}}, {{-1, 51}, {101, 51}}, {{101, 51}, {101, -1}}, {{101, -1}, {-1, -1}}};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ("Neat Line Segment", NameOf(sides[i]));
    EXPECT_EQ(expected[i], PolylinePoints(sides[i])) << i;
  }
  ASSERT_NE(nullptr, grid_->bBox); // the group's box follows its new children
  EXPECT_EQ(-1, taviron::eant::At(grid_->bBox, 0, 0));
}

TEST_F(GridTicGroupTest, NothingToMakeAndMissingDataKeepTheOldChildren) {
  ErrorSlot err;
  Grid(err);
  Record(grid_)->neatLineFlag = 1;
  Generate(err);
  // Kept to compare addresses: after a refused generation the group must still hold this very
  // child, not an equal one made again.
  Eant_Element *old = grid_->child;
  // With the neat line off and both label lists empty there is nothing to draw. That is reported
  // with code 20 and is not treated as an instruction to clear the group.
  Record(grid_)->neatLineFlag = 0;
  Generate(err);
  EXPECT_TRUE(Reported(err.get(), "eant_GridTicGroupElementGenerateGridTic", 20,
                       "No elements created.  Were no neatline or grid/ticks specified?"));
  EXPECT_EQ(old, grid_->child);
  // Labels set, but no units to size them by: refused before anything is made.
  Record(grid_)->neatLineFlag = 1;
  eant_CoordDefinitionFree(&Record(grid_)->labelSizeUnits);
  Estr_StringList *labels = Labels({"50"});
  eant_GridTicGroupElementSetHorizLabels(grid_, labels, &err);
  estr_StringListDelete(labels, nullptr);
  Generate(err);
  EXPECT_TRUE(Reported(err.get(), "eant_GridTicGroupElementGenerateGridTic", 4, "Insufficient data in gridTic definition"));
  EXPECT_EQ(old, grid_->child);
  // This sets the label list to null, unlike the empty list from Grid. With the size units gone
  // too, generation is refused again with code 4, even though the neat line is on.
  eant_GridTicGroupElementSetHorizLabels(grid_, nullptr, &err);
  Generate(err);
  EXPECT_TRUE(Reported(err.get(), "eant_GridTicGroupElementGenerateGridTic", 4));
  eant_GridTicGroupElementGenerateGridTic(grid_, info_, conversion_, conversion_, nullptr, 0, &err);
  Eprj_ProParameters *geographic = eprj_ProParametersCreate(nullptr);
  // From here the grid has a projection of its own, while Generate passes none for the map. Code 3
  // comes back although the record still lacks what gave code 4 before, so the projection is
  // checked first.
  eant_GridTicGroupElementSetDestProj(grid_, geographic, &err);
  eprj_ProParametersFree(&geographic);
  Generate(err);
  EXPECT_TRUE(Reported(err.get(), "eant_GridTicGroupElementGenerateGridTic", 3,
                       "mapProParams required to reproject grid/ticks"));
  EXPECT_EQ(old, grid_->child);
}

TEST_F(GridTicGroupTest, NumbersWithoutAFiniteValueAreRefusedAndKeepTheOldChildren) {
  ErrorSlot err;
  Grid(err);
  Record(grid_)->neatLineFlag = 1;
  AxisAlignedTics(err, {"50", "60"});
  Generate(err);
  ASSERT_FALSE(err) << Chain(err.get());
  Eant_Element *old = grid_->child;
  // The field is a pointer to a member, so one loop can spoil a different number of the same
  // record in each pass.
  struct Case {
    const char *what;
    double Eant_GridTic::*field;
    double value;
  } const cases[] = {
      {"neat line margin", &Eant_GridTic::neatLineMargin, NAN},
      {"outside tic length", &Eant_GridTic::horizLengthOutside, INFINITY},
      {"inside tic length", &Eant_GridTic::vertLengthInside, NAN},
      {"cross length", &Eant_GridTic::horizLengthIntersect, -INFINITY},
      {"label margin", &Eant_GridTic::labelMargin, NAN},
      {"first grid value", &Eant_GridTic::vertStartPos, NAN},
      {"spacing", &Eant_GridTic::horizSpacing, INFINITY},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    double &field = Record(grid_)->*c.field;
    // The good value is kept and put back at the end of the pass, so that just one number is bad
    // at a time and the refusal can be laid to it.
    const double kept = std::exchange(field, c.value);
    Generate(err);
    EXPECT_TRUE(Reported(err.get(), "eant_GridTicGroupElementGenerateGridTic", 4,
                         "Insufficient data in gridTic definition"))
        << Chain(err.get());
    EXPECT_EQ(old, grid_->child);
    field = kept;
  }
  // The frame's corners place the neat line and every tic: one without a value places nothing.
  for (double bad : {NAN, INFINITY, -INFINITY}) {
    for (bool data : {false, true}) {
      SCOPED_TRACE(::testing::Message() << bad << (data ? " in the data corners" : " in the layer corners"));
      // Only the last of the four corner numbers is bad. The setter accepts it without a report;
      // the value is judged when the grid is generated.
      Egda_BaseData *corners = Corners(0, 0, 100, bad);
      (data ? eant_GridTicGroupElementSetFrameDataCorners : eant_GridTicGroupElementSetFrameCorners)(grid_, corners,
                                                                                                   &err);
      egda_BaseDataDelete(corners, nullptr);
      ASSERT_FALSE(err) << Chain(err.get());
      Generate(err);
      EXPECT_TRUE(Reported(err.get(), "eant_GridTicGroupElementGenerateGridTic", 4,
                           "Insufficient data in gridTic definition"))
          << Chain(err.get());
      EXPECT_EQ(old, grid_->child);
      // Good corners go back in before the next pass, or that pass would fail for the wrong
      // reason.
      corners = Corners(0, 0, 100, 50);
      (data ? eant_GridTicGroupElementSetFrameDataCorners : eant_GridTicGroupElementSetFrameCorners)(grid_, corners,
                                                                                                   &err);
      egda_BaseDataDelete(corners, nullptr);
    }
  }
  // So is a rotation without a value (which had turned every tic out of the frame: the neat line
  // alone came back, with success).
  for (double bad : {NAN, INFINITY, -INFINITY}) {
    SCOPED_TRACE(::testing::Message() << "rotation " << bad);
    // The rotation is an argument and not a field of the record, so nothing has to be restored
    // afterwards.
    Generate(err, bad);
    EXPECT_TRUE(Reported(err.get(), "eant_GridTicGroupElementGenerateGridTic", 4,
                         "The grid's rotation is not a finite number"))
        << Chain(err.get());
    EXPECT_EQ(old, grid_->child);
  }
  // With the good values back the same grid generates, which shows that the refusals came from the
  // bad numbers and left the record usable.
  Generate(err);
  EXPECT_FALSE(err) << Chain(err.get());
}

TEST_F(GridTicGroupTest, TicsLabelsAndCrossesOfAnAxisAlignedGrid) {
  ErrorSlot err;
  Grid(err);
  AxisAlignedTics(err, {"50"});
  Generate(err);
  ASSERT_FALSE(err) << Chain(err.get());
  // Children come in order of direction and then of grid value: for each value the tic and label
  // on the first side, the same on the second side, then the cross. The numbers are the index of
  // the value and, after the colon, the side.
  const std::vector<std::string> names = {"Bottom horizontal grid/tic 0:0", "Bottom horizontal label 0:0",
                                          "Top horizontal grid/tic 0:1",    "Top horizontal label 0:1",
                                          "Intersect grid/tic 0",           "Left vertical grid/tic 0:0",
                                          "Left vertical label 0:0",        "Right vertical grid/tic 0:1",
                                          "Right vertical label 0:1",       "Intersect grid/tic 0"};
  ASSERT_EQ(names, ChildNames());
  std::vector<Eant_Element *> c = ListOf(grid_->child);
  // X tics: outside 2 below the bottom, inside 3 above it; the label margin + outside beyond.
  EXPECT_EQ((Points{{50, -2}, {50, 3}}), PolylinePoints(c[0]));
  // The top tic mirrors the bottom one. It starts 3 inside the edge at 50 - 3 = 47 and ends 2
  // outside at 52.
  EXPECT_EQ((Points{{50, 47}, {50, 52}}), PolylinePoints(c[2]));
  const auto origin = [](Eant_Element *label) {
    const Eevg_Coord *at = static_cast<Eant_Text *>(label->info)->origin;
    return std::make_pair(at->x, at->y);
  };
  // Tic length 2 outside plus the label margin of 1 puts the label's origin 3 beyond the edge: 0 -
  // 3 = -3 below and 50 + 3 = 53 above.
  EXPECT_EQ(std::make_pair(50.0, -3.0), origin(c[1]));
  EXPECT_EQ(std::make_pair(50.0, 53.0), origin(c[3]));
  EXPECT_EQ("50", TextOf(c[1]));
  // The cross at (50, 25): an along part of 4, then an across part of 4.
  EXPECT_EQ((Points{{50, 23}, {50, 27}}), PolylinePoints(c[4]));
  // The two parts of the cross are separate elements with the same name, made with the x values
  // and with the y values, hence c[4] and c[9]. A length of 4 means 2 to either side of the
  // centre.
  EXPECT_EQ((Points{{48, 25}, {52, 25}}), PolylinePoints(c[9]));
  // Y tics: outside 2 to the left of the left side, inside 3.
  const Points left = PolylinePoints(c[5]);
  EXPECT_NEAR(-2, left[0].first, 1e-12);
  EXPECT_NEAR(3, left[1].first, 1e-12);
  EXPECT_NEAR(-3, origin(c[6]).first, 1e-12);
  // A label left of the frame is aligned by its right end, so that longer texts grow away from the
  // frame and not into it.
  EXPECT_EQ(EEVG_RIGHT, static_cast<Eant_Text *>(c[6]->info)->alignment->xalign);

  // Full grid lines instead: no inside parts and no crosses.
  Record(grid_)->horizFullGrid = 1;
  // A successful generation replaces the children, so the pointers collected in c must not be used
  // from here on; the checks below look the elements up again by name.
  Generate(err);
  ASSERT_FALSE(err) << Chain(err.get());
  Eant_Element *full = Child("Full horizontal grid segment 0");
  ASSERT_NE(nullptr, full);
  EXPECT_EQ((Points{{50, 0}, {50, 50}}), PolylinePoints(full));
  // With a full line the tic keeps only its outside part, from -2 to the edge at 0. The grid line
  // goes on from there, so the inside length of 3 is not used.
  EXPECT_EQ((Points{{50, -2}, {50, 0}}), PolylinePoints(Child("Bottom horizontal grid/tic 0:0")));
}

// The labels stand at x = 10, 35 and 60. Label 1 is 25 from label 0 and overlaps it, so it is
// dropped. Label 2 is 50 from label 0 and is kept; measured against the dropped label 1, only 25
// away, it would be lost too.
TEST_F(GridTicGroupTest, OverlappingXLabelsAreThinnedAgainstTheLastKeptOne) {
  ErrorSlot err;
  Grid(err);
  Estr_StringList *labels = Labels({"MMMMMMMM", "MMMMMMMM", "MMMMMMMM"}), *none = estr_StringListCreate(0, nullptr);
  eant_GridTicGroupElementSetValues(nullptr, grid_, conversion_, &err, EANT_ELEMKEY_GRIDTICHORIZONTAL, line_, 0, 1.0,
                                    1.0, 0.0, 10.0, 25.0, EANT_ELEMKEY_GRIDTICHORIZLABELS, labels,
                                    EANT_ELEMKEY_GRIDTICVERTLABELS, none, EANT_ELEMKEY_END);
  estr_StringListDelete(labels, nullptr);
  estr_StringListDelete(none, nullptr);
  Generate(err);
  ASSERT_FALSE(err) << Chain(err.get());
  std::vector<std::string> bottom;
  // A search backwards that may only start at position 0 tests whether the name begins with the
  // given text.
  for (const std::string &name : ChildNames())
    if (name.rfind("Bottom horizontal label", 0) == 0) bottom.push_back(name);
  // Each label is wider than the spacing and narrower than twice it.
  const Egda_BaseData *box = Child("Bottom horizontal label 0:0")->bBox;
  ASSERT_NE(nullptr, box);
  const double width = taviron::eant::At(box, 0, 2) - taviron::eant::At(box, 0, 0);
  // These bounds guard the premise of the test. With a font that made the labels narrower than 25
  // or wider than 50, the expected names would prove nothing.
  ASSERT_GT(width, 25);
  ASSERT_LT(width, 50);
  EXPECT_EQ((std::vector<std::string>{"Bottom horizontal label 0:0", "Bottom horizontal label 2:0"}), bottom);
}

TEST_F(GridTicGroupTest, RotatedTicsMoveOntoTheNeatLineAndParallelOnesAreRefused) {
  ErrorSlot err;
  Grid(err);
  // One empty text gives one x tic and no label beside it, since a blank label makes no element.
  Estr_StringList *x = Labels({""}), *none = estr_StringListCreate(0, nullptr);
  // With an outside length of 2 and an inside length of 0, one end of each tic is the point where
  // its grid line meets the edge.
  eant_GridTicGroupElementSetValues(nullptr, grid_, conversion_, &err, EANT_ELEMKEY_GRIDTICHORIZONTAL, line_, 0, 2.0,
                                    0.0, 0.0, 50.0, 10.0, EANT_ELEMKEY_GRIDTICHORIZLABELS, x,
                                    EANT_ELEMKEY_GRIDTICVERTLABELS, none, EANT_ELEMKEY_END);
  estr_StringListDelete(x, nullptr);
  estr_StringListDelete(none, nullptr);
  // A small turn about the centre (50, 25): the tics of x = 50 land on the bottom and top edges.
  Generate(err, 0.1);
  ASSERT_FALSE(err) << Chain(err.get());
  for (const char *name : {"Bottom horizontal grid/tic 0:0", "Top horizontal grid/tic 0:1"}) {
    Eant_Element *tic = Child(name);
    ASSERT_NE(nullptr, tic) << name;
    const Points p = PolylinePoints(tic);
    // The bottom tic ends at the edge and the top tic starts there, so the point to check is the
    // second for the one and the first for the other.
    const double edge = name[0] == 'B' ? 0 : 50;
    EXPECT_NEAR(edge, name[0] == 'B' ? p[1].second : p[0].second, 1e-9) << name; // the tic's end on the edge
  }
  // A quarter turn makes the tics parallel to the edges they would be moved onto.
  Eant_Element *old = grid_->child;
  Generate(err, M_PI / 2);
  // The text is looked for in the whole chain of reports, not just in the outermost one.
  EXPECT_NE(std::string::npos, Chain(err.get()).find("Gridline segment parallel to horizontal edge of frame"))
      << Chain(err.get());
  EXPECT_EQ(old, grid_->child);
}

TEST_F(GridTicGroupTest, AGenerationThatRunsOutOfMemoryLeavesTheOldChildren) {
  const auto grid = [&] {
    ErrorSlot err;
    Grid(err);
    eant_GridTicGroupElementSetValues(nullptr, grid_, conversion_, &err, EANT_ELEMKEY_GRIDTICHORIZONTAL, line_, 1,
                                      2.0, 1.0, 0.0, 50.0, 10.0, EANT_ELEMKEY_GRIDTICVERTICAL, line_, 0, 2.0, 1.0, 4.0,
                                      25.0, 10.0, EANT_ELEMKEY_GRIDTICNEATLINE, 1, 1.0, line_, EANT_ELEMKEY_END);
    // The counts are set by hand while the label lists stay empty, which gives two tics in each
    // direction and no labels.
    Record(grid_)->horizNumberOfTics = Record(grid_)->vertNumberOfTics = 2;
  };
  // The group holds the children of a first generation; a failed second one leaves them, and the
  // group's box, as they were.
  Eant_Element *old = nullptr;
  std::vector<std::string> oldNames;
  std::vector<double> oldBox;
  // The box is copied out as eight doubles, so that a later change made in place would not alter
  // the remembered values too.
  const auto box = [&] {
    const auto *v = reinterpret_cast<const double *>(grid_->bBox->origin);
    return std::vector<double>(v, v + 8);
  };
  taviron::testing::SweepOptions options;
  options.prepare = [&] {
    grid();
    ErrorSlot err;
    // The first generation has no rotation and the failing one below uses 0.2, so children that
    // were replaced or changed halfway would not match the remembered ones.
    Generate(err);
    ASSERT_FALSE(err) << Chain(err.get());
    old = grid_->child;
    oldNames = ChildNames();
    oldBox = box();
  };
  // Each attempt begins with a grid of its own, so this one has to be freed before prepare
  // overwrites grid_.
  options.finish = [&] { eant_ElementFreeElement(&grid_); };
  options.newStride = 17; // the generation makes its thousands of small C++ objects (vectors, texts)
  options.limit = 20000;
  taviron::testing::SweepAllocationFailures(
      [&](Eerr_ErrorReport **err) {
        eant_GridTicGroupElementGenerateGridTic(grid_, info_, conversion_, conversion_, nullptr, 0.2, err);
        if (*err) {
          EXPECT_EQ(old, grid_->child);
          EXPECT_EQ(oldNames, ChildNames());
          EXPECT_EQ(oldBox, box());
        }
        // An empty error slot counts as success. Until then each failed attempt has to leave the
        // child's address, the names and the box as they were.
        return !*err;
      },
      options);
}

// ---- Storage and drawing ----

TEST_F(GridTicGroupTest, AGeneratedGridReadsBackAndDrawsTheSame) {
  ErrorSlot err;
  Grid(err);
  // The labels are made for the same values as the tics set below: 20, 40, 60 and 80 along x, and
  // 10, 20, 30 and 40 along y. Four labels each also give four tics each.
  Estr_StringList *x = eant_GridTicGenerateDefaultXLabels(GT_METERS, 20, 20, 4, nullptr);
  Estr_StringList *y = eant_GridTicGenerateDefaultYLabels(GT_METERS, 10, 10, 4, nullptr);
  eant_GridTicGroupElementSetValues(nullptr, grid_, conversion_, &err, EANT_ELEMKEY_GRIDTICHORIZONTAL, line_, 1, 2.0,
                                    0.0, 0.0, 20.0, 20.0, EANT_ELEMKEY_GRIDTICVERTICAL, line_, 0, 2.0, 1.0, 1.0, 10.0,
                                    10.0, EANT_ELEMKEY_GRIDTICHORIZLABELS, x, EANT_ELEMKEY_GRIDTICVERTLABELS, y,
                                    EANT_ELEMKEY_GRIDTICNEATLINE, 1, 3.0, line_, EANT_ELEMKEY_GRIDTICLABELMARGIN, 1.0,
                                    EANT_ELEMKEY_END);
  estr_StringListDelete(x, nullptr);
  estr_StringListDelete(y, nullptr);
  Eprj_ProParameters *projection = eprj_ProParametersCreate(nullptr);
  eprj_CharStrCreate("Geographic (Lat/Lon)", &projection->proName, nullptr);
  Generate(err);
  ASSERT_FALSE(err) << Chain(err.get());
  // The projection is set only after generation, because Generate passes no map projection and
  // would be refused with it. It is here to test that it is stored.
  eant_GridTicGroupElementSetDestProj(grid_, projection, &err); // stored; the children stay as generated
  eprj_ProParametersFree(&projection);
  ASSERT_NO_FATAL_FAILURE(WriteGridLayer(grid_, "grid.ovr", err));

  const std::vector<uint32_t> before = Painted(info_, 120, 70);
  // Two blank pictures would be equal as well, so the picture must have over 100 painted pixels
  // before it is compared.
  EXPECT_LT(100, std::count(before.begin(), before.end(), 1u));
  for (int32_t sequential : {0, 1}) {
    SCOPED_TRACE(sequential);
    Eant_AnnotationInfo *read = ReadGridLayer("grid.ovr", sequential, err);
    ASSERT_NE(nullptr, read) << Chain(err.get());
    ASSERT_FALSE(err) << Chain(err.get());
    Eant_Element *back = read->elements;
    ASSERT_NE(nullptr, back);
    ASSERT_EQ(nullptr, back->next);
    // The same function table shows that the element was read back as its own kind and not as a
    // plain group.
    EXPECT_EQ(info_->elements->functions, back->functions);
    const Eant_GridTic *a = Record(info_->elements), *b = Record(back);
    EXPECT_EQ(a->horizNumberOfTics, b->horizNumberOfTics);
    EXPECT_EQ(a->vertLengthIntersect, b->vertLengthIntersect);
    EXPECT_STREQ(a->vertLabels->strings[3], b->vertLabels->strings[3]);
    EXPECT_TRUE(eprj_ProParametersEqual(a->destProj, b->destProj, nullptr));
    EXPECT_EQ(DescendantNames(info_->elements), DescendantNames(back));
    // Drawing at the same size must give the same pixels, which covers styles and coordinates that
    // the checks on single fields leave out.
    EXPECT_EQ(before, Painted(read, 120, 70));
    eant_AnnotationInfoFree(&read);
  }
}

// A grid never generated (or whose generation failed) has no children: written before a generated
// grid, both read back in either order of reading, each with its own children. The first used to
// take the elements after it, and the layer's selected styles, for its children, and the layer
// could not be read.
TEST_F(GridTicGroupTest, AGridWithoutChildrenReadsBackBeforeTheElementsAfterIt) {
  ErrorSlot err;
  Eant_Element *empty = Grid(err);
  // Grid overwrites grid_ without freeing it, so the first element is now held by empty alone
  // until both are joined into one list.
  Grid(err);
  AxisAlignedTics(err, {"50"});
  Generate(err);
  ASSERT_FALSE(err) << Chain(err.get());
  ASSERT_NE(nullptr, grid_->child);
  const std::vector<std::string> names = DescendantNames(grid_);
  // Taking the element out of grid_ leaves null there, so TearDown does not free an element that
  // now belongs to the list. The names were collected before this for the same reason.
  Eant_Element *list =
      static_cast<Eant_Element *>(ellm_Add(empty, ELLM_APPEND, std::exchange(grid_, nullptr)));
  ASSERT_NO_FATAL_FAILURE(WriteGridLayer(list, "grids.ovr", err));
  for (int32_t sequential : {0, 1}) {
    SCOPED_TRACE(sequential);
    Eant_AnnotationInfo *read = ReadGridLayer("grids.ovr", sequential, err);
    ASSERT_NE(nullptr, read) << Chain(err.get());
    ASSERT_FALSE(err) << Chain(err.get());
    const std::vector<Eant_Element *> back = ListOf(read->elements);
    ASSERT_EQ(2u, back.size());
    // The first grid must stay childless, and the second must have the descendants it had before
    // writing; elements that slipped from one to the other would fail one of the two checks.
    EXPECT_EQ(nullptr, back[0]->child);
    EXPECT_EQ(names, DescendantNames(back[1]));
    eant_AnnotationInfoFree(&read);
  }
}

// ---- Projected grids ----

class ProjectedGridTest : public GridTicGroupTest {
protected:
  void SetUp() override {
    GridTicGroupTest::SetUp();
    utm_ = Projection(1, 11);
    geographic_ = Projection(0, 0);
    ErrorSlot err;
    // In this pair direction 0 goes from UTM to geographic coordinates and direction 1 back; the
    // tests below use both.
    pair_ = eprj_ProjectionPairInit(nullptr, utm_, geographic_, &err);
    ASSERT_NE(nullptr, pair_) << Chain(err.get());
  }
  void TearDown() override {
    // The pair was built from the two projections, so it is freed before them.
    eprj_ProjectionPairFree(&pair_);
    eprj_ProParametersFree(&utm_);
    eprj_ProParametersFree(&geographic_);
    eant_CoordSysConversionFree(&frame_);
    GridTicGroupTest::TearDown();
  }
  // A geographic grid (every quarter degree, every tenth of a degree) of full lines over a UTM
  // frame of 100 km; the data at 1:40 000 on paper in inches; the layer's map unit `layerUnit`
  // data meters.
  void Generate(const Eprj_ProParameters *grid, double layerUnit, ErrorSlot &err) {
    // A test may call this more than once, so the grid and both conversions of the last call are
    // freed first. This version hides the Generate of the base fixture, which has no projection.
    eant_ElementFreeElement(&grid_);
    eant_CoordSysConversionFree(&conversion_);
    eant_CoordSysConversionFree(&frame_);
    frame_ = eant_CoordSysConversionSetValues(nullptr, 1, 1, 1000, 1000, 0, 0, "inches", "meters", &err);
    // An inch of paper is 1000 data meters. In a layer whose unit is 1000 meters it is therefore
    // one unit: 1000 / 1000 = 1.
    conversion_ = eant_CoordSysConversionSetValues(nullptr, 1, 1, 1000 / layerUnit, 1000 / layerUnit, 0, 0,
                                                   "inches", "meters", &err);
    // The frame ends at easting 500 000, the central meridian of a UTM zone, where a meridian is
    // straight. The others bend more the further west they lie, which gives the halving something
    // to do.
    const double x0 = 400000, y0 = 3600000, x1 = 500000, y1 = 3700000;
    Egda_BaseData *data = Corners(x0, y0, x1, y1);
    Egda_BaseData *layer = Corners(x0 / layerUnit, y0 / layerUnit, x1 / layerUnit, y1 / layerUnit);
    Estr_StringList *none = estr_StringListCreate(0, nullptr);
    // The test is on the pointer, so only the fixture's own geographic_ gets spacings in degrees.
    // Any other projection gets meters: 410 000, 430 000, 450 000 and 470 000 along x.
    const bool geographic = grid == geographic_;
    grid_ = eant_GridTicGroupElementSetValues(
        nullptr, nullptr, conversion_, &err, EANT_ELEMKEY_GRIDTICFRAMECORNERS, layer,
        EANT_ELEMKEY_GRIDTICFRAMEDATACORNERS, data, EANT_ELEMKEY_GRIDTICHORIZLABELS, none,
        EANT_ELEMKEY_GRIDTICVERTLABELS, none, EANT_ELEMKEY_GRIDTICSIZEUNITS, "inches", EANT_ELEMKEY_GRIDTICUNITTYPE,
        geographic ? GT_DD : GT_METERS, EANT_ELEMKEY_GRIDTICHORIZONTAL, line_, 1, 0.0, 0.0, 0.0,
        geographic ? -118.0 : 410000.0, geographic ? 0.25 : 20000.0, EANT_ELEMKEY_GRIDTICVERTICAL, line_, 1, 0.0, 0.0,
        0.0, geographic ? 32.6 : 3610000.0, geographic ? 0.1 : 20000.0, EANT_ELEMKEY_GRIDTICDESTPROJ, grid,
        EANT_ELEMKEY_END);
    egda_BaseDataDelete(data, nullptr);
    egda_BaseDataDelete(layer, nullptr);
    estr_StringListDelete(none, nullptr);
    Eant_GridTic *r = Record(grid_);
    // The empty label lists set the counts to 0, so they are set here: four lines each way, eight
    // in all, without labels.
    r->horizNumberOfTics = r->vertNumberOfTics = 4;
    // The conversions differ here: the layer's comes first, then the frame's for the data. utm_ is
    // the map projection from which the grid's own projection is reached.
    eant_GridTicGroupElementGenerateGridTic(grid_, nullptr, conversion_, frame_, utm_, 0, &err);
  }
  // The full grid lines by name: their points in data coordinates.
  std::map<std::string, Points> Lines(double layerUnit) {
    std::map<std::string, Points> lines;
    for (Eant_Element *child : ListOf(grid_->child)) {
      // Only names that begin with "Full" are grid lines. The names serve as keys, so two lines of
      // one name would collapse into one; the tests check that there are 8.
      if (NameOf(child).rfind("Full", 0) != 0) continue;
      Points points = PolylinePoints(child);
      // Multiplying by the layer's unit turns layer coordinates into data meters, so that lines
      // from layers of different units can be compared.
      for (auto &p : points) p = {p.first * layerUnit, p.second * layerUnit};
      lines[NameOf(child)] = points;
    }
    return lines;
  }
  Points ToGeographic(Points points) {
    std::vector<double> xy;
    // The transform works in place on a flat array of x, y pairs, so the points are spread out
    // here and gathered again after it.
    for (const auto &p : points) xy.insert(xy.end(), {p.first, p.second});
    EXPECT_EQ(0, eprj_ProjectionPairTransform(pair_, 0, static_cast<int32_t>(points.size()), xy.data(), nullptr));
    for (std::size_t k = 0; k < points.size(); ++k) points[k] = {xy[2 * k], xy[2 * k + 1]};
    return points;
  }
  Eprj_ProParameters *utm_ = nullptr, *geographic_ = nullptr;
  Eprj_ProjectionPair *pair_ = nullptr;
  Eant_CoordSysConversion *frame_ = nullptr;
};

TEST_F(ProjectedGridTest, GridLinesFollowTheirMeridiansAndParallelsWithinOnePaperPoint) {
  ErrorSlot err;
  Generate(geographic_, 1, err);
  ASSERT_FALSE(err) << Chain(err.get());
  const std::map<std::string, Points> lines = Lines(1);
  ASSERT_EQ(8u, lines.size());
  const double tolerance = 1000.0 / 72; // one point at 1:40 000 (1 000 m to the inch)
  bool split = false;
  for (const auto &[name, points] : lines) {
    SCOPED_TRACE(name);
    // The "horizontal" lines are those whose values lie along x, so in a geographic grid they are
    // the meridians.
    const bool meridian = name.find("horizontal") != std::string::npos;
    // The index is read from the last character alone, which is enough for the four lines, 0 to 3.
    // Meridian 2 is -118 + 0.5 = -117.5 and parallel 2 is 32.8.
    const int index = name.back() - '0';
    const double value = meridian ? -118.0 + 0.25 * index : 32.6 + 0.1 * index;
    ASSERT_GE(points.size(), 2u);
    // 2049 points are 2048 stretches, as many as eleven rounds of halving make from one.
    ASSERT_LE(points.size(), 2049u);
    split = split || points.size() > 2;
    const Points geo = ToGeographic(points);
    // Each point itself must lie on its meridian or parallel; the loop after this judges only the
    // stretches between them.
    for (const auto &p : geo) EXPECT_NEAR(value, meridian ? p.first : p.second, 1e-6);
    // The middle of every stretch, on the true line, lies within the tolerance of the chord.
    for (std::size_t k = 0; k + 1 < points.size(); ++k) {
      // The mean of the two ends in degrees is a point of the true line, because one of its
      // coordinates is constant along it. Projected back to UTM it is compared with the middle of
      // the straight chord, and the gap is how far the drawn line strays there.
      std::vector<double> middle = {(geo[k].first + geo[k + 1].first) / 2, (geo[k].second + geo[k + 1].second) / 2};
      eprj_ProjectionPairTransform(pair_, 1, 1, middle.data(), nullptr);
      const double dx = middle[0] - (points[k].first + points[k + 1].first) / 2;
      const double dy = middle[1] - (points[k].second + points[k + 1].second) / 2;
      EXPECT_LE(std::hypot(dx, dy), tolerance) << k;
    }
  }
  // If all lines had kept their two ends, the test would say nothing about the halving, so at
  // least one must have more points.
  EXPECT_TRUE(split) << "no line needed halving";
}

TEST_F(ProjectedGridTest, TheToleranceIsMeasuredInLayerCoordinates) {
  // The same grid over a layer in meters and one in kilometers: the same points, in data meters.
  ErrorSlot err;
  Generate(geographic_, 1, err);
  ASSERT_FALSE(err) << Chain(err.get());
  const std::map<std::string, Points> meters = Lines(1);
  // The same paper scale over a layer in kilometers: the tolerance of about 13.9 m is 0.0139 layer
  // units. Were it used there as 13.9 units, hardly any line would be split and the point counts
  // would differ.
  Generate(geographic_, 1000, err);
  ASSERT_FALSE(err) << Chain(err.get());
  const std::map<std::string, Points> kilometers = Lines(1000);
  ASSERT_EQ(meters.size(), kilometers.size());
  // Only the number of points is compared, line by line. A name missing from the second map makes
  // at() throw, so a lost line fails the test as well.
  for (const auto &[name, points] : meters) EXPECT_EQ(points.size(), kilometers.at(name).size()) << name;
}

// The grid has the projection of the frame, so its lines are straight in the frame, the middle of
// each lies on the chord and no halving is called for.
TEST_F(ProjectedGridTest, ALineStraightInTheFrameKeepsItsTwoEnds) {
  ErrorSlot err;
  Generate(utm_, 1, err);
  ASSERT_FALSE(err) << Chain(err.get());
  const std::map<std::string, Points> lines = Lines(1);
  ASSERT_EQ(8u, lines.size());
  for (const auto &[name, points] : lines) EXPECT_EQ(2u, points.size()) << name;
}

} // namespace
