// The grid/tic parameters: the record, its stored versions, the proposals, label texts and the
// makers of one tic and one label.
#include <cmath>
#include <cstring>
#include <string>

#include "gridtic_testing.h"
#include "mapgroups/eant_gridtic_internal.h"
#include "record.h"

namespace {

using namespace taviron::annotation::testing;
namespace record = taviron::record;

// ---- Proposals ----

TEST(GridTicProposals, TicCountStartAndSpacing) {
  // The grid values 10, 30, 50, 70 and 90 lie in the extent 0 to 100, so the count is 5. The next
  // calls vary one thing each: a limit of 3 cuts the count to 3, a start of 200 lies beyond the
  // extent, and a spacing of NAN gives 0 even with no error slot to report in.
  EXPECT_EQ(5, eant_GridTicCalculateTicCount(0, 100, 10, 20, 10, nullptr));
  EXPECT_EQ(3, eant_GridTicCalculateTicCount(0, 100, 10, 20, 3, nullptr));
  EXPECT_EQ(0, eant_GridTicCalculateTicCount(0, 100, 200, 20, 10, nullptr));
  EXPECT_EQ(0, eant_GridTicCalculateTicCount(0, 100, 0, NAN, 10, nullptr));

  // The start is the next multiple of the spacing if that lies within the tolerance of the
  // minimum, else the minimum itself. From 12 the next multiple of 10 is 20, 8 away: a tolerance
  // of 5 keeps 12, while 8 just reaches 20. The minimum 30 is a multiple already, so it stands
  // even with tolerance 0.
  EXPECT_EQ(12, eant_GridTicCalculateDefaultStartingPosition(12, 5, 10, nullptr));
  EXPECT_EQ(20, eant_GridTicCalculateDefaultStartingPosition(12, 8, 10, nullptr));
  EXPECT_EQ(30, eant_GridTicCalculateDefaultStartingPosition(30, 0, 10, nullptr));

  // Both searches must end at 100, which cuts the extent of 1000 into 10 steps and that of 500
  // into 5, both between 4 and 12. The second case begins at 10000, wider than either extent, so a
  // search that could only go up from its first spacing would fail it.
  struct Case {
    double first, largest, x, y;
  } cases[] = {{1, 10000, 100, 100}, {10000, 10000, 100, 100}};
  for (const Case &c : cases) {
    double x = 0, y = 0;
    eant_GridTicCalculateDefaultSpacing(0, 1000, 500, c.first, c.largest, 4, 12, &x, &y, nullptr);
    EXPECT_EQ(c.x, x) << c.first;
    EXPECT_EQ(c.y, y) << c.first;
  }
}

// Grid values of decimal and sexagesimal spacings are not whole multiples of the spacing in
// binary: a grid value on the edge of the extent, or at its minimum, is still a grid value.
TEST(GridTicProposals, GridValuesOnTheEdgesCountDespiteRounding) {
  // In doubles 0.3 / 0.1 is 2.9999999999999996, so plain truncation would count 3 tics where 0,
  // 0.1, 0.2 and 0.3 make 4. The extent 0.35 guards the other side: its count stays 4, so the
  // allowance for rounding must not turn half a step into a tic.
  struct Count {
    double min, extent, start, spacing;
    int32_t tics;
  } const counts[] = {{0, 0.3, 0, 0.1, 4},  {0, 0.7, 0, 0.1, 8},       {0, 0.6, 0, 0.2, 4},
                      {0, 2.3, 0, 0.1, 24}, {12.2, 0.3, 12.3, 0.1, 3}, {0, 0.35, 0, 0.1, 4},
                      {0, 1.5, 0, 0.1, 16}, {0, 100, 10, 20, 5}};
  for (const Count &c : counts) {
    SCOPED_TRACE(::testing::Message() << c.min << " + " << c.extent << " by " << c.spacing);
    // The limit of 1000 is far above the largest expected count, 24, so it cannot hide a count
    // that is too high.
    EXPECT_EQ(c.tics, eant_GridTicCalculateTicCount(c.min, c.extent, c.start, c.spacing, 1000, nullptr));
  }
  // A minimum such as 4.15 is 249 steps of 1/60, so it must be taken as a grid value despite
  // rounding. 4.155 is not one: the next is 250/60, about 0.012 away and inside the tolerance of
  // 0.05. In the last two rows min / spacing overflows a double, so no step number can be computed
  // from it.
  struct Start {
    double min, tolerance, spacing, start;
  } const starts[] = {{4.15, 0.05, 1.0 / 60, 4.15},          {125.0 / 60, 0.05, 1.0 / 60, 125.0 / 60},
                      {2.075, 0.05, 1.0 / 120, 2.075},         {0.7, 0.1, 0.1, 0.7},
                      {4.155, 0.05, 1.0 / 60, 250.0 / 60},     {12, 8, 10, 20},
                      // Steps too small to count from min: the grid starts at min.
                      {-1e9, 1, 1e-300, -1e9},                  {1e9, 1, 5e-324, 1e9}};
  for (const Start &c : starts) {
    SCOPED_TRACE(::testing::Message() << c.min << " by " << c.spacing);
    // Near 1e9 neighbouring doubles are about 1e-7 apart, so for the last two rows a tolerance of
    // 1e-12 demands exactly the minimum.
    EXPECT_NEAR(c.start, eant_GridTicCalculateDefaultStartingPosition(c.min, c.tolerance, c.spacing, nullptr), 1e-12);
  }
}

// A proposal that has no value (no output, an extent or a spacing that is not a finite value
// above 0) is refused with a report, where a spacing of 0 or without a value came back unnoticed.
TEST(GridTicProposals, ProposalsWithoutAValueAreRefusedWithAReport) {
  const double nan = NAN, inf = INFINITY;
  for (double spacing : {0.0, -10.0, nan, inf}) {
    SCOPED_TRACE(spacing);
    ErrorSlot err;
    // The refused start proposal still returns the minimum, 12, so a caller that ignores the
    // report gets a usable position; the refused count returns 0.
    EXPECT_EQ(12, eant_GridTicCalculateDefaultStartingPosition(12, 5, spacing, &err));
    EXPECT_TRUE(Reported(err, "eant_GridTicCalculateDefaultStartingPosition", 1, "Invalid input spacing"));
    EXPECT_EQ(0, eant_GridTicCalculateTicCount(0, 100, 0, spacing, 10, &err));
    EXPECT_TRUE(Reported(err, "eant_GridTicCalculateTicCount", 1, "Invalid input spacing"));
  }
  struct Case {
    double extentX, extentY;
    bool outputs;
    // Missing outputs are reported with code 1, an extent that is not finite and above 0 with code
    // 2. Either axis alone is enough for the refusal.
    int32_t code;
  } cases[] = {{1000, 500, false, 1}, {0, 500, true, 2}, {1000, -5, true, 2}, {nan, 500, true, 2}, {1000, inf, true, 2}};
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::Message() << c.extentX << " x " << c.extentY);
    // The spacings start at -1, a value no proposal gives, so that a write to either output before
    // the refusal would show.
    double x = -1, y = -1;
    ErrorSlot err;
    eant_GridTicCalculateDefaultSpacing(0, c.extentX, c.extentY, 1, 10000, 4, 12, c.outputs ? &x : nullptr,
                                        c.outputs ? &y : nullptr, &err);
    EXPECT_TRUE(Reported(err, "eant_GridTicCalculateDefaultSpacing", c.code, nullptr));
    EXPECT_EQ(x, -1);
    EXPECT_EQ(y, -1);
  }
}

