// Signatures drawn as annotation: the covariance ellipse, limits rectangle, mean crosshair and
// name of a signature as annotation elements in the coordinates of a feature space, the styles
// and the crosshair symbol they are drawn with, and a whole set written into an annotation layer.
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include "eant_element.h"
#include "eant_group.h"
#include "eant_info.h"
#include "eant_init.h"
#include "eant_layer.h"
#include "eant_shape.h"
#include "eant_style.h"
#include "eant_symbol.h"
#include "eant_text.h"
#include "eant_vertex.h"
#include "eevg.h"
#include "egda_pixel.h"
#include "ellm.h"
#include "esig.h"
#include "esig_internal.h"
#include "internal.h"
#include "owned_records.h"
#include "ownership.h"

namespace lower = taviron::lower;

namespace {

using ElementPtr = lower::Owned<Eant_Element, eant_ElementFreeElement>;

constexpr const char *kPoints = "points";
constexpr double kSymbolPoints = 10.0;

// +1 when the layer has map information (y as given), else -1 (y negated).
double YSense(const Eant_AnnotationInfo *info) { return info && info->mapInfo ? 1.0 : -1.0; }

// An f64 matrix of at least the rows and columns given.
bool IsMatrix(const Egda_BaseData *m, int32_t rows, int32_t columns) {
  return m && m->origin && m->pixelType == EGDA_TYPE_F64 && m->rows >= rows && m->columns >= columns;
}
double At(const Egda_BaseData *m, int32_t r, int32_t c) { return lower::At<double>(*m, r, c); }

// The point of a 2 x 1 matrix as placed in the layer (y negated without map information); false
// after the report "Invalid <what> matrix" when it is no such matrix.
bool Place(const Egda_BaseData *m, const Eant_AnnotationInfo *info, const char *reporter, int32_t code,
           const char *what, double &x, double &y, Eerr_ErrorReport **err) {
  if (!IsMatrix(m, 2, 1)) {
    lower::Report(err, reporter, code, "Invalid %s matrix", what);
    return false;
  }
  x = At(m, 0, 0);
  y = YSense(info) * At(m, 1, 0);
  return true;
}

// What one element builder reports: the element type it fills, the codes and texts of a passed
// element of another type, of the creation and of setting the values.
struct Builder {
  const char *reporter;
  int32_t type;
  Eant_Element *(*create)(Eant_AnnotationInfo *, Eerr_ErrorReport **);
  int32_t wrongCode;
  const char *wrongText;
  int32_t createCode;
  const char *createText;
  int32_t setCode;
  const char *setText;
};

// The element given (checked for its type) or a new one, with set(element, slot) applied; null
// after the report, a new element freed.
template <class Set>
Eant_Element *Build(const Builder &b, Eant_Element *element, Eant_AnnotationInfo *info, Eerr_ErrorReport **err,
                    Set &&set) {
  if (element && element->elmType != b.type) {
    lower::Report(err, b.reporter, b.wrongCode, "%s", b.wrongText);
    return nullptr;
  }
  lower::CalleeReport inner;
  ElementPtr made;
  if (!element) {
    made.reset(b.create(info, &inner));
    if (!made || inner) {
      lower::ReportChained(err, inner, b.reporter, b.createCode, "%s", b.createText);
      return nullptr;
    }
    element = made.get();
  }
  if (!set(element, &inner) || inner) {
    lower::ReportChained(err, inner, b.reporter, b.setCode, "%s", b.setText);
    return nullptr;
  }
  made.release();
  return element;
}

constexpr Builder kEllipse{"esig_SignatureParamsEllipse",
                           EANT_ELLIPSE,
                           eant_EllipseElementCreate,
                           5,
                           "Passed element not ellipse",
                           6,
                           "Error returned from  eant_EllipseElementCreate",
                           8,
                           "Error returned from eant_EllipseElementSetValues"};
constexpr Builder kRectangle{"esig_SignatureLimitsRectangle",
                             EANT_RECTANGLE,
                             eant_RectangleElementCreate,
                             1,
                             "Passed element not rectangle",
                             2,
                             "Error returned from eant_RectangleElementCreate",
                             8,
                             "Error returned from eant_RectangleElementSetValues"};
constexpr Builder kSymbol{"esig_SignatureMeanSymbol",
                          EANT_SYMBOL,
                          eant_SymbolElementCreate,
                          1,
                          "Passed element not symbol",
                          2,
                          "Error returned from eant_SymbolElementCreate",
                          3,
                          "Error returned from eant_SymbolElementSetValues"};
constexpr Builder kText{"esig_SignatureNameText",
                        EANT_TEXT,
                        eant_TextElementCreate,
                        1,
                        "Passed element not text",
                        2,
                        "Error returned from eant_TextElementCreate.",
                        3,
                        "Error returned from eant_TextElementSetValues"};

// The axes and orientation of the ellipse of k deviations of a 2 x 2 covariance.
struct Axes {
  double first, second, orientation;
};

// Checks the covariance [[a, b], [c, d]] (code and message of the first failing check, 0 when
// sound) and gives its ellipse. For b != 0 the larger eigenvalue l = (tr + sqrt(disc)) / 2 has the
// eigenvector (1, (l - a) / b), which stays defined when the matrix is singular (l = a + d).
// disc = tr^2 - 4 det is taken as (a - d)^2 + 4 b^2, the same for a symmetric matrix without the
// cancellation that made it negative for nearly equal variances, and l - a as (d - a + root) / 2.
// A determinant below 0 by no more than the rounding of its two products (bands that vary
// together exactly) is that of a singular matrix.
// Entries so large or so small that their products would overflow or underflow are first taken
// over a power of four near the largest (exactly, bit for bit), and the axes back over its root.
int32_t EllipseAxes(double a, double b, double c, double d, double k, Axes &axes, const char *&message) {
  message = "Bad covariance matrix";
  if (b != c) {
    message = "Non-symmentic covariance matrix";
    return 1;
  }
  const double largest = std::max({std::fabs(a), std::fabs(b), std::fabs(d)});
  int32_t half = 0; // the entries are over 4^half
  if (std::isfinite(largest) && largest > 0 && (largest > 0x1p400 || largest < 0x1p-400)) {
    half = std::ilogb(largest) / 2;
    a = std::ldexp(a, -2 * half), b = c = std::ldexp(b, -2 * half), d = std::ldexp(d, -2 * half);
    k = std::ldexp(k, half);
  }
  const double ad = a * d, bc = b * c, tr = a + d, disc = (a - d) * (a - d) + 4 * bc;
  double det = ad - bc;
  if (det < 0 && -det <= 4 * std::numeric_limits<double>::epsilon() * (std::fabs(ad) + std::fabs(bc))) det = 0;
  if (!(det >= 0)) return 2;
  if (!(a >= 0) || !(d >= 0)) return 3;
  if (!(disc >= 0)) return 4;
  if (b == 0) {
    axes = {k * std::sqrt(a), k * std::sqrt(d), 0.0};
    return 0;
  }
  const double root = std::sqrt(disc), larger = (tr + root) / 2;
  const double smaller = larger > 0 ? std::max(0.0, det / larger) : 0.0;
  // (A b far smaller than the variances makes u infinite: the axis along y.)
  const double u = (d - a + root) / (2 * b);
  if (std::isnan(u)) return 7;
  axes = {k * std::sqrt(larger), k * std::sqrt(smaller), std::atan(u)};
  return 0;
}

// Adds a style made by make(slot) to the library; its number, or -1 after the report (set: code
// setCode, add: addCode; a style that could not be added is freed).
template <class Record, class Make>
int32_t AddStyle(Make &&make, int32_t (*add)(Record *, Eant_StyleLibrary *, int32_t, Eerr_ErrorReport **),
                 void (*release)(Record **), Eant_StyleLibrary *library, int32_t setCode, const char *setter,
                 int32_t addCode, const char *adder, Eerr_ErrorReport **err) {
  static const char *reporter = "esig_SignatureSetStyles";
  lower::CalleeReport inner;
  Record *style = make(&inner);
  if (!style || inner) {
    release(&style);
    lower::ReportCallee(err, inner, reporter, setCode, setter);
    return -1;
  }
  const int32_t number = add(style, library, 1, &inner);
  if (inner) {
    release(&style);
    lower::ReportCallee(err, inner, reporter, addCode, adder);
    return -1;
  }
  return number;
}

// The numbers of a signature's styles in the layer's library (L) and in the symbol library's (S).
struct Styles {
  int32_t colorL = -1, colorS = -1, lineL = -1, lineS = -1, fill = -1, text = -1;
};

int32_t AddColor(Eint_InitToolkitData *toolkit, const Esig_Signature &signature, Eant_StyleLibrary *library,
                 int32_t addCode, Eerr_ErrorReport **err) {
  // A component outside 0 to 1 is held at its end (one that is no number at 0): a style's colour
  // takes 0 to 255, and 255 times a component beyond the 32-bit range has no whole value at all.
  const auto component = [](double v) { return static_cast<int32_t>(std::trunc(255.0 * (v > 0 ? std::min(v, 1.0) : 0.0))); };
  return AddStyle(
      [&](Eerr_ErrorReport **slot) {
        return eant_ColorSetValues(toolkit, library, nullptr, slot, EANT_KEY_STYLENAME, signature.name, EANT_KEY_RGB,
                                   component(signature.color.red), component(signature.color.green),
                                   component(signature.color.blue), EANT_KEY_END);
      },
      eant_ColorAddToLibrary, eant_ColorFree, library, 1, "eant_ColorSetValues", addCode, "eant_ColorAddToLibrary",
      err);
}

int32_t AddThinLine(Eint_InitToolkitData *toolkit, int32_t color, Eant_StyleLibrary *library, int32_t addCode,
                    Eerr_ErrorReport **err) {
  return AddStyle(
      [&](Eerr_ErrorReport **slot) {
        return eant_LineStyleSetValues(toolkit, library, nullptr, slot, EANT_KEY_STYLENAME, "Thin solid line",
                                       EANT_KEY_STYLEUNITS, EEVG_OUTPUT, kPoints, EANT_KEY_OVERLINE, 0, 0.5, color,
                                       EANT_KEY_LINEPATTERN, 0, 1.0, 0.0, EANT_KEY_END);
      },
      eant_LineStyleAddToLibrary, eant_LineStyleFree, library, 4, "eant_LineStyleSetValues", addCode,
      "eant_LineStyleAddToLibrary", err);
}

// The styles in the order of their codes; false after the report.
bool MakeStyles(Eint_InitToolkitData *toolkit, const Esig_Signature &signature, Eant_AnnotationInfo *info,
                Styles &s, Eerr_ErrorReport **err) {
  Eant_StyleLibrary *layer = info->styleLib, *symbols = info->symbolLib->styleLibrary;
  if ((s.colorL = AddColor(toolkit, signature, layer, 3, err)) < 0) return false;
  if ((s.colorS = AddColor(toolkit, signature, symbols, 2, err)) < 0) return false;
  if ((s.lineL = AddThinLine(toolkit, s.colorL, layer, 6, err)) < 0) return false;
  if ((s.lineS = AddThinLine(toolkit, s.colorS, symbols, 5, err)) < 0) return false;
  s.fill = AddStyle(
      [&](Eerr_ErrorReport **slot) {
        return eant_FillStyleSetValues(toolkit, layer, nullptr, slot, EANT_KEY_STYLENAME, "Unfilled thin",
                                       EANT_KEY_FILL, 0, -1, EANT_KEY_TRACE, 1, s.lineL, EANT_KEY_END);
      },
      eant_FillStyleAddToLibrary, eant_FillStyleFree, layer, 7, "eant_FillStyleSetValues", 8,
      "eant_FillStyleAddToLibrary", err);
  if (s.fill < 0) return false;
  s.text = AddStyle(
      [&](Eerr_ErrorReport **slot) {
        return eant_TextStyleSetValues(toolkit, layer, nullptr, slot, EANT_KEY_STYLENAME, "Solid default color Zorude",
                                       EANT_KEY_TEXTUNITS, EEVG_OUTPUT, kPoints, EANT_KEY_FONTNAME, "galaxy.otl",
                                       EANT_KEY_TEXTFILL, s.fill, EANT_KEY_END);
      },
      eant_TextStyleAddToLibrary, eant_TextStyleFree, layer, 9, "eant_TextStyleSetValues", 10,
      "eant_TextStyleAddToLibrary", err);
  return s.text >= 0;
}

// A polyline of the crosshair from (x0, y0) to (x1, y1) in symbol units, drawn with the line style.
Eant_Element *CrosshairLine(Efga_CoordinateBlock *block, const char *name, double x0, double y0, double x1, double y1,
                            int32_t lineStyle, Eant_CoordSysConversion *conversion, Eerr_ErrorReport **err) {
  Egda_BaseData *part = block->parts[0];
  lower::At<double>(*part, 0, 0) = x0;
  lower::At<double>(*part, 1, 0) = y0;
  lower::At<double>(*part, 0, 1) = x1;
  lower::At<double>(*part, 1, 1) = y1;
  Eant_Element *line = eant_PolylineElementSetValues(
      nullptr, nullptr, conversion, err, EANT_ELEMKEY_NAME, name, EANT_ELEMKEY_SCALEUNITS, EEVG_MAP, nullptr,
      EANT_ELEMKEY_POSITIONUNITS, EEVG_MAP, nullptr, EANT_ELEMKEY_POLYLINECOORDS, EANT_LOCAL, block, EANT_ELEMKEY_END);
  if (line) static_cast<Eant_Polyline *>(line->info)->lineStyle = lineStyle;
  return line;
}

// Appends the element to the layer's element list (its head when the list is empty).
void Append(Eant_AnnotationInfo *info, Eant_Element *element) {
  info->elements = static_cast<Eant_Element *>(ellm_Add(info->elements, ELLM_APPEND, element));
}

// The layer being generated: written by Close, dropped unwritten when it ends first.
struct OpenLayer {
  Eant_Layer *layer = nullptr;
  std::string madeFile; // the file the new layer made, removed when the layer is given up
  OpenLayer() = default;
  OpenLayer(const OpenLayer &) = delete;
  OpenLayer &operator=(const OpenLayer &) = delete;
  ~OpenLayer() {
    if (!layer) return;
    if (layer->antInfo) layer->antInfo->modified = 0;
    eant_LayerClose(layer, nullptr);
    lower::RemoveMadeFile(madeFile);
  }
  void Close(Eerr_ErrorReport **err) {
    layer->antInfo->modified = 1;
    madeFile.clear();
    eant_LayerClose(std::exchange(layer, nullptr), err);
  }
};

// What the generator draws of one signature (the flags of the call).
struct Drawing {
  Eant_AnnotationInfo *info;
  Eant_CoordSysConversion *conversion;
  const char *units;
  const Efsp_Pair *pair;
  bool ellipses, limits, means, names;
  double deviations;
  Eint_InitToolkitData *toolkit;
  Egda_BaseData *covariance, *mean, *position;
};

// Draws one signature into the layer's element list; false after the report.
bool DrawSignature(const Drawing &d, const Esig_Signature &signature, Eerr_ErrorReport **err) {
  static const char *reporter = "esig_SignatureEllipseGenerateFile";
  lower::CalleeReport inner;
  const int32_t xband = d.pair->xband, yband = d.pair->yband;
  const bool stats = signature.stats != nullptr;
  const Egda_BaseData *limits = signature.limits;
  const bool hasLimits = limits && limits->pixelType == EGDA_TYPE_F64 && xband >= 0 && yband >= 0 &&
                         xband < limits->rows && yband < limits->rows && limits->columns >= 3 && At(limits, xband, 0) != 0 && At(limits, yband, 0) != 0;
  if (stats) {
    const int32_t bands[2] = {xband, yband};
    lower::At<double>(*d.covariance, 0, 0) = lower::At<double>(*d.covariance, 0, 1) = 0;
    lower::At<double>(*d.covariance, 1, 0) = lower::At<double>(*d.covariance, 1, 1) = 0;
    if (esig_SignatureReduceParameters(&signature, 2, bands, d.covariance, nullptr, d.mean, &inner)) {
      lower::ReportCallee(err, inner, reporter, 8, "esig_SignatureReduceParameters");
      return false;
    }
  }
  Styles styles;
  if (!MakeStyles(d.toolkit, signature, d.info, styles, &inner)) {
    lower::ReportCallee(err, inner, reporter, 9, "esig_SignatureSetStyles");
    return false;
  }
  const int32_t crosshair = esig_SignatureMeanSymbolCreate(d.info->symbolLib, styles.lineS, d.conversion, &inner);
  if (crosshair < 0) {
    lower::ReportCallee(err, inner, reporter, 10, "esig_SignatureMeanSymbolCreate");
    return false;
  }
  // Each built element joins the list at once, so the layer frees it on any failure.
  const auto add = [&](Eant_Element *element, int32_t code, const char *builder) {
    if (!element) lower::ReportCallee(err, inner, reporter, code, builder);
    else Append(d.info, element);
    return element != nullptr;
  };
  const char *name = signature.name;
  if (stats && d.ellipses &&
      !add(esig_SignatureParamsEllipse(nullptr, d.info, d.conversion, d.units, styles.fill, name, d.covariance,
                                       d.mean, d.deviations, &inner),
           3, "esig_SignatureParamsEllipse"))
    return false;
  double xLow = 0, xHigh = 0, yLow = 0, yHigh = 0;
  if (hasLimits) {
    xLow = At(limits, xband, 1), xHigh = At(limits, xband, 2);
    yLow = At(limits, yband, 1), yHigh = At(limits, yband, 2);
    if (d.limits && !add(esig_SignatureLimitsRectangle(nullptr, d.info, d.conversion, d.units, styles.fill, name,
                                                       xLow, xHigh, yLow, yHigh, &inner),
                         4, "esig_SignatureLimitsRectangle"))
      return false;
  }
  if (!stats && !hasLimits) return true;
  if (stats && d.means &&
      !add(esig_SignatureMeanSymbol(nullptr, d.info, d.conversion, d.units, crosshair, name, d.mean, &inner), 5,
           "esig_SignatureMeanSymbol"))
    return false;
  if (!d.names) return true;
  const Egda_BaseData *at = d.mean;
  if (!stats) {
    lower::At<double>(*d.position, 0, 0) = xLow + (xHigh - xLow) / 2;
    lower::At<double>(*d.position, 1, 0) = yLow + (yHigh - yLow) / 2;
    at = d.position;
  }
  return add(esig_SignatureNameText(nullptr, d.info, d.conversion, d.units, styles.text, name ? name : "", at, &inner),
             6, "esig_SignatureNameText");
}

} // namespace

