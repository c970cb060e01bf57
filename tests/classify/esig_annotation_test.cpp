// Signatures drawn as annotation: the covariance ellipse, the element builders, the styles and
// crosshair symbol a signature is drawn with, and a set written into an annotation layer.
#include <algorithm>
#include <cmath>
#include <iomanip>
#include <numbers>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "aoi_testing.h"
#include "canvas_testing.h"
#include "ecls_testing.h"
#include "font_testing.h"
#include "efsp.h"
#include "ellm.h"
#include "esel.h"
#include "esig.h"
#include "owned_records.h"
#include "ownership.h"

namespace taviron::testing {
namespace {

constexpr double kPi = std::numbers::pi;

// Takes the values row by row, so Matrix(2, 2, {a, b, c, d}) puts b at row 0, column 1 and c at
// row 1, column 0. The list is read without a check against its end: it must hold at least rows x
// columns values. The matrix belongs to the caller; the tests hand it to a lower::MatrixPtr at
// once.
Egda_BaseData *Matrix(int32_t rows, int32_t columns, std::initializer_list<double> values) {
  Egda_BaseData *m = egda_BaseDataCreate(rows, columns, EGDA_TYPE_F64, EGDA_MATRIX, nullptr, nullptr);
  auto v = values.begin();
  for (int32_t r = 0; r < rows; ++r)
    for (int32_t c = 0; c < columns; ++c) lower::At<double>(*m, r, c) = *v++;
  return m;
}
using ElementPtr = lower::Owned<Eant_Element, eant_ElementFreeElement>;

// The cast is unchecked, so T has to be the record that goes with the element's elmType, such as
// Eant_Ellipse for EANT_ELLIPSE. The reference points into the element and ends with it.
template <class T> T &Record(Eant_Element *element) { return *static_cast<T *>(element->info); }

// An annotation info (info_) in the feature space's conversion (conversion_), the names drawn with
// the FreeType font server.
class EsigAnnotationTest : public AoiTest {
protected:
  // Runs once per suite, not once per test, and again for the suite of a derived fixture. The
  // pointer is static so that both suite functions reach it, and it goes back to null so that the
  // next suite starts from nothing.
  static void SetUpTestSuite() { fonts_ = new GalaxyFonts; }
  static void TearDownTestSuite() {
    delete fonts_;
    fonts_ = nullptr;
  }
  // The base set-up comes first because toolkit_ is used straight after it. No map information is
  // given here: a test that wants y kept as given calls GiveMapInfo itself.
  void SetUp() override {
    AoiTest::SetUp();
    ErrorSlot err;
    info_ = eant_AnnotationInfoCreate(toolkit_, &err);
    eant_AnnotationInfoInit(info_, nullptr, nullptr, &err);
    ASSERT_FALSE(err) << Chain(err);
    conversion_ = eant_CoordSysConversionSetValues(nullptr, 0, 0, 1, 1, 0, 0, "points", "other", &err);
    ASSERT_NE(nullptr, conversion_) << Chain(err);
  }
  // The styles and crosshair symbol of a blue signature in info_: fill_, text_, symbol_.
  void MakeStyles() {
    // The numbers this leaves in fill_, text_ and symbol_ mean something only within info_. An
    // ASSERT that fails here ends this helper, not the calling test, which then goes on with the
    // -1 the members start with.
    ErrorSlot err;
    Esig_Signature *signature = esig_SignatureCreate(2, 0, "Water", nullptr, nullptr);
    esig_SignatureSetColor(signature, 0, 0, 1);
    int32_t line = -1;
    esig_SignatureSetStyles(toolkit_, signature, info_, &line, &fill_, &text_, &err);
    // The signature is needed only for its name and colour while the styles are made. It is
    // deleted before the assertion so that a failure does not leave it behind.
    esig_SignatureDelete(signature, nullptr);
    ASSERT_FALSE(err) << Chain(err);
    // The line style number belongs to the style library inside symbolLib, so the symbol is made
    // in that same symbolLib. With another library the number would stand for some other line or
    // for none.
    symbol_ = esig_SignatureMeanSymbolCreate(info_->symbolLib, line, conversion_, &err);
    ASSERT_FALSE(err) << Chain(err);
  }
  // Takes down in the reverse order of SetUp: info_ was made with toolkit_, so it is freed before
  // the base fixture ends.
  void TearDown() override {
    eant_CoordSysConversionFree(&conversion_);
    eant_AnnotationInfoFree(&info_);
    AoiTest::TearDown();
  }
  // Map information decides the sign of y in the builders. With it a mean of (10, 20) is drawn at
  // y 20, without it at y -20, and the ellipse's angle turns its sign along with y.
  void GiveMapInfo() {
    info_->mapInfo = eprj_MapInfoCreate(nullptr);
    eprj_MapInfoUnitsSet(info_->mapInfo, "meters", nullptr);
  }
  // The RGB of a colour number of the library.
  static std::vector<int32_t> Rgb(Eant_StyleLibrary *library, int32_t number) {
    const Eant_Color *color = eant_ColorLookupInLibrary(library, number, nullptr);
    // An unknown number gives an empty vector rather than a crash. It equals none of the
    // three-value colours the tests expect, so a failed lookup shows up as a plain mismatch.
    if (!color) return {};
    return {color->red, color->green, color->blue};
  }
  // The colour of a line style's (only) line, by the library's own numbers.
  static std::vector<int32_t> LineRgb(Eant_StyleLibrary *library, int32_t line) {
    const Eant_LineStyle *style = eant_LineStyleLookupInLibrary(library, line, nullptr);
    // A style with no line or with several also gives the empty vector, since there would be no
    // single colour to name. The colour number is then looked up in the same library as the style,
    // because numbers do not carry over between libraries.
    if (!style || style->overLines.count != 1) return {};
    return Rgb(library, style->overLines.data[0].color);
  }
  // The colour of a fill style's outline.
  static std::vector<int32_t> FillRgb(Eant_StyleLibrary *library, int32_t fill) {
    const Eant_FillStyle *style = eant_FillStyleLookupInLibrary(library, fill, nullptr);
    // Accepts only a style that draws an outline and no interior: fill 0 and trace 1. The colour
    // is found in two more steps, from the trace's line style to that line's colour, all within
    // the one library.
    if (!style || style->fill != 0 || style->trace != 1) return {};
    return LineRgb(library, style->traceStyle);
  }

