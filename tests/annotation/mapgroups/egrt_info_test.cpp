// The grid/tick engine's description: keywords of the record and its axes, frees and printers.
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "egda_points.h"
#include "egrt.h"
#include "egrt_internal.h"
#include "taviron_testing.h"

namespace {

using namespace taviron::testing;
namespace egrt = taviron::egrt;

// Holds the one record a test works on. Labels and Values read through info_ without a null check,
// so a test must assign it before calling them. Tests that never assign it leave it null.
class EgrtInfoTest : public FolderTest {
protected:
  // The record goes before the base class finishes, so it is already released when the fixture's
  // own teardown runs. A test that made no record passes null here, which egrt_InfoFree accepts.
  void TearDown() override {
    egrt_InfoFree(info_, nullptr);
    FolderTest::TearDown();
  }
  // Copies the strings, so a result can outlive a later relabelling. An axis without a list gives
  // an empty vector, and a null entry reads as "", so the two kinds of blank entry look alike
  // here.
  std::vector<std::string> Labels(int32_t axis) const {
    std::vector<std::string> out;
    const Estr_StringList *labels = info_->axes[axis]->labels;
    for (int32_t i = 0; labels && i < labels->count; ++i) out.emplace_back(labels->strings[i] ? labels->strings[i] : "");
    return out;
  }
  // Trusts count to describe the array: a count larger than the values held would read past the
  // end. A new axis, with count 0 and null values, gives an empty vector.
  std::vector<double> Values(int32_t axis) const {
    const Egrt_Axis &a = *info_->axes[axis];
    return {a.values, a.values + a.count};
  }
  Egrt_Info *info_ = nullptr;
};

// Only the address matters: the test compares it with the stored callback and never calls it.
Evec_Bbox *NoBox(const Egrt_Label *, void *, Eerr_ErrorReport **) { return nullptr; }

TEST_F(EgrtInfoTest, NewRecordIsClearedAndKeywordsApplyInOrder) {
  ErrorSlot err;
  int data = 0;
  // The arguments are variadic, so nothing converts them: offsets must be written as doubles and
  // the list must end with 0. EGRT_INFO_LABELBBOXFUNC takes two arguments, the function and its
  // data pointer.
  info_ = egrt_InfoSet(nullptr, &err, EGRT_INFO_DRAWNEATLINE, 1, EGRT_INFO_NEATLINEOFFSET, 0.25, EGRT_INFO_LABELOFFSET,
                       0.5, EGRT_INFO_ALLSIDES, 1, EGRT_INFO_SPARE, 7, EGRT_INFO_LABELBBOXFUNC, &NoBox, &data, 0);
  ASSERT_NE(info_, nullptr) << Chain(err);
  EXPECT_FALSE(err);
  EXPECT_EQ(info_->drawNeatline, 1);
  EXPECT_EQ(info_->neatlineOffset, 0.25);
  EXPECT_EQ(info_->labelOffset, 0.5);
  EXPECT_EQ(info_->allSides, 1);
  EXPECT_EQ(info_->spare, 7);
  EXPECT_EQ(info_->labelBboxFunc, &NoBox);
  EXPECT_EQ(info_->labelBboxData, &data);
  for (int32_t i = 0; i < 2; ++i) {
    const Egrt_Axis &axis = *info_->axes[i];
    EXPECT_EQ(axis.index, i);
    EXPECT_EQ(axis.info, info_);
    EXPECT_EQ(axis.count, 0);
    EXPECT_EQ(axis.values, nullptr);
    EXPECT_EQ(axis.labels, nullptr);
    EXPECT_EQ(axis.internalLabelCount, 0);
  }
}

TEST_F(EgrtInfoTest, UnknownInfoKeywordStopsTheListAndKeepsTheRecord) {
  // Without an error slot the record comes back and nothing is reported.
  info_ = egrt_InfoSet(nullptr, nullptr, 7, 0);
  ASSERT_NE(info_, nullptr);
  ErrorSlot err;
  // The type of an unknown keyword's argument can't be known, so the rest of the list can't be
  // read: allSides before the 7 is applied, spare after it is not. The record is returned all the
  // same, so only the error slot tells the caller.
  EXPECT_EQ(egrt_InfoSet(info_, &err, EGRT_INFO_ALLSIDES, 1, 7, EGRT_INFO_SPARE, 3, 0), info_);
  EXPECT_TRUE(Reported(err, "Egrt_InfoSet", egrt::kInfoKeywordCode, "Invalid keyword option")) << Chain(err);
  EXPECT_EQ(info_->allSides, 1);
  EXPECT_EQ(info_->spare, 0);
}

TEST_F(EgrtInfoTest, NewRecordSurvivesEveryAllocationFailure) {
  Egrt_Info *made = nullptr;
  // The record goes into a local instead of info_, so that the second callable can free it and
  // TearDown doesn't free it again.
  SweepAllocationFailures([&](Eerr_ErrorReport **e) { return (made = egrt_InfoSet(nullptr, e, 0)) != nullptr; },
                          [&] { egrt_InfoFree(made, nullptr); });
}

TEST_F(EgrtInfoTest, RegularValuesAreFormattedIntoLabels) {
  info_ = egrt_InfoSet(nullptr, nullptr, 0);
  ErrorSlot err;
  // Arguments are count, start, step and format: value i is 1000 + i * 500, so the last is 1000 +
  // 3 * 500 = 2500. "%-10.0f" pads on the right to ten characters, hence the six trailing spaces.
  ASSERT_EQ(egrt_AxisSet(info_, 0, &err, EGRT_AXIS_REGULARVALUES, 4, 1000.0, 500.0, "%-10.0f", 0), 0) << Chain(err);
  EXPECT_EQ(Values(0), (std::vector<double>{1000, 1500, 2000, 2500}));
  EXPECT_EQ(Labels(0), (std::vector<std::string>{"1000      ", "1500      ", "2000      ", "2500      "}));
  // Without a format the labels stay; explicit values are relabelled only after a formatted
  // keyword 5 of the same call.
  const double given[] = {1, 2};
  // Leaves two values beside the four labels of the call before, so the label count can't be taken
  // from the value count.
  ASSERT_EQ(egrt_AxisSet(info_, 0, &err, EGRT_AXIS_VALUES, 2, given, 0), 0);
  EXPECT_EQ(Values(0), (std::vector<double>{1, 2}));
  EXPECT_EQ(Labels(0).size(), 4u);
  // The first keyword labels its single value "5.0"; the second replaces the values with 1 and 2
  // and formats them again with the "%.1f" still in force.
  ASSERT_EQ(egrt_AxisSet(info_, 0, &err, EGRT_AXIS_REGULARVALUES, 1, 5.0, 1.0, "%.1f", EGRT_AXIS_VALUES, 2, given, 0),
            0);
  EXPECT_EQ(Labels(0), (std::vector<std::string>{"1.0", "2.0"}));
  ASSERT_EQ(egrt_AxisSet(info_, 0, &err, EGRT_AXIS_REGULARVALUES, 3, 0.0, 1.0, nullptr, 0), 0);
  EXPECT_EQ(Labels(0), (std::vector<std::string>{"1.0", "2.0"}));
  // A count below 1 sets the count only.
  ASSERT_EQ(egrt_AxisSet(info_, 0, &err, EGRT_AXIS_REGULARVALUES, 0, 9.0, 9.0, "%g", 0), 0);
  EXPECT_EQ(info_->axes[0]->count, 0);
  // The array of the previous call (0, 1, 2) is still held although the count is 0, so index 2 is
  // readable and gives 0 + 2 * 1 = 2.
  ASSERT_NE(info_->axes[0]->values, nullptr);
  EXPECT_EQ(info_->axes[0]->values[2], 2.0);
}

// A label format gets one double: one that would read anything else (a string, an integer, a
// width from the arguments, a second number) is refused before it formats; "%%" and plain text
// are fine.
TEST_F(EgrtInfoTest, LabelFormatsMustTakeOneNumber) {
  info_ = egrt_InfoSet(nullptr, nullptr, 0);
  // In "%-+08.2f%%" the minus overrides the zero flag, so 1.5 becomes "+1.50" and three spaces,
  // then a literal percent sign. "tick" converts nothing and gives the same label for both values.
  const struct {
    const char *format;
    std::vector<std::string> labels; // empty: refused
  } cases[] = {{"%s", {}},           {"%d", {}},          {"%g %g", {}},       {"%*g", {}},
               {"%.*f", {}},         {"%ld", {}},         {"%Lg", {}},         {"%c", {}},
               {"%p", {}},           {"%", {}},           {"%5", {}},          {"%-+08.2f%%", {"+1.50   %", "+2.50   %"}},
               {"%E", {"1.500000E+00", "2.500000E+00"}}, {"tick", {"tick", "tick"}}, {"%5.2G", {"  1.5", "  2.5"}}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.format);
    ErrorSlot err;
    // Plain text resets both labels to "old" on each round, so a refused format shows as "old"
    // surviving and not as leftovers from the previous case.
    ASSERT_EQ(egrt_AxisSet(info_, 0, &err, EGRT_AXIS_REGULARVALUES, 2, 0.0, 1.0, "old", 0), 0) << Chain(err);
    const int32_t result = egrt_AxisSet(info_, 0, &err, EGRT_AXIS_REGULARVALUES, 2, 1.5, 1.0, c.format, 0);
    // Checked for both outcomes: the values are stored even when the format is then refused.
    EXPECT_EQ(Values(0), (std::vector<double>{1.5, 2.5}));
    if (c.labels.empty()) {
      EXPECT_NE(result, 0);
      EXPECT_TRUE(Reported(err, "egrt_AxisSet", egrt::kRegularLabelsCode, "Error creating string list")) << Chain(err);
      EXPECT_EQ(Labels(0), (std::vector<std::string>{"old", "old"}));
    } else {
      EXPECT_EQ(result, 0) << Chain(err);
      EXPECT_EQ(Labels(0), c.labels);
    }
  }
}

