// The drawing record: set-up and tear-down, world transform, clip window, conversions, override
// colour and the point buffers.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "eevg.h"
#include "eevg_internal.h"
#include "efio.h"
#include "emsc.h"
#include "internal.h"

namespace lower = taviron::lower;
namespace gfx = taviron::graphics;

namespace {

using gfx::kNullDrawing;

// Gives room for count elements, or null when the heap has none; no constructor runs. The product
// is not checked for overflow, so callers widen a 32-bit count to size_t before they multiply it.
template <typename T> T *Allocate(std::size_t count) {
  return static_cast<T *>(emsc_HeapMalloc(count * sizeof(T)));
}

// The values are placed by position, so their order must follow the members of Eevg_DeviceColor:
// the index moves from first place to fourth.
Eevg_DeviceColor DeviceColor(const Eevg_Color &color) {
  return {color.red, color.green, color.blue, color.index, color.opacity};
}

// Frees everything the drawing owns but the strip file, and the record.
void FreeDrawing(Eevg_Drawing *drawing) {
  // Also called by eevg_DrawingInit on a half-built drawing, so a buffer pointer must be either
  // null or owned by the drawing. The control, the graphics operations and the world corners are
  // left alone, as they belong to the caller.
  gfx::FreeGlyphBlock(drawing->text);
  emsc_HeapFree(drawing->path.polygonStarts);
  emsc_HeapFree(drawing->path.points);
  emsc_HeapFree(drawing->fill.scanLineBuffer);
  emsc_HeapFree(drawing->fill.gather.runs);
  emsc_HeapFree(drawing->curve.curveStack);
  emsc_HeapFree(drawing->curve.curveMemoHashes);
  emsc_HeapFree(drawing->curve.curveMemos);
  emsc_HeapFree(drawing->curve.curveMoreHashes);
  emsc_HeapFree(drawing->curve.curveMoreMemos);
  emsc_HeapFree(drawing->line.lineColours);
  emsc_HeapFree(drawing->text.textColours);
  emsc_HeapFree(drawing->wide.widePolygonBuffer);
  emsc_HeapFree(drawing->wide.widePoints);
  emsc_HeapFree(drawing->line.dashes);
  emsc_HeapFree(drawing->line.subDashes);
  emsc_HeapFree(drawing->line.widths);
  emsc_HeapFree(drawing->line.subWidths);
  emsc_HeapFree(drawing->line.drawWidths);
  emsc_HeapFree(drawing->wide.wideRing);
  emsc_HeapFree(drawing->wide.wideWork);
  emsc_HeapFree(drawing->line.lineDashWork);
  emsc_HeapFree(drawing->line.partPhases);
  // The record goes last, because the pointers above are read through it.
  emsc_HeapFree(drawing);
}

// Stores a pixel clip window after checking that it overlaps the device; reports "Nonsense Clip
// Window" under eevg_SetClipWindow.
bool SetClipPixels(Eevg_Drawing *drawing, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                   Eerr_ErrorReport **err) {
  // The corners may come in either order, as a world axis that runs backwards swaps them: 300 and
  // 100 become the range 100 to 300.
  const int32_t xMin = std::min(x1, x2), xMax = std::max(x1, x2);
  const int32_t yMin = std::min(y1, y2), yMax = std::max(y1, y2);
  // (In 64 bits: the last pixel of a side of INT32_MIN pixels is no 32-bit number.)
  const int64_t right = int64_t{drawing->view.deviceWidth} - 1, top = int64_t{drawing->view.deviceHeight} - 1;
  // A device without pixels has no window to overlap.
  if (right < 0 || top < 0 || xMax < 0 || yMax < 0 || xMin > right || yMin > top) {
    lower::Report(err, "eevg_SetClipWindow", 1, "Nonsense Clip Window");
    return false;
  }
  // Nothing has been stored before this point, so a refused window leaves the earlier one in
  // force. On a device 800 pixels wide, a window from -50 to 900 is cut to 0 to 799.
  drawing->view.clipXMin = std::max(xMin, 0);
  drawing->view.clipYMin = std::max(yMin, 0);
  drawing->view.clipXMax = static_cast<int32_t>(std::min<int64_t>(xMax, right));
  drawing->view.clipYMax = static_cast<int32_t>(std::min<int64_t>(yMax, top));
  // The same window in sub-pixels, which must be kept in step with the pixel one. subPixelShift
  // has to be set before the first call. With a shift of 3, pixel 799 becomes 6392, the first
  // sub-pixel of the last column.
  drawing->view.subClipXMin = drawing->view.clipXMin << drawing->view.subPixelShift;
  drawing->view.subClipYMin = drawing->view.clipYMin << drawing->view.subPixelShift;
  drawing->view.subClipXMax = drawing->view.clipXMax << drawing->view.subPixelShift;
  drawing->view.subClipYMax = drawing->view.clipYMax << drawing->view.subPixelShift;
  return true;
}

// A world coordinate in whole device pixels from the window's first corner, truncated; values
// outside the 32-bit range are held at its ends so that the overlap test still sees them.
int32_t TruncatedPixel(double value) {
  // This test must come first: comparisons with NaN are false, so NaN would pass both range checks
  // and reach a cast that is undefined for it.
  if (std::isnan(value)) return INT32_MIN;
  if (value >= 2147483647.0) return INT32_MAX;
  if (value <= -2147483648.0) return INT32_MIN;
  // The cast cuts towards zero: 12.9 gives 12 and -0.7 gives 0.
  return static_cast<int32_t>(value);
}

} // namespace

