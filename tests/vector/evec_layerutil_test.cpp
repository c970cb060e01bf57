// Layer utilities: the layer's list of spatial caches, tolerance names, temporary layer names,
// file operations through a format table and the byte-order conversion of raw data.
#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "efio.h"
#include "emsc.h"
#include "estr.h"
#include "exfr.h"
#include "taviron_testing.h"
#include "vector_testing.h"

namespace {

using taviron::testing::ErrorSlot;
using taviron::testing::Reported;

using LayerUtilTest = taviron::testing::LayerTest;

// Two transforms made apart but equal in value must lead to one node, so matching goes by content
// and not by address. The use count runs 1, 2, 1 through the test, and the node leaves the layer's
// list with the return that takes it to 0.
TEST_F(LayerUtilTest, EqualTransformsShareOneNodeUntilItsLastUseReturns) {
  // No node matches yet, so the new one takes the transform over; that is why this one is not
  // freed here while the second is.
  Evec_CacheRequestNode *first = evec_CacheRequest(layer, exfr_XFormNew());
  _exfr_XForm *equal = exfr_XFormNew();
  Evec_CacheRequestNode *second = evec_CacheRequest(layer, equal);
  exfr_XFormFree(&equal, nullptr); // matched by the node: not taken over
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first, second);
  EXPECT_EQ(first->useCount, 2);
  EXPECT_EQ(layer->cacheRequests, first);
  EXPECT_EQ(first->next, nullptr);

  // A node that was never in the list must be refused with 0 and leave the real node's count
  // alone. It lives on the stack, so the call must not try to free it either.
  Evec_CacheRequestNode stranger{};
  EXPECT_EQ(evec_CacheReturn(layer, &stranger), 0);
  EXPECT_EQ(evec_CacheReturn(layer, first), 1);
  EXPECT_EQ(layer->cacheRequests, first);
  EXPECT_EQ(first->useCount, 1);
  EXPECT_EQ(evec_CacheReturn(layer, first), 1);
  // The last return frees the node, so only the list head is looked at from here on and no longer
  // the node itself.
  EXPECT_EQ(layer->cacheRequests, nullptr);

  // Deleting frees every node whatever its count (the fixture checks the heap).
  Evec_CacheRequestNode *node = evec_CacheRequest(layer, exfr_XFormNew());
  // With the count at 2, a deletion that merely gave back one use would leave the node behind.
  ++node->useCount;
  evec_CacheDelete(layer);
  EXPECT_EQ(layer->cacheRequests, nullptr);
}

// The names a layer was written under, by the LayerWrite slot.
std::vector<std::string> writtenNames;

TEST_F(LayerUtilTest, AWriteUnderANewNameRunningOutOfMemoryWritesNothing) {
  // The slot is a plain function pointer, so the lambda can capture nothing and records the name
  // in a variable outside the test. The token's text is copied into a string, so the record does
  // not depend on how long the token lives.
  functs->LayerWrite = [](MVS *, int32_t token, int32_t, int32_t, Eerr_ErrorReport **) {
    writtenNames.emplace_back(static_cast<const char *>(evec_TokenPointer(token)));
  };
  layer->layerName = estr_Duplicate("old.shp");
  layer->writeState = 1;
  writtenNames.clear();
  // A failed call leaves no layer written under the new name, and the record under its own.
  taviron::testing::SweepAllocationFailures(
      [&](Eerr_ErrorReport **err) {
        evec_LayerWrite(layer, "new.shp", 0, 0, err);
        if (!*err) return true;
        EXPECT_TRUE(Reported(*err, "evec_LayerWrite", 3, "Out of memory")) << taviron::testing::Chain(*err);
        // An empty list means that the slot was not reached: whatever memory the write needs has
        // to be got before the plug-in is called, because a write cannot be taken back.
        EXPECT_EQ(writtenNames, std::vector<std::string>{});
        EXPECT_STREQ(layer->layerName, "old.shp");
        return false;
      },
      [&] {
        EXPECT_EQ(writtenNames, std::vector<std::string>{"new.shp"});
        EXPECT_STREQ(layer->layerName, "new.shp");
        // Puts the starting name back and frees the new one, which the layer owned, so that a
        // further pass again begins at old.shp.
        emsc_HeapFree(std::exchange(layer->layerName, estr_Duplicate("old.shp")));
        writtenNames.clear();
      });
}