// ---- Label texts ----

TEST(GridTicLabels, FormsByUnitType) {
  struct Case {
    bool x;
    // The unit picks the form: GT_DD writes six decimals, GT_METERS and GT_FEET round to a whole
    // number (-12.6 gives -13), and GT_DMS writes degrees, minutes and seconds, with three degree
    // digits for x and two for y.
    int32_t unit;
    double value;
    // The literals are split after \xB0 because a hex escape takes in all hex digits that follow
    // it, and the zeros of the minutes would become part of the character.
    const char *text;
  } cases[] = {
      {true, GT_DD, 190, "-170.000000"},
      {false, GT_DD, 190, "190.000000"},
      {false, GT_DD, 12.25, "12.250000"},
      {true, GT_METERS, -12.6, "-13"},
      {false, GT_FEET, -12.6, "-13"},
      {true, GT_DMS, 0, "000\xB0" "00'00''"},
      {true, GT_DMS, -120.5, "120\xB0" "30'00''W"},
      {true, GT_DMS, 540, "180\xB0" "00'00''E"},
      {false, GT_DMS, 45.25, "45\xB0" "15'00''N"},
      {false, GT_DMS, -5, "05\xB0" "00'00''S"},
      {false, GT_DMS, -3e9, "3000000000\xB0" "00'00''S"}, // a latitude is not brought into range
      {true, GT_DD, -1e15, "80.000000"}, // fmod keeps the normalisation cheap for any longitude
  };
  // Only x values are brought into range: 190 becomes -170 on x and stays 190 on y, and 540
  // becomes 180, which keeps its E. For -1e15 the remainder by 360 is -280, and adding 360 gives
  // 80.
  for (const Case &c : cases) {
    // The form functions are given no buffer length, so the caller has to supply
    // EANT_GRIDTIC_LABEL_SIZE bytes.
    char buffer[EANT_GRIDTIC_LABEL_SIZE] = "";
    ErrorSlot err;
    (c.x ? eant_GridTicFormXLabelString : eant_GridTicFormYLabelString)(c.unit, c.value, buffer, &err);
    EXPECT_FALSE(err) << Chain(err.get());
    EXPECT_STREQ(c.text, buffer) << c.x << " " << c.unit << " " << c.value;
  }
  // An unknown unit leaves the text, less its trailing blanks.
  char buffer[EANT_GRIDTIC_LABEL_SIZE] = "kept  ";
  eant_GridTicFormXLabelString(4, 12, buffer, nullptr);
  EXPECT_STREQ("kept", buffer);
}