TEST_F(EgrtInfoTest, AxisKeywordsSetTheirFields) {
  info_ = egrt_InfoSet(nullptr, nullptr, 0);
  Estr_StringList *labels = estr_StringListAppend(estr_StringListAppend(nullptr, "a", nullptr), "b", nullptr);
  ErrorSlot err;
  ASSERT_EQ(egrt_AxisSet(info_, 1, &err, EGRT_AXIS_FULLGRID, 1, EGRT_AXIS_OUTSIDETICLENGTH, 2.0,
                         EGRT_AXIS_INSIDETICLENGTH, 3.0, EGRT_AXIS_CROSSTICLENGTH, 4.0, EGRT_AXIS_LABELS, labels,
                         EGRT_AXIS_INTERNALLABELS, 2, 0.5, 0),
            0)
      << Chain(err);
  // Deleted before the labels are checked, so the axis must keep strings that don't depend on the
  // caller's list.
  estr_StringListDelete(labels, nullptr);
  const Egrt_Axis &axis = *info_->axes[1];
  EXPECT_EQ(axis.fullGrid, 1);
  EXPECT_EQ(axis.outsideTicLength, 2.0);
  EXPECT_EQ(axis.insideTicLength, 3.0);
  EXPECT_EQ(axis.crossTicLength, 4.0);
  EXPECT_EQ(axis.internalLabelCount, 2);
  EXPECT_EQ(axis.gapLength, 0.5);
  EXPECT_EQ(Labels(1), (std::vector<std::string>{"a", "b"}));
}

