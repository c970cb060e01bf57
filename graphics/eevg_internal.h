// The renderer's drawing record and what its parts share inside the graphics subsystem.
#ifndef TAVIRON_GRAPHICS_EEVG_PRIVATE_H
#define TAVIRON_GRAPHICS_EEVG_PRIVATE_H

#include <string>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "eevg.h"
#include "egda_points.h"

// A colour as the rasteriser carries it: red, green, blue, index, opacity.
struct Eevg_DeviceColor {
  int32_t red;
  int32_t green;
  int32_t blue;
  int32_t index;
  int32_t opacity;
};

struct Eevg_LoadedFont;

// The text controls of a drawing: how glyphs are painted (set with the drawing), and the text
// state set by the text-control preparation and by the string initialisation at the start of
// every layout pass, read by the font servers.
struct Eevg_TextControls {
  // Glyph fill and outline, which of them goes first, and the text colours.
  int32_t glyphFill;
  int32_t glyphOutline;
  int32_t textFillOrder;
  Eevg_DeviceColor *textColours;
  int32_t textColourCapacity;
  Eevg_TextStyle *style; // borrowed from the caller
  int32_t fontIndex;
  Eevg_LoadedFont *font; // the slot of the control record's font table
  double heightFactor;   // the style's height over the signed world height
  double slantTangent;   // tan of the slant, the slant held at most at 80
  double charSpacing, lineSpacing, slant, charExtension;
  int32_t extraSpacing;      // (character spacing - 1) in thousandths
  int32_t extraSpacingUnits; // the same in font units
  int32_t em;                // the server's em value (font units) of the pass
  double glyphMatrix[4];     // shear, y scale, x scale, 0: font units to sub-pixels
  double pathMatrix[4];      // x scale, 0, 0, uniform scale
  int32_t pathOffsetX, pathOffsetY;
  double angle, sine, cosine; // rotation of the outline-font text
  // The outline-font engine's glyph matrix (a, b, c, d: x column a, c; y column b, d), which maps
  // a line height of the font onto its columns, its fixed-point form (16 fractional bits) and the
  // origin of the glyph being retrieved (sub-pixels).
  double outlineMatrix[4];
  int64_t outlineFixed[4];
  double glyphOriginX, glyphOriginY;
  int32_t yalign, xalign;
  Eevg_FillPattern *fillPattern; // what glyph fills paint with
  int32_t outlineWidth;          // sub-pixels
  double outlineWidthValue;      // the outline line's width in line units
  // The outline sink: the pen, and the points and contours it appended for the glyph asked.
  int32_t penX, penY;
  int32_t sinkPoints, sinkContours;
  // Tests only: how glyphs are drawn (taviron::graphics::text::GlyphDrawing; 0 from the cache).
  int32_t glyphDrawing;
  // The block the device's getBlock filled for the last glyph, handed back to it for the next
  // (freed with the drawing).
  Eevg_RGBPixelRect *glyphBlock;
};

// A cubic the curve flattener has flattened, kept for another with the same control points up to
// a translation: the points relative to their lowest corner, the precision shift, flatness and
// stack depth it was flattened with, and the ends of the pieces it was cut into (relative to the
// same corner): the first ones as they were cut, up to the first that moves from the one before
// it, the rest as they go into a point array after it (points going on in one direction already
// merged: the first of them is where that end ends up).
constexpr int32_t kCurveMemoCount = 1024;
// A drawing whose curves miss the memos so many times (round caps and joins in many directions)
// moves its memos to a table of its own of kMoreCurveMemos entries (the shapes met later are
// mostly met again then).
constexpr int32_t kCurveMissesBeforeMore = 4096;
constexpr int32_t kMoreCurveMemos = 8192;
// Curves spanning more sub-pixels than this keep to the first kLargeCurveMemos entries.
constexpr int64_t kSmallCurveSpan = 96;
constexpr uint32_t kLargeCurveMemos = 64;
constexpr int32_t kCurveMemoLeaves = 30;
struct Eevg_CurveMemo {
  uint32_t key[11];
  int32_t count; // points kept; 0 while the entry is empty
  int32_t cut;   // the first of them, as they were cut; the others as they go into a point array
  uint32_t leaves[2 * (kCurveMemoLeaves + 1)];
};

// The stages of a drawing each keep their state in a record of their own, owned by the drawing:
// a stage's functions take their own record and are handed what they read of another's.

// The path buffer: the sub-pixel points of the parts being loaded (shapes, flattened curves,
// glyph outlines), read by the line driver and the filler.
struct Eevg_PathBuffer {
  int32_t *points;        // two 32-bit sub-pixel coordinates per point
  int32_t *polygonStarts; // polygonStartCapacity + 1 entries
  int32_t pointCapacity;
  int32_t polygonStartCapacity;
  int32_t polygonCount;
  int32_t pointCount;
};

