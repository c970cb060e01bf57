// Least-squares patch matching: a sub-pixel shift found, the clamp at the radius read inside the
// search area, and the building blocks on small chips.
#include <algorithm>
#include <climits>
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "egda_pixel.h"
#include "egda_points.h"
#include "eirf.h"
#include "eort.h"
#include "owned_records.h"
#include "taviron_testing.h"

namespace {

using taviron::lower::LayerPtr;
using taviron::lower::MatrixPtr;
using taviron::lower::PixelRectPtr;
using taviron::testing::ErrorSlot;
using taviron::testing::Reported;

// A smooth, textured surface.
double Surface(double x, double y) {
  return 100 + 30 * std::sin(x * 0.37 + 0.5 * std::cos(y * 0.21)) + 20 * std::cos(y * 0.29 - x * 0.13) +
         10 * std::sin((x + y) * 0.71);
}

class EortTest : public ::testing::Test {
protected:
  // A 64 x 64 f64 layer of the surface moved by (dx, dy) and scaled: value(x, y) = scale *
  // Surface(x - dx, y - dy).
  Eimg_Layer *Layer(const char *node, double dx, double dy, double scale = 1) {
    Eimg_Layer *layer = eimg_LayerCreate((dir / "m.img" + std::string("(:") + node + ")").c_str(), EIMG_ATHEMATIC,
                                         EGDA_TYPE_F64, 64, 64, nullptr, nullptr, 0);
    PixelRectPtr all(eimg_PixelRectCreate(64, 64, EGDA_TYPE_F64, nullptr));
    for (int32_t y = 0; y < 64; ++y)
      for (int32_t x = 0; x < 64; ++x) reinterpret_cast<double *>(all->data)[y * 64 + x] = scale * Surface(x - dx, y - dy);
    eimg_LayerWrite(layer, 0, 0, 64, 64, all.get(), nullptr);
    held.emplace_back(layer);
    return layer;
  }
  static MatrixPtr Points(std::initializer_list<double> xy) {
    MatrixPtr m(egda_BaseDataCreate(2, int32_t(xy.size() / 2), EGDA_TYPE_F64, EGDA_MATRIX, nullptr, nullptr));
    taviron::lower::PointView v(*m);
    int32_t j = 0;
    for (auto it = xy.begin(); it != xy.end(); it += 2) v.Set(j++, it[0], it[1]);
    return m;
  }
  taviron::testing::TempDir dir{"eort_test"};
  std::vector<LayerPtr> held;
};

// The search layer holds the reference moved by (0.3, -0.7): each point is found there within
// 0.05 pixel, correlating above 0.99.
TEST_F(EortTest, FindsASubPixelShift) {
  Eimg_Layer *reference = Layer("ref", 0, 0), *search = Layer("search", 0.3, -0.7);
  MatrixPtr p = Points({30, 30, 25.5, 33.25, 36, 28});
  MatrixPtr q = Points({30, 30, 25.5, 33.25, 36, 28});
  MatrixPtr result = Points({0, 0, 0, 0, 0, 0});
  ErrorSlot err;
  MatrixPtr correlation(eort_LeastSquaresMatching(reference, search, nullptr, p.get(), q.get(), result.get(), 4, nullptr, &err));
  ASSERT_TRUE(correlation) << taviron::testing::Chain(err);
  taviron::lower::PointView in(*p), out(*result);
  for (int32_t k = 0; k < 3; ++k) {
    EXPECT_NEAR(out.X(k), in.X(k) + 0.3, 0.05) << k;
    EXPECT_NEAR(out.Y(k), in.Y(k) - 0.7, 0.05) << k;
    EXPECT_GT(reinterpret_cast<double *>(correlation->data)[k], 0.99) << k;
  }
}

// The least-squares step does not depend on the size of the values: layers of reflectances (the
// surface scaled below 0.01) refine their points as those of grey values do (their normal matrix
// was taken for singular, and the points stayed where the correlation search left them).
TEST_F(EortTest, TheSubPixelShiftDoesNotDependOnTheScale) {
  for (const double scale : {1.0, 1e-4, 1e-7, 1e5}) {
    SCOPED_TRACE(scale);
    const std::string name = "s" + std::to_string(held.size());
    Eimg_Layer *reference = Layer((name + "r").c_str(), 0, 0, scale), *search = Layer(name.c_str(), 0.3, -0.7, scale);
    MatrixPtr p = Points({30, 30, 25.5, 33.25}), q = Points({30, 30, 25.5, 33.25}), result = Points({0, 0, 0, 0});
    ErrorSlot err;
    MatrixPtr correlation(
        eort_LeastSquaresMatching(reference, search, nullptr, p.get(), q.get(), result.get(), 4, nullptr, &err));
    ASSERT_TRUE(correlation) << taviron::testing::Chain(err);
    taviron::lower::PointView in(*p), out(*result);
    for (int32_t k = 0; k < 2; ++k) {
      EXPECT_NEAR(out.X(k), in.X(k) + 0.3, 0.05) << k;
      EXPECT_NEAR(out.Y(k), in.Y(k) - 0.7, 0.05) << k;
    }
  }
}

// A layer that refuses its reads stops the matching with a report: before, its chip kept the
// cells of the point before (zeros at the first) and the call reported success.
TEST_F(EortTest, UnreadableLayersAreReported) {
  Eimg_Layer *reference = Layer("ref", 0, 0), *search = Layer("search", 0.3, -0.7);
  Eimg_Layer broken = *search; // a layer record the layer refuses to read through
  broken.internal = nullptr;
  const struct {
    const char *label;
    Eimg_Layer *reference, *search;
  } cases[] = {{"reference", &broken, search}, {"search", reference, &broken}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.label);
    MatrixPtr p = Points({30, 30}), q = Points({30, 30}), result = Points({-1, -1});
    ErrorSlot err;
    MatrixPtr correlation(eort_LeastSquaresMatching(c.reference, c.search, nullptr, p.get(), q.get(), result.get(), 4,
                                                    nullptr, &err));
    EXPECT_FALSE(correlation);
    EXPECT_TRUE(Reported(err, "eort_LeastSquaresMatching", 7));
    EXPECT_EQ(taviron::lower::PointView(*result).X(0), -1.0);
  }
}

