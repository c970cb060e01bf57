// Burning annotation into raster windows: value tables, the per-type pixel writers, the shapes in
// window pixel coordinates, and the walk of an element list. Every conversion of a coordinate or
// value into an integer saturates, so no input writes outside the window.
#include "eren.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <vector>

#include <sys/stat.h>

#include "c_numbers.h"
#include "eant_element.h"
#include "egda_pixel.h"
#include "eint.h"
#include "egda_points.h"
#include "emsc.h"
#include "eren_internal.h"
#include "evec.h"
#include "internal.h"
#include "owned_records.h"
#include "ownership.h"
#include "projection_pair.h"
#include "regular_file.h"

namespace lower = taviron::lower;
using taviron::aoi::kBurnKinds;

namespace {

constexpr int32_t kMinInt = std::numeric_limits<int32_t>::min(), kMaxInt = std::numeric_limits<int32_t>::max();

// A value cut toward zero to int32, saturating (NaN gives the lowest value; callers skip NaN).
int32_t Cut(double v) {
  if (!(v > kMinInt)) return kMinInt;
  if (v >= kMaxInt) return kMaxInt;
  return static_cast<int32_t>(v);
}

// The pixel index of a window coordinate: rounded half away from zero, saturating.
int32_t Index(double v) { return Cut(std::round(v)); }

// How a value is stored into a window of each pixel type that can be burnt; the bodies of
// eren_RenderCoordBlock are named and numbered per type.
template <int32_t Type> struct Burnt;
template <> struct Burnt<EGDA_TYPE_U8> {
  using T = uint8_t;
  static constexpr const char *kBody = "eren_RenderCoordBlockU8";
  static constexpr int32_t kCodes[3] = {1113, 1119, 1123};
  static bool Make(double v, T &out) {
    if (std::isnan(v)) return false;
    out = static_cast<T>(static_cast<uint32_t>(Cut(v)) & 0xffu);
    return true;
  }
};
template <> struct Burnt<EGDA_TYPE_S32> {
  using T = int32_t;
  static constexpr const char *kBody = "eren_RenderCoordBlockS32";
  static constexpr int32_t kCodes[3] = {1310, 1316, 1320};
  static bool Make(double v, T &out) {
    if (std::isnan(v)) return false;
    out = Cut(v);
    return true;
  }
};
// The complex type's real part lies where a float pixel would: one writer serves both.
template <> struct Burnt<EGDA_TYPE_F64> {
  using T = double;
  static constexpr const char *kBody = "eren_RenderCoordBlockF64";
  static constexpr int32_t kCodes[3] = {1507, 1513, 1517};
  static bool Make(double v, T &out) {
    out = v;
    return true;
  }
};
template <> struct Burnt<EGDA_TYPE_C128> : Burnt<EGDA_TYPE_F64> {
  static constexpr const char *kBody = "eren_RenderCoordBlockC128";
  static constexpr int32_t kCodes[3] = {1705, 1711, 1715};
};

template <int32_t Type>
concept Burnable = requires { Burnt<Type>::kBody; };

// The columns of a window of element type T, with the value to store.
template <class T> struct Writer {
  uint8_t *origin = nullptr;
  std::ptrdiff_t rowStep = 0, columnStep = 0;
  int32_t rows = 0, columns = 0;
  T value{};

  // Stores the value in columns first..last of the row, clipped to the window.
  void Run(int32_t row, int32_t first, int32_t last) const {
    first = std::max(first, 0);
    last = std::min(last, columns - 1);
    if (row < 0 || row >= rows || first > last) return;
    uint8_t *p = origin + row * rowStep + first * columnStep;
    for (int32_t c = first; c <= last; ++c, p += columnStep) std::memcpy(p, &value, sizeof value);
  }
};

// A window whose layout can be written: an origin and element size of its type.
bool Writable(const Egda_BaseData *window) {
  return window && window->rows >= 0 && window->columns >= 0 && window->origin &&
         window->elementSize == egda_PixelTypeSize(window->pixelType) && window->pitch > 0;
}

// Calls f(writer) with the window's writer for the value: true without a call for a pixel type
// that is not burnt or a value it does not take (NaN into integers).
template <class F> bool WithWriter(const Egda_BaseData *window, double value, F &&f) {
  bool ok = true;
  lower::DispatchPixelType(window->pixelType, [&](auto type) {
    constexpr int32_t kType = decltype(type)::value;
    if constexpr (Burnable<kType>) {
      Writer<typename Burnt<kType>::T> w;
      if (!Burnt<kType>::Make(value, w.value)) return;
      const bool columnMajor = lower::IsColumnMajor(*window);
      w.origin = window->origin;
      w.rows = window->rows;
      w.columns = window->columns;
      w.rowStep = columnMajor ? window->elementSize : window->pitch;
      w.columnStep = columnMajor ? window->pitch : window->elementSize;
      ok = f(w);
    }
  });
  return ok;
}

// Rows a shape of the reach about cy may cover, clipped to the window.
void RowsOf(double cy, double reach, int32_t rows, int32_t &top, int32_t &bottom) {
  top = std::max(Cut(std::floor(cy - reach)), 0);
  bottom = std::min(Cut(std::ceil(cy + reach)), rows - 1);
}

using BoxPtr = lower::Owned<Evec_Bbox, evec_BboxDelete>;
using PolyDataPtr = lower::Owned<Efga_PolyData, efga_FreePolyData>;

// The box of a block or element: minimum and maximum corners, whatever their order.
struct Box {
  double minX, minY, maxX, maxY;
};
bool BoxOf(const Evec_Bbox *box, Box &out) {
  lower::PointView corners;
  if (!lower::ViewPoints(box, corners) || corners.n < 2) return false;
  out = {std::min(corners.X(0), corners.X(1)), std::min(corners.Y(0), corners.Y(1)),
         std::max(corners.X(0), corners.X(1)), std::max(corners.Y(0), corners.Y(1))};
  return true;
}

// Window pixel coordinates are 32-bit: a vertex beyond them would be rounded onto the edge of
// that range and turn its edges. Outlines reaching past kReach are first cut to the square of
// +-kReach along their own edges (a polygon clipped to it, a polyline cut where it leaves), so
// every edge keeps its direction inside the range; the square's sides lie beyond any window.
constexpr double kReach = kMaxInt - 1.0;

struct Point {
  double x, y;
};

// One side of the square: the points whose coordinate on the axis lies on the inner side of c.
struct Side {
  bool onY;
  double c;
  bool Keeps(const Point &p) const {
    const double v = onY ? p.y : p.x;
    return c < 0 ? v >= c : v <= c;
  }
  // Where the segment from a point it keeps to one it does not meets the side, measured from the
  // end nearer the side: either end may lie near the largest double, and from the far one the
  // fraction of the way would round to a whole and lose the crossing. The differences are taken
  // of halves, which cannot overflow.
  Point Meet(const Point &a, const Point &b) const {
    const double va = onY ? a.y : a.x, vb = onY ? b.y : b.x;
    const double oa = onY ? a.x : a.y, ob = onY ? b.x : b.y;
    const bool fromA = std::fabs(c * 0.5 - va * 0.5) <= std::fabs(c * 0.5 - vb * 0.5);
    const double from = fromA ? va : vb, to = fromA ? vb : va;
    const double start = fromA ? oa : ob, end = fromA ? ob : oa;
    const double t = (c * 0.5 - from * 0.5) / (to * 0.5 - from * 0.5);
    constexpr double kTop = std::numeric_limits<double>::max();
    const double along = std::clamp(start + 2 * (t * (end * 0.5 - start * 0.5)), -kTop, kTop);
    return onY ? Point{along, c} : Point{c, along};
  }
};
constexpr Side kSides[4] = {{false, -kReach}, {false, kReach}, {true, -kReach}, {true, kReach}};

enum class Reach { Within, Beyond, NotFinite, Unreadable };

// Whether the outline's vertices are all within the range, one reaches past it, or one is no
// finite number; parts that cannot be read are left to the conversion to report.
Reach ReachOf(const Efga_CoordinateBlock *block) {
  if (!block || block->count < 0 || (block->count > 0 && !block->parts)) return Reach::Unreadable;
  bool beyond = false;
  for (int32_t i = 0; i < block->count; ++i) {
    lower::PointView points;
    if (!block->parts[i]) continue;
    if (!lower::ViewPoints(block->parts[i], points)) return Reach::Unreadable;
    for (int32_t j = 0; j < points.n; ++j) {
      const double x = points.X(j), y = points.Y(j);
      if (!std::isfinite(x) || !std::isfinite(y)) return Reach::NotFinite;
      beyond = beyond || std::fabs(x) > kReach || std::fabs(y) > kReach;
    }
  }
  return beyond ? Reach::Beyond : Reach::Within;
}

// The ring clipped to the square, side by side.
std::vector<Point> ClipRing(std::vector<Point> ring) {
  std::vector<Point> out;
  for (const Side &side : kSides) {
    out.clear();
    if (ring.empty()) break;
    Point previous = ring.back();
    for (const Point &p : ring) {
      const bool in = side.Keeps(p);
      if (in != side.Keeps(previous)) out.push_back(in ? side.Meet(p, previous) : side.Meet(previous, p));
      if (in) out.push_back(p);
      previous = p;
    }
    ring.swap(out);
  }
  return ring;
}

// The pieces of the line inside the square.
void ClipLine(const std::vector<Point> &line, std::vector<std::vector<Point>> &pieces) {
  std::vector<Point> piece;
  const auto end = [&] {
    if (!piece.empty()) pieces.push_back(std::move(piece));
    piece.clear();
  };
  if (line.size() == 1 &&
      std::all_of(std::begin(kSides), std::end(kSides), [&](const Side &s) { return s.Keeps(line[0]); }))
    pieces.push_back(line);
  for (size_t j = 0; j + 1 < line.size(); ++j) {
    Point a = line[j], b = line[j + 1];
    bool seen = true, movedA = false, movedB = false;
    for (const Side &side : kSides) {
      const bool inA = side.Keeps(a), inB = side.Keeps(b);
      if (!inA && !inB) {
        seen = false;
        break;
      }
      if (!inA) {
        a = side.Meet(b, a);
        movedA = true;
      } else if (!inB) {
        b = side.Meet(a, b);
        movedB = true;
      }
    }
    if (!seen) {
      end();
      continue;
    }
    if (movedA || piece.empty()) {
      end();
      piece.push_back(a);
    }
    piece.push_back(b);
    if (movedB) end();
  }
  end();
}

// The block's polygon or polyline cut to the square (ReachOf: readable, finite); null with a
// report when a block cannot be made, null without one when nothing is left.
Efga_CoordinateBlock *ClipBlock(const Efga_CoordinateBlock *block, int32_t mode, Eerr_ErrorReport **err) {
  std::vector<std::vector<Point>> parts;
  for (int32_t i = 0; i < block->count; ++i) {
    if (!block->parts[i]) continue;
    const lower::PointView points(*block->parts[i]);
    std::vector<Point> part(static_cast<size_t>(points.n));
    for (int32_t j = 0; j < points.n; ++j) part[size_t(j)] = {points.X(j), points.Y(j)};
    if (mode == EREN_POLYGON) {
      part = ClipRing(std::move(part));
      if (!part.empty()) parts.push_back(std::move(part));
    } else {
      ClipLine(part, parts);
    }
  }
  if (parts.empty()) return nullptr;
  lower::CoordBlockPtr clipped(efga_CoordBlockPtrCreate(int32_t(parts.size()), err));
  if (!clipped) return nullptr;
  for (size_t i = 0; i < parts.size(); ++i) {
    clipped->parts[i] =
        egda_BaseDataCreate(2, int32_t(parts[i].size()), EGDA_TYPE_F64, EGDA_MATRIX, nullptr, err);
    if (!clipped->parts[i]) return nullptr;
    const lower::PointView points(*clipped->parts[i]);
    for (size_t j = 0; j < parts[i].size(); ++j) points.Set(int32_t(j), parts[i][j].x, parts[i][j].y);
  }
  return clipped.release();
}

// The body of eren_RenderCoordBlock for the window's pixel type.
template <int32_t Type>
int32_t RenderBlock(int32_t mode, const Efga_CoordinateBlock *block, double value, Egda_BaseData *window,
                    Eerr_ErrorReport **err) {
  using Traits = Burnt<Type>;
  lower::Clear(err);
  if (!Writable(window) || window->pixelType != Type) {
    lower::Report(err, Traits::kBody, 1, "Invalid raster window");
    return -1;
  }
  lower::CalleeReport inner;
  BoxPtr box(evec_GetBboxFromCoordBlock(block, nullptr, &inner));
  Box b;
  if (!box || !BoxOf(box.get(), b)) {
    lower::ReportChained(err, inner, Traits::kBody, Traits::kCodes[0], "Error getting bounding box");
    return -1;
  }
  const int32_t first = std::max(Index(b.minY), 0), last = std::min(window->rows - 1, Index(b.maxY));
  if (first > last || std::isnan(b.minY) || std::isnan(b.maxY)) return 0;
  lower::CoordBlockPtr clipped;
  if (mode == EREN_POLYGON || mode == EREN_POLYLINE) {
    const Reach reach = ReachOf(block);
    // An outline with a vertex that is no finite number has no shape: nothing is drawn.
    if (reach == Reach::NotFinite) return 0;
    if (reach == Reach::Beyond) {
      clipped.reset(ClipBlock(block, mode, &inner));
      if (!clipped && inner) {
        lower::ReportChained(err, inner, Traits::kBody, Traits::kCodes[1],
                             "Error converting coordinate block to poly data");
        return -1;
      }
      if (!clipped) return 0;
      block = clipped.get();
    }
  }
  PolyDataPtr state(eren_CoordinateBlockToPolyData(block, mode, &inner));
  if (!state) {
    lower::ReportChained(err, inner, Traits::kBody, Traits::kCodes[1],
                         "Error converting coordinate block to poly data");
    return -1;
  }
  bool ok = true;
  WithWriter(window, value, [&](const auto &w) {
    for (int32_t r = first; r <= last; ++r) {
      const Efga_SegmentList *segments = efga_GetSegments(r, state.get(), &inner);
      if (!segments) {
        lower::ReportChained(err, inner, Traits::kBody, Traits::kCodes[2], "Error getting intersection for line");
        return ok = false;
      }
      for (int32_t i = 0; i < segments->count; ++i) {
        const Efga_Segment &s = segments->items[i];
        if (s.end < 0) continue;
        if (s.start >= w.columns) break;
        w.Run(r, s.start, s.end);
      }
    }
    return true;
  });
  return ok ? 0 : -1;
}

// Checks the window of the shape writers: null or unusable ones are reported by the caller.
bool CheckWindow(const Egda_BaseData *window, const char *reporter, int32_t code, Eerr_ErrorReport **err) {
  if (Writable(window)) return true;
  lower::Report(err, reporter, code, "Invalid raster window");
  return false;
}

// Counts the top-level elements of the list starting at first.
int64_t ListLength(const Eant_Element *first) {
  int64_t n = 0;
  for (const Eant_Element *e = first; e; e = e->next) ++n;
  return n;
}

} // namespace

