// The import of legacy annotation files into annotation of today's model: the record tree walk,
// the conversion of each record, the geometry of legacy elements, the external style library and
// the legacy symbol file.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <string>
#include <utility>

#include "eant_7x.h"
#include "eant_7x_internal.h"
#include "eant_coord.h"
#include "eant_group.h"
#include "eant_init.h"
#include "eant_shape.h"
#include "eant_style.h"
#include "eant_symbol.h"
#include "eant_text.h"
#include "eant_vertex.h"
#include "eevg.h"
#include "egda_points.h"
#include "emet.h"
#include "emsc.h"
#include "eprj.h"
#include "esmg.h"
#include "estr.h"
#include "inside_folder.h"
#include "internal.h"
#include "owned_records.h"
#include "ownership.h"

namespace lower = taviron::lower;
using namespace taviron::eant7x;

namespace {

// Symbols nest their children: a walk goes this many levels deep at most.
constexpr int32_t kMaxDepth = 64;
// IsInterrupted recognises a cancel by this code together with the reporter name and the warning
// severity. Walk::Cancelled writes the same code, so both sides must go on using this constant.
constexpr int32_t kInterruptedCode = 5;
constexpr const char *kInterrupted = "Operation interrupted by user";

// An empty string gives "" here but null in the overload for Eprj_CharStr below, so callers of
// that one must be ready for null.
const char *Text(const Eant_CharStr &string) { return string.count > 0 && string.data ? string.data : ""; }
const char *Text(const Eprj_CharStr &string) { return string.count > 0 && string.data ? string.data : nullptr; }

// Tells the warning of a user's cancel from a real failure. The reporter name is compared as text
// and must stay equal to Walk::kWalk; if the two drift apart, a cancelled import is treated as
// failed and its elements are thrown away.
bool IsInterrupted(const Eerr_ErrorReport *report) {
  return report && report->severity == EERR_WARNING && report->code == kInterruptedCode &&
         std::strcmp(report->reporter, "eant_7xAntDataTo8") == 0;
}

// ---- The record conversions -------------------------------------------------------------------

// What one record conversion is given.
struct Conversion {
  Eant_7xAntFileInfo *state;
  Eant_AnnotationInfo *info;
  Eant_7xAntElement *element;
  Eant_StyleLibrary *base;
  Eerr_ErrorReport **err;
  // Copies of the record's matrix and corners, not views of it. The circle and text conversions
  // rewrite them in place, and CommonPart then works from the rewritten values.
  float matrix[6];
  float corners[8];
  const unsigned char *Data() const { return element->record.bytes + EANT_7X_DATA_OFFSET; }
  int32_t Implane() const { return ::Implane(element->record); }
};

constexpr const char *kReporter = "eant_7xAntElementTo8";

Eant_Element *Fail(Conversion &c, lower::CalleeReport &inner, int32_t code, const char *callee) {
  lower::ReportCallee(c.err, inner, kReporter, code, callee);
  return nullptr;
}

// Frees an element made here after a failure of its own part.
Eant_Element *FailElement(Conversion &c, Eant_Element *element, lower::CalleeReport &inner, int32_t code,
                          const char *message) {
  eant_ElementListFree(&element); // through its type: the element alone
  lower::ReportChained(c.err, inner, kReporter, code, "%s", message);
  return nullptr;
}

// Derives the units from the projection name: "State Plane" gives feet and "Geographic (Lat/Lon)"
// gives dd. A missing name or one not listed here counts as meters.
const char *UnitsOf(const char *projection) {
  if (!projection) return "meters";
  if (std::strcmp(projection, "State Plane") == 0) return "feet";
  if (std::strcmp(projection, "Geographic (Lat/Lon)") == 0) return "dd";
  if (std::strcmp(projection, "Other") == 0) return "other";
  return "meters";
}

// Fills the annotation's map information and header from the record and makes no element, so it
// returns null on success as well. The new objects replace the old ones at the very end; a failure
// on the way leaves the annotation with what it had before.
Eant_Element *Header(Conversion &c) {
  const Eant_7xAntRecord &r = c.element->record;
  Eint_InitToolkitData *toolkit = c.info->initToolkitData;
  const int32_t mapType = Field<int16_t>(r, EANT_7X_MAP_TYPE);
  lower::CalleeReport inner;
  lower::MapInfoPtr mapInfo;
  // Types 1 to 20 are looked up under their own number and type 100 under number 0. Type 99 gets
  // the name "Other" without a lookup, and type 0 leaves the annotation without map information,
  // which flips the sign of y in the geometry below.
  if ((mapType >= 1 && mapType <= 20) || mapType == 100) {
    mapInfo.reset(eprj_MapInfoCreate(&inner));
    if (!mapInfo) return Fail(c, inner, 3, "eprj_MapInfoCreate");
    if (!eprj_ProjName(toolkit, mapType == 100 ? 0 : mapType, &mapInfo->proName, &inner))
      return Fail(c, inner, 4, "eprj_ProjName");
  } else if (mapType == 99) {
    mapInfo.reset(eprj_MapInfoCreate(&inner));
    if (!mapInfo) return Fail(c, inner, 5, "eprj_MapInfoCreate");
    if (!eprj_CharStrCreate("Other", &mapInfo->proName, &inner)) return Fail(c, inner, 6, "eprj_CharStrCreate");
  } else if (mapType != 0) {
    lower::Report(c.err, kReporter, 7, "Invalid map type");
    return nullptr;
  }
  // The header's geometry depends on whether there is map information.
  Eprj_MapInfo *previous = std::exchange(c.info->mapInfo, mapInfo.release());
  // Puts the previous map information back and frees the one made here. It has to run on each
  // failure between the exchange above and the release of previous below.
  auto restore = [&]() {
    Eprj_MapInfo *made = std::exchange(c.info->mapInfo, previous);
    eprj_MapInfoFree(&made);
  };
  lower::Owned<Eant_AntHeader, eant_AntHeaderFree> header(eant_AntHeaderCreate(&inner));
  if (!header) return restore(), Fail(c, inner, 8, "eant_AntHeaderCreate");
  // A failed conversion leaves the header's transforms in place (and freed with it).
  Efga_Polynomial *transform = eant_7xXFormMatrixToPolynomial(c.info, c.matrix, header->xformMatrix, &inner);
  // The comma operator runs restore first and then returns the null of Fail.
  if (!transform) return restore(), Fail(c, inner, 9, "eant_7xXFormMatrixToPolynomial");
  header->xformMatrix = transform;
  Efga_Polynomial *inverse = efga_PolynomialInvert(transform, header->ixformMatrix, &inner);
  if (!inverse) return restore(), Fail(c, inner, 10, "efga_PolynomialInvert");
  header->ixformMatrix = inverse;
  Egda_BaseData *box = eant_7xBoundingBoxTo8(c.info, c.corners, &inner);
  if (!box) return restore(), Fail(c, inner, 11, "eant_7xBoundingBoxTo8");
  // The new box goes in before the old one is deleted, so the header does not point at freed data
  // in between.
  egda_BaseDataDelete(std::exchange(header->bBox, box), nullptr);
  char *description = eant_Convert7String2C(reinterpret_cast<const char *>(r.bytes + EANT_7X_DESC_AREA),
                                            EANT_7X_DESC_SIZE, &inner);
  if (!description) return restore(), Fail(c, inner, 12, "eant_Convert7String2C");
  const bool described = eant_CharStrCreate(description, &header->description, &inner) != nullptr;
  // Freed before the result is looked at, so that success and failure both release the converted
  // string.
  emsc_HeapFree(description);
  if (!described) return restore(), Fail(c, inner, 13, "eant_CharStrCreate");
  // The units follow from the projection name set above, so a header with map type 20 whose name
  // is not one of the special ones gets meters. Without map information there is nothing to hold
  // units.
  if (c.info->mapInfo &&
      !eprj_CharStrCreate(UnitsOf(Text(c.info->mapInfo->proName)), &c.info->mapInfo->units, &inner)) {
    lower::ReportChained(c.err, inner, kReporter, 14, "Error returned from eprj_CharStrCreate for units");
    restore();
    return nullptr;
  }
  // From here on nothing can fail, so the old map information may go. After this line restore must
  // not be called any more, because it would have nothing to go back to.
  eprj_MapInfoFree(&previous);
  Eant_AntHeader *old = std::exchange(c.info->antHead, header.release());
  eant_AntHeaderFree(&old);
  return nullptr;
}

// Builds the projection parameters from the record and the projection name that Header stored in
// mapInfo, so the header record has to be converted first. A zero zone, a zero spheroid, no name
// or the name "Other" means no parameters, and the annotation's old ones are freed.
Eant_Element *Projection(Conversion &c) {
  const Eant_7xAntRecord &r = c.element->record;
  const int32_t zone = Field<int16_t>(r, EANT_7X_MAP_ZONE), spheroid = Field<int16_t>(r, EANT_7X_MAP_SPHER);
  const char *name = c.info->mapInfo ? Text(c.info->mapInfo->proName) : nullptr;
  if (zone == 0 || spheroid == 0 || !name || std::strcmp(name, "Other") == 0) {
    eprj_ProParametersFree(&c.info->proParameters);
    return nullptr;
  }
  Eint_InitToolkitData *toolkit = c.info->initToolkitData;
  lower::CalleeReport inner;
  // Held by an owner until the last line, so a failure in any step below frees the half-filled
  // parameters and leaves those of the annotation as they were.
  lower::ProParametersPtr parameters(eprj_ProParametersCreate(&inner));
  if (!parameters) return Fail(c, inner, 17, "eprj_ProParametersCreate");
  parameters->proType = EPRJ_INTERNAL;
  if (!eprj_CharStrCopy(&c.info->mapInfo->proName, &parameters->proName, &inner))
    return Fail(c, inner, 18, "eprj_CharStrCopy");
  const Eprj_ProjectionEntry *entry = eprj_QueryByName(toolkit, name, &inner);
  if (!entry) return Fail(c, inner, 19, "eprj_QueryByName");
  parameters->proNumber = entry->number;
  parameters->proZone = zone;
  if (!eprj_DblArrayCreate(15, &parameters->proParams, &inner)) return Fail(c, inner, 20, "eprj_DblArrayCreate");
  // The array has 15 places: the spheroid number in place 0, nothing from the record in place 1,
  // and the 13 doubles of the record in places 2 to 14. For example, the double at byte offset
  // EANT_7X_PROJ_AREA + 16 (i = 2) lands in place 4.
  parameters->proParams.data[0] = spheroid;
  for (int32_t i = 0; i < 13; ++i) parameters->proParams.data[2 + i] = Field<double>(r, EANT_7X_PROJ_AREA + 8 * i);
  // For projection numbers 0 and 2 the spheroid lookup is skipped and proSpheroid stays as it was
  // created; the spheroid number is still in place 0 of the array.
  if (entry->number != 0 && entry->number != 2 &&
      !eprj_SpheroidByNum(toolkit, spheroid, &parameters->proSpheroid, &inner))
    return Fail(c, inner, 21, "eprj_SpheroidByNum");
  // The conversion writes into a second array, which replaces the first only when it succeeds.
  // Failure can show as a nonzero result or as a report, and in both cases the second array is
  // freed here, as no owner holds it.
  Eprj_DblArray radians{};
  if (eprj_GCTPProParams2Radians(entry->number, &parameters->proParams, &radians, 1, &inner) != 0 || inner) {
    emsc_HeapFree(radians.data);
    return Fail(c, inner, 22, "eprj_GCTPProParams2Radians");
  }
  // The exchange puts the converted array in place and returns the old one, whose data is then
  // freed.
  emsc_HeapFree(std::exchange(parameters->proParams, radians).data);
  eprj_ProParametersFree(&c.info->proParameters);
  c.info->proParameters = parameters.release();
  return nullptr;
}

// The colours go into the file state, from where eant_7xAntFileTo8 later hands the table to the
// symbol import. No element is made.
Eant_Element *ColorScheme(Conversion &c) {
  lower::CalleeReport inner;
  eant_7xColorSchemeTo8(c.state, &c.element->record, &inner);
  if (inner) return Fail(c, inner, 23, "eant_7xColorSchemeTo8");
  return nullptr;
}

// Reads the style library that the file names, so that later elements can look up their styles
// through the file state. It returns null on success too, as it makes no element.
Eant_Element *StyleLibrary(Conversion &c) {
  const Eant_7xAntRecord &r = c.element->record;
  lower::CalleeReport inner;
  char *name = eant_Convert7String2C(reinterpret_cast<const char *>(r.bytes + EANT_7X_STYNAMEAREA),
                                     EANT_7X_STYNAME_SIZE, &inner);
  if (!name) return Fail(c, inner, 29, "eant_Convert7String2C");
  // The cast to unsigned char is needed because tolower is undefined for negative values, which
  // plain char can hold for characters above 127.
  for (char *at = name; *at; ++at) *at = static_cast<char>(std::tolower(static_cast<unsigned char>(*at)));
  // The file names its style library by a name inside the current folder.
  std::string path;
  // An empty name skips this check and is handed on as it is. The message shows at most 200
  // characters of the name.
  if (*name && !lower::PathInside("", name, lower::Links::Follow, path)) {
    lower::Report(c.err, kReporter, 60, "The style library %.200s named by the file lies outside the current folder",
                  name);
    emsc_HeapFree(name);
    return nullptr;
  }
  Eant_StyleLibrary *read = eant_7xAntStyleLibTo8(name, c.state, c.base, &inner);
  emsc_HeapFree(name);
  if (!read) return Fail(c, inner, 30, "eant_7xAntStyleLibTo8");
  // Without a base library the styles were read into a library of the read's own making, which
  // nobody holds: it goes (the file state's tables are filled all the same).
  if (read != c.base) eant_StyleLibraryFree(&read);
  // Set after the library was read without failure, so a failed read leaves the old line units in
  // the state.
  if (c.state) c.state->lineUnits = Field<int16_t>(r, EANT_7X_LINE_UNITS);
  return nullptr;
}

// One instance per record type that has no place in the tree, each with its own code and message.
// A string literal cannot be a template argument, which is why the messages are named arrays at
// namespace scope further down.
template <int32_t kCode, const char *kMessage> Eant_Element *Unexpected(Conversion &c) {
  lower::Report(c.err, kReporter, kCode, "%s", kMessage);
  return nullptr;
}

// The style of an element; a failed conversion leaves style 0 and its report is dropped.
int32_t LineStyleOf(Conversion &c) {
  lower::CalleeReport dropped;
  // A negative number is the sign of failure; the callee's report goes with the local variable, so
  // an unreadable style does not stop the import of the element.
  const int32_t number = eant_7xLineStyleTo8(c.state, c.info, c.base, c.Implane(), c.Data(), &dropped);
  return number < 0 ? 0 : number;
}
int32_t FillStyleOf(Conversion &c, bool filled) {
  lower::CalleeReport dropped;
  // Unlike the line and text styles, this call is not given the base library. The filled flag is
  // the one thing that separates filled from unfilled polygons and circles.
  const int32_t number = eant_7xFillStyleTo8(c.state, c.info, c.Implane(), filled ? 1 : 0, c.Data(), &dropped);
  return number < 0 ? 0 : number;
}
int32_t TextStyleOf(Conversion &c) {
  lower::CalleeReport dropped;
  // Same rule as for line styles: a negative result becomes style 0 and the import goes on.
  const int32_t number = eant_7xTextStyleTo8(c.state, c.info, c.base, c.Implane(), c.Data(), &dropped);
  return number < 0 ? 0 : number;
}

// The vertex elements: an element of the type with vector data and a style.
struct VertexCodes {
  // Report codes for a failure to create the element and a failure to copy its coordinates,
  // matched by the two messages below.
  int32_t create, data;
  const char *createMessage, *dataMessage;
};

// Shared by polygons, polylines and points. The two member pointers say which fields of the record
// take the coordinates and the style, and Record must be the type that create puts into
// element->info, because the cast below is not checked. The style number is an argument, so the
// style has been converted before the element exists.
template <class Record>
Eant_Element *Vertex(Conversion &c, Eant_Element *(*create)(Eant_AnnotationInfo *, Eerr_ErrorReport **),
                     const VertexCodes &codes, Eant_VectorData *Record::*coords, int32_t Record::*style,
                     int32_t number) {
  lower::CalleeReport inner;
  Eant_Element *element = create(c.info, &inner);
  if (!element) {
    lower::ReportChained(c.err, inner, kReporter, codes.create, "%s", codes.createMessage);
    return nullptr;
  }
  Eant_VectorData *data = eant_CopyElmbuf2VectorData(c.info, c.element->floats, c.element->floatCount, &inner);
  if (!data) return FailElement(c, element, inner, codes.data, codes.dataMessage);
  auto *record = static_cast<Record *>(element->info);
  // The element comes with vector data of its own, or null, in this field; it is released before
  // the copy takes its place and the element becomes the owner of the copy.
  eant_VectorDataFree(&(record->*coords));
  record->*coords = data;
  record->*style = number;
  return element;
}

// Makes the same kind of element as UnfilledPolygon; only the flag given to FillStyleOf and the
// report texts differ.
Eant_Element *FilledPolygon(Conversion &c) {
  return Vertex(c, eant_PolygonElementCreate,
                {31, 32, "Error returned from eant_PolygonElementCreate for filled polygon",
                 "Error returned from eant_CopyElmbuf2VectorData for filled polygon"},
                &Eant_Polygon::coords, &Eant_Polygon::fillStyle, FillStyleOf(c, true));
}
// Becomes a polyline. A record with several parts gives one element whose vector data has one
// block per part.
Eant_Element *Vectors(Conversion &c) {
  return Vertex(c, eant_PolylineElementCreate,
                {33, 34, "Error returned from eant_PolylineElementCreate",
                 "Error returned from eant_CopyElmbuf2VectorData for vectors"},
                &Eant_Polyline::coords, &Eant_Polyline::lineStyle, LineStyleOf(c));
}
// The cells become a point element, drawn with a line style since points have no fill here.
Eant_Element *GridCells(Conversion &c) {
  return Vertex(c, eant_PointElementCreate,
                {35, 36, "Error returned from eant_PointElementCreate",
                 "Error returned from eant_CopyElmbuf2VectorData for grid cells"},
                &Eant_Point::coord, &Eant_Point::lineStyle, LineStyleOf(c));
}
Eant_Element *UnfilledPolygon(Conversion &c) {
  return Vertex(c, eant_PolygonElementCreate,
                {37, 38, "Error returned from eant_PolygonElementCreate for unfilled polygon",
                 "Error returned from eant_CopyElmbuf2VectorData for unfilled polygon"},
                &Eant_Polygon::coords, &Eant_Polygon::fillStyle, FillStyleOf(c, false));
}

// Both circles become ellipses. A failure of the shape step is reported under createCode + 1, so
// 40 is followed by 41 and 42 by 43; the codes in kRecordKinds and TextElement have to keep clear
// of these.
Eant_Element *Circle(Conversion &c, bool filled, int32_t createCode, const char *createMessage, const char *shapeMessage) {
  lower::CalleeReport inner;
  Eant_Element *element = eant_EllipseElementCreate(c.info, &inner);
  if (!element) {
    lower::ReportChained(c.err, inner, kReporter, createCode, "%s", createMessage);
    return nullptr;
  }
  // Moves position, angle and radius out of c.matrix into the ellipse and leaves the identity
  // behind. CommonPart then stores that identity as the element's transform, so the radius is not
  // applied a second time.
  eant_7xXFormMatrixToEllipse(c.info, element, c.matrix, c.corners, &inner);
  if (inner) return FailElement(c, element, inner, createCode + 1, shapeMessage);
  static_cast<Eant_Ellipse *>(element->info)->fillStyle = FillStyleOf(c, filled);
  return element;
}
Eant_Element *FilledCircle(Conversion &c) {
  return Circle(c, true, 40, "Error returned from eant_EllipseElementCreate for filled circle",
                "Error returned from eant_7xXFormMatrixToEllipse for filled circle");
}
Eant_Element *UnfilledCircle(Conversion &c) {
  return Circle(c, false, 42, "Error returned from eant_EllipseElementCreate unfilled circle",
                "Error returned from eant_7xXFormMatrixToEllipse unfilled circle");
}

// Takes position, angle and size from the matrix, the characters from the legacy element's text,
// and a freshly made default alignment. As each part is stored in the element at once, FailElement
// needs to free nothing but the element.
Eant_Element *TextElement(Conversion &c) {
  lower::CalleeReport inner;
  Eant_Element *element = eant_TextElementCreate(c.info, &inner);
  if (!element) return Fail(c, inner, 46, "eant_TextElementCreate");
  // Leaves c.matrix as the identity and c.corners mapped, as for circles, so this must come before
  // CommonPart.
  eant_7xXFormMatrixToText(c.info, element, c.matrix, c.corners, &inner);
  if (inner) return FailElement(c, element, inner, 47, "Error returned from eant_7xXFormMatrixToText");
  auto *text = static_cast<Eant_Text *>(element->info);
  Eant_TextData *data = eant_CopyString2TextData(&c.element->text, &inner);
  if (!data) return FailElement(c, element, inner, 48, "Error returned from eant_CopyString2TextData");
  eant_TextDataFree(&text->text);
  text->text = data;
  Eevg_Align *align = eevg_AlignCreate(&inner);
  if (!align) return FailElement(c, element, inner, 49, "Error returned from eevg_AlignCreate");
  eevg_AlignFree(&text->alignment);
  text->alignment = align;
  text->textStyle = TextStyleOf(c);
  return element;
}

// Makes an empty group. Its children are not read here: Walk::Chain follows the record's son
// pointer and hangs them in.
Eant_Element *Symbol(Conversion &c) {
  lower::CalleeReport inner;
  Eant_Element *element = eant_GroupElementCreate(c.info, &inner);
  if (!element) return Fail(c, inner, 50, "eant_GroupElementCreate");
  return element;
}

// The fallback for a type that no row of kRecordKinds names. Its report stops the walk, so an
// unknown record type fails the import rather than being skipped.
Eant_Element *Undefined(Conversion &c) {
  lower::Report(c.err, kReporter, 52, "Undefined record record type %d encountered", RecType(c.element->record));
  return nullptr;
}

// Records that may not stand in the tree.
constexpr char kDataRecord[] = "Unexpected element data record encountered";
constexpr char kStyleDefinition[] = "Unexpected style definition record encountered";
constexpr char kFontHeader[] = "Unexpected font header record encountered";
constexpr char kFontData[] = "Unexpected font data record encountered";
constexpr char kPattern[] = "Unexpected pattern record record encountered";
constexpr char kFontName[] = "Unexpected font name record encountered";
constexpr char kTextData[] = "Unexpected text data record encountered";
constexpr char kPatternPolygon[] = "Unexpected pattern polygon record encountered";
constexpr char kPatternCircle[] = "Unexpected pattern circle record encountered";
constexpr char kArc[] = "Unexpected arc record encountered";
constexpr char kLineGrid[] = "Unexpected line grid record encountered";

// The conversion of each record type; an element record's element gets the common part after it.
struct RecordKind {
  int32_t type;
  // Returns the new element, or null. Null with no report means that the record was taken into the
  // annotation or the file state; null with a report means failure.
  Eant_Element *(*convert)(Conversion &);
};
// A type without a row is handled by Undefined, so support for a new record type starts with a row
// here. The functions for rejected types carry their report code as a template argument, and these
// codes share one range with those used inside the conversions.
constexpr RecordKind kRecordKinds[] = {
    {EANT_7X_HEADER_RECORD, Header},
    {EANT_7X_PROJECTION_RECORD, Projection},
    {EANT_7X_COLOR_SCHEME_RECORD, ColorScheme},
    {EANT_7X_STYLE_LIBRARY_RECORD, StyleLibrary},
    {EANT_7X_ELEMENT_DATA_RECORD, Unexpected<15, kDataRecord>},
    {EANT_7X_STYLE_DEFINITION_RECORD, Unexpected<16, kStyleDefinition>},
    {EANT_7X_FONT_HEADER_RECORD, Unexpected<24, kFontHeader>},
    {EANT_7X_FONT_DATA_RECORD, Unexpected<25, kFontData>},
    {EANT_7X_PATTERN_RECORD, Unexpected<26, kPattern>},
    {EANT_7X_FONT_NAME_RECORD, Unexpected<27, kFontName>},
    {EANT_7X_TEXT_DATA_RECORD, Unexpected<28, kTextData>},
    {EANT_FILLED_POLYGON, FilledPolygon},
    {EANT_VECTORS, Vectors},
    {EANT_GRID_CELLS, GridCells},
    {EANT_UNFILLED_POLYGON, UnfilledPolygon},
    {EANT_PATTERN_POLYGON, Unexpected<39, kPatternPolygon>},
    {EANT_FILLED_CIRCLE, FilledCircle},
    {EANT_UNFILLED_CIRCLE, UnfilledCircle},
    {EANT_PATTERN_CIRCLE, Unexpected<44, kPatternCircle>},
    {EANT_ARC, Unexpected<45, kArc>},
    {EANT_TEXT, TextElement},
    {EANT_SYMBOL, Symbol},
    {EANT_LINE_GRID, Unexpected<51, kLineGrid>},
};

// The common part of an element made from a record; false after the report (the element stays).
bool CommonPart(Conversion &c, Eant_Element *element) {
  // Gives the element its transform and inverse, bounding box, description and units. Each new
  // part is stored as soon as it is made, so after a failure the element can still be freed as a
  // whole by the caller.
  lower::CalleeReport inner;
  auto fail = [&](int32_t code, const char *message) {
    lower::ReportChained(c.err, inner, kReporter, code, "%s", message);
    return false;
  };
  // Works on c.matrix as the conversion left it: the record's own matrix for vertex elements and
  // groups, the identity for circles and text. The element's present polynomial is passed along to
  // be filled.
  Efga_Polynomial *transform = eant_7xXFormMatrixToPolynomial(c.info, c.matrix, element->xformMatrix, &inner);
  if (!transform) return fail(53, "Error returned from eant_7xXFormMatrixToPolynomial");
  element->xformMatrix = transform;
  Efga_Polynomial *inverse = efga_PolynomialInvert(transform, element->ixformMatrix, &inner);
  if (!inverse) return fail(54, "Error returned from efga_PolynomialInvert");
  element->ixformMatrix = inverse;
  // For circles and text the corners have already been mapped through the record's matrix; for the
  // other elements they are still those of the record.
  Egda_BaseData *box = eant_7xBoundingBoxTo8(c.info, c.corners, &inner);
  if (!box) return fail(55, "Error returned from eant_7xBoundingBoxTo8");
  egda_BaseDataDelete(std::exchange(element->bBox, box), nullptr);
  char *description = eant_Convert7String2C(
      reinterpret_cast<const char *>(c.element->record.bytes + EANT_7X_DESC_AREA), EANT_7X_DESC_SIZE, &inner);
  if (!description) return fail(56, "Error returned from eant_Convert7String2C");
  const bool described = eant_CharStrCreate(description, &element->description, &inner) != nullptr;
  emsc_HeapFree(description);
  if (!described) return fail(57, "Error returned from eant_CharStrCreate");
  // Without map information the units are "other". With it they are the units that Header derived,
  // or null if that string is empty.
  const char *units = c.info->mapInfo ? Text(c.info->mapInfo->units) : "other";
  Eant_CoordDefinition *scale = eant_CoordDefinitionSetValues(element->scaleUnits, EEVG_MAP, units, &inner);
  if (!scale) return fail(58, "Error returned from eant_CoordDefinitionSetValues for scaleUnits");
  element->scaleUnits = scale;
  Eant_CoordDefinition *position = eant_CoordDefinitionSetValues(element->positionUnits, EEVG_MAP, units, &inner);
  if (!position) return fail(59, "Error returned from eant_CoordDefinitionSetValues for positionUnits");
  element->positionUnits = position;
  return true;
}

// ---- The tree walk ------------------------------------------------------------------------------

class Walk {
public:
  // The file state is held by reference because the recursion levels, and walks nested in this
  // one, share its cancel flag, record marks and counters.
  Walk(Eant_AnnotationInfo *info, Eant_7xAntFileInfo &state, Eant_StyleLibrary *base)
      : info_(info), state_(state), base_(base) {}

