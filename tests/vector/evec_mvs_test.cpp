// The layer record: creation values, deletion of everything it owns, the clip window, and the
// plug-in's table made through a DLL instance.
#include <string>
#include <utility>
#include <vector>

#include "egda_points.h"
#include "owned_records.h"
#include "taviron_testing.h"
#include "vector_testing.h"

namespace {

using taviron::testing::ErrorSlot;
using taviron::testing::Reported;
using taviron::testing::SweepAllocationFailures;
namespace lower = taviron::lower;

// Flattens the two corner points to x0, y0, x1, y1, so that a box can be compared with a plain
// list of numbers.
std::vector<double> Corners(const Egda_BaseData *box) {
  const lower::PointView view(*box);
  return {view.X(0), view.Y(0), view.X(1), view.Y(1)};
}

// A box is a matrix of 2 rows, x and y, and 2 columns, one for each corner. The caller owns it and
// frees it with evec_MatrixDelete.
Egda_BaseData *Box(double x0, double y0, double x1, double y1) {
  Egda_BaseData *box = evec_MatrixCreate(2, 2, nullptr);
  const lower::PointView view(*box);
  view.Set(0, x0, y0);
  view.Set(1, x1, y1);
  return box;
}

TEST(LayerRecord, CreationValuesAndDeletionOfEverythingOwned) {
  // Taken before the layer and the table are made, so that the comparison at the end covers both.
  const int64_t blocks = emsc_TestLiveBlocks();
  ErrorSlot err;
  MVS *layer = evec_MVSCreate(&err);
  ASSERT_NE(layer, nullptr);
  EXPECT_FALSE(err);
  ASSERT_NE(layer->clipWindow, nullptr);
  // A new layer has a clip window record that holds no boxes, which is not the same as having no
  // window.
  EXPECT_EQ(layer->clipWindow->count, 0);
  EXPECT_EQ(layer->clipWindow->boxes, nullptr);
  ASSERT_NE(layer->bBox, nullptr);
  EXPECT_EQ(layer->elementClass, EVEC_CLASS_ARC);
  EXPECT_EQ(layer->useIdLists, 1);
  EXPECT_EQ(layer->reserved36[3], 11);
  EXPECT_EQ(layer->reserved48[0], 1);
  EXPECT_EQ(layer->pointBufferDistance, 0.0);
  EXPECT_EQ(layer->symbology, nullptr);
  EXPECT_EQ(layer->cacheRequests, nullptr);
  EXPECT_EQ(layer->functs, nullptr);

  // A table whose every slot would fail the test if called.
  EvecFuncts *functs = evec_EvecFunctsCreate();
  ASSERT_NE(functs, nullptr);
  functs->LayerClose = [](MVS *, Eerr_ErrorReport **) { ADD_FAILURE() << "a slot was called"; };
  // The layer only borrows the table: deleting the layer leaves it in place, and the test destroys
  // it itself afterwards.
  layer->functs = functs;

  // Every owned member filled.
  layer->polyWork = evec_PolyCreate(nullptr);
  layer->regionWork = evec_RegionCreate(nullptr);
  layer->arcWork = evec_ArcCreate(nullptr);
  // The window stores a copy of the box, so passing the layer's own extent does not give one
  // matrix two owners.
  evec_SetClipWindow(layer, layer->bBox, nullptr);
  layer->layerName = estr_Duplicate("layer");
  layer->openName = estr_Duplicate("layer");
  // The class is switched before each call, so that an id is added under each of the five classes
  // and the deletion has all of them to deal with.
  for (int32_t elementClass : {EVEC_CLASS_NODE, EVEC_CLASS_ARC, EVEC_CLASS_POINT, EVEC_CLASS_TIC, EVEC_CLASS_POLYGON}) {
    layer->elementClass = elementClass;
    evec_AddItemToIDList(layer, 4, nullptr);
  }
  layer->reserved29 = emsc_HeapMalloc(8);
  layer->reserved30 = evec_MatrixCreate(2, 2, nullptr);
  layer->searchShape = evec_MatrixCreate(2, 3, nullptr);
  layer->mapInfo = eprj_MapInfoCreate(nullptr);
  ASSERT_NE(layer->mapInfo, nullptr);
  for (int i = 0; i < 2; ++i) {
    auto *node = static_cast<Evec_CacheRequestNode *>(emsc_HeapMalloc(sizeof(Evec_CacheRequestNode)));
    ASSERT_NE(node, nullptr);
    node->pointCache = evec_SpatialCacheCreatePoint(layer, nullptr);
    node->polygonCache = evec_SpatialCacheCreatePoly(layer, nullptr);
    node->arcCache = evec_SpatialCacheCreateArc(layer, nullptr);
    node->xform = exfr_XFormCreateUsingCoeffs(1, 0, 0, 0, 1, 0, nullptr);
    ASSERT_NE(node->pointCache, nullptr);
    // Each node goes to the front, so the second one points to the first and the deletion has to
    // follow the chain beyond its head.
    node->next = layer->cacheRequests;
    layer->cacheRequests = node;
  }
  evec_MVSDelete(layer, &err);
  EXPECT_FALSE(err);
  evec_EvecFunctsDestroy(functs);
  // Equal counts mean that the deletion missed none of the members filled above.
  EXPECT_EQ(emsc_TestLiveBlocks(), blocks);
}

TEST(LayerRecord, CreationUnderAllocationFailure) {
  // Lives outside both callbacks, because the second one checks and deletes what the first one
  // made.
  MVS *made = nullptr;
  SweepAllocationFailures(
      [&](Eerr_ErrorReport **err) {
        made = evec_MVSCreate(err);
        if (!made) {
          EXPECT_TRUE(Reported(*err, "evec_MVSCreate", 1)) << taviron::testing::Chain(*err);
        }
        // A null record counts as a failed try and must come with a report; any other result is
        // handed to the second callback.
        return made != nullptr;
      },
      [&] {
        // A record comes back whole: its extent and its (empty) clip window are there.
        EXPECT_NE(made->bBox, nullptr);
        EXPECT_NE(made->clipWindow, nullptr);
        evec_MVSDelete(made, nullptr);
      });
}

class ClipWindowTest : public taviron::testing::LayerTest {};

TEST_F(ClipWindowTest, BoxesAreIndependentCopiesInCallOrder) {
  std::vector<Egda_BaseData *> boxes = {Box(0, 0, 1, 1), Box(2, 2, 3, 3), Box(4, 4, 5, 5)};
  ErrorSlot err;
  for (Egda_BaseData *box : boxes) evec_SetClipWindow(layer, box, &err);
  EXPECT_FALSE(err);
  ASSERT_EQ(layer->clipWindow->count, 3);
  // Setting a window fills the layer's clipBox as well as the list of boxes.
  EXPECT_NE(layer->clipBox, nullptr);
  for (int i = 0; i < 3; ++i) {
    EXPECT_NE(layer->clipWindow->boxes[i], boxes[i]);
    // Overwrites the first corner of the box passed in. If the window shared its memory, the copy
    // would now begin with -9, -9; for i = 1 it must still read 2, 2, 3, 3.
    lower::PointView(*boxes[i]).Set(0, -9, -9);
    EXPECT_EQ(Corners(layer->clipWindow->boxes[i]),
              (std::vector<double>{2.0 * i, 2.0 * i, 2.0 * i + 1, 2.0 * i + 1}));
    evec_MatrixDelete(boxes[i], nullptr);
  }
}

TEST_F(ClipWindowTest, QuartersFollowTheBoxesThereAndClearingEmpties) {
  // Moves only the far corner, so the extent runs from 0, 0 to 10, 20.
  lower::PointView(*layer->bBox).Set(1, 10, 20);
  Egda_BaseData *first = Box(-1, -1, 1, 1);
  evec_SetClipWindow(layer, first, nullptr);
  evec_MatrixDelete(first, nullptr);
  double split[] = {4, 5};
  ErrorSlot err;
  // The quarters are added behind the box already there, which makes 1 + 4 = 5. Split at 4, 5 they
  // go round from the corner at 0, 0: low x and low y, high x and low y, high x and high y, then
  // low x and high y.
  evec_SetClipWindowQuads(layer, split, &err);
  EXPECT_FALSE(err);
  ASSERT_EQ(layer->clipWindow->count, 5);
  const std::vector<std::vector<double>> expected = {
      {-1, -1, 1, 1}, {0, 0, 4, 5}, {4, 0, 10, 5}, {4, 5, 10, 20}, {0, 5, 4, 20}};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(Corners(layer->clipWindow->boxes[i]), expected[i]) << i;

  evec_ClearClipWindow(layer, &err);
  EXPECT_FALSE(err);
  // Clearing leaves an empty window record in place and does not set the pointer to null.
  ASSERT_NE(layer->clipWindow, nullptr);
  EXPECT_EQ(layer->clipWindow->count, 0);
}

TEST_F(ClipWindowTest, ABoxWithoutTwoCornersOrOutOfMemoryIsRefusedAndTheWindowKept) {
  Egda_BaseData *first = Box(-1, -1, 1, 1);
  evec_SetClipWindow(layer, first, nullptr);
  evec_MatrixDelete(first, nullptr);
  // The assertion inside leaves only this lambda when it fails, but that is enough to keep the
  // next line from reading a box that is not there.
  const auto unchanged = [&] {
    ASSERT_EQ(layer->clipWindow->count, 1);
    EXPECT_EQ(Corners(layer->clipWindow->boxes[0]), (std::vector<double>{-1, -1, 1, 1}));
  };
  // A missing box clipped to the point 0, 0; a box of one corner or of bytes clipped to what its
  // copy held.
  lower::MatrixPtr one(evec_MatrixCreate(2, 1, nullptr));
  // This matrix has the right shape of 2 by 2, so only the check of the value type can refuse it.
  lower::MatrixPtr bytes(egda_BaseDataCreate(2, 2, EGDA_TYPE_U8, EGDA_MATRIX, nullptr, nullptr));
  const struct {
    const char *what;
    Egda_BaseData *box;
  } cases[] = {{"null", nullptr}, {"one corner", one.get()}, {"bytes", bytes.get()}};
  for (const auto &c : cases) {
    ErrorSlot err;
    evec_SetClipWindow(layer, c.box, &err);
    // A refused box is reported with code 1 and a lack of memory with code 2, so a caller can tell
    // the two apart.
    EXPECT_TRUE(Reported(err, "evec_SetClipWindow", 1, "Invalid input box")) << c.what;
    unchanged();
  }
  lower::MatrixPtr second(Box(2, 2, 3, 3));
  SweepAllocationFailures(
      [&](Eerr_ErrorReport **err) {
        evec_SetClipWindow(layer, second.get(), err);
        if (!*err) return true;
        EXPECT_TRUE(Reported(*err, "evec_SetClipWindow", 2, "Error allocating clip window"))
            << taviron::testing::Chain(*err);
        unchanged();
        return false;
      },
      [&] {
        ASSERT_EQ(layer->clipWindow->count, 2);
        EXPECT_EQ(Corners(layer->clipWindow->boxes[1]), (std::vector<double>{2, 2, 3, 3}));
        // Takes the added box out by hand, so that a further pass starts again from one box. The
        // pointer is cleared and the count lowered together, which keeps the box from being freed
        // a second time with the layer.
        evec_MatrixDelete(layer->clipWindow->boxes[1], nullptr);
        layer->clipWindow->boxes[1] = nullptr;
        layer->clipWindow->count = 1;
      });
}

TEST_F(ClipWindowTest, QuartersThatRunOutOfMemoryLeaveTheWindowAsItWas) {
  lower::PointView(*layer->bBox).Set(1, 10, 20);
  lower::MatrixPtr first(Box(-1, -1, 1, 1));
  evec_SetClipWindow(layer, first.get(), nullptr);
  double split[] = {4, 5};
  SweepAllocationFailures(
      [&](Eerr_ErrorReport **err) {
        evec_SetClipWindowQuads(layer, split, err);
        if (!*err) return true;
        EXPECT_TRUE(Reported(*err, "evec_SetClipWindowQuads", 1)) << taviron::testing::Chain(*err);
        // The four quarters go in together or not at all: memory running out at the third must not
        // leave a count of 3.
        EXPECT_EQ(layer->clipWindow->count, 1);
        EXPECT_EQ(Corners(layer->clipWindow->boxes[0]), (std::vector<double>{-1, -1, 1, 1}));
        return false;
      },
      [&] {
        ASSERT_EQ(layer->clipWindow->count, 5);
        EXPECT_EQ(Corners(layer->clipWindow->boxes[4]), (std::vector<double>{0, 5, 4, 20}));
        // The count is lowered before it serves as the index, so the loop frees boxes 4, 3, 2 and
        // 1 and stops with the original box 0 in place.
        while (layer->clipWindow->count > 1)
          evec_MatrixDelete(std::exchange(layer->clipWindow->boxes[--layer->clipWindow->count], nullptr), nullptr);
      });
}

TEST_F(ClipWindowTest, ClearingEmptiesTheWindowWithoutMemory) {
  for (double x : {0.0, 2.0}) {
    lower::MatrixPtr box(Box(x, x, x + 1, x + 1));
    evec_SetClipWindow(layer, box.get(), nullptr);
  }
  ASSERT_EQ(layer->clipWindow->count, 2);
  // Emptied with the heap failing, the layer keeps a window (without one no arc or polygon meets
  // it) and the boxes go.
  SweepAllocationFailures([&](Eerr_ErrorReport **err) {
    evec_ClearClipWindow(layer, err);
    // Checked before the try is judged, because the window must be there whether or not the call
    // reported an error.
    EXPECT_NE(layer->clipWindow, nullptr);
    return !*err;
  });
  ASSERT_NE(layer->clipWindow, nullptr);
  EXPECT_EQ(layer->clipWindow->count, 0);
  // This box lies away from both earlier ones, which ended at 1, 1 and 3, 3. It meets the window
  // only because an empty window clips nothing.
  lower::MatrixPtr extent(Box(5, 5, 6, 6));
  EXPECT_EQ(1, evec_BboxIntersectClipWind(layer->clipWindow, extent.get(), nullptr, nullptr));
}

std::string PluginPath(const char *name) { return std::string(TAVIRON_VECTOR_PLUGIN_DIR) + "/" + name + ".so"; }

TEST(PluginTable, WordZeroHoldsACopyOfTheInstanceName) {
  const int64_t blocks = emsc_TestLiveBlocks();
  ErrorSlot err;
  Edll_Handle none = edll_Open(PluginPath("vector_plugin_none").c_str(), &err);
  ASSERT_TRUE(none != nullptr) << taviron::testing::Chain(err);
  // A plug-in can yield no table without an error, so a null result has to be judged together with
  // the error slot.
  EXPECT_EQ(evec_DllFuncsCreate("none", none, "vector_plugin_none", nullptr, &err), nullptr);
  EXPECT_FALSE(err) << taviron::testing::Chain(err);

  Edll_Handle module = edll_Open(PluginPath("vector_plugin").c_str(), &err);
  ASSERT_TRUE(module != nullptr) << taviron::testing::Chain(err);
  // Held in a string of the test's own, so that its characters can be changed after the call.
  std::string name = "shapes";
  EvecFuncts *functs = evec_DllFuncsCreate(name.c_str(), module, "vector_plugin", nullptr, &err);
  ASSERT_NE(functs, nullptr) << taviron::testing::Chain(err);
  ASSERT_NE(functs->dllName, nullptr);
  EXPECT_NE(functs->dllName, name.c_str());
  // If the table had kept the caller's pointer, its name would change along with this text.
  name = "changed";
  EXPECT_STREQ(functs->dllName, "shapes");
  MVS *layer = evec_MVSCreate(nullptr);
  layer->functs = functs;
  // The 42 comes from the plug-in, which shows that the call on the layer goes through the table's
  // slot.
  EXPECT_EQ(evec_GetNumberArcElements(layer), 42);
  evec_MVSDelete(layer, nullptr);
  // Comes after the layer is gone, since the layer still refers to the table while it is being
  // deleted.
  evec_DllFuncsDestroy(functs);
  // The table may still be read after being destroyed, because it belongs to the plug-in; only the
  // copied name is freed.
  EXPECT_EQ(functs->dllName, nullptr);
  EXPECT_NE(functs->GetNumberArcElements, nullptr) << "the table stays the plug-in's";
  // A second call finds the name already null and has nothing left to free; a null table is
  // accepted as well.
  evec_DllFuncsDestroy(functs);
  evec_DllFuncsDestroy(nullptr);
  EXPECT_EQ(emsc_TestLiveBlocks(), blocks);
}

} // namespace
