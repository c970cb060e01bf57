// Generation of a grid/tic group's children from its parameters, the grid axis-aligned with the
// data: the neat line, the tics where grid values meet the frame's edges with their labels, full
// grid lines and crosses. Grid values may be in another projection than the data's; grid lines are
// then followed by halving each stretch until its middle lies within one paper point of the
// straight line (at most ten levels).
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "eant_gridtic.h"
#include "eant_gridticgen_internal.h"
#include "eant_box_internal.h"
#include "eant_group.h"
#include "eant_package_internal.h"
#include "eant_vertex.h"
#include "ecvt.h"
#include "egda_points.h"
#include "eint.h"
#include "ellm.h"
#include "emsc.h"
#include "estr.h"
#include "internal.h"
#include "owned_records.h"
#include "ownership.h"

namespace lower = taviron::lower;
using namespace taviron::eant;

namespace {

// Names the reporter of errors raised by the entry point, Run and NeatLine; the other steps report
// under names of their own, and their callers chain those reports.
constexpr const char *kReporter = "eant_GridTicGroupElementGenerateGridTic";
constexpr double kSideTolerance = 0.05; // data or layer units, for telling a point's side
// Split works at depths 0 to 10, so one stretch gains at most 2^11 - 1 = 2047 points between its
// two ends, however strongly the projection bends it.
constexpr int32_t kMaxDepth = 10;        // of the halving of a projected grid line
constexpr double kHalfPi = M_PI / 2;

// The values index kSideNames, so the two must keep the same order. kNone stands for a point on no
// edge: TicAntCoords turns such a point but does not move it onto an edge.
enum Side { kBottom = 0, kTop = 1, kLeft = 2, kRight = 3, kNone = 4 };
constexpr const char *kSideNames[] = {"Bottom", "Top", "Left", "Right", ""};

using PointsPtr = lower::Owned<Eprj_Points, eprj_PointsFree>;
using IntersectionsPtr = lower::Owned<Eprj_IntersectPtr, eprj_IntersectPtrFree>;

using taviron::eant::gridtic::ElementList;
using taviron::eant::gridtic::HasGenerationData;
using taviron::eant::gridtic::HasLabelText;

struct Point {
  double x, y;
};

// A point of a projected grid line: in grid, data and layer coordinates.
struct LinePoint {
  Point grid, data, layer;
};

// A report below severity 2 still leaves a usable result. The projection and intersection calls
// are judged this way, while the other steps here take the presence of a report as failure.
bool Failed(const lower::CalleeReport &inner) { return inner && inner->severity >= 2; }

// One run over one record. Run first fixes the sizes, frames and projections the steps share, then
// draws the neat line, the X values and the Y values into children_. What has been made stays
// owned here until TakeChildren, so a failed run frees it and the group is not touched.
class Generation {
public:
  Generation(Eant_AnnotationInfo *info, const Eant_GridTic &r, Eant_CoordSysConversion *layer,
             Eant_CoordSysConversion *frame, double rotation)
      : info_(info), r_(r), layer_(layer), frame_(frame), rotation_(rotation) {}

  // Expects a record that has passed the entry point's checks: unitType indexes a table, the
  // corner matrices are read without a test, and a record with destProj needs mapProjection. False
  // after the report.
  bool Run(const Eprj_ProParameters *mapProjection, Eerr_ErrorReport **err);
  // Hands the list over to the caller, who must free it or give it to a group; afterwards this
  // object holds no children.
  Eant_Element *TakeChildren() { return children_.Release(); }
  bool Empty() const { return !children_.head; }

private:
  // ---- Coordinates ----
  Point ToLayer(double x, double y) const {
    // The result starts as the input, so both coordinates have a defined value whatever the
    // conversion writes. FromLayer does the same in the other direction.
    Point p{x, y};
    eant_GridTicConvertMapToMap(frame_, x, y, layer_, &p.x, &p.y);
    return p;
  }
  Point FromLayer(double x, double y) const {
    Point p{x, y};
    eant_GridTicConvertMapToMap(layer_, x, y, frame_, &p.x, &p.y);
    return p;
  }
  // A grid point in data coordinates; `fallback` when the projection fails for it.
  Point GridToData(Point grid, Point fallback);
  // The inverse of GridToData; when the projection fails, the data point itself is returned.
  Point DataToGrid(Point data);
  // The conversion handles both axes in one call; this keeps the x result and PaperY the y result.
  // A length must go through the one for the direction it is drawn in, as the two scales need not
  // agree.
  double PaperX(double length) const {
    double x = length, y = length;
    eant_GridTicConvertPaperToMapScale(layer_, length, length, &x, &y, Text(r_.sizeUnits));
    return x;
  }
  double PaperY(double length) const {
    double x = length, y = length;
    eant_GridTicConvertPaperToMapScale(layer_, length, length, &x, &y, Text(r_.sizeUnits));
    return y;
  }
  // Needs polynomial_ and point_, which Run makes only for a rotation other than zero.
  bool Rotate(Point &p, Eerr_ErrorReport **err);

  // ---- Steps ----
  bool NeatLine(Eerr_ErrorReport **err);
  bool MakeRotationPolynomial(Eerr_ErrorReport **err);
  bool Intersections(bool xValue, double value, std::vector<Eprj_Intersect> &out, Eerr_ErrorReport **err);
  bool MinMaxRotated(const std::vector<Eprj_Intersect> &set, bool turnedX, std::size_t &low, std::size_t &high,
                     Eerr_ErrorReport **err);
  // Changes angle and side in place, so callers pass copies and must use the values that come back
  // for the tic and its label.
  bool TicAntCoords(double x, double y, double &angle, int32_t &side, bool modeX, Point &out, Eerr_ErrorReport **err);
  bool MakeTicAt(const char *name, Point p, double acrossLeft, double acrossRight, double alongBack,
                 double alongForward, double angle, bool clip, bool &made, bool &inside, Eerr_ErrorReport **err);
  bool TicFromMap(const char *name, double x, double y, double angle, bool along, double length,
                  Eerr_ErrorReport **err);
  bool CrossPoint(double gx, double gy, double &x, double &y, double &angle);
  bool IndividualGridTic(bool horizontal, double outside, double inside, double intersect, Eerr_ErrorReport **err);
  bool TicAndLabel(bool horizontal, int32_t side, int32_t i, std::size_t j, Point p, double angle, double outside,
                   double inside, Eerr_ErrorReport **err);
  bool FullGridLines(bool horizontal, Eerr_ErrorReport **err);
  bool ProjectLineSegment(Point p1, Point p2, std::vector<LinePoint> &line, Eerr_ErrorReport **err);
  void Split(const LinePoint &a, const LinePoint &b, int32_t depth, std::vector<LinePoint> &line);
  bool MakeLabel(const char *name, const char *text, Point at, int32_t xAlign, int32_t yAlign, Eant_Element *&made,
                 Eerr_ErrorReport **err);

