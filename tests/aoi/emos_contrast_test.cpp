// Contrast matching of a mosaic's images and the contrast tables it makes.
#include <cmath>
#include <random>
#include <algorithm>
#include <cstring>
#include <span>

#include "emos_internal.h"
#include "epxm.h"
#include "erga.h"
#include "emos_testing.h"
#include "owned_records.h"

namespace {

using namespace taviron::testing;
using taviron::emos::Box;
namespace lower = taviron::lower;
using Table = taviron::lower::Owned<Esta_ContrastTable, esta_ContrastTableDelete>;

Table Of(std::vector<double> values) {
  Table table(esta_ContrastTableCreate(static_cast<int32_t>(values.size()), nullptr));
  std::copy(values.begin(), values.end(), reinterpret_cast<double *>(table->origin));
  return table;
}
std::vector<double> Entries(const Egda_BaseData *table) {
  const auto *v = reinterpret_cast<const double *>(table->origin);
  return std::vector<double>(v, v + table->rows);
}

TEST(EmosContrastTables, LookUpTableToContrastTable) {
  ErrorSlot err;
  // Identity over 5 bins: i / 4 without a reference table, the reference's own with one.
  Table identity = Of({0, 1, 2, 3, 4});
  Table plain(emos_LutTocontrastTable(identity.get(), nullptr, &err));
  EXPECT_EQ((std::vector<double>{0, 0.25, 0.5, 0.75, 1}), Entries(plain.get())) << Chain(err);
  Table reference = Of({0, 0.1, 0.3, 0.6, 1});
  Table through(emos_LutTocontrastTable(identity.get(), reference.get(), &err));
  EXPECT_EQ(Entries(reference.get()), Entries(through.get()));
  // Bins beyond the reference table take its last entry; a table of zeros maps to 0.
  Table beyond = Of({4, 9});
  EXPECT_EQ((std::vector<double>{1, 1}),
            Entries(Table(emos_LutTocontrastTable(beyond.get(), reference.get(), &err)).get()));
  Table zeros = Of({0, 0, 0});
  EXPECT_EQ((std::vector<double>{0, 0, 0}),
            Entries(Table(emos_LutTocontrastTable(zeros.get(), nullptr, &err)).get()));
  EXPECT_FALSE(err) << Chain(err);
}

TEST(EmosContrastTables, CurveFittingBySegments) {
  ErrorSlot err;
  // A step at entry 238 of 256: the last segment starts at 241 and is fitted over 238 to 255,
  // all 0.75, so it stays 0.75 exactly; entry 240, of the segment from 240 fitted over the step,
  // does not.
  std::vector<double> step(256, 0.25);
  std::fill(step.begin() + 238, step.end(), 0.75);
  Table table = Of(step);
  ASSERT_EQ(0, emos_LUTcurveFitting(table.get(), 5, 15, &err)) << Chain(err);
  const std::vector<double> fitted = Entries(table.get());
  for (int32_t i = 241; i < 256; ++i) EXPECT_NEAR(0.75, fitted[i], 1e-6) << i;
  EXPECT_GT(std::abs(fitted[240] - 0.75), 1e-3);
  for (double v : fitted) EXPECT_TRUE(v >= 0 && v <= 1) << v;
  // A smooth table comes back as it was.
  std::vector<double> ramp(100);
  for (int32_t i = 0; i < 100; ++i) ramp[i] = i / 99.0 * i / 99.0;
  Table smooth = Of(ramp);
  ASSERT_EQ(0, emos_LUTcurveFitting(smooth.get(), 5, 15, &err)) << Chain(err);
  const std::vector<double> back = Entries(smooth.get());
  for (int32_t i = 0; i < 100; ++i) EXPECT_NEAR(ramp[i], back[i], 1e-6) << i;
  // Too short to fit, also for the largest segment lengths: left as it is.
  const std::vector<double> ten{0, 0.5, 0.1, 0.9, 0.2, 0.3, 1, 0, 0.4, 0.6};
  Table shortTable = Of(ten);
  for (int32_t length : {15, INT32_MAX - 2, INT32_MAX}) {
    EXPECT_EQ(0, emos_LUTcurveFitting(shortTable.get(), 5, length, &err)) << length << Chain(err);
    EXPECT_EQ(ten, Entries(shortTable.get())) << length;
  }
}

TEST(EmosContrastTables, HistogramThroughATable) {
  ErrorSlot err;
  taviron::lower::HistogramPtr source(esta_HistogramCreate(5, nullptr, &err));
  std::vector<double> counts{1, 2, 3, 4, 5};
  std::copy(counts.begin(), counts.end(), reinterpret_cast<double *>(source->histdata.origin));
  Table halve = Of({0, 0.125, 0.25, 0.375, 2});
  taviron::lower::HistogramPtr made(
      emos_ChangeHistogramThroughLUT(halve.get(), source.get(), nullptr, &err));
  ASSERT_TRUE(made) << Chain(err);
  // 0.125 x 4 = 0.5 and 0.375 x 4 = 1.5 round away from zero; 2 x 4 is clamped to the last bin.
  EXPECT_EQ((std::vector<double>{1, 5, 4, 0, 5}), Entries(&made->histdata));
  EXPECT_EQ(source.get(), emos_ChangeHistogramThroughLUT(halve.get(), made.get(), source.get(), &err));
  EXPECT_EQ((std::vector<double>{1, 9, 0, 0, 5}), Entries(&source->histdata));
  // Carried into itself, the histogram holds what a new one would.
  EXPECT_EQ(made.get(), emos_ChangeHistogramThroughLUT(halve.get(), made.get(), made.get(), &err))
      << Chain(err);
  EXPECT_EQ((std::vector<double>{1, 9, 0, 0, 5}), Entries(&made->histdata));
}

TEST(EmosContrastTables, ExhaustedHeap) {
  using taviron::testing::SweepAllocationFailures;
  Table identity = Of({0, 1, 2, 3, 4});
  Esta_ContrastTable *made = nullptr;
  SweepAllocationFailures(
      [&](Eerr_ErrorReport **e) { return (made = emos_LutTocontrastTable(identity.get(), nullptr, e)) != nullptr; },
      [&] { esta_ContrastTableDelete(made, nullptr); });
  std::vector<double> ramp(40);
  for (int32_t i = 0; i < 40; ++i) ramp[i] = i / 39.0;
  Table fitted = Of(ramp);
  SweepAllocationFailures(
      [&](Eerr_ErrorReport **e) { return emos_LUTcurveFitting(fitted.get(), 5, 15, e) == 0; });
  taviron::lower::HistogramPtr source(esta_HistogramCreate(5, nullptr, nullptr));
  Esta_Histogram *carried = nullptr;
  SweepAllocationFailures(
      [&](Eerr_ErrorReport **e) {
        return (carried = emos_ChangeHistogramThroughLUT(identity.get(), source.get(), nullptr, e)) != nullptr;
      },
      [&] { esta_HistogramDelete(carried, nullptr); });
}

class EmosContrastTest : public MosaicTest {
protected:
  // An image of one u8 band holding gain x a seeded landscape + offset.
  Eimg_LayerStack *Scene(const char *file, double gain, double offset) {
    return WithStatistics(Image(
        file, 1, 64, 64, 0, 63,
        [gain, offset](int32_t, int32_t c, int32_t r) {
          const double base = 40 + 30 * std::sin(c / 7.0) + 20 * std::cos(r / 5.0) + ((c * 7 + r * 13) % 17);
          return std::round(gain * base + offset);
        },
        EGDA_TYPE_U8));
  }
  // Mean and standard deviation of the layer read through its contrast table.
  static std::pair<double, double> MeanAndDeviation(Eimg_Layer *layer) {
    ErrorSlot err;
    Edsc_Table *descriptor = eimg_TableOpen(layer, EIMG_DESCRIPTOR_TABLE, &err, 0);
    Table table(descriptor ? esta_ContrastTableRead(descriptor, nullptr, 0, -1, nullptr) : nullptr);
    taviron::lower::MatrixPtr rect(eimg_PixelRectCreate(layer->width, layer->height, EGDA_TYPE_F64, nullptr));
    EXPECT_EQ(0, emos_LayerReadThroughContrastTable(rect.get(), layer, table.get(), nullptr, 0, 0, &err))
        << Chain(err);
    double sum = 0, squares = 0;
    const auto *v = reinterpret_cast<const double *>(rect->origin);
    const int32_t n = rect->count;
    for (int32_t i = 0; i < n; ++i) sum += v[i], squares += v[i] * v[i];
    const double mean = sum / n;
    return {mean, std::sqrt(squares / n - mean * mean)};
  }
  Eimg_LayerStack *Layers(std::initializer_list<Eimg_LayerStack *> images) {
    auto *stack = static_cast<Eimg_LayerStack *>(emsc_HeapMalloc(sizeof(Eimg_LayerStack)));
    stack->count = static_cast<int32_t>(images.size());
    stack->layers = static_cast<Eimg_Layer **>(emsc_HeapMalloc(sizeof(Eimg_Layer *) * images.size()));
    int32_t i = 0;
    for (Eimg_LayerStack *image : images) stack->layers[i++] = image->layers[0];
    return stack;
  }
  static void Free(Eimg_LayerStack *stack) {
    emsc_HeapFree(stack->layers);
    emsc_HeapFree(stack);
  }
};

// A pixel that is not a number stays as it is when the no-data value is not a number (none had
// been equal to it, and it was mapped through the table as data).
TEST_F(EmosContrastTest, PixelsOfANoDataValueThatIsNotANumberAreNotMapped) {
  Eimg_LayerStack *image = WithStatistics(Image(
      "nan.img", 1, 8, 2, 0, 1, [](int32_t, int32_t c, int32_t r) { return r == 0 && c % 2 ? NAN : c * 10.0; },
      EGDA_TYPE_F32));
  ASSERT_NE(nullptr, image);
  Table table = Of(std::vector<double>(16, 0.5));
  taviron::lower::PixelRectPtr rect(eimg_PixelRectCreate(8, 2, EGDA_TYPE_F64, nullptr));
  const double noData = NAN;
  ErrorSlot err;
  ASSERT_EQ(0, emos_LayerReadThroughContrastTable(rect.get(), image->layers[0], table.get(), &noData, 0, 0, &err))
      << Chain(err);
  for (int32_t c = 0; c < 8; ++c) {
    EXPECT_EQ(c % 2 == 1, std::isnan(lower::At<double>(*rect, 0, c))) << c;
    EXPECT_EQ(7.5, lower::At<double>(*rect, 1, c)) << c; // (16 - 1) x 0.5
  }
}

TEST_F(EmosContrastTest, TableFromStatistics) {
  // Values 10 to 20 in direct bins 0 to 255: 0 below 10, steps of 0.1 from 10, 1 from 20.
  Eimg_LayerStack *image = WithStatistics(Image(
      "s.img", 1, 11, 2, 0, 1, [](int32_t, int32_t c, int32_t) { return 10.0 + c; }, EGDA_TYPE_U8));
  ErrorSlot err;
  ASSERT_EQ(0, emos_CreateContrastTableFromStats(image->layers[0], &err)) << Chain(err);
  Edsc_Table *descriptor = eimg_TableOpen(image->layers[0], EIMG_DESCRIPTOR_TABLE, &err, 0);
  ASSERT_NE(nullptr, descriptor) << Chain(err);
  Table table(esta_ContrastTableRead(descriptor, nullptr, 0, -1, &err));
  ASSERT_TRUE(table) << Chain(err);
  const std::vector<double> entries = Entries(table.get());
  ASSERT_EQ(256u, entries.size());
  for (int32_t i = 0; i < 256; ++i)
    EXPECT_NEAR(i < 10 ? 0 : i >= 20 ? 1 : (i - 10) / 10.0, entries[i], 1e-12) << i;
}

TEST_F(EmosContrastTest, WholeAreaMatchingBringsAGainedImageToTheReference) {
  Eimg_LayerStack *reference = Scene("r.img", 1, 0);
  Eimg_LayerStack *gained = Scene("g.img", 2, 5);
  Eimg_LayerStack *layers = Layers({reference, gained});
  ErrorSlot stretch;
  ASSERT_EQ(0, emos_CreateContrastTableFromStats(reference->layers[0], &stretch)) << Chain(stretch);
  Emet_MeterInfo meter{};
  ErrorSlot err;
  for (int32_t curveFit = 0; curveFit < 2; ++curveFit) {
    ASSERT_EQ(0, emos_WholeAreaContrastMatching(layers, 0, curveFit, &meter, nullptr, &err)) << Chain(err);
    const auto [refMean, refDeviation] = MeanAndDeviation(reference->layers[0]);
    const auto [mean, deviation] = MeanAndDeviation(gained->layers[0]);
    EXPECT_NEAR(refMean, mean, 0.02 * refMean) << curveFit;
    EXPECT_NEAR(refDeviation, deviation, 0.02 * refDeviation) << curveFit;
  }
  Free(layers);
}

TEST_F(EmosContrastTest, OverlapMatchingFollowsThePairs) {
  Eimg_LayerStack *reference = Scene("r.img", 1, 0);
  Eimg_LayerStack *gained = Scene("g.img", 2, 5);
  Eimg_LayerStack *layers = Layers({reference, gained});
  ErrorSlot err;
  Emos_BboxStackStruc *boxes = emos_BboxStackCreate(2, 1, &err);
  taviron::lower::MatrixPtr pairs(egda_BaseDataCreate(1, 3, EGDA_TYPE_S32, EGDA_RASTER, nullptr, nullptr));
  reinterpret_cast<int32_t *>(pairs->origin)[1] = 1;
  // Boxes that only touch: the pair is passed over and nothing is written.
  Box{0, 0, 10, 10}.WriteTo(boxes->boxes[0]);
  Box{10, 0, 20, 10}.WriteTo(boxes->boxes[1]);
  ASSERT_EQ(0,
            emos_OverlapAreaContrastMatching(layers, nullptr, pairs.get(), boxes, 0, nullptr, nullptr, &err))
      << Chain(err);
  Edsc_Table *descriptor = eimg_TableOpen(gained->layers[0], EIMG_DESCRIPTOR_TABLE, nullptr, 0);
  EXPECT_EQ(nullptr, esta_ContrastTableRead(descriptor, nullptr, 0, -1, nullptr));
  // The same images over one another: matched as over the whole area.
  Box{0, 0, 63, 63}.WriteTo(boxes->boxes[0]);
  Box{0, 0, 63, 63}.WriteTo(boxes->boxes[1]);
  ASSERT_EQ(0,
            emos_OverlapAreaContrastMatching(layers, nullptr, pairs.get(), boxes, 0, nullptr, nullptr, &err))
      << Chain(err);
  const auto [refMean, refDeviation] = MeanAndDeviation(reference->layers[0]);
  const auto [mean, deviation] = MeanAndDeviation(gained->layers[0]);
  EXPECT_NEAR(refMean, mean, 0.02 * refMean) << refMean << " " << mean << " " << deviation;
  EXPECT_NEAR(refDeviation, deviation, 0.02 * refDeviation);
  emos_BboxStackDelete(boxes, nullptr);
  Free(layers);
}

// Each pair is matched over its own overlap: an image that is the first of two pairs (the
// reference between its east and west neighbours) brings to the second pair the histogram of that
// overlap alone (it brought the counts of the first pair's overlap as well).
TEST_F(EmosContrastTest, EachPairIsMatchedOverItsOwnOverlap) {
  // Three copies of one scene whose right half is brighter; the second image overlaps the
  // reference's left half, the third its right half.
  const auto scene = [this](const char *file) {
    return WithStatistics(Image(
        file, 1, 64, 64, 0, 63,
        [](int32_t, int32_t c, int32_t r) { return 20.0 + (c * 7 + r * 13) % 17 + (c < 32 ? 0 : 120); },
        EGDA_TYPE_U8));
  };
  Eimg_LayerStack *reference = scene("r.img"), *west = scene("w.img"), *east = scene("e.img");
  Eimg_LayerStack *layers = Layers({reference, west, east});
  ErrorSlot err;
  Emos_BboxStackStruc *boxes = emos_BboxStackCreate(3, 1, &err);
  Box{0, 0, 63, 63}.WriteTo(boxes->boxes[0]);
  Box{0, 0, 31, 63}.WriteTo(boxes->boxes[1]);
  Box{32, 0, 63, 63}.WriteTo(boxes->boxes[2]);
  lower::MatrixPtr pairs(egda_BaseDataCreate(2, 3, EGDA_TYPE_S32, EGDA_RASTER, nullptr, nullptr));
  const int32_t rows[2][3] = {{0, 1, EMOS_STEP_WEST}, {0, 2, EMOS_STEP_EAST}};
  for (int32_t k = 0; k < 2; ++k) std::memcpy(pairs->origin + k * pairs->pitch, rows[k], sizeof rows[k]);
  ASSERT_EQ(0, emos_OverlapAreaContrastMatching(layers, nullptr, pairs.get(), boxes, 0, nullptr, nullptr, &err))
      << Chain(err);
  // Each image read through its table has, over its overlap, the reference's values there.
  const struct {
    Eimg_LayerStack *image;
    int32_t first, last; // columns of the overlap
  } cases[] = {{west, 0, 31}, {east, 32, 63}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.first);
    Edsc_Table *descriptor = eimg_TableOpen(c.image->layers[0], EIMG_DESCRIPTOR_TABLE, &err, 0);
    ASSERT_NE(nullptr, descriptor) << Chain(err);
    Table table(esta_ContrastTableRead(descriptor, nullptr, 0, -1, &err));
    ASSERT_TRUE(table) << Chain(err);
    lower::MatrixPtr matched(eimg_PixelRectCreate(64, 64, EGDA_TYPE_F64, nullptr));
    lower::MatrixPtr original(eimg_PixelRectCreate(64, 64, EGDA_TYPE_F64, nullptr));
    ASSERT_EQ(0, emos_LayerReadThroughContrastTable(matched.get(), c.image->layers[0], table.get(), nullptr, 0, 0,
                                                    &err))
        << Chain(err);
    ASSERT_EQ(0, eimg_LayerRead(reference->layers[0], 0, 0, 64, 64, original.get(), &err)) << Chain(err);
    double got = 0, want = 0;
    for (int32_t r = 0; r < 64; ++r)
      for (int32_t col = c.first; col <= c.last; ++col)
        got += lower::At<double>(*matched, r, col), want += lower::At<double>(*original, r, col);
    EXPECT_NEAR(want / (64 * 32), got / (64 * 32), 3);
  }
  emos_BboxStackDelete(boxes, nullptr);
  Free(layers);
}

