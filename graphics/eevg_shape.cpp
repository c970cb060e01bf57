// The shape calls: points, polylines, polygons, ellipses and elliptical arcs, each offered to the
// device's own callbacks first and otherwise converted into the drawing's point buffer and handed
// to the scan filler, the line driver and the curve flattener.
#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>
#include <cstdint>
#include <cstring>
#include <numbers>

#include "eevg.h"
#include "eevg_internal.h"
#include "emsc.h"
#include "internal.h"

namespace lower = taviron::lower;
namespace gfx = taviron::graphics;

namespace {

using gfx::kBadLineCoords;
using gfx::kNullLineCoords;
using gfx::kNullLineStyle;
constexpr const char *kBadLineStyle = "Invalid Eevg eevg_PolyLine Line Style";
constexpr const char *kNoPointBuffer = "Unable to allocate drawing point buffer";
constexpr const char *kNoColourSave = "Unable to allocate the array saving the line colours";

// ---------------------------------------------------------------------------------------------
// Coordinate blocks

using PartView = gfx::ShapePartView;
constexpr auto ViewPart = gfx::ShapeViewPart;

bool LineStyleValid(const Eevg_LineStyle *style) {
  return style->composition.count >= 0 &&
         (style->composition.count == 0 || style->composition.data) &&
         style->pattern.count >= 0 && (style->pattern.count == 0 || style->pattern.data);
}

// A fill style that outlines needs a valid trace style. (One that fills without a pattern fills
// in the colour the drawing holds for its first line.)
bool FillStyleValid(const Eevg_FillStyle *style) {
  if (style->trace == 1 && (!style->traceStyle || !LineStyleValid(style->traceStyle)))
    return false;
  return true;
}

} // namespace

bool gfx::CheckLineCall(const Eevg_Drawing *drawing, const Eevg_LineStyle *lineStyle,
                        bool withBlock, const Efga_CoordinateBlock *block, const char *reporter,
                        int32_t firstCode, Eerr_ErrorReport **err) {
  int32_t code = firstCode;
  const char *message = gfx::DrawingRefused(drawing);
  if (!message && (!lineStyle || !LineStyleValid(lineStyle))) {
    code = firstCode + 1;
    message = lineStyle ? kBadLineStyle : kNullLineStyle;
  } else if (!message && withBlock && (!block || !ShapeBlockValid(block))) {
    code = firstCode + 2;
    message = block ? kBadLineCoords : kNullLineCoords;
  }
  if (!message) return true;
  lower::Report(err, reporter, code, "%s", message);
  return false;
}

