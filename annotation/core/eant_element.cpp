// The common part of elements: creation with identifiers from the layer header, copy, replace,
// backup and restore, free, print, the setters, moving an element within lists, the smart-data
// test and the search by identifier.
#include <cinttypes>

#include "eant_elementtype_internal.h"
#include "internal.h"
#include "eant_info.h"
#include "efio.h"
#include "egda_pixel.h"
#include "ellm.h"
#include "emsc.h"

namespace lower = taviron::lower;
using namespace taviron::eant;

namespace {

// Shared text for a null element. It is passed as an argument to a "%s" format, never as the
// format itself.
constexpr const char *kInvalidElement = "Invalid input Eant_Element";

// The filler puts a type's functions into the slots of their names, and leaves the others null.
struct FillerCheck {
  // The undefined type code keeps this check apart from the codes of real element types.
  static constexpr int32_t kCode = EANT_UNDEFINEDELEMENTTYPE;
  static void Free(Eant_Element **) {}
  static const char *TypeString(Eant_Element *, Eerr_ErrorReport **) { return "Check"; }
};
constexpr const Eant_ElementFunctions &kChecked = lower::KindTables<Eant_ElementFunctions, FillerCheck>::Of<FillerCheck>();
// Two slots the check supplies and two it leaves out stand for the whole table. If the matching of
// names to slots broke, the build would stop here, rather than an element calling through a wrong
// or missing pointer at run time.
static_assert(kChecked.free == &FillerCheck::Free && kChecked.getTypeString == &FillerCheck::TypeString &&
              kChecked.copyElement == nullptr && kChecked.calculateBboxWithDrawing == nullptr);

// Copies what copy and replace share (name, description, type code, units, transforms and box) from
// source into target, reporting under `reporter` with codes 3 to 10. False on a failure; the
// members copied before it stay.
bool CopyValues(const Eant_Element &source, Eant_Element &target, const char *reporter, Eerr_ErrorReport **err) {
  // Copying an element onto itself must end here: further down, source members are handed over as
  // input while the same target members are the output to be overwritten.
  if (&source == &target) return true;
  lower::CalleeReport inner;
  if (!eant_CharStrCopy(&source.name, &target.name, &inner)) {
    lower::ReportCallee(err, inner, reporter, 3, "eant_CharStrCopy for name");
    return false;
  }
  if (!eant_CharStrCopy(&source.description, &target.description, &inner)) {
    lower::ReportCallee(err, inner, reporter, 4, "eant_CharStrCopy for description");
    return false;
  }
  target.elmType = source.elmType;
  // The table pairs each member with the callee text for its report, so both unit definitions go
  // through one loop.
  const struct {
    Eant_CoordDefinition *Eant_Element::*member;
    const char *callee;
  } units[] = {{&Eant_Element::scaleUnits, "eant_CoordDefinitionCopy for scaleUnits"},
               {&Eant_Element::positionUnits, "eant_CoordDefinitionCopy for positionUnits"}};
  // The code goes up once per member, whether that member was copied or cleared, so a code always
  // names the same member: 5 scaleUnits, 6 positionUnits, 7 xformMatrix, 8 ixformMatrix. The box
  // then uses the fixed codes 9 and 10. Inserting a member into either table shifts the codes
  // after it.
  int32_t code = 5;
  for (const auto &unit : units) {
    if (!(source.*unit.member)) {
      // Units missing in the source are removed from the target too; otherwise the target would
      // keep its old units beside the new values.
      eant_CoordDefinitionFree(&(target.*unit.member));
    } else {
      Eant_CoordDefinition *copied = eant_CoordDefinitionCopy(source.*unit.member, target.*unit.member, &inner);
      // The existing definition is offered for reuse, and the returned pointer is stored before
      // the report is looked at. Whatever came back therefore belongs to the target even when the
      // copy failed, and eant_ElementFree releases it with the rest.
      if (copied) target.*unit.member = copied;
      if (inner || !copied) {
        lower::ReportCallee(err, inner, reporter, code, unit.callee);
        return false;
      }
    }
    ++code;
  }
  const struct {
    Efga_Polynomial *Eant_Element::*member;
    const char *callee;
  } transforms[] = {{&Eant_Element::xformMatrix, "efga_PolynomialCopy for xformMatrix"},
                    {&Eant_Element::ixformMatrix, "efga_PolynomialCopy for ixformMatrix"}};
  for (const auto &transform : transforms) {
    if (!(source.*transform.member)) {
      // A transform missing in the source leaves the target with a null one, not with an identity.
      // The step in eant_edit.cpp accepts that and starts from a plain copy of the polynomial it
      // applies.
      efga_PolynomialDelete(target.*transform.member, nullptr);
      target.*transform.member = nullptr;
    } else {
      Efga_Polynomial *copied = efga_PolynomialCopy(source.*transform.member, target.*transform.member, &inner);
      // Stored before the failure test, as with the units, so a returned polynomial is not lost on
      // the error path.
      if (copied) target.*transform.member = copied;
      if (inner || !copied) {
        lower::ReportCallee(err, inner, reporter, code, transform.callee);
        return false;
      }
    }
    ++code;
  }
  // The box is the last member, so a source without corners, such as a group without children,
  // finishes the copy successfully here.
  if (!source.bBox) {
    egda_BaseDataDelete(target.bBox, nullptr);
    target.bBox = nullptr;
    return true;
  }
  if (!target.bBox) {
    // Two rows by four columns: row 0 holds x, row 1 holds y, and each column is one corner.
    target.bBox = egda_BaseDataCreate(2, 4, EGDA_TYPE_F64, EGDA_MATRIX, nullptr, &inner);
    if (!target.bBox) {
      lower::ReportCallee(err, inner, reporter, 9, "efga_MatrixCreate");
      return false;
    }
  }
  // Success needs both a returned matrix and an empty report; either one alone counts as a
  // failure.
  if (!egda_BaseDataCopy(source.bBox, target.bBox, &inner) || inner) {
    lower::ReportCallee(err, inner, reporter, 10, "efga_MatrixCopy");
    return false;
  }
  return true;
}


void PrintTransform(const char *name, const Efga_Polynomial *polynomial) {
  // Whatever IsAffine refuses is printed as NULL, so NULL in the output does not prove that the
  // pointer itself is null.
  if (!IsAffine(polynomial)) {
    efio_Printf("%s - NULL\n", name);
    return;
  }
  const Egda_BaseData &linear = *polynomial->coefficients, &constants = *polynomial->constants;
  // The coefficients are printed column by column, then the constants. With identity coefficients
  // and constants 5 and 7, the three lines read 1, 0 then 0, 1 then 5, 7.
  efio_Printf("%s - %lg, %lg\n", name, lower::At<double>(linear, 0, 0), lower::At<double>(linear, 1, 0));
  efio_Printf("              %lg, %lg\n", lower::At<double>(linear, 0, 1), lower::At<double>(linear, 1, 1));
  efio_Printf("             %lg, %lg\n", lower::At<double>(constants, 0, 0), lower::At<double>(constants, 1, 0));
}

} // namespace