// One correlation per point matched: the table holds as many rows as the fewest columns of the
// point matrices, and none where there is no point (it held one correlation, 0, for no point).
TEST_F(EortTest, OneCorrelationPerPointMatched) {
  Eimg_Layer *reference = Layer("ref", 0, 0), *search = Layer("search", 0.3, -0.7);
  const struct {
    const char *label;
    MatrixPtr p, q, result;
    int32_t rows;
  } cases[] = {
      {"three, two and three points", Points({30, 30, 25.5, 33.25, 36, 28}), Points({30, 30, 25.5, 33.25}),
       Points({0, 0, 0, 0, 0, 0}), 2},
      {"no reference point", Points({}), Points({30, 30}), Points({0, 0}), 0},
      {"no point at all", Points({}), Points({}), Points({}), 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.label);
    ErrorSlot err;
    MatrixPtr correlation(eort_LeastSquaresMatching(reference, search, nullptr, c.p.get(), c.q.get(),
                                                    c.result.get(), 4, nullptr, &err));
    ASSERT_TRUE(correlation) << taviron::testing::Chain(err);
    EXPECT_EQ(correlation->rows, c.rows);
    EXPECT_EQ(correlation->columns, 1);
    EXPECT_EQ(correlation->count, c.rows);
  }
}

// Point matrices whose origin lies inside a border hold their points from there: the points
// matched are the fewest any of them holds so, and nothing is read or written past a buffer (the
// third point was read from past the reference's buffer and written past the result's).
TEST_F(EortTest, PointMatricesHoldTheirPointsFromTheirOrigin) {
  Eimg_Layer *reference = Layer("ref", 0, 0), *search = Layer("search", 0.3, -0.7);
  for (const bool borderedReference : {true, false}) {
    SCOPED_TRACE(borderedReference ? "bordered reference points" : "bordered result points");
    double referenceValues[10] = {0, 0, 30, 30, 25.5, 33.25, 36, 28, 0, 0}, resultValues[10];
    std::fill_n(resultValues, 10, -1.0);
    MatrixPtr p(egda_BaseDataCreate(2, borderedReference ? 4 : 3, EGDA_TYPE_F64, EGDA_MATRIX,
                                    borderedReference ? referenceValues : referenceValues + 2, nullptr));
    MatrixPtr result(
        egda_BaseDataCreate(2, borderedReference ? 3 : 4, EGDA_TYPE_F64, EGDA_MATRIX, resultValues, nullptr));
    Egda_BaseData &bordered = borderedReference ? *p : *result;
    bordered.origin = taviron::lower::ElementAddress(bordered, 0, 1);
    bordered.columns -= 1; // 3 points from the origin, one past the buffer's end
    MatrixPtr q = Points({30, 30, 25.5, 33.25, 36, 28});
    ErrorSlot err;
    MatrixPtr correlation(eort_LeastSquaresMatching(reference, search, nullptr, p.get(), q.get(),
                                                    result.get(), 4, nullptr, &err));
    ASSERT_TRUE(correlation) << taviron::testing::Chain(err);
    EXPECT_EQ(correlation->rows, 2);
    const double *written = borderedReference ? resultValues : resultValues + 2;
    for (int32_t k = 0; k < 4; ++k)
      EXPECT_NEAR(written[k], referenceValues[2 + k] + (k % 2 ? -0.7 : 0.3), 0.05) << k;
    for (double *v = const_cast<double *>(written) + 4; v < resultValues + 10; ++v)
      EXPECT_EQ(*v, -1.0) << v - resultValues;
  }
}

