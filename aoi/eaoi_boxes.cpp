// Conversions between map boxes, pixel rectangles and data windows, the map-to-map transform of a
// pixel transform, and the cached pixel rectangle of an AOI.
#include <algorithm>
#include <cmath>

#include "eaoi_internal.h"
#include "egda_points.h"
#include "exfr.h"
#include "owned_records.h"

namespace lower = taviron::lower;
namespace aoi = taviron::aoi;

namespace {

using BoxPtr = lower::Owned<Evec_Bbox, evec_BboxDelete>;

// The two corners of a map box (or of the map information's corner pixel centres) in pixel
// coordinates, each axis ordered; `crossed` when the given box's first corner lies beyond its
// second on either axis (an empty intersection).
struct PixelCorners {
  // The coordinates stay unrounded, with whole numbers at pixel centres, so that each caller
  // applies its own rounding: aoi::PixelBox rounds to the nearest pixel, eaoi_MapBBoxConvertWindow
  // cuts.
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  // Ordering the axes hides that the corners came the wrong way round, so callers have to test
  // this flag before they use the extent.
  bool crossed = false;
};

// codes: the arguments, the map-to-pixel transform of the map information, the points, the
// transform of the points, and the transform of a grid without map information.
bool CornersInPixels(const Evec_Bbox *box, const Eprj_MapInfo *mapInfo, const char *reporter,
                     const int32_t codes[5], PixelCorners &out, Eerr_ErrorReport **err) {
  lower::CalleeReport inner;
  // The flag 1 asks for map to pixel, 0 (used further down) for pixel to map. Without map
  // information x is kept and y negated, since rows grow downward while map y grows upward: map
  // point (3, -4) becomes column 3, row 4.
  lower::XFormPtr toPixels(mapInfo ? exfr_XFormCreateFromMapInfo(mapInfo, 1, &inner)
                         : exfr_XFormCreateUsingCoeffs(1, 0, 0, 0, -1, 0, &inner));
  if (!toPixels) {
    lower::ReportChained(err, inner, reporter, mapInfo ? codes[1] : codes[4],
                         mapInfo ? "exfr_XFormCreateFromMapInfo failed" : "exfr_XFormCreateUsingCoeffs failed");
    return false;
  }
  lower::MatrixPtr points(egda_BaseDataCreate(2, 2, EGDA_TYPE_F64, EGDA_MATRIX, nullptr, &inner));
  if (!points) {
    lower::ReportChained(err, inner, reporter, codes[2], "evec_BboxCreate failed");
    return false;
  }
  const lower::PointView corners(*points);
  if (box) {
    lower::PointView given;
    if (!lower::ViewPoints(box, given) || given.n < 2) {
      lower::Report(err, reporter, codes[0], "Args");
      return false;
    }
    corners.Set(0, given.X(0), given.Y(0));
    corners.Set(1, given.X(1), given.Y(1));
    // Tested on the map coordinates as given, because the transform can turn y over and proper
    // boxes would then look crossed. Equal coordinates do not count, so a box of a single point is
    // not empty.
    out.crossed = given.X(0) > given.X(1) || given.Y(0) > given.Y(1);
  } else {
    // mapInfo is read without a test: callers must pass at least one of box and mapInfo.
    corners.Set(0, mapInfo->upperLeftCenter->x, mapInfo->upperLeftCenter->y);
    corners.Set(1, mapInfo->lowerRightCenter->x, mapInfo->lowerRightCenter->y);
  }
  if (!exfr_Transform(toPixels.get(), points.get(), points.get(), &inner)) {
    lower::ReportChained(err, inner, reporter, codes[3], "exfr_Transform failed");
    return false;
  }
  // The turned y axis swaps the corners, so the order is made again: map y -8 and -3 without map
  // information become rows 8 and 3, stored as y0 = 3 and y1 = 8.
  out.x0 = std::min(corners.X(0), corners.X(1));
  out.x1 = std::max(corners.X(0), corners.X(1));
  out.y0 = std::min(corners.Y(0), corners.Y(1));
  out.y1 = std::max(corners.Y(0), corners.Y(1));
  return true;
}

// Cuts toward zero into int32, saturating; NaN gives 0.
int32_t Trunc(double v) {
  // NaN fails both comparisons below and would reach the cast, which is undefined for it, as it is
  // for values outside int32.
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0) return INT32_MAX;
  if (v <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(v);
}

// The default map information of a grid: upper-left centre (0, 0), lower-right centre given,
// pixels 1 by 1, unknown projection, units "other".
Eprj_MapInfo *DefaultMapInfo(double lrx, double lry, const char *reporter, const int32_t codes[6],
                             Eerr_ErrorReport **err) {
  lower::CalleeReport inner;
  // Owned from the start, so that each early return frees the half-filled map information.
  lower::MapInfoPtr info(eprj_MapInfoCreate(&inner));
  if (!info) {
    lower::ReportChained(err, inner, reporter, codes[0], "eprj_MapInfoCreate failed");
    return nullptr;
  }
  if (eprj_MapInfoUpperLeftCenterSet(info.get(), 0.0, 0.0, &inner) != 0) {
    lower::ReportChained(err, inner, reporter, codes[1], "eprj_MapInfoUpperLeftCenterSet failed");
    return nullptr;
  }
  if (eprj_MapInfoLowerRightCenterSet(info.get(), lrx, lry, &inner) != 0) {
    lower::ReportChained(err, inner, reporter, codes[2], "eprj_MapInfoLowerRightCenterSet failed");
    return nullptr;
  }
  if (eprj_MapInfoPixelSizeSet(info.get(), 1.0, 1.0, &inner) != 0) {
    lower::ReportChained(err, inner, reporter, codes[3], "eprj_MapInfoPixelSizeSet failed");
    return nullptr;
  }
  if (eprj_MapInfoProjectionNameSet(info.get(), eprj_ProjectionNameUnknown(), &inner) != 0) {
    lower::ReportChained(err, inner, reporter, codes[4], "eprj_MapInfoProjectionNameSet failed");
    return nullptr;
  }
  if (eprj_MapInfoUnitsSet(info.get(), eprj_UnitsNameOther(), &inner) != 0) {
    lower::ReportChained(err, inner, reporter, codes[5], "eprj_MapInfoUnitsSet failed");
    return nullptr;
  }
  // Ownership passes to the caller; both callers in this file put it straight into a MapInfoPtr.
  return info.release();
}

} // namespace

