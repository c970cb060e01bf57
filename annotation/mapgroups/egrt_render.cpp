// The grid/tick engine's rendering: from a description and a frame on paper, the neat line, full or
// broken grid lines, tics outside and inside the neat line, crosses where grid lines meet, tick
// labels around the frame and internal labels in the gaps of broken grid lines. Grid values are
// map (grid) coordinates; everything drawn is on paper.
#include <cmath>
#include <cstring>
#include <vector>

#include "egrt.h"
#include "egrt_internal.h"
#include "egda_points.h"
#include "emsc.h"
#include "internal.h"
#include "owned_records.h"
#include "ownership.h"

namespace lower = taviron::lower;
using namespace taviron::egrt;

namespace {

constexpr const char *kReporter = "egrt_GridTicsRender";
constexpr const char *kLabelsReporter = "egrt_LabelsRender";
constexpr double kExtension = 0.05;    // grid lines reach this share of the map box beyond it
constexpr double kAligned = 0.707;     // a label offset this close to an axis aligns along it
constexpr double kSideOfLine = 1e-9;   // the least cross product of a straight crossing
constexpr double kSingular = 1e-11;    // the least squared determinant of a straight crossing

using LinesPtr = lower::Owned<Edlm_List, egrt_GridTicsFree>;
using LabelsPtr = lower::Owned<Edlm_List, egrt_LabelsFree>;
using BoxPtr = lower::Owned<Evec_Bbox, evec_BboxDelete>;

// A list of crossings with the records it holds.
void FreeIntersections(Edlm_List *list) {
  // The list holds pointers to the records, so item is the address of a pointer, not the record
  // itself.
  edlm_FreeListAndContents(list, [](void *item) { emsc_HeapFree(*static_cast<void **>(item)); });
}
using IntersectionsPtr = lower::Owned<Edlm_List, FreeIntersections>;

struct Point {
  double x, y;
};

// Where a grid line meets a neat-line side: the point and the grid line's segment there.
struct Crossing {
  double x, y;
  int32_t segment;
};

// The place of an internal label: the middle of the gap cut into a grid line.
struct Position {
  // A position with placed false is still kept in positions_, because InternalLabels finds the
  // line of each position by counting.
  double x, y;
  bool placed;
  double angle;
};

// Two coordinates by the given number of points, in doubles. The caller owns the result.
Egda_BaseData *NewMatrix(int32_t points, Eerr_ErrorReport **err) {
  return egda_BaseDataCreate(2, points, EGDA_TYPE_F64, EGDA_MATRIX, nullptr, err);
}

// The closed polygon of a four-sided outline: each side without its last point.
Egda_BaseData *PolygonFromCoordblock(const Efga_CoordinateBlock &outline, Eerr_ErrorReport **err) {
  int32_t total = 0;
  // Leaving out each last point avoids doubled corners, as the next side is expected to start
  // there. Sides of 5, 2, 5 and 2 points give 4 + 1 + 4 + 1 = 10 polygon points; the first is not
  // repeated at the end.
  for (int32_t k = 0; k < outline.count; ++k) total += outline.parts[k]->columns - 1;
  lower::CalleeReport inner;
  Egda_BaseData *polygon = NewMatrix(total, &inner);
  if (!polygon) {
    lower::ReportChained(err, inner, "PolygonFromCoordblock", 1605, "Error creating polygon");
    return nullptr;
  }
  const lower::PointView out(*polygon);
  int32_t at = 0;
  for (int32_t k = 0; k < outline.count; ++k) {
    const lower::PointView side(*outline.parts[k]);
    for (int32_t j = 0; j + 1 < side.n; ++j) out.Set(at++, side.X(j), side.Y(j));
  }
  return polygon;
}

// The crossing of two straight segments p0-p1 and q0-q1: each one's ends strictly on the two sides
// of the other's line.
bool StraightCrossing(Point p0, Point p1, Point q0, Point q1, Point &at) {
  // Twice the signed area of the triangle a, b, c: positive when c lies to the left of the
  // direction from a to b, negative to the right, near 0 when the three are almost in line.
  const auto cross = [](Point a, Point b, Point c) { return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x); };
  const double c1 = cross(p0, p1, q0), c2 = cross(p0, p1, q1), c3 = cross(q0, q1, p0), c4 = cross(q0, q1, p1);
  for (double c : {c1, c2, c3, c4})
    if (std::fabs(c) < kSideOfLine) return false;
  // Two equal signs mean that both ends of one segment lie on the same side of the other's line,
  // so the segments do not cross.
  if ((c1 > 0) == (c2 > 0) || (c3 > 0) == (c4 > 0)) return false;
  const double rx = p1.x - p0.x, ry = p1.y - p0.y, sx = q1.x - q0.x, sy = q1.y - q0.y;
  const double det = rx * sy - ry * sx;
  if (det * det < kSingular) return false;
  // The share of the way from p0 to p1. With p from (0, 0) to (10, 0) and q from (4, -1) to (4,
  // 1), det is 20 and t is 8 / 20 = 0.4, so the crossing is (4, 0).
  const double t = ((q0.x - p0.x) * sy - (q0.y - p0.y) * sx) / det;
  at = {p0.x + t * rx, p0.y + t * ry};
  return true;
}

