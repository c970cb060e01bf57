#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "aoi_testing.h"
#include "crash_testing.h"
#include "ecls.h"
#include "ecls_testing.h"
#include "emet.h"
#include "esta.h"
#include "exfr.h"

using namespace taviron::testing;
namespace lower = taviron::lower;

namespace {

constexpr int32_t kWidth = 90, kHeight = 70;

// A rule that writes the pixel's first band as its class and its second as its distance, so an
// output pixel shows which input pixel it came from; it reports at the block `failAt`.
struct Echo {
  int32_t calls = 0;
  int32_t failAt = -1;
};
Echo *echo = nullptr;
void EchoRule(Egda_BaseDataStackArray *output, Ecls_InputBuffers *input, Ecls_FunctionData *,
              Eerr_ErrorReport **err) {
  if (echo->calls++ == echo->failAt) {
    *err = eerr_CreateErrorReport("EchoRule", 4, EERR_FATAL, nullptr, "no class for this block");
    return;
  }
  const Egda_BaseData &x = *input->stacks[0]->layers[0], &y = *input->stacks[0]->layers[1];
  for (int32_t r = 0; r < x.rows; ++r)
    for (int32_t c = 0; c < x.columns; ++c) {
      const bool inside = !input->mask || lower::At<uint8_t>(*input->mask, r, c);
      lower::At<double>(*output->stacks[0]->layers[0], r, c) = inside ? lower::At<double>(x, r, c) : 0;
      if (output->count > 1)
        lower::At<double>(*output->stacks[1]->layers[0], r, c) = lower::At<double>(y, r, c);
    }
}

int32_t cancelAtQuery = -1, queries = 0;
int32_t CancelQuery(void *, void *, Eerr_ErrorReport **) { return queries++ == cancelAtQuery ? 1 : 0; }
const Emet_MeterFuncs kMeterTable = {nullptr, nullptr, CancelQuery, nullptr, nullptr, nullptr, nullptr};

class EclsShell : public AoiTest {
protected:
  void SetUp() override {
    AoiTest::SetUp();
    echo = &rule;
    emet_SetAltMeterFuncs(&kMeterTable, nullptr, nullptr);
    cancelAtQuery = -1;
    queries = 0;
  }
  void TearDown() override {
    emet_SetAltMeterFuncs(nullptr, nullptr, nullptr);
    estr_StringListDelete(names, nullptr);
    echo = nullptr;
    AoiTest::TearDown();
  }
  // A two-band f64 image: band 1 the column, band 2 the row; with map information when asked
  // (upper-left centre (1000, 2000), 2 x 2 map units per pixel).
  void MakeImage(bool georeferenced) {
    input = dir_ / "in.img";
    names = eimg_LayerNameStackCreate(input.c_str(), 2, nullptr);
    if (georeferenced) {
      map = Map("UTM");
      eprj_MapInfoUpperLeftCenterSet(map, 1000, 2000, nullptr);
      eprj_MapInfoLowerRightCenterSet(map, 1000 + 2 * (kWidth - 1), 2000 - 2 * (kHeight - 1), nullptr);
      eprj_MapInfoPixelSizeSet(map, 2, 2, nullptr);
    }
    const auto columnAndRow = [](int32_t c, int32_t r) { return std::array<double, 2>{1.0 * c, 1.0 * r}; };
    WriteTwoBandImage(names, kWidth, kHeight, 32, columnAndRow, georeferenced ? map : nullptr);
  }
  void Classify(Eaoi_AreaOfInterest *aoi, const Egda_Window *window, int32_t layers = 2) {
    output = dir_ / "classes.img";
    distances = dir_ / "distances.img";
    ecls_ClassifyPointsFunctionShell(input.c_str(), output.c_str(), names, distances.c_str(), layers, aoi,
                                     nullptr, nullptr, EchoRule, &data, EGDA_TYPE_U4, nullptr, EGDA_TYPE_F64,
                                     window, &meter, &err);
  }
  // The output layer's pixel (column, row) and size.
  double Pixel(const std::string &file, int32_t layer, int32_t column, int32_t row,
               int32_t *width = nullptr) {
    ErrorSlot e;
    const std::string name = file + "(:Layer_" + std::to_string(layer) + ")";
    Eimg_Layer *l = eimg_LayerOpen(name.c_str(), nullptr, &e, 0);
    EXPECT_NE(l, nullptr) << Chain(e);
    if (!l) return -1;
    if (width) *width = l->width;
    Egda_BaseData *rect = eimg_PixelRectCreate(1, 1, EGDA_TYPE_F64, nullptr);
    eimg_LayerRead(l, column, row, 1, 1, rect, &e);
    const double value = lower::At<double>(*rect, 0, 0);
    egda_BaseDataDelete(rect, nullptr);
    eimg_LayerClose(l, nullptr);
    return value;
  }

  // A rectangle member over the pixel box, in the map coordinates of the image.
  static Eaoi_AreaOfInterest *PixelBox(const Eprj_MapInfo *map, double left, double top, double right,
                                       double bottom) {
    const auto x = [&](double column) { return map ? 1000 + 2 * column : column; };
    const auto y = [&](double row) { return map ? 2000 - 2 * row : -row; };
    Efga_CoordinateBlock *ring = Ring({{x(left), y(top)},
                                       {x(right), y(top)},
                                       {x(right), y(bottom)},
                                       {x(left), y(bottom)},
                                       {x(left), y(top)}});
    return AreaOfRing(ring, map);
  }