extern "C" {

Eant_Element *eant_ElementStructureCreate(Eant_AnnotationInfo *info, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  auto *element = static_cast<Eant_Element *>(emsc_HeapMalloc(sizeof(Eant_Element)));
  if (!element) {
    lower::Report(err, "eant_ElementStructureCreate", 1, "Error allocating Element");
    return nullptr;
  }
  // The element only refers to its layer: info may be null, and eant_ElementFree does not release
  // it. Apart from this field and rowNumber, the record stays as the allocator returned it, and
  // eant_ElementCreate goes on to read its pointers, so it relies on them starting out null.
  element->antInfo = info;
  element->rowNumber = -1;
  return element;
} TAVIRON_GUARD(err, nullptr)

Eant_Element *eant_ElementCreate(Eant_AnnotationInfo *info, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_ElementCreate";
  lower::Clear(err);
  lower::CalleeReport inner;
  Eant_Element *element = eant_ElementStructureCreate(info, &inner);
  if (!element) {
    lower::ReportCallee(err, inner, reporter, 1, "eant_ElementStructureCreate");
    return nullptr;
  }
  // Without a layer or a layer header, the element gets neither an identifier nor a name here, but
  // it still gets its identity transforms.
  if (info && info->antHead) {
    // The identifier is taken first and the counter moves on only then.
    element->id = static_cast<int32_t>(info->antHead->nextElement);
    const std::string name = lower::Format("Element_%ld", static_cast<long>(element->id));
    if (!eant_CharStrCreate(name.c_str(), &element->name, &inner)) {
      lower::ReportCallee(err, inner, reporter, 2, "eant_CharStrCreate");
      eant_ElementFree(&element);
      return nullptr;
    }
    // With nextElement at 7, the element becomes id 7, named Element_7, and the counter goes to 8.
    // If making the name fails, the counter is still 7 and the next element takes that number.
    ++info->antHead->nextElement;
  }
  // The counter has already moved on, so a failure from here leaves a gap in the identifiers, not
  // a number used twice.
  eant_ElementInitXformMatrix(element, &inner);
  if (inner) {
    lower::ReportCallee(err, inner, reporter, 3, "eant_ElementInitXformMatrix");
    eant_ElementFree(&element);
    return nullptr;
  }
  return element;
} TAVIRON_GUARD(err, nullptr)

Eant_Element *eant_ElementCopy(Eant_Element *source, Eant_Element *target, Eerr_ErrorReport **err) try {
  // The result is the target, either the caller's or a new one. A caller's target is also returned
  // after a failure, possibly with some members already replaced, so the report, not the returned
  // pointer, tells whether the copy succeeded.
  static const char *reporter = "eant_ElementCopy";
  lower::Clear(err);
  if (!source) {
    lower::Report(err, reporter, 1, "%s", kInvalidElement);
    return target;
  }
  lower::CalleeReport inner;
  // Set only when the target is created here, which decides who cleans up: a new element is freed
  // on failure, while a caller's element is left to the caller.
  Eant_Element *made = nullptr;
  if (!target) {
    // Creating the target takes a number from the layer header even if the source's identifier
    // replaces it below. Copying id 3 with nextElement at 7 gives a copy with id 3 and moves the
    // counter to 8.
    target = made = eant_ElementCreate(source->antInfo, &inner);
    if (!target) {
      lower::ReportCallee(err, inner, reporter, 2, "eant_ElementCreate");
      return nullptr;
    }
  }
  // The copy stands outside every list and has no children; a group's children are not copied
  // here. Neighbours are not updated, so a target passed in should not be linked into a list at
  // this point.
  target->next = target->previous = target->parent = target->child = nullptr;
  // A negative identifier in the source counts as unset, and the target then keeps its own.
  if (source->id >= 0) target->id = source->id;
  if (!CopyValues(*source, *target, reporter, err)) {
    if (!made) return target;
    eant_ElementFree(&made);
    return nullptr;
  }
  target->antInfo = source->antInfo;
  // These are plain assignments. eant_ElementFree does not release the symbol library or the
  // functions, so the copy does not become their owner.
  target->symbolLibrary = source->symbolLibrary;
  target->selected = source->selected;
  target->functions = source->functions;
  // The place in the former list and the row belong to the source alone, so they are reset here,
  // whereas eant_ElementReplaceValues carries them over.
  target->formerNext = nullptr;
  target->rowNumber = -1;
  return target;
} TAVIRON_GUARD(err, nullptr)

void eant_ElementReplaceValues(Eant_Element *source, Eant_Element *target, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_ElementReplaceValues";
  lower::Clear(err);
  if (!source) {
    lower::Report(err, reporter, 1, "%s", kInvalidElement);
    return;
  }
  if (!target) {
    lower::Report(err, reporter, 1, "Invalid output Eant_Element");
    return;
  }
  // Unlike eant_ElementCopy, this takes over a negative identifier as well. The links next,
  // previous, parent and child are not touched, so the target keeps its place in its list while
  // its values change.
  target->id = source->id;
  if (!CopyValues(*source, *target, reporter, err)) return;
  target->antInfo = source->antInfo;
  target->symbolLibrary = source->symbolLibrary;
  target->selected = source->selected;
  target->functions = source->functions;
  // Carried over rather than reset, because the target is to stand for the same element as the
  // source, as it was.
  target->formerNext = source->formerNext;
  target->rowNumber = source->rowNumber;
} TAVIRON_GUARD_VOID(err)

Eant_Element *eant_ElementBackup(Eant_Element *element, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_ElementBackup";
  lower::Clear(err);
  if (!element) {
    lower::Report(err, reporter, 1, "%s", kInvalidElement);
    return nullptr;
  }
  lower::CalleeReport inner;
  // The backup is created like any other element, so in a layer with a header each backup uses up
  // one identifier, although it is not put into the layer's list here.
  Eant_Element *backup = eant_ElementCreate(element->antInfo, &inner);
  if (!backup) {
    lower::ReportCallee(err, inner, reporter, 2, "eant_ElementCreate");
    return nullptr;
  }
  eant_ElementReplaceElementValues(element, backup, &inner);
  if (inner) {
    lower::ReportCallee(err, inner, reporter, 3, "eant_ElementReplaceElementValues");
    // The backup may already be partly filled, and eant_ElementFree would release just the common
    // members, so it goes to DiscardElement instead.
    DiscardElement(backup);
    return nullptr;
  }
  return backup;
} TAVIRON_GUARD(err, nullptr)

void eant_ElementRestore(Eant_Element *backup, Eant_Element *element, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_ElementRestore";
  lower::Clear(err);
  if (!backup || !element) {
    lower::Report(err, reporter, 1, "%s", kInvalidElement);
    return;
  }
  lower::CalleeReport inner;
  // The same replacement as in eant_ElementBackup, with the roles swapped. The backup is not freed
  // here and remains the caller's to release.
  eant_ElementReplaceElementValues(backup, element, &inner);
  if (inner) lower::ReportCallee(err, inner, reporter, 2, "eant_ElementReplaceElementValues");
} TAVIRON_GUARD_VOID(err)

void eant_ElementFree(Eant_Element **element) try {
  if (!element || !*element) return;
  // Only the element's own common members are released. It is not taken out of its list, and its
  // children are not followed, so unlinking it and dealing with the children must come first.
  Eant_Element *e = *element;
  eant_CharStrFree(&e->name);
  eant_CharStrFree(&e->description);
  eant_CoordDefinitionFree(&e->scaleUnits);
  eant_CoordDefinitionFree(&e->positionUnits);
  efga_PolynomialDelete(e->xformMatrix, nullptr);
  efga_PolynomialDelete(e->ixformMatrix, nullptr);
  egda_BaseDataDelete(e->bBox, nullptr);
  // The record goes last, since the members above are reached through it.
  emsc_HeapFreeEx(element);
} TAVIRON_GUARD_QUIET_VOID

void eant_ElementPrint(Eant_Element *element, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_ElementPrint";
  lower::Clear(err);
  if (!element) {
    lower::Report(err, reporter, 1, "%s", kInvalidElement);
    return;
  }
  // Converted to unsigned long to match the %lx format of the lines below.
  const auto address = [](const void *pointer) { return static_cast<unsigned long>(reinterpret_cast<uintptr_t>(pointer)); };
  efio_Printf("\nthis - 0x%lx\n", address(element));
  efio_Printf("next - 0x%lx\n", address(element->next));
  efio_Printf("previous - 0x%lx\n", address(element->previous));
  efio_Printf("parent - 0x%lx\n", address(element->parent));
  efio_Printf("child - 0x%lx\n", address(element->child));
  efio_Printf("id - %ld\n", static_cast<long>(element->id));
  if (const char *name = Text(element->name)) efio_Printf("name - %s\n", name);
  else efio_Printf("name - NULL\n");
  if (const char *description = Text(element->description)) efio_Printf("description - %s\n", description);
  else efio_Printf("description - NULL\n");
  efio_Printf("elmType - %d\n", element->elmType);
  // A failure while printing the units ends the output at that point, so the transforms, box and
  // remaining fields are then not printed.
  lower::CalleeReport inner;
  eant_CoordDefinitionPrint(element->scaleUnits, &inner);
  if (inner) {
    lower::ReportCallee(err, inner, reporter, 1, "eant_CoordDefinitionPrint for scaleUnits");
    return;
  }
  eant_CoordDefinitionPrint(element->positionUnits, &inner);
  if (inner) {
    lower::ReportCallee(err, inner, reporter, 2, "eant_CoordDefinitionPrint for positionUnits");
    return;
  }
  PrintTransform("xformMatrix", element->xformMatrix);
  PrintTransform("ixformMatrix", element->ixformMatrix);
  // A matrix that does not have the shape of four corners is printed as NULL, just like a missing
  // one.
  if (IsCorners(element->bBox)) {
    const Egda_BaseData &box = *element->bBox;
    const auto at = [&box](int32_t row, int32_t column) { return lower::At<double>(box, row, column); };
    // Pairs of x and y in column order: corners 0 and 1 on the first line, 2 and 3 on the second.
    efio_Printf("bBox - %lg, %lg     %lg, %lg\n", at(0, 0), at(1, 0), at(0, 1), at(1, 1));
    efio_Printf("       %lg, %lg     %lg, %lg\n", at(0, 2), at(1, 2), at(0, 3), at(1, 3));
  } else {
    efio_Printf("bBox - NULL\n");
  }
  efio_Printf("selected - %s\n", element->selected ? "true" : "false");
  efio_Printf("attributeRecordNumber - %ld\n", static_cast<long>(element->attributeRecordNumber));
  efio_Printf("rowNumber - %ld\n", static_cast<long>(element->rowNumber));
} TAVIRON_GUARD_VOID(err)

void eant_ElementSetName(Eant_Element *element, const char *name, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!element) {
    lower::Report(err, "eant_ElementSetName", 1, "Invalid input element");
    return;
  }
  lower::CalleeReport inner;
  // The callee gets the address of the member and stores the text there itself. The identifier is
  // not affected, so a name such as Element_7 need not match the id after this.
  if (!eant_CharStrCreate(name, &element->name, &inner))
    lower::ReportCallee(err, inner, "eant_ElementSetName", 2, "eant_CharStrCreate");
} TAVIRON_GUARD_VOID(err)

