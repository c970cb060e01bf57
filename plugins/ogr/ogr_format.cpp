// A vector-format plug-in over GDAL's OGR library: built once per format (OGR_FORMAT_SHAPEFILE
// gives "shapefile.dll", OGR_FORMAT_GEOPACKAGE "geopackage.dll"). One layer of a data set is one
// open layer; its features are numbered from 1 in file order (a deleted shapefile record keeps
// its number, a deleted GeoPackage feature while the layer is open). Text elements, tics and topology are not held by these formats.
#include <cpl_conv.h>
#include <cpl_error.h>
#include <cpl_string.h>
#include <gdal.h>
#include <ogr_api.h>
#include <ogr_srs_api.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <strings.h>
#include <dirent.h>
#include <sys/stat.h>
#include <cstring>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "c_numbers.h"
#include "egda_points.h"
#include "emsc.h"
#include "eprj.h"
#include "estr.h"
#include "evec_layer.h"
#include "guard.h"
#include "ogr_format.h"
#include "ogr_geometry.h"
#include "regular_file.h"
#include "SpatialCache.h"

namespace {

namespace ogr = taviron::ogr;
namespace lower = taviron::lower;

#if defined(OGR_FORMAT_SHAPEFILE)
constexpr const char *kDriver = "ESRI Shapefile";
constexpr const char *kFormatName = "Shapefile";
constexpr const char *kTemplate = "*.shp";
constexpr const char *kShortName = "shp";
constexpr const char *kExtension = ".shp";
constexpr bool kRecordsAreFids = true; // record n is FID n - 1; deleted records keep their place
constexpr bool kFilesByStem = true;     // the files of "name.shp" are "name.*"
constexpr std::size_t kTextLimit = 254; // the bytes of a text its table holds (longer ones are cut)
#elif defined(OGR_FORMAT_GEOPACKAGE)
constexpr const char *kDriver = "GPKG";
constexpr const char *kFormatName = "GeoPackage";
constexpr const char *kTemplate = "*.gpkg";
constexpr const char *kShortName = "gpkg";
constexpr const char *kExtension = ".gpkg";
constexpr bool kRecordsAreFids = false; // records follow the FIDs in file order
constexpr bool kFilesByStem = false;     // the files of "name.gpkg" are itself and "name.gpkg-*"
constexpr std::size_t kTextLimit = 0;    // texts of any length
#else
#error "build with OGR_FORMAT_SHAPEFILE or OGR_FORMAT_GEOPACKAGE"
#endif

constexpr int32_t kTolerances = 16;
// The FID that marks a record deleted (or none): below every FID a file holds, which in a
// GeoPackage may be negative.
constexpr GIntBig kNoFeature = std::numeric_limits<GIntBig>::min();

void Report(Eerr_ErrorReport **err, const char *reporter, int32_t code, const char *format, ...)
    __attribute__((format(printf, 4, 5)));
void Report(Eerr_ErrorReport **err, const char *reporter, int32_t code, const char *format, ...) {
  if (!err) return;
  va_list ap;
  va_start(ap, format);
  *err = eerr_CreateErrorReportV(reporter, code, EERR_FATAL, *err, format, ap);
  va_end(ap);
}

// GDAL's messages are kept from the terminal while a call runs; the last one is chained to the
// report of a refused call. The first failure GDAL announces is kept: a read that GDAL says failed
// is a failed read, whatever it handed back.
class Quiet {
public:
  Quiet() {
    CPLPushErrorHandlerEx(Keep, this);
    CPLErrorReset();
  }
  ~Quiet() { CPLPopErrorHandler(); }
  Quiet(const Quiet &) = delete;
  Quiet &operator=(const Quiet &) = delete;
  bool Failed() const { return failed_; }
  const std::string &Message() const { return message_; }
  int Number() const { return number_; }

private:
  static void CPL_STDCALL Keep(CPLErr level, CPLErrorNum number, const char *message) {
    auto *self = static_cast<Quiet *>(CPLGetErrorHandlerUserData());
    if (!self || self->failed_ || (level != CE_Failure && level != CE_Fatal)) return;
    self->failed_ = true;
    self->number_ = number;
    self->message_ = message ? message : "";
  }
  bool failed_ = false;
  int number_ = 0;
  std::string message_;
};

void ReportGdal(Eerr_ErrorReport **err, const char *reporter, int32_t code, const std::string &what) {
  if (!err) return;
  const char *message = CPLGetLastErrorMsg();
  if (message && *message)
    *err = eerr_CreateErrorReport("GDAL", CPLGetLastErrorNo(), EERR_FATAL, *err, "%s", message);
  Report(err, reporter, code, "%s", what.c_str());
}

// A report of a call GDAL said failed, with GDAL's first failure beneath it.
void ReportFailure(Eerr_ErrorReport **err, const Quiet &quiet, const char *reporter, int32_t code,
                   const std::string &what) {
  if (!err) return;
  *err = eerr_CreateErrorReport("GDAL", quiet.Number(), EERR_FATAL, *err, "%s", quiet.Message().c_str());
  Report(err, reporter, code, "%s", what.c_str());
}

void RegisterOnce() {
  static std::once_flag once;
  std::call_once(once, [] { GDALAllRegister(); });
}

GDALDriverH Driver() {
  RegisterOnce();
  return GDALGetDriverByName(kDriver);
}

// Whether the data set at path, or a file GDAL may open with it, is a pipe, a socket or a device:
// the opening of a pipe waits for a writer, for ever when none comes. The files with it are those
// beside it named like it, in any case: a shapefile's "name.*" (its table, index, projection) and
// the journals "name.ext-*" of a GeoPackage. A folder (or a link to one) at path is no layer
// either: the shapefile driver opens one as a data set of every shapefile in it, which a delete, a
// copy or a rename would then take whole. True with GDAL's last error naming the file.
bool SpecialFileAt(const char *path) {
  namespace fs = std::filesystem;
  const auto special = [](fs::file_type type) {
    return type == fs::file_type::fifo || type == fs::file_type::socket || type == fs::file_type::block ||
           type == fs::file_type::character;
  };
  const auto refuse = [](const std::string &name) {
    CPLError(CE_Failure, CPLE_OpenFailed, "%s is not a regular file", name.c_str());
    return true;
  };
  std::error_code error;
  const fs::path file(path);
  const fs::file_type type = fs::status(file, error).type();
  if (special(type)) return refuse(file.string());
  if (type == fs::file_type::directory) {
    CPLError(CE_Failure, CPLE_OpenFailed, "%s is a folder, not a %s layer", path, kFormatName);
    return true;
  }
  const std::string name = file.filename().string(), stem = CPLGetBasename(path);
  const auto companion = [&](const std::string &other) {
    const auto startsWith = [&](const std::string &start, char next) {
      return other.size() > start.size() && strncasecmp(other.c_str(), start.c_str(), start.size()) == 0 &&
             other[start.size()] == next;
    };
    return (kFilesByStem && startsWith(stem, '.')) || startsWith(name, '-');
  };
  // The folder is read with the system's calls: the standard library's directory iterator ends the
  // process when memory runs out inside it, where a slot fails with its report.
  const std::string folder = file.has_parent_path() ? file.parent_path().string() : std::string(".");
  const std::unique_ptr<DIR, int (*)(DIR *)> entries(opendir(folder.c_str()), closedir);
  if (!entries) return false;
  while (const dirent *entry = readdir(entries.get())) {
    const std::string other = entry->d_name;
    if (!companion(other)) continue;
    const std::string full = (fs::path(folder) / other).string();
    struct stat st {};
    if (stat(full.c_str(), &st) == 0 &&
        (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) || S_ISBLK(st.st_mode) || S_ISCHR(st.st_mode)))
      return refuse(full);
  }
  return false;
}

GDALDatasetH OpenDataset(const char *path, bool update) {
  RegisterOnce();
  if (SpecialFileAt(path)) return nullptr;
  const char *drivers[] = {kDriver, nullptr};
  // A deleted shapefile record keeps its place (and the records after it their numbers): the
  // file is not packed when it is closed.
  const char *options[] = {kRecordsAreFids ? "AUTO_REPACK=NO" : nullptr, nullptr};
  const auto open = [&](bool forUpdate) {
    return GDALOpenEx(path, GDAL_OF_VECTOR | (forUpdate ? GDAL_OF_UPDATE : GDAL_OF_READONLY), drivers,
                      options, nullptr);
  };
  GDALDatasetH dataset = open(update);
  // A writer killed within a change of a database file leaves its journal beside it, which only a
  // connection that may write rolls back: a read-only open of the file then fails for good. The
  // file is opened once for update, which puts it back as of its last commit, and again as asked.
  struct stat journal {};
  if (!dataset && !update && lstat((std::string(path) + "-journal").c_str(), &journal) == 0 &&
      S_ISREG(journal.st_mode) && journal.st_size > 0) {
    if (GDALDatasetH repaired = open(true)) {
      GDALClose(repaired);
      CPLErrorReset();
      dataset = open(false);
    }
  }
  return dataset;
}

// The state of one open layer (MVS.formatData).
// No reading cursor stands ready.
constexpr GIntBig kNoCursor = -2;

struct Layer {
  std::string path;
  GDALDatasetH dataset = nullptr;
  OGRLayerH layer = nullptr;
  bool update = false;
  int32_t type = 0;             // EVEC_LAYER_...
  std::vector<GIntBig> fids;    // record n - 1 -> FID, kNoFeature when deleted
  // The FID of the feature the layer's reading cursor gave last, while the cursor may serve the
  // next read (kNoCursor otherwise).
  GIntBig cursorFid = kNoCursor;
  OGRFeatureH last = nullptr; // that feature, once read, for a read of the same record again
  // The parts a count of a record's parts read, kept for the read of the same record's
  // coordinates that follows it (pendingRecord 0: none).
  int32_t pendingRecord = 0, pendingKind = 0;
  std::vector<ogr::Part> pending;
  // A feature rewritten as the library rewrites one: read by its record (rewriteSource), written
  // anew (rewriteTarget), then deleted. The write slots take no attribute values, so the delete
  // hands the old record's values to the new one first (0: none).
  int32_t rewriteSource = 0, rewriteTarget = 0;
  // A search of the library narrowed to the features near its shape (see "Searches through the
  // format's spatial index"): the reader and query it serves, one flag a record, and the features
  // the spatial filter read, kept for the reads of the search.
  struct Narrowing {
    int32_t elementClass = 0;
    const void *query = nullptr;
    std::vector<bool> near;
    std::unordered_map<int32_t, OGRFeatureH> read;
    bool active = false; // while the library's reader runs inside the plug-in's
  } narrowing;
  std::set<int32_t> selected[11]; // per element class
  std::vector<attrInfo *> columns;
  bool tableStarted = false;    // InitializeAttTable was called
  double tolerances[kTolerances] = {};

  ~Layer() {
    DropNarrowing();
    if (last) OGR_F_Destroy(last);
    for (attrInfo *info : columns) evec_AttributeInfoDelete(info, nullptr);
    if (dataset) GDALClose(dataset);
  }
  void DropNarrowing() {
    for (auto &kept : narrowing.read) OGR_F_Destroy(kept.second);
    narrowing = {};
  }
};

// The reading cursor serves no read until the first feature is read again.
void DropCursor(Layer &state) {
  state.pendingRecord = 0;
  state.pending.clear();
  state.cursorFid = kNoCursor;
  if (state.last) OGR_F_Destroy(std::exchange(state.last, nullptr));
}

Layer *StateOf(MVS *layer) { return layer ? static_cast<Layer *>(layer->formatData) : nullptr; }

// The element class whose features the layer holds.
int32_t ClassOf(int32_t type) {
  switch (type) {
  case EVEC_LAYER_POINT:
    return EVEC_CLASS_POINT;
  case EVEC_LAYER_ARC:
    return EVEC_CLASS_ARC;
  case EVEC_LAYER_POLYGON:
    return EVEC_CLASS_POLYGON;
  default:
    return -1;
  }
}

// While it lives, the layer's features are read without their geometries and attributes (where
// the driver can leave them out): a listing of the FIDs alone.
class FidsOnly {
public:
  explicit FidsOnly(OGRLayerH layer) : layer_(layer) {
    if (!OGR_L_TestCapability(layer_, OLCIgnoreFields)) return;
    OGRFeatureDefnH definition = OGR_L_GetLayerDefn(layer_);
    std::vector<const char *> names;
    for (int i = 0, n = OGR_FD_GetFieldCount(definition); i < n; ++i)
      names.push_back(OGR_Fld_GetNameRef(OGR_FD_GetFieldDefn(definition, i)));
    names.push_back("OGR_GEOMETRY");
    names.push_back("OGR_STYLE");
    names.push_back(nullptr);
    set_ = OGR_L_SetIgnoredFields(layer_, names.data()) == OGRERR_NONE;
  }
  ~FidsOnly() {
    if (set_) OGR_L_SetIgnoredFields(layer_, nullptr);
  }
  FidsOnly(const FidsOnly &) = delete;
  FidsOnly &operator=(const FidsOnly &) = delete;

private:
  OGRLayerH layer_;
  bool set_ = false;
};

