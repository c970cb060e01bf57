// Fourier transforms of layers and files: the padded transform against the spectrum of the padded
// layer, the round trip to the source size and type, the record kept with each layer, the column
// functions, interruption and the failures that leave no output.
#include <algorithm>
#include <cmath>
#include <complex>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "edsp.h"
#include "efft.h"
#include "efio.h"
#include "eimg.h"
#include "emsc.h"
#include "esmg.h"
#include "ewin.h"
#include "fft_reference.h"
#include "owned_records.h"
#include "taviron_testing.h"

namespace {

using taviron::testing::ErrorSlot;
using taviron::testing::Reported;
using taviron::testing::TempDir;
using Layer = taviron::lower::LayerPtr;
using Rect = taviron::lower::PixelRectPtr;

// A layer of w x h f32 values v(x, y), closed with its statistics.
void MakeLayer(const std::string &name, int32_t w, int32_t h, double (*v)(int32_t, int32_t),
               int32_t type = EGDA_TYPE_F32) {
  ErrorSlot err;
  Layer layer(eimg_LayerCreate(name.c_str(), EIMG_ATHEMATIC, type, w, h, nullptr, &err, EIMG_OPTION_STATISTICS, 0));
  ASSERT_TRUE(layer) << taviron::testing::Chain(err);
  Rect row(eimg_PixelRectCreate(w, 1, EGDA_TYPE_F64, nullptr));
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) reinterpret_cast<double *>(row->data)[x] = v(x, y);
    ASSERT_EQ(eimg_LayerWrite(layer.get(), 0, y, w, 1, row.get(), &err), 0);
  }
}

std::vector<double> ReadAll(const std::string &name, int32_t *w = nullptr, int32_t *h = nullptr, int32_t *type = nullptr) {
  ErrorSlot err;
  Layer layer(eimg_LayerOpen(name.c_str(), nullptr, &err, 0));
  EXPECT_TRUE(layer) << taviron::testing::Chain(err);
  if (!layer) return {};
  if (w) *w = layer->width;
  if (h) *h = layer->height;
  if (type) *type = layer->pixelType;
  Rect all(eimg_PixelRectCreate(layer->width, layer->height, EGDA_TYPE_F64, nullptr));
  EXPECT_EQ(eimg_LayerRead(layer.get(), 0, 0, layer->width, layer->height, all.get(), &err), 0);
  const auto *v = reinterpret_cast<const double *>(all->data);
  return {v, v + std::size_t(layer->width) * layer->height};
}

double Wave(int32_t x, int32_t y) { return 100.0 + 20.0 * std::sin(x * 0.3) + 7.0 * std::cos(y * 0.11) + (x * y % 13); }
double Ramp(int32_t x, int32_t y) { return x + 2.0 * y; }

class EfftTest : public ::testing::Test {
protected:
  std::string Path(const char *file) { return dir / file; }
  TempDir dir{"efft_test"};
};

// 300 x 200 gives 256 x 256 cells (512 x 256 padded reals) whose padding reads as the layer's
// mean: the transform equals the spectrum of the layer padded with its mean; the inverse gives
// the layer back at its size and type.
TEST_F(EfftTest, PaddedTransformAndRoundTrip) {
  const std::string in = Path("in.img"), spectrum = Path("fft.img"), out = Path("out.img");
  MakeLayer(in + "(:Layer_1)", 300, 200, &Wave);
  ErrorSlot err;
  ASSERT_EQ(efft_FileFft(in.c_str(), spectrum.c_str(), nullptr, nullptr, &err), 0) << taviron::testing::Chain(err);

  int32_t w = 0, h = 0, type = 0;
  Layer transform(eimg_LayerOpen((spectrum + "(:Layer_1)").c_str(), nullptr, &err, 0));
  ASSERT_TRUE(transform) << taviron::testing::Chain(err);
  EXPECT_EQ(transform->width, 256);
  EXPECT_EQ(transform->height, 256);
  EXPECT_EQ(transform->layerType, EIMG_FFT_OF_REAL_DATA);
  EXPECT_EQ(transform->pixelType, EGDA_TYPE_C64);
  // The reference: the layer padded with its mean to 512 x 256, packed as the two-dimensional
  // real transform packs it but for column 0, which holds F(k, 0) + i F(k, 256).
  double mean = 0.0;
  for (int32_t y = 0; y < 200; ++y)
    for (int32_t x = 0; x < 300; ++x) mean += Wave(x, y);
  mean /= 300.0 * 200.0;
  taviron::testing::Spectrum padded(512 * 256, mean);
  for (int32_t y = 0; y < 200; ++y)
    for (int32_t x = 0; x < 300; ++x) padded[std::size_t(y) * 512 + x] = Wave(x, y);
  const taviron::testing::Spectrum f = taviron::testing::NaiveDft(padded, 512, 256, -1);
  Rect cells(eimg_PixelRectCreate(256, 256, EGDA_TYPE_C128, nullptr));
  ASSERT_EQ(eimg_LayerRead(transform.get(), 0, 0, 256, 256, cells.get(), &err), 0);
  const auto *c = reinterpret_cast<const std::complex<double> *>(cells->data);
  std::vector<std::complex<double>> got(c, c + 256 * 256), want(256 * 256);
  for (int32_t k = 0; k < 256; ++k)
    for (int32_t m = 0; m < 256; ++m)
      want[std::size_t(k) * 256 + m] = m ? f[std::size_t(k) * 512 + m]
                                         : f[std::size_t(k) * 512] + std::complex<double>(0, 1) * f[std::size_t(k) * 512 + 256];
  EXPECT_LT(taviron::testing::RelativeRms(got, want), 1e-5);
  transform.reset();

  ASSERT_EQ(efft_FileFftInverse(spectrum.c_str(), out.c_str(), 0, 0, EFFT_RECORDED_PIXEL_TYPE, nullptr, nullptr, &err), 0)
      << taviron::testing::Chain(err);
  const std::vector<double> back = ReadAll(out + "(:Layer_1)", &w, &h, &type);
  EXPECT_EQ(w, 300);
  EXPECT_EQ(h, 200);
  EXPECT_EQ(type, EGDA_TYPE_F32);
  ASSERT_EQ(back.size(), 300u * 200u);
  double worst = 0.0;
  for (int32_t y = 0; y < 200; ++y)
    for (int32_t x = 0; x < 300; ++x) worst = std::max(worst, std::abs(back[std::size_t(y) * 300 + x] - Wave(x, y)));
  EXPECT_LT(worst, 1e-3);
}

