#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "eevg.h"
#include "efga_rasterise.h"
#include "emsc.h"
#include "taviron_testing.h"

namespace {

using taviron::testing::Chain;
using taviron::testing::ErrorSlot;
using taviron::testing::Reported;

constexpr double kPi = 3.14159265358979323846;

// A mask of rows x columns inside a buffer with a frame of guard bytes on every side, which no
// writer may touch; the mask's rows are laid out with the frame's pitch.
class GuardedMask {
public:
  GuardedMask(int32_t rows, int32_t columns)
      : rows_(rows), columns_(columns), pitch_(columns + 2 * kGuard),
        bytes_(static_cast<size_t>(rows + 2 * kGuard) * pitch_) {
    matrix_ = egda_BaseDataCreate(rows, columns, EGDA_TYPE_U8, EGDA_RASTER, bytes_.data(), nullptr);
    matrix_->origin = bytes_.data() + kGuard * pitch_ + kGuard;
    matrix_->pitch = pitch_;
  }
  ~GuardedMask() { egda_BaseDataDelete(matrix_, nullptr); }
  GuardedMask(const GuardedMask &) = delete;
  GuardedMask &operator=(const GuardedMask &) = delete;

  Egda_BaseData *get() const { return matrix_; }
  uint8_t At(int32_t r, int32_t c) const { return matrix_->origin[r * pitch_ + c]; }
  int32_t Count() const {
    int32_t n = 0;
    for (int32_t r = 0; r < rows_; ++r)
      for (int32_t c = 0; c < columns_; ++c) n += At(r, c);
    return n;
  }
  bool GuardsIntact() const {
    int32_t inside = 0, all = 0;
    for (uint8_t b : bytes_) all += b != 0;
    for (int32_t r = 0; r < rows_; ++r)
      for (int32_t c = 0; c < columns_; ++c) inside += At(r, c) != 0;
    return all == inside;
  }
  void Clear() { std::fill(bytes_.begin(), bytes_.end(), uint8_t{0}); }
  std::string Picture() const {
    std::string s;
    for (int32_t r = 0; r < rows_; ++r) {
      for (int32_t c = 0; c < columns_; ++c) s += At(r, c) ? '#' : '.';
      s += '\n';
    }
    return s;
  }
  int32_t rows_, columns_;

private:
  static constexpr int32_t kGuard = 4;
  int32_t pitch_;
  std::vector<uint8_t> bytes_;
  Egda_BaseData *matrix_ = nullptr;
};

// The device point (eighth units, y up) at the lower-left corner of pixel (column, row).
void Device(std::vector<int32_t> &points, int32_t rows, int32_t column, int32_t row) {
  points.push_back(8 * column);
  points.push_back(8 * (rows - 1 - row));
}

TEST(Rasterise, DevicePointsBecomePixels) {
  const struct {
    int32_t x, y, column, row;
  } cases[] = {{0, 0, 0, 9}, {-1, 0, -1, 9}, {7, 7, 0, 9}, {8, 8, 1, 8}, {-8, -1, -1, 10}, {-9, 79, -2, 0},
               {0, 80, 0, -1}};
  for (const auto &c : cases) {
    const int32_t device[2] = {c.x, c.y};
    int32_t pixel[2] = {};
    efga_ConvertCoordsFromEevgToPixel(1, device, pixel, 10);
    EXPECT_EQ(c.column, pixel[0]) << c.x << "," << c.y;
    EXPECT_EQ(c.row, pixel[1]) << c.x << "," << c.y;
  }
  GuardedMask mask(10, 10);
  const int32_t origin[2] = {0, 0}, left[2] = {-1, 0};
  efga_PutPoint(mask.get(), nullptr, left, nullptr);
  EXPECT_EQ(0, mask.Count());
  efga_PutPoint(mask.get(), nullptr, origin, nullptr);
  EXPECT_EQ(1, mask.At(9, 0));
  EXPECT_EQ(1, mask.Count());
}

TEST(Rasterise, EdgeRunsInARow) {
  const struct {
    int32_t row, x1, y1, x2, y2, first, last;
  } cases[] = {
      {3, 7, 3, 2, 3, 2, 7},    // horizontal: its whole extent
      {2, 0, 0, 2, 4, 1, 1},    // steep: one column
      {0, 0, 0, 2, 4, 0, 0},    // steep, at its start
      {1, 0, 0, 8, 2, 3, 6},    // shallow: the columns passed in the row's band
      {0, 0, 0, 8, 2, 0, 2},    // shallow, at its start: from x1
      {2, 0, 0, 8, 2, 7, 8},    // shallow, at its end: up to x2
      {0, 8, 0, 0, 2, 7, 8},    // shallow leftward, at its start: ends at x1
  };
  for (const auto &c : cases) {
    int32_t first = -99, last = -99;
    efga_IntersectVector(c.row, c.x1, c.y1, c.x2, c.y2, &first, &last);
    EXPECT_EQ(c.first, first) << c.row << ": " << c.x1 << "," << c.y1 << "-" << c.x2 << "," << c.y2;
    EXPECT_EQ(c.last, last) << c.row << ": " << c.x1 << "," << c.y1 << "-" << c.x2 << "," << c.y2;
  }
}

// An edge moved by whole pixels (drawn into another window) covers the columns moved alike. Its
// start column was added before the floor, where it rounded a value lying a rounding below a
// whole number up to it or not, by its size: runs that land on a whole number (5.5 x 30 / 11
// = 15 columns from the start) moved by one column more or less than the edge.
TEST(Rasterise, EdgeRunsMoveWithTheEdge) {
  for (int32_t dy = 1; dy <= 24; ++dy)
    for (int32_t dx = -40; dx <= 40; ++dx)
      for (int32_t t = 0; t <= dy; ++t) {
        int32_t first = 0, last = 0;
        efga_IntersectVector(t, 0, 0, dx, dy, &first, &last);
        for (const auto &[sx, sy] : {std::pair{11, 0}, {-5, 3}, {1000003, -7}, {-(1 << 20), 1 << 20}}) {
          int32_t f = 0, l = 0;
          efga_IntersectVector(t + sy, sx, sy, dx + sx, dy + sy, &f, &l);
          EXPECT_EQ(std::pair(first + sx, last + sx), std::pair(f, l))
              << "row " << t << " of 0,0-" << dx << "," << dy << " moved by " << sx << "," << sy;
        }
      }
}

TEST(Rasterise, EllipsesAndWedges) {
  // Semi-axes 0.5 centred on the centre of pixel (3, 2): that pixel alone.
  GuardedMask mask(8, 8);
  const double centre[2] = {3.5, 8 - 2.5};
  EXPECT_EQ(1, efga_PutEllipse(mask.get(), nullptr, 0.5, 0.5, 0.3, centre, nullptr));
  EXPECT_EQ(1, mask.At(2, 3));
  EXPECT_EQ(1, mask.Count()) << mask.Picture();

  const double cx = 20, cy = 20, a = 9, b = 6;
  for (int32_t r = 10; r <= 30; ++r) {
    int32_t L = 0, H = 0, first[2] = {}, last[2] = {};
    const bool meets = efga_IntersectEllipse(r, cx, cy, a, b, 0, &L, &H) != 0;
    // Between the rays at pi/4 and 3pi/4: above the centre the run between them, nothing below.
    const int32_t runs = efga_IntersectEllipticalWedge(r, cx, cy, a, b, 0, kPi / 4, 3 * kPi / 4, first, last);
    const double d = cy - r;
    if (!meets || d < 0) {
      EXPECT_EQ(0, runs) << r;
    } else {
      ASSERT_EQ(1, runs) << r;
      EXPECT_EQ(std::max<int32_t>(L, std::lround(cx - d)), first[0]) << r;
      EXPECT_EQ(std::min<int32_t>(H, std::lround(cx + d)), last[0]) << r;
    }
    // From -pi/4 to 5pi/4: whole rows above, two runs below around the excluded quarter.
    const int32_t around = efga_IntersectEllipticalWedge(r, cx, cy, a, b, 0, -kPi / 4, 5 * kPi / 4, first, last);
    // Without the arrays for the ends the runs are counted alike (they were written through the
    // null pointers).
    EXPECT_EQ(around, efga_IntersectEllipticalWedge(r, cx, cy, a, b, 0, -kPi / 4, 5 * kPi / 4, nullptr, nullptr));
    int32_t starts[2] = {};
    EXPECT_EQ(runs, efga_IntersectEllipticalWedge(r, cx, cy, a, b, 0, kPi / 4, 3 * kPi / 4, starts, nullptr));
    if (!meets) {
      EXPECT_EQ(0, around) << r;
    } else if (d >= 0) {
      ASSERT_EQ(1, around) << r;
      EXPECT_EQ(L, first[0]);
      EXPECT_EQ(H, last[0]);
    } else if (std::lround(cx - d) <= H) {
      ASSERT_EQ(2, around) << r;
      EXPECT_EQ(L, first[0]);
      EXPECT_EQ(std::lround(cx + d), last[0]);
      EXPECT_EQ(std::lround(cx - d), first[1]);
      EXPECT_EQ(H, last[1]);
    }
  }
}

TEST(Rasterise, EllipsesReachingPastEveryPixelCoverTheMask) {
  // Semi-axes whose squares pass the largest double still cover the whole 6 x 7 mask, as smaller
  // ones that reach past it do; a band of half-height 2 across it covers five rows.
  const struct {
    double a, b, rotation;
    int32_t covered;
  } cases[] = {
      {1e100, 1e100, 0, 42},  {1e155, 1e155, 0, 42}, {1e300, 1e300, 0.3, 42},
      {1e300, 1e200, 1.0, 42}, {1e300, 2, 0, 35},     {HUGE_VAL, 2, 0, 35},
  };
  for (const auto &c : cases) {
    GuardedMask mask(6, 7);
    const double centre[2] = {3.5, 6 - 2.5};
    EXPECT_EQ(1, efga_PutEllipse(mask.get(), nullptr, c.a, c.b, c.rotation, centre, nullptr));
    EXPECT_EQ(c.covered, mask.Count()) << c.a << " " << c.b << "\n" << mask.Picture();
    int32_t first = 0, last = 0;
    EXPECT_EQ(1, efga_IntersectEllipse(2, 3.5, 2.5, c.a, c.b, c.rotation, &first, &last)) << c.a << " " << c.b;
    EXPECT_LE(first, 0);
    EXPECT_GE(last, 6);
  }
}

TEST(Rasterise, PolygonsFillByTheEvenOddRule) {
  const int32_t R = 20, C = 20;
  GuardedMask mask(R, C);
  std::vector<int32_t> points;
  for (auto [c, r] : {std::pair{2, 2}, {17, 2}, {17, 17}, {2, 17}, {2, 2}}) Device(points, R, c, r);
  for (auto [c, r] : {std::pair{6, 6}, {13, 6}, {13, 13}, {6, 13}, {6, 6}}) Device(points, R, c, r);
  const int32_t bounds[] = {0, 5, 10};
  ASSERT_EQ(1, efga_PutPolygon(mask.get(), nullptr, 2, bounds, points.data(), nullptr));
  for (int32_t r = 0; r < R; ++r)
    for (int32_t c = 0; c < C; ++c) {
      const bool outer = r >= 2 && r <= 17 && c >= 2 && c <= 17;
      const bool hole = r > 6 && r < 13 && c > 6 && c < 13;
      EXPECT_EQ(outer && !hole, mask.At(r, c) == 1) << r << "," << c << "\n" << mask.Picture();
    }

  // The closing point is implied: without it the ring is the same.
  GuardedMask open(R, C);
  const int32_t first[] = {0, 4};
  ASSERT_EQ(1, efga_PutPolygon(open.get(), nullptr, 1, first, points.data(), nullptr));
  GuardedMask closed(R, C);
  const int32_t whole[] = {0, 5};
  ASSERT_EQ(1, efga_PutPolygon(closed.get(), nullptr, 1, whole, points.data(), nullptr));
  EXPECT_EQ(closed.Picture(), open.Picture());
  EXPECT_EQ(16 * 16, closed.Count());

  // A polyline's outline only; the closed flag adds the edge back to the first point.
  GuardedMask line(R, C), ring(R, C);
  ASSERT_EQ(1, efga_PutPolyline(line.get(), nullptr, 0, 1, first, points.data(), nullptr));
  ASSERT_EQ(1, efga_PutPolyline(ring.get(), nullptr, 1, 1, first, points.data(), nullptr));
  EXPECT_EQ(0, line.At(10, 2));
  EXPECT_EQ(1, ring.At(10, 2));
  EXPECT_EQ(0, ring.At(10, 10));
  EXPECT_EQ(15 * 4, ring.Count()) << ring.Picture();
}

// What the rule gives for one pixel of a filled shape: the pixel lies in the run of an edge that
// reaches its row, or an odd number of edges that go from below the row to on or above it cross
// the row left of it (each at the end of its run that belongs to its endpoint below the row).
bool Covered(const std::vector<std::vector<std::pair<int32_t, int32_t>>> &rings, int32_t r, int32_t c) {
  bool inside = false;
  for (const auto &ring : rings) {
    for (size_t j = 0; j < ring.size(); ++j) {
      const auto [x1, y1] = ring[j];
      const auto [x2, y2] = ring[(j + 1) % ring.size()];
      if ((y1 < r && y2 < r) || (y1 > r && y2 > r)) continue;
      int32_t lo = 0, hi = 0;
      efga_IntersectVector(r, x1, y1, x2, y2, &lo, &hi);
      if (lo <= c && c <= hi) return true;
      const bool firstBelow = y1 > r, secondBelow = y2 > r;
      if (firstBelow != secondBelow && (firstBelow ? lo : hi) < c) inside = !inside;
    }
  }
  return inside;
}

TEST(Rasterise, RandomPolygonsMatchTheRulePixelByPixel) {
  std::mt19937 random(59);
  for (int trial = 0; trial < 300; ++trial) {
    const int32_t R = 8 + static_cast<int32_t>(random() % 40), C = 8 + static_cast<int32_t>(random() % 40);
    std::uniform_int_distribution<int32_t> column(-6, C + 6), row(-6, R + 6);
    std::vector<std::vector<std::pair<int32_t, int32_t>>> rings(1 + random() % 3);
    std::vector<int32_t> points, bounds{0};
    for (auto &ring : rings) {
      // Every fourth shape has many edges for its width (rows of many crossings).
      const int n = trial % 4 ? 3 + static_cast<int>(random() % 9) : 40 + static_cast<int>(random() % 160);
      for (int j = 0; j < n; ++j) {
        ring.emplace_back(column(random), row(random));
        Device(points, R, ring.back().first, ring.back().second);
        // Anywhere in the pixel's eighths: the same pixel.
        points[points.size() - 2] += static_cast<int32_t>(random() % 8);
        points.back() += static_cast<int32_t>(random() % 8);
      }
      bounds.push_back(static_cast<int32_t>(points.size() / 2));
    }
    GuardedMask mask(R, C);
    ASSERT_EQ(1, efga_PutPolygon(mask.get(), nullptr, static_cast<int32_t>(rings.size()), bounds.data(),
                                 points.data(), nullptr));
    for (int32_t r = 0; r < R; ++r)
      for (int32_t c = 0; c < C; ++c)
        ASSERT_EQ(Covered(rings, r, c), mask.At(r, c) == 1)
            << "trial " << trial << " pixel " << r << "," << c << "\n"
            << mask.Picture();
    ASSERT_TRUE(mask.GuardsIntact());

    // The scan line of each row, as the working state gives it, sets the same pixels.
    std::vector<int32_t> pixels(points.size());
    efga_ConvertCoordsFromEevgToPixel(static_cast<int32_t>(points.size() / 2), points.data(), pixels.data(), R);
    ErrorSlot err;
    Efga_PolyData *state = efga_InitPolyIntersect(static_cast<int32_t>(rings.size()), bounds.data(), pixels.data(),
                                                  EFGA_POLY_FILLED_POLYGON, 1, &err);
    ASSERT_NE(nullptr, state) << Chain(err);
    for (int32_t r = 0; r < R; ++r) {
      const Efga_SegmentList *segments = efga_GetSegments(r, state, &err);
      ASSERT_NE(nullptr, segments) << Chain(err);
      std::vector<bool> row(C);
      for (int32_t i = 0; i < segments->count; ++i)
        for (int32_t c = std::max(segments->items[i].start, 0); c <= std::min(segments->items[i].end, C - 1); ++c)
          row[c] = true;
      for (int32_t c = 0; c < C; ++c) ASSERT_EQ(row[c], mask.At(r, c) == 1) << "trial " << trial << " " << r << "," << c;
    }
    efga_FreePolyData(state);
  }
}

TEST(Rasterise, ExtremeCoordinatesStayInsideTheMask) {
  std::mt19937 random(104);
  constexpr int32_t kMin = std::numeric_limits<int32_t>::min(), kMax = std::numeric_limits<int32_t>::max();
  const int32_t extremes[] = {kMin, kMax, kMin + 1, kMax - 1, 0, -1, 8, 1 << 30, -(1 << 30), 12345678};
  const double odd[] = {std::nan(""), HUGE_VAL, -HUGE_VAL, 1e300, -1e300, 0, 3.5, 1e-300};
  GuardedMask mask(17, 23);
  for (int trial = 0; trial < 400; ++trial) {
    std::vector<int32_t> points;
    const int n = 1 + static_cast<int>(random() % 8);
    for (int j = 0; j < 2 * n; ++j)
      points.push_back(random() % 2 ? extremes[random() % std::size(extremes)]
                                    : static_cast<int32_t>(random() % 400) - 100);
    const int32_t bounds[] = {0, n};
    EXPECT_EQ(1, efga_PutPolygon(mask.get(), nullptr, 1, bounds, points.data(), nullptr));
    EXPECT_EQ(1, efga_PutPolyline(mask.get(), nullptr, trial % 2, 1, bounds, points.data(), nullptr));
    efga_PutPoint(mask.get(), nullptr, points.data(), nullptr);
    const double centre[2] = {random() % 3 ? random() % 40 - 10.0 : odd[random() % std::size(odd)],
                              random() % 3 ? random() % 40 - 10.0 : odd[random() % std::size(odd)]};
    const double a = random() % 2 ? odd[random() % std::size(odd)] : random() % 30;
    const double b = random() % 2 ? odd[random() % std::size(odd)] : random() % 30;
    const double rotation = random() % 4 ? random() % 7 : odd[random() % std::size(odd)];
    EXPECT_EQ(1, efga_PutEllipse(mask.get(), nullptr, a, b, rotation, centre, nullptr));
    int32_t first[2], last[2];
    for (int32_t r = -2; r < 20; ++r)
      efga_IntersectEllipticalWedge(r, centre[0], centre[1], a, b, rotation, odd[random() % std::size(odd)],
                                    random() % 7, first, last);
    ASSERT_TRUE(mask.GuardsIntact()) << "trial " << trial;
    if (trial % 50 == 0) mask.Clear();
  }
}

// A mask wider than a block of the heap holds two words per column: a shape of a few edges is
// drawn there as in a narrow mask, not refused for want of memory.
TEST(Rasterise, AFewEdgesDrawIntoAVeryWideMask) {
  constexpr int32_t kWide = 140'000'000, kNarrow = 40;
  Egda_BaseData *wide = egda_BaseDataCreate(2, kWide, EGDA_TYPE_U8, EGDA_RASTER, nullptr, nullptr);
  ASSERT_NE(nullptr, wide);
  GuardedMask narrow(2, kNarrow);
  std::vector<int32_t> points;
  for (auto [c, r] : {std::pair{3, 0}, {30, 0}, {20, 1}, {5, 1}}) Device(points, 2, c, r);
  const int32_t bounds[] = {0, 4};
  const struct {
    const char *name;
    std::function<int32_t(Egda_BaseData *, Eerr_ErrorReport **)> draw;
  } shapes[] = {
      {"polygon", [&](Egda_BaseData *m, Eerr_ErrorReport **e) {
         return efga_PutPolygon(m, nullptr, 1, bounds, points.data(), e);
       }},
      {"closed polyline", [&](Egda_BaseData *m, Eerr_ErrorReport **e) {
         return efga_PutPolyline(m, nullptr, 1, 1, bounds, points.data(), e);
       }},
      {"open polyline", [&](Egda_BaseData *m, Eerr_ErrorReport **e) {
         return efga_PutPolyline(m, nullptr, 0, 1, bounds, points.data(), e);
       }},
  };
  for (const auto &shape : shapes) {
    SCOPED_TRACE(shape.name);
    narrow.Clear();
    ErrorSlot err;
    ASSERT_EQ(1, shape.draw(narrow.get(), &err)) << Chain(err);
    ASSERT_EQ(1, shape.draw(wide, &err)) << Chain(err);
    ASSERT_GT(narrow.Count(), 0);
    for (int32_t r = 0; r < 2; ++r) {
      const uint8_t *row = wide->origin + static_cast<size_t>(r) * wide->pitch;
      for (int32_t c = 0; c < kNarrow; ++c) EXPECT_EQ(narrow.At(r, c), row[c]) << "row " << r << " column " << c;
      EXPECT_EQ(nullptr, std::memchr(row + kNarrow, 1, kWide - kNarrow)) << "row " << r;
      std::memset(wide->origin + static_cast<size_t>(r) * wide->pitch, 0, kNarrow);
    }
  }
  egda_BaseDataDelete(wide, nullptr);
}

TEST(Rasterise, AFullSlotStopsTheWritersAndBadInputIsReported) {
  GuardedMask mask(10, 10);
  std::vector<int32_t> points;
  for (auto [c, r] : {std::pair{1, 1}, {8, 1}, {8, 8}}) Device(points, 10, c, r);
  const int32_t bounds[] = {0, 3};
  ErrorSlot err;
  Eerr_ErrorReport *held = eerr_CreateErrorReport("caller", 1, EERR_FATAL, nullptr, "earlier");
  Eerr_ErrorReport *slot = held;
  const double centre[2] = {5, 5};
  EXPECT_EQ(0, efga_PutPolygon(mask.get(), nullptr, 1, bounds, points.data(), &slot));
  EXPECT_EQ(0, efga_PutPolyline(mask.get(), nullptr, 1, 1, bounds, points.data(), &slot));
  EXPECT_EQ(0, efga_PutEllipse(mask.get(), nullptr, 3, 3, 0, centre, &slot));
  efga_PutPoint(mask.get(), nullptr, points.data(), &slot);
  EXPECT_EQ(nullptr, efga_GetSegments(0, nullptr, &slot));
  EXPECT_EQ(held, slot);
  EXPECT_EQ(nullptr, slot->next);
  EXPECT_EQ(0, mask.Count());
  eerr_DeleteErrorReportEx(&slot);

  const int32_t backwards[] = {0, 3, 1};
  EXPECT_EQ(0, efga_PutPolygon(mask.get(), nullptr, 2, backwards, points.data(), &err));
  EXPECT_TRUE(Reported(err, "efga_PutPolygon", 5, "Invalid part bounds")) << Chain(err);
  Egda_BaseData *floats = egda_BaseDataCreate(4, 4, EGDA_TYPE_F32, EGDA_RASTER, nullptr, nullptr);
  EXPECT_EQ(0, efga_PutPolyline(floats, nullptr, 0, 1, bounds, points.data(), &err));
  EXPECT_TRUE(Reported(err, "efga_PutPolyline", 4, "Invalid mask"));
  egda_BaseDataDelete(floats, nullptr);
  EXPECT_EQ(nullptr, efga_GetSegments(0, nullptr, &err));
  EXPECT_TRUE(Reported(err, "efga_GetSegments", 1, "Invalid data"));
}

// The mask device draws pixels and lines into a mask of bytes; one made for no mask, or for a
// matrix of other values, is refused (its pixel and vector writers wrote through the null pointer,
// or bytes into the other values).
TEST(Rasterise, TheMaskDeviceDrawsOnlyIntoAMaskOfBytes) {
  GuardedMask mask(6, 6);
  ErrorSlot err;
  Eevg_GrIOInfo *device = eevg_GrIOInfoInitAoiMask(mask.get(), 0, &err);
  ASSERT_NE(nullptr, device) << Chain(err);
  const double pixel[2] = {1, 2}, from[2] = {0, 4}, to[2] = {5, 4};
  device->putPixel(device->userData, nullptr, pixel, &err);
  device->putVector(device->userData, nullptr, from, to, &err);
  EXPECT_EQ(1, mask.At(2, 1));
  EXPECT_EQ(7, mask.Count()) << mask.Picture();
  EXPECT_TRUE(mask.GuardsIntact());
  eevg_GrIOInfoFree(&device);
  Egda_BaseData *floats = egda_BaseDataCreate(6, 6, EGDA_TYPE_F32, EGDA_RASTER, nullptr, nullptr);
  for (Egda_BaseData *unusable : {static_cast<Egda_BaseData *>(nullptr), floats}) {
    EXPECT_EQ(nullptr, eevg_GrIOInfoInitAoiMask(unusable, 0, &err));
    EXPECT_TRUE(Reported(err, "eevg_GrIOInfoInitAoiMask", 2, "Invalid mask")) << Chain(err);
  }
  egda_BaseDataDelete(floats, nullptr);
}

// A slanted line sets the pixels between its ends, both ends included; a single diagonal step
// (a line between two pixels touching at a corner) set its first end and the pixel beside it
// instead of its second end.
TEST(Rasterise, TheMaskDeviceDrawsSlantedLinesEndToEnd) {
  struct Line {
    double from[2], to[2];
    std::vector<std::pair<int32_t, int32_t>> pixels; // (column, row)
  };
  const Line lines[] = {
      {{0, 1}, {1, 0}, {{0, 1}, {1, 0}}},
      {{1, 1}, {2, 2}, {{1, 1}, {2, 2}}},
      {{3, 3}, {2, 4}, {{3, 3}, {2, 4}}},
      {{1, 1}, {3, 3}, {{1, 1}, {2, 2}, {3, 3}}},
      {{0, 4}, {2, 3}, {{0, 4}, {1, 4}, {2, 3}}},
      {{4, 0}, {3, 2}, {{4, 0}, {3, 1}, {3, 2}}},
  };
  GuardedMask mask(6, 6);
  ErrorSlot err;
  Eevg_GrIOInfo *device = eevg_GrIOInfoInitAoiMask(mask.get(), 0, &err);
  ASSERT_NE(nullptr, device) << Chain(err);
  for (const Line &line : lines) {
    mask.Clear();
    device->putVector(device->userData, nullptr, line.from, line.to, &err);
    std::string wanted;
    for (int32_t r = 0; r < 6; ++r) {
      for (int32_t c = 0; c < 6; ++c)
        wanted += std::count(line.pixels.begin(), line.pixels.end(), std::make_pair(c, r)) ? '#' : '.';
      wanted += '\n';
    }
    EXPECT_EQ(wanted, mask.Picture()) << "from (" << line.from[0] << ", " << line.from[1] << ") to (" << line.to[0]
                                      << ", " << line.to[1] << ")";
  }
  eevg_GrIOInfoFree(&device);
}

// A matrix of bytes keeps each column's bytes together: a level line set its row's pixels as if
// they lay side by side, marking cells of the columns below and beside it instead.
TEST(Rasterise, TheMaskDeviceDrawsLevelLinesAlongTheRowsOfAColumnMajorMask) {
  constexpr int32_t kRows = 5, kColumns = 6;
  Egda_BaseData *mask = egda_BaseDataCreate(kRows, kColumns, EGDA_TYPE_U8, EGDA_MATRIX, nullptr, nullptr);
  ASSERT_NE(nullptr, mask);
  ErrorSlot err;
  Eevg_GrIOInfo *device = eevg_GrIOInfoInitAoiMask(mask, 0, &err);
  ASSERT_NE(nullptr, device) << Chain(err);
  struct Line {
    double from[2], to[2];
    int32_t row, first, last;
  };
  const Line lines[] = {{{1, 1}, {4, 1}, 1, 1, 4}, {{7, 4}, {-2, 4}, 4, 0, 5}, {{3, 0}, {3, 0}, 0, 3, 3}};
  for (const Line &line : lines) {
    std::memset(mask->origin, 0, static_cast<size_t>(mask->pitch) * kColumns);
    device->putVector(device->userData, nullptr, line.from, line.to, &err);
    std::string drawn, wanted;
    for (int32_t r = 0; r < kRows; ++r) {
      for (int32_t c = 0; c < kColumns; ++c) {
        drawn += mask->origin[static_cast<size_t>(c) * mask->pitch + r] ? '#' : '.';
        wanted += r == line.row && c >= line.first && c <= line.last ? '#' : '.';
      }
      drawn += '\n';
      wanted += '\n';
    }
    EXPECT_EQ(wanted, drawn) << "row " << line.row;
  }
  eevg_GrIOInfoFree(&device);
  egda_BaseDataDelete(mask, nullptr);
}

TEST(Rasterise, ScanLinesOfPointsAndAllocationFailures) {
  // A set of points gives one-column segments on their rows, in column order.
  int32_t pixels[] = {5, 2, 1, 2, 3, 4};
  const int32_t bounds[] = {0, 3};
  ErrorSlot err;
  Efga_PolyData *data = efga_InitPolyIntersect(1, bounds, pixels, EFGA_POLY_POINTS, 0, &err);
  ASSERT_NE(nullptr, data) << Chain(err);
  const Efga_SegmentList *segments = efga_GetSegments(2, data, &err);
  ASSERT_NE(nullptr, segments);
  ASSERT_EQ(2, segments->count);
  EXPECT_EQ(1, segments->items[0].start);
  EXPECT_EQ(1, segments->items[0].end);
  EXPECT_EQ(5, segments->items[1].start);
  EXPECT_EQ(0, efga_GetSegments(3, data, &err)->count);
  efga_FreePolyData(data);

  GuardedMask mask(30, 30);
  std::vector<int32_t> points;
  for (int j = 0; j < 40; ++j) Device(points, 30, (j * 7) % 30, (j * 11) % 30);
  const int32_t ring[] = {0, 40};
  taviron::testing::SweepAllocationFailures(
      [&](Eerr_ErrorReport **e) { return efga_PutPolygon(mask.get(), nullptr, 1, ring, points.data(), e) == 1; });
  EXPECT_TRUE(mask.GuardsIntact());
}

} // namespace