extern "C" {

// ---- Value tables ----

Eren_ValueTable *eren_CreateValueTable(int32_t count, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  lower::HeapPtr<Eren_ValueTable> table(static_cast<Eren_ValueTable *>(emsc_HeapMalloc(sizeof(Eren_ValueTable))));
  if (!table) {
    lower::Report(err, "eren_CreateValueTable", 478, "Out of memory");
    return nullptr;
  }
  table->entries = count >= 0 ? lower::HeapNewArray<Eren_ValueEntry>(std::max(count, 1)) : nullptr;
  if (!table->entries) {
    lower::Report(err, "eren_CreateValueTable", 482, "Unable to allocate memory for value table");
    return nullptr;
  }
  table->count = count;
  return table.release();
} TAVIRON_GUARD(err, nullptr)

void eren_FreeValueTable(Eren_ValueTable *table) try {
  if (!table) return;
  emsc_HeapFree(table->entries);
  emsc_HeapFree(table);
} TAVIRON_GUARD_QUIET_VOID

Eren_ValueTable *eren_ReadValueTable(const char *fileName, int32_t count, Eerr_ErrorReport **err) try {
  constexpr const char *kReporter = "eren_ReadValueTable";
  lower::Clear(err);
  lower::CalleeReport inner;
  lower::Owned<FILE, efio_Close> file(fileName ? lower::OpenRegularInput(fileName, "r", &inner) : nullptr);
  if (!file) {
    lower::ReportChained(err, inner, kReporter, 419, "Error opening temp file");
    return nullptr;
  }
  // Every entry takes a line of at least one character and its newline (the last may lack it):
  // a file too short for the count ends before the table is filled, so none is made for it.
  struct stat status {};
  if (count > 0 && ::fstat(fileno(file.get()), &status) == 0 && status.st_size < 2 * int64_t{count} - 1) {
    lower::Report(err, kReporter, 428, "Read error on value table");
    return nullptr;
  }
  lower::Owned<Eren_ValueTable, eren_FreeValueTable> table(eren_CreateValueTable(count, &inner));
  if (!table) {
    lower::ReportChained(err, inner, kReporter, 422, "Error creating value table");
    return nullptr;
  }
  bool any = false;
  // A line holds at most 31 characters, its newline included; one ended by CR LF reads as the same
  // line ended by LF, so its buffer has room for the CR too.
  constexpr size_t kLongestLine = 31;
  for (int32_t k = 0; k < count; ++k) {
    char line[kLongestLine + 2] = {};
    if (!efio_Fgets(line, sizeof line, file.get(), &inner)) {
      lower::ReportChained(err, inner, kReporter, 428, "Read error on value table");
      return nullptr;
    }
    size_t length = std::strlen(line);
    const bool ended = length > 0 && line[length - 1] == '\n';
    if (ended && length > 1 && line[length - 2] == '\r') {
      line[length - 2] = '\n';
      line[--length] = '\0';
    }
    // A line without its newline is the file's last, or longer than a line may be.
    if (length > kLongestLine || (!ended && efio_Fgetc(file.get()) != EOF)) {
      lower::Report(err, kReporter, 437, "Error reading value from value table");
      return nullptr;
    }
    Eren_ValueEntry &entry = table->entries[k];
    if (std::strcmp(line, "X\n") == 0) continue;
    // The number as "%lg" reads it in the C locale (a decimal point, whatever the process's).
    char *end = nullptr;
    entry.value = lower::CStrtod(line, &end);
    if (end == line) {
      lower::Report(err, kReporter, 437, "Error reading value from value table");
      return nullptr;
    }
    entry.valid = 1;
    // A value that is no number has no place in the span.
    if (std::isnan(entry.value)) continue;
    if (!any || entry.value < table->minimum) table->minimum = entry.value;
    if (!any || entry.value > table->maximum) table->maximum = entry.value;
    any = true;
  }
  return table.release();
} TAVIRON_GUARD(err, nullptr)

// ---- Shapes in window pixel coordinates ----

int32_t eren_RenderPixel(double x, double y, double value, Egda_BaseData *window, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!CheckWindow(window, "eren_RenderPixel", 830, err)) return -1;
  const int32_t column = Index(x), row = Index(y);
  if (std::isnan(x) || std::isnan(y)) return 0;
  WithWriter(window, value, [&](const auto &w) {
    w.Run(row, column, column);
    return true;
  });
  return 0;
} TAVIRON_GUARD(err, -1)

