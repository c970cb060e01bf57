// Text layout and measurement with the box font: line breaks, alignments, positions and boxes of
// point text and of text along polylines, the device's text callbacks, the argument checks, the
// values of font servers that cannot be used, and the outline sink.
#include <cmath>
#include <cstdarg>
#include <functional>
#include <limits>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "eevg.h"
#include "text_testing.h"

namespace {

using namespace taviron::graphics::testing;
using Strings = std::vector<std::string>;

constexpr Eevg_Coord kAt{100, 200};

struct Sizes {
  double width = -1, height = -1, ascent = -1, descent = -1;
};

TEST(TextLayout, LineBreaksMakeLines) {
  // Each line of the box font is 125 pixels high; line breaks are LF, CR, CR LF and LF CR.
  struct Case {
    const char *text;
    double width, height;
  } cases[] = {
      {"ab", 125, 125},         {"a\r\nb", 62.5, 250}, {"a\n\rb", 62.5, 250},
      {"a\nb", 62.5, 250},      {"a\rb", 62.5, 250},   {"a\n\n", 62.5, 375},
      {"a\r\rb", 62.5, 375},    {"a\r\n\r\nb", 62.5, 375}, {"AV", 112.5, 125},
      {"ab\r\ncde", 187.5, 250},
      // Control characters below CR beside the breaks are characters of their lines.
      {"a\tb", 187.5, 125},     {"a\x0b\rb", 125, 250}, {"a\r\x0c\nb", 62.5, 375},
  };
  TextCanvas canvas;
  TextDrawing drawing(canvas);
  Style style;
  for (const Case &c : cases) {
    ErrorSlot err;
    Sizes s;
    EXPECT_EQ(eevg_GetTextSizes(drawing.get(), style.get(), c.text, &s.width, &s.height, &s.ascent,
                                &s.descent, &err),
              0)
        << Chain(err.get());
    EXPECT_DOUBLE_EQ(s.width, c.width) << c.text;
    EXPECT_DOUBLE_EQ(s.height, c.height) << c.text;
    EXPECT_DOUBLE_EQ(s.ascent, 100) << c.text;
    EXPECT_DOUBLE_EQ(s.descent, 25) << c.text;
  }
  // The paragraph sizing of prepared controls gives the same.
  double w = 0, h = 0, a = 0;
  ErrorSlot err;
  EXPECT_EQ(eevg_GetParagraphSize(drawing.get(), "a\r\nbc", 0, 0, &w, &h, &a, &err), 1) << Chain(err.get());
  EXPECT_EQ(w, 125);
  EXPECT_EQ(h, 250);
  EXPECT_EQ(a, 100);
}

TEST(TextLayout, AParagraphMeasuredAgainAfterAChangeMeasuresAsAfresh) {
  // A paragraph measured right after another measure of it, with one thing changed (its style, its
  // font, or its characters, its length kept), has the sizes a first measure with the change
  // gives: nothing kept from the measure before stands in for them.
  struct Case {
    const char *what;
    const char *font;
    const char *text;
    std::function<void(Eevg_TextStyle *)> change;
  } cases[] = {
      {"line spacing", "box", "ab\ncd", [](Eevg_TextStyle *s) { s->textLnSpace = 0.5; }},
      {"height", "box", "ab\ncd", [](Eevg_TextStyle *s) { s->textHeight = 1.5 * kUnitHeight; }},
      {"character extension", "box", "ab\ncd", [](Eevg_TextStyle *s) { s->textChExt = 1.5; }},
      {"height, width kept", "box", "ab\ncd",
       [](Eevg_TextStyle *s) {
         s->textHeight = 2 * kUnitHeight;
         s->textChExt = 0.5;
       }},
      {"font", "DejaVuSans", "ab\ncd", [](Eevg_TextStyle *) {}},
      {"characters", "box", "AV\nAV", [](Eevg_TextStyle *) {}},
  };
  TextCanvas canvas;
  TextDrawing drawing(canvas);
  auto measure = [&](Eevg_TextStyle *style, const char *text) {
    ErrorSlot err;
    Sizes s;
    EXPECT_EQ(eevg_GetTextSizes(drawing.get(), style, text, &s.width, &s.height, &s.ascent, &s.descent, &err), 0)
        << Chain(err.get());
    return s;
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Style base, changed(c.font);
    c.change(changed.get());
    const Sizes before = measure(base.get(), "ab\ncd");
    const Sizes again = measure(changed.get(), c.text);
    measure(base.get(), "efg"); // another text between
    const Sizes afresh = measure(changed.get(), c.text);
    EXPECT_TRUE(before.width != afresh.width || before.height != afresh.height); // the change counts
    EXPECT_EQ(again.width, afresh.width);
    EXPECT_EQ(again.height, afresh.height);
    EXPECT_EQ(again.ascent, afresh.ascent);
    // And measured once more, unchanged, it keeps them.
    const Sizes once = measure(changed.get(), c.text);
    EXPECT_EQ(once.width, afresh.width);
    EXPECT_EQ(once.height, afresh.height);
  }
}

TEST(TextLayout, LargeTextIsMeasuredInFullOrRefused) {
  // The sizes grow with the height as long as the lines and the font's metrics fit the range the
  // layout works in; beyond it the text is refused rather than measured short (a line held at
  // the end of the range, or an ascent held at the end of 32 bits).
  struct Case {
    const char *text;
    double scale; // the height in units of the box font's kUnitHeight
    int32_t lines;
    bool measured;
  } cases[] = {
      {"ab", 1000, 1, true},           {"a\nb", 100000, 2, true},
      {"a\nb", 160000, 2, false},      {"ab", 1e7, 1, false},
      {"a\nb\nc\nd\ne\nf\ng\nh", 15000, 8, true},
      {"a\nb\nc\nd\ne\nf\ng\nh", 40000, 8, false},
  };
  TextCanvas canvas;
  TextDrawing drawing(canvas);
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.text) + " at " + std::to_string(c.scale));
    Style style;
    style->textHeight = kUnitHeight * c.scale;
    ErrorSlot err;
    Sizes s;
    const int32_t result = eevg_GetTextSizes(drawing.get(), style.get(), c.text, &s.width, &s.height,
                                             &s.ascent, &s.descent, &err);
    if (c.measured) {
      ASSERT_EQ(result, 0) << Chain(err.get());
      EXPECT_NEAR(s.height, 125 * c.lines * c.scale, 1e-6 * s.height);
      EXPECT_NEAR(s.ascent, 100 * c.scale, 1e-6 * s.ascent);
      EXPECT_NEAR(s.descent, 25 * c.scale, 1e-6 * s.descent);
      continue;
    }
    EXPECT_EQ(result, -1) << s.width << " " << s.height << " " << s.ascent;
    EXPECT_TRUE(Reported(err.get(), "eevg_GetTextSizes", 5, "Unable to calculate Paragraph Size")) << Chain(err.get());
    const Eerr_ErrorReport *last = err.get();
    while (last && last->next) last = last->next;
    EXPECT_TRUE(last && std::string(last->reporter) == "eevg_TextParagraphSize" && last->code == 1) << Chain(err.get());
    // Point text is aligned by its size: it is refused as well, and nothing is drawn.
    EXPECT_EQ(eevg_DrawText(drawing.get(), style.get(), &kAt, c.text, &err), -1);
    EXPECT_EQ(canvas.Count(Eevg_Color{0, 0, 0, 0, 255}), 0);
  }
}

