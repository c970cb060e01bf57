// What the map-furniture kinds of group (grid/tic, legend, scale bar) do alike: a group record
// (Eant_Group) of the kind holding the kind's parameter record, and the group element around it.
// A kind names, in a traits type, its record's operations and the exported operations of its
// group record and element that the others call:
//
//   struct LegendTraits {
//     using Record = Eant_Legend;
//     static constexpr int32_t kCode = EANT_LEGEND;         // the group's type
//     static constexpr const char *kFamily = "Legend";      // eant_<Family>Copy, eant_<Family>GroupCopy
//     static constexpr const char *kName = "legend";        // "Input group is not a legend"
//     Create, Copy, Free, Print, Read, Write                // the record's operations
//     GroupCreate, GroupCopy, GroupPrint, GroupRead, GroupWrite, ElementFree   // the kind's exported ones
//     static const Eant_ElementFunctions *Table();          // the kind's table
//     static void KeepOwn(Record &copy, const Record &old); // what the record's copy leaves to its target
//   };
//
// Every operation takes the reporter its exported face names.
#ifndef TAVIRON_ANNOTATION_MAPGROUPS_EANT_KINDGROUP_INTERNAL_H
#define TAVIRON_ANNOTATION_MAPGROUPS_EANT_KINDGROUP_INTERNAL_H

#include <initializer_list>
#include <utility>

#include "eant_element.h"
#include "eant_fileio.h"
#include "eant_group.h"
#include "eant_style.h"
#include "eant_package_internal.h"
#include "ehfa.h"
#include "internal.h"

