// Masks of windows, the AOI-mask device, the render history and the rendering of an AOI and of
// its annotation and raster members into a mask.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <type_traits>
#include <vector>

#include "eaoi_internal.h"
#include "eaoi_render_internal.h"
#include "eant_coord.h"
#include "efga_rasterise.h"
#include "egda_pixel.h"
#include "egda_points.h"
#include "emsc.h"
#include "epxm.h"
#include "owned_records.h"

namespace lower = taviron::lower;
namespace aoi = taviron::aoi;

namespace {

using MaskPtr = lower::Owned<Eaoi_AoiMask, eaoi_AoiMaskDelete>;

// ---- The AOI-mask device's own writers ----

void Set(Egda_BaseData *m, int32_t column, int32_t row) {
  if (column >= 0 && row >= 0 && column < m->columns && row < m->rows) lower::At<uint8_t>(*m, row, column) = 1;
}

int32_t Cut(double v) {
  if (!(v > -2147483648.0)) return std::isnan(v) ? 0 : INT32_MIN;
  if (v >= 2147483647.0) return INT32_MAX;
  return static_cast<int32_t>(v);
}

void PutPixel(void *user, const Eevg_Color *, const double *p, Eerr_ErrorReport **err) {
  lower::Clear(err);
  Set(static_cast<Egda_BaseData *>(user), Cut(p[0]), Cut(p[1]));
}

void PutVector(void *user, const Eevg_Color *, const double *a, const double *b, Eerr_ErrorReport **err) {
  lower::Clear(err);
  auto *m = static_cast<Egda_BaseData *>(user);
  if (a[1] == b[1]) {
    const int32_t row = Cut(a[1]);
    if (row < 0 || row >= m->rows) return;
    int64_t x0 = Cut(a[0]), x1 = Cut(b[0]);
    if (x0 > x1) std::swap(x0, x1);
    if (x1 < 0 || x0 >= m->columns) return;
    const int64_t first = std::max<int64_t>(x0, 0), last = std::min<int64_t>(x1, m->columns - 1);
    // A row's bytes lie side by side only in row-major storage; a table or matrix keeps them a
    // column apart.
    if (lower::IsColumnMajor(*m)) {
      for (int64_t c = first; c <= last; ++c) lower::At<uint8_t>(*m, row, static_cast<int32_t>(c)) = 1;
      return;
    }
    std::memset(&lower::At<uint8_t>(*m, row, static_cast<int32_t>(first)), 1, static_cast<size_t>(last - first + 1));
    return;
  }
  // From the end with the larger y to the other, one pixel a step along the major axis.
  if (a[1] < b[1]) std::swap(a, b);
  int64_t x = Cut(a[0]), y = Cut(a[1]);
  const int64_t ex = Cut(b[0]), ey = Cut(b[1]);
  const int64_t dx = ex > x ? ex - x : x - ex, dy = ey > y ? ey - y : y - ey;
  const int64_t sx = ex > x ? 1 : (ex < x ? -1 : 0), sy = ey > y ? 1 : (ey < y ? -1 : 0);
  const bool yMajor = dy >= dx;
  const int64_t major = yMajor ? dy : dx, minor = yMajor ? dx : dy;
  auto put = [&] {
    if (x >= 0 && y >= 0 && x < m->columns && y < m->rows) lower::At<uint8_t>(*m, int32_t(y), int32_t(x)) = 1;
  };
  put();
  int64_t error = major / 2;
  // A line at 45 degrees steps diagonally every time; a single such step starts with no error to
  // carry it over the threshold, so it is taken as what it is.
  const bool diagonal = minor == major;
  for (int64_t i = 0; i < major; ++i) {
    error += minor;
    if (diagonal || error > major) {
      x += sx;
      y += sy;
      error -= major;
    } else if (yMajor) {
      y += sy;
    } else {
      x += sx;
    }
    put();
  }
}

int32_t DrawingEnd(void *, Eerr_ErrorReport **err) {
  lower::Clear(err);
  return 0;
}

void FreeNothing(Eevg_GrIOInfo *) {}

// ---- The render history ----

// One for the process, used under its lock: renderings on several threads take their
// rectangles from it, or put theirs in it, one at a time.
struct History {
  std::mutex mutex;
  int32_t enabled = 1;
  Eaoi_AreaOfInterest *aoi = nullptr;   // a copy of the AOI last rendered
  const Eaoi_AoiInit *context = nullptr; // the context it was rendered through
  std::vector<Eirf_Rectangle> rects;     // its members' rectangles in that context's destination pixels
  bool valid = false;

