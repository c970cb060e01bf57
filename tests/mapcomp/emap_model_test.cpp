/*
 * Exercises the records a map composition is built from: colour planes, sampling names, frame
 * names, layer lists, lookup tables, the table of kinds and whole compositions. AppendLayer,
 * NewFrame and AppendFrame build linked fixtures in which a frame owns its layers and a
 * composition owns its frames. One call to emap_FrameFree or emap_CompositionDelete then releases
 * the lot, so the tests must not free linked parts themselves. Library failures are read from an
 * ErrorSlot, whose reports are chained with the outermost first.
 */
#include "emap.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "emap_kinds_internal.h"
#include "emsc.h"
#include "taviron_testing.h"

namespace {

using taviron::testing::ErrorSlot;
using taviron::testing::Reported;

// A node of count 1 holding a fresh record of its kind, linked after `previous`.
Emap_Layer *AppendLayer(Emap_Frame *frame, Emap_Layer *previous, Emap_LayerKind kind) {
  // The new node is given to the frame, which releases it. Pass the last node as previous: with
  // null the node becomes the head, and a list already there would be lost.
  Emap_Layer *node = emap_LayerCreate(1, nullptr);
  node->kind = kind;
  switch (kind) { // building a fixture of every kind, not dispatching
    case EMAP_TRUECOLOR_LAYER: {
      auto *layer = emap_TrueColorLayerCreate(1, nullptr);
      // The strings and tables set here are heap blocks handed over to the record, so that freeing
      // the layer has something inside it to release.
      layer->resampleMethod = emap_SamplingTypeTranslateToResampleMethod(EMAP_CUBIC);
      layer->redContrast = egda_BaseDataCreate(1, 256, EGDA_TYPE_F64, EGDA_MATRIX, nullptr, nullptr);
      node->data = layer;
      break;
    }
    case EMAP_GREYSCALE_LAYER:
      node->data = emap_GreyScaleLayerCreate(1, nullptr);
      break;
    case EMAP_PSEUDOCOLOR_LAYER:
      node->data = emap_PseudoColorLayerCreate(1, nullptr);
      break;
    case EMAP_VECTOR_LAYER: {
      auto *layer = emap_VectorLayerCreate(1, nullptr);
      emif_EmifStringFromString(&layer->widthUnits, "points");
      layer->symbology = estr_Duplicate("roads.evs");
      node->data = layer;
      break;
    }
    case EMAP_ANNOTATION_LAYER:
      node->data = emap_AnnotationLayerCreate(1, nullptr);
      break;
    case EMAP_TERRAMODEL_LAYER: {
      auto *layer = emap_TerraModelLayerCreate(1, nullptr);
      layer->projectName = estr_Duplicate("valley");
      layer->layerNames = estr_StringListCreate(2, nullptr);
      node->data = layer;
      break;
    }
    // An unknown kind gets a node but no record of its own; the test of a failed delete sets the
    // data itself.
    default:
      break;
  }
  node->previous = previous;
  if (previous)
    previous->next = node;
  else
    frame->layers = node;
  return node;
}

Emap_Frame *NewFrame(const char *name) {
  Emap_Frame *frame = emap_FrameCreate(1, nullptr);
  // Copies into the buffer that emap_FrameCreate allocated, without a length check, so names must
  // be short.
  std::strcpy(frame->name, name);
  emif_EmifStringFromString(&frame->paperUnits, "inches");
  emif_EmifStringFromString(&frame->mapUnits, "meters");
  // The frame takes over this annotation record and the auxiliary string, and they are released
  // with it.
  frame->annotation = emap_AnnotationLayerCreate(1, nullptr);
  frame->auxiliary = estr_Duplicate("aux");
  return frame;
}

void AppendFrame(Emap_Composition *composition, Emap_Frame *frame) {
  // slot points at the link to fill: first the composition's own, then the next link of each frame
  // passed. An empty list therefore needs no special case, and previous stays null for the first
  // frame.
  Emap_Frame **slot = &composition->frames;
  Emap_Frame *previous = nullptr;
  while (*slot) slot = &(previous = *slot)->next;
  *slot = frame;
  frame->previous = previous;
}

TEST(EmapColorPlanes, NamesCountsAndValues) {
  ErrorSlot err;
  // Planes are counted from 1, starting at the lowest bit set. Black is bit 0 and magenta bit 2,
  // so magenta is the second plane of this mask.
  EXPECT_STREQ(emap_GetColorName(EMAP_BLACK | EMAP_MAGENTA, 2, &err), "Magenta");
  // 112 is 16 + 32 + 64, the bits of red, green and blue, so the third is blue.
  EXPECT_STREQ(emap_GetColorName(112, 3, &err), "Blue");
  EXPECT_EQ(emap_GetNoColor(0, &err), 0);
  EXPECT_EQ(emap_GetNoColor(112, &err), 3);
  struct Case {
    uint32_t mask;
    int32_t n;
    uint32_t value;
  };
  // The second bit set in 5 is 4. A position of zero or less gives 1 whatever the mask holds, and
  // one past the last bit set gives 0. The last case covers the top bit, which a signed shift
  // could get wrong.
  for (Case c : {Case{5, 1, 1}, Case{5, 2, 4}, Case{112, 0, 1}, Case{112, -3, 1}, Case{5, 3, 0},
                 Case{0, 1, 0}, Case{0x80000000u, 1, 0x80000000u}}) {
    EXPECT_EQ(emap_GetColorValue(c.mask, c.n, &err), c.value) << c.mask << " " << c.n;
  }
  // Position 3 is past the two planes of mask 5, so the name falls back to the text for a bad
  // value.
  EXPECT_STREQ(emap_GetColorName(5, 3, &err), "BadColorValue");
  const char *names[] = {"Black", "Cyan", "Magenta", "Yellow", "Red", "Green", "Blue"};
  for (uint32_t i = 0; i < 7; ++i) EXPECT_STREQ(emap_PrintColorName(1u << i), names[i]);
  // No bit, two bits at once, and the first bit past the seven names.
  for (uint32_t bad : {0u, 3u, 128u}) EXPECT_STREQ(emap_PrintColorName(bad), "BadColorValue");
  EXPECT_FALSE(err);
}

TEST(EmapSampling, TranslatesToTheResampleMethodName) {
  // The values 7 and -1 are outside the enumeration and fall back to nearest neighbour instead of
  // failing.
  const std::vector<std::pair<Emap_Sampling, std::string>> cases = {
      {EMAP_NEAREST_NEIGHBOR, "Nearest Neighbor"},
      {EMAP_BILINEAR, "Bilinear Interpolation"},
      {EMAP_CUBIC, "Cubic Convolution"},
      {7, "Nearest Neighbor"},
      {-1, "Nearest Neighbor"}};
  for (const auto &[sampling, name] : cases) {
    char *method = emap_SamplingTypeTranslateToResampleMethod(sampling);
    EXPECT_EQ(method, name);
    // The name comes back as a heap block that the caller must free, even for the fallback.
    emsc_HeapFree(method);
  }
}

TEST(EmapRootFrameName, TakesTheTextAfterALeadingDoubleUnderscoreAndDropsTheNodePart) {
  ErrorSlot err;
  char root[256];
  // The prefix goes in "page__Frame 1" but stays in "page_one__Frame", where a single underscore
  // comes first. Only a part opened by "(:" is cut from the end, so "a(b)" keeps its brackets. The
  // 300 characters are cut to 255, which with the terminator fill the buffer of 256.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"page__Frame 1(:Annotation)", "Frame 1"},
      {"page_one__Frame(:a)", "page_one__Frame"},
      {"plain", "plain"},
      {"a(b)(:c)", "a(b)"},
      {"__", ""},
      {std::string(300, 'x'), std::string(255, 'x')},
  };
  for (const auto &[name, expected] : cases) {
    // On success the function returns the caller's own buffer; on a null argument it returns null
    // with a report.
    EXPECT_EQ(emap_RootFrameNameGet(root, name.c_str(), &err), root);
    EXPECT_EQ(std::string(root), expected) << name;
    EXPECT_FALSE(err);
  }
  EXPECT_EQ(emap_RootFrameNameGet(nullptr, "x", &err), nullptr);
  EXPECT_TRUE(Reported(err, "emap_RootFrameNameGet", 1, "rootFrameName is NULL"));
  EXPECT_EQ(emap_RootFrameNameGet(root, nullptr, &err), nullptr);
  EXPECT_TRUE(Reported(err, "emap_RootFrameNameGet", 1, "LongFrameName is NULL"));
}

