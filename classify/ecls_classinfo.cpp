// How a classified image was made: the record, its stored form "Classification_Info" and their
// conversions.
#include <cstring>
#include <string>

#include "ecls.h"
#include "efio.h"
#include "efnp.h"
#include "ehfa_unit.h"
#include "emsc.h"
#include "esig_internal.h"
#include "estr.h"
#include "internal.h"
#include "owned_records.h"
#include "ownership.h"
#include "record.h"

namespace lower = taviron::lower;
namespace record = taviron::record;

namespace {

// The position of a name is the number of its rule: 0 is mindist, 1 maxlike, 4 fuzzy. Consistent
// takes the table's length as its upper bound, so a name appended here widens what is accepted,
// while one put in the middle would change what the numbers passed by callers stand for.
constexpr const char *kParametricRules[] = {"mindist", "maxlike", "mahalan", "other", "fuzzy"};
constexpr const char *kNonparametricRules[] = {"paralle", "feature", "other"};

constexpr record::Item kLayerNamesItems[] = {TAVIRON_ITEM(Ecls_LayerNames, layername, EMIF_TYPE_STRING)};
constexpr record::Design kLayerNames = record::DesignOf<Ecls_LayerNames>("Ecls_LayerNames", kLayerNamesItems);
static_assert(kLayerNames.Matches(), "Ecls_LayerNames does not match its design");

// The last item ties layernameCount to layernames, so the number of names is a field of the record
// beside bandcount. The two can differ in a stored record, which is why Consistent compares them
// again after a read.
constexpr record::Item kNodeItems[] = {
    TAVIRON_ITEM(Ecls_ClassInfoNode, sigfilename, EMIF_TYPE_STRING),
    TAVIRON_ITEM(Ecls_ClassInfoNode, sourcefilename, EMIF_TYPE_STRING),
    TAVIRON_ITEM(Ecls_ClassInfoNode, parametricrule, EMIF_TYPE_ENUM).Enum(kParametricRules),
    TAVIRON_ITEM(Ecls_ClassInfoNode, nonparametricrule, EMIF_TYPE_ENUM).Enum(kNonparametricRules),
    TAVIRON_ITEM(Ecls_ClassInfoNode, bandcount, EMIF_TYPE_S32),
    TAVIRON_COUNTED_ITEM(Ecls_ClassInfoNode, layernameCount, layernames, EMIF_COUNTED_ARRAY + EMIF_TYPE_RECORD)
        .Nested(kLayerNames)};
constexpr record::Design kNode = record::DesignOf<Ecls_ClassInfoNode>("Ecls_ClassInfoNode", kNodeItems);
// Checked while compiling: a struct changed without its design stops the build here, before any
// file is read or written through a layout that no longer fits.
static_assert(kNode.Matches(), "Ecls_ClassInfoNode does not match its design");

template <std::size_t N> bool InRange(int32_t value, const char *const (&)[N]) {
  return value >= 0 && value < static_cast<int32_t>(N);
}

// Rules within their enumerations and band names for every band.
bool Consistent(int32_t bands, int32_t names, int32_t parametric, int32_t nonparametric) {
  // More names than bands pass, fewer do not: 3 bands with 4 names are accepted, 4 bands with 3
  // names are refused. The loops over bandcount below index the names without a check of their own
  // and rely on this. Zero bands need no list, as callers pass a count of 0 for a null one.
  return bands >= 0 && bands <= names && InRange(parametric, kParametricRules) &&
         InRange(nonparametric, kNonparametricRules);
}

// A heap copy of text (null stays null); false when memory runs out.
bool Duplicate(const char *text, char *&copy) {
  copy = text ? lower::HeapCopy(text, std::strlen(text)) : nullptr;
  // A null copy means failure only when there was text to copy.
  return copy || !text;
}

bool SetText(Emif_String &target, const char *text) {
  // Null text counts as success and leaves the target as it was, so a record without a file name
  // still becomes a node.
  return !text || emif_EmifStringFromString(&target, text) != nullptr;
}

using Node = lower::Owned<Ecls_ClassInfoNode, ecls_ClassInfoNodeDelete>;
using Info = lower::Owned<Ecls_ClassInfo, ecls_ClassInfoDelete>;

} // namespace

