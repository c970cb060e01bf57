// The element types of the annotation package: the filler of the element function table, the
// types and group kinds registered, and what the package calls of a type outside its table.
// Not installed.
#ifndef TAVIRON_ANNOTATION_EANT_ELEMENTTYPE_INTERNAL_H
#define TAVIRON_ANNOTATION_EANT_ELEMENTTYPE_INTERNAL_H

#include <cstdint>

#include "dispatch.h"
#include "eant_base.h"
#include "eant_coord.h"
#include "eant_element.h"
#include "eant_group.h"
#include "eant_box_internal.h"
#include "eant_package_internal.h"
#include "eant_text.h"
#include "eant_vertex.h"
#include "eevg.h"
#include "internal.h"

// The filler of the element function table: a type supplies the static functions it supports,
// named after their slots (Copy, Print, Render, Free, Write, CoordIn, ...).
template <> struct taviron::lower::TableFiller<Eant_ElementFunctions> {
  template <class Type> static constexpr Eant_ElementFunctions Make() {
    Eant_ElementFunctions t{};
    TAVIRON_SLOT(t, Type, copyElement, Copy);
    TAVIRON_SLOT(t, Type, printElement, Print);
    TAVIRON_SLOT(t, Type, renderElement, Render);
    TAVIRON_SLOT(t, Type, free, Free);
    TAVIRON_SLOT(t, Type, writeElement, Write);
    TAVIRON_SLOT(t, Type, coordInElement, CoordIn);
    TAVIRON_SLOT(t, Type, setLineStyle, SetLineStyle);
    TAVIRON_SLOT(t, Type, setLineStyleAndRecalcBbox, SetLineStyleAndRecalcBbox);
    TAVIRON_SLOT(t, Type, setFillStyle, SetFillStyle);
    TAVIRON_SLOT(t, Type, setFillStyleAndRecalcBbox, SetFillStyleAndRecalcBbox);
    TAVIRON_SLOT(t, Type, setTextStyle, SetTextStyle);
    TAVIRON_SLOT(t, Type, setTextStyleAndHeight, SetTextStyleAndHeight);
    TAVIRON_SLOT(t, Type, setSymbolData, SetSymbolData);
    TAVIRON_SLOT(t, Type, calculateBbox, CalculateBbox);
    TAVIRON_SLOT(t, Type, selectStyle, SelectStyle);
    TAVIRON_SLOT(t, Type, copyStyle, CopyStyle);
    TAVIRON_SLOT(t, Type, copySymbolData, CopySymbolData);
    TAVIRON_SLOT(t, Type, updateInfo, UpdateInfo);
    TAVIRON_SLOT(t, Type, replaceValues, ReplaceValues);
    TAVIRON_SLOT(t, Type, convertToMap, ConvertToMap);
    TAVIRON_SLOT(t, Type, transformMap, TransformMap);
    TAVIRON_SLOT(t, Type, incrementCount, IncrementCount);
    TAVIRON_SLOT(t, Type, getTypeString, TypeString);
    TAVIRON_SLOT(t, Type, canBeFlipped, CanBeFlipped);
    TAVIRON_SLOT(t, Type, flipElement, Flip);
    TAVIRON_SLOT(t, Type, selectSingleStyleOnly, SelectSingleStyleOnly);
    TAVIRON_SLOT(t, Type, calculateBboxWithDrawing, CalculateBboxWithDrawing);
    return t;
  }
};