TEST(TextLayout, PointTextPositionsFollowAlignmentAndAngle) {
  struct Case {
    int32_t xalign, yalign;
    double angle;
    Strings columns;
  } cases[] = {
      // Two lines: each character, then the line's end; the second line one em lower.
      {EEVG_LEFT, EEVG_TOP, 0,
       {"100.5,100.5", "163,100.5", "225.5,100.5", "100.5,-24.5", "163,-24.5", "225.5,-24.5"}},
      // Centred: the paragraph moves as a block, its lines flush left inside it.
      {EEVG_XCENTER, EEVG_YCENTER, 0,
       {"38,225.5", "100.5,225.5", "163,225.5", "38,100.5", "100.5,100.5", "163,100.5"}},
      // Bottom: the last line's descent ends at the location.
      {EEVG_RIGHT, EEVG_BOTTOM, 0,
       {"-24.5,350.5", "38,350.5", "100.5,350.5", "-24.5,225.5", "38,225.5", "100.5,225.5"}},
      // Turned a quarter about the location: lines run upward and stack to the right.
      {EEVG_LEFT, EEVG_TOP, std::numbers::pi / 2,
       {"200.5,200.5", "200.5,263", "200.5,325.5", "325.5,200.5", "325.5,263", "325.5,325.5"}},
      // An alignment out of range places nothing and reports nothing.
      {3, EEVG_TOP, 0, {}},
  };
  TextCanvas canvas;
  TextDrawing drawing(canvas);
  for (const Case &c : cases) {
    Style style;
    style->xalign = c.xalign;
    style->yalign = c.yalign;
    style->textAngle = c.angle;
    Matrix positions(2, 6);
    ErrorSlot err;
    EXPECT_EQ(eevg_GetTextPositions(drawing.get(), style.get(), &kAt, "ab\ncd", positions.get(), &err), 0)
        << Chain(err.get());
    EXPECT_EQ(positions.Columns(), c.columns) << c.xalign << " " << c.yalign << " " << c.angle;
  }
}

TEST(TextLayout, BoundRectSpansTheParagraph) {
  TextCanvas canvas;
  TextDrawing drawing(canvas);
  Style style;
  style->xalign = EEVG_XCENTER;
  style->yalign = EEVG_YCENTER;
  Matrix rect(2, 4);
  ErrorSlot err;
  // Centred: half the paragraph on each side of the location.
  EXPECT_EQ(eevg_GetTextBoundRect(drawing.get(), style.get(), &kAt, "ab\ncd", rect.get(), &err), 0);
  EXPECT_EQ(rect.Columns(), (Strings{"37.5,75", "37.5,325", "162.5,325", "162.5,75"}));
  style->xalign = EEVG_LEFT;
  style->yalign = EEVG_TOP;
  style->textAngle = std::numbers::pi / 2;
  EXPECT_EQ(eevg_GetTextBoundRectUC(drawing.get(), style.get(), &kAt, u"ab\ncd", rect.get(), &err), 0);
  EXPECT_EQ(rect.Columns(), (Strings{"350,200", "100,200", "100,325", "350,325"}));
}

TEST(TextLayout, TextAlongPolylines) {
  // A polyline shorter than the text: the text runs on past its last point along the last
  // segment, or (aligned to the end) starts before its first point on the first segment's line.
  struct Case {
    int32_t xalign;
    Strings columns;
  } cases[] = {
      {EEVG_LEFT, {"0.5,100.5,0", "63,100.5,0", "100.5,125.5,1.571", "100.5,188,1.571", "100.5,250.5,1.571"}},
      {EEVG_RIGHT, {"-99.5,100.5,0", "-37,100.5,0", "25.5,100.5,0", "88,100.5,0", "100.5,150.5,1.571"}},
  };
  TextCanvas canvas;
  TextDrawing drawing(canvas);
  Polyline line({0, 100, 100, 100, 100, 150});
  for (const Case &c : cases) {
    Style style;
    style->xalign = c.xalign;
    Matrix positions(3, 5);
    ErrorSlot err;
    EXPECT_EQ(eevg_GetTextOnPolyLinePositions(drawing.get(), style.get(), line.get(), "abcd",
                                              positions.get(), &err),
              0)
        << Chain(err.get());
    EXPECT_EQ(positions.Columns(), c.columns) << c.xalign;
  }
  // The box of the glyphs along the polyline, in world units.
  Style style;
  Matrix rect(2, 4);
  ErrorSlot err;
  EXPECT_EQ(eevg_GetTextOnPolyLineBoundRectUC(drawing.get(), style.get(), line.get(), u"ab",
                                              rect.get(), &err),
            0)
      << Chain(err.get());
  EXPECT_EQ(rect.Columns(), (Strings{"6.75,100.5", "6.75,188", "119.25,188", "119.25,100.5"}));
}

