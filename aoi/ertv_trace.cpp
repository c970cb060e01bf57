// The boundary tracer: an eight-direction walk around a region of equal pixel values, the vertex
// filter that collapses straight runs, and the row scans that find the region's holes.
#include "ertv.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "emsc.h"
#include "ertv_internal.h"
#include "internal.h"
#include "owned_records.h"
#include "ownership.h"

namespace lower = taviron::lower;

namespace {

using List = lower::Owned<Edlm_List, edlm_FreeList>;
using Queue = lower::Owned<Esed_Queue, esed_QueueDelete>;

// Steps of the eight directions, and the index of each neighbour in a row-major 3 x 3 block.
constexpr int32_t kDx[8] = {0, 1, 1, 1, 0, -1, -1, -1};
constexpr int32_t kDy[8] = {-1, -1, 0, 1, 1, 1, 0, -1};
constexpr int32_t kOffsets[9] = {1, 2, 5, 8, 7, 6, 3, 0, 4};

// The direction to search first after a move, by the direction moved (offset 0, other offsets).
constexpr int32_t kNextSquare[8] = {7, 6, 1, 0, 3, 2, 5, 4};
constexpr int32_t kNextCut[8] = {7, 7, 1, 1, 3, 3, 5, 5};

// The vertex filter's state: the last vertex and the class of the last segment. One per thread:
// traces on other threads at the same time keep theirs.
struct Filter {
  double x = 0, y = 0;
  int32_t segment = -1;
};
thread_local Filter gFilter;

// The class of the segment from the last vertex to (x, y). The coordinates are whole numbers
// moved by o, each rounded once: the two differences of a diagonal step may come out a rounding
// apart (1 - o against (2 - o) - 1), which is still the one diagonal.
int32_t SegmentClass(double x, double y) {
  if (x == gFilter.x) return 0;
  if (y == gFilter.y) return 1;
  const double dx = x - gFilter.x, dy = y - gFilter.y;
  const double scale = std::max({std::fabs(x), std::fabs(y), std::fabs(gFilter.x), std::fabs(gFilter.y)});
  return std::fabs(dx - dy) <= 4 * std::numeric_limits<double>::epsilon() * scale ? 2 : 3;
}

// The vertex filter of esed_CheckVert; a vertex at the first one closes the outline only when
// closing is set (else it is taken as any other).
int32_t FilterVertex(Edlm_List *vertices, int32_t *count, double x, double y, bool closing) {
  if (!vertices || !count) return -1;
  const double vertex[2] = {x, y};
  if (*count == 0) {
    if (edlm_Add(vertices, vertex, nullptr) < 0) return -1;
    ++*count;
    gFilter = {x, y, -1};
    return 0;
  }
  if (closing && *count >= 2) {
    const auto *first = static_cast<const double *>(edlm_GetAddr(vertices, 0, nullptr));
    if (first[0] == x && first[1] == y) return 1;
  }
  const int32_t segment = SegmentClass(x, y);
  if (*count >= 2 && segment == gFilter.segment) {
    std::memcpy(edlm_GetAddr(vertices, *count - 1, nullptr), vertex, sizeof vertex);
  } else {
    if (edlm_Add(vertices, vertex, nullptr) < 0) return -1;
    ++*count;
  }
  gFilter = {x, y, segment};
  return 0;
}

// The layer's values, with the 3 x 3 block around a pixel.
class Pixels : public taviron::aoi::LayerTiles<EGDA_TYPE_S32> {
public:
  using LayerTiles::LayerTiles;
  // The 3 x 3 block around (x, y), row-major.
  bool Block(int32_t x, int32_t y, int32_t block[9], Eerr_ErrorReport **err) {
    for (int32_t i = 0; i < 9; ++i)
      if (!Get(x - 1 + i % 3, y - 1 + i / 3, block[i], err)) return false;
    return true;
  }
};

// Pixels outside the layer belong to no region.
int32_t OutsideOf(int32_t value) { return value == 0 ? std::numeric_limits<int32_t>::min() : 0; }

// The x and y of the vertices of a part.
struct PartView {
  const uint8_t *origin;
  std::ptrdiff_t column, row;
  int32_t n;
  double X(int32_t j) const { return Read(origin + j * column); }
  double Y(int32_t j) const { return Read(origin + j * column + row); }
  static double Read(const uint8_t *p) {
    double v;
    std::memcpy(&v, p, sizeof v);
    return v;
  }
};
bool ViewPart(const Egda_BaseData *m, PartView &view) {
  if (!m || m->pixelType != EGDA_TYPE_F64 || m->rows < 2 || m->columns < 0 || (m->columns > 0 && !m->origin))
    return false;
  const bool columnMajor = m->objectType == EGDA_MATRIX || m->objectType == EGDA_TABLE;
  view = {m->origin, columnMajor ? m->pitch : 8, columnMajor ? 8 : m->pitch, m->columns};
  return true;
}

// A new 2 x n part of the list's vertices.
Egda_BaseData *PartOf(Edlm_List *vertices, int32_t count, Eerr_ErrorReport **err) {
  lower::MatrixPtr part(egda_BaseDataCreate(2, count, EGDA_TYPE_F64, EGDA_MATRIX, nullptr, err));
  if (!part) return nullptr;
  for (int32_t j = 0; j < count; ++j) {
    const auto *v = static_cast<const double *>(edlm_GetAddr(vertices, j, nullptr));
    std::memcpy(part->origin + static_cast<std::ptrdiff_t>(j) * part->pitch, v, 2 * sizeof(double));
  }
  return part.release();
}

std::vector<Esed_Intersection> Entries(Esed_Queue &list) {
  std::vector<Esed_Intersection> entries(static_cast<size_t>(std::max(list.count, 0)));
  for (int32_t i = 0; i < list.count; ++i)
    std::memcpy(&entries[size_t(i)], edlm_GetAddr(list.list, i, nullptr), sizeof(Esed_Intersection));
  return entries;
}
// Replaces the list's entries; false when the list cannot grow.
bool Store(Esed_Queue &list, const std::vector<Esed_Intersection> &entries) {
  const int32_t n = static_cast<int32_t>(entries.size());
  for (int32_t i = 0; i < n; ++i) {
    if (i < list.count) {
      std::memcpy(edlm_GetAddr(list.list, i, nullptr), &entries[size_t(i)], sizeof(Esed_Intersection));
    } else if (edlm_Add(list.list, &entries[size_t(i)], nullptr) < 0) {
      return false;
    }
  }
  while (edlm_CountList(list.list, nullptr) > n) edlm_Delete(list.list, edlm_CountList(list.list, nullptr) - 1, nullptr);
  list.count = n;
  return true;
}

// The vertex placed when the trace moves one pixel in direction b: on the side it leaves through,
// at o across the step. A diagonal step with offset 0 passes the pixel corner between the two
// pixels (a pinch between them, or the inner corner of the outline where one of the two pixels
// beside the step is in the region), with other offsets the cut corner one pixel along the step
// and o back.
bool MoveVertex(int32_t b, double o, bool square, double cx, double cy, double &vx, double &vy) {
  if (b & 1) {
    if (square) {
      vx = cx + (kDx[b] > 0 ? o : -o);
      vy = cy + (kDy[b] > 0 ? o : -o);
      return true;
    }
    const bool alongX = b == ESED_NORTH_EAST || b == ESED_SOUTH_WEST; // the cut lies on the row's side
    // The neighbour's column or row less o toward this pixel, taken as every other vertex is (a
    // whole number and o): the same point is the same number however the walk reaches it, so the
    // outline meets its first vertex again (x + (1 - o) and (x + 1) - o differ for most o).
    vx = cx + kDx[b] - (alongX ? kDx[b] * o : 0.0);
    vy = cy + kDy[b] - (alongX ? 0.0 : kDy[b] * o);
    return true;
  }
  // North (x - o, y - 1), east (x + 1, y - o), south (x + o, y + 1), west (x - 1, y + o).
  constexpr double kAcrossX[8] = {-1, 0, 0, 0, 1, 0, 0, 0}, kAcrossY[8] = {0, 0, -1, 0, 0, 0, 1, 0};
  vx = cx + kDx[b] + kAcrossX[b] * o;
  vy = cy + kDy[b] + kAcrossY[b] * o;
  return true;
}

// Whether the outline is one of the parts already traced (the same vertices in the same order, from
// any start). Two holes that meet at a pixel (an outline through the pixel centres) share a vertex
// and may have as many: one of them is no trace of the other.
bool Traced(const std::vector<lower::MatrixPtr> &parts, const Egda_BaseData &outline) {
  PartView o, p;
  if (!ViewPart(&outline, o) || o.n == 0) return false;
  for (const lower::MatrixPtr &part : parts) {
    if (!ViewPart(part.get(), p) || p.n != o.n) continue;
    for (int32_t j = 0; j < p.n; ++j) {
      int32_t m = 0;
      for (int32_t k = j; m < o.n && p.X(k) == o.X(m) && p.Y(k) == o.Y(m); k = k + 1 < p.n ? k + 1 : 0) ++m;
      if (m == o.n) return true;
    }
  }
  return false;
}

// A whole row number, saturated at the ends of the 32-bit numbers: the vertices of an outline of
// a huge offset lie beyond them.
int32_t RowOf(double y) {
  constexpr double kLow = std::numeric_limits<int32_t>::min(), kHigh = std::numeric_limits<int32_t>::max();
  if (!(y > kLow)) return std::numeric_limits<int32_t>::min();
  return y >= kHigh ? std::numeric_limits<int32_t>::max() : static_cast<int32_t>(y);
}

// Where row y crosses the edges of the parts, in order. An edge counts when its ends lie on either
// side of the row, an end on the row counting as above it: a vertex that only touches the row (an
// outline through the pixel centres turns on the rows) then crosses it twice or not at all, and a
// horizontal edge on the row not at all, so that the crossings pair up into the spans inside the
// parts. (Crossings weeded of repeated values would take such a vertex once and pair the spans
// after it wrongly, so that holes in them were never found.)
std::vector<double> RowCrossings(const std::vector<Egda_BaseData *> &parts, int32_t y) {
  std::vector<double> xs;
  const double row = y;
  for (const Egda_BaseData *part : parts) {
    PartView v;
    if (!ViewPart(part, v)) continue;
    for (int32_t j = 0; j < v.n; ++j) {
      const int32_t k = j + 1 < v.n ? j + 1 : 0;
      const double y1 = v.Y(j), y2 = v.Y(k);
      if ((y1 > row) == (y2 > row)) continue;
      const double x1 = v.X(j), x2 = v.X(k);
      xs.push_back(x1 + (x2 - x1) * ((row - y1) / (y2 - y1)));
    }
  }
  std::sort(xs.begin(), xs.end());
  return xs;
}

bool Stopped(Esed_InterruptFunction interrupt, void *data) { return interrupt && interrupt(data) != 0; }

// Moves x to the first column up to `last` of row y whose pixel is not `value` (last + 1 when there
// is none), reading the row a tile's span at a time; false after a report.
bool NextOther(Pixels &pixels, int32_t &x, int32_t last, int32_t y, int32_t value, Eerr_ErrorReport **err) {
  while (x <= last) {
    if (x < 0 || y < 0 || x >= pixels.Width() || y >= pixels.Height()) return true; // outside: no region
    const uint8_t *at = nullptr;
    const int32_t n = pixels.Span(x, y, last - x + 1, at, err);
    if (n == 0) return false;
    for (int32_t i = 0; i < n; ++i, ++x, at += sizeof(int32_t)) {
      int32_t v;
      std::memcpy(&v, at, sizeof v);
      if (v != value) return true;
    }
  }
  return true;
}

// The outline of the region of `value` through the start pixel, read through `pixels` (the layer's);
// throws std::bad_alloc when the vertex list cannot grow.
Egda_BaseData *Trace(Pixels &pixels, const int32_t start[2], int32_t value, int32_t direction, int32_t *firstRow,
                     int32_t *lastRow, double offset, Esed_InterruptFunction interrupt, void *interruptData,
                     Eerr_ErrorReport **err) {
  constexpr const char *kReporter = "ertv_TraceSinglePolygon";
  lower::CalleeReport inner;
  int32_t x = start[0], y = start[1], here = 0;
  if (!pixels.Get(x, y, here, &inner)) {
    lower::ReportChained(err, inner, kReporter, 3, "Error reported from eimg_LayerRead");
    return nullptr;
  }
  if (here != value) {
    lower::Report(err, kReporter, 6, "Start pixel (%d, %d) is not in the region", x, y);
    return nullptr;
  }
  List vertices(edlm_InitList(16, 1024, &inner));
  if (!vertices) {
    lower::ReportChained(err, inner, kReporter, 2, "Error reported from edlm_NewList");
    return nullptr;
  }
  const double o = 0.5 - offset;
  const bool square = offset == 0;
  int32_t count = 0, b = direction;
  // An outline passes each pixel at most from its four sides.
  const int64_t limit = 4 * static_cast<int64_t>(pixels.Width()) * pixels.Height() + 8;
  // With the outline through the pixel centres (o = 0) every vertex placed at a pixel is its
  // centre, and a region whose parts meet only at the start pixel passes the first vertex before
  // its outline is whole. The walk is the one of any other offset but 0 (of cut corners), whose
  // vertices lie apart: the outline closes where that walk's would, at the place of its first
  // vertex, and the vertices at the first one placed since the walk came back to the start pixel
  // are taken back (the first of them would have closed the outline).
  const bool centres = o == 0;
  constexpr double kApart = 0.25;
  struct Tail {
    int32_t count;
    double last[2];
    Filter filter;
  };
  std::optional<Tail> tail; // the list before the vertices at the first one that end it
  double apartFirst[2] = {};
  int32_t apartPlaced = 0;
  // Places the vertex (and, through the pixel centres, the one of the walk's vertices apart).
  const auto place = [&](double vx, double vy, double ax, double ay) {
    if (!centres) {
      const int32_t closed = esed_CheckVert(vertices.get(), &count, vx, vy);
      if (closed < 0) throw std::bad_alloc();
      return closed == 1;
    }
    if (apartPlaced >= 2 && ax == apartFirst[0] && ay == apartFirst[1]) {
      if (tail) {
        while (count > tail->count) edlm_Delete(vertices.get(), --count, nullptr);
        std::memcpy(edlm_GetAddr(vertices.get(), count - 1, nullptr), tail->last, sizeof tail->last);
        gFilter = tail->filter;
      }
      return true;
    }
    if (apartPlaced++ == 0) apartFirst[0] = ax, apartFirst[1] = ay;
    const auto *first = count >= 2 ? static_cast<const double *>(edlm_GetAddr(vertices.get(), 0, nullptr)) : nullptr;
    if (!first || first[0] != vx || first[1] != vy) {
      tail.reset();
    } else if (!tail) {
      tail = Tail{count, {}, gFilter};
      std::memcpy(tail->last, edlm_GetAddr(vertices.get(), count - 1, nullptr), sizeof tail->last);
    }
    if (FilterVertex(vertices.get(), &count, vx, vy, false) < 0) throw std::bad_alloc();
    return false;
  };
  bool closed = false;
  for (int64_t step = 1; !closed; ++step) {
    if (step > limit) {
      lower::Report(err, kReporter, 7, "The outline from (%d, %d) does not close", start[0], start[1]);
      return nullptr;
    }
    int32_t block[9];
    if (!pixels.Block(x, y, block, &inner)) {
      lower::ReportChained(err, inner, kReporter, 3, "Error reported from eimg_LayerRead");
      return nullptr;
    }
    const double cx = x, cy = y;
    bool found = false;
    for (int32_t i = 0; i < 8 && !closed; ++i) {
      if (block[kOffsets[b]] == value) {
        found = true;
        break;
      }
      double vx, vy;
      if (!(b & 1)) {
        vx = cx + kDx[b] * o;
        vy = cy + kDy[b] * o;
        closed = place(vx, vy, cx + kDx[b] * kApart, cy + kDy[b] * kApart);
      } else if (square && esed_CheckCorner(b, kOffsets, block, o, cx, cy, &vx, &vy)) {
        closed = place(vx, vy, vx, vy);
      }
      if (!closed) b = (b + 1) & 7;
    }
    if (!closed && found) {
      double vx, vy, ax = 0, ay = 0;
      const bool has = MoveVertex(b, o, square, cx, cy, vx, vy);
      if (centres) MoveVertex(b, kApart, square, cx, cy, ax, ay);
      if (has) closed = place(vx, vy, ax, ay);
      if (!closed) {
        x += kDx[b];
        y += kDy[b];
        b = (square ? kNextSquare : kNextCut)[b];
      }
    }
    if (!closed && (step & 1023) == 0 && Stopped(interrupt, interruptData)) return nullptr;
  }
  Egda_BaseData *part = PartOf(vertices.get(), count, &inner);
  if (!part) {
    lower::ReportChained(err, inner, kReporter, 4, "Error reported from efga_MatrixCreate");
    return nullptr;
  }
  int32_t top = 100000000, bottom = 0;
  PartView view;
  ViewPart(part, view);
  for (int32_t j = 0; j < view.n; ++j) {
    top = std::min(top, RowOf(std::ceil(view.Y(j))));
    bottom = std::max(bottom, RowOf(std::floor(view.Y(j))));
  }
  if (firstRow) *firstRow = top;
  if (lastRow) *lastRow = bottom;
  return part;
}

// Twice the signed area of a part: above 0 for an outline that has the region inside it, below 0
// for the outline of a hole (the tracer keeps the region on the same side of its walk).
double TwiceSignedArea(const Egda_BaseData *part) {
  PartView v;
  double twice = 0;
  if (!ViewPart(part, v)) return 0;
  for (int32_t j = 0; j < v.n; ++j) {
    const int32_t k = j + 1 < v.n ? j + 1 : 0;
    twice += v.X(j) * v.Y(k) - v.X(k) * v.Y(j);
  }
  return twice;
}

// The outer outline of the region through start. The tracer begins on an edge of the region:
// the start moves up its column to the last pixel of the region, and when the pixel above that
// one is in a hole (the outline found there runs round the hole), on through the hole to the
// region above it. Null after a report, or without one when the interrupt function stopped the
// work; throws std::bad_alloc as Trace does.
Egda_BaseData *OuterOutline(Pixels &pixels, const int32_t start[2], int32_t value, int32_t *firstRow, int32_t *lastRow,
                            double offset, Esed_InterruptFunction interrupt, void *interruptData,
                            Eerr_ErrorReport **err) {
  lower::CalleeReport inner;
  int32_t at[2] = {start[0], start[1]}, here = 0;
  const auto get = [&](int32_t x, int32_t y, int32_t &v) {
    if (pixels.Get(x, y, v, &inner)) return true;
    lower::ReportChained(err, inner, "ertv_TraceSinglePolygon", 3, "Error reported from eimg_LayerRead");
    return false;
  };
  if (!get(at[0], at[1], here)) return nullptr;
  for (bool inside = here == value; inside;) {
    for (int32_t above = 0; at[1] > 0; --at[1]) {
      if (!get(at[0], at[1] - 1, above)) return nullptr;
      if (above != value) break;
    }
    if (at[1] == 0) break; // the pixel above is off the layer: an outer edge
    lower::MatrixPtr outline(
        Trace(pixels, at, value, ESED_NORTH, firstRow, lastRow, offset, interrupt, interruptData, err));
    if (!outline) return nullptr;
    // The outline's way round: read from this one when its offset keeps it on the region's side
    // of the pixel edges (0 to 0.5), else from the outline along the pixel edges.
    double twice = 0;
    if (offset >= 0 && offset < 0.5) {
      twice = TwiceSignedArea(outline.get());
    } else {
      lower::MatrixPtr edges(Trace(pixels, at, value, ESED_NORTH, nullptr, nullptr, 0, interrupt, interruptData, err));
      if (!edges) return nullptr;
      twice = TwiceSignedArea(edges.get());
    }
    if (twice > 0) return outline.release();
    // A hole of the region lies above: the region goes on above the hole.
    do {
      if (!get(at[0], --at[1], here)) return nullptr;
    } while (here != value && at[1] > 0);
    inside = here == value;
    if (Stopped(interrupt, interruptData)) return nullptr;
  }
  return Trace(pixels, at, value, ESED_NORTH, firstRow, lastRow, offset, interrupt, interruptData, err);
}

} // namespace