// A shift beyond the radius runs the iteration to the clamp; the resampling there reads inside
// the search area (the sanitizer build checks every read).
TEST_F(EortTest, ShiftAtTheClampStaysInsideTheSearchArea) {
  Eimg_Layer *reference = Layer("ref", 0, 0), *search = Layer("far", 6.5, 5.5);
  const int32_t size[2] = {7, 9};
  MatrixPtr p = Points({30, 30}), q = Points({30, 30}), result = Points({0, 0});
  ErrorSlot err;
  for (int32_t r : {1, 2, 3}) {
    MatrixPtr correlation(eort_LeastSquaresMatching(reference, search, size, p.get(), q.get(), result.get(), r, nullptr, &err));
    ASSERT_TRUE(correlation) << taviron::testing::Chain(err);
    taviron::lower::PointView out(*result);
    EXPECT_LE(std::abs(out.X(0) - 30), r + 1e-9);
    EXPECT_LE(std::abs(out.Y(0) - 30), r + 1e-9);
  }
}

// Search cells that are no numbers give the least-squares step no direction: the point keeps the
// place the correlation search found, within the radius (before, the step that was no number
// passed the clamp at the radius and the point became no number, reported as a match).
TEST_F(EortTest, CellsThatAreNoNumbersDoNotMoveThePoint) {
  Eimg_Layer *reference = Layer("ref", 0, 0), *search = Layer("holes", 0.3, -0.7);
  PixelRectPtr hole(eimg_PixelRectCreate(1, 1, EGDA_TYPE_F64, nullptr));
  reinterpret_cast<double *>(hole->data)[0] = std::nan("");
  for (int32_t k = 0; k < 6; ++k)
    ASSERT_EQ(0, eimg_LayerWrite(search, 27 + k, 28 + (k * 5) % 6, 1, 1, hole.get(), nullptr));
  for (int32_t r : {0, 1, 4}) {
    SCOPED_TRACE(r);
    MatrixPtr p = Points({30, 30}), q = Points({30, 30}), result = Points({0, 0});
    ErrorSlot err;
    MatrixPtr correlation(eort_LeastSquaresMatching(reference, search, nullptr, p.get(), q.get(),
                                                    result.get(), r, nullptr, &err));
    ASSERT_TRUE(correlation) << taviron::testing::Chain(err);
    taviron::lower::PointView out(*result);
    EXPECT_LE(std::abs(out.X(0) - 30), r);
    EXPECT_LE(std::abs(out.Y(0) - 30), r);
  }
}

// A reference cell that is no number makes every correlation of the point's template no number:
// the search finds nothing and the point stays where it was given (before, the search took the
// corner shift of (-(r - 2), -(r - 2)) and reported the point moved there as a match).
TEST_F(EortTest, AReferenceCellThatIsNoNumberLeavesThePointWhereItWas) {
  Eimg_Layer *reference = Layer("holed", 0, 0), *search = Layer("search", 0.3, -0.7);
  PixelRectPtr hole(eimg_PixelRectCreate(1, 1, EGDA_TYPE_F64, nullptr));
  reinterpret_cast<double *>(hole->data)[0] = std::nan("");
  ASSERT_EQ(0, eimg_LayerWrite(reference, 31, 29, 1, 1, hole.get(), nullptr));
  for (int32_t r : {3, 4, 6}) {
    SCOPED_TRACE(r);
    MatrixPtr p = Points({30, 30}), q = Points({30, 30}), result = Points({0, 0});
    ErrorSlot err;
    MatrixPtr correlation(eort_LeastSquaresMatching(reference, search, nullptr, p.get(), q.get(), result.get(), r,
                                                    nullptr, &err));
    ASSERT_TRUE(correlation) << taviron::testing::Chain(err);
    taviron::lower::PointView out(*result);
    EXPECT_EQ(out.X(0), 30);
    EXPECT_EQ(out.Y(0), 30);
  }
}