// A negative height lays the text along a straight polyline where its magnitude does, whatever the
// alignment: centred text is centred on the line, text aligned to the end ends at its end.
TEST(TextLayout, NegativeHeightsAlongAPolylineArePlacedAsTheirMagnitudes) {
  struct Case {
    std::vector<double> line;
    int32_t xalign;
  } cases[] = {
      {{50, 100, 350, 100}, EEVG_LEFT},   {{50, 100, 350, 100}, EEVG_XCENTER},
      {{50, 100, 350, 100}, EEVG_RIGHT},  {{200, 20, 200, 230}, EEVG_XCENTER},
      {{200, 20, 200, 230}, EEVG_RIGHT},  {{380, 40, 20, 40}, EEVG_XCENTER},
  };
  TextCanvas canvas;
  TextDrawing drawing(canvas);
  for (const Case &c : cases) {
    Polyline line(c.line);
    auto placed = [&](double height) {
      Style style;
      style->xalign = c.xalign;
      style->textHeight = height;
      Matrix positions(2, 3), rect(2, 4);
      ErrorSlot err;
      EXPECT_EQ(eevg_GetTextOnPolyLinePositions(drawing.get(), style.get(), line.get(), "ab",
                                                positions.get(), &err),
                0)
          << Chain(err.get());
      EXPECT_EQ(eevg_GetTextOnPolyLineBoundRect(drawing.get(), style.get(), line.get(), "ab", rect.get(), &err), 0)
          << Chain(err.get());
      Strings columns = positions.Columns();
      for (const std::string &corner : rect.Columns()) columns.push_back(corner);
      return columns;
    };
    for (double height : {kUnitHeight, kUnitHeight / 2})
      EXPECT_EQ(placed(-height), placed(height)) << c.xalign << " " << c.line[0] << "," << c.line[1] << " " << height;
  }
}

TEST(TextLayout, SlantIsHeldAt80) {
  TextCanvas canvas;
  TextDrawing drawing(canvas);
  Polyline line({20, 100, 300, 100});
  auto box = [&](double slant) {
    Style style;
    style->textSlant = slant;
    Matrix rect(2, 4);
    ErrorSlot err;
    EXPECT_EQ(eevg_GetTextOnPolyLineBoundRect(drawing.get(), style.get(), line.get(), "I",
                                              rect.get(), &err),
              0)
        << Chain(err.get());
    return rect.Columns();
  };
  EXPECT_EQ(box(100), box(80));
  EXPECT_NE(box(80), box(0));
  EXPECT_NE(box(79), box(80));
}

TEST(TextLayout, EnginePassesOverATextPath) {
  TextCanvas canvas;
  TextDrawing drawing(canvas);
  const int32_t points[] = {3300, 2100, 5300, 2100}; // beyond the window's far corner
  Eevg_TextPath *path = eevg_TextPathCreateFromPolyline(drawing.get(), 2, points, 0);
  ASSERT_NE(path, nullptr);
  int32_t box[4] = {0, 0, 0, 0};
  // The passes need text controls that a text call prepared.
  EXPECT_EQ(eevg_TextBoundingBoxGet(drawing.get(), u"ab", path, box), -1);
  Style style;
  ErrorSlot err;
  ASSERT_EQ(eevg_DrawText(drawing.get(), style.get(), &kAt, "x", &err), 0) << Chain(err.get());
  // The box starts with its minimum at the window's far corner: glyphs beyond it leave it there.
  EXPECT_EQ(eevg_TextBoundingBoxGet(drawing.get(), u"ab", path, box), 0);
  EXPECT_EQ(std::vector<int32_t>(box, box + 4), (std::vector<int32_t>{3192, 1992, 4250, 2800}));
  Matrix positions(2, 3);
  EXPECT_EQ(eevg_TextCharPositionsGet(drawing.get(), u"ab", path, positions.get()), 0);
  EXPECT_EQ(positions.Columns(), (Strings{"412.5,262.5", "475,262.5", "537.5,262.5"}));
  EXPECT_EQ(eevg_TextDraw(drawing.get(), u"ab", path), 0);
  eevg_TextPathFree(&path);
  EXPECT_EQ(path, nullptr);
}

TEST(TextLayout, DeviceOfType2GetsSideSpacePositions) {
  // The special font's side space is 50 units: 6.25 pixels taken off each character's step.
  TextCanvas canvas;
  TextDrawing drawing(canvas);
  drawing->output.deviceType2 = 1;
  Style style("special");
  Matrix positions(2, 3);
  ErrorSlot err;
  EXPECT_EQ(eevg_GetTextPositionsUC(drawing.get(), style.get(), &kAt, u"ab", positions.get(), &err), 0)
      << Chain(err.get());
  EXPECT_EQ(positions.Columns(), (Strings{"94.25,100.5", "156.75,100.5", "225.5,100.5"}));
}

// A device taking text: it records what it is given and answers as told.
struct TextDevice {
  TextCanvas canvas;
  int32_t answer = 1;
  bool fail = false;
  Strings calls;
  Eevg_Color fillSeen{};

  TextDevice() {
    canvas.io.userData = this;
    canvas.io.putText = [](void *user, Eevg_TextStyle *style, Egda_BaseData *positions,
                           const char *text, Eerr_ErrorReport **err) {
      return static_cast<TextDevice *>(user)->Take("opaque", style, positions, text, err);
    };
    canvas.io.putTextOpacity = [](void *user, Eevg_TextStyle *style, Egda_BaseData *positions,
                                  const char *text, Eerr_ErrorReport **err) {
      return static_cast<TextDevice *>(user)->Take("opacity", style, positions, text, err);
    };
  }
  int32_t Take(const char *kind, Eevg_TextStyle *style, Egda_BaseData *positions, const char *text,
               Eerr_ErrorReport **err) {
    const double *first = reinterpret_cast<const double *>(positions->origin);
    calls.push_back(std::string(kind) + " " + text + " " + std::to_string(positions->rows) + "x" +
                    std::to_string(positions->columns) + " " + std::to_string(first[0]) + "," +
                    std::to_string(first[1]));
    fillSeen = *style->charFillStyle->pattern->color;
    if (fail) *err = eerr_CreateErrorReport("device", 3, EERR_FATAL, nullptr, "device full");
    return answer;
  }
  bool Drawn() { return canvas.Count(Eevg_Color{0, 0, 0, 0, 255}) > 0; }
};

