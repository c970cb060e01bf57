// The renderer's style objects, their designs in hierarchical files, and the opacity dither.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <unistd.h>

#include "eevg.h"
#include "ehfa.h"
#include "emif.h"
#include "emsc.h"
#include "graphics_testing.h"
#include "taviron_testing.h"

namespace {

using taviron::testing::Chain;
using taviron::testing::Reported;
using taviron::testing::ErrorSlot;

// Checks what a freshly created record holds, then that the free functions take the address of the
// caller's pointer and set that pointer to null.
TEST(StyleObjects, CreateGivesTheDefaults) {
  ErrorSlot err;
  Eevg_Color *color = eevg_ColorCreate(&err);
  ASSERT_NE(color, nullptr);
  // The sum stands for four zero fields; opacity is checked apart because it starts at 255, so a
  // new colour is black but fully opaque.
  EXPECT_EQ(color->index + color->red + color->green + color->blue, 0);
  EXPECT_EQ(color->opacity, 255);
  Eevg_Align *align = eevg_AlignCreate(&err);
  ASSERT_NE(align, nullptr);
  EXPECT_EQ(align->yalign, EEVG_YCENTER);
  EXPECT_EQ(align->xalign, EEVG_XCENTER);
  Eevg_LineStyle *line = eevg_LineStyleCreate(&err);
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(line->displayLine, 1);
  EXPECT_EQ(line->composition.count, 0);
  Eevg_TextStyle *text = eevg_TextStyleCreate(&err);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->yalign, EEVG_YCENTER);
  EXPECT_EQ(text->xalign, EEVG_XCENTER);
  EXPECT_EQ(text->fontName, nullptr);
  eevg_ColorFree(&color);
  eevg_AlignFree(&align);
  eevg_LineStyleFree(&line);
  eevg_TextStyleFree(&text);
  EXPECT_EQ(color, nullptr);
  EXPECT_EQ(text, nullptr);
  eevg_TextStyleFree(&text); // a null record does nothing
  // Here the address itself is null, not merely the record behind it; both forms have to be
  // accepted.
  eevg_LineStyleFree(nullptr);

  // The argument counts allocations from 1, so the very next one fails. The object stays in force
  // until it goes out of scope, which is why this check comes last in the test.
  taviron::testing::FailAllocation fail(1);
  EXPECT_EQ(eevg_ColorCreate(&err), nullptr);
  // The number picks out one error site within the named function, so a check fails if the right
  // function reports from the wrong branch.
  EXPECT_TRUE(Reported(err.get(), "eevg_ColorCreate", 1, "Error allocating Color"));
}

// The copy functions share one contract: a null destination asks for a new record, and a null
// source is reported while the destination is handed back as it was given.
TEST(StyleObjects, CopiesOfTheSmallRecords) {
  ErrorSlot err;
  const Eevg_Color red{3, 255, 0, 0, 200};
  Eevg_Color *copy = eevg_ColorCopy(&red, nullptr, &err);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->index, 3);
  EXPECT_EQ(copy->opacity, 200);
  // With no source the result is the destination itself, so `same` and `copy` are one record and
  // it is freed once below.
  Eevg_Color *same = eevg_ColorCopy(nullptr, copy, &err);
  EXPECT_EQ(same, copy);
  EXPECT_TRUE(Reported(err.get(), "eevg_ColorCopy", 1, "Invalid input Eevg_Color"));
  {
    // The inner block ends the forced failure before the later copies, which need their
    // allocations to succeed.
    taviron::testing::FailAllocation fail(1);
    EXPECT_EQ(eevg_ColorCopy(&red, nullptr, &err), nullptr);
  }
  // Errors form a chain with the outermost caller at the head and the cause behind it in next.
  // This check is an assertion because the following line follows that link.
  ASSERT_TRUE(Reported(err.get(), "eevg_ColorCopy", 2, "Error returned from eevg_ColorCreate"));
  EXPECT_TRUE(Reported(err->next, "eevg_ColorCreate", 1, "Error allocating Color"));
  eevg_ColorFree(&copy);

  const Eevg_Coord at{1.5, -2};
  Eevg_Coord *coord = eevg_CoordCopy(&at, nullptr, &err);
  ASSERT_NE(coord, nullptr);
  EXPECT_EQ(coord->y, -2);
  eevg_CoordFree(&coord);
  // Source and destination are both null, so the destination handed back is null as well.
  EXPECT_EQ(eevg_AlignCopy(nullptr, nullptr, &err), nullptr);
  EXPECT_TRUE(Reported(err.get(), "eevg_AlignCopy", 1, "Invalid input Eevg_Align"));
}

