/*
 * Checks the efla block functions, which take pixel bands, an optional mask and a packed parameter
 * block and write classes or marks into a byte matrix. A test packs its parameters with Packed,
 * builds the matrices with Block, runs one function and compares the bytes from Read with values
 * worked out by hand. Outputs usually start at 77, so a byte left alone differs from one set to 0;
 * feature-space outputs start at 0, because marks are laid on free bytes. Refused calls must
 * report the given function and code and leave the output as it was. Input has to be taken after
 * the last change to a Block, since it captures the current stack array and mask.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <string>
#include <vector>

#include "efla.h"
#include "egda_pixel.h"
#include "taviron_testing.h"

using taviron::testing::CapturedOutput;
using taviron::testing::ErrorSlot;
using taviron::testing::Reported;
namespace lower = taviron::lower;

namespace {

// A packed little-endian parameter block.
struct Packed {
  Packed &Long(int32_t v) {
    // The value goes through uint32_t so that negative counts and values shift as plain bits. The
    // low byte comes first: 0x10000000 is stored as 00 00 00 10, which is why tests that patch a
    // count raise it by little through its first byte and hugely through its fourth.
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i)));
    return *this;
  }
  Packed &Double(double v) {
    const auto bits = std::bit_cast<uint64_t>(v);
    for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<uint8_t>(bits >> (8 * i)));
    return *this;
  }
  // Scaling and grid of a pair: scales 1, offsets, width, height.
  Packed &Grid(double xoffset, double yoffset, int32_t width, int32_t height) {
    // This takes 40 bytes: scale and offset of x, scale and offset of y, then width and height.
    // With offsets 0 and 10 and a 4 x 4 size, the expected results put x in column x and y in row
    // 13 - y, so (0, 13) is the first cell and (3, 10) the last.
    return Double(1).Double(xoffset).Double(1).Double(yoffset).Long(width).Long(height);
  }
  int32_t Size() const { return static_cast<int32_t>(bytes.size()); }
  std::vector<uint8_t> bytes;
};

using Row = std::vector<double>;

// The input of a block function: stacks of one-row f64 bands, an optional mask, and a u8 output
// of the block's size (pre-filled with `fill`).
struct Block {
  // The block owns the matrices and stacks made through it, and a refused call frees nothing of
  // them. Copying a Block would delete the same pointers twice, so the building methods return
  // references and each test keeps its one object.
  ~Block() {
    for (auto *s : stacks) egda_BaseDataStackDelete(s, nullptr);
    for (auto *m : matrices) egda_BaseDataDelete(m, nullptr);
  }
  // A stack of bands, one row each.
  Block &Bands(const std::vector<Row> &bands) {
    // The width comes from the first band, so there must be at least one band and none may be
    // longer than the first. Call this before Bytes: the tests expect bands in stack 0 and the
    // mask of pair k in stack k + 1.
    auto *s = egda_BaseDataStackCreate(static_cast<int32_t>(bands.size()), 1,
                                       static_cast<int32_t>(bands[0].size()), EGDA_TYPE_F64, EGDA_RASTER, nullptr);
    for (std::size_t b = 0; b < bands.size(); ++b)
      for (std::size_t c = 0; c < bands[b].size(); ++c)
        lower::At<double>(*s->layers[b], 0, static_cast<int32_t>(c)) = bands[b][c];
    stacks.push_back(s);
    return *this;
  }
  // A stack of one u8 matrix with the rows given.
  Block &Bytes(const std::vector<std::vector<uint8_t>> &rows) {
    // Each call adds a stack of its own, so the order of the calls decides which pair a mask
    // belongs to. The first row sets the width for all rows.
    auto *s = egda_BaseDataStackCreate(1, static_cast<int32_t>(rows.size()), static_cast<int32_t>(rows[0].size()),
                                       EGDA_TYPE_U8, EGDA_RASTER, nullptr);
    Fill(*s->layers[0], rows);
    stacks.push_back(s);
    return *this;
  }
  Block &Mask(const std::vector<uint8_t> &row) {
    // A later mask replaces an earlier one in the input, while both matrices stay owned by the
    // block until it ends.
    mask = Matrix(1, static_cast<int32_t>(row.size()));
    Fill(*mask, {row});
    return *this;
  }
  Egda_BaseData *Matrix(int32_t rows, int32_t columns, uint8_t fill = 0) {
    matrices.push_back(egda_BaseDataCreate(rows, columns, EGDA_TYPE_U8, EGDA_RASTER, nullptr, nullptr));
    // The whole matrix is set in one go, as its elements are single bytes. Widening rows before
    // the multiplication keeps the product out of 32-bit arithmetic.
    std::memset(matrices.back()->data, fill, static_cast<std::size_t>(rows) * columns);
    return matrices.back();
  }
  static void Fill(Egda_BaseData &m, const std::vector<std::vector<uint8_t>> &rows) {
    for (std::size_t r = 0; r < rows.size(); ++r)
      for (std::size_t c = 0; c < rows[r].size(); ++c)
        lower::At<uint8_t>(m, static_cast<int32_t>(r), static_cast<int32_t>(c)) = rows[r][c];
  }
  const Egda_ArgumentList *Input() {
    // The list is built anew on each call because adding a stack can move the vector's storage and
    // a mask may have been set since. The pointer returned refers to a member, so it is good only
    // while the block lives and until the next change to it.
    list = {static_cast<int32_t>(stacks.size()), stacks.data(), mask};
    return &list;
  }
  std::vector<Egda_BaseDataStack *> stacks;
  std::vector<Egda_BaseData *> matrices;
  Egda_BaseData *mask = nullptr;
  Egda_ArgumentList list{};
};

std::vector<std::vector<int>> Read(const Egda_BaseData *m) {
  // Bytes are widened to int so that they compare with plain integer lists and print as numbers,
  // not characters, when an expectation fails.
  std::vector<std::vector<int>> rows(static_cast<std::size_t>(m->rows));
  for (int32_t r = 0; r < m->rows; ++r)
    for (int32_t c = 0; c < m->columns; ++c) rows[r].push_back(lower::At<uint8_t>(*m, r, c));
  return rows;
}

// Alarm classes 1 (band 0 within 10..20) and 2 (band 0 within 15..30), with the flag.
Packed TwoAlarms(int32_t flag) {
  Packed p;
  // The header is 12 bytes: the flag, a second word left 0, and the number of classes. Each class
  // then takes 8 bytes for its value and band count and 20 for each band (index, low, high), so
  // this block is 12 + 2 * 28 = 68 bytes long.
  p.Long(flag).Long(0).Long(2);
  p.Long(1).Long(1).Long(0).Double(10).Double(20);
  p.Long(2).Long(1).Long(0).Double(15).Double(30);
  return p;
}

TEST(EflaAlarm, FirstMatchOrMultipleMatches) {
  struct Case {
    int32_t flag;
    std::vector<int> expected; // for the values 17, 25, 40, 12, 20, 30.5
  };
  // Values 17 and 20 lie in both ranges, the limits themselves included. With flag 0 the first
  // class in the block wins and gives 1; with flag 1 a pixel matching more than one class gives
  // 255. The value 25 matches class 2 alone and stays 2 under either flag, and 30.5 is past both
  // ranges.
  for (const Case &c : {Case{0, {1, 2, 0, 1, 1, 0}}, Case{1, {255, 2, 0, 1, 255, 0}}}) {
    Block b;
    b.Bands({{17, 25, 40, 12, 20, 30.5}});
    Egda_BaseData *out = b.Matrix(1, 6, 77);
    const Packed p = TwoAlarms(c.flag);
    ErrorSlot err;
    EXPECT_EQ(efla_AlarmFunction(b.Input(), out, p.bytes.data(), p.Size(), &err), out);
    EXPECT_EQ(err.get(), nullptr) << taviron::testing::Chain(err);
    EXPECT_EQ(Read(out)[0], c.expected) << "flag " << c.flag;
  }
}

TEST(EflaAlarm, MaskedPixelsKeepTheBandValuesInPlace) {
  // Class 5 wants band 1 within 0..1; the masked pixel in the middle gives 0 and the pixels after
  // it still read their own values of band 1.
  Packed p;
  p.Long(0).Long(0).Long(1).Long(5).Long(1).Long(1).Double(0).Double(1);
  Block b;
  // If band 1 lagged by one pixel after the masked one, the third pixel would read 1 and the
  // fourth 7, giving 5, 0, 5, 0 instead of the expected 5, 0, 0, 5.
  b.Bands({{9, 9, 9, 9}, {1, 1, 7, 0.5}}).Mask({1, 0, 1, 1});
  Egda_BaseData *out = b.Matrix(1, 4, 77);
  efla_AlarmFunction(b.Input(), out, p.bytes.data(), p.Size(), nullptr);
  EXPECT_EQ(Read(out)[0], (std::vector<int>{5, 0, 0, 5}));
}

TEST(EflaAlarm, ClassesUnpackAndPrint) {
  const Packed p = TwoAlarms(1);
  ErrorSlot err;
  Efla_AlarmClasses *classes = efla_AlarmClassesFromParams(p.bytes.data(), p.Size(), &err);
  ASSERT_NE(classes, nullptr) << taviron::testing::Chain(err);
  CapturedOutput out;
  efla_AlarmClassesPrint(classes);
  EXPECT_EQ(out.Out(), "Number of classes: 2\n"
                       "Class #0, value: 1\n    Number of bands 1\n    Band# 0    10.000000   20.000000\n"
                       "Class #1, value: 2\n    Number of bands 1\n    Band# 0    15.000000   30.000000\n");
  // The classes are deleted here because the sweep below assigns its own results to the same
  // pointer, and this one would otherwise be lost.
  efla_AlarmClassesDelete(classes);
  out.Clear();
  efla_AlarmClassesPrint(nullptr);
  EXPECT_EQ(out.Out(), "");
  EXPECT_EQ(efla_GetSizeFromParams(nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(efla_GetFScountFromParams(nullptr), 0);
  // Both lambdas share the pointer by reference: the first stores what an attempt returned and the
  // second deletes it.
  taviron::testing::SweepAllocationFailures(
      [&](Eerr_ErrorReport **e) { return (classes = efla_AlarmClassesFromParams(p.bytes.data(), p.Size(), e)); },
      [&] { efla_AlarmClassesDelete(classes); });
}

// Blocks whose counts reach past their size, each refused with its code.
TEST(EflaAlarm, BlocksReachingPastTheirSizeAreRefused) {
  const Packed good = TwoAlarms(0);
  const auto cut = [&](int32_t n) { return std::vector<uint8_t>(good.bytes.begin(), good.bytes.begin() + n); };
  Packed manyClasses, manyBands, negative;
  // The count is chosen for its arithmetic: 0x10000000 class headers of 8 bytes make 2147483648
  // bytes, one more than an int32_t holds, so a size check done in 32 bits would go wrong.
  manyClasses.Long(0).Long(0).Long(0x10000000).Long(1).Long(0);
  // One class announces 0x7fffffff bands but holds the 20 bytes of one. The announced bands would
  // need about 43 billion bytes, again beyond 32 bits.
  manyBands.Long(0).Long(0).Long(1).Long(1).Long(0x7fffffff).Long(0).Double(1).Double(2);
  negative.Long(0).Long(0).Long(-1);
  struct Case {
    std::vector<uint8_t> bytes;
    int32_t code;
  };
  // Code 1 is for a block shorter than its 12-byte header, code 2 for classes that do not fit or a
  // negative count, and code 3 for bands that do not fit. The cut at 44 bytes keeps the header,
  // the 28 bytes of the first class and half of the second class's 8-byte header; the last case
  // lacks one byte of the final limit.
  const Case cases[] = {{cut(11), 1},           {manyClasses.bytes, 2}, {manyBands.bytes, 3},
                        {negative.bytes, 2},    {cut(12 + 8 + 20 + 4), 2}, // second class header cut
                        {cut(good.Size() - 1), 3}};
  for (const Case &c : cases) {
    ErrorSlot err;
    // A copy of exactly the size given, so that a read past it is caught.
    std::vector<uint8_t> exact(c.bytes);
    EXPECT_EQ(efla_AlarmClassesFromParams(exact.data(), static_cast<int32_t>(exact.size()), &err), nullptr);
    EXPECT_TRUE(Reported(err, "efla_AlarmClassesFromParams", c.code)) << c.bytes.size() << " bytes";
    Block b;
    b.Bands({{17}});
    Egda_BaseData *out = b.Matrix(1, 1, 77);
    // The same bytes go through the block function, which reports the failed unpacking under its
    // own name with code 2. The pixel must still be 77: nothing is written before the parameters
    // have been accepted.
    efla_AlarmFunction(b.Input(), out, exact.data(), static_cast<int32_t>(exact.size()), &err);
    EXPECT_TRUE(Reported(err, "efla_AlarmFunction", 2));
    EXPECT_EQ(Read(out)[0][0], 77);
  }
}

TEST(EflaAlarm, BandIndexBeyondTheInputIsRefused) {
  Packed p;
  p.Long(0).Long(0).Long(1).Long(1).Long(1).Long(2).Double(0).Double(1); // band 2 of two bands
  Block b;
  b.Bands({{1, 2}, {3, 4}});
  Egda_BaseData *out = b.Matrix(1, 2, 77);
  ErrorSlot err;
  efla_AlarmFunction(b.Input(), out, p.bytes.data(), p.Size(), &err);
  EXPECT_TRUE(Reported(err, "efla_AlarmFunction", 3, "Band 2 of class 0 beyond the input's 2 bands"));
  EXPECT_EQ(Read(out)[0], (std::vector<int>{77, 77}));
  // The output pointer is returned even when the call is refused, so success has to be read from
  // the error slot and not from the return value.
  EXPECT_EQ(efla_AlarmFunction(nullptr, out, p.bytes.data(), p.Size(), &err), out);
  EXPECT_TRUE(Reported(err, "efla_AlarmFunction", 1, "Invalid argument(s)!"));
}

TEST(EflaThreshold, DistancesBeyondTheClassThresholdAreRemoved) {
  Packed p;
  // The thresholds are indexed by class: 1e300 for class 0, 5 for class 1 and 2.5 for class 2. A
  // distance equal to the threshold is kept, so class 2 stays at 2.5 and goes to 0 at 2.6. Class
  // values are cut to whole numbers, so 2.9 is judged as class 2.
  p.Double(1e300).Double(5.0).Double(2.5);
  Block b;
  // class 2 at 2.6 and 2.5, class 0 far away, class 1 at 5.1 and 5, class 2.9 (2) at 2.6 masked.
  b.Bands({{2, 2, 0, 1, 1, 2.9}, {2.6, 2.5, 100, 5.1, 5, 2.6}});
  Egda_BaseData *out = b.Matrix(1, 6, 77);
  ErrorSlot err;
  efla_ThreshFunction(b.Input(), out, p.bytes.data(), p.Size(), &err);
  EXPECT_EQ(err.get(), nullptr);
  EXPECT_EQ(Read(out)[0], (std::vector<int>{0, 2, 0, 0, 1, 0}));
  // A masked pixel is not compared with its threshold but keeps its class: the last pixel changes
  // from 0 to 2 although its distance of 2.6 is still above 2.5. This differs from the alarm
  // function, where a masked pixel gives 0.
  b.Mask({1, 1, 1, 1, 1, 0});
  efla_ThreshFunction(b.Input(), out, p.bytes.data(), p.Size(), &err);
  EXPECT_EQ(Read(out)[0], (std::vector<int>{0, 2, 0, 0, 1, 2}));
}

TEST(EflaThreshold, ClassesBeyondTheTableAndBadArgumentsAreRefused) {
  Packed p;
  p.Double(0).Double(5.0).Double(2.5);
  struct Case {
    Row classes;
    int32_t size;
    int32_t code;
  };
  // The size decides how many classes the table covers: 23 bytes hold two whole doubles, for
  // classes 0 and 1, so class 2 has no entry even though the memory behind it does.
  const Case cases[] = {{{1, 3}, p.Size(), 2},   // class 3 of a table of 3
                        {{1, -1}, p.Size(), 2},  // negative class
                        {{1, 2}, 23, 2},         // the block holds two doubles only
                        {{1, NAN}, p.Size(), 2}, // not a number
                        {{1, 2}, -8, 2}};
  for (const Case &c : cases) {
    Block b;
    b.Bands({c.classes, {0, 0}});
    Egda_BaseData *out = b.Matrix(1, 2, 77);
    ErrorSlot err;
    efla_ThreshFunction(b.Input(), out, p.bytes.data(), c.size, &err);
    EXPECT_TRUE(Reported(err, "efla_ThreshFunction", c.code)) << c.classes[1];
    // The first pixel holds class 1 and in most cases is valid, yet it stays 77 too: the classes
    // are checked before the first byte is written.
    EXPECT_EQ(Read(out)[0], (std::vector<int>{77, 77}));
  }
  Block b;
  b.Bands({{1, 2}}); // no distances
  Egda_BaseData *out = b.Matrix(1, 2, 77);
  ErrorSlot err;
  efla_ThreshFunction(b.Input(), out, p.bytes.data(), p.Size(), &err);
  EXPECT_TRUE(Reported(err, "efla_ThreshFunction", 1, "Invalid argument(s)!"));
  Block small;
  small.Bands({{1, 2}, {0, 0}});
  Egda_BaseData *one = small.Matrix(1, 1);
  EXPECT_EQ(efla_ThreshFunction(small.Input(), one, p.bytes.data(), p.Size(), &err), one);
  EXPECT_TRUE(Reported(err, "efla_ThreshFunction", 1)); // output smaller than the block
}

// The output is bytes: a class, alarm or conflict value that a byte cannot hold is refused before a
// byte is written, rather than stored as another class (300 as 44) or as unclassified (256 as 0).
TEST(EflaOutput, ValuesAByteCannotHoldAreRefused) {
  Packed table;
  // The table has 301 entries so that class 300 has a threshold. Code 3 can then come only from
  // the byte range, not from a class missing in the table, which is code 2.
  for (int32_t k = 0; k <= 300; ++k) table.Double(10.0);
  const struct {
    double value;
    int32_t code; // 0: written
  } cases[] = {{255, 0}, {255.5, 0}, {256, 3}, {300, 3}};
  // The limit applies after the fraction is dropped, so 255.5 is stored as 255 while 256 is
  // refused.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.value);
    Block b;
    b.Bands({{1, c.value}, {0, 0}});
    Egda_BaseData *out = b.Matrix(1, 2, 77);
    ErrorSlot err;
    efla_ThreshFunction(b.Input(), out, table.bytes.data(), table.Size(), &err);
    if (c.code == 0) {
      EXPECT_EQ(err.get(), nullptr) << taviron::testing::Chain(err);
      EXPECT_EQ(Read(out)[0], (std::vector<int>{1, 255}));
    } else {
      EXPECT_TRUE(Reported(err, "efla_ThreshFunction", c.code)) << taviron::testing::Chain(err);
      EXPECT_EQ(Read(out)[0], (std::vector<int>{77, 77}));
    }
  }
  for (const int32_t value : {255, 256, 300, -1}) {
    SCOPED_TRACE(value);
    Packed p;
    p.Long(0).Long(0).Long(1).Long(value).Long(1).Long(0).Double(10).Double(20);
    Block b;
    b.Bands({{17, 40}});
    Egda_BaseData *out = b.Matrix(1, 2, 77);
    ErrorSlot err;
    efla_AlarmFunction(b.Input(), out, p.bytes.data(), p.Size(), &err);
    if (value == 255) {
      EXPECT_EQ(err.get(), nullptr) << taviron::testing::Chain(err);
      EXPECT_EQ(Read(out)[0], (std::vector<int>{255, 0}));
    } else {
      EXPECT_TRUE(Reported(err, "efla_AlarmFunction", 4)) << taviron::testing::Chain(err);
      EXPECT_EQ(Read(out)[0], (std::vector<int>{77, 77}));
    }
  }
  // The conflict value of the feature-space masks: pixel (0, 13) is marked by both.
  for (const int32_t conflict : {255, 256, 300, -1}) {
    SCOPED_TRACE(conflict);
    Packed p;
    p.Long(2).Long(conflict);
    // Both pairs read the same two bands, so pixel (0, 13) finds mark 1 in the first mask and 2 in
    // the second and takes the conflict value. Pixel (3, 10) finds 3 in the first mask and 0 in
    // the second, which is no conflict, and stays 3.
    for (int32_t pair = 0; pair < 2; ++pair) p.Grid(0, 10, 4, 4).Long(0).Long(1);
    Block b;
    b.Bands({{0, 3}, {13, 10}})
        .Bytes({{1, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 3}})
        .Bytes({{2, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}});
    Egda_BaseData *out = b.Matrix(1, 2);
    ErrorSlot err;
    efla_FeatureSpaceToImageFunction(b.Input(), out, p.bytes.data(), p.Size(), &err);
    if (conflict == 255) {
      EXPECT_EQ(err.get(), nullptr) << taviron::testing::Chain(err);
      EXPECT_EQ(Read(out)[0], (std::vector<int>{255, 3}));
    } else {
      EXPECT_TRUE(Reported(err, "efla_FeatureSpaceToImageFunction", 7)) << taviron::testing::Chain(err);
      EXPECT_EQ(Read(out)[0], (std::vector<int>{0, 0}));
    }
  }
}

// An image-to-feature-space block over a 4 x 4 grid of x 0..3 and y 10..13.
Packed ImageBlock(int32_t conflict, const std::vector<int32_t> &values) {
  Packed p;
  // The conflict value takes 4 bytes and the grid 40, so the count of values sits at byte 44 and a
  // block with one value is 48 bytes long. Tests that cut or patch the block rely on these
  // offsets.
  p.Long(conflict).Grid(0, 10, 4, 4).Long(static_cast<int32_t>(values.size()));
  for (int32_t v : values) p.Long(v);
  return p;
}

TEST(EflaFeatureSpace, ImageBlockMarksTheGrid) {
  const Packed p = ImageBlock(9, {7, 8});
  int32_t width = 0, height = 0;
  EXPECT_EQ(efla_GetSizeFromParams(p.bytes.data(), &width, &height), 4);
  EXPECT_EQ(width, 4);
  Block b;
  // The pixels (3, 10) hit the last cell twice with the same mark, which leaves 7 and is no
  // conflict. Pixel (1, 12) falls on row 1, column 1, where the 5 set below is a different mark,
  // so that cell becomes 9. The marks come from the first value, 7.
  b.Bands({{0, 3, 3, 0, 1}, {13, 10, 10, 0, 12}}); // (0, 0) is background
  Egda_BaseData *grid = b.Matrix(4, 4);
  lower::At<uint8_t>(*grid, 1, 1) = 5; // another mark: the conflict
  ErrorSlot err;
  EXPECT_EQ(efla_ImageToFeatureSpaceFunction(b.Input(), grid, p.bytes.data(), p.Size(), &err), grid);
  EXPECT_EQ(err.get(), nullptr) << taviron::testing::Chain(err);
  EXPECT_EQ(Read(grid), (std::vector<std::vector<int>>{{7, 0, 0, 0}, {0, 9, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 7}}));
}

TEST(EflaFeatureSpace, ImageBlocksNotHoldingWhatTheyAnnounceAreRefused) {
  const Packed good = ImageBlock(0, {7});
  Packed manyValues = ImageBlock(0, {7});
  manyValues.bytes[44] = 2; // two values announced, one held
  struct Case {
    std::vector<uint8_t> bytes;
    int32_t code;
    int32_t gridSize;
  };
  // The first case is one byte short of its single value and the third announces no values at all,
  // which has a code of its own.
  const Case cases[] = {{std::vector<uint8_t>(good.bytes.begin(), good.bytes.begin() + 47), 3, 4},
                        {manyValues.bytes, 3, 4},
                        {ImageBlock(0, {}).bytes, 4, 4},
                        {good.bytes, 5, 3}, // the grid is smaller than the pair's
                        {ImageBlock(0, {300}).bytes, 5, 4}, // marks a byte cannot hold
                        {ImageBlock(0, {-5}).bytes, 5, 4},
                        {ImageBlock(256, {7}).bytes, 5, 4}};
  for (const Case &c : cases) {
    Block b;
    // The pixel (1, 11) belongs to row 2, column 1, a cell that even the 3 x 3 grid has. Each
    // refusal therefore comes from the block or the grid's size, never from where the pixel falls.
    b.Bands({{1}, {11}});
    Egda_BaseData *grid = b.Matrix(c.gridSize, c.gridSize, 77);
    std::vector<uint8_t> exact(c.bytes);
    ErrorSlot err;
    efla_ImageToFeatureSpaceFunction(b.Input(), grid, exact.data(), static_cast<int32_t>(exact.size()), &err);
    EXPECT_TRUE(Reported(err, "efla_ImageToFeatureSpaceFunction", c.code)) << taviron::testing::Chain(err);
    for (const auto &row : Read(grid))
      for (int cell : row) EXPECT_EQ(cell, 77);
  }
}

// Pair k: x band, y band over a 4 x 4 grid of x 0..3 and y 10..13.
Packed MaskBlock(int32_t conflict, const std::vector<std::pair<int32_t, int32_t>> &bands) {
  Packed p;
  // Here the number of pairs comes before the conflict value, unlike in the image block. Each pair
  // takes 48 bytes: the 40 of its grid and the indices of its x and y bands.
  p.Long(static_cast<int32_t>(bands.size())).Long(conflict);
  for (const auto &[x, y] : bands) p.Grid(0, 10, 4, 4).Long(x).Long(y);
  return p;
}

// As x and y, the first mask marks (0, 13) with 1 and (3, 10) with 3; the second marks (0, 13)
// with 2 and (0, 10) with 4. Only (0, 13) can be in conflict.
const std::vector<std::vector<uint8_t>> kFirstMask = {{1, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 3}};
const std::vector<std::vector<uint8_t>> kSecondMask = {{2, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {4, 0, 0, 0}};

TEST(EflaFeatureSpace, MasksGiveEachPixelItsMark) {
  struct Case {
    int32_t conflict;
    std::vector<int> expected;
  };
  // Pixels: (0, 13) in both masks' first cells, (3, 10) only in the first, (0, 10) in the second
  // (the first pair reads bands 0 and 1, the second bands 2 and 1), background.
  for (const Case &c : {Case{0, {1, 3, 4, 0}}, Case{9, {9, 3, 4, 0}}}) {
    const Packed p = MaskBlock(c.conflict, {{0, 1}, {2, 1}});
    EXPECT_EQ(efla_GetFScountFromParams(p.bytes.data()), 2);
    Block b;
    b.Bands({{0, 3, 1, 0}, {13, 10, 10, 0}, {0, 1, 0, 0}}).Bytes(kFirstMask).Bytes(kSecondMask);
    Egda_BaseData *out = b.Matrix(1, 4);
    ErrorSlot err;
    efla_FeatureSpaceToImageFunction(b.Input(), out, p.bytes.data(), p.Size(), &err);
    // The last pixel has no value in its bands and would lie far off the grid, since y 0 is below
    // 10. That no error is reported shows that background is skipped before its cell is looked up.
    EXPECT_EQ(err.get(), nullptr) << taviron::testing::Chain(err);
    EXPECT_EQ(Read(out)[0], c.expected) << "conflict " << c.conflict;
  }
}

TEST(EflaFeatureSpace, CellsOffTheGridAreReportedAndTheBlockGoesOn) {
  const Packed p = MaskBlock(0, {{0, 1}});
  Block b;
  // On this grid y 20 would be row -7 and x 7 is past the last column, 3. Those two pixels stay 0,
  // and the marks 1 and 3 after them are still written, so an error with code 2 does not mean an
  // empty output.
  b.Bands({{0, 0, 7, 3}, {20, 13, 10, 10}}).Bytes(kFirstMask); // row off, mark, column off, mark
  Egda_BaseData *out = b.Matrix(1, 4);
  ErrorSlot err;
  efla_FeatureSpaceToImageFunction(b.Input(), out, p.bytes.data(), p.Size(), &err);
  EXPECT_TRUE(Reported(err, "efla_FeatureSpaceToImageFunction", 2,
                       "Error - Column out of bounds:  Signature statistics either had a skip factor greater "
                       "than one or specified a value to be ignored"));
  EXPECT_EQ(err.get()->next, nullptr); // the column report replaced the row's
  EXPECT_EQ(Read(out)[0], (std::vector<int>{0, 1, 0, 3}));
}

TEST(EflaFeatureSpace, MaskBlocksNotMatchingTheInputAreRefused) {
  Packed manyPairs = MaskBlock(0, {{0, 1}});
  manyPairs.bytes[0] = 2; // two pairs announced, one held
  Packed hugePairs = MaskBlock(0, {{0, 1}});
  // The count becomes 0x10000001. Times 48 bytes that is 0x300000030, whose low 32 bits are 48,
  // exactly the size of the one pair held, so a size check in 32 bits would accept the block.
  hugePairs.bytes[3] = 0x10;
  struct Case {
    std::vector<uint8_t> bytes;
    int32_t stacks; // mask stacks given
    int32_t code;
  };
  // The first two cases come with two masks, so that code 4 is about the block's size and not a
  // mask that was not given, which is code 6. Three bytes are too few even for the count.
  const Case cases[] = {{manyPairs.bytes, 2, 4},
                        {hugePairs.bytes, 2, 4},
                        {std::vector<uint8_t>(3), 1, 4},
                        {MaskBlock(0, {{0, 2}}).bytes, 1, 5}, // band 2 of two
                        {MaskBlock(0, {{-1, 1}}).bytes, 1, 5},
                        {MaskBlock(0, {{0, 1}, {1, 0}}).bytes, 1, 6}}; // no mask for the second pair
  for (const Case &c : cases) {
    Block b;
    // Both pixels fall on marked cells of the first mask, so a call that went on in spite of the
    // refusal would leave 1 and 3 in the output.
    b.Bands({{0, 3}, {13, 10}});
    for (int32_t i = 0; i < c.stacks; ++i) b.Bytes(kFirstMask);
    Egda_BaseData *out = b.Matrix(1, 2, 0);
    std::vector<uint8_t> exact(c.bytes);
    ErrorSlot err;
    efla_FeatureSpaceToImageFunction(b.Input(), out, exact.data(), static_cast<int32_t>(exact.size()), &err);
    EXPECT_TRUE(Reported(err, "efla_FeatureSpaceToImageFunction", c.code)) << taviron::testing::Chain(err);
    EXPECT_EQ(Read(out)[0], (std::vector<int>{0, 0}));
  }
  // A mask smaller than its pair's grid.
  Block b;
  // The pixel's own cell exists in this 1 x 3 mask; it is refused because the mask as a whole does
  // not cover the 4 x 4 grid.
  b.Bands({{0}, {13}}).Bytes({{1, 0, 0}});
  const Packed p = MaskBlock(0, {{0, 1}});
  ErrorSlot err;
  efla_FeatureSpaceToImageFunction(b.Input(), b.Matrix(1, 1), p.bytes.data(), p.Size(), &err);
  EXPECT_TRUE(Reported(err, "efla_FeatureSpaceToImageFunction", 6));
}

// The block functions address each element by its matrix's layout: bands, mask, output and
// feature-space masks held column by column (coordinate matrices) give what the same values held
// row by row give. Two rows of three pixels; the mask leaves out pixel (1, 1).
TEST(EflaLayouts, ColumnMajorMatricesGiveTheRowMajorResults) {
  using Values = std::vector<std::vector<double>>;
  Packed thresholds;
  thresholds.Double(0).Double(1).Double(1);
  const Packed alarms = TwoAlarms(0), masks = MaskBlock(0, {{0, 1}});
  // The masked pixel (1, 1) tells the functions apart: the threshold function keeps its class 1
  // despite the distance 1.5, the alarm function gives 0 for a value of 20 that class 1 would
  // match, and the feature-space function still writes its mark 1.
  const std::vector<std::vector<uint8_t>> maskRows = {{1, 1, 1}, {1, 0, 1}};
  enum class Function { Threshold, Alarm, FeatureSpace };
  const struct {
    const char *what;
    Function function;
    Values band0, band1;
    std::vector<std::vector<int>> expected;
  } cases[] = {
      // classes and distances: class 2 at 9 and class 1 at 1.5 beyond their threshold (the second masked)
      {"threshold",
       Function::Threshold,
       {{1, 2, 0}, {2, 1, 1}},
       {{0.5, 9, 0}, {0, 1.5, 0.2}},
       {{1, 0, 0}, {2, 1, 1}}},
      {"alarm",
       Function::Alarm,
       {{17, 25, 40}, {12, 20, 30.5}},
       {{0, 0, 0}, {0, 0, 0}},
       {{1, 2, 0}, {1, 0, 0}}},
      // x and y: the grid's first cell, its last, an empty cell; x and y 0 (no mark), the first
      // cell, the last
      {"feature space",
       Function::FeatureSpace,
       {{0, 3, 1}, {0, 0, 3}},
       {{13, 10, 10}, {0, 13, 10}},
       {{1, 3, 0}, {0, 1, 3}}},
  };
  for (const auto &c : cases)
    for (const int32_t layout : {EGDA_RASTER, EGDA_MATRIX}) {
      std::vector<Egda_BaseData *> made;
      // Every element is written by row and column, so the two layouts hold the same values at
      // different addresses. The matrices are collected in made, which owns them until the end of
      // the round.
      auto matrix = [&](int32_t type, int32_t rows, int32_t columns, auto value) {
        made.push_back(egda_BaseDataCreate(rows, columns, type, layout, nullptr, nullptr));
        for (int32_t r = 0; r < rows; ++r)
          for (int32_t col = 0; col < columns; ++col) {
            if (type == EGDA_TYPE_F64)
              lower::At<double>(*made.back(), r, col) = value(r, col);
            else
              lower::At<uint8_t>(*made.back(), r, col) = static_cast<uint8_t>(value(r, col));
          }
        return made.back();
      };
      Egda_BaseData *bands[] = {
          matrix(EGDA_TYPE_F64, 2, 3, [&](int32_t r, int32_t col) { return c.band0[r][col]; }),
          matrix(EGDA_TYPE_F64, 2, 3, [&](int32_t r, int32_t col) { return c.band1[r][col]; })};
      Egda_BaseData *grid[] = {
          matrix(EGDA_TYPE_U8, 4, 4, [&](int32_t r, int32_t col) { return kFirstMask[r][col]; })};
      Egda_BaseData *mask =
          matrix(EGDA_TYPE_U8, 2, 3, [&](int32_t r, int32_t col) { return maskRows[r][col]; });
      // The feature-space marks go to free (0) bytes; the others write every byte.
      const double fill = c.function == Function::FeatureSpace ? 0 : 77;
      Egda_BaseData *out = matrix(EGDA_TYPE_U8, 2, 3, [&](int32_t, int32_t) { return fill; });
      // These stacks are plain records over local arrays, not made by the library, so only the
      // matrices are deleted below. The threshold and alarm functions receive the grid stack as
      // well, and their expected results do not depend on it.
      Egda_BaseDataStack bandStack{2, 0, bands}, gridStack{1, 0, grid};
      Egda_BaseDataStack *stacks[] = {&bandStack, &gridStack};
      const Egda_ArgumentList input{2, stacks, mask};
      ErrorSlot err;
      switch (c.function) {
        case Function::Threshold:
          efla_ThreshFunction(&input, out, thresholds.bytes.data(), thresholds.Size(), &err);
          break;
        case Function::Alarm:
          efla_AlarmFunction(&input, out, alarms.bytes.data(), alarms.Size(), &err);
          break;
        case Function::FeatureSpace:
          efla_FeatureSpaceToImageFunction(&input, out, masks.bytes.data(), masks.Size(), &err);
          break;
      }
      EXPECT_EQ(err.get(), nullptr) << c.what << ": " << taviron::testing::Chain(err);
      EXPECT_EQ(Read(out), c.expected)
          << c.what << (layout == EGDA_MATRIX ? " column by column" : " row by row");
      for (Egda_BaseData *m : made) egda_BaseDataDelete(m, nullptr);
    }
}

TEST(EflaFeatureSpace, AllocationFailuresAreReported) {
  const Packed masks = MaskBlock(0, {{0, 1}, {0, 1}});
  const Packed image = ImageBlock(0, {7});
  Block b;
  b.Bands({{0, 3}, {13, 10}}).Bytes(kFirstMask).Bytes(kFirstMask);
  Egda_BaseData *out = b.Matrix(1, 2);
  Egda_BaseData *grid = b.Matrix(4, 4);
  taviron::testing::SweepAllocationFailures([&](Eerr_ErrorReport **e, taviron::testing::Failing kind) {
    efla_FeatureSpaceToImageFunction(b.Input(), out, masks.bytes.data(), masks.Size(), e);
    // The exact report is required for heap failures alone; for another kind of failure an error
    // is enough. Returning whether the slot is still empty tells the sweep if this attempt
    // succeeded.
    if (*e && kind == taviron::testing::Failing::Heap) {
      EXPECT_TRUE(Reported(*e, "efla_FeatureSpaceToImageFunction", 1, "Error reported from efsp_PairCreate"));
    }
    return *e == nullptr;
  });
  taviron::testing::SweepAllocationFailures([&](Eerr_ErrorReport **e, taviron::testing::Failing kind) {
    efla_ImageToFeatureSpaceFunction(b.Input(), grid, image.bytes.data(), image.Size(), e);
    if (*e && kind == taviron::testing::Failing::Heap) {
      EXPECT_TRUE(Reported(*e, "efla_ImageToFeatureSpaceFunction", 1, "Error reported from efsp_PairCreate"));
    }
    return *e == nullptr;
  });
}

} // namespace