int32_t eren_RenderEllipse(double cx, double cy, double a, double b, double rotation, double value,
                           Egda_BaseData *window, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!CheckWindow(window, "eren_RenderEllipse", 870, err)) return -1;
  if (!std::isfinite(cy)) return 0;
  int32_t top, bottom;
  RowsOf(cy, std::max(std::fabs(a), std::fabs(b)) + 1, window->rows, top, bottom);
  WithWriter(window, value, [&](const auto &w) {
    for (int32_t r = top; r <= bottom; ++r) {
      int32_t lo, hi;
      if (efga_IntersectEllipse(r, cx, cy, a, b, rotation, &lo, &hi) && hi >= 0 && lo < w.columns) w.Run(r, lo, hi);
    }
    return true;
  });
  return 0;
} TAVIRON_GUARD(err, -1)

int32_t eren_RenderWedge(double cx, double cy, double a, double b, double rotation, double startAngle,
                         double endAngle, double value, Egda_BaseData *window, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!CheckWindow(window, "eren_RenderWedge", 912, err)) return -1;
  if (!std::isfinite(cy)) return 0;
  int32_t top, bottom;
  RowsOf(cy, std::max(std::fabs(a), std::fabs(b)) + 1, window->rows, top, bottom);
  WithWriter(window, value, [&](const auto &w) {
    for (int32_t r = top; r <= bottom; ++r) {
      int32_t lo[2], hi[2];
      const int32_t runs = efga_IntersectEllipticalWedge(r, cx, cy, a, b, rotation, startAngle, endAngle, lo, hi);
      for (int32_t i = 0; i < runs; ++i)
        if (hi[i] >= 0 && lo[i] < w.columns) w.Run(r, lo[i], hi[i]);
    }
    return true;
  });
  return 0;
} TAVIRON_GUARD(err, -1)