TEST(StyleObjects, ArrowEnds) {
  ErrorSlot err;
  // A null record makes the function create one. The values go to baseAngle, tipAngle, length,
  // filled and stick, in the order the print below shows them.
  Eevg_ArrowEnd *a = eevg_ArrowEndSetValues(nullptr, 0.5, 30, 2, EMSC_TRUE, EMSC_FALSE, &err);
  ASSERT_NE(a, nullptr);
  Eevg_ArrowEnd *b = eevg_ArrowEndCopy(a, nullptr, &err);
  // The compare functions return 1 for equal and 0 for different, not a sort order as strcmp does.
  EXPECT_EQ(eevg_ArrowEndCompare(a, b, &err), 1);
  // Only this field now differs, since a was made with stick false; a comparison that stopped
  // before the last field would still say 1.
  b->stick = EMSC_TRUE;
  EXPECT_EQ(eevg_ArrowEndCompare(a, b, &err), 0);
  // Two absent records count as equal, while an absent and a present one differ.
  EXPECT_EQ(eevg_ArrowEndCompare(nullptr, nullptr, &err), 1);
  EXPECT_EQ(eevg_ArrowEndCompare(a, nullptr, &err), 0);
  {
    // Output is captured only inside this block. Printing a null record still writes the heading,
    // hence the second "ArrowEnd:" with no fields after it.
    taviron::testing::CapturedOutput out;
    eevg_ArrowEndPrint(a, &err);
    eevg_ArrowEndPrint(nullptr, &err);
    EXPECT_EQ(out.Out(), "ArrowEnd:\n   baseAngle - 0.5\n   tipAngle - 30\n   length - 2\n"
                         "   filled - true\n   stick - false\nArrowEnd:\n");
  }
  eevg_ArrowEndFree(&a);
  eevg_ArrowEndFree(&b);
  EXPECT_EQ(a, nullptr);
}

