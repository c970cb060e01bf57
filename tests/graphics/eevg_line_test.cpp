// The line driver: caps chosen per piece, dashes, compositions, arrow heads, and random extreme
// lines that must never draw outside the clip window.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <numeric>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "emsc.h"
#include "raster_testing.h"

namespace {

using namespace taviron::graphics;
using namespace taviron::graphics::testing;
using namespace taviron::testing;

using Log = std::vector<std::string>;

constexpr Eevg_DeviceColor kBlue{0, 0, 255, 3, 255};


// Sets the drawing's line state: composition lines (width, colour), dash pairs, ends.
struct LineState {
  std::vector<int32_t> widths{16};
  std::vector<Eevg_DeviceColor> colours{kRed};
  std::vector<int32_t> dashes;
  int32_t startEnd = EEVG_BUTT_END, endEnd = EEVG_BUTT_END, markEnd = EEVG_BUTT_END;
  int32_t join = EEVG_BUTT_JOIN, applyLineEnds = 1;
  Eevg_ArrowEnd *arrow = nullptr;

  void Apply(Eevg_Drawing *d) const {
    const size_t n = widths.size();
    d->line.drawWidths = static_cast<int32_t *>(emsc_HeapRealloc(d->line.drawWidths, n * sizeof(int32_t)));
    d->line.widthCapacity = static_cast<int32_t>(n);
    d->line.lineColours =
        static_cast<Eevg_DeviceColor *>(emsc_HeapRealloc(d->line.lineColours, n * sizeof(Eevg_DeviceColor)));
    d->line.lineColourCapacity = d->line.lineColourCount = static_cast<int32_t>(n);
    for (size_t i = 0; i < n; ++i) d->line.drawWidths[i] = widths[i], d->line.lineColours[i] = colours[i];
    d->line.widthCount = static_cast<int32_t>(n);
    d->line.subDashes =
        static_cast<int32_t *>(emsc_HeapRealloc(d->line.subDashes, (dashes.size() + 2) * sizeof(int32_t)));
    d->line.dashCapacity = static_cast<int32_t>(dashes.size() / 2 + 1);
    for (size_t i = 0; i < dashes.size(); ++i) d->line.subDashes[i] = dashes[i];
    d->line.dashCount = static_cast<int32_t>(dashes.size() / 2);
    d->line.startLineEnd = startEnd;
    d->line.endLineEnd = endEnd;
    d->line.markEnd = markEnd;
    d->line.lineJoin = join;
    d->line.applyLineEnds = applyLineEnds;
    d->line.arrowEnd = arrow;
    d->line.lineWidthUnit = 1; // pixels
  }
};

int32_t Draw(Eevg_Drawing *d, std::vector<int32_t> points, Eerr_ErrorReport **err) {
  return eevg_WideLine(d->line, WidePenOf(*d), static_cast<int32_t>(points.size() / 2) - 1, points.data(), err);
}

TEST(EevgLine, CapsOfAPiece) {
  PolygonDevice device;
  RasterDrawing drawing(device.canvas);
  drawing->line.startLineEnd = 2;
  drawing->line.endLineEnd = 3;
  drawing->line.markEnd = 0;
  struct Case {
    int32_t lineJoin, closed, isFirst, isLast, from, to;
    int32_t startCap, joinKind, endCap;
  } cases[] = {
      {3, 0, 1, 1, 1, 1, 2, 1, 3}, // the only piece of an open line
      {3, 1, 1, 1, 1, 1, 0, 1, 0}, // of a closed line: mark ends
      {3, 0, 0, 0, 1, 1, 1, 3, 1}, // a middle piece: joins at both ends
      {0, 0, 0, 0, 1, 1, 0, 0, 0}, // round joins: round caps
      {2, 0, 0, 0, 0, 1, 0, 1, 1}, // a dash that starts fresh and runs on
      {2, 0, 0, 0, 0, 0, 0, 0, 0}, // a dash on its own
  };
  for (const Case &c : cases) {
    drawing->line.lineJoin = c.lineJoin;
    eevg_SetWidePolyCapStyles(drawing.get()->line, drawing.get()->wide, c.closed, c.isFirst, c.isLast, c.from, c.to);
    EXPECT_EQ(drawing->wide.startCap, c.startCap);
    EXPECT_EQ(drawing->wide.joinKind, c.joinKind);
    EXPECT_EQ(drawing->wide.endCap, c.endCap);
  }
}

// A polygon device and its drawing with a line state of the given dashes (and join) applied.
struct DashedLine {
  PolygonDevice device;
  RasterDrawing drawing{device.canvas};
  LineState state;
  explicit DashedLine(std::vector<int32_t> dashes, int32_t join = EEVG_BUTT_JOIN) {
    state.dashes = std::move(dashes);
    state.join = join;
    state.Apply(drawing.get());
  }
};

TEST(EevgLine, DashesAlongAStraightRun) {
  // Marks 16, spaces 8 along 40 sub-pixels: marks 0-16 and 24-40 (offset by 100).
  DashedLine line({16, 8});
  auto &[device, drawing, state] = line;
  ErrorSlot err;
  ASSERT_EQ(Draw(drawing.get(), {100, 100, 140, 100}, &err), 0) << Chain(err.get());
  EXPECT_EQ(device.Spans(), (std::vector<std::string>{"100-116", "124-140"}));

  // One pixel wide: thin vectors from pixel 12 to 14 and 15 to 17.
  device.rings.clear();
  state.widths = {8};
  state.Apply(drawing.get());
  ASSERT_EQ(Draw(drawing.get(), {100, 100, 140, 100}, &err), 0);
  EXPECT_EQ(device.canvas.log, (Log{"polygon", "polygon", "vector 12,87 14,87", "vector 15,87 17,87"}));
}

TEST(EevgLine, DashesAcrossVertices) {
  DashedLine line({30, 10}, EEVG_MITRE_JOIN);
  auto &[device, drawing, state] = line;
  ErrorSlot err;
  // The first mark runs 20 along the first segment and 10 into the second, joined there.
  ASSERT_EQ(Draw(drawing.get(), {100, 100, 120, 100, 120, 200}, &err), 0) << Chain(err.get());
  ASSERT_EQ(device.rings.size(), 4u);
  EXPECT_EQ(device.Spans()[0], "100-120");
  // The second piece carries the mitre wedge back to the first piece's corner.
  bool wedge = false;
  for (size_t i = 0; i < device.rings[1].size(); i += 2)
    wedge = wedge || device.rings[1][i + 1] < 100;
  EXPECT_TRUE(wedge) << ::testing::PrintToString(device.rings[1]);
}

TEST(EevgLine, DashesFarOutsideKeepTheirPhase) {
  // A line across the whole 32-bit range with a period of 16 sub-pixels: only the pieces near
  // the window are made, in phase with the line's start (-2000000000 is a multiple of 16).
  DashedLine line({8, 8});
  auto &[device, drawing, state] = line;
  ErrorSlot err;
  // The pieces out of the window are stepped over together, not one by one (250 million).
  const double started = ThreadCpuSeconds();
  ASSERT_EQ(Draw(drawing.get(), {-2000000000, 400, 2000000000, 400}, &err), 0);
  EXPECT_LT(ThreadCpuSeconds() - started, 0.1);
  ASSERT_GT(device.rings.size(), 40u);
  EXPECT_LT(device.rings.size(), 80u);
  int32_t whole = 0;
  for (const std::string &span : device.Spans()) {
    const int32_t lo = std::stoi(span), hi = std::stoi(span.substr(span.find('-', 1) + 1));
    if (lo < 0 || hi > 792) continue; // cut by the grown window: square ends
    // Positions are truncated fractions of a 4e9 long segment: within a sub-pixel.
    const int32_t phase = ((lo % 16) + 16) % 16;
    EXPECT_TRUE(phase == 0 || phase == 15) << span;
    EXPECT_NEAR(hi - lo, 8, 1) << span;
    ++whole;
  }
  EXPECT_GT(whole, 40);
}

TEST(EevgLine, DegenerateDashPairsAreDropped) {
  DashedLine line({16, 0, -5, 8, 0, 0});
  auto &[device, drawing, state] = line;
  ErrorSlot err;
  ASSERT_EQ(Draw(drawing.get(), {100, 100, 400, 100}, &err), 0);
  EXPECT_EQ(device.Spans(), (std::vector<std::string>{"100-400"}));
  // A valid pair among them is the pattern.
  device.rings.clear();
  state.dashes = {16, 0, 50, 50};
  state.Apply(drawing.get());
  ASSERT_EQ(Draw(drawing.get(), {100, 100, 400, 100}, &err), 0);
  EXPECT_EQ(device.Spans(), (std::vector<std::string>{"100-150", "200-250", "300-350"}));
}

TEST(EevgLine, Compositions) {
  struct Case {
    const char *name;
    std::vector<int32_t> widths;
    std::vector<Eevg_DeviceColor> colours;
    int32_t antiAlias;
    Log log;
  } cases[] = {
      {"same colour drawn once", {24, 8}, {kRed, kRed}, 0, {"polygon"}},
      {"inner line of its own", {24, 8}, {kRed, kBlue}, 0, {"polygon", "vector 12,87 50,87"}},
      {"one-pixel lines under another are skipped", {8, 8}, {kRed, kBlue}, 0,
       {"vector 12,87 50,87"}},
      {"anti-aliased lines are all wide", {24, 8}, {kRed, kBlue}, 1, {"polygon", "polygon"}},
  };
  for (const Case &c : cases) {
    PolygonDevice device;
    device.canvas.io.getPixel = Canvas::GetPixel;
    device.canvas.io.putPixel = Canvas::PutPixel;
    RasterDrawing drawing(device.canvas, c.antiAlias);
    LineState state;
    state.widths = c.widths;
    state.colours = c.colours;
    state.Apply(drawing.get());
    ErrorSlot err;
    ASSERT_EQ(Draw(drawing.get(), {100, 100, 400, 100}, &err), 0) << c.name;
    EXPECT_EQ(device.canvas.log, c.log) << c.name;
  }
}

TEST(EevgLine, RunsOrPieces) {
  // Three collinear points: one run of two points, or two pieces.
  for (int32_t apply : {0, 1}) {
    PolygonDevice device;
    RasterDrawing drawing(device.canvas);
    LineState state;
    state.applyLineEnds = apply;
    state.Apply(drawing.get());
    ErrorSlot err;
    ASSERT_EQ(Draw(drawing.get(), {100, 100, 200, 100, 300, 100}, &err), 0);
    EXPECT_EQ(device.rings.size(), apply ? 2u : 1u);
    EXPECT_EQ(device.Spans().back(), apply ? "200-300" : "100-300");
  }
}

TEST(EevgLine, ArrowHeads) {
  Eevg_ArrowEnd arrow{60 * M_PI / 180, 30 * M_PI / 180, 5, 1, 0};
  struct Case {
    const char *name;
    std::vector<int32_t> points;
    int32_t width;
    size_t rings;   // heads and pieces
    Log vectors;
  } cases[] = {
      // A head of 40 sub-pixels cut back to 24: the last segment of 10 is dropped.
      {"thin, end segment covered", {100, 100, 300, 100, 300, 110}, 8, 2,
       {"vector 15,87 37,87"}},
      {"thin, end segment kept", {100, 100, 300, 100, 300, 200}, 8, 2,
       {"vector 15,87 37,87", "vector 37,87 37,77"}},
      {"closed line: no heads", {100, 100, 300, 100, 300, 300, 100, 100}, 8, 0,
       {"vector 12,87 37,87", "vector 37,87 37,62", "vector 37,62 12,87"}},
      {"wide", {100, 100, 300, 100}, 24, 3, {}},
  };
  for (const Case &c : cases) {
    PolygonDevice device;
    RasterDrawing drawing(device.canvas);
    LineState state;
    state.widths = {c.width};
    state.startEnd = state.endEnd = EEVG_ARROW_END;
    state.arrow = &arrow;
    state.Apply(drawing.get());
    ErrorSlot err;
    std::vector<int32_t> points = c.points;
    ASSERT_EQ(eevg_WideLine(drawing.get()->line, WidePenOf(*drawing.get()), static_cast<int32_t>(points.size() / 2) - 1,
                            points.data(), &err),
              0)
        << c.name << Chain(err.get());
    EXPECT_EQ(device.rings.size(), c.rings) << c.name;
    Log vectors;
    for (const std::string &line : device.canvas.log)
      if (line != "polygon") vectors.push_back(line);
    EXPECT_EQ(vectors, c.vectors) << c.name;
  }
}

TEST(EevgLine, ArrowShapes) {
  PolygonDevice device;
  RasterDrawing drawing(device.canvas);
  drawing->line.lineWidthUnit = 1;
  Eevg_ArrowEnd arrow{60 * M_PI / 180, 30 * M_PI / 180, 5, 1, 0};
  drawing->line.capArrowEnd = &arrow;
  ErrorSlot err;
  // One pixel, filled: tip, barbs at 30 degrees over 40 sub-pixels, back notch at 60 degrees.
  int32_t tip[2] = {100, 100}, toward[2] = {400, 100}, keep = 0;
  ASSERT_EQ(eevg_DrawArrow(drawing.get()->line, WidePenOf(*drawing.get()), tip, toward, &keep, 0, 8, 8, kRed, &err), 0);
  ASSERT_EQ(device.rings.size(), 1u);
  EXPECT_EQ(device.rings[0], (Ring{100, 100, 134, 119, 124, 100, 134, 81, 100, 100}));
  EXPECT_EQ(keep, 1);
  EXPECT_EQ(tip[0], 124);
  // A stick head is two strokes and does not shorten the line.
  arrow.stick = 1;
  tip[0] = 100;
  device.canvas.log.clear();
  ASSERT_EQ(eevg_DrawArrow(drawing.get()->line, WidePenOf(*drawing.get()), tip, toward, &keep, 0, 8, 8, kRed, &err), 0);
  EXPECT_EQ(device.canvas.log, (Log{"vector 16,89 12,87", "vector 12,87 16,85"}));
  EXPECT_EQ(tip[0], 100);
  // Without length nothing is drawn or cut.
  arrow.length = NAN;
  device.canvas.log.clear();
  ASSERT_EQ(eevg_DrawArrow(drawing.get()->line, WidePenOf(*drawing.get()), tip, toward, &keep, 1, 40, 40, kRed, &err), 0);
  EXPECT_TRUE(device.canvas.log.empty());
  // A hollow wide head: two rings filled together.
  arrow = {60 * M_PI / 180, 30 * M_PI / 180, 20, 0, 0};
  device.rings.clear();
  ASSERT_EQ(eevg_DrawArrow(drawing.get()->line, WidePenOf(*drawing.get()), tip, toward, &keep, 1, 16, 16, kRed, &err), 0);
  EXPECT_EQ(device.rings.size(), 2u);
}

TEST(EevgLine, FailuresStopTheLine) {
  Canvas canvas(100, 100); // no writer at all
  RasterDrawing drawing(canvas);
  LineState state;
  state.widths = {8};
  state.dashes = {16, 8};
  state.Apply(drawing.get());
  ErrorSlot err;
  ASSERT_EQ(Draw(drawing.get(), {100, 100, 400, 100}, &err), -1);
  EXPECT_TRUE(Reported(err.get(), "eevg_WideLine", 5, "Unable to continue wideline segment"))
      << Chain(err.get());
  state.widths = {40};
  state.Apply(drawing.get());
  ASSERT_EQ(Draw(drawing.get(), {100, 100, 400, 100}, &err), -1);
  EXPECT_TRUE(Reported(err.get(), "eevg_WideLine", 4, "Unable to draw wide polyline"))
      << Chain(err.get());
}


TEST(EevgLine, RandomExtremeLinesStayInTheClipWindow) {
  std::mt19937 random(20261210);
  auto pick = [&](int32_t lo, int32_t hi) {
    return std::uniform_int_distribution<int32_t>(lo, hi)(random);
  };
  const int32_t extremes[] = {INT32_MIN, INT32_MIN + 1, -2000000000, -100000, -1, 0, 1, 7, 8,
                              100,       383,           511,         100000, 2000000000,
                              INT32_MAX - 1, INT32_MAX};
  auto coordinate = [&]() {
    switch (pick(0, 3)) {
    case 0: return extremes[pick(0, 15)];
    case 1: return pick(-200, 700);
    default: return pick(-100000, 100000);
    }
  };
  const double started = ThreadCpuSeconds();
  int32_t drawn = 0;
  for (int32_t antiAlias : {0, 1}) {
    // Clip window columns 10..50 and device rows 5..30 (image rows 17..42).
    GuardedDevice device(64, 48, 10, 50, 47 - 30, 47 - 5);
    RasterDrawing drawing(device.canvas, antiAlias);
    // Clip window columns 10..50 and device rows 5..30 (image rows 17..42).
    Eevg_Coord a{10, 5}, b{50, 30};
    ErrorSlot err;
    eevg_SetClipWindow(drawing.get(), &a, &b, &err);
    ASSERT_FALSE(err) << Chain(err.get());
    Eevg_ArrowEnd arrow{};
    for (int32_t round = 0; round < 2500; ++round) {
      LineState state;
      state.widths.clear();
      state.colours.clear();
      const int32_t lines = pick(1, 3);
      for (int32_t i = 0; i < lines; ++i) {
        state.widths.push_back(pick(0, 200));
        state.colours.push_back(Eevg_DeviceColor{pick(0, 255), 0, 0, 0, pick(0, 2) ? 255 : 128});
      }
      const int32_t pairs = pick(0, 3);
      const int32_t dashKinds[] = {0, -3, 1, 2, 16, 1000000, INT32_MAX, INT32_MIN};
      for (int32_t i = 0; i < 2 * pairs; ++i)
        state.dashes.push_back(pick(0, 2) ? pick(1, 40) : dashKinds[pick(0, 7)]);
      state.startEnd = pick(0, 3), state.endEnd = pick(0, 3), state.markEnd = pick(0, 3);
      state.join = pick(0, 3);
      state.applyLineEnds = pick(0, 1);
      const double angles[] = {0, 0.3, 1, 1.6, -1, NAN, 100};
      arrow = {angles[pick(0, 6)], angles[pick(0, 6)], pick(0, 3) ? pick(0, 30) * 1.0 : 1e12,
               pick(0, 1), pick(0, 1)};
      state.arrow = pick(0, 1) ? &arrow : nullptr;
      state.Apply(drawing.get());
      drawing->wide.mitreLimit = pick(0, 1) ? 10 : 1e9;
      drawing->view.usingWorldTransform = pick(0, 4) == 0;
      drawing->view.pixelSizeX = pick(0, 1) ? 8 : pick(-3, 20);
      std::vector<int32_t> points;
      const int32_t count = pick(1, 12);
      for (int32_t i = 0; i < count; ++i) {
        if (i > 0 && pick(0, 5) == 0) {
          points.push_back(points[points.size() - 2]); // repeated point
          points.push_back(points[points.size() - 2]);
        } else {
          points.push_back(coordinate());
          points.push_back(coordinate());
        }
      }
      if (count > 2 && pick(0, 3) == 0) points.push_back(points[0]), points.push_back(points[1]);
      Eerr_ErrorReport *report = nullptr;
      eevg_WideLine(drawing.get()->line, WidePenOf(*drawing.get()), static_cast<int32_t>(points.size() / 2) - 1, points.data(),
                    &report);
      EXPECT_EQ(report, nullptr) << Chain(report);
      eerr_DeleteErrorReportEx(&report);
      drawn += device.writes > 0;
    }
    EXPECT_EQ(device.outside, 0);
    EXPECT_GT(device.writes, 0);
  }
  EXPECT_GT(drawn, 0);
  EXPECT_LT(ThreadCpuSeconds() - started, 10.0);
}

} // namespace