// Turns a map box into a rectangle of whole pixels owned by the caller. A null box stands for the
// whole extent of the map information, and null map information for a grid with y negated; only
// both missing together is an argument error.
Eirf_Rectangle *aoi::PixelBox(const Evec_Bbox *box, const Eprj_MapInfo *mapInfo, bool ofMask,
                               Eerr_ErrorReport **err) {
  constexpr const char *kReporter = "eaoi_MapBBoxConvertToPixelBBox";
  if (!box && !mapInfo) {
    lower::Report(err, kReporter, 7411, "Args");
    return nullptr;
  }
  constexpr int32_t kCodes[5] = {7411, 7417, 7429, 7451, 7424};
  PixelCorners c;
  if (!CornersInPixels(box, mapInfo, kReporter, kCodes, c, err)) return nullptr;
  // std::round takes halves away from zero: 5.5 gives 6, -0.5 gives -1.
  double left = std::round(c.x0), right = std::round(c.x1), top = std::round(c.y0), bottom = std::round(c.y1);
  if (ofMask) {
    // The mask gives an edge on a pixel's edge to the pixel right of it and to the pixel above it
    // (a column of x in [k - 0.5, k + 0.5), a row of y in (r - 0.5, r + 0.5]): an edge at row
    // 5.5 sets row 5, where rounding gives 6.
    left = std::min(left, std::floor(c.x0 + 0.5));
    // Taking the outer of both roundings can only widen the rectangle. At x1 = -0.5 rounding gives
    // -1 but the mask sets column 0, so right becomes 0; at x1 = 5.5 both give 6.
    right = std::max(right, std::floor(c.x1 + 0.5));
    top = std::min(top, std::ceil(c.y0 - 0.5));
    bottom = std::max(bottom, std::ceil(c.y1 - 0.5));
  }
  // The corners were ordered in CornersInPixels, so without this step an empty intersection would
  // come out as the gap between its members. Both axes are emptied even if just one was crossed.
  if (c.crossed) {
    // Nothing is inside: a rectangle whose far corner lies before its near one.
    right = left - 1;
    bottom = top - 1;
  }
  lower::CalleeReport inner;
  Eirf_Rectangle *rect = eirf_RectangleCreate(left, right, top, bottom, &inner);
  if (!rect) lower::ReportChained(err, inner, kReporter, 7474, "eirf_RectangleCreate failed");
  return rect;
}

extern "C" Eirf_Rectangle *eaoi_MapBBoxConvertToPixelBBox(Eerr_ErrorReport **err, const Evec_Bbox *box,
                                                          const Eprj_MapInfo *mapInfo) try {
  lower::Clear(err);
  return aoi::PixelBox(box, mapInfo, false, err);
} TAVIRON_GUARD(err, nullptr)