  // info_, r_, layer_ and frame_ are borrowed and must outlive the run.
  Eant_AnnotationInfo *info_;
  const Eant_GridTic &r_;
  Eant_CoordSysConversion *layer_;
  Eant_CoordSysConversion *frame_;
  // In radians: it is added to tic angles that are built from kHalfPi.
  double rotation_;
  const char *gridUnits_ = nullptr;
  const char *frameUnits_ = nullptr;
  // Scratch for the name of the element being made, overwritten for each one; snprintf cuts a name
  // that does not fit.
  char name_[160] = "";
  double margin_ = 0, labelMargin_ = 0;
  // The data frame widened by the margin, in data coordinates. Intersections are sought on it and
  // sides are told by it, whereas x0_ to y1_ hold the rectangle in layer coordinates.
  double bottom_ = 0, top_ = 0, left_ = 0, right_ = 0;
  double x0_ = 0, y0_ = 0, x1_ = 0, y1_ = 0; // the neat-line rectangle
  double horizOutside_ = 0, horizInside_ = 0, horizIntersect_ = 0;
  double vertOutside_ = 0, vertInside_ = 0, vertIntersect_ = 0;
  // One paper point in layer units: how far the middle of a projected stretch may lie from the
  // straight line.
  double tolerance_ = 0;
  // Set for a frame in decimal degrees that runs across 180, where longitudes are counted on
  // beyond 180.
  bool wrap_ = false;
  ElementList children_;
  lower::MatrixPtr rectangle_;
  lower::CoordBlockPtr block_;
  lower::PolynomialPtr polynomial_;
  // One point for Rotate to transform in place; stays null without a rotation.
  lower::MatrixPtr point_;
  // gridProjection_ also serves as the switch: while it is null, grid and data coordinates differ
  // at most by their units.
  lower::ProjectionPtr mapProjection_, gridProjection_;
  // Buffers of one point, reused by each projection, so a result has to be read out before the
  // next call.
  PointsPtr scratch_, result_;
  lower::MatrixPtr corners_;
  // Owned raw pointers to the box of the last kept X label, 0 for the bottom and 1 for the top.
  // IndividualGridTic frees them when its pass ends.
  Egda_BaseData *labelBoxes_[2] = {nullptr, nullptr};
};

Point Generation::GridToData(Point grid, Point fallback) {
  if (!gridProjection_) return grid;
  scratch_->points[0].x = grid.x;
  scratch_->points[0].y = grid.y;
  lower::CalleeReport inner;
  Eprj_Points *out = eprj_ProjectWithUnits(gridUnits_, gridProjection_.get(), frameUnits_, mapProjection_.get(),
                                           scratch_.get(), result_.get(), &inner);
  // The failure is not reported: one point that cannot be projected costs some accuracy, not the
  // whole grid.
  if (!out || Failed(inner) || out->count < 1) return fallback;
  return {out->points[0].x, out->points[0].y};
}

Point Generation::DataToGrid(Point data) {
  if (!gridProjection_) return data;
  scratch_->points[0].x = data.x;
  scratch_->points[0].y = data.y;
  lower::CalleeReport inner;
  Eprj_Points *out = eprj_ProjectWithUnits(frameUnits_, mapProjection_.get(), gridUnits_, gridProjection_.get(),
                                           scratch_.get(), result_.get(), &inner);
  if (!out || Failed(inner) || out->count < 1) return data;
  return {out->points[0].x, out->points[0].y};
}

// Turns a layer point by the rotation about the frame's centre.
bool Generation::Rotate(Point &p, Eerr_ErrorReport **err) {
  lower::PointView at(*point_);
  at.Set(0, p.x, p.y);
  lower::CalleeReport inner;
  if (!efga_PolyTransCoords(point_.get(), point_.get(), polynomial_.get(), 0, &inner) || inner) {
    lower::ReportChained(err, inner, "getTicAntCoords", 1, "Error transforming point");
    return false;
  }
  p = {at.X(0), at.Y(0)};
  return true;
}

// Makes four separate segments and hangs them under one group, which becomes a single child of the
// result. The rectangle x0_ to y1_ must be set before.
bool Generation::NeatLine(Eerr_ErrorReport **err) {
  lower::CalleeReport inner;
  lower::CoordBlockPtr block(efga_BaseCoordBlockCreate(2, 2, 1, EGDA_TYPE_F64, &inner));
  if (!block || inner) {
    lower::ReportChained(err, inner, kReporter, 5, "Error creating cblock for neatline");
    return false;
  }
  lower::PointView points(*block->parts[0]);
  // Five entries for four sides: side i runs from corner i to corner i + 1, and the repeated first
  // corner closes the rectangle. The order is left, top, right, bottom.
  const Point corners[5] = {{x0_, y0_}, {x0_, y1_}, {x1_, y1_}, {x1_, y0_}, {x0_, y0_}};
  ElementList sides;
  const char *mapUnits = layer_ ? layer_->mapUnits : nullptr;
  for (int32_t i = 0; i < 4; ++i) {
    points.Set(0, corners[i].x, corners[i].y);
    points.Set(1, corners[i + 1].x, corners[i + 1].y);
    Eant_Element *side = eant_PolylineElementSetValues(
        info_, nullptr, layer_, &inner, EANT_ELEMKEY_NAME, "Neat Line Segment", EANT_ELEMKEY_SCALEUNITS,
        static_cast<int>(EEVG_MAP), mapUnits, EANT_ELEMKEY_POSITIONUNITS, static_cast<int>(EEVG_MAP), mapUnits,
        EANT_ELEMKEY_LINESTYLE, static_cast<int>(r_.neatLineStyle), EANT_ELEMKEY_POLYLINECOORDS, 0, block.get(),
        EANT_ELEMKEY_END);
    if (!side || inner) {
      // An element can come back together with a report; it is in no list yet, so it is freed
      // here.
      if (side) eant_ElementFreeElement(&side);
      lower::ReportChained(err, inner, kReporter, 6, "Error creating neatline segment %d element", static_cast<int>(i));
      return false;
    }
    sides.Append(side);
  }
  // The group is made first and then given the sides, so that a failure after they are taken
  // leaves them with a group this call frees, never with one the factory freed.
  Eant_Element *group = eant_GroupElementSetValues(info_, nullptr, layer_, &inner, EANT_ELEMKEY_NAME,
                                                   "Neat Line Group", EANT_ELEMKEY_END);
  if (group && !inner) {
    eant_GroupElementSetValues(info_, group, layer_, &inner, EANT_ELEMKEY_CHILDREN, sides.head, EANT_ELEMKEY_END);
    // The parent link, not the report, tells who owns the sides. Without the release, both the
    // group and this list would free them; if the group did not take them, the list frees them on
    // return.
    if (sides.head && sides.head->parent == group) sides.Release(); // the group holds them now
  }
  if (!group || inner) {
    if (group) eant_ElementFreeElement(&group);
    lower::ReportChained(err, inner, kReporter, 7, "Error creating neatline group element");
    return false;
  }
  children_.Append(group);
  return true;
}

// Composes three moves, with the second argument of each composition applied first: the frame's
// centre to the origin, the turn, and back. For corners spanning 0 to 10 and 0 to 20 the centre is
// (5, 10), so the moves are by (-5, -10) and then (5, 10). Without the outer two the grid would
// swing about the layer's origin.
bool Generation::MakeRotationPolynomial(Eerr_ErrorReport **err) {
  static const char *reporter = "makeRotationPolynomial";
  lower::PointView corners(*r_.frameCorners);
  // Takes the extent over four corners, so the centre does not depend on their order. Run is
  // stricter: it reads corner 0 as the lower left and corner 2 as the upper right.
  double minX = corners.X(0), maxX = minX, minY = corners.Y(0), maxY = minY;
  for (int32_t j = 1; j < 4; ++j) {
    minX = std::fmin(minX, corners.X(j));
    maxX = std::fmax(maxX, corners.X(j));
    minY = std::fmin(minY, corners.Y(j));
    maxY = std::fmax(maxY, corners.Y(j));
  }
  const double cx = (minX + maxX) / 2, cy = (minY + maxY) / 2;
  lower::CalleeReport inner;
  lower::PolynomialPtr toOrigin(eant_TranslatePolynomialCreate(nullptr, -cx, -cy, &inner));
  if (!toOrigin || inner)
    return lower::ReportChained(err, inner, reporter, 1, "Error creating polynomial to move the grid/tics back to the origin"),
           false;
  lower::PolynomialPtr turn(eant_RotatePolynomialCreate(nullptr, rotation_, &inner));
  if (!turn || inner)
    return lower::ReportChained(err, inner, reporter, 2, "Error creating polynomial to rotate the grid/tics"), false;
  lower::PolynomialPtr turned(efga_PolynomialComposition(turn.get(), toOrigin.get(), &inner));
  if (!turned || inner) return lower::ReportChained(err, inner, reporter, 3, "Error composition polynomials"), false;
  lower::PolynomialPtr back(eant_TranslatePolynomialCreate(nullptr, cx, cy, &inner));
  if (!back || inner)
    return lower::ReportChained(err, inner, reporter, 4,
                                "Error creating polynomial to move the grid/tics back where they were"),
           false;
  polynomial_.reset(efga_PolynomialComposition(back.get(), turned.get(), &inner));
  if (!polynomial_ || inner) return lower::ReportChained(err, inner, reporter, 5, "Error compositing polynomials"), false;
  return true;
}

// The points where the line of a grid value meets the frame, in data coordinates, with the angle
// of the grid's y direction there; fewer than two count as none.
bool Generation::Intersections(bool xValue, double value, std::vector<Eprj_Intersect> &out, Eerr_ErrorReport **err) {
  out.clear();
  if (!gridProjection_) {
    // Without a projection the line is straight and meets two opposite edges. Nothing here asks
    // whether the value lies within the frame: for one outside, MakeTicAt makes no tic and the
    // clipping in FullGridLines leaves no line.
    double v = value;
    ecvt_UnitsConvertByName(&value, gridUnits_, &v, frameUnits_, 1, nullptr);
    if (xValue)
      out = {{v, bottom_, kHalfPi}, {v, top_, kHalfPi}};
    else
      out = {{left_, v, kHalfPi}, {right_, v, kHalfPi}};
    return true;
  }
  const char *reporter =
      xValue ? "getDestNeatlineXIntersectionsAndTicAngles" : "getDestNeatlineYIntersectionsAndTicAngles";
  lower::CalleeReport inner;
  IntersectionsPtr set((xValue ? eprj_IntersectXcoordWithFrame : eprj_IntersectYcoordWithFrame)(
      frameUnits_, mapProjection_.get(), corners_.get(), gridUnits_, gridProjection_.get(), value, &inner));
  if (!set || Failed(inner)) {
    lower::ReportChained(err, inner, reporter, 1, xValue ? "Error intersecting X-coord with frame"
                                                         : "Error intersecting Y-coord with frame");
    return false;
  }
  // A value whose line misses the frame is no error: out stays empty and the callers go on to the
  // next value.
  if (set->count < 2) return true;
  out.reserve(static_cast<std::size_t>(set->count));
  for (int32_t j = 0; j < set->count; ++j) {
    Eprj_Intersect at = *set->intersects[j];
    // Brings a longitude into the frame's own count: in a frame from 170 to 190, an intersection
    // at -175 becomes 185 and can then be matched with the right edge.
    if (wrap_ && at.x < 0) at.x += 360;
    out.push_back(at);
  }
  return true;
}

// Finds the indices of the two outermost intersections once they are turned, by x when turnedX is
// set and by y otherwise. The set must not be empty, since both indices start at 0 and would then
// point at nothing.
bool Generation::MinMaxRotated(const std::vector<Eprj_Intersect> &set, bool turnedX, std::size_t &low,
                               std::size_t &high, Eerr_ErrorReport **err) {
  static const char *reporter = "getMinMaxRotatedCoords";
  if (!polynomial_) return lower::Report(err, reporter, 1, "Invalid rotation polynomial"), false;
  double least = 1.7976931348623157e308, most = -1.7976931348623157e308;
  low = high = 0;
  for (std::size_t j = 0; j < set.size(); ++j) {
    Point p = ToLayer(set[j].x, set[j].y);
    lower::CalleeReport inner;
    if (!Rotate(p, &inner)) return lower::ReportChained(err, inner, reporter, 3, "Error transforming point"), false;
    const double v = turnedX ? p.x : p.y;
    // The comparisons are strict, so of equal points the first is kept; with a single point low
    // and high are the same.
    if (v < least) least = v, low = j;
    if (v > most) most = v, high = j;
  }
  return true;
}

// A data point and tic angle in layer coordinates; with a rotation the point is turned and moved
// along its tic onto the neat-line rectangle's edge of its side.
bool Generation::TicAntCoords(double x, double y, double &angle, int32_t &side, bool modeX, Point &out,
                              Eerr_ErrorReport **err) {
  static const char *reporter = "getTicAntCoords";
  out = ToLayer(x, y);
  // Without a rotation the intersection already lies on the edge, so angle and side stay as they
  // came in.
  if (rotation_ == 0) return true;
  angle += rotation_;
  if (!Rotate(out, err)) return false;
  const double t = kSideTolerance;
  // After a turn, the line of an X value may have met the left or right edge of the data frame and
  // still belong at the rectangle's bottom or top. If its x lies within the rectangle it goes to
  // the nearer of the two, at equal distance to the bottom.
  if (modeX && (side == kLeft || side == kRight) && out.x >= x0_ - t && out.x <= x1_ + t)
    side = std::fabs(out.y - y1_) < std::fabs(out.y - y0_) ? kTop : kBottom;
  // The same for Y values: a point from the bottom or top edge goes to the nearer of left and
  // right, at equal distance to the right.
  if (!modeX && (side == kBottom || side == kTop) && out.y >= y0_ - t && out.y <= y1_ + t)
    side = std::fabs(out.x - x0_) < std::fabs(out.x - x1_) ? kLeft : kRight;
  // A tic parallel to the edge it must be moved onto never meets it.
  constexpr double kParallel = 1e-12;
  if (side == kBottom || side == kTop) {
    if (std::fabs(std::sin(angle)) < kParallel)
      return lower::Report(err, reporter, 2, "Gridline segment parallel to horizontal edge of frame"), false;
    const double edge = side == kBottom ? y0_ : y1_;
    // Slides the point along the tic's direction. At 45 degrees a point (10, 3) with the edge at y
    // = 5 moves to x = 10 + 2 / 1, giving (12, 5). The test above keeps the tangent away from
    // zero.
    out.x += (edge - out.y) / std::tan(angle);
    out.y = edge;
  } else if (side == kLeft || side == kRight) {
    // The line of a Y value runs across the angle, at angle - 90 degrees. It is vertical just when
    // the sine of the angle is zero, so the test is the same as for the horizontal edges.
    if (std::fabs(std::sin(angle)) < kParallel)
      return lower::Report(err, reporter, 3, "Gridline segment parallel to vertical edge of frame"), false;
    const double edge = side == kLeft ? x0_ : x1_;
    // The slope is that of the line across the angle: at 100 degrees it is tan 10, about 0.176, so
    // moving 2 to the right raises the point by about 0.35.
    out.y += std::tan(angle - kHalfPi) * (edge - out.x);
    out.x = edge;
  }
  return true;
}

// A tic whose point lies inside the neat-line rectangle (with the side tolerance).
bool Generation::MakeTicAt(const char *name, Point p, double acrossLeft, double acrossRight, double alongBack,
                           double alongForward, double angle, bool clip, bool &made, bool &inside,
                           Eerr_ErrorReport **err) {
  const double t = kSideTolerance;
  // Tells the caller two things apart: inside, that the point may carry a label, and made, that a
  // tic came out of it. A point outside yields neither and is not an error.
  inside = p.x >= x0_ - t && p.x <= x1_ + t && p.y >= y0_ - t && p.y <= y1_ + t;
  made = false;
  if (!inside) return true;
  lower::CalleeReport inner;
  Eant_Element *list = nullptr;
  // The stroke across the angle takes the style of the vertical lines and the stroke along it that
  // of the horizontal ones, so a caller picks the style through the lengths it leaves at zero.
  made = eant_GridTicMakeTic(info_, layer_, &list, block_.get(), name, p.x, p.y, acrossLeft, acrossRight,
                             r_.vertLineStyle, alongBack, alongForward, r_.horizLineStyle, angle, clip ? 1 : 0,
                             rectangle_.get(), nullptr, &inner) == 1;
  // Taken before the report is looked at, so that parts made ahead of a failure are owned and
  // freed with the other children.
  children_.Take(list);
  if (inner) return lower::ReportChained(err, inner, "makeTic", 1, "Error creating tic"), false;
  return true;
}

// Draws one stroke of a cross, centred on the point: a length of 4 gives 2 to each side. The X
// pass draws it along the grid's y and the Y pass across it, and the two together form the cross.
bool Generation::TicFromMap(const char *name, double x, double y, double angle, bool along, double length,
                            Eerr_ErrorReport **err) {
  static const char *reporter = "makeTicFromMap";
  // With no side the point is turned but not pulled onto an edge; a cross belongs inside the
  // frame. Its strokes are clipped to the rectangle instead.
  int32_t side = kNone;
  Point p;
  lower::CalleeReport inner;
  if (!TicAntCoords(x, y, angle, side, true, p, &inner))
    return lower::ReportChained(err, inner, reporter, 1, "Error converting to map coordinate in annotation layer"),
           false;
  bool made = false, inside = false;
  const double half = length / 2;
  if (!MakeTicAt(name, p, along ? 0 : half, along ? 0 : half, along ? half : 0, along ? half : 0, angle, true, made,
                 inside, &inner))
    return lower::ReportChained(err, inner, reporter, 2, "Error making the tic"), false;
  return true;
}

// Where two grid values cross, in data coordinates, and the direction of the grid's y there.
bool Generation::CrossPoint(double gx, double gy, double &x, double &y, double &angle) {
  if (!gridProjection_) {
    double in[2] = {gx, gy}, outValues[2] = {gx, gy};
    ecvt_UnitsConvertByName(in, gridUnits_, outValues, frameUnits_, 2, nullptr);
    x = outValues[0];
    y = outValues[1];
    angle = kHalfPi;
    return true;
  }
  const Point a = GridToData({gx, gy}, {gx, gy});
  // The direction is measured, not computed: a second point 0.05 grid units further in y is
  // projected too. If that fails it falls back to the first point, the difference is zero and the
  // angle becomes 0.
  const Point b = GridToData({gx, gy + 0.05}, a);
  x = a.x;
  y = a.y;
  const double dx = b.x - a.x, dy = b.y - a.y;
  angle = dx == 0 && dy == 0 ? 0 : std::atan2(dy, dx);
  return true;
}

bool Generation::MakeLabel(const char *name, const char *text, Point at, int32_t xAlign, int32_t yAlign,
                           Eant_Element *&made, Eerr_ErrorReport **err) {
  std::string own(text); // the maker cuts trailing blanks in place; the record stays as it is
  eant_GridTicMakeLabel(info_, layer_, &made, name, own.data(), at.x, at.y, 0, xAlign, yAlign, r_.labelTextStyle,
                        r_.labelSizeUnits, r_.labelSize, nullptr, nullptr, err);
  // Failure is read from the caller's report, so a caller must pass one to learn of it. It must
  // also free made on failure, as TicAndLabel does.
  return !err || !*err;
}

// One tic of a grid value and its label: bottom and top tics of X values (labels thinned against
// the last kept label of their side), left and right tics of Y values.
bool Generation::TicAndLabel(bool horizontal, int32_t side, int32_t i, std::size_t j, Point p, double angle,
                             double outside, double inside, Eerr_ErrorReport **err) {
  const char *reporter = horizontal ? "doHorizontalTicAndLabel" : "doVerticalTicAndLabel";
  // The label stands beyond the outer end of the tic: with a margin of 2 and an outside length of
  // 3 it is placed 5 from the edge.
  const double d = labelMargin_ + outside;
  double back = 0, forward = 0, left = 0, right = 0, labelAngle = 0;
  int32_t xAlign = EEVG_XCENTER;
  // Back and forward run along the angle, left and right across it, so the side decides which of
  // them points out of the frame. With an upright grid (90 degrees) the label directions come to
  // 270 for the bottom, 90 for the top, 360 for the right and 180 for the left. Left and right
  // labels are aligned so that their text grows away from the frame.
  switch (side) {
  case kBottom: back = outside, forward = inside, labelAngle = angle + M_PI; break;
  case kTop: back = inside, forward = outside, labelAngle = angle; break;
  case kRight: left = inside, right = outside, labelAngle = angle + 3 * kHalfPi, xAlign = EEVG_LEFT; break;
  default: left = outside, right = inside, labelAngle = angle + kHalfPi, xAlign = EEVG_RIGHT; break;
  }
  std::snprintf(name_, sizeof name_, horizontal ? "%s horizontal grid/tic %ld:%ld" : "%s vertical grid/tic %ld:%ld",
                kSideNames[side], static_cast<long>(i), static_cast<long>(j));
  bool made = false, in = false;
  lower::CalleeReport inner;
  if (!MakeTicAt(name_, p, left, right, back, forward, angle, false, made, in, &inner))
    return lower::ReportChained(err, inner, reporter, 1, horizontal ? "Error creating horizontal tic"
                                                                    : "Error creating vertical tic"),
           false;
  const Estr_StringList *labels = horizontal ? r_.horizLabels : r_.vertLabels;
  // A list may be shorter than the number of tics; the tics past its end, and those with an empty
  // text, go without a label.
  const char *text = labels && i < labels->count && labels->strings ? labels->strings[i] : nullptr;
  if (!text || !*text) return true;
  // A label normally needs its tic. With full grid lines the pass has no inside length, so a point
  // within the rectangle is enough, even when no tic came out.
  if (!made && !(in && (horizontal ? r_.horizFullGrid : r_.vertFullGrid) == 1)) return true;
  std::snprintf(name_, sizeof name_, horizontal ? "%s horizontal label %ld:%ld" : "%s vertical label %ld:%ld",
                kSideNames[side], static_cast<long>(i), static_cast<long>(j));
  const Point at{p.x + d * std::cos(labelAngle), p.y + d * std::sin(labelAngle)};
  Eant_Element *label = nullptr;
  if (!MakeLabel(name_, text, at, xAlign, EEVG_YCENTER, label, &inner)) {
    eant_ElementListFree(&label);
    return lower::ReportChained(err, inner, reporter, 2, "Error returned from eant_GridTicMakeLabel"), false;
  }
  if (!label) return true;
  if (!horizontal) {
    children_.Append(label);
    return true;
  }
  // Thinning: a label whose box reaches into the last kept label's box of its side is dropped.
  Egda_BaseData *&kept = labelBoxes_[side == kTop ? 1 : 0];
  lower::MatrixPtr box(eant_ElementRotatedBoundingBoxGet(label, nullptr, nullptr));
  lower::PointView boxPoints, keptPoints;
  // A label whose box cannot be had could not be compared with its neighbours, so it is left out
  // without a report.
  if (!box || !lower::ViewPoints(box.get(), boxPoints) || boxPoints.n < 1) {
    eant_ElementListFree(&label);
    return true;
  }
  if (kept && lower::ViewPoints(kept, keptPoints) && keptPoints.n > 0) {
    double least = keptPoints.X(0), most = least;
    for (int32_t c = 1; c < keptPoints.n; ++c) least = std::fmin(least, keptPoints.X(c)), most = std::fmax(most, keptPoints.X(c));
    for (int32_t c = 0; c < boxPoints.n; ++c) {
      // Corners are compared in x alone and strictly: with a kept box from 10 to 20, one starting
      // at 18 is dropped and one starting at 20 stays. Grid values are taken in order, so the
      // earlier label wins.
      if (boxPoints.X(c) > least && boxPoints.X(c) < most) {
        eant_ElementListFree(&label);
        return true;
      }
    }
  }
  egda_BaseDataDelete(kept, nullptr);
  // The slot changes only when a label is kept; a dropped one therefore does not push out the
  // labels after it.
  kept = box.release();
  children_.Append(label);
  return true;
}

// For each grid value of one axis: find where its line meets the frame, make a tic and label at
// the points that fall on this axis's sides, then the strokes where it crosses the other axis's
// values. A count of zero makes nothing and succeeds.
bool Generation::IndividualGridTic(bool horizontal, double outside, double inside, double intersect,
                                   Eerr_ErrorReport **err) {
  const char *reporter = horizontal ? "doIndividualHorizGridTic" : "doIndividualVertGridTic";
  // Frees the boxes on each way out, errors included, and clears the slots so the next pass does
  // not compare with stale labels.
  struct Boxes { // the label boxes of this pass
    Egda_BaseData **boxes;
    ~Boxes() {
      for (int k = 0; k < 2; ++k) egda_BaseDataDelete(boxes[k], nullptr), boxes[k] = nullptr;
    }
  } boxes{labelBoxes_};
  const int32_t count = horizontal ? r_.horizNumberOfTics : r_.vertNumberOfTics;
  const double start = horizontal ? r_.horizStartPos : r_.vertStartPos;
  const double spacing = horizontal ? r_.horizSpacing : r_.vertSpacing;
  const int32_t crossCount = horizontal ? r_.vertNumberOfTics : r_.horizNumberOfTics;
  const double crossStart = horizontal ? r_.vertStartPos : r_.horizStartPos;
  const double crossSpacing = horizontal ? r_.vertSpacing : r_.horizSpacing;
  const int32_t fullGrid = horizontal ? r_.horizFullGrid : r_.vertFullGrid;
  // The side of an intersection, in the pass's order of sides.
  const auto sideOf = [&](double x, double y) -> int32_t {
    const double t = kSideTolerance;
    const bool b = std::fabs(y - bottom_) <= t, tp = std::fabs(y - top_) <= t;
    const bool l = std::fabs(x - left_) <= t, rt = std::fabs(x - right_) <= t;
    // At a corner two edges match at once. The pass asks for its own sides first, so that a corner
    // point still gets its tic instead of being passed over below.
    if (horizontal) return b ? kBottom : tp ? kTop : l ? kLeft : rt ? kRight : kNone;
    return l ? kLeft : rt ? kRight : b ? kBottom : tp ? kTop : kNone;
  };
  std::vector<Eprj_Intersect> set;
  lower::CalleeReport inner;
  for (int32_t i = 0; i < count; ++i) {
    // Computed from the index, not summed up, so rounding does not build up along the axis: start
    // 100 and spacing 50 give 250 for index 3.
    const double value = i * spacing + start;
    if (!Intersections(horizontal, value, set, &inner)) {
      const char *text = horizontal ? "Error getting X-intersections" : "Error getting Y-intersections";
      return lower::ReportChained(err, inner, reporter, gridProjection_ ? 2 : 3, "%s", text), false;
    }
    std::vector<std::size_t> used;
    // A bent line can meet the frame more than twice. Once turned, only its two outermost points
    // are carried to the rectangle's edges; an empty set must not reach MinMaxRotated.
    if (rotation_ != 0 && !set.empty()) {
      std::size_t low = 0, high = 0;
      if (!MinMaxRotated(set, !horizontal, low, high, &inner))
        return lower::ReportChained(err, inner, reporter, 4, "Error reported from getMinMaxRotatedCoords"), false;
      used.push_back(low);
      // Equal indices would put the same tic and label there twice.
      if (high != low) used.push_back(high);
    } else {
      for (std::size_t j = 0; j < set.size(); ++j) used.push_back(j);
    }
    for (std::size_t j : used) {
      int32_t side = sideOf(set[j].x, set[j].y);
      double angle = set[j].angle;
      Point p;
      if (!TicAntCoords(set[j].x, set[j].y, angle, side, horizontal, p, &inner))
        return lower::ReportChained(err, inner, reporter, 5, "Error converting to annotation layer coord"), false;
      const bool ticSide = horizontal ? (side == kBottom || side == kTop) : (side == kLeft || side == kRight);
      // The line of an X value that leaves through the left or right edge gets no tic there, and
      // likewise a Y value at the bottom or top.
      if (!ticSide) continue;
      if (!TicAndLabel(horizontal, side, i, j, p, angle, outside, inside, &inner))
        return lower::ReportChained(err, inner, reporter, 6, horizontal ? "Error creating horizontal tic"
                                                                        : "Error creating vertical tic"),
               false;
    }
    // Full grid lines already show the crossings, and a stroke without length or without values on
    // the other axis has nothing to draw.
    if (fullGrid != 0 || intersect <= 0 || crossCount <= 0) continue;
    std::snprintf(name_, sizeof name_, "Intersect grid/tic %d", static_cast<int>(i));
    const std::string name(name_);
    for (int32_t k = 0; k < crossCount; ++k) {
      const double other = k * crossSpacing + crossStart;
      double x = 0, y = 0, angle = 0;
      // CrossPoint takes the X value first in either pass, hence the swap.
      CrossPoint(horizontal ? value : other, horizontal ? other : value, x, y, angle);
      if (!TicFromMap(name.c_str(), x, y, angle, horizontal, intersect, &inner))
        return lower::ReportChained(err, inner, reporter, 7, horizontal ? "Error creating horizontal intersection tic"
                                                                        : "Error creating vertical intersection tic"),
               false;
    }
  }
  return true;
}

// Adds the points strictly between a and b in order: first half, middle, second half. The ends are
// left to the caller, which keeps shared points from being stored twice.
void Generation::Split(const LinePoint &a, const LinePoint &b, int32_t depth, std::vector<LinePoint> &line) {
  if (depth > kMaxDepth) return;
  LinePoint m;
  // The middle is taken in grid coordinates, where the line is straight; halving in data
  // coordinates would follow the chord and not the curve.
  m.grid = {(a.grid.x + b.grid.x) / 2, (a.grid.y + b.grid.y) / 2};
  // Stands in when the middle cannot be projected, so that a failed point does not throw the line
  // off its course.
  const Point straight{(a.data.x + b.data.x) / 2, (a.data.y + b.data.y) / 2};
  m.data = GridToData(m.grid, straight);
  m.layer = ToLayer(m.data.x, m.data.y);
  // Measured in layer coordinates, where the tolerance is given.
  const double dx = m.layer.x - (a.layer.x + b.layer.x) / 2, dy = m.layer.y - (a.layer.y + b.layer.y) / 2;
  if (std::hypot(dx, dy) <= tolerance_) return;
  Split(a, m, depth + 1, line);
  line.push_back(m);
  Split(m, b, depth + 1, line);
}

// Takes the ends in data coordinates and keeps them exactly as given; the line has at least two
// points, which the end handling in FullGridLines relies on.
bool Generation::ProjectLineSegment(Point p1, Point p2, std::vector<LinePoint> &line, Eerr_ErrorReport **) {
  line.clear();
  const LinePoint a{DataToGrid(p1), p1, ToLayer(p1.x, p1.y)};
  const LinePoint b{DataToGrid(p2), p2, ToLayer(p2.x, p2.y)};
  line.push_back(a);
  Split(a, b, 0, line);
  line.push_back(b);
  return true;
}

// Joins neighbouring intersections of each grid value by a line, turns and lengthens it when there
// is a rotation, clips it to the rectangle and makes one polyline of what is left.
bool Generation::FullGridLines(bool horizontal, Eerr_ErrorReport **err) {
  const char *reporter = horizontal ? "doFullHorizGridTic" : "doFullVertGridTic";
  const int32_t count = horizontal ? r_.horizNumberOfTics : r_.vertNumberOfTics;
  const double start = horizontal ? r_.horizStartPos : r_.vertStartPos;
  const double spacing = horizontal ? r_.horizSpacing : r_.vertSpacing;
  const int32_t style = horizontal ? r_.horizLineStyle : r_.vertLineStyle;
  std::vector<Eprj_Intersect> set;
  std::vector<LinePoint> line;
  lower::CalleeReport inner;
  for (int32_t i = 0; i < count; ++i) {
    const double value = i * spacing + start;
    if (!Intersections(horizontal, value, set, &inner)) {
      const char *text = horizontal ? "Error getting X-intersections" : "Error getting Y-intersections";
      return lower::ReportChained(err, inner, reporter, gridProjection_ ? 1 : 2, "%s", text), false;
    }
    // Written as j + 1 < size because size - 1 would wrap round for an empty set. Four
    // intersections give three stretches.
    for (std::size_t j = 0; j + 1 < set.size(); ++j) {
      const Point p1{set[j].x, set[j].y}, p2{set[j + 1].x, set[j + 1].y};
      if (gridProjection_) {
        ProjectLineSegment(p1, p2, line, &inner);
      } else {
        // Without a projection a straight piece needs just its ends; the grid coordinates are
        // filled with the data ones, as nothing below reads them.
        line = {{p1, p1, ToLayer(p1.x, p1.y)}, {p2, p2, ToLayer(p2.x, p2.y)}};
      }
      lower::MatrixPtr matrix(egda_BaseDataCreate(2, static_cast<int32_t>(line.size()), EGDA_TYPE_F64,
                                                  EGDA_MATRIX, nullptr, &inner));
      if (!matrix || inner)
        return lower::ReportChained(err, inner, reporter, gridProjection_ ? 3 : 4, "Error creating matrix for gridline"),
               false;
      lower::PointView points(*matrix);
      for (std::size_t k = 0; k < line.size(); ++k)
        points.Set(static_cast<int32_t>(k), line[k].layer.x, line[k].layer.y);
      if (rotation_ != 0) {
        if (!efga_PolyTransCoords(matrix.get(), matrix.get(), polynomial_.get(), 0, &inner) || inner)
          return lower::ReportChained(err, inner, reporter, horizontal ? 5 : 4, "Error transforming gridline"), false;
        // Each end is carried along its last piece onto the rectangle's edge it falls short of.
        const int32_t n = points.n;
        // After the turn an end may lie inside the rectangle, and clipping can shorten a line but
        // not lengthen it; so the ends are drawn out first.
        for (int32_t end : {0, n - 1}) {
          // The neighbour that gives the end its direction. For a line of two points this is the
          // other end.
          const int32_t near = end == 0 ? 1 : n - 2;
          const double dx = points.X(end) - points.X(near), dy = points.Y(end) - points.Y(near);
          const bool first = end == 0;
          if (horizontal) {
            // Comparing with the opposite end tells which edge this end is heading for.
            const bool upper = points.Y(end) >= points.Y(first ? n - 1 : 0);
            const double edge = upper ? y1_ : y0_;
            // An end on or past its edge stays as it is; the clipping cuts off what sticks out.
            if (upper ? points.Y(end) >= edge : points.Y(end) <= edge) continue;
            if (dy == 0)
              return lower::Report(err, reporter, upper ? 6 : 7, "Gridline segment parallel to horizontal edge of frame"),
                     false;
            // Follows the slope of the last piece: from (2, 4) to (4, 8) with the edge at 10 the
            // slope is 2 and the end moves to (5, 10). An upright piece keeps its x, which avoids
            // the division by zero.
            const double x = dx == 0 ? points.X(end) : points.X(end) + (edge - points.Y(end)) / (dy / dx);
            points.Set(end, x, edge);
          } else {
            const bool rightEnd = points.X(end) >= points.X(first ? n - 1 : 0);
            const double edge = rightEnd ? x1_ : x0_;
            if (rightEnd ? points.X(end) >= edge : points.X(end) <= edge) continue;
            if (dx == 0)
              return lower::Report(err, reporter, rightEnd ? 6 : 5, "Gridline segment parallel to vertical edge of frame"),
                     false;
            // The same with the axes exchanged: from (6, 6) to (10, 8) with the edge at 12 the
            // slope is 0.5 and the end moves to (12, 9).
            points.Set(end, edge, points.Y(end) + (edge - points.X(end)) * (dy / dx));
          }
        }
      }
      lower::CoordBlockPtr clipped(efga_ClipPolylineToRectangle(matrix.get(), rectangle_.get(), &inner));
      if (inner)
        return lower::ReportChained(err, inner, reporter, horizontal ? 8 : 7,
                                    horizontal ? "Error clipping full horizontal grid segment"
                                               : "Error clipping full vertical grid segment"),
               false;
      // No block and no report means that nothing of the stretch lies in the rectangle.
      if (!clipped) continue;
      std::snprintf(name_, sizeof name_, horizontal ? "Full horizontal grid segment %d" : "Full vertical grid segment %d",
                    static_cast<int>(i));
      const char *mapUnits = layer_ ? layer_->mapUnits : nullptr;
      Eant_Element *polyline = eant_PolylineElementSetValues(
          info_, nullptr, layer_, &inner, EANT_ELEMKEY_NAME, name_, EANT_ELEMKEY_SCALEUNITS, static_cast<int>(EEVG_MAP),
          mapUnits, EANT_ELEMKEY_POSITIONUNITS, static_cast<int>(EEVG_MAP), mapUnits, EANT_ELEMKEY_LINESTYLE,
          static_cast<int>(style), EANT_ELEMKEY_POLYLINECOORDS, 0, clipped.get(), EANT_ELEMKEY_END);
      if (!polyline || inner) {
        if (polyline) eant_ElementFreeElement(&polyline);
        return lower::ReportChained(err, inner, reporter, 8,
                                    horizontal ? "Error creating full horizontal grid segment"
                                               : "Error creating full vertical grid segment"),
               false;
      }
      children_.Append(polyline);
    }
  }
  return true;
}

bool Generation::Run(const Eprj_ProParameters *mapProjection, Eerr_ErrorReport **err) {
  // Indexed by unitType, GT_METERS to GT_DD in that order; both degree types are handled as
  // decimal degrees. HasGenerationData has checked the range.
  static constexpr const char *kGridUnits[] = {"meters", "feet", "dd", "dd"};
  gridUnits_ = kGridUnits[r_.unitType];
  frameUnits_ = frame_ ? frame_->mapUnits : nullptr;
  margin_ = PaperX(r_.neatLineMargin);
  labelMargin_ = PaperX(r_.labelMargin);
  lower::PointView corners(*r_.frameCorners), dataCorners(*r_.frameDataCorners);
  // Corner 0 is the lower left and corner 2 the upper right, both moved outwards: (100, 200) with
  // a margin of 5 gives (95, 195).
  x0_ = corners.X(0) - margin_;
  y0_ = corners.Y(0) - margin_;
  x1_ = corners.X(2) + margin_;
  y1_ = corners.Y(2) + margin_;
  lower::CalleeReport inner;
  // Needs the rectangle from just above. The neat line comes first in the list of children, ahead
  // of tics and grid lines.
  if (r_.neatLineFlag == 1 && !NeatLine(err)) return false;
  wrap_ = frameUnits_ && estr_Eqic(frameUnits_, "dd") && dataCorners.X(0) <= 180 && dataCorners.X(2) > 180;
  // The data frame expanded by the margin, through the layer.
  Point upperLeft = ToLayer(dataCorners.X(0), dataCorners.Y(2));
  Point lowerRight = ToLayer(dataCorners.X(2), dataCorners.Y(0));
  // The margin is in layer units, so it cannot be added to data coordinates: the two corners go to
  // the layer, are moved outwards there and come back.
  upperLeft = FromLayer(upperLeft.x - margin_, upperLeft.y + margin_);
  lowerRight = FromLayer(lowerRight.x + margin_, lowerRight.y - margin_);
  left_ = upperLeft.x;
  top_ = upperLeft.y;
  right_ = lowerRight.x;
  bottom_ = lowerRight.y;
  // Tics of X values run up and down, so their lengths are scaled in y; those of Y values run
  // sideways and are scaled in x.
  horizOutside_ = PaperY(r_.horizLengthOutside);
  horizInside_ = PaperY(r_.horizLengthInside);
  horizIntersect_ = PaperY(r_.horizLengthIntersect);
  vertOutside_ = PaperX(r_.vertLengthOutside);
  vertInside_ = PaperX(r_.vertLengthInside);
  vertIntersect_ = PaperX(r_.vertLengthIntersect);
  tolerance_ = 1;
  double unused = 0;
  eant_GridTicConvertPaperToMapScale(layer_, 1, 1, &tolerance_, &unused, "points");
  rectangle_.reset(egda_BaseDataCreate(2, 2, EGDA_TYPE_F64, EGDA_MATRIX, nullptr, &inner));
  if (!rectangle_ || inner)
    return lower::ReportChained(err, inner, kReporter, 8, "Error returned from efga_MatrixCreate"), false;
  lower::PointView(*rectangle_).Set(0, x0_, y0_);
  lower::PointView(*rectangle_).Set(1, x1_, y1_);
  block_.reset(efga_BaseCoordBlockCreate(2, 2, 1, EGDA_TYPE_F64, &inner));
  if (!block_ || inner) return lower::ReportChained(err, inner, kReporter, 8, "Error creating cblock for tics"), false;
  // Must be ready before the passes: with a rotation, each intersection and grid line goes through
  // this polynomial.
  if (rotation_ != 0) {
    if (!MakeRotationPolynomial(&inner))
      return lower::ReportChained(err, inner, kReporter, 9, "Error creating rotation polynomial"), false;
    point_.reset(egda_BaseDataCreate(2, 1, EGDA_TYPE_F64, EGDA_MATRIX, nullptr, &inner));
    if (!point_ || inner) return lower::ReportChained(err, inner, kReporter, 10, "Error creating point matrix"), false;
  }
  // GenerationRecord has already refused a record with destProj when no map projection was given.
  // Without destProj these members stay null and the steps take their unprojected branches.
  if (r_.destProj) {
    Eint_InitToolkitData *toolkit = eint_GetInit();
    mapProjection_.reset(eprj_ProjectionInit(toolkit, mapProjection, &inner));
    if (!mapProjection_ || inner)
      return lower::ReportChained(err, inner, kReporter, 11, "Error returned from eprj_ProjectionInit for mapProjection"),
             false;
    gridProjection_.reset(eprj_ProjectionInit(toolkit, r_.destProj, &inner));
    if (!gridProjection_ || inner)
      return lower::ReportChained(err, inner, kReporter, 12,
                                  "Error returned from eprj_ProjectionInit for destProjection"),
             false;
    scratch_.reset(eprj_PointsCreate(1, &inner));
    if (scratch_ && !inner) result_.reset(eprj_PointsCreate(1, &inner));
    corners_.reset(egda_BaseDataCreate(2, 4, EGDA_TYPE_F64, EGDA_MATRIX, nullptr, &inner));
    if (!scratch_ || !result_ || !corners_ || inner)
      return lower::ReportChained(err, inner, kReporter, 13, "Error returned from efga_MatrixCreate"), false;
    lower::PointView frameCorners(*corners_);
    // The widened frame, going round from the lower left by way of the upper left, so that
    // projected lines are met at the same edges that sideOf tests.
    frameCorners.Set(0, left_, bottom_);
    frameCorners.Set(1, left_, top_);
    frameCorners.Set(2, right_, top_);
    frameCorners.Set(3, right_, bottom_);
  }
  if (r_.horizFullGrid == 1) {
    // With full grid lines the tics keep just their outside part; the inside part and the crosses
    // would be drawn over by the lines.
    if (!IndividualGridTic(true, horizOutside_, 0, 0, &inner))
      return lower::ReportChained(err, inner, kReporter, 14, "Error returned from doIndividualHorizGridTic"), false;
    if (!FullGridLines(true, &inner))
      return lower::ReportChained(err, inner, kReporter, 15, "Error returned from doFullHorizGridTic"), false;
  } else if (!IndividualGridTic(true, horizOutside_, horizInside_, horizIntersect_, &inner)) {
    return lower::ReportChained(err, inner, kReporter, 16, "Error returned from doIndividualHorizGridTic"), false;
  }
  if (r_.vertFullGrid == 1) {
    if (!IndividualGridTic(false, vertOutside_, 0, 0, &inner))
      return lower::ReportChained(err, inner, kReporter, 17, "Error returned from doIndividualVertGridTic"), false;
    if (!FullGridLines(false, &inner))
      return lower::ReportChained(err, inner, kReporter, 18, "Error returned from doFullVertGridTic"), false;
  } else if (!IndividualGridTic(false, vertOutside_, vertInside_, vertIntersect_, &inner)) {
    return lower::ReportChained(err, inner, kReporter, 19, "Error returned from doIndividualVertGridTic"), false;
  }
  return true;
}

// A 2 x 4 (or wider) matrix of corners, each with finite values: they place the neat line and
// every tic.
bool IsFrameCorners(const Egda_BaseData *m) {
  lower::PointView view;
  // Run reads corners 0 and 2 and the rotation corners 0 to 3, so fewer than four points cannot
  // do. Points beyond the fourth must be finite as well.
  if (!m || !lower::ViewPoints(m, view, 2) || view.n < 4) return false;
  for (int32_t i = 0; i < view.n; ++i)
    if (!std::isfinite(view.X(i)) || !std::isfinite(view.Y(i))) return false;
  return true;
}

} // namespace