// Code 2 stands for a value that is not finite, code 3 for a finite one whose text is too long. In
// both cases the buffer must keep what it held, which is why it starts as "before".
TEST(GridTicLabels, ValuesThatCannotBeWrittenAreRefused) {
  struct Case {
    int32_t unit;
    double value;
    int32_t code;
    bool latitudeOnly; // a longitude is brought into range and fits
  } cases[] = {{GT_METERS, 1e300, 3, false}, {GT_DD, -INFINITY, 2, false}, {GT_DMS, NAN, 2, false},
               {GT_FEET, -1e300, 3, false}, {GT_DMS, -1e300, 3, true}};
  for (const Case &c : cases) {
    for (bool x : {true, false}) {
      // As a longitude -1e300 is reduced to a value within a turn and can be written, so expecting
      // a refusal would be wrong there.
      if (x && c.latitudeOnly) continue;
      char buffer[EANT_GRIDTIC_LABEL_SIZE] = "before";
      ErrorSlot err;
      (x ? eant_GridTicFormXLabelString : eant_GridTicFormYLabelString)(c.unit, c.value, buffer, &err);
      const char *reporter = x ? "eant_GridTicFormXLabelString" : "eant_GridTicFormYLabelString";
      EXPECT_TRUE(Reported(err.get(), reporter, c.code)) << Chain(err.get());
      EXPECT_STREQ("before", buffer);
    }
  }
}

TEST(GridTicLabels, DefaultLabelLists) {
  ErrorSlot err;
  // Three labels from 100 by 100 are 100, 200 and 300. The caller owns the list and deletes it.
  Estr_StringList *list = eant_GridTicGenerateDefaultXLabels(GT_METERS, 100, 100, 3, &err);
  ASSERT_NE(nullptr, list) << Chain(err.get());
  ASSERT_EQ(3, list->count);
  EXPECT_STREQ("100", list->strings[0]);
  EXPECT_STREQ("300", list->strings[2]);
  estr_StringListDelete(list, nullptr);
  // A count of 0 gives a null list and no report, a count of -1 a null list with one. A caller
  // therefore has to look at the error slot, not at the pointer, to tell an empty result from a
  // failure.
  EXPECT_EQ(nullptr, eant_GridTicGenerateDefaultYLabels(GT_METERS, 0, 1, 0, &err));
  EXPECT_FALSE(err);
  EXPECT_EQ(nullptr, eant_GridTicGenerateDefaultYLabels(GT_METERS, 0, 1, -1, &err));
  EXPECT_TRUE(Reported(err.get(), "eant_GridTicGenerateDefaultYLabels", 1, "Input ticCount < 0"));
  // One label that cannot be written makes the whole call fail with a null list; no partial list
  // comes back.
  EXPECT_EQ(nullptr, eant_GridTicGenerateDefaultXLabels(GT_METERS, 1e299, 1e299, 2, &err));
  EXPECT_TRUE(Reported(err.get(), "eant_GridTicGenerateDefaultXLabels", 3, "Error forming label"));
}

