// Radar brightness adjustment, the ground-to-slant tables against their closed forms, and the
// slant-to-ground resampling.
#include <climits>
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "egda_pixel.h"
#include "erad.h"
#include "owned_records.h"
#include "taviron_testing.h"

namespace {

using taviron::testing::ErrorSlot;
using taviron::testing::Reported;
using taviron::lower::LayerPtr;
using taviron::lower::MatrixPtr;
using taviron::lower::PixelRectPtr;

constexpr double kDegree = 0.01745329277777778;

class EradTest : public ::testing::Test {
protected:
  // A layer of w x h f64 values v(x, y).
  Eimg_Layer *Make(const char *node, int32_t w, int32_t h, double (*v)(int32_t, int32_t)) {
    ErrorSlot err;
    Eimg_Layer *layer = eimg_LayerCreate((dir / "r.img" + std::string("(:") + node + ")").c_str(), EIMG_ATHEMATIC,
                                         EGDA_TYPE_F64, w, h, nullptr, &err, 0);
    EXPECT_TRUE(layer) << taviron::testing::Chain(err);
    PixelRectPtr all(eimg_PixelRectCreate(w, h, EGDA_TYPE_F64, nullptr));
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) reinterpret_cast<double *>(all->data)[y * w + x] = v(x, y);
    EXPECT_EQ(eimg_LayerWrite(layer, 0, 0, w, h, all.get(), &err), 0);
    layers.emplace_back(layer);
    return layer;
  }
  static double Value(Eimg_Layer *layer, int32_t x, int32_t y) {
    PixelRectPtr one(eimg_PixelRectCreate(1, 1, EGDA_TYPE_F64, nullptr));
    eimg_LayerRead(layer, x, y, 1, 1, one.get(), nullptr);
    return *reinterpret_cast<double *>(one->data);
  }
  // erad_AdjustBright of one input layer into one output layer along rows (flag 0) or columns
  // (flag 1) over the window (null: the whole layer); its return, its report in err.
  static int32_t AdjustBrightOver(Eimg_Layer *in, Eimg_Layer *out, int32_t flag, const Egda_Window *window,
                                  ErrorSlot &err) {
    Eimg_Layer *inputs[1] = {in}, *outputs[1] = {out};
    Eimg_LayerStack input{1, inputs}, output{1, outputs};
    void *inputItems[1] = {&input};
    void *flagItems[1] = {&flag};
    Erad_Arguments arguments{1, inputItems}, flags{1, flagItems};
    return erad_AdjustBright(&output, &arguments, &flags, window, nullptr, &err);
  }
  // The same over the whole layer; its return, with any report added to the test's failure.
  static int32_t AdjustBright(Eimg_Layer *in, Eimg_Layer *out, int32_t flag) {
    ErrorSlot err;
    const int32_t result = AdjustBrightOver(in, out, flag, nullptr, err);
    EXPECT_EQ(result, 0) << taviron::testing::Chain(err);
    return result;
  }
  taviron::testing::TempDir dir{"erad_test"};
  std::vector<LayerPtr> layers;
};

double RowIndex(int32_t, int32_t y) { return y; }
double Mixed(int32_t x, int32_t y) { return 10 + x * 0.5 + y * y; }

// Rows holding their index: along rows every line falls to the darkest (0); along columns every
// column has the same mean and nothing changes. No cell is raised.
TEST_F(EradTest, AdjustBrightAlongRowsAndColumns) {
  Eimg_Layer *in = Make("in", 7, 5, &RowIndex);
  for (int32_t flag : {0, 1}) {
    Eimg_Layer *out = Make(flag ? "c" : "r", 7, 5, &Mixed);
    ASSERT_EQ(AdjustBright(in, out, flag), 0);
    for (int32_t y = 0; y < 5; ++y)
      for (int32_t x = 0; x < 7; ++x) EXPECT_EQ(Value(out, x, y), flag ? y : 0.0) << flag << " " << x << " " << y;
  }
}