// Two layers of different sizes and types in one file: each keeps its own record and inverts to
// its own size and type; the file's record is the second's; a requested type wins.
TEST_F(EfftTest, EachLayerInvertsToItsOwnSizeAndType) {
  const std::string in = Path("two.img"), spectrum = Path("two_fft.img"), out = Path("two_out.img");
  MakeLayer(in + "(:Layer_1)", 40, 30, &Ramp, EGDA_TYPE_U8);
  MakeLayer(in + "(:Layer_2)", 9, 70, &Ramp, EGDA_TYPE_F32);
  ErrorSlot err;
  ASSERT_EQ(efft_FileFft(in.c_str(), spectrum.c_str(), nullptr, nullptr, &err), 0) << taviron::testing::Chain(err);
  {
    Layer first(eimg_LayerOpen((spectrum + "(:Layer_1)").c_str(), nullptr, &err, 0));
    taviron::lower::Owned<Efft_OrigLayer, emsc_HeapFree> record(efft_OrigLayerInfoRead(first.get(), &err));
    ASSERT_TRUE(record);
    EXPECT_EQ(record->width, 40);
    EXPECT_EQ(record->pixelType, EGDA_TYPE_U8);
    const Emif_Design *design = nullptr;
    void *data = nullptr;
    ASSERT_TRUE(eimg_FileDataRead((spectrum + "(:OrigLayer)").c_str(), &design, &data, &err));
    EXPECT_EQ(static_cast<Efft_OrigLayer *>(data)->width, 9); // the file's: the last written
    emif_ObjectFree(design, data);
  }
  ASSERT_EQ(efft_FileFftInverse(spectrum.c_str(), out.c_str(), 0, 0, EFFT_RECORDED_PIXEL_TYPE, nullptr, nullptr, &err), 0);
  int32_t w, h, type;
  std::vector<double> one = ReadAll(out + "(:Layer_1)", &w, &h, &type);
  EXPECT_EQ((std::vector<int32_t>{w, h, type}), (std::vector<int32_t>{40, 30, EGDA_TYPE_U8}));
  for (int32_t y = 0; y < 30; ++y)
    for (int32_t x = 0; x < 40; ++x) ASSERT_EQ(one[std::size_t(y) * 40 + x], Ramp(x, y));
  std::vector<double> two = ReadAll(out + "(:Layer_2)", &w, &h, &type);
  EXPECT_EQ((std::vector<int32_t>{w, h, type}), (std::vector<int32_t>{9, 70, EGDA_TYPE_F32}));
  for (int32_t y = 0; y < 70; ++y)
    for (int32_t x = 0; x < 9; ++x) ASSERT_NEAR(two[std::size_t(y) * 9 + x], Ramp(x, y), 1e-3);

  const std::string f64 = Path("f64.img");
  ASSERT_EQ(efft_FileFftInverse(spectrum.c_str(), f64.c_str(), 1, 1, EGDA_TYPE_F64, nullptr, nullptr, &err), 0);
  ReadAll(f64 + "(:Layer_1)", &w, &h, &type);
  EXPECT_EQ(type, EGDA_TYPE_F64);
}

// A layer one column wide pads to two columns (one cell), and inverts to one column.
TEST_F(EfftTest, OneColumnLayer) {
  const std::string in = Path("thin.img"), spectrum = Path("thin_fft.img"), out = Path("thin_out.img");
  MakeLayer(in + "(:Layer_1)", 1, 5, &Ramp);
  ErrorSlot err;
  ASSERT_EQ(efft_FileFft(in.c_str(), spectrum.c_str(), nullptr, nullptr, &err), 0) << taviron::testing::Chain(err);
  int32_t w, h;
  ReadAll(spectrum + "(:Layer_1)", &w, &h);
  EXPECT_EQ(w, 1);
  EXPECT_EQ(h, 8);
  ASSERT_EQ(efft_FileFftInverse(spectrum.c_str(), out.c_str(), 0, 0, -1, nullptr, nullptr, &err), 0);
  const std::vector<double> back = ReadAll(out + "(:Layer_1)", &w, &h);
  ASSERT_EQ(back.size(), 5u);
  for (int32_t y = 0; y < 5; ++y) EXPECT_NEAR(back[std::size_t(y)], Ramp(0, y), 1e-4);
}

