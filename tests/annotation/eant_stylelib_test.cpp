// Style libraries: the record with its four lists of styles, its copy and free, its stored form in
// every version, the package's list of loaded libraries, and a library as a file of its own.
#include <cstring>
#include <filesystem>
#include <string>

#include "annotation_testing.h"

namespace {

using namespace taviron::annotation::testing;

// A list slot holds a pointer to a style, so the address of the slot is dereferenced once to reach
// the style; an empty slot gives null. The index must lie within the list's count, because the
// result of edlm_GetAddr is used without a check.
template <class T> T *At(Edlm_List *list, int32_t i) { return *static_cast<T **>(edlm_GetAddr(list, i, nullptr)); }
// The list stores the pointer itself, which is why the address of the parameter is passed and not
// the style. A null style makes an empty slot that still takes a number. A failed ASSERT returns
// from this helper alone, and the calling test goes on.
void Append(Edlm_List *list, void *style) { ASSERT_GE(edlm_Add(list, &style, nullptr), 0); }
// Gives an empty string for a count of zero or for null data, since building a std::string from a
// null pointer is undefined. Callers can thus compare unset text without a test of their own.
std::string Text(const Eant_CharStr &s) { return s.count > 0 && s.data ? s.data : ""; }

// The null first argument asks for a new definition. The caller stores it in a style, and it then
// goes when that style is freed.
Eant_CoordDefinition *Units(int32_t coordSys, const char *units) {
  return eant_CoordDefinitionSetValues(nullptr, coordSys, units, nullptr);
}

// A library with styles of every kind, each list with an empty slot at number 1.
Eant_StyleLibrary *Filled() {
  // Errors of the calls below are not collected, as null is passed for the report. A step that
  // went wrong shows up later, when ExpectFilled() compares the values.
  Eant_StyleLibrary *library = eant_StyleLibraryCreate(nullptr);
  eant_CharStrCreate("styles of the test", &library->description, nullptr);

  Eant_Color *red = eant_ColorCreate(nullptr);
  eant_CharStrCreate("red", &red->styleName, nullptr);
  // The values set here differ from those of a newly made colour where ExpectFilled() relies on
  // them, so a field lost in a copy or a read is noticed.
  red->useCount = 2;
  red->mask = 0x1e;
  red->red = 255;
  red->opacity = 0.5;
  red->evaluatedStyle = eevg_ColorCreate(nullptr); // a cached renderer object goes with the style
  Eant_Color *blue = eant_ColorCreate(nullptr);
  eant_CharStrCreate("blue", &blue->styleName, nullptr);
  blue->blue = 200;
  // A base style is a reference by file name, style name and number, not a pointer to another
  // style. The file need not exist for the library to be copied, written or read.
  blue->baseStyle = eant_StyleSetValues(nullptr, "other.sty", "navy", 4, nullptr);
  Append(library->colors, red);
  // The position in the list is the style's number, so the null put between the two makes red
  // number 0 and blue number 2. Dropping empty slots would turn blue into number 1 and break
  // references by number.
  Append(library->colors, nullptr);
  Append(library->colors, blue);

  Eant_LineStyle *line = eant_LineStyleCreate(nullptr);
  eant_CharStrCreate("thick dashed", &line->styleName, nullptr);
  line->styleUnits = Units(EEVG_OUTPUT, "points");
  // This counted array is built by hand, so the count must agree with the allocation, and the
  // memory must come from the emsc heap for the style's own free to release it.
  line->overLines.count = 2;
  line->overLines.data = static_cast<Eant_LineDescription *>(emsc_HeapMalloc(2 * sizeof(Eant_LineDescription)));
  // The members are colour and then width: the first line has colour 0 and width 2.5, the second
  // colour 2 and width 1.0. ExpectFilled() checks one member of each, which would expose a shift
  // between the entries.
  line->overLines.data[0] = {0, 2.5};
  line->overLines.data[1] = {2, 1.0};
  // Setting segment 0 of an empty pattern makes the pattern one segment long, with 4 as its mark;
  // ExpectFilled() expects a count of 1 and a lineMark of 4.
  eevg_LinePatternSetValues(&line->linePattern, 0, 4, 2, nullptr);
  line->lineJoin = 3;
  line->endLineEnd = 3;
  line->arrowEnd = eevg_ArrowEndSetValues(nullptr, 0.5, 0.25, 8, 1, 0, nullptr);
  line->useSymbol = 1;
  // The line symbol is a nested record owned by the line style, and it owns a style reference in
  // turn. Its overrideColor is left alone so that the default of -1 is seen to survive beside a
  // colorOverrideFlag that is set.
  line->lineSymbol = eant_LineSymbolCreate(nullptr);
  line->lineSymbol->spacing = 12;
  line->lineSymbol->colorOverrideFlag = 1;
  line->lineSymbol->symbol = eant_StyleSetValues(nullptr, "symbols.syl", "tree", 3, nullptr);
  Append(library->lineStyles, line);
  Append(library->lineStyles, nullptr);
  // A style left at its defaults takes number 2, which lets ExpectFilled() check that defaults
  // come through as well as values that were set.
  Append(library->lineStyles, eant_LineStyleCreate(nullptr));

  Eant_FillStyle *hatched = eant_FillStyleCreate(nullptr);
  eant_CharStrCreate("hatched", &hatched->styleName, nullptr);
  hatched->fill = 1;
  hatched->trace = 1;
  // Zero is a real style number here, while an unset traceStyle is -1, as the default style at
  // number 2 shows. Setting 0 catches code that takes zero for "no style".
  hatched->traceStyle = 0;
  hatched->pattern = eant_FillPatternCreate(nullptr);
  hatched->pattern->color = 2;
  hatched->pattern->patternFill = 1;
  // The nesting is three deep: the fill style owns a fill pattern, which owns a pattern fill,
  // which owns its units and its symbol reference. A copy must duplicate each level, or two
  // libraries would free the same memory.
  hatched->pattern->pattern = eant_PatternFillCreate(nullptr);
  hatched->pattern->pattern->xsep = 3;
  hatched->pattern->pattern->scaleUnits = Units(EEVG_OUTPUT, "inches");
  // With a null file name the reference carries just the style name, so this covers a reference
  // without a file, unlike the one of the line symbol above.
  hatched->pattern->pattern->symbol = eant_StyleSetValues(nullptr, nullptr, "dot", 0, nullptr);
  Append(library->fillStyles, hatched);
  Append(library->fillStyles, nullptr);
  Append(library->fillStyles, eant_FillStyleCreate(nullptr));

  Eant_TextStyle *text = eant_TextStyleCreate(nullptr);
  eant_CharStrCreate("label", &text->styleName, nullptr);
  eant_CharStrCreate("galaxy.otl", &text->fontName, nullptr);
  text->styleUnits = Units(EEVG_OUTPUT, "points");
  // As with traceStyle, 0 is a number that was set and must stay apart from -1. The underlineStyle
  // is left unset and is expected back as -1.
  text->fillStyle = 0;
  text->shadow = 1;
  // The members are dx, dy and style. A negative dy shows that the sign is kept, and 2 is the
  // number of the shadow's style.
  text->textShadow = {1.5, -1.5, 2};
  text->underlineDist = 0.75;
  Append(library->textStyles, text);
  Append(library->textStyles, nullptr);
  Append(library->textStyles, eant_TextStyleCreate(nullptr));
  return library;
}

// Checks a library holding what Filled() made (after a copy or a read).
void ExpectFilled(const Eant_StyleLibrary *library) {
  // ASSERT returns from this function and not from the test that called it, so a caller continues
  // after a failure here. The check comes first because the lines below follow the pointer.
  ASSERT_NE(nullptr, library);
  EXPECT_EQ("styles of the test", Text(library->description));
  for (Edlm_List *list : {library->colors, library->lineStyles, library->fillStyles, library->textStyles}) {
    // The count has to be checked before At() is used, since At() does no range check. Three slots
    // with null in the middle is the pattern Filled() gives to the four lists.
    ASSERT_EQ(3, edlm_CountList(list, nullptr));
    EXPECT_EQ(nullptr, At<void>(list, 1)) << "the empty slot keeps the numbers";
  }
  const Eant_Color *red = At<Eant_Color>(library->colors, 0), *blue = At<Eant_Color>(library->colors, 2);
  EXPECT_EQ("red", Text(red->styleName));
  EXPECT_EQ(2, red->useCount);
  EXPECT_EQ(0x1eu, red->mask);
  EXPECT_EQ(255, red->red);
  EXPECT_EQ(0.5, red->opacity);
  // Filled() gave red a renderer object, but that is a cache and no part of the style's content.
  // Neither a copy nor a read may carry it over; a shared pointer would be freed twice.
  EXPECT_EQ(nullptr, red->evaluatedStyle);
  EXPECT_EQ(200, blue->blue);
  ASSERT_NE(nullptr, blue->baseStyle);
  EXPECT_EQ("other.sty", Text(blue->baseStyle->fileNodeName));
  EXPECT_EQ(4, blue->baseStyle->number);

  const Eant_LineStyle *line = At<Eant_LineStyle>(library->lineStyles, 0);
  EXPECT_EQ("thick dashed", Text(line->styleName));
  ASSERT_NE(nullptr, line->styleUnits);
  EXPECT_EQ("points", Text(line->styleUnits->units));
  ASSERT_EQ(2, line->overLines.count);
  EXPECT_EQ(2.5, line->overLines.data[0].width);
  EXPECT_EQ(2, line->overLines.data[1].color);
  ASSERT_EQ(1, line->linePattern.count);
  EXPECT_EQ(4, line->linePattern.data[0].lineMark);
  EXPECT_EQ(3, line->lineJoin);
  EXPECT_EQ(3, line->endLineEnd);
  ASSERT_NE(nullptr, line->arrowEnd);
  EXPECT_EQ(8, line->arrowEnd->length);
  // Filled() does not set displayLine, so the 1 expected here is the default of a new line style,
  // kept through the copy or the file.
  EXPECT_EQ(1, line->displayLine);
  EXPECT_EQ(1, line->useSymbol);
  ASSERT_NE(nullptr, line->lineSymbol);
  EXPECT_EQ(12, line->lineSymbol->spacing);
  EXPECT_EQ(1, line->lineSymbol->colorOverrideFlag);
  EXPECT_EQ(-1, line->lineSymbol->overrideColor);
  EXPECT_EQ("tree", Text(line->lineSymbol->symbol->name));
  // Number 2 is the style left at its defaults; finding its values there also proves that the
  // styles after the empty slot did not move up.
  EXPECT_EQ(1, At<Eant_LineStyle>(library->lineStyles, 2)->displayLine);

  const Eant_FillStyle *hatched = At<Eant_FillStyle>(library->fillStyles, 0);
  EXPECT_EQ(1, hatched->fill);
  EXPECT_EQ(0, hatched->traceStyle);
  ASSERT_NE(nullptr, hatched->pattern);
  EXPECT_EQ(2, hatched->pattern->color);
  EXPECT_EQ(1, hatched->pattern->patternFill);
  ASSERT_NE(nullptr, hatched->pattern->pattern);
  EXPECT_EQ(3, hatched->pattern->pattern->xsep);
  EXPECT_EQ(-1, hatched->pattern->pattern->overrideColor);
  // Filled() leaves this pointer unset, and it must come back as null rather than as a stray value
  // from the stored record.
  EXPECT_EQ(nullptr, hatched->pattern->pattern->pixelRectStack);
  EXPECT_EQ("inches", Text(hatched->pattern->pattern->scaleUnits->units));
  EXPECT_EQ("dot", Text(hatched->pattern->pattern->symbol->name));
  EXPECT_EQ(-1, At<Eant_FillStyle>(library->fillStyles, 2)->traceStyle);

  const Eant_TextStyle *text = At<Eant_TextStyle>(library->textStyles, 0);
  EXPECT_EQ("galaxy.otl", Text(text->fontName));
  EXPECT_EQ(1, text->textChSpace);
  EXPECT_EQ(0, text->fillStyle);
  EXPECT_EQ(-1, text->underlineStyle);
  EXPECT_EQ(2, text->textShadow.style);
  EXPECT_EQ(-1.5, text->textShadow.dy);
  EXPECT_EQ(0.75, text->underlineDist);
}

// Adds to the package fixture the file context that the readers and writers take. The context
// refers to one open file at a time and does not close it: a test that closes its file and opens
// it again must set io_ anew before the next read or write.
class StyleLibraryTest : public PackageTest {
protected:
  // A new file with the package's toolkit record, and the file context on it.
  Ehfa_File *Create(const std::string &name) {
    ErrorSlot err;
    Ehfa_File *file = ehfa_FileCreate(Path(name).c_str(), toolkit_, &err);
    // EXPECT is used because ASSERT returns without a value and cannot stand in a function that
    // returns one. After a failed create the caller gets null, and io_ holds a null file.
    EXPECT_NE(nullptr, file) << Chain(err);
    // The whole context is set afresh, so an annotation version left by an earlier read does not
    // carry over to the new file.
    io_ = {file, 0, 0, 0, 0};
    return file;
  }
  Eant_FileIO io_{};
};

// Covers making, initialising and freeing an empty library, including a creation that fails part
// of the way through.
TEST_F(StyleLibraryTest, ANewLibraryHasFourEmptyLists) {
  ErrorSlot err;
  Eant_StyleLibrary *library = eant_StyleLibraryCreate(&err);
  ASSERT_NE(nullptr, library);
  for (Edlm_List *list : {library->lineStyles, library->fillStyles, library->textStyles, library->colors})
    EXPECT_EQ(0, edlm_CountList(list, nullptr));
  EXPECT_EQ(0, library->modified);
  EXPECT_EQ(0, library->fileNodeName.count);
  eant_StyleLibraryInit(nullptr, &err);
  EXPECT_TRUE(Reported(err.get(), "eant_StyleLibraryInit", 1, "Invalid input Style Library"));
  {
    // The failure is set to strike inside eant_StyleLibraryInit, after the record itself exists,
    // which is why code 2 is expected. The braces end the failure before the calls that follow,
    // and the heap check at the end shows that the half-made library was released.
    taviron::testing::FailAllocation fail(3);
    EXPECT_EQ(nullptr, eant_StyleLibraryCreate(&err));
  }
  EXPECT_TRUE(Reported(err.get(), "eant_StyleLibraryCreate", 2, "Error returned from eant_StyleLibraryInit"));
  // Free takes the address of the pointer and sets it to null. That makes the second call below
  // harmless, as it finds nothing to free.
  eant_StyleLibraryFree(&library);
  EXPECT_EQ(nullptr, library);
  eant_StyleLibraryFree(&library);
  EXPECT_TRUE(HeapAsAtStart());
}

// Checks three things of the copy: the content is equal, no style is shared with the source, and a
// failure at any allocation leaves no memory behind.
TEST_F(StyleLibraryTest, CopyIsDeepAndKeepsTheNumbers) {
  ErrorSlot err;
  Eant_StyleLibrary *source = Filled();
  eant_CharStrCreate("lib.sty", &source->fileNodeName, nullptr);
  // Marks the source as evaluated so that the 0 expected in the copy is a real difference and not
  // just the value both began with.
  source->evaluated = 1;
  Eant_StyleLibrary *copy = eant_StyleLibraryCopy(source, nullptr, &err);
  ExpectFilled(copy);
  // The copy is marked modified though the source was not, so it counts as unsaved. It is not
  // marked evaluated, because the renderer objects stay with the source.
  EXPECT_EQ(1, copy->modified);
  EXPECT_EQ(0, copy->evaluated);
  EXPECT_EQ("lib.sty", Text(copy->fileNodeName));
  // Equal content alone would also hold for shared pointers, so the addresses are compared too, at
  // the top level and for the pattern fill two levels below a fill style.
  EXPECT_NE(At<Eant_Color>(source->colors, 0), At<Eant_Color>(copy->colors, 0));
  EXPECT_NE(At<Eant_FillStyle>(source->fillStyles, 0)->pattern->pattern,
            At<Eant_FillStyle>(copy->fillStyles, 0)->pattern->pattern);
  // Into a given library, whose styles are replaced.
  Eant_StyleLibrary *target = Filled();
  // The source here is the first copy, so this is a copy of a copy. The styles the target held
  // must be freed on the way, or the heap check at the end of the test fails.
  ASSERT_EQ(target, eant_StyleLibraryCopy(copy, target, &err));
  ExpectFilled(target);
  // With a null source the given target is still returned, so the return value does not show the
  // failure; the error report does.
  EXPECT_EQ(target, eant_StyleLibraryCopy(nullptr, target, &err));
  EXPECT_TRUE(Reported(err.get(), "eant_StyleLibraryCopy", 1, "Invalid input Eant_StyleLibrary"));
  eant_StyleLibraryFree(&copy);
  eant_StyleLibraryFree(&target);

  // A copy that runs out of memory at any point frees what it made.
  const int64_t before = emsc_TestAllocationCount();
  copy = eant_StyleLibraryCopy(source, nullptr, &err);
  // The difference is the number of allocations in one complete copy. The sweep below must fail
  // just as many, which shows that no allocation of the copy was left untried.
  const int64_t allocations = emsc_TestAllocationCount() - before;
  eant_StyleLibraryFree(&copy);
  const auto counts = taviron::testing::SweepAllocationFailures(
      [&](Eerr_ErrorReport **e) { return (copy = eant_StyleLibraryCopy(source, nullptr, e)) != nullptr; },
      [&] { eant_StyleLibraryFree(&copy); });
  EXPECT_EQ(counts.heap, allocations);
  eant_StyleLibraryFree(&source);
  EXPECT_TRUE(HeapAsAtStart());
}

TEST_F(StyleLibraryTest, WrittenAndReadBackItKeepsEveryStyleAtItsNumber) {
  ErrorSlot err;
  Ehfa_File *file = Create("written.img");
  Eant_StyleLibrary *library = Filled();
  // Set by hand so that the 0 expected after the write proves that the write cleared the mark.
  library->modified = 1;
  eant_StyleLibraryWrite(&io_, ":", "StyleLibrary", library, &err);
  ASSERT_FALSE(err) << Chain(err);
  EXPECT_EQ(0, library->modified);
  EXPECT_STREQ("StyleLibrary", file->currentEntry->name); // the written node is current
  // Writing again replaces the node rather than adding a second one.
  eant_StyleLibraryWrite(&io_, ":", "StyleLibrary", library, &err);
  ASSERT_FALSE(err) << Chain(err);
  // The seek makes the node current, which the next two checks depend on. With two writes done and
  // no sibling after the node, the second write must have reused the first one's place.
  ASSERT_NE(nullptr, ehfa_EntrySeek(file, EHFA_PATH, ":StyleLibrary", &err));
  EXPECT_EQ(0, ehfa_EntryCurrentHasNext(file));
  EXPECT_STREQ("StyleLibrary_4_Eant", file->currentEntry->type);
  eant_StyleLibraryFree(&library);
  // The library is freed and the file closed before the file is opened again, so what is read next
  // comes from disk and not from objects still in memory.
  ehfa_FileClose(file, &err);

  file = ehfa_FileOpen(Path("written.img").c_str(), "r", toolkit_, &err);
  ASSERT_NE(nullptr, file);
  // Closing the file ended the old pointer, so the context must be set to the newly opened file.
  // Its version starts at 0 and is filled in by the read.
  io_ = {file, 0, 0, 0, 0};
  Eant_StyleLibrary *read = eant_StyleLibraryRead(&io_, ":StyleLibrary", nullptr, &err);
  ASSERT_FALSE(err) << Chain(err);
  // The reader leaves the version it found in the context; a library just written carries the
  // current one.
  EXPECT_EQ(EANT_ANNOTATION_VERSION, io_.annotationVersion);
  ExpectFilled(read);
  EXPECT_EQ(0, read->modified);
  EXPECT_EQ(0, read->evaluated);
  // Into a given library, which is emptied first.
  Eant_StyleLibrary *given = Filled();
  // The given library already holds three styles in each list. Had the read added to them, the
  // counts would be 6 instead of the 3 that ExpectFilled() asks for.
  ASSERT_EQ(given, eant_StyleLibraryRead(&io_, ":StyleLibrary", given, &err));
  ExpectFilled(given);
  eant_StyleLibraryFree(&given);
  eant_StyleLibraryFree(&read);

  // Every allocation of a read may fail: the library made by the read goes, nothing is left.
  const int64_t before = emsc_TestAllocationCount();
  read = eant_StyleLibraryRead(&io_, ":StyleLibrary", nullptr, &err);
  // Counts what one whole read allocates. Some failed allocations do not stop a read, so a
  // successful run cannot mark the end of the sweep, and this number is handed to it as the range
  // to cover.
  const int64_t allocations = emsc_TestAllocationCount() - before;
  eant_StyleLibraryFree(&read);
  taviron::testing::SweepAllocationFailures(
      [&](Eerr_ErrorReport **e) {
        read = eant_StyleLibraryRead(&io_, ":StyleLibrary", nullptr, e);
        if (read) ExpectFilled(read); // after an allocation the read could do without
        return read != nullptr;
      },
      [&] { eant_StyleLibraryFree(&read); }, {.heapThrough = allocations});
  ehfa_FileClose(file, &err);
  EXPECT_TRUE(HeapAsAtStart());
}

// A write that fails at any allocation leaves the library marked modified, so that a later write
// (the close of its layer) still writes it; only a complete write clears the mark.
TEST_F(StyleLibraryTest, AFailedWriteLeavesTheLibraryModified) {
  Ehfa_File *file = Create("failing.img");
  Eant_StyleLibrary *library = Filled();
  taviron::testing::SweepOptions options;
  options.steadyHeap = false; // the file keeps the designs a run put in its dictionary
  taviron::testing::SweepAllocationFailures(
      [&](Eerr_ErrorReport **e) {
        // A completed write clears the mark, so it must be set again at the start of a run for the
        // check below to mean anything.
        library->modified = 1;
        eant_StyleLibraryWrite(&io_, ":", "StyleLibrary", library, e);
        // Ties the mark to the outcome: with an error reported the library must still be 1,
        // without one it must be 0.
        EXPECT_EQ(*e ? 1 : 0, library->modified) << Chain(*e);
        return !*e;
      },
      options);
  eant_StyleLibraryFree(&library);
  ehfa_FileClose(file, nullptr);
}

// The expected codes follow the order of the reader's checks: the file context (1 to 3), the
// reading of the version node (4), the type of the node (5) and the range of the version (7).
// Moving a check changes which error a caller sees.
TEST_F(StyleLibraryTest, ReadRefusesWhatIsNotALibraryOrOfAnUnknownVersion) {
  ErrorSlot err;
  Ehfa_File *file = Create("refused.img");
  Eant_StyleLibrary *library = Filled();
  eant_StyleLibraryWrite(&io_, ":", "Five", library, &err);
  ASSERT_FALSE(err);
  // A version node of 5 below the library.
  const Emif_Design *version = eant_PutDesignInDictionary(data_, "AnnotationVersion_Eant", file->dictionary, &err);
  const int32_t five = 5;
  // The write of the library has already put a version node here, hence the overwrite. The address
  // of a plain int32_t serves as the record, which works as long as the design needs no more than
  // those four bytes.
  ASSERT_NE(nullptr, ehfa_ObjectWrite(file, ":Five:AnnotationVersion", nullptr, nullptr, EHFA_OVERWRITE, &five, version, &err))
      << Chain(err);
  // The write above cleared the mark. It is set again so that the check further down can show that
  // a failed read does not touch it.
  library->modified = 1;
  // A read that fails still returns the library it was given, so callers that pass one must look
  // at the error report. With null passed, as further below, a failure returns null.
  EXPECT_EQ(library, eant_StyleLibraryRead(&io_, ":Five", library, &err));
  EXPECT_TRUE(Reported(err.get(), "eant_StyleLibraryRead", 7, "Invalid annotation layer version number 5"));
  // A failed read leaves a given library as it was.
  EXPECT_EQ("styles of the test", Text(library->description));
  for (Edlm_List *list : {library->colors, library->lineStyles, library->fillStyles, library->textStyles})
    EXPECT_EQ(3, edlm_CountList(list, nullptr));
  EXPECT_EQ("label", Text(At<Eant_TextStyle>(library->textStyles, 0)->styleName));
  EXPECT_EQ(nullptr, At<Eant_TextStyle>(library->textStyles, 1));
  EXPECT_EQ(1, library->modified);
  EXPECT_EQ(nullptr, eant_StyleLibraryRead(&io_, ":Five", nullptr, &err));
  EXPECT_TRUE(Reported(err.get(), "eant_StyleLibraryRead", 7, "Invalid annotation layer version number 5"));
  eant_StyleLibraryFree(&library);

  // The node exists but has another type, and it has no version node. The error is therefore about
  // the type, while the missing node after it already fails at the reading of the version.
  ehfa_EntryWrite(file, ":", "plain", "SomethingElse_Eant", EHFA_CHILD, &err);
  EXPECT_EQ(nullptr, eant_StyleLibraryRead(&io_, ":plain", nullptr, &err));
  EXPECT_TRUE(Reported(err.get(), "eant_StyleLibraryRead", 5, "Nodepath is not a style library layer"));
  EXPECT_EQ(nullptr, eant_StyleLibraryRead(&io_, ":missing", nullptr, &err));
  EXPECT_TRUE(Reported(err.get(), "eant_StyleLibraryRead", 4, "Error returned from eant_AnnotationVersionRead"));

  // The file context's checks, in the writer and the reader alike.
  Eant_FileIO none{};
  // The library was freed above, yet the error is about the context: the file is checked before
  // the library. The last write of this test, with a good context and a null library, reaches code
  // 4.
  eant_StyleLibraryWrite(&none, nullptr, "x", library, &err);
  EXPECT_TRUE(Reported(err.get(), "eant_StyleLibraryWrite", 1, "Invalid input fileIO"));
  // The toolkit pointer is taken out of the open file for one call and put back at once, because
  // the calls after it and the close work on the same file.
  Eint_InitToolkitData *init = file->init;
  file->init = nullptr;
  EXPECT_EQ(nullptr, eant_StyleLibraryRead(&io_, ":Five", nullptr, &err));
  EXPECT_TRUE(Reported(err.get(), "eant_StyleLibraryRead", 2, "Toolkit has not been initialized"));
  file->init = init;
  // Detaches the package's data from the toolkit for one call. It must be restored, as the next
  // write expects to get past this check to its own code 4.
  toolkit_->annotationData = nullptr;
  EXPECT_EQ(nullptr, eant_StyleLibraryRead(&io_, ":Five", nullptr, &err));
  EXPECT_TRUE(Reported(err.get(), "eant_StyleLibraryRead", 3, "Annotation Package has not been initialized"));
  toolkit_->annotationData = data_;
  eant_StyleLibraryWrite(&io_, nullptr, "x", nullptr, &err);
  EXPECT_TRUE(Reported(err.get(), "eant_StyleLibraryWrite", 4, "Invalid input styleLib"));
  ehfa_FileClose(file, &err);
}

// ---- The oldest stored form, written through the package's own designs ----

// A record of a design of the package's dictionary, filled item by item.
struct Stored {
  // The design belongs to the package's dictionary and is not freed here. The record is made by
  // emif_NewObject and has no destructor to release it: it must be freed with emif_ObjectFree, or
  // be placed in another record and go with that one.
  const Emif_Design *design;
  uint8_t *record;
  Stored(const Eant_InitData *data, const char *name)
      : design(emif_FindDesignByName(data->dictionary, name, nullptr)),
        record(static_cast<uint8_t *>(emif_NewObject(design, nullptr))) {}
  // Copies the raw bytes of the value to the item's offset, so T must have exactly the size of the
  // stored item. That is why callers name the type, as in Set<int32_t>, rather than trust the type
  // of a literal. An item the design does not have fails the assertion before anything is written.
  template <class T> void Set(const char *item, T value) {
    const int32_t offset = emif_DesignItemOffset(design, item);
    ASSERT_GE(offset, 0) << item;
    std::memcpy(record + offset, &value, sizeof value);
  }
  // The converted string is copied into the record together with its pointer, so the record owns
  // the buffer from then on. Freeing it here would leave the record with a dead pointer.
  void SetText(const char *item, const char *text) {
    Emif_String string{};
    emif_EmifStringFromString(&string, text);
    Set(item, string);
  }
};

TEST_F(StyleLibraryTest, TheOldestFormReadsWithTheDefaultsOfItsMissingFields) {
  ErrorSlot err;
  Ehfa_File *file = Create("old.img");
  // One colour, one fill style with the old pattern, no other styles.
  Stored color(data_, "Eant_Color"), fill(data_, "Eant_FillStyle"), pattern(data_, "Eant_FillPattern");
  // Sets just a few items of the records. What the oldest design has no place for must be supplied
  // by the reader, and that is what the checks at the end look at.
  color.SetText("styleName", "old grey");
  color.Set<int32_t>("red", 128);
  color.Set<int32_t>("useCount", -1); // the oldest form knows no empty slots
  fill.Set<int32_t>("fill", 1);
  fill.Set<int32_t>("traceStyle", 2);
  pattern.Set<int32_t>("color", 0);
  // A nested record is stored as a pointer, and the cast makes Set() copy the pointer and not the
  // bytes of the pattern. From here on the fill style's record owns the pattern.
  fill.Set("pattern", static_cast<void *>(pattern.record));
  Stored library(data_, "StyleLibrary_Eant");
  // A counted pointer to records has the same count and data layout as Emif_String, so that type
  // is used to fill the item: a count of 1 and the address of the one record.
  library.Set("colors", Emif_String{1, reinterpret_cast<char *>(color.record)});
  library.Set("fillStyles", Emif_String{1, reinterpret_cast<char *>(fill.record)});
  ASSERT_NE(nullptr, ehfa_ObjectWrite(file, ":", "Old", "StyleLibrary_Eant", EHFA_CHILD, library.record,
                                      library.design, &err))
      << Chain(err);
  emif_ObjectFree(library.design, library.record); // with the colour, fill style and pattern

  // No version node below it: version 0, the oldest design.
  Eant_StyleLibrary *read = eant_StyleLibraryRead(&io_, ":Old", nullptr, &err);
  ASSERT_NE(nullptr, read) << Chain(err);
  // Zero is what the reader reports when no version node exists; it selects the design
  // "StyleLibrary_Eant".
  EXPECT_EQ(0, io_.annotationVersion);
  ASSERT_EQ(1, edlm_CountList(read->colors, nullptr));
  const Eant_Color *grey = At<Eant_Color>(read->colors, 0);
  // The entry was stored with a useCount of -1. It must still come back as a colour and not as an
  // empty slot.
  ASSERT_NE(nullptr, grey);
  EXPECT_EQ("old grey", Text(grey->styleName));
  EXPECT_EQ(128, grey->red);
  // This form stores no opacity, so the reader supplies 1.0. The solidFill of 1 checked below is
  // supplied in the same way, as the test stored no such item.
  EXPECT_EQ(1.0, grey->opacity);
  ASSERT_EQ(1, edlm_CountList(read->fillStyles, nullptr));
  const Eant_FillStyle *filled = At<Eant_FillStyle>(read->fillStyles, 0);
  EXPECT_EQ(2, filled->traceStyle);
  ASSERT_NE(nullptr, filled->pattern);
  EXPECT_EQ(1, filled->pattern->solidFill);
  EXPECT_EQ(0, filled->pattern->color);
  EXPECT_EQ(0, filled->pattern->patternFill);
  // The line style list was not set in the stored record. It must come back as an empty list, not
  // as a null one, so that callers can count it.
  EXPECT_EQ(0, edlm_CountList(read->lineStyles, nullptr));
  eant_StyleLibraryFree(&read);
  ehfa_FileClose(file, &err);
  EXPECT_TRUE(HeapAsAtStart());
}

TEST_F(StyleLibraryTest, OlderLineStyleFormsReadWithTheLineShownAndNoSymbol) {
  // Pairs a version number with the designs of that version. Version 0 is the form without joins
  // and also the one without a version node, so the loop treats it differently in both respects.
  struct Case {
    int32_t version;
    const char *library, *line;
    bool joins; // the form stores joins and ends
  } cases[] = {{0, "StyleLibrary_Eant", "Eant_LineStyle", false},
               {1, "StyleLibrary_1_Eant", "LineStyle1", true},
               {2, "StyleLibrary_2_Eant", "LineStyle2", true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.line);
    ErrorSlot err;
    Ehfa_File *file = Create("old" + std::to_string(c.version) + ".img");
    Stored line(data_, c.line), width(data_, "Eant_LineDescription");
    line.SetText("styleName", "old line");
    // The bits for join and end are set only for forms that store these items; for version 0 the
    // mask holds EANT_LINE_OVERLINES alone.
    line.Set<uint32_t>("mask", EANT_LINE_OVERLINES | (c.joins ? EANT_LINE_LINEJOIN | EANT_LINE_ENDLINEEND : 0u));
    width.Set<int32_t>("color", 3);
    width.Set<double>("width", 1.5);
    line.Set("overLines", Emif_String{1, reinterpret_cast<char *>(width.record)});
    // Set() asserts that the item exists, so the join and end may not be set on the version 0
    // record. Mitre and arrow are chosen against defaults of round, which makes a stored value
    // distinguishable from a supplied one.
    if (c.joins) {
      line.Set<int32_t>("lineJoin", EEVG_MITRE_JOIN);
      line.Set<int32_t>("endLineEnd", EEVG_ARROW_END);
    }
    Stored library(data_, c.library);
    library.Set("lineStyles", Emif_String{1, reinterpret_cast<char *>(line.record)});
    ASSERT_NE(nullptr, ehfa_ObjectWrite(file, ":", "Old", c.library, EHFA_CHILD, library.record, library.design, &err))
        << Chain(err);
    emif_ObjectFree(library.design, library.record);
    // The version is a node of its own below the library, so the library must be written first.
    // Without this node the reader would take versions 1 and 2 for version 0 and use the wrong
    // design.
    if (c.version > 0) {
      Stored version(data_, "AnnotationVersion_Eant");
      version.Set<int32_t>("version", c.version);
      ASSERT_NE(nullptr, ehfa_ObjectWrite(file, ":Old", "AnnotationVersion", "AnnotationVersion_Eant", EHFA_CHILD,
                                          version.record, version.design, &err))
          << Chain(err);
      emif_ObjectFree(version.design, version.record);
    }

    Eant_StyleLibrary *read = eant_StyleLibraryRead(&io_, ":Old", nullptr, &err);
    ASSERT_NE(nullptr, read) << Chain(err);
    EXPECT_EQ(c.version, io_.annotationVersion);
    ASSERT_EQ(1, edlm_CountList(read->lineStyles, nullptr));
    const Eant_LineStyle *style = At<Eant_LineStyle>(read->lineStyles, 0);
    ASSERT_NE(nullptr, style);
    EXPECT_EQ("old line", Text(style->styleName));
    ASSERT_EQ(1, style->overLines.count);
    EXPECT_EQ(3, style->overLines.data[0].color);
    EXPECT_EQ(1.5, style->overLines.data[0].width);
    // For version 0 the expected join is the default, round; for versions 1 and 2 it is the stored
    // mitre. The end follows the same rule with round and arrow.
    EXPECT_EQ(c.joins ? EEVG_MITRE_JOIN : EEVG_ROUND_JOIN, style->lineJoin);
    EXPECT_EQ(c.joins ? EEVG_ARROW_END : EEVG_ROUND_END, style->endLineEnd);
    // None of the three cases stores whether the line is displayed. The reader must supply 1, or
    // lines from older files would vanish.
    EXPECT_EQ(1, style->displayLine);
    EXPECT_EQ(0, style->useSymbol);
    EXPECT_EQ(nullptr, style->lineSymbol);
    eant_StyleLibraryFree(&read);
    ehfa_FileClose(file, &err);
  }
  EXPECT_TRUE(HeapAsAtStart());
}

TEST_F(StyleLibraryTest, ConvertersAndArraysCheckTheirArguments) {
  ErrorSlot err;
  // The element size is that of a pointer, because the converters work on lists of style pointers
  // like those in a library.
  Edlm_List *list = edlm_InitList(sizeof(void *), 1, nullptr);
  // Starts at a value no result here has, so the 0 expected after converting the empty list shows
  // that the count was really written.
  int32_t count = 9;
  EXPECT_EQ(nullptr, eant_ColorListToPrivateArray(nullptr, &count, &err));
  EXPECT_TRUE(Reported(err.get(), "eant_ColorListToPrivateArray", 1, "Invalid input color list"));
  eant_LineStylePrivate4ArrayToList(nullptr, 2, list, &err);
  EXPECT_TRUE(Reported(err.get(), "eant_LineStylePrivate4ArrayToList", 1, "Invalid input lineStyleArray"));
  void *array = eant_FillStyleListToPrivateArray(list, &count, &err);
  // An empty list gives an array that is not null, with a count of 0. Null therefore means
  // failure, and the array must be freed even when it holds nothing.
  ASSERT_NE(nullptr, array);
  EXPECT_EQ(0, count);
  eant_TextStylePrivate2ArrayToList(array, 0, nullptr, &err);
  EXPECT_TRUE(Reported(err.get(), "eant_TextStylePrivate2ArrayToList", 2, "Invalid input textStyleList"));
  emsc_HeapFree(array);
  // An empty slot of the current form that holds parts (a damaged file) is freed, not kept.
  Append(list, eant_ColorCreate(nullptr));
  // The null counts as an entry: the list of one colour and one empty slot becomes an array of 2,
  // and the way back must give null at number 1 again.
  Append(list, nullptr);
  array = eant_ColorListToPrivateArray(list, &count, &err);
  ASSERT_EQ(2, count);
  Edlm_List *read = edlm_InitList(sizeof(void *), 1, nullptr);
  eant_ColorPrivate2ArrayToList(array, count, read, &err);
  EXPECT_FALSE(err);
  EXPECT_EQ(2, edlm_CountList(read, nullptr));
  EXPECT_EQ(nullptr, At<void>(read, 1));
  emsc_HeapFree(array);
  // The styles are freed first because the list holds only pointers to them. Passing the address
  // of the slot gives eant_ColorFree the pointer it clears, and the empty slot goes through the
  // same call.
  for (Edlm_List *l : {list, read}) {
    for (int32_t i = 0; i < edlm_CountList(l, nullptr); ++i) eant_ColorFree(static_cast<Eant_Color **>(edlm_GetAddr(l, i, nullptr)));
    edlm_FreeList(l);
  }
  EXPECT_TRUE(HeapAsAtStart());
}

// ---- Loaded libraries and library files ----

TEST_F(StyleLibraryTest, AddingALibraryReplacesTheOneOfItsName) {
  ErrorSlot err;
  // Libraries a and c will share the name "a.sty", and the name is what decides whether an added
  // library replaces another.
  Eant_StyleLibrary *a = eant_StyleLibraryCreate(&err), *b = eant_StyleLibraryCreate(&err),
                    *c = eant_StyleLibraryCreate(&err);
  eant_CharStrCreate("a.sty", &a->fileNodeName, &err);
  eant_CharStrCreate("b.sty", &b->fileNodeName, &err);
  eant_CharStrCreate("a.sty", &c->fileNodeName, &err);
  Eant_StyleLibrary *list = eant_StyleLibraryAddToList(nullptr, a, &err);
  // Adding to an empty list makes the added library the head, so the return value has to be kept.
  EXPECT_EQ(a, list);
  list = eant_StyleLibraryAddToList(list, b, &err);
  EXPECT_EQ(b, a->next);
  list = eant_StyleLibraryAddToList(list, c, &err); // a goes; b survives it
  // The library that was replaced was the head, so the head is now b and the new one stands at the
  // end. The old pointer a no longer refers to a live library and must not be used from here on.
  EXPECT_EQ(b, list);
  EXPECT_EQ(c, b->next);
  EXPECT_EQ(list, eant_StyleLibraryAddToList(list, nullptr, &err));
  eant_StyleLibraryFree(&list); // the whole chain
  EXPECT_TRUE(HeapAsAtStart());
}

// Covers the path from a name to a library: the cache of the package is searched first, then the
// file is found through the search path and read, and a style reference takes the same way when it
// names a file.
TEST_F(StyleLibraryTest, LookupLoadsALibraryFileOnceAndStyleReferencesFindIt) {
  ErrorSlot err;
  Ehfa_File *file = Create("shared.sty");
  Eant_StyleLibrary *library = Filled();
  eant_StyleLibraryWrite(&io_, ":", "StyleLibrary", library, &err);
  eant_StyleLibraryWrite(&io_, ":", "Other", library, &err);
  ASSERT_FALSE(err) << Chain(err);
  eant_StyleLibraryFree(&library);
  ehfa_FileClose(file, &err);
  // The lookups below give a bare file name, so the directory of the test must be on the style
  // search path. The variable belongs to the whole process, which is why it is removed at the end.
  setenv("NORIX_STYLE_PATH", Dir().c_str(), 1);

  Eant_StyleLibrary *loaded = eant_StyleLibraryListLookup(toolkit_, "shared.sty", &err);
  ExpectFilled(loaded);
  EXPECT_EQ("shared.sty", Text(loaded->fileNodeName));
  // The cache keeps the loaded library, and lookups return a pointer into it. The caller must not
  // free it, and this test does not.
  EXPECT_EQ(loaded, data_->styleLibraryCache);
  // The same pointer comes back, which shows that the second lookup found the cached library and
  // did not read the file again.
  EXPECT_EQ(loaded, eant_StyleLibraryListLookup(toolkit_, "shared.sty", &err));
  // The same file under another name is another library; a node path picks the node.
  Eant_StyleLibrary *other = eant_StyleLibraryListLookup(toolkit_, "shared.sty:Other", &err);
  ASSERT_NE(nullptr, other) << Chain(err);
  EXPECT_NE(loaded, other);
  // The cache compares the full name including the node path, so the second node is a separate
  // entry, added after the first.
  EXPECT_EQ(other, loaded->next);

  Eant_Style *reference = eant_StyleSetValues(nullptr, "shared.sty:Other", "red", 0, &err);
  EXPECT_EQ(other, eant_StyleLibraryGetFromStyle(toolkit_, nullptr, reference, &err));
  Eant_StyleLibrary *local = eant_StyleLibraryCreate(&err);
  // Taking the file name out of the reference makes it point into the local library. The one
  // handed in is returned as it is, and without one the result is null with no error, so null
  // alone does not mean failure.
  eant_StyleSetValues(reference, nullptr, "red", 0, &err);
  EXPECT_EQ(local, eant_StyleLibraryGetFromStyle(toolkit_, local, reference, &err));
  EXPECT_EQ(nullptr, eant_StyleLibraryGetFromStyle(toolkit_, nullptr, reference, &err));
  EXPECT_FALSE(err);
  EXPECT_EQ(nullptr, eant_StyleLibraryGetFromStyle(toolkit_, local, nullptr, &err));
  EXPECT_TRUE(Reported(err.get(), "eant_StyleLibraryGetFromStyle", 1, "Invalid input style"));
  eant_StyleSetValues(reference, "missing.sty", "red", 0, &err);
  // A file named in the reference takes precedence over the local library. When it cannot be
  // loaded the result is null, not the local library as a substitute.
  EXPECT_EQ(nullptr, eant_StyleLibraryGetFromStyle(toolkit_, local, reference, &err));
  EXPECT_TRUE(Reported(err.get(), "eant_StyleLibraryGetFromStyle", 2, "Error returned from eant_StyleLibraryListLookup"));
  EXPECT_EQ(nullptr, data_->styleLibraryCache->next->next); // a failed load is not remembered
  eant_StyleFree(&reference);
  eant_StyleLibraryFree(&local);

  struct Case {
    Eint_InitToolkitData *toolkit;
    const char *name;
    int code;
    const char *message;
  } failures[] = {{toolkit_, nullptr, 1, "Invalid input file nodename"},
                  {nullptr, "shared.sty", 2, "Toolkit has not been initialized"}};
  for (const Case &c : failures) {
    EXPECT_EQ(nullptr, eant_StyleLibraryListLookup(c.toolkit, c.name, &err));
    EXPECT_TRUE(Reported(err.get(), "eant_StyleLibraryListLookup", c.code, c.message));
  }
  unsetenv("NORIX_STYLE_PATH");
}

// Shows the two ways a layer is used: opened for reading it keeps no file, opened for update it
// holds the file until the close, which writes the library if it is marked modified.
TEST_F(StyleLibraryTest, ALayerWritesAModifiedLibraryWhenItCloses) {
  ErrorSlot err;
  Ehfa_File *file = Create("layer.sty");
  Eant_StyleLibrary *library = Filled();
  eant_StyleLibraryWrite(&io_, ":", "StyleLibrary", library, &err);
  eant_StyleLibraryFree(&library);
  ehfa_FileClose(file, &err);
  setenv("NORIX_STYLE_PATH", Dir().c_str(), 1);

  // Read only: the file is closed at once, and closing writes nothing.
  Eant_StyleLibraryLayer *layer = eant_StyleLibraryLayerOpen(toolkit_, "layer.sty", "r", &err);
  ASSERT_NE(nullptr, layer) << Chain(err);
  EXPECT_EQ(nullptr, layer->file);
  EXPECT_STREQ(":StyleLibrary", layer->layerName);
  ExpectFilled(layer->library);
  // Marks the library although the layer has no open file, to show that the close then reports no
  // error.
  layer->library->modified = 1;
  eant_StyleLibraryLayerRead(layer, &err);
  EXPECT_TRUE(Reported(err.get(), "eant_StyleLibraryLayerRead", 2, "Input styleLibLayer is not open"));
  eant_StyleLibraryLayerClose(layer, &err);
  EXPECT_FALSE(err);

  // For update: a change of the library is written when the layer closes.
  layer = eant_StyleLibraryLayerOpen(toolkit_, "layer.sty:StyleLibrary", "r+", &err);
  ASSERT_NE(nullptr, layer) << Chain(err);
  ASSERT_NE(nullptr, layer->file);
  eant_CharStrCreate("changed", &layer->library->description, &err);
  // Changing a field does not mark the library. Without this line the close would write nothing
  // and the new description would be lost.
  layer->library->modified = 1;
  eant_StyleLibraryLayerClose(layer, &err);
  ASSERT_FALSE(err) << Chain(err);
  // Opens the file afresh by its bare name, so the result proves that the close reached the disk
  // and that the default node is the one that was updated.
  Eant_StyleLibrary *read = eant_StyleLibraryOpenAndRead(toolkit_, "layer.sty", &err);
  ASSERT_NE(nullptr, read);
  EXPECT_EQ("changed", Text(read->description));
  EXPECT_EQ("layer.sty", Text(read->fileNodeName));
  eant_StyleLibraryFree(&read);

  // The order of the checks shows in the codes: name (1), mode (2), search for the file (6). The
  // modes "w" and "a" are refused before the file is looked at.
  struct Case {
    const char *name, *mode;
    int code;
    const char *message;
  } failures[] = {{nullptr, "r", 1, "Invalid input file nodename"},
                  {"layer.sty", "w", 2, "Invalid input mode"},
                  {"layer.sty", "a", 2, "Invalid input mode"},
                  {"missing.sty", "r", 6, "Error returned from ehfa_SearchListFileOpen"}};
  for (const Case &c : failures) {
    EXPECT_EQ(nullptr, eant_StyleLibraryLayerOpen(toolkit_, c.name, c.mode, &err));
    EXPECT_TRUE(Reported(err.get(), "eant_StyleLibraryLayerOpen", c.code, c.message));
  }
  // Here the file is found and opened, and the failure comes later, when the node is read. The
  // heap check below also covers that the half-opened layer was released.
  EXPECT_EQ(nullptr, eant_StyleLibraryLayerOpen(toolkit_, "layer.sty:Nothing", "r", &err));
  EXPECT_TRUE(Reported(err.get(), "eant_StyleLibraryLayerOpen", 9, "Error returned from eant_StyleLibraryLayerRead"));
  unsetenv("NORIX_STYLE_PATH");
  EXPECT_TRUE(HeapAsAtStart());
}

// A layer write whose changes cannot reach the file (the disk is full at the flush) leaves the
// library modified: the close writes it again once there is room, and nothing is lost.
TEST_F(StyleLibraryTest, ALayerWriteThatCannotBeFlushedLeavesTheLibraryModified) {
  ErrorSlot err;
  Ehfa_File *file = Create("full.sty");
  Eant_StyleLibrary *library = Filled();
  eant_StyleLibraryWrite(&io_, ":", "StyleLibrary", library, &err);
  eant_StyleLibraryFree(&library);
  ehfa_FileClose(file, &err);
  ASSERT_FALSE(err) << Chain(err.get());
  setenv("NORIX_STYLE_PATH", Dir().c_str(), 1);
  Eant_StyleLibraryLayer *layer = eant_StyleLibraryLayerOpen(toolkit_, "full.sty:StyleLibrary", "r+", &err);
  ASSERT_NE(nullptr, layer) << Chain(err.get());
  const std::string description(2000000, 'd'); // far more than the room left
  eant_CharStrCreate(description.c_str(), &layer->library->description, &err);
  layer->library->modified = 1;
  {
    // The limit of 600000 bytes is well under the 2000000 characters of the description, so the
    // changes cannot fit. The limit ends with the braces, which gives the close its room back.
    taviron::testing::FileSizeLimit full(600000);
    ASSERT_TRUE(full.Set());
    eant_StyleLibraryLayerWrite(layer, &err);
  }
  EXPECT_TRUE(Reported(err.get(), "eant_StyleLibraryLayerWrite", 6, "Error returned from ehfa_FileFlush"))
      << Chain(err.get());
  EXPECT_EQ(1, layer->library->modified);
  // The mark left at 1 is what makes the close write again; had the failed write cleared it, the
  // close would succeed without storing anything.
  eant_StyleLibraryLayerClose(layer, &err);
  ASSERT_FALSE(err) << Chain(err.get());
  Eant_StyleLibrary *read = eant_StyleLibraryOpenAndRead(toolkit_, "full.sty", &err);
  ASSERT_NE(nullptr, read) << Chain(err.get());
  // Comparing lengths, 2000000 on both sides, keeps two million characters out of the message if
  // the check fails.
  EXPECT_EQ(description.size(), Text(read->description).size()) << "the new description was not stored";
  eant_StyleLibraryFree(&read);
}

TEST_F(StyleLibraryTest, ANewLayerIsMadeOnlyWhereItsNodeCanBe) {
  ErrorSlot err;
  const std::string name = Path("new.sty");
  // A new file: the library is written when the layer closes modified, under ":StyleLibrary".
  Eant_StyleLibrary *library = Filled();
  // The layer takes the caller's library as its own, without a copy, and gives it the name of the
  // file. Closing the layer frees it, so the test must not use or free the library after the
  // close.
  Eant_StyleLibraryLayer *layer = eant_StyleLibraryLayerNew(toolkit_, name.c_str(), library, &err);
  ASSERT_NE(nullptr, layer) << Chain(err);
  EXPECT_EQ(library, layer->library);
  EXPECT_STREQ(":StyleLibrary", layer->layerName);
  EXPECT_EQ(name, Text(library->fileNodeName));
  // A new layer does not mark its library, so the mark must be set for the close to write it.
  library->modified = 1;
  eant_StyleLibraryLayerClose(layer, &err);
  ASSERT_FALSE(err) << Chain(err);
  Eant_StyleLibrary *read = eant_StyleLibraryOpenAndRead(toolkit_, name.c_str(), &err);
  ExpectFilled(read);
  eant_StyleLibraryFree(&read);

  // In an existing file: a second node beside the first, made without a library of the caller's
  // and closed unmodified, so that nothing is written.
  const std::string second = name + ":Second";
  layer = eant_StyleLibraryLayerNew(toolkit_, second.c_str(), nullptr, &err);
  ASSERT_NE(nullptr, layer) << Chain(err);
  ASSERT_NE(nullptr, layer->library);
  EXPECT_EQ(0, edlm_CountList(layer->library->textStyles, nullptr));
  eant_StyleLibraryLayerClose(layer, &err);
  // The layer was closed without a change, so the node ":Second" was not written and reading it
  // fails.
  EXPECT_EQ(nullptr, eant_StyleLibraryOpenAndRead(toolkit_, second.c_str(), &err));
  EXPECT_TRUE(err);

  // In order: the default node exists already; the same name is accepted with overwrite; the
  // parent ":Missing" does not exist in the file; a new file cannot take the two-level path
  // ":a:b", as ":a" is not there; and "(:a,:b)" names two nodes where one is needed.
  struct Case {
    std::string name;
    int32_t overwrite;
    int code;
    const char *message; // null: the layer is made
  } cases[] = {
      {name, 0, 6, "StyleLibrary already exists"},
      {name, 1, 0, nullptr},
      {name + ":Missing:Library", 0, 7, "Error returned from ehfa_EntrySeek for parent"},
      {Path("deep.sty") + ":a:b", 0, 8, "Nodepath is not valid for new file"},
      {name + "(:a,:b)", 0, 3, "Input fileNodeName is not single node"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    layer = eant_StyleLibraryLayerNewOverwritable(toolkit_, c.name.c_str(), nullptr, c.overwrite, &err);
    if (!c.message) {
      EXPECT_NE(nullptr, layer) << Chain(err);
      // The layer is closed here because its file would otherwise stay open while the next cases
      // use the same name.
      eant_StyleLibraryLayerClose(layer, &err);
      continue;
    }
    EXPECT_EQ(nullptr, layer);
    EXPECT_TRUE(Reported(err, "eant_StyleLibraryLayerNewOverwritable", c.code, c.message));
  }
  // The path must be refused before the file is created, so that a rejected name leaves no empty
  // file behind.
  EXPECT_FALSE(std::filesystem::exists(Path("deep.sty")));
  // The error carries the name of eant_StyleLibraryLayerNewOverwritable, which shows that the
  // plain function passes its work on to that one.
  EXPECT_EQ(nullptr, eant_StyleLibraryLayerNew(toolkit_, nullptr, nullptr, &err));
  EXPECT_TRUE(Reported(err, "eant_StyleLibraryLayerNewOverwritable", 1, "Invalid input styleLibLayer name"));
  EXPECT_TRUE(HeapAsAtStart());
}

TEST_F(StyleLibraryTest, PrintShowsTheFlagsNamesAndEveryLiveStyle) {
  ErrorSlot err;
  Eant_StyleLibrary *library = Filled();
  eant_CharStrCreate("lib.sty", &library->fileNodeName, &err);
  library->evaluated = 1;
  // Collects what is printed so that it can be compared as text.
  taviron::testing::CapturedOutput out;
  eant_StyleLibraryListPrint(library, &err);
  EXPECT_FALSE(err);
  const std::string &text = out.Out();
  // A result of 0 means that the output starts with this heading, not merely that it contains it.
  // The flags are printed as words: modified 0 gives false, evaluated 1 gives true.
  EXPECT_EQ(0u, text.find("Style Library:\n    modified - false\n    evaluated - true\n    fileNodeName - lib.sty\n"
                          "    description - styles of the test\n"));
  EXPECT_NE(std::string::npos, text.find("TextStyle:\n   useCount - 0\n   styleName - label\n"));
  EXPECT_NE(std::string::npos, text.find("   fontName - galaxy.otl\n"));
  EXPECT_NE(std::string::npos, text.find("   shadow - true\n      dx - 1.5\n      dy - -1.5\n   textShadow style - 2\n"));
  // A printed style has one useCount line, so counting that word counts the styles. With three
  // slots in a list and one of them empty, four lists give 4 times 2, or 8; an empty slot must
  // print nothing.
  std::size_t styles = 0;
  for (std::size_t at = text.find("useCount"); at != std::string::npos; at = text.find("useCount", at + 1)) ++styles;
  EXPECT_EQ(8u, styles); // two live styles of each kind
  eant_StyleLibraryListPrint(nullptr, &err);
  EXPECT_TRUE(Reported(err, "eant_StyleLibraryListPrint", 1, "Invalid input styleLibrary"));
  eant_StyleLibraryFree(&library);
}

} // namespace
