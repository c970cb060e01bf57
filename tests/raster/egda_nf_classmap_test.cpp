// Boundary and aggregation over class maps: the operators' worked cases, values outside the
// priority table and windows where nothing is counted, and the paths of the one-byte boundary.
#include <vector>

#include "focal_case.h"
#include "taviron_testing.h"

namespace {

using taviron::testing::ErrorSlot;
using taviron::testing::Focal;
using taviron::testing::FocalKernel;
using taviron::testing::KernelNamed;

// Every input element (border included) set from its place in the region, the border repeating
// the nearest edge element as the lower layer makes it.
template <class T, class Value> void Fill(Focal &f, Value &&value) {
  const Egda_Window &w = f.Window();
  for (int32_t r = w.y; r < f.Rows() + w.height - 1 + w.y; ++r)
    for (int32_t c = w.x; c < f.Columns() + w.width - 1 + w.x; ++c)
      f.In<T>(0, r, c) = static_cast<T>(value(std::clamp(r, 0, f.Rows() - 1), std::clamp(c, 0, f.Columns() - 1)));
}

template <class T> std::vector<int32_t> Row(const Focal &f, int32_t r) {
  std::vector<int32_t> row;
  for (int32_t c = 0; c < f.Columns(); ++c) row.push_back(int32_t(f.Out<T>(0, r, c)));
  return row;
}

TEST(EgdaNfClassMaps, BoundaryMarksBothSidesOfABorder) {
  // Two regions, 1 on the left three columns and 2 on the right, boundary 1 and interior 0.
  const struct {
    const char *name;
    std::vector<uint8_t> valueSet; // empty: none
    std::vector<int32_t> expected;
  } cases[] = {
      {"no sets", {}, {0, 0, 1, 1, 0, 0}},
      {"a value set without 2", {0, 1, 0}, {0, 0, 0, 0, 0, 0}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Focal f(EGDA_TYPE_S32, 4, 6, {3, 3, -1, -1});
    Fill<int32_t>(f, [](int32_t, int32_t col) { return col < 3 ? 1 : 2; });
    f.Int(1, 1);
    f.Int(2, 0);
    if (!c.valueSet.empty()) f.SetTable(3, c.valueSet);
    f.Standard(KernelNamed("egda_NfBoundaryS32"));
    ErrorSlot err;
    f.Run(&egda_NfBoundaryS32, &err);
    EXPECT_FALSE(err) << taviron::testing::Chain(err);
    for (int32_t r = 0; r < 4; ++r) EXPECT_EQ(Row<int32_t>(f, r), c.expected) << "row " << r;
  }
}

TEST(EgdaNfClassMaps, OneByteBoundaryKeepsTheInteriorValueAndReadsNoMask) {
  // Regions of 0 and 5; interior 0: every 0 stays 0 whatever its neighbours. The mask holds a zero
  // byte, which the one-byte kernel does not read: every element is written.
  Focal f(EGDA_TYPE_U8, 3, 6, {3, 3, -1, -1});
  Fill<uint8_t>(f, [](int32_t, int32_t col) { return col < 3 ? 0 : 5; });
  f.Int(1, 0x107); // the low byte is written
  f.Int(2, 0);
  f.Mask(1, 3) = 0;
  f.Standard(KernelNamed("egda_NfBoundaryU8"));
  for (int32_t c = 0; c < 6; ++c) f.Out<uint8_t>(0, 1, c) = 99;
  ErrorSlot err;
  f.Run(&egda_NfBoundaryU8, &err);
  EXPECT_FALSE(err);
  for (int32_t r = 0; r < 3; ++r) EXPECT_EQ(Row<uint8_t>(f, r), (std::vector<int32_t>{0, 0, 0, 7, 0, 0})) << r;
}

TEST(EgdaNfClassMaps, AggregationTakesTheMostFrequentOfTheHighestPriority) {
  // Priorities: 1 for 5, 2 for 7 and 9, -5 for 3 (never counted); the table ends at 9.
  std::vector<int32_t> table(10, 0);
  table[5] = 1;
  table[7] = table[9] = 2;
  table[3] = -5;
  const struct {
    const char *name;
    std::vector<int32_t> window;
    int32_t centre; // window cell of the centre
    int32_t expected;
  } cases[] = {
      {"two nines against one seven", {5, 7, 9, 9, 5, 5}, 0, 9},
      {"a tie: the value first met last", {5, 9, 7, 7, 9}, 0, 7},
      {"values beyond the table are not counted", {200, 12, 5, 200, 200}, 0, 5},
      {"nothing counted: the centre", {200, 3, 12, 3}, 1, 3},
  };
  for (const char *kernel : {"egda_NfAggregationS32", "egda_NfAggregationU8"}) {
    const FocalKernel &k = KernelNamed(kernel);
    for (const auto &c : cases) {
      SCOPED_TRACE(std::string(kernel) + ": " + c.name);
      const int32_t width = int32_t(c.window.size());
      Focal f(k.type, 1, 1, {width, 1, -c.centre, 0});
      for (int32_t j = 0; j < width; ++j) {
        if (k.type == EGDA_TYPE_S32) f.In<int32_t>(0, 0, j - c.centre) = c.window[j];
        else f.In<uint8_t>(0, 0, j - c.centre) = uint8_t(c.window[j]);
      }
      f.Priorities(table);
      f.Standard(k);
      ErrorSlot err;
      f.Run(k.function, &err);
      EXPECT_FALSE(err) << taviron::testing::Chain(err);
      EXPECT_EQ(k.type == EGDA_TYPE_S32 ? f.Out<int32_t>(0, 0, 0) : f.Out<uint8_t>(0, 0, 0), c.expected);
    }
  }
}

TEST(EgdaNfClassMaps, AggregationUnderAMask) {
  // A 1 x 3 output over windows of 3: element 0's window is masked but for its centre, whose value
  // lies beyond the table (the centre stays); element 1's centre is masked (untouched); element 2
  // counts its unmasked cells only.
  Focal f(EGDA_TYPE_S32, 1, 3, {3, 1, -1, 0});
  const int32_t values[] = {7, 50, 9, 7, 9};
  for (int32_t c = -1; c <= 3; ++c) f.In<int32_t>(0, 0, c) = values[c + 1];
  f.Mask(0, -1) = 0;
  f.Mask(0, 1) = 0;
  f.Mask(0, 3) = 0;
  std::vector<int32_t> table(10, 1);
  f.Priorities(table);
  f.Standard(KernelNamed("egda_NfAggregationS32"));
  f.Out<int32_t>(0, 0, 1) = -8;
  ErrorSlot err;
  f.Run(&egda_NfAggregationS32, &err);
  EXPECT_FALSE(err);
  EXPECT_EQ(f.Out<int32_t>(0, 0, 0), 50);
  EXPECT_EQ(f.Out<int32_t>(0, 0, 1), -8);
  EXPECT_EQ(f.Out<int32_t>(0, 0, 2), 7);
}

TEST(EgdaNfClassMaps, ScratchTooSmallForTheWindowIsReported) {
  Focal f(EGDA_TYPE_S32, 2, 2, {3, 3, -1, -1});
  f.Priorities(std::vector<int32_t>(4, 1));
  f.Array(1, EGDA_TYPE_S32, 8); // nine cells
  f.Standard(KernelNamed("egda_NfAggregationS32"));
  f.Out<int32_t>(0, 1, 1) = 42;
  ErrorSlot err;
  f.Run(&egda_NfAggregationS32, &err);
  EXPECT_TRUE(taviron::testing::Reported(err, "egda_NfAggregationS32", 3,
                                         "Option 1 (value array) is missing or holds fewer than 9 entries"));
  EXPECT_EQ(f.Out<int32_t>(0, 1, 1), 42);
}

} // namespace