  static inline GalaxyFonts *fonts_ = nullptr;
  Eant_AnnotationInfo *info_ = nullptr;
  Eant_CoordSysConversion *conversion_ = nullptr;
  // fill_ and text_ are numbers in info_->styleLib, while symbol_ is a place in the symbolDataList
  // of info_->symbolLib. They stay -1 until MakeStyles has run.
  int32_t fill_ = -1, text_ = -1, symbol_ = -1;
};

// ---- the covariance ellipse ----

TEST_F(EsigAnnotationTest, EllipseAxesAndOrientationFollowTheCovariance) {
  GiveMapInfo(); // y as given
  MakeStyles();
  const double r3 = std::sqrt(3.0), r5 = std::sqrt(5.0), r2 = std::sqrt(2.0);
  // The covariance is [[a, b], [b, d]] and k the number of standard deviations drawn. Each
  // expected half-axis is k times the root of an eigenvalue: {4, 0, 1} with k 2 gives 2 x 2 = 4
  // and 2 x 1 = 2. For {1, 2, 4} with k 3 the eigenvalues are 5 and 0, hence 3 x sqrt 5 and 0.
  // Angles are in radians from the x axis.
  struct Case {
    double a, b, d, k;
    double first, second, orientation;
  } cases[] = {
      {4, 0, 1, 2, 4, 2, 0},                     // along the axes
      {1, 0, 9, 1, 1, 3, 0},                     // the first axis is x's even when shorter
      {2, 1, 1 * 2, 1, r3, 1, kPi / 4},          // eigenvalues 3 and 1 along (1, 1) and (1, -1)
      {2, -1, 2, 1, r3, 1, -kPi / 4},            // negative correlation
      {1, 2, 4, 3, 3 * r5, 0, std::atan(2.0)},   // singular: all along (1, 2) with spread sqrt 5
      {1, 1, 1, 2, 2 * r2, 0, kPi / 4},          // singular with a = d
      {4, 0, 0, 1, 2, 0, 0},                     // a line along x
  };
  lower::MatrixPtr mean(Matrix(2, 1, {10, 20}));
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::Message() << "[[" << c.a << ", " << c.b << "], [" << c.b << ", " << c.d << "]] k " << c.k);
    lower::MatrixPtr covariance(Matrix(2, 2, {c.a, c.b, c.b, c.d}));
    ErrorSlot err;
    ElementPtr ellipse(esig_SignatureParamsEllipse(nullptr, info_, conversion_, "meters", fill_, "Water",
                                                   covariance.get(), mean.get(), c.k, &err));
    ASSERT_NE(nullptr, ellipse) << Chain(err);
    const auto &record = Record<Eant_Ellipse>(ellipse.get());
    // semiMajorAxis is the first axis, the one that orientation turns, and need not be the longer.
    // For variances 1 and 9 without correlation it is 1 and semiMinorAxis is 3, at angle 0.
    EXPECT_NEAR(c.first, record.semiMajorAxis, 1e-12);
    EXPECT_NEAR(c.second, record.semiMinorAxis, 1e-12);
    EXPECT_NEAR(c.orientation, record.orientation, 1e-12);
    EXPECT_EQ(fill_, record.fillStyle);
    // Compared exactly, not within a tolerance: with map information the centre is the mean
    // itself.
    EXPECT_EQ(10, record.center->x);
    EXPECT_EQ(20, record.center->y);
  }
}

