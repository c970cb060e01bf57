// Style references: a numbered style, colour or symbol of a library, possibly in another file.
// The record is described once (kStyle); its design, free and print follow from the table.
#include "eant_designs_internal.h"
#include "internal.h"
#include "eant_package_internal.h"
#include "emsc.h"

namespace lower = taviron::lower;
namespace record = taviron::record;
using taviron::eant::kStyle;

extern "C" {

Eant_Style *eant_StyleCreate(Eerr_ErrorReport **err) try {
  lower::Clear(err);
  auto *style = lower::HeapNew<Eant_Style>();
  if (!style) {
    lower::Report(err, "eant_StyleCreate", 1, "Error allocating Style");
    return nullptr;
  }
  // Slot numbers begin at 0, so -1 is what keeps a fresh reference from naming the first style of
  // a library.
  style->number = -1;
  return style;
} TAVIRON_GUARD(err, nullptr)

Eant_Style *eant_StyleSetValues(Eant_Style *style, const char *fileNodeName, const char *name, int32_t number,
                                Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_StyleSetValues";
  lower::Clear(err);
  lower::CalleeReport inner;
  // Stays null when the caller gave a style, so the frees on the error paths touch only a
  // reference made here. A given style remains the caller's even when null is returned.
  Eant_Style *made = nullptr;
  if (!style) {
    style = made = eant_StyleCreate(&inner);
    if (!style) {
      lower::ReportCallee(err, inner, reporter, 1, "eant_StyleCreate");
      return nullptr;
    }
  }
  if (!eant_CharStrCreate(fileNodeName, &style->fileNodeName, &inner)) {
    lower::ReportCallee(err, inner, reporter, 2, "eant_CharStrCreate for fileNodeName");
    eant_StyleFree(&made);
    return nullptr;
  }
  // The file name is already replaced at this point; if this step fails, a given style holds the
  // new file name with its former name and number.
  if (!eant_CharStrCreate(name, &style->name, &inner)) {
    lower::ReportCallee(err, inner, reporter, 3, "eant_CharStrCreate for name");
    eant_StyleFree(&made);
    return nullptr;
  }
  style->number = number;
  return style;
} TAVIRON_GUARD(err, nullptr)

Eant_Style *eant_StyleCopy(const Eant_Style *source, Eant_Style *target, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_StyleCopy";
  lower::Clear(err);
  if (!source) {
    lower::Report(err, reporter, 1, "Invalid input Eant_Style");
    return target;
  }
  // Copying a record onto itself has nothing to do, and leaving here keeps the string copies from
  // working on one record as both source and target.
  if (source == target) return target;
  lower::CalleeReport inner;
  Eant_Style *made = nullptr;
  if (!target) {
    target = made = eant_StyleCreate(&inner);
    if (!target) {
      lower::ReportCallee(err, inner, reporter, 2, "eant_StyleCreate");
      return nullptr;
    }
  }
  if (!eant_CharStrCopy(&source->fileNodeName, &target->fileNodeName, &inner)) {
    lower::ReportCallee(err, inner, reporter, 3, "eant_CharStrCopy for fileNodeName");
    // A target made here is freed and null returned, while a given target is returned as it
    // stands. With a given target the result is therefore not null on failure, and only err shows
    // it.
    if (made) {
      eant_StyleFree(&made);
      return nullptr;
    }
    return target;
  }
  if (!eant_CharStrCopy(&source->name, &target->name, &inner)) {
    lower::ReportCallee(err, inner, reporter, 4, "eant_CharStrCopy for name");
    if (made) {
      eant_StyleFree(&made);
      return nullptr;
    }
    return target;
  }
  // The number is taken last, after both strings, so it changes only when the whole copy succeeds.
  target->number = source->number;
  return target;
} TAVIRON_GUARD(err, nullptr)

int32_t eant_StyleCompare(const Eant_Style *a, const Eant_Style *b, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_StyleCompare";
  lower::Clear(err);
  // Two missing references count as equal, one missing against one present as different; neither
  // case is reported.
  if (!a || !b) return !a && !b ? 1 : 0;
  lower::CalleeReport inner;
  const int32_t sameFile = eant_CharStrCompare(&a->fileNodeName, &b->fileNodeName, &inner);
  // eant_CharStrCompare gives 0 for a difference as well as for a failure, so the report and not
  // the result is tested.
  if (inner) {
    lower::ReportCallee(err, inner, reporter, 1, "eant_CharStrCompare for fileNodeName");
    return 0;
  }
  const int32_t sameName = eant_CharStrCompare(&a->name, &b->name, &inner);
  if (inner) {
    lower::ReportCallee(err, inner, reporter, 2, "eant_CharStrCompare for name");
    return 0;
  }
  // All three members must match: the same file and number under another name is a different
  // reference.
  return sameFile && sameName && a->number == b->number ? 1 : 0;
} TAVIRON_GUARD(err, 0)

int32_t eant_StyleNameCompare(const Eant_Style *a, const Eant_Style *b) try {
  // A missing reference gives 0, the same result as equal names, so callers that care must test
  // for null first.
  if (!a || !b) return 0;
  const char *x = taviron::eant::Text(a->name);
  const char *y = taviron::eant::Text(b->name);
  // A missing name sorts before a present one: a name against none gives 1, none against a name
  // gives -1, and two missing names give 0.
  if (!x || !y) return x ? 1 : (y ? -1 : 0);
  return estr_CompareString(x, y);
} TAVIRON_GUARD_QUIET(0)

void eant_StylePrint(const Eant_Style *style, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (style) {
    record::Print(kStyle, style, 3, "Style");
  } else {
    lower::Write(lower::Stream::Out, "   Style:\n");
  }
} TAVIRON_GUARD_VOID(err)

Emif_Design *eant_StyleDesignDefine(Emif_Dictionary *dictionary, Eerr_ErrorReport **err) try {
  return taviron::eant::DefineDesigns(dictionary, "eant_StyleDesignDefine", {{&kStyle}}, err);
} TAVIRON_GUARD(err, nullptr)

void eant_StyleFreeContents(Eant_Style *style) try {
  // Frees what the reference holds but not the record, as needed for references stored by value,
  // such as the entries slots::FreeNamed walks.
  record::FreeContents(kStyle, style);
} TAVIRON_GUARD_QUIET_VOID

void eant_StyleFree(Eant_Style **style) try {
  if (!style || !*style) return;
  // The contents go first, since they are reached through the record that the next line frees.
  record::FreeContents(kStyle, *style);
  emsc_HeapFreeEx(style);
} TAVIRON_GUARD_QUIET_VOID

} // extern "C"