extern "C" {

Eant_Element *esig_SignatureParamsEllipse(Eant_Element *element, Eant_AnnotationInfo *info,
                                          Eant_CoordSysConversion *conversion, const char *mapUnits, int32_t fillStyle,
                                          const char *description, const Egda_BaseData *covariance,
                                          const Egda_BaseData *mean, double deviations, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!IsMatrix(covariance, 2, 2)) {
    lower::Report(err, kEllipse.reporter, 2, "Bad covariance matrix");
    return nullptr;
  }
  double x = 0, y = 0;
  if (!Place(mean, info, kEllipse.reporter, 9, "mean", x, y, err)) return nullptr;
  Axes axes{};
  const char *message = nullptr;
  const int32_t code = EllipseAxes(At(covariance, 0, 0), At(covariance, 0, 1), At(covariance, 1, 0),
                                   At(covariance, 1, 1), deviations, axes, message);
  if (code) {
    lower::Report(err, kEllipse.reporter, code, "%s", message);
    return nullptr;
  }
  // With y negated the space is mirrored, and so is the ellipse's direction.
  const double orientation = YSense(info) * axes.orientation;
  return Build(kEllipse, element, info, err, [&](Eant_Element *e, Eerr_ErrorReport **slot) {
    return eant_EllipseElementSetValues(info, e, conversion, slot, EANT_ELEMKEY_NAME, "Ellipse",
                                        EANT_ELEMKEY_DESCRIPTION, description, EANT_ELEMKEY_SCALEUNITS, EEVG_MAP,
                                        mapUnits, EANT_ELEMKEY_POSITIONUNITS, EEVG_MAP, mapUnits,
                                        EANT_ELEMKEY_FILLSTYLE, fillStyle, EANT_ELEMKEY_ELLIPSECENTER, x, y,
                                        EANT_ELEMKEY_ELLIPSEAXES, axes.first, axes.second,
                                        EANT_ELEMKEY_ELLIPSEORIENTATION, orientation, EANT_ELEMKEY_END);
  });
}
TAVIRON_GUARD(err, nullptr)

