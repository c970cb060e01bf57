// The frame every kernel shares: the choice of path, the copy into further output layers, the
// bin lookup of the sets, and the checks of options and scratch arrays.
#include <algorithm>
#include <climits>
#include <random>
#include <string>
#include <vector>

#include "egda_nf_internal.h"
#include "focal_case.h"
#include "taviron_testing.h"

namespace {

using taviron::testing::ErrorSlot;
using taviron::testing::Focal;
using taviron::testing::FocalKernel;
using taviron::testing::FocalKernels;
using taviron::testing::KernelNamed;
using taviron::testing::Reported;

// Puts a bin lookup of the test's in place of the bin function's while it lives.
class BinLookup {
public:
  explicit BinLookup(taviron::raster::BinApply apply) : kept_(taviron::raster::BinApplyFunction()) {
    taviron::raster::BinApplyFunction() = apply;
  }
  ~BinLookup() { taviron::raster::BinApplyFunction() = kept_; }

private:
  taviron::raster::BinApply kept_;
};

// Layer by layer, the output of one kernel over a random case (seeded), with and without a mask
// of ones, or with one input layer for several outputs.
template <class T> std::vector<std::vector<T>> Outputs(const Focal &f) {
  std::vector<std::vector<T>> layers(std::size_t(f.Output()->count));
  for (int32_t l = 0; l < f.Output()->count; ++l)
    for (int32_t r = 0; r < f.Rows(); ++r)
      for (int32_t c = 0; c < f.Columns(); ++c) layers[l].push_back(f.Out<T>(l, r, c));
  return layers;
}

template <class T> void CheckPaths(const FocalKernel &k, uint32_t seed) {
  // The same case twice: once without a mask, once with a mask of ones.
  std::vector<std::vector<T>> plain, ones;
  for (int32_t pass = 0; pass < 2; ++pass) {
    std::mt19937 random(seed);
    taviron::testing::Draw draw = [&] { return uint32_t(random()); };
    auto f = taviron::testing::RandomFocal<T>(k, draw);
    f->arguments.mask = nullptr;
    if (pass == 1) f->Mask(0, 0) = 1;
    ErrorSlot err;
    f->Run(k.function, &err);
    ASSERT_FALSE(err) << taviron::testing::Chain(err);
    (pass ? ones : plain) = Outputs<T>(*f);
  }
  for (std::size_t l = 0; l < plain.size(); ++l)
    for (std::size_t e = 0; e < plain[l].size(); ++e)
      ASSERT_TRUE(taviron::testing::Same(plain[l][e], ones[l][e])) << k.name << " seed " << seed;
}

TEST(EgdaNfFrame, MaskWithoutZerosGivesTheUnmaskedResult) {
  for (const FocalKernel &k : FocalKernels())
    for (uint32_t seed = 1; seed <= 40; ++seed) switch (k.type) {
      case EGDA_TYPE_U8: CheckPaths<uint8_t>(k, seed); break;
      case EGDA_TYPE_S32: CheckPaths<int32_t>(k, seed); break;
      case EGDA_TYPE_F64: CheckPaths<double>(k, seed); break;
      default: CheckPaths<std::complex<double>>(k, seed); break;
      }
}

TEST(EgdaNfFrame, OneInputLayerFillsEveryOutputLayerTwoInputLayersTwo) {
  for (const char *name : {"egda_NfTotalF64", "egda_NfStDeviationF64", "egda_NfMajorityS32", "egda_NfMedianU8"}) {
    SCOPED_TRACE(name);
    const FocalKernel &k = KernelNamed(name);
    const int32_t size = egda_PixelTypeSize(k.type);
    Focal one(k.type, 4, 5, {3, 3, -1, -1}, 1, 3), two(k.type, 4, 5, {3, 3, -1, -1}, 2, 2);
    for (Focal *f : {&one, &two}) {
      f->Standard(k);
      for (int32_t l = 0; l < f->Input()->count; ++l) {
        Egda_BaseData &m = *f->Input()->layers[l];
        for (int32_t e = 0; e < m.count; ++e) {
          const int32_t v = (e * 7 + l * 31) % 13;
          if (k.type == EGDA_TYPE_F64) reinterpret_cast<double *>(m.data)[e] = v;
          else if (k.type == EGDA_TYPE_S32) reinterpret_cast<int32_t *>(m.data)[e] = v;
          else m.data[e] = uint8_t(v);
        }
      }
      ErrorSlot err;
      f->Run(k.function, &err);
      ASSERT_FALSE(err) << taviron::testing::Chain(err);
    }
    EXPECT_EQ(one.Output()->count, 3);
    const Egda_BaseData &a = *one.Output()->layers[0];
    for (int32_t l = 1; l < 3; ++l)
      EXPECT_EQ(std::memcmp(one.Output()->layers[l]->data, a.data, std::size_t(a.count * size)), 0) << "layer " << l;
    // Two layers computed apart: the first agrees with the one-layer case, the second differs.
    EXPECT_EQ(std::memcmp(two.Output()->layers[0]->data, a.data, std::size_t(a.count * size)), 0);
    EXPECT_NE(std::memcmp(two.Output()->layers[1]->data, a.data, std::size_t(a.count * size)), 0);
  }
}

// A 1 x 1 total over a 1 x 1 window whose centre set decides: the output is the centre value when
// the centre's bin is in the set, 0 otherwise.
double CentreSetTotal(double centre, const std::vector<uint8_t> &table, Edsc_BinFunction *bins = nullptr) {
  const FocalKernel &k = KernelNamed("egda_NfTotalF64");
  Focal f(EGDA_TYPE_F64, 1, 1, {1, 1, 0, 0});
  f.In<double>(0, 0, 0) = centre;
  f.Out<double>(0, 0, 0) = -1;
  f.NotGiven(1);
  f.SetTable(2, table, bins);
  f.Standard(k);
  ErrorSlot err;
  f.Run(k.function, &err);
  EXPECT_FALSE(err);
  return f.Out<double>(0, 0, 0);
}

TEST(EgdaNfFrame, BinLookupWithoutBinFunctionTruncatesAndStaysInTheTable) {
  const struct {
    double value;
    std::vector<uint8_t> table;
    bool in;
  } cases[] = {
      {2.9, {0, 0, 1}, true},   {2.9, {1, 1, 0}, false},  {-0.5, {1, 0}, true},     {-0.5, {0, 1}, false},
      {-3, {1, 1, 1, 1}, false}, {3, {1, 1, 1}, false},   {1e300, {1, 1}, false},   {NAN, {1, 1}, false},
      {INT_MIN, {1}, false},     {0.0, {}, false},
  };
  for (const auto &c : cases)
    EXPECT_EQ(CentreSetTotal(c.value, c.table), c.in ? c.value : 0.0) << c.value << " over " << c.table.size();
}

TEST(EgdaNfFrame, BinsOutsideTheBinFunctionAreClampedAndOutsideTheTableAreNotInTheSet) {
  static int32_t bin;
  BinLookup lookup([](const Edsc_BinFunction *, double, Eerr_ErrorReport **) { return bin; });
  const struct {
    int32_t bin;
    std::vector<uint8_t> table;
    bool in;
  } cases[] = {
      {-1, {1, 0, 0}, true},  // below 0: bin 0
      {-1, {0, 1, 1}, false},
      {7, {0, 0, 1}, true},   // past the three bins: the last
      {7, {1, 1, 0}, false},
      {2, {1, 1}, false},     // a bin the table does not reach
  };
  for (const auto &c : cases) {
    bin = c.bin;
    EXPECT_EQ(CentreSetTotal(5.0, c.table, edsc_BinFunctionCreateDirect(0, 3, nullptr)), c.in ? 5.0 : 0.0) << c.bin;
  }
}

// The chains shown through eerr_PrintErrorReport while it lives: reporter, code, severity,
// message and the reporter and message of the report beneath.
class ShownReports {
public:
  struct Shown {
    std::string reporter;
    int32_t code, severity;
    std::string message, below, belowMessage;
  };
  ShownReports() : kept_(eerr_SetAltErrorFunction(&Show)) { shown().clear(); }
  ~ShownReports() { eerr_SetAltErrorFunction(kept_); }
  static std::vector<Shown> &shown() {
    static std::vector<Shown> all;
    return all;
  }

private:
  static void Show(void *, Eerr_ErrorReport *chain, void *, Eerr_ErrorReport **) {
    const Eerr_ErrorReport *next = chain->next;
    shown().push_back({chain->reporter, chain->code, chain->severity, chain->message ? chain->message : "",
                       next ? next->reporter : "", next && next->message ? next->message : ""});
  }
  Eerr_AltErrorFunction kept_;
};

TEST(EgdaNfFrame, FailingBinLookupIsShownOnceAndTheKernelGoesOn) {
  BinLookup lookup([](const Edsc_BinFunction *, double, Eerr_ErrorReport **err) {
    *err = eerr_CreateErrorReport("edsc_BinFunctionApply", 1, EERR_FATAL, nullptr, "No bin function given");
    return 1;
  });
  ShownReports reports;
  // The kernel's own slot stays empty (checked inside) and it uses the bin it was given.
  EXPECT_EQ(CentreSetTotal(4.0, {0, 1}, edsc_BinFunctionCreateDirect(0, 2, nullptr)), 4.0);
  ASSERT_EQ(ShownReports::shown().size(), 1u);
  const ShownReports::Shown &shown = ShownReports::shown()[0];
  EXPECT_EQ(shown.reporter, "EGDA_NF_GETBINVALUE");
  EXPECT_EQ(shown.code, taviron::raster::kCentreSetSite);
  EXPECT_EQ(shown.severity, EERR_MESSAGE);
  EXPECT_EQ(shown.message, "edsc_BinFunctionApply failed");
  EXPECT_EQ(shown.below, "edsc_BinFunctionApply");
  EXPECT_EQ(shown.belowMessage, "No bin function given");
}

TEST(EgdaNfFrame, ShortScratchArraysAreReportedAndTheOutputIsUntouched) {
  // Kernel, option, entries given (one short of what the window or the histogram needs), code.
  const struct {
    const char *kernel;
    int32_t position, entries, type, code;
    int32_t width;
  } cases[] = {
      {"egda_NfDiversityS32", 2, 8, EGDA_TYPE_S32, 3, 3},      // the list of nine cells
      {"egda_NfDiversityS32", 2, 999, EGDA_TYPE_S32, 3, 10},   // a histogram of 1000
      {"egda_NfMajorityS32", 2, 8, EGDA_TYPE_S32, 3, 3},
      {"egda_NfMajorityS32", 3, 999, EGDA_TYPE_S32, 4, 10},
      {"egda_NfMajorityU8", 2, 8, EGDA_TYPE_U8, 3, 3},
      {"egda_NfMajorityU8", 3, 255, EGDA_TYPE_S32, 4, 10},
      {"egda_NfMinorityS32", 3, 8, EGDA_TYPE_S32, 4, 3},
      {"egda_NfMinorityU8", 3, 255, EGDA_TYPE_S32, 4, 10},
      {"egda_NfMedianS32", 2, 999, EGDA_TYPE_S32, 3, 10},
      {"egda_NfMedianS32", 3, 8, EGDA_TYPE_S32, 4, 3},
      {"egda_NfMedianU8", 2, 255, EGDA_TYPE_S32, 3, 10},
      {"egda_NfMedianF64", 2, 8, EGDA_TYPE_F64, 3, 3},
      {"egda_NfMedianF64", 3, 99, EGDA_TYPE_S32, 4, 10},
      {"egda_NfAverageF64", 1, 0, EGDA_TYPE_S32, 2, 3},        // no cell count
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.kernel) + " option " + std::to_string(c.position));
    const FocalKernel &k = KernelNamed(c.kernel);
    Focal f(k.type, 2, 2, {c.width, c.width == 3 ? 3 : 10, 0, 0});
    f.Matrix();
    if (c.entries) f.Array(c.position, c.type, c.entries);
    else f.NotGiven(c.position);
    f.Standard(k);
    std::memset(f.Output()->layers[0]->data, 0x5A, std::size_t(f.Output()->layers[0]->count) * egda_PixelTypeSize(k.type));
    ErrorSlot err;
    f.Run(k.function, &err);
    EXPECT_TRUE(Reported(err, c.kernel, c.code)) << taviron::testing::Chain(err);
    EXPECT_EQ(f.Output()->layers[0]->data[0], 0x5A);
  }
}

