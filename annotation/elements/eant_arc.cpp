// The arc element: a piece of an ellipse between two angles, drawn open, as a pie or closed by its
// chord. It is the ellipse's record with the angles and the type added; what it shares with the
// other shapes placed by an affine polynomial is eant_affine_internal.h. Here are its traits, the
// angles and the type it is drawn with, its box, render, hit test, approximating polyline and flip.
//
// The stored angles are directions from the centre in the arc's own frame. Where the arc is taken
// from the unit circle, a direction t becomes the circle's parameter atan2(A sin t, B cos t): the
// point of the ellipse in that direction.
#include <algorithm>
#include <cmath>

#include "eant_affine_internal.h"
#include "eant_edit.h"
#include "eant_undo.h"

namespace lower = taviron::lower;
using namespace taviron::eant;
using namespace taviron::eant::affine;

namespace {

void ApplyAnglesKeyword(Eant_Element *element, const lower::KeywordValues &v, Eerr_ErrorReport **err) {
  eant_ArcElementSetAngles(element, v.Double(0), v.Double(1), err);
}
void ApplyTypeKeyword(Eant_Element *element, const lower::KeywordValues &v, Eerr_ErrorReport **err) {
  eant_ArcElementSetType(element, v.Int(0), err);
}

constexpr double kTwoPi = 6.283185307179586;
constexpr double kHalfPi = 1.5707963267948966;
constexpr double kPi = 3.141592653589793;
constexpr double kThreeHalvesPi = 4.71238898038469;
// Points of the approximating polyline along a whole turn.
constexpr double kStepsPerTurn = 5000;

struct ArcType {
  static constexpr int32_t kCode = EANT_ARC;
  TAVIRON_EANT_AFFINE_SLOTS(Arc)
  static constexpr auto &Flip = eant_ArcElementFlip;
};
const lower::RegisterKind<ElementType, ArcType> kRegistration{kElementTypes, "arc"};

struct ArcTraits {
  using Record = Eant_Arc;
  using Type = ArcType;
  static constexpr int32_t kCode = EANT_ARC;
  static constexpr const char *kKind = "Arc";
  static constexpr const char *kLower = "arc";
  static constexpr const char *kArticle = "an ";
  static constexpr int32_t Record::*kStyle = &Record::lineStyle;
  static constexpr double Record::*kFirst = &Record::semiMajorAxis;
  static constexpr double Record::*kSecond = &Record::semiMinorAxis;
  static constexpr const char *kFirstName = "semiMajorAxis";
  static constexpr const char *kSecondName = "semiMinorAxis";
  static constexpr const char *kPrintHeader = "";
  static constexpr const char *kCenterLabel = "Center point";
  static constexpr int32_t Eant_ElementInfo::*kCounter = &Eant_ElementInfo::arcs;
  static constexpr const char *kNodeName = "Arc Info";
  static constexpr const taviron::record::Design &kOldForm = kArc;
  static constexpr const taviron::record::Design &kForm = kArc;
  static constexpr int32_t kVersionCode = 7;
  static constexpr const char *kKeywordMessage = "Invalid keyword option for arc element";
  static constexpr int32_t kCenterKeyword = EANT_ELEMKEY_ARCCENTER;
  static constexpr int32_t kSizesKeyword = EANT_ELEMKEY_ARCAXES;
  static constexpr int32_t kOrientationKeyword = EANT_ELEMKEY_ARCORIENTATION;
  static constexpr const char *kSizesSetter = "eant_%sElementSetAxes";
  static constexpr ExtraKeyword kMoreKeywords[] = {
      {{EANT_ELEMKEY_ARCANGLES, {V::Double, V::Double}}, "eant_ArcElementSetAngles", &ApplyAnglesKeyword},
      {{EANT_ELEMKEY_ARCTYPE, {V::Int}}, "eant_ArcElementSetType", &ApplyTypeKeyword}};

