#include "erga.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cstring>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "epxm.h"
#include "esta_internal.h"
#include "taviron_testing.h"

namespace {

using taviron::testing::Chain;
using taviron::testing::ErrorSlot;
using taviron::testing::Reported;

struct HistogramDeleter {
  void operator()(Esta_Histogram *h) const { esta_HistogramDelete(h, nullptr); }
};
using HistogramPtr = std::unique_ptr<Esta_Histogram, HistogramDeleter>;
struct MatrixDeleter {
  void operator()(Egda_BaseData *m) const { egda_BaseDataDelete(m, nullptr); }
};
using MatrixPtr = std::unique_ptr<Egda_BaseData, MatrixDeleter>;

// A direct histogram of 256 bins from 0 counting 1 at each value of [from, to].
HistogramPtr Uniform(int from, int to) {
  HistogramPtr h(esta_HistogramCreate(256, nullptr, nullptr));
  for (int v = from; v <= to; ++v) taviron::esta::Counts(*h)[v] = 1;
  return h;
}

TEST(ErgaHistogramMatch, LookUpTablesFollowTheCumulativeCounts) {
  HistogramPtr low = Uniform(0, 127), high = Uniform(128, 255);
  HistogramPtr bumpy(esta_HistogramCreate(256, nullptr, nullptr));
  for (int v = 0; v < 256; ++v) taviron::esta::Counts(*bumpy)[v] = (v * 7) % 5 == 0 ? 0 : v % 13;
  // Matching a histogram to itself gives back every value, empty bins included.
  for (const Esta_Histogram *h : {low.get(), high.get(), bumpy.get()}) {
    MatrixPtr lut(erga_FeatureHistogramMatchLUTlayer(0, h, h, nullptr));
    ASSERT_TRUE(lut);
    for (int v = 0; v < 256; ++v) EXPECT_EQ(reinterpret_cast<double *>(lut->origin)[v], v) << v;
  }
  MatrixPtr shift(erga_FeatureHistogramMatchLUTlayer(0, high.get(), low.get(), nullptr));
  ASSERT_TRUE(shift);
  for (int v = 0; v < 128; ++v) EXPECT_NEAR(reinterpret_cast<double *>(shift->origin)[v], v + 128, 1) << v;
  HistogramPtr empty(esta_HistogramCreate(256, nullptr, nullptr));
  ErrorSlot err;
  EXPECT_EQ(erga_FeatureHistogramMatchLUTlayer(0, empty.get(), low.get(), &err), nullptr);
  EXPECT_TRUE(Reported(err, "erga_FeatureHistogramMatchLUTlayer", 2));
}

// Runs of empty bins: the qualifying reference bins reach over the empty ones after the last
// counted bin, and the one nearest to the bin's value is taken, the lower on a tie.
TEST(ErgaHistogramMatch, EmptyRunsGiveTheNearestQualifyingBin) {
  const auto direct = [](std::vector<int> counted) {
    HistogramPtr h(esta_HistogramCreate(16, nullptr, nullptr));
    for (int v : counted) taviron::esta::Counts(*h)[v] = 1;
    return h;
  };
  // Bin v of the histogram has the value v + 0.5, halfway between two reference bins.
  Edsc_BinFunction *halves = edsc_BinFunctionCreateLinear(0, 16, 16, nullptr);
  ASSERT_TRUE(halves);
  HistogramPtr centred(esta_HistogramCreate(16, halves, nullptr));
  edsc_BinFunctionDelete(halves, nullptr);
  taviron::esta::Counts(*centred)[0] = taviron::esta::Counts(*centred)[15] = 1;
  HistogramPtr reference = direct({2, 9}), ends = direct({0, 15}), histogram = direct({5, 12});
  const struct {
    const Esta_Histogram *reference, *histogram;
    std::vector<double> lut;
  } cases[] = {
      {reference.get(), histogram.get(), {0, 1, 2, 2, 2, 5, 6, 7, 8, 9, 9, 9, 12, 13, 14, 15}},
      {ends.get(), centred.get(), {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
  };
  for (const auto &c : cases) {
    MatrixPtr lut(erga_FeatureHistogramMatchLUTlayer(0, c.reference, c.histogram, nullptr));
    ASSERT_TRUE(lut);
    const auto *out = reinterpret_cast<const double *>(lut->origin);
    EXPECT_EQ(std::vector<double>(out, out + 16), c.lut);
  }
  // A million bins with one counted in each: every bin keeps its value, with no walk over the
  // empty bins for each bin of the other histogram.
  constexpr int32_t kBins = 1 << 20;
  HistogramPtr sparse(esta_HistogramCreate(kBins, nullptr, nullptr));
  taviron::esta::Counts(*sparse)[kBins / 2] = 1;
  MatrixPtr lut(erga_FeatureHistogramMatchLUTlayer(0, sparse.get(), sparse.get(), nullptr));
  ASSERT_TRUE(lut);
  const auto *out = reinterpret_cast<const double *>(lut->origin);
  for (int32_t v : {0, 1, kBins / 2 - 1, kBins / 2, kBins / 2 + 1, kBins - 1}) EXPECT_EQ(out[v], v) << v;
}

TEST(ErgaHistogramMatch, SurvivesAllocationFailures) {
  HistogramPtr low = Uniform(0, 127), high = Uniform(128, 255);
  taviron::testing::SweepAllocationFailures([&](Eerr_ErrorReport **err) {
    MatrixPtr lut(erga_FeatureHistogramMatchLUTlayer(0, high.get(), low.get(), err));
    return lut != nullptr;
  });
}

TEST(ErgaDefaults, BinFunctionsByPixelType) {
  const struct {
    int32_t pixelType;
    double minimum, maximum;
    int32_t type, bins;
    double first;
  } cases[] = {
      {EGDA_TYPE_U8, 3, 250, EDSC_BIN_DIRECT, 248, 3},     {EGDA_TYPE_S16, -10.5, 11, EDSC_BIN_DIRECT, 23, -11},
      {EGDA_TYPE_U16, 7, 7, EDSC_BIN_DIRECT, 1, 7},        {EGDA_TYPE_F32, -1, 1, EDSC_BIN_LINEAR, 256, -1},
      {EGDA_TYPE_S32, 5, 5, EDSC_BIN_LINEAR, 256, 5},
      // Constant bands whose value does not grow by 1: the bins still start at it.
      {EGDA_TYPE_F64, 1e20, 1e20, EDSC_BIN_LINEAR, 256, 1e20}, {EGDA_TYPE_F32, -3e38, -3e38, EDSC_BIN_LINEAR, 256, -3e38},
      {EGDA_TYPE_F64, -1e300, -1e300, EDSC_BIN_LINEAR, 256, -1e300},
  };
  for (const auto &c : cases) {
    const Esta_Statistics st{c.minimum, c.maximum, 0, 0, 0, 0};
    Edsc_BinFunction *f = erga_CreateDefaultBinfunction(&st, c.pixelType, nullptr);
    ASSERT_NE(f, nullptr) << c.pixelType;
    EXPECT_EQ(f->type, c.type) << c.pixelType;
    EXPECT_EQ(f->numBins, c.bins) << c.pixelType;
    EXPECT_EQ(f->minLimit, c.first) << c.pixelType;
    EXPECT_EQ(erga_DataToBin(f, c.maximum), c.maximum > c.minimum ? c.bins - 1 : 0) << c.pixelType;
    edsc_BinFunctionDelete(f, nullptr);
  }
  // The largest double has nothing above it: its bins end at it.
  const Esta_Statistics top{DBL_MAX, DBL_MAX, 0, 0, 0, 0};
  Edsc_BinFunction *highest = erga_CreateDefaultBinfunction(&top, EGDA_TYPE_F64, nullptr);
  ASSERT_NE(highest, nullptr);
  EXPECT_EQ(highest->maxLimit, DBL_MAX);
  EXPECT_EQ(erga_DataToBin(highest, DBL_MAX), 255);
  edsc_BinFunctionDelete(highest, nullptr);
  const Esta_Statistics crossed{2, 1, 0, 0, 0, 0};
  ErrorSlot err;
  EXPECT_EQ(erga_CreateDefaultBinfunction(&crossed, EGDA_TYPE_U8, &err), nullptr);
  EXPECT_TRUE(Reported(err, "erga_CreateDefaultBinfunction", 2));
  EXPECT_EQ(erga_DataToBin(nullptr, 1), -1);
}

// The class histograms need a layer for every band: a stack whose slot of a band is null is
// refused before any band's histogram is replaced (before, its pixel type was read through the
// null slot).
TEST(ErgaDefaults, ClassHistogramsNeedEveryBandsLayer) {
  Esta_AllStatsStackArray *array = esta_AllStatsStackArrayCreate(2, 2, 0, nullptr, nullptr);
  ASSERT_NE(array, nullptr);
  for (int32_t s = 0; s < 2; ++s)
    for (int32_t b = 0; b < 2; ++b) array->stacks[s]->bands[b].statistics = {3, 250, 0, 0, 0, 0};
  Eimg_Layer layer{};
  layer.pixelType = EGDA_TYPE_U8;
  const struct {
    const char *label;
    Eimg_Layer *first, *second;
  } cases[] = {{"second band", &layer, nullptr}, {"first band", nullptr, &layer}};
  for (const auto &c : cases) {
    Eimg_Layer *slots[2] = {c.first, c.second};
    Eimg_LayerStack stack{2, slots};
    ErrorSlot err;
    EXPECT_EQ(erga_CreateDefaultHistogramForClasses(array, &stack, &err), -1) << c.label;
    EXPECT_TRUE(Reported(err, "erga_CreateDefaultHistogramForClasses", 1)) << c.label;
    EXPECT_EQ(array->stacks[0]->bands[0].histogram, nullptr) << c.label;
  }
  Eimg_Layer *slots[2] = {&layer, &layer};
  Eimg_LayerStack stack{2, slots};
  ErrorSlot err;
  ASSERT_EQ(erga_CreateDefaultHistogramForClasses(array, &stack, &err), 0) << Chain(err);
  ASSERT_NE(array->stacks[1]->bands[1].histogram, nullptr);
  EXPECT_EQ(array->stacks[1]->bands[1].histogram->binFunction->numBins, 248);
  // A band of the last stack whose statistics give no bins refuses the call with every band's
  // histogram as it was (those of the stacks before it were replaced).
  const Esta_Histogram *kept[2][2];
  for (int32_t s = 0; s < 2; ++s)
    for (int32_t b = 0; b < 2; ++b) {
      array->stacks[s]->bands[b].statistics = {10, 20, 0, 0, 0, 0};
      kept[s][b] = array->stacks[s]->bands[b].histogram;
    }
  array->stacks[1]->bands[1].statistics = {20, 10, 0, 0, 0, 0};
  EXPECT_EQ(erga_CreateDefaultHistogramForClasses(array, &stack, &err), -1);
  EXPECT_TRUE(Reported(err, "erga_CreateDefaultHistogramForClasses", 2)) << Chain(err);
  for (int32_t s = 0; s < 2; ++s)
    for (int32_t b = 0; b < 2; ++b) {
      EXPECT_EQ(array->stacks[s]->bands[b].histogram, kept[s][b]) << s << ", " << b;
      EXPECT_EQ(array->stacks[s]->bands[b].histogram->binFunction->numBins, 248) << s << ", " << b;
    }
  esta_AllStatsStackArrayDelete(array, nullptr);
}

// The class operators read every layer of the block as f64 at the class layer's positions: a block
// of another pixel type (the f64 entry handed u8 blocks), a band smaller than the class layer or a
// mask smaller than it is refused before any statistics change; an f64 block is counted.
TEST(ErgaClassOperators, BlocksTheyCannotReadAreRefused) {
  Esta_AllStatsStackArray *array = esta_AllStatsStackArrayCreate(1, 1, 0, nullptr, nullptr);
  ASSERT_NE(array, nullptr);
  MatrixPtr table(egda_BaseDataCreate(2, 1, EGDA_TYPE_S32, EGDA_TABLE, nullptr, nullptr));
  reinterpret_cast<int32_t *>(table->origin)[1] = 0; // class 1 -> signature 0, class 0 -> signature 0
  Egda_BaseDataStack *argumentStacks[] = {reinterpret_cast<Egda_BaseDataStack *>(array),
                                          reinterpret_cast<Egda_BaseDataStack *>(table.get())};
  Egda_ArgumentList arguments{2, argumentStacks, nullptr};
  auto layer = [](int32_t rows, int32_t columns, int32_t type) {
    MatrixPtr m(egda_BaseDataCreate(rows, columns, type, EGDA_RASTER, nullptr, nullptr));
    egda_BaseDataSetScalar(m.get(), 1, 0, 0, nullptr);
    return m;
  };
  const struct {
    const char *what;
    int32_t bandRows, bandType, classType, maskRows;
  } cases[] = {{"u8 band", 4, EGDA_TYPE_U8, EGDA_TYPE_F64, 0},
               {"u8 class layer", 4, EGDA_TYPE_F64, EGDA_TYPE_U8, 0},
               {"band smaller than the class layer", 1, EGDA_TYPE_F64, EGDA_TYPE_F64, 0},
               {"mask smaller than the class layer", 4, EGDA_TYPE_F64, EGDA_TYPE_F64, 1}};
  const std::pair<const char *, const Egda_StackFunction *> operators[] = {
      {"erga_AoiFeatAccumClassMaxMin", emsc_AddressOf_erga_AoiFeatAccumClassMaxMin()},
      {"erga_AoiFeatAccumClassStats", emsc_AddressOf_erga_AoiFeatAccumClassStats()}};
  for (const auto &[name, object] : operators) {
    const auto slot = reinterpret_cast<Eimg_FunctionalSlotFunction>(object->slots[EGDA_TYPE_F64].function);
    for (const auto &c : cases) {
      ASSERT_EQ(erga_InitStatsStackArray(array, nullptr), 0);
      MatrixPtr band = layer(c.bandRows, 4, c.bandType), classes = layer(4, 4, c.classType);
      MatrixPtr mask = c.maskRows ? layer(c.maskRows, 4, EGDA_TYPE_U8) : nullptr;
      Egda_BaseData *layers[] = {band.get(), classes.get()};
      Egda_BaseDataStack stack{2, 0, layers};
      Egda_BaseDataStack *stacks[] = {&stack};
      Egda_BaseDataStackArray pixels{1, stacks, mask.get()};
      ErrorSlot err;
      slot(&pixels, &arguments, &err);
      EXPECT_TRUE(Reported(err, name, 1)) << name << ": " << c.what;
      EXPECT_EQ(array->stacks[0]->bands[0].pixelCount, 0) << name << ": " << c.what;
    }
    MatrixPtr band = layer(4, 4, EGDA_TYPE_F64), classes = layer(4, 4, EGDA_TYPE_F64);
    Egda_BaseData *layers[] = {band.get(), classes.get()};
    Egda_BaseDataStack stack{2, 0, layers};
    Egda_BaseDataStack *stacks[] = {&stack};
    Egda_BaseDataStackArray pixels{1, stacks, nullptr};
    ASSERT_EQ(erga_InitStatsStackArray(array, nullptr), 0);
    ErrorSlot err;
    slot(&pixels, &arguments, &err);
    ASSERT_FALSE(err) << name << ": " << Chain(err);
    // Max-min counts into the band record; statistics into the running sums, which finish gives.
    if (object == emsc_AddressOf_erga_AoiFeatAccumClassStats()) {
      ASSERT_EQ(esta_AllStatsStackFinish(array->stacks[0], nullptr), 0);
    }
    EXPECT_EQ(array->stacks[0]->bands[0].pixelCount, 16) << name;
    EXPECT_EQ(array->stacks[0]->bands[0].statistics.maximum, 1) << name;
  }
  esta_AllStatsStackArrayDelete(array, nullptr);
}

TEST(ErgaMasks, SetAndCountInsideTheMask) {
  MatrixPtr mask(egda_BaseDataCreate(2, 3, EGDA_TYPE_U8, EGDA_RASTER, nullptr, nullptr));
  ASSERT_EQ(erga_MaskSetToTrue(mask.get(), nullptr), 0);
  EXPECT_EQ(std::vector<uint8_t>(mask->origin, mask->origin + 6), std::vector<uint8_t>(6, 1));
  mask->origin[4] = 0;
  MatrixPtr band(egda_BaseDataCreate(2, 3, EGDA_TYPE_S16, EGDA_RASTER, nullptr, nullptr));
  const int16_t values[] = {1, 1, 2, -4, 2, 2};
  std::memcpy(band->origin, values, sizeof values);
  HistogramPtr h(esta_HistogramCreate(4, nullptr, nullptr));
  ASSERT_EQ(erga_AoiFeatRasterAccumHistogram(h.get(), band.get(), mask.get(), nullptr), 0);
  const double *counts = taviron::esta::Counts(*h);
  EXPECT_EQ(std::vector<double>(counts, counts + 4), (std::vector<double>{1, 2, 2, 0}));
  ASSERT_EQ(erga_MaskSetToFalse(mask.get(), nullptr), 0);
  EXPECT_EQ(std::vector<uint8_t>(mask->origin, mask->origin + 6), std::vector<uint8_t>(6, 0));
  ErrorSlot err;
  MatrixPtr wide(egda_BaseDataCreate(2, 4, EGDA_TYPE_U8, EGDA_RASTER, nullptr, nullptr));
  EXPECT_EQ(erga_AoiFeatRasterAccumHistogram(h.get(), band.get(), wide.get(), &err), -1);
  EXPECT_TRUE(Reported(err, "erga_AoiFeatRasterAccumHistogram", 2));
}

// A bin function record changed by its caller so that it gives no bins (an unknown type, no bins,
// explicit limits fewer than its bins) is applied by no one: the bin is -1 and a histogram over it
// is refused, rather than limits read past their table.
TEST(ErgaMasks, BinFunctionsThatGiveNoBinsAreRefused) {
  MatrixPtr band(egda_BaseDataCreate(2, 2, EGDA_TYPE_F64, EGDA_RASTER, nullptr, nullptr));
  reinterpret_cast<double *>(band->origin)[0] = 5;
  MatrixPtr shortLimits(egda_BaseDataCreate(3, 1, EGDA_TYPE_F64, EGDA_TABLE, nullptr, nullptr));
  for (int i = 0; i < 3; ++i) reinterpret_cast<double *>(shortLimits->origin)[i] = i;
  const struct {
    const char *what;
    int32_t type;
    Egda_BaseData *limits;
  } cases[] = {{"explicit limits fewer than the bins", EDSC_BIN_EXPLICIT, shortLimits.get()},
               {"explicit without limits", EDSC_BIN_EXPLICIT, nullptr},
               {"unknown type", 7, nullptr}};
  for (const auto &c : cases) {
    HistogramPtr h(esta_HistogramCreate(1000, nullptr, nullptr));
    ASSERT_TRUE(h);
    Edsc_BinFunction &f = *h->binFunction;
    const Edsc_BinFunction kept = f;
    f.type = c.type;
    f.binLimits = c.limits;
    EXPECT_EQ(erga_DataToBin(&f, 5), -1) << c.what;
    ErrorSlot err;
    EXPECT_EQ(erga_AoiFeatRasterAccumHistogram(h.get(), band.get(), nullptr, &err), -1) << c.what;
    EXPECT_TRUE(Reported(err, "erga_AoiFeatRasterAccumHistogram", 1)) << c.what;
    f = kept;
  }
}

// Records that announce elements without the array that holds them (a mask without its bytes, a
// statistics array or an argument stack without its slots) are refused with a report, not read.
TEST(ErgaMasks, RecordsWithoutTheirArraysAreRefused) {
  MatrixPtr band(egda_BaseDataCreate(2, 3, EGDA_TYPE_F64, EGDA_RASTER, nullptr, nullptr));
  MatrixPtr classes(egda_BaseDataCreate(2, 3, EGDA_TYPE_F64, EGDA_RASTER, nullptr, nullptr));
  MatrixPtr table(egda_BaseDataCreate(2, 1, EGDA_TYPE_S32, EGDA_TABLE, nullptr, nullptr));
  HistogramPtr h(esta_HistogramCreate(4, nullptr, nullptr));
  Egda_BaseData hollowMask = *band;
  hollowMask.pixelType = EGDA_TYPE_U8;
  hollowMask.elementSize = 1;
  hollowMask.data = hollowMask.origin = nullptr;
  Esta_AllStatsStackArray hollowArray{2, nullptr};
  Egda_BaseData *layers[] = {band.get(), classes.get()};
  Egda_BaseDataStack pixelStack{2, 0, layers}, hollowStack{2, 0, nullptr};
  Egda_BaseDataStack *pixelStacks[] = {&pixelStack};
  Egda_BaseDataStackArray pixels{1, pixelStacks, nullptr};
  Egda_BaseDataStack *classStacks[] = {reinterpret_cast<Egda_BaseDataStack *>(&hollowArray),
                                       reinterpret_cast<Egda_BaseDataStack *>(table.get())};
  Egda_BaseDataStack *hollowStacks[] = {&hollowStack};
  Egda_ArgumentList noStacks{1, nullptr, nullptr}, noLayers{1, hollowStacks, nullptr}, noStatistics{2, classStacks, nullptr};
  const auto slot = [&](const Egda_StackFunction *object, Egda_ArgumentList *arguments) {
    return [object, arguments, &pixels](Eerr_ErrorReport **err) {
      reinterpret_cast<Eimg_FunctionalSlotFunction>(object->slots[EGDA_TYPE_F64].function)(&pixels, arguments, err);
      return -1;
    };
  };
  const struct {
    const char *function;
    int32_t code;
    std::function<int32_t(Eerr_ErrorReport **)> call;
  } cases[] = {
      {"erga_AoiFeatRasterAccumHistogram", 2,
       [&](Eerr_ErrorReport **err) { return erga_AoiFeatRasterAccumHistogram(h.get(), band.get(), &hollowMask, err); }},
      {"erga_InitStatsStackArray", 1, [&](Eerr_ErrorReport **err) { return erga_InitStatsStackArray(&hollowArray, err); }},
      {"erga_FeatureRasterHistogram", 1, slot(emsc_AddressOf_erga_FeatureRasterHistogram(), &noStacks)},
      {"erga_FeatureRasterHistogram", 1, slot(emsc_AddressOf_erga_FeatureRasterHistogram(), &noLayers)},
      {"erga_AoiFeatAccumClassMaxMin", 2, slot(emsc_AddressOf_erga_AoiFeatAccumClassMaxMin(), &noStatistics)},
      {"erga_AoiFeatAccumClassStats", 2, slot(emsc_AddressOf_erga_AoiFeatAccumClassStats(), &noStatistics)},
  };
  for (const auto &c : cases) {
    ErrorSlot err;
    EXPECT_EQ(c.call(&err), -1) << c.function;
    EXPECT_TRUE(Reported(err, c.function, c.code)) << c.function << ": " << Chain(err);
  }
}

// Blocks labelled with a pixel type wider than their elements (four-byte elements labelled f64)
// are refused before anything is counted or stored: each value was read across two elements and
// the last past the buffer (a total was written eight bytes into a one-byte output).
TEST(ErgaMasks, BlocksLabelledWiderThanTheirElementsAreRefused) {
  const auto narrow = [](int32_t rows, int32_t columns, int32_t object) {
    MatrixPtr m(egda_BaseDataCreate(rows, columns, EGDA_TYPE_F32, object, nullptr, nullptr));
    m->pixelType = EGDA_TYPE_F64;
    return m;
  };
  MatrixPtr narrowBand = narrow(2, 3, EGDA_RASTER), narrowTable = narrow(2, 1, EGDA_TABLE);
  MatrixPtr band(egda_BaseDataCreate(2, 3, EGDA_TYPE_F64, EGDA_RASTER, nullptr, nullptr));
  MatrixPtr classes(egda_BaseDataCreate(2, 3, EGDA_TYPE_F64, EGDA_RASTER, nullptr, nullptr));
  MatrixPtr table(egda_BaseDataCreate(2, 1, EGDA_TYPE_S32, EGDA_TABLE, nullptr, nullptr));
  MatrixPtr narrowOut(egda_BaseDataCreate(1, 1, EGDA_TYPE_U8, EGDA_SCALAR, nullptr, nullptr));
  narrowOut->pixelType = EGDA_TYPE_F64;
  MatrixPtr out(egda_BaseDataCreate(1, 1, EGDA_TYPE_F64, EGDA_SCALAR, nullptr, nullptr));
  HistogramPtr h(esta_HistogramCreate(4, nullptr, nullptr));
  Esta_AllStatsStackArray *array = esta_AllStatsStackArrayCreate(1, 1, 0, nullptr, nullptr);
  ASSERT_NE(array, nullptr);
  ASSERT_EQ(erga_InitStatsStackArray(array, nullptr), 0);
  // Class operators over one band and the class layer, given the class table.
  const auto classCall = [&](const Egda_StackFunction *object, Egda_BaseData *layer, Egda_BaseData *classTable) {
    return [=, &classes](Eerr_ErrorReport **err) {
      Egda_BaseData *layers[] = {layer, classes.get()};
      Egda_BaseDataStack stack{2, 0, layers};
      Egda_BaseDataStack *stacks[] = {&stack};
      Egda_BaseDataStackArray pixels{1, stacks, nullptr};
      Egda_BaseDataStack *argumentStacks[] = {reinterpret_cast<Egda_BaseDataStack *>(array),
                                              reinterpret_cast<Egda_BaseDataStack *>(classTable)};
      Egda_ArgumentList arguments{2, argumentStacks, nullptr};
      reinterpret_cast<Eimg_FunctionalSlotFunction>(object->slots[EGDA_TYPE_F64].function)(&pixels, &arguments, err);
    };
  };
  // The feature total of one input layer into one output layer, through its f64 slot.
  const auto totalCall = [](Egda_BaseData *in, Egda_BaseData *output) {
    return [=](Eerr_ErrorReport **err) {
      Egda_BaseData *inLayers[] = {in}, *outLayers[] = {output};
      Egda_BaseDataStack input{1, 0, inLayers}, outputStack{1, 0, outLayers};
      Egda_BaseDataStack *stacks[] = {&input};
      Egda_ArgumentList arguments{1, stacks, nullptr};
      reinterpret_cast<Egda_StringSlotFunction>(emsc_AddressOf_erga_FeatureTotal()->slots[EGDA_TYPE_F64].function)(
          &outputStack, &arguments, err);
    };
  };
  const struct {
    const char *what, *function;
    int32_t code;
    std::function<void(Eerr_ErrorReport **)> call;
  } cases[] = {
      {"histogram of a narrow band", "erga_AoiFeatRasterAccumHistogram", 1,
       [&](Eerr_ErrorReport **err) { erga_AoiFeatRasterAccumHistogram(h.get(), narrowBand.get(), nullptr, err); }},
      {"max-min of a narrow band", "erga_AoiFeatAccumClassMaxMin", 1,
       classCall(emsc_AddressOf_erga_AoiFeatAccumClassMaxMin(), narrowBand.get(), table.get())},
      {"statistics of a narrow band", "erga_AoiFeatAccumClassStats", 1,
       classCall(emsc_AddressOf_erga_AoiFeatAccumClassStats(), narrowBand.get(), table.get())},
      {"max-min through a narrow class table", "erga_AoiFeatAccumClassMaxMin", 2,
       classCall(emsc_AddressOf_erga_AoiFeatAccumClassMaxMin(), band.get(), narrowTable.get())},
      {"total of a narrow input", "erga_FeatureTotal", 2, totalCall(narrowBand.get(), out.get())},
      {"total into a narrow output", "erga_FeatureTotal", 2, totalCall(band.get(), narrowOut.get())},
  };
  for (const auto &c : cases) {
    ErrorSlot err;
    c.call(&err);
    EXPECT_TRUE(Reported(err, c.function, c.code)) << c.what << ": " << Chain(err);
    EXPECT_EQ(array->stacks[0]->bands[0].pixelCount, 0) << c.what;
  }
  EXPECT_EQ(taviron::esta::Counts(*h)[0], 0);
  EXPECT_EQ(narrowOut->origin[0], 0);
  esta_AllStatsStackArrayDelete(array, nullptr);
}

TEST(EpxmMaskOperation, UnionAndIntersectionAlsoInPlace) {
  auto mask = [](std::vector<uint8_t> bytes) {
    MatrixPtr m(egda_BaseDataCreate(2, 2, EGDA_TYPE_U8, EGDA_RASTER, nullptr, nullptr));
    std::memcpy(m->origin, bytes.data(), 4);
    return m;
  };
  const struct {
    int32_t operation;
    std::vector<uint8_t> expected;
  } cases[] = {{EPXM_UNION, {1, 1, 1, 0}}, {EPXM_INTERSECTION, {1, 0, 0, 0}}};
  for (const auto &c : cases) {
    MatrixPtr a = mask({1, 0, 7, 0}), b = mask({1, 1, 0, 0}), out = mask({9, 9, 9, 9});
    ASSERT_EQ(epxm_MaskOperation(out.get(), a.get(), b.get(), 2, 2, c.operation, nullptr), 0);
    EXPECT_EQ(std::vector<uint8_t>(out->origin, out->origin + 4), c.expected);
    ASSERT_EQ(epxm_MaskOperation(a.get(), a.get(), b.get(), 2, 2, c.operation, nullptr), 0);
    EXPECT_EQ(std::vector<uint8_t>(a->origin, a->origin + 4), c.expected);
    ASSERT_EQ(epxm_MaskOperation(b.get(), mask({1, 0, 7, 0}).get(), b.get(), 2, 2, c.operation, nullptr), 0);
    EXPECT_EQ(std::vector<uint8_t>(b->origin, b->origin + 4), c.expected);
  }
  MatrixPtr a = mask({1, 0, 1, 0});
  ErrorSlot err;
  EXPECT_EQ(epxm_MaskOperation(a.get(), a.get(), a.get(), 2, 2, 2, &err), -1);
  EXPECT_TRUE(Reported(err, "epxm_MaskOperation", 1));
  EXPECT_EQ(epxm_MaskOperation(a.get(), a.get(), a.get(), 3, 2, EPXM_UNION, &err), -1);
  EXPECT_TRUE(Reported(err, "epxm_MaskOperation", 2));
}

// Rows longer than a few words, of widths that leave a part word, with the destination apart
// and in place of either mask, the masks wider than the width: each byte is its pair's
// union or intersection (any non-zero byte counting as set) and no byte past the width changes.
TEST(EpxmMaskOperation, LongRowsInPlaceAndApart) {
  for (const int32_t width : {1, 31, 32, 33, 95, 256, 257}) {
    for (const int32_t operation : {EPXM_UNION, EPXM_INTERSECTION}) {
      for (const int32_t into : {0, 1, 2}) { // a new mask, the first mask, the second mask
        SCOPED_TRACE(testing::Message() << "width " << width << ", operation " << operation << ", into " << into);
        constexpr int32_t kRows = 3, kPast = 5;
        auto parent = [&](uint32_t seed) {
          MatrixPtr m(egda_BaseDataCreate(kRows, width + kPast, EGDA_TYPE_U8, EGDA_RASTER, nullptr, nullptr));
          for (int32_t k = 0; k < kRows * (width + kPast); ++k) {
            seed = seed * 1103515245u + 12345u;
            m->origin[k] = (seed >> 16) % 3 == 0 ? 0 : static_cast<uint8_t>(seed >> 24 | 1);
          }
          return m;
        };
        MatrixPtr a = parent(1), b = parent(2), out = parent(3);
        const std::vector<uint8_t> a0(a->origin, a->origin + kRows * (width + kPast)),
            b0(b->origin, b->origin + kRows * (width + kPast));
        Egda_BaseData *to = into == 0 ? out.get() : into == 1 ? a.get() : b.get();
        const std::vector<uint8_t> to0(to->origin, to->origin + kRows * (width + kPast));
        ASSERT_EQ(epxm_MaskOperation(to, a.get(), b.get(), width, kRows, operation, nullptr), 0);
        for (int32_t r = 0; r < kRows; ++r)
          for (int32_t c = 0; c < width + kPast; ++c) {
            const size_t k = static_cast<size_t>(r * (width + kPast) + c);
            const bool x = a0[k] != 0, y = b0[k] != 0;
            const uint8_t want = c < width ? uint8_t(operation == EPXM_UNION ? x || y : x && y) : to0[k];
            ASSERT_EQ(to->origin[k], want) << r << ", " << c;
          }
      }
    }
  }
}

TEST(EpxmConvert, TableConvertsByTheLayersRule) {
  const Epxm_ConvertFunction *table = emsc_AddressOf_epxm_Convert();
  const double in[] = {-3.5, 2.5, 300, 7};
  uint8_t bytes[4] = {};
  table[EGDA_TYPE_F64 * EPXM_CONVERT_TYPES + EGDA_TYPE_U8](in, bytes, 4);
  EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 4), (std::vector<uint8_t>{0, 3, 255, 7}));
  double back[4] = {};
  table[EGDA_TYPE_U8 * EPXM_CONVERT_TYPES + EGDA_TYPE_F64](bytes, back, 4);
  EXPECT_EQ(back[3], 7);
  int16_t s[2] = {};
  table[EGDA_TYPE_F64 * EPXM_CONVERT_TYPES + EGDA_TYPE_S16](in, s, 2);
  EXPECT_EQ(s[0], -4);
}

// A count of zero or below converts nothing, through every converter of the table.
TEST(EpxmConvert, CountsOfZeroAndBelowWriteNothing) {
  const Epxm_ConvertFunction *table = emsc_AddressOf_epxm_Convert();
  const uint8_t source[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  for (int32_t from = 0; from < EPXM_CONVERT_TYPES; ++from)
    for (int32_t to = 0; to < EPXM_CONVERT_TYPES; ++to)
      for (int32_t count : {0, -1, INT32_MIN}) {
        std::vector<uint8_t> destination(16, 0xAB);
        table[from * EPXM_CONVERT_TYPES + to](source, destination.data(), count);
        EXPECT_EQ(destination, std::vector<uint8_t>(16, 0xAB)) << from << " to " << to << " count " << count;
      }
}

// The feature total: the sum of each input layer into element (0, 0) of its output layer, by
// the layer's storage rule, inside the mask when there is one.
TEST(ErgaFeatureTotal, SumsEveryElementIntoTheOutput) {
  const Egda_StackFunction *total = emsc_AddressOf_erga_FeatureTotal();
  ASSERT_NE(total, nullptr);
  auto filled = [](int32_t type, int32_t object, std::vector<double> values) {
    MatrixPtr m(egda_BaseDataCreate(2, 3, type, object, nullptr, nullptr));
    // Element (r, c) = values[3 r + c], written through a one-element view per element.
    for (int32_t r = 0; r < 2; ++r)
      for (int32_t c = 0; c < 3; ++c) {
        MatrixPtr view(egda_BaseDataDerived(m.get(), r, c, 1, 1, nullptr));
        egda_BaseDataSetScalar(view.get(), values[std::size_t(3 * r + c)], 0, 0, nullptr);
      }
    return m;
  };
  MatrixPtr mask(egda_BaseDataCreate(2, 3, EGDA_TYPE_U8, EGDA_RASTER, nullptr, nullptr));
  const uint8_t inside[] = {1, 0, 1, 0, 1, 1};
  std::memcpy(mask->origin, inside, sizeof inside);
  const struct {
    int32_t input, object, output;
    bool masked;
    double expected;
  } cases[] = {
      {EGDA_TYPE_F64, EGDA_MATRIX, EGDA_TYPE_F64, false, 0.1 + 0.2 - 3 + 4.5 + 1e3 + 7},
      {EGDA_TYPE_S16, EGDA_RASTER, EGDA_TYPE_F64, false, 0 + 0 - 3 + 5 + 1000 + 7},
      {EGDA_TYPE_F64, EGDA_MATRIX, EGDA_TYPE_S32, false, 1009},
      {EGDA_TYPE_F64, EGDA_RASTER, EGDA_TYPE_F64, true, 0.1 - 3 + 1e3 + 7},
  };
  for (const auto &c : cases) {
    MatrixPtr in = filled(c.input, c.object, {0.1, 0.2, -3, 4.5, 1e3, 7});
    MatrixPtr out(egda_BaseDataCreate(1, 1, c.output, EGDA_SCALAR, nullptr, nullptr));
    Egda_BaseData *inLayers[] = {in.get()}, *outLayers[] = {out.get()};
    Egda_BaseDataStack input{1, 0, inLayers}, output{1, 0, outLayers};
    Egda_BaseDataStack *stacks[] = {&input};
    Egda_ArgumentList arguments{1, stacks, c.masked ? mask.get() : nullptr};
    ErrorSlot err;
    egda_BaseDataStackFunction(total, &output, &arguments, &err);
    ASSERT_FALSE(err) << Chain(err);
    if (c.output == EGDA_TYPE_F64)
      EXPECT_DOUBLE_EQ(*reinterpret_cast<double *>(out->origin), c.expected) << c.input;
    else
      EXPECT_EQ(*reinterpret_cast<int32_t *>(out->origin), static_cast<int32_t>(c.expected));
  }
  // Strings have no total; a mask smaller than the input is refused.
  MatrixPtr strings(egda_BaseDataCreate(1, 1, EGDA_TYPE_STRING, EGDA_SCALAR, nullptr, nullptr));
  MatrixPtr out(egda_BaseDataCreate(1, 1, EGDA_TYPE_F64, EGDA_SCALAR, nullptr, nullptr));
  Egda_BaseData *inLayers[] = {strings.get()}, *outLayers[] = {out.get()};
  Egda_BaseDataStack input{1, 0, inLayers}, output{1, 0, outLayers};
  Egda_BaseDataStack *stacks[] = {&input};
  Egda_ArgumentList arguments{1, stacks, nullptr};
  ErrorSlot err;
  egda_BaseDataStackFunction(total, &output, &arguments, &err);
  EXPECT_TRUE(Reported(err, "egda_BaseDataStackFunction", 6)) << Chain(err);
  MatrixPtr big = filled(EGDA_TYPE_F64, EGDA_MATRIX, {1, 2, 3, 4, 5, 6});
  MatrixPtr small(egda_BaseDataCreate(1, 1, EGDA_TYPE_U8, EGDA_RASTER, nullptr, nullptr));
  inLayers[0] = big.get();
  arguments.mask = small.get();
  egda_BaseDataStackFunction(total, &output, &arguments, &err);
  EXPECT_TRUE(Reported(err, "egda_BaseDataStackFunction", 7)) << Chain(err);
  EXPECT_TRUE(Reported(err->next, "erga_FeatureTotal", 3)) << Chain(err);
}

} // namespace