TEST(EgdaNfFrame, EmptyRegionIsNeitherReadNorWritten) {
  // Regions without rows or columns under windows whose cells the fast paths slide along a row
  // (whole 9 x 9 windows: class counts, one-byte medians) or fold down the columns.
  const int32_t shapes[][2] = {{5, 0}, {0, 5}, {0, 0}};
  const Egda_Window windows[] = {{3, 3, -1, -1}, {5, 5, -2, -2}, {9, 9, -4, -4}};
  for (const FocalKernel &k : FocalKernels())
    for (const auto &shape : shapes)
      for (const Egda_Window &w : windows) {
        SCOPED_TRACE(std::string(k.name) + " " + std::to_string(shape[0]) + " x " + std::to_string(shape[1]) +
                     " window " + std::to_string(w.width));
        Focal f(k.type, shape[0], shape[1], w);
        f.Standard(k);
        // The output's buffer is a guard that no element of the empty region may touch.
        std::vector<uint8_t> guard(64, 0x5A);
        Egda_BaseData &out = *f.Output()->layers[0];
        uint8_t *const kept = out.data;
        out.data = out.origin = guard.data();
        ErrorSlot err;
        f.Run(k.function, &err);
        out.data = out.origin = kept;
        EXPECT_FALSE(err) << taviron::testing::Chain(err);
        EXPECT_TRUE(std::all_of(guard.begin(), guard.end(), [](uint8_t b) { return b == 0x5A; }));
      }
}