Efga_PolyData *eren_CoordinateBlockToPolyData(const Efga_CoordinateBlock *block, int32_t mode,
                                              Eerr_ErrorReport **err) try {
  constexpr const char *kReporter = "eren_CoordinateBlockToPolyData";
  lower::Clear(err);
  if (!block || block->count < 0 || (block->count > 0 && !block->parts)) {
    lower::Report(err, kReporter, 1771, "Error creating component");
    return nullptr;
  }
  const int32_t parts = block->count;
  auto **components = lower::HeapNewArray<Efga_PolyComponent *>(std::max(parts, 1));
  lower::CalleeReport inner;
  const auto freeComponents = [&] {
    for (int32_t i = 0; i < parts; ++i) efga_FreePolyComponent(components[i]);
    emsc_HeapFree(components);
  };
  if (!components) {
    lower::Report(err, kReporter, 1771, "Error creating component");
    return nullptr;
  }
  for (int32_t i = 0; i < parts; ++i) {
    lower::PointView points;
    if (block->parts[i] && !lower::ViewPoints(block->parts[i], points)) {
      freeComponents();
      lower::Report(err, kReporter, 1771, "Error creating component");
      return nullptr;
    }
    const int32_t n = block->parts[i] ? points.n : 0;
    components[i] = efga_CreatePolyComponent(n, &inner);
    if (!components[i]) {
      freeComponents();
      lower::ReportChained(err, inner, kReporter, 1771, "Error creating component");
      return nullptr;
    }
    int32_t *p = components[i]->points;
    for (int32_t j = 0; j < n; ++j) {
      p[2 * j] = Index(points.X(j));
      p[2 * j + 1] = Index(points.Y(j));
    }
  }
  Efga_PolyObject *shape = efga_CreatePolyObjectPointer(mode, parts, components, &inner);
  if (!shape) {
    freeComponents();
    lower::ReportChained(err, inner, kReporter, 1782, "Error creating poly object");
    return nullptr;
  }
  Efga_PolyData *state = efga_GetPolyData(shape, &inner);
  if (!state) {
    efga_FreePolyObject(shape);
    lower::ReportChained(err, inner, kReporter, 1786, "Error getting poly data");
  }
  return state;
} TAVIRON_GUARD(err, nullptr)