// Matching through a transform reads the reference layer through it for the call only: the read
// transform the layer had before (and its method) is its own again afterwards, and a layer
// without one is left without one.
TEST_F(EortTest, TheReferenceKeepsItsOwnReadTransform) {
  Eimg_Layer *reference = Layer("ref", 0, 0), *search = Layer("search", 0.3, -0.7);
  taviron::lower::XFormPtr shift(exfr_XFormCreateUsingCoeffs(1, 0, 0.5, 0, 1, -1.25, nullptr));
  taviron::lower::XFormPtr matching(exfr_XFormCreateUsingCoeffs(1, 0, 1, 0, 1, 1, nullptr));
  ASSERT_TRUE(shift && matching);
  // The window the caller reads, as the layer gives it.
  const auto window = [&] {
    PixelRectPtr rect(eimg_PixelRectCreate(6, 5, EGDA_TYPE_F64, nullptr));
    EXPECT_EQ(0, eimg_LayerRead(reference, 20, 22, 6, 5, rect.get(), nullptr));
    return std::vector<double>(reinterpret_cast<double *>(rect->data), reinterpret_cast<double *>(rect->data) + 30);
  };
  for (const char *method : {static_cast<const char *>(nullptr), EIRF_NEAREST_NEIGHBOR, EIRF_BILINEAR_INTERPOLATION}) {
    SCOPED_TRACE(method ? method : "no read transform");
    if (method) {
      ASSERT_EQ(0, eimg_LayerChangeOptions(reference, nullptr, EIMG_OPTION_READ_TRANSFORM, shift.get(), method, 0));
    }
    const std::vector<double> before = window();
    MatrixPtr p = Points({30, 30}), q = Points({30, 30}), result = Points({0, 0});
    ErrorSlot err;
    MatrixPtr correlation(
        eort_LeastSquaresMatching(reference, search, nullptr, p.get(), q.get(), result.get(), 4, matching.get(), &err));
    ASSERT_TRUE(correlation) << taviron::testing::Chain(err);
    EXPECT_EQ(method != nullptr, eimg_LayerTransformationQuery(reference) != nullptr);
    EXPECT_EQ(before, window());
    ASSERT_EQ(0, eimg_LayerChangeOptions(reference, nullptr, EIMG_OPTION_READ_TRANSFORM, nullptr, nullptr, 0));
  }
}

// Putting the reference's own read transform back can itself run out of memory: the call then
// reports it rather than a success that leaves the reference reading through the inverse of the
// matching transform.
TEST_F(EortTest, TheReferenceKeepsItsOwnReadTransformWhenMemoryRunsOut) {
  Eimg_Layer *reference = Layer("ref", 0, 0), *search = Layer("search", 0.3, -0.7);
  taviron::lower::XFormPtr shift(exfr_XFormCreateUsingCoeffs(1, 0, 0.5, 0, 1, -1.25, nullptr));
  taviron::lower::XFormPtr matching(exfr_XFormCreateUsingCoeffs(1, 0, 1, 0, 1, 1, nullptr));
  ASSERT_TRUE(shift && matching);
  ASSERT_EQ(0, eimg_LayerChangeOptions(reference, nullptr, EIMG_OPTION_READ_TRANSFORM, shift.get(),
                                       EIRF_BILINEAR_INTERPOLATION, 0));
  const auto window = [&] {
    PixelRectPtr rect(eimg_PixelRectCreate(6, 5, EGDA_TYPE_F64, nullptr));
    EXPECT_EQ(0, eimg_LayerRead(reference, 20, 22, 6, 5, rect.get(), nullptr));
    return std::vector<double>(reinterpret_cast<double *>(rect->data), reinterpret_cast<double *>(rect->data) + 30);
  };
  const std::vector<double> before = window();
  MatrixPtr p = Points({30, 30}), q = Points({30, 30}), result = Points({0, 0});
  for (const bool heap : {true, false}) {
    int64_t successes = 0;
    for (int64_t n = 1; successes < 20; ++n) {
      SCOPED_TRACE(::testing::Message() << (heap ? "heap" : "new") << " allocation " << n);
      ASSERT_LT(n, 1000);
      ErrorSlot err;
      Egda_BaseData *made;
      if (heap) {
        taviron::testing::FailAllocation fail(n);
        made = eort_LeastSquaresMatching(reference, search, nullptr, p.get(), q.get(), result.get(), 4, matching.get(), &err);
      } else {
        taviron::testing::FailNew fail(n);
        made = eort_LeastSquaresMatching(reference, search, nullptr, p.get(), q.get(), result.get(), 4, matching.get(), &err);
      }
      MatrixPtr correlation(made);
      if (correlation) {
        ++successes;
        EXPECT_FALSE(err) << taviron::testing::Chain(err);
        EXPECT_EQ(before, window());
      } else {
        EXPECT_TRUE(err);
      }
      // A failed call may leave the reference changed only where putting it back failed twice;
      // the next call starts from the caller's setting.
      if (window() != before) {
        ASSERT_EQ(0, eimg_LayerChangeOptions(reference, nullptr, EIMG_OPTION_READ_TRANSFORM, shift.get(),
                                             EIRF_BILINEAR_INTERPOLATION, 0));
      }
    }
  }
}

