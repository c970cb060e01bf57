// The shape calls: conversion into the point buffer, the device callbacks and their common rule,
// the override colour, the pre-transformed mode, the width rule and the thinning of the
// rasterising path, fills, arcs, symbols along lines, and extreme input.
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "eevg_internal.h"
#include "efga.h"
#include "egda.h"
#include "taviron_testing.h"
#include "raster_testing.h"

namespace {

using namespace taviron::graphics;
using namespace taviron::graphics::testing;
using namespace taviron::testing;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// ---------------------------------------------------------------------------------------------
// Fixtures

using Block = taviron::testing::CoordBlock;

// Tests tell colours apart by red alone: the first member is a fixed 7 and green and blue are 0.
// An opacity of 255 is opaque, while 254 already sends a shape down the translucent route in
// CommonRuleOfTheDeviceCallbacks.
Eevg_Color Colour(int32_t red, int32_t opacity = 255) { return {7, red, 0, 0, opacity}; }

// A line style of the given widths, all in one colour.
struct LineStyle {
  // Owned by this struct and released in its destructor, so keep one LineStyle for each style and
  // hand out the pointer through the conversion below rather than copying the struct.
  Eevg_LineStyle *style = eevg_LineStyleCreate(nullptr);
  // One composition line is made for each width, so the number of widths is the number of parallel
  // lines. The default is a single line of width 0; an empty list gives a composition without
  // lines, which NullAndInvalidArguments builds on.
  explicit LineStyle(std::vector<double> widths = {0}, Eevg_Color colour = Colour(200)) {
    eevg_LineCompositionCreate(static_cast<int32_t>(widths.size()), &style->composition, nullptr);
    for (size_t i = 0; i < widths.size(); ++i) {
      style->composition.data[i].width = widths[i];
      // A colour object for each line, not a shared one, lets a test change the opacity of one
      // line and compare the pointers line by line after an override colour has been swapped in
      // and out.
      style->composition.data[i].color = eevg_ColorCreate(nullptr);
      *style->composition.data[i].color = colour;
    }
  }
  ~LineStyle() { eevg_LineStyleFree(&style); }
  Eevg_LineStyle *operator->() const { return style; }
  operator Eevg_LineStyle *() const { return style; }
};

// Owns a fill style in the way LineStyle owns a line style. Fill and trace are independent, so a
// test can ask for the inside, the outline or both.
struct FillStyle {
  Eevg_FillStyle *style = eevg_FillStyleCreate(nullptr);
  explicit FillStyle(Eevg_Color colour = Colour(100), bool fill = true, bool trace = false) {
    style->fill = fill;
    style->trace = trace;
    style->pattern = eevg_FillPatternCreate(nullptr);
    style->pattern->color = eevg_ColorCreate(nullptr);
    *style->pattern->color = colour;
    // The outline style has one line with red 50, which differs from the default fill red of 100,
    // so a pixel or a logged colour shows which of the two drew it. Its width, pattern and ends
    // stay as the create calls leave them.
    if (trace) {
      style->traceStyle = eevg_LineStyleCreate(nullptr);
      eevg_LineCompositionCreate(1, &style->traceStyle->composition, nullptr);
      style->traceStyle->composition.data[0].color = eevg_ColorCreate(nullptr);
      *style->traceStyle->composition.data[0].color = Colour(50);
    }
  }
  ~FillStyle() { eevg_FillStyleFree(&style); }
  Eevg_FillStyle *operator->() const { return style; }
  operator Eevg_FillStyle *() const { return style; }
};

// A canvas whose shape callbacks log their calls and what they were given.
struct ShapeDevice : Canvas {
  // What the callbacks return: 1 says the device drew the shape, 0 that it did not. A negative
  // opacityDone makes PutArcOpacity also leave a report. With wholeDone at 0 the whole-shape
  // callbacks decline, and the call goes on to convert the points.
  int32_t opaqueDone = 1, opacityDone = 1, wholeDone = 0;
  // Points are x, y pairs in one flat list. Starts counts points, not integers, and has one entry
  // more than there are parts: parts of 3, 0 and 1 points give 0, 3, 3, 4.
  std::vector<int32_t> points, starts;
  // Starts at -1, a value no test passes as the closed flag, so a callback that was never reached
  // can be told from one given 0.
  int32_t closed = -1;
  std::vector<Eevg_Color> colours;         // the style's colours during the last callback
  std::vector<Eevg_Color *> colourPointers; // and their pointers
  std::vector<double> geometry;            // semi-axes, rotation, centre, angles, arc type
  std::vector<std::vector<double>> symbols; // x, y, factor, angle

  ShapeDevice(int32_t w, int32_t h) : Canvas(w, h) {}
  // The pointer is read as a Canvas first and then cast down, so it must have been stored as a
  // Canvas pointer. Symbol below casts straight to ShapeDevice, because a symbol's userData is set
  // from the address of the ShapeDevice itself.
  static ShapeDevice &Of(void *user) { return *static_cast<ShapeDevice *>(static_cast<Canvas *>(user)); }

  // Shared by the plain and the opacity polyline callbacks, which differ in the logged name and in
  // the value they return.
  void Line(const char *what, Eevg_LineStyle *style, int32_t c, int32_t count, const int32_t *s,
            const int32_t *p) {
    log.push_back(what);
    closed = c;
    // Everything is copied here because the arrays belong to the drawing, which refills them for
    // the next shape. The entry s[count] is the total number of points, so it also sets how many
    // integers are taken below.
    starts.assign(s, s + count + 1);
    points.assign(p, p + 2 * s[count]);
    colours.clear();
    colourPointers.clear();
    // The colours are read while the callback runs, since an override colour is in place just for
    // that time and the style's own pointers are put back afterwards. A null colour is kept in
    // colourPointers but adds nothing to colours, so the two lists can differ in length.
    for (int32_t i = 0; i < style->composition.count; ++i) {
      colourPointers.push_back(style->composition.data[i].color);
      if (style->composition.data[i].color) colours.push_back(*style->composition.data[i].color);
    }
  }
  static int32_t PutPolyLine(void *user, Eevg_LineStyle *style, int32_t c, int32_t count,
                             const int32_t *s, const int32_t *p, Eerr_ErrorReport **) {
    ShapeDevice &d = Of(user);
    d.Line("polyline", style, c, count, s, p);
    return d.opaqueDone;
  }
  static int32_t PutPolyLineOpacity(void *user, Eevg_LineStyle *style, int32_t c, int32_t count,
                                    const int32_t *s, const int32_t *p, Eerr_ErrorReport **) {
    ShapeDevice &d = Of(user);
    d.Line("opacity polyline", style, c, count, s, p);
    return d.opacityDone;
  }
  // Returns 0 as a declining device would, but leaves a report. DeviceReportsStopTheLine uses it
  // to show that the report, not the return value, turns the call into a failure.
  static int32_t FailingPolyLine(void *user, Eevg_LineStyle *, int32_t, int32_t, const int32_t *,
                                 const int32_t *, Eerr_ErrorReport **err) {
    Of(user).log.push_back("failing polyline");
    *err = eerr_CreateErrorReport("device", 3, 2, nullptr, "plotter jammed");
    return 0;
  }
  // Shared by the ellipse and arc fill callbacks. The pattern can be null, as when a fill style
  // has none; a null pointer is then recorded and colours stays empty, so a test can tell no
  // pattern from a pattern with a colour.
  void Ellipse(const char *what, Eevg_FillPattern *pattern, std::vector<double> g) {
    log.push_back(what);
    geometry = std::move(g);
    colours.clear();
    colourPointers = {pattern ? pattern->color : nullptr};
    if (pattern && pattern->color) colours.push_back(*pattern->color);
  }
  static int32_t PutEllipse(void *user, Eevg_FillPattern *pattern, double sx, double sy, double r,
                            const double *c, Eerr_ErrorReport **) {
    ShapeDevice &d = Of(user);
    // The centre arrives as two doubles and not as sub-pixel integers, so a test can compare it
    // exactly, for example 8.5 and 5.5 in EllipseGeometryForTheDevice.
    d.Ellipse("ellipse", pattern, {sx, sy, r, c[0], c[1]});
    return d.opaqueDone;
  }
  static int32_t PutEllipseOpacity(void *user, Eevg_FillPattern *pattern, double sx, double sy,
                                   double r, const double *c, Eerr_ErrorReport **) {
    ShapeDevice &d = Of(user);
    d.Ellipse("opacity ellipse", pattern, {sx, sy, r, c[0], c[1]});
    return d.opacityDone;
  }
  // Records the first line's colour alone, so the style must have at least one composition line.
  static int32_t PutEllipseOutline(void *user, Eevg_LineStyle *style, double, double, double,
                                   const double *, Eerr_ErrorReport **) {
    ShapeDevice &d = Of(user);
    d.log.push_back("ellipse outline");
    d.colourPointers = {style->composition.data[0].color};
    return d.opaqueDone;
  }
  static int32_t PutArc(void *user, Eevg_FillPattern *pattern, double sx, double sy, double r,
                        const double *c, double a0, double a1, int32_t type, Eerr_ErrorReport **) {
    ShapeDevice &d = Of(user);
    // The arc type is stored as a double so that it fits in the geometry list after the two
    // angles.
    d.Ellipse("arc", pattern, {sx, sy, r, c[0], c[1], a0, a1, static_cast<double>(type)});
    return d.opaqueDone;
  }
  static int32_t PutArcOpacity(void *user, Eevg_FillPattern *pattern, double sx, double sy,
                               double r, const double *c, double a0, double a1, int32_t type,
                               Eerr_ErrorReport **err) {
    ShapeDevice &d = Of(user);
    d.Ellipse("opacity arc", pattern, {sx, sy, r, c[0], c[1], a0, a1, static_cast<double>(type)});
    // The negative value and the report go together: ArcDeviceReportsNameTheVariant sets -1 and
    // then looks for the message that the arc call puts on top of this one.
    if (d.opacityDone < 0) *err = eerr_CreateErrorReport("device", 4, 2, nullptr, "no ink");
    return d.opacityDone;
  }
  static int32_t PutArcOutline(void *user, Eevg_LineStyle *, double, double, double,
                               const double *, double, double, int32_t, Eerr_ErrorReport **) {
    ShapeDevice &d = Of(user);
    d.log.push_back("arc outline");
    return d.opaqueDone;
  }
  // This callback has no result, so a device cannot decline a point. The colour is copied at once
  // and shows whether an override colour took the place of the one given.
  static void PutPoint(void *user, const Eevg_Color *color, const int32_t *point,
                       Eerr_ErrorReport **) {
    ShapeDevice &d = Of(user);
    d.log.push_back("point");
    d.points = {point[0], point[1]};
    d.colours = {*color};
  }
  // Stands for a device that takes the whole shape before any conversion. It looks at neither the
  // style nor the coordinates; only its return value matters to the test.
  static int32_t DrawPolyLine(void *user, Eevg_LineStyle *, void *, Eerr_ErrorReport **) {
    ShapeDevice &d = Of(user);
    d.log.push_back("whole polyline");
    return d.wholeDone;
  }
  static int32_t DrawPolygon(void *user, Eevg_FillStyle *, void *, Eerr_ErrorReport **) {
    ShapeDevice &d = Of(user);
    d.log.push_back("whole polygon");
    return d.wholeDone;
  }
  static void Symbol(Eevg_Drawing *, void *user, const double *p, double factor, double angle,
                     Eerr_ErrorReport **) {
    static_cast<ShapeDevice *>(user)->symbols.push_back({p[0], p[1], factor, angle});
  }
};

// The shapes' reports name the rasterising line path when the line reached it (wide lines are
// drawn there), or the line driver drew pixels.
bool LineRasterised(const Eerr_ErrorReport *report, const Canvas &canvas) {
  // The reporter is looked for in the whole chain, since callers put their own reports in front of
  // the one from the rasterising function.
  for (; report; report = report->next)
    if (std::string(report->reporter) == "eevg_DrawPolyLineLineLO") return true;
  // A search from position 0 that returns 0 is a test for a prefix: the entries of the pixel and
  // vector callbacks begin with these words, whatever follows them.
  for (const std::string &line : canvas.log)
    if (line.rfind("pixel", 0) == 0 || line.rfind("vector", 0) == 0) return true;
  return false;
}

// A pixel counts as drawn when its opacity is not 0, so a shape drawn with opacity 0 would not be
// seen. Tests that reuse a canvas reset it with value-initialised colours, whose opacity is 0.
bool AnyPixel(const Canvas &canvas) {
  for (const Eevg_Color &p : canvas.pixels)
    if (p.opacity != 0) return true;
  return false;
}

// ---------------------------------------------------------------------------------------------
// Vector helpers, width rule and thinning

TEST(EevgShape, VectorHelpers) {
  double out[2];
  const double a[2] = {3, 4}, b[2] = {1, -2}, zero[2] = {0, 0};
  // The helpers return their output argument, which lets calls be nested and leaves null free to
  // mean a missing argument.
  EXPECT_EQ(eevg_VectorAdd(out, a, b), out);
  EXPECT_EQ(out[0], 4);
  EXPECT_EQ(out[1], 2);
  eevg_VectorSubtract(out, a, b);
  EXPECT_EQ(out[0], 2);
  EXPECT_EQ(out[1], 6);
  eevg_VectorScale(out, a, -2);
  EXPECT_EQ(out[0], -6);
  EXPECT_EQ(out[1], -8);
  // The normal is the vector turned a quarter to the left: (x, y) becomes (-y, x), so (3, 4) gives
  // (-4, 3). Its length is kept; it is not a unit vector.
  eevg_VectorNormal(out, a);
  EXPECT_EQ(out[0], -4);
  EXPECT_EQ(out[1], 3);
  eevg_VectorUnit(out, a);
  EXPECT_DOUBLE_EQ(out[0], 0.6);
  EXPECT_DOUBLE_EQ(out[1], 0.8);
  // A vector of length 0 has no direction. The result is (0, 0) and not the NaN that a division by
  // the length would give.
  eevg_VectorUnit(out, zero);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[1], 0);
  EXPECT_EQ(eevg_VectorMagnitude(a), 5);
  EXPECT_EQ(eevg_VectorDotProduct(a, b), -5);
  // The result may be an argument.
  double v[2] = {3, 4};
  // In place, both inputs must be read before either output is written. Writing -4 into v[0] first
  // and then copying v[0] would give (-4, -4) instead of (-4, 3).
  eevg_VectorNormal(v, v);
  EXPECT_EQ(v[0], -4);
  EXPECT_EQ(v[1], 3);
  // A null argument gives null and writes nothing.
  out[0] = out[1] = 7;
  // The calls run while this table is being initialised, not in the loop below. By the time out is
  // checked, all of them have had their chance to write into it.
  struct Case {
    const char *what;
    double *result;
  } cases[] = {
      {"add, no out", eevg_VectorAdd(nullptr, a, b)},     {"add, no a", eevg_VectorAdd(out, nullptr, b)},
      {"add, no b", eevg_VectorAdd(out, a, nullptr)},     {"subtract, no a", eevg_VectorSubtract(out, nullptr, b)},
      {"subtract, no b", eevg_VectorSubtract(out, a, nullptr)}, {"subtract, no out", eevg_VectorSubtract(nullptr, a, b)},
      {"scale, no v", eevg_VectorScale(out, nullptr, 2)}, {"scale, no out", eevg_VectorScale(nullptr, a, 2)},
      {"normal, no v", eevg_VectorNormal(out, nullptr)},  {"normal, no out", eevg_VectorNormal(nullptr, a)},
      {"unit, no v", eevg_VectorUnit(out, nullptr)},      {"unit, no out", eevg_VectorUnit(nullptr, a)},
  };
  for (const Case &c : cases) EXPECT_EQ(c.result, nullptr) << c.what;
  EXPECT_EQ(out[0], 7);
  EXPECT_EQ(out[1], 7);
  // These two return a number and have no pointer to signal with, so a missing argument gives NaN.
  EXPECT_TRUE(std::isnan(eevg_VectorMagnitude(nullptr)));
  EXPECT_TRUE(std::isnan(eevg_VectorDotProduct(a, nullptr)));
  EXPECT_TRUE(std::isnan(eevg_VectorDotProduct(nullptr, b)));
}