Eant_Element *esig_SignatureLimitsRectangle(Eant_Element *element, Eant_AnnotationInfo *info,
                                            Eant_CoordSysConversion *conversion, const char *mapUnits,
                                            int32_t fillStyle, const char *description, double xLow, double xHigh,
                                            double yLow, double yHigh, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  const double w = xHigh - xLow, h = yHigh - yLow;
  const double x = xLow + w / 2, y = YSense(info) * (yLow + h / 2);
  return Build(kRectangle, element, info, err, [&](Eant_Element *e, Eerr_ErrorReport **slot) {
    return eant_RectangleElementSetValues(info, e, conversion, slot, EANT_ELEMKEY_NAME, "Rectangle",
                                          EANT_ELEMKEY_DESCRIPTION, description, EANT_ELEMKEY_SCALEUNITS, EEVG_MAP,
                                          mapUnits, EANT_ELEMKEY_POSITIONUNITS, EEVG_MAP, mapUnits,
                                          EANT_ELEMKEY_FILLSTYLE, fillStyle, EANT_ELEMKEY_RECTANGLECENTER, x, y,
                                          EANT_ELEMKEY_RECTANGLEDIMENSIONS, w, h,
                                          EANT_ELEMKEY_RECTANGLEORIENTATION, 0.0, EANT_ELEMKEY_END);
  });
}
TAVIRON_GUARD(err, nullptr)

