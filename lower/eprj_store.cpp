// The projection package's designs and data, and map information and projection parameters as
// nodes of hierarchical files.
#include "eprj.h"

#include <cstring>
#include <initializer_list>

#include "ehfa_internal.h"
#include "emsc.h"
#include "eprj_internal.h"
#include "internal.h"
#include "record.h"

namespace lower = taviron::lower;
namespace record = taviron::record;
using namespace taviron::eprj;

namespace {

// Defines the designs in order (nested ones first) and returns the last; the failure of design
// n is reported with code n + 1.
Emif_Design *DefineDesigns(std::initializer_list<const record::Design *> designs, Emif_Dictionary *dictionary,
                           const char *reporter, Eerr_ErrorReport **err) {
  lower::Clear(err);
  if (!dictionary) {
    lower::Report(err, reporter, 1, "Invalid design dictionary");
    return nullptr;
  }
  Emif_Design *defined = nullptr;
  // The count is raised before each definition, so 1 stays reserved for the null dictionary. In
  // eprj_MapInfoDesignDefine, for example, a failure on kSizeDesign, the second design, is
  // reported with code 3.
  int32_t code = 1;
  for (const record::Design *design : designs) {
    ++code;
    lower::CalleeReport inner;
    defined = record::Define(*design, dictionary, &inner);
    if (!defined) {
      lower::ReportCallee(err, inner, reporter, code, "emif_DefineObject");
      // Designs defined before the failing one are not removed from the dictionary. NodeDesigns
      // and eprj_Init cope with that by deleting the dictionary as a whole.
      return nullptr;
    }
  }
  return defined;
}

// Takes a void pointer so that eprj_Init can hand it out as projectionDataFree, and ignores null.
// eprj_Init also uses it to undo a half-built package. The dictionary goes first because its
// pointer lives in the block freed after it.
void FreePackageData(void *data) {
  auto *package = static_cast<Eprj_PackageData *>(data);
  if (!package) return;
  emif_DictionaryDelete(package->dictionary, nullptr);
  emsc_HeapFree(package);
}

// The designs one node operation needs, in a dictionary of its own.
class NodeDesigns {
public:
  NodeDesigns() = default;
  // A copy would hold the same dictionary pointer, and both destructors would delete it.
  NodeDesigns(const NodeDesigns &) = delete;
  NodeDesigns &operator=(const NodeDesigns &) = delete;
  // The design returned by Get lives in this dictionary, so the object has to outlive every use of
  // that design. WriteNode and ReadNode keep it as a local for the whole operation.
  ~NodeDesigns() { emif_DictionaryDelete(dictionary_, nullptr); }

