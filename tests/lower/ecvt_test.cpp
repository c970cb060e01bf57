/*
 * Tests unit conversion by name, the polynomials that map a unit to and from its standard unit,
 * and the splitting of decimal degrees into degrees, minutes and seconds. Conversions run over
 * arrays and matrices and return 0 or -1, with the details in an error report that may also be a
 * mere warning. The polynomial tests apply and compose the results to check them numerically, then
 * make allocations fail to show that the caller's slots are changed only on success.
 */
#include "ecvt.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>

#include "emsc.h"
#include "polynomial_testing.h"
#include "taviron_testing.h"

namespace {

constexpr double kPi = std::numbers::pi;

using taviron::testing::Apply;
using taviron::testing::ErrorSlot;
using taviron::testing::Reported;

// Names are matched without regard to case, and "dd" acts as another name for degrees. Lengths and
// angles go through factors such as 0.0254 meters per inch, so one kilometer is 1000 / 0.0254 * 72
// points.
TEST(EcvtConvert, KnownUnitsConvertByTheirFactors) {
  struct Case {
    double value;
    const char *from, *to;
    double expected;
    // True where the result must equal the expected double to the last bit, so a factor that picks
    // up a rounding error on the way fails. The other cases allow a relative error of 1e-12.
    bool exact;
  } cases[] = {
      {1, "inches", "points", 72, true},
      {1, "feet", "inches", 12, true},
      {1, "picas", "points", 12, true},
      {3, "yards", "feet", 9, true},
      {1, "miles", "feet", 5280, true},
      {1, "Meters", "FEET", 1 / 0.3048, false},
      {2.5, "kilometers", "meters", 2500, true},
      {1, "International_Nautical_Miles", "meters", 1852, true},
      {100, "us_survey_feet", "meters", 100 * 1200.0 / 3937.0, false},
      {550, "nanometers", "micrometers", 0.55, false},
      {180, "dd", "radians", kPi, false},
      {kPi / 2, "radians", "degrees", 90, false},
      {1, "degrees", "arc_seconds", 3600, true},
      {30, "dd", "arc_minutes", 1800, true},
      {90, "arc_minutes", "arc_seconds", 5400, true},
      {90, "degrees", "grads", 100, true},
      {648000, "arc_seconds", "degrees", 180, true},
      {1, "arc_seconds", "radians", kPi / 648000, false},
      {45, "DD", "degrees", 45, true},
      {1, "kilometers", "points", 1000 / 0.0254 * 72, false},
  };
  for (const Case &c : cases) {
    ErrorSlot err;
    double result = -1;
    EXPECT_EQ(ecvt_UnitsConvertByName(&c.value, c.from, &result, c.to, 1, &err), 0)
        << c.from << " -> " << c.to;
    EXPECT_EQ(err.get(), nullptr);
    if (c.exact) {
      EXPECT_EQ(result, c.expected) << c.from << " -> " << c.to;
    }
    else
      EXPECT_NEAR(result, c.expected, 1e-12 * std::fabs(c.expected)) << c.from << " -> " << c.to;
  }
}

// Source and destination may be the same array: 1, 2, 3 feet become 12, 24, 36 inches. The second
// call takes both names first and a single array, and turns them back into 1, 2, 3.
TEST(EcvtConvert, RunsConvertInPlaceAndEqualNamesCopy) {
  double values[3] = {1, 2, 3};
  ErrorSlot err;
  ASSERT_EQ(ecvt_UnitsConvertByName(values, "feet", values, "inches", 3, &err), 0);
  EXPECT_EQ(values[0], 12);
  EXPECT_EQ(values[2], 36);

  ASSERT_EQ(ecvt_UnitsConvert("inches", "feet", values, 3, &err), 0);
  EXPECT_EQ(values[1], 2);

  // Equal names need no table entry.
  double out[3] = {};
  // Furlongs are refused as a source unit elsewhere in these tests, but here both names are equal
  // apart from case, so the values are copied with no report.
  ASSERT_EQ(ecvt_UnitsConvertByName(values, "furlongs", out, "FURLONGS", 3, &err), 0);
  EXPECT_EQ(err.get(), nullptr);
  EXPECT_EQ(out[2], 3);

  // With a count of zero the arrays are not needed and may be null.
  EXPECT_EQ(ecvt_UnitsConvertByName(nullptr, "feet", nullptr, "meters", 0, &err), 0);
}

// "Other" on either side means that no factor is known. The value comes through unchanged and the
// call returns 0, so only the warning in the report tells a caller that nothing was converted.
TEST(EcvtConvert, OtherUnitsPassValuesWithAWarning) {
  for (auto [from, to] : {std::pair{"other", "meters"}, std::pair{"dd", "Other"}}) {
    ErrorSlot err;
    double value = 12.5, result = 0;
    EXPECT_EQ(ecvt_UnitsConvertByName(&value, from, &result, to, 1, &err), 0);
    EXPECT_EQ(result, 12.5);
    ASSERT_NE(err.get(), nullptr);
    EXPECT_EQ(err.get()->severity, EERR_WARNING);
    EXPECT_EQ(err.get()->code, 4);
    EXPECT_STREQ(err.get()->reporter, "ecvt_UnitsConvertByName");
  }
}

TEST(EcvtConvert, RefusedConversionsFailAndLeaveResults) {
  struct Case {
    const char *from, *to;
    int32_t count;
    // Code 1 stands for a null or empty name or a negative count, 2 for an unknown source unit, 3
    // for an unknown target unit, and 5 for a length paired with an angle.
    int32_t code;
  } cases[] = {
      {"furlongs", "meters", 1, 2}, {"meters", "cubits", 1, 3}, {"meters", "radians", 1, 5},
      {"dd", "feet", 1, 5},         {nullptr, "meters", 1, 1},  {"meters", "", 1, 1},
      {"meters", "feet", -1, 1},
  };
  for (const Case &c : cases) {
    ErrorSlot err;
    double value = 7, result = -1;
    EXPECT_EQ(ecvt_UnitsConvertByName(&value, c.from, &result, c.to, c.count, &err), -1);
    // A refused call must not touch the destination, which still holds its starting value.
    EXPECT_EQ(result, -1);
    ASSERT_NE(err.get(), nullptr);
    EXPECT_EQ(err.get()->severity, EERR_FATAL);
    EXPECT_EQ(err.get()->code, c.code) << (c.from ? c.from : "null") << " -> " << c.to;
  }
  // A null slot is accepted.
  double value = 1, result = 0;
  EXPECT_EQ(ecvt_UnitsConvertByName(&value, "meters", &result, "radians", 1, nullptr), -1);
}

TEST(EcvtConvert, MatrixConvertsEveryElementInPlace) {
  Egda_BaseData *m = egda_BaseDataCreate(2, 3, EGDA_TYPE_F64, EGDA_MATRIX, nullptr, nullptr);
  auto *d = reinterpret_cast<double *>(m->origin);
  for (int i = 0; i < 6; ++i) d[i] = i + 1;
  ErrorSlot err;
  ASSERT_EQ(ecvt_UnitsConvertMatrixByName(m, "inches", "points", &err), 0);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(d[i], 72.0 * (i + 1));
  egda_BaseDataDelete(m, nullptr);

  // Matrices that do not hold doubles are refused, their bytes untouched: bytes, and elements
  // of four bytes labelled f64 (each value was written as a double over its neighbour's bytes,
  // the last past the buffer).
  Egda_BaseData *bytes = egda_BaseDataCreate(2, 2, EGDA_TYPE_U8, EGDA_MATRIX, nullptr, nullptr);
  Egda_BaseData *narrow = egda_BaseDataCreate(2, 2, EGDA_TYPE_F32, EGDA_MATRIX, nullptr, nullptr);
  for (int i = 0; i < 4; ++i) reinterpret_cast<float *>(narrow->data)[i] = static_cast<float>(i + 1);
  // Only the label changes; the buffer still has four bytes per element. A check of pixelType
  // alone would accept this matrix.
  narrow->pixelType = EGDA_TYPE_F64;
  for (Egda_BaseData *bad : {bytes, narrow}) {
    // The copy spans all four elements at their real size, 16 bytes for the narrow matrix, so a
    // single changed byte shows.
    const std::string before(reinterpret_cast<const char *>(bad->data), 4 * static_cast<std::size_t>(bad->elementSize));
    EXPECT_EQ(ecvt_UnitsConvertMatrixByName(bad, "inches", "points", &err), -1);
    EXPECT_TRUE(Reported(err, "ecvt_UnitsConvertMatrixByName", 1));
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(bad->data), before.size()), before);
  }
  egda_BaseDataDelete(narrow, nullptr);
  egda_BaseDataDelete(bytes, nullptr);
  EXPECT_EQ(ecvt_UnitsConvertMatrixByName(nullptr, "inches", "points", &err), -1);
}