// Small chips: mean and deviation, a flat chip correlates as 0, the coarse search finds a whole
// shift, the resampling refuses to read past its source, and a bad mode keeps the chip.
TEST(EortChips, BuildingBlocks) {
  PixelRectPtr a(eimg_PixelRectCreate(3, 2, EGDA_TYPE_F64, nullptr)), flat(eimg_PixelRectCreate(3, 2, EGDA_TYPE_F64, nullptr));
  const double values[6] = {1, 2, 3, 4, 5, 6};
  std::copy(values, values + 6, reinterpret_cast<double *>(a->data));
  EXPECT_DOUBLE_EQ(eort_Mean(a.get(), 3, 2), 3.5);
  EXPECT_DOUBLE_EQ(eort_StDeviation(a.get(), 3, 2, 3.5), std::sqrt(17.5 / 5));
  ErrorSlot err;
  EXPECT_EQ(eort_GetCorrelationValue(a.get(), flat.get(), 3, 2, &err), 0.0);
  EXPECT_NEAR(eort_GetCorrelationValue(a.get(), a.get(), 3, 2, &err), 1.0, 1e-12);

  // Template = the search chip's window at (2 + 3, 2 + 1) with q = 2: dx = 1, dy = -1.
  PixelRectPtr s(eimg_PixelRectCreate(12, 11, EGDA_TYPE_F64, nullptr)), t(eimg_PixelRectCreate(4, 3, EGDA_TYPE_F64, nullptr));
  for (int32_t i = 0; i < 11; ++i)
    for (int32_t j = 0; j < 12; ++j) taviron::lower::At<double>(*s, i, j) = Surface(j, i);
  for (int32_t i = 0; i < 3; ++i)
    for (int32_t j = 0; j < 4; ++j) taviron::lower::At<double>(*t, i, j) = Surface(j + 5, i + 3);
  int32_t dx = 9, dy = 9;
  ASSERT_EQ(eort_FindMaxCorrPosition(t.get(), s.get(), 2, &dx, &dy, 4, 3, &err), 0);
  EXPECT_EQ(dx, 1);
  EXPECT_EQ(dy, -1);

  PixelRectPtr d(eimg_PixelRectCreate(4, 3, EGDA_TYPE_F64, nullptr));
  ASSERT_EQ(eort_ResamplePatch(s.get(), d.get(), 5.5, 3.25, &err), 0);
  EXPECT_NEAR(taviron::lower::At<double>(*d, 0, 0),
              0.375 * Surface(5, 3) + 0.375 * Surface(6, 3) + 0.125 * Surface(5, 4) + 0.125 * Surface(6, 4), 1e-12);
  EXPECT_EQ(eort_ResamplePatch(s.get(), d.get(), 8.5, 0, &err), -1); // column 12 lies past the chip
  EXPECT_TRUE(Reported(err, "eort_ResamplePatch", 1));
  // A destination whose origin lies inside a border (as the matching's template does): its cells
  // from the origin take the resampling and the border keeps its values. It was refused, the
  // cells it holds counted from the start of its buffer.
  PixelRectPtr bordered(eimg_PixelRectCreate(5, 4, EGDA_TYPE_F64, nullptr));
  std::fill_n(reinterpret_cast<double *>(bordered->data), 20, -7.0);
  bordered->origin = bordered->data + bordered->pitch + sizeof(double);
  ASSERT_EQ(eort_ResamplePatch(s.get(), bordered.get(), 5.5, 3.25, &err), 0) << taviron::testing::Chain(err);
  for (int32_t i = -1; i < 3; ++i)
    for (int32_t j = -1; j < 4; ++j) {
      const double expected = i < 0 || j < 0
                                  ? -7.0
                                  : 0.375 * Surface(5 + j, 3 + i) + 0.375 * Surface(6 + j, 3 + i) +
                                        0.125 * Surface(5 + j, 4 + i) + 0.125 * Surface(6 + j, 4 + i);
      EXPECT_NEAR(taviron::lower::At<double>(*bordered, i, j), expected, 1e-12) << i << " " << j;
    }
  EXPECT_EQ(eort_ResamplePatch(s.get(), bordered.get(), 8.5, 0, &err), -1); // column 12 lies past the chip
  EXPECT_TRUE(Reported(err, "eort_ResamplePatch", 1));

  EXPECT_EQ(eort_RadiometricCorrection(nullptr, 0, 1, a.get(), 3, 2, 2, &err), -1);
  EXPECT_TRUE(Reported(err, "eort_RadiometricCorrection", 1, "Error returned from eort_RadiometricCorrection"));
  EXPECT_DOUBLE_EQ(eort_Mean(a.get(), 3, 2), 3.5);
  ASSERT_EQ(eort_RadiometricCorrection(nullptr, 10, 2, a.get(), 3, 2, 1, &err), 0);
  EXPECT_NEAR(eort_Mean(a.get(), 3, 2), 10, 1e-12);
  EXPECT_NEAR(eort_StDeviation(a.get(), 3, 2, 10), 2, 1e-12);
}