TEST(TextDeviceCallbacks, PointTextGoesToTheDeviceFirst) {
  {
    // Opaque text the device draws: nothing is rasterised.
    TextDevice device;
    TextDrawing drawing(device.canvas);
    Style style;
    ErrorSlot err;
    EXPECT_EQ(eevg_DrawText(drawing.get(), style.get(), &kAt, "ab", &err), 0) << Chain(err.get());
    EXPECT_EQ(device.calls, (Strings{"opaque ab 2x2 100.500000,100.500000"}));
    EXPECT_FALSE(device.Drawn());
  }
  {
    // Translucent text goes to putTextOpacity; declined, it is rasterised.
    TextDevice device;
    device.answer = 0;
    TextDrawing drawing(device.canvas);
    Style style;
    style->charFillStyle->pattern->color->opacity = 100;
    ErrorSlot err;
    EXPECT_EQ(eevg_DrawTextUC(drawing.get(), style.get(), &kAt, u"ab", &err), 0) << Chain(err.get());
    EXPECT_EQ(device.calls, (Strings{"opacity ab 2x2 100.500000,100.500000"}));
    EXPECT_GT(device.canvas.Count(Eevg_Color{0, 0, 0, 0, 100}), 0);
  }
  {
    // While the override colour is active the device sees it as the fill colour; a failure
    // of the device is reported.
    TextDevice device;
    device.fail = true;
    TextDrawing drawing(device.canvas);
    Style style;
    const Eevg_Color override{0, 10, 20, 30, 255};
    eevg_ColorOverride(drawing.get(), &override, nullptr);
    ErrorSlot err;
    EXPECT_EQ(eevg_DrawText(drawing.get(), style.get(), &kAt, "ab", &err), -1);
    EXPECT_TRUE(Reported(err.get(), "eevg_DrawText", 5, "Error drawing text")) << Chain(err.get());
    EXPECT_EQ(Chain(err.get()->next), "device #3: device full\n");
    EXPECT_EQ(device.fillSeen.green, 20);
    EXPECT_EQ(style->charFillStyle->pattern->color->green, 0);
  }
  {
    // Text along a polyline: three rows, the angle last.
    TextDevice device;
    TextDrawing drawing(device.canvas);
    Style style;
    Polyline line({0, 100, 100, 100});
    ErrorSlot err;
    EXPECT_EQ(eevg_DrawTextOnPolyLine(drawing.get(), style.get(), line.get(), "ab", &err), 0)
        << Chain(err.get());
    EXPECT_EQ(device.calls, (Strings{"opaque ab 3x2 0.500000,100.500000"}));
  }
}

struct SpecialCall {
  double x, y, width, height;
  std::u16string text;
};
SpecialCall special;

void PutTextUC(void *, Eevg_TextStyle *style, ...) {
  va_list ap;
  va_start(ap, style);
  special.x = va_arg(ap, double);
  special.y = va_arg(ap, double);
  special.width = va_arg(ap, double);
  special.height = va_arg(ap, double);
  special.text = va_arg(ap, const char16_t *);
  va_end(ap);
}

TEST(TextDeviceCallbacks, SpecialServerHandsUnicodeTextWhole) {
  TextCanvas canvas;
  canvas.io.putTextUC = PutTextUC;
  TextDrawing drawing(canvas);
  Style style("special");
  special = {};
  ErrorSlot err;
  EXPECT_EQ(eevg_DrawTextUC(drawing.get(), style.get(), &kAt, u"ab", &err), 0) << Chain(err.get());
  EXPECT_EQ(special.text, u"ab");
  EXPECT_EQ(special.x, 100);
  EXPECT_EQ(special.y, -225); // -(location y) - (height - ascent)
  EXPECT_EQ(special.width, 125);
  EXPECT_EQ(special.height, 125);
  EXPECT_EQ(canvas.Count(Eevg_Color{0, 0, 0, 0, 255}), 0);
  // 8-bit text, or a font whose server does not ask for it, is drawn by the renderer.
  special = {};
  EXPECT_EQ(eevg_DrawText(drawing.get(), style.get(), &kAt, "ab", &err), 0);
  Style box;
  EXPECT_EQ(eevg_DrawTextUC(drawing.get(), box.get(), &kAt, u"cd", &err), 0);
  EXPECT_EQ(special.text, u"");
  EXPECT_GT(canvas.Count(Eevg_Color{0, 0, 0, 0, 255}), 0);
}

TEST(TextChecks, ControlCharactersOnlyDrawNothing) {
  TextCanvas canvas;
  TextDrawing drawing(canvas);
  Style style;
  for (const char *text : {"", "\t\x01", "\r\n\n"}) {
    ErrorSlot err;
    EXPECT_EQ(eevg_DrawText(drawing.get(), style.get(), &kAt, text, &err), 0);
    Polyline line({0, 100, 300, 100});
    EXPECT_EQ(eevg_DrawTextOnPolyLine(drawing.get(), style.get(), line.get(), text, &err), 0);
    Sizes s;
    EXPECT_EQ(eevg_GetTextSizes(drawing.get(), style.get(), text, &s.width, &s.height, &s.ascent,
                                &s.descent, &err),
              0);
    EXPECT_EQ(err.get(), nullptr) << Chain(err.get());
    EXPECT_EQ(s.width + s.height + s.ascent + s.descent, 0);
  }
  EXPECT_TRUE(canvas.log.empty());
}