// Rows of 1, 11 and 21 with one cell that is not a number: the row holding it is written as it is,
// the others fall to the darkest of them; before, a NaN or -infinity in the darkest place took
// every row with it.
TEST_F(EradTest, AdjustBrightLeavesLinesWithoutAFiniteMean) {
  const struct {
    const char *label;
    int32_t row;
    double value, others; // the cell (1, row), and what the other rows become
  } cases[] = {{"NaN in the first row", 0, NAN, 11}, {"infinity", 2, HUGE_VAL, 1}, {"-infinity", 1, -HUGE_VAL, 1}};
  int32_t index = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.label);
    const std::string node = "c" + std::to_string(index++);
    Eimg_Layer *in = Make((node + "in").c_str(), 4, 3, [](int32_t, int32_t y) { return 10.0 * y + 1; });
    Eimg_Layer *out = Make((node + "out").c_str(), 4, 3, &RowIndex);
    PixelRectPtr cell(eimg_PixelRectCreate(1, 1, EGDA_TYPE_F64, nullptr));
    *reinterpret_cast<double *>(cell->data) = c.value;
    ASSERT_EQ(eimg_LayerWrite(in, 1, c.row, 1, 1, cell.get(), nullptr), 0);
    ASSERT_EQ(AdjustBright(in, out, 0), 0);
    for (int32_t y = 0; y < 3; ++y)
      for (int32_t x = 0; x < 4; ++x) {
        const double expected = y != c.row ? c.others : x == 1 ? c.value : 10.0 * y + 1;
        const double got = Value(out, x, y);
        EXPECT_TRUE(got == expected || (std::isnan(got) && std::isnan(expected))) << x << " " << y << ": " << got;
      }
  }
}

// Rows of finite values near the largest double, whose plain sums overflow: each row still has its
// mean and falls to the darkest, instead of being taken for a row that holds an infinite value and
// written as it is.
TEST_F(EradTest, AdjustBrightOfValuesNearTheLargestDouble) {
  Eimg_Layer *in = Make("hin", 4, 3, [](int32_t, int32_t y) { return (14 + y) * 1e307; });
  Eimg_Layer *out = Make("hout", 4, 3, &RowIndex);
  ASSERT_EQ(AdjustBright(in, out, 0), 0);
  for (int32_t y = 0; y < 3; ++y)
    for (int32_t x = 0; x < 4; ++x) EXPECT_NEAR(Value(out, x, y), 1.4e308, 1e296) << x << " " << y;
}

// Output layers that are also input layers: line k is written at line k of its layer once read
// from line k of the window. A window that starts before the layer's first line (or an output layer
// that is an input layer still to come) read lines already adjusted, and the call reported
// success; it is refused before anything is written. In place over a window that starts at or
// after the first line still works.
TEST_F(EradTest, AdjustBrightInPlaceNeverReadsAnAdjustedLine) {
  const struct {
    const char *label;
    int32_t flag;
    Egda_Window window;
    bool crossed; // output layers the input layers in the other order
    bool refused;
  } cases[] = {
      {"rows from above the layer", 0, {6, 4, 0, -2}, false, true},
      {"rows from above, the last reading the first", 0, {6, 3, 0, -2}, false, true},
      {"columns from left of the layer", 1, {4, 6, -1, 0}, false, true},
      {"the layers crossed", 0, {6, 6, 0, 0}, true, true},
      {"rows from within the layer", 0, {6, 4, 0, 2}, false, false},
  };
  int32_t index = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.label);
    const std::string node = "p" + std::to_string(index++);
    Eimg_Layer *a = Make((node + "a").c_str(), 6, 6, &Mixed), *b = Make((node + "b").c_str(), 6, 6, &Mixed);
    Eimg_Layer *inputs[2] = {a, b}, *outputs[2] = {c.crossed ? b : a, c.crossed ? a : b};
    Eimg_LayerStack input{c.crossed ? 2 : 1, inputs}, output{c.crossed ? 2 : 1, outputs};
    int32_t flag = c.flag;
    void *inputItems[1] = {&input};
    void *flagItems[1] = {&flag};
    Erad_Arguments arguments{1, inputItems}, flags{1, flagItems};
    ErrorSlot err;
    const int32_t result = erad_AdjustBright(&output, &arguments, &flags, &c.window, nullptr, &err);
    if (c.refused) {
      EXPECT_EQ(result, -1);
      EXPECT_TRUE(Reported(err, "erad_AdjustBright", 6));
      for (Eimg_Layer *layer : {a, b})
        for (int32_t y = 0; y < 6; ++y)
          for (int32_t x = 0; x < 6; ++x) EXPECT_EQ(Value(layer, x, y), Mixed(x, y)) << x << " " << y;
      continue;
    }
    // Rows 2 to 5 fall to the darkest of them (row 2) into rows 0 to 3; rows 4 and 5 stay.
    ASSERT_EQ(result, 0) << taviron::testing::Chain(err);
    for (int32_t y = 0; y < 6; ++y)
      for (int32_t x = 0; x < 6; ++x) EXPECT_NEAR(Value(a, x, y), Mixed(x, y < 4 ? 2 : y), 1e-12) << x << " " << y;
  }
}