// The pairs of adjacent lines of the other axis (count lines) between which n internal labels sit:
// the first index and the step.
void ChoosePairs(int32_t n, int32_t count, int32_t &first, int32_t &step) {
  // BrokenGrid visits the pairs first + step, first + 2 * step and so on while a following line
  // exists, where pair k is lines k and k + 1. So first lies one step before the first pair used,
  // and -1 with step 1 means every pair.
  first = -1;
  step = 1;
  const int32_t L = count;
  // Too few lines to choose from: the defaults stand and every adjacent pair there is gets a
  // label. A negative n takes the same way, whatever the number of lines.
  if (n < 0 || (n == 1 && L == 1) || (n == 2 && (L == 1 || L == 2)) || (n == 3 && L >= 1 && L <= 3)) return;
  if ((n == 2 && L == 3) || (n == 3 && (L == 4 || L == 5))) {
    step = 2;
    return;
  }
  // In 64 bits: a count of INT32_MAX labels has no n + 1 in 32.
  const auto q = static_cast<int32_t>((int64_t{L} - 1) / (int64_t{n} + 1));
  // Spreads the labels when there is room. For n = 2 and 10 lines, q is 9 / 3 = 3 and step becomes
  // 4. Otherwise step stays 1 and n is cut down to the number of lines.
  if (q >= 1) {
    step = q + 1;
  } else if (n > L) {
    n = L;
  }
  // With step 1 the last label could need a line past the end, so first moves back; if the first
  // pair would then be negative, one label is given up instead. n = 10 with 4 lines ends with
  // pairs 0, 1 and 2.
  if ((n > 0 ? n * step - 1 : -1) > L - 2) first = -2;
  if (first + step < 0) {
    n -= 1;
    first += 1;
  }
  const int32_t last = n > 0 ? first + n * step : first;
  const int32_t r = L - last - 2;
  // Balances the lines left free before the first pair, first + step, against those after the
  // last, r. For n = 2 and 10 lines these are 3 and 1, so first goes from -1 to -2 and the pairs
  // become 2 and 6, with two free lines at either end.
  if (std::abs(r - (first + step)) > 1) first += (r - (first + step)) / 2;
}

// The text of an internal label: two characters of the grid label.
void ShortText(const char *label, char text[3]) {
  const std::size_t n = label ? std::strlen(label) : 0;
  // Takes the fifth and fourth characters from the end: "123000" gives "23". Four characters such
  // as "5000" give "05", and a shorter or null label gives "00".
  if (n >= 5) {
    text[0] = label[n - 5];
    text[1] = label[n - 4];
  } else if (n == 4) {
    text[0] = '0';
    text[1] = label[0];
  } else {
    text[0] = text[1] = '0';
  }
  text[2] = 0;
}

// The alignments of a tick label from its offset from the crossing and its angle.
void Align(int32_t axis, double ox, double oy, double t, int32_t &xAlign, int32_t &yAlign) {
  const double c = std::hypot(ox, oy);
  // Compares the direction of the offset with the threshold, so its length does not matter: (3, 4)
  // has the shares 0.6 and 0.8 and counts as up only. At 45 degrees both shares pass. A zero
  // offset passes none and leads to centred alignments, without dividing by zero.
  const bool right = c > 0 && ox / c > kAligned, left = c > 0 && ox / c < -kAligned;
  const bool up = c > 0 && oy / c > kAligned, down = c > 0 && oy / c < -kAligned;
  const int32_t X = right ? EGRT_RIGHT : left ? EGRT_LEFT : EGRT_XCENTER;
  // The opposite edge of the text is anchored, so a label offset to the right starts at its
  // position and runs away from the crossing.
  const int32_t mirror = right ? EGRT_LEFT : left ? EGRT_RIGHT : EGRT_XCENTER;
  const auto pick = [&](int32_t whenUp, int32_t whenDown, int32_t otherwise) {
    return up ? whenUp : down ? whenDown : otherwise;
  };
  // Which row of the table: 0 the text runs with the offset's x, 1 turned a quarter, 2 against,
  // 3 turned three quarters.
  int32_t row;
  // The axes split the turn differently. For axis 0 only exactly 0 and M_PI count as unturned or
  // reversed, and any slant is a quarter turn; for axis 1 only the exact quarter turns do, and
  // slants go with the nearer horizontal. An angle of M_PI / 4 is row 1 for axis 0 but row 0 for
  // axis 1.
  if (axis == 0)
    row = t == 0 ? 0 : (t > 0 && t < M_PI) ? 1 : t == M_PI ? 2 : 3;
  else
    row = (t > 3 * M_PI / 2 || t < M_PI / 2) ? 0 : t == M_PI / 2 ? 1 : t < 3 * M_PI / 2 ? 2 : 3;
  switch (row) {
  case 0:
    xAlign = mirror;
    yAlign = pick(EGRT_BOTTOM, EGRT_TOP, EGRT_YCENTER);
    break;
  case 1:
    xAlign = pick(EGRT_LEFT, EGRT_RIGHT, EGRT_XCENTER);
    yAlign = mirror;
    break;
  case 2:
    xAlign = X;
    yAlign = pick(EGRT_TOP, EGRT_BOTTOM, EGRT_YCENTER);
    break;
  default:
    xAlign = pick(EGRT_RIGHT, EGRT_LEFT, EGRT_XCENTER);
    yAlign = X;
    break;
  }
}

// The state of one rendering. Run fills it in a fixed order, and the lists are taken out
// afterwards; whatever is not taken is released with the object. The frame, transforms and
// description are borrowed and must outlive it, and the description is modified.
class Rendering {
public:
  Rendering(const Efga_CoordinateBlock &frame, const _exfr_XForm *toPaper, const _exfr_XForm *toMap,
            Egrt_Info &info, double tolerance)
      : frame_(frame), toPaper_(toPaper), toMap_(toMap), info_(info), tolerance_(tolerance) {}