namespace taviron::graphics {

// Makes room for the given totals of points and parts, not for that many more. The contents and
// counts are kept, and a buffer that is large enough is not touched. On false the path is still
// usable, with capacities that match its buffers.
bool ReservePoints(Eevg_PathBuffer &path, int32_t points, int32_t parts) {
  if (points < 0 || parts < 0) return false;
  int32_t pointCapacity = path.pointCapacity;
  if (points > pointCapacity) {
    // Grows by half, or straight to the request if that is more, so that repeated small requests
    // do not reallocate each time. From 1000 points, a request for 1001 gives 1500 and a request
    // for 4000 gives 4000. The sum is made in 64 bits because it could pass INT32_MAX.
    const int64_t grown = static_cast<int64_t>(pointCapacity) + pointCapacity / 2;
    // A point takes two 32-bit numbers, 8 bytes, so this bound keeps the size of the buffer in
    // bytes within INT32_MAX.
    pointCapacity = static_cast<int32_t>(std::min<int64_t>(std::max<int64_t>(grown, points), INT32_MAX / 8));
    // The bound can leave the capacity below the request; that is refused before either buffer is
    // reallocated.
    if (pointCapacity < points) return false;
  }
  int32_t partCapacity = path.polygonStartCapacity;
  if (parts > partCapacity) {
    const int64_t grown = static_cast<int64_t>(partCapacity) + partCapacity / 2;
    // Here an entry takes 4 bytes and the buffer has one entry more than its capacity, hence the
    // further 1 taken off the bound.
    partCapacity = static_cast<int32_t>(std::min<int64_t>(std::max<int64_t>(grown, parts), INT32_MAX / 4 - 1));
    if (partCapacity < parts) return false;
  }
  if (pointCapacity != path.pointCapacity) {
    // The result goes to a local first: when the reallocation fails, the old block is still valid
    // and path.points must go on pointing to it.
    void *grown =
        emsc_HeapRealloc(path.points, static_cast<std::size_t>(pointCapacity) * 2 * sizeof(int32_t));
    if (!grown) return false;
    // Pointer and capacity are stored before the parts are tried. If the second reallocation
    // fails, the path simply has a larger point buffer than it needed.
    path.points = static_cast<int32_t *>(grown);
    path.pointCapacity = pointCapacity;
  }
  if (partCapacity != path.polygonStartCapacity) {
    void *grown =
        emsc_HeapRealloc(path.polygonStarts, (static_cast<std::size_t>(partCapacity) + 1) * sizeof(int32_t));
    if (!grown) return false;
    path.polygonStarts = static_cast<int32_t *>(grown);
    path.polygonStartCapacity = partCapacity;
  }
  return true;
}

// Converts a line measure to eighths of a device pixel, by the unit set for the drawing. Unit 1 is
// pixels, unit 2 thousandths of the device width, unit 3 world lengths along x; another unit gives
// 0. With unit 2 on a device 800 pixels wide, a value of 5 is 4 pixels and gives 32.
int32_t LineUnitsToPixels(const Eevg_LineState &line, const Eevg_View &view, double value) {
  double pixels;
  // Just the low 16 bits choose the unit; higher bits are ignored.
  switch (line.lineWidthUnit & 0xffff) {
    case 1:
      pixels = value;
      break;
    case 2:
      pixels = view.deviceWidth * value / 1000.0;
      break;
    case 3:
      // A length, whichever way the world's x axis runs on the device.
      pixels = std::fabs(view.scaleX) * value;
      break;
    default:
      return 0;
  }
  // TruncatedPixel cuts the fraction of an eighth and holds huge widths at the ends of the 32-bit
  // range, so the result cannot wrap.
  return TruncatedPixel(pixels * 8.0);
}


} // namespace taviron::graphics