  Echo rule;
  Ecls_FunctionData data{};
  Emet_MeterInfo meter{};
  std::string input, output, distances;
  Estr_StringList *names = nullptr;
  Eprj_MapInfo *map = nullptr;
  ErrorSlot err;
};

TEST_F(EclsShell, AoiBoxGivesTheWindowAndShiftsTheMapInformation) {
  MakeImage(true);
  // The layer's box of this AOI is (10, 20) to (100, 81): the right and bottom edges are lowered
  // to the image's last column and row.
  Eaoi_AreaOfInterest *aoi = PixelBox(map, 10.4, 20.2, 99.5, 80.9);
  Classify(aoi, nullptr);
  ASSERT_FALSE(err) << Chain(err);
  // Output pixel (0, 0) is input pixel (10, 20).
  int32_t width = 0;
  EXPECT_EQ(Pixel(output, 1, 0, 0, &width), 10.0);
  EXPECT_EQ(width, 80);
  EXPECT_EQ(Pixel(distances, 1, 0, 0), 20.0);
  EXPECT_EQ(Pixel(output, 1, 1, 1), 11.0);
  EXPECT_EQ(Pixel(output, 1, 79, 49), 89.0);
  EXPECT_EQ(Pixel(distances, 1, 79, 49), 69.0);
  for (const std::string &file : {output, distances}) {
    ErrorSlot e;
    Eimg_Layer *l = eimg_LayerOpen((file + "(:Layer_2)").c_str(), nullptr, &e, 0);
    ASSERT_NE(l, nullptr) << Chain(e);
    EXPECT_EQ(l->height, 50);
    EXPECT_EQ(l->pixelType, file == output ? EGDA_TYPE_U8 : EGDA_TYPE_F64);
    EXPECT_EQ(l->layerType, file == output ? EIMG_THEMATIC : EIMG_ATHEMATIC);
    if (file == output) {
      EXPECT_EQ(l->numberOfClasses, 256);
    }
    Esta_Statistics *stats = eimg_StatisticsRead(l, nullptr, &e);
    EXPECT_NE(stats, nullptr) << Chain(e);
    esta_StatisticsDelete(stats, nullptr);
    Eprj_MapInfo *info = nullptr;
    _exfr_XForm *xform = nullptr;
    ASSERT_EQ(eimg_LayerMapInformationRead(l, &info, nullptr, &xform, &e), 0) << Chain(e);
    EXPECT_DOUBLE_EQ(info->upperLeftCenter->x, 1020.0);
    EXPECT_DOUBLE_EQ(info->upperLeftCenter->y, 1960.0);
    double c[6];
    ASSERT_TRUE(exfr_XFormAffineExtractIfPresent(xform, c, nullptr));
    EXPECT_NEAR(c[0] * 1020 + c[1] * 1960 + c[2], 0.0, 1e-9); // map (1020, 1960) is output pixel (0, 0)
    EXPECT_NEAR(c[3] * 1020 + c[4] * 1960 + c[5], 0.0, 1e-9);
    eprj_MapInfoFree(&info);
    exfr_XFormFree(&xform, nullptr);
    eimg_LayerClose(l, nullptr);
  }
  eaoi_AreaOfInterestDelete(aoi, nullptr);

  // A window given without an AOI shifts the map information alike.
  const Egda_Window window{5, 6, 30, 40};
  Classify(nullptr, &window);
  ASSERT_FALSE(err) << Chain(err);
  ErrorSlot e;
  Eimg_Layer *l = eimg_LayerOpen((output + "(:Layer_1)").c_str(), nullptr, &e, 0);
  ASSERT_NE(l, nullptr) << Chain(e);
  Eprj_MapInfo *info = eimg_MapInfoRead(l, nullptr, &e);
  ASSERT_NE(info, nullptr) << Chain(e);
  EXPECT_DOUBLE_EQ(info->upperLeftCenter->x, 1060.0);
  EXPECT_DOUBLE_EQ(info->upperLeftCenter->y, 1920.0);
  EXPECT_DOUBLE_EQ(info->lowerRightCenter->x, 1068.0);
  EXPECT_DOUBLE_EQ(info->lowerRightCenter->y, 1910.0);
  eprj_MapInfoFree(&info);
  eimg_LayerClose(l, nullptr);
  eprj_MapInfoFree(&map);
}

TEST_F(EclsShell, WindowOrWholeImageWithoutAoi) {
  MakeImage(false);
  Classify(nullptr, nullptr, 0);
  ASSERT_FALSE(err) << Chain(err);
  int32_t width = 0;
  EXPECT_EQ(Pixel(output, 1, 89, 0, &width), 89.0);
  EXPECT_EQ(width, kWidth);
  // Without map information the outputs get none.
  Eimg_Layer *l = eimg_LayerOpen((output + "(:Layer_1)").c_str(), nullptr, nullptr, 0);
  EXPECT_EQ(eimg_MapInfoRead(l, nullptr, nullptr), nullptr);
  eimg_LayerClose(l, nullptr);

  const Egda_Window window{5, 6, 30, 40};
  Classify(nullptr, &window);
  ASSERT_FALSE(err) << Chain(err);
  EXPECT_EQ(Pixel(output, 1, 0, 0, &width), 30.0);
  EXPECT_EQ(width, 5);
  EXPECT_EQ(Pixel(distances, 1, 4, 5), 45.0);
}

// An output that would replace a layer the run reads (an input band, or the class layers for the
// distances) is refused before anything is written: the input keeps its pixels.
TEST_F(EclsShell, OutputsOverTheLayersReadAreRefused) {
  MakeImage(false);
  const std::string classes = dir_ / "classes.img", respelled = dir_.str() + "/./in.img";
  struct Case {
    const char *what;
    std::string classFile, distanceFile; // empty: no distances
    int32_t layers;
  } cases[] = {{"classes over the input", input, "", 1},
               {"classes over the input, spelled otherwise", respelled, "", 2},
               {"distances over the input", classes, input, 1},
               {"distances over the classes", classes, classes, 2}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::remove(classes.c_str());
    rule.calls = 0;
    ecls_ClassifyPointsFunctionShell(input.c_str(), c.classFile.c_str(), names,
                                     c.distanceFile.empty() ? nullptr : c.distanceFile.c_str(), c.layers,
                                     nullptr, nullptr, nullptr, EchoRule, &data, EGDA_TYPE_U8, nullptr,
                                     EGDA_TYPE_F64, nullptr, &meter, &err);
    EXPECT_TRUE(Reported(err, "ecls_ClassifyPointsFunctionShell", 19)) << Chain(err);
    EXPECT_EQ(rule.calls, 0);
    EXPECT_EQ(Pixel(input, 1, 5, 3), 5.0);
    EXPECT_EQ(Pixel(input, 2, 5, 3), 3.0);
    EXPECT_FALSE(std::ifstream(classes).good());
  }
  // A distance file that cannot be made (its folder is missing) stops the run before it starts:
  // the class file the call made goes again.
  std::remove(classes.c_str());
  const std::string unmade = dir_ / "missing/distances.img";
  ecls_ClassifyPointsFunctionShell(input.c_str(), classes.c_str(), names, unmade.c_str(), 2, nullptr, nullptr,
                                   nullptr, EchoRule, &data, EGDA_TYPE_U8, nullptr, EGDA_TYPE_F64, nullptr, &meter,
                                   &err);
  EXPECT_TRUE(Reported(err, "ecls_ClassifyPointsFunctionShell", 16)) << Chain(err);
  EXPECT_EQ(rule.calls, 0);
  EXPECT_FALSE(std::ifstream(classes).good());
  EXPECT_FALSE(std::ifstream(classes + "-journal").good());
}

TEST_F(EclsShell, ARuleReportStopsTheRunAndTheOutputsAreClosed) {
  MakeImage(false);
  rule.failAt = 2;
  Classify(nullptr, nullptr);
  ASSERT_TRUE(Reported(err, "ecls_ClassifyPointsFunctionShell", 17,
                       "Error reported by function empu_GenericApplyFunctions"));
  const Eerr_ErrorReport *below = err.get()->next;
  ASSERT_NE(below, nullptr);
  EXPECT_TRUE(Reported(below, "classifyProcessFunc", 1, "Error reported by user's classification function"));
  ASSERT_NE(below->next, nullptr);
  EXPECT_TRUE(Reported(below->next, "EchoRule", 4, "no class for this block"));
  EXPECT_EQ(Pixel(output, 1, 33, 0), 33.0); // the blocks before the failure were written
}

TEST_F(EclsShell, ACancelLeavesItsReportAndClosedOutputs) {
  MakeImage(false);
  cancelAtQuery = 1; // before the second block
  Classify(nullptr, nullptr);
  EXPECT_TRUE(Reported(err, "ecls_ClassifyPointsFunctionShell", 17, "Operation interrupted by user"));
  EXPECT_EQ(rule.calls, 1);
  EXPECT_EQ(Pixel(output, 1, 31, 31), 31.0);
  EXPECT_EQ(Pixel(output, 1, 32, 0), 0.0);
}

// The test seam of the closing outputs: from the task "Computing Statistics" on (the outputs'
// statistics, written as they close), the nth allocation of the heap fails.
int64_t failAtClose = 0, armedAt = -1;
std::optional<FailAllocation> closing;
void ArmAtStatistics(void *, void *, const char *text, Eerr_ErrorReport **) {
  if (std::strcmp(text, "Computing Statistics") != 0) return;
  armedAt = emsc_TestAllocationCount();
  closing.emplace(failAtClose);
}
const Emet_MeterFuncs kClosingMeter = {nullptr, ArmAtStatistics, CancelQuery, nullptr, nullptr, nullptr, nullptr};

// An output that cannot be closed whole (its statistics not written) fails the run with code 18,
// above the close's own report; the outputs are closed all the same.
TEST_F(EclsShell, AFailingCloseOfAnOutputIsReported) {
  MakeImage(false);
  emet_SetAltMeterFuncs(&kClosingMeter, nullptr, nullptr);
  int32_t closeFailures = 0;
  for (failAtClose = 1;; ++failAtClose) {
    SCOPED_TRACE(failAtClose);
    armedAt = -1;
    Classify(nullptr, nullptr);
    const bool failed = armedAt >= 0 && emsc_TestAllocationCount() - armedAt >= failAtClose;
    closing.reset();
    ASSERT_GE(armedAt, 0) << "the statistics were never computed";
    if (!failed) {
      EXPECT_FALSE(err) << Chain(err);
      break;
    }
    if (!err) continue; // an allocation the close does without
    ++closeFailures;
    EXPECT_TRUE(Reported(err, "ecls_ClassifyPointsFunctionShell", 18,
                         "Error reported by function eimg_LayerStackClose"))
        << Chain(err);
    ASSERT_LT(failAtClose, 400) << "the close never succeeded";
  }
  EXPECT_LT(0, closeFailures);
  EXPECT_EQ(Pixel(output, 1, 33, 0), 33.0); // the pixels were written before the close
}

// The stored statistics and histogram of each class layer of `file`, read back.
struct StoredStatistics {
  Esta_Statistics statistics{};
  std::vector<double> counts;
};
std::vector<StoredStatistics> ReadStoredStatistics(const std::string &file, int32_t layers) {
  std::vector<StoredStatistics> stored;
  for (int32_t i = 1; i <= layers; ++i) {
    ErrorSlot e;
    const std::string name = file + "(:Layer_" + std::to_string(i) + ")";
    Eimg_Layer *layer = eimg_LayerOpen(name.c_str(), nullptr, &e, 0);
    EXPECT_NE(layer, nullptr) << Chain(e);
    if (!layer) return stored;
    StoredStatistics one;
    EXPECT_NE(eimg_StatisticsRead(layer, &one.statistics, &e), nullptr) << Chain(e);
    if (Esta_Histogram *h = eimg_HistogramRead(layer, nullptr, 0, -1, &e)) {
      for (int32_t b = 0; b < h->histdata.count; ++b) one.counts.push_back(lower::At<double>(h->histdata, b, 0));
      esta_HistogramDelete(h, nullptr);
    }
    EXPECT_FALSE(e) << Chain(e);
    // What a pass over the stored pixels finds.
    Eimg_LayerStack one_layer{1, &layer};
    Esta_AllStatsStack *pass = eimg_LayerStackComputeAllStatsStack(&one_layer, &e);
    EXPECT_NE(pass, nullptr) << Chain(e);
    if (pass) {
      EXPECT_EQ(std::memcmp(&pass->bands[0].statistics, &one.statistics, sizeof one.statistics), 0) << name;
      esta_AllStatsStackDelete(pass, nullptr);
    }
    eimg_LayerClose(layer, nullptr);
    stored.push_back(one);
  }
  return stored;
}

// Class statistics counted as the blocks are written go to the file with the blocks; where they
// cannot be written, the close reports it and the blocks are stored all the same.
TEST_F(EclsShell, ClassStatisticsThatCannotBeWrittenLeaveTheClassesStored) {
  input = dir_ / "in.img";
  names = eimg_LayerNameStackCreate(input.c_str(), 2, nullptr);
  // Blocks of the class layer's size, so that the shell counts its statistics.
  WriteTwoBandImage(names, kWidth, kHeight, EIMG_DEFAULT_BLOCK_SIZE,
                    [](int32_t c, int32_t r) { return std::array<double, 2>{1.0 * c, 1.0 * r}; });
  output = dir_ / "classes.img";
  emet_SetAltMeterFuncs(&kClosingMeter, nullptr, nullptr);
  int32_t statisticsFailures = 0;
  for (failAtClose = 1;; ++failAtClose) {
    SCOPED_TRACE(failAtClose);
    armedAt = -1;
    ecls_ClassifyPointsFunctionShell(input.c_str(), output.c_str(), names, nullptr, 1, nullptr, nullptr, nullptr,
                                     EchoRule, &data, EGDA_TYPE_U8, nullptr, EGDA_TYPE_F64, nullptr, &meter, &err);
    const bool failed = armedAt >= 0 && emsc_TestAllocationCount() - armedAt >= failAtClose;
    closing.reset();
    ASSERT_GE(armedAt, 0) << "the statistics were never computed";
    if (!failed) {
      EXPECT_FALSE(err) << Chain(err);
      break;
    }
    if (err && Chain(err).find("the statistics' writer") != std::string::npos) {
      ++statisticsFailures;
      EXPECT_EQ(Pixel(output, 1, 33, 5), 33.0) << Chain(err);
    }
    ASSERT_LT(failAtClose, 400) << "the close never succeeded";
  }
  EXPECT_LT(0, statisticsFailures);
  const std::vector<StoredStatistics> stored = ReadStoredStatistics(output, 1);
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].statistics.maximum, kWidth - 1.0);
}

