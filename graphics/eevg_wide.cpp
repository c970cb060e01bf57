// Wide lines as filled outlines: runs of segments that turn little are offset by half the width on
// both sides (mitred inner corners), capped at both ends and, where a piece continues an earlier
// one, joined to it by a wedge; each outline goes to the scan filler.
#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <cstdint>

#include "eevg.h"
#include "eevg_internal.h"
#include "emsc.h"
#include "internal.h"

namespace lower = taviron::lower;

namespace taviron::graphics {
namespace {

constexpr int32_t kNoPoint = -32000;
constexpr double kPi = 3.14159265358979323846;
constexpr double kTwoPi = 2 * kPi;
constexpr double kKappa = 0.5522848;
// Work buffers are refused beyond this many points (their byte sizes stay far inside 32 bits).
constexpr int64_t kMaxPoints = INT32_MAX / 8;

int32_t Saturate(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

// Makes room for `points` points in a drawing work buffer (emsc heap, grows by half, never
// shrinks). False when the size is refused or memory runs out.
bool Reserve(int32_t *&buffer, int32_t &capacity, int64_t points) {
  if (points <= capacity) return true;
  if (points > kMaxPoints) return false;
  const int64_t grown = std::min<int64_t>(
      std::max<int64_t>(points, static_cast<int64_t>(capacity) + capacity / 2 + 16), kMaxPoints);
  void *block = emsc_HeapRealloc(buffer, static_cast<std::size_t>(grown) * 2 * sizeof(int32_t));
  if (!block) return false;
  buffer = static_cast<int32_t *>(block);
  capacity = static_cast<int32_t>(grown);
  return true;
}

Eevg_DeviceColor RunColour(const Eevg_WideBuilder &wide) {
  Eevg_DeviceColor c{};
  if (wide.widePolygonBuffer) std::copy_n(wide.widePolygonBuffer, sizeof c, reinterpret_cast<uint8_t *>(&c));
  return c;
}

void EmptyRun(Eevg_WideBuilder &wide) {
  wide.widePointCount = 0;
  wide.wideLastX = kNoPoint;
  wide.wideLastY = kNoPoint;
  wide.wideRunClip = 0;
}

// The sub-pixel clip window of the view grown by half a width on every side; its far edges lie
// at the first sub-pixel of the last column and row, or (far) at their last sub-pixel.
void GrownWindow(const Eevg_View &view, int32_t width, bool far, int32_t *w) {
  const int64_t half = std::max<int32_t>(width, 0) / 2;
  const int64_t last = far ? (int64_t{1} << view.subPixelShift) - 1 : 0;
  w[0] = Saturate(view.subClipXMin - half);
  w[1] = Saturate(view.subClipYMin - half);
  w[2] = Saturate(view.subClipXMax + last + half);
  w[3] = Saturate(view.subClipYMax + last + half);
}

// Clips the segment to the window; false when nothing is left. The ends keep their order and
// moved gets bit 1 when the start moved, bit 2 when the end did.
bool ClipInOrder(int32_t *s, const int32_t *window, int32_t &moved) {
  const int32_t x0 = s[0], y0 = s[1], x1 = s[2], y1 = s[3];
  int32_t swaps = 0, clipped = 0;
  moved = 0;
  if (!eevg_Clip(&s[0], &s[1], &s[2], &s[3], window[0], window[1], window[2], window[3], &swaps,
                 &clipped))
    return false;
  if (swaps % 2) {
    std::swap(s[0], s[2]);
    std::swap(s[1], s[3]);
  }
  if (s[0] != x0 || s[1] != y0) moved |= 1;
  if (s[2] != x1 || s[3] != y1) moved |= 2;
  return true;
}

// Clips the segment to the window grown by half the width (see ClipInOrder). A segment that
// leaves nothing there but a point, or nothing, may still cover the last column or row beyond
// their first sub-pixel: it is clipped to their last sub-pixel instead.
bool ClipToWindow(const Eevg_View &view, int32_t width, int32_t *s, int32_t &moved) {
  int32_t window[4];
  GrownWindow(view, width, false, window);
  const int32_t given[4] = {s[0], s[1], s[2], s[3]};
  if (ClipInOrder(s, window, moved) && (s[0] != s[2] || s[1] != s[3])) return true;
  std::copy(given, given + 4, s);
  GrownWindow(view, width, true, window);
  return ClipInOrder(s, window, moved);
}

// The angle of the direction (y, x) as eevg_Zatan2 gives it; the last one is kept in the builder
// (a piece's direction is taken again for its end, its run's direction for its caps).
double AngleOf(Eevg_WideBuilder &wide, double y, double x) {
  double *memo = wide.wideAngleMemo;
  if (std::bit_cast<uint64_t>(y) == std::bit_cast<uint64_t>(memo[0]) &&
      std::bit_cast<uint64_t>(x) == std::bit_cast<uint64_t>(memo[1]))
    return memo[2];
  const double a = eevg_Zatan2(y, x);
  memo[0] = y, memo[1] = x, memo[2] = a;
  return a;
}

} // namespace

double eevg_Zatan2(double y, double x) {
  if (std::isnan(x) || std::isnan(y)) return 0;
  if (std::fabs(x) < 0.001) {
    if (std::fabs(y) < 0.001) return 0;
    return y > 0 ? kPi / 2 : 3 * kPi / 2;
  }
  const double a = std::atan2(y, x);
  return a < 0 ? a + kTwoPi : a;
}

double eevg_AngleDifference(double a, double b) {
  const double d = std::fabs(b - a);
  if (d < kPi) return d;
  const double lo = std::min(a, b), hi = std::max(a, b);
  if (lo < kPi / 2 && hi > 3 * kPi / 2) return lo + kTwoPi - hi;
  return d;
}

void eevg_OffsetLines(double x, double y, double dx, double dy, double h, double *left,
                      double *right) {
  if (dx != 0) {
    const double s = dy == 0 ? h : h * std::sqrt((dy / dx) * (dy / dx) + 1);
    const double sign = dx > 0 ? 1 : -1;
    left[0] = x, left[1] = y + sign * s;
    right[0] = x, right[1] = y - sign * s;
  } else {
    const double sign = dy > 0 ? 1 : -1;
    left[0] = x - sign * h, left[1] = y;
    right[0] = x + sign * h, right[1] = y;
  }
}

int32_t eevg_Intersect(double x1, double y1, double dx1, double dy1, double x2, double y2,
                       double dx2, double dy2, int32_t *x, int32_t *y, Eerr_ErrorReport **err) {
  static const char *reporter = "eevg_Intersect";
  lower::Clear(err);
  *x = 0;
  *y = 0;
  if ((dx1 == 0 && dy1 == 0) || (dx2 == 0 && dy2 == 0)) {
    lower::Report(err, reporter, 2, "Can't intersect zero length line");
    return -1;
  }
  if (dy1 * dx2 == dx1 * dy2) {
    lower::Report(err, reporter, 1, "Can't intersect parallel lines");
    return -1;
  }
  double rx, ry;
  if (dy1 == 0 && dx2 == 0) {
    rx = x2, ry = y1;
  } else if (dx1 == 0 && dy2 == 0) {
    rx = x1, ry = y2;
  } else if (dy1 == 0) {
    ry = y1, rx = x2 + (y1 - y2) * dx2 / dy2;
  } else if (dx1 == 0) {
    rx = x1, ry = y2 + (x1 - x2) * dy2 / dx2;
  } else if (dy2 == 0) {
    ry = y2, rx = x1 + (y2 - y1) * dx1 / dy1;
  } else if (dx2 == 0) {
    rx = x2, ry = y1 + (x2 - x1) * dy1 / dx1;
  } else {
    const double m1 = dy1 / dx1, m2 = dy2 / dx2;
    rx = (m1 * x1 - m2 * x2 + y2 - y1) / (m1 - m2);
    ry = (rx - x1) * m1 + y1;
  }
  *x = TruncateToInt32(rx);
  *y = TruncateToInt32(ry);
  return 0;
}

void eevg_RoundCapCurves(double x, double y, double angle, double h, int32_t *out) {
  const double ux = std::cos(angle), uy = std::sin(angle);
  const double nx = -uy, ny = ux;
  const double offsets[7][2] = {
      {nx, ny},
      {nx + kKappa * ux, ny + kKappa * uy},
      {ux + kKappa * nx, uy + kKappa * ny},
      {ux, uy},
      {ux - kKappa * nx, uy - kKappa * ny},
      {kKappa * ux - nx, kKappa * uy - ny},
      {-nx, -ny},
  };
  for (int i = 0; i < 7; ++i) {
    out[2 * i] = TruncateToInt32(x + h * offsets[i][0]);
    out[2 * i + 1] = TruncateToInt32(y + h * offsets[i][1]);
  }
}

void eevg_SquareCapPoints(double x, double y, double angle, double h, int32_t *out) {
  const double ux = std::cos(angle), uy = std::sin(angle);
  const double nx = -uy, ny = ux;
  out[0] = TruncateToInt32(x + h * (ux + nx));
  out[1] = TruncateToInt32(y + h * (uy + ny));
  out[2] = TruncateToInt32(x + h * (ux - nx));
  out[3] = TruncateToInt32(y + h * (uy - ny));
}

void SetPieceCaps(Eevg_WideBuilder &wide, int32_t startCap, int32_t endCap, int32_t joinKind) {
  wide.startCap = startCap;
  wide.endCap = endCap;
  wide.joinKind = joinKind;
}

void SetJoinToward(Eevg_WideBuilder &wide, int32_t towardX, int32_t towardY) {
  wide.joinTowardX = towardX;
  wide.joinTowardY = towardY;
}

void eevg_ComputeMitreCap(const Eevg_WideBuilder &wide, int32_t *points, int32_t *count, int32_t cornerX,
                          int32_t cornerY, double mitre, double half) {
  const double g = std::sqrt(std::max(mitre * mitre - half * half, 0.0));
  points[2 * *count] =
      Saturate(static_cast<int64_t>(cornerX) + TruncateToInt32(std::cos(wide.prevAngle) * g));
  points[2 * *count + 1] =
      Saturate(static_cast<int64_t>(cornerY) + TruncateToInt32(std::sin(wide.prevAngle) * g));
  ++*count;
}

int32_t eevg_StartWidePolygon(const Eevg_WidePen &pen, int32_t pointCount, int32_t width,
                              const Eevg_DeviceColor &colour, Eerr_ErrorReport **err) {
  lower::Clear(err);
  if (!Reserve(pen.wide.widePoints, pen.wide.widePointCapacity, std::max(pointCount, 2))) {
    lower::Report(err, "eevg_StartWidePolygon", 1, "Out of memory for points");
    return -1;
  }
  EmptyRun(pen.wide);
  if (pen.raster.view.usingWorldTransform)
    width = TruncateToInt32(static_cast<double>(width) * pen.raster.view.pixelSizeX * 0.125);
  pen.wide.wideWidth = width;
  if (pen.wide.widePolygonBuffer)
    std::copy_n(reinterpret_cast<const uint8_t *>(&colour), sizeof colour, pen.wide.widePolygonBuffer);
  if (!pen.wide.wideTurnWidthSet || pen.wide.wideTurnWidth != width) {
    pen.wide.wideTurnLimit = width == 0 ? kPi / 2 : std::fabs(std::atan(32.0 / width));
    pen.wide.wideTurnWidth = width;
    pen.wide.wideTurnWidthSet = 1;
  }
  return 0;
}

int32_t eevg_ProducePolygon(const Eevg_WidePen &pen, Eerr_ErrorReport **err) {
  lower::Clear(err);
  int32_t status = 0;
  if (pen.wide.widePointCount >= 2) {
    // The run is drawn with the caps of its own first and last segments and the ends clipping
    // moved, not with those of the segment that ended it.
    Eevg_WideBuilder &w = pen.wide;
    const int32_t held[6] = {w.clipFlags,   w.startCap,    w.joinKind,
                             w.joinTowardX, w.joinTowardY, w.endCap};
    w.clipFlags = w.wideRunClip;
    w.startCap = w.wideRunStartCap;
    w.joinKind = w.wideRunJoinKind;
    w.joinTowardX = w.wideRunTowardX;
    w.joinTowardY = w.wideRunTowardY;
    w.endCap = w.wideRunEndCap;
    if (!eevg_WidePoly(pen, pen.wide.widePointCount, pen.wide.widePoints,
                       pen.wide.wideWidth, RunColour(pen.wide), err)) {
      lower::Report(err, "eevg_ProducePolygon", 1, "Unable to draw wide polygon");
      status = -1;
    }
    w.clipFlags = held[0];
    w.startCap = held[1];
    w.joinKind = held[2];
    w.joinTowardX = held[3];
    w.joinTowardY = held[4];
    w.endCap = held[5];
  }
  EmptyRun(pen.wide);
  return status;
}

int32_t eevg_LOWideLine(const Eevg_WidePen &pen, const int32_t *segment, Eerr_ErrorReport **err) {
  static const char *reporter = "eevg_LOWideLine";
  lower::Clear(err);
  int32_t s[4] = {segment[0], segment[1], segment[2], segment[3]};
  int32_t moved = 0;
  if (!ClipToWindow(pen.raster.view, pen.wide.wideWidth, s, moved)) {
    pen.wide.clipFlags = 3;
    if (pen.wide.widePointCount >= 2 && eevg_ProducePolygon(pen, err) != 0) {
      lower::Report(err, reporter, 1, "Unable to draw wide line");
      return -1;
    }
    EmptyRun(pen.wide);
    return 0;
  }
  pen.wide.clipFlags = moved;
  if (s[0] == s[2] && s[1] == s[3]) return 0;
  const double a = AngleOf(pen.wide, static_cast<double>(s[3]) - s[1], static_cast<double>(s[2]) - s[0]);
  if (!Reserve(pen.wide.widePoints, pen.wide.widePointCapacity,
               static_cast<int64_t>(pen.wide.widePointCount) + 2)) {
    lower::Report(err, "eevg_StartWidePolygon", 1, "Out of memory for points");
    lower::Report(err, reporter, 2, "Unable to draw wide line segment");
    return -1;
  }
  int32_t *p = pen.wide.widePoints;
  const double turn = eevg_AngleDifference(a, pen.wide.wideLastAngle);
  if (pen.wide.widePointCount > 0 && s[0] == pen.wide.wideLastX &&
      s[1] == pen.wide.wideLastY && eevg_AngleDifference(a, pen.wide.wideRunAngle) <= kPi &&
      turn <= pen.wide.wideTurnLimit) {
    if (turn >= 0.001 || pen.wide.widePointCount < 2) ++pen.wide.widePointCount;
  } else {
    if (eevg_ProducePolygon(pen, err) != 0) {
      lower::Report(err, reporter, 2, "Unable to draw wide line segment");
      return -1;
    }
    p[0] = s[0];
    p[1] = s[1];
    pen.wide.widePointCount = 2;
    pen.wide.wideRunAngle = a;
    pen.wide.wideRunClip = moved & 1;
    pen.wide.wideRunStartCap = pen.wide.startCap;
    pen.wide.wideRunJoinKind = pen.wide.joinKind;
    pen.wide.wideRunTowardX = pen.wide.joinTowardX;
    pen.wide.wideRunTowardY = pen.wide.joinTowardY;
  }
  pen.wide.wideRunEndCap = pen.wide.endCap;
  p[2 * pen.wide.widePointCount - 2] = s[2];
  p[2 * pen.wide.widePointCount - 1] = s[3];
  pen.wide.wideRunClip = (pen.wide.wideRunClip & 1) | (moved & 2);
  pen.wide.wideLastX = s[2];
  pen.wide.wideLastY = s[3];
  pen.wide.wideLastAngle = a;
  return 0;
}

int32_t eevg_EndWidePolygon(const Eevg_WidePen &pen, Eerr_ErrorReport **err) {
  lower::Clear(err);
  // The point buffer stays with the drawing for the next run.
  if (eevg_ProducePolygon(pen, err) != 0) {
    lower::Report(err, "eevg_EndWidePolygon", 1, "Unable to end wide polygon");
    return -1;
  }
  return 0;
}

int32_t eevg_WidePoly(const Eevg_WidePen &pen, int32_t count, const int32_t *points, int32_t width,
                      const Eevg_DeviceColor &colour, Eerr_ErrorReport **err) {
  static const char *reporter = "eevg_WidePoly";
  lower::Clear(err);
  if (count < 2) return 1;
  // Repeated points carry no direction: the polyline is walked without them.
  if (!Reserve(pen.wide.wideWork, pen.wide.wideWorkCapacity, 2 * static_cast<int64_t>(count))) {
    lower::Report(err, reporter, 1, "Unable to allocate memory for end caps");
    return 0;
  }
  int32_t *q = pen.wide.wideWork;
  int32_t n = 0;
  for (int32_t i = 0; i < count; ++i) {
    if (n > 0 && points[2 * i] == q[2 * n - 2] && points[2 * i + 1] == q[2 * n - 1]) continue;
    q[2 * n] = points[2 * i];
    q[2 * n + 1] = points[2 * i + 1];
    ++n;
  }
  if (n < 2) return 1;
  const int32_t k = n - 1;
  int32_t *right = q + 2 * static_cast<std::ptrdiff_t>(n);

  const int64_t w = std::max<int32_t>(width, 4);
  const double h = static_cast<double>(pen.raster.output.antiAlias ? w / 2 : (w - 4) / 2);

  // Room for both sides, the caps' straight points and the closing point; the round caps grow
  // the ring as they are flattened.
  if (!Reserve(pen.wide.wideRing, pen.wide.wideRingCapacity, 2 * static_cast<int64_t>(n) + 16)) {
    lower::Report(err, reporter, 2, "Unable to allocate memory for end caps");
    return 0;
  }
  int32_t *ring = pen.wide.wideRing;

  auto dirX = [&](int32_t i) { return static_cast<double>(q[2 * i + 2]) - q[2 * i]; };
  auto dirY = [&](int32_t i) { return static_cast<double>(q[2 * i + 3]) - q[2 * i + 1]; };
  auto failed = [&]() {
    lower::Report(err, reporter, 3, "Unable to calculate intersections");
    return 0;
  };

  // The sides at point i: across the segment seg at its point through the perpendicular.
  auto across = [&](int32_t i, int32_t seg) {
    const double dx = dirX(seg), dy = dirY(seg);
    double l[2], r[2];
    eevg_OffsetLines(q[2 * i], q[2 * i + 1], dx, dy, h, l, r);
    if (eevg_Intersect(l[0], l[1], dx, dy, q[2 * i], q[2 * i + 1], -dy, dx, &ring[2 * i],
                       &ring[2 * i + 1], err) != 0 ||
        eevg_Intersect(r[0], r[1], dx, dy, q[2 * i], q[2 * i + 1], -dy, dx, &right[2 * i],
                       &right[2 * i + 1], err) != 0)
      return false;
    return true;
  };

  if (!across(0, 0)) return failed();
  for (int32_t i = 1; i < k; ++i) {
    const double ax = dirX(i - 1), ay = dirY(i - 1), bx = dirX(i), by = dirY(i);
    if (ay * bx == ax * by) {
      // Straight on (or straight back): the sides lie across the point.
      if (!across(i, i)) return failed();
      continue;
    }
    double la[2], ra[2], lb[2], rb[2];
    eevg_OffsetLines(q[2 * i - 2], q[2 * i - 1], ax, ay, h, la, ra);
    eevg_OffsetLines(q[2 * i], q[2 * i + 1], bx, by, h, lb, rb);
    if (eevg_Intersect(la[0], la[1], ax, ay, lb[0], lb[1], bx, by, &ring[2 * i], &ring[2 * i + 1],
                       err) != 0 ||
        eevg_Intersect(ra[0], ra[1], ax, ay, rb[0], rb[1], bx, by, &right[2 * i],
                       &right[2 * i + 1], err) != 0)
      return failed();
  }
  if (!across(k, k - 1)) return failed();

  int32_t m = n; // points in the ring so far: the left side
  const int32_t qkX = q[2 * k], qkY = q[2 * k + 1];
  const int32_t q0X = q[0], q0Y = q[1];

  auto roundCap = [&](int32_t x, int32_t y, double angle) {
    int32_t c[14];
    eevg_RoundCapCurves(x, y, angle, h, c);
    auto flatten = [&](const int32_t *curve) {
      if (pen.wide.plainLines)
        return eevg_CVPoly(&pen.curve, curve[0], curve[1], curve[2], curve[3], curve[4], curve[5],
                           curve[6], curve[7], pen.curve.curveFlatness, &pen.wide.wideRingCapacity,
                           &pen.wide.wideRing, &m, nullptr, 0, err);
      return FlattenNearWindow(&pen.curve, pen.raster.view, curve, pen.curve.curveFlatness,
                               &pen.wide.wideRingCapacity, &pen.wide.wideRing, &m, err);
    };
    if (flatten(c) != 0 || flatten(c + 6) != 0) {
      lower::Report(err, reporter, 4, "Unable to calculate curves for end caps");
      return false;
    }
    ring = pen.wide.wideRing;
    // Room again for the other side and the other cap.
    if (!Reserve(pen.wide.wideRing, pen.wide.wideRingCapacity, static_cast<int64_t>(m) + n + 16)) {
      lower::Report(err, reporter, 2, "Unable to allocate memory for end caps");
      return false;
    }
    ring = pen.wide.wideRing;
    return true;
  };
  auto squareCap = [&](int32_t x, int32_t y, double angle) {
    eevg_SquareCapPoints(x, y, angle, h, ring + 2 * m);
    m += 2;
  };

  // End cap.
  const int32_t endCap = (pen.wide.clipFlags & 2) ? 2 : pen.wide.endCap;
  // (Taken only where a cap or the next piece's join uses it.)
  const double endAngle =
      (endCap == 0 || endCap == 2 || k == 1) ? AngleOf(pen.wide, dirY(k - 1), dirX(k - 1)) : 0;
  int32_t endLeft[2] = {ring[2 * k], ring[2 * k + 1]};
  int32_t endRight[2] = {right[2 * k], right[2 * k + 1]};
  if (endCap == 0) {
    if (!roundCap(qkX, qkY, endAngle)) return 0;
  } else if (endCap == 2) {
    squareCap(qkX, qkY, endAngle);
  }

  // Right side, back to the start.
  for (int32_t i = k; i >= 0; --i) {
    ring[2 * m] = right[2 * i];
    ring[2 * m + 1] = right[2 * i + 1];
    ++m;
  }

  // Start cap, on the first segment reversed.
  const int32_t startCap = (pen.wide.clipFlags & 1) ? 2 : pen.wide.startCap;
  // (A piece of one segment starts in the direction it ends in.)
  const double firstAngle = k == 1 ? endAngle : AngleOf(pen.wide, dirY(0), dirX(0));
  const double startAngle =
      (startCap == 0 || startCap == 2) ? AngleOf(pen.wide, -dirY(0), -dirX(0)) : 0;
  if (startCap == 0) {
    if (!roundCap(q0X, q0Y, startAngle)) return 0;
  } else if (startCap == 2) {
    squareCap(q0X, q0Y, startAngle);
  } else if (startCap == 1 && (pen.wide.joinKind == 2 || pen.wide.joinKind == 3) &&
             pen.wide.prevEndKept && pen.wide.prevEndX == q0X && pen.wide.prevEndY == q0Y) {
    const double tx = pen.wide.joinTowardX, ty = pen.wide.joinTowardY;
    auto dist2 = [&](int32_t x, int32_t y) {
      return (x - tx) * (x - tx) + (y - ty) * (y - ty);
    };
    const bool leftOuter = dist2(pen.wide.prevEndLeftX, pen.wide.prevEndLeftY) >
                           dist2(pen.wide.prevEndRightX, pen.wide.prevEndRightY);
    const int32_t cx = leftOuter ? pen.wide.prevEndLeftX : pen.wide.prevEndRightX;
    const int32_t cy = leftOuter ? pen.wide.prevEndLeftY : pen.wide.prevEndRightY;
    bool mitred = false;
    if (pen.wide.joinKind == 3 && h > 0) {
      double back = pen.wide.prevAngle + kPi;
      if (back >= kTwoPi) back -= kTwoPi;
      const double t = eevg_AngleDifference(firstAngle, back);
      const double sine = std::sin(t / 2);
      // A full turn back has no mitre at all.
      if (sine > 0) {
        const double mitre = h / sine;
        if (mitre / h <= pen.wide.mitreLimit) {
          if (leftOuter) ring[2 * m] = cx, ring[2 * m + 1] = cy, ++m;
          eevg_ComputeMitreCap(pen.wide, ring, &m, cx, cy, mitre, h);
          if (!leftOuter) ring[2 * m] = cx, ring[2 * m + 1] = cy, ++m;
          mitred = true;
        }
      }
    }
    if (!mitred) ring[2 * m] = cx, ring[2 * m + 1] = cy, ++m;
  }
  ring[2 * m] = ring[0];
  ring[2 * m + 1] = ring[1];
  ++m;

  const int32_t starts[2] = {0, m};
  if (eevg_LOFiller(pen.raster, 1, starts, ring, colour, err) != 0) {
    lower::Report(err, reporter, 5, "Unable to fill polygon");
    return 0;
  }
  if (endCap == 1) {
    pen.wide.prevEndLeftX = endLeft[0], pen.wide.prevEndLeftY = endLeft[1];
    pen.wide.prevEndRightX = endRight[0], pen.wide.prevEndRightY = endRight[1];
    pen.wide.prevEndKept = 1;
  } else {
    pen.wide.prevEndLeftX = pen.wide.prevEndLeftY = 0;
    pen.wide.prevEndRightX = pen.wide.prevEndRightY = 0;
    pen.wide.prevEndKept = 0;
  }
  pen.wide.prevEndX = qkX;
  pen.wide.prevEndY = qkY;
  pen.wide.prevAngle = firstAngle;
  return 1;
}

int32_t eevg_WideSolidLine(const Eevg_WidePen &pen, int32_t *segment, int32_t width,
                           const Eevg_DeviceColor &colour, Eerr_ErrorReport **err) {
  static const char *reporter = "eevg_WideSolidLine";
  lower::Clear(err);
  int32_t moved = 0;
  if (!ClipToWindow(pen.raster.view, width, segment, moved)) return 0;
  if (pen.raster.output.antiAlias || width > 12) {
    pen.wide.clipFlags = moved;
    if (!eevg_WidePoly(pen, 2, segment, width, colour, err)) {
      lower::Report(err, reporter, 1, "Unable to draw wide polygon for wide solid line");
      return -1;
    }
    return 0;
  }
  if (eevg_ThinVector(pen.raster, colour, segment, err) != 0) {
    lower::Report(err, reporter, 2, "Unable to draw thin vector for wide solid line");
    return -1;
  }
  return 0;
}

} // namespace taviron::graphics