// The standard unit is the meter for lengths and the radian for angles. The "to" polynomial maps a
// unit to its standard and the "from" polynomial maps back, both acting on x and y alike: the
// point (1, 2) in inches becomes (0.0254, 0.0508).
TEST(EcvtUnitSet, PolynomialsGoToTheStandardUnitAndBack) {
  ErrorSlot err;
  int32_t kind = 0;
  Efga_Polynomial *to = nullptr, *from = nullptr;
  ASSERT_EQ(ecvt_UnitSetByName("Inches", &kind, &to, &from, &err), 0);
  EXPECT_EQ(kind, ECVT_KIND_LENGTH);
  double x, y;
  Apply(to, 1, 2, x, y);
  EXPECT_DOUBLE_EQ(x, 0.0254);
  EXPECT_DOUBLE_EQ(y, 0.0508);

  // Composing feet-to-standard with from-standard-to-inches gives 12 inches per foot.
  Efga_Polynomial *feetTo = nullptr;
  ASSERT_EQ(ecvt_UnitSetByName("feet", &kind, &feetTo, nullptr, &err), 0);
  // The second argument is applied first: feet go to meters through feetTo, then meters to inches
  // through from. With the order swapped the result would not be a feet-to-inches mapping.
  Efga_Polynomial *feetToInches = efga_PolynomialComposition(from, feetTo, nullptr);
  Apply(feetToInches, 1, -3, x, y);
  EXPECT_NEAR(x, 12, 1e-12);
  EXPECT_NEAR(y, -36, 1e-12);

  // A slot that holds a polynomial is rewritten, not replaced.
  Efga_Polynomial *kept = to;
  // The slot still holds the inches polynomial. Callers may keep other pointers to it, so the
  // address has to stay the same while the coefficients change.
  ASSERT_EQ(ecvt_UnitSetByName("dd", &kind, &to, nullptr, &err), 0);
  EXPECT_EQ(to, kept);
  EXPECT_EQ(kind, ECVT_KIND_ANGLE);
  Apply(to, 180, 90, x, y);
  EXPECT_DOUBLE_EQ(x, kPi);
  EXPECT_DOUBLE_EQ(y, kPi / 2);

  // Both polynomial slots may be null when only the kind is wanted.
  ASSERT_EQ(ecvt_UnitSetByName("OTHER", &kind, nullptr, nullptr, &err), 0);
  EXPECT_EQ(kind, ECVT_KIND_OTHER);

  for (Efga_Polynomial *p : {to, from, feetTo, feetToInches}) efga_PolynomialDelete(p, nullptr);
}