  // Forgets the AOI (the caller holds the lock).
  void Clear() {
    eaoi_AreaOfInterestDelete(aoi, nullptr);
    aoi = nullptr;
    context = nullptr;
    rects.clear();
    valid = false;
  }
};

History &TheHistory() {
  static History history;
  return history;
}

// The pixel rectangle on the grid of the map information of a raster member that has map
// information of its own: its pixels reach half a cell of their own past the centres its map box
// spans, and the rectangle that decides which windows it is drawn in takes them in. Null without a
// report for any other member (its rectangle is that of its map box), and with one on failure.
Eirf_Rectangle *RasterMemberRectangle(const Eaoi_AoiObject *member, const Eprj_MapInfo *mapInfo,
                                      Eerr_ErrorReport **err) {
  const auto *info = member && member->aoitype == EAOI_RASTER_OBJECT
                         ? static_cast<const Eaoi_RasterAoiInfo *>(member->info)
                         : nullptr;
  const Eprj_Size *cell = info && info->mapInfo ? info->mapInfo->pixelSize : nullptr;
  if (!mapInfo || !cell || !std::isfinite(cell->width) || !std::isfinite(cell->height)) return nullptr;
  constexpr const char *kReporter = "eaoi_AoiRender";
  lower::CalleeReport inner;
  const lower::Owned<Evec_Bbox, evec_BboxDelete> box(eaoi_AoiObjectMapBBoxCompute(member, &inner));
  lower::PointView corners;
  if (!box || !lower::ViewPoints(box.get(), corners) || corners.n < 2) {
    lower::ReportChained(err, inner, kReporter, 2, "Error finding bounding box of AOI Object");
    return nullptr;
  }
  const double halfWidth = std::fabs(cell->width) / 2, halfHeight = std::fabs(cell->height) / 2;
  corners.Set(0, corners.X(0) - halfWidth, corners.Y(0) - halfHeight);
  corners.Set(1, corners.X(1) + halfWidth, corners.Y(1) + halfHeight);
  Eirf_Rectangle *rect = eaoi_MapBBoxConvertToPixelBBox(&inner, box.get(), mapInfo);
  if (!rect) lower::ReportChained(err, inner, kReporter, 2, "Error finding bounding box of AOI Object");
  return rect;
}

// The members' pixel rectangles of the AOI on the context's destination grid.
bool ComputeRectangles(Eaoi_AreaOfInterest *area, Eaoi_AoiInit *context, std::vector<Eirf_Rectangle> &rects,
                       Eerr_ErrorReport **err) {
  constexpr const char *kReporter = "eaoi_AoiRender";
  rects.clear();
  rects.reserve(static_cast<size_t>(std::max(area->numobjects, 0)));
  for (int32_t i = 0; i < area->numobjects; ++i) {
    eaoi_TestProjections(area->objects[i], context);
    if (area->objects[i] && area->objects[i]->aoitype == EAOI_VECTOR_OBJECT && !context->mapInfo) {
      // No box and no grid to bound it: it meets every window.
      const double far = std::numeric_limits<double>::max();
      rects.push_back({-far, -far, far, far});
      continue;
    }
    lower::CalleeReport inner;
    lower::RectanglePtr rect(RasterMemberRectangle(area->objects[i], context->mapInfo, &inner));
    if (!rect && !inner) rect.reset(eaoi_AoiObjectPixelBBoxCompute(&inner, area->objects[i], context->mapInfo));
    if (!rect) {
      lower::ReportChained(err, inner, kReporter, 2, "Error finding bounding box of AOI Object");
      return false;
    }
    if (eaoi_PixelBBoxTransform(rect.get(), context->destinationXForm, &inner) != 0) {
      lower::ReportChained(err, inner, kReporter, 2, "Error transforming box");
      return false;
    }
    rects.push_back(*rect);
  }
  context->warn = 0;
  return true;
}

bool Overlaps(const Eirf_Rectangle &r, double x0, double y0, double x1, double y1) {
  if (!(r.left <= r.right && r.top <= r.bottom)) return false; // empty
  return r.left <= x1 && r.right >= x0 && r.top <= y1 && r.bottom >= y0;
}

double *CopyPair(const double *pair) {
  if (!pair) return nullptr;
  auto *copy = static_cast<double *>(emsc_HeapMalloc(2 * sizeof(double)));
  if (copy) std::memcpy(copy, pair, 2 * sizeof(double));
  return copy;
}

// The mask record with copies of cell size and origin; null (reported as `reporter`) when the heap
// is exhausted.
Eaoi_AoiMask *NewMask(const double *cellSize, const double *origin, const char *reporter, Eerr_ErrorReport **err) {
  MaskPtr mask(lower::HeapNew<Eaoi_AoiMask>());
  if (!mask || (cellSize && !(mask->cellSize = CopyPair(cellSize))) ||
      (origin && !(mask->origin = CopyPair(origin)))) {
    lower::Report(err, reporter, 1, "Can't allocate space");
    return nullptr;
  }
  return mask.release();
}

// The table's entries as inclusion flags: entry k is its k-th element in storage order of its
// longer side. Strings count as 0; a table with a side of 0 has no entries, however long the other.
std::vector<uint8_t> InclusionFlags(const Egda_BaseData &table) {
  const bool alongRows = table.rows >= table.columns;
  const bool empty = table.rows < 1 || table.columns < 1 || !table.origin;
  const int32_t count = empty ? 0 : alongRows ? table.rows : table.columns;
  std::vector<uint8_t> flags(static_cast<size_t>(std::max(count, 0)));
  lower::DispatchPixelType(table.pixelType, [&](auto type) {
    using T = lower::Pixel<decltype(type)::value>;
    if constexpr (!std::is_pointer_v<T>) {
      for (int32_t k = 0; k < count; ++k)
        flags[static_cast<size_t>(k)] = (alongRows ? lower::At<T>(table, k, 0) : lower::At<T>(table, 0, k)) != T{};
    }
  });
  return flags;
}

// The mask's bytes of the rows x columns values read (of type T) as the flag each gives.
template <class T, class Flag>
void PutFlags(const Egda_BaseData &values, Egda_BaseData &mask, int32_t rows, int32_t columns, Flag flag) {
  for (int32_t r = 0; r < rows; ++r) {
    const auto *in = reinterpret_cast<const T *>(lower::ElementAddress(values, r, 0));
    if (lower::IsColumnMajor(mask)) {
      for (int32_t k = 0; k < columns; ++k) lower::At<uint8_t>(mask, r, k) = flag(in[k]);
      continue;
    }
    uint8_t *out = lower::ElementAddress(mask, r, 0);
    for (int32_t k = 0; k < columns; ++k) out[k] = flag(in[k]);
  }
}

} // namespace