  // The map-information (or projection-parameters) design; null with a report.
  const Emif_Design *Get(bool mapInfo, const char *reporter, int32_t code, Eerr_ErrorReport **err) {
    lower::CalleeReport inner;
    // Call Get once per object: a second call would overwrite the pointer and lose the first
    // dictionary.
    dictionary_ = emif_DictionaryCreate(&inner);
    if (!dictionary_) {
      lower::ReportCallee(err, inner, reporter, code, "emif_NewDictionary");
      return nullptr;
    }
    // Both definers have the same shape, so the flag only picks the function and, on failure, the
    // name in the report. A failed definition leaves the dictionary to the destructor.
    const Emif_Design *design = mapInfo ? eprj_MapInfoDesignDefine(dictionary_, &inner)
                                        : eprj_ProParametersDesignDefine(dictionary_, &inner);
    if (!design)
      lower::ReportCallee(err, inner, reporter, code,
                          mapInfo ? "eprj_MapInfoDesignDefine" : "eprj_ProParametersDesignDefine");
    return design;
  }

private:
  Emif_Dictionary *dictionary_ = nullptr;
};

// Moves to the entry at path (null: stays). Codes: `code` for a failed move.
bool MoveToBase(Ehfa_File *file, const char *path, const char *reporter, int32_t code,
                Eerr_ErrorReport **err) {
  if (!path) return true;
  lower::CalleeReport inner;
  if (ehfa_EntrySeek(file, EHFA_PATH, path, &inner)) return true;
  // A seek can fail in two ways: with a report from the callee, which is passed on, or without
  // one, which means that the path names no entry. Both end with the same code.
  if (inner) lower::ReportCallee(err, inner, reporter, code, "ehfa_EntrySeek");
  else lower::Report(err, reporter, code, "No entry %s in %s", path, file->fileName);
  return false;
}

// Writes the record as the child `node` of the entry at path (null: the current entry),
// rewriting the child when there is one. The written child stays current unless keepCurrent.
// Codes: 2 designs, 3 locating, 4 writing.
bool WriteNode(Ehfa_File *file, const char *path, const char *node, const void *record,
               bool mapInfo, bool keepCurrent, const char *reporter, Eerr_ErrorReport **err) {
  NodeDesigns designs;
  const Emif_Design *design = designs.Get(mapInfo, reporter, 2, err);
  if (!design) return false;
  // Taken before MoveToBase, because that call changes the current entry and the caller's position
  // would be lost.
  EhfaSavedEntry saved(file);
  if (!saved.Saved()) {
    lower::ReportCallee(err, saved.problem, reporter, 3, "ehfa_EntryPositionGet");
    return false;
  }
  if (!MoveToBase(file, path, reporter, 3, err)) return false;
  lower::CalleeReport inner;
  // A null result alone does not mean failure: without a report it says that the child does not
  // exist yet and has to be created. Only a filled inner stops the write.
  const bool exists = ehfa_EntryPeek(file, EHFA_CHILD_NAMED, node, &inner) != nullptr;
  if (inner) {
    lower::ReportCallee(err, inner, reporter, 3, "ehfa_EntryPeek");
    return false;
  }
  // The overwrite below names no entry and acts on the current one, so an existing child must be
  // made current first. Without this step the base entry itself would be overwritten.
  if (exists && !ehfa_EntrySeek(file, EHFA_CHILD_NAMED, node, &inner)) {
    lower::ReportCallee(err, inner, reporter, 3, "ehfa_EntrySeek");
    return false;
  }
  // A new child is created below the base entry with the design's name as its type. ReadNode
  // compares that type before it decodes the record, so the two functions must agree on it.
  const bool written =
      exists ? ehfa_ObjectWrite(file, nullptr, nullptr, nullptr, EHFA_OVERWRITE, record, design, &inner)
             : ehfa_ObjectWrite(file, nullptr, node, emif_DesignName(design), EHFA_CHILD, record,
                                design, &inner);
  if (!written) {
    lower::ReportCallee(err, inner, reporter, 4, "ehfa_ObjectWrite");
    return false;
  }
  // Set only after a successful write; the failure returns above leave the flag at its initial
  // value. True goes back to the entry that was current before the call, false stays on the
  // written child.
  saved.restore = keepCurrent;
  return true;
}

// The records as the store writes them: the same fields, the strings as far as their texts go (a
// count reaching past a text would have the encoder read past the text's block).
Eprj_MapInfo AsStored(const Eprj_MapInfo &info) {
  // The assignment copies the members and not the text behind them, so the result depends on the
  // caller's record staying alive. It serves only as input to a write, and its contents must not
  // be freed.
  Eprj_MapInfo stored = info;
  stored.proName = TextPart(info.proName);
  stored.units = TextPart(info.units);
  return stored;
}

// Strings sit at three levels here: the projection, its spheroid and the spheroid's datum. A
// string field added to any of these records needs a line here too, or its count goes to the
// encoder unchecked.
Eprj_ProParameters AsStored(const Eprj_ProParameters &parameters) {
  Eprj_ProParameters stored = parameters;
  stored.proName = TextPart(parameters.proName);
  stored.proSpheroid.sphereName = TextPart(parameters.proSpheroid.sphereName);
  stored.proSpheroid.datum.datumname = TextPart(parameters.proSpheroid.datum.datumname);
  stored.proSpheroid.datum.gridname = TextPart(parameters.proSpheroid.datum.gridname);
  return stored;
}

// Reads the child `node` of the entry at path (null: the current entry) into a new record, which
// is returned; the child becomes current. Codes: 2 designs, 3 locating, 4 reading.
void *ReadNode(Ehfa_File *file, const char *path, const char *node, bool mapInfo,
               const char *reporter, Eerr_ErrorReport **err) {
  NodeDesigns designs;
  const Emif_Design *design = designs.Get(mapInfo, reporter, 2, err);
  if (!design) return nullptr;
  EhfaSavedEntry saved(file);
  if (!saved.Saved()) {
    lower::ReportCallee(err, saved.problem, reporter, 3, "ehfa_EntryPositionGet");
    return nullptr;
  }
  if (!MoveToBase(file, path, reporter, 3, err)) return nullptr;
  lower::CalleeReport inner;
  // Looked up before reading so that a missing node, a node of another type and a failed read each
  // get their own message.
  const Ehfa_Entry *entry = ehfa_EntryPeek(file, EHFA_CHILD_NAMED, node, &inner);
  if (!entry) {
    if (inner) {
      lower::ReportCallee(err, inner, reporter, 3, "ehfa_EntryPeek");
    } else {
      // The path is wanted only for the message, so a failure to get it is not reported and a
      // general wording takes its place. It is freed once the report has used it.
      char *at = ehfa_CurrentEntryPath(file, nullptr);
      lower::Report(err, reporter, 3, "No node %s below %s in %s", node, at ? at : "the entry",
                    file->fileName);
      emsc_HeapFree(at);
    }
    return nullptr;
  }
  // The callers cast the returned pointer to the record type that belongs to mapInfo, so a node
  // written with another design must be refused before decoding. The comparison is exact,
  // including case. The code is 4 and not 3 because the node itself was found.
  if (std::strcmp(entry->type, emif_DesignName(design)) != 0) {
    lower::Report(err, reporter, 4, "Node %s of %s holds a record of design %s, not %s", node,
                  file->fileName, entry->type, emif_DesignName(design));
    return nullptr;
  }
  void *record = ehfa_ObjectRead(file, nullptr, node, EHFA_CHILD_NAMED, nullptr, design, &inner);
  if (!record) {
    lower::ReportCallee(err, inner, reporter, 4, "ehfa_ObjectRead");
    return nullptr;
  }
  // Reached only with a record in hand: the child then stays current, and the failure returns
  // leave the flag as it was.
  saved.restore = false;
  return record;
}

} // namespace