extern "C" Egda_Window *eaoi_MapBBoxConvertWindow(Eerr_ErrorReport **err, const Evec_Bbox *box,
                                                  const Eprj_MapInfo *mapInfo) try {
  lower::Clear(err);
  // CornersInPixels could do without map information, but this conversion refuses it. A null box
  // is allowed and gives the window of the whole grid.
  if (!mapInfo) {
    lower::Report(err, __func__, 7647, "Args");
    return nullptr;
  }
  constexpr int32_t kCodes[5] = {7647, 7652, 7656, 7678, 7652}; // map information is required here
  PixelCorners c;
  if (!CornersInPixels(box, mapInfo, __func__, kCodes, c, err)) return nullptr;
  // The corners are pixel centres, so both end pixels count: x from 2 to 5 is 5 - 2 + 1 = 4
  // columns. A crossed box has no size.
  const int32_t width = c.crossed ? 0 : Trunc(c.x1 - c.x0 + 1);
  const int32_t height = c.crossed ? 0 : Trunc(c.y1 - c.y0 + 1);
  lower::CalleeReport inner;
  Egda_Window *window = egda_WindowCreate(width, height, Trunc(c.x0 - 0.5), Trunc(c.y0 - 0.5), &inner);
  if (!window) lower::ReportChained(err, inner, __func__, 7703, "egda_WindowCreate failed");
  return window;
} TAVIRON_GUARD(err, nullptr)

extern "C" Egda_Window *eaoi_MapBboxToWindow(Egda_Window *window, const Evec_Bbox *box, const Eprj_MapInfo *mapInfo,
                                             int32_t width, int32_t height, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // Declared outside the block because mapInfo points into it until the conversion below is done.
  lower::MapInfoPtr made;
  if (!mapInfo) {
    constexpr int32_t kCodes[6] = {7541, 7547, 7553, 7558, 7565, 7571};
    made.reset(DefaultMapInfo(width, height, __func__, kCodes, err));
    if (!made) return nullptr;
    mapInfo = made.get();
  }
  lower::CalleeReport inner;
  lower::Owned<Egda_Window, egda_WindowDelete> converted(eaoi_MapBBoxConvertWindow(&inner, box, mapInfo));
  if (!converted) {
    lower::ReportChained(err, inner, __func__, 7578, "eaoi_MapBBoxConvertToWindow failed");
    return nullptr;
  }
  // Without a window to fill, the converted one itself goes to the caller; otherwise it is only
  // the source of the copy and is deleted on return.
  if (!window) return converted.release();
  Egda_Window *copied = egda_WindowCopy(converted.get(), window, &inner);
  if (!copied) lower::ReportChained(err, inner, __func__, 7582, "egda_WindowCopy failed");
  return copied;
} TAVIRON_GUARD(err, nullptr)

extern "C" int32_t eaoi_PixelBBoxTransform(Eirf_Rectangle *rect, const _exfr_XForm *xform,
                                           Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // A missing transform counts as no change and as success. eaoi_LayerAoiPixelBBoxCompute needs
  // this, as a context made without a destination has a null destinationXForm.
  if (!rect || !xform) return 0;
  lower::CalleeReport inner;
  // All four corners are needed: under a rotation or shear the extremes may fall on the two
  // corners that a diagonal pair leaves out.
  lower::MatrixPtr points(egda_BaseDataCreate(2, 4, EGDA_TYPE_F64, EGDA_MATRIX, nullptr, &inner));
  if (!points) {
    lower::ReportChained(err, inner, __func__, 1558, "efga_MatrixCreate failed");
    return -1;
  }
  const lower::PointView corners(*points);
  corners.Set(0, rect->left, rect->top);
  corners.Set(1, rect->right, rect->top);
  corners.Set(2, rect->right, rect->bottom);
  corners.Set(3, rect->left, rect->bottom);
  // The transform leads from destination to source pixels while the rectangle is in source pixels,
  // hence the inverse. With a transform that doubles x, a right edge of 10 becomes 5.
  lower::XFormPtr inverse(exfr_XFormInvert(xform, nullptr, &inner));
  if (!inverse) {
    lower::ReportChained(err, inner, __func__, 1571, "exfr_XFormInvert failed");
    return -1;
  }
  if (!exfr_Transform(inverse.get(), points.get(), points.get(), &inner)) {
    lower::ReportChained(err, inner, __func__, 1575, "exfr_Transform failed");
    return -1;
  }
  // The rectangle has not been written so far, so each failure return above leaves it as the
  // caller passed it.
  const aoi::Extent e = aoi::CornersExtent(corners);
  // An empty rectangle holds no pixel, under any transform: its far corner stays before its near
  // one (the extent of its crossed corners would be a rectangle between them).
  if (rect->right < rect->left || rect->bottom < rect->top) {
    *rect = {e.x0, e.y0, e.x0 - 1, e.y0 - 1};
    return 0;
  }
  *rect = {e.x0, e.y0, e.x1, e.y1};
  return 0;
} TAVIRON_GUARD(err, -1)