namespace {

// The pixels of the canvas inside the clip window of the drawing.
std::vector<Eevg_Color> WindowPixels(Canvas &canvas, const Eevg_Drawing *d) {
  std::vector<Eevg_Color> pixels;
  for (int32_t y = d->view.clipYMin; y <= d->view.clipYMax; ++y)
    for (int32_t x = d->view.clipXMin; x <= d->view.clipXMax; ++x) pixels.push_back(canvas.Device(x, y));
  return pixels;
}

bool SamePixels(const std::vector<Eevg_Color> &a, const std::vector<Eevg_Color> &b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].red != b[i].red || a[i].green != b[i].green || a[i].blue != b[i].blue ||
        a[i].opacity != b[i].opacity)
      return false;
  return true;
}

// Numbers drawn at random from the test's seed, or from SEED in the environment.
struct Picker {
  std::mt19937 random;
  explicit Picker(int seed) : random(getenv("SEED") ? atoi(getenv("SEED")) : seed) {}
  int32_t operator()(int32_t lo, int32_t hi) { return std::uniform_int_distribution<int32_t>(lo, hi)(random); }
};

// A device of 64 x 40 that reads and writes pixels and takes runs.
struct PixelCanvas : Canvas {
  PixelCanvas() : Canvas(64, 40) {
    io.getPixel = GetPixel;
    io.putPixel = PutPixel;
    io.putVector = PutVector;
  }
};

