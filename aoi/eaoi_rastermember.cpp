// Raster members: a thematic raster layer and the table of the values inside the area; the layer
// is opened when the member is made, for its map information and projection.
#include <algorithm>

#include "eaoi_internal.h"
#include "efio.h"
#include "eimg.h"
#include "eint.h"
#include "emsc.h"
#include "estr.h"
#include "record.h"
#include "owned_records.h"

namespace lower = taviron::lower;
namespace record = taviron::record;
namespace aoi = taviron::aoi;

namespace {

// Makes raster members and gives the AOI code the functions to copy, print, measure, write and
// read them. Creation duplicates the layer's name and the table, opens the layer to take its map
// information and projection parameters, and closes it again. Writing stores name and table in an
// info node, with projection parameters and map information below it. Copying and reading both go
// back through creation, so the named layer must still open; reading then puts the stored
// projection and map information in place of the layer's.
struct StoredRasterInfo {
  Emif_String filename;
  Egda_BaseData *table;
};
// The struct goes to the object read and write as plain memory, so its fields and these items must
// change together; the static_assert below stops a build in which they disagree.
constexpr record::Item kRasterInfoItems[] = {
    TAVIRON_ITEM(StoredRasterInfo, filename, EMIF_TYPE_STRING),
    TAVIRON_ITEM(StoredRasterInfo, table, EMIF_POINTER + EMIF_TYPE_BASEDATA)};
constexpr record::Design kRasterInfo = record::DesignOf<StoredRasterInfo>("Eaoi_RasterAoiInfo", kRasterInfoItems);
static_assert(kRasterInfo.Matches(), "StoredRasterInfo does not match its design");

constexpr const char *kInfoNode = "RasterAOIobject";
// The entries go by position: 7 and 14 belong to design and object failures while writing, 9 and
// 17 to the same two while reading. Code 17 also serves a failed read of the stored projection,
// since ReadProjection reports with the read code given here.
constexpr aoi::InfoStorage kStorage{eaoi_RasterAoiInfoDesignDefine,
                                    kRasterInfo.name,
                                    kInfoNode,
                                    7,
                                    "Error creating Raster AOI design",
                                    14,
                                    "Error writing Raster AOI object",
                                    9,
                                    "Cannot Create AOI Raster Design",
                                    17,
                                    "Cannot Read Raster AOI Object"};

using MemberPtr = lower::Owned<Eaoi_AoiObject, eaoi_AoiObjectDelete>;

struct RasterMember : aoi::LayerMember<Eaoi_RasterAoiInfo> {
  static constexpr int32_t kCode = EAOI_RASTER_OBJECT;

  // The layer is opened again: the copy's map information and projection are the layer's.
  static Eaoi_AoiObject *Copy(const void *info, Eerr_ErrorReport **err) {
    const auto *record = static_cast<const Eaoi_RasterAoiInfo *>(info);
    return eaoi_RasterAoiObjectCreate(record->filename, record->table, 0, 0, err);
  }

  static void Print(const void *info) {
    const auto *record = static_cast<const Eaoi_RasterAoiInfo *>(info);
    efio_Printf(" Raster Object \n");
    efio_Printf(" file name: %s \n", record->filename ? record->filename : "");
    if (record->table) egda_BaseDataPrint(record->table, nullptr);
    if (record->proParameters) eprj_ProParametersPrint(record->proParameters, nullptr);
  }

