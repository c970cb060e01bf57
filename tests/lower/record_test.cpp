// The record kit: one item table gives the design, the layout check and the record operations;
// versions are picked by their design names.
#include "record.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "ehfa.h"
#include "emif.h"
#include "emsc.h"
#include "internal.h"
#include "taviron_testing.h"

namespace {

namespace lower = taviron::lower;
namespace record = taviron::record;

// Checks that a constexpr table of items, tied to a struct's members, can stand in for
// hand-written code for that struct. The static_asserts compare tables with structs while
// compiling, including tables that must be refused. The RecordTest fixture gives each of its tests
// a dictionary and compares the number of live blocks before and after, so such a test must free
// what it fills, copies or decodes. Those tests take records through encoding, copying, printing
// and a file on disk. The RecordVersions tests lay out stored versions from a single table and
// move values between a stored entry and the current struct.
struct Text {
  int32_t count;
  char *data;
};

struct Point {
  double x;
  double y;
};

struct Doubles {
  int32_t count;
  double *data;
};

// The current version of a small record, and the older one it replaced.
struct Mark2 {
  int32_t id;
  Text label;
  int32_t shape;
  Point *where;
  Doubles weights;
  float size[2];
  int32_t visible;
};

struct Mark1 {
  int32_t id;
  Text label;
};

constexpr record::Item kPointItems[] = {TAVIRON_ITEM(Point, x, EMIF_TYPE_F64), TAVIRON_ITEM(Point, y, EMIF_TYPE_F64)};
constexpr record::Design kPoint = record::DesignOf<Point>("KitPoint", kPointItems);

constexpr const char *kShapes[] = {"SQUARE", "CIRCLE"};
constexpr const char *kBooleans[] = {"EMSC_FALSE", "EMSC_TRUE"};
// Items stand in the order of the members, since the check refuses another order, as WrongOrder
// below shows. The design's name for an item may differ from the member's: label is stored and
// printed as name.
constexpr record::Item kMark2Items[] = {
    TAVIRON_ITEM(Mark2, id, EMIF_TYPE_S32),
    TAVIRON_ITEM(Mark2, label, EMIF_TYPE_STRING).Named("name"),
    TAVIRON_ITEM(Mark2, shape, EMIF_TYPE_ENUM).Enum(kShapes),
    TAVIRON_ITEM(Mark2, where, EMIF_POINTER + EMIF_TYPE_OBJECT).Nested(kPoint),
    TAVIRON_ITEM(Mark2, weights, EMIF_COUNTED_ARRAY + EMIF_TYPE_F64),
    TAVIRON_ITEM(Mark2, size, EMIF_FIXED_ARRAY + EMIF_TYPE_F32),
    TAVIRON_ITEM(Mark2, visible, EMIF_TYPE_ENUM).Enum(kBooleans).Print(record::PrintAs::TrueFalse),
};
constexpr record::Design kMark2 = record::DesignOf<Mark2>("KitMark2", kMark2Items);
static_assert(kPoint.Matches() && kMark2.Matches());

constexpr record::Item kMark1Items[] = {TAVIRON_ITEM(Mark1, id, EMIF_TYPE_S32),
                                        TAVIRON_ITEM(Mark1, label, EMIF_TYPE_STRING).Named("name")};
constexpr record::Design kMark1 = record::DesignOf<Mark1>("KitMark1", kMark1Items);
static_assert(kMark1.Matches());
// Newest first. The position in this list is the version number ReadVersion hands back, so a
// stored KitMark1 record gives 1, and reordering the list changes what callers see.
constexpr const record::Design *kMarkVersions[] = {&kMark2, &kMark1};

// Structs the check refuses: a double where the design says a 32-bit integer, a member out of
// its place, a pointer where the design holds the record inline.
struct WrongType {
  int32_t id;
  float value;
};
constexpr record::Item kWrongTypeItems[] = {TAVIRON_ITEM(WrongType, id, EMIF_TYPE_S32),
                                            TAVIRON_ITEM(WrongType, value, EMIF_TYPE_S32)};
// A float and a 32-bit integer both take four bytes, so offsets and total size agree here; the
// refusal has to come from comparing the member's type.
static_assert(!record::DesignOf<WrongType>("W", kWrongTypeItems).Matches());
struct WrongOrder {
  int32_t a;
  double b;
};
constexpr record::Item kWrongOrderItems[] = {TAVIRON_ITEM(WrongOrder, b, EMIF_TYPE_F64),
                                             TAVIRON_ITEM(WrongOrder, a, EMIF_TYPE_S32)};
static_assert(!record::DesignOf<WrongOrder>("W", kWrongOrderItems).Matches());
struct WrongNesting {
  Point *where;
};
constexpr record::Item kWrongNestingItems[] = {TAVIRON_ITEM(WrongNesting, where, EMIF_TYPE_OBJECT).Nested(kPoint)};
static_assert(!record::DesignOf<WrongNesting>("W", kWrongNestingItems).Matches());

// A record whose last member is never stored: its design covers the members before it. The
// leading members are checked as a whole struct's are; a design that ends elsewhere is refused.
struct Cached {
  int32_t id;
  double value;
  void *cache;
};
constexpr record::Item kCachedItems[] = {TAVIRON_ITEM(Cached, id, EMIF_TYPE_S32),
                                         TAVIRON_ITEM(Cached, value, EMIF_TYPE_F64)};
// With 8-byte pointers id is at 0, value at 8 and cache at 16, so the two items fill exactly the
// 16 bytes given as the end. The whole struct is 24 bytes, and an end of 8 would cut value off,
// which is why the next two asserts expect a refusal.
static_assert(record::LeadingDesignOf<Cached>("Cached", kCachedItems, offsetof(Cached, cache)).Matches());
static_assert(!record::DesignOf<Cached>("Cached", kCachedItems).Matches());
static_assert(!record::LeadingDesignOf<Cached>("Cached", kCachedItems, offsetof(Cached, value)).Matches());

class RecordTest : public ::testing::Test {
protected:
  // The count is taken before the dictionary is created, so the dictionary's own blocks are part
  // of what TearDown expects to be given back.
  void SetUp() override {
    live_ = emsc_TestLiveBlocks();
    dictionary_ = emif_DictionaryCreate(nullptr);
    ASSERT_NE(nullptr, dictionary_);
  }
  void TearDown() override {
    emif_DictionaryDelete(dictionary_, nullptr);
    EXPECT_EQ(live_, emsc_TestLiveBlocks());
  }
  // A filled current record (its parts from the heap).
  static Mark2 Filled() {
    Mark2 m{};
    m.id = 12;
    emif_EmifStringFromString(reinterpret_cast<Emif_String *>(&m.label), "north mark");
    m.shape = 1;
    m.where = static_cast<Point *>(emsc_HeapMalloc(sizeof(Point)));
    *m.where = {3.5, -7.25};
    m.weights.count = 3;
    m.weights.data = static_cast<double *>(emsc_HeapMalloc(3 * sizeof(double)));
    m.weights.data[0] = 0.5, m.weights.data[1] = 1.5, m.weights.data[2] = 2.5;
    m.size[0] = 4, m.size[1] = 8;
    m.visible = 1;
    return m;
  }
  int64_t live_ = 0;
  Emif_Dictionary *dictionary_ = nullptr;
};

TEST_F(RecordTest, DesignFromTheTableRoundTrips) {
  Eerr_ErrorReport *err = nullptr;
  const Emif_Design *design = record::Define(kMark2, dictionary_, &err);
  ASSERT_NE(nullptr, design) << (err ? err->message : "");
  EXPECT_EQ(static_cast<int32_t>(sizeof(Mark2)), emif_DesignSize(design));
  EXPECT_EQ(static_cast<int32_t>(offsetof(Mark2, visible)), emif_DesignItemOffset(design, "visible"));
  EXPECT_EQ(static_cast<int32_t>(offsetof(Mark2, label)), emif_DesignItemOffset(design, "name"));
  EXPECT_NE(nullptr, emif_FindDesignByName(dictionary_, "KitPoint", nullptr)); // nested first
  EXPECT_EQ(design, record::Define(kMark2, dictionary_, &err));                // the same again

  Mark2 source = Filled();
  uint8_t *bytes = nullptr;
  int32_t size = 0;
  ASSERT_EQ(0, emif_ObjectEncode(design, &source, &bytes, &size, &err));
  auto *decoded = static_cast<Mark2 *>(emif_ObjectDecode(nullptr, design, bytes, size, nullptr, &err));
  // The bytes are freed before the decoded record is used, so decoding must have left no pointer
  // into them.
  emsc_HeapFree(bytes);
  ASSERT_NE(nullptr, decoded);
  EXPECT_TRUE(record::Equal(kMark2, &source, decoded));

  // A copy is deep and equal; a change of any part makes it unequal.
  Mark2 copy{};
  ASSERT_TRUE(record::Copy(kMark2, decoded, &copy));
  EXPECT_NE(decoded->where, copy.where);
  EXPECT_NE(decoded->label.data, copy.label.data);
  EXPECT_TRUE(record::Equal(kMark2, decoded, &copy));
  copy.weights.data[2] = 2.75;
  EXPECT_FALSE(record::Equal(kMark2, decoded, &copy));
  copy.weights.data[2] = 2.5;
  copy.where->y = 0;
  EXPECT_FALSE(record::Equal(kMark2, decoded, &copy));

  // FreeContents releases the parts and resets the members but not the record itself, which is on
  // the stack here. The decoded record is a heap block of its own, so emif_ObjectFree takes it
  // whole.
  record::FreeContents(kMark2, &copy);
  EXPECT_EQ(nullptr, copy.where);
  EXPECT_EQ(0, copy.weights.count);
  record::FreeContents(kMark2, &source);
  emif_ObjectFree(design, decoded);
}

TEST_F(RecordTest, FailedCopyLeavesNothing) {
  Mark2 source = Filled();
  Mark2 copy{};
  // The first callback is one attempt and returns whether the copy succeeded; the second frees the
  // parts of a successful copy. Copy gives no error report, hence the ignored parameter and
  // reports set to false.
  const auto counts = taviron::testing::SweepAllocationFailures(
      [&](Eerr_ErrorReport **) {
        // Cleared for each attempt, so the bytes compared below are what this attempt left behind:
        // no pointer to a freed part and no count without its data.
        copy = {};
        if (record::Copy(kMark2, &source, &copy)) return true;
        const Mark2 zero{};
        EXPECT_EQ(0, std::memcmp(&zero, &copy, sizeof copy));
        return false;
      },
      [&] { record::FreeContents(kMark2, &copy); }, {.reports = false});
  // A sweep that met no heap allocation would pass without having tested a failure, so at least
  // one is required.
  EXPECT_GT(counts.heap, 0);
  record::FreeContents(kMark2, &source);
}

TEST_F(RecordTest, PrintsItemByItem) {
  Mark2 mark = Filled();
  std::string printed;
  {
    taviron::testing::CapturedOutput out;
    record::Print(kMark2, &mark, 0, "Mark");
    printed = out.Out();
  }
  // Shape 1 prints as the second name in kShapes, while visible prints as true instead of
  // EMSC_TRUE because of its PrintAs choice. A nested record indents its items by three more
  // spaces.
  EXPECT_EQ("Mark:\n"
            "   id - 12\n"
            "   name - north mark\n"
            "   shape - CIRCLE\n"
            "   where:\n"
            "      x - 3.5\n"
            "      y - -7.25\n"
            "   weights - 0.5, 1.5, 2.5\n"
            "   size - 4, 8\n"
            "   visible - true\n",
            printed);
  record::FreeContents(kMark2, &mark);
}

TEST_F(RecordTest, ReaderPicksTheStoredVersion) {
  EXPECT_EQ(&kMark1, record::Pick(kMarkVersions, "KitMark1"));
  EXPECT_EQ(nullptr, record::Pick(kMarkVersions, "KitMark3"));

  const taviron::testing::TempDir dir("record_test");
  const std::string path = dir / "marks.hfa";
  Eerr_ErrorReport *err = nullptr;
  Ehfa_File *file = ehfa_FileCreate(path.c_str(), nullptr, &err, 0);
  ASSERT_NE(nullptr, file);
  // An old file's record, and one of a design no version has.
  Mark1 old{5, {}};
  emif_EmifStringFromString(reinterpret_cast<Emif_String *>(&old.label), "old mark");
  ASSERT_NE(nullptr, ehfa_ObjectWrite(file, ":", "mark", nullptr, EHFA_CHILD, &old,
                                      record::Define(kMark1, file->dictionary, &err), &err));
  Point point{1, 2};
  ASSERT_NE(nullptr, ehfa_ObjectWrite(file, ":", "point", nullptr, EHFA_CHILD, &point,
                                      record::Define(kPoint, file->dictionary, &err), &err));
  record::FreeContents(kMark1, &old);
  ehfa_FileClose(file, &err);
  ASSERT_EQ(nullptr, err);

  file = ehfa_FileOpen(path.c_str(), "r", nullptr, &err);
  ASSERT_NE(nullptr, file);
  int32_t version = -1;
  // The cast to Mark1 fits only because the stored design is KitMark1, version 1; a caller has to
  // look at version before it knows which struct the returned block holds.
  auto *read = static_cast<Mark1 *>(record::ReadVersion(file, ":", "mark", EHFA_CHILD_NAMED, kMarkVersions,
                                                        dictionary_, &version, "ReadMark", 3, &err));
  ASSERT_NE(nullptr, read) << (err ? err->message : "");
  EXPECT_EQ(1, version);
  EXPECT_EQ(5, read->id);
  EXPECT_STREQ("old mark", read->label.data);
  record::FreeContents(kMark1, read);
  emsc_HeapFree(read);

  // KitPoint is not in the version list, so the read gives null, sets version from 1 back to -1
  // and reports under the name and code passed in.
  EXPECT_EQ(nullptr, record::ReadVersion(file, ":", "point", EHFA_CHILD_NAMED, kMarkVersions, dictionary_,
                                         &version, "ReadMark", 3, &err));
  ASSERT_NE(nullptr, err);
  EXPECT_STREQ("ReadMark", err->reporter);
  EXPECT_EQ(3, err->code);
  EXPECT_EQ(-1, version);
  eerr_DeleteErrorReportEx(&err);
  ehfa_FileClose(file, nullptr);
}

} // namespace