// Files whose names hold parentheses: the output layers take the input layer's node part only,
// so the output file is the one named and nothing else is left beside it.
TEST_F(EfftTest, FileNamesWithParentheses) {
  for (const char *file : {"scene (1).img", "a(b.img", "c).img"}) {
    SCOPED_TRACE(file);
    TempDir folder("efft_names");
    const std::string in = folder / file, spectrum = folder / "fft (2).img", out = folder / "out.img";
    MakeLayer(in + "(:Layer_1)", 6, 3, &Ramp);
    ErrorSlot err;
    ASSERT_EQ(efft_FileFft(in.c_str(), spectrum.c_str(), nullptr, nullptr, &err), 0) << taviron::testing::Chain(err);
    int32_t w, h, type;
    ReadAll(spectrum + "(:Layer_1)", &w, &h);
    EXPECT_EQ((std::vector<int32_t>{w, h}), (std::vector<int32_t>{4, 4}));
    ASSERT_EQ(efft_FileFftInverse(spectrum.c_str(), out.c_str(), 0, 0, -1, nullptr, nullptr, &err), 0)
        << taviron::testing::Chain(err);
    const std::vector<double> back = ReadAll(out + "(:Layer_1)", &w, &h, &type);
    ASSERT_EQ(back.size(), 18u);
    for (int32_t y = 0; y < 3; ++y)
      for (int32_t x = 0; x < 6; ++x) EXPECT_NEAR(back[std::size_t(y) * 6 + x], Ramp(x, y), 1e-4);
    std::vector<std::string> files;
    for (const auto &entry : std::filesystem::directory_iterator(folder.str())) files.push_back(entry.path().filename());
    std::sort(files.begin(), files.end());
    std::vector<std::string> expected{file, "fft (2).img", "out.img"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(files, expected);
  }
}

// Without any record the inverse writes 2b x H f32; a file of older form keeps "Orig_Layer".
TEST_F(EfftTest, InverseWithoutRecordAndWithTheOlderRecord) {
  const std::string spectrum = Path("bare.img");
  ErrorSlot err;
  {
    Layer bare(eimg_LayerCreate((spectrum + "(:Layer_1)").c_str(), EIMG_FFT_OF_REAL_DATA, EGDA_TYPE_C64, 4, 8, nullptr, &err, 0));
    ASSERT_TRUE(bare);
    EXPECT_EQ(efft_OrigLayerInfoRead(bare.get(), &err), nullptr);
    EXPECT_TRUE(Reported(err, "efft_OrigLayerInfoRead", 1344, "eimg_FileDataRead fail."));
  }
  ASSERT_EQ(efft_FileFftInverse(spectrum.c_str(), Path("bare_out.img").c_str(), 0, 0, -1, nullptr, nullptr, &err), 0);
  int32_t w, h, type;
  ReadAll(Path("bare_out.img") + "(:Layer_1)", &w, &h, &type);
  EXPECT_EQ((std::vector<int32_t>{w, h, type}), (std::vector<int32_t>{8, 8, EGDA_TYPE_F32}));

  // An older file: the record beside the layer as "Orig_Layer".
  const std::string in = Path("src.img"), spectrum2 = Path("older.img");
  MakeLayer(in + "(:Layer_1)", 6, 3, &Ramp, EGDA_TYPE_U16);
  ASSERT_EQ(efft_FileFft(in.c_str(), spectrum2.c_str(), nullptr, nullptr, &err), 0);
  const Emif_Design *design = nullptr;
  void *data = nullptr;
  ASSERT_TRUE(eimg_FileDataRead((spectrum2 + "(:OrigLayer)").c_str(), &design, &data, &err));
  const std::string older = Path("older2.img");
  {
    Layer bare(eimg_LayerCreate((older + "(:Layer_1)").c_str(), EIMG_FFT_OF_REAL_DATA, EGDA_TYPE_C64, 4, 4, nullptr, &err, 0));
    ASSERT_EQ(eimg_FileDataWrite((older + "(:Orig_Layer)").c_str(), design, data, &err, 24), 0) << taviron::testing::Chain(err);
    emif_ObjectFree(design, data);
    taviron::lower::Owned<Efft_OrigLayer, emsc_HeapFree> record(efft_OrigLayerInfoRead(bare.get(), &err));
    ASSERT_TRUE(record) << taviron::testing::Chain(err);
    EXPECT_EQ((std::vector<int32_t>{record->width, record->height, record->pixelType}),
              (std::vector<int32_t>{6, 3, EGDA_TYPE_U16}));
  }
}

// A transform layer whose size is not a power of two stops the inverse before any output; a file
// without layers succeeds with the meter at 100.
TEST_F(EfftTest, SizeNotAPowerOfTwoAndFileWithoutLayers) {
  const std::string odd = Path("odd.img"), out = Path("odd_out.img");
  ErrorSlot err;
  {
    Layer layer(eimg_LayerCreate((odd + "(:Layer_1)").c_str(), EIMG_FFT_OF_REAL_DATA, EGDA_TYPE_C64, 6, 8, nullptr, &err, 0));
    ASSERT_TRUE(layer);
  }
  EXPECT_EQ(efft_FileFftInverse(odd.c_str(), out.c_str(), 0, 0, -1, nullptr, nullptr, &err), -1);
  EXPECT_TRUE(Reported(err, "efft_FileFftInverse", 774, "FFT size not a power of two:  6 x 8"));
  EXPECT_EQ(efio_FileExists(out.c_str(), nullptr), 0);

  // A file that holds a record and no layer.
  const std::string source = Path("s.img"), sourceFft = Path("s_fft.img"), empty = Path("empty.img");
  MakeLayer(source + "(:Layer_1)", 2, 2, &Ramp);
  ASSERT_EQ(efft_FileFft(source.c_str(), sourceFft.c_str(), nullptr, nullptr, &err), 0);
  const Emif_Design *design = nullptr;
  void *data = nullptr;
  ASSERT_TRUE(eimg_FileDataRead((sourceFft + "(:OrigLayer)").c_str(), &design, &data, &err));
  ASSERT_EQ(eimg_FileDataWrite((empty + "(:OrigLayer)").c_str(), design, data, &err, 24), 0);
  emif_ObjectFree(design, data);

  std::vector<double> shown;
  Emet_MeterFuncs table{};
  table.print = [](Emet_MeterInfo *, void *data, double percent, Eerr_ErrorReport **) {
    static_cast<std::vector<double> *>(data)->push_back(percent);
  };
  emet_SetAltMeterFuncs(&table, &shown, nullptr);
  Emet_MeterInfo meter{};
  emet_MeterInfoSet(&meter, 0, 100, nullptr);
  EXPECT_EQ(efft_FileFft(empty.c_str(), Path("e1.img").c_str(), &meter, nullptr, &err), 0) << taviron::testing::Chain(err);
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown.back(), 100.0);
  shown.clear();
  EXPECT_EQ(efft_FileFftInverse(empty.c_str(), Path("e2.img").c_str(), 0, 0, -1, &meter, nullptr, &err), 0);
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown.back(), 100.0);
  emet_SetAltMeterFuncs(nullptr, nullptr, nullptr);
  EXPECT_EQ(efft_FileFft(Path("none.img").c_str(), out.c_str(), nullptr, nullptr, &err), -1); // no such file
  EXPECT_TRUE(Reported(err, "efft_FileFft", 209, "Could not find layer names"));
}

