// The parameter record of a scale bar and its list of units: create, copy, print, read, write and
// free. The stored record carries six switches for the standard units; the list in memory is the
// truth, and the switches are set from it on every write and it from them on every read.
#include <cstddef>
#include <string>

#include "eant_package_internal.h"
#include "eant_scalebar_internal.h"
#include "efio.h"
#include "ehfa.h"
#include "emsc.h"
#include "estr.h"
#include "internal.h"

namespace lower = taviron::lower;
namespace record = taviron::record;
using namespace taviron::eant;
using namespace taviron::eant::scalebar;

namespace {

// Only the writer uses this node name. The reader finds the entry by its design name and its
// position relative to the file's node.
constexpr const char *kNode = "ScaleBar Info";
constexpr const char *kInvalidList = "Invalid input Eant_ScaleBarUnitsList";

// Only the value 1 reads as true; 0, 2 or -1 print false. The line break is part of the text, so
// the formats that take it end in a bare %s.
const char *TrueFalse(int32_t value) { return value == 1 ? "true\n" : "false\n"; }

// Empties the entries of a list and keeps its array.
void EmptyEntries(Eant_ScaleBarUnitsList *list) {
  for (int32_t i = 0; i < list->count; ++i) {
    eant_CharStrFree(&list->data[i].unitName);
    eant_CharStrFree(&list->data[i].displayString);
    list->data[i].useUnits = 0;
  }
}

// The fixed values of the members the older stored forms lack (codes: the two texts).
bool FillOlderForm(Eant_ScaleBar *record, const char *reporter, int32_t code, Eerr_ErrorReport **err) {
  // Runs after the stored members have been taken over, and only for the two older forms. The
  // caller passes the code for the first text, and the second follows from it: 948 gives 963 for
  // the oldest form, 1034 gives 1049 for the second.
  lower::CalleeReport inner;
  if (!eant_CharStrCreate("inches", &record->maxLengthUnits, &inner)) {
    lower::ReportCallee(err, inner, reporter, code, "eant_CharStrCreate for maxLengthUnits");
    return false;
  }
  record->mapScale = 1.0;
  record->barRectHeight = 2.0;
  record->barMargin = 9.0;
  record->titleTextScale = 10.0;
  record->unitsTextScale = 8.0;
  record->textMargin = 4.0;
  record->red = record->green = record->blue = 0;
  if (!eant_CharStrCreate("points", &record->sizeUnits, &inner)) {
    lower::ReportCallee(err, inner, reporter, code + 15, "eant_CharStrCreate for sizeUnits");
    return false;
  }
  return true;
}

// The six standard units of the list follow the switches: an empty list is made of them; a list
// with entries gets the useUnits of those it holds set and the missing ones appended.
bool UnitsFromSwitches(Eant_ScaleBar *record, const char *reporter, Eerr_ErrorReport **err) {
  // Both tables run parallel to kStandardUnits and serve only the error report, so a change to the
  // order or number of the standard units has to be made here too.
  static constexpr int32_t kCodes[] = {1094, 1098, 1102, 1107, 1111, 1115};
  static constexpr const char *kNames[] = {"Kilometers", "Meters", "Miles", "Nautical Miles", "Feet", "Yards"};
  lower::CalleeReport inner;
  Eant_ScaleBarUnitsList &list = record->unitsList;
  // Noted before the list is created, because afterwards the count is 6 and the loop could no
  // longer tell a fresh list from one that came with entries.
  const bool empty = list.count <= 0;
  if (empty) {
    eant_ScaleBarUnitsListCreate(6, &list, &inner);
    if (inner) {
      lower::ReportCallee(err, inner, reporter, 1090, "eant_ScaleBarUnitsListCreate");
      return false;
    }
  }
  // In a fresh list unit i goes straight to entry i. Otherwise each unit is looked up by name: if
  // a list of two entries holds Feet and a name of the caller's own, Feet gets its switch in
  // place, the other entry is untouched, and the first missing unit goes to position 2.
  for (std::size_t i = 0; i < std::size(kStandardUnits); ++i) {
    const StandardUnit &unit = kStandardUnits[i];
    const int32_t use = record->*unit.flag;
    int32_t at = empty ? static_cast<int32_t>(i) : eant_ScaleBarUnitsListFindUnitsByName(&list, unit.unitName, nullptr);
    // A unit already in the list changes only in useUnits, so a display string the caller chose
    // for it survives the read.
    if (at >= 0 && !empty) {
      list.data[at].useUnits = use;
      continue;
    }
    // The position just past the end makes eant_ScaleBarUnitsListSetValues grow the list by one
    // entry.
    if (at < 0) at = list.count;
    eant_ScaleBarUnitsListSetValues(&list, at, unit.unitName, unit.displayString, use, &inner);
    if (inner) {
      const std::string callee = lower::Format("eant_ScaleBarUnitsListSetValues for %s", kNames[i]);
      lower::ReportCallee(err, inner, reporter, kCodes[i], callee.c_str());
      return false;
    }
  }
  return true;
}

// The checks of the reader (codes 840, 847, 858).
Eant_InitData *CheckReader(const Eant_FileIO *fileIO, const char *reporter, Eerr_ErrorReport **err) {
  // The order matters: each test makes sure of the pointer that the next one follows. A null
  // result means the error is already reported, so the caller just returns.
  if (!fileIO || !fileIO->file) {
    lower::Report(err, reporter, 840, "Invalid input fileIO");
    return nullptr;
  }
  if (!fileIO->file->init) {
    lower::Report(err, reporter, 847, "Toolkit has not been initialized");
    return nullptr;
  }
  Eant_InitData *data = PackageData(fileIO->file->init);
  if (!data) lower::Report(err, reporter, 858, "Annotation Package has not been initialized");
  return data;
}

// The stored form of a layer version and the codes of its reader.
struct StoredForm {
  // Points at the shared design object itself, not at a copy, because the reader compares this
  // address with that of kScaleBar3 to tell the current form from the older ones.
  const record::Design *design;
  int32_t findCode, readCode, textCode; // textCode: maxLengthUnits (sizeUnits is 15 further)
};
const StoredForm *FormOf(int32_t version) {
  // Versions 0 and 1 share the first form, 2 has its own, and 3 and 4 share the current one; -1 or
  // 5 gives null, which the reader reports as an invalid version. The current form has text code 0
  // because it never passes through FillOlderForm.
  static constexpr StoredForm kOld{&kScaleBar, 912, 921, 948}, kSecond{&kScaleBar2, 997, 1006, 1034},
      kCurrent{&kScaleBar3, 1065, 1074, 0};
  if (version < 0 || version > 4) return nullptr;
  return version < 2 ? &kOld : version == 2 ? &kSecond : &kCurrent;
}

} // namespace