// A read that fails is reported through the pass, and the function stops before writing.
TEST_F(EradTest, AdjustBrightReportsAFailedRead) {
  Eimg_Layer *in = Make("in", 4, 3, &Mixed), *out = Make("out", 4, 3, &RowIndex);
  Eimg_Layer broken = *in; // a layer record the layer refuses to read through
  broken.internal = nullptr;
  int32_t flag = 0;
  Eimg_Layer *inputs[1] = {&broken}, *outputs[1] = {out};
  Eimg_LayerStack input{1, inputs}, output{1, outputs};
  void *inputItems[1] = {&input};
  void *flagItems[1] = {&flag};
  Erad_Arguments arguments{1, inputItems}, flags{1, flagItems};
  ErrorSlot err;
  EXPECT_EQ(erad_AdjustBright(&output, &arguments, &flags, nullptr, nullptr, &err), -1);
  ASSERT_TRUE(Reported(err, "erad_AdjustBright", 3, "error from erad_BrightAdjustFirstPass"));
  EXPECT_TRUE(Reported(err.get()->next, "erad_BrightAdjustFirstPass", 3, "Cannot read the input layer"));
  EXPECT_EQ(Value(out, 2, 2), 2.0); // untouched
}

// Stacks whose layer slots are missing or null are refused before anything is read or written:
// brightness adjustment with code 6, slant-to-ground through its stack read or write.
TEST_F(EradTest, MissingLayersAreRefused) {
  Eimg_Layer *in = Make("in", 4, 3, &Mixed), *out = Make("out", 4, 3, &RowIndex);
  Eimg_Layer *one[1] = {in}, *none[1] = {nullptr}, *outs[1] = {out}, *twoOuts[2] = {out, nullptr};
  MatrixPtr table(egda_BaseDataCreate(4, 1, EGDA_TYPE_S32, EGDA_TABLE, nullptr, nullptr));
  const struct {
    const char *label;
    Eimg_LayerStack input, output;
    int32_t slantCode; // of erad_SlantToGround
  } cases[] = {
      {"no output slots", {1, one}, {1, nullptr}, 6},
      {"a null input layer", {1, none}, {1, outs}, 4},
      {"a null output layer", {1, one}, {1, none}, 6},
      {"a null second output layer", {2, twoOuts}, {2, twoOuts}, 4},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.label);
    Eimg_LayerStack input = c.input, output = c.output;
    int32_t flag = 0;
    void *inputItems[1] = {&input};
    void *parameterItems[2] = {&flag, table.get()};
    Erad_Arguments arguments{1, inputItems}, parameters{2, parameterItems};
    ErrorSlot err;
    EXPECT_EQ(erad_AdjustBright(&output, &arguments, &parameters, nullptr, nullptr, &err), -1);
    EXPECT_TRUE(Reported(err, "erad_AdjustBright", 6));
    EXPECT_EQ(erad_SlantToGround(&output, &arguments, &parameters, nullptr, nullptr, &err), -1);
    EXPECT_TRUE(Reported(err, "erad_SlantToGround", c.slantCode));
  }
  EXPECT_EQ(Value(out, 2, 2), 2.0); // untouched
}

// A window whose lines would be read past the largest 32-bit column or row (line k at x + k or
// y + k) is refused with code 6 before anything is read or written, along either axis.
TEST_F(EradTest, WindowPastTheLastPositionIsRefused) {
  Eimg_Layer *in = Make("in", 4, 3, &Mixed), *out = Make("out", 4, 3, &RowIndex);
  const struct {
    const char *label;
    Egda_Window window;
  } cases[] = {
      {"columns past the last", {5, 3, INT32_MAX - 1, 0}},
      {"rows past the last", {4, 5, 0, INT32_MAX - 1}},
      {"one row past the last", {4, 2, 0, INT32_MAX}},
  };
  for (const auto &c : cases)
    for (int32_t flag : {0, 1}) {
      SCOPED_TRACE(std::string(c.label) + (flag ? ", by columns" : ", by rows"));
      ErrorSlot err;
      EXPECT_EQ(AdjustBrightOver(in, out, flag, &c.window, err), -1);
      EXPECT_TRUE(Reported(err, "erad_AdjustBright", 6));
    }
  EXPECT_EQ(Value(out, 2, 2), 2.0); // untouched
}