extern "C" {

Emif_Design *eprj_MapInfoDesignDefine(Emif_Dictionary *dictionary, Eerr_ErrorReport **err) try {
  return DefineDesigns({&kCoordinateDesign, &kSizeDesign, &kMapInfoDesign}, dictionary,
                       "eprj_MapInfoDesignDefine", err);
} TAVIRON_GUARD(err, nullptr)

Emif_Design *eprj_ProParametersDesignDefine(Emif_Dictionary *dictionary, Eerr_ErrorReport **err) try {
  return DefineDesigns({&kDatumDesign, &kSpheroidDesign, &kProParametersDesign}, dictionary,
                       "eprj_ProParametersDesignDefine", err);
} TAVIRON_GUARD(err, nullptr)

int32_t eprj_Init(Eint_InitToolkitData *init, Eerr_ErrorReport **err) try {
  static const char *const kReporter = "eprj_Init";
  lower::Clear(err);
  if (!init) {
    lower::Report(err, kReporter, 1, "Invalid toolkit record");
    return -1;
  }
  // A second call is harmless: the existing package is kept and the call succeeds.
  if (init->projectionData) return 0;
  auto *package = static_cast<Eprj_PackageData *>(emsc_HeapMalloc(sizeof(Eprj_PackageData)));
  if (!package) {
    lower::Report(err, kReporter, 2, "Error allocating the projection package data");
    return -1;
  }
  // The block comes from a plain allocation, so this assignment has to come before any call of
  // FreePackageData, which reads the pointer.
  lower::CalleeReport inner;
  package->dictionary = emif_DictionaryCreate(&inner);
  if (!package->dictionary) {
    lower::ReportCallee(err, inner, kReporter, 3, "emif_NewDictionary");
    FreePackageData(package);
    return -1;
  }
  if (!eprj_MapInfoDesignDefine(package->dictionary, &inner)) {
    lower::ReportCallee(err, inner, kReporter, 4, "eprj_MapInfoDesignDefine");
    FreePackageData(package);
    return -1;
  }
  if (!eprj_ProParametersDesignDefine(package->dictionary, &inner)) {
    lower::ReportCallee(err, inner, kReporter, 5, "eprj_ProParametersDesignDefine");
    FreePackageData(package);
    return -1;
  }
  // The package is attached only when both designs are defined. Until then each failure path frees
  // it, and init stays unchanged, so a later call can start again. From here on the toolkit record
  // holds it together with the function that frees it.
  init->projectionData = package;
  init->projectionDataFree = FreePackageData;
  return 0;
} TAVIRON_GUARD(err, -1)

int32_t eprj_MapInfoWrite(Ehfa_File *file, const char *path, const Eprj_MapInfo *info,
                          Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!file || !info) {
    lower::Report(err, "eprj_MapInfoWrite", 1, "Invalid file or map information");
    return -1;
  }
  const Eprj_MapInfo stored = AsStored(*info);
  // The record travels as a void pointer, so the compiler cannot check that the flag true goes
  // with Eprj_MapInfo. A wrong flag would encode the record with the other design.
  return WriteNode(file, path, EPRJ_MAPINFO_NODE, &stored, true, false, "eprj_MapInfoWrite", err)
             ? 0
             : -1;
} TAVIRON_GUARD(err, -1)