// Numbers the features: every record of the file in order (a layer numbered before keeps its
// numbers). False with a report when GDAL fails while listing them (the numbers are then left as
// they were). A listing of the FIDs alone
// (`fidsOnly`) reads no geometry: it numbers the features of a layer whose geometries were read
// through once when it was opened.
bool Scan(Layer &state, const char *reporter, Eerr_ErrorReport **err, bool fidsOnly = false) {
  Quiet quiet;
  std::vector<GIntBig> fids;
  std::optional<FidsOnly> bare;
  if (fidsOnly) bare.emplace(state.layer);
  // A layer that declares no one kind of geometry (an unknown or mixed type, as a GeoPackage
  // made from mixed polygons and multipolygons has) takes the kind its features' geometries have.
  const bool inferring = state.type == 0 && !fidsOnly;
  uint32_t kinds = 0; // a bit per kind of layer met
  OGR_L_ResetReading(state.layer);
  while (OGRFeatureH feature = OGR_L_GetNextFeature(state.layer)) {
    const GIntBig fid = OGR_F_GetFID(feature);
    if (inferring)
      if (OGRGeometryH geometry = OGR_F_GetGeometryRef(feature))
        if (const int32_t kind = ogr::LayerTypeOf(OGR_G_GetGeometryType(geometry)); kind > 0)
          kinds |= 1u << kind;
    OGR_F_Destroy(feature);
    if (quiet.Failed()) break;
    if (kRecordsAreFids) {
      if (fid < 0 || fid >= INT32_MAX) continue;
      if (static_cast<std::size_t>(fid) >= fids.size()) fids.resize(static_cast<std::size_t>(fid) + 1, kNoFeature);
      fids[static_cast<std::size_t>(fid)] = fid;
    } else if (fids.size() < INT32_MAX - 1) {
      fids.push_back(fid);
    }
  }
  if (kRecordsAreFids && !quiet.Failed()) {
    // Deleted records at the end still count.
    const GIntBig total = OGR_L_GetFeatureCount(state.layer, TRUE);
    if (total > static_cast<GIntBig>(fids.size()) && total < INT32_MAX) fids.resize(static_cast<std::size_t>(total), kNoFeature);
  }
  if (!kRecordsAreFids && !quiet.Failed() && !state.fids.empty()) {
    // A layer listed again keeps the numbers it gave: a feature gone since keeps its place as a
    // deleted one, and the features new to the layer follow in file order, so that the numbers
    // the caller and the layer's caches hold go on naming the same features.
    const std::unordered_set<GIntBig> listed(fids.begin(), fids.end());
    std::unordered_set<GIntBig> numbered;
    std::vector<GIntBig> kept = state.fids;
    for (GIntBig &fid : kept) {
      if (fid == kNoFeature) continue;
      if (listed.count(fid))
        numbered.insert(fid);
      else
        fid = kNoFeature;
    }
    for (const GIntBig fid : fids)
      if (!numbered.count(fid) && kept.size() < INT32_MAX - 1) kept.push_back(fid);
    fids = std::move(kept);
  }
  bare.reset();
  DropCursor(state);
  state.DropNarrowing();
  if (quiet.Failed()) {
    ReportFailure(err, quiet, reporter, 4, "Unable to list the features of " + state.path);
    return false;
  }
  if (inferring && kinds != 0) {
    if ((kinds & (kinds - 1)) != 0) {
      Report(err, reporter, 4, "%s holds features of more than one kind (points, lines, polygons)",
             state.path.c_str());
      return false;
    }
    state.type = std::countr_zero(kinds);
  }
  state.fids = std::move(fids);
  return true;
}

void Extent(MVS *layer, Layer &state) {
  OGREnvelope envelope{};
  if (!layer->bBox || OGR_L_GetExtent(state.layer, &envelope, TRUE) != OGRERR_NONE) return;
  lower::PointView view;
  if (!lower::ViewPoints(layer->bBox, view) || view.n < 2) return;
  view.Set(0, envelope.MinX, envelope.MinY);
  view.Set(1, envelope.MaxX, envelope.MaxY);
}

bool Attach(MVS *layer, std::unique_ptr<Layer> state, const char *reporter, Eerr_ErrorReport **err) {
  state->layer = GDALDatasetGetLayer(state->dataset, 0);
  if (!state->layer) {
    Report(err, reporter, 3, "%s holds no layer", state->path.c_str());
    return false;
  }
  state->type = ogr::LayerTypeOf(OGR_L_GetGeomType(state->layer));
  if (!Scan(*state, reporter, err)) return false;
  layer->layerType = state->type;
  Extent(layer, *state);
  layer->formatData = state.release();
  return true;
}

// Opens the data set again for writing (a layer opened for reading becomes writable on its first
// change). A file that no longer opens as a data set with a layer (replaced since) is refused
// with a report, and the layer keeps the data set it reads.
bool Writable(Layer &state, const char *reporter, Eerr_ErrorReport **err) {
  DropCursor(state);
  state.DropNarrowing();
  if (state.update) return true;
  Quiet quiet;
  GDALDatasetH dataset = OpenDataset(state.path.c_str(), true);
  OGRLayerH first = dataset ? GDALDatasetGetLayer(dataset, 0) : nullptr;
  if (!first) {
    if (dataset) GDALClose(dataset);
    ReportGdal(err, reporter, 20, "Unable to open " + state.path + " for writing");
    return false;
  }
  GDALClose(state.dataset);
  state.dataset = dataset;
  state.layer = first;
  state.update = true;
  return true;
}

// The FID of a live record, or kNoFeature with a report.
GIntBig FidOf(const Layer &state, int32_t record, const char *reporter, Eerr_ErrorReport **err) {
  if (record < 1 || static_cast<std::size_t>(record) > state.fids.size()) {
    Report(err, reporter, 30, "Invalid feature number %d", record);
    return kNoFeature;
  }
  const GIntBig fid = state.fids[static_cast<std::size_t>(record) - 1];
  if (fid == kNoFeature) Report(err, reporter, 31, "Feature %d is deleted", record);
  return fid;
}

// The feature of the FID from the layer's reading cursor, when the cursor's next feature is that
// one: the first live feature restarts the cursor, and each next live feature follows it, so
// features read in order cost one pass over the layer; the feature the cursor gave last is kept
// for another read of the same record. A layer opened for writing reads by FID alone; a cursor
// that gives another feature is given up until the first feature is read again. `kept` says that
// the feature is to be handed to the layer's state once read.
OGRFeatureH FromCursor(Layer &state, int32_t record, GIntBig fid, bool &kept) {
  kept = false;
  if (state.update) return nullptr;
  if (fid == state.cursorFid && state.last) return OGR_F_Clone(state.last);
  const auto live = [&](int32_t r) { return state.fids[static_cast<std::size_t>(r) - 1] != kNoFeature; };
  int32_t before = record - 1;
  while (before >= 1 && !live(before)) --before;
  if (before < 1) {
    OGR_L_ResetReading(state.layer);
  } else if (state.cursorFid != state.fids[static_cast<std::size_t>(before) - 1]) {
    return nullptr;
  }
  DropCursor(state);
  OGRFeatureH next = OGR_L_GetNextFeature(state.layer);
  if (next && OGR_F_GetFID(next) == fid) {
    state.cursorFid = fid;
    kept = true;
    return next;
  }
  if (next) OGR_F_Destroy(next);
  return nullptr;
}

// A feature read by record number (destroyed by the holder, or kept by the layer's state when the
// reading cursor gave it).
struct Feature {
  OGRFeatureH handle = nullptr;
  Layer *keeper = nullptr;
  Feature() = default;
  Feature(Layer &state, int32_t record, const char *reporter, Eerr_ErrorReport **err) {
    const GIntBig fid = FidOf(state, record, reporter, err);
    if (fid == kNoFeature) return;
    if (auto kept = state.narrowing.read.find(record); kept != state.narrowing.read.end()) {
      handle = kept->second;
      state.narrowing.read.erase(kept);
      return;
    }
    {
      Quiet cursor;
      bool kept = false;
      handle = FromCursor(state, record, fid, kept);
      if (cursor.Failed() && handle) {
        OGR_F_Destroy(std::exchange(handle, nullptr));
        kept = false;
      }
      if (kept) keeper = &state;
    }
    if (handle) return;
    DropCursor(state);
    Quiet quiet;
    handle = OGR_L_GetFeature(state.layer, fid);
    if (quiet.Failed()) {
      if (handle) OGR_F_Destroy(std::exchange(handle, nullptr));
      ReportFailure(err, quiet, reporter, 32, "Unable to read feature " + std::to_string(record));
    } else if (!handle) {
      ReportGdal(err, reporter, 32, "Unable to read feature " + std::to_string(record));
    }
  }
  ~Feature() {
    if (keeper && keeper->cursorFid == OGR_F_GetFID(handle) && !keeper->last)
      keeper->last = handle;
    else if (handle)
      OGR_F_Destroy(handle);
  }
  Feature(const Feature &) = delete;
  Feature &operator=(const Feature &) = delete;
  explicit operator bool() const { return handle != nullptr; }
};

// The parts of a record read as the given kind; false with a report.
bool PartsOfRecord(MVS *layer, int32_t record, int32_t kind, std::vector<ogr::Part> &parts, const char *reporter,
                   Eerr_ErrorReport **err) {
  Layer *state = StateOf(layer);
  if (!state) {
    Report(err, reporter, 1, "The layer is not open");
    return false;
  }
  if (record > 0 && state->pendingRecord == record && state->pendingKind == kind) {
    parts = std::move(state->pending);
    state->pending.clear();
    state->pendingRecord = 0;
    return true;
  }
  state->pendingRecord = 0;
  Feature feature(*state, record, reporter, err);
  if (!feature) return false;
  std::string why;
  if (!ogr::PartsOf(OGR_F_GetGeometryRef(feature.handle), kind, parts, why)) {
    Report(err, reporter, 33, "Feature %d is unreadable: %s", record, why.c_str());
    return false;
  }
  return true;
}

// The vertices of the outer rings of a polygon record, one ring after another: a single polygon
// gives its outline, a multi-polygon the outlines of all its polygons (so their box is the
// feature's).
ogr::Part Outlines(const std::vector<ogr::Part> &rings) {
  ogr::Part outlines;
  for (std::size_t i = 0; i < rings.size(); ++i)
    if (i == 0 || rings[i].polygon != rings[i - 1].polygon)
      outlines.xy.insert(outlines.xy.end(), rings[i].xy.begin(), rings[i].xy.end());
  return outlines;
}

// ---- open and close --------------------------------------------------------------------------

void GetFormatInfo(char **formatName, char **pattern, char *pseudo, char **shortName, char **extension,
                   int32_t *directory, int32_t *userFile, int32_t *creatable) {
  if (formatName) *formatName = estr_Duplicate(kFormatName);
  if (pattern) *pattern = estr_Duplicate(kTemplate);
  if (pseudo) *pseudo = 0;
  if (shortName) *shortName = estr_Duplicate(kShortName);
  if (extension) *extension = estr_Duplicate(kExtension);
  if (directory) *directory = 0;
  if (userFile) *userFile = 1;
  if (creatable) *creatable = 1;
}

// The shapes the index beside a shapefile lists ("name.shx" for "name.shp"): as many as its header
// announces and its size holds; -1 without a readable index.
int64_t IndexedShapes(const std::string &stem) {
  std::FILE *file = nullptr;
  for (const char *extension : {".shx", ".SHX"})
    if ((file = lower::OpenRegularStream((stem + extension).c_str()))) break;
  if (!file) return -1;
  unsigned char header[100] = {};
  const std::size_t got = std::fread(header, 1, sizeof header, file);
  long size = -1;
  if (std::fseek(file, 0, SEEK_END) == 0) size = std::ftell(file);
  std::fclose(file);
  if (got < sizeof header || size < 100) return -1;
  // The file's length in 16-bit words, big-endian.
  const int64_t words =
      (int64_t{header[24]} << 24) | (int64_t{header[25]} << 16) | (int64_t{header[26]} << 8) | header[27];
  return std::max<int64_t>(0, std::min<int64_t>(words * 2, size) - 100) / 8;
}

// The attribute table beside a shapefile ("name.dbf" for "name.shp"), where there is one, holds
// its whole header, and the records the header announces: GDAL opens a table cut inside its
// header as one without columns, and every attribute would be lost without a word. It holds a
// record for each shape its index lists, too: GDAL reads no feature past the table's last record,
// so that the shapes after it would pass for deleted. False after the report (code) naming the
// table.
bool AttributeTableWhole(const char *path, const char *reporter, int32_t code, Eerr_ErrorReport **err) {
  const std::string shape = path;
  const std::size_t dot = shape.rfind('.');
  if (dot == std::string::npos || shape.find('/', dot) != std::string::npos) return true;
  if (strcasecmp(shape.c_str() + dot, ".shp") != 0) return true; // a GeoPackage keeps its attributes inside
  std::string table;
  std::FILE *file = nullptr;
  for (const char *extension : {".dbf", ".DBF"}) {
    table = shape.substr(0, dot) + extension;
    bool other = false;
    if ((file = lower::OpenRegularStream(table.c_str(), &other))) break;
    if (other) {
      Report(err, reporter, code, "The attribute table %s is not a regular file", table.c_str());
      return false;
    }
  }
  if (!file) return true; // a shapefile without attributes
  unsigned char header[32] = {};
  const std::size_t got = std::fread(header, 1, sizeof header, file);
  long size = -1;
  if (std::fseek(file, 0, SEEK_END) == 0) size = std::ftell(file);
  std::fclose(file);
  if (size < 0) {
    Report(err, reporter, code, "Unable to read the attribute table %s", table.c_str());
    return false;
  }
  if (got < sizeof header) {
    Report(err, reporter, code, "The attribute table %s holds %ld bytes, less than its 32-byte header", table.c_str(),
           size);
    return false;
  }
  auto word = [&](int at, int bytes) {
    uint32_t value = 0;
    for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | header[at + i];
    return static_cast<int64_t>(value);
  };
  const int64_t records = word(4, 4), headerSize = word(8, 2), recordSize = word(10, 2);
  if (headerSize > size) {
    Report(err, reporter, code, "The attribute table %s holds %ld bytes, less than its header of %lld", table.c_str(),
           size, static_cast<long long>(headerSize));
    return false;
  }
  if (headerSize + records * recordSize > size) {
    Report(err, reporter, code, "The attribute table %s holds %ld bytes, less than its %lld records of %lld",
           table.c_str(), size, static_cast<long long>(records), static_cast<long long>(recordSize));
    return false;
  }
  if (const int64_t shapes = IndexedShapes(shape.substr(0, dot)); shapes > records) {
    Report(err, reporter, code, "The attribute table %s holds %lld records, fewer than the %lld shapes of %s",
           table.c_str(), static_cast<long long>(records), static_cast<long long>(shapes), path);
    return false;
  }
  return true;
}

void LayerOpen(MVS *layer, const char *path, int32_t, int32_t accessMode, Eerr_ErrorReport **err) {
  static const char *reporter = "LayerOpen";
  if (!layer || !path) {
    Report(err, reporter, 1, "Invalid layer or path");
    return;
  }
  if (!AttributeTableWhole(path, reporter, 5, err)) return;
  auto state = std::make_unique<Layer>();
  state->path = path;
  state->update = accessMode != 1; // the library opens with 1; writing reopens for update
  Quiet quiet;
  state->dataset = OpenDataset(path, state->update);
  if (!state->dataset) {
    ReportGdal(err, reporter, 2, std::string("Unable to open ") + path);
    return;
  }
  Attach(layer, std::move(state), reporter, err);
}

