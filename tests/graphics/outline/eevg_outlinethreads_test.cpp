// Outline fonts loaded and drawn by several threads at once (scripts/test --tsan runs this under
// ThreadSanitizer).
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "eevg.h"
#include "eevg_internal.h"
#include "outline_testing.h"

namespace {

using namespace taviron::graphics::testing;

constexpr int kThreads = 8;

// The text of a thread drawn in the named font, which the drawing loads into the table.
OutlineCanvas Draw(FontTable &fonts, const std::string &font) {
  OutlineCanvas canvas;
  OutlineDrawing drawing(canvas);
  drawing->control = fonts.Control();
  Style style(font);
  ErrorSlot err;
  const Eevg_Coord at{20, 200};
  EXPECT_EQ(eevg_DrawTextOTL(drawing.get(), style.get(), &at, "HIT op`", &err), 0) << font << Chain(err.get());
  return canvas;
}

int32_t Differences(const OutlineCanvas &a, const OutlineCanvas &b) {
  int32_t n = 0;
  for (std::size_t i = 0; i < a.pixels.size(); ++i)
    n += a.pixels[i].opacity != b.pixels[i].opacity || a.pixels[i].red != b.pixels[i].red;
  return n;
}

TEST(RendererThreads, OutlineFontsLoadAndDrawFromSeveralThreadsAtOnce) {
  // Each thread loads every font, in an order of its own, into one table with room for them all,
  // then draws with a font of its own while others still load: each font takes one slot, every
  // thread is given that slot, and every picture is the one drawn alone.
  std::vector<std::string> names;
  for (int t = 0; t < kThreads; ++t) names.push_back(WriteFont("threads" + std::to_string(t) + ".otl", BlockFont()));
  OutlineCanvas alone = [&] {
    FontTable fonts(1, eevg_FFReference);
    return Draw(fonts, names[0]);
  }();
  ASSERT_GT(alone.Count(kBlack), 100);
  for (int round = 0; round < 5; ++round) {
    FontTable fonts(kThreads, eevg_FFReference);
    std::vector<OutlineCanvas> canvases(kThreads);
    LoadFromThreads(fonts, names, kThreads, [&](int t, int k) {
      if (k == t) canvases[t] = Draw(fonts, names[t]);
    });
    for (int i = 0; i < kThreads; ++i) EXPECT_EQ(Differences(canvases[i], alone), 0) << "thread " << i;
    if (HasFailure()) break;
  }
}

} // namespace
