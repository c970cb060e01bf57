// The generation of a grid/tic group's children through the grid/tick engine: checks, the frame
// to grid transform, the polyline and label groups, tics on a turned frame, labels on all sides,
// and a generated grid stored and drawn again.
#include <algorithm>
#include <cmath>
#include <set>
#include <string>

#include "gridtic_testing.h"
#include "owned_records.h"
#include "pending_pair.h"

namespace {

using namespace taviron::annotation::testing;
using taviron::testing::CapturedOutput;

// Both casts are unchecked, so the element must be a grid/tic group whose info and record are
// already set. The tests change settings straight through this pointer between one generation and
// the next.
Eant_GridTic *Record(Eant_Element *element) {
  return static_cast<Eant_GridTic *>(static_cast<Eant_Group *>(element->info)->record);
}

// The square (0, 0) to (100, 100) turned by angle about its centre.
Points Turned(double angle) {
  // The order is top left, bottom left, bottom right, top right. It fixes the side numbers used
  // throughout: 0 left, 1 bottom, 2 right, 3 top, and InsideSquare depends on the
  // counter-clockwise run.
  const Points square = {{0, 100}, {0, 0}, {100, 0}, {100, 100}};
  Points out;
  // With angle pi/6 the corner (0, 0) goes to (50 - 43.30 + 25, 50 - 25 - 43.30), that is (31.70,
  // -18.30).
  for (const auto &[x, y] : square)
    out.emplace_back(50 + (x - 50) * std::cos(angle) - (y - 50) * std::sin(angle),
                     50 + (x - 50) * std::sin(angle) + (y - 50) * std::cos(angle));
  return out;
}

// Its four sides, counter-clockwise from the left side (sides 0 and 2 face each other).
Efga_CoordinateBlock *Sides(const Points &corners) {
  // The caller owns the block and deletes it once the group has been created.
  Efga_CoordinateBlock *block = efga_CoordBlockPtrCreate(4, nullptr);
  // Neighbouring sides share a corner. The modulo closes the ring, so side 3 runs from corners[3]
  // back to corners[0].
  for (std::size_t k = 0; k < 4; ++k) block->parts[k] = Matrix({corners[k], corners[(k + 1) % 4]});
  return block;
}

// Distance of p from the segment a-b.
double Distance(std::pair<double, double> p, std::pair<double, double> a, std::pair<double, double> b) {
  const double dx = b.first - a.first, dy = b.second - a.second;
  // t is the position of the foot of the perpendicular along a-b, 0 at a and 1 at b. The two ends
  // must differ, or the division has no value. For p (50, 103) and the side (100, 100) to (0,
  // 100), t is 5000 / 10000 = 0.5 and the distance is 3.
  double t = ((p.first - a.first) * dx + (p.second - a.second) * dy) / (dx * dx + dy * dy);
  // Beyond either end the nearest point is the end itself. Without the clamp, a point on the
  // extension of a side would count as lying on it.
  t = std::clamp(t, 0.0, 1.0);
  return std::hypot(p.first - a.first - t * dx, p.second - a.second - t * dy);
}

// The side of the frame the point lies on (within 1e-6), or -1.
int SideOf(const Points &corners, std::pair<double, double> p) {
  // The first match wins, so a point at a corner gets the lower of its two side numbers: (0, 0) of
  // the unturned square belongs to sides 0 and 1 and yields 0.
  for (int k = 0; k < 4; ++k)
    if (Distance(p, corners[static_cast<std::size_t>(k)], corners[static_cast<std::size_t>((k + 1) % 4)]) < 1e-6)
      return k;
  return -1;
}

bool InsideSquare(const Points &corners, std::pair<double, double> p) {
  // Counter-clockwise corners: inside lies left of every side.
  for (std::size_t k = 0; k < 4; ++k) {
    const auto &a = corners[k], &b = corners[(k + 1) % 4];
    // The cross product is negative when p lies right of the side. For the side (0, 100) to (0, 0)
    // and p (50, 50) it is 0 * -50 - (-100 * 50) = 5000, so p is inside. Zero is not refused, so
    // points on the frame itself count as inside.
    if ((b.first - a.first) * (p.second - a.second) - (b.second - a.second) * (p.first - a.first) < 0) return false;
  }
  return true;
}

// The preference callback takes no argument of the test's own, so the wanted answer reaches it
// through this variable. Set it before generating.
int32_t preferenceAllSides = 0;
// Answers every preference as a boolean: label_all_gridtics with preferenceAllSides, all others
// with 0. The error argument is left untouched, so a lookup never fails here.
void PreferenceGet(int32_t *, Epmg_Preference **record, Eerr_ErrorReport **) {
  (*record)->valueType = EPMG_TYPE_BOOLEAN;
  (*record)->value.boolean = std::string((*record)->name) == "label_all_gridtics" ? preferenceAllSides : 0;
}

// Holds one grid at a time in grid_. Grid builds it and leaves the label list waiting in labels_;
// a test then either passes it on with SetLabels or deletes it, because TearDown does not release
// labels_. Generate then fills grid_->child, which ChildNames and Group read.
class RotatedGridTest : public GridTicTest {
protected:
  void SetUp() override {
    GridTicTest::SetUp();
    unity_.reset(exfr_XFormCreateUnity());
  }
  // The grid goes first, while the fixture objects it was built with still exist. A test may have
  // freed it already or never made one, so this relies on the free accepting a null grid_.
  void TearDown() override {
    eant_ElementFreeElement(&grid_);
    unity_.reset();
    GridTicTest::TearDown();
  }
  // A grid of the frame turned by angle: x values 10 to 90 (horizontal axis), y values 10 to 90,
  // labels of the x values, sized 2 map meters.
  Eant_Element *Grid(double angle, ErrorSlot &err) {
    // The corners are kept because the tests measure generated points against this same frame.
    corners_ = Turned(angle);
    Efga_CoordinateBlock *sides = Sides(corners_);
    Estr_StringList *x = Labels({"10", "20", "30", "40", "50", "60", "70", "80", "90"});
    // Both label lists start empty, so a grid carries no labels until a test sets them.
    Estr_StringList *none = estr_StringListCreate(0, nullptr);
    // The arguments after the error slot are variadic, so nothing converts them: a double must be
    // written 10.0 and not 10, and the list must end with EANT_ELEMKEY_END. The last two numbers
    // of the horizontal and vertical entries are the first value and the spacing. Tic lengths are
    // 0 and full grids off, so each test switches on what it wants drawn.
    grid_ = eant_GridTicGroupElementSetValues(
        nullptr, nullptr, conversion_, &err, EANT_ELEMKEY_GRIDTICFRAMESIDES, sides, EANT_ELEMKEY_GRIDTICHORIZLABELS,
        none, EANT_ELEMKEY_GRIDTICVERTLABELS, none, EANT_ELEMKEY_GRIDTICSIZEUNITS, "meters",
        EANT_ELEMKEY_GRIDTICLABELSIZEUNITS, static_cast<int>(EEVG_MAP), "meters", EANT_ELEMKEY_GRIDTICLABELSIZE, 2.0,
        EANT_ELEMKEY_GRIDTICLABELTEXTSTYLE, text_, EANT_ELEMKEY_GRIDTICNEATLINE, 0, 0.0, line_,
        EANT_ELEMKEY_GRIDTICHORIZONTAL, line_, 0, 0.0, 0.0, 0.0, 10.0, 10.0, EANT_ELEMKEY_GRIDTICVERTICAL, line_, 0,
        0.0, 0.0, 0.0, 10.0, 10.0, EANT_ELEMKEY_END);
    // The block can go now because the group holds its own copy, which later tests reach as
    // frameSides.
    efga_CoordBlockDelete(sides, nullptr);
    estr_StringListDelete(none, nullptr);
    Eant_GridTic *r = Record(grid_);
    // The key list above carries no counts, so they are written into the record. Nine values from
    // 10 in steps of 10 end at 90 and match the nine labels.
    r->horizNumberOfTics = r->vertNumberOfTics = 9;
    labels_ = x;
    return grid_;
  }
  // Call it once after each Grid. The list is deleted after the call and labels_ cleared, so the
  // element has to keep a copy.
  void SetLabels() {
    eant_GridTicGroupElementSetHorizLabels(grid_, labels_, nullptr);
    estr_StringListDelete(labels_, nullptr);
    labels_ = nullptr;
  }
  // All four transforms are the identity, so generated coordinates can be compared directly with
  // corners_. Without a projection argument the frame has none, which matters once the grid has
  // one of its own.
  void Generate(ErrorSlot &err, double rotation = 0, const char *mapUnits = "meters",
                const Eprj_ProParameters *projection = nullptr) {
    eant_GridTicGroupElementGenerateRotatedGridTic(grid_, info_, conversion_, mapUnits, unity_.get(), unity_.get(),
                                                   unity_.get(), unity_.get(), projection, rotation, &err);
  }
  std::vector<std::string> ChildNames() {
    std::vector<std::string> names;
    for (Eant_Element *child : ListOf(grid_->child)) names.push_back(NameOf(child));
    return names;
  }
  // Returns the children of the first group with this name, or an empty list when there is none.
  // Callers check for that before taking an element.
  std::vector<Eant_Element *> Group(const std::string &name) {
    for (Eant_Element *child : ListOf(grid_->child))
      if (NameOf(child) == name) return ListOf(child->child);
    return {};
  }