// Flat earth: entry i = trunc((R(G_n + i dg) - R_n) / ps), R(G) = sqrt(H^2 + G^2); entry 0 is 0,
// the entries grow and stay below ns; dg <= 0 takes the slant pixel size.
TEST(EradTables, FlatEarthAgainstTheClosedForm) {
  const double a = 45, b = 20, H = 8000;
  const int32_t ns = 1000;
  for (double dg : {12.0, 0.0}) {
    MatrixPtr table(erad_GroundToSlantLUT(a, b, H, dg, ns));
    ASSERT_TRUE(table);
    const double rn = H / std::sin((a + b / 2) * kDegree), rf = H / std::sin((a - b / 2) * kDegree);
    const double gn = H / std::tan((a + b / 2) * kDegree), ps = (rf - rn) / ns, step = dg > 0 ? dg : ps;
    const auto *e = reinterpret_cast<const int32_t *>(table->data);
    EXPECT_EQ(e[0], 0);
    for (int32_t i = 0; i < table->rows; ++i) {
      const double g = gn + step * i;
      EXPECT_NEAR(e[i], std::trunc((std::sqrt(H * H + g * g) - rn) / ps), 1.0) << i;
      if (i) {
        EXPECT_GE(e[i], e[i - 1]);
      }
      EXPECT_LT(e[i], ns);
    }
  }
  EXPECT_EQ(erad_GroundToSlantLUT(45, 20, 8000, 1e-300, 10), nullptr); // a count beyond any table
  // A near edge at the nadir (its ground distance a hair below 0 with the conversion factor):
  // entry 0 is 0 too, not a large negative index.
  MatrixPtr nadir(erad_GroundToSlantLUT(80, 20, H, 25, ns));
  ASSERT_TRUE(nadir);
  const double rn = H / std::sin(90 * kDegree), ps = (H / std::sin(70 * kDegree) - rn) / ns;
  const double gn = H / std::tan(90 * kDegree);
  const auto *e = reinterpret_cast<const int32_t *>(nadir->data);
  for (int32_t i = 0; i < nadir->rows; i += 50) {
    const double g = gn + 25.0 * i;
    EXPECT_NEAR(e[i], std::trunc((std::sqrt(H * H + g * g) - rn) / ps), 1.0) << i;
  }
  EXPECT_EQ(e[0], 0);
}

// Curved earth: entry i against the chord from the platform to the ground point i dg beyond the
// near edge; a very large radius gives the flat table; a far ray that misses the earth fails.
TEST(EradTables, CurvedEarthAgainstTheClosedForm) {
  const double a = 60, b = 10, H = 800e3, Re = 6371e3, dg = 25;
  const int32_t ns = 4000;
  ErrorSlot err;
  MatrixPtr table(erad_CircularGroundToSlantLUT(a, b, H, dg, Re, ns, &err));
  ASSERT_TRUE(table) << taviron::testing::Chain(err);
  // Near and far edge: the earth-centre angle where a ray of the depression meets the earth.
  auto centreAngle = [&](double depression) {
    const double incidence = (90 - depression) * kDegree;
    return std::asin((Re + H) / Re * std::sin(incidence)) - incidence;
  };
  auto chord = [&](double angle) { return std::sqrt(Re * Re + (Re + H) * (Re + H) - 2 * Re * (Re + H) * std::cos(angle)); };
  const double an = centreAngle(a + b / 2), af = centreAngle(a - b / 2);
  const double ps = (chord(af) - chord(an)) / ns;
  const auto *e = reinterpret_cast<const int32_t *>(table->data);
  EXPECT_NEAR(table->rows, std::trunc(Re * (af - an) / dg), 1.0);
  for (int32_t i = 0; i < table->rows; i += 97) EXPECT_NEAR(e[i], std::trunc((chord(an + dg * i / Re) - chord(an)) / ps), 1.0) << i;

  MatrixPtr flat(erad_GroundToSlantLUT(a, b, 8000, 10, 500));
  MatrixPtr round(erad_CircularGroundToSlantLUT(a, b, 8000, 10, 1e12, 500, &err));
  ASSERT_TRUE(flat && round);
  EXPECT_NEAR(round->rows, flat->rows, 1);
  for (int32_t i = 0; i < std::min(flat->rows, round->rows); ++i)
    EXPECT_NEAR(reinterpret_cast<int32_t *>(round->data)[i], reinterpret_cast<int32_t *>(flat->data)[i], 1) << i;

  EXPECT_EQ(erad_CircularGroundToSlantLUT(30, 10, H, dg, Re, ns, &err), nullptr); // the far ray misses
  EXPECT_TRUE(Reported(err, "erad_CircularGroundToSlantLUT", 2, "Failed to solve the quadratic equation"));
}