  static void CopyMore(const Record &source, Record &target) {
    target.startAngle = source.startAngle;
    target.endAngle = source.endAngle;
    target.type = source.type;
  }
  static void PrintMore(const Record &record) {
    efio_Printf("startAngle - %lg\n", record.startAngle);
    efio_Printf("endAngle - %lg\n", record.endAngle);
    constexpr const char *kTypes[] = {"EEVG_ARC_ONLY", "EEVG_ARC_PIE", "EEVG_ARC_CHORD"};
    efio_Printf("type - ");
    if (record.type >= EEVG_ARC_ONLY && record.type <= EEVG_ARC_CHORD) efio_Printf("%s\n", kTypes[record.type]);
  }
};
using Arc = Affine<ArcTraits>;

using element::FillStylePtr;
using ConversionPtr = lower::Owned<Eant_CoordSysConversion, eant_CoordSysConversionFree>;

// An angle taken into [0, 2 pi).
double Normalised(double angle) {
  const double r = std::fmod(angle, kTwoPi);
  return r < 0 ? r + kTwoPi : r;
}

// The unit circle's parameter of the ellipse's point in direction t.
double Parametric(double t, double a, double b) { return std::atan2(a * std::sin(t), b * std::cos(t)); }


// 1 to 4: the quadrant of a normalised angle.
int32_t Quadrant(double angle) {
  if (angle < kHalfPi) return 1;
  if (angle < kPi) return 2;
  if (angle < kThreeHalvesPi) return 3;
  return 4;
}

// The effective angles and type, or false after the report (code).
struct Effective {
  double start = 0, end = 0;
  int32_t type = EEVG_ARC_ONLY;
};
bool EffectiveOf(const char *reporter, int32_t code, Eant_Element *element, Effective &out, Eerr_ErrorReport **err) {
  lower::CalleeReport inner;
  if (eant_GetArcAnglesAndType(element, &out.start, &out.end, &out.type, &inner) == 0 && !inner) return true;
  lower::ReportChained(err, inner, reporter, code, "Error returned by eant_GetArcAnglesAndType");
  return false;
}


// Whether the direction phi (in [0, 2 pi)) lies on the sweep from ps to pe.
bool WithinSweep(double phi, double ps, double pe) {
  if (pe > ps) return phi >= ps && phi <= pe;
  if (pe < ps) return !(phi > pe && phi < ps);
  return true;
}

} // namespace

extern "C" {

TAVIRON_EANT_AFFINE_FACES(Arc, ArcTraits, Axes)

Efga_Polynomial *eant_ArcGetUnXFormedLocationData(Eant_Element *element, Eant_CoordSysConversion *conversion,
                                                  Eerr_ErrorReport **err) try {
  lower::Clear(err);
  return Arc::UnXFormedPolynomial(__func__, element, conversion, err);
} TAVIRON_GUARD(err, nullptr)

void eant_ArcElementSetAngles(Eant_Element *element, double startAngle, double endAngle, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!element) return lower::Report(err, __func__, 1, "Invalid input arc");
  if (element->elmType != EANT_ARC) return lower::Report(err, __func__, 2, "Input element is not arc");
  Eant_Arc *record = Arc::ForSetting(__func__, element, err);
  if (!record) return;
  record->startAngle = startAngle;
  record->endAngle = endAngle;
} TAVIRON_GUARD_VOID(err)

void eant_ArcElementSetType(Eant_Element *element, int32_t type, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!element) return lower::Report(err, __func__, 1, "Invalid input arc");
  if (element->elmType != EANT_ARC) return lower::Report(err, __func__, 2, "Input element is not arc");
  Eant_Arc *record = Arc::ForSetting(__func__, element, err);
  if (!record) return;
  record->type = type;
} TAVIRON_GUARD_VOID(err)

