/*
 * Checks that fixed global memory blocks come zeroed on request and can be freed, and that a
 * movable one is refused.
 */
#include <gtest/gtest.h>

#include "ewin_global.h"

namespace {

TEST(GlobalMemory, FixedBlocksOverTheHeap) {
  auto *zeroed = static_cast<unsigned char *>(ewin_GlobalAlloc(EWIN_GMEM_FIXED | EWIN_GMEM_ZEROINIT, 32));
  ASSERT_NE(zeroed, nullptr);
  for (int i = 0; i < 32; ++i) EXPECT_EQ(zeroed[i], 0);
  // Even 0 bytes give a real block, freed below.
  void *empty = ewin_GlobalAlloc(EWIN_GMEM_FIXED, 0);
  EXPECT_NE(empty, nullptr);
  EXPECT_EQ(ewin_GlobalAlloc(0x0002u, 8), nullptr);  // a movable block is not offered
  // Null means success here, the reverse of the allocation.
  EXPECT_EQ(ewin_GlobalFree(zeroed), nullptr);
  EXPECT_EQ(ewin_GlobalFree(empty), nullptr);
  EXPECT_EQ(ewin_GlobalFree(nullptr), nullptr);
}

} // namespace
