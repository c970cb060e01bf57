// The glyph cache: text drawn from it gives the pixels of text drawn the plain way at the origins
// the cache rounds to, and differs from text drawn at the glyphs' own origins only at edges, by
// at most one sample; a device taking blocks gets the same pixels; the cache keeps to its size,
// forgets a freed font, and serves drawings in several threads at once.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <iterator>
#include <limits>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "eevg.h"
#include "eevg_text_internal.h"
#include "text_testing.h"

namespace {

using namespace taviron::graphics::testing;
namespace text = taviron::graphics::text;

// A text scene: a style made ready, then drawn on a drawing.
struct Scene {
  const char *name;
  int32_t antiAlias;
  std::function<void(Style &)> style;
  std::function<int32_t(Eevg_Drawing *, Eevg_TextStyle *, Eerr_ErrorReport **)> draw;
};

int32_t PointText(Eevg_Drawing *d, Eevg_TextStyle *s, Eerr_ErrorReport **err) {
  const Eevg_Coord at{12.3, 230.7};
  return eevg_DrawText(d, s, &at, "Hamburgefonstiv 0123\nQuick & lazy; @%$!", err);
}

// The point text in a clip window whose sides cut through glyphs of both lines.
int32_t ClippedPointText(Eevg_Drawing *d, Eevg_TextStyle *s, Eerr_ErrorReport **err) {
  const Eevg_Coord a{31.4, 203.6}, b{171.2, 236.3};
  eevg_SetClipWindow(d, &a, &b, err);
  if (err && *err) return -1;
  return PointText(d, s, err);
}

void DejaVu(Style &style, double height) {
  style->textHeight = height;
  style->charFillStyle->pattern->color->red = 255; // red: the red component is the coverage
}

const std::vector<Scene> &Scenes() {
  static const std::vector<Scene> scenes = {
      {"anti-aliased", 1, [](Style &s) { DejaVu(s, 24); }, PointText},
      {"plain pixels", 0, [](Style &s) { DejaVu(s, 24); }, PointText},
      {"small", 1, [](Style &s) { DejaVu(s, 9); }, PointText},
      {"turned", 1,
       [](Style &s) {
         DejaVu(s, 20);
         s->textAngle = std::numbers::pi / 7;
       },
       [](Eevg_Drawing *d, Eevg_TextStyle *s, Eerr_ErrorReport **err) {
         const Eevg_Coord at{40.2, 60.9};
         return eevg_DrawText(d, s, &at, "Turned text, twice\nTurned text, twice", err);
       }},
      {"slanted and stretched", 1,
       [](Style &s) {
         DejaVu(s, 22);
         s->textSlant = 0.3;
         s->textChExt = 1.4;
       },
       PointText},
      {"outlined, fill last", 1,
       [](Style &s) {
         DejaVu(s, 30);
         s.Outline(1.5, NewColour(0, 0, 200));
       },
       PointText},
      {"shadow and underline", 1,
       [](Style &s) {
         DejaVu(s, 26);
         s.Shadow(NewColour(0, 120, 0), 2.5, -1.5);
         s.Underline(2, nullptr, 4);
       },
       PointText},
      {"along a curve", 1, [](Style &s) { DejaVu(s, 18); },
       [](Eevg_Drawing *d, Eevg_TextStyle *s, Eerr_ErrorReport **err) {
         std::vector<double> xy;
         for (int32_t k = 0; k <= 40; ++k) xy.insert(xy.end(), {10.0 + 9.5 * k, 120 + 60 * std::sin(k / 7.0)});
         Polyline line(xy);
         return eevg_DrawTextOnPolyLine(d, s, line.get(), "Text along a winding river, letter by letter", err);
       }},
      {"clipped through the glyphs", 1, [](Style &s) { DejaVu(s, 24); }, ClippedPointText},
      {"clipped, plain pixels", 0, [](Style &s) { DejaVu(s, 24); }, ClippedPointText},
      {"box font", 0, [](Style &s) { s->textHeight = kUnitHeight / 3; },
       [](Eevg_Drawing *d, Eevg_TextStyle *s, Eerr_ErrorReport **err) {
         const Eevg_Coord at{3.3, 240.6};
         return eevg_DrawText(d, s, &at, "abAV\nVAba", err);
       }},
  };
  return scenes;
}

// A text canvas that also offers its pixels as blocks of three planes.
struct BlockCanvas : TextCanvas {
  int32_t blocks = 0;
  BlockCanvas() {
    io.getBlock = [](void *user, Eevg_RGBPixelRect *rect, const double *ul, const double *lr,
                     Eerr_ErrorReport **err) -> Eevg_RGBPixelRect * {
      auto &c = static_cast<BlockCanvas &>(Of(user));
      const int32_t x0 = static_cast<int32_t>(ul[0]), y0 = static_cast<int32_t>(ul[1]);
      const int32_t w = static_cast<int32_t>(lr[0]) - x0 + 1, h = static_cast<int32_t>(lr[1]) - y0 + 1;
      rect = eevg_RGBPixelRectCreateWithData(rect, w, h, EEVG_TRUECOLOR, err);
      for (int32_t r = 0; rect && r < h; ++r)
        for (int32_t k = 0; k < w; ++k) {
          const Eevg_Color &p = c.At(x0 + k, y0 + r);
          rect->red->origin[r * rect->red->pitch + k] = static_cast<uint8_t>(p.red);
          rect->green->origin[r * rect->green->pitch + k] = static_cast<uint8_t>(p.green);
          rect->blue->origin[r * rect->blue->pitch + k] = static_cast<uint8_t>(p.blue);
        }
      ++c.blocks;
      return rect;
    };
    io.putBlock = [](void *user, Eevg_RGBPixelRect *rect, const double *ul, const double *lr,
                     Eerr_ErrorReport **) -> int32_t {
      auto &c = static_cast<BlockCanvas &>(Of(user));
      const int32_t x0 = static_cast<int32_t>(ul[0]), y0 = static_cast<int32_t>(ul[1]);
      const int32_t w = static_cast<int32_t>(lr[0]) - x0 + 1, h = static_cast<int32_t>(lr[1]) - y0 + 1;
      for (int32_t r = 0; r < h; ++r)
        for (int32_t k = 0; k < w; ++k) {
          Eevg_Color &p = c.At(x0 + k, y0 + r);
          const Eevg_Color now{p.index, rect->red->origin[r * rect->red->pitch + k],
                               rect->green->origin[r * rect->green->pitch + k],
                               rect->blue->origin[r * rect->blue->pitch + k], 255};
          // A pixel the block leaves as it was stays unwritten.
          if (now.red != p.red || now.green != p.green || now.blue != p.blue) p = now;
        }
      return 0;
    };
  }
};

// The scene drawn on a fresh canvas with glyphs drawn as asked, on a device taking blocks or not.
TextCanvas Draw(const Scene &scene, text::GlyphDrawing mode, bool blocks = false) {
  BlockCanvas canvas;
  if (!blocks) canvas.io.getBlock = nullptr, canvas.io.putBlock = nullptr;
  TextDrawing drawing(canvas, scene.antiAlias);
  drawing->text.glyphDrawing = mode;
  drawing->text.textFillOrder = std::string(scene.name).find("fill last") != std::string::npos;
  Style style("DejaVuSans");
  scene.style(style);
  ErrorSlot err;
  EXPECT_EQ(scene.draw(drawing.get(), style.get(), &err), 0) << scene.name << Chain(err.get());
  if (blocks && scene.antiAlias) {
    EXPECT_GT(canvas.blocks, 0) << scene.name;
  }
  return canvas;
}

// The pixels that differ between two pictures, "x,y" each.
std::vector<std::string> Differences(TextCanvas &a, TextCanvas &b) {
  std::vector<std::string> out;
  for (int32_t y = 0; y < a.height; ++y)
    for (int32_t x = 0; x < a.width; ++x) {
      const Eevg_Color &p = a.Device(x, y), &q = b.Device(x, y);
      if (p.red != q.red || p.green != q.green || p.blue != q.blue || p.opacity != q.opacity)
        out.push_back(std::to_string(x) + "," + std::to_string(y));
    }
  return out;
}

TEST(GlyphCache, TextFromTheCacheIsTextDrawnAtTheRoundedOrigins) {
  for (const Scene &scene : Scenes()) {
    Draw(scene, text::kCachedGlyphs); // every glyph in the cache
    TextCanvas cached = Draw(scene, text::kCachedGlyphs);
    TextCanvas plain = Draw(scene, text::kPlainSnappedGlyphs);
    EXPECT_NE(Picture(plain).find('#'), std::string::npos) << scene.name;
    EXPECT_EQ(Differences(cached, plain), std::vector<std::string>{}) << scene.name;
    // A device that takes blocks gets the same pixels.
    TextCanvas blocks = Draw(scene, text::kCachedGlyphs, true);
    EXPECT_EQ(Differences(blocks, plain), std::vector<std::string>{}) << scene.name;
  }
}

TEST(GlyphCache, BlocksBlendAsPixelsOverAnyBackground) {
  // Over a background of random colours, text in opaque colours with components at 0, 255 and
  // between comes out of a device taking blocks as it comes out pixel by pixel: uncovered
  // pixels keep their colour, covered ones take the paint, the rest blend.
  struct Case {
    const char *text;
    double height;
    int32_t red, green, blue;
  };
  const Case cases[] = {{"Hamburgefonstiv 0123\nQuick & lazy; @%$!", 24, 255, 0, 0},
                        {"Hamburgefonstiv 0123\nQuick & lazy; @%$!", 11, 0, 0, 0},
                        {"WWW mmm ||| ###", 64, 37, 200, 255},
                        {"Il1 .,:; gjpqy", 40, 128, 77, 3}};
  auto draw = [](const Case &c, bool blocks) {
    BlockCanvas canvas;
    if (!blocks) canvas.io.getBlock = nullptr, canvas.io.putBlock = nullptr;
    uint32_t state = 12345;
    for (Eevg_Color &p : canvas.pixels) {
      state = state * 1664525u + 1013904223u;
      p = Eevg_Color{0, static_cast<int32_t>(state >> 24), static_cast<int32_t>(state >> 16 & 255),
                     static_cast<int32_t>(state >> 8 & 255), 255};
    }
    TextDrawing drawing(canvas, 1);
    Style style("DejaVuSans");
    style->textHeight = c.height;
    *style->charFillStyle->pattern->color = Eevg_Color{0, c.red, c.green, c.blue, 255};
    ErrorSlot err;
    const Eevg_Coord at{3.6, 160.2};
    EXPECT_EQ(eevg_DrawText(drawing.get(), style.get(), &at, c.text, &err), 0) << Chain(err.get());
    if (blocks) {
      EXPECT_GT(canvas.blocks, 0) << c.text;
    }
    return canvas;
  };
  for (const Case &c : cases) {
    draw(c, false); // every glyph in the cache
    TextCanvas pixels = draw(c, false);
    TextCanvas blocks = draw(c, true);
    EXPECT_EQ(Differences(blocks, pixels), std::vector<std::string>{}) << c.text << " at " << c.height;
  }
}

TEST(GlyphCache, OriginsSnapToTheNearestEvenSubPixel) {
  // Against the plain rule 2 floor(v / 2 + 1/2) within the safe range: the edges of the
  // rounding, signed zeros, both sides of the range, values too large to have a fraction, NaN
  // and infinities, then random values of every scale.
  auto reference = [](double v, int32_t &out) {
    const double even = 2 * std::floor(v / 2 + 0.5);
    if (!(std::fabs(even) <= taviron::graphics::kShapeSafeLimit / 2)) return false;
    out = static_cast<int32_t>(even);
    return true;
  };
  const double limit = taviron::graphics::kShapeSafeLimit / 2;
  std::vector<double> values = {0.0, -0.0, 0.5, -0.5, 0.999999, -0.999999, 1.0, -1.0, 1.0000001, -1.0000001,
                                2.9999999, 3.0, -3.0, -3.0000001, 7.5, -7.5, limit, -limit, limit + 1, -limit - 1,
                                limit - 1, -limit + 1, 0x1p52, -0x1p52, 0x1p53 + 2, -0x1p60, 1e300, -1e300,
                                std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                                -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::denorm_min(),
                                -std::numeric_limits<double>::denorm_min()};
  uint64_t state = 88172645463325252ull;
  for (int32_t k = 0; k < 20000; ++k) {
    state ^= state << 13, state ^= state >> 7, state ^= state << 17;
    const double unit = static_cast<double>(state >> 11) / 0x1p53 - 0.5;
    values.push_back(unit * std::ldexp(1.0, static_cast<int32_t>(state % 40)));
  }
  for (const double v : values) {
    int32_t got = -7, want = -7;
    const bool ok = text::SnapOrigin(v, got);
    ASSERT_EQ(ok, reference(v, want)) << v;
    if (ok) {
      ASSERT_EQ(got, want) << v;
    }
  }
}

TEST(GlyphCache, RoundingMovesEdgesByAtMostOneSample) {
  // Against the glyphs drawn at their own origins (moved by at most one sub-pixel, half a step
  // of the filler's grid, on each axis), only edge pixels change: each by at most what one step
  // of every edge across it changes, a sample on each of the pixel's four lines for the step
  // along x and one line of four samples for the step along y. The counts of changed pixels and
  // the largest change are printed.
  for (const Scene &scene : Scenes()) {
    if (!scene.antiAlias || std::string(scene.name).find("outlined") != std::string::npos ||
        std::string(scene.name).find("shadow") != std::string::npos)
      continue; // one colour only: the red component is the coverage
    TextCanvas cached = Draw(scene, text::kCachedGlyphs);
    TextCanvas plain = Draw(scene, text::kPlainGlyphs);
    int32_t changed = 0, largest = 0, covered = 0;
    for (int32_t y = 0; y < plain.height; ++y)
      for (int32_t x = 0; x < plain.width; ++x) {
        const int32_t a = cached.Device(x, y).red, b = plain.Device(x, y).red;
        covered += b > 0;
        if (a == b) continue;
        ++changed;
        largest = std::max(largest, std::abs(a - b));
        // An edge: a partly covered pixel in one of the pictures, or beside one.
        bool edge = false;
        for (int32_t dy = -1; dy <= 1; ++dy)
          for (int32_t dx = -1; dx <= 1; ++dx) {
            const int32_t u = std::clamp(x + dx, 0, plain.width - 1), v = std::clamp(y + dy, 0, plain.height - 1);
            for (TextCanvas *c : {&cached, &plain})
              edge = edge || (c->Device(u, v).red > 0 && c->Device(u, v).red < 255);
          }
        EXPECT_TRUE(edge) << scene.name << " at " << x << "," << y;
      }
    EXPECT_LE(largest, 16 * (4 + 4)) << scene.name;
    std::printf("%s: %d of %d covered pixels changed, by at most %d/255\n", scene.name, changed, covered, largest);
  }
}

// A text canvas whose device fails to read (or to write) its pixel after `left` calls.
struct FailingCanvas : TextCanvas {
  bool reading;
  int32_t left;
  FailingCanvas(bool r, int32_t n) : reading(r), left(n) {
    io.getPixel = [](void *user, Eevg_Color *c, const double *p, Eerr_ErrorReport **err) {
      auto &self = static_cast<FailingCanvas &>(Of(user));
      GetPixel(user, c, p, err);
      if (self.reading && self.left-- == 0) *err = eerr_CreateErrorReport("device", 7, EERR_FATAL, nullptr, "read");
    };
    io.putPixel = [](void *user, const Eevg_Color *c, const double *p, Eerr_ErrorReport **err) {
      auto &self = static_cast<FailingCanvas &>(Of(user));
      PutPixel(user, c, p, err);
      if (!self.reading && self.left-- == 0) *err = eerr_CreateErrorReport("device", 8, EERR_FATAL, nullptr, "write");
    };
  }
};

TEST(GlyphCache, DeviceFailuresAreReportedAsThePlainWayReportsThem) {
  // A device failing to read or to write a pixel of a glyph from the cache stops the text with
  // the chain of reports that the glyph drawn the plain way gives.
  const Scene &scene = Scenes()[0];
  Draw(scene, text::kCachedGlyphs); // every glyph in the cache
  for (const bool reading : {true, false}) {
    auto chain = [&](text::GlyphDrawing mode) {
      FailingCanvas canvas(reading, 200);
      TextDrawing drawing(canvas, 1);
      drawing->text.glyphDrawing = mode;
      Style style("DejaVuSans");
      scene.style(style);
      ErrorSlot err;
      EXPECT_EQ(scene.draw(drawing.get(), style.get(), &err), -1) << reading;
      return Chain(err.get());
    };
    const std::string cached = chain(text::kCachedGlyphs);
    EXPECT_NE(cached.find("eevg_Wrdota"), std::string::npos) << cached;
    EXPECT_EQ(cached, chain(text::kPlainSnappedGlyphs)) << reading;
  }
}

// A text canvas that logs every device call (kind, position, colour) over a background of random
// colours, some with components outside 0..255 (they blend as the nearest end of the range);
// on some pixels it reads only the red and green components, so that the rest of what it is
// handed counts. The call of the kind `failKind` numbered `failAt` (from 0) reports a failure.
struct LoggingCanvas : TextCanvas {
  std::vector<std::string> calls;
  char failKind = 0; // 'g' getPixel, 'p' putPixel, 'v' putVector
  int32_t failAt = -1;
  int32_t seen[3] = {0, 0, 0};