  // The elements of the chain from record number, siblings linked; null with err set on failure
  // (the elements made so far are freed) or, after a cancel, the elements so far with the warning.
  Eant_Element *Chain(int32_t number, int32_t depth, Eerr_ErrorReport **err) {
    // Siblings are handled by the loop and children by recursion, so depth grows with nesting and
    // not with the length of a chain. head is what gets returned or freed; tail is where the next
    // sibling is linked.
    Eant_Element *head = nullptr, *tail = nullptr;
    auto fail = [&]() -> Eant_Element * {
      eant_ElementListFree(&head);
      return nullptr;
    };
    lower::CalleeReport inner;
    for (int32_t at = number; at != 0;) {
      // Checked before the read, so a record number that does not pass is not read at all, and
      // what was built so far is freed.
      if (!CheckRecordPointer(state_, at, true, kWalk, 6, err)) return fail();
      lower::Owned<Eant_7xAntElement, eant_7xAntElementFree> legacy(eant_7xAntElementRead(&state_, at, nullptr, &inner));
      if (!legacy) {
        lower::ReportCallee(err, inner, kWalk, 1, "eant_7xAntElementRead");
        return fail();
      }
      // Null without a report is normal here: header, projection, colour scheme and style library
      // records give no element.
      Eant_Element *element = eant_7xAntElementTo8(&state_, info_, legacy.get(), base_, &inner);
      // The report decides, not the pointer. If the common part failed, the element comes back
      // together with a report; it is not yet linked to head, so it has to be freed separately.
      if (inner) {
        // The element made so far goes with the report.
        lower::ReportCallee(err, inner, kWalk, 2, "eant_7xAntElementTo8");
        eant_ElementListFree(&element); // through its type: the element alone
        return fail();
      }
      // Both pointers and the flag are copied out because the legacy record is freed right below.
      // Freeing it before the recursion means that nested symbols do not keep one record per level
      // in memory.
      const int32_t son = SonPtr(legacy->record), next = NextPtr(legacy->record);
      const bool noData = legacy->noData != 0;
      legacy.reset();
      Progress();
      // Asked after the conversion, so the element just made is not lost: it is linked first, and
      // then the chain so far is returned.
      const bool cancel = Cancelled(err);
      if (!element) {
        if (cancel) return head;
        // A record without an element passes the walk on to its son, and to its next record only
        // if it has no son. The records below it join the same chain at the same depth, for
        // example the first elements below a header.
        at = son != 0 ? son : next;
        continue;
      }
      // At the first element tail is null and the element becomes the head; later ones are linked
      // in both directions.
      if (tail) {
        tail->next = element;
        element->previous = tail;
      } else {
        head = element;
      }
      tail = element;
      if (cancel) return head;
      // Only a group holds children: a son_ptr of another element without data is not followed.
      if (noData && son != 0 && element->elmType == EANT_GROUP) {
        // The outermost chain has depth 0, so depths 0 to 63 are allowed and a son at depth 64 is
        // refused. This bounds the use of the stack whatever the file contains.
        if (depth + 1 >= kMaxDepth) {
          lower::Report(err, kWalk, 7, "Symbols nested deeper than %d levels", kMaxDepth);
          return fail();
        }
        Eant_Element *children = Chain(son, depth + 1, &inner);
        // A cancel among the children arrives as a warning in inner. It is let through here, so
        // that the children made before it are still attached to their group below.
        if (inner && !IsInterrupted(inner.operator->())) {
          lower::ReportCallee(err, inner, kWalk, 3, "eant_7xAntDataTo8 for son");
          eant_ElementListFree(&children);
          return fail();
        }
        element->child = children;
        // The parent is set on the first child; its siblings are found from there through next.
        if (children) children->parent = element;
        // The flag was set by a deeper level. That level's warning is handed up and this level
        // stops too, so the whole recursion ends with a partial but well linked tree.
        if (state_.cancelled) {
          lower::PassOn(err, inner);
          return head;
        }
      }
      // Reached after an element, with or without children. A next pointer of 0 ends the loop.
      at = next;
    }
    return head;
  }

private:
  static constexpr const char *kWalk = "eant_7xAntDataTo8";