// Draws the line with the state through the clip window a..b (pixels) of the drawing, with every
// piece (plain) or with the pieces left out that cannot change the window, `adjust` changing the
// drawing before it is drawn; `pixels` takes the window's pixels. False (the test failed) when
// the line could not be drawn.
bool DrawnInWindow(Canvas &canvas, Eevg_Drawing *d, Eevg_Coord a, Eevg_Coord b, const LineState &state,
                   int32_t plain, const std::vector<int32_t> &points, std::vector<Eevg_Color> &pixels,
                   const std::function<void(Eevg_Drawing *)> &adjust = nullptr) {
  eevg_SetClipWindow(d, &a, &b, nullptr);
  state.Apply(d);
  d->wide.plainLines = plain;
  if (adjust) adjust(d);
  ErrorSlot err;
  const int32_t failed = Draw(d, points, &err);
  EXPECT_EQ(failed, 0) << Chain(err.get());
  if (failed) return false;
  pixels = WindowPixels(canvas, d);
  return true;
}

// Random rounds, each drawing a line with every piece and with the pieces left out: counts the
// pixels painted and fails every round whose two pictures of the window differ.
struct Rounds {
  int32_t differing = 0, drawn = 0;
  // False after the fourth round that differed: the rounds stop.
  template <class Describe> bool Agree(const std::vector<Eevg_Color> (&pixels)[2], Describe describe) {
    for (const Eevg_Color &c : pixels[1]) drawn += c.opacity != 0;
    if (SamePixels(pixels[0], pixels[1])) return true;
    ADD_FAILURE() << describe();
    return ++differing <= 3;
  }
};

std::string Describe(int32_t round, const std::vector<int32_t> &points, const LineState &state, int32_t antiAlias) {
  std::ostringstream text;
  text << "round " << round << ": " << ::testing::PrintToString(points) << " width " << state.widths[0] << " ends "
       << state.startEnd << state.endEnd << state.markEnd << " join " << state.join << " apply "
       << state.applyLineEnds << " aa " << antiAlias << " dashes " << ::testing::PrintToString(state.dashes);
  return text.str();
}

} // namespace

TEST(EevgLine, PiecesLeftOutChangeNoPixel) {
  // Wide lines, solid and dashed, near and across a small window, drawn once with every piece
  // and once with the pieces that cannot show (or are painted over) left out: the window's
  // pixels agree.
  Picker pick(20270301);
  const double started = ThreadCpuSeconds();
  Rounds rounds;
  int64_t fills[2] = {0, 0};
  for (int32_t round = 0; round < 400; ++round) {
    const int32_t antiAlias = round % 2;
    LineState state;
    const int32_t scale = pick(0, 2) == 0 ? 8 : 1;
    state.widths = {pick(0, 3) ? pick(9, 1200) * scale : pick(1, 8)};
    if (pick(0, 3) == 0) state.widths.push_back(pick(1, 300));
    state.colours.clear();
    for (size_t i = 0; i < state.widths.size(); ++i)
      state.colours.push_back(Eevg_DeviceColor{pick(0, 255), pick(0, 255), 9, 1, pick(0, 2) ? 255 : 150});
    for (int32_t i = 0, pairs = pick(0, 2); i < 2 * pairs; ++i) state.dashes.push_back(pick(6, 90));
    state.startEnd = pick(0, 3), state.endEnd = pick(0, 3), state.markEnd = pick(0, 3);
    state.join = pick(0, 3);
    state.applyLineEnds = pick(0, 1);
    // A window of columns 20..43 and rows 12..27 (sub-pixels 160..351 and 96..223) on a device
    // of 64 x 40; the line passes near it, across it, or along its sides.
    std::vector<int32_t> points;
    if (pick(0, 4) == 0) {
      // A curve of many short steps, as ellipse outlines come.
      const double cx = pick(-1400, 1900) * scale, cy = pick(-1400, 1700) * scale;
      const double radius = pick(100, 2500) * scale, from = pick(0, 628) / 100.0;
      for (int32_t i = 0, count = pick(8, 40); i < count; ++i) {
        points.push_back(static_cast<int32_t>(cx + radius * std::cos(from + i * 0.08)));
        points.push_back(static_cast<int32_t>(cy + radius * std::sin(from + i * 0.08)));
      }
    } else {
      for (int32_t i = 0, count = pick(2, 4); i < count; ++i) {
        points.push_back(pick(-1400, 1900) * scale);
        points.push_back(pick(-1400, 1700) * scale);
      }
    }
    if (pick(0, 4) == 0) points.push_back(points[0]), points.push_back(points[1]);
    std::vector<Eevg_Color> pixels[2];
    for (int32_t every : {1, 0}) {
      PixelCanvas canvas;
      canvas.io.putPolygon = Canvas::PutPolygon; // declines: counts the fills
      // A device that blends translucent runs itself (here: declines them).
      if (round % 7 == 3) canvas.io.putVectorOpacity = Canvas::PutVectorOpacity;
      RasterDrawing drawing(canvas, antiAlias);
      ASSERT_TRUE(DrawnInWindow(canvas, drawing.get(), {20, 12}, {43, 27}, state, every, points, pixels[every],
                                [&](Eevg_Drawing *d) {
                                  d->wide.mitreLimit = round % 3 ? 10 : 1.2;
                                  if (round % 5 == 1) {
                                    d->view.usingWorldTransform = 1;
                                    d->view.pixelSizeX = 4 + round % 9;
                                  }
                                }));
      fills[every] += std::count(canvas.log.begin(), canvas.log.end(), "polygon");
    }
    if (!rounds.Agree(pixels, [&] { return Describe(round, points, state, antiAlias); })) break;
  }
  EXPECT_GT(rounds.drawn, 10000);
  // Many of the pieces filled could not show.
  EXPECT_LT(fills[0], fills[1] * 3 / 4) << fills[0] << " of " << fills[1];
  EXPECT_LT(ThreadCpuSeconds() - started, 10.0); // some 1.5 s alone, twice that on a loaded machine
}