// A swath of no slant pixels (or fewer) and a platform at or below the ground give no table:
// they made tables of zeros or of negative indexes.
TEST(EradTables, SwathsWithoutSlantPixelsGiveNoTable) {
  const struct {
    double H, dg;
    int32_t ns;
  } cases[] = {{8000, 10, 0}, {8000, 10, -500}, {8000, 0, INT32_MIN}, {-8000, 0, 500}, {0, 10, 500}};
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.H) + " " + std::to_string(c.dg) + " " + std::to_string(c.ns));
    EXPECT_EQ(MatrixPtr(erad_GroundToSlantLUT(45, 20, c.H, c.dg, c.ns)), nullptr);
    if (c.H <= 0) continue; // a platform below the ground: the curved earth's rays meet no earth (codes 1, 2)
    ErrorSlot err;
    EXPECT_EQ(MatrixPtr(erad_CircularGroundToSlantLUT(60, 10, 800e3, c.dg, 6371e3, c.ns, &err)), nullptr);
    EXPECT_TRUE(Reported(err, "erad_CircularGroundToSlantLUT", 4, "The swath holds no slant pixels"))
        << taviron::testing::Chain(err);
  }
}

// Swaths whose edge rays run at or above the horizon (or past it behind the platform) meet no
// flat ground: the curved earth refuses them, the flat earth made a table of slant indexes beyond
// the swath and running backwards. Swaths whose edge rays lie on both sides of straight down made
// tables of negative, running back or huge indexes on either earth. All give no table; swaths
// that look past the nadir, or from it, still do.
TEST(EradTables, SwathsAboveTheHorizonOrAcrossTheNadirGiveNoTable) {
  const struct {
    double a, b;
    bool table, acrossTheNadir;
  } cases[] = {{-10, 10, false, false}, {-45, 20, false, false}, {185, 10, false, false},
               {179, 4, false, false},  {86, 10, false, true},   {88, 10, false, true},
               {90, 10, false, true},   {92, 10, false, true},   {95, 10, true, false},
               {85, 10, true, false},   {45, 10, true, false},   {90, -10, false, true}};
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.a) + " " + std::to_string(c.b));
    MatrixPtr table(erad_GroundToSlantLUT(c.a, c.b, 8000, 10, 1000));
    EXPECT_EQ(table != nullptr, c.table);
    if (c.acrossTheNadir) {
      ErrorSlot err;
      EXPECT_EQ(MatrixPtr(erad_CircularGroundToSlantLUT(c.a, c.b, 8000, 10, 6371e3, 1000, &err)), nullptr);
      EXPECT_TRUE(
          Reported(err, "erad_CircularGroundToSlantLUT", 4, "The swath lies on both sides of the nadir"));
    }
    if (!table) continue;
    const auto *entries = reinterpret_cast<const int32_t *>(table->data);
    for (int32_t i = 1; i < table->rows; ++i) EXPECT_GE(entries[i], entries[i - 1]) << i;
    EXPECT_LT(entries[table->rows - 1], 1000);
  }
}