void eant_ElementSetDescription(Eant_Element *element, const char *description, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!element) {
    lower::Report(err, "eant_ElementSetDescription", 1, "Invalid input element");
    return;
  }
  lower::CalleeReport inner;
  if (!eant_CharStrCreate(description, &element->description, &inner))
    lower::ReportCallee(err, inner, "eant_ElementSetDescription", 2, "eant_CharStrCreate");
} TAVIRON_GUARD_VOID(err)

void eant_ElementSetID(Eant_Element *element, int32_t id, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!element) {
    lower::Report(err, "eant_ElementSetID", 1, "%s", kInvalidElement);
    return;
  }
  // Neither the layer's counter nor the other elements are consulted, so keeping identifiers
  // unique is up to the caller. If nextElement is 7 and an element is set to 7 here, the next one
  // created gets 7 too, and a search returns whichever comes first in the list.
  element->id = id;
} TAVIRON_GUARD_VOID(err)

void eant_ElementSetUnits(Eant_Element *element, int32_t coordSys, const char *units, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_ElementSetUnits";
  lower::Clear(err);
  if (!element) {
    lower::Report(err, reporter, 1, "%s", kInvalidElement);
    return;
  }
  lower::CalleeReport inner;
  Eant_CoordDefinition *position = eant_CoordDefinitionSetValues(element->positionUnits, coordSys, units, &inner);
  if (!position) {
    lower::ReportCallee(err, inner, reporter, 2, "eant_CoordDefinitionSetValues for position units");
    return;
  }
  // The result is stored back because the member may have been null before the call. Position
  // units are set first, so if the scale units then fail, the new position units stay.
  element->positionUnits = position;
  Eant_CoordDefinition *scale = eant_CoordDefinitionSetValues(element->scaleUnits, coordSys, units, &inner);
  if (!scale) {
    lower::ReportCallee(err, inner, reporter, 3, "eant_CoordDefinitionSetValues for scale units");
    return;
  }
  element->scaleUnits = scale;
} TAVIRON_GUARD_VOID(err)