// The class layers' statistics, counted as their blocks are written when the input's blocks hold
// whole blocks of theirs, are stored the same to the bit as those their close counts reading the
// blocks back (input blocks that do not fit theirs): over edge blocks, values rounded, clamped
// and NaN, and over an existing class file.
TEST_F(EclsShell, ClassStatisticsAreStoredAsTheClosePassCountsThem) {
  constexpr int32_t kWide = 300, kTall = 200;
  const auto noisy = [](int32_t c, int32_t r) {
    const uint32_t h = (uint32_t(c) * 2654435761u) ^ (uint32_t(r) * 40503u + 977u);
    static const double kOdd[] = {-3.0, 2.5, 3.5, 254.6, 300.0, std::nan(""), 0.49, 17.0,
                                  0.5, -0.5, 1.5, 0.49999999999999994, 254.5, 254.49999999999997,
                                  255.0, 1e300, -HUGE_VAL, HUGE_VAL, 12.500000000000002, 7.4999999};
    constexpr uint32_t kOdds = sizeof kOdd / sizeof kOdd[0];
    const double value = h % 7 == 0 ? kOdd[(h / 7) % kOdds] : double((h >> 7) % 13 + (r / 64) * 20);
    return std::array<double, 2>{value, 0.25 * c + r};
  };
  struct Case {
    int32_t block;
    bool twice; // classified twice into the same files
  };
  std::vector<std::vector<StoredStatistics>> results;
  std::vector<std::vector<uint8_t>> pixels; // class layer 1 of each case
  for (const Case &k : {Case{96, false}, Case{128, false}, Case{256, true}}) {
    SCOPED_TRACE(k.block);
    input = dir_ / ("in" + std::to_string(k.block) + ".img");
    estr_StringListDelete(names, nullptr);
    names = eimg_LayerNameStackCreate(input.c_str(), 2, nullptr);
    WriteTwoBandImage(names, kWide, kTall, k.block, noisy);
    for (int32_t run = 0; run < (k.twice ? 2 : 1); ++run) {
      Classify(nullptr, nullptr);
      ASSERT_FALSE(err) << Chain(err);
    }
    results.push_back(ReadStoredStatistics(output, 2));
    ASSERT_EQ(results.back().size(), 2u);
    ErrorSlot e;
    Eimg_Layer *classes = eimg_LayerOpen((output + "(:Layer_1)").c_str(), nullptr, &e, 0);
    ASSERT_NE(classes, nullptr) << Chain(e);
    Egda_BaseData *all = eimg_PixelRectCreate(kWide, kTall, EGDA_TYPE_U8, nullptr);
    EXPECT_EQ(eimg_LayerRead(classes, 0, 0, kWide, kTall, all, &e), 0) << Chain(e);
    pixels.emplace_back();
    for (int32_t r = 0; r < kTall; ++r)
      for (int32_t c = 0; c < kWide; ++c) pixels.back().push_back(lower::At<uint8_t>(*all, r, c));
    egda_BaseDataDelete(all, nullptr);
    eimg_LayerClose(classes, nullptr);
  }
  // The layers' own conversion of the classes (the first case) and the shell's give the same pixels.
  for (std::size_t k = 1; k < pixels.size(); ++k) EXPECT_EQ(pixels[k], pixels[0]) << "case " << k;
  for (std::size_t k = 1; k < results.size(); ++k)
    for (std::size_t i = 0; i < 2; ++i) {
      SCOPED_TRACE(testing::Message() << "case " << k << ", layer " << i + 1);
      EXPECT_EQ(std::memcmp(&results[k][i].statistics, &results[0][i].statistics, sizeof(Esta_Statistics)), 0);
      EXPECT_EQ(results[k][i].counts, results[0][i].counts);
    }
  EXPECT_GT(results[0][0].statistics.stddev, 0.0);
  EXPECT_EQ(results[0][0].statistics.maximum, 255.0);
}