// Follows one pattern through growth by position, then copying with and without shrink,
// comparison, printing and the refused inputs. The later steps reuse the patterns built by the
// earlier ones, so their order matters.
TEST(StyleObjects, LinePatterns) {
  ErrorSlot err;
  Eevg_LinePattern pattern{};
  // Setting position 3 in an empty pattern makes it 3 + 1 = 4 segments long, and the skipped
  // positions 0 to 2 must read as zero.
  ASSERT_EQ(eevg_LinePatternSetValues(&pattern, 3, 5, 1, &err), &pattern);
  ASSERT_EQ(pattern.count, 4);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(pattern.data[i].lineMark + pattern.data[i].lineSpace, 0);
  EXPECT_EQ(pattern.data[3].lineMark, 5);
  // Growing from 4 to 6 segments keeps the old ones, so position 3 still holds 5, and clears the
  // gap at position 4.
  eevg_LinePatternSetValues(&pattern, 5, 7, 2, &err);
  ASSERT_EQ(pattern.count, 6);
  EXPECT_EQ(pattern.data[3].lineMark, 5);
  EXPECT_EQ(pattern.data[4].lineMark, 0);
  // Writing inside the existing range never shortens the pattern: the count stays 6 although
  // position 0 was set.
  eevg_LinePatternSetValues(&pattern, 0, 9, 9, &err);
  EXPECT_EQ(pattern.count, 6);
  // A bad position still returns the pattern, so the return value alone does not show the failure;
  // the error has to be looked at.
  EXPECT_EQ(eevg_LinePatternSetValues(&pattern, -1, 0, 0, &err), &pattern);
  EXPECT_TRUE(Reported(err.get(), "eevg_LinePatternSetValues", 2, "Invalid input position"));
  EXPECT_EQ(eevg_LinePatternSetValues(nullptr, 0, 0, 0, &err), nullptr);
  EXPECT_TRUE(Reported(err.get(), "eevg_LinePatternSetValues", 1, "Invalid input Eevg_LinePattern"));

  // Two segments into five without shrink: five stay, the first two copied.
  Eevg_LinePattern two{}, five{};
  eevg_LinePatternSetValues(&two, 0, 1, 2, &err);
  eevg_LinePatternSetValues(&two, 1, 3, 4, &err);
  eevg_LinePatternCreate(5, &five, &err);
  // A marker beyond the two source segments, to show that a copy without shrink leaves the tail of
  // the destination alone.
  five.data[4].lineMark = 8;
  ASSERT_EQ(eevg_LinePatternCopy(&two, &five, 0, &err), &five);
  ASSERT_EQ(five.count, 5);
  EXPECT_EQ(five.data[1].lineSpace, 4);
  EXPECT_EQ(five.data[4].lineMark, 8);
  // The leading two segments agree, but counts of 2 and 5 are enough to make the patterns
  // different.
  EXPECT_EQ(eevg_LinePatternCompare(&two, &five, &err), 0);
  // With shrink set to 1 the destination drops to the source's count, so three segments go and the
  // patterns become equal.
  eevg_LinePatternCopy(&two, &five, 1, &err);
  EXPECT_EQ(five.count, 2);
  EXPECT_EQ(eevg_LinePatternCompare(&two, &five, &err), 1);
  five.data[1].lineSpace = 4.5;
  EXPECT_EQ(eevg_LinePatternCompare(&two, &five, &err), 0);
  // A shorter destination grows.
  Eevg_LinePattern none{};
  eevg_LinePatternCopy(&pattern, &none, 0, &err);
  EXPECT_EQ(eevg_LinePatternCompare(&pattern, &none, &err), 1);

  // A count of 3 with no array behind it is an invalid record. Compare reports it with a separate
  // error number for each side and returns 0, rather than reading through the null pointer.
  Eevg_LinePattern broken{3, nullptr};
  EXPECT_EQ(eevg_LinePatternCompare(&broken, &two, &err), 0);
  EXPECT_TRUE(Reported(err.get(), "eevg_LinePatternCompare", 1, "First input linePattern is not valid"));
  EXPECT_EQ(eevg_LinePatternCompare(&two, &broken, &err), 0);
  EXPECT_TRUE(Reported(err.get(), "eevg_LinePatternCompare", 2, "Second input linePattern is not valid"));
  // Null records are equal as with arrow ends, and unlike the broken pattern above they are valid
  // input.
  EXPECT_EQ(eevg_LinePatternCompare(nullptr, nullptr, &err), 1);
  EXPECT_EQ(eevg_LinePatternCopy(nullptr, &two, 0, &err), &two);
  EXPECT_TRUE(Reported(err.get(), "eevg_LinePatternCopy", 1, "Invalid input Eevg_LinePattern"));
  EXPECT_EQ(eevg_LinePatternCopy(&two, nullptr, 0, &err), nullptr);
  EXPECT_TRUE(Reported(err.get(), "eevg_LinePatternCopy", 2, "Invalid output Eevg_LinePattern"));

  {
    taviron::testing::CapturedOutput out;
    eevg_LinePatternPrint(&two, &err);
    EXPECT_EQ(out.Out(), "LinePattern:\nLinePatternSegment:\n   lineMark - 1\n   lineSpace - 2\n"
                         "LinePatternSegment:\n   lineMark - 3\n   lineSpace - 4\n");
  }

  EXPECT_EQ(eevg_LinePatternCreate(-1, &two, &err), nullptr);
  EXPECT_TRUE(Reported(err.get(), "eevg_LinePatternCreate", 2, "Count is less than 0"));
  // Zero segments is a valid request: the pattern itself comes back with null data, so a null
  // result means failure and null data does not.
  EXPECT_EQ(eevg_LinePatternCreate(0, &two, &err), &two);
  EXPECT_EQ(two.count, 0);
  EXPECT_EQ(two.data, nullptr);
  // These records live on the stack, so the free function takes the record and releases what it
  // holds. The broken pattern is left out because it has no array.
  for (Eevg_LinePattern *p : {&pattern, &two, &five, &none}) eevg_LinePatternFree(p);
}