extern "C" {

Ecls_ClassInfo *ecls_ClassInfoCreate(const char *sigFileName, const char *sourceFileName, int32_t bandCount,
                                     const Estr_StringList *layerNames, int32_t parametricRule,
                                     int32_t nonparametricRule, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!Consistent(bandCount, layerNames ? layerNames->count : 0, parametricRule, nonparametricRule)) {
    lower::Report(err, __func__, 2, "Invalid classification info: %d bands, %d layer names, rules %d and %d",
                  bandCount, layerNames ? layerNames->count : 0, parametricRule, nonparametricRule);
    return nullptr;
  }
  // Owned from here on: an early return deletes the half-built record together with the copies
  // made so far, and the release at the end hands it to the caller.
  Info info(lower::HeapNew<Ecls_ClassInfo>());
  if (!info || !Duplicate(sigFileName, info->sigfilename) || !Duplicate(sourceFileName, info->sourcefilename)) {
    lower::Report(err, __func__, 1, "Unable to allocate memory for class info structure");
    return nullptr;
  }
  if (layerNames) {
    lower::CalleeReport inner;
    // The record needs a list of its own because ecls_ClassInfoDelete deletes it, while layerNames
    // stays with the caller. ecls_ClassInfoRead depends on this: the list it passes goes when it
    // returns.
    info->layernames = estr_StringListCopy(layerNames, nullptr, &inner);
    if (!info->layernames) {
      lower::ReportChained(err, inner, __func__, 1, "Unable to allocate memory for class info structure");
      return nullptr;
    }
  }
  info->bandcount = bandCount;
  info->parametricrule = parametricRule;
  info->nonparametricrule = nonparametricRule;
  return info.release();
} TAVIRON_GUARD(err, nullptr)

void ecls_ClassInfoDelete(Ecls_ClassInfo *info, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!info) return;
  // Half-built records come through here too, when ecls_ClassInfoCreate gives up, so the names and
  // the list may still be null.
  emsc_HeapFree(info->sigfilename);
  emsc_HeapFree(info->sourcefilename);
  estr_StringListDelete(info->layernames, nullptr);
  lower::HeapDelete(info);
} TAVIRON_GUARD_VOID(err)

Ecls_ClassInfoNode *ecls_ClassInfoNodeCreate(const Ecls_ClassInfo *info, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!info || !Consistent(info->bandcount, info->layernames ? info->layernames->count : 0, info->parametricrule,
                           info->nonparametricrule)) {
    lower::Report(err, __func__, 1, "Invalid classification info structure");
    return nullptr;
  }
  Node node(lower::HeapNew<Ecls_ClassInfoNode>());
  bool made = node && SetText(node->sigfilename, info->sigfilename) &&
              SetText(node->sourcefilename, info->sourcefilename);
  if (made && info->bandcount > 0) {
    node->layernames = lower::HeapNewArray<Ecls_LayerNames>(info->bandcount);
    made = node->layernames != nullptr;
    // The node's own count is the loop index and has to start at zero. It steps on after a failed
    // copy as well, so when the third of four names fails the node is deleted with a count of 3,
    // which takes in the entry that was being filled.
    for (; made && node->layernameCount < info->bandcount; ++node->layernameCount)
      made = SetText(node->layernames[node->layernameCount].layername,
                     info->layernames->strings[node->layernameCount]);
  }
  if (!made) {
    lower::Report(err, __func__, 2, "Unable to allocate memory for class info node");
    return nullptr;
  }
  node->parametricrule = info->parametricrule;
  node->nonparametricrule = info->nonparametricrule;
  node->bandcount = info->bandcount;
  return node.release();
} TAVIRON_GUARD(err, nullptr)

void ecls_ClassInfoNodeDelete(Ecls_ClassInfoNode *node, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!node) return;
  // Frees what the fields point at, as the design describes them; the struct itself must outlive
  // this step and goes next.
  record::FreeContents(kNode, node);
  lower::HeapDelete(node);
} TAVIRON_GUARD_VOID(err)

Emif_Design *ecls_ClassInfoNodeDefineDesign(Ehfa_File *file, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!file) {
    lower::Report(err, __func__, 1, "Error returned from emif_DesignCreate");
    return nullptr;
  }
  lower::CalleeReport inner;
  // The node's design nests this one, so the dictionary gets the inner design first.
  if (!record::Define(kLayerNames, file->dictionary, &inner)) {
    lower::ReportChained(err, inner, __func__, 1, "Error returned from emif_DesignCreate");
    return nullptr;
  }
  // A node design of another layout goes: the node is written anew by this one.
  if (emif_FindDesignByName(file->dictionary, kNode.name, nullptr) &&
      !record::Define(kNode, file->dictionary, &inner)) {
    // The refusal is expected here and would otherwise look like a failure below. After the drop,
    // inner is set only if the deletion itself goes wrong.
    inner.Drop();
    emif_DesignDelete(file->dictionary, kNode.name, &inner);
  }
  // Three cases meet here: no node design yet, one that Define already accepted, or one of another
  // layout just deleted. If that deletion failed, the definition is skipped and the deletion's
  // report goes to the caller.
  Emif_Design *design = inner ? nullptr : record::Define(kNode, file->dictionary, &inner);
  if (!design) lower::ReportChained(err, inner, __func__, 2, "Error returned from emif_DesignCreate");
  return design;
} TAVIRON_GUARD(err, nullptr)