// Class images are mostly runs of one class, which the shell counts eight pixels at a time: fields
// of runs of every length from every column, broken by stray pixels, counted as the blocks are
// written, give the statistics a pass over the stored pixels finds and a histogram of them.
TEST_F(EclsShell, ClassStatisticsOfFieldsAreThoseOfTheStoredPixels) {
  constexpr int32_t kWide = 300, kTall = 140;
  const auto fields = [](int32_t c, int32_t r) {
    const int32_t run = 3 + r % 17;
    const bool stray = (uint32_t(c) * 2654435761u ^ uint32_t(r) * 40503u) % 61 == 0;
    return std::array<double, 2>{stray ? 200.0 : double((c / run + r / 9) % 11 + 1), 0.0};
  };
  input = dir_ / "fields.img";
  names = eimg_LayerNameStackCreate(input.c_str(), 2, nullptr);
  WriteTwoBandImage(names, kWide, kTall, 256, fields);
  Classify(nullptr, nullptr, 1);
  ASSERT_FALSE(err) << Chain(err);
  const std::vector<StoredStatistics> stored = ReadStoredStatistics(output, 1);
  ASSERT_EQ(stored.size(), 1u);
  std::vector<double> counts(stored[0].counts.size(), 0.0);
  for (int32_t r = 0; r < kTall; ++r)
    for (int32_t c = 0; c < kWide; ++c) {
      const auto value = static_cast<std::size_t>(fields(c, r)[0]);
      ASSERT_LT(value, counts.size());
      ++counts[value];
    }
  EXPECT_EQ(stored[0].counts, counts);
}

