#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "aoi_testing.h"
#include "egda_points.h"
#include "ertv.h"
#include "owned_records.h"
#include "ownership.h"

using namespace taviron::testing;
namespace lower = taviron::lower;

namespace {

using Points = std::vector<std::pair<double, double>>;
using Image = std::vector<std::string>; // '#' region (value 1), anything else 0

class TraceTest : public AoiTest {
protected:
  void TearDown() override {
    for (Eimg_Layer *layer : layers_) eimg_LayerClose(layer, nullptr);
    AoiTest::TearDown();
  }
  Eimg_Layer *Open(const Image &image) {
    const std::string name = ValueLayer(("trace" + std::to_string(layers_.size())).c_str(), EGDA_TYPE_U8,
                                        int32_t(image[0].size()), int32_t(image.size()),
                                        [&](int32_t c, int32_t r) { return image[size_t(r)][size_t(c)] == '#'; });
    ErrorSlot err;
    Eimg_Layer *layer = eimg_LayerOpen(name.c_str(), nullptr, &err, 0);
    EXPECT_NE(nullptr, layer) << Chain(err);
    layers_.push_back(layer);
    return layer;
  }
  static Points PointsOf(const Egda_BaseData *part) {
    lower::PointView view;
    EXPECT_TRUE(lower::ViewPoints(part, view));
    Points points;
    for (int32_t j = 0; j < view.n; ++j) points.emplace_back(view.X(j), view.Y(j));
    return points;
  }
  static std::vector<Points> Parts(const Efga_CoordinateBlock *block) {
    std::vector<Points> parts;
    EXPECT_EQ(2, block->kind);
    EXPECT_EQ(0, block->ownsHeaderArray);
    for (int32_t i = 0; i < block->count; ++i) parts.push_back(PointsOf(block->parts[i]));
    return parts;
  }
  lower::CoordBlockPtr Trace(const Image &image, int32_t x, int32_t y, double offset, int32_t holes,
                             ErrorSlot &err) {
    const int32_t start[2] = {x, y};
    return lower::CoordBlockPtr(
        ertv_RasterToVector(Open(image), 1, start, holes, 1, offset, nullptr, nullptr, nullptr, &err));
  }
  static double Area(const Points &p) {
    double twice = 0;
    for (size_t j = 0; j < p.size(); ++j) {
      const auto &[x1, y1] = p[j];
      const auto &[x2, y2] = p[(j + 1) % p.size()];
      twice += x1 * y2 - x2 * y1;
    }
    return std::fabs(twice) / 2;
  }