int32_t Cancel(void *, void *, Eerr_ErrorReport **) { return 1; }

TEST_F(EmosContrastTest, CancelStopsMatching) {
  Eimg_LayerStack *layers = Layers({Scene("r.img", 1, 0), Scene("g.img", 2, 5)});
  Emet_MeterFuncs table{};
  table.cancelQuery = Cancel;
  emet_SetAltMeterFuncs(&table, nullptr, nullptr);
  Emet_MeterInfo meter{};
  ErrorSlot err;
  EXPECT_EQ(-1, emos_WholeAreaContrastMatching(layers, 0, 0, &meter, nullptr, &err));
  emet_SetAltMeterFuncs(nullptr, nullptr, nullptr);
  EXPECT_TRUE(Reported(err, "emos_WholeAreaContrastMatching", 11, "Operation interrupted by user"))
      << Chain(err);
  Free(layers);
}

// An image of bytes (u8 and s8) written into outputs of other pixel types through its contrast
// table, over windows that cross the output's grid of blocks and reach past the image (read as its
// fill value there), with and without a no-data value: each output pixel is the pixel read through
// the table and converted to the output's type.
TEST_F(EmosContrastTest, ImagesOfBytesWrittenThroughTheirTablesGiveThePixelByPixelValues) {
  constexpr int32_t kWidth = 1100, kHeight = 24, kOutWidth = 2300, kOutHeight = 40;
  std::mt19937 random(11);
  std::uniform_int_distribution<int32_t> pixel(0, 255);
  struct Case {
    int32_t input, output;
    bool noData;
    double x2; // the part's right edge: the image's, or beyond it
  } cases[] = {{EGDA_TYPE_U8, EGDA_TYPE_U8, false, kWidth - 1},  {EGDA_TYPE_U8, EGDA_TYPE_S16, true, kWidth - 1},
               {EGDA_TYPE_S8, EGDA_TYPE_F32, false, kWidth + 30}, {EGDA_TYPE_U8, EGDA_TYPE_U8, true, kWidth + 30},
               {EGDA_TYPE_S8, EGDA_TYPE_U8, false, kWidth - 1}};
  const Epxm_ConvertFunction *convert = emsc_AddressOf_epxm_Convert();
  int32_t file = 0;
  for (const Case &k : cases) {
    SCOPED_TRACE(testing::Message() << "input " << k.input << ", output " << k.output << ", no-data " << k.noData
                                    << ", right " << k.x2);
    std::vector<double> values(std::size_t(kWidth) * kHeight);
    for (double &v : values) v = pixel(random) - (k.input == EGDA_TYPE_S8 ? 128 : 0);
    const std::string name = "bytes" + std::to_string(file++) + ".img";
    // The image's upper-left pixel centre at (0, 23); the output's at (-1000, 30).
    Eimg_LayerStack *image = WithStatistics(Image(
        name.c_str(), 1, kWidth, kHeight, 0, kHeight - 1,
        [&](int32_t, int32_t c, int32_t r) { return values[std::size_t(r) * kWidth + c]; }, k.input));
    ASSERT_NE(nullptr, image);
    Eimg_Layer *layer = image->layers[0];
    Table table(esta_ContrastTableCreate(41, nullptr));
    for (double &v : std::span(reinterpret_cast<double *>(table->origin), 41))
      v = std::uniform_real_distribution<double>(-0.02, 1.1)(random);
    const std::string outName = "out" + std::to_string(file) + ".img";
    Eimg_LayerStack *output = Image(outName.c_str(), 1, kOutWidth, kOutHeight, -1000, 30,
                                    [](int32_t, int32_t, int32_t) { return 0.0; }, k.output);
    ASSERT_NE(nullptr, output);
    const double noData = values[3];
    lower::MatrixPtr excluded(egda_BaseDataCreate(1, 1, EGDA_TYPE_F64, EGDA_RASTER, nullptr, nullptr));
    std::memcpy(excluded->origin, &noData, sizeof noData);
    if (k.noData) {
      ErrorSlot err;
      ASSERT_EQ(0, eimg_LayerStackChangeOptions(output, &err, EIMG_OPTION_EXCLUDED_VALUES, excluded.get(), 0))
          << Chain(err);
      double stored = 0;
      ASSERT_TRUE(taviron::emos::NoDataValue(output->layers[0], stored));
      ASSERT_EQ(noData, stored);
    }
    lower::MapInfoPtr inMap(Grid(0, kHeight - 1, kWidth, kHeight)), outMap(Grid(-1000, 30, kOutWidth, kOutHeight));
    taviron::emos::BoxPtr part(evec_BboxCreate(nullptr));
    Box{0, 0, k.x2, kHeight - 1}.WriteTo(part.get());
    Esta_ContrastTable *tables[] = {table.get()};
    lower::PixelRectPtr rect(eimg_PixelRectCreate(200, 200, EGDA_TYPE_F64, nullptr));
    ErrorSlot err;
    ASSERT_EQ(0, emos_WritePartOfImage(part.get(), output, image, tables, inMap.get(), outMap.get(), rect.get(), 1,
                                       &err))
        << Chain(err);
    // The pixels read through the table, in f64, then converted to the output's type and back.
    const int32_t width = static_cast<int32_t>(k.x2) + 1;
    lower::PixelRectPtr through(eimg_PixelRectCreate(width, kHeight, EGDA_TYPE_F64, nullptr));
    ASSERT_EQ(0, emos_LayerReadThroughContrastTable(through.get(), layer, table.get(), k.noData ? &noData : nullptr,
                                                    0, 0, &err))
        << Chain(err);
    lower::PixelRectPtr written(eimg_PixelRectCreate(width, kHeight, EGDA_TYPE_F64, nullptr));
    ASSERT_EQ(0, eimg_LayerRead(output->layers[0], 1000, 7, width, kHeight, written.get(), &err)) << Chain(err);
    std::vector<uint8_t> converted(16);
    int64_t differing = 0;
    for (int32_t r = 0; r < kHeight; ++r)
      for (int32_t c = 0; c < width; ++c) {
        double want = lower::At<double>(*through, r, c);
        convert[EGDA_TYPE_F64 * EPXM_CONVERT_TYPES + k.output](&want, converted.data(), 1);
        convert[k.output * EPXM_CONVERT_TYPES + EGDA_TYPE_F64](converted.data(), &want, 1);
        if (want != lower::At<double>(*written, r, c) && differing++ < 5)
          ADD_FAILURE() << "at " << c << ", " << r << ": " << lower::At<double>(*written, r, c) << " for " << want;
      }
    EXPECT_EQ(0, differing);
  }
}

} // namespace

