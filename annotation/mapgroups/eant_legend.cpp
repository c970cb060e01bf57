// The legend: a group whose Eant_Group (type EANT_LEGEND) carries the layout parameters of a map
// legend, stored as "Legend Info" below the group's "Group Info". The legend kind replaces the
// group's copy, print, free, write and replace slots; everything else (drawing, hit tests, boxes,
// moves, restyling the entries) is the plain group's.
#include <array>
#include <cstdarg>
#include <cstddef>
#include <type_traits>

#include "eant_callback.h"
#include "eant_kindgroup_internal.h"
#include "elements/eant_element_internal.h"
#include "eant_elementtype_internal.h"
#include "eant_legend_internal.h"
#include "efio.h"
#include "ehfa.h"
#include "keywords.h"

namespace lower = taviron::lower;
namespace record = taviron::record;
using namespace taviron::eant;

namespace {

using V = lower::Value;

// eant_LegendWrite gives the stored node this name. eant_LegendRead does not look for it: it
// reaches the node by its position relative to the current entry and by the design's name.
constexpr const char *kNode = "Legend Info";

// The legend kind: the group type with its own copy, print, free, write and replace.
struct LegendKind : GroupType {
  // The same code stands in LegendTraits::kCode, so the two have to change together.
  static constexpr int32_t kCode = EANT_LEGEND;
  static constexpr auto &Copy = eant_LegendGroupElementCopy;
  static constexpr auto &Print = eant_LegendGroupElementPrint;
  static constexpr auto &Free = eant_LegendGroupElementFree;
  static constexpr auto &Write = eant_LegendGroupElementWrite;
  static constexpr auto &ReplaceValues = eant_LegendGroupElementReplaceValues;
  // Fits the legend's read to the kind's read slot: the annotation info is not needed, and the
  // function table that eant_LegendGroupElementRead returns is dropped, because the slot returns
  // nothing.
  static void ReadKind(Eant_AnnotationInfo *, Eant_FileIO *fileIO, Eant_Element *element, Eerr_ErrorReport **err) {
    eant_LegendGroupElementRead(fileIO, element, err);
  }
  // Declared here and defined further down, because the body needs Group, which is built from
  // LegendTraits, and LegendTraits::Table in turn names LegendKind.
  static void CopyStyle(Eant_Element *element, Eant_StyleLibrary *from, Eant_StyleLibrary *to, Eerr_ErrorReport **err);
};
// Defined for the effect of its initialisation, which enters LegendKind among kGroupKinds; no code
// below refers to the object.
const lower::RegisterKind<GroupKind, LegendKind> kRegistration{kGroupKinds, "legend"};

// The legend's record and operations, for the operations every map-furniture kind shares.
struct LegendTraits {
  using Record = Eant_Legend;
  static constexpr int32_t kCode = EANT_LEGEND;
  static constexpr const char *kFamily = "Legend";
  static constexpr const char *kName = "legend";
  // These members are references to the exported functions themselves, so the shared group code
  // runs the same entry points as an outside caller, including their clearing of the report and
  // their exception guards.
  static constexpr auto &Create = eant_LegendCreate;
  static constexpr auto &Copy = eant_LegendCopy;
  static constexpr auto &Free = eant_LegendFree;
  static constexpr auto &Print = eant_LegendPrint;
  static constexpr auto &Read = eant_LegendRead;
  static constexpr auto &Write = eant_LegendWrite;
  static constexpr auto &GroupCreate = eant_LegendGroupCreate;
  static constexpr auto &GroupCopy = eant_LegendGroupCopy;
  static constexpr auto &GroupPrint = eant_LegendGroupPrint;
  static constexpr auto &GroupRead = eant_LegendGroupRead;
  static constexpr auto &GroupWrite = eant_LegendGroupWrite;
  static constexpr auto &ElementFree = eant_LegendGroupElementFree;
  // The table is one instantiation of a variable template, so each call yields the same address.
  static const Eant_ElementFunctions *Table() { return &lower::kTableOf<Eant_ElementFunctions, LegendKind>; }
  // The flags and singleColumnName, which a copy leaves to its target.
  static void KeepOwn(Eant_Legend &copy, const Eant_Legend &old) {
    // eant_LegendCopy keeps the same two fields by its own assignments; a field added to or taken
    // from one place has to change in the other too.
    copy.flags = old.flags;
    copy.singleColumnName = old.singleColumnName;
  }
};
using Group = element::KindGroup<LegendTraits>;

// Hands the shared code the four record members that hold style numbers, three for text and one
// for lines. A new style member in Eant_Legend must be listed here as well, or after a copy
// between libraries it would still carry its number from the old one. The reporter is spelled out
// because __func__ would give just "CopyStyle".
void LegendKind::CopyStyle(Eant_Element *element, Eant_StyleLibrary *from, Eant_StyleLibrary *to,
                           Eerr_ErrorReport **err) {
  Group::CopyStyles("eant_LegendGroupElementCopyStyleBetweenLibs", element, from, to,
                    {Group::TextStyle(&Eant_Legend::titleTextStyle), Group::TextStyle(&Eant_Legend::columnnameTextStyle),
                     Group::TextStyle(&Eant_Legend::descriptorTextStyle), Group::LineStyle(&Eant_Legend::neatLineStyle)},
                    err);
}

// Stores one plain field of the legend's record. Both the member pointer and the value deduce
// Value, so a setter whose argument type differs from the field's does not compile. The value is
// stored as given, with no range check, and nothing is stored when Group::Parameters yields no
// record.
template <class Value> void SetField(const char *reporter, Eant_Element *element, Value Eant_Legend::*field,
                                     Value value, Eerr_ErrorReport **err) {
  if (Eant_Legend *legend = Group::Parameters(reporter, element, err)) legend->*field = value;
}
// The counterpart of SetField for the two text fields, which own their characters and so cannot
// simply be assigned.
void SetText(const char *reporter, Eant_Element *element, Eant_CharStr Eant_Legend::*field, const char *text,
             Eerr_ErrorReport **err) {
  Eant_Legend *legend = Group::Parameters(reporter, element, err);
  if (!legend) return;
  lower::CalleeReport inner;
  // Either sign of failure counts, a null result or a report left in inner; the callee's report is
  // then passed on under this reporter with code 4.
  if (!eant_CharStrCreate(text, &(legend->*field), &inner) || inner)
    lower::ReportCallee(err, inner, reporter, 4, "eant_CharStrCreate");
}

// ---- The factory's keywords ----

// A parameter keyword: its row, the code its failure is reported with, the setter it calls.
struct ParameterKeyword {
  // The keyword's code and the shape of the value that follows it in the argument list.
  lower::Keyword keyword;
  int32_t reportCode;
  // The setter's name as text, used when a failure is reported; the call itself goes through
  // apply.
  const char *setter;
  void (*apply)(Eant_Element *element, const lower::KeywordValues &values, Eerr_ErrorReport **err);
};

// Takes the value type out of a setter's signature. The primary template is left undefined, so a
// function that does not have the form (element, value, err) is rejected at compile time when it
// is put in the table.
template <class Setter> struct SetterValue;
template <class Value> struct SetterValue<void (*)(Eant_Element *, Value, Eerr_ErrorReport **)> {
  using Type = Value;
};
// One instance per setter gives them all the same signature, so that kParameters can hold them as
// plain function pointers. For eant_LegendGroupElementSetTitleRowGap Value is double, and the
// instance passes on v.Double(0).
template <auto Setter> void ApplyParameter(Eant_Element *element, const lower::KeywordValues &v,
                                           Eerr_ErrorReport **err) {
  using Value = typename SetterValue<decltype(Setter)>::Type;
  // The choice has to be made with if constexpr: in an ordinary if all three calls would be
  // compiled, and passing a const char * to a setter that takes an int32_t is an error.
  if constexpr (std::is_same_v<Value, double>)
    Setter(element, v.Double(0), err);
  else if constexpr (std::is_same_v<Value, const char *>)
    Setter(element, v.Pointer<const char>(0), err);
  else
    Setter(element, v.Int(0), err);
}
// Builds a table row from the setter alone. The shape chosen here must follow the same cases as
// ApplyParameter, since the value is read from the argument list by shape and then fetched by
// type: double as Double, const char * as Pointer, anything else as Int.
template <auto Setter> constexpr ParameterKeyword Parameter(int32_t code, int32_t reportCode, const char *setter) {
  using Value = typename SetterValue<decltype(Setter)>::Type;
  const V shape = std::is_same_v<Value, double> ? V::Double : std::is_same_v<Value, const char *> ? V::Pointer : V::Int;
  return {{code, {shape}}, reportCode, setter, &ApplyParameter<Setter>};
}
// The setter is named once and used both as the function to call and, through #setter, as the name
// in reports, so the two cannot drift apart.
#define TAVIRON_EANT_LEGEND_KEYWORD(code, reportCode, setter) Parameter<&setter>(code, reportCode, #setter)
// The report codes run from 10 to 35 without a gap; eant_LegendGroupElementSetValues uses 36 and
// 37 for the keyword list as a whole and for the finishing step, so a new row needs a code outside
// those in use. The record's flags and singleColumnName have no keyword and no setter.
constexpr ParameterKeyword kParameters[] = {
    TAVIRON_EANT_LEGEND_KEYWORD(EANT_ELEMKEY_LEGENDFRAMEID, 10, eant_LegendGroupElementSetFrameID),
    TAVIRON_EANT_LEGEND_KEYWORD(EANT_ELEMKEY_LEGENDTITLETEXTSTYLE, 11, eant_LegendGroupElementSetTitleTextStyle),
    TAVIRON_EANT_LEGEND_KEYWORD(EANT_ELEMKEY_LEGENDCOLUMNNAMETEXTSTYLE, 12,
                                eant_LegendGroupElementSetColumnnameTextStyle),
    TAVIRON_EANT_LEGEND_KEYWORD(EANT_ELEMKEY_LEGENDDESCRIPTORTEXTSTYLE, 13,
                                eant_LegendGroupElementSetDescriptorTextStyle),
    TAVIRON_EANT_LEGEND_KEYWORD(EANT_ELEMKEY_LEGENDNEATLINESTYLE, 14, eant_LegendGroupElementSetNeatLineStyle),
    TAVIRON_EANT_LEGEND_KEYWORD(EANT_ELEMKEY_LEGENDTITLE, 15, eant_LegendGroupElementSetTitle),
    TAVIRON_EANT_LEGEND_KEYWORD(EANT_ELEMKEY_LEGENDTITLEALIGNMENT, 16, eant_LegendGroupElementSetTitleAlignment),
    TAVIRON_EANT_LEGEND_KEYWORD(EANT_ELEMKEY_LEGENDNEATLINEFLAG, 17, eant_LegendGroupElementSetNeatlineFlag),
    TAVIRON_EANT_LEGEND_KEYWORD(EANT_ELEMKEY_LEGENDTITLENEATLINEGAP, 18, eant_LegendGroupElementSetTitleNeatlineGap),
    TAVIRON_EANT_LEGEND_KEYWORD(EANT_ELEMKEY_LEGENDTITLEROWGAP, 19, eant_LegendGroupElementSetTitleRowGap),
    TAVIRON_EANT_LEGEND_KEYWORD(EANT_ELEMKEY_LEGENDCOLUMNNAMEENTRYGAP, 20,
                                eant_LegendGroupElementSetColumnnameEntryGap),
    TAVIRON_EANT_LEGEND_KEYWORD(EANT_ELEMKEY_LEGENDMULTICOLUMNFLAG, 21, eant_LegendGroupElementSetMultiColumnFlag),
    TAVIRON_EANT_LEGEND_KEYWORD(EANT_ELEMKEY_LEGENDNUMENTRIESPERCOL, 22, eant_LegendGroupElementSetNumEntriesPerCol),
    TAVIRON_EANT_LEGEND_KEYWORD(EANT_ELEMKEY_LEGENDENTRYGAP, 23, eant_LegendGroupElementSetEntryGap),
    TAVIRON_EANT_LEGEND_KEYWORD(EANT_ELEMKEY_LEGENDENTRYCOLUMNGAP, 24, eant_LegendGroupElementSetEntryColumnGap),
    TAVIRON_EANT_LEGEND_KEYWORD(EANT_ELEMKEY_LEGENDLEFTCOLORPATCH, 25, eant_LegendGroupElementSetLeftColorPatch),
    TAVIRON_EANT_LEGEND_KEYWORD(EANT_ELEMKEY_LEGENDRIGHTCOLORPATCH, 26, eant_LegendGroupElementSetRightColorPatch),
    TAVIRON_EANT_LEGEND_KEYWORD(EANT_ELEMKEY_LEGENDTEXT2PATCHALIGNMENT, 27,
                                eant_LegendGroupElementSetText2PatchAlignment),
    TAVIRON_EANT_LEGEND_KEYWORD(EANT_ELEMKEY_LEGENDPATCHWIDTH, 28, eant_LegendGroupElementSetPatchWidth),
    TAVIRON_EANT_LEGEND_KEYWORD(EANT_ELEMKEY_LEGENDPATCHHEIGHT, 29, eant_LegendGroupElementSetPatchHeight),
    TAVIRON_EANT_LEGEND_KEYWORD(EANT_ELEMKEY_LEGENDPATCHOUTLINE, 30, eant_LegendGroupElementSetPatchOutline),
    TAVIRON_EANT_LEGEND_KEYWORD(EANT_ELEMKEY_LEGENDOTHERPATCHOUTLINE, 31,
                                eant_LegendGroupElementSetOtherPatchOutline),
    TAVIRON_EANT_LEGEND_KEYWORD(EANT_ELEMKEY_LEGENDPATCHTEXTGAP, 32, eant_LegendGroupElementSetPatchTextGap),
    TAVIRON_EANT_LEGEND_KEYWORD(EANT_ELEMKEY_LEGENDTEXTSTACKFLAG, 33, eant_LegendGroupElementSetTextStackFlag),
    TAVIRON_EANT_LEGEND_KEYWORD(EANT_ELEMKEY_LEGENDTEXTGAP, 34, eant_LegendGroupElementSetTextGap),
    TAVIRON_EANT_LEGEND_KEYWORD(EANT_ELEMKEY_LEGENDSIZEUNITS, 35, eant_LegendGroupElementSetSizeUnits)};
#undef TAVIRON_EANT_LEGEND_KEYWORD

// The keywords that are not legend parameters. eant_LegendGroupElementSetValues handles some of
// them in its switch and leaves the rest to element::ApplyCommonKeyword.
constexpr lower::Keyword kCommonKeywords[] = {TAVIRON_EANT_COMMON_KEYWORDS, {EANT_ELEMKEY_CHILDREN, {V::Pointer}}};
// Joins the two tables at compile time into the list of accepted keywords. A row added to
// kParameters is thereby accepted and dispatched without any further change.
constexpr auto kKeywords = [] {
  // The size is the sum of both tables, so the two loops fill every slot. The braces initialise
  // the array, which C++17 demands of a local variable in a constant expression.
  std::array<lower::Keyword, std::size(kCommonKeywords) + std::size(kParameters)> all{};
  std::size_t i = 0;
  for (const lower::Keyword &k : kCommonKeywords) all[i++] = k;
  for (const ParameterKeyword &k : kParameters) all[i++] = k.keyword;
  return all;
}();
constexpr lower::KeywordList kKeywordList{{kKeywords}, "Invalid keyword option for group element"};

// A null result means that the keyword is no legend parameter, which is no error: the caller then
// tries the common keywords. The search is linear over a short table.
const ParameterKeyword *FindParameter(int32_t code) {
  for (const ParameterKeyword &k : kParameters)
    if (k.keyword.code == code) return &k;
  return nullptr;
}

// The stored design of a layer version: the codes of its failures, and what the older ones leave.
struct StoredForm {
  // A reference, not a copy: eant_LegendRead tells the designs apart by comparing addresses with
  // kLegend and kLegend4, which a copy would defeat.
  const record::Design &design;
  // Reported when the design is not found in the dictionary and when the node cannot be read.
  int32_t findCode, readCode;
};
// Versions below 2 use kLegend, 2 and 3 use kLegend2, and 4 and above use kLegend4. Version 3, for
// example, fails the test for < 2, passes the one for < 4 and takes index 1: kLegend2 with codes 7
// and 8. Any number is mapped to some form, so the caller checks the version with KnownVersion
// first.
const StoredForm &FormOf(int32_t version) {
  static const StoredForm forms[] = {{kLegend, 5, 6}, {kLegend2, 7, 8}, {kLegend4, 9, 10}};
  return forms[version < 2 ? 0 : version < 4 ? 1 : 2];
}

} // namespace