TEST_F(EgrtInfoTest, LabelAnglesAreCorrectedOnce) {
  info_ = egrt_InfoSet(nullptr, nullptr, 0);
  // At most one turn is added or taken away; it is not a full reduction. -pi/2 + 2 pi gives 3
  // pi/2, and 2 pi itself becomes 0, but 5 pi - 2 pi stays at 3 pi and -5 pi + 2 pi at -3 pi, both
  // still outside one turn.
  const struct {
    double given, stored;
  } cases[] = {{-M_PI / 2, 3 * M_PI / 2}, {2 * M_PI, 0}, {5 * M_PI, 3 * M_PI}, {1.0, 1.0}, {-5 * M_PI, -3 * M_PI}};
  for (const auto &c : cases) {
    ASSERT_EQ(egrt_AxisSet(info_, 0, nullptr, EGRT_AXIS_LABELANGLES, c.given, 0.5, 0), 0);
    EXPECT_NEAR(info_->axes[0]->labelAngleA, c.stored, 1e-12) << c.given;
    // The second angle is stored as given.
    EXPECT_EQ(info_->axes[0]->labelAngleB, 0.5);
  }
}

TEST_F(EgrtInfoTest, AxisFailuresStopTheListWithTheirCodes) {
  info_ = egrt_InfoSet(nullptr, nullptr, 0);
  ErrorSlot err;
  // Keywords before the unknown 12 stay applied and those after it are not read. Unlike
  // egrt_InfoSet, the failure also shows in the return value.
  EXPECT_NE(egrt_AxisSet(info_, 0, &err, EGRT_AXIS_FULLGRID, 1, 12, EGRT_AXIS_INSIDETICLENGTH, 1.0, 0), 0);
  EXPECT_TRUE(Reported(err, "egrt_AxisSet", egrt::kAxisKeywordCode, "Invalid keyword option")) << Chain(err);
  EXPECT_EQ(info_->axes[0]->fullGrid, 1);
  EXPECT_EQ(info_->axes[0]->insideTicLength, 0.0);
  // A record has two axes, so 2 is the first index past the end.
  EXPECT_NE(egrt_AxisSet(info_, 2, &err, EGRT_AXIS_FULLGRID, 1, 0), 0);
  EXPECT_TRUE(Reported(err, "egrt_AxisSet", egrt::kAxisArgumentCode, "Invalid axis"));
  EXPECT_NE(egrt_AxisSet(nullptr, 0, nullptr, EGRT_AXIS_FULLGRID, 1, 0), 0);
  // A refused format leaves the values set and the labels as they were.
  ASSERT_EQ(egrt_AxisSet(info_, 0, &err, EGRT_AXIS_REGULARVALUES, 2, 1.0, 1.0, "%g", 0), 0);
  EXPECT_NE(egrt_AxisSet(info_, 0, &err, EGRT_AXIS_REGULARVALUES, 2, 5.0, 1.0, "%n", 0), 0);
  EXPECT_TRUE(Reported(err, "egrt_AxisSet", egrt::kRegularLabelsCode, "Error creating string list"));
  // The new values now stand beside the labels of the old ones, so after this failure a caller
  // must not pair them.
  EXPECT_EQ(Values(0), (std::vector<double>{5, 6}));
  EXPECT_EQ(Labels(0), (std::vector<std::string>{"1", "2"}));

  // The heap's failures give the keyword's own report.
  SweepAllocationFailures(
      [&](Eerr_ErrorReport **e, Failing kind) {
        const bool ok = egrt_AxisSet(info_, 1, e, EGRT_AXIS_REGULARVALUES, 3, 0.0, 2.0, "%g", 0) == 0;
        // A heap failure may strike while the values or the labels are made, so either code is
        // accepted. Other kinds of failure are not held to these codes.
        if (!ok && kind == Failing::Heap && (*e)->code != egrt::kRegularValuesCode) {
          EXPECT_EQ((*e)->code, egrt::kRegularLabelsCode);
        }
        return ok;
      },
      SweepOptions{.steadyHeap = false});
}