TEST(TextChecks, ArgumentsAreChecked) {
  TextCanvas canvas;
  TextDrawing drawing(canvas);
  Style style, unknown("nofont");
  Eevg_TextStyle bare{};
  Eevg_Drawing *d = drawing.get();
  Polyline line({0, 100, 300, 100});
  Matrix m(2, 4), narrow(2, 3);
  struct Case {
    std::function<int32_t(Eerr_ErrorReport **)> call;
    const char *reporter;
    int32_t code;
    const char *message;
  } cases[] = {
      {[&](auto e) { return eevg_DrawText(nullptr, style.get(), &kAt, "a", e); }, "eevg_DrawText", 1, "NULL Eevg Drawing Pointer"},
      {[&](auto e) { return eevg_DrawText(d, nullptr, &kAt, "a", e); }, "eevg_DrawText", 2, "NULL Eevg Text Style Pointer"},
      {[&](auto e) { return eevg_DrawText(d, &bare, &kAt, "a", e); }, "eevg_DrawText", 3, "NULL Eevg charFillStyle Pointer"},
      {[&](auto e) { return eevg_DrawText(d, style.get(), nullptr, "a", e); }, "eevg_DrawText", 3, "NULL Eevg Text Location Pointer"},
      {[&](auto e) { return eevg_DrawTextUC(d, style.get(), &kAt, nullptr, e); }, "eevg_DrawTextUC", 4, "NULL Eevg Text Pointer"},
      {[&](auto e) { return eevg_DrawText(d, unknown.get(), &kAt, "a", e); }, "eevg_DrawText", 6, "Unable to initialize text controls"},
      {[&](auto e) { return eevg_DrawTextOnPolyLineWorld(d, style.get(), nullptr, "a", 0, 0, 0, e); }, "eevg_DrawTextOnPolyLineWorld", 3, "NULL Eevg Text Polyline Coordinate Block Pointer"},
      {[&](auto e) { return eevg_DrawTextOnPolyLineWorld(d, &bare, line.get(), "a", 0, 0, 0, e); }, "eevg_DrawTextOnPolyLineWorld", 3, "NULL Eevg charFillStyle Pointer"},
      {[&](auto e) { return eevg_DrawTextOnPolyLine(d, unknown.get(), line.get(), "a", e); }, "eevg_DrawTextOnPolyLine", 1, "Unable to Draw Text on PolyLine"},
      {[&](auto e) { return eevg_DrawTextOnPolyLineUC(d, style.get(), nullptr, u"a", e); }, "eevg_DrawTextOnPolyLineUC", 2, "Unable to Draw Text on PolyLine"},
      {[&](auto e) { return eevg_DrawTextOnPolyLineImage(d, nullptr, "a", 0, 0, 0, e); }, "eevg_DrawTextOnPolyLineImage", 2, "NULL Eevg Text Style Pointer"},
      {[&](auto e) { return eevg_DrawTextOnPolyLineImage(d, unknown.get(), "a", 0, 0, 0, e); }, "eevg_DrawTextOnPolyLineImage", 4, "Unable to initialize text controls"},
      {[&](auto e) { return eevg_GetTextSizes(d, style.get(), nullptr, nullptr, nullptr, nullptr, nullptr, e); }, "eevg_GetTextSizes", 3, "NULL Eevg Text Pointer"},
      {[&](auto e) { return eevg_GetTextSizes(d, unknown.get(), "a", nullptr, nullptr, nullptr, nullptr, e); }, "eevg_GetTextSizes", 4, "Unable to initialize text controls"},
      {[&](auto e) { return eevg_GetTextBoundRect(d, style.get(), &kAt, "a", nullptr, e); }, "eevg_GetTextBoundRect", 5, "NULL Eevg Bounding Rectangle Pointer"},
      {[&](auto e) { return eevg_GetTextBoundRectUC(d, style.get(), &kAt, u"a", narrow.get(), e); }, "eevg_GetTextBoundRectUC", 5, "Invalid Eevg Bounding Rectangle Matrix"},
      {[&](auto e) { return eevg_GetTextPositionsUC(d, style.get(), &kAt, u"a", nullptr, e); }, "eevg_GetTextPositions", 5, "NULL Eevg Character Locations Pointer"},
      {[&](auto e) { return eevg_GetTextOnPolyLinePositions(d, style.get(), nullptr, "a", m.get(), e); }, "eevg_GetTextOnPolyLinePositions", 1, "NULL Eevg Text Polyline Coordinate Block Pointer"},
      {[&](auto e) { return eevg_GetTextOnPolyLineBoundRect(d, unknown.get(), line.get(), "a", m.get(), e); }, "eevg_GetTextOnPolyLineBoundRect", 3, "Unable to initialize text controls"},
  };
  for (const Case &c : cases) {
    ErrorSlot err;
    EXPECT_EQ(c.call(&err), -1) << c.message;
    EXPECT_TRUE(Reported(err.get(), c.reporter, c.code, c.message)) << Chain(err.get());
  }
  // A font the data base does not know, under the text controls.
  ErrorSlot err;
  eevg_DrawText(d, unknown.get(), &kAt, "a", &err);
  EXPECT_EQ(Chain(err.get()),
            "eevg_DrawText #6: Unable to initialize text controls\n"
            "eevg_InitializeTextControls #4: Unable to Load Font\n"
            "eevg_TextFontGet #2: Font file name nofont not found in font data base\n"
            "eevg_FontDataBaseLookupByFontFileName #2: FontFileName nofont not found on fdb\n");
  EXPECT_TRUE(canvas.log.empty());
}

// A style whose values give no glyph matrix or no line step cannot be laid out: every text call
// refuses it with a report and draws nothing (a line spacing that was no number put every line
// after the first at the device's corner).
TEST(TextChecks, StylesThatCannotBeLaidOutAreRefused) {
  const double nan = std::nan(""), inf = std::numeric_limits<double>::infinity();
  struct Case {
    std::function<void(Eevg_TextStyle *)> set;
    const char *deepest; // null: not looked at
  } cases[] = {
      {[&](Eevg_TextStyle *s) { s->textHeight = nan; }, nullptr},
      {[&](Eevg_TextStyle *s) { s->textChExt = 0; }, nullptr},
      {[&](Eevg_TextStyle *s) { s->textLnSpace = nan; }, "eevg_TextStringInit #4: Text line spacing nan cannot be laid out"},
      {[&](Eevg_TextStyle *s) { s->textLnSpace = inf; }, "eevg_TextStringInit #4: Text line spacing inf cannot be laid out"},
      {[&](Eevg_TextStyle *s) { s->textLnSpace = -inf; }, "eevg_TextStringInit #4: Text line spacing -inf cannot be laid out"},
  };
  for (const Case &c : cases) {
    TextCanvas canvas;
    TextDrawing drawing(canvas);
    Style style;
    c.set(style.get());
    Polyline line({0, 100, 300, 100});
    Matrix positions(2, 8);
    ErrorSlot err;
    EXPECT_EQ(eevg_DrawText(drawing.get(), style.get(), &kAt, "ab\ncd", &err), -1) << Chain(err.get());
    const Eerr_ErrorReport *last = err.get();
    while (last && last->next) last = last->next;
    if (c.deepest) {
      EXPECT_EQ(Chain(last), std::string(c.deepest) + "\n") << Chain(err.get());
    }
    EXPECT_EQ(eevg_DrawTextOnPolyLine(drawing.get(), style.get(), line.get(), "ab\ncd", &err), -1);
    EXPECT_EQ(eevg_GetTextSizes(drawing.get(), style.get(), "ab\ncd", nullptr, nullptr, nullptr, nullptr, &err), -1);
    EXPECT_EQ(eevg_GetTextPositions(drawing.get(), style.get(), &kAt, "ab\ncd", positions.get(), &err), -1);
    EXPECT_EQ(canvas.Count(Eevg_Color{0, 0, 0, 0, 255}), 0) << Chain(err.get());
  }
}

