// The byte-mask rasteriser: shapes become per-row crossings, sorted crossings become pixel
// segments, segments set mask bytes. Every conversion of a double into a column or row saturates
// (NaN and infinities give no run), so no input writes outside the mask.
#include "efga_rasterise.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>

#include "emsc.h"
#include "internal.h"

namespace lower = taviron::lower;

namespace {

constexpr lower::Growth kListGrowth{64};

// A full slot stops the chain of calls (the slot is never cleared here).
bool Stopped(Eerr_ErrorReport **err) { return err && *err; }

// The nearest int32 of a finite value, saturated at the ends of the range.
int32_t Saturate(double v) {
  constexpr double kLow = std::numeric_limits<int32_t>::min(), kHigh = std::numeric_limits<int32_t>::max();
  if (!(v > kLow)) return std::numeric_limits<int32_t>::min(); // NaN lands here too
  if (v >= kHigh) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(v);
}

// The bytes of a mask, whatever its layout.
struct Mask {
  uint8_t *origin = nullptr;
  std::ptrdiff_t rowStep = 0, columnStep = 0;
  int32_t rows = 0, columns = 0;

  // Sets columns first..last of the row, clipped to the mask.
  void SetRun(int32_t row, int32_t first, int32_t last) const {
    first = std::max(first, 0);
    last = std::min(last, columns - 1);
    if (row < 0 || row >= rows || first > last) return;
    uint8_t *p = origin + row * rowStep + first * columnStep;
    if (columnStep == 1) {
      std::fill(p, p + (last - first + 1), uint8_t{1});
      return;
    }
    for (int32_t c = first; c <= last; ++c, p += columnStep) *p = 1;
  }
};

bool ViewMask(void *data, Mask &mask) {
  const auto *m = static_cast<const Egda_BaseData *>(data);
  if (!m || m->pixelType != EGDA_TYPE_U8 || m->elementSize != 1 || !m->origin || m->rows < 0 || m->columns < 0)
    return false;
  const bool columnMajor = m->objectType == EGDA_TABLE || m->objectType == EGDA_MATRIX;
  mask.origin = m->origin;
  mask.rows = m->rows;
  mask.columns = m->columns;
  mask.rowStep = columnMajor ? 1 : m->pitch;
  mask.columnStep = columnMajor ? m->pitch : 1;
  return (columnMajor ? m->pitch >= m->rows : m->pitch >= m->columns) && m->pitch > 0;
}

// Part bounds that run forward from 0; the number of points, or -1.
int64_t PointCount(int32_t parts, const int32_t *bounds, const int32_t *points) {
  if (parts < 0 || (parts > 0 && !bounds)) return -1;
  if (parts == 0) return 0;
  if (bounds[0] < 0) return -1;
  for (int32_t i = 0; i < parts; ++i)
    if (bounds[i + 1] < bounds[i]) return -1;
  if (bounds[parts] > 0 && !points) return -1;
  return bounds[parts];
}

// The order of a row's crossings: by column, starts before ends. The order among crossings equal in
// both does not change the segments.
bool efga_CompareIntersections(const Efga_Intersection &p, const Efga_Intersection &q) {
  return p.x != q.x ? p.x < q.x : p.kind < q.kind;
}

void SortIntersections(Efga_IntersectionList &list) {
  std::sort(list.items, list.items + list.count, efga_CompareIntersections);
}

bool efga_AddIntersections(Efga_IntersectionList &list, int32_t x1, int32_t side1, int32_t x2, int32_t side2,
                           Eerr_ErrorReport **err) {
  if (!lower::Grow(list.items, list.capacity, static_cast<int64_t>(list.count) + 2, sizeof(Efga_Intersection),
                   kListGrowth)) {
    lower::Report(err, "efga_AddIntersections", 1, "Out of memory");
    return false;
  }
  list.items[list.count++] = {x1, side1, 0};
  list.items[list.count++] = {x2, side2, 1};
  return true;
}

int32_t Side(int32_t y, int32_t row) { return y == row ? 0 : (y < row ? 1 : -1); }

bool efga_GetVectorIntersections(Efga_IntersectionList &list, int32_t row, const int32_t *a, const int32_t *b,
                                 Eerr_ErrorReport **err) {
  const int32_t sideA = Side(a[1], row), sideB = Side(b[1], row);
  if (sideA == sideB && sideA != 0) return true; // the edge misses the row
  int32_t lo = 0, hi = 0;
  efga_IntersectVector(row, a[0], a[1], b[0], b[1], &lo, &hi);
  if (!efga_AddIntersections(list, lo, sideA, hi, sideB, err)) {
    lower::Report(err, "efga_GetVectorIntersections", 1, "Error adding to list");
    return false;
  }
  return true;
}

bool efga_AddPositionToSegmentList(Efga_SegmentList &list, int32_t x, bool start, Eerr_ErrorReport **err) {
  if (start) {
    if (!lower::Grow(list.items, list.capacity, static_cast<int64_t>(list.count) + 1, sizeof(Efga_Segment),
                     kListGrowth)) {
      lower::Report(err, "efga_AddPositionToSegmentList", 2, "Out of memory");
      return false;
    }
    list.items[list.count].start = x;
  } else {
    list.items[list.count++].end = x;
  }
  return true;
}

// The segments of a row's sorted crossings (item(i) gives crossing i), keeping a nesting count of
// the edges' runs and the inside flag of the even-odd rule.
template <class Item>
bool ToSegments(bool filled, int64_t count, Item item, Efga_SegmentList &segments, Eerr_ErrorReport **err) {
  int32_t nesting = 0;
  bool inside = false;
  for (int64_t i = 0; i < count; ++i) {
    const Efga_Intersection crossing = item(i);
    const bool toggles = crossing.side == -1;
    bool ok = true;
    if (crossing.kind == 0) {
      if (++nesting == 1 && !(filled && inside)) ok = efga_AddPositionToSegmentList(segments, crossing.x, true, err);
      if (toggles) inside = !inside;
    } else {
      if (toggles) inside = !inside;
      if (--nesting == 0 && !(filled && inside)) ok = efga_AddPositionToSegmentList(segments, crossing.x, false, err);
    }
    if (!ok) {
      lower::Report(err, "efga_ConvertToSegments", 4, "Error adding to list");
      return false;
    }
  }
  return true;
}

bool efga_ConvertToSegments(Efga_PolyData *data, Eerr_ErrorReport **err) {
  if (!data || !data->shape) {
    lower::Report(err, "efga_ConvertToSegments", 1, "Invalid poly data");
    return false;
  }
  const Efga_Intersection *items = data->intersections.items;
  return ToSegments(data->shape->type == EFGA_POLY_FILLED_POLYGON, data->intersections.count,
                    [items](int64_t i) { return items[i]; }, data->segments, err);
}

// A crossing packed into one word that sorts as the crossings do (column, then starts before
// ends), with its side in the low bits.
uint64_t Pack(int32_t x, int32_t side, int32_t kind) {
  return (static_cast<uint64_t>(static_cast<uint32_t>(x) ^ 0x80000000u) << 3) | (static_cast<uint64_t>(kind) << 2) |
         static_cast<uint64_t>(side + 1);
}
Efga_Intersection Unpack(uint64_t key) {
  return {static_cast<int32_t>(static_cast<uint32_t>(key >> 3) ^ 0x80000000u), static_cast<int32_t>(key & 3) - 1,
          static_cast<int32_t>((key >> 2) & 1)};
}

// The pixel points of the device points and the rows they span; false when out of memory.
struct Converted {
  lower::HeapPtr<int32_t> points;
  int32_t top = 0, bottom = -1;
};

bool Convert(const int32_t *device, int64_t count, int32_t height, Converted &out) {
  out.points.reset(lower::HeapNewArray<int32_t>(std::max<int64_t>(2 * count, 1)));
  if (!out.points) return false;
  efga_ConvertCoordsFromEevgToPixel(static_cast<int32_t>(count), device, out.points.get(), height);
  if (count == 0) return true;
  const int32_t *p = out.points.get();
  out.top = out.bottom = p[1];
  for (int64_t j = 1; j < count; ++j) {
    out.top = std::min(out.top, p[2 * j + 1]);
    out.bottom = std::max(out.bottom, p[2 * j + 1]);
  }
  return true;
}

// Sorts a sequence that is mostly in order by insertion, falling back on std::sort once the
// elements moved exceed a few times the length, so a disordered row costs no more than sorting.
template <class T, class Less> void SortMostlySorted(T *a, int64_t n, Less less) {
  int64_t budget = 8 * n + 64;
  for (int64_t i = 1; i < n; ++i) {
    const T value = a[i];
    int64_t j = i;
    for (; j > 0 && less(value, a[j - 1]); --j) a[j] = a[j - 1];
    a[j] = value;
    if ((budget -= i - j) < 0) {
      std::sort(a, a + n, less);
      return;
    }
  }
}

// The edges of a shape ordered by their top row. A row's crossings come from the edges whose rows
// span it, found by sweeping the rows downward with a list of the edges that reach the current
// row: the same crossings as walking every edge for every row (efga_GetSegments), without the
// walk. The list stays in the order of the edges' crossings, which changes little from one row
// to the next, so that sorting a row's crossings is mostly a check; a row of many crossings is
// sorted by counting. Crossings left of the mask are taken at column -1 and those right of it at
// column C: their order there changes no segment within the mask (what reaches column 0 is the
// nesting count and the inside flag, which follow from their number alone).
class EdgeTable {
public:
  struct Edge {
    const int32_t *a, *b;
    int32_t top, bottom;
    int32_t lo, hi; // the edge's run in the current row
  };