// Pattern and composition arrays whose blocks would pass the largest block the layer holds are
// refused before anything is allocated or cleared; what the record held stays as it was.
TEST(StyleObjects, LineArraysPastTheLargestBlockAreRefused) {
  const int64_t live = emsc_TestLiveBlocks();
  // At 16 bytes an entry, 1 << 27 entries need 2^31 bytes, one more than a signed 32-bit size can
  // hold, and 1 << 28 need 2^32, which would wrap to 0. INT32_MAX - 1 is the top value because
  // setting that position needs count + 1 entries, exactly INT32_MAX.
  for (const int32_t count : {int32_t{1} << 27, int32_t{1} << 28, INT32_MAX - 1}) {
    SCOPED_TRACE(count);
    ErrorSlot err;
    Eevg_LinePattern pattern{};
    EXPECT_EQ(eevg_LinePatternCreate(count, &pattern, &err), nullptr);
    EXPECT_TRUE(Reported(err.get(), "eevg_LinePatternCreate", 1, "Error allocating linePattern->data")) << Chain(err.get());
    EXPECT_EQ(pattern.data, nullptr);
    // Set at a position: into an empty pattern (made through eevg_LinePatternCreate) and past the
    // end of one that holds segments (grown in place).
    EXPECT_EQ(eevg_LinePatternSetValues(&pattern, count, 1, 1, &err), &pattern);
    EXPECT_TRUE(Reported(err.get(), "eevg_LinePatternSetValues", 3, "Error returned from eevg_LinePatternCreate"))
        << Chain(err.get());
    // Gives the pattern two segments, so the next call takes the growing path instead of the
    // creating one; error numbers 3 and 4 tell the two apart.
    ASSERT_EQ(eevg_LinePatternSetValues(&pattern, 1, 4, 2, &err), &pattern);
    EXPECT_EQ(eevg_LinePatternSetValues(&pattern, count, 1, 1, &err), &pattern);
    EXPECT_TRUE(Reported(err.get(), "eevg_LinePatternSetValues", 4, "Error reallocating linePattern->data"))
        << Chain(err.get());
    ASSERT_EQ(pattern.count, 2);
    EXPECT_EQ(pattern.data[1].lineMark, 4);
    EXPECT_EQ(pattern.data[1].lineSpace, 2);
    // Freeing leaves the record empty and usable: the same pattern is filled again below and must
    // then count 2 segments.
    eevg_LinePatternFree(&pattern);

    Eevg_LineComposition composition{};
    EXPECT_EQ(eevg_LineCompositionCreate(count, &composition, &err), nullptr);
    EXPECT_TRUE(Reported(err.get(), "eevg_LineCompositionCreate", 1, "Error allocating lineComp->data"))
        << Chain(err.get());
    EXPECT_EQ(composition.data, nullptr);

    // A pattern and a composition that hold entries keep them, and the lines their colours,
    // when the array of the new count cannot be made.
    ASSERT_EQ(eevg_LinePatternSetValues(&pattern, 1, 4, 2, &err), &pattern);
    // The new array has to be obtained before the old one is let go; otherwise a refused count
    // would already have lost the two segments checked here.
    EXPECT_EQ(eevg_LinePatternCreate(count, &pattern, &err), nullptr);
    EXPECT_TRUE(Reported(err.get(), "eevg_LinePatternCreate", 1, "Error allocating linePattern->data"));
    ASSERT_EQ(pattern.count, 2);
    ASSERT_NE(pattern.data, nullptr);
    EXPECT_EQ(pattern.data[1].lineMark, 4);
    EXPECT_EQ(pattern.data[1].lineSpace, 2);
    eevg_LinePatternFree(&pattern);
    ASSERT_EQ(eevg_LineCompositionCreate(2, &composition, &err), &composition);
    composition.data[1].color = eevg_ColorCreate(&err);
    composition.data[1].color->red = 9;
    composition.data[1].width = 3;
    // The same rule reaches one level deeper: the colours hang off the old entries, so they too
    // may be released only once the new array exists.
    EXPECT_EQ(eevg_LineCompositionCreate(count, &composition, &err), nullptr);
    EXPECT_TRUE(Reported(err.get(), "eevg_LineCompositionCreate", 1, "Error allocating lineComp->data"));
    ASSERT_EQ(composition.count, 2);
    ASSERT_NE(composition.data, nullptr);
    EXPECT_EQ(composition.data[1].width, 3);
    ASSERT_NE(composition.data[1].color, nullptr);
    EXPECT_EQ(composition.data[1].color->red, 9);
    eevg_LineCompositionFree(&composition);
  }
  // Compared after every record is freed, so a block left behind on a failure path shows up as a
  // higher count.
  EXPECT_EQ(emsc_TestLiveBlocks(), live);
}