TEST_F(EgrtInfoTest, ARefusedValuesKeywordKeepsTheCountOfTheValuesHeld) {
  // The count is what the renderer reads values by: a keyword that sets no values must leave the
  // count of the values the axis still holds.
  info_ = egrt_InfoSet(nullptr, nullptr, 0);
  const double given[] = {1, 2};
  ASSERT_EQ(egrt_AxisSet(info_, 0, nullptr, EGRT_AXIS_VALUES, 2, given, 0), 0);
  // Each case carries its call as a function, so the loop can run it against a fresh error slot.
  struct Case {
    const char *what;
    std::function<int32_t(Eerr_ErrorReport **)> set;
    int32_t code;
  };
  // Each case asks for a count other than the 2 held, so a count stored before the values are
  // secured would show.
  const Case cases[] = {
      {"values without an array", [&](Eerr_ErrorReport **e) { return egrt_AxisSet(info_, 0, e, EGRT_AXIS_VALUES, 5, nullptr, 0); },
       egrt::kValuesCode},
      {"more regular values than a block holds",
       [&](Eerr_ErrorReport **e) { return egrt_AxisSet(info_, 0, e, EGRT_AXIS_REGULARVALUES, INT32_MAX, 0.0, 1.0, nullptr, 0); },
       egrt::kRegularValuesCode},
      {"regular values the heap refuses",
       [&](Eerr_ErrorReport **e) {
         // Local to the lambda, so its lifetime ends with the call, before the checks in the loop
         // run.
         FailAllocation fail(1);
         return egrt_AxisSet(info_, 0, e, EGRT_AXIS_REGULARVALUES, 7, 0.0, 1.0, nullptr, 0);
       },
       egrt::kRegularValuesCode},
      {"explicit values the heap refuses",
       [&](Eerr_ErrorReport **e) {
         const double more[] = {1, 2, 3, 4};
         FailAllocation fail(1);
         return egrt_AxisSet(info_, 0, e, EGRT_AXIS_VALUES, 4, more, 0);
       },
       egrt::kValuesCode},
  };
  // The cases share one record, so each must leave it intact for the next.
  for (const Case &c : cases) {
    ErrorSlot err;
    EXPECT_NE(c.set(&err), 0) << c.what;
    EXPECT_TRUE(Reported(err, "egrt_AxisSet", c.code, "Memory allocation error")) << c.what << Chain(err);
    EXPECT_EQ(info_->axes[0]->count, 2) << c.what;
    EXPECT_EQ(Values(0), (std::vector<double>{1, 2})) << c.what;
  }
}

