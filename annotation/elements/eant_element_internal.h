// What every element type's own file shares: owners of the blocks and transforms made inside an
// operation, the keywords every type's list accepts (codes 1 to 6) and the end of every list (the
// box recomputed, the moved and modified callbacks). Only the element files include it.
#ifndef TAVIRON_ANNOTATION_ELEMENTS_EANT_ELEMENT_INTERNAL_H
#define TAVIRON_ANNOTATION_ELEMENTS_EANT_ELEMENT_INTERNAL_H

#include <memory>
#include <string>
#include <utility>

#include "eant_callback.h"
#include "eant_element.h"
#include "eant_elementtype_internal.h"
#include "eant_group.h"
#include "eant_package_internal.h"
#include "eant_style.h"
#include "egda_pixel.h"
#include "efga.h"
#include "ehfa.h"
#include "internal.h"
#include "exfr.h"
#include "keywords.h"
#include "owned_records.h"

namespace taviron::eant {

// The group type (annotation/elements/eant_group.cpp): its children act as one element. The kinds
// of group derive from it.
struct GroupType {
  static constexpr int32_t kCode = EANT_GROUP;
  static constexpr auto &Copy = eant_GroupElementCopy;
  static constexpr auto &Print = eant_GroupElementPrint;
  static constexpr auto &Render = eant_GroupElementRender;
  static constexpr auto &Free = eant_GroupElementFree;
  static constexpr auto &Write = eant_GroupElementWrite;
  static constexpr auto &CoordIn = eant_CoordInGroupElement;
  static constexpr auto &SetLineStyle = eant_GroupElementSetLineStyleByStyle;
  static constexpr auto &SetLineStyleAndRecalcBbox = eant_GroupElementSetLineStyleByStyleAndRecalcBbox;
  static constexpr auto &SetFillStyle = eant_GroupElementSetFillStyleByStyle;
  static constexpr auto &SetFillStyleAndRecalcBbox = eant_GroupElementSetFillStyleByStyleAndRecalcBbox;
  static constexpr auto &SetTextStyle = eant_GroupElementSetTextStyleAndHeightByStyle;
  static constexpr auto &SetTextStyleAndHeight = eant_GroupElementSetTextStyleHeightAndScaleUnitsByStyle;
  static constexpr auto &SetSymbolData = eant_GroupElementSetSymbolDataScaleAndOverrideColor;
  static constexpr auto &CalculateBbox = eant_GroupElementBboxCalculateNoSave;
  static constexpr auto &SelectStyle = eant_GroupElementSelectStyle;
  static constexpr auto &CopyStyle = eant_GroupElementCopyStyleBetweenLibs;
  static constexpr auto &CopySymbolData = eant_GroupElementCopySymbolDataBetweenLibs;
  static constexpr auto &UpdateInfo = eant_GroupElementUpdateInfo;
  static constexpr auto &ReplaceValues = eant_GroupElementReplaceValues;
  static constexpr auto &ConvertToMap = eant_GroupElementConvertToMap;
  static constexpr auto &TransformMap = eant_GroupElementTransformMap;
  static constexpr auto &IncrementCount = eant_GroupElementIncrementCount;
  static constexpr auto &TypeString = eant_GroupElementGetTypeString;
  static constexpr auto &CanBeFlipped = eant_GroupElementCanBeFlipped;
  static constexpr auto &Flip = eant_GroupElementFlip;
  static constexpr auto &SelectSingleStyleOnly = eant_GroupElementSelectSingleStyleOnly;
  static constexpr auto &Read = eant_GroupElementRead;
};

} // namespace taviron::eant