extern "C" {

// ---- The record ----

Eant_Legend *eant_LegendCreate(Eerr_ErrorReport **err) try {
  // The report is cleared on entry, so that what err holds afterwards comes from this call. The
  // body is a function try block whose handler is supplied by the guard macro; it is given err and
  // the result to return because a handler there cannot see the body's locals.
  lower::Clear(err);
  auto *legend = lower::HeapNew<Eant_Legend>();
  if (!legend) {
    lower::Report(err, "eant_LegendCreate", 1, "Error allocating Legend");
    return nullptr;
  }
  // The title is centred horizontally and the text vertically against its patch; the other fields
  // stay as HeapNew leaves them.
  legend->titleAlignment = EEVG_XCENTER;
  legend->text2patchAlignment = EEVG_YCENTER;
  return legend;
} TAVIRON_GUARD(err, nullptr)

void eant_LegendFree(Eant_Legend **legend) try {
  // Both a null argument and a pointer to null are accepted. Since the caller's pointer is nulled
  // at the end, a second call with the same variable does nothing.
  if (!legend || !*legend) return;
  // The texts own storage outside the record, so they go first; after HeapDelete their pointers
  // could no longer be reached.
  eant_CharStrFree(&(*legend)->title);
  eant_CharStrFree(&(*legend)->sizeUnits);
  lower::HeapDelete(*legend);
  *legend = nullptr;
} TAVIRON_GUARD_QUIET_VOID

Eant_Legend *eant_LegendCopy(const Eant_Legend *source, Eant_Legend *target, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_LegendCopy";
  lower::Clear(err);
  if (!source) {
    lower::Report(err, reporter, 1, "Invalid input Eant_Legend");
    return nullptr;
  }
  // Copying a record onto itself would have the text copies below read and write the same string.
  if (source == target) return target;
  lower::CalleeReport inner;
  // Holds the record only if it is created here. A failure further down then frees it, while a
  // target given by the caller is left to the caller.
  lower::Owned<Eant_Legend, eant_LegendFree> made;
  if (!target) {
    made.reset(target = eant_LegendCreate(&inner));
    if (!target) {
      lower::ReportCallee(err, inner, reporter, 2, "eant_LegendCreate");
      return nullptr;
    }
  }
  // The texts are copied on their own and not by the struct assignment below, which would leave
  // both records pointing at the same characters, to be freed twice by eant_LegendFree.
  if (!eant_CharStrCopy(&source->title, &target->title, &inner) || inner) {
    lower::ReportCallee(err, inner, reporter, 3, "eant_CharStrCopy for title");
    return nullptr;
  }
  if (!eant_CharStrCopy(&source->sizeUnits, &target->sizeUnits, &inner) || inner) {
    lower::ReportCallee(err, inner, reporter, 4, "eant_CharStrCopy for sizeUnits");
    return nullptr;
  }
  // Everything but the texts, the flags and singleColumnName, which the target keeps.
  Eant_Legend kept = *source;
  // kept starts as a flat copy of the source, so its text fields still point at the source's
  // characters. The target's own fields, by now holding the copies, are put back before kept is
  // assigned; without that the copies would be lost and the source's texts shared.
  kept.flags = target->flags;
  kept.singleColumnName = target->singleColumnName;
  kept.title = target->title;
  kept.sizeUnits = target->sizeUnits;
  *target = kept;
  // From here the caller owns the record; without the release it would be freed on return.
  made.release();
  return target;
} TAVIRON_GUARD(err, nullptr)

void eant_LegendPrint(const Eant_Legend *legend, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!legend) return lower::Report(err, "eant_LegendPrint", 1, "Invalid input Eant_Legend");
  // The cast is needed because %ld reads a long, which is wider than int32_t on some platforms.
  const auto number = [](const char *name, int32_t value) { efio_Printf("%s - %ld\n", name, static_cast<long>(value)); };
  const auto gap = [](const char *name, double value) { efio_Printf("%s - %lg\n", name, value); };
  // Just the value 1 prints as "true"; 0, 2 and -1 all print as "false".
  const auto flag = [](const char *name, int32_t value) { efio_Printf("%s - %s\n", name, value == 1 ? "true" : "false"); };
  efio_Printf("Legend info:\n");
  number("frameID", legend->frameID);
  number("titleTextStyle", legend->titleTextStyle);
  number("columnnameTextStyle", legend->columnnameTextStyle);
  number("descriptorTextStyle", legend->descriptorTextStyle);
  number("neatLineStyle", legend->neatLineStyle);
  // An unset text gives no line at all, and the test of data keeps a null pointer away from %s.
  if (legend->title.count > 0 && legend->title.data) efio_Printf("title - %s\n", legend->title.data);
  constexpr const char *kTitleAlignments[] = {"left", "center", "right"};
  // The setter stores any number, so the value is checked before it indexes the three names;
  // outside 0 to 2 the line is left out.
  if (legend->titleAlignment >= 0 && legend->titleAlignment <= 2)
    efio_Printf("titleAlignment - %s\n", kTitleAlignments[legend->titleAlignment]);
  flag("neatlineFlag", legend->neatlineFlag);
  gap("titleNeatlineGap", legend->titleNeatlineGap);
  gap("titleRowGap", legend->titleRowGap);
  gap("columnnameEntryGap", legend->columnnameEntryGap);
  flag("multiColumnFlag", legend->multiColumnFlag);
  number("numEntriesPerCol", legend->numEntriesPerCol);
  gap("entryGap", legend->entryGap);
  gap("entryColumnGap", legend->entryColumnGap);
  flag("leftColorPatch", legend->leftColorPatch);
  flag("rightColorPatch", legend->rightColorPatch);
  // The patch alignment runs on into the next field's line.
  constexpr const char *kPatchAlignments[] = {"top ", "center ", "bottom "};
  // With alignment 1 and a patchWidth of 2.5 the output is the single line "text2patchAlignment -
  // center patchWidth - 2.5"; the trailing blank in each name separates the two.
  if (legend->text2patchAlignment >= 0 && legend->text2patchAlignment <= 2)
    efio_Printf("text2patchAlignment - %s", kPatchAlignments[legend->text2patchAlignment]);
  gap("patchWidth", legend->patchWidth);
  gap("patchHeight", legend->patchHeight);
  flag("patchOutline", legend->patchOutline);
  flag("otherPatchOutline", legend->otherPatchOutline);
  gap("patchTextGap", legend->patchTextGap);
  flag("textStackFlag", legend->textStackFlag);
  gap("textGap", legend->textGap);
  // The record's flags and singleColumnName are not part of the printout.
  if (legend->sizeUnits.count > 0 && legend->sizeUnits.data) efio_Printf("sizeUnits - %s\n", legend->sizeUnits.data);
} TAVIRON_GUARD_VOID(err)