// The table 0, 0, 1, 1, 2, 2 doubles every input column; rows go the same way.
TEST_F(EradTest, SlantToGroundThroughATable) {
  Eimg_Layer *in = Make("in", 3, 4, &Mixed);
  MatrixPtr table(egda_BaseDataCreate(6, 1, EGDA_TYPE_S32, EGDA_TABLE, nullptr, nullptr));
  const int32_t entries[6] = {0, 0, 1, 1, 2, 2};
  std::copy(entries, entries + 6, reinterpret_cast<int32_t *>(table->data));
  for (int32_t flag : {1, 0}) {
    Eimg_Layer *out = flag ? Make("wide", 6, 4, &RowIndex) : Make("tall", 3, 6, &RowIndex);
    Eimg_Layer *inputs[1] = {in}, *outputs[1] = {out};
    Eimg_LayerStack input{1, inputs}, output{1, outputs};
    void *inputItems[1] = {&input};
    void *parameterItems[2] = {&flag, table.get()};
    Erad_Arguments arguments{1, inputItems}, parameters{2, parameterItems};
    ErrorSlot err;
    ASSERT_EQ(erad_SlantToGround(&output, &arguments, &parameters, nullptr, nullptr, &err), 0) << taviron::testing::Chain(err);
    for (int32_t j = 0; j < 6; ++j)
      for (int32_t k = 0; k < (flag ? 4 : 3); ++k)
        EXPECT_EQ(flag ? Value(out, j, k) : Value(out, k, j), flag ? Mixed(entries[j], k) : Mixed(k, entries[j]));
  }
  // A table shorter than the output's lines.
  Eimg_Layer *wide = Make("wider", 8, 4, &RowIndex);
  int32_t flag = 1;
  Eimg_Layer *inputs[1] = {in}, *outputs[1] = {wide};
  Eimg_LayerStack input{1, inputs}, output{1, outputs};
  void *inputItems[1] = {&input};
  void *parameterItems[2] = {&flag, table.get()};
  Erad_Arguments arguments{1, inputItems}, parameters{2, parameterItems};
  ErrorSlot err;
  EXPECT_EQ(erad_SlantToGround(&output, &arguments, &parameters, nullptr, nullptr, &err), -1);
  EXPECT_TRUE(Reported(err, "erad_SlantToGround", 6, "The index table holds 6 entries for 8 lines"));
  // A table whose origin lies inside a border holds its entries from there: 6 of its 9 (the 8
  // lines read 2 entries past its buffer).
  MatrixPtr bordered(egda_BaseDataCreate(9, 1, EGDA_TYPE_S32, EGDA_TABLE, nullptr, nullptr));
  bordered->origin = taviron::lower::ElementAddress(*bordered, 3, 0);
  void *borderedItems[2] = {&flag, bordered.get()};
  Erad_Arguments borderedParameters{2, borderedItems};
  EXPECT_EQ(erad_SlantToGround(&output, &arguments, &borderedParameters, nullptr, nullptr, &err), -1);
  EXPECT_TRUE(Reported(err, "erad_SlantToGround", 6, "The index table holds 6 entries for 8 lines"));
  EXPECT_EQ(Value(wide, 7, 3), 3.0); // untouched
  // An input of fewer layers than the output: the second output layer had no input and was
  // written blank.
  Eimg_Layer *first = Make("first", 6, 4, &RowIndex), *second = Make("second", 6, 4, &RowIndex);
  Eimg_Layer *two[2] = {first, second};
  Eimg_LayerStack both{2, two};
  EXPECT_EQ(erad_SlantToGround(&both, &arguments, &parameters, nullptr, nullptr, &err), -1);
  EXPECT_TRUE(Reported(err, "erad_SlantToGround", 6));
  EXPECT_EQ(Value(second, 1, 3), 3.0); // untouched
}

