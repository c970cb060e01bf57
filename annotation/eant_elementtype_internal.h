// The element types of the annotation package: the filler of the element function table, the
// types and group kinds registered, and what the package calls of a type outside its table.
// Not installed.
#ifndef TAVIRON_ANNOTATION_EANT_ELEMENTTYPE_INTERNAL_H
#define TAVIRON_ANNOTATION_EANT_ELEMENTTYPE_INTERNAL_H

#include <cstdint>

#include "dispatch.h"
#include "registry.h"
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

// The element types, one C++ type each, defined and registered in its own file under
// annotation/elements/: its code (kCode, an Eant_ElementType), a static function per slot it
// supports, named after the slot, and two that stand outside the table:
//   static void Read(Eant_AnnotationInfo *, Eant_FileIO *, Eant_Element *, Eerr_ErrorReport **);
//     (required) reads the type's entries below an element whose common part was just read,
//     sets the element's `functions` (lower::kTableOf<Eant_ElementFunctions, Type>) and `info`,
//     and returns to the element's entry unless the file is read sequentially (fileIO->versionFlags 1);
//   static int32_t CheckForSmartData(Eant_Element *, Eerr_ErrorReport **);
//     (optional, the text type) 1 when the element holds database fields.
// Registered in its file:
//   const lower::RegisterKind<ElementType, PolylineType> kRegistration{kElementTypes, "polyline"};
// A test or a plug-in registers a type of the same code in place of the package's for as long as
// its registration lives. The list reader finds a type by its code, and every element of a type
// points to the type's table.
using ElementReadFunction = void (*)(Eant_AnnotationInfo *, Eant_FileIO *, Eant_Element *, Eerr_ErrorReport **);
using SmartDataFunction = int32_t (*)(Eant_Element *, Eerr_ErrorReport **);
struct ElementType {
  const Eant_ElementFunctions *functions = nullptr; // the table of the type's elements
  ElementReadFunction read = nullptr;
  SmartDataFunction checkForSmartData = nullptr; // null: the type holds no database fields
};
inline constexpr lower::KindFamily<ElementType> kElementTypes{"annotation element type"};

// The kinds of group (grid/tic, legend, scale bar). A kind derives from GroupType
// (annotation/elements/eant_element_internal.h), replaces the slots it declares again, and names
// its Eant_GroupType as kCode and
//   static void ReadKind(Eant_AnnotationInfo *, Eant_FileIO *, Eant_Element *, Eerr_ErrorReport **);
// which the group reader calls with "Group Info" just read into the element's Eant_Group (the
// current entry): it reads the kind's parameter node and points the element to its table. It is
// registered in its own file:
//   const lower::RegisterKind<GroupKind, LegendKind> kRegistration{kGroupKinds, "legend"};
// A stored group of a type no kind has is refused ("Invalid groupType").
struct GroupKind {
  const Eant_ElementFunctions *functions = nullptr;
  ElementReadFunction readKind = nullptr;
};
inline constexpr lower::KindFamily<GroupKind> kGroupKinds{"annotation group kind"};

// What the package calls of a type outside its table: the entry of the type with this code; false
// when no type has the code.
using ElementTypeEntry = ElementType;
bool FindElementType(int32_t code, ElementTypeEntry &entry);

// The table of the type with this code, which elements the package makes itself get (a symbol
// element of a pattern tile or of a line symbol); null when no type has the code.
const Eant_ElementFunctions *ElementFunctionsOf(int32_t code);

} // namespace taviron::eant

template <> struct taviron::lower::TableFiller<taviron::eant::ElementType> {
  template <class Type> static constexpr taviron::eant::ElementType Make() {
    taviron::eant::ElementType t{};
    t.functions = &kTableOf<Eant_ElementFunctions, Type>;
    t.read = &Type::Read;
    TAVIRON_SLOT(t, Type, checkForSmartData, CheckForSmartData);
    return t;
  }
};
template <> struct taviron::lower::TableFiller<taviron::eant::GroupKind> {
  template <class Kind> static constexpr taviron::eant::GroupKind Make() {
    return {&kTableOf<Eant_ElementFunctions, Kind>, &Kind::ReadKind};
  }
};

namespace taviron::eant {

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

// Backs the element up and registers the backup as a modification when the layer records undo
// (codes `code` and code + 1). False after a report.
bool RecordModification(const char *reporter, int32_t code, Eant_AnnotationInfo *info, Eant_Element *element,
                        Eerr_ErrorReport **err);

// The moved and modified callbacks of the element (codes `code` and code + 1); nothing without an
// annotation info. False after a report.
bool FireMovedAndModified(const char *reporter, int32_t code, Eant_AnnotationInfo *info, Eant_Element *element,
                          Eerr_ErrorReport **err);

// The end of a flip of an element of the layer (info): the layer's box takes the element's (code),
// its moved and modified callbacks fire (code + 1, code + 2) and the layer is marked modified.
void FinishFlip(const char *reporter, int32_t code, Eant_AnnotationInfo *info, Eant_Element *element,
                Eerr_ErrorReport **err);


} // namespace taviron::eant

// Operations of the package that its units share and its interface does not offer.
extern "C" {
// A bare element: every field cleared, info set, rowNumber -1 (the readers start from it).
Eant_Element *eant_ElementStructureCreate(Eant_AnnotationInfo *info, Eerr_ErrorReport **err);
}

#endif