void eant_LegendWrite(Eant_FileIO *fileIO, const Eant_Legend *legend, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_LegendWrite";
  lower::Clear(err);
  // CheckFileIO is given err to report on itself, so a null result needs nothing more here than to
  // stop before anything is written.
  Eant_InitData *data = CheckFileIO(fileIO, reporter, err);
  if (!data) return;
  if (!legend) return lower::Report(err, reporter, 4, "Invalid input legend");
  lower::CalleeReport inner;
  // The design must be in the file's dictionary for a later read to find it by name. The newest
  // design, kLegend4, is used for every write, with no look at the annotation version.
  const Emif_Design *design = eant_PutDesignInDictionary(data, kLegend4.name, fileIO->file->dictionary, &inner);
  if (!design || inner)
    return lower::ReportCallee(err, inner, reporter, 5, "eant_PutDesignInDictionary for Eant_Legend");
  // No path is given, just the relation EHFA_CHILD, so the entry that is current in the file
  // decides the parent: the group's entry has to be current at this point. The record is handed
  // over as it lies in memory, so the members of Eant_Legend and kLegend4 must agree.
  if (!ehfa_ObjectWrite(fileIO->file, nullptr, kNode, kLegend4.name, EHFA_CHILD, legend, design, &inner) || inner)
    lower::ReportCallee(err, inner, reporter, 6, "ehfa_ObjectWrite");
} TAVIRON_GUARD_VOID(err)

