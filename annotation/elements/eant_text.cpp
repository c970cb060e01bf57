// The text element: one string anchored at an origin with an orientation, or laid along a
// polyline, with a height and a text style. What it does as the vertex types do (style setters,
// map-space polyline, copy, reading and writing the element, counting) comes from
// eant_vertex_internal.h over its traits; its record, keyword list, geometry, drawing, box, hit
// test, flip and reprojection are here.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "eant_vertex_internal.h"
#include "eant_elementforms_internal.h"
#include "eant_elementtype_internal.h"
#include "eant_info.h"
#include "eant_undo_internal.h"
#include "eant_symbol.h"

namespace lower = taviron::lower;
namespace record = taviron::record;
using namespace taviron::eant;
using namespace taviron::eant::vertex;

namespace {

// The text element. Its style slots take a style number and set the style through the keyword
// list (the reference forms are exported).
struct TextType {
  static constexpr int32_t kCode = EANT_TEXT;
  static constexpr auto &Copy = eant_TextElementCopy;
  static constexpr auto &Print = eant_TextElementPrint;
  static constexpr auto &Render = eant_TextElementRender;
  static constexpr auto &Free = eant_TextElementFree;
  static constexpr auto &Write = eant_TextElementWrite;
  static constexpr auto &CoordIn = eant_CoordInTextElement;
  static constexpr auto &CalculateBbox = eant_TextElementBboxCalculateNoSave;
  static constexpr auto &CopyStyle = eant_TextElementCopyStyleBetweenLibs;
  static constexpr auto &UpdateInfo = eant_TextElementUpdateInfo;
  static constexpr auto &ReplaceValues = eant_TextElementReplaceValues;
  static constexpr auto &ConvertToMap = eant_TextElementConvertToMap;
  static constexpr auto &TransformMap = eant_TextElementTransformMap;
  static constexpr auto &IncrementCount = eant_TextElementIncrementCount;
  static constexpr auto &TypeString = eant_TextElementGetTypeString;
  static constexpr auto &CanBeFlipped = eant_TextElementCanBeFlipped;
  static constexpr auto &Flip = eant_TextElementFlip;
  static constexpr auto &CalculateBboxWithDrawing = eant_TextElementBboxCalculateWithDrawingNoSave;
  static constexpr auto &Read = eant_TextElementRead;
  static constexpr auto &CheckForSmartData = eant_TextElementCheckForSmartData;
  static void SetTextStyle(Eant_AnnotationInfo *info, Eant_Element *element, int32_t number, double height,
                           const char *units, Eant_CoordSysConversion *conversion, Eerr_ErrorReport **err) {
    // The units precede the height because eant_TextElementSetScale stores the height as a number
    // in the element's scale units. Variadic arguments carry no types, so each value must have the
    // type that eant_TextElementSetValues declares for its keyword: an int for the style number, a
    // double for the height.
    eant_TextElementSetValues(info, element, conversion, err, EANT_ELEMKEY_SCALEUNITS, EEVG_OUTPUT, units,
                              EANT_ELEMKEY_TEXTSTYLE, number, EANT_ELEMKEY_TEXTSCALE, height, EANT_ELEMKEY_END);
  }
  static void SetTextStyleAndHeight(Eant_AnnotationInfo *info, Eant_Element *element, int32_t number, double height,
                                    Eant_CoordDefinition *units, Eant_CoordSysConversion *conversion,
                                    Eerr_ErrorReport **err) {
    // Checked before the call because the units are dereferenced to build the argument list. The
    // report uses the name of the exported form of this operation.
    if (!units) return lower::Report(err, "eant_TextElementSetTextStyleHeightAndScaleUnitsByStyle", 1,
                                     "Invalide input textHeightScaleUnits");
    eant_TextElementSetValues(info, element, conversion, err, EANT_ELEMKEY_SCALEUNITS, units->coordSys,
                              Text(units->units), EANT_ELEMKEY_TEXTSTYLE, number, EANT_ELEMKEY_TEXTSCALE, height,
                              EANT_ELEMKEY_END);
  }
  static void SelectStyle(Eant_AnnotationInfo *info, Eant_Element *element, int32_t, Eant_StyleUpdateFunction update,
                          void *updateData, Eerr_ErrorReport **err) {
    // A text has a single style, so the slot's number argument is ignored. The same holds for
    // SelectSingleStyleOnly.
    eant_TextElementSelectTextStyle(info, element, nullptr, update, updateData, err);
  }
  static int32_t SelectSingleStyleOnly(Eant_AnnotationInfo *info, Eant_Element *element, int32_t,
                                       Eerr_ErrorReport **err) {
    return eant_TextElementSelectTextStyleOnly(info, element, nullptr, err);
  }
};
// This constant matters for its construction, which passes the slots of TextType to kElementTypes
// under the name "text". It is not read again here, yet removing it would drop that registration.
const lower::RegisterKind<ElementType, TextType> kRegistration{kElementTypes, "text"};


struct TextTraits {
  using Record = Eant_Text;
  using Type = TextType;
  static constexpr int32_t kCode = EANT_TEXT;
  static constexpr const char *kKind = "Text";
  static constexpr const char *kLower = "text";
  // Pointers to members let the shared Vertex code reach the style number, the polyline and the
  // counter without knowing the record type. The functions named further down serve the same
  // purpose for calls.
  static constexpr int32_t Record::*kStyle = &Record::textStyle;
  static constexpr Eant_VectorData *Record::*kCoords = &Record::coords;
  static constexpr int32_t Eant_ElementInfo::*kCounter = &Eant_ElementInfo::texts;
  static constexpr int32_t kAddXFormCode = 6;
  static constexpr int32_t kSelectKind = 8;
  static constexpr const char *kStyleReference = "Invalid input textStyle";
  static constexpr auto &IncrementUseCount = eant_TextStyleIncrementUseCount;
  static constexpr auto &AddToLocalLibrary = eant_TextStyleAddToLocalLibrary;
  static constexpr auto &CopyBetweenLibs = eant_TextStyleCopyBetweenLibs;
  static constexpr const char *kIncrementName = "eant_TextStyleIncrementUseCount";
  static constexpr const char *kAddToLocalName = "eant_TextStyleAddToLocalLibrary";
  static constexpr const char *kCopyBetweenName = "eant_TextStyleCopyBetweenLibs";
  static constexpr auto &SetStyle = eant_TextElementSetTextStyle;
  static constexpr auto &CopyRecord = eant_TextCopy;
  static constexpr auto &Write = eant_TextWrite;
  static constexpr auto &Read = eant_TextRead;
  static Efga_CoordinateBlock *MapVectorData(Eant_Element *element, _exfr_XForm *xform,
                                             Eant_CoordSysConversion *conversion, Efga_CoordinateBlock *block,
                                             Eerr_ErrorReport **err) {
    // The reporter name is fixed, so a failure is reported as eant_TextGetMapCoords even when
    // shared Vertex code made the call.
    return Vertex<TextTraits>::MapVectorData("eant_TextGetMapCoords", element, xform, conversion, block, err);
  }
};
using TextV = Vertex<TextTraits>;

// The alignment assumed for a text that has none, vertical value first. The getter, drawing,
// measuring and flipping all fall back on this one constant; if one of them used another default,
// the box would no longer match the drawn text.
constexpr Eevg_Align kCentred{EEVG_YCENTER, EEVG_XCENTER};

using CoordPtr = lower::Owned<Eevg_Coord, eevg_CoordFree>;
using UnicodePtr = lower::Owned<char16_t, emsc_HeapFree>;
using TextStylePtr = lower::Owned<Eevg_TextStyle, eevg_TextStyleFree>;

// The record of a text element after the checks of the getters (codes 1 to 3 with the messages
// given), or null after the report.
Eant_Text *Checked(const char *reporter, Eant_Element *element, const char *invalid, const char *notText,
                   const char *noInfo, Eerr_ErrorReport **err) {
  if (!element) {
    lower::Report(err, reporter, 1, "%s", invalid);
    return nullptr;
  }
  // The type is tested before the record is touched, because RecordOf reads the element's info as
  // an Eant_Text whatever the element is. The messages go through "%s" so that they are not taken
  // as formats.
  if (element->elmType != EANT_TEXT) {
    lower::Report(err, reporter, 2, "%s", notText);
    return nullptr;
  }
  if (!element->info) {
    lower::Report(err, reporter, 3, "%s", noInfo);
    return nullptr;
  }
  return TextV::RecordOf(element);
}

// The record of a text element for a setter, made when missing (codes 1 to 3).
Eant_Text *ForSetting(const char *reporter, Eant_Element *element, const char *invalid, Eerr_ErrorReport **err) {
  // The false lets an element without a record through, since the record is made just below.
  // Functions that only read a text pass true or use Checked instead.
  if (!TextV::Check(reporter, element, invalid, false, err)) return nullptr;
  lower::CalleeReport inner;
  if (!element->info && !(element->info = TextV::Create(reporter, &inner))) {
    lower::ReportCallee(err, inner, reporter, 3, "eant_TextCreate");
    return nullptr;
  }
  return TextV::RecordOf(element);
}

// The text as 8-bit text, "unicode string" when a unit is above 255.
char *Narrowed(char16_t *text, const char *reporter, Eerr_ErrorReport **err) {
  // The function owns text from here on and frees it on the later paths. A null means the getter
  // that produced it has already reported, so nothing is added to err.
  if (!text) return nullptr;
  bool wide = false;
  // One unit above 0xFF is enough to give up on the whole string. A unit of 0xE9 still becomes the
  // single byte 0xE9, while 0x100 anywhere turns the result into the placeholder.
  for (const char16_t *u = text; *u && !wide; ++u) wide = *u > 0xFF;
  char *result = nullptr;
  if (wide) {
    result = estr_Duplicate("unicode string");
  } else {
    const int32_t length = estr_UnicodeStrLen(text);
    // One byte more than the length is allocated but the loop does not write it, so the terminator
    // depends on emsc_HeapMalloc handing out zeroed memory.
    if ((result = static_cast<char *>(emsc_HeapMalloc(static_cast<std::size_t>(length) + 1))))
      for (int32_t i = 0; i < length; ++i) result[i] = static_cast<char>(text[i]);
  }
  emsc_HeapFree(text);
  if (!result) lower::Report(err, reporter, 5, "Error allocating text string");
  return result;
}

// The string of an element, stored (evaluated false) or evaluated, under the reporter's name.
char16_t *TextString(const char *reporter, Eant_Element *element, bool evaluated, Eerr_ErrorReport **err) {
  Eant_Text *text = Checked(reporter, element, "Invalid element", "Input element is not text", "Invalid text info", err);
  if (!text) return nullptr;
  lower::CalleeReport inner;
  // The string returned belongs to the caller: Narrowed frees it, and drawing and measuring hold
  // it in a UnicodePtr.
  char16_t *string = evaluated ? eant_TextDataEvaluatedGet(text->text, &inner) : eant_TextDataGet(text->text, &inner);
  if (!string)
    lower::ReportCallee(err, inner, reporter, 4, evaluated ? "eant_TextDataEvaluatedGet" : "eant_TextDataGet");
  return string;
}

// Mirrors an alignment: 0 and 2 swap, 1 stays.
int32_t Mirrored(int32_t align) { return align == 0 ? 2 : align == 2 ? 0 : align; }

// The debug print of a drawn text: its box and the position of every character.
void PrintCoordinates(const char *reporter, Eevg_Drawing *drawing, Eevg_TextStyle *style, const Eevg_Coord *origin,
                      Efga_CoordinateBlock *polyline, const char16_t *text, Eerr_ErrorReport **err) {
  lower::CalleeReport inner;
  // Row 0 holds x and row 1 holds y, with one column per corner in the order upper left, upper
  // right, lower right, lower left. The prints below rely on that order.
  lower::MatrixPtr rect(egda_BaseDataCreate(2, 4, EGDA_TYPE_F64, EGDA_MATRIX, nullptr, &inner));
  if (rect) {
    if (polyline)
      eevg_GetTextOnPolyLineBoundRectUC(drawing, style, polyline, text, rect.get(), &inner);
    else
      eevg_GetTextBoundRectUC(drawing, style, origin, text, rect.get(), &inner);
  }
  // A failed allocation and a failed measurement both leave their report in inner, so this one
  // test covers the two, and rect is known to exist below.
  if (inner)
    return lower::ReportChained(err, inner, reporter, 10, polyline ? "Error returned by eevg_GetUCTextOnPolyLineBoundRect"
                                                                  : "Error returned by eevg_GetUCTextBoundRect");
  efio_Printf("TextBoundRect: UL(%.0f,%.0f) UR(%.0f,%.0f) ", At(rect.get(), 0, 0), At(rect.get(), 1, 0),
              At(rect.get(), 0, 1), At(rect.get(), 1, 1));
  efio_Printf("LR(%.0f,%.0f) LL(%.0f,%.0f)\n", At(rect.get(), 0, 2), At(rect.get(), 1, 2), At(rect.get(), 0, 3),
              At(rect.get(), 1, 3));
  const int32_t length = estr_UnicodeStrLen(text);
  // An empty string still gets a matrix of one column. The print loop runs over length, so it
  // prints no position in that case.
  lower::MatrixPtr positions(
      egda_BaseDataCreate(2, length > 0 ? length : 1, EGDA_TYPE_F64, EGDA_MATRIX, nullptr, &inner));
  if (positions) {
    if (polyline)
      eevg_GetTextOnPolyLinePositionsUC(drawing, style, polyline, text, positions.get(), &inner);
    else
      eevg_GetTextPositionsUC(drawing, style, origin, text, positions.get(), &inner);
  }
  if (inner)
    return lower::ReportChained(err, inner, reporter, 11, polyline ? "Error returned by eevg_GetUCTextOnPolyLinePositions"
                                                                  : "Error returned by eevg_GetTextPositionsUC");
  // The narrow copy may be null; the loop then prints a question mark for each character, and the
  // positions are still shown.
  char *narrow = estr_Unicode2Ascii(text);
  efio_Printf("TextPositions: <%s>\n", narrow ? narrow : "");
  for (int32_t i = 0; i < length; ++i)
    efio_Printf("               %d(%c)=(%.0f,%.0f)\n", i, narrow ? narrow[i] : '?', At(positions.get(), 0, i),
                At(positions.get(), 1, i));
  efio_Printf("\n");
  emsc_HeapFree(narrow);
}

} // namespace

