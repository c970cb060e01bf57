// The grid/tic group: a group element whose Eant_Group is of kind EANT_GRIDTIC and holds the grid's
// parameters (Eant_GridTic). The kind replaces the group's copy, print, free, write, value
// replacement and style slots; its children are made by the generators from the parameters.
#include <cstdarg>
#include <utility>

#include "eant_gridtic.h"
#include "eant_kindgroup_internal.h"
#include "elements/eant_element_internal.h"
#include "eant_elementtype_internal.h"
#include "eant_style.h"
#include "eant_stylelib.h"
#include "ehfa.h"
#include "emsc.h"
#include "estr.h"

namespace lower = taviron::lower;
using namespace taviron::eant;

namespace {

// Supplies the element functions for groups of the grid/tic kind and works on the parameter record
// each such group holds. Keyword calls and direct setters end in the same small helpers, which
// find the record, build any owned replacement first and then swap it in. The style slots change
// the record and then pass the change to the general group function for the children. Reading and
// writing move a shared file cursor, so their steps depend on order. Errors travel through an
// inner report that is chained into the caller's report under a code for the failing step.
struct GridTicKind : GroupType {
  static constexpr int32_t kCode = EANT_GRIDTIC;
  static constexpr auto &Copy = eant_GridTicGroupElementCopy;
  static constexpr auto &Print = eant_GridTicGroupElementPrint;
  static constexpr auto &Free = eant_GridTicGroupElementFree;
  static constexpr auto &Write = eant_GridTicGroupElementWrite;
  static constexpr auto &SetLineStyle = eant_GridTicGroupElementSetLineStyleByStyle;
  static constexpr auto &SetLineStyleAndRecalcBbox = eant_GridTicGroupElementSetLineStyleByStyleAndRecalcBbox;
  // The slot names and the function names do not line up here. This slot takes the height units as
  // text and forwards to the function in the next slot, which takes a coordinate definition, so
  // swapping the two would break both signatures.
  static constexpr auto &SetTextStyle = eant_GridTicGroupElementSetTextStyleAndHeightByStyle;
  static constexpr auto &SetTextStyleAndHeight = eant_GridTicGroupElementSetTextStyleHeightAndScaleUnitsByStyle;
  static constexpr auto &SelectStyle = eant_GridTicGroupElementSelectLineStyleAndTextStyle;
  static constexpr auto &ReplaceValues = eant_GridTicGroupElementReplaceValues;
  static constexpr auto &SelectSingleStyleOnly = eant_GridTicGroupElementSelectLineStyleAndTextStyleOnly;
  static constexpr auto &ReadKind = eant_GridTicGroupElementRead;
  // Only declared here, because the body uses Group. Group is built from GridTicTraits, and its
  // Table() names this struct, so the definition has to come after both.
  static void CopyStyle(Eant_Element *element, Eant_StyleLibrary *from, Eant_StyleLibrary *to, Eerr_ErrorReport **err);
};

// An object at namespace scope, so the kind is entered in kGroupKinds during static initialisation
// and no function here has to be called for it. The order across source files is not fixed by the
// language, so static initialisers elsewhere cannot count on the entry being present.
const lower::RegisterKind<GroupKind, GridTicKind> kRegistration{kGroupKinds, "gridtic"};

// The grid/tic record and operations, for the operations every map-furniture kind shares.
struct GridTicTraits {
  using Record = Eant_GridTic;
  static constexpr int32_t kCode = EANT_GRIDTIC;
  static constexpr const char *kFamily = "GridTic";
  static constexpr const char *kName = "gridTic";
  static constexpr auto &Create = eant_GridTicCreate;
  static constexpr auto &Copy = eant_GridTicCopy;
  static constexpr auto &Free = eant_GridTicFree;
  static constexpr auto &Print = eant_GridTicPrint;
  static constexpr auto &Read = eant_GridTicRead;
  static constexpr auto &GroupCreate = eant_GridTicGroupCreate;
  static constexpr auto &GroupCopy = eant_GridTicGroupCopy;
  static constexpr auto &GroupPrint = eant_GridTicGroupPrint;
  static constexpr auto &ElementFree = eant_GridTicGroupElementFree;
  // Ties the record operations to the slot table built from GridTicKind. The element reader
  // installs this same table, so a change to a slot in GridTicKind reaches elements read from a
  // file too.
  static const Eant_ElementFunctions *Table() { return &lower::kTableOf<Eant_ElementFunctions, GridTicKind>; }
  // The flags and the internal-label settings, which a copy leaves to its target.
  static void KeepOwn(Eant_GridTic &copy, const Eant_GridTic &old) {
    // Each assignment puts the old value back over the copied one: with copy.flags 1 and old.flags
    // 0 the result is 0. A new field that should stay with the target has to be added here, or the
    // source's value replaces it.
    copy.flags = old.flags;
    copy.horizInternalLabelCount = old.horizInternalLabelCount;
    copy.horizInternalLabelParameter = old.horizInternalLabelParameter;
    copy.vertInternalLabelCount = old.vertInternalLabelCount;
    copy.vertInternalLabelParameter = old.vertInternalLabelParameter;
  }
};
using Group = element::KindGroup<GridTicTraits>;

// Used by the two select slots, which only read the parameters. Both test the result for null and
// report code 3 themselves, while the setters go through Group::Parameters, which does its own
// reporting.
Eant_GridTic *RecordOf(const Eant_Element *element) { return Group::RecordOf(Group::GroupOf(element)); }

// The record names the styles the generation draws the neat line, grid lines and labels with: a
// move to another library carries them as it carries the children's.
void GridTicKind::CopyStyle(Eant_Element *element, Eant_StyleLibrary *from, Eant_StyleLibrary *to,
                            Eerr_ErrorReport **err) {
  // Style fields are numbers that mean something only within one library, so each has to be
  // carried over to the new one. A further style field in the record must be added to this list,
  // or its number would keep pointing into the old library after a move.
  Group::CopyStyles("eant_GridTicGroupElementCopyStyleBetweenLibs", element, from, to,
                    {Group::LineStyle(&Eant_GridTic::neatLineStyle), Group::LineStyle(&Eant_GridTic::horizLineStyle),
                     Group::LineStyle(&Eant_GridTic::vertLineStyle), Group::TextStyle(&Eant_GridTic::labelTextStyle)},
                    err);
}

// One setter: the parameters found (or made), then set(record, inner) -> bool; a false return
// with the callee's chain is reported with code 4 under `callee`.
template <class Set>
void Setter(const char *reporter, Eant_Element *element, Eerr_ErrorReport **err, Set &&set,
            const char *callee = nullptr) {
  lower::Clear(err);
  // Parameters receives the caller's error slot and reports under the setter's own name, so a null
  // result needs nothing more than a return.
  Eant_GridTic *r = Group::Parameters(reporter, element, err);
  if (!r) return;
  lower::CalleeReport inner;
  // The callback's false is what counts, even if inner holds no report, for instance when a copy
  // function returns null without an error. Callbacks that only assign numbers return true and so
  // never get here; those that can fail pass the name of the function they call.
  if (!set(*r, &inner)) lower::ReportCallee(err, inner, reporter, 4, callee ? callee : "copy");
}

// A pointer field replaced by a copy of the value (null clears it): the copy is made first, so a
// failed copy leaves the field as it was.
template <class T, class CopyFn, class FreeFn>
bool Replace(T *&field, const T *value, CopyFn copy, FreeFn release, Eerr_ErrorReport **inner) {
  T *made = nullptr;
  // Two failures are caught: the copy returned null, or it returned an object but also filled in
  // an error. In the second case the half-good object is released, so nothing leaks and the field
  // is untouched. A null value skips the copy and leaves made null.
  if (value && (!(made = copy(value, inner)) || *inner)) {
    if (made) release(made);
    return false;
  }
  // The old object goes only once the new one exists. This order also lets a caller pass the
  // field's own current pointer as the value, since it is copied before it is released.
  release(field);
  field = made;
  return true;
}

bool ReplaceText(Eant_CharStr &field, const char *text, Eerr_ErrorReport **inner) {
  // Starts out empty, which serves two cases: a null text skips creation and stores this empty
  // value in the field, and a failed creation hands an initialised structure to the free call.
  Eant_CharStr made{0, nullptr};
  if (text && (!eant_CharStrCreate(text, &made, inner) || *inner)) {
    eant_CharStrFree(&made);
    return false;
  }
  // The old text is freed first because the assignment below copies the structure with its pointer
  // and would otherwise lose the old buffer. Afterwards the field owns the buffer, so made must
  // not be freed.
  eant_CharStrFree(&field);
  field = made;
  return true;
}

bool ReplaceLabels(Estr_StringList *&field, int32_t &count, const Estr_StringList *labels, Eerr_ErrorReport **inner) {
  // Returning before the count is touched keeps list and count in step: after a failed copy both
  // still describe the old labels.
  if (!Replace(
          field, labels, [](const Estr_StringList *v, Eerr_ErrorReport **e) { return estr_StringListCopy(v, nullptr, e); },
          [](Estr_StringList *v) { estr_StringListDelete(v, nullptr); }, inner))
    return false;
  // The count is taken from the stored list and not from a caller's argument, so it cannot
  // disagree with the labels. A list of 5 labels replaced by one of 3 changes the count from 5 to
  // 3.
  count = estr_StringListCount(field);
  return true;
}

bool ReplaceMatrix(Egda_BaseData *&field, const Egda_BaseData *value, Eerr_ErrorReport **inner) {
  // The lambdas adapt the library calls to the one-argument shape Replace expects. The delete call
  // gets a null error slot, so a problem while deleting the old matrix is not reported; a failed
  // copy is, through inner.
  return Replace(
      field, value, [](const Egda_BaseData *v, Eerr_ErrorReport **e) { return egda_BaseDataCopy(v, nullptr, e); },
      [](Egda_BaseData *v) { egda_BaseDataDelete(v, nullptr); }, inner);
}

// The two internal-label settings, which only the rotated generation reads.
void SetHorizInternalLabelCount(Eant_Element *element, int32_t count, double parameter, Eerr_ErrorReport **err) {
  Setter("eant_GridTicGroupElementSetHorizInteralLabelCount", element, err, [&](Eant_GridTic &r, Eerr_ErrorReport **) {
    r.horizInternalLabelCount = count;
    r.horizInternalLabelParameter = parameter;
    return true;
  });
}
void SetVertInternalLabelCount(Eant_Element *element, int32_t count, double parameter, Eerr_ErrorReport **err) {
  Setter("eant_GridTicGroupElementSetVertInternalLabelCount", element, err, [&](Eant_GridTic &r, Eerr_ErrorReport **) {
    r.vertInternalLabelCount = count;
    r.vertInternalLabelParameter = parameter;
    return true;
  });
}

// The label rotations: a null error slot is accepted, and the codes are fixed.
void SetRotations(const char *reporter, Eant_Element *element, double a, double b, double Eant_GridTic::*first,
                  double Eant_GridTic::*second, const int32_t (&codes)[3], Eerr_ErrorReport **err) {
  lower::Clear(err);
  // The three codes are passed on to Parameters in place of its defaults, which is why this does
  // not go through Setter. The array reference fixes their number at three, so a caller with a
  // shorter or longer list does not compile.
  Eant_GridTic *r = Group::Parameters(reporter, element, err, codes[0], codes[1], codes[2]);
  if (!r) return;
  // The member pointers let one function serve both directions. Called for the horizontal labels
  // with 90 and 0, it stores 90 in horizTopLabelRotation and 0 in horizBottomLabelRotation; the
  // vertical call fills the left and right fields.
  r->*first = a;
  r->*second = b;
}

using V = lower::Value;
// Each row gives the types of the values that follow a key in the variable argument list, in
// order. They must match both what callers pass and what ApplyGridTicKeyword fetches by position.
// Variable arguments are not converted to the expected type, so a caller has to write 2.0 and not
// 2 where a row says Double, or that value and those after it are read wrongly.
constexpr lower::Keyword kKeywords[] = {
    TAVIRON_EANT_COMMON_KEYWORDS,
    {EANT_ELEMKEY_CHILDREN, {V::Pointer}},
    {EANT_ELEMKEY_GRIDTICFRAMEID, {V::Int}},
    {EANT_ELEMKEY_GRIDTICUNITS, {V::Pointer}},
    {EANT_ELEMKEY_GRIDTICNEATLINE, {V::Int, V::Double, V::Int}},
    {EANT_ELEMKEY_GRIDTICLABELTEXTSTYLE, {V::Int}},
    {EANT_ELEMKEY_GRIDTICHORIZONTAL, {V::Int, V::Int, V::Double, V::Double, V::Double, V::Double, V::Double}},
    {EANT_ELEMKEY_GRIDTICVERTICAL, {V::Int, V::Int, V::Double, V::Double, V::Double, V::Double, V::Double}},
    {EANT_ELEMKEY_GRIDTICHORIZINTERNALLABELS, {V::Int, V::Double}},
    {EANT_ELEMKEY_GRIDTICVERTINTERNALLABELS, {V::Int, V::Double}},
    {EANT_ELEMKEY_GRIDTICHORIZLABELS, {V::Pointer}},
    {EANT_ELEMKEY_GRIDTICVERTLABELS, {V::Pointer}},
    {EANT_ELEMKEY_GRIDTICLABELMARGIN, {V::Double}},
    {EANT_ELEMKEY_GRIDTICSIZEUNITS, {V::Pointer}},
    {EANT_ELEMKEY_GRIDTICLABELSIZE, {V::Double}},
    {EANT_ELEMKEY_GRIDTICLABELSIZEUNITS, {V::Int, V::Pointer}},
    {EANT_ELEMKEY_GRIDTICFRAMECORNERS, {V::Pointer}},
    {EANT_ELEMKEY_GRIDTICFRAMEDATACORNERS, {V::Pointer}},
    {EANT_ELEMKEY_GRIDTICFRAMESIDES, {V::Pointer}},
    {EANT_ELEMKEY_GRIDTICUNITTYPE, {V::Int}},
    {EANT_ELEMKEY_GRIDTICDESTPROJ, {V::Pointer}},
    {EANT_ELEMKEY_GRIDTICHORIZLABELROTATION, {V::Double, V::Double}},
    {EANT_ELEMKEY_GRIDTICVERTLABELROTATION, {V::Double, V::Double}}};
constexpr lower::KeywordList kList{{kKeywords}, "Invalid keyword option for group element"};

// Applies one grid/tic keyword through its setter; false after the report (its code by keyword).
bool ApplyGridTicKeyword(const char *reporter, Eant_Element *element, int32_t key, const lower::KeywordValues &v,
                         Eerr_ErrorReport **err) {
  lower::CalleeReport inner;
  // The code used by cases that do not set their own: unit type, destination projection and the
  // two label rotations. They can still be told apart in a report by the callee name.
  int32_t code = 26;
  const char *callee = "";
  switch (key) {
  case EANT_ELEMKEY_GRIDTICFRAMEID:
    code = 10, callee = "eant_GridTicGroupElementSetFrameID";
    eant_GridTicGroupElementSetFrameID(element, v.Int(0), &inner);
    break;
  case EANT_ELEMKEY_GRIDTICUNITS:
    code = 11, callee = "eant_GridTicGroupElementSetUnits";
    eant_GridTicGroupElementSetUnits(element, v.Pointer<const char>(0), &inner);
    break;
  case EANT_ELEMKEY_GRIDTICNEATLINE:
    code = 12, callee = "eant_GridTicGroupElementSetNeatLine";
    // The index counts all values of the row, whatever their type. For the row Int, Double, Int
    // the style is therefore value 2, not the second integer at position 1.
    eant_GridTicGroupElementSetNeatLine(element, v.Int(0), v.Double(1), v.Int(2), &inner);
    break;
  case EANT_ELEMKEY_GRIDTICLABELTEXTSTYLE:
    code = 13, callee = "eant_GridTicGroupElementSetLabelTextStyle";
    eant_GridTicGroupElementSetLabelTextStyle(element, v.Int(0), &inner);
    break;
  case EANT_ELEMKEY_GRIDTICHORIZONTAL:
  case EANT_ELEMKEY_GRIDTICVERTICAL: {
    // Both directions share one row layout: line style, full-grid flag, then the lengths outside,
    // inside and at intersections, the start and the spacing. Only the code, the name and the
    // function differ, and the two setters must keep the same signature for the choice below to
    // compile.
    const bool horizontal = key == EANT_ELEMKEY_GRIDTICHORIZONTAL;
    code = horizontal ? 14 : 16;
    callee = horizontal ? "eant_GridTicGroupElementSetHorizontal" : "eant_GridTicGroupElementSetVertical";
    (horizontal ? eant_GridTicGroupElementSetHorizontal : eant_GridTicGroupElementSetVertical)(
        element, v.Int(0), v.Int(1), v.Double(2), v.Double(3), v.Double(4), v.Double(5), v.Double(6), &inner);
    break;
  }
  case EANT_ELEMKEY_GRIDTICHORIZINTERNALLABELS:
    code = 14, callee = "eant_GridTicGroupElementSetHorizontalInternalLabelCount";
    SetHorizInternalLabelCount(element, v.Int(0), v.Double(1), &inner);
    break;
  case EANT_ELEMKEY_GRIDTICVERTINTERNALLABELS:
    code = 16, callee = "eant_GridTicGroupElementSetVerticalInternalLabelCount";
    SetVertInternalLabelCount(element, v.Int(0), v.Double(1), &inner);
    break;
  case EANT_ELEMKEY_GRIDTICHORIZLABELS:
    code = 15, callee = "eant_GridTicGroupElementSetHorizLabels";
    eant_GridTicGroupElementSetHorizLabels(element, v.Pointer<const Estr_StringList>(0), &inner);
    break;
  case EANT_ELEMKEY_GRIDTICVERTLABELS:
    code = 17, callee = "eant_GridTicGroupElementSetVertLabels";
    eant_GridTicGroupElementSetVertLabels(element, v.Pointer<const Estr_StringList>(0), &inner);
    break;
  case EANT_ELEMKEY_GRIDTICLABELMARGIN:
    code = 18, callee = "eant_GridTicGroupElementSetLabelMargin";
    eant_GridTicGroupElementSetLabelMargin(element, v.Double(0), &inner);
    break;
  case EANT_ELEMKEY_GRIDTICSIZEUNITS:
    code = 19, callee = "eant_GridTicGroupElementSetSizeUnits";
    eant_GridTicGroupElementSetSizeUnits(element, v.Pointer<const char>(0), &inner);
    break;
  case EANT_ELEMKEY_GRIDTICLABELSIZE:
    code = 20, callee = "eant_GridTicGroupElementSetLabelSize";
    eant_GridTicGroupElementSetLabelSize(element, v.Double(0), &inner);
    break;
  case EANT_ELEMKEY_GRIDTICLABELSIZEUNITS:
    code = 21, callee = "eant_GridTicGroupElementSetLabelSizeUnits";
    // The coordinate system comes first and the unit text second, so the pointer is fetched from
    // position 1.
    eant_GridTicGroupElementSetLabelSizeUnits(element, v.Int(0), v.Pointer<const char>(1), &inner);
    break;
  case EANT_ELEMKEY_GRIDTICFRAMECORNERS:
    code = 22, callee = "eant_GridTicGroupElementSetFrameCorners";
    eant_GridTicGroupElementSetFrameCorners(element, v.Pointer<const Egda_BaseData>(0), &inner);
    break;
  case EANT_ELEMKEY_GRIDTICFRAMEDATACORNERS:
    code = 23, callee = "eant_GridTicGroupElementSetFrameDataCorners";
    eant_GridTicGroupElementSetFrameDataCorners(element, v.Pointer<const Egda_BaseData>(0), &inner);
    break;
  case EANT_ELEMKEY_GRIDTICFRAMESIDES:
    code = 24, callee = "eant_GridTicGroupElementSetFrameSides";
    eant_GridTicGroupElementSetFrameSides(element, v.Pointer<const Efga_CoordinateBlock>(0), &inner);
    break;
  case EANT_ELEMKEY_GRIDTICUNITTYPE:
    callee = "eant_GridTicGroupElementSetUnitType";
    eant_GridTicGroupElementSetUnitType(element, v.Int(0), &inner);
    break;
  case EANT_ELEMKEY_GRIDTICDESTPROJ:
    callee = "eant_GridTicGroupElementSetDestProj";
    eant_GridTicGroupElementSetDestProj(element, v.Pointer<const Eprj_ProParameters>(0), &inner);
    break;
  case EANT_ELEMKEY_GRIDTICHORIZLABELROTATION:
    callee = "eant_GridTicGroupElementSetHorizontalLabelRotation";
    eant_GridTicGroupElementSetHorizontalLabelRotation(element, v.Double(0), v.Double(1), &inner);
    break;
  case EANT_ELEMKEY_GRIDTICVERTLABELROTATION:
    callee = "eant_GridTicGroupElementSetVerticalLabelRotation";
    eant_GridTicGroupElementSetVerticalLabelRotation(element, v.Double(0), v.Double(1), &inner);
    break;
  // Keys without a case count as applied. A key added to kKeywords but not to this switch would
  // therefore be accepted and have no effect.
  default: return true;
  }
  // The setters return nothing, so the inner report is the only sign of failure. One check after
  // the switch covers every case, provided each passes inner as its error slot.
  if (!inner) return true;
  lower::ReportCallee(err, inner, reporter, code, callee);
  return false;
}

} // namespace