// Without anti-aliasing a width becomes an odd number of whole pixels, in eighths: 2 pixels (16)
// becomes 3 (24) and 4 becomes 5 (40), while 3 stays 24. With anti-aliasing the width is kept as
// it is. The second value is the width to draw with: at least 8, one pixel, in the first mode and
// at least 1 in the other.
TEST(EevgShape, WholePixelWidthRule) {
  const struct {
    double pixels;
    int32_t antiAlias, sub, draw;
  } cases[] = {
      {0, 0, 8, 8},      {0.5, 0, 8, 8},   {1, 0, 8, 8},   {1.9, 0, 8, 8},  {1.99, 0, 8, 8},
      {2, 0, 24, 24},    {3, 0, 24, 24},   {4, 0, 40, 40}, {4.5, 0, 40, 40}, {-2, 0, -8, 8},
      {2, 1, 16, 16},    {0, 1, 0, 1},     {0.1, 1, 0, 1}, {1.9, 1, 15, 15},
  };
  for (const auto &c : cases) {
    int32_t draw = 0;
    // The cast drops the fraction of a sub-pixel before the rule is applied: 1.99 pixels are
    // 15.92, so 15 goes in, one whole pixel is counted and 8 comes out. With anti-aliasing 0.1
    // pixels become 0, and just the drawing width is raised to 1.
    EXPECT_EQ(ShapeLineWidth(static_cast<int32_t>(c.pixels * 8), c.antiAlias, &draw), c.sub)
        << c.pixels << " aa " << c.antiAlias;
    EXPECT_EQ(draw, c.draw) << c.pixels << " aa " << c.antiAlias;
  }
  // The largest widths stay in range.
  int32_t draw = 0;
  // The step up to an odd count of pixels must not overflow. INT32_MAX - 8 holds 268435454 whole
  // pixels, an even count; one more gives 268435455, and eight times that is 2147483640, which
  // still fits.
  EXPECT_GT(ShapeLineWidth(INT32_MAX, 0, &draw), 0);
  EXPECT_GT(ShapeLineWidth(INT32_MAX - 8, 0, &draw), 0);
  // A negative width stays negative and a multiple of 8, while the width to draw with is held at
  // one pixel.
  EXPECT_EQ(ShapeLineWidth(INT32_MIN, 0, &draw) % 8, 0);
  EXPECT_EQ(draw, 8);
}

// The rasterising path converts the style into the drawing's line state before it thins.
TEST(EevgShape, LineStateFromTheStyle) {
  Canvas canvas(100, 50);
  RasterDrawing drawing(canvas);
  // With unit 1 the widths and dashes of the style are read as pixels, so 8 sub-pixels stand for
  // each unit.
  drawing->line.lineWidthUnit = 1;
  LineStyle style({2, 1.9, 4}, Colour(30, 128));
  // The two values are the length of a mark and of the space after it. Setting segment 2 while
  // segment 1 has not been set makes the pattern grow to three segments.
  eevg_LinePatternSetValues(&style->pattern, 0, 3, 1.5, nullptr);
  eevg_LinePatternSetValues(&style->pattern, 2, 2, 2, nullptr); // three segments, growing
  // The function under test reads its line from the drawing's point buffer, so the buffer is
  // filled by hand: one part of a single point at (40, 40), with the starts 0 and 1. Nothing of
  // the usual conversion runs before it.
  drawing->path.pointCount = 1;
  drawing->path.polygonCount = 1;
  drawing->path.polygonStarts[0] = 0;
  drawing->path.polygonStarts[1] = 1;
  drawing->path.points[0] = drawing->path.points[1] = 40;
  ErrorSlot err;
  ASSERT_EQ(eevg_DrawPolyLineLineLO(drawing.get(), style, 0, &err), 0) << Chain(err.get());
  ASSERT_EQ(drawing->line.widthCount, 3);
  // The widths follow the whole-pixel rule: 2 pixels become 24, 1.9 become 8 and 4 become 40
  // sub-pixels. The unrounded width is kept beside it, as the 1.9 below shows.
  EXPECT_EQ(drawing->line.subWidths[0], 24);
  EXPECT_EQ(drawing->line.subWidths[1], 8);
  EXPECT_EQ(drawing->line.subWidths[2], 40);
  EXPECT_EQ(drawing->line.widths[1], 1.9);
  EXPECT_EQ(drawing->line.lineColours[2].red, 30);
  EXPECT_EQ(drawing->line.lineColours[2].opacity, 128);
  // The count is of segments, while the arrays hold a mark and a space for each: index 0 is the
  // mark of 3 pixels (24 sub-pixels) and index 1 the space of 1.5 (12). Dashes are not rounded to
  // whole pixels as the widths are.
  ASSERT_EQ(drawing->line.dashCount, 3);
  EXPECT_EQ(drawing->line.subDashes[0], 24);
  EXPECT_EQ(drawing->line.subDashes[1], 12);
  EXPECT_EQ(drawing->line.dashes[1], 1.5);
  // Thousandths of the device width: 100 pixels wide, 30 thousandths are 3 pixels.
  drawing->line.lineWidthUnit = 2;
  style->composition.data[0].width = 30;
  ASSERT_EQ(eevg_DrawPolyLineLineLO(drawing.get(), style, 0, &err), 0) << Chain(err.get());
  EXPECT_EQ(drawing->line.subWidths[0], 24);
  // The dash scales with the unit too: 3 thousandths of 100 pixels are 0.3 pixels, or 2.4
  // sub-pixels, which are cut to 2.
  EXPECT_EQ(drawing->line.subDashes[0], 2);
  // A fill pattern left in the output state would colour whatever is drawn next, so the line path
  // must leave none behind.
  EXPECT_EQ(drawing->output.fillPattern, nullptr);
}

// Runs the thinning on one part and returns what is left. Width and tolerance are in sub-pixels;
// the default of 16 is two pixels.
std::vector<int32_t> Thin(const std::vector<int32_t> &in, int32_t width, int32_t closed,
                          int64_t tolerance = 16) {
  // Room for one more point than went in, since a closed part can get its first point again at the
  // end. The function returns a count of points, and the list is cut to twice that.
  std::vector<int32_t> out(in.size() + 2);
  const int32_t n = ThinPolyLinePart(in.data(), static_cast<int32_t>(in.size() / 2), width,
                                     tolerance, closed, out.data());
  out.resize(2 * static_cast<size_t>(n));
  return out;
}

TEST(EevgShape, ThinningOfTheRasterisedLine) {
  using V = std::vector<int32_t>;
  // Width 24 turns thinning on and width 8 turns it off. A point is near when it lies less than 16
  // from the last kept one on both axes: (15, 15) goes after (0, 0), (16, 1) stays. In the merging
  // case (20, 20) lies between (0, 0) and (60, 60) and drops out; with just three points it is
  // left in place.
  const struct {
    const char *what;
    V in;
    int32_t width, closed;
    V expected;
  } cases[] = {
      {"near points vanish from wide lines", {0, 0, 10, 5, 15, 15, 100, 0}, 24, 0,
       {0, 0, 100, 0}},
      {"on one-pixel lines every point stays", {0, 0, 10, 5, 15, 15, 100, 0}, 8, 0,
       {0, 0, 10, 5, 15, 15, 100, 0}},
      {"a step of 2 pixels on one axis stays", {0, 0, 16, 1, 100, 0}, 24, 0,
       {0, 0, 16, 1, 100, 0}},
      {"C beyond B on the line AB merges: A, C, D", {0, 0, 20, 20, 60, 60, 100, 0}, 24, 0,
       {0, 0, 60, 60, 100, 0}},
      {"C back past A merges too", {0, 0, 40, 0, -40, 0, -40, 80}, 24, 0,
       {0, 0, -40, 0, -40, 80}},
      {"three points are never merged", {0, 0, 20, 20, 60, 60}, 24, 0, {0, 0, 20, 20, 60, 60}},
      {"the last point stays even when near", {0, 0, 100, 0, 101, 1}, 24, 0,
       {0, 0, 100, 0, 101, 1}},
      {"closed gets its first point", {0, 0, 100, 0, 100, 100}, 24, 1,
       {0, 0, 100, 0, 100, 100, 0, 0}},
      {"closed whose last point is the first gets none", {0, 0, 100, 0, 100, 100, 0, 0}, 8, 1,
       {0, 0, 100, 0, 100, 100, 0, 0}},
      {"one point", {5, 5}, 24, 0, {5, 5}},
      {"extreme coordinates compare without overflow",
       {INT32_MIN, INT32_MIN, 0, 0, INT32_MAX, INT32_MAX, INT32_MAX, INT32_MIN}, 24, 0,
       {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX, INT32_MAX, INT32_MIN}},
  };
  // In the last case a difference such as INT32_MAX - INT32_MIN is 4294967295, beyond 32 bits.
  // Computed in 32 bits it would wrap to -1 and make the farthest points look near.
  for (const auto &c : cases) EXPECT_EQ(Thin(c.in, c.width, c.closed), c.expected) << c.what;
  // The pre-transformed tolerance is scaled by the pixel size: with 0 nothing is near.
  EXPECT_EQ(Thin({0, 0, 1, 9, 2, 0}, 24, 0, 0), (V{0, 0, 1, 9, 2, 0}));
}

// ---------------------------------------------------------------------------------------------
// Polylines through the device

TEST(EevgShape, PolyLineConversionGoesToTheDevice) {
  ShapeDevice device(32, 32);
  device.io.putPolyLine = ShapeDevice::PutPolyLine;
  RasterDrawing drawing(device);
  LineStyle style;
  // World (x, y) lies at sub-pixel 8x + 4; halves go away from zero.
  Block block({{0.0625, 1, 2, 3, -1.0625, 0}, {}, {5, 5}});
  ErrorSlot err;
  // The flag 2 is neither of the usual values 0 and 1; it shows that the closed argument reaches
  // the device as it was given, not turned into a truth value.
  ASSERT_EQ(eevg_DrawPolyLine(drawing.get(), style, 2, block, &err), 0) << Chain(err.get());
  ASSERT_EQ(device.log, std::vector<std::string>{"polyline"});
  // With 8x + 4, the x of 0.0625 gives 4.5 and is rounded to 5, and -1.0625 gives -4.5 and is
  // rounded to -5. The whole numbers 1, 2, 3 and 5 give 12, 20, 28 and 44.
  EXPECT_EQ(device.points, (std::vector<int32_t>{5, 12, 20, 28, -5, 4, 44, 44}));
  // The empty middle part is kept as a part of no points, starting and ending at 3. Dropping it
  // would shift the numbering of the parts for the device.
  EXPECT_EQ(device.starts, (std::vector<int32_t>{0, 3, 3, 4}));
  EXPECT_EQ(device.closed, 2);
  // The whole-shape callback comes first; done ends the call.
  device.io.drawPolyLine = ShapeDevice::DrawPolyLine;
  // The ordinary callback stays installed, so a log without its entry shows that it was not asked
  // once the whole shape was done.
  device.wholeDone = 1;
  device.log.clear();
  ASSERT_EQ(eevg_DrawPolyLine(drawing.get(), style, 0, block, &err), 0) << Chain(err.get());
  EXPECT_EQ(device.log, std::vector<std::string>{"whole polyline"});
  // A style that does not display its line goes nowhere.
  device.io.drawPolyLine = nullptr;
  device.log.clear();
  // With the line switched off and no symbol in use there is nothing to draw. This is a success
  // and not an error.
  style->displayLine = 0;
  ASSERT_EQ(eevg_DrawPolyLine(drawing.get(), style, 0, block, &err), 0) << Chain(err.get());
  EXPECT_TRUE(device.log.empty());
}

TEST(EevgShape, DeviceReportsStopTheLine) {
  ShapeDevice device(32, 32);
  device.io.putPolyLine = ShapeDevice::FailingPolyLine;
  RasterDrawing drawing(device);
  LineStyle style;
  Block block({{0, 0, 5, 5}});
  ErrorSlot err;
  EXPECT_EQ(eevg_DrawPolyLine(drawing.get(), style, 0, block, &err), -1);
  // Reports are chained with the outermost caller first and the cause last: the public call, then
  // the step that asked the device, then the device itself. These are asserts because the next
  // lines follow the links.
  ASSERT_TRUE(Reported(err.get(), "eevg_DrawPolyLine", 4, "Unable to draw polyline"));
  ASSERT_TRUE(Reported(err->next, "eevg_DrawPolyLineLO", 3, "Error in device polyline function"));
  EXPECT_EQ(std::string(err->next->next->message), "plotter jammed");
}