TEST(ToleranceNames, NamesAndCodesFollowTheTable) {
  // A code of -1 marks a name that is not found: "weed" fails where "Weed" gives 8, so case
  // counts, and null is answered like an unknown name.
  const struct {
    const char *name;
    int32_t code;
  } cases[] = {{"Fuzzy", 1}, {"Weed", 8}, {"Snap", 10}, {"Nodesnap", 7}, {"Grain", 9}, {"weed", -1}, {nullptr, -1}};
  for (const auto &c : cases) {
    EXPECT_EQ(evec_ToleranceNameToCode(c.name), c.code) << (c.name ? c.name : "null");
    if (c.code < 0) continue;
    char *name = evec_ToleranceCodeToName(c.code);
    EXPECT_STREQ(name, c.name);
    // The name comes back as a heap string of the caller's own, not as a pointer into the table.
    emsc_HeapFree(name);
  }
  // These codes lie just outside the ones tested above, below 1 and above 10, and give null.
  for (int32_t code : {0, 11, 12}) EXPECT_EQ(evec_ToleranceCodeToName(code), nullptr) << code;
}

TEST(TmpLayerName, NamesRiseInTheTemporaryFolderPassingOverTakenOnesAndEndAfterTenThousand) {
  taviron::testing::TempDir dir("evec_tmpname");
  // The temporary folder is a setting of the whole process, so it is put back with null at the end
  // of the test.
  efio_DirectorySetTemporary(dir.str().c_str());
  char *first = evec_TmpLayerNameCreate();
  ASSERT_NE(first, nullptr);
  const std::string name(first);
  emsc_HeapFree(first);
  EXPECT_EQ(name.rfind(dir.str(), 0), 0u) << name;
  // The one extra position is the separator: for a folder of 8 characters the file name must start
  // at index 9.
  EXPECT_EQ(name.find("EVEC0", dir.str().size()), dir.str().size() + 1) << name;
  std::vector<std::string> names;
  // Runs until the numbers are used up and the function returns null. The first name took one of
  // the ten thousand, so at most 9999 can be left here, hence the strict bound below.
  for (char *next; (next = evec_TmpLayerNameCreate());) {
    names.push_back(next);
    emsc_HeapFree(next);
  }
  EXPECT_GT(names.size(), 0u);
  EXPECT_LT(names.size(), 10000u);
  // Running out lasts: a further call gives null again and does not start over.
  EXPECT_EQ(evec_TmpLayerNameCreate(), nullptr);
  efio_DirectorySetTemporary(nullptr);
}