// Covariances whose ellipse the rounding of their products used to hide: nearly equal variances
// with a small correlation (the eigenvalue gap lost, or below 0, under the square of the trace)
// and bands that vary together exactly (a determinant a few ulps below 0); and entries whose
// products overflow or underflow a double (refused, or flattened to a line). Against the
// eigenvalues and the eigenvector angle of the matrix worked out in long double.
TEST_F(EsigAnnotationTest, EllipseOfNearlyRoundAndOfLinearCovariances) {
  GiveMapInfo();
  MakeStyles();
  const struct {
    double a, b, d;
  } cases[] = {
      {436564.8506096682, -0.003397091824176307, 436564.8508914881},
      {1e8, 1e-3, 1e8},
      {1e8, -2.5, 1e8 + 1},
      {0.1, 0.30000000000000004, 0.9}, // y = 3x
      {5.1, 8.67, 14.738999999999997}, // y = 1.7x
      {1.1, 3.3000000000000003, 9.9},
      {1.3, 0.39, 0.11699999999999999}, // y = 0.3x
      {2e200, 1e200, 2e200},            // products past the largest double
      {1e200, 1e99, 1},
      {2e-200, 1e-200, 2e-200}, // products below the smallest
      {1, 1e-320, 2},           // an eigenvector along y as a number goes
  };
  lower::MatrixPtr mean(Matrix(2, 1, {0, 0}));
  for (const auto &c : cases) {
    SCOPED_TRACE(::testing::Message() << std::setprecision(17) << "[[" << c.a << ", " << c.b << "], [" << c.b
                                      << ", " << c.d << "]]");
    // The expected values come from the closed form for a symmetric 2 x 2 matrix: half the trace,
    // plus or minus the root of half the difference squared plus b squared. For {2e200, 1e200,
    // 2e200} the root is 1e200 and the eigenvalues are 3e200 and 1e200. Its b * b is 1e400, beyond
    // a double, so the sum relies on long double having a wider exponent range.
    const long double a = c.a, b = c.b, d = c.d, half = (a - d) / 2;
    const long double root = std::sqrt(half * half + b * b), larger = (a + d) / 2 + root;
    // For bands that vary together exactly the smaller eigenvalue is 0, and rounding can bring the
    // difference out just below it. Without the clamp the square root taken further down would be
    // NaN and the comparison would fail for no good reason.
    const long double smaller = std::max((long double)0, (a + d) / 2 - root);
    // atan2 needs no special case for equal variances: with a = d and b above 0 it gives pi / 2,
    // halved to pi / 4. When b is next to nothing and d is the larger, as in {1, 1e-320, 2}, it
    // gives pi, halved to pi / 2, which is along y.
    const double orientation = double(std::atan2(2 * b, a - d) / 2);
    lower::MatrixPtr covariance(Matrix(2, 2, {c.a, c.b, c.b, c.d}));
    ErrorSlot err;
    ElementPtr ellipse(esig_SignatureParamsEllipse(nullptr, info_, conversion_, "meters", fill_, "Class",
                                                   covariance.get(), mean.get(), 2, &err));
    if (!ellipse) {
      // Records the failure and moves on where an ASSERT would end the test, so one refused
      // covariance does not hide the results of the ones after it.
      ADD_FAILURE() << Chain(err);
      continue;
    }
    const auto &record = Record<Eant_Ellipse>(ellipse.get());
    EXPECT_NEAR(double(2 * std::sqrt(larger)), record.semiMajorAxis, 1e-12 * record.semiMajorAxis);
    // The tolerance is measured against the major axis and is far wider than the one above. The
    // smaller eigenvalue is a difference of nearly equal numbers, and the root magnifies its
    // error: 1e-16 of the larger eigenvalue becomes 1e-8 of the major axis. A tolerance relative
    // to the minor axis would shrink to nothing where that axis is 0.
    EXPECT_NEAR(double(2 * std::sqrt(smaller)), record.semiMinorAxis, 1e-6 * record.semiMajorAxis);
    EXPECT_NEAR(orientation, record.orientation, 1e-9);
  }
}

TEST_F(EsigAnnotationTest, EllipseRefusesCovariancesWithoutAnEllipse) {
  // Here the two off-diagonal entries are given apart, so that a matrix which is not symmetric can
  // be expressed. The pair of variances -1 has determinant +1, so a test of the determinant alone
  // would let it through; it has a code of its own, 3. NaN is reported with the same code as a
  // negative determinant.
  struct Case {
    double a, b, c, d;
    int32_t code;
    const char *message;
  } cases[] = {
      {1, 2, 3, 1, 1, "Non-symmentic covariance matrix"},
      {1, 2, 2, 1, 2, "Bad covariance matrix"},              // determinant -3
      {-1, 0, 0, -1, 3, "Bad covariance matrix"},            // negative variances
      {NAN, 0, 0, 1, 2, "Bad covariance matrix"},            // no numbers
  };
  lower::MatrixPtr mean(Matrix(2, 1, {0, 0}));
  for (const Case &c : cases) {
    lower::MatrixPtr covariance(Matrix(2, 2, {c.a, c.b, c.c, c.d}));
    ErrorSlot err;
    EXPECT_EQ(nullptr, esig_SignatureParamsEllipse(nullptr, info_, conversion_, "other", 0, nullptr, covariance.get(),
                                                   mean.get(), 1, &err));
    EXPECT_TRUE(Reported(err, "esig_SignatureParamsEllipse", c.code, c.message)) << c.a << " " << c.b << Chain(err);
  }
  ErrorSlot err;
  // The 2 x 1 mean is passed in the covariance's place, to show that a matrix of the wrong shape
  // is refused with code 2 as well.
  EXPECT_EQ(nullptr, esig_SignatureParamsEllipse(nullptr, info_, conversion_, "other", 0, nullptr, mean.get(),
                                                 mean.get(), 1, &err));
  EXPECT_TRUE(Reported(err, "esig_SignatureParamsEllipse", 2, "Bad covariance matrix")) << Chain(err);
}

// ---- the builders ----