  bool Run(Eerr_ErrorReport **err);
  // Ownership passes to the caller, so a second call would give null.
  Edlm_List *TakeLines() { return lines_.release(); }
  Edlm_List *TakeLabels() { return labels_.release(); }

private:
  const Egrt_Axis &Axis(int32_t a) const { return *info_.axes[a]; }
  // A missing values array or a negative count is no lines at all, so the loops over lines need no
  // further checks.
  int32_t Count(int32_t a) const { return Axis(a).values ? std::max(Axis(a).count, 0) : 0; }
  // Null when there are fewer labels than values; such a line is drawn without a tick label.
  const char *LabelText(int32_t a, int32_t k) const {
    const Estr_StringList *labels = Axis(a).labels;
    return labels && labels->strings && k < labels->count ? labels->strings[k] : nullptr;
  }
  // The unit direction of segment s of grid line k of axis a.
  Point Direction(int32_t a, int32_t k, int32_t s) const {
    // The segment must have a point s + 1. A step of (3, 4) gives (0.6, 0.8); a segment of no
    // length gives (0, 0) rather than a division by zero.
    const lower::PointView line(*grid_[a][static_cast<std::size_t>(k)]);
    const double dx = line.X(s + 1) - line.X(s), dy = line.Y(s + 1) - line.Y(s);
    const double length = std::hypot(dx, dy);
    return length > 0 ? Point{dx / length, dy / length} : Point{0, 0};
  }
  // Gives point j of the line, not just the first; BrokenGrid asks for points 0 and 1.
  Point FirstPoint(int32_t a, int32_t k, int32_t j) const {
    const lower::PointView line(*grid_[a][static_cast<std::size_t>(k)]);
    return {line.X(j), line.Y(j)};
  }

  bool Add(Efga_CoordinateBlock *block, const char *reporter, int32_t code, Eerr_ErrorReport **err);
  bool AddClipped(Point from, Point to, const char *reporter, int32_t clipCode, int32_t addCode,
                  Eerr_ErrorReport **err);
  bool Inside(Point p, bool &inside, const char *reporter, int32_t code, Eerr_ErrorReport **err);
  bool ToPaper(double x, double y, Point &out, Eerr_ErrorReport **err);
  bool GridLines(Eerr_ErrorReport **err);
  bool Crossings(Eerr_ErrorReport **err);
  bool Tics(int32_t a, Eerr_ErrorReport **err);
  bool FullGrid(int32_t a, Eerr_ErrorReport **err);
  bool Crosses(int32_t a, Eerr_ErrorReport **err);
  bool BrokenGrid(int32_t a, Eerr_ErrorReport **err);
  bool Labels(Eerr_ErrorReport **err, Eerr_ErrorReport **outer);
  bool TickLabel(int32_t a, int32_t k, const Crossing &c, BoxPtr &previous, Eerr_ErrorReport **err);
  bool InternalLabels(Eerr_ErrorReport **err);
  Evec_Bbox *BoxOf(const Egrt_Label &label, Eerr_ErrorReport **err);

  const Efga_CoordinateBlock &frame_;
  const _exfr_XForm *toPaper_;
  const _exfr_XForm *toMap_;
  Egrt_Info &info_;
  double tolerance_;
  LinesPtr lines_;
  LabelsPtr labels_;
  lower::CoordBlockPtr neatCopy_; // the unmoved outline when the neat line is not drawn
  // Borrowed: it points to the block held by lines_ when the neat line is drawn, otherwise to
  // neatCopy_. It must not be freed through this pointer.
  const Efga_CoordinateBlock *neat_ = nullptr;
  // The neat line as one polygon, on paper for clipping and inside tests, in map coordinates only
  // for its bounding box.
  lower::MatrixPtr polygon_, mapPolygon_;
  // Scratch matrices of two points and one point, overwritten by each AddClipped and ToPaper, so
  // nothing may keep a view of them across such a call.
  lower::MatrixPtr segment_, point_;
  double xmin_ = 0, ymin_ = 0, xmax_ = 0, ymax_ = 0; // of the neat line in map coordinates
  // grid_[a][k] is the paper polyline of value k of axis a, so k also finds that line's label
  // text.
  std::vector<lower::MatrixPtr> grid_[2];
  // crossings_[a][side][line]
  std::vector<std::vector<std::vector<Crossing>>> crossings_[2];
  // Ordered by axis, then pair, then line, as BrokenGrid appends them and InternalLabels reads
  // them back.
  std::vector<Position> positions_;
};

// Takes over the block in either case: the list holds it on success, and it is deleted here on
// failure, so callers must not free it.
bool Rendering::Add(Efga_CoordinateBlock *block, const char *reporter, int32_t code, Eerr_ErrorReport **err) {
  lower::CalleeReport inner;
  if (edlm_Add(lines_.get(), &block, &inner) < 0) {
    efga_CoordBlockDelete(block, nullptr);
    lower::ReportChained(err, inner, reporter, code, "Error adding to grid/tic list");
    return false;
  }
  return true;
}

bool Rendering::AddClipped(Point from, Point to, const char *reporter, int32_t clipCode, int32_t addCode,
                           Eerr_ErrorReport **err) {
  const lower::PointView s(*segment_);
  s.Set(0, from.x, from.y);
  s.Set(1, to.x, to.y);
  lower::CalleeReport inner;
  Efga_CoordinateBlock *clipped = egrt_ClipPolylineToPolygon(segment_.get(), polygon_.get(), tolerance_, &inner);
  // The report decides, not the result: a null block without a report means that nothing of the
  // segment is left inside the polygon, which is no failure.
  if (inner) {
    lower::ReportChained(err, inner, reporter, clipCode, "Error clipping grid line to neatline");
    return false;
  }
  return !clipped || Add(clipped, reporter, addCode, err);
}

bool Rendering::Inside(Point p, bool &inside, const char *reporter, int32_t code, Eerr_ErrorReport **err) {
  const Evec_Coord at{p.x, p.y};
  lower::CalleeReport inner;
  // The returned number cannot tell a failure from a point outside, so the report is checked
  // before the answer is used.
  inside = evec_CoordInsideConcavePolygon(&at, polygon_.get(), &inner) != 0;
  if (inner) {
    lower::ReportChained(err, inner, reporter, code, "Error testing point inside polygon");
    return false;
  }
  return true;
}