// The node is decoded into an entry of the version's design and taken into the record only once it
// was read whole: a failed read leaves a given record as it was.
Eant_Legend *eant_LegendRead(Eant_FileIO *fileIO, Eant_Legend *legend, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_LegendRead";
  lower::Clear(err);
  // A failure here returns null even if a record was given. The later failures return the given
  // record, or null when there was none, so a caller with its own record must look at err and not
  // at the result.
  Eant_InitData *data = CheckFileIO(fileIO, reporter, err);
  if (!data) return nullptr;
  lower::CalleeReport inner;
  // Owns the record only when it is made here, so testing made tells the two cases apart in the
  // failure returns below and frees the new record on those paths.
  lower::Owned<Eant_Legend, eant_LegendFree> made;
  if (!legend) {
    made.reset(legend = eant_LegendCreate(&inner));
    if (!legend) {
      lower::ReportCallee(err, inner, reporter, 4, "eant_LegendCreate");
      return nullptr;
    }
  }
  const int32_t version = fileIO->annotationVersion;
  // This must come before FormOf, which would map an unknown version to one of the three designs
  // without complaint.
  if (!KnownVersion(version, reporter, 11, err)) return made ? nullptr : legend;
  const StoredForm &form = FormOf(version);
  // Without a dictionary the search is skipped and design stays null, so a missing dictionary and
  // a missing design are reported with the same code.
  const Emif_Design *design =
      data->dictionary ? emif_FindDesignByName(data->dictionary, form.design.name, &inner) : nullptr;
  if (!design) {
    lower::ReportCallee(err, inner, reporter, form.findCode, "emif_FindDesignByName");
    return made ? nullptr : legend;
  }
  // With versionFlags equal to 1 the node is taken as the one following the current entry,
  // otherwise as its child.
  const int32_t position = fileIO->versionFlags == 1 ? EHFA_FOLLOWING : EHFA_CHILD_OF;
  // One buffer serves all three designs and is sized for kLegend4, so an older design must not be
  // larger than that.
  record::Entry<kLegend4.size> stored;
  if (!ehfa_ObjectRead(fileIO->file, nullptr, form.design.name, position, stored.Data(), design, &inner) || inner) {
    // A read that broke off may already have allocated texts in the entry; they are released here
    // because the record will not take them over.
    record::FreeContents(form.design, stored.Data());
    lower::ReportCallee(err, inner, reporter, form.readCode, "ehfa_ObjectRead for child");
    return made ? nullptr : legend;
  }
  // Saved before TakeVersion writes into the record, since the older designs need the former
  // values back.
  const uint32_t flags = legend->flags;
  const int32_t singleColumnName = legend->singleColumnName;
  // The record's old texts are freed only now that the read has succeeded, and before the stored
  // ones replace them. The entry's contents are not freed on this path, because they pass to the
  // record.
  eant_CharStrFree(&legend->title);
  eant_CharStrFree(&legend->sizeUnits);
  record::TakeVersion(form.design, stored.Data(), legend);
  // In kLegend4 all these fields are stored, so nothing is patched up for it.
  if (&form.design != &kLegend4) {
    // The older designs: the record keeps its singleColumnName (and, before the flags were stored,
    // its flags; "Legend2" clears them), and the other patches share the patches' outline.
    legend->flags = &form.design == &kLegend ? flags : 0;
    legend->singleColumnName = singleColumnName;
    legend->otherPatchOutline = legend->patchOutline;
  }
  made.release();
  return legend;
} TAVIRON_GUARD(err, nullptr)