TEST(EortChips, FlatAndSingleCellChipsHaveNoSpread) {
  // One cell, and flat chips whose sums of squares round below their means': no spread, so the
  // radiometric correction of mode 1 leaves them as they were.
  const struct {
    int32_t w, h;
    double value;
  } cases[] = {{1, 1, 3}, {3, 3, 0.7}, {3, 3, 0.3}, {13, 13, 0.7}};
  for (const auto &c : cases) {
    PixelRectPtr chip(eimg_PixelRectCreate(c.w, c.h, EGDA_TYPE_F64, nullptr));
    std::fill_n(reinterpret_cast<double *>(chip->data), c.w * c.h, c.value);
    EXPECT_EQ(eort_StDeviation(chip.get(), c.w, c.h, eort_Mean(chip.get(), c.w, c.h)), 0.0) << c.w << " " << c.value;
    ErrorSlot err;
    ASSERT_EQ(eort_RadiometricCorrection(nullptr, 10, 2, chip.get(), c.w, c.h, 1, &err), 0);
    for (int32_t i = 0; i < c.w * c.h; ++i)
      EXPECT_EQ(reinterpret_cast<double *>(chip->data)[i], c.value) << c.w << " " << c.value << " " << i;
  }
}

// Mode 1 scales a chip of any size of values to the reference deviation, and leaves a flat chip
// as it is however its sums of squares round: what is flat does not depend on the scale.
TEST(EortChips, TheCorrectionOfAChipDoesNotDependOnItsScale) {
  for (const double scale : {1e-12, 1e-9, 1.0, 1e9}) {
    SCOPED_TRACE(scale);
    PixelRectPtr chip(eimg_PixelRectCreate(3, 2, EGDA_TYPE_F64, nullptr));
    for (int32_t i = 0; i < 6; ++i) reinterpret_cast<double *>(chip->data)[i] = (i + 1) * scale;
    ErrorSlot err;
    ASSERT_EQ(eort_RadiometricCorrection(nullptr, 10, 2, chip.get(), 3, 2, 1, &err), 0);
    EXPECT_NEAR(eort_Mean(chip.get(), 3, 2), 10, 1e-9);
    EXPECT_NEAR(eort_StDeviation(chip.get(), 3, 2, 10), 2, 1e-9);
  }
  const struct {
    int32_t side;
    double value;
  } flat[] = {{13, 1.1}, {40, 0.1}, {40, 1e6 + 0.1}, {3, 123456789}, {13, 7.77e12}};
  for (const auto &c : flat) {
    SCOPED_TRACE(std::to_string(c.side) + " " + std::to_string(c.value));
    PixelRectPtr chip(eimg_PixelRectCreate(c.side, c.side, EGDA_TYPE_F64, nullptr));
    std::fill_n(reinterpret_cast<double *>(chip->data), c.side * c.side, c.value);
    ErrorSlot err;
    ASSERT_EQ(eort_RadiometricCorrection(nullptr, 10, 2, chip.get(), c.side, c.side, 1, &err), 0);
    for (int32_t i = 0; i < c.side * c.side; ++i)
      ASSERT_EQ(reinterpret_cast<double *>(chip->data)[i], c.value) << i;
  }
}

// Cells near the largest double: the mean and the spread are finite and right where the sums of
// the cells or of their squares overflow.
TEST(EortChips, MeanAndSpreadOfHugeCellsDoNotOverflow) {
  const double big = 1.5e308;
  const struct {
    const char *label;
    double cells[4];
    double mean, deviation; // of the 2 x 2 chip
  } cases[] = {
      {"two huge, two zero", {big, big, 0, 0}, big / 2, big / std::sqrt(3.0)},
      {"all huge", {big, big, big, big}, big, 0},
      {"huge both ways", {big, -big, big, -big}, 0, big * std::sqrt(4.0 / 3.0)},
      {"squares overflow", {1e200, -1e200, 1e200, -1e200}, 0, 1e200 * std::sqrt(4.0 / 3.0)},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.label);
    PixelRectPtr chip(eimg_PixelRectCreate(2, 2, EGDA_TYPE_F64, nullptr));
    std::copy(c.cells, c.cells + 4, reinterpret_cast<double *>(chip->data));
    const double mean = eort_Mean(chip.get(), 2, 2);
    EXPECT_NEAR(mean, c.mean, std::abs(c.mean) * 1e-15);
    const double deviation = eort_StDeviation(chip.get(), 2, 2, mean);
    EXPECT_TRUE(std::isfinite(deviation));
    EXPECT_NEAR(deviation, c.deviation, c.deviation * 1e-14);
  }
}