TEST(EevgLine, TheLineStartDoesNotHoldTheWindowLikeAMarkEnd) {
  // Once a piece holding the whole window is drawn, the pieces after it that surely hold it too
  // are left out. The line's first piece starts in the window with a butt end, though its marks
  // have round or square ends: it does not hold the window, and the second piece (which does)
  // must be drawn; the third one no longer reaches the corners behind the line's start.
  // Translucent, on a device that would blend runs itself (and declines them), so that no piece
  // paints over another: drawn with every piece and with those left out, the window's pixels
  // agree.
  for (int32_t markEnd : {EEVG_ROUND_END, EEVG_SQUARE_END}) {
    for (int32_t antiAlias : {0, 1}) {
      LineState state;
      state.widths = {1600};
      state.colours = {Eevg_DeviceColor{200, 7, 9, 1, 140}};
      state.dashes = {100, 300};
      state.startEnd = state.endEnd = EEVG_BUTT_END;
      state.markEnd = markEnd;
      std::vector<Eevg_Color> pixels[2];
      for (int32_t every : {1, 0}) {
        PixelCanvas canvas;
        canvas.io.putVectorOpacity = Canvas::PutVectorOpacity;
        RasterDrawing drawing(canvas, antiAlias);
        ASSERT_TRUE(
            DrawnInWindow(canvas, drawing.get(), {30, 18}, {33, 21}, state, every, {256, 160, 2256, 160}, pixels[every]));
      }
      EXPECT_TRUE(SamePixels(pixels[0], pixels[1])) << markEnd << " " << antiAlias;
    }
  }
}

TEST(EevgLine, VeryWideDashedPiecesLeftOutChangeNoPixel) {
  // Dashed lines up to the widest there is, passing the window at up to half their width (the
  // ends of their pieces coming and going over it), or starting in it: drawn with every piece,
  // and with the pieces left out that cannot show, that are painted over or that hold the window
  // again, the window's pixels agree.
  Picker pick(20271211);
  Rounds rounds;
  for (int32_t round = 0; round < 64; ++round) {
    LineState state;
    const int32_t roll = pick(0, 3), kind = roll == 3 ? 1 : roll; // mostly ends near the window
    const double width = std::min(std::pow(10.0, pick(400, kind == 2 ? 500 : 934) / 100.0), 2147483647.0);
    state.widths = {static_cast<int32_t>(width)};
    state.colours = {Eevg_DeviceColor{pick(0, 255), 7, 9, 1, pick(0, 1) ? 255 : 140}};
    state.dashes = {pick(20, 400), pick(10, 200)};
    if (pick(0, 1)) state.dashes.push_back(pick(20, 400)), state.dashes.push_back(pick(10, 200));
    state.startEnd = pick(0, 3), state.endEnd = pick(0, 3), state.markEnd = pick(0, 2);
    if (kind == 1 && pick(0, 3)) state.endEnd = state.markEnd = EEVG_ROUND_END;
    state.join = pick(0, 3);
    state.applyLineEnds = pick(0, 1);
    // Passing the window's centre at some part of the half width, across any direction; or
    // ending about as far as the half width from it, the window ahead of it at any angle (the
    // round ends of its pieces bulging over it); or starting in the window.
    const double angle = pick(0, 6283) / 1000.0;
    // (Round ends bulge beyond their circle most at some 20 degrees from the line, by up to
    // some 3e-4 of the half width.)
    const double off = width / 2 *
                       (kind == 1 ? 1 + pick(20, 250) * 1e-6 : kind == 0 ? pick(0, 106) / 100.0 : 0);
    const double along = kind == 1 ? angle + 3.1415927 + (pick(0, 1) ? 1 : -1) * pick(250, 550) / 1000.0
                                   : angle + 1.5707963 + pick(-400, 400) / 1000.0;
    const double reach = kind == 1 ? pick(300, 3000) : kind == 0 ? pick(600, 8000) : width * pick(25, 100) / 100.0;
    const double cx = 256 + off * std::cos(angle), cy = 160 + off * std::sin(angle);
    std::vector<int32_t> points;
    for (int32_t i = 0, count = pick(2, 4); i < count; ++i) {
      const double t = (kind == 2 ? 0 : -2 * reach) + (kind == 0 ? 2 * reach : reach * (2 - kind)) * i / (count - 1);
      points.push_back(static_cast<int32_t>(cx + t * std::cos(along)) + pick(-40, 40));
      points.push_back(static_cast<int32_t>(cy + t * std::sin(along)) + pick(-40, 40));
    }
    const int32_t antiAlias = pick(0, 3) != 0;
    std::vector<Eevg_Color> pixels[2];
    for (int32_t every : {1, 0}) {
      PixelCanvas canvas;
      // A device that would blend translucent runs itself (here: declines them): no piece is
      // painted over by another.
      if (round % 2) canvas.io.putVectorOpacity = Canvas::PutVectorOpacity;
      RasterDrawing drawing(canvas, antiAlias);
      ASSERT_TRUE(DrawnInWindow(canvas, drawing.get(), {20, 12}, {43, 27}, state, every, points, pixels[every]));
    }
    if (!rounds.Agree(pixels, [&] { return Describe(round, points, state, antiAlias); })) break;
  }
  EXPECT_GT(rounds.drawn, 4000);
}

TEST(EevgLine, RoundCapsFlattenedNearTheWindowChangeNoPixel) {
  // Short pieces with round ends up to a hundred million sub-pixels wide, anywhere their ends can
  // reach the window: their caps flattened in full, or only where they can meet the window, give
  // the window the same pixels.
  Picker pick(20270302);
  Rounds rounds;
  for (int32_t round = 0; round < 120; ++round) {
    const int32_t antiAlias = round % 2;
    LineState state;
    const int32_t width = static_cast<int32_t>(std::pow(10.0, pick(300, 800) / 100.0));
    state.widths = {width};
    state.colours = {Eevg_DeviceColor{pick(0, 255), 7, 9, 1, pick(0, 3) ? 255 : 100}};
    state.startEnd = state.endEnd = EEVG_ROUND_END;
    state.applyLineEnds = pick(0, 1);
    // A piece whose end lies about half its width from the window, in any direction.
    const double angle = pick(0, 6283) / 1000.0, distance = width / 2.0 * pick(50, 105) / 100.0;
    const double turn = pick(0, 6283) / 1000.0, length = pick(5, 400);
    const double x = 256 + distance * std::cos(angle), y = 160 + distance * std::sin(angle);
    std::vector<int32_t> points = {static_cast<int32_t>(x), static_cast<int32_t>(y),
                                   static_cast<int32_t>(x + length * std::cos(turn)),
                                   static_cast<int32_t>(y + length * std::sin(turn))};
    std::vector<Eevg_Color> pixels[2];
    for (int32_t plain : {1, 0}) {
      PixelCanvas canvas;
      RasterDrawing drawing(canvas, antiAlias);
      ASSERT_TRUE(DrawnInWindow(canvas, drawing.get(), {20, 12}, {43, 27}, state, plain, points, pixels[plain]));
    }
    auto describe = [&] {
      return "round " + std::to_string(round) + ": " + ::testing::PrintToString(points) + " width " +
             std::to_string(width) + " aa " + std::to_string(antiAlias);
    };
    if (!rounds.Agree(pixels, describe)) break;
  }
  EXPECT_GT(rounds.drawn, 5000);
}

namespace {

// A device that counts its work: the fills offered to it (declined, so that the filler draws
// them), and the writes of every pixel. Translucent pixels are blended by the device itself when
// it blends (putPixelOpacity); otherwise the renderer writes them through putPixel.
// Given the drawing's view (holdOnce), a blending device changes its window once for the fills
// that hold all of it, as the pieces of one dashed line do: the writes of such a fill after the
// first are not taken.
struct CountingDevice {
  Canvas canvas;
  bool blends;
  int64_t fills = 0;
  std::vector<int32_t> writes; // per pixel, by image row
  const Eevg_View *holdOnce = nullptr;
  bool held = false, skipping = false;

