// What the shapes placed by an affine polynomial (ellipse, rectangle) do alike, written once over a
// traits type: the record {flags, fill style, owned centre, two sizes, orientation} with its
// create, free, copy, print, write and read; the placement in map units, in the element's own
// units and before the element transform; the setters that fold the element transform into the
// record; the element's creation, keyword list, fill-style setters, current-style selection,
// copy, replacement, update, conversion to map units, map transform, counting and naming. A
// type's own file gives its traits, its box, render and hit test, and the exported faces of what
// is its own. Only the element files include it.
//
// The placement maps the shape's unit frame onto the plane: (u, v) goes to
// centre + R(orientation) (first u, second v). A size of 0 is carried as 1 through the
// transforms, so that the orientation survives it (it reads back as 0).
#ifndef TAVIRON_ANNOTATION_ELEMENTS_EANT_AFFINE_INTERNAL_H
#define TAVIRON_ANNOTATION_ELEMENTS_EANT_AFFINE_INTERNAL_H

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdarg>
#include <cstddef>
#include <span>
#include <string>

#include "eant_element_internal.h"
#include "eant_elementforms_internal.h"
#include "eant_elementtype_internal.h"
#include "eant_info.h"
#include "eant_shape.h"
#include "eant_style.h"
#include "eant_stylelib.h"
#include "efio.h"
#include "emsc.h"
#include "estr.h"
#include "exfr.h"
#include "keywords.h"
#include "record.h"