class EmapLayerList : public ::testing::Test {
protected:
  // Releases the frame with each node added during the test, so a test that frees a record itself
  // must also clear the node's data pointer.
  void TearDown() override { emap_FrameFree(frame_, nullptr); }
  // Keeps last_ on the newest node, so layers are linked in the order of the calls.
  Emap_Layer *Add(Emap_LayerKind kind) { return last_ = AppendLayer(frame_, last_, kind); }
  Emap_Frame *frame_ = NewFrame("f");
  Emap_Layer *last_ = nullptr;
};

TEST_F(EmapLayerList, NonRasterSearchFindsTheFirstVectorOrAnnotationLayerBeforeTheStop) {
  ErrorSlot err;
  Emap_Layer *grey = Add(EMAP_GREYSCALE_LAYER);
  Emap_Layer *pseudo = Add(EMAP_PSEUDOCOLOR_LAYER);
  EXPECT_EQ(emap_NonRasterLayerSearch(grey, nullptr, &err), nullptr); // rasters only
  EXPECT_FALSE(err);
  Emap_Layer *vector = Add(EMAP_VECTOR_LAYER);
  Emap_Layer *annotation = Add(EMAP_ANNOTATION_LAYER);
  EXPECT_EQ(emap_NonRasterLayerSearch(vector, nullptr, &err), vector);
  EXPECT_EQ(emap_NonRasterLayerSearch(grey, nullptr, &err), vector);
  EXPECT_EQ(emap_NonRasterLayerSearch(annotation, nullptr, &err), annotation);
  // The stop is compared with a layer's data, not its node, and is exclusive: the vector layer
  // would match, but the search ends on reaching it.
  EXPECT_EQ(emap_NonRasterLayerSearch(grey, vector->data, &err), nullptr);
  // A stop at the starting layer itself ends the search at once.
  EXPECT_EQ(emap_NonRasterLayerSearch(pseudo, pseudo->data, &err), nullptr);
  EXPECT_FALSE(err);
  // The greyscale and pseudo-colour layers count as rasters; vector and annotation layers do not.
  EXPECT_EQ(emap_MultiRasterLayerInFrame(frame_, &err), 2);
  Add(EMAP_TRUECOLOR_LAYER);
  Add(EMAP_TERRAMODEL_LAYER);
  // Of the two layers just added only the true colour one counts, so the total rises by one.
  EXPECT_EQ(emap_MultiRasterLayerInFrame(frame_, &err), 3);

  // Rewinding gives the head of the list from any node, the head itself included.
  EXPECT_EQ(emap_LayerRewind(annotation, &err), grey);
  EXPECT_EQ(emap_LayerRewind(grey, &err), grey);
  EXPECT_FALSE(err);
}

