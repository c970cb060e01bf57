#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "aoi_testing.h"
#include "ecls.h"
#include "ecls_internal.h"
#include "ecls_testing.h"
#include "emet.h"
#include "empu.h"
#include "esmg.h"
#include "internal.h"
#include "taviron_testing.h"

using namespace taviron::testing;
namespace lower = taviron::lower;

namespace {

// What the meter and the log said, and the question the meter answers with "cancel".
struct Seen {
  std::vector<std::string> tasks, log;
  int32_t queries = 0, cancelAt = -1;
};
Seen *seen = nullptr;
void TaskName(void *, void *, const char *text, Eerr_ErrorReport **) { seen->tasks.emplace_back(text); }
int32_t CancelQuery(void *, void *, Eerr_ErrorReport **) { return seen->queries++ == seen->cancelAt ? 1 : 0; }
const Emet_MeterFuncs kMeterTable = {nullptr, TaskName, CancelQuery, nullptr, nullptr, nullptr, nullptr};
int32_t Log(int32_t, const char *text, Eerr_ErrorReport **) {
  seen->log.emplace_back(text);
  return 1;
}

// Pixel (x, y) of a two-band image, given by a function of the position.
using Scene = std::function<std::vector<double>(int32_t x, int32_t y)>;

// Three blobs side by side: columns 0-19 about (10, 10), 20-39 about (50, 80), 40-59 about
// (90, 20), each with a small spread.
std::vector<double> Blobs(int32_t x, int32_t y) {
  const double spread = (x * 7 + y * 13) % 5 - 2.0;
  if (x < 20) return {10 + spread, 10 - spread};
  if (x < 40) return {50 - spread, 80 + spread};
  return {90 + spread, 20 + spread};
}
int32_t BlobOf(int32_t x) { return x < 20 ? 0 : x < 40 ? 1 : 2; }

// The data record of the shell over `means`, with the worker area published in the test's home.
class IsodataShell : public AoiTest {
protected:
  void SetUp() override {
    AoiTest::SetUp();
    seen = &seen_;
    emet_SetAltMeterFuncs(&kMeterTable, nullptr, nullptr);
    esmg_SetLogFunction(&Log);
  }
  void TearDown() override {
    esmg_SetLogFunction(nullptr);
    emet_SetAltMeterFuncs(nullptr, nullptr, nullptr);
    Free();
    estr_StringListDelete(names, nullptr);
    seen = nullptr;
    AoiTest::TearDown();
  }
  // Frees the record's tables and worker area.
  void Free() {
    ecls_IsodataSMDelete(worker, 0, nullptr);
    empu_SharedMemoryClose(memory, nullptr);
    ecls_MeansForIsodataDelete(means, n);
    ecls_MeansForIsodataDelete(sums, n);
    emsc_HeapFree(nearest);
    emsc_HeapFree(counts);
    ecls_ClassValuesDelete(values);
    worker = nullptr;
    memory = nullptr;
    means = sums = nullptr;
    nearest = counts = nullptr;
    values = nullptr;
  }

