// The ownership kit: objects and arrays in the layer's heap, the growth rule, callee reports.
#include "ownership.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "internal.h"
#include "taviron_testing.h"

namespace {

namespace lower = taviron::lower;

struct Holder {
  explicit Holder(std::string text) : text(std::move(text)) {}
  std::string text;
  std::vector<int> values{1, 2, 3};
};

TEST(OwnershipTest, ObjectsLiveInTheLayerHeap) {
  const int64_t live = emsc_TestLiveBlocks();
  {
    lower::HeapPtr<Holder> held(lower::HeapNew<Holder>(std::string(100, 'x')));
    ASSERT_NE(nullptr, held);
    EXPECT_EQ(live + 1, emsc_TestLiveBlocks());
    EXPECT_EQ(100u, held->text.size());
  }
  EXPECT_EQ(live, emsc_TestLiveBlocks());
  {
    taviron::testing::FailAllocation fail(1);
    EXPECT_EQ(nullptr, lower::HeapNew<Holder>("lost"));
  }
  EXPECT_EQ(live, emsc_TestLiveBlocks());

  struct Record {
    int32_t count;
    void **entries;
  };
  void **entries = nullptr;
  auto *record = lower::HeapNewWithArray<Record>(3, entries);
  ASSERT_NE(nullptr, record);
  EXPECT_EQ(reinterpret_cast<char *>(record) + sizeof(Record), reinterpret_cast<char *>(entries));
  EXPECT_EQ(nullptr, entries[2]);
  emsc_HeapFree(record);
  EXPECT_EQ(nullptr, lower::HeapNewWithArray<Record>(-1, entries));
  EXPECT_EQ(nullptr, lower::HeapNewArray<double>(int64_t{1} << 40));
  EXPECT_EQ(live, emsc_TestLiveBlocks());
}

// Free functions of the four forms a family may have; each frees a heap block and says which
// form ran (a slot form nulls the caller's slot, as the families' do).
struct Thing {
  int32_t value;
};
std::string freedBy;
void FreeRecord(Thing *thing) { freedBy = "record"; emsc_HeapFree(thing); }
void FreeRecordReport(Thing *thing, Eerr_ErrorReport **err) { freedBy = err ? "bad slot" : "record, err"; emsc_HeapFree(thing); }
void FreeSlot(Thing **thing) { freedBy = "slot"; emsc_HeapFree(*thing); *thing = nullptr; }
void FreeSlotReport(Thing **thing, Eerr_ErrorReport **err) {
  freedBy = err ? "bad slot" : "slot, err";
  emsc_HeapFree(*thing);
  *thing = nullptr;
}

template <auto Free> void ExpectOwnedFreesWith(const char *form) {
  SCOPED_TRACE(form);
  const int64_t live = emsc_TestLiveBlocks();
  freedBy.clear();
  { lower::Owned<Thing, Free> held(lower::HeapNewArray<Thing>(1)); }
  EXPECT_EQ(form, freedBy);
  EXPECT_EQ(live, emsc_TestLiveBlocks());
  freedBy.clear();
  lower::Owned<Thing, Free> kept(lower::HeapNewArray<Thing>(1));
  Thing *released = kept.release();
  EXPECT_EQ("", freedBy); // released: not freed
  emsc_HeapFree(released);
  { lower::Owned<Thing, Free> none; } // null is never handed to the free function
  EXPECT_EQ("", freedBy);
}

TEST(OwnershipTest, OwnedFreesByEveryFormOfTheFamilysFree) {
  ExpectOwnedFreesWith<FreeRecord>("record");
  ExpectOwnedFreesWith<FreeRecordReport>("record, err");
  ExpectOwnedFreesWith<FreeSlot>("slot");
  ExpectOwnedFreesWith<FreeSlotReport>("slot, err");
  ExpectOwnedFreesWith<emsc_HeapFree>(""); // a plain heap block: emsc_HeapFree(void *)
}

TEST(OwnershipTest, GrowthFollowsOneRule) {
  struct Case {
    const char *what;
    int32_t capacity;
    int64_t wanted;
    std::size_t elementSize;
    lower::Growth growth;
    bool ok;
    int32_t after;
  };
  const int32_t kMaxInts = static_cast<int32_t>(lower::kMaxBlockBytes / 4);
  const Case cases[] = {
      {"room enough", 10, 10, 4, {}, true, 10},
      {"first block", 0, 1, 4, {}, true, 16},
      {"by half", 100, 101, 4, {}, true, 150},
      {"wanted beyond half", 100, 400, 4, {}, true, 400},
      {"exact", 100, 101, 4, {.exact = true}, true, 101},
      {"first of its own", 0, 3, 4, {.first = 256}, true, 256},
      {"half clamped to the limit", 40000, 40001, 4, {.limit = 50000}, true, 50000},
      {"beyond the limit", 100, 65536, 4, {.limit = 65535}, false, 100},
      {"beyond a block", 100, int64_t{kMaxInts} + 1, 4, {}, false, 100},
      {"two words a point", 100, int64_t{kMaxInts} / 2 + 1, 8, {}, false, 100},
      {"negative count", 0, -1, 4, {}, false, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    int32_t *array = c.capacity ? static_cast<int32_t *>(emsc_HeapMalloc(static_cast<std::size_t>(c.capacity) * 4))
                                : nullptr;
    if (c.capacity) array[c.capacity - 1] = 7;
    int32_t capacity = c.capacity;
    int32_t *before = array;
    EXPECT_EQ(c.ok, lower::Grow(array, capacity, c.wanted, c.elementSize, c.growth));
    EXPECT_EQ(c.after, capacity);
    if (!c.ok) {
      EXPECT_EQ(before, array);
    }
    if (c.capacity) {
      EXPECT_EQ(7, array[c.capacity - 1]);
    }
    if (c.ok && capacity > c.capacity) {
      EXPECT_EQ(0, array[capacity - 1]); // growth is zeroed
    }
    emsc_HeapFree(array);
  }
}

TEST(OwnershipTest, FailedGrowthKeepsTheArray) {
  int32_t capacity = 4;
  auto *array = static_cast<int32_t *>(emsc_HeapMalloc(4 * sizeof(int32_t)));
  int32_t *before = array;
  {
    taviron::testing::FailAllocation fail(1);
    EXPECT_FALSE(lower::Grow(array, capacity, 5));
  }
  EXPECT_EQ(before, array);
  EXPECT_EQ(4, capacity);
  emsc_HeapFree(array);
}

// A callee that reports with the message given, or succeeds silently.
int32_t Callee(const char *message, Eerr_ErrorReport **err) {
  lower::Clear(err);
  if (!message) return 0;
  lower::Report(err, "Callee", 1, "%s", message);
  return -1;
}

TEST(OwnershipTest, CalleeReportsAreOwnedAndHandedOn) {
  Eerr_ErrorReport *err = nullptr;
  {
    lower::CalleeReport inner;
    EXPECT_EQ(-1, Callee("first", &inner));
    inner.Drop(); // before the slot is reused
    EXPECT_EQ(-1, Callee("second", &inner));
    ASSERT_NE(nullptr, inner.Get());
    EXPECT_STREQ("second", inner->message);
    lower::Report(&inner, "Middle", 4, "chained above the callee's report");
    EXPECT_STREQ("second", inner->next->message);
    lower::ReportCallee(&err, inner, "Caller", 5, "Callee");
    EXPECT_EQ(nullptr, inner.Get());
  }
  ASSERT_NE(nullptr, err);
  EXPECT_STREQ("Error returned from Callee", err->message);
  EXPECT_EQ(5, err->code);
  ASSERT_NE(nullptr, err->next);
  EXPECT_STREQ("chained above the callee's report", err->next->message);
  EXPECT_STREQ("second", err->next->next->message);

  // Handed on unchanged, above what the slot holds; dropped without a slot.
  {
    lower::CalleeReport inner;
    Callee("third", &inner);
    lower::PassOn(&err, inner);
    Callee("fourth", &inner);
    lower::ReportChained(nullptr, inner, "Caller", 6, "dropped");
    EXPECT_EQ(nullptr, inner.Get());
    lower::CalleeReport unused;
    Callee("left", &unused); // freed when the slot ends
  }
  ASSERT_NE(nullptr, err);
  EXPECT_STREQ("third", err->message);
  EXPECT_STREQ("Error returned from Callee", err->next->message);
  eerr_DeleteErrorReportEx(&err);
}

// The messages of a chain, newest first.
std::vector<std::string> Messages(const Eerr_ErrorReport *chain) {
  std::vector<std::string> messages;
  for (; chain; chain = chain->next) messages.emplace_back(chain->message);
  return messages;
}

// A slot handed to the next callee while it still holds a chain keeps that chain beneath what
// the callee leaves, whether the callee fails, succeeds or is a report chained above.
TEST(OwnershipTest, CalleeReportHandedOnWhileHoldingKeepsItsChain) {
  using Texts = std::vector<std::string>;
  struct Case {
    const char *next;  // the next callee's report, or null: it succeeds
    Texts expected;
  };
  const Case cases[] = {{"second", {"second", "first"}}, {nullptr, {"first"}}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.next ? c.next : "succeeds");
    lower::CalleeReport inner;
    EXPECT_EQ(-1, Callee("first", &inner));
    Callee(c.next, &inner); // clears its slot on entry
    EXPECT_TRUE(inner);
    EXPECT_EQ(c.expected, Messages(inner.Get()));
    Eerr_ErrorReport *err = nullptr;
    lower::PassOn(&err, inner);
    EXPECT_EQ(c.expected, Messages(err));
    eerr_DeleteErrorReportEx(&err);
  }

  // Chaining above a held chain and handing the slot on again keep every report in order.
  lower::CalleeReport inner;
  Callee("first", &inner);
  lower::Report(&inner, "Middle", 2, "above first");
  Callee("third", &inner);
  EXPECT_EQ((Texts{"third", "above first", "first"}), Messages(inner.Get()));
  inner.Drop();
  EXPECT_FALSE(inner);
  Callee("alone", &inner);
  EXPECT_EQ(Texts{"alone"}, Messages(inner.Get()));
  // Taken with Release, the slot is empty afterwards and frees nothing more.
  Callee("more", &inner);
  Eerr_ErrorReport *taken = inner.Release();
  EXPECT_EQ((Texts{"more", "alone"}), Messages(taken));
  EXPECT_FALSE(inner);
  eerr_DeleteErrorReportEx(&taken);
}

} // namespace
