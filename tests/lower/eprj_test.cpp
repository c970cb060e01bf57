/*
 * Exercises the eprj_ C interface with GoogleTest, from its counted strings and double arrays up
 * to map information, projection parameters, spheroids, datums, packed angles and longitudes. Grid
 * and Albers build fully filled records, and the tests change, copy, compare, convert and free
 * them. Records are made on the library's heap, so a test that drops or replaces a block inside
 * one does it with emsc_HeapFree and emsc_HeapMalloc. Refused input is checked on two sides: the
 * return value with its error report, and the target, which must keep what it held. The tests
 * share no mutable state, so they can run in any order.
 */
#include "eprj.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <limits>
#include <numbers>
#include <string>

#include "emsc.h"
#include "polynomial_testing.h"
#include "taviron_testing.h"

namespace {

using taviron::testing::SweepAllocationFailures;

constexpr double kPi = std::numbers::pi;

using taviron::testing::ErrorSlot;

// Gives a std::string copy, so the result outlives the block it came from. A count of 0 or null
// data gives "<empty>", which lets a test compare an empty string without passing null to
// std::string. It reads up to a terminator and not up to the count, so it must not be called on a
// string whose count takes in none.
std::string Text(const Eprj_CharStr &s) { return s.count > 0 && s.data ? s.data : "<empty>"; }

using taviron::testing::Apply;

// Map information of a grid: upper-left centre, lower-right centre, pixel size, units.
Eprj_MapInfo *Grid(double ulx, double uly, double lrx, double lry, double w, double h,
                   const char *units = "meters", const char *name = "UTM") {
  // The record belongs to the caller, who releases it with eprj_MapInfoFree. The corners are pixel
  // centres and not outer edges: ten columns of 10 from centre 100 end at centre 190, not at 200.
  Eprj_MapInfo *info = eprj_MapInfoCreate(nullptr);
  eprj_MapInfoUpperLeftCenterSet(info, ulx, uly, nullptr);
  eprj_MapInfoLowerRightCenterSet(info, lrx, lry, nullptr);
  eprj_MapInfoPixelSizeSet(info, w, h, nullptr);
  eprj_MapInfoUnitsSet(info, units, nullptr);
  eprj_MapInfoProjectionNameSet(info, name, nullptr);
  return info;
}

// Projection parameters of an Albers projection on Clarke 1866 with the NAD27 datum.
Eprj_ProParameters *Albers() {
  // The caller owns the record and frees it with eprj_ProParametersFree. Angles are stored in
  // radians by zero-based index: 2 and 3 are the standard parallels, 4 the central meridian and 5
  // the latitude of origin. The other entries keep the 0 that eprj_DblArrayCreate gives them, and
  // the equality and print tests rely on these exact values.
  Eprj_ProParameters *p = eprj_ProParametersCreate(nullptr);
  p->proNumber = 3;
  eprj_ProjName(nullptr, 3, &p->proName, nullptr);
  p->proZone = 0;
  eprj_DblArrayCreate(15, &p->proParams, nullptr);
  p->proParams.data[2] = 29.5 * kPi / 180;
  p->proParams.data[3] = 45.5 * kPi / 180;
  p->proParams.data[4] = -96 * kPi / 180;
  p->proParams.data[5] = 23 * kPi / 180;
  eprj_SpheroidByName(nullptr, "Clarke 1866", &p->proSpheroid, nullptr);
  eprj_DatumByName(nullptr, "Clarke 1866", "NAD27", &p->proSpheroid.datum, nullptr);
  return p;
}

// ---- parts --------------------------------------------------------------------------------------

TEST(EprjCharStr, CreateCountsTheTerminatorReusesAndEmpties) {
  ErrorSlot err;
  Eprj_CharStr s{};
  ASSERT_EQ(eprj_CharStrCreate("meters", &s, &err), &s);
  // The count takes in the terminator: six letters and one zero byte make 7.
  EXPECT_EQ(s.count, 7);
  EXPECT_STREQ(s.data, "meters");
  char *block = s.data;
  // "inches" also needs 7 bytes, so the block must stay where it is. That is why the old address
  // is kept in block before the call.
  ASSERT_EQ(eprj_CharStrCreate("inches", &s, &err), &s); // same count: same block
  EXPECT_EQ(s.data, block);
  EXPECT_STREQ(s.data, "inches");
  ASSERT_EQ(eprj_CharStrCreate("dd", &s, &err), &s);
  EXPECT_EQ(s.count, 3);

  Eprj_CharStr copy{};
  ASSERT_EQ(eprj_CharStrCopy(&s, &copy, &err), &copy);
  EXPECT_STREQ(copy.data, "dd");
  EXPECT_NE(copy.data, s.data);
  // Source and target are the same string here. A copy that freed its target first would lose the
  // text before reading it.
  EXPECT_EQ(eprj_CharStrCopy(&copy, &copy, &err), &copy);
  EXPECT_STREQ(copy.data, "dd");

  // A null text is valid input and means an empty string: count 0 and null data. Both strings end
  // up empty this way, so the test has no block left to free.
  ASSERT_EQ(eprj_CharStrCreate(nullptr, &s, &err), &s);
  EXPECT_EQ(s.count, 0);
  EXPECT_EQ(s.data, nullptr);
  ASSERT_EQ(eprj_CharStrCopy(&s, &copy, &err), &copy); // an empty source empties the target
  EXPECT_EQ(copy.count, 0);
  EXPECT_EQ(copy.data, nullptr);

  EXPECT_EQ(eprj_CharStrCreate("x", nullptr, &err), nullptr);
  EXPECT_NE(err.get(), nullptr);
  EXPECT_EQ(eprj_CharStrCopy(nullptr, &copy, &err), nullptr);
  EXPECT_NE(err.get(), nullptr);
}

TEST(EprjCharStr, FailedAllocationLeavesTheStringAsItWas) {
  Eprj_CharStr s{};
  eprj_CharStrCreate("meters", &s, nullptr);
  Eerr_ErrorReport *err = nullptr;
  {
    // The guard makes an allocation fail while it is in scope. "kilometers" needs 11 bytes where
    // "meters" holds 7, so the call has to ask for a new block; a text of equal length would reuse
    // the old one and never meet the failure. The report is examined and deleted after the guard
    // has gone.
    taviron::testing::FailAllocation fail(1);
    EXPECT_EQ(eprj_CharStrCreate("kilometers", &s, &err), nullptr);
  }
  EXPECT_NE(err, nullptr);
  eerr_DeleteErrorReportEx(&err);
  EXPECT_STREQ(s.data, "meters");
  EXPECT_EQ(s.count, 7);
  emsc_HeapFree(s.data);
}

TEST(EprjDblArray, CreateCopyFree) {
  ErrorSlot err;
  Eprj_DblArray a{}, b{};
  ASSERT_EQ(eprj_DblArrayCreate(15, &a, &err), &a);
  ASSERT_EQ(a.count, 15);
  // New arrays come zeroed. Params and Albers depend on this, since they fill in only a few of the
  // 15 entries.
  for (int i = 0; i < 15; ++i) EXPECT_EQ(a.data[i], 0);
  a.data[14] = 2.5;
  ASSERT_EQ(eprj_DblArrayCopy(&a, &b, &err), &b);
  EXPECT_EQ(b.count, 15);
  EXPECT_EQ(b.data[14], 2.5);
  EXPECT_NE(b.data, a.data);

  // A negative count is an error and leaves the array alone, whereas a count of 0 further down is
  // valid and empties it to null data.
  EXPECT_EQ(eprj_DblArrayCreate(-1, &a, &err), nullptr);
  EXPECT_NE(err.get(), nullptr);
  EXPECT_EQ(a.count, 15); // untouched
  EXPECT_EQ(eprj_DblArrayCreate(3, nullptr, &err), nullptr);

  ASSERT_EQ(eprj_DblArrayCreate(0, &a, &err), &a);
  EXPECT_EQ(a.count, 0);
  EXPECT_EQ(a.data, nullptr);
  eprj_DblArrayFree(&b);
  EXPECT_EQ(b.count, 0);
  EXPECT_EQ(b.data, nullptr);
  eprj_DblArrayFree(nullptr);
}

// Arrays that would pass the largest block are refused before anything is allocated, as memory
// that runs out; an array handed in keeps what it held.
TEST(EprjArrays, CountsPastTheLargestBlockAreRefused) {
  // Taken before the first allocation, so the comparison at the end shows that neither the refused
  // calls nor the kept array left a block behind.
  const int64_t live = emsc_TestLiveBlocks();
  Eprj_DblArray kept{};
  ASSERT_EQ(eprj_DblArrayCreate(2, &kept, nullptr), &kept);
  double *const held = kept.data;
  // The smaller count is chosen at a boundary: 2^28 doubles of 8 bytes are 2^31 bytes, one more
  // than a signed 32-bit size can hold. A point is two doubles, so half the count, 2^27 points of
  // 16 bytes, reaches the same 2^31 bytes and must be refused too.
  for (const int32_t count : {std::numeric_limits<int32_t>::max(), int32_t{1} << 28}) {
    ErrorSlot err;
    EXPECT_EQ(eprj_PointsCreate(count, &err), nullptr) << count;
    EXPECT_TRUE(Reported(err, "eprj_PointsCreate", 2)) << count;
    EXPECT_EQ(eprj_PointsCreate(count / 2, &err), nullptr) << count; // two doubles a point
    EXPECT_TRUE(Reported(err, "eprj_PointsCreate", 2)) << count;
    EXPECT_EQ(eprj_IntersectPtrCreate(count, &err), nullptr) << count;
    EXPECT_TRUE(Reported(err, "eprj_IntersectPtrCreate", 2, "Out of memory")) << count;
    EXPECT_EQ(eprj_DblArrayCreate(count, &kept, &err), nullptr) << count;
    EXPECT_TRUE(Reported(err, "eprj_DblArrayCreate", 2)) << count;
    // Both the count and the address are compared, because an array that was freed and made again
    // with two entries would pass a check of the count alone.
    EXPECT_EQ(kept.count, 2);
    EXPECT_EQ(kept.data, held);
  }
  eprj_DblArrayFree(&kept);
  EXPECT_EQ(emsc_TestLiveBlocks(), live);
}

// ---- map information ----------------------------------------------------------------------------

TEST(EprjMapInfo, CreateSetCopyFree) {
  ErrorSlot err;
  Eprj_MapInfo *info = eprj_MapInfoCreate(&err);
  ASSERT_NE(info, nullptr);
  ASSERT_NE(info->upperLeftCenter, nullptr);
  ASSERT_NE(info->lowerRightCenter, nullptr);
  ASSERT_NE(info->pixelSize, nullptr);
  EXPECT_EQ(info->proName.count, 0);

  EXPECT_EQ(eprj_MapInfoUpperLeftCenterSet(info, 10, 20, &err), 0);
  EXPECT_EQ(eprj_MapInfoLowerRightCenterSet(info, 14, 17, &err), 0);
  EXPECT_EQ(eprj_MapInfoPixelSizeSet(info, 1, 1, &err), 0);
  EXPECT_EQ(eprj_MapInfoProjectionNameSet(info, eprj_ProjectionNameUnknown(), &err), 0);
  EXPECT_EQ(eprj_MapInfoUnitsSet(info, eprj_UnitsNameOther(), &err), 0);
  EXPECT_EQ(Text(info->proName), "Unknown");
  EXPECT_EQ(Text(info->units), "other");

  // A missing part is made by its setter.
  emsc_HeapFree(info->pixelSize);
  info->pixelSize = nullptr;
  EXPECT_EQ(eprj_MapInfoPixelSizeSet(info, 2, 3, &err), 0);
  ASSERT_NE(info->pixelSize, nullptr);
  EXPECT_EQ(info->pixelSize->height, 3);

  Eprj_MapInfo *copy = eprj_MapInfoCopy(info, nullptr, &err);
  ASSERT_NE(copy, nullptr);
  // Different addresses show that the corner was duplicated. Sharing it would have both records
  // free the same block.
  EXPECT_NE(copy->upperLeftCenter, info->upperLeftCenter);
  EXPECT_EQ(copy->lowerRightCenter->y, 17);
  EXPECT_EQ(Text(copy->units), "other");
  EXPECT_TRUE(eprj_MapInfosEqual(info, copy, &err));

  // Into an existing record, whose old contents are replaced.
  Eprj_MapInfo *other = Grid(0, 0, 1, 1, 5, 5, "feet", "State Plane");
  ASSERT_EQ(eprj_MapInfoCopy(info, other, &err), other);
  EXPECT_TRUE(eprj_MapInfosEqual(info, other, &err));

  // Freeing takes the address of the pointer and sets it to null, so the second call on info below
  // finds nothing to free. A null address is accepted as well.
  eprj_MapInfoFree(&info);
  EXPECT_EQ(info, nullptr);
  eprj_MapInfoFree(&copy);
  eprj_MapInfoFree(&other);
  eprj_MapInfoFree(nullptr);
  eprj_MapInfoFree(&info);

  EXPECT_EQ(eprj_MapInfoUnitsSet(nullptr, "feet", &err), -1);
  EXPECT_NE(err.get(), nullptr);
  EXPECT_EQ(eprj_MapInfoCopy(nullptr, nullptr, &err), nullptr);
  EXPECT_NE(err.get(), nullptr);
}

// A change made to a copy of a record, and whether the copy still equals the record.
template <class Record> struct EqualityCase {
  // Added to a failing expectation's message, as the cases run in one loop and would otherwise
  // look alike.
  const char *what;
  std::function<void(Record *)> change;
  bool equal;
};

// Makes each change on a fresh copy of base and compares the copy with base (and base with the
// copy when `bothWays`); then the comparisons with null records. Frees base.
template <class Record, Record *(*Copy)(const Record *, Record *, Eerr_ErrorReport **),
          int32_t (*Equal)(const Record *, const Record *, Eerr_ErrorReport **), void (*Free)(Record **)>
void ExpectEqualities(Record *base, std::initializer_list<EqualityCase<Record>> cases, bool bothWays) {
  for (const EqualityCase<Record> &c : cases) {
    // Each case starts from a new copy, so a change made by one case cannot hide or cause a
    // difference in the next.
    Record *copy = Copy(base, nullptr, nullptr);
    c.change(copy);
    EXPECT_EQ(Equal(base, copy, nullptr), c.equal ? 1 : 0) << c.what;
    if (bothWays) {
      EXPECT_EQ(Equal(copy, base, nullptr), c.equal ? 1 : 0) << c.what;
    }
    Free(&copy);
  }
  // Two null records count as equal, while a record and null do not. Neither call may read through
  // the null pointer.
  EXPECT_EQ(Equal(nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(Equal(base, nullptr, nullptr), 0);
  // This sets only the local parameter to null. The caller's own pointer still holds the old
  // address, so it must not be used or freed after the call.
  Free(&base);
}

TEST(EprjMapInfo, EqualityComparesNamesWithoutCaseAndValuesClosely) {
  Eprj_MapInfo *base = Grid(100, 200, 190, 110, 10, 10);
  // The rounding case adds 1e-12 to 100, which is large enough to change the stored double, so it
  // passes only if values are compared with a tolerance. The last case removes a corner from the
  // copy alone; comparing both ways puts the missing part once on the right and once on the left,
  // so both sides need their null check.
  ExpectEqualities<Eprj_MapInfo, eprj_MapInfoCopy, eprj_MapInfosEqual, eprj_MapInfoFree>(
      base,
      {
      {"unchanged", [](Eprj_MapInfo *) {}, true},
      {"units case", [](Eprj_MapInfo *m) { eprj_MapInfoUnitsSet(m, "METERS", nullptr); }, true},
      {"name case", [](Eprj_MapInfo *m) { eprj_MapInfoProjectionNameSet(m, "utm", nullptr); },
       true},
      {"rounding", [](Eprj_MapInfo *m) { m->upperLeftCenter->x += 1e-12; }, true},
      {"units", [](Eprj_MapInfo *m) { eprj_MapInfoUnitsSet(m, "feet", nullptr); }, false},
      {"no name", [](Eprj_MapInfo *m) { eprj_MapInfoProjectionNameSet(m, nullptr, nullptr); },
       false},
      {"corner", [](Eprj_MapInfo *m) { m->lowerRightCenter->y = 100; }, false},
      {"pixel", [](Eprj_MapInfo *m) { m->pixelSize->width = 20; }, false},
      {"missing part",
       [](Eprj_MapInfo *m) {
         emsc_HeapFree(m->lowerRightCenter);
         m->lowerRightCenter = nullptr;
       },
       false},
      },
      true);
}

// A counted string whose count takes in no terminator holds no text: its block is exactly the
// counted bytes, so a reader going on to a terminator would read past it.
TEST(EprjCharStr, ACountWithoutTerminatorHoldsNoText) {
  // The text must be taken before the block is freed, as s.data is its only source. For "UTM" the
  // new block is exactly the 3 bytes U, T, M with a count of 3, where a normal string would have 4
  // bytes and a count of 4. The block comes from the library's heap because the record's free
  // function releases it later.
  auto unterminated = [](Eprj_CharStr &s) {
    const std::string text = Text(s);
    emsc_HeapFree(s.data);
    s.count = static_cast<int32_t>(text.size());
    s.data = static_cast<char *>(emsc_HeapMalloc(text.size()));
    std::memcpy(s.data, text.data(), text.size());
  };
  struct Case {
    const char *what;
    // Receives both damaged records but does not own them: the loop builds a fresh pair for each
    // case and frees it after the check, so a check frees only what it makes itself.
    std::function<void(Eprj_MapInfo *, Eprj_ProParameters *)> check;
  };
  const Case cases[] = {
      {"copy",
       [](Eprj_MapInfo *info, Eprj_ProParameters *) {
         Eprj_CharStr copy{};
         // The target starts with text so that the copy has something to clear. Left at "old", it
         // would look as if the source had been ignored.
         eprj_CharStrCreate("old", &copy, nullptr);
         ErrorSlot err;
         ASSERT_EQ(eprj_CharStrCopy(&info->proName, &copy, &err), &copy);
         EXPECT_EQ(copy.count, 0);
         EXPECT_EQ(copy.data, nullptr);
       }},
      {"map information equality",
       [](Eprj_MapInfo *info, Eprj_ProParameters *) {
         Eprj_MapInfo *named = Grid(100, 200, 190, 110, 10, 10);
         // The bytes U, T, M are the same on both sides, yet the records differ, because a count
         // without a terminator means no text. Once the name and units of the intact record are
         // emptied, the two compare equal: no text on one side matches an empty string on the
         // other.
         EXPECT_EQ(eprj_MapInfosEqual(info, named, nullptr), 0);
         eprj_MapInfoProjectionNameSet(named, nullptr, nullptr);
         eprj_MapInfoUnitsSet(named, nullptr, nullptr);
         EXPECT_EQ(eprj_MapInfosEqual(info, named, nullptr), 1);
         eprj_MapInfoFree(&named);
       }},
      {"legacy number",
       [](Eprj_MapInfo *info, Eprj_ProParameters *) {
         ErrorSlot err;
         EXPECT_EQ(eprj_Proj7xNumber(nullptr, info, &err), -1);
         EXPECT_NE(err.get(), nullptr);
       }},
      {"parameters equality",
       [](Eprj_MapInfo *, Eprj_ProParameters *p) {
         Eprj_ProParameters *named = Albers();
         EXPECT_EQ(eprj_ProParametersEqual(p, named, nullptr), 0);
         eprj_ProParametersFree(&named);
       }},
      {"print",
       [](Eprj_MapInfo *, Eprj_ProParameters *p) {
         taviron::testing::CapturedOutput output;
         eprj_ProParametersPrint(p, nullptr);
         // A string without text is printed as "(none)", the same as an empty one, so the printer
         // has to look at the count and not only at the data pointer.
         for (const char *line : {"  proName - (none)\n", "    sphereName - (none)\n"})
           EXPECT_NE(output.Out().find(line), std::string::npos) << line << "in:\n" << output.Out();
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Eprj_MapInfo *info = Grid(100, 200, 190, 110, 10, 10);
    unterminated(info->proName);
    unterminated(info->units);
    Eprj_ProParameters *p = Albers();
    unterminated(p->proName);
    unterminated(p->proSpheroid.sphereName);
    unterminated(p->proSpheroid.datum.datumname);
    c.check(info, p);
    eprj_MapInfoFree(&info);
    eprj_ProParametersFree(&p);
  }
}

TEST(EprjMapInfo, PolynomialTakesPixelCentresToMapCoordinates) {
  struct Case {
    const char *what;
    double ulx, uly, lrx, lry, w, h;
    // The first case gives x = 100 + 9 * 10 = 190 and y = 200 - 9 * 10 = 110. The order of the
    // corners sets the direction: with rows going up, y = 0 + 3 * 1 = 3. A single pixel has equal
    // corners and shows no direction, so east and down apply: 5 + 2 = 7 and 5 - 2 = 3. A negative
    // pixel size counts by its magnitude, so -10 still gives 110 and 190.
    double column, row, x, y;
  } cases[] = {
      {"north up", 100, 200, 190, 110, 10, 10, 9, 9, 190, 110},
      {"north up, origin", 100, 200, 190, 110, 10, 10, 0, 0, 100, 200},
      {"rows go up", 0, 0, 4, 3, 1, 1, 4, 3, 4, 3},
      {"single row and column", 5, 5, 5, 5, 2, 2, 1, 1, 7, 3},
      {"pixel size given negative", 100, 200, 190, 110, -10, -10, 1, 1, 110, 190},
  };
  for (const Case &c : cases) {
    Eprj_MapInfo *info = Grid(c.ulx, c.uly, c.lrx, c.lry, c.w, c.h);
    ErrorSlot err;
    Efga_Polynomial *p = eprj_MapInfoToPolynomial(info, 0, &err);
    ASSERT_NE(p, nullptr) << c.what;
    double x, y;
    Apply(p, c.column, c.row, x, y);
    EXPECT_DOUBLE_EQ(x, c.x) << c.what;
    EXPECT_DOUBLE_EQ(y, c.y) << c.what;
    efga_PolynomialDelete(p, nullptr);
    eprj_MapInfoFree(&info);
  }
  ErrorSlot err;
  Eprj_MapInfo *info = eprj_MapInfoCreate(nullptr);
  // A record from eprj_MapInfoCreate has its three parts, so the missing one must be made by hand.
  // The pointer is set to null after the free, or eprj_MapInfoFree would release the block again.
  emsc_HeapFree(info->pixelSize);
  info->pixelSize = nullptr;
  EXPECT_EQ(eprj_MapInfoToPolynomial(info, 0, &err), nullptr);
  EXPECT_NE(err.get(), nullptr);
  EXPECT_EQ(eprj_MapInfoToPolynomial(nullptr, 0, &err), nullptr);
  eprj_MapInfoFree(&info);
}

TEST(EprjMapInfo, TransformBetweenGridsMapsPixelToPixel) {
  ErrorSlot err;
  // A 10 m grid and a 20 m grid whose upper-left centre lies 100 m east and 40 m south.
  Eprj_MapInfo *fine = Grid(1000, 5000, 1990, 4010, 10, 10);
  Eprj_MapInfo *coarse = Grid(1100, 4960, 1980, 4020, 20, 20);
  Efga_Polynomial *p = eprj_ComputeTransformBetweenMapInfos(fine, coarse, &err);
  ASSERT_NE(p, nullptr);
  double c, r;
  // Fine pixel (10, 4) lies at x = 1000 + 10 * 10 and y = 5000 - 4 * 10, which is the centre of
  // the first coarse pixel.
  Apply(p, 10, 4, c, r); // map (1100, 4960)
  EXPECT_NEAR(c, 0, 1e-12);
  EXPECT_NEAR(r, 0, 1e-12);
  // From the coarse corner this point is 200 m east and 100 m south; divided by the 20 m pixel
  // that is column 10, row 5.
  Apply(p, 30, 14, c, r); // map (1300, 4860)
  EXPECT_NEAR(c, 10, 1e-12);
  EXPECT_NEAR(r, 5, 1e-12);
  efga_PolynomialDelete(p, nullptr);

  // The same grid in feet: map coordinates are converted first.
  Eprj_MapInfo *feet = Grid(1000 / 0.3048, 5000 / 0.3048, 1990 / 0.3048, 4010 / 0.3048,
                            10 / 0.3048, 10 / 0.3048, "feet");
  // A foot is 0.3048 m, so both records describe the same ground and pixel (7, 3) must map to
  // itself. The tolerance is wider than above because the divisions by 0.3048 already round the
  // input.
  p = eprj_ComputeTransformBetweenMapInfos(feet, fine, &err);
  ASSERT_NE(p, nullptr);
  Apply(p, 7, 3, c, r);
  EXPECT_NEAR(c, 7, 1e-9);
  EXPECT_NEAR(r, 3, 1e-9);
  efga_PolynomialDelete(p, nullptr);

  // Units of different kinds cannot be related; a zero pixel size cannot be divided by.
  Eprj_MapInfo *degrees = Grid(-100, 40, -99, 39, 0.01, 0.01, "dd", "Geographic (Lat/Lon)");
  EXPECT_EQ(eprj_ComputeTransformBetweenMapInfos(degrees, fine, &err), nullptr);
  ASSERT_NE(err.get(), nullptr);
  EXPECT_STREQ(err.get()->reporter, "eprj_ComputeTransformBetweenMapInfos");
  // From here on coarse has a pixel width of 0 and serves only as a grid that must be refused.
  eprj_MapInfoPixelSizeSet(coarse, 0, 20, nullptr);
  EXPECT_EQ(eprj_ComputeTransformBetweenMapInfos(fine, coarse, &err), nullptr);
  EXPECT_NE(err.get(), nullptr);
  EXPECT_EQ(eprj_ComputeTransformBetweenMapInfos(nullptr, fine, &err), nullptr);

  // Grids whose pixels cannot be expressed in each other's within the doubles are refused, not
  // related by infinite or NaN coefficients.
  const struct {
    const char *what;
    // Each pair overflows at a different step. 10 divided by 1e-320 is about 1e321; centres at
    // -1e308 and 1e308 differ by 2e308; 1e300 km is 1e312 nm. The largest double is about 1.8e308.
    // The grids are made in place and belong to this table, except fine, which the first pair
    // borrows.
    Eprj_MapInfo *from, *to;
  } beyond[] = {
      {"pixels of 1e-320", fine, Grid(0, 0, 10, -10, 1e-320, 1e-320)},
      {"centres 2e308 apart", Grid(-1e308, 1e308, -1e308 + 10, 1e308 - 10, 1, 1), Grid(1e308, -1e308, 1e308 + 10, -1e308 - 10, 1, 1)},
      {"kilometres of 1e300 in nanometres", Grid(0, 0, 1e301, -1e301, 1e300, 1e300, "kilometers"),
       Grid(0, 0, 10, -10, 1, 1, "nanometers")},
  };
  for (const auto &b : beyond) {
    EXPECT_EQ(eprj_ComputeTransformBetweenMapInfos(b.from, b.to, &err), nullptr) << b.what;
    ASSERT_NE(err.get(), nullptr) << b.what;
    EXPECT_EQ(err->code, 5) << b.what;
    Eprj_MapInfo *to = b.to;
    eprj_MapInfoFree(&to);
    // fine is still needed by the next pair and is freed with the other grids at the end, so it
    // must be skipped here. The locals are there because the table is const and the free function
    // sets the pointer it is given to null.
    if (b.from != fine) {
      Eprj_MapInfo *from = b.from;
      eprj_MapInfoFree(&from);
    }
  }

  for (Eprj_MapInfo *m : {fine, coarse, feet, degrees}) eprj_MapInfoFree(&m);
}

TEST(EprjMapInfo, CreateAndCopySurviveAllocationFailures) {
  // The sweep takes an attempt, which tells by its result whether the call succeeded, and a second
  // function that deals with what a successful attempt produced. made lies outside both so that
  // the second can free what the first created.
  Eprj_MapInfo *made = nullptr;
  SweepAllocationFailures(
      [&](Eerr_ErrorReport **err) { return (made = eprj_MapInfoCreate(err)) != nullptr; },
      [&] { eprj_MapInfoFree(&made); });

  Eprj_MapInfo *source = Grid(1, 2, 3, 4, 1, 1);
  Eprj_MapInfo *copy = nullptr;
  SweepAllocationFailures(
      [&](Eerr_ErrorReport **err) {
        return (copy = eprj_MapInfoCopy(source, nullptr, err)) != nullptr;
      },
      [&] { eprj_MapInfoFree(&copy); });

  // Into an existing record: a failure leaves it whole.
  Eprj_MapInfo *target = Grid(0, 0, 0, 0, 5, 5, "feet", "State Plane");
  SweepAllocationFailures(
      [&](Eerr_ErrorReport **err) {
        // The target survives from one attempt to the next, so each failure must leave it as it
        // was. "feet" is checked because the source has "meters": finding the new units after a
        // failure would mean a half-finished copy. There is nothing to clean up in the second
        // function, as the target is compared and freed after the sweep.
        Eprj_MapInfo *r = eprj_MapInfoCopy(source, target, err);
        if (!r) {
          EXPECT_EQ(Text(target->units), "feet");
        }
        return r != nullptr;
      },
      [] {});
  EXPECT_TRUE(eprj_MapInfosEqual(source, target, nullptr));
  eprj_MapInfoFree(&target);
  eprj_MapInfoFree(&source);
}

// ---- projection parameters ----------------------------------------------------------------------

TEST(EprjProParameters, CopyIsDeepAndEqual) {
  ErrorSlot err;
  Eprj_ProParameters *p = Albers();
  Eprj_ProParameters *q = eprj_ProParametersCopy(p, nullptr, &err);
  ASSERT_NE(q, nullptr);
  // The three addresses come from different depths: a string, an array, and an array inside the
  // datum inside the spheroid. A plain struct assignment would share these blocks and fail here.
  EXPECT_NE(q->proName.data, p->proName.data);
  EXPECT_NE(q->proParams.data, p->proParams.data);
  EXPECT_NE(q->proSpheroid.datum.params.data, p->proSpheroid.datum.params.data);
  EXPECT_EQ(Text(q->proSpheroid.datum.datumname), "NAD27");
  EXPECT_EQ(eprj_ProParametersEqual(p, q, &err), 1);

  // Into an existing record.
  Eprj_ProParameters *r = eprj_ProParametersCreate(&err);
  // Gives the target a name of its own, so that the copy has old contents to replace.
  eprj_CharStrCreate("old", &r->proName, nullptr);
  ASSERT_EQ(eprj_ProParametersCopy(p, r, &err), r);
  EXPECT_EQ(eprj_ProParametersEqual(p, r, &err), 1);

  eprj_ProParametersFree(&p);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(Text(q->proName), "Albers Conical Equal Area"); // unaffected by freeing the source
  eprj_ProParametersFree(&q);
  eprj_ProParametersFree(&r);
  eprj_ProParametersFree(nullptr);
  EXPECT_EQ(eprj_ProParametersCopy(nullptr, nullptr, &err), nullptr);
  EXPECT_NE(err.get(), nullptr);
}

TEST(EprjProParameters, EqualityFindsEachDifference) {
  // Albers leaves the zone and entry 6 at 0 and takes its first datum parameter, -8, from NAD27,
  // so setting these to 11, 1 and 0 are real changes. ExpectEqualities frees the record, which is
  // why the test does not.
  Eprj_ProParameters *base = Albers();
  ExpectEqualities<Eprj_ProParameters, eprj_ProParametersCopy, eprj_ProParametersEqual, eprj_ProParametersFree>(
      base,
      {
      {"name case",
       [](Eprj_ProParameters *p) {
         eprj_CharStrCreate("ALBERS CONICAL EQUAL AREA", &p->proName, nullptr);
       },
       true},
      {"type", [](Eprj_ProParameters *p) { p->proType = EPRJ_EXTERNAL; }, false},
      {"number", [](Eprj_ProParameters *p) { p->proNumber = 4; }, false},
      {"zone", [](Eprj_ProParameters *p) { p->proZone = 11; }, false},
      {"parameter", [](Eprj_ProParameters *p) { p->proParams.data[6] = 1; }, false},
      {"parameter count",
       [](Eprj_ProParameters *p) { eprj_DblArrayCreate(14, &p->proParams, nullptr); }, false},
      {"spheroid",
       [](Eprj_ProParameters *p) {
         eprj_SpheroidByName(nullptr, "GRS 1980", &p->proSpheroid, nullptr);
       },
       false},
      {"datum", [](Eprj_ProParameters *p) { p->proSpheroid.datum.params.data[0] = 0; }, false},
      },
      false);
}

TEST(EprjProParameters, PrintShowsEveryField) {
  Eprj_ProParameters *p = Albers();
  // Albers sets the zone to 0; a 7 shows that the printed value is read from the record.
  p->proZone = 7;
  taviron::testing::CapturedOutput output;
  ErrorSlot err;
  eprj_ProParametersPrint(p, &err);
  EXPECT_EQ(err.get(), nullptr);
  const std::string &out = output.Out();
  // Array entries are printed counting from 1, so "5:" is proParams.data[4], the central meridian:
  // -96 * pi / 180 = -1.67551608191456. In the same way "1: -8" is the datum's data[0]. NAD27 is a
  // parametric datum here, and its grid name prints as "(none)".
  for (const char *line :
       {"Projection parameters:\n", "  proType - EPRJ_INTERNAL\n", "  proNumber - 3\n",
        "  proName - Albers Conical Equal Area\n", "  proZone - 7\n", "  proParams - 15\n",
        "    5: -1.67551608191456\n", "  proSpheroid:\n", "    sphereName - Clarke 1866\n",
        "    a - 6378206.4\n", "    datum:\n", "      datumname - NAD27\n",
        "      type - EPRJ_DATUM_PARAMETRIC\n", "        1: -8\n", "      gridname - (none)\n"})
    EXPECT_NE(out.find(line), std::string::npos) << line << "in:\n" << out;
  eprj_ProParametersFree(&p);

  eprj_ProParametersPrint(nullptr, &err);
  EXPECT_NE(err.get(), nullptr);
}

TEST(EprjProParameters, CopySurvivesAllocationFailures) {
  Eprj_ProParameters *source = Albers();
  Eprj_ProParameters *copy = nullptr;
  SweepAllocationFailures(
      [&](Eerr_ErrorReport **err) {
        return (copy = eprj_ProParametersCopy(source, nullptr, err)) != nullptr;
      },
      [&] {
        // Comparing after success shows that an attempt which reports success has copied the whole
        // record, and did not quietly leave out a part it could not allocate.
        EXPECT_EQ(eprj_ProParametersEqual(source, copy, nullptr), 1);
        eprj_ProParametersFree(&copy);
      });
  eprj_ProParametersFree(&source);
}

// ---- spheroids and datums -----------------------------------------------------------------------

TEST(EprjSpheroid, LookupsByNameAndNumberAgree) {
  ErrorSlot err;
  Eprj_Spheroid s{};
  // Lookup ignores case, but the string stored in the record is the table's own spelling. The same
  // record is passed to the later lookups, which replace its name, so a single free at the end is
  // enough.
  ASSERT_EQ(eprj_SpheroidByName(nullptr, "clarke 1866", &s, &err), &s);
  EXPECT_EQ(Text(s.sphereName), "Clarke 1866");
  EXPECT_EQ(s.a, 6378206.4);
  EXPECT_EQ(s.b, 6356583.8);
  EXPECT_NEAR(s.eSquared, 0.006768657997, 1e-11);
  // The radius is the mean (2a + b) / 3, with the longer axis counted twice. For a sphere a and b
  // are equal and the mean is a itself.
  EXPECT_NEAR(s.radius, (2 * 6378206.4 + 6356583.8) / 3, 1e-6);

  EXPECT_EQ(eprj_SpheroidNumberByName(nullptr, "Clarke 1866", &err), 1);
  const int32_t wgs84 = eprj_SpheroidNumberByName(nullptr, "wgs 84", &err);
  ASSERT_GT(wgs84, 0);
  ASSERT_EQ(eprj_SpheroidByNum(nullptr, wgs84, &s, &err), &s);
  EXPECT_EQ(Text(s.sphereName), "WGS 84");
  EXPECT_EQ(s.a, 6378137.0);

  const int32_t sphere = eprj_SpheroidNumberByName(nullptr, "Sphere", &err);
  ASSERT_EQ(eprj_SpheroidByNum(nullptr, sphere, &s, &err), &s);
  EXPECT_EQ(s.eSquared, 0);
  EXPECT_EQ(s.radius, s.a);

  // 0 means no match and raises no error, so a caller has to test for it. It cannot be passed on
  // as a number, since eprj_SpheroidByNum refuses 0.
  EXPECT_EQ(eprj_SpheroidNumberByName(nullptr, "Flat Earth", &err), 0);
  EXPECT_EQ(err.get(), nullptr); // a query: no match is no error
  EXPECT_EQ(eprj_SpheroidByName(nullptr, "Flat Earth", &s, &err), nullptr);
  EXPECT_NE(err.get(), nullptr);
  EXPECT_EQ(Text(s.sphereName), "Sphere"); // left as it was
  EXPECT_EQ(eprj_SpheroidByNum(nullptr, 0, &s, &err), nullptr);
  EXPECT_EQ(eprj_SpheroidByNum(nullptr, 1000, &s, &err), nullptr);
  emsc_HeapFree(s.sphereName.data);
}

TEST(EprjSpheroid, ParameterArraysNameTheirSpheroid) {
  struct Case {
    const char *what;
    // The first two values choose the form. A whole number such as 13 picks a table entry, and 0
    // with 0 gives Clarke 1866. A large first value is the axis a; the second is then b, or e
    // squared when it is a fraction, or 0 for a sphere. -1 takes a and e squared from p14 and p15,
    // with b = a * sqrt(1 - e squared). Axes matching a table entry get its name, others "User
    // Defined".
    std::initializer_list<double> params; // the first values; the rest 0
    double p14, p15;
    const char *name; // null: refused
    double a, b;
    // For a = 1e308 and b = 1e307 the sum 2a + b is 2.1e308, beyond the largest double, yet the
    // mean is 7e307. In the last case e squared 0.75 gives b = 1.5e308 * sqrt(0.25) = 0.75e308 and
    // a mean of 3.75e308 / 3 = 1.25e308. Dividing only after adding would give infinity in both.
    double radius = 0; // 0: not checked
  } cases[] = {
      {"number", {13, 0}, 0, 0, "WGS 84", 6378137.0, 6356752.314245},
      {"both zero", {0, 0}, 0, 0, "Clarke 1866", 6378206.4, 6356583.8},
      {"axes of a table entry", {6377563.396, 6356256.91}, 0, 0, "Airy", 6377563.396, 6356256.91},
      {"axis and e2", {6378206.4, 0.006768657997291}, 0, 0, "Clarke 1866", 6378206.4, 6356583.8},
      {"sphere", {6370997, 0}, 0, 0, "Sphere", 6370997, 6370997},
      {"user sphere", {6371000, 0}, 0, 0, "User Defined", 6371000, 6371000},
      {"-1 with a and e2", {-1, 0}, 6378000, 0.0066, "User Defined", 6378000,
       6378000 * std::sqrt(1 - 0.0066)},
      {"number out of range", {21, 0}, 0, 0, nullptr, 0, 0},
      {"fraction", {2.5, 0}, 0, 0, nullptr, 0, 0},
      {"-1 with bad e2", {-1, 0}, 6378000, 1.5, nullptr, 0, 0},
      {"b above a", {6378000, 6379000}, 0, 0, nullptr, 0, 0},
      // Axes whose sum 2a + b leaves the doubles: the radius of the sphere stays finite.
      {"huge axes", {1e308, 1e307}, 0, 0, "User Defined", 1e308, 1e307, 7e307},
      {"-1 with a huge a", {-1, 0}, 1.5e308, 0.75, "User Defined", 1.5e308, 0.75e308, 1.25e308},
  };
  for (const Case &c : cases) {
    Eprj_DblArray params{};
    eprj_DblArrayCreate(15, &params, nullptr);
    int i = 0;
    for (double v : c.params) params.data[i++] = v;
    // p14 and p15 are counted from 1, hence the indices 13 and 14.
    params.data[13] = c.p14;
    params.data[14] = c.p15;
    Eprj_Spheroid s{};
    ErrorSlot err;
    Eprj_Spheroid *r = eprj_SpheroidByParms(nullptr, &params, &s, &err);
    if (!c.name) {
      EXPECT_EQ(r, nullptr) << c.what;
      EXPECT_NE(err.get(), nullptr) << c.what;
    } else {
      ASSERT_EQ(r, &s) << c.what;
      EXPECT_EQ(Text(s.sphereName), c.name) << c.what;
      EXPECT_NEAR(s.a, c.a, 1e-6) << c.what;
      EXPECT_NEAR(s.b, c.b, 1e-6) << c.what;
      if (c.radius != 0) {
        EXPECT_DOUBLE_EQ(s.radius, c.radius) << c.what;
      }
    }
    emsc_HeapFree(s.sphereName.data);
    eprj_DblArrayFree(&params);
  }
}

TEST(EprjDatum, DatumsBelongToTheirSpheroid) {
  ErrorSlot err;
  Eprj_Spheroid s{};
  eprj_SpheroidByName(nullptr, "Clarke 1866", &s, nullptr);
  ASSERT_EQ(eprj_DatumByName(nullptr, "clarke 1866", "nad27", &s.datum, &err), &s.datum);
  EXPECT_EQ(Text(s.datum.datumname), "NAD27");
  EXPECT_EQ(s.datum.type, EPRJ_DATUM_PARAMETRIC);
  ASSERT_EQ(s.datum.params.count, 7);
  EXPECT_EQ(s.datum.params.data[1], 160);

  // A later spheroid lookup keeps the datum.
  eprj_SpheroidByName(nullptr, "Clarke 1866", &s, nullptr);
  EXPECT_EQ(Text(s.datum.datumname), "NAD27");

  // NAD27 exists, but under Clarke 1866. A datum is found only together with its own spheroid, so
  // the pair is refused just like an unknown datum name.
  EXPECT_EQ(eprj_DatumByName(nullptr, "GRS 1980", "NAD27", &s.datum, &err), nullptr);
  EXPECT_NE(err.get(), nullptr);
  EXPECT_EQ(eprj_DatumByName(nullptr, "Clarke 1866", "Atlantis", &s.datum, &err), nullptr);
  EXPECT_NE(err.get(), nullptr);
  EXPECT_EQ(Text(s.datum.datumname), "NAD27"); // left as it was

  Eprj_ProParameters *p = eprj_ProParametersCreate(nullptr);
  // The assignment copies pointers, not text, so s and the record now share their blocks. Only the
  // record is freed; freeing the strings of s as well would release them twice.
  p->proSpheroid = s; // hand the strings over to a record that frees them
  eprj_ProParametersFree(&p);

  Eprj_Datum d{};
  SweepAllocationFailures(
      [&](Eerr_ErrorReport **e) {
        return eprj_DatumByName(nullptr, "Airy", "OSGB 1936", &d, e) != nullptr;
      },
      [&] {
        EXPECT_EQ(d.params.data[0], 375);
        emsc_HeapFree(d.datumname.data);
        emsc_HeapFree(d.params.data);
        // Clears the freed pointers, so that nothing later can reuse or free them through d.
        d = Eprj_Datum{};
      });
}

// ---- numbered projections -----------------------------------------------------------------------

TEST(EprjProjections, NamesAndNumbers) {
  ErrorSlot err;
  struct Case {
    const char *name;
    int32_t number, legacy;
  } cases[] = {
      {"Geographic (Lat/Lon)", 0, 100}, {"utm", 1, 1}, {"STATE PLANE", 2, 2},
      {"Transverse Mercator", 9, 9},    {"Oblique Mercator (Hotine)", 20, 20},
  };
  for (const Case &c : cases) {
    const Eprj_ProjectionEntry *e = eprj_QueryByName(nullptr, c.name, &err);
    ASSERT_NE(e, nullptr) << c.name;
    // The two numberings are separate: Geographic is 0 here but 100 in the legacy one, while the
    // other four cases have the same number in both.
    EXPECT_EQ(e->number, c.number);
    EXPECT_EQ(e->type, EPRJ_INTERNAL);

    Eprj_CharStr name{};
    ASSERT_EQ(eprj_ProjName(nullptr, c.number, &name, &err), &name);
    // Goes from name to number and back to the name. For "utm" the result is compared with the
    // entry's spelling and not with the text that was searched for, as the search ignores case.
    EXPECT_STREQ(name.data, e->name);

    Eprj_MapInfo *info = Grid(0, 0, 1, 1, 1, 1, "meters", c.name);
    EXPECT_EQ(eprj_Proj7xNumber(nullptr, info, &err), c.legacy) << c.name;
    eprj_MapInfoFree(&info);
    emsc_HeapFree(name.data);
  }

  Eprj_MapInfo *info = Grid(0, 0, 1, 1, 1, 1, "other", eprj_ProjectionNameUnknown());
  // The name "Unknown" has a legacy number of its own and is no failure. "Robinson", which is not
  // in the table, gives -1 and an error report.
  EXPECT_EQ(eprj_Proj7xNumber(nullptr, info, &err), EPRJ_7X_UNKNOWN);
  eprj_MapInfoProjectionNameSet(info, "Robinson", nullptr);
  EXPECT_EQ(eprj_Proj7xNumber(nullptr, info, &err), -1);
  EXPECT_NE(err.get(), nullptr);
  eprj_MapInfoFree(&info);

  EXPECT_EQ(eprj_QueryByName(nullptr, "Robinson", &err), nullptr);
  EXPECT_NE(err.get(), nullptr);
  Eprj_CharStr name{};
  // 20 is the highest number used in the table above, and 21 is already refused. The string must
  // stay empty after both failed calls.
  EXPECT_EQ(eprj_ProjName(nullptr, 21, &name, &err), nullptr);
  EXPECT_NE(err.get(), nullptr);
  EXPECT_EQ(eprj_ProjName(nullptr, -1, &name, &err), nullptr);
  EXPECT_EQ(name.count, 0);
  EXPECT_STREQ(eprj_ProjectionNameUnknown(), "Unknown");
  EXPECT_STREQ(eprj_UnitsNameOther(), "other");
}

// Indices count from 0 and must stay below 15; entries not listed are 0. The caller owns the array
// and frees it with eprj_DblArrayFree.
Eprj_DblArray Params(std::initializer_list<std::pair<int, double>> values) {
  Eprj_DblArray a{};
  eprj_DblArrayCreate(15, &a, nullptr);
  for (auto [index, v] : values) a.data[index] = v;
  return a;
}

TEST(EprjGctp, PackedAnglesBecomeRadiansAndBack) {
  ErrorSlot err;
  // Albers: standard parallels 29 30', 45 30', central meridian -96, origin 23, false easting.
  Eprj_DblArray file = Params({{0, 1}, {2, 29030000}, {3, 45030000}, {4, -96000000},
                               {5, 23000000}, {6, 500000}});
  Eprj_DblArray radians{};
  // A packed angle is degrees * 1000000 + minutes * 1000 + seconds. 29030000 is therefore 29
  // degrees, 30 minutes and 0 seconds, or 29.5 degrees. Which entries are angles depends on the
  // projection number: for 3 the entries 2 to 5 are converted, while entries 0 and 6 pass through
  // unchanged.
  ASSERT_EQ(eprj_GCTPProParams2Radians(3, &file, &radians, 0, &err), 0);
  ASSERT_EQ(radians.count, 15);
  EXPECT_DOUBLE_EQ(radians.data[2], 29.5 * kPi / 180);
  EXPECT_DOUBLE_EQ(radians.data[3], 45.5 * kPi / 180);
  EXPECT_DOUBLE_EQ(radians.data[4], -96 * kPi / 180);
  EXPECT_EQ(radians.data[0], 1);      // spheroid number: not an angle
  EXPECT_EQ(radians.data[6], 500000); // false easting

  Eprj_DblArray back{};
  ASSERT_EQ(eprj_Radians2GCTPProParams(3, &radians, &back, 0, &err), 0);
  // The comparison is exact on purpose. If rounding left 29.5 degrees a hair short, cutting it
  // into parts would give 29 minutes and nearly 60 seconds, about 29029060 and not 29030000.
  for (int i = 0; i < 15; ++i) EXPECT_EQ(back.data[i], file.data[i]) << i;

  // Seconds with a fraction, negative, converted in place.
  Eprj_DblArray tm = Params({{4, -120030015.5}, {5, 10}});
  // Input and output are the same array, so the conversion may not clear or replace its output
  // before it has read the input. The sign covers the whole angle: -120030015.5 is -(120 degrees
  // 30 minutes 15.5 seconds), and a bare 10 is ten seconds.
  ASSERT_EQ(eprj_GCTPProParams2Radians(9, &tm, &tm, 0, &err), 0);
  EXPECT_NEAR(tm.data[4], -(120 + 30 / 60.0 + 15.5 / 3600) * kPi / 180, 1e-15);
  EXPECT_NEAR(tm.data[5], 10.0 / 3600 * kPi / 180, 1e-18);
  ASSERT_EQ(eprj_Radians2GCTPProParams(9, &tm, &tm, 0, &err), 0);
  EXPECT_NEAR(tm.data[4], -120030015.5, 1e-6);
  EXPECT_NEAR(tm.data[5], 10, 1e-9);

  // Flag 1: plain decimal degrees.
  Eprj_DblArray degrees = Params({{4, -96.5}, {5, 23}});
  // radians still holds the Albers result, and back is reused in the same way below, so these
  // calls also check that an existing output is replaced.
  ASSERT_EQ(eprj_GCTPProParams2Radians(5, &degrees, &radians, 1, &err), 0);
  EXPECT_DOUBLE_EQ(radians.data[4], -96.5 * kPi / 180);
  ASSERT_EQ(eprj_Radians2GCTPProParams(5, &radians, &back, 1, &err), 0);
  EXPECT_DOUBLE_EQ(back.data[4], -96.5);

  for (Eprj_DblArray *a : {&file, &radians, &back, &tm, &degrees}) eprj_DblArrayFree(a);
}

TEST(EprjGctp, ObliqueMercatorTakesItsAnglesByForm) {
  ErrorSlot err;
  // Form A (parameter 13 zero): two points of the centre line.
  Eprj_DblArray a = Params({{2, 0.9996}, {5, 40000000}, {8, -75000000}, {9, 40000000},
                            {10, -74000000}, {11, 41000000}});
  // Parameter 13 is index 12, which Params leaves at 0. In this form entries 8 to 11 hold the
  // longitudes and latitudes of the two points, so they are converted, while the scale factor in
  // entry 2 is not.
  ASSERT_EQ(eprj_GCTPProParams2Radians(20, &a, &a, 0, &err), 0);
  EXPECT_EQ(a.data[2], 0.9996); // scale factor
  EXPECT_DOUBLE_EQ(a.data[8], -75 * kPi / 180);
  EXPECT_DOUBLE_EQ(a.data[11], 41 * kPi / 180);

  // Form B: azimuth and the longitude of its point.
  Eprj_DblArray b = Params({{3, 45000000}, {4, -75000000}, {5, 40000000}, {8, 7}, {12, 1}});
  // Index 12 is 1, which makes entry 3 an angle: 45 degrees become pi / 4. Entry 8 is no longer
  // one, and the 7 put there shows it, since it would turn into a tiny number if it were read as
  // seven seconds.
  ASSERT_EQ(eprj_GCTPProParams2Radians(20, &b, &b, 0, &err), 0);
  EXPECT_DOUBLE_EQ(b.data[3], kPi / 4);
  EXPECT_EQ(b.data[8], 7);
  eprj_DblArrayFree(&a);
  eprj_DblArrayFree(&b);
}

TEST(EprjGctp, InvalidInputIsRefused) {
  struct Case {
    const char *what;
    // 29060000 would be 29 degrees 60 minutes and 29000060 would be 60 seconds; both parts must
    // stay below 60. Projection numbers end at 20, so 21 and -1 are refused whatever the array
    // holds.
    int32_t number;
    Eprj_DblArray params;
  } cases[] = {
      {"minutes of 60", 3, Params({{2, 29060000}})},
      {"seconds of 60", 3, Params({{2, 29000060}})},
      {"not finite", 9, Params({{4, NAN}})},
      {"number 21", 21, Params({})},
      {"number -1", -1, Params({})},
  };
  for (Case &c : cases) {
    ErrorSlot err;
    Eprj_DblArray out{};
    EXPECT_EQ(eprj_GCTPProParams2Radians(c.number, &c.params, &out, 0, &err), -1) << c.what;
    EXPECT_NE(err.get(), nullptr) << c.what;
    EXPECT_EQ(out.count, 0);
    eprj_DblArrayFree(&c.params);
  }
  ErrorSlot err;
  Eprj_DblArray shortArray{};
  eprj_DblArrayCreate(4, &shortArray, nullptr);
  // Four entries end at index 3, but Albers has angles up to index 5, so the length must be
  // checked before the entries are read. Number 1 has no angles, and the same short array is
  // accepted below.
  EXPECT_EQ(eprj_GCTPProParams2Radians(3, &shortArray, &shortArray, 0, &err), -1);
  EXPECT_NE(err.get(), nullptr);
  // Projections without angles accept any array.
  EXPECT_EQ(eprj_GCTPProParams2Radians(1, &shortArray, &shortArray, 0, &err), 0);
  eprj_DblArrayFree(&shortArray);
  // Angles whose converted form would not be finite are refused, the output left as it was.
  struct Huge {
    const char *what;
    bool toRadians;
    int32_t flag;
    // 1e305 radians are about 5.7e306 degrees, which still fit a double, but packing multiplies by
    // 1000000 and gives 5.7e312. In plain degrees 1e307 radians are already too large, at about
    // 5.7e308.
    double value;
  } huge[] = {
      {"radians packed", false, 0, 1e305},
      {"radians in degrees", false, 1, 1e307},
      {"largest negative radians packed", false, 0, -1.7976931348623157e308},
      {"degrees in radians", true, 1, 1.7976931348623157e308},
  };
  for (const Huge &h : huge) {
    Eprj_DblArray in = Params({{4, h.value}});
    // The 7 in entry 0 marks the old contents. Finding it again, with the count still 15, shows
    // that the refused call did not write a partial result.
    Eprj_DblArray out = Params({{0, 7}});
    const int32_t result = h.toRadians ? eprj_GCTPProParams2Radians(9, &in, &out, h.flag, &err)
                                       : eprj_Radians2GCTPProParams(9, &in, &out, h.flag, &err);
    EXPECT_EQ(result, -1) << h.what;
    EXPECT_NE(err.get(), nullptr) << h.what;
    ASSERT_EQ(out.count, 15) << h.what;
    EXPECT_EQ(out.data[0], 7) << h.what;
    eprj_DblArrayFree(&in);
    eprj_DblArrayFree(&out);
  }
}

TEST(EprjAdjl, BringsLongitudesIntoMinusPiToPi) {
  struct Case {
    // Whole turns of 2 pi are taken off or added: 7 pi + 0.25 less 8 pi is -pi + 0.25. Both ends
    // of the range are kept as they are, so pi does not become -pi or the other way round.
    double in, out;
  } cases[] = {
      {0, 0}, {kPi, kPi}, {-kPi, -kPi}, {1.5 * kPi, -0.5 * kPi}, {-1.5 * kPi, 0.5 * kPi},
      {7 * kPi + 0.25, -kPi + 0.25}, {2 * kPi, 0},
  };
  for (const Case &c : cases) {
    ErrorSlot err;
    EXPECT_NEAR(eprj_Adjl(c.in, &err), c.out, 1e-12) << c.in;
    EXPECT_EQ(err.get(), nullptr);
  }
  ErrorSlot err;
  // Infinity cannot be reduced by whole turns. It is handed back as infinity along with an error,
  // so a caller who looks only at the result gets no believable longitude.
  EXPECT_TRUE(std::isinf(eprj_Adjl(INFINITY, &err)));
  EXPECT_NE(err.get(), nullptr);
}

} // namespace
