// The radar neighbourhood filters: worked windows of each filter, their refusals, the copy into
// further output layers through the objects. The comparison with the naive reference over random
// windows, matrices and values is the kernels test's.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "erad.h"
#include "focal_case.h"
#include "taviron_testing.h"

namespace {

using taviron::testing::ErrorSlot;
using taviron::testing::Focal;
using taviron::testing::FocalKernel;
using taviron::testing::KernelNamed;
using taviron::testing::Reported;

// A 1 x 1 output over a window of width x height holding `cells` in row order, the centre at
// window cell (cy, cx); the filter's f64 options from position 2 and its other options standard.
struct OneWindow {
  OneWindow(const char *kernel, int32_t width, int32_t height, int32_t cx, int32_t cy, const std::vector<double> &cells,
            const std::vector<double> &reals = {})
      : k(KernelNamed(kernel)), f(EGDA_TYPE_F64, 1, 1, {width, height, -cx, -cy}) {
    for (int32_t i = 0; i < height; ++i)
      for (int32_t j = 0; j < width; ++j) f.In<double>(0, i - cy, j - cx) = cells[std::size_t(i) * width + j];
    for (std::size_t r = 0; r < reals.size(); ++r) f.Double(2 + int32_t(r), reals[r]);
    f.Standard(k);
    f.Out<double>(0, 0, 0) = -777.0;
  }
  double Run(Eerr_ErrorReport **err) {
    f.Run(k.function, err);
    return f.Out<double>(0, 0, 0);
  }
  const FocalKernel &k;
  Focal f;
};

TEST(EradFilters, WorkedWindows) {
  const std::vector<double> nine = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  const struct {
    const char *name, *kernel;
    int32_t width, height, cx, cy;
    std::vector<double> cells, reals;
    double expected;
  } cases[] = {
      // Sigma (s, k): B = 0.1 here, the band (9, 11) about a centre of 10.
      {"sigma, constant positive", "erad_SigmaF64", 3, 3, 1, 1, std::vector<double>(9, 5.0), {0.5, 1.0}, 5.0},
      {"sigma, constant negative: cross mean", "erad_SigmaF64", 3, 3, 1, 1, std::vector<double>(9, -2.0), {0.5, 1.0}, -2.0},
      {"sigma, constant zero: cross mean", "erad_SigmaF64", 3, 3, 1, 1, std::vector<double>(9, 0.0), {0.5, 1.0}, 0.0},
      {"sigma, h - 1 in the band: cross mean", "erad_SigmaF64", 3, 3, 1, 1,
       {100, 100, 100, 100, 10, 10.5, 100, 100, 100}, {0.05, 1.0}, (10 + 100 + 10.5 + 100 + 100) / 5.0},
      {"sigma, h in the band: band mean", "erad_SigmaF64", 3, 3, 1, 1,
       {100, 100, 100, 100, 10, 10.5, 9.5, 100, 100}, {0.05, 1.0}, 10.0},
      {"sigma, a row window: the edge stands above and below", "erad_SigmaF64", 3, 1, 1, 0, {-4, -1, 7}, {0.5, 1.0},
       (-1 - 4 + 7 - 1 - 1) / 5.0},
      // Local statistics: a constant window on both sides of the 1e-5 test (d = 0 and d = 4.5).
      {"local statistics, sv 0", "erad_LocalStatF64", 3, 3, 1, 1, std::vector<double>(9, 3.0), {0.0}, 3.0},
      {"local statistics, sv 1", "erad_LocalStatF64", 3, 3, 1, 1, std::vector<double>(9, 3.0), {1.0}, 3.0},
      // Local region: the upper right quadrant is the first region without the odd corner.
      {"local region, odd corner", "erad_LocalRegionF64", 3, 3, 1, 1, {50, 2, 2, 2, 2, 2, 2, 2, 2}, {}, 2.0},
      // 4 x 4: (2, 2) odd; the upper wedge (six cells) is the first constant region.
      {"local region, even window", "erad_LocalRegionF64", 4, 4, 2, 2,
       {7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 100, 7, 7, 7, 7, 7}, {}, 7.0},
      {"skewness of a symmetric window", "erad_SkewnessF64", 3, 3, 1, 1, nine, {}, 0.0},
      // Deviations of +-0.001: S2 = 2e-6 <= 1e-5, S4 = 2e-12, (n - 1) = 1.
      {"kurtosis over 1e-10", "erad_KurtosisF64", 2, 1, 0, 0, {0.0, 0.002}, {}, 2e-12 / 1e-10},
      {"kurtosis of a constant window", "erad_KurtosisF64", 3, 3, 1, 1, std::vector<double>(9, 4.0), {}, 0.0},
      {"mean absolute deviation", "erad_MeucdF64", 3, 3, 1, 1, nine, {}, 20.0 / 8.0},
      // Enhancements: m = 5, c = 5 (g, b) and (g, lo, hi, b).
      {"undegraded enhancement", "erad_UndegradedEnhancementF64", 3, 3, 1, 1, nine, {2.0, 1.0}, 0.5 * 5 + 1},
      {"shadow remover above hi", "erad_ShadowRemoverF64", 3, 3, 1, 1, nine, {2.0, 1.0, 4.0, 1.0}, 3.5},
      {"shadow remover within", "erad_ShadowRemoverF64", 3, 3, 1, 1, nine, {2.0, 4.0, 6.0, 1.0}, 3.5},
      {"shadow remover below lo", "erad_ShadowRemoverF64", 3, 3, 1, 1, nine, {2.0, 6.0, 8.0, 1.0}, 3.5},
      {"cloud remover within", "erad_CloudRemoverF64", 3, 3, 1, 1, nine, {2.0, 4.0, 6.0, 1.0}, 0.2 * 3 + 0.6 * 2 + 1},
      {"cloud remover below lo, above half", "erad_CloudRemoverF64", 3, 3, 1, 1, nine, {2.0, 8.0, 9.0, 1.0},
       0.2 * (5 - 4) + 1},
      {"cloud remover below half", "erad_CloudRemoverF64", 3, 3, 1, 1, nine, {2.0, 12.0, 13.0, 1.0}, 0.6 * 5 + 1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    OneWindow w(c.kernel, c.width, c.height, c.cx, c.cy, c.cells, c.reals);
    ErrorSlot err;
    EXPECT_NEAR(w.Run(&err), c.expected, 1e-12 * (1 + std::fabs(c.expected)));
    EXPECT_FALSE(err) << taviron::testing::Chain(err);
  }
}

// Skewness and kurtosis take their moments about the mean of every counted cell: a value set or a
// centre set further down the caller's options, which these filters do not read, changes nothing.
TEST(EradFilters, MomentsReadNoValueOrCentreSet) {
  const std::vector<double> cells = {1, 2, 3, 4, 9, 6, 7, 8, 5}; // mean 5, the centre 9
  const std::vector<uint8_t> lowValues = {0, 1, 1, 1, 1, 1, 0, 0, 0, 0}; // 1 .. 5
  const std::vector<uint8_t> allButNine = {1, 1, 1, 1, 1, 1, 1, 1, 1, 0};
  // Deviations -4 .. 4: S2 = 60, S3 = 0, S4 = 708, n - 1 = 8.
  const struct {
    const char *kernel;
    double expected;
  } kernels[] = {{"erad_SkewnessF64", 0.0}, {"erad_KurtosisF64", 708.0 * 8 / (60.0 * 60.0)}};
  for (const auto &k : kernels) {
    for (const int32_t position : {-1, 2, 3}) {
      OneWindow w(k.kernel, 3, 3, 1, 1, cells);
      if (position >= 0) w.f.SetTable(position, position == 2 ? lowValues : allButNine);
      ErrorSlot err;
      EXPECT_NEAR(w.Run(&err), k.expected, 1e-12) << k.kernel << ", a set at option " << position;
      EXPECT_FALSE(err) << taviron::testing::Chain(err);
    }
  }
}

// Where too few cells lie in the band, the sigma filter gives the mean of the centre and its four
// neighbours in the layer, wherever the window puts its centre; at the layer's edge the edge
// element stands for the neighbour it lacks. A 4 x 4 layer of 10 .. 160 whose distinct values are
// too far apart for the band, so that only the repeated edge elements of the border fall in it:
// the applier borders the layer itself, for each of the nine places of the centre in a 3 x 3
// window.
TEST(EradFilters, SigmaCrossIsTheLayersWhereverTheWindowsCentreSits) {
  constexpr int32_t kSide = 4;
  auto value = [](int32_t r, int32_t c) { return 10.0 * (1 + r * kSide + c); };
  auto cell = [&](int32_t r, int32_t c) { return value(std::clamp(r, 0, kSide - 1), std::clamp(c, 0, kSide - 1)); };
  const FocalKernel &k = KernelNamed("erad_SigmaF64");
  for (int32_t cy = 0; cy < 3; ++cy)
    for (int32_t cx = 0; cx < 3; ++cx) {
      SCOPED_TRACE(testing::Message() << "centre at window cell (" << cy << ", " << cx << ")");
      Focal f(EGDA_TYPE_F64, kSide, kSide, {3, 3, -cx, -cy});
      Egda_BaseDataStack *in = egda_BaseDataStackCreate(1, kSide, kSide, EGDA_TYPE_F64, EGDA_RASTER, nullptr);
      for (int32_t r = 0; r < kSide; ++r)
        for (int32_t c = 0; c < kSide; ++c) taviron::lower::At<double>(*in->layers[0], r, c) = value(r, c);
      f.Double(2, 0.01); // B = 0.02: the band holds the centre alone
      f.Double(3, 1.0);
      f.Standard(k);
      Egda_BaseDataStack *inputs[] = {in};
      Egda_ArgumentList arguments{1, inputs, nullptr};
      const Egda_Window window = f.Window();
      ErrorSlot err;
      egda_BaseDataStackNeighbourhoodFunction(emsc_AddressOf_erad_Sigma(), f.Output(), &arguments, &window, &f.options,
                                              &err);
      EXPECT_FALSE(err) << taviron::testing::Chain(err);
      EXPECT_DOUBLE_EQ(f.Out<double>(0, 1, 1), 60.0);
      for (int32_t r = 0; r < kSide; ++r)
        for (int32_t c = 0; c < kSide; ++c) {
          // The window's cells in the band: those equal to the centre (the border repeats it).
          int32_t inBand = 0;
          for (int32_t i = 0; i < 3; ++i)
            for (int32_t j = 0; j < 3; ++j) inBand += cell(r - cy + i, c - cx + j) == value(r, c);
          const double cross =
              (cell(r, c) + cell(r, c - 1) + cell(r, c + 1) + cell(r - 1, c) + cell(r + 1, c)) / 5.0;
          EXPECT_DOUBLE_EQ(f.Out<double>(0, r, c), inBand >= 3 ? value(r, c) : cross)
              << "at (" << r << ", " << c << ")";
        }
      egda_BaseDataStackDelete(in, nullptr);
    }
}

TEST(EradFilters, RefusalsLeaveTheOutputAsTheySay) {
  // A local region window that is not square: nothing written.
  {
    OneWindow w("erad_LocalRegionF64", 5, 3, 2, 1, std::vector<double>(15, 1.0));
    ErrorSlot err;
    EXPECT_EQ(w.Run(&err), -777.0);
    EXPECT_TRUE(Reported(err, "erad_LocalRegionF64", 1, "neighborhood window is not square or its size is less than 3 !"));
  }
  {
    OneWindow w("erad_LocalRegionF64", 2, 2, 1, 1, std::vector<double>(4, 1.0));
    ErrorSlot err;
    EXPECT_EQ(w.Run(&err), -777.0);
    EXPECT_TRUE(Reported(err, "erad_LocalRegionF64", 1, "neighborhood window is not square or its size is less than 3 !"));
  }
  // lo = hi: the output holds the window totals.
  const struct {
    const char *kernel, *message;
  } ranges[] = {{"erad_ShadowRemoverF64", "The range of shadow can not be zero !!"},
                {"erad_CloudRemoverF64", "The range of cloud can not be zero !!"}};
  for (const auto &r : ranges) {
    SCOPED_TRACE(r.kernel);
    OneWindow w(r.kernel, 3, 3, 1, 1, {1, 2, 3, 4, 5, 6, 7, 8, 9}, {2.0, 4.0, 4.0, 1.0});
    ErrorSlot err;
    EXPECT_EQ(w.Run(&err), 45.0);
    EXPECT_TRUE(Reported(err, r.kernel, 1, r.message));
  }
  // A missing f64 option: nothing written.
  OneWindow w("erad_SigmaF64", 3, 3, 1, 1, std::vector<double>(9, 1.0));
  w.f.NotGiven(3);
  ErrorSlot err;
  EXPECT_EQ(w.Run(&err), -777.0);
  EXPECT_TRUE(Reported(err, "erad_SigmaF64", 3, "Option 3 (real factor) is missing or holds fewer than 1 entries"));
}

TEST(EradFilters, ScratchStacksThatCannotBeMadeAreReported) {
  for (const char *kernel : {"erad_SkewnessF64", "erad_KurtosisF64"}) {
    SCOPED_TRACE(kernel);
    const std::string reporter = std::string(kernel, std::strlen(kernel) - 3);
    OneWindow w(kernel, 3, 3, 1, 1, {1, 2, 3, 4, 5, 6, 7, 8, 9});
    const auto counts = taviron::testing::SweepAllocationFailures([&](Eerr_ErrorReport **e) {
      w.f.Out<double>(0, 0, 0) = -777.0;
      const double v = w.Run(e);
      if (!*e) return true;
      EXPECT_TRUE(Reported(*e, reporter.c_str(), 1, nullptr)) << taviron::testing::Chain(*e);
      EXPECT_EQ(v, -777.0);
      return false;
    });
    EXPECT_GT(counts.heap, 0);
    EXPECT_NE(w.f.Out<double>(0, 0, 0), -777.0);
  }
}

TEST(EradFilters, ObjectsFilterTheF64SlotAndCopyASingleInputLayer) {
  const struct {
    const char *kernel;
    const Egda_StackFunction *object;
    std::vector<double> reals;
  } filters[] = {
      {"erad_SigmaF64", emsc_AddressOf_erad_Sigma(), {0.25, 1.0}},
      {"erad_LocalStatF64", emsc_AddressOf_erad_LocalStat(), {0.5}},
      {"erad_LocalRegionF64", emsc_AddressOf_erad_LocalRegion(), {}},
      {"erad_SkewnessF64", emsc_AddressOf_erad_Skewness(), {}},
      {"erad_KurtosisF64", emsc_AddressOf_erad_Kurtosis(), {}},
      {"erad_MeucdF64", emsc_AddressOf_erad_Meucd(), {}},
      {"erad_UndegradedEnhancementF64", emsc_AddressOf_erad_UndegradedEnhancement(), {1.5, 2.0}},
      {"erad_ShadowRemoverF64", emsc_AddressOf_erad_ShadowRemover(), {1.5, 10.0, 60.0, 2.0}},
      {"erad_CloudRemoverF64", emsc_AddressOf_erad_CloudRemover(), {1.5, 10.0, 60.0, 2.0}},
  };
  for (const auto &filter : filters) {
    SCOPED_TRACE(filter.kernel);
    const FocalKernel &k = KernelNamed(filter.kernel);
    // A layer of 5 x 6 (given without a border: the applier borders it) into three output layers.
    Focal f(EGDA_TYPE_F64, 5, 6, {3, 3, -1, -1}, 1, 3);
    Egda_BaseDataStack *in = egda_BaseDataStackCreate(1, 5, 6, EGDA_TYPE_F64, EGDA_RASTER, nullptr);
    for (int32_t r = 0; r < 5; ++r)
      for (int32_t c = 0; c < 6; ++c) taviron::lower::At<double>(*in->layers[0], r, c) = double((r * 7 + c * 13) % 17);
    for (std::size_t i = 0; i < filter.reals.size(); ++i) f.Double(2 + int32_t(i), filter.reals[i]);
    f.Standard(k);
    Egda_BaseDataStack *inputs[] = {in};
    Egda_ArgumentList arguments{1, inputs, nullptr};
    const Egda_Window window = f.Window();
    ErrorSlot err;
    egda_BaseDataStackNeighbourhoodFunction(filter.object, f.Output(), &arguments, &window, &f.options, &err);
    EXPECT_FALSE(err) << taviron::testing::Chain(err);
    bool varies = false;
    for (int32_t r = 0; r < 5; ++r)
      for (int32_t c = 0; c < 6; ++c) {
        varies |= f.Out<double>(0, r, c) != f.Out<double>(0, 0, 0);
        for (int32_t l = 1; l < 3; ++l) ASSERT_EQ(f.Out<double>(l, r, c), f.Out<double>(0, r, c)) << l;
      }
    EXPECT_TRUE(varies);
    // Every other slot: "no operation on this data", the output untouched.
    for (int32_t type = 0; type < EGDA_NEIGHBOURHOOD_SLOT_COUNT; ++type) {
      if (type == EGDA_TYPE_F64) {
        EXPECT_EQ(filter.object->slots[type].function, reinterpret_cast<Egda_SlotFunction>(k.function));
        continue;
      }
      ErrorSlot slotErr;
      reinterpret_cast<Egda_NeighbourhoodSlotFunction>(filter.object->slots[type].function)(
          f.Output(), &arguments, const_cast<Egda_Window *>(&window), &f.options, &slotErr);
      EXPECT_TRUE(Reported(slotErr, "egda_NfNoOperation", 1, "no operation on this data")) << type;
    }
    egda_BaseDataStackDelete(in, nullptr);
  }
}

} // namespace

// The kernels that take the means of their windows first keep them in layers of doubles whatever
// type the output layers name: an output of 8-byte elements that names another type (the frame
// checks the elements' size alone) gives the same results, and the scratch layers are not
// overrun (a 4-byte type gave them half the room).
TEST(EradFilters, MeansAreDoublesWhateverTypeTheOutputNames) {
  constexpr int32_t kRows = 3, kColumns = 40;
  for (const char *name : {"erad_SkewnessF64", "erad_KurtosisF64", "egda_NfStDeviationF64", "egda_NfVarianceF64"}) {
    SCOPED_TRACE(name);
    const FocalKernel &k = KernelNamed(name);
    std::vector<double> results[2];
    for (int32_t relabelled = 0; relabelled < 2; ++relabelled) {
      Focal f(EGDA_TYPE_F64, kRows, kColumns, {3, 3, -1, -1});
      for (int32_t r = -1; r <= kRows; ++r)
        for (int32_t c = -1; c <= kColumns; ++c) f.In<double>(0, r, c) = double((r * 7 + c * 13) % 11);
      f.Mask(1, 5) = 0; // the general path of every kernel
      if (relabelled) f.Output()->layers[0]->pixelType = EGDA_TYPE_S32;
      f.Standard(k);
      ErrorSlot err;
      f.Run(k.function, &err);
      EXPECT_FALSE(err) << taviron::testing::Chain(err);
      for (int32_t r = 0; r < kRows; ++r)
        for (int32_t c = 0; c < kColumns; ++c) results[relabelled].push_back(f.Out<double>(0, r, c));
    }
    EXPECT_EQ(results[0], results[1]);
  }
}