int32_t eren_RenderCoordBlockU8(int32_t mode, const Efga_CoordinateBlock *block, double value,
                                Egda_BaseData *window, Eerr_ErrorReport **err) try {
  return RenderBlock<EGDA_TYPE_U8>(mode, block, value, window, err);
} TAVIRON_GUARD(err, -1)

int32_t eren_RenderCoordBlockS32(int32_t mode, const Efga_CoordinateBlock *block, double value,
                                 Egda_BaseData *window, Eerr_ErrorReport **err) try {
  return RenderBlock<EGDA_TYPE_S32>(mode, block, value, window, err);
} TAVIRON_GUARD(err, -1)

int32_t eren_RenderCoordBlockF64(int32_t mode, const Efga_CoordinateBlock *block, double value,
                                 Egda_BaseData *window, Eerr_ErrorReport **err) try {
  return RenderBlock<EGDA_TYPE_F64>(mode, block, value, window, err);
} TAVIRON_GUARD(err, -1)

int32_t eren_RenderCoordBlockC128(int32_t mode, const Efga_CoordinateBlock *block, double value,
                                  Egda_BaseData *window, Eerr_ErrorReport **err) try {
  return RenderBlock<EGDA_TYPE_C128>(mode, block, value, window, err);
} TAVIRON_GUARD(err, -1)