// The common rule of the device callbacks, for polylines and ellipse fills alike.
TEST(EevgShape, CommonRuleOfTheDeviceCallbacks) {
  // The state of the opacity callback: not installed, installed but answering 0, or installed and
  // answering 1.
  enum Variant { kNone, kDeclines, kDraws };
  // The table holds the rule. An opaque shape goes to the plain callback alone, whatever else is
  // installed. A translucent one asks the opacity callback first; if that is missing or declines,
  // the plain callback is asked only when the fallback is set, and otherwise the drawing
  // rasterises the shape itself.
  const struct {
    bool translucent;
    Variant opacity;
    int32_t fallback;
    std::vector<std::string> asked; // "opacity" / "opaque"
    bool rasterised;
  } cases[] = {
      {false, kDraws, 1, {"opaque"}, false},
      {false, kDraws, 0, {"opaque"}, false},
      {false, kNone, 0, {"opaque"}, false},
      {true, kDraws, 1, {"opacity"}, false},
      {true, kDraws, 0, {"opacity"}, false},
      {true, kDeclines, 1, {"opacity", "opaque"}, false},
      {true, kDeclines, 0, {"opacity"}, true},
      {true, kNone, 1, {"opaque"}, false},
      {true, kNone, 0, {}, true},
  };
  for (int kind = 0; kind < 2; ++kind) {
    for (const auto &c : cases) {
      const std::string what = std::string(kind ? "ellipse" : "polyline") + " translucent " +
                               std::to_string(c.translucent) + " opacity " +
                               std::to_string(c.opacity) + " fallback " +
                               std::to_string(c.fallback);
      ShapeDevice device(32, 32);
      // Both writers are installed so that the rasterising path has somewhere to draw. Without
      // them a shape the device declined would leave no trace, and the last column of the table
      // could not be checked.
      device.io.putVector = Canvas::PutVector;
      device.io.putPixel = Canvas::PutPixel;
      if (kind == 0) {
        device.io.putPolyLine = ShapeDevice::PutPolyLine;
        if (c.opacity != kNone) device.io.putPolyLineOpacity = ShapeDevice::PutPolyLineOpacity;
      } else {
        device.io.putEllipse = ShapeDevice::PutEllipse;
        if (c.opacity != kNone) device.io.putEllipseOpacity = ShapeDevice::PutEllipseOpacity;
      }
      // Gives 1 for the drawing variant and 0 for the declining one. With no callback installed
      // the value is not read.
      device.opacityDone = c.opacity == kDraws;
      RasterDrawing drawing(device);
      drawing->output.opaqueFallback = c.fallback;
      // One step below 255 is enough to count as translucent, so the rule is tried at its edge.
      const Eevg_Color colour = Colour(90, c.translucent ? 254 : 255);
      ErrorSlot err;
      bool rasterised;
      if (kind == 0) {
        LineStyle style({0, 0}, Colour(90));
        *style->composition.data[1].color = colour; // any translucent line counts
        Block block({{1, 1, 20, 20}});
        // The status is left unchecked, as a report from the rasterising path is one of the signs
        // that the line got there; LineRasterised reads the report chain as well as the log.
        eevg_DrawPolyLine(drawing.get(), style, 0, block, &err);
        rasterised = LineRasterised(err.get(), device);
      } else {
        FillStyle style(colour);
        const Eevg_Coord centre{16, 16};
        ASSERT_EQ(eevg_DrawEllipse(drawing.get(), style, &centre, 5, 5, 0, &err), 0)
            << what << Chain(err.get());
        rasterised = AnyPixel(device);
      }
      // The log is reduced to the two kinds of request. Pixel and vector entries of the
      // rasterising path are skipped, so the order in which the callbacks were asked can be
      // compared with the table.
      std::vector<std::string> asked;
      for (const std::string &line : device.log) {
        if (line == "polyline" || line == "ellipse") asked.push_back("opaque");
        if (line == "opacity polyline" || line == "opacity ellipse") asked.push_back("opacity");
      }
      EXPECT_EQ(asked, c.asked) << what;
      EXPECT_EQ(rasterised, c.rasterised) << what;
    }
  }
}

TEST(EevgShape, AntiAliasedDrawingsBypassOnlyTheCurveCallbacks) {
  ShapeDevice device(32, 32);
  // Blending an edge needs the colour that is already there, so the device must offer reading as
  // well as writing of pixels.
  device.io.getPixel = Canvas::GetPixel;
  device.io.putPixel = Canvas::PutPixel;
  device.io.putPolyLine = ShapeDevice::PutPolyLine;
  device.io.putEllipse = ShapeDevice::PutEllipse;
  // The second argument switches anti-aliasing on.
  RasterDrawing drawing(device, 1);
  FillStyle fill;
  const Eevg_Coord centre{16, 16};
  ErrorSlot err;
  ASSERT_EQ(eevg_DrawEllipse(drawing.get(), fill, &centre, 5, 5, 0, &err), 0) << Chain(err.get());
  EXPECT_TRUE(AnyPixel(device));
  LineStyle style;
  Block block({{1, 1, 20, 20}});
  ASSERT_EQ(eevg_DrawPolyLine(drawing.get(), style, 0, block, &err), 0) << Chain(err.get());
  // The ellipse has a callback yet must be rasterised, since its edges are to be blended. The
  // polyline callback is still used, and its entry is the last one because the line was drawn
  // after the fill.
  for (const std::string &line : device.log) EXPECT_NE(line, "ellipse");
  EXPECT_EQ(device.log.back(), "polyline");
}

TEST(EevgShape, OverrideColourDuringCallbacksIsRestored) {
  ShapeDevice device(32, 32);
  device.io.putPolyLine = ShapeDevice::PutPolyLine;
  device.io.putPolyLineOpacity = ShapeDevice::PutPolyLineOpacity;
  device.io.putEllipse = ShapeDevice::PutEllipse;
  device.io.putEllipseOpacity = ShapeDevice::PutEllipseOpacity;
  RasterDrawing drawing(device);
  // The opacity of 100 matters as much as the red: the style's own colours are opaque, so a call
  // to the opacity callback can come only from this colour.
  const Eevg_Color override = Colour(9, 100);
  eevg_ColorOverride(drawing.get(), &override, nullptr);

  LineStyle style({0, 0}, Colour(200));
  // The pointers are kept, not copies of the colours. An override that wrote its values into the
  // style's objects and wrote the old ones back would need another check, which the red of 200
  // below does.
  std::vector<Eevg_Color *> own = {style->composition.data[0].color,
                                   style->composition.data[1].color};
  Block block({{1, 1, 20, 20}});
  ErrorSlot err;
  ASSERT_EQ(eevg_DrawPolyLine(drawing.get(), style, 0, block, &err), 0) << Chain(err.get());
  // Translucent by the override colour, and every line shows it.
  ASSERT_EQ(device.log, std::vector<std::string>{"opacity polyline"});
  ASSERT_EQ(device.colours.size(), 2u);
  for (const Eevg_Color &c : device.colours) EXPECT_EQ(c.red, 9);
  // The same objects are back in the style. Were the override's pointer left in place, the style
  // would later refer to, or free, a colour it does not own.
  EXPECT_EQ(style->composition.data[0].color, own[0]);
  EXPECT_EQ(style->composition.data[1].color, own[1]);
  EXPECT_EQ(style->composition.data[0].color->red, 200);

  FillStyle fill(Colour(60));
  Eevg_Color *ownFill = fill->pattern->color;
  const Eevg_Coord centre{16, 16};
  ASSERT_EQ(eevg_DrawEllipse(drawing.get(), fill, &centre, 5, 5, 0, &err), 0) << Chain(err.get());
  EXPECT_EQ(device.log.back(), "opacity ellipse");
  ASSERT_EQ(device.colours.size(), 1u);
  EXPECT_EQ(device.colours[0].red, 9);
  EXPECT_EQ(fill->pattern->color, ownFill);

  // Points take the override colour too.
  device.io.putPoint = ShapeDevice::PutPoint;
  const Eevg_Color black = Colour(0);
  // The colour argument is black, with red 0, so a red of 9 in the callback can only be the
  // override's.
  ASSERT_EQ(eevg_DrawPoint(drawing.get(), &black, &centre, &err), 0) << Chain(err.get());
  EXPECT_EQ(device.colours[0].red, 9);
}

TEST(EevgShape, OverrideColourWithoutMemoryIsReported) {
  ShapeDevice device(32, 32);
  device.io.putPolyLine = ShapeDevice::PutPolyLine;
  RasterDrawing drawing(device);
  const Eevg_Color override = Colour(9);
  eevg_ColorOverride(drawing.get(), &override, nullptr);
  // Three lines, so that three pointers must be saved before the callback. The last one is
  // watched, since it would be the first to be missed by a swap that stops early.
  LineStyle style({0, 0, 0});
  Eevg_Color *own = style->composition.data[2].color;
  Block block({{1, 1, 20, 20}});
  taviron::testing::SweepOptions options;
  // The log is emptied before each attempt and given room beforehand, so that growing it inside
  // the callback does not take one of the allocations meant to fail in the drawing code.
  options.prepare = [&] {
    device.log.clear();
    device.log.reserve(4);
  };
  taviron::testing::SweepAllocationFailures(
      [&](Eerr_ErrorReport **err, taviron::testing::Failing kind) {
        // The body returns true once the call succeeds with the memory it was given, and false
        // when a failed allocation stopped it.
        const int32_t status = eevg_DrawPolyLine(drawing.get(), style, 0, block, err);
        // Checked before the status is looked at: the style has its own colour back whether the
        // call succeeded or failed.
        EXPECT_EQ(style->composition.data[2].color, own);
        if (status == 0) {
          EXPECT_EQ(device.log, std::vector<std::string>{"polyline"});
          return true;
        }
        // The texts are checked for failures of the heap alone. For another kind of failure the
        // call still has to fail with the style unharmed, but its report may differ.
        if (kind == taviron::testing::Failing::Heap) {
          EXPECT_TRUE(Reported(*err, "eevg_DrawPolyLine", 4, "Unable to draw polyline"));
          if (*err) {
            EXPECT_TRUE(Reported((*err)->next, "eevg_DrawPolyLineLO", 4,
                                 "Unable to allocate the array saving the line colours"));
          }
          // The pointers are saved before the device is asked, so a failure to save them must
          // leave the device untouched. Drawing first would show the line in the wrong colour and
          // then report an error.
          EXPECT_TRUE(device.log.empty());
        }
        return false;
      },
      options);
  // The ellipse outline callback chains it under its own message.
  device.io.putEllipseOutline = ShapeDevice::PutEllipseOutline;
  // No fill but an outline, so the first callback in question is the outline one and the first
  // allocation to fail is the one that saves the line colours.
  FillStyle fill(Colour(60), false, true);
  const Eevg_Coord centre{16, 16};
  ErrorSlot err;
  {
    // Limited to these braces, so that just the ellipse call runs out of memory and the checks
    // after it can allocate again.
    taviron::testing::FailAllocation fail(1);
    EXPECT_EQ(eevg_DrawEllipse(drawing.get(), fill, &centre, 5, 5, 0, &err), -1);
  }
  ASSERT_TRUE(Reported(err.get(), "eevg_DrawEllipse", 8, "Error Outlining Ellipse"));
  EXPECT_TRUE(Reported(err->next, "eevg_DrawEllipse", 9,
                       "Unable to allocate the array saving the line colours"));
}

TEST(EevgShape, PointBufferGrowthFailureIsReported) {
  ShapeDevice device(32, 32);
  device.io.putPolyLine = ShapeDevice::PutPolyLine;
  device.io.putPolygon = Canvas::PutPolygon;
  device.polygonDone = 1;
  RasterDrawing drawing(device);
  LineStyle style;
  FillStyle fill;
  // 3000 points, all within the 32 by 32 window, so that none is clipped and the drawing's point
  // buffer has to grow while the shape is converted.
  std::vector<double> many;
  for (int j = 0; j < 3000; ++j) {
    many.push_back(j % 30);
    many.push_back(j % 7);
  }
  Block block({many});
  for (int shape = 0; shape < 2; ++shape) {
    taviron::testing::SweepOptions options;
    // The polyline callback copies 6000 integers. Reserving 8000 beforehand keeps that copy from
    // using up an allocation that is meant to fail in the conversion.
    options.prepare = [&] { device.points.reserve(8000); };
    taviron::testing::SweepAllocationFailures(
        [&](Eerr_ErrorReport **err, taviron::testing::Failing kind) {
          // Shape 0 is the polyline and shape 1 the polygon. Each has a code of its own for the
          // same message, 7 and 8.
          const int32_t status = shape ? eevg_DrawPolygon(drawing.get(), fill, block, err)
                                       : eevg_DrawPolyLine(drawing.get(), style, 0, block, err);
          if (status != 0 && kind == taviron::testing::Failing::Heap) {
            EXPECT_TRUE(shape ? Reported(*err, "eevg_DrawPolygon", 8, "Unable to allocate drawing point buffer")
                              : Reported(*err, "eevg_DrawPolyLine", 7, "Unable to allocate drawing point buffer"));
          }
          return status == 0;
        },
        options);
  }
  // The polyline attempt that finally succeeded delivered all 3000 points, two integers each, so
  // the failed attempts before it did not leave the buffer short. The polygon goes to another
  // callback and does not change this list.
  EXPECT_EQ(device.points.size(), 6000u);
}

// ---------------------------------------------------------------------------------------------
// Pre-transformed mode

TEST(EevgShape, PreTransformedThinningByCells) {
  using V = std::vector<int32_t>;
  // Sub-pixel coordinates, truncated toward zero.
  const std::vector<double> line = {0, 0, 3.9, 3, 7, 1, 8, 0, 9, 9, 9.5, 9.2, 20, 20, -3.7, 20};
  // With cells of 8 by 8, (3.9, 3) and (7, 1) share the cell of (0, 0) and vanish, while (8, 0)
  // opens a new one. Both (9, 9) and (9.5, 9.2) become (9, 9), so the second goes. In mode 2 the
  // cells are single units and just that repeated point is dropped. A negative size acts like its
  // positive value.
  const struct {
    int32_t mode, sizeX, sizeY;
    V expected;
  } cases[] = {
      {1, 8, 8, {0, 0, 8, 0, 9, 9, 20, 20, -3, 20}},
      {1, 8, 0, {0, 0, 3, 3, 7, 1, 8, 0, 9, 9, 9, 9, 20, 20, -3, 20}}, // a zero cell keeps all
      {2, 8, 8, {0, 0, 3, 3, 7, 1, 8, 0, 9, 9, 20, 20, -3, 20}},       // cells of 1 by 1
      {1, -8, 8, {0, 0, 8, 0, 9, 9, 20, 20, -3, 20}},
  };
  for (const auto &c : cases) {
    ShapeDevice device(32, 32);
    device.io.putPolyLine = ShapeDevice::PutPolyLine;
    RasterDrawing drawing(device);
    // Mode and pixel size are set after the drawing is made and before the line, since the
    // conversion reads both.
    eevg_DrawingSetUsingWorldTransform(drawing.get(), c.mode);
    eevg_DrawingSetPixelSize(drawing.get(), c.sizeX, c.sizeY);
    LineStyle style;
    Block block({line});
    ErrorSlot err;
    ASSERT_EQ(eevg_DrawPolyLine(drawing.get(), style, 0, block, &err), 0) << Chain(err.get());
    EXPECT_EQ(device.points, c.expected) << c.mode << " " << c.sizeX << " " << c.sizeY;
  }
  // Polygons use the pixel size whatever the mode; a zero size keeps every point.
  for (int32_t size : {0, 8}) {
    Canvas canvas(32, 32);
    canvas.io.putPolygon = Canvas::PutPolygon;
    canvas.polygonDone = 1;
    RasterDrawing drawing(canvas);
    eevg_DrawingSetUsingWorldTransform(drawing.get(), 2);
    eevg_DrawingSetPixelSize(drawing.get(), size, size);
    FillStyle fill;
    Block block({{0, 0, 3, 3, 100, 0, 100, 100}});
    ErrorSlot err;
    ASSERT_EQ(eevg_DrawPolygon(drawing.get(), fill, block, &err), 0) << Chain(err.get());
    EXPECT_EQ(canvas.log, std::vector<std::string>{"polygon"});
    // At size 8 the point (3, 3) falls in the cell of (0, 0) and is dropped. In both lists the
    // first point follows once more at the end, as a polygon is closed in the buffer.
    const V kept = size ? V{0, 0, 100, 0, 100, 100, 0, 0} : V{0, 0, 3, 3, 100, 0, 100, 100, 0, 0};
    // Taken from the drawing's own buffer, which still holds the converted polygon after the call:
    // pointCount points of two integers each.
    EXPECT_EQ(V(drawing->path.points, drawing->path.points + 2 * drawing->path.pointCount), kept) << size;
  }
}

