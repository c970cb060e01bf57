#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "aoi_testing.h"
#include "ecls.h"
#include "ecls_testing.h"
#include "owned_records.h"

using namespace taviron::testing;
namespace lower = taviron::lower;

namespace {

class EclsFeatureSpaceMask : public AoiTest {
protected:
  void TearDown() override {
    efsp_PairDelete(pair, nullptr);
    AoiTest::TearDown();
  }
  // A grid of width x height cells on bands 0 and 1.
  void MakePair(int32_t width, int32_t height) {
    pair = efsp_PairCreate(nullptr);
    pair->width = width;
    pair->height = height;
    pair->xband = 0;
    pair->yband = 1;
  }
  // A member covering the cells of columns x0..x1 and rows y0..y1 (grid coordinates: map (x, -y)).
  static Eaoi_AoiObject *Cells(double x0, double y0, double x1, double y1) {
    Efga_CoordinateBlock *ring = Ring({{x0 - 0.4, -(y0 - 0.4)},
                                       {x1 + 0.4, -(y0 - 0.4)},
                                       {x1 + 0.4, -(y1 + 0.4)},
                                       {x0 - 0.4, -(y1 + 0.4)},
                                       {x0 - 0.4, -(y0 - 0.4)}});
    Eaoi_AoiObject *member = eaoi_AoiObjectCreateFromCoordBlock(nullptr, nullptr, ring, nullptr);
    efga_CoordBlockDelete(ring, nullptr);
    return member;
  }
  static void Add(Eaoi_AreaOfInterest *aoi, Eaoi_AoiObject *member) {
    eaoi_AddAoiObject(aoi, member, nullptr);
    eaoi_AoiObjectDelete(member, nullptr);
  }
  // Whether the layer has map information.
  static bool HasMapInfo(const std::string &name) {
    ErrorSlot e;
    Eimg_Layer *layer = eimg_LayerOpen(name.c_str(), nullptr, &e, 0);
    EXPECT_NE(layer, nullptr) << Chain(e);
    Eprj_MapInfo *stored = layer ? eimg_MapInfoRead(layer, nullptr, nullptr) : nullptr;
    const bool has = stored != nullptr;
    eprj_MapInfoFree(&stored);
    eimg_LayerClose(layer, nullptr);
    return has;
  }
  // The mask layer's cells.
  std::vector<std::vector<int32_t>> Mask(const std::string &name) {
    ErrorSlot e;
    Eimg_Layer *layer = eimg_LayerOpen(name.c_str(), nullptr, &e, 0);
    EXPECT_NE(layer, nullptr) << Chain(e);
    std::vector<std::vector<int32_t>> cells;
    if (!layer) return cells;
    Egda_BaseData *rect = eimg_PixelRectCreate(layer->width, layer->height, EGDA_TYPE_U8, nullptr);
    eimg_LayerRead(layer, 0, 0, layer->width, layer->height, rect, &e);
    cells.assign(static_cast<std::size_t>(layer->height),
                 std::vector<int32_t>(static_cast<std::size_t>(layer->width)));
    for (int32_t r = 0; r < layer->height; ++r)
      for (int32_t c = 0; c < layer->width; ++c) cells[r][c] = lower::At<uint8_t>(*rect, r, c);
    egda_BaseDataDelete(rect, nullptr);
    eimg_LayerClose(layer, nullptr);
    return cells;
  }

