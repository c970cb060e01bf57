#include "erga.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "epxm.h"
#include "esta_internal.h"
#include "taviron_testing.h"

namespace {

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
  const Esta_Statistics crossed{2, 1, 0, 0, 0, 0};
  ErrorSlot err;
  EXPECT_EQ(erga_CreateDefaultBinfunction(&crossed, EGDA_TYPE_U8, &err), nullptr);
  EXPECT_TRUE(Reported(err, "erga_CreateDefaultBinfunction", 2));
  EXPECT_EQ(erga_DataToBin(nullptr, 1), -1);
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

} // namespace