extern "C" {

int32_t esed_CheckVert(Edlm_List *vertices, int32_t *count, double x, double y) try {
  return FilterVertex(vertices, count, x, y, true);
} TAVIRON_GUARD_QUIET(-1)

int32_t esed_CheckCorner(int32_t direction, const int32_t offsets[9], const int32_t block[9], double o, double x,
                         double y, double *xOut, double *yOut) try {
  if (direction < 0 || direction > 7 || !(direction & 1) || !offsets || !block || !xOut || !yOut) return 0;
  const int32_t c = block[offsets[8]], d = block[offsets[direction]];
  const int32_t a = block[offsets[direction - 1]], b = block[offsets[(direction + 1) & 7]];
  const bool same = c == d, sides = a == b;
  if (same != sides && !(a == 0 && b == 0 && d == 0)) return 0;
  *xOut = x + (kDx[direction] > 0 ? o : -o);
  *yOut = y + (kDy[direction] > 0 ? o : -o);
  return 1;
} TAVIRON_GUARD_QUIET(0)

Egda_BaseData *ertv_TraceSinglePolygon(Eimg_Layer *layer, const int32_t start[2], int32_t value, int32_t direction,
                                       int32_t *firstRow, int32_t *lastRow, int32_t, double offset,
                                       Esed_InterruptFunction interrupt, void *interruptData,
                                       Eerr_ErrorReport **err) try {
  if (err && *err) return nullptr;
  if (!layer || !start || direction < 0 || direction > 7) {
    lower::Report(err, "ertv_TraceSinglePolygon", 5, "Invalid layer or start");
    return nullptr;
  }
  Pixels pixels(layer, OutsideOf(value));
  return Trace(pixels, start, value, direction, firstRow, lastRow, offset, interrupt, interruptData, err);
} TAVIRON_GUARD(err, nullptr)

Efga_CoordinateBlock *ertv_RasterToVector(Eimg_Layer *layer, int32_t value, const int32_t start[2], int32_t holes,
                                          int32_t, double offset, Emet_MeterInfo *meter,
                                          Esed_InterruptFunction interrupt, void *interruptData,
                                          Eerr_ErrorReport **err) try {
  constexpr const char *kReporter = "ertv_RasterToVector";
  if (err && *err) return nullptr;
  lower::CalleeReport inner;
  std::vector<lower::MatrixPtr> parts;
  int32_t top = 0, bottom = 0;
  lower::MatrixPtr outer;
  if (!layer || !start) {
    lower::Report(&inner, "ertv_TraceSinglePolygon", 5, "Invalid layer or start");
  } else {
    Pixels pixels(layer, OutsideOf(value));
    try {
      outer.reset(OuterOutline(pixels, start, value, &top, &bottom, offset, interrupt, interruptData, &inner));
    } catch (...) {
      lower::ReportException(&inner, "ertv_TraceSinglePolygon");
    }
  }
  if (!outer) {
    if (inner) lower::ReportChained(err, inner, kReporter, 2, "Error reported from ertv_TraceSinglePolygon");
    return nullptr;
  }
  if (Stopped(interrupt, interruptData)) return nullptr;
  if (holes) {
    Pixels pixels(layer, OutsideOf(value));
    // The rows each part spans: a row outside them crosses none of its edges.
    std::vector<std::pair<double, double>> spans;
    const auto add = [&](lower::MatrixPtr part) {
      PartView view;
      std::pair<double, double> span{0, -1};
      if (ViewPart(part.get(), view) && view.n > 0) {
        span = {view.Y(0), view.Y(0)};
        for (int32_t j = 1; j < view.n; ++j) span = {std::min(span.first, view.Y(j)), std::max(span.second, view.Y(j))};
      }
      spans.push_back(span);
      parts.push_back(std::move(part));
    };
    add(std::move(outer));
    // Holes are pixels of the layer: rows and columns outside it are not scanned (an outline far
    // outside, of a large offset, spans rows and columns past the 32-bit numbers).
    top = std::max(top, 0);
    bottom = std::min(bottom, pixels.Height() - 1);
    std::vector<Egda_BaseData *> raw;
    const double rows = std::max(bottom - top + 1, 1);
    std::vector<int32_t> tried; // the columns of the row a hole was traced from
    for (int32_t y = top; y <= bottom; ++y) {
      tried.clear();
      for (bool found = true; found;) {
        found = false;
        raw.clear();
        for (size_t i = 0; i < parts.size(); ++i)
          if (spans[i].first <= y && y <= spans[i].second) raw.push_back(parts[i].get());
        const std::vector<double> xs = RowCrossings(raw, y);
        for (size_t i = 0; i < xs.size() && !found; i += 2) {
          const double left = std::max(std::ceil(xs[i]), 0.0);
          const double right = std::min(std::floor(xs[std::min(i + 1, xs.size() - 1)]), pixels.Width() - 1.0);
          if (!(left <= right)) continue;
          const int32_t last = static_cast<int32_t>(right);
          for (auto x = static_cast<int32_t>(left); x <= last; ++x) {
            if (!NextOther(pixels, x, last, y, value, &inner)) {
              lower::ReportChained(err, inner, kReporter, 6, "Error reported from eimg_LayerRead");
              return nullptr;
            }
            // A column traced from before gave an outline that does not set the pixel apart.
            if (x > last || std::find(tried.begin(), tried.end(), x) != tried.end()) continue;
            // A hole is met first at its top row, below a pixel of the region; a pixel with none
            // above it lies between the outline and the region's pixels (an outline through or
            // outside the pixel centres), in no hole.
            const int32_t above[2] = {x, y - 1};
            int32_t up = 0;
            if (!pixels.Get(above[0], above[1], up, &inner)) {
              lower::ReportChained(err, inner, kReporter, 6, "Error reported from eimg_LayerRead");
              return nullptr;
            }
            if (up != value) continue;
            tried.push_back(x);
            lower::MatrixPtr hole;
            try {
              hole.reset(Trace(pixels, above, value, ESED_SOUTH, nullptr, nullptr, offset, interrupt, interruptData,
                               &inner));
            } catch (...) {
              lower::ReportException(&inner, "ertv_TraceSinglePolygon");
            }
            if (!hole) {
              if (inner) lower::ReportChained(err, inner, kReporter, 7, "Error reported from ertv_TraceSinglePolygon");
              return nullptr;
            }
            if (!Traced(parts, *hole)) add(std::move(hole));
            if (Stopped(interrupt, interruptData)) return nullptr;
            found = true;
            break;
          }
        }
        emet_MeterInfoPrint(meter, (y - top) / rows * 100, &inner);
        if (inner) {
          lower::ReportChained(err, inner, kReporter, 8, "Error reported from emet_MeterInfoPrint");
          return nullptr;
        }
      }
    }
  } else {
    parts.push_back(std::move(outer));
  }
  Efga_CoordinateBlock *block = efga_CoordBlockPtrCreate(static_cast<int32_t>(parts.size()), &inner);
  if (!block) {
    lower::ReportChained(err, inner, kReporter, 3, "Error reported from edlm_NewList");
    return nullptr;
  }
  for (size_t i = 0; i < parts.size(); ++i) block->parts[i] = parts[i].release();
  return block;
} TAVIRON_GUARD(err, nullptr)

// ---- Row crossings ----

Esed_Queue *esed_QueueCreate(const int32_t *first, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  lower::HeapPtr<Esed_Queue> queue(static_cast<Esed_Queue *>(emsc_HeapMalloc(sizeof(Esed_Queue))));
  lower::CalleeReport inner;
  if (!queue || !(queue->list = edlm_InitList(2 * sizeof(int32_t), 1024, &inner))) {
    lower::ReportChained(err, inner, "esed_QueueCreate", 1, "Error reported from edlm_NewList");
    return nullptr;
  }
  if (first) {
    if (edlm_Add(queue->list, first, &inner) < 0) {
      edlm_FreeList(queue->list);
      lower::ReportChained(err, inner, "esed_QueueCreate", 1, "Error reported from edlm_NewList");
      return nullptr;
    }
    queue->count = 1;
  }
  return queue.release();
} TAVIRON_GUARD(err, nullptr)

void esed_QueueDelete(Esed_Queue *queue, Eerr_ErrorReport **) try {
  if (!queue) return;
  edlm_FreeList(queue->list);
  emsc_HeapFree(queue);
} TAVIRON_GUARD_QUIET_VOID

void esed_IntersectVectors(double row, double x1, double y1, double x2, double y2, Esed_Intersection *first,
                           Esed_Intersection *second) try {
  if (!first || !second) return;
  if (y1 == y2) {
    *first = {std::min(x1, x2), 0};
    *second = {std::max(x1, x2), 0};
    return;
  }
  const double x = (x2 - x1) / (y2 - y1) * (row - y1) + x1;
  *first = {x, 0};
  *second = {x, 0};
} TAVIRON_GUARD_QUIET_VOID

Esed_Queue *esed_IntersectSinglePolygon(Esed_Queue *list, const Egda_BaseData *part, int32_t row) try {
  Queue made;
  if (!list) {
    lower::HeapPtr<Esed_Queue> queue(static_cast<Esed_Queue *>(emsc_HeapMalloc(sizeof(Esed_Queue))));
    if (!queue || !(queue->list = edlm_InitList(sizeof(Esed_Intersection), 32, nullptr))) return nullptr;
    made.reset(queue.release());
    list = made.get();
  }
  PartView v;
  if (!ViewPart(part, v)) return nullptr;
  const double Y = row;
  const auto side = [Y](double y) { return y == Y ? 0 : (y < Y ? 1 : -1); };
  for (int32_t j = 0; j < v.n; ++j) {
    const int32_t k = j + 1 < v.n ? j + 1 : 0;
    const double x1 = v.X(j), y1 = v.Y(j), x2 = v.X(k), y2 = v.Y(k);
    const int32_t s1 = side(y1), s2 = side(y2);
    if (s1 == s2 && s1 != 0) continue;
    Esed_Intersection a, b;
    esed_IntersectVectors(Y, x1, y1, x2, y2, &a, &b);
    a.tag = s1 >= 0 ? 1 : -1;
    b.tag = s2 >= 0 ? 2 : -2;
    if (edlm_Add(list->list, &a, nullptr) < 0 || edlm_Add(list->list, &b, nullptr) < 0) return nullptr;
    list->count += 2;
  }
  made.release();
  return list;
} TAVIRON_GUARD_QUIET(nullptr)

int32_t esed_IntersectionSort(Esed_Queue *list, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!list) return -1;
  std::vector<Esed_Intersection> entries = Entries(*list);
  // Equal x values keep their order, as exchanges of neighbours out of order leave them.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const Esed_Intersection &p, const Esed_Intersection &q) { return p.x < q.x; });
  return Store(*list, entries) ? 0 : -1;
} TAVIRON_GUARD(err, -1)