// Grid values near zero carry rounding (a grid from -0.4 by 0.1 reaches -2.8e-17, not 0): a label
// that reads zero has no minus sign and no hemisphere.
TEST(GridTicLabels, ALabelThatReadsZeroHasNoSignNorHemisphere) {
  // The sign is decided by the rounded text, not by the value: -0.2 m reads "0" and loses its
  // minus, while one second south (-1/3600) and -0.000001 still have a nonzero digit to show and
  // keep theirs.
  struct Case {
    bool x;
    int32_t unit;
    double value;
    const char *text;
  } cases[] = {
      {true, GT_DD, -2.7755575615628914e-17, "0.000000"},
      {false, GT_METERS, -0.2, "0"},
      {true, GT_FEET, -1e-12, "0"},
      {false, GT_DMS, -2.7755575615628914e-17, "00\xB0" "00'00''"},
      {true, GT_DMS, 5.551115123125783e-17, "000\xB0" "00'00''"},
      {false, GT_DMS, -1.0 / 3600, "00\xB0" "00'01''S"},
      {true, GT_DD, -1e-6, "-0.000001"},
  };
  for (const Case &c : cases) {
    char buffer[EANT_GRIDTIC_LABEL_SIZE] = "";
    ErrorSlot err;
    (c.x ? eant_GridTicFormXLabelString : eant_GridTicFormYLabelString)(c.unit, c.value, buffer, &err);
    EXPECT_FALSE(err) << Chain(err.get());
    EXPECT_STREQ(c.text, buffer) << c.x << " " << c.unit << " " << c.value;
  }
  for (int32_t unit : {GT_DD, GT_DMS}) {
    ErrorSlot err;
    Estr_StringList *list = eant_GridTicGenerateDefaultYLabels(unit, -0.4, 0.1, 9, &err);
    // Nine labels run from -0.4 to 0.4, so index 4 is the grid's zero and index 3 is -0.1, which
    // is 6 minutes south. The neighbour proves that a true negative value keeps its sign or
    // hemisphere.
    ASSERT_NE(nullptr, list) << Chain(err.get());
    EXPECT_STREQ(unit == GT_DD ? "0.000000" : "00\xB0" "00'00''", list->strings[4]);
    EXPECT_STREQ(unit == GT_DD ? "-0.100000" : "00\xB0" "06'00''S", list->strings[3]);
    estr_StringListDelete(list, nullptr);
  }
}

// ---- The record ----