// With a style library at hand the fill style decides: a filled one draws a pie, any other an
// open arc. An arc without a fill style keeps its stored type there too: nothing decides it.
int32_t eant_GetArcAnglesAndType(Eant_Element *element, double *startAngle, double *endAngle, int32_t *type,
                                 Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_GetArcAnglesAndType";
  lower::Clear(err);
  if (!element) {
    lower::Report(err, reporter, 1, "Invalid element");
    return -1;
  }
  if (element->elmType != EANT_ARC) {
    lower::Report(err, reporter, 2, "Input element is not arc");
    return -1;
  }
  const Eant_Arc *record = Arc::RecordOf(element);
  if (!record) {
    lower::Report(err, reporter, 3, "Invalid arc info");
    return -1;
  }
  if (startAngle) *startAngle = Normalised(record->startAngle);
  if (endAngle) *endAngle = Normalised(record->endAngle);
  Eant_StyleLibrary *library = element->antInfo ? element->antInfo->styleLib
                               : element->symbolLibrary ? element->symbolLibrary->styleLibrary
                                                        : nullptr;
  if (!library || record->lineStyle < 0) {
    if (type) *type = record->type;
    return 0;
  }
  lower::CalleeReport inner;
  ConversionPtr conversion(eant_CoordSysConversionSetValues(nullptr, 0, 0, 1, 1, 0, 0, "points", "feet", &inner));
  if (!conversion || inner) {
    lower::ReportCallee(err, inner, reporter, 4, "eant_CoordSysConversionSetValues");
    return -1;
  }
  FillStylePtr style(eant_GetFillStyle(eint_GetInit(), library, record->lineStyle, conversion.get(), &inner));
  if (!style || inner) {
    lower::ReportCallee(err, inner, reporter, 5, "eant_GetFillStyle");
    return -1;
  }
  if (type) *type = style->fill == 1 ? EEVG_ARC_PIE : EEVG_ARC_ONLY;
  return 0;
} TAVIRON_GUARD(err, -1)

// The box of the end points on the unit circle, widened to the circle's extreme on each side whose
// direction the arc passes (and to the centre for a pie), then placed along the arc's own axes.
Egda_BaseData *eant_ArcElementBboxCalculateNoSave(Eant_Element *element, _exfr_XForm *xform,
                                                  Eant_CoordSysConversion *conversion, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_ArcElementBboxCalculateNoSave";
  lower::Clear(err);
  Placement p;
  if (!Arc::MapPlacement(reporter, 3, element, xform, conversion, p, err)) return nullptr;
  Effective e;
  if (!EffectiveOf(reporter, 4, element, e, err)) return nullptr;
  const double ps = Parametric(e.start, p.first, p.second), pe = Parametric(e.end, p.first, p.second);
  double left = std::min(std::cos(ps), std::cos(pe)), right = std::max(std::cos(ps), std::cos(pe));
  double bottom = std::min(std::sin(ps), std::sin(pe)), top = std::max(std::sin(ps), std::sin(pe));
  const int32_t qs = Quadrant(e.start), qe = Quadrant(e.end);
  const bool wraps = e.start >= e.end;
  // The side whose extreme lies at the start of quadrant k.
  const auto passes = [&](int32_t k) { return (qs < k && (qe >= k || wraps)) || (qs >= k && wraps && qe >= k); };
  if (passes(2)) top = 1;
  if (passes(3)) left = -1;
  if (passes(4)) bottom = -1;
  if (wraps) right = 1;
  if (e.type == EEVG_ARC_PIE) {
    left = std::min(left, 0.0);
    right = std::max(right, 0.0);
    bottom = std::min(bottom, 0.0);
    top = std::max(top, 0.0);
  }
  return Arc::PlacedBox(reporter, 5, element, p, {left, left, right, right}, {bottom, top, top, bottom}, conversion,
                        err);
} TAVIRON_GUARD(err, nullptr)