namespace taviron::eant::gridtic {

bool ReplaceChildren(const char *reporter, int32_t code, const char *message, Eant_Element *group,
                     Eant_AnnotationInfo *info, Eant_CoordSysConversion *conversion, Eant_Element *children,
                     Eerr_ErrorReport **err) {
  // Old children and box are detached first, so the setter finds an empty group and cannot free
  // what may have to be put back.
  Eant_Element *old = std::exchange(group->child, nullptr);
  Egda_BaseData *oldBox = std::exchange(group->bBox, nullptr);
  lower::CalleeReport inner;
  eant_GridTicGroupElementSetValues(info, group, conversion, &inner, EANT_ELEMKEY_CHILDREN, children,
                                    EANT_ELEMKEY_END);
  // The group holds the new list exactly when its child is the list's head; otherwise nobody owns
  // it and it is freed here.
  if (group->child != children) eant_ElementListFree(&children); // not taken
  // On failure the old list goes back and whatever the group had taken is dropped; on success the
  // old list is dropped. If the setter failed before taking anything, the new list is already
  // freed and nothing remains to drop.
  Eant_Element *dropped = inner ? std::exchange(group->child, old) : old;
  Egda_BaseData *droppedBox = inner ? std::exchange(group->bBox, oldBox) : oldBox;
  eant_ElementListFree(&dropped);
  egda_BaseDataDelete(droppedBox, nullptr);
  if (!inner) return true;
  lower::ReportChained(err, inner, reporter, code, "%s", message);
  return false;
}

} // namespace taviron::eant::gridtic

