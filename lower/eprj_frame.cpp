// Where grid lines of one projection meet the frame of a map in another, and the direction of
// north.
#include "eprj.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "ecvt.h"
#include "egda_pixel.h"
#include "emsc.h"
#include "eprj_internal.h"
#include "estr.h"
#include "internal.h"

namespace lower = taviron::lower;
using namespace taviron::eprj;

namespace {

// Row 0 holds the x values and row 1 the y values; columns past the fourth are accepted and
// ignored. The type and element size are tested because Corner reads the bytes as doubles without
// a check of its own.
bool ValidCorners(const Egda_BaseData *m) {
  return m && m->pixelType == EGDA_TYPE_F64 && m->elementSize == sizeof(double) && m->origin && m->rows == 2 &&
         m->columns >= 4;
}

// The pitch is the byte step between major lines, which are columns in one layout and rows in the
// other. In a column-major matrix, row 1 of column 2 lies at 2 * pitch + 8 bytes from the origin.
// The caller must have checked the shape.
double Corner(const Egda_BaseData &m, int32_t r, int32_t c) {
  const std::ptrdiff_t major = lower::IsColumnMajor(m) ? c : r;
  const std::ptrdiff_t minor = lower::IsColumnMajor(m) ? r : c;
  return *reinterpret_cast<const double *>(m.origin + major * m.pitch + minor * m.elementSize);
}

// Gives a set with every slot allocated, or null when memory runs out, so a caller need not look
// for missing slots. For a count of 0 no slot array is made.
Eprj_IntersectPtr *NewIntersectSet(std::size_t count) {
  auto *set = static_cast<Eprj_IntersectPtr *>(emsc_HeapMalloc(sizeof(Eprj_IntersectPtr)));
  if (!set) return nullptr;
  if (count > 0) {
    // Slots that would pass the largest block are refused as memory that runs out.
    set->intersects = lower::HeapNewArray<Eprj_Intersect *>(static_cast<int64_t>(count));
    if (!set->intersects) {
      emsc_HeapFree(set);
      return nullptr;
    }
    for (std::size_t i = 0; i < count; ++i) {
      set->intersects[i] = static_cast<Eprj_Intersect *>(emsc_HeapMalloc(sizeof(Eprj_Intersect)));
      if (!set->intersects[i]) {
        eprj_IntersectPtrFree(&set);
        return nullptr;
      }
      // The count follows the slots filled so far, because eprj_IntersectPtrFree walks by it: a
      // failure at i = 3 leaves a count of 3, and slots 0 to 2 are freed.
      set->count = static_cast<int32_t>(i + 1);
    }
  }
  return set;
}

// Where the grid line `value` of axis `axis` (0: x = value, 1: y = value) meets the frame.
Eprj_IntersectPtr *IntersectWithFrame(int axis, const char *frameUnits, _eprj_MapProjection *map,
                                      const Egda_BaseData *corners, const char *gridUnits,
                                      _eprj_MapProjection *grid, double value, const char *reporter,
                                      Eerr_ErrorReport **err) {
  lower::Clear(err);
  if (!map || !grid) {
    lower::Report(err, reporter, 1, "Invalid input: the map and grid projections are needed");
    return nullptr;
  }
  if (!ValidCorners(corners)) {
    lower::Report(err, reporter, 2, "Invalid frame: a 2 x 4 f64 matrix of corners is needed");
    return nullptr;
  }
  if (!std::isfinite(value)) {
    lower::Report(err, reporter, 3, "Grid value %g is not finite", value);
    return nullptr;
  }
  // Both pairs take the caller's units to the native ones (native = value * scale + offset). The
  // frame's pair is also used backwards further down, to bring the probes back to frame units.
  double frameScale, frameOffset, gridScale, gridOffset;
  if (!UnitScale(frameUnits, NativeUnits(map->crs.geographic), frameScale, frameOffset, reporter, 4, err) ||
      !UnitScale(gridUnits, NativeUnits(grid->crs.geographic), gridScale, gridOffset, reporter, 4, err))
    return nullptr;
  // The way back divides by frameScale, and a zero scale would put every value on one point.
  if (frameScale == 0 || gridScale == 0) {
    lower::Report(err, reporter, 4, "Units \"%s\" or \"%s\" cannot be used", frameUnits ? frameUnits : "",
                  gridUnits ? gridUnits : "");
    return nullptr;
  }
  const double target = value * gridScale + gridOffset; // in the grid's native units
  const bool wrap = axis == 0 && grid->crs.geographic;   // longitudes: compare modulo 360
  // Held until the return: the pair belongs to map, and another thread asking for a different grid
  // would otherwise delete it while it is in use here.
  std::lock_guard guard(map->lock);
  _eprj_ProjectionPair *pair = CachedPair(*map, *grid, reporter, 5, err);
  if (!pair) return nullptr;

  double cx[4], cy[4];
  for (int32_t c = 0; c < 4; ++c) {
    cx[c] = Corner(*corners, 0, c);
    cy[c] = Corner(*corners, 1, c);
    if (!std::isfinite(cx[c]) || !std::isfinite(cy[c])) {
      lower::Report(err, reporter, 2, "Frame corner %d is not finite", c);
      return nullptr;
    }
  }
  // Data point (frame units) at perimeter position t in [0, 4) -> grid native coordinates.
  auto dataAt = [&](double t, double &x, double &y) {
    // The whole part of t picks the side and the rest the place on it: t = 2.25 is a quarter of
    // the way from corner 2 to corner 3. Side 3 leads back to corner 0, and the clamp keeps t = 4
    // on it, with u = 1.
    int32_t side = static_cast<int32_t>(std::floor(t));
    side = std::clamp(side, 0, 3);
    const double u = t - side;
    const int32_t next = (side + 1) % 4;
    x = cx[side] + u * (cx[next] - cx[side]);
    y = cy[side] + u * (cy[next] - cy[side]);
  };
  // Works in place on x, y pairs. Points that cannot be projected come back as NaN and the call
  // still succeeds, so what follows tests for finite values.
  auto toGrid = [&](std::vector<double> &xy) -> bool {
    const auto n = static_cast<int32_t>(xy.size() / 2);
    Scale(xy.data(), n, frameScale, frameOffset);
    return PairTransform(*pair, false, n, xy.data(), true, reporter, 6, err);
  };
  // Signed distance from the grid line; its sign tells the side. With wrapping, longitude 179
  // against a target of -179 gives remainder(358, 360) = -2, not 358.
  auto miss = [&](double gx, double gy) {
    const double g = axis == 0 ? gx : gy;
    return wrap ? std::remainder(g - target, 360.0) : g - target;
  };
  // Sample i sits at t = i / 64, so samples 0, 64, 128 and 192 are the corners themselves.
  constexpr int32_t kPerSide = 64;
  constexpr int32_t kSamples = 4 * kPerSide;
  std::vector<double> samples(2 * kSamples);
  for (int32_t i = 0; i < kSamples; ++i)
    dataAt(static_cast<double>(i) / kPerSide, samples[2 * i], samples[2 * i + 1]);
  // From here on samples holds grid coordinates, no longer frame positions; those are worked out
  // again from t when needed.
  if (!toGrid(samples)) return nullptr;
  std::vector<double> f(kSamples);
  // The limits start inverted, so an axis without a finite sample keeps hi below lo and takes the
  // fallback spans.
  double lo[2] = {HUGE_VAL, HUGE_VAL}, hi[2] = {-HUGE_VAL, -HUGE_VAL};
  for (int32_t i = 0; i < kSamples; ++i) {
    f[i] = miss(samples[2 * i], samples[2 * i + 1]);
    for (int k = 0; k < 2; ++k)
      if (std::isfinite(samples[2 * i + k])) {
        lo[k] = std::min(lo[k], samples[2 * i + k]);
        hi[k] = std::max(hi[k], samples[2 * i + k]);
      }
  }
  // The tolerance follows the extent of the frame in grid units: a span of 10 degrees allows a
  // miss of 1e-6 degree. A flat extent falls back to the size of the target, at least 1.
  const double span = hi[axis] > lo[axis] ? hi[axis] - lo[axis] : std::max(1.0, std::fabs(target));
  const double tolerance = 1e-7 * span;

  // A crossing: its perimeter position, its place in frame units, its coordinate along the grid
  // line (the sort key), and its place in the grid's native units.
  struct Found {
    double t, x, y, along, gx, gy;
  };
  std::vector<Found> found;
  auto evaluate = [&](double t, double &gx, double &gy) -> bool {
    std::vector<double> p(2);
    dataAt(t, p[0], p[1]);
    if (!toGrid(p)) return false;
    gx = p[0];
    gy = p[1];
    return true;
  };
  auto record = [&](double t, double gx, double gy) {
    double x, y;
    dataAt(t, x, y);
    found.push_back({t, x, y, axis == 0 ? gy : gx, gx, gy});
  };
  // The neighbours wrap around, so the stretch from the last sample back to corner 0 is searched
  // too.
  for (int32_t i = 0; i < kSamples; ++i) {
    const int32_t j = (i + 1) % kSamples, h = (i + kSamples - 1) % kSamples;
    if (!std::isfinite(f[i])) continue;
    if (f[i] == 0) {
      // Where a side runs along the grid line, a whole row of samples is zero. Only the ends of
      // the row are kept: for zeros at 10 to 20, those are samples 10 and 20.
      if (!(f[h] == 0 && f[j] == 0)) record(static_cast<double>(i) / kPerSide, samples[2 * i], samples[2 * i + 1]);
      continue;
    }
    // A zero at j is left for j's own turn, so that the point is not recorded from both sides.
    if (!std::isfinite(f[j]) || f[j] == 0 || (f[i] < 0) == (f[j] < 0)) continue;
    // A sign change: halve the stretch until the crossing is pinned down.
    double t0 = static_cast<double>(i) / kPerSide, t1 = t0 + 1.0 / kPerSide, f0 = f[i];
    double gx = 0, gy = 0, fm = HUGE_VAL;
    // The stretch starts 1/64 long, so 44 halvings bring it under 1e-15; the limit of 80 bounds
    // the loop in any case.
    for (int iteration = 0; iteration < 80 && t1 - t0 > 1e-15; ++iteration) {
      const double tm = 0.5 * (t0 + t1);
      if (!evaluate(tm, gx, gy)) return nullptr;
      fm = miss(gx, gy);
      // The bounds are unchanged here, so the midpoint below is this same point, fails again and
      // is not recorded.
      if (!std::isfinite(fm)) break;
      if (fm == 0) {
        t0 = t1 = tm;
        break;
      }
      // Keeps the half whose ends differ in sign, so the bracket still holds the change.
      if ((fm < 0) == (f0 < 0)) {
        t0 = tm;
        f0 = fm;
      } else {
        t1 = tm;
      }
    }
    const double t = 0.5 * (t0 + t1);
    if (!evaluate(t, gx, gy)) return nullptr;
    fm = miss(gx, gy);
    // On the far side of the globe the wrapped miss flips between about 180 and -180 without
    // passing zero. The halving closes in on that flip as well, but the miss stays near 180 and
    // the tolerance turns it down.
    if (std::isfinite(fm) && std::fabs(fm) <= tolerance) record(t, gx, gy); // else a jump
  }
  // Order along the line; a point met twice (a corner) once.
  std::sort(found.begin(), found.end(), [](const Found &a, const Found &b) { return a.along < b.along; });
  // The largest x or y distance from corner 0 sets the scale for equal points: in a frame 1000
  // wide, crossings within 1e-6 of each other count as one.
  double size = 0;
  for (int32_t c = 0; c < 4; ++c) size = std::max({size, std::fabs(cx[c] - cx[0]), std::fabs(cy[c] - cy[0])});
  std::vector<Found> points;
  for (const Found &p : found) {
    bool seen = false;
    for (const Found &q : points)
      if (std::hypot(p.x - q.x, p.y - q.y) <= 1e-9 * std::max(size, 1e-300)) seen = true;
    if (!seen) points.push_back(p);
  }
  // The grid's y direction at each point, in data coordinates.
  const double ySpan = hi[1] > lo[1] ? hi[1] - lo[1] : std::max(1.0, std::fabs(lo[1]));
  std::vector<double> angles;
  for (const Found &p : points) {
    const double step = 1e-6 * ySpan;
    // The coordinate across the line is the target itself, not the computed one, so the probes lie
    // on the line even when the crossing came back as a longitude 360 degrees away.
    const double gx = axis == 0 ? target : p.gx, gy = axis == 0 ? p.gy : target;
    double probe[4] = {gx, gy - step, gx, gy + step};
    if (!PairTransform(*pair, true, 2, probe, true, reporter, 6, err)) return nullptr;
    // Undoes Scale, from native units back to the frame's.
    for (double &v : probe) v = (v - frameOffset) / frameScale;
    double ax = probe[0], ay = probe[1], bx = probe[2], by = probe[3];
    // A probe that fails, such as one past the pole, is replaced by the crossing itself. The
    // direction then comes from one side only, and still points toward growing grid y.
    if (!std::isfinite(ax) || !std::isfinite(ay)) {
      ax = p.x;
      ay = p.y;
    }
    if (!std::isfinite(bx) || !std::isfinite(by)) {
      bx = p.x;
      by = p.y;
    }
    // Also reached when both probes failed, since both were then replaced by the same point.
    if (ax == bx && ay == by) {
      lower::Report(err, reporter, 7, "No grid direction at (%.17g, %.17g): projection %s fails there",
                    p.x, p.y, grid->crs.label.c_str());
      return nullptr;
    }
    // In radians, counted from the frame's x axis, between -pi and pi.
    angles.push_back(std::atan2(by - ay, bx - ax));
  }
  // Allocated after the last step that can fail, so the returns above have no set to free. With no
  // crossings the result is an empty set, not null; null means failure.
  Eprj_IntersectPtr *set = NewIntersectSet(points.size());
  if (!set) {
    lower::Report(err, reporter, 8, "Out of memory");
    return nullptr;
  }
  for (std::size_t i = 0; i < points.size(); ++i)
    *set->intersects[i] = Eprj_Intersect{points[i].x, points[i].y, angles[i]};
  return set;
}

} // namespace

