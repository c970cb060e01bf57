// The geometry value classes.
#include <gtest/gtest.h>

#include <climits>
#include <memory>

#include "BBox.h"
#include "exfr.h"

namespace {

// Checks the box and point classes through the corners that construction, quartering, scaling,
// union and transforms leave behind. ExpectBox compares the corners exactly and as stored, so it
// can also state a box whose min lies above its max. Each test builds its own objects and shares
// no state with the others. Only the quarter turn is compared within a tolerance.
void ExpectBox(const BBox &b, double x1, double y1, double x2, double y2) {
  EXPECT_EQ(b.min.x, x1);
  EXPECT_EQ(b.min.y, y1);
  EXPECT_EQ(b.max.x, x2);
  EXPECT_EQ(b.max.y, y2);
}

TEST(BBox, ConstructorsNormaliseButTheTwoPointOne) {
  ExpectBox(BBox(), 0, 0, 0, 0);
  ExpectBox(BBox(3, 4, 1, 2), 1, 2, 3, 4);
  // Two points are kept in the order given, so min may exceed max, unlike with the four numbers
  // above.
  ExpectBox(BBox(DPoint(3, 4), DPoint(1, 2)), 3, 4, 1, 2);
  ExpectBox(BBox(DPoint(5, -1)), 5, -1, 5, -1);
  DPoint points[] = {DPoint(2, 7), DPoint(-1, 3), DPoint(4, 5)};
  ExpectBox(BBox(1, points), 2, 7, 2, 7);
  // Each bound comes from whichever point is extreme: -1 and 3 from the second, 4 from the third,
  // 7 from the first.
  ExpectBox(BBox(3, points), -1, 3, 4, 7);
  ExpectBox(BBox(0, points), 0, 0, 0, 0);
  ExpectBox(BBox(DBox(5, 6, 1, 2)), 5, 6, 1, 2);
  _BBox_Rec rec{1, 2, 3, 4};
  ExpectBox(BBox(rec), 1, 2, 3, 4);
  ExpectBox(BBox(&rec), 1, 2, 3, 4);
  ExpectBox(BBox(static_cast<_BBox_Rec *>(nullptr)), 0, 0, 0, 0);
  const _BBox_Rec back = BBox(3, 4, 1, 2).GetBBox_Rec();
  EXPECT_EQ(back.minX, 1);
  EXPECT_EQ(back.maxY, 4);
}

TEST(BBox, QuartersMeasuresAndScaling) {
  BBox b(0, 0, 10, 20);
  // The first digit picks the half in y, the second the half in x: Quad01 spans x 5 to 10 and y 0
  // to 10.
  struct Case {
    BBox *(BBox::*quad)();
    double x1, y1, x2, y2;
  } cases[] = {{&BBox::Quad00, 0, 0, 5, 10},
               {&BBox::Quad01, 5, 0, 10, 10},
               {&BBox::Quad10, 0, 10, 5, 20},
               {&BBox::Quad11, 5, 10, 10, 20}};
  for (const Case &c : cases) {
    // The quarter is a new object that the caller must free.
    std::unique_ptr<BBox> q((b.*c.quad)());
    ExpectBox(*q, c.x1, c.y1, c.x2, c.y2);
  }
  BBox s(0, 0, 2, 5);
  EXPECT_EQ(s.Size(), 5);
  EXPECT_EQ(s.Width(), 2);
  EXPECT_EQ(s.Height(), 5);
  s *= -2;
  ExpectBox(s, 0, 0, -4, -10); // roles swapped, not reordered
}

TEST(BBox, QuartersOfABoxWiderThanTheLargestDouble) {
  // Its width overflows: the quarters had run to infinity, the upper ones wholly outside the box.
  const double h = 1e308;
  // The width would be 2e308, past the largest double of about 1.8e308, so the middle, 0, must be
  // found without forming it.
  BBox b(-h, -h, h, h);
  struct Case {
    BBox *(BBox::*quad)();
    double x1, y1, x2, y2;
  } cases[] = {{&BBox::Quad00, -h, -h, 0, 0},
               {&BBox::Quad01, 0, -h, h, 0},
               {&BBox::Quad10, -h, 0, 0, h},
               {&BBox::Quad11, 0, 0, h, h}};
  for (const Case &c : cases) {
    std::unique_ptr<BBox> q((b.*c.quad)());
    ExpectBox(*q, c.x1, c.y1, c.x2, c.y2);
    EXPECT_TRUE(b.Contains(q.get()));
  }
}

TEST(BBox, ContainsIntersectsAndUnion) {
  BBox a(0, 0, 10, 10), touching(10, 0, 20, 10), inside(2, 2, 3, 3), apart(11, 0, 12, 1);
  EXPECT_TRUE(a.Contains(&a));
  EXPECT_TRUE(a.Contains(&inside));
  EXPECT_FALSE(a.Contains(&touching));
  EXPECT_FALSE(a.Contains(static_cast<BBox *>(nullptr)));
  // Edges count as part of a box: sharing only x = 10 is enough, while apart starts at 11.
  EXPECT_TRUE(a.Intersects(&touching));
  EXPECT_FALSE(a.Intersects(&apart));
  EXPECT_TRUE(a.Contains(DPoint(10, 5)));
  EXPECT_FALSE(a.Contains(DPoint(10.5, 5)));

  BBox u(DPoint(1, 1));
  u.Union(DPoint(-1, 4));
  ExpectBox(u, -1, 1, 1, 4);
  u.Union(&apart);
  ExpectBox(u, -1, 0, 12, 4);
  DPoint more[] = {DPoint(0, -5), DPoint(20, 0)};
  u.Union(2, more);
  ExpectBox(u, -1, -5, 20, 4);
}

TEST(ValueClasses, PointsAndDBox) {
  IPoint p(3, -3);
  p *= 1.5;
  // The products 4.5 and -4.5 become 4 and -4, not 5 and -5.
  EXPECT_EQ(p, IPoint(4, -4));
  p += IPoint(1, 1);
  p -= IPoint(0, 2);
  EXPECT_EQ(p, IPoint(5, -5));
  EXPECT_NE(p, IPoint(5, 5));
  IPoint big(INT_MAX, INT_MIN);
  big *= 2;
  EXPECT_EQ(big, IPoint(INT_MAX, INT_MIN));
  // Sums and differences past the range are held at its ends as products are (they had
  // overflowed, wrapping to the other end).
  big += IPoint(1, -1);
  EXPECT_EQ(big, IPoint(INT_MAX, INT_MIN));
  big -= IPoint(-1, 1);
  EXPECT_EQ(big, IPoint(INT_MAX, INT_MIN));
  IPoint low(INT_MIN, INT_MAX);
  // Both differences overflow, x downwards and y upwards, so each stays at its own end.
  low -= IPoint(INT_MAX, INT_MIN);
  EXPECT_EQ(low, IPoint(INT_MIN, INT_MAX));
  // INT_MIN + INT_MAX is -1, which is in range, so nothing is held back here.
  low += IPoint(INT_MAX, INT_MIN);
  EXPECT_EQ(low, IPoint(-1, -1));

  DPoint d(1, 2);
  d *= 3;
  d += DPoint(1, 1);
  d -= DPoint(0.5, 0.5);
  EXPECT_EQ(d.x, 3.5);
  EXPECT_EQ(d.y, 6.5);

  DBox box(4, 3, 1, 2); // stored as given
  EXPECT_EQ(box.Width(), -3);
  box.Set(0, 0, 2, 1);
  box *= 2;
  box += DPoint(1, 1);
  // The box is (1, 1) to (5, 3) by now; the union keeps only its 5.
  box.Union(DBox(-1, 0, 3, 8));
  EXPECT_EQ(box.get_Min().x, -1);
  EXPECT_EQ(box.get_Min().y, 0);
  EXPECT_EQ(box.get_Max().x, 5);
  EXPECT_EQ(box.get_Max().y, 8);
}

TEST(ValueClasses, DBoxTransformTakesTheBoxOfTheFourCorners) {
  // A quarter turn about the origin and a shift by (10, 0).
  _exfr_XForm *turn = exfr_XFormCreateUsingCoeffs(0, -1, 10, 1, 0, 0, nullptr);
  ASSERT_NE(turn, nullptr);
  DBox box(1, 2, 3, 5);
  // A point (x, y) goes to (10 - y, x), so y from 2 to 5 gives x from 5 to 8, and x from 1 to 3
  // becomes y.
  box.Transform(turn);
  EXPECT_NEAR(box.min.x, 5, 1e-12);
  EXPECT_NEAR(box.min.y, 1, 1e-12);
  EXPECT_NEAR(box.max.x, 8, 1e-12);
  EXPECT_NEAR(box.max.y, 3, 1e-12);
  exfr_XFormFree(&turn, nullptr);
  DBox same(3, 4, 1, 2);
  same.Transform(nullptr); // the identity: the corners are only put in order
  EXPECT_EQ(same.min.x, 1);
  EXPECT_EQ(same.max.y, 4);
}

} // namespace