bool Rendering::ToPaper(double x, double y, Point &out, Eerr_ErrorReport **err) {
  const lower::PointView at(*point_);
  at.Set(0, x, y);
  // The point is transformed in place, so the view taken before the call reads the paper
  // coordinates afterwards.
  if (!exfr_Transform(toPaper_, point_.get(), point_.get(), err)) return false;
  out = {at.X(0), at.Y(0)};
  return true;
}

bool Rendering::GridLines(Eerr_ErrorReport **err) {
  lower::CalleeReport inner;
  lower::MatrixPtr segment(NewMatrix(2, &inner));
  if (!segment) return lower::ReportChained(err, inner, kReporter, 865, "Error projecting polyline"), false;
  const lower::PointView s(*segment);
  const double h = ymax_ - ymin_, w = xmax_ - xmin_;
  for (int32_t a = 0; a < 2; ++a) {
    const Egrt_Axis &axis = Axis(a);
    grid_[a].reserve(static_cast<std::size_t>(Count(a)));
    for (int32_t i = 0; i < Count(a); ++i) {
      const double v = axis.values[i];
      // Axis 0 values are x coordinates and give lines running along y; axis 1 values are y
      // coordinates. With a box from 0 to 1000 in y, the line runs from -50 to 1050, so its ends
      // lie beyond the neat line and not on it.
      if (a == 0) {
        s.Set(0, v, ymin_ - kExtension * h);
        s.Set(1, v, ymax_ + kExtension * h);
      } else {
        s.Set(0, xmin_ - kExtension * w, v);
        s.Set(1, xmax_ + kExtension * w, v);
      }
      grid_[a].emplace_back(egrt_ProjectPolyline(segment.get(), toMap_, toPaper_, tolerance_, &inner));
      if (!grid_[a].back()) return lower::ReportChained(err, inner, kReporter, 865, "Error projecting polyline"), false;
    }
  }
  return true;
}

bool Rendering::Crossings(Eerr_ErrorReport **err) {
  lower::CalleeReport inner;
  for (int32_t a = 0; a < 2; ++a) {
    crossings_[a].assign(4, {});
    for (int32_t side = 0; side < 4; ++side) {
      auto &bySide = crossings_[a][static_cast<std::size_t>(side)];
      // Sized for all lines, so a line that misses this side has an empty list and the later loops
      // need no test.
      bySide.resize(grid_[a].size());
      for (std::size_t k = 0; k < grid_[a].size(); ++k) {
        // The side goes in first and the grid line second, which is why the second index of each
        // record is kept: Direction needs the segment of the grid line.
        IntersectionsPtr list(egrt_IntersectPolylines(neat_->parts[side], grid_[a][k].get(), &inner));
        if (!list)
          return lower::ReportChained(err, inner, kReporter, 880, "Error intersecting grid line with neatline"), false;
        const int32_t n = edlm_CountList(list.get(), nullptr);
        bySide[k].reserve(static_cast<std::size_t>(n));
        for (int32_t i = 0; i < n; ++i) {
          Egrt_Intersection *at = nullptr;
          edlm_Element(list.get(), i, &at, nullptr);
          bySide[k].push_back({at->x, at->y, at->second});
        }
      }
    }
  }
  return true;
}

bool Rendering::Tics(int32_t a, Eerr_ErrorReport **err) {
  static const char *reporter = "AddInsideOrOutsideTic";
  const Egrt_Axis &axis = Axis(a);
  lower::CalleeReport inner;
  for (int32_t side = 0; side < 4; ++side) {
    // Without allSides, axis 0 gets outside tics on sides 1 and 3 only and axis 1 on sides 0 and
    // 2, the same choice Labels makes. Inside tics are drawn on all sides.
    const bool outside = axis.outsideTicLength > 0 && (info_.allSides || side % 2 != a);
    const bool inside = axis.insideTicLength > 0;
    for (std::size_t k = 0; k < grid_[a].size(); ++k) {
      for (const Crossing &c : crossings_[a][static_cast<std::size_t>(side)][k]) {
        const Point u = Direction(a, static_cast<int32_t>(k), c.segment);
        for (int32_t kind = 0; kind < 2; ++kind) {
          const bool wantInside = kind == 1;
          if (!(wantInside ? inside : outside)) continue;
          const double length = wantInside ? axis.insideTicLength : axis.outsideTicLength;
          Point end{0, 0};
          bool found = false;
          // The direction of the grid line does not tell which way leads out, so both are tried.
          // On a left edge at x = 0 with u = (1, 0) and length 2, the end at x = 2 is inside and
          // serves an inside tic; an outside tic takes x = -2.
          for (double sign : {1.0, -1.0}) {
            const Point p{c.x + sign * length * u.x, c.y + sign * length * u.y};
            bool in = false;
            if (!Inside(p, in, reporter, wantInside ? 2830 : 2807, err)) return false;
            if (in == wantInside) {
              end = p;
              found = true;
              break;
            }
          }
          // Both ends can fall on the same side of the outline, for instance near a corner; this
          // tic is then left out.
          if (!found) continue;
          lower::MatrixPtr tic(NewMatrix(2, &inner));
          Efga_CoordinateBlock *block = nullptr;
          if (tic) {
            lower::PointView(*tic).Set(0, c.x, c.y);
            lower::PointView(*tic).Set(1, end.x, end.y);
            block = egrt_AddPolylineToCoordblock(nullptr, tic.get(), &inner);
          }
          if (!block) return lower::ReportChained(err, inner, reporter, 2815, "Error adding to grid/tic list"), false;
          // The block now holds the matrix, so the smart pointer must let go before Add, which may
          // delete the block.
          tic.release();
          if (!Add(block, reporter, 2815, err)) return false;
        }
      }
    }
  }
  return true;
}

