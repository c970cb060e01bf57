// AOIs in hierarchical files: the AOI node with its member nodes (the members' info nodes are
// written and read by their kinds), the bounding-box node, the time stamp of the nearest AOI, and
// the UTF-16 reader of a file's box for C++ callers.
#include <cstring>
#include <string>
#include <utility>

#include "eaoi_internal.h"
#include "eant_init.h"
#include "egda_points.h"
#include "ehfa_unit.h"
#include "emsc.h"
#include "etxt.h"
#include "record.h"

namespace lower = taviron::lower;
namespace record = taviron::record;
namespace aoi = taviron::aoi;

namespace {

// Writes AOIs and bounding boxes as typed nodes of a hierarchical file and reads them back. An AOI
// node holds the member count and operation; below it member nodes named AOIobject_1, AOIobject_2
// and so on hold a kind code, and the functions registered for that code handle the rest, using
// the helpers in taviron::aoi. Reads leave the file positioned on a node whose path the next step
// needs, so their order matters. An AOI is written under a pending name and takes its final name
// once complete.
struct StoredAoi {
  int32_t version;
  int32_t numobjects;
  int32_t operation;
};
struct StoredObjectType {
  int32_t aoitype;
};
// Upper-left corner, then lower-right, with y growing upward: uly is the larger y and lry the
// smaller, the reverse of a box's minima-first order.
struct StoredBox {
  double ulx, uly, lrx, lry;
};

constexpr const char *kOperationNames[] = {"EAOI_UNION", "EAOI_INTERSECTION"};
constexpr const char *kKindNames[] = {"EAOI_ANNOTATION_OBJECT", "EAOI_VECTOR_OBJECT", "EAOI_RASTER_OBJECT"};

constexpr record::Item kAoiItems[] = {TAVIRON_ITEM(StoredAoi, version, EMIF_TYPE_S32),
                                      TAVIRON_ITEM(StoredAoi, numobjects, EMIF_TYPE_S32),
                                      TAVIRON_ITEM(StoredAoi, operation, EMIF_TYPE_ENUM).Enum(kOperationNames)};
constexpr record::Design kAoi = record::DesignOf<StoredAoi>("Eaoi_AreaOfInterest", kAoiItems);
static_assert(kAoi.Matches(), "StoredAoi does not match its design");

constexpr record::Item kObjectTypeItems[] = {
    TAVIRON_ITEM(StoredObjectType, aoitype, EMIF_TYPE_ENUM).Enum(kKindNames)};
constexpr record::Design kObjectType = record::DesignOf<StoredObjectType>("Eaoi_AoiObjectType", kObjectTypeItems);
static_assert(kObjectType.Matches(), "StoredObjectType does not match its design");

constexpr record::Item kBoxItems[] = {
    TAVIRON_ITEM(StoredBox, ulx, EMIF_TYPE_F64), TAVIRON_ITEM(StoredBox, uly, EMIF_TYPE_F64),
    TAVIRON_ITEM(StoredBox, lrx, EMIF_TYPE_F64), TAVIRON_ITEM(StoredBox, lry, EMIF_TYPE_F64)};
constexpr record::Design kBox = record::DesignOf<StoredBox>("Eaoi_BoundingBox", kBoxItems);
static_assert(kBox.Matches(), "StoredBox does not match its design");

bool Exists(Ehfa_File *file, const std::string &path) {
  // A failing peek counts as absent, and its report goes away with inner.
  lower::CalleeReport inner;
  return ehfa_EntryPeek(file, EHFA_PATH_PEEK, path.c_str(), &inner) != nullptr;
}

// Deletes the node at path when there is one; false with the failure in inner.
bool DeleteIfPresent(Ehfa_File *file, const std::string &path, lower::CalleeReport &inner) {
  // A missing node is success. The delete takes no path and acts on the entry the seek has just
  // made current, so the two must stay together.
  if (!Exists(file, path)) return true;
  if (!ehfa_EntrySeek(file, EHFA_PATH, path.c_str(), &inner)) return false;
  return ehfa_EntryDelete(file, &inner) == 0;
}

const aoi::MemberFunctions *KindOf(int32_t type) { return aoi::kMemberKinds.Find(type); }

// Writes the AOI's tree as the node `name` below `path`; false with a report.
bool WriteTree(Ehfa_File *file, const char *path, const std::string &name, const Eaoi_AreaOfInterest *area,
               Emif_Design *aoiDesign, Eerr_ErrorReport **err) {
  lower::CalleeReport inner;
  const StoredAoi stored{EAOI_STORED_VERSION, area->numobjects, area->operation};
  if (!ehfa_ObjectWrite(file, path, name.c_str(), kAoi.name, EHFA_CHILD, &stored, aoiDesign, &inner)) {
    lower::ReportChained(err, inner, aoi::kWriter, 4, "Error on writing Eaoi_AreaOfInterest structure to disc");
    return false;
  }
  Emif_Design *typeDesign = eaoi_ObjectTypeDesignDefine(file->dictionary, &inner);
  if (!typeDesign) {
    lower::ReportChained(err, inner, aoi::kWriter, 5, "Error creating object type design");
    return false;
  }
  const std::string aoiPath = aoi::ChildPath(path, name.c_str());
  for (int32_t i = 0; i < area->numobjects; ++i) {
    const Eaoi_AoiObject *member = area->objects[i];
    // A null member, an unregistered code and a kind without a write function all end in the same
    // report, before a node for the member is written.
    const aoi::MemberFunctions *kind = member ? KindOf(member->aoitype) : nullptr;
    if (!kind || !kind->write) {
      lower::Report(err, aoi::kWriter, 17, "Unknown AOI Object Type");
      return false;
    }
    const std::string memberName = "AOIobject_" + std::to_string(i + 1);
    const StoredObjectType type{member->aoitype};
    if (!ehfa_ObjectWrite(file, aoiPath.c_str(), memberName.c_str(), kObjectType.name, EHFA_CHILD, &type, typeDesign,
                          &inner)) {
      lower::ReportChained(err, inner, aoi::kWriter, 8, "Error writing AOI object node");
      return false;
    }
    // The kind reports into err itself. A failure leaves the nodes written so far in place, and
    // the caller deletes the whole pending tree.
    if (!kind->write(file, aoi::ChildPath(aoiPath.c_str(), memberName.c_str()), member->info, err)) return false;
  }
  return true;
}

// Appends a member read from the file (taken over) to the AOI.
bool Append(Eaoi_AreaOfInterest *area, int32_t &capacity, Eaoi_AoiObject *member) {
  // capacity belongs to the caller and starts at 0 for an empty list; the needed size is worked
  // out in 64 bits so that adding one cannot overflow. When growing fails the member still belongs
  // to the caller.
  if (!lower::Grow(area->objects, capacity, static_cast<int64_t>(area->numobjects) + 1)) return false;
  area->objects[area->numobjects++] = member;
  return true;
}

const char *Or(const char *given, const char *fallback) { return given && *given ? given : fallback; }

// An open hierarchical file, closed when the object ends.
class EhfaFile {
public:
  EhfaFile() = default;
  // Closes the file also when an exception leaves the scope, as Open and Check can cause.
  virtual ~EhfaFile() { Close(); }
  EhfaFile(const EhfaFile &) = delete;
  EhfaFile &operator=(const EhfaFile &) = delete;

