// A fixed scene drawn through the public shape calls: fills, wide lines with every cap and join,
// dashes, ellipses, pies and chords, each with and without anti-aliasing, on a device with a
// vector writer and on one with pixel writers only. The image of each is compared by its hash
// with the image the rasteriser drew when the hashes were recorded, so that a faster rasteriser
// is held to the very same pixels.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../../graphics/eevg_internal.h"
#include "efga.h"
#include "egda.h"
#include "raster_testing.h"

namespace {

using namespace taviron::graphics;
using taviron::graphics::testing::Canvas;
using taviron::graphics::testing::Chain;
using taviron::graphics::testing::RasterDrawing;
using taviron::graphics::testing::ErrorSlot;
using taviron::graphics::testing::PolygonDevice;
using taviron::graphics::testing::Ring;

constexpr int32_t kSize = 256;

using Block = taviron::testing::CoordBlock;

Eevg_Color *NewColour(int32_t red, int32_t green, int32_t blue, int32_t opacity = 255) {
  Eevg_Color *c = eevg_ColorCreate(nullptr);
  *c = {3, red, green, blue, opacity};
  return c;
}

struct LineStyle {
  Eevg_LineStyle *style = eevg_LineStyleCreate(nullptr);
  LineStyle(std::vector<double> widths, int32_t end, int32_t join) {
    eevg_LineCompositionCreate(static_cast<int32_t>(widths.size()), &style->composition, nullptr);
    for (size_t i = 0; i < widths.size(); ++i) {
      style->composition.data[i].width = widths[i];
      style->composition.data[i].color =
          NewColour(40 + 60 * static_cast<int32_t>(i), 90, 200 - 50 * static_cast<int32_t>(i));
    }
    style->startLineEnd = style->endLineEnd = style->markEnd = end;
    style->lineJoin = join;
    if (end == EEVG_ARROW_END) {
      style->arrowEnd = eevg_ArrowEndCreate(nullptr);
      eevg_ArrowEndSetValues(style->arrowEnd, 0.8, 0.4, 9, 1, 0, nullptr);
    }
  }
  ~LineStyle() { eevg_LineStyleFree(&style); }
  operator Eevg_LineStyle *() const { return style; }
};

struct FillStyle {
  Eevg_FillStyle *style = eevg_FillStyleCreate(nullptr);
  FillStyle(int32_t red, int32_t green, int32_t blue, int32_t opacity = 255) {
    style->fill = 1;
    style->pattern = eevg_FillPatternCreate(nullptr);
    style->pattern->color = NewColour(red, green, blue, opacity);
  }
  ~FillStyle() { eevg_FillStyleFree(&style); }
  operator Eevg_FillStyle *() const { return style; }
};

// Random walks of n points inside the box (x0, y0)-(x1, y1).
std::vector<double> Walk(std::mt19937 &random, int n, double x0, double y0, double x1, double y1,
                         double step) {
  std::uniform_real_distribution<double> startX(x0, x1), startY(y0, y1), move(-step, step);
  std::vector<double> xy;
  double x = startX(random), y = startY(random);
  for (int k = 0; k < n; ++k) {
    xy.push_back(x);
    xy.push_back(y);
    x = std::clamp(x + move(random), x0, x1);
    y = std::clamp(y + move(random), y0, y1);
  }
  return xy;
}

using Scene = std::function<void(Eevg_Drawing *)>;

void Fills(Eevg_Drawing *drawing) {
  ErrorSlot err;
  std::mt19937 random(11);
  // A square with a hole, a star (concave, self-crossing), and random polygons, one of them
  // translucent.
  FillStyle red(220, 30, 20), green(20, 180, 60), half(30, 40, 230, 128);
  ASSERT_EQ(eevg_DrawPolygon(drawing, red,
                             Block({{10, 10, 90, 10, 90, 90, 10, 90},
                                    {30.5, 30.25, 60.75, 33, 70, 70.5, 35, 60}}),
                             &err),
            0)
      << Chain(err.get());
  std::vector<double> star;
  for (int k = 0; k < 5; ++k) {
    const double a = M_PI / 2 + k * 4 * M_PI / 5;
    star.push_back(170 + 60 * std::cos(a));
    star.push_back(60 + 50 * std::sin(a));
  }
  ASSERT_EQ(eevg_DrawPolygon(drawing, green, Block({star}), &err), 0) << Chain(err.get());
  std::uniform_real_distribution<double> where(20, 236), size(-18, 18);
  for (int p = 0; p < 40; ++p) {
    const double cx = where(random), cy = where(random);
    std::vector<double> xy;
    for (int k = 0; k < 7; ++k) {
      xy.push_back(cx + size(random));
      xy.push_back(cy + size(random));
    }
    ASSERT_EQ(eevg_DrawPolygon(drawing, p % 5 == 4 ? half : green, Block({xy}), &err), 0)
        << Chain(err.get());
  }
}

void Lines(Eevg_Drawing *drawing) {
  ErrorSlot err;
  std::mt19937 random(12);
  const int32_t ends[] = {EEVG_ROUND_END, EEVG_BUTT_END, EEVG_SQUARE_END, EEVG_ARROW_END};
  const int32_t joins[] = {EEVG_ROUND_JOIN, EEVG_BUTT_JOIN, EEVG_BEVEL_JOIN, EEVG_MITRE_JOIN};
  const std::vector<double> widths[] = {{1}, {3}, {6.5}, {9, 3}};
  int cell = 0;
  for (int32_t end : ends) {
    for (int32_t join : joins) {
      const double x0 = 8 + 62 * (cell % 4), y0 = 8 + 62 * (cell / 4);
      LineStyle line(widths[cell % 4], end, join);
      // A zigzag with sharp and gentle turns, and a random walk.
      const std::vector<double> zigzag = {x0 + 4,  y0 + 6,  x0 + 20, y0 + 40, x0 + 28, y0 + 10,
                                          x0 + 44, y0 + 44, x0 + 50, y0 + 20, x0 + 40, y0 + 18};
      ASSERT_EQ(eevg_DrawPolyLine(drawing, line, 0, Block({zigzag}), &err), 0)
          << Chain(err.get());
      ASSERT_EQ(eevg_DrawPolyLine(drawing, line, cell % 3 == 0,
                                  Block({Walk(random, 8, x0, y0, x0 + 50, y0 + 50, 14)}), &err),
                0)
          << Chain(err.get());
      ++cell;
    }
  }
}

void Dashes(Eevg_Drawing *drawing) {
  ErrorSlot err;
  std::mt19937 random(13);
  const int32_t ends[] = {EEVG_ROUND_END, EEVG_BUTT_END, EEVG_SQUARE_END};
  for (int k = 0; k < 6; ++k) {
    LineStyle line({k % 2 ? 1.0 : 5.0}, ends[k % 3], k % 4);
    eevg_LinePatternSetValues(&line.style->pattern, 0, 9, 4, nullptr);
    eevg_LinePatternSetValues(&line.style->pattern, 1, 3, 4, nullptr);
    const double y = 20 + 36 * k;
    ASSERT_EQ(eevg_DrawPolyLine(drawing, line, 0,
                                Block({{12, y, 120, y + 10, 150, y - 6, 240, y + 20}}), &err),
              0)
        << Chain(err.get());
    ASSERT_EQ(eevg_DrawPolyLine(drawing, line, 0, Block({Walk(random, 6, 20, 20, 236, 236, 40)}),
                                &err),
              0)
        << Chain(err.get());
  }
}

void Ovals(Eevg_Drawing *drawing) {
  ErrorSlot err;
  std::mt19937 random(14);
  std::uniform_real_distribution<double> where(30, 226), radius(2, 28), angle(0, 2 * M_PI);
  FillStyle red(230, 60, 10), blue(10, 60, 230), half(200, 200, 0, 100);
  for (int k = 0; k < 60; ++k) {
    const Eevg_Coord centre{where(random), where(random)};
    const double rx = radius(random), ry = radius(random), rotation = angle(random);
    const double start = angle(random), end = angle(random);
    Eevg_FillStyle *style = k % 7 == 6 ? half : (k % 2 ? red : blue);
    const int32_t status =
        k % 3 == 0 ? eevg_DrawEllipse(drawing, style, &centre, rx, ry, rotation, &err)
                   : eevg_DrawEllipticalArc(drawing, style, &centre, rx, ry, rotation, start, end,
                                            k % 3 == 1 ? EEVG_ARC_PIE : EEVG_ARC_CHORD, &err);
    ASSERT_EQ(status, 0) << Chain(err.get());
  }
}

// Shapes across the edges of the canvas: wide lines with round caps and joins (their caps beyond
// the edges partly or wholly), dashed lines running far outside and back, and fills and ellipses
// cut by the edges.
void Edges(Eevg_Drawing *drawing) {
  ErrorSlot err;
  std::mt19937 random(15);
  std::uniform_real_distribution<double> outside(-120, kSize + 120), width(2, 24);
  for (int k = 0; k < 24; ++k) {
    LineStyle line({width(random)}, k % 3 ? EEVG_ROUND_END : EEVG_SQUARE_END,
                   k % 2 ? EEVG_ROUND_JOIN : EEVG_MITRE_JOIN);
    if (k % 4 == 1) {
      eevg_LinePatternSetValues(&line.style->pattern, 0, 11, 5, nullptr);
      eevg_LinePatternSetValues(&line.style->pattern, 1, 2, 6, nullptr);
    }
    std::vector<double> xy;
    for (int p = 0; p < 5; ++p) {
      xy.push_back(outside(random));
      xy.push_back(outside(random));
    }
    ASSERT_EQ(eevg_DrawPolyLine(drawing, line, 0, Block({xy}), &err), 0) << Chain(err.get());
  }
  FillStyle red(230, 60, 10), half(10, 60, 230, 120);
  ASSERT_EQ(eevg_DrawPolygon(drawing, half,
                             Block({{-50, 100, 140, -30, kSize + 40, 120, 130, kSize + 60}}), &err),
            0)
      << Chain(err.get());
  const Eevg_Coord corner{kSize - 10, 5}, side{-20, 140};
  ASSERT_EQ(eevg_DrawEllipse(drawing, red, &corner, 60, 35, 0.4, &err), 0) << Chain(err.get());
  ASSERT_EQ(eevg_DrawEllipticalArc(drawing, half, &side, 90, 50, 1.1, 0.3, 4.4, EEVG_ARC_PIE,
                                   &err),
            0)
      << Chain(err.get());
}

// A memory device: pixels (and, with vectors, every vector, rows or not) paint the canvas.
Canvas Device(bool vectors) {
  Canvas canvas(kSize, kSize);
  canvas.io.getPixel = Canvas::GetPixel;
  canvas.io.putPixel = [](void *user, const Eevg_Color *colour, const double *p,
                          Eerr_ErrorReport **) {
    Canvas::Of(user).At(static_cast<int32_t>(p[0]), static_cast<int32_t>(p[1])) = *colour;
  };
  if (vectors) {
    canvas.io.putVector = [](void *user, const Eevg_Color *colour, const double *a,
                             const double *b, Eerr_ErrorReport **) {
      struct Paint {
        Canvas *canvas;
        Eevg_Color colour;
      } paint{&Canvas::Of(user), *colour};
      WalkVector(static_cast<int32_t>(a[0]), static_cast<int32_t>(a[1]),
                 static_cast<int32_t>(b[0]), static_cast<int32_t>(b[1]),
                 [](void *context, int32_t x, int32_t y) {
                   auto *p = static_cast<Paint *>(context);
                   p->canvas->At(x, y) = p->colour;
                   return true;
                 },
                 &paint);
    };
  }
  return canvas;
}

// FNV-1a over every pixel's five words.
uint64_t Hash(const Canvas &canvas) {
  uint64_t h = 14695981039346656037ull;
  for (const Eevg_Color &c : canvas.pixels) {
    for (int32_t v : {c.index, c.red, c.green, c.blue, c.opacity}) {
      for (int byte = 0; byte < 4; ++byte) {
        h ^= static_cast<uint32_t>(v) >> (8 * byte) & 0xFF;
        h *= 1099511628211ull;
      }
    }
  }
  return h;
}

struct Case {
  const char *name;
  Scene scene;
  bool antiAlias, vectors;
  uint64_t hash;
};

TEST(EevgScene, ImagesKeepTheirHashes) {
  // The hashes of the images drawn before the rasteriser was made faster.
  const Case cases[] = {
      {"fills", Fills, false, true, 0x4ea9a8de6980625cull},
      {"fills", Fills, false, false, 0x4ea9a8de6980625cull},
      {"fills", Fills, true, true, 0x3d8b2f55cf4b2728ull},
      {"fills", Fills, true, false, 0x3d8b2f55cf4b2728ull},
      {"lines", Lines, false, true, 0x70447446e0a30a03ull},
      {"lines", Lines, false, false, 0xb5254c7513e1c183ull},
      {"lines", Lines, true, true, 0xbbf65647c288af3full},
      {"lines", Lines, true, false, 0xbbf65647c288af3full},
      {"dashes", Dashes, false, true, 0x05251898fdbd1fe5ull},
      {"dashes", Dashes, false, false, 0x798a42d391506405ull},
      {"dashes", Dashes, true, true, 0x9b201fd35df5ca18ull},
      {"dashes", Dashes, true, false, 0x9b201fd35df5ca18ull},
      {"ovals", Ovals, false, true, 0x1f5ac124162667a2ull},
      {"ovals", Ovals, false, false, 0x1f5ac124162667a2ull},
      {"ovals", Ovals, true, true, 0xe9d28e0bb56dc3eaull},
      {"ovals", Ovals, true, false, 0xe9d28e0bb56dc3eaull},
      {"edges", Edges, false, true, 0x69f8238d5fd06882ull},
      {"edges", Edges, false, false, 0x69f8238d5fd06882ull},
      {"edges", Edges, true, true, 0xa9a8bb0a488c5c3dull},
      {"edges", Edges, true, false, 0xa9a8bb0a488c5c3dull},
  };
  for (const Case &c : cases) {
    Canvas canvas = Device(c.vectors);
    canvas.io.userData = &canvas;
    RasterDrawing drawing(canvas, c.antiAlias);
    drawing->line.lineWidthUnit = 1;
    c.scene(drawing.get());
    const uint64_t hash = Hash(canvas);
    EXPECT_EQ(hash, c.hash) << std::hex << "0x" << hash << std::dec << " " << c.name
                            << (c.antiAlias ? " anti-aliased" : "")
                            << (c.vectors ? " with vectors" : " pixels only");
  }
}

// A seeded scene, drawn with and without anti-aliasing and a vector writer, and the hash of its
// image recorded before the code drawing it was made faster.
struct RandomCase {
  uint32_t seed;
  bool antiAlias, vectors;
  uint64_t hash;
};

template <std::size_t N>
void ExpectRandomScenes(const RandomCase (&cases)[N], void (*draw)(Eevg_Drawing *, uint32_t)) {
  for (const RandomCase &c : cases) {
    Canvas canvas = Device(c.vectors);
    canvas.io.userData = &canvas;
    RasterDrawing drawing(canvas, c.antiAlias);
    drawing->line.lineWidthUnit = 1;
    draw(drawing.get(), c.seed);
    const uint64_t hash = Hash(canvas);
    EXPECT_EQ(hash, c.hash) << std::hex << "0x" << hash << std::dec << " seed " << c.seed
                            << (c.antiAlias ? " anti-aliased" : "")
                            << (c.vectors ? " with vectors" : " pixels only");
  }
}

// Random polylines of every width from 1 to 20 pixels, every join and end, solid and dashed,
// crossing the canvas's edges, with repeated points, straight turns back and very short
// segments; and random pies and chords. One scene per seed.
void RandomWideLines(Eevg_Drawing *drawing, uint32_t seed) {
  ErrorSlot err;
  std::mt19937 random(seed);
  const int32_t ends[] = {EEVG_ROUND_END, EEVG_BUTT_END, EEVG_SQUARE_END};
  const int32_t joins[] = {EEVG_ROUND_JOIN, EEVG_BUTT_JOIN, EEVG_BEVEL_JOIN, EEVG_MITRE_JOIN};
  std::uniform_real_distribution<double> width(1, 20), where(-40, kSize + 40), step(-30, 30),
      unit(0, 1);
  std::uniform_int_distribution<int> pick(0, 11), count(2, 14);
  for (int k = 0; k < 8; ++k) {
    const int choice = pick(random);
    LineStyle line({width(random)}, ends[choice % 3], joins[choice % 4]);
    if (unit(random) < 0.4) {
      eevg_LinePatternSetValues(&line.style->pattern, 0, 3 + 14 * unit(random), 2 + 8 * unit(random),
                                nullptr);
      line.style->markEnd = ends[pick(random) % 3];
    }
    std::vector<double> xy;
    double x = where(random), y = where(random);
    const int n = count(random);
    for (int p = 0; p < n; ++p) {
      xy.push_back(x);
      xy.push_back(y);
      const double u = unit(random);
      if (u < 0.1) continue; // the same point again
      if (u < 0.2 && xy.size() >= 4) {
        // Straight back, half way along the segment before.
        x -= 0.5 * (x - xy[xy.size() - 4]);
        y -= 0.5 * (y - xy[xy.size() - 3]);
        continue;
      }
      const double scale = u < 0.3 ? 0.02 : 1; // a sub-pixel segment
      x += scale * step(random);
      y += scale * step(random);
    }
    ASSERT_EQ(eevg_DrawPolyLine(drawing, line, 0, Block({xy}), &err), 0) << Chain(err.get());
  }
  FillStyle red(230, 60, 10);
  std::uniform_real_distribution<double> centre(-10, kSize + 10), radius(0.5, 40),
      angle(-2 * M_PI, 4 * M_PI);
  for (int k = 0; k < 6; ++k) {
    const Eevg_Coord c{centre(random), centre(random)};
    const double rx = radius(random), ry = radius(random), rotation = angle(random);
    const double start = angle(random), end = angle(random);
    ASSERT_EQ(eevg_DrawEllipticalArc(drawing, red, &c, rx, ry, rotation, start, end,
                                     k % 3 ? EEVG_ARC_PIE : EEVG_ARC_CHORD, &err),
              0)
        << Chain(err.get());
  }
}

TEST(EevgScene, RandomWideLinesKeepTheirHashes) {
  // The hashes of the images drawn before the wide lines were made faster: seed, anti-aliasing,
  // vector writer, hash.
  const RandomCase cases[] = {
      {1, false, true, 0xeeb9fefde9e944c9ull},
      {2, false, true, 0xd3ae2700cab2fe2full},
      {3, false, false, 0xc171c564188554a5ull},
      {4, false, true, 0x8a4ecde35f59f6a3ull},
      {5, true, true, 0xb8113b0b9327c06cull},
      {6, false, true, 0xbe783e0d5bcb7083ull},
      {7, false, false, 0xf37ed07fe58e2185ull},
      {8, false, true, 0x6a9e9aa23ba1bcefull},
      {9, false, true, 0x4ce1fa59021bf3e5ull},
      {10, false, true, 0x1bd6e2f812d346a5ull},
      {11, true, false, 0xf7b936ab3ae7eca0ull},
      {12, false, true, 0xbd1212088f616aa9ull},
      {13, false, true, 0xa8b485231a049005ull},
      {14, false, true, 0xcc0ab92a98eac645ull},
      {15, false, false, 0xcaed5f1519de6925ull},
      {16, false, true, 0xe1b84fc14371902full},
      {17, true, true, 0x71e2897b92dabd6dull},
      {18, false, true, 0x829903217fe34fc3ull},
      {19, false, false, 0xecb17a1ab2b421c3ull},
      {20, false, true, 0x83cf1501e7a944c9ull},
      {21, false, true, 0x5c44d34b4cc31a89ull},
      {22, false, true, 0x1f95e2e98f577605ull},
      {23, true, false, 0xe7d895d796206daeull},
      {24, false, true, 0x3bfc1a5fb64b806full},
  };
  ExpectRandomScenes(cases, RandomWideLines);
}

// Many short round-ended, round-joined polylines of many widths, some dashed: far more caps
// and joins, in far more directions, than the curve memos of a drawing hold at first (the drawing
// moves them to a larger table on the way). One scene per seed.
void ManyRoundCaps(Eevg_Drawing *drawing, uint32_t seed) {
  ErrorSlot err;
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> width(3, 16), unit(0, 1);
  std::uniform_int_distribution<int32_t> level(0, 255);
  for (int k = 0; k < 1500; ++k) {
    // A colour of its own: the pixels where lines overlap tell which came last.
    LineStyle line({width(random)}, EEVG_ROUND_END, EEVG_ROUND_JOIN);
    *line.style->composition.data[0].color = {3, level(random), level(random), level(random), 255};
    if (k % 5 == 0) eevg_LinePatternSetValues(&line.style->pattern, 0, 4 + 10 * unit(random), 3, nullptr);
    const std::vector<double> xy = Walk(random, 4, -10, -10, kSize + 10, kSize + 10, 25);
    ASSERT_EQ(eevg_DrawPolyLine(drawing, line, 0, Block({xy}), &err), 0) << Chain(err.get());
  }
  // (The scene is drawn through the larger table too.)
  EXPECT_NE(drawing->curve.curveMoreMemos, nullptr);
}

TEST(EevgScene, ManyRoundCapsKeepTheirHashes) {
  // The hashes of the images drawn before the memos could grow: seed, anti-aliasing, vector
  // writer, hash.
  const RandomCase cases[] = {
      {1, false, true, 0xa7b7df3c8d329864ull},
      {2, false, false, 0x62c328f776731bffull},
      {3, true, true, 0x2c282679f14bc7c0ull},
      {4, true, false, 0x9c1c4d7bd3c5da42ull},
  };
  ExpectRandomScenes(cases, ManyRoundCaps);
}

// Random fills and ovals, inside the canvas and across its edges: a star of many spiky edges,
// one fill of many small rings, a square with rings inside it, self-crossing polygons of few and
// of many points, and ellipses, pies and chords of many sizes and angles. One scene per seed.
void RandomFills(Eevg_Drawing *drawing, uint32_t seed) {
  ErrorSlot err;
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> unit(0, 1), where(-40, kSize + 40);
  FillStyle green(20, 180, 60), half(30, 40, 230, 128);
  // The star: every vertex at its own radius, angles going round once.
  {
    const double cx = where(random), cy = where(random), r = 30 + 140 * unit(random);
    const int n = 200 + static_cast<int>(2000 * unit(random));
    std::vector<double> xy;
    for (int k = 0; k < n; ++k) {
      const double a = 2 * M_PI * k / n, rk = r * (0.6 + 0.4 * unit(random));
      xy.push_back(cx + rk * std::cos(a));
      xy.push_back(cy + rk * std::sin(a));
    }
    ASSERT_EQ(eevg_DrawPolygon(drawing, seed % 2 ? green : half, Block({xy}), &err), 0) << Chain(err.get());
  }
  // Small rings in one fill, some of them overlapping.
  {
    std::vector<std::vector<double>> rings;
    for (int r = 0; r < 120; ++r) {
      const double cx = where(random), cy = where(random), radius = 0.5 + 12 * unit(random);
      const int n = 3 + static_cast<int>(9 * unit(random));
      std::vector<double> xy;
      for (int k = 0; k < n; ++k) {
        const double a = 2 * M_PI * k / n, rk = radius * (0.8 + 0.4 * unit(random));
        xy.push_back(cx + rk * std::cos(a));
        xy.push_back(cy + rk * std::sin(a));
      }
      rings.push_back(xy);
    }
    ASSERT_EQ(eevg_DrawPolygon(drawing, green, Block(rings), &err), 0) << Chain(err.get());
  }
  // A square with rings inside it, crossing one another.
  {
    const double x0 = where(random), y0 = where(random), side = 20 + 100 * unit(random);
    std::vector<std::vector<double>> rings = {{x0, y0, x0 + side, y0, x0 + side, y0 + side, x0, y0 + side}};
    for (int r = 0; r < 3; ++r) {
      std::vector<double> xy;
      for (int k = 0; k < 5; ++k) {
        xy.push_back(x0 + side * unit(random));
        xy.push_back(y0 + side * unit(random));
      }
      rings.push_back(xy);
    }
    ASSERT_EQ(eevg_DrawPolygon(drawing, half, Block(rings), &err), 0) << Chain(err.get());
  }
  // Self-crossing polygons of few and of many points, some with vertices on shared rows and
  // columns (points on whole and half pixels).
  for (int p = 0; p < 12; ++p) {
    const int n = p % 4 == 3 ? 60 : 3 + p % 9;
    const double cx = where(random), cy = where(random), reach = 4 + 90 * unit(random);
    std::vector<double> xy;
    for (int k = 0; k < n; ++k) {
      double x = cx + reach * (2 * unit(random) - 1), y = cy + reach * (2 * unit(random) - 1);
      if (p % 3 == 1) x = std::round(2 * x) / 2, y = std::round(2 * y) / 2;
      xy.push_back(x);
      xy.push_back(y);
    }
    ASSERT_EQ(eevg_DrawPolygon(drawing, p % 5 == 4 ? half : green, Block({xy}), &err), 0)
        << Chain(err.get());
  }
  // Ovals from under a pixel to beyond the canvas.
  FillStyle red(230, 60, 10), blue(10, 60, 230);
  std::uniform_real_distribution<double> angle(-2 * M_PI, 4 * M_PI);
  for (int k = 0; k < 24; ++k) {
    const Eevg_Coord c{where(random), where(random)};
    const double scale = k % 4 == 0 ? 2 : k % 4 == 1 ? 20 : k % 4 == 2 ? 60 : 200;
    const double rx = 0.2 + scale * unit(random), ry = 0.2 + scale * unit(random);
    const double rotation = angle(random), start = angle(random), end = angle(random);
    Eevg_FillStyle *style = k % 5 == 4 ? half : (k % 2 ? red : blue);
    const int32_t status =
        k % 3 == 0 ? eevg_DrawEllipse(drawing, style, &c, rx, ry, rotation, &err)
                   : eevg_DrawEllipticalArc(drawing, style, &c, rx, ry, rotation, start, end,
                                            k % 3 == 1 ? EEVG_ARC_PIE : EEVG_ARC_CHORD, &err);
    ASSERT_EQ(status, 0) << Chain(err.get());
  }
}

TEST(EevgScene, RandomFillsKeepTheirHashes) {
  // The hashes of the images drawn before the filler's edge walk was made faster: seed,
  // anti-aliasing, vector writer, hash.
  const RandomCase cases[] = {
      {1, false, true, 0x83b02286578bf379ull},
      {1, false, false, 0x83b02286578bf379ull},
      {1, true, true, 0xf3b29a90b4ae8f56ull},
      {1, true, false, 0xf3b29a90b4ae8f56ull},
      {2, false, true, 0x6b7827cda0ec8039ull},
      {2, false, false, 0x6b7827cda0ec8039ull},
      {2, true, true, 0xd8785722226eacf2ull},
      {2, true, false, 0xd8785722226eacf2ull},
      {3, false, true, 0x206ddb4edb803759ull},
      {3, false, false, 0x206ddb4edb803759ull},
      {3, true, true, 0x54b8097d777b7a1eull},
      {3, true, false, 0x54b8097d777b7a1eull},
      {4, false, true, 0x5a6cf0de78c5dc16ull},
      {4, false, false, 0x5a6cf0de78c5dc16ull},
      {4, true, true, 0xc6946e7a457c2c7full},
      {4, true, false, 0xc6946e7a457c2c7full},
      {5, false, true, 0x84d60bb1b54ca23aull},
      {5, false, false, 0x84d60bb1b54ca23aull},
      {5, true, true, 0xd5c18c18e2df10aeull},
      {5, true, false, 0xd5c18c18e2df10aeull},
      {6, false, true, 0x23d7b33f3a164b9aull},
      {6, false, false, 0x23d7b33f3a164b9aull},
      {6, true, true, 0x501e3e6622f03cafull},
      {6, true, false, 0x501e3e6622f03cafull},
      {7, false, true, 0x7c58151ce95601f9ull},
      {7, false, false, 0x7c58151ce95601f9ull},
      {8, false, true, 0x0e59e04017c53d5aull},
      {8, false, false, 0x0e59e04017c53d5aull},
      {9, false, true, 0xc8b510ae130a4735ull},
      {9, false, false, 0xc8b510ae130a4735ull},
      {10, false, true, 0x1455e1f68b5c8745ull},
      {10, false, false, 0x1455e1f68b5c8745ull},
      {11, false, true, 0x432622285bbde80aull},
      {11, false, false, 0x432622285bbde80aull},
      {12, false, true, 0xc4987f20c2e08e26ull},
      {12, false, false, 0xc4987f20c2e08e26ull},
  };
  ExpectRandomScenes(cases, RandomFills);
}

// Edges reaching over nearly every row of a tall canvas (up to the most quarter-lines that one
// fill's edges are walked in fixed point, and beyond), their ends at random sub-pixel positions:
// slanted triangles, a zigzag from the bottom row to the top one and back, and a few short ones.
TEST(EevgScene, FillsOfLongEdgesKeepTheirHashes) {
  struct TallCase {
    int32_t width, height;
    bool antiAlias;
    uint64_t hash;
  };
  const TallCase cases[] = {
      {40, 16383, false, 0x6812a181643eb6c6ull},
      {40, 16383, true, 0xe45a6ba0bcae8e76ull},
      {40, 16384, false, 0x1f0ce732c444bc15ull},
      {40, 16384, true, 0x108c59175d08d842ull},
      {24, 16500, false, 0x2e0a16f9099f14e6ull},
      {24, 16500, true, 0x98c29f1da5798b0cull},
  };
  for (const TallCase &c : cases) {
    Canvas canvas(c.width, c.height);
    canvas.io.getPixel = Canvas::GetPixel;
    canvas.io.putPixel = Canvas::PutPixel;
    canvas.io.userData = &canvas;
    RasterDrawing drawing(canvas, c.antiAlias);
    ErrorSlot err;
    std::mt19937 random(static_cast<uint32_t>(c.height));
    std::uniform_real_distribution<double> across(-4, c.width + 4), unit(0, 1);
    const double top = c.height - 1;
    FillStyle green(20, 180, 60), half(30, 40, 230, 128);
    for (int k = 0; k < 8; ++k) {
      const double low = 2 * unit(random), high = top - 2 * unit(random);
      ASSERT_EQ(eevg_DrawPolygon(drawing.get(), k % 3 ? green : half,
                                 Block({{across(random), low, across(random), high, across(random), low + 30 * unit(random)}}),
                                 &err),
                0)
          << Chain(err.get());
    }
    std::vector<double> zigzag;
    for (int k = 0; k < 30; ++k) {
      zigzag.push_back(across(random));
      zigzag.push_back(k % 2 ? top - unit(random) : unit(random));
    }
    ASSERT_EQ(eevg_DrawPolygon(drawing.get(), half, Block({zigzag}), &err), 0) << Chain(err.get());
    const uint64_t hash = Hash(canvas);
    EXPECT_EQ(hash, c.hash) << std::hex << "0x" << hash << std::dec << " " << c.width << " x " << c.height
                            << (c.antiAlias ? " anti-aliased" : "");
  }
}

// Shapes with one point at or near the edges of the band around the clip window that shapes are
// loaded without clipping within (a few steps of the last bit either side of each edge), at and
// beyond the limits of the sub-pixel range, on half pixels and half sub-pixels, and not finite,
// under world windows of unit, huge and tiny scales, far from the origin and flipped. A device that
// takes polygons itself receives each ring's sub-pixel points; the hash of every ring and every
// other device call, recorded before the loading was made faster, holds each point's position.
// (Recorded again since: a line coming in from a point beyond 1e300 was cut where it met the band
// on the wrong side of the window, the crossing having been measured from that point.)
TEST(EevgScene, PointsAtTheEdgesOfTheLoadingBandKeepTheirPositions) {
  struct Window {
    double x0, y0, x1, y1;
    uint64_t hash;
  };
  const Window windows[] = {
      {0, 0, 99, 99, 0x8917a11ca50f32ceull},
      {0, 0, 99e-9, 99e-9, 0x8917a11ca50f32ceull},
      {-3e15, -2e15, 4e15, 5e15, 0x81c8afd167d9d8eaull},
      {5e11, -2e11, 5e11 + 0.0099, -2e11 + 0.0099, 0x9fe1799b9cd33057ull},
      {99.5, 99.25, 0.5, -0.75, 0xd4ea8555e247b80eull},
      {-7e5, 3e5, -7e5 + 1e-3, 3e5 + 1e-3, 0x1e97adaba345225aull},
  };
  for (const Window &w : windows) {
    uint64_t hash = 14695981039346656037ull;
    auto fold = [&hash](int64_t value) {
      for (int byte = 0; byte < 8; ++byte) {
        hash ^= static_cast<uint64_t>(value) >> (8 * byte) & 0xFF;
        hash *= 1099511628211ull;
      }
    };
    for (int32_t antiAlias : {0, 1}) {
      PolygonDevice device;
      device.canvas.io.getPixel = [](void *, Eevg_Color *colour, const double *, Eerr_ErrorReport **) {
        *colour = Eevg_Color{};
      };
      device.canvas.io.putPixel = [](void *user, const Eevg_Color *, const double *p,
                                     Eerr_ErrorReport **) {
        static_cast<PolygonDevice *>(user)->canvas.log.push_back("pixel " + Canvas::Pos(p));
      };
      Eerr_ErrorReport *report = nullptr;
      Eevg_Control *control = eevg_Init(&report);
      ASSERT_TRUE(control) << Chain(report);
      Eevg_DeviceInfo *info = eevg_DeviceInfoCreate(nullptr);
      Eevg_WorldInfo *world = eevg_WorldInfoCreate(nullptr);
      info->width = device.canvas.width;
      info->height = device.canvas.height;
      info->antiAlias = antiAlias;
      world->lowerLeft->x = w.x0;
      world->lowerLeft->y = w.y0;
      world->upperRight->x = w.x1;
      world->upperRight->y = w.y1;
      Eevg_Drawing *drawing = eevg_DrawingInit(control, info, world, &device.canvas.io, &report);
      ASSERT_TRUE(drawing) << Chain(report);
      const Eevg_View &view = drawing->view;
      // The world coordinate that converts to the sub-pixel position s.
      auto worldX = [&](double s) { return (s / 8 - view.offsetX) / view.scaleX; };
      auto worldY = [&](double s) { return (s / 8 - view.offsetY) / view.scaleY; };
      const double band = kShapeGuardBand, limit = kShapeSafeLimit;
      const double edgesX[] = {std::max(view.subClipXMin - band, -limit), std::min(view.subClipXMax + band, limit)};
      const double edgesY[] = {std::max(view.subClipYMin - band, -limit), std::min(view.subClipYMax + band, limit)};
      const double middleX = (view.subClipXMin + view.subClipXMax) / 2.0;
      const double middleY = (view.subClipYMin + view.subClipYMax) / 2.0;
      // Probes: (sub-pixel x, sub-pixel y, steps of the last bit of the world x, of the world y).
      std::vector<std::vector<double>> probes;
      for (int step = -3; step <= 3; ++step) {
        for (double edge : edgesX) probes.push_back({edge, middleY, double(step), 0});
        for (double edge : edgesY) probes.push_back({middleX, edge, 0, double(step)});
        probes.push_back({edgesX[0], edgesY[1], double(step), double(-step)});
        probes.push_back({edgesX[1], edgesY[0], double(step), double(step)});
      }
      for (double s : {limit, -limit, limit + 1, 2 * limit, 8.0 * INT32_MAX, 1e300})
        probes.push_back({s, middleY, 0, 0}), probes.push_back({middleX, -s, 0, 0});
      for (double fraction : {0.5, 4.0, 3.5, -0.5, -4.0, -4.5})
        probes.push_back({8 * std::floor(middleX / 8) + fraction, 8 * std::floor(middleY / 8) - fraction, 0, 0});
      auto nudge = [](double v, double steps) {
        for (; steps > 0; --steps) v = std::nextafter(v, HUGE_VAL);
        for (; steps < 0; ++steps) v = std::nextafter(v, -HUGE_VAL);
        return v;
      };
      const double insideX0 = worldX(middleX - 40), insideX1 = worldX(middleX + 40);
      const double insideY0 = worldY(middleY - 40), insideY1 = worldY(middleY + 40);
      FillStyle red(220, 30, 20);
      LineStyle thin({1}, EEVG_BUTT_END, EEVG_MITRE_JOIN), wide({3}, EEVG_BUTT_END, EEVG_MITRE_JOIN);
      ErrorSlot err;
      std::vector<std::vector<double>> shapes;
      for (const std::vector<double> &p : probes) {
        const double x = nudge(p[0] > 1e299 ? 1e300 : worldX(p[0]), p[2]);
        const double y = nudge(p[1] < -1e299 ? -1e300 : worldY(p[1]), p[3]);
        shapes.push_back({x, y, insideX0, insideY0, insideX1, insideY1});
      }
      shapes.push_back({insideX0, insideY0, HUGE_VAL, insideY1, insideX1, insideY1});
      shapes.push_back({insideX0, insideY0, insideX1, std::nan(""), insideX1, insideY1});
      for (const std::vector<double> &xy : shapes) {
        ASSERT_EQ(eevg_DrawPolygon(drawing, red, Block({xy}), &err), 0) << Chain(err.get());
        ASSERT_EQ(eevg_DrawPolyLine(drawing, thin, 0, Block({xy}), &err), 0) << Chain(err.get());
        ASSERT_EQ(eevg_DrawPolyLine(drawing, wide, 1, Block({xy}), &err), 0) << Chain(err.get());
      }
      eevg_DrawingFree(&drawing, nullptr);
      eevg_WorldInfoFree(&world);
      eevg_DeviceInfoFree(&info);
      fold(static_cast<int64_t>(device.rings.size()));
      for (const Ring &ring : device.rings) {
        fold(static_cast<int64_t>(ring.size()));
        for (int32_t v : ring) fold(v);
      }
      for (const std::string &call : device.canvas.log)
        for (char c : call) fold(c);
    }
    EXPECT_EQ(hash, w.hash) << std::hex << "0x" << hash << std::dec << " window " << w.x0 << " "
                            << w.y0 << " " << w.x1 << " " << w.y1;
  }
}

} // namespace

