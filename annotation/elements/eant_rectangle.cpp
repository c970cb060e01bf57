// The rectangle element: a centre, a width, a height and an orientation, filled and outlined with
// one fill style. It is drawn, boxed and hit through its four corners. What it shares with the
// other shapes placed by an affine polynomial is eant_affine_internal.h; here are its traits, its
// corners, box, render and hit test.
#include "eant_affine_internal.h"

namespace lower = taviron::lower;
using namespace taviron::eant;
using namespace taviron::eant::affine;

namespace {

struct RectangleType {
  static constexpr int32_t kCode = EANT_RECTANGLE;
  TAVIRON_EANT_AFFINE_SLOTS(Rectangle)
};
const lower::RegisterKind<ElementType, RectangleType> kRegistration{kElementTypes, "rectangle"};

struct RectangleTraits {
  using Record = Eant_Rectangle;
  using Type = RectangleType;
  static constexpr int32_t kCode = EANT_RECTANGLE;
  static constexpr const char *kKind = "Rectangle";
  static constexpr const char *kLower = "rectangle";
  static constexpr const char *kArticle = "an ";
  static constexpr double Record::*kFirst = &Record::width;
  static constexpr double Record::*kSecond = &Record::height;
  static constexpr const char *kFirstName = "width";
  static constexpr const char *kSecondName = "height";
  static constexpr const char *kPrintHeader = "Rectangle info:\n";
  static constexpr const char *kCenterLabel = "center";
  static constexpr int32_t Eant_ElementInfo::*kCounter = &Eant_ElementInfo::rectangles;
  static constexpr const char *kNodeName = "Rectangle Info";
  static constexpr const taviron::record::Design &kOldForm = kRectangle0;
  static constexpr const taviron::record::Design &kForm = kRectangle2;
  static constexpr const char *kKeywordMessage = "Invalid keyword option for rectangle element";
  static constexpr int32_t kCenterKeyword = EANT_ELEMKEY_RECTANGLECENTER;
  static constexpr int32_t kSizesKeyword = EANT_ELEMKEY_RECTANGLEDIMENSIONS;
  static constexpr int32_t kOrientationKeyword = EANT_ELEMKEY_RECTANGLEORIENTATION;
  static constexpr const char *kSizesSetter = "eant_%sElementSetDimensions";
};
using Rectangle = Affine<RectangleTraits>;

using element::FillStylePtr;

// The four corners of the placement, each through `through` after the placement when it is given,
// written into block (returned) or a new block; the given block is returned unchanged after a
// failure (reported under code and the next codes).
Efga_CoordinateBlock *Corners(const char *reporter, int32_t code, const Placement &p, const _exfr_XForm *through,
                              Efga_CoordinateBlock *block, Eerr_ErrorReport **err) {
  lower::CalleeReport inner;
  lower::CoordBlockPtr corners(efga_BaseCoordBlockCreate(2, 4, 1, EGDA_TYPE_F64, &inner));
  if (!corners || corners->count < 1 || !corners->parts[0]) {
    lower::ReportCallee(err, inner, reporter, code, "efga_CoordBlockCreate");
    return block;
  }
  const double us[] = {-0.5, -0.5, 0.5, 0.5}, vs[] = {-0.5, 0.5, 0.5, -0.5};
  for (int32_t i = 0; i < 4; ++i) {
    At(corners->parts[0], 0, i) = us[i];
    At(corners->parts[0], 1, i) = vs[i];
  }
  lower::PolynomialPtr poly(eant_AffinePolynomialCreate(&p.centre, p.orientation, p.first, p.second, &inner));
  if (!poly) {
    lower::ReportCallee(err, inner, reporter, code + 1, "eant_AffinePolynomialCreate");
    return block;
  }
  lower::XFormPtr placement(exfr_XFormCreate(poly.get(), 0, &inner));
  if (!placement) {
    lower::ReportCallee(err, inner, reporter, code + 2, "exfr_XFormCreate");
    return block;
  }
  if (through) {
    // The placement first, then each corner through the given transform itself.
    if (!exfr_XFormCompose(through, placement.get(), placement.get(), &inner) || inner) {
      lower::ReportCallee(err, inner, reporter, code + 3, "exfr_XFormCompose");
      return block;
    }
  }
  if (!exfr_CoordBlockTransform(placement.get(), corners.get(), corners.get(), &inner) || inner) {
    lower::ReportCallee(err, inner, reporter, code + 4, "exfr_CoordBlockTransform");
    return block;
  }
  if (!block) return corners.release();
  if (!efga_CoordBlockCopy(corners.get(), block, &inner) || inner) {
    lower::ReportCallee(err, inner, reporter, code + 5, "efga_MatrixCopy");
    return block;
  }
  return block;
}

// The corners in map units after the element transform and xform: the placement is carried
// through both, unless the layer asks (cornerFlag 1) for each corner to pass through xform.
Efga_CoordinateBlock *VectorData(const char *reporter, Eant_Element *element, _exfr_XForm *xform,
                                 Eant_CoordSysConversion *conversion, Efga_CoordinateBlock *block,
                                 Eerr_ErrorReport **err) {
  const bool eachCorner = element && element->antInfo && element->antInfo->cornerFlag == 1;
  Placement p;
  if (!Rectangle::MapData(reporter, element, eachCorner ? nullptr : xform, conversion, p, err)) return block;
  return Corners(reporter, 11, p, eachCorner ? xform : nullptr, block, err);
}

// A new block of the corners, or null after the report (code).
lower::CoordBlockPtr CornerBlock(const char *reporter, int32_t code, Eant_Element *element,
                                 _exfr_XForm *xform, Eant_CoordSysConversion *conversion,
                                 Eerr_ErrorReport **err) {
  lower::CalleeReport inner;
  lower::CoordBlockPtr block(
      VectorData("eant_RectangleGetVectorData", element, xform, conversion, nullptr, &inner));
  if (!block || inner) {
    lower::ReportCallee(err, inner, reporter, code, "eant_RectangleGetVectorData");
    return nullptr;
  }
  return block;
}

} // namespace