// A record of impossible values (written by a design whose enumerations accept any number) is not
// taken for the source: the reader refuses it, and the inverse stops before any output rather
// than making a layer of no size or an unknown type.
TEST_F(EfftTest, ACorruptRecordIsRefused) {
  ErrorSlot err;
  taviron::lower::Owned<Emif_Design, emif_DesignDestroy> loose(
      emif_DesignCreate(nullptr, "Efft_OrigLayer", &err, EMIF_TYPE_S32, "width", EMIF_TYPE_S32, "height", EMIF_TYPE_ENUM,
                        "layerType", nullptr, EMIF_TYPE_ENUM, "pixelType", nullptr, EMIF_TYPE_S32, "blockWidth",
                        EMIF_TYPE_S32, "blockHeight", 0));
  ASSERT_TRUE(loose) << taviron::testing::Chain(err);
  const Efft_OrigLayer cases[] = {
      {-5, 3, EIMG_ATHEMATIC, EGDA_TYPE_U8, 64, 64},      {6, 0, EIMG_ATHEMATIC, EGDA_TYPE_U8, 64, 64},
      {6, 3, 7, EGDA_TYPE_U8, 64, 64},                     {6, 3, EIMG_ATHEMATIC, 99, 64, 64},
      {6, 3, EIMG_ATHEMATIC, -1, 64, 64},
  };
  int n = 0;
  for (const Efft_OrigLayer &c : cases) {
    SCOPED_TRACE(::testing::Message() << c.width << " x " << c.height << ", types " << c.layerType << ", "
                                      << c.pixelType);
    const std::string spectrum = Path(("corrupt" + std::to_string(++n) + ".img").c_str()), out = Path("corrupt_out.img");
    {
      Layer layer(eimg_LayerCreate((spectrum + "(:Layer_1)").c_str(), EIMG_FFT_OF_REAL_DATA, EGDA_TYPE_C64, 4, 4,
                                   nullptr, &err, 0));
      ASSERT_TRUE(layer) << taviron::testing::Chain(err);
      ASSERT_EQ(eimg_FileDataWrite((spectrum + "(:OrigLayer)").c_str(), loose.get(), &c, &err, 24), 0)
          << taviron::testing::Chain(err);
      Efft_OrigLayer *read = efft_OrigLayerInfoRead(layer.get(), &err);
      EXPECT_EQ(read, nullptr);
      emsc_HeapFree(read);
      EXPECT_TRUE(Reported(err, "efft_OrigLayerInfoRead", 1344, "eimg_FileDataRead fail.")) << taviron::testing::Chain(err);
    }
    EXPECT_EQ(efft_FileFftInverse(spectrum.c_str(), out.c_str(), 0, 0, -1, nullptr, nullptr, &err), -1);
    EXPECT_TRUE(Reported(err, "efft_FileFftInverse", 760)) << taviron::testing::Chain(err);
    EXPECT_EQ(efio_FileExists(out.c_str(), nullptr), 0);
  }
}

// The file's record is the last layer's: a layer whose own record cannot be read (memory runs out
// on the way) gets no record rather than another layer's, so the inverse never crops a layer to
// the size of another.
TEST_F(EfftTest, ALayersOwnRecordThatCannotBeReadIsNoOtherLayersRecord) {
  const std::string in = Path("two.img"), spectrum = Path("two_fft.img");
  MakeLayer(in + "(:Layer_1)", 8, 4, &Ramp);
  MakeLayer(in + "(:Layer_2)", 3, 3, &Ramp);
  ErrorSlot err;
  ASSERT_EQ(efft_FileFft(in.c_str(), spectrum.c_str(), nullptr, nullptr, &err), 0) << taviron::testing::Chain(err);
  Layer first(eimg_LayerOpen((spectrum + "(:Layer_1)").c_str(), nullptr, &err, 0));
  ASSERT_TRUE(first) << taviron::testing::Chain(err);
  for (const bool heap : {true, false})
    for (int64_t n = 1;; ++n) {
      SCOPED_TRACE(::testing::Message() << (heap ? "heap" : "new") << " allocation " << n);
      Efft_OrigLayer *read;
      if (heap) {
        taviron::testing::FailAllocation fail(n);
        read = efft_OrigLayerInfoRead(first.get(), &err);
      } else {
        taviron::testing::FailNew fail(n);
        read = efft_OrigLayerInfoRead(first.get(), &err);
      }
      taviron::lower::Owned<Efft_OrigLayer, emsc_HeapFree> record(read);
      if (!record) {
        ASSERT_TRUE(err);
        EXPECT_STREQ(err->reporter, "efft_OrigLayerInfoRead");
        ASSERT_LT(n, 500);
        continue;
      }
      EXPECT_EQ((std::vector<int32_t>{record->width, record->height}), (std::vector<int32_t>{8, 4}));
      EXPECT_FALSE(err);
      if (n > 100) break; // well past the last allocation of the call
    }
}