// The exported faces of an element type's record and element operations that every type with a
// typed record has alike (Impl: the type's operations, as Vertex<Traits>), each passing its own
// name as the reporter: the record's create, free, copy, print, write and read; the element's
// create, keyword list, free, copy, print and write, style copy between libraries, info update,
// conversion to map units, map transform, count, type name and flip test.
#define TAVIRON_EANT_TYPE_FACES(Kind, Impl)                                                                  \
  Eant_##Kind *eant_##Kind##Create(Eerr_ErrorReport **err) try {                                             \
    lower::Clear(err);                                                                                       \
    return Impl::Create(__func__, err);                                                                      \
  } TAVIRON_GUARD(err, nullptr)                                                                              \
  void eant_##Kind##Free(Eant_##Kind **record) try { Impl::Free(record); }                                   \
  TAVIRON_GUARD_QUIET_VOID                                                                                   \
  Eant_##Kind *eant_##Kind##Copy(const Eant_##Kind *source, Eant_##Kind *target, Eerr_ErrorReport **err) try { \
    lower::Clear(err);                                                                                       \
    return Impl::Copy(__func__, source, target, err);                                                        \
  } TAVIRON_GUARD(err, nullptr)                                                                              \
  void eant_##Kind##Print(const Eant_##Kind *record, Eerr_ErrorReport **err) try {                           \
    lower::Clear(err);                                                                                       \
    Impl::Print(__func__, record, err);                                                                      \
  } TAVIRON_GUARD_VOID(err)                                                                                  \
  void eant_##Kind##Write(Eant_FileIO *fileIO, const Eant_##Kind *record, Eerr_ErrorReport **err) try {      \
    lower::Clear(err);                                                                                       \
    Impl::Write(__func__, fileIO, record, err);                                                              \
  } TAVIRON_GUARD_VOID(err)                                                                                  \
  Eant_##Kind *eant_##Kind##Read(Eant_FileIO *fileIO, Eant_##Kind *record, Eerr_ErrorReport **err) try {     \
    lower::Clear(err);                                                                                       \
    return Impl::Read(__func__, fileIO, record, err);                                                        \
  } TAVIRON_GUARD(err, nullptr)                                                                              \
  Eant_Element *eant_##Kind##ElementCreate(Eant_AnnotationInfo *info, Eerr_ErrorReport **err) try {          \
    lower::Clear(err);                                                                                       \
    return Impl::ElementCreate(__func__, info, err);                                                         \
  } TAVIRON_GUARD(err, nullptr)                                                                              \
  Eant_Element *eant_##Kind##ElementSetValues(Eant_AnnotationInfo *info, Eant_Element *element,              \
                                              Eant_CoordSysConversion *conversion, Eerr_ErrorReport **err, ...) try { \
    lower::Clear(err);                                                                                       \
    va_list ap;                                                                                              \
    va_start(ap, err);                                                                                       \
    Eant_Element *result = Impl::SetValues(__func__, info, element, conversion, err, ap);                    \
    va_end(ap);                                                                                              \
    return result;                                                                                           \
  } TAVIRON_GUARD(err, nullptr)                                                                              \
  void eant_##Kind##ElementFree(Eant_Element **element) try { Impl::ElementFree(element); }                  \
  TAVIRON_GUARD_QUIET_VOID                                                                                   \
  Eant_Element *eant_##Kind##ElementCopy(Eant_Element *source, Eant_Element *target, Eerr_ErrorReport **err) try { \
    lower::Clear(err);                                                                                       \
    return Impl::ElementCopy(__func__, source, target, err);                                                 \
  } TAVIRON_GUARD(err, nullptr)                                                                              \
  void eant_##Kind##ElementPrint(Eant_Element *element, Eerr_ErrorReport **err) try {                        \
    lower::Clear(err);                                                                                       \
    Impl::ElementPrint(__func__, element, err);                                                              \
  } TAVIRON_GUARD_VOID(err)                                                                                  \
  void eant_##Kind##ElementWrite(Eant_FileIO *fileIO, const char *nodePath, int32_t position,                \
                                 Eant_Element *element, Eerr_ErrorReport **err) try {                        \
    lower::Clear(err);                                                                                       \
    Impl::ElementWrite(__func__, fileIO, nodePath, position, element, err);                                  \
  } TAVIRON_GUARD_VOID(err)                                                                                  \
  void eant_##Kind##ElementCopyStyleBetweenLibs(Eant_Element *element, Eant_StyleLibrary *from,              \
                                                Eant_StyleLibrary *to, Eerr_ErrorReport **err) try {         \
    lower::Clear(err);                                                                                       \
    Impl::CopyStyleBetweenLibs(__func__, element, from, to, err);                                            \
  } TAVIRON_GUARD_VOID(err)                                                                                  \
  void eant_##Kind##ElementUpdateInfo(Eant_Element *element, Eant_CoordSysConversion *conversion,            \
                                      Eerr_ErrorReport **err) try {                                          \
    lower::Clear(err);                                                                                       \
    Impl::UpdateInfo(__func__, element, conversion, err);                                                    \
  } TAVIRON_GUARD_VOID(err)                                                                                  \
  void eant_##Kind##ElementConvertToMap(Eant_Element *element, Eant_CoordSysConversion *conversion,          \
                                        Eerr_ErrorReport **err) try {                                        \
    lower::Clear(err);                                                                                       \
    Impl::ConvertToMap(__func__, element, conversion, err);                                                  \
  } TAVIRON_GUARD_VOID(err)                                                                                  \
  void eant_##Kind##ElementTransformMap(Eant_Element *element, _exfr_XForm *xform, Eant_CoordSysConversion *from, \
                                        Eant_CoordSysConversion *to, const char *mapUnits,                   \
                                        Eant_ProgressInfo *, Eerr_ErrorReport **err) try {                   \
    lower::Clear(err);                                                                                       \
    Impl::TransformMap(__func__, element, xform, from, to, mapUnits, err);                                   \
  } TAVIRON_GUARD_VOID(err)                                                                                  \
  void eant_##Kind##ElementIncrementCount(Eant_Element *element, Eant_ElementInfo *counts,                   \
                                          Eerr_ErrorReport **err) try {                                      \
    lower::Clear(err);                                                                                       \
    Impl::IncrementCount(__func__, element, counts, err);                                                    \
  } TAVIRON_GUARD_VOID(err)                                                                                  \
  const char *eant_##Kind##ElementGetTypeString(Eant_Element *element, Eerr_ErrorReport **err) try {         \
    lower::Clear(err);                                                                                       \
    return Impl::TypeString(__func__, element, err);                                                         \
  } TAVIRON_GUARD(err, nullptr)                                                                              \
  int32_t eant_##Kind##ElementCanBeFlipped(Eant_Element *element, Eerr_ErrorReport **err) try {              \
    lower::Clear(err);                                                                                       \
    return Impl::CanBeFlipped(__func__, element, err);                                                       \
  } TAVIRON_GUARD(err, 0)