void eant_ArcElementRender(Eint_InitToolkitData *toolkit, Eant_StyleLibrary *styles, Eant_SymbolLibrary *symbols,
                           Eant_Criteria *, Eevg_Drawing *drawing, Eant_Element *element, _exfr_XForm *xform,
                           Eant_CoordSysConversion *conversion, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_ArcElementRender";
  lower::Clear(err);
  if (!Arc::Check(reporter, element, "Invalid element", "an ", "Invalid %s info", err)) return;
  Placement p;
  if (!Arc::MapPlacement(reporter, 4, element, xform, conversion, p, err)) return;
  Effective e;
  if (!EffectiveOf(reporter, 5, element, e, err)) return;
  lower::CalleeReport inner;
  // The library keeps the drawing style it builds on first use.
  Eevg_FillStyle *style = eant_GetFillStyleForRenderingPtr(toolkit, drawing, conversion, styles, symbols,
                                                           Arc::RecordOf(element)->lineStyle, &inner);
  if (!style || inner)
    return lower::ReportChained(err, inner, reporter, 6, "Error returned by eant_GetFillStyleForRenderingPtr");
  // Equal angles are the whole ellipse. The renderer sweeps from the start's ray to the end's,
  // which for equal rays is no sweep (but for 0, which it takes as a full turn): the end is then
  // taken a step below the start, round the whole ellipse from the start's ray.
  const double end = e.start == e.end && e.start != 0 ? std::nextafter(e.start, 0.0) : e.end;
  eevg_DrawEllipticalArc(drawing, style, &p.centre, p.first, p.second, p.orientation, e.start, end, e.type, &inner);
  if (inner) lower::ReportChained(err, inner, reporter, 7, "Error returned by eevg_DrawEllipticalArc");
} TAVIRON_GUARD_VOID(err)

// An open arc hits within the tolerance t of its curve (t the larger of 2 NDU in map units and the
// width of the outline's first line; the inner ellipse's semi-axes stop at 0) between its angles; a
// pie inside the ellipse between its angles, its centre always; a chord arc anywhere inside the
// ellipse. An open arc without a fill style is drawn with nothing and missed.
int32_t eant_CoordInArcElement(Eint_InitToolkitData *toolkit, Eant_StyleLibrary *styles, Eant_SymbolLibrary *,
                               Eant_Criteria *, Eant_Element *element, _exfr_XForm *xform,
                               Eant_CoordSysConversion *conversion, Egda_BaseData *coord, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_CoordInArcElement";
  lower::Clear(err);
  if (!Arc::Check(reporter, element, "Invalid input Eant_Element", "an ", "Invalid %s info", err)) return 0;
  // The stored box rejects a coordinate outside it before the placement is fetched.
  if (element::InStoredBox(reporter, 4, element, xform, coord, err) != 1) return 0;
  lower::CalleeReport inner;
  Placement p;
  if (!Arc::MapPlacement(reporter, 5, element, xform, conversion, p, err)) return 0;
  Effective e;
  if (!EffectiveOf(reporter, 6, element, e, err)) return 0;
  const double a = p.first, b = p.second;
  const double ps = Normalised(Parametric(e.start, a, b)), pe = Normalised(Parametric(e.end, a, b));
  // The coordinate in the arc's own frame.
  const auto [x, y] = InOwnFrame(p, coord);
  if (e.type == EEVG_ARC_CHORD) return InsideEllipse(x, y, a, b) ? 1 : 0;
  if (e.type == EEVG_ARC_PIE) {
    if (!InsideEllipse(x, y, a, b)) return 0;
  } else {
    const int32_t number = Arc::RecordOf(element)->lineStyle;
    if (number < 0) return 0;
    FillStylePtr style(eant_GetFillStyle(toolkit, styles, number, conversion, &inner));
    if (!style || inner) {
      lower::ReportChained(err, inner, reporter, 7, "Error returned by eant_GetFillStyle");
      return 0;
    }
    double t = 0;
    if (!OutlineTolerance(reporter, conversion, *style, 8, 15, t, err)) return 0;
    if (!InsideEllipse(x, y, a + t, b + t)) return 0;
    if (InsideEllipse(x, y, std::max(a - t, 0.0), std::max(b - t, 0.0))) return 0;
  }
  if (x == 0.0 && y == 0.0) return 1;
  // (An empty semi-axis leaves that coordinate as it is: only its sign counts.)
  const double phi = Normalised(std::atan2(b > 0.0 ? y / b : y, a > 0.0 ? x / a : x));
  return WithinSweep(phi, ps, pe) ? 1 : 0;
} TAVIRON_GUARD(err, 0)