// Each line entry owns its colour, so copies must be deep and every replaced or dropped colour
// must be freed. The live block count at the end catches a colour that was lost on the way.
TEST(StyleObjects, LineDescriptionsAndCompositionsOwnTheirColours) {
  const int64_t live = emsc_TestLiveBlocks();
  ErrorSlot err;
  Eevg_LineComposition source{}, target{};
  ASSERT_NE(eevg_LineCompositionCreate(2, &source, &err), nullptr);
  source.data[0].color = eevg_ColorCreate(&err);
  source.data[0].color->red = 200;
  source.data[0].width = 2;
  source.data[1].width = 1;
  // The target's colours are replaced, or freed where the source has none.
  ASSERT_NE(eevg_LineCompositionCreate(2, &target, &err), nullptr);
  // The source has no colour at entry 1, so the copy must free this one and leave null there.
  target.data[1].color = eevg_ColorCreate(&err);
  ASSERT_EQ(eevg_LineCompositionCopy(&source, &target, 0, &err), &target);
  ASSERT_NE(target.data[0].color, nullptr);
  // Distinct pointers are essential: source and target are both freed later, and a shared colour
  // would be freed twice.
  EXPECT_NE(target.data[0].color, source.data[0].color);
  EXPECT_EQ(target.data[0].color->red, 200);
  EXPECT_EQ(target.data[1].color, nullptr);
  EXPECT_EQ(target.data[0].width, 2);
  // Re-creating a composition of the same or another size releases the colours it held.
  ASSERT_NE(eevg_LineCompositionCreate(2, &target, &err), nullptr);
  EXPECT_EQ(target.data[0].color, nullptr);
  eevg_LineCompositionCopy(&source, &target, 0, &err);
  ASSERT_NE(eevg_LineCompositionCreate(3, &target, &err), nullptr);
  EXPECT_EQ(target.count, 3);

  // A null destination yields a new description with its own copy of the colour, which is released
  // along with it.
  Eevg_LineDescription *description = eevg_LineDescriptionCopy(&source.data[0], nullptr, &err);
  ASSERT_NE(description, nullptr);
  EXPECT_EQ(description->color->red, 200);
  {
    // The first allocation, the description itself, succeeds, so the failure leaves a half-built
    // record that the copy must release before returning null.
    taviron::testing::FailAllocation fail(2); // the colour of a new description
    EXPECT_EQ(eevg_LineDescriptionCopy(&source.data[0], nullptr, &err), nullptr);
  }
  EXPECT_TRUE(Reported(err.get(), "eevg_LineDescriptionCopy", 3, "Error returned from eevg_ColorCopy"));
  eevg_LineDescriptionFree(&description);
  eevg_LineCompositionFree(&source);
  eevg_LineCompositionFree(&target);
  EXPECT_EQ(emsc_TestLiveBlocks(), live);
}

// A destination whose count names entries without an array behind them (count set, data null)
// is given an array of the source's entries; the source's values arrive, with or without shrink.
TEST(StyleObjects, CopiesIntoADestinationWithoutItsArray) {
  const int64_t live = emsc_TestLiveBlocks();
  // The sources are built from arrays on the stack and are never passed to a free function; only
  // the copies own heap memory.
  Eevg_LinePatternSegment segments[2] = {{1, 2}, {3, 4}};
  Eevg_Color color{7, 10, 20, 30, 255};
  Eevg_LineDescription lines[2] = {{&color, 1.5}, {nullptr, 2.5}};
  const Eevg_LinePattern pattern{2, segments};
  const Eevg_LineComposition composition{2, lines};
  // The source has 2 entries, so these counts are below, equal to and above it, with INT32_MAX as
  // the extreme. A copy that relied on the count would write through the null array.
  for (const int32_t count : {1, 2, 5, INT32_MAX}) {
    for (const int32_t shrink : {0, 1}) {
      SCOPED_TRACE(testing::Message() << "count " << count << " shrink " << shrink);
      ErrorSlot err;
      Eevg_LinePattern patternTarget{count, nullptr};
      ASSERT_EQ(eevg_LinePatternCopy(&pattern, &patternTarget, shrink, &err), &patternTarget);
      EXPECT_FALSE(err) << Chain(err.get());
      // The count becomes 2 even for 5 without shrink. An existing array of five keeps its tail,
      // but here there is no tail to keep.
      ASSERT_EQ(patternTarget.count, 2);
      EXPECT_EQ(eevg_LinePatternCompare(&pattern, &patternTarget, &err), 1);
      eevg_LinePatternFree(&patternTarget);

      Eevg_LineComposition compositionTarget{count, nullptr};
      ASSERT_EQ(eevg_LineCompositionCopy(&composition, &compositionTarget, shrink, &err), &compositionTarget);
      EXPECT_FALSE(err) << Chain(err.get());
      ASSERT_EQ(compositionTarget.count, 2);
      ASSERT_NE(compositionTarget.data[0].color, nullptr);
      EXPECT_NE(compositionTarget.data[0].color, &color);
      EXPECT_EQ(std::memcmp(compositionTarget.data[0].color, &color, sizeof color), 0);
      EXPECT_EQ(compositionTarget.data[0].width, 1.5);
      EXPECT_EQ(compositionTarget.data[1].color, nullptr);
      EXPECT_EQ(compositionTarget.data[1].width, 2.5);
      eevg_LineCompositionFree(&compositionTarget);
    }
  }
  EXPECT_EQ(emsc_TestLiveBlocks(), live);
}