class GridTicRecordTest : public InfoTest {
protected:
  // A record with every stored field set.
  Eant_GridTic *Full() {
    // The fields get different values where possible, so that two swapped in a copy or in storage
    // would show up in SameStored. The caller frees the record with eant_GridTicFree.
    Eant_GridTic *r = eant_GridTicCreate(nullptr);
    r->frameID = 7;
    eant_CharStrCreate("meters", &r->units, nullptr);
    r->neatLineFlag = 1;
    r->neatLineMargin = 0.25;
    r->neatLineStyle = 1, r->horizLineStyle = 2, r->vertLineStyle = 3, r->labelTextStyle = 4;
    r->horizFullGrid = 1;
    r->horizLengthOutside = 0.1, r->horizLengthInside = 0.2, r->horizLengthIntersect = 0.3;
    r->horizStartPos = 100, r->horizSpacing = 50;
    // The missing middle label tests how a gap in the list is kept; the tic count of 3 matches the
    // list's length, gap included.
    r->horizLabels = Labels({"100", nullptr, "200"});
    r->horizNumberOfTics = 3;
    r->vertLengthOutside = 0.4, r->vertLengthInside = 0.5, r->vertLengthIntersect = 0.6;
    r->vertStartPos = 10, r->vertSpacing = 5;
    r->vertLabels = Labels({"N"});
    r->vertNumberOfTics = 1;
    r->labelMargin = 0.05;
    eant_CharStrCreate("inches", &r->sizeUnits, nullptr);
    r->labelSize = 12;
    r->labelSizeUnits = eant_CoordDefinitionSetValues(nullptr, EEVG_OUTPUT, "points", nullptr);
    r->frameCorners = Corners(0, 0, 10, 20);
    r->frameDataCorners = Corners(500, 600, 510, 620);
    // The block has two parts of three points. The point is set in the last part, the one whose
    // points SameStored compares.
    r->frameSides = efga_BaseCoordBlockCreate(2, 3, 2, EGDA_TYPE_F64, nullptr);
    taviron::lower::PointView(*r->frameSides->parts[1]).Set(2, 4, 5);
    r->unitType = GT_DD;
    r->destProj = eprj_ProParametersCreate(nullptr);
    eprj_CharStrCreate("Geographic (Lat/Lon)", &r->destProj->proName, nullptr);
    // These fields are not part of the stored form. A copy takes the rotations but not the
    // internal label count or the flags; a record read from a file has zeros in all of them.
    r->horizTopLabelRotation = 1, r->vertRightLabelRotation = 2;
    r->horizInternalLabelCount = 5, r->flags = 9;
    return r;
  }
  // The stored form of a record, to compare records by the items of their newest design.
  static bool SameStored(const Eant_GridTic &a, const Eant_GridTic &b) {
    // A null label equals an empty one here, because a missing label is read back as an empty
    // string.
    const auto same = [](const Estr_StringList *x, const Estr_StringList *y) {
      if (estr_StringListCount(x) != estr_StringListCount(y)) return false;
      for (int32_t i = 0; i < estr_StringListCount(x); ++i) {
        const char *p = x->strings[i] ? x->strings[i] : "", *q = y->strings[i] ? y->strings[i] : "";
        if (std::strcmp(p, q) != 0) return false;
      }
      return true;
    };
    // A null matrix equals only another null one. Otherwise the point counts must agree before the
    // points are compared, or the loop could run past the shorter matrix.
    const auto matrix = [](const Egda_BaseData *x, const Egda_BaseData *y) {
      if (!x || !y) return x == y;
      taviron::lower::PointView p(*x), q(*y);
      if (p.n != q.n) return false;
      for (int32_t j = 0; j < p.n; ++j)
        if (p.X(j) != q.X(j) || p.Y(j) != q.Y(j)) return false;
      return true;
    };
    // Only the number of parts and the points of the last part are compared, so both blocks need
    // at least one part. A difference in an earlier part goes unnoticed.
    const bool sides = (!a.frameSides && !b.frameSides) ||
                       (a.frameSides && b.frameSides && a.frameSides->count == b.frameSides->count &&
                        matrix(a.frameSides->parts[a.frameSides->count - 1], b.frameSides->parts[b.frameSides->count - 1]));
    // Rotations, internal label settings and flags are left out on purpose: they are not stored,
    // so comparing them would fail each round trip through a file. The size units are handed to
    // their compare function only when both records have them.
    return a.frameID == b.frameID && eant_CharStrCompare(&a.units, &b.units, nullptr) &&
           a.neatLineFlag == b.neatLineFlag && a.neatLineMargin == b.neatLineMargin &&
           a.neatLineStyle == b.neatLineStyle && a.horizLineStyle == b.horizLineStyle &&
           a.vertLineStyle == b.vertLineStyle && a.labelTextStyle == b.labelTextStyle &&
           a.horizFullGrid == b.horizFullGrid && a.horizLengthOutside == b.horizLengthOutside &&
           a.horizLengthInside == b.horizLengthInside && a.horizLengthIntersect == b.horizLengthIntersect &&
           a.horizStartPos == b.horizStartPos && a.horizSpacing == b.horizSpacing &&
           a.horizNumberOfTics == b.horizNumberOfTics && same(a.horizLabels, b.horizLabels) &&
           a.vertFullGrid == b.vertFullGrid && a.vertLengthOutside == b.vertLengthOutside &&
           a.vertLengthInside == b.vertLengthInside && a.vertLengthIntersect == b.vertLengthIntersect &&
           a.vertStartPos == b.vertStartPos && a.vertSpacing == b.vertSpacing &&
           a.vertNumberOfTics == b.vertNumberOfTics && same(a.vertLabels, b.vertLabels) &&
           a.labelMargin == b.labelMargin && eant_CharStrCompare(&a.sizeUnits, &b.sizeUnits, nullptr) &&
           a.labelSize == b.labelSize &&
           ((!a.labelSizeUnits && !b.labelSizeUnits) ||
            (a.labelSizeUnits && b.labelSizeUnits &&
             eant_CoordDefinitionCompare(a.labelSizeUnits, b.labelSizeUnits, nullptr))) &&
           matrix(a.frameCorners, b.frameCorners) && matrix(a.frameDataCorners, b.frameDataCorners) && sides &&
           a.unitType == b.unitType && eprj_ProParametersEqual(a.destProj, b.destProj, nullptr);
  }
  Ehfa_File *NewFile() {
    ErrorSlot err;
    Ehfa_File *file = ehfa_FileCreate(Path("grid.ovr").c_str(), toolkit_, &err);
    // EXPECT is used because ASSERT returns without a value and cannot stand in a function that
    // returns a pointer.
    EXPECT_NE(nullptr, file) << Chain(err.get());
    // The new entry becomes the current one, and the record is then written beneath it. The test
    // that calls this closes the file.
    ehfa_EntryWrite(file, nullptr, "element", "Element_2_Eant", EHFA_CHILD, nullptr);
    return file;
  }
};

