// The point element: locations marked with dots in the colour and width of a line style. What it
// shares with the other vertex types is eant_vertex_internal.h; here are its traits, its render
// and its hit test.
#include <algorithm>

#include "eant_vertex_internal.h"
#include "eant_designs_internal.h"
#include "eant_elementtype_internal.h"
#include "eant_style.h"
#include "egda_points.h"

namespace lower = taviron::lower;
using namespace taviron::eant;
using namespace taviron::eant::vertex;

namespace {

// The element type: its slots are its exported operations.
struct PointType {
  static constexpr int32_t kCode = EANT_POINT;
  TAVIRON_EANT_VERTEX_SLOTS(Point)
  static constexpr auto &SetLineStyle = eant_PointElementSetLineStyleByStyle;
  // This and the next slot end in the same Point::SelectStyle. This one passes false and the
  // caller's update callback, the next passes true and no callback and hands back an int32_t.
  static constexpr auto &SelectStyle = eant_PointElementSelectLineStyle;
  static constexpr auto &SelectSingleStyleOnly = eant_PointElementSelectLineStyleOnly;
  // Goes through the keyword call instead of the plain setter because the plain one takes no
  // conversion. EANT_ELEMKEY_END closes the argument list, and each keyword before it decides the
  // type of the argument that follows, here an int32_t style number.
  static void SetLineStyleAndRecalcBbox(Eant_AnnotationInfo *info, Eant_Element *element, int32_t number,
                                        Eant_CoordSysConversion *conversion, Eerr_ErrorReport **err) {
    eant_PointElementSetValues(info, element, conversion, err, EANT_ELEMKEY_LINESTYLE, number, EANT_ELEMKEY_END);
  }
};
// Constructed during static initialisation; its constructor does the work and no other code here
// refers to it by name. The anonymous namespace keeps it apart from the constants of the same name
// in the polygon and polyline files.
const lower::RegisterKind<ElementType, PointType> kRegistration{kElementTypes, "point"};


// Compile-time parameters for the shared Vertex template: it reads them as static members, so the
// choice of record, messages and exported functions costs no virtual call.
struct PointTraits : LineStyles {
  using Record = Eant_Point;
  using Type = PointType;
  static constexpr int32_t kCode = EANT_POINT;
  static constexpr const char *kKind = "Point";
  static constexpr const char *kLower = "point";
  // Pointers to members let the template reach these fields without knowing their names, which
  // differ: the coordinates are coord here but coords in the polygon and polyline records.
  static constexpr int32_t Record::*kStyle = &Record::lineStyle;
  static constexpr Eant_VectorData *Record::*kCoords = &Record::coord;
  static constexpr int32_t kCoordsKeyword = EANT_ELEMKEY_POINTCOORD;
  static constexpr int32_t Eant_ElementInfo::*kCounter = &Eant_ElementInfo::points;
  static constexpr const char *kNodeName = "Point Info";
  static constexpr const taviron::record::Design &kOldForm = kPoint0;
  static constexpr const taviron::record::Design &kForm = kPoint2;
  static constexpr const char *kKeywordMessage = "Invalid keyword option for point element";
  static constexpr const char *kSetCoordsName = "eant_PointElementSetCoord";
  static constexpr const char *kSetCoordsInvalid = "Invalid input point";
  static constexpr int32_t kAddXFormCode = 4;
  // From here down the traits bind to exported C functions. Several are defined below and call
  // back into Point, so template and exports depend on each other and the functions must already
  // be declared by a header.
  static constexpr auto &ElementCreate = eant_PointElementCreate;
  static constexpr auto &SetValues = eant_PointElementSetValues;
  static constexpr auto &SetStyle = eant_PointElementSetLineStyle;
  static constexpr auto &SetStyleByStyle = eant_PointElementSetLineStyleByStyle;
  static constexpr auto &SetCoords = eant_PointElementSetCoord;
  static constexpr auto &MapVectorData = eant_GetPointMapVectorData;
  static constexpr auto &GetVectorData = eant_PointGetVectorData;
  static constexpr auto &CopyRecord = eant_PointCopy;
  static constexpr auto &Write = eant_PointWrite;
  static constexpr auto &Read = eant_PointRead;
  // The box grows by half the width (or the symbol extent), without arrow heads or mitres.
  static void GrowBox(Eant_AnnotationInfo *info, Record *record, Egda_BaseData *corners,
                      Eant_CoordSysConversion *conversion, Eerr_ErrorReport **err) {
    // The toolkit data comes from eint_GetInit() because GrowBox is not given any. The result
    // travels back through corners, as nothing is returned.
    eant_ModifyBboxByLineStyle(eint_GetInit(), info->styleLib, record->lineStyle, conversion, corners, 0, 0, err);
  }
};
using Point = Vertex<PointTraits>;

// Calls draw(x, y) for every vertex of every part, in order, until it returns false.
template <class Draw> bool ForEachVertex(const Efga_CoordinateBlock &block, Draw &&draw) {
  for (int32_t p = 0; p < block.count; ++p) {
    // A block may hold null parts; they are passed over without ending the walk.
    if (!block.parts[p]) continue;
    const lower::PointView points(*block.parts[p]);
    // For parts of 2 and 3 vertices draw runs five times. If it returns false on the second call,
    // the walk ends there and the second part is not visited at all.
    for (int32_t c = 0; c < points.n; ++c)
      if (!draw(points.X(c), points.Y(c))) return false;
  }
  // The render ignores this result and tests its callee report instead, which tells it both that
  // the walk stopped and why.
  return true;
}

} // namespace