TEST_F(EsigAnnotationTest, BuildersNegateYWithoutMapInformation) {
  MakeStyles();
  // GiveMapInfo is not called in this test, so every builder below has to turn the mean's y of 20
  // into -20. The covariance has its long axis at +pi / 4 before the mirroring.
  lower::MatrixPtr covariance(Matrix(2, 2, {2, 1, 1, 2})), mean(Matrix(2, 1, {10, 20}));
  ErrorSlot err;
  ElementPtr ellipse(esig_SignatureParamsEllipse(nullptr, info_, conversion_, "other", fill_, "Water", covariance.get(),
                                                 mean.get(), 1, &err));
  ASSERT_NE(nullptr, ellipse) << Chain(err);
  EXPECT_EQ(-20, Record<Eant_Ellipse>(ellipse.get()).center->y);
  EXPECT_NEAR(-kPi / 4, Record<Eant_Ellipse>(ellipse.get()).orientation, 1e-12); // mirrored with y
  EXPECT_STREQ("Water", ellipse->description.data);

  ElementPtr rectangle(esig_SignatureLimitsRectangle(nullptr, info_, conversion_, "other", fill_, "Water", 5, 15, 10, 30,
                                                     &err));
  ASSERT_NE(nullptr, rectangle) << Chain(err);
  // The limits are x from 5 to 15 and y from 10 to 30. The centre is their middle, (10, 20) with y
  // then negated, while width 10 and height 20 stay positive and the box is not turned.
  const auto &box = Record<Eant_Rectangle>(rectangle.get());
  EXPECT_EQ(10, box.center->x);
  EXPECT_EQ(-20, box.center->y);
  EXPECT_EQ(10, box.width);
  EXPECT_EQ(20, box.height);
  EXPECT_EQ(0, box.orientation);
  EXPECT_EQ(fill_, box.fillStyle);

  ElementPtr symbol(esig_SignatureMeanSymbol(nullptr, info_, conversion_, "other", symbol_, "Water", mean.get(), &err));
  ASSERT_NE(nullptr, symbol) << Chain(err);
  EXPECT_EQ(-20, Record<Eant_Symbol>(symbol.get()).center->y);
  EXPECT_EQ(10, Record<Eant_Symbol>(symbol.get()).scale);
  EXPECT_EQ(symbol_, Record<Eant_Symbol>(symbol.get()).symbolData);

  ElementPtr text(esig_SignatureNameText(nullptr, info_, conversion_, "other", text_, "Water", mean.get(), &err));
  ASSERT_NE(nullptr, text) << Chain(err);
  // The name's origin is the mean, mirrored in the same way as the crosshair's centre, so the two
  // stay together.
  EXPECT_EQ(10, Record<Eant_Text>(text.get()).origin->x);
  EXPECT_EQ(-20, Record<Eant_Text>(text.get()).origin->y);
  EXPECT_EQ(text_, Record<Eant_Text>(text.get()).textStyle);
}

TEST_F(EsigAnnotationTest, BuildersFillAnElementOfTheirTypeAndRefuseAnother) {
  lower::MatrixPtr covariance(Matrix(2, 2, {4, 0, 0, 1})), mean(Matrix(2, 1, {1, 2}));
  ErrorSlot err;
  // A null first argument asks the builder for a new element. The ones made here serve twice
  // below: to be filled again by their own builder, and to be offered to the builders of other
  // types.
  ElementPtr rectangle(esig_SignatureLimitsRectangle(nullptr, info_, conversion_, "other", 0, nullptr, 0, 2, 0, 2,
                                                     &err));
  ElementPtr ellipse(esig_SignatureParamsEllipse(nullptr, info_, conversion_, "other", 0, nullptr, covariance.get(),
                                                 mean.get(), 1, &err));
  ASSERT_TRUE(rectangle && ellipse) << Chain(err);
  // Given an element of its own type, the builder refills it and returns the same pointer. The
  // result is therefore only compared and not put in a second ElementPtr, which would free the
  // element twice. The width going from 2 to 4 shows that the new limits were taken.
  EXPECT_EQ(rectangle.get(), esig_SignatureLimitsRectangle(rectangle.get(), info_, conversion_, "other", 0, nullptr,
                                                           0, 4, 0, 4, &err));
  EXPECT_EQ(4, Record<Eant_Rectangle>(rectangle.get()).width);

  // A refused element stays with its owner: rectangle and ellipse are still held by their
  // pointers, and ellipse is offered three more times after this. The ellipse builder reports the
  // wrong type as 5, the other builders as 1.
  EXPECT_EQ(nullptr, esig_SignatureParamsEllipse(rectangle.get(), info_, conversion_, "other", 0, nullptr,
                                                 covariance.get(), mean.get(), 1, &err));
  EXPECT_TRUE(Reported(err, "esig_SignatureParamsEllipse", 5, "Passed element not ellipse")) << Chain(err);
  EXPECT_EQ(nullptr, esig_SignatureLimitsRectangle(ellipse.get(), info_, conversion_, "other", 0, nullptr, 0, 1, 0, 1,
                                                   &err));
  EXPECT_TRUE(Reported(err, "esig_SignatureLimitsRectangle", 1, "Passed element not rectangle")) << Chain(err);
  EXPECT_EQ(nullptr, esig_SignatureMeanSymbol(ellipse.get(), info_, conversion_, "other", 0, nullptr, mean.get(), &err));
  EXPECT_TRUE(Reported(err, "esig_SignatureMeanSymbol", 1, "Passed element not symbol")) << Chain(err);
  EXPECT_EQ(nullptr, esig_SignatureNameText(ellipse.get(), info_, conversion_, "other", 0, "x", mean.get(), &err));
  EXPECT_TRUE(Reported(err, "esig_SignatureNameText", 1, "Passed element not text")) << Chain(err);
  EXPECT_EQ(nullptr, esig_SignatureNameText(nullptr, info_, conversion_, "other", 0, "x", nullptr, &err));
  EXPECT_TRUE(Reported(err, "esig_SignatureNameText", 4, "Invalid position matrix")) << Chain(err);
}

// ---- styles and the crosshair ----