// Transform and clip: the world window, the device, the world transform and the clip windows.
struct Eevg_View {
  double worldX1, worldY1, worldX2, worldY2;
  Eevg_Coord *worldLowerLeft;
  Eevg_Coord *worldUpperRight;
  int32_t deviceWidth, deviceHeight;
  int32_t deviceXMax, deviceYMax;
  int32_t subClipXMin, subClipYMin, subClipXMax, subClipYMax;
  int32_t clipXMin, clipYMin, clipXMax, clipYMax;
  // World transform: device = world * scale + offset (continuous pixels).
  double scaleX, scaleY, offsetX, offsetY, inverseScaleX, inverseScaleY, originX, originY;
  int32_t subPixelShift;
  int32_t pixelSizeX, pixelSizeY;
  int32_t usingWorldTransform;
};

// Where pixels go: the caller's device, the strip file, colour overrides, fill pattern and the
// pixel writers' trace.
struct Eevg_Output {
  Eevg_GrIOInfo *grIOInfo; // the caller's record, read at every call
  Eevg_GrIOInfo grIOInfoCopy;
  Eevg_DeviceInfo deviceCopy;
  int32_t pseudoColour;
  int32_t deviceType2;
  int32_t antiAlias;
  int32_t wideWord;
  int32_t stripFileInUse;
  void *stripFile; // the strip file's control record while it is open
  int32_t stripLost; // the strip file failed at the end: the drawing was never burnt in
  char stripFileName[72];
  Eevg_FillPattern *fillPattern;
  int32_t overrideActive;
  Eevg_DeviceColor overrideDeviceColour;
  Eevg_Color overrideColour;
  int32_t opaqueFallback;
  int32_t traceX, traceY, traceLastColumn, traceLastRow;
  Eevg_DeviceColor traceColour;
};

// Line and dash: the current line style as the shape operations set it (composition widths and
// colours, dashes, line ends, join, arrow end) and the line driver's work arrays.
struct Eevg_LineState {
  Eevg_DeviceColor *lineColours;
  int32_t lineColourCapacity;
  int32_t lineColourCount;
  int32_t lineWidthUnit;
  int32_t polylineState;
  // Dash work arrays: per segment lineMark and lineSpace (doubles, then sub-pixels).
  int32_t dashCount;
  int32_t dashCapacity;
  double *dashes;
  int32_t *subDashes;
  // Width work arrays: per composition line.
  int32_t widthCount;
  int32_t widthCapacity;
  double *widths;
  int32_t *subWidths;
  int32_t *drawWidths;
  // Current line ends, set by the shape operations.
  int32_t startLineEnd, endLineEnd, markEnd, lineJoin, applyLineEnds;
  Eevg_ArrowEnd *arrowEnd;
  Eevg_ArrowEnd *capArrowEnd; // the arrow head of the line being drawn
  // The kept dash pairs (grow, never shrink; freed with the drawing).
  double *lineDashWork;
  int32_t lineDashWorkCapacity; // doubles
  // The dash phase of lines cut where they leave the guard band: per part of the point buffer,
  // the distance along its line from where the line really starts to the part's first point.
  // The line driver reads them for the first partPhaseCount parts (0 outside the calls that load
  // such lines), and dashPhase for the line it is given.
  double *partPhases;
  int32_t partPhaseCapacity;
  int32_t partPhaseCount;
  double dashPhase;
};

// The wide-line builder: the run being gathered, the caps the line driver chose for the next
// piece, what the previous piece left for joins, and its work buffers.
struct Eevg_WideBuilder {
  uint8_t *widePolygonBuffer; // 20 bytes
  // The run being gathered (sub-pixel points; last point -32000 when there is none).
  int32_t *widePoints;
  int32_t widePointCapacity;
  int32_t widePointCount;
  int32_t wideLastX, wideLastY;
  int32_t wideWidth;
  double wideTurnLimit, wideRunAngle, wideLastAngle;
  double mitreLimit;
  // The caps of the next piece, chosen by the line driver, and what the wide builder sets.
  int32_t startCap, endCap, joinKind, joinTowardX, joinTowardY;
  int32_t clipFlags; // 1 start moved by clipping, 2 end moved, 3 nothing left
  // The previous piece: its end corners (when it ended in a butt) and its first direction.
  int32_t prevEndLeftX, prevEndLeftY, prevEndRightX, prevEndRightY;
  double prevAngle;
  // The previous piece's end point and whether its end corners were kept (it ended in a butt);
  // a join is only made with a piece that ended where the next one starts.
  int32_t prevEndX, prevEndY, prevEndKept;
  // How clipping moved the ends of the run being gathered (bit 1 its start, bit 2 its end), and
  // the caps its first and last segments were added with (the run is drawn with them).
  int32_t wideRunClip;
  int32_t wideRunStartCap, wideRunJoinKind, wideRunTowardX, wideRunTowardY, wideRunEndCap;
  // Work buffers (grow, never shrink; freed with the drawing): the outline ring being built, the
  // deduplicated points and right side of a wide polygon.
  int32_t *wideRing;
  int32_t wideRingCapacity; // points
  int32_t *wideWork;
  int32_t wideWorkCapacity; // points
  // The last direction whose angle was taken (y, x, angle; all zero: the angle of no direction)
  // and the width the turn limit was taken for (wideTurnLimit holds it while wideTurnWidthSet).
  double wideAngleMemo[3];
  int32_t wideTurnWidth, wideTurnWidthSet;
  // Tests only: wide lines are drawn the plain way, every piece made and every cap flattened in
  // full (the reference for what the line driver and the wide builder leave out).
  int32_t plainLines;
};

