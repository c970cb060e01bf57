// The grid/tick engine's rendering: neat line, tics by side, full, broken and crossed grid lines,
// tick labels and internal labels, on a 100 x 100 paper frame over a map ten times larger.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "egda_points.h"
#include "egrt.h"
#include "gridtic_testing.h"
#include "owned_records.h"
#include "ownership.h"
#include "taviron_testing.h"

namespace {

using namespace taviron::testing;
namespace lower = taviron::lower;

using taviron::annotation::testing::Matrix;
using taviron::annotation::testing::Points;

// The frame from (0, 0) to (100, 100), counter-clockwise from the left side: sides 0 and 2 left
// and right, 1 and 3 bottom and top.
Efga_CoordinateBlock *Frame() {
  const std::vector<Points> sides = {
      {{0, 100}, {0, 0}}, {{0, 0}, {100, 0}}, {{100, 0}, {100, 100}}, {{100, 100}, {0, 100}}};
  Efga_CoordinateBlock *block = efga_CoordBlockPtrCreate(4, nullptr);
  for (int32_t k = 0; k < 4; ++k) block->parts[k] = Matrix(sides[static_cast<std::size_t>(k)]);
  return block;
}

// A label box of 2 units a character by 3, placed by the alignments (the angle is not turned).
Evec_Bbox *TestBox(const Egrt_Label *label, void *width, Eerr_ErrorReport **) {
  const double w = *static_cast<double *>(width) * static_cast<double>(std::strlen(label->text)), h = 3;
  const double x0 = label->x - w * label->xAlign / 2, y0 = label->y - h * (2 - label->yAlign) / 2;
  Evec_Bbox *box = evec_BboxCreate(nullptr);
  lower::PointView(*box).Set(0, x0, y0);
  lower::PointView(*box).Set(1, x0 + w, y0 + h);
  return box;
}

struct Drawing {
  std::vector<std::vector<Points>> items; // one per block
  std::vector<Egrt_Label> labels;         // texts copied into texts
  std::vector<std::string> texts;
};

class EgrtRenderTest : public FolderTest {
protected:
  void SetUp() override {
    FolderTest::SetUp();
    frame_.reset(Frame());
    toPaper_.reset(exfr_XFormCreateUsingCoeffs(0.1, 0, 0, 0, 0.1, 0, nullptr));
    toMap_.reset(exfr_XFormCreateUsingCoeffs(10, 0, 0, 0, 10, 0, nullptr));
    info_ = egrt_InfoSet(nullptr, nullptr, EGRT_INFO_LABELOFFSET, 1.0, EGRT_INFO_LABELBBOXFUNC, &TestBox, &width_, 0);
  }
  void TearDown() override {
    egrt_InfoFree(info_, nullptr);
    toPaper_.reset();
    toMap_.reset();
    frame_.reset();
    FolderTest::TearDown();
  }
  // Renders and copies out what was drawn; the lists are freed.
  bool Render(Drawing &out, ErrorSlot &err) {
    Edlm_List *labels = nullptr;
    Edlm_List *lines = egrt_GridTicsRender(frame_.get(), toPaper_.get(), toMap_.get(), info_, 0.01, &labels, &err);
    if (!lines) return false;
    for (int32_t i = 0; i < edlm_CountList(lines, nullptr); ++i) {
      Efga_CoordinateBlock *block = nullptr;
      edlm_Element(lines, i, &block, nullptr);
      std::vector<Points> parts;
      for (int32_t p = 0; p < block->count; ++p) {
        Points points;
        const lower::PointView view(*block->parts[p]);
        for (int32_t j = 0; j < view.n; ++j) points.emplace_back(view.X(j), view.Y(j));
        parts.push_back(points);
      }
      out.items.push_back(parts);
    }
    for (int32_t i = 0; i < edlm_CountList(labels, nullptr); ++i) {
      Egrt_Label *label = nullptr;
      edlm_Element(labels, i, &label, nullptr);
      out.labels.push_back(*label);
      out.texts.emplace_back(label->text);
      out.labels.back().text = nullptr;
    }
    egrt_GridTicsFree(lines, nullptr);
    egrt_LabelsFree(labels, nullptr);
    return true;
  }
  void Values(int32_t axis, int32_t count, double first, double step, const char *format = "%.0f") {
    ASSERT_EQ(egrt_AxisSet(info_, axis, nullptr, EGRT_AXIS_REGULARVALUES, count, first, step, format, 0), 0);
  }