  // Both boxes span the stored centres, minima first: a grid whose rows run upward or whose
  // columns run leftward has its upper-left centre below or right of its lower-right one, and the
  // centres as they are would make a crossed box, which stands for no area at all. Without map
  // information the member's own box spans the pixels' extent, the box an AOI folds the centres
  // of the corner pixels.
  static Evec_Bbox *MapBox(const void *info, bool ofAoi, Eerr_ErrorReport **err) {
    const auto *record = static_cast<const Eaoi_RasterAoiInfo *>(info);
    const Eprj_MapInfo *map = record->mapInfo;
    Evec_Bbox *box = nullptr;
    if (map && map->upperLeftCenter && map->lowerRightCenter) {
      const Eprj_Coordinate &ul = *map->upperLeftCenter, &lr = *map->lowerRightCenter;
      // Upper left (100, 10) and lower right (200, 50), a grid whose rows run upward, give the box
      // 100, 10, 200, 50; rows running downward, (100, 50) and (200, 10), give the same.
      box = aoi::NewBox(std::min(ul.x, lr.x), std::min(ul.y, lr.y), std::max(ul.x, lr.x), std::max(ul.y, lr.y));
    } else {
      // Rows count downward into negative y. With 100 rows and 200 columns the AOI's box is 0,
      // -99, 199, 0, from first to last pixel centre, and the member's own is 0, -100, 200, 0.
      box = ofAoi ? aoi::NewBox(0, 1.0 - record->rows, record->columns - 1.0, 0)
                  : aoi::NewBox(0, -static_cast<double>(record->rows), record->columns, 0);
    }
    if (!box)
      lower::Report(err, ofAoi ? "eaoi_AreaOfInterestMapBBoxCompute" : "eaoi_AoiObjectMapBBoxCompute",
                    ofAoi ? 4500 : 1, ofAoi ? "evec_BboxCreate failed" : "error from evec_BboxCreate");
    return box;
  }

  static bool Write(Ehfa_File *file, const std::string &memberPath, void *info, Eerr_ErrorReport **err) {
    const auto *r = static_cast<const Eaoi_RasterAoiInfo *>(info);
    // stored borrows the member's name and table, so it must not be passed to FreeContents, which
    // would release what the member still uses.
    const StoredRasterInfo stored{aoi::StoredText(r->filename), r->table};
    if (!aoi::WriteInfo(file, memberPath, kStorage, &stored, err)) return false;
    return aoi::WriteProjection(file, aoi::ChildPath(memberPath.c_str(), kInfoNode), r->proParameters, r->mapInfo,
                                15, 16, "raster", err);
  }

  // The projection and map information are those stored with the member.
  static Eaoi_AoiObject *Read(Ehfa_File *file, const std::string &memberPath, Eerr_ErrorReport **err) {
    StoredRasterInfo stored{};
    lower::HeapPtr<char> infoPath;
    if (!aoi::ReadInfo(file, memberPath, kStorage, &stored, infoPath, err)) return nullptr;
    lower::CalleeReport inner;
    Eaoi_AoiObject *member = eaoi_RasterAoiObjectCreate(stored.filename.string, stored.table, 0, 0, &inner);
    // Creation made its own duplicates of name and table, so the stored ones are released here,
    // before the check, whether or not a member came out.
    record::FreeContents(kRasterInfo, &stored);
    if (!member) {
      lower::ReportChained(err, inner, aoi::kReader, 18, "Cannot Create Raster AOI Object");
      return nullptr;
    }
    auto *r = static_cast<Eaoi_RasterAoiInfo *>(member->info);
    // Without a path to the info node the member keeps what creation took from the layer. A failed
    // read may leave the member half changed, so it is deleted as a whole.
    if (infoPath && !aoi::ReadProjection(file, infoPath.get(), kStorage, r->proParameters, r->mapInfo, err)) {
      eaoi_AoiObjectDelete(member, nullptr);
      return nullptr;
    }
    return member;
  }
};

// Nothing uses this object by name; it is here for its construction, which enters the functions
// above in the table the storage code searches by aoitype.
const lower::RegisterKind<aoi::MemberFunctions, RasterMember> kRegistration{aoi::kMemberKinds, "raster"};

// Closes the layer; a failing close is shown, not returned.
void CloseLayer(Eimg_Layer *layer) {
  lower::CalleeReport inner;
  eimg_LayerClose(layer, &inner);
  if (inner) {
    Eerr_ErrorReport *shown =
        eerr_CreateErrorReport("eaoi_AoiObjectCreateRaster", 6391, EERR_MESSAGE, inner.Release(), "eimg_LayerClose failed");
    eerr_PrintErrorReport(shown, 0, nullptr);
    eerr_DeleteErrorReportEx(&shown);
  }
}

} // namespace