// The pixels of a layer of the file, row by row, as type T (a u8 or f64 rectangle).
template <class T> std::vector<T> LayerPixels(const std::string &file, int32_t layer) {
  ErrorSlot e;
  Eimg_Layer *l = eimg_LayerOpen((file + "(:Layer_" + std::to_string(layer) + ")").c_str(), nullptr, &e, 0);
  EXPECT_NE(l, nullptr) << Chain(e);
  if (!l) return {};
  Egda_BaseData *all =
      eimg_PixelRectCreate(l->width, l->height, sizeof(T) == 1 ? EGDA_TYPE_U8 : EGDA_TYPE_F64, nullptr);
  EXPECT_EQ(eimg_LayerRead(l, 0, 0, l->width, l->height, all, &e), 0) << Chain(e);
  std::vector<T> pixels;
  for (int32_t r = 0; r < l->height; ++r)
    for (int32_t c = 0; c < l->width; ++c) pixels.push_back(lower::At<T>(*all, r, c));
  egda_BaseDataDelete(all, nullptr);
  eimg_LayerClose(l, nullptr);
  return pixels;
}

// The class values as a u8 layer stores them, written otherwise than the shell: rounded half away
// from zero, clamped to 0 and 255, NaN 0.
uint8_t StoredClass(double v) {
  if (std::isnan(v) || v <= 0) return 0;
  if (v >= 255) return 255;
  return static_cast<uint8_t>(std::lround(v));
}