namespace {

// A record stored in three versions: 1 adds `scale` in the middle, 2 adds `id` at the end.
struct Versioned {
  int32_t count;
  double scale;
  char *label; // a counted text {count, data} would do as well; a pointer shows the move
  int32_t id;
  int32_t cache; // never stored
};
// One table serves all versions: an item without Since belongs to each version from 0 on, and
// Since leaves an item out of the versions before the one it names.
constexpr record::Item kVersionedItems[] = {
    TAVIRON_ITEM(Versioned, count, EMIF_TYPE_S32), TAVIRON_ITEM(Versioned, scale, EMIF_TYPE_F64).Since(1),
    TAVIRON_ITEM(Versioned, label, EMIF_POINTER + EMIF_TYPE_CHAR), TAVIRON_ITEM(Versioned, id, EMIF_TYPE_S32).Since(2)};
constexpr record::Design kVersioned0 = record::VersionOf<kVersionedItems, 0>("Versioned");
constexpr record::Design kVersioned1 = record::VersionOf<kVersionedItems, 1>("Versioned1");
constexpr record::Design kVersioned2 = record::VersionOf<kVersionedItems, 2>("Versioned2");
static_assert(kVersioned0.Matches() && kVersioned1.Matches() && kVersioned2.Matches());
// Version 2 stores count, scale, label and id at 0, 8, 16 and 24, just where the struct has them.
// Without scale, version 0 puts label at 8 instead of 16, so its entries cannot be read as the
// struct.
static_assert(record::AtMembers(kVersioned2) && !record::AtMembers(kVersioned0));

TEST(RecordVersions, EachVersionIsThePreviousPlusItsItemsAndMovesIntoTheRecord) {
  struct Case {
    const record::Design *design;
    int32_t size, items, labelAt; // the entry's size, its item count, where the label stands
  } cases[] = {{&kVersioned0, 16, 2, 8}, {&kVersioned1, 24, 3, 16}, {&kVersioned2, 32, 4, 16}};
  // Alignment decides the sizes: version 0 ends after the label at 16, version 1 at 24, and
  // version 2 after id at 28, rounded up to 32.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.design->name);
    EXPECT_EQ(c.size, c.design->size);
    ASSERT_EQ(c.items, c.design->count);
    const record::Item *label = record::ItemFor(*c.design, offsetof(Versioned, label));
    ASSERT_NE(nullptr, label);
    EXPECT_EQ(c.labelAt, label->offset);

    // An entry of the version, filled from a record, moves back into a fresh record item by item.
    Versioned source{7, 2.5, lower::HeapCopy("tag", 3), 9, 5};
    alignas(8) unsigned char entry[32] = {};
    record::PutVersion(*c.design, &source, entry);
    Versioned read{-1, -1.0, nullptr, -1, -1};
    record::TakeVersion(*c.design, entry, &read);
    EXPECT_EQ(7, read.count);
    EXPECT_EQ(c.items > 2 ? 2.5 : -1.0, read.scale) << "a member the version does not store stays";
    EXPECT_EQ(c.items > 3 ? 9 : -1, read.id);
    EXPECT_EQ(-1, read.cache);
    EXPECT_EQ(source.label, read.label);
    EXPECT_EQ(nullptr, *reinterpret_cast<char **>(entry + label->offset)) << "the entry owns nothing afterwards";
    // PutVersion and TakeVersion pass the pointer on without copying the text, so source and read
    // share one block and it is freed once.
    emsc_HeapFree(source.label);
  }
}