// The normal matrix takes its four sums at (0, 0), (0, 1), (1, 0) and (1, 1): a matrix of four
// elements in one row or column holds no such places and is refused with nothing written past
// it; a 2 x 2 matrix of either storage order receives the sums of a ramp in x (gx 1, gy 0).
TEST(EortChips, NormalMatrixNeedsTwoRowsAndTwoColumns) {
  PixelRectPtr t(eimg_PixelRectCreate(5, 5, EGDA_TYPE_F64, nullptr));
  for (int32_t i = 0; i < 5; ++i)
    for (int32_t j = 0; j < 5; ++j) taviron::lower::At<double>(*t, i, j) = j;
  Egda_BaseData tmpl = *t; // the inner 3 x 3 cells, a one-cell border around them
  tmpl.origin = t->origin + t->pitch + 8;
  MatrixPtr gradients(egda_BaseDataCreate(2, 9, EGDA_TYPE_F64, EGDA_MATRIX, nullptr, nullptr));
  // (top, left): where the origin lies in the buffer; the elements are counted from there.
  const struct {
    int32_t rows, columns, objectType;
    bool accepted;
    int32_t top = 0, left = 0;
  } cases[] = {{4, 1, EGDA_TABLE, false},        {4, 1, EGDA_MATRIX, false},
               {1, 4, EGDA_RASTER, false},       {2, 1, EGDA_MATRIX, false},
               {2, 2, EGDA_MATRIX, true},        {2, 2, EGDA_RASTER, true},
               {2, 2, EGDA_MATRIX, false, 1, 0}, {2, 2, EGDA_RASTER, false, 0, 1},
               {3, 3, EGDA_MATRIX, true, 1, 1},  {3, 3, EGDA_RASTER, true, 1, 1}};
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.rows) + " x " + std::to_string(c.columns) + " type " +
                 std::to_string(c.objectType) + " origin at " + std::to_string(c.top) + ", " +
                 std::to_string(c.left));
    double buffer[9];
    std::fill_n(buffer, 9, -7.0);
    MatrixPtr normal(egda_BaseDataCreate(c.rows, c.columns, EGDA_TYPE_F64, c.objectType, buffer, nullptr));
    ASSERT_TRUE(normal);
    normal->origin = taviron::lower::ElementAddress(*normal, c.top, c.left);
    ErrorSlot err;
    const int32_t rc = eort_LSMShiftOnlyFormNormalMatrix(&tmpl, normal.get(), gradients.get(), 3, 3, &err);
    if (!c.accepted) {
      EXPECT_EQ(rc, -1);
      EXPECT_TRUE(Reported(err, "eort_LSMShiftOnlyFormNormalMatrix", 1));
      for (double b : buffer) EXPECT_EQ(b, -7.0);
      continue;
    }
    ASSERT_EQ(rc, 0) << taviron::testing::Chain(err);
    EXPECT_EQ(taviron::lower::At<double>(*normal, 0, 0), 9.0);
    EXPECT_EQ(taviron::lower::At<double>(*normal, 0, 1), 0.0);
    EXPECT_EQ(taviron::lower::At<double>(*normal, 1, 0), 0.0);
    EXPECT_EQ(taviron::lower::At<double>(*normal, 1, 1), 0.0);
    for (const double &b : buffer) {
      bool written = false;
      for (int32_t i = 0; i < 2; ++i)
        for (int32_t j = 0; j < 2; ++j) written |= &b == &taviron::lower::At<double>(*normal, i, j);
      if (!written) {
        EXPECT_EQ(b, -7.0) << &b - buffer;
      }
    }
  }
}

// The coefficient does not depend on the size of the values: chips of a small spread around a
// value, of cells whose squares overflow, and of cells whose squares underflow correlate as the
// surface itself does (before: 0, NaN and 0), and the coarse search finds its shift in them.
// The value vector reads the gradient store and writes its two sums through their data: a record
// without data is refused like a chip (code 1), where it was read or written through null.
// The coarse search passes over windows whose coefficient is no number; when the template holds
// a cell that is no number no window has one, and the search gives no shift (it gave the first
// window's, the corner (-q, -q)).
TEST(EortChips, CorrelationSearchPassesOverWindowsThatAreNoNumbers) {
  const struct {
    const char *name;
    int32_t templateHole[2], searchHole[2]; // row, column; -1: none
    int32_t dx, dy;
  } cases[] = {{"no hole", {-1, -1}, {-1, -1}, 1, -1},
               {"a hole in the first window of the search chip", {-1, -1}, {2, 2}, 1, -1},
               {"a hole in the template", {1, 1}, {-1, -1}, 0, 0}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // The template is the search chip's window at (2 + 3, 2 + 1) with q = 2: dx = 1, dy = -1.
    PixelRectPtr s(eimg_PixelRectCreate(12, 11, EGDA_TYPE_F64, nullptr)), t(eimg_PixelRectCreate(4, 3, EGDA_TYPE_F64, nullptr));
    for (int32_t i = 0; i < 11; ++i)
      for (int32_t j = 0; j < 12; ++j) taviron::lower::At<double>(*s, i, j) = Surface(j, i);
    for (int32_t i = 0; i < 3; ++i)
      for (int32_t j = 0; j < 4; ++j) taviron::lower::At<double>(*t, i, j) = Surface(j + 5, i + 3);
    if (c.templateHole[0] >= 0) taviron::lower::At<double>(*t, c.templateHole[0], c.templateHole[1]) = std::nan("");
    if (c.searchHole[0] >= 0) taviron::lower::At<double>(*s, c.searchHole[0], c.searchHole[1]) = std::nan("");
    ErrorSlot err;
    int32_t dx = 9, dy = 9;
    ASSERT_EQ(eort_FindMaxCorrPosition(t.get(), s.get(), 2, &dx, &dy, 4, 3, &err), 0);
    EXPECT_EQ(dx, c.dx);
    EXPECT_EQ(dy, c.dy);
  }
}