int32_t esed_IntersectionWeed(Esed_Queue *list, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!list) return -1;
  std::vector<Esed_Intersection> entries = Entries(*list);
  entries.erase(std::unique(entries.begin(), entries.end(),
                            [](const Esed_Intersection &p, const Esed_Intersection &q) { return p.x == q.x; }),
                entries.end());
  return Store(*list, entries) ? 0 : -1;
} TAVIRON_GUARD(err, -1)

int32_t esed_IntersectionScan(Esed_Queue *list) try {
  if (!list) return -1;
  std::vector<Esed_Intersection> entries = Entries(*list), kept;
  int32_t depth = 0, sign = -1;
  for (const Esed_Intersection &e : entries) {
    const int32_t entrySign = e.tag > 0 ? 1 : -1;
    if (e.tag == 1 || e.tag == -1) {
      if (++depth == 1 && sign == -1) kept.push_back(e);
    } else if (e.tag == 2 || e.tag == -2) {
      if (--depth == 0 && sign * entrySign == -1) kept.push_back(e);
    }
    sign *= entrySign;
  }
  return Store(*list, kept) ? 0 : -1;
} TAVIRON_GUARD_QUIET(-1)

Esed_Queue *esed_IntersectComplexPolygon(Egda_BaseData *const *parts, int32_t count, int32_t row,
                                         Eerr_ErrorReport **err) try {
  constexpr const char *kReporter = "esed_IntersectComplexPolygon";
  lower::Clear(err);
  lower::CalleeReport inner;
  lower::HeapPtr<Esed_Queue> made(static_cast<Esed_Queue *>(emsc_HeapMalloc(sizeof(Esed_Queue))));
  if (!made || !(made->list = edlm_InitList(sizeof(Esed_Intersection), 32, &inner))) {
    lower::ReportChained(err, inner, kReporter, 1, "Error reported from edlm_NewList");
    return nullptr;
  }
  Queue list(made.release());
  for (int32_t i = 0; i < count; ++i)
    if (!parts || !esed_IntersectSinglePolygon(list.get(), parts[i], row)) {
      lower::Report(err, kReporter, 2, "Error reported from esed_IntersectSinglePolygon");
      return nullptr;
    }
  if (esed_IntersectionSort(list.get(), &inner) != 0) {
    lower::ReportChained(err, inner, kReporter, 3, "Error reported from esed_IntersectionSort");
    return nullptr;
  }
  if (esed_IntersectionWeed(list.get(), &inner) != 0) {
    lower::ReportChained(err, inner, kReporter, 4, "Error reported from esed_IntersectionWeed");
    return nullptr;
  }
  return list.release();
} TAVIRON_GUARD(err, nullptr)

} // extern "C"