// The shell converts the rule's classes into the u8 class layer itself (several at a time): odd
// and random values, over blocks whose rows are no multiple of that, are stored as the table says.
TEST_F(EclsShell, ClassValuesAreStoredRoundedAndClamped) {
  constexpr int32_t kWide = 300, kTall = 70;
  static const double kOdd[] = {-3.0, 2.5, 3.5, 254.6, 300.0, std::nan(""), 0.49, 17.0, 0.5, -0.5, 1.5,
                                0.49999999999999994, 254.5, 254.49999999999997, 255.0, 1e300, -HUGE_VAL,
                                HUGE_VAL, 12.500000000000002, 7.4999999, -0.0, 5e-324, 254.99999999999997};
  std::mt19937_64 random(11);
  std::uniform_real_distribution<double> spread(-20.0, 300.0);
  std::vector<double> values;
  for (int32_t p = 0; p < kWide * kTall; ++p) {
    const uint64_t bits = random();
    double any;
    std::memcpy(&any, &bits, sizeof any);
    values.push_back(p % 5 == 0   ? kOdd[(p / 5) % std::size(kOdd)]
                     : p % 5 == 1 ? any
                     : p % 5 == 2 ? std::round(spread(random)) + 0.5
                                  : spread(random));
  }
  input = dir_ / "odd.img";
  names = eimg_LayerNameStackCreate(input.c_str(), 2, nullptr);
  WriteTwoBandImage(names, kWide, kTall, 256, [&](int32_t c, int32_t r) {
    return std::array<double, 2>{values[std::size_t(r * kWide + c)], 0.0};
  });
  Classify(nullptr, nullptr, 1);
  ASSERT_FALSE(err) << Chain(err);
  const std::vector<uint8_t> stored = LayerPixels<uint8_t>(output, 1);
  ASSERT_EQ(stored.size(), values.size());
  int32_t wrong = 0;
  for (std::size_t p = 0; p < values.size(); ++p)
    if (stored[p] != StoredClass(values[p]) && wrong++ < 5)
      ADD_FAILURE() << "pixel " << p << ": " << values[p] << " stored as " << int(stored[p]);
  EXPECT_EQ(wrong, 0);
  ReadStoredStatistics(output, 1); // the statistics are those of the stored pixels
}

// A rule the shell does not know, which hands each call on to one of the library's: the shell
// gives it whole blocks.
Ecls_ClassifyFunction forwarded = nullptr;
void Forward(Egda_BaseDataStackArray *output, Ecls_InputBuffers *input, Ecls_FunctionData *data,
             Eerr_ErrorReport **err) {
  forwarded(output, input, data, err);
}

