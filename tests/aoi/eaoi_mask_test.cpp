#include <cmath>
#include <string>
#include <vector>

#include "aoi_testing.h"
#include "efga_rasterise.h"
#include "egda_pixel.h"
#include "ownership.h"

using namespace taviron::testing;

namespace {

using Matrix = taviron::lower::Owned<Egda_BaseData, egda_BaseDataDelete>;
using MaskPtr = taviron::lower::Owned<Eaoi_AoiMask, eaoi_AoiMaskDelete>;
using Context = taviron::lower::Owned<Eaoi_AoiInit, eaoi_AoiInitDestroy>;

class AoiMaskTest : public AoiTest {
protected:
  void TearDown() override {
    eaoi_RenderHistoryClear(nullptr);
    AoiTest::TearDown();
  }
  // A new AOI of the operation holding copies of the members (which are freed).
  static Eaoi_AreaOfInterest *Aoi(int32_t operation, std::initializer_list<Eaoi_AoiObject *> members) {
    Eaoi_AreaOfInterest *area = eaoi_AreaOfInterestCreate(operation, nullptr);
    for (Eaoi_AoiObject *member : members) {
      ErrorSlot err;
      EXPECT_EQ(0, eaoi_AddAoiObject(area, member, &err)) << Chain(err);
      eaoi_AoiObjectDelete(member, nullptr);
    }
    return area;
  }
  // The mask of the window (columns x0.., rows y0..) of a grid without map information, as text
  // rows of '#' and '.'.
  static std::vector<std::string> Render(Eaoi_AreaOfInterest *area, Eaoi_AoiInit *context, int32_t x0, int32_t y0,
                                         int32_t width, int32_t height) {
    const double origin[2] = {double(x0), double(y0)};
    const double cell[2] = {1, 1};
    ErrorSlot err;
    MaskPtr mask(eaoi_AoiMaskCreate(width, height, context->mapInfo ? cell : nullptr, origin, &err));
    EXPECT_TRUE(mask) << Chain(err);
    EXPECT_EQ(0, eaoi_AoiRender(area, mask.get(), width, height, context, nullptr, &err)) << Chain(err);
    return Text(*mask->pixels);
  }
  static std::vector<std::string> Text(const Egda_BaseData &m) {
    std::vector<std::string> rows;
    for (int32_t r = 0; r < m.rows; ++r) {
      std::string row;
      for (int32_t c = 0; c < m.columns; ++c) row += taviron::lower::At<uint8_t>(m, r, c) ? '#' : '.';
      rows.push_back(row);
    }
    return rows;
  }
  static int Count(const std::vector<std::string> &rows) {
    int n = 0;
    for (const auto &row : rows)
      for (char c : row) n += c == '#';
    return n;
  }
};



TEST_F(AoiMaskTest, UnionOfDisjointSquares) {
  // Columns 2..6, rows 2..6 and columns 14..18, rows 12..16 (y is -row without map information).
  Eaoi_AreaOfInterest *area = Aoi(EAOI_UNION, {Square(2, -6, 4), Square(14, -16, 4)});
  ErrorSlot err;
  Context context(eaoi_AoiInitCreate(area, nullptr, nullptr, nullptr, &err));
  ASSERT_TRUE(context) << Chain(err);
  EXPECT_EQ(context.get(), area->renderContext);
  const std::vector<std::string> first = {"#####.", "#####.", "#####.", "#####.", "#####.", "......"};
  EXPECT_EQ(first, Render(area, context.get(), 2, 2, 6, 6));
  EXPECT_EQ(0, Count(Render(area, context.get(), 8, 6, 5, 5))); // between them
  const auto second = Render(area, context.get(), 12, 10, 8, 8);
  EXPECT_EQ(25, Count(second));
  EXPECT_EQ("..#####.", second[2]);
  EXPECT_EQ("........", second[0]);
  // Without the history the same rectangles are computed for each window.
  eaoi_SetRenderingHistory(0);
  EXPECT_EQ(second, Render(area, context.get(), 12, 10, 8, 8));
  eaoi_SetRenderingHistory(1);
  eaoi_AreaOfInterestDelete(area, nullptr);
}

TEST_F(AoiMaskTest, IntersectionWithAVectorMember) {
  for (const bool last : {false, true}) {
    SCOPED_TRACE(last ? "vector member last" : "vector member second");
    Eaoi_AoiObject *vector = eaoi_VectorAoiObjectCreate("v", nullptr, EVEC_POLYGON_LAYER, nullptr, nullptr, nullptr);
    Eaoi_AreaOfInterest *area = last ? Aoi(EAOI_INTERSECTION, {Square(2, -6, 4), Square(0, -8, 5), vector})
                                     : Aoi(EAOI_INTERSECTION, {Square(2, -6, 4), vector, Square(0, -8, 5)});
    ErrorSlot err;
    Context context(eaoi_AoiInitCreate(area, nullptr, nullptr, nullptr, &err));
    ASSERT_TRUE(context) << Chain(err);
    // The squares alone overlap in columns 2..5 and rows 3..6.
    const auto mask = Render(area, context.get(), 0, 0, 10, 10);
    EXPECT_EQ(0, Count(mask));
    eaoi_AreaOfInterestDelete(area, nullptr);
  }
}

TEST_F(AoiMaskTest, MaskWithoutOriginIsRefusedBeforeWriting) {
  Eaoi_AreaOfInterest *area = Aoi(EAOI_UNION, {Square(0, -4, 4)});
  ErrorSlot err;
  Context context(eaoi_AoiInitCreate(area, nullptr, nullptr, nullptr, &err));
  ASSERT_TRUE(context) << Chain(err);
  Matrix rect(eimg_PixelRectCreate(4, 4, EGDA_TYPE_U8, nullptr));
  egda_BaseDataSetScalar(rect.get(), 7, 0, 0, nullptr);
  MaskPtr mask(eaoi_AoiMaskDerive(4, 4, nullptr, nullptr, rect.get(), &err));
  ASSERT_TRUE(mask) << Chain(err);
  EXPECT_EQ(-1, eaoi_AoiRender(area, mask.get(), 4, 4, context.get(), nullptr, &err));
  EXPECT_TRUE(Reported(err, "eaoi_AoiRender", 2, "The origin (or cell size) is not set!")) << Chain(err);
  for (int32_t r = 0; r < 4; ++r)
    for (int32_t k = 0; k < 4; ++k) EXPECT_EQ(7, taviron::lower::At<uint8_t>(*rect, r, k));
  eaoi_AreaOfInterestDelete(area, nullptr);
}

TEST_F(AoiMaskTest, ThinWindowsFillTheirRow) {
  Eaoi_AreaOfInterest *area = Aoi(EAOI_UNION, {Square(2, -6, 4)});
  ErrorSlot err;
  Context context(eaoi_AoiInitCreate(area, nullptr, nullptr, nullptr, &err));
  ASSERT_TRUE(context) << Chain(err);
  const auto whole = Render(area, context.get(), 0, 0, 10, 10);
  for (int32_t row = 0; row < 10; ++row) {
    SCOPED_TRACE(row);
    EXPECT_EQ(std::vector<std::string>{whole[size_t(row)]}, Render(area, context.get(), 0, row, 10, 1));
  }
  for (int32_t column = 0; column < 10; ++column) {
    SCOPED_TRACE(column);
    const auto strip = Render(area, context.get(), column, 0, 1, 10);
    for (int32_t row = 0; row < 10; ++row) EXPECT_EQ(whole[size_t(row)][size_t(column)], strip[size_t(row)][0]);
  }
  eaoi_AreaOfInterestDelete(area, nullptr);
}

} // namespace