  taviron::lower::XFormPtr unity_;
  Eant_Element *grid_ = nullptr;
  // Owned by the fixture only between Grid and SetLabels.
  Estr_StringList *labels_ = nullptr;
  Points corners_;
};

TEST_F(RotatedGridTest, MissingDataAndNothingToDrawKeepTheChildren) {
  ErrorSlot err;
  Grid(0, err);
  estr_StringListDelete(labels_, nullptr);
  labels_ = nullptr;
  Record(grid_)->neatLineFlag = 1;
  CapturedOutput out; // the naming finds no label group and says so
  Generate(err);
  ASSERT_FALSE(err) << Chain(err.get());
  // Every refused generation below must leave this same child in place. Comparing the pointer
  // shows that the old children were neither freed nor rebuilt.
  Eant_Element *old = grid_->child;
  ASSERT_NE(old, nullptr);
  static constexpr const char *kReporter = "eant_GridTicGroupElementGenerateRotatedGridTic";
  // Nothing to draw.
  Record(grid_)->neatLineFlag = 0;
  // With the neat line off, tic lengths of 0, no full grid and empty label lists, nothing remains
  // to generate.
  Generate(err);
  EXPECT_TRUE(Reported(err.get(), kReporter, 28, "No elements created.  Was no neatline or grid/ticks specified?"))
      << Chain(err.get());
  EXPECT_EQ(old, grid_->child);
  Record(grid_)->neatLineFlag = 1;
  // A side of one point, three sides, no sides.
  Efga_CoordinateBlock *&sides = Record(grid_)->frameSides;
  // sides refers to the record's own field, so the changes below act on the grid itself. Each
  // broken input is put back before the next one, so that every error has a single cause.
  Egda_BaseData *kept = sides->parts[2];
  sides->parts[2] = Matrix({{100, 0}});
  Generate(err);
  EXPECT_TRUE(Reported(err.get(), kReporter, 4, "Insufficient data in gridTic definition"));
  egda_BaseDataDelete(sides->parts[2], nullptr);
  sides->parts[2] = kept;
  sides->count = 3;
  Generate(err);
  EXPECT_TRUE(Reported(err.get(), kReporter, 4, "Insufficient data in gridTic definition"));
  sides->count = 4;
  // A neat line moved in by a margin without a value.
  Record(grid_)->neatLineMargin = NAN;
  Generate(err);
  EXPECT_TRUE(Reported(err.get(), kReporter, 4, "Insufficient data in gridTic definition"));
  Record(grid_)->neatLineMargin = 0;
  // A rotation without a value, which every label's angle would take.
  for (double bad : {NAN, INFINITY}) {
    // Both NaN and infinity have to be refused, so a test for NaN alone in the generator would not
    // be enough.
    Generate(err, bad);
    EXPECT_TRUE(Reported(err.get(), kReporter, 4, "The grid's rotation is not a finite number")) << bad;
  }
  // Taking the block out through the reference leaves the record with a null frame, while saved
  // keeps the block for restoring.
  Efga_CoordinateBlock *saved = std::exchange(sides, nullptr);
  Generate(err);
  EXPECT_TRUE(Reported(err.get(), kReporter, 4, "Insufficient data in gridTic definition"));
  sides = saved;
  // Labels with text but no units to size them by.
  Eant_CoordDefinition *units = std::exchange(Record(grid_)->labelSizeUnits, nullptr);
  // The label lists were empty until now, so missing units did not matter. One label with text
  // makes them necessary.
  Estr_StringList *labels = Labels({"10"});
  eant_GridTicGroupElementSetHorizLabels(grid_, labels, nullptr);
  estr_StringListDelete(labels, nullptr);
  Generate(err);
  EXPECT_TRUE(Reported(err.get(), kReporter, 4, "Insufficient data in gridTic definition"));
  Record(grid_)->labelSizeUnits = units;
  // A grid projection without the frame's.
  Eprj_ProParameters *geographic = eprj_ProParametersCreate(nullptr);
  eant_GridTicGroupElementSetDestProj(grid_, geographic, nullptr);
  eprj_ProParametersFree(&geographic);
  // Generate passes no frame projection by default, so the grid's values cannot be carried into
  // the frame.
  Generate(err);
  EXPECT_TRUE(Reported(err.get(), kReporter, 3, "mapProParams required to reproject grid/ticks"));
  EXPECT_EQ(old, grid_->child);
  // The transforms are null as well, yet the error must name the element, so the element is
  // checked first.
  eant_GridTicGroupElementGenerateRotatedGridTic(nullptr, info_, conversion_, "meters", nullptr, nullptr, nullptr,
                                                 nullptr, nullptr, 0, &err);
  EXPECT_TRUE(Reported(err.get(), kReporter, 1, "Invalid input element"));
}

// A grid in a projection of its own leaves alone the pair an application made and has yet to
// fill.
TEST_F(RotatedGridTest, AGridOfItsOwnProjectionLeavesTheApplicationsPendingPair) {
  ErrorSlot err;
  Grid(0, err);
  estr_StringListDelete(labels_, nullptr);
  labels_ = nullptr;
  Eant_GridTic *r = Record(grid_);
  // Two full lines at 10 and 20 give the generation something to reproject.
  r->horizFullGrid = 1;
  r->horizNumberOfTics = 2;
  r->horizStartPos = 10;
  r->horizSpacing = 10;
  // The record owns its projection, so the old one is released before the new one takes its place.
  // The frame's projection, map, stays with the test and is freed at the end.
  eprj_ProParametersFree(&r->destProj);
  r->destProj = taviron::testing::ProjectionRecord(1, 12);
  Eprj_ProParameters *map = taviron::testing::ProjectionRecord(1, 11);
  // Only the pending pair is judged here. Whether the generation itself succeeds is not asserted.
  EXPECT_TRUE(taviron::testing::PendingPairKept([&] {
    CapturedOutput out;
    Generate(err, 0, "meters", map);
  }));
  eprj_ProParametersFree(&map);
}

TEST_F(RotatedGridTest, LinesWithoutLabelsMakeOnlyAPolylineGroupInTheGridUnits) {
  // The grid's meters against the frame's map units: equal names in any case give the grid values
  // as they stand; feet carry them.
  const struct {
    const char *mapUnits;
    // Frame units per grid meter: 10 meters become 10 / 0.3048 = 32.81 feet and 20 become 65.62,
    // both still within the frame's width of 100.
    double scale;
  } cases[] = {{"meters", 1}, {"METERS", 1}, {"feet", 1 / 0.3048}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.mapUnits);
    // Each case needs a fresh grid, and Grid overwrites grid_ without freeing it. In the first
    // round grid_ is still null.
    eant_ElementFreeElement(&grid_);
    ErrorSlot err;
    Grid(0, err);
    estr_StringListDelete(labels_, nullptr);
    labels_ = nullptr;
    Record(grid_)->horizFullGrid = 1;
    Record(grid_)->horizNumberOfTics = 2;
    Record(grid_)->horizStartPos = 10;
    Record(grid_)->horizSpacing = 10;
    CapturedOutput out;
    Generate(err, 0, c.mapUnits);
    ASSERT_FALSE(err) << Chain(err.get());
    EXPECT_EQ(ChildNames(), std::vector<std::string>{"Polyline Group"});
    // The naming step reports the absent label group on the error output only. The generation
    // still succeeds, as the check of err above shows.
    EXPECT_NE(out.Err().find("NameGridTicElements: Error element or element child is null"), std::string::npos)
        << out.Err();
    const std::vector<Eant_Element *> lines = Group("Polyline Group");
    ASSERT_EQ(lines.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
      const Points points = PolylinePoints(lines[i]);
      ASSERT_EQ(points.size(), 2u);
      // Only the grid values are scaled. The frame is already in map units, so the lines run from
      // y 0 to 100 in every case.
      EXPECT_NEAR(points[0].first, 10.0 * static_cast<double>(i + 1) * c.scale, 1e-9);
      EXPECT_NEAR(points[0].second, 0, 1e-9);
      EXPECT_NEAR(points[1].second, 100, 1e-9);
    }
  }
}

