// Vector members: a vector layer's path and record table, carried, copied, stored and printed;
// they have no map box and draw nothing.
#include "eaoi_internal.h"
#include "efio.h"
#include "emsc.h"
#include "estr.h"

namespace lower = taviron::lower;
namespace aoi = taviron::aoi;

namespace {

using MemberPtr = lower::Owned<Eaoi_AoiObject, eaoi_AoiObjectDelete>;

struct VectorMember {
  static constexpr int32_t kCode = EAOI_VECTOR_OBJECT;

  static void Free(void *info) {
    auto *record = static_cast<Eaoi_VectorAoiInfo *>(info);
    emsc_HeapFree(record->filename);
    egda_BaseDataDelete(record->table, nullptr);
    eprj_ProParametersFree(&record->proParameters);
    eprj_MapInfoFree(&record->mapInfo);
    emsc_HeapFree(record);
  }

  static Eaoi_AoiObject *Copy(const void *info, Eerr_ErrorReport **err) {
    const auto *r = static_cast<const Eaoi_VectorAoiInfo *>(info);
    return eaoi_VectorAoiObjectCreate(r->filename, r->table, r->layertype, r->proParameters, r->mapInfo, err);
  }

  static void Print(const void *info) {
    const auto *record = static_cast<const Eaoi_VectorAoiInfo *>(info);
    efio_Printf(" Vector Object \n");
    efio_Printf(" file name: %s \n", record->filename ? record->filename : "");
    efio_Printf(" layer type: %d \n", static_cast<int>(record->layertype));
    if (record->table) egda_BaseDataPrint(record->table, nullptr);
    if (record->proParameters) eprj_ProParametersPrint(record->proParameters, nullptr);
  }

  static void Projection(const void *info, const Eprj_MapInfo **mapInfo, const Eprj_ProParameters **parameters) {
    const auto *record = static_cast<const Eaoi_VectorAoiInfo *>(info);
    *mapInfo = record->mapInfo;
    *parameters = record->proParameters;
  }
};

const lower::RegisterKind<aoi::MemberFunctions, VectorMember> kRegistration{aoi::kMemberKinds, "vector"};

} // namespace

extern "C" Eaoi_AoiObject *eaoi_VectorAoiObjectCreate(const char *filename, const Egda_BaseData *table,
                                                      int32_t layertype, const Eprj_ProParameters *proParameters,
                                                      const Eprj_MapInfo *mapInfo, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  auto *record = static_cast<Eaoi_VectorAoiInfo *>(emsc_HeapMalloc(sizeof(Eaoi_VectorAoiInfo)));
  if (!record) {
    lower::Report(err, __func__, 6099, "Can't allocate space");
    return nullptr;
  }
  MemberPtr member(aoi::NewMember(EAOI_VECTOR_OBJECT, record));
  if (!member) {
    emsc_HeapFree(record);
    lower::Report(err, __func__, 6099, "Can't allocate space");
    return nullptr;
  }
  record->layertype = layertype;
  if (filename && !(record->filename = estr_Duplicate(filename))) {
    lower::Report(err, __func__, 6099, "Can't allocate space");
    return nullptr;
  }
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
  return member.release();
} TAVIRON_GUARD(err, nullptr)
