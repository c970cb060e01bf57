/*
 * Checks layer statistics, histograms and class accumulation against results the tests work out
 * themselves from a pixel formula. The fixture writes a three-band file from that formula and
 * closes it, so the tests open it again by name and read the pixels back through the library.
 * Expected figures come from plain loops over the same formula, with a predicate that picks the
 * pixels a run should count. Two hooks are shared by the process, the mask renderer and the meter
 * functions. Whatever sets one has to reset it, or later tests would run with it.
 */
#include "eimg.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "egda_pixel.h"
#include "eimg_internal.h"
#include "emet.h"
#include "erga.h"
#include "esta.h"
#include "esta_internal.h"
#include "taviron_testing.h"

namespace {

using taviron::testing::ErrorSlot;
using taviron::testing::Reported;
namespace lw = taviron::lower;
namespace esta = taviron::esta;

// Neither side is a multiple of the 32-pixel block: 70 = 32 + 32 + 6 and 50 = 32 + 18, so walks
// also meet partial blocks at the right and bottom edges.
constexpr int32_t kWidth = 70, kHeight = 50, kBands = 3;

// Whole numbers from 0 up to 39, 89 and 139 for bands 0, 1 and 2. They fit s16 exactly and can
// serve directly as bin numbers. For example band 2 at x = 10, y = 10 gives (50 + 50 + 100) % 140
// = 60.
double Value(int32_t band, int32_t x, int32_t y) { return double((x * (band + 3) + y * (7 - band) + x * y) % (40 + band * 50)); }

// The area of interest the test renderer draws: the pixels with x < y + 10.
bool Inside(int32_t x, int32_t y) { return x < y + 10; }
// The mask is indexed from its own corner while Inside takes layer coordinates, so column and row
// are added back. The first element of a mask at column 32, row 0 asks Inside(32, 0), which is
// false since 32 is not below 10.
bool RenderTestMask(Eimg_Layer *, int32_t column, int32_t row, int32_t width, int32_t height, Egda_BaseData *mask,
                    Eerr_ErrorReport **) {
  for (int32_t r = 0; r < height; ++r)
    for (int32_t c = 0; c < width; ++c) *lw::ElementAddress(*mask, r, c) = Inside(column + c, row + r);
  return true;
}

// The mean and covariance start at zero because Compute adds into them; minimum and maximum hold
// nothing usable until Compute assigns them.
struct Expected {
  double count = 0, minimum[kBands], maximum[kBands], mean[kBands] = {}, covariance[kBands][kBands] = {};
};

// Gathers the values of the pixels that keep accepts, then takes the moments in separate passes:
// the means must be complete before the covariances use them. keep has to accept at least two
// pixels, since the minimum of an empty list is dereferenced and the covariance divides by count -
// 1.
template <class Keep> Expected Compute(Keep keep) {
  Expected e;
  // One list per band, filled in the same pixel order, so index k means the same pixel in every
  // band. The covariance sum relies on that pairing.
  std::vector<std::vector<double>> values(kBands);
  for (int32_t y = 0; y < kHeight; ++y)
    for (int32_t x = 0; x < kWidth; ++x)
      if (keep(x, y))
        for (int32_t b = 0; b < kBands; ++b) values[b].push_back(Value(b, x, y));
  e.count = double(values[0].size());
  for (int32_t b = 0; b < kBands; ++b) {
    e.minimum[b] = *std::min_element(values[b].begin(), values[b].end());
    e.maximum[b] = *std::max_element(values[b].begin(), values[b].end());
    for (double v : values[b]) e.mean[b] += v / e.count;
  }
  for (int32_t i = 0; i < kBands; ++i)
    for (int32_t j = 0; j < kBands; ++j) {
      for (std::size_t k = 0; k < values[0].size(); ++k)
        e.covariance[i][j] += (values[i][k] - e.mean[i]) * (values[j][k] - e.mean[j]);
      // The sample form, divided by n - 1: 3499 for the whole layer of 3500 pixels. The diagonal
      // is the variance whose root the tests compare with stddev.
      e.covariance[i][j] /= e.count - 1;
    }
  return e;
}

// Gives each test a freshly written bands.img and its layer names, with no stack left open on it.
class EimgStatsTest : public taviron::testing::FolderTest {
protected:
  static void SetUpTestSuite() {
    // The layer's design (kept for the process) is made on first use: make it before counting.
    const taviron::testing::TempDir warm("eimg_warm");
    eimg_LayerClose(eimg_LayerCreate((warm / "w.img(:Layer_1)").c_str(), 0, 3, 1, 1, nullptr, nullptr, 0), nullptr);
    // The designs for columns, tables and bin functions are asked for here too, so that a test
    // that is the first to need one does not count as having left it on the heap.
    for (const auto *d : {&esta::kColumn, &esta::kTable, &esta::kBinFunction}) esta::StoredDesign(*d, "", nullptr);
  }
  // Three s16 bands of 70 x 50 in blocks of 32 x 32.
  void SetUp() override {
    FolderTest::SetUp();
    names_ = eimg_LayerNameStackCreate(Path("bands.img").c_str(), kBands, nullptr);
    Eimg_LayerStack *stack = eimg_LayerStackCreate(names_, EIMG_ATHEMATIC, EGDA_TYPE_S16, kWidth, kHeight, nullptr,
                                                   nullptr, EIMG_OPTION_BLOCK_SIZE, 32, 32, 0);
    ASSERT_NE(stack, nullptr);
    // The rectangles are f64 while the layers are s16, so the write converts. The values are whole
    // and below 140, so nothing is lost and exact comparisons stay valid.
    Egda_BaseDataStack *rects = eimg_PixelRectStackCreate(kBands, kWidth, kHeight, EGDA_TYPE_F64, nullptr);
    for (int32_t b = 0; b < kBands; ++b)
      for (int32_t y = 0; y < kHeight; ++y)
        for (int32_t x = 0; x < kWidth; ++x) lw::At<double>(*rects->layers[b], y, x) = Value(b, x, y);
    ASSERT_EQ(eimg_LayerStackWrite(stack, 0, 0, kWidth, kHeight, rects, nullptr), 0);
    eimg_PixelRectStackDelete(rects, nullptr);
    // Closed here so that the tests work from the file through stacks of their own, each with its
    // own options.
    eimg_LayerStackClose(stack, nullptr);
  }
  void TearDown() override {
    eimg_LayerNameStackDelete(names_, nullptr);
    // The renderer belongs to the process, not to a stack. The area of interest case first expects
    // a refusal for want of a renderer, which would not come if one were left registered.
    taviron::eimg::SetAoiMaskRenderer(nullptr);
    FolderTest::TearDown();
  }
  // Names of the three layers in bands.img, owned by the fixture from SetUp to TearDown; tests
  // pass it on but must not delete it.
  Estr_StringList *names_ = nullptr;
};

// Runs the same computation under different stack options and compares it with Compute over the
// pixels those options should leave.
TEST_F(EimgStatsTest, StackStatisticsMatchTheTestsOwn) {
  int aoi = 0; // any area of interest: the test renderer draws its own
  // The flags say which options to set on the stack, and keep says which pixels should then be
  // counted. Skipping by 2 and 3 leaves 35 columns by 17 rows, 595 pixels; the area of interest
  // leaves 10 pixels in row 0 up to 59 in row 49, 1725 in all.
  const struct {
    const char *what;
    bool covariance, skip, area, excluded;
    bool (*keep)(int32_t, int32_t);
  } cases[] = {
      {"whole", false, false, false, false, [](int32_t, int32_t) { return true; }},
      {"covariance", true, false, false, false, [](int32_t, int32_t) { return true; }},
      {"skip 2, 3", true, true, false, false, [](int32_t x, int32_t y) { return x % 2 == 0 && y % 3 == 0; }},
      {"area of interest", true, false, true, false, Inside},
      // Band 0 excludes 0, band 1 excludes 0 and 5, band 2 nothing: a pixel is left out of every
      // band when one band holds a value its layer excludes.
      {"excluded values", true, false, false, true,
       [](int32_t x, int32_t y) {
         // The pixel x = 1, y = 13 has 27 in band 0 but 95 % 90 = 5 in band 1, so band 1 alone
         // removes it from all three bands.
         return Value(0, x, y) != 0 && Value(1, x, y) != 0 && Value(1, x, y) != 5;
       }},
  };
  for (const auto &c : cases) {
    // A new stack for each case, so options set for one case do not carry over to the next.
    Eimg_LayerStack *stack = eimg_LayerStackOpen(names_, nullptr, nullptr, 0);
    ASSERT_NE(stack, nullptr);
    if (c.covariance) {
      // Asks for the covariances between bands. Without it the comparison below expects zeros off
      // the diagonal.
      ASSERT_EQ(eimg_LayerStackChangeOptions(stack, nullptr, EIMG_OPTION_FLAG_11, 0), 0);
    }
    if (c.skip) {
      ASSERT_EQ(eimg_LayerStackChangeOptions(stack, nullptr, EIMG_OPTION_SKIP_FACTORS, 2, 3, 0), 0);
    }
    if (c.excluded) {
      // Only two lists, for bands 0 and 1; the loop never reaches band 2, which keeps its layer as
      // opened.
      const std::vector<std::vector<double>> excluded{{0.0}, {0.0, 5.0}};
      for (std::size_t b = 0; b < excluded.size(); ++b) {
        Egda_BaseData *column =
            egda_BaseDataCreate(int32_t(excluded[b].size()), 1, EGDA_TYPE_F64, EGDA_MATRIX, nullptr, nullptr);
        ASSERT_NE(column, nullptr);
        for (std::size_t i = 0; i < excluded[b].size(); ++i)
          lw::At<double>(*column, int32_t(i), 0) = excluded[b][i];
        EXPECT_EQ(eimg_LayerChangeOptions(stack->layers[b], nullptr, EIMG_OPTION_EXCLUDED_VALUES, column, 0),
                  0);
        egda_BaseDataDelete(column, nullptr);
      }
    }
    if (c.area) {
      ASSERT_EQ(eimg_LayerStackChangeOptions(stack, nullptr, EIMG_OPTION_AOI, &aoi, 0), 0);
      ErrorSlot err;
      // With an area set but no renderer registered the computation is refused. The order matters:
      // the renderer is registered only after this check, and the same stack is then expected to
      // succeed.
      EXPECT_EQ(eimg_LayerStackComputeAllStatsStack(stack, &err), nullptr);
      EXPECT_TRUE(Reported(err, "eimg_LayerStackComputeAllStatsStack", 3)) << taviron::testing::Chain(err);
      // Stays registered for the cases that follow, which set no area on their stacks, until
      // TearDown clears it.
      taviron::eimg::SetAoiMaskRenderer(RenderTestMask);
    }
    ErrorSlot err;
    Esta_AllStatsStack *stats = eimg_LayerStackComputeAllStatsStack(stack, &err);
    ASSERT_NE(stats, nullptr) << c.what << taviron::testing::Chain(err);
    const Expected e = Compute(c.keep);
    for (int32_t b = 0; b < kBands; ++b) {
      const Esta_AllStats &band = stats->bands[b];
      // Counts and extremes are whole numbers and compare exactly. Means and deviations get a
      // tolerance, because adding in a different order rounds differently.
      EXPECT_EQ(band.pixelCount, e.count) << c.what;
      EXPECT_EQ(band.statistics.minimum, e.minimum[b]) << c.what;
      EXPECT_EQ(band.statistics.maximum, e.maximum[b]) << c.what;
      EXPECT_NEAR(band.statistics.mean, e.mean[b], 1e-9) << c.what;
      EXPECT_NEAR(band.statistics.stddev, std::sqrt(e.covariance[b][b]), 1e-9) << c.what;
      ASSERT_NE(band.histogram, nullptr);
      // As many bins as a 16-bit pixel has values, whatever range the band really covers.
      EXPECT_EQ(band.histogram->histdata.count, 65536) << c.what;
      // The bins must add up to the pixel count, so skipped, masked or excluded pixels may not
      // slip into the histogram either.
      double counted = 0;
      for (int32_t k = 0; k < 65536; ++k) counted += reinterpret_cast<double *>(band.histogram->histdata.origin)[k];
      EXPECT_EQ(counted, e.count) << c.what;
      // The diagonal, the band's own variance, is expected in every case; the other entries only
      // when covariance was asked for.
      for (int32_t j = 0; j < kBands; ++j)
        EXPECT_NEAR(lw::At<double>(*stats->covariance, b, j), c.covariance || b == j ? e.covariance[b][j] : 0, 1e-9)
            << c.what << " " << b << "," << j;
    }
    esta_AllStatsStackDelete(stats, nullptr);
    eimg_LayerStackClose(stack, nullptr);
  }
}

// Bands of 32-bit and real layers get histograms over their layers' bin functions: the one of
// the layer's descriptor table, else the default bins of what a first pass found.
TEST_F(EimgStatsTest, StackHistogramsOfWideAndRealLayersFollowTheirBinFunctions) {
  // One band for each way to get bins: from a table, or by default for integers and for reals.
  // Band 1 runs from 0 * 1000 - 70000 = -70000 to 89 * 1000 - 70000 = 19000, so its bins have to
  // cope with negative limits.
  const struct {
    int32_t pixelType;
    double scale, offset;   // pixel = Value(band) * scale + offset
    bool table;             // a descriptor table with linear bins over [0, 100) in 10 bins
  } bands[] = {{EGDA_TYPE_F32, 1.0, 0.25, true}, {EGDA_TYPE_S32, 1000.0, -70000.0, false},
               {EGDA_TYPE_F64, 0.5, 0.0, false}};
  Estr_StringList *names = eimg_LayerNameStackCreate(Path("mixed.img").c_str(), kBands, nullptr);
  ASSERT_NE(names, nullptr);
  const auto pixel = [&](int32_t b, int32_t x, int32_t y) { return Value(b, x, y) * bands[b].scale + bands[b].offset; };
  for (int32_t b = 0; b < kBands; ++b) {
    ErrorSlot err;
    Edsc_BinFunction *bins = edsc_BinFunctionCreateLinear(0.0, 100.0, 10, nullptr);
    Eimg_Layer *layer =
        bands[b].table ? eimg_LayerCreate(names->strings[b], EIMG_ATHEMATIC, bands[b].pixelType, kWidth, kHeight,
                                          nullptr, &err, EIMG_OPTION_BLOCK_SIZE, 32, 32, EIMG_OPTION_DESCRIPTOR_TABLE,
                                          EIMG_DESCRIPTOR_TABLE, 10, bins, 0)
                       : eimg_LayerCreate(names->strings[b], EIMG_ATHEMATIC, bands[b].pixelType, kWidth, kHeight,
                                          nullptr, &err, EIMG_OPTION_BLOCK_SIZE, 32, 32, 0);
    // Made on every pass though only the table band uses it, and deleted before the assertion so
    // that a failed create does not leak it.
    edsc_BinFunctionDelete(bins, nullptr);
    ASSERT_NE(layer, nullptr) << err.Message();
    Egda_BaseData *rect = eimg_PixelRectCreate(kWidth, kHeight, EGDA_TYPE_F64, nullptr);
    for (int32_t y = 0; y < kHeight; ++y)
      for (int32_t x = 0; x < kWidth; ++x) lw::At<double>(*rect, y, x) = pixel(b, x, y);
    ASSERT_EQ(0, eimg_LayerWrite(layer, 0, 0, kWidth, kHeight, rect, &err)) << err.Message();
    eimg_PixelRectDelete(rect, nullptr);
    eimg_LayerClose(layer, &err);
    ASSERT_FALSE(err) << err.Message();
  }
  Eimg_LayerStack *stack = eimg_LayerStackOpen(names, nullptr, nullptr, 0);
  ASSERT_NE(stack, nullptr);
  ErrorSlot err;
  Esta_AllStatsStack *stats = eimg_LayerStackComputeAllStatsStack(stack, &err);
  ASSERT_NE(stats, nullptr) << taviron::testing::Chain(err);
  for (int32_t b = 0; b < kBands; ++b) {
    SCOPED_TRACE(b);
    const Esta_AllStats &band = stats->bands[b];
    EXPECT_EQ(double(kWidth * kHeight), band.pixelCount);
    ASSERT_NE(band.histogram, nullptr);
    const Edsc_BinFunction &f = *band.histogram->binFunction;
    EXPECT_EQ(EDSC_BIN_LINEAR, f.type);
    // The table's bins, or 256 bins from the band's minimum to its maximum.
    const double low = bands[b].table ? 0.0 : band.statistics.minimum;
    const double high = bands[b].table ? 100.0 : band.statistics.maximum;
    const int32_t n = bands[b].table ? 10 : 256;
    ASSERT_EQ(n, f.numBins);
    EXPECT_EQ(low, f.minLimit);
    EXPECT_EQ(high, f.maxLimit);
    std::vector<double> expected(std::size_t(n), 0.0);
    for (int32_t y = 0; y < kHeight; ++y)
      for (int32_t x = 0; x < kWidth; ++x) {
        // An f32 layer holds the value rounded to float, so the expectation is rounded the same
        // way before it is binned.
        const double v = bands[b].pixelType == EGDA_TYPE_F32 ? double(float(pixel(b, x, y))) : pixel(b, x, y);
        // The clamp matters at the top limit. In band 1 the maximum 19000 gives 89000 * 256 /
        // 89000 = 256, one past the end, and belongs in bin 255. In the table band 39.25 gives
        // 3.925, so bin 3.
        expected[std::size_t(std::clamp(int32_t(std::floor((v - low) * n / (high - low))), 0, n - 1))] += 1;
      }
    const auto *counts = reinterpret_cast<const double *>(band.histogram->histdata.origin);
    EXPECT_EQ(expected, std::vector<double>(counts, counts + n));
  }
  esta_AllStatsStackDelete(stats, nullptr);
  eimg_LayerStackClose(stack, nullptr);
  eimg_LayerNameStackDelete(names, nullptr);
}

TEST_F(EimgStatsTest, MeterRunsFromZeroToHundred) {
  // Static because the print hook is a plain function pointer and its lambda can capture nothing.
  // It outlives the test, hence the clear before use in case the test is repeated.
  static std::vector<double> shown;
  shown.clear();
  Emet_MeterFuncs funcs{};
  funcs.print = [](Emet_MeterInfo *, void *, double percent, Eerr_ErrorReport **) { shown.push_back(percent); };
  emet_SetAltMeterFuncs(&funcs, nullptr, nullptr);
  Emet_MeterInfo meter{};
  emet_MeterInfoSet(&meter, 0, 100, nullptr);
  Eimg_LayerStack *stack = eimg_LayerStackOpen(names_, nullptr, nullptr, EIMG_OPTION_METER, &meter, 0);
  Esta_AllStatsStack *stats = eimg_LayerStackComputeAllStatsStack(stack, nullptr);
  EXPECT_NE(stats, nullptr);
  // The hook is taken out before the assertions: a failed ASSERT returns at once and would leave
  // the process pointing at the local funcs.
  emet_SetAltMeterFuncs(nullptr, nullptr, nullptr);
  ASSERT_GE(shown.size(), 2u);
  EXPECT_EQ(shown.front(), 0);
  EXPECT_EQ(shown.back(), 100);
  // Repeated percentages are allowed; only a step backwards fails.
  EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end()));
  esta_AllStatsStackDelete(stats, nullptr);
  eimg_LayerStackClose(stack, nullptr);
}