int32_t eren_RenderCoordBlock(int32_t mode, const Efga_CoordinateBlock *block, double value, Egda_BaseData *window,
                              Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!window) {
    lower::Report(err, "eren_RenderCoordBlock", 949, "Error rendering coordinate block");
    return -1;
  }
  int32_t result = 0;
  lower::CalleeReport inner;
  lower::DispatchPixelType(window->pixelType, [&](auto type) {
    constexpr int32_t kType = decltype(type)::value;
    if constexpr (Burnable<kType>) result = RenderBlock<kType>(mode, block, value, window, &inner);
  });
  if (result != 0) lower::ReportChained(err, inner, "eren_RenderCoordBlock", 949, "Error rendering coordinate block");
  return result;
} TAVIRON_GUARD(err, -1)

// ---- Elements ----

int32_t eren_ElementRenderable(const Eant_Element *element, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!element) return 0;
  const taviron::aoi::BurnFunctions *kind = kBurnKinds.Find(element->elmType);
  const auto renderable = lower::SlotOf(kind, &taviron::aoi::BurnFunctions::renderable);
  return renderable && renderable(element) ? 1 : 0;
} TAVIRON_GUARD(err, 0)

int32_t eren_RenderElement(Eant_Element *element, _exfr_XForm *transform, Eant_CoordSysConversion *conversion,
                           double value, Egda_BaseData *window, Eerr_ErrorReport **err) try {
  constexpr const char *kReporter = "eren_RenderElement";
  lower::Clear(err);
  if (!element || !window) {
    lower::Report(err, kReporter, 702, "Error getting bounding box");
    return -1;
  }
  lower::CalleeReport inner;
  BoxPtr box(eant_ElementBoundingBoxGet(element, transform, &inner));
  Box b;
  if (!box || !BoxOf(box.get(), b)) {
    lower::ReportChained(err, inner, kReporter, 702, "Error getting bounding box");
    return -1;
  }
  // The box is that of the element's outline. An arc burns the wedge between its angles, down to
  // its centre (which the box of an open arc leaves out) and, its rays' columns rounded, a pixel
  // past its curve here and there; a group's box is its children's. Neither is passed over for
  // its box: the wedge keeps to the rows of the window it reaches, and each child is passed over,
  // or not, by its own.
  const bool boxed = element->elmType != EANT_ARC && element->elmType != EANT_GROUP;
  if (boxed && (Index(b.minX) >= window->columns || Index(b.minY) >= window->rows || Index(b.maxX) < 0 ||
                Index(b.maxY) < 0))
    return 0;
  const auto render = lower::SlotOf(kBurnKinds.Find(element->elmType), &taviron::aoi::BurnFunctions::render);
  return !render || render(element, transform, conversion, value, window, err) ? 0 : -1;
} TAVIRON_GUARD(err, -1)