// A text call whose style names a font that cannot be loaded is refused, draws nothing and leaves
// the text controls the call before it prepared: the paragraph sizing and the font's measures
// that read them answer as before (they were cleared, and the sizing failed with "Text controls
// not prepared").
TEST(TextChecks, AFontThatCannotBeLoadedLeavesTheTextControlsAsTheyWere) {
  TextCanvas canvas;
  TextDrawing drawing(canvas);
  Style style;
  ErrorSlot err;
  ASSERT_EQ(eevg_DrawText(drawing.get(), style.get(), &kAt, "ab", &err), 0) << Chain(err.get());
  const int32_t drawn = canvas.Count(Eevg_Color{0, 0, 0, 0, 255});
  ASSERT_GT(drawn, 0);
  const double em = eevg_TextEmValueGet(drawing.get()), ascent = eevg_TextAscentGet(drawing.get());
  double width = 0, height = 0, first = 0;
  ASSERT_EQ(eevg_GetParagraphSize(drawing.get(), "a\nbc", 0, 0, &width, &height, &first, &err), 1) << Chain(err.get());
  EXPECT_EQ(width, 125);
  Style missing("NoSuchFont");
  Matrix positions(2, 3);
  const std::function<int32_t()> calls[] = {
      [&] { return eevg_DrawText(drawing.get(), missing.get(), &kAt, "xyz", &err); },
      [&] { return eevg_GetTextSizes(drawing.get(), missing.get(), "xyz", nullptr, nullptr, nullptr, nullptr, &err); },
      [&] { return eevg_GetTextPositions(drawing.get(), missing.get(), &kAt, "xyz", positions.get(), &err); },
  };
  for (const auto &call : calls) {
    EXPECT_EQ(call(), -1);
    EXPECT_NE(err.get(), nullptr);
    EXPECT_EQ(eevg_TextEmValueGet(drawing.get()), em);
    EXPECT_EQ(eevg_TextAscentGet(drawing.get()), ascent);
    double w = 0, h = 0, a = 0;
    EXPECT_EQ(eevg_GetParagraphSize(drawing.get(), "a\nbc", 0, 0, &w, &h, &a, &err), 1) << Chain(err.get());
    EXPECT_EQ(w, width);
    EXPECT_EQ(h, height);
    EXPECT_EQ(a, first);
  }
  EXPECT_EQ(canvas.Count(Eevg_Color{0, 0, 0, 0, 255}), drawn);
}

// A text call refused after it prepared the text controls for its style (a style that cannot be
// laid out) leaves the controls the call before it prepared, whatever the form of the call: the
// paragraph sizing and the font's measures answer as before once the refused style is freed
// (they kept the refused style: the sizing failed, and read it after it was freed).
TEST(TextChecks, ARefusedTextCallLeavesTheTextControlsAsTheyWere) {
  const double nan = std::nan("");
  struct Refusal {
    const char *what;
    std::function<void(Eevg_TextStyle *)> set;
  } refusals[] = {
      {"extension 0", [](Eevg_TextStyle *s) { s->textChExt = 0; }},
      {"height no number", [&](Eevg_TextStyle *s) { s->textHeight = nan; }},
      {"line spacing no number", [&](Eevg_TextStyle *s) { s->textLnSpace = nan; }},
  };
  using Call = std::function<int32_t(Eevg_Drawing *, Eevg_TextStyle *, Eerr_ErrorReport **)>;
  Polyline line({0, 100, 300, 100});
  Matrix rect(2, 4), positions(2, 8);
  const struct {
    const char *what;
    Call call;
  } calls[] = {
      {"DrawText", [&](auto d, auto s, auto e) { return eevg_DrawText(d, s, &kAt, "ab\ncd", e); }},
      {"DrawTextUC", [&](auto d, auto s, auto e) { return eevg_DrawTextUC(d, s, &kAt, u"ab\ncd", e); }},
      {"DrawTextOnPolyLine",
       [&](auto d, auto s, auto e) { return eevg_DrawTextOnPolyLine(d, s, line.get(), "ab\ncd", e); }},
      {"DrawTextOnPolyLineUC",
       [&](auto d, auto s, auto e) { return eevg_DrawTextOnPolyLineUC(d, s, line.get(), u"ab\ncd", e); }},
      {"DrawTextOnPolyLineWorld",
       [&](auto d, auto s, auto e) { return eevg_DrawTextOnPolyLineWorld(d, s, line.get(), "ab\ncd", 0, 0, 0, e); }},
      {"DrawTextOnPolyLineImage",
       [&](auto d, auto s, auto e) { return eevg_DrawTextOnPolyLineImage(d, s, "ab\ncd", 0, 0, 0, e); }},
      {"GetTextSizes",
       [&](auto d, auto s, auto e) { return eevg_GetTextSizes(d, s, "ab\ncd", nullptr, nullptr, nullptr, nullptr, e); }},
      {"GetTextBoundRect",
       [&](auto d, auto s, auto e) { return eevg_GetTextBoundRect(d, s, &kAt, "ab\ncd", rect.get(), e); }},
      {"GetTextBoundRectUC",
       [&](auto d, auto s, auto e) { return eevg_GetTextBoundRectUC(d, s, &kAt, u"ab\ncd", rect.get(), e); }},
      {"GetTextPositions",
       [&](auto d, auto s, auto e) { return eevg_GetTextPositions(d, s, &kAt, "ab\ncd", positions.get(), e); }},
      {"GetTextPositionsUC",
       [&](auto d, auto s, auto e) { return eevg_GetTextPositionsUC(d, s, &kAt, u"ab\ncd", positions.get(), e); }},
      {"GetTextOnPolyLineBoundRect",
       [&](auto d, auto s, auto e) { return eevg_GetTextOnPolyLineBoundRect(d, s, line.get(), "ab\ncd", rect.get(), e); }},
      {"GetTextOnPolyLineBoundRectUC",
       [&](auto d, auto s, auto e) {
         return eevg_GetTextOnPolyLineBoundRectUC(d, s, line.get(), u"ab\ncd", rect.get(), e);
       }},
      {"GetTextOnPolyLinePositions",
       [&](auto d, auto s, auto e) {
         return eevg_GetTextOnPolyLinePositions(d, s, line.get(), "ab\ncd", positions.get(), e);
       }},
      {"GetTextOnPolyLinePositionsUC",
       [&](auto d, auto s, auto e) {
         return eevg_GetTextOnPolyLinePositionsUC(d, s, line.get(), u"ab\ncd", positions.get(), e);
       }},
  };
  for (const Refusal &refusal : refusals) {
    for (const auto &c : calls) {
      SCOPED_TRACE(std::string(c.what) + ", " + refusal.what);
      TextCanvas canvas;
      TextDrawing drawing(canvas);
      Style style;
      style->textHeight = 2 * kUnitHeight;
      ErrorSlot err;
      ASSERT_EQ(eevg_GetTextSizes(drawing.get(), style.get(), "ab", nullptr, nullptr, nullptr, nullptr, &err), 0)
          << Chain(err.get());
      const double em = eevg_TextEmValueGet(drawing.get()), ascent = eevg_TextAscentGet(drawing.get());
      double width = 0, height = 0, first = 0;
      ASSERT_EQ(eevg_GetParagraphSize(drawing.get(), "a\nbc", 0, 0, &width, &height, &first, &err), 1);
      ASSERT_GT(width, 0);
      auto refused = std::make_unique<Style>();
      refusal.set(refused->get());
      EXPECT_EQ(c.call(drawing.get(), refused->get(), &err), -1);
      EXPECT_NE(err.get(), nullptr);
      refused.reset(); // the caller frees the style it was refused with
      double w = 0, h = 0, a = 0;
      EXPECT_EQ(eevg_GetParagraphSize(drawing.get(), "a\nbc", 0, 0, &w, &h, &a, &err), 1) << Chain(err.get());
      EXPECT_EQ(w, width);
      EXPECT_EQ(h, height);
      EXPECT_EQ(a, first);
      EXPECT_EQ(eevg_TextEmValueGet(drawing.get()), em);
      EXPECT_EQ(eevg_TextAscentGet(drawing.get()), ascent);
      EXPECT_EQ(canvas.Count(Eevg_Color{0, 0, 0, 0, 255}), 0);
    }
  }
  // On a drawing no text call has prepared, the controls stay unprepared.
  for (const auto &c : calls) {
    SCOPED_TRACE(c.what);
    TextCanvas canvas;
    TextDrawing drawing(canvas);
    auto refused = std::make_unique<Style>();
    (*refused)->textChExt = 0;
    ErrorSlot err;
    EXPECT_EQ(c.call(drawing.get(), refused->get(), &err), -1);
    refused.reset();
    EXPECT_EQ(eevg_GetParagraphSize(drawing.get(), "ab", 0, 0, nullptr, nullptr, nullptr, &err), 0);
    EXPECT_TRUE(Reported(err.get(), "eevg_GetParagraphSize", 2, "Text controls not prepared")) << Chain(err.get());
  }
}