extern "C" _exfr_XForm *eaoi_FtfXFormToMtmXForm(Eerr_ErrorReport **err, const Eprj_MapInfo *a,
                                                const _exfr_XForm *pixels, const Eprj_MapInfo *b) try {
  lower::Clear(err);
  lower::CalleeReport inner;
  // The result is a chain from map coordinates of a to map coordinates of b: into pixels of a,
  // through the given pixel transform, then out to the map through b.
  lower::XFormPtr toPixels(exfr_XFormCreateFromMapInfo(a, 1, &inner));
  if (!toPixels) {
    lower::ReportChained(err, inner, __func__, 1863, "exfr_XFormCreateFromMapInfo failed");
    return nullptr;
  }
  // exfr_XFormCompose applies its second argument first, so toPixels runs before pixels. Swapping
  // the arguments would feed map coordinates to a pixel transform.
  lower::XFormPtr through(exfr_XFormCompose(pixels, toPixels.get(), nullptr, &inner));
  if (!through) {
    lower::ReportChained(err, inner, __func__, 1871, "exfr_XFormCompose failed");
    return nullptr;
  }
  lower::XFormPtr toMap(exfr_XFormCreateFromMapInfo(b, 0, &inner));
  if (!toMap) {
    lower::ReportChained(err, inner, __func__, 1881, "exfr_XFormCreateFromMapInfo failed");
    return nullptr;
  }
  _exfr_XForm *result = exfr_XFormCompose(toMap.get(), through.get(), nullptr, &inner);
  if (!result) lower::ReportChained(err, inner, __func__, 1889, "exfr_XFormCompose failed");
  return result;
} TAVIRON_GUARD(err, nullptr)

extern "C" Eirf_Rectangle *eaoi_AoiObjectPixelBBoxCompute(Eerr_ErrorReport **err, const Eaoi_AoiObject *object,
                                                          const Eprj_MapInfo *mapInfo) try {
  lower::Clear(err);
  lower::CalleeReport inner;
  BoxPtr box(eaoi_AoiObjectMapBBoxCompute(object, &inner));
  // A null box alone is no failure; only the report tells the two apart.
  if (inner) {
    lower::ReportChained(err, inner, __func__, 5552, "eaoi_AoiObjectMapBBoxCompute failed");
    return nullptr;
  }
  // A member without a map box (a vector member) covers the whole extent of the map information.
  Eirf_Rectangle *rect = eaoi_MapBBoxConvertToPixelBBox(&inner, box.get(), mapInfo);
  // With neither a box nor map information the conversion refuses its arguments, and that ends
  // here as a failure.
  if (!rect) lower::ReportChained(err, inner, __func__, 5557, "eaoi_MapBBoxConvertToPixelBBox failed");
  return rect;
} TAVIRON_GUARD(err, nullptr)

extern "C" Eirf_Rectangle *eaoi_FindBoundingBoxOfAoiStructure(Eaoi_AreaOfInterest *area, const Eprj_MapInfo *mapInfo,
                                                              int32_t, int32_t width, int32_t height,
                                                              Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!area) {
    lower::Report(err, __func__, 4278, "Args");
    return nullptr;
  }
  lower::CalleeReport inner;
  // The rectangle is computed once and kept in the area. While it is there, mapInfo, width and
  // height have no influence on the result.
  if (!area->boundingBox) {
    BoxPtr box(eaoi_AreaOfInterestMapBBoxCompute(area, &inner));
    if (inner) {
      lower::ReportChained(err, inner, __func__, 4278, "eaoi_AreaOfInterestMapBBoxCompute failed");
      return nullptr;
    }
    lower::MapInfoPtr made;
    if (!mapInfo) {
      constexpr int32_t kCodes[6] = {4290, 4296, 4303, 4308, 4315, 4321};
      // Rows run toward negative y, so a grid of 100 by 50 gets its last pixel centre at (99,
      // -49).
      made.reset(DefaultMapInfo(width - 1, 1 - height, __func__, kCodes, err));
      if (!made) return nullptr;
      mapInfo = made.get();
    }
    // The box may be null here, but the map information no longer is, so an AOI without a map box
    // gets the whole grid. A failed conversion stores null, and the next call computes again.
    area->boundingBox = eaoi_MapBBoxConvertToPixelBBox(&inner, box.get(), mapInfo);
    if (!area->boundingBox) {
      lower::ReportChained(err, inner, __func__, 4329, "eaoi_MapBBoxConvertToPixelBBox failed");
      return nullptr;
    }
  }
  // The caller gets a copy that it may free or change without touching the rectangle kept in the
  // area.
  Eirf_Rectangle *copy = eirf_RectangleCopy(area->boundingBox, nullptr, &inner);
  if (!copy) lower::ReportChained(err, inner, __func__, 4334, "eirf_RectangleCopy failed");
  return copy;
} TAVIRON_GUARD(err, nullptr)