// Kept outside the test because the slot's lambda cannot capture a local counter.
int deletes = 0;
TEST(LayerFiles, FileOperationsGoThroughTheTableAndReportItsFailures) {
  // The fresh table has its slots empty. Deleting and renaming then report an error, while the
  // question whether a layer exists is answered with 0.
  EvecFuncts *functs = evec_EvecFunctsCreate();
  ErrorSlot err;
  evec_LayerDelete(functs, "a", &err);
  EXPECT_TRUE(Reported(err, "evec_LayerDelete", 15489, "Invalid FileDelete function pointer."));
  // The same failure with no place for a report must pass quietly.
  evec_LayerDelete(functs, "a", nullptr);
  evec_LayerRename(functs, "a", "b", &err);
  EXPECT_TRUE(Reported(err, "evec_LayerRename", 15576, "Invalid LayerRename function pointer."));
  EXPECT_EQ(evec_LayerExists(functs, "a"), 0);
  functs->FileDelete = [](const char *, Eerr_ErrorReport **) { ++deletes; };
  // Reports a failure of its own, over which evec_LayerCopy must put its report, so that the
  // caller sees which operation failed.
  functs->LayerCopy = [](const char *, const char *, Eerr_ErrorReport **e) {
    *e = eerr_CreateErrorReport("plugin", 3, EERR_FATAL, *e, "disk full");
  };
  functs->LayerExists = [](const char *path) { return path[0] == 'a' ? 1 : 0; };
  evec_LayerDelete(functs, "a", &err);
  EXPECT_FALSE(err);
  EXPECT_EQ(deletes, 1);
  evec_LayerCopy(functs, "a", "b", &err);
  EXPECT_TRUE(Reported(err, "evec_LayerCopy", 15541, "Error returned from LayerCopy."));
  EXPECT_EQ(evec_LayerExists(functs, "a"), 1);
  EXPECT_EQ(evec_LayerExists(functs, "b"), 0);
  evec_EvecFunctsDestroy(functs);
}

TEST(SwapData, WordsAreReversedFromTheOtherOrderAndCopiedOtherwise) {
  const uint8_t source[] = {1, 2, 3, 4, 5, 6, 7, 8};
  using Bytes = std::vector<uint8_t>;
  // Order 0 reverses each word: at size 2 the bytes 1 2 3 4 become 2 1 4 3. Order 1 copies. Order
  // 7 is accepted at size 1, since single bytes have no order, but is refused at size 4 further
  // down.
  const struct {
    int32_t order, wordSize;
    Bytes expected;
  } cases[] = {{0, 4, {4, 3, 2, 1, 8, 7, 6, 5}}, {0, 2, {2, 1, 4, 3, 6, 5, 8, 7}}, {0, 8, {8, 7, 6, 5, 4, 3, 2, 1}},
               {1, 4, {1, 2, 3, 4, 5, 6, 7, 8}}, {7, 1, {1, 2, 3, 4, 5, 6, 7, 8}}};
  for (const auto &c : cases) {
    // Both directions share one expected result, because reversing a word's bytes is its own
    // inverse.
    for (auto swap : {evec_SwapDataToHost, evec_SwapDataToFile}) {
      uint8_t target[8] = {};
      ErrorSlot err;
      // The 8 counts bytes and not words, so it stays the same for each word size: two words of 4,
      // four of 2 or one of 8.
      swap(source, target, c.order, 8, c.wordSize, &err);
      EXPECT_FALSE(err) << Chain(err);
      EXPECT_EQ(Bytes(target, target + 8), c.expected) << c.order << " " << c.wordSize;
    }
  }
  // In place: each word is reversed where it stands (a plain copy leaves the bytes as they are).
  for (const auto &c : cases) {
    for (auto swap : {evec_SwapDataToHost, evec_SwapDataToFile}) {
      uint8_t buffer[8];
      // The buffer is filled afresh for each call, since a second reversal would bring back the
      // source order.
      std::copy(std::begin(source), std::end(source), buffer);
      ErrorSlot err;
      swap(buffer, buffer, c.order, 8, c.wordSize, &err);
      EXPECT_FALSE(err) << Chain(err);
      EXPECT_EQ(Bytes(buffer, buffer + 8), c.expected) << "in place " << c.order << " " << c.wordSize;
    }
  }
  uint8_t target[8] = {};
  ErrorSlot err;
  // The report carries the name evec_SwapDataToHost although the other function was called:
  // evec_SwapDataToFile hands its work on to it.
  evec_SwapDataToFile(source, target, 7, 8, 4, &err);
  EXPECT_TRUE(Reported(err, "evec_SwapDataToHost", 15283, "Unknown source byte order"));
  evec_SwapDataToHost(nullptr, target, 0, 8, 4, &err);
  EXPECT_TRUE(Reported(err, "evec_SwapDataToHost", 15229, "NULL source"));
}

} // namespace