// The padding is the layer's mean: a layer without statistics pads with 0, but statistics that are
// kept and cannot be read (a damaged node) stop the transform instead of padding with 0 and
// reporting success. Cell (0, 0) of the transform is the sum of the padded 8 x 4 reals.
TEST_F(EfftTest, StatisticsThatCannotBeReadStopTheTransform) {
  const std::string with = Path("with.img"), without = Path("without.img"), damaged = Path("damaged.img");
  const auto one = [](int32_t, int32_t) { return 3.0; };
  MakeLayer(with + "(:Layer_1)", 5, 3, one);
  MakeLayer(damaged + "(:Layer_1)", 5, 3, one);
  ErrorSlot err;
  {
    Layer plain(eimg_LayerCreate((without + "(:Layer_1)").c_str(), EIMG_ATHEMATIC, EGDA_TYPE_F32, 5, 3, nullptr, &err, 0));
    ASSERT_TRUE(plain);
    Rect all(eimg_PixelRectCreate(5, 3, EGDA_TYPE_F64, nullptr));
    std::fill_n(reinterpret_cast<double *>(all->data), 15, 3.0);
    ASSERT_EQ(eimg_LayerWrite(plain.get(), 0, 0, 5, 3, all.get(), &err), 0);
  }
  // The statistics node replaced by a record of another design.
  taviron::lower::Owned<Emif_Design, emif_DesignDestroy> other(
      emif_DesignCreate(nullptr, "Other", &err, EMIF_TYPE_S32, "value", 0));
  ASSERT_TRUE(other);
  const int32_t value = 1;
  ASSERT_EQ(eimg_FileDataWrite((damaged + "(:Layer_1:Statistics)").c_str(), other.get(), &value, &err, 4), 0)
      << taviron::testing::Chain(err);

  const struct {
    std::string file;
    int32_t result;
    double sum; // cell (0, 0)
  } cases[] = {{with, 0, 32 * 3.0}, {without, 0, 15 * 3.0}, {damaged, -1, 0}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.file);
    Layer input(eimg_LayerOpen((c.file + "(:Layer_1)").c_str(), nullptr, &err, 0));
    ASSERT_TRUE(input) << taviron::testing::Chain(err);
    Layer output(eimg_LayerCreate((c.file + "(:Fft)").c_str(), EIMG_FFT_OF_REAL_DATA, EGDA_TYPE_C64, 4, 4, nullptr,
                                  &err, 0));
    ASSERT_TRUE(output) << taviron::testing::Chain(err);
    EXPECT_EQ(efft_LayerFft(input.get(), output.get(), nullptr, nullptr, &err), c.result);
    if (c.result != 0) {
      EXPECT_TRUE(Reported(err, "efft_LayerFft", 410, "Error reading statistics")) << taviron::testing::Chain(err);
      continue;
    }
    ASSERT_FALSE(err) << taviron::testing::Chain(err);
    Rect cell(eimg_PixelRectCreate(1, 1, EGDA_TYPE_C128, nullptr));
    ASSERT_EQ(eimg_LayerRead(output.get(), 0, 0, 1, 1, cell.get(), &err), 0);
    EXPECT_NEAR(reinterpret_cast<std::complex<double> *>(cell->data)->real(), c.sum, 1e-3);
  }
}

// A file whose second layer keeps statistics that cannot be read: the forward transform into an
// output file that exists already is refused (code 277 above 410) before it replaces any layer.
TEST_F(EfftTest, ALayerRefusedByTheForwardTransformLeavesAnExistingOutputFileAsItWas) {
  const std::string source = Path("stats_src.img"), out = Path("existing_fft.img");
  MakeLayer(source + "(:Layer_1)", 5, 3, &Ramp);
  MakeLayer(source + "(:Layer_2)", 5, 3, &Ramp);
  ErrorSlot err;
  taviron::lower::Owned<Emif_Design, emif_DesignDestroy> other(
      emif_DesignCreate(nullptr, "Other", &err, EMIF_TYPE_S32, "value", 0));
  ASSERT_TRUE(other);
  const int32_t value = 1;
  ASSERT_EQ(eimg_FileDataWrite((source + "(:Layer_2:Statistics)").c_str(), other.get(), &value, &err, 4), 0)
      << taviron::testing::Chain(err);
  MakeLayer(out + "(:Layer_1)", 9, 7, &Wave, EGDA_TYPE_U8);
  const std::vector<double> kept = ReadAll(out + "(:Layer_1)");
  EXPECT_EQ(efft_FileFft(source.c_str(), out.c_str(), nullptr, nullptr, &err), -1);
  ASSERT_TRUE(Reported(err, "efft_FileFft", 277)) << taviron::testing::Chain(err);
  EXPECT_TRUE(Reported(err.get()->next, "efft_LayerFft", 410, "Error reading statistics")) << taviron::testing::Chain(err);
  int32_t w = 0, h = 0, type = 0;
  EXPECT_EQ(ReadAll(out + "(:Layer_1)", &w, &h, &type), kept);
  EXPECT_EQ((std::vector<int32_t>{w, h, type}), (std::vector<int32_t>{9, 7, EGDA_TYPE_U8}));
}