// An unknown name overwrites the kind with ECVT_KIND_UNKNOWN instead of leaving the old value, and
// creates no polynomial.
TEST(EcvtUnitSet, UnknownNameGivesKindMinusOneAndAReport) {
  ErrorSlot err;
  int32_t kind = 0;
  Efga_Polynomial *to = nullptr;
  EXPECT_EQ(ecvt_UnitSetByName("furlongs", &kind, &to, nullptr, &err), -1);
  EXPECT_EQ(kind, ECVT_KIND_UNKNOWN);
  EXPECT_EQ(to, nullptr);
  ASSERT_NE(err.get(), nullptr);
  EXPECT_STREQ(err.get()->reporter, "ecvt_UnitSetByName");
  EXPECT_EQ(ecvt_UnitSetByName(nullptr, &kind, nullptr, nullptr, nullptr), -1);
}

TEST(EcvtUnitSet, SurvivesEveryAllocationFailure) {
  Efga_Polynomial *to = nullptr, *from = nullptr;
  taviron::testing::SweepAllocationFailures(
      [&](Eerr_ErrorReport **err) {
        // Both slots start each run empty, since the polynomials of an earlier run may already
        // have been deleted.
        to = from = nullptr;
        if (ecvt_UnitSetByName("points", nullptr, &to, &from, err) == 0) return true;
        // The call fills both slots or neither: a first polynomial made before the second one
        // failed must not be left behind in its slot.
        EXPECT_EQ(to, nullptr);
        EXPECT_EQ(from, nullptr);
        return false;
      },
      [&] {
        efga_PolynomialDelete(to, nullptr);
        efga_PolynomialDelete(from, nullptr);
      },
      {.limit = 100});
  // Slots that hold polynomials (one of another shape): a failed call leaves them as they were.
  to = efga_PolyCreate2DScale(nullptr, 7, 7, nullptr);
  ASSERT_NE(to, nullptr);
  from = nullptr;
  Efga_Polynomial *wide = nullptr;
  // The first round leaves the from slot empty. The second puts a polynomial of order 2 in it,
  // which a successful call must reshape to order 1 at the same address.
  for (const bool fromHeld : {false, true}) {
    if (fromHeld) {
      ASSERT_NE(nullptr, wide = efga_BasePolynomialCreate(2, 2, 2, EGDA_TYPE_F64, nullptr));
      from = wide;
    }
    bool done = false;
    taviron::testing::SweepOptions options{.limit = 100};
    options.finish = [&] { // what the slots hold after the run; then as they were before it
      double x, y;
      Apply(to, 1, 2, x, y);
      EXPECT_DOUBLE_EQ(x, done ? 0.0254 : 7);
      EXPECT_DOUBLE_EQ(y, done ? 0.0508 : 14);
      if (fromHeld) {
        EXPECT_EQ(from, wide);
        EXPECT_EQ(from->order, done ? 1 : 2);
      } else if (!done) {
        EXPECT_EQ(from, nullptr);
      }
      if (done) {
        Apply(from, 0.0254, 0.0508, x, y);
        EXPECT_DOUBLE_EQ(x, 1);
        EXPECT_DOUBLE_EQ(y, 2);
      }
      // A polynomial that the call made or rewrote is deleted, and the slot gets its starting
      // state back: null, or a fresh one of order 2. A held polynomial after a failed run is still
      // as it was and stays.
      if (!fromHeld || done) {
        efga_PolynomialDelete(from, nullptr);
        from = wide = fromHeld ? efga_BasePolynomialCreate(2, 2, 2, EGDA_TYPE_F64, nullptr) : nullptr;
      }
      efga_PolyCreate2DScale(to, 7, 7, nullptr);
    };
    taviron::testing::SweepAllocationFailures(
        [&](Eerr_ErrorReport **err) {
          // The comparison binds tighter than the assignment, so done records whether the call
          // returned 0, and that is also the result of the run. The finish step reads it.
          return done = ecvt_UnitSetByName("inches", nullptr, &to, &from, err) == 0;
        },
        options);
  }
  efga_PolynomialDelete(to, nullptr);
  efga_PolynomialDelete(from, nullptr);
}

