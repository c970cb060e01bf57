/*
 * Checks emap_PixrectOpacityTransparent twice over: on short rows whose results are worked out by
 * hand, and on random cases against the pixel-by-pixel Reference. Row builds a one-row Case, and
 * Blend copies a Case into library stacks, runs the call and writes the a and c planes back into
 * the same Case. Whatever a test needs of the input, or of the expected result, must therefore be
 * copied before Blend runs. The data planes b are not read back.
 */
#include "emap.h"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "emap_keycolour_reference.h"
#include "owned_records.h"
#include "taviron_testing.h"

namespace {

namespace lower = taviron::lower;
namespace kc = taviron::testing::keycolour;
using taviron::testing::ErrorSlot;
using taviron::testing::Reported;

constexpr int32_t kKey[3] = {10, 20, 30};

// A one-row case of the data type: colours a, data values b (the same in the three planes unless
// given per plane), output c, weights of 256 values.
kc::Case Row(int32_t type, std::vector<std::array<int64_t, 3>> a, std::vector<int64_t> b,
             std::array<int64_t, 3> c, double t) {
  kc::Case k;
  k.width = int32_t(a.size());
  k.rows = 1;
  k.dataType = type;
  for (int i = 0; i < 3; ++i) {
    k.key[i] = kKey[i];
    // The loop runs over the columns of a, so b needs at least as many values.
    for (size_t x = 0; x < a.size(); ++x) {
      k.a[i].push_back(a[x][size_t(i)]);
      k.b[i].push_back(b[x]);
      k.c[i].push_back(c[size_t(i)]);
    }
  }
  // Data value 0 weighs nothing, 1 weighs fully and the rest half, so a test picks a pixel's
  // weight through its data value.
  k.weights.assign(256, 0.5);
  k.weights[1] = 1.0;
  k.weights[0] = 0.0;
  k.t = t;
  return k;
}

// Runs the library on the case; the case keeps what the stacks hold afterwards.
void Blend(kc::Case &k, Eerr_ErrorReport **err) {
  // Colours and output are always u8; only the data stack takes the case's type. The three
  // pointers release the stacks when the function ends.
  lower::MatrixStackPtr a(kc::StackOf(k.a, k.width, k.rows, EGDA_TYPE_U8));
  lower::MatrixStackPtr b(kc::StackOf(k.b, k.width, k.rows, k.dataType));
  lower::MatrixStackPtr c(kc::StackOf(k.c, k.width, k.rows, EGDA_TYPE_U8));
  emap_PixrectOpacityTransparent(a.get(), b.get(), c.get(), k.width, k.rows, k.weights.data(), k.key[0], k.key[1],
                                 k.key[2], 0, k.t, err);
  // The a planes are read back as well as c, since the call may key the white margins in them.
  for (int i = 0; i < 3; ++i)
    for (int32_t y = 0; y < k.rows; ++y)
      for (int32_t x = 0; x < k.width; ++x) {
        k.A(i, x, y) = a->layers[i]->origin[std::ptrdiff_t{y} * a->layers[i]->pitch + x];
        k.C(i, x, y) = c->layers[i]->origin[std::ptrdiff_t{y} * c->layers[i]->pitch + x];
      }
}

// There is no row in the index, so this reads the first row only, which is enough for the cases
// Row makes.
std::vector<int64_t> Column(const std::vector<int64_t> (&planes)[3], int32_t x) {
  return {planes[0][size_t(x)], planes[1][size_t(x)], planes[2][size_t(x)]};
}

TEST(EmapPixrectOpacityTransparent, ChecksStacksAndLeavesOtherDataTypesAlone) {
  lower::MatrixStackPtr three(eimg_PixelRectStackCreate(3, 2, 1, EGDA_TYPE_U8, nullptr));
  lower::MatrixStackPtr two(eimg_PixelRectStackCreate(2, 2, 1, EGDA_TYPE_U8, nullptr));
  lower::MatrixStackPtr output(eimg_PixelRectStackCreate(3, 2, 1, EGDA_TYPE_U8, nullptr));
  const std::vector<double> weights(256, 1.0);
  ErrorSlot err;
  emap_PixrectOpacityTransparent(three.get(), two.get(), output.get(), 2, 1, weights.data(), 1, 1, 1, 0, 0.0, &err);
  EXPECT_TRUE(Reported(err, "emap_PixrectOpacityTransparent", 2, "One of the PixRects doesn't have enough data layers"));
  emap_PixrectOpacityTransparent(three.get(), nullptr, output.get(), 2, 1, weights.data(), 1, 1, 1, 0, 0.0, &err);
  EXPECT_TRUE(Reported(err, "emap_PixrectOpacityTransparent", 1, "At least one of the PixRects is NULL"));
  // Data value 1 weighs 1.0, so a blend by weight would put 200 in column 0; finding 7, 8, 9 there
  // shows that these types are skipped, and without a report.
  for (auto type : {EGDA_TYPE_F32, EGDA_TYPE_S32}) {
    kc::Case k = Row(type, {{200, 200, 200}, {255, 255, 255}}, {1, 1}, {7, 8, 9}, 0.0);
    Blend(k, &err);
    EXPECT_FALSE(err);
    EXPECT_EQ(Column(k.c, 0), (std::vector<int64_t>{7, 8, 9}));
    EXPECT_EQ(Column(k.a, 1), (std::vector<int64_t>{255, 255, 255}));
  }
  // Looks at the pixels instead of the report: a call refused for its two-layer data stack must
  // change neither the output nor the colours.
  kc::Case twoPlanes = Row(EGDA_TYPE_U8, {{200, 200, 200}}, {1}, {7, 8, 9}, 0.0);
  lower::MatrixStackPtr a(kc::StackOf(twoPlanes.a, 1, 1, EGDA_TYPE_U8));
  lower::MatrixStackPtr c(kc::StackOf(twoPlanes.c, 1, 1, EGDA_TYPE_U8));
  emap_PixrectOpacityTransparent(a.get(), two.get(), c.get(), 1, 1, weights.data(), 1, 1, 1, 0, 0.0, &err);
  EXPECT_TRUE(kc::SameBytes(*c, twoPlanes.c, 1, 1));
  EXPECT_TRUE(kc::SameBytes(*a, twoPlanes.a, 1, 1));
}

TEST(EmapPixrectOpacityTransparent, SimpleMethodBlendsKeyAndBlackByTheLevel) {
  for (auto type : {EGDA_TYPE_S8, EGDA_TYPE_U16, EGDA_TYPE_S16, EGDA_TYPE_U32}) {
    SCOPED_TRACE(type);
    for (double t : {0.0, 1.0}) {
      const bool signedData = type == EGDA_TYPE_S8 || type == EGDA_TYPE_S16;
      // The key and black pixels carry data value 1, whose full weight would copy them at either
      // level. That they keep c at t = 0 shows that background is decided before the weights are
      // looked at.
      kc::Case k = Row(type, {{10, 20, 30}, {0, 0, 0}, {100, 100, 100}, {100, 100, 100}},
                       {1, 1, 2, signedData ? -3 : 0}, {40, 50, 60}, t);
      ErrorSlot err;
      Blend(k, &err);
      EXPECT_FALSE(err);
      const std::vector<int64_t> kept{40, 50, 60};
      EXPECT_EQ(Column(k.c, 0), t == 0 ? kept : (std::vector<int64_t>{10, 20, 30}));
      EXPECT_EQ(Column(k.c, 1), t == 0 ? kept : (std::vector<int64_t>{0, 0, 0}));
      // 0.5 * 40 + 0.5 * 100 = 70, and likewise 75 and 80; t plays no part for a pixel that is not
      // background.
      EXPECT_EQ(Column(k.c, 2), (std::vector<int64_t>{70, 75, 80})); // weight 0.5
      EXPECT_EQ(Column(k.c, 3), kept); // weight 0; a negative value weighs 0 too
    }
  }
}

TEST(EmapPixrectOpacityTransparent, RowTrimmingKeysTheWhiteMarginsAndCopiesTheDataSpan) {
  const std::array<int64_t, 3> white{255, 255, 255};
  // Content runs from column 2 to column 4. The data searches start one column inside that at
  // either end, so the data span is column 3 alone.
  kc::Case k = Row(EGDA_TYPE_U8, {white, white, {100, 100, 100}, {50, 60, 70}, {90, 90, 90}, white},
                   {5, 5, 5, 5, 5, 5}, {40, 40, 40}, 0.0);
  ErrorSlot err;
  Blend(k, &err);
  EXPECT_FALSE(err);
  // Once keyed, these pixels are background outside the content, and t = 0 leaves their output
  // alone.
  for (int32_t x : {0, 1, 5}) {
    EXPECT_EQ(Column(k.a, x), (std::vector<int64_t>{10, 20, 30})) << x; // the margins are keyed
    EXPECT_EQ(Column(k.c, x), (std::vector<int64_t>{40, 40, 40})) << x;
  }
  EXPECT_EQ(Column(k.c, 2), (std::vector<int64_t>{70, 70, 70})); // before the data span: blended
  EXPECT_EQ(Column(k.c, 3), (std::vector<int64_t>{50, 60, 70})); // inside it: copied
  // Column 4 is past the data span, so it is blended: 0.5 * 40 + 0.5 * 90 = 65.
  EXPECT_EQ(Column(k.c, 4), (std::vector<int64_t>{65, 65, 65}));
}

TEST(EmapPixrectOpacityTransparent, RowTrimmingBackgroundOutsideTheSpan) {
  // t = 0.25 over a key pixel before the span: 0.25 c + 0.75 K.
  kc::Case k = Row(EGDA_TYPE_U8, {{10, 20, 30}, {100, 100, 100}, {100, 100, 100}, {100, 100, 100}}, {5, 5, 5, 5},
                   {40, 80, 120}, 0.25);
  Blend(k, nullptr);
  // 0.25 * 40 + 0.75 * 10 = 17.5 and 0.25 * 120 + 0.75 * 30 = 52.5; both lose the fraction, as
  // nothing is rounded up.
  EXPECT_EQ(Column(k.c, 0), (std::vector<int64_t>{17, 35, 52}));
  // The weight is 0.5, but with t above 0 a pixel with no weight of 1.0 is copied whole, not
  // blended.
  EXPECT_EQ(Column(k.c, 2), (std::vector<int64_t>{100, 100, 100}));
  // A row all in the key colour is background throughout.
  kc::Case all = Row(EGDA_TYPE_U2, {{10, 20, 30}, {10, 20, 30}, {10, 20, 30}}, {1, 1, 1}, {40, 80, 120}, 0.0);
  // No column has content, so none lies between the ends and t = 0 keeps the output. The data
  // value 1 does not matter, because the key test comes first.
  Blend(all, nullptr);
  for (int32_t x = 0; x < 3; ++x) EXPECT_EQ(Column(all.c, x), (std::vector<int64_t>{40, 80, 120}));
}

// Prints the planes in the order a, b, c, three lines each, but only the first eight weights,
// though data values may reach 255.
std::string Describe(const kc::Case &k) {
  std::ostringstream text;
  text << "\n" << k.width << " x " << k.rows << " type " << k.dataType << " key " << k.key[0] << " " << k.key[1] << " "
       << k.key[2] << " t " << k.t;
  for (const auto *planes : {&k.a, &k.b, &k.c})
    for (int i = 0; i < 3; ++i) {
      text << "\n ";
      for (int64_t v : (*planes)[i]) text << " " << v;
    }
  text << "\n w";
  for (int v = 0; v < 8; ++v) text << " " << k.weights[size_t(v)];
  return text.str();
}

// Random stacks, keys, weights and levels: the library agrees with the rules pixel by pixel.
TEST(EmapPixrectOpacityTransparent, AgreesWithThePixelByPixelRules) {
  // The fixed seed draws the same cases on each run, so a trial number in a failure message is
  // enough to find its case again.
  std::mt19937 random(95);
  const int32_t types[] = {EGDA_TYPE_U1, EGDA_TYPE_U8, EGDA_TYPE_S8, EGDA_TYPE_U16, EGDA_TYPE_S16, EGDA_TYPE_U32};
  for (int trial = 0; trial < 400; ++trial) {
    kc::Case k;
    // Small widths make rows with a single content column common, where the special cases for the
    // first and last column apply.
    k.width = 1 + int32_t(random() % 12);
    k.rows = 1 + int32_t(random() % 4);
    k.dataType = types[random() % std::size(types)];
    const bool byte = k.dataType <= EGDA_TYPE_U8;
    const bool signedData = k.dataType == EGDA_TYPE_S8 || k.dataType == EGDA_TYPE_S16;
    // The key values are 0, 85, 170 or 255, so a key can coincide with black or white and the
    // background tests overlap.
    for (int i = 0; i < 3; ++i) k.key[i] = int32_t(random() % 4) * 85;
    // Few values, so that keys, whites, blacks and equal weights occur often.
    const auto colour = [&](int i) -> int64_t {
      switch (random() % 5) {
      case 0: return k.key[i];
      case 1: return 255;
      case 2: return 0;
      default: return int64_t(random() % 256);
      }
    };
    for (int i = 0; i < 3; ++i)
      for (int32_t n = 0; n < k.width * k.rows; ++n) {
        k.a[i].push_back(colour(i));
        k.c[i].push_back(colour(i));
        // Half the data values are drawn like colours, so that data pixels can equal the key or
        // black; the others stay within 0 to 7.
        int64_t v = random() % 2 ? colour(i) : int64_t(random() % 8);
        // Maps 0 to -1 and 7 to -8, so a value that was not negative always becomes negative.
        if (!byte && signedData && random() % 4 == 0) v = -v - 1;
        // 255 is held as -1 in a signed byte. Without this, Reference would look up weight 255
        // while the stack holds a value that weighs 0.
        if (k.dataType == EGDA_TYPE_S8) v = int8_t(v); // as the plane holds it
        k.b[i].push_back(v);
      }
    k.weights.resize(256);
    for (double &w : k.weights) w = (random() % 3 == 0) ? 1.0 : double(random() % 5) / 4.0;
    // 0.6 has no exact binary form, so the order of the arithmetic can decide which whole number a
    // result is cut to.
    const double levels[] = {0.0, 0.25, 1.0, 0.6};
    k.t = levels[random() % 4];
    // Both copies are needed: Reference changes one, and Blend overwrites k, so only the other
    // still has the input to print.
    kc::Case expected = k;
    kc::Reference(expected);
    const kc::Case given = k;
    ErrorSlot err;
    Blend(k, &err);
    ASSERT_FALSE(err);
    for (int i = 0; i < 3; ++i) {
      ASSERT_EQ(k.c[i], expected.c[i]) << "trial " << trial << " plane " << i << Describe(given);
      // Compares the colour planes too, which catches a margin keyed wrongly even where the output
      // agrees.
      ASSERT_EQ(k.a[i], expected.a[i]) << "trial " << trial << " plane " << i;
    }
  }
}

} // namespace