// The zero-frequency column written through column 0 reads back whole, the cell at H/2 included;
// column b writes nothing; the Nyquist column reads from column 0 too.
TEST_F(EfftTest, ColumnsOfATransformLayer) {
  const int32_t b = 4, h = 8;
  ErrorSlot err;
  Layer layer(eimg_LayerCreate((Path("cols.img") + "(:Layer_1)").c_str(), EIMG_FFT_OF_REAL_DATA, EGDA_TYPE_C64, b, h,
                               nullptr, &err, 0));
  ASSERT_TRUE(layer);
  // The spectrum of a real column is Hermitian: S(H - k) = conj(S(k)), S(0) and S(H/2) real.
  std::mt19937 rng(4);
  std::uniform_real_distribution<double> value(-5, 5);
  std::vector<std::complex<double>> s(h);
  s[0] = value(rng);
  s[h / 2] = value(rng);
  for (int32_t k = 1; k < h / 2; ++k) {
    s[k] = {value(rng), value(rng)};
    s[h - k] = std::conj(s[k]);
  }
  Rect column(eimg_PixelRectCreate(1, h, EGDA_TYPE_C128, nullptr));
  auto *cells = reinterpret_cast<std::complex<double> *>(column->data);
  std::copy(s.begin(), s.end(), cells);
  ASSERT_EQ(efft_ColumnWrite(layer.get(), column.get(), 0, &err), 0);
  std::fill(cells, cells + h, std::complex<double>(99, 99));
  ASSERT_EQ(efft_ColumnRead(layer.get(), column.get(), 0, &err), 0);
  for (int32_t k = 0; k < h; ++k) EXPECT_NEAR(std::abs(cells[k] - s[k]), 0.0, 1e-5) << k;
  ASSERT_EQ(efft_ColumnRead(layer.get(), column.get(), b, &err), 0); // the Nyquist column: 0 now
  for (int32_t k = 0; k < h; ++k) EXPECT_NEAR(std::abs(cells[k]), 0.0, 1e-5) << k;
  // Column b: nothing written.
  std::fill(cells, cells + h, std::complex<double>(7, 7));
  ASSERT_EQ(efft_ColumnWrite(layer.get(), column.get(), b, &err), 0);
  // Other columns as stored.
  ASSERT_EQ(efft_ColumnWrite(layer.get(), column.get(), 2, &err), 0);
  std::fill(cells, cells + h, std::complex<double>());
  ASSERT_EQ(efft_ColumnRead(layer.get(), column.get(), 2, &err), 0);
  EXPECT_EQ(cells[5], std::complex<double>(7, 7));
  ASSERT_EQ(efft_ColumnRead(layer.get(), column.get(), 0, &err), 0);
  EXPECT_NEAR(std::abs(cells[0] - s[0]), 0.0, 1e-5);
  // A rectangle of reals cannot take the unpacked column.
  Rect reals(eimg_PixelRectCreate(1, h, EGDA_TYPE_F32, nullptr));
  EXPECT_EQ(efft_ColumnRead(layer.get(), reals.get(), 0, &err), -1);
  EXPECT_TRUE(Reported(err, "efft_ColumnRead", 1390));
  // A rectangle whose origin lies inside a border holds the cells from its origin on: one a cell
  // short of the column is refused (its last cell lay past the buffer and was read and written
  // there), one that holds it takes and gives the column, its border untouched.
  for (const int32_t extra : {0, 1}) {
    SCOPED_TRACE(extra);
    Rect bordered(eimg_PixelRectCreate(1, h + extra, EGDA_TYPE_C128, nullptr));
    auto *all = reinterpret_cast<std::complex<double> *>(bordered->data);
    std::fill(all, all + h + extra, std::complex<double>(5, 5));
    bordered->origin = bordered->data + bordered->pitch;
    if (extra == 0) {
      EXPECT_EQ(efft_ColumnRead(layer.get(), bordered.get(), 0, &err), -1);
      EXPECT_TRUE(Reported(err, "efft_ColumnRead", 1390));
      EXPECT_EQ(efft_ColumnWrite(layer.get(), bordered.get(), 0, &err), -1);
      EXPECT_TRUE(Reported(err, "efft_ColumnWrite", 1470));
      continue;
    }
    ASSERT_EQ(efft_ColumnRead(layer.get(), bordered.get(), 0, &err), 0);
    EXPECT_EQ(all[0], std::complex<double>(5, 5));
    for (int32_t k = 0; k < h; ++k) EXPECT_NEAR(std::abs(all[k + 1] - s[k]), 0.0, 1e-5) << k;
    ASSERT_EQ(efft_ColumnWrite(layer.get(), bordered.get(), 0, &err), 0);
  }
  // Columns outside 0 .. b are refused, neither read as the boundary value nor dropped.
  for (int32_t j : {-1, b + 1, INT32_MAX, INT32_MIN}) {
    SCOPED_TRACE(j);
    std::fill(cells, cells + h, std::complex<double>(3, 3));
    EXPECT_EQ(efft_ColumnRead(layer.get(), column.get(), j, &err), -1);
    EXPECT_TRUE(Reported(err, "efft_ColumnRead", 1424));
    EXPECT_EQ(efft_ColumnWrite(layer.get(), column.get(), j, &err), -1);
    EXPECT_TRUE(Reported(err, "efft_ColumnWrite", 1478));
  }
}

