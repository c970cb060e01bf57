// The polygon element: closed rings filled and outlined with one fill style. What it shares with
// the other vertex types is eant_vertex_internal.h; here are its traits, its render and its hit
// test.
#include "eant_vertex_internal.h"
#include "eant_designs_internal.h"
#include "eant_elementtype_internal.h"
#include "eant_style.h"

namespace lower = taviron::lower;
using namespace taviron::eant;
using namespace taviron::eant::vertex;

namespace {

// The element type: its slots are its exported operations.
struct PolygonType {
  static constexpr int32_t kCode = EANT_POLYGON;
  TAVIRON_EANT_VERTEX_SLOTS(Polygon)
  static constexpr auto &SetFillStyle = eant_PolygonElementSetFillStyleByStyle;
  // The void form takes an update callback for the selection; the next one takes none and returns
  // its result instead.
  static constexpr auto &SelectStyle = eant_PolygonElementSelectFillStyle;
  static constexpr auto &SelectSingleStyleOnly = eant_PolygonElementSelectFillStyleOnly;
  // Needs the conversion, which the plain setter lacks, because GrowBox depends on it to turn the
  // outline's width into a larger box.
  static void SetFillStyleAndRecalcBbox(Eant_AnnotationInfo *info, Eant_Element *element, int32_t number,
                                        Eant_CoordSysConversion *conversion, Eerr_ErrorReport **err) {
    eant_PolygonElementSetValues(info, element, conversion, err, EANT_ELEMKEY_FILLSTYLE, number, EANT_ELEMKEY_END);
  }
};
const lower::RegisterKind<ElementType, PolygonType> kRegistration{kElementTypes, "polygon"};


// Derives from FillStyles where points and polylines use LineStyles, so the style number below
// must be one of a fill style.
struct PolygonTraits : FillStyles {
  using Record = Eant_Polygon;
  using Type = PolygonType;
  static constexpr int32_t kCode = EANT_POLYGON;
  static constexpr const char *kKind = "Polygon";
  static constexpr const char *kLower = "polygon";
  // The record holds a style number, not a pointer, so the render and the hit test look the style
  // up in the library on each call.
  static constexpr int32_t Record::*kStyle = &Record::fillStyle;
  static constexpr Eant_VectorData *Record::*kCoords = &Record::coords;
  static constexpr int32_t kCoordsKeyword = EANT_ELEMKEY_POLYGONCOORDS;
  static constexpr int32_t Eant_ElementInfo::*kCounter = &Eant_ElementInfo::polygons;
  static constexpr const char *kNodeName = "Polygon Info";
  // Both designs are bound by constexpr reference, which the language allows only for objects with
  // static storage duration.
  static constexpr const taviron::record::Design &kOldForm = kPolygon0;
  static constexpr const taviron::record::Design &kForm = kPolygon2;
  static constexpr const char *kKeywordMessage = "Invalid keyword option for polygon element";
  static constexpr const char *kSetCoordsName = "eant_PolygonElementSetCoords";
  static constexpr const char *kSetCoordsInvalid = "Invalid input element";
  // Differs between the vertex types, 6 here and 4 for points and polylines, which is why it is a
  // trait and not a constant of the template.
  static constexpr int32_t kAddXFormCode = 6;
  static constexpr auto &ElementCreate = eant_PolygonElementCreate;
  static constexpr auto &SetValues = eant_PolygonElementSetValues;
  static constexpr auto &SetStyle = eant_PolygonElementSetFillStyle;
  static constexpr auto &SetStyleByStyle = eant_PolygonElementSetFillStyleByStyle;
  static constexpr auto &SetCoords = eant_PolygonElementSetCoords;
  static constexpr auto &MapVectorData = eant_GetPolygonMapVectorData;
  static constexpr auto &GetVectorData = eant_PolygonGetVectorData;
  static constexpr auto &CopyRecord = eant_PolygonCopy;
  static constexpr auto &Write = eant_PolygonWrite;
  static constexpr auto &Read = eant_PolygonRead;
  // The box grows by the outline's line style (mitre joins counted) when the style is outlined.
  static void GrowBox(Eant_AnnotationInfo *info, Record *record, Egda_BaseData *corners,
                      Eant_CoordSysConversion *conversion, Eerr_ErrorReport **err) {
    // The 1 counts the mitre joins, whose tips reach further out than half the line width. There
    // is no arrow head flag as in the line style call, since a closed ring has no ends.
    eant_ModifyBboxByFillStyle(eint_GetInit(), info->styleLib, record->fillStyle, conversion, corners, 1, err);
  }
};
using Polygon = Vertex<PolygonTraits>;

using element::FillStylePtr;

} // namespace