TEST_F(EsigAnnotationTest, StylesReferToTheirOwnLibrarysNumbers) {
  // The two libraries hold different numbers of colours and line styles beforehand.
  ErrorSlot err;
  // The extra greys go into styleLib alone and put its numbering out of step with the symbols'
  // library. If a number from one were used in the other, the lookups below would find a wrong
  // colour or none.
  for (int32_t i = 0; i < 3; ++i)
    eant_ColorAddToLibrary(eant_ColorSetValues(nullptr, nullptr, nullptr, &err, EANT_KEY_RGB, i, i, i, 0),
                           info_->styleLib, 0, &err);
  ASSERT_FALSE(err) << Chain(err);
  Esig_Signature *signature = esig_SignatureCreate(2, 0, "Forest", nullptr, nullptr);
  esig_SignatureSetColor(signature, 0.05, 0.5, 1.0);
  int32_t line = -1, fill = -1, text = -1;
  esig_SignatureSetStyles(toolkit_, signature, info_, &line, &fill, &text, &err);
  ASSERT_FALSE(err) << Chain(err);
  // Components are scaled by 255 and cut off, not rounded: 0.05 gives 12.75 and so 12, 0.5 gives
  // 127.5 and so 127, and 1.0 gives 255.
  const std::vector<int32_t> rgb{12, 127, 255};
  Eant_StyleLibrary *symbols = info_->symbolLib->styleLibrary;
  // The line style lives in the symbols' own style library, whereas the fill and text styles live
  // in info_->styleLib. Each number has to be looked up where it was made.
  EXPECT_EQ(rgb, LineRgb(symbols, line));
  EXPECT_EQ(rgb, FillRgb(info_->styleLib, fill));
  const Eant_TextStyle *textStyle = eant_TextStyleLookupInLibrary(info_->styleLib, text, nullptr);
  ASSERT_NE(nullptr, textStyle);
  // The text style has no colour of its own to check. It names the signature's fill style, so the
  // name is drawn in the same colour as the outlines.
  EXPECT_EQ(fill, textStyle->fillStyle);
  EXPECT_STREQ("Solid default color Zorude", textStyle->styleName.data);
  EXPECT_STREQ("galaxy.otl", textStyle->fontName.data);
  const Eant_LineStyle *thin = eant_LineStyleLookupInLibrary(symbols, line, nullptr);
  EXPECT_STREQ("Thin solid line", thin->styleName.data);
  EXPECT_EQ(0.5, thin->overLines.data[0].width);

  // The same styles again are the ones already there.
  int32_t again[3] = {-1, -1, -1};
  // Starting from -1 makes sure that the numbers compared below were set by this call. Equal
  // numbers mean the libraries do not grow each time a set is drawn.
  esig_SignatureSetStyles(toolkit_, signature, info_, &again[0], &again[1], &again[2], &err);
  EXPECT_EQ(line, again[0]);
  EXPECT_EQ(fill, again[1]);
  EXPECT_EQ(text, again[2]);
  esig_SignatureSetStyles(toolkit_, nullptr, info_, &line, &fill, &text, &err);
  EXPECT_TRUE(Reported(err, "esig_SignatureSetStyles", 11, "Invalid signature or annotation info")) << Chain(err);
  esig_SignatureDelete(signature, nullptr);
}

// A signature colour outside 0 to 1 (as a damaged or foreign signature file may hold) gives the
// styles the nearer end of 0 to 255, and one that is no number 0: no component leaves the range.
TEST_F(EsigAnnotationTest, ColoursOutsideTheUnitRangeAreHeldAtItsEnds) {
  // The first row shows both ends and an ordinary value: 1.5 is held at 255, -0.25 at 0, and 0.5
  // gives 127. The values of 1e300 and infinity matter because converting a double outside the
  // range of an integer is undefined in C++, so the clamp has to come before the conversion.
  const struct {
    double red, green, blue;
    std::vector<int32_t> rgb;
  } cases[] = {{1.5, -0.25, 0.5, {255, 0, 127}},
               {std::nan(""), 1e300, -1e300, {0, 255, 0}},
               {HUGE_VAL, -HUGE_VAL, 1.0, {255, 0, 255}}};
  for (const auto &c : cases) {
    SCOPED_TRACE(::testing::Message() << c.red << ", " << c.green << ", " << c.blue);
    ErrorSlot err;
    Esig_Signature *signature = esig_SignatureCreate(2, 0, "Glare", nullptr, nullptr);
    esig_SignatureSetColor(signature, c.red, c.green, c.blue);
    int32_t line = -1, fill = -1, text = -1;
    esig_SignatureSetStyles(toolkit_, signature, info_, &line, &fill, &text, &err);
    esig_SignatureDelete(signature, nullptr);
    ASSERT_FALSE(err) << Chain(err);
    EXPECT_EQ(c.rgb, LineRgb(info_->symbolLib->styleLibrary, line));
    EXPECT_EQ(c.rgb, FillRgb(info_->styleLib, fill));
  }
}

