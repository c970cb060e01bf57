// The geometry value classes.
#include "BBox.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "egda.h"
#include "exfr.h"

// ---- DPoint -------------------------------------------------------------------------------------

DPoint::DPoint() {}
DPoint::DPoint(double px, double py) : x(px), y(py) {}
DPoint::DPoint(const DPoint &other) = default;
DPoint::~DPoint() {}
DPoint &DPoint::operator=(const DPoint &other) = default;

DPoint &DPoint::operator*=(double s) {
  x *= s;
  y *= s;
  return *this;
}

DPoint &DPoint::operator+=(DPoint d) {
  x += d.x;
  y += d.y;
  return *this;
}

DPoint &DPoint::operator-=(DPoint d) {
  x -= d.x;
  y -= d.y;
  return *this;
}

// ---- IPoint -------------------------------------------------------------------------------------

namespace {

// trunc(value), held within the 32-bit range (NaN gives 0).
int32_t Truncate(double value) {
  // NaN is the one value unequal to itself. It is caught first because both range tests are false
  // for it, and converting it to an integer is undefined, as is converting a value out of range.
  if (!(value == value)) return 0;
  if (value >= 2147483647.0) return INT32_MAX;
  if (value <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(value);
}

// A sum or difference of two coordinates, held within the 32-bit range.
int32_t Held(int64_t value) {
  // The argument is 64 bits wide, so a sum of two 32-bit values arrives exact and is only then
  // limited: 2147483647 + 1 gives 2147483647. Callers must widen before they add, as the operators
  // below do.
  return static_cast<int32_t>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

} // namespace

IPoint::IPoint() {}
IPoint::IPoint(int px, int py) : x(px), y(py) {}
IPoint::IPoint(const IPoint &other) = default;
IPoint::~IPoint() {}
IPoint &IPoint::operator=(const IPoint &other) = default;
bool IPoint::operator==(const IPoint &other) const { return x == other.x && y == other.y; }
bool IPoint::operator!=(const IPoint &other) const { return !(*this == other); }

IPoint &IPoint::operator*=(double s) {
  // The product is a double cut toward zero: -3 * 0.5 is -1.5 and gives -1.
  x = Truncate(x * s);
  y = Truncate(y * s);
  return *this;
}

IPoint &IPoint::operator+=(IPoint d) {
  x = Held(int64_t{x} + d.x);
  y = Held(int64_t{y} + d.y);
  return *this;
}

IPoint &IPoint::operator-=(IPoint d) {
  x = Held(int64_t{x} - d.x);
  y = Held(int64_t{y} - d.y);
  return *this;
}

// ---- BBox ---------------------------------------------------------------------------------------

BBox::BBox() : min(0, 0), max(0, 0) {}

// Accepts any two opposite corners and puts them in order: (5, 1, 2, 4) becomes minimum (2, 1),
// maximum (5, 4). The constructors from points, a DBox or a record take the corners as given.
BBox::BBox(double x1, double y1, double x2, double y2)
    : min(std::min(x1, x2), std::min(y1, y2)), max(std::max(x1, x2), std::max(y1, y2)) {}

BBox::BBox(DPoint minCorner, DPoint maxCorner) : min(minCorner), max(maxCorner) {}

BBox::BBox(DPoint p) : min(p), max(p) {}

BBox::BBox(int n, DPoint *points) : min(0, 0), max(0, 0) {
  if (n < 1 || !points) return;
  // Starts from the first point rather than from the zero box, which would pull the origin into
  // the result. With one point, Union gets a count of 0 and adds nothing.
  min = max = points[0];
  Union(n - 1, points + 1);
}

BBox::BBox(DBox b) : min(b.min), max(b.max) {}

BBox::BBox(_BBox_Rec r) : min(r.minX, r.minY), max(r.maxX, r.maxY) {}

BBox::BBox(_BBox_Rec *r) : min(0, 0), max(0, 0) {
  if (r) *this = BBox(*r);
}

BBox::BBox(const BBox &other) = default;
BBox::~BBox() {}
BBox &BBox::operator=(const BBox &other) = default;

_BBox_Rec BBox::GetBBox_Rec() { return {min.x, min.y, max.x, max.y}; }

// Scales about the origin, so the box moves as well as grows: 1 .. 3 times 2 becomes 2 .. 6.
BBox &BBox::operator*=(double s) {
  min *= s;
  max *= s;
  return *this;
}

// The box's own value comes first in each call, so a NaN coordinate in p, for which the comparison
// is false, leaves that side unchanged.
void BBox::Union(DPoint p) {
  min.x = std::min(min.x, p.x);
  min.y = std::min(min.y, p.y);
  max.x = std::max(max.x, p.x);
  max.y = std::max(max.y, p.y);
}

void BBox::Union(int n, DPoint *points) {
  if (!points) return;
  for (int i = 0; i < n; ++i) Union(points[i]);
}

void BBox::Union(BBox *b) {
  if (!b) return;
  Union(b->min);
  Union(b->max);
}

double BBox::Size() { return std::max(Width(), Height()); }
double BBox::Width() { return max.x - min.x; }
double BBox::Height() { return max.y - min.y; }
DPoint BBox::get_Min() { return min; }
DPoint BBox::get_Max() { return max; }

namespace {

// The middle of low .. high: low plus half the width, the width's half taken from the halves of
// the ends where the width itself overflows (a box wider than the largest double).
double Halfway(double low, double high) {
  double half = (high - low) * 0.5;
  // For -1.5e308 .. 1.5e308 the width overflows to infinity; the halves give 1.5e308 instead, and
  // the middle comes out as 0. Ends that are themselves infinite are left alone.
  if (std::isinf(half) && std::isfinite(low) && std::isfinite(high)) half = high * 0.5 - low * 0.5;
  return low + half;
}

} // namespace

// In the four quarter names the first digit picks the half in y and the second the half in x: for
// a box 0 .. 4 both ways, Quad01 is x 2 .. 4, y 0 .. 2. Each call returns a new box that the
// caller must delete. Neighbouring quarters share their middle edge.
BBox *BBox::Quad00() {
  const double mx = Halfway(min.x, max.x), my = Halfway(min.y, max.y);
  return new BBox(min.x, min.y, mx, my);
}

BBox *BBox::Quad01() {
  const double mx = Halfway(min.x, max.x), my = Halfway(min.y, max.y);
  return new BBox(mx, min.y, max.x, my);
}

BBox *BBox::Quad10() {
  const double mx = Halfway(min.x, max.x), my = Halfway(min.y, max.y);
  return new BBox(min.x, my, mx, max.y);
}

BBox *BBox::Quad11() {
  const double mx = Halfway(min.x, max.x), my = Halfway(min.y, max.y);
  return new BBox(mx, my, max.x, max.y);
}

// Edges count as inside, so a box contains itself. A null box is not contained, nor is one with a
// NaN coordinate.
bool BBox::Contains(BBox *b) {
  return b && b->min.x >= min.x && b->min.y >= min.y && b->max.x <= max.x && b->max.y <= max.y;
}

bool BBox::Contains(DPoint p) {
  return min.x <= p.x && p.x <= max.x && min.y <= p.y && p.y <= max.y;
}

// Boxes that only touch intersect. The test looks for a gap on each side and negates the result,
// so a NaN coordinate, which shows no gap, counts as meeting, unlike in Contains. The null test
// comes first and does stop the evaluation.
bool BBox::Intersects(BBox *b) {
  // The four tests all made (no early exit), which a search of many boxes cannot predict.
  return b && !((b->min.x > max.x) | (b->min.y > max.y) | (min.x > b->max.x) | (min.y > b->max.y));
}

// ---- DBox ---------------------------------------------------------------------------------------

DBox::DBox() {}
// Unlike the BBox constructor from four numbers, this keeps the corners in the order given, and so
// does Set.
DBox::DBox(double x1, double y1, double x2, double y2) : min(x1, y1), max(x2, y2) {}
DBox::DBox(const DBox &other) = default;
DBox::~DBox() {}
DBox &DBox::operator=(const DBox &other) = default;

void DBox::Set(double x1, double y1, double x2, double y2) {
  min = DPoint(x1, y1);
  max = DPoint(x2, y2);
}

DBox &DBox::operator*=(double s) {
  min *= s;
  max *= s;
  return *this;
}

DBox &DBox::operator+=(DPoint d) {
  min += d;
  max += d;
  return *this;
}

DBox &DBox::operator-=(DPoint d) {
  min -= d;
  max -= d;
  return *this;
}

DPoint DBox::get_Min() { return min; }
DPoint DBox::get_Max() { return max; }
double DBox::Width() { return max.x - min.x; }
double DBox::Height() { return max.y - min.y; }

void DBox::Union(DBox b) {
  min.x = std::min(min.x, b.min.x);
  min.y = std::min(min.y, b.min.y);
  max.x = std::max(max.x, b.max.x);
  max.y = std::max(max.y, b.max.y);
}

// Replaces the box by the upright box around its four transformed corners. All four are needed:
// turning the unit square by 45 degrees puts (0, 0) and (1, 1) on one vertical line, and those two
// alone would give a box without width. Only the corners are followed, not points along the edges.
void DBox::Transform(_exfr_XForm *xform) {
  double corners[8] = {min.x, min.y, min.x, max.y, max.x, max.y, max.x, min.y};
  // The matrix is laid over the corners array and serves as both source and target, so the results
  // are read back from the array: corner i is at 2 * i and 2 * i + 1. If no matrix can be made,
  // the box stays as it was.
  Egda_BaseData *matrix = egda_BaseDataCreate(2, 4, EGDA_TYPE_F64, EGDA_MATRIX, corners, nullptr);
  if (!matrix) return;
  Eerr_ErrorReport *dropped = nullptr;
  exfr_Transform(xform, matrix, matrix, &dropped);
  eerr_DeleteErrorReportEx(&dropped);
  egda_BaseDataDelete(matrix, nullptr);
  min = DPoint(corners[0], corners[1]);
  // Both corners start at the first transformed point and the loop widens them by the other three,
  // which also restores the order when the transform mirrors an axis.
  max = min;
  for (int i = 1; i < 4; ++i) {
    min.x = std::min(min.x, corners[2 * i]);
    min.y = std::min(min.y, corners[2 * i + 1]);
    max.x = std::max(max.x, corners[2 * i]);
    max.y = std::max(max.y, corners[2 * i + 1]);
  }
}