extern "C" Emif_Design *eaoi_RasterAoiInfoDesignDefine(Emif_Dictionary *dictionary, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  return aoi::DefineDesign(kRasterInfo, dictionary, __func__, "Error returned from eaoi_RasterAoiInfoDesignDefine", err);
} TAVIRON_GUARD(err, nullptr)

extern "C" Eaoi_AoiObject *eaoi_AoiObjectCreateRaster(const char *layerName, const Egda_BaseData *table,
                                                      Eerr_ErrorReport **err) try {
  lower::Clear(err);
  auto *record = static_cast<Eaoi_RasterAoiInfo *>(emsc_HeapMalloc(sizeof(Eaoi_RasterAoiInfo)));
  if (!record) {
    lower::Report(err, __func__, 6341, "No memory");
    return nullptr;
  }
  // The record passes to the member once the member exists, so a failure here frees the record by
  // hand, and later failures leave both to MemberPtr.
  MemberPtr member(aoi::NewMember(EAOI_RASTER_OBJECT, record));
  if (!member) {
    emsc_HeapFree(record);
    lower::Report(err, __func__, 6336, "No memory");
    return nullptr;
  }
  if (!layerName) {
    lower::Report(err, __func__, 6345, "Null raster layer object name");
    return nullptr;
  }
  if (!(record->filename = estr_Duplicate(layerName))) {
    lower::Report(err, __func__, 6348, "No memory");
    return nullptr;
  }
  if (!table) {
    lower::Report(err, __func__, 6352, "Null raster layer object table");
    return nullptr;
  }
  lower::CalleeReport inner;
  if (!(record->table = egda_BaseDataCopy(table, nullptr, &inner))) {
    lower::ReportChained(err, inner, __func__, 6356, "egda_TableCopy failed");
    return nullptr;
  }
  Eimg_Layer *layer = eimg_LayerOpen(layerName, eint_GetInit(), &inner, EIMG_OPTION_INPUT, 0);
  if (!layer) {
    lower::ReportChained(err, inner, __func__, 6362, "eimg_LayerOpen failed");
    return nullptr;
  }
  // The layer has no owning wrapper, so failures after the open leave through this function, which
  // closes it; the member itself goes with MemberPtr.
  const auto fail = [&](int32_t code, const char *message) {
    lower::ReportChained(err, inner, __func__, code, "%s", message);
    CloseLayer(layer);
    return nullptr;
  };
  if (!(record->mapInfo = eimg_LayerMapInfoGet(layer, &inner))) return fail(6369, "eimg_LayerMapInfoGet failed");
  Eprj_MapProjection *read = nullptr;
  // A negative result is a failure; success with a null projection means there is none to take,
  // and proParameters is then not set here.
  if (eimg_LayerMapProjectionRead(layer, &read, &inner) < 0) return fail(6374, "eimg_LayerMapProjectionRead failed");
  lower::ProjectionPtr projection(read);
  if (projection) {
    const Eprj_ProParameters *parameters = eprj_MapProjectionCSRGet(projection.get(), "Eprj_ProParameters");
    if (parameters && !(record->proParameters = eprj_ProParametersCopy(parameters, nullptr, &inner)))
      return fail(6383, "eprj_ProParametersCopy failed");
  }
  CloseLayer(layer);
  return member.release();
} TAVIRON_GUARD(err, nullptr)

extern "C" Eaoi_AoiObject *eaoi_RasterAoiObjectCreate(const char *layerName, const Egda_BaseData *table, int32_t,
                                                      int32_t, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  lower::CalleeReport inner;
  // Passes name and table on, ignores the two integers and puts its own report, 6281, on top of a
  // failure.
  Eaoi_AoiObject *member = eaoi_AoiObjectCreateRaster(layerName, table, &inner);
  if (!member) lower::ReportChained(err, inner, __func__, 6281, "eaoi_AoiObjectCreateRaster");
  return member;
} TAVIRON_GUARD(err, nullptr)