  // False when the heap is exhausted.
  bool Build(const Efga_PolyObject &shape, int32_t columns) {
    int64_t count = 0;
    for (int32_t i = 0; i < shape.count; ++i) count += EdgesOf(shape, *shape.components[i]);
    edges_.reset(lower::HeapNewArray<Edge>(std::max<int64_t>(count, 1)));
    active_.reset(lower::HeapNewArray<int32_t>(std::max<int64_t>(count, 1)));
    keys_.reset(lower::HeapNewArray<uint64_t>(std::max<int64_t>(2 * count, 1)));
    sorted_.reset(lower::HeapNewArray<uint64_t>(std::max<int64_t>(2 * count, 1)));
    columns_ = columns;
    if (!edges_ || !active_ || !keys_ || !sorted_) return false;
    // The buckets, two for each column, serve only the rows that Segments sorts by counting, which
    // hold more crossings than an eighth of the width: a shape of fewer edges never needs them (and
    // a wide mask would make them larger than the heap gives).
    if (count > 32 && 8 * count > columns) {
      buckets_.reset(lower::HeapNewArray<int64_t>(Bucket(Pack(columns, 1, 1)) + 2));
      if (!buckets_) return false;
    }
    filled_ = shape.type == EFGA_POLY_FILLED_POLYGON;
    for (int32_t i = 0; i < shape.count; ++i) {
      const Efga_PolyComponent &c = *shape.components[i];
      for (int32_t j = 0, n = EdgesOf(shape, c); j < n; ++j) {
        const int32_t *a = c.points + 2 * j, *b = j + 1 < c.count ? a + 2 : c.points;
        edges_.get()[count_++] = {a, b, std::min(a[1], b[1]), std::max(a[1], b[1]), 0, 0};
      }
    }
    std::sort(edges_.get(), edges_.get() + count_, [](const Edge &p, const Edge &q) { return p.top < q.top; });
    return true;
  }

