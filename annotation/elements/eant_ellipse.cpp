// The ellipse element: a centre, two semi-axes and an orientation, filled and outlined with one
// fill style. What it shares with the other shapes placed by an affine polynomial is
// eant_affine_internal.h; here are its traits, its box, render and hit test.
#include <algorithm>
#include <cmath>

#include "eant_affine_internal.h"

namespace lower = taviron::lower;
using namespace taviron::eant;
using namespace taviron::eant::affine;

namespace {

struct EllipseType {
  static constexpr int32_t kCode = EANT_ELLIPSE;
  TAVIRON_EANT_AFFINE_SLOTS(Ellipse)
};
const lower::RegisterKind<ElementType, EllipseType> kRegistration{kElementTypes, "ellipse"};

struct EllipseTraits {
  using Record = Eant_Ellipse;
  using Type = EllipseType;
  static constexpr int32_t kCode = EANT_ELLIPSE;
  static constexpr const char *kKind = "Ellipse";
  static constexpr const char *kLower = "ellipse";
  static constexpr const char *kArticle = "an ";
  static constexpr double Record::*kFirst = &Record::semiMajorAxis;
  static constexpr double Record::*kSecond = &Record::semiMinorAxis;
  static constexpr const char *kFirstName = "semiMajorAxis";
  static constexpr const char *kSecondName = "semiMinorAxis";
  static constexpr const char *kPrintHeader = "";
  static constexpr const char *kCenterLabel = "Center point";
  static constexpr int32_t Eant_ElementInfo::*kCounter = &Eant_ElementInfo::ellipses;
  static constexpr const char *kNodeName = "Ellipse Info";
  static constexpr const taviron::record::Design &kOldForm = kEllipse0;
  static constexpr const taviron::record::Design &kForm = kEllipse2;
  static constexpr const char *kKeywordMessage = "Invalid keyword option for ellipse element";
  static constexpr int32_t kCenterKeyword = EANT_ELEMKEY_ELLIPSECENTER;
  static constexpr int32_t kSizesKeyword = EANT_ELEMKEY_ELLIPSEAXES;
  static constexpr int32_t kOrientationKeyword = EANT_ELEMKEY_ELLIPSEORIENTATION;
  static constexpr const char *kSizesSetter = "eant_%sElementSetAxes";
};
using Ellipse = Affine<EllipseTraits>;

using element::FillStylePtr;



} // namespace

extern "C" {

TAVIRON_EANT_AFFINE_FACES(Ellipse, EllipseTraits, Axes)

Efga_Polynomial *eant_EllipseGetUnXFormedLocationData(Eant_Element *element, Eant_CoordSysConversion *conversion,
                                                      Eerr_ErrorReport **err) try {
  lower::Clear(err);
  return Ellipse::UnXFormedPolynomial(__func__, element, conversion, err);
} TAVIRON_GUARD(err, nullptr)

// The corners of the rectangle that circumscribes the ellipse along its own axes.
Egda_BaseData *eant_EllipseElementBboxCalculateNoSave(Eant_Element *element, _exfr_XForm *xform,
                                                      Eant_CoordSysConversion *conversion,
                                                      Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_EllipseElementBboxCalculateNoSave";
  lower::Clear(err);
  Placement p;
  if (!Ellipse::MapPlacement(reporter, 3, element, xform, conversion, p, err)) return nullptr;
  return Ellipse::PlacedBox(reporter, 4, element, p, {-1, -1, 1, 1}, {-1, 1, 1, -1}, conversion, err);
} TAVIRON_GUARD(err, nullptr)

void eant_EllipseElementRender(Eint_InitToolkitData *toolkit, Eant_StyleLibrary *styles, Eant_SymbolLibrary *symbols,
                               Eant_Criteria *, Eevg_Drawing *drawing, Eant_Element *element, _exfr_XForm *xform,
                               Eant_CoordSysConversion *conversion, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_EllipseElementRender";
  lower::Clear(err);
  if (!Ellipse::Check(reporter, element, "Invalid element", "a ", "Invalid %s info", err)) return;
  Placement p;
  if (!Ellipse::MapPlacement(reporter, 4, element, xform, conversion, p, err)) return;
  lower::CalleeReport inner;
  // The library keeps the drawing style it builds on first use.
  Eevg_FillStyle *style = eant_GetFillStyleForRenderingPtr(toolkit, drawing, conversion, styles, symbols,
                                                           Ellipse::RecordOf(element)->fillStyle, &inner);
  if (!style || inner)
    return lower::ReportChained(err, inner, reporter, 5, "Error returned by eant_GetFillStyleForRenderingPtr");
  eevg_DrawEllipse(drawing, style, &p.centre, p.first, p.second, p.orientation, &inner);
  if (inner) lower::ReportChained(err, inner, reporter, 6, "Error returned by eevg_DrawEllipse");
} TAVIRON_GUARD_VOID(err)

// A filled style hits inside the ellipse (its boundary included); an unfilled one within the
// tolerance t of the curve: inside the ellipse grown by t and outside the one shrunk by t, whose
// semi-axes stop at 0 (then nothing is outside it is inside). t is the larger of 2 NDU in map
// units and the width of the outline's first line. An ellipse without a fill style is missed.
int32_t eant_CoordInEllipseElement(Eint_InitToolkitData *toolkit, Eant_StyleLibrary *styles, Eant_SymbolLibrary *,
                                   Eant_Criteria *, Eant_Element *element, _exfr_XForm *xform,
                                   Eant_CoordSysConversion *conversion, Egda_BaseData *coord,
                                   Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_CoordInEllipseElement";
  lower::Clear(err);
  if (!Ellipse::Check(reporter, element, "Invalid input Eant_Element", "a ", "Invalid %s info", err)) return 0;
  // The stored box rejects a coordinate outside it before the placement is fetched.
  if (element::InStoredBox(reporter, 4, element, xform, coord, err) != 1) return 0;
  lower::CalleeReport inner;
  const int32_t number = Ellipse::RecordOf(element)->fillStyle;
  if (number < 0) return 0;
  Placement p;
  if (!Ellipse::MapPlacement(reporter, 4, element, xform, conversion, p, err)) return 0;
  // The coordinate in the ellipse's own frame.
  const auto [x, y] = InOwnFrame(p, coord);
  FillStylePtr style(eant_GetFillStyle(toolkit, styles, number, conversion, &inner));
  if (!style || inner) {
    lower::ReportChained(err, inner, reporter, 5, "Error returned by eant_GetFillStyle");
    return 0;
  }
  if (style->fill == 1) return InsideEllipse(x, y, p.first, p.second) ? 1 : 0;
  double t = 0;
  if (!OutlineTolerance(reporter, conversion, *style, 6, 14, t, err)) return 0;
  if (!InsideEllipse(x, y, p.first + t, p.second + t)) return 0;
  return InsideEllipse(x, y, std::max(p.first - t, 0.0), std::max(p.second - t, 0.0)) ? 0 : 1;
} TAVIRON_GUARD(err, 0)

} // extern "C"