extern "C" {

// Checks its input, builds the record, then sets clip window, world transform and buffers in that
// order, since later steps read what earlier ones stored. A failure frees what was built, reports
// and returns null. The drawing keeps the pointers to the control, the graphics operations and the
// world corners, so these must outlive its use of them. The caller releases the result with
// eevg_DrawingFree.
Eevg_Drawing *eevg_DrawingInit(Eevg_Control *control, Eevg_DeviceInfo *device,
                               Eevg_WorldInfo *world, Eevg_GrIOInfo *grIOInfo,
                               Eerr_ErrorReport **err) try {
  static const char *reporter = "eevg_DrawingInit";
  lower::Clear(err);
  if (!control) {
    lower::Report(err, reporter, 1, "NULL Eevg Control Pointer");
    return nullptr;
  }
  if (!device) {
    lower::Report(err, reporter, 2, "NULL Eevg Device Pointer");
    return nullptr;
  }
  if (!world) {
    lower::Report(err, reporter, 3, "NULL Eevg World Pointer");
    return nullptr;
  }
  if (!grIOInfo) {
    lower::Report(err, reporter, 4, "NULL Eevg Graphics Pointer");
    return nullptr;
  }
  // Device type 1 goes through a strip file and needs both block operations, whether or not it is
  // anti-aliased.
  if (device->deviceType == 1 && (!grIOInfo->getBlock || !grIOInfo->putBlock)) {
    lower::Report(err, reporter, 14, "NULL Eevg Graphics Get/Put Block Pointer");
    return nullptr;
  }
  // On the other device types anti-aliasing needs to read pixels as well as write them, so one of
  // the two operations is not enough.
  if (device->antiAlias && device->deviceType != 1 && (!grIOInfo->getPixel || !grIOInfo->putPixel)) {
    lower::Report(err, reporter, 15, "NULL Eevg Graphics Get/Put Pixel Pointer");
    return nullptr;
  }
  // The strip file holds 16-bit sizes and cuts the image into strips and blocks; a block is
  // never wider than the widest image it can hold.
  if (device->deviceType == 1 && (device->stripRows < 1 || device->burnInValue < 1 || device->burnInValue > 65535 ||
                                  device->width > 65535 || device->height > 65535)) {
    lower::Report(err, reporter, 16, "Invalid strip file device description");
    return nullptr;
  }

  // Shapes are converted to sub-pixels within +-kShapeSafeLimit: a device wider or higher than
  // that reaches has pixels no shape could be drawn on.
  constexpr int32_t kLargestSide = gfx::kShapeSafeLimit >> gfx::kSubPixelShift;
  if (device->width > kLargestSide || device->height > kLargestSide) {
    lower::Report(err, reporter, 17, "Device larger than %d pixels on a side", kLargestSide);
    return nullptr;
  }

  // The failure paths below hand the record to FreeDrawing before its later buffers are assigned,
  // and several counts are not set here, so this code depends on the record starting out as zeros.
  auto *drawing = Allocate<Eevg_Drawing>(1);
  if (drawing) {
    drawing->line.lineColours = Allocate<Eevg_DeviceColor>(1);
    drawing->text.textColours = Allocate<Eevg_DeviceColor>(1);
    drawing->line.dashes = Allocate<double>(4);
    drawing->line.subDashes = Allocate<int32_t>(4);
    drawing->line.widths = Allocate<double>(2);
    drawing->line.subWidths = Allocate<int32_t>(2);
    drawing->line.drawWidths = Allocate<int32_t>(2);
    drawing->wide.widePolygonBuffer = Allocate<uint8_t>(gfx::kWidePolygonBufferSize);
  }
  // One test covers the whole group: the allocations that worked are released together through
  // FreeDrawing, which needs the record itself to exist.
  if (!drawing || !drawing->line.lineColours || !drawing->text.textColours || !drawing->line.dashes ||
      !drawing->line.subDashes || !drawing->line.widths || !drawing->line.subWidths ||
      !drawing->line.drawWidths || !drawing->wide.widePolygonBuffer) {
    if (drawing) FreeDrawing(drawing);
    lower::Report(err, reporter, 5, "Error allocating Eevg Drawing Record");
    return nullptr;
  }
  drawing->control = control;
  drawing->output.grIOInfo = grIOInfo;
  drawing->view.deviceWidth = device->width;
  drawing->view.deviceHeight = device->height;
  // The two path capacities are set before their buffers exist; the allocations further down take
  // their sizes from them.
  drawing->path.pointCapacity = gfx::kInitialPointCapacity;
  drawing->path.polygonStartCapacity = gfx::kInitialPointCapacity;
  drawing->line.lineColourCapacity = 1;
  drawing->text.textColourCapacity = 1;
  // The dash arrays have four elements for a capacity of 2, so one unit of dash capacity stands
  // for two numbers. The width arrays have one number for each unit.
  drawing->line.dashCapacity = 2;
  drawing->line.widthCapacity = 2;
  drawing->output.overrideActive = 0;
  drawing->output.opaqueFallback = 1;
  drawing->wide.wideLastX = -32000;
  drawing->wide.wideLastY = -32000;

  // The record already exists here, so unlike the checks above this one has to free it before
  // returning.
  if (device->colorMode != EEVG_TRUECOLOR && device->colorMode != EEVG_PSEUDOCOLOR) {
    FreeDrawing(drawing);
    lower::Report(err, reporter, 6, "Invalid Drawing Color Mode");
    return nullptr;
  }
  drawing->output.pseudoColour = device->colorMode == EEVG_PSEUDOCOLOR ? 1 : 0;

  drawing->line.lineWidthUnit = device->lineWidthUnit;
  drawing->output.antiAlias = device->antiAlias;
  if (!device->antiAlias) drawing->fill.antiAliasMask = 7;
  drawing->output.deviceType2 = device->deviceType == 2 ? 1 : 0;
  drawing->output.stripFileInUse = device->deviceType == 1 ? 1 : 0;
  // A side of no pixels or fewer has no last pixel; it is refused below.
  drawing->view.deviceXMax = static_cast<int32_t>(std::max<int64_t>(int64_t{device->width} - 1, INT32_MIN));
  drawing->view.deviceYMax = static_cast<int32_t>(std::max<int64_t>(int64_t{device->height} - 1, INT32_MIN));
  // SetClipPixels shifts by this value, so it must be set before the call below.
  drawing->view.subPixelShift = gfx::kSubPixelShift;
  {
    Eerr_ErrorReport *inner = nullptr;
    // The first clip window is the whole device. A device with a side of 0 pixels fails here,
    // because its last pixel would be -1.
    if (!SetClipPixels(drawing, 0, 0, drawing->view.deviceXMax, drawing->view.deviceYMax, &inner)) {
      FreeDrawing(drawing);
      lower::ReportChained(err, inner, reporter, 7, "Error setting drawing clip window");
      return nullptr;
    }
  }

  drawing->curve.curveShift = 1;
  drawing->curve.curveSecond = 1;
  drawing->curve.curveFlatness = 2;
  drawing->curve.curveStackCapacity = gfx::kCurveStackCapacity;
  // A stack entry takes eight 32-bit numbers.
  drawing->curve.curveStack = Allocate<int32_t>(static_cast<std::size_t>(gfx::kCurveStackCapacity) * 8);
  if (!drawing->curve.curveStack) {
    FreeDrawing(drawing);
    lower::Report(err, reporter, 8, "Error allocating drawing local stack");
    return nullptr;
  }

  {
    Eerr_ErrorReport *inner = nullptr;
    // eevg_World divides the device size set above by the world's span. If a corner is missing the
    // call is skipped and inner stays null, so the test below looks at the corners again.
    if (world->lowerLeft && world->upperRight)
      eevg_World(drawing, world->lowerLeft->x, world->lowerLeft->y, world->upperRight->x,
                 world->upperRight->y, &inner);
    if (inner || !world->lowerLeft || !world->upperRight) {
      FreeDrawing(drawing);
      lower::ReportChained(err, inner, reporter, 10, "Error setting world for drawing");
      return nullptr;
    }
  }

  // Two numbers for a point, the same layout that ReservePoints keeps when it grows the buffer.
  drawing->path.points = Allocate<int32_t>(static_cast<std::size_t>(drawing->path.pointCapacity) * 2);
  if (!drawing->path.points) {
    FreeDrawing(drawing);
    lower::Report(err, reporter, 11, "Error allocating drawing polygon point buffer");
    return nullptr;
  }
  // One entry more than the capacity, as in ReservePoints; the two sizes must stay in agreement.
  drawing->path.polygonStarts =
      Allocate<int32_t>(static_cast<std::size_t>(drawing->path.polygonStartCapacity) + 1);
  if (!drawing->path.polygonStarts) {
    FreeDrawing(drawing);
    lower::Report(err, reporter, 12, "Error allocating drawing text point buffer");
    return nullptr;
  }

  // The device description is copied because eevg_DrawingEnd needs its colour mode long after this
  // call. The operations are copied too, though ending the drawing goes through the caller's own
  // record.
  drawing->output.deviceCopy = *device;
  drawing->output.grIOInfoCopy = *grIOInfo;
  drawing->view.worldLowerLeft = world->lowerLeft;
  drawing->view.worldUpperRight = world->upperRight;

  // The strip file is opened as the last step that can fail. FreeDrawing does not release it, so a
  // new failure path placed after this block would have to do so itself.
  if (device->deviceType == 1) {
    // The name is a heap string owned here and freed on both paths. It must be shorter than the
    // array in the record, to leave room for the closing zero that strcpy writes.
    char *name = efio_TempNameInTmpdir("htfT.");
    if (!name || std::strlen(name) >= sizeof drawing->output.stripFileName) {
      emsc_HeapFree(name);
      FreeDrawing(drawing);
      lower::Report(err, reporter, 13, "Unable to allocate htfFileName");
      return nullptr;
    }
    std::strcpy(drawing->output.stripFileName, name);
    emsc_HeapFree(name);
    Eerr_ErrorReport *inner = nullptr;
    // Three bands for true colour, one for pseudo colour. eevg_DrawingEnd works out the same
    // number from its copy of the device, and the two must agree.
    if (gfx::StripFileOpen(drawing->output, device->colorMode == EEVG_TRUECOLOR ? 3 : 1, &inner) != 0) {
      FreeDrawing(drawing);
      lower::ReportChained(err, inner, reporter, 14, "Unable to Complete HTF Initialization");
      return nullptr;
    }
  }

  drawing->text.textFillOrder = gfx::PreferredTextFillOrder();
  // A preference below 1 is raised to 1: no mitre is shorter than the line is wide, so a smaller
  // limit would have no meaning.
  drawing->wide.mitreLimit = std::max(gfx::PreferredMitreLimit(), 1.0);
  // Replaces the value set earlier: the fallback is on when the device has none of the three
  // operations named here, and a single one of them turns it off.
  drawing->output.opaqueFallback =
      (!grIOInfo->putSpan && !grIOInfo->putPixelOpacity && !grIOInfo->putVectorOpacity) ? 1 : 0;
  return drawing;
} TAVIRON_GUARD(err, nullptr)

int32_t eevg_DrawingEnd(Eevg_Drawing *drawing, Eerr_ErrorReport **err) try {
  // Ends the output but keeps the record, which still has to go to eevg_DrawingFree. The result is
  // the device's own, or -1 when just the strip file failed.
  lower::Clear(err);
  if (!drawing) {
    lower::Report(err, "eevg_DrawingEnd", 1, kNullDrawing);
    return -1;
  }
  // The device ends its drawing (and flushes what it holds) even when the strip file failed;
  // both failures reach the caller, the device's above the strip file's.
  bool stripFailed = false;
  lower::CalleeReport strip;
  // Both are tested because a drawing can use a strip file that is no longer open; that case goes
  // to the branch below.
  if (drawing->output.stripFileInUse && drawing->output.stripFile) {
    const int32_t bands = drawing->output.deviceCopy.colorMode == EEVG_TRUECOLOR ? 3 : 1;
    drawing->output.pseudoColour = bands == 3 ? 0 : 1;
    // A file that was not released whole is not burnt in.
    stripFailed = gfx::StripFileRelease(drawing->output, &strip) != 0 ||
                  gfx::StripFileBurnIn(drawing, bands, &strip) != 0;
    // Remembered in the drawing, so that a later call that finds no open strip file reports the
    // loss instead of passing for a success.
    drawing->output.stripLost = stripFailed ? 1 : 0;
  } else if (drawing->output.stripLost) {
    // The file is gone with what it recorded: ending again burns in nothing.
    lower::Report(&strip, "eevg_DrawingEnd", 2, "The strip file was lost: the drawing was not burnt in");
    stripFailed = true;
  }
  int32_t result = 0;
  lower::CalleeReport ended;
  // The operation is optional; a device without it counts as ended with result 0.
  if (drawing->output.grIOInfo && drawing->output.grIOInfo->drawingEnd)
    result = drawing->output.grIOInfo->drawingEnd(drawing->output.grIOInfo->userData, &ended);
  // The order matters: the strip file's report is passed on first, so the device's comes to lie
  // above it.
  lower::PassOn(err, strip);
  lower::PassOn(err, ended);
  // A failure code from the device wins over the strip file's: with both failed and a device
  // result of 5, the caller gets 5.
  return stripFailed && result == 0 ? -1 : result;
} TAVIRON_GUARD(err, -1)

void eevg_DrawingFree(Eevg_Drawing **drawing, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // Takes the address of the caller's pointer so that it can be set to null at the end; a second
  // call with the same variable then reports a null drawing and frees nothing twice.
  if (!drawing || !*drawing) {
    lower::Report(err, "eevg_DrawingFree", 1, kNullDrawing);
    return;
  }
  // A file that is still open, as when eevg_DrawingEnd was not called, is released before its name
  // is unlinked and before the record that holds both is freed.
  if ((*drawing)->output.stripFile) gfx::StripFileRelease((*drawing)->output, err);
  // A strip file that was not burnt in (or whose burn-in never ran) is not kept.
  if ((*drawing)->output.stripFileInUse && (*drawing)->output.stripFileName[0])
    efio_FileUnlink((*drawing)->output.stripFileName, nullptr);
  FreeDrawing(*drawing);
  *drawing = nullptr;
} TAVIRON_GUARD_VOID(err)

uint8_t *eevg_DrawingGetScanLineBuf(Eevg_Drawing *drawing, Eerr_ErrorReport **err) try {
  static const char *reporter = "eevg_DrawingGetScanLineBuf";
  lower::Clear(err);
  if (!drawing) {
    lower::Report(err, reporter, 1, kNullDrawing);
    return nullptr;
  }
  return gfx::ScanLineBuffer(drawing->fill, drawing->view.deviceWidth, err);
} TAVIRON_GUARD(err, nullptr)

void eevg_World(Eevg_Drawing *drawing, double x1, double y1, double x2, double y2,
                Eerr_ErrorReport **err) try {
  static const char *reporter = "eevg_World";
  lower::Clear(err);
  if (!drawing) {
    lower::Report(err, reporter, 1, kNullDrawing);
    return;
  }
  // Either span may be negative, which turns that axis round and gives a negative scale. Spans
  // shorter than 1e-10 are refused, as the scales divide by them.
  const double dx = x2 - x1, dy = y2 - y1;
  // Corners that are no finite numbers, or a span that overflows, give no transform.
  if (!(std::fabs(dx) >= 1e-10) || !(std::fabs(dy) >= 1e-10) || !std::isfinite(dx) ||
      !std::isfinite(dy)) {
    // NaN ends up here too, because the test above negates "at least 1e-10", which is false for
    // NaN. The earlier transform stays in place.
    lower::Report(err, reporter, 2, "Invalid World Coordinate System");
    return;
  }
  drawing->view.worldX1 = x1;
  drawing->view.worldY1 = y1;
  drawing->view.worldX2 = x2;
  drawing->view.worldY2 = y2;
  // One less than the device size, so that the second corner falls on the last pixel and not one
  // past it. With x from 10 to 110 on 201 pixels, the scale is 200 / 100 = 2.
  drawing->view.scaleX = (drawing->view.deviceWidth - 1) / dx;
  drawing->view.scaleY = (drawing->view.deviceHeight - 1) / dy;
  // The half makes a later cut to whole pixels round to the nearest one. In the same world the
  // offset is -10 * 2 + 0.5 = -19.5, so x = 60 gives 100.5 and lands on pixel 100.
  drawing->view.offsetX = -x1 * drawing->view.scaleX + 0.5;
  drawing->view.offsetY = -y1 * drawing->view.scaleY + 0.5;
  drawing->view.inverseScaleX = 1.0 / drawing->view.scaleX;
  drawing->view.inverseScaleY = 1.0 / drawing->view.scaleY;
  drawing->view.originX = x1;
  drawing->view.originY = y1;
} TAVIRON_GUARD_VOID(err)

void eevg_SetClipWindow(Eevg_Drawing *drawing, const Eevg_Coord *corner1,
                        const Eevg_Coord *corner2, Eerr_ErrorReport **err) try {
  static const char *reporter = "eevg_SetClipWindow";
  lower::Clear(err);
  if (!drawing) {
    lower::Report(err, reporter, 1, kNullDrawing);
    return;
  }
  if (!corner1 || !corner2) {
    lower::Report(err, reporter, 3, "Invalid input clip window corner");
    return;
  }
  // Measured from the first world corner without the half pixel of offsetX and offsetY, so a
  // corner at 100.7 pixels is cut to 100. Under a negative scale the corners change sides, which
  // SetClipPixels puts right.
  const double corners[4] = {(corner1->x - drawing->view.worldX1) * drawing->view.scaleX,
                             (corner1->y - drawing->view.worldY1) * drawing->view.scaleY,
                             (corner2->x - drawing->view.worldX1) * drawing->view.scaleX,
                             (corner2->y - drawing->view.worldY1) * drawing->view.scaleY};
  // A corner that is no number lies nowhere: the drawing keeps its window.
  if (std::any_of(corners, corners + 4, [](double v) { return std::isnan(v); })) {
    // The same two reports that a window off the device produces, so the caller sees one kind of
    // failure for both.
    lower::Report(err, reporter, 1, "Nonsense Clip Window");
    lower::Report(err, reporter, 2, "Error setting Clip Window for drawing");
    return;
  }
  if (!SetClipPixels(drawing, TruncatedPixel(corners[0]), TruncatedPixel(corners[1]),
                     TruncatedPixel(corners[2]), TruncatedPixel(corners[3]), err))
    lower::Report(err, reporter, 2, "Error setting Clip Window for drawing");
} TAVIRON_GUARD_VOID(err)

void eevg_PointConvertToDevice(Eevg_Drawing *drawing, double x, double y, double *dx, double *dy,
                               Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!drawing) {
    lower::Report(err, "eevg_PointConvertToDevice", 1, kNullDrawing);
    return;
  }
  // A position: the first world corner is taken off before scaling, and no half pixel is added.
  // With x from 10 to 110 on 201 pixels, x = 60 gives 100. Either output may be null when the
  // caller wants one axis.
  if (dx) *dx = (x - drawing->view.worldX1) * drawing->view.scaleX;
  if (dy) *dy = (y - drawing->view.worldY1) * drawing->view.scaleY;
} TAVIRON_GUARD_VOID(err)