  // Fills the state's segments for row r; rows must come in increasing order.
  bool Segments(int32_t r, Efga_PolyData &state, Eerr_ErrorReport **err) {
    Edge *edges = edges_.get();
    int32_t *active = active_.get();
    while (next_ < count_ && edges[next_].top <= r) active[live_++] = next_++;
    int32_t kept = 0;
    for (int32_t k = 0; k < live_; ++k) {
      Edge &e = edges[active[k]];
      if (e.bottom < r) continue;
      efga_IntersectVector(r, e.a[0], e.a[1], e.b[0], e.b[1], &e.lo, &e.hi);
      e.lo = std::clamp(e.lo, -1, columns_);
      e.hi = std::clamp(e.hi, -1, columns_);
      active[kept++] = active[k];
    }
    live_ = kept;
    // Many crossings for the width are sorted by counting, whatever their order.
    const bool counting = live_ > 32 && int64_t{8} * live_ > columns_;
    if (!counting)
      SortMostlySorted(active, live_, [edges](int32_t p, int32_t q) { return edges[p].lo < edges[q].lo; });
    // Every live edge reaches the row: its crossings are a start at lo and an end at hi.
    uint64_t *keys = keys_.get();
    int64_t n = 0;
    for (int32_t k = 0; k < live_; ++k) {
      const Edge &e = edges[active[k]];
      keys[n++] = Pack(e.lo, Side(e.a[1], r), 0);
      keys[n++] = Pack(e.hi, Side(e.b[1], r), 1);
    }
    if (counting) {
      CountingSort(keys, n);
      keys = sorted_.get();
    } else {
      SortMostlySorted(keys, n, std::less<uint64_t>());
    }
    state.segments.count = 0;
    lower::CalleeReport inner;
    if (!ToSegments(filled_, n, [keys](int64_t i) { return Unpack(keys[i]); }, state.segments, &inner)) {
      lower::ReportChained(err, inner, "efga_GetSegments", 10, "Error converting intersections to segments");
      return false;
    }
    return true;
  }

private:
  // The place of a crossing in the order: its column (from -1) and kind.
  static int64_t Bucket(uint64_t key) {
    return 2 * (static_cast<int64_t>(Unpack(key).x) + 1) + static_cast<int64_t>((key >> 2) & 1);
  }
  // Sorts the row's keys into sorted_ (stable, by column and kind).
  void CountingSort(const uint64_t *keys, int64_t n) {
    int64_t *at = buckets_.get();
    const int64_t buckets = Bucket(Pack(columns_, 1, 1)) + 1;
    std::fill(at, at + buckets + 1, int64_t{0});
    for (int64_t i = 0; i < n; ++i) ++at[Bucket(keys[i]) + 1];
    for (int64_t b = 0; b < buckets; ++b) at[b + 1] += at[b];
    uint64_t *out = sorted_.get();
    for (int64_t i = 0; i < n; ++i) out[at[Bucket(keys[i])]++] = keys[i];
  }

