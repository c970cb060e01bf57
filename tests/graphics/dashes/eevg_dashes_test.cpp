// Wide dashed lines against cairo: every mark takes the line's mark end as its cap at both ends,
// as cairo caps every dash with the line's cap, so a space narrower than the width closes under
// round and square caps and stays open under butt caps.
#include <cairo.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "raster_testing.h"

namespace taviron::graphics::testing {
namespace {

constexpr int32_t kWidth = 220, kHeight = 60;

struct Mark {
  int32_t from, to;
};

// The runs of set pixels along image row `row` (counted from the top) for which set(x) holds.
template <class Set> std::vector<Mark> Runs(Set set) {
  std::vector<Mark> runs;
  for (int32_t x = 0; x < kWidth; ++x) {
    if (!set(x)) continue;
    int32_t end = x;
    while (end + 1 < kWidth && set(end + 1)) ++end;
    runs.push_back({x, end});
    x = end;
  }
  return runs;
}

std::string Text(const std::vector<Mark> &runs) {
  std::string text;
  for (const Mark &r : runs) text += std::to_string(r.from) + "-" + std::to_string(r.to) + " ";
  return text;
}

// The renderer's line from (x0, y) to (x1, y), world units being pixels, y upward: the runs of its
// middle row.
std::vector<Mark> Ours(double width, double mark, double space, int32_t cap, double x0, double x1, double y) {
  Canvas canvas(kWidth, kHeight);
  canvas.io.putPixel = Canvas::PutPixel;
  canvas.io.putVector = Canvas::PutVector;
  RasterDrawing drawing(canvas);
  drawing->line.lineWidthUnit = 1;
  Eevg_LineStyle *style = eevg_LineStyleCreate(nullptr);
  eevg_LineCompositionCreate(1, &style->composition, nullptr);
  style->composition.data[0].color = eevg_ColorCreate(nullptr);
  *style->composition.data[0].color = {0, 0, 0, 0, 255};
  style->composition.data[0].width = width;
  style->startLineEnd = style->endLineEnd = style->markEnd = cap;
  style->lineJoin = EEVG_BUTT_JOIN;
  eevg_LinePatternSetValues(&style->pattern, 0, mark, space, nullptr);
  Efga_CoordinateBlock *block = efga_BaseCoordBlockCreate(2, 2, 1, 10, nullptr);
  auto *values = reinterpret_cast<double *>(block->parts[0]->origin);
  values[0] = x0, values[1] = y, values[2] = x1, values[3] = y;
  ErrorSlot err;
  EXPECT_EQ(eevg_DrawPolyLine(drawing.get(), style, 0, block, &err), 0) << Chain(err.get());
  efga_CoordBlockDelete(block, nullptr);
  eevg_LineStyleFree(&style);
  const auto row = static_cast<int32_t>(y);
  return Runs([&](int32_t x) { return canvas.Set(x, row); });
}

// cairo's drawing of the same line, without anti-aliasing, on pixel centres as ours.
std::vector<Mark> Cairo(double width, double mark, double space, cairo_line_cap_t cap, double x0, double x1, double y) {
  cairo_surface_t *surface = cairo_image_surface_create(CAIRO_FORMAT_A8, kWidth, kHeight);
  cairo_t *cr = cairo_create(surface);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  cairo_set_line_width(cr, width);
  cairo_set_line_cap(cr, cap);
  const double dashes[] = {mark, space};
  cairo_set_dash(cr, dashes, 2, 0);
  const double row = kHeight - 1 - y;
  cairo_move_to(cr, x0 + 0.5, row + 0.5);
  cairo_line_to(cr, x1 + 0.5, row + 0.5);
  cairo_stroke(cr);
  cairo_surface_flush(surface);
  const unsigned char *data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  const auto line = static_cast<int32_t>(row);
  std::vector<Mark> runs = Runs([&](int32_t x) { return data[line * stride + x] > 127; });
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  return runs;
}

TEST(EevgDashes, WideDashesTakeTheLinesCapAsCairoDoes) {
  // The font list of the renderer's tests, in the data folder of the folder above this one.
  const std::string data = TAVIRON_TEST_DATA_DIR;
  taviron::testing::ScopedEnv fonts("NORIX_FONT_PATH", (data.substr(0, data.rfind("/dashes/data")) + "/data/fonts").c_str());
  struct Case {
    const char *name;
    int32_t cap;
    cairo_line_cap_t cairoCap;
    size_t runs; // of the middle row
  };
  // A line 8 wide dashed 12, 6 from x 20 to 196: ten marks, spaces narrower than the width. (The
  // line ends inside a space: cairo, unlike the renderer, adds a mark of no length where a line
  // ends exactly at the end of a space.)
  const Case cases[] = {{"butt", EEVG_BUTT_END, CAIRO_LINE_CAP_BUTT, 10},
                        {"round", EEVG_ROUND_END, CAIRO_LINE_CAP_ROUND, 1},
                        {"square", EEVG_SQUARE_END, CAIRO_LINE_CAP_SQUARE, 1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<Mark> ours = Ours(8, 12, 6, c.cap, 20, 196, 30);
    const std::vector<Mark> theirs = Cairo(8, 12, 6, c.cairoCap, 20, 196, 30);
    EXPECT_EQ(ours.size(), c.runs) << Text(ours);
    ASSERT_EQ(ours.size(), theirs.size()) << "ours " << Text(ours) << "cairo " << Text(theirs);
    // The same marks to a pixel (the renderer widens a line without anti-aliasing to whole pixels).
    for (size_t i = 0; i < ours.size(); ++i) {
      EXPECT_LE(std::abs(ours[i].from - theirs[i].from), 1) << "ours " << Text(ours) << "cairo " << Text(theirs);
      EXPECT_LE(std::abs(ours[i].to - theirs[i].to), 1) << "ours " << Text(ours) << "cairo " << Text(theirs);
    }
  }
  // Spaces wider than the width stay open under round caps too.
  const std::vector<Mark> ours = Ours(8, 12, 14, EEVG_ROUND_END, 20, 196, 30);
  const std::vector<Mark> theirs = Cairo(8, 12, 14, CAIRO_LINE_CAP_ROUND, 20, 196, 30);
  EXPECT_EQ(ours.size(), 7u) << Text(ours);
  EXPECT_EQ(ours.size(), theirs.size()) << "ours " << Text(ours) << "cairo " << Text(theirs);
}

} // namespace
} // namespace taviron::graphics::testing