// Accumulates statistics per signature in two passes. The first finds the extremes, default
// histograms are built from them, and the second gathers the moments and fills the histograms.
TEST_F(EimgStatsTest, ClassOperatorsAccumulateBySignature) {
  // A class layer beside the bands: class (x + y) % 6; classes 0 and 3 have no signature, 4 and 5
  // lie beyond the table.
  Eimg_Layer *classLayer = eimg_LayerCreate(Path("bands.img(:Classes)").c_str(), EIMG_THEMATIC, EGDA_TYPE_U8, kWidth,
                                            kHeight, nullptr, nullptr, 0);
  ASSERT_NE(classLayer, nullptr);
  Egda_BaseData *rect = eimg_PixelRectCreate(kWidth, kHeight, EGDA_TYPE_U8, nullptr);
  for (int32_t y = 0; y < kHeight; ++y)
    for (int32_t x = 0; x < kWidth; ++x) lw::At<uint8_t>(*rect, y, x) = uint8_t((x + y) % 6);
  ASSERT_EQ(eimg_LayerWrite(classLayer, 0, 0, kWidth, kHeight, rect, nullptr), 0);
  eimg_PixelRectDelete(rect, nullptr);
  eimg_LayerClose(classLayer, nullptr);

  Estr_StringList *names = eimg_LayerNameStackCreate(Path("bands.img").c_str(), kBands + 1, nullptr);
  // The list is made one name too long and its last name replaced by the class layer's, so the
  // class layer ends up behind the bands in the stack. The new string comes from the library's own
  // heap, as the list is later deleted as a whole.
  emsc_HeapFree(names->strings[kBands]);
  names->strings[kBands] = static_cast<char *>(emsc_HeapMalloc(Path("bands.img(:Classes)").size() + 1));
  std::strcpy(names->strings[kBands], Path("bands.img(:Classes)").c_str());
  Eimg_LayerStack *stack = eimg_LayerStackOpen(names, nullptr, nullptr, 0);
  eimg_LayerNameStackDelete(names, nullptr);
  ASSERT_NE(stack, nullptr);

  Esta_AllStatsStackArray *array = esta_AllStatsStackArrayCreate(2, kBands, 0, nullptr, nullptr);
  // One row per class, holding the number of the signature it feeds, with -1 for none. Pixel (1,
  // 1) has class 2 and goes to signature 0; pixel (5, 5) has class 10 % 6 = 4, past the four rows,
  // and is counted nowhere.
  Egda_BaseData *table = egda_BaseDataCreate(4, 1, EGDA_TYPE_S32, EGDA_TABLE, nullptr, nullptr);
  const int32_t entries[] = {-1, 1, 0, -1}; // class 1 -> signature 1, class 2 -> signature 0
  std::memcpy(table->origin, entries, sizeof entries);
  // The argument list is typed for stacks, so the array and the table travel as cast pointers. The
  // compiler cannot check their order: the array comes first, the table second.
  Egda_ArgumentList *arguments = egda_ArgumentListCreate(nullptr, reinterpret_cast<Egda_BaseDataStack *>(array),
                                                         reinterpret_cast<Egda_BaseDataStack *>(table), nullptr);
  Eimg_LayerStackArrayStructure *structure = eimg_LayerStackArrayStructureCreate(1, nullptr);
  structure->stacks[0] = stack;
  ASSERT_EQ(erga_InitStatsStackArray(array, nullptr), 0);
  ErrorSlot err;
  ASSERT_EQ(eimg_LayerStackArrayApplyFunctional(structure, nullptr,
                                                &emsc_AddressOf_erga_AoiFeatAccumClassMaxMin()->slots[EGDA_TYPE_F64],
                                                EGDA_TYPE_F64, arguments, nullptr, &err),
            0)
      << taviron::testing::Chain(err);
  // The table read backwards: signature 0 collects class 2 and signature 1 class 1.
  const int32_t classOf[] = {2, 1};
  for (int32_t s = 0; s < 2; ++s) {
    const Expected e = Compute([&](int32_t x, int32_t y) { return (x + y) % 6 == classOf[s]; });
    for (int32_t b = 0; b < kBands; ++b) {
      EXPECT_EQ(array->stacks[s]->bands[b].pixelCount, e.count);
      EXPECT_EQ(array->stacks[s]->bands[b].statistics.minimum, e.minimum[b]);
      EXPECT_EQ(array->stacks[s]->bands[b].statistics.maximum, e.maximum[b]);
    }
  }
  // Has to stand between the passes: it needs the extremes of the first, and the second needs its
  // bins. The array is then initialised again, because the counts checked below are those of one
  // pass and not the sum of two.
  ASSERT_EQ(erga_CreateDefaultHistogramForClasses(array, stack, nullptr), 0);
  ASSERT_EQ(erga_InitStatsStackArray(array, nullptr), 0);
  // Width and height come first, then the corner. This is the whole layer spelled out, where the
  // first pass gave no window.
  const Egda_Window window{kWidth, kHeight, 0, 0};
  ASSERT_EQ(eimg_LayerStackArrayApplyFunctional(structure, &window,
                                                &emsc_AddressOf_erga_AoiFeatAccumClassStats()->slots[EGDA_TYPE_F64],
                                                EGDA_TYPE_F64, arguments, nullptr, &err),
            0)
      << taviron::testing::Chain(err);
  for (int32_t s = 0; s < 2; ++s) {
    // Turns the accumulated sums into mean, deviation and covariance, so it must run before they
    // are compared.
    ASSERT_EQ(esta_AllStatsStackFinish(array->stacks[s], nullptr), 0);
    const Expected e = Compute([&](int32_t x, int32_t y) { return (x + y) % 6 == classOf[s]; });
    for (int32_t b = 0; b < kBands; ++b) {
      const Esta_AllStats &band = array->stacks[s]->bands[b];
      EXPECT_EQ(band.pixelCount, e.count);
      EXPECT_NEAR(band.statistics.mean, e.mean[b], 1e-9);
      EXPECT_NEAR(band.statistics.stddev, std::sqrt(e.covariance[b][b]), 1e-9);
      EXPECT_EQ(band.statistics.maximum, e.maximum[b]);
      ASSERT_NE(band.histogram, nullptr);
      // The lower bin limit is the class's own minimum, carried over from the first pass.
      EXPECT_EQ(band.histogram->binFunction->minLimit, e.minimum[b]);
      for (int32_t j = 0; j < kBands; ++j) EXPECT_NEAR(lw::At<double>(*array->stacks[s]->covariance, b, j), e.covariance[b][j], 1e-9);
    }
  }
  eimg_LayerStackArrayStructureDelete(structure, nullptr);
  egda_ArgumentListDelete(arguments, nullptr);
  egda_BaseDataDelete(table, nullptr);
  esta_AllStatsStackArrayDelete(array, nullptr);
  eimg_LayerStackClose(stack, nullptr);
}

