/*
 * Tests the eaoi_ calls that build, copy, merge, split, measure, print and delete areas of
 * interest (AOIs). Fixture helpers such as Square, Map and Layer supply the input, and one
 * ErrorSlot per test is passed from call to call, so the tests can check both the result and the
 * reported error. Adding a member stores a copy, which is why the tests free their own objects as
 * well as the AOIs. Boxes returned by the calls also belong to the test and are freed after each
 * check.
 */
#include <cmath>
#include <string>

#include "aoi_testing.h"
#include "egda_points.h"

namespace {

using namespace taviron::testing;

// Two corners in stored order. The first need not be the smaller one: the intersection of disjoint
// squares is expected with x1 = 10 and x2 = 2.
struct Box {
  double x1, y1, x2, y2;
};
// Point 0 of the view is the first corner and point 1 the second; the values are passed on without
// sorting, so crossed corners stay visible.
Box Corners(const Evec_Bbox *box) {
  taviron::lower::PointView v(*box);
  return {v.X(0), v.Y(0), v.X(1), v.Y(1)};
}
// On a null box the ASSERT leaves only this helper, before Corners would dereference it; the
// calling test carries on with its next line.
void ExpectBox(const Evec_Bbox *box, Box want) {
  ASSERT_NE(nullptr, box);
  const Box got = Corners(box);
  EXPECT_DOUBLE_EQ(want.x1, got.x1);
  EXPECT_DOUBLE_EQ(want.y1, got.y1);
  EXPECT_DOUBLE_EQ(want.x2, got.x2);
  EXPECT_DOUBLE_EQ(want.y2, got.y2);
}

// The serial number names a state of the member list: create, add and merge take the next one,
// a copy keeps its source's; the first AOI of the process has 0.
TEST_F(AoiTest, SerialNumbersFollowTheMemberList) {
  ErrorSlot err;
  Eaoi_AreaOfInterest *a = eaoi_AreaOfInterestCreate(EAOI_UNION, &err);
  ASSERT_NE(nullptr, a);
  // Serial numbers come from one counter of the process: each change takes the next one.
  const int32_t start = a->serialnum;
  EXPECT_EQ(EAOI_UNION, a->operation);
  Eaoi_AoiObject *square = Square(0, 0, 10);
  ASSERT_EQ(0, eaoi_AddAoiObject(a, square, &err)) << Chain(err);
  // If start is 0, the add brings the AOI to 1, the copy also shows 1, and b then gets 2. That
  // last value proves that copying used up no number.
  const int32_t first = a->serialnum;
  EXPECT_EQ(start + 1, first);
  EXPECT_EQ(1, a->numobjects);
  Eaoi_AreaOfInterest *copy = eaoi_AreaOfInterestCopy(a, &err);
  ASSERT_NE(nullptr, copy);
  EXPECT_EQ(first, copy->serialnum);
  EXPECT_EQ(1, copy->numobjects);
  Eaoi_AreaOfInterest *b = eaoi_AreaOfInterestCreate(EAOI_UNION, &err);
  EXPECT_EQ(first + 1, b->serialnum);
  Eaoi_AreaOfInterest *merged = eaoi_AoiMerge(a, copy, &err);
  ASSERT_NE(nullptr, merged) << Chain(err);
  EXPECT_EQ(2, merged->numobjects);
  // Only the order is checked here, so a merge may take more than one number on its way to the
  // result.
  EXPECT_GT(merged->serialnum, b->serialnum);
  for (auto *area : {a, copy, b, merged}) eaoi_AreaOfInterestDelete(area, &err);
  // The AOI stored a copy of the square, so the original is still the test's to free.
  eaoi_AoiObjectDelete(square, &err);
}

// A member is added when its projection matches the last member's; the AOI stays as it was
// otherwise. A new member drops the cached pixel box, which described the old list.
TEST_F(AoiTest, AddingChecksProjectionsAndDropsTheCachedBox) {
  ErrorSlot err;
  EXPECT_EQ(-1, eaoi_AddAoiObject(nullptr, nullptr, &err));
  EXPECT_TRUE(Reported(err, "eaoi_AddAoiObject", 2851, "AoiStructure is NULL!"));

  Eprj_MapInfo *utm = Map("UTM");
  Eaoi_AoiObject *plain = Square(0, 0, 1);
  Eaoi_AoiObject *mapped = Square(5, 5, 1, utm);
  Eaoi_AoiObject *mappedToo = Square(8, 8, 1, utm);
  Eaoi_AreaOfInterest *area = eaoi_AreaOfInterestCreate(EAOI_UNION, &err);
  ASSERT_EQ(0, eaoi_AddAoiObject(area, mapped, &err)) << Chain(err); // an empty AOI takes any member
  const int32_t serial = area->serialnum;
  // The last member carries the UTM map information and this one has none, so the projections
  // differ. The count and serial number checked below must be untouched by the refused add.
  EXPECT_EQ(-1, eaoi_AddAoiObject(area, plain, &err));
  EXPECT_TRUE(Reported(err, "eaoi_AddAoiObject", 2, "Projections are not the same!"));
  EXPECT_EQ(1, area->numobjects);
  EXPECT_EQ(serial, area->serialnum);

  // The cached box is set by hand so that the next add has something to drop.
  area->boundingBox = eirf_RectangleCreate(0, 1, 0, 1, nullptr);
  ASSERT_EQ(0, eaoi_AddAoiObject(area, mappedToo, &err)) << Chain(err);
  EXPECT_EQ(nullptr, area->boundingBox);
  EXPECT_EQ(2, area->numobjects);
  EXPECT_NE(mappedToo, area->objects[1]); // the AOI holds its own copy
  Evec_Bbox *box = eaoi_AreaOfInterestMapBBoxCompute(area, &err);
  // The squares cover 5 to 6 and 8 to 9 on both axes, so their union runs from 5 to 9.
  ExpectBox(box, {5, 5, 9, 9});
  evec_BboxDelete(box, nullptr);

  // A member of no known kind stops the deletion; the AOI keeps it.
  area->objects[1]->aoitype = 42;
  // The same pointer is used again below, so a stopped deletion must leave the AOI itself
  // allocated.
  eaoi_AreaOfInterestDelete(area, &err);
  EXPECT_TRUE(Reported(err, "eaoi_AreaOfInterestDelete", 2684, "Error returned from eaoi_AoiObjectDelete"));
  ASSERT_EQ(1, area->numobjects);
  // The other member is gone and the one marked 42 now sits at index 0. Giving it back a known
  // kind lets the second deletion finish.
  area->objects[0]->aoitype = EAOI_ANNOTATION_OBJECT;
  eaoi_AreaOfInterestDelete(area, &err);
  EXPECT_FALSE(err);
  for (auto *member : {plain, mapped, mappedToo}) eaoi_AoiObjectDelete(member, &err);
  eprj_MapInfoFree(&utm);
}

TEST_F(AoiTest, MergingAndSplitting) {
  ErrorSlot err;
  // Two null inputs give a null result without an error, unlike the mismatch below, which gives
  // null with one.
  EXPECT_EQ(nullptr, eaoi_AoiMerge(nullptr, nullptr, &err));
  EXPECT_FALSE(err);
  Eaoi_AreaOfInterest *uni = eaoi_AreaOfInterestCreate(EAOI_UNION, &err);
  Eaoi_AreaOfInterest *inter = eaoi_AreaOfInterestCreate(EAOI_INTERSECTION, &err);
  EXPECT_EQ(nullptr, eaoi_AoiMerge(uni, inter, &err));
  EXPECT_TRUE(Reported(err, "eaoi_AoiMerge", 3017, "The operations of the two AoiStructures are not the same!"));

  Eaoi_AoiObject *members[] = {Square(0, 0, 1), Square(2, 0, 1), Square(4, 0, 1)};
  for (auto *m : members) ASSERT_EQ(0, eaoi_AddAoiObject(inter, m, &err)) << Chain(err);
  // With one side null the merge still builds a new AOI with a later serial number; it does not
  // hand back the input, and both are deleted separately.
  Eaoi_AreaOfInterest *alone = eaoi_AoiMerge(nullptr, inter, &err);
  ASSERT_NE(nullptr, alone) << Chain(err);
  EXPECT_EQ(3, alone->numobjects);
  EXPECT_EQ(EAOI_INTERSECTION, alone->operation);
  EXPECT_GT(alone->serialnum, inter->serialnum);

  // Splitting yields one AOI per member, in member order, each keeping the source's operation.
  Eaoi_AoiStack *stack = eaoi_AoiSplit(inter, &err);
  ASSERT_NE(nullptr, stack) << Chain(err);
  ASSERT_EQ(3, stack->count);
  for (int32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(1, stack->aois[i]->numobjects);
    EXPECT_EQ(EAOI_INTERSECTION, stack->aois[i]->operation);
    Evec_Bbox *box = eaoi_AreaOfInterestMapBBoxCompute(stack->aois[i], &err);
    // For i = 1 the expected box is {2, 0, 3, 1}, the square added second.
    ExpectBox(box, {2.0 * i, 0, 2.0 * i + 1, 1});
    evec_BboxDelete(box, nullptr);
  }
  Eaoi_AoiStack *copy = eaoi_AoiStackCopy(stack, &err);
  ASSERT_NE(nullptr, copy) << Chain(err);
  EXPECT_EQ(stack->aois[2]->serialnum, copy->aois[2]->serialnum);
  // The copy goes first and the original stack is deleted after it, so the two must not share
  // AOIs.
  eaoi_AoiStackDelete(copy, &err);
  eaoi_AoiStackDelete(stack, &err);
  for (auto *area : {uni, inter, alone}) eaoi_AreaOfInterestDelete(area, &err);
  for (auto *m : members) eaoi_AoiObjectDelete(m, &err);
}

// Union spans both boxes; the intersection of disjoint boxes keeps its crossed corners.
TEST_F(AoiTest, MapBoxesOfMembersAndAois) {
  ErrorSlot err;
  Eaoi_AoiObject *left = Square(0, 0, 2), *right = Square(10, 5, 2);
  Evec_Bbox *box = eaoi_AoiObjectMapBBoxCompute(left, &err);
  ExpectBox(box, {0, 0, 2, 2});
  evec_BboxDelete(box, nullptr);
  // The squares are 0 to 2 on both axes, and 10 to 12 by 5 to 7. Union takes the outermost values,
  // {0, 0, 12, 7}. Intersection takes the larger minima, 10 and 5, and the smaller maxima, 2 and
  // 2, so the first corner lies beyond the second.
  const struct {
    int32_t operation;
    Box want;
  } cases[] = {{EAOI_UNION, {0, 0, 12, 7}}, {EAOI_INTERSECTION, {10, 5, 2, 2}}};
  for (const auto &c : cases) {
    Eaoi_AreaOfInterest *area = eaoi_AreaOfInterestCreate(c.operation, &err);
    EXPECT_EQ(nullptr, eaoi_AreaOfInterestMapBBoxCompute(area, &err)); // no members, no box
    EXPECT_FALSE(err);
    eaoi_AddAoiObject(area, left, &err);
    eaoi_AddAoiObject(area, right, &err);
    box = eaoi_FindMapBboxOfAoiStructure(area, 0, 0, 0, 0, &err);
    ExpectBox(box, c.want);
    evec_BboxDelete(box, nullptr);
    eaoi_AreaOfInterestDelete(area, &err);
  }
  Evec_Bbox *a = eaoi_AoiObjectMapBBoxCompute(left, &err);
  EXPECT_EQ(nullptr, eaoi_MapBboxOperation(a, a, 7, &err));
  EXPECT_TRUE(Reported(err, "eaoi_MapBboxOperation", 2, "No such operation!"));
  // A null first box counts as nothing gathered yet: the result equals the second box but is a new
  // allocation, so both must be freed.
  Evec_Bbox *fresh = eaoi_MapBboxOperation(nullptr, a, EAOI_UNION, &err);
  ASSERT_NE(nullptr, fresh);
  EXPECT_NE(a, fresh);
  ExpectBox(fresh, {0, 0, 2, 2});
  evec_BboxDelete(fresh, nullptr);
  evec_BboxDelete(a, nullptr);

  // Vector members have no box and add nothing to an AOI's.
  Eaoi_AoiObject *vector = eaoi_VectorAoiObjectCreate("roads.shp", nullptr, EVEC_ARC_LAYER, nullptr, nullptr, &err);
  ASSERT_NE(nullptr, vector);
  // Null without an error means that there is no box; callers need the error slot to tell this
  // from a failure.
  EXPECT_EQ(nullptr, eaoi_AoiObjectMapBBoxCompute(vector, &err));
  EXPECT_FALSE(err);
  eaoi_AoiObjectDelete(vector, &err);
  eaoi_AoiObjectDelete(left, &err);
  eaoi_AoiObjectDelete(right, &err);
}

// A raster member reads the layer's map information; its own box takes the stored centres, the
// box an AOI folds their minima and maxima.
TEST_F(AoiTest, RasterMembers) {
  ErrorSlot err;
  const std::string name = Layer("classes.img", 4, 3);
  Egda_BaseData *table = egda_BaseDataCreate(2, 1, EGDA_TYPE_S32, EGDA_TABLE, nullptr, nullptr);
  EXPECT_EQ(nullptr, eaoi_AoiObjectCreateRaster(nullptr, table, &err));
  EXPECT_TRUE(Reported(err, "eaoi_AoiObjectCreateRaster", 6345, "Null raster layer object name"));
  EXPECT_EQ(nullptr, eaoi_AoiObjectCreateRaster(name.c_str(), nullptr, &err));
  EXPECT_TRUE(Reported(err, "eaoi_AoiObjectCreateRaster", 6352, "Null raster layer object table"));
  // No layer was made under this name, so the inner creation call fails, and the outer one reports
  // the error under its own name.
  EXPECT_EQ(nullptr, eaoi_RasterAoiObjectCreate((dir_ / "gone.img(:Layer_1)").c_str(), table, 0, 0, &err));
  EXPECT_TRUE(Reported(err, "eaoi_RasterAoiObjectCreate", 6281, "eaoi_AoiObjectCreateRaster"));

  Eaoi_AoiObject *raster = eaoi_RasterAoiObjectCreate(name.c_str(), table, 0, 0, &err);
  ASSERT_NE(nullptr, raster) << Chain(err);
  auto *info = static_cast<Eaoi_RasterAoiInfo *>(raster->info);
  ASSERT_NE(nullptr, info->mapInfo);
  EXPECT_EQ(0, info->rows);
  Evec_Bbox *box = eaoi_AoiObjectMapBBoxCompute(raster, &err);
  // The layer is 4 by 3 and the box joins cell centres, not cell edges: columns at 0 to 3 and rows
  // at 0 down to -2 give spans of 3 and 2.
  ExpectBox(box, {0, -2, 3, 0});
  evec_BboxDelete(box, nullptr);
  Eaoi_AoiObject *copy = eaoi_AoiObjectCopy(raster, &err);
  ASSERT_NE(nullptr, copy) << Chain(err);
  EXPECT_STREQ(name.c_str(), static_cast<Eaoi_RasterAoiInfo *>(copy->info)->filename);
  Eaoi_AreaOfInterest *area = eaoi_AreaOfInterestCreate(EAOI_UNION, &err);
  ASSERT_EQ(0, eaoi_AddAoiObject(area, copy, &err)) << Chain(err);
  box = eaoi_AreaOfInterestMapBBoxCompute(area, &err);
  ExpectBox(box, {0, -2, 3, 0});
  evec_BboxDelete(box, nullptr);
  eaoi_AreaOfInterestDelete(area, &err);
  eaoi_AoiObjectDelete(copy, &err);
  eaoi_AoiObjectDelete(raster, &err);
  egda_BaseDataDelete(table, nullptr);
}

// A block that cannot become a member is left out; the AOI of the others comes with a warning
// naming it.
TEST_F(AoiTest, CoordinateBlocksThatFailAreNamed) {
  ErrorSlot err;
  Efga_CoordinateBlock *good = Ring({{0, 0}, {1, 0}, {1, 1}, {0, 0}});
  // The same block appears twice and becomes two members. The null entry sits at index 1, the
  // number that ends the warning text.
  Efga_CoordinateBlock *blocks[] = {good, nullptr, good};
  Eaoi_AreaOfInterest *area = eaoi_AreaOfInterestCreateFromCoordBlocks(nullptr, nullptr, 3, blocks, &err);
  ASSERT_NE(nullptr, area);
  EXPECT_EQ(2, area->numobjects);
  EXPECT_EQ(EAOI_UNION, area->operation);
  // A usable AOI and a filled error slot come back together, so a set error alone does not mean
  // failure; the severity tells the two apart.
  ASSERT_TRUE(err);
  EXPECT_EQ(EERR_WARNING, err->severity);
  EXPECT_STREQ("eaoi_AreaOfInterestCreateFromCoordBlocks", err->reporter);
  EXPECT_STREQ("Coordinate blocks left out of the AOI: 1", err->message);
  eaoi_AreaOfInterestDelete(area, &err);
  // A count of 1 reaches only the first block, so the null entry is not read and no warning
  // follows.
  area = eaoi_AreaOfInterestCreateFromCoordBlocks(nullptr, nullptr, 1, blocks, &err);
  EXPECT_FALSE(err);
  eaoi_AreaOfInterestDelete(area, &err);
  efga_CoordBlockDelete(good, nullptr);
}

TEST_F(AoiTest, PrintShowsTheRecord) {
  ErrorSlot err;
  CapturedOutput out;
  eaoi_AreaOfInterestPrint(nullptr, &err);
  EXPECT_EQ(" sourceAoi is NULL! \n", out.Out());
  out.Clear();
  Eaoi_AreaOfInterest *area = eaoi_AreaOfInterestCreate(EAOI_INTERSECTION, &err);
  Eaoi_AoiObject *vector = eaoi_VectorAoiObjectCreate("roads.shp", nullptr, EVEC_POLYGON_LAYER, nullptr, nullptr, &err);
  eaoi_AddAoiObject(area, vector, &err);
  // Set by hand so that the printout has a box line; the four values appear in argument order with
  // six decimals.
  area->boundingBox = eirf_RectangleCreate(1, 2, 3, 4, nullptr);
  eaoi_AreaOfInterestPrint(area, &err);
  const std::string text = out.Out();
  // Each line is searched for separately, so neither the order of the lines nor any extra output
  // is checked.
  for (const char *line : {" numobjects = 1 \n", "       operation: Intersection \n",
                           "boundingBox = {1.000000, 2.000000, 3.000000, 4.000000}\n",
                           "\n ***************  Object 0  *************** \n", " Vector Object \n",
                           " file name: roads.shp \n", " layer type: 1 \n"})
    EXPECT_NE(std::string::npos, text.find(line)) << line << " not in\n" << text;
  eaoi_AreaOfInterestDelete(area, &err);
  eaoi_AoiObjectDelete(vector, &err);
}

TEST_F(AoiTest, CopyAndMergeUnderAllocationFailures) {
  ErrorSlot err;
  // Both members share this map information because the merge puts them in one list, and members
  // must match in projection.
  Eprj_MapInfo *utm = Map("UTM");
  Eaoi_AreaOfInterest *a = eaoi_AreaOfInterestCreate(EAOI_UNION, &err);
  Eaoi_AreaOfInterest *b = eaoi_AreaOfInterestCreate(EAOI_UNION, &err);
  Eaoi_AoiObject *square = Square(0, 0, 1, utm);
  Eaoi_AoiObject *vector = eaoi_VectorAoiObjectCreate("v", nullptr, EVEC_ARC_LAYER, nullptr, utm, &err);
  eaoi_AddAoiObject(a, square, &err);
  eaoi_AddAoiObject(b, vector, &err);
  // Gives the copy one more piece to duplicate, and so one more allocation that can fail.
  a->boundingBox = eirf_RectangleCreate(0, 1, 0, 1, nullptr);
  Eaoi_AreaOfInterest *made = nullptr;
  // The first lambda returns the result to the sweep and also keeps it in made, where the second
  // lambda finds it to delete.
  taviron::testing::SweepAllocationFailures([&](Eerr_ErrorReport **e) { return (made = eaoi_AreaOfInterestCopy(a, e)); },
                                            [&] { eaoi_AreaOfInterestDelete(made, nullptr); });
  taviron::testing::SweepAllocationFailures([&](Eerr_ErrorReport **e) { return (made = eaoi_AoiMerge(a, b, e)); },
                                            [&] { eaoi_AreaOfInterestDelete(made, nullptr); });
  // The sources are read by every run of both sweeps, so they can be freed only now.
  eaoi_AreaOfInterestDelete(a, &err);
  eaoi_AreaOfInterestDelete(b, &err);
  eaoi_AoiObjectDelete(square, &err);
  eaoi_AoiObjectDelete(vector, &err);
  eprj_MapInfoFree(&utm);
}

} // namespace