// The library's pixel-by-pixel rules are handed large blocks a strip of rows at a time: the
// classes, distances, class counts and stored statistics are those of whole blocks, over edge
// blocks whose last strip is shorter, under an area of interest, from bytes (which the rule takes
// as stored) and from doubles, and after the parallelepiped pre-selection.
TEST_F(EclsShell, PixelByPixelRulesDecideInStripsAsOverWholeBlocks) {
  // Strips of 32 rows of two f64 bands, of 128 rows from bytes: the last strip of the lower blocks
  // is shorter.
  constexpr int32_t kWide = 700, kTall = 700, kBlock = 512;
  const std::vector<ClassSpec> classes = {
      {1, {20, 30}, {30, 4, 4, 20}}, {2, {60, 40}, {25, -6, -6, 40}}, {4, {100, 90}, {50, 10, 10, 30}}};
  const auto scene = [](int32_t c, int32_t r) {
    const uint32_t h = (uint32_t(c) * 2654435761u) ^ (uint32_t(r) * 40503u + 977u);
    static const double kMean[3][2] = {{20, 30}, {60, 40}, {100, 90}};
    const double *mean = kMean[(c / 50 + r / 40) % 3];
    return std::array<double, 2>{mean[0] + double(h % 61) - 30, mean[1] + double((h >> 8) % 41) - 20};
  };
  struct Case {
    Ecls_ClassifyFunction rule;
    int32_t pixelType; // of the input
    bool aoi;
    bool distances = true;
    bool boxes = false; // the parallelepiped pre-selection, boxes overlapping
  };
  const Case cases[] = {
      {ecls_MaxLike_F64, EGDA_TYPE_U8, false},        {ecls_MinDist_F64, EGDA_TYPE_U8, true},
      {ecls_Mahalan_F64, EGDA_TYPE_F64, false},       {ecls_MaxLike_F64, EGDA_TYPE_F64, true},
      {ecls_MaxLike_F64, EGDA_TYPE_U8, false, false}, {ecls_Mahalan_F64, EGDA_TYPE_U8, true, false},
      {ecls_MaxLike_F64, EGDA_TYPE_U8, false, true, true}, {ecls_MinDist_F64, EGDA_TYPE_U8, true, false, true}};
  for (const Case &k : cases) {
    SCOPED_TRACE(testing::Message() << "case " << &k - cases);
    input = dir_ / ("scene" + std::to_string(k.pixelType) + ".img");
    estr_StringListDelete(names, nullptr);
    names = eimg_LayerNameStackCreate(input.c_str(), 2, nullptr);
    WriteTwoBandImage(names, kWide, kTall, kBlock, scene, nullptr, k.pixelType);
    RuleSetup s(MakeSet(classes));
    if (k.boxes) {
      const int32_t on[] = {1, 1};
      const double low[3][2] = {{0, 10}, {30, 15}, {70, 60}}, high[3][2] = {{50, 50}, {95, 70}, {130, 120}};
      for (int32_t c = 0; c < s.n; ++c) esig_SignatureSetLimits(SignatureOf(s.set, c), on, low[c], high[c]);
      s.UseLimits();
      s.overlap = ECLS_OVERLAP_PARAMETRIC;
      s.unclassified = ECLS_UNCLASSIFIED_PARAMETRIC;
    }
    Ecls_FunctionData data{nullptr, s.Record(k.rule)};
    // A window of 620 x 572 pixels from (31, 20) (the top edge at row 20.5 gives row 20 to the
    // mask): edge blocks of 108 x 60 pixels.
    Eaoi_AreaOfInterest *aoi = k.aoi ? PixelBox(nullptr, 30.5, 20.5, 650.2, 590.7) : nullptr;
    struct Result {
      std::vector<uint8_t> classes;
      std::vector<double> distances;
      std::vector<int32_t> counts;
      std::vector<StoredStatistics> statistics;
    } results[2];
    for (int32_t whole = 0; whole < 2; ++whole) {
      const std::string out = dir_ / ("classes" + std::to_string(whole) + ".img");
      const std::string far = dir_ / ("distances" + std::to_string(whole) + ".img");
      forwarded = k.rule;
      std::fill(s.countArray.begin(), s.countArray.end(), 0);
      ecls_ClassifyPointsFunctionShell(input.c_str(), out.c_str(), names, k.distances ? far.c_str() : nullptr,
                                       1, aoi, nullptr, nullptr, whole ? Forward : k.rule, &data,
                                       EGDA_TYPE_U8, nullptr, EGDA_TYPE_F64, nullptr, &meter, &err);
      ASSERT_FALSE(err) << Chain(err);
      results[whole] = {LayerPixels<uint8_t>(out, 1),
                        k.distances ? LayerPixels<double>(far, 1) : std::vector<double>(), s.countArray,
                        ReadStoredStatistics(out, 1)};
    }
    eaoi_AreaOfInterestDelete(aoi, nullptr);
    const Result &strips = results[0], &blocks = results[1];
    EXPECT_EQ(strips.classes.size(), std::size_t(k.aoi ? 620 * 572 : kWide * kTall));
    EXPECT_EQ(strips.classes, blocks.classes);
    ASSERT_EQ(strips.distances.size(), blocks.distances.size());
    if (k.distances) {
      EXPECT_EQ(std::memcmp(strips.distances.data(), blocks.distances.data(), strips.distances.size() * 8),
                0);
    }
    EXPECT_EQ(strips.counts, blocks.counts);
    for (int32_t count : strips.counts) EXPECT_GT(count, 1000);
    ASSERT_EQ(strips.statistics.size(), 1u);
    ASSERT_EQ(blocks.statistics.size(), 1u);
    EXPECT_EQ(std::memcmp(&strips.statistics[0].statistics, &blocks.statistics[0].statistics,
                          sizeof(Esta_Statistics)),
              0);
    EXPECT_EQ(strips.statistics[0].counts, blocks.statistics[0].counts);
  }
}

TEST_F(EclsShell, ContingencyCountsTheTrainingAreaOfEachSignature) {
  MakeImage(false);
  // Three classes on the column band; only the second signature has a training area: columns
  // 20 to 49 of rows 10 to 19, of which columns up to 29 are nearer class 1 (mean 10).
  std::vector<ClassSpec> classes = {{1, {10, 0}, {}}, {2, {40, 0}, {}}, {3, {80, 0}, {}}};
  RuleSetup s(MakeSet(classes));
  s.zeros = 1;
  const char *signatureNames[] = {"water", "forest", "field"};
  for (int32_t c = 0; c < 3; ++c) esig_SignatureSetName(SignatureOf(s.set, c), signatureNames[c]);
  // Distances on the column only: the row band's mean follows the row.
  SignatureOf(s.set, 1)->imageAoi = PixelBox(nullptr, 20, 10, 49, 19);
  for (int32_t c = 0; c < 3; ++c) s.means[c][1] = 15;
  Ecls_FunctionData minDist{nullptr, &s.minDist};
  const std::string path = dir_ / "matrix.txt";
  FILE *stream = std::fopen(path.c_str(), "w");
  ecls_ContingencyPointsFunctionShell(input.c_str(), names, nullptr, nullptr, ecls_MinDist_F64, &minDist,
                                      EGDA_TYPE_F64, stream, 1, 1, &meter, &err);
  std::fclose(stream);
  ASSERT_FALSE(err) << Chain(err);
  const std::string text = ReadText(path);
  EXPECT_NE(text.find("      Data\t    forest\t Row Total\n"), std::string::npos) << text;
  EXPECT_NE(text.find("     water\t"), std::string::npos) << text;
  EXPECT_NE(text.find("     field\t         0\t         0\n"), std::string::npos) << text;
  EXPECT_EQ(s.countArray[2], 0);
  EXPECT_GT(s.countArray[0], 0);
  EXPECT_GT(s.countArray[1], 0);
  EXPECT_EQ(s.countArray[0] + s.countArray[1], 30 * 10);
}