TEST(EgdaNfFrame, NegativeSizesAndWindowsPastTheBufferLimitAreReported) {
  const Egda_Window windows[] = {{3, INT_MAX, -1, 0},
                                 {INT_MAX, 3, 0, -1},
                                 {INT_MAX, INT_MAX, -(INT_MAX - 1), -(INT_MAX - 1)}};
  // Output rows, columns as the record claims them, with an input record that claims the buffer
  // such an output would need.
  const int32_t sizes[][2] = {{-4, 4}, {4, -4}, {-1, -1}};
  for (const FocalKernel &k : FocalKernels()) {
    SCOPED_TRACE(k.name);
    for (const Egda_Window &w : windows) {
      Focal f(k.type, 4, 4, {3, 3, -1, -1});
      f.Standard(k);
      Egda_Window large = w;
      ErrorSlot err;
      k.function(f.Output(), &f.arguments, &large, &f.options, &err);
      ASSERT_TRUE(err) << w.width << " x " << w.height;
      EXPECT_EQ(err.get()->code, 1) << taviron::testing::Chain(err);
    }
    for (const auto &size : sizes) {
      Focal f(k.type, 4, 4, {3, 3, -1, -1});
      f.Standard(k);
      ErrorSlot err;
      f.RunSized(k.function, size[0], size[1], &err);
      ASSERT_TRUE(err) << size[0] << " x " << size[1];
      EXPECT_EQ(err.get()->code, 1) << taviron::testing::Chain(err);
    }
  }
}