extern "C" {

TAVIRON_EANT_VERTEX_FACES(Point, PointTraits)

void eant_PointElementSetLineStyle(Eant_AnnotationInfo *info, Eant_Element *element, int32_t number,
                                   Eerr_ErrorReport **err) try {
  // The body is a function try block whose handlers come from TAVIRON_GUARD_VOID, so an exception
  // thrown below lands there first instead of passing straight through the C interface.
  lower::Clear(err);
  Point::SetStyle(__func__, info, element, number, "Invalid input point", err);
} TAVIRON_GUARD_VOID(err)

void eant_PointElementSetLineStyleByStyle(Eant_AnnotationInfo *info, Eant_Element *element, Eant_Style *style,
                                          Eerr_ErrorReport **err) try {
  lower::Clear(err);
  Point::SetStyleByStyle(__func__, info, element, style, err);
} TAVIRON_GUARD_VOID(err)

void eant_PointElementSetLineStyleByStyleAndRecalcBbox(Eant_AnnotationInfo *info, Eant_Element *element,
                                                       Eant_Style *style, Eant_CoordSysConversion *conversion,
                                                       Eerr_ErrorReport **err) try {
  // This keyword is followed by an Eant_Style pointer, where EANT_ELEMKEY_LINESTYLE takes a
  // number. Swapping the keyword without the argument would compile and misread the list.
  eant_PointElementSetValues(info, element, conversion, err, EANT_ELEMKEY_LINESTYLEBYSTYLE, style, EANT_ELEMKEY_END);
} TAVIRON_GUARD_VOID(err)

void eant_PointElementSetCoord(Eant_Element *element, int32_t source, const Efga_CoordinateBlock *block,
                               Eerr_ErrorReport **err) try {
  lower::Clear(err);
  Point::SetCoords(__func__, element, source, block, err);
} TAVIRON_GUARD_VOID(err)

void eant_PointElementSelectLineStyle(Eant_AnnotationInfo *info, Eant_Element *element, int32_t,
                                      Eant_StyleUpdateFunction update, void *updateData,
                                      Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // The unnamed int32_t parameter is ignored in both selection functions.
  Point::SelectStyle(__func__, info, element, false, update, updateData, err);
} TAVIRON_GUARD_VOID(err)

int32_t eant_PointElementSelectLineStyleOnly(Eant_AnnotationInfo *info, Eant_Element *element, int32_t,
                                             Eerr_ErrorReport **err) try {
  lower::Clear(err);
  return Point::SelectStyle(__func__, info, element, true, nullptr, nullptr, err);
} TAVIRON_GUARD(err, 0)

// Marks every vertex: as a device point in the first line's colour when the device takes single
// points, else as a filled disc of the larger of half a printer's point and half the first
// line's width.
void eant_PointElementRender(Eint_InitToolkitData *toolkit, Eant_StyleLibrary *styles, Eant_SymbolLibrary *,
                             Eant_Criteria *, Eevg_Drawing *drawing, Eant_Element *element, _exfr_XForm *xform,
                             Eant_CoordSysConversion *conversion, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_PointElementRender";
  lower::Clear(err);
  // The order of these tests matters: the null test guards the read of elmType, and the type test
  // must pass before info is treated as a point record.
  if (!element) return lower::Report(err, reporter, 1, "Invalid element");
  if (element->elmType != EANT_POINT) return lower::Report(err, reporter, 2, "Input element is not point");
  if (!element->info) return lower::Report(err, reporter, 3, "Invalid point info");
  // Callees report into inner, not err, so that a failure can be told from success after each call
  // and then chained under this function's own name and code.
  lower::CalleeReport inner;
  // The style is looked up by the number in the record. It is not wrapped in Owned like the
  // objects created below, and nothing here releases it.
  Eevg_LineStyle *style = eant_GetLineStylePtr(toolkit, styles, Point::RecordOf(element)->lineStyle, conversion, &inner);
  if (!style || inner) return lower::ReportChained(err, inner, reporter, 7, "Error returned by eant_GetLineStylePtr");
  if (style->composition.count <= 0 || !style->composition.data)
    return lower::Report(err, reporter, 8, "Invalid lineStyle");
  // A style may consist of several lines, but dots take their colour and width from entry 0 alone.
  // The test above makes sure that entry exists.
  const Eevg_LineDescription &line = style->composition.data[0];
  // MapBlock is given err itself, along with the reporter and code 6, so a null block needs no
  // further report here.
  lower::CoordBlockPtr block = Point::MapBlock(reporter, 6, element, xform, conversion, err);
  if (!block) return;
  // One coordinate is allocated and overwritten for every vertex in both branches below.
  lower::Owned<Eevg_Coord, eevg_CoordFree> coord(eevg_CoordCreate(&inner));
  if (!coord) return lower::ReportChained(err, inner, reporter, 12, "Error returned by eevg_CoordCreate");
  // This branch returns before a radius is worked out, so the line width has no effect on a device
  // that draws single points.
  if (eevg_PutPointQuery(drawing, nullptr) == 1) {
    ForEachVertex(*block, [&](double x, double y) {
      *coord = {x, y};
      eevg_DrawPoint(drawing, line.color, coord.get(), &inner);
      // Stopping at the first failure keeps later calls from writing over the report in inner.
      return !inner;
    });
    if (inner) lower::ReportChained(err, inner, reporter, 13, "Error returned by eevg_DrawPoint");
    return;
  }
  // Describes output units of printer's points, so that the 0.5 converted below means half a
  // point.
  lower::Owned<Eant_CoordDefinition, eant_CoordDefinitionFree> points(
      eant_CoordDefinitionSetValues(nullptr, EEVG_OUTPUT, "points", &inner));
  if (!points) return lower::ReportChained(err, inner, reporter, 4, "Error returned by eant_CoordDefinitionSetValues");
  // The number returned cannot show a failure, so inner is tested before it is used.
  const double halfPoint = eant_CoordSysConversionScaleAndTransformX(conversion, points.get(), 0.5, &inner);
  if (inner)
    return lower::ReportChained(err, inner, reporter, 5, "Error returned by eant_CoordSysConversionScaleAndTransformX");
  lower::Owned<Eevg_FillStyle, eevg_FillStyleFree> disc(eevg_FillStyleCreate(&inner));
  if (!disc) return lower::ReportChained(err, inner, reporter, 9, "Error returned by eevg_FillStyleCreate");
  // Filled but not traced: an outline would add to the size of the dot beyond the radius.
  disc->fill = 1;
  disc->trace = 0;
  if (!(disc->pattern = eevg_FillPatternCreate(&inner)))
    return lower::ReportChained(err, inner, reporter, 10, "Error returned by eevg_FillPatternCreate");
  // The disc gets its own copy because the disc is released at the end of this call while the
  // line's colour belongs to the looked-up style. A line without a colour skips the copy and
  // leaves the pattern as created.
  if (line.color && !(disc->pattern->color = eevg_ColorCopy(line.color, nullptr, &inner)))
    return lower::ReportChained(err, inner, reporter, 11, "Error returned by eevg_ColorCopy");
  // With halfPoint 0.7, a width of 3 gives max(0.7, 1.5) = 1.5, while a width of 1 gives 0.5 and
  // so keeps 0.7. Thin lines therefore still leave a visible dot.
  double radius = std::max(halfPoint, line.width / 2.0);
  // The negated comparison also catches a NaN, which fails every comparison, as well as zero and
  // negative values.
  if (!(radius > 0.0)) radius = 0.5;
  ForEachVertex(*block, [&](double x, double y) {
    *coord = {x, y};
    eevg_DrawEllipse(drawing, disc.get(), coord.get(), radius, radius, 0.0, &inner);
    return !inner;
  });
  if (inner) lower::ReportChained(err, inner, reporter, 13, "Error returned by eevg_DrawEllipse");
} TAVIRON_GUARD_VOID(err)

// 1 when a vertex lies within the larger of 2 NDU and the line width of the coordinate.
int32_t eant_CoordInPointElement(Eint_InitToolkitData *toolkit, Eant_StyleLibrary *styles, Eant_SymbolLibrary *,
                                 Eant_Criteria *, Eant_Element *element, _exfr_XForm *xform,
                                 Eant_CoordSysConversion *conversion, Egda_BaseData *coord,
                                 Eerr_ErrorReport **err) try {
  lower::Clear(err);
  return Point::HitByLineStyle(
      __func__, toolkit, styles, element, xform, conversion,
      [&](const Efga_CoordinateBlock *block, const Eevg_LineStyle *style, Eerr_ErrorReport **inner) {
        // The coordinate reaches the test through the capture, not through HitByLineStyle. The
        // captures are references, so the lambda must not outlive this call. By the tolerance
        // above, a line width of 1 NDU still accepts 2 NDU, and a width of 5 accepts 5.
        return eant_CoordNearPoint(coord, block, style, conversion, inner);
      },
      "eant_CoordNearPoint", err);
} TAVIRON_GUARD(err, 0)

} // extern "C"
