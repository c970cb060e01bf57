/*
 * Checks the layer's heap: blocks come filled with zeros, also where they grow, freeing tolerates
 * null, and a failed reallocation leaves the old block to the caller. Two test aids are used: a
 * count of live blocks and a switch that makes a chosen allocation fail.
 */
#include "emsc.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "taviron_testing.h"

// The 0xAB marks tell kept bytes from new ones. Bytes 8 to 31 held marks before the shrink to 8,
// so growing back to 32 would show them if the heap did not clear what it hands out again.
TEST(EmscHeap, BlocksAreZeroFilledAndGrowthIsZeroFilled) {
  auto *block = static_cast<unsigned char *>(emsc_HeapMalloc(64));
  ASSERT_NE(block, nullptr);
  for (int i = 0; i < 64; ++i) ASSERT_EQ(block[i], 0) << i;
  std::memset(block, 0xAB, 64);
  block = static_cast<unsigned char *>(emsc_HeapRealloc(block, 4096));
  ASSERT_NE(block, nullptr);
  for (int i = 0; i < 64; ++i) ASSERT_EQ(block[i], 0xAB) << i;
  for (int i = 64; i < 4096; ++i) ASSERT_EQ(block[i], 0) << i;
  // Shrink then grow again: the bytes given back come back as zeros.
  block = static_cast<unsigned char *>(emsc_HeapRealloc(block, 8));
  block = static_cast<unsigned char *>(emsc_HeapRealloc(block, 32));
  for (int i = 0; i < 8; ++i) ASSERT_EQ(block[i], 0xAB) << i;
  for (int i = 8; i < 32; ++i) ASSERT_EQ(block[i], 0) << i;
  emsc_HeapFree(block);
}

TEST(EmscHeap, ReallocOfNullAllocatesAndFreeAcceptsNull) {
  void *block = emsc_HeapRealloc(nullptr, 16);
  ASSERT_NE(block, nullptr);
  emsc_HeapFree(block);
  emsc_HeapFree(nullptr);
  emsc_HeapFreeEx(nullptr);
}

TEST(EmscHeap, FreeExAndFreePtrFuncNullThePointer) {
  char *text = static_cast<char *>(emsc_HeapMalloc(4));
  emsc_HeapFreeEx(&text);
  EXPECT_EQ(text, nullptr);
  emsc_HeapFreeEx(&text); // already null: nothing happens

  void *slot = emsc_HeapMalloc(4);
  emsc_FreePtrFunc(&slot);
  EXPECT_EQ(slot, nullptr);
}

TEST(EmscHeap, ImpossibleSizesFail) {
  // Negative 32-bit counts taken as sizes, and sizes past the largest object, are refused without
  // reaching the system allocator.
  const size_t sizes[] = {SIZE_MAX,
                          SIZE_MAX - 15,
                          static_cast<size_t>(int32_t{-17}),
                          static_cast<size_t>(int32_t{-100}),
                          static_cast<size_t>(INT32_MIN),
                          static_cast<size_t>(PTRDIFF_MAX) + 1};
  for (size_t size : sizes) {
    SCOPED_TRACE(size);
    EXPECT_EQ(emsc_HeapMalloc(size), nullptr);
    auto *block = static_cast<unsigned char *>(emsc_HeapMalloc(8));
    ASSERT_NE(block, nullptr);
    block[7] = 0x5A;
    EXPECT_EQ(emsc_HeapRealloc(block, size), nullptr);
    EXPECT_EQ(block[7], 0x5A); // the old block survives a failed realloc
    emsc_HeapFree(block);
  }
}

TEST(EmscHeap, ForcedFailureHitsExactlyTheNthAllocation) {
  const int64_t live = emsc_TestLiveBlocks();
  {
    taviron::testing::FailAllocation fail(3);
    void *a = emsc_HeapMalloc(1);
    void *b = emsc_HeapMalloc(1);
    void *c = emsc_HeapMalloc(1);
    void *d = emsc_HeapMalloc(1);
    EXPECT_NE(a, nullptr);
    EXPECT_NE(b, nullptr);
    EXPECT_EQ(c, nullptr);
    // The fourth request works again, so the forced failure is spent after one hit.
    EXPECT_NE(d, nullptr);
    // A failed realloc keeps the old block.
    emsc_TestFailNthAllocation(1);
    // The count was started again just above, so this reallocation is number 1, and a still has to
    // be freed.
    EXPECT_EQ(emsc_HeapRealloc(a, 100), nullptr);
    emsc_HeapFree(a);
    emsc_HeapFree(b);
    emsc_HeapFree(d);
  }
  EXPECT_EQ(emsc_TestLiveBlocks(), live);
}