// The files the shapefile driver writes beside a new layer's name (its own file aside).
constexpr const char *kWrittenBeside[] = {"shx", "dbf", "prj", "cpg"};
// The extensions of the files the shapefile driver reads beside a layer's name when it has them:
// its own, its index and table, its projection and code page (these four in either letters), and
// its spatial indexes.
constexpr const char *kReadBeside[] = {"shp", "shx", "dbf", "prj", "cpg", "qix", "sbn", "sbx", "SHX", "DBF", "PRJ", "CPG"};

// The extensions of those files that lie beside the name stem in folder.
std::vector<std::string> ShapefileFilesBeside(const std::string &folder, const std::string &stem) {
  std::vector<std::string> found;
  VSIStatBufL stat;
  for (const char *extension : kReadBeside)
    if (VSIStatL(CPLFormFilename(folder.c_str(), stem.c_str(), extension), &stat) == 0) found.emplace_back(extension);
  return found;
}

// The first of those files beside the name stem in folder, or none.
std::optional<std::string> ShapefileFileBeside(const std::string &folder, const std::string &stem) {
  const std::vector<std::string> found = ShapefileFilesBeside(folder, stem);
  if (found.empty()) return std::nullopt;
  return std::string(CPLFormFilename(folder.c_str(), stem.c_str(), found.front().c_str()));
}

// Removes what a failed creation left of path.
void RemovePartial(const std::string &path) {
  Quiet quiet;
  if (GDALDriverH driver = Driver()) GDALDeleteDataset(driver, path.c_str());
  VSIStatBufL stat;
  if (VSIStatL(path.c_str(), &stat) == 0) VSIUnlink(path.c_str());
  if (kRecordsAreFids) {
    for (const char *extension : kWrittenBeside) {
      const std::string file = CPLResetExtension(path.c_str(), extension);
      if (VSIStatL(file.c_str(), &stat) == 0) VSIUnlink(file.c_str());
    }
  }
}

OGRwkbGeometryType GeometryOfType(int32_t type) {
  return type == EVEC_LAYER_POINT ? wkbPoint : type == EVEC_LAYER_POLYGON ? wkbPolygon : wkbLineString;
}

// Creates the data set of one layer at path, like the template's layer when one is given.
bool Create(MVS *layer, const char *path, int32_t type, const Layer *like, const char *reporter,
            Eerr_ErrorReport **err) {
  GDALDriverH driver = Driver();
  if (!driver) {
    Report(err, reporter, 2, "The %s driver is missing", kDriver);
    return false;
  }
  // An empty name would make a data set of no file (the GeoPackage driver's a temporary database,
  // gone at the close). A name ending in the shapefile's extension names a shapefile to the
  // registry and to the shapefile driver, which writes its files in lower case: the GeoPackage
  // plug-in refuses it, and the shapefile plug-in in other letters than its own, as the layer made
  // would not open again by that name. The shapefile driver makes a folder of a name of another
  // extension, or none, which is no layer: the shapefile plug-in refuses it too.
  if (!*path) {
    Report(err, reporter, 1, "Invalid layer or path");
    return false;
  }
  if (const std::string extension = CPLGetExtension(path);
      (kFilesByStem || EQUAL(extension.c_str(), "shp")) && extension != kExtension + 1) {
    Report(err, reporter, 8, "Unable to create %s: a %s layer's name ends in \"%s\"", path, kFormatName,
           kExtension);
    return false;
  }
  Quiet quiet;
  VSIStatBufL stat;
  if (VSIStatL(path, &stat) == 0) {
    Report(err, reporter, 3, "%s exists already", path);
    return false;
  }
  if (SpecialFileAt(path)) {
    ReportGdal(err, reporter, 4, std::string("Unable to create ") + path);
    return false;
  }
  // A shapefile is several files beside its name: one of them there already would be written over
  // by the new layer's (a table of its own, say), removed by a creation that fails, or read as the
  // new layer's own (a stale spatial index hiding its features from searches).
  if (kFilesByStem)
    if (const auto file = ShapefileFileBeside(CPLGetPath(path), CPLGetBasename(path))) {
      Report(err, reporter, 3, "%s exists already", file->c_str());
      return false;
    }
  auto state = std::make_unique<Layer>();
  state->path = path;
  state->update = true;
  state->dataset = GDALCreate(driver, path, 0, 0, 0, GDT_Unknown, nullptr);
  if (!state->dataset) {
    ReportGdal(err, reporter, 4, std::string("Unable to create ") + path);
    RemovePartial(path);
    return false;
  }
  const std::string name = CPLGetBasename(path);
  OGRSpatialReferenceH srs = like ? OGR_L_GetSpatialRef(like->layer) : nullptr;
  // A deleted shapefile record keeps its place in a new layer too, as in one opened: the layer is
  // not packed when it is flushed or closed, which would renumber the records after it.
  const char *options[] = {kRecordsAreFids ? "AUTO_REPACK=NO" : nullptr, nullptr};
  OGRLayerH made =
      GDALDatasetCreateLayer(state->dataset, name.c_str(), srs, GeometryOfType(type), const_cast<char **>(options));
  bool ok = made != nullptr;
  if (ok && like) {
    OGRFeatureDefnH definition = OGR_L_GetLayerDefn(like->layer);
    for (int i = 0; ok && i < OGR_FD_GetFieldCount(definition); ++i)
      ok = OGR_L_CreateField(made, OGR_FD_GetFieldDefn(definition, i), TRUE) == OGRERR_NONE;
  }
  if (ok) ok = Attach(layer, std::move(state), reporter, err);
  if (!ok) {
    if (err && !*err) ReportGdal(err, reporter, 5, std::string("Unable to create ") + path);
    state.reset();
    RemovePartial(path);
    return false;
  }
  return true;
}

void LayerNew(MVS *layer, const char *path, int32_t *, Eerr_ErrorReport **err, va_list *keywords) {
  static const char *reporter = "LayerNew";
  if (!layer || !path) {
    Report(err, reporter, 1, "Invalid layer or path");
    return;
  }
  int32_t type = EVEC_LAYER_ARC;
  if (keywords) {
    for (int code = va_arg(*keywords, int); code != 0; code = va_arg(*keywords, int)) {
      if (code != OGR_FORMAT_LAYER_TYPE) {
        Report(err, reporter, 6, "Invalid keyword %d", code);
        return;
      }
      type = va_arg(*keywords, int);
      if (ClassOf(type) < 0) {
        Report(err, reporter, 7, "Invalid layer type %d", type);
        return;
      }
    }
  }
  Create(layer, path, type, nullptr, reporter, err);
}

void FileNew(MVS *layer, MVS *templateLayer, Eerr_ErrorReport **err) {
  static const char *reporter = "FileNew";
  const Layer *like = StateOf(templateLayer);
  if (!layer || !layer->layerName || !like) {
    Report(err, reporter, 1, "Invalid layer or template layer");
    return;
  }
  Create(layer, layer->layerName, like->type, like, reporter, err);
}

void LayerReset(MVS *layer, Eerr_ErrorReport **err) {
  Layer *state = StateOf(layer);
  if (!state) {
    Report(err, "LayerReset", 1, "The layer is not open");
    return;
  }
  Quiet quiet;
  OGR_L_SyncToDisk(state->layer);
  if (!Scan(*state, "LayerReset", err, true)) return;
  for (auto &selection : state->selected) selection.clear();
  Extent(layer, *state);
}

void LayerAttEdit(MVS *layer, Eerr_ErrorReport **err) {
  Layer *state = StateOf(layer);
  if (!state) {
    Report(err, "LayerAttEdit", 1, "The layer is not open");
    return;
  }
  Writable(*state, "LayerAttEdit", err);
}

void LayerClose(MVS *layer, Eerr_ErrorReport **err) {
  Layer *state = StateOf(layer);
  if (!state) {
    Report(err, "LayerClose", 1, "The layer is not open");
    return;
  }
  Quiet quiet;
  delete state;
  layer->formatData = nullptr;
}

// The type of an open layer, or of the layer at path (the library asks before it opens).
void DetermineLayerType(MVS *layer, const char *path, Eerr_ErrorReport **err) {
  if (const Layer *state = StateOf(layer)) {
    layer->layerType = state->type;
    return;
  }
  if (!layer || !path) {
    Report(err, "DetermineLayerType", 1, "The layer is not open");
    return;
  }
  Quiet quiet;
  GDALDatasetH dataset = OpenDataset(path, false);
  OGRLayerH first = dataset ? GDALDatasetGetLayer(dataset, 0) : nullptr;
  if (!first) {
    if (dataset) GDALClose(dataset);
    ReportGdal(err, "DetermineLayerType", 2, std::string("Unable to open ") + path);
    return;
  }
  layer->layerType = ogr::LayerTypeOf(OGR_L_GetGeomType(first));
  GDALClose(dataset);
}

// ---- map projection -------------------------------------------------------------------------

struct DatumName {
  const char *ogr;
  const char *catalogue;
};
constexpr DatumName kDatums[] = {{"WGS_1984", "WGS 84"},
                                 {"North_American_Datum_1983", "NAD83"},
                                 {"North_American_Datum_1927", "NAD27"},
                                 {"European_Datum_1950", "European 1950"}};

void SetSpheroid(OGRSpatialReferenceH srs, Eint_InitToolkitData *toolkit, Eprj_ProParameters *parameters) {
  OGRErr error = OGRERR_NONE;
  const double a = OSRGetSemiMajor(srs, &error);
  const double inverse = OSRGetInvFlattening(srs, &error);
  const double f = inverse > 0 ? 1.0 / inverse : 0.0;
  Eprj_DblArray axes{};
  if (!eprj_DblArrayCreate(2, &axes, nullptr)) return;
  axes.data[0] = a;
  axes.data[1] = f * (2 - f);
  eprj_SpheroidByParms(toolkit, &axes, &parameters->proSpheroid, nullptr);
  eprj_DblArrayFree(&axes);
  const char *datum = OSRGetAttrValue(srs, "DATUM", 0);
  for (const DatumName &d : kDatums)
    if (datum && std::strcmp(datum, d.ogr) == 0 && parameters->proSpheroid.sphereName.data)
      eprj_DatumByName(toolkit, parameters->proSpheroid.sphereName.data, d.catalogue, &parameters->proSpheroid.datum,
                       nullptr);
}

// The projections of the library's tables as PROJ names them: the table's number, whether the
// table holds it on a sphere only, and where each PROJ term goes among the fifteen parameters
// (angles in radians; v[8] = 1 marks a conic of two standard parallels).
struct Term {
  const char *name;
  int32_t index;
  bool angle;
  double missing; // the value of a term the definition leaves out (NaN: required)
};
struct TableProjection {
  const char *proj;
  int32_t number;
  bool sphereOnly;
  std::vector<Term> terms;
};

const std::vector<TableProjection> &TableProjections() {
  const double required = std::nan("");
  const Term lon0{"lon_0", 4, true, 0}, lat0{"lat_0", 5, true, 0}, x0{"x_0", 6, false, 0}, y0{"y_0", 7, false, 0};
  const Term lat1{"lat_1", 2, true, required}, lat2{"lat_2", 3, true, required};
  static const std::vector<TableProjection> table = {
      {"aea", 3, false, {lat1, lat2, lon0, lat0, x0, y0}},
      {"lcc", 4, false, {lat1, lat2, lon0, lat0, x0, y0}},
      {"merc", 5, false, {lon0, {"lat_ts", 5, true, 0}, x0, y0}},
      {"poly", 7, false, {lon0, lat0, x0, y0}},
      {"eqdc", 8, false, {lat1, lat2, lon0, lat0, x0, y0}},
      {"tmerc", 9, false, {{"k_0", 2, false, 1}, lon0, lat0, x0, y0}},
      {"stere", 10, true, {lon0, lat0, x0, y0}},
      {"laea", 11, true, {lon0, lat0, x0, y0}},
      {"aeqd", 12, true, {lon0, lat0, x0, y0}},
      {"gnom", 13, true, {lon0, lat0, x0, y0}},
      {"ortho", 14, true, {lon0, lat0, x0, y0}},
      {"nsper", 15, true, {{"h", 2, false, required}, lon0, lat0, x0, y0}},
      {"sinu", 16, true, {lon0, x0, y0}},
      {"eqc", 17, true, {{"lat_ts", 5, true, 0}, lon0, x0, y0}},
      {"mill", 18, true, {lon0, x0, y0}},
      {"vandg", 19, true, {lon0, x0, y0}},
  };
  return table;
}

// Terms of a PROJ definition that say nothing of the projection itself (the earth, units, grids).
bool EarthOrUnits(const std::string &name) {
  static const std::set<std::string> kNames = {"ellps", "datum", "towgs84", "a", "b", "rf", "f", "R", "units",
                                               "to_meter", "no_defs", "type", "nadgrids", "wktext", "proj"};
  return kNames.count(name) > 0;
}