// A window of more cells than 32 bits count, over an empty region whose input record claims the
// buffer such a window needs: counting the cells of a window without a matrix overflowed.
TEST(EgdaNfFrame, WindowsOfMoreCellsThanACountAreReported) {
  constexpr int32_t kSide = 46341; // kSide^2 passes INT32_MAX
  for (const FocalKernel &k : FocalKernels()) {
    SCOPED_TRACE(k.name);
    Focal f(k.type, 4, 4, {3, 3, -1, -1});
    f.Standard(k);
    Egda_BaseData &out = *f.Output()->layers[0], &in = *f.Input()->layers[0];
    const Egda_BaseData keptOut = out, keptIn = in;
    out.rows = out.columns = 0;
    in.rows = in.columns = kSide - 1;
    in.pitch = (kSide - 1) * in.elementSize;
    in.origin = in.data + std::ptrdiff_t{kSide - 1} * in.pitch + std::ptrdiff_t{kSide - 1} * in.elementSize;
    Egda_Window large{kSide, kSide, -(kSide - 1), -(kSide - 1)};
    ErrorSlot err;
    k.function(f.Output(), &f.arguments, &large, &f.options, &err);
    out = keptOut;
    in = keptIn;
    ASSERT_TRUE(err);
    EXPECT_EQ(err.get()->code, 1) << taviron::testing::Chain(err);
  }
}

TEST(EgdaNfFrame, MissingMatrixOrWindowIsReported) {
  const FocalKernel &k = KernelNamed("egda_NfMaximumF64");
  Focal f(k.type, 2, 2, {3, 3, -1, -1});
  ErrorSlot err;
  f.Run(k.function, &err); // no options at all
  EXPECT_TRUE(Reported(err, "egda_NfMaximumF64", 1));
  f.Option(0, 2, 3, EGDA_TYPE_U8, EGDA_MATRIX); // smaller than the window
  f.Run(k.function, &err);
  EXPECT_TRUE(Reported(err, "egda_NfMaximumF64", 1));
  // A matrix of the window's size whose origin lies inside a border holds fewer cells from there:
  // its cells were read past the end of its buffer.
  Egda_BaseData *bordered = f.Option(0, 3, 3, EGDA_TYPE_U8, EGDA_MATRIX);
  std::fill_n(bordered->data, 9, uint8_t{1});
  bordered->origin = taviron::lower::ElementAddress(*bordered, 1, 1);
  f.Out<double>(0, 0, 0) = -777.0;
  f.Run(k.function, &err);
  EXPECT_TRUE(Reported(err, "egda_NfMaximumF64", 1));
  EXPECT_EQ(f.Out<double>(0, 0, 0), -777.0);
  f.Matrix();
  f.Run(k.function, &err);
  EXPECT_FALSE(err);
  k.function(f.Output(), &f.arguments, nullptr, &f.options, &err);
  EXPECT_TRUE(Reported(err, "egda_NfMaximumF64", 1));
}

TEST(EgdaNfFrame, CentreSetGivenAsNotGivenIsAbsent) {
  const FocalKernel &k = KernelNamed("egda_NfMaximumS32");
  Focal f(k.type, 1, 1, {3, 1, -1, 0});
  f.In<int32_t>(0, 0, -1) = 4;
  f.In<int32_t>(0, 0, 0) = 1;
  f.In<int32_t>(0, 0, 1) = 9;
  f.NotGiven(1);
  f.NotGiven(2);
  f.Standard(k);
  ErrorSlot err;
  f.Run(k.function, &err);
  EXPECT_FALSE(err);
  EXPECT_EQ(f.Out<int32_t>(0, 0, 0), 9);
}

} // namespace