TEST_F(RotatedGridTest, TicsOfATurnedFrameStartOnItsSidesAndRunAlongTheGridLines) {
  ErrorSlot err;
  // Turned by 30 degrees the frame spans x from -18.30 to 118.30, so all nine values cross it,
  // each on two sides. x = 10 meets sides 0 and 3, x = 90 meets sides 1 and 2, and together the
  // values reach all four sides.
  Grid(M_PI / 6, err);
  estr_StringListDelete(labels_, nullptr);
  labels_ = nullptr;
  Eant_GridTic *r = Record(grid_);
  // Different lengths let the loop tell outside tics (3) from inside tics (2). The vertical
  // lengths stay 0, so no tics of the y values mix in.
  r->horizLengthOutside = 3;
  r->horizLengthInside = 2;
  CapturedOutput out; // the naming finds no label group and says so
  Generate(err);
  ASSERT_FALSE(err) << Chain(err.get());
  const std::vector<Eant_Element *> tics = Group("Polyline Group");
  ASSERT_FALSE(tics.empty());
  std::set<int> outsideSides, insideSides;
  for (Eant_Element *tic : tics) {
    const Points points = PolylinePoints(tic);
    ASSERT_EQ(points.size(), 2u);
    // A tic's first point is its foot on the frame; its second is the free end.
    const int side = SideOf(corners_, points[0]);
    EXPECT_NE(side, -1) << points[0].first << ", " << points[0].second;
    // Along a grid line of constant x, one of the grid values.
    EXPECT_NEAR(points[0].first, points[1].first, 1e-9);
    // The small offset keeps a value just under a multiple, such as 19.9999999999, from giving a
    // remainder near 10 instead of 0.
    EXPECT_NEAR(std::fmod(points[0].first + 1e-9, 10.0), 0, 1e-6);
    // The free end decides the kind of tic, because the foot lies on the frame for both.
    const bool inside = InsideSquare(corners_, points[1]);
    EXPECT_NEAR(std::fabs(points[1].second - points[0].second), inside ? 2 : 3, 1e-9);
    (inside ? insideSides : outsideSides).insert(side);
  }
  EXPECT_EQ(insideSides, (std::set<int>{0, 1, 2, 3}));
  // Outside tics of the x values stand only on the bottom and top sides here, although their lines
  // also cross sides 0 and 2. Inside tics appear at every crossing.
  EXPECT_EQ(outsideSides, (std::set<int>{1, 3}));
}