TEST_F(EsigAnnotationTest, CrosshairSymbolIsTwoLinesThroughTheOrigin) {
  ErrorSlot err;
  // Line style 5 serves as a marker: both lines of the crosshair must carry it back in their
  // lineStyle.
  const int32_t number = esig_SignatureMeanSymbolCreate(info_->symbolLib, 5, conversion_, &err);
  ASSERT_GE(number, 0) << Chain(err);
  // edlm_GetAddr gives the address of the list's slot, and the slot holds a pointer to the symbol.
  // Hence the cast to a pointer to a pointer and the one dereference.
  const auto *definition = *static_cast<Eant_SymbolData **>(edlm_GetAddr(info_->symbolLib->symbolDataList, number, nullptr));
  ASSERT_NE(nullptr, definition);
  EXPECT_STREQ("Crosshair symbol", definition->symbolName.data);
  Eant_Element *group = definition->elementList;
  ASSERT_NE(nullptr, group);
  EXPECT_EQ(EANT_GROUP, group->elmType);
  EXPECT_STREQ("Crosshair", group->name.data);
  EXPECT_EQ(info_->symbolLib, group->symbolLibrary);
  struct Line {
    const char *name;
    double x0, y0, x1, y1;
  } lines[] = {{"Horizontal Line", -0.5, 0, 0.5, 0}, {"Vertical Line", 0, -0.5, 0, 0.5}};
  Eant_Element *child = group->child;
  for (const Line &line : lines) {
    ASSERT_NE(nullptr, child);
    EXPECT_STREQ(line.name, child->name.data);
    EXPECT_EQ(EANT_POLYLINE, child->elmType);
    const auto &polyline = Record<Eant_Polyline>(child);
    EXPECT_EQ(5, polyline.lineStyle);
    // The points are stored one per column, with x in row 0 and y in row 1. The horizontal line is
    // thus (-0.5, 0) in column 0 and (0.5, 0) in column 1, one unit long with its middle at the
    // origin.
    const Egda_BaseData &part = *polyline.coords->coords->parts[0];
    EXPECT_EQ((std::vector<double>{line.x0, line.y0, line.x1, line.y1}),
              (std::vector<double>{lower::At<double>(part, 0, 0), lower::At<double>(part, 1, 0),
                                   lower::At<double>(part, 0, 1), lower::At<double>(part, 1, 1)}));
    child = child->next;
  }
  // The group holds the two lines and nothing after them.
  EXPECT_EQ(nullptr, child);
  EXPECT_EQ(-1, esig_SignatureMeanSymbolCreate(nullptr, 5, conversion_, &err));
  EXPECT_TRUE(Reported(err, "esig_SignatureMeanSymbolCreate", 9, "Invalid symbol library")) << Chain(err);
}

TEST_F(EsigAnnotationTest, RunningOutOfMemoryLeavesAReportAndNothingMade) {
  MakeStyles(); // the fonts and the renderer, made once for the process
  Esig_Signature *signature = esig_SignatureCreate(2, 0, "Forest", nullptr, nullptr);
  esig_SignatureSetColor(signature, 0, 0.5, 0);
  lower::MatrixPtr covariance(Matrix(2, 2, {2, 1, 1, 2})), mean(Matrix(2, 1, {10, 20}));
  // The sweep works on an info of its own. The styles MakeStyles made are in info_, and styles
  // already present are found again instead of being made, which would leave fewer allocations to
  // fail.
  Eant_AnnotationInfo *info = nullptr;
  SweepOptions options;
  options.heapThrough = 600; // some failures are absorbed: the sweep goes on past them
  options.prepare = [&] {
    info = eant_AnnotationInfoCreate(toolkit_, nullptr);
    eant_AnnotationInfoInit(info, nullptr, nullptr, nullptr);
  };
  options.finish = [&] { eant_AnnotationInfoFree(&info); };
  // A signature's styles, crosshair symbol and elements.
  const SweepCounts counts = SweepAllocationFailures(
      [&](Eerr_ErrorReport **err) {
        int32_t line = -1, fill = -1, text = -1;
        esig_SignatureSetStyles(toolkit_, signature, info, &line, &fill, &text, err);
        // esig_SignatureSetStyles is judged by its report, since its result is not used, whereas
        // the symbol's failure shows as a negative number. Without this return the symbol would be
        // made with a line number of -1.
        if (*err) return false;
        const int32_t symbol = esig_SignatureMeanSymbolCreate(info->symbolLib, line, conversion_, err);
        if (symbol < 0) return false;
        // Each element joins the layer as it is made, as the layer of a set gets it.
        const auto add = [&](Eant_Element *element) {
          // From here on the element is held by info, and nothing in this test frees it on its
          // own. If a later builder fails, the && chain stops there and the elements made so far
          // are still reachable through info.
          if (element) info->elements = static_cast<Eant_Element *>(ellm_Add(info->elements, ELLM_APPEND, element));
          return element != nullptr;
        };
        return add(esig_SignatureParamsEllipse(nullptr, info, conversion_, "other", fill, "Forest", covariance.get(),
                                               mean.get(), 2, err)) &&
               add(esig_SignatureMeanSymbol(nullptr, info, conversion_, "other", symbol, "Forest", mean.get(), err)) &&
               add(esig_SignatureNameText(nullptr, info, conversion_, "other", text, "Forest", mean.get(), err));
      },
      options);
  // Guards against a sweep that ends after a handful of allocations and so proves nothing.
  EXPECT_GT(counts.heap, 20);
  esig_SignatureDelete(signature, nullptr);
}

// ---- the layer of a set ----

