// The polyline element: open lines drawn with one line style. What it shares with the other vertex
// types is eant_vertex_internal.h; here are its traits, its render and its hit test.
#include "eant_vertex_internal.h"
#include "eant_designs_internal.h"
#include "eant_elementtype_internal.h"
#include "eant_style.h"

namespace lower = taviron::lower;
using namespace taviron::eant;
using namespace taviron::eant::vertex;

namespace {

// The element type: its slots are its exported operations.
struct PolylineType {
  static constexpr int32_t kCode = EANT_POLYLINE;
  TAVIRON_EANT_VERTEX_SLOTS(Polyline)
  static constexpr auto &SetLineStyle = eant_PolylineElementSetLineStyleByStyle;
  // Selection with a callback and selection of a single style are separate exports, but both end
  // in Polyline::SelectStyle and differ in its flag and callback arguments.
  static constexpr auto &SelectStyle = eant_PolylineElementSelectLineStyle;
  static constexpr auto &SelectSingleStyleOnly = eant_PolylineElementSelectLineStyleOnly;
  static void SetLineStyleAndRecalcBbox(Eant_AnnotationInfo *info, Eant_Element *element, int32_t number,
                                        Eant_CoordSysConversion *conversion, Eerr_ErrorReport **err) {
    // The argument after the keyword is read according to that keyword, so number must remain an
    // int32_t, and the closing EANT_ELEMKEY_END must not be dropped.
    eant_PolylineElementSetValues(info, element, conversion, err, EANT_ELEMKEY_LINESTYLE, number, EANT_ELEMKEY_END);
  }
};
// The string is the name this type is registered under, so changing it affects any lookup by name.
const lower::RegisterKind<ElementType, PolylineType> kRegistration{kElementTypes, "polyline"};


// Holds no state of its own: everything is static, and Vertex<PolylineTraits> is built from it at
// compile time.
struct PolylineTraits : LineStyles {
  using Record = Eant_Polyline;
  using Type = PolylineType;
  static constexpr int32_t kCode = EANT_POLYLINE;
  static constexpr const char *kKind = "Polyline";
  static constexpr const char *kLower = "polyline";
  // The pointer to member fixes both the field and its type, so a record whose style field were
  // not an int32_t would fail to compile here.
  static constexpr int32_t Record::*kStyle = &Record::lineStyle;
  static constexpr Eant_VectorData *Record::*kCoords = &Record::coords;
  static constexpr int32_t kCoordsKeyword = EANT_ELEMKEY_POLYLINECOORDS;
  static constexpr int32_t Eant_ElementInfo::*kCounter = &Eant_ElementInfo::polylines;
  static constexpr const char *kNodeName = "Polyline Info";
  static constexpr const taviron::record::Design &kOldForm = kPolyline0;
  static constexpr const taviron::record::Design &kForm = kPolyline2;
  static constexpr const char *kKeywordMessage = "Invalid keyword option for polyline element";
  static constexpr const char *kSetCoordsName = "eant_PolylineElementSetCoords";
  static constexpr const char *kSetCoordsInvalid = "Invalid input polyline";
  static constexpr int32_t kAddXFormCode = 4;
  // These references make the exported functions callable through the traits. The setters among
  // them are defined below in terms of Polyline, so control can pass from the template to an
  // export and back into the template.
  static constexpr auto &ElementCreate = eant_PolylineElementCreate;
  static constexpr auto &SetValues = eant_PolylineElementSetValues;
  static constexpr auto &SetStyle = eant_PolylineElementSetLineStyle;
  static constexpr auto &SetStyleByStyle = eant_PolylineElementSetLineStyleByStyle;
  static constexpr auto &SetCoords = eant_PolylineElementSetCoords;
  static constexpr auto &MapVectorData = eant_GetPolylineMapVectorData;
  static constexpr auto &GetVectorData = eant_PolylineGetVectorData;
  static constexpr auto &CopyRecord = eant_PolylineCopy;
  static constexpr auto &Write = eant_PolylineWrite;
  static constexpr auto &Read = eant_PolylineRead;
  // The box grows by half the width, the arrow heads and the mitre joins.
  static void GrowBox(Eant_AnnotationInfo *info, Record *record, Egda_BaseData *corners,
                      Eant_CoordSysConversion *conversion, Eerr_ErrorReport **err) {
    // Both flags are 1, where the point element passes 0 for each: an open line can carry arrow
    // heads at its ends and mitre joins at its corners, and both may reach outside the box of the
    // bare vertices.
    eant_ModifyBboxByLineStyle(eint_GetInit(), info->styleLib, record->lineStyle, conversion, corners, 1, 1, err);
  }
};
using Polyline = Vertex<PolylineTraits>;

} // namespace