namespace taviron::eant::element {

namespace lower = taviron::lower;

template <class Traits> struct KindGroup {
  using Record = typename Traits::Record;

  static Eant_Group *GroupOf(const Eant_Element *element) { return static_cast<Eant_Group *>(element->info); }
  static Record *RecordOf(const Eant_Group *group) { return static_cast<Record *>(group->record); }

  // Whether the element is a group element whose group record is of the kind.
  static bool Is(const Eant_Element *element) {
    return element && element->elmType == EANT_GROUP && element->info && GroupOf(element)->type == Traits::kCode;
  }

  // An element of the kind: "Invalid input element" (code invalid), "Input element is not a
  // <name> group" (code notKind); false after the report.
  static bool Check(const char *reporter, const Eant_Element *element, Eerr_ErrorReport **err, int32_t invalid = 1,
                    int32_t notKind = 2) {
    if (!element) {
      lower::Report(err, reporter, invalid, "Invalid input element");
      return false;
    }
    if (!Is(element)) {
      lower::Report(err, reporter, notKind, "Input element is not a %s group", Traits::kName);
      return false;
    }
    return true;
  }

  // The parameter record of an element of the kind, made when its group has none yet (code
  // create); null after a report.
  static Record *Parameters(const char *reporter, Eant_Element *element, Eerr_ErrorReport **err, int32_t invalid = 1,
                            int32_t notKind = 2, int32_t create = 3) {
    if (!Check(reporter, element, err, invalid, notKind)) return nullptr;
    Eant_Group *group = GroupOf(element);
    if (!group->record) {
      lower::CalleeReport inner;
      if (!(group->record = Traits::Create(&inner))) {
        lower::ReportChained(err, inner, reporter, create, "Error returned from eant_%sCreate", Traits::kFamily);
        return nullptr;
      }
    }
    return RecordOf(group);
  }

  // ---- The group record ----

  // A group of the kind holding a new parameter record (codes 1 for the group, 2 for the record).
  static Eant_Group *NewGroup(const char *reporter, Eerr_ErrorReport **err) {
    lower::CalleeReport inner;
    Eant_Group *group = eant_GroupCreate(&inner);
    if (!group) {
      lower::ReportCallee(err, inner, reporter, 1, "eant_GroupCreate");
      return nullptr;
    }
    group->type = Traits::kCode;
    if (!(group->record = Traits::Create(&inner))) {
      eant_GroupFree(&group);
      lower::ReportChained(err, inner, reporter, 2, "Error returned from eant_%sCreate", Traits::kFamily);
      return nullptr;
    }
    return group;
  }

  static void FreeGroup(Eant_Group **group) {
    if (!group || !*group) return;
    Record *record = RecordOf(*group);
    Traits::Free(&record);
    (*group)->record = nullptr;
    eant_GroupFree(group);
  }

  // The group's part, then the parameter record when there is one (codes 1 and 2).
  static void PrintGroup(const char *reporter, const Eant_Group *group, Eerr_ErrorReport **err) {
    lower::CalleeReport inner;
    eant_GroupPrint(group, &inner);
    if (inner) return lower::ReportCallee(err, inner, reporter, 1, "eant_GroupPrint");
    if (!group->record) return;
    Traits::Print(RecordOf(group), &inner);
    if (inner) lower::ReportChained(err, inner, reporter, 2, "Error returned from eant_%sPrint", Traits::kFamily);
  }

  // A new group of the kind copying the source's, with a copy of its record (codes 1 and 2 for the
  // source, 3 and 4 for the copies); the target (unless it is the source) goes only once its
  // replacement is complete. Null after a report.
  static Eant_Group *CopyGroup(const char *reporter, const Eant_Group *source, Eant_Group *target,
                               Eerr_ErrorReport **err) {
    if (!source) {
      lower::Report(err, reporter, 1, "Invalid input Eant_Group");
      return nullptr;
    }
    if (source->type != Traits::kCode) {
      lower::Report(err, reporter, 2, "Input group is not a %s", Traits::kName);
      return nullptr;
    }
    lower::CalleeReport inner;
    Eant_Group *copy = eant_GroupCopy(source, nullptr, &inner);
    if (!copy || inner) {
      eant_GroupFree(&copy);
      lower::ReportCallee(err, inner, reporter, 3, "eant_GroupCopy");
      return nullptr;
    }
    if (source->record && (!(copy->record = Traits::Copy(RecordOf(source), nullptr, &inner)) || inner)) {
      FreeGroup(&copy);
      lower::ReportChained(err, inner, reporter, 4, "Error returned from eant_%sCopy", Traits::kFamily);
      return nullptr;
    }
    if (target != source) FreeGroup(&target);
    return copy;
  }

  // The checks of the group record's reader and writer (codes 1 to 3).
  static bool CheckGroup(const char *reporter, const Eant_FileIO *fileIO, const Eant_Group *group,
                         Eerr_ErrorReport **err, bool needsRecord = false) {
    if (!fileIO || !fileIO->file) {
      lower::Report(err, reporter, 1, "Invalid input fileIO");
      return false;
    }
    if (!group) {
      lower::Report(err, reporter, 2, "Invalid input group");
      return false;
    }
    if (group->type != Traits::kCode || (needsRecord && !group->record)) {
      lower::Report(err, reporter, 3, "Input group is not %s", Traits::kName);
      return false;
    }
    return true;
  }

  // "Group Info" with the parameter record below it, then back to the element's entry (codes 4
  // to 6).
  static void WriteGroup(const char *reporter, Eant_FileIO *fileIO, const Eant_Group *group,
                         Eerr_ErrorReport **err) {
    if (!CheckGroup(reporter, fileIO, group, err)) return;
    lower::CalleeReport inner;
    eant_GroupWrite(fileIO, group, &inner);
    if (inner) return lower::ReportCallee(err, inner, reporter, 4, "eant_GroupWrite");
    Traits::Write(fileIO, RecordOf(group), &inner);
    if (inner) return lower::ReportChained(err, inner, reporter, 5, "Error returned from eant_%sWrite", Traits::kFamily);
    if (!ehfa_EntrySeek(fileIO->file, EHFA_PARENT, nullptr, &inner) || inner)
      lower::ReportCallee(err, inner, reporter, 6, "ehfa_EntrySeek for parent");
  }

  // The parameter record into the group (code 4), then back to the element's entry unless the
  // file is read sequentially (code 5). False after a report.
  static bool ReadGroup(const char *reporter, Eant_FileIO *fileIO, Eant_Group *group, Eerr_ErrorReport **err) {
    if (!CheckGroup(reporter, fileIO, group, err)) return false;
    lower::CalleeReport inner;
    Record *record = Traits::Read(fileIO, RecordOf(group), &inner);
    if (record) group->record = record;
    if (!record || inner) {
      lower::ReportChained(err, inner, reporter, 4, "Error returned from eant_%sRead", Traits::kFamily);
      return false;
    }
    if (fileIO->versionFlags != 1 && (!ehfa_EntrySeek(fileIO->file, EHFA_PARENT, nullptr, &inner) || inner)) {
      lower::ReportCallee(err, inner, reporter, 5, "ehfa_EntrySeek for parent");
      return false;
    }
    return true;
  }

  // ---- The element ----

  // A group element holding a new group of the kind, with the kind's table (codes 1 for the
  // element, 2 for the group).
  static Eant_Element *NewElement(const char *reporter, Eant_AnnotationInfo *info, Eerr_ErrorReport **err) {
    lower::CalleeReport inner;
    Eant_Element *element = eant_GroupElementCreate(info, &inner);
    if (!element) {
      lower::ReportCallee(err, inner, reporter, 1, "eant_GroupElementCreate");
      return nullptr;
    }
    if (!(element->info = Traits::GroupCreate(&inner))) {
      eant_GroupElementFree(&element);
      lower::ReportChained(err, inner, reporter, 2, "Error returned from eant_%sGroupCreate", Traits::kFamily);
      return nullptr;
    }
    element->functions = Traits::Table();
    return element;
  }

  // Frees the group of the kind (a group of another type as a plain group), then the element.
  static void FreeElement(Eant_Element **element) {
    if (!element || !*element) return;
    auto *group = GroupOf(*element);
    if ((*element)->elmType == EANT_GROUP && group && group->type == Traits::kCode) FreeGroup(&group);
    else if ((*element)->elmType == EANT_GROUP) eant_GroupFree(&group);
    (*element)->info = nullptr;
    eant_GroupElementFree(element);
  }

  // Reads the group below an element of the kind whose "Group Info" was just read (code 3); the
  // table goes in first, so that an element given up after a failed read frees the record it
  // holds. False after a report.
  static bool ReadElement(const char *reporter, Eant_FileIO *fileIO, Eant_Element *element, Eerr_ErrorReport **err) {
    if (!Check(reporter, element, err)) return false;
    element->functions = Traits::Table();
    lower::CalleeReport inner;
    Traits::GroupRead(fileIO, GroupOf(element), &inner);
    if (!inner) return true;
    lower::ReportChained(err, inner, reporter, 3, "Error returned from eant_%sGroupRead", Traits::kFamily);
    return false;
  }

  // The element's entry, "Group Info" with the record below it, the children after "Group Info",
  // then back to the element's entry (codes 1 to 4).
  static void WriteElement(const char *reporter, Eant_FileIO *fileIO, const char *nodePath, int32_t position,
                           Eant_Element *element, Eerr_ErrorReport **err) {
    if (!Check(reporter, element, err)) return;
    lower::CalleeReport inner;
    eant_ElementWrite(fileIO, nodePath, position, element, &inner);
    if (inner) return lower::ReportCallee(err, inner, reporter, 1, "eant_ElementWrite");
    Traits::GroupWrite(fileIO, GroupOf(element), &inner);
    if (inner)
      return lower::ReportChained(err, inner, reporter, 2, "Error returned from eant_%sGroupWrite", Traits::kFamily);
    if (element->child) {
      eant_ElementListWrite(fileIO, nullptr, EHFA_NEXT, element->child, &inner);
      if (inner) return lower::ReportCallee(err, inner, reporter, 3, "eant_ElementListWrite");
    }
    if (!ehfa_EntrySeek(fileIO->file, EHFA_PARENT, nullptr, &inner) || inner)
      lower::ReportCallee(err, inner, reporter, 4, "ehfa_EntrySeek for parent");
  }

  // A new element copying the source (the target, when given, is replaced as the group element's
  // copy replaces it): a null source returns the target with code 1; then the kind (2), the group
  // element's copy (2) and the group's (3). Null after a report.
  static Eant_Element *CopyElement(const char *reporter, Eant_Element *source, Eant_Element *target,
                                   Eerr_ErrorReport **err) {
    if (!source) {
      lower::Report(err, reporter, 1, "Invalid input Eant_Element");
      return target;
    }
    if (!Check(reporter, source, err)) return nullptr;
    // A destination that is the source itself (standing alone) goes only once the kind's record is
    // copied too (and stays when the copy fails).
    Eant_Element *replaced = nullptr;
    if (target == source && !source->next && !source->previous && !source->parent)
      replaced = std::exchange(target, nullptr);
    lower::CalleeReport inner;
    lower::Owned<Eant_Element, Traits::ElementFree> copy(eant_GroupElementCopy(source, target, &inner));
    if (!copy || inner) {
      lower::ReportCallee(err, inner, reporter, 2, "eant_GroupElementCopy");
      return nullptr;
    }
    copy->functions = Traits::Table();
    if (!(copy->info = Traits::GroupCopy(GroupOf(source), nullptr, &inner))) {
      lower::ReportChained(err, inner, reporter, 3, "Error returned from eant_%sGroupCopy", Traits::kFamily);
      return nullptr;
    }
    eant_ElementListFree(&replaced);
    return copy.release();
  }

  // The target takes the source's values (code 3) and a copy of its group (code 4); the target's
  // group of the kind goes once the copy stands. Codes 1 and 2 for the elements, 5 for a source
  // of another kind.
  static void ReplaceValues(const char *reporter, Eant_Element *source, Eant_Element *target,
                            Eerr_ErrorReport **err) {
    if (!source) return lower::Report(err, reporter, 1, "Invalid input Eant_Element");
    if (!target) return lower::Report(err, reporter, 2, "Invalid output Eant_Element");
    if (!Check(reporter, source, err, 1, 5)) return;
    // A target holding another record than a group of the kind would keep it unfreed under the
    // kind's table; one without a record (the new element a backup fills) takes the copy.
    if (target->info && !Is(target)) return lower::Report(err, reporter, 2, "Invalid output Eant_Element");
    lower::CalleeReport inner;
    eant_GroupElementReplaceValues(source, target, &inner);
    if (inner) return lower::ReportCallee(err, inner, reporter, 3, "eant_GroupElementReplaceValues");
    Eant_Group *copy = Traits::GroupCopy(GroupOf(source), nullptr, &inner);
    if (!copy)
      return lower::ReportChained(err, inner, reporter, 4, "Error returned from eant_%sGroupCopy", Traits::kFamily);
    auto *old = GroupOf(target);
    // A target of the kind keeps what the record's copy leaves to its target (a restore from an
    // undo's backup, which was copied into a new record, gives it back what it held).
    if (old && old->type == Traits::kCode && old->record && copy->record)
      Traits::KeepOwn(*RecordOf(copy), *RecordOf(old));
    if (old && old->type == Traits::kCode) FreeGroup(&old);
    target->info = copy;
    target->functions = Traits::Table();
  }

  // A style the record names by number, of a family of styles.
  struct StyleNumber {
    int32_t Record::*number;
    bool (*names)(Eant_StyleLibrary *library, int32_t number); // whether the library holds it
    int32_t (*copy)(int32_t number, Eant_StyleLibrary *from, Eant_StyleLibrary *to, Eerr_ErrorReport **err);
    const char *copyName;
  };
  static StyleNumber TextStyle(int32_t Record::*number) {
    return {number, [](Eant_StyleLibrary *library, int32_t n) { return !!eant_TextStyleLookupInLibrary(library, n, nullptr); },
            eant_TextStyleCopyBetweenLibs, "eant_TextStyleCopyBetweenLibs"};
  }
  static StyleNumber LineStyle(int32_t Record::*number) {
    return {number, [](Eant_StyleLibrary *library, int32_t n) { return !!eant_LineStyleLookupInLibrary(library, n, nullptr); },
            eant_LineStyleCopyBetweenLibs, "eant_LineStyleCopyBetweenLibs"};
  }

  // The styles of the children carried from one library into another as a group's are (code 1),
  // then each style the record names (code 2): a paste gives the element the numbers of the
  // destination library, as it gives the other elements theirs. A number that names no style of
  // the source (none set) is left as it is.
  static void CopyStyles(const char *reporter, Eant_Element *element, Eant_StyleLibrary *from, Eant_StyleLibrary *to,
                         std::initializer_list<StyleNumber> styles, Eerr_ErrorReport **err) {
    lower::Clear(err);
    lower::CalleeReport inner;
    eant_GroupElementCopyStyleBetweenLibs(element, from, to, &inner);
    if (inner) return lower::ReportCallee(err, inner, reporter, 1, "eant_GroupElementCopyStyleBetweenLibs");
    Record *record = Is(element) ? RecordOf(GroupOf(element)) : nullptr;
    if (!record) return;
    for (const StyleNumber &style : styles) {
      int32_t &number = record->*style.number;
      if (!style.names(from, number)) continue;
      const int32_t moved = style.copy(number, from, to, &inner);
      if (inner) return lower::ReportCallee(err, inner, reporter, 2, style.copyName);
      number = moved;
    }
  }

  // The group record, then the group element (codes 1 and 2; 3 for an element not of the kind).
  static void PrintElement(const char *reporter, Eant_Element *element, Eerr_ErrorReport **err) {
    if (!Check(reporter, element, err, 3, 3)) return;
    lower::CalleeReport inner;
    Traits::GroupPrint(GroupOf(element), &inner);
    if (inner)
      return lower::ReportChained(err, inner, reporter, 1, "Error returned from eant_%sGroupPrint", Traits::kFamily);
    eant_GroupElementPrint(element, &inner);
    if (inner) lower::ReportCallee(err, inner, reporter, 2, "eant_GroupElementPrint");
  }
};

} // namespace taviron::eant::element

#endif