Eant_Element *esig_SignatureMeanSymbol(Eant_Element *element, Eant_AnnotationInfo *info,
                                       Eant_CoordSysConversion *conversion, const char *mapUnits, int32_t symbol,
                                       const char *description, const Egda_BaseData *mean,
                                       Eerr_ErrorReport **err) try {
  lower::Clear(err);
  double x = 0, y = 0;
  if (!Place(mean, info, kSymbol.reporter, 4, "mean", x, y, err)) return nullptr;
  return Build(kSymbol, element, info, err, [&](Eant_Element *e, Eerr_ErrorReport **slot) {
    return eant_SymbolElementSetValues(info, e, conversion, slot, EANT_ELEMKEY_NAME, "Symbol",
                                       EANT_ELEMKEY_DESCRIPTION, description, EANT_ELEMKEY_SCALEUNITS, EEVG_OUTPUT,
                                       kPoints, EANT_ELEMKEY_POSITIONUNITS, EEVG_MAP, mapUnits,
                                       EANT_ELEMKEY_SYMBOLCENTER, x, y, EANT_ELEMKEY_SYMBOLSCALE, kSymbolPoints,
                                       EANT_ELEMKEY_SYMBOLORIENTATION, 0.0, EANT_ELEMKEY_SYMBOLDATA, symbol,
                                       EANT_ELEMKEY_END);
  });
}
TAVIRON_GUARD(err, nullptr)