extern "C" {

// Checks the record, builds all children apart from the group, and only then swaps them in; an
// error on the way leaves the group's present children in place. The outcome is told through err
// alone.
void eant_GridTicGroupElementGenerateGridTic(Eant_Element *element, Eant_AnnotationInfo *info,
                                             Eant_CoordSysConversion *layer, Eant_CoordSysConversion *frame,
                                             const Eprj_ProParameters *mapProjection, double rotation,
                                             Eerr_ErrorReport **err) try {
  lower::Clear(err);
  const Eant_GridTic *record = taviron::eant::gridtic::GenerationRecord(kReporter, element, mapProjection, err);
  if (!record) return;
  const Eant_GridTic &r = *record;
  // Labels are made in labelSizeUnits, and the grid values need a unit the generator knows.
  const bool labels = HasLabelText(r.horizLabels) || HasLabelText(r.vertLabels);
  // The corners and counts are tested here because Run reads them unchecked. A count of zero is
  // allowed and leaves that axis empty; label size units are asked for only when some label has
  // text.
  if (!HasGenerationData(r, labels) || !IsFrameCorners(r.frameCorners) || !IsFrameCorners(r.frameDataCorners) ||
      r.horizNumberOfTics < 0 || r.vertNumberOfTics < 0)
    return lower::Report(err, kReporter, 4, "Insufficient data in gridTic definition");
  // A turn that is not a number would put every point of the grid outside the frame.
  if (!std::isfinite(rotation)) return lower::Report(err, kReporter, 4, "The grid's rotation is not a finite number");
  Generation generation(info, r, layer, frame, rotation);
  if (!generation.Run(mapProjection, err)) return;
  // A neat line flag other than 1 with no tics on either axis ends here, for example. It is
  // reported as an error so that the group is not emptied.
  if (generation.Empty())
    return lower::Report(err, kReporter, 20, "No elements created.  Were no neatline or grid/ticks specified?");
  // The children leave the generation here and ReplaceChildren owns them from then on, whether or
  // not it succeeds; its failure is already in err.
  taviron::eant::gridtic::ReplaceChildren(kReporter, 21, "Error setting grid/tick children", element, info, layer,
                                          generation.TakeChildren(), err);
} TAVIRON_GUARD_VOID(err)

} // extern "C"