  void Progress() {
    // Guards the division below; without a record count no progress is shown.
    if (state_.recordCount <= 0) return;
    // Multiplying by 100.0 first keeps the fraction: 30 records read of 120 give 25. The result is
    // cut off at 100, since the number of reads may exceed the count. Trouble with the display is
    // dropped and does not disturb the import.
    const double percent = 100.0 * state_.recordsRead / state_.recordCount;
    lower::CalleeReport dropped;
    esmg_JobProgress(static_cast<int32_t>(percent > 100.0 ? 100.0 : percent), &dropped);
  }

  // Asks the meter whether the user has cancelled. If so it marks the state, which stops the
  // levels above, and puts the warning that IsInterrupted looks for on top of any report already
  // in err.
  bool Cancelled(Eerr_ErrorReport **err) {
    if (emet_MeterCancelQuery(nullptr, nullptr) == 0) return false;
    state_.cancelled = 1;
    if (err) *err = eerr_CreateErrorReport(kWalk, kInterruptedCode, EERR_WARNING, *err, "%s", kInterrupted);
    return true;
  }

  Eant_AnnotationInfo *info_;
  Eant_7xAntFileInfo &state_;
  Eant_StyleLibrary *base_;
};

// ---- Geometry -------------------------------------------------------------------------------------

// The orientation and radius of a legacy matrix.
void AngleAndRadius(const float *m, double &angle, double &radius) {
  // Takes m[4] as r*cos(angle) and m[5] as -r*sin(angle). With m[4] = 3 and m[5] = -4 the angle is
  // atan2(4, 3), about 0.927. If both are zero the angle is set to 0 and the radius comes out as
  // 0. The other entries of the matrix have no influence.
  angle = m[4] == 0 && m[5] == 0 ? 0.0 : std::atan2(-static_cast<double>(m[5]), static_cast<double>(m[4]));
  // Divides by the sine or the cosine, whichever is larger in size, so the divisor stays at about
  // 0.707 or more and cannot come near zero. With 3 and -4 the sine is 0.8 and the radius is 4 /
  // 0.8 = 5.
  radius = std::fabs(m[5]) > std::fabs(m[4]) ? -m[5] / std::sin(angle) : m[4] / std::cos(angle);
}

// The corners (when given) mapped through the matrix, then the matrix made the identity.
void MapCornersAndReset(float *m, float *corners) {
  // The loop condition also tests corners, so a null pointer skips the mapping and the matrix is
  // still reset.
  for (int32_t k = 0; corners && k < 4; ++k) {
    // Both values are saved first, because the new x overwrites the old one before y is computed.
    // With m = {10, 0, 2, 5, 2, 0} the corner (1, 1) becomes (5 + 2, 10 + 2) = (7, 12).
    const float x = corners[2 * k], y = corners[2 * k + 1];
    corners[2 * k] = m[3] + m[4] * x + m[5] * y;
    corners[2 * k + 1] = m[0] + m[1] * x + m[2] * y;
  }
  // The offsets are in m[3] for x and m[0] for y, so the ones of the identity sit at m[4] and
  // m[2]. This must follow the loop above, which still needs the old matrix.
  m[0] = m[1] = m[3] = m[5] = 0.0f;
  m[2] = m[4] = 1.0f;
}

// Checks of the two matrix converters; the element's record, or null after the report.
template <class Record>
Record *ShapeInput(Eant_AnnotationInfo *info, Eant_Element *element, const float *matrix, const char *what,
                   const char *reporter, Eerr_ErrorReport **err) {
  // Uses the report codes 1 to 4, so the two callers number their own failures from 5. The cast at
  // the end is unchecked: the caller has to name the record type that belongs to the element.
  if (!info) return lower::Report(err, reporter, 1, "Invalid input annotation info"), nullptr;
  if (!element) return lower::Report(err, reporter, 2, "Invalid input element"), nullptr;
  if (!element->info) return lower::Report(err, reporter, 3, "Invalid %s info in element", what), nullptr;
  if (!matrix) return lower::Report(err, reporter, 4, "Invalid input 7x matrix"), nullptr;
  return static_cast<Record *>(element->info);
}

// The working state of a symbol file import, released on every path.
struct SymbolImport {
  Eant_SymbolLibraryLayer *layer = nullptr;
  Eant_AnnotationInfo *work = nullptr;
  Eant_7xAntFileInfo *state = nullptr;
  Eant_CoordSysConversion *conversion = nullptr;
  std::string madeFile; // the symbol library file the import made, until it succeeds
  ~SymbolImport() {
    // The conversion goes first because it holds the drawing pointer of work, which is freed two
    // steps later.
    eant_CoordSysConversionFree(&conversion);
    if (state) eant_7xAntFileClose(state, nullptr);
    eant_AnnotationInfoFree(&work);
    if (layer) {
      // An import that failed writes nothing.
      if (layer->library) layer->library->modified = 0;
      // The import has already reported its own failure by now, so what the closing has to say is
      // dropped.
      lower::CalleeReport dropped;
      eant_SymbolLibraryLayerClose(layer, &dropped);
    }
    // Nor leaves a file it made.
    lower::RemoveMadeFile(madeFile);
  }
};

// Drops every reference of the element and its descendants to the annotation.
void Detach(Eant_Element *element) {
  // Siblings by loop, children by recursion. The elements end up in symbols that outlive the
  // import, while the annotation they point to is freed at its end.
  for (; element; element = element->next) {
    element->antInfo = nullptr;
    Detach(element->child);
  }
}

// The external style library of an import: its layer and whether the package's list holds it.
struct ExternalLibrary {
  Eant_StyleLibraryLayer *layer = nullptr;
  // Decides who owns the library: the layer while this is false, the package's list once it is
  // true. It must be set as soon as the library has been added to the list.
  bool listed = false;
  std::string madeFile; // the style library file the import made, until it succeeds
  // Closes the layer; a library in the package's list stays there.
  void Close(Eerr_ErrorReport **err) {
    // Makes a second call harmless, which matters because the destructor calls Close again after a
    // successful import.
    if (!layer) return;
    // Taken out of the layer before the closing, so that the layer does not free a library which
    // the package's list still holds.
    if (listed) layer->library = nullptr;
    // The member is emptied before the call runs, so even a closing that reports a failure is not
    // repeated by the destructor.
    eant_StyleLibraryLayerClose(std::exchange(layer, nullptr), err);
  }
  ~ExternalLibrary() {
    if (layer) {
      // Clearing the mark keeps the closing from writing a library that is not in the list, as the
      // import did not succeed.
      if (!listed && layer->library) layer->library->modified = 0;
      lower::CalleeReport dropped;
      Close(&dropped);
    }
    // A failed import leaves no file it made.
    lower::RemoveMadeFile(madeFile);
  }
};

} // namespace