TEST_F(RotatedGridTest, LabelsTakeTheRotationAndStandOnAllSidesWhenPreferred) {
  // The handler is installed for the whole process, so it must be taken out again at the end of
  // the test.
  epmg_PreferenceImplementationMethodsSet(EPMG_METHOD_GET, &PreferenceGet, 0, nullptr);
  for (int32_t allSides : {0, 1}) {
    SCOPED_TRACE(allSides);
    // Set before Generate, which is where the preference is read.
    preferenceAllSides = allSides;
    eant_ElementFreeElement(&grid_);
    ErrorSlot err;
    Grid(M_PI / 6, err);
    SetLabels();
    Record(grid_)->horizLengthOutside = 3;
    // Together with the outside length of 3 this puts the label anchors 3 + 1 = 4 from the frame.
    Record(grid_)->labelMargin = 1;
    Generate(err, 0.25);
    ASSERT_FALSE(err) << Chain(err.get());
    EXPECT_EQ(ChildNames(), (std::vector<std::string>{"Polyline Group", "Label Group"}));
    const std::vector<Eant_Element *> labels = Group("Label Group");
    ASSERT_FALSE(labels.empty());
    std::set<int> sides;
    for (Eant_Element *label : labels) {
      const auto *text = static_cast<const Eant_Text *>(label->info);
      EXPECT_DOUBLE_EQ(text->orientation, 0.25); // the engine's angle 0 plus the rotation
      // The anchor lies 4 along the vertical grid line from its crossing with a side.
      const std::pair<double, double> up{text->origin->x, text->origin->y + 4}, down{text->origin->x, text->origin->y - 4};
      // A label below the frame finds its side through up, one above through down. The probe that
      // misses yields -1, so the larger result is the side. For x = 50 the bottom crossing is at y
      // -7.74 and the anchor at -11.74, so up lands on side 1.
      const int side = std::max(SideOf(corners_, up), SideOf(corners_, down));
      EXPECT_NE(side, -1);
      sides.insert(side);
    }
    EXPECT_EQ(sides, allSides ? (std::set<int>{0, 1, 2, 3}) : (std::set<int>{1, 3}));
  }
  // Without this, later tests in the same process would still get their preferences from
  // PreferenceGet.
  epmg_PreferenceImplementationMethodsSet(EPMG_METHOD_GET, nullptr, 0, nullptr);
}

