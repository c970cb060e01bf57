// Transforms stored in hierarchical files.
#include "exfr.h"
#include "projection_reference.h"

#include <filesystem>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "ehfa.h"
#include "emsc.h"
#include "hfa_testing.h"
#include "taviron_testing.h"

namespace {

using taviron::lower::testing::Sql;
using taviron::lower::testing::Current;

// A 2-D polynomial with 2 outputs: x' from x (terms then constant), y' likewise.
Efga_Polynomial *Poly(int32_t order, std::initializer_list<double> x, std::initializer_list<double> y) {
  // Each term is a column and each output a row, with terms ordered x, y, x², xy, y²; the constant
  // sits in a separate matrix.
  Efga_Polynomial *p = efga_BasePolynomialCreate(order, 2, 2, EGDA_TYPE_F64, nullptr);
  // The column count leaves out the constant: order 2 gives 5 columns, so the sixth value of a
  // list goes to the constants.
  const int32_t terms = p->coefficients->columns;
  for (int32_t row = 0; row < 2; ++row) {
    const auto &values = row == 0 ? x : y;
    int32_t t = 0;
    for (double v : values) {
      // The pitch counts bytes, so the offset is added to the byte pointer before the cast to
      // double. Once t reaches terms, values land in the constants, where a further one would
      // overwrite the last.
      double *column = reinterpret_cast<double *>(
          (t < terms ? p->coefficients->origin + static_cast<std::ptrdiff_t>(t) * p->coefficients->pitch
                     : p->constants->origin));
      column[row] = v;
      ++t;
    }
  }
  return p;
}

// Where the transform takes a few points (null: the identity).
std::vector<double> Images(const _exfr_XForm *x) {
  // The matrix has a column per point, so the x, y pairs of the array lie in memory just as the
  // block stores them.
  Egda_BaseData *pts = egda_BaseDataCreate(2, 3, EGDA_TYPE_F64, EGDA_MATRIX, nullptr, nullptr);
  const double in[] = {0, 0, 12.5, -3.25, -100, 250};
  std::memcpy(pts->origin, in, sizeof in);
  // Source and target are the same block, so the points are replaced in place. Errors go
  // unreported here; callers compare the images of two transforms.
  exfr_Transform(x, pts, pts, nullptr);
  std::vector<double> out(reinterpret_cast<double *>(pts->origin), reinterpret_cast<double *>(pts->origin) + 6);
  egda_BaseDataDelete(pts, nullptr);
  return out;
}

// UTM zone 11 (WGS 84) to geographic coordinates, scaled from kilometres, as one transform.
_exfr_XForm *Reprojection() {
  Eprj_ProParameters *utm = projection_test::Parameters(1, 11, {});
  Eprj_ProParameters *geographic = projection_test::Parameters(0, 0, {});
  // The pair reads its first system as the source, so transforms made from it run from zone
  // coordinates in kilometres to degrees.
  Eprj_ProjectionPair *pair = eprj_ProjectionPairInit(nullptr, utm, geographic, nullptr);
  _exfr_XForm *x = exfr_XFormCreateFromProjPairAndMapInfo(pair, nullptr, "kilometers", "dd", nullptr);
  // The transform is still used after the pair and both parameter sets are freed, so it must hold
  // whatever it needs from them.
  eprj_ProjectionPairFree(&pair);
  eprj_ProParametersFree(&utm);
  eprj_ProParametersFree(&geographic);
  EXPECT_NE(x, nullptr);
  // Points near the zone's false origin, so that the images are ordinary geographic coordinates.
  _exfr_XForm *near = exfr_XFormCreateUsingCoeffs(1, 0, 500, 0, 1, 4000, nullptr);
  // The second operand runs first: (0, 0) becomes (500, 4000) km, on the zone's central meridian,
  // and only then is reprojected. Likewise (-100, 250) becomes (400, 4250) km.
  _exfr_XForm *result = exfr_XFormCompose(x, near, nullptr, nullptr);
  exfr_XFormFree(&near, nullptr);
  exfr_XFormFree(&x, nullptr);
  return result;
}

// A gentle quadratic transform and a copy of it shifted by (3, 4): a transform of two steps.
struct ShiftedCurve {
  // Members are initialised in the order they are declared, and each one needs the one before. The
  // curve is x' = x + 0.001x², y' = y + 0.001y².
  Efga_Polynomial *quadratic = Poly(2, {1, 0, 1e-3, 0, 0, 0}, {0, 1, 0, 0, 1e-3, 0});
  _exfr_XForm *curve = exfr_XFormCreate(quadratic, 0, nullptr);
  // The shift is applied to a copy, so curve stays unshifted. For example (10, 20) goes to (10.1,
  // 20.4) by the curve and then to (13.1, 24.4).
  _exfr_XForm *shifted = exfr_XFormTranslate(exfr_XFormCopy(curve, nullptr, nullptr), 3, 4, nullptr);
  ShiftedCurve() = default;
  // The destructor frees raw pointers, so a copied object would free the same transforms twice.
  ShiftedCurve(const ShiftedCurve &) = delete;
  ShiftedCurve &operator=(const ShiftedCurve &) = delete;
  ~ShiftedCurve() {
    exfr_XFormFree(&shifted, nullptr);
    exfr_XFormFree(&curve, nullptr);
    efga_PolynomialDelete(quadratic, nullptr);
  }
};

class ExfrStoreTest : public taviron::testing::FolderTest {
protected:
  // A new file holding the data-less entries ":Frame" and ":Frame:Layer".
  Ehfa_File *NewFile(const std::string &name) {
    return taviron::lower::testing::NewFileWithEntries(Path(name), "Frame", "Frame_Type", "Layer", "Layer_Type");
  }
  // ASSERT_NE returns from Seek alone when the entry is missing; the failure is recorded, but the
  // calling test runs on.
  static void Seek(Ehfa_File *f, const char *path) {
    ASSERT_NE(ehfa_EntrySeek(f, EHFA_PATH, path, nullptr), nullptr) << path;
  }

};

// Each case is stored twice, below the current entry and below a given path, then compared after
// the file has been closed and opened again. That way the comparison rests on what the file holds
// and not on state kept in the writing handle.
TEST_F(ExfrStoreTest, EveryKindOfTransformReadsBackAfterReopening) {
  Efga_Polynomial *quadratic = Poly(2, {1, 0.5, 1e-3, -2e-4, 3e-5, 10}, {-0.25, 2, 0, 4e-4, -1e-5, -20});
  Efga_Polynomial *affine = Poly(1, {2, 0.5, 100}, {-0.5, 3, -7});
  // This true inverse becomes the stored reverse polynomial of the "pair" case.
  Efga_Polynomial *inverse = efga_PolynomialInvert(affine, nullptr, nullptr);
  _exfr_XForm *shift = exfr_XFormCreateUsingCoeffs(1, 0, 5, 0, 1, -5, nullptr);
  _exfr_XForm *curve = exfr_XFormCreate(quadratic, 0, nullptr);
  _exfr_XForm *chain = exfr_XFormCompose(shift, curve, nullptr, nullptr); // curve, then shift
  // The destination is also an operand, so chain keeps its pointer and now runs shift, curve,
  // shift. Traced from (0, 0): the shift gives (5, -5), the curve (12.53075, -31.26025), and the
  // last shift (17.53075, -36.26025).
  exfr_XFormCompose(chain, shift, chain, nullptr);                        // shift first as well
  struct Case {
    const char *label;
    _exfr_XForm *xform;
  };
  // The array owns its transforms, and a loop at the end frees them. Curve and chain go in as
  // copies because the originals are freed separately.
  const Case cases[] = {
      {"none", nullptr},
      {"identity", exfr_XFormNew()},
      {"affine", exfr_XFormCreateUsingCoeffs(0.5, -0.25, 1e6, 0.25, 0.5, -4.5e6, nullptr)},
      {"polynomial", exfr_XFormCopy(curve, nullptr, nullptr)},
      {"pair", exfr_XFormCreateFromPolyPair(affine, inverse, nullptr)},
      {"chain", exfr_XFormCopy(chain, nullptr, nullptr)},
      {"reprojection", Reprojection()},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    const std::string name = Path(std::string(c.label) + ".img");
    Ehfa_File *f = NewFile(std::string(c.label) + ".img");
    Eerr_ErrorReport *err = nullptr;
    // A null path makes the write use the current entry, so the position has to be set first.
    Seek(f, ":Frame");
    ASSERT_EQ(exfr_XFormWrite(f, nullptr, c.xform, &err), 0) << (err ? err->message : "");
    EXPECT_EQ(Current(f), ":Frame:XForm");
    // The first write left its own node current, so the second names its parent in full.
    ASSERT_EQ(exfr_XFormWrite(f, ":Frame:Layer", c.xform, &err), 0); // below a given path
    EXPECT_EQ(Current(f), ":Frame:Layer:XForm");
    ehfa_FileClose(f, nullptr);

    f = ehfa_FileOpen(name.c_str(), "r", nullptr, nullptr, 0);
    ASSERT_NE(f, nullptr);
    Seek(f, ":Frame");
    // Null is a valid result for the "none" case, so err is what tells an absent transform from a
    // failed read.
    _exfr_XForm *read = exfr_XFormRead(f, nullptr, &err);
    EXPECT_EQ(err, nullptr) << (err ? err->message : "");
    EXPECT_EQ(Current(f), ":Frame:XForm");
    // Checked apart from the comparison below, which counts null and the identity as the same and
    // so would not notice one turning into the other.
    EXPECT_EQ(read == nullptr, c.xform == nullptr);
    EXPECT_EQ(exfr_XFormIsSame(read, c.xform, nullptr), 1);
    // The images are compared exactly, without a tolerance, so the coefficients must come back
    // with no rounding.
    EXPECT_EQ(Images(read), Images(c.xform));
    _exfr_XForm *below = exfr_XFormRead(f, ":Frame:Layer", &err);
    EXPECT_EQ(exfr_XFormIsSame(below, c.xform, nullptr), 1);
    if (c.xform) {
      // The inverse survives too: a pair inverts through its stored reverse polynomial.
      _exfr_XForm *a = exfr_XFormInvert(c.xform, nullptr, nullptr);
      _exfr_XForm *b = exfr_XFormInvert(read, nullptr, nullptr);
      EXPECT_EQ(exfr_XFormIsSame(a, b, nullptr), 1);
      exfr_XFormFree(&a, nullptr);
      exfr_XFormFree(&b, nullptr);
    }
    exfr_XFormFree(&below, nullptr);
    exfr_XFormFree(&read, nullptr);
    ehfa_FileClose(f, nullptr);
  }
  for (const Case &c : cases) {
    // The array is const and exfr_XFormFree takes the address of a pointer, so a local copy is
    // passed.
    _exfr_XForm *x = c.xform;
    exfr_XFormFree(&x, nullptr);
  }
  exfr_XFormFree(&chain, nullptr);
  exfr_XFormFree(&curve, nullptr);
  exfr_XFormFree(&shift, nullptr);
  efga_PolynomialDelete(inverse, nullptr);
  efga_PolynomialDelete(affine, nullptr);
  efga_PolynomialDelete(quadratic, nullptr);
}

TEST_F(ExfrStoreTest, WritingAgainReplacesTheNodeAndItsSteps) {
  Ehfa_File *f = NewFile("again.img");
  const ShiftedCurve transforms;
  _exfr_XForm *const two = transforms.shifted;
  _exfr_XForm *one = exfr_XFormCreateUsingCoeffs(2, 0, 0, 0, 2, 0, nullptr);
  // The longer chain goes in first, so that a second step left behind by the shorter write would
  // show up below.
  ASSERT_EQ(exfr_XFormWrite(f, ":Frame", two, nullptr), 0);
  ASSERT_EQ(exfr_XFormWrite(f, ":Frame", one, nullptr), 0);
  EXPECT_EQ(Current(f), ":Frame:XForm");
  // One node, with one step.
  EXPECT_EQ(ehfa_EntrySeek(f, EHFA_NEXT_NAMED, "XForm", nullptr), nullptr);
  // Both lookups are relative to the current entry, which must still be the XForm node after the
  // sibling search found nothing.
  EXPECT_NE(ehfa_EntryPeek(f, EHFA_CHILD_NAMED, "Step_1", nullptr), nullptr);
  EXPECT_EQ(ehfa_EntryPeek(f, EHFA_CHILD_NAMED, "Step_2", nullptr), nullptr);
  Seek(f, ":Frame");
  _exfr_XForm *read = exfr_XFormRead(f, nullptr, nullptr);
  EXPECT_EQ(exfr_XFormIsSame(read, one, nullptr), 1);
  // And back to none: a node still, read as no transform.
  Seek(f, ":Frame");
  ASSERT_EQ(exfr_XFormWrite(f, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(ehfa_EntryPeek(f, EHFA_FIRST_CHILD, nullptr, nullptr), nullptr);
  Eerr_ErrorReport *err = nullptr;
  // A null result without an error means that the node says "no transform"; a node that is missing
  // altogether is an error, as the damage test shows.
  EXPECT_EQ(exfr_XFormRead(f, ":Frame", &err), nullptr);
  EXPECT_EQ(err, nullptr);
  exfr_XFormFree(&read, nullptr);
  exfr_XFormFree(&one, nullptr);
  ehfa_FileClose(f, nullptr);
}

// A pair an application made with eprj_ProjectionPairCreate waits for its own
// eprj_ProjectionPairInit: reading a reprojection step (and freeing what was read) neither fills
// nor frees it.
TEST_F(ExfrStoreTest, ReadingAReprojectionLeavesTheCallersPendingPair) {
  Ehfa_File *f = NewFile("pending.img");
  _exfr_XForm *written = Reprojection();
  ASSERT_EQ(exfr_XFormWrite(f, ":Frame", written, nullptr), 0);
  Eerr_ErrorReport *err = nullptr;
  // The pair is made before the read and filled after it, so the read happens while the pair is
  // pending.
  Eprj_ProjectionPair *pending = eprj_ProjectionPairCreate(&err);
  ASSERT_NE(pending, nullptr);
  _exfr_XForm *read = exfr_XFormRead(f, ":Frame", &err);
  ASSERT_NE(read, nullptr) << (err ? err->message : "");
  EXPECT_EQ(Images(read), Images(written));
  exfr_XFormFree(&read, nullptr);

  Eprj_ProParameters *utm = projection_test::Parameters(1, 11, {});
  Eprj_ProParameters *geographic = projection_test::Parameters(0, 0, {});
  // With a null first argument, Init takes up the pending pair. Getting that same pointer back
  // shows that the read did not use it up.
  Eprj_ProjectionPair *filled = eprj_ProjectionPairInit(nullptr, geographic, utm, &err);
  EXPECT_EQ(filled, pending);
  ASSERT_NE(filled, nullptr);
  // Longitude -117 is the central meridian of zone 11 (11 × 6 - 183), so on the equator the
  // easting is the false easting of 500000 m and the northing is 0.
  double xy[2] = {-117, 0};
  ASSERT_EQ(eprj_ProjectionPairTransform(filled, 0, 1, xy, &err), 0);
  EXPECT_NEAR(xy[0], 500000, 1e-3);
  EXPECT_NEAR(xy[1], 0, 1e-3);
  // Normally both names refer to one pair, which must be freed once; the first free applies only
  // if Init returned another.
  if (filled != pending) eprj_ProjectionPairFree(&filled);
  eprj_ProjectionPairFree(&pending);
  eprj_ProParametersFree(&utm);
  eprj_ProParametersFree(&geographic);
  exfr_XFormFree(&written, nullptr);
  ehfa_FileClose(f, nullptr);
}

// The frame sequence of compositions: a node with its transform, projection and map information
// below it, the entry restored before each.
TEST_F(ExfrStoreTest, AFrameHoldsItsTransformProjectionAndMapInformation) {
  Ehfa_File *f = NewFile("frame.img");
  _exfr_XForm *x = exfr_XFormCreateUsingCoeffs(1, 0, 10, 0, -1, 20, nullptr);
  Eprj_ProParameters *p = eprj_ProParametersCreate(nullptr);
  p->proNumber = 1;
  p->proZone = 17;
  Eprj_MapInfo *m = eprj_MapInfoCreate(nullptr);
  eprj_MapInfoUnitsSet(m, "meters", nullptr);
  Seek(f, ":Frame");
  // Every write moves the current entry to the node it wrote. Without going back to the saved
  // position, the projection would be put below XForm instead of beside it.
  Ehfa_EntryPosition *frame = ehfa_EntryPositionGet(f, nullptr);
  ASSERT_EQ(exfr_XFormWrite(f, nullptr, x, nullptr), 0);
  ehfa_EntryPositionSet(f, frame, nullptr);
  ASSERT_EQ(eprj_ProParametersWrite(f, nullptr, p, nullptr), 0);
  ehfa_EntryPositionSet(f, frame, nullptr);
  ASSERT_EQ(eprj_MapInfoWrite(f, nullptr, m, nullptr), 0);
  ehfa_EntryPositionFree(frame);
  // The name is copied because the string belongs to the file handle, which is closed on the next
  // line.
  const std::string name = f->fileName;
  ehfa_FileClose(f, nullptr);

  f = ehfa_FileOpen(name.c_str(), "r", nullptr, nullptr, 0);
  Seek(f, ":Frame");
  // The earlier position belonged to the closed handle, so a new one is taken for this one. Reads
  // move the current entry too.
  frame = ehfa_EntryPositionGet(f, nullptr);
  _exfr_XForm *xr = exfr_XFormRead(f, nullptr, nullptr);
  ehfa_EntryPositionSet(f, frame, nullptr);
  Eprj_ProParameters *pr = eprj_ProParametersRead(f, nullptr, nullptr, 0, nullptr);
  ehfa_EntryPositionSet(f, frame, nullptr);
  Eprj_MapInfo *mr = eprj_MapInfoRead(f, nullptr, nullptr, 0, nullptr);
  EXPECT_EQ(exfr_XFormIsSame(xr, x, nullptr), 1);
  EXPECT_EQ(eprj_ProParametersEqual(pr, p, nullptr), 1);
  EXPECT_EQ(eprj_MapInfosEqual(mr, m, nullptr), 1);
  ehfa_EntryPositionFree(frame);
  eprj_MapInfoFree(&mr);
  eprj_ProParametersFree(&pr);
  exfr_XFormFree(&xr, nullptr);
  eprj_MapInfoFree(&m);
  eprj_ProParametersFree(&p);
  exfr_XFormFree(&x, nullptr);
  ehfa_FileClose(f, nullptr);
}

// Each case stores a sound two-step chain, damages one part of it with SQL while the file is
// closed, and expects the read to fail with a given code and leave the current entry alone.
TEST_F(ExfrStoreTest, DamagedNodesAreReported) {
  const ShiftedCurve transforms;
  _exfr_XForm *const two = transforms.shifted;
  struct Case {
    const char *label;
    const char *sql; // the damage, done to a file holding `two` below ":Frame"
    // The expected error code: 3 for a missing node, 4 for a node whose type or bytes do not fit
    // the design, 5 for contents that do not make up a transform, such as an absent step.
    int32_t code;
  };
  const Case cases[] = {
      {"no node", "DELETE FROM entry WHERE name = 'XForm'", 3},
      {"node of another design", "UPDATE entry SET type = 'Frame_Type' WHERE name = 'XForm'", 4},
      {"header cut short", "UPDATE entry SET data = X'01000000' WHERE name = 'XForm'", 4},
      {"bad presence", "UPDATE entry SET data = X'0700000002000000' WHERE name = 'XForm'", 4},
      {"none with steps", "UPDATE entry SET data = X'0000000002000000' WHERE name = 'XForm'", 5},
      {"negative count", "UPDATE entry SET data = X'01000000FFFFFFFF' WHERE name = 'XForm'", 5},
      {"missing step", "DELETE FROM entry WHERE name = 'Step_2'", 5},
      {"step of an unknown kind", "UPDATE entry SET type = 'Exfr_WarpStep' WHERE name = 'Step_1'", 5},
      {"polynomial bytes cut", "UPDATE entry SET data = substr(data, 1, 40) WHERE name = 'Step_1'", 4},
      {"private form damaged",
       "UPDATE entry SET data = X'01000000' || X'10000000' || zeroblob(16) || X'00000000' WHERE name = 'Step_1'", 5},
      {"polynomial missing", "UPDATE entry SET data = X'0000000000000000' WHERE name = 'Step_1'", 5},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    const std::string name = Path("damaged.img");
    // The same name serves every case, so the file is created anew and no damage carries over to
    // the next.
    Ehfa_File *f = ehfa_FileCreate(name.c_str(), nullptr, nullptr, 0);
    ASSERT_NE(ehfa_EntryWrite(f, ":", "Frame", "Frame_Type", EHFA_CHILD, nullptr), nullptr);
    // The null path relies on the entry just written, ":Frame", being current.
    ASSERT_EQ(exfr_XFormWrite(f, nullptr, two, nullptr), 0);
    ehfa_FileClose(f, nullptr);
    Sql(name, c.sql);
    f = ehfa_FileOpen(name.c_str(), "r", nullptr, nullptr, 0);
    ASSERT_NE(f, nullptr);
    Seek(f, ":Frame");
    Eerr_ErrorReport *err = nullptr;
    EXPECT_EQ(exfr_XFormRead(f, nullptr, &err), nullptr);
    ASSERT_NE(err, nullptr);
    // The report names the public call, whichever level of the stored transform was damaged.
    EXPECT_STREQ(err->reporter, "exfr_XFormRead");
    EXPECT_EQ(err->code, c.code) << err->message;
    eerr_DeleteErrorReportEx(&err);
    // A successful read moves to the XForm node; a failed one has to stay where it started.
    EXPECT_EQ(Current(f), ":Frame");
    ehfa_FileClose(f, nullptr);
  }
  Eerr_ErrorReport *err = nullptr;
  // A null file gives code 1 from both calls, though the read signals failure by null and the
  // write by -1.
  EXPECT_EQ(exfr_XFormRead(nullptr, nullptr, &err), nullptr);
  EXPECT_EQ(err->code, 1);
  eerr_DeleteErrorReportEx(&err);
  EXPECT_EQ(exfr_XFormWrite(nullptr, nullptr, two, &err), -1);
  EXPECT_EQ(err->code, 1);
  eerr_DeleteErrorReportEx(&err);
}

// A write that fails part way leaves the file's old transform and the current entry as they were.
TEST_F(ExfrStoreTest, AFailedWriteKeepsTheOldNode) {
  const ShiftedCurve transforms;
  _exfr_XForm *const three = transforms.shifted;
  // The destination is the first operand, so the chain becomes curve, curve, shift. The pointer
  // still belongs to transforms, which frees it.
  exfr_XFormCompose(three, transforms.curve, three, nullptr);
  _exfr_XForm *old = exfr_XFormCreateUsingCoeffs(2, 0, 0, 0, 2, 0, nullptr);
  const std::string name = Path("sweep.img");
  {
    Ehfa_File *f = ehfa_FileCreate(name.c_str(), nullptr, nullptr, 0);
    ehfa_EntryWrite(f, ":", "Frame", "Frame_Type", EHFA_CHILD, nullptr);
    ASSERT_EQ(exfr_XFormWrite(f, nullptr, old, nullptr), 0);
    ehfa_FileClose(f, nullptr);
  }
  // The file is opened afresh for every run; after a failed write it still holds the old
  // transform and stands at the same entry. The old transform is put back after a success.
  Ehfa_File *f = nullptr;
  // Set by the swept call and read by the finish step, which judges the file by it.
  bool succeeded = false;
  taviron::testing::SweepOptions options{.limit = 2000, .newStride = 3}; // a long sequence
  options.prepare = [&] {
    // The handle is assigned inside the assertion; the swept call and the finish step use the same
    // variable.
    ASSERT_NE(f = ehfa_FileOpen(name.c_str(), "r+", nullptr, nullptr, 0), nullptr);
    Seek(f, ":Frame");
  };
  options.finish = [&] {
    if (!succeeded) {
      EXPECT_EQ(Current(f), ":Frame");
    }
    // The path is given because the current entry depends on the outcome: ":Frame" after a
    // failure, the XForm node after a success.
    _exfr_XForm *read = exfr_XFormRead(f, ":Frame", nullptr);
    EXPECT_EQ(exfr_XFormIsSame(read, succeeded ? three : old, nullptr), 1);
    exfr_XFormFree(&read, nullptr);
    if (succeeded) {
      // Putting the old transform back means that a later run again starts from the same stored
      // contents.
      Seek(f, ":Frame");
      EXPECT_EQ(exfr_XFormWrite(f, nullptr, old, nullptr), 0);
    }
    ehfa_FileClose(f, nullptr);
  };
  // The comparison binds tighter than the assignment, so succeeded receives whether the write
  // returned 0, and the sweep gets the same value.
  taviron::testing::SweepAllocationFailures(
      [&](Eerr_ErrorReport **err) { return succeeded = exfr_XFormWrite(f, nullptr, three, err) == 0; }, options);

  // Only old is freed here, since three is an alias of a member of transforms.
  exfr_XFormFree(&old, nullptr);
}

} // namespace