TEST_F(EmapLayerList, ANullNodeOrOneWithoutDataIsReported) {
  ErrorSlot err;
  Emap_Layer *empty = Add(EMAP_VECTOR_LAYER);
  // Frees the record but keeps the node. Clearing data afterwards stops TearDown from freeing the
  // record again, and also gives the second case of the loop below.
  emap_VectorLayerFree(static_cast<Emap_VectorLayer *>(empty->data), 1, nullptr);
  empty->data = nullptr;
  for (Emap_Layer *layer : {static_cast<Emap_Layer *>(nullptr), empty}) {
    EXPECT_EQ(emap_NonRasterLayerSearch(layer, nullptr, &err), nullptr);
    EXPECT_TRUE(Reported(err, "emap_NonRasterLayerSearch", 6441, "Failure:  Input layer is null"));
    EXPECT_EQ(emap_LayerRewind(layer, &err), nullptr);
    EXPECT_TRUE(Reported(err, "emap_LayerRewind", 6468, "Failure:  Input layer is null"));
  }
  // A null error slot is accepted: the failure then shows in the null result alone.
  EXPECT_EQ(emap_LayerRewind(nullptr, nullptr), nullptr);
  EXPECT_EQ(emap_NonRasterLayerSearch(nullptr, nullptr, nullptr), nullptr);
}

TEST(EmapCreate, RecordsStartAsTheirCreatorsSay) {
  ErrorSlot err;
  Emap_Frame *frames = emap_FrameCreate(3, &err);
  for (int i = 0; i < 3; ++i) {
    EXPECT_NE(frames[i].name, nullptr);
    EXPECT_EQ(frames[i].orientedToMapSystem, 1);
    EXPECT_EQ(frames[i].transformation, nullptr);
  }
  // The three frames share one block but each name is a block of its own, so the names must go
  // first, while the frames can still be read.
  for (int i = 0; i < 3; ++i) emsc_HeapFree(frames[i].name);
  emsc_HeapFree(frames);
  Emap_TrueColorLayer *colour = emap_TrueColorLayerCreate(2, &err);
  EXPECT_NE(colour[1].blueName, nullptr);
  EXPECT_EQ(colour[1].kernel, nullptr);
  emap_TrueColorLayerFree(colour, 2, &err);
  Emap_LookupTable *table = emap_LookupTableCreate(3, 4, &err);
  // Weights start at 1.0 and table entries at 0; the entry read below is the last of the last
  // table.
  for (int j = 0; j < 4; ++j) EXPECT_EQ(table->weights[j], 1.0);
  EXPECT_EQ(table->tables[2][3], 0);
  emap_LookupTableFree(table, 3);
  emap_LookupTableFree(nullptr, 3);
  // A count of zero gives null without a report, as the check at the end of this test confirms;
  // lookup tables differ and do report.
  EXPECT_EQ(emap_LayerCreate(0, &err), nullptr);
  Emap_Color copy{}, source{1, 2, 3};
  emap_ColorCopy(&copy, &source, &err);
  EXPECT_EQ(copy.blue, 3);
  EXPECT_FALSE(err);
}