Eant_Element *esig_SignatureNameText(Eant_Element *element, Eant_AnnotationInfo *info,
                                     Eant_CoordSysConversion *conversion, const char *mapUnits, int32_t textStyle,
                                     const char *name, const Egda_BaseData *position, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  double x = 0, y = 0;
  if (!Place(position, info, kText.reporter, 4, "position", x, y, err)) return nullptr;
  return Build(kText, element, info, err, [&](Eant_Element *e, Eerr_ErrorReport **slot) {
    return eant_TextElementSetValues(info, e, conversion, slot, EANT_ELEMKEY_NAME, "Symbol", EANT_ELEMKEY_DESCRIPTION,
                                     name, EANT_ELEMKEY_SCALEUNITS, EEVG_OUTPUT, kPoints, EANT_ELEMKEY_POSITIONUNITS,
                                     EEVG_MAP, mapUnits, EANT_ELEMKEY_TEXTSTYLE, textStyle, EANT_ELEMKEY_TEXTORIGIN,
                                     x, y, EANT_ELEMKEY_TEXTSCALE, kSymbolPoints, EANT_ELEMKEY_TEXTORIENTATION, 0.0,
                                     EANT_ELEMKEY_TEXTALIGNMENT, EEVG_LEFT, EEVG_BOTTOM, EANT_ELEMKEY_TEXT,
                                     EANT_LOCAL, name, EANT_ELEMKEY_END);
  });
}
TAVIRON_GUARD(err, nullptr)