  // A two-band f64 image of width x height in blocks of 32 x 32.
  void MakeImage(int32_t width, int32_t height, const Scene &scene, const Eprj_MapInfo *map = nullptr) {
    names = eimg_LayerNameStackCreate(input.c_str(), 2, nullptr);
    WriteTwoBandImage(names, width, height, 32, scene, map);
  }
  void Start(const std::vector<std::vector<double>> &start) {
    n = static_cast<int32_t>(start.size());
    means = ecls_InitSumsForIsodata(n, bands, nullptr);
    for (int32_t c = 0; c < n; ++c)
      for (int32_t b = 0; b < bands; ++b) means[c][b] = start[c][b];
    sums = ecls_InitSumsForIsodata(n, bands, nullptr);
    nearest = ecls_FindNearestDistances(nullptr, means, n, bands, nullptr);
    counts = ecls_InitClassCounts(n);
    values = ecls_InitValuesForIsodata(n, nullptr);
    memory =
        empu_SharedMemoryCreate("isodata", int32_t(sizeof(double)) * (n * (bands + 1) + bands + 1), nullptr);
    ASSERT_NE(memory, nullptr);
    worker = ecls_IsodataSMCreate(n, 0, nullptr);
    record = {&n,     &bands, &changes, &iteration, means,      sums,           nearest,
              counts, values, memory,   worker,     &threshold, &maxIterations, &zeros};
    data = {nullptr, &record};
  }
  void Run(int32_t xSkip = 1, int32_t ySkip = 1, const char *signatureFile = nullptr,
           int32_t fromSignatures = 0, const char *sourceFile = nullptr, Eaoi_AreaOfInterest *aoi = nullptr,
           const Egda_Window *window = nullptr) {
    ecls_IsodataPointsFunctionShell(input.c_str(), output.c_str(), names, fromSignatures, sourceFile,
                                    signatureFile, aoi, xSkip, ySkip, ecls_Isodata_F64, &data, EGDA_TYPE_U8,
                                    nullptr, EGDA_TYPE_F64, window, &meter, &err);
  }
  // The signature file written, when it holds `count` signatures (else null, with a failure).
  Esig_SignatureArray *Signatures(int32_t count) {
    ErrorSlot e;
    Esig_SignatureArray *set = esig_SignatureArrayRead(signatures.c_str(), "Signature_Array", nullptr, nullptr, &e);
    EXPECT_NE(set, nullptr) << Chain(e);
    if (set && set->sigcount != count) {
      ADD_FAILURE() << set->sigcount << " signatures";
      esig_SignatureArrayDelete(set, nullptr);
      return nullptr;
    }
    return set;
  }
  // The cluster image: its size and pixels.
  std::vector<std::vector<double>> Clusters() {
    ErrorSlot e;
    Eimg_Layer *layer = eimg_LayerOpen((output + "(:Layer_1)").c_str(), nullptr, &e, 0);
    EXPECT_NE(layer, nullptr) << Chain(e);
    if (!layer) return {};
    std::vector<std::vector<double>> pixels(std::size_t(layer->height),
                                            std::vector<double>(std::size_t(layer->width)));
    Egda_BaseData *rect = eimg_PixelRectCreate(layer->width, layer->height, EGDA_TYPE_F64, nullptr);
    EXPECT_EQ(eimg_LayerRead(layer, 0, 0, layer->width, layer->height, rect, &e), 0) << Chain(e);
    for (int32_t y = 0; y < layer->height; ++y)
      for (int32_t x = 0; x < layer->width; ++x) pixels[y][x] = lower::At<double>(*rect, y, x);
    egda_BaseDataDelete(rect, nullptr);
    eimg_LayerClose(layer, nullptr);
    return pixels;
  }