// The curve flattener: its precision, flatness, stack and the cubics flattened lately.
struct Eevg_CurveFlattener {
  int32_t curveShift;
  int32_t curveSecond;
  int32_t curveFlatness;
  int32_t *curveStack; // curveStackCapacity cubic segments of eight coordinates
  int32_t curveStackCapacity;
  // Cubics flattened lately (round caps and joins of one width and direction, glyph curves),
  // by a hash of their key; beside them the hash of each entry's key (while it holds pieces), so
  // that a curve not met lately is told so without reading its entry. kCurveMemoCount entries of
  // each (owned), made empty for the first curve to be kept: a drawing that keeps none (most of
  // those made for a few shapes) does not pay for them; null before, or when there was no memory.
  uint32_t *curveMemoHashes;
  Eevg_CurveMemo *curveMemos;
  // The larger table (kMoreCurveMemos entries and their hashes, owned) once the misses have
  // reached kCurveMissesBeforeMore; null before, or when there was no memory for it.
  uint32_t *curveMoreHashes;
  Eevg_CurveMemo *curveMoreMemos;
  int32_t curveMemoMisses;
};

// Runs of one line gathered instead of written (see GatheredRuns): triples of device y, first
// and last column, kept within the clip window. The first `merged` triples are sorted by row and
// column and neither overlap nor touch; those after them came since.
struct Eevg_GatheredRun {
  int32_t y, first, last;
};
struct Eevg_RunGather {
  Eevg_GatheredRun *runs;
  int64_t count;    // triples held
  int64_t merged;   // of them, sorted and disjoint
  int64_t capacity; // triples
  int32_t active;   // the filler's runs come here
};

// The filler's scratch: the scan-line block and what decides how it is drawn.
struct Eevg_FillScratch {
  uint8_t *scanLineBuffer;
  // Bytes of the scan-line block once the filler has grown it to hold its scratch memory beside
  // the coverage bytes (0 while it is the coverage buffer alone).
  int64_t scanLineBytes;
  int32_t antiAliasMask;
  // Set by the line driver while it draws the pieces of one dashed wide line (one colour): the
  // filler leaves out the fills that change no sample of the clip window, and of those that
  // hold every sample of it draws only the first (kWindowFillsOff, kWindowFillsOn, then
  // kWindowFilled once it has drawn one).
  int32_t windowFills;
  // Set by the line driver while it draws one line whose overlapping pieces a device would blend
  // twice: the runs of the fills are gathered and written merged once the line is done.
  Eevg_RunGather gather;
};

struct Eevg_Drawing {
  Eevg_Control *control;
  int32_t shapeState;
  Eevg_View view;
  Eevg_Output output;
  Eevg_PathBuffer path;
  Eevg_LineState line;
  Eevg_WideBuilder wide;
  Eevg_CurveFlattener curve;
  Eevg_FillScratch fill;
  Eevg_TextControls text; // prepared by each text call
};

// What the filler and the pixel writers draw through: where pixels go, the clip window and device
// they are kept to, and the filler's scratch. Built from the drawing once per draw call and
// handed down by reference.
struct Eevg_Raster {
  Eevg_Output &output;
  const Eevg_View &view;
  Eevg_FillScratch &fill;
};

// What the wide-line builder draws with: its own record, the curve flattener for round caps and
// joins, and the rasteriser its outlines and thin lines go to.
struct Eevg_WidePen {
  Eevg_WideBuilder &wide;
  Eevg_CurveFlattener &curve;
  Eevg_Raster raster;
};