// The projection of the tables a spatial reference is, with its zone and fifteen parameters; false
// with the reason when the tables hold none like it.
bool Express(OGRSpatialReferenceH srs, int32_t &number, int32_t &zone, double (&v)[15], std::string &why) {
  char *text = nullptr;
  if (OSRExportToProj4(srs, &text) != OGRERR_NONE || !text) {
    CPLFree(text);
    why = "PROJ gives no definition of it";
    return false;
  }
  std::map<std::string, std::string> terms;
  std::istringstream words(text);
  CPLFree(text);
  for (std::string word; words >> word;) {
    if (word.empty() || word[0] != '+') continue;
    const std::size_t equals = word.find('=');
    terms[word.substr(1, equals == std::string::npos ? std::string::npos : equals - 1)] =
        equals == std::string::npos ? "" : word.substr(equals + 1);
  }
  const std::string proj = terms["proj"];
  std::fill(std::begin(v), std::end(v), 0.0);
  zone = 0;
  // PROJ writes its numbers with a decimal point, whatever the process's numeric locale.
  const auto numberOf = [&](const std::string &name, double &value) {
    char *end = nullptr;
    const std::string &t = terms[name];
    value = lower::CStrtod(t.c_str(), &end);
    return !t.empty() && end && !*end && std::isfinite(value);
  };
  if (auto pm = terms.find("pm"); pm != terms.end() && pm->second != "greenwich" && pm->second != "0") {
    why = "its prime meridian is not Greenwich";
    return false;
  }
  if (proj == "longlat" || proj == "latlong") {
    number = 0;
    return true;
  }
  if (proj == "utm") {
    double z = 0;
    if (!numberOf("zone", z) || z < 1 || z > 60 || z != std::floor(z)) {
      why = "its UTM zone is not 1 to 60";
      return false;
    }
    number = 1;
    zone = terms.count("south") ? -static_cast<int32_t>(z) : static_cast<int32_t>(z);
    return true;
  }
  std::set<std::string> used = {"proj"};
  const double toRadians = std::acos(-1.0) / 180.0;
  // The polar stereographic of the tables: a pole, a latitude of true scale.
  double lat0 = 0;
  if (proj == "stere" && numberOf("lat_0", lat0) && std::fabs(std::fabs(lat0) - 90) < 1e-12) {
    double k = 1, latTs = lat0;
    if ((terms.count("k") && (!numberOf("k", k) || k != 1)) || (terms.count("k_0") && (!numberOf("k_0", k) || k != 1))) {
      why = "its polar stereographic has a scale factor";
      return false;
    }
    if (terms.count("lat_ts") && !numberOf("lat_ts", latTs)) {
      why = "its latitude of true scale is no number";
      return false;
    }
    if (latTs * lat0 <= 0) {
      why = "its latitude of true scale lies in the other hemisphere";
      return false;
    }
    double lon0 = 0, x0 = 0, y0 = 0;
    if (terms.count("lon_0")) numberOf("lon_0", lon0);
    if (terms.count("x_0")) numberOf("x_0", x0);
    if (terms.count("y_0")) numberOf("y_0", y0);
    for (const char *name : {"lat_0", "lat_ts", "lon_0", "x_0", "y_0", "k", "k_0"}) used.insert(name);
    number = 6;
    v[4] = lon0 * toRadians;
    v[5] = latTs * toRadians;
    v[6] = x0;
    v[7] = y0;
  } else {
    const auto &table = TableProjections();
    const auto row = std::find_if(table.begin(), table.end(), [&](const TableProjection &p) { return proj == p.proj; });
    if (row == table.end()) {
      why = "the projection \"" + proj + "\" is not one of the library's";
      return false;
    }
    OGRErr error = OGRERR_NONE;
    if (row->sphereOnly && OSRGetSemiMajor(srs, &error) != OSRGetSemiMinor(srs, &error)) {
      why = "the library holds the projection \"" + proj + "\" on a sphere only";
      return false;
    }
    number = row->number;
    for (const Term &term : row->terms) {
      used.insert(term.name);
      double value = term.missing;
      if (term.name == std::string("lat_2") && !terms.count("lat_2") && terms.count("lat_1")) numberOf("lat_1", value);
      if (terms.count(term.name) && !numberOf(term.name, value)) {
        why = std::string("its ") + term.name + " is no number";
        return false;
      }
      if (std::isnan(value)) {
        why = std::string("it has no ") + term.name;
        return false;
      }
      v[term.index] = term.angle ? value * toRadians : value;
    }
    if (number == 8) v[8] = 1; // two standard parallels, as given
    if (number == 9 && terms.count("k")) {
      used.insert("k");
      numberOf("k", v[2]);
    }
    // A scale factor of 1 says nothing.
    for (const char *name : {"k", "k_0"}) {
      double k = 1;
      if (!used.count(name) && terms.count(name) && numberOf(name, k) && k == 1) used.insert(name);
    }
    // Nor does a latitude of origin of 0 to a projection that has none (PROJ writes one into every
    // equidistant cylindrical), nor the sphere of equal area to an earth that is a sphere (PROJ
    // writes R_A into every Miller and van der Grinten).
    double origin = 1;
    if (!used.count("lat_0") && terms.count("lat_0") && numberOf("lat_0", origin) && origin == 0) used.insert("lat_0");
    if (const auto equalArea = terms.find("R_A");
        equalArea != terms.end() && equalArea->second.empty() && OSRGetSemiMajor(srs, &error) == OSRGetSemiMinor(srs, &error))
      used.insert("R_A");
  }
  for (const auto &[name, value] : terms)
    if (!used.count(name) && !EarthOrUnits(name)) {
      why = "the library's projection \"" + proj + "\" has no term " + name;
      return false;
    }
  return true;
}

Eprj_ProParameters *MapProjRead(MVS *layer, const char *, Eprj_MapInfo *mapInfo, void *toolkit,
                                Eerr_ErrorReport **err) {
  static const char *reporter = "MapProjRead";
  Layer *state = StateOf(layer);
  if (!state) {
    Report(err, reporter, 1, "The layer is not open");
    return nullptr;
  }
  OGRSpatialReferenceH srs = OGR_L_GetSpatialRef(state->layer);
  if (!srs) return nullptr;
  Quiet quiet;
  int32_t number = 0, zone = 0;
  double v[15];
  std::string why;
  if (!Express(srs, number, zone, v, why)) {
    const char *name = OSRGetName(srs);
    Report(err, reporter, 4, "The coordinate system %s cannot be expressed: %s", name ? name : "of the layer",
           why.c_str());
    return nullptr;
  }
  const bool geographic = number == 0;
  const char *unitName = nullptr;
  const double toMeters = geographic ? 0.0 : OSRGetLinearUnits(srs, const_cast<char **>(&unitName));
  const char *units = geographic ? "degrees" : std::fabs(toMeters - 1.0) < 1e-12 ? "meters"
                                           : std::fabs(toMeters - 0.3048) < 1e-9 ? "feet"
                                           : std::fabs(toMeters - 0.3048006096012192) < 1e-9 ? "us_survey_feet"
                                                                                   : "other";
  Eerr_ErrorReport *inner = nullptr;
  Eprj_ProParameters *parameters = eprj_ProParametersCreate(&inner);
  if (!parameters || !eprj_ProjName(static_cast<Eint_InitToolkitData *>(toolkit), number, &parameters->proName, &inner) ||
      !eprj_DblArrayCreate(15, &parameters->proParams, &inner)) {
    eprj_ProParametersFree(&parameters);
    ogr::Fail(err, inner, reporter, 3, "Unable to make the projection parameters");
    return nullptr;
  }
  parameters->proType = EPRJ_INTERNAL;
  parameters->proNumber = number;
  parameters->proZone = zone;
  std::copy(std::begin(v), std::end(v), parameters->proParams.data);
  SetSpheroid(srs, static_cast<Eint_InitToolkitData *>(toolkit), parameters);
  if (mapInfo) {
    eprj_MapInfoProjectionNameSet(mapInfo, parameters->proName.data, &inner);
    if (!inner) eprj_MapInfoUnitsSet(mapInfo, units, &inner);
    OGREnvelope envelope{};
    if (!inner && OGR_L_GetExtent(state->layer, &envelope, TRUE) == OGRERR_NONE) {
      eprj_MapInfoUpperLeftCenterSet(mapInfo, envelope.MinX, envelope.MaxY, &inner);
      if (!inner) eprj_MapInfoLowerRightCenterSet(mapInfo, envelope.MaxX, envelope.MinY, &inner);
      if (!inner) eprj_MapInfoPixelSizeSet(mapInfo, 1.0, 1.0, &inner);
    }
    if (inner) {
      eprj_ProParametersFree(&parameters);
      ogr::Fail(err, inner, reporter, 2, "Unable to fill the map information");
      return nullptr;
    }
  }
  return parameters;
}

// ---- counts and reading ---------------------------------------------------------------------

int32_t Live(const Layer &state) {
  int32_t live = 0;
  for (GIntBig fid : state.fids) live += fid != kNoFeature;
  return live;
}

template <int32_t Type, bool Total> int32_t CountOf(MVS *layer) {
  const Layer *state = StateOf(layer);
  if (!state || state->type != Type) return 0;
  return Total ? static_cast<int32_t>(state->fids.size()) : Live(*state);
}
int32_t NoFeatures(MVS *) { return 0; }

// A feature's geometry read whole by its record: a write that follows may be its rewrite.
void ReadWhole(MVS *layer, int32_t record) {
  if (Layer *state = StateOf(layer)) {
    state->rewriteSource = record;
    state->rewriteTarget = 0;
  }
}

// The formats keep no identifier of a feature: the two words a read gives for it are 0, as the
// library's readers of a search give them.
void ClearWords(int32_t *out1, int32_t *out2) {
  if (out1) *out1 = 0;
  if (out2) *out2 = 0;
}

int32_t ReadArc(MVS *layer, Egda_BaseData *points, int32_t, int32_t record, int32_t *out1, int32_t *out2,
                Eerr_ErrorReport **err) {
  ClearWords(out1, out2);
  std::vector<ogr::Part> parts;
  const Layer *state = StateOf(layer);
  const int32_t kind = state && state->type == EVEC_LAYER_POLYGON ? EVEC_LAYER_POLYGON : EVEC_LAYER_ARC;
  if (!PartsOfRecord(layer, record, kind, parts, "ReadArc", err)) return 0;
  const int32_t n = ogr::ToMatrix(parts.front(), points, "ReadArc", err);
  if (n > 0) ReadWhole(layer, record);
  return n < 0 ? 0 : n;
}

int32_t *ReadPolygon(MVS *layer, int32_t record, int32_t *count, Eerr_ErrorReport **err) {
  // A polygon's outline is read as the arc of its own number.
  if (count) *count = 0;
  std::vector<ogr::Part> parts;
  if (!PartsOfRecord(layer, record, EVEC_LAYER_POLYGON, parts, "ReadPolygon", err)) return nullptr;
  auto *arcs = static_cast<int32_t *>(emsc_HeapMalloc(sizeof(int32_t)));
  if (!arcs) {
    Report(err, "ReadPolygon", 2, "Out of memory");
    return nullptr;
  }
  arcs[0] = record;
  if (count) *count = 1;
  return arcs;
}

Efga_CoordinateBlock *ReadPolygon2(MVS *layer, int32_t record, int32_t *out1, int32_t *out2,
                                   Eerr_ErrorReport **err) {
  ClearWords(out1, out2);
  std::vector<ogr::Part> parts;
  if (!PartsOfRecord(layer, record, EVEC_LAYER_POLYGON, parts, "ReadPolygon2", err)) return nullptr;
  Efga_CoordinateBlock *block = ogr::ToBlock(parts, "ReadPolygon2", err);
  if (block) ReadWhole(layer, record);
  return block;
}

Efga_CoordinateBlock *GetPolyCoords(MVS *layer, int32_t record, Egda_BaseData *points, Eerr_ErrorReport **err) {
  std::vector<ogr::Part> parts;
  if (!PartsOfRecord(layer, record, EVEC_LAYER_POLYGON, parts, "GetPolyCoords", err)) return nullptr;
  if (points && ogr::ToMatrix(Outlines(parts), points, "GetPolyCoords", err) < 0) return nullptr;
  return ogr::ToBlock(parts, "GetPolyCoords", err);
}

int32_t ReadPoint(MVS *layer, Egda_BaseData *points, int32_t record, int32_t *out1, int32_t *out2,
                  Eerr_ErrorReport **err) {
  ClearWords(out1, out2);
  std::vector<ogr::Part> parts;
  if (!PartsOfRecord(layer, record, EVEC_LAYER_POINT, parts, "ReadPoint", err)) return 0;
  const int32_t n = ogr::ToMatrix(parts.front(), points, "ReadPoint", err);
  if (n > 0) ReadWhole(layer, record);
  return n < 0 ? 0 : n;
}

Egda_BaseData *ReadPointM(MVS *layer, int32_t record, int32_t *count, int32_t *, Eerr_ErrorReport **err) {
  if (count) *count = 0;
  std::vector<ogr::Part> parts;
  if (!PartsOfRecord(layer, record, EVEC_LAYER_POINT, parts, "ReadPointM", err)) return nullptr;
  ogr::Part all;
  for (const ogr::Part &part : parts) all.xy.insert(all.xy.end(), part.xy.begin(), part.xy.end());
  Egda_BaseData *points = ogr::NewMatrix(all, "ReadPointM", err);
  if (points && count) *count = all.Count();
  return points;
}

Efga_CoordinateBlock *ReadArcM(MVS *layer, int32_t record, int32_t *count, int32_t *, Eerr_ErrorReport **err) {
  if (count) *count = 0;
  std::vector<ogr::Part> parts;
  if (!PartsOfRecord(layer, record, EVEC_LAYER_ARC, parts, "ReadArcM", err)) return nullptr;
  Efga_CoordinateBlock *block = ogr::ToBlock(parts, "ReadArcM", err);
  if (block) ReadWhole(layer, record);
  if (block && count) *count = block->count;
  return block;
}

int32_t FeatureIsDeleted(MVS *layer, int32_t record, Eerr_ErrorReport **err) {
  const Layer *state = StateOf(layer);
  if (!state || record < 1 || static_cast<std::size_t>(record) > state->fids.size()) {
    Report(err, "FeatureIsDeleted", 1, "Invalid feature number %d", record);
    return 0;
  }
  // To the library's reader of a narrowed search, a feature far from the shape is not there.
  const Layer::Narrowing &narrowing = state->narrowing;
  if (narrowing.active && (static_cast<std::size_t>(record) > narrowing.near.size() ||
                           !narrowing.near[static_cast<std::size_t>(record) - 1]))
    return 1;
  return state->fids[static_cast<std::size_t>(record) - 1] == kNoFeature ? 1 : 0;
}

// ---- Searches through the format's spatial index -----------------------------------------------
// The library's search readers take the features the layer's spatial cache holds near the shape,
// then every feature it does not hold yet, in rising order, each read through the plug-in. Where
// the format keeps a spatial index of its own (a GeoPackage's R-tree, a shapefile's .qix), the
// plug-in's readers narrow a search of arcs or polygons that the cache cannot answer alone: OGR's
// spatial filter over the box of the shape, widened beyond the box outside which the library's
// tests meet nothing, gives every feature whose box meets it (and perhaps a few more); while the
// library's reader runs inside the plug-in's, the other features count as deleted, so it passes
// over them unread. The features the filter read are kept for the reads that follow. Every feature
// the library would test is among them and comes in the same order, so the search finds what it
// found unnarrowed; the features it does not read do not go into the cache, and later searches
// narrow again until one over a large part of the layer (more than an eighth of its features), not
// narrowed, has read the rest into it. Label points are not narrowed: a point feature that cannot
// be read ends the library's search there, and the index holds no feature without a geometry.