extern "C" {

// ---- The record ----

Eant_Text *eant_TextCreate(Eerr_ErrorReport **err) try {
  lower::Clear(err);
  return TextV::Create(__func__, err);
} TAVIRON_GUARD(err, nullptr)

void eant_TextFree(Eant_Text **text) try {
  if (!text || !*text) return;
  // The origin, polyline, alignment and text data belong to the record and go with it. Each is
  // optional, so these calls may be given null fields.
  eevg_CoordFree(&(*text)->origin);
  eant_VectorDataFree(&(*text)->coords);
  eevg_AlignFree(&(*text)->alignment);
  eant_TextDataFree(&(*text)->text);
  lower::HeapDelete(*text);
  *text = nullptr;
} TAVIRON_GUARD_QUIET_VOID

Eant_Text *eant_TextCopy(const Eant_Text *source, Eant_Text *target, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_TextCopy";
  lower::Clear(err);
  if (!source) {
    lower::Report(err, reporter, 1, "Invalid input Eant_Text");
    return target;
  }
  lower::CalleeReport inner;
  // Remembers a record made here. On failure such a record is freed and null is returned, whereas
  // a target given by the caller is returned with the parts copied so far.
  Eant_Text *made = nullptr;
  if (!target && !(target = made = TextV::Create(reporter, &inner))) {
    lower::PassOn(err, inner);
    return nullptr;
  }
  const auto fail = [&](int32_t code, const char *callee) -> Eant_Text * {
    lower::ReportCallee(err, inner, reporter, code, callee);
    if (!made) return target;
    eant_TextFree(&made);
    return nullptr;
  };
  // The plain values are copied field by field. The record's flags are not among them, so a given
  // target keeps its own.
  target->textStyle = source->textStyle;
  target->scale = source->scale;
  target->orientation = source->orientation;
  if (source->origin) {
    // The existing origin of the target is offered for reuse, and the field is assigned only after
    // success, so a failed copy does not lose the old pointer.
    Eevg_Coord *origin = eevg_CoordCopy(source->origin, target->origin, &inner);
    if (!origin) return fail(3, "eevg_CoordCopy");
    target->origin = origin;
  } else {
    // A part missing in the source is removed from the target too. This matters most for origin
    // and coords: drawing follows the polyline whenever coords is set, so a leftover one would
    // change how the copy is drawn.
    eevg_CoordFree(&target->origin);
  }
  if (source->coords) {
    Eant_VectorData *coords = eant_VectorDataCopy(source->coords, target->coords, &inner);
    if (!coords || inner) return fail(4, "eant_VectorDataCopy");
    target->coords = coords;
  } else {
    eant_VectorDataFree(&target->coords);
  }
  if (source->alignment) {
    Eevg_Align *alignment = eevg_AlignCopy(source->alignment, target->alignment, &inner);
    if (!alignment) return fail(5, "eevg_AlignCopy");
    target->alignment = alignment;
  } else {
    eevg_AlignFree(&target->alignment);
  }
  if (source->text) {
    Eant_TextData *text = eant_TextDataCopy(source->text, target->text, &inner);
    if (!text || inner) return fail(6, "eant_TextDataCopy");
    target->text = text;
  } else {
    eant_TextDataFree(&target->text);
  }
  return target;
} TAVIRON_GUARD(err, nullptr)

void eant_TextPrint(const Eant_Text *text, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_TextPrint";
  lower::Clear(err);
  if (!text) return lower::Report(err, reporter, 1, "Invalid input Eant_Text");
  efio_Printf("textStyle - %ld\n", static_cast<long>(text->textStyle));
  if (text->origin) efio_Printf("Origin - %lg, %lg\n", text->origin->x, text->origin->y);
  efio_Printf("scale - %lg\n", text->scale);
  efio_Printf("orientation - %lg\n", text->orientation);
  lower::CalleeReport inner;
  if (text->coords) {
    eant_VectorDataPrint(text->coords, &inner);
    if (inner) return lower::ReportCallee(err, inner, reporter, 2, "eant_VectorDataPrint");
  }
  if (text->alignment) {
    static const char *const kY[] = {"top ", "center ", "bottom "};
    efio_Printf("Alignment - ");
    // The vertical value indexes kY directly, 0 for top, 1 for center and 2 for bottom. The range
    // test keeps other values from reading past the table; they print nothing.
    const int32_t y = text->alignment->yalign, x = text->alignment->xalign;
    if (y >= 0 && y <= 2) efio_Printf("%s", kY[y]);
    if (x == EEVG_LEFT) efio_Printf("left\n");
    else if (x == EEVG_XCENTER) efio_Printf("center\n");
    else if (x == EEVG_RIGHT) efio_Printf("right\n");
    else if (x == EEVG_FULL) efio_Printf("full\n");
  }
  if (text->text) {
    eant_TextDataPrint(text->text, &inner);
    if (inner) lower::ReportCallee(err, inner, reporter, 3, "eant_TextDataPrint");
  }
} TAVIRON_GUARD_VOID(err)

void eant_TextWrite(Eant_FileIO *fileIO, const Eant_Text *text, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_TextWrite";
  lower::Clear(err);
  Eant_InitData *data = CheckFileIO(fileIO, reporter, err);
  if (!data) return;
  if (!text) return lower::Report(err, reporter, 4, "Invalid input text");
  Ehfa_File *file = fileIO->file;
  lower::CalleeReport inner;
  const Emif_Design *design = nullptr;
  // The code rises with each design, so a failure for the first name is reported as 5 and for the
  // last as 9. The steps after the loop continue from 10.
  int32_t code = 5;
  // kText2 has to stay last: after the loop design holds the result for the last name, and that is
  // the one ehfa_ObjectWrite is given for the record.
  for (const char *name : {kEevgCoord.name, kVectorData2.name, kEevgAlign.name, kTextData.name, kText2.name}) {
    if (!(design = eant_PutDesignInDictionary(data, name, file->dictionary, &inner))) {
      const std::string callee = lower::Format("eant_PutDesignInDictionary for %s", name);
      return lower::ReportCallee(err, inner, reporter, code, callee.c_str());
    }
    ++code;
  }
  Eant_TextData *prepared = eant_TextDataPrepareOutput(text->text, &inner);
  if (!prepared) return lower::ReportCallee(err, inner, reporter, 10, "eant_TextDataPrepareOutput");
  // Judged by inner and not by the result, because a text without a polyline is allowed and may
  // give null here.
  void *coords = eant_VectorDataCopyToPrivate(text->coords, &inner);
  if (inner) {
    eant_TextDataFree(&prepared);
    return lower::ReportCallee(err, inner, reporter, 11, "eant_VectorDataCopyToPrivate");
  }
  record::Entry<kText2.size> stored;
  // The record is laid out first and the two pointers are replaced afterwards. In the other order
  // PutVersion could put the in-memory polyline and text data back in place of their file forms.
  record::PutVersion(kText2, text, stored.Data());
  record::StoredAt<void *>(kText2, offsetof(Eant_Text, coords), stored.Data()) = coords;
  // The prepared record begins as the stored text data does: its string is the stored bytes.
  record::StoredAt<void *>(kText2, offsetof(Eant_Text, text), stored.Data()) = prepared;
  const Ehfa_Entry *written =
      ehfa_ObjectWrite(file, nullptr, "Text Info", kText2.name, EHFA_CHILD, stored.Data(), design, &inner);
  // Both file forms are temporary and are released whether or not the write succeeded; the result
  // is looked at only afterwards.
  FreeWrittenVectorData(coords);
  eant_TextDataFree(&prepared);
  if (!written || inner) lower::ReportCallee(err, inner, reporter, 12, "ehfa_ObjectWrite");
} TAVIRON_GUARD_VOID(err)

Eant_Text *eant_TextRead(Eant_FileIO *fileIO, Eant_Text *text, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_TextRead";
  lower::Clear(err);
  Eant_InitData *data = CheckFileIO(fileIO, reporter, err);
  if (!data) return nullptr;
  const int32_t version = fileIO->annotationVersion;
  if (!KnownVersion(version, reporter, 4, err)) return nullptr;
  // Annotation version 0 or 1 is read with the kText0 form, version 2 and later known ones with
  // kText2. Everything below reaches the fields through form, so both cases share one path.
  const bool older = version < 2;
  const record::Design &form = older ? kText0 : kText2;
  lower::CalleeReport inner;
  const Emif_Design *design = data->dictionary ? emif_FindDesignByName(data->dictionary, form.name, &inner) : nullptr;
  if (!design) {
    // The detailed report is dropped because a missing dictionary reaches this point without one;
    // both cases get the same plain message.
    inner.Drop();
    lower::Report(err, reporter, 5, "Error returned from emif_FindDesignByName");
    return nullptr;
  }
  const int32_t position = fileIO->versionFlags == 1 ? EHFA_FOLLOWING : EHFA_CHILD_NAMED;
  // Sized by kText2 but also used to read kText0, so the older form has to fit in it.
  record::Entry<kText2.size> stored;
  const bool read =
      ehfa_ObjectRead(fileIO->file, nullptr, "Text Info", position, stored.Data(), design, &inner) && !inner;
  // Releases what the read allocated inside the stored entry. Each exit after the read has to call
  // it, including the successful one.
  const auto discard = [&] { record::FreeContents(form, stored.Data()); };
  if (!read) {
    discard();
    lower::ReportCallee(err, inner, reporter, 6, "ehfa_ObjectRead");
    return nullptr;
  }
  // The coordinates of a text along a line, which the old form does not store.
  Eant_VectorData *coords = nullptr;
  void *storedCoords =
      record::ItemFor(form, offsetof(Eant_Text, coords)) ? record::StoredAt<void *>(form, offsetof(Eant_Text, coords), stored.Data()) : nullptr;
  // A stored polyline with no matrices is treated as none. The field then stays null, which
  // matters because drawing and measuring choose the path along a line by coords being set.
  if (storedCoords && StoredMatrices(storedCoords).count >= 1) {
    coords = eant_VectorDataCopyFromPrivate2(storedCoords, &inner);
    if (inner) {
      discard();
      lower::ReportCallee(err, inner, reporter, 7, "eant_VectorDataCopyFromPrivate2");
      return nullptr;
    }
  }
  // The stored text data becomes a record of its own; its bytes are widened back into UTF-16.
  Eant_TextData *textData = eant_TextDataCreate(&inner);
  if (!textData) {
    eant_VectorDataFree(&coords);
    discard();
    lower::ReportCallee(err, inner, reporter, 8, "eant_TextDataCreate");
    return nullptr;
  }
  // The string buffer is taken over, not copied. The stored string is then cleared, since discard
  // would otherwise free a buffer that textData now owns.
  if (auto *storedText = static_cast<TextDataStored *>(
          record::StoredAt<void *>(form, offsetof(Eant_Text, text), stored.Data()))) {
    textData->source = storedText->source;
    textData->string.count = storedText->string.count;
    textData->string.data = reinterpret_cast<char16_t *>(storedText->string.data);
    storedText->string = {0, nullptr};
  }
  // Until this call the string field points at 8-bit file data through a UTF-16 pointer, so
  // nothing may read it as text before the widening has succeeded.
  bool ok = TextDataWidenOnRead(textData, reporter, 9, err);
  if (ok && (fileIO->reserved & 1) && textData->string.count > 0) {
    eant_TextDataSetupString(textData, &inner);
    if (inner) {
      lower::ReportCallee(err, inner, reporter, 10, "eant_TextDataSetupString");
      ok = false;
    }
  }
  Eant_Text *made = nullptr;
  // The record is made only after the parts have been read, so the failure branch below has just
  // textData, coords and the stored entry to release.
  if (ok && !text && !(text = made = TextV::Create(reporter, &inner))) {
    lower::ReportCallee(err, inner, reporter, 11, "eant_TextCreate");
    ok = false;
  }
  if (!ok) {
    eant_TextDataFree(&textData);
    eant_VectorDataFree(&coords);
    discard();
    return nullptr;
  }
  // Committed only now: a failed read leaves a given record as it was.
  eevg_CoordFree(&text->origin);
  eant_VectorDataFree(&text->coords);
  eevg_AlignFree(&text->alignment);
  eant_TextDataFree(&text->text);
  const uint32_t flags = text->flags; // the flags are not taken from the file
  // TakeVersion fills the record from the stored form. The flags, polyline and text data are
  // assigned after it, so that whatever it put in those fields is replaced by the values prepared
  // above.
  record::TakeVersion(form, stored.Data(), text);
  text->flags = flags;
  text->coords = coords;
  text->text = textData;
  discard();
  return text;
} TAVIRON_GUARD(err, nullptr)

// ---- The element ----

Eant_Element *eant_TextElementCreate(Eant_AnnotationInfo *info, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  return TextV::ElementCreate(__func__, info, err);
} TAVIRON_GUARD(err, nullptr)

void eant_TextElementFree(Eant_Element **element) try {
  if (!element || !*element) return;
  Eant_Text *text = TextV::RecordOf(*element);
  // The text record is released by its own type here and the info field is cleared before
  // eant_ElementFree gets the element, so the generic code does not meet a record that is already
  // gone.
  eant_TextFree(&text);
  (*element)->info = nullptr;
  eant_ElementFree(element);
} TAVIRON_GUARD_QUIET_VOID

Eant_Element *eant_TextElementSetValues(Eant_AnnotationInfo *info, Eant_Element *element,
                                        Eant_CoordSysConversion *conversion, Eerr_ErrorReport **err, ...) try {
  static const char *reporter = "eant_TextElementSetValues";
  lower::Clear(err);
  // The table gives the number and types of the values read after each keyword. A new entry also
  // needs its own case in the switch below, because the default case takes whatever is left as
  // EANT_ELEMKEY_UCTEXT.
  static constexpr lower::Keyword kKeywords[] = {TAVIRON_EANT_COMMON_KEYWORDS,
                                                 {EANT_ELEMKEY_TEXTSTYLE, {V::Int}},
                                                 {EANT_ELEMKEY_TEXTSTYLEBYSTYLE, {V::Pointer}},
                                                 {EANT_ELEMKEY_TEXTORIGIN, {V::Double, V::Double}},
                                                 {EANT_ELEMKEY_TEXTORIENTATION, {V::Double}},
                                                 {EANT_ELEMKEY_TEXTSCALE, {V::Double}},
                                                 {EANT_ELEMKEY_TEXTALIGNMENT, {V::Int, V::Int}},
                                                 {EANT_ELEMKEY_TEXT, {V::Int, V::Pointer}},
                                                 {EANT_ELEMKEY_UCTEXT, {V::Int, V::Pointer}},
                                                 {EANT_ELEMKEY_TEXTCOORDS, {V::Int, V::Pointer}}};
  static constexpr lower::KeywordList kList{{kKeywords}, "Invalid keyword option for text element"};
  lower::CalleeReport inner;
  Eant_Element *made = nullptr;
  if (!element && !(element = made = eant_TextElementCreate(info, &inner))) {
    lower::ReportCallee(err, inner, reporter, 1, "eant_TextElementCreate");
    return nullptr;
  }
  if (element->elmType != EANT_TEXT) {
    lower::Report(err, reporter, 2, "Input element is not text");
    return made ? (eant_TextElementFree(&made), nullptr) : element;
  }
  const auto fail = [&](int32_t code, const char *callee) {
    lower::ReportCallee(err, inner, reporter, code, callee);
    return false;
  };
  // Set by the common keywords as ApplyCommonKeyword decides and by each text keyword below;
  // FinishSetValues receives it at the end.
  bool moved = false;
  va_list ap;
  va_start(ap, err);
  // Keywords take effect in the order given, each through its own setter. A callback that returns
  // false ends the reading, and the values applied before it stay in the element.
  const bool ended = lower::ReadKeywords(kList, ap, reporter, 17, err, [&](int32_t key, const lower::KeywordValues &v) {
    bool handled = false;
    const bool applied = element::ApplyCommonKeyword(reporter, element, key, v, handled, moved, err);
    if (handled) return applied;
    // Reached only for text keywords. Style, alignment and the string count as well as the
    // position, since the measured box depends on all of them.
    moved = true;
    switch (key) {
    case EANT_ELEMKEY_TEXTSTYLE:
      eant_TextElementSetTextStyle(info, element, v.Int(0), &inner);
      // The pattern of these cases: true when the setter left no report, otherwise fail passes the
      // report on under the keyword's code and returns false, which stops the reading.
      return !inner || fail(9, "eant_TextElementSetTextStyle");
    case EANT_ELEMKEY_TEXTSTYLEBYSTYLE:
      eant_TextElementSetTextStyleByStyle(info, element, v.Pointer<Eant_Style>(0), &inner);
      return !inner || fail(10, "eant_TextElementSetTextStyleByStyle");
    case EANT_ELEMKEY_TEXTORIGIN:
      eant_TextElementSetOrigin(element, v.Double(0), v.Double(1), conversion, &inner);
      return !inner || fail(11, "eant_TextElementSetOrigin");
    case EANT_ELEMKEY_TEXTORIENTATION:
      eant_TextElementSetOrientation(element, v.Double(0), conversion, &inner);
      return !inner || fail(12, "eant_TextElementSetOrientation");
    case EANT_ELEMKEY_TEXTCOORDS:
      eant_TextElementSetCoords(element, v.Int(0), v.Pointer<const Efga_CoordinateBlock>(1), conversion, &inner);
      return !inner || fail(13, "eant_TextElementSetCoords");
    case EANT_ELEMKEY_TEXTSCALE:
      eant_TextElementSetScale(element, v.Double(0), conversion, &inner);
      return !inner || fail(14, "eant_TextElementSetScale");
    case EANT_ELEMKEY_TEXTALIGNMENT:
      eant_TextElementSetAlignment(element, v.Int(0), v.Int(1), &inner);
      return !inner || fail(15, "eant_TextElementSetAlignment");
    case EANT_ELEMKEY_TEXT: {
      UnicodePtr wide(estr_Ascii2Unicode(v.Pointer<const char>(1)));
      // A null string is a legal value and is passed on as null. Only a null result for text that
      // was given means that memory ran out.
      if (v.Pointer<const char>(1) && !wide) {
        lower::Report(err, reporter, 16, "Error allocating text");
        return false;
      }
      eant_TextElementSetText(element, v.Int(0), wide.get(), &inner);
      return !inner || fail(16, "eant_TextElementSetText");
    }
    default: // EANT_ELEMKEY_UCTEXT
      eant_TextElementSetText(element, v.Int(0), v.Pointer<const char16_t>(1), &inner);
      return !inner || fail(16, "eant_TextElementSetText");
    }
  });
  // Reached after a failed keyword as well, because the callback returns false instead of leaving
  // the function, so va_start and va_end stay paired.
  va_end(ap);
  if (element::FinishSetValues(reporter, info, element, conversion, ended, moved, 18, err)) return element;
  // A caller's element is returned even after a failure, so err has to be checked. Only an element
  // made by this call is freed and turned into null.
  if (!made) return element;
  eant_TextElementFree(&made);
  return nullptr;
} TAVIRON_GUARD(err, nullptr)

void eant_TextElementSetTextStyle(Eant_AnnotationInfo *info, Eant_Element *element, int32_t number,
                                  Eerr_ErrorReport **err) try {
  lower::Clear(err);
  TextV::SetStyle(__func__, info, element, number, "Invalid input text", err);
} TAVIRON_GUARD_VOID(err)

void eant_TextElementSetTextStyleByStyle(Eant_AnnotationInfo *info, Eant_Element *element, Eant_Style *style,
                                         Eerr_ErrorReport **err) try {
  lower::Clear(err);
  TextV::SetStyleByStyle(__func__, info, element, style, err);
} TAVIRON_GUARD_VOID(err)

void eant_TextElementSetAlignment(Eant_Element *element, int32_t xalign, int32_t yalign, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_TextElementSetAlignment";
  lower::Clear(err);
  Eant_Text *text = ForSetting(reporter, element, "Invalid input text", err);
  if (!text) return;
  lower::CalleeReport inner;
  // The alignment record is made on first use; until then a text counts as centred.
  if (!text->alignment && !(text->alignment = eevg_AlignCreate(&inner)))
    return lower::ReportCallee(err, inner, reporter, 4, "eevg_AlignCreate");
  // The two values are stored as given, without a range check, and the element's box is not
  // recomputed here. eant_TextElementFlip recomputes it after its own call.
  text->alignment->xalign = xalign;
  text->alignment->yalign = yalign;
} TAVIRON_GUARD_VOID(err)

void eant_TextElementSetText(Eant_Element *element, int32_t source, const char16_t *string,
                             Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_TextElementSetText";
  lower::Clear(err);
  Eant_Text *text = ForSetting(reporter, element, "Invalid input text", err);
  if (!text) return;
  lower::CalleeReport inner;
  if (!text->text && !(text->text = eant_TextDataCreate(&inner)))
    return lower::ReportCallee(err, inner, reporter, 4, "eant_TextDataCreate");
  // A layer's texts are parsed by the layer's smart-data check.
  eant_TextDataSetWithParseFlag(text->text, source, string, element->antInfo ? 0 : 1, &inner);
  if (inner) lower::ReportCallee(err, inner, reporter, 5, "eant_TextDataSetWithParseFlag");
} TAVIRON_GUARD_VOID(err)

void eant_TextElementSetTextStyleHeightAndScaleUnitsByStyle(Eant_AnnotationInfo *info, Eant_Element *element,
                                                            Eant_Style *style, double height,
                                                            Eant_CoordDefinition *units,
                                                            Eant_CoordSysConversion *conversion,
                                                            Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_TextElementSetTextStyleHeightAndScaleUnitsByStyle";
  lower::Clear(err);
  // Tested first because the fields of units are read while the argument list below is being
  // built.
  if (!units) return lower::Report(err, reporter, 1, "Invalide input textHeightScaleUnits");
  lower::CalleeReport inner;
  eant_TextElementSetValues(info, element, conversion, &inner, EANT_ELEMKEY_SCALEUNITS, units->coordSys,
                            taviron::eant::Text(units->units), EANT_ELEMKEY_TEXTSTYLEBYSTYLE, style, EANT_ELEMKEY_TEXTSCALE, height,
                            EANT_ELEMKEY_END);
  if (inner) lower::ReportCallee(err, inner, reporter, 2, "eant_TextElementSetValues");
} TAVIRON_GUARD_VOID(err)

void eant_TextElementSetTextStyleAndHeightByStyle(Eant_AnnotationInfo *info, Eant_Element *element,
                                                  Eant_Style *style, double height, const char *units,
                                                  Eant_CoordSysConversion *conversion, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_TextElementSetTextStyleAndHeightByStyle";
  lower::Clear(err);
  lower::CalleeReport inner;
  // A temporary definition in output units. It is freed before inner is examined, so the failure
  // path releases it as well.
  Eant_CoordDefinition *definition = eant_CoordDefinitionSetValues(nullptr, EEVG_OUTPUT, units, &inner);
  if (!definition) return lower::ReportCallee(err, inner, reporter, 1, "eant_CoordDefinitionSetValues");
  eant_TextElementSetTextStyleHeightAndScaleUnitsByStyle(info, element, style, height, definition, conversion,
                                                         &inner);
  eant_CoordDefinitionFree(&definition);
  if (inner) lower::ReportCallee(err, inner, reporter, 2, "eant_TextElementSetTextStyleHeightAndScaleUnitsByStyle");
} TAVIRON_GUARD_VOID(err)

int32_t eant_TextElementGetStyle(Eant_Element *element, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  return TextV::GetStyle(__func__, element, err);
} TAVIRON_GUARD(err, -1)

Eevg_Align *eant_TextElementGetAlignment(Eant_Element *element, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_TextElementGetAlignment";
  lower::Clear(err);
  Eant_Text *text = Checked(reporter, element, "Invalid input element", "Input element is not text",
                            "Input element does not contain text info", err);
  if (!text) return nullptr;
  lower::CalleeReport inner;
  // The caller gets a copy to free, not the element's own record. A text without an alignment
  // gives a copy of the centred default, so null always means failure.
  Eevg_Align *copy = eevg_AlignCopy(text->alignment ? text->alignment : &kCentred, nullptr, &inner);
  if (!copy) lower::ReportCallee(err, inner, reporter, 4, "eevg_AlignCopy");
  return copy;
} TAVIRON_GUARD(err, nullptr)

char16_t *eant_TextGetUCTextString(Eant_Element *element, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // The UTF-16 getters report under the names of their 8-bit counterparts, so a report naming
  // eant_TextGetTextString can come from either one.
  return TextString("eant_TextGetTextString", element, false, err);
} TAVIRON_GUARD(err, nullptr)

char16_t *eant_TextGetEvaluatedUCTextString(Eant_Element *element, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  return TextString("eant_TextGetEvaluatedTextString", element, true, err);
} TAVIRON_GUARD(err, nullptr)

char *eant_TextGetTextString(Eant_Element *element, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // Narrowed frees the UTF-16 string. If TextString fails, Narrowed gets null and returns at once,
  // which keeps the report already in err.
  return Narrowed(TextString(__func__, element, false, err), __func__, err);
} TAVIRON_GUARD(err, nullptr)

char *eant_TextGetEvaluatedTextString(Eant_Element *element, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  return Narrowed(TextString(__func__, element, true, err), __func__, err);
} TAVIRON_GUARD(err, nullptr)

int32_t eant_TextElementCheckForSmartData(Eant_Element *element, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_TextElementCheckForSmartData";
  lower::Clear(err);
  Eant_Text *text = Checked(reporter, element, "Invalid input Eant_Element", "Input element is not a text",
                            "Invalid text info", err);
  if (!text) return 0;
  lower::CalleeReport inner;
  const int32_t found = eant_TextDataCheckForSmartData(text->text, &inner);
  if (inner) lower::ReportCallee(err, inner, reporter, 4, "eant_TextDataCheckForSmartData");
  // The result is forced to 0 after a failure, so a value from a check that did not finish is not
  // mistaken for a finding.
  return inner ? 0 : found;
} TAVIRON_GUARD(err, 0)

// ---- Slots shared with the vertex types ----

Eant_Element *eant_TextElementCopy(Eant_Element *source, Eant_Element *target, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  return TextV::ElementCopy(__func__, source, target, err);
} TAVIRON_GUARD(err, nullptr)

void eant_TextElementPrint(Eant_Element *element, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_TextElementPrint";
  lower::Clear(err);
  if (!TextV::Check(reporter, element, "Invalid input Eant_Element", true, err)) return;
  lower::CalleeReport inner;
  eant_ElementPrint(element, &inner);
  if (inner) return lower::ReportCallee(err, inner, reporter, 3, "eant_ElementPrint");
  eant_TextPrint(TextV::RecordOf(element), &inner);
  if (inner) lower::ReportCallee(err, inner, reporter, 4, "eant_TextPrint");
} TAVIRON_GUARD_VOID(err)

void eant_TextElementWrite(Eant_FileIO *fileIO, const char *nodePath, int32_t position, Eant_Element *element,
                           Eerr_ErrorReport **err) try {
  lower::Clear(err);
  TextV::ElementWrite(__func__, fileIO, nodePath, position, element, err);
} TAVIRON_GUARD_VOID(err)

void eant_TextElementRead(Eant_AnnotationInfo *, Eant_FileIO *fileIO, Eant_Element *element,
                          Eerr_ErrorReport **err) try {
  lower::Clear(err);
  TextV::ElementRead(__func__, fileIO, element, err);
} TAVIRON_GUARD_VOID(err)

void eant_TextElementCopyStyleBetweenLibs(Eant_Element *element, Eant_StyleLibrary *from, Eant_StyleLibrary *to,
                                          Eerr_ErrorReport **err) try {
  lower::Clear(err);
  TextV::CopyStyleBetweenLibs(__func__, element, from, to, err);
} TAVIRON_GUARD_VOID(err)

void eant_TextElementReplaceValues(Eant_Element *source, Eant_Element *target, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  TextV::ReplaceValues(__func__, source, target, err);
} TAVIRON_GUARD_VOID(err)

void eant_TextElementIncrementCount(Eant_Element *element, Eant_ElementInfo *counts, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  TextV::IncrementCount(__func__, element, counts, err);
} TAVIRON_GUARD_VOID(err)

const char *eant_TextElementGetTypeString(Eant_Element *element, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  return TextV::TypeString(__func__, element, err);
} TAVIRON_GUARD(err, nullptr)

// Texts are left out of the flips of a selection (the flip slot still acts when called).
int32_t eant_TextElementCanBeFlipped(Eant_Element *element, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // The outcome of the check is ignored on purpose: the answer is 0 either way, and the call is
  // there for the report on a bad element.
  TextV::Check(__func__, element, "Invalid input Eant_Element", true, err);
  return 0;
} TAVIRON_GUARD(err, 0)

void eant_TextElementSelectTextStyle(Eant_AnnotationInfo *info, Eant_Element *element, Eant_CoordSysConversion *,
                                     Eant_StyleUpdateFunction update, void *updateData, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  TextV::SelectStyle(__func__, info, element, false, update, updateData, err);
} TAVIRON_GUARD_VOID(err)

int32_t eant_TextElementSelectTextStyleOnly(Eant_AnnotationInfo *info, Eant_Element *element,
                                            Eant_CoordSysConversion *, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  return TextV::SelectStyle(__func__, info, element, true, nullptr, nullptr, err);
} TAVIRON_GUARD(err, 0)


// ---- Geometry ----

Eevg_Coord *eant_TextGetUnXFormedLocationData(Eant_Element *element, Eant_CoordSysConversion *conversion,
                                              double *orientation, double *height, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_TextGetUnXFormedLocationData";
  lower::Clear(err);
  Eant_Text *text = Checked(reporter, element, "Invalid element", "Input element is not an text", "Invalid text info", err);
  if (!text) return nullptr;
  lower::CalleeReport inner;
  // The stored height is a number in the element's scale units, which the conversion turns into
  // the size used in map space. eant_GetTextLocationData undoes this with
  // eant_CoordSysConversionInvScaleY.
  const double h = eant_CoordSysConversionScaleY(conversion, element->scaleUnits, text->scale, &inner);
  if (inner) {
    lower::ReportCallee(err, inner, reporter, 4, "eant_CoordSysConversionScaleY");
    return nullptr;
  }
  // A text laid along a polyline has no origin, so null without a report is a valid result.
  // Callers therefore test inner and not the pointer.
  Eevg_Coord *origin = nullptr;
  if (text->origin &&
      !(origin = eant_CoordSysConversionTranslateCoord(conversion, element->positionUnits, text->origin, &inner))) {
    lower::ReportCallee(err, inner, reporter, 5, "eant_CoordSysConversionTranslateCoord");
    return nullptr;
  }
  // The outputs are written only once both conversions have succeeded, so a failure leaves the
  // caller's variables as they were. Either pointer may be null.
  if (orientation) *orientation = text->orientation;
  if (height) *height = h;
  return origin;
} TAVIRON_GUARD(err, nullptr)

Eevg_Coord *eant_GetTextMapLocationData(Eant_Element *element, _exfr_XForm *xform,
                                        Eant_CoordSysConversion *conversion, double *angle, double *height,
                                        Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_GetTextMapLocationData";
  lower::Clear(err);
  lower::CalleeReport inner;
  double a = 0, h = 0;
  CoordPtr origin(eant_TextGetUnXFormedLocationData(element, conversion, &a, &h, &inner));
  if (inner) {
    lower::ReportCallee(err, inner, reporter, 1, "eant_TextGetUnXFormedLocationData");
    return nullptr;
  }
  // The frame of the text: a unit of height along the turned y axis. A text of height 0 is
  // carried with a unit frame, so that its angle survives.
  lower::PolynomialPtr frame(
      eant_AffinePolynomialCreate(origin.get(), a, h != 0.0 ? h : 1.0, h != 0.0 ? h : 1.0, &inner));
  if (!frame) {
    lower::ReportCallee(err, inner, reporter, 2, "eant_AffinePolynomialCreate");
    return nullptr;
  }
  // Angle, height and position are carried together as one small affine frame, so a rotation,
  // scale or shift in the transform reaches all three at once instead of being worked out
  // separately.
  const lower::PolynomialPtr carried =
      element::CarryFrameToMap(reporter, 3, element, xform, frame.get(), err);
  if (!carried) return nullptr;
  double angleOut = 0, length = 0;
  AngleAndLength(carried.get(), angleOut, length);
  if (angle) *angle = angleOut;
  // With a height of 10 and a transform that doubles sizes, the carried axis is 20 long and 20 is
  // returned. With a height of 0 the unit frame comes out 2 long, but 0 is returned, so an unsized
  // text does not gain a size.
  if (height) *height = h != 0.0 ? length : 0.0;
  if (origin) {
    // The constant terms of the carried frame are where its origin landed, so they are the text's
    // position in map space. Without an origin there is nothing to update and null is returned.
    origin->x = Constant(carried.get(), 0);
    origin->y = Constant(carried.get(), 1);
  }
  return origin.release();
} TAVIRON_GUARD(err, nullptr)

Eevg_Coord *eant_GetTextEevgLocationData(Eant_Element *element, _exfr_XForm *xform,
                                         Eant_CoordSysConversion *conversion, Eevg_TextStyle *style,
                                         Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_GetTextEevgLocationData";
  lower::Clear(err);
  if (!style) {
    lower::Report(err, reporter, 1, "Invalid input textStyle");
    return nullptr;
  }
  lower::CalleeReport inner;
  double angle = 0, height = 0;
  Eevg_Coord *origin = eant_GetTextMapLocationData(element, xform, conversion, &angle, &height, &inner);
  if (inner) {
    lower::ReportCallee(err, inner, reporter, 2, "eant_GetTextMapLocationData");
    return nullptr;
  }
  // The map height and angle are written into the caller's style, because the renderer reads them
  // from there and not from the element. Both are set only after success, so a failed call leaves
  // the style unchanged.
  style->textHeight = height;
  style->textAngle = angle;
  return origin;
} TAVIRON_GUARD(err, nullptr)

Efga_CoordinateBlock *eant_TextGetMapCoords(Eant_Element *element, _exfr_XForm *xform,
                                            Eant_CoordSysConversion *conversion, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  return TextTraits::MapVectorData(element, xform, conversion, nullptr, err);
} TAVIRON_GUARD(err, nullptr)

Eevg_Coord *eant_GetTextLocationData(Eant_Element *element, _exfr_XForm *xform, Eant_CoordSysConversion *conversion,
                                     double *orientation, double *height, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_TextInvertMap";
  lower::Clear(err);
  lower::CalleeReport inner;
  double angle = 0, h = 0;
  CoordPtr origin(eant_GetTextMapLocationData(element, xform, conversion, &angle, &h, &inner));
  if (inner) {
    lower::ReportCallee(err, inner, "eant_GetTextLocationData", 1, "eant_GetTextMapLocationData");
    return nullptr;
  }
  // The map values go back into the element's own units. The round trip is what applies the
  // element's transform: the result is the numbers the element would store if its transform were
  // reset.
  const double own = eant_CoordSysConversionInvScaleY(conversion, element->scaleUnits, h, &inner);
  if (inner) {
    lower::ReportCallee(err, inner, reporter, 1, "eant_CoordSysConversionInvScaleY");
    return nullptr;
  }
  CoordPtr back;
  // The comma expression stores the converted coordinate in back and then tests it. A text without
  // an origin skips the conversion and gives null with no report.
  if (origin &&
      !(back.reset(eant_CoordSysConversionInvTranslateCoord(conversion, element->positionUnits, origin.get(), &inner)),
        back)) {
    lower::ReportCallee(err, inner, reporter, 2, "eant_CoordSysConversionInvTranslateCoord");
    return nullptr;
  }
  if (orientation) *orientation = angle;
  if (height) *height = own;
  return back.release();
} TAVIRON_GUARD(err, nullptr)

Efga_CoordinateBlock *eant_TextGetCoords(Eant_Element *element, _exfr_XForm *xform,
                                         Eant_CoordSysConversion *conversion, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  lower::CalleeReport inner;
  lower::CoordBlockPtr block(eant_TextGetMapCoords(element, xform, conversion, &inner));
  if (!block) {
    lower::ReportCallee(err, inner, "eant_TextGetCoords", 1, "eant_TextGetMapCoords");
    return nullptr;
  }
  // The block is changed in place from map space to the element's position units, so it must be a
  // copy and not the element's own polyline.
  if (!TextV::ToElementUnits("eant_TextInvertMapCoords", 1, element, conversion, block.get(), err)) return nullptr;
  return block.release();
} TAVIRON_GUARD(err, nullptr)

void eant_TextElementSetLocationData(Eant_Element *element, const Eevg_Coord *origin, double orientation,
                                     double scale, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_TextElementSetLocationData";
  lower::Clear(err);
  Eant_Text *text = ForSetting(reporter, element, "Invalid input element", err);
  if (!text) return;
  lower::CalleeReport inner;
  // A null origin removes the stored one. That is how a text laid along a polyline is marked; hit
  // testing looks for exactly this state.
  if (origin) {
    Eevg_Coord *copy = eevg_CoordCopy(origin, text->origin, &inner);
    if (!copy) return lower::ReportCallee(err, inner, reporter, 4, "eevg_CoordCopy");
    text->origin = copy;
  } else {
    eevg_CoordFree(&text->origin);
  }
  text->orientation = orientation;
  text->scale = scale;
  // The matrix is reset because the values passed in are expected to have the old transform worked
  // into them. Values read straight from the record would lose that transform here.
  eant_ElementInitXformMatrix(element, &inner);
  if (inner) lower::ReportCallee(err, inner, reporter, 5, "eant_ElementInitXformMatrix");
} TAVIRON_GUARD_VOID(err)

void eant_TextElementSetLocationDataBoth(Eant_Element *element, const Eevg_Coord *origin, double orientation,
                                         double scale, int32_t source, const Efga_CoordinateBlock *block,
                                         Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_TextElementSetLocationDataBoth";
  lower::Clear(err);
  lower::CalleeReport inner;
  eant_TextElementSetLocationData(element, origin, orientation, scale, &inner);
  if (inner) return lower::ReportCallee(err, inner, reporter, 1, "eant_TextElementSetLocationData");
  // A null block means that the polyline is left alone, not that it is removed.
  if (!block) return;
  // The record can be used without a test: eant_TextElementSetLocationData succeeded, and it makes
  // the record when there is none.
  Eant_Text *text = TextV::RecordOf(element);
  if (!text->coords && !(text->coords = eant_VectorDataCreate(&inner)))
    return lower::ReportCallee(err, inner, reporter, 2, "eant_VectorDataCreate");
  eant_VectorDataSet(text->coords, source, block, &inner);
  if (inner) lower::ReportCallee(err, inner, reporter, 3, "eant_VectorDataSet");
} TAVIRON_GUARD_VOID(err)

} // extern "C"

