// The operator objects: layout of every neighbourhood, radar and string object with its kernels,
// the copy table and the filler of empty slots.
#include <algorithm>
#include <cstring>

#include "edsp.h"
#include "egda_nf.h"
#include "erad.h"
#include "focal_case.h"
#include "owned_records.h"
#include "taviron_testing.h"

namespace {

using taviron::testing::ErrorSlot;
using taviron::testing::Reported;
using Getter = const Egda_StackFunction *(*)();

// One expected row per object. The kernel columns stand for groups of element types, and a type
// without a column has to hold the filler as well.
struct NeighbourhoodRow {
  const char *object;
  Getter getter;
  Egda_NeighbourhoodSlotFunction bytes, s32, f64, c128; // null: egda_NfNoOperation
};

// Read a row as object, getter, then the kernels for bytes, s32, f64 and c128. The total, for
// example, has nullptr for bytes and s32, so those slots must hold egda_NfNoOperation while f64
// and c128 hold real kernels.
const NeighbourhoodRow kNeighbourhood[] = {
    {"egda_NfConvolution", &emsc_AddressOf_egda_NfConvolution, nullptr, nullptr, &edsp_F64_Convolve, &edsp_C128_Convolve},
    {"egda_NfTotal", &emsc_AddressOf_egda_NfTotal, nullptr, nullptr, &egda_NfTotalF64, &egda_NfTotalC128},
    {"egda_NfAverage", &emsc_AddressOf_egda_NfAverage, nullptr, nullptr, &egda_NfAverageF64, &egda_NfAverageC128},
    {"egda_NfStDeviation", &emsc_AddressOf_egda_NfStDeviation, nullptr, nullptr, &egda_NfStDeviationF64, nullptr},
    {"egda_NfVariance", &emsc_AddressOf_egda_NfVariance, nullptr, nullptr, &egda_NfVarianceF64, nullptr},
    {"egda_NfDiversity", &emsc_AddressOf_egda_NfDiversity, nullptr, &egda_NfDiversityS32, nullptr, nullptr},
    {"egda_NfDensity", &emsc_AddressOf_egda_NfDensity, nullptr, &egda_NfDensityS32, nullptr, nullptr},
    {"egda_NfMajority", &emsc_AddressOf_egda_NfMajority, &egda_NfMajorityU8, &egda_NfMajorityS32, nullptr, nullptr},
    {"egda_NfMinority", &emsc_AddressOf_egda_NfMinority, &egda_NfMinorityU8, &egda_NfMinorityS32, nullptr, nullptr},
    {"egda_NfMedian", &emsc_AddressOf_egda_NfMedian, &egda_NfMedianU8, &egda_NfMedianS32, &egda_NfMedianF64, nullptr},
    {"egda_NfMaximum", &emsc_AddressOf_egda_NfMaximum, &egda_NfMaximumU8, &egda_NfMaximumS32, &egda_NfMaximumF64, nullptr},
    {"egda_NfMinimum", &emsc_AddressOf_egda_NfMinimum, &egda_NfMinimumU8, &egda_NfMinimumS32, &egda_NfMinimumF64, nullptr},
    {"egda_NfRank", &emsc_AddressOf_egda_NfRank, nullptr, &egda_NfRankS32, nullptr, nullptr},
    {"egda_NfBoundary", &emsc_AddressOf_egda_NfBoundary, &egda_NfBoundaryU8, &egda_NfBoundaryS32, nullptr, nullptr},
    {"egda_NfAggregation", &emsc_AddressOf_egda_NfAggregation, &egda_NfAggregationU8, &egda_NfAggregationS32, nullptr, nullptr},
    {"egda_NfPercentSlope", &emsc_AddressOf_egda_NfPercentSlope, nullptr, nullptr, &egda_NfPercentSlopeF64, nullptr},
    {"egda_NfDegreeSlope", &emsc_AddressOf_egda_NfDegreeSlope, nullptr, nullptr, &egda_NfDegreeSlopeF64, nullptr},
    {"egda_NfAspect", &emsc_AddressOf_egda_NfAspect, nullptr, nullptr, &egda_NfAspectF64, nullptr},
    {"egda_NfRelief", &emsc_AddressOf_egda_NfRelief, nullptr, nullptr, &egda_NfReliefF64, nullptr},
    {"erad_Sigma", &emsc_AddressOf_erad_Sigma, nullptr, nullptr, &erad_SigmaF64, nullptr},
    {"erad_LocalStat", &emsc_AddressOf_erad_LocalStat, nullptr, nullptr, &erad_LocalStatF64, nullptr},
    {"erad_LocalRegion", &emsc_AddressOf_erad_LocalRegion, nullptr, nullptr, &erad_LocalRegionF64, nullptr},
    {"erad_Skewness", &emsc_AddressOf_erad_Skewness, nullptr, nullptr, &erad_SkewnessF64, nullptr},
    {"erad_Kurtosis", &emsc_AddressOf_erad_Kurtosis, nullptr, nullptr, &erad_KurtosisF64, nullptr},
    {"erad_Meucd", &emsc_AddressOf_erad_Meucd, nullptr, nullptr, &erad_MeucdF64, nullptr},
    {"erad_UndegradedEnhancement", &emsc_AddressOf_erad_UndegradedEnhancement, nullptr, nullptr,
     &erad_UndegradedEnhancementF64, nullptr},
    {"erad_ShadowRemover", &emsc_AddressOf_erad_ShadowRemover, nullptr, nullptr, &erad_ShadowRemoverF64, nullptr},
    {"erad_CloudRemover", &emsc_AddressOf_erad_CloudRemover, nullptr, nullptr, &erad_CloudRemoverF64, nullptr},
};

// String objects have a single real function, so one column is enough; the remaining slots are
// checked against a filler.
struct StringRow {
  const char *object;
  Getter getter;
  Egda_StringSlotFunction strings; // slot 13
};

const StringRow kStrings[] = {
    {"egda_StringEq", &emsc_AddressOf_egda_StringEq, &egda_StringEq},
    {"egda_StringWildEq", &emsc_AddressOf_egda_StringWildEq, &egda_StringWildEq},
    {"egda_StringNe", &emsc_AddressOf_egda_StringNe, &egda_StringNe},
    {"egda_StringCat", &emsc_AddressOf_egda_StringCat, &egda_StringCat},
    {"egda_StringLength", &emsc_AddressOf_egda_StringLength, &egda_StringLength},
    {"egda_StringUpper", &emsc_AddressOf_egda_StringUpper, &egda_StringUpper},
    {"egda_StringLower", &emsc_AddressOf_egda_StringLower, &egda_StringLower},
};

// Slots store one general function pointer type, so kernels are cast to it for comparison. A
// pointer taken from a slot has to be cast back to its real type before it is called, as the
// filler test does.
Egda_SlotFunction AsSlot(Egda_NeighbourhoodSlotFunction f) { return reinterpret_cast<Egda_SlotFunction>(f); }
Egda_SlotFunction AsSlot(Egda_StringSlotFunction f) { return reinterpret_cast<Egda_SlotFunction>(f); }

TEST(EgdaNfObjects, NeighbourhoodObjectsHaveTheirKernelsInTheirSlots) {
  const Egda_SlotFunction none = AsSlot(&egda_NfNoOperation);
  for (const auto &row : kNeighbourhood) {
    SCOPED_TRACE(row.object);
    const Egda_StackFunction *word = row.getter();
    ASSERT_NE(word, nullptr);
    // A second call must give the same address: the getter hands out one lasting object, not a new
    // one per call.
    EXPECT_EQ(row.getter(), word);
    ASSERT_NE(word->slots, nullptr);
    // Goes through the whole slot table, not just the types with a kernel, so a kernel placed in a
    // wrong slot shows up as well.
    for (int32_t type = 0; type < EGDA_NEIGHBOURHOOD_SLOT_COUNT; ++type) {
      Egda_NeighbourhoodSlotFunction kernel = nullptr;
      // The types numbered up to EGDA_TYPE_U8 share the one-byte kernel, which makes this test
      // depend on the order of the type constants. For the majority, slots 0 to EGDA_TYPE_U8 must
      // hold egda_NfMajorityU8 and the s32 slot egda_NfMajorityS32.
      if (type <= EGDA_TYPE_U8) kernel = row.bytes;
      else if (type == EGDA_TYPE_S32) kernel = row.s32;
      else if (type == EGDA_TYPE_F64) kernel = row.f64;
      else if (type == EGDA_TYPE_C128) kernel = row.c128;
      EXPECT_EQ(word->slots[type].function, kernel ? AsSlot(kernel) : none) << "slot " << type;
      EXPECT_EQ(word->slots[type].reserved[0], 0);
      EXPECT_EQ(word->slots[type].reserved[1], 0);
    }
  }
}

TEST(EgdaNfObjects, StringObjectsAreFourEqualWordsOverFourteenSlots) {
  for (const auto &row : kStrings) {
    SCOPED_TRACE(row.object);
    const Egda_StackFunction *words = row.getter();
    ASSERT_NE(words, nullptr);
    EXPECT_EQ(row.getter(), words);
    ASSERT_NE(words[0].slots, nullptr);
    // Compares the pointers, not the contents: the four words must share one slot table, so
    // checking the table of the first word below covers the other three.
    for (int32_t i = 1; i < 4; ++i) EXPECT_EQ(words[i].slots, words[0].slots);
    for (int32_t type = 0; type < EGDA_STRING_SLOT_COUNT; ++type) {
      // The filler here is egda_NoOperation, a different function from the egda_NfNoOperation of
      // the neighbourhood objects.
      EXPECT_EQ(words[0].slots[type].function, type == EGDA_TYPE_STRING ? AsSlot(row.strings) : AsSlot(&egda_NoOperation))
          << "slot " << type;
      EXPECT_EQ(words[0].slots[type].reserved[0], 0);
      EXPECT_EQ(words[0].slots[type].reserved[1], 0);
    }
  }
}

TEST(EgdaNfObjects, FillerReportsAndLeavesTheOutputAlone) {
  // Slot 4 (s8) of the total, called as the lower layer calls it, and through the applier.
  const Egda_StackFunction *total = emsc_AddressOf_egda_NfTotal();
  taviron::testing::Focal f(EGDA_TYPE_S8, 2, 2, {3, 3, -1, -1});
  // The total has no s8 kernel to look up, so the f64 entry is borrowed to set up the arguments.
  // The function that runs is the one taken from the s8 slot below.
  f.Standard(taviron::testing::KernelNamed("egda_NfTotalF64"));
  f.Out<int8_t>(0, 1, 1) = 42;
  ErrorSlot err;
  // The slot's pointer is cast back to the neighbourhood signature, the type it had before it was
  // stored.
  f.Run(reinterpret_cast<Egda_NeighbourhoodSlotFunction>(total->slots[EGDA_TYPE_S8].function), &err);
  EXPECT_TRUE(Reported(err, "egda_NfNoOperation", 1, "no operation on this data"));
  EXPECT_EQ(f.Out<int8_t>(0, 1, 1), 42);
  // An element without the marker still has its starting zero, so the filler did not clear or fill
  // the output either.
  EXPECT_EQ(f.Out<int8_t>(0, 0, 0), 0);

  Egda_BaseDataStack *in = egda_BaseDataStackCreate(1, 2, 2, EGDA_TYPE_S8, EGDA_RASTER, nullptr);
  Egda_BaseDataStack *inputs[] = {in};
  // The list only points at the local array and the stack made above, so both have to outlive the
  // call. The stack is deleted at the end of the test.
  Egda_ArgumentList arguments{1, inputs, nullptr};
  const Egda_Window window{3, 3, -1, -1};
  egda_BaseDataStackNeighbourhoodFunction(total, f.Output(), &arguments, &window, &f.options, &err);
  EXPECT_NE(taviron::testing::Chain(err).find("egda_NfNoOperation #1: no operation on this data"), std::string::npos)
      << taviron::testing::Chain(err);
  EXPECT_EQ(f.Out<int8_t>(0, 1, 1), 42);
  egda_BaseDataStackDelete(in, nullptr);
}

TEST(EgdaNfObjects, CopyTableCopiesTheFirstLayerAtTheWidthOfEachType) {
  const Egda_NfCopyFunction *table = emsc_AddressOf_egda_NfCopyRemainingRect();
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(emsc_AddressOf_egda_NfCopyRemainingRect(), table);
  for (int32_t type = 0; type < EGDA_NEIGHBOURHOOD_SLOT_COUNT; ++type) {
    SCOPED_TRACE(type);
    Egda_BaseDataStack *stack = egda_BaseDataStackCreate(3, 3, 5, type, EGDA_RASTER, nullptr);
    // A wider buffer for the last layer: each side keeps its own pitch.
    Egda_BaseData *wide = egda_BaseDataCreate(3, 9, type, EGDA_RASTER, nullptr, nullptr);
    // The buffer keeps the pitch of nine columns while the layer claims five, and the count is
    // lowered to 3 x 5 = 15 to agree. Its shape now equals that of the other layers and only the
    // distance between rows differs.
    wide->columns = 5;
    wide->count = 15;
    // From here until the swap back, wide holds the stack's own third layer, and the stack holds
    // the wide one.
    std::swap(stack->layers[2], wide);
    const Egda_BaseData &first = *stack->layers[0];
    const int32_t size = egda_PixelTypeSize(type);
    // Rows start at 1, 65 and 129, so a row copied from the wrong place differs at the same byte.
    // For wide types the sum passes 255 and wraps in the cast, which does no harm because the
    // copies are compared with the source bytes.
    for (int32_t r = 0; r < 3; ++r)
      for (int32_t b = 0; b < 5 * size; ++b) first.data[r * first.pitch + b] = uint8_t(1 + r * 64 + b);
    stack->layers[2]->data[5 * size] = 0xEE; // past the region: stays
    ErrorSlot err;
    // The same stack is source and destination: layer 0 is read and the layers after it are
    // written.
    table[type](stack, stack, &err);
    EXPECT_FALSE(err);
    for (int32_t k = 1; k < 3; ++k)
      for (int32_t r = 0; r < 3; ++r)
        EXPECT_EQ(std::memcmp(stack->layers[k]->data + r * stack->layers[k]->pitch, first.data + r * first.pitch,
                              std::size_t(5 * size)), 0) << "layer " << k << " row " << r;
    EXPECT_EQ(stack->layers[2]->data[5 * size], 0xEE);
    // Undoes the swap and then the changed shape, so that the stack deletes its own layer and the
    // wide one is deleted separately with its original 9 columns and 27 elements. Skipping the
    // swap would leave each layer with the wrong owner.
    std::swap(stack->layers[2], wide);
    wide->columns = 9;
    wide->count = 27;
    egda_BaseDataDelete(wide, nullptr);
    egda_BaseDataStackDelete(stack, nullptr);
  }
}

// Tables and matrices lie column by column: their rows were copied a pitch (a column) apart, past
// the end of the buffer of a table of more rows than columns. Layers of another element width
// than the slot's are left as they are.
TEST(EgdaNfObjects, CopyTableFollowsEachLayersOrderAndWidth) {
  const Egda_NfCopyFunction *table = emsc_AddressOf_egda_NfCopyRemainingRect();
  // The shapes are chosen so that rows and columns differ in number, and the last two cases also
  // mix a layer stored by rows with one stored by columns.
  const struct {
    const char *name;
    int32_t rows, columns, sourceObject, destinationObject;
  } cases[] = {{"tables", 5, 2, EGDA_TABLE, EGDA_TABLE},
               {"matrices", 2, 5, EGDA_MATRIX, EGDA_MATRIX},
               {"table from a raster", 6, 1, EGDA_RASTER, EGDA_TABLE},
               {"raster from a matrix", 3, 4, EGDA_MATRIX, EGDA_RASTER}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    taviron::lower::MatrixPtr from(egda_BaseDataCreate(c.rows, c.columns, EGDA_TYPE_S32, c.sourceObject, nullptr, nullptr));
    taviron::lower::MatrixPtr to(egda_BaseDataCreate(c.rows, c.columns, EGDA_TYPE_S32, c.destinationObject, nullptr, nullptr));
    // At finds an element by row and column whatever the storage order. The values identify their
    // place, as 202 does for row 2, column 1, and none is zero, so an element that was not copied
    // cannot pass for a copied one.
    for (int32_t r = 0; r < c.rows; ++r)
      for (int32_t j = 0; j < c.columns; ++j) taviron::lower::At<int32_t>(*from, r, j) = 100 * r + j + 1;
    Egda_BaseData *layers[2] = {from.get(), to.get()};
    // A stack on the frame that only borrows its layers. The two smart pointers own them, so this
    // stack must not go to egda_BaseDataStackDelete.
    Egda_BaseDataStack stack{2, 0, layers};
    table[EGDA_TYPE_S32](&stack, &stack, nullptr);
    for (int32_t r = 0; r < c.rows; ++r)
      for (int32_t j = 0; j < c.columns; ++j)
        EXPECT_EQ(taviron::lower::At<int32_t>(*to, r, j), 100 * r + j + 1) << r << ", " << j;
  }
  // Layers whose origin lies inside a border hold their elements from there: a bordered source
  // gives, and a bordered destination takes, only those (they were read and written past the end
  // of their buffers).
  for (const bool borderedSource : {true, false}) {
    SCOPED_TRACE(borderedSource ? "bordered source" : "bordered destination");
    // A 4 x 4 layer uses the first 16 elements. The other nine lie past its end and show a copy
    // that runs too far: as 1016 or more when read from the source, or as a changed -1 in the
    // destination.
    int32_t source[25], destination[25];
    for (int32_t k = 0; k < 25; ++k) {
      source[k] = 1000 + k;
      destination[k] = -1;
    }
    // The layers are laid over the local arrays, so the test can look at the elements around them
    // directly.
    taviron::lower::MatrixPtr from(egda_BaseDataCreate(4, 4, EGDA_TYPE_S32, EGDA_RASTER, source, nullptr));
    taviron::lower::MatrixPtr to(egda_BaseDataCreate(4, 4, EGDA_TYPE_S32, EGDA_RASTER, destination, nullptr));
    Egda_BaseData &bordered = borderedSource ? *from : *to;
    // Moves the origin to buffer element 5, which leaves 3 x 3 elements between it and the end of
    // the layer.
    bordered.origin = taviron::lower::ElementAddress(bordered, 1, 1);
    Egda_BaseData *layers[2] = {from.get(), to.get()};
    Egda_BaseDataStack stack{2, 0, layers};
    table[EGDA_TYPE_S32](&stack, &stack, nullptr);
    for (int32_t k = 0; k < 25; ++k) {
      // Turns a buffer index into a row and column of the copied region. A bordered destination
      // starts one row and one column in, so its index 5 becomes (0, 0), and index 0 becomes (-1,
      // -1), which lies in the border.
      const int32_t r = borderedSource ? k / 4 : k / 4 - 1, j = borderedSource ? k % 4 : k % 4 - 1;
      const bool copied = k < 16 && r >= 0 && j >= 0 && r < 3 && j < 3;
      // With a bordered source, destination element 0 takes source element 5, so 1005, and element
      // 10 takes 1015. With a bordered destination, element 5 takes 1000 and element 15 takes
      // 1010. Elements outside the 3 x 3 region keep -1.
      const int32_t expected = copied ? 1000 + (borderedSource ? (r + 1) * 4 + j + 1 : r * 4 + j) : -1;
      EXPECT_EQ(destination[k], expected) << k;
    }
  }
  // s32 layers given to the slots of wider and narrower types.
  for (int32_t type : {EGDA_TYPE_F64, EGDA_TYPE_C128, EGDA_TYPE_U8}) {
    SCOPED_TRACE(type);
    Egda_BaseDataStack *stack = egda_BaseDataStackCreate(2, 3, 4, EGDA_TYPE_S32, EGDA_RASTER, nullptr);
    // Any non-zero byte will do: it makes even a partly copied element visible in the second
    // layer, which starts out as zeros.
    std::memset(stack->layers[0]->data, 0x11, std::size_t(stack->layers[0]->count) * 4);
    // Each layer has 12 elements of 4 bytes, 48 in all. Copying them as f64 would touch 96 bytes
    // and as c128 192, past the end of both buffers, so the function has to compare widths before
    // it copies.
    table[type](stack, stack, nullptr);
    const Egda_BaseData &second = *stack->layers[1];
    EXPECT_TRUE(std::all_of(second.data, second.data + second.count * 4, [](uint8_t b) { return b == 0; }));
    egda_BaseDataStackDelete(stack, nullptr);
  }
}

} // namespace