// Counts calls of the line symbol's free function, which reaches it through userData because a
// lambda used as a plain function pointer cannot capture.
int freedSymbols;

// Builds a tree of styles below one text style and frees only the root. The fill style, its
// pattern and trace style, and everything hanging from those must go with it, each exactly once.
TEST(StyleObjects, CompositeStylesFreeWhatTheyOwn) {
  const int64_t live = emsc_TestLiveBlocks();
  ErrorSlot err;
  Eevg_TextStyle *text = eevg_TextStyleCreate(&err);
  // The text style frees its font name, so it needs a heap copy and not the string literal.
  text->fontName = estr_Duplicate("timesbi");
  text->charFillStyle = eevg_FillStyleCreate(&err);
  text->charFillStyle->pattern = eevg_FillPatternCreate(&err);
  Eevg_FillPattern *pattern = text->charFillStyle->pattern;
  pattern->color = eevg_ColorCreate(&err);
  pattern->patternOrigin = eevg_CoordCreate(&err);
  pattern->patternStack = egda_BaseDataStackCreate(4, 2, 2, EGDA_TYPE_U8, EGDA_RASTER, &err);
  pattern->userData = emsc_HeapMalloc(16); // freed as heap memory without a free function
  text->charFillStyle->traceStyle = eevg_LineStyleCreate(&err);
  Eevg_LineStyle *line = text->charFillStyle->traceStyle;
  eevg_LineCompositionCreate(1, &line->composition, &err);
  line->composition.data[0].color = eevg_ColorCreate(&err);
  eevg_LinePatternSetValues(&line->pattern, 1, 2, 3, &err);
  line->arrowEnd = eevg_ArrowEndCreate(&err);
  line->lineSymbol = eevg_LineSymbolCreate(&err);
  freedSymbols = 0;
  // This data is a static integer, not a heap block. Setting a free function makes the symbol pass
  // the pointer to it instead of releasing it as heap memory.
  line->lineSymbol->userData = &freedSymbols;
  line->lineSymbol->freeFunction = [](void *user) { ++*static_cast<int *>(user); };
  text->underlineStyle = eevg_LineStyleCreate(&err);
  text->shadowPattern = eevg_FillPatternCreate(&err);
  eevg_TextStyleFree(&text);
  EXPECT_EQ(text, nullptr);
  EXPECT_EQ(freedSymbols, 1);
  EXPECT_EQ(emsc_TestLiveBlocks(), live);
}