bool Rendering::FullGrid(int32_t a, Eerr_ErrorReport **err) {
  static const char *reporter = "AddFullGrid";
  lower::CalleeReport inner;
  for (const lower::MatrixPtr &line : grid_[a]) {
    // The complete projected line is clipped, so a curved grid line keeps its shape, unlike the
    // straight pieces of BrokenGrid.
    Efga_CoordinateBlock *clipped = egrt_ClipPolylineToPolygon(line.get(), polygon_.get(), tolerance_, &inner);
    if (inner) return lower::ReportChained(err, inner, reporter, 1645, "Error clipping grid line to neatline"), false;
    if (clipped && !Add(clipped, reporter, 1656, err)) return false;
  }
  return true;
}

bool Rendering::Crosses(int32_t a, Eerr_ErrorReport **err) {
  static const char *reporter = "AddIntersectionTics";
  const Egrt_Axis &axis = Axis(a), &other = Axis(1 - a);
  const double half = axis.crossTicLength / 2;
  lower::CalleeReport inner;
  for (int32_t i = 0; i < Count(a); ++i) {
    for (int32_t j = 0; j < Count(1 - a); ++j) {
      // Axis 0 supplies x and axis 1 supplies y, whichever of the two is being drawn.
      const double mx = a == 0 ? axis.values[i] : other.values[j];
      const double my = a == 0 ? other.values[j] : axis.values[i];
      Point p, q;
      if (!ToPaper(mx, my, p, &inner))
        return lower::ReportChained(err, inner, reporter, 2660, "Error performing transform"), false;
      bool in = false;
      if (!Inside(p, in, reporter, 2665, err)) return false;
      // A crossing outside the neat line gets no stroke, even if part of the stroke would reach
      // inside.
      if (!in) continue;
      // Half the stroke length is turned into a map distance at this point. A second point that
      // far along the grid line is projected back, and only the direction between the two is used,
      // so the stroke follows the local slope of the grid line.
      const double length = egrt_ScaleThroughTransform(p.x, p.y, toMap_, half, &inner);
      if (inner) return lower::ReportChained(err, inner, reporter, 2670, "Error performing transform"), false;
      if (!ToPaper(a == 0 ? mx : mx + length, a == 0 ? my + length : my, q, &inner))
        return lower::ReportChained(err, inner, reporter, 2660, "Error performing transform"), false;
      const double dx = q.x - p.x, dy = q.y - p.y, d = std::hypot(dx, dy);
      // Written this way round so that a distance that is not a number is skipped as well as 0.
      if (!(d > 0)) continue;
      const Point u{dx / d, dy / d};
      // One stroke along this axis' own grid line, from half before the point to half after it. A
      // full cross appears when both axes ask for it. The stroke is clipped because the point may
      // lie close to the neat line.
      if (!AddClipped({p.x - half * u.x, p.y - half * u.y}, {p.x + half * u.x, p.y + half * u.y}, reporter, 2675,
                      2680, err))
        return false;
    }
  }
  return true;
}

bool Rendering::BrokenGrid(int32_t a, Eerr_ErrorReport **err) {
  const char *reporter = a == 0 ? "AddFullHorizontalBrokenGrid" : "AddFullVerticalBrokenGrid";
  Egrt_Axis &axis = *info_.axes[a];
  const int32_t lines = static_cast<int32_t>(grid_[a].size());
  const int32_t L = static_cast<int32_t>(grid_[1 - a].size());
  int32_t first = -1, step = 1;
  ChoosePairs(axis.internalLabelCount, L, first, step);
  int32_t pairs = 0;
  // With no lines no position is recorded, so the count must become 0 before InternalLabels uses
  // it.
  if (lines == 0) {
    axis.internalLabelCount = 0;
    return true;
  }
  // The direction of the first line's first segment serves for all lines of the axis, and g is
  // half the gap along it.
  const Point e = Direction(a, 0, 0);
  const Point g{axis.gapLength / 2 * e.x, axis.gapLength / 2 * e.y};
  double angle = 0;
  // Labels on both axes run parallel to the first line of axis 1. The arctangent of the slope
  // stays within a quarter turn of horizontal, so the text is not upside down. Without such a line
  // they are level.
  if (!grid_[1].empty()) {
    const Point p0 = FirstPoint(1, 0, 0), p1 = FirstPoint(1, 0, 1);
    angle = std::atan((p1.y - p0.y) / (p1.x - p0.x));
  }
  // The working segment of every line: from the far side of the last gap to the line's second point.
  std::vector<Point> starts(static_cast<std::size_t>(lines)), ends(static_cast<std::size_t>(lines));
  std::vector<bool> marked(static_cast<std::size_t>(lines));
  for (int32_t i = 0; i < lines; ++i) {
    starts[static_cast<std::size_t>(i)] = FirstPoint(a, i, 0);
    ends[static_cast<std::size_t>(i)] = FirstPoint(a, i, 1);
  }
  // Pair k needs line k + 1 as well, hence the limit L - 1.
  for (int32_t k = first + step; k < L - 1; k += step) {
    if (k < 0) continue;
    ++pairs;
    const Point o0 = FirstPoint(1 - a, k, 0), o1 = FirstPoint(1 - a, k, 1);
    const Point n0 = FirstPoint(1 - a, k + 1, 0), n1 = FirstPoint(1 - a, k + 1, 1);
    for (int32_t i = 0; i < lines; ++i) {
      const auto at = static_cast<std::size_t>(i);
      Point c1, c2;
      // Starts out unplaced, and is recorded like that when the line does not cross both lines of
      // the pair within its working segment.
      Position position{0, 0, false, angle};
      marked[at] = false;
      if (StraightCrossing(starts[at], ends[at], o0, o1, c1) && StraightCrossing(starts[at], ends[at], n0, n1, c2)) {
        // With crossings at x = 40 and 60 on a level line and a gap of 10, the label sits at 50
        // and the piece before it ends at 45.
        position = {(c1.x + c2.x) / 2, (c1.y + c2.y) / 2, true, angle};
        ends[at] = {position.x - g.x, position.y - g.y};
        marked[at] = true;
        bool in1 = false, in2 = false;
        if (!Inside({position.x + g.y, position.y + g.x}, in1, reporter, 2139, err) ||
            !Inside({position.x - g.y, position.y - g.x}, in2, reporter, 2153, err))
          return false;
        // One test point beside the label outside the neat line is enough to drop it. The end has
        // already been moved to the gap, so the unmarked branch below adds the whole gap and draws
        // the line through.
        if (!in1 || !in2) position.placed = marked[at] = false;
      }
      positions_.push_back(position);
    }
    for (int32_t i = 0; i < lines; ++i) {
      const auto at = static_cast<std::size_t>(i);
      const Point end = ends[at];
      // A marked line stops before its gap; an unmarked one continues over a gap's width.
      if (marked[at]) {
        if (!AddClipped(starts[at], end, reporter, 2177, 2200, err)) return false;
      } else if (!AddClipped(starts[at], {end.x + 2 * g.x, end.y + 2 * g.y}, reporter, 2186, 2200, err)) {
        return false;
      }
      // The next piece begins on the far side of the gap, at 45 + 10 = 55 in the example above,
      // and is open again up to the line's second point until another gap shortens it.
      starts[at] = {end.x + 2 * g.x, end.y + 2 * g.y};
      ends[at] = FirstPoint(a, i, 1);
    }
  }
  // What remains after the last gap. When no pair was chosen, this is each line's whole first
  // segment.
  for (int32_t i = 0; i < lines; ++i) {
    const auto at = static_cast<std::size_t>(i);
    if (!AddClipped(starts[at], ends[at], reporter, 2229, 2240, err)) return false;
  }
  // Replaces the number asked for by the number of pairs visited, in the caller's description.
  // InternalLabels relies on it to read exactly lines * pairs positions for this axis.
  axis.internalLabelCount = pairs;
  return true;
}