namespace {

// The checks the filled shapes share: the drawing (1), the fill style (2) and where the shape
// lies (3), the shape's name in the messages. False after a report.
bool CheckFillShape(const Eevg_Drawing *drawing, const Eevg_FillStyle *fillStyle,
                    const void *position, const char *reporter, const char *shape,
                    Eerr_ErrorReport **err) {
  if (const char *refused = gfx::DrawingRefused(drawing)) {
    lower::Report(err, reporter, 1, "%s", refused);
    return false;
  }
  if (!fillStyle) {
    lower::Report(err, reporter, 2, "NULL Eevg %s Fill Style Pointer", shape);
    return false;
  }
  if (!FillStyleValid(fillStyle)) {
    lower::Report(err, reporter, 2, "Invalid Eevg %s Fill Style", shape);
    return false;
  }
  if (!position) {
    lower::Report(err, reporter, 3, "NULL Eevg %s Coordinate List Pointer", shape);
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// Conversion into the point buffer

// How world (or pre-transformed) coordinates become sub-pixels.
struct Conversion {
  bool preTransformed = false;
  bool nearest = false; // halves away from zero; else truncated toward zero
  double scaleX = 1, scaleY = 1, offsetX = 0, offsetY = 0;
  // Cells of the thinning (0: every point kept).
  int64_t cellX = 0, cellY = 0;
  // The guard rectangle in sub-pixels.
  long double xMin = 0, yMin = 0, xMax = 0, yMax = 0;
  // The guard rectangle narrowed by more than the double conversion (as in Exact) and Wide can
  // differ for a point converting into it: a position in the rectangle is under 2^27 sub-pixels,
  // so |x scale| is under |offset| + 2^24 pixels, and the two conversions lie within
  // (|x scale| + |offset|) 2^-48 sub-pixels of each other; 2^-47 of the larger sum and a whole
  // sub-pixel more are ample. Pre-transformed points are taken as they are: the rectangle itself.
  double sureXMin = 0, sureYMin = 0, sureXMax = 0, sureYMax = 0;

  Conversion(const Eevg_View &view, bool preTransformed_, bool nearest_)
      : preTransformed(preTransformed_), nearest(nearest_), scaleX(view.scaleX), scaleY(view.scaleY),
        offsetX(view.offsetX), offsetY(view.offsetY) {
    const int64_t band = gfx::kShapeGuardBand, limit = gfx::kShapeSafeLimit;
    xMin = static_cast<long double>(std::max<int64_t>(view.subClipXMin - band, -limit));
    yMin = static_cast<long double>(std::max<int64_t>(view.subClipYMin - band, -limit));
    xMax = static_cast<long double>(std::min<int64_t>(view.subClipXMax + band, limit));
    yMax = static_cast<long double>(std::min<int64_t>(view.subClipYMax + band, limit));
    const double bound = static_cast<double>(1 << 24);
    const double marginX = preTransformed ? 0 : (2 * std::fabs(offsetX) + bound) * 0x1p-47 + 1;
    const double marginY = preTransformed ? 0 : (2 * std::fabs(offsetY) + bound) * 0x1p-47 + 1;
    sureXMin = static_cast<double>(xMin) + marginX;
    sureXMax = static_cast<double>(xMax) - marginX;
    sureYMin = static_cast<double>(yMin) + marginY;
    sureYMax = static_cast<double>(yMax) - marginY;
  }
  // The sub-pixel position in extended precision (no overflow for any finite input).
  void Wide(double x, double y, long double &X, long double &Y) const {
    if (preTransformed) {
      X = x;
      Y = y;
    } else {
      X = (static_cast<long double>(x) * scaleX + offsetX) * 8;
      Y = (static_cast<long double>(y) * scaleY + offsetY) * 8;
    }
  }
  bool Inside(long double X, long double Y) const {
    return X >= xMin && X <= xMax && Y >= yMin && Y <= yMax;
  }
  // Whether the point converts to a finite position inside the guard rectangle, exactly as
  // Wide and Inside tell: in double precision where it lies inside the narrowed rectangle, else
  // in extended precision.
  bool ConvertsInside(double x, double y) const {
    double fx = x, fy = y;
    if (!preTransformed) {
      fx = (x * scaleX + offsetX) * 8;
      fy = (y * scaleY + offsetY) * 8;
    }
    if (fx >= sureXMin && fx <= sureXMax && fy >= sureYMin && fy <= sureYMax) return true;
    if (preTransformed) return false;
    long double X, Y;
    Wide(x, y, X, Y);
    return std::isfinite(X) && std::isfinite(Y) && Inside(X, Y);
  }
  // The exact conversion of a point inside the guard rectangle: Round without its guards, the
  // position being well within int32_t (where the conversion truncates toward zero as it does).
  void Exact(double x, double y, int32_t &X, int32_t &Y) const {
    double fx = x, fy = y;
    if (!preTransformed) {
      fx = (x * scaleX + offsetX) * 8;
      fy = (y * scaleY + offsetY) * 8;
    }
    if (nearest && !preTransformed) {
      fx = std::round(fx);
      fy = std::round(fy);
    }
    X = static_cast<int32_t>(fx);
    Y = static_cast<int32_t>(fy);
  }
  int32_t Round(double v) const {
    return gfx::TruncateToInt32(nearest && !preTransformed ? std::round(v) : std::trunc(v));
  }
};

// Where shapes are loaded: the path buffer, and the line state's dash phase of each part.
struct ShapeLoad {
  Eevg_PathBuffer &path;
  Eevg_LineState &line;
};

// Appends parts and points to the path buffer, thinning by cells when asked.
class PointSink {
 public:
  PointSink(const ShapeLoad &load, const Conversion &conv)
      : path_(load.path), line_(load.line), conv_(conv) {
    path_.pointCount = 0;
    path_.polygonCount = 0;
    path_.polygonStarts[0] = 0;
  }
  // Starts a part; phase is the distance along its line from where the line really starts.
  bool Begin(long double phase = 0) {
    if (!gfx::ReservePoints(path_, path_.pointCount, path_.polygonCount + 1)) return false;
    // Phases are kept only once some part has one; parts past the array's end start at 0.
    const double start = std::isfinite(phase) ? static_cast<double>(phase) : 0.0;
    if (start != 0 && path_.polygonCount >= line_.partPhaseCapacity) {
      const int64_t grown = std::max<int64_t>(path_.polygonStartCapacity, path_.polygonCount + 1);
      void *block = emsc_HeapRealloc(line_.partPhases, static_cast<std::size_t>(grown) * sizeof(double));
      if (!block) return false;
      line_.partPhases = static_cast<double *>(block);
      line_.partPhaseCapacity = static_cast<int32_t>(grown);
    }
    if (path_.polygonCount < line_.partPhaseCapacity)
      line_.partPhases[path_.polygonCount] = start;
    path_.polygonStarts[path_.polygonCount] = path_.pointCount;
    open_ = true;
    return true;
  }
  bool Add(int32_t x, int32_t y) {
    const bool first = path_.pointCount == path_.polygonStarts[path_.polygonCount];
    if (conv_.cellX != 0 && conv_.cellY != 0) {
      const int64_t cx = static_cast<int64_t>(x) / conv_.cellX;
      const int64_t cy = static_cast<int64_t>(y) / conv_.cellY;
      if (!first && cx == lastCellX_ && cy == lastCellY_) return true;
      lastCellX_ = cx;
      lastCellY_ = cy;
    }
    if (path_.pointCount >= path_.pointCapacity &&
        !gfx::ReservePoints(path_, path_.pointCount + 1, path_.polygonCount + 1))
      return false;
    path_.points[2 * static_cast<std::ptrdiff_t>(path_.pointCount)] = x;
    path_.points[2 * static_cast<std::ptrdiff_t>(path_.pointCount) + 1] = y;
    ++path_.pointCount;
    return true;
  }
  bool AddWide(long double X, long double Y) {
    return Add(conv_.Round(static_cast<double>(X)), conv_.Round(static_cast<double>(Y)));
  }
  // Ends the part; close appends its first point (rings), dropEmpty forgets a part of < 2 points.
  bool End(bool close, bool dropEmpty = false) {
    if (!open_) return true;
    open_ = false;
    const int32_t first = path_.polygonStarts[path_.polygonCount];
    if (dropEmpty && path_.pointCount - first < 2) {
      path_.pointCount = first;
      return true;
    }
    if (close && path_.pointCount > first) {
      const int32_t x = path_.points[2 * static_cast<std::ptrdiff_t>(first)];
      const int32_t y = path_.points[2 * static_cast<std::ptrdiff_t>(first) + 1];
      if (path_.pointCount >= path_.pointCapacity &&
          !gfx::ReservePoints(path_, path_.pointCount + 1, path_.polygonCount + 1))
        return false;
      path_.points[2 * static_cast<std::ptrdiff_t>(path_.pointCount)] = x;
      path_.points[2 * static_cast<std::ptrdiff_t>(path_.pointCount) + 1] = y;
      ++path_.pointCount;
    }
    ++path_.polygonCount;
    path_.polygonStarts[path_.polygonCount] = path_.pointCount;
    return true;
  }
  bool IsOpen() const { return open_; }
  // The last point of the open part, when it has one.
  bool Last(int32_t &x, int32_t &y) const {
    if (!open_ || path_.pointCount == path_.polygonStarts[path_.polygonCount]) return false;
    x = path_.points[2 * static_cast<std::ptrdiff_t>(path_.pointCount) - 2];
    y = path_.points[2 * static_cast<std::ptrdiff_t>(path_.pointCount) - 1];
    return true;
  }

 private:
  Eevg_PathBuffer &path_;
  Eevg_LineState &line_;
  const Conversion &conv_;
  bool open_ = false;
  int64_t lastCellX_ = 0, lastCellY_ = 0;
};

struct WidePoint {
  long double x, y;
};

// A point this far from the origin (in sub-pixels) leaves too few of extended precision's 64 bits
// below the sub-pixel to measure a crossing from it: the crossing is measured from the segment's
// other end. (Nearer points keep the measure they have always had.)
bool Far(const WidePoint &p) {
  constexpr long double kFar = 0x1p40L;
  return std::fabs(p.x) > kFar || std::fabs(p.y) > kFar;
}

// Where the segment from `from` to `to` meets the side x = edge (side 0 or 1) or y = edge (2 or
// 3), measured from `from`.
WidePoint CrossSide(int side, long double edge, const WidePoint &from, const WidePoint &to) {
  if (side < 2) return {edge, from.y + (edge - from.x) / (to.x - from.x) * (to.y - from.y)};
  return {from.x + (edge - from.y) / (to.y - from.y) * (to.x - from.x), edge};
}

// Liang-Barsky: the parameters t0 <= t1 of the piece of a -> b inside the rectangle.
bool ClipSegment(const WidePoint &a, const WidePoint &b, const Conversion &c, long double &t0,
                 long double &t1) {
  t0 = 0;
  t1 = 1;
  const long double dx = b.x - a.x, dy = b.y - a.y;
  const long double p[4] = {-dx, dx, -dy, dy};
  const long double q[4] = {a.x - c.xMin, c.xMax - a.x, a.y - c.yMin, c.yMax - a.y};
  for (int i = 0; i < 4; ++i) {
    if (p[i] == 0) {
      if (q[i] < 0) return false;
      continue;
    }
    const long double r = q[i] / p[i];
    if (p[i] < 0) {
      if (r > t1) return false;
      t0 = std::max(t0, r);
    } else {
      if (r < t0) return false;
      t1 = std::min(t1, r);
    }
  }
  return true;
}

// The piece of previous -> current inside the rectangle: its ends, whether it starts at previous
// and ends at current, and how far along the segment it starts. The parameters are measured from
// previous, or from current when previous lies far away.
struct Piece {
  WidePoint in, out;
  bool fromPrevious, toCurrent;
  long double t0;
};
bool ClipPiece(const WidePoint &previous, const WidePoint &current, const Conversion &c, Piece &piece) {
  long double t0, t1;
  if (!Far(previous)) {
    if (!ClipSegment(previous, current, c, t0, t1)) return false;
    const long double dx = current.x - previous.x, dy = current.y - previous.y;
    piece.in = {previous.x + t0 * dx, previous.y + t0 * dy};
    piece.out = t1 >= 1 ? current : WidePoint{previous.x + t1 * dx, previous.y + t1 * dy};
    piece.fromPrevious = !(t0 > 0);
    piece.toCurrent = t1 >= 1;
    piece.t0 = t0;
    return true;
  }
  if (!ClipSegment(current, previous, c, t0, t1)) return false;
  const long double dx = previous.x - current.x, dy = previous.y - current.y;
  piece.in = t1 >= 1 ? previous : WidePoint{current.x + t1 * dx, current.y + t1 * dy};
  piece.out = {current.x + t0 * dx, current.y + t0 * dy};
  piece.fromPrevious = t1 >= 1;
  piece.toCurrent = !(t0 > 0);
  piece.t0 = 1 - t1;
  return true;
}

// A point source of the clipping: src.Wide(j, X, Y) gives point j in extended precision and
// src.Exact(j, x, y) the exact conversion of a point inside the guard rectangle.
struct BlockPart {
  const PartView &view;
  const Conversion &conv;
  void Wide(int32_t j, long double &X, long double &Y) const {
    conv.Wide(view.X(j), view.Y(j), X, Y);
  }
  void Exact(int32_t j, int32_t &x, int32_t &y) const { conv.Exact(view.X(j), view.Y(j), x, y); }
};

// One polyline cut where it leaves the guard rectangle; points that are no numbers (or infinite)
// are dropped. With closed it walks back to its first point and is closed here, starting at a
// point outside the rectangle when it has one.
template <typename Source>
bool ClipPart(const Source &src, int32_t n, bool closed, const Conversion &conv,
              PointSink &sink) {
  // The usable points, counted, and the first outside one.
  int32_t valid = 0, start = -1;
  for (int32_t j = 0; j < n; ++j) {
    long double X, Y;
    src.Wide(j, X, Y);
    if (!std::isfinite(X) || !std::isfinite(Y)) continue;
    ++valid;
    if (start < 0 && !conv.Inside(X, Y)) start = j;
  }
  if (valid == 0) return true;
  if (valid == 1 || start < 0) {
    // Wholly inside: the part as it is (closed by its first point).
    if (!sink.Begin()) return false;
    int32_t first = -1;
    for (int32_t j = 0; j < n; ++j) {
      long double X, Y;
      src.Wide(j, X, Y);
      if (!std::isfinite(X) || !std::isfinite(Y) || !conv.Inside(X, Y)) continue;
      if (first < 0) first = j;
      int32_t x, y;
      src.Exact(j, x, y);
      if (!sink.Add(x, y)) return false;
    }
    if (closed && first >= 0 && valid > 1) {
      int32_t fx, fy, lx, ly;
      src.Exact(first, fx, fy);
      if (sink.Last(lx, ly) && (lx != fx || ly != fy) && !sink.Add(fx, fy)) return false;
    }
    return sink.End(false);
  }
  const int32_t from = closed ? start : 0;
  const int32_t steps = closed ? n + 1 : n;
  // How far along the line the walk is (a ring's line starts at its first usable point), so that
  // each part keeps the dash phase of the line it was cut from.
  long double along = 0;
  int32_t origin = -1;
  if (closed) {
    WidePoint last{};
    for (int32_t j = 0; j <= start; ++j) {
      WidePoint p;
      src.Wide(j, p.x, p.y);
      if (!std::isfinite(p.x) || !std::isfinite(p.y)) continue;
      if (origin >= 0) along += std::hypot(p.x - last.x, p.y - last.y);
      if (origin < 0) origin = j;
      last = p;
    }
  }
  bool havePrevious = false;
  WidePoint previous{};
  for (int32_t k = 0; k < steps; ++k) {
    WidePoint current;
    const int32_t index = (from + k) % n;
    src.Wide(index, current.x, current.y);
    if (!std::isfinite(current.x) || !std::isfinite(current.y)) continue;
    if (!havePrevious) {
      previous = current;
      havePrevious = true;
      continue;
    }
    const long double dx = current.x - previous.x, dy = current.y - previous.y;
    const long double length = std::hypot(dx, dy);
    Piece piece;
    if (!ClipPiece(previous, current, conv, piece)) {
      if (!sink.End(false, true)) return false;
    } else {
      if (!piece.fromPrevious || !sink.IsOpen()) {
        if (!sink.End(false, true) || !sink.Begin(along + piece.t0 * length)) return false;
        if (!sink.AddWide(piece.in.x, piece.in.y)) return false;
      }
      if (!sink.AddWide(piece.out.x, piece.out.y)) return false;
      if (!piece.toCurrent && !sink.End(false, true)) return false;
    }
    // Back at a ring's first point, its line starts again.
    along = index == origin ? 0 : along + length;
    previous = current;
  }
  return sink.End(false, true);
}

bool ClipPolyLine(const Efga_CoordinateBlock *block, bool closed, const Conversion &conv,
                  PointSink &sink) {
  for (int32_t p = 0; p < block->count; ++p) {
    PartView view;
    ViewPart(block->parts[p], view);
    if (!ClipPart(BlockPart{view, conv}, view.n, closed, conv, sink)) return false;
  }
  return true;
}

// Sutherland-Hodgman against the four sides of the guard rectangle, as a pipeline: each stage
// passes the points of its side on to the next, the last one to the sink.
class RingClipper {
 public:
  RingClipper(const Conversion &conv, PointSink &sink) : conv_(conv), sink_(sink) {}
  bool Point(const WidePoint &p) { return Feed(0, p); }
  // Closes every stage's ring in turn.
  bool Finish() {
    for (int s = 0; s < 4; ++s) {
      Stage &st = stages_[s];
      if (st.have && Inside(s, st.first) != Inside(s, st.previous) &&
          !Emit(s + 1, Cross(s, st.previous, st.first)))
        return false;
      st.have = false;
    }
    return true;
  }

 private:
  struct Stage {
    bool have = false;
    WidePoint first{}, previous{};
  };
  bool Inside(int s, const WidePoint &p) const {
    switch (s) {
    case 0: return p.x >= conv_.xMin;
    case 1: return p.x <= conv_.xMax;
    case 2: return p.y >= conv_.yMin;
    default: return p.y <= conv_.yMax;
    }
  }
  // Where a -> b crosses side s, measured from a, or from b when a lies far away.
  WidePoint Cross(int s, const WidePoint &a, const WidePoint &b) const {
    const long double edge = s == 0 ? conv_.xMin : s == 1 ? conv_.xMax : s == 2 ? conv_.yMin : conv_.yMax;
    return Far(a) ? CrossSide(s, edge, b, a) : CrossSide(s, edge, a, b);
  }
  bool Emit(int s, const WidePoint &p) {
    if (s == 4) return sink_.AddWide(p.x, p.y);
    return Feed(s, p);
  }
  bool Feed(int s, const WidePoint &p) {
    Stage &st = stages_[s];
    if (!st.have) {
      st.have = true;
      st.first = st.previous = p;
      return !Inside(s, p) || Emit(s + 1, p);
    }
    const bool in = Inside(s, p);
    if (in != Inside(s, st.previous) && !Emit(s + 1, Cross(s, st.previous, p))) return false;
    st.previous = p;
    return !in || Emit(s + 1, p);
  }

  const Conversion &conv_;
  PointSink &sink_;
  Stage stages_[4];
};

// Converts the block into the path buffer. Lines keep their parts (closed only by the
// caller); rings are closed by their first point. When some point lies outside the guard
// rectangle (or is no number) the shape is clipped there first, and for lines *closedOut is set
// to 0 with the parts already closed (else it is left alone). False when memory runs out.
bool LoadBlock(const ShapeLoad &load, const Efga_CoordinateBlock *block, bool rings, bool closed,
               const Conversion &conv, int32_t *closedOut) {
  int64_t total = 0;
  bool exact = true;
  for (int32_t p = 0; p < block->count; ++p) {
    PartView view;
    ViewPart(block->parts[p], view);
    total += view.n;
    for (int32_t j = 0; exact && j < view.n; ++j) exact = conv.ConvertsInside(view.X(j), view.Y(j));
  }
  const int32_t parts = block->count;
  if (!gfx::ReservePoints(load.path, static_cast<int32_t>(total + (rings ? parts : 0)), parts))
    return false;
  PointSink sink(load, conv);
  if (exact) {
    for (int32_t p = 0; p < parts; ++p) {
      PartView view;
      ViewPart(block->parts[p], view);
      if (!sink.Begin()) return false;
      for (int32_t j = 0; j < view.n; ++j) {
        int32_t x, y;
        conv.Exact(view.X(j), view.Y(j), x, y);
        if (!sink.Add(x, y)) return false;
      }
      if (!sink.End(rings)) return false;
    }
    return true;
  }
  if (!rings) {
    if (closedOut) *closedOut = 0;
    return ClipPolyLine(block, closed, conv, sink);
  }
  for (int32_t p = 0; p < parts; ++p) {
    PartView view;
    ViewPart(block->parts[p], view);
    if (!sink.Begin()) return false;
    RingClipper clipper(conv, sink);
    for (int32_t j = 0; j < view.n; ++j) {
      WidePoint w;
      conv.Wide(view.X(j), view.Y(j), w.x, w.y);
      if (!std::isfinite(w.x) || !std::isfinite(w.y)) continue;
      if (!clipper.Point(w)) return false;
    }
    if (!clipper.Finish() || !sink.End(true)) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// The device callbacks

bool Translucent(const Eevg_Color *color) { return color && !eevg_TestOpaque(color->opacity); }

bool LineTranslucent(const Eevg_Output &output, const Eevg_LineStyle *style) {
  if (output.overrideActive) return Translucent(&output.overrideColour);
  for (int32_t i = 0; i < style->composition.count; ++i)
    if (Translucent(style->composition.data[i].color)) return true;
  return false;
}

// The common rule: a translucent shape goes to the opacity variant, then (with opaqueFallback)
// to the opaque one; an opaque shape to the opaque one. ask(callback, slot) calls one and returns
// its done flag. Returns 1 when a callback drew the shape, 0 when none did, -1 when one left a
// report (in *inner); *opacityAsked tells which was asked last.
template <typename Callback, typename Ask>
int32_t Offer(const Eevg_Output &output, bool translucent, Callback opaque, Callback opacity,
              Ask &&ask, Eerr_ErrorReport **inner, bool *opacityAsked = nullptr) {
  auto call = [&](Callback callback, bool isOpacity) -> int32_t {
    if (opacityAsked) *opacityAsked = isOpacity;
    const int32_t done = ask(callback, inner);
    if (*inner) return -1;
    return done ? 1 : 0;
  };
  if (!translucent) return opaque ? call(opaque, false) : 0;
  if (opacity) {
    const int32_t status = call(opacity, true);
    if (status != 0) return status;
  }
  if (output.opaqueFallback && opaque) return call(opaque, false);
  return 0;
}

// While the override colour is active, a line style's colours point at it; restored when done.
class LineColourOverride {
 public:
  LineColourOverride(Eevg_Output &output, Eevg_LineStyle *style) : style_(style) {
    if (!output.overrideActive || style->composition.count == 0) return;
    saved_ = static_cast<Eevg_Color **>(emsc_HeapMalloc(
        static_cast<std::size_t>(style->composition.count) * sizeof(Eevg_Color *)));
    if (!saved_) {
      failed_ = true;
      return;
    }
    for (int32_t i = 0; i < style->composition.count; ++i) {
      saved_[i] = style->composition.data[i].color;
      style->composition.data[i].color = &output.overrideColour;
    }
  }
  ~LineColourOverride() {
    if (!saved_) return;
    for (int32_t i = 0; i < style_->composition.count; ++i)
      style_->composition.data[i].color = saved_[i];
    emsc_HeapFree(saved_);
  }
  bool Failed() const { return failed_; }

 private:
  Eevg_LineStyle *style_;
  Eevg_Color **saved_ = nullptr;
  bool failed_ = false;
};

// Asks the drawPolyLine / drawPolygon callback with the caller's block: 1 done, 0 declined, -1
// report in *inner.
template <typename Callback, typename Style>
int32_t AskWhole(const Eevg_Output &output, Callback callback, Style *style,
                 Efga_CoordinateBlock *block, Eerr_ErrorReport **inner) {
  if (!callback) return 0;
  const int32_t done = callback(output.grIOInfo->userData, style, block, inner);
  if (*inner) return -1;
  return done ? 1 : 0;
}

// The current line ends from a line style (polylines, polygon outlines).
void LineEndsFrom(Eevg_LineState &line, const Eevg_LineStyle *style, int32_t apply) {
  line.startLineEnd = style->startLineEnd;
  line.endLineEnd = style->endLineEnd;
  line.markEnd = style->markEnd;
  line.lineJoin = style->lineJoin;
  line.arrowEnd = style->arrowEnd;
  line.applyLineEnds = apply;
}

// Butt ends and join, the given mark end, no arrow: ellipses and arcs without a trace.
void ButtLineEnds(Eevg_LineState &line, int32_t markEnd) {
  line.startLineEnd = EEVG_BUTT_END;
  line.endLineEnd = EEVG_BUTT_END;
  line.markEnd = markEnd;
  line.lineJoin = EEVG_BUTT_JOIN;
  line.arrowEnd = nullptr;
  line.applyLineEnds = 0;
}

Eevg_DeviceColor DeviceColour(const Eevg_Color &c) {
  return {c.red, c.green, c.blue, c.index, c.opacity};
}

// The scan filler over the whole point buffer with the fill pattern (its colour into lineColours
// slot 0); the pattern is the output's fillPattern for the fill only.
int32_t FillBuffer(const Eevg_Raster &raster, Eevg_LineState &line, const Eevg_PathBuffer &path,
                   Eevg_FillPattern *pattern, Eerr_ErrorReport **err) {
  if (pattern && pattern->color) line.lineColours[0] = DeviceColour(*pattern->color);
  raster.output.fillPattern = pattern;
  const Eevg_DeviceColor colour =
      raster.output.overrideActive ? raster.output.overrideDeviceColour : line.lineColours[0];
  const int32_t status =
      gfx::eevg_LOFiller(raster, path.polygonCount, path.polygonStarts, path.points, colour, err);
  raster.output.fillPattern = nullptr;
  return status;
}

// Grows one work array of the line state to hold `count` entries of `size` bytes, keeping its
// contents; false when memory runs out.
template <typename T> bool GrowArray(T *&array, int32_t count, std::size_t size) {
  void *grown = emsc_HeapRealloc(array, static_cast<std::size_t>(count) * size);
  if (!grown) return false;
  array = static_cast<T *>(grown);
  return true;
}

// The line-width unit applied to a length (pixels, as a double); 0 for an unknown unit.
double LineUnits(const Eevg_LineState &line, const Eevg_View &view, double value) {
  switch (line.lineWidthUnit & 0xffff) {
    case 1:
      return value;
    case 2:
      return view.deviceWidth * value / 1000.0;
    case 3:
      return std::fabs(view.scaleX) * value;
    default:
      return 0;
  }
}

// Prepares the line state's dash, width and colour arrays from the style (lengths in the view's
// units, widths as the output draws them); false when memory runs out.
bool PrepareLineState(Eevg_LineState &line, const Eevg_View &view, int32_t antiAlias,
                      const Eevg_LineStyle *style) {
  const int32_t dashes = style->pattern.count;
  if (dashes > line.dashCapacity) {
    if (dashes > INT32_MAX / 16 || !GrowArray(line.dashes, dashes, 2 * sizeof(double)) ||
        !GrowArray(line.subDashes, dashes, 2 * sizeof(int32_t)))
      return false;
    line.dashCapacity = dashes;
  }
  const int32_t lines = style->composition.count;
  if (lines > line.widthCapacity) {
    if (lines > INT32_MAX / 16 || !GrowArray(line.widths, lines, sizeof(double)) ||
        !GrowArray(line.subWidths, lines, sizeof(int32_t)) ||
        !GrowArray(line.drawWidths, lines, sizeof(int32_t)))
      return false;
    line.widthCapacity = lines;
  }
  if (lines > line.lineColourCapacity) {
    if (!GrowArray(line.lineColours, lines, sizeof(Eevg_DeviceColor))) return false;
    line.lineColourCapacity = lines;
  }
  for (int32_t i = 0; i < dashes; ++i) {
    const Eevg_LinePatternSegment &s = style->pattern.data[i];
    line.dashes[2 * i] = LineUnits(line, view, s.lineMark);
    line.dashes[2 * i + 1] = LineUnits(line, view, s.lineSpace);
    line.subDashes[2 * i] = gfx::LineUnitsToPixels(line, view, s.lineMark);
    line.subDashes[2 * i + 1] = gfx::LineUnitsToPixels(line, view, s.lineSpace);
  }
  line.dashCount = dashes;
  for (int32_t i = 0; i < lines; ++i) {
    const Eevg_LineDescription &description = style->composition.data[i];
    line.widths[i] = LineUnits(line, view, description.width);
    line.subWidths[i] = gfx::ShapeLineWidth(gfx::LineUnitsToPixels(line, view, description.width),
                                            antiAlias, &line.drawWidths[i]);
    line.lineColours[i] = description.color ? DeviceColour(*description.color) : Eevg_DeviceColor{0, 0, 0, 0, 255};
  }
  line.widthCount = lines;
  line.lineColourCount = lines;
  return true;
}

// The centre and semi-axes of an ellipse in sub-pixels; false when any of it is no number or the
// ellipse lies wholly outside the guard rectangle (nothing to draw). *far tells whether it reaches
// past the rectangle.
bool EllipseGeometry(const Eevg_View &view, const Eevg_Coord *centre, double semiAxisX,
                     double semiAxisY, double rotation, double &cx, double &cy, double &rx,
                     double &ry, bool *far = nullptr) {
  cx = (centre->x * view.scaleX + view.offsetX) * 8;
  cy = (centre->y * view.scaleY + view.offsetY) * 8;
  rx = semiAxisX * 8 * view.scaleX;
  ry = semiAxisY * 8 * view.scaleY;
  if (!std::isfinite(cx) || !std::isfinite(cy) || !std::isfinite(rx) || !std::isfinite(ry) ||
      !std::isfinite(rotation))
    return false;
  const Conversion guard(view, false, false);
  const long double r = std::max(std::fabs(rx), std::fabs(ry));
  if (far)
    *far = cx - r < guard.xMin || cx + r > guard.xMax || cy - r < guard.yMin ||
           cy + r > guard.yMax;
  return cx + r >= guard.xMin && cx - r <= guard.xMax && cy + r >= guard.yMin &&
         cy - r <= guard.yMax;
}

// The ellipse builder works in the drawing's device frame. A world mirrored on one axis mirrors
// the ellipse there: it turns the other way, and an arc's angles are mirrored (from start to end
// becomes from the mirror of end to the mirror of start); mirrored on both axes it is turned by a
// half turn. The semi-axes in sub-pixels (rx, ry) keep only the caller's own signs, and two
// negative ones (which the builder takes for a point) trace the same ellipse made positive and
// turned by a half turn. Returns the rotation to build with; the angles are mended when given.
double MirroredWorld(const Eevg_View &view, double &rx, double &ry, double rotation,
                     double *startAngle, double *endAngle) {
  const bool mirrorX = view.scaleX < 0, mirrorY = view.scaleY < 0;
  if (mirrorX) rx = -rx;
  if (mirrorY) ry = -ry;
  bool halfTurn = mirrorX && mirrorY;
  if (rx < 0 && ry < 0) {
    rx = -rx;
    ry = -ry;
    halfTurn = !halfTurn;
  }
  if (startAngle && endAngle) {
    const double start = *startAngle, end = *endAngle;
    if (mirrorX != mirrorY) {
      *startAngle = (mirrorX ? std::numbers::pi : 0) - end;
      *endAngle = (mirrorX ? std::numbers::pi : 0) - start;
    }
    if (halfTurn) {
      *startAngle += std::numbers::pi;
      *endAngle += std::numbers::pi;
    }
  }
  return mirrorX != mirrorY ? -rotation : rotation;
}

// An ellipse reaching past the guard rectangle, flattened in extended precision: only the pieces
// whose control points come near the rectangle are subdivided, the others stay chords (which lie
// outside it as well).
class FarEllipse {
 public:
  explicit FarEllipse(const Conversion &conv) : conv_(conv) {}
  ~FarEllipse() { emsc_HeapFree(points_); }
  FarEllipse(const FarEllipse &) = delete;
  FarEllipse &operator=(const FarEllipse &) = delete;

  // The four quarters of the ellipse of centre (cx, cy) and semi-axes rx, ry turned by rotation.
  bool Build(double cx, double cy, double rx, double ry, double rotation) {
    static constexpr long double k = 0.5522848L;
    static constexpr long double unit[12][2] = {{1, 0},  {1, k},   {k, 1},   {0, 1},
                                                {-k, 1}, {-1, k},  {-1, 0},  {-1, -k},
                                                {-k, -1}, {0, -1}, {k, -1},  {1, -k}};
    const long double c = std::cos(static_cast<long double>(rotation));
    const long double s = std::sin(static_cast<long double>(rotation));
    auto place = [&](int i) {
      const long double ux = unit[i % 12][0] * rx, uy = unit[i % 12][1] * ry;
      return WidePoint{cx + ux * c - uy * s, cy + uy * c + ux * s};
    };
    count_ = 0;
    if (!Push(place(0))) return false;
    for (int q = 0; q < 4; ++q) {
      const WidePoint cubic[4] = {place(3 * q), place(3 * q + 1), place(3 * q + 2),
                                  place(3 * q + 3)};
      if (!Flatten(cubic, 0)) return false;
    }
    return true;
  }
  // The ring clipped to the rectangle, as the one part of the buffer (for the fill).
  bool LoadRing(const ShapeLoad &load) const {
    Conversion truncating = conv_;
    truncating.nearest = false;
    PointSink sink(load, truncating);
    RingClipper clipper(truncating, sink);
    if (!sink.Begin()) return false;
    for (int32_t i = 0; i < count_; ++i)
      if (!clipper.Point(points_[i])) return false;
    return clipper.Finish() && sink.End(true);
  }
  // The outline cut where it leaves the rectangle (closed by its own last point).
  bool LoadLine(const ShapeLoad &load) const {
    PointSink sink(load, conv_);
    return ClipPart(*this, count_, false, conv_, sink);
  }
  // The point source of ClipPart.
  void Wide(int32_t j, long double &X, long double &Y) const {
    X = points_[j].x;
    Y = points_[j].y;
  }
  void Exact(int32_t j, int32_t &x, int32_t &y) const {
    x = conv_.Round(static_cast<double>(points_[j].x));
    y = conv_.Round(static_cast<double>(points_[j].y));
  }

 private:
  bool Push(const WidePoint &p) {
    if (count_ == capacity_) {
      const int64_t grown = capacity_ ? 2 * static_cast<int64_t>(capacity_) : 256;
      if (grown > INT32_MAX / 64) return false;
      void *block = emsc_HeapRealloc(points_, static_cast<std::size_t>(grown) * sizeof(WidePoint));
      if (!block) return false;
      points_ = static_cast<WidePoint *>(block);
      capacity_ = static_cast<int32_t>(grown);
    }
    points_[count_++] = p;
    return true;
  }
  // Within two sub-pixels of the chord.
  static bool Flat(const WidePoint *c) {
    const long double dx = c[3].x - c[0].x, dy = c[3].y - c[0].y;
    const long double length = std::hypot(dx, dy);
    for (int i = 1; i < 3; ++i) {
      const long double ex = c[i].x - c[0].x, ey = c[i].y - c[0].y;
      const long double off = length > 0 ? std::fabs(ex * dy - ey * dx) / length : std::hypot(ex, ey);
      if (!(off <= 2)) return false;
    }
    return true;
  }
  bool Flatten(const WidePoint *c, int depth) {
    long double xMin = c[0].x, xMax = c[0].x, yMin = c[0].y, yMax = c[0].y;
    for (int i = 1; i < 4; ++i) {
      xMin = std::min(xMin, c[i].x);
      xMax = std::max(xMax, c[i].x);
      yMin = std::min(yMin, c[i].y);
      yMax = std::max(yMax, c[i].y);
    }
    const bool away = xMax < conv_.xMin || xMin > conv_.xMax || yMax < conv_.yMin || yMin > conv_.yMax;
    if (away || depth >= 60 || Flat(c)) return Push(c[3]);
    auto mid = [](const WidePoint &a, const WidePoint &b) {
      return WidePoint{(a.x + b.x) / 2, (a.y + b.y) / 2};
    };
    const WidePoint ab = mid(c[0], c[1]), bc = mid(c[1], c[2]), cd = mid(c[2], c[3]);
    const WidePoint abc = mid(ab, bc), bcd = mid(bc, cd), m = mid(abc, bcd);
    const WidePoint left[4] = {c[0], ab, abc, m}, right[4] = {m, bcd, cd, c[3]};
    return Flatten(left, depth + 1) && Flatten(right, depth + 1);
  }

  const Conversion &conv_;
  WidePoint *points_ = nullptr;
  int32_t count_ = 0, capacity_ = 0;
};

} // namespace

namespace taviron::graphics {

bool ShapeBlockValid(const Efga_CoordinateBlock *block) {
  if (block->count < 0 || (block->count > 0 && !block->parts)) return false;
  if (block->count > INT32_MAX / 8) return false;
  int64_t total = 0;
  for (int32_t p = 0; p < block->count; ++p) {
    ShapePartView view;
    if (!ShapeViewPart(block->parts[p], view)) return false;
    total += view.n + 1;
  }
  return total <= INT32_MAX / 8;
}


int32_t ShapeLineWidth(int32_t subWidth, int32_t antiAlias, int32_t *drawWidth) {
  int32_t width = subWidth;
  if (!antiAlias) {
    int64_t pixels = static_cast<int64_t>(subWidth) >> kSubPixelShift;
    if (pixels % 2 == 0) pixels += 1;
    width = static_cast<int32_t>(std::clamp<int64_t>(pixels * 8, INT32_MIN, INT32_MAX));
  }
  if (drawWidth) *drawWidth = std::max(width, antiAlias ? 1 : 8);
  return width;
}

int32_t ThinPolyLinePart(const int32_t *in, int32_t count, int32_t firstDrawWidth,
                         int64_t tolerance, int32_t closed, int32_t *out) {
  if (count <= 0) return 0;
  int32_t kept = 0;
  auto keep = [&](int32_t x, int32_t y) {
    out[2 * kept] = x;
    out[2 * kept + 1] = y;
    ++kept;
  };
  keep(in[0], in[1]);
  int64_t pdx = 0, pdy = 0;
  const bool thin = firstDrawWidth <= 8;
  for (int32_t j = 1; j + 1 < count; ++j) {
    const int32_t x = in[2 * j], y = in[2 * j + 1];
    if (thin) {
      keep(x, y);
      continue;
    }
    const int64_t dx = static_cast<int64_t>(x) - out[2 * kept - 2];
    const int64_t dy = static_cast<int64_t>(y) - out[2 * kept - 1];
    if ((dx < 0 ? -dx : dx) < tolerance && (dy < 0 ? -dy : dy) < tolerance) continue;
    if (kept >= 2 && static_cast<__int128>(dy) * pdx == static_cast<__int128>(dx) * pdy) {
      out[2 * kept - 2] = x;
      out[2 * kept - 1] = y;
    } else {
      keep(x, y);
    }
    pdx = dx;
    pdy = dy;
  }
  if (count > 1) keep(in[2 * count - 2], in[2 * count - 1]);
  if (closed && (out[2 * kept - 2] != in[0] || out[2 * kept - 1] != in[1])) keep(in[0], in[1]);
  return kept;
}

} // namespace taviron::graphics

namespace {

// While it lives, the line driver reads the dash phases of the parts just loaded into the point
// buffer (lines cut at the guard band go on in phase).
class OfferedPhases {
 public:
  // offered: the buffer was loaded through a PointSink (which sets a phase for every part).
  OfferedPhases(Eevg_LineState &line, const Eevg_PathBuffer &path, bool offered) : line_(line) {
    line_.partPhaseCount = offered ? std::min(path.polygonCount, line_.partPhaseCapacity) : 0;
  }
  ~OfferedPhases() { line_.partPhaseCount = 0; }
  OfferedPhases(const OfferedPhases &) = delete;
  OfferedPhases &operator=(const OfferedPhases &) = delete;

 private:
  Eevg_LineState &line_;
};

// The polyline paths: world coordinates (preTransformed false) or pre-transformed ones.
int32_t DrawPolyLineBlock(const char *reporter, Eevg_Drawing *drawing, Eevg_LineStyle *lineStyle,
                          int32_t closed, Efga_CoordinateBlock *block, bool preTransformed,
                          Eerr_ErrorReport **err) {
  lower::Clear(err);
  if (!gfx::CheckLineCall(drawing, lineStyle, true, block, reporter, 1, err)) return -1;
  drawing->shapeState = 0;
  Eerr_ErrorReport *inner = nullptr;
  const int32_t whole = AskWhole(drawing->output, drawing->output.grIOInfo->drawPolyLine, lineStyle, block, &inner);
  if (whole < 0) {
    lower::ReportChained(err, inner, reporter, 6, "Error in device drawPolyLine function");
    return -1;
  }
  if (whole > 0) return 0;

  LineEndsFrom(drawing->line, lineStyle, 1);
  drawing->line.polylineState = 0;
  Conversion conv(drawing->view, preTransformed, true);
  if (preTransformed) {
    const bool pixelCells = drawing->view.usingWorldTransform == 1;
    conv.cellX = pixelCells ? drawing->view.pixelSizeX : 1;
    conv.cellY = pixelCells ? drawing->view.pixelSizeY : 1;
  }
  // Parts cut by the guard band come back closed already, with the flag cleared.
  int32_t lineClosed = closed;
  if (!LoadBlock({drawing->path, drawing->line}, block, false, closed != 0, conv, &lineClosed)) {
    lower::Report(err, reporter, 7, kNoPointBuffer);
    return -1;
  }
  int32_t status;
  {
    const OfferedPhases phases(drawing->line, drawing->path, true);
    status = eevg_DrawPolyLineLO(drawing, lineStyle, lineClosed, &inner);
  }
  if (status != 0) {
    lower::ReportChained(err, inner, reporter, 4, "Unable to draw polyline");
    return -1;
  }
  if (eevg_DrawPolyLineSymbol(drawing, lineStyle, block, closed, &inner) != 0) {
    lower::ReportChained(err, inner, reporter, 5, "Unable to draw symbol along polyline");
    return -1;
  }
  return 0;
}

} // namespace

extern "C" {

double *eevg_VectorAdd(double *out, const double *a, const double *b) try {
  if (!out || !a || !b) return nullptr;
  const double x = a[0] + b[0], y = a[1] + b[1];
  out[0] = x;
  out[1] = y;
  return out;
} TAVIRON_GUARD_QUIET(nullptr)

double *eevg_VectorSubtract(double *out, const double *a, const double *b) try {
  if (!out || !a || !b) return nullptr;
  const double x = a[0] - b[0], y = a[1] - b[1];
  out[0] = x;
  out[1] = y;
  return out;
} TAVIRON_GUARD_QUIET(nullptr)

double *eevg_VectorScale(double *out, const double *v, double s) try {
  if (!out || !v) return nullptr;
  out[0] = v[0] * s;
  out[1] = v[1] * s;
  return out;
} TAVIRON_GUARD_QUIET(nullptr)

double *eevg_VectorNormal(double *out, const double *v) try {
  if (!out || !v) return nullptr;
  const double x = -v[1], y = v[0];
  out[0] = x;
  out[1] = y;
  return out;
} TAVIRON_GUARD_QUIET(nullptr)

double *eevg_VectorUnit(double *out, const double *v) try {
  if (!out || !v) return nullptr;
  const double length = eevg_VectorMagnitude(v);
  const double x = v[0], y = v[1];
  if (length == 0) {
    out[0] = x;
    out[1] = y;
  } else {
    out[0] = x / length;
    out[1] = y / length;
  }
  return out;
} TAVIRON_GUARD_QUIET(nullptr)

double eevg_VectorMagnitude(const double *v) try {
  return v ? std::hypot(v[0], v[1]) : std::numeric_limits<double>::quiet_NaN();
} TAVIRON_GUARD_QUIET(std::numeric_limits<double>::quiet_NaN())

double eevg_VectorDotProduct(const double *a, const double *b) try {
  return a && b ? a[0] * b[0] + a[1] * b[1] : std::numeric_limits<double>::quiet_NaN();
} TAVIRON_GUARD_QUIET(std::numeric_limits<double>::quiet_NaN())

int32_t eevg_DrawPoint(Eevg_Drawing *drawing, const Eevg_Color *color, const Eevg_Coord *location,
                       Eerr_ErrorReport **err) try {
  static const char *reporter = "eevg_DrawPoint";
  lower::Clear(err);
  if (const char *refused = gfx::DrawingRefused(drawing)) {
    lower::Report(err, reporter, 1, "%s", refused);
    return -1;
  }
  if (!color) {
    lower::Report(err, reporter, 2, "NULL Eevg Color Pointer");
    return -1;
  }
  if (!location) {
    lower::Report(err, reporter, 3, "NULL Eevg Text Location Pointer");
    return -1;
  }
  Eevg_GrIOInfo *io = drawing->output.grIOInfo;
  if (!io->putPoint) {
    lower::Report(err, reporter, 6, "NULL Put Point function");
    return -1;
  }
  const double x = (location->x * drawing->view.scaleX + drawing->view.offsetX) * 8;
  const double y = (location->y * drawing->view.scaleY + drawing->view.offsetY) * 8;
  // A point that is no number has no place to be drawn.
  if (std::isnan(x) || std::isnan(y)) return 0;
  const int32_t point[2] = {gfx::TruncateToInt32(std::round(x)),
                            gfx::TruncateToInt32(std::round(y))};
  Eerr_ErrorReport *inner = nullptr;
  io->putPoint(io->userData, drawing->output.overrideActive ? &drawing->output.overrideColour : color, point,
               &inner);
  if (inner) {
    lower::ReportChained(err, inner, reporter, 5, "Error in Put Point function");
    return -1;
  }
  return 0;
} TAVIRON_GUARD(err, -1)

int32_t eevg_DrawPolyLine(Eevg_Drawing *drawing, Eevg_LineStyle *lineStyle, int32_t closed,
                          Efga_CoordinateBlock *coordinateBlock, Eerr_ErrorReport **err) try {
  if (drawing && drawing->view.usingWorldTransform != 0)
    return eevg_DrawPolyLineFast(drawing, lineStyle, closed, coordinateBlock, err);
  return DrawPolyLineBlock("eevg_DrawPolyLine", drawing, lineStyle, closed, coordinateBlock, false,
                           err);
} TAVIRON_GUARD(err, -1)

int32_t eevg_DrawPolyLineFast(Eevg_Drawing *drawing, Eevg_LineStyle *lineStyle, int32_t closed,
                              Efga_CoordinateBlock *coordinateBlock, Eerr_ErrorReport **err) try {
  return DrawPolyLineBlock("eevg_DrawPolyLineFast", drawing, lineStyle, closed, coordinateBlock,
                           true, err);
} TAVIRON_GUARD(err, -1)

int32_t eevg_DrawPolyLineLO(Eevg_Drawing *drawing, Eevg_LineStyle *lineStyle, int32_t closed,
                            Eerr_ErrorReport **err) try {
  static const char *reporter = "eevg_DrawPolyLineLO";
  lower::Clear(err);
  if (!gfx::CheckLineCall(drawing, lineStyle, false, nullptr, reporter, 1, err)) return -1;
  if (lineStyle->displayLine != 1) return 0;
  Eevg_GrIOInfo *io = drawing->output.grIOInfo;
  if (io->putPolyLine || io->putPolyLineOpacity) {
    const bool translucent = LineTranslucent(drawing->output, lineStyle);
    LineColourOverride colours(drawing->output, lineStyle);
    if (colours.Failed()) {
      lower::Report(err, reporter, 4, kNoColourSave);
      return -1;
    }
    Eerr_ErrorReport *inner = nullptr;
    auto ask = [&](Eevg_PutPolyLineFunction callback, Eerr_ErrorReport **slot) {
      return callback(io->userData, lineStyle, closed, drawing->path.polygonCount,
                      drawing->path.polygonStarts, drawing->path.points, slot);
    };
    const int32_t status =
        Offer(drawing->output, translucent, io->putPolyLine, io->putPolyLineOpacity, ask, &inner);
    if (status < 0) {
      lower::ReportChained(err, inner, reporter, 3, "Error in device polyline function");
      return -1;
    }
    if (status > 0) return 0;
  }
  Eerr_ErrorReport *inner = nullptr;
  if (eevg_DrawPolyLineLineLO(drawing, lineStyle, closed, &inner) != 0) {
    lower::ReportCallee(err, inner, reporter, 2, "eevg_DrawPolyLineLineLO");
    return -1;
  }
  return 0;
} TAVIRON_GUARD(err, -1)

int32_t eevg_DrawPolyLineLineLO(Eevg_Drawing *drawing, Eevg_LineStyle *lineStyle, int32_t closed,
                                Eerr_ErrorReport **err) try {
  static const char *reporter = "eevg_DrawPolyLineLineLO";
  lower::Clear(err);
  if (!gfx::CheckLineCall(drawing, lineStyle, false, nullptr, reporter, 1, err)) return -1;
  drawing->shapeState = 0;
  if (!PrepareLineState(drawing->line, drawing->view, drawing->output.antiAlias, lineStyle)) {
    lower::Report(err, reporter, 3, "No Memory Allocating eevg_PolyLine Line Arrays");
    return -1;
  }
  drawing->output.fillPattern = nullptr;
  drawing->line.polylineState = 0;
  int64_t tolerance = int64_t{2} << drawing->view.subPixelShift;
  if (drawing->view.usingWorldTransform != 0) tolerance *= drawing->view.pixelSizeX;
  const int32_t firstWidth = lineStyle->composition.count > 0 ? drawing->line.drawWidths[0] : 8;

  // One work array for the longest part, with room for the closing point.
  const int32_t parts = drawing->path.polygonCount;
  int32_t longest = 0;
  for (int32_t p = 0; p < parts; ++p)
    longest = std::max(longest, drawing->path.polygonStarts[p + 1] - drawing->path.polygonStarts[p]);
  if (longest == 0) return 0;
  auto *work = static_cast<int32_t *>(
      emsc_HeapMalloc((static_cast<std::size_t>(longest) + 1) * 2 * sizeof(int32_t)));
  if (!work) {
    lower::Report(err, reporter, 4, "No Memory Allocating eevg_PolyLine Array");
    return -1;
  }
  int32_t status = 0;
  for (int32_t p = 0; p < parts && status == 0; ++p) {
    const int32_t first = drawing->path.polygonStarts[p];
    const int32_t count = drawing->path.polygonStarts[p + 1] - first;
    const int32_t kept = gfx::ThinPolyLinePart(drawing->path.points + 2 * static_cast<std::ptrdiff_t>(first),
                                               count, firstWidth, tolerance, closed, work);
    if (kept < 2) continue;
    Eerr_ErrorReport *inner = nullptr;
    drawing->line.dashPhase = p < drawing->line.partPhaseCount ? drawing->line.partPhases[p] : 0;
    if (gfx::eevg_WideLine(drawing->line, gfx::WidePenOf(*drawing), kept - 1, work, &inner) != 0) {
      lower::ReportChained(err, inner, reporter, 5, "Error return from eevg_WideLine.");
      status = -1;
    }
    drawing->line.dashPhase = 0;
  }
  emsc_HeapFree(work);
  return status;
} TAVIRON_GUARD(err, -1)

int32_t eevg_DrawPolygon(Eevg_Drawing *drawing, Eevg_FillStyle *fillStyle,
                         Efga_CoordinateBlock *coordinateBlock, Eerr_ErrorReport **err) try {
  static const char *reporter = "eevg_DrawPolygon";
  lower::Clear(err);
  if (!CheckFillShape(drawing, fillStyle, coordinateBlock, reporter, "eevg_Polygon", err)) return -1;
  if (!gfx::ShapeBlockValid(coordinateBlock)) {
    lower::Report(err, reporter, 3, "Invalid Eevg eevg_Polygon Coordinate List");
    return -1;
  }
  const bool preTransformed = drawing->view.usingWorldTransform != 0;
  drawing->shapeState = 0;
  Eerr_ErrorReport *inner = nullptr;
  const int32_t whole =
      AskWhole(drawing->output, drawing->output.grIOInfo->drawPolygon, fillStyle, coordinateBlock, &inner);
  if (whole < 0) {
    lower::ReportChained(err, inner, reporter, 7, "Error in device drawPolygon function");
    return -1;
  }
  if (whole > 0) return 0;

  if (fillStyle->fill == 1) {
    if (coordinateBlock->count < 1) {
      lower::Report(err, reporter, 4, "Invalid Number of eevg_Polygon Points");
      return -1;
    }
    Conversion conv(drawing->view, preTransformed, false);
    if (preTransformed) {
      // A zero cell size keeps every point.
      conv.cellX = drawing->view.pixelSizeX;
      conv.cellY = drawing->view.pixelSizeY;
    }
    if (!LoadBlock({drawing->path, drawing->line}, coordinateBlock, true, false, conv, nullptr)) {
      lower::Report(err, reporter, 8, kNoPointBuffer);
      return -1;
    }
    if (FillBuffer(gfx::RasterOf(*drawing), drawing->line, drawing->path, fillStyle->pattern, &inner) != 0) {
      lower::ReportChained(err, inner, reporter, 5, "Error Filling polygon");
      return -1;
    }
  }
  if (fillStyle->trace == 1) {
    const int32_t status =
        preTransformed
            ? eevg_DrawPolyLineFast(drawing, fillStyle->traceStyle, 1, coordinateBlock, &inner)
            : eevg_DrawPolyLine(drawing, fillStyle->traceStyle, 1, coordinateBlock, &inner);
    if (status != 0) {
      lower::ReportChained(err, inner, reporter, 6, "Error Outlining polygon");
      return -1;
    }
  }
  return 0;
} TAVIRON_GUARD(err, -1)

} // extern "C"

namespace {

// Fill and outline of a flattened ellipse or arc held in the buffer. Geometry for the callbacks:
// semi-axes in pixels, rotation, centre in continuous device pixels.
struct CurveShape {
  const char *reporter;
  bool arc;
  int32_t arcType;
  double semiX, semiY, rotation, startAngle, endAngle;
  double centre[2];
  const FarEllipse *far; // loads the buffer for the fill and for the outline
};

int32_t FillCurve(const Eevg_Raster &raster, const ShapeLoad &load, Eevg_FillStyle *style,
                  const CurveShape &shape, Eerr_ErrorReport **err) {
  Eevg_FillPattern *pattern = style->pattern;
  Eevg_GrIOInfo *io = raster.output.grIOInfo;
  Eerr_ErrorReport *inner = nullptr;
  if (!raster.output.antiAlias) {
    // Without a pattern the callbacks are given none.
    Eevg_Color *own = pattern ? pattern->color : nullptr;
    const Eevg_Color *colour = raster.output.overrideActive ? &raster.output.overrideColour : own;
    const bool translucent = shape.arc ? (!colour || Translucent(colour)) : Translucent(colour);
    if (raster.output.overrideActive && pattern) pattern->color = &raster.output.overrideColour;
    bool opacityAsked = false;
    int32_t status;
    if (shape.arc) {
      auto ask = [&](Eevg_PutArcFunction callback, Eerr_ErrorReport **slot) {
        return callback(io->userData, pattern, shape.semiX, shape.semiY, shape.rotation,
                        shape.centre, shape.startAngle, shape.endAngle, shape.arcType, slot);
      };
      status = Offer(raster.output, translucent, io->putArc, io->putArcOpacity, ask, &inner,
                     &opacityAsked);
    } else {
      auto ask = [&](Eevg_PutEllipseFunction callback, Eerr_ErrorReport **slot) {
        return callback(io->userData, pattern, shape.semiX, shape.semiY, shape.rotation,
                        shape.centre, slot);
      };
      status = Offer(raster.output, translucent, io->putEllipse, io->putEllipseOpacity, ask, &inner,
                     &opacityAsked);
    }
    if (pattern) pattern->color = own;
    if (status < 0) {
      lower::ReportChained(err, inner, shape.reporter, 5,
                           shape.arc && opacityAsked
                               ? "Error filling ellipse with opacity with device dependent fill"
                               : "Error filling ellipse with device dependent fill");
      return -1;
    }
    if (status > 0) return 0;
  }
  if (shape.far && !shape.far->LoadRing(load)) {
    lower::Report(&inner, shape.reporter, 11, kNoPointBuffer);
    lower::ReportChained(err, inner, shape.reporter, 6, "Error filling ellipse with generic fill");
    return -1;
  }
  if (FillBuffer(raster, load.line, load.path, pattern, &inner) != 0) {
    lower::ReportChained(err, inner, shape.reporter, 6, "Error filling ellipse with generic fill");
    return -1;
  }
  return 0;
}

int32_t OutlineCurve(Eevg_Drawing *drawing, Eevg_FillStyle *style, const CurveShape &shape,
                     Eerr_ErrorReport **err) {
  Eevg_LineStyle *trace = style->traceStyle;
  Eevg_GrIOInfo *io = drawing->output.grIOInfo;
  const char *outlineFailed = shape.arc ? "Error Outlining Arc" : "Error Outlining Ellipse";
  Eerr_ErrorReport *inner = nullptr;
  if (shape.far && !shape.far->LoadLine({drawing->path, drawing->line})) {
    lower::Report(&inner, shape.reporter, 11, kNoPointBuffer);
    lower::ReportChained(err, inner, shape.reporter, 7, "Error Outlining Ellipse");
    return -1;
  }
  if (trace->displayLine == 1) {
    int32_t status = 0;
    if (!drawing->output.antiAlias) {
      const bool translucent = LineTranslucent(drawing->output, trace);
      LineColourOverride colours(drawing->output, trace);
      if (colours.Failed()) {
        lower::Report(&inner, shape.reporter, 9, kNoColourSave);
        lower::ReportChained(err, inner, shape.reporter, 8, "%s", outlineFailed);
        return -1;
      }
      if (shape.arc) {
        auto ask = [&](Eevg_PutArcOutlineFunction callback, Eerr_ErrorReport **slot) {
          return callback(io->userData, trace, shape.semiX, shape.semiY, shape.rotation,
                          shape.centre, shape.startAngle, shape.endAngle, shape.arcType, slot);
        };
        status = Offer(drawing->output, translucent, io->putArcOutline, io->putArcOutlineOpacity, ask,
                       &inner);
      } else {
        auto ask = [&](Eevg_PutEllipseOutlineFunction callback, Eerr_ErrorReport **slot) {
          return callback(io->userData, trace, shape.semiX, shape.semiY, shape.rotation,
                          shape.centre, slot);
        };
        status = Offer(drawing->output, translucent, io->putEllipseOutline, io->putEllipseOutlineOpacity,
                       ask, &inner);
      }
      if (status < 0) {
        lower::ReportChained(err, inner, shape.reporter, 8, "%s", outlineFailed);
        return -1;
      }
    }
    const OfferedPhases phases(drawing->line, drawing->path, shape.far != nullptr);
    if (status == 0 && eevg_DrawPolyLineLO(drawing, trace, 0, &inner) != 0) {
      lower::ReportChained(err, inner, shape.reporter, 7, "Error Outlining Ellipse");
      return -1;
    }
  }
  if (eevg_DrawPolyLineSymbolLO(drawing, trace, &inner) != 0) {
    lower::ReportChained(err, inner, shape.reporter, 8,
                         shape.arc ? "Error placing symbols along elliptical arc outline"
                                   : "Error placing symbols along ellipse outline");
    return -1;
  }
  return 0;
}

} // namespace

extern "C" {

int32_t eevg_DrawEllipse(Eevg_Drawing *drawing, Eevg_FillStyle *fillStyle, const Eevg_Coord *centre,
                         double semiAxisX, double semiAxisY, double rotation,
                         Eerr_ErrorReport **err) try {
  static const char *reporter = "eevg_DrawEllipse";
  lower::Clear(err);
  if (!CheckFillShape(drawing, fillStyle, centre, reporter, "eevg_DrawEllipse", err)) return -1;
  drawing->shapeState = 0;
  ButtLineEnds(drawing->line, fillStyle->traceStyle ? fillStyle->traceStyle->markEnd : EEVG_BUTT_END);
  double cx, cy, rx, ry;
  bool far = false;
  if (!EllipseGeometry(drawing->view, centre, semiAxisX, semiAxisY, rotation, cx, cy, rx, ry, &far))
    return 0;
  const double turn = MirroredWorld(drawing->view, rx, ry, rotation, nullptr, nullptr);
  drawing->path.pointCount = 0;
  drawing->path.polygonCount = 0;
  Eerr_ErrorReport *inner = nullptr;
  // One that reaches past the guard band is flattened in extended precision and clipped there,
  // for the fill and the outline in turn.
  const Conversion conv(drawing->view, false, true);
  FarEllipse farEllipse(conv);
  if (far) {
    if (!farEllipse.Build(cx, cy, rx, ry, turn)) {
      lower::Report(&inner, reporter, 11, kNoPointBuffer);
      lower::ReportChained(err, inner, reporter, 4, "Error converting ellipse curve");
      return -1;
    }
  } else if (gfx::FlattenEllipse(drawing->path, drawing->curve, cx, cy, rx, ry, turn, &inner) != 0) {
    lower::ReportChained(err, inner, reporter, 4, "Error converting ellipse curve");
    return -1;
  }
  CurveShape shape{reporter,
                   false,
                   0,
                   semiAxisX * drawing->view.scaleX,
                   semiAxisY * drawing->view.scaleY,
                   rotation,
                   0,
                   0,
                   {centre->x * drawing->view.scaleX + drawing->view.offsetX,
                    centre->y * drawing->view.scaleY + drawing->view.offsetY},
                   far ? &farEllipse : nullptr};
  if (fillStyle->fill == 1 &&
      FillCurve(gfx::RasterOf(*drawing), {drawing->path, drawing->line}, fillStyle, shape, err) != 0)
    return -1;
  if (fillStyle->trace == 1 && OutlineCurve(drawing, fillStyle, shape, err) != 0) return -1;
  return 0;
} TAVIRON_GUARD(err, -1)

int32_t eevg_DrawEllipticalArc(Eevg_Drawing *drawing, Eevg_FillStyle *fillStyle,
                               const Eevg_Coord *centre, double semiAxisX, double semiAxisY,
                               double rotation, double startAngle, double endAngle,
                               int32_t arcType, Eerr_ErrorReport **err) try {
  static const char *reporter = "eevg_DrawEllipticalArc";
  lower::Clear(err);
  if (!CheckFillShape(drawing, fillStyle, centre, reporter, "eevg_DrawEllipticalArc", err)) return -1;
  if (arcType != EEVG_ARC_ONLY && arcType != EEVG_ARC_PIE && arcType != EEVG_ARC_CHORD) {
    lower::Report(err, reporter, 10, "Invalid Eevg eevg_DrawEllipticalArc Arc Type");
    return -1;
  }
  drawing->shapeState = 0;
  if (fillStyle->trace == 1)
    LineEndsFrom(drawing->line, fillStyle->traceStyle, 0);
  else
    ButtLineEnds(drawing->line, EEVG_BUTT_END);
  double cx, cy, rx, ry;
  if (!EllipseGeometry(drawing->view, centre, semiAxisX, semiAxisY, rotation, cx, cy, rx, ry) ||
      !std::isfinite(startAngle) || !std::isfinite(endAngle))
    return 0;
  double fromAngle = startAngle, toAngle = endAngle;
  const double turn = MirroredWorld(drawing->view, rx, ry, rotation, &fromAngle, &toAngle);
  drawing->path.pointCount = 0;
  drawing->path.polygonCount = 0;
  Eerr_ErrorReport *inner = nullptr;
  if (gfx::FlattenEllipticalArc(drawing->path, drawing->curve, cx, cy, rx, ry, turn, fromAngle, toAngle,
                                &inner) != 0) {
    lower::ReportChained(err, inner, reporter, 4, "Error converting ellipse curve");
    return -1;
  }
  if (arcType != EEVG_ARC_ONLY) {
    // Pie: the centre and back to the first point; chord: back to the first point.
    const int32_t part = drawing->path.polygonCount - 1;
    const int32_t first = drawing->path.polygonStarts[part];
    if (!gfx::ReservePoints(drawing->path, drawing->path.pointCount + 2, drawing->path.polygonCount)) {
      lower::Report(&inner, reporter, 11, kNoPointBuffer);
      lower::ReportChained(err, inner, reporter, 4, "Error converting ellipse curve");
      return -1;
    }
    int32_t *points = drawing->path.points;
    if (arcType == EEVG_ARC_PIE) {
      points[2 * drawing->path.pointCount] = gfx::TruncateToInt32(cx);
      points[2 * drawing->path.pointCount + 1] = gfx::TruncateToInt32(cy);
      ++drawing->path.pointCount;
    }
    points[2 * drawing->path.pointCount] = points[2 * first];
    points[2 * drawing->path.pointCount + 1] = points[2 * first + 1];
    ++drawing->path.pointCount;
    drawing->path.polygonStarts[drawing->path.polygonCount] = drawing->path.pointCount;
  }
  CurveShape shape{reporter,
                   true,
                   arcType,
                   semiAxisX * drawing->view.scaleX,
                   semiAxisY * drawing->view.scaleY,
                   rotation,
                   startAngle,
                   endAngle,
                   {centre->x * drawing->view.scaleX + drawing->view.offsetX,
                    centre->y * drawing->view.scaleY + drawing->view.offsetY},
                   nullptr};
  if (fillStyle->fill == 1 && arcType != EEVG_ARC_ONLY &&
      FillCurve(gfx::RasterOf(*drawing), {drawing->path, drawing->line}, fillStyle, shape, err) != 0)
    return -1;
  if (fillStyle->trace == 1 && OutlineCurve(drawing, fillStyle, shape, err) != 0) return -1;
  return 0;
} TAVIRON_GUARD(err, -1)

} // extern "C"
