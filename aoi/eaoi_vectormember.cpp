// Vector members: a vector layer's path and record table, carried, copied, stored and printed;
// they have no map box and draw nothing.
#include "eaoi_internal.h"
#include "efio.h"
#include "emsc.h"
#include "estr.h"
#include "record.h"

namespace lower = taviron::lower;
namespace record = taviron::record;
namespace aoi = taviron::aoi;

namespace {

// Implements the vector kind of AOI member: building it, copying it, printing it, and writing it
// to and reading it from a node under the member's path. eaoi_VectorAoiObjectCreate is the one
// place where a member is built, and both Copy and Read go through it. Write stores the fields
// below as one design-described node, then puts the projection and map information beneath that
// node. Read goes the same way round: node first, then member, then projection into the finished
// member.
struct StoredVectorInfo {
  Emif_String filename;
  Egda_BaseData *table;
  int32_t layertype;
};
// These strings become part of the stored design, so changing their spelling or order changes the
// design.
constexpr const char *kLayerNames[] = {"EVEC_ARC_LAYER", "EVEC_POLYGON_LAYER", "EVEC_LABLE_LAYER"};
constexpr record::Item kVectorInfoItems[] = {
    TAVIRON_ITEM(StoredVectorInfo, filename, EMIF_TYPE_STRING),
    TAVIRON_ITEM(StoredVectorInfo, table, EMIF_POINTER + EMIF_TYPE_BASEDATA),
    TAVIRON_ITEM(StoredVectorInfo, layertype, EMIF_TYPE_ENUM).Enum(kLayerNames)};
constexpr record::Design kVectorInfo = record::DesignOf<StoredVectorInfo>("Eaoi_VectorAoiInfo", kVectorInfoItems);
static_assert(kVectorInfo.Matches(), "StoredVectorInfo does not match its design");

// Used both in kStorage and in Write's child path; the two must agree for the projection to land
// beneath the info node.
constexpr const char *kInfoNode = "VectorAOIobject";
// Each number is the report code for the message that follows it.
constexpr aoi::InfoStorage kStorage{eaoi_VectorAoiInfoDesignDefine,
                                    kVectorInfo.name,
                                    kInfoNode,
                                    6,
                                    "Error creating Vector AOI design",
                                    11,
                                    "Error writing Vector AOI object",
                                    8,
                                    "Cannot Create Vector AOI Design",
                                    15,
                                    "Cannot Read Vector AOI Object"};

using MemberPtr = lower::Owned<Eaoi_AoiObject, eaoi_AoiObjectDelete>;

struct VectorMember : aoi::LayerMember<Eaoi_VectorAoiInfo> {
  static constexpr int32_t kCode = EAOI_VECTOR_OBJECT;

  // Create duplicates every part it is given, so the copy and its source can be deleted
  // independently.
  static Eaoi_AoiObject *Copy(const void *info, Eerr_ErrorReport **err) {
    const auto *r = static_cast<const Eaoi_VectorAoiInfo *>(info);
    return eaoi_VectorAoiObjectCreate(r->filename, r->table, r->layertype, r->proParameters, r->mapInfo, err);
  }

  // A null file name prints as empty, and a null table or projection is skipped.
  static void Print(const void *info) {
    const auto *record = static_cast<const Eaoi_VectorAoiInfo *>(info);
    efio_Printf(" Vector Object \n");
    efio_Printf(" file name: %s \n", record->filename ? record->filename : "");
    efio_Printf(" layer type: %d \n", static_cast<int>(record->layertype));
    if (record->table) egda_BaseDataPrint(record->table, nullptr);
    if (record->proParameters) eprj_ProParametersPrint(record->proParameters, nullptr);
  }

  static bool Write(Ehfa_File *file, const std::string &memberPath, void *info, Eerr_ErrorReport **err) {
    const auto *r = static_cast<const Eaoi_VectorAoiInfo *>(info);
    // The table pointer is borrowed from the member, so nothing is freed here, unlike in Read.
    const StoredVectorInfo stored{aoi::StoredText(r->filename), r->table, r->layertype};
    if (!aoi::WriteInfo(file, memberPath, kStorage, &stored, err)) return false;
    return aoi::WriteProjection(file, aoi::ChildPath(memberPath.c_str(), kInfoNode), r->proParameters, r->mapInfo,
                                12, 13, "vector", err);
  }