  std::vector<Eimg_Layer *> layers_;
};

TEST_F(TraceTest, OutlinesRunAlongOrInsideThePixelEdges) {
  struct Case {
    Image image;
    double offset;
    int32_t holes;
    std::vector<Points> parts;
  } cases[] = {
      {{"##."}, 0, 1, {{{0, -0.5}, {1.5, -0.5}, {1.5, 0.5}, {-0.5, 0.5}, {-0.5, -0.5}}}},
      {{"##."}, 0.125, 1, {{{0, -0.375}, {1, -0.375}, {1.375, 0}, {1, 0.375}, {0, 0.375}, {-0.375, 0}}}},
      {{"#.", ".."}, 0, 1, {{{0, -0.5}, {0.5, -0.5}, {0.5, 0.5}, {-0.5, 0.5}, {-0.5, -0.5}}}},
      {{"#.", ".."}, 0.125, 1, {{{0, -0.375}, {0.375, 0}, {0, 0.375}, {-0.375, 0}}}},
      {{"###", "#.#", "###"},
       0.125,
       1,
       {{{0, -0.375}, {2, -0.375}, {2.375, 0}, {2.375, 2}, {2, 2.375}, {0, 2.375}, {-0.375, 2}, {-0.375, 0}},
        {{1, 0.375}, {0.375, 1}, {1, 1.625}, {1.625, 1}}}},
      {{"###", "#.#", "###"},
       0.125,
       0,
       {{{0, -0.375}, {2, -0.375}, {2.375, 0}, {2.375, 2}, {2, 2.375}, {0, 2.375}, {-0.375, 2}, {-0.375, 0}}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.image[0] << " offset " << c.offset << " holes " << c.holes);
    ErrorSlot err;
    lower::CoordBlockPtr block = Trace(c.image, 0, 0, c.offset, c.holes, err);
    ASSERT_TRUE(block) << Chain(err);
    EXPECT_EQ(c.parts, Parts(block.get()));
  }
}

// Random blobs without pixels (of either kind) that touch at a corner only: the area of every
// traced polygon, holes taken off, is the blob's pixel count.
// Traces on two threads at once, each of its own layer: each outline is the one traced alone
// (the vertex filter's last vertex had been one for the process, and the threads' outlines took
// each other's vertices).
TEST_F(TraceTest, TracesOnTwoThreadsAtOnceGiveTheOutlinesTracedAlone) {
  Image image(24, std::string(24, '.'));
  for (int32_t r = 0; r < 24; ++r)
    for (int32_t c = 0; c < 24; ++c)
      if ((r - 12) * (r - 12) + (c - 12) * (c - 12) < 100 && (r * 7 + c * 13) % 11 != 0) image[r][c] = '#';
  image[12][12] = '#';
  Eimg_Layer *layers[2] = {Open(image), Open(image)};
  const int32_t start[2] = {12, 12};
  const double offsets[2] = {0, 0.125};
  const auto trace = [&](int t) {
    ErrorSlot err;
    lower::CoordBlockPtr block(
        ertv_RasterToVector(layers[t], 1, start, 1, 1, offsets[t], nullptr, nullptr, nullptr, &err));
    return block ? Parts(block.get()) : std::vector<Points>{};
  };
  const std::vector<Points> alone[2] = {trace(0), trace(1)};
  ASSERT_FALSE(alone[0].empty());
  int wrong[2] = {0, 0};
  const auto work = [&](int t) {
    for (int k = 0; k < 60; ++k) wrong[t] += trace(t) != alone[t];
  };
  std::thread first(work, 0), second(work, 1);
  first.join();
  second.join();
  EXPECT_EQ(wrong[0], 0);
  EXPECT_EQ(wrong[1], 0);
}

TEST_F(TraceTest, TracedAreasEqualPixelCounts) {
  std::mt19937 random(7);
  constexpr int32_t kSize = 20;
  for (int trial = 0; trial < 12; ++trial) {
    Image image(kSize, std::string(kSize, '.'));
    for (auto &row : image)
      for (char &p : row) p = random() % 100 < 55 ? '#' : '.';
    // Fill one pixel of every 2 x 2 window whose two region or two other pixels meet at a corner.
    for (bool changed = true; changed;) {
      changed = false;
      for (int32_t r = 0; r + 1 < kSize; ++r)
        for (int32_t c = 0; c + 1 < kSize; ++c) {
          const bool a = image[r][c] == '#', b = image[r][c + 1] == '#', d = image[r + 1][c] == '#',
                     e = image[r + 1][c + 1] == '#';
          if (a == e && b == d && a != b) {
            (a ? image[r][c + 1] : image[r][c]) = '#';
            changed = true;
          }
        }
    }
    // Keep the blob of the first region pixel (the topmost, then leftmost).
    int32_t sx = -1, sy = -1;
    for (int32_t r = 0; r < kSize && sy < 0; ++r)
      for (int32_t c = 0; c < kSize; ++c)
        if (image[r][c] == '#') {
          sx = c, sy = r;
          break;
        }
    ASSERT_GE(sy, 0);
    std::vector<std::pair<int32_t, int32_t>> todo{{sx, sy}};
    image[sy][sx] = 'B';
    int count = 0;
    while (!todo.empty()) {
      auto [x, y] = todo.back();
      todo.pop_back();
      ++count;
      for (auto [dx, dy] : {std::pair{1, 0}, {-1, 0}, {0, 1}, {0, -1}}) {
        const int32_t nx = x + dx, ny = y + dy;
        if (nx >= 0 && ny >= 0 && nx < kSize && ny < kSize && image[ny][nx] == '#') {
          image[ny][nx] = 'B';
          todo.emplace_back(nx, ny);
        }
      }
    }
    for (auto &row : image)
      for (char &p : row) p = p == 'B' ? '#' : '.';
    ErrorSlot err;
    lower::CoordBlockPtr block = Trace(image, sx, sy, 0, 1, err);
    ASSERT_TRUE(block) << Chain(err);
    const auto parts = Parts(block.get());
    double area = Area(parts[0]);
    for (size_t i = 1; i < parts.size(); ++i) area -= Area(parts[i]);
    EXPECT_EQ(count, area) << "trial " << trial << " with " << parts.size() - 1 << " holes";
  }
}

// A start inside the region, or below one of its holes, gives the outline of the whole region
// and the same holes as its topmost, leftmost pixel (the outline begins elsewhere on it).
TEST_F(TraceTest, EveryStartInTheRegionGivesTheSameOutlineAndHoles) {
  const Image full{"###", "###", "###"}, wide{"########", "########", "########"};
  const Image ring{"#####", "#...#", "#####"}, stacked{"####", "#..#", "####", "#..#", "####", "####"};
  const struct Case {
    const Image &image;
    int32_t x, y;
    double offset;
  } cases[] = {
      {full, 1, 1, 0},     {full, 1, 1, 0.125}, {full, 2, 2, 0.25}, {wide, 4, 1, 0},  {wide, 4, 1, 0.5},
      {ring, 2, 2, 0},     {ring, 2, 2, 0.125}, {ring, 2, 2, 0.75}, {ring, 2, 2, -1}, {stacked, 1, 5, 0},
      {stacked, 2, 4, 0.125},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.image[0] << " from (" << c.x << ", " << c.y << ") offset " << c.offset);
    ErrorSlot err;
    lower::CoordBlockPtr corner = Trace(c.image, 0, 0, c.offset, 1, err);
    ASSERT_TRUE(corner) << Chain(err);
    lower::CoordBlockPtr inside = Trace(c.image, c.x, c.y, c.offset, 1, err);
    ASSERT_TRUE(inside) << Chain(err);
    const auto expected = Parts(corner.get()), parts = Parts(inside.get());
    ASSERT_EQ(expected.size(), parts.size());
    EXPECT_EQ(Area(expected[0]), Area(parts[0]));
    for (size_t i = 1; i < parts.size(); ++i) EXPECT_EQ(expected[i], parts[i]) << "hole " << i;
  }
}

// The row scan for holes passes over a pixel between the outline and the region's pixels (an
// outline through the pixel centres cuts across the gaps of the top row): it lies in no hole.
TEST_F(TraceTest, PixelsBetweenTheOutlineAndTheRegionAreNoHoles) {
  const Image cases[] = {{"#.#", "###"}, {"#.#", "###", "#.#", "###"}, {"#.#.#", "#####"}};
  for (const Image &image : cases) {
    SCOPED_TRACE(image[0] + " / " + std::to_string(image.size()) + " rows");
    ErrorSlot err;
    lower::CoordBlockPtr with = Trace(image, 0, 0, 0.5, 1, err);
    ASSERT_TRUE(with) << Chain(err);
    lower::CoordBlockPtr without = Trace(image, 0, 0, 0.5, 0, err);
    ASSERT_TRUE(without) << Chain(err);
    // The outer part is the same; holes are the region's holes at pixel centres (one per enclosed
    // gap, none for the gaps of the top row).
    const auto parts = Parts(with.get());
    EXPECT_EQ(Parts(without.get())[0], parts[0]);
    EXPECT_EQ(image.size() / 2 - 1, parts.size() - 1);
  }
}

// Holes that meet at a corner are each found, whatever the offset. With the outline through the
// pixel centres a hole's outline turns on the rows and two such outlines share the pixel between
// the holes: the first hole's lowest vertex paired the row's spans wrongly, and a second hole
// sharing a vertex with the first and of as many vertices passed for its trace (both were lost).
TEST_F(TraceTest, HolesMeetingAtACornerAreEachFound) {
  const struct Case {
    Image image;
    size_t holes;
  } cases[] = {
      {{"#####", "#.###", "##.##", "#####"}, 2},
      {{"#####", "###.#", "##.##", "#####"}, 2},
      {{"######", "#.#.##", "##.###", "######"}, 3},
  };
  for (const Case &c : cases)
    for (double offset : {0.0, 0.125, 0.5}) {
      SCOPED_TRACE(c.image[1] + " / " + c.image[2] + " offset " + std::to_string(offset));
      ErrorSlot err;
      lower::CoordBlockPtr block = Trace(c.image, 0, 0, offset, 1, err);
      ASSERT_TRUE(block) << Chain(err);
      const auto parts = Parts(block.get());
      ASSERT_EQ(c.holes, parts.size() - 1);
      // Each hole is one pixel: its own outline, none of them twice.
      for (size_t i = 1; i < parts.size(); ++i) {
        EXPECT_GT(Area(parts[i]), 0) << "hole " << i;
        for (size_t k = 1; k < i; ++k) EXPECT_NE(parts[k], parts[i]) << "holes " << k << " and " << i;
      }
    }
}

// Through the pixel centres (offset 0.5) every vertex placed at a pixel is its centre: where the
// region's parts meet only at the start pixel, the walk from one part to the other passed the
// first vertex and the outline closed there, without the other part and its holes.
TEST_F(TraceTest, AnOutlineTakesEveryPartThatMeetsTheOthersAtTheStartPixel) {
  const Image image{"....#...", "...#.#..", "###...##", "#.#.....", "###....."};
  for (double offset : {0.0, 0.125, 0.5}) {
    SCOPED_TRACE(testing::Message() << "offset " << offset);
    ErrorSlot err;
    lower::CoordBlockPtr block = Trace(image, 4, 0, offset, 1, err);
    ASSERT_TRUE(block) << Chain(err);
    const auto parts = Parts(block.get());
    ASSERT_EQ(2u, parts.size()); // the outline and the hole of the left part
    double left = INFINITY, right = -INFINITY, bottom = -INFINITY;
    for (const auto &[x, y] : parts[0]) {
      left = std::min(left, x);
      right = std::max(right, x);
      bottom = std::max(bottom, y);
    }
    // Both parts: the left one down to row 4, the right one out to column 7.
    EXPECT_LE(left, 0);
    EXPECT_GE(right, 7);
    EXPECT_GE(bottom, 4);
  }
}

// Every offset gives an outline, whatever its digits: the trace reached a vertex it had placed
// before along another way (a cut corner x + (1 - o) against the side (x + 1) - o), which came out
// a rounding apart, so the outline never met its first vertex again ("does not close").
TEST_F(TraceTest, OutlinesCloseAtEveryOffset) {
  const Image image{"#####", "#.#.#", "#####", "##.##", "#####"};
  std::string failed;
  for (int32_t k = 1; k < 50; ++k) {
    const double offset = k / 100.0;
    ErrorSlot err;
    lower::CoordBlockPtr block = Trace(image, 0, 0, offset, 1, err);
    if (!block || block->count != 4) failed += " " + std::to_string(offset) + (err ? ": " + Chain(err) : "");
  }
  EXPECT_EQ("", failed);
}

// The vertex filter takes a diagonal step for the one diagonal however its two differences round
// (1 - o against (2 - o) - 1): taken for another class, a cut corner was dropped as if it continued
// the segment before, and the outline lost corners (a hole's diamond came out a line of two
// vertices).
TEST_F(TraceTest, CutCornersStayAtEveryOffset) {
  const Image image{"#####", "#.#.#", "#####", "##.##", "#####"};
  std::string wrong;
  for (int32_t k = 1; k < 50; ++k) {
    const double offset = k / 100.0;
    ErrorSlot err;
    lower::CoordBlockPtr block = Trace(image, 0, 0, offset, 1, err);
    ASSERT_TRUE(block) << offset << ": " << Chain(err);
    const auto parts = Parts(block.get());
    // The outline of the square with its four corners cut, and three diamonds.
    std::string sizes;
    for (const Points &part : parts) sizes += " " + std::to_string(part.size());
    if (sizes != " 8 4 4 4") wrong += " " + std::to_string(offset) + ":" + sizes;
  }
  EXPECT_EQ("", wrong);
}

TEST_F(TraceTest, AStartOutsideTheRegionIsRefused) {
  ErrorSlot err;
  EXPECT_FALSE(Trace({"#.", ".."}, 1, 0, 0, 1, err));
  EXPECT_TRUE(Reported(err, "ertv_RasterToVector", 2, "Error reported from ertv_TraceSinglePolygon"));
  EXPECT_NE(std::string::npos, Chain(err).find("is not in the region")) << Chain(err);
  // A report already in the slot stops the trace and stays.
  Eimg_Layer *layer = Open({"#"});
  const int32_t start[2] = {0, 0};
  Eerr_ErrorReport *earlier = eerr_CreateErrorReport("caller", 9, 2, nullptr, "earlier");
  EXPECT_EQ(nullptr, ertv_RasterToVector(layer, 1, start, 1, 1, 0, nullptr, nullptr, nullptr, &earlier));
  EXPECT_TRUE(Reported(earlier, "caller", 9, "earlier"));
  eerr_DeleteErrorReportEx(&earlier);
}

TEST_F(TraceTest, OutlinesOfHugeOffsetsScanOnlyTheLayerForHoles) {
  // Offsets that put the outline far outside the layer: the holes are looked for in the layer's own
  // rows and columns, and the trace ends with its outer part.
  const Image ring{"###", "#.#", "###"};
  for (double offset : {1e300, -1e300, 1e10, -3e9}) {
    ErrorSlot err;
    lower::CoordBlockPtr block = Trace(ring, 0, 0, offset, 1, err);
    if (!block) {
      EXPECT_TRUE(err) << offset;
      continue;
    }
    EXPECT_GE(block->count, 1) << offset;
  }
}

// The rows an outline spans are its vertices' rows, taken at the ends of the 32-bit numbers where
// they lie beyond them (they were converted out of range: the last row came out as a row of the
// layer, so that the rows below it were not searched for holes).
TEST_F(TraceTest, TheRowsOfAnOutlineBeyondThe32BitNumbersAreTakenAtTheirEnds) {
  Eimg_Layer *layer = Open({"###", "#.#", "###"});
  const int32_t start[2] = {1, 0};
  constexpr int32_t kMin = std::numeric_limits<int32_t>::min(), kMax = std::numeric_limits<int32_t>::max();
  const struct {
    double offset;
    int32_t first, last;
  } cases[] = {{0, 0, 2}, {-2, -2, 4}, {1e300, kMin, kMax}, {-1e300, kMin, kMax}, {-3e9, kMin, kMax}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.offset);
    ErrorSlot err;
    int32_t first = 7, last = 7;
    lower::MatrixPtr part(ertv_TraceSinglePolygon(layer, start, 1, ESED_NORTH, &first, &last, 0, c.offset, nullptr,
                                                  nullptr, &err));
    ASSERT_TRUE(part) << Chain(err);
    EXPECT_EQ(c.first, first);
    EXPECT_EQ(c.last, last);
  }
}