extern "C" {

TAVIRON_EANT_AFFINE_FACES(Rectangle, RectangleTraits, Dimensions)

Eevg_Coord *eant_RectangleGetUnXFormedLocationData(Eant_Element *element, Eant_CoordSysConversion *conversion,
                                                   double *orientation, double *width, double *height,
                                                   Eerr_ErrorReport **err) try {
  lower::Clear(err);
  Placement p;
  if (!Rectangle::UnXFormed(__func__, element, conversion, p, err)) return nullptr;
  return Rectangle::GiveOut(__func__, p, orientation, width, height, err);
} TAVIRON_GUARD(err, nullptr)

Efga_CoordinateBlock *eant_RectangleGetUnXFormedVectorData(Eant_Element *element, Eant_CoordSysConversion *conversion,
                                                           Efga_CoordinateBlock *block, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  Placement p;
  if (!Rectangle::UnXFormed(__func__, element, conversion, p, err)) return block;
  return Corners(__func__, 11, p, nullptr, block, err);
} TAVIRON_GUARD(err, block)

Efga_CoordinateBlock *eant_RectangleGetVectorData(Eant_Element *element, _exfr_XForm *xform,
                                                  Eant_CoordSysConversion *conversion, Efga_CoordinateBlock *block,
                                                  Eerr_ErrorReport **err) try {
  lower::Clear(err);
  return VectorData(__func__, element, xform, conversion, block, err);
} TAVIRON_GUARD(err, block)

// The four corners, grown by the outline when the element belongs to a layer.
Egda_BaseData *eant_RectangleElementBboxCalculateNoSave(Eant_Element *element, _exfr_XForm *xform,
                                                        Eant_CoordSysConversion *conversion,
                                                        Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_RectangleElementBboxCalculateNoSave";
  lower::Clear(err);
  lower::CoordBlockPtr block = CornerBlock(reporter, 3, element, xform, conversion, err);
  if (!block) return nullptr;
  lower::CalleeReport inner;
  lower::MatrixPtr corners(egda_BaseDataCreate(2, 4, EGDA_TYPE_F64, EGDA_MATRIX, nullptr, &inner));
  if (!corners) {
    lower::ReportCallee(err, inner, reporter, 4, "efga_MatrixCreate for bBox");
    return nullptr;
  }
  for (int32_t i = 0; i < 4; ++i) {
    At(corners.get(), 0, i) = At(block->parts[0], 0, i);
    At(corners.get(), 1, i) = At(block->parts[0], 1, i);
  }
  if (!Rectangle::GrowBox(reporter, 5, element, corners.get(), conversion, err)) return nullptr;
  return corners.release();
} TAVIRON_GUARD(err, nullptr)

void eant_RectangleElementRender(Eint_InitToolkitData *toolkit, Eant_StyleLibrary *styles,
                                 Eant_SymbolLibrary *symbols, Eant_Criteria *, Eevg_Drawing *drawing,
                                 Eant_Element *element, _exfr_XForm *xform, Eant_CoordSysConversion *conversion,
                                 Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_RectangleElementRender";
  lower::Clear(err);
  if (!Rectangle::Check(reporter, element, "Invalid element", "a ", "Invalid %s info", err)) return;
  lower::CoordBlockPtr block = CornerBlock(reporter, 4, element, xform, conversion, err);
  if (!block) return;
  lower::CalleeReport inner;
  // The library keeps the drawing style it builds on first use.
  Eevg_FillStyle *style = eant_GetFillStyleForRenderingPtr(toolkit, drawing, conversion, styles, symbols,
                                                           Rectangle::RecordOf(element)->fillStyle, &inner);
  if (!style || inner)
    return lower::ReportChained(err, inner, reporter, 5, "Error returned by eant_GetFillStyleForRenderingPtr");
  eevg_DrawPolygon(drawing, style, block.get(), &inner);
  if (inner) lower::ReportChained(err, inner, reporter, 6, "Error returned by eevg_DrawPolygon");
} TAVIRON_GUARD_VOID(err)

// A filled style hits inside the corners, an unfilled one near the closed outline (within the
// larger of 2 NDU and the outline's width). A rectangle without a fill style is missed.
int32_t eant_CoordInRectangleElement(Eint_InitToolkitData *toolkit, Eant_StyleLibrary *styles,
                                     Eant_SymbolLibrary *, Eant_Criteria *, Eant_Element *element,
                                     _exfr_XForm *xform, Eant_CoordSysConversion *conversion, Egda_BaseData *coord,
                                     Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_CoordInRectangleElement";
  lower::Clear(err);
  if (!Rectangle::Check(reporter, element, "Invalid input Eant_Element", "a ", nullptr, err)) return 0;
  // The stored box rejects a coordinate outside it before the placement is fetched.
  if (element::InStoredBox(reporter, 3, element, xform, coord, err) != 1 || !element->info) return 0;
  const int32_t number = Rectangle::RecordOf(element)->fillStyle;
  if (number < 0) return 0;
  lower::CoordBlockPtr block = CornerBlock(reporter, 4, element, xform, conversion, err);
  if (!block) return 0;
  return element::HitFilledOutline(reporter, toolkit, styles, number, block.get(), conversion, coord, err);
} TAVIRON_GUARD(err, 0)

} // extern "C"
