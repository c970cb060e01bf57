/*
 * Checks the conversion of two image bands into a feature-space image, in which the values of each
 * input pixel pick a grid cell that holds a count, a mark or a thematic class. The usual path
 * through a test is to write a small image with computed pixels, describe the conversion in an
 * Efsp_Pair, convert it, and reopen the result as an Output to compare cells, names and colours.
 * The meter and log callbacks take no usable context, so they talk to the tests through globals
 * that the fixture resets before each test. A second fixture adds a thematic layer as the source
 * of classes, and a synthetic format supplies 2^31 pixels without a file of that size. Failures
 * are checked by their error reports and by whether an output file is left behind.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "aoi_testing.h"
#include "eclb.h"
#include "ecls_testing.h"
#include "edsc.h"
#include "efsp.h"
#include "egda_pixel.h"
#include "emet.h"
#include "esmg.h"
#include "lower_testing.h"
#include "registry.h"

using namespace taviron::testing;
namespace lower = taviron::lower;

namespace {

using Bands = std::function<std::pair<double, double>(int32_t column, int32_t row)>;
using Grid = std::vector<std::vector<double>>;

// The counter advances only while cancelAtQuery is not negative, because the && in CancelQuery
// stops early at -1. A test that wants to count the queries without cancelling therefore sets a
// huge limit instead of -1.
int32_t cancelAtQuery = -1, queries = 0;
// From query cancelAtQuery on the user has asked to stop.
int32_t CancelQuery(void *, void *, Eerr_ErrorReport **) { return cancelAtQuery >= 0 && queries++ >= cancelAtQuery; }
const Emet_MeterFuncs kMeterTable = {nullptr, nullptr, CancelQuery, nullptr, nullptr, nullptr, nullptr};

// Each entry is the level, a space and the text, so expected lines in the tests start with the
// level digit, as in "1 Creating ...".
std::vector<std::string> logged;
int32_t CaptureLog(int32_t level, const char *text, Eerr_ErrorReport **) {
  logged.push_back(std::to_string(level) + " " + text);
  return 1;
}

// A failed ASSERT returns from this helper alone; the test that called it runs on with the failure
// recorded.
void SetText(Emif_String &target, const std::string &text) {
  ASSERT_NE(nullptr, emif_EmifStringFromString(&target, text.c_str()));
}

// What a feature-space image file holds.
struct Output {
  // The -1 values survive when Read cannot open the layer, so a comparison with a real type then
  // fails as well.
  int32_t pixelType = -1, layerType = -1;
  Grid cells;
  std::vector<std::string> names;
  // Indexed by the EIMG_COLOR_ constants, with one value per class. A channel whose table could
  // not be read stays empty.
  std::vector<double> channels[4];
  std::string pairOutput;
  bool mapInfo = false;

  // Counts cells that are not zero, whatever count class or mark they hold.
  int32_t Marked() const {
    int32_t n = 0;
    for (const auto &row : cells)
      for (double v : row) n += v != 0;
    return n;
  }
};

class EfspImage : public AoiTest {
protected:
  // The callbacks and their globals belong to the whole process, so a limit or log lines left by
  // an earlier test would leak into this one without the resets.
  void SetUp() override {
    AoiTest::SetUp();
    emet_SetAltMeterFuncs(&kMeterTable, nullptr, nullptr);
    cancelAtQuery = -1;
    queries = 0;
    logged.clear();
    esmg_SetLogFunction(&CaptureLog);
  }
  // The callbacks are detached first, so the clean-up below neither logs into the vector nor asks
  // for a cancel. The pairs collected by Pair() are deleted here, which lets tests build them
  // inline and drop the pointer.
  void TearDown() override {
    esmg_SetLogFunction(nullptr);
    emet_SetAltMeterFuncs(nullptr, nullptr, nullptr);
    for (Efsp_Pair *p : pairs_) efsp_PairDelete(p, nullptr);
    eprj_MapInfoFree(&map_);
    AoiTest::TearDown();
  }

  // A two-band image (f64 unless told) of width x height in blocks of `block`, the bands' values
  // from bands().
  std::string Image(const char *file, int32_t width, int32_t height, const Bands &bands, int32_t block = 16,
                    const Eprj_MapInfo *map = nullptr, int32_t pixelType = EGDA_TYPE_F64) {
    const std::string name = dir_ / file;
    Estr_StringList *layers = eimg_LayerNameStackCreate(name.c_str(), 2, nullptr);
    // Adapts the pair returned by bands() to the two-element array the writer takes: first the
    // value for Layer_1, then the one for Layer_2.
    const auto pixel = [&](int32_t c, int32_t r) {
      const auto [x, y] = bands(c, r);
      return std::array<double, 2>{x, y};
    };
    WriteTwoBandImage(layers, width, height, block, pixel, map, pixelType);
    estr_StringListDelete(layers, nullptr);
    return name;
  }

  // A pair over bands 1 and 2 of the image into a grid of width x height, written as `out`.
  Efsp_Pair *Pair(const std::string &image, int32_t width, int32_t height, const char *out = "fs.img") {
    // Bands are numbered from 0 while layer names count from 1, so xband 0 goes with Layer_1. The
    // scales and offsets keep what efsp_PairCreate set; the tests with default pairs expect value
    // v in column v. With the default name, successive pairs in a test write to the same fs.img,
    // so each result must be read before the next conversion.
    Efsp_Pair *pair = efsp_PairCreate(nullptr);
    SetText(pair->infilename, image);
    pair->xband = 0;
    pair->yband = 1;
    SetText(pair->xlayer, "(:Layer_1)");
    SetText(pair->ylayer, "(:Layer_2)");
    SetText(pair->outdirname, dir_.str() + "/");
    SetText(pair->outfilename, out);
    pair->width = width;
    pair->height = height;
    // Registered before it is returned, so the pair is freed even if the test stops at a fatal
    // assertion.
    pairs_.push_back(pair);
    return pair;
  }

  // Collects everything the tests compare in one go and closes the layer again, so that a later
  // conversion can replace the file. Failure to open is recorded as a test failure and yields a
  // default Output.
  Output Read(const char *out = "fs.img") {
    Output o;
    const std::string name = dir_ / (std::string(out) + "(:Layer_1)");
    ErrorSlot e;
    Eimg_Layer *layer = eimg_LayerOpen(name.c_str(), nullptr, &e, 0);
    EXPECT_NE(layer, nullptr) << Chain(e);
    if (!layer) return o;
    o.pixelType = layer->pixelType;
    o.layerType = layer->layerType;
    // The cells are read as f64 whatever the stored type is, so u8 and u16 results compare against
    // the same kind of grid; pixelType keeps the stored type.
    Egda_BaseData *rect = eimg_PixelRectCreate(layer->width, layer->height, EGDA_TYPE_F64, nullptr);
    EXPECT_EQ(eimg_LayerRead(layer, 0, 0, layer->width, layer->height, rect, &e), 0) << Chain(e);
    o.cells.assign(layer->height, std::vector<double>(layer->width));
    for (int32_t r = 0; r < layer->height; ++r)
      for (int32_t c = 0; c < layer->width; ++c) o.cells[r][c] = lower::At<double>(*rect, r, c);
    egda_BaseDataDelete(rect, nullptr);
    if (Esta_ClassNames *names = eimg_ClassNamesRead(layer, nullptr, 0, -1, nullptr)) {
      for (int32_t k = 0; k < names->count; ++k) {
        // An entry may be null, and building a std::string from a null pointer is undefined, so a
        // visible placeholder takes its place.
        const char *n = lower::At<char *>(*names, k, 0);
        o.names.emplace_back(n ? n : "(null)");
      }
      esta_ClassNamesDelete(names, nullptr);
    }
    for (int32_t channel = 0; channel < 4; ++channel)
      if (Esta_ColorTable *t = eimg_ColorTableRead(layer, nullptr, channel, 0, -1, nullptr)) {
        for (int32_t k = 0; k < t->count; ++k) o.channels[channel].push_back(lower::At<double>(*t, k, 0));
        esta_ColorTableDelete(t, nullptr);
      }
    // The conversion stores its pair in the output layer. Reading it back and keeping the output
    // name shows that the description travelled with the image.
    if (Efsp_Pair *pair = efsp_PairReadFromLayer(layer, nullptr, nullptr)) {
      o.pairOutput = pair->outfilename.string ? pair->outfilename.string : "";
      efsp_PairDelete(pair, nullptr);
    }
    Eprj_MapInfo *info = eimg_MapInfoRead(layer, nullptr, nullptr);
    o.mapInfo = info != nullptr;
    eprj_MapInfoFree(&info);
    eimg_LayerClose(layer, nullptr);
    return o;
  }

  // An area of interest of one rectangle over the pixel box, in the default map coordinates of a
  // layer without map information (x the column, y minus the row).
  static Eaoi_AreaOfInterest *PixelBox(double left, double top, double right, double bottom) {
    // The ring has five points, the last repeating the first to close it. Pixel centres lie at
    // whole numbers, so a box from 1.6 to 5.4 holds columns 2 to 5, and the limits used with it
    // stay off the centres to avoid ties.
    return AreaOfRing(Ring({{left, -top}, {right, -top}, {right, -bottom}, {left, -bottom}, {left, -top}}), nullptr);
  }

  bool Exists(const char *out) const { return std::filesystem::exists(dir_ / out); }

  std::vector<Efsp_Pair *> pairs_;
  Eprj_MapInfo *map_ = nullptr;
  Emet_MeterInfo meter_{};
  ErrorSlot err_;
};

// Three cells of one row take 4, 8 and 12 pixels: columns 0, 1-2 and 3-5 of a 6 x 4 image.
std::pair<double, double> ThreeCounts(int32_t column, int32_t) { return {column < 1 ? 1 : column < 3 ? 2 : 3, 2}; }

// Runs the whole path in count mode. The distinct counts, in ascending order with 0 first, become
// consecutive classes: 0, 4, 8 and 12 turn into 0, 1, 2 and 3, and each class name keeps the count
// that the cell value no longer shows.
TEST_F(EfspImage, CountsAreSievedIntoClassesNamedAfterTheirCounts) {
  const std::string image = Image("counts.img", 6, 4, ThreeCounts);
  Efsp_Pair *pair = Pair(image, 8, 4);
  pair->mapinfo = Map("Unknown");
  // The corners are cell centres: x from 0 to 7 and y from 3 down to 0 span the 8 x 4 grid one
  // unit per cell, with y growing upwards.
  eprj_MapInfoUpperLeftCenterSet(pair->mapinfo, 0, 3, nullptr);
  eprj_MapInfoLowerRightCenterSet(pair->mapinfo, 7, 0, nullptr);
  ASSERT_EQ(efsp_PairConvert(pair, EFSP_COLOR_GREY, nullptr, nullptr, 1, 0, &meter_, toolkit_, &err_), 0)
      << Chain(err_);
  const Output o = Read();
  EXPECT_EQ(o.pixelType, EGDA_TYPE_U8);
  EXPECT_EQ(o.layerType, EIMG_THEMATIC);
  EXPECT_EQ(o.names, (std::vector<std::string>{"FS# 0", "FS# 4", "FS# 8", "FS# 12"}));
  Grid expected(4, std::vector<double>(8, 0.0));
  expected[1][1] = 1; // y 2 lies in row 4 - 2 - 1
  expected[1][2] = 2;
  expected[1][3] = 3;
  EXPECT_EQ(o.cells, expected);
  // The grey ramp runs over the classes above 0: class k gets (k - 1) / 2, which is 0, 0.5 and 1.
  // The lowest count is thus as black as the empty cells.
  const std::vector<double> grey{0.0, 0.0, 0.5, 1.0};
  for (int32_t channel : {EIMG_COLOR_RED, EIMG_COLOR_GREEN, EIMG_COLOR_BLUE}) EXPECT_EQ(o.channels[channel], grey);
  EXPECT_EQ(o.channels[EIMG_COLOR_OPACITY], (std::vector<double>{1, 1, 1, 1}));
  EXPECT_EQ(o.pairOutput, "fs.img");
  EXPECT_TRUE(o.mapInfo);
  // A set makes the check independent of the order of the lines and of others logged between them;
  // the count of 1 only says that the line is present.
  const std::set<std::string> lines(logged.begin(), logged.end());
  for (const std::string &line : {"0 Feature space transformation on file: " + image,
                                  std::string("0 Using layers: (:Layer_1), (:Layer_2)"),
                                  "1 Creating feature space image: " + dir_.str() + "/fs.img"})
    EXPECT_EQ(lines.count(line), 1u) << line;

  // The rainbow mode colours classes 1 to 3 along the ramp; class 0 keeps no colour.
  ASSERT_EQ(efsp_PairConvertImage(pair, EFSP_COLOR_RAINBOW, nullptr, nullptr, 1, &meter_, toolkit_, &err_), 0)
      << Chain(err_);
  const Output rainbow = Read();
  // Three steps for three classes above 0, so class k takes ramp entry k - 1.
  Egda_BaseDataStack *ramp = eclb_ROYGBIV(3, 3, nullptr);
  for (int32_t channel : {EIMG_COLOR_RED, EIMG_COLOR_GREEN, EIMG_COLOR_BLUE}) {
    ASSERT_EQ(rainbow.channels[channel].size(), 4u);
    EXPECT_EQ(rainbow.channels[channel][0], 0.0);
    for (int32_t k = 1; k < 4; ++k)
      EXPECT_EQ(rainbow.channels[channel][k], lower::At<double>(*ramp->layers[channel], k - 1, 0)) << k;
  }
  egda_BaseDataStackDelete(ramp, nullptr);
}

// With 0 there are 301 classes, numbered up to 300, which is past the 255 a u8 cell can hold; the
// output type has to widen.
TEST_F(EfspImage, ThreeHundredDistinctCountsNeedSixteenBits) {
  // Cell k (x = k, 1 to 300) takes k of the 301 x 150 = 45150 pixels.
  std::vector<int32_t> cellOf;
  // Appends k copies of k. The total 1 + 2 + ... + 300 = 45150 matches the 301 x 150 pixels, so
  // the row-major index r * 301 + c runs to 45149 and stays in range.
  for (int32_t k = 1; k <= 300; ++k) cellOf.insert(cellOf.end(), k, k);
  const std::string image =
      Image("many.img", 301, 150, [&](int32_t c, int32_t r) { return std::pair<double, double>{cellOf[r * 301 + c], 1}; },
            64);
  ASSERT_EQ(efsp_PairConvert(Pair(image, 320, 2), EFSP_COLOR_GREY, nullptr, nullptr, 1, 0, &meter_, toolkit_, &err_),
            0)
      << Chain(err_);
  const Output o = Read();
  EXPECT_EQ(o.pixelType, EGDA_TYPE_U16);
  ASSERT_EQ(o.names.size(), 301u);
  EXPECT_EQ(o.names[300], "FS# 300");
  // Cell k holds count k, and as every count from 1 to 300 occurs, its class is k too. With y 1 in
  // a grid of height 2, the row is 2 - 1 - 1 = 0.
  for (int32_t k : {1, 150, 300}) EXPECT_EQ(o.cells[0][k], k) << k;
}

// Marks of a window and of areas of interest: the image's pixel (column, row) falls into cell
// (column + 1, row + 1), so the marked cells show which pixels were read.
std::pair<double, double> Shifted(int32_t column, int32_t row) { return {column + 1.0, row + 1.0}; }

// Undoes both the shift by one and the upside-down rows. In a grid of height 64, pixel (2, 3) has
// the values (3, 4) and lands in row 64 - 1 - 4 = 59, column 3; from there the code gets back 3 -
// 1 = 2 and 64 - 1 - 59 - 1 = 3. It holds only for images filled by Shifted and converted with the
// default scales and offsets.
std::set<std::pair<int32_t, int32_t>> MarkedPixels(const Output &o) {
  std::set<std::pair<int32_t, int32_t>> pixels;
  const auto height = static_cast<int32_t>(o.cells.size());
  for (int32_t r = 0; r < height; ++r)
    for (int32_t c = 0; c < static_cast<int32_t>(o.cells[r].size()); ++c)
      if (o.cells[r][c] != 0) pixels.insert({c - 1, height - 1 - r - 1});
  return pixels;
}

// Both ends are included, so Box(10, 20, 109, 69) is 100 columns by 50 rows.
std::set<std::pair<int32_t, int32_t>> Box(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  std::set<std::pair<int32_t, int32_t>> pixels;
  for (int32_t c = x0; c <= x1; ++c)
    for (int32_t r = y0; r <= y1; ++r) pixels.insert({c, r});
  return pixels;
}

TEST_F(EfspImage, AWindowReadsExactlyItsColumnsAndRows) {
  const std::string image = Image("window.img", 150, 100, Shifted, 32);
  // Width and height come first, then the left column and top row: columns 10 to 109 and rows 20
  // to 69. With blocks of 32 none of these edges falls on a block border, so blocks have to be
  // read in part on all four sides.
  const Egda_Window window{100, 50, 10, 20};
  ASSERT_EQ(efsp_PairConvert(Pair(image, 256, 256), EFSP_COLOR_GREY, &window, nullptr, 0, 0, &meter_, toolkit_, &err_),
            0)
      << Chain(err_);
  const Output o = Read();
  EXPECT_EQ(MarkedPixels(o), Box(10, 20, 109, 69));
  // A mark image has two classes; the grey ramp makes the marked one white.
  EXPECT_EQ(o.names, (std::vector<std::string>{"FS# 0", "FS# 1"}));
  EXPECT_EQ(o.channels[EIMG_COLOR_RED], (std::vector<double>{0.0, 1.0}));
}

TEST_F(EfspImage, AnAreaOfInterestCountsThePixelsInsideIt) {
  const std::string image = Image("aoi.img", 40, 30, Shifted);
  // The first box runs along the outer pixel edges, half a pixel beyond the centres, to show that
  // the last column and row are not lost. The second holds the centres of columns 2 to 5 and rows
  // 3 to 6.
  const struct {
    const char *name;
    double left, top, right, bottom;
    std::set<std::pair<int32_t, int32_t>> pixels;
  } cases[] = {
      {"the whole image, last column and row included", -0.5, -0.5, 39.5, 29.5, Box(0, 0, 39, 29)},
      {"an inner box", 1.6, 2.6, 5.4, 6.4, Box(2, 3, 5, 6)},
  };
  for (const auto &c : cases) {
    Eaoi_AreaOfInterest *aoi = PixelBox(c.left, c.top, c.right, c.bottom);
    EXPECT_EQ(efsp_PairConvert(Pair(image, 64, 64), EFSP_COLOR_GREY, nullptr, aoi, 1, 0, &meter_, toolkit_, &err_), 0)
        << c.name << Chain(err_);
    EXPECT_EQ(MarkedPixels(Read()), c.pixels) << c.name;
    eaoi_AreaOfInterestDelete(aoi, nullptr);
  }
  // Two boxes apart: the pixels between them lie in the window but not in the area.
  Eaoi_AreaOfInterest *two = PixelBox(1.6, 2.6, 3.4, 4.4);
  Eaoi_AreaOfInterest *second = PixelBox(20.6, 10.6, 22.4, 12.4);
  // Joins the second rectangle to the first area, giving one area of two objects. Their common
  // bounding box would span columns 2 to 22 and rows 3 to 12, so reading by bounding box alone
  // would mark far more than the eight expected pixels.
  eaoi_AddAoiObject(two, second->objects[0], nullptr);
  eaoi_AreaOfInterestDelete(second, nullptr);
  EXPECT_EQ(efsp_PairConvert(Pair(image, 64, 64), EFSP_COLOR_GREY, nullptr, two, 1, 0, &meter_, toolkit_, &err_), 0)
      << Chain(err_);
  std::set<std::pair<int32_t, int32_t>> both = Box(2, 3, 3, 4);
  both.merge(Box(21, 11, 22, 12));
  EXPECT_EQ(MarkedPixels(Read()), both);
  eaoi_AreaOfInterestDelete(two, nullptr);
}

// An image of byte layers gives the feature-space image of the same values held as f64: counts
// and marks, whole, in a window and in an area of interest, in blocks large enough to be counted
// by value pair and in small ones.
TEST_F(EfspImage, ByteLayersGiveTheImageOfTheirValues) {
  // The first band covers values within 0 to 255 and the second 0 to 36, all whole numbers, so a
  // u8 layer holds them exactly and both images carry the same data.
  const auto values = [](int32_t c, int32_t r) {
    return std::pair<double, double>{double((c * 7 + r * 3 + (c ^ r)) & 255), double((c * 2 + r * 5) % 37)};
  };
  Eaoi_AreaOfInterest *aoi = PixelBox(10.6, 20.6, 200.4, 150.4);
  // Columns 30 to 209 and rows 12 to 211, inside the 300 x 260 image.
  const Egda_Window window{180, 200, 30, 12};
  // A block of 512 holds the whole image, while blocks of 64 cut it into 5 x 5 with partial ones
  // at the right and bottom.
  for (const int32_t block : {512, 64}) {
    const std::string bytes = Image("bytes.img", 300, 260, values, block, nullptr, EGDA_TYPE_U8);
    const std::string doubles = Image("doubles.img", 300, 260, values, block);
    for (const int32_t countFlag : {1, 0})
      for (const int32_t area : {0, 1, 2}) {
        SCOPED_TRACE(::testing::Message() << "block " << block << " count " << countFlag << " area " << area);
        Output o[2];
        for (int32_t k = 0; k < 2; ++k) {
          Efsp_Pair *pair = Pair(k ? doubles : bytes, 128, 96);
          // At half scale the largest x, 255, gives 127.5 and falls into column 127, the last of
          // the 128. Neighbouring byte values share a column, so the comparison also covers
          // scaling and not just a one-to-one placement.
          pair->xscale = 0.5;
          pair->yoffset = -20;
          const Egda_Window *in = area == 1 ? &window : nullptr;
          ASSERT_EQ(efsp_PairConvertImage(pair, EFSP_COLOR_GREY, in, area == 2 ? aoi : nullptr, countFlag, &meter_,
                                          toolkit_, &err_),
                    0)
              << Chain(err_);
          o[k] = Read();
        }
        // Two empty images would be equal too; this makes sure the comparisons below have
        // something to compare.
        EXPECT_GT(o[0].Marked(), 100);
        EXPECT_EQ(o[0].cells, o[1].cells);
        EXPECT_EQ(o[0].names, o[1].names);
        EXPECT_EQ(o[0].pixelType, o[1].pixelType);
      }
  }
  eaoi_AreaOfInterestDelete(aoi, nullptr);
}

// A foreign format of names ending in ".many": two u8 bands of 65536 x 32768 pixels (2^31) in
// blocks of 4096 x 4096, x the low byte of the column and y 1, so that no pixel is background.
constexpr int32_t kManyWidth = 65536, kManyHeight = 32768, kManyBlock = 4096;
// The addresses of these two elements tell the bands apart through layer->driver; the numbers in
// them are not used.
int32_t manyBands[2];
// Matches ".many" anywhere in the name, because layer names carry a suffix such as "(:Layer_1)"
// after it.
int32_t ManyTest(const char *name) { return std::strstr(name, ".many") != nullptr; }
Estr_StringList *ManyNames(const char *name, Eint_InitToolkitData *, Eerr_ErrorReport **err) {
  Estr_StringList *names = estr_StringListAppend(nullptr, (std::string(name) + "(:Layer_1)").c_str(), err);
  return names ? estr_StringListAppend(names, (std::string(name) + "(:Layer_2)").c_str(), err) : nullptr;
}
// Describes the layer without touching a file: 16 x 8 blocks of 2^24 pixels each make up the 2^31
// pixels. The name decides which band tag the driver field gets, and ManyPixels relies on that
// tag.
Eimg_Layer *ManyOpen(Eimg_Layer *layer, Eerr_ErrorReport **) {
  layer->width = kManyWidth;
  layer->height = kManyHeight;
  layer->layerType = EIMG_ATHEMATIC;
  layer->pixelType = EGDA_TYPE_U8;
  layer->blockWidth = layer->blockHeight = kManyBlock;
  layer->blocksAcross = kManyWidth / kManyBlock;
  layer->blocksDown = kManyHeight / kManyBlock;
  layer->driver = &manyBands[std::strstr(layer->name, "Layer_2") ? 1 : 0];
  return layer;
}
// The tag points to static storage, so there is nothing to free.
void ManyClose(Eimg_Layer *layer, Eerr_ErrorReport **) { layer->driver = nullptr; }
// Fills the rectangle a row at a time with memset or memcpy to keep 2^31 pixels per band
// affordable. The starting row is ignored because the rows are alike. The rectangle must hold u8
// elements, and x + width must not pass kManyWidth, the length of the column table.
void ManyPixels(Eimg_Layer *layer, int32_t x, int32_t, int32_t width, int32_t height, void *, Egda_BaseData *rect,
                Eerr_ErrorReport **) {
  // Built once, on the first call, and reused for each later block. The cast keeps the low byte:
  // column 300 gives 300 - 256 = 44.
  static const std::vector<uint8_t> columns = [] {
    std::vector<uint8_t> bytes(kManyWidth);
    for (int32_t c = 0; c < kManyWidth; ++c) bytes[c] = static_cast<uint8_t>(c);
    return bytes;
  }();
  const bool isY = layer->driver == &manyBands[1];
  for (int32_t r = 0; r < height; ++r) {
    uint8_t *row = lower::ElementAddress(*rect, r, 0);
    if (isY)
      std::memset(row, 1, static_cast<std::size_t>(width));
    else
      std::memcpy(row, columns.data() + x, static_cast<std::size_t>(width));
  }
}
const char *ManyFormat() { return "many"; }
constexpr Eimg_ExternalFunctions kMany = {0,       ManyPixels, ManyClose, nullptr,    nullptr, nullptr,
                                          nullptr, nullptr,    nullptr,   ManyFormat, nullptr, nullptr,
                                          ManyNames, ManyTest, ManyOpen};

// A cell stops counting at INT32_MAX, one value short of what the sieve would need for it: 2^31
// pixels falling into the one cell of the grid are refused with a report, and no image is made.
TEST_F(EfspImage, ACellAtTheCountLimitIsRefusedBeforeTheSieve) {
  // The table has to be registered before the conversion, since the test makes no file called
  // pixels.many and only these functions can supply its layers.
  taviron::lower::KindRegistration driver(EIMG_DRIVER_FAMILY, 0, "many", &kMany);
  Efsp_Pair *pair = Pair(dir_ / "pixels.many", 1, 1);
  pair->xscale = pair->yscale = 1.0 / 256; // every byte pair falls into the cell
  // The largest x gives 255 / 256, still below 1, and y gives 1 / 256, so each of the 2^31 pixels
  // goes to cell (0, 0). That is one more than INT32_MAX, and the counter stops at 2147483647.
  EXPECT_EQ(efsp_PairConvertImage(pair, EFSP_COLOR_GREY, nullptr, nullptr, 1, &meter_, toolkit_, &err_), -1);
  EXPECT_TRUE(Reported(err_, "efsp_PairConvertImage", 12,
                       "A cell holds 2147483647 pixels: the sieve takes counts up to 2147483646"))
      << Chain(err_);
  EXPECT_FALSE(Exists("fs.img"));
}

TEST_F(EfspImage, ACancelFinishesTheImageOfWhatWasReadAndSaysSo) {
  const std::string image = Image("cancel.img", 40, 30, Shifted);
  // With limit 0 the very first query answers yes.
  cancelAtQuery = 0; // after the first block
  EXPECT_EQ(efsp_PairConvert(Pair(image, 64, 64), EFSP_COLOR_GREY, nullptr, nullptr, 0, 0, &meter_, toolkit_, &err_),
            -1);
  EXPECT_TRUE(Reported(err_, "efsp_PairConvert", 2, "Error reported from efsp_PairConvertImage")) << Chain(err_);
  EXPECT_NE(Chain(err_).find("efsp_PairConvertImage #22: Operation interrupted by user"), std::string::npos)
      << Chain(err_);
  // The call returned -1, yet the file is complete: it opens and has names and its pair. The marks
  // cover just the first 16 x 16 block, Image()'s default block size, out of a 40 x 30 image.
  const Output o = Read();
  EXPECT_EQ(MarkedPixels(o), Box(0, 0, 15, 15));
  EXPECT_EQ(o.names, (std::vector<std::string>{"FS# 0", "FS# 1"}));
  EXPECT_EQ(o.pairOutput, "fs.img");
}

TEST_F(EfspImage, ListsConvertPairByPairAndStopAtAFailure) {
  const std::string image = Image("list.img", 6, 4, ThreeCounts);
  Efsp_PairList *list = efsp_PairListCreate(2, nullptr);
  efsp_PairCopy(Pair(image, 8, 4, "first.img"), list->fspair[0], nullptr);
  efsp_PairCopy(Pair(image, 8, 4, "second.img"), list->fspair[1], nullptr);
  // A limit far out of reach: it turns counting on without stopping anything. SetUp left queries
  // at 0, so after one conversion the counter is the number of queries a single pair makes.
  cancelAtQuery = 1 << 30;
  ASSERT_EQ(efsp_PairConvert(list->fspair[0], EFSP_COLOR_GREY, nullptr, nullptr, 1, 0, &meter_, toolkit_, &err_), 0)
      << Chain(err_);
  const int32_t queriesPerPair = queries;
  queries = 0;
  ASSERT_EQ(efsp_PairListConvert(list, EFSP_COLOR_GREY, nullptr, nullptr, 1, 0, &meter_, toolkit_, &err_), 0)
      << Chain(err_);
  EXPECT_EQ(Read("first.img").names, Read("second.img").names);

  // The file made by the successful run must go first; otherwise its presence would say nothing
  // about whether the second pair was reached.
  std::filesystem::remove(dir_ / "second.img");
  // The image has two layers, so band 5 makes the first pair fail and the second should not be
  // started.
  list->fspair[0]->xband = 5;
  EXPECT_EQ(efsp_PairListConvert(list, EFSP_COLOR_GREY, nullptr, nullptr, 1, 0, &meter_, toolkit_, &err_), -1);
  EXPECT_TRUE(Reported(err_, "efsp_PairListConvert", 1, "Error reported from efsp_PairConvert")) << Chain(err_);
  EXPECT_NE(Chain(err_).find("efsp_PairConvertImage #2: Bands 5 and 1 are not both layers of"), std::string::npos)
      << Chain(err_);
  EXPECT_FALSE(Exists("second.img"));

  // A cancel between pairs leaves the rest and says so.
  list->fspair[0]->xband = 0;
  // Queries are numbered from 0, so those of the first pair, 0 to queriesPerPair - 1, all answer
  // no. The next one, made by the list itself, is the first to answer yes.
  cancelAtQuery = queriesPerPair; // the list asks after the first pair
  queries = 0;
  EXPECT_EQ(efsp_PairListConvert(list, EFSP_COLOR_GREY, nullptr, nullptr, 1, 0, &meter_, toolkit_, &err_), -1);
  EXPECT_TRUE(Reported(err_, "efsp_PairListConvert", 2, "Operation interrupted by user")) << Chain(err_);
  EXPECT_FALSE(Exists("second.img"));
  EXPECT_EQ(efsp_PairListConvert(nullptr, 0, nullptr, nullptr, 1, 0, &meter_, toolkit_, &err_), -1);
  EXPECT_TRUE(Reported(err_, "efsp_PairListConvert", 3, "Invalid pair list"));
  efsp_PairListDelete(list, nullptr);

  // Still run with the limit set above and the counter past it, so a query made here would answer
  // yes; the expected report is nevertheless the one about the layer names.
  EXPECT_EQ(efsp_PairConvert(Pair(dir_ / "missing.img", 8, 4), 0, nullptr, nullptr, 1, 0, &meter_, toolkit_, &err_),
            -1);
  EXPECT_NE(Chain(err_).find("efsp_PairConvertImage #1: Error reported from eimg_LayerGetNames"), std::string::npos)
      << Chain(err_);
}

// Thematic images: pixels 0 and 1 (classes 1 and 2) share a cell, pixels 2 and 3 (class 3) another.
class EfspThematic : public EfspImage {
protected:
  void SetUp() override {
    EfspImage::SetUp();
    // Integer division gives x 1 for pixels 0 and 1 and x 2 for pixels 2 and 3, all with y 1.
    image_ = Image("bands.img", 4, 1, [](int32_t c, int32_t) { return std::pair<double, double>{1 + c / 2, 1}; });
    // Only the path is set. Each test calls MakeTheme itself, as the map information, histogram
    // and classes differ between them.
    theme_ = dir_ / "theme.img";
  }
  // The thematic layer (one row of the classes, 0 to 3) with names, a red table, a histogram unless
  // told otherwise and the map information given.
  void MakeTheme(const Eprj_MapInfo *map = nullptr, bool statistics = true,
                 const std::vector<double> &classes = {1, 2, 3, 3}) {
    const std::string name = theme_ + "(:Layer_1)";
    const auto width = static_cast<int32_t>(classes.size());
    // Four bins starting at 0 give one bin for each class from 0 to 3.
    Edsc_BinFunction *bins = edsc_BinFunctionCreateDirect(0.0, 4, nullptr);
    ErrorSlot e;
    // The options form a variable argument list ended by 0. Without statistics the first 0 already
    // ends it and the last argument is surplus.
    Eimg_Layer *layer = eimg_LayerCreate(name.c_str(), EIMG_THEMATIC, EGDA_TYPE_U8, width, 1, nullptr, &e,
                                         EIMG_OPTION_DESCRIPTOR_TABLE, EIMG_DESCRIPTOR_TABLE, 4, bins,
                                         statistics ? EIMG_OPTION_STATISTICS : 0, 0);
    ASSERT_NE(layer, nullptr) << Chain(e);
    edsc_BinFunctionDelete(bins, nullptr);
    Egda_BaseData *rect = eimg_PixelRectCreate(width, 1, EGDA_TYPE_F64, nullptr);
    for (int32_t c = 0; c < width; ++c) lower::At<double>(*rect, 0, c) = classes[c];
    EXPECT_EQ(eimg_LayerWrite(layer, 0, 0, width, 1, rect, &e), 0) << Chain(e);
    egda_BaseDataDelete(rect, nullptr);
    Esta_ClassNames *names = esta_ClassNamesCreate(4, nullptr);
    const char *text[] = {"none", "water", "forest", "field"};
    for (int32_t k = 0; k < 4; ++k) lower::At<char *>(*names, k, 0) = estr_Duplicate(text[k]);
    EXPECT_EQ(eimg_ClassNamesWrite(layer, names, 0, 4, &e), 0) << Chain(e);
    esta_ClassNamesDelete(names, nullptr);
    Esta_ColorTable *red = esta_ColorTableCreate(4, nullptr);
    // Class k gets red 0.25 * k, so the highest is 0.75 and the 1.0 expected for the added
    // conflict class cannot be a copied entry.
    for (int32_t k = 0; k < 4; ++k) lower::At<double>(*red, k, 0) = 0.25 * k;
    EXPECT_EQ(eimg_ColorTableWrite(layer, red, EIMG_COLOR_RED, 0, 4, &e), 0) << Chain(e);
    esta_ColorTableDelete(red, nullptr);
    if (map) {
      EXPECT_EQ(eimg_MapInfoWrite(layer, map, &e), 0) << Chain(e);
    }
    // Closing is checked as well, since an error at that point would leave the tests with an
    // incomplete theme.
    eimg_LayerClose(layer, &e);
    EXPECT_FALSE(e) << Chain(e);
  }
  // In a grid of 4 x 2 the pixels' y of 1 lies in row 2 - 1 - 1 = 0, so tests look at cells[0],
  // where columns 1 and 2 are the two cells in use. Setting inthemename is what makes
  // efsp_PairConvert take the thematic route.
  Efsp_Pair *ThematicPair() {
    Efsp_Pair *pair = Pair(image_, 4, 2);
    SetText(pair->inthemename, theme_);
    return pair;
  }
  std::string image_, theme_;
};

TEST_F(EfspThematic, RulesSettleCellsOfSeveralClassesAndConflictsGetAClass) {
  MakeTheme();
  // Only the cell shared by classes 1 and 2 depends on the rule; the other gets class 3 twice and
  // stays 3. The conflict rule adds class 4, one past the highest, with a name and a colour of its
  // own, while the other rules pick one of the two classes and leave the tables as they were.
  const struct {
    int32_t rule;
    double shared; // the cell of classes 1 and 2
    std::vector<std::string> names;
    std::vector<double> red;
  } cases[] = {
      {EFSP_THEMATIC_CONFLICT, 4, {"none", "water", "forest", "field", "Conflict"}, {0, 0.25, 0.5, 0.75, 1.0}},
      {EFSP_THEMATIC_LARGER, 2, {"none", "water", "forest", "field"}, {0, 0.25, 0.5, 0.75}},
      {EFSP_THEMATIC_SMALLER, 1, {"none", "water", "forest", "field"}, {0, 0.25, 0.5, 0.75}},
      {EFSP_THEMATIC_LAST, 2, {"none", "water", "forest", "field"}, {0, 0.25, 0.5, 0.75}},
  };
  for (const auto &c : cases) {
    // Each case logs the same lines, so the counts of exactly 1 below need an empty log.
    logged.clear();
    ASSERT_EQ(efsp_PairConvert(ThematicPair(), 0, nullptr, nullptr, 1, c.rule, &meter_, toolkit_, &err_), 0)
        << c.rule << Chain(err_);
    const Output o = Read();
    EXPECT_EQ(o.pixelType, EGDA_TYPE_U8) << c.rule;
    EXPECT_EQ(o.cells[0], (std::vector<double>{0, c.shared, 3, 0})) << c.rule;
    EXPECT_EQ(o.names, c.names) << c.rule;
    EXPECT_EQ(o.channels[EIMG_COLOR_RED], c.red) << c.rule;
    EXPECT_EQ(std::count(logged.begin(), logged.end(), "0 Thematic values from file: " + theme_), 1) << c.rule;
    EXPECT_EQ(std::count(logged.begin(), logged.end(),
                         "1 Creating thematic feature space image: " + dir_.str() + "/fs.img"),
              1)
        << c.rule;
  }
}

TEST_F(EfspThematic, ACancelFinishesTheImageAndSaysSo) {
  MakeTheme();
  // The 4 x 1 image fits in one block, so its pixels have all been read when the first query says
  // stop. The cells are therefore complete, including the conflict class, and only the return
  // value and report tell of the cancel.
  cancelAtQuery = 0;
  EXPECT_EQ(efsp_PairConvertThematic(ThematicPair(), nullptr, nullptr, EFSP_THEMATIC_CONFLICT, &meter_, toolkit_, &err_),
            -1);
  EXPECT_TRUE(Reported(err_, "efsp_PairConvertThematic", 31, "Operation interrupted by user")) << Chain(err_);
  const Output o = Read();
  EXPECT_EQ(o.cells[0], (std::vector<double>{0, 4, 3, 0}));
  EXPECT_EQ(o.names.back(), "Conflict");
}

TEST_F(EfspThematic, AThematicLayerOnAnotherGridIsReadOnTheBandsGrid) {
  // The bands' pixels lie at x = 100 ... 103; the thematic layer's two pixels, 2 map units wide,
  // at 100.5 and 102.5: pixels 0 and 1 fall into the first (class 1), 2 and 3 into the second.
  map_ = Map("UTM");
  eprj_MapInfoUpperLeftCenterSet(map_, 100, 200, nullptr);
  eprj_MapInfoLowerRightCenterSet(map_, 103, 200, nullptr);
  // Replaces the image made in SetUp, which had no map information; ThematicPair picks up the new
  // path from image_.
  image_ = Image("grid.img", 4, 1, [](int32_t c, int32_t) { return std::pair<double, double>{1 + c / 2, 1}; }, 16, map_);
  Eprj_MapInfo *coarse = Map("UTM");
  eprj_MapInfoUpperLeftCenterSet(coarse, 100.5, 200, nullptr);
  eprj_MapInfoLowerRightCenterSet(coarse, 102.5, 200, nullptr);
  eprj_MapInfoPixelSizeSet(coarse, 2, 2, nullptr);
  // Two pixels instead of four. The first spans x 99.5 to 101.5 and the second 101.5 to 103.5, so
  // pixels 0 and 1 both get class 1 and no conflict arises, even under the conflict rule.
  MakeTheme(coarse, true, {1, 3});
  eprj_MapInfoFree(&coarse);
  ASSERT_EQ(efsp_PairConvertThematic(ThematicPair(), nullptr, nullptr, EFSP_THEMATIC_CONFLICT, &meter_, toolkit_, &err_),
            0)
      << Chain(err_);
  EXPECT_EQ(Read().cells[0], (std::vector<double>{0, 1, 3, 0}));
}

TEST_F(EfspThematic, AnotherProjectionIsRefusedBeforeAnyOutput) {
  map_ = Map("UTM");
  image_ = Image("utm.img", 4, 1, [](int32_t c, int32_t) { return std::pair<double, double>{1 + c / 2, 1}; }, 16, map_);
  Eprj_MapInfo *geographic = Map("Geographic");
  MakeTheme(geographic);
  eprj_MapInfoFree(&geographic);
  // The bands are in UTM and the theme in Geographic. The missing output file shows that the check
  // comes before the image is created.
  EXPECT_EQ(efsp_PairConvertThematic(ThematicPair(), nullptr, nullptr, EFSP_THEMATIC_LARGER, &meter_, toolkit_, &err_),
            -1);
  EXPECT_TRUE(Reported(err_, "efsp_PairConvertThematic", 11, "Unable to transform between map systems"))
      << Chain(err_);
  EXPECT_FALSE(Exists("fs.img"));
  // Without a histogram the conflict rule has no class for conflicts.
  MakeTheme(nullptr, false);
  EXPECT_EQ(efsp_PairConvertThematic(ThematicPair(), nullptr, nullptr, EFSP_THEMATIC_CONFLICT, &meter_, toolkit_,
                                     &err_),
            -1);
  EXPECT_TRUE(Reported(err_, "efsp_PairConvertThematic", 10, "Unable to use histograms to resolve conflicts"))
      << Chain(err_);
  EXPECT_FALSE(Exists("fs.img"));
}

TEST_F(EfspThematic, EveryFailedAllocationIsReportedAndFreed) {
  MakeTheme();
  const std::string counts = Image("sweep.img", 6, 4, ThreeCounts);
  for (bool thematic : {false, true}) {
    Efsp_Pair *pair = thematic ? ThematicPair() : Pair(counts, 8, 4);
    // A whole run's allocations: log lines do without theirs, so the sweep goes on through them.
    // The first run makes the output, and makes what the process keeps between runs unless an
    // earlier test made it already; every run of the sweep replaces the output the run before it
    // left. So the sweep goes through the longer of a first and a second run, whatever ran before.
    int64_t longest = 0;
    // The difference in the allocation counter around a successful conversion gives the length of
    // that run.
    for (int run = 0; run < 2; ++run) {
      const int64_t before = emsc_TestAllocationCount();
      ASSERT_EQ(efsp_PairConvert(pair, EFSP_COLOR_RAINBOW, nullptr, nullptr, 1, EFSP_THEMATIC_CONFLICT, &meter_,
                                 toolkit_, &err_),
                0)
          << Chain(err_);
      longest = std::max(longest, emsc_TestAllocationCount() - before);
    }
    SweepOptions options;
    // Failures are injected through the longest measured run, and the limit one above it keeps the
    // sweep from going on without end.
    options.heapThrough = longest;
    options.limit = options.heapThrough + 1;
    options.newStride = 31;
    // Every run makes the output anew; a run that fails leaves no file of it behind.
    options.prepare = [&] { std::filesystem::remove(dir_ / "fs.img"); };
    const SweepCounts runs = SweepAllocationFailures(
        [&](Eerr_ErrorReport **err) {
          // Reports go to the slot supplied by the sweep, not to err_. The return value tells the
          // sweep whether the run succeeded in spite of the injected failure; after a failure
          // neither the image nor its journal may remain. The rainbow mode brings the building of
          // the colour ramp into the counting case.
          if (efsp_PairConvert(pair, EFSP_COLOR_RAINBOW, nullptr, nullptr, 1, EFSP_THEMATIC_CONFLICT, &meter_,
                               toolkit_, err) == 0)
            return true;
          EXPECT_FALSE(Exists("fs.img")) << thematic;
          EXPECT_FALSE(Exists("fs.img-journal")) << thematic;
          return false;
        },
        nullptr, options);
    // Guards against a sweep that ends after a few allocations and so passes without having tested
    // much.
    EXPECT_GT(runs.heap, 100) << thematic;
  }
}

} // namespace