TEST_F(GridTicRecordTest, NewRecordAndCopy) {
  Eant_GridTic *made = eant_GridTicCreate(nullptr);
  ASSERT_NE(nullptr, made);
  // The styles start at -1 and not at 0. The failure sweep further down relies on that: Full has a
  // neat line style of 1, so a target still at -1 was not written to.
  EXPECT_EQ(-1, made->neatLineStyle);
  EXPECT_EQ(-1, made->horizLineStyle);
  EXPECT_EQ(-1, made->vertLineStyle);
  EXPECT_EQ(-1, made->labelTextStyle);
  EXPECT_EQ(GT_METERS, made->unitType);
  EXPECT_EQ(nullptr, made->horizLabels);
  EXPECT_EQ(0, made->horizNumberOfTics);

  Eant_GridTic *full = Full();
  ErrorSlot err;
  // With a null target the copy makes a new record; with an existing one it fills that record and
  // returns the same pointer.
  Eant_GridTic *copy = eant_GridTicCopy(full, nullptr, &err);
  ASSERT_NE(nullptr, copy) << Chain(err.get());
  EXPECT_TRUE(SameStored(*full, *copy));
  EXPECT_EQ(1, copy->horizTopLabelRotation);
  EXPECT_EQ(0u, copy->flags);
  EXPECT_EQ(0, copy->horizInternalLabelCount);
  // Into an existing record: its flags and internal-label settings stay.
  made->flags = 3, made->vertInternalLabelCount = 4;
  EXPECT_EQ(made, eant_GridTicCopy(full, made, &err));
  EXPECT_TRUE(SameStored(*full, *made));
  EXPECT_EQ(3u, made->flags);
  EXPECT_EQ(4, made->vertInternalLabelCount);
  // A copy that runs out of memory leaves the target as it was.
  Eant_GridTic *to = nullptr;
  taviron::testing::SweepOptions options;
  // Each attempt gets a fresh target, since one filled by an earlier attempt could not show
  // whether a failed copy had touched it.
  options.prepare = [&] { to = eant_GridTicCreate(nullptr); };
  options.finish = [&] { eant_GridTicFree(&to); };
  taviron::testing::SweepAllocationFailures(
      [&](Eerr_ErrorReport **e) {
        // Success is read from the returned pointer being the target. The value returned from the
        // body tells the sweep whether this attempt came through.
        const bool ok = eant_GridTicCopy(full, to, e) == to;
        if (!ok) {
          EXPECT_EQ(-1, to->neatLineStyle);
        }
        return ok;
      },
      options);
  EXPECT_EQ(nullptr, eant_GridTicCopy(nullptr, nullptr, &err));
  EXPECT_TRUE(Reported(err.get(), "eant_GridTicCopy", 1, "Invalid input Eant_GridTic"));
  eant_GridTicFree(&copy);
  eant_GridTicFree(&made);
  eant_GridTicFree(&full);
  // Freeing also sets the caller's pointer to null.
  EXPECT_EQ(nullptr, full);
}

TEST_F(GridTicRecordTest, PrintShowsEveryField) {
  Eant_GridTic *full = Full();
  taviron::testing::CapturedOutput out;
  eant_GridTicPrint(full, nullptr);
  const std::string text = out.Out();
  // Samples of the printed forms: labels are listed by index with NULL for a missing one, and
  // corners as pairs. The size units set as EEVG_OUTPUT in Full are printed under the name
  // EEVG_PAPER.
  for (const char *line : {"GridTic info:\n", "frameID - 7\n", "\t0, 100\n", "\t1, NULL\n", "\t0, N\n",
                           "labelSizeUnits coordSys - EEVG_PAPER\n", "\t10, 20\n", "unitType - GT_DD\n"})
    EXPECT_NE(std::string::npos, text.find(line)) << line << " in\n" << text;
  eant_GridTicFree(&full);
}

TEST_F(GridTicRecordTest, WriteAndReadBackKeepEveryStoredField) {
  Eant_GridTic *full = Full();
  for (int32_t sequential : {0, 1}) {
    SCOPED_TRACE(sequential);
    // Each pass creates the file anew under the same path, so the previous one has to be closed at
    // the end of its pass.
    Ehfa_File *file = NewFile();
    Eant_FileIO io{file, EANT_ANNOTATION_VERSION, 0, sequential, 0};
    ErrorSlot err;
    eant_GridTicWrite(&io, full, &err);
    ASSERT_FALSE(err) << Chain(err.get());
    EXPECT_STREQ("element", file->currentEntry->name); // back at the entry it started from
    // The reader starts from the current entry, so the file is set back to the element that holds
    // the record before reading.
    ehfa_EntrySeek(file, EHFA_PATH, ":element", nullptr);
    Eant_GridTic *read = eant_GridTicRead(&io, nullptr, &err);
    ASSERT_NE(nullptr, read) << Chain(err.get());
    EXPECT_FALSE(err) << Chain(err.get());
    EXPECT_TRUE(SameStored(*full, *read));
    EXPECT_EQ(0u, read->flags);
    EXPECT_EQ(0, read->horizInternalLabelCount);
    // Unlike a copy, the stored form drops the label rotations, so they come back as 0 although
    // Full set one to 1.
    EXPECT_EQ(0, read->horizTopLabelRotation);
    ASSERT_NE(nullptr, read->destProj);
    ASSERT_EQ(3, read->horizLabels->count);
    EXPECT_STREQ("", read->horizLabels->strings[1]); // a missing label comes back empty
    eant_GridTicFree(&read);
    ehfa_FileClose(file, nullptr);
  }
  eant_GridTicFree(&full);
}