// ---- The device ----

extern "C" Eevg_GrIOInfo *eevg_GrIOInfoInitAoiMask(Egda_BaseData *mask, int32_t, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // The pixel and vector writers set bytes of the mask as it is: it must be one of bytes.
  if (!mask || !mask->origin || mask->pixelType != EGDA_TYPE_U8 || mask->elementSize != 1 || mask->rows < 0 ||
      mask->columns < 0) {
    lower::Report(err, __func__, 2, "Invalid mask");
    return nullptr;
  }
  lower::CalleeReport inner;
  Eevg_GrIOInfo *record = eevg_GrIOInfoCreate(&inner);
  if (!record) {
    lower::ReportChained(err, inner, __func__, 1, "Can't allocate space");
    return nullptr;
  }
  record->userData = mask;
  record->putPixel = PutPixel;
  record->putVector = PutVector;
  record->putPolygon = efga_PutPolygon;
  record->putPolyLine = efga_PutPolyline;
  record->putPoint = efga_PutPoint;
  record->putEllipse = efga_PutEllipse;
  record->drawingEnd = DrawingEnd;
  record->free = FreeNothing;
  return record;
} TAVIRON_GUARD(err, nullptr)

// ---- Masks ----

extern "C" Eaoi_AoiMask *eaoi_AoiMaskCreate(int32_t width, int32_t height, const double *cellSize,
                                            const double *origin, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  MaskPtr mask(NewMask(cellSize, origin, __func__, err));
  if (!mask) return nullptr;
  lower::CalleeReport inner;
  if (!(mask->pixels = eimg_PixelRectCreate(width, height, EGDA_TYPE_U8, &inner))) {
    lower::PassOn(err, inner);
    lower::Report(err, __func__, 2, "Error returned from eimg_PixelRectCreate");
    return nullptr;
  }
  return mask.release();
} TAVIRON_GUARD(err, nullptr)