void ecls_ClassInfoNodeWrite(Ehfa_File *file, const Ecls_ClassInfoNode *node, const char *name,
                             Eint_InitToolkitData *, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  lower::CalleeReport inner;
  // A name holding ":" would reach below another node of the root.
  if (!file || !node || !name || !*name || std::strchr(name, ':')) {
    lower::Report(err, __func__, 4, "Invalid file, node or name");
    return;
  }
  // The full path from the root, so a name "Info" is looked up as ":Info".
  const std::string path = std::string(":") + name;
  // A node of that name that holds something else (a raster layer, say) is not the record's to
  // replace.
  if (const Ehfa_Entry *entry = ehfa_EntryPeek(file, EHFA_PATH_PEEK, path.c_str(), nullptr);
      entry && std::strcmp(entry->type, kNode.name) != 0) {
    lower::Report(err, __func__, 5, "The node %s is a %s, not a classification record", path.c_str(), entry->type);
    return;
  }
  // The caller's own changes to the file since its last commit are committed first: a write of
  // ours that fails is abandoned with everything not yet committed, which would take them along.
  lower::CommitCallersChanges(file, &inner);
  // Nothing of this call has been written yet, so stopping here leaves the record in the file as
  // it was.
  if (inner) return lower::ReportCallee(err, inner, __func__, 3, "ehfa_FileFlush");
  // The design and the node change together or not at all.
  lower::HfaWriteUnit unit(file, &inner);
  if (!unit.Open()) return lower::ReportChained(err, inner, __func__, 3, "Error reported by function ehfa_ObjectWrite");
  Emif_Design *design = ecls_ClassInfoNodeDefineDesign(file, &inner);
  if (!design)
    return lower::ReportChained(err, inner, __func__, 1, "Error reported by function ecls_ClassInfoNodeDefineDesign");
  // An entry found here has the record's type, since another type was refused above. It is
  // overwritten in place by its path; otherwise a child of the root is created, which also needs
  // the name and type.
  const bool exists = ehfa_EntryPeek(file, EHFA_PATH_PEEK, path.c_str(), &inner) != nullptr;
  // A lookup that finds nothing may leave a report, and here that is an answer rather than an
  // error.
  inner.Drop();
  if (exists ? !ehfa_ObjectWrite(file, path.c_str(), nullptr, nullptr, EHFA_OVERWRITE, node, design, &inner)
             : !ehfa_ObjectWrite(file, ":", name, kNode.name, EHFA_CHILD, node, design, &inner))
    return lower::ReportChained(err, inner, __func__, exists ? 2 : 3, "Error reported by function ehfa_ObjectWrite");
  // Until this succeeds the new design and node are provisional: the returns above leave the unit
  // uncommitted.
  if (!unit.Commit(&inner))
    lower::ReportChained(err, inner, __func__, exists ? 2 : 3, "Error reported by function ehfa_ObjectWrite");
} TAVIRON_GUARD_VOID(err)

Ecls_ClassInfoNode *ecls_ClassInfoNodeRead(Ehfa_File *file, const char *, Eint_InitToolkitData *,
                                           Eerr_ErrorReport **err) try {
  lower::Clear(err);
  lower::CalleeReport inner;
  // The stored record is decoded by the file's design into this package's own.
  const Emif_Design *design = nullptr;
  // This lookup only establishes that the file knows the record; the design used for reading comes
  // from ReadingDesign. A null file, or a lookup that fails without a report, gets the message
  // below, while an existing report is kept.
  if (file && emif_FindDesignByName(file->dictionary, kNode.name, &inner))
    design = taviron::esig::ReadingDesign(kNode, &inner);
  else if (!inner)
    lower::Report(&inner, __func__, 1, "The file holds no %s", kNode.name);
  if (!design) {
    lower::ReportChained(err, inner, __func__, 1, "Error reported by function emif_FindDesignByName");
    return nullptr;
  }
  Node node(lower::HeapNew<Ecls_ClassInfoNode>());
  if (!node) {
    lower::Report(err, __func__, 2, "Unable to allocate memory for class info node");
    return nullptr;
  }
  // The entry is asked for by the record's type below the root. The name the caller passes plays
  // no part, which is why that parameter is unnamed.
  if (!ehfa_ObjectRead(file, ":", kNode.name, EHFA_CHILD_OF, node.get(), design, &inner)) {
    lower::ReportChained(err, inner, __func__, 3, "Error reported by function ehfa_ObjectRead");
    return nullptr;
  }
  // These numbers come from the file. A stored count of 7 bands with 4 names must stop here,
  // because ecls_ClassInfoRead walks layernames up to bandcount.
  if (!Consistent(node->bandcount, node->layernameCount, node->parametricrule, node->nonparametricrule)) {
    lower::Report(err, __func__, 4, "Corrupt %s: %d bands, %d layer names, rules %d and %d", kNode.name,
                  node->bandcount, node->layernameCount, node->parametricrule, node->nonparametricrule);
    return nullptr;
  }
  return node.release();
} TAVIRON_GUARD(err, nullptr)

