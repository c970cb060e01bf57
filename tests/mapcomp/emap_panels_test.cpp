// Print panels: upright and turned grids with their overlap, the header they change, names,
// printers too small for the overlap, the page count of a composition file and the best fit.
#include "emap.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "emsc.h"
#include "estr.h"
#include "ownership.h"
#include "taviron_testing.h"

namespace {

namespace lower = taviron::lower;
using taviron::testing::Chain;
using taviron::testing::ErrorSlot;
using taviron::testing::Reported;
using Header = lower::Owned<Emap_PlotFileHeader, emap_PlotFileHeaderDelete>;
using Composition = lower::Owned<Emap_Composition, emap_CompositionDelete>;
using Set = lower::Owned<Emap_PanelSet, emap_PanelsDelete>;

// A printer of tw by th dots at the densities given in dots per centimetre.
Header Printer(uint32_t tw, uint32_t th, double perCmWide, double perCmHigh, uint16_t postScriptLevel = 0) {
  // Densities are stored in dots per metre, hence the factor of 100: 200 dots per cm becomes
  // 20000. The two media sizes differ on purpose, so that an exchange of width and height shows up
  // in a test. A total of 0 dots stands for an axis without a limit.
  Header header(emap_PlotFileHeaderCreate(nullptr));
  header->totalWidthDots = tw;
  header->totalHeightDots = th;
  header->dotsDensityWidth = 100 * perCmWide;
  header->dotsDensityHeight = 100 * perCmHigh;
  header->mediaWidth = 0.2;
  header->mediaHeight = 0.3;
  header->postScriptLevel = postScriptLevel;
  emif_EmifStringFromString(&header->unitType, "meters");
  return header;
}

// Sizes come in centimetres and are handed on in metres, so 20 becomes 0.2. Zero and negative
// sizes pass through unchecked, because several tests need compositions that the splitter refuses
// or finds empty.
Composition Page(double widthCm, double heightCm) {
  return Composition(
      emap_CompositionCreate(nullptr, nullptr, widthCm / 100, heightCm / 100, "meters", 255, 255, 255, nullptr));
}

// Gathers the four numbers of a panel window, so that one defaulted comparison covers them all and
// a test can list its expected windows as plain braces.
struct Window {
  int32_t x, y, width, height;
  bool operator==(const Window &) const = default;
};
Window Of(const Emap_PanelWindow *w) { return {w->x, w->y, w->width, w->height}; }
// Lets a failed expectation print the four numbers. It has to sit in the same namespace as Window
// for GoogleTest to find it by argument lookup.
std::ostream &operator<<(std::ostream &out, const Window &w) {
  return out << "(" << w.x << ", " << w.y << ", " << w.width << ", " << w.height << ")";
}

// The map is 2000 by 1000 dots. An overlap of 1 cm, 100 dots, on both sides leaves 1300 of the
// printer's 1500 for data, so the columns carry 1300 and 700 and one row is enough. Turned, the
// map would need two panels as well, and on such a tie it stays upright.
TEST(EmapPanels, AWideMapTakesTwoOverlappingPanels) {
  Header header = Printer(1500, 1500, 100, 100);
  Composition page = Page(20, 10);
  ErrorSlot err;
  Set set(emap_PanelsSplit(header.get(), page.get(), 7, "plot", 9, 0, 1, EMAP_PANELS_CHOOSE, 0, 1.5, &err));
  ASSERT_TRUE(set) << Chain(err);
  ASSERT_EQ(set->count, 2);
  EXPECT_EQ(set->columns, 2);
  EXPECT_EQ(set->rows, 1);
  // Once the map is split, the header carries the full printer size as its map size, not the size
  // of the map or of one panel.
  EXPECT_EQ(header->mapWidth, 1500u);
  EXPECT_EQ(header->mapHeight, 1500u);
  const Window data[] = {{0, 0, 1300, 1000}, {1300, 0, 700, 1000}};
  // A page window is the data window grown by 100 dots on each side. The second starts at 1300 -
  // 100 = 1200 and is 700 + 200 = 900 wide; negative origins are therefore normal.
  const Window pages[] = {{-100, -100, 1500, 1200}, {1200, -100, 900, 1200}};
  for (int32_t i = 0; i < 2; ++i) {
    const Emap_Panel &panel = *set->panels[i];
    SCOPED_TRACE(i);
    EXPECT_EQ(Of(panel.dataWindow), data[i]);
    EXPECT_EQ(Of(panel.pageWindow), pages[i]);
    EXPECT_EQ(panel.index, i);
    EXPECT_EQ(panel.count, 2);
    EXPECT_EQ(panel.columns, 2);
    EXPECT_EQ(panel.turned, 0);
    EXPECT_EQ(panel.firstValue, 7);
    EXPECT_EQ(panel.secondValue, 9);
    EXPECT_EQ(panel.scale, 1.5);
    // Panels point at the caller's header and composition and do not own them. Both are declared
    // before the set here, so they are destroyed after it.
    EXPECT_EQ(panel.header, header.get());
    EXPECT_EQ(panel.composition, page.get());
    EXPECT_EQ(panel.unitType.string, header->unitType.string);
    EXPECT_EQ(std::string(panel.name), "plot.panel_" + std::to_string(i));
  }
}

// Layouts by size, printer and mode: the grid, whether it is turned, and the page size.
TEST(EmapPanels, LayoutsFollowTheMapThePrinterAndTheMode) {
  // Each row gives the input, then the expected grid, then the header's map size, which is the
  // map's own when one panel holds it and the printer's when it is split. For "upright only", 2000
  // dots down at 1000 - 200 = 800 a panel make three rows. At 150 dots the overlap of 200 would
  // leave nothing, so it is dropped and 1000 / 150 rounds up to 7 each way.
  struct Case {
    const char *what;
    double widthCm, heightCm;
    uint32_t tw, th;
    int32_t mode;
    int32_t columns, rows, turned;
    uint32_t mapWidth, mapHeight;
    Window firstData;
  } cases[] = {
      {"fits", 10, 12, 1500, 1500, EMAP_PANELS_CHOOSE, 1, 1, 0, 1000, 1200, {0, 0, 1000, 1200}},
      {"fits upright", 10, 12, 1500, 1500, EMAP_PANELS_UPRIGHT, 1, 1, 0, 1000, 1200, {0, 0, 1000, 1200}},
      {"tall across an unbounded roll", 5, 10, 1500, 0, EMAP_PANELS_CHOOSE, 1, 1, 1, 1000, 500, {0, 0, 1000, 500}},
      {"unbounded", 300, 200, 0, 0, EMAP_PANELS_CHOOSE, 1, 1, 0, 30000, 20000, {0, 0, 30000, 20000}},
      {"upright only", 10, 20, 1500, 1000, EMAP_PANELS_UPRIGHT, 1, 3, 0, 1500, 1000, {0, 0, 1000, 800}},
      {"printer smaller than the overlap", 10, 10, 150, 150, EMAP_PANELS_CHOOSE, 7, 7, 0, 150, 150,
       {0, 0, 150, 150}},
      {"no map", 0, 10, 1500, 1500, EMAP_PANELS_CHOOSE, 0, 0, 0, 0, 0, {}},
      {"another mode", 300, 200, 1500, 1500, 7, 1, 1, 0, 30000, 20000, {0, 0, 30000, 20000}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Header header = Printer(c.tw, c.th, 100, 100);
    Composition page = Page(c.widthCm, c.heightCm);
    ErrorSlot err;
    Set set(emap_PanelsSplit(header.get(), page.get(), 0, "plot", 0, 0, 1, c.mode, 0, 1, &err));
    ASSERT_TRUE(set) << Chain(err);
    EXPECT_EQ(set->columns, c.columns);
    EXPECT_EQ(set->rows, c.rows);
    ASSERT_EQ(set->count, c.columns * c.rows);
    // A map without width gives a valid set with no panels, so there is no first panel to look at
    // and the rest of that row is not compared.
    if (set->count == 0) continue;
    EXPECT_EQ(set->panels[0]->turned, c.turned);
    EXPECT_EQ(header->mapWidth, c.mapWidth);
    EXPECT_EQ(header->mapHeight, c.mapHeight);
    EXPECT_EQ(Of(set->panels[0]->dataWindow), c.firstData);
    if (set->count == 1) {
      EXPECT_STREQ(set->panels[0]->name, "plot"); // the base name kept
    }
  }
}

// Turning in mode 2: a PostScript device turns the page (the header's sizes are exchanged),
// another device turns the map. Each length of the map is counted at the density of the
// printer's axis it lies along, and the overlap belongs to that axis too.
TEST(EmapPanels, ModeTwoTurnsThePageOrTheMap) {
  Composition page = Page(10, 20);
  ErrorSlot err;
  // After the exchange the page is 3000 by 1500 dots with overlaps of 200 across and 100 down,
  // which leaves 2600 by 1300 for data. The map measures 2000 by 2000 dots there, so it needs one
  // column and two rows of 1300 and 700.
  Header ps = Printer(1500, 3000, 100, 200, 2);
  Set turnedPage(emap_PanelsSplit(ps.get(), page.get(), 0, nullptr, 0, 0, 0, EMAP_PANELS_TURNED, 0, 1, &err));
  ASSERT_TRUE(turnedPage) << Chain(err);
  EXPECT_EQ(ps->dotsDensityWidth, 20000);
  EXPECT_EQ(ps->dotsDensityHeight, 10000);
  EXPECT_EQ(ps->totalWidthDots, 3000u);
  EXPECT_EQ(ps->totalHeightDots, 1500u);
  EXPECT_EQ(ps->mediaWidth, 0.3);
  EXPECT_EQ(ps->mediaHeight, 0.2);
  EXPECT_EQ(ps->mapWidth, 3000u);
  EXPECT_EQ(ps->mapHeight, 1500u);
  EXPECT_EQ(turnedPage->panels[0]->mediaWidth, 0.3);
  EXPECT_EQ(turnedPage->columns, 1);
  ASSERT_EQ(turnedPage->rows, 2);
  // The page turned: the map's 10 cm at 200 dots per cm lie across, its 20 cm at 100 down.
  EXPECT_EQ(Of(turnedPage->panels[0]->dataWindow), (Window{0, 0, 2000, 1300}));
  EXPECT_EQ(Of(turnedPage->panels[1]->dataWindow), (Window{0, 1300, 2000, 700}));
  EXPECT_EQ(Of(turnedPage->panels[0]->pageWindow), (Window{-200, -100, 2400, 1500}));
  EXPECT_EQ(Of(turnedPage->panels[1]->pageWindow), (Window{-200, 1200, 2400, 900}));
  // Without a base name the panels stay unnamed, even when there are several.
  EXPECT_EQ(turnedPage->panels[0]->name, nullptr);

  // The same printer without a PostScript level keeps its header sizes. With 1300 by 2600 dots
  // left for data, the 2000 by 2000 dots of the turned map now split across instead of down.
  Header plotter = Printer(1500, 3000, 100, 200, 0);
  Set turnedMap(emap_PanelsSplit(plotter.get(), page.get(), 0, nullptr, 0, 0, 0, EMAP_PANELS_TURNED, 0, 1, &err));
  ASSERT_TRUE(turnedMap) << Chain(err);
  EXPECT_EQ(plotter->dotsDensityWidth, 10000);
  EXPECT_EQ(plotter->totalWidthDots, 1500u);
  EXPECT_EQ(plotter->mediaWidth, 0.2);
  EXPECT_EQ(plotter->mapWidth, 1500u);
  EXPECT_EQ(plotter->mapHeight, 3000u);
  ASSERT_EQ(turnedMap->columns, 2);
  EXPECT_EQ(turnedMap->rows, 1);
  // The map turned: its 20 cm lie across at 100 dots per cm, its 10 cm down at 200.
  EXPECT_EQ(Of(turnedMap->panels[0]->dataWindow), (Window{0, 0, 1300, 2000}));
  EXPECT_EQ(Of(turnedMap->panels[1]->dataWindow), (Window{1300, 0, 700, 2000}));
  EXPECT_EQ(Of(turnedMap->panels[0]->pageWindow), (Window{-100, -200, 1500, 2400}));
  EXPECT_EQ(Of(turnedMap->panels[1]->pageWindow), (Window{1200, -200, 900, 2400}));
}

TEST(EmapPanels, NamesAbuttingAndRefusals) {
  ErrorSlot err;
  Header header = Printer(1000, 1000, 100, 100);
  Composition wide = Page(22, 8);
  // With the overlap, 2200 dots at 800 a panel round up to three.
  Set three(emap_PanelsSplit(header.get(), wide.get(), 0, "plot", 0, 0, 1, EMAP_PANELS_UPRIGHT, 0, 1, &err));
  ASSERT_TRUE(three) << Chain(err);
  ASSERT_EQ(three->count, 3);
  for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(std::string(three->panels[i]->name), "plot.panel_" + std::to_string(i));

  // The sixth argument set to 1 leaves out the overlap. 2200 / 1000 still rounds up to three
  // panels, so the count alone cannot tell the two layouts apart; the page window does, starting
  // at exactly 1000 with no margin.
  Set abutting(emap_PanelsSplit(header.get(), wide.get(), 0, nullptr, 0, 1, 0, EMAP_PANELS_UPRIGHT, 0, 1, &err));
  ASSERT_TRUE(abutting) << Chain(err);
  EXPECT_EQ(abutting->count, 3);
  EXPECT_EQ(Of(abutting->panels[1]->pageWindow), (Window{1000, 0, 1000, 800}));
  EXPECT_EQ(header->mapWidth, 1000u);

  // Too many pages, or a size that cannot be counted in dots.
  Composition huge = Page(2e6, 2e6);
  // Each side is 2e8 dots, which an int32_t can hold, but 200000 by 200000 pages make 4e10, far
  // beyond an int32_t count.
  EXPECT_EQ(emap_PanelsSplit(header.get(), huge.get(), 0, nullptr, 0, 1, 0, 0, 0, 1, &err), nullptr);
  EXPECT_EQ(err->code, 2) << Chain(err);
  Composition negative = Page(-5, 10);
  EXPECT_EQ(emap_PanelsSplit(header.get(), negative.get(), 0, nullptr, 0, 1, 0, 0, 0, 1, &err), nullptr);
  EXPECT_EQ(err->code, 1) << Chain(err);
  // Both delete functions must accept null.
  emap_PanelsDelete(nullptr, &err);
  emap_PanelDelete(nullptr);
}

// A negative length or density describes no map and no printer, even where two of them would
// multiply into a positive count of dots: the splitter refuses them and nothing fits.
TEST(EmapPanels, NegativeLengthsAndDensitiesAreRefused) {
  struct Case {
    const char *what;
    double perCmWide, perCmHigh, widthCm, heightCm;
    int32_t mode;
  } cases[] = {
      {"everything negative", -100, -100, -20, -10, EMAP_PANELS_CHOOSE},
      {"everything negative, upright", -100, -100, -20, -10, EMAP_PANELS_UPRIGHT},
      {"the width and its density", -100, 100, -20, 10, EMAP_PANELS_UPRIGHT},
      {"the height and its density", 100, -100, 20, -10, EMAP_PANELS_UPRIGHT},
      {"densities only", -100, -100, 20, 10, EMAP_PANELS_CHOOSE},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Header header = Printer(1500, 1500, c.perCmWide, c.perCmHigh);
    Composition page = Page(c.widthCm, c.heightCm);
    ErrorSlot err;
    // The result is wrapped in a Set so that it would be released if the call succeeded against
    // expectation.
    EXPECT_EQ(Set(emap_PanelsSplit(header.get(), page.get(), 0, nullptr, 0, 0, 0, c.mode, 0, 1, &err)), nullptr);
    EXPECT_EQ(err ? err->code : 0, 1) << Chain(err);
    EXPECT_EQ(emap_BestFit(header.get(), page.get(), c.mode, &err), 0.0);
  }
}

TEST(EmapPanels, ExhaustedMemoryIsReported) {
  Header header = Printer(1500, 1500, 100, 100);
  Composition page = Page(20, 30);
  // Shared by both callables: the first stores the set it made, the second releases it. The map
  // needs several panels, so the allocations made for each panel are exercised too.
  Emap_PanelSet *made = nullptr;
  taviron::testing::SweepAllocationFailures(
      [&](Eerr_ErrorReport **err) {
        return (made = emap_PanelsSplit(header.get(), page.get(), 0, "plot", 0, 0, 0, 0, 0, 1, err)) != nullptr;
      },
      [&] { emap_PanelsDelete(made, nullptr); });
}

// The page count of a composition file on a file output and on a printer.
TEST(EmapPanels, PanelCountOfACompositionFile) {
  taviron::testing::TempDir dir("emap_panels");
  auto store = [&](const char *file, double width, double height) {
    Composition page(emap_CompositionCreate(nullptr, nullptr, width, height, "meters", 255, 255, 255, nullptr));
    // The composition's name doubles as the path it is written to. The function returns a copy
    // because the composition is released on return.
    page->name = estr_Duplicate((dir / file).c_str());
    ErrorSlot err;
    emap_CompositionWriteToAscii(page.get(), &err);
    EXPECT_FALSE(err) << Chain(err);
    return std::string(page->name);
  };
  const std::string big = store("big.map", 0.4, 0.5), small = store("small.map", 0.1, 0.1),
                    empty = store("empty.map", 0, 0.1);
  taviron::testing::WriteText(dir / "text.map", "not a composition at all {");
  ErrorSlot err;
  // 8.5 by 11 inches at 100 dots per inch: four abutting pages, and one more.
  EXPECT_EQ(emap_PanelNumGet(big.c_str(), "file", 1.0, 1, "rgb", "inches", 100, 850, 1100, 0, &err), 5)
      << Chain(err);
  // 0.1 m is about 394 dots at 100 per inch, so one page holds it and no extra page is counted.
  EXPECT_EQ(emap_PanelNumGet(small.c_str(), "eps", 1.0, 1, "rgb", "inches", 100, 850, 1100, 0, &err), 1);
  // The third argument scales the map: four times 394 dots is about 1575, two pages across 850 and
  // two down 1100, and a split map counts one page more.
  EXPECT_EQ(emap_PanelNumGet(small.c_str(), "geopdf", 4.0, 1, "rgb", "inches", 100, 850, 1100, 0, &err), 5);
  const std::string missing = dir / "missing.map";
  EXPECT_EQ(emap_PanelNumGet(missing.c_str(), "file", 1, 0, "rgb", "inches", 100, 850, 1100, 0, &err), -1);
  EXPECT_TRUE(Reported(err, "emap_PanelNumGet", 2, ("File " + missing + " does not exist!\n").c_str()));
  const std::string text = dir / "text.map";
  EXPECT_EQ(emap_PanelNumGet(text.c_str(), "file", 1, 0, "rgb", "inches", 100, 850, 1100, 0, &err), -1);
  ASSERT_TRUE(Reported(err, "emap_PanelNumGet", 3, ("File " + text + " is Not a Map Composition!\n").c_str()));
  // The reader's own error stays chained behind the one reported here.
  EXPECT_TRUE(err->next);
  EXPECT_EQ(emap_PanelNumGet(small.c_str(), "no such printer", 1, 0, "rgb", "inches", 100, 850, 1100, 0, &err), -1);
  ASSERT_TRUE(Reported(err, "emap_PanelNumGet", 3, "Unable to parse the plot header configuration\n"));
  EXPECT_TRUE(Reported(err->next, "emap_PlotFileHeaderPDFGet", 1, "Unreasonable configuration."));
  // A composition of zero width yields no panels, which this function reports as an error and not
  // as a count of 0.
  EXPECT_EQ(emap_PanelNumGet(empty.c_str(), "file", 1, 0, "rgb", "inches", 100, 850, 1100, 0, &err), -1);
  EXPECT_TRUE(Reported(err, "emap_PanelNumGet", 4, "Empty map file"));
}

TEST(EmapPanels, BestFit) {
  // The fit is the smaller ratio of printer dots to map dots over both axes, and an axis of 0 dots
  // sets no limit. Turned at 100 by 200 dots per cm, 10 cm across gives 1000 / 1000 and 20 cm down
  // gives 1000 / 4000, so 0.25. For "the better of both", upright reaches 0.5 and turned 1.0.
  struct Case {
    const char *what;
    uint32_t tw, th;
    double perCmWide, perCmHigh;
    double widthCm, heightCm;
    int32_t mode;
    double fit;
  } cases[] = {
      {"another mode", 1500, 1500, 100, 100, 20, 10, 7, 0.0},
      {"cut to three decimals", 123456, 0, 1000, 1000, 100, 50, EMAP_PANELS_UPRIGHT, 1.234},
      {"upright", 1500, 1500, 100, 100, 20, 10, EMAP_PANELS_UPRIGHT, 0.75},
      {"turned, both densities", 1000, 1000, 100, 200, 20, 10, EMAP_PANELS_TURNED, 0.25},
      {"the better of both", 1000, 2000, 100, 100, 20, 10, EMAP_PANELS_CHOOSE, 1.0},
      {"no size", 1000, 1000, 100, 100, 0, 0, EMAP_PANELS_CHOOSE, 0.0},
      // A fit past what a thousand times it can hold is no longer cut (it had come back infinite).
      {"a page of 1e-304 cm", 1500, 1500, 30, 30, 1e-304, 1e-304, EMAP_PANELS_CHOOSE, 1500 / (100.0 * 30 * (1e-304 / 100))},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Header header = Printer(c.tw, c.th, c.perCmWide, c.perCmHigh);
    Composition page = Page(c.widthCm, c.heightCm);
    ErrorSlot err;
    // The tiny page fits about 5e305 times; multiplied by a thousand for the cut to three
    // decimals, that would exceed the largest double, about 1.8e308.
    EXPECT_DOUBLE_EQ(emap_BestFit(header.get(), page.get(), c.mode, &err), c.fit);
  }
}

} // namespace