extern "C" Eaoi_AoiMask *eaoi_AoiMaskDerive(int32_t width, int32_t height, const double *cellSize,
                                            const double *origin, Egda_BaseData *rect, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  MaskPtr mask(NewMask(cellSize, origin, __func__, err));
  if (!mask) return nullptr;
  lower::CalleeReport inner;
  if (!rect || rect->pixelType != EGDA_TYPE_U8 ||
      !(mask->pixels = egda_BaseDataDerived(rect, 0, 0, height, width, &inner))) {
    lower::ReportChained(err, inner, __func__, 2, "Error from egda_BaseDataDerived");
    return nullptr;
  }
  return mask.release();
} TAVIRON_GUARD(err, nullptr)

extern "C" void eaoi_AoiMaskDelete(Eaoi_AoiMask *mask, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!mask) return;
  emsc_HeapFree(mask->origin);
  emsc_HeapFree(mask->cellSize);
  egda_BaseDataDelete(mask->pixels, nullptr);
  lower::HeapDelete(mask);
} TAVIRON_GUARD_VOID(err)

extern "C" int32_t eaoi_MaskOperation(Egda_BaseData *destination, const Egda_BaseData *a, const Egda_BaseData *b,
                                      int32_t width, int32_t height, int32_t operation, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  return epxm_MaskOperation(destination, a, b, width, height, operation, err);
} TAVIRON_GUARD(err, -1)

// ---- The history ----

extern "C" int32_t eaoi_SetRenderingHistory(int32_t enabled) try {
  History &history = TheHistory();
  const std::lock_guard<std::mutex> lock(history.mutex);
  history.enabled = enabled;
  return enabled;
} TAVIRON_GUARD_QUIET(enabled)

extern "C" void eaoi_RenderHistoryClear(Eerr_ErrorReport **err) try {
  lower::Clear(err);
  History &history = TheHistory();
  const std::lock_guard<std::mutex> lock(history.mutex);
  if (history.enabled) history.Clear();
} TAVIRON_GUARD_VOID(err)

namespace taviron::aoi {

void ForgetContext(const Eaoi_AoiInit *context) {
  History &history = TheHistory();
  const std::lock_guard<std::mutex> lock(history.mutex);
  if (history.context == context) history.Clear();
}

} // namespace taviron::aoi

// ---- Rendering ----