// Point text whose location or turn is no number has no place to be drawn: nothing is drawn and
// no position is given (its baseline was held at sub-pixel 0, and the paragraph drawn along the
// device's left or bottom edge as though it had been asked for there).
TEST(TextChecks, PointTextPlacedNowhereIsNotDrawn) {
  const double nan = std::nan(""), inf = std::numeric_limits<double>::infinity();
  struct Case {
    Eevg_Coord at;
    double angle;
  } cases[] = {{{nan, 200}, 0}, {{100, nan}, 0}, {{100, 200}, nan}, {{100, 200}, inf}};
  for (const Case &c : cases) {
    TextCanvas canvas;
    TextDrawing drawing(canvas);
    Style style;
    style->textAngle = c.angle;
    ErrorSlot err;
    EXPECT_EQ(eevg_DrawText(drawing.get(), style.get(), &c.at, "ab\ncd", &err), 0) << Chain(err.get());
    EXPECT_EQ(canvas.Count(Eevg_Color{0, 0, 0, 0, 255}), 0) << c.at.x << "," << c.at.y << " " << c.angle;
    Matrix positions(2, 6);
    EXPECT_EQ(eevg_GetTextPositions(drawing.get(), style.get(), &c.at, "ab\ncd", positions.get(), &err), 0)
        << Chain(err.get());
    EXPECT_TRUE(std::isnan(positions.At(0, 0)) && std::isnan(positions.At(1, 0))) << positions.At(0, 0);
  }
  // Nor is it handed to a device that takes text (it got positions never filled, all zero).
  for (const Case &c : cases) {
    TextDevice device;
    TextDrawing drawing(device.canvas);
    Style style;
    style->textAngle = c.angle;
    ErrorSlot err;
    EXPECT_EQ(eevg_DrawText(drawing.get(), style.get(), &c.at, "ab", &err), 0) << Chain(err.get());
    EXPECT_EQ(device.calls, Strings{});
    EXPECT_FALSE(device.Drawn());
  }
  // The same text at a finite place is drawn.
  TextCanvas canvas;
  TextDrawing drawing(canvas);
  Style style;
  ErrorSlot err;
  ASSERT_EQ(eevg_DrawText(drawing.get(), style.get(), &kAt, "ab\ncd", &err), 0) << Chain(err.get());
  EXPECT_GT(canvas.Count(Eevg_Color{0, 0, 0, 0, 255}), 0);
}

// A point of a polyline that is no number lies nowhere: text along the line passes it by as the
// polylines do (it was taken as sub-pixel 0, and the text bent to the device's corner).
TEST(TextChecks, PolylinePointsThatAreNoNumberAreLeftOut) {
  const double nan = std::nan("");
  auto along = [](const std::vector<double> &xy, int32_t &painted) {
    TextCanvas canvas;
    TextDrawing drawing(canvas);
    Style style;
    Polyline line(xy);
    ErrorSlot err;
    EXPECT_EQ(eevg_DrawTextOnPolyLine(drawing.get(), style.get(), line.get(), "abcd", &err), 0) << Chain(err.get());
    painted = canvas.Count(Eevg_Color{0, 0, 0, 0, 255});
    Matrix positions(3, 4);
    EXPECT_EQ(eevg_GetTextOnPolyLinePositions(drawing.get(), style.get(), line.get(), "abcd", positions.get(), &err), 0)
        << Chain(err.get());
    return positions.Columns();
  };
  int32_t cleanPainted = 0;
  const Strings clean = along({20, 100, 300, 100}, cleanPainted);
  ASSERT_EQ(clean, (Strings{"20.5,100.5,0", "83,100.5,0", "145.5,100.5,0", "208,100.5,0"}));
  const std::vector<double> lines[] = {{20, 100, nan, 50, 300, 100}, {nan, nan, 20, 100, 300, 100},
                                       {20, 100, 300, 100, 150, nan}};
  for (const auto &xy : lines) {
    int32_t painted = 0;
    EXPECT_EQ(along(xy, painted), clean);
    EXPECT_EQ(painted, cleanPainted);
  }
}