extern "C" {

// Crossings come back ordered by grid y, with positions in frame units. The caller frees the set
// with eprj_IntersectPtrFree.
Eprj_IntersectPtr *eprj_IntersectXcoordWithFrame(const char *frameUnits,
                                                 Eprj_MapProjection *mapProjection,
                                                 const Egda_BaseData *corners,
                                                 const char *gridUnits,
                                                 Eprj_MapProjection *gridProjection, double value,
                                                 Eerr_ErrorReport **err) try {
  return IntersectWithFrame(0, frameUnits, mapProjection, corners, gridUnits, gridProjection, value,
                            "eprj_IntersectXcoordWithFrame", err);
} TAVIRON_GUARD(err, nullptr)

Eprj_IntersectPtr *eprj_IntersectYcoordWithFrame(const char *frameUnits,
                                                 Eprj_MapProjection *mapProjection,
                                                 const Egda_BaseData *corners,
                                                 const char *gridUnits,
                                                 Eprj_MapProjection *gridProjection, double value,
                                                 Eerr_ErrorReport **err) try {
  // Axis 1 holds y at the value, so the crossings are ordered by grid x.
  return IntersectWithFrame(1, frameUnits, mapProjection, corners, gridUnits, gridProjection, value,
                            "eprj_IntersectYcoordWithFrame", err);
} TAVIRON_GUARD(err, nullptr)

Eprj_Intersect *eprj_IntersectCreate(double x, double y, double angle, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  auto *intersect = static_cast<Eprj_Intersect *>(emsc_HeapMalloc(sizeof(Eprj_Intersect)));
  if (!intersect) {
    lower::Report(err, "eprj_IntersectCreate", 1, "Out of memory");
    return nullptr;
  }
  *intersect = Eprj_Intersect{x, y, angle};
  return intersect;
} TAVIRON_GUARD(err, nullptr)

Eprj_IntersectPtr *eprj_IntersectPtrCreate(int32_t count, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (count < 0) {
    lower::Report(err, "eprj_IntersectPtrCreate", 1, "Invalid intersection count %d", count);
    return nullptr;
  }
  Eprj_IntersectPtr *set = NewIntersectSet(static_cast<std::size_t>(count));
  if (!set) lower::Report(err, "eprj_IntersectPtrCreate", 2, "Out of memory");
  return set;
} TAVIRON_GUARD(err, nullptr)

void eprj_IntersectPtrFree(Eprj_IntersectPtr **set) try {
  // A null set is accepted, and the caller's pointer is cleared at the end, so a second call does
  // nothing.
  if (!set || !*set) return;
  for (int32_t i = 0; i < (*set)->count; ++i)
    if ((*set)->intersects) emsc_HeapFree((*set)->intersects[i]);
  emsc_HeapFree((*set)->intersects);
  emsc_HeapFree(*set);
  *set = nullptr;
} TAVIRON_GUARD_QUIET_VOID

int32_t eprj_ComputeNorthAngleFromXAxis(const Egda_BaseData *point, const Eprj_ProParameters *a,
                                        const Eprj_ProParameters *b, double *angle,
                                        Eerr_ErrorReport **err) try {
  static const char *const kReporter = "eprj_ComputeNorthAngleFromXAxis";
  lower::Clear(err);
  // Only the first column is read, in the native units of a: degrees or meters.
  if (!point || point->pixelType != EGDA_TYPE_F64 || point->elementSize != sizeof(double) || !point->origin ||
      point->rows != 2 ||
      point->columns < 1 || !a || !b || !angle) {
    lower::Report(err, kReporter, 1, "Invalid input: a 2 x N f64 point, two projections and an angle are needed");
    return -1;
  }
  Crs crsA, crsB;
  std::string why;
  // MakeCrs sets the label before it can fail, so an empty label in crsB means that a was refused
  // and b never tried.
  if (!MakeCrs(*a, crsA, why) || !MakeCrs(*b, crsB, why)) {
    lower::Report(err, kReporter, 2, "Projection %s cannot be used: %s",
                  (crsB.label.empty() ? crsA : crsB).label.c_str(), why.c_str());
    return -1;
  }
  _eprj_ProjectionPair *pair = lower::HeapNew<_eprj_ProjectionPair>();
  if (!pair || !FillPair(*pair, *a, crsA, *b, crsB)) {
    lower::HeapDelete(pair);
    lower::Report(err, kReporter, 2, "Out of memory");
    return -1;
  }
  double p[2] = {Corner(*point, 0, 0), Corner(*point, 1, 0)};
  double q[2] = {p[0], p[1]};
  bool ok = PairTransform(*pair, false, 1, q, false, kReporter, 3, err);
  double probe[4] = {};
  if (ok) {
    // A short step north in b, taken back into a; near b's pole the step goes south instead.
    const bool geographic = pair->destinationCrs.geographic;
    const double step = geographic ? 1e-6 : 0.1;
    double sign = 1;
    // At latitude 90 a step north would give 90.000001, which is no latitude.
    if (geographic && q[1] + step > 90) sign = -1;
    probe[0] = q[0];
    probe[1] = q[1];
    probe[2] = q[0];
    probe[3] = q[1] + sign * step;
    ok = PairTransform(*pair, true, 2, probe, false, kReporter, 3, err);
    if (ok) {
      // The sign turns a southward step round again, so the vector points north in both cases.
      const double dx = sign * (probe[2] - probe[0]), dy = sign * (probe[3] - probe[1]);
      if (dx == 0 && dy == 0) {
        lower::Report(err, kReporter, 4, "North is not defined at (%.17g, %.17g)", p[0], p[1]);
        ok = false;
      } else {
        *angle = std::atan2(dy, dx);
      }
    }
  }
  // Both outcomes pass here, so the pair is freed once. On failure the angle is left as it was.
  lower::HeapDelete(pair);
  return ok ? 0 : -1;
} TAVIRON_GUARD(err, -1)

} // extern "C"