// A walk over a structure with a stack not set, or over a window that reaches past the last
// 32-bit column or row, is refused before any block; a window that ends on the last column is
// walked (its pixels outside the layer read as the boundary value).
TEST_F(EimgStatsTest, WalksOfUnsetStacksAndWindowsPastTheLastColumn) {
  Eimg_LayerStack *stack = eimg_LayerStackOpen(names_, nullptr, nullptr, 0);
  ASSERT_NE(stack, nullptr);
  // Static so that the walk's function, a lambda without captures, can reach them; both are reset
  // for each case.
  static int32_t blocks;
  static double largest;
  Egda_StackFunctionSlot slot{};
  // The plus sign turns the lambda into a function pointer, which the cast to the slot's general
  // type requires.
  slot.function = reinterpret_cast<Egda_SlotFunction>(
      +[](Egda_BaseDataStackArray *pixels, Egda_ArgumentList *, Eerr_ErrorReport **) {
        ++blocks;
        const Egda_BaseData &rect = *pixels->stacks[0]->layers[0];
        for (int32_t y = 0; y < rect.rows; ++y)
          for (int32_t x = 0; x < rect.columns; ++x) largest = std::max(largest, std::fabs(lw::At<double>(rect, y, x)));
      });
  // Windows are width, height, x, y. With 64 columns from INT32_MAX - 63 the last column is
  // INT32_MAX itself, still valid, and the walk takes 64 / 32 = 2 blocks. With 256 columns from
  // INT32_MAX - 10 the end would overflow. The window at INT32_MIN covers 2 x 2 blocks.
  struct Case {
    int32_t stacks; // the second one left unset
    Egda_Window window;
    int32_t blocks; // -1: refused
  } cases[] = {
      {2, {kWidth, kHeight, 0, 0}, -1},
      {1, {256, 1, INT32_MAX - 10, 0}, -1},
      {1, {1, 256, 0, INT32_MAX - 10}, -1},
      {1, {64, 1, INT32_MAX - 63, 0}, 2},
      {1, {64, 64, INT32_MIN, INT32_MIN}, 4},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.window.x << ", " << c.window.y);
    Eimg_LayerStackArrayStructure *structure = eimg_LayerStackArrayStructureCreate(c.stacks, nullptr);
    structure->stacks[0] = stack;
    blocks = 0;
    largest = 0;
    ErrorSlot err;
    EXPECT_EQ(eimg_LayerStackArrayApplyFunctional(structure, &c.window, &slot, EGDA_TYPE_F64, nullptr, nullptr, &err),
              c.blocks < 0 ? -1 : 0);
    // A refused walk must not have called the function even once.
    EXPECT_EQ(blocks, std::max(c.blocks, 0));
    if (c.blocks < 0) {
      EXPECT_TRUE(Reported(err, "eimg_LayerStackArrayApplyFunctional", 1)) << err.Message();
    }
    EXPECT_EQ(largest, 0.0); // nothing of the layer's own pixels
    eimg_LayerStackArrayStructureDelete(structure, nullptr);
  }
  eimg_LayerStackClose(stack, nullptr);
}