// Each style object written with its design into a hierarchical file and read back.
TEST(StyleDesigns, RecordsSurviveAWriteAndReadInAHierarchicalFile) {
  // The process id in the name keeps test runs that overlap on one machine from using the same
  // file.
  const std::string name =
      (std::filesystem::temp_directory_path() / ("eevg_styles_" + std::to_string(getpid()) + ".hfa")).string();
  ErrorSlot err;
  Emif_Dictionary *dictionary = emif_DictionaryCreate(&err);
  ASSERT_NE(dictionary, nullptr);
  Emif_Design *coordDesign = eevg_CoordDesignDefine(dictionary, &err);
  Emif_Design *alignDesign = eevg_AlignDesignDefine(dictionary, &err);
  Emif_Design *colorDesign = eevg_ColorDesignDefine(dictionary, &err);
  Emif_Design *segmentDesign = eevg_LinePatternSegmentDesignDefine(dictionary, &err);
  Emif_Design *arrowDesign = eevg_ArrowEndDesignDefine(dictionary, &err);
  Emif_Design *lineDesign = eevg_LineDescriptionDesignDefine(dictionary, &err);
  ASSERT_TRUE(coordDesign && alignDesign && colorDesign && segmentDesign && arrowDesign && lineDesign)
      << Chain(err.get());
  // Defining again gives the same designs.
  EXPECT_EQ(eevg_ColorDesignDefine(dictionary, &err), colorDesign);
  // Records read back are cast straight to these structs, so each design must agree with the
  // compiler's layout, padding included.
  EXPECT_EQ(emif_DesignSize(colorDesign), static_cast<int32_t>(sizeof(Eevg_Color)));
  EXPECT_EQ(emif_DesignSize(arrowDesign), static_cast<int32_t>(sizeof(Eevg_ArrowEnd)));
  // An equal total size could hide a shifted field; this offset lies behind the other arrow values
  // and so depends on their layout too.
  EXPECT_EQ(emif_DesignItemOffset(arrowDesign, "stick"), static_cast<int32_t>(offsetof(Eevg_ArrowEnd, stick)));
  EXPECT_EQ(emif_DesignSize(lineDesign), static_cast<int32_t>(sizeof(Eevg_LineDescription)));
  EXPECT_EQ(emif_DesignSize(alignDesign), static_cast<int32_t>(sizeof(Eevg_Align)));

  const Eevg_Coord coord{12.5, -7.25};
  const Eevg_Align align{EEVG_BOTTOM, EEVG_RIGHT};
  // Not const like its neighbours, because the line description below holds a plain pointer to it.
  Eevg_Color color{17, 1, 2, 3, 128};
  const Eevg_LinePatternSegment segment{4.5, 1.5};
  const Eevg_ArrowEnd arrow{0.25, 0.5, 3, EMSC_TRUE, EMSC_FALSE};
  const Eevg_LineDescription line{&color, 2.75};

  Ehfa_File *file = ehfa_FileCreate(name.c_str(), nullptr, &err);
  ASSERT_NE(file, nullptr) << Chain(err.get());
  struct Entry {
    const char *node;
    const void *record;
    Emif_Design *design;
  } entries[] = {{"coord", &coord, coordDesign},     {"align", &align, alignDesign},
                 {"color", &color, colorDesign},     {"segment", &segment, segmentDesign},
                 {"arrow", &arrow, arrowDesign},     {"line", &line, lineDesign}};
  for (const Entry &e : entries)
    ASSERT_NE(ehfa_ObjectWrite(file, ":", e.node, nullptr, 3, e.record, e.design, &err), nullptr)
        << e.node << " " << Chain(err.get());
  // Closing can fail as well, so the error is checked after it, and reopening makes the reads
  // start from what the file holds.
  ehfa_FileClose(file, &err);
  ASSERT_FALSE(err) << Chain(err.get());

  file = ehfa_FileOpen(name.c_str(), "r", nullptr, &err);
  ASSERT_NE(file, nullptr) << Chain(err.get());
  // Passing no record makes the read allocate one, which the caller then owns. The check inside is
  // not a fatal one because gtest's ASSERT macros only work in functions returning void.
  auto read = [&](const char *node, Emif_Design *design) {
    void *record = ehfa_ObjectRead(file, nullptr, (std::string(":") + node).c_str(), 8, nullptr, design, &err);
    EXPECT_NE(record, nullptr) << node << " " << Chain(err.get());
    return record;
  };
  auto *coordRead = static_cast<Eevg_Coord *>(read("coord", coordDesign));
  auto *alignRead = static_cast<Eevg_Align *>(read("align", alignDesign));
  auto *colorRead = static_cast<Eevg_Color *>(read("color", colorDesign));
  auto *segmentRead = static_cast<Eevg_LinePatternSegment *>(read("segment", segmentDesign));
  auto *arrowRead = static_cast<Eevg_ArrowEnd *>(read("arrow", arrowDesign));
  auto *lineRead = static_cast<Eevg_LineDescription *>(read("line", lineDesign));
  // Stops the test here if a read gave null, since the checks that follow dereference all six
  // records.
  ASSERT_TRUE(coordRead && alignRead && colorRead && segmentRead && arrowRead && lineRead);
  EXPECT_EQ(coordRead->x, 12.5);
  EXPECT_EQ(coordRead->y, -7.25);
  EXPECT_EQ(alignRead->yalign, EEVG_BOTTOM);
  EXPECT_EQ(alignRead->xalign, EEVG_RIGHT);
  EXPECT_EQ(std::memcmp(colorRead, &color, sizeof color), 0);
  EXPECT_EQ(eevg_LinePatternSegmentCompare(segmentRead, &segment, nullptr), 1);
  EXPECT_EQ(eevg_ArrowEndCompare(arrowRead, &arrow, nullptr), 1);
  // The colour is a pointer inside the line record, so this shows that the design carries the
  // pointed-to record through the file and not just an address.
  ASSERT_NE(lineRead->color, nullptr);
  EXPECT_EQ(std::memcmp(lineRead->color, &color, sizeof color), 0);
  EXPECT_EQ(lineRead->width, 2.75);
  ehfa_FileClose(file, &err);

  // The records remain valid after the file is closed and are released by their own free
  // functions, the line together with its colour.
  eevg_CoordFree(&coordRead);
  eevg_AlignFree(&alignRead);
  eevg_ColorFree(&colorRead);
  eevg_LinePatternSegmentFree(&segmentRead);
  eevg_ArrowEndFree(&arrowRead);
  eevg_LineDescriptionFree(&lineRead);
  // The designs belong to the dictionary and go with it; none is freed separately.
  emif_DictionaryDelete(dictionary, nullptr);
  std::filesystem::remove(name);
}