TEST_F(RotatedGridTest, LabelsOutsideTheFrameAreNamedBySide) {
  ErrorSlot err;
  Grid(0, err);
  SetLabels();
  Record(grid_)->horizLengthOutside = 3;
  Record(grid_)->labelMargin = 1;
  Generate(err);
  ASSERT_FALSE(err) << Chain(err.get());
  std::vector<std::string> names;
  for (Eant_Element *label : Group("Label Group")) names.push_back(NameOf(label));
  // Nine values, each labelled on two sides. The bottom labels come first, then the top ones.
  ASSERT_EQ(names.size(), 18u);
  EXPECT_EQ(names[0], "Bottom horizontal label 0:0");
  EXPECT_EQ(names[8], "Bottom horizontal label 0:8");
  EXPECT_EQ(names[9], "Top horizontal label 0:0");
  // The two sides number differently: along the bottom the running index stands after the colon
  // (0:8), along the top before it (8:0).
  EXPECT_EQ(names[17], "Top horizontal label 8:0");
}

TEST_F(RotatedGridTest, AGenerationThatRunsOutOfMemoryLeavesNothingBehind) {
  taviron::testing::SweepOptions options;
  // The grid is built here, outside the call under test, so only allocations of the generation are
  // made to fail.
  options.prepare = [&] {
    ErrorSlot err;
    Grid(M_PI / 6, err);
    SetLabels();
    Eant_GridTic *r = Record(grid_);
    r->neatLineFlag = 1;
    r->horizLengthOutside = 2;
    r->vertLengthInside = 1;
    // Two values per axis keep the number of allocations small, while the neat line, tics and
    // labels all still take part.
    r->horizNumberOfTics = r->vertNumberOfTics = 2;
  };
  options.finish = [&] { eant_ElementFreeElement(&grid_); };
  options.newStride = 17;
  options.limit = 20000;
  // The measuring layer's box, drawing and preference may fail alone: labels are then measured
  // without them.
  options.heapThrough = 1500;
  CapturedOutput out;
  const auto counts = taviron::testing::SweepAllocationFailures(
      [&](Eerr_ErrorReport **err) {
        // Called directly and not through Generate, because the sweep hands in its own error
        // pointer.
        eant_GridTicGroupElementGenerateRotatedGridTic(grid_, info_, conversion_, "meters", unity_.get(), unity_.get(),
                                                       unity_.get(), unity_.get(), nullptr, 0.1, err);
        if (*err) {
          // The prepared grid has no children yet, so any child after a failure would be a partly
          // built group left behind.
          EXPECT_EQ(nullptr, grid_->child);
        }
        return !*err;
      },
      options);
  // Guards against a sweep that ends early and so proves little.
  EXPECT_LT(100, counts.heap);
}