TEST(EevgShape, PreTransformedSymbolsAreScaledByThePixelSize) {
  ShapeDevice device(32, 32);
  RasterDrawing drawing(device);
  // The 3100 units span 31 steps between pixel centres, so one pixel is 100 units, matching the
  // pixel size set below.
  eevg_World(drawing.get(), 0, 0, 3100, 3100, nullptr);
  eevg_DrawingSetUsingWorldTransform(drawing.get(), 1);
  eevg_DrawingSetPixelSize(drawing.get(), 100, 100);
  LineStyle style;
  style->displayLine = 0;
  style->useSymbol = 1;
  style->lineSymbol = eevg_LineSymbolCreate(nullptr);
  style->lineSymbol->scale = 1;
  // The period is scale plus spacing, 5 pixels, which the pixel size turns into 500 units. On a
  // line of 1200 units symbols fall at 0, 500 and 1000, and the next, at 1500, lies past its end.
  style->lineSymbol->spacing = 4;
  style->lineSymbol->render = ShapeDevice::Symbol;
  style->lineSymbol->userData = &device;
  Block block({{0, 100, 1200, 100}});
  ErrorSlot err;
  ASSERT_EQ(eevg_DrawPolyLine(drawing.get(), style, 0, block, &err), 0) << Chain(err.get());
  ASSERT_EQ(device.symbols.size(), 3u);
  EXPECT_EQ(device.symbols[1][0], 500);
  EXPECT_EQ(device.symbols[2][0], 1000);
  EXPECT_EQ(device.symbols[0][2], 100);
  // Scaling for the pixel size must not stay in the style, or a second line with the same style
  // would be scaled again. The mode set on the drawing is likewise back to 1 afterwards.
  EXPECT_EQ(style->lineSymbol->scale, 1);
  EXPECT_EQ(style->lineSymbol->spacing, 4);
  EXPECT_EQ(drawing->view.usingWorldTransform, 1);
}

// ---------------------------------------------------------------------------------------------
// Polygons, ellipses and arcs

TEST(EevgShape, PolygonFillAndOutline) {
  ShapeDevice device(16, 16);
  // The two callbacks separate the halves of the shape: the fill arrives as vectors on the canvas
  // and the outline as a polyline in the log.
  device.io.putVector = Canvas::PutVector;
  device.io.putPolyLine = ShapeDevice::PutPolyLine;
  RasterDrawing drawing(device);
  FillStyle fill(Colour(100), true, true);
  // Pixel centres lie at whole world units: the square from 1.5 to 5.5 covers pixels 2 to 5.
  Block block({{1.5, 1.5, 5.5, 1.5, 5.5, 5.5, 1.5, 5.5}});
  ErrorSlot err;
  ASSERT_EQ(eevg_DrawPolygon(drawing.get(), fill, block, &err), 0) << Chain(err.get());
  for (int32_t y = 0; y < 16; ++y)
    for (int32_t x = 0; x < 16; ++x)
      EXPECT_EQ(device.Set(x, y), x >= 2 && x <= 5 && y >= 2 && y <= 5) << x << "," << y;
  EXPECT_EQ(device.Device(3, 3).red, 100);
  // The outline went to the device, closed, with rounded (not truncated) points.
  EXPECT_EQ(device.log.back(), "polyline");
  // The closed flag is 1 and the list has four points: the outline leaves the closing segment to
  // the flag and does not repeat the first corner. 1.5 gives 1.5 times 8 plus 4, or 16, and 5.5
  // gives 48.
  EXPECT_EQ(device.closed, 1);
  EXPECT_EQ(device.points, (std::vector<int32_t>{16, 16, 48, 16, 48, 48, 16, 48}));
  EXPECT_EQ(drawing->output.fillPattern, nullptr);

  // No parts to fill.
  Block empty({});
  // A polygon without parts is an error, unlike a line that is not displayed, which succeeds
  // without drawing.
  EXPECT_EQ(eevg_DrawPolygon(drawing.get(), fill, empty, &err), -1);
  EXPECT_TRUE(Reported(err.get(), "eevg_DrawPolygon", 4, "Invalid Number of eevg_Polygon Points"));
}

TEST(EevgShape, FillWithoutAPatternTakesTheFirstLineColour) {
  // The fill colour is what the drawing holds for its first line (here the last line drawn's);
  // device callbacks are given no pattern.
  ShapeDevice device(32, 32);
  device.io.putVector = Canvas::PutVector;
  RasterDrawing drawing(device);
  // The red of 90 differs from the other colours here, so a fill that shows it must have taken it
  // from the drawing's line state.
  LineStyle line({0}, Colour(90));
  Block stroke({{1, 30, 5, 30}});
  ErrorSlot err;
  ASSERT_EQ(eevg_DrawPolyLine(drawing.get(), line, 0, stroke, &err), 0) << Chain(err.get());
  // Fill on, trace off, no pattern and no outline style. The struct is built on the stack, so
  // nothing has to be freed.
  Eevg_FillStyle fill{1, 0, nullptr, nullptr};
  Block square({{2, 2, 12, 2, 12, 12, 2, 12}});
  ASSERT_EQ(eevg_DrawPolygon(drawing.get(), &fill, square, &err), 0) << Chain(err.get());
  EXPECT_EQ(device.Device(7, 7).red, 90);
  const Eevg_Coord centre{22, 8};
  ASSERT_EQ(eevg_DrawEllipse(drawing.get(), &fill, &centre, 4, 4, 0, &err), 0) << Chain(err.get());
  EXPECT_EQ(device.Device(22, 8).red, 90);
  const Eevg_Coord pie{8, 22};
  ASSERT_EQ(eevg_DrawEllipticalArc(drawing.get(), &fill, &pie, 6, 6, 0, 0, 3, EEVG_ARC_PIE, &err), 0)
      << Chain(err.get());
  // Device pixel (8, 24) lies two above the centre, at a right angle, which is well inside a pie
  // from 0 to 3 radians of radius 6.
  EXPECT_EQ(device.Device(8, 24).red, 90);
  device.io.putEllipse = ShapeDevice::PutEllipse;
  device.io.putArc = ShapeDevice::PutArc;
  ASSERT_EQ(eevg_DrawEllipse(drawing.get(), &fill, &centre, 4, 4, 0, &err), 0) << Chain(err.get());
  // The list has one entry and it is null, so the callback ran and was given no pattern, rather
  // than one made up from the line colour.
  EXPECT_EQ(device.colourPointers, std::vector<Eevg_Color *>{nullptr});
  ASSERT_EQ(eevg_DrawEllipticalArc(drawing.get(), &fill, &pie, 6, 6, 0, 0, 3, EEVG_ARC_PIE, &err), 0)
      << Chain(err.get());
  EXPECT_EQ(device.log.back(), "arc");
}

TEST(EevgShape, TranslucentFillGoesToPutPolygonOnlyWithoutOtherWriters) {
  // The same translucent square is filled twice, without and with a callback that writes
  // translucent pixels.
  for (bool writer : {false, true}) {
    Canvas canvas(16, 16);
    canvas.io.putVector = Canvas::PutVector;
    canvas.io.putPolygon = Canvas::PutPolygon;
    canvas.polygonDone = 1;
    if (writer) canvas.io.putPixelOpacity = Canvas::PutPixelOpacity;
    RasterDrawing drawing(canvas);
    FillStyle fill(Colour(100, 128));
    Block block({{1.5, 1.5, 5.5, 1.5, 5.5, 5.5, 1.5, 5.5}});
    ErrorSlot err;
    ASSERT_EQ(eevg_DrawPolygon(drawing.get(), fill, block, &err), 0) << Chain(err.get());
    ASSERT_FALSE(canvas.log.empty());
    // Without the other writer the polygon callback is the first entry of the log; with it the
    // first entry is another one. The pixel check below agrees: the polygon callback marks no
    // pixels on the canvas, so pixels appear just in the second run.
    EXPECT_EQ(canvas.log[0] == "polygon", !writer) << writer;
    EXPECT_EQ(AnyPixel(canvas), writer) << writer;
  }
}

TEST(EevgShape, EllipseGeometryForTheDevice) {
  ShapeDevice device(32, 32);
  device.io.putEllipse = ShapeDevice::PutEllipse;
  RasterDrawing drawing(device);
  // The window has 31 steps between pixel centres: 31 / 15.5 is 2 pixels for each unit in x, and
  // 31 / 62 is a half in y.
  eevg_World(drawing.get(), 0, 0, 15.5, 62, nullptr); // scales 2 and 0.5
  FillStyle fill;
  const Eevg_Coord centre{4, 10};
  ErrorSlot err;
  ASSERT_EQ(eevg_DrawEllipse(drawing.get(), fill, &centre, 3, 8, 0.25, &err), 0)
      << Chain(err.get());
  ASSERT_EQ(device.log, std::vector<std::string>{"ellipse"});
  // The semi-axes are scaled one by one, 3 by 2 to 6 and 8 by 0.5 to 4. The centre is scaled and
  // moved by half a pixel, 4 times 2 plus 0.5 being 8.5 and 10 times 0.5 plus 0.5 being 5.5. The
  // rotation passes as given.
  EXPECT_EQ(device.geometry, (std::vector<double>{6, 4, 0.25, 8.5, 5.5}));
  // The ellipse call sets these parts of the line state itself: after it there are butt ends and
  // joins and line ends are switched off, whatever a line drawn before had asked for.
  EXPECT_EQ(drawing->line.startLineEnd, EEVG_BUTT_END);
  EXPECT_EQ(drawing->line.lineJoin, EEVG_BUTT_JOIN);
  EXPECT_EQ(drawing->line.applyLineEnds, 0);
}

TEST(EevgShape, EllipseInAMirroredWorld) {
  Canvas canvas(32, 32);
  canvas.io.putVector = Canvas::PutVector;
  RasterDrawing drawing(canvas);
  eevg_World(drawing.get(), 31, 31, 0, 0, nullptr); // both axes mirrored
  FillStyle fill;
  const Eevg_Coord centre{10, 20}; // device pixel (21, 11)
  ErrorSlot err;
  ASSERT_EQ(eevg_DrawEllipse(drawing.get(), fill, &centre, 5, 3, 0, &err), 0) << Chain(err.get());
  EXPECT_TRUE(canvas.Set(21, 11));
  // Column 25 is 4 from the centre column 21, within the semi-axis of 5, while row 15 is 4 from
  // row 11, beyond the 3 in y. The last check is the place where the ellipse would lie if the
  // mirroring were ignored.
  EXPECT_TRUE(canvas.Set(25, 11));
  EXPECT_FALSE(canvas.Set(21, 15));
  EXPECT_FALSE(canvas.Set(10, 20));
  // The quarter pie from world angle 0 to a right angle lies toward larger world x and y, that
  // is toward smaller device columns and rows.
  canvas.pixels.assign(canvas.pixels.size(), Eevg_Color{});
  ASSERT_EQ(eevg_DrawEllipticalArc(drawing.get(), fill, &centre, 8, 8, 0, 0, 1.5707963267948966,
                                   EEVG_ARC_PIE, &err),
            0)
      << Chain(err.get());
  // Pixel (18, 8) is 3 to the left of and 3 below the centre (21, 11). The other three checks take
  // the same distance into the remaining quadrants, which must stay empty.
  EXPECT_TRUE(canvas.Set(18, 8));
  EXPECT_FALSE(canvas.Set(18, 14));
  EXPECT_FALSE(canvas.Set(24, 8));
  EXPECT_FALSE(canvas.Set(24, 14));
}

TEST(EevgShape, EllipseInAWorldMirroredOnOneAxis) {
  // An ellipse of 40 x 10 pixels turned 30 degrees, and a pie from 10 to 80 degrees, in a world
  // mirrored on x or on y: the drawing is the mirror image of the unmirrored one.
  const double kDegree = std::numbers::pi / 180;
  for (const bool mirrorX : {true, false}) {
    // Draws one shape on a canvas of its own, in the mirrored or the plain world, and returns the
    // picture as text. Two ways to describe a shape can then be compared pixel for pixel.
    auto draw = [&](bool mirrored, auto &&shape) {
      Canvas canvas(64, 40);
      canvas.io.putVector = Canvas::PutVector;
      RasterDrawing drawing(canvas);
      if (mirrored && mirrorX) eevg_World(drawing.get(), 63, 0, 0, 39, nullptr);
      if (mirrored && !mirrorX) eevg_World(drawing.get(), 0, 39, 63, 0, nullptr);
      shape(drawing.get());
      return Picture(canvas);
    };
    // World (32, 20) lies at device (31, 20) mirrored on x, (32, 19) mirrored on y.
    const Eevg_Coord world{32, 20}, device{mirrorX ? 31.0 : 32.0, mirrorX ? 20.0 : 19.0};
    FillStyle fill;
    const std::string ellipse = draw(true, [&](Eevg_Drawing *d) {
      EXPECT_EQ(eevg_DrawEllipse(d, fill, &world, 20, 5, 30 * kDegree, nullptr), 0);
    });
    // Mirroring one axis reverses the sense of turning, so 30 degrees becomes -30. That holds for
    // either axis, since an ellipse looks the same after half a turn.
    const std::string turned = draw(false, [&](Eevg_Drawing *d) {
      EXPECT_EQ(eevg_DrawEllipse(d, fill, &device, 20, 5, -30 * kDegree, nullptr), 0);
    });
    EXPECT_EQ(ellipse, turned) << (mirrorX ? "x" : "y");
    const std::string pie = draw(true, [&](Eevg_Drawing *d) {
      EXPECT_EQ(eevg_DrawEllipticalArc(d, fill, &world, 15, 15, 0, 10 * kDegree, 80 * kDegree,
                                       EEVG_ARC_PIE, nullptr),
                0);
    });
    // On x an angle a becomes 180 - a, so 10 and 80 give 170 and 100; on y it becomes -a, giving
    // -10 and -80. The order of the two ends swaps, so the smaller is taken as the start to keep
    // the same sector.
    const double from = mirrorX ? 100 : -80, to = mirrorX ? 170 : -10;
    const std::string mirroredPie = draw(false, [&](Eevg_Drawing *d) {
      EXPECT_EQ(eevg_DrawEllipticalArc(d, fill, &device, 15, 15, 0, from * kDegree, to * kDegree,
                                       EEVG_ARC_PIE, nullptr),
                0);
    });
    EXPECT_EQ(pie, mirroredPie) << (mirrorX ? "x" : "y");
    // Not the whole quarter: the directions near its sides stay empty.
    auto at = [&](double degrees) {
      // The probe lies 12 pixels from the centre, inside the radius of 15.
      const double a = degrees * kDegree;
      const int32_t x = static_cast<int32_t>(device.x + 12 * std::cos(a));
      const int32_t y = static_cast<int32_t>(device.y + 12 * std::sin(a));
      // The text has 65 characters for each row, 64 pixels and the line break, and begins with the
      // top row, y = 39.
      return pie[static_cast<size_t>(39 - y) * 65 + x] == '#';
    };
    // The middle is 135 degrees mirrored on x and -45 on y. The pie reaches 35 degrees to either
    // side, so probes at 42 fall outside it by 7 degrees while still inside the quarter.
    const double middle = (from + to) / 2;
    EXPECT_TRUE(at(middle));
    EXPECT_FALSE(at(middle - 42));
    EXPECT_FALSE(at(middle + 42));
  }
}