  // The projection and map information are those stored with the member.
  static Eaoi_AoiObject *Read(Ehfa_File *file, const std::string &memberPath, Eerr_ErrorReport **err) {
    StoredVectorInfo stored{};
    lower::HeapPtr<char> infoPath;
    if (!aoi::ReadInfo(file, memberPath, kStorage, &stored, infoPath, err)) return nullptr;
    lower::CalleeReport inner;
    // Projection and map information go in as null because they are stored apart from this record;
    // ReadProjection fills them in below.
    Eaoi_AoiObject *member =
        eaoi_VectorAoiObjectCreate(stored.filename.string, stored.table, stored.layertype, nullptr, nullptr, &inner);
    // Create has made its own copies, so the contents read from the file are released whether or
    // not it succeeded, before the failure test can return.
    record::FreeContents(kVectorInfo, &stored);
    if (!member) {
      lower::ReportChained(err, inner, aoi::kReader, 16, "Cannot Create Vector AOI Object");
      return nullptr;
    }
    auto *r = static_cast<Eaoi_VectorAoiInfo *>(member->info);
    // Without an info path there is nowhere to look, and the member is returned with neither part
    // set.
    if (infoPath && !aoi::ReadProjection(file, infoPath.get(), kStorage, r->proParameters, r->mapInfo, err)) {
      eaoi_AoiObjectDelete(member, nullptr);
      return nullptr;
    }
    return member;
  }
};

const lower::RegisterKind<aoi::MemberFunctions, VectorMember> kRegistration{aoi::kMemberKinds, "vector"};

} // namespace

extern "C" Emif_Design *eaoi_VectorAoiInfoDesignDefine(Emif_Dictionary *dictionary, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  return aoi::DefineDesign(kVectorInfo, dictionary, __func__, "Error returned from eaoi_VectorAoiInfoDesignDefine", err);
} TAVIRON_GUARD(err, nullptr)

extern "C" Eaoi_AoiObject *eaoi_VectorAoiObjectCreate(const char *filename, const Egda_BaseData *table,
                                                      int32_t layertype, const Eprj_ProParameters *proParameters,
                                                      const Eprj_MapInfo *mapInfo, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // Parts that are not supplied are never assigned below, so this code relies on the block
  // arriving zeroed: Print tests those fields for null, and an early return deletes a half-filled
  // record.
  auto *record = static_cast<Eaoi_VectorAoiInfo *>(emsc_HeapMalloc(sizeof(Eaoi_VectorAoiInfo)));
  if (!record) {
    lower::Report(err, __func__, 6099, "Can't allocate space");
    return nullptr;
  }
  MemberPtr member(aoi::NewMember(EAOI_VECTOR_OBJECT, record));
  if (!member) {
    // No member owns the record yet, so it is freed by hand; from here on, deleting the member
    // covers it.
    emsc_HeapFree(record);
    lower::Report(err, __func__, 6099, "Can't allocate space");
    return nullptr;
  }
  record->layertype = layertype;
  // A null name stays null and is no error; only a failed duplication is.
  if (filename && !(record->filename = estr_Duplicate(filename))) {
    lower::Report(err, __func__, 6099, "Can't allocate space");
    return nullptr;
  }
  // One report serves all three copies, since the first failure returns at once.
  lower::CalleeReport inner;
  if (table && !(record->table = egda_BaseDataCopy(table, nullptr, &inner))) {
    lower::ReportCallee(err, inner, __func__, 2, "egda_BaseDataCopy");
    return nullptr;
  }
  if (proParameters && !(record->proParameters = eprj_ProParametersCopy(proParameters, nullptr, &inner))) {
    lower::ReportCallee(err, inner, __func__, 3, "eprj_ProParametersCopy");
    return nullptr;
  }
  if (mapInfo && !(record->mapInfo = eprj_MapInfoCopy(mapInfo, nullptr, &inner))) {
    lower::ReportCallee(err, inner, __func__, 4, "eprj_MapInfoCopy");
    return nullptr;
  }
  // Ownership passes to the caller; every earlier return leaves MemberPtr to delete the partial
  // member.
  return member.release();
} TAVIRON_GUARD(err, nullptr)