TEST_F(RotatedGridTest, AGeneratedGridReadsBackAndDrawsTheSame) {
  ErrorSlot err;
  Grid(M_PI / 12, err);
  // This must come before SetLabels, which deletes the list and clears labels_.
  eant_GridTicGroupElementSetVertLabels(grid_, labels_, nullptr); // as many labels as values, as stored
  SetLabels();
  Eant_GridTic *r = Record(grid_);
  r->neatLineFlag = 1;
  r->neatLineMargin = 2;
  r->horizFullGrid = 1;
  r->horizLengthOutside = r->vertLengthOutside = 2;
  r->labelMargin = 1;
  Generate(err, 0);
  ASSERT_FALSE(err) << Chain(err.get());
  // Asserted rather than expected, because front() below needs the polyline group to exist.
  ASSERT_EQ(ChildNames(), (std::vector<std::string>{"Polyline Group", "Label Group"}));
  // The neat line first, moved inward off the frame.
  const Points neat = PolylinePoints(Group("Polyline Group").front());
  ASSERT_EQ(neat.size(), 8u);
  for (const auto &p : neat) EXPECT_TRUE(InsideSquare(corners_, p));
  // A fatal failure inside the helper only returns from the helper. The wrapper stops this test as
  // well.
  ASSERT_NO_FATAL_FAILURE(WriteGridLayer(grid_, "rotated.ovr", err));
  const std::vector<uint32_t> before = Painted(info_, 140, 140);
  // Makes sure there is a picture to compare: two blank ones would also be equal.
  EXPECT_LT(100, std::count(before.begin(), before.end(), 1u));
  Eant_AnnotationInfo *read = ReadGridLayer("rotated.ovr", 1, err);
  ASSERT_NE(nullptr, read) << Chain(err.get());
  const std::vector<std::string> namesA = DescendantNames(info_->elements);
  EXPECT_EQ(namesA, DescendantNames(read->elements));
  EXPECT_NE(std::find(namesA.begin(), namesA.end(), "Full horizontal grid segment 0"), namesA.end());
  EXPECT_EQ(before, Painted(read, 140, 140));
  // The layer read back is separate from info_ and belongs to this test.
  eant_AnnotationInfoFree(&read);
}