  Efsp_Pair *pair = nullptr;
  ErrorSlot err;
};

TEST_F(EclsFeatureSpaceMask, OverlapsOfOneValueStayAndOfTwoValuesConflict) {
  MakePair(6, 4);
  Eaoi_AreaOfInterest *aoi = eaoi_AreaOfInterestCreate(0, nullptr);
  Add(aoi, Cells(0, 0, 2, 1)); // value 3
  Add(aoi, Cells(1, 1, 3, 2)); // value 3 again: the shared cell (1, 1) stays 3
  Add(aoi, Cells(3, 2, 9, 9)); // value 5, clipped to the grid; its cell (3, 2) meets value 3
  const int32_t values[] = {3, 3, 5};
  const std::string name = dir_ / "mask.img(:Layer_1)";
  ASSERT_EQ(ecls_FeatureSpaceAoiMaskFile(name.c_str(), aoi, values, 9, pair, nullptr, nullptr, &err), 0)
      << Chain(err);
  EXPECT_EQ(Mask(name), (std::vector<std::vector<int32_t>>{
                            {3, 3, 3, 0, 0, 0}, {3, 3, 3, 3, 0, 0}, {0, 3, 3, 9, 5, 5}, {0, 0, 0, 5, 5, 5}}));
  eaoi_AreaOfInterestDelete(aoi, nullptr);

  EXPECT_EQ(ecls_FeatureSpaceAoiMaskFile(nullptr, aoi, values, 9, pair, nullptr, nullptr, &err), -1);
  EXPECT_TRUE(Reported(err, "ecls_FeatureSpaceAoiMaskFile", 1, "Error - Invalid filename"));
  pair->width = 7;
  Eaoi_AreaOfInterest *one = eaoi_AreaOfInterestCreate(0, nullptr);
  Add(one, Cells(0, 0, 1, 1));
  EXPECT_EQ(ecls_FeatureSpaceAoiMaskFile(name.c_str(), one, values, 9, pair, nullptr, nullptr, &err), -1);
  EXPECT_TRUE(Reported(err, "ecls_FeatureSpaceAoiMaskFile", 6, "Error - Layer dimensions do not match pair"));
  // The refused layer keeps its map information too (here: none).
  Eprj_MapInfo *map = Map("UTM");
  EXPECT_EQ(ecls_FeatureSpaceAoiMaskFile(name.c_str(), one, values, 9, pair, map, nullptr, &err), -1);
  EXPECT_TRUE(Reported(err, "ecls_FeatureSpaceAoiMaskFile", 6)) << Chain(err);
  EXPECT_FALSE(HasMapInfo(name));
  eprj_MapInfoFree(&map);
  eaoi_AreaOfInterestDelete(one, nullptr);
}

// A value a mask cell cannot hold is refused before the file is made, instead of being burnt as
// another class's value (-5 as 251, 300 as 44).
TEST_F(EclsFeatureSpaceMask, ValuesACellCannotHoldAreRefused) {
  MakePair(4, 2);
  Eaoi_AreaOfInterest *aoi = eaoi_AreaOfInterestCreate(0, nullptr);
  Add(aoi, Cells(0, 0, 0, 0));
  Add(aoi, Cells(2, 0, 2, 0));
  const std::string name = dir_ / "mask.img(:Layer_1)";
  for (int32_t bad : {-5, -1, 256, 300, INT32_MAX, INT32_MIN}) {
    SCOPED_TRACE(bad);
    const int32_t values[] = {3, bad}, fitting[] = {3, 3};
    EXPECT_EQ(ecls_FeatureSpaceAoiMaskFile(name.c_str(), aoi, values, 255, pair, nullptr, nullptr, &err), -1);
    EXPECT_TRUE(Reported(err, "ecls_FeatureSpaceAoiMaskFile", 17)) << Chain(err);
    // The same as the conflict value.
    EXPECT_EQ(ecls_FeatureSpaceAoiMaskFile(name.c_str(), aoi, fitting, bad, pair, nullptr, nullptr, &err), -1);
    EXPECT_TRUE(Reported(err, "ecls_FeatureSpaceAoiMaskFile", 17)) << Chain(err);
    EXPECT_FALSE(std::filesystem::exists(dir_ / "mask.img"));
  }
  const int32_t edges[] = {0, 255};
  ASSERT_EQ(ecls_FeatureSpaceAoiMaskFile(name.c_str(), aoi, edges, 9, pair, nullptr, nullptr, &err), 0) << Chain(err);
  EXPECT_EQ(Mask(name)[0], (std::vector<int32_t>{0, 0, 255, 0}));

  // An existing mask layer keeps its cells: a value or conflict value they cannot hold is refused
  // and the layer left as it was, one they hold is burnt.
  const struct {
    int32_t type, value, conflict;
    bool fits;
  } existing[] = {{EGDA_TYPE_U2, 5, 0, false}, {EGDA_TYPE_U2, 3, 7, false}, {EGDA_TYPE_U1, 2, 0, false},
                  {EGDA_TYPE_S8, 200, 0, false}, {EGDA_TYPE_U2, 3, 2, true}, {EGDA_TYPE_U4, 15, 9, true},
                  {EGDA_TYPE_S16, 255, 254, true}};
  for (const auto &c : existing) {
    SCOPED_TRACE(testing::Message() << "type " << c.type << ", value " << c.value << ", conflict " << c.conflict);
    const std::string typed = dir_ / ("typed" + std::to_string(c.type) + "_" + std::to_string(c.value) + "_" +
                                      std::to_string(c.conflict) + ".img(:Layer_1)");
    Eimg_Layer *layer = eimg_LayerCreate(typed.c_str(), EIMG_THEMATIC, c.type, 4, 2, nullptr, &err, 0);
    ASSERT_NE(layer, nullptr) << Chain(err);
    lower::MatrixPtr ones(eimg_PixelRectCreate(4, 2, EGDA_TYPE_U8, nullptr));
    egda_BaseDataSetScalar(ones.get(), 1.0, 0.0, 0, nullptr);
    ASSERT_EQ(eimg_LayerWrite(layer, 0, 0, 4, 2, ones.get(), &err), 0) << Chain(err);
    eimg_LayerClose(layer, &err);
    const int32_t values[] = {c.value, 1};
    if (c.fits) {
      ASSERT_EQ(ecls_FeatureSpaceAoiMaskFile(typed.c_str(), aoi, values, c.conflict, pair, nullptr, nullptr, &err), 0)
          << Chain(err);
      EXPECT_EQ(Mask(typed)[0], (std::vector<int32_t>{c.value, 0, 1, 0}));
      continue;
    }
    Eprj_MapInfo *map = Map("UTM");
    EXPECT_EQ(ecls_FeatureSpaceAoiMaskFile(typed.c_str(), aoi, values, c.conflict, pair, map, nullptr, &err), -1);
    eprj_MapInfoFree(&map);
    EXPECT_TRUE(Reported(err, "ecls_FeatureSpaceAoiMaskFile", 18)) << Chain(err);
    EXPECT_EQ(Mask(typed), (std::vector<std::vector<int32_t>>(2, std::vector<int32_t>(4, 1))));
    EXPECT_FALSE(HasMapInfo(typed));
  }
  eaoi_AreaOfInterestDelete(aoi, nullptr);

  // A signature of a negative value fails the masks of a set and leaves no file behind.
  const std::string scratch = dir_ / "tmp";
  std::filesystem::create_directory(scratch);
  ScopedEnv tmp("TMPDIR", scratch.c_str());
  Esig_SignatureArray *set = esig_SignatureArrayCreate("fs", 2, 2, nullptr);
  for (int32_t s = 0; s < 2; ++s) {
    Esig_Signature *sig = SignatureOf(set, s);
    sig->value = s == 0 ? 3 : -5;
    sig->featurePair = efsp_PairCopy(pair, nullptr, nullptr);
    sig->featureAoi = eaoi_AreaOfInterestCreate(0, nullptr);
    Add(sig->featureAoi, Cells(2 * s, 0, 2 * s, 0));
  }
  Efsp_PairList *pairs = nullptr;
  EXPECT_EQ(ecls_FeatureSpaceAoiMaskFileFromSigs(set, 255, &pairs, nullptr, nullptr, &err), nullptr);
  EXPECT_TRUE(Reported(err, "ecls_FeatureSpaceAoiMaskFileFromSigs", 7)) << Chain(err);
  EXPECT_EQ(pairs, nullptr);
  EXPECT_TRUE(FolderEntries(scratch).empty());
  esig_SignatureArrayDelete(set, nullptr);
}

// Members far off the grid, past the 32-bit range, burn no cell, and one spanning far past every
// side burns them all.
TEST_F(EclsFeatureSpaceMask, MembersFarOffTheGridAreClippedToIt) {
  MakePair(4, 3);
  constexpr double kFar = 3e9;
  Eaoi_AreaOfInterest *aoi = eaoi_AreaOfInterestCreate(0, nullptr);
  Add(aoi, Cells(-kFar, -kFar, kFar, kFar));    // value 2: every cell
  Add(aoi, Cells(kFar, 0, kFar + 5, 1));        // value 7: right of the grid
  Add(aoi, Cells(-kFar - 5, 0, -kFar, 1));      // left of it
  Add(aoi, Cells(0, kFar, 1, kFar + 5));        // below it
  Add(aoi, Cells(0, -kFar - 5, 1, -kFar));      // above it
  const int32_t values[] = {2, 7, 7, 7, 7};
  const std::string name = dir_ / "mask.img(:Layer_1)";
  ASSERT_EQ(ecls_FeatureSpaceAoiMaskFile(name.c_str(), aoi, values, 9, pair, nullptr, nullptr, &err), 0)
      << Chain(err);
  EXPECT_EQ(Mask(name), (std::vector<std::vector<int32_t>>(3, std::vector<int32_t>(4, 2))));
  eaoi_AreaOfInterestDelete(aoi, nullptr);
}

// A mask file the call made goes again when the burning fails: neither the file nor a journal
// stays.
TEST_F(EclsFeatureSpaceMask, AFailedBurnLeavesNoFileItMade) {
  MakePair(5, 4);
  Eaoi_AreaOfInterest *aoi = eaoi_AreaOfInterestCreate(0, nullptr);
  Add(aoi, Cells(0, 0, 2, 1));
  Add(aoi, Cells(1, 1, 4, 3));
  const int32_t values[] = {3, 5};
  const std::string file = dir_ / "mask.img", name = file + "(:Layer_1)";
  ASSERT_EQ(ecls_FeatureSpaceAoiMaskFile(name.c_str(), aoi, values, 9, pair, nullptr, nullptr, &err), 0)
      << Chain(err);
  std::filesystem::remove(file);
  SweepOptions options;
  options.steadyHeap = false; // the layer package keeps what it starts for the process
  options.heapThrough = 400;  // a layer that cannot be opened is made: early failures are absorbed
  SweepAllocationFailures(
      [&](Eerr_ErrorReport **e) {
        if (ecls_FeatureSpaceAoiMaskFile(name.c_str(), aoi, values, 9, pair, nullptr, nullptr, e) == 0) return true;
        EXPECT_FALSE(std::filesystem::exists(file));
        EXPECT_FALSE(std::filesystem::exists(file + "-journal"));
        return false;
      },
      [&] { std::filesystem::remove(file); }, options);
  eaoi_AreaOfInterestDelete(aoi, nullptr);
}

TEST_F(EclsFeatureSpaceMask, EveryObjectOfASignatureTakesItsValue) {
  // The first signature's area has two objects, the second's one: each object takes the value of
  // the signature it came from.
  MakePair(6, 2);
  ScopedEnv tmp("TMPDIR", dir_.str().c_str());
  Esig_SignatureArray *set = esig_SignatureArrayCreate("fs", 2, 2, nullptr);
  const double cells[][2] = {{0, 0}, {2, 0}, {4, 0}};
  for (int32_t s = 0; s < 2; ++s) {
    Esig_Signature *sig = SignatureOf(set, s);
    sig->value = s == 0 ? 3 : 5;
    sig->featurePair = efsp_PairCopy(pair, nullptr, nullptr);
    sig->featureAoi = eaoi_AreaOfInterestCreate(0, nullptr);
  }
  Add(SignatureOf(set, 0)->featureAoi, Cells(cells[0][0], cells[0][1], cells[0][0], cells[0][1]));
  Add(SignatureOf(set, 0)->featureAoi, Cells(cells[1][0], cells[1][1], cells[1][0], cells[1][1]));
  Add(SignatureOf(set, 1)->featureAoi, Cells(cells[2][0], cells[2][1], cells[2][0], cells[2][1]));
  Efsp_PairList *pairs = nullptr;
  Estr_StringList *files = ecls_FeatureSpaceAoiMaskFileFromSigs(set, 255, &pairs, nullptr, nullptr, &err);
  ASSERT_NE(files, nullptr) << Chain(err);
  ASSERT_EQ(files->count, 1);
  EXPECT_EQ(Mask(files->strings[0])[0], (std::vector<int32_t>{3, 0, 3, 0, 5, 0}));
  eimg_FileDestroy(files->strings[0], nullptr);
  estr_StringListDelete(files, nullptr);
  efsp_PairListDelete(pairs, nullptr);
  esig_SignatureArrayDelete(set, nullptr);
}

TEST_F(EclsFeatureSpaceMask, AtMost255SignaturesShareAFile) {
  // 300 signatures on one band pair, each on a cell of its own of a 20 x 15 grid.
  MakePair(20, 15);
  ScopedEnv tmp("TMPDIR", dir_.str().c_str());
  constexpr int32_t kSignatures = 300;
  Esig_SignatureArray *set = esig_SignatureArrayCreate("fs", kSignatures, 2, nullptr);
  for (int32_t s = 0; s < kSignatures; ++s) {
    Esig_Signature *sig = SignatureOf(set, s);
    sig->value = s % 250 + 1;
    sig->order = s;
    sig->featurePair = efsp_PairCopy(pair, nullptr, nullptr);
    sig->featureAoi = eaoi_AreaOfInterestCreate(0, nullptr);
    Add(sig->featureAoi, Cells(s % 20, s / 20, s % 20, s / 20));
  }
  Efsp_PairList *pairs = nullptr;
  Estr_StringList *files = ecls_FeatureSpaceAoiMaskFileFromSigs(set, 255, &pairs, nullptr, nullptr, &err);
  ASSERT_NE(files, nullptr) << Chain(err);
  ASSERT_EQ(files->count, 2);
  ASSERT_NE(pairs, nullptr);
  EXPECT_EQ(pairs->count, 2);
  std::vector<int32_t> marked;
  std::set<int32_t> cellsSeen;
  for (int32_t f = 0; f < files->count; ++f) {
    EXPECT_NE(std::string(files->strings[f]).find("EIMG_"), std::string::npos);
    const auto mask = Mask(files->strings[f]);
    int32_t n = 0;
    for (int32_t s = 0; s < kSignatures; ++s)
      if (mask[s / 20][s % 20]) {
        ++n;
        EXPECT_EQ(mask[s / 20][s % 20], s % 250 + 1);
        EXPECT_TRUE(cellsSeen.insert(s).second) << s; // each signature in exactly one file
      }
    marked.push_back(n);
    eimg_FileDestroy(files->strings[f], nullptr);
  }
  EXPECT_EQ(marked, (std::vector<int32_t>{255, 45}));
  estr_StringListDelete(files, nullptr);
  efsp_PairListDelete(pairs, nullptr);
  esig_SignatureArrayDelete(set, nullptr);
}

} // namespace
