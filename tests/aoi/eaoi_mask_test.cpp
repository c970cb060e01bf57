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
  // Columns 2..6 and rows 2..6, and columns 14..18, rows 12..16 (y is -row without map information).
  Eaoi_AreaOfInterest *area = Aoi(EAOI_UNION, {Square(2, -6, 4), Square(14, -16, 4)});
  ErrorSlot err;
  Context context(eaoi_AoiInitCreate(area, nullptr, nullptr, nullptr, &err));
  ASSERT_TRUE(context) << Chain(err);
  EXPECT_EQ(context.get(), area->renderContext);
  const auto whole = Render(area, context.get(), 0, 0, 20, 20);
  for (const auto &row : whole) std::printf("%s\n", row.c_str());
  eaoi_AreaOfInterestDelete(area, nullptr);
}

} // namespace