constexpr int32_t kNarrowedShare = 8; // a search is narrowed to at most 1 / kNarrowedShare of the features

// The record of a FID, or 0.
int32_t RecordOfFid(const Layer &state, GIntBig fid, bool sorted) {
  if (kRecordsAreFids) {
    const bool held = fid >= 0 && static_cast<std::size_t>(fid) < state.fids.size() &&
                      state.fids[static_cast<std::size_t>(fid)] == fid;
    return held ? static_cast<int32_t>(fid) + 1 : 0;
  }
  if (sorted) {
    const auto at = std::lower_bound(state.fids.begin(), state.fids.end(), fid);
    return at != state.fids.end() && *at == fid ? static_cast<int32_t>(at - state.fids.begin()) + 1 : 0;
  }
  const auto at = std::find(state.fids.begin(), state.fids.end(), fid);
  return at != state.fids.end() ? static_cast<int32_t>(at - state.fids.begin()) + 1 : 0;
}

// The box of the search's shape widened by its tolerance and a margin well beyond the library's;
// false for a shape that is missing or not finite.
bool FilterBox(const MVS *layer, OGREnvelope &box) {
  lower::PointView shape;
  if (!layer->searchShape || !lower::ViewPoints(layer->searchShape, shape) || shape.n < 1) return false;
  box.MinX = box.MinY = HUGE_VAL;
  box.MaxX = box.MaxY = -HUGE_VAL;
  for (int32_t j = 0; j < shape.n; ++j) {
    box.MinX = std::min(box.MinX, shape.X(j));
    box.MaxX = std::max(box.MaxX, shape.X(j));
    box.MinY = std::min(box.MinY, shape.Y(j));
    box.MaxY = std::max(box.MaxY, shape.Y(j));
  }
  const double t = std::fabs(layer->searchTolerance);
  const double size = std::max({std::fabs(box.MinX), std::fabs(box.MinY), std::fabs(box.MaxX), std::fabs(box.MaxY)});
  const double margin = t + 1e-6 * (size + t) + 1e-9;
  box.MinX -= margin;
  box.MinY -= margin;
  box.MaxX += margin;
  box.MaxY += margin;
  return std::isfinite(box.MinX) && std::isfinite(box.MinY) && std::isfinite(box.MaxX) && std::isfinite(box.MaxY);
}

// The cache of the class in the layer's last search node holds every feature.
bool CacheHoldsAll(const MVS *layer, int32_t elementClass, std::size_t total) {
  const Evec_CacheRequestNode *node = layer->searchCache;
  Evec_SpatialCache *handle = !node ? nullptr : elementClass == EVEC_CLASS_ARC ? node->arcCache : node->polygonCache;
  const auto *base = reinterpret_cast<const SpatialCacheBase *>(handle);
  if (!base || base->kind() != SpatialCacheBase::kLines) return false;
  return static_cast<std::size_t>(static_cast<const SpatialCache<Efga_CoordinateBlock> *>(base)->FirstUnheld()) > total;
}

// The filter box holds the whole extent of the layer as it was opened: the filter would give every
// feature, and the search is not narrowed (the index would be walked for nothing).
bool CoversExtent(const MVS *layer, const OGREnvelope &box) {
  lower::PointView extent;
  if (!layer->bBox || !lower::ViewPoints(layer->bBox, extent) || extent.n < 2) return false;
  const double x0 = std::min(extent.X(0), extent.X(1)), x1 = std::max(extent.X(0), extent.X(1));
  const double y0 = std::min(extent.Y(0), extent.Y(1)), y1 = std::max(extent.Y(0), extent.Y(1));
  return box.MinX <= x0 && box.MinY <= y0 && box.MaxX >= x1 && box.MaxY >= y1;
}

// Narrows the search that a reader of the class begins, when the format's index can serve it.
void Narrow(MVS *layer, Layer &state, int32_t elementClass) {
  state.DropNarrowing();
  const std::size_t total = state.fids.size();
  OGREnvelope box;
  if (state.update || total == 0 || ClassOf(state.type) != elementClass || layer->searchType < 1 ||
      layer->searchType > 5 || !FilterBox(layer, box) || CacheHoldsAll(layer, elementClass, total) ||
      CoversExtent(layer, box) || !OGR_L_TestCapability(state.layer, OLCFastSpatialFilter))
    return;
  Layer::Narrowing narrowing;
  narrowing.elementClass = elementClass;
  narrowing.near.assign(total, false);
  const bool sorted = std::is_sorted(state.fids.begin(), state.fids.end());
  const std::size_t most = total / kNarrowedShare;
  bool given = true;
  {
    Quiet quiet;
    DropCursor(state);
    OGR_L_SetSpatialFilterRect(state.layer, box.MinX, box.MinY, box.MaxX, box.MaxY);
    OGR_L_ResetReading(state.layer);
    while (OGRFeatureH feature = OGR_L_GetNextFeature(state.layer)) {
      const int32_t record = quiet.Failed() ? 0 : RecordOfFid(state, OGR_F_GetFID(feature), sorted);
      if (record == 0 || narrowing.read.size() >= most) {
        OGR_F_Destroy(feature);
        given = false;
        break;
      }
      narrowing.near[static_cast<std::size_t>(record) - 1] = true;
      if (!narrowing.read.emplace(record, feature).second) OGR_F_Destroy(feature);
    }
    given = given && !quiet.Failed();
    OGR_L_SetSpatialFilter(state.layer, nullptr);
    OGR_L_ResetReading(state.layer);
  }
  state.narrowing = std::move(narrowing);
  if (!given) state.DropNarrowing();
}

// A reader of the plug-in: the library's reader of the class (`run`), with the layer's table
// lent without the plug-in's readers and, for a search narrowed, the features far from the shape
// hidden. `query` is the library's query of the class.
template <class Run>
int32_t ReadNext(MVS *layer, int32_t elementClass, Evec_SpatialCacheQuery *MVS::*query, Run run) {
  if (!layer || !layer->functs) return 0;
  Layer *state = StateOf(layer);
  if (state && !(layer->*query) && elementClass != EVEC_CLASS_POINT) Narrow(layer, *state, elementClass);
  Layer::Narrowing *narrowing = state ? &state->narrowing : nullptr;
  const bool narrowed = narrowing && narrowing->elementClass == elementClass &&
                        narrowing->query == static_cast<const void *>(layer->*query);
  EvecFuncts library = *layer->functs;
  library.ReadNextArc = nullptr;
  library.ReadNextPolygon = nullptr;
  library.ReadNextPolygon2 = nullptr;
  library.ReadNextPoint = nullptr;
  struct Lent {
    MVS *layer;
    EvecFuncts *own;
    Layer::Narrowing *narrowing;
    ~Lent() {
      layer->functs = own;
      if (narrowing) narrowing->active = false;
    }
  } lent{layer, std::exchange(layer->functs, &library), narrowed ? narrowing : nullptr};
  if (narrowed) narrowing->active = true;
  const int32_t result = run();
  // The query the library began belongs to the narrowed search.
  if (narrowed && !narrowing->query) narrowing->query = layer->*query;
  return result;
}

int32_t ReadNextArc(MVS *layer, Egda_BaseData *points, int32_t zero, int32_t *feature, int32_t *out1, int32_t *out2,
                    Eerr_ErrorReport **err) {
  return ReadNext(layer, EVEC_CLASS_ARC, &MVS::arcQuery,
                  [&] { return evec_ReadNextArc(layer, points, zero, feature, out1, out2, err); });
}

int32_t ReadNextPolygon(MVS *layer, int32_t word, Egda_BaseData *points, int32_t *feature, Eerr_ErrorReport **err) {
  return ReadNext(layer, EVEC_CLASS_POLYGON, &MVS::polygonQuery,
                  [&] { return evec_ReadNextPolygon(layer, word, points, feature, err); });
}

// Parts of one feature of the layer's kind (0 when it cannot be read).
// A layer open for reading keeps the parts for the read of the record's coordinates that
// usually follows.
int32_t PartsCount(MVS *layer, int32_t record, int32_t type) {
  Layer *state = StateOf(layer);
  if (!state || state->type != type) return 0;
  std::vector<ogr::Part> parts;
  if (!PartsOfRecord(layer, record, type, parts, "PartsCount", nullptr)) return 0;
  // A polygon feature's parts are its polygons: the runs of rings of one member (an empty member
  // adds none).
  int32_t count = 0;
  for (std::size_t i = 0; i < parts.size(); ++i)
    count += type != EVEC_LAYER_POLYGON || i == 0 || parts[i].polygon != parts[i - 1].polygon;
  if (!state->update) {
    state->pending = std::move(parts);
    state->pendingRecord = record;
    state->pendingKind = type;
  }
  return count;
}
int32_t GetArcPartsCount(MVS *layer, int32_t record) { return PartsCount(layer, record, EVEC_LAYER_ARC); }
int32_t GetPointPartsCount(MVS *layer, int32_t record) { return PartsCount(layer, record, EVEC_LAYER_POINT); }
int32_t GetPolygonPartsCount(MVS *layer, int32_t record) { return PartsCount(layer, record, EVEC_LAYER_POLYGON); }
// The parts of a feature of the class are read whole: begin gives their count, end nothing.
int32_t ReadFeaturePartBegin(MVS *layer, int32_t elementClass, int32_t record) {
  const Layer *state = StateOf(layer);
  return state && ClassOf(state->type) == elementClass ? PartsCount(layer, record, state->type) : 0;
}
int32_t ReadFeaturePartEnd(MVS *, int32_t, int32_t) { return 0; }

int32_t GetTextData(MVS *, int32_t, int32_t, Eerr_ErrorReport **) { return 0; }

Evec_Bbox *BoxOf(double x0, double y0, double x1, double y1, const char *reporter, Eerr_ErrorReport **err) {
  Eerr_ErrorReport *inner = nullptr;
  Evec_Bbox *box = evec_MatrixCreate(2, 2, &inner);
  if (!box) {
    ogr::Fail(err, inner, reporter, 2, "Unable to allocate a box");
    return nullptr;
  }
  lower::PointView view(*box);
  view.Set(0, x0, y0);
  view.Set(1, x1, y1);
  return box;
}

Evec_Bbox *GetBboxFromCoords(double *xs, double *ys, int32_t count, Eerr_ErrorReport **err) {
  if (!xs || !ys || count < 1) {
    Report(err, "GetBboxFromCoords", 1, "No coordinates");
    return nullptr;
  }
  double x0 = xs[0], y0 = ys[0], x1 = xs[0], y1 = ys[0];
  for (int32_t i = 1; i < count; ++i) {
    x0 = std::min(x0, xs[i]);
    x1 = std::max(x1, xs[i]);
    y0 = std::min(y0, ys[i]);
    y1 = std::max(y1, ys[i]);
  }
  return BoxOf(x0, y0, x1, y1, "GetBboxFromCoords", err);
}

Evec_Bbox *GetBboxFromArc(MVS *layer, int32_t record, Eerr_ErrorReport **err) {
  const Layer *state = StateOf(layer);
  std::vector<ogr::Part> parts;
  if (!PartsOfRecord(layer, record, state ? state->type : EVEC_LAYER_ARC, parts, "GetBboxFromArc", err))
    return nullptr;
  std::vector<double> xs, ys;
  for (const ogr::Part &part : parts)
    for (int32_t j = 0; j < part.Count(); ++j) {
      xs.push_back(part.xy[2 * j]);
      ys.push_back(part.xy[2 * j + 1]);
    }
  return GetBboxFromCoords(xs.data(), ys.data(), static_cast<int32_t>(xs.size()), err);
}

double GetTolerance(MVS *layer, int32_t code) {
  const Layer *state = StateOf(layer);
  return state && code >= 0 && code < kTolerances ? state->tolerances[code] : 0.0;
}
void SetTolerance(MVS *layer, int32_t code, double value) {
  Layer *state = StateOf(layer);
  if (state && code >= 0 && code < kTolerances) state->tolerances[code] = value;
}

void Flush(MVS *layer, Eerr_ErrorReport **err) {
  Layer *state = StateOf(layer);
  if (!state) {
    Report(err, "Flush", 1, "The layer is not open");
    return;
  }
  Quiet quiet;
  if (OGR_L_SyncToDisk(state->layer) != OGRERR_NONE) ReportGdal(err, "Flush", 2, "Unable to write " + state->path);
}

int32_t LayerExists(const char *path) {
  if (!path) return 0;
  Quiet quiet;
  GDALDatasetH dataset = OpenDataset(path, false);
  if (!dataset) return 0;
  const int32_t exists = GDALDatasetGetLayerCount(dataset) > 0 ? 1 : 0;
  GDALClose(dataset);
  return exists;
}

void FileDelete(const char *path, Eerr_ErrorReport **err) {
  Quiet quiet;
  GDALDriverH driver = Driver();
  if (!path || !driver || SpecialFileAt(path) || GDALDeleteDataset(driver, path) != CE_None)
    ReportGdal(err, "FileDelete", 1, std::string("Unable to delete ") + (path ? path : "(null)"));
}
// The files of the data set at path, each with its name for the data set at second (the same
// extension beside second's name); false when path is no data set of this format or a target exists.
bool FilesToMove(const char *path, const char *second, std::vector<std::pair<std::string, std::string>> &files) {
  GDALDatasetH dataset = OpenDataset(path, false);
  if (!dataset) return false;
  char **list = GDALGetFileList(dataset);
  const std::string folder = CPLGetPath(second), stem = CPLGetBasename(second);
  std::set<std::string> listed;
  for (char **file = list; file && *file; ++file) {
    files.emplace_back(*file, CPLFormFilename(folder.c_str(), stem.c_str(), CPLGetExtension(*file)));
    listed.insert(CPLGetExtension(*file));
  }
  CSLDestroy(list);
  GDALClose(dataset);
  // The driver's list of a shapefile's files leaves out some it reads all the same (its code page):
  // they go with the others, or the copy would read its texts in another encoding.
  if (kFilesByStem) {
    const std::string from = CPLGetPath(path), name = CPLGetBasename(path);
    for (const std::string &extension : ShapefileFilesBeside(from, name))
      if (listed.insert(extension).second)
        files.emplace_back(CPLFormFilename(from.c_str(), name.c_str(), extension.c_str()),
                           CPLFormFilename(folder.c_str(), stem.c_str(), extension.c_str()));
  }
  VSIStatBufL stat;
  for (const auto &file : files)
    if (VSIStatL(file.second.c_str(), &stat) == 0) {
      CPLError(CE_Failure, CPLE_FileIO, "%s exists already", file.second.c_str());
      return false;
    }
  // A shapefile's file it does not have (a projection, a spatial index) that lies beside the new
  // name already would be read as the copy's own: a stale index would hide its features from
  // searches, a stale projection misplace them.
  if (kFilesByStem)
    if (const auto file = ShapefileFileBeside(folder, stem)) {
      CPLError(CE_Failure, CPLE_FileIO, "%s exists already", file->c_str());
      return false;
    }
  return !files.empty();
}