// A transform into a layer of reals, over its own input or into a layer narrower or lower than the
// padded layer's b x H cells (it would hold the transform of a part of the layer, under the record
// of the whole), and an inverse over its own transform, are refused before anything is written.
TEST_F(EfftTest, LayerTransformsIntoUnfitLayersAreRefused) {
  MakeLayer(Path("src.img") + "(:Layer_1)", 8, 8, &Ramp);
  ErrorSlot err;
  Layer input(eimg_LayerOpen((Path("src.img") + "(:Layer_1)").c_str(), nullptr, &err, 0));
  Layer reals(eimg_LayerCreate((Path("f.img") + "(:Layer_1)").c_str(), EIMG_FFT_OF_REAL_DATA, EGDA_TYPE_F32, 4, 8,
                               nullptr, &err, 0));
  Layer cells(eimg_LayerCreate((Path("f.img") + "(:Layer_2)").c_str(), EIMG_FFT_OF_REAL_DATA, EGDA_TYPE_C64, 4, 8,
                               nullptr, &err, 0));
  Layer narrow(eimg_LayerCreate((Path("f.img") + "(:Layer_3)").c_str(), EIMG_FFT_OF_REAL_DATA, EGDA_TYPE_C64, 2, 8,
                                nullptr, &err, 0));
  Layer low(eimg_LayerCreate((Path("f.img") + "(:Layer_4)").c_str(), EIMG_FFT_OF_REAL_DATA, EGDA_TYPE_C64, 4, 4,
                             nullptr, &err, 0));
  ASSERT_TRUE(input && reals && cells && narrow && low);
  struct Case {
    Eimg_Layer *from, *to;
    bool inverse;
    int32_t code;
  } cases[] = {{input.get(), reals.get(), false, 390}, {cells.get(), cells.get(), false, 390},
               {cells.get(), cells.get(), true, 950},  {input.get(), narrow.get(), false, 390},
               {input.get(), low.get(), false, 390}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(c.inverse ? efft_LayerFftInverse(c.from, c.to, nullptr, nullptr, &err)
                        : efft_LayerFft(c.from, c.to, nullptr, nullptr, &err),
              -1);
    EXPECT_TRUE(Reported(err, c.inverse ? "efft_LayerFftInverse" : "efft_LayerFft", c.code));
  }
  for (Eimg_Layer *untouched : {reals.get(), narrow.get(), low.get()}) {
    SCOPED_TRACE(untouched->name);
    Rect all(eimg_PixelRectCreate(untouched->width, untouched->height, EGDA_TYPE_C128, nullptr));
    ASSERT_EQ(eimg_LayerRead(untouched, 0, 0, untouched->width, untouched->height, all.get(), &err), 0);
    const auto *v = reinterpret_cast<const std::complex<double> *>(all->data);
    EXPECT_TRUE(std::all_of(v, v + std::size_t(untouched->width) * untouched->height,
                            [](std::complex<double> x) { return x == 0.0; }));
  }
}

// A record of a source larger than the padded transform cannot be the transform's, and a transform
// whose padded width leaves 32 bits cannot be inverted: both are refused before any output.
TEST_F(EfftTest, InverseOfATransformItsRecordDoesNotFit) {
  ErrorSlot err;
  const std::string spectrum = Path("mismatch.img"), wide = Path("wide.img");
  {
    Layer layer(eimg_LayerCreate((spectrum + "(:Layer_1)").c_str(), EIMG_FFT_OF_REAL_DATA, EGDA_TYPE_C64, 4, 4,
                                 nullptr, &err, 0));
    ASSERT_TRUE(layer);
    Eimg_Layer source{};
    source.width = 100000;
    source.height = 3;
    source.layerType = EIMG_ATHEMATIC;
    source.pixelType = EGDA_TYPE_U8;
    source.blockWidth = source.blockHeight = 64;
    ASSERT_EQ(efft_OrigLayerInfoWrite(&source, layer.get(), &err), 0) << taviron::testing::Chain(err);
    Layer huge(eimg_LayerCreate((wide + "(:Layer_1)").c_str(), EIMG_FFT_OF_REAL_DATA, EGDA_TYPE_C64, 1 << 30, 1,
                                nullptr, &err, 0));
    ASSERT_TRUE(huge) << taviron::testing::Chain(err);
  }
  const struct {
    std::string file;
    int32_t code;
  } cases[] = {{spectrum, 778}, {wide, 774}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.file);
    const std::string out = Path("refused.img");
    EXPECT_EQ(efft_FileFftInverse(c.file.c_str(), out.c_str(), 1, 0, -1, nullptr, nullptr, &err), -1);
    EXPECT_TRUE(Reported(err, "efft_FileFftInverse", c.code));
    EXPECT_EQ(efio_FileExists(out.c_str(), nullptr), 0);
  }
}