TEST_F(TraceTest, AnInterruptEndsTheTraceWithoutAReport) {
  ErrorSlot err;
  Eimg_Layer *layer = Open({"###", "#.#", "###"});
  const int32_t start[2] = {0, 0};
  int calls = 0;
  const auto stop = [](void *data) { return int32_t(++*static_cast<int *>(data) > 0); };
  EXPECT_EQ(nullptr, ertv_RasterToVector(layer, 1, start, 1, 1, 0, nullptr, stop, &calls, &err));
  EXPECT_FALSE(err);
  EXPECT_EQ(1, calls);
}

TEST_F(TraceTest, RowCrossingsAreSortedWeededAndScanned) {
  ErrorSlot err;
  lower::MatrixPtr square(egda_BaseDataCreate(2, 4, EGDA_TYPE_F64, EGDA_MATRIX,
                                                                              nullptr, nullptr));
  lower::PointView(*square).Set(0, 4, 0);
  lower::PointView(*square).Set(1, 6, 2);
  lower::PointView(*square).Set(2, 4, 4);
  lower::PointView(*square).Set(3, 2, 2);
  Egda_BaseData *parts[] = {square.get(), square.get()};
  lower::Owned<Esed_Queue, esed_QueueDelete> list(esed_IntersectComplexPolygon(parts, 2, 1, &err));
  ASSERT_TRUE(list) << Chain(err);
  std::vector<double> xs;
  for (int32_t i = 0; i < list->count; ++i)
    xs.push_back(static_cast<Esed_Intersection *>(edlm_GetAddr(list->list, i, nullptr))->x);
  EXPECT_EQ((std::vector<double>{3, 5}), xs);
  Esed_Intersection a, b;
  esed_IntersectVectors(1, 0, 0, 4, 2, &a, &b);
  EXPECT_EQ(2, a.x);
  EXPECT_EQ(2, b.x);
  esed_IntersectVectors(1, 5, 1, 3, 1, &a, &b);
  EXPECT_EQ(3, a.x);
  EXPECT_EQ(5, b.x);
}

