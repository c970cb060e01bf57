// Coordinate definitions (a coordinate system and its units) and the conversions of lengths,
// positions and position polynomials between a layer's NDU, paper and map units.
#include <cmath>
#include <cstring>
#include <utility>

#include "ecvt.h"
#include "eant_designs_internal.h"
#include "eant_init.h"
#include "internal.h"
#include "eant_package_internal.h"
#include "efio.h"
#include "egda_pixel.h"
#include "emsc.h"

namespace lower = taviron::lower;
namespace record = taviron::record;
using namespace taviron::eant;

namespace {

// The definition's units, or null when it names none.
const char *UnitsOf(const Eant_CoordDefinition *definition) { return Text(definition->units); }

// Treats an empty name like a missing one, so that both mean that no conversion is wanted.
const char *Named(const char *name) { return name && *name ? name : nullptr; }

// convert(value, from, to): a value between two named units; unchanged when a name is missing or
// both match. A warning of the lower layer (severity 1) is dropped; false with its report in
// inner on any other failure.
bool ConvertUnits(double value, const char *from, const char *to, double &result, lower::CalleeReport &inner) {
  // Set first, so that the unchanged case and a failure both leave the caller with the input value
  // instead of an undefined number.
  result = value;
  from = Named(from);
  to = Named(to);
  if (!from || !to || estr_Eqic(from, to)) return true;
  double converted = value;
  const int32_t status = ecvt_UnitsConvertByName(&value, from, &converted, to, 1, &inner);
  // A warning is dropped only when the status also says success. A graver report with status 0
  // still counts as a failure below, as does a non-zero status without a report.
  if (inner && inner->severity <= 1 && status == 0) inner.Drop();
  if (inner || status != 0) return false;
  result = converted;
  return true;
}

// The common checks of the conversions: code 1 for the conversion, 2 for the definition.
bool Checked(const Eant_CoordSysConversion *conversion, const Eant_CoordDefinition *definition,
             const char *reporter, Eerr_ErrorReport **err) {
  if (!conversion) {
    lower::Report(err, reporter, 1, "Invalid input coordConvert");
    return false;
  }
  if (!definition) {
    lower::Report(err, reporter, 2, "Invalid input coordinate definition");
    return false;
  }
  return true;
}

// A definition built on the spot from a code and a units name (not copied).
Eant_CoordDefinition Definition(int32_t coordSys, const char *units) {
  Eant_CoordDefinition definition{coordSys, {0, nullptr}};
  if (units) {
    // The count includes the terminating zero, so a name of four letters gives 5. The data pointer
    // is borrowed from the caller: the definition must not outlive the name or be passed to
    // eant_CoordDefinitionFree.
    definition.units.count = static_cast<int32_t>(std::strlen(units) + 1);
    definition.units.data = const_cast<char *>(units);
  }
  return definition;
}

// Lengths along one axis: the X operations read the x factors and the first linear column.
struct Axis {
  // Pointers to members let one set of functions serve both axes. The strings are the exported
  // names, used as reporter or callee in reports, so an error names the function of the axis
  // concerned. The column picks the matching column of a polynomial's linear part.
  double Eant_CoordSysConversion::*ndu;
  double Eant_CoordSysConversion::*page;
  int32_t column;
  const char *scale, *invScale, *scaleAndTransform, *invScaleAndTransform;
};
constexpr Axis kX{&Eant_CoordSysConversion::nduScaleX, &Eant_CoordSysConversion::pageScaleX, 0,
                  "eant_CoordSysConversionScaleX", "eant_CoordSysConversionInvScaleX",
                  "eant_CoordSysConversionScaleAndTransformX", "eant_CoordSysConversionInvScaleAndTransformX"};
constexpr Axis kY{&Eant_CoordSysConversion::nduScaleY, &Eant_CoordSysConversion::pageScaleY, 1,
                  "eant_CoordSysConversionScaleY", "eant_CoordSysConversionInvScaleY",
                  "eant_CoordSysConversionScaleAndTransformY", "eant_CoordSysConversionInvScaleAndTransformY"};

// A factor of the conversion that a length or position is multiplied by must be finite; one it is
// divided by must also be non-zero. Otherwise the report (code) and false: an infinite or NaN
// result would pass for a length.
bool UsableFactor(double factor, bool divides, const char *reporter, int32_t code, Eerr_ErrorReport **err) {
  // Negative factors pass, and so does zero when the factor multiplies; the length is then simply
  // 0.
  if (std::isfinite(factor) && (!divides || factor != 0)) return true;
  lower::Report(err, reporter, code, "Invalid scale %g in coordConvert", factor);
  return false;
}

// Turns a length into map units. On failure the input value comes back unchanged, so callers have
// to look at err and not at the result. Units are left alone when either name is missing.
double Scale(const Axis &axis, Eant_CoordSysConversion *conversion, const Eant_CoordDefinition *definition,
             double value, Eerr_ErrorReport **err) {
  lower::Clear(err);
  if (!Checked(conversion, definition, axis.scale, err)) return value;
  lower::CalleeReport inner;
  double result = value;
  switch (definition->coordSys) {
  case EEVG_NDU:
    // NDU lengths carry no unit conversion: the factor alone takes them to map units, and the
    // units of the definition are not looked at.
    if (!UsableFactor(conversion->*axis.ndu, false, axis.scale, 5, err)) return value;
    return value * conversion->*axis.ndu;
  case EEVG_MAP:
    if (!ConvertUnits(value, UnitsOf(definition), conversion->mapUnits, result, inner)) {
      lower::ReportCallee(err, inner, axis.scale, 3, "ecvt_UnitsConvertByName for MAP units");
      return value;
    }
    return result;
  case EEVG_OUTPUT:
    if (!ConvertUnits(value, UnitsOf(definition), conversion->pageUnits, result, inner)) {
      lower::ReportCallee(err, inner, axis.scale, 3, "ecvt_UnitsConvertByName");
      return value;
    }
    if (!UsableFactor(conversion->*axis.page, false, axis.scale, 5, err)) return value;
    // The page scale is map units per paper unit, so the length must be in paper units before it
    // is multiplied. With paper units of inches and a scale of 1000, 2.54 cm becomes 1 inch and
    // then 1000 map units.
    return result * conversion->*axis.page;
  default: lower::Report(err, axis.scale, 4, "Invalid coordDef"); return value;
  }
}

// Takes a length in map units back to the definition's system by undoing the steps of Scale in
// reverse order. It uses the same report codes, and also returns the input value on failure.
double InvScale(const Axis &axis, Eant_CoordSysConversion *conversion, const Eant_CoordDefinition *definition,
                double value, Eerr_ErrorReport **err) {
  lower::Clear(err);
  if (!Checked(conversion, definition, axis.invScale, err)) return value;
  lower::CalleeReport inner;
  double result = value;
  switch (definition->coordSys) {
  case EEVG_NDU:
    // The factor is a divisor here, so zero is refused as well as infinite and NaN values.
    if (!UsableFactor(conversion->*axis.ndu, true, axis.invScale, 5, err)) return value;
    return value / conversion->*axis.ndu;
  case EEVG_MAP:
    if (!ConvertUnits(value, conversion->mapUnits, UnitsOf(definition), result, inner)) {
      lower::ReportCallee(err, inner, axis.invScale, 3, "ecvt_UnitsConvertByName for MAP units");
      return value;
    }
    return result;
  case EEVG_OUTPUT:
    if (!UsableFactor(conversion->*axis.page, true, axis.invScale, 5, err)) return value;
    // Divides first, which gives paper units, and converts to the definition's units afterwards.
    // With a scale of 1000 and inches as paper units, 1000 map units become 1 inch and then 2.54
    // cm. Converting first would apply the scale to the wrong unit.
    if (!ConvertUnits(value / conversion->*axis.page, conversion->pageUnits, UnitsOf(definition), result, inner)) {
      lower::ReportCallee(err, inner, axis.invScale, 3, "ecvt_UnitsConvertByName for OUTPUT units");
      return value;
    }
    return result;
  default: lower::Report(err, axis.invScale, 4, "Invalid coordDef"); return value;
  }
}

// The length `value` at the reference point carried through a transform: the length of the
// axis's linear column of an affine polynomial of scale |value| carried through it, with the sign
// of value. False with the report in err on a failure.
bool Carried(const Axis &axis, const _exfr_XForm *transform, const Eevg_Coord *reference, double value,
             double &result, const char *reporter, int32_t code, Eerr_ErrorReport **err) {
  lower::CalleeReport inner;
  // The magnitude is used because the length measured below can't be negative; the sign is put
  // back at the end. This function may report under code or code + 1, so a caller must keep two
  // codes free for it.
  Efga_Polynomial *polynomial = eant_AffinePolynomialCreate(reference, 0, std::fabs(value), std::fabs(value), &inner);
  if (!polynomial) {
    lower::ReportCallee(err, inner, reporter, code, "eant_AffinePolynomialCreate");
    return false;
  }
  Efga_Polynomial *through = exfr_TransformObjectPoly(transform, polynomial, 1, 1, &inner);
  // Deleted before the result is tested, so the success and failure paths both release it.
  efga_PolynomialDelete(polynomial, nullptr);
  if (!through) {
    lower::ReportCallee(err, inner, reporter, code + 1, "exfr_TransformObjectPoly");
    return false;
  }
  const Egda_BaseData &linear = *through->coefficients;
  // The length of the carried column does not depend on its direction. For a value of -10 under a
  // rotation by 90 degrees, the X column (10, 0) becomes (0, 10), whose length is 10, and the sign
  // of the value makes it -10. A column of (3, 4) would measure 5.
  const double length = std::hypot(lower::At<double>(linear, 0, axis.column), lower::At<double>(linear, 1, axis.column));
  // The linear part above is a reference into this polynomial, so the length has to be computed
  // before the deletion.
  efga_PolynomialDelete(through, nullptr);
  result = std::copysign(length, value);
  return true;
}

// First brings the length to map units, then carries it through the map transform at the reference
// point. The second step is skipped when the conversion has no transform.
double ScaleAndTransform(const Axis &axis, Eant_CoordSysConversion *conversion,
                         const Eant_CoordDefinition *definition, double value, Eerr_ErrorReport **err) {
  lower::Clear(err);
  const char *reporter = axis.scaleAndTransform;
  lower::CalleeReport inner;
  const double scaled = Scale(axis, conversion, definition, value, &inner);
  // Scale also checks the conversion and definition, so a null one ends here and mapTransform can
  // be read below.
  if (inner) {
    lower::ReportCallee(err, inner, reporter, 1, axis.scale);
    return scaled;
  }
  if (!conversion->mapTransform) return scaled;
  double result = scaled;
  // The return value can be ignored: on failure Carried leaves result as it was, so the scaled
  // length is returned and err holds the report.
  Carried(axis, conversion->mapTransform, conversion->referenceCoord, scaled, result, reporter, 2, err);
  return result;
}

// The reverse of ScaleAndTransform: the map transform is undone first, then InvScale leaves map
// units. Codes 1 and 2 come from the checks, 3 from the inversion, 4 and 5 from Carried and 6 from
// InvScale.
double InvScaleAndTransform(const Axis &axis, Eant_CoordSysConversion *conversion,
                            const Eant_CoordDefinition *definition, double value, Eerr_ErrorReport **err) {
  lower::Clear(err);
  const char *reporter = axis.invScaleAndTransform;
  // Checked here and not left to InvScale, because mapTransform is read before InvScale is called.
  if (!Checked(conversion, definition, reporter, err)) return value;
  lower::CalleeReport inner;
  double length = value;
  if (conversion->mapTransform) {
    // The inverse is a new transform belonging to this function. It is freed right after Carried,
    // before the outcome is tested, so neither path leaks it.
    _exfr_XForm *inverse = exfr_XFormInvert(conversion->mapTransform, nullptr, &inner);
    if (!inverse) {
      lower::ReportCallee(err, inner, reporter, 3, "exfr_XFormInvert");
      return value;
    }
    const bool carried = Carried(axis, inverse, conversion->referenceCoord, value, length, reporter, 4, err);
    exfr_XFormFree(&inverse, nullptr);
    if (!carried) return value;
  }
  // If this step fails, InvScale returns what it was given, so the caller gets the length with the
  // map transform already removed and not the original value.
  const double result = InvScale(axis, conversion, definition, length, &inner);
  if (inner) lower::ReportCallee(err, inner, reporter, 6, axis.invScale);
  return result;
}

// A length from one system into another, through map units.
double ConvertScale(const Axis &axis, bool transformed, const char *reporter, Eant_CoordSysConversion *conversion,
                    int32_t fromCoordSys, const char *fromUnits, int32_t toCoordSys, const char *toUnits,
                    double value, Eerr_ErrorReport **err) {
  lower::Clear(err);
  // Tested here so that a null conversion is reported under this function's own name, not as an
  // error passed up from Scale.
  if (!conversion) {
    lower::Report(err, reporter, 1, "Invalid input coordConvert");
    return value;
  }
  // Both definitions live on the stack and borrow the caller's unit names; they are used within
  // this call and need no freeing.
  const Eant_CoordDefinition from = Definition(fromCoordSys, fromUnits);
  const Eant_CoordDefinition to = Definition(toCoordSys, toUnits);
  lower::CalleeReport inner;
  // The transformed flag has to choose the same pair in both directions, since each inverse undoes
  // exactly its own forward step. With an NDU factor of 500 and a page scale of 1000, an NDU
  // length of 2 becomes 1000 map units and then 1 paper unit.
  const double map = transformed ? ScaleAndTransform(axis, conversion, &from, value, &inner)
                                 : Scale(axis, conversion, &from, value, &inner);
  if (inner) {
    lower::ReportCallee(err, inner, reporter, 2, transformed ? axis.scaleAndTransform : axis.scale);
    return map;
  }
  const double result = transformed ? InvScaleAndTransform(axis, conversion, &to, map, &inner)
                                    : InvScale(axis, conversion, &to, map, &inner);
  if (inner) lower::ReportCallee(err, inner, reporter, 3, transformed ? axis.invScaleAndTransform : axis.invScale);
  return result;
}

// Positions: into map coordinates (forward) or back into the definition's system.
Eevg_Coord *Translate(bool forward, Eant_CoordSysConversion *conversion, const Eant_CoordDefinition *definition,
                      const Eevg_Coord *coord, Eerr_ErrorReport **err) {
  const char *reporter =
      forward ? "eant_CoordSysConversionTranslateCoord" : "eant_CoordSysConversionInvTranslateCoord";
  lower::Clear(err);
  if (!Checked(conversion, definition, reporter, err)) return nullptr;
  if (!coord) {
    lower::Report(err, reporter, 3, "Invalid input coord");
    return nullptr;
  }
  lower::CalleeReport inner;
  // The result starts as a copy that the caller will own. The input coordinate is read throughout
  // and never changed.
  Eevg_Coord *result = eevg_CoordCopy(coord, nullptr, &inner);
  if (!result) {
    lower::ReportCallee(err, inner, reporter, 4, "eevg_CoordCopy");
    return nullptr;
  }
  const char *units = UnitsOf(definition);
  switch (definition->coordSys) {
  case EEVG_MAP: {
    // Forward goes from the definition's units to map units, backward the other way round, so one
    // pair of conversions serves both directions.
    const char *from = forward ? units : conversion->mapUnits;
    const char *to = forward ? conversion->mapUnits : units;
    if (!ConvertUnits(coord->x, from, to, result->x, inner)) {
      // A failed unit conversion still returns the coordinate, possibly with one axis converted
      // and the other not. A caller must therefore test the report and free the result even when
      // there is one.
      lower::ReportCallee(err, inner, reporter, 6, "ecvt_UnitsConvertByName for map x-translatation");
    } else if (!ConvertUnits(coord->y, from, to, result->y, inner)) {
      lower::ReportCallee(err, inner, reporter, 7, "ecvt_UnitsConvertByName for map y-translatation");
    }
    return result;
  }
  case EEVG_OUTPUT:
    // The paper's place on the map: scales that a position back on the paper is divided by, and
    // offsets, that give a finite position.
    if (!UsableFactor(conversion->pageScaleX, !forward, reporter, 11, err) ||
        !UsableFactor(conversion->pageScaleY, !forward, reporter, 11, err))
      break;
    // An infinite or NaN offset would spoil the position just as a bad scale would, so it is
    // refused before any arithmetic.
    if (!std::isfinite(conversion->pageOffsetX) || !std::isfinite(conversion->pageOffsetY)) {
      lower::Report(err, reporter, 12, "Invalid page offset in coordConvert");
      break;
    }
    if (forward) {
      if (!ConvertUnits(coord->x, units, conversion->pageUnits, result->x, inner)) {
        lower::ReportCallee(err, inner, reporter, 8, "ecvt_UnitsConvertByName for x-translatation");
        return result;
      }
      // Scale first, then offset, on a value already in paper units. With a scale of 1000 and an
      // offset of 500000, a paper x of 2 lands at 502000 on the map.
      result->x = result->x * conversion->pageScaleX + conversion->pageOffsetX;
      if (!ConvertUnits(coord->y, units, conversion->pageUnits, result->y, inner)) {
        lower::ReportCallee(err, inner, reporter, 9, "ecvt_UnitsConvertByName for y-translatation");
        return result;
      }
      result->y = result->y * conversion->pageScaleY + conversion->pageOffsetY;
    } else {
      // Undoes the forward steps in reverse: the offset comes off, then the scale, and the units
      // are converted last. An x of 502000 gives (502000 - 500000) / 1000 = 2 paper units. A
      // failure for x skips y.
      if (!ConvertUnits((coord->x - conversion->pageOffsetX) / conversion->pageScaleX, conversion->pageUnits, units,
                        result->x, inner)) {
        lower::ReportCallee(err, inner, reporter, 8, "ecvt_UnitsConvertByName for x-translatation");
      } else if (!ConvertUnits((coord->y - conversion->pageOffsetY) / conversion->pageScaleY, conversion->pageUnits,
                               units, result->y, inner)) {
        lower::ReportCallee(err, inner, reporter, 9, "ecvt_UnitsConvertByName for y-translatation");
      }
    }
    return result;
  // The conversion carries NDU scale factors but no NDU offset, so it can turn NDU lengths into
  // map units but not place an NDU position.
  case EEVG_NDU: lower::Report(err, reporter, 5, "NDU translation makes no sense"); break;
  default: lower::Report(err, reporter, 10, "Invalid coordDef"); break;
  }
  // Reached by the cases that break out: an unusable page scale or offset, NDU, or an unknown
  // system. The copy made above is released, and null is returned beside the report already set.
  eevg_CoordFree(&result);
  return nullptr;
}

// Deletes a polynomial made here when it leaves scope, unless taken.
struct PolynomialHolder {
  // Gives each early return of the functions below its clean-up. The holder has a single owner:
  // copying one would make two destructors delete the same polynomial.
  Efga_Polynomial *polynomial = nullptr;
  ~PolynomialHolder() { efga_PolynomialDelete(polynomial, nullptr); }
  // Leaves null behind, so the destructor no longer deletes the polynomial and the caller becomes
  // its owner.
  Efga_Polynomial *Take() { return std::exchange(polynomial, nullptr); }
};

// The polynomial of a unit to the standard unit of its kind (toStandard) or from it.
bool UnitPolynomial(const char *units, bool toStandard, int32_t *kind, PolynomialHolder &out,
                    lower::CalleeReport &inner) {
  // Asks for one direction and passes null for the other, so one polynomial is made per call. It
  // is written straight into the holder, which then deletes it. The kind may be null when the
  // caller does not compare kinds.
  return ecvt_UnitSetByName(units, kind, toStandard ? &out.polynomial : nullptr,
                            toStandard ? nullptr : &out.polynomial, &inner) == 0;
}

// The result applies first and then after, so the order of arguments is the reverse of the order
// of work. Both inputs stay with the caller; the returned polynomial is a new one that the caller
// must delete or pass on.
Efga_Polynomial *Composed(const Efga_Polynomial *after, const Efga_Polynomial *first, const char *reporter,
                          int32_t code, Eerr_ErrorReport **err) {
  lower::CalleeReport inner;
  Efga_Polynomial *composed = efga_PolynomialComposition(after, first, &inner);
  if (!composed) lower::ReportCallee(err, inner, reporter, code, "efga_PolynomialComposition");
  return composed;
}

// Builds the polynomial form of the forward Translate, from the definition's system to map
// coordinates. Null has two meanings: with a report it is a failure, without one there is no
// polynomial to apply. Callers must look at err to tell them apart.
Efga_Polynomial *TranslationPoly(Eant_CoordSysConversion *conversion, const Eant_CoordDefinition *definition,
                                 Eerr_ErrorReport **err) {
  static const char *reporter = "eant_CoordSysConversionGetTranslationPolyAllowNULL";
  lower::Clear(err);
  if (!Checked(conversion, definition, reporter, err)) return nullptr;
  const char *units = Named(UnitsOf(definition));
  lower::CalleeReport inner;
  switch (definition->coordSys) {
  case EEVG_NDU: lower::Report(err, reporter, 3, "NDU translation makes no sense"); return nullptr;
  case EEVG_MAP: {
    const char *mapUnits = Named(conversion->mapUnits);
    // Missing or equal unit names need no conversion, which is told by null without a report.
    if (!units || !mapUnits || estr_Eqic(units, mapUnits)) return nullptr;
    int32_t mapKind = ECVT_KIND_UNKNOWN, unitsKind = ECVT_KIND_UNKNOWN;
    PolynomialHolder fromStandard, toStandard;
    // The map's units are asked for from the standard unit, the definition's units to it. Chained
    // in that way, the two go from the definition's units through the standard unit into map
    // units.
    if (!UnitPolynomial(mapUnits, false, &mapKind, fromStandard, inner)) {
      lower::ReportCallee(err, inner, reporter, 4, "ecvt_UnitSetByName for map to standard units conversion");
      return nullptr;
    }
    if (!UnitPolynomial(units, true, &unitsKind, toStandard, inner)) {
      lower::ReportCallee(err, inner, reporter, 5, "ecvt_UnitSetByName for standard to input unit conversion");
      return nullptr;
    }
    // Units of two different kinds, neither of them "other", cannot be converted.
    if (mapKind != ECVT_KIND_UNKNOWN && unitsKind != ECVT_KIND_UNKNOWN && mapKind != ECVT_KIND_OTHER &&
        unitsKind != ECVT_KIND_OTHER && mapKind != unitsKind)
      return nullptr;
    // Reads from right to left: first into the standard unit, then into map units. The holders
    // delete both parts after the result has been made.
    return Composed(fromStandard.polynomial, toStandard.polynomial, reporter, 6, err);
  }
  case EEVG_OUTPUT: {
    // As for a position: page scales and offsets without a value would give a polynomial of none.
    if (!UsableFactor(conversion->pageScaleX, false, reporter, 13, err) ||
        !UsableFactor(conversion->pageScaleY, false, reporter, 13, err))
      return nullptr;
    if (!std::isfinite(conversion->pageOffsetX) || !std::isfinite(conversion->pageOffsetY)) {
      lower::Report(err, reporter, 14, "Invalid page offset in coordConvert");
      return nullptr;
    }
    // Holders are used because several returns follow; whichever is taken, the polynomials made so
    // far are deleted.
    PolynomialHolder translate, scale;
    translate.polynomial = eant_TranslatePolynomialCreate(nullptr, conversion->pageOffsetX, conversion->pageOffsetY, &inner);
    if (!translate.polynomial) {
      lower::ReportCallee(err, inner, reporter, 7, "eant_TranslatePolynomialCreate");
      return nullptr;
    }
    scale.polynomial = eant_ScalePolynomialCreate(nullptr, conversion->pageScaleX, conversion->pageScaleY, &inner);
    if (!scale.polynomial) {
      lower::ReportCallee(err, inner, reporter, 8, "eant_ScalePolynimialCreate");
      return nullptr;
    }
    PolynomialHolder page;
    // The scale is applied first and the offset added afterwards, matching x * pageScaleX +
    // pageOffsetX in Translate. Swapping the arguments would multiply the offset by the scale too.
    page.polynomial = Composed(translate.polynomial, scale.polynomial, reporter, 9, err);
    if (!page.polynomial) return nullptr;
    const char *pageUnits = Named(conversion->pageUnits);
    // When the definition is already in paper units, the page polynomial is the whole answer. Take
    // is needed because the holder would otherwise delete it on return.
    if (!units || !pageUnits || estr_Eqic(units, pageUnits)) return page.Take();
    // The definition's units into the standard unit, from it into paper units, then the page.
    PolynomialHolder toStandard, fromStandard;
    if (!UnitPolynomial(units, true, nullptr, toStandard, inner) ||
        !UnitPolynomial(pageUnits, false, nullptr, fromStandard, inner)) {
      lower::ReportCallee(err, inner, reporter, 10, "ecvt_UnitSetByName");
      return nullptr;
    }
    PolynomialHolder units2page;
    // Takes the definition's units to paper units by way of the standard unit.
    units2page.polynomial = Composed(fromStandard.polynomial, toStandard.polynomial, reporter, 11, err);
    if (!units2page.polynomial) return nullptr;
    // Paper units come first, then the page's scale and offset. With inches as paper units, a
    // scale of 1000 and an offset of 500, 2.54 cm becomes 1 inch and then 1500 on the map. This
    // step and the one before it share report code 11.
    return Composed(page.polynomial, units2page.polynomial, reporter, 11, err);
  }
  default: lower::Report(err, reporter, 12, "Invalid coordDef"); return nullptr;
  }
}

// Takes over the polynomial and deletes it whether or not the inversion succeeds, so the caller
// must not use it afterwards. Its fixed code 2 follows the code 1 that both callers use for
// getting the polynomial.
Efga_Polynomial *Inverted(Efga_Polynomial *polynomial, const char *reporter, Eerr_ErrorReport **err) {
  PolynomialHolder held{polynomial};
  lower::CalleeReport inner;
  Efga_Polynomial *inverse = efga_PolynomialInvert(polynomial, nullptr, &inner);
  if (!inverse) lower::ReportCallee(err, inner, reporter, 2, "efga_PolynomialInvert");
  return inverse;
}

} // namespace