// At least one step: a sweep too short for one of the 5000 of a turn gives its two end points.
Efga_CoordinateBlock *eant_ArcElementGetApproxPoly(Eant_Element *element, Eant_CoordSysConversion *conversion,
                                                   Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_ArcElementGetApproxPoly";
  lower::Clear(err);
  Placement p;
  lower::CalleeReport inner;
  if (!Arc::UnXFormed("eant_ArcGetUnXFormedLocationData", element, conversion, p, &inner)) {
    lower::ReportCallee(err, inner, reporter, 1, "eant_ArcGetUnXFormedLocationData");
    return nullptr;
  }
  Effective e;
  if (!EffectiveOf(reporter, 2, element, e, err)) return nullptr;
  const double ps = Parametric(e.start, p.first, p.second), pe = Parametric(e.end, p.first, p.second);
  const bool whole = pe == ps;
  const double sweep = pe > ps ? pe - ps : whole ? kTwoPi : kTwoPi - ps + pe;
  const int32_t steps = std::max<int32_t>(1, static_cast<int32_t>(std::lround(sweep / kTwoPi * kStepsPerTurn)));
  const bool centre = e.type == EEVG_ARC_PIE && !whole;
  const int32_t count = steps + 1 + (centre ? 1 : 0);
  lower::CoordBlockPtr block(efga_BaseCoordBlockCreate(2, count, 1, EGDA_TYPE_F64, &inner));
  if (!block || inner) {
    lower::ReportCallee(err, inner, reporter, 3, "efga_BaseCoordBlockCreate");
    return nullptr;
  }
  Egda_BaseData *points = block->parts[0];
  for (int32_t i = 0; i <= steps; ++i) {
    const double a = std::fmod(i * sweep / steps + ps, kTwoPi);
    const Eevg_Coord at = Place(p, std::cos(a), std::sin(a));
    At(points, 0, i) = at.x;
    At(points, 1, i) = at.y;
  }
  if (centre) {
    At(points, 0, count - 1) = p.centre.x;
    At(points, 1, count - 1) = p.centre.y;
  }
  return block.release();
} TAVIRON_GUARD(err, nullptr)

void eant_ArcElementFlip(Eant_AnnotationInfo *info, Eant_Element *element, Eant_CoordSysConversion *conversion,
                         void *flipData, Efga_Polynomial *polynomial, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_ArcElementFlip";
  lower::Clear(err);
  if (!element || !element->info) return lower::Report(err, reporter, 1, "Invalid input Eant_Element");
  if (element->elmType != EANT_ARC) return lower::Report(err, reporter, 2, "Input element is not an arc");
  if (!flipData) return lower::Report(err, reporter, 3, "Invalid input flipData");
  if (!info) return lower::Report(err, reporter, 7, "Invalid input antInfo");
  if (!RecordModification(reporter, 4, info, element, err)) return;
  lower::CalleeReport inner;
  Eant_Arc *record = Arc::RecordOf(element);
  const double start = record->startAngle;
  const double end = record->endAngle;
  record->startAngle = kTwoPi - end;
  record->endAngle = kTwoPi - start;
  eant_ElementUpdateByPoly(info, conversion, element, polynomial, &inner);
  if (inner) {
    // A refused flip leaves the arc as it was.
    record->startAngle = start;
    record->endAngle = end;
    lower::ReportCallee(err, inner, reporter, 6, "eant_ElementUpdateByPoly");
  }
} TAVIRON_GUARD_VOID(err)

} // extern "C"