extern "C" {

// ---- The group record ----

Eant_Group *eant_GridTicGroupCreate(Eerr_ErrorReport **err) try {
  // The body is a function try block, and the closing macro supplies its handlers, so exceptions
  // are dealt with at this C boundary. The macro's second argument matches the return type: null
  // for pointers, 0 for the integer function further down.
  lower::Clear(err);
  return Group::NewGroup(__func__, err);
} TAVIRON_GUARD(err, nullptr)

void eant_GridTicGroupFree(Eant_Group **group) try {
  // The free functions have no error parameter, hence the quiet form of the guard, which is given
  // no slot to report to.
  Group::FreeGroup(group);
} TAVIRON_GUARD_QUIET_VOID

Eant_Group *eant_GridTicGroupCopy(const Eant_Group *source, Eant_Group *target, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  return Group::CopyGroup(__func__, source, target, err);
} TAVIRON_GUARD(err, nullptr)

void eant_GridTicGroupPrint(const Eant_Group *group, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  Group::PrintGroup(__func__, group, err);
} TAVIRON_GUARD_VOID(err)

void eant_GridTicGroupWrite(Eant_FileIO *fileIO, const Eant_Group *group, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_GridTicGroupWrite";
  lower::Clear(err);
  // The check comes before any output, so a wrong group or file leaves nothing half written by
  // this function. The cast of the record further down also depends on the group being of this
  // kind.
  if (!Group::CheckGroup(reporter, fileIO, group, err, true)) return;
  lower::CalleeReport inner;
  // The general group data goes first because it leaves the file positioned at its own entry, and
  // the seek below starts from there. Another call that moves the position in between would put
  // the parameters in the wrong place.
  eant_GroupWrite(fileIO, group, &inner);
  if (inner) return lower::ReportCallee(err, inner, reporter, 4, "eant_GroupWrite");
  // "Group Info" is current: the parameters go beside it, below the element's entry.
  if (!ehfa_EntrySeek(fileIO->file, EHFA_PARENT, nullptr, &inner) || inner)
    return lower::ReportCallee(err, inner, reporter, 5, "ehfa_EntrySeek for parent");
  eant_GridTicWrite(fileIO, static_cast<const Eant_GridTic *>(group->record), &inner);
  if (inner) lower::ReportCallee(err, inner, reporter, 6, "eant_GridTicWrite");
} TAVIRON_GUARD_VOID(err)

Eant_Group *eant_GridTicGroupRead(Eant_FileIO *fileIO, Eant_Group *group, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // Turns the reader's true or false into the group pointer or null. The group is the caller's
  // own, filled in place, so a null result does not mean it was freed.
  return Group::ReadGroup(__func__, fileIO, group, err) ? group : nullptr;
} TAVIRON_GUARD(err, nullptr)

// ---- The element ----

Eant_Element *eant_GridTicGroupElementCreate(Eant_AnnotationInfo *info, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  return Group::NewElement(__func__, info, err);
} TAVIRON_GUARD(err, nullptr)

void eant_GridTicGroupElementRead(Eant_AnnotationInfo *, Eant_FileIO *fileIO, Eant_Element *element,
                                  Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_GridTicGroupElementRead";
  lower::Clear(err);
  // The element must already carry its group when this is called: the group reader below fills the
  // one found through GroupOf, and this function does not create one.
  if (!Group::Check(reporter, element, err)) return;
  if (!fileIO || !fileIO->file) return lower::Report(err, reporter, 3, "Invalid input fileIO");
  element->functions = GridTicTraits::Table(); // from here on the element frees its group record
  lower::CalleeReport inner;
  Ehfa_File *file = fileIO->file;
  // In this mode both seeks are skipped and the group is read from wherever the file stands. In
  // the other mode the two seeks belong together, one up before the read and one down after it, so
  // changing one means changing the other.
  const bool sequential = fileIO->versionFlags == 1;
  // "Group Info" is current; the parameters are its sibling below the element's entry.
  if (!sequential && (!ehfa_EntrySeek(file, EHFA_PARENT, nullptr, &inner) || inner))
    return lower::ReportCallee(err, inner, reporter, 3, "ehfa_EntrySeek for parent");
  // Both signs of failure are tested, the null result and the filled report, because either ends
  // the read. The closing seek is then skipped too, so after an error the caller cannot rely on
  // the file position.
  if (!eant_GridTicGroupRead(fileIO, Group::GroupOf(element), &inner) || inner)
    return lower::ReportCallee(err, inner, reporter, 4, "eant_GridTicGroupRead");
  // The group reader returns to the element's entry from one of its nodes.
  if (!sequential && (!ehfa_EntrySeek(file, EHFA_FIRST_CHILD, nullptr, &inner) || inner))
    lower::ReportCallee(err, inner, reporter, 5, "ehfa_EntrySeek for child");
} TAVIRON_GUARD_VOID(err)

// Always a new element: the target is not used.
Eant_Element *eant_GridTicGroupElementCopy(Eant_Element *source, Eant_Element *, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // Passing null in place of the unnamed second parameter means a caller that supplies a target
  // must use the returned element, since its target stays unchanged.
  return Group::CopyElement(__func__, source, nullptr, err);
} TAVIRON_GUARD(err, nullptr)

void eant_GridTicGroupElementPrint(Eant_Element *element, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  Group::PrintElement(__func__, element, err);
} TAVIRON_GUARD_VOID(err)

void eant_GridTicGroupElementWrite(Eant_FileIO *fileIO, const char *nodePath, int32_t position,
                                   Eant_Element *element, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_GridTicGroupElementWrite";
  lower::Clear(err);
  if (!Group::Check(reporter, element, err)) return;
  lower::CalleeReport inner;
  // The element's entry has to exist before the group data can go below it, and the children come
  // last. A failure at any step returns at once, so later parts are not written under an
  // incomplete entry.
  eant_ElementWrite(fileIO, nodePath, position, element, &inner);
  if (inner) return lower::ReportCallee(err, inner, reporter, 3, "eant_ElementWrite");
  eant_GridTicGroupWrite(fileIO, Group::GroupOf(element), &inner);
  if (inner) return lower::ReportCallee(err, inner, reporter, 4, "eant_GridTicGroupWrite");
  element::WriteChildrenAndReturn(reporter, 5, fileIO, element, err);
} TAVIRON_GUARD_VOID(err)

void eant_GridTicGroupElementFree(Eant_Element **element) try {
  Group::FreeElement(element);
} TAVIRON_GUARD_QUIET_VOID

void eant_GridTicGroupElementReplaceValues(Eant_Element *source, Eant_Element *target, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  Group::ReplaceValues(__func__, source, target, err);
} TAVIRON_GUARD_VOID(err)

// ---- The factory ----

Eant_Element *eant_GridTicGroupElementSetValues(Eant_AnnotationInfo *info, Eant_Element *element,
                                                Eant_CoordSysConversion *conversion, Eerr_ErrorReport **err,
                                                ...) try {
  static const char *reporter = "eant_GridTicGroupElementSetValues";
  lower::Clear(err);
  lower::CalleeReport inner;
  Eant_Element *made = nullptr;
  // made is set only when the caller passed no element, and it records who owns the result. On
  // failure a new element is freed and null returned, while a caller's element is handed back with
  // the keywords applied so far still in place.
  if (!element && !(element = made = eant_GridTicGroupElementCreate(info, &inner))) {
    lower::ReportCallee(err, inner, reporter, 1, "eant_GridTicGroupElementCreate");
    return nullptr;
  }
  // The test comes before the argument list is opened, so an element of another kind is returned
  // without any keyword having been read or applied.
  if (!Group::Is(element)) {
    lower::Report(err, reporter, 2, "Input element is not a gridTic group");
    return element;
  }
  // Set by common keywords that report a move and by the children keyword. It decides whether the
  // box is recomputed and the moved callbacks run. A call that gives only a frame ID leaves it
  // false, so with an info only the modified callbacks run.
  bool moved = false;
  va_list ap;
  va_start(ap, err);
  const bool ended = lower::ReadKeywords(kList, ap, reporter, 27, err, [&](int32_t key, const lower::KeywordValues &v) {
    bool handled = false;
    // Common keywords are tried first, and handled tells whether the key was one of them. It has
    // to be tested before the result is used: applied says whether a common key succeeded and
    // means nothing for a key that was not handled.
    const bool applied = element::ApplyCommonKeyword(reporter, element, key, v, handled, moved, err);
    if (handled) return applied;
    if (key == EANT_ELEMKEY_CHILDREN) {
      if (!element::ApplyChildrenKeyword(reporter, 9, element, v, err)) return false;
      // New children change the union of boxes, so replacing them counts as a move even if no
      // position keyword was given.
      moved = true;
      return true;
    }
    return ApplyGridTicKeyword(reporter, element, key, v, err);
  });
  // Reached whether or not the keywords were accepted, because the outcome is kept in ended and
  // not returned early. An early return between va_start and this line would break the pairing the
  // language requires.
  va_end(ap);
  // The box of a group is the union of its children's: a group without children keeps its own.
  bool ok = ended;
  // The box is recomputed before the callbacks, so they see the final extent. Each later step also
  // tests ok, so the first failure skips the rest and its report is the one the caller receives.
  if (ok && moved && element->child) ok = SetGroupBoxFromChildren(reporter, 28, element, err);
  if (ok && moved && info) {
    eant_DoElementMovedCallbacks(info, element, &inner);
    // The comma expression reports the error and then yields false. A failing moved callback
    // therefore also keeps the modified callbacks below from running.
    if (inner) ok = (lower::ReportCallee(err, inner, reporter, 29, "eant_DoElementMovedCallbacks"), false);
  }
  if (ok && info) {
    eant_DoElementModifiedCallbacks(info, element, &inner);
    if (inner) ok = (lower::ReportCallee(err, inner, reporter, 30, "eant_DoElementModifiedCallbacks"), false);
  }
  (void)conversion;
  // Freeing applies only to an element created in this call. By now the callbacks may already have
  // been given it, so a listener must not keep the pointer on the assumption that the call
  // succeeded.
  if (!ok && made) {
    eant_GridTicGroupElementFree(&made);
    return nullptr;
  }
  return element;
} TAVIRON_GUARD(err, nullptr)

// ---- The setters ----

void eant_GridTicGroupElementSetFrameID(Eant_Element *element, int32_t frameID, Eerr_ErrorReport **err) try {
  // The comma expression stores the value and returns true, the success answer Setter expects.
  // Like the other parameter setters, this changes only the record: existing children are not
  // rebuilt and no callbacks run, which SetValues does for its callers.
  Setter(__func__, element, err, [&](Eant_GridTic &r, Eerr_ErrorReport **) { return r.frameID = frameID, true; });
} TAVIRON_GUARD_VOID(err)

void eant_GridTicGroupElementSetUnits(Eant_Element *element, const char *units, Eerr_ErrorReport **err) try {
  // Null clears the units to an empty text. Otherwise the record keeps its own copy, and the
  // caller still owns the string it passed.
  Setter(
      __func__, element, err, [&](Eant_GridTic &r, Eerr_ErrorReport **inner) { return ReplaceText(r.units, units, inner); },
      "eant_CharStrCreate");
} TAVIRON_GUARD_VOID(err)

void eant_GridTicGroupElementSetNeatLine(Eant_Element *element, int32_t flag, double margin, int32_t style,
                                         Eerr_ErrorReport **err) try {
  Setter(__func__, element, err, [&](Eant_GridTic &r, Eerr_ErrorReport **) {
    r.neatLineFlag = flag;
    r.neatLineMargin = margin;
    r.neatLineStyle = style;
    return true;
  });
} TAVIRON_GUARD_VOID(err)

void eant_GridTicGroupElementSetLabelTextStyle(Eant_Element *element, int32_t style, Eerr_ErrorReport **err) try {
  Setter(__func__, element, err, [&](Eant_GridTic &r, Eerr_ErrorReport **) { return r.labelTextStyle = style, true; });
} TAVIRON_GUARD_VOID(err)

void eant_GridTicGroupElementSetHorizontal(Eant_Element *element, int32_t lineStyle, int32_t fullGrid, double outside,
                                           double inside, double intersect, double start, double spacing,
                                           Eerr_ErrorReport **err) try {
  Setter(__func__, element, err, [&](Eant_GridTic &r, Eerr_ErrorReport **) {
    // All seven values are stored on every call, so a caller who wants to change only the spacing
    // has to pass the current values for the rest. The number of tics is not among them; it
    // follows from the label list.
    r.horizLineStyle = lineStyle;
    r.horizFullGrid = fullGrid;
    r.horizLengthOutside = outside;
    r.horizLengthInside = inside;
    r.horizLengthIntersect = intersect;
    r.horizStartPos = start;
    r.horizSpacing = spacing;
    return true;
  });
} TAVIRON_GUARD_VOID(err)

void eant_GridTicGroupElementSetVertical(Eant_Element *element, int32_t lineStyle, int32_t fullGrid, double outside,
                                         double inside, double intersect, double start, double spacing,
                                         Eerr_ErrorReport **err) try {
  Setter(__func__, element, err, [&](Eant_GridTic &r, Eerr_ErrorReport **) {
    r.vertLineStyle = lineStyle;
    r.vertFullGrid = fullGrid;
    r.vertLengthOutside = outside;
    r.vertLengthInside = inside;
    r.vertLengthIntersect = intersect;
    r.vertStartPos = start;
    r.vertSpacing = spacing;
    return true;
  });
} TAVIRON_GUARD_VOID(err)

void eant_GridTicGroupElementSetHorizLabels(Eant_Element *element, const Estr_StringList *labels,
                                            Eerr_ErrorReport **err) try {
  Setter(
      __func__, element, err,
      [&](Eant_GridTic &r, Eerr_ErrorReport **inner) {
        // The list and the tic count are passed together so that they change as a pair. Pairing
        // these labels with the vertical count would compile but leave each direction with a count
        // that does not match its list.
        return ReplaceLabels(r.horizLabels, r.horizNumberOfTics, labels, inner);
      },
      "estr_StringListCopy");
} TAVIRON_GUARD_VOID(err)

void eant_GridTicGroupElementSetVertLabels(Eant_Element *element, const Estr_StringList *labels,
                                           Eerr_ErrorReport **err) try {
  Setter(
      __func__, element, err,
      [&](Eant_GridTic &r, Eerr_ErrorReport **inner) {
        return ReplaceLabels(r.vertLabels, r.vertNumberOfTics, labels, inner);
      },
      "estr_StringListCopy");
} TAVIRON_GUARD_VOID(err)

void eant_GridTicGroupElementSetLabelMargin(Eant_Element *element, double margin, Eerr_ErrorReport **err) try {
  Setter(__func__, element, err, [&](Eant_GridTic &r, Eerr_ErrorReport **) { return r.labelMargin = margin, true; });
} TAVIRON_GUARD_VOID(err)

void eant_GridTicGroupElementSetSizeUnits(Eant_Element *element, const char *units, Eerr_ErrorReport **err) try {
  Setter(
      __func__, element, err,
      [&](Eant_GridTic &r, Eerr_ErrorReport **inner) { return ReplaceText(r.sizeUnits, units, inner); },
      "eant_CharStrCreate");
} TAVIRON_GUARD_VOID(err)

void eant_GridTicGroupElementSetLabelSize(Eant_Element *element, double size, Eerr_ErrorReport **err) try {
  Setter(__func__, element, err, [&](Eant_GridTic &r, Eerr_ErrorReport **) { return r.labelSize = size, true; });
} TAVIRON_GUARD_VOID(err)

void eant_GridTicGroupElementSetLabelSizeUnits(Eant_Element *element, int32_t coordSys, const char *units,
                                               Eerr_ErrorReport **err) try {
  Setter(
      __func__, element, err,
      [&](Eant_GridTic &r, Eerr_ErrorReport **inner) {
        // A null first argument asks for a new definition, so the record's current one is not
        // edited in place. If the call fails, the old units stay valid and only the new object is
        // freed.
        Eant_CoordDefinition *made = eant_CoordDefinitionSetValues(nullptr, coordSys, units, inner);
        if (!made || *inner) {
          eant_CoordDefinitionFree(&made);
          return false;
        }
        // The old definition is freed just before the new pointer is stored, with nothing between
        // them that could fail, so the field does not end up pointing at freed memory.
        eant_CoordDefinitionFree(&r.labelSizeUnits);
        r.labelSizeUnits = made;
        return true;
      },
      "eant_CoordDefinitionSetValues");
} TAVIRON_GUARD_VOID(err)

void eant_GridTicGroupElementSetFrameCorners(Eant_Element *element, const Egda_BaseData *corners,
                                             Eerr_ErrorReport **err) try {
  Setter(
      __func__, element, err,
      [&](Eant_GridTic &r, Eerr_ErrorReport **inner) { return ReplaceMatrix(r.frameCorners, corners, inner); },
      "efga_MatrixCopy");
} TAVIRON_GUARD_VOID(err)

void eant_GridTicGroupElementSetFrameDataCorners(Eant_Element *element, const Egda_BaseData *corners,
                                                 Eerr_ErrorReport **err) try {
  Setter(
      __func__, element, err,
      [&](Eant_GridTic &r, Eerr_ErrorReport **inner) { return ReplaceMatrix(r.frameDataCorners, corners, inner); },
      "efga_MatrixCopy");
} TAVIRON_GUARD_VOID(err)

void eant_GridTicGroupElementSetFrameSides(Eant_Element *element, const Efga_CoordinateBlock *sides,
                                           Eerr_ErrorReport **err) try {
  Setter(
      __func__, element, err,
      [&](Eant_GridTic &r, Eerr_ErrorReport **inner) {
        // The record gets its own copy of the sides, and null removes them. The caller may free or
        // change its block after the call.
        return Replace(
            r.frameSides, sides,
            [](const Efga_CoordinateBlock *v, Eerr_ErrorReport **e) { return efga_CoordBlockCopy(v, nullptr, e); },
            [](Efga_CoordinateBlock *v) { efga_CoordBlockDelete(v, nullptr); }, inner);
      },
      "efga_CoordBlockCopy");
} TAVIRON_GUARD_VOID(err)

void eant_GridTicGroupElementSetUnitType(Eant_Element *element, int32_t unitType, Eerr_ErrorReport **err) try {
  Setter(__func__, element, err, [&](Eant_GridTic &r, Eerr_ErrorReport **) { return r.unitType = unitType, true; });
} TAVIRON_GUARD_VOID(err)

void eant_GridTicGroupElementSetDestProj(Eant_Element *element, const Eprj_ProParameters *projection,
                                         Eerr_ErrorReport **err) try {
  Setter(
      __func__, element, err,
      [&](Eant_GridTic &r, Eerr_ErrorReport **inner) {
        // The projection's free function takes the address of a pointer, unlike the other release
        // calls, so it is given the address of the lambda's own parameter. The record's field is
        // not changed by that; Replace stores the new pointer there itself.
        return Replace(
            r.destProj, projection,
            [](const Eprj_ProParameters *v, Eerr_ErrorReport **e) { return eprj_ProParametersCopy(v, nullptr, e); },
            [](Eprj_ProParameters *v) { eprj_ProParametersFree(&v); }, inner);
      },
      "eprj_ProParametersCopy");
} TAVIRON_GUARD_VOID(err)

void eant_GridTicGroupElementSetHorizontalLabelRotation(Eant_Element *element, double top, double bottom,
                                                        Eerr_ErrorReport **err) try {
  // The order of the values and of the member pointers must agree: top goes with the first
  // pointer, bottom with the second. Both are doubles, so a swap would not be noticed by the
  // compiler.
  SetRotations(__func__, element, top, bottom, &Eant_GridTic::horizTopLabelRotation,
               &Eant_GridTic::horizBottomLabelRotation, {6384, 6393, 6402}, err);
} TAVIRON_GUARD_VOID(err)

void eant_GridTicGroupElementSetVerticalLabelRotation(Eant_Element *element, double left, double right,
                                                      Eerr_ErrorReport **err) try {
  SetRotations(__func__, element, left, right, &Eant_GridTic::vertLeftLabelRotation,
               &Eant_GridTic::vertRightLabelRotation, {6467, 6476, 6485}, err);
} TAVIRON_GUARD_VOID(err)

// ---- The style slots ----

void eant_GridTicGroupElementSetLineStyleByStyle(Eant_AnnotationInfo *info, Eant_Element *element, Eant_Style *style,
                                                 Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_GridTicGroupElementSetLineStyleByStyle";
  lower::Clear(err);
  Eant_GridTic *r = Group::Parameters(reporter, element, err);
  if (!r) return;
  lower::CalleeReport inner;
  // The style is first entered in the local library, because the record stores a number and not a
  // style object. If that fails, neither the record nor the children have been touched.
  const int32_t number = eant_LineStyleAddToLocalLibrary(info, style, &inner);
  if (inner) return lower::ReportCallee(err, inner, reporter, 4, "eant_LineStyleAddToLocalLibrary");
  // One number goes to the neat line and both grid directions, replacing any separate styles they
  // had. The record is set as well as the children so that children generated later use the same
  // style as the present ones.
  r->neatLineStyle = r->horizLineStyle = r->vertLineStyle = number;
  eant_GroupElementSetLineStyleByStyle(info, element, style, &inner);
  if (inner) lower::ReportCallee(err, inner, reporter, 5, "eant_GroupElementSetLineStyleByStyle");
} TAVIRON_GUARD_VOID(err)

void eant_GridTicGroupElementSetLineStyleByStyleAndRecalcBbox(Eant_AnnotationInfo *info, Eant_Element *element,
                                                              int32_t number, Eant_CoordSysConversion *conversion,
                                                              Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_GridTicGroupElementSetLineStyleByStyleAndRecalcBbox";
  lower::Clear(err);
  Eant_GridTic *r = Group::Parameters(reporter, element, err);
  if (!r) return;
  // The number is stored as given, with no library step as in the function above, so it must
  // already belong to the library the element uses. If the group call below fails, the record
  // still holds the new number.
  r->neatLineStyle = r->horizLineStyle = r->vertLineStyle = number;
  lower::CalleeReport inner;
  eant_GroupElementSetLineStyleByStyleAndRecalcBbox(info, element, number, conversion, &inner);
  if (inner) lower::ReportCallee(err, inner, reporter, 5, "eant_GroupElementSetLineStyleByStyleAndRecalcBbox");
} TAVIRON_GUARD_VOID(err)

void eant_GridTicGroupElementSetTextStyleHeightAndScaleUnitsByStyle(Eant_AnnotationInfo *info,
                                                                    Eant_Element *element, int32_t number,
                                                                    double height, Eant_CoordDefinition *heightUnits,
                                                                    Eant_CoordSysConversion *conversion,
                                                                    Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_GridTicGroupElementSetTextStyleHeightAndScaleUnitsByStyle";
  lower::Clear(err);
  Eant_GridTic *r = Group::Parameters(reporter, element, err);
  if (!r) return;
  lower::CalleeReport inner;
  // Null units mean that the stored ones stay, while style and height still change. With size 12
  // stored, a call with style 7, height 10 and null units gives style 7 and size 10, read in the
  // old units.
  if (heightUnits) {
    Eant_CoordDefinition *units = eant_CoordDefinitionCopy(heightUnits, nullptr, &inner);
    // The copy is checked before any field is written, so a failure here leaves style, size and
    // units as they were.
    if (!units || inner) {
      eant_CoordDefinitionFree(&units);
      return lower::ReportCallee(err, inner, reporter, 5, "eant_CoordDefinitionCopy");
    }
    eant_CoordDefinitionFree(&r->labelSizeUnits);
    r->labelSizeUnits = units;
  }
  r->labelTextStyle = number;
  r->labelSize = height;
  eant_GroupElementSetTextStyleHeightAndScaleUnitsByStyle(info, element, number, height, heightUnits, conversion,
                                                          &inner);
  if (inner) lower::ReportCallee(err, inner, reporter, 6, "eant_GroupElementSetTextStyleHeightAndScaleUnitsByStyle");
} TAVIRON_GUARD_VOID(err)

void eant_GridTicGroupElementSetTextStyleAndHeightByStyle(Eant_AnnotationInfo *info, Eant_Element *element,
                                                          int32_t number, double height, const char *heightUnits,
                                                          Eant_CoordSysConversion *conversion,
                                                          Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // The helper receives the units as text together with the function that does the work and its
  // name for reports. Changes to how the record is updated therefore belong in that function
  // alone.
  element::SetTextStyleAndHeightInUnits(__func__, eant_GridTicGroupElementSetTextStyleHeightAndScaleUnitsByStyle,
                                        "eant_GridTicGroupElementSetTextStyleHeightAndScaleUnitsByStyle", info,
                                        element, number, height, heightUnits, conversion, err);
} TAVIRON_GUARD_VOID(err)

void eant_GridTicGroupElementSelectLineStyleAndTextStyle(Eant_AnnotationInfo *info, Eant_Element *element, int32_t,
                                                         Eant_StyleUpdateFunction update, void *updateData,
                                                         Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_GridTicGroupElementSelectLineStyleAndTextStyle";
  lower::Clear(err);
  if (!Group::Check(reporter, element, err)) return;
  const Eant_GridTic *r = RecordOf(element);
  if (!r) return lower::Report(err, reporter, 3, "Input element gridTic info is not valid");
  // One line style has to stand for the whole group, and the neat line's is used even if the grid
  // lines have others. These calls get a null error slot, so a failure in them is not reported and
  // does not stop the rest.
  eant_SetSelectedStylesFromLineStyle(info, r->neatLineStyle, nullptr);
  eant_SetSelectedStylesFromTextStyle(info, r->labelTextStyle, nullptr);
  // The height means nothing without its units, so neither is passed on if no definition is
  // stored, and the selected text height is then left alone by this function.
  if (r->labelSizeUnits)
    eant_SetSelectedTextHeightAndScaleUnits(info, r->labelSize, r->labelSizeUnits->coordSys,
                                            Text(r->labelSizeUnits->units), nullptr);
  // The update function is optional and runs last, after the selected styles have been set, so it
  // sees the new selection. Only its error reaches the caller.
  if (!update) return;
  lower::CalleeReport inner;
  update(updateData, &inner);
  if (inner) lower::ReportChained(err, inner, reporter, 4, "Error returned from dialogUpdate");
} TAVIRON_GUARD_VOID(err)

int32_t eant_GridTicGroupElementSelectLineStyleAndTextStyleOnly(Eant_AnnotationInfo *info, Eant_Element *element,
                                                                int32_t, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_GridTicGroupElementSelectLineStyleAndTextStyleOnly";
  lower::Clear(err);
  if (!Group::Check(reporter, element, err)) return 0;
  const Eant_GridTic *r = RecordOf(element);
  if (!r) return lower::Report(err, reporter, 3, "Input element gridTic info is not valid"), 0;
  // Follows the same pattern as the select function above but uses the calls that set a style from
  // the local library, and there is no update function to run.
  eant_SetSelectedLineStyleFromLocal(info, r->neatLineStyle, nullptr);
  eant_SetSelectedTextStyleFromLocal(info, r->labelTextStyle, nullptr);
  if (r->labelSizeUnits)
    eant_SetSelectedTextHeightAndScaleUnits(info, r->labelSize, r->labelSizeUnits->coordSys,
                                            Text(r->labelSizeUnits->units), nullptr);
  // The failed checks above return 0, so a nonzero result tells the caller that the selection
  // steps were carried out. It does not show whether each of them succeeded, since their errors
  // are not collected.
  return 10;
} TAVIRON_GUARD(err, 0)

} // extern "C"