namespace taviron::graphics {

// The contexts of one draw call on the drawing.
inline Eevg_Raster RasterOf(Eevg_Drawing &drawing) {
  return {drawing.output, drawing.view, drawing.fill};
}
inline Eevg_WidePen WidePenOf(Eevg_Drawing &drawing) {
  return {drawing.wide, drawing.curve, RasterOf(drawing)};
}

// The search lists used when NORIX_FONT_PATH / NORIX_FONT_SERVERS_PATH are unset: the current
// folder and $TAVIRON_HOME's folder, the folder installed beside the library, the build tree's.
std::string DefaultFontPath();
std::string DefaultFontServersPath();
// The symbol libraries' search path when NORIX_SYMBOL_PATH is unset: the working folder, the
// libraries installed beside the library, and the build tree's for a library that runs from it.
std::string DefaultSymbolPath();

constexpr int32_t kSubPixelShift = 3;
constexpr int32_t kInitialPointCapacity = 1000;
constexpr int32_t kCurveStackCapacity = 100;
constexpr int32_t kWidePolygonBufferSize = 20;

// Frees the block of a device's pixels the text engines keep (glyphBlock of the text controls).
void FreeGlyphBlock(Eevg_TextControls &text);

// The strip file of device type 1: opened at drawing set-up, released and burnt into the target
// when the drawing ends. Each returns 0, or -1 with a report.
int32_t StripFileOpen(Eevg_Output &output, int32_t bands, Eerr_ErrorReport **err);
int32_t StripFileRelease(Eevg_Output &output, Eerr_ErrorReport **err);
int32_t StripFileBurnIn(Eevg_Drawing *drawing, int32_t bands, Eerr_ErrorReport **err);

// The renderer's preferences ("annotation"/"text_fill_order" and "mitre_limit").
int32_t PreferredTextFillOrder();
double PreferredMitreLimit();

// Makes room in the path buffer for `points` points and `parts` parts (plus the entry that ends
// the last part). Capacities grow at least by half and never shrink; the contents are kept.
// False (buffers untouched) when memory runs out.
bool ReservePoints(Eevg_PathBuffer &path, int32_t points, int32_t parts);

// The file device's thin line: from the end with the larger row (the second end when the rows
// are equal) to the other, one pixel per step of the major axis, major + 1 pixels in all. Stops
// and returns false at the first pixel that place refuses.
bool WalkVector(int32_t firstX, int32_t firstY, int32_t secondX, int32_t secondY,
                bool (*place)(void *context, int32_t x, int32_t y), void *context);

} // namespace taviron::graphics

// ---------------------------------------------------------------------------------------------
// rasteriser: clipping, thin lines, pixel writers, the scan filler. Points are pairs of 32-bit
// sub-pixel integers (1/8 pixel, device y upward) unless said otherwise; pixel positions are a
// column and a device y. Each returns 0, or -1 with a report.

namespace taviron::graphics {

int32_t eevg_ThinVector(const Eevg_Raster &raster, const Eevg_DeviceColor &colour,
                        const int32_t *segment, Eerr_ErrorReport **err);
int32_t eevg_ThinPoly(const Eevg_Raster &raster, const Eevg_DeviceColor &colour, int32_t count,
                      const int32_t *points, Eerr_ErrorReport **err);
// points in pixels (column, device y).
int32_t eevg_Thinply(const Eevg_Raster &raster, const Eevg_DeviceColor &colour, int32_t count,
                     const int32_t *points, Eerr_ErrorReport **err);
int32_t eevg_Wrdot(const Eevg_Raster &raster, int32_t column, int32_t y,
                   const Eevg_DeviceColor &colour, Eerr_ErrorReport **err);
int32_t eevg_WrHlin(const Eevg_Raster &raster, int32_t column, int32_t y, int32_t count,
                    const Eevg_DeviceColor &colour, Eerr_ErrorReport **err);
int32_t eevg_Wrdota(const Eevg_Raster &raster, int32_t column, int32_t y, int32_t coverage,
                    const Eevg_DeviceColor &colour, Eerr_ErrorReport **err);
// Keeps a run of the line being gathered (Eevg_FillScratch::gather is active) instead of writing
// it: the part of it inside the clip window. 0, or -1 with a report when memory runs out.
int32_t GatherRun(const Eevg_Raster &raster, int32_t column, int32_t y, int32_t count,
                  Eerr_ErrorReport **err);
// Runs of one colour along rows, written as eevg_WrHlin writes them; an opaque plain colour going
// to a device's vector writer (the common case) is settled once, not at every run.
class RunWriter {
 public:
  RunWriter(const Eevg_Raster &raster, const Eevg_DeviceColor &colour);
  int32_t Write(int32_t column, int32_t y, int32_t count, Eerr_ErrorReport **err) const {
    if (!put_)
      return gather_ ? GatherRun(raster_, column, y, count, err)
                     : eevg_WrHlin(raster_, column, y, count, colour_, err);
    if (err) *err = nullptr;
    const Eevg_View &view = raster_.view;
    if (count < 1 || y < view.clipYMin || y > view.clipYMax) return 0;
    const int64_t first = std::max<int64_t>(column, view.clipXMin);
    const int64_t last = std::min<int64_t>(static_cast<int64_t>(column) + count - 1, view.clipXMax);
    if (first > last) return 0;
    const double row = static_cast<double>(view.deviceYMax - y);
    const double start[2] = {static_cast<double>(first), row};
    const double end[2] = {static_cast<double>(last), row};
    Eerr_ErrorReport *inner = nullptr;
    put_(user_, &plainColour_, start, end, &inner);
    return inner ? Failed(inner, err) : 0;
  }