int32_t eren_RenderElementList(Eant_Element *first, _exfr_XForm *transform, Eant_CoordSysConversion *conversion,
                               const Eren_ValueTable *table, const double *fixedValue, int32_t countAll,
                               Egda_BaseData *window, Eerr_ErrorReport **err) try {
  constexpr const char *kReporter = "eren_RenderElementList";
  lower::Clear(err);
  // Entries are taken by position: a table must have one for every top-level element.
  if (table && (table->count < 0 || (table->count > 0 && !table->entries) || ListLength(first) > table->count)) {
    lower::Report(err, kReporter, 651, "Value table has fewer entries than the element list has elements");
    return -1;
  }
  double counter = 0;
  int32_t index = 0;
  lower::CalleeReport inner;
  for (Eant_Element *e = first; e; e = e->next) {
    double value = 0;
    bool draw;
    if (table) {
      const Eren_ValueEntry &entry = table->entries[index++];
      draw = entry.valid != 0;
      value = entry.value;
    } else {
      const int32_t renderable = eren_ElementRenderable(e, &inner);
      if (inner) {
        lower::ReportChained(err, inner, kReporter, 655, "Error checking renderability");
        return -1;
      }
      draw = renderable != 0;
      if (fixedValue) value = *fixedValue;
      else if (countAll || renderable) value = counter += 1.0;
    }
    if (draw && eren_RenderElement(e, transform, conversion, value, window, &inner) != 0) {
      lower::ReportChained(err, inner, kReporter, 664, "Error rendering element");
      return -1;
    }
  }
  return 0;
} TAVIRON_GUARD(err, -1)

// ---- Layers ----

