// Print panels against the map they cut: every dot of the map on exactly one page's data window,
// no page without data, each page window holding its data window within the two-centimetre
// overlap and the printable area, and the best fit agreeing with the split. Checked on the
// layouts that went wrong and on several hundred random maps, printers and layouts.
#include "emap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "ownership.h"
#include "taviron_testing.h"

namespace {

namespace lower = taviron::lower;
using taviron::testing::Chain;
using taviron::testing::ErrorSlot;
using Header = lower::Owned<Emap_PlotFileHeader, emap_PlotFileHeaderDelete>;
using Composition = lower::Owned<Emap_Composition, emap_CompositionDelete>;
using Set = lower::Owned<Emap_PanelSet, emap_PanelsDelete>;

struct Printer {
  uint32_t tw, th;   // printable dots, 0 unbounded
  double dW, dH;     // dots per metre
  uint16_t postScript;
};

struct Trial {
  Printer printer;
  double w, h; // metres
  int32_t mode;
  int32_t abutting;
};

std::string Describe(const Trial &t) {
  std::ostringstream out;
  out.precision(17);
  out << "printer " << t.printer.tw << " x " << t.printer.th << " dots at " << t.printer.dW << " x " << t.printer.dH
      << " dots/m, PostScript " << t.printer.postScript << "; map " << t.w << " x " << t.h << " m; mode " << t.mode
      << (t.abutting ? ", abutting" : "");
  return out.str();
}

Header Make(const Printer &p) {
  Header header(emap_PlotFileHeaderCreate(nullptr));
  header->totalWidthDots = p.tw;
  header->totalHeightDots = p.th;
  header->dotsDensityWidth = p.dW;
  header->dotsDensityHeight = p.dH;
  header->mediaWidth = 0.2;
  header->mediaHeight = 0.3;
  header->postScriptLevel = p.postScript;
  return header;
}

Composition Page(double w, double h) {
  return Composition(emap_CompositionCreate(nullptr, nullptr, w, h, "meters", 255, 255, 255, nullptr));
}

// The dots a length takes at a density: whole dots cover it.
int64_t Dots(double metres, double density) {
  const double product = metres * density, nearest = std::round(product);
  return static_cast<int64_t>(std::fabs(product - nearest) < 1e-6 ? nearest : std::ceil(product));
}

int64_t TwoCentimetres(double density) { return std::llround(0.02 * density); }

int32_t Pages(const Printer &p, double w, double h, int32_t mode) {
  Header header = Make(p);
  Composition page = Page(w, h);
  ErrorSlot err;
  Set set(emap_PanelsSplit(header.get(), page.get(), 0, nullptr, 0, 0, 0, mode, 0, 1, &err));
  return set ? set->count : -1;
}

::testing::AssertionResult Tiles(const Trial &t) {
  auto fail = [&]() { return ::testing::AssertionFailure() << Describe(t) << ": "; };
  Header header = Make(t.printer);
  Composition page = Page(t.w, t.h);
  ErrorSlot err;
  Set set(emap_PanelsSplit(header.get(), page.get(), 0, nullptr, 0, t.abutting, 0, t.mode, 0, 1, &err));
  if (!set) return fail() << "no panels: " << Chain(err);
  const int32_t n = set->count;
  if (n < 1 || n != set->columns * set->rows) return fail() << n << " panels in " << set->columns << " x " << set->rows;
  const bool turned = set->panels[0]->turned != 0, pageTurned = turned && t.printer.postScript != 0;
  // A turned page exchanges the printer's axes; a turned map lies with its height across.
  const Printer p = t.printer;
  const bool exchanged = header->dotsDensityWidth == p.dH && header->dotsDensityHeight == p.dW &&
                         header->totalWidthDots == p.th && header->totalHeightDots == p.tw;
  const bool kept = header->dotsDensityWidth == p.dW && header->dotsDensityHeight == p.dH &&
                    header->totalWidthDots == p.tw && header->totalHeightDots == p.th;
  if (pageTurned ? !exchanged : !kept) return fail() << "the header's axes do not follow the layout";
  const bool mapTurned = turned && !pageTurned;
  const int64_t W = Dots(mapTurned ? t.h : t.w, header->dotsDensityWidth);
  const int64_t H = Dots(mapTurned ? t.w : t.h, header->dotsDensityHeight);
  const int64_t ow = TwoCentimetres(header->dotsDensityWidth), oh = TwoCentimetres(header->dotsDensityHeight);
  const int64_t TW = header->totalWidthDots, TH = header->totalHeightDots;
  int64_t area = 0;
  std::vector<Emap_PanelWindow> data;
  for (int32_t i = 0; i < n; ++i) {
    const Emap_Panel &panel = *set->panels[i];
    const Emap_PanelWindow d = *panel.dataWindow, g = *panel.pageWindow;
    auto at = [&]() {
      return fail() << (turned ? "turned, " : "upright, ") << "map " << W << " x " << H << " dots, panel " << i
                    << " of " << n << ": data (" << d.x << ", " << d.y << ", " << d.width << ", " << d.height
                    << "), page (" << g.x << ", " << g.y << ", " << g.width << ", " << g.height << "): ";
    };
    if (panel.turned != set->panels[0]->turned) return at() << "turned unlike the first";
    if (d.width <= 0 || d.height <= 0) return at() << "a page without data";
    if (d.x < 0 || d.y < 0 || d.x + int64_t{d.width} > W || d.y + int64_t{d.height} > H)
      return at() << "data outside the map";
    if (g.x > d.x || g.y > d.y || g.x + int64_t{g.width} < d.x + int64_t{d.width} ||
        g.y + int64_t{g.height} < d.y + int64_t{d.height})
      return at() << "the page window does not hold the data window";
    if (d.x - g.x > ow || g.x + int64_t{g.width} - d.x - d.width > ow || d.y - g.y > oh ||
        g.y + int64_t{g.height} - d.y - d.height > oh)
      return at() << "the page reaches past the overlap";
    if (t.abutting && n > 1 && (g.x != d.x || g.y != d.y || g.width != d.width || g.height != d.height))
      return at() << "abutting pages overlap";
    if ((TW && g.width > TW) || (TH && g.height > TH)) return at() << "the page is larger than the printable area";
    if (g.width > int64_t{header->mapWidth} || g.height > int64_t{header->mapHeight})
      return at() << "the page is larger than the header's page of " << header->mapWidth << " x " << header->mapHeight;
    area += int64_t{d.width} * d.height;
    data.push_back(d);
  }
  for (std::size_t i = 0; i < data.size(); ++i)
    for (std::size_t j = i + 1; j < data.size(); ++j) {
      const Emap_PanelWindow &a = data[i], &b = data[j];
      if (a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height)
        return fail() << "the data windows of panels " << i << " and " << j << " overlap";
    }
  if (area != W * H) return fail() << "the data windows cover " << area << " of the map's " << W * H << " dots";

  // The best fit: the composition at that scale is one page, a thousandth more is not.
  const double fit = emap_BestFit(Make(p).get(), page.get(), t.mode, &err);
  if (fit > 0) {
    if (Pages(p, t.w * fit, t.h * fit, t.mode) != 1)
      return fail() << "the best fit " << fit << " takes " << Pages(p, t.w * fit, t.h * fit, t.mode) << " pages";
    const double more = fit + 0.001;
    if (Pages(p, t.w * more, t.h * more, t.mode) == 1) return fail() << "the best fit " << fit << " is not the best";
  } else if (p.tw != 0 && Pages(p, t.w * 0.001, t.h * 0.001, t.mode) == 1) {
    return fail() << "no best fit, yet a thousandth of the map fits one page";
  }
  return ::testing::AssertionSuccess();
}

// The layouts that lost part of the map, made blank pages or disagreed with the best fit.
TEST(EmapPanelsTiling, TurnedLayoutsCoverTheMap) {
  const Trial trials[] = {
      // A printer narrower than the overlap across, wider down: abutting across, the map turned.
      {{150, 1500, 10000, 10000, 0}, 0.10, 0.20, EMAP_PANELS_TURNED, 0},
      {{1500, 150, 10000, 10000, 0}, 0.20, 0.10, EMAP_PANELS_TURNED, 0},
      {{150, 1500, 10000, 10000, 0}, 0.30, 0.05, EMAP_PANELS_CHOOSE, 0},
      // A PostScript device with no height bound: the page turned.
      {{1000, 0, 10000, 10000, 2}, 0.30, 0.15, EMAP_PANELS_CHOOSE, 0},
      {{1500, 0, 10000, 10000, 2}, 0.15, 0.30, EMAP_PANELS_TURNED, 0},
      // No width bound: as many pages as the map needs.
      {{0, 300, 10000, 10000, 0}, 0.05, 0.20, EMAP_PANELS_TURNED, 0},
      {{0, 1500, 10000, 10000, 0}, 0.30, 0.15, EMAP_PANELS_TURNED, 0},
      {{0, 1500, 10000, 10000, 2}, 0.30, 0.15, EMAP_PANELS_TURNED, 0},
      // Densities more than twice apart.
      {{1500, 1500, 4000, 10000, 0}, 0.50, 0.60, EMAP_PANELS_TURNED, 0},
      {{1500, 1500, 10000, 4000, 2}, 0.50, 0.60, EMAP_PANELS_TURNED, 0},
      // The best fit of a turned layout with unequal densities.
      {{1000, 1000, 10000, 20000, 0}, 0.20, 0.10, EMAP_PANELS_CHOOSE, 0},
      {{1000, 1000, 10000, 20000, 2}, 0.20, 0.10, EMAP_PANELS_TURNED, 0},
      {{1500, 3000, 10000, 20000, 2}, 0.10, 0.20, EMAP_PANELS_CHOOSE, 1},
  };
  for (const Trial &t : trials) EXPECT_TRUE(Tiles(t));
}

// Random maps, printers and layouts from a fixed seed.
TEST(EmapPanelsTiling, RandomLayoutsCoverTheMap) {
  std::mt19937 random(20261212);
  auto uniform = [&](double low, double high) { return low + (high - low) * (random() / 4294967296.0); };
  auto pick = [&](uint32_t n) { return static_cast<int32_t>(random() % n); };
  // A printable length below the overlap, above it, or none.
  auto side = [&](double density) -> uint32_t {
    const auto overlap = static_cast<uint32_t>(TwoCentimetres(density));
    switch (pick(5)) {
    case 0: return 0;
    case 1: return 1 + static_cast<uint32_t>(pick(overlap));
    default: return overlap + 1 + static_cast<uint32_t>(pick(4000));
    }
  };
  int failures = 0;
  for (int trial = 0; trial < 600 && failures < 10; ++trial) {
    Trial t{};
    t.printer.dW = 100 * uniform(20, 400);
    t.printer.dH = pick(2) ? t.printer.dW : t.printer.dW * uniform(0.25, 4);
    t.printer.tw = side(t.printer.dW);
    t.printer.th = side(t.printer.dH);
    t.printer.postScript = pick(2) ? 2 : 0;
    t.mode = pick(3);
    t.abutting = pick(4) == 0;
    // The map up to about seven of the printer's shortest steps along either side.
    int64_t step = 20000;
    for (const auto &[total, density] : {std::pair{t.printer.tw, t.printer.dW}, std::pair{t.printer.th, t.printer.dH}}) {
      if (total == 0) continue;
      const int64_t overlap = TwoCentimetres(density);
      step = std::min<int64_t>(step, total > overlap ? total - overlap : total);
    }
    const double longest = 7.0 * static_cast<double>(step) / std::max(t.printer.dW, t.printer.dH);
    t.w = longest * uniform(0.02, 1);
    t.h = longest * uniform(0.02, 1);
    const ::testing::AssertionResult result = Tiles(t);
    EXPECT_TRUE(result) << "trial " << trial;
    if (!result) ++failures;
  }
}

} // namespace