TEST(EevgShape, ExtremeColourComponentsBlendAsTheEndsOfTheirRange) {
  // The edges of an anti-aliased triangle in a colour far outside 0..255 blend as those of one
  // in (255, 0, 255); its inside takes the colour as it is given.
  auto draw = [](Eevg_Color colour) {
    Canvas canvas(16, 16);
    canvas.io.getPixel = Canvas::GetPixel;
    canvas.io.putPixel = Canvas::PutPixel;
    RasterDrawing drawing(canvas, 1);
    FillStyle fill(colour);
    Block block({{1, 1, 14, 3, 6, 13}});
    EXPECT_EQ(eevg_DrawPolygon(drawing.get(), fill, block, nullptr), 0);
    return canvas.pixels;
  };
  const std::vector<Eevg_Color> plain = draw({7, 255, 0, 255, 255});
  // Red above the range has to blend as 255, green below it as 0 and blue as 255. That is the
  // plain colour, so the two pictures must agree along the edges.
  const std::vector<Eevg_Color> extreme = draw({7, INT32_MAX, INT32_MIN, 1000000, 255});
  int32_t edges = 0;
  for (size_t i = 0; i < plain.size(); ++i) {
    // Pixels with red 0 are outside and those with 255 are fully inside; the rest are blended
    // edges. Inside pixels are skipped because there the extreme colour is stored unchanged and
    // the two pictures differ.
    if (plain[i].red == 0 || plain[i].red == 255) continue;
    ++edges;
    EXPECT_EQ(extreme[i].red, plain[i].red) << i;
    EXPECT_EQ(extreme[i].green, 0) << i;
    EXPECT_EQ(extreme[i].blue, plain[i].blue) << i;
  }
  // A picture without blended pixels would pass the loop without comparing anything, so a fair
  // number of them is required.
  EXPECT_GT(edges, 10);
}

TEST(EevgShape, ArcTypes) {
  const double kQuarter = 1.5707963267948966;
  // The same quarter circle is drawn as a bare arc, as a pie through the centre and as a segment
  // closed by a chord, with both fill and outline asked for each time.
  for (int32_t type : {EEVG_ARC_ONLY, EEVG_ARC_PIE, EEVG_ARC_CHORD}) {
    ShapeDevice device(32, 32);
    device.io.putArc = ShapeDevice::PutArc;
    device.io.putArcOutline = ShapeDevice::PutArcOutline;
    RasterDrawing drawing(device);
    FillStyle fill(Colour(100), true, true);
    const Eevg_Coord centre{16, 16};
    ErrorSlot err;
    ASSERT_EQ(eevg_DrawEllipticalArc(drawing.get(), fill, &centre, 10, 10, 0, 0, kQuarter, type,
                                     &err),
              0)
        << Chain(err.get());
    // An arc only is outlined, never filled.
    const std::vector<std::string> expected =
        type == EEVG_ARC_ONLY ? std::vector<std::string>{"arc outline"}
                              : std::vector<std::string>{"arc", "arc outline"};
    EXPECT_EQ(device.log, expected) << type;
    if (type != EEVG_ARC_ONLY) {
      EXPECT_EQ(device.geometry, (std::vector<double>{10, 10, 0, 16.5, 16.5, 0, kQuarter,
                                                      static_cast<double>(type)}));
    }
    // The buffer: the curve from (10, 0) to (0, 10) about the centre, then the closing points.
    const int32_t n = drawing->path.pointCount;
    const int32_t *p = drawing->path.points;
    // The start (26, 16) is sub-pixel 26 times 8 plus 4, or 212, and 132. The tolerance of 1
    // allows for the rounding of curve points.
    EXPECT_NEAR(p[0], 212, 1);
    EXPECT_NEAR(p[1], 132, 1);
    // For a pie the last point but one is the centre itself, (16, 16) at sub-pixel (132, 132). The
    // curve thus runs to the centre and from there back to its start.
    if (type == EEVG_ARC_PIE) {
      EXPECT_EQ(p[2 * n - 4], 132);
      EXPECT_EQ(p[2 * n - 3], 132);
    }
    // Pie and chord end on an exact copy of the first point, so the outline has no gap. For a
    // chord that last step is the chord itself. A bare arc ends near (16, 26), at sub-pixel (132,
    // 212), and is left open.
    if (type != EEVG_ARC_ONLY) {
      EXPECT_EQ(p[2 * n - 2], p[0]);
      EXPECT_EQ(p[2 * n - 1], p[1]);
    } else {
      EXPECT_NEAR(p[2 * n - 2], 132, 1);
      EXPECT_NEAR(p[2 * n - 1], 212, 1);
    }
  }
}

TEST(EevgShape, PieFilledByTheScanFiller) {
  Canvas canvas(32, 32);
  canvas.io.putVector = Canvas::PutVector;
  RasterDrawing drawing(canvas);
  FillStyle fill;
  const Eevg_Coord centre{16, 16};
  ErrorSlot err;
  // A quarter pie from angle 0 to a right angle: only the upper right quadrant.
  ASSERT_EQ(eevg_DrawEllipticalArc(drawing.get(), fill, &centre, 10, 10, 0, 0,
                                   1.5707963267948966, EEVG_ARC_PIE, &err),
            0)
      << Chain(err.get());
  // Both points lie up and to the right of the centre, within the radius of 10. The three after
  // them lie in the other quadrants and would be filled if the angles or the centre were ignored.
  EXPECT_TRUE(canvas.Set(20, 20));
  EXPECT_TRUE(canvas.Set(17, 24));
  EXPECT_FALSE(canvas.Set(12, 20));
  EXPECT_FALSE(canvas.Set(20, 12));
  EXPECT_FALSE(canvas.Set(12, 12));
  EXPECT_FALSE(canvas.Set(26, 26)); // outside the circle
  // An invalid arc type is refused.
  EXPECT_EQ(eevg_DrawEllipticalArc(drawing.get(), fill, &centre, 10, 10, 0, 0, 1, 3, &err), -1);
  EXPECT_TRUE(Reported(err.get(), "eevg_DrawEllipticalArc", 10,
                       "Invalid Eevg eevg_DrawEllipticalArc Arc Type"));
}

TEST(EevgShape, ArcDeviceReportsNameTheVariant) {
  ShapeDevice device(32, 32);
  device.io.putArc = ShapeDevice::PutArc;
  device.io.putArcOpacity = ShapeDevice::PutArcOpacity;
  device.opacityDone = -1; // reports a failure
  RasterDrawing drawing(device);
  // An opacity of 10 makes the fill translucent, so the opacity callback is asked and its failure
  // must be named as such in the report.
  FillStyle fill(Colour(100, 10));
  const Eevg_Coord centre{16, 16};
  ErrorSlot err;
  EXPECT_EQ(eevg_DrawEllipticalArc(drawing.get(), fill, &centre, 5, 5, 0, 0, 1, EEVG_ARC_PIE, &err),
            -1);
  EXPECT_TRUE(Reported(err.get(), "eevg_DrawEllipticalArc", 5,
                       "Error filling ellipse with opacity with device dependent fill"));
  // A pattern without a colour counts as translucent for arcs.
  eevg_ColorFree(&fill->pattern->color);
  // The device draws again from here on, so the second half looks just at which callback a pattern
  // without a colour is sent to.
  device.opacityDone = 1;
  device.log.clear();
  ASSERT_EQ(eevg_DrawEllipticalArc(drawing.get(), fill, &centre, 5, 5, 0, 0, 1, EEVG_ARC_PIE, &err),
            0)
      << Chain(err.get());
  EXPECT_EQ(device.log, std::vector<std::string>{"opacity arc"});
}

// ---------------------------------------------------------------------------------------------
// Symbols along lines

struct SymbolFixture {
  // The order of the members matters: the drawing is built on the device, so the device must come
  // first, and it is then also destroyed after the drawing.
  ShapeDevice device{64, 64};
  RasterDrawing drawing{device};
  LineStyle style;
  // Scale and spacing add up to the period, the distance between one symbol and the next: with the
  // defaults 1 and 1 it is 2. The offset moves the symbols sideways, to the left of the direction
  // of travel when positive.
  SymbolFixture(double scale = 1, double spacing = 1, double offset = 0) {
    style->useSymbol = 1;
    style->lineSymbol = eevg_LineSymbolCreate(nullptr);
    style->lineSymbol->scale = scale;
    style->lineSymbol->spacing = spacing;
    style->lineSymbol->offset = offset;
    style->lineSymbol->render = ShapeDevice::Symbol;
    style->lineSymbol->userData = &device;
  }
  // Drops factor and angle, so a test can compare places alone.
  std::vector<std::vector<double>> Positions() const {
    std::vector<std::vector<double>> out;
    for (const auto &s : device.symbols) out.push_back({s[0], s[1]});
    return out;
  }
};

TEST(EevgShape, SymbolsCarryThePhaseOverVertices) {
  using P = std::vector<std::vector<double>>;
  {
    // Two segments of length 3, period 2: symbols at distances 0, 2, 4 and 6.
    SymbolFixture f;
    Block block({{10, 10, 13, 10, 13, 13}});
    ErrorSlot err;
    ASSERT_EQ(eevg_DrawPolyLineSymbol(f.drawing.get(), f.style, block, 0, &err), 0)
        << Chain(err.get());
    // The places at 4 and 6 lie on the second segment, 1 and 3 after the corner, so the distance
    // left over at a vertex is carried on. Starting afresh there would put a symbol at (13, 10).
    // The one at 6 shows that the end of the line is included.
    EXPECT_EQ(f.Positions(), (P{{10, 10}, {12, 10}, {13, 11}, {13, 13}}));
    EXPECT_EQ(f.device.symbols[0][3], 0);
    EXPECT_DOUBLE_EQ(f.device.symbols[2][3], 1.5707963267948966);
  }
  {
    // Closed: the walk goes on back to the first point; an offset moves to the left.
    SymbolFixture f(1, 3, 1);
    // The period is 4 and the sides are 8, 8 and about 11.3 long, 27.3 in all. Symbols therefore
    // fall at 0, 4, 8 and so on up to 24, which makes seven.
    Block block({{10, 10, 18, 10, 18, 18}});
    ErrorSlot err;
    ASSERT_EQ(eevg_DrawPolyLineSymbol(f.drawing.get(), f.style, block, 1, &err), 0)
        << Chain(err.get());
    ASSERT_EQ(f.device.symbols.size(), 7u);
    EXPECT_EQ(f.Positions()[0], (std::vector<double>{10, 11}));
    EXPECT_EQ(f.Positions()[2], (std::vector<double>{18, 11}));
    // The fourth symbol is at distance 12, which is (18, 14) on the way up. Left of that direction
    // is toward smaller x, so the offset of 1 moves it to (17, 14). On the first side the same
    // offset moves symbols up instead.
    EXPECT_EQ(f.Positions()[3], (std::vector<double>{17, 14}));
    EXPECT_DOUBLE_EQ(f.device.symbols[5][3], -2.356194490192345); // going back down-left
  }
  {
    // A segment that starts outside the world window enters it on a whole period.
    SymbolFixture f(1, 4);
    Block block({{-12, 5, 20, 5}});
    ErrorSlot err;
    ASSERT_EQ(eevg_DrawPolyLineSymbol(f.drawing.get(), f.style, block, 0, &err), 0)
        << Chain(err.get());
    ASSERT_FALSE(f.device.symbols.empty());
    // The period is 5, so the places are -12, -7, -2, 3 and so on. Those at -12 and -7 are
    // skipped, and the walk starts on -2, the last one before the window. Starting at the edge
    // itself would shift all later symbols.
    EXPECT_EQ(f.Positions()[0], (std::vector<double>{-2, 5}));
    // A segment wholly outside advances the phase by its length.
    double angle = 0;
    // With a phase of 1 and a length of 7, symbols would fall at 1 and 6 and the next at 11, which
    // is 4 into the following segment.
    EXPECT_EQ(eevg_DrawSymbolAlongLineSegmentFast(1, &angle, -100, -3, -93, -3, &err, f.style->lineSymbol,
                                                  f.drawing.get()),
              4);
  }
}

// Symbols set beside their line by the offset are placed where they fall, wherever the line runs:
// a line outside the world window (0 .. 63) whose symbols lie inside it, or one that enters the
// window after its symbols have, places the same symbols as the line drawn where the symbols are.
TEST(EevgShape, SymbolsBesideALineOutsideTheWindowArePlaced) {
  // Each case pairs a line and an offset with the line on which its symbols really fall. In the
  // last one the direction is (1, 1), its left is (-1, 1), and an offset of 20 times the root of 2
  // moves (0, -40) by (-20, 20) to (-20, -20).
  const struct {
    std::vector<double> line;
    double offset;
    std::vector<double> atTheSymbols;
  } cases[] = {
      {{-20, -6, 90, -6}, 10, {-20, 4, 90, 4}},           // below the window, symbols above the line
      {{-20, 70, 90, 70}, -10, {-20, 60, 90, 60}},        // above it, symbols below
      {{-6, -20, -6, 90}, -10, {4, -20, 4, 90}},          // left of it, going up: symbols to the right
      {{0, -40, 100, 60}, 20 * std::sqrt(2.0), {-20, -20, 80, 80}},   // entering late, symbols early
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(::testing::Message() << "line from " << c.line[0] << ", " << c.line[1] << " offset " << c.offset);
    // Both have scale 1 and spacing 3, so they share a period of 4 and differ in the offset alone.
    // The second serves as the reference.
    SymbolFixture beside(1, 3, c.offset), on(1, 3, 0);
    Block besideBlock({c.line}), onBlock({c.atTheSymbols});
    ErrorSlot err;
    ASSERT_EQ(eevg_DrawPolyLineSymbol(beside.drawing.get(), beside.style, besideBlock, 0, &err), 0)
        << Chain(err.get());
    ASSERT_EQ(eevg_DrawPolyLineSymbol(on.drawing.get(), on.style, onBlock, 0, &err), 0) << Chain(err.get());
    // Two empty lists would also match, so the reference must have placed something.
    ASSERT_FALSE(on.device.symbols.empty());
    const auto expected = on.Positions(), got = beside.Positions();
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      // Moving a place sideways and reading it off the other line round differently, so the places
      // agree to within a tiny tolerance and not exactly.
      EXPECT_NEAR(got[i][0], expected[i][0], 1e-9) << i;
      EXPECT_NEAR(got[i][1], expected[i][1], 1e-9) << i;
    }
  }
}