extern "C" {

// Must follow the traits, which it takes as an argument, and stay inside the extern "C" block with
// the other exported functions.
TAVIRON_EANT_VERTEX_FACES(Polygon, PolygonTraits)

void eant_PolygonElementSetFillStyle(Eant_AnnotationInfo *info, Eant_Element *element, int32_t number,
                                     Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // __func__ hands on the exported function's own name for reports, so renaming the function
  // changes that name too.
  Polygon::SetStyle(__func__, info, element, number, "Invalid input element", err);
} TAVIRON_GUARD_VOID(err)

void eant_PolygonElementSetFillStyleByStyle(Eant_AnnotationInfo *info, Eant_Element *element, Eant_Style *style,
                                            Eerr_ErrorReport **err) try {
  lower::Clear(err);
  Polygon::SetStyleByStyle(__func__, info, element, style, err);
} TAVIRON_GUARD_VOID(err)

void eant_PolygonElementSetFillStyleByStyleAndRecalcBbox(Eant_AnnotationInfo *info, Eant_Element *element,
                                                         Eant_Style *style, Eant_CoordSysConversion *conversion,
                                                         Eerr_ErrorReport **err) try {
  // The style pointer must stay paired with the BYSTYLE keyword; EANT_ELEMKEY_FILLSTYLE expects a
  // number in the same place.
  eant_PolygonElementSetValues(info, element, conversion, err, EANT_ELEMKEY_FILLSTYLEBYSTYLE, style,
                               EANT_ELEMKEY_END);
} TAVIRON_GUARD_VOID(err)

void eant_PolygonElementSetCoords(Eant_Element *element, int32_t source, const Efga_CoordinateBlock *block,
                                  Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // Receives neither annotation info nor a conversion, the two things GrowBox works from.
  Polygon::SetCoords(__func__, element, source, block, err);
} TAVIRON_GUARD_VOID(err)

void eant_PolygonElementSelectFillStyle(Eant_AnnotationInfo *info, Eant_Element *element, int32_t,
                                        Eant_StyleUpdateFunction update, void *updateData,
                                        Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // False together with the callback marks the interactive form; the variant below passes true and
  // two nulls to the same function.
  Polygon::SelectStyle(__func__, info, element, false, update, updateData, err);
} TAVIRON_GUARD_VOID(err)

int32_t eant_PolygonElementSelectFillStyleOnly(Eant_AnnotationInfo *info, Eant_Element *element, int32_t,
                                               Eerr_ErrorReport **err) try {
  lower::Clear(err);
  return Polygon::SelectStyle(__func__, info, element, true, nullptr, nullptr, err);
} TAVIRON_GUARD(err, 0)

// Fills the rings and draws their outline closed with the fill style.
void eant_PolygonElementRender(Eint_InitToolkitData *toolkit, Eant_StyleLibrary *styles, Eant_SymbolLibrary *symbols,
                               Eant_Criteria *, Eevg_Drawing *drawing, Eant_Element *element, _exfr_XForm *xform,
                               Eant_CoordSysConversion *conversion, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_PolygonElementRender";
  lower::Clear(err);
  // Each test relies on the one before: elmType is read once element is known not to be null, and
  // RecordOf is used further down once the type and info have been checked.
  if (!element) return lower::Report(err, reporter, 1, "Invalid element");
  if (element->elmType != EANT_POLYGON) return lower::Report(err, reporter, 2, "Input element is not a polygon");
  if (!element->info) return lower::Report(err, reporter, 3, "Invalid polygon info");
  // The rings are mapped before the style is fetched, so an element that fails on both counts
  // reports code 4, not 5. The point render works the other way round.
  lower::CoordBlockPtr block = Polygon::MapBlock(reporter, 4, element, xform, conversion, err);
  // MapBlock wrote to err directly, so leaving quietly loses nothing.
  if (!block) return;
  lower::CalleeReport inner;
  // The library keeps the drawing style it builds on first use (with the tile of a symbol pattern).
  Eevg_FillStyle *style = eant_GetFillStyleForRenderingPtr(toolkit, drawing, conversion, styles, symbols,
                                                           Polygon::RecordOf(element)->fillStyle, &inner);
  // A null style and a filled report both count as failure, so the drawing call below always gets
  // a usable pointer. The style remains the library's and must not be released here.
  if (!style || inner)
    return lower::ReportChained(err, inner, reporter, 5, "Error returned by eant_GetFillStyleForRenderingPtr");
  // All rings go to the device in one call, which lets the fill treat them together; drawn one by
  // one, a ring inside another could not act as a hole. The block is lent for the call and
  // released when it goes out of scope.
  eevg_DrawPolygon(drawing, style, block.get(), &inner);
  if (inner) lower::ReportChained(err, inner, reporter, 6, "Error returned by eevg_DrawPolygon");
} TAVIRON_GUARD_VOID(err)

// A filled style hits inside the rings by the even-odd rule, an unfilled one near the outline.
// The stored box rejects a coordinate outside it before the rings are fetched.
int32_t eant_CoordInPolygonElement(Eint_InitToolkitData *toolkit, Eant_StyleLibrary *styles, Eant_SymbolLibrary *,
                                   Eant_Criteria *, Eant_Element *element, _exfr_XForm *xform,
                                   Eant_CoordSysConversion *conversion, Egda_BaseData *coord,
                                   Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_CoordInPolygonElement";
  lower::Clear(err);
  // Check comes first because the box test and RecordOf both use the element. On failure it has
  // the error to report through err.
  if (!Polygon::Check(reporter, element, "Invalid input Eant_Element", true, err)) return 0;
  // Any answer but 1 ends the search, so a miss and a failure both return 0. A caller that must
  // tell them apart has to look at err.
  if (element::InStoredBox(reporter, 3, element, xform, coord, err) != 1) return 0;
  lower::CoordBlockPtr block = Polygon::MapBlock(reporter, 4, element, xform, conversion, err);
  if (!block) return 0;
  // Takes the style number and looks at the style itself, since filled and unfilled styles need
  // different tests. For two nested squares under the even-odd rule, a coordinate between them
  // crosses one edge and hits, while one within the inner square crosses two and misses. Errors go
  // straight to err, so the result is returned as it is.
  return element::HitFilledOutline(reporter, toolkit, styles, Polygon::RecordOf(element)->fillStyle, block.get(),
                                   conversion, coord, err);
} TAVIRON_GUARD(err, 0)

} // extern "C"