 private:
  static int32_t Failed(Eerr_ErrorReport *inner, Eerr_ErrorReport **err);
  const Eevg_Raster &raster_;
  Eevg_DeviceColor colour_;
  Eevg_Color plainColour_;
  bool plain_; // no strip file, an opaque colour, no pixel pattern, no gathering
  bool gather_; // the runs are gathered for the line being drawn (Eevg_FillScratch::gather)
  // A plain writer on a device with a vector writer and no blending one: the device's vector
  // writer and its data, settled once for the writer's runs; else null (each run goes through
  // eevg_WrHlin).
  Eevg_PutVectorFunction put_ = nullptr;
  void *user_ = nullptr;
};
// While it lives (when on), the fills of one line gather their runs instead of writing them;
// Write sends them out merged, every pixel of their union once, so that a device that blends
// blends each pixel of the line once however its pieces overlap.
class GatheredRuns {
 public:
  GatheredRuns(const Eevg_Raster &raster, bool on);
  ~GatheredRuns();
  GatheredRuns(const GatheredRuns &) = delete;
  GatheredRuns &operator=(const GatheredRuns &) = delete;
  // Ends the gathering and writes the runs in the colour, row by row from the bottom and left to
  // right within a row; stops at the first failure. 0, or -1 with a report.
  int32_t Write(const Eevg_DeviceColor &colour, Eerr_ErrorReport **err);
  // After a failure of the line: writes what was gathered before it, as it would have been
  // written without the gathering; the caller's report of the failure stands.
  void WriteAfterFailure(const Eevg_DeviceColor &colour);

 private:
  const Eevg_Raster &raster_;
  bool on_;
};
// Whether a pixel of the colour written twice comes out other than written once: the device
// blends a translucent colour (or a pattern tile's) itself. Strip records of runs replace
// pixels, and the ordered dither writes the same pixels each time.
bool BlendsTwice(const Eevg_Raster &raster, const Eevg_DeviceColor &colour);
// position: (column, image row).
int32_t eevg_WrDevPix(const Eevg_Raster &raster, const Eevg_Color &colour, const double *position,
                      int32_t opaque, Eerr_ErrorReport **err);
int32_t eevg_TracePolygon(const Eevg_WidePen &pen, int32_t ringCount, const int32_t *starts,
                          const int32_t *points, const Eevg_DeviceColor &colour, int32_t width,
                          Eerr_ErrorReport **err);
int32_t eevg_HrpLine(const Eevg_Raster &raster, const Eevg_DeviceColor &colour,
                     const int32_t *points, int32_t count, int32_t width, Eerr_ErrorReport **err);
int32_t eevg_WrPix(const Eevg_Raster &raster, int32_t penWidth, Eerr_ErrorReport **err);

// Draws one ring of a trace wider than the 2 x 2 pen (or any trace when anti-aliased) as a wide
// line (a run of wide segments).
int32_t TraceWideRing(const Eevg_WidePen &pen, const Eevg_DeviceColor &colour,
                      const int32_t *points, int32_t count, int32_t width,
                      Eerr_ErrorReport **err);

// ---------------------------------------------------------------------------------------------
// The line driver: draws the polyline of segmentCount segments (segmentCount + 1 sub-pixel points)
// with the drawing's current line state (composition widths and colours, dashes, line ends,
// join, arrow end). Arrow heads may move the end points, which are left so. 0, or -1 with a
// report.
int32_t eevg_WideLine(Eevg_LineState &line, const Eevg_WidePen &pen, int32_t segmentCount,
                      int32_t *points, Eerr_ErrorReport **err);

// One quarter-line's crossings (quarter-pixel x positions).
struct Eevg_CrossingArray {
  int32_t *x;
  int32_t count;
  int32_t capacity;
  int32_t owned; // x is a heap block of its own (not a slice of another block)
};

int32_t eevg_LOFiller(const Eevg_Raster &raster, int32_t ringCount, const int32_t *starts,
                      const int32_t *points, const Eevg_DeviceColor &colour,
                      Eerr_ErrorReport **err);
// The states of Eevg_FillScratch::windowFills.
constexpr int32_t kWindowFillsOff = 0, kWindowFillsOn = 1, kWindowFilled = 2;
// Arms the filler's window fills for the life of the object (the fills of one composition line).
class WindowFills {
 public:
  WindowFills(Eevg_FillScratch &fill, bool on) : fill_(fill) {
    fill_.windowFills = on ? kWindowFillsOn : kWindowFillsOff;
  }
  ~WindowFills() { fill_.windowFills = kWindowFillsOff; }
  WindowFills(const WindowFills &) = delete;
  WindowFills &operator=(const WindowFills &) = delete;