  // Opens the file (closing a held one first); throws the exception's code 561 when it fails.
  void Open(const char *name, const char *mode, EerrException &exception) {
    Close();
    file_ = ehfa_FileOpen(name, mode, eint_GetInit(), exception.Err());
    if (!file_) exception.Throw(561, "ehfa_FileOpen failed");
  }
  void Close() {
    // A failing close is not reported. Clearing file_ lets Close run again, as it does when the
    // destructor follows an explicit call.
    if (file_) ehfa_FileClose(file_, nullptr);
    file_ = nullptr;
  }
  Ehfa_File *Get() const { return file_; }

private:
  Ehfa_File *file_ = nullptr;
};

} // namespace

namespace taviron::aoi {

Emif_Design *DefineDesign(const record::Design &design, Emif_Dictionary *dictionary, const char *reporter,
                          const char *message, Eerr_ErrorReport **err) {
  lower::CalleeReport inner;
  Emif_Design *defined = record::Define(design, dictionary, &inner);
  if (!defined) lower::ReportChained(err, inner, reporter, 1, "%s", message);
  return defined;
}

bool WriteInfo(Ehfa_File *file, const std::string &memberPath, const InfoStorage &storage, const void *stored,
               Eerr_ErrorReport **err) {
  lower::CalleeReport inner;
  Emif_Design *design = storage.define(file->dictionary, &inner);
  if (!design) {
    lower::ReportChained(err, inner, kWriter, storage.writeDesignCode, "%s", storage.writeDesignFailure);
    return false;
  }
  if (!ehfa_ObjectWrite(file, memberPath.c_str(), storage.node, storage.designName, EHFA_CHILD, stored, design,
                        &inner)) {
    lower::ReportChained(err, inner, kWriter, storage.writeCode, "%s", storage.writeFailure);
    return false;
  }
  return true;
}

bool ReadInfo(Ehfa_File *file, const std::string &memberPath, const InfoStorage &storage, void *stored,
              lower::HeapPtr<char> &infoPath, Eerr_ErrorReport **err) {
  lower::CalleeReport inner;
  Emif_Design *design = storage.define(file->dictionary, &inner);
  if (!design) {
    lower::ReportChained(err, inner, kReader, storage.readDesignCode, "%s", storage.readDesignFailure);
    return false;
  }
  // Takes the member's first child whatever its name; storage.node is not consulted, so the info
  // node must come before other children.
  if (!ehfa_ObjectRead(file, memberPath.c_str(), nullptr, EHFA_FIRST_CHILD, stored, design, &inner)) {
    lower::ReportChained(err, inner, kReader, storage.readCode, "%s", storage.readFailure);
    return false;
  }
  // Must follow the read directly, while the info node is the current entry. The path may come
  // back null and the result is still true, so callers test infoPath before they use it.
  infoPath.reset(ehfa_CurrentEntryPath(file, &inner));
  return true;
}

std::string ChildPath(const char *parent, const char *name) {
  // Null and empty parents both become a lone colon, and the separator is added once: null with
  // AOI gives :AOI, and :AOI with AOIobject_1 gives :AOI:AOIobject_1.
  std::string path = parent ? parent : ":";
  if (path.empty() || path.back() != ':') path += ':';
  return path + name;
}

Emif_String StoredText(const char *text) {
  // The count includes the ending zero, so abc is stored with 4. The text is borrowed, not copied:
  // it must outlive the write and must not be freed through the result.
  return text ? Emif_String{static_cast<int32_t>(std::strlen(text) + 1), const_cast<char *>(text)}
              : Emif_String{0, nullptr};
}

char *TakeText(Emif_String &text) {
  // The caller takes over the text; clearing both fields keeps a later release of the record from
  // freeing it a second time.
  text.count = 0;
  return std::exchange(text.string, nullptr);
}

bool WriteProjection(Ehfa_File *file, const std::string &infoPath, const Eprj_ProParameters *parameters,
                     const Eprj_MapInfo *mapInfo, int32_t parametersCode, int32_t mapCode, const char *what,
                     Eerr_ErrorReport **err) {
  lower::CalleeReport inner;
  // A null part is left out and counts as written. Parameters written before the map information
  // fails stay in place; undoing them is left to the callers.
  if (parameters && eprj_ProParametersWrite(file, infoPath.c_str(), parameters, &inner) != 0) {
    lower::ReportChained(err, inner, kWriter, parametersCode, "Error writing projection parameters for %s AOI", what);
    return false;
  }
  if (mapInfo && eprj_MapInfoWrite(file, infoPath.c_str(), mapInfo, &inner) != 0) {
    lower::ReportChained(err, inner, kWriter, mapCode, "Error writing map information for %s AOI", what);
    return false;
  }
  return true;
}

bool ReadProjection(Ehfa_File *file, const std::string &infoPath, const InfoStorage &storage,
                    Eprj_ProParameters *&parameters, Eprj_MapInfo *&mapInfo, Eerr_ErrorReport **err) {
  lower::CalleeReport inner;
  // What the member got when it was made is released first; otherwise an absent node would leave
  // the layer's values where the file stores none.
  eprj_ProParametersFree(&parameters);
  eprj_MapInfoFree(&mapInfo);
  // Tells an absent node, which is accepted, from one that is there but cannot be read, which
  // fails the whole read.
  const auto present = [&](const char *node) {
    return ehfa_EntryPeek(file, EHFA_PATH_PEEK, ChildPath(infoPath.c_str(), node).c_str(), nullptr) !=
           nullptr;
  };
  if (present(EPRJ_PROPARAMETERS_NODE) &&
      !(parameters = eprj_ProParametersRead(file, infoPath.c_str(), nullptr, 0, &inner))) {
    lower::ReportChained(err, inner, kReader, storage.readCode, "%s", storage.readFailure);
    return false;
  }
  if (present(EPRJ_MAPINFO_NODE) &&
      !(mapInfo = eprj_MapInfoRead(file, infoPath.c_str(), nullptr, 0, &inner))) {
    lower::ReportChained(err, inner, kReader, storage.readCode, "%s", storage.readFailure);
    return false;
  }
  return true;
}

} // namespace taviron::aoi

