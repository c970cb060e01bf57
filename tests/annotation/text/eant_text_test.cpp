// The text element: made by its keyword list, measured and drawn with the DejaVu faces of the
// FreeType font server, written to a layer and read back, and its geometry (map location, the
// transform baked into the record, hit test, flip).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "annotation_testing.h"
#include "eant_elementtype_internal.h"
#include "ellm.h"

namespace {

using namespace taviron::annotation::testing;
using taviron::testing::CapturedOutput;
using taviron::testing::ScopedEnv;

// The values are interleaved, x then y, and each point becomes one column of a 2-row matrix, so
// {0, 50, 100, 50} gives two columns. The plain copy works because EGDA_MATRIX stores column by
// column. The column count is half the vector's size while the copy takes the whole vector, so the
// number of values must be even. The caller deletes the block.
Efga_CoordinateBlock *Line(const std::vector<double> &xy) {
  Efga_CoordinateBlock *block = efga_CoordBlockPtrCreate(1, nullptr);
  block->parts[0] = egda_BaseDataCreate(2, static_cast<int32_t>(xy.size() / 2), EGDA_TYPE_F64, EGDA_MATRIX, nullptr,
                                        nullptr);
  std::memcpy(block->parts[0]->origin, xy.data(), xy.size() * sizeof(double));
  return block;
}
// Takes over a heap string from a getter: copies it, then releases it with emsc_HeapFree. A null
// result becomes an empty string, so a comparison cannot tell a getter that gave null from one
// that gave an empty text.
std::u16string Take(char16_t *text) {
  std::u16string result = text ? text : u"";
  emsc_HeapFree(text);
  return result;
}
std::string Take(char *text) {
  std::string result = text ? text : "";
  emsc_HeapFree(text);
  return result;
}
// One point as a matrix of one column, x in row 0 and y in row 1. The caller deletes it with
// egda_BaseDataDelete.
Egda_BaseData *Point(double x, double y) {
  Egda_BaseData *m = egda_BaseDataCreate(2, 1, EGDA_TYPE_F64, EGDA_MATRIX, nullptr, nullptr);
  taviron::eant::At(m, 0, 0) = x;
  taviron::eant::At(m, 1, 0) = y;
  return m;
}
// A callback whose user data must point to an int that outlives the registration; each call adds
// one to it.
void Count(void *, void *data, Eerr_ErrorReport **) { ++*static_cast<int *>(data); }

// A memory image drawn pixel by pixel.
struct Image {
  // Row after row, 128 pixels each, 0 for untouched and 1 for painted. Two drawings can therefore
  // be compared as plain vectors.
  std::vector<uint32_t> pixels = std::vector<uint32_t>(128 * 128, 0);
  // Positions are cut toward zero before the range test, which keeps the index within the 128 *
  // 128 values; x = 5, y = 2 lands at 2 * 128 + 5 = 261. The color is ignored, and a pixel painted
  // twice still counts once in Painted().
  static void Put(void *data, const Eevg_Color *, const double *position, Eerr_ErrorReport **) {
    auto *image = static_cast<Image *>(data);
    const int32_t x = static_cast<int32_t>(position[0]), y = static_cast<int32_t>(position[1]);
    if (x >= 0 && y >= 0 && x < 128 && y < 128) image->pixels[y * 128 + x] = 1;
  }
  long Painted() const { return std::count(pixels.begin(), pixels.end(), 1u); }
};

// Fixture that gives the tests a style library with a fill and three text styles, and a
// conversion_ sharing the layer's fake drawing. Anchored and AlongLine make texts in the last
// style, Add hands them to the layer, and Draw paints a layer into an Image.
class TextTest : public FontInfoTest {
protected:
  void SetUp() override {
    FontInfoTest::SetUp();
    // A failed ASSERT in the base SetUp returns from that function alone, so without this test the
    // code below would go on with a layer that may not have been set up.
    if (HasFatalFailure()) return;
    ErrorSlot err;
    const int32_t red = AddColor(255, 0, 0, err);
    // The fill is added to the library first because the text styles refer to it by the number
    // returned here.
    const int32_t fill = eant_FillStyleAddToLibrary(
        eant_FillStyleSetValues(toolkit_, info_->styleLib, nullptr, &err, EANT_KEY_FILL, 1, red, 0), info_->styleLib,
        0, &err);
    // style_ ends as the number of the last style added. Several styles are needed: some tests
    // name number 2 directly, and the legend test uses style_ - 1 and 0. The temporary string
    // behind c_str() lives until the whole call has returned.
    for (int32_t i = 0; i < 3; ++i)
      style_ = eant_TextStyleAddToLibrary(
          eant_TextStyleSetValues(toolkit_, info_->styleLib, nullptr, &err, EANT_KEY_STYLENAME,
                                  std::to_string(i).c_str(), EANT_KEY_FONTNAME, "DejaVuSans", EANT_KEY_TEXTFILL, fill,
                                  0),
          info_->styleLib, 0, &err);
    ASSERT_FALSE(err) << Chain(err);
    conversion_ = eant_CoordSysConversionSetValues(nullptr, 1, 1, 1, 1, 0, 0, "meters", "meters", &err);
    eant_GetFakeEevgDrawing(info_, nullptr, &err);
    // The drawing is left in the layer info, so that field is tested, and tested before its
    // pointer is shared with conversion_.
    ASSERT_NE(nullptr, info_->fakeDrawing) << Chain(err);
    conversion_->fakeDrawing = info_->fakeDrawing; // for texts outside the layer
  }
  // The lookup's result is used without a null test, so the number must be one that is in the
  // library.
  int32_t UseCount(int32_t number) {
    return eant_TextStyleLookupInLibrary(info_->styleLib, number, nullptr)->useCount;
  }
  // The cast holds for text elements alone, as nothing here looks at elmType. The pointer belongs
  // to the element and must not be used after the element is freed.
  Eant_Text *Record(Eant_Element *element) { return static_cast<Eant_Text *>(element->info); }
  // An anchored text in map units.
  Eant_Element *Anchored(Eant_AnnotationInfo *info, const char16_t *text, double x, double y, double height,
                         double angle = 0.0) {
    ErrorSlot err;
    // The units have to be among the keywords, since an origin without them is refused. The
    // numbers pass through a variable argument list, which converts no int to double, so
    // coordinates, angle and height must already be doubles. A null info makes a text that belongs
    // to no layer.
    Eant_Element *element = eant_TextElementSetValues(
        info, nullptr, conversion_, &err, EANT_ELEMKEY_SCALEUNITS, EEVG_MAP, "meters", EANT_ELEMKEY_POSITIONUNITS,
        EEVG_MAP, "meters", EANT_ELEMKEY_UCTEXT, EANT_LOCAL, text, EANT_ELEMKEY_TEXTSTYLE, style_,
        EANT_ELEMKEY_TEXTORIGIN, x, y, EANT_ELEMKEY_TEXTORIENTATION, angle, EANT_ELEMKEY_TEXTSCALE, height,
        EANT_ELEMKEY_END);
    EXPECT_NE(nullptr, element) << Chain(err);
    return element;
  }
  Eant_Element *AlongLine(Eant_AnnotationInfo *info, const char16_t *text, const std::vector<double> &xy,
                          double height) {
    ErrorSlot err;
    Efga_CoordinateBlock *block = Line(xy);
    Eant_Element *element = eant_TextElementSetValues(
        info, nullptr, conversion_, &err, EANT_ELEMKEY_SCALEUNITS, EEVG_MAP, "meters", EANT_ELEMKEY_POSITIONUNITS,
        EEVG_MAP, "meters", EANT_ELEMKEY_UCTEXT, EANT_LOCAL, text, EANT_ELEMKEY_TEXTSTYLE, style_,
        EANT_ELEMKEY_TEXTCOORDS, EANT_LOCAL, block, EANT_ELEMKEY_TEXTSCALE, height, EANT_ELEMKEY_END);
    // The block is deleted as soon as the element exists, while tests go on to read the element's
    // coords; the element must therefore hold its own coordinates.
    efga_CoordBlockDelete(block, nullptr);
    EXPECT_NE(nullptr, element) << Chain(err);
    return element;
  }
  // Appending keeps the order of the calls, which the tests rely on when they take elements and
  // elements->next. Added elements are left to the layer, and the tests do not free them one by
  // one.
  void Add(Eant_Element *element) {
    info_->elements = static_cast<Eant_Element *>(ellm_Add(info_->elements, ELLM_APPEND, element));
  }
  // The layer drawn into a 128 x 128 image of the world (0, 0) - (127, 127).
  Image Draw(Eant_AnnotationInfo *info) {
    ErrorSlot err;
    // Declared before the drawing so that it is destroyed after it; the device keeps a pointer to
    // this image as the user data handed to Put.
    Image image;
    Eevg_GrIOInfo device{};
    device.userData = &image;
    device.putPixel = &Image::Put;
    SquareDrawing square(&device, 128);
    // Without a drawing the image stays blank, which a test sees as no painted pixels.
    if (!square.drawing) return image;
    eant_AnnotationRender(info, nullptr, conversion_, square.drawing, &err);
    EXPECT_FALSE(err) << Chain(err);
    return image;
  }