// ---- The group record ----

Eant_Group *eant_LegendGroupCreate(Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // __func__ is passed on so that the shared code reports under the name of the exported function;
  // the other wrappers below do the same.
  return Group::NewGroup(__func__, err);
} TAVIRON_GUARD(err, nullptr)

void eant_LegendGroupFree(Eant_Group **group) try {
  // There is no report to clear here: the free functions take no err, and their guard is the quiet
  // one.
  Group::FreeGroup(group);
} TAVIRON_GUARD_QUIET_VOID

void eant_LegendGroupWrite(Eant_FileIO *fileIO, const Eant_Group *group, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  Group::WriteGroup(__func__, fileIO, group, err);
} TAVIRON_GUARD_VOID(err)

void eant_LegendGroupRead(Eant_FileIO *fileIO, Eant_Group *group, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  Group::ReadGroup(__func__, fileIO, group, err);
} TAVIRON_GUARD_VOID(err)

Eant_Group *eant_LegendGroupCopy(const Eant_Group *source, Eant_Group *target, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  return Group::CopyGroup(__func__, source, target, err);
} TAVIRON_GUARD(err, nullptr)

void eant_LegendGroupPrint(const Eant_Group *group, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  Group::PrintGroup(__func__, group, err);
} TAVIRON_GUARD_VOID(err)