namespace {

// The setters that bake the transform: the element-unit values read through the conversion, one
// of them changed, stored back with the transform reset.
enum class Change { Origin, Orientation, Scale, Coords };
void Bake(const char *reporter, Eant_Element *element, Change change, double a, double b, int32_t source,
          const Efga_CoordinateBlock *block, Eant_CoordSysConversion *conversion, Eerr_ErrorReport **err) {
  // Makes the record if needed, since eant_GetTextLocationData below refuses an element without
  // one and the polyline test further on reads it.
  if (!ForSetting(reporter, element, "Invalid input text", err)) return;
  lower::CalleeReport inner;
  double orientation = 0, height = 0;
  // With no outer transform only the element's own matrix is worked in. The values come back in
  // element units, so the one being changed can be overwritten directly by the caller's number.
  CoordPtr origin(eant_GetTextLocationData(element, nullptr, conversion, &orientation, &height, &inner));
  if (inner) return lower::ReportCallee(err, inner, reporter, 4, "eant_GetTextLocationData");
  if (change == Change::Origin) {
    // A text that has no origin yet gets one here, to be filled with the new position.
    if (!origin && !(origin.reset(eevg_CoordCreate(&inner)), origin))
      return lower::ReportCallee(err, inner, reporter, 5, "eevg_CoordCreate");
    origin->x = a;
    origin->y = b;
    eant_TextElementSetLocationData(element, origin.get(), orientation, height, &inner);
    if (inner) lower::ReportCallee(err, inner, reporter, 6, "eant_TextElementSetLocationData");
    return;
  }
  lower::CoordBlockPtr polyline;
  if (change == Change::Coords) {
    // A text set along a polyline takes its direction and place from the line, so the origin is
    // dropped and the angle set to 0. Only the height is carried over.
    origin.reset();
    orientation = 0.0;
  } else {
    // A text without a polyline keeps none.
    if (TextV::RecordOf(element)->coords) polyline.reset(eant_TextGetCoords(element, nullptr, conversion, &inner));
    inner.Drop();
    block = polyline.get();
    // The polyline read back is in element units and belongs to this call, so it is stored as a
    // local one whatever source the caller passed.
    source = EANT_LOCAL;
    (change == Change::Orientation ? orientation : height) = a;
  }
  eant_TextElementSetLocationDataBoth(element, origin.get(), orientation, height, source, block, &inner);
  if (inner) lower::ReportCallee(err, inner, reporter, 6, "eant_TextElementSetLocationDataBoth");
}

// The renderer text style a text is measured with: the numbered style of the library, or without a
// library a default one (the default font, filled with the default colour).
// False after a report; a style of number -1 is null without one.
bool MeasuringStyle(const char *reporter, Eint_InitToolkitData *toolkit, Eant_StyleLibrary *library,
                    const Eant_Text *text, Eant_CoordSysConversion *conversion, TextStylePtr &result,
                    Eerr_ErrorReport **err) {
  lower::CalleeReport inner;
  const Eevg_Align &align = text->alignment ? *text->alignment : kCentred;
  if (library) {
    result.reset(eant_GetTextStyle(toolkit, library, &align, text->textStyle, conversion, &inner));
    // Success is judged by the report alone, because a null style is a legal answer for style
    // number -1.
    if (!inner) return true;
    lower::ReportCallee(err, inner, reporter, 5, "eant_GetTextStyle");
    return false;
  }
  TextStylePtr style(eevg_TextStyleCreate(&inner));
  if (!style) {
    lower::ReportCallee(err, inner, reporter, 6, "eevg_TextStyleCreate");
    return false;
  }
  // The font name that comes with a new style is freed before it is replaced. The fill records
  // below are likewise hung on the style at once, so an early return frees whatever has been built
  // with it.
  emsc_HeapFree(style->fontName);
  if (!(style->fontName = estr_Duplicate("galaxy.otl"))) {
    lower::Report(err, reporter, 6, "Error duplicating fontName");
    return false;
  }
  if (!(style->charFillStyle = eevg_FillStyleCreate(&inner))) {
    lower::ReportCallee(err, inner, reporter, 7, "eevg_FillStyleCreate");
    return false;
  }
  style->charFillStyle->fill = 1;
  if (!(style->charFillStyle->pattern = eevg_FillPatternCreate(&inner))) {
    lower::ReportCallee(err, inner, reporter, 8, "eevg_FillPatternCreate");
    return false;
  }
  if (!(style->charFillStyle->pattern->color = eevg_ColorCreate(&inner))) {
    lower::ReportCallee(err, inner, reporter, 9, "eevg_ColorCreate");
    return false;
  }
  // The spacings of a text style's defaults: a new renderer style has none, and no text can be laid
  // out with a character extension of 0.
  style->textChSpace = 1.0;
  style->textChExt = 1.0;
  // With a library the alignment goes in through eant_GetTextStyle; here it has to be copied by
  // hand, or the box would be placed differently from the drawn text.
  style->yalign = align.yalign;
  style->xalign = align.xalign;
  result = std::move(style);
  return true;
}

} // namespace