Evec_Bbox *Rendering::BoxOf(const Egrt_Label &label, Eerr_ErrorReport **err) {
  lower::CalleeReport inner;
  // The box returned by the caller's function is owned here: it is deleted on failure and
  // otherwise passed on to TickLabel's smart pointer.
  Evec_Bbox *box = info_.labelBboxFunc(&label, info_.labelBboxData, &inner);
  lower::PointView corners;
  // A box that comes with a report, or has fewer than the two corners read later, is refused like
  // a missing one.
  if (!box || inner || !lower::ViewPoints(box, corners) || corners.n < 2) {
    evec_BboxDelete(box, nullptr);
    lower::ReportChained(err, inner, kLabelsReporter, 1175, "Error getting the bounding box of a label");
    return nullptr;
  }
  return box;
}

// True means that nothing failed, not that a label was added: a label without text or without room
// is left out quietly.
bool Rendering::TickLabel(int32_t a, int32_t k, const Crossing &c, BoxPtr &previous, Eerr_ErrorReport **err) {
  const Egrt_Axis &axis = Axis(a);
  const char *text = LabelText(a, k);
  if (!text || !text[0]) return true;
  // Tested only once there is text to place, so a description without labels needs no function.
  if (!info_.labelBboxFunc)
    return lower::Report(err, kLabelsReporter, 1120, "No label bounding box function"), false;
  const Point u = Direction(a, k, c.segment);
  // The label clears the outside tic: a tic of 3 and an offset of 2 put it 5 from the neat line,
  // measured along the grid line.
  const double reach = axis.outsideTicLength + info_.labelOffset;
  Point offset{reach * u.x, reach * u.y};
  Egrt_Label label{c.x + offset.x, c.y + offset.y, EGRT_XCENTER, EGRT_YCENTER,
                   a == 0 ? axis.labelAngleA : axis.labelAngleB, nullptr};
  bool in = false;
  if (!Inside({label.x, label.y}, in, kLabelsReporter, 1160, err)) return false;
  // The grid line pointed inwards, so the label goes the other way and takes the axis' other
  // angle. The alignment must wait until this is settled, since it depends on both offset and
  // angle.
  if (in) {
    offset = {-offset.x, -offset.y};
    label.x = c.x + offset.x;
    label.y = c.y + offset.y;
    label.angle = a == 0 ? axis.labelAngleB : axis.labelAngleA;
  }
  Align(a, offset.x, offset.y, label.angle, label.xAlign, label.yAlign);
  label.text = const_cast<char *>(text); // read only while measured
  // Interference with the neat line: the corners of the label's box inside the polygon.
  enum { kUpperLeft, kLowerLeft, kLowerRight, kUpperRight };
  bool inside[4];
  BoxPtr box;
  // Renews both the box and the four flags for the present alignments. It has to run again after
  // each change, or the next test would judge the label where it used to be.
  const auto measure = [&]() {
    box.reset(BoxOf(label, err));
    if (!box) return false;
    const lower::PointView b(*box);
    const Point corners[4] = {{b.X(0), b.Y(1)}, {b.X(0), b.Y(0)}, {b.X(1), b.Y(0)}, {b.X(1), b.Y(1)}};
    for (int32_t i = 0; i < 4; ++i)
      if (!Inside(corners[i], inside[i], kLabelsReporter, 1160, err)) return false;
    return true;
  };
  if (!measure()) return false;
  // Corners inside the neat line push the text the opposite way: left corners make it start at its
  // position and run right, and so on for the other three sides. Each step works on the flags
  // measured after the one before, so a later step may follow from an earlier one.
  if (inside[kUpperLeft] || inside[kLowerLeft]) {
    label.xAlign = EGRT_LEFT;
    if (!measure()) return false;
  }
  if (inside[kLowerRight] || inside[kUpperRight]) {
    label.xAlign = EGRT_RIGHT;
    if (!measure()) return false;
  }
  if (inside[kLowerLeft] || inside[kLowerRight]) {
    label.yAlign = EGRT_BOTTOM;
    if (!measure()) return false;
  }
  if (inside[kUpperLeft] || inside[kUpperRight]) {
    label.yAlign = EGRT_TOP;
    if (!measure()) return false;
    if (inside[kUpperLeft]) return true;
  }
  // A lower corner that is still inside after the last adjustment means the label does not fit,
  // and it is dropped.
  if (inside[kLowerLeft] || inside[kLowerRight]) return true;
  // Interference with the last label kept on this side.
  if (previous && evec_BboxIntersectBbox(previous.get(), box.get(), nullptr, nullptr) == 1) return true;
  // Only a label that passed all tests becomes the one to compare with, so a dropped label does
  // not block its neighbour.
  previous = std::move(box);
  lower::CalleeReport inner;
  auto *kept = static_cast<Egrt_Label *>(emsc_HeapMalloc(sizeof(Egrt_Label)));
  char *copy = kept ? lower::HeapCopy(text, std::strlen(text)) : nullptr;
  if (kept && copy) {
    *kept = label;
    // The measured label only borrowed the text from the axis; the kept one needs its own copy,
    // because egrt_LabelsFree frees it.
    kept->text = copy;
    if (edlm_Add(labels_.get(), &kept, &inner) >= 0) return true;
  }
  emsc_HeapFree(copy);
  emsc_HeapFree(kept);
  lower::ReportChained(err, inner, kLabelsReporter, 1201, "Error adding to label list");
  return false;
}