  // -1 until SetUp has added the styles.
  int32_t style_ = -1;
};

TEST_F(TextTest, TheFactoryPlacesTheTextCountsItsStyleAndFiresOneCallbackOfEach) {
  ErrorSlot err;
  int moved = 0, modified = 0;
  eant_AddElementMovedCallback(info_, &Count, &moved, &err);
  eant_AddElementModifiedCallback(info_, &Count, &modified, &err);
  // The use count is compared as a difference, so styles already in use do not disturb the check.
  const int32_t before = UseCount(2);
  Eant_Element *element = eant_TextElementSetValues(
      info_, nullptr, conversion_, &err, EANT_ELEMKEY_SCALEUNITS, EEVG_MAP, "meters", EANT_ELEMKEY_POSITIONUNITS,
      EEVG_MAP, "meters", EANT_ELEMKEY_UCTEXT, EANT_LOCAL, u"Name: \xFFAB" u"OWNER\xFFBB", EANT_ELEMKEY_TEXTSTYLE, 2,
      EANT_ELEMKEY_TEXTORIGIN, 30.0, 40.0, EANT_ELEMKEY_TEXTSCALE, 12.0, EANT_ELEMKEY_END);
  ASSERT_NE(nullptr, element) << Chain(err);
  Eant_Text *text = Record(element);
  ASSERT_NE(nullptr, text->origin);
  EXPECT_DOUBLE_EQ(30.0, text->origin->x);
  EXPECT_DOUBLE_EQ(40.0, text->origin->y);
  EXPECT_DOUBLE_EQ(12.0, text->scale);
  EXPECT_EQ(2, text->textStyle);
  EXPECT_EQ(before + 1, UseCount(2));
  EXPECT_EQ(nullptr, text->text->metaStringList) << "a layer's text is parsed by the layer's check";
  ASSERT_NE(nullptr, element->bBox);
  // The single call set units, text, style, origin and scale, yet each counter stands at 1: the
  // callbacks fire once for the call and not once for each keyword.
  EXPECT_EQ(1, moved);
  EXPECT_EQ(1, modified);
  // The marks around OWNER make this a text with smart data, although making it left
  // metaStringList null.
  EXPECT_EQ(1, eant_ElementCheckForSmartData(element, &err));
  eant_ElementFreeElement(&element);

  // Without the units the origin cannot be read through the conversion: the element made is freed.
  const int64_t live = emsc_TestLiveBlocks();
  EXPECT_EQ(nullptr, eant_TextElementSetValues(info_, nullptr, conversion_, &err, EANT_ELEMKEY_UCTEXT, EANT_LOCAL,
                                               u"x", EANT_ELEMKEY_TEXTSTYLE, 2, EANT_ELEMKEY_TEXTORIGIN, 30.0, 40.0,
                                               EANT_ELEMKEY_TEXTSCALE, 12.0, EANT_ELEMKEY_END));
  EXPECT_TRUE(Reported(err, "eant_TextElementSetValues", 11, nullptr)) << Chain(err);
  bool found = false;
  // The factory's own report wraps the one that gives the reason, so the whole chain is searched.
  // A report may have no message, hence the null test before the string is built.
  for (const Eerr_ErrorReport *r = err.get(); r; r = r->next)
    found = found || (r->message && std::string(r->message) == "Invalid input coordinate definition");
  EXPECT_TRUE(found) << Chain(err);
  EXPECT_EQ(live, emsc_TestLiveBlocks());

  // Without an annotation info the text is parsed at once and no callback fires.
  Eant_Element *alone = Anchored(nullptr, u"a\xFFAB" u"b\xFFBB", 1, 2, 3);
  ASSERT_NE(nullptr, alone);
  EXPECT_NE(nullptr, Record(alone)->text->metaStringList);
  // Still 1 from the first text: neither the refused call nor the text without a layer raised it.
  EXPECT_EQ(1, modified);
  eant_ElementFreeElement(&alone);
}

TEST_F(TextTest, KeywordsSettersAndGetters) {
  ErrorSlot err;
  Eant_Element *element = Anchored(nullptr, u"smile \u263A", 10, 20, 4);
  ASSERT_NE(nullptr, element);
  // Other types' keywords are refused with the text's message; alignment is set by its keyword.
  EXPECT_EQ(element, eant_TextElementSetValues(nullptr, element, conversion_, &err, EANT_ELEMKEY_TEXTALIGNMENT,
                                               EEVG_LEFT, EEVG_BOTTOM, EANT_ELEMKEY_LINESTYLE, 1, EANT_ELEMKEY_END));
  EXPECT_TRUE(Reported(err, "eant_TextElementSetValues", 17, "Invalid keyword option for text element"));
  // The alignment stood before the refused keyword in the list and has been applied, so a refusal
  // does not undo what was set earlier in the same call. The getter's result is the caller's to
  // free.
  Eevg_Align *align = eant_TextElementGetAlignment(element, &err);
  ASSERT_NE(nullptr, align);
  EXPECT_EQ(EEVG_LEFT, align->xalign);
  EXPECT_EQ(EEVG_BOTTOM, align->yalign);
  eevg_AlignFree(&align);
  // For a text holding U+263A the narrow getter answers with these fixed words, and the UC getter
  // gives the real string. Once a narrow text is set on the copy below, the same getter returns
  // that text itself.
  EXPECT_EQ("unicode string", Take(eant_TextGetTextString(element, &err)));
  EXPECT_EQ(u"smile \u263A", Take(eant_TextGetUCTextString(element, &err)));
  EXPECT_EQ(0, eant_TextElementCanBeFlipped(element, &err));
  EXPECT_FALSE(err);
  // The getter returns a const pointer although the caller has to free the string, so the const is
  // cast away for Take.
  EXPECT_EQ("Text", Take(const_cast<char *>(eant_TextElementGetTypeString(element, &err))));
  // A value other than zero, so that the 0 found in the copy shows that copying resets the flags.
  Record(element)->flags = 7;
  Eant_Element *copy = eant_TextElementCopy(element, nullptr, &err);
  ASSERT_NE(nullptr, copy) << Chain(err);
  EXPECT_EQ(0u, Record(copy)->flags);
  EXPECT_EQ(u"smile \u263A", Take(eant_TextGetUCTextString(copy, &err)));
  eant_TextElementSetValues(nullptr, copy, conversion_, &err, EANT_ELEMKEY_TEXT, EANT_LOCAL, "plain", EANT_ELEMKEY_END);
  EXPECT_EQ("plain", Take(eant_TextGetTextString(copy, &err)));

  // Its info is null, so the getters must look at the element type before they touch the record. A
  // failure of the UC getter is reported under the narrow getter's name.
  Eant_Element polyline{};
  polyline.elmType = EANT_POLYLINE;
  EXPECT_EQ(-1, eant_TextElementGetStyle(&polyline, &err));
  EXPECT_TRUE(Reported(err, "eant_TextElementGetStyle", 2, "Input element is not text"));
  EXPECT_EQ(nullptr, eant_TextGetUCTextString(&polyline, &err));
  EXPECT_TRUE(Reported(err, "eant_TextGetTextString", 2, "Input element is not text"));
  eant_ElementFreeElement(&copy);
  eant_ElementFreeElement(&element);
}

TEST_F(TextTest, TextsOfBothStoredFormsReadBackEqualAndDrawTheSame) {
  Add(Anchored(info_, u"Plain caf\u00E9", 10, 90, 14));
  Add(AlongLine(info_, u"smile \u263A", {10, 20, 60, 40, 120, 20}, 12));
  eant_TextElementSetAlignment(info_->elements, EEVG_LEFT, EEVG_BOTTOM, nullptr);
  eant_TextElementSetAlignment(info_->elements->next, EEVG_FULL, EEVG_BOTTOM, nullptr); // spread along its line
  const Image before = Draw(info_);
  // Two blank images would also compare equal at the end, so the first must be shown to hold
  // something.
  EXPECT_GT(before.Painted(), 100) << "the texts are drawn";

  ErrorSlot err;
  Ehfa_File *file = ehfa_FileCreate(Path("layer.ovr").c_str(), toolkit_, &err);
  ASSERT_NE(nullptr, file) << Chain(err);
  eant_AnnotationInfoWrite(file, ":", "Annotation", info_, &err);
  ASSERT_FALSE(err) << Chain(err);
  // Closed before it is opened again for reading, so the layer is read from the stored file and
  // not through the handle that wrote it.
  ehfa_FileClose(file, &err);
  file = ehfa_FileOpen(Path("layer.ovr").c_str(), "r", toolkit_, &err);
  Eant_AnnotationInfo *read = eant_AnnotationInfoRead(file, ":Annotation", nullptr, &err);
  ASSERT_NE(nullptr, read) << Chain(err);
  ehfa_FileClose(file, &err);
  ASSERT_EQ(2, eant_ElementListCount(read->elements, &err));
  for (Eant_Element *a = info_->elements, *b = read->elements; a && b; a = a->next, b = b->next) {
    EXPECT_EQ(b->functions, a->functions);
    const Eant_Text *x = Record(a), *y = Record(b);
    EXPECT_EQ(Take(eant_TextGetUCTextString(a, &err)), Take(eant_TextGetUCTextString(b, &err)));
    EXPECT_EQ(x->textStyle, y->textStyle);
    EXPECT_EQ(x->scale, y->scale);
    EXPECT_EQ(x->orientation, y->orientation);
    // The negation reduces each pointer to whether it is there, as the addresses themselves differ
    // between the two layers. Contents are compared only where both sides have them.
    EXPECT_EQ(!x->origin, !y->origin);
    if (x->origin && y->origin) {
      EXPECT_EQ(x->origin->x, y->origin->x);
    }
    EXPECT_EQ(!x->coords, !y->coords);
    EXPECT_EQ(!x->alignment, !y->alignment);
    if (x->alignment && y->alignment) {
      EXPECT_EQ(x->alignment->xalign, y->alignment->xalign);
      EXPECT_EQ(x->alignment->yalign, y->alignment->yalign);
    }
  }
  EXPECT_EQ(before.pixels, Draw(read).pixels);
  eant_AnnotationInfoFree(&read);
}

TEST_F(TextTest, ReadingTakesTheDesignOfTheLayerVersionAndMayParseAtOnce) {
  // The literal is split after \xFFAB because a hexadecimal escape takes as many hex digits as
  // follow, and the b would otherwise become part of it.
  Add(AlongLine(info_, u"a \xFFAB" u"b\xFFBB", {0, 0, 50, 10}, 5));
  Record(info_->elements)->flags = 5;
  ErrorSlot err;
  Ehfa_File *file = ehfa_FileCreate(Path("layer.ovr").c_str(), toolkit_, &err);
  ASSERT_NE(nullptr, file) << Chain(err);
  Eant_FileIO io{file, EANT_ANNOTATION_VERSION, 0, 0, 0};
  eant_ElementNodeAndListWrite(&io, nullptr, EANT_ELEMENTLIST, "layer", info_->elements, &err);
  ASSERT_FALSE(err) << Chain(err);
  const std::string path = ":ElementList:AntElement_" + std::to_string(info_->elements->id);
  // The seek leaves the file standing at the element's entry, and eant_TextRead looks for the
  // text's record from there.
  ASSERT_NE(nullptr, ehfa_EntrySeek(file, EHFA_PATH, path.c_str(), &err)) << Chain(err);
  Eant_FileIO newer{file, 5, 0, 0, 0};
  // The version must be refused before the file position moves, for the next read starts from the
  // same entry without a new seek.
  EXPECT_EQ(nullptr, eant_TextRead(&newer, nullptr, &err));
  EXPECT_TRUE(Reported(err, "eant_TextRead", 4, "Invalid annotation layer version number 5"));
  // The current design, not parsed; then with the parse word set, parsed as it is read.
  Eant_Text *record = eant_TextRead(&io, nullptr, &err);
  ASSERT_NE(nullptr, record) << Chain(err);
  EXPECT_EQ(0u, record->flags) << "flags are not taken from the file";
  ASSERT_NE(nullptr, record->coords);
  EXPECT_EQ(nullptr, record->text->metaStringList);
  eant_TextFree(&record);
  Eant_FileIO parsing{file, EANT_ANNOTATION_VERSION, 1, 0, 0};
  // A successful read leaves the file one level down, at the text's record, so it must go back up
  // to the element before the next read.
  ehfa_EntrySeek(file, EHFA_PARENT, nullptr, &err);
  record = eant_TextRead(&parsing, nullptr, &err);
  ASSERT_NE(nullptr, record) << Chain(err);
  EXPECT_NE(nullptr, record->text->metaStringList);
  eant_TextFree(&record);
  // Version 1: the old design, without coordinates.
  ehfa_EntrySeek(file, EHFA_PARENT, nullptr, &err);
  // The same stored record is read with the older design: the coordinates it holds are not taken,
  // while the height, 5, still arrives.
  Eant_FileIO older{file, 1, 0, 0, 0};
  record = eant_TextRead(&older, nullptr, &err);
  ASSERT_NE(nullptr, record) << Chain(err);
  EXPECT_EQ(nullptr, record->coords);
  EXPECT_DOUBLE_EQ(5, record->scale);
  eant_TextFree(&record);
  ehfa_FileClose(file, &err);
}

// The bytes the records of written texts hold are those layers of this version have always held:
// an anchored text with its origin and alignment, and a text along a line with its coordinates.
TEST_F(TextTest, WrittenRecordsKeepTheirStoredBytes) {
  Add(Anchored(info_, u"a \xFFAB" u"b\xFFBB", 10, 20, 4, 0.5));
  eant_TextElementSetAlignment(info_->elements, EEVG_LEFT, EEVG_TOP, nullptr);
  Record(info_->elements)->flags = 3;
  Add(AlongLine(info_, u"smile \u263A", {0, 0, 50, 10}, 5));
  ErrorSlot err;
  Ehfa_File *file = WriteLayer(Path("layer.ovr"), toolkit_, info_->elements, &err);
  ASSERT_NE(nullptr, file) << Chain(err);
  const Emif_Design *design = emif_FindDesignByName(data_->dictionary, "Text2", nullptr);
  ASSERT_NE(nullptr, design);
  // The pairs follow the order in which the texts were added, the anchored one first. A mismatch
  // means that the stored form has changed, so these numbers are not to be adjusted to suit new
  // code.
  const StoredBytes expected[] = {{86, 0x2da7af2d1f984f1cull}, {126, 0x482631646222bf22ull}};
  const Eant_Element *element = info_->elements;
  // The element pointer moves along with the expected entries and is not tested for null, so the
  // list needs at least as many elements as there are entries here.
  for (const StoredBytes &bytes : expected) {
    const std::string path = ":ElementList:AntElement_" + std::to_string(element->id) + ":Text Info";
    EXPECT_EQ(bytes, StoredBytesAt(file, path, design)) << path;
    element = element->next;
  }
  ehfa_FileClose(file, &err);
}

TEST_F(TextTest, CopyAndReaderLeaveNothingBehindWhenMemoryRunsOut) {
  using taviron::testing::SweepAllocationFailures;
  Add(AlongLine(info_, u"smile \u263A", {0, 0, 50, 10}, 5));
  Add(Anchored(info_, u"a \xFFAB" u"b\xFFBB", 10, 20, 4));
  eant_TextElementSetAlignment(info_->elements->next, EEVG_LEFT, EEVG_TOP, nullptr);
  Eant_Element *copy = nullptr;
  // The copied text is the second one, which has marks, an origin and an alignment to allocate.
  // The first function leaves its result in the outer variable so that the second can free it.
  const auto copyRuns = SweepAllocationFailures(
      [&](Eerr_ErrorReport **e) { return (copy = eant_TextElementCopy(info_->elements->next, nullptr, e)); },
      [&] { eant_ElementFreeElement(&copy); });
  EXPECT_GT(copyRuns.heap, 5);

  ErrorSlot err;
  Ehfa_File *file = WriteLayer(Path("layer.ovr"), toolkit_, info_->elements, &err, 1);
  ASSERT_NE(nullptr, file) << Chain(err);
  // The parse word is set, so the allocations made while parsing the marked text are part of the
  // sweep too.
  Eant_FileIO io{file, EANT_ANNOTATION_VERSION, 1, 0, 0};
  EXPECT_GT(SweepLayerRead(info_, io).heap, 10);
  ehfa_FileClose(file, &err);
}

TEST_F(TextTest, TheCoordinateDumpIsPrintedOnlyWhenAskedFor) {
  Add(Anchored(info_, u"Hi", 40, 60, 20));
  {
    // The inner block ends this capture before the second one starts.
    CapturedOutput out;
    Draw(info_);
    EXPECT_EQ("", out.Out());
  }
  // The process has already drawn once without the variable, so the output below appears only if
  // the drawing code looks it up again instead of keeping the first answer.
  ScopedEnv debug("NORIX_TEXT_COORDINATE_DEBUG", "1");
  CapturedOutput out;
  Draw(info_);
  EXPECT_NE(std::string::npos, out.Out().find("TextBoundRect: UL(")) << out.Out();
  EXPECT_NE(std::string::npos, out.Out().find("TextPositions: <Hi>\n               0(H)=(")) << out.Out();
}

TEST_F(TextTest, TheTransformFoldsIntoOriginAngleAndHeight) {
  ErrorSlot err;
  Eant_Element *element = Anchored(nullptr, u"x", 10, 20, 4, 0.5);
  ASSERT_NE(nullptr, element);
  double angle = 0, height = 0;
  // Angle and height come back through the pointers, and the returned origin is a separate
  // coordinate that the caller frees.
  Eevg_Coord *origin = eant_GetTextMapLocationData(element, nullptr, conversion_, &angle, &height, &err);
  ASSERT_NE(nullptr, origin) << Chain(err);
  EXPECT_DOUBLE_EQ(10, origin->x);
  EXPECT_DOUBLE_EQ(20, origin->y);
  EXPECT_NEAR(0.5, angle, 1e-12);
  EXPECT_NEAR(4, height, 1e-12);
  eevg_CoordFree(&origin);

  // A transform doubling sizes about the map's origin doubles the height and moves the origin.
  Efga_Polynomial *twice = eant_ScalePolynomialCreate(nullptr, 2, 2, &err);
  eant_TextElementSetValues(nullptr, element, conversion_, &err, EANT_ELEMKEY_XFORMMATRIX, twice, EANT_ELEMKEY_END);
  // Deleted before the location is asked for, so the element must keep its own copy of the
  // transform.
  efga_PolynomialDelete(twice, nullptr);
  origin = eant_GetTextMapLocationData(element, nullptr, conversion_, &angle, &height, &err);
  ASSERT_NE(nullptr, origin) << Chain(err);
  EXPECT_NEAR(20, origin->x, 1e-9);
  EXPECT_NEAR(40, origin->y, 1e-9);
  EXPECT_NEAR(8, height, 1e-9);
  eevg_CoordFree(&origin);

  // Setting the orientation bakes the transform into the record.
  eant_TextElementSetOrientation(element, 1.0, conversion_, &err);
  ASSERT_FALSE(err) << Chain(err);
  const Eant_Text *text = Record(element);
  EXPECT_NEAR(20, text->origin->x, 1e-9);
  EXPECT_NEAR(8, text->scale, 1e-9);
  EXPECT_DOUBLE_EQ(1.0, text->orientation);
  // Once folded in, the matrix must be gone or have 1 as its first coefficient; a doubling left in
  // place would be applied again and move the origin from 20 to 40. The new orientation replaces
  // the old 0.5 and is not added to it.
  EXPECT_TRUE(!element->xformMatrix || taviron::eant::At(element->xformMatrix->coefficients, 0, 0) == 1.0);

  // Coordinates remove the origin and the orientation.
  Efga_CoordinateBlock *block = Line({0, 0, 50, 0});
  eant_TextElementSetCoords(element, EANT_LOCAL, block, conversion_, &err);
  ASSERT_FALSE(err) << Chain(err);
  // text was fetched before the coordinates were set, so this also relies on the setter changing
  // the record in place.
  EXPECT_EQ(nullptr, text->origin);
  EXPECT_EQ(0.0, text->orientation);
  ASSERT_NE(nullptr, text->coords);
  efga_CoordBlockDelete(block, nullptr);
  eant_ElementFreeElement(&element);
}

TEST_F(TextTest, ReprojectionMovesOnlyTextsPlacedInMapUnitsAndConversionBakesTheTransform) {
  ErrorSlot err;
  Eant_Element *map = Anchored(nullptr, u"map", 10, 20, 4);
  Eant_Element *paper = eant_TextElementSetValues(
      nullptr, nullptr, conversion_, &err, EANT_ELEMKEY_SCALEUNITS, EEVG_OUTPUT, "meters", EANT_ELEMKEY_POSITIONUNITS,
      EEVG_OUTPUT, "meters", EANT_ELEMKEY_UCTEXT, EANT_LOCAL, u"paper", EANT_ELEMKEY_TEXTORIGIN, 10.0, 20.0,
      EANT_ELEMKEY_TEXTSCALE, 4.0, EANT_ELEMKEY_END);
  ASSERT_TRUE(map && paper) << Chain(err);
  // Moves (10, 20) to (110, 70). A pure shift changes no lengths, which is why the height of the
  // map text stays 4.
  Efga_Polynomial *shift = eant_TranslatePolynomialCreate(nullptr, 100, 50, &err);
  _exfr_XForm *xform = exfr_XFormCreate(shift, 0, &err);
  for (Eant_Element *e : {map, paper}) {
    eant_TextElementTransformMap(e, xform, conversion_, conversion_, "feet", nullptr, &err);
    ASSERT_FALSE(err) << Chain(err);
  }
  EXPECT_DOUBLE_EQ(110, Record(map)->origin->x);
  EXPECT_DOUBLE_EQ(70, Record(map)->origin->y);
  EXPECT_NEAR(4, Record(map)->scale, 1e-9);
  EXPECT_STREQ("feet", map->positionUnits->units.data);
  EXPECT_DOUBLE_EQ(10, Record(paper)->origin->x) << "a text in output units stays";

  // The transform of an element is baked into its record by the update, and by the conversion to
  // map units, which also puts the units into map coordinates.
  eant_TextElementSetValues(nullptr, paper, conversion_, &err, EANT_ELEMKEY_XFORMMATRIX, shift, EANT_ELEMKEY_END);
  eant_TextElementUpdateInfo(paper, conversion_, &err);
  ASSERT_FALSE(err) << Chain(err);
  EXPECT_NEAR(110, Record(paper)->origin->x, 1e-9);
  // The update has already put one shift into the record, so this second one comes on top: 10
  // becomes 110, then 210.
  eant_TextElementSetValues(nullptr, paper, conversion_, &err, EANT_ELEMKEY_XFORMMATRIX, shift, EANT_ELEMKEY_END);
  eant_TextElementConvertToMap(paper, conversion_, &err);
  ASSERT_FALSE(err) << Chain(err);
  EXPECT_EQ(EEVG_MAP, paper->positionUnits->coordSys);
  EXPECT_EQ(EEVG_MAP, paper->scaleUnits->coordSys);
  double angle = 0, height = 0;
  Eevg_Coord *origin = eant_GetTextMapLocationData(paper, nullptr, conversion_, &angle, &height, &err);
  ASSERT_NE(nullptr, origin) << Chain(err);
  EXPECT_NEAR(210, origin->x, 1e-9);
  eevg_CoordFree(&origin);
  exfr_XFormFree(&xform, nullptr);
  efga_PolynomialDelete(shift, nullptr);
  eant_ElementFreeElement(&map);
  eant_ElementFreeElement(&paper);
}

// A new line for a text is read through its matrix header, in either storage order; a header
// claiming more points or wider elements than its values hold is refused and the line stays.
TEST_F(TextTest, ReplacingTheLineReadsOnlyWhatTheMatrixHolds) {
  // Reads the element's own line as x, y pairs, point after point, so the result compares directly
  // with the expected values.
  const auto line = [&](Eant_Element *element) {
    const Egda_BaseData *part = Record(element)->coords->coords->parts[0];
    std::vector<double> xy;
    for (int32_t c = 0; c < part->columns; ++c)
      for (int32_t r = 0; r < 2; ++r) xy.push_back(taviron::eant::At(part, r, c));
    return xy;
  };
  struct Case {
    const char *name;
    int32_t objectType, columns, elementSize;
    // With the values 0 to 5 stored row by row, the x row is 0, 1, 2 and the y row is 3, 4, 5, so
    // the points are (0, 3), (1, 4) and (2, 5).
    std::vector<double> expected; // empty: refused
  } cases[] = {{"column by column", EGDA_MATRIX, 3, 8, {0, 1, 2, 3, 4, 5}},
               {"row by row", EGDA_RASTER, 3, 8, {0, 3, 1, 4, 2, 5}},
               {"more points than values", EGDA_MATRIX, 1000, 8, {}},
               {"elements wider than doubles", EGDA_MATRIX, 3, 4096, {}}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Eant_Element *element = AlongLine(nullptr, u"road", {0, 0, 50, 0}, 5);
    ASSERT_NE(nullptr, element);
    Egda_BaseData *points = egda_BaseDataCreate(2, 3, EGDA_TYPE_F64, c.objectType, nullptr, nullptr);
    ASSERT_NE(nullptr, points);
    const double values[] = {0, 1, 2, 3, 4, 5};
    std::memcpy(points->origin, values, sizeof values);
    // The matrix is made with three columns of doubles, 48 bytes, and the header is changed only
    // afterwards. With 1000 columns it claims 2 * 1000 * 8 = 16000 bytes, which are not there to
    // be read.
    points->columns = c.columns;
    points->elementSize = c.elementSize;
    ErrorSlot err;
    eant_TextElementReplaceCoords(element, conversion_, points, &err);
    if (c.expected.empty()) {
      EXPECT_TRUE(Reported(err, "eant_TextElementReplaceCoords", 2, "Invalid input coordinates")) << Chain(err);
      // The extra parentheses keep the commas of the braced list from being taken as separate
      // macro arguments.
      EXPECT_EQ((std::vector<double>{0, 0, 50, 0}), line(element));
    } else {
      EXPECT_FALSE(err) << Chain(err);
      EXPECT_EQ(c.expected, line(element));
    }
    // The true header is put back before the delete, so that the matrix is released with the shape
    // it was created with.
    points->columns = 3;
    points->elementSize = 8;
    egda_BaseDataDelete(points, nullptr);
    eant_ElementFreeElement(&element);
  }
}

TEST_F(TextTest, APolylineTextIsHitWithinOneHeightOfItsLine) {
  ErrorSlot err;
  Eant_Element *element = AlongLine(nullptr, u"along the road", {0, 50, 100, 50}, 10);
  ASSERT_NE(nullptr, element);
  struct Case {
    double x, y;
    int32_t hit;
  } cases[] = {{20, 52, 1}, {20, 200, 0}, {500, 50, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.y);
    Egda_BaseData *point = Point(c.x, c.y);
    EXPECT_EQ(c.hit, eant_CoordInTextElement(toolkit_, nullptr, nullptr, nullptr, element, nullptr, conversion_, point,
                                             &err))
        << Chain(err);
    egda_BaseDataDelete(point, nullptr);
  }
  eant_ElementFreeElement(&element);
}

TEST_F(TextTest, FlippingMirrorsTheAnchorAndTheAlignment) {
  ErrorSlot err;
  Eant_Element *element = Anchored(nullptr, u"x", 10, 20, 4);
  eant_TextElementSetAlignment(element, EEVG_LEFT, EEVG_TOP, &err);
  // Negates x and keeps y: the anchor goes from 10 to -10 and left becomes right, while the top
  // alignment stays.
  Efga_Polynomial *mirror = eant_ScalePolynomialCreate(nullptr, -1, 1, &err);
  int32_t flip[3] = {1, 0, 1};
  eant_TextElementFlip(nullptr, element, conversion_, flip, mirror, &err);
  ASSERT_FALSE(err) << Chain(err);
  const Eant_Text *text = Record(element);
  EXPECT_DOUBLE_EQ(-10, text->origin->x);
  EXPECT_EQ(EEVG_RIGHT, text->alignment->xalign);
  EXPECT_EQ(EEVG_TOP, text->alignment->yalign);

  // A polyline text flipped with mode 2 and second word 1 has its points reversed.
  Eant_Element *along = AlongLine(nullptr, u"x", {0, 0, 10, 0, 20, 5}, 3);
  // Mirroring gives (0, 0), (-10, 0), (-20, 5), and reversing puts (-20, 5) first and (0, 0) last.
  // Without the reversal the first x would be 0.
  int32_t reverse[3] = {0, 1, 2};
  eant_TextElementFlip(nullptr, along, conversion_, reverse, mirror, &err);
  ASSERT_FALSE(err) << Chain(err);
  const Egda_BaseData *part = Record(along)->coords->coords->parts[0];
  EXPECT_DOUBLE_EQ(-20, taviron::eant::At(part, 0, 0));
  EXPECT_DOUBLE_EQ(0, taviron::eant::At(part, 0, 2));

  eant_TextElementFlip(nullptr, element, conversion_, nullptr, mirror, &err);
  EXPECT_TRUE(Reported(err, "eant_TextElementFlip", 1, "Invalid input flipData"));
  efga_PolynomialDelete(mirror, nullptr);
  eant_ElementFreeElement(&along);
  eant_ElementFreeElement(&element);
}

// A legend's entries are its children: a text style set on the legend restyles them and leaves the
// legend's own title style.
TEST_F(TextTest, ATextStyleSetOnALegendRestylesItsEntriesAndLeavesItsTitleStyle) {
  ErrorSlot err;
  Eant_Element *entry = Anchored(info_, u"Park", 20, 10, 3);
  // The legend takes the entry itself and not a copy: the entry's record is read again after the
  // restyling, and freeing the legend at the end is the only release.
  Eant_Element *legend = eant_LegendGroupElementSetValues(info_, nullptr, conversion_, &err,
                                                          EANT_ELEMKEY_LEGENDTITLETEXTSTYLE, 0,
                                                          EANT_ELEMKEY_CHILDREN, entry, EANT_ELEMKEY_END);
  ASSERT_NE(nullptr, legend) << Chain(err);
  // style_ - 1 must be a style number, and for 0 it would be -1. With style_ at 2 the new style is
  // 1, which differs from both the entry's 2 and the title's 0.
  ASSERT_NE(0, style_);
  Eant_CoordDefinition units{EEVG_MAP, {0, nullptr}};
  eant_CharStrCreate("meters", &units.units, &err);
  eant_ElementSetTextStyleAndHeight(info_, legend, style_ - 1, 5.0, &units, conversion_, &err);
  EXPECT_FALSE(err) << Chain(err);
  EXPECT_EQ(style_ - 1, Record(entry)->textStyle);
  EXPECT_EQ(5.0, Record(entry)->scale);
  // A legend is stored as a group whose record field points to the legend's own data, so two casts
  // are needed to reach the title style.
  const auto *group = static_cast<const Eant_Group *>(legend->info);
  EXPECT_EQ(0, static_cast<const Eant_Legend *>(group->record)->titleTextStyle);
  eant_CharStrFree(&units.units);
  eant_ElementFreeElement(&legend);
}

} // namespace