namespace taviron::eant::affine {

namespace lower = taviron::lower;
namespace record = taviron::record;
using V = lower::Value;

using CoordPtr = lower::Owned<Eevg_Coord, eevg_CoordFree>;

// A placement: the centre, the orientation and the two sizes (semi-axes, or width and height).
struct Placement {
  Eevg_Coord centre{0, 0};
  double orientation = 0;
  double first = 0;
  double second = 0;
};

// The orientation read from an affine polynomial's second linear column: atan2(-a01, a11), 0 when
// the column is zero.
inline double OrientationOf(const Efga_Polynomial *p) {
  const double a01 = Coefficient(p, 0, 1), a11 = Coefficient(p, 1, 1);
  return a01 == 0.0 && a11 == 0.0 ? 0.0 : std::atan2(-a01, a11);
}
inline double ColumnLength(const Efga_Polynomial *p, int32_t column) {
  return std::hypot(Coefficient(p, 0, column), Coefficient(p, 1, column));
}

// x^2 / a^2 + y^2 / b^2 <= 1; an ellipse with an empty semi-axis holds nothing.
inline bool InsideEllipse(double x, double y, double a, double b) {
  if (a <= 0.0 || b <= 0.0) return false;
  const double u = x / a, v = y / b;
  return u * u + v * v <= 1.0;
}

// The point (u, v) of the unit frame placed by p.
inline Eevg_Coord Place(const Placement &p, double u, double v) {
  const double c = std::cos(p.orientation), s = std::sin(p.orientation);
  const double x = u * p.first, y = v * p.second;
  return {p.centre.x + c * x - s * y, p.centre.y + s * x + c * y};
}

// The coordinate (a 2 x 1 matrix) in the frame of the placement: its centre the origin, its
// orientation turned back.
inline Eevg_Coord InOwnFrame(const Placement &p, const Egda_BaseData *coord) {
  const double dx = At(coord, 0, 0) - p.centre.x, dy = At(coord, 1, 0) - p.centre.y;
  const double c = std::cos(p.orientation), s = std::sin(p.orientation);
  return {c * dx + s * dy, -s * dx + c * dy};
}

// How near an outline a coordinate hits it, in map units: two NDU, or the outline's first line
// width when wider. Codes: the conversion (conversionCode), a fill style without a usable outline
// (styleCode). False after the report.
inline bool OutlineTolerance(const char *reporter, Eant_CoordSysConversion *conversion, const Eevg_FillStyle &style,
                             int32_t conversionCode, int32_t styleCode, double &t, Eerr_ErrorReport **err) {
  lower::CalleeReport inner;
  Eant_CoordDefinition ndu{EEVG_NDU, {0, nullptr}};
  t = eant_CoordSysConversionScaleAndTransformX(conversion, &ndu, 2.0, &inner);
  if (inner) {
    lower::ReportChained(err, inner, reporter, conversionCode,
                         "Error returned by eant_CoordSysConversionScaleAndTransformX");
    return false;
  }
  const Eevg_LineStyle *outline = style.traceStyle;
  if (!outline || outline->composition.count <= 0 || !outline->composition.data) {
    lower::Report(err, reporter, styleCode, "Invalid lineStyle in fillStyle");
    return false;
  }
  t = std::max(t, outline->composition.data[0].width);
  return true;
}

// The conversions of a size and a centre between the element's units and map units; an element
// without such units is in map units.
inline double ToMap(double (*convert)(Eant_CoordSysConversion *, const Eant_CoordDefinition *, double,
                                      Eerr_ErrorReport **),
                    Eant_CoordSysConversion *conversion, const Eant_CoordDefinition *units, double value,
                    Eerr_ErrorReport **err) {
  return units ? convert(conversion, units, value, err) : value;
}
inline Eevg_Coord *CentreToMap(Eevg_Coord *(*convert)(Eant_CoordSysConversion *, const Eant_CoordDefinition *,
                                                      const Eevg_Coord *, Eerr_ErrorReport **),
                               Eant_CoordSysConversion *conversion, const Eant_CoordDefinition *units,
                               const Eevg_Coord *centre, Eerr_ErrorReport **err) {
  return units ? convert(conversion, units, centre, err) : eevg_CoordCopy(centre, nullptr, err);
}

// A keyword a type adds to the shape's list: its row, the name of the setter it calls (for the
// report) and the call.
struct ExtraKeyword {
  lower::Keyword keyword;
  const char *callee;
  void (*apply)(Eant_Element *element, const lower::KeywordValues &values, Eerr_ErrorReport **err);
};

// A traits type T names:
//   Record, Type (the registered element type), kCode, kKind ("Ellipse"), kLower ("ellipse"),
//   kArticle ("an ": the article of "Input element is not an ellipse"), kFirst and kSecond
//   (members of Record), kFirstName and kSecondName (their print labels), kPrintHeader (printed
//   before the fields), kCenterLabel, kCounter (member of Eant_ElementInfo), kNodeName, kOldForm
//   and kForm (the stored versions), kKeywordMessage, kCenterKeyword, kSizesKeyword,
//   kOrientationKeyword, kSizesSetter ("eant_EllipseElementSetAxes").
// and may name (a type that adds to the shape's record, the arc):
//   kStyle (the member holding the fill style; Record::fillStyle when not named), kVersionCode (the
//   report code of an unknown layer version; 9), CopyMore (source, target) and PrintMore (record)
//   for its own members, kMoreKeywords (its own keywords, after the shape's, as ExtraKeyword rows).
template <class T> struct Affine : element::TypedElement<T, Affine<T>> {
  using Base = element::TypedElement<T, Affine<T>>;
  using Record = typename T::Record;
  using Base::ElementCreate;
  using Base::ElementFree;
  using Base::Name;
  using Base::RecordOf;
  using Base::Table;

  static constexpr int32_t Record::*StyleMember() {
    if constexpr (requires { T::kStyle; })
      return T::kStyle;
    else
      return &Record::fillStyle;
  }
  static constexpr int32_t Record::*kStyle = StyleMember();
  static std::size_t StyleOffset() {
    const Record probe{};
    return static_cast<std::size_t>(reinterpret_cast<const char *>(&(probe.*kStyle)) -
                                    reinterpret_cast<const char *>(&probe));
  }
  static constexpr int32_t VersionCode() {
    if constexpr (requires { T::kVersionCode; })
      return T::kVersionCode;
    else
      return 9;
  }


  // ---- The record ----

  static Record *Create(const char *reporter, Eerr_ErrorReport **err) {
    auto *record = lower::HeapNew<Record>();
    if (!record) {
      lower::Report(err, reporter, 1, "Error allocating %s", T::kKind);
      return nullptr;
    }
    record->*kStyle = -1;
    return record;
  }

  static void Free(Record **record) {
    if (!record || !*record) return;
    eevg_CoordFree(&(*record)->center);
    lower::HeapDelete(*record);
    *record = nullptr;
  }

  // The style, the centre, the sizes and the orientation (not the flags) into target or a new
  // record; a failure leaves a given target as it was.
  static Record *Copy(const char *reporter, const Record *source, Record *target, Eerr_ErrorReport **err) {
    if (!source) {
      lower::Report(err, reporter, 1, "Invalid input Eant_%s", T::kKind);
      return nullptr;
    }
    if (source == target) return target;
    lower::CalleeReport inner;
    lower::Owned<Record, Free> made;
    if (!target) {
      made.reset(target = Create(reporter, &inner));
      if (!target) {
        lower::PassOn(err, inner);
        return nullptr;
      }
    }
    if (!element::CopyCentre(reporter, 2, source->center, target->center, err)) return nullptr;
    target->*kStyle = source->*kStyle;
    target->*T::kFirst = source->*T::kFirst;
    target->*T::kSecond = source->*T::kSecond;
    target->orientation = source->orientation;
    if constexpr (requires { T::CopyMore(*source, *target); }) T::CopyMore(*source, *target);
    made.release();
    return target;
  }

  static void Print(const char *reporter, const Record *record, Eerr_ErrorReport **err) {
    if (!record) return lower::Report(err, reporter, 1, "Invalid input Eant_%s", T::kKind);
    efio_Printf("%s", T::kPrintHeader);
    efio_Printf("fillStyle - %ld\n", static_cast<long>(record->*kStyle));
    if (record->center) efio_Printf("%s - %lg, %lg\n", T::kCenterLabel, record->center->x, record->center->y);
    efio_Printf("%s - %lg\n", T::kFirstName, record->*T::kFirst);
    efio_Printf("%s - %lg\n", T::kSecondName, record->*T::kSecond);
    efio_Printf("orientation - %lg\n", record->orientation);
    if constexpr (requires { T::PrintMore(*record); }) T::PrintMore(*record);
  }

  // Writes the record as the child T::kNodeName of the current entry (which it leaves current).
  static void Write(const char *reporter, Eant_FileIO *fileIO, const Record *record, Eerr_ErrorReport **err) {
    const Emif_Design *design =
        Base::WriteDesign(reporter, fileIO, record, kEevgCoord.name, "eant_PutDesignInDictionary for Eevg_Coord",
                          Name("eant_PutDesignInDictionary for Eant_%s"), err);
    if (!design) return;
    lower::CalleeReport inner;
    if (!ehfa_ObjectWrite(fileIO->file, nullptr, T::kNodeName, T::kForm.name, EHFA_CHILD, record, design, &inner) || inner)
      lower::ReportCallee(err, inner, reporter, 7, "ehfa_ObjectWrite");
  }

  // Reads the child T::kNodeName of the current entry into record or a new record, in the design
  // of the layer's version; the old design carries no flags, and the record keeps its own. (A type
  // with one design for every version names it as both.)
  static Record *Read(const char *reporter, Eant_FileIO *fileIO, Record *record, Eerr_ErrorReport **err) {
    Eant_InitData *data = CheckFileIO(fileIO, reporter, err);
    if (!data) return nullptr;
    const int32_t version = fileIO->annotationVersion;
    if (!KnownVersion(version, reporter, VersionCode(), err)) return nullptr;
    const bool older = version < 2 && &T::kOldForm != &T::kForm;
    const record::Design &form = older ? T::kOldForm : T::kForm;
    const Emif_Design *design = ReadDesign(data, form.name, reporter, 5, err);
    if (!design) return nullptr;
    lower::CalleeReport inner;
    const int32_t position = fileIO->versionFlags == 1 ? EHFA_FOLLOWING : EHFA_CHILD_NAMED;
    record::Entry<T::kForm.size> stored;
    record::StoredAt<int32_t>(form, StyleOffset(), stored.Data()) = -1;
    if (!ehfa_ObjectRead(fileIO->file, nullptr, T::kNodeName, position, stored.Data(), design, &inner) || inner) {
      record::FreeContents(form, stored.Data());
      lower::ReportCallee(err, inner, reporter, 6, "ehfa_ObjectRead");
      return nullptr;
    }
    // Committed only now: a failed read leaves a given record as it was.
    if (!record && !(record = Create(reporter, &inner))) {
      record::FreeContents(form, stored.Data());
      lower::ReportCallee(err, inner, reporter, 7, Name("eant_%sCreate").c_str());
      return nullptr;
    }
    const uint32_t flags = record->flags;
    eevg_CoordFree(&record->center);
    record::TakeVersion(form, stored.Data(), record);
    if (older) record->flags = flags;
    return record;
  }

  // ---- Checks ----

  // The element of this type (codes 1 and 2 with the given texts); with noInfo, one with a record
  // (code 3).
  static bool Check(const char *reporter, const Eant_Element *element, const char *invalid, const char *article,
                    const char *noInfo, Eerr_ErrorReport **err) {
    if (!element) {
      lower::Report(err, reporter, 1, "%s", invalid);
      return false;
    }
    if (element->elmType != T::kCode) {
      lower::Report(err, reporter, 2, "Input element is not %s%s", article, T::kLower);
      return false;
    }
    if (noInfo && !element->info) {
      lower::Report(err, reporter, 3, noInfo, T::kLower);
      return false;
    }
    return true;
  }

  // The record of an element for a setter, made when missing (codes 1 to 3).
  static Record *ForSetting(const char *reporter, Eant_Element *element, Eerr_ErrorReport **err) {
    if (!Check(reporter, element, "Invalid input element", "", nullptr, err)) return nullptr;
    lower::CalleeReport inner;
    if (!element->info && !(element->info = Create(reporter, &inner))) {
      lower::ReportCallee(err, inner, reporter, 3, Name("eant_%sCreate").c_str());
      return nullptr;
    }
    return RecordOf(element);
  }

  // ---- Placement ----

  // The placement in map units before the element transform (codes 1 to 6).
  static bool UnXFormed(const char *reporter, Eant_Element *element, Eant_CoordSysConversion *conversion,
                        Placement &out, Eerr_ErrorReport **err) {
    if (!Check(reporter, element, "Invalid element", T::kArticle, "Invalid %s info", err)) return false;
    const Record *record = RecordOf(element);
    lower::CalleeReport inner;
    out.first = ToMap(eant_CoordSysConversionScaleX, conversion, element->scaleUnits, record->*T::kFirst, &inner);
    if (inner) {
      lower::ReportCallee(err, inner, reporter, 4, "eant_CoordSysConversionScaleX");
      return false;
    }
    out.second = ToMap(eant_CoordSysConversionScaleY, conversion, element->scaleUnits, record->*T::kSecond, &inner);
    if (inner) {
      lower::ReportCallee(err, inner, reporter, 5, "eant_CoordSysConversionScaleY");
      return false;
    }
    const Eevg_Coord origin{0, 0};
    CoordPtr centre(CentreToMap(eant_CoordSysConversionTranslateCoord, conversion, element->positionUnits,
                                record->center ? record->center : &origin, &inner));
    if (!centre) {
      lower::ReportCallee(err, inner, reporter, 6, "eant_CoordSysConversionTranslateCoord");
      return false;
    }
    out.centre = *centre;
    out.orientation = record->orientation;
    return true;
  }

  // The affine polynomial of the placement before the element transform (code 7 when it cannot be
  // made); null after a report.
  static Efga_Polynomial *UnXFormedPolynomial(const char *reporter, Eant_Element *element,
                                              Eant_CoordSysConversion *conversion, Eerr_ErrorReport **err) {
    Placement p;
    if (!UnXFormed(reporter, element, conversion, p, err)) return nullptr;
    lower::CalleeReport inner;
    Efga_Polynomial *poly = eant_AffinePolynomialCreate(&p.centre, p.orientation, p.first, p.second, &inner);
    if (!poly) lower::ReportCallee(err, inner, reporter, 7, "eant_AffinePolynomialCreate");
    return poly;
  }

  // The affine polynomial of a placement (a size of 0 carried as 1).
  static Efga_Polynomial *PolynomialOf(const char *reporter, int32_t code, const Placement &p, Eerr_ErrorReport **err) {
    lower::CalleeReport inner;
    Efga_Polynomial *poly = eant_AffinePolynomialCreate(&p.centre, p.orientation, p.first != 0.0 ? p.first : 1.0,
                                                        p.second != 0.0 ? p.second : 1.0, &inner);
    if (!poly) lower::ReportCallee(err, inner, reporter, code, "eant_AffinePolynomialCreate");
    return poly;
  }

  // The placement of a polynomial carried from p: sizes that were 0 stay 0.
  static void ReadBack(const Efga_Polynomial *carried, Placement &p) {
    p.orientation = OrientationOf(carried);
    p.first = p.first != 0.0 ? ColumnLength(carried, 0) : 0.0;
    p.second = p.second != 0.0 ? ColumnLength(carried, 1) : 0.0;
    p.centre = {Constant(carried, 0), Constant(carried, 1)};
  }

  // The placement carried through the transform (the polynomial's own report under code).
  static bool Carry(const char *reporter, int32_t code, const _exfr_XForm *transform, Placement &p,
                    Eerr_ErrorReport **err) {
    lower::PolynomialPtr poly(PolynomialOf(reporter, code, p, err));
    if (!poly) return false;
    const lower::PolynomialPtr carried = element::CarryFrame(reporter, code + 1, transform, poly.get(), err);
    if (!carried) return false;
    ReadBack(carried.get(), p);
    return true;
  }

  // The map placement: the element transform, then xform (may be null) (codes 1 to 9).
  static bool MapData(const char *reporter, Eant_Element *element, const _exfr_XForm *xform,
                      Eant_CoordSysConversion *conversion, Placement &out, Eerr_ErrorReport **err) {
    if (!UnXFormed(reporter, element, conversion, out, err)) return false;
    lower::CalleeReport inner;
    lower::XFormPtr transform(eant_AddXForm(element->xformMatrix, xform, &inner));
    if (!transform) {
      lower::ReportCallee(err, inner, reporter, 7, "eant_AddXForm");
      return false;
    }
    return Carry(reporter, 8, transform.get(), out, err);
  }

  // The map placement as eant_Get<Kind>MapLocationData gives it, its failure reported under code.
  static bool MapPlacement(const char *reporter, int32_t code, Eant_Element *element, const _exfr_XForm *xform,
                           Eant_CoordSysConversion *conversion, Placement &p, Eerr_ErrorReport **err) {
    static const std::string getter = Name("eant_Get%sMapLocationData");
    lower::CalleeReport inner;
    if (MapData(getter.c_str(), element, xform, conversion, p, &inner)) return true;
    lower::ReportCallee(err, inner, reporter, code, getter.c_str());
    return false;
  }

  // A map placement expressed in the element's units.
  static bool ToOwnUnits(Eant_Element *element, Eant_CoordSysConversion *conversion, Placement &p,
                         Eerr_ErrorReport **err) {
    const std::string reporter = Name("eant_%sInvertMap");
    lower::CalleeReport inner;
    CoordPtr centre(
        CentreToMap(eant_CoordSysConversionInvTranslateCoord, conversion, element->positionUnits, &p.centre, &inner));
    if (!centre) {
      lower::ReportCallee(err, inner, reporter.c_str(), 1, "eant_CoordSysConversionInvTranslateCoord");
      return false;
    }
    const double first = ToMap(eant_CoordSysConversionInvScaleX, conversion, element->scaleUnits, p.first, &inner);
    if (inner) {
      lower::ReportCallee(err, inner, reporter.c_str(), 2, "eant_CoordSysConversionInvScaleX");
      return false;
    }
    const double second = ToMap(eant_CoordSysConversionInvScaleY, conversion, element->scaleUnits, p.second, &inner);
    if (inner) {
      lower::ReportCallee(err, inner, reporter.c_str(), 3, "eant_CoordSysConversionInvScaleY");
      return false;
    }
    p.centre = *centre;
    p.first = first;
    p.second = second;
    return true;
  }

  // The placement in the element's own units with its transform folded in.
  static bool OwnData(const char *reporter, Eant_Element *element, const _exfr_XForm *xform,
                      Eant_CoordSysConversion *conversion, Placement &out, Eerr_ErrorReport **err) {
    return MapData(reporter, element, xform, conversion, out, err) && ToOwnUnits(element, conversion, out, err);
  }

  // The faces of the two location getters: a new centre, the rest out where asked for.
  static Eevg_Coord *GiveOut(const char *reporter, const Placement &p, double *orientation, double *first,
                             double *second, Eerr_ErrorReport **err) {
    Eevg_Coord *centre = nullptr;
    if (!element::CopyCentre(reporter, 10, &p.centre, centre, err)) return nullptr;
    if (orientation) *orientation = p.orientation;
    if (first) *first = p.first;
    if (second) *second = p.second;
    return centre;
  }
  static Eevg_Coord *GetMapLocationData(const char *reporter, Eant_Element *element, _exfr_XForm *xform,
                                        Eant_CoordSysConversion *conversion, double *orientation, double *first,
                                        double *second, Eerr_ErrorReport **err) {
    Placement p;
    if (!MapData(reporter, element, xform, conversion, p, err)) return nullptr;
    return GiveOut(reporter, p, orientation, first, second, err);
  }
  static Eevg_Coord *GetLocationData(const char *reporter, Eant_Element *element, _exfr_XForm *xform,
                                     Eant_CoordSysConversion *conversion, double *orientation, double *first,
                                     double *second, Eerr_ErrorReport **err) {
    Placement p;
    if (!OwnData(reporter, element, xform, conversion, p, err)) return nullptr;
    return GiveOut(reporter, p, orientation, first, second, err);
  }

  // Stores a placement in element units; the element transform becomes the identity.
  static void SetLocationData(const char *reporter, Eant_Element *element, const Eevg_Coord *center,
                              double orientation, double first, double second, Eerr_ErrorReport **err) {
    Record *record = ForSetting(reporter, element, err);
    if (!record) return;
    if (!element::PlaceUntransformed(reporter, element, center, record->center, err)) return;
    record->orientation = orientation;
    record->*T::kFirst = first;
    record->*T::kSecond = second;
  }
  static bool Store(const char *reporter, int32_t code, Eant_Element *element, const Placement &p,
                    Eerr_ErrorReport **err) {
    lower::CalleeReport inner;
    const std::string setter = Name("eant_%sElementSetLocationData");
    SetLocationData(setter.c_str(), element, &p.centre, p.orientation, p.first, p.second, &inner);
    if (!inner) return true;
    lower::ReportCallee(err, inner, reporter, code, setter.c_str());
    return false;
  }

  // Replaces one value of the placement in element units, keeping the others (taken as centre
  // (0, 0), orientation 0 and sizes 0 when they cannot be read).
  template <class Change>
  static void SetValue(const char *reporter, Eant_Element *element, Eant_CoordSysConversion *conversion,
                       Eerr_ErrorReport **err, Change &&change) {
    if (!Check(reporter, element, "Invalid input element", "", nullptr, err)) return;
    Placement p;
    if (element->info) {
      lower::CalleeReport inner;
      if (!OwnData(reporter, element, nullptr, conversion, p, &inner)) p = Placement{};
    }
    change(p);
    Store(reporter, 4, element, p, err);
  }

  // The transform folded into the record.
  static void UpdateInfo(const char *reporter, Eant_Element *element, Eant_CoordSysConversion *conversion,
                         Eerr_ErrorReport **err) {
    Placement p;
    lower::CalleeReport inner;
    if (!OwnData(Name("eant_Get%sLocationData").c_str(), element, nullptr, conversion, p, &inner))
      return lower::ReportCallee(err, inner, reporter, 1, Name("eant_Get%sLocationData").c_str());
    Store(reporter, 2, element, p, err);
  }

  // The map placement becomes the record, with both units the conversion's map units.
  static void ConvertToMap(const char *reporter, Eant_Element *element, Eant_CoordSysConversion *conversion,
                           Eerr_ErrorReport **err) {
    if (!Check(reporter, element, "Invalid input element", "", "Invalid %s info", err)) return;
    if (!conversion) return lower::Report(err, reporter, 4, "Invalid input coordConvert");
    Placement p;
    lower::CalleeReport inner;
    if (!MapData(Name("eant_Get%sMapLocationData").c_str(), element, nullptr, conversion, p, &inner))
      return lower::ReportCallee(err, inner, reporter, 5, Name("eant_Get%sMapLocationData").c_str());
    const char *which[] = {"eant_CoordDefinitionSetValues for scaleUnits",
                           "eant_CoordDefinitionSetValues for positionUnits"};
    Eant_CoordDefinition **units[] = {&element->scaleUnits, &element->positionUnits};
    for (int32_t i = 0; i < 2; ++i) {
      Eant_CoordDefinition *set = eant_CoordDefinitionSetValues(*units[i], EEVG_MAP, conversion->mapUnits, &inner);
      if (!set || inner) return lower::ReportCallee(err, inner, reporter, 6 + i, which[i]);
      *units[i] = set;
    }
    Store(reporter, 8, element, p, err);
  }

  // A layer carried into another map: a shape placed in map units moves and turns with the map; one
  // sized in map units is scaled with it, one sized in paper or NDU units keeps its size. Every
  // element's box is recomputed with the new conversion.
  static void TransformMap(const char *reporter, Eant_Element *element, _exfr_XForm *xform,
                           Eant_CoordSysConversion *from, Eant_CoordSysConversion *to, const char *mapUnits,
                           Eerr_ErrorReport **err) {
    if (!Check(reporter, element, "Invalid input Eant_Element", "a ", "Invalid %s info", err)) return;
    lower::CalleeReport inner;
    const element::MapUnits mapped(element);
    if (mapped.Any()) {
      Placement map;
      if (!MapData(reporter, element, nullptr, from, map, err)) return;
      Placement own = map;
      if (!ToOwnUnits(element, from, own, &inner))
        return lower::ReportCallee(err, inner, reporter, 11, Name("eant_%sInvertMap").c_str());
      Placement carried = map;
      if (!Carry(reporter, 12, xform, carried, err)) return;
      if (mapped.position) own.centre = carried.centre;
      if (mapped.scale) {
        own.first = carried.first;
        own.second = carried.second;
      }
      if (!mapped.Rename(reporter, 14, element, mapUnits, err)) return;
      own.orientation = carried.orientation;
      if (!Store(reporter, 16, element, own, err)) return;
    }
    eant_ElementBboxComputeAndReset(element, to, &inner);
    if (inner) lower::ReportCallee(err, inner, reporter, 17, "eant_ElementBboxComputeAndReset");
  }

  // ---- The element ----


  static constexpr lower::Keyword kShapeKeywords[] = {
      TAVIRON_EANT_COMMON_KEYWORDS,
      {EANT_ELEMKEY_FILLSTYLE, {V::Int}},
      {EANT_ELEMKEY_FILLSTYLEBYSTYLE, {V::Pointer}},
      {T::kCenterKeyword, {V::Double, V::Double}},
      {T::kSizesKeyword, {V::Double, V::Double}},
      {T::kOrientationKeyword, {V::Double}}};
  static constexpr std::span<const ExtraKeyword> MoreKeywords() {
    if constexpr (requires { T::kMoreKeywords; })
      return T::kMoreKeywords;
    else
      return {};
  }
  static constexpr std::size_t kMoreCount = MoreKeywords().size();
  static constexpr auto kKeywords = [] {
    std::array<lower::Keyword, std::size(kShapeKeywords) + kMoreCount> all{};
    std::size_t i = 0;
    for (const lower::Keyword &k : kShapeKeywords) all[i++] = k;
    for (const ExtraKeyword &k : MoreKeywords()) all[i++] = k.keyword;
    return all;
  }();
  static constexpr lower::KeywordList kKeywordList{{kKeywords}, T::kKeywordMessage};

  // The factory: creates the element when none is given (and frees it again on a failure), applies
  // the keywords in order, recomputes the box and fires the moved callbacks when the placement,
  // the units or the style changed, and the modified callbacks whenever an annotation info is
  // given.
  static Eant_Element *SetValues(const char *reporter, Eant_AnnotationInfo *info, Eant_Element *element,
                                 Eant_CoordSysConversion *conversion, Eerr_ErrorReport **err, va_list ap) {
    lower::CalleeReport inner;
    const std::string create = Name("eant_%sElementCreate");
    lower::Owned<Eant_Element, ElementFree> made; // freed on a failure
    if (!element) {
      made.reset(element = ElementCreate(create.c_str(), info, &inner));
      if (!element) {
        lower::ReportCallee(err, inner, reporter, 1, create.c_str());
        return nullptr;
      }
    }
    if (element->elmType != T::kCode) {
      lower::Report(err, reporter, 2, "Input element is not %s", T::kLower);
      return element;
    }
    const auto apply = [&](int32_t code, const char *pattern, auto &&call) {
      const std::string callee = Name(pattern);
      call(callee.c_str());
      if (!inner) return true;
      lower::ReportCallee(err, inner, reporter, code, callee.c_str());
      return false;
    };
    bool moved = false;
    // The shape's own keywords report codes 9 to 13, a type's further ones 14 on, then an unknown
    // keyword, the box and the callbacks.
    const int32_t unknownCode = 14 + static_cast<int32_t>(kMoreCount);
    const bool ended = lower::ReadKeywords(
        kKeywordList, ap, reporter, unknownCode, err, [&](int32_t key, const lower::KeywordValues &v) {
          bool handled = false;
          const bool applied = element::ApplyCommonKeyword(reporter, element, key, v, handled, moved, err);
          if (handled) return applied;
          bool ok = false;
          if (key == EANT_ELEMKEY_FILLSTYLE) {
            ok = apply(9, "eant_%sElementSetFillStyle",
                       [&](const char *r) { SetStyle(r, info, element, v.Int(0), &inner); });
          } else if (key == EANT_ELEMKEY_FILLSTYLEBYSTYLE) {
            ok = apply(10, "eant_%sElementSetFillStyleByStyle",
                       [&](const char *r) { SetStyleByStyle(r, info, element, v.Pointer<Eant_Style>(0), &inner); });
          } else if (key == T::kCenterKeyword) {
            ok = apply(11, "eant_%sElementSetCenter", [&](const char *r) {
              SetValue(r, element, conversion, &inner, [&](Placement &p) { p.centre = {v.Double(0), v.Double(1)}; });
            });
          } else if (const std::size_t more = MoreIndex(key); more < kMoreCount) {
            const ExtraKeyword &row = MoreKeywords()[more];
            ok = apply(14 + static_cast<int32_t>(more), row.callee,
                       [&](const char *) { row.apply(element, v, &inner); });
          } else if (key == T::kSizesKeyword) {
            ok = apply(12, T::kSizesSetter, [&](const char *r) {
              SetValue(r, element, conversion, &inner, [&](Placement &p) {
                p.first = v.Double(0);
                p.second = v.Double(1);
              });
            });
          } else {
            ok = apply(13, "eant_%sElementSetOrientation", [&](const char *r) {
              SetValue(r, element, conversion, &inner, [&](Placement &p) { p.orientation = v.Double(0); });
            });
          }
          moved = moved || ok;
          return ok;
        });
    if (!element::FinishSetValues(reporter, info, element, conversion, ended, moved, unknownCode + 1, err) && made)
      return nullptr;
    made.release();
    return element;
  }

  static constexpr std::size_t MoreIndex(int32_t key) {
    std::size_t i = 0;
    for (const ExtraKeyword &k : MoreKeywords()) {
      if (k.keyword.code == key) return i;
      ++i;
    }
    return i;
  }

  // The style number: the record is made when missing; with an annotation info the style's use
  // count rises (the replaced style's count is left as it was).
  static void SetStyle(const char *reporter, Eant_AnnotationInfo *info, Eant_Element *element, int32_t number,
                       Eerr_ErrorReport **err) {
    Record *record = ForSetting(reporter, element, err);
    if (!record) return;
    record->*kStyle = number;
    if (!info || number < 0) return; // -1: none
    lower::CalleeReport inner;
    eant_FillStyleIncrementUseCount(info->styleLib, number, &inner);
    if (inner) lower::ReportCallee(err, inner, reporter, 4, "eant_FillStyleIncrementUseCount");
  }

  static void SetStyleByStyle(const char *reporter, Eant_AnnotationInfo *info, Eant_Element *element,
                              Eant_Style *style, Eerr_ErrorReport **err) {
    if (!style) return lower::Report(err, reporter, 1, "Invalid input fillStyle");
    lower::CalleeReport inner;
    const int32_t number = eant_FillStyleAddToLocalLibrary(info, style, &inner);
    if (inner) return lower::ReportCallee(err, inner, reporter, 2, "eant_FillStyleAddToLocalLibrary");
    const std::string setter = Name("eant_%sElementSetFillStyle");
    SetStyle(setter.c_str(), info, element, number, &inner);
    if (inner) lower::ReportCallee(err, inner, reporter, 3, setter.c_str());
  }

  static int32_t GetStyle(const char *reporter, Eant_Element *element, Eerr_ErrorReport **err) {
    if (!Check(reporter, element, "Invalid input element", "", "Input element does not contain %s info", err))
      return -1;
    return RecordOf(element)->*kStyle;
  }

  // Makes the element's fill style current: alone (only; returns 4), or with the styles that go
  // with it.
  static int32_t SelectStyle(const char *reporter, Eant_AnnotationInfo *info, Eant_Element *element, bool only,
                             Eant_StyleUpdateFunction update, void *updateData, Eerr_ErrorReport **err) {
    if (!Base::CheckSelect(reporter, info, element, err)) return 0;
    const int32_t number = RecordOf(element)->*kStyle;
    lower::CalleeReport inner;
    if (only) {
      if (!eant_SetSelectedFillStyleFromLocal(info, number, &inner)) {
        lower::ReportCallee(err, inner, reporter, 5, "eant_SetSelectedFillStyleFromLocal");
        return 0;
      }
    } else {
      eant_SetSelectedStylesFromFillStyle(info, number, &inner);
      if (inner) {
        lower::ReportCallee(err, inner, reporter, 5, "eant_SetSelectedStylesFromFillStyle");
        return 0;
      }
    }
    return Base::SelectUpdated(reporter, update, updateData, 4, err);
  }

  // The copy of an element. A destination that is linked into a list (or holds children) is
  // refused: freeing it as a list would free its siblings and leave its neighbours dangling.
  static Eant_Element *ElementCopy(const char *reporter, Eant_Element *source, Eant_Element *target,
                                   Eerr_ErrorReport **err) {
    if (!Check(reporter, source, "Invalid input Eant_Element", "a ", nullptr, err)) return nullptr;
    const std::string copyRecord = Name("eant_%sCopy");
    return element::CopyElementAndRecord(
        reporter, source, target, Table(),
        [&](const void *record, Eerr_ErrorReport **inner) {
          return Copy(copyRecord.c_str(), static_cast<const Record *>(record), nullptr, inner);
        },
        copyRecord.c_str(), 3, 3, err);
  }

  static void ReplaceValues(const char *reporter, Eant_Element *source, Eant_Element *target,
                            Eerr_ErrorReport **err) {
    if (!Check(reporter, source, "Invalid input Eant_Element", "a ", nullptr, err)) return;
    // A target holding the record of another type would have it taken for this type's record; one
    // without a record (the new element a backup fills) takes a copy of the source's.
    if (!target || (target->info && target->elmType != T::kCode))
      return lower::Report(err, reporter, 3, "Invalid output Eant_Element");
    lower::CalleeReport inner;
    eant_ElementReplaceValues(source, target, &inner);
    if (inner) return lower::ReportCallee(err, inner, reporter, 4, "eant_ElementReplaceValues");
    if (!source->info) return;
    Record *record = Copy(Name("eant_%sCopy").c_str(), RecordOf(source), RecordOf(target), &inner);
    if (!record || inner) return lower::ReportCallee(err, inner, reporter, 5, Name("eant_%sCopy").c_str());
    target->info = record;
  }

  static void ElementPrint(const char *reporter, Eant_Element *element, Eerr_ErrorReport **err) {
    if (!Check(reporter, element, "Invalid input Eant_Element", "a ", nullptr, err)) return;
    lower::CalleeReport inner;
    eant_ElementPrint(element, &inner);
    if (inner) return lower::ReportCallee(err, inner, reporter, 3, "eant_ElementPrint");
    Print(Name("eant_%sPrint").c_str(), RecordOf(element), &inner);
    if (inner) lower::ReportCallee(err, inner, reporter, 4, Name("eant_%sPrint").c_str());
  }

  static void ElementWrite(const char *reporter, Eant_FileIO *fileIO, const char *nodePath, int32_t position,
                           Eant_Element *element, Eerr_ErrorReport **err) {
    if (!Check(reporter, element, "Invalid input element", "", nullptr, err)) return;
    lower::CalleeReport inner;
    eant_ElementWrite(fileIO, nodePath, position, element, &inner);
    if (inner) return lower::ReportCallee(err, inner, reporter, 3, "eant_ElementWrite");
    Write(Name("eant_%sWrite").c_str(), fileIO, RecordOf(element), &inner);
    if (inner) return lower::ReportCallee(err, inner, reporter, 4, Name("eant_%sWrite").c_str());
    if (!ehfa_EntrySeek(fileIO->file, EHFA_PARENT, nullptr, &inner) || inner)
      lower::ReportCallee(err, inner, reporter, 5, "ehfa_EntrySeek for parent");
  }

  static const Eant_ElementFunctions *ElementRead(const char *reporter, Eant_FileIO *fileIO, Eant_Element *element,
                                                  Eerr_ErrorReport **err) {
    if (!Check(reporter, element, "Invalid input element", "", nullptr, err)) return nullptr;
    lower::CalleeReport inner;
    Record *record = Read(Name("eant_%sRead").c_str(), fileIO, RecordOf(element), &inner);
    if (!record) {
      lower::ReportCallee(err, inner, reporter, 3, Name("eant_%sRead").c_str());
      return nullptr;
    }
    element->info = record;
    element->functions = Table();
    if (fileIO->versionFlags != 1 && (!ehfa_EntrySeek(fileIO->file, EHFA_PARENT, nullptr, &inner) || inner)) {
      lower::ReportCallee(err, inner, reporter, 4, "ehfa_EntrySeek for parent");
      return nullptr;
    }
    return Table();
  }

  // Grows the corners for the outline of the fill style when the element belongs to a layer;
  // false after the report (code).
  static bool GrowBox(const char *reporter, int32_t code, const Eant_Element *element, Egda_BaseData *corners,
                      Eant_CoordSysConversion *conversion, Eerr_ErrorReport **err) {
    if (!element->antInfo || RecordOf(element)->*kStyle < 0) return true;
    lower::CalleeReport inner;
    eant_ModifyBboxByFillStyle(eint_GetInit(), element->antInfo->styleLib, RecordOf(element)->*kStyle, conversion,
                               corners, 0, &inner);
    if (!inner) return true;
    lower::ReportCallee(err, inner, reporter, code, "eant_ModifyBboxByFillStyle");
    return false;
  }

  // The box of the unit frame's corners (us[i], vs[i]) placed by p, grown as GrowBox grows it:
  // codes `code` (the matrix) and code + 1 (the growth). Null after the report.
  static Egda_BaseData *PlacedBox(const char *reporter, int32_t code, const Eant_Element *element, const Placement &p,
                                  const double (&us)[4], const double (&vs)[4], Eant_CoordSysConversion *conversion,
                                  Eerr_ErrorReport **err) {
    lower::CalleeReport inner;
    lower::MatrixPtr corners(egda_BaseDataCreate(2, 4, EGDA_TYPE_F64, EGDA_MATRIX, nullptr, &inner));
    if (!corners) {
      lower::ReportCallee(err, inner, reporter, code, "efga_MatrixCreate for bBox");
      return nullptr;
    }
    for (int32_t i = 0; i < 4; ++i) {
      const Eevg_Coord at = Place(p, us[i], vs[i]);
      At(corners.get(), 0, i) = at.x;
      At(corners.get(), 1, i) = at.y;
    }
    if (!GrowBox(reporter, code + 1, element, corners.get(), conversion, err)) return nullptr;
    return corners.release();
  }

  static void CopyStyleBetweenLibs(const char *reporter, Eant_Element *element, Eant_StyleLibrary *from,
                                   Eant_StyleLibrary *to, Eerr_ErrorReport **err) {
    if (!Check(reporter, element, "Invalid input Eant_Element", "a ", "Invalid %s info", err)) return;
    if (RecordOf(element)->*kStyle == -1) return; // no fill style: nothing to carry
    lower::CalleeReport inner;
    const int32_t number = eant_FillStyleCopyBetweenLibs(RecordOf(element)->*kStyle, from, to, &inner);
    if (inner) return lower::ReportCallee(err, inner, reporter, 4, "eant_FillStyleCopyBetweenLibs");
    RecordOf(element)->*kStyle = number;
  }

  static void IncrementCount(const char *reporter, Eant_Element *element, Eant_ElementInfo *counts,
                             Eerr_ErrorReport **err) {
    if (!Check(reporter, element, "Invalid input Eant_Element", "a ", nullptr, err)) return;
    if (!counts) return lower::Report(err, reporter, 3, "Invalid input Eant_ElementInfo");
    ++counts->total;
    ++(counts->*T::kCounter);
  }

  static const char *TypeString(const char *reporter, Eant_Element *element, Eerr_ErrorReport **err) {
    if (!Check(reporter, element, "Invalid input Eant_Element", "a ", nullptr, err)) return nullptr;
    char *copy = estr_Duplicate(T::kKind);
    if (!copy) lower::Report(err, reporter, 3, "Error allocating type string");
    return copy;
  }

  static int32_t CanBeFlipped(const char *reporter, Eant_Element *element, Eerr_ErrorReport **err) {
    return Check(reporter, element, "Invalid input Eant_Element", "a ", nullptr, err) ? 1 : 0;
  }
};

// The slots a shape type shares (its own file declares the type with this macro, then adds its
// render, hit test and box). Flipping goes through the element transform.
#define TAVIRON_EANT_AFFINE_SLOTS(Kind)                                                                      \
  TAVIRON_EANT_TYPED_SLOTS(Kind)                                                                             \
  static constexpr auto &SetFillStyle = eant_##Kind##ElementSetFillStyleByStyle;                             \
  static constexpr auto &SelectStyle = eant_##Kind##ElementSelectFillStyle;                                  \
  static constexpr auto &SelectSingleStyleOnly = eant_##Kind##ElementSelectFillStyleOnly;                    \
  static void SetFillStyleAndRecalcBbox(Eant_AnnotationInfo *info, Eant_Element *element, int32_t number,    \
                                        Eant_CoordSysConversion *conversion, Eerr_ErrorReport **err) {       \
    eant_##Kind##ElementSetValues(info, element, conversion, err, EANT_ELEMKEY_FILLSTYLE, number,            \
                                  EANT_ELEMKEY_END);                                                         \
  }                                                                                                          \
  static void Read(Eant_AnnotationInfo *info, Eant_FileIO *fileIO, Eant_Element *element,                    \
                   Eerr_ErrorReport **err) {                                                                 \
    eant_##Kind##ElementRead(info, fileIO, element, err);                                                    \
  }