extern "C" {

void eant_TextElementSetOrigin(Eant_Element *element, double x, double y, Eant_CoordSysConversion *conversion,
                               Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // The four setters differ only in the change they name. The arguments a change does not use are
  // passed as 0 or null, and the stored values are rewritten with the element's transform worked
  // in.
  Bake(__func__, element, Change::Origin, x, y, EANT_LOCAL, nullptr, conversion, err);
} TAVIRON_GUARD_VOID(err)

void eant_TextElementSetOrientation(Eant_Element *element, double angle, Eant_CoordSysConversion *conversion,
                                    Eerr_ErrorReport **err) try {
  lower::Clear(err);
  Bake(__func__, element, Change::Orientation, angle, 0, EANT_LOCAL, nullptr, conversion, err);
} TAVIRON_GUARD_VOID(err)

void eant_TextElementSetScale(Eant_Element *element, double height, Eant_CoordSysConversion *conversion,
                              Eerr_ErrorReport **err) try {
  lower::Clear(err);
  Bake(__func__, element, Change::Scale, height, 0, EANT_LOCAL, nullptr, conversion, err);
} TAVIRON_GUARD_VOID(err)

void eant_TextElementSetCoords(Eant_Element *element, int32_t source, const Efga_CoordinateBlock *block,
                               Eant_CoordSysConversion *conversion, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  Bake(__func__, element, Change::Coords, 0, 0, source, block, conversion, err);
} TAVIRON_GUARD_VOID(err)

void eant_TextElementReplaceCoords(Eant_Element *element, Eant_CoordSysConversion *conversion,
                                   const Egda_BaseData *points, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_TextElementReplaceCoords";
  lower::Clear(err);
  if (!element) return lower::Report(err, reporter, 1, "Invalid input element");
  lower::PointView given;
  // IsCoordinatePart also sets given to a view of the points, so it has to run, and succeed,
  // before the view is used below.
  if (!points || !points->origin || !IsCoordinatePart(*points, given))
    return lower::Report(err, reporter, 2, "Invalid input coordinates");
  lower::CalleeReport inner;
  lower::CoordBlockPtr block(efga_CoordBlockPtrCreate(1, &inner));
  // The matrix is attempted only if the block exists, so one null test covers both allocations.
  lower::MatrixPtr copy(
      block ? egda_BaseDataCreate(2, given.n, EGDA_TYPE_F64, EGDA_MATRIX, nullptr, &inner) : nullptr);
  if (!copy) return lower::ReportCallee(err, inner, reporter, 3, "efga_CoordBlockPtrCreate");
  const lower::PointView copied(*copy);
  // The points are copied because the conversion below changes the block in place while the
  // caller's matrix is const.
  for (int32_t c = 0; c < given.n; ++c) copied.Set(c, given.X(c), given.Y(c));
  block->parts[0] = copy.release();
  // The points given are in map space, while the element stores its polyline in its position
  // units.
  if (!TextV::ToElementUnits(reporter, 4, element, conversion, block.get(), err)) return;
  // The zero angle is written 0.0 because the keyword list reads a double from the variadic
  // arguments, and an integer 0 would be read wrongly. The block stays owned by this function and
  // is freed on return.
  eant_TextElementSetValues(element->antInfo, element, conversion, &inner, EANT_ELEMKEY_TEXTORIENTATION, 0.0,
                            EANT_ELEMKEY_TEXTCOORDS, EANT_LOCAL, block.get(), EANT_ELEMKEY_END);
  if (inner) lower::ReportCallee(err, inner, reporter, 5, "eant_TextElementSetValues");
} TAVIRON_GUARD_VOID(err)

void eant_TextElementRender(Eint_InitToolkitData *toolkit, Eant_StyleLibrary *styles, Eant_SymbolLibrary *symbols,
                            Eant_Criteria *, Eevg_Drawing *drawing, Eant_Element *element, _exfr_XForm *xform,
                            Eant_CoordSysConversion *conversion, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_TextElementRender";
  lower::Clear(err);
  Eant_Text *text = Checked(reporter, element, "Invalid element", "Input element is not text", "Invalid text info", err);
  if (!text) return;
  lower::CalleeReport inner;
  UnicodePtr string(eant_TextGetEvaluatedUCTextString(element, &inner));
  if (!string) return lower::ReportChained(err, inner, reporter, 4, "Error returned by eant_TextGetEvaluatedTextString");
  // The style is used through a bare pointer and is not freed here. Its height and angle are
  // overwritten for this text by the call that follows, so that call has to come before any
  // drawing.
  Eevg_TextStyle *style = eant_GetTextStyleForRenderingPtr(toolkit, drawing, styles, symbols,
                                                           text->alignment ? text->alignment : &kCentred,
                                                           text->textStyle, conversion, &inner);
  if (inner) return lower::ReportChained(err, inner, reporter, 5, "Error returned by eant_GetTextStyleForRenderingPtr");
  CoordPtr origin(eant_GetTextEevgLocationData(element, xform, conversion, style, &inner));
  if (inner) return lower::ReportChained(err, inner, reporter, 6, "Error returned by eant_GetTextEevgLocationData");
  lower::CoordBlockPtr polyline;
  // A polyline takes precedence over an origin; eant_TextElementBboxCalculateWithDrawingNoSave
  // makes the same choice, which keeps the box in step with the drawing.
  if (text->coords) {
    polyline.reset(eant_TextGetMapCoords(element, xform, conversion, &inner));
    if (!polyline) return lower::ReportChained(err, inner, reporter, 7, "Error returned by eant_TextGetMapCoords");
    eevg_DrawTextOnPolyLineUC(drawing, style, polyline.get(), string.get(), &inner);
    if (inner) return lower::ReportChained(err, inner, reporter, 8, "Error returned by eevg_DrawUCTextOnPolyLine");
  } else {
    eevg_DrawTextUC(drawing, style, origin.get(), string.get(), &inner);
    if (inner) return lower::ReportChained(err, inner, reporter, 9, "Error returned by eevg_DrawUCText");
  }
  // Only the presence of the variable counts, so setting it to 0 turns the print on as well.
  if (std::getenv("NORIX_TEXT_COORDINATE_DEBUG"))
    PrintCoordinates(reporter, drawing, style, origin.get(), polyline.get(), string.get(), err);
} TAVIRON_GUARD_VOID(err)

Egda_BaseData *eant_TextElementBboxCalculateWithDrawingNoSave(Eant_Element *element, _exfr_XForm *xform,
                                                              Eant_CoordSysConversion *conversion,
                                                              Eevg_Drawing *drawing, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_TextElementBboxCalculateWithDrawingNoSave";
  lower::Clear(err);
  if (!element) {
    lower::Report(err, reporter, 1, "Invalid element");
    return nullptr;
  }
  Eint_InitToolkitData *toolkit = eint_GetInit();
  Eant_StyleLibrary *library = nullptr;
  // A drawing passed in is used first. Otherwise the layer supplies it, or the conversion for an
  // element outside a layer. The style library comes from the layer or from the element's symbol
  // library, and may be null.
  if (Eant_AnnotationInfo *info = element->antInfo) {
    if (!drawing) drawing = info->fakeDrawing;
    library = info->styleLib;
  } else {
    if (!conversion) {
      lower::Report(err, reporter, 2, "Cannot obtain fakeDrawing from element antInfo or coordConvert");
      return nullptr;
    }
    if (!drawing) drawing = conversion->fakeDrawing;
    if (element->symbolLibrary) library = element->symbolLibrary->styleLibrary;
  }
  if (!drawing) {
    lower::Report(err, reporter, 3, "Invalid fakeDrawing");
    return nullptr;
  }
  lower::CalleeReport inner;
  UnicodePtr string(eant_TextGetEvaluatedUCTextString(element, &inner));
  if (!string) {
    lower::ReportCallee(err, inner, reporter, 4, "eant_TextGetEvaluatedUCTextString");
    return nullptr;
  }
  // No checks are repeated here: the string getter above has already refused a wrong element type
  // or a missing record.
  const Eant_Text *text = TextV::RecordOf(element);
  TextStylePtr style;
  if (!MeasuringStyle(reporter, toolkit, library, text, conversion, style, err)) return nullptr;
  // A null style, as style number -1 can give, ends here: eant_GetTextEevgLocationData refuses it
  // and the box calculation fails with code 10.
  CoordPtr origin(eant_GetTextEevgLocationData(element, xform, conversion, style.get(), &inner));
  if (inner) {
    lower::ReportCallee(err, inner, reporter, 10, "eant_GetTextEevgLocationData");
    return nullptr;
  }
  lower::MatrixPtr box(egda_BaseDataCreate(2, 4, EGDA_TYPE_F64, EGDA_MATRIX, nullptr, &inner));
  if (!box) {
    lower::ReportCallee(err, inner, reporter, 11, "efga_MatrixCreate");
    return nullptr;
  }
  if (text->coords) {
    lower::CoordBlockPtr polyline(eant_TextGetMapCoords(element, xform, conversion, &inner));
    if (!polyline) {
      lower::ReportChained(err, inner, reporter, 12, "Error returned by eant_TextGetMapCoords");
      return nullptr;
    }
    eevg_GetTextOnPolyLineBoundRectUC(drawing, style.get(), polyline.get(), string.get(), box.get(), &inner);
    if (inner) {
      lower::ReportChained(err, inner, reporter, 13, "Error returned by eevg_GetUCTextOnPolyLineBoundRect");
      return nullptr;
    }
  } else {
    eevg_GetTextBoundRectUC(drawing, style.get(), origin.get(), string.get(), box.get(), &inner);
    if (inner) {
      lower::ReportChained(err, inner, reporter, 14, "Error returned by eevg_GetUCTextBoundRect");
      return nullptr;
    }
  }
  // This adjustment is made only for an element that belongs to a layer; elsewhere the measured
  // box is returned as it is.
  if (element->antInfo) {
    eant_ModifyBboxByTextStyle(toolkit, library, text->textStyle, conversion, box.get(), &inner);
    if (inner) {
      lower::ReportCallee(err, inner, reporter, 15, "eant_ModifyBboxByTextStyle");
      return nullptr;
    }
  }
  return box.release();
} TAVIRON_GUARD(err, nullptr)

Egda_BaseData *eant_TextElementBboxCalculateNoSave(Eant_Element *element, _exfr_XForm *xform,
                                                   Eant_CoordSysConversion *conversion, Eerr_ErrorReport **err) try {
  // The null drawing makes the full version pick one from the layer or the conversion. That
  // version also clears err.
  return eant_TextElementBboxCalculateWithDrawingNoSave(element, xform, conversion, nullptr, err);
} TAVIRON_GUARD(err, nullptr)

int32_t eant_CoordInTextElement(Eint_InitToolkitData *, Eant_StyleLibrary *, Eant_SymbolLibrary *, Eant_Criteria *,
                                Eant_Element *element, _exfr_XForm *xform, Eant_CoordSysConversion *conversion,
                                Egda_BaseData *coord, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_CoordInTextElement";
  lower::Clear(err);
  if (!element) {
    lower::Report(err, reporter, 1, "Invalid input Eant_Element");
    return 0;
  }
  if (element->elmType != EANT_TEXT) {
    lower::Report(err, reporter, 2, "Input element is not a text");
    return 0;
  }
  lower::CalleeReport inner;
  // The first test uses the box stored in the element, so the answer is only as current as the
  // last time that box was computed.
  const int32_t inBox = eant_CoordInBoundingBox(element->bBox, element->xformMatrix, xform, coord, &inner);
  if (inner) {
    lower::ReportCallee(err, inner, reporter, 3, "eant_CoordInBoundingBox");
    return 0;
  }
  const Eant_Text *text = TextV::RecordOf(element);
  // The box decides alone for a text with an origin or without a polyline. For a text along a line
  // a point in the box needs a second test: the box of an L-shaped line also covers the empty
  // corner far from the characters.
  if (!text || !text->coords || text->origin || inBox != 1) return inBox;
  lower::CoordBlockPtr polyline(eant_TextGetMapCoords(element, xform, conversion, &inner));
  if (!polyline) {
    lower::ReportChained(err, inner, reporter, 4, "Error returned by eant_TextGetMapCoords");
    return 0;
  }
  double angle = 0, height = 0;
  CoordPtr origin(eant_GetTextMapLocationData(element, xform, conversion, &angle, &height, &inner));
  if (inner) {
    lower::ReportChained(err, inner, reporter, 5, "Error returned by eant_GetTextMapLocationData");
    return 0;
  }
  // The height in map space is handed over with the polyline, so how near the point must be
  // follows the size of the text.
  const int32_t near = evec_CoordNearPolyline(coord, polyline.get(), 0, height, &inner);
  if (inner) {
    lower::ReportChained(err, inner, reporter, 6, "Error returned by evec_CoordNearPolyline");
    return 0;
  }
  return near;
} TAVIRON_GUARD(err, 0)

void eant_TextElementUpdateInfo(Eant_Element *element, Eant_CoordSysConversion *conversion,
                                Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_TextElementUpdateInfo";
  lower::Clear(err);
  lower::CalleeReport inner;
  double orientation = 0, height = 0;
  // Reads the values with the element's transform applied; storing them again below resets the
  // matrix. The text stays where it was, but its record now holds the whole position.
  CoordPtr origin(eant_GetTextLocationData(element, nullptr, conversion, &orientation, &height, &inner));
  if (inner) return lower::ReportCallee(err, inner, reporter, 1, "eant_GetTextLocationData");
  lower::CoordBlockPtr polyline;
  if (TextV::RecordOf(element)->coords) polyline.reset(eant_TextGetCoords(element, nullptr, conversion, &inner));
  inner.Drop();
  eant_TextElementSetLocationDataBoth(element, origin.get(), orientation, height, EANT_LOCAL, polyline.get(), &inner);
  if (inner) lower::ReportCallee(err, inner, reporter, 2, "eant_TextElementSetLocationDataBoth");
} TAVIRON_GUARD_VOID(err)

void eant_TextElementConvertToMap(Eant_Element *element, Eant_CoordSysConversion *conversion,
                                  Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_TextElementConvertToMap";
  lower::Clear(err);
  if (!conversion) return lower::Report(err, reporter, 1, "Invalid input coordConvert");
  lower::CalleeReport inner;
  double angle = 0, height = 0;
  // The position, angle, height and polyline are all read in map space before the units change.
  // After the change the same stored numbers would be taken as map units and give a different
  // place and size.
  CoordPtr origin(eant_GetTextMapLocationData(element, nullptr, conversion, &angle, &height, &inner));
  if (inner) return lower::ReportCallee(err, inner, reporter, 2, "eant_GetTextMapLocationData");
  lower::CoordBlockPtr polyline;
  if (TextV::RecordOf(element)->coords) polyline.reset(eant_TextGetMapCoords(element, nullptr, conversion, &inner));
  inner.Drop();
  Eant_CoordDefinition *scale = eant_CoordDefinitionSetValues(element->scaleUnits, EEVG_MAP, conversion->mapUnits, &inner);
  if (!scale || inner)
    return lower::ReportChained(err, inner, reporter, 3, "Error returned from eant_CoordDefinitionSetValues for scaleUnits");
  // From here on the height is understood in map units, and after the next assignment the position
  // is too. The values read above are stored only when both definitions have been changed.
  element->scaleUnits = scale;
  Eant_CoordDefinition *position =
      eant_CoordDefinitionSetValues(element->positionUnits, EEVG_MAP, conversion->mapUnits, &inner);
  if (!position || inner)
    return lower::ReportChained(err, inner, reporter, 4,
                                "Error returned from eant_CoordDefinitionSetValues for positionUnits");
  element->positionUnits = position;
  eant_TextElementSetLocationDataBoth(element, origin.get(), angle, height, EANT_LOCAL, polyline.get(), &inner);
  if (inner) lower::ReportCallee(err, inner, reporter, 5, "eant_TextElementSetLocationDataBoth");
} TAVIRON_GUARD_VOID(err)

void eant_TextElementTransformMap(Eant_Element *element, _exfr_XForm *xform, Eant_CoordSysConversion *from,
                                  Eant_CoordSysConversion *to, const char *mapUnits, Eant_ProgressInfo *,
                                  Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_TextElementTransformMap";
  lower::Clear(err);
  if (!TextV::Check(reporter, element, "Invalid input Eant_Element", true, err)) return;
  lower::CalleeReport inner;
  const element::MapUnits mapped(element);
  // An element with neither its position nor its scale in map units keeps its stored values; just
  // its box is computed again under the new conversion.
  if (mapped.Any()) {
    double angle = 0, height = 0;
    CoordPtr origin(eant_GetTextMapLocationData(element, nullptr, from, &angle, &height, &inner));
    if (inner) return lower::ReportCallee(err, inner, reporter, 3, "eant_GetTextMapLocationData");
    // Starts as the height in the element's own units, with the element's matrix worked in. It
    // stays so unless the scale is in map units, when the carried height replaces it below.
    double ownHeight = eant_CoordSysConversionInvScaleY(from, element->scaleUnits, height, &inner);
    CoordPtr own;
    if (!inner && origin)
      own.reset(eant_CoordSysConversionInvTranslateCoord(from, element->positionUnits, origin.get(), &inner));
    if (inner) return lower::ReportCallee(err, inner, reporter, 3, "eant_GetTextLocationData");
    lower::CoordBlockPtr polyline;
    Eevg_Coord centre{0, 0};
    // A text along a line has no origin to place the frame on, so the centre of the line's box is
    // used: x from 0 to 10 and y from 0 to 4 give (5, 2). The place matters because a transform
    // may turn and scale differently from point to point.
    if (!origin) {
      polyline.reset(eant_TextGetMapCoords(element, nullptr, from, &inner));
      if (!polyline) return lower::ReportCallee(err, inner, reporter, 3, "eant_TextGetMapCoords");
      BoxPtr extent(evec_GetBboxFromCoordBlock(polyline.get(), nullptr, &inner));
      if (!extent || !IsBox(extent.get())) return lower::ReportCallee(err, inner, reporter, 4, "evec_GetBboxFromCoordBlock");
      centre = {(At(extent.get(), 0, 0) + At(extent.get(), 0, 1)) / 2, (At(extent.get(), 1, 0) + At(extent.get(), 1, 1)) / 2};
      // A polyline in map units is moved by the transform, in place. Otherwise it is only taken
      // back to the element's units, so its stored position does not follow the map.
      if (mapped.position) {
        if (!exfr_CoordBlockTransform(xform, polyline.get(), polyline.get(), &inner) || inner)
          return lower::ReportCallee(err, inner, reporter, 5, "exfr_CoordBlockTransform");
      } else if (!TextV::ToElementUnits(reporter, 5, element, from, polyline.get(), err)) {
        return;
      }
    }
    lower::PolynomialPtr frame(eant_AffinePolynomialCreate(origin ? origin.get() : &centre, angle,
                                                           height != 0.0 ? height : 1.0,
                                                           height != 0.0 ? height : 1.0, &inner));
    if (!frame) return lower::ReportCallee(err, inner, reporter, 8, "eant_AffinePolynomialCreate");
    const lower::PolynomialPtr carried = element::CarryFrame(reporter, 9, xform, frame.get(), err);
    if (!carried) return;
    double newAngle = 0, length = 0;
    AngleAndLength(carried.get(), newAngle, length);
    // The new position is taken only when positions are in map units. The angle is replaced in
    // both cases, since the map around the text may have turned.
    if (mapped.position && own) {
      own->x = Constant(carried.get(), 0);
      own->y = Constant(carried.get(), 1);
    }
    // With a height of 10 and a transform that triples sizes, the length is 30 and becomes the
    // stored height. A height of 0 stays 0, because the frame was then built with a unit length
    // only to carry the angle.
    if (mapped.scale) ownHeight = height != 0.0 ? length : 0.0;
    // The units are renamed only after the conversions above, which read the element's old units,
    // and before the values that belong to the new ones are stored.
    if (!mapped.Rename(reporter, 10, element, mapUnits, err)) return;
    eant_TextElementSetLocationDataBoth(element, own.get(), newAngle, ownHeight, EANT_LOCAL, polyline.get(), &inner);
    if (inner) return lower::ReportCallee(err, inner, reporter, 12, "eant_TextElementSetLocationDataBoth");
  }
  // The new conversion is used here, as the stored values now belong to the map it describes.
  eant_ElementBboxComputeAndReset(element, to, &inner);
  if (inner) lower::ReportCallee(err, inner, reporter, 13, "eant_ElementBboxComputeAndReset");
} TAVIRON_GUARD_VOID(err)

void eant_TextElementFlip(Eant_AnnotationInfo *info, Eant_Element *element, Eant_CoordSysConversion *conversion,
                          void *flipData, Efga_Polynomial *polynomial, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_TextElementFlip";
  lower::Clear(err);
  if (!flipData) return lower::Report(err, reporter, 1, "Invalid input flipData");
  int32_t words[3];
  // The flip data is three 32-bit integers in a row: two switches and a mode. Copying the bytes
  // avoids any demand on the alignment or type of the pointer.
  std::memcpy(words, flipData, sizeof words);
  const int32_t first = words[0], second = words[1], mode = words[2];
  // Mode 0 leaves before the modification is recorded, so such a call adds nothing to undo.
  if (mode == 0) return;
  lower::CalleeReport inner;
  // Recorded before the first change, so the state kept for undo is the one from before the flip.
  if (!RecordModification(reporter, 2, info, element, err)) return;
  double angle = 0, height = 0;
  CoordPtr origin(eant_GetTextLocationData(element, nullptr, conversion, &angle, &height, &inner));
  if (inner) return lower::ReportCallee(err, inner, reporter, 4, "eant_GetTextLocationData");
  Eant_Text *text = TextV::RecordOf(element);
  Eevg_Align align = text->alignment ? *text->alignment : kCentred;
  lower::CoordBlockPtr polyline;
  if (origin) {
    // The polynomial works in map space, so the origin is converted to the map, moved, and
    // converted back to the element's units.
    CoordPtr map(eant_CoordSysConversionTranslateCoord(conversion, element->positionUnits, origin.get(), &inner));
    if (!map) return lower::ReportCallee(err, inner, reporter, 9, "eant_CoordSysConversionTranslateCoord");
    if (!element::MapThroughPolynomial(*map, polynomial, reporter, 10, err)) return;
    origin.reset(eant_CoordSysConversionInvTranslateCoord(conversion, element->positionUnits, map.get(), &inner));
    if (!origin) return lower::ReportCallee(err, inner, reporter, 13, "eant_CoordSysConversionInvTranslateCoord");
    if (mode == 2) {
      // An angle of 0.5 becomes about 2.64 here when second is 1, and about 5.78 on the next step
      // when only first is 1. With both set it goes through 2.64 to about 3.64, which is half a
      // turn from the start.
      if (second == 1) angle = M_PI - angle;
      if (first == 1) angle = 2 * M_PI - angle;
      align.xalign = Mirrored(align.xalign);
    } else if (mode == 1) {
      // Mode 1 leaves the angle alone. The text moves to the other side of its anchor through the
      // alignment instead: an xalign of 0 becomes 2, and 1 stays.
      if (first == 1) align.xalign = Mirrored(align.xalign);
      if (second == 1) align.yalign = Mirrored(align.yalign);
    }
  } else if (text->coords) {
    polyline.reset(eant_TextGetMapCoords(element, nullptr, conversion, &inner));
    if (!polyline) return lower::ReportCallee(err, inner, reporter, 5, "eant_TextGetMapCoords");
    if (!efga_PolyTransCoordinateBlock(polyline.get(), polynomial, &inner) || inner)
      return lower::ReportCallee(err, inner, reporter, 6, "efga_PolyTransCoordinateBlock");
    if (!TextV::ToElementUnits(reporter, 7, element, conversion, polyline.get(), err)) return;
    // Mode 1 looks at the first switch and mode 2 at the second to decide whether the line has to
    // run the other way.
    if ((mode == 1 && first == 1) || (mode == 2 && second == 1)) {
      for (int32_t p = 0; p < polyline->count; ++p) {
        Egda_BaseData *part = polyline->parts[p];
        // Reverses the points within a part: with four columns, 0 swaps with 3 and 1 with 2. The
        // text follows the point order, so it now starts from the other end; mirroring xalign
        // afterwards keeps it at the same end of the line.
        for (int32_t i = 0, j = part->columns - 1; i < j; ++i, --j)
          for (int32_t r = 0; r < 2; ++r) std::swap(At(part, r, i), At(part, r, j));
      }
      align.xalign = Mirrored(align.xalign);
    }
  }
  eant_TextElementSetLocationDataBoth(element, origin.get(), angle, height, EANT_LOCAL, polyline.get(), &inner);
  if (inner) return lower::ReportCallee(err, inner, reporter, 14, "eant_TextElementSetLocationDataBoth");
  // An alignment is stored only if the text had one or the result is no longer centred, so
  // flipping a text that relies on the default does not give it an alignment record.
  if (text->alignment || align.xalign != kCentred.xalign || align.yalign != kCentred.yalign) {
    eant_TextElementSetAlignment(element, align.xalign, align.yalign, &inner);
    if (inner) return lower::ReportCallee(err, inner, reporter, 14, "eant_TextElementSetAlignment");
  }
  // Has to follow both the location and the alignment, since the box depends on the two.
  eant_ElementBboxComputeAndReset(element, conversion, &inner);
  if (inner) return lower::ReportCallee(err, inner, reporter, 15, "eant_ElementBboxComputeAndReset");
  // Without a layer's information the flip is complete at this point, and the closing step that
  // needs it is left out.
  if (!info) return;
  FinishFlip(reporter, 16, info, element, err);
} TAVIRON_GUARD_VOID(err)

} // extern "C"