// ---- The element ----

Eant_Element *eant_LegendGroupElementCreate(Eant_AnnotationInfo *info, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  return Group::NewElement(__func__, info, err);
} TAVIRON_GUARD(err, nullptr)

void eant_LegendGroupElementFree(Eant_Element **element) try {
  Group::FreeElement(element);
} TAVIRON_GUARD_QUIET_VOID

// The legend's table is installed before its group is read, so that an element given up after a
// failed read frees the group it holds.
const Eant_ElementFunctions *eant_LegendGroupElementRead(Eant_FileIO *fileIO, Eant_Element *element,
                                                         Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // The table is returned only for a complete read; null tells the caller that it failed, with the
  // reason in err.
  return Group::ReadElement(__func__, fileIO, element, err) ? LegendTraits::Table() : nullptr;
} TAVIRON_GUARD(err, nullptr)

// The element's entry, "Group Info" with "Legend Info" below it, then the entries after "Group
// Info"; the element's entry is current after.
void eant_LegendGroupElementWrite(Eant_FileIO *fileIO, const char *nodePath, int32_t position, Eant_Element *element,
                                  Eerr_ErrorReport **err) try {
  lower::Clear(err);
  Group::WriteElement(__func__, fileIO, nodePath, position, element, err);
} TAVIRON_GUARD_VOID(err)

Eant_Element *eant_LegendGroupElementCopy(Eant_Element *source, Eant_Element *target, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  return Group::CopyElement(__func__, source, target, err);
} TAVIRON_GUARD(err, nullptr)

void eant_LegendGroupElementReplaceValues(Eant_Element *source, Eant_Element *target, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  Group::ReplaceValues(__func__, source, target, err);
} TAVIRON_GUARD_VOID(err)

void eant_LegendGroupElementPrint(Eant_Element *element, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  Group::PrintElement(__func__, element, err);
} TAVIRON_GUARD_VOID(err)