extern "C" {

// ---- Coordinate definitions ------------------------------------------------------------------

Eant_CoordDefinition *eant_CoordDefinitionCreate(Eerr_ErrorReport **err) try {
  lower::Clear(err);
  auto *definition = lower::HeapNew<Eant_CoordDefinition>();
  if (!definition) {
    lower::Report(err, "eant_CoordDefinitionCreate", 1, "Error allocating Coord Definition");
    return nullptr;
  }
  // A new definition starts in a system that the length and position conversions do not handle:
  // they report an invalid coordDef until another system is set.
  definition->coordSys = EEVG_PIXEL;
  return definition;
} TAVIRON_GUARD(err, nullptr)

Eant_CoordDefinition *eant_CoordDefinitionSetValues(Eant_CoordDefinition *definition, int32_t coordSys,
                                                    const char *unitsName, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_CoordDefinitionSetValues";
  lower::Clear(err);
  lower::CalleeReport inner;
  // Stays null when the caller brought the definition, so the free on the error path below
  // releases just a record made here.
  Eant_CoordDefinition *made = nullptr;
  if (!definition) {
    definition = made = eant_CoordDefinitionCreate(&inner);
    if (!definition) {
      lower::ReportCallee(err, inner, reporter, 1, "eant_CoordDefinitionCreate");
      return nullptr;
    }
  }
  // The units, the step that can fail, come before the coordinate system, so a failure leaves the
  // caller's coordSys as it was.
  if (!eant_CharStrCreate(unitsName, &definition->units, &inner)) {
    lower::ReportCallee(err, inner, reporter, 2, "eant_CharStrCreate");
    eant_CoordDefinitionFree(&made);
    return nullptr;
  }
  definition->coordSys = coordSys;
  return definition;
} TAVIRON_GUARD(err, nullptr)

Eant_CoordDefinition *eant_CoordDefinitionCopy(const Eant_CoordDefinition *source, Eant_CoordDefinition *target,
                                               Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_CoordDefinitionCopy";
  lower::Clear(err);
  // With no source the target is returned as it came in, next to the report; a non-null result
  // alone does not prove that a copy was made.
  if (!source) {
    lower::Report(err, reporter, 1, "Invalid input Eant_CoordDefinition");
    return target;
  }
  // Copying a definition onto itself ends here, before its units string would be both source and
  // target of one copy.
  if (source == target) return target;
  lower::CalleeReport inner;
  Eant_CoordDefinition *made = nullptr;
  if (!target) {
    target = made = eant_CoordDefinitionCreate(&inner);
    if (!target) {
      lower::ReportCallee(err, inner, reporter, 2, "eant_CoordDefinitionCreate");
      return nullptr;
    }
  }
  if (!eant_CharStrCopy(&source->units, &target->units, &inner)) {
    lower::ReportCallee(err, inner, reporter, 3, "eant_CharStrCopy");
    // A target made here is freed and null returned; a target of the caller stays the caller's and
    // is returned with the report. Its coordSys has not been changed at that point.
    if (made) {
      eant_CoordDefinitionFree(&made);
      return nullptr;
    }
    return target;
  }
  target->coordSys = source->coordSys;
  return target;
} TAVIRON_GUARD(err, nullptr)

int32_t eant_CoordDefinitionCompare(const Eant_CoordDefinition *a, const Eant_CoordDefinition *b,
                                    Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // Two null definitions count as equal and give 1; one null against a definition gives 0.
  if (!a || !b) return !a && !b ? 1 : 0;
  lower::CalleeReport inner;
  const int32_t sameUnits = eant_CharStrCompare(&a->units, &b->units, &inner);
  // An error also returns 0, so a caller that must tell a difference from a failure has to look at
  // err.
  if (inner) {
    lower::ReportCallee(err, inner, "eant_CoordDefinitionCompare", 1, "eant_CharStrCompare");
    return 0;
  }
  return a->coordSys == b->coordSys && sameUnits ? 1 : 0;
} TAVIRON_GUARD(err, 0)

void eant_CoordDefinitionPrint(const Eant_CoordDefinition *definition, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  efio_Printf("Coord Definition:\n");
  // The heading is already printed, so a null definition shows as an empty entry and is not an
  // error.
  if (!definition) return;
  efio_Printf("   coordSys - %d\n", definition->coordSys);
  if (const char *units = UnitsOf(definition))
    efio_Printf("   units - %s\n", units);
  else
    efio_Printf("   units - NULL\n");
} TAVIRON_GUARD_VOID(err)

void eant_CoordDefinitionFree(Eant_CoordDefinition **definition) try {
  if (!definition || !*definition) return;
  // The units string is reached through the record, so the contents are released before the
  // record.
  record::FreeContents(kCoordDefinition, *definition);
  emsc_HeapFreeEx(definition);
} TAVIRON_GUARD_QUIET_VOID

Emif_Design *eant_CoordDefinitionDesignDefine(Emif_Dictionary *dictionary, Eerr_ErrorReport **err) try {
  return DefineDesigns(dictionary, "eant_CoordDefinitionDesignDefine", {{&kCoordDefinition}}, err);
} TAVIRON_GUARD(err, nullptr)

// ---- Conversion records ----------------------------------------------------------------------

Eant_CoordSysConversion *eant_CoordSysConversionCreate(Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // The other functions count on a new record having null pointers and ownsMapTransform at 0:
  // SetValues frees the old unit names even of a record it has just created, and the copy reads
  // the ownership flag.
  auto *conversion = lower::HeapNew<Eant_CoordSysConversion>();
  if (!conversion) lower::Report(err, "eant_CoordSysConversionCreate", 1, "Error allocating CoordSysConversion");
  return conversion;
} TAVIRON_GUARD(err, nullptr)

Eant_CoordSysConversion *eant_CoordSysConversionSetValues(Eant_CoordSysConversion *conversion, double nduScaleX,
                                                          double nduScaleY, double pageScaleX, double pageScaleY,
                                                          double pageOffsetX, double pageOffsetY,
                                                          const char *pageUnits, const char *mapUnits,
                                                          Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_CoordSysConversionSetValues";
  lower::Clear(err);
  // The copies come first, so that a failure changes nothing.
  char *page = estr_Duplicate(pageUnits);
  char *map = estr_Duplicate(mapUnits);
  // A null name is allowed and has a null copy. Failure is a name that was given but has no copy;
  // one of the two copies may still exist then, so both are freed.
  if ((pageUnits && !page) || (mapUnits && !map)) {
    emsc_HeapFree(page);
    emsc_HeapFree(map);
    lower::Report(err, reporter, 2, "Error returned from estr_Duplicate");
    return nullptr;
  }
  if (!conversion) {
    lower::CalleeReport inner;
    conversion = eant_CoordSysConversionCreate(&inner);
    if (!conversion) {
      emsc_HeapFree(page);
      emsc_HeapFree(map);
      lower::ReportCallee(err, inner, reporter, 1, "eant_CoordSysConversionCreate");
      return nullptr;
    }
  }
  // From here on nothing can fail. The map transform, its ownership flag, the reference coordinate
  // and fakeDrawing are not set here; a caller that needs them must set them itself.
  conversion->nduScaleX = nduScaleX;
  conversion->nduScaleY = nduScaleY;
  conversion->pageScaleX = pageScaleX;
  conversion->pageScaleY = pageScaleY;
  conversion->pageOffsetX = pageOffsetX;
  conversion->pageOffsetY = pageOffsetY;
  // The old names are freed after the new ones have been duplicated, so a caller may pass in the
  // record's own pageUnits or mapUnits.
  emsc_HeapFree(conversion->pageUnits);
  emsc_HeapFree(conversion->mapUnits);
  conversion->pageUnits = page;
  conversion->mapUnits = map;
  return conversion;
} TAVIRON_GUARD(err, nullptr)

Eant_CoordSysConversion *eant_CoordSysConversionCopy(const Eant_CoordSysConversion *source,
                                                     Eant_CoordSysConversion *target, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_CoordSysConversionCopy";
  lower::Clear(err);
  if (!source) {
    lower::Report(err, reporter, 1, "Invalid input Eant_CoordSysConversion");
    return target;
  }
  if (source == target) return target;
  lower::CalleeReport inner;
  Eant_CoordSysConversion *made = nullptr;
  if (!target) {
    target = made = eant_CoordSysConversionCreate(&inner);
    if (!target) {
      lower::ReportCallee(err, inner, reporter, 2, "eant_CoordSysConversionCreate");
      return nullptr;
    }
  }
  // Shared ending for the failures below. A target made here is freed and null returned. A target
  // of the caller is returned with the report and may be partly updated, for example with new
  // scales but its old transform.
  auto fail = [&](int32_t code, const char *callee) -> Eant_CoordSysConversion * {
    lower::ReportCallee(err, inner, reporter, code, callee);
    if (made) {
      eant_CoordSysConversionFree(&made);
      return nullptr;
    }
    return target;
  };
  if (!eant_CoordSysConversionSetValues(target, source->nduScaleX, source->nduScaleY, source->pageScaleX,
                                        source->pageScaleY, source->pageOffsetX, source->pageOffsetY,
                                        source->pageUnits, source->mapUnits, &inner))
    return fail(3, "eant_CoordSysConversionSetValues");
  if (source->mapTransform) {
    // A transform the target does not own is someone else's: the copy gets one of its own.
    _exfr_XForm *into = target->ownsMapTransform ? target->mapTransform : nullptr;
    // An owned transform is offered for reuse, which is why the old one is not freed first. On
    // failure the target's pointer is left as it was.
    _exfr_XForm *copy = exfr_XFormCopy(source->mapTransform, into, &inner);
    if (!copy) return fail(5, "exfr_XFormCopy");
    target->mapTransform = copy;
  } else {
    // A borrowed transform is merely forgotten, since freeing it would pull it away from its
    // owner.
    if (target->ownsMapTransform) exfr_XFormFree(&target->mapTransform, nullptr);
    target->mapTransform = nullptr;
  }
  // Set in both cases, since the target no longer refers to a borrowed transform. It must come
  // after the block above, which still needs the old value to know what may be reused or freed.
  target->ownsMapTransform = 1;
  target->fakeDrawing = source->fakeDrawing;
  if (source->referenceCoord) {
    // A reference coordinate the target already has is passed as the destination; with none, the
    // null asks for a new one.
    Eevg_Coord *coord = eevg_CoordCopy(source->referenceCoord, target->referenceCoord, &inner);
    if (!coord) return fail(6, "eevg_CoordCopy");
    target->referenceCoord = coord;
  } else {
    eevg_CoordFree(&target->referenceCoord);
  }
  return target;
} TAVIRON_GUARD(err, nullptr)

void eant_CoordSysConversionFree(Eant_CoordSysConversion **conversion) try {
  if (!conversion || !*conversion) return;
  Eant_CoordSysConversion *c = *conversion;
  emsc_HeapFree(c->pageUnits);
  emsc_HeapFree(c->mapUnits);
  // A transform that is only borrowed belongs to someone else and must survive this record. The
  // unit names and the reference coordinate have no such flag and are freed as the record's own.
  if (c->ownsMapTransform) exfr_XFormFree(&c->mapTransform, nullptr);
  eevg_CoordFree(&c->referenceCoord);
  emsc_HeapFreeEx(conversion);
} TAVIRON_GUARD_QUIET_VOID

// ---- Lengths ---------------------------------------------------------------------------------

#define TAVIRON_EANT_LENGTH(Name, Function, axis)                                                   \
  double Name(Eant_CoordSysConversion *conversion, const Eant_CoordDefinition *definition, double value, \
              Eerr_ErrorReport **err) try {                                                         \
    return Function(axis, conversion, definition, value, err);                                      \
  } TAVIRON_GUARD(err, value)
TAVIRON_EANT_LENGTH(eant_CoordSysConversionScaleX, Scale, kX)
TAVIRON_EANT_LENGTH(eant_CoordSysConversionScaleY, Scale, kY)
TAVIRON_EANT_LENGTH(eant_CoordSysConversionInvScaleX, InvScale, kX)
TAVIRON_EANT_LENGTH(eant_CoordSysConversionInvScaleY, InvScale, kY)
TAVIRON_EANT_LENGTH(eant_CoordSysConversionScaleAndTransformX, ScaleAndTransform, kX)
TAVIRON_EANT_LENGTH(eant_CoordSysConversionScaleAndTransformY, ScaleAndTransform, kY)
TAVIRON_EANT_LENGTH(eant_CoordSysConversionInvScaleAndTransformX, InvScaleAndTransform, kX)
TAVIRON_EANT_LENGTH(eant_CoordSysConversionInvScaleAndTransformY, InvScaleAndTransform, kY)
#undef TAVIRON_EANT_LENGTH

#define TAVIRON_EANT_CONVERT(Name, axis, transformed)                                               \
  double Name(Eant_CoordSysConversion *conversion, int32_t fromCoordSys, const char *fromUnits,     \
              int32_t toCoordSys, const char *toUnits, double value, Eerr_ErrorReport **err) try {   \
    return ConvertScale(axis, transformed, #Name, conversion, fromCoordSys, fromUnits, toCoordSys, toUnits, value, \
                        err);                                                                       \
  } TAVIRON_GUARD(err, value)
TAVIRON_EANT_CONVERT(eant_CoordSysConversionConvertXScale, kX, false)
TAVIRON_EANT_CONVERT(eant_CoordSysConversionConvertYScale, kY, false)
TAVIRON_EANT_CONVERT(eant_CoordSysConversionConvertAndTransformXScale, kX, true)
TAVIRON_EANT_CONVERT(eant_CoordSysConversionConvertAndTransformYScale, kY, true)
#undef TAVIRON_EANT_CONVERT

// ---- Positions -------------------------------------------------------------------------------

Eevg_Coord *eant_CoordSysConversionTranslateCoord(Eant_CoordSysConversion *conversion,
                                                  const Eant_CoordDefinition *definition, const Eevg_Coord *coord,
                                                  Eerr_ErrorReport **err) try {
  return Translate(true, conversion, definition, coord, err);
} TAVIRON_GUARD(err, nullptr)

Eevg_Coord *eant_CoordSysConversionInvTranslateCoord(Eant_CoordSysConversion *conversion,
                                                     const Eant_CoordDefinition *definition,
                                                     const Eevg_Coord *coord, Eerr_ErrorReport **err) try {
  return Translate(false, conversion, definition, coord, err);
} TAVIRON_GUARD(err, nullptr)

Eevg_Coord *eant_CoordSysConversionConvertCoord(Eant_CoordSysConversion *conversion, int32_t fromCoordSys,
                                                const char *fromUnits, int32_t toCoordSys, const char *toUnits,
                                                const Eevg_Coord *coord, Eevg_Coord *output,
                                                Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_CoordSysConversionConvertCoord";
  lower::Clear(err);
  const Eant_CoordDefinition from = Definition(fromCoordSys, fromUnits);
  const Eant_CoordDefinition to = Definition(toCoordSys, toUnits);
  lower::CalleeReport inner;
  // Map coordinates are the meeting point: the position goes from the first system to the map and
  // from there to the second. Translate checks the conversion and the coordinate, so null
  // arguments come back as report code 1. NDU is refused on either side.
  Eevg_Coord *map = Translate(true, conversion, &from, coord, &inner);
  // The report is tested and not the pointer, because Translate can return a coordinate together
  // with an error. That coordinate still has to be freed.
  if (inner) {
    eevg_CoordFree(&map);
    lower::ReportCallee(err, inner, reporter, 1, "eant_CoordSysConversionTranslateCoord");
    return nullptr;
  }
  Eevg_Coord *result = Translate(false, conversion, &to, map, &inner);
  // No longer needed once the second step has run, and freed before its outcome is tested so that
  // both paths release it.
  eevg_CoordFree(&map);
  if (inner) {
    eevg_CoordFree(&result);
    lower::ReportCallee(err, inner, reporter, 2, "eant_CoordSysConversionInvTranslateCoord");
    return nullptr;
  }
  // Without an output the caller becomes the owner of the new coordinate. With one, the values are
  // copied into it and the temporary is freed, so there is nothing further to release.
  if (!output) return result;
  Eevg_Coord *copied = eevg_CoordCopy(result, output, &inner);
  eevg_CoordFree(&result);
  if (!copied) lower::ReportCallee(err, inner, reporter, 3, "eevg_CoordCopy");
  return copied;
} TAVIRON_GUARD(err, nullptr)

// ---- Position polynomials --------------------------------------------------------------------

Efga_Polynomial *eant_CoordSysConversionGetTranslationPolyAllowNULL(Eant_CoordSysConversion *conversion,
                                                                   const Eant_CoordDefinition *definition,
                                                                   Eerr_ErrorReport **err) try {
  return TranslationPoly(conversion, definition, err);
} TAVIRON_GUARD(err, nullptr)

Efga_Polynomial *eant_CoordSysConversionGetTranslationPoly(Eant_CoordSysConversion *conversion,
                                                           const Eant_CoordDefinition *definition,
                                                           Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_CoordSysConversionGetTranslationPoly";
  lower::Clear(err);
  lower::CalleeReport inner;
  Efga_Polynomial *polynomial = TranslationPoly(conversion, definition, &inner);
  // The report has to be tested before the pointer, since null without a report is a normal answer
  // that is handled below.
  if (inner) {
    lower::ReportCallee(err, inner, reporter, 1, "eant_CoordSysConversionGetTranslationPolyAllowNULL");
    return nullptr;
  }
  if (polynomial) return polynomial;
  // Replaces the null answer by an identity polynomial, so on success the caller gets a polynomial
  // to apply and to delete, and null is left to mean failure.
  polynomial = eant_IdentityPolynomialCreate(nullptr, &inner);
  if (!polynomial) lower::ReportCallee(err, inner, reporter, 2, "eant_IdentityPolynomialCreate");
  return polynomial;
} TAVIRON_GUARD(err, nullptr)

Efga_Polynomial *eant_CoordSysConversionGetInvTranslationPolyAllowNULL(Eant_CoordSysConversion *conversion,
                                                                      const Eant_CoordDefinition *definition,
                                                                      Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_CoordSysConversionGetInvTranslationPolyAllowNULL";
  lower::Clear(err);
  lower::CalleeReport inner;
  Efga_Polynomial *polynomial = TranslationPoly(conversion, definition, &inner);
  if (inner) {
    lower::ReportCallee(err, inner, reporter, 1, "eant_CoordSysConversionGetTranslationPolyAllowNULL");
    efga_PolynomialDelete(polynomial, nullptr);
    return nullptr;
  }
  // Null without a report stays null, as there is nothing to invert. Otherwise Inverted takes over
  // the forward polynomial and deletes it, so it is not freed here.
  return polynomial ? Inverted(polynomial, reporter, err) : nullptr;
} TAVIRON_GUARD(err, nullptr)

Efga_Polynomial *eant_CoordSysConversionGetInvTranslationPoly(Eant_CoordSysConversion *conversion,
                                                              const Eant_CoordDefinition *definition,
                                                              Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_CoordSysConversionGetInvTranslationPoly";
  lower::Clear(err);
  lower::CalleeReport inner;
  Efga_Polynomial *polynomial = eant_CoordSysConversionGetTranslationPoly(conversion, definition, &inner);
  // The function called returns an identity where no conversion is needed, so null here can only
  // be a failure, and testing the pointer is enough.
  if (!polynomial) {
    lower::ReportCallee(err, inner, reporter, 1, "eant_CoordSysConversionGetTranslationPoly");
    return nullptr;
  }
  // Ownership of the forward polynomial passes to Inverted, and the caller receives the inverse
  // alone. An identity goes through the same inversion as any other polynomial.
  return Inverted(polynomial, reporter, err);
} TAVIRON_GUARD(err, nullptr)

} // extern "C"