  static int32_t EdgesOf(const Efga_PolyObject &shape, const Efga_PolyComponent &c) {
    return shape.type == EFGA_POLY_OPEN_POLYLINE ? std::max(c.count - 1, 0) : std::max(c.count, 0);
  }

  lower::HeapPtr<Edge> edges_;
  lower::HeapPtr<int32_t> active_;
  lower::HeapPtr<uint64_t> keys_, sorted_; // the crossings of the current row
  lower::HeapPtr<int64_t> buckets_;
  int32_t columns_ = 0, count_ = 0, next_ = 0, live_ = 0;
  bool filled_ = false;
};

using PolyDataPtr = lower::Owned<Efga_PolyData, efga_FreePolyData>;

// The scan of a polygon or polyline: every row of the mask that the shape reaches.
int32_t PutShape(const char *reporter, void *data, int32_t parts, const int32_t *bounds, const int32_t *points,
                 int32_t type, int32_t dropLast, Eerr_ErrorReport **err) {
  Mask mask;
  if (!ViewMask(data, mask)) {
    lower::Report(err, reporter, 4, "Invalid mask");
    return 0;
  }
  const int64_t count = PointCount(parts, bounds, points);
  if (count < 0) {
    lower::Report(err, reporter, 5, "Invalid part bounds");
    return 0;
  }
  Converted pixels;
  if (!Convert(points, count, mask.rows, pixels)) {
    lower::Report(err, reporter, 1, "Out of memory");
    return 0;
  }
  lower::CalleeReport inner;
  PolyDataPtr state(efga_InitPolyIntersect(parts, bounds, pixels.points.get(), type, dropLast, &inner));
  if (!state) {
    lower::ReportChained(err, inner, reporter, 2, "Error in init");
    return 0;
  }
  EdgeTable table;
  if (!table.Build(*state->shape, mask.columns)) {
    lower::Report(err, reporter, 1, "Out of memory");
    return 0;
  }
  // Rows beyond the shape's vertices meet no edge.
  const int32_t first = std::max(pixels.top, 0), last = std::min(pixels.bottom, mask.rows - 1);
  for (int32_t r = first; r <= last; ++r) {
    if (!table.Segments(r, *state, &inner)) {
      lower::ReportChained(err, inner, reporter, 3, "Error getting segments");
      return 0;
    }
    const Efga_SegmentList &segments = state->segments;
    for (int32_t i = 0; i < segments.count; ++i) {
      const Efga_Segment &s = segments.items[i];
      if (s.end < 0) continue;
      if (s.start >= mask.columns) break;
      mask.SetRun(r, s.start, s.end);
    }
  }
  return 1;
}

// The column where a ray at angle phi from the centre meets the row d above the centre, rounded
// half away from zero; a ray along the rows lies beyond the row's end in its direction.
double RayColumn(double cx, double d, double phi) {
  const double t = std::tan(phi);
  if (t == 0 || !std::isfinite(d / t)) return std::cos(phi) >= 0 ? HUGE_VAL : -HUGE_VAL;
  return std::round(cx + d / t);
}

int32_t Run(double lo, double hi, int32_t &first, int32_t &last) {
  first = Saturate(lo);
  last = Saturate(hi);
  return 1;
}

} // namespace