extern "C" int32_t eaoi_AoiRender(Eaoi_AreaOfInterest *area, Eaoi_AoiMask *mask, int32_t width, int32_t height,
                                  Eaoi_AoiInit *context, Eint_InitToolkitData *, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!area || !mask || !mask->pixels || !context || !mask->origin || (context->mapInfo && !mask->cellSize)) {
    lower::Report(err, __func__, 2, "The origin (or cell size) is not set!");
    return -1;
  }
  // Member rectangles: the history's when it holds this AOI rendered through this context (a
  // copy of them, which no other thread's rendering changes under this one); else computed, and
  // kept in the history while it is on.
  History &history = TheHistory();
  std::vector<Eirf_Rectangle> rects;
  bool held = false, remember = false;
  {
    const std::lock_guard<std::mutex> lock(history.mutex);
    held = history.enabled && history.valid && history.aoi && history.aoi->serialnum == area->serialnum &&
           history.context == context;
    if (held) {
      rects = history.rects;
    } else if (history.enabled) {
      history.Clear();
      remember = true;
    }
  }
  if (!held) {
    lower::Owned<Eaoi_AreaOfInterest, eaoi_AreaOfInterestDelete> copy;
    if (remember) {
      lower::CalleeReport inner;
      if (!(copy.reset(eaoi_AreaOfInterestCopy(area, &inner)), copy)) {
        lower::ReportChained(err, inner, __func__, 2, "Error copying area of interest");
        return -1;
      }
    }
    if (!ComputeRectangles(area, context, rects, err)) return -1;
    if (remember) {
      const std::lock_guard<std::mutex> lock(history.mutex);
      if (history.enabled) {
        history.Clear();
        history.aoi = copy.release();
        history.rects = rects;
        history.context = context;
        history.valid = true;
      }
    }
  }

  egda_BaseDataSetScalar(mask->pixels, 0.0, 0.0, 0, nullptr);

  // The window in destination pixels.
  double x0 = mask->origin[0], y0 = mask->origin[1];
  if (const Eprj_MapInfo *m = context->mapInfo) {
    const Eprj_Coordinate &ul = *m->upperLeftCenter, &lr = *m->lowerRightCenter;
    const Eprj_Size &p = *m->pixelSize;
    x0 = (lr.x >= ul.x ? mask->origin[0] - ul.x : ul.x - mask->origin[0]) / p.width - 0.5;
    y0 = (lr.y > ul.y ? mask->origin[1] - ul.y : ul.y - mask->origin[1]) / p.height - 0.5;
  }
  const double x1 = x0 + mask->pixels->columns, y1 = y0 + mask->pixels->rows;

  MaskPtr scratch;
  bool first = true;
  for (int32_t i = 0; i < area->numobjects && i < static_cast<int32_t>(rects.size()); ++i) {
    const bool overlaps = Overlaps(rects[static_cast<size_t>(i)], x0, y0, x1, y1);
    if (area->operation == EAOI_UNION && !overlaps) continue;
    Eaoi_AoiObject *member = area->objects[i];
    // A vector member draws nothing and so takes no part in either operation, wherever it stands.
    if (member && member->aoitype == EAOI_VECTOR_OBJECT) continue;
    // Drawn shapes only set bytes, so under a union they go straight into the mask; a raster
    // member writes its whole window and is combined through the temporary mask.
    const bool direct = first || (area->operation == EAOI_UNION && member && member->aoitype != EAOI_RASTER_OBJECT);
    Eaoi_AoiMask *target = mask;
    if (!direct) {
      lower::CalleeReport inner;
      if (!scratch && !(scratch.reset(eaoi_AoiMaskCreate(width, height, mask->cellSize, mask->origin, &inner)),
                        scratch)) {
        lower::ReportCallee(err, inner, __func__, 2, "eaoi_AoiMaskCreate");
        return -1;
      }
      if (area->operation == EAOI_INTERSECTION) egda_BaseDataSetScalar(scratch->pixels, 0.0, 0.0, 0, nullptr);
      target = scratch.get();
    }
    if (overlaps && member) {
      lower::CalleeReport inner;
      if (member->aoitype == EAOI_ANNOTATION_OBJECT && i < context->numobjects) {
        if (eaoi_ObjectRender(member, target, width, height, context->control, context->aoiToDestination,
                              context->devices[i], context->mapInfo, &inner) != 0) {
          lower::ReportChained(err, inner, __func__, 4, "Error rendering annotation object");
          return -1;
        }
      } else if (member->aoitype == EAOI_RASTER_OBJECT && i < context->numobjects) {
        if (eaoi_RasterObjectRender(target, static_cast<Eaoi_RasterAoiInfo *>(member->info), width, height,
                                    context->layers[i], context->mapInfo, &inner) != 0) {
          lower::ReportChained(err, inner, __func__, 3, "Error rendering raster object");
          return -1;
        }
      }
    }
    if (!direct) {
      lower::CalleeReport inner;
      if (epxm_MaskOperation(mask->pixels, mask->pixels, scratch->pixels, width, height, area->operation, &inner) !=
          0) {
        lower::ReportChained(err, inner, __func__, 5, "Error combining AOI masks");
        return -1;
      }
    }
    first = false;
  }
  return 0;
} TAVIRON_GUARD(err, -1)