namespace taviron::eant {

namespace lower = taviron::lower;

// The element types of the package, one C++ type each: its code (kCode, an Eant_ElementType), a
// static function per slot it supports, named after the slot, and two that stand outside the
// table:
//   static void Read(Eant_AnnotationInfo *, Eant_FileIO *, Eant_Element *, Eerr_ErrorReport **);
//     (required) reads the type's entries below an element whose common part was just read,
//     sets the element's `functions` (ElementTypes::Of<Type>()) and `info`, and returns to the
//     element's entry unless the file is read sequentially (fileIO->versionFlags 1);
//   static int32_t CheckForSmartData(Eant_Element *, Eerr_ErrorReport **);
//     (optional, the text type) 1 when the element holds database fields.
// A type is declared here (its own file under annotation/elements/ defines it) and registered by
// adding it to this list; a group kind derives from the group type and replaces the slots it
// declares. The list reader finds a type by its code, and every element of a type points to the
// type's table.
// The vertex types (annotation/elements/eant_polyline.cpp, eant_polygon.cpp, eant_point.cpp):
// their slots are their exported operations. The table's style slot with the box recomputed takes
// a style number: it sets the style through the keyword list, as the reference form does.
#define TAVIRON_EANT_VERTEX_SLOTS(Kind)                                                            \
  static constexpr auto &Copy = eant_##Kind##ElementCopy;                                         \
  static constexpr auto &Print = eant_##Kind##ElementPrint;                                       \
  static constexpr auto &Render = eant_##Kind##ElementRender;                                     \
  static constexpr auto &Free = eant_##Kind##ElementFree;                                         \
  static constexpr auto &Write = eant_##Kind##ElementWrite;                                       \
  static constexpr auto &CoordIn = eant_CoordIn##Kind##Element;                                   \
  static constexpr auto &CalculateBbox = eant_##Kind##ElementBboxCalculateNoSave;                 \
  static constexpr auto &CopyStyle = eant_##Kind##ElementCopyStyleBetweenLibs;                    \
  static constexpr auto &UpdateInfo = eant_##Kind##ElementUpdateInfo;                             \
  static constexpr auto &ReplaceValues = eant_##Kind##ElementReplaceValues;                       \
  static constexpr auto &ConvertToMap = eant_##Kind##ElementConvertToMap;                         \
  static constexpr auto &TransformMap = eant_##Kind##ElementTransformMap;                         \
  static constexpr auto &IncrementCount = eant_##Kind##ElementIncrementCount;                     \
  static constexpr auto &TypeString = eant_##Kind##ElementGetTypeString;                          \
  static constexpr auto &CanBeFlipped = eant_##Kind##ElementCanBeFlipped;                         \
  static constexpr auto &Read = eant_##Kind##ElementRead;

struct PolylineType {
  static constexpr int32_t kCode = EANT_POLYLINE;
  TAVIRON_EANT_VERTEX_SLOTS(Polyline)
  static constexpr auto &SetLineStyle = eant_PolylineElementSetLineStyleByStyle;
  static constexpr auto &SelectStyle = eant_PolylineElementSelectLineStyle;
  static constexpr auto &SelectSingleStyleOnly = eant_PolylineElementSelectLineStyleOnly;
  static void SetLineStyleAndRecalcBbox(Eant_AnnotationInfo *info, Eant_Element *element, int32_t number,
                                        Eant_CoordSysConversion *conversion, Eerr_ErrorReport **err) {
    eant_PolylineElementSetValues(info, element, conversion, err, EANT_ELEMKEY_LINESTYLE, number, EANT_ELEMKEY_END);
  }
};
struct PolygonType {
  static constexpr int32_t kCode = EANT_POLYGON;
  TAVIRON_EANT_VERTEX_SLOTS(Polygon)
  static constexpr auto &SetFillStyle = eant_PolygonElementSetFillStyleByStyle;
  static constexpr auto &SelectStyle = eant_PolygonElementSelectFillStyle;
  static constexpr auto &SelectSingleStyleOnly = eant_PolygonElementSelectFillStyleOnly;
  static void SetFillStyleAndRecalcBbox(Eant_AnnotationInfo *info, Eant_Element *element, int32_t number,
                                        Eant_CoordSysConversion *conversion, Eerr_ErrorReport **err) {
    eant_PolygonElementSetValues(info, element, conversion, err, EANT_ELEMKEY_FILLSTYLE, number, EANT_ELEMKEY_END);
  }
};
struct PointType {
  static constexpr int32_t kCode = EANT_POINT;
  TAVIRON_EANT_VERTEX_SLOTS(Point)
  static constexpr auto &SetLineStyle = eant_PointElementSetLineStyleByStyle;
  static constexpr auto &SelectStyle = eant_PointElementSelectLineStyle;
  static constexpr auto &SelectSingleStyleOnly = eant_PointElementSelectLineStyleOnly;
  static void SetLineStyleAndRecalcBbox(Eant_AnnotationInfo *info, Eant_Element *element, int32_t number,
                                        Eant_CoordSysConversion *conversion, Eerr_ErrorReport **err) {
    eant_PointElementSetValues(info, element, conversion, err, EANT_ELEMKEY_LINESTYLE, number, EANT_ELEMKEY_END);
  }
};
#undef TAVIRON_EANT_VERTEX_SLOTS

// The text element (annotation/elements/eant_text.cpp). Its style slots take a style number and
// set the style through the keyword list (the reference forms are exported).
struct TextType {
  static constexpr int32_t kCode = EANT_TEXT;
  static constexpr auto &Copy = eant_TextElementCopy;
  static constexpr auto &Print = eant_TextElementPrint;
  static constexpr auto &Render = eant_TextElementRender;
  static constexpr auto &Free = eant_TextElementFree;
  static constexpr auto &Write = eant_TextElementWrite;
  static constexpr auto &CoordIn = eant_CoordInTextElement;
  static constexpr auto &CalculateBbox = eant_TextElementBboxCalculateNoSave;
  static constexpr auto &CopyStyle = eant_TextElementCopyStyleBetweenLibs;
  static constexpr auto &UpdateInfo = eant_TextElementUpdateInfo;
  static constexpr auto &ReplaceValues = eant_TextElementReplaceValues;
  static constexpr auto &ConvertToMap = eant_TextElementConvertToMap;
  static constexpr auto &TransformMap = eant_TextElementTransformMap;
  static constexpr auto &IncrementCount = eant_TextElementIncrementCount;
  static constexpr auto &TypeString = eant_TextElementGetTypeString;
  static constexpr auto &CanBeFlipped = eant_TextElementCanBeFlipped;
  static constexpr auto &Flip = eant_TextElementFlip;
  static constexpr auto &CalculateBboxWithDrawing = eant_TextElementBboxCalculateWithDrawingNoSave;
  static constexpr auto &Read = eant_TextElementRead;
  static constexpr auto &CheckForSmartData = eant_TextElementCheckForSmartData;
  static void SetTextStyle(Eant_AnnotationInfo *info, Eant_Element *element, int32_t number, double height,
                           const char *units, Eant_CoordSysConversion *conversion, Eerr_ErrorReport **err) {
    eant_TextElementSetValues(info, element, conversion, err, EANT_ELEMKEY_SCALEUNITS, EEVG_OUTPUT, units,
                              EANT_ELEMKEY_TEXTSTYLE, number, EANT_ELEMKEY_TEXTSCALE, height, EANT_ELEMKEY_END);
  }
  static void SetTextStyleAndHeight(Eant_AnnotationInfo *info, Eant_Element *element, int32_t number, double height,
                                    Eant_CoordDefinition *units, Eant_CoordSysConversion *conversion,
                                    Eerr_ErrorReport **err) {
    if (!units) return lower::Report(err, "eant_TextElementSetTextStyleHeightAndScaleUnitsByStyle", 1,
                                     "Invalide input textHeightScaleUnits");
    eant_TextElementSetValues(info, element, conversion, err, EANT_ELEMKEY_SCALEUNITS, units->coordSys,
                              Text(units->units), EANT_ELEMKEY_TEXTSTYLE, number, EANT_ELEMKEY_TEXTSCALE, height,
                              EANT_ELEMKEY_END);
  }
  static void SelectStyle(Eant_AnnotationInfo *info, Eant_Element *element, int32_t, Eant_StyleUpdateFunction update,
                          void *updateData, Eerr_ErrorReport **err) {
    eant_TextElementSelectTextStyle(info, element, nullptr, update, updateData, err);
  }
  static int32_t SelectSingleStyleOnly(Eant_AnnotationInfo *info, Eant_Element *element, int32_t,
                                       Eerr_ErrorReport **err) {
    return eant_TextElementSelectTextStyleOnly(info, element, nullptr, err);
  }
};

// The group (annotation/elements/eant_group.cpp): its children act as one element.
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

using ElementTypes =
    lower::KindTables<Eant_ElementFunctions, PolylineType, PolygonType, PointType, TextType, GroupType>;

// The kinds of group (grid/tic, legend, scale bar), registered by adding them to this list. A kind
// derives from GroupType, replaces the slots it declares again, and names its Eant_GroupType as
// kCode (a code of this list, not an element type) and
//   static void ReadKind(Eant_AnnotationInfo *, Eant_FileIO *, Eant_Element *, Eerr_ErrorReport **);
// which the group reader calls with "Group Info" just read into the element's Eant_Group (the
// current entry): it reads the kind's parameter node and points the element to GroupKinds::Of<Kind>().
// A stored group of a type no kind has is refused ("Invalid groupType").
using GroupKinds = lower::KindTables<Eant_ElementFunctions>;

// What the package calls of a type outside its table.
using ElementReadFunction = void (*)(Eant_AnnotationInfo *, Eant_FileIO *, Eant_Element *, Eerr_ErrorReport **);
using SmartDataFunction = int32_t (*)(Eant_Element *, Eerr_ErrorReport **);
struct ElementTypeEntry {
  ElementReadFunction read = nullptr;
  SmartDataFunction checkForSmartData = nullptr; // null: the type holds no database fields
};
// The entry of the type with this code; false when no type has the code.
bool FindElementType(int32_t code, ElementTypeEntry &entry);

// A type registered by the tests in place of the package's type of the same code (null read:
// removed again). Only tests call it.
void SetTestElementType(int32_t code, ElementReadFunction read, SmartDataFunction checkForSmartData);

// The table of the type with this code, which elements the package makes itself get (a symbol
// element of a pattern tile or of a line symbol); null when no type has the code.
const Eant_ElementFunctions *ElementFunctionsOf(int32_t code);
// The table a test puts in place of the package's for the code (null: removed again). Only tests
// call it.
void SetTestElementFunctions(int32_t code, const Eant_ElementFunctions *functions);


// Frees an element made inside an operation: through its type when the type has a free slot, else
// its common part (a type that was never set, or a failed type reader, left the record alone).
inline void DiscardElement(Eant_Element *&element) {
  if (lower::SlotOf(element->functions, &Eant_ElementFunctions::free))
    eant_ElementFreeElement(&element);
  else
    eant_ElementFree(&element);
}

// Sets a group's corners from the union box of its children, (x0, y0), (x0, y1), (x1, y1),
// (x1, y0): the union's failure is reported under `code`, storing under code + 1.
bool SetGroupBoxFromChildren(const char *reporter, int32_t code, Eant_Element *group, Eerr_ErrorReport **err);


} // namespace taviron::eant

// Operations of the package that its units share and its interface does not offer.
extern "C" {
// A bare element: every field cleared, info set, rowNumber -1 (the readers start from it).
Eant_Element *eant_ElementStructureCreate(Eant_AnnotationInfo *info, Eerr_ErrorReport **err);
}

#endif