// A number (KiB) of the process's status ("VmRSS:", "VmHWM:"); -1 when it cannot be read.
long StatusKiB(const char *key) {
  FILE *status = std::fopen("/proc/self/status", "r");
  if (!status) return -1;
  long value = -1;
  char line[256];
  while (value < 0 && std::fgets(line, sizeof line, status))
    if (std::strncmp(line, key, std::strlen(key)) == 0) value = std::atol(line + std::strlen(key));
  std::fclose(status);
  return value;
}

// The class shell over a six-band stack of 2.25 GiB of which only a few blocks were written, in a
// child whose own peak resident set (above what it inherited from the test's process, whatever
// that held) stays far below the image. The work is the image's pixels, and nothing is timed.
TEST_F(EclsShell, ClassifiesAStackLargerThanMemory) {
  constexpr int32_t kBands = 6, kBig = 16384, kTall = 3072, kBlock = 512;
  const std::string in = dir_ / "big.img", out = dir_ / "bigclasses.img";
  std::vector<ClassSpec> classes;
  for (int32_t c = 0; c < 4; ++c) classes.push_back({c + 1, std::vector<double>(kBands, 10.0 * (c + 1)), {}});
  {
    Estr_StringList *layers = eimg_LayerNameStackCreate(in.c_str(), kBands, nullptr);
    ErrorSlot e;
    Eimg_LayerStack *stack = eimg_LayerStackCreate(layers, EIMG_ATHEMATIC, EGDA_TYPE_F64, kBig, kTall,
                                                   nullptr, &e, EIMG_OPTION_BLOCK_SIZE, kBlock, kBlock, 0);
    ASSERT_NE(stack, nullptr) << Chain(e);
    Egda_BaseDataStack *rects = eimg_PixelRectStackCreate(kBands, kBlock, kBlock, EGDA_TYPE_F64, nullptr);
    for (int32_t c = 0; c < 4; ++c) {
      for (int32_t b = 0; b < kBands; ++b)
        for (int32_t p = 0; p < kBlock * kBlock; ++p)
          lower::At<double>(*rects->layers[b], p / kBlock, p % kBlock) = classes[c].means[b] + (p % 7) * 0.1;
      ASSERT_EQ(
          eimg_LayerStackWrite(stack, c * 4 * kBlock, (c % 2) * (kTall - kBlock), kBlock, kBlock, rects, &e),
          0);
    }
    eimg_PixelRectStackDelete(rects, nullptr);
    eimg_LayerStackClose(stack, &e);
    ASSERT_FALSE(e) << Chain(e);
    eimg_LayerNameStackDelete(layers, nullptr);
  }
  // The run in a child, which tells its own peak through a pipe.
  int told[2];
  ASSERT_EQ(pipe(told), 0);
  const ChildRun run = RunInChild([&] {
    // The peak counts from here: the resident set the child inherited is its start.
    { FILE *reset = std::fopen("/proc/self/clear_refs", "w"); if (reset) { std::fputs("5", reset); std::fclose(reset); } }
    const long start = StatusKiB("VmRSS:");
    RuleSetup s(MakeSet(classes));
    s.zeros = 0;
    Ecls_FunctionData minDist{nullptr, &s.minDist};
    Estr_StringList *layers = eimg_LayerNameStackCreate(in.c_str(), kBands, nullptr);
    Eerr_ErrorReport *e = nullptr;
    ecls_ClassifyPointsFunctionShell(in.c_str(), out.c_str(), layers, nullptr, 1, nullptr, nullptr, nullptr,
                                     ecls_MinDist_F64, &minDist, EGDA_TYPE_U8, nullptr, EGDA_TYPE_F64,
                                     nullptr, nullptr, &e);
    const long own = StatusKiB("VmHWM:") - start;
    if (write(told[1], &own, sizeof own) != static_cast<ssize_t>(sizeof own)) return 12;
    return e ? 10 : s.countArray == std::vector<int32_t>(4, kBlock * kBlock) ? 0 : 11;
  });
  long own = -1;
  EXPECT_EQ(read(told[0], &own, sizeof own), static_cast<ssize_t>(sizeof own));
  close(told[0]);
  close(told[1]);
  ASSERT_EQ(run.status, 0);
  // The stack holds 2.25 GiB; the run keeps a block of each band and the layers' caches. (KiB.)
  constexpr long kBoundKiB = 1536L * 1024;
  EXPECT_GE(own, 0);
  EXPECT_LT(own, kBoundKiB);
  for (int32_t c = 0; c < 4; ++c) {
    EXPECT_EQ(Pixel(out, 1, c * 4 * kBlock + 3, (c % 2) * (kTall - kBlock) + 5), c + 1.0);
    EXPECT_EQ(Pixel(out, 1, c * 4 * kBlock + kBlock, (c % 2) * (kTall - kBlock)), 0.0);
  }
}

} // namespace