void eant_ElementInitXformMatrix(Eant_Element *element, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_ElementInitXformMatrix";
  lower::Clear(err);
  if (!element) {
    lower::Report(err, reporter, 1, "Invalid input element");
    return;
  }
  lower::CalleeReport inner;
  // The present polynomial is passed in for reuse, and the member is replaced only once a result
  // exists.
  Efga_Polynomial *forward = eant_IdentityPolynomialCreate(element->xformMatrix, &inner);
  if (!forward) {
    lower::ReportCallee(err, inner, reporter, 2, "eant_IdentityPolynomialCreate for xformMatrix");
    return;
  }
  element->xformMatrix = forward;
  // The identity is its own inverse, so the second matrix is made directly, without an inversion.
  Efga_Polynomial *inverse = eant_IdentityPolynomialCreate(element->ixformMatrix, &inner);
  if (!inverse) {
    lower::ReportCallee(err, inner, reporter, 2, "eant_IdentityPolynomialCreate for ixformMatrix");
    return;
  }
  element->ixformMatrix = inverse;
} TAVIRON_GUARD_VOID(err)

Efga_Polynomial *eant_ElementSetXformMatrix(Eant_Element *element, const Efga_Polynomial *polynomial,
                                            Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_ElementSetXformMatrix";
  lower::Clear(err);
  if (!element) {
    lower::Report(err, reporter, 1, "Invalid input element");
    return nullptr;
  }
  lower::CalleeReport inner;
  // The polynomial is copied, so the caller keeps its own and may change or delete it afterwards.
  Efga_Polynomial *forward = efga_PolynomialCopy(polynomial, element->xformMatrix, &inner);
  if (!forward || inner) {
    lower::ReportCallee(err, inner, reporter, 2, "efga_PolynomialCopy");
    return nullptr;
  }
  element->xformMatrix = forward;
  // The inverse must follow every change of the transform: for x' = 2x + 10 it is x = 0.5x' - 5.
  // The new transform is already stored at this point, so a polynomial that cannot be inverted is
  // reported with xformMatrix changed. The step in eant_edit.cpp differs: it makes both before
  // replacing either.
  Efga_Polynomial *inverse = efga_PolynomialInvert(forward, element->ixformMatrix, &inner);
  if (!inverse || inner) {
    lower::ReportCallee(err, inner, reporter, 3, "efga_PolynomialInvert");
    return nullptr;
  }
  element->ixformMatrix = inverse;
  // This returns the inverse, not the transform that was set. It still belongs to the element, so
  // the caller must not delete it.
  return inverse;
} TAVIRON_GUARD(err, nullptr)