// A member whose stored form is another (a block in memory, a counted array {count, elements} in
// the entry) is converted by hand: its stored place takes the stored size, the items after it
// move past it, and TakeVersion / PutVersion leave it to its owner.
struct Blocked {
  int32_t source;
  void *block;
  int32_t smooth;
};
constexpr record::Item kBlockedItems[] = {
    TAVIRON_ITEM(Blocked, source, EMIF_TYPE_S32), TAVIRON_ITEM(Blocked, block, EMIF_COUNTED_ARRAY + EMIF_TYPE_S32).ByHand(),
    TAVIRON_ITEM(Blocked, smooth, EMIF_TYPE_S32).Since(2)};
// The stored source is at 0, the counted array takes 8 to 24 with its padding, and smooth follows
// at 24, which makes 28 bytes, rounded up to 32. In the struct smooth is at 16, since block is a
// lone pointer.
constexpr record::Design kBlocked2 = record::VersionOf<kBlockedItems, 2>("Blocked2");
static_assert(kBlocked2.Matches() && kBlocked2.size == 32 && !record::AtMembers(kBlocked2));

TEST(RecordVersions, AHandConvertedItemKeepsItsStoredPlaceForItsOwner) {
  struct Counted {
    int32_t count;
    int32_t *elements;
  };
  int32_t values[] = {4, 5};
  record::Entry<kBlocked2.size> entry;
  const Blocked source{1, values, 3};
  record::PutVersion(kBlocked2, &source, entry.Data());
  record::StoredAt<Counted>(kBlocked2, offsetof(Blocked, block), entry.Data()) = {2, values};
  EXPECT_EQ(3, record::StoredAt<int32_t>(kBlocked2, offsetof(Blocked, smooth), entry.Data()));
  EXPECT_EQ(24, record::ItemFor(kBlocked2, offsetof(Blocked, smooth))->offset) << "after the whole counted array";
  Blocked read{0, nullptr, 0};
  record::TakeVersion(kBlocked2, entry.Data(), &read);
  EXPECT_EQ(1, read.source);
  EXPECT_EQ(3, read.smooth);
  EXPECT_EQ(nullptr, read.block) << "its owner converts it";
  // TakeVersion leaves the pointer in a by-hand item's place, unlike the label above, which it
  // cleared; dealing with it stays with the owner.
  EXPECT_EQ(values, record::StoredAt<Counted>(kBlocked2, offsetof(Blocked, block), entry.Data()).elements);
}

} // namespace