// Three signatures over bands 0 and 2 of three: "Water" and "Field" with statistics and limits,
// "Town" with limits only.
class EsigLayerTest : public EsigAnnotationTest {
protected:
  void SetUp() override {
    EsigAnnotationTest::SetUp();
    // The covariances are 3 x 3, row by row, and the layer uses bands 0 and 2 of them. Water's
    // part is [[4, 1], [1, 2]] with determinant 7, and Field's is [[9, -4], [-4, 4]] with
    // determinant 36 - 16 = 20, so both have an ellipse.
    set_ = MakeSet({{1, {20, 0, 30}, {4, 0, 1, 0, 1, 0, 1, 0, 2}},
                    {2, {45, 0, 40}, {9, 0, -4, 0, 1, 0, -4, 0, 4}},
                    {3, {10, 0, 50}, {1, 0, 0, 0, 1, 0, 0, 0, 1}}});
    const char *names[] = {"Water", "Field", "Town"};
    const double colors[][3] = {{0, 0, 1}, {1, 1, 0}, {1, 0, 0}};
    // In bands 0 and 2 the limits lie evenly about the means: Water's 15 to 25 and 25 to 35 about
    // (20, 30). Band 1 is marked unused in use, and its zeros play no part.
    const double low[][3] = {{15, 0, 25}, {38, 0, 35}, {5, 0, 45}}, high[][3] = {{25, 0, 35}, {52, 0, 45}, {15, 0, 55}};
    const int32_t use[] = {1, 0, 1};
    for (int32_t i = 0; i < 3; ++i) {
      Esig_Signature *s = SignatureOf(set_, i);
      esig_SignatureSetName(s, names[i]);
      esig_SignatureSetColor(s, colors[i][0], colors[i][1], colors[i][2]);
      esig_SignatureSetLimits(s, use, low[i], high[i]);
    }
    Esig_Signature *town = SignatureOf(set_, 2);
    // The field is cleared as the statistics are taken out, so the set's own deletion does not
    // meet them again. Without statistics Town gets neither an ellipse nor a crosshair.
    esta_AllStatsStackDelete(std::exchange(town->stats, nullptr), nullptr);
    pair_ = efsp_PairCreate(nullptr);
    pair_->xband = 0;
    pair_->yband = 2;
    pair_->mapinfo = eprj_MapInfoCreate(nullptr);
    eprj_MapInfoUnitsSet(pair_->mapinfo, "meters", nullptr);
    layer_ = dir_ / "signatures.ovr";
  }
  void TearDown() override {
    efsp_PairDelete(pair_, nullptr);
    esig_SignatureArrayDelete(set_, nullptr);
    EsigAnnotationTest::TearDown();
  }
  // Without a selection all the signatures are drawn. With names 0 the text elements are left out
  // and the rest stay.
  void Generate(Eerr_ErrorReport **err, const Esel_Selection *selection = nullptr, int32_t names = 1) {
    esig_SignatureEllipseGenerateFile(layer_.c_str(), pair_, set_, selection, 1, 2.0, 1, 1, names, toolkit_, err);
  }
  // The layer's elements as (type, description) and the colour each is drawn in.
  struct Drawn {
    int32_t type;
    std::string description;
    std::vector<int32_t> rgb;
    bool operator==(const Drawn &) const = default;
  };
  std::vector<Drawn> Elements() {
    ErrorSlot err;
    Eant_Layer *layer = eant_LayerOpen(toolkit_, nullptr, layer_.c_str(), "r", &err);
    EXPECT_NE(nullptr, layer) << Chain(err);
    if (!layer) return {};
    std::vector<Drawn> drawn;
    Eant_AnnotationInfo *info = layer->antInfo;
    // The list order is kept, as the tests compare it. A style that cannot be followed leaves rgb
    // empty and so fails the comparison instead of stopping the walk.
    for (Eant_Element *e = info->elements; e; e = e->next) {
      Drawn d{e->elmType, e->description.data ? e->description.data : "", {}};
      if (e->elmType == EANT_ELLIPSE) d.rgb = FillRgb(info->styleLib, Record<Eant_Ellipse>(e).fillStyle);
      if (e->elmType == EANT_RECTANGLE) d.rgb = FillRgb(info->styleLib, Record<Eant_Rectangle>(e).fillStyle);
      if (e->elmType == EANT_TEXT) {
        const Eant_TextStyle *style = eant_TextStyleLookupInLibrary(info->styleLib, Record<Eant_Text>(e).textStyle,
                                                                    nullptr);
        if (style) d.rgb = FillRgb(info->styleLib, style->fillStyle);
      }
      // The crosshair's colour is reached through the symbol definition: the first child of its
      // group is a polyline, and its line style is looked up in the symbol library's own style
      // library, not in info->styleLib.
      if (e->elmType == EANT_SYMBOL) {
        const auto *symbol = *static_cast<Eant_SymbolData **>(
            edlm_GetAddr(info->symbolLib->symbolDataList, Record<Eant_Symbol>(e).symbolData, nullptr));
        if (symbol && symbol->elementList && symbol->elementList->child)
          d.rgb = LineRgb(info->symbolLib->styleLibrary, Record<Eant_Polyline>(symbol->elementList->child).lineStyle);
      }
      drawn.push_back(d);
    }
    // The layer is closed only after descriptions and colours have been copied into drawn, which
    // holds no pointer into it.
    eant_LayerClose(layer, &err);
    return drawn;
  }
  // The layer drawn over the feature space's 64 x 64 cells.
  std::vector<Eevg_Color> Draw(const char *mode = "r") {
    ErrorSlot err;
    Eant_Layer *layer = eant_LayerOpen(toolkit_, nullptr, layer_.c_str(), mode, &err);
    EXPECT_NE(nullptr, layer) << Chain(err);
    if (!layer) return {};
    Canvas canvas(64, 64);
    Eant_CoordSysConversion *conversion =
        eant_CoordSysConversionSetValues(nullptr, 0, 0, 1, 1, 0, 0, "points", "meters", &err);
    eant_AnnotationRender(layer->antInfo, nullptr, conversion, canvas.drawing, &err);
    EXPECT_FALSE(err) << Chain(err);
    eant_CoordSysConversionFree(&conversion);
    layer->antInfo->modified = 1; // a layer opened for update is written again as it closes
    eant_LayerClose(layer, &err);
    EXPECT_FALSE(err) << Chain(err);
    return canvas.pixels;
  }
  static int32_t Count(const std::vector<Eevg_Color> &pixels, int32_t red, int32_t green, int32_t blue) {
    // Counts exact colours on pixels that have some opacity, so pixels blended with a neighbouring
    // colour are left out.
    return static_cast<int32_t>(std::count_if(pixels.begin(), pixels.end(), [&](const Eevg_Color &c) {
      return c.opacity && c.red == red && c.green == green && c.blue == blue;
    }));
  }

