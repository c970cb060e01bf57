/*
 * Tests how signatures take in band statistics, trim their histograms and get class statistics
 * from image files. The first tests build signatures in memory and inspect them after one call.
 * The fixture writes a four-band image and a class image to a temporary directory, lets the
 * library derive statistics from them, and compares these with a second, plain calculation. Band
 * and ClassOf feed both sides: Images writes their values to the files, and Compute evaluates them
 * directly. So Images has to run before a derive call, and ExpectStatistics needs figures computed
 * for the same kind of pixels and the same area.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "eaoi.h"
#include "ecls_testing.h"
#include "efga.h"
#include "egda_pixel.h"
#include "eimg.h"
#include "eprj.h"
#include "esig.h"
#include "esta.h"
#include "taviron_testing.h"

using namespace taviron::testing;

namespace {

namespace lw = taviron::lower;

constexpr int32_t kBands = 4;
constexpr int32_t kClasses = 3;
// The sides differ, so swapping rows and columns cannot go unnoticed.
constexpr int32_t kWidth = 23;
constexpr int32_t kHeight = 19;

// Each bin holds its own index plus 1000 times the first value, so a count tells both which bin
// and which histogram it came from: bin 4 of a histogram starting at 1 holds 1004. The bin
// function is deleted once the histogram is made, and the caller owns the result.
Esta_Histogram *DirectHistogram(double first, int32_t bins) {
  Edsc_BinFunction *f = edsc_BinFunctionCreateDirect(first, bins, nullptr);
  Esta_Histogram *h = esta_HistogramCreate(bins, f, nullptr);
  edsc_BinFunctionDelete(f, nullptr);
  for (int32_t v = 0; v < bins; ++v) lw::At<double>(h->histdata, v, 0) = v + 1000 * first;
  return h;
}

// The histogram of band 1 is missing, so band 2 gets none either, although one was given, and
// hist_flag stays 0. The numbers are installed for the three bands all the same.
TEST(EsigSetStatistics, InstallsNumbersAndHistogramsUpToTheFirstMissing) {
  Esig_Signature *s = esig_SignatureCreate(3, 0, "water", nullptr, nullptr);
  const double minima[] = {1, 2, 3}, maxima[] = {10, 20, 30}, means[] = {5, 6, 7};
  // Symmetric, with squares on the diagonal: the standard deviations come out as 2, 3 and 4.
  const double rows[3][3] = {{4, 1, 0}, {1, 9, 2}, {0, 2, 16}};
  const double *covariance[] = {rows[0], rows[1], rows[2]};
  Esta_Histogram *given[] = {DirectHistogram(1, 10), nullptr, DirectHistogram(3, 28)};
  ErrorSlot err;
  // The pixel count is one number for the signature; it is read back from the first band.
  ASSERT_EQ(esig_SignatureSetStatistics(s, 321, minima, maxima, means, covariance, given, &err), 0);
  EXPECT_EQ(s->hist_flag, 0);
  ASSERT_NE(s->stats, nullptr);
  EXPECT_EQ(s->stats->bands[0].pixelCount, 321);
  for (int32_t b = 0; b < 3; ++b) {
    const Esta_Statistics &st = s->stats->bands[b].statistics;
    EXPECT_EQ(st.minimum, minima[b]);
    EXPECT_EQ(st.maximum, maxima[b]);
    EXPECT_EQ(st.mean, means[b]);
    // The deviation is not passed in; it is the root of the band's diagonal covariance entry.
    EXPECT_EQ(st.stddev, std::sqrt(rows[b][b]));
    for (int32_t j = 0; j < 3; ++j) EXPECT_EQ(lw::At<double>(*s->stats->covariance, b, j), rows[b][j]);
  }
  EXPECT_NE(s->inverseCovariance, nullptr);
  ASSERT_NE(s->stats->bands[0].histogram, nullptr);
  EXPECT_NE(s->stats->bands[0].histogram, given[0]); // a copy
  EXPECT_EQ(lw::At<double>(s->stats->bands[0].histogram->histdata, 4, 0), 1004);
  EXPECT_EQ(s->stats->bands[1].histogram, nullptr);
  EXPECT_EQ(s->stats->bands[2].histogram, nullptr);

  // given[0] can stand for two bands because the signature stores copies; each histogram in given
  // still belongs to the test and is deleted once, at the end.
  Esta_Histogram *all[] = {given[0], given[0], given[2]};
  ASSERT_EQ(esig_SignatureSetStatistics(s, 5, minima, maxima, means, covariance, all, &err), 0);
  EXPECT_EQ(s->hist_flag, 1);
  EXPECT_EQ(s->stats->bands[2].histogram->binFunction->numBins, 28);
  // A null histogram array is valid and drops the histograms that the call before installed, along
  // with the flag.
  ASSERT_EQ(esig_SignatureSetStatistics(s, 5, minima, maxima, means, covariance, nullptr, &err), 0);
  EXPECT_EQ(s->hist_flag, 0);
  EXPECT_EQ(s->stats->bands[0].histogram, nullptr);
  for (Esta_Histogram *h : given) esta_HistogramDelete(h, nullptr);
  esig_SignatureDelete(s, nullptr);
}

// Statistics held for another number of bands than the signature's are refused and left as they
// were: filling them from the caller's bandcount-long arrays would write past their records and
// covariance, or read past the arrays.
TEST(EsigSetStatistics, RefusesHeldStatisticsOfAnotherBandCount) {
  const double minima[] = {1, 2, 3}, maxima[] = {10, 20, 30}, means[] = {5, 6, 7};
  const double rows[3][3] = {{4, 1, 0}, {1, 9, 2}, {0, 2, 16}};
  const double *covariance[] = {rows[0], rows[1], rows[2]};
  struct Case {
    const char *what;
    int32_t statsBands;     // bands of the statistics the signature holds
    int32_t covarianceSide; // side of their covariance matrix (0: as made)
  };
  // The first two cases differ in the number of bands. In the third the three bands fit, but a 2 x
  // 2 covariance has no room for the 3 x 3 values.
  const Case cases[] = {{"fewer bands", 2, 0}, {"more bands", 4, 0}, {"a smaller covariance", 3, 2}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Esig_Signature *s = esig_SignatureCreate(3, 0, "water", nullptr, nullptr);
    s->stats = esta_AllStatsStackCreate(c.statsBands, 0, nullptr, nullptr);
    ASSERT_NE(s->stats, nullptr);
    if (c.covarianceSide > 0) {
      // The matrix made with the statistics is deleted before its pointer is overwritten, since
      // the statistics own it.
      egda_BaseDataDelete(s->stats->covariance, nullptr);
      s->stats->covariance =
          egda_BaseDataCreate(c.covarianceSide, c.covarianceSide, EGDA_TYPE_F64, EGDA_MATRIX, nullptr, nullptr);
    }
    // The minima passed in are 1, 2 and 3, so a band still at -1 was not written, not even before
    // the refusal.
    for (int32_t b = 0; b < s->stats->count; ++b) s->stats->bands[b].statistics.minimum = -1;
    ErrorSlot err;
    EXPECT_EQ(esig_SignatureSetStatistics(s, 7, minima, maxima, means, covariance, nullptr, &err), -1);
    EXPECT_TRUE(Reported(err.get(), "esig_SignatureSetStatistics", 1));
    for (int32_t b = 0; b < s->stats->count; ++b) EXPECT_EQ(s->stats->bands[b].statistics.minimum, -1);
    esig_SignatureDelete(s, nullptr);
  }
}

TEST(EsigHistogramReduce, TrimsDirectHistogramsToTheBandRange) {
  Esig_Signature *s = esig_SignatureCreate(4, 0, "water", nullptr, nullptr);
  s->stats = esta_AllStatsStackCreate(4, 0, nullptr, nullptr);
  s->hist_flag = 1;
  // One band per row: the histogram and range going in, and the bin count and first value expected
  // back.
  struct Band {
    Esta_Histogram *histogram;
    double minimum, maximum;
    int32_t bins;      // after trimming
    double firstValue; // after trimming
  } bands[] = {
      {DirectHistogram(0, 256), 12.7, 40.2, 29, 12},            // trimmed
      {DirectHistogram(12, 29), 12.7, 40.2, 29, 12},            // starts at the minimum: kept
      {DirectHistogram(0, 20), 12.7, 40.2, 20, 0},              // range beyond the bins: kept
      {esta_HistogramCreate(256, nullptr, nullptr), 3.5, 9.9, 7, 3}, // direct from 0 by default
  };
  // Replacing the bin function turns the last histogram into a linear one, so the 7 bins from 3
  // that a direct one would be trimmed to no longer apply, and the expectations are overwritten
  // below.
  Edsc_BinFunction *linear = edsc_BinFunctionCreateLinear(0, 1, 256, nullptr);
  ASSERT_EQ(esta_HistogramBinFunctionReplace(bands[3].histogram, linear, nullptr), 0);
  bands[3].bins = 256; // a linear histogram is left alone
  bands[3].firstValue = 0;
  edsc_BinFunctionDelete(linear, nullptr);
  for (int32_t b = 0; b < 4; ++b) {
    // The signature takes the histograms over here; deleting it at the end releases them, so the
    // test does not.
    s->stats->bands[b].histogram = bands[b].histogram;
    s->stats->bands[b].statistics.minimum = bands[b].minimum;
    s->stats->bands[b].statistics.maximum = bands[b].maximum;
  }
  ErrorSlot err;
  ASSERT_EQ(esig_SignatureHistogramReduce(s, &err), 0) << Chain(err);
  for (int32_t b = 0; b < 4; ++b) {
    SCOPED_TRACE(b);
    // Read again from the signature after the call, as trimming may put another histogram in place
    // of the one assigned above.
    const Esta_Histogram *h = s->stats->bands[b].histogram;
    EXPECT_EQ(h->binFunction->numBins, bands[b].bins);
    EXPECT_EQ(h->binFunction->minLimit, bands[b].firstValue);
  }
  const Esta_Histogram *trimmed = s->stats->bands[0].histogram;
  EXPECT_EQ(trimmed->binFunction->type, EDSC_BIN_DIRECT);
  // The source started at 0, so its bin 12 + v held 12 + v. Finding that in bin v shows that the
  // counts moved together with the new first value.
  for (int32_t v = 0; v < 29; ++v) EXPECT_EQ(lw::At<double>(trimmed->histdata, v, 0), 12 + v);
  esig_SignatureDelete(s, nullptr);
}

// The expected statistics of one class, computed here.
struct Expected {
  // The minimum and maximum have no initial value here; Compute sets them before it compares any
  // pixel.
  double count = 0;
  double minimum[kBands], maximum[kBands], mean[kBands] = {};
  double covariance[kBands][kBands] = {};
  std::map<double, double> values[kBands]; // value -> pixels
};

// An image of four bands over a class image of three classes (values 1 to 3, 0 left out).
class EsigDeriveTest : public ::testing::Test {
protected:
  void SetUp() override {
    init = eint_InitToolkit(nullptr);
    // The table is indexed by class value and gives the signature's index, with -1 for classes to
    // leave out. It is no identity, so code that skips the table puts the numbers in the wrong
    // signatures. ClassOf gives 0 to 3, so the fifth entry is not reached.
    table = egda_BaseDataCreate(5, 1, EGDA_TYPE_S32, EGDA_TABLE, nullptr, nullptr);
    const int32_t entries[] = {-1, 2, 0, 1, -1}; // class 1 -> signature 2, 2 -> 0, 3 -> 1
    std::memcpy(table->origin, entries, sizeof entries);
    set = esig_SignatureArrayCreate(nullptr, kClasses, kBands, nullptr);
  }
  void TearDown() override {
    egda_BaseDataDelete(table, nullptr);
    esig_SignatureArrayDelete(set, nullptr);
  }
  // The value of a band at a pixel of the class image. The remainder keeps it below 200, within a
  // u8. The real variant adds only multiples of 1/8, which an f32 holds exactly, so minima and
  // maxima can be compared for equality even after a trip through the file.
  static double Band(int32_t b, int32_t x, int32_t y, bool real) {
    const double v = (x * (3 + b) + y * (5 + 2 * b) + (x * y * (b + 1)) % 13) % 200;
    return real ? v + 0.25 * b + 0.125 * (x % 3) : v;
  }
  // Blocks of 5 x 7 pixels, numbered along both axes modulo 4. Pixel (5, 0) is of class 1 and so
  // belongs to signature 2; pixel (22, 18) gives 4 + 2 = 6, which is class 2.
  static int32_t ClassOf(int32_t x, int32_t y) { return (x / 5 + y / 7) % 4; }
  // A layer of the file filled by value(x, y); options after the type.
  void Layer(const std::string &name, int32_t type, int32_t width, int32_t height,
             const std::function<double(int32_t, int32_t)> &value, const Eprj_MapInfo *map = nullptr,
             bool statistics = false) {
    // Hides the fixture's slot, so errors from writing a layer do not mix with those a test
    // checks. A failed assertion ends only this helper, not the calling test.
    ErrorSlot err;
    Eimg_Layer *layer = statistics ? eimg_LayerCreate(name.c_str(), EIMG_ATHEMATIC, type, width, height, init, &err,
                                                      EIMG_OPTION_STATISTICS, 0)
                                   : eimg_LayerCreate(name.c_str(), EIMG_ATHEMATIC, type, width, height, init, &err, 0);
    ASSERT_NE(layer, nullptr) << Chain(err);
    // The pixels are handed over as f64 whatever the layer's type; the layer is made with the type
    // to store.
    Egda_BaseData *rect = eimg_PixelRectCreate(width, height, EGDA_TYPE_F64, nullptr);
    for (int32_t y = 0; y < height; ++y)
      for (int32_t x = 0; x < width; ++x) lw::At<double>(*rect, y, x) = value(x, y);
    ASSERT_EQ(eimg_LayerWrite(layer, 0, 0, width, height, rect, &err), 0) << Chain(err);
    if (map) {
      ASSERT_EQ(eimg_MapInfoWrite(layer, map, &err), 0) << Chain(err);
    }
    eimg_PixelRectDelete(rect, nullptr);
    // Closing comes before the last check, so an error raised while closing is caught too.
    eimg_LayerClose(layer, &err);
    ASSERT_FALSE(err) << Chain(err);
  }
  // The image (u8 bands with stored histograms, or f32 bands without), offset by (dx, dy) from
  // the class image; the class image of kWidth x kHeight.
  void Images(bool real, int32_t dx = 0, int32_t dy = 0, const Eprj_MapInfo *classMap = nullptr,
              const Eprj_MapInfo *bandMap = nullptr) {
    // Pixel (x, y) of the image gets the value for class pixel (x - dx, y - dy). With an offset of
    // (3, 2) the class pixel (0, 0) lies under image pixel (3, 2), and the columns and rows before
    // it belong to no class pixel.
    for (int32_t b = 0; b < kBands; ++b)
      Layer(image + "(:Layer_" + std::to_string(b + 1) + ")", real ? EGDA_TYPE_F32 : EGDA_TYPE_U8, kWidth + dx,
            kHeight + dy, [&](int32_t x, int32_t y) { return Band(b, x - dx, y - dy, real); }, bandMap, !real);
    Layer(classes + "(:Layer_1)", EGDA_TYPE_U8, kWidth, kHeight, ClassOf, classMap);
    // A second layer of class 0 only. The table leaves class 0 out, so reading this layer in place
    // of the first would find no pixels at all.
    Layer(classes + "(:Layer_2)", EGDA_TYPE_U8, kWidth, kHeight, [](int32_t, int32_t) { return 0.0; });
  }
  // Per signature, what the pixels of its class (inside `keep`) give.
  std::vector<Expected> Compute(bool real, const std::function<bool(int32_t, int32_t)> &keep) const {
    // Pixels are first gathered by signature and then summed up in two passes, since the
    // covariance needs the finished means.
    std::vector<Expected> e(kClasses);
    std::vector<std::vector<std::vector<double>>> pixels(kClasses);
    for (int32_t y = 0; y < kHeight; ++y)
      for (int32_t x = 0; x < kWidth; ++x) {
        // The same lookup the library is asked to do, from class value to signature index; pixels
        // of a class at -1 are dropped.
        const int32_t k = reinterpret_cast<const int32_t *>(table->origin)[ClassOf(x, y)];
        if (k < 0 || !keep(x, y)) continue;
        std::vector<double> p;
        for (int32_t b = 0; b < kBands; ++b) p.push_back(Band(b, x, y, real));
        pixels[size_t(k)].push_back(p);
      }
    for (int32_t k = 0; k < kClasses; ++k) {
      Expected &x = e[size_t(k)];
      // Has to be set before the means, which add up p / count.
      x.count = double(pixels[size_t(k)].size());
      for (int32_t b = 0; b < kBands; ++b) {
        x.minimum[b] = 1e300, x.maximum[b] = -1e300;
        for (const auto &p : pixels[size_t(k)]) {
          x.minimum[b] = std::min(x.minimum[b], p[size_t(b)]);
          x.maximum[b] = std::max(x.maximum[b], p[size_t(b)]);
          x.mean[b] += p[size_t(b)] / x.count;
          x.values[b][p[size_t(b)]] += 1;
        }
      }
      for (int32_t i = 0; i < kBands; ++i)
        for (int32_t j = 0; j < kBands; ++j) {
          // Divided by count - 1, the sample covariance, so each class needs at least two pixels
          // inside keep.
          for (const auto &p : pixels[size_t(k)]) x.covariance[i][j] += (p[size_t(i)] - x.mean[i]) * (p[size_t(j)] - x.mean[j]);
          x.covariance[i][j] /= x.count - 1;
        }
    }
    return e;
  }
  // Compares each signature with the figures for its class. With stored set, the histograms are
  // also checked bin by bin; without it, only their totals are, as computed bins need not match
  // single values.
  void ExpectStatistics(const std::vector<Expected> &expected, bool stored) {
    for (int32_t k = 0; k < kClasses; ++k) {
      SCOPED_TRACE(k);
      const Esig_Signature *s = SignatureOf(set, k);
      const Expected &e = expected[size_t(k)];
      ASSERT_NE(s->stats, nullptr);
      EXPECT_EQ(s->hist_flag, 1);
      EXPECT_NE(s->inverseCovariance, nullptr);
      EXPECT_EQ(s->stats->bands[0].pixelCount, e.count);
      for (int32_t b = 0; b < kBands; ++b) {
        const Esta_AllStats &band = s->stats->bands[b];
        // Means and covariances get a tolerance because the order of summing changes the rounding.
        // Minima and maxima are pixel values themselves and have to match exactly.
        EXPECT_NEAR(band.statistics.mean, e.mean[b], 1e-9);
        EXPECT_EQ(band.statistics.minimum, e.minimum[b]);
        EXPECT_EQ(band.statistics.maximum, e.maximum[b]);
        // A row of the limits holds the use flag, the low and the high value; deriving switches
        // each band on with the class's own range.
        EXPECT_EQ(lw::At<double>(*s->limits, b, 0), 1.0);
        EXPECT_EQ(lw::At<double>(*s->limits, b, 1), e.minimum[b]);
        EXPECT_EQ(lw::At<double>(*s->limits, b, 2), e.maximum[b]);
        for (int32_t j = 0; j < kBands; ++j)
          EXPECT_NEAR(lw::At<double>(*s->stats->covariance, b, j), e.covariance[b][j], 1e-9);
        ASSERT_NE(band.histogram, nullptr);
        const Edsc_BinFunction &f = *band.histogram->binFunction;
        double total = 0;
        for (int32_t v = 0; v < f.numBins; ++v) total += lw::At<double>(band.histogram->histdata, v, 0);
        // Trimming may drop empty bins only, so no pixel may be lost.
        EXPECT_EQ(total, e.count);
        if (!stored) continue;
        // One bin per value, trimmed to the class's range unless the stored bins start there.
        const double first = e.minimum[b] > 0 ? e.minimum[b] : 0;
        EXPECT_EQ(f.type, EDSC_BIN_DIRECT);
        EXPECT_EQ(f.minLimit, first);
        // A class from 10 to 50 keeps 41 bins. With a minimum of 0 the stored histogram already
        // starts there and keeps its 256 bins.
        EXPECT_EQ(f.numBins, e.minimum[b] > 0 ? int32_t(e.maximum[b] - e.minimum[b]) + 1 : 256);
        for (const auto &[value, pixels] : e.values[b])
          EXPECT_EQ(lw::At<double>(band.histogram->histdata, int32_t(value - first), 0), pixels);
      }
    }
  }
  TempDir dir{"esig_stats_test"};
  std::string image = dir / "image.img", classes = dir / "classes.img";
  Eint_InitToolkitData *init = nullptr;
  Egda_BaseData *table = nullptr;
  Esig_SignatureArray *set = nullptr;
  ErrorSlot err;
};

// Both rounds use the same signatures, so the second also shows that earlier statistics are
// replaced and not added to.
TEST_F(EsigDeriveTest, ClassStatisticsOnBothHistogramRoads) {
  for (bool real : {false, true}) {
    SCOPED_TRACE(real ? "f32 bands, computed histograms" : "u8 bands, stored histograms");
    Images(real);
    ASSERT_EQ(esig_DeriveStatsFromLayer(image.c_str(), classes.c_str(), set, table, 0, nullptr, nullptr, init, &err), 0)
        << Chain(err);
    ExpectStatistics(Compute(real, [](int32_t, int32_t) { return true; }), !real);
  }
}

// A map of the projection named whose upper-left pixel centre is (x, y), pixels of 1 x 1, for a
// layer of kWidth x kHeight.
Eprj_MapInfo *Map(const char *projection, double x, double y) {
  Eprj_MapInfo *map = eprj_MapInfoCreate(nullptr);
  eprj_MapInfoProjectionNameSet(map, projection, nullptr);
  eprj_MapInfoUnitsSet(map, "meters", nullptr);
  eprj_MapInfoPixelSizeSet(map, 1, 1, nullptr);
  eprj_MapInfoUpperLeftCenterSet(map, x, y, nullptr);
  // Map y falls as rows go down, so the last row's centre lies kHeight - 1 below the first: from
  // (3, -2) the lower right centre is (25, -20).
  eprj_MapInfoLowerRightCenterSet(map, x + kWidth - 1, y - (kHeight - 1), nullptr);
  return map;
}

// With pixels of 1 x 1, the class image's corner at (3, -2) lies 3 columns right of and 2 rows
// below the bands' corner at (0, 0). That is the offset given to Images, so the same statistics
// must come out as without one.
TEST_F(EsigDeriveTest, AClassImageOnAnotherGridIsReadThroughTheTransform) {
  Eprj_MapInfo *bandMap = Map("Test", 0, 0), *classMap = Map("Test", 3, -2);
  Images(false, 3, 2, classMap, bandMap);
  eprj_MapInfoFree(&bandMap);
  eprj_MapInfoFree(&classMap);
  ASSERT_EQ(esig_DeriveStatsFromLayer(image.c_str(), classes.c_str(), set, table, 0, nullptr, nullptr, init, &err), 0)
      << Chain(err);
  ExpectStatistics(Compute(false, [](int32_t, int32_t) { return true; }), true);
}

// The number in the report tells which image failed: 1 for the bands, 2 for the classes. Neither
// call may leave statistics behind.
TEST_F(EsigDeriveTest, MissingImagesAreReported) {
  Images(false);
  const std::string missing = dir / "missing.img";
  EXPECT_EQ(esig_DeriveStatsFromLayer(missing.c_str(), classes.c_str(), set, table, 0, nullptr, nullptr, init, &err), -1);
  EXPECT_TRUE(Reported(err, "esig_DeriveStatsFromLayer", 1, "Error reported from eimg_LayerGetNames"));
  EXPECT_EQ(esig_DeriveStatsFromLayerWithPoly(image.c_str(), missing.c_str(), nullptr, set, table, 0, nullptr, nullptr,
                                              init, &err),
            -1);
  EXPECT_TRUE(Reported(err, "esig_DeriveStatsFromLayerWithPoly", 2, "Error reported from eimg_LayerGetNames"));
  EXPECT_EQ(SignatureOf(set, 0)->stats, nullptr);
}

TEST_F(EsigDeriveTest, AClassImageOfAnotherProjectionIsRefused) {
  Eprj_MapInfo *map = Map("UTM Zone 32", 0, 0);
  // Only the class image gets a map here; the bands are written without one.
  Images(false, 0, 0, map);
  eprj_MapInfoFree(&map);
  EXPECT_EQ(esig_DeriveStatsFromLayer(image.c_str(), classes.c_str(), set, table, 0, nullptr, nullptr, init, &err), -1);
  EXPECT_TRUE(Reported(err, "esig_DeriveStatsFromLayer", 5, "Unable to transform between map systems"));
  EXPECT_EQ(SignatureOf(set, 0)->stats, nullptr);
}

TEST_F(EsigDeriveTest, APolynomialReadsTheBandsThroughIt) {
  // Neither image has a map, so nothing but the polynomial can account for the offset; it carries
  // the same shift of (3, 2).
  Images(false, 3, 2);
  Efga_Polynomial *shift = efga_PolyCreate2DTranslate(nullptr, 3, 2, nullptr);
  ASSERT_EQ(esig_DeriveStatsFromLayerWithPoly(image.c_str(), classes.c_str(), shift, set, table, 0, nullptr, nullptr,
                                              init, &err),
            0)
      << Chain(err);
  efga_PolynomialDelete(shift, nullptr);
  ExpectStatistics(Compute(false, [](int32_t, int32_t) { return true; }), true);
}

TEST_F(EsigDeriveTest, AnAreaOfInterestRestrictsThePixels) {
  Images(false);
  // A raster area: the pixels of a mask layer whose value is 1.
  const std::string mask = dir / "mask.img(:Layer_1)";
  // An area of 13 x 9 pixels. The same function writes the mask and selects the pixels for
  // Compute, so both sides agree on the edges.
  auto inside = [](int32_t x, int32_t y) { return x >= 4 && x < 17 && y >= 3 && y < 12; };
  Layer(mask, EGDA_TYPE_U8, kWidth, kHeight, [&](int32_t x, int32_t y) { return inside(x, y) ? 1.0 : 0.0; });
  Egda_BaseData *selected = egda_BaseDataCreate(2, 1, EGDA_TYPE_S32, EGDA_TABLE, nullptr, nullptr);
  // The table is indexed by mask value; setting entry 1 selects the pixels of value 1.
  lw::At<int32_t>(*selected, 1, 0) = 1;
  Eaoi_AreaOfInterest *aoi = eaoi_AreaOfInterestCreate(EAOI_UNION, nullptr);
  Eaoi_AoiObject *member = eaoi_AoiObjectCreateRaster(mask.c_str(), selected, &err);
  ASSERT_NE(member, nullptr) << Chain(err);
  ASSERT_EQ(eaoi_AddAoiObject(aoi, member, nullptr), 0);
  // The member and its table are deleted before the area is used, so the area has to work without
  // them.
  eaoi_AoiObjectDelete(member, nullptr);
  egda_BaseDataDelete(selected, nullptr);
  EXPECT_EQ(esig_DeriveStatsFromLayer(image.c_str(), classes.c_str(), set, table, 0, aoi, nullptr, init, &err), 0)
      << Chain(err);
  ExpectStatistics(Compute(false, inside), true);
  eaoi_AreaOfInterestDelete(aoi, nullptr);
}

} // namespace
