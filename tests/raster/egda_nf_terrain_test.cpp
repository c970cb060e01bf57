// The terrain kernels over planes whose slope and facing are known, flat ground, the masked path
// and windows that do not hold the 3 x 3 cells.
#include <cmath>
#include <vector>

#include "focal_case.h"
#include "taviron_testing.h"

namespace {

using taviron::testing::ErrorSlot;
using taviron::testing::Focal;
using taviron::testing::FocalKernel;
using taviron::testing::KernelNamed;

// A 3 x 4 output over heights z(r, c) (border included), the kernel's options standard but for
// those given; returns output element (1, 1).
struct Surface {
  Surface(const char *kernel, double (*z)(int32_t r, int32_t c), Egda_Window window = {3, 3, -1, -1})
      : k(KernelNamed(kernel)), f(EGDA_TYPE_F64, 3, 4, window) {
    // Coordinates are those of the output, so the border has negative indices. With the 3 x 3
    // window at (-1, -1), r runs from -1 to 3 and c from -1 to 4: 5 x 6 cells for a 3 x 4 output.
    for (int32_t r = window.y; r < 3 + window.height - 1 + window.y; ++r)
      for (int32_t c = window.x; c < 4 + window.width - 1 + window.x; ++c) f.In<double>(0, r, c) = z(r, c);
  }
  double Run(Eerr_ErrorReport **err) {
    // Options a test gives must be set before Run, since this step fills in the others. With the
    // usual window, element (1, 1) sees rows 0 to 2 and columns 0 to 2, clear of the border.
    f.Standard(k);
    f.Run(k.function, err);
    return f.Out<double>(0, 1, 1);
  }
  const FocalKernel &k;
  Focal f;
};

TEST(EgdaNfTerrain, PlanesAndFlatGround) {
  using Z = double (*)(int32_t, int32_t);
  const Z east = [](int32_t, int32_t c) { return double(c); };
  // Rows count southwards, so heights that grow with r rise to the south.
  const Z south = [](int32_t r, int32_t) { return double(r); };
  const Z north = [](int32_t r, int32_t) { return -double(r); };
  const Z west = [](int32_t, int32_t c) { return -double(c); };
  const Z steep = [](int32_t, int32_t c) { return 4.0 * c; };
  const Z flat = [](int32_t, int32_t) { return 12.5; };
  // Aspect is the way the ground faces, downhill, in degrees clockwise from north: a plane rising
  // to the east faces west, 270. Flat ground has no direction and gives 361, outside the circle. A
  // rise of 1 per cell is 100 percent or 45 degrees, but a rise of 4 gives 175 and not 400, so
  // percentages past 100 are compressed.
  const struct {
    const char *name, *kernel;
    Z z;
    double expected;
  } cases[] = {
      {"east: percent", "egda_NfPercentSlopeF64", east, 100.0},
      {"east: degrees", "egda_NfDegreeSlopeF64", east, 45.0},
      {"east: aspect", "egda_NfAspectF64", east, 270.0},
      {"south: aspect", "egda_NfAspectF64", south, 0.0},
      {"north: aspect", "egda_NfAspectF64", north, 180.0},
      {"west: aspect", "egda_NfAspectF64", west, 90.0},
      {"steep: percent", "egda_NfPercentSlopeF64", steep, 175.0},
      {"flat: percent", "egda_NfPercentSlopeF64", flat, 0.0},
      {"flat: degrees", "egda_NfDegreeSlopeF64", flat, 0.0},
      {"flat: aspect", "egda_NfAspectF64", flat, 361.0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Surface s(c.kernel, c.z);
    if (s.k.more.reals) {
      s.f.Double(0, 1.0); // cells of 1 x 1
      s.f.Double(1, 1.0);
    }
    ErrorSlot err;
    EXPECT_NEAR(s.Run(&err), c.expected, 1e-12);
    EXPECT_FALSE(err) << taviron::testing::Chain(err);
  }
}

TEST(EgdaNfTerrain, ReliefOfFlatGroundIsTheClampedUpLight) {
  // On flat ground only the upward part of the light counts. For 0.8 the result is (0.8 * 0.75 +
  // 0.25) * 200 = 170, where 0.75 is what the ambient 0.25 leaves. For -0.5 the light is clamped
  // to 0 and the ambient part alone remains, 50.
  const struct {
    double up, expected;
  } cases[] = {{0.8, (0.8 * 0.75 + 0.25) * 200}, {-0.5, 0.25 * 200}};
  for (const auto &c : cases) {
    Surface s("egda_NfReliefF64", [](int32_t, int32_t) { return 3.0; });
    // The sideways parts 0.3 and 0.4 are not zero, to show that they have no effect on level
    // ground.
    s.f.Reals(0, {0.3, 0.4, c.up});
    s.f.Reals(1, {30.0, 30.0, 1.0});
    s.f.Double(2, 0.25);
    s.f.Double(3, 200.0);
    ErrorSlot err;
    EXPECT_NEAR(s.Run(&err), c.expected, 1e-12);
    EXPECT_FALSE(err);
  }
  // Lit from the east above a plane rising to the east: darker than flat ground.
  Surface s("egda_NfReliefF64", [](int32_t, int32_t c) { return 6.0 * c; });
  s.f.Reals(0, {1.0, 0.0, 1.0});
  s.f.Reals(1, {1.0, 1.0, 1.0});
  // No ambient part and a scale of 1, so the result is the clamped light itself. The 36 below is
  // the rise of 12 across the block, summed over its three rows.
  s.f.Double(2, 0.0);
  s.f.Double(3, 1.0);
  ErrorSlot err;
  // gx = 36 / 6 = 6: (-6 + 1) / sqrt(37) < 0, clamped to 0.
  EXPECT_EQ(s.Run(&err), 0.0);
}

TEST(EgdaNfTerrain, MaskedPathWritesOnlyWhereTheWholeBlockIsUnmasked) {
  for (const char *kernel : {"egda_NfPercentSlopeF64", "egda_NfDegreeSlopeF64", "egda_NfAspectF64", "egda_NfReliefF64"}) {
    SCOPED_TRACE(kernel);
    Surface s(kernel, [](int32_t r, int32_t c) { return double(r * r + c); });
    s.f.Mask(0, 3) = 0; // beside (0, 2), (1, 2), (1, 3) and under (0, 3)
    // A filler that marks the elements the kernel leaves alone.
    for (int32_t r = 0; r < 3; ++r)
      for (int32_t c = 0; c < 4; ++c) s.f.Out<double>(0, r, c) = -1.0;
    ErrorSlot err;
    s.Run(&err);
    EXPECT_FALSE(err);
    for (int32_t r = 0; r < 3; ++r)
      for (int32_t c = 0; c < 4; ++c) {
        // The blocks that contain (0, 3) are those centred in rows 0 and 1, columns 2 and 3. The
        // comparison works both ways: these four keep the filler and the other eight must lose it.
        const bool near = r <= 1 && c >= 2;
        EXPECT_EQ(s.f.Out<double>(0, r, c) == -1.0, near) << r << ", " << c;
      }
  }
}

TEST(EgdaNfTerrain, WindowsWithoutTheThreeByThreeCellsAreRefused) {
  // In turn: the centre alone, no column to the left of the centre, none to the right, and no row
  // below. The second has nine cells, so it is their position that is checked and not just their
  // number.
  const Egda_Window windows[] = {{1, 1, 0, 0}, {3, 3, 0, -1}, {2, 3, -1, -1}, {3, 2, -1, -1}};
  for (const Egda_Window &w : windows) {
    SCOPED_TRACE(std::to_string(w.width) + "x" + std::to_string(w.height));
    Surface s("egda_NfAspectF64", [](int32_t, int32_t c) { return double(c); }, w);
    // Run returns this element, so getting -1 back shows that the refused call wrote nothing
    // there.
    s.f.Out<double>(0, 1, 1) = -1.0;
    ErrorSlot err;
    EXPECT_EQ(s.Run(&err), -1.0);
    EXPECT_TRUE(taviron::testing::Reported(err, "egda_NfAspectF64", 1,
                                           "The window must hold the 3 by 3 cells around its centre"));
  }
}

} // namespace