extern "C" int32_t eaoi_ObjectRender(Eaoi_AoiObject *object, Eaoi_AoiMask *mask, int32_t width, int32_t height,
                                     Eevg_Control *control, _exfr_XForm *aoiToDestination, Eevg_DeviceInfo *device,
                                     const Eprj_MapInfo *mapInfo, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // A window of no pixels (or of a size whose last pixel lies beyond the 32 bits) has no drawing.
  if (!object || object->aoitype != EAOI_ANNOTATION_OBJECT || !mask || !mask->origin || !device || width < 1 ||
      height < 1) {
    lower::Report(err, __func__, 1, "Can't allocate space");
    return -1;
  }
  auto *info = static_cast<Eaoi_AntAoiInfo *>(object->info);
  const int32_t w = width, h = height;
  device->width = w == 1 ? 2 : w;
  device->height = h == 1 ? 2 : h;
  const double ox = mask->origin[0], oy = mask->origin[1];
  Eevg_Coord lowerLeft{}, upperRight{}, clip1{}, clip2{};
  const bool thin = w == 1 || h == 1;
  double scale = 1.0;
  const bool mapped = mapInfo && mask->cellSize;
  if (mapped) {
    // The grid's own directions: x toward the lower-right centre, y downward unless that centre
    // lies above (a layer of one row runs downward, as its map information places its pixels).
    const double sx = mapInfo->lowerRightCenter->x >= mapInfo->upperLeftCenter->x ? 1.0 : -1.0;
    const double sy = mapInfo->lowerRightCenter->y > mapInfo->upperLeftCenter->y ? 1.0 : -1.0;
    const double cx = mask->cellSize[0], cy = mask->cellSize[1];
    lowerLeft = {ox, oy + sy * cy * (h - 1.0)};
    upperRight = {w == 1 ? ox + sx * cx : ox + sx * cx * (w - 1.0), h == 1 ? oy - sy * cy : oy};
    clip1 = {ox, oy};
    clip2 = {ox + sx * cx * (w - 1.0), oy + sy * cy * (h - 1.0)};
    if (cx != cy) scale = cx / cy;
  } else {
    lowerLeft = {ox, -(oy + h - 1)};
    upperRight = {w == 1 ? ox + 1 : ox + w - 1, h == 1 ? 1 - oy : -oy};
    clip1 = {ox, -oy};
    clip2 = {ox + w - 1, -(oy + h - 1)};
  }
  // Non-square cells: y is scaled into x's units after the AOI reaches the destination grid.
  lower::XFormPtr scaled;
  _exfr_XForm *transform = aoiToDestination;
  lower::CalleeReport inner;
  if (scale != 1.0) {
    lowerLeft.y *= scale;
    upperRight.y *= scale;
    clip1.y *= scale;
    clip2.y *= scale;
    lower::XFormPtr stretch(exfr_XFormCreateUsingCoeffs(1, 0, 0, 0, scale, 0, &inner));
    if (!stretch) {
      lower::ReportChained(err, inner, __func__, 1, "Can't allocate space");
      return -1;
    }
    scaled.reset(aoiToDestination ? exfr_XFormCompose(stretch.get(), aoiToDestination, nullptr, &inner)
                                  : stretch.release());
    if (!scaled) {
      lower::ReportChained(err, inner, __func__, 1, "Can't allocate space");
      return -1;
    }
    transform = scaled.get();
  }
  const double worldWidth = mapped ? std::fabs(upperRight.x - lowerLeft.x) : device->width - 1;
  const double worldHeight = mapped ? std::fabs(upperRight.y - lowerLeft.y) : device->height - 1;
  lower::Owned<Eant_CoordSysConversion, eant_CoordSysConversionFree> conversion(eant_CoordSysConversionSetValues(
      nullptr, worldWidth / 1000.0, worldHeight / 1000.0, 1, 1, 0, 0, nullptr,
      mapped && mapInfo->units.data ? mapInfo->units.data : nullptr, &inner));
  if (!conversion) {
    lower::ReportChained(err, inner, __func__, 1, "Can't allocate space");
    return -1;
  }
  lower::Owned<Eevg_GrIOInfo, eevg_GrIOInfoFree> output(eevg_GrIOInfoInitAoiMask(mask->pixels, 0, &inner));
  if (!output) {
    lower::ReportChained(err, inner, __func__, 2, "Error from eevg_DriverInit");
    return -1;
  }
  Eevg_WorldInfo world{&lowerLeft, &upperRight};
  lower::Owned<Eevg_Drawing, eevg_DrawingFree> drawing(eevg_DrawingInit(control, device, &world, output.get(), &inner));
  if (!drawing) {
    lower::ReportChained(err, inner, __func__, 3, "Error from eevg_DrawingInit");
    return -1;
  }
  if (thin) {
    eevg_SetClipWindow(drawing.get(), &clip1, &clip2, &inner);
    if (inner) {
      lower::ReportChained(err, inner, __func__, 4, "Error from eevg_SetClipWindow");
      return -1;
    }
  }
  eant_AnnotationRender(info->annotation, transform, conversion.get(), drawing.get(), &inner);
  if (inner) {
    lower::ReportChained(err, inner, __func__, 5, "Error from eant_AnnotationRender");
    return -1;
  }
  eevg_DrawingEnd(drawing.get(), nullptr);
  return 0;
} TAVIRON_GUARD(err, -1)