  lower::CoordBlockPtr frame_;
  lower::XFormPtr toPaper_, toMap_;
  Egrt_Info *info_ = nullptr;
  double width_ = 2;
};

bool Near(double a, double b) { return std::fabs(a - b) < 1e-9; }

TEST_F(EgrtRenderTest, NeatlineComesFirstAndClipsTheGrid) {
  Values(0, 3, 250, 250);
  ASSERT_EQ(egrt_AxisSet(info_, 0, nullptr, EGRT_AXIS_FULLGRID, 1, 0), 0);
  egrt_InfoSet(info_, nullptr, EGRT_INFO_NEATLINEOFFSET, 5.0, 0);
  for (int32_t drawn : {1, 0}) {
    SCOPED_TRACE(drawn);
    egrt_InfoSet(info_, nullptr, EGRT_INFO_DRAWNEATLINE, drawn, 0);
    Drawing d;
    ErrorSlot err;
    ASSERT_TRUE(Render(d, err)) << Chain(err);
    ASSERT_EQ(d.items.size(), drawn ? 4u : 3u);
    if (drawn) {
      ASSERT_EQ(d.items[0].size(), 4u);
      EXPECT_TRUE(Near(d.items[0][1][0].first, 5) && Near(d.items[0][1][0].second, 5)); // moved inward
    }
    // Vertical grid lines at x = 25, 50, 75, clipped to the moved neat line or to the frame.
    const double low = drawn ? 5 : 0, high = drawn ? 95 : 100;
    for (std::size_t i = drawn; i < d.items.size(); ++i) {
      ASSERT_EQ(d.items[i].size(), 1u);
      const Points &line = d.items[i][0];
      ASSERT_EQ(line.size(), 2u);
      EXPECT_TRUE(Near(line[0].first, 25.0 * static_cast<double>(i + 1 - drawn)));
      EXPECT_TRUE(Near(line[0].second, low) && Near(line[1].second, high)) << line[0].second << " " << line[1].second;
    }
  }
}

// A frame turned against the grid: the vertical grid lines cross every side.
TEST_F(EgrtRenderTest, OutsideTicsFollowSideParityInsideTicsEverySide) {
  const double c = std::cos(0.5), s = std::sin(0.5);
  // Map to paper: turned by 0.5 about the frame's centre, scaled by 0.1.
  toPaper_.reset(exfr_XFormCreateUsingCoeffs(0.1 * c, -0.1 * s, 50 - 50 * c + 50 * s, 0.1 * s, 0.1 * c,
                                             50 - 50 * s - 50 * c, nullptr));
  toMap_.reset(exfr_XFormInvert(toPaper_.get(), nullptr, nullptr));
  Values(0, 9, 100, 100);
  ASSERT_EQ(egrt_AxisSet(info_, 0, nullptr, EGRT_AXIS_OUTSIDETICLENGTH, 2.0, EGRT_AXIS_INSIDETICLENGTH, 1.0, 0), 0);
  for (int32_t allSides : {0, 1}) {
    SCOPED_TRACE(allSides);
    egrt_InfoSet(info_, nullptr, EGRT_INFO_ALLSIDES, allSides, 0);
    Drawing d;
    ErrorSlot err;
    ASSERT_TRUE(Render(d, err)) << Chain(err);
    // Sides by where a tic starts: 0 left, 1 bottom, 2 right, 3 top.
    bool outside[4] = {}, inside[4] = {};
    for (const auto &item : d.items) {
      ASSERT_EQ(item.size(), 1u);
      const Points &tic = item[0];
      ASSERT_EQ(tic.size(), 2u);
      const auto [x, y] = tic[0];
      const int side = Near(x, 0) ? 0 : Near(y, 0) ? 1 : Near(x, 100) ? 2 : 3;
      const bool in = tic[1].first > 0 && tic[1].first < 100 && tic[1].second > 0 && tic[1].second < 100;
      const double length = std::hypot(tic[1].first - x, tic[1].second - y);
      EXPECT_NEAR(length, in ? 1.0 : 2.0, 1e-9);
      // Along the grid line: turned by 0.5 from the paper's y axis.
      EXPECT_NEAR(std::fabs((tic[1].first - x) * c + (tic[1].second - y) * s), 0, 1e-9);
      (in ? inside : outside)[side] = true;
    }
    for (int side = 0; side < 4; ++side) {
      EXPECT_TRUE(inside[side]) << side;
      EXPECT_EQ(outside[side], allSides || side % 2 == 1) << side;
    }
    // Labels follow the outside tics' sides.
    for (const Egrt_Label &label : d.labels) {
      const bool leftOrRight = label.x < 0 || label.x > 100;
      const bool belowOrAbove = label.y < 0 || label.y > 100;
      if (!allSides) {
        EXPECT_TRUE(belowOrAbove || !leftOrRight) << label.x << " " << label.y;
      }
    }
    EXPECT_FALSE(d.labels.empty());
  }
}

TEST_F(EgrtRenderTest, CrossesWhereGridLinesMeet) {
  Values(0, 2, 400, 200);
  Values(1, 3, 200, 300);
  ASSERT_EQ(egrt_AxisSet(info_, 0, nullptr, EGRT_AXIS_CROSSTICLENGTH, 4.0, 0), 0);
  Drawing d;
  ErrorSlot err;
  ASSERT_TRUE(Render(d, err)) << Chain(err);
  // One vertical arm, 4 long, at each of the six intersections, in value order.
  ASSERT_EQ(d.items.size(), 6u);
  for (std::size_t i = 0; i < 6; ++i) {
    const Points &arm = d.items[i][0];
    const double x = 40 + 20 * static_cast<double>(i / 3), y = 20 + 30 * static_cast<double>(i % 3);
    EXPECT_TRUE(Near(arm[0].first, x) && Near(arm[0].second, y - 2) && Near(arm[1].second, y + 2)) << i;
  }
}

TEST_F(EgrtRenderTest, BrokenLinesLeaveGapsForInternalLabels) {
  // Ten horizontal lines (axis 1), y = 5, 15, ..., 95; two labels on every vertical line.
  egrt_InfoSet(info_, nullptr, EGRT_INFO_DRAWNEATLINE, 0, 0);
  const double xs[] = {25, 75};
  const double values[] = {250, 750};
  Estr_StringList *texts = estr_StringListAppend(estr_StringListAppend(nullptr, "1234567", nullptr), "12345", nullptr);
  ASSERT_EQ(egrt_AxisSet(info_, 0, nullptr, EGRT_AXIS_VALUES, 2, values, EGRT_AXIS_LABELS, texts, EGRT_AXIS_FULLGRID,
                         1, EGRT_AXIS_INTERNALLABELS, 2, 4.0, 0),
            0);
  estr_StringListDelete(texts, nullptr);
  Values(1, 10, 50, 100, nullptr);
  Drawing d;
  ErrorSlot err;
  ASSERT_TRUE(Render(d, err)) << Chain(err);
  EXPECT_EQ(info_->axes[0]->internalLabelCount, 2);
  // Pairs 2 and 6: gaps around y = 30 and y = 70 (the middles of lines 2, 3 and 6, 7); no full line.
  std::vector<Points> pieces;
  for (const auto &item : d.items) pieces.push_back(item[0]);
  ASSERT_EQ(pieces.size(), 6u);
  for (std::size_t i = 0; i < 6; ++i) {
    const std::size_t stretch = i / 2, line = i % 2;
    const double from[] = {0, 32, 72}, to[] = {28, 68, 100};
    EXPECT_TRUE(Near(pieces[i][0].first, xs[line])) << i;
    EXPECT_TRUE(Near(pieces[i][0].second, from[stretch]) && Near(pieces[i].back().second, to[stretch]))
        << i << ": " << pieces[i][0].second << " to " << pieces[i].back().second;
  }
  // The tick labels of the full grid below and above, then the internal labels: at the gaps,
  // centred, their short texts by line.
  ASSERT_EQ(d.labels.size(), 8u);
  EXPECT_EQ(d.texts[0], "1234567");
  const char *short_[] = {"34", "12"};
  for (std::size_t i = 0; i < 4; ++i) {
    const Egrt_Label &label = d.labels[4 + i];
    EXPECT_TRUE(Near(label.x, xs[i % 2]) && Near(label.y, i < 2 ? 30 : 70)) << i;
    EXPECT_EQ(label.xAlign, EGRT_XCENTER);
    EXPECT_EQ(label.yAlign, EGRT_YCENTER);
    EXPECT_EQ(d.texts[4 + i], short_[i % 2]);
  }
}

// More internal labels than pairs of lines, up to the largest count, break the lines as one label
// between every pair does.
TEST_F(EgrtRenderTest, InternalLabelsBeyondThePairsTakeOnePerPair) {
  egrt_InfoSet(info_, nullptr, EGRT_INFO_DRAWNEATLINE, 0, 0);
  Values(0, 2, 250, 500);
  Values(1, 10, 50, 100, nullptr);
  const auto render = [&](int32_t count, Drawing &d) {
    ASSERT_EQ(egrt_AxisSet(info_, 0, nullptr, EGRT_AXIS_FULLGRID, 1, EGRT_AXIS_INTERNALLABELS, count, 4.0, 0), 0);
    ErrorSlot err;
    ASSERT_TRUE(Render(d, err)) << Chain(err);
  };
  Drawing perPair;
  render(10, perPair);
  const int32_t pairs = info_->axes[0]->internalLabelCount;
  ASSERT_GT(pairs, 0);
  for (int32_t count : {11, 1000, INT32_MAX}) {
    SCOPED_TRACE(count);
    Drawing d;
    render(count, d);
    EXPECT_EQ(info_->axes[0]->internalLabelCount, pairs);
    EXPECT_EQ(d.items, perPair.items);
    EXPECT_EQ(d.texts, perPair.texts);
  }
}

TEST_F(EgrtRenderTest, InternalLabelTextsOfShortLabels) {
  egrt_InfoSet(info_, nullptr, EGRT_INFO_DRAWNEATLINE, 0, 0);
  const double values[] = {200, 400, 600, 800};
  Estr_StringList *texts = nullptr;
  for (const char *t : {"1234", "123", "", "9876543"}) texts = estr_StringListAppend(texts, t, nullptr);
  ASSERT_EQ(egrt_AxisSet(info_, 0, nullptr, EGRT_AXIS_VALUES, 4, values, EGRT_AXIS_LABELS, texts,
                         EGRT_AXIS_INTERNALLABELS, 1, 2.0, 0),
            0);
  estr_StringListDelete(texts, nullptr);
  Values(1, 3, 200, 300, nullptr);
  Drawing d;
  ErrorSlot err;
  ASSERT_TRUE(Render(d, err)) << Chain(err);
  EXPECT_EQ(d.texts, (std::vector<std::string>{"01", "00", "00", "76"}));
}

TEST_F(EgrtRenderTest, TickLabelsWithoutTextOrOverlappingAreDropped) {
  const double values[] = {300, 340, 700};
  Estr_StringList *texts = nullptr;
  for (const char *t : {"30", "34", ""}) texts = estr_StringListAppend(texts, t, nullptr);
  ASSERT_EQ(egrt_AxisSet(info_, 0, nullptr, EGRT_AXIS_VALUES, 3, values, EGRT_AXIS_LABELS, texts,
                         EGRT_AXIS_OUTSIDETICLENGTH, 1.0, 0),
            0);
  estr_StringListDelete(texts, nullptr);
  Drawing d;
  ErrorSlot err;
  ASSERT_TRUE(Render(d, err)) << Chain(err);
  // Boxes 4 wide: "34" at x = 34 overlaps "30" at x = 30 on both sides; the empty label is not
  // drawn. Below the frame the text hangs from its anchor, above it stands on it.
  ASSERT_EQ(d.labels.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(d.texts[i], "30");
    EXPECT_TRUE(Near(d.labels[i].x, 30));
    EXPECT_EQ(d.labels[i].xAlign, EGRT_XCENTER);
  }
  EXPECT_TRUE(Near(d.labels[0].y, -2));
  EXPECT_EQ(d.labels[0].yAlign, EGRT_TOP);
  EXPECT_TRUE(Near(d.labels[1].y, 102));
  EXPECT_EQ(d.labels[1].yAlign, EGRT_BOTTOM);
  // Narrow boxes no longer meet: both labels stay on each side.
  width_ = 0.5;
  Drawing narrow;
  ASSERT_TRUE(Render(narrow, err)) << Chain(err);
  EXPECT_EQ(narrow.texts, (std::vector<std::string>{"30", "34", "30", "34"}));
}

TEST_F(EgrtRenderTest, ARenderingThatRunsOutOfMemoryLeavesNothing) {
  egrt_InfoSet(info_, nullptr, EGRT_INFO_DRAWNEATLINE, 1, EGRT_INFO_NEATLINEOFFSET, 1.0, 0);
  Values(0, 3, 250, 250);
  Values(1, 4, 200, 200);
  ASSERT_EQ(egrt_AxisSet(info_, 0, nullptr, EGRT_AXIS_OUTSIDETICLENGTH, 1.0, EGRT_AXIS_INSIDETICLENGTH, 1.0,
                         EGRT_AXIS_INTERNALLABELS, 1, 2.0, 0),
            0);
  ASSERT_EQ(egrt_AxisSet(info_, 1, nullptr, EGRT_AXIS_CROSSTICLENGTH, 2.0, 0), 0);
  Edlm_List *lines = nullptr, *labels = nullptr;
  SweepAllocationFailures(
      [&](Eerr_ErrorReport **e) {
        info_->axes[0]->internalLabelCount = 1; // a rendering leaves the pairs it used here
        lines = egrt_GridTicsRender(frame_.get(), toPaper_.get(), toMap_.get(), info_, 0.01, &labels, e);
        return lines != nullptr;
      },
      [&] {
        egrt_GridTicsFree(lines, nullptr);
        egrt_LabelsFree(labels, nullptr);
      },
      SweepOptions{.newStride = 3});
}

TEST_F(EgrtRenderTest, RefusesWhatItCannotDraw) {
  Values(0, 2, 300, 300);
  ASSERT_EQ(egrt_AxisSet(info_, 0, nullptr, EGRT_AXIS_OUTSIDETICLENGTH, 1.0, 0), 0);
  // Labels need a box function.
  egrt_InfoSet(info_, nullptr, EGRT_INFO_LABELBBOXFUNC, nullptr, nullptr, 0);
  Drawing d;
  ErrorSlot err;
  EXPECT_FALSE(Render(d, err));
  EXPECT_TRUE(Reported(err, "egrt_GridTicsRender", 964, "Error rendering labels")) << Chain(err);
  // A frame of three sides, or a side of one point.
  egrt_InfoSet(info_, nullptr, EGRT_INFO_LABELBBOXFUNC, &TestBox, &width_, 0);
  Edlm_List *labels = nullptr;
  egda_BaseDataDelete(frame_->parts[3], nullptr);
  frame_->parts[3] = Matrix({{100, 100}});
  EXPECT_FALSE(egrt_GridTicsRender(frame_.get(), toPaper_.get(), toMap_.get(), info_, 0.01, &labels, &err));
  EXPECT_TRUE(Reported(err, "egrt_GridTicsRender", 715, "Invalid frame outline or grid description"));
  frame_->count = 3;
  EXPECT_FALSE(egrt_GridTicsRender(frame_.get(), toPaper_.get(), toMap_.get(), info_, 0.01, &labels, nullptr));
  frame_->count = 4;
  EXPECT_EQ(labels, nullptr);
}

TEST_F(EgrtRenderTest, NumbersWithoutAFiniteValueAreRefused) {
  // A fresh description with a neat line, tics and labels, and a fresh frame: it renders.
  const auto fresh = [&] {
    egrt_InfoFree(info_, nullptr);
    info_ = egrt_InfoSet(nullptr, nullptr, EGRT_INFO_LABELOFFSET, 1.0, EGRT_INFO_LABELBBOXFUNC, &TestBox, &width_,
                         EGRT_INFO_DRAWNEATLINE, 1, EGRT_INFO_NEATLINEOFFSET, 1.0, 0);
    Values(0, 3, 250, 250);
    Values(1, 3, 250, 250);
    frame_.reset(Frame());
  };
  fresh();
  Drawing drawn;
  ErrorSlot err;
  ASSERT_TRUE(Render(drawn, err)) << Chain(err);
  struct Case {
    const char *what;
    std::function<void(double)> spoil;
  } const cases[] = {
      {"neat line offset", [&](double v) { info_->neatlineOffset = v; }},
      {"label offset", [&](double v) { info_->labelOffset = v; }},
      {"outside tic length", [&](double v) { info_->axes[0]->outsideTicLength = v; }},
      {"cross tic length", [&](double v) { info_->axes[1]->crossTicLength = v; }},
      {"gap of internal labels", [&](double v) { info_->axes[0]->gapLength = v; }},
      {"grid value", [&](double v) { info_->axes[1]->values[1] = v; }},
      {"frame corner", [&](double v) { lower::PointView(*frame_->parts[2]).Set(0, v, 0); }},
  };
  for (const Case &c : cases) {
    for (double bad : {NAN, INFINITY}) {
      SCOPED_TRACE(c.what);
      fresh();
      c.spoil(bad);
      Drawing d;
      EXPECT_FALSE(Render(d, err)) << bad;
      EXPECT_TRUE(Reported(err, "egrt_GridTicsRender", 715, "Invalid frame outline or grid description")) << Chain(err);
    }
  }
}

} // namespace