extern "C" {

TAVIRON_EANT_VERTEX_FACES(Polyline, PolylineTraits)

void eant_PolylineElementSetLineStyle(Eant_AnnotationInfo *info, Eant_Element *element, int32_t number,
                                      Eerr_ErrorReport **err) try {
  // Clearing first means that a report found in err afterwards stems from this call and not from
  // an earlier one.
  lower::Clear(err);
  Polyline::SetStyle(__func__, info, element, number, "Invalid input polyline", err);
} TAVIRON_GUARD_VOID(err)

void eant_PolylineElementSetLineStyleByStyle(Eant_AnnotationInfo *info, Eant_Element *element, Eant_Style *style,
                                             Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // Takes the style as an object instead of a number, and needs info as well, which carries the
  // style library.
  Polyline::SetStyleByStyle(__func__, info, element, style, err);
} TAVIRON_GUARD_VOID(err)

void eant_PolylineElementSetLineStyleByStyleAndRecalcBbox(Eant_AnnotationInfo *info, Eant_Element *element,
                                                          Eant_Style *style, Eant_CoordSysConversion *conversion,
                                                          Eerr_ErrorReport **err) try {
  // Unlike the plain setter above, this passes the conversion along, so that the box can be worked
  // out again for the new style's width, arrow heads and joins.
  eant_PolylineElementSetValues(info, element, conversion, err, EANT_ELEMKEY_LINESTYLEBYSTYLE, style,
                                EANT_ELEMKEY_END);
} TAVIRON_GUARD_VOID(err)

void eant_PolylineElementSetCoords(Eant_Element *element, int32_t source, const Efga_CoordinateBlock *block,
                                   Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // The coordinates come with their source, the coordinate system they are given in, so the two
  // must be changed together.
  Polyline::SetCoords(__func__, element, source, block, err);
} TAVIRON_GUARD_VOID(err)

void eant_PolylineElementSelectLineStyle(Eant_AnnotationInfo *info, Eant_Element *element, int32_t,
                                         Eant_StyleUpdateFunction update, void *updateData,
                                         Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // The callback and its data are handed on untouched; updateData is not looked at here.
  Polyline::SelectStyle(__func__, info, element, false, update, updateData, err);
} TAVIRON_GUARD_VOID(err)

int32_t eant_PolylineElementSelectLineStyleOnly(Eant_AnnotationInfo *info, Eant_Element *element, int32_t,
                                                Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // Passes no callback, so the caller learns the outcome from the returned value. TAVIRON_GUARD
  // takes a 0 besides err because this function, unlike its void neighbours, must return
  // something.
  return Polyline::SelectStyle(__func__, info, element, true, nullptr, nullptr, err);
} TAVIRON_GUARD(err, 0)

// Draws the lines open with the library's cached drawing style of the line style.
void eant_PolylineElementRender(Eint_InitToolkitData *toolkit, Eant_StyleLibrary *styles, Eant_SymbolLibrary *,
                                Eant_Criteria *, Eevg_Drawing *drawing, Eant_Element *element, _exfr_XForm *xform,
                                Eant_CoordSysConversion *conversion, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_PolylineElementRender";
  lower::Clear(err);
  // The three tests run from the pointer to the type to the info, because each reads through what
  // the one before has checked.
  if (!element) return lower::Report(err, reporter, 1, "Invalid element");
  if (element->elmType != EANT_POLYLINE) return lower::Report(err, reporter, 2, "Input element is not a polyline");
  if (!element->info) return lower::Report(err, reporter, 3, "Invalid polyline info");
  // Errors of the mapping go into err with code 4; errors of the calls below are gathered in inner
  // and chained with codes 5 and 6.
  lower::CoordBlockPtr block = Polyline::MapBlock(reporter, 4, element, xform, conversion, err);
  if (!block) return;
  lower::CalleeReport inner;
  // A number into the style library, which is why styles has to be the library this element's
  // styles belong to.
  const int32_t number = Polyline::RecordOf(element)->lineStyle;
  Eevg_LineStyle *style = eant_GetLineStylePtr(toolkit, styles, number, conversion, &inner);
  // The report is tested along with the pointer, so a style returned together with an error is not
  // drawn.
  if (!style || inner)
    return lower::ReportChained(err, inner, reporter, 5, "Error returned by eant_GetLineStylePtr");
  // The 0 keeps the line open: four vertices give three segments and none from the fourth back to
  // the first. The style is passed whole, where the point render picks out its first line, so each
  // line of a composed style can be drawn.
  eevg_DrawPolyLine(drawing, style, 0, block.get(), &inner);
  if (inner) lower::ReportChained(err, inner, reporter, 6, "Error returned by eevg_DrawPolyLine");
} TAVIRON_GUARD_VOID(err)

// 1 when the coordinate lies near a line (open), within the larger of 2 NDU and the line width.
int32_t eant_CoordInPolylineElement(Eint_InitToolkitData *toolkit, Eant_StyleLibrary *styles, Eant_SymbolLibrary *,
                                    Eant_Criteria *, Eant_Element *element, _exfr_XForm *xform,
                                    Eant_CoordSysConversion *conversion, Egda_BaseData *coord,
                                    Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // The shared function fetches the block and the style and then calls the lambda with both. The
  // name given last identifies the lambda's callee in reports, so it must change if the callee
  // does.
  return Polyline::HitByLineStyle(
      __func__, toolkit, styles, element, xform, conversion,
      [&](const Efga_CoordinateBlock *block, const Eevg_LineStyle *style, Eerr_ErrorReport **inner) {
        return eant_CoordNearPolyline(coord, block, 0, style, conversion, inner);
      },
      "eant_CoordNearPolyline", err);
} TAVIRON_GUARD(err, 0)

} // extern "C"