int32_t eprj_ProParametersWrite(Ehfa_File *file, const char *path,
                                const Eprj_ProParameters *parameters, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!file || !parameters) {
    lower::Report(err, "eprj_ProParametersWrite", 1, "Invalid file or projection parameters");
    return -1;
  }
  const Eprj_ProParameters stored = AsStored(*parameters);
  return WriteNode(file, path, EPRJ_PROPARAMETERS_NODE, &stored, false, false,
                   "eprj_ProParametersWrite", err)
             ? 0
             : -1;
} TAVIRON_GUARD(err, -1)

Eprj_MapInfo *eprj_MapInfoRead(Ehfa_File *file, const char *path, Eprj_MapInfo *info,
                               int32_t /*reserved*/, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!file) {
    lower::Report(err, "eprj_MapInfoRead", 1, "Invalid file");
    return nullptr;
  }
  auto *read = static_cast<Eprj_MapInfo *>(
      ReadNode(file, path, EPRJ_MAPINFO_NODE, true, "eprj_MapInfoRead", err));
  // Without a record from the caller, the newly read one is returned and becomes the caller's to
  // free. After a failed read the caller's record is left untouched.
  if (!read || !info) return read;
  // The old contents are released first, so info must come in zeroed or validly filled, not
  // uninitialised.
  FreeMapInfoContents(*info);
  *info = *read;
  // The assignment handed the strings over to info, so only the outer block is freed. Freeing its
  // contents as well would leave info with dangling pointers.
  emsc_HeapFree(read);
  return info;
} TAVIRON_GUARD(err, nullptr)

Eprj_ProParameters *eprj_ProParametersRead(Ehfa_File *file, const char *path,
                                           Eprj_ProParameters *parameters, int32_t /*reserved*/,
                                           Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!file) {
    lower::Report(err, "eprj_ProParametersRead", 1, "Invalid file");
    return nullptr;
  }
  auto *read = static_cast<Eprj_ProParameters *>(
      ReadNode(file, path, EPRJ_PROPARAMETERS_NODE, false, "eprj_ProParametersRead", err));
  if (!read || !parameters) return read;
  // Same handover as in eprj_MapInfoRead: parameters must be zeroed or valid on entry, and
  // afterwards it owns the strings and arrays that were read.
  FreeProParametersContents(*parameters);
  *parameters = *read;
  emsc_HeapFree(read);
  return parameters;
} TAVIRON_GUARD(err, nullptr)

int32_t eprj_ProParametersWriteSimple(Ehfa_File *file, int32_t /*reserved*/,
                                      const Eprj_ProParameters *parameters) try {
  if (!file || !parameters) return -1;
  const Eprj_ProParameters stored = AsStored(*parameters);
  // Works below the current entry and, unlike eprj_ProParametersWrite, returns to that entry
  // afterwards. There is no error argument, so the result is the only sign of failure.
  return WriteNode(file, nullptr, EPRJ_PROPARAMETERS_NODE, &stored, false, true,
                   "eprj_ProParametersWriteSimple", nullptr)
             ? 0
             : -1;
} TAVIRON_GUARD_QUIET(-1)

Eprj_ProParameters *eprj_ProParametersReadSimple(Ehfa_File *file, int32_t /*reserved*/) try {
  if (!file) return nullptr;
  // The caller owns the new record. Unlike eprj_ProParametersWriteSimple, success leaves the child
  // as the current entry, so a second call in a row would look below that child.
  return static_cast<Eprj_ProParameters *>(ReadNode(file, nullptr, EPRJ_PROPARAMETERS_NODE, false,
                                                    "eprj_ProParametersReadSimple", nullptr));
} TAVIRON_GUARD_QUIET(nullptr)

} // extern "C"