extern "C" {

Emif_Design *eaoi_AoiDesignDefine(Emif_Dictionary *dictionary, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  return aoi::DefineDesign(kAoi, dictionary, __func__, "Error returned from emif_DefineObject", err);
} TAVIRON_GUARD(err, nullptr)

Emif_Design *eaoi_BoundingBoxDesignDefine(Emif_Dictionary *dictionary, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  return aoi::DefineDesign(kBox, dictionary, __func__, "Error returned from emif_DefineObject", err);
} TAVIRON_GUARD(err, nullptr)

Emif_Design *eaoi_ObjectTypeDesignDefine(Emif_Dictionary *dictionary, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  return aoi::DefineDesign(kObjectType, dictionary, __func__, "Error returned from eaoi_ObjectTypeDesignDefine", err);
} TAVIRON_GUARD(err, nullptr)

int32_t eaoi_WriteAoiToHfaFile(Ehfa_File *file, const char *path, const char *name, Eaoi_AreaOfInterest *area,
                               Eerr_ErrorReport **err) try {
  // Writes the AOI, or with a null area removes the stored one; 0 on success, -1 with a report on
  // failure.
  lower::Clear(err);
  path = Or(path, ":");
  name = Or(name, EAOI_DEFAULT_NODE);
  if (!file || !file->init) {
    lower::Report(err, __func__, 1, "Toolkit has not been initialized");
    return -1;
  }
  // A node of that name that holds something else (a raster layer, say) is no AOI node to
  // replace or remove: deleting it would lose what it holds.
  const std::string target = aoi::ChildPath(path, name);
  if (const Ehfa_Entry *entry = ehfa_EntryPeek(file, EHFA_PATH_PEEK, target.c_str(), nullptr);
      entry && std::strcmp(entry->type, kAoi.name) != 0) {
    // There is no AOI of that name to remove, so a removal has succeeded; a write is refused.
    if (!area) return 0;
    lower::Report(err, __func__, 21, "The node %s is a %s, not an area of interest", target.c_str(), entry->type);
    return -1;
  }
  lower::CalleeReport inner;
  // The caller's own changes to the file since its last commit are committed first: a write of
  // ours that fails is abandoned with everything not yet committed, which would take them along.
  lower::CommitCallersChanges(file, &inner);
  if (inner) {
    lower::ReportCallee(err, inner, __func__, 3, "ehfa_FileFlush");
    return -1;
  }
  Emif_Design *design = eaoi_AoiDesignDefine(file->dictionary, &inner);
  if (!design) {
    lower::ReportChained(err, inner, __func__, 2, "Error reported by function eaoi_AoiDesignDefine");
    return -1;
  }
  if (area) {
    eant_InitIfNeeded(file->init, &inner); // once, whichever thread comes first
    if (inner) {
      lower::ReportCallee(err, inner, __func__, 18, "eant_Init");
      return -1;
    }
  }
  // The new tree is written in full under a pending name, then takes the old node's place; all
  // of it is one commit, so a failure anywhere leaves the stored AOI as it was.
  lower::HfaWriteUnit unit(file, nullptr);
  // The pending name is one no node below the path holds: a node of that name is another AOI, or
  // whatever the caller keeps there, never a tree of ours left behind.
  std::string pendingName = std::string(name) + "_pending",
              pending = aoi::ChildPath(path, pendingName.c_str());
  // With name AOI the first try is AOI_pending, then AOI_pending_1, AOI_pending_2 and so on until
  // a path is free.
  for (int32_t n = 1; Exists(file, pending); ++n) {
    pendingName = std::string(name) + "_pending_" + std::to_string(n);
    pending = aoi::ChildPath(path, pendingName.c_str());
  }
  // The tree is built beside the old one, which is still whole if this fails; the return before
  // Commit leaves the unit's changes uncommitted.
  if (area && !WriteTree(file, path, pendingName, area, design, err)) {
    DeleteIfPresent(file, pending, inner);
    return -1;
  }
  // The old node goes after the new tree is complete and before the pending node takes its name,
  // so that the name is free. With a null area this deletion is the whole change, and a missing
  // node is fine.
  if (!DeleteIfPresent(file, target, inner)) {
    lower::ReportCallee(err, inner, __func__, 19, "ehfa_EntryDelete");
    DeleteIfPresent(file, pending, inner);
    return -1;
  }
  if (area && !ehfa_EntryWrite(file, pending.c_str(), name, nullptr, EHFA_OVERWRITE, &inner)) {
    lower::ReportCallee(err, inner, __func__, 20, "ehfa_EntryWrite");
    return -1;
  }
  // Nothing before this makes the change final; a return or exception above ends the unit without
  // a commit.
  if (!unit.Commit(&inner)) {
    lower::ReportCallee(err, inner, __func__, 3, "ehfa_FileChange");
    return -1;
  }
  return 0;
} TAVIRON_GUARD(err, -1)

Eaoi_AreaOfInterest *eaoi_ReadAoiFromHfaFile(Ehfa_File *file, const char *path, const char *name,
                                            Eerr_ErrorReport **err) try {
  lower::Clear(err);
  path = Or(path, ":");
  name = Or(name, EAOI_DEFAULT_NODE);
  if (!file || !file->init) {
    lower::Report(err, __func__, 1, "Toolkit has not been initialized");
    return nullptr;
  }
  lower::CalleeReport inner;
  eant_InitIfNeeded(file->init, &inner); // once, whichever thread comes first
  // Unlike in the writer, a failure here does not stop the read; it is dropped so that it cannot
  // be chained to a later, unrelated report.
  inner.Drop();
  // The union is a placeholder until the stored operation is known. As area owns the members
  // appended to it, an early return deletes them too.
  lower::Owned<Eaoi_AreaOfInterest, eaoi_AreaOfInterestDelete> area(eaoi_AreaOfInterestCreate(EAOI_UNION, &inner));
  if (!area) {
    lower::ReportChained(err, inner, __func__, 2, "Error from eaoi_AreaOfInterestCreate");
    return nullptr;
  }
  Emif_Design *design = eaoi_AoiDesignDefine(file->dictionary, &inner);
  if (!design) {
    lower::ReportChained(err, inner, __func__, 3, "Error Creating AOI Design");
    return nullptr;
  }
  StoredAoi stored{};
  if (!ehfa_ObjectRead(file, path, name, EHFA_CHILD_NAMED, &stored, design, &inner)) {
    lower::ReportChained(err, inner, __func__, 5, "Error on reading Eaoi_AreaOfInterest structure");
    return nullptr;
  }
  // An empty AOI has a report code of its own, 3839, so a caller can tell it from one that cannot
  // be read, code 5.
  if (stored.numobjects == 0) {
    lower::Report(err, __func__, 3839, "The specified AOI is empty");
    return nullptr;
  }
  // The count and the operation come from the file and are checked before use: a negative count
  // would skip the loop below and pass for an AOI without members.
  if (stored.numobjects < 0 || (stored.operation != EAOI_UNION && stored.operation != EAOI_INTERSECTION)) {
    lower::Report(err, __func__, 5, "Error on reading Eaoi_AreaOfInterest structure");
    return nullptr;
  }
  area->operation = stored.operation;
  // Taken straight after the read, while the AOI node is the current entry; reading members moves
  // on to other nodes, so their paths are built from this.
  lower::HeapPtr<char> aoiPath(ehfa_CurrentEntryPath(file, &inner));
  if (!aoiPath) {
    lower::ReportChained(err, inner, __func__, 4, "No space left");
    return nullptr;
  }
  Emif_Design *typeDesign = eaoi_ObjectTypeDesignDefine(file->dictionary, &inner);
  if (!typeDesign) {
    lower::ReportChained(err, inner, __func__, 7, "Cannot Create AOI Object Design");
    return nullptr;
  }
  // Members are read one by one until the stored count: a count that overstates the members
  // stops at the first missing node.
  int32_t capacity = 0;
  for (int32_t n = 1; n <= stored.numobjects; ++n) {
    const std::string memberPath = aoi::ChildPath(aoiPath.get(), ("AOIobject_" + std::to_string(n)).c_str());
    StoredObjectType type{};
    if (!ehfa_ObjectRead(file, nullptr, memberPath.c_str(), EHFA_PATH, &type, typeDesign, &inner)) {
      lower::ReportChained(err, inner, __func__, 11, "Cannot Read AOI Object");
      return nullptr;
    }
    const aoi::MemberFunctions *kind = KindOf(type.aoitype);
    if (!kind || !kind->read) {
      lower::Report(err, __func__, 19, "Unknown AOI Object Type");
      return nullptr;
    }
    Eaoi_AoiObject *member = kind->read(file, memberPath, err);
    if (!member) return nullptr;
    if (!Append(area.get(), capacity, member)) {
      // The member is not yet part of area, so the deletion of area would miss it.
      eaoi_AoiObjectDelete(member, nullptr);
      lower::Report(err, __func__, 6, "No space left!!");
      return nullptr;
    }
  }
  return area.release();
} TAVIRON_GUARD(err, nullptr)

int32_t eaoi_WriteAoiBboxToHfaFile(Ehfa_File *file, const char *path, const char *name, const Evec_Bbox *box,
                                   Eerr_ErrorReport **err) try {
  lower::Clear(err);
  path = Or(path, ":");
  name = Or(name, EAOI_BBOX_NODE);
  lower::PointView corners;
  // corners is filled by the ViewPoints test and holds points 0 and 1, minimum and maximum, which
  // the code below indexes; hence at least two are needed.
  if (!file || !box || !lower::ViewPoints(box, corners) || corners.n < 2) {
    lower::Report(err, __func__, 1, "Invalid input file or box");
    return -1;
  }
  lower::CalleeReport inner;
  Emif_Design *design = eaoi_BoundingBoxDesignDefine(file->dictionary, &inner);
  if (!design) {
    lower::ReportChained(err, inner, __func__, 4092, "Cannot create MIF Design!");
    return -1;
  }
  if (!Exists(file, path)) {
    lower::Report(err, __func__, 4118, "Cannot seek to Bound Box Node location in AOI File");
    return -1;
  }
  // A box from (10, 20) to (30, 40) is stored as ulx 10, uly 40, lrx 30, lry 20.
  const StoredBox stored{corners.X(0), corners.Y(1), corners.X(1), corners.Y(0)};
  // Rewriting an existing node replaces it in one step; a node of that name that holds something
  // else (a raster layer, say) is not the box's to replace.
  const std::string node = aoi::ChildPath(path, name);
  const Ehfa_Entry *entry = ehfa_EntryPeek(file, EHFA_PATH_PEEK, node.c_str(), nullptr);
  if (entry && std::strcmp(entry->type, kBox.name) != 0) {
    lower::Report(err, __func__, 4101, "The node %s is a %s, not a bounding box", node.c_str(), entry->type);
    return -1;
  }
  const bool exists = entry != nullptr;
  if (!(exists ? ehfa_ObjectWrite(file, node.c_str(), nullptr, kBox.name, EHFA_OVERWRITE, &stored, design, &inner)
               : ehfa_ObjectWrite(file, path, name, kBox.name, EHFA_CHILD, &stored, design, &inner))) {
    lower::ReportChained(err, inner, __func__, 4122, "Cannot write the Bounding Box to the AOI File");
    return -1;
  }
  return 0;
} TAVIRON_GUARD(err, -1)

Evec_Bbox *eaoi_ReadAoiBboxFromHfaFile(Ehfa_File *file, const char *path, const char *name,
                                       Eerr_ErrorReport **err) try {
  lower::Clear(err);
  path = Or(path, ":");
  name = Or(name, EAOI_BBOX_NODE);
  lower::CalleeReport inner;
  // A null file gives a null design and so ends in the same report as a design that cannot be
  // defined.
  Emif_Design *design = file ? eaoi_BoundingBoxDesignDefine(file->dictionary, &inner) : nullptr;
  if (!design) {
    lower::ReportChained(err, inner, __func__, 4189, "Cannot create Bounding Box design!");
    return nullptr;
  }
  StoredBox stored{};
  if (!ehfa_ObjectRead(file, path, name, EHFA_CHILD_NAMED, &stored, design, &inner)) {
    lower::ReportChained(err, inner, __func__, 4195, "Cannot read the Bounding Box from AOI File");
    return nullptr;
  }
  // Undoes the writer's order: 10, 40, 30, 20 becomes minima 10, 20 and maxima 30, 40.
  Evec_Bbox *box = aoi::NewBox(stored.ulx, stored.lry, stored.lrx, stored.uly);
  if (!box) lower::Report(err, __func__, 4195, "Cannot read the Bounding Box from AOI File");
  return box;
} TAVIRON_GUARD(err, nullptr)

double eaoi_AoiGetTimeStamp(Ehfa_File *file, const char *path, int32_t searchUp, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // 0.0 without a report means no file or no AOI found; a failure also returns 0.0 but fills err,
  // so callers need both.
  if (!file) return 0.0;
  lower::CalleeReport inner;
  const auto failed = [&](int32_t code) {
    lower::ReportChained(err, inner, __func__, code, "ehfa_EntrySeek failed");
    return 0.0;
  };
  // A path that is missing without an error ends the search, unless searchUp lets it go on from
  // the file's current entry.
  if (path && *path && !ehfa_EntrySeek(file, EHFA_PATH, path, &inner)) {
    if (inner) return failed(4611);
    if (!searchUp) return 0.0;
  }
  // Each climb moves one level up; a tree is never deeper than its path, so this ends.
  for (;;) {
    // The text is kAoi's design name, the type the writer gives its AOI nodes. The search works
    // from the current entry, which the seeks in this loop move.
    if (const Ehfa_Entry *found = ehfa_EntrySeek(file, EHFA_BELOW_OF, "Eaoi_AreaOfInterest", &inner))
      return found->modTime;
    if (inner) return failed(4642);
    // The result is ignored because having no child is not a failure; a report in inner is.
    ehfa_EntrySeek(file, EHFA_CHILD, nullptr, &inner);
    if (inner) return failed(4663);
    if (const Ehfa_Entry *found = ehfa_EntrySeek(file, EHFA_BELOW_OF, "AOIstructure", &inner))
      return found->modTime;
    if (inner) return failed(4670);
    if (!searchUp) return 0.0;
    // No parent and no report means the top was reached without a match, giving 0.0.
    if (!ehfa_EntrySeek(file, EHFA_PARENT, nullptr, &inner)) return inner ? failed(4683) : 0.0;
  }
} TAVIRON_GUARD(err, 0.0)

} // extern "C"

// This entry point throws instead of filling err: exception collects the reports of the calls
// below and raises them at the checks.
Evec_Bbox *eaoi_ReadAoiBboxFromFile(const char16_t *fileName) {
  EerrException exception("eaoi", "eaoi_ReadAoiBboxFromFile");
  EtxtTextA name(fileName, exception.Err());
  if (!name.Get())
    exception.Throw(21, "Failed to convert file name from Unicode to ASCII; etxt_Text_Unicode2Ascii failed");
  EhfaFile file;
  file.Open(name, "r", exception);
  Evec_Bbox *box = eaoi_ReadAoiBboxFromHfaFile(file.Get(), ":", EAOI_BBOX_NODE, exception.Err());
  // Runs before the explicit close, so when it throws, the destructor of file does the closing.
  exception.Check(26);
  file.Close();
  return box;
}