extern "C" {

Eant_Element *eant_7xAntElementTo8(Eant_7xAntFileInfo *state, Eant_AnnotationInfo *info, Eant_7xAntElement *element,
                                   Eant_StyleLibrary *base, Eerr_ErrorReport **err) try {
  // From here on err starts empty, which the callers rely on: they tell failure from a record
  // without an element by the report alone.
  lower::Clear(err);
  if (!info) return lower::Report(err, kReporter, 1, "Invalid input annotation info"), nullptr;
  if (!element) return lower::Report(err, kReporter, 2, "Invalid input antElement"), nullptr;
  // Stored before the conversion runs, so the style conversions that receive the state but not the
  // base library can find it there.
  if (state) state->baseLibrary = base;
  Conversion c{state, info, element, base, err, {}, {}};
  // The conversions get copies, so rewriting the matrix for circles and text leaves the legacy
  // record itself unchanged.
  Fields(element->record, EANT_7X_TRANS_MTX, c.matrix);
  Fields(element->record, EANT_7X_BBOX, c.corners);
  const int32_t type = RecType(element->record);
  Eant_Element *(*convert)(Conversion &) = Undefined;
  for (const RecordKind &kind : kRecordKinds)
    if (kind.type == type) convert = kind.convert;
  Eant_Element *made = convert(c);
  if (!made) return nullptr;
  // The result is not needed, as a failure has left its report in err. The element is returned all
  // the same, so the caller has to look at err first and free the element if there is a report, as
  // Walk::Chain does.
  CommonPart(c, made);
  return made;
} TAVIRON_GUARD(err, nullptr)

Eant_Element *eant_7xAntDataTo8(Eant_AnnotationInfo *info, Eant_7xAntFileInfo *state, int32_t number,
                                Eant_StyleLibrary *base, Eerr_ErrorReport **err) try {
  // This name also appears as Walk::kWalk and inside IsInterrupted; the three have to stay the
  // same.
  static const char *reporter = "eant_7xAntDataTo8";
  lower::Clear(err);
  if (!state) return lower::Report(err, reporter, 1, "Error returned from eant_7xAntElementRead"), nullptr;
  // One walk remembers the records it met; a walk started inside another shares its memory.
  const bool outermost = state->walkDepth == 0;
  // The marks have one byte per record number from 0 to fileRecords, so a file of 10 records gets
  // 11. They are made anew for each outermost walk, and the cancel flag is reset with them so that
  // an earlier cancel does not stop this walk.
  if (outermost) {
    emsc_HeapFree(state->seen);
    state->seen = lower::HeapNewArray<unsigned char>(static_cast<int64_t>(state->fileRecords) + 1);
    state->cancelled = 0;
    if (!state->seen) return lower::Report(err, reporter, 1, "Error allocating the record marks"), nullptr;
  }
  // Counted up after the last early return, so that it is matched by exactly one count down in
  // Leave.
  ++state->walkDepth;
  // Does the cleaning up in a destructor so that it also happens when an exception leaves the walk
  // for the guard at the end of the function.
  struct Leave {
    Eant_7xAntFileInfo &state;
    bool outermost;
    ~Leave() {
      --state.walkDepth;
      // A nested walk leaves the marks alone because the walk around it is still using them.
      if (outermost) emsc_HeapFree(std::exchange(state.seen, nullptr));
    }
  } leave{*state, outermost};
  // The outermost walk starts at depth 0 and a nested one at the number of walks around it, so the
  // nesting limit takes the surrounding walks into account.
  return Walk(info, *state, base).Chain(number, state->walkDepth - 1, err);
} TAVIRON_GUARD(err, nullptr)

Efga_Polynomial *eant_7xXFormMatrixToPolynomial(Eant_AnnotationInfo *info, const float *matrix,
                                                Efga_Polynomial *polynomial, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_7xXFormMatrixToPolynomial";
  lower::Clear(err);
  if (!info) return lower::Report(err, reporter, 1, "Invalid input annotation info"), nullptr;
  if (!matrix) return lower::Report(err, reporter, 2, "Invalid input 7.x transformation matrix"), nullptr;
  lower::CalleeReport inner;
  // Passing a polynomial fills that one, as CommonPart does with the element's own; the identity
  // is set first and the entries are then written over it.
  Efga_Polynomial *result = eant_IdentityPolynomialCreate(polynomial, &inner);
  if (!result) return lower::ReportCallee(err, inner, reporter, 3, "eant_IdentityPolynomialCreate"), nullptr;
  const lower::PointView linear(*result->coefficients), constants(*result->constants);
  // The record holds x' = m[3] + m[4]*x + m[5]*y and y' = m[0] + m[1]*x + m[2]*y. So row 0 of the
  // coefficients takes m[4] and m[5], and row 1 takes m[1] and m[2].
  linear.SetAt(0, 0, matrix[4]);
  linear.SetAt(0, 1, matrix[5]);
  linear.SetAt(1, 0, matrix[1]);
  linear.SetAt(1, 1, matrix[2]);
  constants.SetAt(0, 0, matrix[3]);
  // Without map information the y offset changes its sign, as y does in the boxes and vertices: an
  // offset of 30 is stored as -30. Header therefore has to settle mapInfo before it calls this
  // function.
  constants.SetAt(1, 0, info->mapInfo ? matrix[0] : -matrix[0]);
  return result;
} TAVIRON_GUARD(err, nullptr)

Egda_BaseData *eant_7xBoundingBoxTo8(Eant_AnnotationInfo *info, const float *corners, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_7xBoundingBoxTo8";
  lower::Clear(err);
  if (!info) return lower::Report(err, reporter, 1, "Invalid input annotation info"), nullptr;
  if (!corners) return lower::Report(err, reporter, 2, "Invalid input 7.x bounding box"), nullptr;
  lower::CalleeReport inner;
  Egda_BaseData *box = egda_BaseDataCreate(2, 4, EGDA_TYPE_F64, EGDA_MATRIX, nullptr, &inner);
  if (!box) return lower::ReportCallee(err, inner, reporter, 3, "efga_MatrixCreate"), nullptr;
  const lower::PointView points(*box);
  // The same sign rule as in eant_CopyElmbuf2VectorData; the two must agree, or the box would not
  // surround its element. Without map information the corner (3, 7) is stored as (3, -7).
  const double sign = info->mapInfo ? 1.0 : -1.0;
  for (int32_t k = 0; k < 4; ++k) points.Set(k, corners[2 * k], sign * corners[2 * k + 1]);
  return box;
} TAVIRON_GUARD(err, nullptr)

void eant_7xXFormMatrixToEllipse(Eant_AnnotationInfo *info, Eant_Element *element, float *matrix, float *corners,
                                 Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_7xXFormMatrixToEllipse";
  lower::Clear(err);
  auto *ellipse = ShapeInput<Eant_Ellipse>(info, element, matrix, "ellipse", reporter, err);
  if (!ellipse) return;
  double angle = 0.0, radius = 0.0;
  // Angle and radius, and the centre below, have to be read before the last step turns the matrix
  // into the identity.
  AngleAndRadius(matrix, angle, radius);
  lower::CalleeReport inner;
  Eevg_Coord *center = eevg_CoordCreate(&inner);
  // At this point neither the element nor the matrix has been touched, so a failure leaves both as
  // they were.
  if (!center) return lower::ReportCallee(err, inner, reporter, 5, "eevg_CoordCreate");
  center->x = matrix[3];
  center->y = info->mapInfo ? matrix[0] : -matrix[0];
  eevg_CoordFree(&ellipse->center);
  ellipse->center = center;
  // The legacy matrix yields a single radius, so both axes get the same length.
  ellipse->semiMajorAxis = ellipse->semiMinorAxis = radius;
  ellipse->orientation = angle;
  // Must come last. The corners are mapped here because the identity left in the matrix can no
  // longer do it for them; null corners are allowed.
  MapCornersAndReset(matrix, corners);
} TAVIRON_GUARD_VOID(err)

void eant_7xXFormMatrixToText(Eant_AnnotationInfo *info, Eant_Element *element, float *matrix, float *corners,
                              Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_7xXFormMatrixToText";
  lower::Clear(err);
  auto *text = ShapeInput<Eant_Text>(info, element, matrix, "text", reporter, err);
  if (!text) return;
  double angle = 0.0, size = 0.0;
  // The same computation as for circles, with the radius taken as the scale of the text.
  AngleAndRadius(matrix, angle, size);
  lower::CalleeReport inner;
  Eevg_Coord *origin = eevg_CoordCreate(&inner);
  if (!origin) return lower::ReportCallee(err, inner, reporter, 5, "eevg_CoordCreate");
  origin->x = matrix[3];
  origin->y = info->mapInfo ? matrix[0] : -matrix[0];
  eevg_CoordFree(&text->origin);
  text->origin = origin;
  text->orientation = angle;
  text->scale = size;
  MapCornersAndReset(matrix, corners);
  if (corners) {
    // Swaps the first corner with the second and the third with the fourth, x and y together: the
    // order A, B, C, D becomes B, A, D, C.
    std::swap_ranges(corners, corners + 2, corners + 2);
    std::swap_ranges(corners + 4, corners + 6, corners + 6);
  }
} TAVIRON_GUARD_VOID(err)

Eant_VectorData *eant_CopyElmbuf2VectorData(Eant_AnnotationInfo *info, const float *floats, int32_t count,
                                            Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_CopyElmbuf2VectorData";
  lower::Clear(err);
  if (!info) return lower::Report(err, reporter, 1, "Invalid input annotation info"), nullptr;
  // No data gives vector data with no parts rather than a failure.
  if (!floats) count = 0;
  // The parts: a count, an unused float and count pairs, until a count of 0 or less or the end of
  // the data. A part must lie inside the data.
  int32_t parts = 0;
  // The first pass checks and counts the parts, so the second can copy without tests of its own.
  for (int64_t at = 0; at < count;) {
    const float n = floats[at];
    // Written as a negation so that a NaN ends the list too; it would slip through a plain n < 1.
    if (!(n >= 1.0f)) break;
    // The part must fit after its two leading floats. With 8 floats and at = 0 there is room for
    // (8 - 0 - 2) / 2 = 3 pairs: a count of 3 passes and 4 is refused. As the test comes before
    // the cast to an integer, a huge or infinite count is not converted.
    if (static_cast<double>(n) > (static_cast<double>(count) - at - 2) / 2)
      return lower::Report(err, reporter, 5, "Invalid coordinate count %g", static_cast<double>(n)), nullptr;
    // Two leading floats plus two per pair: a count of 3 moves on by 8. A fraction in the count is
    // cut off, here and in the second pass alike, so both passes find the same parts.
    at += 2 + 2 * static_cast<int64_t>(n);
    ++parts;
  }
  lower::CalleeReport inner;
  lower::Owned<Eant_VectorData, eant_VectorDataFree> data(eant_VectorDataCreate(&inner));
  if (!data) return lower::ReportCallee(err, inner, reporter, 2, "eant_VectorDataCreate"), nullptr;
  data->source = EANT_LOCAL;
  if (!(data->coords = efga_CoordBlockPtrCreate(parts, &inner)))
    return lower::ReportCallee(err, inner, reporter, 3, "efga_CoordBlockPtrCreate"), nullptr;
  const double sign = info->mapInfo ? 1.0 : -1.0;
  int64_t at = 0;
  for (int32_t p = 0; p < parts; ++p) {
    // Within range because the first pass has compared it with the size of the data.
    const auto n = static_cast<int32_t>(floats[at]);
    Egda_BaseData *part = egda_BaseDataCreate(2, n, EGDA_TYPE_F64, EGDA_MATRIX, nullptr, &inner);
    if (!part) return lower::ReportCallee(err, inner, reporter, 4, "efga_MatrixCreate"), nullptr;
    egda_BaseDataDelete(std::exchange(data->coords->parts[p], part), nullptr);
    const lower::PointView points(*part);
    // Pairs start two floats after the count: for at = 0 and j = 1, x is at index 4 and y at index
    // 5. The y values follow the sign rule of the bounding box.
    for (int32_t j = 0; j < n; ++j) points.Set(j, floats[at + 2 + 2 * j], sign * floats[at + 3 + 2 * j]);
    at += 2 + 2 * static_cast<int64_t>(n);
  }
  return data.release();
} TAVIRON_GUARD(err, nullptr)

Eant_TextData *eant_CopyString2TextData(const Eant_CharStr *text, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_CopyString2TextData";
  lower::Clear(err);
  lower::CalleeReport inner;
  lower::Owned<Eant_TextData, eant_TextDataFree> data(eant_TextDataCreate(&inner));
  if (!data) return lower::ReportCallee(err, inner, reporter, 1, "eant_TextDataCreate"), nullptr;
  data->source = EANT_LOCAL;
  // The text ends at its zero or after its count, whichever comes first.
  std::string narrow = text && text->count > 0 && text->data
                           ? std::string(text->data, strnlen(text->data, static_cast<std::size_t>(text->count)))
                           : "";
  // A tilde in legacy text stands for a line break, so "A~B" becomes "A", a carriage return and
  // "B".
  for (char &ch : narrow)
    if (ch == '~') ch = '\r';
  char16_t *wide = estr_Ascii2Unicode(narrow.c_str());
  // A failed conversion to wide characters gives null and skips the copy; both failures are
  // reported as one below, after the wide string has been freed.
  const bool copied = wide && eant_UnicodeStrCreate(wide, &data->string, &inner);
  emsc_HeapFree(wide);
  if (!copied) return lower::ReportCallee(err, inner, reporter, 2, "eant_CharStrCopy"), nullptr;
  return data.release();
} TAVIRON_GUARD(err, nullptr)

void eant_7xSymbolLibraryTo8(const char *symbolLibraryName, Eint_InitToolkitData *toolkit,
                             const char *symbolFileName, const Eant_StyleNumArray *lineStyleLookUp,
                             const Eant_StyleNumArray *textStyleLookUp, const int32_t (*colorTable)[3],
                             Eant_StyleLibrary *base, Eerr_ErrorReport **err) try {
  // Reads a legacy symbol file as if it were an annotation, turns each of its top-level elements
  // into a symbol and adds it to the symbol library, which is opened or newly made. The library is
  // written when its layer is closed at the end.
  static const char *reporter = "eant_7xSymbolLibraryTo8";
  lower::Clear(err);
  if (!symbolLibraryName) return lower::Report(err, reporter, 1, "Invalid input Rev. 8 symbol library name");
  if (!symbolFileName) return lower::Report(err, reporter, 2, "Invalid input name for 7x symbol library");
  SymbolImport import;
  lower::CalleeReport inner;
  import.layer = eant_SymbolLibraryLayerOpen(toolkit, symbolLibraryName, "r+b", &inner);
  if (!import.layer) {
    // A library that cannot be opened is no failure but the sign to make a new one. The report has
    // to be dropped, since later steps take any report in inner as their own failure.
    inner.Drop();
    import.madeFile = lower::FileToBeMade(symbolLibraryName);
    // Owned here until the new layer has taken it over; the release below hands it on, and without
    // that it would be freed twice.
    lower::Owned<Eant_SymbolLibrary, eant_SymbolLibraryFree> library(eant_SymbolLibraryCreate(&inner));
    if (!library) return lower::ReportCallee(err, inner, reporter, 3, "eant_SymbolLibraryCreate");
    if (!(import.layer = eant_SymbolLibraryLayerNew(toolkit, symbolLibraryName, library.get(), &inner))) {
      import.madeFile.clear(); // a layer that was not made made no file
      return lower::ReportCallee(err, inner, reporter, 4, "eant_SymbolLibraryLayerNew");
    }
    library.release();
  }
  // Borrowed from the layer, so it must not be used after the layer is closed.
  Eant_SymbolLibrary *library = import.layer->library;
  if (!(import.work = eant_AnnotationInfoCreate(toolkit, &inner)))
    return lower::ReportCallee(err, inner, reporter, 5, "eant_AnnotationInfoCreate");
  // Collects the styles made for the symbols. It is handed to the symbol library after the loop.
  if (!(import.work->styleLib = eant_StyleLibraryCreate(&inner)))
    return lower::ReportCallee(err, inner, reporter, 6, "eant_StyleLibraryCreate");
  if (!(import.state = eant_7xAntFileOpen(symbolFileName, "rb", &inner)))
    return lower::ReportCallee(err, inner, reporter, 7, "eant_7xAntFileOpen");
  // The lookups of the annotation file are copied in, so that the style numbers in the symbol file
  // lead to the same styles as in the annotation.
  eant_StyleNumArrayCopy(lineStyleLookUp, &import.state->lineStyleLookUp, &inner);
  if (inner) return lower::ReportCallee(err, inner, reporter, 8, "eant_StyleNumArrayCopy for lineStyleLookUp");
  eant_StyleNumArrayCopy(textStyleLookUp, &import.state->textStyleLookUp, &inner);
  if (inner) return lower::ReportCallee(err, inner, reporter, 9, "eant_StyleNumArrayCopy for textStyleLookUp");
  // Copies as many bytes as the state's table holds, so the caller's table must have at least that
  // many rows. Without a table the state keeps its own.
  if (colorTable) std::memcpy(import.state->colorTable, colorTable, sizeof import.state->colorTable);
  // With map information present the y values keep their sign. It is in place before the walk
  // starts and holds until a header record replaces it.
  if (!(import.work->mapInfo = eprj_MapInfoCreate(&inner)))
    return lower::ReportCallee(err, inner, reporter, 10, "eprj_MapInfoCreate");
  import.work->elements = eant_7xAntDataTo8(import.work, import.state, 1, base, &inner);
  // Unlike eant_7xAntFileTo8, this takes the warning of a cancel as a failure too, so a half-read
  // symbol file does not get into the library.
  if (inner) return lower::ReportCallee(err, inner, reporter, 11, "eant_7xAntDataTo8");
  // The member is emptied first, so the destructor does not close the file again if this closing
  // fails.
  eant_7xAntFileClose(std::exchange(import.state, nullptr), &inner);
  if (inner) return lower::ReportCallee(err, inner, reporter, 12, "eant_7xAntFileClose");
  eant_GetFakeEevgDrawing(import.work, nullptr, &inner);
  if (inner) return lower::ReportCallee(err, inner, reporter, 13, "eant_GetFakeEevgDrawing");
  if (!(import.conversion = eant_CoordSysConversionSetValues(nullptr, 1, 1, 1, 1, 0, 0, "points", nullptr, &inner)))
    return lower::ReportCallee(err, inner, reporter, 14, "eant_CoordSysConversionSetValues");
  import.conversion->fakeDrawing = import.work->fakeDrawing;
  // Needed for the closing to write the library. If a later step fails, the destructor of
  // SymbolImport clears the mark again.
  library->modified = 1;
  for (Eant_Element *element = import.work->elements; element; element = element->next) {
    element->antInfo = nullptr;
    // Starts at the children because Detach also follows next: called on the element itself, it
    // would run through all later siblings on each turn of the loop.
    Detach(element->child);
    Eant_SymbolData *symbol = eant_SymbolDataMakeFromGroup(element, import.conversion, &inner);
    if (!symbol) return lower::ReportCallee(err, inner, reporter, 15, "eant_SymbolDataMakeFromGroup");
    // The legacy description becomes the name of the symbol; an element without one gives an empty
    // name.
    if (!eant_CharStrCreate(Text(element->description), &symbol->symbolName, &inner)) {
      eant_SymbolDataFree(&symbol);
      return lower::ReportCallee(err, inner, reporter, 16, "eant_CharStrCreate");
    }
    eant_SymbolDataAddToList(symbol, library->symbolDataList, &inner);
    if (inner) {
      // The list has not taken the symbol, so it is still ours to free.
      eant_SymbolDataFree(&symbol);
      return lower::ReportCallee(err, inner, reporter, 17, "eant_SymbolDataAddToList");
    }
  }
  // The styles made for the symbols become the symbol library's.
  eant_StyleLibraryFree(&library->styleLibrary);
  // Moves the ownership: with work's pointer set to null, freeing work two lines below leaves the
  // styles alone.
  library->styleLibrary = std::exchange(import.work->styleLib, nullptr);
  library->modified = 1;
  eant_AnnotationInfoFree(&import.work);
  eant_SymbolLibraryLayerClose(std::exchange(import.layer, nullptr), &inner);
  // The file name is still remembered here, so a library file made by this import is removed again
  // if the closing fails.
  if (inner) return lower::ReportCallee(err, inner, reporter, 18, "eant_SymbolLibraryLayerClose");
  import.madeFile.clear();
} TAVIRON_GUARD_VOID(err)

Eant_AnnotationInfo *eant_7xAntFileTo8(Eint_InitToolkitData *toolkit, const char *fileName,
                                       const char *symbolFileName, const char *symbolLibraryName,
                                       const char *styleLibraryName, Eerr_ErrorReport **err) try {
  // Converts a legacy file into a new annotation. The order matters: the style library is set up
  // first, then the records are walked, then the symbol file is read with the lookups gathered by
  // that walk, and at last the style library is written and the files are closed.
  static const char *reporter = "eant_7xAntFileTo8";
  lower::Clear(err);
  if (!toolkit) return lower::Report(err, reporter, 1, "Invalid toolkit initialization data"), nullptr;
  if (!fileName) return lower::Report(err, reporter, 2, "Invalid input filename"), nullptr;
  auto *package = static_cast<Eant_InitData *>(toolkit->annotationData);
  if (!package) return lower::Report(err, reporter, 3, "Annotation Package has not been initialized"), nullptr;
  lower::CalleeReport inner;
  lower::Owned<Eant_AnnotationInfo, eant_AnnotationInfoFree> info(eant_AnnotationInfoCreate(toolkit, &inner));
  if (!info) return lower::ReportCallee(err, inner, reporter, 4, "eant_AnnotationInfoCreate"), nullptr;
  // The annotation always gets default libraries of its own. The style library also serves as the
  // base if no external one is named.
  if (!(info->styleLib = eant_StyleLibraryCreateDefault(nullptr, &inner)))
    return lower::ReportCallee(err, inner, reporter, 5, "eant_StyleLibraryCreateDefault"), nullptr;
  if (!(info->symbolLib = eant_SymbolLibraryCreateDefault(&inner)))
    return lower::ReportCallee(err, inner, reporter, 6, "eant_SymbolLibraryCreateDefault"), nullptr;
  // Declared after info, so on an early return it is cleaned up first, while the annotation and
  // its libraries still exist.
  ExternalLibrary external;
  Eant_StyleLibrary *base = info->styleLib;
  lower::CalleeReport dropped;
  if (styleLibraryName) {
    const std::string state = lower::Format("Creating external style library %s", styleLibraryName);
    esmg_JobState(state.c_str(), &dropped);
    external.layer = eant_StyleLibraryLayerOpen(toolkit, styleLibraryName, "r+b", &inner);
    if (!external.layer) {
      // As in the symbol import, a library that does not open is made anew, and the old report
      // must not linger in inner.
      inner.Drop();
      external.madeFile = lower::FileToBeMade(styleLibraryName);
      lower::Owned<Eant_StyleLibrary, eant_StyleLibraryFree> library(eant_StyleLibraryCreate(&inner));
      if (!library) return lower::ReportCallee(err, inner, reporter, 7, "eant_StyleLibraryCreate"), nullptr;
      if (!(external.layer = eant_StyleLibraryLayerNew(toolkit, styleLibraryName, library.get(), &inner))) {
        external.madeFile.clear(); // a layer that was not made made no file
        return lower::ReportCallee(err, inner, reporter, 8, "eant_StyleLibraryLayerNew"), nullptr;
      }
      library.release();
    }
    Eant_StyleLibrary *head = eant_StyleLibraryAddToList(package->styleLibraryCache, external.layer->library, &inner);
    // Until this point the layer owns the library, so returning here lets the destructor close
    // both together.
    if (inner) return lower::ReportCallee(err, inner, reporter, 9, "eant_StyleLibraryAddToList"), nullptr;
    package->styleLibraryCache = head;
    // From now on the package's list owns the library and closing the layer leaves it alone. No
    // step that can fail may come between the adding and this line.
    external.listed = true;
    external.layer->library->modified = 1;
    base = external.layer->library;
  }
  const std::string importing = lower::Format("Importing %s", fileName);
  esmg_JobState(importing.c_str(), &dropped);
  // Closes the legacy file on an early return; on success the exchange near the end has emptied
  // the pointer and the destructor does nothing.
  struct OpenFile {
    Eant_7xAntFileInfo *state = nullptr;
    ~OpenFile() {
      if (state) eant_7xAntFileClose(state, nullptr);
    }
  } file;
  if (!(file.state = eant_7xAntFileOpen(fileName, "rb", &inner)))
    return lower::ReportCallee(err, inner, reporter, 10, "eant_7xAntFileOpen"), nullptr;
  // A cancel keeps what was converted and leaves its warning.
  lower::CalleeReport warning;
  // The walk gets a report of its own. A cancel's warning must last until the end, while inner has
  // to stay empty for the checks of the steps in between.
  info->elements = eant_7xAntDataTo8(info.get(), file.state, 1, base, &warning);
  if (warning && !IsInterrupted(warning.operator->()))
    return lower::ReportCallee(err, warning, reporter, 11, "eant_7xAntDataTo8"), nullptr;
  if (external.layer) {
    // Symbols are imported only along with an external style library, and not after a cancel,
    // which the user would not expect to start another long job.
    if (symbolFileName && !warning) {
      const std::string state = lower::Format("Importing symbol library %s", symbolLibraryName ? symbolLibraryName : "");
      esmg_JobState(state.c_str(), &dropped);
      // The legacy file has to be open still, as the lookups and the colour table belong to its
      // state and were filled by the walk above.
      eant_7xSymbolLibraryTo8(symbolLibraryName, toolkit, symbolFileName, &file.state->lineStyleLookUp,
                              &file.state->textStyleLookUp, file.state->colorTable, base, &inner);
      if (inner) return lower::ReportCallee(err, inner, reporter, 12, "eant_7xSymbolLibraryTo8"), nullptr;
    }
    // Comes after the symbol import, which is given this same library as its base.
    eant_StyleLibraryLayerWrite(external.layer, &inner);
    if (inner) return lower::ReportCallee(err, inner, reporter, 13, "eant_StyleLibraryLayerWrite"), nullptr;
    external.Close(&inner);
    if (inner) return lower::ReportCallee(err, inner, reporter, 14, "eant_StyleLibraryLayerClose"), nullptr;
  }
  // Emptied before the closing, so a failure here does not lead to a second closing.
  eant_7xAntFileClose(std::exchange(file.state, nullptr), &inner);
  if (inner) return lower::ReportCallee(err, inner, reporter, 15, "eant_7xAntFileClose"), nullptr;
  info->modified = 1;
  // Not before the last step that can fail: until here a failure still has to remove a style
  // library file made by this import.
  external.madeFile.clear();
  // After a cancel the caller gets both an annotation and a warning in err, so a report here does
  // not by itself mean that the import failed.
  lower::PassOn(err, warning);
  return info.release();
} TAVIRON_GUARD(err, nullptr)

} // extern "C"