  CountingDevice(int32_t width, int32_t height, bool blending)
      : canvas(width, height), blends(blending), writes(static_cast<size_t>(width) * height) {
    canvas.io.userData = this;
    canvas.io.getPixel = [](void *user, Eevg_Color *color, const double *p, Eerr_ErrorReport **) {
      *color = Of(user).canvas.At(static_cast<int32_t>(p[0]), static_cast<int32_t>(p[1]));
    };
    canvas.io.putPixel = [](void *user, const Eevg_Color *color, const double *p, Eerr_ErrorReport **) {
      Of(user).Write(static_cast<int32_t>(p[0]), static_cast<int32_t>(p[1]), *color);
    };
    canvas.io.putVector = [](void *user, const Eevg_Color *color, const double *a, const double *b,
                             Eerr_ErrorReport **) {
      for (int32_t x = static_cast<int32_t>(a[0]); x <= static_cast<int32_t>(b[0]); ++x)
        Of(user).Write(x, static_cast<int32_t>(a[1]), *color);
    };
    auto decline = [](void *user, Eevg_FillPattern *, int32_t rings, const int32_t *starts,
                      const int32_t *points, Eerr_ErrorReport **) -> int32_t {
      CountingDevice &device = Of(user);
      ++device.fills;
      if (device.holdOnce) {
        const bool holds = RingsAgainstWindow(*device.holdOnce, rings, starts, points) == WindowPart::kHolds;
        device.skipping = holds && device.held;
        device.held = device.held || holds;
      }
      return 0;
    };
    canvas.io.putPolygon = decline;
    if (blends) {
      canvas.io.putPolygonOpacity = decline;
      canvas.io.putPixelOpacity = [](void *user, const Eevg_Color *color, const double *p,
                                     Eerr_ErrorReport **) -> int32_t {
        Of(user).Write(static_cast<int32_t>(p[0]), static_cast<int32_t>(p[1]), *color);
        return 1;
      };
    }
  }
  static CountingDevice &Of(void *user) { return *static_cast<CountingDevice *>(user); }
  void Write(int32_t column, int32_t row, const Eevg_Color &color) {
    if (skipping) return;
    ++writes[static_cast<size_t>(row) * canvas.width + column];
    canvas.At(column, row) = color;
  }
  int32_t MostWrites() const { return *std::max_element(writes.begin(), writes.end()); }
  int64_t Writes() const { return std::accumulate(writes.begin(), writes.end(), int64_t{0}); }
};

} // namespace