int32_t eren_RenderAnnotation(int32_t x0, int32_t y0, Eant_Layer *layer, const Eprj_MapInfo *mapInfo,
                              const Eren_ValueTable *table, int32_t countAll, Egda_BaseData *window,
                              Eerr_ErrorReport **err) try {
  constexpr const char *kReporter = "eren_RenderAnnotation";
  lower::Clear(err);
  lower::CalleeReport inner;
  lower::PolynomialPtr translation(
      efga_PolyCreate2DTranslate(nullptr, -static_cast<double>(x0), -static_cast<double>(y0), &inner));
  if (!translation) {
    lower::ReportChained(err, inner, kReporter, 524, "Error creating translation polynomial");
    return -1;
  }
  lower::PolynomialPtr toMap(eprj_MapInfoToPolynomial(mapInfo, 0, &inner));
  if (!toMap) {
    lower::ReportChained(err, inner, kReporter, 527, "Error converting map info to polynomial");
    return -1;
  }
  lower::PolynomialPtr toPixel(efga_PolynomialInvert(toMap.get(), nullptr, &inner));
  if (!toPixel) {
    lower::ReportChained(err, inner, kReporter, 530, "Error inverting polynomial");
    return -1;
  }
  lower::PolynomialPtr composed(efga_PolynomialComposition(translation.get(), toPixel.get(), &inner));
  if (!composed) {
    lower::ReportChained(err, inner, kReporter, 533, "Error composing polynomials");
    return -1;
  }
  lower::Owned<Eant_CoordSysConversion, eant_CoordSysConversionFree> conversion(
      eant_CoordSysConversionSetValues(nullptr, 1, 1, 1, 1, 0, 0, "inch", mapInfo->units.data, &inner));
  if (!conversion) {
    lower::ReportChained(err, inner, kReporter, 539, "Error getting coordinate conversion structure");
    return -1;
  }
  lower::XFormPtr transform(exfr_XFormCreateFromAffinePoly(composed.get(), &inner));
  if (!transform) {
    lower::ReportChained(err, inner, kReporter, 542, "Error creating xform from poly");
    return -1;
  }
  Eant_Element *elements = layer && layer->antInfo ? layer->antInfo->elements : nullptr;
  if (eren_RenderElementList(elements, transform.get(), conversion.get(), table, nullptr, countAll, window, &inner)) {
    lower::ReportChained(err, inner, kReporter, 546, "Error rendering annotation elements");
    return -1;
  }
  return 0;
} TAVIRON_GUARD(err, -1)

int32_t eren_RenderAnnotationReProjected(int32_t x0, int32_t y0, Eant_Layer *layer, const Eprj_MapInfo *mapInfo,
                                         const Eren_ValueTable *table, int32_t countAll, Egda_BaseData *window,
                                         const Eprj_ProParameters *target, const Eprj_ProParameters *annotation,
                                         int32_t option, Eerr_ErrorReport **err) try {
  constexpr const char *kReporter = "eren_RenderAnnotationReProjected";
  lower::Clear(err);
  lower::CalleeReport inner;
  lower::Owned<Eant_CoordSysConversion, eant_CoordSysConversionFree> conversion(eant_CoordSysConversionSetValues(
      nullptr, 1, 1, 1, 1, 0, 0, "inch", mapInfo ? mapInfo->units.data : nullptr, &inner));
  if (!conversion) {
    lower::ReportChained(err, inner, kReporter, 594, "Error getting coordinate conversion structure");
    return -1;
  }
  lower::XFormPtr translation(
      exfr_XFormTranslate(nullptr, -static_cast<double>(x0), -static_cast<double>(y0), &inner));
  if (!translation) {
    lower::ReportChained(err, inner, kReporter, 598, "Error creating translation transform");
    return -1;
  }
  lower::Owned<Eprj_ProjectionPair, eprj_ProjectionPairFree> pair;
  if (target && annotation) {
    pair.reset(lower::NewProjectionPair(annotation, target, &inner));
    if (!pair) {
      lower::ReportChained(err, inner, kReporter, 603, "Error initializing projection pair");
      return -1;
    }
  }
  lower::XFormPtr reprojection(exfr_XFormCreateReprojFromProjPair(pair.get(), mapInfo, option, 1, &inner));
  if (!reprojection) {
    lower::ReportChained(err, inner, kReporter, 608, "Error getting reprojection transform");
    return -1;
  }
  lower::XFormPtr composed(exfr_XFormCompose(translation.get(), reprojection.get(), nullptr, &inner));
  if (!composed) {
    lower::ReportChained(err, inner, kReporter, 612, "exfr_XFormCompose failed");
    return -1;
  }
  Eant_Element *elements = layer && layer->antInfo ? layer->antInfo->elements : nullptr;
  if (eren_RenderElementList(elements, composed.get(), conversion.get(), table, nullptr, countAll, window, &inner)) {
    lower::ReportChained(err, inner, kReporter, 617, "Error rendering annotation elements");
    return -1;
  }
  return 0;
} TAVIRON_GUARD(err, -1)

} // extern "C"
