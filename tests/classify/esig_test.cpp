/*
 * Tests signatures and sets of signatures built in memory: creation, copying, names and comments,
 * searches, ordering, matching, colours, pruning, histogram tables and covariance inversion. The
 * EsigSet fixture holds one set, which Make replaces and TearDown deletes; tests reach into it
 * through Sig and change fields directly to set up a case. Cell, Diagonal and Stats build the
 * matrices and statistics assigned to signatures, which then own them. Several tests make
 * allocations fail or pass unusable input, and check that nothing leaks and that the old contents
 * survive.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "eaoi.h"
#include "eclb.h"
#include "egda.h"
#include "emsc.h"
#include "esel.h"
#include "esig.h"
#include "esta.h"
#include "taviron_testing.h"

using taviron::testing::CapturedOutput;
using taviron::testing::ErrorSlot;
using taviron::testing::Reported;

namespace {

// The list stores pointers, so the address of entry i is that of a pointer and is followed once
// more. The signature still belongs to the set, and the pointer is void after the next Make.
Esig_Signature *Sig(const Esig_SignatureArray *set, int32_t i) {
  return *static_cast<Esig_Signature **>(edlm_GetAddr(set->signatures, i, nullptr));
}

// The cell as a double, so the matrix has to be of f64. The result is a reference, which lets
// tests write cells as well as read them.
double &Cell(Egda_BaseData *m, int32_t r, int32_t c) {
  // Matrices lie column by column.
  return *reinterpret_cast<double *>(m->origin + static_cast<std::ptrdiff_t>(c) * m->pitch + r * m->elementSize);
}

// Only the diagonal is written; the tests count on the other cells of a new matrix being zero. The
// caller owns the result.
Egda_BaseData *Diagonal(std::initializer_list<double> values) {
  const auto n = static_cast<int32_t>(values.size());
  Egda_BaseData *m = egda_BaseDataCreate(n, n, EGDA_TYPE_F64, EGDA_MATRIX, nullptr, nullptr);
  int32_t i = 0;
  for (double v : values) Cell(m, i, i) = v, ++i;
  return m;
}

// Statistics of `bands` bands with these means and pixel count.
Esta_AllStatsStack *Stats(int32_t bands, double mean, double pixels) {
  Esta_AllStatsStack *stats = esta_AllStatsStackCreate(bands, 0, nullptr, nullptr);
  for (int32_t b = 0; b < bands; ++b) {
    stats->bands[b].pixelCount = pixels;
    // The mean rises by one per band, so that bands can be told apart: Stats(2, 10, 100) gives
    // means of 10 and 11.
    stats->bands[b].statistics.mean = mean + b;
  }
  return stats;
}

// Keeps one set at a time and deletes it after the test, whether or not an assertion ended the
// test early.
class EsigSet : public ::testing::Test {
protected:
  void TearDown() override { esig_SignatureArrayDelete(set, nullptr); }
  Esig_SignatureArray *Make(int32_t count, int32_t bands = 3) {
    // The old set goes first, so a test may call Make repeatedly. If creation fails, set becomes
    // null and not a pointer to the deleted set.
    esig_SignatureArrayDelete(set, nullptr);
    set = esig_SignatureArrayCreate(nullptr, count, bands, &err);
    return set;
  }
  Esig_SignatureArray *set = nullptr;
  ErrorSlot err;
};

TEST_F(EsigSet, ANewSetHoldsDefaultSignatures) {
  ASSERT_NE(nullptr, Make(3, 4));
  EXPECT_STREQ("Undefined", set->sourcename);
  // The nine letters of the name and its terminating zero.
  EXPECT_EQ(10, set->sourcenameLength);
  // The signatures have the ids 0 to 2, so the next one free is 3.
  EXPECT_EQ(3, set->nextId);
  ASSERT_EQ(4, set->bandcount);
  // The bands exist from the start, but have no layer names yet.
  EXPECT_EQ(nullptr, set->layerinfo[3]->layername);
  for (int32_t i = 0; i < 3; ++i) {
    const Esig_Signature &s = *Sig(set, i);
    EXPECT_EQ(i, s.id);
    EXPECT_EQ(4, s.bandcount);
    EXPECT_EQ(1.0, s.probability);
    EXPECT_EQ(1.0, s.color.green);
    EXPECT_EQ(nullptr, s.name);
  }
}

// A set of more signatures than memory holds is refused at once, with nothing left allocated;
// ordinary counts are made. (While a case runs, the heap refuses one allocation far past any
// ordinary set, so that a set made record by record stops there instead of filling the machine.)
TEST_F(EsigSet, CountsThatMemoryCannotHoldAreRefusedAtOnce) {
  const struct {
    const char *what;
    int32_t count, bands;
    bool made;
  } cases[] = {
      {"INT32_MAX signatures", INT32_MAX, 1, false},
      {"INT32_MAX signatures of INT32_MAX bands", INT32_MAX, INT32_MAX, false},
      {"2^30 signatures", 1 << 30, 3, false},
      {"a thousand signatures", 1000, 3, true},
      {"none", 0, 0, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    // Taken before the call and compared after cleaning up, so both a leak in a refused creation
    // and one in an ordinary deletion show.
    const int64_t live = emsc_TestLiveBlocks();
    {
      // The limit applies only within this block; the checks that follow may allocate freely.
      taviron::testing::FailAllocation bound(100000);
      Make(c.count, c.bands);
    }
    if (c.made) {
      ASSERT_NE(nullptr, set) << taviron::testing::Chain(err);
      EXPECT_EQ(c.count, set->sigcount);
      EXPECT_EQ(c.bands, set->bandcount);
      esig_SignatureArrayDelete(set, nullptr);
      // Cleared after the deletion, or the next Make and TearDown would delete the same set again.
      set = nullptr;
    } else {
      EXPECT_EQ(nullptr, set);
      // A refused count gives the same report whether the signatures or the bands are too many.
      EXPECT_TRUE(Reported(err, "esig_SignatureArrayCreate", 1, "Error allocating memory for Esig_SignatureArray"))
          << taviron::testing::Chain(err);
    }
    EXPECT_EQ(live, emsc_TestLiveBlocks());
  }
}

TEST_F(EsigSet, NamesLongerThan63CharactersAreIgnored) {
  // One string on each side of the limit: 63 characters and the terminating zero fill 64 bytes,
  // and one more is too many.
  const std::string fits(63, 'a'), tooLong(64, 'b');
  Esig_Signature *named = esig_SignatureCreate(2, 0, fits.c_str(), "note", &err);
  EXPECT_EQ(fits, named->name);
  // Creation still succeeds with a name that is too long; the signature just stays without one.
  Esig_Signature *unnamed = esig_SignatureCreate(2, 0, tooLong.c_str(), nullptr, &err);
  EXPECT_EQ(nullptr, unnamed->name);
  esig_SignatureSetName(named, tooLong.c_str());
  EXPECT_EQ(fits, named->name);
  // A copy from a source of a 64-character name keeps the destination's name.
  Esig_Signature *source = esig_SignatureCreate(2, 0, nullptr, nullptr, &err);
  // Put in place directly, because the setter would ignore a name of this length. The 65 bytes
  // hold 64 characters and the terminating zero.
  source->name = static_cast<char *>(emsc_HeapMalloc(65));
  std::memcpy(source->name, tooLong.c_str(), 65);
  source->value = 7;
  EXPECT_EQ(named, esig_SignatureCopy(source, named, &err));
  EXPECT_EQ(fits, named->name);
  // The other fields are copied although the name is not.
  EXPECT_EQ(7, named->value);
  // Another band count is refused.
  Esig_Signature *three = esig_SignatureCreate(3, 0, nullptr, nullptr, &err);
  EXPECT_EQ(nullptr, esig_SignatureCopy(source, three, &err));
  EXPECT_TRUE(Reported(err, "esig_SignatureCopy", 1, "Error - Signature band count mismatch"));
  for (Esig_Signature *s : {named, unnamed, source, three}) esig_SignatureDelete(s, &err);
}

// Limits held in a matrix of another shape or pixel type are made anew, never written past.
TEST_F(EsigSet, LimitsOfAnotherShapeAreMadeAnew) {
  const int32_t use[] = {1, 0};
  const double low[] = {0, 1}, high[] = {5, 6};
  const struct {
    int32_t rows, columns, type;
  } held[] = {{2, 2, EGDA_TYPE_F64}, {2, 3, EGDA_TYPE_F32}, {1, 3, EGDA_TYPE_F64}, {2, 1, EGDA_TYPE_U8}};
  for (const auto &h : held) {
    SCOPED_TRACE(std::to_string(h.rows) + " x " + std::to_string(h.columns) + " of type " + std::to_string(h.type));
    Esig_Signature *s = esig_SignatureCreate(2, 1, "water", nullptr, &err);
    ASSERT_NE(s, nullptr);
    s->limits = egda_BaseDataCreate(h.rows, h.columns, h.type, EGDA_MATRIX, nullptr, nullptr);
    // A row per band with flag, low and high value: the rows become 1, 0, 5 and 0, 1, 6.
    esig_SignatureSetLimits(s, use, low, high);
    ASSERT_NE(s->limits, nullptr);
    EXPECT_EQ(s->limits->pixelType, EGDA_TYPE_F64);
    ASSERT_EQ(s->limits->rows, 2);
    ASSERT_EQ(s->limits->columns, 3);
    for (int32_t i = 0; i < 2; ++i)
      EXPECT_EQ((std::vector<double>{Cell(s->limits, i, 0), Cell(s->limits, i, 1), Cell(s->limits, i, 2)}),
                (std::vector<double>{double(use[i]), low[i], high[i]}));
    esig_SignatureDelete(s, nullptr);
  }
}

// Follows a full signature through a copy to a new one, a copy onto an existing one, and copies
// that run out of memory.
TEST_F(EsigSet, CopiesAreDeep) {
  Esig_Signature *source = esig_SignatureCreate(2, 4, "water", "from the lake", &err);
  source->stats = Stats(2, 10, 100);
  source->stats_current = 1;
  source->inverseCovariance = Diagonal({1, 2});
  const int32_t use[] = {1, 0};
  const double low[] = {0, 1}, high[] = {5, 6};
  esig_SignatureSetLimits(source, use, low, high);
  source->imageAoi = eaoi_AreaOfInterestCreate(EAOI_UNION, nullptr);
  source->featureAoi = eaoi_AreaOfInterestCreate(EAOI_UNION, nullptr);
  source->featurePair = efsp_PairCreate(nullptr);
  source->featurePair->xband = 1;
  ASSERT_NE(nullptr, source->imageAoi);

  Esig_Signature *copy = esig_SignatureCopy(source, nullptr, &err);
  ASSERT_NE(nullptr, copy) << taviron::testing::Chain(err);
  // Deleted before the copy is read, so any part still shared with the source would now be gone.
  esig_SignatureDelete(source, &err);
  ASSERT_FALSE(err);
  EXPECT_STREQ("water", copy->name);
  EXPECT_STREQ("from the lake", copy->comment);
  EXPECT_EQ(4, copy->id);
  ASSERT_NE(nullptr, copy->stats);
  // Band 1 of statistics that start at a mean of 10.
  EXPECT_EQ(11, copy->stats->bands[1].statistics.mean);
  EXPECT_EQ(1, copy->stats_current);
  EXPECT_EQ(2, Cell(copy->inverseCovariance, 1, 1));
  EXPECT_EQ(6, Cell(copy->limits, 1, 2));
  EXPECT_EQ(1, Cell(copy->limits, 0, 0));
  EXPECT_NE(nullptr, copy->imageAoi);
  EXPECT_NE(nullptr, copy->featureAoi);
  ASSERT_NE(nullptr, copy->featurePair);
  EXPECT_EQ(1, copy->featurePair->xband);

  // A copy from a signature without statistics clears them.
  Esig_Signature *plain = esig_SignatureCreate(2, 0, nullptr, nullptr, &err);
  // The destination is reused and returned. Parts the source lacks are cleared, except the name:
  // the source has none, so "water" stays.
  EXPECT_EQ(copy, esig_SignatureCopy(plain, copy, &err));
  EXPECT_EQ(nullptr, copy->stats);
  EXPECT_EQ(nullptr, copy->inverseCovariance);
  EXPECT_EQ(nullptr, copy->imageAoi);
  EXPECT_STREQ("water", copy->name);
  esig_SignatureDelete(plain, &err);

  Esig_Signature *made = nullptr;
  Esig_Signature *full = esig_SignatureCreate(2, 4, "water", "from the lake", &err);
  full->stats = Stats(2, 10, 100);
  full->inverseCovariance = Diagonal({1, 2});
  full->imageAoi = eaoi_AreaOfInterestCreate(EAOI_UNION, nullptr);
  full->featurePair = efsp_PairCreate(nullptr);
  // Copies with allocations made to fail. An attempt counts as a success when it returns a
  // signature, which the second function deletes. The heap count has to be above zero, or no
  // allocation would have been put to the test.
  EXPECT_LT(0, taviron::testing::SweepAllocationFailures([&](Eerr_ErrorReport **e) { return (made = esig_SignatureCopy(full, nullptr, e)) != nullptr; },
                                            [&] { esig_SignatureDelete(made, nullptr); }).heap);
  esig_SignatureDelete(full, &err);
  esig_SignatureDelete(copy, &err);
}

// The first flag puts "*" in front of the piece in place of a space, the second adds the time
// before it, and the third a line end after it.
TEST_F(EsigSet, CommentsAreAppendedPieceByPiece) {
  Esig_Signature *s = esig_SignatureCreate(1, 0, nullptr, nullptr, &err);
  esig_SignatureAppendComment(s, "first", 0, 0, 0);
  EXPECT_STREQ(" first", s->comment);
  esig_SignatureAppendComment(s, "second", 1, 0, 1);
  EXPECT_STREQ(" first*second\n", s->comment);
  esig_SignatureAppendComment(s, "third", 0, 1, 0);
  const std::string comment = s->comment;
  // " first*second\n" then " ", "Www Mmm dd hh:mm:ss yyyy", " third".
  ASSERT_EQ(std::string(" first*second\n ").size() + 24 + 6, comment.size());
  EXPECT_EQ(" third", comment.substr(comment.size() - 6));
  // A null comment leaves the present one alone and does not clear it.
  esig_SignatureSetComment(s, nullptr);
  EXPECT_EQ(comment, s->comment);
  esig_SignatureDelete(s, &err);
}

// The name and comment setters say when memory runs out, and then leave the signature as it was.
TEST_F(EsigSet, NameAndCommentSettersReportExhaustedMemory) {
  Esig_Signature *s = esig_SignatureCreate(1, 0, "old", "before", &err);
  ASSERT_NE(s, nullptr);
  const struct {
    const char *what;
    // Each case calls one setter on the same signature; a result of 0 means success.
    std::function<int32_t()> set;
    const char *name, *comment; // afterwards
  } cases[] = {
      {"name", [&] { return esig_SignatureSetName(s, "new"); }, "new", "before"},
      {"comment", [&] { return esig_SignatureSetComment(s, "after"); }, "old", "after"},
      {"appended", [&] { return esig_SignatureAppendComment(s, "more", 1, 0, 0); }, "old", "before*more"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    bool unchanged = true;
    const auto counts = taviron::testing::SweepAllocationFailures(
        [&](Eerr_ErrorReport **) {
          const int32_t result = c.set();
          // Gathered over all failing attempts and checked once after the sweep. Both texts are
          // compared, so a setter that damages the other field is caught too.
          if (result != 0) unchanged = unchanged && std::strcmp(s->name, "old") == 0 &&
                                       std::strcmp(s->comment, "before") == 0;
          return result == 0;
        },
        [&] {
          // After a success the new text is checked, then both are set back, so that each case
          // starts from "old" and "before".
          EXPECT_STREQ(c.name, s->name);
          EXPECT_STREQ(c.comment, s->comment);
          esig_SignatureSetName(s, "old");
          esig_SignatureSetComment(s, "before");
        },
        {.reports = false});
    // The setters take no error report, so the sweep is told to expect none, and the result code
    // alone tells of failure.
    EXPECT_TRUE(unchanged);
    EXPECT_LT(0, counts.heap + counts.operatorNew);
  }
  esig_SignatureDelete(s, &err);
}

TEST_F(EsigSet, SearchesOverValuesNamesAndOrders) {
  Make(3);
  const int32_t values[] = {1, 2, 4};
  for (int32_t i = 0; i < 3; ++i) Sig(set, i)->value = values[i];
  // The search goes up from start to the first value not in use: 1 and 2 are taken, which gives 3,
  // while 5 is free at once.
  EXPECT_EQ(3, esig_FindUniqueValue(set, 1));
  EXPECT_EQ(5, esig_FindUniqueValue(set, 5));
  // Without a free value up to INT32_MAX the answer lies below start, and a report is printed.
  Sig(set, 1)->value = INT32_MAX;
  Sig(set, 2)->value = INT32_MAX - 1;
  struct Unique {
    int32_t start, expected;
    bool printed;
  };
  // INT32_MAX and INT32_MAX - 1 are both taken, so a search from either runs out. INT32_MAX - 2 is
  // free and is returned without a report.
  for (const Unique &u : {Unique{INT32_MAX, INT32_MAX - 1, true}, Unique{INT32_MAX - 1, INT32_MAX - 2, true},
                          Unique{INT32_MAX - 2, INT32_MAX - 2, false}}) {
    CapturedOutput out;
    EXPECT_EQ(u.expected, esig_FindUniqueValue(set, u.start)) << u.start;
    EXPECT_EQ(u.printed, out.Err().find("#1 from esig_FindUniqueValue") != std::string::npos) << out.Err();
  }
  // Sets back the values 1, 2 and 4 for the search for the largest.
  Sig(set, 1)->value = 2;
  Sig(set, 2)->value = 4;
  EXPECT_EQ(4, esig_SignatureArrayFindMaxValue(set, &err));
  EXPECT_EQ(-1, esig_SignatureArrayFindMaxOrder(nullptr, &err));
  EXPECT_TRUE(Reported(err, "esig_SignatureArrayFindMaxOrder", 1, "Error - Invalid signature array."));

  esig_SignatureSetName(Sig(set, 1), "Forest");
  EXPECT_EQ(0, esig_NameIsUnique(set, "Forest"));
  // Names are compared with regard to case, so "forest" is still free beside "Forest".
  EXPECT_EQ(1, esig_NameIsUnique(set, "forest"));

  // Orders far apart sort by value, not by a difference that overflows.
  Sig(set, 0)->order = INT32_MAX;
  Sig(set, 1)->order = INT32_MIN;
  Sig(set, 2)->order = 0;
  // The table has two numbers per signature, its order and its index in the set, sorted by order.
  // It belongs to the caller, who frees it with emsc_HeapFree.
  int32_t *table = esig_OrderLookupCompute(set);
  ASSERT_NE(nullptr, table);
  // Subtracting INT32_MIN from INT32_MAX does not fit in 32 bits, so a comparison by difference
  // could put signature 0 before signature 1.
  EXPECT_EQ((std::vector<int32_t>{INT32_MIN, 1, 0, 2, INT32_MAX, 0}), std::vector<int32_t>(table, table + 6));
  emsc_HeapFree(table);
  EXPECT_EQ(INT32_MAX, esig_SignatureArrayFindMaxOrder(set, &err));
}

// The order lookup is a stable sort by order: equal orders keep the set's order however many
// signatures share them (sets large enough that the sort's own order of equal keys is no longer
// theirs).
TEST_F(EsigSet, OrderLookupKeepsEqualOrdersInSetOrder) {
  struct Case {
    int32_t count;
    std::function<int32_t(int32_t)> order;
  };
  const Case cases[] = {
      {40, [](int32_t) { return 0; }},                  // new signatures: every order 0
      {100, [](int32_t i) { return i % 3; }},           // runs of many equal orders
      {64, [](int32_t i) { return (i * 37) % 5 - 2; }}, // shuffled, negative too
      {3, [](int32_t i) { return 2 - i; }},
  };
  for (const Case &c : cases) {
    Make(c.count, 1);
    // Pairs of order and index, entered in set order; the stable sort looks at the order alone, so
    // equal orders keep rising indices.
    std::vector<std::pair<int32_t, int32_t>> expected;
    for (int32_t i = 0; i < c.count; ++i) {
      Sig(set, i)->order = c.order(i);
      expected.emplace_back(c.order(i), i);
    }
    std::stable_sort(expected.begin(), expected.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    int32_t *table = esig_OrderLookupCompute(set);
    ASSERT_NE(nullptr, table);
    std::vector<std::pair<int32_t, int32_t>> found;
    // Takes the flat table apart into the same pairs, so that indices are compared as well as
    // orders.
    for (int32_t k = 0; k < c.count; ++k) found.emplace_back(table[2 * k], table[2 * k + 1]);
    emsc_HeapFree(table);
    EXPECT_EQ(found, expected) << c.count << " signatures";
  }
}

TEST_F(EsigSet, SetsMatchBySourceAndLayers) {
  Make(1, 2);
  // A set made without a source is called "Undefined", so naming the other one so makes the
  // sources match.
  Esig_SignatureArray *other = esig_SignatureArrayCreate("Undefined", 0, 2, &err);
  EXPECT_EQ(1, esig_SignatureArraySourceMatch(set, other, &err));
  esig_SignatureSetLayerName(set->layerinfo[0], "(:Layer_1)", &err);
  // One set names its first band and the other does not: a plain mismatch, which is no error. The
  // second band is unnamed in both and counts as equal, as the match below shows.
  EXPECT_EQ(0, esig_SignatureArrayLayersMatch(set, other, &err));
  EXPECT_FALSE(err);
  esig_SignatureSetLayerName(other->layerinfo[0], "(:Layer_1)", &err);
  EXPECT_EQ(1, esig_SignatureArrayLayersMatch(set, other, &err));
  Esig_SignatureArray *three = esig_SignatureArrayCreate("x", 0, 3, &err);
  // Sets of different band counts cannot be compared layer by layer, so here the answer 0 comes
  // with a report.
  EXPECT_EQ(0, esig_SignatureArrayLayersMatch(set, three, &err));
  EXPECT_TRUE(Reported(err, "esig_SignatureArrayLayersMatch", 2, "Error - Layer counts do not match"));
  EXPECT_EQ(0, esig_SignatureArraySourceMatch(set, three, &err));
  esig_SignatureArrayDelete(three, &err);
  esig_SignatureArrayDelete(other, &err);
}

TEST_F(EsigSet, AdoptingASourceNamesTheBands) {
  const taviron::testing::TempDir dir("esig");
  const std::string image = dir / "source.img";
  // Writes a small image of two layers and closes it, so that the set can open it from disk.
  Estr_StringList *names = eimg_LayerNameStackCreate(image.c_str(), 2, nullptr);
  Eimg_LayerStack *made = eimg_LayerStackCreate(names, EIMG_ATHEMATIC, EGDA_TYPE_U8, 4, 4, nullptr, &err, 0);
  ASSERT_NE(nullptr, made);
  eimg_LayerStackClose(made, &err);
  eimg_LayerNameStackDelete(names, nullptr);

  Make(1, 2);
  // Having no source name at all is an ordinary answer, not an error.
  EXPECT_EQ(nullptr, esig_SignatureArraySourceExists(set, nullptr, nullptr, &err));
  EXPECT_FALSE(err);
  // On success the open layers are returned, and the caller has to close them; the set takes the
  // image's name and the names of its layers.
  Eimg_LayerStack *stack = esig_SignatureArraySourceExists(set, image.c_str(), nullptr, &err);
  ASSERT_NE(nullptr, stack) << taviron::testing::Chain(err);
  EXPECT_EQ(2, stack->count);
  EXPECT_EQ(image, set->sourcename);
  EXPECT_EQ(image + "(:Layer_2)", set->layerinfo[1]->layername);
  eimg_LayerStackClose(stack, &err);
  // A set of more bands than the image has is refused (no band would be left unnamed).
  Make(1, 3);
  // The report number tells the causes apart: 3 for too few layers, 1 for an image that cannot be
  // opened.
  EXPECT_EQ(nullptr, esig_SignatureArraySourceExists(set, image.c_str(), nullptr, &err));
  EXPECT_TRUE(Reported(err, "esig_SignatureArraySourceExists", 3));
  EXPECT_EQ(nullptr, esig_SignatureArraySourceExists(set, (dir / "missing.img").c_str(), nullptr, &err));
  EXPECT_TRUE(Reported(err, "esig_SignatureArraySourceExists", 1));
}

TEST_F(EsigSet, ColoursOfTheChosenSignatures) {
  Make(7);
  // Without a selection the ramp is spread over the whole set.
  esig_SignatureArraySetROYGBIVColors(set, nullptr, &err);
  ASSERT_FALSE(err);
  Egda_BaseDataStack *ramp = eclb_ROYGBIV(7, 7, nullptr);
  for (int32_t i = 0; i < 7; ++i) {
    SCOPED_TRACE(i);
    // The layers of the ramp are red, green and blue, with one row per signature.
    EXPECT_EQ(Cell(ramp->layers[0], i, 0), Sig(set, i)->color.red);
    EXPECT_EQ(Cell(ramp->layers[1], i, 0), Sig(set, i)->color.green);
    EXPECT_EQ(Cell(ramp->layers[2], i, 0), Sig(set, i)->color.blue);
  }
  egda_BaseDataStackDelete(ramp, nullptr);

  // Grey levels over the two selected signatures, the others untouched.
  Esel_Selection *selection = esel_SelectionCreate(7);
  esel_SelectionSet(selection, 1);
  esel_SelectionSet(selection, 5);
  const Esig_Color before = Sig(set, 0)->color;
  // The levels are shared out among the selected signatures only: the first of two gets 1/2, the
  // second 2/2.
  esig_SignatureArraySetGrayScaleColors(set, selection, &err);
  EXPECT_EQ(0.5, Sig(set, 1)->color.red);
  EXPECT_EQ(1.0, Sig(set, 5)->color.blue);
  EXPECT_EQ(before.red, Sig(set, 0)->color.red);

  // From tables: means -3.7 (row 0), 1.5 (row 2), 40 (the last row); 1.4 becomes 1.0.
  Egda_BaseData *table = egda_BaseDataCreate(4, 1, EGDA_TYPE_F64, EGDA_TABLE, nullptr, nullptr);
  const double entries[] = {0.25, -0.5, 0.75, 1.4};
  for (int32_t r = 0; r < 4; ++r) Cell(table, r, 0) = entries[r];
  Sig(set, 1)->stats = Stats(3, -3.7, 10);  // band means -3.7, -2.7, -1.7
  Sig(set, 5)->stats = Stats(3, 1.5, 10);   // 1.5, 2.5, 3.5
  // These colour functions return 1 for success and 0 for failure. The three numbers choose the
  // bands for red, green and blue and count from 1, so 1, 1, 1 reads the first band for each
  // colour.
  EXPECT_EQ(1, esig_SignatureArrayComputeTrueColorsFromTables(table, table, table, set, 1, 1, 1, selection, &err));
  EXPECT_EQ(0.25, Sig(set, 1)->color.red);
  EXPECT_EQ(0.75, Sig(set, 5)->color.red);
  // Band 3 in the next call is bands[2]; its mean of 40 lies past the table and takes the last
  // row, 1.4, which becomes 1.0.
  Sig(set, 5)->stats->bands[2].statistics.mean = 40;
  EXPECT_EQ(1, esig_SignatureArrayComputeTrueColorsFromTables(table, table, table, set, 1, 2, 3, selection, &err));
  EXPECT_EQ(1.0, Sig(set, 5)->color.blue);
  EXPECT_EQ(0, esig_SignatureArrayComputeTrueColorsFromTables(nullptr, table, table, set, 1, 2, 3, selection, &err));
  // The signatures have three bands, so band 4 is refused.
  EXPECT_EQ(0, esig_SignatureArrayComputeTrueColorsFromTables(table, table, table, set, 1, 2, 4, selection, &err));
  EXPECT_TRUE(Reported(err, "esig_SignatureArrayComputeTrueColorsFromTables", 1));

  // From statistics: mean - 2 deviations to mean + 2 deviations onto 0 to 1.
  const double means[] = {1.5, 0, 3.5}, deviations[] = {1, 1, 0};
  EXPECT_EQ(1, esig_SignatureArrayComputeTrueColorsFromStats(means, deviations, set, 1, 2, 3, selection, &err));
  // The band mean of 1.5 equals the given mean and falls in the middle: (1.5 - (1.5 - 2)) / 4 =
  // 0.5.
  EXPECT_EQ(0.5, Sig(set, 5)->color.red);
  // A band mean of 2.5 against 0 with a deviation of 1 gives (2.5 + 2) / 4 = 1.125, which is held
  // at 1.
  EXPECT_EQ(1.0, Sig(set, 5)->color.green);
  EXPECT_EQ(1.0, Sig(set, 5)->color.blue);  // 40 above a deviation of 0
  egda_BaseDataDelete(table, nullptr);
  esel_SelectionDestroy(selection);
}

TEST_F(EsigSet, PruningRenumbersTheSignaturesLeft) {
  Make(3);
  for (int32_t i = 0; i < 3; ++i) {
    // Signature 1 has statistics, but of no pixels, and counts as having none.
    Sig(set, i)->stats = Stats(3, 0, i == 1 ? 0 : 5);
    Sig(set, i)->value = 10 * (i + 1);
    Sig(set, i)->probability = i + 1;
  }
  esig_SignatureArrayDeleteNoStats(set, &err);
  ASSERT_FALSE(err);
  ASSERT_EQ(2, set->sigcount);
  // The values 10 and 30 that are left become 1 and 2, while the probabilities 1 and 3 stay with
  // their signatures.
  EXPECT_EQ(1, Sig(set, 0)->value);
  EXPECT_EQ(2, Sig(set, 1)->value);
  EXPECT_EQ(3, Sig(set, 1)->probability);
  esig_ProbabilityNormalize(set, &err);
  // Divided by their sum: 1 / 4 and 3 / 4.
  EXPECT_DOUBLE_EQ(0.25, Sig(set, 0)->probability);
  EXPECT_DOUBLE_EQ(0.75, Sig(set, 1)->probability);

  // Only the second signature gets an area, so it moves to the front and its value changes from 2
  // to 1.
  Sig(set, 1)->imageAoi = eaoi_AreaOfInterestCreate(EAOI_UNION, nullptr);
  esig_SignatureArrayDeleteNoImageAOI(set, &err);
  ASSERT_EQ(1, set->sigcount);
  EXPECT_NE(nullptr, Sig(set, 0)->imageAoi);
  EXPECT_EQ(1, Sig(set, 0)->value);
}

TEST_F(EsigSet, HistogramTableFollowsTheOrderLookup) {
  Make(3, 2);
  // Sorted by order, the signatures come as 1, 2, 0, and the table's entries have to follow.
  const int32_t orders[] = {3, 1, 2};
  for (int32_t i = 0; i < 3; ++i) Sig(set, i)->order = orders[i];
  Sig(set, 2)->stats = esta_AllStatsStackCreate(2, 4, nullptr, nullptr);
  Sig(set, 2)->hist_flag = 1;
  Esig_SignatureHistogramDataArray *table = esig_SignatureHistogramDataArrayCreate(set, nullptr, &err);
  ASSERT_NE(nullptr, table);
  ASSERT_EQ(3, table->count);
  EXPECT_EQ((std::vector<int32_t>{1, 2, 0}),
            (std::vector<int32_t>{table->entries[0]->id, table->entries[1]->id, table->entries[2]->id}));
  // Signature 1 has no statistics, so its entry is there with null histograms.
  EXPECT_EQ(nullptr, table->entries[0]->histograms[0]);
  // The table points at the set's own histograms and holds no copies, so it must not be used once
  // the set is gone.
  EXPECT_EQ(Sig(set, 2)->stats->bands[1].histogram, table->entries[1]->histograms[1]);
  esig_SignatureHistogramDataArrayDelete(table);
}

TEST(EsigCovariance, InversionRefusesIllConditionedMatrices) {
  ErrorSlot err;
  // The diagonal spans a ratio of 1e15, which is refused; the matrix further down, with a ratio of
  // 5e13, is still inverted.
  Egda_BaseData *singular = Diagonal({1, 1e-15});
  EXPECT_EQ(nullptr, esig_CovarianceMatrixInvert(singular, nullptr, &err));
  EXPECT_TRUE(Reported(err, "esig_CovarianceMatrixInvert", 1, "Covariance matrix is ill conditioned"));
  Egda_BaseData *given = Diagonal({7, 7});
  EXPECT_EQ(nullptr, esig_CovarianceMatrixInvert(singular, given, &err));
  // The refusal comes before anything is written to the caller's matrix.
  EXPECT_EQ(7, Cell(given, 0, 0));  // untouched

  Egda_BaseData *fine = Diagonal({1, 2e-14});
  Egda_BaseData *inverse = esig_CovarianceMatrixInvert(fine, nullptr, &err);
  ASSERT_NE(nullptr, inverse) << taviron::testing::Chain(err);
  EXPECT_NEAR(1, Cell(inverse, 0, 0), 1e-12);
  // 1 / 2e-14 is 5e13, so the tolerance has to be relative to the size of the result.
  EXPECT_NEAR(5e13, Cell(inverse, 1, 1), 5e13 * 1e-9);
  EXPECT_NEAR(0, Cell(inverse, 0, 1), 1e-6);
  // A matrix passed in for the result is filled and returned itself; otherwise a new one is made,
  // which the caller deletes.
  EXPECT_EQ(given, esig_CovarianceMatrixInvert(fine, given, &err));
  EXPECT_NEAR(5e13, Cell(given, 1, 1), 5e13 * 1e-9);

  // A full symmetric matrix: the product with its inverse is the identity.
  Egda_BaseData *full = Diagonal({4, 3});
  // The matrix 4, 1, 1, 3 has the determinant 4 * 3 - 1 = 11, and its inverse is 3, -1, -1, 4 over
  // 11.
  Cell(full, 0, 1) = Cell(full, 1, 0) = 1;
  Egda_BaseData *back = esig_CovarianceMatrixInvert(full, nullptr, &err);
  ASSERT_NE(nullptr, back);
  EXPECT_NEAR(3.0 / 11, Cell(back, 0, 0), 1e-12);
  EXPECT_NEAR(-1.0 / 11, Cell(back, 0, 1), 1e-12);
  EXPECT_NEAR(std::log(11.0), esig_CovarianceLogDeterminant(full, &err), 1e-12);

  Egda_BaseData *wide = egda_BaseDataCreate(2, 3, EGDA_TYPE_F64, EGDA_MATRIX, nullptr, nullptr);
  EXPECT_EQ(nullptr, esig_CovarianceMatrixInvert(wide, nullptr, &err));
  // Number 1 reports trouble with the matrix to invert, number 2 trouble with the one meant for
  // the result.
  EXPECT_TRUE(Reported(err, "esig_CovarianceMatrixInvert", 1, "Input matrix must be square"));
  Egda_BaseData *small = Diagonal({1});
  EXPECT_EQ(nullptr, esig_CovarianceMatrixInvert(full, small, &err));
  EXPECT_TRUE(Reported(err, "esig_CovarianceMatrixInvert", 2, "Inverse matrix wrong size"));
  // A given inverse of the right size but of narrower pixels has no room for the doubles.
  for (int32_t type : {EGDA_TYPE_U8, EGDA_TYPE_S32, EGDA_TYPE_F32}) {
    // The shape is right, so only the check of the pixel type can refuse these.
    Egda_BaseData *narrow = egda_BaseDataCreate(2, 2, type, EGDA_MATRIX, nullptr, nullptr);
    EXPECT_EQ(nullptr, esig_CovarianceMatrixInvert(full, narrow, &err)) << type;
    EXPECT_TRUE(Reported(err, "esig_CovarianceMatrixInvert", 2, "Inverse matrix must be of f64")) << type;
    egda_BaseDataDelete(narrow, nullptr);
  }

  // The signature's inverse: computed from its statistics, null when it cannot be.
  Esig_Signature *signature = esig_SignatureCreate(2, 0, nullptr, nullptr, nullptr);
  signature->stats = esta_AllStatsStackCreate(2, 0, nullptr, nullptr);
  ASSERT_NE(nullptr, signature->stats->covariance);
  // The values go into the matrix the statistics already own, so full stays the test's to delete.
  egda_BaseDataCopy(full, signature->stats->covariance, nullptr);
  esig_SignatureCovarianceInvert(signature, &err);
  ASSERT_NE(nullptr, signature->inverseCovariance);
  EXPECT_NEAR(4.0 / 11, Cell(signature->inverseCovariance, 1, 1), 1e-12);
  egda_BaseDataCopy(singular, signature->stats->covariance, nullptr);
  esig_SignatureCovarianceInvert(signature, &err);
  // A covariance that cannot be inverted is no error for a signature. The earlier inverse is
  // dropped, so that it cannot be used with the new covariance.
  EXPECT_FALSE(err);
  EXPECT_EQ(nullptr, signature->inverseCovariance);
  esig_SignatureDelete(signature, nullptr);
  for (Egda_BaseData *m : {singular, given, fine, inverse, full, back, wide, small}) egda_BaseDataDelete(m, nullptr);
}

} // namespace