 private:
  Eevg_FillScratch &fill_;
};
// Where closed rings (even-odd) lie against the samples of the clip window: wholly beside them,
// holding every one of them, or neither (also for a ring that is not closed). Exact in integers,
// with a margin for the filler's rounding of the points to its samples.
enum class WindowPart { kOutside, kHolds, kPartly };
WindowPart RingsAgainstWindow(const Eevg_View &view, int32_t ringCount, const int32_t *starts,
                              const int32_t *points);
int32_t eevg_AFiller(const Eevg_Raster &raster, int32_t ringCount, const int32_t *starts,
                     const int32_t *points, const Eevg_DeviceColor &colour, int32_t yMin,
                     int32_t yMax, int32_t xMin, int32_t xMax, Eerr_ErrorReport **err);
// The scan converter with the walk of rings monotone in y allowed (as eevg_AFiller) or not (every
// ring through the active-edge list); both give the same pixels.
int32_t AFillerWith(const Eevg_Raster &raster, int32_t ringCount, const int32_t *starts,
                    const int32_t *points, const Eevg_DeviceColor &colour, int32_t yMin,
                    int32_t yMax, int32_t xMin, int32_t xMax, bool monotoneWalk,
                    Eerr_ErrorReport **err);
// What the scan converter counts instead of drawing: per pixel of a window of width x height
// pixels from (0, 0), the samples covered (16 for a pixel covered whole), row after row from the
// bottom; the caller clears the counts beforehand.
struct CoverageMask {
  int32_t width, height;
  uint8_t *counts;
};
// Counts the rings' samples into the mask as the scan converter would draw them (the points
// already relative to the mask's lower-left corner; the mask no wider than the device). 0, or -1
// with a report.
int32_t FillCoverage(const Eevg_Raster &raster, int32_t ringCount, const int32_t *starts,
                     const int32_t *points, CoverageMask &mask, Eerr_ErrorReport **err);
// Whether a ring of count points is closed and monotone in y as the scan converter walks it.
bool FillsAsMonotone(const int32_t *points, int32_t count);
int32_t eevg_AntLine(const Eevg_Raster &raster, uint8_t *coverage, int32_t first, int32_t last,
                     int32_t y, const Eevg_DeviceColor &colour, Eerr_ErrorReport **err);
// The filler's scan-line block, made on first use (one byte per device column). Null with a
// report when memory runs out.
uint8_t *ScanLineBuffer(Eevg_FillScratch &fill, int32_t deviceWidth, Eerr_ErrorReport **err);
// Grows the array by 8 entries: 1, or 0 with a report.
int32_t eevg_GetMoreRoom(Eevg_CrossingArray *array, Eerr_ErrorReport **err);

} // namespace taviron::graphics

// ---------------------------------------------------------------------------------------------
// Curves: the flattener and the ellipse and arc builders. Points are 32-bit sub-pixel pairs.