void eant_ElementSetBBox(Eant_Element *element, double x0, double y0, double x1, double y1, double x2, double y2,
                         double x3, double y3, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_ElementSetBBox";
  lower::Clear(err);
  if (!element) {
    lower::Report(err, reporter, 1, "Invalid input element");
    return;
  }
  // Corners of the right shape are overwritten in place. Otherwise the new matrix is made before
  // the old one is deleted, so a failed allocation leaves the element with what it had.
  if (!IsCorners(element->bBox)) {
    lower::CalleeReport inner;
    Egda_BaseData *box = egda_BaseDataCreate(2, 4, EGDA_TYPE_F64, EGDA_MATRIX, nullptr, &inner);
    if (!box) {
      lower::ReportCallee(err, inner, reporter, 2, "efga_MatrixCreate");
      return;
    }
    egda_BaseDataDelete(element->bBox, nullptr);
    element->bBox = box;
  }
  // The corners are stored in the order given, without sorting, and the order carries meaning:
  // eant_ElementAlignNorth reads the direction from corner 0 to corner 1 of the rotated box as up.
  // Corners (0, 0) and (0, 5) give atan2(5, 0), which is pi / 2, an unturned element.
  const double corners[4][2] = {{x0, y0}, {x1, y1}, {x2, y2}, {x3, y3}};
  for (int32_t c = 0; c < 4; ++c) {
    lower::At<double>(*element->bBox, 0, c) = corners[c][0];
    lower::At<double>(*element->bBox, 1, c) = corners[c][1];
  }
} TAVIRON_GUARD_VOID(err)