  Esig_SignatureArray *set_ = nullptr;
  Efsp_Pair *pair_ = nullptr;
  std::string layer_;
};

TEST_F(EsigLayerTest, EachSignatureGetsItsElementsInItsColour) {
  ErrorSlot err;
  void *package = toolkit_->annotationData;
  Generate(&err);
  ASSERT_FALSE(err) << Chain(err);
  EXPECT_EQ(package, toolkit_->annotationData); // the caller's layers keep the package's data
  const std::vector<int32_t> blue{0, 0, 255}, yellow{255, 255, 0}, red{255, 0, 0};
  // Signatures come in the set's order, and within each one the ellipse, the rectangle, the
  // crosshair and the name. A signature without statistics skips the first and third but keeps its
  // place.
  const std::vector<Drawn> expected{
      {EANT_ELLIPSE, "Water", blue},  {EANT_RECTANGLE, "Water", blue}, {EANT_SYMBOL, "Water", blue},
      {EANT_TEXT, "Water", blue},     {EANT_ELLIPSE, "Field", yellow}, {EANT_RECTANGLE, "Field", yellow},
      {EANT_SYMBOL, "Field", yellow}, {EANT_TEXT, "Field", yellow},    {EANT_RECTANGLE, "Town", red},
      {EANT_TEXT, "Town", red}};
  EXPECT_EQ(expected, Elements());

  // Only the selected signature, into a fresh layer; names off.
  std::filesystem::remove(layer_);
  // The selection spans the set's three signatures and marks index 1, which is Field.
  Esel_Selection *selection = esel_SelectionCreate(3);
  esel_SelectionSet(selection, 1);
  Generate(&err, selection, 0);
  esel_SelectionDestroy(selection);
  ASSERT_FALSE(err) << Chain(err);
  EXPECT_EQ((std::vector<Drawn>{{EANT_ELLIPSE, "Field", yellow}, {EANT_RECTANGLE, "Field", yellow},
                                {EANT_SYMBOL, "Field", yellow}}),
            Elements());
}

// Limits held in a matrix of another pixel type than f64 are no limits: Town, which has nothing
// else, draws nothing.
TEST_F(EsigLayerTest, LimitsOfAnotherPixelTypeDrawNoRectangle) {
  Esig_Signature *town = SignatureOf(set_, 2);
  egda_BaseDataDelete(town->limits, nullptr);
  // The shape is that of the usual limits, 3 bands by 3 columns, so it is the pixel type that
  // tells this matrix from one that would be drawn.
  town->limits = egda_BaseDataCreate(3, 3, EGDA_TYPE_F32, EGDA_MATRIX, nullptr, nullptr);
  for (int32_t b = 0; b < 3; ++b)
    for (int32_t c = 0; c < 3; ++c) lower::At<float>(*town->limits, b, c) = 20.0f;
  ErrorSlot err;
  Generate(&err);
  ASSERT_FALSE(err) << Chain(err);
  for (const Drawn &d : Elements()) EXPECT_NE(d.description, "Town") << d.type;
}

TEST_F(EsigLayerTest, WrittenLayerDrawsTheSamePixelsWhenReopened) {
  ErrorSlot err;
  Generate(&err);
  ASSERT_FALSE(err) << Chain(err);
  // The order matters: the first call draws the layer as generated and writes it again on closing,
  // and the second draws what that rewrite left in the file.
  const std::vector<Eevg_Color> first = Draw("r+b"); // and written again
  const std::vector<Eevg_Color> second = Draw();
  ASSERT_FALSE(first.empty());
  // Each of the three colours must be there in some number; two blank canvases would otherwise
  // pass as equal below.
  EXPECT_GT(Count(first, 0, 0, 255), 20);
  EXPECT_GT(Count(first, 255, 255, 0), 20);
  EXPECT_GT(Count(first, 255, 0, 0), 20);
  EXPECT_TRUE(std::equal(first.begin(), first.end(), second.begin(), second.end(), [](const Eevg_Color &a, const Eevg_Color &b) {
    return a.red == b.red && a.green == b.green && a.blue == b.blue && a.opacity == b.opacity;
  }));
}

TEST_F(EsigLayerTest, AFailedSignatureLeavesTheLayerAsItWas) {
  ErrorSlot err;
  Generate(&err);
  ASSERT_FALSE(err) << Chain(err);
  const std::vector<Drawn> before = Elements();
  // Field's covariance in bands 0 and 2 turns negative definite.
  lower::At<double>(*SignatureOf(set_, 1)->stats->covariance, 0, 2) = 9;
  lower::At<double>(*SignatureOf(set_, 1)->stats->covariance, 2, 0) = 9;
  Generate(&err);
  EXPECT_TRUE(Reported(err, "esig_SignatureEllipseGenerateFile", 3, "Error returned from esig_SignatureParamsEllipse"))
      << Chain(err);
  EXPECT_EQ(before, Elements());
  // A layer that did not exist is not left made.
  std::filesystem::remove(layer_);
  Generate(&err);
  EXPECT_TRUE(Reported(err, "esig_SignatureEllipseGenerateFile", 3, "Error returned from esig_SignatureParamsEllipse"))
      << Chain(err);
  EXPECT_FALSE(std::filesystem::exists(layer_));
  esig_SignatureEllipseGenerateFile(layer_.c_str(), nullptr, set_, nullptr, 1, 2, 1, 1, 1, toolkit_, &err);
  EXPECT_TRUE(Reported(err, "esig_SignatureEllipseGenerateFile", 11,
                       "Invalid layer name, feature-space pair or signature set"))
      << Chain(err);
}

} // namespace
} // namespace taviron::testing