// A transform file whose later layer is refused leaves an output file that exists already as it
// was: no layer of it is replaced before the refusal.
TEST_F(EfftTest, ARefusedLayerLeavesAnExistingOutputFileAsItWas) {
  const std::string source = Path("two_src.img"), out = Path("existing.img");
  MakeLayer(source + "(:Layer_1)", 5, 3, &Ramp);
  MakeLayer(out + "(:Layer_1)", 9, 7, &Wave, EGDA_TYPE_U8);
  const std::vector<double> kept = ReadAll(out + "(:Layer_1)");
  ErrorSlot err;
  const struct {
    const char *file;
    int32_t width, recordedWidth; // the second layer's, and its record's (0: none)
    int32_t code;
  } cases[] = {{"odd_second.img", 6, 0, 774}, {"unfit_second.img", 4, 100, 778}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.file);
    const std::string spectrum = Path(c.file);
    ASSERT_EQ(efft_FileFft(source.c_str(), spectrum.c_str(), nullptr, nullptr, &err), 0) << taviron::testing::Chain(err);
    {
      Layer second(eimg_LayerCreate((spectrum + "(:Layer_2)").c_str(), EIMG_FFT_OF_REAL_DATA, EGDA_TYPE_C64, c.width,
                                    4, nullptr, &err, 0));
      ASSERT_TRUE(second) << taviron::testing::Chain(err);
      if (c.recordedWidth) {
        Eimg_Layer recorded{};
        recorded.width = c.recordedWidth;
        recorded.height = 4;
        recorded.layerType = EIMG_ATHEMATIC;
        recorded.pixelType = EGDA_TYPE_F32;
        recorded.blockWidth = recorded.blockHeight = 64;
        ASSERT_EQ(efft_OrigLayerInfoWrite(&recorded, second.get(), &err), 0) << taviron::testing::Chain(err);
      }
    }
    EXPECT_EQ(efft_FileFftInverse(spectrum.c_str(), out.c_str(), 0, 0, -1, nullptr, nullptr, &err), -1);
    EXPECT_TRUE(Reported(err, "efft_FileFftInverse", c.code)) << taviron::testing::Chain(err);
    int32_t w = 0, h = 0, type = 0;
    EXPECT_EQ(ReadAll(out + "(:Layer_1)", &w, &h, &type), kept);
    EXPECT_EQ((std::vector<int32_t>{w, h, type}), (std::vector<int32_t>{9, 7, EGDA_TYPE_U8}));
  }
}

// An output file that is the input file (under its own name or another) would have each output
// layer made over the layer being read: both functions refuse it and the file keeps its layer.
TEST_F(EfftTest, OutputOverTheInputFileIsRefused) {
  const std::string source = Path("self.img"), spectrum = Path("self_fft.img");
  MakeLayer(source + "(:Layer_1)", 5, 3, &Ramp);
  ErrorSlot err;
  ASSERT_EQ(efft_FileFft(source.c_str(), spectrum.c_str(), nullptr, nullptr, &err), 0) << taviron::testing::Chain(err);
  const std::string linked = Path("linked_fft.img");
  std::filesystem::create_symlink(spectrum, linked);
  const std::vector<double> sourceCells = ReadAll(source + "(:Layer_1)"), spectrumCells = ReadAll(spectrum + "(:Layer_1)");
  const struct {
    bool inverse;
    std::string input, output;
    int32_t code;
  } cases[] = {
      {false, source, source, 256},
      {false, source, dir / "./self.img", 256},
      {true, spectrum, spectrum, 801},
      {true, spectrum, linked, 801},
      // An input given as one of its layers names its file as well.
      {false, source + "(:Layer_1)", source, 256},
      {true, spectrum + "(:Layer_1)", dir / "./self_fft.img", 801},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.output);
    const int32_t rc = c.inverse ? efft_FileFftInverse(c.input.c_str(), c.output.c_str(), 0, 0, -1, nullptr, nullptr, &err)
                                 : efft_FileFft(c.input.c_str(), c.output.c_str(), nullptr, nullptr, &err);
    EXPECT_EQ(rc, -1);
    EXPECT_TRUE(Reported(err, c.inverse ? "efft_FileFftInverse" : "efft_FileFft", c.code));
    int32_t w = 0, h = 0, type = 0;
    EXPECT_EQ(ReadAll((c.inverse ? spectrum : source) + "(:Layer_1)", &w, &h, &type), c.inverse ? spectrumCells : sourceCells);
    EXPECT_EQ((std::vector<int32_t>{w, h, type}),
              (std::vector<int32_t>{c.inverse ? 4 : 5, c.inverse ? 4 : 3, c.inverse ? EGDA_TYPE_C64 : EGDA_TYPE_F32}));
  }
}

// A cancel in the process's queue stops the transform with "Operation interrupted by user", and
// the new output file is not left behind.
TEST_F(EfftTest, CancelLeavesNoOutput) {
  const std::string in = Path("c.img"), spectrum = Path("c_fft.img");
  MakeLayer(in + "(:Layer_1)", 30, 20, &Wave);
  const uint32_t cancel = ewin_RegisterWindowMessage("NORIX_APP_CANCEL");
  ASSERT_NE(ewin_PostMessage(0, cancel, 0, 0), 0);
  // The queue is looked at at most every 1500 ms: wait until the message is seen.
  for (int tries = 0; tries < 40 && !esmg_InterruptQuery(); ++tries) usleep(100 * 1000);
  ErrorSlot err;
  EXPECT_EQ(efft_FileFft(in.c_str(), spectrum.c_str(), nullptr, nullptr, &err), -1);
  EXPECT_TRUE(Reported(err, "efft_FileFft", 277, nullptr));
  ASSERT_TRUE(err.get() && err.get()->next);
  EXPECT_TRUE(Reported(err.get()->next, "efft_LayerFft", 448, "Operation interrupted by user"));
  EXPECT_EQ(efio_FileExists(spectrum.c_str(), nullptr), 0);
  esmg_InterruptClear();
}

} // namespace