// A segment that starts outside the world window (0 .. 63) is walked from its entry on, and
// whatever its phase, no symbol is skipped that reaches into the window: every position
// phase + k period on the segment within half the symbol's size of the window is placed (a
// phase carried from the segment before, and one longer than the period).
TEST(EevgShape, SymbolsEnteringTheWindowKeepTheirPhase) {
  const struct {
    double phase;
    std::vector<double> segment;
  } cases[] = {{0, {-30, 20, 90, 20}}, {4.5, {-30, 20, 90, 20}}, {2, {-30, 20, 90, 20}},
               {7, {-30, 20, 90, 20}},  {4.5, {20, 95, 20, -30}}, {3.25, {-40, -50, 80, 70}}};
  for (const auto &c : cases) {
    SCOPED_TRACE(::testing::Message() << "phase " << c.phase << " from " << c.segment[0] << ", " << c.segment[1]);
    SymbolFixture f(4, 1); // period 5, a symbol reaching 2 either side of its place
    const double *s = c.segment.data();
    // The length and the unit direction are worked out anew here, so the expected places do not
    // depend on the code being tested.
    const double length = std::hypot(s[2] - s[0], s[3] - s[1]);
    const double ux = (s[2] - s[0]) / length, uy = (s[3] - s[1]) / length;
    double angle = 0;
    ErrorSlot err;
    // The segment function is called directly, since that is how a phase can be given. The phase
    // it returns for a next segment is not needed.
    eevg_DrawSymbolAlongLineSegmentFast(c.phase, &angle, s[0], s[1], s[2], s[3], &err, f.style->lineSymbol,
                                        f.drawing.get());
    ASSERT_FALSE(err) << Chain(err.get());
    const auto placed = f.Positions();
    // The first place is at the phase itself, even if it is longer than the period: with phase 7
    // the series is 7, 12, 17, and no symbol is expected at 2.
    for (double at = c.phase; at <= length; at += 5) {
      const double x = s[0] + at * ux, y = s[1] + at * uy;
      // The window from 0 to 63 is widened by the 2 that a symbol reaches. Places further out may
      // be drawn or skipped; the test asks just that none of the others is missing.
      if (x < -2 || x > 65 || y < -2 || y > 65) continue;
      const bool found = std::any_of(placed.begin(), placed.end(), [&](const std::vector<double> &p) {
        return std::fabs(p[0] - x) < 1e-9 && std::fabs(p[1] - y) < 1e-9;
      });
      EXPECT_TRUE(found) << "no symbol at " << x << ", " << y;
    }
  }
}

TEST(EevgShape, SymbolsWithoutTheLine) {
  ShapeDevice device(64, 64);
  device.io.putPolyLine = ShapeDevice::PutPolyLine;
  RasterDrawing drawing(device);
  LineStyle style;
  style->displayLine = 0;
  style->useSymbol = 1;
  style->lineSymbol = eevg_LineSymbolCreate(nullptr);
  style->lineSymbol->scale = 2;
  style->lineSymbol->spacing = 3;
  style->lineSymbol->render = ShapeDevice::Symbol;
  style->lineSymbol->userData = &device;
  Block block({{1, 1, 21, 1}});
  ErrorSlot err;
  // The period is 2 plus 3 and the line is 20 long, so symbols fall at 0, 5, 10, 15 and 20. The
  // polyline callback is installed but stays unused, as the style does not display its line.
  ASSERT_EQ(eevg_DrawPolyLine(drawing.get(), style, 0, block, &err), 0) << Chain(err.get());
  EXPECT_TRUE(device.log.empty());
  EXPECT_EQ(device.symbols.size(), 5u);
  // Along an ellipse outline (from the point buffer, in world units again).
  device.symbols.clear();
  FillStyle fill(Colour(1), false, true);
  fill->traceStyle->displayLine = 0;
  fill->traceStyle->useSymbol = 1;
  // The symbol moves from one style to the other with its render function and userData. The old
  // pointer is cleared on the next line so that a single style holds it when both are freed.
  fill->traceStyle->lineSymbol = style->lineSymbol;
  style->lineSymbol = nullptr;
  const Eevg_Coord centre{30, 30};
  ASSERT_EQ(eevg_DrawEllipse(drawing.get(), fill, &centre, 10, 10, 0, &err), 0) << Chain(err.get());
  // A circle of radius 10 is about 62.8 long, room for twelve or so symbols 5 apart. Requiring
  // more than 8 rules out a walk that stops after part of the outline.
  ASSERT_GT(device.symbols.size(), 8u);
  for (const auto &s : device.symbols)
    EXPECT_NEAR(std::hypot(s[0] - 30, s[1] - 30), 10, 0.3) << s[0] << "," << s[1];
}

// A symbol is drawn with the drawing's own shape calls, which fill its point buffer with the
// symbol's points: the symbols along an ellipse or an arc outline still follow the outline, one
// after the other, whatever each symbol left in the buffer (a symbol of more points than the
// buffer held makes it anew).
TEST(EevgShape, SymbolsThatDrawShapesStayOnTheOutline) {
  // What a symbol needs to draw itself and what it records: the fill to use, how many points its
  // polygon gets, and where it was placed.
  struct Drawn {
    Eevg_Drawing *drawing = nullptr;
    Eevg_FillStyle *fill = nullptr;
    int32_t points = 0;
    std::vector<std::vector<double>> at;
  };
  // The lambda captures nothing, as it must turn into a plain function pointer; all its data comes
  // through the user pointer.
  const auto symbol = [](Eevg_Drawing *drawing, void *user, const double *p, double, double,
                         Eerr_ErrorReport **err) {
    auto *d = static_cast<Drawn *>(user);
    d->at.push_back({p[0], p[1]});
    std::vector<double> ring;
    // A ring of radius 1.5 about the symbol's place. With 6 points it fits into a buffer that
    // already exists, while 3000 points make the buffer grow in the middle of the walk along the
    // outline.
    for (int32_t k = 0; k < d->points; ++k) {
      const double a = 2 * std::numbers::pi * k / d->points;
      ring.push_back(p[0] + 1.5 * std::cos(a));
      ring.push_back(p[1] + 1.5 * std::sin(a));
    }
    Block block({ring});
    // Uses the very drawing whose outline is being walked, so the outline's points are overwritten
    // here. A walk that read on from the buffer would take this ring for the rest of the outline.
    eevg_DrawPolygon(drawing, d->fill, block, err);
  };
  const struct {
    bool arc;
    int32_t points;
  } cases[] = {{false, 6}, {false, 3000}, {true, 6}, {true, 3000}};
  for (const auto &c : cases) {
    SCOPED_TRACE(::testing::Message() << (c.arc ? "arc" : "ellipse") << " of symbols of " << c.points << " points");
    ShapeDevice device(64, 64);
    device.io.putPixel = Canvas::PutPixel;
    device.io.putVector = Canvas::PutVector;
    RasterDrawing drawing(device);
    // The symbols have a fill style of their own. The outer style has its fill off, so filling
    // with it would draw nothing.
    FillStyle symbolFill(Colour(9));
    FillStyle fill(Colour(1), false, true);
    Drawn drawn{drawing.get(), symbolFill, c.points, {}};
    fill->traceStyle->displayLine = 0;
    fill->traceStyle->useSymbol = 1;
    fill->traceStyle->lineSymbol = eevg_LineSymbolCreate(nullptr);
    fill->traceStyle->lineSymbol->scale = 2;
    fill->traceStyle->lineSymbol->spacing = 3;
    fill->traceStyle->lineSymbol->render = symbol;
    fill->traceStyle->lineSymbol->userData = &drawn;
    const Eevg_Coord centre{30, 30};
    ErrorSlot err;
    const int32_t status = c.arc ? eevg_DrawEllipticalArc(drawing.get(), fill, &centre, 20, 20, 0, 0, 4.5,
                                                          EEVG_ARC_ONLY, &err)
                                 : eevg_DrawEllipse(drawing.get(), fill, &centre, 20, 20, 0, &err);
    ASSERT_EQ(status, 0) << Chain(err.get());
    // The circle of radius 20 is about 125.7 long and the arc of 4.5 radians 90, which at a period
    // of 5 gives some 25 and 18 symbols.
    ASSERT_GT(drawn.at.size(), 15u);
    for (std::size_t i = 0; i < drawn.at.size(); ++i) {
      const auto &a = drawn.at[i];
      EXPECT_NEAR(std::hypot(a[0] - 30, a[1] - 30), 20, 0.3) << i << ": " << a[0] << "," << a[1];
      if (i > 0) {
        // Successive symbols are 5 apart along the curve, which is 4.99 in a straight line at this
        // radius. The tolerance also covers the flattened outline. A walk that jumped to a
        // symbol's own ring would break this even where the distance from the centre held.
        EXPECT_NEAR(std::hypot(a[0] - drawn.at[i - 1][0], a[1] - drawn.at[i - 1][1]), 5, 0.3) << i;
      }
    }
  }
}

TEST(EevgShape, SymbolFailuresAndDegeneratePeriods) {
  SymbolFixture f(0, 0);
  Block block({{10, 10, 13, 10}});
  ErrorSlot err;
  // A period of 0 places nothing (and does not loop).
  ASSERT_EQ(eevg_DrawPolyLineSymbol(f.drawing.get(), f.style, block, 0, &err), 0);
  EXPECT_TRUE(f.device.symbols.empty());
  // The spacing is still 0, so the period is now 1 and there are places to draw again.
  f.style->lineSymbol->scale = 1;
  f.style->lineSymbol->render = [](Eevg_Drawing *, void *, const double *, double, double,
                                   Eerr_ErrorReport **e) {
    *e = eerr_CreateErrorReport("symbol", 1, 2, nullptr, "no glyph");
  };
  EXPECT_EQ(eevg_DrawPolyLineSymbol(f.drawing.get(), f.style, block, 0, &err), -1);
  EXPECT_TRUE(Reported(err.get(), "eevg_DrawPolyLineSymbol", 1,
                       "Unable to draw symbol along polyline"));
}