Eant_Element *eant_LegendGroupElementSetValues(Eant_AnnotationInfo *info, Eant_Element *element,
                                               Eant_CoordSysConversion *conversion, Eerr_ErrorReport **err,
                                               ...) try {
  static const char *reporter = "eant_LegendGroupElementSetValues";
  lower::Clear(err);
  lower::CalleeReport inner;
  lower::Owned<Eant_Element, eant_LegendGroupElementFree> made; // freed on a failure
  if (!element) {
    made.reset(element = eant_LegendGroupElementCreate(info, &inner));
    if (!element) {
      lower::ReportCallee(err, inner, reporter, 1, "eant_LegendGroupElementCreate");
      return nullptr;
    }
  }
  if (!Group::Check(reporter, element, err)) {
    // (a given element that is no legend is refused untouched; one made here is a legend)
    return element;
  }
  // Set by the keywords that change the units or the children and passed on to FinishSetValues.
  // The legend's own parameters leave it false.
  bool moved = false;
  va_list ap;
  va_start(ap, err);
  // The handler is called with a keyword and its values and returns whether it could be applied.
  // Code 36 belongs to the reading of the list itself, and the result goes to FinishSetValues as
  // ended.
  const bool ended = lower::ReadKeywords(kKeywordList, ap, reporter, 36, err, [&](int32_t key, const lower::KeywordValues &v) {
    // Passes the callee's report on under the given code and returns false, so that a case can end
    // with "return !inner || fail(...)": true when inner is empty, false with a report otherwise.
    const auto fail = [&](int32_t code, const char *callee) {
      lower::ReportCallee(err, inner, reporter, code, callee);
      return false;
    };
    switch (key) {
    case EANT_ELEMKEY_NAME:
      eant_ElementSetName(element, v.Pointer<const char>(0), &inner);
      return !inner || fail(3, "eant_ElementNameSet");
    case EANT_ELEMKEY_SCALEUNITS:
    // Both keywords carry two values, an integer and a string, and differ just in the element's
    // member they set and in their report codes, 7 and 8.
    case EANT_ELEMKEY_POSITIONUNITS: {
      const bool scale = key == EANT_ELEMKEY_SCALEUNITS;
      // A reference to the element's own pointer, so the assignment below changes the element.
      Eant_CoordDefinition *&units = scale ? element->scaleUnits : element->positionUnits;
      Eant_CoordDefinition *set = eant_CoordDefinitionSetValues(units, v.Int(0), v.Pointer<const char>(1), &inner);
      if (!set || inner)
        return fail(scale ? 7 : 8, scale ? "eant_CoordDefinitionSetValues for scaleUnits"
                                         : "eant_CoordDefinitionSetValues for positionUnits");
      // Stored only after both failure signs are ruled out, so a failed call does not overwrite
      // the element's pointer.
      units = set;
      moved = true;
      return true;
    }
    case EANT_ELEMKEY_CHILDREN:
      // This helper reports on err directly, with the code 9 it is given, so fail is not used.
      if (!element::ApplyChildrenKeyword(reporter, 9, element, v, err)) return false;
      moved = true;
      return true;
    default:
      break;
    }
    // For EANT_ELEMKEY_LEGENDTITLEROWGAP followed by 0.5 the row with code 19 is found and its
    // setter called with 0.5; a failure is reported with 19. The caller must write such a value as
    // a double: an int 1 in place of 1.0 is undefined behaviour in a variable argument list.
    if (const ParameterKeyword *parameter = FindParameter(key)) {
      parameter->apply(element, v, &inner);
      // The setters return nothing, so inner is the one sign of failure; each of them clears it on
      // entry.
      return !inner || fail(parameter->reportCode, parameter->setter);
    }
    // Required by the shared helper's signature; the legend looks at neither afterwards, and the
    // returned value alone decides.
    bool handled = false, unused = false;
    return element::ApplyCommonKeyword(reporter, element, key, v, handled, unused, err);
  });
  // Reached after a failed keyword too, since the handler returns false and does not leave this
  // function.
  va_end(ap);
  // Runs whether or not all keywords were applied. If it fails, an element made here is freed and
  // null returned; a given element is returned with the keywords before the failure still applied,
  // and err tells the caller.
  if (!element::FinishSetValues(reporter, info, element, conversion, ended, moved, 37, err) && made) return nullptr;
  made.release();
  return element;
} TAVIRON_GUARD(err, nullptr)

// ---- The setters ----

void eant_LegendGroupElementSetFrameID(Eant_Element *element, int32_t frameID, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // The number is stored without checking that such a frame exists. In an extern "C" function
  // __func__ is the plain function name, the same text that the keyword table has for this setter.
  SetField(__func__, element, &Eant_Legend::frameID, frameID, err);
} TAVIRON_GUARD_VOID(err)

void eant_LegendGroupElementSetTitleTextStyle(Eant_Element *element, int32_t style, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // A style number, kept as it is given; LegendKind::CopyStyle deals with it when the element
  // moves to another style library.
  SetField(__func__, element, &Eant_Legend::titleTextStyle, style, err);
} TAVIRON_GUARD_VOID(err)

void eant_LegendGroupElementSetColumnnameTextStyle(Eant_Element *element, int32_t style, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  SetField(__func__, element, &Eant_Legend::columnnameTextStyle, style, err);
} TAVIRON_GUARD_VOID(err)

void eant_LegendGroupElementSetDescriptorTextStyle(Eant_Element *element, int32_t style, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  SetField(__func__, element, &Eant_Legend::descriptorTextStyle, style, err);
} TAVIRON_GUARD_VOID(err)

void eant_LegendGroupElementSetNeatLineStyle(Eant_Element *element, int32_t style, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  SetField(__func__, element, &Eant_Legend::neatLineStyle, style, err);
} TAVIRON_GUARD_VOID(err)