namespace {

// A canvas that also folds every device call, in order, into a hash: which pixels were read,
// which were written, each vector and the colour of each.
struct CallingDevice {
  Canvas canvas{kSize, kSize};
  uint64_t calls = 14695981039346656037ull;

  void Fold(int64_t value) {
    for (int byte = 0; byte < 8; ++byte) {
      calls ^= static_cast<uint64_t>(value) >> (8 * byte) & 0xFF;
      calls *= 1099511628211ull;
    }
  }
  void Fold(const Eevg_Color &c) {
    for (int32_t v : {c.index, c.red, c.green, c.blue, c.opacity}) Fold(v);
  }
  static CallingDevice &Of(void *user) { return *static_cast<CallingDevice *>(user); }

  explicit CallingDevice(bool vectors) {
    canvas.io.userData = this;
    canvas.io.getPixel = [](void *user, Eevg_Color *colour, const double *p, Eerr_ErrorReport **) {
      CallingDevice &d = Of(user);
      const int32_t x = static_cast<int32_t>(p[0]), y = static_cast<int32_t>(p[1]);
      d.Fold(1), d.Fold(x), d.Fold(y);
      *colour = d.canvas.At(x, y);
    };
    canvas.io.putPixel = [](void *user, const Eevg_Color *colour, const double *p,
                            Eerr_ErrorReport **) {
      CallingDevice &d = Of(user);
      const int32_t x = static_cast<int32_t>(p[0]), y = static_cast<int32_t>(p[1]);
      d.Fold(2), d.Fold(x), d.Fold(y), d.Fold(*colour);
      d.canvas.At(x, y) = *colour;
    };
    if (!vectors) return;
    canvas.io.putVector = [](void *user, const Eevg_Color *colour, const double *a,
                             const double *b, Eerr_ErrorReport **) {
      CallingDevice &d = Of(user);
      d.Fold(3);
      for (const double v : {a[0], a[1], b[0], b[1]}) d.Fold(static_cast<int64_t>(v));
      d.Fold(*colour);
      struct Paint {
        Canvas *canvas;
        Eevg_Color colour;
      } paint{&d.canvas, *colour};
      WalkVector(static_cast<int32_t>(a[0]), static_cast<int32_t>(a[1]),
                 static_cast<int32_t>(b[0]), static_cast<int32_t>(b[1]),
                 [](void *context, int32_t x, int32_t y) {
                   auto *p = static_cast<Paint *>(context);
                   p->canvas->At(x, y) = p->colour;
                   return true;
                 },
                 &paint);
    };
  }
};

// One polyline per width, whole and fractional widths from 1 to 17 pixels: random walks with
// sharp and gentle turns, some inside the canvas, some running across its edges and far beyond.
void EveryWidth(Eevg_Drawing *drawing, int32_t end, int32_t join, bool dashed) {
  ErrorSlot err;
  std::vector<double> widths;
  for (int w = 1; w <= 17; ++w) widths.push_back(w);
  for (double w : {1.5, 2.25, 3.6, 5.5, 8.75, 12.4, 16.5}) widths.push_back(w);
  for (size_t k = 0; k < widths.size(); ++k) {
    std::mt19937 random(static_cast<uint32_t>(100 + k));
    const bool across = k % 3 == 2;
    LineStyle line({widths[k]}, end, join);
    if (dashed) {
      eevg_LinePatternSetValues(&line.style->pattern, 0, 7 + static_cast<double>(k % 5), 4, nullptr);
      eevg_LinePatternSetValues(&line.style->pattern, 1, 2.5, 3, nullptr);
    }
    const std::vector<double> xy =
        across ? Walk(random, 9, -60, -60, kSize + 60, kSize + 60, 150)
               : Walk(random, 14, 20, 20, kSize - 20, kSize - 20, 36);
    ASSERT_EQ(eevg_DrawPolyLine(drawing, line, 0, Block({xy}), &err), 0) << Chain(err.get());
  }
}

TEST(EevgScene, WideLinesKeepTheirPixelsAndDeviceCalls) {
  // Per end, join and pattern: the hash of the device calls and pixels of the four drawings
  // (without and with anti-aliasing, each on a device with a vector writer and on one with pixel
  // writers only), recorded before the wide lines were made faster.
  struct StyleCase {
    int32_t end, join;
    bool dashed;
    uint64_t hash;
  };
  const StyleCase cases[] = {
      {EEVG_ROUND_END, EEVG_ROUND_JOIN, false, 0x1ef6a200391be392ull},
      {EEVG_ROUND_END, EEVG_ROUND_JOIN, true, 0x740d25dcf24525cull},
      {EEVG_ROUND_END, EEVG_BUTT_JOIN, false, 0x6fe92e48486d731bull},
      {EEVG_ROUND_END, EEVG_BUTT_JOIN, true, 0x57cae74c0e75caeeull},
      {EEVG_ROUND_END, EEVG_BEVEL_JOIN, false, 0x70c73d613c981752ull},
      {EEVG_ROUND_END, EEVG_BEVEL_JOIN, true, 0x691e6fa74f8327d7ull},
      {EEVG_ROUND_END, EEVG_MITRE_JOIN, false, 0x49abc458b257c02dull},
      {EEVG_ROUND_END, EEVG_MITRE_JOIN, true, 0x4c0e1fc8b7b20777ull},
      {EEVG_BUTT_END, EEVG_ROUND_JOIN, false, 0xe557cbe9bb58f6bfull},
      {EEVG_BUTT_END, EEVG_ROUND_JOIN, true, 0x9ef5793a7d013e2ull},
      {EEVG_BUTT_END, EEVG_BUTT_JOIN, false, 0xc3a7b12760ebba5bull},
      {EEVG_BUTT_END, EEVG_BUTT_JOIN, true, 0x74c2a8eff16b9f14ull},
      {EEVG_BUTT_END, EEVG_BEVEL_JOIN, false, 0x3495030d125f24d9ull},
      {EEVG_BUTT_END, EEVG_BEVEL_JOIN, true, 0xe5ad36d96d4642cfull},
      {EEVG_BUTT_END, EEVG_MITRE_JOIN, false, 0xe9d96a7884cd01e5ull},
      {EEVG_BUTT_END, EEVG_MITRE_JOIN, true, 0x897f749db52bdba8ull},
      {EEVG_SQUARE_END, EEVG_ROUND_JOIN, false, 0xe3f7cf9931a43ebaull},
      {EEVG_SQUARE_END, EEVG_ROUND_JOIN, true, 0xa0414de117a3abafull},
      {EEVG_SQUARE_END, EEVG_BUTT_JOIN, false, 0x41acc06c023bfcf5ull},
      {EEVG_SQUARE_END, EEVG_BUTT_JOIN, true, 0xff56ef6a525a614eull},
      {EEVG_SQUARE_END, EEVG_BEVEL_JOIN, false, 0xdfbaca1e9e18c4c2ull},
      {EEVG_SQUARE_END, EEVG_BEVEL_JOIN, true, 0x47bfff93bb8cf9ccull},
      {EEVG_SQUARE_END, EEVG_MITRE_JOIN, false, 0x80defcfdf7b64664ull},
      {EEVG_SQUARE_END, EEVG_MITRE_JOIN, true, 0x7e2d7af520a57f09ull},
  };
  for (const StyleCase &c : cases) {
    uint64_t hash = 14695981039346656037ull;
    for (int32_t antiAlias : {0, 1}) {
      for (bool vectors : {true, false}) {
        CallingDevice device(vectors);
        {
          RasterDrawing drawing(device.canvas, antiAlias);
          drawing->line.lineWidthUnit = 1;
          EveryWidth(drawing.get(), c.end, c.join, c.dashed);
        }
        device.Fold(static_cast<int64_t>(Hash(device.canvas)));
        hash = (hash ^ device.calls) * 1099511628211ull;
      }
    }
    EXPECT_EQ(hash, c.hash) << std::hex << "{" << std::dec << c.end << ", " << c.join << ", "
                            << (c.dashed ? "true" : "false") << ", 0x" << std::hex << hash
                            << "ull},";
  }
}

} // namespace