int32_t esig_SignatureMeanSymbolCreate(Eant_SymbolLibrary *symbols, int32_t lineStyle,
                                       Eant_CoordSysConversion *conversion, Eerr_ErrorReport **err) try {
  static const char *reporter = "esig_SignatureMeanSymbolCreate";
  lower::Clear(err);
  lower::CalleeReport inner;
  if (!symbols || !symbols->symbolDataList) {
    lower::Report(err, reporter, 9, "Invalid symbol library");
    return -1;
  }
  lower::CoordBlockPtr block(
      efga_BaseCoordBlockCreate(2, 2, 1, EGDA_TYPE_F64, &inner));
  if (!block) {
    lower::ReportCallee(err, inner, reporter, 1, "efga_BaseCoordBlockCreate");
    return -1;
  }
  ElementPtr horizontal(
      CrosshairLine(block.get(), "Horizontal Line", -0.5, 0, 0.5, 0, lineStyle, conversion, &inner));
  if (!horizontal) {
    lower::ReportCallee(err, inner, reporter, 2, "eant_PolylineElementSetValues");
    return -1;
  }
  ElementPtr vertical(CrosshairLine(block.get(), "Vertical Line", 0, -0.5, 0, 0.5, lineStyle, conversion, &inner));
  if (!vertical) {
    lower::ReportCallee(err, inner, reporter, 3, "eant_PolylineElementSetValues");
    return -1;
  }
  block.reset();
  ElementPtr group(eant_GroupElementSetValues(nullptr, nullptr, conversion, &inner, EANT_ELEMKEY_NAME, "Crosshair",
                                              EANT_ELEMKEY_END));
  if (!group || inner) {
    lower::ReportCallee(err, inner, reporter, 4, "eant_GroupElementSetValues");
    return -1;
  }
  // The group takes the chained lines over once it holds them; until then they are ours.
  Eant_Element *lines = horizontal.release();
  ellm_Add(lines, ELLM_APPEND, vertical.release());
  eant_GroupElementSetValues(nullptr, group.get(), conversion, &inner, EANT_ELEMKEY_CHILDREN, lines,
                             EANT_ELEMKEY_END);
  if (group->child != lines) eant_ElementListFree(&lines);
  if (inner || !group->child) {
    lower::ReportCallee(err, inner, reporter, 4, "eant_GroupElementSetValues");
    return -1;
  }
  eant_ElementListReplaceSymbolLib(group.get(), symbols, &inner);
  if (inner) {
    lower::ReportCallee(err, inner, reporter, 5, "eant_ElementListReplaceSymbolLib");
    return -1;
  }
  lower::Owned<Eant_SymbolData, eant_SymbolDataFree> definition(eant_SymbolDataCreate(&inner));
  if (!definition) {
    lower::ReportCallee(err, inner, reporter, 6, "eant_SymbolDataCreate");
    return -1;
  }
  definition->elementList = group.release();
  if (!eant_CharStrCreate("Crosshair symbol", &definition->symbolName, &inner) || inner) {
    lower::ReportCallee(err, inner, reporter, 7, "eant_CharStrCreate");
    return -1;
  }
  const int32_t number = eant_SymbolDataAddToList(definition.get(), symbols->symbolDataList, &inner);
  if (inner || number < 0) {
    lower::ReportCallee(err, inner, reporter, 8, "eant_SymbolDataAddToList");
    return -1;
  }
  definition.release();
  symbols->modified = 1;
  return number;
}
TAVIRON_GUARD(err, -1)