void ecls_ClassInfoWrite(const char *fileName, const Ecls_ClassInfo *info, Eint_InitToolkitData *init,
                         Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!init) return lower::Report(err, __func__, 1, "Toolkit has not been initialized");
  lower::CalleeReport inner;
  lower::Owned<Efnp_NodeList, efnp_FreeNodeList> parts(fileName ? efnp_FileNodeListParse(fileName, &inner) : nullptr);
  if (!parts || parts->fileCount < 1)
    return lower::ReportChained(err, inner, __func__, 2, "Error reported by function efnp_FileNodeListParse");
  // The record is checked before the file is touched: a refused record leaves no file made.
  Node node(ecls_ClassInfoNodeCreate(info, &inner));
  if (!node) return lower::ReportChained(err, inner, __func__, 5, "Error reported by function ecls_ClassInfoNodeCreate");
  const char *path = parts->files[0];
  // Decides between opening for update and creating, and later which error code is reported.
  const bool exists = efio_FileExists(path, &inner) != 0;
  inner.Drop();
  // A file this call makes goes again when the write gives up.
  lower::MadeFile made(fileName);
  // Declared after made, so on an early return the file is closed before made removes it.
  lower::HfaFilePtr file(exists ? ehfa_FileOpen(path, "r+b", init, &inner, 0)
                                : ehfa_FileCreate(path, init, &inner, 0));
  if (!file)
    return lower::ReportChained(err, inner, __func__, exists ? 3 : 4,
                                exists ? "Error reported by function ehfa_FileOpen"
                                       : "Error reported by function ehfa_FileCreate");
  ecls_ClassInfoNodeWrite(file.get(), node.get(), ECLS_CLASS_INFO_NODE, init, &inner);
  if (inner) return lower::ReportChained(err, inner, __func__, 6, "Error reported by function ecls_ClassInfoNodeWrite");
  // The record is committed by now, so a close that fails is reported but does not take the file
  // away.
  made.Keep();
  // Closed by hand so that a failure reaches err; the release keeps the owner from closing it a
  // second time.
  ehfa_FileClose(file.release(), &inner);
  if (inner) lower::ReportChained(err, inner, __func__, 7, "Error reported by function ehfa_FileClose");
} TAVIRON_GUARD_VOID(err)

Ecls_ClassInfo *ecls_ClassInfoRead(const char *fileName, Eint_InitToolkitData *init, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  lower::CalleeReport inner;
  // Reading needs no write access: a read-only image reads.
  lower::HfaFilePtr file(fileName ? ehfa_FileOpen(fileName, "rb", init, &inner, 0) : nullptr);
  if (!file) {
    lower::ReportChained(err, inner, __func__, 1, "Error reported by function ehfa_FileOpen");
    return nullptr;
  }
  Node node(ecls_ClassInfoNodeRead(file.get(), ECLS_CLASS_INFO_NODE, init, &inner));
  if (!node) {
    lower::ReportChained(err, inner, __func__, 2, "Error reported by function ecls_ClassInfoNodeRead");
    return nullptr;
  }
  lower::StringListPtr names(estr_StringListCreate(node->bandcount, &inner));
  bool made = names != nullptr;
  for (int32_t i = 0; made && i < node->bandcount; ++i) {
    // Duplicate would keep a null name null, so a band stored without a name gets an empty string
    // instead.
    const char *text = node->layernames[i].layername.string;
    made = Duplicate(text ? text : "", names->strings[i]);
  }
  // The values pass Consistent once more and the texts are copied, so the result does not depend
  // on node or names, which both go on return. A null file name in the node stays null in the
  // record.
  Ecls_ClassInfo *info =
      made ? ecls_ClassInfoCreate(node->sigfilename.string, node->sourcefilename.string, node->bandcount, names.get(),
                                  node->parametricrule, node->nonparametricrule, &inner)
           : nullptr;
  if (!info) lower::ReportChained(err, inner, __func__, 3, "Error reported by function ecls_ClassInfoCreate");
  return info;
} TAVIRON_GUARD(err, nullptr)

} // extern "C"