extern "C" {

void efga_ConvertCoordsFromEevgToPixel(int32_t count, const int32_t *device, int32_t *pixel, int32_t height) try {
  if (!device || !pixel) return;
  for (int32_t j = 0; j < count; ++j) {
    const double x = device[2 * j], y = device[2 * j + 1];
    pixel[2 * j] = Saturate(std::floor(x * 0.125));
    pixel[2 * j + 1] = Saturate(std::floor(height - (y + 1) * 0.125));
  }
} TAVIRON_GUARD_QUIET_VOID

void efga_IntersectVector(int32_t row, int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t *first,
                          int32_t *last) try {
  int32_t lo, hi;
  if (y1 == y2) {
    lo = std::min(x1, x2);
    hi = std::max(x1, x2);
  } else {
    // The columns are taken along the edge from x1, which is added as the whole number it is
    // after the floor: added before, it rounded a value lying a rounding below a whole number up
    // to it, or not, by the size of x1, so that the same edge moved by whole pixels (drawn into
    // another window) took other columns there.
    const double s = (static_cast<double>(x2) - x1) / (static_cast<double>(y2) - y1);
    if (std::fabs(s) <= 1) {
      lo = hi = Saturate(std::floor((static_cast<double>(row) - y1) * s + 0.5) + x1);
    } else {
      const int32_t a = Saturate(std::floor((row - 0.5 - y1) * s) + x1);
      const int32_t b = Saturate(std::floor((row + 0.5 - y1) * s) + x1);
      lo = std::min(a, b) == std::numeric_limits<int32_t>::max() ? std::min(a, b) : std::min(a, b) + 1;
      hi = std::max(a, b);
      if (row == y1) (x1 < x2 ? lo : hi) = x1;
      if (row == y2) (x1 < x2 ? hi : lo) = x2;
    }
  }
  if (first) *first = lo;
  if (last) *last = hi;
} TAVIRON_GUARD_QUIET_VOID

int32_t efga_IntersectEllipse(int32_t row, double cx, double cy, double a, double b, double rotation, int32_t *first,
                              int32_t *last) try {
  // A semi-axis whose square overflows: the equation in units of the longer one (distances
  // scaled back at the end), so that an ellipse reaching past every pixel still covers them and
  // one that ends short of them covers none. Not when the shorter one's square would then vanish:
  // such an ellipse is a band whose length no double tells from infinite, and is taken as one.
  const double longer = std::max(std::fabs(a), std::fabs(b)), ratio = std::min(std::fabs(a), std::fabs(b)) / longer;
  const double scale =
      std::isfinite(a) && std::isfinite(b) && !std::isfinite(longer * longer) && ratio * ratio > 0 ? longer : 1.0;
  a /= scale;
  b /= scale;
  const double c = std::cos(rotation), s = std::sin(rotation), dy = (row - cy) / scale;
  // In dx = x - cx: ((c dx - s dy) / a)^2 + ((s dx + c dy) / b)^2 <= 1.
  const double A = c * c / (a * a) + s * s / (b * b);
  const double B = 2 * dy * c * s * (1 / (b * b) - 1 / (a * a));
  const double K = dy * dy * (s * s / (a * a) + c * c / (b * b)) - 1;
  // The rows that touch the ellipse are kept by a margin of 1e-12 on the discriminant, taken
  // relative to 4A, the discriminant of the middle row, when that is smaller: an absolute margin
  // would widen an ellipse of semi-axes beyond a thousand pixels by whole pixels near its top and
  // bottom rows, and one beyond a million pixels everywhere (covering pixels far outside it).
  const double D = B * B - 4 * A * K + std::min(1e-12, 4e-12 * A);
  if (A == 0 && B == 0 && std::isfinite(cx)) { // an axis along the row too long to bound it
    if (!(K <= 0)) return 0;
    int32_t f, l;
    Run(-HUGE_VAL, HUGE_VAL, f, l);
    if (first) *first = f;
    if (last) *last = l;
    return 1;
  }
  if (!(D >= 0) || !(A > 0) || !std::isfinite(A) || !std::isfinite(D) || !std::isfinite(cx)) return 0;
  const double root = std::sqrt(D);
  const double lo = std::ceil(cx + (-B - root) / (2 * A) * scale), hi = std::floor(cx + (root - B) / (2 * A) * scale);
  if (std::isnan(lo) || std::isnan(hi)) return 0;
  int32_t f, l;
  Run(lo, hi, f, l);
  if (first) *first = f;
  if (last) *last = l;
  return 1;
} TAVIRON_GUARD_QUIET(0)

int32_t efga_IntersectEllipticalWedge(int32_t row, double cx, double cy, double a, double b, double rotation,
                                      double startAngle, double endAngle, int32_t first[2], int32_t last[2]) try {
  int32_t L, H;
  if (!efga_IntersectEllipse(row, cx, cy, a, b, rotation, &L, &H)) return 0;
  const double t1 = rotation + startAngle, t2 = rotation + endAngle, d = cy - row;
  double u, v, Ca, Cb;
  bool P, Q;
  if (d >= 0) {
    u = RayColumn(cx, d, t2), v = RayColumn(cx, d, t1);
    P = std::sin(t2) >= 0, Q = std::sin(t1) >= 0, Ca = std::cos(t2), Cb = std::cos(t1);
  } else {
    u = RayColumn(cx, d, t1), v = RayColumn(cx, d, t2);
    P = std::sin(t1) < 0, Q = std::sin(t2) < 0, Ca = std::cos(t1), Cb = std::cos(t2);
  }
  if (std::isnan(u) || std::isnan(v)) return 0;
  int32_t runs = 0;
  // Without the arrays the runs are only counted, as efga_IntersectEllipse answers without its ends.
  const auto add = [&](double lo, double hi) {
    int32_t f, l;
    Run(lo, hi, f, l);
    if (first) first[runs] = f;
    if (last) last[runs] = l;
    ++runs;
  };
  const double l = L, h = H;
  if (!P && !Q) {
    if (Cb > Ca) add(l, h);
  } else if (P && !Q) {
    if (u <= h) add(std::max(l, u), h);
  } else if (!P && Q) {
    if (v >= l) add(l, std::min(v, h));
  } else if (Cb >= Ca) {
    if (v >= l && u <= h) add(std::max(l, u), std::min(v, h));
  } else {
    if (v >= l) add(l, std::min(v, h));
    if (u <= h) add(std::max(l, u), h);
  }
  return runs;
} TAVIRON_GUARD_QUIET(0)

Efga_PolyComponent *efga_CreatePolyComponent(int32_t count, Eerr_ErrorReport **err) try {
  if (Stopped(err)) return nullptr;
  auto *component = static_cast<Efga_PolyComponent *>(emsc_HeapMalloc(sizeof(Efga_PolyComponent)));
  int32_t *points = count >= 0 ? lower::HeapNewArray<int32_t>(2 * static_cast<int64_t>(std::max(count, 1))) : nullptr;
  if (!component || !points) {
    emsc_HeapFree(component);
    emsc_HeapFree(points);
    lower::Report(err, "efga_CreatePolyComponent", 1, "Out of memory");
    return nullptr;
  }
  *component = {count, points, 1};
  return component;
} TAVIRON_GUARD(err, nullptr)

Efga_PolyComponent *efga_CreatePolyComponentPointer(int32_t count, int32_t *points, Eerr_ErrorReport **err) try {
  if (Stopped(err)) return nullptr;
  auto *component = static_cast<Efga_PolyComponent *>(emsc_HeapMalloc(sizeof(Efga_PolyComponent)));
  if (!component) {
    lower::Report(err, "efga_CreatePolyComponentPointer", 1, "Out of memory");
    return nullptr;
  }
  *component = {count, points, 0};
  return component;
} TAVIRON_GUARD(err, nullptr)

void efga_FreePolyComponent(Efga_PolyComponent *component) try {
  if (!component) return;
  if (component->owned) emsc_HeapFree(component->points);
  emsc_HeapFree(component);
} TAVIRON_GUARD_QUIET_VOID

Efga_PolyObject *efga_CreatePolyObjectPointer(int32_t type, int32_t count, Efga_PolyComponent **components,
                                              Eerr_ErrorReport **err) try {
  if (Stopped(err)) return nullptr;
  auto *shape = static_cast<Efga_PolyObject *>(emsc_HeapMalloc(sizeof(Efga_PolyObject)));
  if (!shape) {
    lower::Report(err, "efga_CreatePolyObjectPointer", 1, "Out of memory");
    return nullptr;
  }
  *shape = {type, count, components};
  return shape;
} TAVIRON_GUARD(err, nullptr)

void efga_FreePolyObject(Efga_PolyObject *shape) try {
  if (!shape) return;
  for (int32_t i = 0; shape->components && i < shape->count; ++i) efga_FreePolyComponent(shape->components[i]);
  emsc_HeapFree(shape->components);
  emsc_HeapFree(shape);
} TAVIRON_GUARD_QUIET_VOID

Efga_PolyObject *efga_PutCoordsIntoPolyObject(int32_t parts, const int32_t *bounds, int32_t *points, int32_t type,
                                              int32_t dropLast, Eerr_ErrorReport **err) try {
  constexpr const char *kReporter = "efga_PutCoordsIntoPolyObject";
  if (Stopped(err)) return nullptr;
  if (PointCount(parts, bounds, points) < 0) {
    lower::Report(err, kReporter, 3, "Invalid part bounds");
    return nullptr;
  }
  auto **components = lower::HeapNewArray<Efga_PolyComponent *>(std::max(parts, 1));
  if (!components) {
    lower::Report(err, kReporter, 1, "Error creating component");
    return nullptr;
  }
  const bool ring = type == EFGA_POLY_FILLED_POLYGON || type == EFGA_POLY_CLOSED_POLYLINE;
  lower::CalleeReport inner;
  for (int32_t i = 0; i < parts; ++i) {
    int32_t *start = points ? points + 2 * static_cast<int64_t>(bounds[i]) : nullptr;
    int32_t n = bounds[i + 1] - bounds[i];
    // The closing point of a ring repeats its first: the wrap-around edge stands for it.
    if (dropLast && ring && n > 1 && start[0] == start[2 * (n - 1)] && start[1] == start[2 * (n - 1) + 1]) --n;
    components[i] = efga_CreatePolyComponentPointer(n, start, &inner);
    if (!components[i]) {
      for (int32_t k = 0; k < i; ++k) efga_FreePolyComponent(components[k]);
      emsc_HeapFree(components);
      lower::ReportChained(err, inner, kReporter, 1, "Error creating component");
      return nullptr;
    }
  }
  Efga_PolyObject *shape = efga_CreatePolyObjectPointer(type, parts, components, &inner);
  if (!shape) {
    for (int32_t k = 0; k < parts; ++k) efga_FreePolyComponent(components[k]);
    emsc_HeapFree(components);
    lower::ReportChained(err, inner, kReporter, 2, "Error creating poly object");
  }
  return shape;
} TAVIRON_GUARD(err, nullptr)

Efga_PolyData *efga_GetPolyData(Efga_PolyObject *shape, Eerr_ErrorReport **err) try {
  if (Stopped(err)) return nullptr;
  if (!shape) {
    lower::Report(err, "efga_GetPolyData", 1, "Error in object");
    return nullptr;
  }
  auto *data = static_cast<Efga_PolyData *>(emsc_HeapMalloc(sizeof(Efga_PolyData)));
  if (!data) {
    lower::Report(err, "efga_GetPolyData", 1, "Out of memory");
    return nullptr;
  }
  data->shape = shape;
  return data;
} TAVIRON_GUARD(err, nullptr)

void efga_FreePolyData(Efga_PolyData *data) try {
  if (!data) return;
  emsc_HeapFree(data->intersections.items);
  emsc_HeapFree(data->segments.items);
  efga_FreePolyObject(data->shape);
  emsc_HeapFree(data);
} TAVIRON_GUARD_QUIET_VOID

Efga_PolyData *efga_InitPolyIntersect(int32_t parts, const int32_t *bounds, int32_t *points, int32_t type,
                                      int32_t dropLast, Eerr_ErrorReport **err) try {
  constexpr const char *kReporter = "efga_InitPolyIntersect";
  if (Stopped(err)) return nullptr;
  lower::CalleeReport inner;
  Efga_PolyObject *shape = efga_PutCoordsIntoPolyObject(parts, bounds, points, type, dropLast, &inner);
  if (!shape) {
    lower::ReportChained(err, inner, kReporter, 1, "Error cobverting coords to object");
    return nullptr;
  }
  Efga_PolyData *data = efga_GetPolyData(shape, &inner);
  if (!data) {
    efga_FreePolyObject(shape);
    lower::ReportChained(err, inner, kReporter, 2, "Error creating poly data");
  }
  return data;
} TAVIRON_GUARD(err, nullptr)

Efga_SegmentList *efga_GetSegments(int32_t row, Efga_PolyData *data, Eerr_ErrorReport **err) try {
  constexpr const char *kReporter = "efga_GetSegments";
  if (Stopped(err)) return nullptr;
  if (!data || !data->shape) {
    lower::Report(err, kReporter, 1, "Invalid data");
    return nullptr;
  }
  data->intersections.count = 0;
  data->segments.count = 0;
  const Efga_PolyObject &shape = *data->shape;
  if (shape.count > 0 && !shape.components) {
    lower::Report(err, kReporter, 3, "Error in object");
    return nullptr;
  }
  lower::CalleeReport inner;
  for (int32_t i = 0; i < shape.count; ++i) {
    const Efga_PolyComponent *component = shape.components[i];
    if (!component) {
      lower::Report(err, kReporter, 3, "Error in object");
      return nullptr;
    }
    const int32_t p = component->count;
    if (p < 0 || (p > 0 && !component->points)) {
      lower::Report(err, kReporter, 4, "Error in compnent");
      return nullptr;
    }
    const int32_t *v = component->points;
    if (shape.type == EFGA_POLY_POINTS) {
      for (int32_t j = 0; j < p; ++j) {
        if (v[2 * j + 1] != row) continue;
        if (!efga_AddIntersections(data->intersections, v[2 * j], 0, v[2 * j], 0, &inner)) {
          lower::ReportChained(err, inner, kReporter, 5, "Error adding grid call");
          return nullptr;
        }
      }
      continue;
    }
    const int32_t edges = shape.type == EFGA_POLY_OPEN_POLYLINE ? p - 1 : p;
    for (int32_t j = 0; j < edges; ++j) {
      const int32_t *next = j + 1 < p ? v + 2 * (j + 1) : v;
      if (!efga_GetVectorIntersections(data->intersections, row, v + 2 * j, next, &inner)) {
        lower::ReportChained(err, inner, kReporter, 7, "Error intersecting vector");
        return nullptr;
      }
    }
  }
  SortIntersections(data->intersections);
  if (!efga_ConvertToSegments(data, &inner)) {
    lower::ReportChained(err, inner, kReporter, 10, "Error converting intersections to segments");
    return nullptr;
  }
  return &data->segments;
} TAVIRON_GUARD(err, nullptr)

void efga_PutPoint(void *mask, const Eevg_Color *, const int32_t *point, Eerr_ErrorReport **err) try {
  if (Stopped(err)) return;
  Mask view;
  if (!ViewMask(mask, view) || !point) {
    lower::Report(err, "efga_PutPoint", 1, "Invalid mask");
    return;
  }
  int32_t pixel[2];
  efga_ConvertCoordsFromEevgToPixel(1, point, pixel, view.rows);
  if (pixel[0] >= 0 && pixel[0] < view.columns) view.SetRun(pixel[1], pixel[0], pixel[0]);
} TAVIRON_GUARD_VOID(err)

int32_t efga_PutPolyline(void *mask, Eevg_LineStyle *, int32_t closed, int32_t parts, const int32_t *bounds,
                         const int32_t *points, Eerr_ErrorReport **err) try {
  if (Stopped(err)) return 0;
  return PutShape("efga_PutPolyline", mask, parts, bounds, points,
                  closed ? EFGA_POLY_CLOSED_POLYLINE : EFGA_POLY_OPEN_POLYLINE, 0, err);
} TAVIRON_GUARD(err, 0)

int32_t efga_PutPolygon(void *mask, Eevg_FillPattern *, int32_t parts, const int32_t *bounds, const int32_t *points,
                        Eerr_ErrorReport **err) try {
  if (Stopped(err)) return 0;
  return PutShape("efga_PutPolygon", mask, parts, bounds, points, EFGA_POLY_FILLED_POLYGON, 1, err);
} TAVIRON_GUARD(err, 0)

int32_t efga_PutEllipse(void *mask, Eevg_FillPattern *, double semiAxis1, double semiAxis2, double rotation,
                        const double *centre, Eerr_ErrorReport **err) try {
  if (Stopped(err)) return 0;
  Mask view;
  if (!ViewMask(mask, view) || !centre) {
    lower::Report(err, "efga_PutEllipse", 1, "Invalid mask");
    return 0;
  }
  const double cx = centre[0] - 0.5, cy = view.rows - centre[1] - 0.5;
  if (!std::isfinite(cx) || !std::isfinite(cy)) return 1;
  // Rows beyond the larger semi-axis meet nothing.
  const double reach = std::max(std::fabs(semiAxis1), std::fabs(semiAxis2)) + 1;
  const int32_t top = std::max(Saturate(std::floor(cy - reach)), 0);
  const int32_t bottom = std::min(Saturate(std::ceil(cy + reach)), view.rows - 1);
  for (int32_t r = top; r <= bottom; ++r) {
    int32_t lo, hi;
    if (efga_IntersectEllipse(r, cx, cy, semiAxis1, semiAxis2, rotation, &lo, &hi)) view.SetRun(r, lo, hi);
  }
  return 1;
} TAVIRON_GUARD(err, 0)

} // extern "C"