// A geographic grid over a UTM frame of 100 km drawn at 1:1000 on paper in meters: meridians and
// parallels bend on paper, and the drawn lines follow them within one paper point.
TEST_F(RotatedGridTest, AGeographicGridOverAUtmFrameFollowsItsMeridians) {
  taviron::lower::ProParametersPtr utmHeld(Projection(1, 11)),
      geographicHeld(Projection(0, 0));
  Eprj_ProParameters *utm = utmHeld.get(), *geographic = geographicHeld.get();
  ErrorSlot err;
  // The pair runs from utm to geographic. Direction 0 below turns ground meters into degrees and
  // direction 1 turns degrees back into meters.
  taviron::lower::Owned<Eprj_ProjectionPair, eprj_ProjectionPairFree> pairHeld(
      eprj_ProjectionPairInit(nullptr, utm, geographic, &err));
  Eprj_ProjectionPair *pair = pairHeld.get();
  ASSERT_NE(pair, nullptr) << Chain(err.get());
  const double x0 = 400000, y0 = 3600000, x1 = 500000, y1 = 3700000;
  // The same corner order as in Turned, so side 0 is again the left one.
  corners_ = {{x0, y1}, {x0, y0}, {x1, y0}, {x1, y1}};
  Efga_CoordinateBlock *sides = Sides(corners_);
  Estr_StringList *none = estr_StringListCreate(0, nullptr);
  // No label size, units or style are given, since both label lists are empty. The full grid flags
  // are 1 on both axes, with meridians from -118.0 and parallels from 32.6 in steps of 0.25.
  grid_ = eant_GridTicGroupElementSetValues(
      nullptr, nullptr, conversion_, &err, EANT_ELEMKEY_GRIDTICFRAMESIDES, sides, EANT_ELEMKEY_GRIDTICHORIZLABELS, none,
      EANT_ELEMKEY_GRIDTICVERTLABELS, none, EANT_ELEMKEY_GRIDTICSIZEUNITS, "meters", EANT_ELEMKEY_GRIDTICUNITTYPE,
      GT_DD, EANT_ELEMKEY_GRIDTICHORIZONTAL, line_, 1, 0.0, 0.0, 0.0, -118.0, 0.25, EANT_ELEMKEY_GRIDTICVERTICAL,
      line_, 1, 0.0, 0.0, 0.0, 32.6, 0.25, EANT_ELEMKEY_GRIDTICDESTPROJ, geographic, EANT_ELEMKEY_GRIDTICNEATLINE, 0,
      0.0, line_, EANT_ELEMKEY_END);
  efga_CoordBlockDelete(sides, nullptr);
  estr_StringListDelete(none, nullptr);
  // Four values each: meridians -118.0 to -117.25 and parallels 32.6 to 33.35.
  Record(grid_)->horizNumberOfTics = Record(grid_)->vertNumberOfTics = 4;
  taviron::lower::XFormPtr toPaper(exfr_XFormCreateUsingCoeffs(0.001, 0, 0, 0, 0.001, 0, nullptr));
  // The inverse of toPaper, so the generated points come back in ground meters.
  taviron::lower::XFormPtr toLayer(exfr_XFormCreateUsingCoeffs(1000, 0, 0, 0, 1000, 0, nullptr));
  CapturedOutput out;
  eant_GridTicGroupElementGenerateRotatedGridTic(grid_, info_, conversion_, "meters", unity_.get(), unity_.get(),
                                                 toPaper.get(), toLayer.get(), utm, 0, &err);
  ASSERT_FALSE(err) << Chain(err.get());
  // 0.0254 / 72 is a point in meters on paper; times 1000 it is about 0.353 meters on the ground.
  const double point = 0.0254 / 72 * 1000; // one paper point on the ground
  int curved = 0, lines = 0;
  for (Eant_Element *line : Group("Polyline Group")) {
    const Points points = PolylinePoints(line);
    ASSERT_GE(points.size(), 2u);
    ++lines;
    // A line that needs no bending has two points, so more than two means the generator added some
    // to follow a curve.
    curved += points.size() > 2;
    // Which grid line: the geographic coordinates of its first point.
    std::vector<double> xy;
    // For n points xy holds the points first and then the n - 1 middles, so entry k is a point
    // when k < n and otherwise the middle of stretch k - n.
    for (const auto &p : points) xy.insert(xy.end(), {p.first, p.second});
    for (std::size_t k = 0; k + 1 < points.size(); ++k)
      xy.insert(xy.end(), {(points[k].first + points[k + 1].first) / 2, (points[k].second + points[k + 1].second) / 2});
    // The transform works in place: from here on xy holds degrees, while points still holds the
    // drawn meters.
    ASSERT_EQ(0, eprj_ProjectionPairTransform(pair, 0, static_cast<int32_t>(xy.size() / 2), xy.data(), nullptr));
    // remainder measures to the nearest multiple on either side, so a longitude slightly below a
    // grid value is recognised as well.
    const bool meridian = std::fabs(std::remainder(xy[0] + 118.0, 0.25)) < 1e-3;
    // Snaps to the nearest grid value: longitude -117.7501 gives 0.2499 / 0.25, rounded to 1, and
    // so -117.75.
    const double value = meridian ? -118.0 + 0.25 * std::round((xy[0] + 118.0) / 0.25)
                                  : 32.6 + 0.25 * std::round((xy[1] - 32.6) / 0.25);
    // Every point and every middle of a stretch, carried back onto its grid line, moves less than
    // a paper point.
    for (std::size_t k = 0; k < xy.size() / 2; ++k) {
      // Fixes the coordinate that is constant along the line at its exact value and keeps the
      // other one as drawn. Transformed back, this is the place on the true grid line to compare
      // with.
      double on[2] = {meridian ? value : xy[2 * k], meridian ? xy[2 * k + 1] : value};
      ASSERT_EQ(0, eprj_ProjectionPairTransform(pair, 1, 1, on, nullptr));
      const auto &p = k < points.size() ? points[k]
                                        : std::pair{(points[k - points.size()].first + points[k - points.size() + 1].first) / 2,
                                                    (points[k - points.size()].second + points[k - points.size() + 1].second) / 2};
      EXPECT_LT(std::hypot(on[0] - p.first, on[1] - p.second), point) << (meridian ? "meridian " : "parallel ") << value;
    }
  }
  EXPECT_EQ(lines, 8);
  // Without a bent line the distance checks would say nothing about following a curve.
  EXPECT_GT(curved, 0);
}

} // namespace