TEST(EortChips, ValueVectorNeedsTheDataOfItsRecords) {
  PixelRectPtr chip(eimg_PixelRectCreate(3, 3, EGDA_TYPE_F64, nullptr));
  MatrixPtr gradients(egda_BaseDataCreate(2, 9, EGDA_TYPE_F64, EGDA_MATRIX, nullptr, nullptr));
  MatrixPtr vector(egda_BaseDataCreate(2, 1, EGDA_TYPE_F64, EGDA_MATRIX, nullptr, nullptr));
  Egda_BaseData noGradients = *gradients, noVector = *vector;
  noGradients.data = nullptr;
  noVector.data = nullptr;
  const struct {
    const char *name;
    const Egda_BaseData *gradients;
    Egda_BaseData *vector;
    int32_t rc;
  } cases[] = {{"gradients without data", &noGradients, vector.get(), -1},
               {"vector without data", gradients.get(), &noVector, -1},
               {"both with data", gradients.get(), vector.get(), 0}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    ErrorSlot err;
    EXPECT_EQ(eort_LSMShiftOnlyFormValueVector(chip.get(), chip.get(), 3, 3, c.gradients, c.vector, &err), c.rc);
    if (c.rc != 0) EXPECT_TRUE(Reported(err, "eort_LSMShiftOnlyFormValueVector", 1));
    else EXPECT_FALSE(err);
  }
}

TEST(EortChips, CorrelationOfAnyScale) {
  const struct {
    const char *label;
    double offset, scale;
  } cases[] = {{"surface", 0, 1}, {"small spread", 0.5, 1e-6}, {"huge", 0, 1e200}, {"tiny", 0, 1e-200}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.label);
    PixelRectPtr s(eimg_PixelRectCreate(12, 11, EGDA_TYPE_F64, nullptr)), t(eimg_PixelRectCreate(4, 3, EGDA_TYPE_F64, nullptr));
    PixelRectPtr negative(eimg_PixelRectCreate(4, 3, EGDA_TYPE_F64, nullptr));
    for (int32_t i = 0; i < 11; ++i)
      for (int32_t j = 0; j < 12; ++j) taviron::lower::At<double>(*s, i, j) = c.offset + c.scale * Surface(j, i);
    for (int32_t i = 0; i < 3; ++i)
      for (int32_t j = 0; j < 4; ++j) {
        taviron::lower::At<double>(*t, i, j) = c.offset + c.scale * Surface(j + 5, i + 3);
        taviron::lower::At<double>(*negative, i, j) = c.offset - c.scale * Surface(j + 5, i + 3);
      }
    ErrorSlot err;
    EXPECT_NEAR(eort_GetCorrelationValue(t.get(), t.get(), 4, 3, &err), 1.0, 1e-6);
    EXPECT_NEAR(eort_GetCorrelationValue(t.get(), negative.get(), 4, 3, &err), -1.0, 1e-6);
    int32_t dx = 9, dy = 9;
    ASSERT_EQ(eort_FindMaxCorrPosition(t.get(), s.get(), 2, &dx, &dy, 4, 3, &err), 0);
    EXPECT_EQ(dx, 1);
    EXPECT_EQ(dy, -1);
  }
}

TEST(EortChips, SearchRadiiBeyondThe32BitSizesAreRefused) {
  PixelRectPtr s(eimg_PixelRectCreate(12, 11, EGDA_TYPE_F64, nullptr)), t(eimg_PixelRectCreate(4, 3, EGDA_TYPE_F64, nullptr));
  for (int32_t q : {INT32_MAX, INT32_MAX / 2, INT32_MAX / 2 - 1}) {
    ErrorSlot err;
    int32_t dx = 9, dy = 9;
    EXPECT_EQ(eort_FindMaxCorrPosition(t.get(), s.get(), q, &dx, &dy, 4, 3, &err), -1) << q;
    EXPECT_TRUE(Reported(err, "eort_FindMaxCorrPosition", 1)) << q;
    EXPECT_EQ(dx, 9);
  }
}

} // namespace