namespace taviron::eant::element {

namespace lower = taviron::lower;
using V = lower::Value;

// A block made inside an operation, deleted when it leaves scope unless taken.

// The value shapes of the keywords every type accepts, for the types' tables.
#define TAVIRON_EANT_COMMON_KEYWORDS                                                                         \
  {EANT_ELEMKEY_NAME, {V::Pointer}}, {EANT_ELEMKEY_DESCRIPTION, {V::Pointer}},                               \
      {EANT_ELEMKEY_XFORMMATRIX, {V::Pointer}},                                                              \
      {EANT_ELEMKEY_BBOX, {V::Double, V::Double, V::Double, V::Double, V::Double, V::Double, V::Double, V::Double}}, \
      {EANT_ELEMKEY_SCALEUNITS, {V::Int, V::Pointer}}, {EANT_ELEMKEY_POSITIONUNITS, {V::Int, V::Pointer}}

// Applies one of the keywords 1 to 6 to the element; a failure is reported with codes 3 to 8 in
// that order, or with codes[0] to codes[5] when a list of its own numbers them. `moved` is set by
// the units keywords. False for a code that is not one of them (handled stays false) or after the
// report.
inline bool ApplyCommonKeyword(const char *reporter, Eant_Element *element, int32_t key,
                               const lower::KeywordValues &v, bool &handled, bool &moved, Eerr_ErrorReport **err,
                               const int32_t *codes = nullptr) {
  lower::CalleeReport inner;
  handled = true;
  const auto fail = [&](int32_t code, const char *callee) {
    lower::ReportCallee(err, inner, reporter, codes ? codes[code - 3] : code, callee);
    return false;
  };
  switch (key) {
  case EANT_ELEMKEY_NAME:
    eant_ElementSetName(element, v.Pointer<const char>(0), &inner);
    return !inner || fail(3, "eant_ElementSetName");
  case EANT_ELEMKEY_DESCRIPTION:
    eant_ElementSetDescription(element, v.Pointer<const char>(0), &inner);
    return !inner || fail(4, "eant_ElementSetDescription");
  case EANT_ELEMKEY_XFORMMATRIX:
    eant_ElementSetXformMatrix(element, v.Pointer<const Efga_Polynomial>(0), &inner);
    return !inner || fail(5, "eant_ElementSetXformMatrix");
  case EANT_ELEMKEY_BBOX:
    eant_ElementSetBBox(element, v.Double(0), v.Double(1), v.Double(2), v.Double(3), v.Double(4), v.Double(5),
                        v.Double(6), v.Double(7), &inner);
    return !inner || fail(6, "eant_ElementSetBBox");
  case EANT_ELEMKEY_SCALEUNITS:
  case EANT_ELEMKEY_POSITIONUNITS: {
    const bool scale = key == EANT_ELEMKEY_SCALEUNITS;
    Eant_CoordDefinition *&units = scale ? element->scaleUnits : element->positionUnits;
    Eant_CoordDefinition *set = eant_CoordDefinitionSetValues(units, v.Int(0), v.Pointer<const char>(1), &inner);
    if (!set || inner) return fail(scale ? 7 : 8, "eant_CoordDefinitionSetValues");
    units = set;
    moved = true;
    return true;
  }
  default:
    handled = false;
    return false;
  }
}

// The children keyword of a group's list: its list becomes (or joins) the element's children;
// false after the report (code).
inline bool ApplyChildrenKeyword(const char *reporter, int32_t code, Eant_Element *element,
                                 const lower::KeywordValues &v, Eerr_ErrorReport **err) {
  lower::CalleeReport inner;
  eant_GroupElementSetChildren(element, v.Pointer<Eant_Element>(0), &inner);
  if (!inner) return true;
  lower::ReportCallee(err, inner, reporter, code, "eant_GroupElementSetChildren");
  return false;
}

// The end of a group's write: its children, when it has any, as the list below its entry (code),
// then the file back at the element's entry (code + 1).
inline void WriteChildrenAndReturn(const char *reporter, int32_t code, Eant_FileIO *fileIO, Eant_Element *element,
                                   Eerr_ErrorReport **err) {
  if (!element->child) return;
  lower::CalleeReport inner;
  eant_ElementListWrite(fileIO, nullptr, EHFA_CHILD, element->child, &inner);
  if (inner) return lower::ReportCallee(err, inner, reporter, code, "eant_ElementListWrite");
  if (!ehfa_EntrySeek(fileIO->file, EHFA_PARENT, nullptr, &inner) || inner)
    lower::ReportCallee(err, inner, reporter, code + 1, "ehfa_EntrySeek for parent");
}

// A group's text style and height with the height in the output units named heightUnits, set by
// its operation that takes the units as a definition (set, named callee): codes 1 (the units) and
// 2 (the setting).
using TextStyleAndUnitsSetter = void (*)(Eant_AnnotationInfo *, Eant_Element *, int32_t, double,
                                         Eant_CoordDefinition *, Eant_CoordSysConversion *, Eerr_ErrorReport **);
inline void SetTextStyleAndHeightInUnits(const char *reporter, TextStyleAndUnitsSetter set, const char *callee,
                                         Eant_AnnotationInfo *info, Eant_Element *element, int32_t number,
                                         double height, const char *heightUnits,
                                         Eant_CoordSysConversion *conversion, Eerr_ErrorReport **err) {
  lower::CalleeReport inner;
  Eant_CoordDefinition *units = eant_CoordDefinitionSetValues(nullptr, EEVG_OUTPUT, heightUnits, &inner);
  if (!units || inner) {
    eant_CoordDefinitionFree(&units);
    return lower::ReportCallee(err, inner, reporter, 1, "eant_CoordDefinitionSetValues");
  }
  set(info, element, number, height, units, conversion, &inner);
  eant_CoordDefinitionFree(&units);
  if (inner) lower::ReportCallee(err, inner, reporter, 2, callee);
}

// The end of a list read up to its end (ended): when the geometry or a style changed (moved), the
// box is recomputed (code boxCode) and, with an annotation info, the moved callbacks fire (the
// next code); with an annotation info the modified callbacks fire (the code after). False after
// a report.
inline bool FinishSetValues(const char *reporter, Eant_AnnotationInfo *info, Eant_Element *element,
                            Eant_CoordSysConversion *conversion, bool ended, bool moved, int32_t boxCode,
                            Eerr_ErrorReport **err) {
  if (!ended) return false;
  lower::CalleeReport inner;
  if (moved) {
    eant_ElementBboxComputeAndReset(element, conversion, &inner);
    if (inner) {
      lower::ReportCallee(err, inner, reporter, boxCode, "eant_ElementBboxComputeAndReset");
      return false;
    }
    if (info) {
      eant_DoElementMovedCallbacks(info, element, &inner);
      if (inner) {
        lower::ReportCallee(err, inner, reporter, boxCode + 1, "eant_DoElementMovedCallbacks");
        return false;
      }
    }
  }
  if (info) {
    eant_DoElementModifiedCallbacks(info, element, &inner);
    if (inner) {
      lower::ReportCallee(err, inner, reporter, boxCode + 2, "eant_DoElementModifiedCallbacks");
      return false;
    }
  }
  return true;
}

// A new element copying a source whose checks passed, with its record (when it has one) copied by
// copyRecord(source record, inner) -> new record, named recordName, and the type's table. The
// target, which must stand alone (code 4), is freed first; a target that is the source itself is
// freed only once the copy is made (and stays when it fails). elementCode and recordCode for the
// copies that fail. Null after the report.
template <class CopyRecord>
Eant_Element *CopyElementAndRecord(const char *reporter, Eant_Element *source, Eant_Element *target,
                                   const Eant_ElementFunctions *table, CopyRecord &&copyRecord,
                                   const char *recordName, int32_t elementCode, int32_t recordCode,
                                   Eerr_ErrorReport **err) {
  if (target && (target->next || target->previous || target->parent || target->child)) {
    lower::Report(err, reporter, 4, "Output element is linked into an element list");
    return nullptr;
  }
  Eant_Element *replaced = target == source ? std::exchange(target, nullptr) : nullptr;
  eant_ElementListFree(&target);
  lower::CalleeReport inner;
  Eant_Element *copy = eant_ElementCopy(source, nullptr, &inner);
  if (!copy) {
    lower::ReportCallee(err, inner, reporter, elementCode, "eant_ElementCopy");
    return nullptr;
  }
  copy->info = nullptr;
  if (source->info && !(copy->info = copyRecord(source->info, &inner))) {
    eant_ElementFree(&copy);
    lower::ReportCallee(err, inner, reporter, recordCode, recordName);
    return nullptr;
  }
  copy->functions = table;
  eant_ElementListFree(&replaced);
  return copy;
}

// What every type with a typed record does alike, over its traits T (Record, kCode, kKind as in
// its exported names, kLower as in its messages, Type: the registered type) and its record's
// operations (Impl: Create and Free, as Vertex<T>). Impl derives from it.
template <class T, class Impl> struct TypedElement {
  using Record = typename T::Record;

  static Record *RecordOf(const Eant_Element *element) { return static_cast<Record *>(element->info); }
  static std::string Name(const char *pattern) { return lower::Format(pattern, T::kKind); }
  static const Eant_ElementFunctions *Table() { return &lower::kTableOf<Eant_ElementFunctions, typename T::Type>; }

  // An element of the type holding a new record (codes 1 for the element, 2 for the record).
  static Eant_Element *ElementCreate(const char *reporter, Eant_AnnotationInfo *info, Eerr_ErrorReport **err) {
    lower::CalleeReport inner;
    Eant_Element *element = eant_ElementCreate(info, &inner);
    if (!element) {
      lower::ReportCallee(err, inner, reporter, 1, "eant_ElementCreate");
      return nullptr;
    }
    Record *record = Impl::Create(reporter, &inner);
    if (!record) {
      eant_ElementFree(&element);
      lower::ReportCallee(err, inner, reporter, 2, Name("eant_%sCreate").c_str());
      return nullptr;
    }
    element->elmType = T::kCode;
    element->info = record;
    element->functions = Table();
    return element;
  }

  static void ElementFree(Eant_Element **element) {
    if (!element || !*element) return;
    Record *record = RecordOf(*element);
    Impl::Free(&record);
    (*element)->info = nullptr;
    eant_ElementFree(element);
  }

  // The design a record's writer writes it by (T::kForm, put into the file's dictionary after the
  // design it nests, nested): the file (codes 1 to 3), the record (4), then the nested design and
  // the form put into the dictionary (codes 5 and 6, the callees named as given). Null after the
  // report.
  static const Emif_Design *WriteDesign(const char *reporter, Eant_FileIO *fileIO, const Record *record,
                                        const char *nested, const char *nestedCallee, const std::string &formCallee,
                                        Eerr_ErrorReport **err) {
    Eant_InitData *data = CheckFileIO(fileIO, reporter, err);
    if (!data) return nullptr;
    if (!record) return lower::Report(err, reporter, 4, "Invalid input %s", T::kLower), nullptr;
    Emif_Dictionary *dictionary = fileIO->file->dictionary;
    lower::CalleeReport inner;
    if (!eant_PutDesignInDictionary(data, nested, dictionary, &inner))
      return lower::ReportCallee(err, inner, reporter, 5, nestedCallee), nullptr;
    const Emif_Design *design = eant_PutDesignInDictionary(data, T::kForm.name, dictionary, &inner);
    if (!design) lower::ReportCallee(err, inner, reporter, 6, formCallee.c_str());
    return design;
  }

  // The checks of a style selection: the layer (code 1) and an element of the type (2, 3) with a
  // record (4); false after the report.
  static bool CheckSelect(const char *reporter, const Eant_AnnotationInfo *info, const Eant_Element *element,
                          Eerr_ErrorReport **err) {
    if (!info) {
      lower::Report(err, reporter, 1, "Invalid input annotation info");
      return false;
    }
    if (!element) {
      lower::Report(err, reporter, 2, "Invalid input element");
      return false;
    }
    if (element->elmType != T::kCode) {
      lower::Report(err, reporter, 3, "Input element is not %s", T::kLower);
      return false;
    }
    if (!element->info) {
      lower::Report(err, reporter, 4, "Input element %s info is not valid", T::kLower);
      return false;
    }
    return true;
  }

  // The end of a style selection: the caller's update, when given (code 6). The kind of style
  // selected, or 0 after the report.
  static int32_t SelectUpdated(const char *reporter, Eant_StyleUpdateFunction update, void *updateData,
                               int32_t kind, Eerr_ErrorReport **err) {
    if (!update) return kind;
    lower::CalleeReport inner;
    update(updateData, &inner);
    if (!inner) return kind;
    lower::ReportCallee(err, inner, reporter, 6, "dialogUpdate");
    return 0;
  }
};

// The slots of a type with a typed record that are its exported operations of the same names (its
// own file declares the type with the vertex or shape macro, which holds these).
#define TAVIRON_EANT_TYPED_SLOTS(Kind)                                                                       \
  static constexpr auto &Copy = eant_##Kind##ElementCopy;                                                    \
  static constexpr auto &Print = eant_##Kind##ElementPrint;                                                  \
  static constexpr auto &Render = eant_##Kind##ElementRender;                                                \
  static constexpr auto &Free = eant_##Kind##ElementFree;                                                    \
  static constexpr auto &Write = eant_##Kind##ElementWrite;                                                  \
  static constexpr auto &CoordIn = eant_CoordIn##Kind##Element;                                              \
  static constexpr auto &CalculateBbox = eant_##Kind##ElementBboxCalculateNoSave;                            \
  static constexpr auto &CopyStyle = eant_##Kind##ElementCopyStyleBetweenLibs;                               \
  static constexpr auto &UpdateInfo = eant_##Kind##ElementUpdateInfo;                                        \
  static constexpr auto &ReplaceValues = eant_##Kind##ElementReplaceValues;                                  \
  static constexpr auto &ConvertToMap = eant_##Kind##ElementConvertToMap;                                    \
  static constexpr auto &TransformMap = eant_##Kind##ElementTransformMap;                                    \
  static constexpr auto &IncrementCount = eant_##Kind##ElementIncrementCount;                                \
  static constexpr auto &TypeString = eant_##Kind##ElementGetTypeString;                                     \
  static constexpr auto &CanBeFlipped = eant_##Kind##ElementCanBeFlipped;

// Replaces the target's centre by a copy of the source's (none for none); false after the report
// (code), the target's left as it was.
inline bool CopyCentre(const char *reporter, int32_t code, const Eevg_Coord *source, Eevg_Coord *&target,
                       Eerr_ErrorReport **err) {
  lower::CalleeReport inner;
  lower::Owned<Eevg_Coord, eevg_CoordFree> centre;
  if (source && !(centre.reset(eevg_CoordCopy(source, nullptr, &inner)), centre)) {
    lower::ReportCallee(err, inner, reporter, code, "eevg_CoordCopy");
    return false;
  }
  eevg_CoordFree(&target);
  target = centre.release();
  return true;
}

// Places a record at a copy of the centre (code 4; none for none) in element units: the element
// transform becomes the identity (code 5) before the record's centre is replaced. False after the
// report, the centre left as it was.
inline bool PlaceUntransformed(const char *reporter, Eant_Element *element, const Eevg_Coord *center,
                               Eevg_Coord *&target, Eerr_ErrorReport **err) {
  lower::CalleeReport inner;
  lower::Owned<Eevg_Coord, eevg_CoordFree> centre;
  if (center && !(centre.reset(eevg_CoordCopy(center, nullptr, &inner)), centre)) {
    lower::ReportCallee(err, inner, reporter, 4, "eevg_CoordCopy");
    return false;
  }
  eant_ElementInitXformMatrix(element, &inner);
  if (inner) {
    lower::ReportCallee(err, inner, reporter, 5, "eant_ElementInitXformMatrix");
    return false;
  }
  eevg_CoordFree(&target);
  target = centre.release();
  return true;
}

using FillStylePtr = lower::Owned<Eevg_FillStyle, eevg_FillStyleFree>;

// Whether the coordinate lies in the element's stored box, through its transform and xform (an
// element without a box: yes): 1 or 0, -1 after the report (code).
inline int32_t InStoredBox(const char *reporter, int32_t code, const Eant_Element *element, _exfr_XForm *xform,
                           Egda_BaseData *coord, Eerr_ErrorReport **err) {
  if (!element->bBox) return 1;
  lower::CalleeReport inner;
  const int32_t in = eant_CoordInBoundingBox(element->bBox, element->xformMatrix, xform, coord, &inner);
  if (!inner) return in == 1 ? 1 : 0;
  lower::ReportChained(err, inner, reporter, code, "Error returned by eant_CoordInBoundingBox");
  return -1;
}

// The hit test of a closed outline (the block) under the fill style of that number: inside it when
// the style fills, near it otherwise. Codes 5 (the style) and 6 (the test); 0 after the report.
inline int32_t HitFilledOutline(const char *reporter, Eint_InitToolkitData *toolkit, Eant_StyleLibrary *styles,
                                int32_t number, const Efga_CoordinateBlock *block, Eant_CoordSysConversion *conversion,
                                Egda_BaseData *coord, Eerr_ErrorReport **err) {
  lower::CalleeReport inner;
  FillStylePtr style(eant_GetFillStyle(toolkit, styles, number, conversion, &inner));
  if (!style || inner) {
    lower::ReportChained(err, inner, reporter, 5, "Error returned by eant_GetFillStyle");
    return 0;
  }
  const int32_t hit = eant_CoordInPolygon(coord, block, style.get(), conversion, &inner);
  if (!inner) return hit;
  lower::ReportChained(err, inner, reporter, 6, "Error returned by eant_CoordInPolygon");
  return 0;
}

// Moves a point in map coordinates through the polynomial; a failure is reported with code (the
// point's matrix) or code + 1 (the transform). False after the report.
inline bool MapThroughPolynomial(Eevg_Coord &map, const Efga_Polynomial *polynomial, const char *reporter,
                                 int32_t code, Eerr_ErrorReport **err) {
  lower::CalleeReport inner;
  lower::MatrixPtr point(
      egda_BaseDataCreate(2, 1, EGDA_TYPE_F64, EGDA_MATRIX, nullptr, &inner));
  if (!point) {
    lower::ReportCallee(err, inner, reporter, code, "egda_BaseDataCreate");
    return false;
  }
  lower::At<double>(*point, 0, 0) = map.x;
  lower::At<double>(*point, 1, 0) = map.y;
  if (!efga_PolyTransCoords(point.get(), point.get(), polynomial, 0, &inner) || inner) {
    lower::ReportCallee(err, inner, reporter, code + 1, "efga_PolyTransCoords");
    return false;
  }
  map.x = lower::At<double>(*point, 0, 0);
  map.y = lower::At<double>(*point, 1, 0);
  return true;
}

// A frame (an affine polynomial) carried through transform, or null after the report (code) when
// the carriage fails or leaves it no longer affine.
inline lower::PolynomialPtr CarryFrame(const char *reporter, int32_t code, const _exfr_XForm *transform,
                                const Efga_Polynomial *frame, Eerr_ErrorReport **err) {
  lower::CalleeReport inner;
  lower::PolynomialPtr carried(exfr_TransformObjectPoly(transform, frame, 1, 1, &inner));
  if (carried && IsAffine(carried.get())) return carried;
  lower::ReportCallee(err, inner, reporter, code, "exfr_TransformObjectPoly");
  return {};
}

// The frame carried through the element's transform, then xform (may be null): null after the
// report, code for the joined transform, code + 1 for the carriage.
inline lower::PolynomialPtr CarryFrameToMap(const char *reporter, int32_t code, const Eant_Element *element,
                                     const _exfr_XForm *xform, const Efga_Polynomial *frame,
                                     Eerr_ErrorReport **err) {
  lower::CalleeReport inner;
  lower::XFormPtr transform(eant_AddXForm(element->xformMatrix, xform, &inner));
  if (transform) return CarryFrame(reporter, code + 1, transform.get(), frame, err);
  lower::ReportCallee(err, inner, reporter, code, "eant_AddXForm");
  return {};
}

// Which of an element's units are map units: a layer carried into another map moves what is
// placed in them and scales what is sized in them.
struct MapUnits {
  bool position, scale;
  explicit MapUnits(const Eant_Element *element)
      : position(IsMap(element->positionUnits)), scale(IsMap(element->scaleUnits)) {}
  bool Any() const { return position || scale; }

  // Names the new map's units in the definitions that are map units (codes `code` for the
  // position's, code + 1 for the scale's). False after the report.
  bool Rename(const char *reporter, int32_t code, Eant_Element *element, const char *mapUnits,
              Eerr_ErrorReport **err) const {
    lower::CalleeReport inner;
    if (position && (!eant_CharStrCreate(mapUnits, &element->positionUnits->units, &inner) || inner)) {
      lower::ReportCallee(err, inner, reporter, code, "eant_CharStrCreate");
      return false;
    }
    if (scale && (!eant_CharStrCreate(mapUnits, &element->scaleUnits->units, &inner) || inner)) {
      lower::ReportCallee(err, inner, reporter, code + 1, "eant_CharStrCreate");
      return false;
    }
    return true;
  }

private:
  static bool IsMap(const Eant_CoordDefinition *units) { return units && units->coordSys == EEVG_MAP; }
};

} // namespace taviron::eant::element

#endif
