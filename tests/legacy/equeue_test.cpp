/*
 * Exercises a ring of fixed-size records that doubles its storage when full. Records go in through
 * EnQueue and out through DeQueue, and must leave in the order they came, wherever the ring had
 * wrapped when it grew. Growth that gets no memory, or whose size would overflow, has to leave the
 * queue as it was. Queues made by NewQueue are freed in the same test, and one test compares the
 * live heap blocks before and after.
 */
#include "equeue_internal.h"

#include "taviron_testing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using taviron::testing::FailAllocation;

// Takes every record out, in order.
std::string Drain(Eque_Queue *queue) {
  std::string out;
  // A record lands in this one char, so the queue must have a record size of 1.
  char record = 0;
  while (DeQueue(queue, &record) == 0) out += record;
  return out;
}

TEST(Equeue, GrowthKeepsTheOrder) {
  const struct {
    const char *name;
    int32_t capacity;
    const char *in;  // enqueued, with '-' for a dequeue
    const char *out; // what stays, in order
  } cases[] = {
      {"doubling from two", 2, "ABC", "ABC"},
      {"records wrapped past the end", 4, "ABCD--EFG", "CDEFG"},
      {"wrapped at the last slot", 4, "ABC---DEFGH", "DEFGH"},
      {"grown twice", 1, "ABCDEFGHIJ", "ABCDEFGHIJ"},
  };
  // In the second case ABCD fills four slots and two are taken, so E and F go into slots 0 and 1.
  // G finds the ring full with C still in slot 2, and growth has to put C D ahead of E F.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Eque_Queue *queue = NewQueue(1, c.capacity);
    ASSERT_NE(queue, nullptr);
    std::string taken;
    for (const char *p = c.in; *p; ++p) {
      if (*p == '-') {
        char record = 0;
        ASSERT_EQ(DeQueue(queue, &record), 0);
        taken += record;
      } else {
        auto *stored = static_cast<char *>(EnQueue(queue, p));
        ASSERT_NE(stored, nullptr);
        EXPECT_EQ(*stored, *p);
        EXPECT_EQ(stored, QueueLast(queue));
      }
    }
    EXPECT_EQ(QueueCount(queue), static_cast<int32_t>(std::string(c.out).size()));
    EXPECT_EQ(Drain(queue), c.out);
    FreeQueue(queue);
  }
}

TEST(Equeue, EmptyQueueAndBadArguments) {
  EXPECT_EQ(NewQueue(0, 16), nullptr);
  EXPECT_EQ(NewQueue(12, -1), nullptr);
  EXPECT_EQ(NewQueue(12, 0), nullptr);
  EXPECT_EQ(NewQueue(1 << 20, 1 << 20), nullptr); // storage beyond the largest block
  Eque_Queue *queue = NewQueue(4, 2);
  ASSERT_NE(queue, nullptr);
  int32_t out = 77;
  EXPECT_EQ(DeQueue(queue, &out), -1);
  EXPECT_EQ(out, 77); // untouched
  EXPECT_EQ(DeQueue(nullptr, &out), -1);
  EXPECT_EQ(EnQueue(nullptr, &out), nullptr);
  EXPECT_EQ(EnQueue(queue, nullptr), nullptr);
  EXPECT_EQ(NewTail(nullptr), kQueueNoRoom);
  // Dropping the oldest record without taking it.
  const int32_t a = 1, b = 2;
  EnQueue(queue, &a);
  EnQueue(queue, &b);
  EXPECT_EQ(DeQueue(queue, nullptr), 0);
  EXPECT_EQ(DeQueue(queue, &out), 0);
  EXPECT_EQ(out, 2);
  EXPECT_EQ(QueueFirst(queue), nullptr);
  FreeQueue(queue);
  FreeQueue(nullptr);
}

TEST(Equeue, FailedGrowthIsNoRoomAndLosesNothing) {
  const int64_t live = emsc_TestLiveBlocks();
  Eque_Queue *queue = NewQueue(1, 2);
  ASSERT_NE(queue, nullptr);
  // The third record doubles the capacity from 2 to 4, and taking X then leaves the oldest record
  // in slot 1.
  for (const char *p = "XAB"; *p; ++p) ASSERT_NE(EnQueue(queue, p), nullptr);
  char first = 0;
  ASSERT_EQ(DeQueue(queue, &first), 0);
  // Four slots holding A B C D wrapped past the end (D in slot 0): the growth fails.
  ASSERT_NE(EnQueue(queue, "C"), nullptr);
  ASSERT_NE(EnQueue(queue, "D"), nullptr);
  ASSERT_EQ(QueueCount(queue), queue->capacity);
  {
    FailAllocation heap(1);
    EXPECT_EQ(NewTail(queue), kQueueNoRoom);
  }
  {
    FailAllocation heap(1);
    EXPECT_EQ(EnQueue(queue, "E"), nullptr);
  }
  EXPECT_EQ(QueueCount(queue), 4);
  ASSERT_NE(EnQueue(queue, "E"), nullptr); // grows now
  EXPECT_EQ(Drain(queue), "ABCDE");
  FreeQueue(queue);
  {
    FailAllocation heap(1);
    EXPECT_EQ(NewQueue(4, 4), nullptr);
  }
  {
    // Here the second allocation fails after the first succeeded; the block count below shows
    // whether the first was given back.
    FailAllocation heap(2);
    EXPECT_EQ(NewQueue(4, 4), nullptr);
  }
  EXPECT_EQ(live, emsc_TestLiveBlocks());
}

TEST(Equeue, DoublingStopsBeforeOverflow) {
  // Full queues whose doubled capacity or storage would pass the limits: no room, no change.
  const struct {
    int32_t capacity;
    int32_t recordSize;
  } cases[] = {{0x40000000, 4}, {0x7FFFFFFF, 1}, {0x10000, 0x10000}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.capacity);
    // With null storage the refusal has to come from the sizes alone: 0x40000000 doubled no longer
    // fits int32_t, and 0x10000 doubled times 0x10000 is 2^33 bytes.
    Eque_Queue full{0, c.capacity - 1, c.capacity, c.recordSize, nullptr};
    EXPECT_EQ(NewTail(&full), kQueueNoRoom);
    EXPECT_EQ(full.capacity, c.capacity);
    EXPECT_EQ(full.tail, c.capacity - 1);
  }
}

} // namespace