bool Rendering::InternalLabels(Eerr_ErrorReport **err) {
  // Runs on across both axes. It must advance in the same order of axis, pair and line in which
  // BrokenGrid recorded the positions, or labels would get the text of other lines.
  std::size_t next = 0;
  lower::CalleeReport inner;
  for (int32_t a = 0; a < 2; ++a) {
    const int32_t lines = static_cast<int32_t>(grid_[a].size());
    for (int32_t p = 0; p < Axis(a).internalLabelCount; ++p) {
      for (int32_t k = 0; k < lines && next < positions_.size(); ++k) {
        const Position &at = positions_[next++];
        // The position has been counted already, so skipping it keeps the following ones in step.
        if (!at.placed) continue;
        char text[3];
        ShortText(LabelText(a, k), text);
        auto *label = static_cast<Egrt_Label *>(emsc_HeapMalloc(sizeof(Egrt_Label)));
        char *copy = label ? lower::HeapCopy(text, 2) : nullptr;
        if (!copy) {
          emsc_HeapFree(label);
          return lower::Report(err, kLabelsReporter, 1245, "Failed to build internal label string"), false;
        }
        *label = {at.x, at.y, EGRT_XCENTER, EGRT_YCENTER, at.angle, copy};
        if (edlm_Add(labels_.get(), &label, &inner) < 0) {
          emsc_HeapFree(copy);
          emsc_HeapFree(label);
          return lower::ReportChained(err, inner, kLabelsReporter, 1264, "Failed to add a label to the label list"),
                 false;
        }
      }
    }
  }
  return true;
}

// Reports of the tick labels go to err (the rendering then fails); those of the internal labels
// go to outer, or are printed when there is none, and the labels made so far stay.
bool Rendering::Labels(Eerr_ErrorReport **err, Eerr_ErrorReport **outer) {
  lower::CalleeReport inner;
  labels_.reset(edlm_InitList(sizeof(Egrt_Label *), 8, &inner));
  if (!labels_) return lower::ReportChained(err, inner, kLabelsReporter, 1086, "Error initializing grid/tic list"), false;
  for (int32_t a = 0; a < 2; ++a) {
    const Egrt_Axis &axis = Axis(a);
    // An axis with no tics, crosses or full grid gets no tick labels, even when it has internal
    // labels.
    if (axis.insideTicLength == 0 && axis.outsideTicLength == 0 && axis.crossTicLength == 0 && !axis.fullGrid)
      continue;
    for (int32_t side = 0; side < 4; ++side) {
      if (!info_.allSides && side % 2 == a) continue;
      // Starts empty for each side, so labels are compared only with earlier ones of the same axis
      // on the same side.
      BoxPtr previous;
      for (std::size_t k = 0; k < grid_[a].size(); ++k)
        for (const Crossing &c : crossings_[a][static_cast<std::size_t>(side)][k])
          if (!TickLabel(a, static_cast<int32_t>(k), c, previous, err)) return false;
    }
  }
  // The internal labels: a failure keeps the labels made so far.
  if (!InternalLabels(&inner)) {
    if (outer)
      lower::PassOn(outer, inner);
    else
      eerr_PrintErrorReport(inner.Get(), 1, nullptr);
  }
  return true;
}