// A table made ready once and applied to block after block gives, pixel by pixel, the table's value
// of each pixel's bin (whole values of an 8-bit layer from the mapped values, others bin by bin),
// the no-data value left as it is, and leaves a rectangle of another type untouched.
TEST_F(EmosContrastTest, TablesAppliedPerBlockGiveThePixelByPixelValues) {
  std::mt19937 random(5);
  std::uniform_int_distribution<int32_t> pixel(0, 255), wide(-300, 900);
  struct Case {
    const char *what;
    int32_t pixelType;
    bool noData;
  };
  const Case cases[] = {{"u8", EGDA_TYPE_U8, false}, {"u8 with no-data", EGDA_TYPE_U8, true},
                        {"s16 with no-data", EGDA_TYPE_S16, true}, {"f32", EGDA_TYPE_F32, false}};
  int32_t file = 0;
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    const bool small = k.pixelType == EGDA_TYPE_U8;
    std::vector<double> values(40 * 30);
    for (double &v : values) v = small ? pixel(random) : k.pixelType == EGDA_TYPE_F32 ? wide(random) / 7.0 : wide(random);
    const std::string name = "t" + std::to_string(file++) + ".img";
    Eimg_LayerStack *image = WithStatistics(Image(
        name.c_str(), 1, 40, 30, 0, 29, [&](int32_t, int32_t c, int32_t r) { return values[std::size_t(r) * 40 + c]; },
        k.pixelType));
    ASSERT_NE(nullptr, image);
    Eimg_Layer *layer = image->layers[0];
    lower::HistogramPtr bins(eimg_HistogramRead(layer, nullptr, 0, -1, nullptr));
    ASSERT_TRUE(bins && bins->binFunction);
    Table table(esta_ContrastTableCreate(37, nullptr));
    auto *entries = reinterpret_cast<double *>(table->origin);
    for (int32_t i = 0; i < 37; ++i) entries[i] = std::uniform_real_distribution<double>(0, 1)(random);
    const double noData = values[7];
    const double *given = k.noData ? &noData : nullptr;
    const auto expected = [&](double v) {
      if (given && v == noData) return v;
      return 36 * entries[std::clamp(erga_DataToBin(bins->binFunction, v), 0, 36)];
    };
    taviron::emos::ContrastLookup lookup(layer, table.get());
    lower::PixelRectPtr rect(eimg_PixelRectCreate(16, 16, EGDA_TYPE_F64, nullptr));
    lower::PixelRectPtr raw(eimg_PixelRectCreate(16, 16, EGDA_TYPE_F64, nullptr));
    // Blocks over the image and across its edges (read as its fill value there).
    for (const auto &[column, row] : {std::pair{0, 0}, {16, 0}, {32, 16}, {-5, 20}, {30, -3}}) {
      ErrorSlot err;
      ASSERT_TRUE(taviron::emos::ReadBlock(rect.get(), layer, &lookup, given, column, row, "test", &err)) << Chain(err);
      ASSERT_EQ(0, eimg_LayerRead(layer, column, row, 16, 16, raw.get(), &err)) << Chain(err);
      lower::PixelRectPtr whole(eimg_PixelRectCreate(16, 16, EGDA_TYPE_F64, nullptr));
      ASSERT_EQ(0, emos_LayerReadThroughContrastTable(whole.get(), layer, table.get(), given, column, row, &err))
          << Chain(err);
      for (int32_t r = 0; r < 16; ++r)
        for (int32_t c = 0; c < 16; ++c) {
          const double want = expected(lower::At<double>(*raw, r, c));
          EXPECT_EQ(want, lower::At<double>(*rect, r, c)) << column << "," << row << " at " << c << "," << r;
          EXPECT_EQ(want, lower::At<double>(*whole, r, c)) << column << "," << row << " at " << c << "," << r;
        }
    }
    // A rectangle that is not f64 is read as it is.
    lower::PixelRectPtr bytes(eimg_PixelRectCreate(8, 8, EGDA_TYPE_U8, nullptr));
    ErrorSlot err;
    ASSERT_TRUE(taviron::emos::ReadBlock(bytes.get(), layer, &lookup, given, 0, 0, "test", &err)) << Chain(err);
    if (small) {
      for (int32_t c = 0; c < 8; ++c) EXPECT_EQ(values[std::size_t(c)], lower::At<uint8_t>(*bytes, 0, c));
    }
  }
}