  static LoggingCanvas &Self(void *user) { return static_cast<LoggingCanvas &>(Of(user)); }
  static std::string Entry(char kind, const Eevg_Color &c, const double *a, const double *b = nullptr) {
    char text[160];
    std::snprintf(text, sizeof text, "%c %.17g,%.17g %.17g,%.17g %d %d %d %d %d", kind, a[0], a[1], b ? b[0] : -1.0,
                  b ? b[1] : -1.0, c.index, c.red, c.green, c.blue, c.opacity);
    return text;
  }
  bool Fails(char kind, Eerr_ErrorReport **err) {
    const int32_t n = seen[kind == 'g' ? 0 : kind == 'p' ? 1 : 2]++;
    if (kind != failKind || n != failAt) return false;
    *err = eerr_CreateErrorReport("device", 9, EERR_FATAL, nullptr, "call %c %d", kind, n);
    return true;
  }
  LoggingCanvas() {
    uint32_t state = 2463534242u;
    for (Eevg_Color &p : pixels) {
      state ^= state << 13, state ^= state >> 17, state ^= state << 5;
      const int32_t odd = state % 23 == 0 ? 300 : state % 29 == 0 ? -40 : 0;
      p = Eevg_Color{static_cast<int32_t>(state % 5), static_cast<int32_t>(state >> 24) + odd,
                     static_cast<int32_t>(state >> 16 & 255), static_cast<int32_t>(state >> 8 & 255) - odd / 2, 255};
    }
    io.getPixel = [](void *user, Eevg_Color *c, const double *p, Eerr_ErrorReport **err) {
      LoggingCanvas &self = Self(user);
      self.calls.push_back(Entry('g', *c, p));
      const int32_t x = static_cast<int32_t>(p[0]), y = static_cast<int32_t>(p[1]);
      const Eevg_Color &now = self.At(x, y);
      if ((x + 2 * y) % 7 == 0) {
        c->red = now.red, c->green = now.green;
      } else {
        *c = now;
      }
      self.Fails('g', err);
    };
    io.putPixel = [](void *user, const Eevg_Color *c, const double *p, Eerr_ErrorReport **err) {
      LoggingCanvas &self = Self(user);
      self.calls.push_back(Entry('p', *c, p));
      if (!self.Fails('p', err)) self.At(static_cast<int32_t>(p[0]), static_cast<int32_t>(p[1])) = *c;
    };
    io.putVector = [](void *user, const Eevg_Color *c, const double *a, const double *b, Eerr_ErrorReport **err) {
      LoggingCanvas &self = Self(user);
      self.calls.push_back(Entry('v', *c, a, b));
      if (self.Fails('v', err)) return;
      for (int32_t x = static_cast<int32_t>(std::min(a[0], b[0])); x <= static_cast<int32_t>(std::max(a[0], b[0])); ++x)
        self.At(x, static_cast<int32_t>(a[1])) = *c;
    };
  }
};

TEST(GlyphCache, DeviceSeesTheCallsOfThePlainWay) {
  // Glyphs from the cache reach a pixel device with the calls the plain way makes at the
  // rounded origins, in the same order, positions and colours, over any background, and leave
  // the same pixels; a failing read, write or run stops both at the same call with the same
  // chain of reports.
  struct Paint {
    int32_t index, red, green, blue;
  };
  const Paint paints[] = {{0, 255, 0, 0}, {3, 0, 0, 0}, {1, 37, 200, 255}, {2, 128, 77, 3}, {0, 300, -20, 128}};
  struct Run {
    std::vector<std::string> calls;
    std::vector<Eevg_Color> pixels;
    std::string chain;
    int32_t status;
  };
  auto run = [](const Scene &scene, const Paint &paint, text::GlyphDrawing mode, char failKind, int32_t failAt) {
    LoggingCanvas canvas;
    canvas.failKind = failKind;
    canvas.failAt = failAt;
    TextDrawing drawing(canvas, scene.antiAlias);
    drawing->text.glyphDrawing = mode;
    drawing->text.textFillOrder = std::string(scene.name).find("fill last") != std::string::npos;
    Style style("DejaVuSans");
    scene.style(style);
    *style->charFillStyle->pattern->color = Eevg_Color{paint.index, paint.red, paint.green, paint.blue, 255};
    ErrorSlot err;
    Run out;
    out.status = scene.draw(drawing.get(), style.get(), &err);
    out.chain = Chain(err.get());
    out.calls = std::move(canvas.calls);
    out.pixels = std::move(canvas.pixels);
    return out;
  };
  auto same = [](const Run &a, const Run &b) {
    if (a.pixels.size() != b.pixels.size()) return false;
    for (std::size_t k = 0; k < a.pixels.size(); ++k) {
      const Eevg_Color &p = a.pixels[k], &q = b.pixels[k];
      if (p.index != q.index || p.red != q.red || p.green != q.green || p.blue != q.blue || p.opacity != q.opacity)
        return false;
    }
    return true;
  };
  for (const Scene &scene : Scenes()) {
    for (const Paint &paint : paints) {
      const std::string what = std::string(scene.name) + " in " + std::to_string(paint.red) + "," +
                               std::to_string(paint.green) + "," + std::to_string(paint.blue);
      run(scene, paint, text::kCachedGlyphs, 0, -1); // every glyph in the cache
      const Run cached = run(scene, paint, text::kCachedGlyphs, 0, -1);
      const Run plain = run(scene, paint, text::kPlainSnappedGlyphs, 0, -1);
      ASSERT_EQ(cached.status, 0) << what << cached.chain;
      ASSERT_EQ(cached.calls, plain.calls) << what;
      EXPECT_TRUE(same(cached, plain)) << what;
    }
    if (!scene.antiAlias) continue;
    // Failures at calls spread over the text, runs among them.
    const Run whole = run(scene, paints[2], text::kPlainSnappedGlyphs, 0, -1);
    int32_t counts[3] = {0, 0, 0};
    for (const std::string &call : whole.calls) ++counts[call[0] == 'g' ? 0 : call[0] == 'p' ? 1 : 2];
    for (const char kind : {'g', 'p', 'v'}) {
      const int32_t n = counts[kind == 'g' ? 0 : kind == 'p' ? 1 : 2];
      for (const int32_t at : {0, 1, n / 3, n / 2 + 1, n - 1}) {
        if (at < 0 || at >= n) continue;
        const Run cached = run(scene, paints[2], text::kCachedGlyphs, kind, at);
        const Run plain = run(scene, paints[2], text::kPlainSnappedGlyphs, kind, at);
        const std::string what = std::string(scene.name) + " failing " + kind + " " + std::to_string(at);
        EXPECT_EQ(cached.status, -1) << what;
        EXPECT_EQ(cached.chain, plain.chain) << what;
        EXPECT_EQ(cached.calls, plain.calls) << what;
        EXPECT_TRUE(same(cached, plain)) << what;
      }
    }
  }
}

TEST(GlyphCache, WordsInTurnInManyColoursBlendEachInItsOwn) {
  // Words drawn one after the other in more colours than the pixel writer keeps blends ready
  // for, back and forth, over any background: each word's pixels and calls are those of the plain
  // way, in its own colour.
  const Eevg_Color paints[] = {{0, 255, 0, 0, 255},   {0, 0, 90, 0, 255},    {0, 37, 200, 255, 255},
                               {0, 128, 77, 3, 255},  {0, 300, -20, 128, 255}, {0, 255, 0, 1, 255},
                               {0, 254, 0, 0, 255}};
  auto draw = [&](text::GlyphDrawing mode) {
    LoggingCanvas canvas;
    TextDrawing drawing(canvas, 1);
    drawing->text.glyphDrawing = mode;
    Style style("DejaVuSans");
    DejaVu(style, 17);
    ErrorSlot err;
    for (int32_t k = 0; k < 3 * static_cast<int32_t>(std::size(paints)); ++k) {
      const int32_t which = k % 5 == 4 ? 0 : k % static_cast<int32_t>(std::size(paints)); // the first colour comes back
      *style->charFillStyle->pattern->color = paints[which];
      const Eevg_Coord at{3.7 + 19.3 * (k % 7), 20.2 + 9.1 * k};
      EXPECT_EQ(eevg_DrawText(drawing.get(), style.get(), &at, "Mill & Wood", &err), 0) << k << Chain(err);
    }
    return canvas;
  };
  draw(text::kCachedGlyphs); // every glyph in the cache
  LoggingCanvas cached = draw(text::kCachedGlyphs), plain = draw(text::kPlainSnappedGlyphs);
  ASSERT_EQ(cached.calls.size(), plain.calls.size());
  for (std::size_t k = 0; k < cached.calls.size(); ++k) ASSERT_EQ(cached.calls[k], plain.calls[k]) << k;
  EXPECT_TRUE(Differences(cached, plain).empty());
}

TEST(GlyphCache, ComponentsBlendAsTheDotWriterDividesThem) {
  // Every paint, coverage and old component of 0..255 against the plain division.
  for (uint32_t paint = 0; paint < 256; ++paint)
    for (uint32_t a = 0; a < 256; ++a)
      for (uint32_t old = 0; old < 256; ++old)
        ASSERT_EQ(text::BlendComponent(paint * a, 255 - a, old), (paint * a + old * (255 - a)) / 255)
            << paint << " " << a << " " << old;
}

TEST(GlyphCache, KeepsToItsSizeLeastRecentlyUsedFirst) {
  auto key = [](uint32_t character) { return text::GlyphKey{{1, 1, character, 2, 0, 0, {1, 2, 3, 4, 5, 6}}, 0, 2}; };
  auto mask = [](int32_t bytes) {
    auto m = std::make_shared<text::GlyphMask>();
    m->width = m->stride = bytes;
    m->height = 1;
    m->cover.reset(new uint8_t[static_cast<std::size_t>(bytes)]());
    return m;
  };
  const std::size_t each = mask(1000)->Bytes();
  text::GlyphCache cache(3 * each);
  for (uint32_t c : {'a', 'b', 'c'}) cache.Keep(key(c), mask(1000));
  EXPECT_EQ(cache.Count(), 3u);
  EXPECT_NE(cache.Find(key('a')), nullptr); // 'b' is now the least recently used
  cache.Keep(key('d'), mask(1000));
  EXPECT_EQ(cache.Count(), 3u);
  EXPECT_LE(cache.Bytes(), 3 * each);
  EXPECT_EQ(cache.Find(key('b')), nullptr);
  for (uint32_t c : {'a', 'c', 'd'}) EXPECT_NE(cache.Find(key(c)), nullptr) << c;
  // A glyph held by a drawer stays valid after it leaves.
  std::shared_ptr<const text::GlyphMask> held = cache.Find(key('a'));
  cache.Keep(key('e'), mask(2000));
  EXPECT_LE(cache.Bytes(), 3 * each);
  EXPECT_EQ(held->width, 1000);
  // One larger than the whole cache is not kept; the same key replaces its glyph.
  cache.Keep(key('f'), mask(4000));
  EXPECT_EQ(cache.Find(key('f')), nullptr);
  cache.Keep(key('e'), mask(10));
  EXPECT_EQ(cache.Find(key('e'))->width, 10);
  // Another phase or mapping is another glyph.
  text::GlyphKey other = key('e');
  other.phaseY = 4;
  EXPECT_EQ(cache.Find(other), nullptr);
  other = key('e');
  other.shape.matrix[3] = -4;
  EXPECT_EQ(cache.Find(other), nullptr);
  // A font's glyphs go with it.
  text::GlyphKey otherFont = key('z');
  otherFont.shape.handle = 2;
  cache.Keep(otherFont, mask(10));
  cache.Forget(1, 1);
  EXPECT_EQ(cache.Count(), 1u);
  EXPECT_NE(cache.Find(otherFont), nullptr);
}

TEST(GlyphCache, FreedFontLeavesTheCache) {
  // The box font's server draws by the font's handle whatever becomes of it: freed, the font's
  // glyphs leave the cache, and drawn again they come back.
  TextCanvas canvas;
  TextDrawing drawing(canvas, 1);
  Style style;
  style->textHeight = kUnitHeight / 5;
  ErrorSlot err;
  const Eevg_Coord at{10, 200};
  ASSERT_EQ(eevg_DrawText(drawing.get(), style.get(), &at, "ab", &err), 0) << Chain(err.get());
  const std::size_t kept = text::Glyphs().Count();
  ASSERT_GE(kept, 2u);
  eevg_TextFontFree(drawing->text.font);
  const std::size_t left = text::Glyphs().Count();
  EXPECT_LE(left, kept - 2);
  ASSERT_EQ(eevg_DrawText(drawing.get(), style.get(), &at, "ab", &err), 0) << Chain(err.get());
  EXPECT_EQ(text::Glyphs().Count(), left + 2);
}

TEST(RendererThreads, TextFromTheSharedGlyphCacheInSeveralThreads) {
  // Drawings of their own in eight threads draw the same text from the one cache (the font
  // loaded first): every picture is the picture of one thread alone.
  const Scene &scene = Scenes()[0];
  TextCanvas alone = Draw(scene, text::kPlainSnappedGlyphs);
  constexpr int kThreads = 8;
  std::vector<TextCanvas> canvases(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int round = 0; round < 3; ++round) canvases[t] = Draw(scene, text::kCachedGlyphs);
    });
  for (std::thread &thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(Differences(canvases[t], alone), std::vector<std::string>{}) << t;
}

} // namespace