// The helpers given no list, count, block or parts refuse as for a list that cannot grow, no
// corner and a part that cannot be read (each read through the null pointer).
TEST(TraceHelpers, MissingArgumentsAreRefused) {
  lower::Owned<Edlm_List, edlm_FreeList> vertices(edlm_InitList(2 * sizeof(double), 16, nullptr));
  int32_t count = 0;
  EXPECT_EQ(-1, esed_CheckVert(vertices.get(), nullptr, 1, 2));
  EXPECT_EQ(-1, esed_CheckVert(nullptr, &count, 1, 2));
  EXPECT_EQ(0, count);
  const int32_t offsets[9] = {1, 2, 5, 8, 7, 6, 3, 0, 4}, block[9] = {};
  double x = 7, y = 7;
  const struct {
    const int32_t *offsets, *block;
    double *x, *y;
  } corners[] = {{nullptr, block, &x, &y}, {offsets, nullptr, &x, &y}, {offsets, block, nullptr, &y},
                 {offsets, block, &x, nullptr}};
  for (const auto &c : corners) EXPECT_EQ(0, esed_CheckCorner(ESED_NORTH_EAST, c.offsets, c.block, 0.5, 0, 0, c.x, c.y));
  EXPECT_EQ(7, x);
  EXPECT_EQ(1, esed_CheckCorner(ESED_NORTH_EAST, offsets, block, 0.5, 0, 0, &x, &y));
  ErrorSlot err;
  EXPECT_EQ(nullptr, esed_IntersectComplexPolygon(nullptr, 2, 0, &err));
  EXPECT_TRUE(Reported(err, "esed_IntersectComplexPolygon", 2, "Error reported from esed_IntersectSinglePolygon"))
      << Chain(err);
  lower::Owned<Esed_Queue, esed_QueueDelete> none(esed_IntersectComplexPolygon(nullptr, 0, 0, &err));
  ASSERT_TRUE(none) << Chain(err);
  EXPECT_EQ(0, none->count);
}

} // namespace