TEST_F(EimgStatsTest, RasterHistogramsInOnePass) {
  Eimg_LayerStack *stack = eimg_LayerStackOpen(names_, nullptr, nullptr, 0);
  ASSERT_NE(stack, nullptr);
  Esta_Histogram *histograms[kBands];
  // The histograms travel in a stack of bare pointers, one per band, cast to the element type the
  // argument list expects.
  Egda_BaseDataStack *slots = egda_BaseDataStackPtrCreate(kBands, nullptr);
  for (int32_t b = 0; b < kBands; ++b) {
    // No bin function is given and the pixel value is taken as the bin number; 200 bins leave room
    // above the largest value, 139.
    histograms[b] = esta_HistogramCreate(200, nullptr, nullptr);
    slots->layers[b] = reinterpret_cast<Egda_BaseData *>(histograms[b]);
  }
  Egda_ArgumentList *arguments = egda_ArgumentListCreate(nullptr, slots, nullptr);
  ErrorSlot err;
  ASSERT_EQ(erga_RasterFeatureFunction(stack, nullptr, emsc_AddressOf_erga_FeatureRasterHistogram(), arguments, nullptr, &err), 0)
      << taviron::testing::Chain(err);
  Esta_Histogram *single = esta_HistogramCreate(200, nullptr, nullptr);
  // 10 columns from x = 3 and 5 rows from y = 4, so x 3 to 12 and y 4 to 8: 50 pixels, the range
  // tested in the loop below.
  const Egda_Window window{10, 5, 3, 4};
  ASSERT_EQ(erga_FeatureSingleRasterHistogram(stack->layers[2], &window, single, nullptr, &err), 0);
  std::vector<double> expected(200), expectedWindow(200);
  for (int32_t b = 0; b < kBands; ++b) {
    std::fill(expected.begin(), expected.end(), 0);
    for (int32_t y = 0; y < kHeight; ++y)
      for (int32_t x = 0; x < kWidth; ++x) {
        expected[std::size_t(Value(b, x, y))] += 1;
        if (b == 2 && x >= 3 && x < 13 && y >= 4 && y < 9) expectedWindow[std::size_t(Value(b, x, y))] += 1;
      }
    const double *counts = reinterpret_cast<double *>(histograms[b]->histdata.origin);
    EXPECT_EQ(std::vector<double>(counts, counts + 200), expected) << b;
    esta_HistogramDelete(histograms[b], nullptr);
  }
  const double *counts = reinterpret_cast<double *>(single->histdata.origin);
  EXPECT_EQ(std::vector<double>(counts, counts + 200), expectedWindow);
  esta_HistogramDelete(single, nullptr);
  egda_ArgumentListDelete(arguments, nullptr);
  egda_BaseDataStackDelete(slots, nullptr);
  eimg_LayerStackClose(stack, nullptr);
}

} // namespace