bool Rendering::Run(Eerr_ErrorReport **err) {
  lower::CalleeReport inner;
  lines_.reset(edlm_InitList(sizeof(Efga_CoordinateBlock *), 8, &inner));
  // Each step is tried only if the one before succeeded, so the single test of point_ covers all
  // three.
  if (lines_) segment_.reset(NewMatrix(2, &inner));
  if (segment_) point_.reset(NewMatrix(1, &inner));
  if (!point_) return lower::ReportChained(err, inner, kReporter, 721, "Error initializing grid/tic list"), false;
  // The neat line clips everything after it.
  if (info_.drawNeatline) {
    Efga_CoordinateBlock *neat = egrt_RenderNeatline(&frame_, info_.neatlineOffset, &inner);
    if (!neat) return lower::ReportChained(err, inner, kReporter, 740, "Error rendering neatline"), false;
    if (!Add(neat, kReporter, 747, err)) return false;
    // Only set after Add succeeded, since Add deletes the block on failure. The list keeps it
    // alive for the rest of the run.
    neat_ = neat;
  } else {
    neatCopy_.reset(egrt_RenderNeatline(&frame_, 0, &inner));
    if (!neatCopy_) return lower::ReportChained(err, inner, kReporter, 756, "Error rendering neatline"), false;
    neat_ = neatCopy_.get();
  }
  // Projecting to the map needs a tolerance in map units, so the paper tolerance is converted
  // first.
  const double mapTolerance = egrt_GetMapThreshold(&frame_, toMap_, tolerance_, &inner);
  if (inner) return lower::ReportChained(err, inner, kReporter, 768, "Error obtaining map coordinate threshold"), false;
  lower::CoordBlockPtr mapNeat(egrt_ProjectCoordBlock(neat_, toPaper_, toMap_, mapTolerance, &inner));
  if (!mapNeat)
    return lower::ReportChained(err, inner, kReporter, 776, "Error projecting neatline to map coordinates"), false;
  polygon_.reset(PolygonFromCoordblock(*neat_, &inner));
  if (!polygon_) return lower::ReportChained(err, inner, kReporter, 796, "Error converting neatline to polygon"), false;
  mapPolygon_.reset(PolygonFromCoordblock(*mapNeat, &inner));
  if (!mapPolygon_) return lower::ReportChained(err, inner, kReporter, 802, "Error converting neatline to polygon"), false;
  BoxPtr box(evec_GetBboxFromMatrix(nullptr, mapPolygon_.get(), &inner));
  if (!box || inner) return lower::ReportChained(err, inner, kReporter, 811, "Error obtaining bounding box"), false;
  const lower::PointView corners(*box);
  xmin_ = corners.X(0);
  ymin_ = corners.Y(0);
  xmax_ = corners.X(1);
  ymax_ = corners.Y(1);
  // The order matters: the grid lines need the map box, the crossings need the grid lines, and the
  // tics and tick labels need the crossings.
  if (!GridLines(err) || !Crossings(err)) return false;
  for (int32_t a = 0; a < 2; ++a) {
    const Egrt_Axis &axis = Axis(a);
    if ((axis.outsideTicLength > 0 || axis.insideTicLength > 0) && !Tics(a, err)) return false;
    // Internal labels win over a full grid, and a full grid over crosses; only one of the three is
    // drawn per axis. A negative count also leads here and asks for every pair.
    if (axis.internalLabelCount != 0) {
      if (!BrokenGrid(a, &inner)) {
        // Without a place for the report the cause would be lost, so it is printed.
        if (!err) eerr_PrintErrorReport(inner.Get(), 1, nullptr);
        return lower::ReportChained(err, inner, kReporter, a == 0 ? 1684 : 1691,
                                    a == 0 ? "Failed to add broken vertical grid lines"
                                           : "Failed to add broken horizontal grid lines"),
               false;
      }
    } else if (axis.fullGrid) {
      if (!FullGrid(a, &inner)) return lower::ReportChained(err, inner, kReporter, 936, "Error adding full grid lines"), false;
    } else if (axis.crossTicLength > 0 && !Crosses(a, err)) {
      return false;
    }
  }
  // A tick label failure lands in inner and ends the run; an internal label failure goes to err
  // directly while the run still succeeds.
  if (!Labels(&inner, err)) return lower::ReportChained(err, inner, kReporter, 964, "Error rendering labels"), false;
  return true;
}

// Whether the frame is four sides of at least two points each, every point with finite values.
bool ValidFrame(const Efga_CoordinateBlock *frame) {
  if (!frame || frame->count != 4 || !frame->parts) return false;
  for (int32_t k = 0; k < 4; ++k) {
    lower::PointView side;
    // Two points are the least that leave something after PolygonFromCoordblock drops the last
    // one, and that make a segment to intersect.
    if (!lower::ViewPoints(frame->parts[k], side) || side.n < 2) return false;
    for (int32_t j = 0; j < side.n; ++j)
      if (!std::isfinite(side.X(j)) || !std::isfinite(side.Y(j))) return false;
  }
  return true;
}

// Whether the description can be drawn: its axes, their values, and every offset, length, gap and
// value with a finite value (one without would put the neat line, a grid line or a tic nowhere).
bool ValidInfo(const Egrt_Info *info) {
  if (!info || !info->axes) return false;
  if (!std::isfinite(info->neatlineOffset) || !std::isfinite(info->labelOffset)) return false;
  for (int32_t a = 0; a < 2; ++a) {
    const Egrt_Axis *axis = info->axes[a];
    // A missing values array is accepted when the count is 0 or less, as the loop below then reads
    // nothing.
    if (!axis || (axis->count > 0 && !axis->values)) return false;
    for (double value : {axis->outsideTicLength, axis->insideTicLength, axis->crossTicLength, axis->gapLength,
                         axis->labelAngleA, axis->labelAngleB})
      if (!std::isfinite(value)) return false;
    for (int32_t i = 0; i < axis->count; ++i)
      if (!std::isfinite(axis->values[i])) return false;
  }
  return true;
}

} // namespace

extern "C" {

// The caller owns both lists and releases them with egrt_GridTicsFree and egrt_LabelsFree. On
// failure the result and *labels are null. A report may also accompany a successful result, when
// only internal labels failed. The internal label counts in info can be changed by the call.
Edlm_List *egrt_GridTicsRender(const Efga_CoordinateBlock *frame, const _exfr_XForm *toPaper,
                               const _exfr_XForm *toMap, Egrt_Info *info, double tolerance, Edlm_List **labels,
                               Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (labels) *labels = nullptr;
  if (!ValidFrame(frame) || !ValidInfo(info) || !labels) {
    lower::Report(err, kReporter, 715, "Invalid frame outline or grid description");
    return nullptr;
  }
  Rendering rendering(*frame, toPaper, toMap, *info, tolerance);
  if (!rendering.Run(err)) return nullptr;
  *labels = rendering.TakeLabels();
  return rendering.TakeLines();
} TAVIRON_GUARD(err, nullptr)

} // extern "C"