// A line whose first part holds no point (none given, or none a number) gives the text no place:
// nothing is drawn, no position or box is given, and a device that takes text is not handed it
// (the walk began at sub-pixel 0 and the text was drawn in the device's corner).
TEST(TextChecks, TextAlongALineWithoutAPointIsNotDrawn) {
  const double nan = std::nan("");
  struct Case {
    const char *what;
    std::function<Efga_CoordinateBlock *()> make;
  } cases[] = {
      {"no part", [] { return efga_CoordBlockPtrCreate(0, nullptr); }},
      {"a part of no point",
       [] {
         Efga_CoordinateBlock *block = efga_CoordBlockPtrCreate(1, nullptr);
         block->parts[0] = egda_BaseDataCreate(2, 0, EGDA_TYPE_F64, EGDA_MATRIX, nullptr, nullptr);
         return block;
       }},
      {"points that are no number",
       [nan] {
         Efga_CoordinateBlock *block = efga_BaseCoordBlockCreate(2, 2, 1, 10, nullptr);
         for (int32_t k = 0; k < 2; ++k) {
           auto *column = reinterpret_cast<double *>(block->parts[0]->origin + k * block->parts[0]->pitch);
           column[0] = column[1] = nan;
         }
         return block;
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<Efga_CoordinateBlock, void (*)(Efga_CoordinateBlock *)> line(
        c.make(), [](Efga_CoordinateBlock *b) { efga_CoordBlockDelete(b, nullptr); });
    ASSERT_TRUE(line);
    TextCanvas canvas;
    TextDrawing drawing(canvas);
    Style style;
    ErrorSlot err;
    EXPECT_EQ(eevg_DrawTextOnPolyLine(drawing.get(), style.get(), line.get(), "Stale", &err), 0)
        << Chain(err.get());
    EXPECT_EQ(eevg_DrawTextOnPolyLineUC(drawing.get(), style.get(), line.get(), u"Stale", &err), 0)
        << Chain(err.get());
    EXPECT_EQ(canvas.Count(Eevg_Color{0, 0, 0, 0, 255}), 0);
    Matrix positions(3, 5), box(2, 4);
    EXPECT_EQ(eevg_GetTextOnPolyLinePositions(drawing.get(), style.get(), line.get(), "Stale",
                                              positions.get(), &err),
              0)
        << Chain(err.get());
    EXPECT_EQ(positions.Columns(), Strings{});
    EXPECT_EQ(
        eevg_GetTextOnPolyLineBoundRect(drawing.get(), style.get(), line.get(), "Stale", box.get(), &err), 0)
        << Chain(err.get());
    EXPECT_EQ(box.Columns(), Strings{});

    TextDevice device;
    TextDrawing onDevice(device.canvas);
    EXPECT_EQ(eevg_DrawTextOnPolyLine(onDevice.get(), style.get(), line.get(), "Stale", &err), 0)
        << Chain(err.get());
    EXPECT_EQ(device.calls, Strings{});
    EXPECT_FALSE(device.Drawn());
  }
}

TEST(TextChecks, ServerValuesThatCannotBeUsedAreRefused) {
  // Text along a polyline needs no descent: only the paragraph's size refuses it.
  struct Case {
    const char *font;
    const char *deepest;
    bool alongFails;
  } cases[] = {
      {"box_negative_em", "eevg_TextStringInit #2: Font server box_server.so gave the em value -1000", true},
      {"box_nan_width", "eevg_TextCharWidths #1: Font server box_server.so gave the advance width nan", true},
      {"box_negative_descent", "eevg_TextLineMetrics #1: Font server box_server.so gave the ascent 800 and descent -200", false},
      {"box_extra_points", "eevg_TextCharOutline #2: Outline of character 97 from font server box_server.so holds other points than it sent", true},
  };
  TextCanvas canvas;
  TextDrawing drawing(canvas);
  for (const Case &c : cases) {
    Style style(c.font);
    ErrorSlot err;
    EXPECT_EQ(eevg_DrawText(drawing.get(), style.get(), &kAt, "ab", &err), -1) << c.font;
    const Eerr_ErrorReport *last = err.get();
    while (last && last->next) last = last->next;
    EXPECT_EQ(Chain(last), std::string(c.deepest) + "\n") << Chain(err.get());
    EXPECT_EQ(canvas.Count(Eevg_Color{0, 0, 0, 0, 255}), 0) << c.font;
    if (!c.alongFails) continue;
    Polyline line({0, 100, 300, 100});
    EXPECT_EQ(eevg_DrawTextOnPolyLineUC(drawing.get(), style.get(), line.get(), u"ab", &err), -1) << c.font;
    EXPECT_EQ(canvas.Count(Eevg_Color{0, 0, 0, 0, 255}), 0) << c.font;
  }
}

TEST(OutlineSink, ContoursOfMovesDrawsAndCurves) {
  TextCanvas canvas;
  TextDrawing drawing(canvas);
  Eevg_Drawing *d = drawing.get();
  auto points = [&]() {
    std::vector<int32_t> p(d->path.points, d->path.points + 2 * d->path.pointCount);
    return p;
  };
  ErrorSlot err;
  // A move and two draws along one line keep the move point and the last point; a draw to the
  // pen adds nothing.
  EXPECT_EQ(eevg_DispMove(d, 0, 0, &err), 0);
  EXPECT_EQ(eevg_DispDraw(d, 10, 0, &err), 0);
  EXPECT_EQ(eevg_DispDraw(d, 20, 0, &err), 0);
  EXPECT_EQ(eevg_DispDraw(d, 20, 0, &err), 0);
  EXPECT_EQ(points(), (std::vector<int32_t>{0, 0, 20, 0}));
  // A curve is flattened and ends where it was asked to.
  EXPECT_EQ(eevg_DispCurve(d, 20, 100, 120, 100, 120, 0, &err), 0);
  EXPECT_GT(d->path.pointCount, 4);
  EXPECT_EQ(points().back(), 0);
  EXPECT_EQ(points()[points().size() - 2], 120);
  EXPECT_EQ(eevg_DispMove(d, 500, 500, &err), 0);
  EXPECT_EQ(d->path.polygonCount, 2);
  EXPECT_EQ(d->path.polygonStarts[1], d->path.pointCount - 1);
  // Contours stop one short of the polygon-start capacity.
  for (int32_t i = d->path.polygonCount; i + 1 < d->path.polygonStartCapacity; ++i)
    ASSERT_EQ(eevg_DispMove(d, i, i, &err), 0);
  EXPECT_EQ(eevg_DispMove(d, 0, 0, &err), -1);
  EXPECT_TRUE(Reported(err.get(), "eevg_DispMove", 1, "Too many polygons"));
  EXPECT_EQ(eevg_DispDraw(nullptr, 0, 0, &err), -1);
  EXPECT_TRUE(Reported(err.get(), "eevg_DispDraw", 1, "NULL Eevg Drawing Pointer"));
}

} // namespace