extern "C" {

// ---- The record ----

Eant_ScaleBar *eant_ScaleBarCreate(Eerr_ErrorReport **err) try {
  lower::Clear(err);
  auto *record = lower::HeapNew<Eant_ScaleBar>();
  if (!record) {
    lower::Report(err, "eant_ScaleBarCreate", 232, "Error allocating ScaleBar");
    return nullptr;
  }
  // A new record carries -1 in both text styles, not 0. eant_ScaleBarPrint leaves out only a style
  // of 0, so it does show these.
  record->titleTextStyle = record->unitsTextStyle = -1;
  return record;
} TAVIRON_GUARD(err, nullptr)

Eant_ScaleBar *eant_ScaleBarCopy(const Eant_ScaleBar *source, Eant_ScaleBar *target, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_ScaleBarCopy";
  lower::Clear(err);
  if (!source) {
    lower::Report(err, reporter, 325, "Invalid input Eant_ScaleBar");
    return nullptr;
  }
  lower::CalleeReport inner;
  // Set only when the record is created here. It decides who owns the target on failure: a record
  // made here is freed again, one from the caller is not.
  Eant_ScaleBar *made = nullptr;
  if (!target && !(target = made = eant_ScaleBarCreate(&inner))) {
    lower::ReportCallee(err, inner, reporter, 333, "eant_ScaleBarCreate");
    return nullptr;
  }
  // After a failure the caller's own target comes back non-null and partly copied, with the report
  // set. Callers that pass a target must therefore look at the error, not at the returned pointer.
  const auto fail = [&](int32_t code, const char *callee) -> Eant_ScaleBar * {
    lower::ReportCallee(err, inner, reporter, code, callee);
    if (!made) return target;
    eant_ScaleBarFree(&made);
    return nullptr;
  };
  // Copying a record onto itself ends here, before any of its strings, its anchor or its list
  // could be replaced from themselves.
  if (source == target) return target;
  target->frameID = source->frameID;
  target->titleTextStyle = source->titleTextStyle;
  target->unitsTextStyle = source->unitsTextStyle;
  if (!eant_CharStrCopy(&source->title, &target->title, &inner)) return fail(352, "eant_CharStrCopy for title");
  target->rfFlag = source->rfFlag;
  if (!eant_CharStrCopy(&source->alignment, &target->alignment, &inner))
    return fail(365, "eant_CharStrCopy for alignment");
  for (const StandardUnit &unit : kStandardUnits) target->*unit.flag = source->*unit.flag;
  target->maxLength = source->maxLength;
  if (!eant_CharStrCopy(&source->maxLengthUnits, &target->maxLengthUnits, &inner))
    return fail(389, "eant_CharStrCopy for maxLengthUnits");
  // A source without an anchor must also clear the target's, or the copy would keep a position
  // that the source does not have.
  if (!source->upperLeft) {
    eevg_CoordFree(&target->upperLeft);
  } else {
    Eevg_Coord *anchor = eevg_CoordCopy(source->upperLeft, target->upperLeft, &inner);
    // The result is stored only once it is known to be non-null, so a failed copy does not
    // overwrite the target's pointer with null.
    if (!anchor) return fail(398, "eevg_CoordCopy");
    target->upperLeft = anchor;
  }
  target->mapScale = source->mapScale;
  target->barRectHeight = source->barRectHeight;
  target->barMargin = source->barMargin;
  target->titleTextScale = source->titleTextScale;
  target->unitsTextScale = source->unitsTextScale;
  target->textMargin = source->textMargin;
  if (!eant_CharStrCopy(&source->sizeUnits, &target->sizeUnits, &inner))
    return fail(420, "eant_CharStrCopy for sizeUnits");
  target->red = source->red;
  target->green = source->green;
  target->blue = source->blue;
  // The 1 asks for shrinking: a target list with more entries than the source is cut to the same
  // count, so no old units stay behind. The function returns nothing, so the inner report is the
  // only sign of failure.
  eant_ScaleBarUnitsListCopy(&source->unitsList, &target->unitsList, 1, &inner);
  if (inner) return fail(435, "eant_ScaleBarUnitsListCopy");
  return target;
} TAVIRON_GUARD(err, nullptr)

void eant_ScaleBarPrint(const Eant_ScaleBar *record, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_ScaleBarPrint";
  lower::Clear(err);
  if (!record) return lower::Report(err, reporter, 493, "Invalid input Eant_ScaleBar");
  efio_Printf("ScaleBar info:\n");
  // The frame and the two text styles are left out when 0, and texts and the anchor when absent;
  // the switches and the numbers are printed even when 0.
  if (record->frameID) efio_Printf("frameID - %ld\n", static_cast<long>(record->frameID));
  if (record->titleTextStyle) efio_Printf("titleTextStyle - %ld\n", static_cast<long>(record->titleTextStyle));
  if (record->unitsTextStyle) efio_Printf("unitsTextStyle - %ld\n", static_cast<long>(record->unitsTextStyle));
  if (Text(record->title)) efio_Printf("title - %s\n", Text(record->title));
  efio_Printf("rfFlag - %s", TrueFalse(record->rfFlag));
  if (Text(record->alignment)) efio_Printf("alignment - %s\n", Text(record->alignment));
  efio_Printf("kilometers - %s", TrueFalse(record->kilometers));
  efio_Printf("meters - %s", TrueFalse(record->meters));
  efio_Printf("miles - %s", TrueFalse(record->miles));
  efio_Printf("nauticalMiles - %s", TrueFalse(record->nauticalMiles));
  efio_Printf("feet - %s", TrueFalse(record->feet));
  efio_Printf("yards - %s", TrueFalse(record->yards));
  efio_Printf("maxLength - %lg\n", record->maxLength);
  if (Text(record->maxLengthUnits)) efio_Printf("maxLengthUnits - %s\n", Text(record->maxLengthUnits));
  if (record->upperLeft) efio_Printf("upperLeft - %lg, %lg\n", record->upperLeft->x, record->upperLeft->y);
  efio_Printf("mapScale - %lg\n", record->mapScale);
  efio_Printf("barRectHeight - %lg\n", record->barRectHeight);
  efio_Printf("barMargin - %lg\n", record->barMargin);
  efio_Printf("titleTextScale - %lg\n", record->titleTextScale);
  efio_Printf("unitsTextScale - %lg\n", record->unitsTextScale);
  efio_Printf("textMargin - %lg\n", record->textMargin);
  if (Text(record->sizeUnits)) efio_Printf("sizeUnits - %s\n", Text(record->sizeUnits));
  efio_Printf("red - %ld\n", static_cast<long>(record->red));
  efio_Printf("green - %ld\n", static_cast<long>(record->green));
  efio_Printf("blue - %ld\n", static_cast<long>(record->blue));
  lower::CalleeReport inner;
  // The switches above are printed as they stand in the record. They are not refreshed from the
  // list here, so the two can differ until the next write or read.
  eant_ScaleBarUnitsListPrint(&record->unitsList, &inner);
  if (inner) lower::ReportCallee(err, inner, reporter, 604, "eant_ScaleBarUnitsListPrint");
} TAVIRON_GUARD_VOID(err)

void eant_ScaleBarWrite(Eant_FileIO *fileIO, Eant_ScaleBar *record, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_ScaleBarWrite";
  lower::Clear(err);
  // The write changes the caller's record as well: its six switches are recomputed from the list
  // before the record is stored, which is why the record is not const.
  Eant_InitData *data = CheckFileIO(fileIO, reporter, err);
  if (!data) return;
  if (!record) return lower::Report(err, reporter, 4, "Invalid input scaleBar");
  const Eant_ScaleBarUnitsList &list = record->unitsList;
  // With no entries, or a count without an array, the switches are stored as the record holds
  // them. This lets a record that was filled only through its switches be written.
  if (list.count > 0 && list.data) {
    // All six are cleared first, so a standard unit missing from the list is stored as off. A list
    // with Meters at 1 and Feet at 0 gives meters 1 and the other five 0.
    for (const StandardUnit &unit : kStandardUnits) record->*unit.flag = 0;
    for (int32_t i = 0; i < list.count; ++i) {
      const char *name = Text(list.data[i].unitName);
      if (!name) continue;
      // A name outside the six matches no switch and sets nothing. If a standard name occurs
      // twice, the later entry decides.
      for (const StandardUnit &unit : kStandardUnits)
        if (estr_Eqic(name, unit.unitName)) record->*unit.flag = list.data[i].useUnits;
    }
  }
  lower::CalleeReport inner;
  // The design has to be in the file's own dictionary before an object of that type is written.
  // The newest form is used whatever annotationVersion says.
  const Emif_Design *design = eant_PutDesignInDictionary(data, kScaleBar3.name, fileIO->file->dictionary, &inner);
  if (!design || inner)
    return lower::ReportCallee(err, inner, reporter, 5, "eant_PutDesignInDictionary for ScaleBar3");
  if (!ehfa_ObjectWrite(fileIO->file, nullptr, kNode, kScaleBar3.name, EHFA_CHILD, record, design, &inner) || inner)
    lower::ReportCallee(err, inner, reporter, 6, "ehfa_ObjectWrite");
} TAVIRON_GUARD_VOID(err)

Eant_ScaleBar *eant_ScaleBarRead(Eant_FileIO *fileIO, Eant_ScaleBar *record, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_ScaleBarRead";
  lower::Clear(err);
  Eant_InitData *data = CheckReader(fileIO, reporter, err);
  // CheckReader has already filled the report.
  if (!data) return nullptr;
  lower::CalleeReport inner;
  Eant_ScaleBar *made = nullptr;
  if (!record && !(record = made = eant_ScaleBarCreate(&inner))) {
    lower::ReportCallee(err, inner, reporter, 869, "eant_ScaleBarCreate");
    return nullptr;
  }
  // Follows the same ownership rule as eant_ScaleBarCopy: a record made here is freed, while the
  // caller's is handed back in whatever state it has reached, with the report set.
  const auto fail = [&]() -> Eant_ScaleBar * {
    if (!made) return record;
    eant_ScaleBarFree(&made);
    return nullptr;
  };
  const StoredForm *form = FormOf(fileIO->annotationVersion);
  if (!form) {
    lower::Report(err, reporter, 1078, "Invalid annotation layer version number %ld",
                  static_cast<long>(fileIO->annotationVersion));
    return fail();
  }
  const record::Design &design = *form->design;
  // The design comes from the package's dictionary, under the name that belongs to the layer's
  // version. Without a dictionary the lookup is skipped and counts as not found.
  const Emif_Design *found = data->dictionary ? emif_FindDesignByName(data->dictionary, design.name, &inner) : nullptr;
  if (!found || inner) {
    lower::ReportCallee(err, inner, reporter, form->findCode, "emif_FindDesignByName");
    return fail();
  }
  // Tells ehfa_ObjectRead where to look from the file's node: among the nodes following it when
  // versionFlags is 1, otherwise among its children.
  const int32_t position = fileIO->versionFlags == 1 ? EHFA_FOLLOWING : EHFA_CHILD_OF;
  // Sized for the newest form. Each version adds items to the one before, so the buffer also has
  // room for the older forms.
  record::Entry<kScaleBar3.size> stored;
  if (!ehfa_ObjectRead(fileIO->file, nullptr, design.name, position, stored.Data(), found, &inner) || inner) {
    // A read that fails midway may already have filled some members, so what they hold is released
    // here before the buffer goes away.
    record::FreeContents(design, stored.Data());
    lower::ReportCallee(err, inner, reporter, form->readCode, "ehfa_ObjectRead for child");
    return fail();
  }
  // What the entry stores replaces the record's own.
  eant_CharStrFree(&record->title);
  eant_CharStrFree(&record->alignment);
  // Only the current form brings its own values for these three members. For an older form the two
  // texts are left to FillOlderForm, which creates them anew.
  if (&design == &kScaleBar3) {
    eant_CharStrFree(&record->maxLengthUnits);
    eant_CharStrFree(&record->sizeUnits);
    eevg_CoordFree(&record->upperLeft);
  }
  record::TakeVersion(design, stored.Data(), record);
  // Both steps need the stored members in place: the first adds what an older form lacks, the
  // second turns the switches just read into list entries. Running the second before TakeVersion
  // would build the list from the record's previous switches.
  if (&design != &kScaleBar3 && !FillOlderForm(record, reporter, form->textCode, err)) return fail();
  if (!UnitsFromSwitches(record, reporter, err)) return fail();
  return record;
} TAVIRON_GUARD(err, nullptr)

void eant_ScaleBarFree(Eant_ScaleBar **record) try {
  if (!record || !*record) return;
  // The newest design includes the items of the earlier ones, so it serves for a record read from
  // any version. The list of units is freed by its own call, and before the record, because it is
  // embedded in it.
  record::FreeContents(kScaleBar3, *record);
  eant_ScaleBarUnitsListFree(&(*record)->unitsList);
  emsc_HeapFree(*record);
  *record = nullptr;
} TAVIRON_GUARD_QUIET_VOID

// ---- Units ----

Eant_ScaleBarUnits *eant_ScaleBarUnitsCreate(Eerr_ErrorReport **err) try {
  lower::Clear(err);
  auto *unit = lower::HeapNew<Eant_ScaleBarUnits>();
  if (!unit) lower::Report(err, "eant_ScaleBarUnitsCreate", 7007, "Error allocating scaleBarUnits");
  return unit;
} TAVIRON_GUARD(err, nullptr)

Eant_ScaleBarUnits *eant_ScaleBarUnitsCopy(const Eant_ScaleBarUnits *source, Eant_ScaleBarUnits *target,
                                           Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_ScaleBarUnitsCopy";
  lower::Clear(err);
  // Unlike eant_ScaleBarCopy, a null source gives back the target it was passed, so a non-null
  // result alone does not mean success.
  if (!source) {
    lower::Report(err, reporter, 7070, "Invalid input Eant_ScaleBarUnits");
    return target;
  }
  lower::CalleeReport inner;
  Eant_ScaleBarUnits *made = nullptr;
  if (!target && !(target = made = eant_ScaleBarUnitsCreate(&inner))) {
    lower::ReportCallee(err, inner, reporter, 7078, "eant_ScaleBarUnitsCreate");
    return nullptr;
  }
  if (source == target) return target;
  // The second text is tried only if the first was copied. The switch is copied last, so after a
  // failure the caller's entry still has its old useUnits, possibly beside a new name.
  const char *failed = nullptr;
  int32_t code = 0;
  if (!eant_CharStrCopy(&source->unitName, &target->unitName, &inner))
    failed = "eant_CharStrCopy for unitName", code = 7087;
  else if (!eant_CharStrCopy(&source->displayString, &target->displayString, &inner))
    failed = "eant_CharStrCopy for displayString", code = 7095;
  if (failed) {
    lower::ReportCallee(err, inner, reporter, code, failed);
    if (!made) return target;
    eant_ScaleBarUnitsFree(&made);
    return nullptr;
  }
  target->useUnits = source->useUnits;
  return target;
} TAVIRON_GUARD(err, nullptr)

void eant_ScaleBarUnitsPrint(const Eant_ScaleBarUnits *unit, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  efio_Printf("scaleBarUnits:\n");
  // A null unit prints the heading alone and is not an error.
  if (!unit) return;
  if (Text(unit->unitName)) efio_Printf("   unitName - %s\n", Text(unit->unitName));
  else efio_Printf("   unitName - NULL\n");
  if (Text(unit->displayString)) efio_Printf("   displayString - %s\n", Text(unit->displayString));
  else efio_Printf("   displayString - NULL\n");
  efio_Printf("   useUnits - %s", TrueFalse(unit->useUnits));
} TAVIRON_GUARD_VOID(err)

void eant_ScaleBarUnitsFree(Eant_ScaleBarUnits **unit) try {
  if (!unit || !*unit) return;
  eant_CharStrFree(&(*unit)->unitName);
  eant_CharStrFree(&(*unit)->displayString);
  emsc_HeapFree(*unit);
  *unit = nullptr;
} TAVIRON_GUARD_QUIET_VOID

Emif_Design *eant_ScaleBarUnitsDesignDefine(Emif_Dictionary *dictionary, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  lower::CalleeReport inner;
  // Describes a single unit entry by its item table kUnits and adds that design to the given
  // dictionary.
  Emif_Design *design = record::Define(kUnits, dictionary, &inner);
  if (!design || inner) {
    lower::ReportCallee(err, inner, "eant_ScaleBarUnitsDesignDefine", 7239, "emif_DefineObject");
    return nullptr;
  }
  return design;
} TAVIRON_GUARD(err, nullptr)

// ---- Lists of units ----

void eant_ScaleBarUnitsListCreate(int32_t count, Eant_ScaleBarUnitsList *list, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_ScaleBarUnitsListCreate";
  lower::Clear(err);
  if (!list) return lower::Report(err, reporter, 7360, "%s", kInvalidList);
  if (count < 0) return lower::Report(err, reporter, 7393, "Count is less than 0");
  // Asking for 0 entries is valid and is the same as freeing the list.
  if (count == 0) return eant_ScaleBarUnitsListFree(list);
  // The array is reused when the count already matches: a list of 6 asked for 6 keeps its array,
  // asked for 7 gets a new one. Either way the former entries are lost. The count is set only
  // after the allocation, so a failure leaves an empty list, not a count without an array.
  if (!list->data || list->count != count) {
    eant_ScaleBarUnitsListFree(list);
    list->data = lower::HeapNewArray<Eant_ScaleBarUnits>(count);
    if (!list->data) return lower::Report(err, reporter, 7366, "Error allocating unitsList->data");
    list->count = count;
  }
  EmptyEntries(list);
} TAVIRON_GUARD_VOID(err)

void eant_ScaleBarUnitsListCopy(const Eant_ScaleBarUnitsList *source, Eant_ScaleBarUnitsList *target,
                                int32_t shrink, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_ScaleBarUnitsListCopy";
  lower::Clear(err);
  if (!source) return lower::Report(err, reporter, 7454, "%s", kInvalidList);
  if (!target) return lower::Report(err, reporter, 7460, "Invalid output Eant_ScaleBarUnitsList");
  if (source == target) return;
  // A count without an array is treated as an empty source, so the loop below never follows a null
  // pointer.
  const int32_t count = source->data ? source->count : 0;
  lower::CalleeReport inner;
  // A target whose count names entries without their array gets a new array.
  if (!target->data || target->count < count || (target->count > count && shrink)) {
    eant_ScaleBarUnitsListCreate(count, target, &inner);
    if (inner) return lower::ReportCallee(err, inner, reporter, 7475, "eant_ScaleBarUnitsListCreate");
  }
  for (int32_t i = 0; i < count; ++i) {
    // The inner report has to be tested too, because the copy returns the caller's target even
    // when it fails. Entries copied before the failure stay in the target.
    if (!eant_ScaleBarUnitsCopy(&source->data[i], &target->data[i], &inner) || inner)
      return lower::ReportCallee(err, inner, reporter, 7485, "eant_ScaleBarUnitsCopy");
  }
} TAVIRON_GUARD_VOID(err)

void eant_ScaleBarUnitsListPrint(const Eant_ScaleBarUnitsList *list, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  efio_Printf("ScaleBarUnitsList:\n");
  if (!list || !list->data) return;
  lower::CalleeReport inner;
  for (int32_t i = 0; i < list->count; ++i) {
    eant_ScaleBarUnitsPrint(&list->data[i], &inner);
    if (inner) return lower::ReportCallee(err, inner, "eant_ScaleBarUnitsListPrint", 7549, "eant_ScaleBarUnitsPrint");
  }
} TAVIRON_GUARD_VOID(err)

void eant_ScaleBarUnitsListSetValues(Eant_ScaleBarUnitsList *list, int32_t position, const char *unitName,
                                     const char *displayString, int32_t useUnits, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_ScaleBarUnitsListSetValues";
  lower::Clear(err);
  if (!list) return lower::Report(err, reporter, 7606, "%s", kInvalidList);
  // INT32_MAX is refused because the list would need position + 1 entries, which does not fit in
  // the count.
  if (position < 0 || position == INT32_MAX) return lower::Report(err, reporter, 7612, "Invalid input position");
  lower::CalleeReport inner;
  // Any position from 0 up is valid, and the list grows to reach it. Setting position 5 in a list
  // of 2 also creates entries 2 to 4, which stay empty.
  if (!list->data) {
    list->count = 0;
    eant_ScaleBarUnitsListCreate(position + 1, list, &inner);
    if (inner) return lower::ReportCallee(err, inner, reporter, 7623, "eant_ScaleBarUnitsListCreate");
  } else if (list->count <= position) {
    // New entries come zeroed: empty strings, useUnits 0.
    if (!lower::Grow(list->data, list->count, static_cast<int64_t>(position) + 1, sizeof(Eant_ScaleBarUnits),
                     {1, INT32_MAX, true}))
      return lower::Report(err, reporter, 7633, "Error reallocating unitsList->data");
  }
  // Taken only after the growth, since growing may move the array. If a text cannot be created
  // below, the list keeps its new length and useUnits is not set.
  Eant_ScaleBarUnits &entry = list->data[position];
  if (!eant_CharStrCreate(unitName, &entry.unitName, &inner))
    return lower::ReportCallee(err, inner, reporter, 7657, "eant_CharStrCreate for unitName");
  if (!eant_CharStrCreate(displayString, &entry.displayString, &inner))
    return lower::ReportCallee(err, inner, reporter, 7660, "eant_CharStrCreate for displayString");
  entry.useUnits = useUnits;
} TAVIRON_GUARD_VOID(err)

int32_t eant_ScaleBarUnitsListFindUnitsByName(const Eant_ScaleBarUnitsList *list, const char *name,
                                              Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!list) {
    lower::Report(err, "eant_ScaleBarUnitsListFindUnitsByName", 7717, "%s", kInvalidList);
    return -1;
  }
  // A null name or a list without an array is simply not found and gives no report; only a null
  // list is an error. Both give -1.
  if (!name || !list->data) return -1;
  // The first match wins when a name occurs twice, and entries without a name are skipped.
  for (int32_t i = 0; i < list->count; ++i) {
    const char *unit = Text(list->data[i].unitName);
    if (unit && estr_Eqic(unit, name)) return i;
  }
  return -1;
} TAVIRON_GUARD(err, -1)

void eant_ScaleBarUnitsListFree(Eant_ScaleBarUnitsList *list) try {
  if (!list) return;
  if (list->data) {
    // The texts must go first, because the array holds the only pointers to them here. The list
    // structure itself stays with its owner, and the reset below lets it be filled or freed again.
    EmptyEntries(list);
    emsc_HeapFree(list->data);
  }
  list->data = nullptr;
  list->count = 0;
} TAVIRON_GUARD_QUIET_VOID

} // extern "C"