void eant_ElementPosition(Eant_Element *element, Eant_Element *reference, int32_t position,
                          Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // A null element is ignored without a report, unlike in the setters above.
  if (!element) return;
  // The element leaves its list only for a place it can take: an unknown code would cut it out
  // and link it nowhere, and so would the element as its own reference (where it already is).
  if (position != ELLM_BEFORE && position != ELLM_AFTER && position != ELLM_APPEND)
    return lower::Report(err, "eant_ElementPosition", 1, "Invalid input position code %d", static_cast<int>(position));
  if (reference == element) return;
  ellm_Delete(element);
  // The old links are cleared so that nothing of the former list remains when the element is
  // linked in again. This function does not set the layer's first element, the parent or a group's
  // first child; a caller moving an element at the head of a list or between groups has to see to
  // those.
  element->next = element->previous = nullptr;
  ellm_Add(reference, position, element);
} TAVIRON_GUARD_VOID(err)

int32_t eant_ElementCheckForSmartData(Eant_Element *element, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_ElementCheckForSmartData";
  lower::Clear(err);
  if (!element) {
    lower::Report(err, reporter, 1, "%s", kInvalidElement);
    return 0;
  }
  lower::CalleeReport inner;
  ElementTypeEntry type;
  // A type with its own check decides alone, and its children are then not asked. The callee name
  // in the report is fixed, whichever type's check failed.
  if (FindElementType(element->elmType, type) && type.checkForSmartData) {
    const int32_t found = type.checkForSmartData(element, &inner);
    if (inner) {
      lower::ReportCallee(err, inner, reporter, 2, "eant_TextElementCheckForSmartData");
      return 0;
    }
    return found;
  }
  // A group answers for its children.
  if (!element->child) return 0;
  const int32_t found = eant_ElementListCheckForSmartData(element->child, &inner);
  if (inner) {
    lower::ReportCallee(err, inner, reporter, 3, "eant_ElementListCheckForSmartData");
    return 0;
  }
  return found;
} TAVIRON_GUARD(err, 0)