void eevg_PointScaleToDevice(Eevg_Drawing *drawing, double x, double y, double *dx, double *dy,
                             Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!drawing) {
    lower::Report(err, "eevg_PointScaleToDevice", 1, kNullDrawing);
    return;
  }
  // A distance, so the world's origin plays no part: in the same world 60 gives 120. The sign of
  // the scale is kept, so a distance turns negative on a reversed axis.
  if (dx) *dx = x * drawing->view.scaleX;
  if (dy) *dy = y * drawing->view.scaleY;
} TAVIRON_GUARD_VOID(err)

void eevg_DrawingGetDeviceSize(Eevg_Drawing *drawing, int32_t *width, int32_t *height,
                               Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!drawing) {
    lower::Report(err, "eevg_DrawingGetDeviceSize", 1, kNullDrawing);
    return;
  }
  if (width) *width = drawing->view.deviceWidth;
  if (height) *height = drawing->view.deviceHeight;
} TAVIRON_GUARD_VOID(err)

int32_t eevg_LineUnitsToPixels(Eevg_Drawing *drawing, double value) try {
  // A null drawing gives 0 without a report, which the caller cannot tell from an unknown unit or
  // a width of zero.
  return drawing ? gfx::LineUnitsToPixels(drawing->line, drawing->view, value) : 0;
} TAVIRON_GUARD_QUIET(0)