TEST(StyleDesigns, DefineFailureIsReported) {
  ErrorSlot err;
  Emif_Dictionary *dictionary = emif_DictionaryCreate(&err);
  // A design of the same name with another layout is refused.
  ASSERT_NE(emif_DesignCreate(dictionary, "Eevg_Coord", &err, EMIF_TYPE_S32, "x", 0), nullptr);
  // The name is already taken by a design with a single 32-bit integer, which does not match the
  // two coordinates, so the definition must fail instead of returning the existing design.
  EXPECT_EQ(eevg_CoordDesignDefine(dictionary, &err), nullptr);
  ASSERT_TRUE(Reported(err.get(), "eevg_CoordDesignDefine", 1, "Error returned from emif_DefineObject"));
  EXPECT_NE(err->next, nullptr);
  emif_DictionaryDelete(dictionary, nullptr);
}

// The dither turns opacity into a number of drawn pixels per 5 by 5 tile. The expected counts fit
// opacity * 25 / 255 rounded down: 10 gives 0.98 and so 0, 11 gives 1.08 and so 1, and 254 gives
// 24.9 and so 24. Values outside 0 to 255 behave like the nearer end.
TEST(OpacityDither, LevelsAndTiles) {
  ErrorSlot err;
  struct Case {
    int32_t opacity;
    int drawn;
  } cases[] = {{0, 0}, {10, 0}, {11, 1}, {128, 12}, {254, 24}, {255, 25}, {300, 25}, {-5, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.opacity);
    int drawn = 0;
    // The check returns 1 for a drawn pixel and 0 otherwise, so the sum over one tile is the
    // number drawn.
    for (int32_t y = 0; y < 5; ++y)
      for (int32_t x = 0; x < 5; ++x) drawn += eevg_OpacityCheckPixel(x, y, c.opacity, &err);
    EXPECT_EQ(drawn, c.drawn);
    Egda_BaseData *tile = eevg_OpacityTileCreate(c.opacity, &err);
    ASSERT_NE(tile, nullptr) << Chain(err.get());
    EXPECT_EQ(tile->rows, 5);
    EXPECT_EQ(tile->pixelType, EGDA_TYPE_U8);
    // Shifts of 5 and 10 are whole tiles, so the same answers must come back and the pattern
    // repeats in both directions. Rows are stepped by pitch, which need not equal the width.
    for (int32_t y = 0; y < 5; ++y)
      for (int32_t x = 0; x < 5; ++x)
        EXPECT_EQ(tile->origin[y * tile->pitch + x], eevg_OpacityCheckPixel(x + 5, y + 10, c.opacity, nullptr));
    // The same pointer comes back, so the tile is shared between callers; that is why it is not
    // freed here.
    EXPECT_EQ(eevg_OpacityTileCreate(c.opacity, &err), tile); // kept
  }
  // Level 1 draws only where x and y are both multiples of 5.
  EXPECT_EQ(eevg_OpacityCheckPixel(10, 15, 11, &err), 1);
  EXPECT_EQ(eevg_OpacityCheckPixel(10, 16, 11, &err), 0);
  // Opacity 128 gives level 12, which is below this pixel's threshold, so it stays undrawn.
  EXPECT_EQ(eevg_OpacityCheckPixel(3, 2, 128, &err), 0);  // threshold 23
  // Opacity 26 gives 26 * 25 / 255 = 2.55, level 2. Reaching the threshold exactly is enough to
  // draw.
  EXPECT_EQ(eevg_OpacityCheckPixel(4, 4, 26, &err), 1);   // threshold 2
}

} // namespace