// Older layers: an entry of the version's design written as an older writer wrote it.
TEST_F(GridTicRecordTest, OlderVersionsAndDamagedCounts) {
  using namespace taviron::eant::gridtic;
  // Indexed by layer version. Versions 0 and 1 share a design, and version 5 has none of its own:
  // it is written with the design of version 4, so that the reader has only the version number to
  // refuse.
  const record::Design *designs[] = {&kGridTic, &kGridTic, &kGridTic2, &kGridTic3, &kGridTic4};
  struct Case {
    int32_t version;
    int32_t horizTics, vertTics;
    const char *horizLabels; // stored bytes, zero-separated (count = length + 1 of the joined text)
    // The joined text of "a" and "b" has 3 characters with the zero between them, plus the closing
    // zero: 4 bytes. Those bytes hold two labels, so a tic count of 2 is accepted while 3 or
    // 2147483647 is refused with code 10, as is a count of -1.
    int32_t labelBytes;
    int32_t code; // 0: read
  } cases[] = {
      {0, 4, 4, nullptr, 0, 0}, {1, 4, 4, nullptr, 0, 0}, {2, 4, 2, nullptr, 0, 0},
      {2, -1, 0, nullptr, 0, 10}, {3, 2, 0, "a\0b", 4, 0}, {3, 3, 0, "a\0b", 4, 10},
      {4, 2147483647, 0, "a\0b", 4, 10}, {5, 0, 0, nullptr, 0, 9},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.version);
    SCOPED_TRACE(c.horizTics);
    Ehfa_File *file = NewFile();
    const record::Design &form = *designs[c.version > 4 ? 4 : c.version];
    GridTic stored{};
    stored.frameID = 3;
    stored.horizNumberOfTics = c.horizTics;
    stored.vertNumberOfTics = c.vertTics;
    stored.horizLabels = {c.labelBytes, const_cast<char *>(c.horizLabels)};
    // The margin of 7 is set for all versions. Below version 3 it must read back as the default
    // 0.1, which shows that the value does not come from this field.
    stored.labelMargin = 7;
    // The buffer is sized by the newest design and serves for whichever design is written into it.
    record::Entry<kGridTic4.size> entry;
    record::PutVersion(form, &stored, entry.Data());
    ErrorSlot err;
    Emif_Design *design = record::Define(form, file->dictionary, &err);
    ASSERT_NE(nullptr, design) << Chain(err.get());
    ASSERT_NE(nullptr, ehfa_ObjectWrite(file, nullptr, "GridTic Info", form.name, EHFA_CHILD, entry.Data(), design, &err))
        << Chain(err.get());
    ehfa_EntrySeek(file, EHFA_PATH, ":element", nullptr);
    Eant_FileIO io{file, c.version, 0, 0, 0};
    Eant_GridTic *read = eant_GridTicRead(&io, nullptr, &err);
    if (c.code) {
      EXPECT_EQ(nullptr, read);
      EXPECT_TRUE(Reported(err.get(), "eant_GridTicRead", c.code)) << Chain(err.get());
      if (c.code == 9) {
        EXPECT_TRUE(Reported(err.get(), "eant_GridTicRead", 9, "Invalid annotation layer version number 5"));
      }
    } else {
      ASSERT_NE(nullptr, read) << Chain(err.get());
      EXPECT_EQ(3, read->frameID);
      if (c.version < 3) {
        EXPECT_EQ(0.1, read->labelMargin);
        EXPECT_STREQ("inches", read->sizeUnits.data);
        EXPECT_EQ(nullptr, read->horizLabels);
        EXPECT_EQ(GT_METERS, read->unitType);
      } else {
        EXPECT_EQ(7, read->labelMargin);
        ASSERT_EQ(2, estr_StringListCount(read->horizLabels));
        EXPECT_STREQ("b", read->horizLabels->strings[1]);
      }
      // Versions 0 and 1 read back with no tics even though 4 were set here; version 2 keeps its
      // counts although it has no labels to go with them.
      EXPECT_EQ(c.version < 2 ? 0 : c.horizTics, read->horizNumberOfTics);
      EXPECT_EQ(c.version < 2 ? 0 : c.vertTics, read->vertNumberOfTics);
    }
    eant_GridTicFree(&read);
    ehfa_FileClose(file, nullptr);
  }
}

// ---- The makers ----