void esig_SignatureSetStyles(Eint_InitToolkitData *toolkit, const Esig_Signature *signature, Eant_AnnotationInfo *info,
                             int32_t *lineStyle, int32_t *fillStyle, int32_t *textStyle, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!signature || !info || !info->styleLib || !info->symbolLib || !info->symbolLib->styleLibrary) {
    lower::Report(err, __func__, 11, "Invalid signature or annotation info");
    return;
  }
  Styles styles;
  const bool made = MakeStyles(toolkit, *signature, info, styles, err);
  if (lineStyle) *lineStyle = styles.lineS;
  if (fillStyle) *fillStyle = styles.fill;
  if (textStyle) *textStyle = styles.text;
  if (made) info->modified = 1;
}
TAVIRON_GUARD_VOID(err)

void esig_SignatureEllipseGenerateFile(const char *layerName, const Efsp_Pair *pair, const Esig_SignatureArray *set,
                                       const Esel_Selection *selection, int32_t drawEllipses, double deviations,
                                       int32_t drawLimits, int32_t drawMeans, int32_t drawNames,
                                       Eint_InitToolkitData *toolkit, Eerr_ErrorReport **err) try {
  static const char *reporter = "esig_SignatureEllipseGenerateFile";
  lower::Clear(err);
  if (!layerName || !pair || !set) {
    lower::Report(err, reporter, 11, "Invalid layer name, feature-space pair or signature set");
    return;
  }
  lower::CalleeReport inner;
  // The package data of a started package stays: the caller's open layers use it.
  eant_InitIfNeeded(toolkit, &inner);
  if (inner) return lower::ReportCallee(err, inner, reporter, 1, "eant_InitIfNeeded");
  lower::Owned<Eevg_Control, eevg_Free> control(eevg_Init(&inner));
  if (!control) return lower::ReportCallee(err, inner, reporter, 1, "eevg_Init");
  const Eevg_Color white{0, 255, 255, 255, 255};
  OpenLayer open;
  open.layer = eant_LayerOpen(toolkit, control.get(), layerName, "r+b", &inner);
  inner.Drop();
  if (!open.layer) {
    // A file the new layer makes goes again when the drawing fails: nothing reaches the disk.
    std::string made = lower::FileToBeMade(layerName);
    open.layer = eant_LayerNew(toolkit, control.get(), layerName, nullptr, &white, &inner);
    if (!open.layer) return lower::ReportCallee(err, inner, reporter, 1, "eant_LayerNew");
    open.madeFile = std::move(made);
  }
  Eant_AnnotationInfo *info = open.layer->antInfo;
  const char *units = "other";
  if (pair->mapinfo) {
    Eprj_MapInfo *copy = eprj_MapInfoCopy(pair->mapinfo, info->mapInfo, &inner);
    if (!copy) return lower::ReportCallee(err, inner, reporter, 2, "eprj_MapInfoCopy");
    info->mapInfo = copy;
    if (copy->units.data) units = copy->units.data;
  }
  lower::Owned<Eant_CoordSysConversion, eant_CoordSysConversionFree> conversion(
      eant_CoordSysConversionSetValues(nullptr, 0, 0, 1, 1, 0, 0, kPoints, units, &inner));
  if (!conversion || inner) return lower::ReportCallee(err, inner, reporter, 2, "eant_CoordSysConversionSetValues");
  lower::MatrixPtr covariance(egda_BaseDataCreate(2, 2, EGDA_TYPE_F64, EGDA_MATRIX, nullptr, &inner));
  lower::MatrixPtr mean(covariance ? egda_BaseDataCreate(2, 1, EGDA_TYPE_F64, EGDA_MATRIX, nullptr, &inner)
                                   : nullptr);
  lower::MatrixPtr position(mean ? egda_BaseDataCreate(2, 1, EGDA_TYPE_F64, EGDA_MATRIX, nullptr, &inner)
                                 : nullptr);
  if (!position) return lower::ReportCallee(err, inner, reporter, 8, "egda_BaseDataCreate");
  const Drawing d{info,        conversion.get(), units,           pair,        drawEllipses != 0, drawLimits != 0,
                  drawMeans != 0, drawNames != 0, deviations, toolkit, covariance.get(), mean.get(), position.get()};
  const bool some = selection && esel_SelectionCount(selection) > 0;
  for (int32_t i = 0; i < set->sigcount; ++i) {
    if (some && !esel_SelectionIsSet(selection, i)) continue;
    const Esig_Signature *signature = taviron::esig::SignatureAt(set, i);
    if (signature && !DrawSignature(d, *signature, err)) return;
  }
  open.Close(&inner);
  if (inner) lower::ReportCallee(err, inner, reporter, 7, "eant_LayerClose");
}
TAVIRON_GUARD_VOID(err)

} // extern "C"