void eevg_DrawingSetPixelSize(Eevg_Drawing *drawing, int32_t sizeX, int32_t sizeY) try {
  if (!drawing) return;
  drawing->view.pixelSizeX = sizeX;
  drawing->view.pixelSizeY = sizeY;
} TAVIRON_GUARD_QUIET_VOID

void eevg_DrawingSetUsingWorldTransform(Eevg_Drawing *drawing, int32_t flag) try {
  if (drawing) drawing->view.usingWorldTransform = flag;
} TAVIRON_GUARD_QUIET_VOID

int32_t eevg_TestOpaque(int32_t opacity) try { return opacity > 254 ? 1 : 0; } TAVIRON_GUARD_QUIET(0)

void eevg_ColorOverride(Eevg_Drawing *drawing, const Eevg_Color *color, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!drawing) {
    // The report carries the name eevg_OverrideColor, not this function's name, so search for that
    // text when tracing the message.
    lower::Report(err, "eevg_OverrideColor", 1, kNullDrawing);
    return;
  }
  // A null colour is how the override is switched off. The stored colours stay behind but are
  // marked inactive by the flag.
  if (!color) {
    drawing->output.overrideActive = 0;
    return;
  }
  drawing->output.overrideActive = 1;
  // The colour is copied, both as given and in device order, so the caller may change or release
  // its own afterwards; the two copies must be set together.
  drawing->output.overrideColour = *color;
  drawing->output.overrideDeviceColour = DeviceColor(*color);
} TAVIRON_GUARD_VOID(err)