namespace taviron::graphics {

// A double as a 32-bit integer, truncated toward zero and saturated (NaN gives 0).
inline int32_t TruncateToInt32(double value) {
  if (std::isnan(value)) return 0;
  if (value >= 2147483647.0) return INT32_MAX;
  if (value <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(value);
}

// Appends the cubic (x0, y0)..(x3, y3), flattened within the flatness (at least 2), to the point
// array of *pointCount points; the current part (counted from 1) starts at starts[partNumber-1].
// The start point is not appended. The array grows as needed ("Polygon Overflow" when it cannot).
// Returns 0, or -1 with a report.
int32_t eevg_CVPoly(Eevg_CurveFlattener *curve, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2,
                    int32_t y2, int32_t x3, int32_t y3, int32_t flatness, int32_t *pointCapacity,
                    int32_t **points, int32_t *pointCount, const int32_t *starts, int32_t partNumber,
                    Eerr_ErrorReport **err);
// eevg_CVPoly for a curve (four points) that will hardly come again (a quarter of an ellipse at
// a place, size and turn of its own): it is cut as there, without looking it up in or keeping it
// in the flattener's memos.
int32_t FlattenUnmemoised(Eevg_CurveFlattener *flattener, const int32_t *curve, int32_t flatness,
                          int32_t *pointCapacity, int32_t **points, int32_t *pointCount, const int32_t *starts,
                          int32_t partNumber, Eerr_ErrorReport **err);
// eevg_CVPoly for an outline that goes to the scan filler (a round cap of a wide line): the
// cubic curve (four points) is flattened in full only where it can meet the view's clip window;
// what the filler makes of the outline there stays the same.
int32_t FlattenNearWindow(Eevg_CurveFlattener *flattener, const Eevg_View &view, const int32_t *curve,
                          int32_t flatness, int32_t *pointCapacity, int32_t **points, int32_t *pointCount,
                          Eerr_ErrorReport **err);

// The twelve control points (24 integers) of the whole ellipse, starting at angle 0 of its own
// frame: point 0, then three per quarter, the last quarter ending on point 0 again.
void eevg_ComputeEllipseCurve(double cx, double cy, double rx, double ry, double rotation,
                              int32_t *out);
// The control points of the arc from start to end (counter-clockwise, radians in the ellipse's
// own frame): 1 + 3n points for n pieces (at most 5, so out holds 32 integers).
void eevg_ComputeEllipticalArcCurve(const Eevg_CurveFlattener *curve, double cx, double cy, double rx,
                                    double ry, double rotation, double start, double end, int32_t *out,
                                    int32_t *pieceCount);
// Normalises the angle (written back) and returns its quadrant, for a start (isStart 1) or an
// end (isStart 0).
int32_t eevg_AngleToQuadrant(double *angle, int32_t isStart);
long double eevg_Distance(int32_t x1, int32_t y1, int32_t x2, int32_t y2);

// Append one new part to the path buffer: the whole ellipse flattened with the flattener's
// flatness and closed by repeating its first point, or the arc's curve left open. Returns 0, or
// -1 with a report.
int32_t FlattenEllipse(Eevg_PathBuffer &path, Eevg_CurveFlattener &curve, double cx, double cy, double rx,
                       double ry, double rotation, Eerr_ErrorReport **err);
int32_t FlattenEllipticalArc(Eevg_PathBuffer &path, Eevg_CurveFlattener &curve, double cx, double cy,
                             double rx, double ry, double rotation, double start, double end,
                             Eerr_ErrorReport **err);

} // namespace taviron::graphics

// ---------------------------------------------------------------------------------------------
// Wide lines: runs of segments drawn as filled outlines with caps and joins, and the line
// driver (compositions, dashes, arrow heads). Points are 32-bit sub-pixel pairs.

namespace taviron::graphics {

// Direction of (x, y) in [0, 2 pi), counter-clockwise from +x; 0 for NaN or (near) zero input.
double eevg_Zatan2(double y, double x);
// The turn between two directions in [0, 2 pi) as the run builder measures it.
double eevg_AngleDifference(double a, double b);
// The two lines at half width h beside the line through (x, y) with direction (dx, dy): a point
// of each (left of the direction of travel, then right).
void eevg_OffsetLines(double x, double y, double dx, double dy, double h, double *left,
                      double *right);
// The crossing of two lines (point and direction each), truncated and saturated to 32 bits.
// 0, or -1 with a report for parallel lines or a zero direction ((0, 0) is given then).
int32_t eevg_Intersect(double x1, double y1, double dx1, double dy1, double x2, double y2,
                       double dx2, double dy2, int32_t *x, int32_t *y, Eerr_ErrorReport **err);
// The round cap at the end (x, y) of a segment of direction angle: two cubics, seven points
// (14 integers) from the left side through the tip to the right side.
void eevg_RoundCapCurves(double x, double y, double angle, double h, int32_t *out);
// The square cap at the end (x, y): two points (4 integers), left then right.
void eevg_SquareCapPoints(double x, double y, double angle, double h, int32_t *out);
// Appends the mitre tip beyond the corner along the previous piece's direction.
void eevg_ComputeMitreCap(const Eevg_WideBuilder &wide, int32_t *points, int32_t *count, int32_t cornerX,
                          int32_t cornerY, double mitre, double half);

// The caps the next piece of a run is drawn with (its start, its end, the join it makes with the
// piece before it and the point that join turns toward): chosen by the line driver and the text
// engines, read by the builder.
void SetPieceCaps(Eevg_WideBuilder &wide, int32_t startCap, int32_t endCap, int32_t joinKind);
void SetJoinToward(Eevg_WideBuilder &wide, int32_t towardX, int32_t towardY);

// What the line driver reads of the builder: whether wide lines are drawn the plain way (tests
// only), and the mitre limit joins are drawn with.
inline bool PlainLines(const Eevg_WideBuilder &wide) { return wide.plainLines != 0; }
inline double MitreLimit(const Eevg_WideBuilder &wide) { return wide.mitreLimit; }

// Runs of segments. Each returns 0, or -1 with a report.
int32_t eevg_StartWidePolygon(const Eevg_WidePen &pen, int32_t pointCount, int32_t width,
                              const Eevg_DeviceColor &colour, Eerr_ErrorReport **err);
int32_t eevg_LOWideLine(const Eevg_WidePen &pen, const int32_t *segment, Eerr_ErrorReport **err);
int32_t eevg_EndWidePolygon(const Eevg_WidePen &pen, Eerr_ErrorReport **err);
int32_t eevg_ProducePolygon(const Eevg_WidePen &pen, Eerr_ErrorReport **err);
// The outline of the polyline of count points at width w with the drawing's caps, filled.
// 1 when filled (or nothing to draw), 0 with a report.
int32_t eevg_WidePoly(const Eevg_WidePen &pen, int32_t count, const int32_t *points, int32_t width,
                      const Eevg_DeviceColor &colour, Eerr_ErrorReport **err);
// One solid segment (clipped in place), wide or thin. 0, or -1 with a report.
int32_t eevg_WideSolidLine(const Eevg_WidePen &pen, int32_t *segment, int32_t width,
                           const Eevg_DeviceColor &colour, Eerr_ErrorReport **err);

// A length in the line state's line-width unit as sub-pixels of the view (0 for an unknown
// unit), truncated.
int32_t LineUnitsToPixels(const Eevg_LineState &line, const Eevg_View &view, double value);

// The line driver's parts (eevg_WideLine is declared with the rasteriser above).
int32_t eevg_WideVector(const Eevg_DeviceColor &colour, int32_t width, Eevg_LineState &line,
                        const Eevg_WidePen &pen, int32_t separate, int32_t pointCapacity, int32_t closed, int32_t isFirst,
                        int32_t isLast, int32_t continuesFrom, int32_t continuesTo,
                        int32_t towardX, int32_t towardY, const int32_t *segment,
                        Eerr_ErrorReport **err);
void eevg_SetWidePolyCapStyles(Eevg_LineState &line, Eevg_WideBuilder &wide, int32_t closed, int32_t isFirst,
                               int32_t isLast, int32_t continuesFrom, int32_t continuesTo);
// The arrow head at tip (two integers, moved by the cut-back) toward neighbour; keepSegment is
// 0 when the head covers the whole segment. 0, or -1 with a report.
int32_t eevg_DrawArrow(Eevg_LineState &line, const Eevg_WidePen &pen, int32_t *tip, int32_t *neighbour,
                       int32_t *keepSegment, int32_t wide, int32_t width, int32_t widest,
                       const Eevg_DeviceColor &colour, Eerr_ErrorReport **err);

} // namespace taviron::graphics

// ---------------------------------------------------------------------------------------------
// Shapes: the whole-pixel width rule and the thinning of the rasterising polyline path, and the
// guard band that keeps converted coordinates far from the 32-bit limits.

namespace taviron::graphics {

// Reports the polyline calls and the symbols along lines share.
inline constexpr const char *kNullDrawing = "NULL Eevg Drawing Pointer";
inline constexpr const char *kDrawingEnded = "The strip-file drawing has ended";
inline constexpr const char *kNullLineStyle = "NULL Eevg eevg_PolyLine Line Style Pointer";
inline constexpr const char *kNullLineCoords = "NULL Eevg eevg_PolyLine Coordinate List Pointer";
inline constexpr const char *kBadLineCoords = "Invalid Eevg eevg_PolyLine Coordinate List";

// The check of the drawing every draw call makes first: the message when there is no drawing,
// or when it takes no more shapes (a strip-file drawing after eevg_DrawingEnd: its strip file is
// gone, and what it drew would reach the device's pixel writers), else null.
inline const char *DrawingRefused(const Eevg_Drawing *drawing) {
  if (!drawing) return kNullDrawing;
  return drawing->output.stripFileInUse && !drawing->output.stripFile ? kDrawingEnded : nullptr;
}

// The checks the polyline calls and the symbols along lines share: the drawing (code
// firstCode), the line style and its arrays (firstCode + 1) and, withBlock, the coordinate block
// (firstCode + 2). False after a report.
bool CheckLineCall(const Eevg_Drawing *drawing, const Eevg_LineStyle *lineStyle, bool withBlock,
                   const Efga_CoordinateBlock *block, const char *reporter, int32_t firstCode,
                   Eerr_ErrorReport **err);

// Converted points stay within the clip window grown by this many sub-pixels on every side (and
// within +-kShapeSafeLimit): shapes reaching beyond are clipped in double precision first.
constexpr int32_t kShapeGuardBand = 1 << 24;
constexpr int32_t kShapeSafeLimit = 1 << 27;

// A line width in sub-pixels (already converted from the line-width unit, truncated) as the
// rasteriser draws it: kept as it is on anti-aliased drawings, else made an odd number of whole
// pixels (2 pixels draw 3 wide, 1.9 draws 1). *drawWidth gets the same raised to at least 1
// (anti-aliased) or 8 (one pixel). Returns the width for subWidths.
int32_t ShapeLineWidth(int32_t subWidth, int32_t antiAlias, int32_t *drawWidth);

// Thins one part of a polyline for the wide-line drawer: in holds count points, out room for
// count + 1. The first and last points always stay; on lines wider than one pixel (firstDrawWidth
// above 8) middle points within the tolerance of the last kept point on both axes are dropped and
// collinear runs merge. With closed, the first point is appended when the last kept one differs.
// Returns the number of points in out.
int32_t ThinPolyLinePart(const int32_t *in, int32_t count, int32_t firstDrawWidth,
                         int64_t tolerance, int32_t closed, int32_t *out);

// One part of a coordinate block: its points.
using ShapePartView = lower::PointView;
// A two-row f64 matrix whose steps reach every element (the view is filled); false for anything
// else.
inline bool ShapeViewPart(const Egda_BaseData *m, ShapePartView &view) {
  return lower::ViewPoints(m, view, 2, 2);
}
// Every part of the block is such a matrix, and its points fit the drawing's buffers.
bool ShapeBlockValid(const Efga_CoordinateBlock *block);

} // namespace taviron::graphics

#endif