  ScopedEnv home_{"HOME", dir_.str().c_str()};
  std::string input = dir_ / "in.img", output = dir_ / "clusters.img", signatures = dir_ / "clusters.sig";
  Seen seen_;
  Estr_StringList *names = nullptr;
  int32_t n = 0, bands = 2, changes = 0, iteration = 0, maxIterations = 20, zeros = 1;
  double threshold = 0.99;
  double **means = nullptr, **sums = nullptr, *nearest = nullptr, *counts = nullptr;
  Ecls_ClassValues *values = nullptr;
  Empu_SharedMemory *memory = nullptr;
  Ecls_IsodataSM *worker = nullptr;
  Ecls_IsodataData record{};
  Ecls_FunctionData data{};
  Emet_MeterInfo meter{};
  ErrorSlot err;
};

TEST_F(IsodataShell, ConvergesToTheBlobsAndDropsTheEmptyCluster) {
  MakeImage(60, 45, Blobs);
  // Cluster 2 (value 2) lies far from every pixel: it is dropped and the others keep 1, 3 and 4.
  Start({{30, 30}, {1000, 1000}, {40, 60}, {70, 30}});
  Run(1, 1, signatures.c_str());
  ASSERT_FALSE(err) << Chain(err);
  // The blobs' own means.
  std::vector<std::vector<double>> expected(3, std::vector<double>(2, 0.0));
  for (int32_t y = 0; y < 45; ++y)
    for (int32_t x = 0; x < 60; ++x)
      for (int32_t b = 0; b < 2; ++b) expected[BlobOf(x)][b] += Blobs(x, y)[b] / (20 * 45);
  const int32_t clusterOf[] = {0, 2, 3};
  EXPECT_EQ(means[1], nullptr);
  for (int32_t blob = 0; blob < 3; ++blob) {
    ASSERT_NE(means[clusterOf[blob]], nullptr);
    EXPECT_EQ(counts[clusterOf[blob]], 20 * 45);
    for (int32_t b = 0; b < 2; ++b) EXPECT_NEAR(means[clusterOf[blob]][b], expected[blob][b], 1e-9) << blob;
  }
  const auto pixels = Clusters();
  ASSERT_EQ(pixels.size(), 45u);
  ASSERT_EQ(pixels[0].size(), 60u);
  for (int32_t y = 0; y < 45; ++y)
    for (int32_t x = 0; x < 60; ++x) ASSERT_EQ(pixels[y][x], clusterOf[BlobOf(x)] + 1) << x << "," << y;
  EXPECT_EQ(seen_.log.front(), "Performing iteration: 1");
  EXPECT_EQ(seen_.log[1], "Convergence:  0.000");
  ASSERT_GE(seen_.log.size(), 4u);
  EXPECT_EQ(seen_.log[seen_.log.size() - 2], "Convergence:  1.000");
  EXPECT_EQ(seen_.log.back(), "Creating signature file: " + signatures);
  EXPECT_EQ(seen_.tasks.back(), "    Iteration: " + std::to_string(iteration) + "    Convergence:  1.000");

  // One signature per remaining cluster, with the statistics of its pixels.
  Esig_SignatureArray *set = Signatures(3);
  ASSERT_NE(set, nullptr);
  for (int32_t i = 0; i < 3; ++i) {
    const Esig_Signature *s = SignatureOf(set, i);
    EXPECT_STREQ(s->name, ("Class " + std::to_string(i + 1)).c_str());
    EXPECT_EQ(s->value, clusterOf[i] + 1);
    EXPECT_EQ(s->order, i + 1);
    ASSERT_NE(s->comment, nullptr);
    EXPECT_NE(std::string(s->comment).find("Created from Isodata."), std::string::npos);
    ASSERT_NE(s->stats, nullptr);
    for (int32_t b = 0; b < 2; ++b) EXPECT_NEAR(s->stats->bands[b].statistics.mean, expected[i][b], 1e-9);
  }
  EXPECT_STREQ(set->layerinfo[0]->layername, names->strings[0]);
  esig_SignatureArrayDelete(set, nullptr);
}

TEST_F(IsodataShell, TheIterationLimitEndsTheRun) {
  MakeImage(60, 45, Blobs);
  const struct { int32_t limit, passes; } cases[] = {{3, 3}, {0, 1}, {-2, 1}};
  for (const auto &c : cases) {
    Start({{0, 0}, {30, 30}, {200, 200}});
    maxIterations = c.limit;
    threshold = 2.0; // never reached
    seen_ = {};
    Run();
    EXPECT_FALSE(err) << Chain(err);
    EXPECT_EQ(iteration, c.passes) << c.limit;
    int32_t performed = 0;
    for (const std::string &line : seen_.log) performed += line.rfind("Performing iteration: ", 0) == 0;
    EXPECT_EQ(performed, c.passes) << c.limit;
    EXPECT_EQ(seen_.tasks.back().rfind("    Iteration: " + std::to_string(c.passes) + "    Convergence: ", 0),
              0u)
        << seen_.tasks.back();
    Free();
  }
}

TEST_F(IsodataShell, SkipFactorsReadEverySecondPixel) {
  // Band 1 is low on columns 0, 1, 4, 5, ..., band 2 likewise on rows: read from (2i, 2j), output
  // pixel (i, j) is low where i (j) is even, which no other reading gives.
  MakeImage(100, 100, [](int32_t x, int32_t y) {
    return std::vector<double>{x % 4 < 2 ? 10.0 : 90.0, y % 4 < 2 ? 10.0 : 90.0};
  });
  Start({{10, 10}, {90, 10}, {10, 90}, {90, 90}});
  Run(2, 2);
  ASSERT_FALSE(err) << Chain(err);
  const auto pixels = Clusters();
  ASSERT_EQ(pixels.size(), 50u);
  ASSERT_EQ(pixels[0].size(), 50u);
  for (int32_t j = 0; j < 50; ++j)
    for (int32_t i = 0; i < 50; ++i) ASSERT_EQ(pixels[j][i], 1 + (i % 2) + 2 * (j % 2)) << i << "," << j;
  for (int32_t c = 0; c < 4; ++c) EXPECT_EQ(counts[c], 25 * 25);
}

TEST_F(IsodataShell, BandsKeptBetweenIterationsOrReadAgainGiveTheSameRun) {
  // Overlapping spreads from poor starting means: clusters move over several passes. The run
  // keeps every block's bands, none, or only the first (a 32 x 32 block of two f64 bands).
  MakeImage(90, 70, [](int32_t x, int32_t y) {
    const double wave = ((x * 37 + y * 11) % 23) * 2.5;
    return std::vector<double>{x * 1.5 + wave, y * 2.0 + (x % 7) * 3.0 - wave * 0.5};
  });
  int64_t &limit = taviron::ecls::IsodataKeepLimit();
  const int64_t every = limit;
  for (int32_t skip : {1, 2}) {
    std::vector<std::vector<double>> firstPixels, firstMeans;
    std::vector<double> firstCounts;
    int32_t firstIterations = 0;
    for (const int64_t keep : {every, int64_t{0}, int64_t{2 * 32 * 32 * 8}}) {
      limit = keep;
      Start({{10, 10}, {20, 15}, {30, 40}, {100, 120}, {140, 60}});
      maxIterations = 6;
      threshold = 2.0; // every pass runs
      Run(skip, skip);
      limit = every;
      ASSERT_FALSE(err) << Chain(err);
      std::vector<std::vector<double>> kept;
      for (int32_t c = 0; c < n; ++c)
        kept.push_back(means[c] ? std::vector<double>(means[c], means[c] + bands) : std::vector<double>{});
      const auto pixels = Clusters();
      if (keep == every) {
        firstPixels = pixels, firstMeans = kept, firstCounts.assign(counts, counts + n), firstIterations = iteration;
        // The passes moved pixels between clusters.
        EXPECT_EQ(iteration, 6);
      } else {
        EXPECT_EQ(pixels, firstPixels) << skip << " " << keep;
        EXPECT_EQ(kept, firstMeans) << skip << " " << keep;
        EXPECT_EQ(std::vector<double>(counts, counts + n), firstCounts) << skip << " " << keep;
        EXPECT_EQ(iteration, firstIterations);
      }
      Free();
    }
  }
}

TEST_F(IsodataShell, TheClusterImageTakesTheMapInformationOfThePixelsItRead) {
  // Upper-left pixel centre (1000, 2000), 2 x 2 map units per pixel.
  Eprj_MapInfo *map = Map("UTM");
  eprj_MapInfoUpperLeftCenterSet(map, 1000, 2000, nullptr);
  eprj_MapInfoLowerRightCenterSet(map, 1000 + 2 * 99, 2000 - 2 * 99, nullptr);
  eprj_MapInfoPixelSizeSet(map, 2, 2, nullptr);
  MakeImage(100, 100, [](int32_t x, int32_t) { return std::vector<double>{x < 50 ? 10.0 : 90.0, 10.0}; }, map);
  eprj_MapInfoFree(&map);
  const Egda_Window window{40, 30, 10, 6};
  const struct {
    const Egda_Window *window;
    double left, top; // the map position of cluster pixel (0, 0)
    int32_t width, height;
  } cases[] = {{nullptr, 1000, 2000, 50, 50}, {&window, 1020, 1988, 20, 15}};
  for (const auto &c : cases) {
    Start({{10, 10}, {90, 10}});
    Run(2, 2, nullptr, 0, nullptr, nullptr, c.window);
    ASSERT_FALSE(err) << Chain(err);
    ErrorSlot e;
    Eimg_Layer *layer = eimg_LayerOpen((output + "(:Layer_1)").c_str(), nullptr, &e, 0);
    ASSERT_NE(layer, nullptr) << Chain(e);
    EXPECT_EQ(layer->width, c.width);
    EXPECT_EQ(layer->height, c.height);
    Eprj_MapInfo *info = nullptr;
    _exfr_XForm *xform = nullptr;
    ASSERT_EQ(eimg_LayerMapInformationRead(layer, &info, nullptr, &xform, &e), 0) << Chain(e);
    EXPECT_DOUBLE_EQ(info->upperLeftCenter->x, c.left);
    EXPECT_DOUBLE_EQ(info->upperLeftCenter->y, c.top);
    EXPECT_DOUBLE_EQ(info->pixelSize->width, 4.0);
    EXPECT_DOUBLE_EQ(info->lowerRightCenter->x, c.left + 4 * (c.width - 1));
    EXPECT_DOUBLE_EQ(info->lowerRightCenter->y, c.top - 4 * (c.height - 1));
    double a[6];
    ASSERT_TRUE(exfr_XFormAffineExtractIfPresent(xform, a, nullptr));
    for (const auto &[x, y, column, row] : {std::tuple{c.left, c.top, 0.0, 0.0}, {c.left + 8, c.top - 12, 2.0, 3.0}}) {
      EXPECT_NEAR(a[0] * x + a[1] * y + a[2], column, 1e-9);
      EXPECT_NEAR(a[3] * x + a[4] * y + a[5], row, 1e-9);
    }
    eprj_MapInfoFree(&info);
    exfr_XFormFree(&xform, nullptr);
    eimg_LayerClose(layer, nullptr);
    Free();
  }
}

TEST_F(IsodataShell, OnlyThePixelsInsideTheAreaOfInterestAreClustered) {
  // A rectangle from (10.2, 5.2) to (49.8, 34.8) in pixels (map y is -row without map
  // information); the window is the pixels of its box on the layer, and a pixel is clustered when
  // the area's mask of the input layer holds it.
  MakeImage(60, 45, Blobs);
  Efga_CoordinateBlock *ring = Ring({{10.2, -5.2}, {49.8, -5.2}, {49.8, -34.8}, {10.2, -34.8}, {10.2, -5.2}});
  Eaoi_AreaOfInterest *aoi = eaoi_AreaOfInterestCreate(0, nullptr);
  Eaoi_AoiObject *member = eaoi_AoiObjectCreateFromCoordBlock(nullptr, nullptr, ring, nullptr);
  eaoi_AddAoiObject(aoi, member, nullptr);
  eaoi_AoiObjectDelete(member, nullptr);
  efga_CoordBlockDelete(ring, nullptr);
  Eimg_Layer *layer = eimg_LayerOpen(names->strings[0], nullptr, nullptr, 0);
  ASSERT_EQ(eimg_LayerChangeOptions(layer, nullptr, EIMG_OPTION_AOI, aoi, 0), 0);
  Eirf_Rectangle *box = eaoi_FindAoiBoundingBox(layer, nullptr);
  ASSERT_NE(box, nullptr);
  const auto x0 = int32_t(box->left), y0 = int32_t(box->top);
  const int32_t width = int32_t(box->right) - x0 + 1, height = int32_t(box->bottom) - y0 + 1;
  eirf_RectangleDelete(box, nullptr);
  Egda_BaseData *mask = egda_BaseDataCreate(height, width, EGDA_TYPE_U8, EGDA_RASTER, nullptr, nullptr);
  ASSERT_EQ(eaoi_LayerAoiRender(layer, x0, y0, width, height, mask, nullptr), 0);
  eimg_LayerClose(layer, nullptr);
  const auto inside = [&](int32_t x, int32_t y) { return lower::At<uint8_t>(*mask, y - y0, x - x0) != 0; };
  for (int32_t skip : {1, 2}) {
    Start({{30, 30}, {40, 60}, {70, 30}});
    Run(skip, skip, nullptr, 0, nullptr, aoi);
    ASSERT_FALSE(err) << Chain(err);
    const auto pixels = Clusters();
    ASSERT_EQ(pixels.size(), std::size_t(height / skip)) << skip;
    ASSERT_EQ(pixels[0].size(), std::size_t(width / skip)) << skip;
    double clustered = 0;
    for (int32_t j = 0; j < height / skip; ++j)
      for (int32_t i = 0; i < width / skip; ++i) {
        const int32_t x = x0 + i * skip, y = y0 + j * skip;
        clustered += inside(x, y);
        ASSERT_EQ(pixels[j][i], inside(x, y) ? BlobOf(x) + 1 : 0) << skip << ": " << i << "," << j;
      }
    EXPECT_EQ(counts[0] + counts[1] + counts[2], clustered) << skip;
    Free();
  }
  egda_BaseDataDelete(mask, nullptr);
  eaoi_AreaOfInterestDelete(aoi, nullptr);
}

TEST_F(IsodataShell, ACancelAfterTheFirstPassFinishesTheClusterImage) {
  MakeImage(60, 45, Blobs);
  Start({{30, 30}, {40, 60}, {70, 30}});
  threshold = 2.0;
  seen_.cancelAt = 4; // after the first pass's four blocks
  Run(1, 1, signatures.c_str());
  EXPECT_TRUE(Reported(err, "ecls_IsodataPointsFunctionShell", 14, "Operation interrupted by user"))
      << Chain(err);
  EXPECT_EQ(iteration, 1);
  const auto pixels = Clusters(); // closed, with every pixel of the pass
  ASSERT_EQ(pixels.size(), 45u);
  for (int32_t y = 0; y < 45; ++y)
    for (int32_t x = 0; x < 60; ++x) ASSERT_NE(pixels[y][x], 0.0);
  EXPECT_FALSE(std::ifstream(signatures).good());
}

TEST_F(IsodataShell, SignaturesTakeTheSourceSignaturesOfTheirValues) {
  MakeImage(60, 45, Blobs);
  const std::string sourceFile = dir_ / "source.sig";
  const struct {
    std::vector<int32_t> values; // of the source signatures, named "Cover <value>"
    bool found;
  } cases[] = {{{3, 1, 2}, true}, {{1, 3}, false}};
  for (const auto &c : cases) {
    Start({{30, 30}, {40, 60}, {70, 30}});
    std::vector<ClassSpec> classes;
    for (int32_t v : c.values) classes.push_back({v, {0, 0}, {}, 0.1 * v});
    Esig_SignatureArray *source = MakeSet(classes);
    for (int32_t i = 0; i < source->sigcount; ++i) {
      esig_SignatureSetName(SignatureOf(source, i), ("Cover " + std::to_string(c.values[i])).c_str());
      SignatureOf(source, i)->order = 10 + i;
    }
    ErrorSlot e;
    EXPECT_EQ(esig_SignatureArrayWrite(sourceFile.c_str(), "Signature_Array", source, nullptr, &e), 0)
        << Chain(e);
    esig_SignatureArrayDelete(source, nullptr);
    std::remove(signatures.c_str());
    Run(1, 1, signatures.c_str(), 1, sourceFile.c_str());
    if (!c.found) {
      ASSERT_TRUE(Reported(err, "ecls_IsodataPointsFunctionShell", 17,
                           "Error reported by function computeIsodataSignatures"))
          << Chain(err);
      EXPECT_TRUE(Reported(err.get()->next, "computeIsodataSignatures", 9,
                           "Error finding source signature for classified value 2"));
      EXPECT_FALSE(std::ifstream(signatures).good());
      break;
    }
    ASSERT_FALSE(err) << Chain(err);
    Esig_SignatureArray *set = Signatures(3);
    ASSERT_NE(set, nullptr);
    for (int32_t i = 0; i < 3; ++i) {
      const Esig_Signature *s = SignatureOf(set, i);
      EXPECT_EQ(s->value, i + 1);
      EXPECT_STREQ(s->name, ("Cover " + std::to_string(i + 1)).c_str());
      EXPECT_DOUBLE_EQ(s->probability, 0.1 * (i + 1));
      EXPECT_EQ(s->order, i == 0 ? 11 : i == 1 ? 12 : 10);
    }
    esig_SignatureArrayDelete(set, nullptr);
    Free();
  }
}

// Cluster values need not be 1 .. N (with signatures as the source they are the signatures'
// values): the default descriptor table reaches the largest of them, so that the histogram the
// signatures take their values from counts each cluster in its own bin. With N + 1 bins the values
// 5, 9 and 12 were all counted in bin 3, and the signature file held one signature of value 3 and
// no pixels.
TEST_F(IsodataShell, SignaturesOfClusterValuesBeyondTheClusterCount) {
  MakeImage(60, 45, Blobs);
  Start({{30, 30}, {40, 60}, {70, 30}});
  ecls_ClassValuesDelete(values);
  constexpr int32_t kValues[] = {5, 9, 12};
  values = lower::HeapNew<Ecls_ClassValues>();
  values->values = lower::HeapNewArray<int32_t>(3);
  values->indexCount = 13;
  values->indexOfValue = lower::HeapNewArray<int32_t>(values->indexCount);
  std::fill(values->indexOfValue, values->indexOfValue + values->indexCount, -1);
  for (int32_t c = 0; c < 3; ++c) {
    values->values[c] = kValues[c];
    values->indexOfValue[kValues[c]] = c;
  }
  record.values = values;
  Run(1, 1, signatures.c_str());
  ASSERT_FALSE(err) << Chain(err);
  const auto pixels = Clusters();
  for (int32_t x = 0; x < 60; ++x) ASSERT_EQ(pixels[0][x], kValues[BlobOf(x)]) << x;
  Esig_SignatureArray *set = Signatures(3);
  ASSERT_NE(set, nullptr);
  for (int32_t i = 0; i < 3; ++i) {
    const Esig_Signature *s = SignatureOf(set, i);
    EXPECT_EQ(s->value, kValues[i]);
    ASSERT_NE(s->stats, nullptr);
    EXPECT_EQ(s->stats->bands[0].pixelCount, 20 * 45) << s->value;
    EXPECT_NEAR(s->stats->bands[0].statistics.mean, i == 0 ? 10 : i == 1 ? 50 : 90, 1) << s->value;
  }
  esig_SignatureArrayDelete(set, nullptr);

  // A value beyond the default's most direct bins keeps N + 1 of them: the clusters are made, and
  // signatures, which those bins would give wrong values, are refused before anything is written.
  values->values[2] = 70000;
  for (const char *signatureFile : {signatures.c_str(), static_cast<const char *>(nullptr)}) {
    std::filesystem::remove(output);
    std::filesystem::remove(signatures);
    ecls_IsodataPointsFunctionShell(input.c_str(), output.c_str(), names, 0, nullptr, signatureFile, nullptr, 1, 1,
                                    ecls_Isodata_F64, &data, EGDA_TYPE_S32, nullptr, EGDA_TYPE_F64, nullptr, &meter,
                                    &err);
    if (signatureFile) {
      EXPECT_TRUE(Reported(err, "ecls_IsodataPointsFunctionShell", 12)) << Chain(err);
      EXPECT_FALSE(std::filesystem::exists(output));
      continue;
    }
    ASSERT_FALSE(err) << Chain(err);
    EXPECT_EQ(Clusters()[0][59], 70000);
  }
}

TEST_F(IsodataShell, FailuresAreReported) {
  MakeImage(60, 45, Blobs);
  Start({{30, 30}, {40, 60}, {70, 30}});
  const std::string missing = dir_ / "missing.img";
  ecls_IsodataPointsFunctionShell(missing.c_str(), output.c_str(), names, 0, nullptr, nullptr, nullptr, 1, 1,
                                  ecls_Isodata_F64, &data, EGDA_TYPE_U8, nullptr, EGDA_TYPE_F64, nullptr,
                                  &meter, &err);
  EXPECT_TRUE(
      Reported(err, "ecls_IsodataPointsFunctionShell", 6, "Error reported by function eimg_LayerGetNames"))
      << Chain(err);
  for (int32_t skip : {0, -1}) {
    Run(skip, 1);
    EXPECT_TRUE(Reported(err, "ecls_IsodataPointsFunctionShell", 18)) << Chain(err);
  }
  Ecls_FunctionData empty{};
  ecls_IsodataPointsFunctionShell(input.c_str(), output.c_str(), names, 0, nullptr, nullptr, nullptr, 1, 1,
                                  ecls_Isodata_F64, &empty, EGDA_TYPE_U8, nullptr, EGDA_TYPE_F64, nullptr,
                                  &meter, &err);
  EXPECT_TRUE(Reported(err, "ecls_IsodataPointsFunctionShell", 18)) << Chain(err);
  // The cluster layer would replace the first band while the iterations read it.
  ecls_IsodataPointsFunctionShell(input.c_str(), input.c_str(), names, 0, nullptr, nullptr, nullptr, 1, 1,
                                  ecls_Isodata_F64, &data, EGDA_TYPE_U8, nullptr, EGDA_TYPE_F64, nullptr,
                                  &meter, &err);
  EXPECT_TRUE(Reported(err, "ecls_IsodataPointsFunctionShell", 19)) << Chain(err);
  EXPECT_EQ(iteration, 0);
  Eimg_Layer *band = eimg_LayerOpen(names->strings[0], nullptr, &err, 0);
  ASSERT_NE(band, nullptr) << Chain(err);
  EXPECT_EQ(band->pixelType, EGDA_TYPE_F64);
  eimg_LayerClose(band, nullptr);
}

// Each iteration reads the pixels' former clusters back from the cluster image: cluster values its
// pixel type cannot hold are refused before anything is written, instead of being stored as 255
// (or 127) and booking pixels to the wrong clusters. A type that holds them all clusters every
// pixel into the cluster it shows.
TEST_F(IsodataShell, ClusterValuesThePixelTypeCannotHoldAreRefused) {
  // 20 x 20 pixels, each of a value of its own along the first band.
  MakeImage(20, 20, [](int32_t x, int32_t y) { return std::vector<double>{double(y * 20 + x), 0.0}; });
  struct Case {
    int32_t clusters, pixelType;
    bool refused;
  } cases[] = {{256, EGDA_TYPE_U8, true},
               {128, EGDA_TYPE_S8, true},
               {300, EGDA_TYPE_U4, true},
               {300, EGDA_TYPE_U16, false},
               {300, EGDA_TYPE_F32, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.clusters);
    SCOPED_TRACE(c.pixelType);
    Free();
    std::filesystem::remove(output);
    std::vector<std::vector<double>> start;
    for (int32_t k = 0; k < c.clusters; ++k) start.push_back({k * 400.0 / c.clusters, 0.0});
    Start(start);
    maxIterations = 3;
    threshold = 2.0; // never reached: every iteration reads the clusters back
    ecls_IsodataPointsFunctionShell(input.c_str(), output.c_str(), names, 0, nullptr, nullptr, nullptr, 1, 1,
                                    ecls_Isodata_F64, &data, c.pixelType, nullptr, EGDA_TYPE_F64, nullptr, &meter,
                                    &err);
    if (c.refused) {
      EXPECT_TRUE(Reported(err, "ecls_IsodataPointsFunctionShell", 20)) << Chain(err);
      EXPECT_FALSE(std::filesystem::exists(output));
      continue;
    }
    ASSERT_FALSE(err) << Chain(err);
    EXPECT_EQ(iteration, 3);
    std::vector<int32_t> shown(std::size_t(c.clusters) + 1, 0);
    for (const auto &row : Clusters())
      for (double v : row) ++shown[std::size_t(v)];
    for (int32_t k = 0; k < n; ++k)
      EXPECT_EQ(counts[k], shown[std::size_t(k) + 1]) << "cluster " << k;
  }
}

} // namespace
