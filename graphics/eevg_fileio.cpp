// The file device: graphics-output callbacks that draw into unsigned 8-bit raster layers, and the
// RGB pixel rectangles of its blocks.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <utility>
#include <algorithm>

#include "eevg.h"
#include "eevg_internal.h"
#include "eimg.h"
#include "emsc.h"
#include "internal.h"

namespace lower = taviron::lower;

namespace {

// The user data of the file device.
struct RGBLayerDescription {
  // Set once by eevg_GrIOInfoInitFile, which accepts two values. EEVG_TRUECOLOR makes the
  // callbacks use three layers; EEVG_PSEUDOCOLOR makes them use the red one alone.
  int32_t colorMode;
  // In pseudocolour this layer holds colour indexes instead of red intensities. The layers are
  // borrowed: FreeDescription leaves them alone, so they must outlive the device record.
  Eimg_Layer *red;
  Eimg_Layer *green;
  Eimg_Layer *blue;
  // Owned by the description, unlike the layers, and reused from one pixel to the next so that a
  // vector does not allocate for each pixel it places.
  Egda_BaseData *pixelRect; // one by one, made on the first single-pixel write
};

constexpr const char *kNoDescription = "Invalid input RGB LayerDescription";

// A pixel coordinate truncated toward zero, held inside the 32-bit range.
int32_t Truncate(double value) {
  // NaN has to be caught first: it fails both range tests below and would reach the cast, whose
  // result is undefined for it.
  if (std::isnan(value)) return 0;
  // Casting a double outside the int32_t range is undefined, so both limits are clamped before the
  // cast. Within them -3.7 becomes -3 and 3.7 becomes 3.
  if (value >= 2147483647.0) return INT32_MAX;
  if (value <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(value);
}

// The walk of WalkVector; with bounds (xMin, yMin, xMax, yMax) it places the first pixel and
// then only the pixels whose major-axis coordinate lies within them, each where the whole walk
// would place it.
bool WalkWithin(int32_t firstX, int32_t firstY, int32_t secondX, int32_t secondY,
                bool (*place)(void *context, int32_t x, int32_t y), void *context,
                const int32_t *bounds) {
  // Held in 64 bits because the distance between two 32-bit coordinates can reach 4294967295,
  // which would overflow int32_t.
  int64_t x0 = firstX, y0 = firstY, x1 = secondX, y1 = secondY;
  // Ordering the ends by row makes a sloped vector cover the same pixels whichever end the caller
  // names first. Equal rows are not swapped, which affects only the direction of a horizontal
  // walk.
  if (y0 > y1) {
    std::swap(x0, x1);
    std::swap(y0, y1);
  }
  // Start at (x1, y1), the end with the larger row (the second end when the rows are equal).
  const int64_t dx = std::llabs(x0 - x1), dy = std::llabs(y0 - y1);
  // Both are 0 when the ends coincide; the loop below then has no steps and the vector is the
  // single first pixel.
  const int64_t major = std::max(dx, dy), minor = std::min(dx, dy);
  const int64_t stepX = x0 > x1 ? 1 : (x0 < x1 ? -1 : 0);
  // After the swap y0 is at most y1, so this is -1 or 0 and the walk goes toward smaller rows.
  const int64_t stepY = y0 > y1 ? 1 : (y0 < y1 ? -1 : 0);
  // A straight step moves along the major axis alone. Equal distances count as major along y,
  // though such a line takes a diagonal step every time.
  const int64_t straightX = dy < dx ? stepX : 0, straightY = dy < dx ? 0 : stepY;
  int64_t x = x1, y = y1;
  // Placed without looking at the bounds, so place is called at least once for any vector.
  // PutVector relies on this to have a bad colour or description reported even when the line
  // misses the layers.
  if (!place(context, static_cast<int32_t>(x), static_cast<int32_t>(y))) return false;
  // A single diagonal step is taken as one: from major / 2 (0) it would go straight, off the
  // line, and never reach the other end.
  int64_t accumulator = major == 1 ? 1 : major / 2;
  // Each step moves one along the major axis: only the steps from first to last fall within the
  // bounds on it. The walk goes on from the step before the first as though it had come there.
  int64_t first = 1, last = major;
  // Only the major axis is clipped. The minor coordinate can still lie outside the bounds, so
  // place must cope with such pixels.
  if (bounds) {
    // This must stay the same test as the one that chose straightX and straightY, or the clipping
    // would count steps on the wrong axis.
    const bool alongX = dy < dx;
    const int64_t from = alongX ? x : y, step = alongX ? stepX : stepY;
    const int64_t low = alongX ? bounds[0] : bounds[1], high = alongX ? bounds[2] : bounds[3];
    if (step > 0) {
      // Step k lands on from + k, so the steps inside the bounds run from low - from to high -
      // from. An empty range leaves first above last and the loop does not run.
      first = std::max(first, low - from);
      last = std::min(last, high - from);
    } else if (step < 0) {
      // Going down, step k lands on from - k. With from 1000 and rows 0 to 99, first is 901 (row
      // 99) and last is 1000 (row 0), provided that the line is at least that long.
      first = std::max(first, from - high);
      last = std::min(last, from - low);
    }
    // With first at 1 no step is skipped, and with first past last nothing more is drawn, so the
    // jump ahead is needed in neither case.
    if (first > 1 && first <= last) {
      // After k steps the accumulator has taken k minors and given back a major at each
      // diagonal step: (a - 1) / major of them for a total a of at least 1.
      const int64_t k = first - 1;
      // Both k and minor can be close to 2^32, so their product can pass the int64_t range; the
      // sum is therefore formed in 128 bits.
      const __int128 total = static_cast<__int128>(accumulator) + static_cast<__int128>(k) * minor;
      // The 1 is subtracted because the loop takes a major back only when the accumulator is
      // strictly above it. With major 10, minor 3, accumulator 5 and k 4, the total is 17: one
      // diagonal and 7 left over. Stepping gives the same: 8, 11 (less 10 is 1), 4, 7.
      const int64_t diagonals = total > 0 ? static_cast<int64_t>((total - 1) / major) : 0;
      accumulator = static_cast<int64_t>(total - static_cast<__int128>(diagonals) * major);
      // The major coordinate moves on every skipped step, the minor one only on the diagonal
      // steps.
      x += alongX ? k * stepX : diagonals * stepX;
      y += alongX ? diagonals * stepY : k * stepY;
    }
  }
  // Counting from first - 1 runs the steps numbered first to last, both included, which is last -
  // first + 1 passes.
  for (int64_t i = first - 1; i < last; ++i) {
    accumulator += minor;
    // The accumulator gathers the minor distance, and a diagonal step is due once it exceeds the
    // major one. Equality still goes straight, which the division in the jump above has to match.
    if (accumulator > major) {
      x += stepX;
      y += stepY;
      accumulator -= major;
    } else {
      x += straightX;
      y += straightY;
    }
    // A refusal from place ends the walk at once; pixels already placed stay as they are.
    if (!place(context, static_cast<int32_t>(x), static_cast<int32_t>(y))) return false;
  }
  return true;
}

// The columns and rows that the description's layers hold between them (xMin, yMin, xMax, yMax);
// false when a layer it writes is missing.
bool LayerExtent(const RGBLayerDescription *description, int32_t *extent) {
  // PutVector answers false by walking without bounds. PlacePixel refuses the same descriptions,
  // so that walk stops at its first pixel and yields the proper report.
  if (!description) return false;
  const Eimg_Layer *layers[3] = {description->red, description->green, description->blue};
  const int32_t count = description->colorMode == EEVG_TRUECOLOR ? 3 : 1;
  int32_t width = 0, height = 0;
  for (int32_t i = 0; i < count; ++i) {
    if (!layers[i]) return false;
    // The largest size is taken, so with layers of different sizes a pixel within the extent may
    // still lie beyond a smaller layer.
    width = std::max(width, layers[i]->width);
    height = std::max(height, layers[i]->height);
  }
  extent[0] = 0;
  extent[1] = 0;
  // The limits are inclusive. A width of 0 gives -1 here, below the lower limit of 0, so no step
  // along x qualifies.
  extent[2] = width - 1;
  extent[3] = height - 1;
  return true;
}

// Writes one pixel of the colour at (column, row) into the description's layers.
bool PlacePixel(RGBLayerDescription *description, const Eevg_Color *color, int32_t column,
                int32_t row, Eerr_ErrorReport **err) {
  static const char *reporter = "placePixel";
  lower::Clear(err);
  if (!description) {
    lower::Report(err, reporter, 1, kNoDescription);
    return false;
  }
  if (!color) {
    lower::Report(err, reporter, 2, "Invalid input color");
    return false;
  }
  // A reference, so that replacing or creating the rectangle below updates the description and the
  // next pixel finds it.
  Egda_BaseData *&rect = description->pixelRect;
  // The write below stores a single byte through origin, so a rectangle of any other shape or
  // pixel type is replaced first.
  if (rect && (rect->rows != 1 || rect->columns != 1 || rect->pixelType != EGDA_TYPE_U8)) {
    Eerr_ErrorReport *inner = nullptr;
    eimg_PixelRectDelete(rect, &inner);
    // Cleared before the report is examined, so that the description does not keep a pointer to a
    // rectangle already handed over for deletion.
    rect = nullptr;
    if (inner) {
      lower::ReportChained(err, inner, reporter, 3, "Error returned from eimg_PixelRectDelete");
      return false;
    }
  }
  if (!rect) {
    Eerr_ErrorReport *inner = nullptr;
    rect = eimg_PixelRectCreate(1, 1, EGDA_TYPE_U8, &inner);
    if (!rect) {
      lower::ReportChained(err, inner, reporter, 4, "Error returned from eimg_PixelRectCreate");
      return false;
    }
  }
  struct Plane {
    Eimg_Layer *layer;
    // Just the low eight bits reach the layer: 300 is stored as 44 and -1 as 255.
    int32_t value;
    int32_t missingCode, writeCode;
    const char *missing, *failed;
  };
  // Writes the value of each plane into its layer.
  auto write = [&](const Plane *planes, std::size_t count) {
    // Planes are written in order and the first failure stops the loop, so a failure on green
    // leaves red already changed.
    for (std::size_t i = 0; i < count; ++i) {
      const Plane &plane = planes[i];
      if (!plane.layer) {
        lower::Report(err, reporter, plane.missingCode, "%s", plane.missing);
        return false;
      }
      *rect->origin = static_cast<uint8_t>(plane.value & 0xff);
      Eerr_ErrorReport *inner = nullptr;
      if (eimg_LayerRasterPixelRectSet(plane.layer, column, row, 1, 1, rect, &inner) != 0) {
        lower::ReportChained(err, inner, reporter, plane.writeCode, "%s", plane.failed);
        return false;
      }
    }
    return true;
  };
  // The colour's index goes into the red layer; its red, green and blue values play no part, nor
  // do the other two layers.
  if (description->colorMode == EEVG_PSEUDOCOLOR) {
    const Plane index[] = {{description->red, color->index, 5, 6, "Invalid input red Layer description",
                            "Error returned from edms_PutPixel"}};
    return write(index, 1);
  }
  if (description->colorMode != EEVG_TRUECOLOR) {
    lower::Report(err, reporter, 13, "Invalid colorMode");
    return false;
  }
  const Plane planes[] = {
      {description->red, color->red, 7, 8, "Invalid input red Layer description",
       "Error returned from edms_PutPixel for red"},
      {description->green, color->green, 9, 10, "Invalid input green Layer description",
       "Error returned from edms_PutPixel for green"},
      {description->blue, color->blue, 11, 12, "Invalid input blue Layer description",
       "Error returned from edms_PutPixel for blue"},
  };
  return write(planes, 3);
}

void PutPixel(void *userData, const Eevg_Color *color, const double *position,
              Eerr_ErrorReport **err) {
  static const char *reporter = "putPixel";
  lower::Clear(err);
  if (!color) {
    lower::Report(err, reporter, 1, "Invalid input color");
    return;
  }
  if (!position) {
    lower::Report(err, reporter, 2, "Invalid input 1st coordinate");
    return;
  }
  Eerr_ErrorReport *inner = nullptr;
  if (!PlacePixel(static_cast<RGBLayerDescription *>(userData), color, Truncate(position[0]),
                  Truncate(position[1]), &inner))
    lower::ReportCallee(err, inner, reporter, 3, "placePixel");
}

// The colour and the description are not checked here; PlacePixel refuses them at the first pixel,
// which surfaces as code 3.
void PutVector(void *userData, const Eevg_Color *color, const double *first, const double *second,
               Eerr_ErrorReport **err) {
  static const char *reporter = "putVector";
  lower::Clear(err);
  if (!first) {
    lower::Report(err, reporter, 1, "Invalid input 1st coordinate");
    return;
  }
  if (!second) {
    lower::Report(err, reporter, 2, "Invalid input 2nd coordinate");
    return;
  }
  // The state travels through the walk's context pointer because the callback is a plain function
  // pointer, so its lambda cannot capture anything.
  struct Pen {
    RGBLayerDescription *description;
    const Eevg_Color *color;
    Eerr_ErrorReport *inner;
    int64_t placed;
  } pen{static_cast<RGBLayerDescription *>(userData), color, nullptr, 0};
  // Only pixels within the layers are written: the walk keeps to their extent, so that a vector
  // reaching far past them takes no longer than one across them.
  int32_t extent[4];
  const bool bounded = LayerExtent(pen.description, extent);
  const bool done = WalkWithin(
      Truncate(first[0]), Truncate(first[1]), Truncate(second[0]), Truncate(second[1]),
      [](void *context, int32_t x, int32_t y) {
        auto *p = static_cast<Pen *>(context);
        if (!PlacePixel(p->description, p->color, x, y, &p->inner)) return false;
        ++p->placed;
        return true;
      },
      &pen, bounded ? extent : nullptr);
  // With nothing placed the failure belongs to the walk's first pixel and gets code 3; later
  // pixels get code 4. That first pixel is the end with the larger row, not necessarily the
  // caller's first coordinate.
  if (!done)
    lower::ReportCallee(err, pen.inner, reporter, pen.placed == 0 ? 3 : 4,
                        pen.placed == 0 ? "placePixel for first pixel" : "placePixel");
}

// The block's columns x0..x1 and rows y0..y1 of two corner positions.
struct Block {
  int32_t x0, y0, width, height;
};

bool BlockOf(const double *upperLeft, const double *lowerRight, Block &block) {
  // Both corners belong to the block, hence the + 1: columns 2.9 to 5.1 truncate to 2 and 5 and
  // give a width of 4. The 64-bit sums let a span too large for int32_t be detected instead of
  // overflowing.
  const int64_t x0 = Truncate(upperLeft[0]), y0 = Truncate(upperLeft[1]);
  const int64_t width = static_cast<int64_t>(Truncate(lowerRight[0])) - x0 + 1;
  const int64_t height = static_cast<int64_t>(Truncate(lowerRight[1])) - y0 + 1;
  if (width > INT32_MAX || height > INT32_MAX) return false;
  block = {static_cast<int32_t>(x0), static_cast<int32_t>(y0), static_cast<int32_t>(width),
           static_cast<int32_t>(height)};
  return true;
}

// Fills the caller's rect, or a new one when rect is null, which then belongs to the caller. After
// a failure a caller's rect is still returned, so a non-null result does not mean success; the
// report tells.
Eevg_RGBPixelRect *GetBlock(void *userData, Eevg_RGBPixelRect *rect, const double *upperLeft,
                            const double *lowerRight, Eerr_ErrorReport **err) {
  static const char *reporter = "getBlock";
  lower::Clear(err);
  auto *description = static_cast<RGBLayerDescription *>(userData);
  if (!description) {
    lower::Report(err, reporter, 1, kNoDescription);
    return nullptr;
  }
  if (!upperLeft) {
    lower::Report(err, reporter, 2, "Invalid input upperLeft coordinate");
    return nullptr;
  }
  if (!lowerRight) {
    lower::Report(err, reporter, 3, "Invalid input lowerRight coordinate");
    return nullptr;
  }
  Block block{};
  if (!BlockOf(upperLeft, lowerRight, block)) block.width = block.height = -1; // refused below
  Eerr_ErrorReport *inner = nullptr;
  Eevg_RGBPixelRect *result =
      eevg_RGBPixelRectCreateWithData(rect, block.width, block.height, description->colorMode, &inner);
  // Testing for null is not enough: eevg_RGBPixelRectCreateWithData hands back the caller's rect
  // even when it fails, and then only the report shows it.
  if (!result || inner) {
    lower::ReportChained(err, inner, reporter, 4, "Error returned from eevg_RGBPixelRectCreateWithData");
    return rect;
  }
  struct Plane {
    Eimg_Layer *layer;
    Egda_BaseData *pixels;
    int32_t missingCode, readCode;
    const char *missing, *failed;
  } planes[] = {
      {description->red, result->red, 5, 6, "Invalid input red Layer description",
       "Error returned from edms_GetPixelRectangle for red"},
      {description->green, result->green, 7, 8, "Invalid input green Layer description",
       "Error returned from edms_GetPixelRectangle for green"},
      {description->blue, result->blue, 9, 10, "Invalid input blue Layer description",
       "Error returned from edms_GetPixelRectangle for blue"},
  };
  // In pseudocolour the green and blue planes have just been removed from the result, so reading
  // must stop after red.
  const int32_t planeCount = description->colorMode == EEVG_TRUECOLOR ? 3 : 1;
  for (int32_t i = 0; i < planeCount; ++i) {
    const Plane &plane = planes[i];
    bool ok = plane.layer != nullptr;
    if (!ok)
      lower::Report(err, reporter, plane.missingCode, "%s", plane.missing);
    else if (eimg_LayerRasterPixelRectGet(plane.layer, block.x0, block.y0, block.width, block.height,
                                          plane.pixels, &inner) != 0) {
      lower::ReportChained(err, inner, reporter, plane.readCode, "%s", plane.failed);
      ok = false;
    }
    if (!ok) {
      // These differ only when the caller passed no rect. The new one is then taken apart, planes
      // before record; a caller's rect is kept, with any planes already read.
      if (result != rect) {
        eimg_PixelRectDelete(result->red, nullptr);
        eimg_PixelRectDelete(result->green, nullptr);
        eimg_PixelRectDelete(result->blue, nullptr);
        eevg_RGBPixelRectFree(&result);
        return nullptr;
      }
      return rect;
    }
  }
  return result;
}

int32_t PutBlock(void *userData, Eevg_RGBPixelRect *rect, const double *upperLeft,
                 const double *lowerRight, Eerr_ErrorReport **err) {
  static const char *reporter = "putBlock";
  lower::Clear(err);
  auto *description = static_cast<RGBLayerDescription *>(userData);
  if (!description) {
    lower::Report(err, reporter, 1, kNoDescription);
    return -1;
  }
  if (!rect) {
    lower::Report(err, reporter, 2, "Invalid input RGBPixelRect");
    return -1;
  }
  if (!upperLeft) {
    lower::Report(err, reporter, 3, "Invalid input upperLeft coordinate");
    return -1;
  }
  if (!lowerRight) {
    lower::Report(err, reporter, 4, "Invalid input lowerRight coordinate");
    return -1;
  }
  Block block{};
  // An oversized block is not reported here but in the plane check below, where it counts as a bad
  // red PixelRect, code 5.
  const bool sized = BlockOf(upperLeft, lowerRight, block);
  struct Plane {
    Eimg_Layer *layer;
    const Egda_BaseData *pixels;
    int32_t badCode, writeCode;
    const char *bad, *failed;
  } planes[] = {
      {description->red, rect->red, 5, 6, "Invalid input red PixelRect",
       "Error returned from edms_PutPixelRectangle for red"},
      {description->green, rect->green, 7, 8, "Invalid input green PixelRect",
       "Error returned from edms_PutPixelRectangle for green"},
      {description->blue, rect->blue, 9, 10, "Invalid input blue PixelRect",
       "Error returned from edms_PutPixelRectangle for blue"},
  };
  // Every plane the colour mode writes is checked before any is written, so that a refused
  // block leaves all the layers as they were.
  int32_t planeCount = 3;
  for (int32_t i = 0; i < planeCount; ++i) {
    // The mode is examined after the red plane, so a bad red plane is reported ahead of an invalid
    // mode. Lowering planeCount also limits the writing loop to red.
    if (i == 1) {
      if (description->colorMode == EEVG_PSEUDOCOLOR) {
        planeCount = 1;
        break;
      }
      if (description->colorMode != EEVG_TRUECOLOR) {
        lower::Report(err, reporter, 11, "Invalid colorMode");
        return -1;
      }
    }
    const Plane &plane = planes[i];
    // The plane must match the block exactly, since the write below passes the block's width and
    // height along with these pixels.
    if (!sized || !plane.pixels || plane.pixels->columns != block.width ||
        plane.pixels->rows != block.height) {
      lower::Report(err, reporter, plane.badCode, "%s", plane.bad);
      return -1;
    }
    if (!plane.layer) {
      // The inner report is built by hand so that a missing layer reaches the caller under the
      // same code and text as a failed write to it.
      Eerr_ErrorReport *inner = nullptr;
      lower::Report(&inner, reporter, plane.writeCode, "Invalid input %s Layer description",
                    i == 0 ? "red" : (i == 1 ? "green" : "blue"));
      lower::ReportChained(err, inner, reporter, plane.writeCode, "%s", plane.failed);
      return -1;
    }
  }
  // A write that fails here can follow successful ones, so planes before it may already hold the
  // new block.
  for (int32_t i = 0; i < planeCount; ++i) {
    const Plane &plane = planes[i];
    Eerr_ErrorReport *inner = nullptr;
    if (eimg_LayerRasterPixelRectSet(plane.layer, block.x0, block.y0, block.width, block.height,
                                     plane.pixels, &inner) != 0) {
      lower::ReportChained(err, inner, reporter, plane.writeCode, "%s", plane.failed);
      return -1;
    }
  }
  return 0;
}

int32_t DrawingEnd(void *userData, Eerr_ErrorReport **err) {
  static const char *reporter = "drawingEnd ";
  lower::Clear(err);
  auto *description = static_cast<RGBLayerDescription *>(userData);
  if (!description) {
    lower::Report(err, reporter, 1, kNoDescription);
    return -1;
  }
  struct Plane {
    Eimg_Layer *layer;
    int32_t missingCode, flushCode;
    const char *missing, *failed;
  } planes[] = {
      {description->red, 2, 3, "Invalid input red Layer description",
       "Error returned from edms_FlushDMS for red layer"},
      {description->green, 4, 5, "Invalid input green PixelRect",
       "Error returned from edms_FlushDMS for green layer"},
      {description->blue, 6, 7, "Invalid input blue PixelRect",
       "Error returned from edms_FlushDMS for blue layer"},
  };
  for (int32_t i = 0; i < 3; ++i) {
    // Red is flushed before the mode is looked at: pseudocolour is then finished, and an unknown
    // mode is reported with red already flushed.
    if (i == 1) {
      if (description->colorMode == EEVG_PSEUDOCOLOR) return 0;
      if (description->colorMode != EEVG_TRUECOLOR) {
        lower::Report(err, reporter, 8, "Invalid colorMode");
        return -1;
      }
    }
    const Plane &plane = planes[i];
    if (!plane.layer) {
      lower::Report(err, reporter, plane.missingCode, "%s", plane.missing);
      return -1;
    }
    Eerr_ErrorReport *inner = nullptr;
    if (eimg_LayerRasterFlush(plane.layer, 4, &inner) != 0) {
      lower::ReportChained(err, inner, reporter, plane.flushCode, "%s", plane.failed);
      return -1;
    }
  }
  return 0;
}

// Installed as the record's free callback. It releases what the record's userData owns, not the
// record itself or the layers.
void FreeDescription(Eevg_GrIOInfo *record) {
  if (!record) return;
  auto *description = static_cast<RGBLayerDescription *>(record->userData);
  if (description) {
    eimg_PixelRectDelete(description->pixelRect, nullptr);
    emsc_HeapFree(description);
  }
  // With the pointer cleared, a second call finds no description and frees nothing twice.
  record->userData = nullptr;
}

// Replaces a plane of another size by one of width x height (or only deletes it when keep is
// false); false with a report from the codes given.
bool SizePlane(Egda_BaseData *&plane, bool keep, int32_t width, int32_t height, int32_t deleteCode,
               int32_t createCode, const char *colour, Eerr_ErrorReport **err) {
  // Carries the public function's name, so that reports raised in this helper appear to come from
  // the function the caller used.
  static const char *reporter = "eevg_RGBPixelRectCreateWithData";
  // A plane that is kept and already has the right size passes through untouched, pixels included.
  // A wrong size leads to deletion here and creation below; without keep there is deletion alone.
  if (plane && (!keep || plane->columns != width || plane->rows != height)) {
    Eerr_ErrorReport *inner = nullptr;
    eimg_PixelRectDelete(plane, &inner);
    // The plane is a reference into the caller's rect, so it is cleared before a possible early
    // return.
    plane = nullptr;
    if (inner) {
      lower::ReportChained(err, inner, reporter, deleteCode, "Error returned from eimg_PixelRectDelete for %s", colour);
      return false;
    }
  }
  if (keep && !plane) {
    Eerr_ErrorReport *inner = nullptr;
    plane = eimg_PixelRectCreate(width, height, EGDA_TYPE_U8, &inner);
    if (!plane) {
      lower::ReportChained(err, inner, reporter, createCode, "Error returned from eimg_PixelRectCreate for %s", colour);
      return false;
    }
  }
  return true;
}

} // namespace

namespace taviron::graphics {

bool WalkVector(int32_t firstX, int32_t firstY, int32_t secondX, int32_t secondY,
                bool (*place)(void *context, int32_t x, int32_t y), void *context) {
  return WalkWithin(firstX, firstY, secondX, secondY, place, context, nullptr);
}

} // namespace taviron::graphics

extern "C" {

// Returns rect with its planes sized for the mode, making the record when rect is null. On a
// reported failure it returns the caller's rect if there was one, otherwise null, so callers
// passing a rect must look at the report.
Eevg_RGBPixelRect *eevg_RGBPixelRectCreateWithData(Eevg_RGBPixelRect *rect, int32_t width,
                                                   int32_t height, int32_t colorMode,
                                                   Eerr_ErrorReport **err) try {
  static const char *reporter = "eevg_RGBPixelRectCreateWithData";
  lower::Clear(err);
  // An unknown colour mode is refused before any plane of the caller's rect is replaced.
  if (colorMode != EEVG_TRUECOLOR && colorMode != EEVG_PSEUDOCOLOR) {
    lower::Report(err, reporter, 10, "Invalid colorMode");
    return rect;
  }
  Eevg_RGBPixelRect *made = nullptr;
  if (!rect) {
    Eerr_ErrorReport *inner = nullptr;
    // made remembers that the record was created here, which decides below whether a failure may
    // destroy it.
    rect = made = eevg_RGBPixelRectCreate(&inner);
    if (!rect) {
      lower::ReportCallee(err, inner, reporter, 1, "eevg_RGBPixelRectCreate");
      return nullptr;
    }
  }
  bool ok = SizePlane(rect->red, true, width, height, 2, 3, "red", err);
  if (ok) {
    if (colorMode == EEVG_TRUECOLOR) {
      ok = SizePlane(rect->green, true, width, height, 4, 5, "green", err) &&
           SizePlane(rect->blue, true, width, height, 6, 7, "blue", err);
    } else {
      // Pseudocolour keeps no green or blue plane. The create code is 0 because SizePlane cannot
      // reach creation when keep is false.
      ok = SizePlane(rect->green, false, width, height, 8, 0, "green", err) &&
           SizePlane(rect->blue, false, width, height, 9, 0, "blue", err);
    }
  }
  // A caller's rect is not undone: if sizing green fails, red may already have its new size and
  // green may be null.
  if (!ok && made) {
    eimg_PixelRectDelete(made->red, nullptr);
    eimg_PixelRectDelete(made->green, nullptr);
    eimg_PixelRectDelete(made->blue, nullptr);
    eevg_RGBPixelRectFree(&made);
    return nullptr;
  }
  return rect;
} TAVIRON_GUARD(err, nullptr)

Eevg_GrIOInfo *eevg_GrIOInfoInitFile(int32_t colorMode, Eimg_Layer *red, Eimg_Layer *green,
                                     Eimg_Layer *blue, Eerr_ErrorReport **err) try {
  static const char *reporter = "eevg_GrIOInfoInitFile";
  lower::Clear(err);
  if (!red) {
    lower::Report(err, reporter, 1, "Invalid input red Layer");
    return nullptr;
  }
  // The callbacks move pixels through 8-bit rectangles, so layers of another pixel type are
  // refused when the device is set up.
  if (red->pixelType != EGDA_TYPE_U8) {
    lower::Report(err, reporter, 2, "Input red Layer is not unsigned 8-bit data");
    return nullptr;
  }
  // In pseudocolour green and blue are stored unchecked and may be null, as the callbacks do not
  // use them in that mode.
  if (colorMode == EEVG_TRUECOLOR) {
    if (!green) {
      lower::Report(err, reporter, 3, "Invalid input green Layer");
      return nullptr;
    }
    if (green->pixelType != EGDA_TYPE_U8) {
      lower::Report(err, reporter, 4, "Input green Layer is not unsigned 8-bit data");
      return nullptr;
    }
    if (!blue) {
      lower::Report(err, reporter, 5, "Invalid input blue Layer");
      return nullptr;
    }
    if (blue->pixelType != EGDA_TYPE_U8) {
      lower::Report(err, reporter, 6, "Input blue Layer is not unsigned 8-bit data");
      return nullptr;
    }
  } else if (colorMode != EEVG_PSEUDOCOLOR) {
    lower::Report(err, reporter, 7, "Invalid input colorMode");
    return nullptr;
  }
  // Everything is validated before the first allocation, so the refusals above have nothing to
  // release.
  Eerr_ErrorReport *inner = nullptr;
  Eevg_GrIOInfo *record = eevg_GrIOInfoCreate(&inner);
  if (!record) {
    lower::ReportCallee(err, inner, reporter, 8, "eevg_GrIOInfoCreate");
    return nullptr;
  }
  auto *description = static_cast<RGBLayerDescription *>(emsc_HeapMalloc(sizeof(RGBLayerDescription)));
  if (!description) {
    // The description is not attached yet, so the record is all there is to free.
    eevg_GrIOInfoFree(&record);
    lower::Report(err, reporter, 9, "Error allocating RGBLayerDescription");
    return nullptr;
  }
  *description = {colorMode, red, green, blue, nullptr};
  // From here the description belongs to the record and is released through its free callback,
  // FreeDescription. The heap functions must stay paired: emsc_HeapMalloc here, emsc_HeapFree
  // there.
  record->userData = description;
  record->putPixel = PutPixel;
  record->putVector = PutVector;
  record->getBlock = GetBlock;
  record->putBlock = PutBlock;
  record->drawingEnd = DrawingEnd;
  record->free = FreeDescription;
  return record;
} TAVIRON_GUARD(err, nullptr)

} // extern "C"