extern "C" int32_t eaoi_RasterObjectRender(Eaoi_AoiMask *mask, Eaoi_RasterAoiInfo *info, int32_t width,
                                           int32_t height, Eimg_Layer *layer, const Eprj_MapInfo *mapInfo,
                                           Eerr_ErrorReport **err) try {
  lower::Clear(err);
  lower::CalleeReport inner;
  // Read as doubles: every pixel type converts without wrapping, and a value that is no whole
  // index in the table (NaN, beyond int32, outside it) stays outside. A layer of bytes is read as
  // it is, each byte's flag looked up in a table of 256.
  const bool bytes = layer && layer->pixelType == EGDA_TYPE_U8;
  lower::MatrixPtr values(eimg_PixelRectCreate(width, height, bytes ? EGDA_TYPE_U8 : EGDA_TYPE_F64, &inner));
  if (!values) {
    lower::ReportCallee(err, inner, __func__, 1, "eimg_PixelRectCreate");
    return -1;
  }
  if (!info || (!info->filename && !info->table)) return 0;
  if (!mask || !mask->origin || !mask->pixels || mask->pixels->pixelType != EGDA_TYPE_U8 || !layer || !info->table) {
    lower::Report(err, __func__, 2, "Args");
    return -1;
  }
  int32_t column, row;
  if (mapInfo && mask->cellSize) {
    // The window's first pixel counted from the grid's first one along the grid's own directions
    // (x toward the lower-right centre, y downward unless the grid runs upward): a window before
    // the first pixel starts at a negative column or row, not at its mirror image inside.
    const Eprj_Coordinate &ul = *mapInfo->upperLeftCenter;
    const Eprj_Coordinate *lr = mapInfo->lowerRightCenter;
    const double dx = !lr || lr->x >= ul.x ? mask->origin[0] - ul.x : ul.x - mask->origin[0];
    const double dy = lr && lr->y > ul.y ? mask->origin[1] - ul.y : ul.y - mask->origin[1];
    column = Cut(std::floor(dx / mask->cellSize[0] + 0.5));
    row = Cut(std::floor(dy / mask->cellSize[1] + 0.5));
  } else {
    column = Cut(mask->origin[0]);
    row = Cut(mask->origin[1]);
  }
  if (eimg_LayerRead(layer, column, row, width, height, values.get(), &inner) != 0) {
    lower::ReportCallee(err, inner, __func__, 2, "eimg_LayerRead");
    return -1;
  }
  const std::vector<uint8_t> flags = InclusionFlags(*info->table);
  const int32_t rows = std::min(height, mask->pixels->rows), columns = std::min(width, mask->pixels->columns);
  if (bytes) {
    uint8_t byFlag[256] = {};
    std::copy_n(flags.begin(), std::min<size_t>(flags.size(), 256), byFlag);
    PutFlags<uint8_t>(*values, *mask->pixels, rows, columns, [&](uint8_t v) { return byFlag[v]; });
  } else {
    const double top = static_cast<double>(flags.size());
    PutFlags<double>(*values, *mask->pixels, rows, columns,
                     [&](double v) -> uint8_t { return v >= 0 && v < top ? flags[static_cast<size_t>(v)] : 0; });
  }
  return 0;
} TAVIRON_GUARD(err, -1)