// Copies every file of the data set, the names of the copies into *copies when given; a copy
// that fails removes what it wrote.
bool CopyDataSet(const char *path, const char *second, std::vector<std::string> *copies = nullptr) {
  std::vector<std::pair<std::string, std::string>> files;
  bool ok = path && second && FilesToMove(path, second, files);
  std::size_t done = 0;
  for (; ok && done < files.size(); ++done) ok = CPLCopyFile(files[done].second.c_str(), files[done].first.c_str()) == 0;
  if (!ok)
    for (std::size_t i = 0; i < done; ++i) VSIUnlink(files[i].second.c_str());
  if (ok && copies)
    for (const auto &file : files) copies->push_back(file.second);
  return ok;
}

// Whether the target keeps the data set's own extension in the same letters: the copies take the
// extensions of the data set's files, so a target of another extension, or none, or nothing
// before it (".shp"), would name no file of them. Reported (code 2) when it does not.
bool SameExtension(const char *reporter, const char *verb, const char *path, const char *second,
                   Eerr_ErrorReport **err) {
  if (!path || !second) return true; // refused by the copy with the format's report
  const std::string own = CPLGetExtension(path);
  if (own == CPLGetExtension(second) && *CPLGetBasename(second)) return true;
  Report(err, reporter, 2, "Unable to %s %s as %s: the name must end in \".%s\"", verb, path, second, own.c_str());
  return false;
}

void LayerCopy(const char *path, const char *second, Eerr_ErrorReport **err) {
  if (!SameExtension("LayerCopy", "copy", path, second, err)) return;
  Quiet quiet;
  if (!CopyDataSet(path, second))
    ReportGdal(err, "LayerCopy", 1, std::string("Unable to copy ") + (path ? path : "(null)"));
}

// Writes the layer's changes; under another name (the token of the first word) the data set is
// then copied to that name and the layer goes on there, the files of the old name left as they
// were. The name keeps the extension of the data set's own (the copies take the extensions of
// its files): another one, or none, is refused before anything is copied, and copies that cannot
// be opened are removed again.
void LayerWrite(MVS *layer, int32_t nameToken, int32_t, int32_t, Eerr_ErrorReport **err) {
  static const char *reporter = "LayerWrite";
  Layer *state = StateOf(layer);
  if (!state) {
    Report(err, reporter, 1, "The layer is not open");
    return;
  }
  Eerr_ErrorReport *inner = nullptr;
  Flush(layer, &inner);
  if (inner) {
    ogr::Fail(err, inner, reporter, 2, ("Unable to write " + state->path).c_str());
    return;
  }
  const auto *target = static_cast<const char *>(evec_TokenPointer(nameToken));
  if (!target || state->path == target) return;
  if (const std::string own = CPLGetExtension(state->path.c_str()); own != CPLGetExtension(target)) {
    Report(err, reporter, 5, "Unable to write %s as %s: the name must end in \".%s\"", state->path.c_str(), target,
           own.c_str());
    return;
  }
  Quiet quiet;
  std::vector<std::string> copies;
  if (!CopyDataSet(state->path.c_str(), target, &copies)) {
    ReportGdal(err, reporter, 3, "Unable to write " + state->path + " as " + target);
    return;
  }
  GDALDatasetH dataset = OpenDataset(target, state->update);
  OGRLayerH first = dataset ? GDALDatasetGetLayer(dataset, 0) : nullptr;
  if (!first) {
    if (dataset) GDALClose(dataset);
    ReportGdal(err, reporter, 4, std::string("Unable to open ") + target);
    for (const std::string &copy : copies) VSIUnlink(copy.c_str());
    return;
  }
  GDALClose(state->dataset);
  state->dataset = dataset;
  state->layer = first;
  DropCursor(*state);
  state->path = target;
}

// Renames every file of the data set; a rename that fails puts back what it moved.
void LayerRename(const char *path, const char *second, Eerr_ErrorReport **err) {
  if (!SameExtension("LayerRename", "rename", path, second, err)) return;
  Quiet quiet;
  std::vector<std::pair<std::string, std::string>> files;
  bool ok = path && second && FilesToMove(path, second, files);
  std::size_t done = 0;
  for (; ok && done < files.size(); ++done) ok = VSIRename(files[done].first.c_str(), files[done].second.c_str()) == 0;
  if (ok) return;
  for (std::size_t i = 0; i + 1 < done; ++i) VSIRename(files[i].second.c_str(), files[i].first.c_str());
  ReportGdal(err, "LayerRename", 1, std::string("Unable to rename ") + (path ? path : "(null)"));
}

int32_t ObjectTypeEditable(MVS *layer, int32_t elementClass) {
  const Layer *state = StateOf(layer);
  return state && ClassOf(state->type) == elementClass ? 1 : 0;
}

// ---- attributes ----------------------------------------------------------------------------

bool HoldsClass(const MVS *layer, const Layer &state) { return ClassOf(state.type) == layer->elementClass; }

// Text crosses between the library (Latin-1) and OGR (UTF-8) recoded: names and values read are
// Latin-1 (a character Latin-1 lacks becomes '?'), names and values given are stored as UTF-8.
std::string ToOgrText(const char *latin1) {
  char *recoded = CPLRecode(latin1, CPL_ENC_ISO8859_1, CPL_ENC_UTF8);
  std::string text = recoded ? recoded : "";
  CPLFree(recoded);
  return text;
}
char *LibraryText(const char *utf8) {
  Quiet quiet; // a character Latin-1 lacks is warned of once
  char *recoded = CPLRecode(utf8, CPL_ENC_UTF8, CPL_ENC_ISO8859_1);
  char *text = estr_Duplicate(recoded ? recoded : "");
  CPLFree(recoded);
  return text;
}

attrInfo *ColumnInfoOf(OGRFieldDefnH field) {
  attrInfo *info = evec_AttributeInfoCreate(nullptr);
  if (!info) return nullptr;
  info->name = LibraryText(OGR_Fld_GetNameRef(field));
  switch (OGR_Fld_GetType(field)) {
  case OFTReal:
    info->type = EVEC_COLUMN_REAL;
    info->decimals = OGR_Fld_GetPrecision(field);
    break;
  case OFTInteger:
  case OFTInteger64:
    info->type = EVEC_COLUMN_INTEGER;
    break;
  case OFTDate:
  case OFTDateTime:
    info->type = EVEC_COLUMN_DATE;
    break;
  default:
    info->type = EVEC_COLUMN_TEXT;
    break;
  }
  info->formatString = evec_AttributeInfoToFormatString(info, nullptr);
  if (info->formatString) info->numberFormat = estr_XLFormatCreate(info->formatString, nullptr, nullptr);
  return info;
}

void InitializeAttTable(MVS *layer, Eerr_ErrorReport **err) {
  Layer *state = StateOf(layer);
  if (!state) {
    Report(err, "InitializeAttTable", 1, "The layer is not open");
    return;
  }
  for (attrInfo *info : state->columns) evec_AttributeInfoDelete(info, nullptr);
  state->columns.clear();
  state->tableStarted = true;
  OGRFeatureDefnH definition = OGR_L_GetLayerDefn(state->layer);
  for (int i = 0; i < OGR_FD_GetFieldCount(definition); ++i) {
    attrInfo *info = ColumnInfoOf(OGR_FD_GetFieldDefn(definition, i));
    if (!info) {
      Report(err, "InitializeAttTable", 2, "Out of memory");
      return;
    }
    state->columns.push_back(info);
  }
}

// The state of a layer whose attribute table is read; null with a report. A table nobody started
// is started on first use for the class of the features the layer holds, as a caller would
// (the element class set to it, then InitializeAttTable); a started table keeps the caller's class.
Layer *Table(MVS *layer, const char *reporter, Eerr_ErrorReport **err) {
  Layer *state = StateOf(layer);
  if (!state) {
    Report(err, reporter, 1, "The layer is not open");
    return nullptr;
  }
  if (!state->tableStarted && ClassOf(state->type) >= 0) layer->elementClass = ClassOf(state->type);
  if (!state->tableStarted ||
      static_cast<int>(state->columns.size()) != OGR_FD_GetFieldCount(OGR_L_GetLayerDefn(state->layer)))
    InitializeAttTable(layer, err);
  return state;
}

void GetAttTableInfo(MVS *layer, int32_t *rows, int32_t *columns, Eerr_ErrorReport **err) {
  Layer *state = Table(layer, "GetAttTableInfo", err);
  const bool held = state && HoldsClass(layer, *state);
  if (rows) *rows = held ? static_cast<int32_t>(state->fids.size()) : 0;
  if (columns) *columns = held ? static_cast<int32_t>(state->columns.size()) : 0;
}

Estr_StringList *GetAttNames(MVS *layer, Eerr_ErrorReport **err) {
  Layer *state = Table(layer, "GetAttNames", err);
  if (!state || !HoldsClass(layer, *state)) return nullptr;
  Estr_StringList *names = estr_StringListCreate(0, err);
  for (const attrInfo *info : state->columns) names = estr_StringListAppend(names, info->name, err);
  return names;
}

attrInfo *GetColumnInfo(MVS *layer, int32_t column) {
  Layer *state = Table(layer, "GetColumnInfo", nullptr);
  if (!state || column < 0 || column >= static_cast<int32_t>(state->columns.size())) return nullptr;
  return state->columns[static_cast<std::size_t>(column)];
}

// The column's type (EVEC_COLUMN_...), 0 for a column the table does not have.
int32_t GetColumnType(MVS *layer, int32_t column) {
  const attrInfo *info = GetColumnInfo(layer, column);
  return info ? info->type : 0;
}

int32_t GetColumnNumberFromName(MVS *layer, const char *name, Eerr_ErrorReport **err) {
  Layer *state = Table(layer, "GetColumnNumberFromName", err);
  if (!state) return -1;
  for (std::size_t i = 0; i < state->columns.size(); ++i)
    if (name && estr_Eqic(state->columns[i]->name, name)) return static_cast<int32_t>(i);
  Report(err, "GetColumnNumberFromName", 2, "No column named %s", name ? name : "(null)");
  return -1;
}

bool ValidColumn(const Layer &state, int32_t column, const char *reporter, Eerr_ErrorReport **err) {
  if (column >= 0 && column < static_cast<int32_t>(state.columns.size())) return true;
  Report(err, reporter, 2, "Invalid column %d", column);
  return false;
}

// Days from 1 March of year 0 of the proleptic Gregorian calendar to the date.
int64_t DaysOf(int64_t year, int64_t month, int64_t day) {
  year -= month <= 2;
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t yearOfEra = year - era * 400;
  const int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  return era * 146097 + yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
}

int DaysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// The day number of a date or date-time field; false when OGR gives no date (or a day its month
// does not have).
bool DayNumber(OGRFeatureH feature, int column, double &day) {
  int year = 0, month = 0, dayOfMonth = 0, hour = 0, minute = 0, zone = 0;
  float second = 0;
  if (!OGR_F_GetFieldAsDateTimeEx(feature, column, &year, &month, &dayOfMonth, &hour, &minute, &second, &zone) ||
      month < 1 || month > 12 || dayOfMonth < 1 || dayOfMonth > DaysInMonth(year, month))
    return false;
  const double seconds = hour * 3600.0 + minute * 60.0 + second;
  day = static_cast<double>(DaysOf(year, month, dayOfMonth) - DaysOf(1899, 12, 30)) + seconds / 86400.0;
  return std::isfinite(day);
}

void GetAttributeByRecNum(MVS *layer, int32_t record, int32_t column, double *number, char **text,
                          Eerr_ErrorReport **err) {
  static const char *reporter = "GetAttributeByRecNum";
  Layer *state = Table(layer, reporter, err);
  if (!state || !ValidColumn(*state, column, reporter, err)) return;
  Feature feature(*state, record, reporter, err);
  if (!feature) return;
  const bool set = OGR_F_IsFieldSetAndNotNull(feature.handle, column);
  const int32_t type = state->columns[static_cast<std::size_t>(column)]->type;
  if (type == EVEC_COLUMN_TEXT) {
    if (text) *text = LibraryText(set ? OGR_F_GetFieldAsString(feature.handle, column) : "");
  } else if (type == EVEC_COLUMN_DATE) {
    // A date is the day number of the date columns' format (day 0 is 30 December 1899), the time
    // of day its fraction; a null date is no number and prints as nothing.
    double day = std::nan("");
    if (set && !DayNumber(feature.handle, column, day)) {
      Report(err, reporter, 3, "Feature %d holds no date in column %d", record, column);
      return;
    }
    if (number) *number = day;
    if (!set && text) *text = estr_Duplicate("");
  } else if (number) {
    *number = set ? OGR_F_GetFieldAsDouble(feature.handle, column) : 0.0;
  }
}

// Whether the number, written with the decimals as a column of fixed width writes it, fits the
// width (a width of 0 has no limit): a longer text would be cut to the width.
bool FitsWidth(double v, int width, int decimals) {
  return width <= 0 || std::snprintf(nullptr, 0, "%.*f", std::max(decimals, 0), v) <= width;
}