TEST_F(EgrtInfoTest, FreesTakeWhatTheEngineHandsOut) {
  // A record set by one keyword only frees cleanly (the heap check of the fixture).
  egrt_InfoFree(egrt_InfoSet(nullptr, nullptr, EGRT_INFO_DRAWNEATLINE, 1, 0), nullptr);
  egrt_InfoFree(nullptr, nullptr);
  egrt_GridTicsFree(nullptr, nullptr);
  egrt_LabelsFree(nullptr, nullptr);

  // The list stores pointers, so the element size is that of a pointer and edlm_Add is given the
  // address of one.
  Edlm_List *lines = edlm_InitList(sizeof(Efga_CoordinateBlock *), 8, nullptr);
  Efga_CoordinateBlock *block = efga_BaseCoordBlockCreate(2, 3, 2, EGDA_TYPE_F64, nullptr);
  edlm_Add(lines, &block, nullptr);
  // Takes the block along with the list; the test frees neither itself.
  egrt_GridTicsFree(lines, nullptr);
  Edlm_List *labels = edlm_InitList(sizeof(Egrt_Label *), 8, nullptr);
  // The memory is not cleared and only text is set, so egrt_LabelsFree can rely on no other field
  // of the label.
  auto *label = static_cast<Egrt_Label *>(emsc_HeapMalloc(sizeof(Egrt_Label)));
  label->text = estr_Duplicate("1000");
  edlm_Add(labels, &label, nullptr);
  egrt_LabelsFree(labels, nullptr);
}

TEST_F(EgrtInfoTest, PrintersWriteTheirForms) {
  CapturedOutput out;
  Evec_Bbox *box = evec_BboxCreate(nullptr);
  taviron::lower::PointView corners(*box);
  // Row 0 holds the minimum corner and row 1 the maximum.
  corners.Set(0, 1, 2);
  corners.Set(1, 3, 4);
  PrintBbox(box);
  EXPECT_EQ(out.Out(), "xmin =          1,\txmax =          3\nymin =          2,\tymax =          4\n");
  // The comparisons are exact, so the captured text is emptied before each printer.
  out.Clear();
  // The block lives on the stack and borrows the box as its only part, so it must not go to
  // efga_CoordBlockDelete; the box is freed once, at the end.
  Efga_CoordinateBlock block{2, 0, 1, nullptr};
  Egda_BaseData *part = box;
  block.parts = &part;
  PrintCblock(&block);
  EXPECT_EQ(out.Out(), "Matrix 0:\n         1\t         2\n         3\t         4\n");
  out.Clear();
  char text[] = "20";
  const Egrt_Label label{1.5, 2, EGRT_RIGHT, EGRT_YCENTER, 0.5, text};
  PrintLabel(&label);
  EXPECT_EQ(out.Out(), "text = 20\nx = 1.5, y = 2, angle = 0.5\nxAlign = EGRT_RIGHT, yAlign = EGRT_YCENTER\n\n");
  evec_BboxDelete(box, nullptr);
}

} // namespace