void eevg_MovePointsToLocalPointers(Eevg_Drawing *drawing, Eerr_ErrorReport **err,
                                    int32_t *polygonCount, int32_t *polygonStartCapacity,
                                    int32_t **polygonStarts, int32_t *pointCount,
                                    int32_t *pointCapacity, int32_t **points) try {
  // Hands the path's buffers, counts and capacities to the caller, who owns the two buffers from
  // then on and has to free them. The drawing goes on with empty buffers of the same size.
  static const char *reporter = "eevg_MovePointsToLocalPointers";
  lower::Clear(err);
  if (!drawing) {
    lower::Report(err, reporter, 1, kNullDrawing);
    return;
  }
  if (!polygonCount || !polygonStartCapacity || !polygonStarts || !pointCount || !pointCapacity ||
      !points) {
    lower::Report(err, reporter, 2, "Invalid output pointer");
    return;
  }
  // Both replacements are obtained before anything is handed over, so a failed allocation leaves
  // the drawing and the caller's variables as they were.
  auto *freshStarts = Allocate<int32_t>(static_cast<std::size_t>(drawing->path.polygonStartCapacity) + 1);
  if (!freshStarts) {
    lower::Report(err, reporter, 5, "Unable to allocate temporary polstarts array");
    return;
  }
  auto *freshPoints = Allocate<int32_t>(static_cast<std::size_t>(drawing->path.pointCapacity) * 2);
  if (!freshPoints) {
    emsc_HeapFree(freshStarts);
    lower::Report(err, reporter, 6, "Unable to allocate temporary points array");
    return;
  }
  *polygonCount = drawing->path.polygonCount;
  *polygonStartCapacity = drawing->path.polygonStartCapacity;
  *polygonStarts = drawing->path.polygonStarts;
  *pointCount = drawing->path.pointCount;
  *pointCapacity = drawing->path.pointCapacity;
  *points = drawing->path.points;
  // The capacities in the path need no change, because the fresh buffers were made to the same
  // sizes. Without the swap the drawing and the caller would both own, and free, the old ones.
  drawing->path.polygonStarts = freshStarts;
  drawing->path.points = freshPoints;
  drawing->path.polygonCount = 0;
  drawing->path.pointCount = 0;
} TAVIRON_GUARD_VOID(err)

} // extern "C"
