// The map information and projection stored below a raster layer, from damaged records. The
// first byte chooses the undamaged file (a layer in geographic coordinates, in UTM or in a
// Lambert conformal conic projection, each with its map information) and what the rest of the
// input does: replace the stored map information, the stored projection parameters, or both
// (the input split at its first 0x01 byte), or describe parameters field by field (type,
// number, zone, names, values, spheroid and datum, any of them out of range) that are stored
// whole in place of the layer's. The layer is then opened and its map information, parameters,
// projection and the transform of the three read; what reads is looked up in the name tables
// (spheroid, datum and projection names and numbers), made into a projection again and paired
// with geographic coordinates to carry a few points both ways. Every failure must be a report,
// never a crash.
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <utility>

#include "eimg.h"
#include "emsc.h"
#include "eprj.h"
#include "exfr.h"
#include "fuzz_support.h"

namespace {

const std::string &FileName() {
  static const std::string name = taviron::fuzz::ScratchFile("map.img");
  return name;
}

std::string LayerName() { return FileName() + "(:Layer_1)"; }

void Drop(Eerr_ErrorReport **err) { eerr_DeleteErrorReportEx(err); }

// The parameters of numbered projection `number` on WGS 84 with its datum, given values set.
Eprj_ProParameters *Parameters(int32_t number, int32_t zone,
                               std::initializer_list<std::pair<int, double>> values) {
  Eprj_ProParameters *p = eprj_ProParametersCreate(nullptr);
  if (!p) return nullptr;
  p->proType = EPRJ_INTERNAL;
  p->proNumber = number;
  p->proZone = zone;
  eprj_ProjName(nullptr, number, &p->proName, nullptr);
  eprj_DblArrayCreate(15, &p->proParams, nullptr);
  if (p->proParams.data)
    for (auto [index, value] : values) p->proParams.data[index] = value;
  eprj_SpheroidByName(nullptr, "WGS 84", &p->proSpheroid, nullptr);
  eprj_DatumByName(nullptr, "WGS 84", "WGS 84", &p->proSpheroid.datum, nullptr);
  return p;
}

// The bytes of an image file of one 10 x 5 layer with map information and parameters.
std::string Make(int which) {
  std::remove(FileName().c_str());
  Eimg_Layer *layer = eimg_LayerCreate(LayerName().c_str(), 1, EGDA_TYPE_U8, 10, 5, nullptr, nullptr, 0);
  if (!layer) return {};
  Eprj_MapInfo *info = eprj_MapInfoCreate(nullptr);
  Eprj_ProParameters *parameters = nullptr;
  if (info) {
    if (which == 0) {
      eprj_MapInfoProjectionNameSet(info, "Geographic (Lat/Lon)", nullptr);
      eprj_MapInfoUnitsSet(info, "degrees", nullptr);
      eprj_MapInfoUpperLeftCenterSet(info, 10, 50, nullptr);
      eprj_MapInfoLowerRightCenterSet(info, 10.9, 49.6, nullptr);
      eprj_MapInfoPixelSizeSet(info, 0.1, 0.1, nullptr);
      parameters = Parameters(0, 0, {});
    } else {
      eprj_MapInfoProjectionNameSet(info, which == 1 ? "UTM" : "Lambert Conformal Conic", nullptr);
      eprj_MapInfoUnitsSet(info, "meters", nullptr);
      eprj_MapInfoUpperLeftCenterSet(info, 500000, 4000000, nullptr);
      eprj_MapInfoLowerRightCenterSet(info, 500090, 3999960, nullptr);
      eprj_MapInfoPixelSizeSet(info, 10, 10, nullptr);
      constexpr double kDegree = 3.14159265358979323846 / 180;
      parameters = which == 1 ? Parameters(1, 32, {})
                              : Parameters(4, 0,
                                           {{2, 33 * kDegree},
                                            {3, 45 * kDegree},
                                            {4, -96 * kDegree},
                                            {5, 23 * kDegree},
                                            {6, 1000},
                                            {7, 2000}});
    }
    eimg_MapInfoWrite(layer, info, nullptr);
    if (parameters) eimg_ProParametersWrite(layer, parameters, nullptr);
  }
  eprj_MapInfoFree(&info);
  eprj_ProParametersFree(&parameters);
  eimg_LayerClose(layer, nullptr);
  std::ifstream in(FileName(), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

const std::string &Base(int which) {
  static std::array<std::string, 3> files;
  static std::array<bool, 3> made{};
  if (!made[static_cast<size_t>(which)]) {
    files[static_cast<size_t>(which)] = Make(which);
    made[static_cast<size_t>(which)] = true;
  }
  return files[static_cast<size_t>(which)];
}

// Replaces the stored record of the node name with the bytes.
void Replace(sqlite3 *db, const char *node, const std::string &bytes) {
  sqlite3_stmt *stmt = nullptr;
  if (sqlite3_prepare_v2(db, "UPDATE entry SET data = ?1 WHERE name = ?2", -1, &stmt, nullptr) == SQLITE_OK) {
    sqlite3_bind_blob(stmt, 1, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(stmt, 2, node, -1, SQLITE_STATIC);
    sqlite3_step(stmt);
  }
  sqlite3_finalize(stmt);
}

// The name tables on what the stored records hold.
void LookUp(const Eprj_MapInfo *info, const Eprj_ProParameters *parameters) {
  Eerr_ErrorReport *err = nullptr;
  if (info) {
    eprj_Proj7xNumber(nullptr, info, &err);
    Drop(&err);
    if (info->proName.data) {
      eprj_QueryByName(nullptr, info->proName.data, &err);
      Drop(&err);
    }
  }
  if (!parameters) return;
  if (parameters->proName.data) {
    eprj_QueryByName(nullptr, parameters->proName.data, &err);
    Drop(&err);
  }
  Eprj_ProParameters *scratch = eprj_ProParametersCreate(nullptr);
  if (!scratch) return;
  eprj_ProjName(nullptr, parameters->proNumber, &scratch->proName, &err);
  Drop(&err);
  const char *sphere = parameters->proSpheroid.sphereName.data;
  if (sphere) {
    eprj_SpheroidNumberByName(nullptr, sphere, &err);
    Drop(&err);
    Eprj_ProParameters *named = eprj_ProParametersCreate(nullptr);
    if (named) {
      eprj_SpheroidByName(nullptr, sphere, &named->proSpheroid, &err);
      Drop(&err);
      const char *datum = parameters->proSpheroid.datum.datumname.data;
      if (datum) eprj_DatumByName(nullptr, sphere, datum, &named->proSpheroid.datum, &err);
      Drop(&err);
      eprj_ProParametersFree(&named);
    }
  }
  if (parameters->proParams.count >= 2 && parameters->proParams.data) {
    eprj_SpheroidByParms(nullptr, &parameters->proParams, &scratch->proSpheroid, &err);
    Drop(&err);
  }
  eprj_ProParametersFree(&scratch);
  Eprj_MapProjection *projection = eprj_ProjectionInit(nullptr, parameters, &err);
  Drop(&err);
  if (projection) {
    emsc_HeapFree(eprj_MapProjectionToUNICODE(projection, &err));
    Drop(&err);
    Eprj_ProParameters *geographic = Parameters(0, 0, {});
    Eprj_ProjectionPair *pair = eprj_ProjectionPairInit(nullptr, parameters, geographic, &err);
    Drop(&err);
    double points[] = {500000, 4000000, 0, 0, 10.5, 49.5};
    for (int32_t inverse : {0, 1}) {
      eprj_ProjectionPairTransform(pair, inverse, 3, points, &err);
      Drop(&err);
    }
    eprj_ProjectionPairFree(&pair);
    eprj_ProParametersFree(&geographic);
  }
  eprj_ProjectionFree(&projection);
}

// Parameters of the input's fields: mostly what a projection holds, sometimes any value.
Eprj_ProParameters *Described(taviron::fuzz::Reader &in) {
  Eprj_ProParameters *p = eprj_ProParametersCreate(nullptr);
  if (!p) return nullptr;
  const uint8_t flags = in.Byte();
  p->proType = flags % 3 == 0 ? EPRJ_INTERNAL : flags % 3 == 1 ? EPRJ_EXTERNAL : EPRJ_PROTYPE_UNKNOWN;
  p->proNumber = static_cast<int8_t>(in.Byte());
  p->proZone = static_cast<int8_t>(in.Byte());
  const std::string name = in.Part();
  if (flags & 4)
    eprj_ProjName(nullptr, p->proNumber, &p->proName, nullptr);
  else
    eprj_CharStrCreate(name.c_str(), &p->proName, nullptr);
  const int32_t count = in.Byte() % 20;
  eprj_DblArrayCreate(count, &p->proParams, nullptr);
  for (int32_t i = 0; i < count && p->proParams.data; ++i) {
    const double range = in.Byte() & 1 ? 4 : 1e7; // angles in radians, or distances
    p->proParams.data[i] = in.Number(range);
  }
  const std::string sphere = in.Part();
  if (flags & 8) {
    eprj_SpheroidByName(nullptr, sphere.c_str(), &p->proSpheroid, nullptr);
  } else {
    eprj_CharStrCreate(sphere.c_str(), &p->proSpheroid.sphereName, nullptr);
    p->proSpheroid.a = 6378137 + in.Number(1e5);
    p->proSpheroid.b = 6356752 + in.Number(1e5);
    p->proSpheroid.eSquared = in.Number(1);
    p->proSpheroid.radius = 6371000 + in.Number(1e5);
  }
  const std::string datum = in.Part();
  if (flags & 16) {
    eprj_DatumByName(nullptr, sphere.c_str(), datum.c_str(), &p->proSpheroid.datum, nullptr);
  } else {
    eprj_CharStrCreate(datum.c_str(), &p->proSpheroid.datum.datumname, nullptr);
    p->proSpheroid.datum.type = in.Byte() % 4;
    const int32_t values = in.Byte() % 9;
    eprj_DblArrayCreate(values, &p->proSpheroid.datum.params, nullptr);
    for (int32_t i = 0; i < values && p->proSpheroid.datum.params.data; ++i)
      p->proSpheroid.datum.params.data[i] = in.Number(500);
    const std::string grid = in.Part();
    eprj_CharStrCreate(grid.c_str(), &p->proSpheroid.datum.gridname, nullptr);
  }
  return p;
}

void Exercise() {
  Eerr_ErrorReport *err = nullptr;
  Eimg_Layer *layer = eimg_LayerOpen(LayerName().c_str(), nullptr, &err, 0);
  Drop(&err);
  if (!layer) return;
  Eprj_MapInfo *info = eimg_MapInfoRead(layer, nullptr, &err);
  Drop(&err);
  Eprj_ProParameters *parameters = eimg_ProParametersRead(layer, nullptr, &err);
  Drop(&err);
  LookUp(info, parameters);
  eprj_MapInfoFree(&info);
  eprj_ProParametersFree(&parameters);
  info = eimg_LayerMapInfoGet(layer, &err);
  Drop(&err);
  eprj_MapInfoFree(&info);
  Eprj_MapProjection *projection = nullptr;
  eimg_LayerMapProjectionRead(layer, &projection, &err);
  Drop(&err);
  eprj_ProjectionFree(&projection);
  _exfr_XForm *xform = nullptr;
  eimg_LayerMapInformationRead(layer, &info, &parameters, &xform, &err);
  Drop(&err);
  eprj_MapInfoFree(&info);
  eprj_ProParametersFree(&parameters);
  exfr_XFormFree(&xform, nullptr);
  eimg_LayerClose(layer, &err);
  Drop(&err);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0 || size > (1 << 16)) return 0;
  const uint8_t choice = data[0];
  const std::string &base = Base(choice % 3);
  if (base.empty() || !taviron::fuzz::WriteFile(FileName(), base.data(), base.size())) return 0;
  const std::string rest(reinterpret_cast<const char *>(data + 1), size - 1);
  if (choice / 3 % 4 == 3) {
    // Described parameters, used as they are and stored whole in place of the layer's.
    taviron::fuzz::Reader in{data + 1, size - 1};
    Eprj_ProParameters *parameters = Described(in);
    LookUp(nullptr, parameters);
    Eerr_ErrorReport *err = nullptr;
    Eimg_Layer *layer = eimg_LayerOpen(LayerName().c_str(), nullptr, &err, 0);
    Drop(&err);
    if (layer && parameters) eimg_ProParametersWrite(layer, parameters, &err);
    Drop(&err);
    eimg_LayerClose(layer, nullptr);
    eprj_ProParametersFree(&parameters);
    Exercise();
    std::remove(FileName().c_str());
    std::remove((FileName() + "-journal").c_str());
    return 0;
  }
  sqlite3 *db = nullptr;
  if (sqlite3_open(FileName().c_str(), &db) == SQLITE_OK) {
    // The copy needs no durability: no journal file, no waiting for the disk.
    sqlite3_exec(db, "PRAGMA journal_mode = MEMORY; PRAGMA synchronous = OFF", nullptr, nullptr, nullptr);
    switch (choice / 3 % 4) {
    case 0:
      Replace(db, EPRJ_MAPINFO_NODE, rest);
      break;
    case 1:
      Replace(db, EPRJ_PROPARAMETERS_NODE, rest);
      break;
    default: {
      const size_t cut = std::min(rest.find('\x01'), rest.size());
      Replace(db, EPRJ_MAPINFO_NODE, rest.substr(0, cut));
      Replace(db, EPRJ_PROPARAMETERS_NODE, rest.substr(std::min(cut + 1, rest.size())));
      break;
    }
    }
  }
  sqlite3_close(db);
  Exercise();
  std::remove(FileName().c_str());
  std::remove((FileName() + "-journal").c_str());
  return 0;
}
