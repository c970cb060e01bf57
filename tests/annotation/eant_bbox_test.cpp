// Corner boxes, axis-aligned boxes and polynomials; element and list boxes; the layer box and the
// measuring drawing sized from it.
#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

#include "annotation_testing.h"

namespace {

using namespace taviron::annotation::testing;

// These tests work on matrices, polynomials and transforms alone, without a layer. Each one
// deletes what it made before the fixture looks at the heap.
class BoxTest : public HeapTest {};

using Corners = std::vector<double>; // x0, y0, x1, y1, x2, y2, x3, y3

// The values are x and y in turn, so each pair fills one column of a matrix with two rows. Their
// number must be even, because the column count is half of it while the copy writes them all. The
// caller owns the matrix.
Egda_BaseData *NewCorners(const Corners &values) {
  Egda_BaseData *m = egda_BaseDataCreate(2, static_cast<int32_t>(values.size() / 2), EGDA_TYPE_F64, EGDA_MATRIX,
                                         nullptr, nullptr);
  std::copy(values.begin(), values.end(), reinterpret_cast<double *>(m->origin));
  return m;
}
// Reads the memory as doubles whatever type the header names, so it may be used only on matrices
// of doubles. The result is a copy and stays valid after the matrix is deleted.
Corners Values(const Egda_BaseData *m) {
  const auto *v = reinterpret_cast<const double *>(m->origin);
  return Corners(v, v + m->count);
}
// An axis-aligned box as xmin, ymin, xmax, ymax (its stored order).
Corners BoxValues(const Evec_Bbox *box) { return Values(box); }
// The values are stored as given, with no sorting of minimum and maximum. The caller owns the box.
Evec_Bbox *NewBox(double xmin, double ymin, double xmax, double ymax) {
  Evec_Bbox *box = evec_BboxCreate(nullptr);
  auto *v = reinterpret_cast<double *>(box->origin);
  v[0] = xmin, v[1] = ymin, v[2] = xmax, v[3] = ymax;
  return box;
}

void ExpectNear(const Corners &expected, const Corners &actual) {
  // Comparing the sizes first keeps the loop from reading past the shorter vector. A failure here
  // leaves only this helper, and the calling test goes on.
  ASSERT_EQ(expected.size(), actual.size());
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(expected[i], actual[i], 1e-9) << i;
}

TEST_F(BoxTest, TheBoxOfCornersHoldsThemAllWhateverThePolynomial) {
  ErrorSlot err;
  // A 2 x 2 square turned by 45 degrees about the origin.
  const double r = std::sqrt(2.0);
  // With r about 1.414 the corners are (0, 0), (-1.414, 1.414), (0, 2.828) and (1.414, 1.414). No
  // corner of the upright box coincides with them all, so the extremes have to be searched in x
  // and y separately.
  Egda_BaseData *corners = NewCorners({0, 0, -r, r, 0, 2 * r, r, r});
  Evec_Bbox *box = eant_GetBoundingBox(corners, nullptr, nullptr, nullptr, nullptr, &err);
  ASSERT_NE(nullptr, box) << Chain(err);
  ExpectNear({-r, 0, r, 2 * r}, BoxValues(box));
  // The polynomial is not applied: stored corners are in layer coordinates already.
  Efga_Polynomial *p = eant_TranslatePolynomialCreate(nullptr, 100, 100, &err);
  Egda_BaseData *work = egda_BaseDataCreate(2, 4, EGDA_TYPE_F64, EGDA_MATRIX, nullptr, &err);
  // The box from the first call is passed in as the output, and the same pointer has to come back
  // instead of a new box.
  EXPECT_EQ(box, eant_GetBoundingBox(corners, work, p, nullptr, box, &err));
  ExpectNear({-r, 0, r, 2 * r}, BoxValues(box));
  ExpectNear(Values(corners), Values(work)); // the given work matrix holds the carried corners
  Egda_BaseData *same = eant_GetRotatedBoundingBox(corners, p, nullptr, nullptr, &err);
  ExpectNear(Values(corners), Values(same));
  // A render transform is applied.
  _exfr_XForm *shift = exfr_XFormCreate(p, 0, &err);
  // The output of the previous call is handed in again and reused. Its first x was 0 and becomes
  // 100, which shows that the transform takes effect where the polynomial did not.
  EXPECT_EQ(same, eant_GetRotatedBoundingBox(corners, nullptr, shift, same, &err));
  EXPECT_NEAR(100, Values(same)[0], 1e-12);
  Evec_Bbox *moved = eant_GetBoundingBox(corners, nullptr, nullptr, shift, nullptr, &err);
  ExpectNear({100 - r, 100, 100 + r, 100 + 2 * r}, BoxValues(moved));
  EXPECT_FALSE(err);
  // Corners must be 2 x 4 doubles.
  Egda_BaseData *three = NewCorners({0, 0, 1, 1, 2, 2});
  Egda_BaseData *integers = egda_BaseDataCreate(2, 4, EGDA_TYPE_S32, EGDA_MATRIX, nullptr, &err);
  // The null needs its cast, since the loop's braced list must have a single element type. The
  // other two fail on one count each: three corners instead of four, and integers instead of
  // doubles.
  for (Egda_BaseData *bad : {static_cast<Egda_BaseData *>(nullptr), three, integers}) {
    EXPECT_EQ(nullptr, eant_GetBoundingBox(bad, nullptr, nullptr, nullptr, nullptr, &err));
    EXPECT_TRUE(Reported(err.get(), "eant_GetBoundingBox", 1, "Invalid input annotation bounding box"));
  }
  for (Egda_BaseData *m : {corners, work, same, three, integers}) egda_BaseDataDelete(m, nullptr);
  for (Evec_Bbox *b : {box, moved}) evec_BboxDelete(b, nullptr);
  exfr_XFormFree(&shift, nullptr);
  efga_PolynomialDelete(p, nullptr);
}

TEST_F(BoxTest, UnionOfBoxes) {
  ErrorSlot err;
  Evec_Bbox *a = NewBox(0, 0, 2, 1), *b = NewBox(5, -3, 6, -1);
  // A union of a box with itself gives a new box of equal values. Both are deleted at the end, so
  // the result must not be the input pointer.
  Evec_Bbox *self = eant_BoundingBoxUnion(a, a, &err);
  EXPECT_EQ(BoxValues(a), BoxValues(self));
  Evec_Bbox *both = eant_BoundingBoxUnion(a, b, &err);
  // The minimum and maximum are taken for each axis: x runs from 0 to 6 and y from -3 to 1. The
  // gap between the two boxes is covered as well.
  EXPECT_EQ((Corners{0, -3, 6, 1}), BoxValues(both));
  EXPECT_FALSE(err);
  EXPECT_EQ(nullptr, eant_BoundingBoxUnion(nullptr, b, &err));
  EXPECT_TRUE(Reported(err.get(), "eant_BoundingBoxUnion", 1, "Invalid input 1st bounding box"));
  EXPECT_EQ(nullptr, eant_BoundingBoxUnion(a, nullptr, &err));
  EXPECT_TRUE(Reported(err.get(), "eant_BoundingBoxUnion", 2, "Invalid input 2nd bounding box"));
  for (Evec_Bbox *box : {a, b, self, both}) evec_BboxDelete(box, nullptr);
}

// A box or corner matrix whose header claims elements wider than its doubles is refused before
// it is read, by every operation that takes one.
TEST_F(BoxTest, BoxesWhoseElementsAreNotDoublesAreRefused) {
  Evec_Bbox *box = NewBox(0, 0, 2, 1), *wide = NewBox(0, 0, 2, 1);
  Egda_BaseData *corners = NewCorners({0, 0, 0, 1, 2, 1, 2, 0}), *wideCorners = NewCorners({0, 0, 0, 1, 2, 1, 2, 0});
  // Only the header changes; the buffers still hold 4 and 8 doubles. Stepping through them by 4096
  // bytes would leave them at the second element, so the refusal has to come before any read.
  wide->elementSize = wideCorners->elementSize = 4096;
  // The lambdas capture the matrices by reference and hide the different argument lists, so a
  // single loop can check that each call returns null and who reported it.
  struct Case {
    const char *name, *reporter;
    int32_t code;
    std::function<void *(Eerr_ErrorReport **)> call;
  } cases[] = {
      {"first of a union", "eant_BoundingBoxUnion", 1,
       [&](Eerr_ErrorReport **e) { return eant_BoundingBoxUnion(wide, box, e); }},
      {"second of a union", "eant_BoundingBoxUnion", 2,
       [&](Eerr_ErrorReport **e) { return eant_BoundingBoxUnion(box, wide, e); }},
      {"corners of a box", "eant_GetBoundingBox", 1,
       [&](Eerr_ErrorReport **e) { return eant_GetBoundingBox(wideCorners, nullptr, nullptr, nullptr, nullptr, e); }},
      {"box given for the result", "eant_GetBoundingBox", 1,
       [&](Eerr_ErrorReport **e) { return eant_GetBoundingBox(corners, nullptr, nullptr, nullptr, wide, e); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ErrorSlot err;
    EXPECT_EQ(nullptr, c.call(&err));
    EXPECT_TRUE(Reported(err.get(), c.reporter, c.code, nullptr)) << Chain(err.get());
  }
  // The headers get the true size of a double back, so the matrices are deleted in the state in
  // which they were created.
  wide->elementSize = wideCorners->elementSize = 8;
  for (Evec_Bbox *m : {box, wide, corners, wideCorners}) egda_BaseDataDelete(m, nullptr);
}

TEST_F(BoxTest, ParametersOfPolynomials) {
  ErrorSlot err;
  // Each polynomial is built from known parameters, and the same parameters must come out. The
  // angle -2.5 lies beyond a quarter turn, where a plain arctangent would give about 0.64, half a
  // turn off. The last row has no second column to take a direction from and must still give the
  // angle 0 and a y scale of 0.
  struct Case {
    Efga_Polynomial *p;
    double angle, xScale, yScale, tx, ty;
  } cases[] = {
      {eant_IdentityPolynomialCreate(nullptr, &err), 0, 1, 1, 0, 0},
      {eant_TranslatePolynomialCreate(nullptr, 3, -4, &err), 0, 1, 1, 3, -4},
      {eant_AffinePolynomialCreate(nullptr, 0.5, 2, 3, &err), 0.5, 2, 3, 0, 0},
      {eant_AffinePolynomialCreate(nullptr, -2.5, 1, 4, &err), -2.5, 1, 4, 0, 0},
      {eant_ScalePolynomialCreate(nullptr, 2, 0, &err), 0, 2, 0, 0, 0}, // second column zero
  };
  for (const Case &c : cases) {
    // No row expects a 9, so an output that was never written fails its comparison.
    double angle = 9, xScale = 9, yScale = 9;
    // The translation is the return value, a newly made coordinate that the caller frees; the
    // other parameters come back through the pointers.
    Eevg_Coord *t = eant_ParametersGetFromPolynomial(c.p, &angle, &xScale, &yScale, &err);
    ASSERT_NE(nullptr, t) << Chain(err);
    EXPECT_NEAR(c.angle, angle, 1e-12);
    EXPECT_NEAR(c.xScale, xScale, 1e-12);
    EXPECT_NEAR(c.yScale, yScale, 1e-12);
    EXPECT_EQ(c.tx, t->x);
    EXPECT_EQ(c.ty, t->y);
    eevg_CoordFree(&t);
    efga_PolynomialDelete(c.p, nullptr);
  }
  EXPECT_EQ(nullptr, eant_ParametersGetFromPolynomial(nullptr, nullptr, nullptr, nullptr, &err));
  EXPECT_TRUE(Reported(err.get(), "eant_ParametersGetFromPolynomial", 1, "Invalid input polynomial"));
}

TEST_F(BoxTest, ACoordinateThroughAPolynomialAndAPolynomialBeforeATransform) {
  ErrorSlot err;
  Efga_Polynomial *scale = eant_ScalePolynomialCreate(nullptr, 2, 3, &err);
  const Eevg_Coord at{1, 1};
  // The result is a new coordinate owned by the caller; the input is const and stays (1, 1).
  Eevg_Coord *mapped = eant_CoordTransform(&at, scale, &err);
  ASSERT_NE(nullptr, mapped) << Chain(err);
  EXPECT_EQ(2, mapped->x);
  EXPECT_EQ(3, mapped->y);
  eevg_CoordFree(&mapped);
  EXPECT_EQ(nullptr, eant_CoordTransform(nullptr, scale, &err));
  EXPECT_TRUE(Reported(err.get(), "eant_CoordTransform", 1, "Invalid input coordinate"));
  EXPECT_EQ(nullptr, eant_CoordTransform(&at, nullptr, &err));
  EXPECT_TRUE(Reported(err.get(), "eant_CoordTransform", 2, "Invalid input polynomial"));
  // The polynomial applies first, then the transform.
  Efga_Polynomial *shift = eant_TranslatePolynomialCreate(nullptr, 10, 0, &err);
  _exfr_XForm *after = exfr_XFormCreate(shift, 0, &err);
  _exfr_XForm *both = eant_AddXForm(scale, after, &err);
  Egda_BaseData *point = NewCorners({1, 1});
  // The point is both input and output. It goes from (1, 1) to (2, 3) by the scale and then to
  // (12, 3) by the shift; in the other order it would end at (22, 3).
  EXPECT_EQ(point, exfr_Transform(both, point, point, &err));
  EXPECT_EQ((Corners{12, 3}), Values(point));
  // Either may be missing.
  _exfr_XForm *identity = eant_AddXForm(nullptr, nullptr, &err);
  ASSERT_NE(nullptr, identity);
  exfr_Transform(identity, point, point, &err);
  EXPECT_EQ((Corners{12, 3}), Values(point));
  EXPECT_FALSE(err);
  exfr_XFormFree(&identity, nullptr);
  exfr_XFormFree(&both, nullptr);
  exfr_XFormFree(&after, nullptr);
  egda_BaseDataDelete(point, nullptr);
  efga_PolynomialDelete(shift, nullptr);
  efga_PolynomialDelete(scale, nullptr);
}

TEST_F(BoxTest, ABoxTurnedToTheAxesAtTheOriginAndBack) {
  ErrorSlot err;
  // The corners run from 2 to 6 in x and from 4 to 10 in y, so the centre is (4, 7) and the half
  // sizes are 2 and 3, as the centred box below shows.
  Egda_BaseData *box = NewCorners({2, 4, 2, 10, 6, 10, 6, 4});
  double angle = 9, cx = 0, cy = 0;
  Egda_BaseData *centred = eant_OrthoBboxAtOrigin(box, &angle, &cx, &cy, &err);
  ASSERT_NE(nullptr, centred) << Chain(err);
  EXPECT_EQ(0, angle);
  EXPECT_EQ(4, cx);
  EXPECT_EQ(7, cy);
  ExpectNear({-2, -3, -2, 3, 2, 3, 2, -3}, Values(centred));
  // A box turned by 30 degrees comes back to the axes, and back to where it was.
  const double t = M_PI / 6;
  // The order is to turn about the origin and then to move to (4, 7). The next call undoes it,
  // which works only because it reports the angle and the centre that this one was given.
  Egda_BaseData *turned = eant_RotateAndTranslateBbox(centred, t, 4, 7, nullptr, &err);
  Egda_BaseData *again = eant_OrthoBboxAtOrigin(turned, &angle, &cx, &cy, &err);
  EXPECT_NEAR(t, angle, 1e-12);
  EXPECT_NEAR(4, cx, 1e-12);
  EXPECT_NEAR(7, cy, 1e-12);
  ExpectNear(Values(centred), Values(again));
  // The output is reused when it is 2 x 4, replaced when it is not.
  EXPECT_EQ(turned, eant_RotateAndTranslateBbox(again, 0, 4, 7, turned, &err));
  ExpectNear(Values(box), Values(turned));
  Egda_BaseData *odd = egda_BaseDataCreate(2, 2, EGDA_TYPE_F64, EGDA_MATRIX, nullptr, &err);
  // The 2 x 2 matrix is given up to this call and must not be used afterwards. It is therefore
  // missing from the deletions at the end, where only the returned matrix appears.
  Egda_BaseData *fresh = eant_RotateAndTranslateBbox(again, 0, 4, 7, odd, &err);
  ASSERT_NE(nullptr, fresh);
  ExpectNear(Values(box), Values(fresh));
  EXPECT_FALSE(err);
  Egda_BaseData *three = NewCorners({0, 0, 1, 1, 2, 2});
  EXPECT_EQ(nullptr, eant_OrthoBboxAtOrigin(three, &angle, &cx, &cy, &err));
  EXPECT_TRUE(Reported(err.get(), "eant_OrthoBboxAtOrigin", 1, "Invalid input bounding box"));
  EXPECT_EQ(nullptr, eant_RotateAndTranslateBbox(three, 0, 0, 0, nullptr, &err));
  EXPECT_TRUE(Reported(err.get(), "eant_RotateAndTranslateBbox", 1, "Invalid input bounding box"));
  // An edge of length 0 gives the angle 0.
  Egda_BaseData *point = NewCorners({1, 1, 1, 1, 1, 1, 1, 1});
  // The angle is taken from an edge, and here all four corners are the same point. The previous
  // calls left a different angle in the variable, so the 0 has to be written by this one.
  Egda_BaseData *flat = eant_OrthoBboxAtOrigin(point, &angle, &cx, &cy, &err);
  EXPECT_EQ(0, angle);
  for (Egda_BaseData *m : {box, centred, turned, again, fresh, three, point, flat}) egda_BaseDataDelete(m, nullptr);
}

TEST_F(BoxTest, CornersOfACoordinateBlock) {
  ErrorSlot err;
  Efga_CoordinateBlock *block = efga_CoordBlockPtrCreate(2, &err);
  // The first part holds the points (0, 5) and (3, 1), the second (-2, 2) and (1, 7). Neither part
  // has all the extremes: the left and the top come from the second, the bottom and the right from
  // the first.
  block->parts[0] = NewCorners({0, 5, 3, 1});
  block->parts[1] = NewCorners({-2, 2, 1, 7});
  Egda_BaseData *corners = eant_GetBboxFromCoordBlock(block, nullptr, &err);
  ASSERT_NE(nullptr, corners) << Chain(err);
  EXPECT_EQ((Corners{-2, 1, -2, 7, 3, 7, 3, 1}), Values(corners));
  // The matrix from the first call is passed in as the output and returned again, so there is one
  // matrix to delete.
  EXPECT_EQ(corners, eant_GetBboxFromCoordBlock(block, corners, &err));
  EXPECT_EQ(nullptr, eant_GetBboxFromCoordBlock(nullptr, nullptr, &err));
  EXPECT_TRUE(Reported(err.get(), "eant_GetBboxFromCoordBlock", 1, "Error returned from evec_GetBboxFromCoordBlock"));
  egda_BaseDataDelete(corners, nullptr);
  // Deleting the block takes its two parts with it, so they are not deleted separately.
  efga_CoordBlockDelete(block, nullptr);
}

// An element here has two boxes, the one stored in it and the one its type computes from the test
// record. Element() makes them equal; a test then changes the record or the transform to tell
// which of the two a function uses.
class ElementBoxTest : public HeapTest {
protected:
  void SetUp() override {
    // The base is set up first and torn down last, so the whole life of the layer falls between
    // its two steps.
    HeapTest::SetUp();
    info_ = std::make_unique<TestInfo>();
  }
  void TearDown() override {
    info_.reset(); // before the heap is checked
    HeapTest::TearDown();
  }
  // A test element whose own box is (x0, y0)-(x1, y1) and whose stored box is its computed one.
  Eant_Element *Element(double x0, double y0, double x1, double y1) {
    Eant_Element *element = NewTestElement(0, info_->get());
    // The four numbers after the leading 0 are the box the type computes. Assigning a new record
    // later changes that box and leaves the stored one as it is.
    TestType::Record(element) = {0, x0, y0, x1, y1};
    eant_ElementSetBBox(element, x0, y0, x0, y1, x1, y1, x1, y0, nullptr);
    return element;
  }
  Corners LayerBox() {
    // A layer without a box gives an empty vector, which cannot be mistaken for a zero box with
    // its four zeros. No error slot is passed, so this helper also hides why there was no box.
    Evec_Bbox *box = eant_GetAntBoundingBox(info_->get(), nullptr, nullptr);
    Corners values = box ? BoxValues(box) : Corners{};
    evec_BboxDelete(box, nullptr);
    return values;
  }
  // Held by pointer and not as a plain member, so that TearDown can destroy it at the right
  // moment.
  std::unique_ptr<TestInfo> info_;
  Eant_AnnotationInfo *Info() { return info_->get(); }
};

TEST_F(ElementBoxTest, StoredBoxesFreshBoxesAndTheirUnions) {
  ErrorSlot err;
  Eant_Element *a = Element(0, 0, 1, 1), *b = Element(4, -2, 5, 0);
  Info()->elements = Linked({a, b});
  Evec_Bbox *box = eant_ElementBoundingBoxGet(a, nullptr, &err);
  EXPECT_EQ((Corners{0, 0, 1, 1}), BoxValues(box));
  // A walk that starts at b sees the last element only, because the list is followed forward from
  // the pointer it is given.
  Evec_Bbox *one = eant_ElementListBoundingBoxGet(b, &err);
  EXPECT_EQ((Corners{4, -2, 5, 0}), BoxValues(one)) << "a one-element list gives the element's box";
  Evec_Bbox *all = eant_ElementListBoundingBoxGet(a, &err);
  EXPECT_EQ((Corners{0, -2, 5, 1}), BoxValues(all));
  Egda_BaseData *rotated = eant_ElementRotatedBoundingBoxGet(a, nullptr, &err);
  EXPECT_EQ(Values(a->bBox), Values(rotated));
  // The type's fresh box follows the element's transform; computing it leaves the stored box.
  Efga_Polynomial *shift = eant_TranslatePolynomialCreate(nullptr, 10, 0, &err);
  // Setting the transform does not recompute anything, so from here on the stored box of a and its
  // fresh box differ by 10 in x.
  eant_ElementSetXformMatrix(a, shift, &err);
  Evec_Bbox *fresh = eant_ElementBoundingBoxCalculateNoSave(a, nullptr, nullptr, &err);
  EXPECT_EQ((Corners{10, 0, 11, 1}), BoxValues(fresh));
  EXPECT_EQ((Corners{0, 0, 0, 1, 1, 1, 1, 0}), Values(a->bBox));
  // The fresh box of a, (10, 0) to (11, 1), joined with b's (4, -2) to (5, 0), gives (4, -2) to
  // (11, 1). The stored box of a would have given 0 as the left edge.
  Evec_Bbox *freshAll = eant_ElementListBoundingBoxCalculateNoSave(a, nullptr, nullptr, &err);
  EXPECT_EQ((Corners{4, -2, 11, 1}), BoxValues(freshAll));
  EXPECT_TRUE(LayerBox().empty()) << "nothing has grown the layer box yet";
  // Computing and storing replaces the stored box and grows the layer box.
  eant_ElementBboxComputeAndReset(a, nullptr, &err);
  EXPECT_EQ((Corners{10, 0, 10, 1, 11, 1, 11, 0}), Values(a->bBox));
  EXPECT_EQ((Corners{10, 0, 11, 1}), LayerBox());
  // The list version does for each element what the call above did for a alone, so now b's box has
  // been added to the layer box too.
  Evec_Bbox *computed = eant_ElementListBoundingBoxCompute(a, nullptr, &err);
  EXPECT_EQ((Corners{4, -2, 11, 1}), BoxValues(computed));
  EXPECT_EQ((Corners{4, -2, 11, 1}), LayerBox());
  EXPECT_FALSE(err) << Chain(err);
  // Errors.
  EXPECT_EQ(nullptr, eant_ElementBoundingBoxGet(nullptr, nullptr, &err));
  EXPECT_TRUE(Reported(err.get(), "eant_ElementBoundingBoxGet", 1, "Invalid input element"));
  EXPECT_EQ(nullptr, eant_ElementListBoundingBoxGet(nullptr, &err));
  EXPECT_TRUE(Reported(err.get(), "eant_ElementListBoundingBoxGet", 1, "Invalid input element list"));
  EXPECT_EQ(nullptr, eant_ElementRotatedBoundingBoxGet(nullptr, nullptr, &err));
  EXPECT_TRUE(Reported(err.get(), "eant_ElementRotatedBoundingBoxGet", 1, "Invalid annotation element"));
  // Only the second element loses its box, so the walk fails after a has already been taken in,
  // and the list function has to pass the error on with its own code.
  egda_BaseDataDelete(b->bBox, nullptr);
  b->bBox = nullptr;
  EXPECT_EQ(nullptr, eant_ElementListBoundingBoxGet(a, &err));
  EXPECT_TRUE(Reported(err.get(), "eant_ElementListBoundingBoxGet", 4, "Error returned from eant_ElementBoundingBoxGet"));
  b->functions = nullptr; // no type: no fresh box
  EXPECT_EQ(nullptr, eant_ElementListBoundingBoxCalculateNoSave(a, nullptr, nullptr, &err));
  EXPECT_TRUE(Reported(err.get(), "eant_ElementListBoundingBoxCalculateNoSave", 4,
                       "Error returned from eant_ElementBoundingBoxCalculateNoSave"));
  // The type table goes back before the list is freed along with its layer.
  b->functions = &TestType::Table();
  for (Evec_Bbox *x : {box, one, all, fresh, freshAll, computed}) evec_BboxDelete(x, nullptr);
  egda_BaseDataDelete(rotated, nullptr);
  efga_PolynomialDelete(shift, nullptr);
}

TEST_F(ElementBoxTest, AGroupsChildrenAreComputedFirst) {
  ErrorSlot err;
  Eant_Element *group = Element(0, 0, 0, 0), *child = Element(0, 0, 1, 1);
  // A plain test element is turned into a group by changing its type field, while it keeps
  // computing its own box from its record, here a single point at the origin.
  group->elmType = EANT_GROUP;
  Adopt(group, {child});
  Info()->elements = group;
  // The child's record now disagrees with its stored box, (0, 0) to (1, 1), so the check below can
  // see that the child was computed again.
  TestType::Record(child) = {0, 2, 2, 3, 3};
  eant_ElementBboxComputeAndReset(group, nullptr, &err);
  EXPECT_EQ((Corners{2, 2, 2, 3, 3, 3, 3, 2}), Values(child->bBox));
  // The point (0, 0) of the group and the child's box from (2, 2) to (3, 3) together give (0, 0)
  // to (3, 3), so the child grows the layer box on its own account.
  EXPECT_EQ((Corners{0, 0, 3, 3}), LayerBox());
  eant_ElementBboxComputeAndReset(nullptr, nullptr, &err);
  EXPECT_TRUE(Reported(err.get(), "eant_ElementBboxComputeAndReset", 1, "Invalid input element"));
}

// Computing a layer's box sets it from its top-level elements' fresh boxes (a group's child computed too)
// and marks the layer modified; an element of the list that belongs to another layer still grows
// that layer's box, as computing the element's box alone does.
TEST_F(ElementBoxTest, ComputingTheLayerBoxGrowsTheBoxesOfOtherLayersElements) {
  ErrorSlot err;
  TestInfo other;
  Eant_Element *group = Element(0, 0, 0, 0), *child = Element(0, 0, 1, 1), *mine = Element(5, 5, 6, 6);
  // The element points to the other layer as its owner and yet is linked into this layer's list
  // below; that mismatch is what the test is about.
  Eant_Element *theirs = NewTestElement(0, other.get());
  TestType::Record(theirs) = {0, -9, -9, -8, -8};
  group->elmType = EANT_GROUP;
  Adopt(group, {child});
  Info()->elements = Linked({group, mine, theirs});
  TestType::Record(child) = {0, 2, 2, 3, 3};
  TestType::Record(mine) = {0, 1, 4, 2, 7};
  // The starting box is larger than all the elements, so if the old box were merged into the new
  // one, the result would still reach 50.
  Evec_Bbox *start = NewBox(-50, -50, 50, 50);
  eant_SetAntBoundingBox(Info(), start, &err);
  // The layer does not hold on to the box it was given, so the caller deletes it at once.
  evec_BboxDelete(start, nullptr);
  // Both marks are cleared after the setup, so that a 1 found later can come only from the
  // computation.
  Info()->modified = 0;
  other->modified = 0;
  eant_ComputeAntBoundingBox(Info(), nullptr, &err);
  ASSERT_FALSE(err) << Chain(err);
  // The right edge is 2, from the element spanning 1 to 2. The group's child reaches 3 and would
  // have moved the edge, so it is computed but not counted here.
  EXPECT_EQ((Corners{-9, -9, 2, 7}), LayerBox()) << "the top-level boxes, not the box the layer had";
  EXPECT_EQ(1, Info()->modified);
  EXPECT_EQ((Corners{2, 2, 2, 3, 3, 3, 3, 2}), Values(child->bBox));
  EXPECT_EQ((Corners{1, 4, 1, 7, 2, 7, 2, 4}), Values(mine->bBox));
  Evec_Bbox *theirBox = eant_GetAntBoundingBox(other.get(), nullptr, &err);
  ASSERT_NE(nullptr, theirBox) << Chain(err);
  EXPECT_EQ((Corners{-9, -9, -8, -8}), BoxValues(theirBox)) << "the other layer got its element's box";
  EXPECT_EQ(1, other->modified);
  evec_BboxDelete(theirBox, nullptr);
  theirs->antInfo = Info(); // freed with this layer's list, after the other layer has gone
}

TEST_F(ElementBoxTest, TheLayerBoxGrowsWithElementsAndShrinksOnlyWhenComputed) {
  ErrorSlot err;
  // The argument false gives a layer without a header, which is where the update has to create
  // one.
  TestInfo bare(false);
  Eant_Element *element = Element(0, 0, 4, 2);
  Info()->elements = element;
  // A layer without a header gets one, holding the element's box.
  eant_AntBoundingBoxUpdateByElement(bare.get(), element, &err);
  ASSERT_FALSE(err) << Chain(err);
  ASSERT_NE(nullptr, bare->antHead);
  Evec_Bbox *box = eant_GetAntBoundingBox(bare.get(), nullptr, &err);
  EXPECT_EQ((Corners{0, 0, 4, 2}), BoxValues(box));
  EXPECT_EQ(1, bare->modified);
  evec_BboxDelete(box, nullptr);
  // Moving the element inwards keeps the layer box; computing the boxes shrinks it.
  eant_AntBoundingBoxUpdateByElement(Info(), element, &err);
  Efga_Polynomial *inwards = eant_ScalePolynomialCreate(nullptr, 0.5, 0.5, &err);
  // Scaling by one half takes the element from (0, 0)-(4, 2) to (0, 0)-(2, 1). An update can only
  // widen the layer box, so the old extent stays until the whole layer is computed again.
  eant_ElementUpdateByPoly(Info(), nullptr, element, inwards, &err);
  // The assignment inside the comparison keeps the returned box for the deletion on the next line.
  // That is sound because the macro evaluates its argument once.
  EXPECT_EQ((Corners{0, 0, 2, 1}), BoxValues(box = eant_ElementBoundingBoxGet(element, nullptr, &err)));
  evec_BboxDelete(box, nullptr);
  EXPECT_EQ((Corners{0, 0, 4, 2}), LayerBox());
  eant_ComputeAntBoundingBox(Info(), nullptr, &err);
  EXPECT_EQ((Corners{0, 0, 2, 1}), LayerBox());
  EXPECT_FALSE(err) << Chain(err);
  // A layer without elements gets the zero box.
  eant_ElementListFree(&Info()->elements);
  eant_ComputeAntBoundingBox(Info(), nullptr, &err);
  EXPECT_EQ((Corners{0, 0, 0, 0}), LayerBox());
  // Set and get give the same box while the header's transforms are identity.
  Evec_Bbox *set = NewBox(-5, 1, 7, 9);
  eant_SetAntBoundingBox(Info(), set, &err);
  EXPECT_EQ(BoxValues(set), LayerBox());
  // The header keeps its corners through the inverse of the layer transform.
  Info()->antHead->xformMatrix = eant_TranslatePolynomialCreate(Info()->antHead->xformMatrix, 1, 1, &err);
  Info()->antHead->ixformMatrix = eant_TranslatePolynomialCreate(Info()->antHead->ixformMatrix, -1, -1, &err);
  eant_SetAntBoundingBox(Info(), set, &err);
  // The inverse subtracts 1 from each coordinate: the box from (-5, 1) to (7, 9) is kept as (-6,
  // 0) to (6, 8), in the order left-bottom, left-top, right-top, right-bottom.
  EXPECT_EQ((Corners{-6, 0, -6, 8, 6, 8, 6, 0}), Values(Info()->antHead->bBox));
  EXPECT_FALSE(err);
  // Errors.
  eant_AntBoundingBoxUpdateByElement(nullptr, nullptr, &err);
  EXPECT_FALSE(err) << "a null info does nothing";
  eant_AntBoundingBoxUpdateByElement(Info(), nullptr, &err);
  EXPECT_TRUE(Reported(err.get(), "eant_AntBoundingBoxUpdateByElement", 1, "Invalid input element"));
  eant_SetAntBoundingBox(nullptr, set, &err);
  EXPECT_TRUE(Reported(err.get(), "eant_SetAntBoundingBox", 1, "Invalid input annotation info"));
  eant_SetAntBoundingBox(Info(), nullptr, &err);
  EXPECT_TRUE(Reported(err.get(), "eant_SetAntBoundingBox", 2, "Invalid input bBox"));
  EXPECT_EQ(nullptr, eant_GetAntBoundingBox(nullptr, nullptr, &err));
  EXPECT_TRUE(Reported(err.get(), "eant_GetAntBoundingBox", 1, "Invalid annotation information"));
  TestInfo headless(false);
  EXPECT_EQ(nullptr, eant_GetAntBoundingBox(headless.get(), nullptr, &err));
  EXPECT_TRUE(Reported(err.get(), "eant_GetAntBoundingBox", 2, "Invalid annotation header"));
  eant_ComputeAntBoundingBox(headless.get(), nullptr, &err);
  EXPECT_TRUE(Reported(err.get(), "eant_ComputeAntBoundingBox", 2, "Invalid annotation header"));
  // The layer now has a header but no box in it. The failure therefore comes from one level
  // deeper, and the report below is a chain: the layer function first, the corner check after it.
  headless->antHead = eant_AntHeaderCreate(&err);
  EXPECT_EQ(nullptr, eant_GetAntBoundingBox(headless.get(), nullptr, &err));
  EXPECT_TRUE(Reported(err.get(), "eant_GetAntBoundingBox", 3, "Error returned from eant_GetBoundingBox"));
  EXPECT_TRUE(Reported(err->next, "eant_GetBoundingBox", 1, "Invalid input annotation bounding box"));
  evec_BboxDelete(set, nullptr);
  efga_PolynomialDelete(inwards, nullptr);
}

class MeasuringDrawingTest : public HeapTest {
protected:
  // The renderer's control record (built once per process) needs a font list; a one-font list
  // does.
  static void SetUpTestSuite() {
    // The path has to be set before eevg_Init, because the control record is built just once and
    // would not pick up a later change.
    setenv("NORIX_FONT_PATH", TAVIRON_TEST_DATA_DIR, 1);
    ASSERT_NE(nullptr, eevg_Init(nullptr));
  }
  // The device size of the info's measuring drawing: the device pixel of the world's upper-right
  // corner is (width - 1, height - 1).
  std::pair<double, double> DeviceSize(Eant_AnnotationInfo *info, double x, double y) {
    double dx = 0, dy = 0;
    eevg_PointConvertToDevice(info->fakeDrawing, x, y, &dx, &dy, nullptr);
    // The conversion gives a floating-point pixel position, so it is rounded first. The 1 is added
    // because pixels count from 0: a last pixel of 666 means a width of 667.
    return {std::round(dx) + 1, std::round(dy) + 1};
  }
};

TEST_F(MeasuringDrawingTest, TheDeviceFollowsTheLayerBox) {
  // The device keeps the proportions of the box. A box of 3 x 2 gets 1000 pixels on its larger
  // side and 667 on the other, and one of 5000 x 2000 gets two pixels a unit. With a side of
  // 5000000 the limit allows 0.2 pixels a unit, which leaves 2 pixels for a side of 10.
  struct Case {
    double xmin, ymin, xmax, ymax;
    double width, height;
  } cases[] = {
      {0, 0, 3, 2, 1000, 667},           // f = 10, raised to 1000
      {100, 100, 5100, 2100, 10000, 4000},
      {0, 0, 2, 3, 667, 1000},
      // The larger side is held to a million pixels, also when it is the height.
      {0, 0, 5000000, 10, 1000000, 2},
      {0, 0, 10, 5000000, 2, 1000000},
      {0, 0, 3000000, 1500000, 1000000, 500000},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.xmax);
    TestInfo info;
    ErrorSlot err;
    Evec_Bbox *box = NewBox(c.xmin, c.ymin, c.xmax, c.ymax);
    // The box must be in the layer before the drawing is asked for, since the drawing is sized
    // when it is made and, as the next test shows, kept from then on.
    eant_SetAntBoundingBox(info.get(), box, &err);
    evec_BboxDelete(box, nullptr);
    eant_GetFakeEevgDrawing(info.get(), nullptr, &err);
    ASSERT_NE(nullptr, info->fakeDrawing) << Chain(err);
    // The upper-right corner of the box is converted, so the test needs only that one point to
    // learn both sizes.
    EXPECT_EQ(std::make_pair(c.width, c.height), DeviceSize(info.get(), c.xmax, c.ymax));
    EXPECT_NE(nullptr, info->eevgInfo);
  }
}

TEST_F(MeasuringDrawingTest, WithoutABoxTheDefaultWorldAndOneDrawingPerInfo) {
  // This layer has no header and therefore no box to measure. The device is then 10000 x 10000
  // with its last pixel at the world point (1000, 1000).
  TestInfo info(false);
  ErrorSlot err;
  eant_GetFakeEevgDrawing(info.get(), nullptr, &err);
  ASSERT_NE(nullptr, info->fakeDrawing) << Chain(err);
  EXPECT_EQ(std::make_pair(10000.0, 10000.0), DeviceSize(info.get(), 1000, 1000));
  Eevg_Drawing *first = info->fakeDrawing;
  // A second request must find the drawing already stored in the info and leave it there, so
  // pointers taken from it stay valid.
  eant_GetFakeEevgDrawing(info.get(), nullptr, &err);
  EXPECT_EQ(first, info->fakeDrawing);
  eant_GetFakeEevgDrawing(nullptr, nullptr, &err);
  EXPECT_TRUE(Reported(err.get(), "eant_GetFakeEevgDrawing", 1, "Invalid antInfo"));
  // A layer box without width or height (an empty layer, a single point) still gives a drawing.
  for (Corners flat : {Corners{0, 0, 0, 0}, Corners{5, 5, 5, 9}}) {
    TestInfo layer;
    Evec_Bbox *box = NewBox(flat[0], flat[1], flat[2], flat[3]);
    eant_SetAntBoundingBox(layer.get(), box, &err);
    evec_BboxDelete(box, nullptr);
    eant_GetFakeEevgDrawing(layer.get(), nullptr, &err);
    EXPECT_NE(nullptr, layer->fakeDrawing) << Chain(err);
  }
}

} // namespace