// A lookup table of no entries, or of fewer than no tables, is refused with a report, never a
// null without one.
TEST(EmapCreate, LookupTablesOfNoSizeAreRefusedWithAReport) {
  // The pairs are tables and entries. The extreme values would overflow if a size were worked out
  // before the range is checked.
  const std::pair<int32_t, int32_t> sizes[] = {{3, 0}, {3, -1}, {-1, 4}, {0, INT32_MIN}, {INT32_MIN, INT32_MAX}};
  for (const auto &[n, m] : sizes) {
    ErrorSlot err;
    EXPECT_EQ(emap_LookupTableCreate(n, m, &err), nullptr) << n << " x " << m;
    EXPECT_TRUE(Reported(err, "emap_LookupTableCreate", 2, nullptr)) << n << " x " << m;
  }
  ErrorSlot err;
  // No tables is a valid size as long as there is at least one entry for the weights.
  Emap_LookupTable *none = emap_LookupTableCreate(0, 1, &err); // no tables, one weight
  ASSERT_NE(none, nullptr) << taviron::testing::Chain(err);
  EXPECT_EQ(none->count, 1);
  emap_LookupTableFree(none, 0);
}

TEST(EmapComposition, AnUnnamedCompositionHoldsItsPageAndIsReleasedWhole) {
  ErrorSlot err;
  Emap_Composition *composition =
      emap_CompositionCreate(nullptr, nullptr, 0.2159, 0.2794, "inches", 255, 250, 240, &err);
  ASSERT_NE(composition, nullptr) << taviron::testing::Chain(err);
  EXPECT_EQ(composition->name, nullptr);
  EXPECT_NE(composition->annotation, nullptr);
  // The count includes the terminator: six letters and one zero byte.
  EXPECT_EQ(composition->units.count, 7);
  EXPECT_STREQ(composition->units.string, "inches");
  EXPECT_EQ(composition->background.green, 250);
  EXPECT_EQ(composition->modified, 1);
  for (const char *name : {"one", "two"}) {
    Emap_Frame *frame = NewFrame(name);
    Emap_Layer *last = nullptr;
    // Relies on the kinds being consecutive numbers, so each frame gets one layer of every kind in
    // the table.
    for (Emap_LayerKind kind = EMAP_TRUECOLOR_LAYER; kind <= EMAP_TERRAMODEL_LAYER; ++kind)
      last = AppendLayer(frame, last, kind);
    AppendFrame(composition, frame);
  }
  emap_CompositionDelete(composition, &err); // every block goes, or the leak check fails
  EXPECT_FALSE(err);
  // Deleting null is allowed and does nothing.
  emap_CompositionDelete(nullptr, &err);
}

// A frame whose layer has a kind no table holds: its record is left alone, the failure reaches
// the composition's delete, and the record kept then is empty so a second delete frees it once.
TEST(EmapComposition, ADeleteAfterAFailedDeleteFreesNothingTwice) {
  ErrorSlot err;
  Emap_Composition *composition = emap_CompositionCreate(nullptr, nullptr, 1, 1, "meters", 0, 0, 0, &err);
  int foreign = 0;
  Emap_Frame *first = NewFrame("first");
  Emap_Layer *odd = AppendLayer(first, nullptr, 9);
  // This points at a variable on the stack, so any attempt to free it would be an invalid free.
  // The delete has to leave it alone and report the unknown kind.
  odd->data = &foreign;
  AppendLayer(first, odd, EMAP_VECTOR_LAYER);
  AppendFrame(composition, first);
  // The frames after the failing one show that the delete goes on through the list instead of
  // stopping and leaking them.
  AppendFrame(composition, NewFrame("second"));
  AppendFrame(composition, NewFrame("third"));
  emap_CompositionDelete(composition, &err);
  // The outermost report comes from the composition, and the layer's own cause follows it in the
  // chain.
  ASSERT_TRUE(Reported(err, "emap_CompositionDelete", 1, "Error Cannot Free Frames"));
  EXPECT_TRUE(Reported(err->next, "emap_LayerFree", 1, "Invalid layer kind 9"))
      << taviron::testing::Chain(err);
  // The record itself survives the failed delete, so its pointers must be null, or the second
  // delete would free the same blocks again.
  EXPECT_EQ(composition->frames, nullptr);
  EXPECT_EQ(composition->annotation, nullptr);
  EXPECT_EQ(composition->units.string, nullptr);
  // With nothing left inside to fail on, this call releases the record and reports nothing.
  emap_CompositionDelete(composition, &err);
  EXPECT_FALSE(err);
  EXPECT_EQ(foreign, 0);
}