TEST(EevgLine, DashedWideLinesWorkOnlyWhereTheyReachTheWindow) {
  // Dashed anti-aliased lines up to the widest there is, through a window of 48 x 40 pixels from
  // far beyond it on both sides: the fills (and the pixel writes) are those of the few pieces
  // whose outlines cross the window, and of one piece over all of it; on a device that blends,
  // the pieces that hold the whole window change it once. The work does not grow with the width,
  // nor with the pieces beyond the window that its round ends only come near.
  constexpr int32_t kFar = 16000000, kWidest = INT32_MAX;
  std::vector<int32_t> zigzag; // 64 segments, every one through the window
  for (int32_t i = 0; i <= 64; ++i) {
    zigzag.push_back(i % 2 ? kFar : -kFar);
    zigzag.push_back(200 + 4000 * (i % 5) - 8000);
  }
  const std::vector<int32_t> through = {-kFar, 100, kFar, 250};
  // From the window to twice the half width beyond it, slanting: the pieces a half width away
  // reach back to the window with their round ends, turned this way and that by the truncation
  // of their ends.
  const std::vector<int32_t> away = {100, 100, kWidest, 100 - kWidest};
  // Back and forth from within half the width of the window to beyond it, a little aside of the
  // window's direction: the round ends of short pieces, turned by the truncation of their ends,
  // bulge over the window from some way beyond the half width, and no further.
  std::vector<int32_t> aside;
  for (int32_t i = 0; i <= 8; ++i) {
    const double beyond = i % 2 ? 900000 : -50000, off = i % 2 ? 20000 : 0;
    const double along = (kWidest / 2 + beyond) / std::sqrt(2.0), across = off / std::sqrt(2.0);
    aside.push_back(static_cast<int32_t>(252 + along + across));
    aside.push_back(static_cast<int32_t>(188 - along + across));
  }
  struct Case {
    const char *name;
    int32_t width, ends, opacity;
    bool blending;
    std::vector<int32_t> points;
    bool allHold; // every piece holds the window: each pixel is written once
    std::vector<int32_t> dashes = {40, 20};
  } cases[] = {
      {"round, 1e5 pixels", 800000, EEVG_ROUND_END, 255, false, through, false},
      {"round, 2e7 pixels", 160000000, EEVG_ROUND_END, 255, false, through, true},
      {"round, 2e7 pixels, blending", 160000000, EEVG_ROUND_END, 120, true, through, true},
      {"round, 1e6 pixels, blending", 8000000, EEVG_ROUND_END, 120, true, through, false},
      {"butt, widest, blending", kWidest, EEVG_BUTT_END, 120, true, through, false},
      {"butt, widest", kWidest, EEVG_BUTT_END, 255, false, through, false},
      {"round, widest, away", kWidest, EEVG_ROUND_END, 255, false, away, true},
      {"square, 2e7 pixels, blending", 160000000, EEVG_SQUARE_END, 120, true, through, true},
      {"64 segments, round, 2e7 pixels, blending", 160000000, EEVG_ROUND_END, 120, true, zigzag, true},
      {"64 segments, butt, 1e5 pixels, blending", 800000, EEVG_BUTT_END, 120, true, zigzag, false},
      {"round, widest, away, short marks, blending", kWidest, EEVG_ROUND_END, 120, true, away, false,
       {11, 5}},
      {"8 segments, round, widest, aside, short marks, blending", kWidest, EEVG_ROUND_END, 120, true, aside,
       false, {11, 5}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    CountingDevice device(64, 48, c.blending);
    RasterDrawing drawing(device.canvas, 1);
    Eevg_Coord a{8, 4}, b{55, 43};
    eevg_SetClipWindow(drawing.get(), &a, &b, nullptr);
    LineState state;
    state.widths = {c.width};
    state.colours = {Eevg_DeviceColor{200, 30, 10, 1, c.opacity}};
    state.dashes = c.dashes;
    state.startEnd = state.endEnd = state.markEnd = c.ends;
    state.join = EEVG_ROUND_JOIN;
    state.Apply(drawing.get());
    ErrorSlot err;
    ASSERT_EQ(Draw(drawing.get(), c.points, &err), 0) << Chain(err.get());
    // Per segment through the window: the pieces whose outlines cross it (24 of marks 40 and
    // spaces 20 sub-pixels along a window of some 400), each filled once and writing part of the
    // window.
    const int64_t segments = static_cast<int64_t>(c.points.size()) / 2 - 1;
    const int64_t crossing = 24 * 60 / (c.dashes[0] + c.dashes[1]);
    EXPECT_LE(device.fills, crossing * segments);
    EXPECT_LE(device.Writes(), crossing * segments * 48 * 40);
    if (c.allHold) {
      EXPECT_EQ(device.Writes(), 48 * 40);
      EXPECT_EQ(device.MostWrites(), 1);
    }
  }
}

TEST(EevgLine, RoundEndsBulgingOverTheWindowBlendAsDrawnInFull) {
  // Dashed lines with round ends going away from the window from half their width off, the
  // window a little aside of their direction: the ends of their pieces reach it (and hold all of
  // it) by their circles, then only by the bulge of their cubics beyond the circles, then not at
  // all. Drawn with every piece made in full, and with the pieces left out that cannot show or
  // that hold the window again, a blending device (taking the fills that hold its window once)
  // gets the same writes of the same colours: each pixel once without anti-aliasing, where the
  // line's runs are written merged.
  struct Case {
    int32_t width;
    std::vector<int32_t> dashes;
    double aside;   // the window's angle from the line's direction back from its start
    int32_t window; // pixels across (the bulge holds a small window whole)
    double beyond;  // how far beyond the half width from the window the line goes (0: past the
                    // most the ends bulge)
  } cases[] = {
      {2000000, {10, 6}, 0.02, 48, 0},  {2000000, {10, 6}, 0.12, 48, 0},  {2000000, {40, 20}, -0.3, 48, 0},
      {8000000, {40, 20}, 0.05, 48, 0}, {8000000, {40, 20}, -0.12, 48, 0}, {8000000, {24, 40}, 0.3, 48, 0},
      {4000000, {3, 3}, 0.03, 2, 400},  {4000000, {4, 3}, -0.1, 2, 400},
  };
  for (const Case &c : cases) {
    for (int32_t variant = 0; variant < 8; ++variant) {
      const int32_t antiAlias = variant & 1, applyLineEnds = variant >> 1 & 1;
      const bool back = variant & 4; // coming back to the window
      SCOPED_TRACE(::testing::Message() << c.width << " " << c.dashes[0] << " " << c.aside << " aa "
                                        << antiAlias << " apply " << applyLineEnds << " back " << back);
      // From within half the width of the window (its centre near 252, 188) to beyond the most
      // the ends bulge (or `beyond`), or back.
      const double half = c.width / 2.0, toward = 0.7 + 2 * c.aside;
      const double from = half - (c.beyond > 0 ? 100 : 600);
      const double to = half + (c.beyond > 0 ? c.beyond : half * 3e-4 + 600);
      const double sx = 252 - from * std::cos(toward), sy = 188 - from * std::sin(toward);
      const double length = (to - from) / std::cos(c.aside);
      const double ux = -std::cos(toward + c.aside), uy = -std::sin(toward + c.aside);
      std::vector<int32_t> points = {static_cast<int32_t>(sx), static_cast<int32_t>(sy),
                                     static_cast<int32_t>(sx + length * ux),
                                     static_cast<int32_t>(sy + length * uy)};
      if (back) std::swap(points[0], points[2]), std::swap(points[1], points[3]);
      std::vector<int32_t> writes[2];
      std::vector<Eevg_Color> pixels[2];
      for (int32_t plain : {1, 0}) {
        CountingDevice device(64, 48, true);
        RasterDrawing drawing(device.canvas, antiAlias);
        const double low = 32 - c.window / 2, high = 31 + c.window / 2;
        Eevg_Coord a{low, low - 8}, b{high, high - 8};
        eevg_SetClipWindow(drawing.get(), &a, &b, nullptr);
        // Without anti-aliasing the renderer writes each pixel of the line once itself.
        if (antiAlias) device.holdOnce = &drawing->view;
        LineState state;
        state.widths = {c.width};
        state.colours = {Eevg_DeviceColor{200, 30, 10, 1, 120}};
        state.dashes = c.dashes;
        state.startEnd = state.endEnd = state.markEnd = EEVG_ROUND_END;
        state.applyLineEnds = applyLineEnds;
        state.Apply(drawing.get());
        drawing->wide.plainLines = plain;
        ErrorSlot err;
        ASSERT_EQ(Draw(drawing.get(), points, &err), 0) << Chain(err.get());
        writes[plain] = device.writes;
        pixels[plain] = WindowPixels(device.canvas, drawing.get());
      }
      EXPECT_TRUE(writes[0] == writes[1]);
      EXPECT_TRUE(SamePixels(pixels[0], pixels[1]));
      const auto twice = std::count_if(writes[1].begin(), writes[1].end(), [](int32_t n) { return n > 1; });
      if (antiAlias)
        EXPECT_GT(twice, 0);
      else
        EXPECT_EQ(twice, 0);
    }
  }
}

TEST(EevgLine, TranslucentLinesBlendEachPixelOnce) {
  // A translucent line drawn once is one even tint: however its pieces overlap (joins, a round
  // join's two caps, dashes meeting at a vertex, a crossing, the runs of an outline, arrow heads,
  // the shared ends of a one-pixel line's segments), a device that blends gets each pixel of the
  // line once, one pixel at a time or a run at a time. The pixels are those the same line writes
  // opaque on a device that does not blend.
  const std::vector<int32_t> corner = {60, 60, 380, 60, 380, 330};
  const std::vector<int32_t> zigzag = {40, 300, 160, 80, 280, 300, 400, 80, 470, 300};
  const std::vector<int32_t> crossing = {60, 60, 440, 300, 440, 60, 60, 300};
  const std::vector<int32_t> square = {80, 80, 400, 80, 400, 320, 80, 320, 80, 80};
  const std::vector<int32_t> back = {60, 100, 450, 160, 60, 220};
  Eevg_ArrowEnd filled{60 * M_PI / 180, 30 * M_PI / 180, 4, 1, 0}, hollow{60 * M_PI / 180, 30 * M_PI / 180, 4, 0, 0};
  struct Case {
    const char *name;
    int32_t width, join, ends;
    std::vector<int32_t> dashes;
    const std::vector<int32_t> &points;
    int32_t applyLineEnds = 1;
    double window[4] = {0, 0, 63, 47};
    Eevg_ArrowEnd *arrow = nullptr;
  } cases[] = {
      {"mitre join, width 10", 80, EEVG_MITRE_JOIN, EEVG_BUTT_END, {}, corner},
      {"round join and ends, width 10", 80, EEVG_ROUND_JOIN, EEVG_ROUND_END, {}, corner},
      {"bevel joins, square ends, width 10", 80, EEVG_BEVEL_JOIN, EEVG_SQUARE_END, {}, zigzag},
      {"mitre joins, width 3", 24, EEVG_MITRE_JOIN, EEVG_BUTT_END, {}, zigzag},
      {"round joins, width 3", 24, EEVG_ROUND_JOIN, EEVG_ROUND_END, {}, zigzag},
      {"dashes over the vertices", 80, EEVG_ROUND_JOIN, EEVG_ROUND_END, {100, 40}, zigzag},
      {"dashes with mitre joins, width 3", 24, EEVG_MITRE_JOIN, EEVG_SQUARE_END, {60, 20}, corner},
      {"crossing itself", 80, EEVG_MITRE_JOIN, EEVG_SQUARE_END, {}, crossing},
      {"closed outline", 80, EEVG_MITRE_JOIN, EEVG_BUTT_END, {}, square},
      {"turning back sharply", 80, EEVG_MITRE_JOIN, EEVG_ROUND_END, {}, back},
      {"runs of an outline", 80, EEVG_ROUND_JOIN, EEVG_ROUND_END, {}, zigzag, 0},
      {"clip box through a join", 80, EEVG_MITRE_JOIN, EEVG_BUTT_END, {}, corner, 1, {30, 4, 52, 30}},
      {"clip box through round joins", 80, EEVG_ROUND_JOIN, EEVG_ROUND_END, {}, zigzag, 1, {10, 10, 40, 30}},
      {"arrow heads", 80, EEVG_MITRE_JOIN, EEVG_ARROW_END, {}, zigzag, 1, {0, 0, 63, 47}, &filled},
      {"hollow arrow heads, width 3", 24, EEVG_ROUND_JOIN, EEVG_ARROW_END, {}, back, 1, {0, 0, 63, 47}, &hollow},
      {"one-pixel polyline", 8, EEVG_MITRE_JOIN, EEVG_BUTT_END, {}, zigzag},
      {"one-pixel line crossing itself", 8, EEVG_MITRE_JOIN, EEVG_BUTT_END, {}, crossing},
      {"one-pixel dashes over the vertices", 8, EEVG_MITRE_JOIN, EEVG_BUTT_END, {100, 40}, zigzag},
  };
  auto draw = [](CountingDevice &device, const Case &c, int32_t opacity) {
    // One-pixel lines are walked pixel by pixel where the device has no vector writer.
    if (c.width <= 8) device.canvas.io.putVector = nullptr;
    RasterDrawing drawing(device.canvas);
    Eevg_Coord a{c.window[0], c.window[1]}, b{c.window[2], c.window[3]};
    eevg_SetClipWindow(drawing.get(), &a, &b, nullptr);
    LineState state;
    state.widths = {c.width};
    state.colours = {Eevg_DeviceColor{200, 30, 10, 1, opacity}};
    state.dashes = c.dashes;
    state.startEnd = state.endEnd = state.markEnd = c.ends;
    state.join = c.join;
    state.applyLineEnds = c.applyLineEnds;
    state.arrow = c.arrow;
    state.Apply(drawing.get());
    drawing->wide.mitreLimit = 10;
    ErrorSlot err;
    EXPECT_EQ(Draw(drawing.get(), c.points, &err), 0) << Chain(err.get());
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    CountingDevice plain(64, 48, false);
    draw(plain, c, 255);
    // The pieces do overlap: the opaque line writes some pixels more than once.
    EXPECT_GT(plain.MostWrites(), 1);
    for (const bool runs : {false, true}) {
      SCOPED_TRACE(runs ? "putVectorOpacity" : "putPixelOpacity");
      CountingDevice blending(64, 48, true);
      if (runs)
        blending.canvas.io.putVectorOpacity = [](void *user, const Eevg_Color *color, const double *a,
                                                 const double *b, Eerr_ErrorReport **) -> int32_t {
          for (int32_t x = static_cast<int32_t>(a[0]); x <= static_cast<int32_t>(b[0]); ++x)
            CountingDevice::Of(user).Write(x, static_cast<int32_t>(a[1]), *color);
          return 1;
        };
      draw(blending, c, 120);
      EXPECT_EQ(blending.MostWrites(), 1);
      int32_t differ = 0;
      for (size_t i = 0; i < plain.writes.size(); ++i) differ += (plain.writes[i] > 0) != (blending.writes[i] > 0);
      EXPECT_EQ(differ, 0);
      EXPECT_GT(blending.Writes(), 40);
    }
  }
}

namespace {

// A random polyline of 2 to 12 vertices, in sub-pixels, over a 96 x 72 device and a little past
// its edges.
std::vector<int32_t> RandomPolyline(std::mt19937 &random) {
  auto pick = [&](int32_t lo, int32_t hi) { return std::uniform_int_distribution<int32_t>(lo, hi)(random); };
  std::vector<int32_t> points;
  int32_t x = pick(0, 96 * 8 - 1), y = pick(0, 72 * 8 - 1);
  for (int32_t k = 0, count = pick(2, 12); k < count; ++k) {
    points.push_back(x);
    points.push_back(y);
    x = std::clamp(x + pick(-240, 240), -40, 96 * 8 + 40);
    y = std::clamp(y + pick(-240, 240), -40, 72 * 8 + 40);
  }
  return points;
}

} // namespace

TEST(EevgLine, RandomTranslucentLinesBlendEachPixelOnce) {
  // Random polylines of every width, join, end and dash kind, with and without a clip box, runs
  // of an outline or pieces of their own: translucent on a device that blends, each pixel once,
  // and the pixels those of the line drawn opaque on a device that does not blend.
  std::mt19937 random(20261213);
  auto pick = [&](int32_t lo, int32_t hi) { return std::uniform_int_distribution<int32_t>(lo, hi)(random); };
  const int32_t widths[] = {12, 24, 37, 61, 80, 130};
  const int32_t joins[] = {EEVG_ROUND_JOIN, EEVG_BUTT_JOIN, EEVG_BEVEL_JOIN, EEVG_MITRE_JOIN};
  const int32_t ends[] = {EEVG_ROUND_END, EEVG_BUTT_END, EEVG_SQUARE_END};
  int64_t overlapped = 0;
  for (int32_t round = 0; round < 500; ++round) {
    LineState state;
    state.widths = {widths[pick(0, 5)]};
    state.join = joins[pick(0, 3)];
    state.startEnd = ends[pick(0, 2)];
    state.endEnd = ends[pick(0, 2)];
    state.markEnd = ends[pick(0, 2)];
    if (pick(0, 2) == 0) state.dashes = {pick(20, 160), pick(10, 80)};
    state.applyLineEnds = pick(0, 3) ? 1 : 0;
    const bool boxed = pick(0, 1);
    const std::vector<int32_t> points = RandomPolyline(random);
    SCOPED_TRACE(::testing::Message() << "round " << round);
    std::vector<int32_t> writes[2];
    for (const int32_t blends : {0, 1}) {
      CountingDevice device(96, 72, blends);
      RasterDrawing drawing(device.canvas);
      if (boxed) {
        Eevg_Coord a{13, 9}, b{70, 50};
        eevg_SetClipWindow(drawing.get(), &a, &b, nullptr);
      }
      state.colours = {Eevg_DeviceColor{0, 200, 40, 9, blends ? 120 : 255}};
      state.Apply(drawing.get());
      drawing->wide.mitreLimit = 10;
      ErrorSlot err;
      ASSERT_EQ(Draw(drawing.get(), points, &err), 0) << Chain(err.get());
      writes[blends] = device.writes;
    }
    overlapped += *std::max_element(writes[0].begin(), writes[0].end()) > 1;
    int32_t twice = 0, differ = 0;
    for (size_t i = 0; i < writes[0].size(); ++i) {
      twice += writes[1][i] > 1;
      differ += (writes[0][i] > 0) != (writes[1][i] > 0);
    }
    EXPECT_EQ(twice, 0);
    EXPECT_EQ(differ, 0);
  }
  // Most of the lines have pieces that overlap (and would blend some pixels twice).
  EXPECT_GT(overlapped, 250);
}

TEST(EevgLine, TranslucentTracesBlendEachPixelOnce) {
  // A glyph outline traced translucent, with the one-pixel pen, the 2 x 2 pen or as a wide line:
  // a device that blends gets each pixel of the trace once, on the pixels the opaque trace
  // writes on a device that does not blend.
  const int32_t starts[] = {0, 5, 10};
  const int32_t points[] = {40, 40, 440, 60, 300, 330, 60, 200, 40, 40,          // a ring turning sharply
                            200, 120, 320, 130, 260, 220, 230, 110, 200, 120}; // a ring crossing itself
  for (const int32_t width : {8, 16, 40}) {
    SCOPED_TRACE(width);
    std::vector<int32_t> writes[2];
    for (const int32_t blends : {0, 1}) {
      CountingDevice device(64, 48, blends);
      device.canvas.io.putVector = nullptr;
      RasterDrawing drawing(device.canvas);
      ErrorSlot err;
      const Eevg_DeviceColor colour{0, 200, 40, 9, blends ? 120 : 255};
      ASSERT_EQ(eevg_TracePolygon(WidePenOf(*drawing.get()), 2, starts, points, colour, width, &err), 0)
          << Chain(err.get());
      writes[blends] = device.writes;
    }
    EXPECT_GT(*std::max_element(writes[0].begin(), writes[0].end()), 1);
    EXPECT_EQ(*std::max_element(writes[1].begin(), writes[1].end()), 1);
    int32_t differ = 0;
    for (size_t i = 0; i < writes[0].size(); ++i) differ += (writes[0][i] > 0) != (writes[1][i] > 0);
    EXPECT_EQ(differ, 0);
  }
}

TEST(EevgLine, TranslucentLineRunsReportExhaustedMemory) {
  // The runs a translucent line gathers take memory as the line goes: when it runs out, the line
  // stops with a report, as any failed piece stops it, and the next line draws whole.
  CountingDevice device(64, 48, true);
  RasterDrawing drawing(device.canvas);
  LineState state;
  state.widths = {80};
  state.startEnd = state.endEnd = state.markEnd = EEVG_ROUND_END;
  state.join = EEVG_ROUND_JOIN;
  const std::vector<int32_t> points = {40, 300, 160, 80, 280, 300, 400, 80};
  ErrorSlot err;
  // Drawn opaque first, the line leaves the drawing every other buffer it needs.
  state.colours = {Eevg_DeviceColor{200, 30, 10, 1, 255}};
  state.Apply(drawing.get());
  ASSERT_EQ(Draw(drawing.get(), points, &err), 0) << Chain(err.get());
  state.colours = {Eevg_DeviceColor{200, 30, 10, 1, 120}};
  state.Apply(drawing.get());
  std::fill(device.writes.begin(), device.writes.end(), 0);
  {
    taviron::testing::FailAllocation fail(1);
    EXPECT_EQ(Draw(drawing.get(), points, &err), -1);
  }
  EXPECT_TRUE(Reported(err, "eevg_WideLine", 4, "Unable to draw wide polyline"));
  EXPECT_NE(Chain(err.get()).find("Out of memory for line runs"), std::string::npos) << Chain(err.get());
  ASSERT_EQ(Draw(drawing.get(), points, &err), 0) << Chain(err.get());
  EXPECT_EQ(device.MostWrites(), 1);
}

namespace {

// The device calls and pixels of a line drawing folded into one number (FNV-1a).
struct Fold {
  uint64_t value = 1469598103934665603ull;
  void Add(uint64_t word) {
    for (int i = 0; i < 8; ++i, word >>= 8) value = (value ^ (word & 0xFF)) * 1099511628211ull;
  }
  void Add(const std::string &text) {
    for (unsigned char c : text) value = (value ^ c) * 1099511628211ull;
    Add(uint64_t{0xFF});
  }
};

// Random polylines of the kind maps carry (steps of up to 30 pixels turning any way), at the given
// width (sub-pixels), join, ends and dashes, through the given clip window of a 96 x 72 device.
uint64_t DrawnPolylines(uint32_t seed, int32_t width, int32_t join, int32_t end, bool dashed,
                        const int32_t (&window)[4], int32_t antiAlias) {
  std::mt19937 random(seed);
  Canvas canvas(96, 72);
  canvas.io.getPixel = Canvas::GetPixel;
  canvas.io.putPixel = Canvas::PutPixel;
  canvas.io.putVector = Canvas::PutVector;
  RasterDrawing drawing(canvas, antiAlias);
  Eevg_Coord a{static_cast<double>(window[0]), static_cast<double>(window[1])};
  Eevg_Coord b{static_cast<double>(window[2]), static_cast<double>(window[3])};
  eevg_SetClipWindow(drawing.get(), &a, &b, nullptr);
  LineState state;
  state.widths = {width};
  state.colours = {Eevg_DeviceColor{0, 200, 40, 9, 255}};
  if (dashed) state.dashes = {96, 48};
  state.startEnd = state.endEnd = state.markEnd = end;
  state.join = join;
  state.Apply(drawing.get());
  drawing->wide.mitreLimit = 10;
  for (int32_t line = 0; line < 12; ++line) {
    const std::vector<int32_t> points = RandomPolyline(random);
    ErrorSlot err;
    if (Draw(drawing.get(), points, &err) != 0) {
      ADD_FAILURE() << Chain(err.get());
      return 0;
    }
  }
  Fold fold;
  for (const std::string &call : canvas.log) fold.Add(call);
  for (const Eevg_Color &p : canvas.pixels)
    fold.Add(uint64_t(p.red) | uint64_t(p.green) << 8 | uint64_t(p.blue) << 16 | uint64_t(p.opacity) << 24);
  return fold.value;
}

// Wide lines without anti-aliasing (and a few with it) keep their pictures and the order of their
// device calls: each case against the fold of what it drew when its pictures were checked.
TEST(EevgLine, RandomPolylinesKeepTheirPictures) {
  constexpr int32_t kWhole[4] = {0, 0, 95, 71}, kBox[4] = {13, 9, 70, 50};
  struct Case {
    uint32_t seed;
    int32_t width, join, end;
    bool dashed, boxed;
    int32_t antiAlias;
    uint64_t expected;
  } cases[] = {
      {1, 24, EEVG_ROUND_JOIN, EEVG_ROUND_END, false, false, 0, 0x76d21cb583ad85e3ull},
      {2, 24, EEVG_ROUND_JOIN, EEVG_ROUND_END, true, false, 0, 0x64c888385c9ee2cull},
      {3, 24, EEVG_MITRE_JOIN, EEVG_BUTT_END, false, false, 0, 0xfd632ee2fb18d868ull},
      {4, 24, EEVG_MITRE_JOIN, EEVG_BUTT_END, true, true, 0, 0x26214580d3952ba8ull},
      {5, 80, EEVG_ROUND_JOIN, EEVG_ROUND_END, false, false, 0, 0x591ef9c18c0b82bull},
      {6, 80, EEVG_ROUND_JOIN, EEVG_ROUND_END, true, true, 0, 0xf937213053511b68ull},
      {7, 80, EEVG_MITRE_JOIN, EEVG_BUTT_END, false, true, 0, 0x1b723af0bbf97037ull},
      {8, 80, EEVG_MITRE_JOIN, EEVG_BUTT_END, true, false, 0, 0x301db80704bfc64ull},
      {9, 37, EEVG_BEVEL_JOIN, EEVG_SQUARE_END, false, false, 0, 0xeacbac728e487c1ull},
      {10, 37, EEVG_ROUND_JOIN, EEVG_SQUARE_END, true, true, 0, 0xfeb578127b8c3414ull},
      {11, 20, EEVG_ROUND_JOIN, EEVG_ROUND_END, false, true, 0, 0x3da8b4b787322075ull},
      {12, 130, EEVG_ROUND_JOIN, EEVG_ROUND_END, false, false, 0, 0x8016ee578e3dfecull},
      {13, 130, EEVG_BEVEL_JOIN, EEVG_BUTT_END, true, false, 0, 0x843a261f76a8cf62ull},
      {14, 61, EEVG_ROUND_JOIN, EEVG_BUTT_END, false, false, 0, 0x8cf7c478a5bfb6ull},
      {15, 24, EEVG_ROUND_JOIN, EEVG_ROUND_END, false, false, 1, 0x5cac46d98b804fceull},
      {16, 80, EEVG_ROUND_JOIN, EEVG_ROUND_END, true, true, 1, 0x6b338b8da747800ull},
  };
  for (const Case &c : cases) {
    const uint64_t got = DrawnPolylines(c.seed, c.width, c.join, c.end, c.dashed, c.boxed ? kBox : kWhole, c.antiAlias);
    EXPECT_EQ(got, c.expected) << "case " << c.seed << ": 0x" << std::hex << got << "ull";
  }
}

} // namespace

namespace {

// One kind of wide aliased line drawn over widths of 2 to 20 pixels (and odd sub-pixel widths
// between), its points at every sub-pixel offset, dashed at several phases: the device calls
// and pixels of all of it folded into one number. The polyline turns both ways, sharply and
// hardly at all, and holds very short segments, a repeated point and a segment back on itself.
uint64_t DrawnWidthsAndOffsets(int32_t join, int32_t end, bool dashed, int32_t applyLineEnds) {
  Canvas canvas(64, 48);
  canvas.io.getPixel = Canvas::GetPixel;
  canvas.io.putPixel = Canvas::PutPixel;
  canvas.io.putVector = Canvas::PutVector;
  RasterDrawing drawing(canvas, 0);
  LineState state;
  state.colours = {Eevg_DeviceColor{0, 90, 160, 4, 255}};
  state.startEnd = state.endEnd = state.markEnd = end;
  state.join = join;
  state.applyLineEnds = applyLineEnds;
  if (dashed) state.dashes = {40, 17, 9, 23};
  const std::vector<int32_t> shape = {40,  60,  200, 70,  203, 72,  204, 72,  204, 72,  330, 260,
                                      120, 240, 118, 330, 119, 331, 300, 330, 180, 330, 420, 150};
  Fold fold;
  for (int32_t width = 16; width <= 160; width += 5) {
    state.widths = {width};
    state.Apply(drawing.get());
    drawing->wide.mitreLimit = 4;
    for (int32_t offset = 0; offset < 8; ++offset) {
      drawing->line.dashPhase = dashed ? 11.0 * offset : 0;
      std::vector<int32_t> points = shape;
      for (size_t i = 0; i < points.size(); ++i) points[i] += i % 2 ? (offset * 3) % 8 : offset;
      std::fill(canvas.pixels.begin(), canvas.pixels.end(), Eevg_Color{});
      canvas.log.clear();
      ErrorSlot err;
      if (Draw(drawing.get(), points, &err) != 0) {
        ADD_FAILURE() << Chain(err.get());
        return 0;
      }
      // A single segment of one or two sub-pixels and one of none.
      for (const std::vector<int32_t> &tiny : {std::vector<int32_t>{250 + offset, 40, 251 + offset, 41},
                                               std::vector<int32_t>{300, 30 + offset, 300, 30 + offset}})
        if (Draw(drawing.get(), tiny, &err) != 0) {
          ADD_FAILURE() << Chain(err.get());
          return 0;
        }
      for (const std::string &call : canvas.log) fold.Add(call);
      for (const Eevg_Color &p : canvas.pixels)
        fold.Add(uint64_t(p.red) | uint64_t(p.green) << 8 | uint64_t(p.blue) << 16 | uint64_t(p.opacity) << 24);
    }
  }
  return fold.value;
}

// Wide aliased lines keep their pictures and device calls at every width, offset and dash phase,
// for each join and end, as polylines (each piece with its own ends) and as outlines gathered into
// runs: each kind against the fold of what it drew when its pictures were checked.
TEST(EevgLine, WideLinesKeepTheirPicturesAtEveryWidthAndOffset) {
  struct Case {
    int32_t join, end;
    bool dashed;
    int32_t applyLineEnds;
    uint64_t expected;
  } cases[] = {
      {EEVG_ROUND_JOIN, EEVG_ROUND_END, false, 1, 0x820fb89e5d8ec83eull},
      {EEVG_ROUND_JOIN, EEVG_ROUND_END, true, 1, 0x214390302020328bull},
      {EEVG_MITRE_JOIN, EEVG_BUTT_END, false, 1, 0x50a7e952848ebe11ull},
      {EEVG_MITRE_JOIN, EEVG_BUTT_END, true, 1, 0x2240455a2b94899cull},
      {EEVG_ROUND_JOIN, EEVG_BUTT_END, true, 1, 0x3b466ee38f0291e1ull},
      {EEVG_MITRE_JOIN, EEVG_ROUND_END, true, 1, 0x7a88b8cca305c64dull},
      {EEVG_BEVEL_JOIN, EEVG_SQUARE_END, false, 1, 0x29cb76057782b6f1ull},
      {EEVG_BEVEL_JOIN, EEVG_SQUARE_END, true, 1, 0xa690e92ae3c2a38ull},
      {EEVG_ROUND_JOIN, EEVG_ROUND_END, false, 0, 0x756fc9b59aa42f90ull},
      {EEVG_MITRE_JOIN, EEVG_BUTT_END, false, 0, 0x1913f0a95daadc4aull},
      {EEVG_MITRE_JOIN, EEVG_SQUARE_END, true, 0, 0xccab261635244173ull},
  };
  for (const Case &c : cases) {
    const uint64_t got = DrawnWidthsAndOffsets(c.join, c.end, c.dashed, c.applyLineEnds);
    EXPECT_EQ(got, c.expected) << "join " << c.join << " end " << c.end << (c.dashed ? " dashed" : "")
                               << " applyLineEnds " << c.applyLineEnds << ": 0x" << std::hex << got << "ull";
  }
}

} // namespace