void eant_LegendGroupElementSetTitle(Eant_Element *element, const char *title, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // Goes through SetText because the record owns its title and frees it in eant_LegendFree.
  SetText(__func__, element, &Eant_Legend::title, title, err);
} TAVIRON_GUARD_VOID(err)

void eant_LegendGroupElementSetTitleAlignment(Eant_Element *element, int32_t alignment, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // Any number is accepted; eant_LegendPrint has names for 0 to 2 and leaves out the line for
  // others.
  SetField(__func__, element, &Eant_Legend::titleAlignment, alignment, err);
} TAVIRON_GUARD_VOID(err)

void eant_LegendGroupElementSetNeatlineFlag(Eant_Element *element, int32_t flag, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // The number is kept as given and not reduced to 0 or 1; eant_LegendPrint shows 1 alone as
  // "true". The other flag setters do the same.
  SetField(__func__, element, &Eant_Legend::neatlineFlag, flag, err);
} TAVIRON_GUARD_VOID(err)

void eant_LegendGroupElementSetTitleNeatlineGap(Eant_Element *element, double gap, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // Negative gaps are not refused, here or in the other gap setters.
  SetField(__func__, element, &Eant_Legend::titleNeatlineGap, gap, err);
} TAVIRON_GUARD_VOID(err)

void eant_LegendGroupElementSetTitleRowGap(Eant_Element *element, double gap, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  SetField(__func__, element, &Eant_Legend::titleRowGap, gap, err);
} TAVIRON_GUARD_VOID(err)

void eant_LegendGroupElementSetColumnnameEntryGap(Eant_Element *element, double gap, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  SetField(__func__, element, &Eant_Legend::columnnameEntryGap, gap, err);
} TAVIRON_GUARD_VOID(err)

void eant_LegendGroupElementSetMultiColumnFlag(Eant_Element *element, int32_t flag, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  SetField(__func__, element, &Eant_Legend::multiColumnFlag, flag, err);
} TAVIRON_GUARD_VOID(err)

void eant_LegendGroupElementSetNumEntriesPerCol(Eant_Element *element, int32_t count, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // Zero and negative counts are stored too, so code that divides by this field has to check it.
  SetField(__func__, element, &Eant_Legend::numEntriesPerCol, count, err);
} TAVIRON_GUARD_VOID(err)

void eant_LegendGroupElementSetEntryGap(Eant_Element *element, double gap, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  SetField(__func__, element, &Eant_Legend::entryGap, gap, err);
} TAVIRON_GUARD_VOID(err)

void eant_LegendGroupElementSetEntryColumnGap(Eant_Element *element, double gap, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  SetField(__func__, element, &Eant_Legend::entryColumnGap, gap, err);
} TAVIRON_GUARD_VOID(err)

void eant_LegendGroupElementSetLeftColorPatch(Eant_Element *element, int32_t flag, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  SetField(__func__, element, &Eant_Legend::leftColorPatch, flag, err);
} TAVIRON_GUARD_VOID(err)

void eant_LegendGroupElementSetRightColorPatch(Eant_Element *element, int32_t flag, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  SetField(__func__, element, &Eant_Legend::rightColorPatch, flag, err);
} TAVIRON_GUARD_VOID(err)

void eant_LegendGroupElementSetText2PatchAlignment(Eant_Element *element, int32_t alignment,
                                                   Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // Not limited to the three alignments that eant_LegendPrint can name.
  SetField(__func__, element, &Eant_Legend::text2patchAlignment, alignment, err);
} TAVIRON_GUARD_VOID(err)

void eant_LegendGroupElementSetPatchWidth(Eant_Element *element, double width, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  SetField(__func__, element, &Eant_Legend::patchWidth, width, err);
} TAVIRON_GUARD_VOID(err)

void eant_LegendGroupElementSetPatchHeight(Eant_Element *element, double height, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  SetField(__func__, element, &Eant_Legend::patchHeight, height, err);
} TAVIRON_GUARD_VOID(err)

void eant_LegendGroupElementSetPatchOutline(Eant_Element *element, int32_t flag, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // Leaves otherPatchOutline alone. The two are tied together just when an older design is read;
  // here each has its own setter and keyword.
  SetField(__func__, element, &Eant_Legend::patchOutline, flag, err);
} TAVIRON_GUARD_VOID(err)

void eant_LegendGroupElementSetOtherPatchOutline(Eant_Element *element, int32_t flag, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  SetField(__func__, element, &Eant_Legend::otherPatchOutline, flag, err);
} TAVIRON_GUARD_VOID(err)

void eant_LegendGroupElementSetPatchTextGap(Eant_Element *element, double gap, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  SetField(__func__, element, &Eant_Legend::patchTextGap, gap, err);
} TAVIRON_GUARD_VOID(err)

void eant_LegendGroupElementSetTextStackFlag(Eant_Element *element, int32_t flag, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  SetField(__func__, element, &Eant_Legend::textStackFlag, flag, err);
} TAVIRON_GUARD_VOID(err)

void eant_LegendGroupElementSetTextGap(Eant_Element *element, double gap, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  SetField(__func__, element, &Eant_Legend::textGap, gap, err);
} TAVIRON_GUARD_VOID(err)

void eant_LegendGroupElementSetSizeUnits(Eant_Element *element, const char *units, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // The text is not compared with any list of known units.
  SetText(__func__, element, &Eant_Legend::sizeUnits, units, err);
} TAVIRON_GUARD_VOID(err)

} // extern "C"