// Whether the format stores the text (UTF-8) whole: a shapefile's table cuts a text longer than
// its limit in the table's own encoding, and a text with a character that encoding lacks is
// stored cut before it (or with it replaced). `lacking` tells the second case.
bool TextFits(const Layer &state, const std::string &utf8, bool &lacking) {
  lacking = false;
  if (kTextLimit == 0) return true;
  std::size_t bytes = utf8.size();
  const char *encoding = GDALGetMetadataItem(static_cast<GDALMajorObjectH>(state.layer), "SOURCE_ENCODING", "SHAPEFILE");
  if (encoding && *encoding && !EQUAL(encoding, CPL_ENC_UTF8)) {
    Quiet quiet; // a character the encoding lacks is warned of once
    char *recoded = CPLRecode(utf8.c_str(), CPL_ENC_UTF8, encoding);
    char *back = recoded ? CPLRecode(recoded, encoding, CPL_ENC_UTF8) : nullptr;
    if (recoded) bytes = std::strlen(recoded);
    lacking = !back || utf8 != back;
    CPLFree(back);
    CPLFree(recoded);
  }
  return !lacking && bytes <= kTextLimit;
}

// Sets one field of the feature from text; false with a report when the column cannot hold the
// value as given: a text the format would cut, a number OGR would store as another (an integer
// past the column's range, a number wider than the column's width) and a date it would leave as
// it was.
bool SetField(OGRFeatureH feature, const Layer &state, int32_t column, const char *value, const char *reporter,
              Eerr_ErrorReport **err) {
  if (!value) {
    OGR_F_SetFieldNull(feature, column);
    return true;
  }
  const int32_t type = state.columns[static_cast<std::size_t>(column)]->type;
  if (type == EVEC_COLUMN_TEXT) {
    const std::string text = ToOgrText(value);
    if (bool lacking = false; !TextFits(state, text, lacking)) {
      if (lacking)
        Report(err, reporter, 43,
               "Column %d cannot hold \"%s\": the table's encoding lacks a character of it", column, value);
      else
        Report(err, reporter, 43, "Column %d cannot hold a text of %ld characters", column,
               static_cast<long>(std::strlen(value)));
      return false;
    }
    OGR_F_SetFieldString(feature, column, text.c_str());
    return true;
  }
  OGRFieldDefnH field = OGR_F_GetFieldDefnRef(feature, column);
  if (type == EVEC_COLUMN_DATE) {
    OGR_F_UnsetField(feature, column);
    OGR_F_SetFieldString(feature, column, value);
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, zone = 0;
    float second = 0;
    if (!OGR_F_IsFieldSetAndNotNull(feature, column) ||
        !OGR_F_GetFieldAsDateTimeEx(feature, column, &year, &month, &day, &hour, &minute, &second, &zone) ||
        month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month)) {
      Report(err, reporter, 44, "\"%s\" is not a date", value);
      return false;
    }
    // A column of dates alone would store the day and drop a time of day given with it.
    if (OGR_Fld_GetType(field) == OFTDate && (hour != 0 || minute != 0 || second != 0)) {
      Report(err, reporter, 43, "Column %d cannot hold %s", column, value);
      return false;
    }
    return true;
  }
  // A number is given with a decimal point, whatever the process's numeric locale.
  char *end = nullptr;
  const double v = lower::CStrtod(value, &end);
  if (end == value || *end || !std::isfinite(v)) {
    Report(err, reporter, 40, "\"%s\" is not a number", value);
    return false;
  }
  const int width = OGR_Fld_GetWidth(field);
  if (type == EVEC_COLUMN_INTEGER) {
    // Digits after the point are dropped, as they always were. A number written in decimal digits
    // (with or without digits after a point) is taken by its digits: a double holds 53 bits, and
    // a 64-bit column's larger values would be stored rounded, or one past its range as its end.
    const bool wide = OGR_Fld_GetType(field) == OFTInteger64;
    char *digitsEnd = nullptr;
    errno = 0;
    const long long exact = std::strtoll(value, &digitsEnd, 10);
    const bool overflow = errno == ERANGE;
    bool whole = digitsEnd != value && (!*digitsEnd || *digitsEnd == '.');
    if (whole && *digitsEnd == '.')
      for (const char *c = digitsEnd + 1; *c && whole; ++c) whole = *c >= '0' && *c <= '9';
    const double truncated = std::trunc(v);
    // A 16-bit column, or one of true or false, holds fewer values than its type: OGR would store
    // one past them as the nearest it holds.
    const OGRFieldSubType subtype = OGR_Fld_GetSubType(field);
    const long long lowest = subtype == OFSTBoolean ? 0
                             : subtype == OFSTInt16 ? INT16_MIN
                             : wide                 ? INT64_MIN
                                                    : INT32_MIN;
    const long long highest = subtype == OFSTBoolean ? 1
                              : subtype == OFSTInt16 ? INT16_MAX
                              : wide                 ? INT64_MAX
                                                     : INT32_MAX;
    const bool inRange =
        whole ? !overflow && exact >= lowest && exact <= highest
              : truncated >= static_cast<double>(lowest) && truncated < static_cast<double>(highest) + 1.0;
    const int digits =
        whole ? std::snprintf(nullptr, 0, "%lld", exact) : std::snprintf(nullptr, 0, "%.0f", truncated);
    if (!inRange || (width > 0 && digits > width)) {
      Report(err, reporter, 43, "Column %d cannot hold %s", column, value);
      return false;
    }
    const long long stored = whole ? exact : static_cast<long long>(truncated);
    if (wide)
      OGR_F_SetFieldInteger64(feature, column, static_cast<GIntBig>(stored));
    else
      OGR_F_SetFieldInteger(feature, column, static_cast<int>(stored));
    return true;
  }
  // A single-precision column would store a number past its range as infinite.
  if (!FitsWidth(v, width, OGR_Fld_GetPrecision(field)) ||
      (OGR_Fld_GetSubType(field) == OFSTFloat32 && std::fabs(v) > FLT_MAX)) {
    Report(err, reporter, 43, "Column %d cannot hold %s", column, value);
    return false;
  }
  OGR_F_SetFieldDouble(feature, column, v);
  return true;
}

bool Rewrite(Layer &state, OGRFeatureH feature, int32_t record, const char *reporter, Eerr_ErrorReport **err) {
  if (OGR_L_SetFeature(state.layer, feature) == OGRERR_NONE) return true;
  ReportGdal(err, reporter, 41, "Unable to write feature " + std::to_string(record));
  return false;
}

void PutAttributeByRecNum(MVS *layer, int32_t record, int32_t column, int32_t low, int32_t high,
                          Eerr_ErrorReport **err) {
  static const char *reporter = "PutAttributeByRecNum";
  Layer *state = Table(layer, reporter, err);
  if (!state || !ValidColumn(*state, column, reporter, err) || !Writable(*state, reporter, err)) return;
  Feature feature(*state, record, reporter, err);
  if (!feature) return;
  Quiet quiet;
  const auto *value = static_cast<const char *>(OgrFormatAddressOf(low, high));
  if (SetField(feature.handle, *state, column, value, reporter, err)) Rewrite(*state, feature.handle, record, reporter, err);
}

bool SetFields(OGRFeatureH feature, const Layer &state, const char *const *values, const char *reporter,
               Eerr_ErrorReport **err) {
  for (std::size_t i = 0; values && i < state.columns.size(); ++i)
    if (values[i] && !SetField(feature, state, static_cast<int32_t>(i), values[i], reporter, err)) return false;
  return true;
}

void UpdateAttributeRecordByRecNum(MVS *layer, int32_t record, int32_t low, int32_t high, Eerr_ErrorReport **err) {
  static const char *reporter = "UpdateAttributeRecordByRecNum";
  Layer *state = Table(layer, reporter, err);
  if (!state || !Writable(*state, reporter, err)) return;
  Feature feature(*state, record, reporter, err);
  if (!feature) return;
  Quiet quiet;
  const auto *values = static_cast<const char *const *>(OgrFormatAddressOf(low, high));
  if (SetFields(feature.handle, *state, values, reporter, err)) Rewrite(*state, feature.handle, record, reporter, err);
}

// Appends a feature (geometry taken); its record number, or 0 with a report.
int32_t Append(Layer &state, OGRGeometryH geometry, const char *const *values, const char *reporter,
               Eerr_ErrorReport **err) {
  if (!Writable(state, reporter, err)) {
    if (geometry) OGR_G_DestroyGeometry(geometry);
    return 0;
  }
  Quiet quiet;
  OGRFeatureH feature = OGR_F_Create(OGR_L_GetLayerDefn(state.layer));
  if (geometry) OGR_F_SetGeometryDirectly(feature, geometry);
  int32_t record = 0;
  if (SetFields(feature, state, values, reporter, err)) {
    if (OGR_L_CreateFeature(state.layer, feature) == OGRERR_NONE) {
      const GIntBig fid = OGR_F_GetFID(feature);
      if (kRecordsAreFids && fid >= 0 && fid < INT32_MAX) {
        if (static_cast<std::size_t>(fid) >= state.fids.size()) state.fids.resize(static_cast<std::size_t>(fid) + 1, kNoFeature);
        state.fids[static_cast<std::size_t>(fid)] = fid;
        record = static_cast<int32_t>(fid) + 1;
      } else {
        state.fids.push_back(fid);
        record = static_cast<int32_t>(state.fids.size());
      }
    } else {
      ReportGdal(err, reporter, 42, "Unable to add a feature to " + state.path);
    }
  }
  OGR_F_Destroy(feature);
  return record;
}

void AddAttributeRecord(MVS *layer, int32_t low, int32_t high, int32_t, int32_t, Eerr_ErrorReport **err) {
  static const char *reporter = "AddAttributeRecord";
  Layer *state = Table(layer, reporter, err);
  if (state) Append(*state, nullptr, static_cast<const char *const *>(OgrFormatAddressOf(low, high)), reporter, err);
}

void AddColumn(MVS *layer, attrInfo *column, Eerr_ErrorReport **err) {
  static const char *reporter = "AddColumn";
  Layer *state = StateOf(layer);
  if (!state || !column || !column->name) {
    Report(err, reporter, 1, "Invalid layer or column");
    return;
  }
  // A real column is written 24 wide: its decimals leave room for "0." before them. Others (a
  // negative count stored as a byte of its own, a count no value fits) are refused.
  constexpr int kRealWidth = 24;
  // Type 0, that of a record fresh from evec_AttributeInfoCreate, is a text column; a type no
  // column has is refused rather than made a text column the caller did not ask for.
  if (column->type != 0 && column->type != EVEC_COLUMN_TEXT && column->type != EVEC_COLUMN_REAL &&
      column->type != EVEC_COLUMN_INTEGER && column->type != EVEC_COLUMN_DATE) {
    Report(err, reporter, 6, "Invalid column type %d", column->type);
    return;
  }
  if (column->type == EVEC_COLUMN_REAL && (column->decimals < 0 || column->decimals > kRealWidth - 2)) {
    Report(err, reporter, 4, "Invalid number of decimals %d", column->decimals);
    return;
  }
  if (!Writable(*state, reporter, err)) return;
  const OGRFieldType type = column->type == EVEC_COLUMN_REAL      ? OFTReal
                            : column->type == EVEC_COLUMN_INTEGER ? OFTInteger
                            : column->type == EVEC_COLUMN_DATE    ? OFTDate
                                                                  : OFTString;
  Quiet quiet;
  const std::string name = ToOgrText(column->name);
  OGRFeatureDefnH definition = OGR_L_GetLayerDefn(state->layer);
  const bool taken = OGR_FD_GetFieldIndex(definition, name.c_str()) >= 0;
  OGRFieldDefnH field = OGR_Fld_Create(name.c_str(), type);
  if (type == OFTReal) {
    OGR_Fld_SetWidth(field, kRealWidth);
    OGR_Fld_SetPrecision(field, column->decimals);
  }
  if (OGR_L_CreateField(state->layer, field, TRUE) != OGRERR_NONE) {
    ReportGdal(err, reporter, 2, std::string("Unable to add the column ") + column->name);
  } else if (taken) {
    // A driver that adds a column whose name is taken under another name (a shapefile's) would
    // leave the caller's name on the old column: the new one is taken out again and refused.
    OGR_L_DeleteField(state->layer, OGR_FD_GetFieldCount(definition) - 1);
    Report(err, reporter, 3, "A column named %s exists already", column->name);
  } else if (const int added = OGR_FD_GetFieldCount(definition) - 1;
             name != OGR_Fld_GetNameRef(OGR_FD_GetFieldDefn(definition, added))) {
    // A name the format cannot hold as given (longer than a shapefile's 10 bytes) is stored cut,
    // or cut and numbered: the caller's name would name no column, so it is refused as well.
    char *stored = LibraryText(OGR_Fld_GetNameRef(OGR_FD_GetFieldDefn(definition, added)));
    OGR_L_DeleteField(state->layer, added);
    Report(err, reporter, 5, "Unable to add the column %s: the format would name it %s", column->name,
           stored ? stored : "");
    emsc_HeapFree(stored);
  }
  OGR_Fld_Destroy(field);
  // A table nobody started is started for the class of the layer's features, as a read starts it.
  if (!state->tableStarted && ClassOf(state->type) >= 0) layer->elementClass = ClassOf(state->type);
  InitializeAttTable(layer, err);
}

// ---- selection ------------------------------------------------------------------------------

std::set<int32_t> *SelectionOf(MVS *layer) {
  Layer *state = StateOf(layer);
  if (!state || layer->elementClass < 0 || layer->elementClass > 10) return nullptr;
  return &state->selected[layer->elementClass];
}
int32_t ElementIsSelected(MVS *layer, int32_t record) {
  const auto *selection = SelectionOf(layer);
  return selection && selection->count(record) ? 1 : 0;
}
void SelectElement(MVS *layer, int32_t record) {
  const Layer *state = StateOf(layer);
  if (auto *selection = SelectionOf(layer);
      selection && HoldsClass(layer, *state) && record >= 1 && static_cast<std::size_t>(record) <= state->fids.size())
    selection->insert(record);
}
void DeselectElement(MVS *layer, int32_t record) {
  if (auto *selection = SelectionOf(layer)) selection->erase(record);
}
void DeselectAllElements(MVS *layer) {
  if (auto *selection = SelectionOf(layer)) selection->clear();
}
int32_t GetSelectionCount(MVS *layer) {
  const auto *selection = SelectionOf(layer);
  return selection ? static_cast<int32_t>(selection->size()) : 0;
}
int32_t AnythingSelected(MVS *layer) { return GetSelectionCount(layer) > 0 ? 1 : 0; }

// ---- writing --------------------------------------------------------------------------------