// The exported faces of a shape type's operations that are the same for every type, each passing
// its own name as the reporter (Sizes: the name of the two sizes' setter).
#define TAVIRON_EANT_AFFINE_FACES(Kind, Traits, Sizes)                                                       \
  TAVIRON_EANT_TYPE_FACES(Kind, Affine<Traits>)                                                              \
  void eant_##Kind##ElementReplaceValues(Eant_Element *source, Eant_Element *target, Eerr_ErrorReport **err) try { \
    lower::Clear(err);                                                                                       \
    Affine<Traits>::ReplaceValues(__func__, source, target, err);                                            \
  } TAVIRON_GUARD_VOID(err)                                                                                  \
  const Eant_ElementFunctions *eant_##Kind##ElementRead(Eant_AnnotationInfo *, Eant_FileIO *fileIO,          \
                                                        Eant_Element *element, Eerr_ErrorReport **err) try { \
    lower::Clear(err);                                                                                       \
    return Affine<Traits>::ElementRead(__func__, fileIO, element, err);                                      \
  } TAVIRON_GUARD(err, nullptr)                                                                              \
  int32_t eant_##Kind##ElementGetStyle(Eant_Element *element, Eerr_ErrorReport **err) try {                  \
    lower::Clear(err);                                                                                       \
    return Affine<Traits>::GetStyle(__func__, element, err);                                                 \
  } TAVIRON_GUARD(err, -1)                                                                                   \
  void eant_##Kind##ElementSetFillStyle(Eant_AnnotationInfo *info, Eant_Element *element, int32_t number,    \
                                        Eerr_ErrorReport **err) try {                                        \
    lower::Clear(err);                                                                                       \
    Affine<Traits>::SetStyle(__func__, info, element, number, err);                                          \
  } TAVIRON_GUARD_VOID(err)                                                                                  \
  void eant_##Kind##ElementSetFillStyleByStyle(Eant_AnnotationInfo *info, Eant_Element *element,             \
                                               Eant_Style *style, Eerr_ErrorReport **err) try {              \
    lower::Clear(err);                                                                                       \
    Affine<Traits>::SetStyleByStyle(__func__, info, element, style, err);                                    \
  } TAVIRON_GUARD_VOID(err)                                                                                  \
  void eant_##Kind##ElementSetFillStyleByStyleAndRecalcBbox(Eant_AnnotationInfo *info, Eant_Element *element, \
                                                            Eant_Style *style, Eant_CoordSysConversion *conversion, \
                                                            Eerr_ErrorReport **err) try {                    \
    eant_##Kind##ElementSetValues(info, element, conversion, err, EANT_ELEMKEY_FILLSTYLEBYSTYLE, style,      \
                                  EANT_ELEMKEY_END);                                                         \
  } TAVIRON_GUARD_VOID(err)                                                                                  \
  void eant_##Kind##ElementSelectFillStyle(Eant_AnnotationInfo *info, Eant_Element *element, int32_t,        \
                                           Eant_StyleUpdateFunction update, void *updateData,                \
                                           Eerr_ErrorReport **err) try {                                     \
    lower::Clear(err);                                                                                       \
    Affine<Traits>::SelectStyle(__func__, info, element, false, update, updateData, err);                    \
  } TAVIRON_GUARD_VOID(err)                                                                                  \
  int32_t eant_##Kind##ElementSelectFillStyleOnly(Eant_AnnotationInfo *info, Eant_Element *element, int32_t, \
                                                  Eerr_ErrorReport **err) try {                              \
    lower::Clear(err);                                                                                       \
    return Affine<Traits>::SelectStyle(__func__, info, element, true, nullptr, nullptr, err);                \
  } TAVIRON_GUARD(err, 0)                                                                                    \
  Eevg_Coord *eant_Get##Kind##MapLocationData(Eant_Element *element, _exfr_XForm *xform,                     \
                                              Eant_CoordSysConversion *conversion, double *orientation,      \
                                              double *first, double *second, Eerr_ErrorReport **err) try {   \
    lower::Clear(err);                                                                                       \
    return Affine<Traits>::GetMapLocationData(__func__, element, xform, conversion, orientation, first, second, \
                                              err);                                                          \
  } TAVIRON_GUARD(err, nullptr)                                                                              \
  Eevg_Coord *eant_Get##Kind##LocationData(Eant_Element *element, _exfr_XForm *xform,                        \
                                           Eant_CoordSysConversion *conversion, double *orientation,         \
                                           double *first, double *second, Eerr_ErrorReport **err) try {      \
    lower::Clear(err);                                                                                       \
    return Affine<Traits>::GetLocationData(__func__, element, xform, conversion, orientation, first, second, \
                                           err);                                                             \
  } TAVIRON_GUARD(err, nullptr)                                                                              \
  void eant_##Kind##ElementSetLocationData(Eant_Element *element, const Eevg_Coord *center, double orientation, \
                                           double first, double second, Eerr_ErrorReport **err) try {        \
    lower::Clear(err);                                                                                       \
    Affine<Traits>::SetLocationData(__func__, element, center, orientation, first, second, err);             \
  } TAVIRON_GUARD_VOID(err)                                                                                  \
  void eant_##Kind##ElementSetCenter(Eant_Element *element, double x, double y,                              \
                                     Eant_CoordSysConversion *conversion, Eerr_ErrorReport **err) try {      \
    lower::Clear(err);                                                                                       \
    Affine<Traits>::SetValue(__func__, element, conversion, err, [&](Placement &p) { p.centre = {x, y}; });  \
  } TAVIRON_GUARD_VOID(err)                                                                                  \
  void eant_##Kind##ElementSet##Sizes(Eant_Element *element, double first, double second,                    \
                                      Eant_CoordSysConversion *conversion, Eerr_ErrorReport **err) try {     \
    lower::Clear(err);                                                                                       \
    Affine<Traits>::SetValue(__func__, element, conversion, err, [&](Placement &p) {                         \
      p.first = first;                                                                                       \
      p.second = second;                                                                                     \
    });                                                                                                      \
  } TAVIRON_GUARD_VOID(err)                                                                                  \
  void eant_##Kind##ElementSetOrientation(Eant_Element *element, double orientation,                         \
                                          Eant_CoordSysConversion *conversion, Eerr_ErrorReport **err) try { \
    lower::Clear(err);                                                                                       \
    Affine<Traits>::SetValue(__func__, element, conversion, err, [&](Placement &p) { p.orientation = orientation; }); \
  } TAVIRON_GUARD_VOID(err)

} // namespace taviron::eant::affine

#endif