Eant_Element *eant_ElementFindTopLevelByID(Eant_AnnotationInfo *info, int32_t id, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_ElementFindTopLevelByID";
  lower::Clear(err);
  if (!info) {
    lower::Report(err, reporter, 1, "Invalid input Eant_AnnotationInfo");
    return nullptr;
  }
  // Only the layer's own list is walked, so an element inside a group is not found by its
  // identifier. With duplicates, the first in list order is returned.
  for (Eant_Element *element = info->elements; element; element = element->next)
    if (element->id == id) return element;
  // Not finding the element is an error, not just a null result, so a caller that merely tests for
  // an identifier has to deal with the report.
  lower::Report(err, reporter, 3, "Requested element (id = %ld) not found", static_cast<long>(id));
  return nullptr;
} TAVIRON_GUARD(err, nullptr)

Eant_Element *eant_GetNextElement(Eant_Element *element, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!element) {
    lower::Report(err, "eant_GetNextElement", 1, "Invalid input element");
    return nullptr;
  }
  // Null without a report marks the end of the list, while null with a report means a null element
  // was passed; this is why the list loops test the report after each step. Those loops ask for
  // the next element only after handling the current one, so the handling must leave its next link
  // intact.
  return element->next;
} TAVIRON_GUARD(err, nullptr)

Eant_ElementFunctions *eant_ElementFunctionsCreate(Eerr_ErrorReport **err) try {
  lower::Clear(err);
  auto *functions = static_cast<Eant_ElementFunctions *>(emsc_HeapMalloc(sizeof(Eant_ElementFunctions)));
  if (!functions) lower::Report(err, "eant_ElementFunctionsCreate", 1, "Error allocating Coord Definition");
  // No slot is filled here; the record is handed over as the allocator returned it, and null comes
  // with a report.
  return functions;
} TAVIRON_GUARD(err, nullptr)

Eant_ElementInfo *eant_ElementInfoCreate(Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // As with the functions record, nothing is set here, and the caller owns the result until
  // eant_ElementInfoFree.
  auto *counts = static_cast<Eant_ElementInfo *>(emsc_HeapMalloc(sizeof(Eant_ElementInfo)));
  if (!counts) lower::Report(err, "eant_ElementInfoCreate", 1, "Error allocating Coord Definition");
  return counts;
} TAVIRON_GUARD(err, nullptr)

void eant_ElementInfoFree(Eant_ElementInfo **counts) try {
  // Only the address is tested here; the pointer it holds is passed on as it is.
  if (counts) emsc_HeapFreeEx(counts);
} TAVIRON_GUARD_QUIET_VOID

} // extern "C"