// The stored type number of a layer is its kind plus one, the frame first.
TEST(EmapKinds, OneTableOfKindsWithTheFrameFirst) {
  const char *stored[] = {"Frame",  "TrueColor",  "Grayscale", "PseudoColor",
                          "Vector", "Annotation", "TerraModel"};
  const char *keywords[] = {"FRAME",  "TRUECOLOR",  "GREYSCALE", "PSEUDOCOLOR",
                            "VECTOR", "ANNOTATION", "TERRAMODEL"};
  for (int32_t code = 0; code < 7; ++code) {
    const auto *kind = taviron::emap::kKinds.Find(code);
    ASSERT_NE(kind, nullptr);
    EXPECT_STREQ(kind->storedName, stored[code]);
    EXPECT_STREQ(kind->keyword, keywords[code]);
    EXPECT_NE(kind->free, nullptr);
    if (code > 0) {
      // Both lookups must give the same entry, not an equal one: layer kind 0 is code 1, because
      // the frame takes code 0.
      EXPECT_EQ(taviron::emap::FindLayerKind(code - 1), kind);
    }
  }
  // Kind -1 plus one would land on the frame's entry, 6 would go past the end and INT32_MAX would
  // overflow, so the range has to be checked before adding.
  for (Emap_LayerKind outside : {-1, 6, INT32_MAX}) EXPECT_EQ(taviron::emap::FindLayerKind(outside), nullptr);
}

TEST(EmapCreate, ExhaustedMemoryIsReportedAndLeavesNothing) {
  using taviron::testing::SweepAllocationFailures;
  // Kept outside the two functions so that the second can release what the first created; the same
  // holds for the layers and the table below.
  Emap_Composition *composition = nullptr;
  SweepAllocationFailures(
      [&](Eerr_ErrorReport **e) {
        return (composition = emap_CompositionCreate(nullptr, nullptr, 1, 2, "meters", 1, 2, 3, e)) !=
               nullptr;
      },
      [&] { emap_CompositionDelete(composition, nullptr); });
  Emap_TrueColorLayer *layers = nullptr;
  SweepAllocationFailures(
      [&](Eerr_ErrorReport **e) { return (layers = emap_TrueColorLayerCreate(3, e)) != nullptr; },
      [&] { emap_TrueColorLayerFree(layers, 3, nullptr); });
  Emap_LookupTable *table = nullptr;
  SweepAllocationFailures(
      [&](Eerr_ErrorReport **e) { return (table = emap_LookupTableCreate(3, 16, e)) != nullptr; },
      [&] { emap_LookupTableFree(table, 3); });
}

// Releasing the first frame releases the list after it, however long, without deep recursion.
TEST(EmapFrameFree, ReleasesEveryFrameAfterTheFirst) {
  for (int count : {1, 3, 100000}) {
    Emap_Frame *first = nullptr, *last = nullptr;
    // Linked by hand because AppendFrame walks the list from its head: 100000 frames would cost
    // about five billion steps.
    for (int i = 0; i < count; ++i) {
      Emap_Frame *frame = emap_FrameCreate(1, nullptr);
      frame->previous = last;
      (last ? last->next : first) = frame;
      last = frame;
    }
    ErrorSlot err;
    // Only the first frame is passed. A release that called itself once per frame could exhaust
    // the stack at 100000.
    emap_FrameFree(first, &err);
    EXPECT_FALSE(err);
  }
  Emap_Frame *frame = NewFrame("layers");
  Emap_Layer *last = nullptr;
  // The same length for the layers of a single frame; passing last on keeps each append at
  // constant cost.
  for (int i = 0; i < 100000; ++i) last = AppendLayer(frame, last, EMAP_ANNOTATION_LAYER);
  emap_FrameFree(frame, nullptr);
}

} // namespace