// An input of more layers than the output: output layer g takes input layer g, the input's
// further layers are not read (the stack read took one rectangle per input layer and failed).
TEST_F(EradTest, SlantToGroundFromAnInputOfMoreLayers) {
  Eimg_Layer *a = Make("a", 3, 4, &Mixed), *b = Make("b", 3, 4, &RowIndex), *c = Make("c", 3, 4, &RowIndex);
  MatrixPtr table(egda_BaseDataCreate(6, 1, EGDA_TYPE_S32, EGDA_TABLE, nullptr, nullptr));
  const int32_t entries[6] = {2, 1, 0, 0, 1, 2};
  std::copy(entries, entries + 6, reinterpret_cast<int32_t *>(table->data));
  Eimg_Layer *inputs[3] = {a, b, c};
  const struct {
    int32_t inputs, outputs;
  } cases[] = {{2, 1}, {3, 1}, {3, 2}};
  for (const auto &shape : cases) {
    SCOPED_TRACE(testing::Message() << shape.inputs << " input layers, " << shape.outputs << " output layers");
    Eimg_Layer *outputs[2] = {Make(("out" + std::to_string(shape.inputs) + std::to_string(shape.outputs)).c_str(), 6, 4, &RowIndex),
                              Make(("more" + std::to_string(shape.inputs) + std::to_string(shape.outputs)).c_str(), 6, 4, &RowIndex)};
    Eimg_LayerStack input{shape.inputs, inputs}, output{shape.outputs, outputs};
    int32_t flag = 1;
    void *inputItems[1] = {&input};
    void *parameterItems[2] = {&flag, table.get()};
    Erad_Arguments arguments{1, inputItems}, parameters{2, parameterItems};
    ErrorSlot err;
    ASSERT_EQ(erad_SlantToGround(&output, &arguments, &parameters, nullptr, nullptr, &err), 0) << taviron::testing::Chain(err);
    for (int32_t g = 0; g < shape.outputs; ++g)
      for (int32_t j = 0; j < 6; ++j)
        for (int32_t k = 0; k < 4; ++k)
          EXPECT_EQ(Value(outputs[g], j, k), g == 0 ? Mixed(entries[j], k) : RowIndex(entries[j], k)) << g << " " << j << " " << k;
  }
}

// Output layers that are also the input layers read: a table that reads a line after it has been
// written took the resampled line instead of the input's, and was reported as a success. Such a
// call is refused before anything is written; a table that reads only lines not yet written, or
// lines written in place from themselves, works in place as it did.
TEST_F(EradTest, SlantToGroundInPlaceNeverReadsAWrittenLine) {
  const struct {
    const char *name;
    std::vector<int32_t> entries;
    int32_t shift; // window offset along the lines
    bool refused;
  } cases[] = {
      {"reads back", {0, 0, 1, 1, 2, 2}, 0, true},
      {"reads the line before", {1, 2, 3, 4, 5, 4}, 0, true},
      {"reads ahead or the line itself", {0, 2, 2, 4, 5, 5}, 0, false},
      {"reads back lines written from themselves", {0, 0, 2, 2, 4, 4}, 0, false},
      {"reads back lines written from themselves, shifted", {0, 0, 2, 2, 4, 4}, 1, true},
  };
  for (int32_t flag : {0, 1})
    for (const auto &c : cases) {
      SCOPED_TRACE(testing::Message() << c.name << (flag ? ", columns" : ", rows"));
      const std::string node = std::string(flag ? "c" : "r") + std::to_string(&c - cases);
      Eimg_Layer *layer = Make(node.c_str(), 6, 6, &Mixed);
      MatrixPtr table(egda_BaseDataCreate(6, 1, EGDA_TYPE_S32, EGDA_TABLE, nullptr, nullptr));
      std::copy(c.entries.begin(), c.entries.end(), reinterpret_cast<int32_t *>(table->data));
      Eimg_Layer *layers[1] = {layer};
      Eimg_LayerStack stack{1, layers};
      void *inputItems[1] = {&stack};
      int32_t direction = flag;
      void *parameterItems[2] = {&direction, table.get()};
      Erad_Arguments arguments{1, inputItems}, parameters{2, parameterItems};
      ErrorSlot err;
      const Egda_Window window{6, 6, flag ? 0 : c.shift, flag ? c.shift : 0};
      const int32_t result = erad_SlantToGround(&stack, &arguments, &parameters, &window, nullptr, &err);
      if (c.refused) {
        EXPECT_EQ(result, -1);
        EXPECT_TRUE(Reported(err, "erad_SlantToGround", 6));
      } else {
        EXPECT_EQ(result, 0) << taviron::testing::Chain(err);
      }
      for (int32_t j = 0; j < 6; ++j)
        for (int32_t k = 0; k < 6; ++k) {
          const int32_t from = c.refused ? j : c.entries[j];
          EXPECT_EQ(flag ? Value(layer, j, k) : Value(layer, k, j), flag ? Mixed(from, k) : Mixed(k, from)) << j << " " << k;
        }
    }
}


} // namespace