// A period next to nothing would place symbols without end: it is refused with a report before
// any is drawn, while short ordinary periods draw every symbol. (The symbol stops a walk that
// goes on past a bound of its own, so that a fault ends in a report too.)
TEST(EevgShape, SymbolPeriodsTooShortToWalkAreRefused) {
  // Scale and spacing add up to the period on a line of length 3. A period of 1/1024 gives 3 times
  // 1024 plus 1, or 3073 symbols, and one of 0.5 gives 7. Both are exact in binary, so rounding
  // cannot add or lose the last symbol.
  struct Case {
    double scale, spacing;
    size_t symbols; // 0: refused
  } cases[] = {
      {0, 1e-12, 0}, {1e-12, 0, 0}, {0, 1e-9, 0}, {0, 5e-7, 0}, {0, 0x1p-10, 3073}, {0.25, 0.25, 7},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::Message() << c.scale << " + " << c.spacing);
    SymbolFixture f(c.scale, c.spacing);
    f.style->lineSymbol->render = [](Eevg_Drawing *, void *user, const double *p, double factor, double angle,
                                     Eerr_ErrorReport **e) {
      auto &symbols = static_cast<ShapeDevice *>(user)->symbols;
      // A report is how a symbol can end the walk from inside. At 100000 it stops, far above the
      // 3073 that the longest accepted case needs.
      if (symbols.size() == 100000) *e = eerr_CreateErrorReport("symbol", 1, 2, nullptr, "walk without end");
      else symbols.push_back({p[0], p[1], factor, angle});
    };
    Block block({{10, 10, 13, 10}});
    ErrorSlot err;
    if (c.symbols == 0) {
      EXPECT_EQ(eevg_DrawPolyLineSymbol(f.drawing.get(), f.style, block, 0, &err), -1);
      EXPECT_TRUE(Reported(err.get(), "eevg_DrawPolyLineSymbol", 1, "Unable to draw symbol along polyline"));
      // The second report names the function that walks a segment, so the refusal is told apart
      // from a failure of the symbol, whose reporter would be different.
      ASSERT_TRUE(err.get() && err->next);
      EXPECT_STREQ(err->next->reporter, "eevg_DrawSymbolAlongLineSegmentFast");
      EXPECT_EQ(err->next->code, 4);
      // No symbol was drawn before the refusal. A walk stopped by the bound above would leave
      // 100000 here.
      EXPECT_TRUE(f.device.symbols.empty());
    } else {
      EXPECT_EQ(eevg_DrawPolyLineSymbol(f.drawing.get(), f.style, block, 0, &err), 0) << Chain(err.get());
      EXPECT_EQ(f.device.symbols.size(), c.symbols);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Arguments

TEST(EevgShape, PointsOnlyThroughTheDevice) {
  ShapeDevice device(32, 32);
  RasterDrawing drawing(device);
  const Eevg_Color colour = Colour(3);
  const Eevg_Coord at{2.0625, -1.0625};
  ErrorSlot err;
  // There is no rasterised form of a point: a device without the callback gets an error, where a
  // line or a fill would be drawn by other means.
  EXPECT_EQ(eevg_DrawPoint(drawing.get(), &colour, &at, &err), -1);
  EXPECT_TRUE(Reported(err.get(), "eevg_DrawPoint", 6, "NULL Put Point function"));
  device.io.putPoint = ShapeDevice::PutPoint;
  ASSERT_EQ(eevg_DrawPoint(drawing.get(), &colour, &at, &err), 0) << Chain(err.get());
  // The rounding is that of the lines: 2.0625 gives 20.5 and becomes 21, and -1.0625 gives -4.5
  // and becomes -5.
  EXPECT_EQ(device.points, (std::vector<int32_t>{21, -5}));
  EXPECT_EQ(device.colours[0].red, 3);
  EXPECT_EQ(eevg_DrawPoint(nullptr, &colour, &at, &err), -1);
  EXPECT_TRUE(Reported(err.get(), "eevg_DrawPoint", 1, "NULL Eevg Drawing Pointer"));
  EXPECT_EQ(eevg_DrawPoint(drawing.get(), nullptr, &at, &err), -1);
  EXPECT_TRUE(Reported(err.get(), "eevg_DrawPoint", 2, "NULL Eevg Color Pointer"));
  EXPECT_EQ(eevg_DrawPoint(drawing.get(), &colour, nullptr, &err), -1);
  EXPECT_TRUE(Reported(err.get(), "eevg_DrawPoint", 3, "NULL Eevg Text Location Pointer"));
}

TEST(EevgShape, NullAndInvalidArguments) {
  ShapeDevice device(32, 32);
  device.io.putPolyLine = ShapeDevice::PutPolyLine;
  RasterDrawing drawing(device);
  Eevg_Drawing *d = drawing.get();
  LineStyle line;
  FillStyle fill;
  Block block({{1, 1, 2, 2}});
  const Eevg_Coord c{1, 1};
  // Parts that are not two-row f64 matrices, or missing.
  Block nullPart({{1, 1}});
  // The real part is deleted before its pointer is overwritten, as nothing else would release it.
  // The same goes for the two blocks after this one.
  egda_BaseDataDelete(nullPart.block->parts[0], nullptr);
  nullPart.block->parts[0] = nullptr;
  Block threeRows({{1, 1}});
  egda_BaseDataDelete(threeRows.block->parts[0], nullptr);
  // Three rows are wrong because a part has one row for x and one for y. The element type is the
  // right one, so this case tries the shape of the matrix alone.
  threeRows.block->parts[0] = egda_BaseDataCreate(3, 4, EGDA_TYPE_F64, EGDA_MATRIX, nullptr, nullptr);
  Block singles({{1, 1}});
  egda_BaseDataDelete(singles.block->parts[0], nullptr);
  // Two rows as required, but single precision: reading it as doubles would run past its end.
  singles.block->parts[0] = egda_BaseDataCreate(2, 4, EGDA_TYPE_F32, EGDA_MATRIX, nullptr, nullptr);
  LineStyle badLine(std::vector<double>{});
  // The count promises three lines while the composition was created with none, so the call has to
  // notice this before it reads the array.
  badLine->composition.count = 3; // without lines
  // Asks for an outline without giving a style for it; with fill and trace both off the missing
  // pointer would not matter.
  Eevg_FillStyle noTraceStyle{0, 1, nullptr, nullptr};

  ErrorSlot err;
  const struct {
    const char *reporter;
    int code;
    const char *message;
    // The call is stored and run later in the loop, so that the error slot holds the report of
    // this case when it is checked.
    std::function<int32_t()> call;
  } cases[] = {
      {"eevg_DrawPolyLine", 1, "NULL Eevg Drawing Pointer",
       [&] { return eevg_DrawPolyLine(nullptr, line, 0, block, &err); }},
      {"eevg_DrawPolyLine", 2, "NULL Eevg eevg_PolyLine Line Style Pointer",
       [&] { return eevg_DrawPolyLine(d, nullptr, 0, block, &err); }},
      {"eevg_DrawPolyLine", 2, "Invalid Eevg eevg_PolyLine Line Style",
       [&] { return eevg_DrawPolyLine(d, badLine, 0, block, &err); }},
      {"eevg_DrawPolyLine", 3, "NULL Eevg eevg_PolyLine Coordinate List Pointer",
       [&] { return eevg_DrawPolyLine(d, line, 0, nullptr, &err); }},
      {"eevg_DrawPolyLine", 3, "Invalid Eevg eevg_PolyLine Coordinate List",
       [&] { return eevg_DrawPolyLine(d, line, 0, nullPart, &err); }},
      {"eevg_DrawPolyLine", 3, "Invalid Eevg eevg_PolyLine Coordinate List",
       [&] { return eevg_DrawPolyLine(d, line, 0, threeRows, &err); }},
      {"eevg_DrawPolyLine", 3, "Invalid Eevg eevg_PolyLine Coordinate List",
       [&] { return eevg_DrawPolyLine(d, line, 0, singles, &err); }},
      {"eevg_DrawPolyLineFast", 3, "NULL Eevg eevg_PolyLine Coordinate List Pointer",
       [&] { return eevg_DrawPolyLineFast(d, line, 0, nullptr, &err); }},
      {"eevg_DrawPolyLineLO", 1, "NULL Eevg Drawing Pointer",
       [&] { return eevg_DrawPolyLineLO(nullptr, line, 0, &err); }},
      {"eevg_DrawPolyLineLO", 2, "NULL Eevg eevg_PolyLine Line Style Pointer",
       [&] { return eevg_DrawPolyLineLO(d, nullptr, 0, &err); }},
      {"eevg_DrawPolyLineLineLO", 2, "NULL Eevg eevg_PolyLine Line Style Pointer",
       [&] { return eevg_DrawPolyLineLineLO(d, nullptr, 0, &err); }},
      {"eevg_DrawPolygon", 1, "NULL Eevg Drawing Pointer",
       [&] { return eevg_DrawPolygon(nullptr, fill, block, &err); }},
      {"eevg_DrawPolygon", 2, "NULL Eevg eevg_Polygon Fill Style Pointer",
       [&] { return eevg_DrawPolygon(d, nullptr, block, &err); }},
      {"eevg_DrawPolygon", 2, "Invalid Eevg eevg_Polygon Fill Style",
       [&] { return eevg_DrawPolygon(d, &noTraceStyle, block, &err); }},
      {"eevg_DrawPolygon", 3, "NULL Eevg eevg_Polygon Coordinate List Pointer",
       [&] { return eevg_DrawPolygon(d, fill, nullptr, &err); }},
      {"eevg_DrawPolygon", 3, "Invalid Eevg eevg_Polygon Coordinate List",
       [&] { return eevg_DrawPolygon(d, fill, threeRows, &err); }},
      {"eevg_DrawEllipse", 1, "NULL Eevg Drawing Pointer",
       [&] { return eevg_DrawEllipse(nullptr, fill, &c, 1, 1, 0, &err); }},
      {"eevg_DrawEllipse", 2, "NULL Eevg eevg_DrawEllipse Fill Style Pointer",
       [&] { return eevg_DrawEllipse(d, nullptr, &c, 1, 1, 0, &err); }},
      {"eevg_DrawEllipse", 3, "NULL Eevg eevg_DrawEllipse Coordinate List Pointer",
       [&] { return eevg_DrawEllipse(d, fill, nullptr, 1, 1, 0, &err); }},
      {"eevg_DrawEllipticalArc", 2, "NULL Eevg eevg_DrawEllipticalArc Fill Style Pointer",
       [&] { return eevg_DrawEllipticalArc(d, nullptr, &c, 1, 1, 0, 0, 1, 0, &err); }},
      {"eevg_DrawEllipticalArc", 3, "NULL Eevg eevg_DrawEllipticalArc Coordinate List Pointer",
       [&] { return eevg_DrawEllipticalArc(d, fill, nullptr, 1, 1, 0, 0, 1, 0, &err); }},
      {"eevg_DrawPolyLineSymbol", 4, "Invalid Eevg eevg_PolyLine Coordinate List",
       [&] { return eevg_DrawPolyLineSymbol(d, line, singles, 0, &err); }},
      {"eevg_DrawPolyLineSymbolLO", 3, "NULL Eevg eevg_PolyLine Line Style Pointer",
       [&] { return eevg_DrawPolyLineSymbolLO(d, nullptr, &err); }},
  };
  for (const auto &t : cases) {
    EXPECT_EQ(t.call(), -1) << t.message;
    EXPECT_TRUE(Reported(err.get(), t.reporter, t.code, t.message)) << t.reporter << " " << t.message;
  }
  // The device could draw lines, so an empty log shows that the arguments were refused before
  // anything was sent.
  EXPECT_TRUE(device.log.empty());
  // A null slot is accepted.
  EXPECT_EQ(eevg_DrawPolyLine(nullptr, line, 0, block, nullptr), -1);
  // Set back before the style is freed at the end of the test; with a count of 3 the free call
  // would look for lines that were never created.
  badLine->composition.count = 0;
}

// ---------------------------------------------------------------------------------------------
// Far and broken coordinates

TEST(EevgShape, FarCoordinatesAreClippedNotWrapped) {
  ShapeDevice device(16, 16);
  device.io.putPolyLine = ShapeDevice::PutPolyLine;
  RasterDrawing drawing(device);
  LineStyle style;
  ErrorSlot err;
  // A horizontal line far beyond both sides keeps its height and crosses the window.
  Block wide({{-1e12, 5, 1e12, 5}});
  ASSERT_EQ(eevg_DrawPolyLine(drawing.get(), style, 0, wide, &err), 0) << Chain(err.get());
  ASSERT_EQ(device.points.size(), 4u);
  // The height is 5 times 8 plus 4, or 44, at both ends, as clipping a horizontal line moves its
  // ends in x alone.
  EXPECT_EQ(device.points[1], 44);
  EXPECT_EQ(device.points[3], 44);
  // The line is cut at a guard rectangle around the window and not at the window itself. The right
  // side is measured from the last pixel column, 15 times 8 or 120, plus the band.
  EXPECT_EQ(device.points[0], -kShapeGuardBand);
  EXPECT_EQ(device.points[2], 15 * 8 + kShapeGuardBand);
  // Leaving and coming back cuts the line into parts; points that are no numbers are dropped.
  Block zigzag({{1, 1, 3, 1, 1e15, 2, 4, 4, kNaN, 2, 6, 4, 6, kInf}});
  ASSERT_EQ(eevg_DrawPolyLine(drawing.get(), style, 0, zigzag, &err), 0) << Chain(err.get());
  ASSERT_EQ(device.starts.size(), 3u);
  // The first part has three points: (1, 1), (3, 1) and the place where the way toward 1e15 meets
  // the guard rectangle. The second begins where the line comes back in.
  EXPECT_EQ(device.starts[1], 3);
  EXPECT_EQ(std::vector<int32_t>(device.points.begin(), device.points.begin() + 4),
            (std::vector<int32_t>{12, 12, 28, 12}));
  // (4, 4) and (6, 4) are joined directly, although a point with NaN lies between them in the
  // input. The last point, with an infinite y, is gone as well.
  EXPECT_EQ(std::vector<int32_t>(device.points.end() - 4, device.points.end()),
            (std::vector<int32_t>{36, 36, 52, 36}));
  for (int32_t v : device.points) EXPECT_LE(std::abs(int64_t{v}), kShapeSafeLimit);
  // A closed line that is cut walks its closing segment itself, from where it comes back into
  // the guarded window to where it leaves it, and the flag is cleared.
  Block closedFar({{1, 1, 1e13, 1, 1, 9}});
  ASSERT_EQ(eevg_DrawPolyLine(drawing.get(), style, 1, closedFar, &err), 0) << Chain(err.get());
  // With the flag still set, the device would join the two cut ends by a line that does not belong
  // to the shape.
  EXPECT_EQ(device.closed, 0);
  // A single part of four points: where the line comes back in, (1, 9), (1, 1), and where it
  // leaves again. The closing segment sits in the middle of it.
  ASSERT_EQ(device.starts, (std::vector<int32_t>{0, 4}));
  const std::vector<int32_t> &p = device.points;
  EXPECT_EQ(std::vector<int32_t>(p.begin() + 2, p.begin() + 6),
            (std::vector<int32_t>{12, 76, 12, 12})); // (1, 9) and (1, 1) in order
  EXPECT_EQ(p[0], 120 + kShapeGuardBand);
  EXPECT_EQ(p[6], 120 + kShapeGuardBand);
  // A closed line inside the window is closed by the line path as given.
  Block closedNear({{1, 1, 5, 1, 1, 9}});
  ASSERT_EQ(eevg_DrawPolyLine(drawing.get(), style, 1, closedNear, &err), 0) << Chain(err.get());
  // Nothing was cut, so the flag stays and the three corners are passed without a repeated first
  // point.
  EXPECT_EQ(device.closed, 1);
  EXPECT_EQ(device.points.size(), 6u);
}

TEST(EevgShape, FarPolygonFillsTheWindowExactly) {
  Canvas canvas(16, 16);
  canvas.io.putVector = Canvas::PutVector;
  RasterDrawing drawing(canvas);
  const Eevg_Coord a{2, 3}, b{12, 11};
  // The clip window covers columns 2 to 12 and rows 3 to 11. It is smaller than the canvas, so a
  // fill that just stopped at the canvas edge would be noticed.
  eevg_SetClipWindow(drawing.get(), &a, &b, nullptr);
  FillStyle fill;
  // Below the diagonal y = x, with vertices far beyond the 32-bit sub-pixel range; a vertex that
  // is no number is left out of its ring.
  Block block({{-1e12, -1e12, 1e12, -1e12, kNaN, 5, 1e12, 1e12}});
  ErrorSlot err;
  ASSERT_EQ(eevg_DrawPolygon(drawing.get(), fill, block, &err), 0) << Chain(err.get());
  for (int32_t y = 0; y < 16; ++y)
    for (int32_t x = 0; x < 16; ++x) {
      // Pixels on the diagonal itself are not checked either way: the edge runs through their
      // centres. Everything else is either clearly inside or clearly outside.
      const bool inWindow = x >= 2 && x <= 12 && y >= 3 && y <= 11;
      if (!inWindow || y > x) {
        EXPECT_FALSE(canvas.Set(x, y)) << x << "," << y;
      } else if (y < x) {
        EXPECT_TRUE(canvas.Set(x, y)) << x << "," << y;
      }
    }
  // Far ellipses (and ones that are no number) draw nothing; a huge one covers the window.
  canvas.pixels.assign(canvas.pixels.size(), Eevg_Color{});
  const Eevg_Coord far{1e13, 0}, nan{kNaN, 0}, middle{8, 8};
  // A shape out of reach, or with a centre or semi-axis that is no usable number, counts as
  // success with nothing drawn, so one broken item does not stop a picture.
  EXPECT_EQ(eevg_DrawEllipse(drawing.get(), fill, &far, 10, 10, 0, &err), 0);
  EXPECT_EQ(eevg_DrawEllipse(drawing.get(), fill, &nan, 10, 10, 0, &err), 0);
  EXPECT_EQ(eevg_DrawEllipse(drawing.get(), fill, &middle, kInf, 10, 0, &err), 0);
  EXPECT_FALSE(AnyPixel(canvas));
  ASSERT_EQ(eevg_DrawEllipse(drawing.get(), fill, &middle, 1e5, 1e5, 0, &err), 0)
      << Chain(err.get());
  for (int32_t y = 3; y <= 11; ++y)
    for (int32_t x = 2; x <= 12; ++x) EXPECT_TRUE(canvas.Set(x, y)) << x << "," << y;
}

TEST(EevgShape, AFarVertexKeepsTheEdgesThatMeetTheWindow) {
  // The ring (1, 1) (V, 1) (V, V) (1, 8) and the line from (V, V) to (1, 8): whatever V, the
  // edge toward (V, V) runs along y = x + 7 across the window. The crossings of the guard
  // rectangle are measured from the vertex near the window, however far the other one lies.
  auto fill = [](double v) {
    Canvas canvas(16, 16);
    canvas.io.putVector = Canvas::PutVector;
    RasterDrawing drawing(canvas);
    FillStyle style;
    ErrorSlot err;
    Block ring({{1, 1, v, 1, v, v, 1, 8}});
    EXPECT_EQ(eevg_DrawPolygon(drawing.get(), style, ring, &err), 0) << Chain(err.get());
    std::vector<std::vector<std::string>> rows;
    for (int32_t y = 0; y < 16; ++y)
      rows.push_back(canvas.RunsWhere(y, [](const Eevg_Color &c) { return c.opacity != 0; }));
    return rows;
  };
  // 1e9 serves as the reference. The same picture is then asked for with vertices up to 1e300,
  // where the spacing between neighbouring doubles is far larger than the whole window.
  const auto near = fill(1e9);
  // The edge y = x + 7 crosses row 12 at x = 5, so the row is filled from there to the last
  // column.
  EXPECT_EQ(near[12], (std::vector<std::string>{"5-15"}));
  for (double v : {1e12, 1e22, 1e30, 1e300}) {
    EXPECT_EQ(fill(v), near) << v;
    ShapeDevice device(16, 16);
    device.io.putPolyLine = ShapeDevice::PutPolyLine;
    RasterDrawing drawing(device);
    LineStyle style;
    ErrorSlot err;
    // Both directions are drawn, as the far point is the start in one and the end in the other,
    // and the cut has to be measured from the near point each time.
    for (bool inward : {true, false}) {
      Block line(inward ? std::vector<std::vector<double>>{{v, v, 1, 8}}
                        : std::vector<std::vector<double>>{{1, 8, v, v}});
      ASSERT_EQ(eevg_DrawPolyLine(drawing.get(), style, 0, line, &err), 0) << Chain(err.get());
      ASSERT_EQ(device.points.size(), 4u) << v;
      // (1, 8) is sub-pixel (12, 68); the line meets the guard rectangle's top at x = y - 56.
      const std::size_t at = inward ? 0 : 2, to = inward ? 2 : 0;
      // In sub-pixels the line is y = x + 56, because 68 - 12 is 56. At the top of the guard
      // rectangle y is 120 plus the band, so x is 64 plus the band.
      EXPECT_EQ(device.points[at + 1], 120 + kShapeGuardBand) << v;
      EXPECT_NEAR(device.points[at], 64 + kShapeGuardBand, 1) << v;
      EXPECT_EQ(std::vector<int32_t>(device.points.begin() + to, device.points.begin() + to + 2),
                (std::vector<int32_t>{12, 68}));
    }
  }
}

TEST(EevgShape, FarEllipseIsFlattenedWhereItMeetsTheWindow) {
  // A circle of radius 1e9 pixels whose top touches y = 8 (sub-pixel 68) across the window (the
  // top is where two quarters meet, so the cubics pass through it exactly).
  const Eevg_Coord centre{8, -1e9};
  // The centre lies 1e9 below 0, and the extra 8 puts the top of the circle exactly at y = 8.
  const double radius = 1e9 + 8;
  {
    Canvas canvas(16, 16);
    canvas.io.putVector = Canvas::PutVector;
    RasterDrawing drawing(canvas);
    FillStyle fill;
    ErrorSlot err;
    ASSERT_EQ(eevg_DrawEllipse(drawing.get(), fill, &centre, radius, radius, 0, &err), 0)
        << Chain(err.get());
    // Over 16 columns a circle this large falls away by a tiny fraction of a pixel, so the window
    // looks cut by a straight line, with all rows up to 8 filled.
    for (int32_t y = 0; y < 16; ++y)
      for (int32_t x = 0; x < 16; ++x) EXPECT_EQ(canvas.Set(x, y), y <= 8) << x << "," << y;
  }
  {
    ShapeDevice device(16, 16);
    device.io.putPolyLine = ShapeDevice::PutPolyLine;
    RasterDrawing drawing(device);
    FillStyle fill(Colour(1), false, true);
    ErrorSlot err;
    ASSERT_EQ(eevg_DrawEllipse(drawing.get(), fill, &centre, radius, radius, 0, &err), 0)
        << Chain(err.get());
    ASSERT_EQ(device.log, std::vector<std::string>{"polyline"});
    bool crosses = false;
    for (size_t i = 0; i < device.points.size(); i += 2) {
      EXPECT_LE(std::abs(int64_t{device.points[i]}), kShapeSafeLimit);
      EXPECT_LE(std::abs(int64_t{device.points[i + 1]}), kShapeSafeLimit);
      // Counts as crossing when an outline point lies above the window's columns and within a
      // quarter of a pixel of the top at 68. A coarse flattening would step over the window
      // without leaving a point there.
      if (device.points[i] >= 0 && device.points[i] <= 128 && std::abs(device.points[i + 1] - 68) <= 2)
        crosses = true;
    }
    EXPECT_TRUE(crosses);
    // Fewer than 10000 points. Steps fine enough for the window, kept up around a circle more than
    // 6e9 pixels long, would need far more.
    EXPECT_LT(device.points.size(), 20000u);
  }
}


TEST(EevgShape, DashesKeepThePhaseOfTheWholeLine) {
  // A line from x = -1e7 to 300 pixels, 2 wide, with marks of 4 and spaces of 6 pixels, seen
  // through columns 150..249: its marks lie where they lie on the whole line (columns 150..154,
  // 160..164, ...), however far its start is cut away, and move with the world when it pans.
  for (const double start : {-1e7, -1e12, -10.0}) {
    for (const int32_t pan : {0, 3, 7}) {
      Canvas canvas(400, 20);
      canvas.io.putVector = Canvas::PutVector;
      RasterDrawing drawing(canvas);
      drawing->line.lineWidthUnit = 1;
      // The world has one unit for each pixel and is moved by pan, so world x lies in column x -
      // pan. The clip window moves along and keeps covering columns 150 to 249.
      eevg_World(drawing.get(), pan, 0, 399 + pan, 19, nullptr);
      const Eevg_Coord a{150.0 + pan, 0}, b{249.0 + pan, 19};
      eevg_SetClipWindow(drawing.get(), &a, &b, nullptr);
      LineStyle style({2});
      // Butt ends, because round or square ones would make each mark longer than its 4 pixels and
      // hide a small shift.
      style->startLineEnd = style->endLineEnd = style->markEnd = EEVG_BUTT_END;
      eevg_LinePatternSetValues(&style->pattern, 0, 4, 6, nullptr);
      Block line({{start, 10, 300, 10}});
      ErrorSlot err;
      ASSERT_EQ(eevg_DrawPolyLine(drawing.get(), style, 0, line, &err), 0) << Chain(err.get());
      std::string row, expected;
      for (int32_t x = 150; x <= 249; ++x) {
        row += canvas.Set(x, 10) ? '#' : '.';
        // The column is turned back into world units by adding pan. A mark of 4 pixels covers five
        // columns, as the pixels at both of its ends are drawn: 0 to 4 of each ten.
        expected += (x + pan - 150) % 10 < 5 ? '#' : '.';
      }
      EXPECT_EQ(row, expected) << "start " << start << ", pan " << pan;
    }
  }
}

TEST(EevgShape, DashedWideLinesCostWhatReachesTheWindow) {
  // Lines 200000 pixels wide and two billion long, dashed every 10 pixels, passing through,
  // beside and diagonally past the window, with every kind of end, an arc and ellipse outlines
  // of such lines: only the few pieces that show in the window are drawn.
  const double started = ThreadCpuSeconds();
  for (int32_t antiAlias : {0, 1}) {
    Canvas canvas(48, 40);
    canvas.io.getPixel = Canvas::GetPixel;
    canvas.io.putPixel = Canvas::PutPixel;
    canvas.io.putVector = Canvas::PutVector;
    RasterDrawing drawing(canvas, antiAlias);
    drawing->line.lineWidthUnit = 1;
    const Eevg_Coord a{10, 10}, b{30, 25};
    eevg_SetClipWindow(drawing.get(), &a, &b, nullptr);
    for (int32_t end : {EEVG_ROUND_END, EEVG_BUTT_END, EEVG_SQUARE_END}) {
      LineStyle style({2e5});
      style->startLineEnd = style->endLineEnd = style->markEnd = end;
      eevg_LinePatternSetValues(&style->pattern, 0, 4, 6, nullptr);
      // The second line lies 8e4 above the axis, yet half the width is 1e5, so it still covers the
      // window. The third passes the origin at 1.2e5 over the root of 2, about 84853, and covers
      // it too. The first and the last pass close to or through the window.
      for (const std::vector<double> &part :
           {std::vector<double>{-1e9, 20, 1e9, 20}, {-1e9, 8e4, 1e9, 8e4},
            {-1e9, 1e9 + 1.2e5, 1e9, -1e9 + 1.2e5}, {-1e9, -1e9, 1e9, 1e9}}) {
        Block line({part});
        ErrorSlot err;
        ASSERT_EQ(eevg_DrawPolyLine(drawing.get(), style, 0, line, &err), 0) << Chain(err.get());
      }
      FillStyle arc(Colour(1), false, true);
      arc->traceStyle->composition.data[0].width = 2e5;
      arc->traceStyle->markEnd = end;
      eevg_LinePatternSetValues(&arc->traceStyle->pattern, 0, 4, 6, nullptr);
      const Eevg_Coord centre{20, 20};
      ErrorSlot err;
      // The bare arc has semi-axes of the same order as the line's width, so the sides of its
      // outline lie far from the curve itself.
      ASSERT_EQ(eevg_DrawEllipticalArc(drawing.get(), arc, &centre, 2e5, 1.5e5, 0.3, 0.2, 2.5,
                                       EEVG_ARC_ONLY, &err),
                0)
          << Chain(err.get());
      // The outlines of ellipses around the window, of many short steps, dashed and solid.
      for (const int32_t marks : {1, 0}) {
        FillStyle ring(Colour(1), false, true);
        ring->traceStyle->composition.data[0].width = 2e5;
        ring->traceStyle->markEnd = end;
        if (marks) eevg_LinePatternSetValues(&ring->traceStyle->pattern, 0, 4, 6, nullptr);
        ASSERT_EQ(eevg_DrawEllipse(drawing.get(), ring, &centre, 300, 200, 0.5, &err), 0)
            << Chain(err.get());
      }
    }
    // A quick run that drew nothing would pass the time limit, so a pixel inside the clip window
    // must be set.
    EXPECT_TRUE(canvas.Set(20, 20));
  }
  // Some milliseconds; a walk of the pieces out of the window, hundreds of millions, takes minutes.
  EXPECT_LT(ThreadCpuSeconds() - started, 1.0);
}


TEST(EevgShape, RandomExtremeShapesStayInTheClipWindow) {
  // The fixed seed makes a failing round come back in the next run of the same build. The standard
  // leaves the distributions to the library, so another library may draw other shapes.
  std::mt19937_64 random(20261210);
  auto pick = [&](std::vector<double> values) {
    // The bounds of an integer distribution are both included, hence the size minus 1. The list
    // must not be empty.
    return values[std::uniform_int_distribution<size_t>(0, values.size() - 1)(random)];
  };
  auto coordinate = [&]() {
    // One value in ten is broken or enormous, one is far out and eight lie in or near the window.
    // Most shapes thus stay partly visible while extreme points still turn up in many of them.
    switch (std::uniform_int_distribution<int>(0, 9)(random)) {
    case 0: return pick({kNaN, kInf, -kInf, 1e308, -1e308, 3e9, -3e9, 1e15});
    case 1: return std::uniform_real_distribution<double>(-1e7, 1e7)(random);
    default: return std::uniform_real_distribution<double>(-20, 60)(random);
    }
  };
  const int32_t w = 40, h = 30;
  int64_t writes = 0, placed = 0;
  for (int round = 0; round < 300; ++round) {
    GuardedDevice device(w, h, 5, 30, 4, 20); // columns 5..30, image rows 4..20
    Eevg_Control *control = eevg_Init(nullptr);
    Eevg_DeviceInfo *info = eevg_DeviceInfoCreate(nullptr);
    Eevg_WorldInfo *world = eevg_WorldInfoCreate(nullptr);
    info->width = w;
    info->height = h;
    info->lineWidthUnit = 1;
    // Zoomed in or out, sometimes mirrored.
    const double zoom = pick({1, 1e-3, 1e3, 1e6, -1});
    // The sign of the zoom is used for x alone, so -1 mirrors the world on one axis. Symbol scale
    // and the clip corners below are divided by the zoom too, to keep their size in pixels.
    world->upperRight->x = (w - 1) / zoom;
    world->upperRight->y = (h - 1) / std::fabs(zoom);
    ErrorSlot err;
    Eevg_Drawing *drawing = eevg_DrawingInit(control, info, world, &device.canvas.io, &err);
    ASSERT_TRUE(drawing) << Chain(err.get());
    // Image rows 4..20 are device y 9..25 of a 30-row device.
    const Eevg_Coord c1{5.5 / zoom, 9.5 / std::fabs(zoom)}, c2{30.5 / zoom, 25.5 / std::fabs(zoom)};
    eevg_SetClipWindow(drawing, &c1, &c2, &err);
    ASSERT_FALSE(err) << Chain(err.get());
    // Every seventh round runs pre-transformed, in mode 1 or 2. The pixel sizes run over 0 to 2
    // and 0 to 4, so a zero cell on one or both axes is among them.
    if (round % 7 == 0) {
      eevg_DrawingSetUsingWorldTransform(drawing, 1 + round % 2);
      eevg_DrawingSetPixelSize(drawing, round % 3, round % 5);
    }

    const int parts = std::uniform_int_distribution<int>(0, 3)(random);
    std::vector<std::vector<double>> shape(parts);
    for (auto &part : shape) {
      // Parts of no point and of one point are wanted here as much as full ones; both must pass
      // without a fault.
      const int n = std::uniform_int_distribution<int>(0, 7)(random);
      for (int j = 0; j < 2 * n; ++j) part.push_back(coordinate());
    }
    Block block(shape);
    FillStyle fill(Colour(100, static_cast<int32_t>(pick({255, 128, 0}))));
    // Beside ordinary widths there are a negative one, one too large to convert to sub-pixels and
    // one that is no number.
    LineStyle line({pick({0, 0.5, 1, 3, 1e9, -5, kNaN})});
    int64_t symbols = 0;
    if (round % 2 == 0) {
      // Symbols only (a wide line may be refused before its symbols are placed).
      line->displayLine = 0;
      line->useSymbol = 1;
      line->lineSymbol = eevg_LineSymbolCreate(nullptr);
      // A scale of 0 together with a spacing of 0 gives a period of 0, and NaN or -2 give periods
      // that are no distance at all. The count checked below shows that none of them makes the
      // walk run on.
      line->lineSymbol->scale = pick({0, 1, 3, kNaN, -2}) / std::fabs(zoom);
      line->lineSymbol->spacing = pick({0, 2, 1e300, kInf});
      line->lineSymbol->offset = pick({0, 1, 1e308});
      line->lineSymbol->userData = &symbols;
      // Just counts, so a round with many symbols stays cheap and cannot fail through the symbol
      // itself.
      line->lineSymbol->render = [](Eevg_Drawing *, void *user, const double *, double, double,
                                    Eerr_ErrorReport **) { ++*static_cast<int64_t *>(user); };
    }
    const Eevg_Coord centre{coordinate(), coordinate()};
    switch (round % 5) {
    case 0:
    case 1: eevg_DrawPolygon(drawing, fill, block, &err); break;
    case 2: eevg_DrawPolyLine(drawing, line, round % 2, block, &err); break;
    case 3: eevg_DrawEllipse(drawing, fill, &centre, coordinate(), coordinate(), coordinate(), &err); break;
    default:
      eevg_DrawEllipticalArc(drawing, fill, &centre, coordinate(), coordinate(), coordinate(),
                             coordinate(), coordinate(), round % 3, &err);
    }
    // Wide lines may report that they are not there, and a fill needs a part; nothing else
    // fails.
    for (Eerr_ErrorReport *r = err.get(); r; r = r->next)
      if (!r->next) {
        // The last report of the chain is the original cause; those before it were added by the
        // callers on the way out, so just the last is compared.
        const std::string root = r->reporter;
        EXPECT_TRUE(root == "eevg_WideLine" || (parts == 0 && r->code == 4 && root == "eevg_DrawPolygon"))
            << round << "\n" << Chain(err.get());
      }
    // The device counts writes outside the clipped rectangle, so a single stray pixel in one round
    // is enough to fail.
    EXPECT_EQ(device.outside, 0) << round;
    EXPECT_LT(symbols, 100000) << round;
    placed += symbols;
    writes += device.writes;
    // The drawing goes first, since it was set up from the world and device descriptions that are
    // freed after it.
    eevg_DrawingFree(&drawing, nullptr);
    eevg_WorldInfoFree(&world);
    eevg_DeviceInfoFree(&info);
  }
  // Both totals are taken over all rounds. If no round had drawn a pixel or placed a symbol, the
  // checks inside the loop would have held without testing anything.
  EXPECT_GT(writes, 0);
  EXPECT_GT(placed, 0);
}

} // namespace