namespace {

// Walks that run out of memory (making their block buffers, reading, counting) give back every
// block they took: each stack's buffers, made one after the other, go with the walk.
TEST_F(EimgStatsTest, WalksRunningOutOfMemoryLeaveNothingBehind) {
  // Opened with the covariance option, so the sweep also runs through the work done for
  // covariances.
  Eimg_LayerStack *stack = eimg_LayerStackOpen(names_, nullptr, nullptr, EIMG_OPTION_FLAG_11, 0);
  ASSERT_NE(stack, nullptr);
  Esta_AllStatsStack *statistics = eimg_LayerStackComputeAllStatsStack(stack, nullptr); // the file's reads kept
  ASSERT_NE(statistics, nullptr);
  esta_AllStatsStackDelete(statistics, nullptr);
  // The first function tells whether the attempt succeeded; the second frees the result of a
  // success, which would otherwise look like a leak.
  taviron::testing::SweepAllocationFailures(
      [&](Eerr_ErrorReport **err) { return (statistics = eimg_LayerStackComputeAllStatsStack(stack, err)) != nullptr; },
      [&] { esta_AllStatsStackDelete(statistics, nullptr); }, {.limit = 2000});
  Eimg_LayerStackArrayStructure *structure = eimg_LayerStackArrayStructureCreate(2, nullptr);
  // The same stack stands in both places, so one walk has to make buffers for two stacks and can
  // fail with the first set already made.
  structure->stacks[0] = structure->stacks[1] = stack;
  Egda_StackFunctionSlot slot{};
  // Does nothing, so the allocations that fail are those of the walk itself.
  slot.function = reinterpret_cast<Egda_SlotFunction>(+[](Egda_BaseDataStackArray *, Egda_ArgumentList *, Eerr_ErrorReport **) {});
  taviron::testing::SweepAllocationFailures(
      [&](Eerr_ErrorReport **err) {
        return eimg_LayerStackArrayApplyFunctional(structure, nullptr, &slot, EGDA_TYPE_F64, nullptr, nullptr, err) == 0;
      },
      {.limit = 2000});
  eimg_LayerStackArrayStructureDelete(structure, nullptr);
  eimg_LayerStackClose(stack, nullptr);
}

} // namespace