// 45.2625 degrees leave 0.2625 * 60 = 15.75 minutes, and 0.75 * 60 = 45 seconds. The sign is
// carried by the degrees alone; minutes and seconds are never negative. In the last case the
// fraction is 1 - 1/128, or 3571.875 seconds, which is 59 minutes and 31.875 seconds.
TEST(EcvtDD2DMS, SplitsDegreesMinutesSeconds) {
  struct Case {
    double value, d, m, s;
  } cases[] = {
      {12.5, 12, 30, 0},
      {-12.5, -12, 30, 0},
      {45.2625, 45, 15, 45},
      {12.516666666666667, 12, 31, 0}, // 12 31' 00" despite the binary fraction
      {59.999999999999, 60, 0, 0},     // within a millionth of a second of 60 degrees
      {-179.75, -179, 45, 0},
      {0, 0, 0, 0},
      {0.0001, 0, 0, 0.36},
      {1e308, 1e308, 0, 0},            // whole degrees whose seconds overflow a double
      {-1.7976931348623157e308, -1.7976931348623157e308, 0, 0},
      {0x1p52, 0x1p52, 0, 0},
      // Fractions of huge angles: the whole degrees do not swallow the minutes and seconds.
      {1e15 + 0.5, 1e15, 30, 0},
      {0x1p52 - 0.5, 0x1p52 - 1, 30, 0},
      {-(0x1p40 + 0.25), -0x1p40, 15, 0},
      {0x1p33 + 0.75, 0x1p33, 45, 0},
      {1048576.5, 1048576, 30, 0},
      {0x1p45 - 0x1p-7, 0x1p45 - 1, 59, 31.875},
  };
  for (const Case &c : cases) {
    double d, m, s;
    ecvt_DD2DMS(c.value, &d, &m, &s);
    EXPECT_EQ(d, c.d) << c.value;
    EXPECT_EQ(m, c.m) << c.value;
    EXPECT_NEAR(s, c.s, 1e-9) << c.value;
    EXPECT_GE(s, 0);
    // Seconds that round up to 60 must carry into the minutes, and those into the degrees, as with
    // 59.999999999999.
    EXPECT_LT(s, 60);
  }
}

TEST(EcvtDD2DMS, KeepsTheSignOfSmallNegativeValuesAndToleratesNulls) {
  double d, m, s;
  ecvt_DD2DMS(-0.5, &d, &m, &s);
  EXPECT_EQ(d, 0);
  // Negative zero compares equal to zero, so only the sign bit shows that -0.5 was negative.
  // Without it -0.5 and 0.5 would split into the same three numbers.
  EXPECT_TRUE(std::signbit(d));
  EXPECT_EQ(m, 30);
  EXPECT_EQ(s, 0);

  ecvt_DD2DMS(10.25, nullptr, &m, nullptr);
  EXPECT_EQ(m, 15);

  // A NaN is passed on in the degrees, while minutes and seconds become plain zeros.
  ecvt_DD2DMS(std::nan(""), &d, &m, &s);
  EXPECT_TRUE(std::isnan(d));
  EXPECT_EQ(m, 0);
  EXPECT_EQ(s, 0);
}

} // namespace
