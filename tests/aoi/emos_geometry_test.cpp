// The geometry of a mosaic: overlaps, neighbours, the matching order and the split of an added
// image into its own rectangle and side strips.
#include <array>
#include <cmath>
#include <cstdint>
#include <tuple>
#include <vector>

#include "aoi_testing.h"
#include "emos.h"
#include "emos_internal.h"

namespace {

using taviron::emos::Box;
using taviron::testing::AoiTest;
using taviron::testing::ErrorSlot;
using taviron::testing::Reported;
using Pair = std::tuple<int32_t, int32_t, int32_t>;

// An n x 1 structure of the boxes.
Emos_BboxStackStruc *Boxes(std::initializer_list<Box> boxes) {
  Emos_BboxStackStruc *stack = emos_BboxStackCreate(static_cast<int32_t>(boxes.size()), 1, nullptr);
  int32_t i = 0;
  for (const Box &b : boxes) b.WriteTo(stack->boxes[i++]);
  return stack;
}

Box Read(const Evec_Bbox *box) {
  Box b;
  EXPECT_TRUE(Box::Read(box, b));
  return b;
}

std::vector<Pair> Pairs(const Egda_BaseData *pairs) {
  std::vector<Pair> out;
  for (int32_t k = 0; pairs && k < pairs->rows; ++k)
    out.emplace_back(taviron::emos::PairAt(pairs, k, 0), taviron::emos::PairAt(pairs, k, 1),
                     taviron::emos::PairAt(pairs, k, 2));
  return out;
}

// The matching order of the boxes as emos_SetUp finds it: overlaps, neighbours, pairs.
std::vector<Pair> MatchingOrder(Emos_BboxStackStruc *boxes, int32_t reference) {
  const int32_t n = boxes->count;
  ErrorSlot err;
  Emos_BboxStackStruc *overlaps = emos_BboxStackStrucCreate(n, n, &err);
  for (int32_t i = 0; i < n; ++i)
    for (int32_t j = 0; j < n; ++j)
      overlaps->boxes[i * n + j] =
          i == j ? nullptr : emos_FindOverlapRectangle(nullptr, boxes->boxes[i], boxes->boxes[j], &err);
  Emos_FourNeighborList *list = emos_FourNeighborListCreate(n, &err);
  EXPECT_EQ(0, emos_FindOverlapNeighbors(list, overlaps, boxes, &err)) << Chain(err);
  Egda_BaseData *pairs = emos_FindMatchingPair(list, reference, &err);
  EXPECT_FALSE(err) << Chain(err);
  std::vector<Pair> out = Pairs(pairs);
  egda_BaseDataDelete(pairs, nullptr);
  emos_FourNeighborListDelete(list, nullptr);
  emos_BboxStackDelete(overlaps, nullptr);
  return out;
}

TEST(EmosGeometry, OverlapOfTwoBoxes) {
  struct Case {
    Box a, b;
    bool overlaps;
    Box expected;
  } cases[] = {
      {{0, 0, 10, 10}, {5, 2, 20, 8}, true, {5, 2, 10, 8}},
      {{0, 0, 10, 10}, {10, 0, 20, 10}, false, {}},  // touching along an edge
      {{0, 0, 10, 10}, {10, 10, 20, 20}, false, {}}, // touching at a corner
      {{0, 0, 10, 10}, {2, 2, 4, 4}, true, {2, 2, 4, 4}},
      {{0, 0, 10, 10}, {11, 0, 20, 10}, false, {}},
  };
  for (const Case &c : cases) {
    Emos_BboxStackStruc *boxes = Boxes({c.a, c.b});
    ErrorSlot err;
    Evec_Bbox *made = emos_FindOverlapRectangle(nullptr, boxes->boxes[0], boxes->boxes[1], &err);
    // A reused box is written in place, or deleted when there is no overlap.
    Evec_Bbox *reused =
        emos_FindOverlapRectangle(evec_BboxCreate(nullptr), boxes->boxes[1], boxes->boxes[0], &err);
    EXPECT_EQ(c.overlaps, made != nullptr) << c.b.x1;
    EXPECT_EQ(c.overlaps, reused != nullptr);
    if (made) {
      const Box m = Read(made), r = Read(reused);
      EXPECT_EQ(std::make_tuple(c.expected.x1, c.expected.y1, c.expected.x2, c.expected.y2),
                std::make_tuple(m.x1, m.y1, m.x2, m.y2));
      EXPECT_EQ(std::make_tuple(m.x1, m.y1, m.x2, m.y2), std::make_tuple(r.x1, r.y1, r.x2, r.y2));
    }
    evec_BboxDelete(made, nullptr);
    evec_BboxDelete(reused, nullptr);
    emos_BboxStackDelete(boxes, nullptr);
  }
}

TEST(EmosGeometry, MatchingOrderOfLayouts) {
  // Side by side, the reference on the left.
  Emos_BboxStackStruc *row = Boxes({{0, 0, 100, 100}, {90, 0, 190, 100}});
  EXPECT_EQ((std::vector<Pair>{{0, 1, EMOS_STEP_EAST}}), MatchingOrder(row, 0));
  EXPECT_EQ((std::vector<Pair>{{1, 0, EMOS_STEP_WEST}}), MatchingOrder(row, 1));
  emos_BboxStackDelete(row, nullptr);
  // 2 x 2, the reference at the lower left: east, north, then the north image's east neighbour.
  Emos_BboxStackStruc *grid =
      Boxes({{0, 0, 100, 100}, {90, 0, 190, 100}, {0, 90, 100, 190}, {90, 90, 190, 190}});
  EXPECT_EQ((std::vector<Pair>{{0, 1, EMOS_STEP_EAST}, {0, 2, EMOS_STEP_NORTH}, {2, 3, EMOS_STEP_EAST}}),
            MatchingOrder(grid, 0));
  // From the upper right: west, south, then west again.
  EXPECT_EQ((std::vector<Pair>{{3, 2, EMOS_STEP_WEST}, {3, 1, EMOS_STEP_SOUTH}, {1, 0, EMOS_STEP_WEST}}),
            MatchingOrder(grid, 3));
  emos_BboxStackDelete(grid, nullptr);
  // One image overlapped by six others, two of them on each of its sides and above and below.
  Emos_BboxStackStruc *star = Boxes({{100, 100, 200, 200},
                                     {190, 100, 290, 150},
                                     {190, 150, 290, 200},
                                     {10, 100, 110, 150},
                                     {10, 150, 110, 200},
                                     {100, 190, 200, 290},
                                     {100, 10, 200, 110}});
  const std::vector<Pair> order = MatchingOrder(star, 0);
  ASSERT_FALSE(order.empty());
  EXPECT_EQ(Pair(0, 1, EMOS_STEP_EAST), order[0]);
  std::vector<int> reached(7, 0);
  for (const auto &[a, b, direction] : order) reached.at(b) = reached.at(a) = 1;
  EXPECT_EQ(std::vector<int>(7, 1), reached);
  emos_BboxStackDelete(star, nullptr);
}

TEST(EmosGeometry, MatchingOrderEndsWhenNeighboursGoRound) {
  // Three images each the east neighbour of the one before, the last's that of the first: the
  // walk stops when it comes round instead of adding pairs for ever.
  Emos_FourNeighborList *list = emos_FourNeighborListCreate(3, nullptr);
  for (int32_t i = 0; i < 3; ++i) list->neighbors[i][EMOS_EAST] = (i + 1) % 3;
  list->neighbors[0][EMOS_NORTH] = 1;
  list->neighbors[1][EMOS_NORTH] = 2;
  list->neighbors[2][EMOS_NORTH] = 0;
  ErrorSlot err;
  Egda_BaseData *pairs = emos_FindMatchingPair(list, 0, &err);
  EXPECT_FALSE(err) << Chain(err);
  const std::vector<Pair> order = Pairs(pairs);
  EXPECT_LE(order.size(), 12u);
  EXPECT_EQ(Pair(0, 1, EMOS_STEP_EAST), order.at(0));
  egda_BaseDataDelete(pairs, nullptr);
  // No neighbours: no pairs, and no report.
  Emos_FourNeighborList *alone = emos_FourNeighborListCreate(2, nullptr);
  EXPECT_EQ(nullptr, emos_FindMatchingPair(alone, 0, &err));
  EXPECT_FALSE(err) << Chain(err);
  emos_FourNeighborListDelete(alone, nullptr);
  emos_FourNeighborListDelete(list, nullptr);
}

// A neighbour list naming an image it does not hold, or an image as its own neighbour (or whose
// records are missing) is reported, not taken for a list without pairs or a pair of one image.
TEST(EmosGeometry, MatchingOrderOfADamagedNeighbourListIsReported) {
  const struct {
    int32_t image, side, neighbour;
    const char *message;
  } cases[] = {
      {0, EMOS_EAST, 3, "Invalid neighbour 3 of image 0"},
      {0, EMOS_NORTH, -2, "Invalid neighbour -2 of image 0"},
      {2, EMOS_SOUTH, INT32_MAX, "Invalid neighbour 2147483647 of image 2"},
      {1, EMOS_WEST, INT32_MIN, "Invalid neighbour -2147483648 of image 1"},
      {0, EMOS_EAST, 0, "Invalid neighbour 0 of image 0"}, // its own neighbour: the pair (0, 0)
      {0, EMOS_SOUTH, 0, "Invalid neighbour 0 of image 0"},
      {2, EMOS_NORTH, 2, "Invalid neighbour 2 of image 2"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.message);
    Emos_FourNeighborList *list = emos_FourNeighborListCreate(3, nullptr);
    list->neighbors[0][EMOS_EAST] = 1;
    list->neighbors[c.image][c.side] = c.neighbour;
    ErrorSlot err;
    EXPECT_EQ(nullptr, emos_FindMatchingPair(list, 0, &err));
    EXPECT_TRUE(Reported(err, "emos_FindMatchingPair", 2, c.message)) << Chain(err);
    emos_FourNeighborListDelete(list, nullptr);
  }
  int32_t *records[2] = {nullptr, nullptr};
  Emos_FourNeighborList missing{2, records};
  ErrorSlot err;
  EXPECT_EQ(nullptr, emos_FindMatchingPair(&missing, 0, &err));
  EXPECT_TRUE(Reported(err, "emos_FindMatchingPair", 2, "The neighbours of image 0 are missing")) << Chain(err);
  // Nor are neighbours found into a list whose records are missing (they were written through the
  // null pointer), and its records are left as they were.
  Emos_BboxStackStruc *boxes = Boxes({{0, 0, 10, 10}, {8, 0, 18, 10}});
  Emos_BboxStackStruc *overlaps = emos_BboxStackStrucCreate(2, 2, &err);
  int32_t kept[4] = {7, 7, 7, 7};
  int32_t *partly[2] = {kept, nullptr};
  for (Emos_FourNeighborList list : {Emos_FourNeighborList{2, records}, Emos_FourNeighborList{2, partly},
                                     Emos_FourNeighborList{2, nullptr}}) {
    EXPECT_EQ(-1, emos_FindOverlapNeighbors(&list, overlaps, boxes, &err));
    EXPECT_TRUE(Reported(err, "emos_FindOverlapNeighbors", 1)) << Chain(err);
  }
  EXPECT_EQ(7, kept[EMOS_EAST]);
  emos_BboxStackDelete(overlaps, nullptr);
  emos_BboxStackDelete(boxes, nullptr);
}

TEST(EmosGeometry, SeparatedImages) {
  Egda_BaseData *pairs = egda_BaseDataCreate(2, 3, EGDA_TYPE_S32, EGDA_RASTER, nullptr, nullptr);
  taviron::emos::SetPair(pairs, 0, 1, 2, EMOS_STEP_EAST);
  taviron::emos::SetPair(pairs, 1, 1, 4, EMOS_STEP_NORTH);
  auto listed = [](Egda_BaseData *table) {
    std::vector<int32_t> out;
    for (int32_t k = 0; table && k < table->rows; ++k)
      out.push_back(reinterpret_cast<int32_t *>(table->origin)[k]);
    egda_BaseDataDelete(table, nullptr);
    return out;
  };
  ErrorSlot err;
  EXPECT_EQ((std::vector<int32_t>{0, 3}), listed(emos_FindSeperatedImages(5, 1, pairs, &err)));
  EXPECT_EQ((std::vector<int32_t>{0, 2, 3, 4}), listed(emos_FindSeperatedImages(5, 1, nullptr, &err)));
  EXPECT_EQ(nullptr, emos_FindSeperatedImages(1, 0, nullptr, &err));
  EXPECT_FALSE(err) << Chain(err);
  egda_BaseDataDelete(pairs, nullptr);
}

// Splits image `index` of the boxes against those before it.
struct Split {
  explicit Split(std::initializer_list<Box> list, int32_t index, double percentage,
                 int32_t trim = EMOS_TRIM_ALL, int32_t method = EMOS_FEATHERING) {
    boxes = Boxes(list);
    for (auto &strip : strips) strip = evec_BboxCreate(nullptr);
    own = evec_BboxCreate(nullptr);
    ErrorSlot err;
    result = emos_FindOverlapArea(strips.data(), flags.data(), own, boxes, index, 1 - percentage / 100, trim,
                                  records.data(), method, &err);
    EXPECT_FALSE(err) << Chain(err);
  }
  ~Split() {
    for (auto *strip : strips) evec_BboxDelete(strip, nullptr);
    evec_BboxDelete(own, nullptr);
    emos_BboxStackDelete(boxes, nullptr);
  }
  Emos_BboxStackStruc *boxes;
  std::array<Evec_Bbox *, 4> strips{};
  std::array<int32_t, 4> flags{};
  std::array<Emos_FeatherRecord, 4> records{};
  Evec_Bbox *own;
  int32_t result;
};

TEST(EmosGeometry, LeftStripFollowsTheOverlapPercentage) {
  struct Case {
    double percentage, stripRight, ownLeft;
  } cases[] = {{0, 500, 500}, {50, 450, 450}, {100, 400, 400}};
  for (const Case &c : cases) {
    Split split({{0, 0, 500, 500}, {400, 0, 900, 500}}, 1, c.percentage);
    EXPECT_EQ(1, split.result);
    EXPECT_EQ((std::array<int32_t, 4>{1, 0, 0, 0}), split.flags);
    const Box strip = Read(split.strips[EMOS_SIDE_LEFT]), own = Read(split.own);
    EXPECT_EQ(std::make_tuple(400.0, 0.0, c.stripRight, 500.0),
              std::make_tuple(strip.x1, strip.y1, strip.x2, strip.y2))
        << c.percentage;
    EXPECT_EQ(std::make_tuple(c.ownLeft, 0.0, 900.0, 500.0), std::make_tuple(own.x1, own.y1, own.x2, own.y2));
    // The strip's feather zone: the mosaic keeps its pixels along the left edge and, the overlap
    // covering the image's whole height, along the lower and upper edges too.
    const Emos_FeatherRecord &f = split.records[EMOS_SIDE_LEFT];
    EXPECT_EQ(EMOS_FEATHER_STRIP, f.kind);
    EXPECT_EQ(std::make_tuple(400.0, c.stripRight, 0.0, 500.0),
              std::make_tuple(f.leftX, f.rightX, f.lowerY, f.upperY));
    EXPECT_EQ(std::make_tuple(EMOS_EDGE_MOSAIC, EMOS_EDGE_NEW, EMOS_EDGE_MOSAIC, EMOS_EDGE_MOSAIC, 0),
              std::make_tuple(f.leftCode, f.rightCode, f.lowerCode, f.upperCode, f.reverse));
  }
  // Trimming only the lower and upper edges leaves the left strip whole.
  Split lowerUpper({{0, 0, 500, 500}, {400, 0, 900, 500}}, 1, 50, EMOS_TRIM_LOWER_UPPER);
  EXPECT_EQ(500.0, Read(lowerUpper.strips[EMOS_SIDE_LEFT]).x2);
}

// A share of the overlap that is no finite number, or beyond 0 to 1 (the own rectangle would reach
// past the box, the strips past the overlap), is refused (code 3) with the strips and the own
// rectangle as they were.
TEST(EmosGeometry, SharesThatAreNoNumbersOrBeyondTheOverlapAreRefused) {
  Emos_BboxStackStruc *boxes = Boxes({{0, 0, 500, 500}, {400, 0, 900, 500}});
  std::array<Evec_Bbox *, 4> strips{};
  for (auto &strip : strips) Box{1, 2, 3, 4}.WriteTo(strip = evec_BboxCreate(nullptr));
  Evec_Bbox *own = evec_BboxCreate(nullptr);
  Box{1, 2, 3, 4}.WriteTo(own);
  for (const double keep : {double(NAN), double(INFINITY), -double(INFINITY), -0.5, 1.5}) {
    SCOPED_TRACE(keep);
    std::array<int32_t, 4> flags{1, 1, 1, 1};
    std::array<Emos_FeatherRecord, 4> records{};
    ErrorSlot err;
    EXPECT_EQ(-2, emos_FindOverlapArea(strips.data(), flags.data(), own, boxes, 1, keep, EMOS_TRIM_ALL,
                                       records.data(), EMOS_FEATHERING, &err));
    EXPECT_TRUE(Reported(err, "emos_FindOverlapArea", 3)) << Chain(err);
    EXPECT_EQ((std::array<int32_t, 4>{0, 0, 0, 0}), flags);
    for (const Evec_Bbox *box : {strips[0], strips[1], strips[2], strips[3], own}) {
      const Box b = Read(box);
      EXPECT_EQ(std::make_tuple(1.0, 2.0, 3.0, 4.0), std::make_tuple(b.x1, b.y1, b.x2, b.y2));
    }
  }
  for (auto *strip : strips) evec_BboxDelete(strip, nullptr);
  evec_BboxDelete(own, nullptr);
  emos_BboxStackDelete(boxes, nullptr);
}

TEST(EmosGeometry, SidesOfAnImageInACorner) {
  // Image 2 overlaps image 0 on its left and image 1 below it (an overlap with the lower-left
  // corner of both is taller than wide, so it is a left one).
  Split split({{0, 0, 500, 1000}, {400, -500, 1000, 100}, {400, 0, 900, 500}}, 2, 0);
  EXPECT_EQ(2, split.result);
  EXPECT_EQ((std::array<int32_t, 4>{1, 0, 1, 0}), split.flags);
  const Box own = Read(split.own);
  EXPECT_EQ(std::make_tuple(500.0, 100.0, 900.0, 500.0), std::make_tuple(own.x1, own.y1, own.x2, own.y2));
  const Emos_FeatherRecord &lower = split.records[EMOS_SIDE_LOWER];
  EXPECT_EQ(std::make_tuple(400.0, 900.0, 0.0, 100.0),
            std::make_tuple(lower.leftX, lower.rightX, lower.lowerY, lower.upperY));
  EXPECT_EQ(std::make_tuple(EMOS_EDGE_MOSAIC, EMOS_EDGE_MOSAIC, EMOS_EDGE_MOSAIC, EMOS_EDGE_NEW),
            std::make_tuple(lower.leftCode, lower.rightCode, lower.lowerCode, lower.upperCode));
}

TEST(EmosGeometry, ImageInsideTheMosaicIsBlendedWhole) {
  Split split({{0, 0, 1000, 1000}, {200, 300, 400, 500}}, 1, 0);
  EXPECT_EQ(-1, split.result);
  EXPECT_EQ((std::array<int32_t, 4>{1, 0, 0, 0}), split.flags);
  const Box own = Read(split.own), strip = Read(split.strips[EMOS_SIDE_LEFT]);
  EXPECT_LT(own.x2, own.x1);
  EXPECT_EQ(std::make_tuple(200.0, 300.0, 400.0, 500.0),
            std::make_tuple(strip.x1, strip.y1, strip.x2, strip.y2));
  const Emos_FeatherRecord &f = split.records[0];
  EXPECT_EQ(EMOS_FEATHER_RECTANGLE, f.kind);
  EXPECT_EQ(0, f.reverse); // the overlap is the image
  EXPECT_EQ(std::make_tuple(200.0, 400.0, 300.0, 500.0),
            std::make_tuple(f.leftX, f.rightX, f.lowerY, f.upperY));
  // An earlier image inside this one: the overlap shares no edge, and the zone is blended the
  // other way round.
  Split around({{200, 300, 400, 500}, {0, 0, 1000, 1000}}, 1, 0);
  EXPECT_EQ(-1, around.result);
  EXPECT_EQ(1, around.records[0].reverse);
  // Without an earlier overlap the own rectangle is the whole box.
  Split first({{0, 0, 1000, 1000}, {2000, 0, 3000, 1000}}, 1, 0);
  EXPECT_EQ(0, first.result);
  EXPECT_EQ(2000.0, Read(first.own).x1);
}

class EmosSetUpTest : public AoiTest {};

TEST_F(EmosSetUpTest, BoxesComeFromTheImagesAndPairsFollow) {
  Eimg_LayerStackArrayStructure *images = eimg_LayerStackArrayStructureCreate(2, nullptr);
  for (int32_t i = 0; i < 2; ++i) {
    const std::string name = Layer(i ? "b.img" : "a.img", 100, 100);
    Estr_StringList *names = estr_StringListCreate(1, nullptr);
    names->strings[0] = estr_Duplicate(name.c_str());
    images->stacks[i] = eimg_LayerStackOpen(names, nullptr, nullptr, 0);
    estr_StringListDelete(names, nullptr);
    Eprj_MapInfo *map = Map("UTM");
    eprj_MapInfoUpperLeftCenterSet(map, 90.0 * i, 99, nullptr);
    eprj_MapInfoLowerRightCenterSet(map, 90.0 * i + 99, 0, nullptr);
    ASSERT_EQ(0, eimg_MapInfoWrite(images->stacks[i]->layers[0], map, nullptr));
    eprj_MapInfoFree(&map);
  }
  ErrorSlot err;
  Emos_BboxStackStruc *boxes = emos_BboxStackCreate(2, 1, &err);
  Egda_BaseData *pairs = emos_SetUp(images, 0, boxes, nullptr, &err);
  EXPECT_EQ((std::vector<Pair>{{0, 1, EMOS_STEP_EAST}}), Pairs(pairs)) << Chain(err);
  EXPECT_LT(Read(boxes->boxes[0]).x1, Read(boxes->boxes[1]).x1);
  egda_BaseDataDelete(pairs, nullptr);
  Emos_BboxStackStruc *fresh = emos_BboxStackStrucCreate(2, 1, &err);
  fresh->boxes[0] = fresh->boxes[1] = nullptr;
  pairs = emos_WriteToSameFileSetUp(images, 1, fresh, nullptr, &err);
  EXPECT_EQ((std::vector<Pair>{{1, 0, EMOS_STEP_EAST}}), Pairs(pairs)) << Chain(err);
  EXPECT_EQ(Read(boxes->boxes[1]).x1, Read(fresh->boxes[1]).x1);
  egda_BaseDataDelete(pairs, nullptr);
  // A reference that is not one of the images is reported by both set-ups.
  for (const int32_t reference : {-1, 2, INT32_MIN, INT32_MAX}) {
    SCOPED_TRACE(reference);
    EXPECT_EQ(nullptr, emos_SetUp(images, reference, boxes, nullptr, &err));
    EXPECT_TRUE(Reported(err, "emos_SetUp", 2)) << Chain(err);
    EXPECT_EQ(nullptr, emos_WriteToSameFileSetUp(images, reference, fresh, nullptr, &err));
    EXPECT_TRUE(Reported(err, "emos_WriteToSameFileSetUp", 2)) << Chain(err);
  }
  // An image stack whose layer array is missing, or an image list without its stacks, is reported
  // by both set-ups (they were read through the null pointer).
  Eimg_LayerStack *kept = images->stacks[1];
  Eimg_LayerStack noArray{1, nullptr};
  Eimg_LayerStackArrayStructure noStacks{2, nullptr};
  for (Eimg_LayerStackArrayStructure *list : {images, &noStacks}) {
    images->stacks[1] = &noArray;
    EXPECT_EQ(nullptr, emos_SetUp(list, 0, boxes, nullptr, &err));
    EXPECT_TRUE(Reported(err, "emos_SetUp", 1, "Error reported from function eaoi_FindAoiBoundingBox")) << Chain(err);
    EXPECT_EQ(nullptr, emos_WriteToSameFileSetUp(list, 0, fresh, nullptr, &err));
    EXPECT_TRUE(Reported(err, "emos_WriteToSameFileSetUp", 1)) << Chain(err);
  }
  images->stacks[1] = kept;
  emos_BboxStackDelete(fresh, nullptr);
  emos_BboxStackDelete(boxes, nullptr);
  for (int32_t i = 0; i < 2; ++i) eimg_LayerStackClose(images->stacks[i], nullptr);
  eimg_LayerStackArrayStructureDelete(images, nullptr);
}

TEST(EmosGeometry, StructuresSurviveAnExhaustedHeap) {
  using taviron::testing::SweepAllocationFailures;
  Emos_BboxStackStruc *made = nullptr;
  SweepAllocationFailures(
      [&](Eerr_ErrorReport **e) { return (made = emos_BboxStackCreate(3, 2, e)) != nullptr; },
      [&] { emos_BboxStackDelete(made, nullptr); });
  Emos_FourNeighborList *list = nullptr;
  SweepAllocationFailures(
      [&](Eerr_ErrorReport **e) { return (list = emos_FourNeighborListCreate(3, e)) != nullptr; },
      [&] { emos_FourNeighborListDelete(list, nullptr); });
  // The matching order of a 2 x 2 arrangement.
  list = emos_FourNeighborListCreate(4, nullptr);
  list->neighbors[0][EMOS_EAST] = 1;
  list->neighbors[0][EMOS_NORTH] = 2;
  list->neighbors[2][EMOS_EAST] = 3;
  Egda_BaseData *pairs = nullptr;
  SweepAllocationFailures([&](Eerr_ErrorReport **e) { return (pairs = emos_FindMatchingPair(list, 0, e)) != nullptr; },
                          [&] { egda_BaseDataDelete(pairs, nullptr); });
  emos_FourNeighborListDelete(list, nullptr);
}

} // namespace
