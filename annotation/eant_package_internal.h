// What every unit of the annotation package shares: the package data and the checks of the file
// context, child entries and scratch files, file-name owners, counted-string helpers, warnings and
// the preorder walk of element lists. Not installed.
#ifndef TAVIRON_ANNOTATION_EANT_PACKAGE_INTERNAL_H
#define TAVIRON_ANNOTATION_EANT_PACKAGE_INTERNAL_H

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "eant_base.h"
#include "eant_element.h"
#include "eant_fileio.h"
#include "eant_init.h"
#include "efio.h"
#include "efnp.h"
#include "ehfa.h"
#include "emif.h"
#include "emsc.h"
#include "internal.h"

namespace taviron::eant {

namespace lower = taviron::lower;

inline constexpr const char *kToolkitNotInitialized = "Toolkit has not been initialized";
inline constexpr const char *kPackageNotInitialized = "Annotation Package has not been initialized";

// ---- Package data ------------------------------------------------------------------------

// The package data hung in word 0 of the toolkit record, or null.
inline Eant_InitData *PackageData(const Eint_InitToolkitData *toolkit) {
  return toolkit ? static_cast<Eant_InitData *>(toolkit->annotationData) : nullptr;
}

// The checks every reader and writer makes first: a file context with an open file (code 1,
// "Invalid input fileIO"), the file's toolkit record (2) and the package data in it (3). The
// package data, or null after the report.
Eant_InitData *CheckFileIO(const Eant_FileIO *fileIO, const char *reporter, Eerr_ErrorReport **err);

// Whether the package reads layers of `version`; false after the report `code`.
bool KnownVersion(int32_t version, const char *reporter, int32_t code, Eerr_ErrorReport **err);

// The package's design named `name`, by which a reader decodes its stored form; null after the
// report `code`.
inline const Emif_Design *ReadDesign(const Eant_InitData *data, const char *name, const char *reporter, int32_t code,
                                     Eerr_ErrorReport **err) {
  lower::CalleeReport inner;
  const Emif_Design *design = data->dictionary ? emif_FindDesignByName(data->dictionary, name, &inner) : nullptr;
  if (!design) lower::ReportCallee(err, inner, reporter, code, "emif_FindDesignByName");
  return design;
}

// Writes the record as the child `name` of the current entry: the child is rewritten when it
// exists, else added after the current entry's last child. The written entry is current after.
Ehfa_Entry *WriteChild(Ehfa_File *file, const char *name, const char *type, const void *record,
                       const Emif_Design *design, Eerr_ErrorReport **err);

// Removes a hierarchical file written under a scratch name and given up, with the journal that a
// failed commit may leave beside it (failures are of no consequence).
void RemoveScratch(const char *name);

// Gives the file written under a scratch name the permission bits of the file it is about to
// replace (a file kept private stays private, as a file written over in place would). True when
// there is no regular file to replace or its bits were taken; false with errno set.
bool KeepModeOfReplaced(const char *scratch, const std::string &replaced);

// The name under which the node `name` below parentPath (ending in ":") steps aside while its
// replacement is written: "Old" + its name, followed by "_<n>" while a node of the parent has that
// name (it may be a node of the user's, which the step aside and its removal must not reach).
std::string AsideName(Ehfa_File *file, const std::string &parentPath, const char *name);

// Owners of what the file-name calls hand out.
using HeapText = lower::Owned<char, emsc_HeapFree>;
using NodeListPtr = lower::Owned<Efnp_NodeList, efnp_FreeNodeList>;
using NodeNamePtr = lower::Owned<Efnp_NodeName, efnp_FreeNodeName>;

// Parses a name of one file and at most one node (a layer's or a style library's), reporting under
// the caller's name with `code` (the parse) and code + 1 (more than one file or node).
Efnp_NodeList *ParseSingleNode(const char *fileNodeName, const char *reporter, int32_t code, Eerr_ErrorReport **err);

// Where a new layer of a file node goes, as the layer makers find it (reports under the caller's
// name): the name parsed (codes 2 and 3) and its node, or defaultNode, split (4). An existing file
// is opened for update (5) and checkNodes(file, nodePath, parentPath) checks its nodes, reporting
// what it refuses (codes 6 and 7); else newFileParent(parentPath) says whether a new file may hold
// the node (else 8) and the file is created (9). False after the report, with no file left open.
struct NewLayerPlace {
  NodeListPtr names;
  NodeNamePtr split;
  const char *fileName = nullptr;
  const char *nodePath = nullptr;
  Ehfa_File *file = nullptr;
  bool created = false; // a file made here goes again when the layer cannot be made
};
template <class NewFileParent, class CheckNodes>
bool FindNewLayerPlace(Eint_InitToolkitData *toolkit, const char *fileNodeName, const char *defaultNode,
                       const char *reporter, NewFileParent &&newFileParent, CheckNodes &&checkNodes,
                       NewLayerPlace &place, Eerr_ErrorReport **err) {
  place.names.reset(ParseSingleNode(fileNodeName, reporter, 2, err));
  if (!place.names) return false;
  place.fileName = place.names->files[0];
  place.nodePath = place.names->nodeCount == 1 ? place.names->nodes[0] : defaultNode;
  lower::CalleeReport inner;
  place.split.reset(efnp_NodeNameParse(place.nodePath, &inner));
  if (!place.split) {
    lower::ReportCallee(err, inner, reporter, 4, "efnp_NodeNameParse");
    return false;
  }
  const char *parentPath = place.split->parentPath;
  if (efio_FileExists(place.fileName, nullptr) == 1) {
    if (!(place.file = ehfa_FileOpen(place.fileName, "r+b", toolkit, &inner))) {
      lower::ReportCallee(err, inner, reporter, 5, "ehfa_FileOpen");
      return false;
    }
    if (checkNodes(place.file, place.nodePath, parentPath)) return true;
    ehfa_FileClose(place.file, nullptr);
    place.file = nullptr;
    return false;
  }
  if (!newFileParent(parentPath)) {
    lower::Report(err, reporter, 8, "Nodepath is not valid for new file");
    return false;
  }
  if (!(place.file = ehfa_FileCreate(place.fileName, toolkit, &inner))) {
    lower::ReportCallee(err, inner, reporter, 9, "ehfa_FileCreate");
    return false;
  }
  place.created = true;
  return true;
}

// ---- Counted strings ---------------------------------------------------------------------

// Whether a counted string of positive count holds its terminating zero within its count: a text
// without it would be read past its bytes.
inline bool Terminated(const Eant_CharStr &string) {
  return string.count > 0 && string.data && std::memchr(string.data, 0, static_cast<std::size_t>(string.count));
}
// The text of a counted string, or null when it names none (count 0 or less, no text, or no zero
// within its count).
inline const char *Text(const Eant_CharStr &string) { return Terminated(string) ? string.data : nullptr; }
inline bool Valid(const Eant_CharStr *string) { return string && (string->count == 0 || Terminated(*string)); }

// ---- Reports and walks -------------------------------------------------------------------

// Like lower::ReportChained, with severity 1: a warning above the callee's chain.
void ReportWarning(Eerr_ErrorReport **err, lower::CalleeReport &inner, const char *reporter, int32_t code,
                   const char *format, ...) __attribute__((format(printf, 5, 6)));

// Calls visit(element) on every element of the list and of its child lists in preorder (an
// element, then its children, then its next sibling), without recursion; stops when visit returns
// false and returns false then.
template <class Visit> bool ForEachInPreorder(Eant_Element *list, Visit &&visit) {
  std::vector<Eant_Element *> resume; // the next siblings of the groups entered
  for (Eant_Element *at = list; at || !resume.empty();) {
    if (!at) {
      at = resume.back();
      resume.pop_back();
      continue;
    }
    if (!visit(at)) return false;
    if (at->child) {
      if (at->next) resume.push_back(at->next);
      at = at->child;
    } else {
      at = at->next;
    }
  }
  return true;
}

} // namespace taviron::eant

#endif