class GridTicMakerTest : public GridTicTest {
protected:
  void SetUp() override {
    GridTicTest::SetUp();
    // One part of two points, enough for a single segment. The tic maker gets it as working space
    // and each call in a test reuses it.
    block_ = efga_BaseCoordBlockCreate(2, 2, 1, EGDA_TYPE_F64, nullptr);
  }
  void TearDown() override {
    // The list and the block are released before the base fixture takes down what it set up.
    eant_ElementListFree(&list_);
    efga_CoordBlockDelete(block_, nullptr);
    GridTicTest::TearDown();
  }
  // Makes one tic at (5, 5) pointing straight up, so that back and forward run along y and left
  // and right along x. New elements go to list_; the result is 1 if something was made and 0 if
  // not. Clipping is on exactly when a clip matrix is given.
  int32_t Tic(double acrossLeft, double acrossRight, double back, double forward, const Egda_BaseData *clip,
              ErrorSlot &err) {
    return eant_GridTicMakeTic(info_, conversion_, &list_, block_, "tic", 5, 5, acrossLeft, acrossRight, line_, back,
                               forward, line_, M_PI / 2, clip ? 1 : 0, clip, nullptr, &err);
  }
  Eant_Element *list_ = nullptr;
  Efga_CoordinateBlock *block_ = nullptr;
};

TEST_F(GridTicMakerTest, Tics) {
  ErrorSlot err;
  EXPECT_EQ(0, Tic(0, 0, 0, 0, nullptr, err));
  EXPECT_EQ(nullptr, list_);
  // One back and two forward from y = 5 gives a segment from 4 to 7. With no length across, the
  // other segment is not made at all.
  EXPECT_EQ(1, Tic(0, 0, 1, 2, nullptr, err));
  ASSERT_NE(nullptr, list_) << Chain(err.get());
  ASSERT_EQ(nullptr, list_->next);
  EXPECT_STREQ("Vertical Portion of Tic", list_->description.data);
  const Points along = PolylinePoints(list_);
  ASSERT_EQ(2u, along.size());
  EXPECT_NEAR(4, along[0].second, 1e-12);
  EXPECT_NEAR(7, along[1].second, 1e-12);
  // Both segments: the across one first.
  eant_ElementListFree(&list_);
  // The result is 1 even though two elements were added, so it cannot be used as a count of
  // elements.
  EXPECT_EQ(1, Tic(1, 1, 1, 1, nullptr, err));
  ASSERT_EQ(2u, ListOf(list_).size());
  EXPECT_STREQ("Horizontal Portion of Tic", list_->description.data);
  EXPECT_NEAR(4, PolylinePoints(list_)[0].first, 1e-12); // from the left of the upward tic
  // Clipped wholly away: nothing, and no report.
  eant_ElementListFree(&list_);
  // The clip box from (100, 100) to (200, 200) is far from the tic at (5, 5). The result 0 with an
  // empty error slot means that nothing was left to draw, not that the call failed.
  Egda_BaseData *far = Matrix({{100, 100}, {200, 200}});
  EXPECT_EQ(0, Tic(1, 1, 1, 1, far, err));
  EXPECT_FALSE(err) << Chain(err.get());
  EXPECT_EQ(nullptr, list_);
  egda_BaseDataDelete(far, nullptr);
}

TEST_F(GridTicMakerTest, Labels) {
  ErrorSlot err;
  // The text is a writable array, not a literal, because the label maker cuts trailing blanks in
  // place: "12   " is "12" afterwards in the caller's own buffer. A text of blanks alone makes no
  // element and no report.
  char blanks[] = "  ";
  eant_GridTicMakeLabel(info_, conversion_, &list_, "label", blanks, 1, 2, 0, EEVG_XCENTER, EEVG_YCENTER, text_, units_,
                        3, nullptr, nullptr, &err);
  EXPECT_FALSE(err) << Chain(err.get());
  EXPECT_EQ(nullptr, list_);
  char twelve[] = "12   ";
  eant_GridTicMakeLabel(info_, conversion_, &list_, "label", twelve, 1, 2, 0, EEVG_XCENTER, EEVG_YCENTER, text_, units_,
                        3, nullptr, nullptr, &err);
  ASSERT_NE(nullptr, list_) << Chain(err.get());
  EXPECT_STREQ("12", twelve);
  EXPECT_EQ("12", TextOf(list_));
  EXPECT_EQ("label", NameOf(list_));
  // Without size units there is nothing to size the label by.
  char text[] = "x";
  eant_GridTicMakeLabel(info_, conversion_, &list_, "label", text, 1, 2, 0, 0, 0, -1, nullptr, 3, nullptr, nullptr,
                        &err);
  EXPECT_TRUE(Reported(err.get(), "eant_GridTicMakeLabel", 4)) << Chain(err.get());
  // The refused label leaves the list as it was, with the one label from before.
  EXPECT_EQ(1u, ListOf(list_).size());
}

} // namespace