// The state of a layer written with a geometry of the type; null with a report.
Layer *Writing(MVS *layer, int32_t type, const char *reporter, Eerr_ErrorReport **err) {
  Layer *state = StateOf(layer);
  if (!state) {
    Report(err, reporter, 1, "The layer is not open");
    return nullptr;
  }
  if (state->type != type) {
    Report(err, reporter, 2, "The layer holds no features of this kind");
    return nullptr;
  }
  return state;
}

// The record a write slot added: the first write after a whole read may be that feature's
// rewrite; any other write ends it.
int32_t Written(Layer &state, int32_t record) {
  if (state.rewriteSource && !state.rewriteTarget && record > 0)
    state.rewriteTarget = record;
  else
    state.rewriteSource = state.rewriteTarget = 0;
  return record;
}

// The attribute values of record from, given to record to (rewritten) while it holds none (a
// value given since the write is kept); false with a report.
bool CopyValues(Layer &state, int32_t from, int32_t to, const char *reporter, Eerr_ErrorReport **err) {
  Feature source(state, from, reporter, err);
  if (!source) return false;
  Feature target(state, to, reporter, err);
  if (!target) return false;
  for (int i = 0; i < OGR_F_GetFieldCount(target.handle); ++i)
    if (OGR_F_IsFieldSetAndNotNull(target.handle, i)) return true;
  Quiet quiet;
  for (int i = 0; i < OGR_F_GetFieldCount(source.handle); ++i)
    if (OGR_F_IsFieldSet(source.handle, i))
      OGR_F_SetFieldRaw(target.handle, i, OGR_F_GetRawFieldRef(source.handle, i));
    else
      OGR_F_UnsetField(target.handle, i);
  return Rewrite(state, target.handle, to, reporter, err);
}

int32_t WriteArc(MVS *layer, int32_t, Egda_BaseData *points, int32_t, int32_t count, Eerr_ErrorReport **err) {
  static const char *reporter = "WriteArc";
  Layer *state = Writing(layer, EVEC_LAYER_ARC, reporter, err);
  if (!state) return 0;
  std::string why;
  OGRGeometryH line = ogr::LineFromMatrix(points, count, why);
  if (!line) {
    Report(err, reporter, 3, "Unable to write the arc: %s", why.c_str());
    return 0;
  }
  return Written(*state, Append(*state, line, nullptr, reporter, err));
}

int32_t WritePoint(MVS *layer, int32_t, Egda_BaseData *points, Eerr_ErrorReport **err) {
  static const char *reporter = "WritePoint";
  Layer *state = Writing(layer, EVEC_LAYER_POINT, reporter, err);
  if (!state) return 0;
  std::string why;
  OGRGeometryH point = ogr::PointFromMatrix(points, why);
  if (!point) {
    Report(err, reporter, 3, "Unable to write the point: %s", why.c_str());
    return 0;
  }
  return Written(*state, Append(*state, point, nullptr, reporter, err));
}

int32_t WritePolygon(MVS *layer, int32_t, Efga_CoordinateBlock *rings, Eerr_ErrorReport **err) {
  static const char *reporter = "WritePolygon";
  Layer *state = Writing(layer, EVEC_LAYER_POLYGON, reporter, err);
  if (!state) return 0;
  std::string why;
  OGRGeometryH polygon = ogr::PolygonFromBlock(rings, why);
  if (!polygon) {
    Report(err, reporter, 3, "Unable to write the polygon: %s", why.c_str());
    return 0;
  }
  return Written(*state, Append(*state, polygon, nullptr, reporter, err));
}

// A line of several parts: the coordinate block lent under the token, one part a matrix.
int32_t WriteArcM(MVS *layer, int32_t token, Eerr_ErrorReport **err) {
  static const char *reporter = "WriteArcM";
  Layer *state = Writing(layer, EVEC_LAYER_ARC, reporter, err);
  if (!state) return 0;
  std::string why;
  OGRGeometryH lines = ogr::LinesFromBlock(static_cast<const Efga_CoordinateBlock *>(evec_TokenPointer(token)), why);
  if (!lines) {
    Report(err, reporter, 3, "Unable to write the arc: %s", why.c_str());
    return 0;
  }
  return Written(*state, Append(*state, lines, nullptr, reporter, err));
}

int32_t WriteTic(MVS *, int32_t, Egda_BaseData *, Eerr_ErrorReport **err) {
  Report(err, "WriteTic", 1, "%s layers hold no tics", kFormatName);
  return 0;
}

void DeleteFeatureByRecNum(MVS *layer, int32_t record, int32_t, Eerr_ErrorReport **err) {
  static const char *reporter = "DeleteFeatureByRecNum";
  Layer *state = StateOf(layer);
  if (!state) {
    Report(err, reporter, 1, "The layer is not open");
    return;
  }
  const GIntBig fid = FidOf(*state, record, reporter, err);
  const int32_t target = record == state->rewriteSource ? state->rewriteTarget : 0;
  state->rewriteSource = state->rewriteTarget = 0;
  if (fid == kNoFeature || !Writable(*state, reporter, err)) return;
  // The feature written in its place takes its attribute values; the old one stays when they
  // cannot be written.
  if (target && !CopyValues(*state, record, target, reporter, err)) return;
  Quiet quiet;
  if (OGR_L_DeleteFeature(state->layer, fid) != OGRERR_NONE) {
    ReportGdal(err, reporter, 2, "Unable to delete feature " + std::to_string(record));
    return;
  }
  state->fids[static_cast<std::size_t>(record) - 1] = kNoFeature;
  for (auto &selection : state->selected) selection.erase(record);
}

// Every slot is guarded like the library's exported functions: an exception thrown inside GDAL or
// here becomes a report of the slot (when it has an error slot) and the slot's failure value
// (0, null or nothing), never an exception crossing into the library.
template <std::size_t N> struct SlotName {
  char text[N];
  constexpr SlotName(const char (&name)[N]) { std::copy_n(name, N, text); }
};

template <class T> Eerr_ErrorReport **ErrorSlotOf(T value) {
  if constexpr (std::is_same_v<T, Eerr_ErrorReport **>) return value;
  else return nullptr;
}

void ReportThrown(Eerr_ErrorReport **err, const char *slot) noexcept {
  if (!err) return;
  try {
    throw;
  } catch (const std::bad_alloc &) {
    *err = eerr_CreateErrorReport(slot, 0, EERR_FATAL, *err, "Out of memory");
  } catch (const std::exception &e) {
    *err = eerr_CreateErrorReport(slot, 0, EERR_FATAL, *err, "Unexpected failure: %s", e.what());
  } catch (...) {
    *err = eerr_CreateErrorReport(slot, 0, EERR_FATAL, *err, "Unexpected failure");
  }
}

template <SlotName Name, auto Slot> struct Guarded;
template <SlotName Name, class R, class... A, R (*Slot)(A...)> struct Guarded<Name, Slot> {
  static R Call(A... args) noexcept {
    try {
      return Slot(args...);
    } catch (...) {
      Eerr_ErrorReport **err = nullptr;
      ((err = err ? err : ErrorSlotOf(args)), ...);
      ReportThrown(err, Name.text);
      if constexpr (!std::is_void_v<R>) return R{};
    }
  }
};

EvecFuncts MakeTable() {
  EvecFuncts t{};
  t.GetFormatInfo = Guarded<"GetFormatInfo", GetFormatInfo>::Call;
  t.LayerOpen = Guarded<"LayerOpen", LayerOpen>::Call;
  t.LayerNew = Guarded<"LayerNew", LayerNew>::Call;
  t.FileNew = Guarded<"FileNew", FileNew>::Call;
  t.LayerReset = Guarded<"LayerReset", LayerReset>::Call;
  t.LayerAttEdit = Guarded<"LayerAttEdit", LayerAttEdit>::Call;
  t.LayerClose = Guarded<"LayerClose", LayerClose>::Call;
  t.DetermineLayerType = Guarded<"DetermineLayerType", DetermineLayerType>::Call;
  t.MapProjRead = Guarded<"MapProjRead", MapProjRead>::Call;
  t.InitializeAttTable = Guarded<"InitializeAttTable", InitializeAttTable>::Call;
  t.GetAttTableInfo = Guarded<"GetAttTableInfo", GetAttTableInfo>::Call;
  t.GetAttNames = Guarded<"GetAttNames", GetAttNames>::Call;
  t.GetAttributeByRecNum = Guarded<"GetAttributeByRecNum", GetAttributeByRecNum>::Call;
  t.PutAttributeByRecNum = Guarded<"PutAttributeByRecNum", PutAttributeByRecNum>::Call;
  t.GetColumnType = Guarded<"GetColumnType", GetColumnType>::Call;
  t.GetColumnInfo = Guarded<"GetColumnInfo", GetColumnInfo>::Call;
  t.ElementIsSelected = Guarded<"ElementIsSelected", ElementIsSelected>::Call;
  t.SelectElement = Guarded<"SelectElement", SelectElement>::Call;
  t.DeselectElement = Guarded<"DeselectElement", DeselectElement>::Call;
  t.DeselectAllElements = Guarded<"DeselectAllElements", DeselectAllElements>::Call;
  t.GetSelectionCount = Guarded<"GetSelectionCount", GetSelectionCount>::Call;
  t.AnythingSelected = Guarded<"AnythingSelected", AnythingSelected>::Call;
  t.GetNumberArcElements = Guarded<"GetNumberArcElements", CountOf<EVEC_LAYER_ARC, false>>::Call;
  t.GetTotalNumberArcElements = Guarded<"GetTotalNumberArcElements", CountOf<EVEC_LAYER_ARC, true>>::Call;
  t.GetNumberPolyElements = Guarded<"GetNumberPolyElements", CountOf<EVEC_LAYER_POLYGON, false>>::Call;
  t.GetTotalNumberPolyElements = Guarded<"GetTotalNumberPolyElements", CountOf<EVEC_LAYER_POLYGON, true>>::Call;
  t.GetNumberPointElements = Guarded<"GetNumberPointElements", CountOf<EVEC_LAYER_POINT, false>>::Call;
  t.GetTotalNumberPointElements = Guarded<"GetTotalNumberPointElements", CountOf<EVEC_LAYER_POINT, true>>::Call;
  t.GetNumberTicElements = Guarded<"GetNumberTicElements", NoFeatures>::Call;
  t.GetTotalNumberTicElements = Guarded<"GetTotalNumberTicElements", NoFeatures>::Call;
  t.ReadArc = Guarded<"ReadArc", ReadArc>::Call;
  t.ReadNextArc = Guarded<"ReadNextArc", ReadNextArc>::Call;
  t.ReadNextPolygon = Guarded<"ReadNextPolygon", ReadNextPolygon>::Call;
  t.ReadPolygon = Guarded<"ReadPolygon", ReadPolygon>::Call;
  t.ReadPolygon2 = Guarded<"ReadPolygon2", ReadPolygon2>::Call;
  t.GetPolyCoords = Guarded<"GetPolyCoords", GetPolyCoords>::Call;
  t.ReadPoint = Guarded<"ReadPoint", ReadPoint>::Call;
  t.WriteArc = Guarded<"WriteArc", WriteArc>::Call;
  t.WritePoint = Guarded<"WritePoint", WritePoint>::Call;
  t.WritePolygon = Guarded<"WritePolygon", WritePolygon>::Call;
  t.WriteTic = Guarded<"WriteTic", WriteTic>::Call;
  t.WriteArcM = Guarded<"WriteArcM", WriteArcM>::Call;
  t.DeleteFeatureByRecNum = Guarded<"DeleteFeatureByRecNum", DeleteFeatureByRecNum>::Call;
  t.GetBboxFromCoords = Guarded<"GetBboxFromCoords", GetBboxFromCoords>::Call;
  t.GetBboxFromArc = Guarded<"GetBboxFromArc", GetBboxFromArc>::Call;
  t.GetTolerance = Guarded<"GetTolerance", GetTolerance>::Call;
  t.SetTolerance = Guarded<"SetTolerance", SetTolerance>::Call;
  t.AddColumn = Guarded<"AddColumn", AddColumn>::Call;
  t.AddAttributeRecord = Guarded<"AddAttributeRecord", AddAttributeRecord>::Call;
  t.UpdateAttributeRecordByRecNum = Guarded<"UpdateAttributeRecordByRecNum", UpdateAttributeRecordByRecNum>::Call;
  t.Flush = Guarded<"Flush", Flush>::Call;
  t.LayerWrite = Guarded<"LayerWrite", LayerWrite>::Call;
  t.FeatureIsDeleted = Guarded<"FeatureIsDeleted", FeatureIsDeleted>::Call;
  t.GetColumnNumberFromName = Guarded<"GetColumnNumberFromName", GetColumnNumberFromName>::Call;
  t.LayerExists = Guarded<"LayerExists", LayerExists>::Call;
  t.FileDelete = Guarded<"FileDelete", FileDelete>::Call;
  t.LayerCopy = Guarded<"LayerCopy", LayerCopy>::Call;
  t.LayerRename = Guarded<"LayerRename", LayerRename>::Call;
  t.ObjectTypeEditable = Guarded<"ObjectTypeEditable", ObjectTypeEditable>::Call;
  t.GetArcPartsCount = Guarded<"GetArcPartsCount", GetArcPartsCount>::Call;
  t.GetPointPartsCount = Guarded<"GetPointPartsCount", GetPointPartsCount>::Call;
  t.GetPolygonPartsCount = Guarded<"GetPolygonPartsCount", GetPolygonPartsCount>::Call;
  t.ReadFeaturePartBegin = Guarded<"ReadFeaturePartBegin", ReadFeaturePartBegin>::Call;
  t.ReadFeaturePartEnd = Guarded<"ReadFeaturePartEnd", ReadFeaturePartEnd>::Call;
  t.ReadPointM = Guarded<"ReadPointM", ReadPointM>::Call;
  t.ReadArcM = Guarded<"ReadArcM", ReadArcM>::Call;
  t.GetTextData = Guarded<"GetTextData", GetTextData>::Call;
  t.GetNumberTextElements = Guarded<"GetNumberTextElements", NoFeatures>::Call;
  return t;
}

EvecFuncts table = MakeTable();

} // namespace

extern "C" __attribute__((visibility("default"))) EvecFuncts *VectorInterfaceGet() try {
  return &table;
} TAVIRON_GUARD_QUIET(nullptr)
