// Opening, creating and closing vector layers: a path becomes an open layer through the format
// plug-in that serves it, with its symbology read from the ".evs" sidecar beside it or made from
// what the layer holds; edit modes, layers by path and the layer's projection as text.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

#include "efio.h"
#include "eint.h"
#include "emsc.h"
#include "eprj.h"
#include "estr.h"
#include "etxt.h"
#include "evec_formats.h"
#include "evec_formats_internal.h"
#include "evec_layer_internal.h"
#include "evec_symbology.h"
#include "evec_symbology_internal.h"
#include "folder_sync.h"
#include "internal.h"
#include "owned_records.h"
#include "ownership.h"

namespace lower = taviron::lower;
namespace vec = taviron::vec;

namespace {

// Reporter name shared by OpenCore and ReadProjection, so a failure in either reads as coming from
// one call and is told apart by its code, 1 to 10.
constexpr const char *kCoreReporter = "LayerOpenWithSymbology";

// The tolerances of the plug-in, read after every open and create.
void ReadTolerances(MVS *layer) {
  // The numbers asked of evec_GetTolerance do not follow the order of the fields: 7 fills
  // nodeSnap, 10 snap, 8 weed and 9 grain. Keep each pair together when reordering. The three
  // flags are reset with the values, while grain has no flag.
  layer->nodeSnapFlag = 0;
  layer->nodeSnap = evec_GetTolerance(layer, 7);
  layer->snapFlag = 0;
  layer->snap = evec_GetTolerance(layer, 10);
  layer->weedFlag = 0;
  layer->weed = evec_GetTolerance(layer, 8);
  layer->grain = evec_GetTolerance(layer, 9);
}

// Drops the symbology of a layer without writing its sidecar.
void DropSymbology(MVS *layer) {
  // The pointer is taken out of the layer before the close, so the record no longer refers to the
  // symbology when evec_MVSDelete gets it, and a second call finds null and does nothing.
  if (Evec_Symbology *symbology = std::exchange(layer->symbology, nullptr)) {
    // Clearing the flag before the close is what keeps the sidecar unwritten; after the close it
    // would be too late.
    symbology->modified = 0;
    lower::CalleeReport dropped;
    evec_SymbologyLayerClose(symbology, &dropped);
  }
}

// Ends a record that failed after its plug-in opened it: the plug-in lets go of the layer, then
// the symbology and the record go.
void Discard(MVS *layer, bool opened) {
  if (!layer) return;
  // The caller's flag alone is not enough: a LayerOpen that failed before it attached formatData
  // has nothing to let go of, so LayerClose is skipped for it. That lets OpenCore pass true after
  // any failed LayerOpen.
  if (opened && layer->functs && layer->functs->LayerClose && layer->formatData) {
    lower::CalleeReport dropped;
    layer->functs->LayerClose(layer, &dropped);
  }
  // This comes after LayerClose, so the plug-in still gets a complete layer, and before the record
  // that holds the pointer is deleted.
  DropSymbology(layer);
  evec_MVSDelete(layer, nullptr);
}

// A new layer that fails after its plug-in made it: closed, freed, and, when nothing was at the
// path before, its data set deleted, so that the failed call leaves nothing there.
void DiscardNew(MVS *layer, const char *path, bool pathWasFree) {
  // The table is fetched first because Discard frees the layer, and FileDelete is still needed
  // afterwards.
  EvecFuncts *functs = layer ? layer->functs : nullptr;
  Discard(layer, true);
  // Without pathWasFree a failed create over existing data would delete what was there before the
  // call.
  if (!pathWasFree || !functs || !functs->FileDelete || !path) return;
  // A failing delete is dropped, so the caller keeps the report of the failure that led here.
  lower::CalleeReport dropped;
  functs->FileDelete(path, &dropped);
}

// Gives the layer its own copies of the path under both names, freeing the earlier ones. False
// means at least one copy could not be made; the other may be set, and callers then discard the
// whole layer.
bool StoreNames(MVS *layer, const char *path) {
  emsc_HeapFree(std::exchange(layer->layerName, estr_Duplicate(path)));
  emsc_HeapFree(std::exchange(layer->openName, estr_Duplicate(path)));
  return layer->layerName && layer->openName;
}

// The sidecar opened for update, else for reading; the second failure's report in inner.
Evec_Symbology *OpenSidecar(const char *path, lower::CalleeReport &inner) {
  Evec_Symbology *symbology = evec_SymbologyLayerOpen(eint_GetInit(), path, "r+", nullptr, &inner);
  if (symbology && !inner) return symbology;
  // The report of the "r+" attempt must go before the second one, or the test of inner below could
  // take the old failure for a new one.
  inner.Drop();
  symbology = evec_SymbologyLayerOpen(eint_GetInit(), path, "r", nullptr, &inner);
  if (symbology && !inner) return symbology;
  // A symbology that arrived together with a report counts as failed and is closed here, since the
  // caller gets null and could not close it.
  if (symbology) evec_SymbologyLayerClose(symbology, nullptr);
  return nullptr;
}

// Polygons displayed in the default outlined style of the symbology's library.
bool ShowPolygons(Evec_Symbology *symbology, lower::CalleeReport &inner) {
  // The flag is set before the style is made, so a false return can leave polygons displayed
  // without the default style. Both callers pass the failure up, and the layer is then discarded.
  symbology->polygon.displayed = EMSC_TRUE;
  // The style is created in the symbology's own library, and the number returned is then set as
  // the default style of its polygons.
  const int32_t style = evec_SymbologyCreateDefaultOutlinedPolygonStyle(symbology->styleLibrary, &inner);
  if (inner) return false;
  evec_SymbologyStyleInfoSetValues(&symbology->polygon.defaultStyle, style, nullptr, nullptr, 0, &inner);
  return !inner;
}

// The default symbology of an opened layer: the classes its counts and type say it has.
bool DefaultSymbologyOfOpenLayer(MVS *layer, lower::CalleeReport &inner) {
  // Needs a layer its plug-in has already opened, because the counts come from the layer, and a
  // symbology already set on it.
  Evec_Symbology *symbology = layer->symbology;
  const int32_t polygons = evec_GetNumberPolyElements(layer);
  const int32_t arcs = evec_GetNumberArcElements(layer);
  const int32_t points = evec_GetNumberPointElements(layer);
  if (evec_GetNumberTextElements(layer) > 0) layer->hasText = 1;
  if (polygons > 0 && !ShowPolygons(symbology, inner)) return false;
  if (arcs > 0) symbology->arc.displayed = EMSC_TRUE;
  if (points > 0) symbology->label.displayed = EMSC_TRUE;
  // The type adds to what the counts turned on and turns nothing off. A layer of type
  // EVEC_LAYER_ARC with 0 arcs and 3 points shows both arcs and labels; an empty polygon layer
  // still has its polygons displayed, though ShowPolygons, which depends on the count, was not
  // run.
  switch (layer->layerType) {
  case EVEC_LAYER_POINT: symbology->label.displayed = EMSC_TRUE; break;
  case EVEC_LAYER_ARC: symbology->arc.displayed = EMSC_TRUE; break;
  case EVEC_LAYER_POLYGON: symbology->polygon.displayed = EMSC_TRUE; break;
  default: break;
  }
  return true;
}

// The projection of the layer: mapInfo "UTM" in "other" units filled by the plug-in, or neither.
void ReadProjection(MVS *layer, Eerr_ErrorReport **err) {
  lower::CalleeReport inner;
  // The map info is created first because the plug-in's read fills it in. Each failure below frees
  // it again, so the layer ends with both mapInfo and proParameters or with neither.
  layer->mapInfo = eprj_MapInfoCreate(&inner);
  if (!layer->mapInfo) {
    lower::ReportCallee(err, inner, kCoreReporter, 8, "eprj_MapInfoCreate");
    return;
  }
  // These two setters signal failure by a nonzero return, which is tested instead of the report.
  if (eprj_MapInfoProjectionNameSet(layer->mapInfo, "UTM", &inner) != 0) {
    lower::ReportCallee(err, inner, kCoreReporter, 9, "eprj_MapInfoProjectionNameSet");
    eprj_MapInfoFree(&layer->mapInfo);
    return;
  }
  if (eprj_MapInfoUnitsSet(layer->mapInfo, "other", &inner) != 0) {
    lower::ReportCallee(err, inner, kCoreReporter, 10, "eprj_MapInfoUnitsSet");
    eprj_MapInfoFree(&layer->mapInfo);
    return;
  }
  layer->proParameters = evec_MapProjRead(layer, layer->layerName, layer->mapInfo, eint_GetInit(), &inner);
  // This failure is not passed to err, unlike the three above: a layer whose projection cannot be
  // read opens without a report and with both pointers freed.
  if (inner || !layer->proParameters) {
    eprj_MapInfoFree(&layer->mapInfo);
    eprj_ProParametersFree(&layer->proParameters);
  }
}

// The open core: a record opened by the table's plug-in with its symbology.
MVS *OpenCore(EvecFuncts *functs, const char *path, const char *symbologyPath, int32_t accessMode,
              Eerr_ErrorReport **err) {
  // A null table gives null without a report; the caller sees no layer and no error from here.
  if (!functs) return nullptr;
  lower::CalleeReport inner;
  MVS *layer = evec_MVSCreate(&inner);
  if (!layer) {
    lower::ReportCallee(err, inner, kCoreReporter, 1, "evec_MVSCreate");
    return nullptr;
  }
  // The table goes on the record before anything else is asked of it; Discard also reaches
  // LayerClose through it.
  layer->functs = functs;
  if (!functs->LayerOpen) {
    lower::Report(err, kCoreReporter, 2, "Invalid LayerOpen function pointer in MVS");
    Discard(layer, false);
    return nullptr;
  }
  // The type must be known before the open, since LayerOpen takes it as an argument.
  evec_DetermineLayerType(layer, path, &inner);
  if (inner) {
    lower::ReportCallee(err, inner, kCoreReporter, 3, "evec_DetermineLayerType");
    Discard(layer, false);
    return nullptr;
  }
  functs->LayerOpen(layer, path, layer->layerType, accessMode, &inner);
  if (inner) {
    lower::ReportCallee(err, inner, kCoreReporter, 4, "LayerOpen");
    Discard(layer, true);
    return nullptr;
  }
  // The names are needed from here on: ReadProjection passes layerName to evec_MapProjRead.
  if (!StoreNames(layer, path)) {
    lower::Report(err, kCoreReporter, 4, "Out of memory");
    Discard(layer, true);
    return nullptr;
  }
  ReadTolerances(layer);
  layer->writeState = 0;
  // A symbology path that was given must open, for update or at least for reading. If it does not,
  // the whole open fails instead of falling back to a default symbology.
  if (symbologyPath && *symbologyPath) {
    layer->symbology = OpenSidecar(symbologyPath, inner);
    if (!layer->symbology) {
      lower::ReportCallee(err, inner, kCoreReporter, 5, "evec_SymbologyLayerOpen");
      Discard(layer, true);
      return nullptr;
    }
  } else {
    layer->symbology = evec_SymbologyCreate(&inner);
    if (!layer->symbology || inner) {
      lower::ReportCallee(err, inner, kCoreReporter, 6, "evec_SymbologyCreate");
      Discard(layer, true);
      return nullptr;
    }
    // This helper's failures come from ShowPolygons and already carry their own report, so they
    // are passed on as they stand, without a code of this function.
    if (!DefaultSymbologyOfOpenLayer(layer, inner)) {
      lower::PassOn(err, inner);
      Discard(layer, true);
      return nullptr;
    }
  }
  evec_SymbologyInitAttributes(layer, &inner);
  if (inner) {
    // From this point a failure no longer costs the layer: it is returned open together with the
    // report, and its projection is not read. Failures reported by ReadProjection likewise come
    // back with a usable layer.
    lower::ReportCallee(err, inner, kCoreReporter, 7, "evec_SymbologyInitAttributes");
    return layer;
  }
  ReadProjection(layer, err);
  return layer;
}

// Reading the symbology and tolerances of a new layer (create and create-like).
bool FinishNew(MVS *layer, const char *symbologyPath, const char *reporter, int32_t openCode, int32_t createCode,
               Eerr_ErrorReport **err, bool byCounts) {
  // Called once the plug-in has made the data set. On false the layer is left as it is, perhaps
  // with a symbology attached, and the caller must discard it. byCounts is true for
  // evec_LayerNewGeneric and false for evec_LayerNewWithTemplate.
  ReadTolerances(layer);
  layer->writeState = 0;
  lower::CalleeReport inner;
  if (symbologyPath && *symbologyPath) {
    layer->symbology = OpenSidecar(symbologyPath, inner);
    if (!layer->symbology) {
      lower::ReportChained(err, inner, reporter, openCode, "Fail to open file %s.", symbologyPath);
      return false;
    }
    // A sidecar brings its own display settings, so the defaults below are skipped.
    return true;
  }
  layer->symbology = evec_SymbologyCreate(&inner);
  if (!layer->symbology || inner) {
    lower::ReportChained(err, inner, reporter, createCode, "Error at evec_SymbologyCreate.");
    return false;
  }
  Evec_Symbology *symbology = layer->symbology;
  // Without byCounts neither counts nor editable classes are asked for; arcs are displayed
  // whatever the layer holds.
  if (!byCounts) {
    symbology->arc.displayed = EMSC_TRUE;
    return true;
  }
  // A new layer may hold nothing yet, so the counts alone could leave every class hidden. A class
  // that can be edited therefore counts as present.
  if (evec_GetNumberArcElements(layer) > 0 || evec_ObjectTypeEditable(layer, EVEC_CLASS_ARC))
    symbology->arc.displayed = EMSC_TRUE;
  // Arcs are decided on their own, but polygons, labels and the arc fallback exclude one another.
  // With arcs and polygons editable both are displayed; with polygons and points editable,
  // polygons are displayed and labels are not.
  if (evec_GetNumberPolyElements(layer) > 0 || evec_ObjectTypeEditable(layer, EVEC_CLASS_POLYGON)) {
    if (!ShowPolygons(symbology, inner)) {
      lower::PassOn(err, inner);
      return false;
    }
  } else if (evec_GetNumberPointElements(layer) > 0 || evec_ObjectTypeEditable(layer, EVEC_CLASS_POINT)) {
    symbology->label.displayed = EMSC_TRUE;
  } else {
    // Reached when neither polygons nor points apply: arcs are turned on so that at least one
    // class is displayed.
    symbology->arc.displayed = EMSC_TRUE;
  }
  return true;
}

// The entry of the registry whose first template or first format name is the pattern.
int32_t FindFormat(const char *format, bool templatesOnly) {
  // Gives the index of the first match in registry order, or -1 for no match, a null format or no
  // registry. The index serves both dlls->strings and instances, and evec_VFInstanceLoad takes it.
  // With templatesOnly the format names are not compared.
  VFInstanceStorage *registry = vec::Registry();
  if (!registry || !registry->dlls || !format) return -1;
  for (int32_t i = 0; i < registry->dlls->count; ++i) {
    const VFInstance *instance = registry->instances ? registry->instances[i] : nullptr;
    // Entries without an instance, a template list or a name are passed over, so a hole in the
    // registry does not end the search.
    if (!instance || !instance->templates || instance->nameCount < 1) continue;
    if ((instance->templates[0] && estr_Eqic(instance->templates[0], format)) ||
        (!templatesOnly && instance->names && instance->names[0] && estr_Eqic(instance->names[0], format)))
      return i;
  }
  return -1;
}

// The table of the DLL serving a path, for the operations by path.
EvecFuncts *TableForPath(const char *path, Eerr_ErrorReport **err) {
  // The registry has to be configured before the path can be looked up. When no instance is found,
  // the lookup's report is left in err and callers just return.
  vec::ConfigureQuietly();
  VFInstance *instance = evec_VFInstanceGetByLayerName(path, err);
  return instance ? instance->functs : nullptr;
}

// The symbology sidecar of the layer at path ("path.evs"), empty without a path.
std::string SidecarOf(const char *path) { return path ? std::string(path) + ".evs" : std::string(); }

// An empty name, as SidecarOf gives for a null path, counts as no file, and so does a negative
// answer from efio_FileExists.
bool Exists(const std::string &file) { return !file.empty() && efio_FileExists(file.c_str(), nullptr) > 0; }

// Puts the file `from` at `target`, never over a file there, so that the copy lasts: the bytes go
// to a temporary name beside target and are synced, the file is put in place and its folder
// synced. A kill leaves target whole or absent; a temporary it leaves goes with the next file a
// writer puts in place beside it. Empty, or why it failed (target then absent, or another's).
std::error_code CopyDurably(const std::string &from, const std::string &target) {
  // Splits target into folder and name: "/data/roads.evs" gives "/data" and "roads.evs",
  // "/roads.evs" gives "/" and "roads.evs", and "roads.evs" gives "." and itself.
  const std::size_t slash = target.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
  const std::string base = target.substr(slash == std::string::npos ? 0 : slash + 1);
  // The temporary is made in the target's own folder because neither a rename nor a hard link can
  // cross file systems. Its name starts with a dot and the target's name.
  lower::HeapPtr<char> made(efio_TempName(folder.c_str(), ("." + base).c_str(), nullptr));
  if (!made) return std::make_error_code(std::errc::not_enough_memory);
  const std::string temporary = made.get();
  // Takes the error number by value, so removing the temporary cannot overwrite the errno that is
  // being returned.
  const auto failed = [&](int error) {
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    return std::error_code(error, std::generic_category());
  };
  std::error_code failure;
  // copy_file can return false without setting an error code; that case becomes EIO, so a failure
  // is not returned as an empty code, which means success.
  if (!std::filesystem::copy_file(from, temporary, failure) || failure) return failed(failure ? failure.value() : EIO);
  // The bytes are synced before the file gets its final name. In the other order a crash could
  // leave target in place with missing content.
  const int fd = ::open(temporary.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return failed(errno);
  const bool synced = ::fsync(fd) == 0;
  // Saved before close, which may change errno.
  const int syncError = errno;
  ::close(fd);
  if (!synced) return failed(syncError);
  // In place without replacing what another put at target meanwhile: where the file system
  // cannot rename so, a link refuses a taken name as well.
  if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0) {
    // EINVAL and ENOSYS mean that the flag or the call is not supported, and lead to the link. Any
    // other error ends the copy, among them EEXIST when target has been taken in the meantime.
    if (errno != EINVAL && errno != ENOSYS) return failed(errno);
    // After a successful link the file has two names, target and the temporary, and the temporary
    // one is then removed.
    if (::link(temporary.c_str(), target.c_str()) != 0) return failed(errno);
    ::unlink(temporary.c_str());
  }
  // The new name lies in the folder, not in the file, so the folder needs its own sync. If that
  // fails target is removed again, which keeps the promise that a failed call leaves no copy of
  // its own there.
  if (!lower::SyncFolderOf(target)) {
    const int error = errno;
    ::unlink(target.c_str());
    return std::error_code(error, std::generic_category());
  }
  // Runs after the copy is in place, when this call's own temporary name is already gone.
  lower::RemoveStaleTemporaries(target);
  return {};
}

// A copy or rename never puts a layer beside a symbology it did not bring: a sidecar at the
// target's name is refused (code) before anything is done.
bool TargetSidecarTaken(Eerr_ErrorReport **err, const char *reporter, int32_t code, const char *path,
                        const char *newPath, const std::string &target) {
  // An empty target, from a null newPath, is not refused here. The check covers the time before
  // the operation; for a copy, the no-replace rename in CopyDurably also covers a sidecar that
  // appears later.
  if (!Exists(target)) return false;
  lower::Report(err, reporter, code, "Unable to put %s at %s: the symbology %s exists already", path, newPath,
                target.c_str());
  return true;
}

} // namespace

extern "C" {

MVS *evec_LayerOpenGenericWithAccessMode(const char *path, const char *symbologyPath, int32_t accessMode,
                                         Eerr_ErrorReport **err) try {
  static constexpr const char *kReporter = "evec_LayerOpenGeneric";
  lower::Clear(err);
  vec::ConfigureQuietly();
  // A null path and a failed expansion end the same way, as an invalid layer name. The expanded
  // path is used for the lookup, the open and the names stored on the layer.
  lower::Owned<char, emsc_HeapFree> expanded(path ? estr_PathExpand(path, nullptr, 0) : nullptr);
  if (!expanded) {
    lower::Report(err, kReporter, 1, "Invalid layer name");
    return nullptr;
  }
  lower::CalleeReport inner;
  VFInstance *instance = evec_VFInstanceGetByLayerName(expanded.get(), &inner);
  if (!instance) {
    lower::ReportChained(err, inner, kReporter, 1977, "evec_VFInstanceGetByLayerName failed to load vector DLL.");
    return nullptr;
  }
  MVS *layer = OpenCore(instance->functs, expanded.get(), symbologyPath, accessMode, &inner);
  // The report is chained without looking at layer, since OpenCore can return an open layer
  // together with a report. Callers must test the pointer to learn whether the open worked, and
  // must close a layer they get even when err is set.
  if (inner) lower::ReportChained(err, inner, kReporter, 1984, "Unable to open vector layer %s", expanded.get());
  return layer;
} TAVIRON_GUARD(err, nullptr)

MVS *evec_LayerOpenGeneric(const char *path, const char *symbologyPath, Eerr_ErrorReport **err) try {
  // Fixes the access mode at 1, as evec_LayerOpenWithSymbology does too.
  return evec_LayerOpenGenericWithAccessMode(path, symbologyPath, 1, err);
} TAVIRON_GUARD(err, nullptr)

MVS *evec_LayerOpenWithSymbology(const char *path, const char *symbologyPath, int32_t, int32_t,
                                 Eerr_ErrorReport **err) try {
  // The two unnamed integers are accepted and ignored.
  lower::Clear(err);
  lower::CalleeReport inner;
  MVS *layer = evec_LayerOpenGenericWithAccessMode(path, symbologyPath, 1, &inner);
  if (inner) lower::ReportChained(err, inner, "evec_LayerOpenWithSymbology", 2135, "Error returned from evec_LayerOpenGeneric");
  return layer;
} TAVIRON_GUARD(err, nullptr)

MVS *evec_LayerOpen(const char *path, int32_t, int32_t, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // A null path is handed on so that the generic open reports it; there is no sidecar name to
  // build from it.
  if (!path) return evec_LayerOpenWithSymbology(path, nullptr, 0, 0, err);
  // The layer is opened at the path with its variables expanded: its sidecar is beside it there.
  lower::Owned<char, emsc_HeapFree> expanded(estr_PathExpand(path, nullptr, 0));
  // If the expansion fails, the sidecar name is built from the path as given.
  lower::Owned<char, emsc_HeapFree> sidecar(estr_Sprintf(nullptr, "%s.evs", nullptr, expanded ? expanded.get() : path));
  const bool exists = sidecar && efio_FileExists(sidecar.get(), nullptr) > 0;
  // A sidecar that is absent is passed as null, which gives the default symbology. One that exists
  // but cannot be opened makes the open fail. The path goes on unexpanded, because the generic
  // open expands it itself.
  return evec_LayerOpenWithSymbology(path, exists ? sidecar.get() : nullptr, 0, 0, err);
} TAVIRON_GUARD(err, nullptr)

MVS *evec_LayerNewGeneric(const char *path, const char *format, const char *symbologyPath, int32_t *noEdit,
                          Eerr_ErrorReport **err, ...) try {
  static constexpr const char *kReporter = "evec_LayerNewGeneric";
  lower::Clear(err);
  vec::ConfigureQuietly();
  // The format may be an entry's first template or its first format name.
  const int32_t index = FindFormat(format, false);
  if (index < 0) {
    // No match may also mean that the registry did not start, so the start failure is chained
    // beneath this report.
    lower::ReportChained(err, vec::StartFailure(), kReporter, 2224,
                         "Failed to locate the appropriate vector class instance.");
    return nullptr;
  }
  VFInstance *instance = vec::evec_VFInstanceLoad(index);
  if (!instance) {
    lower::Report(err, kReporter, 2233, "evec_VFInstanceLoad failed to load vector DLL %s",
                  vec::Registry()->dlls->strings[index]);
    return nullptr;
  }
  MVS *layer = evec_MVSCreate(nullptr);
  if (!layer) {
    lower::Report(err, kReporter, 2242, "Invalid DLL function pointers.");
    return nullptr;
  }
  layer->functs = instance->functs;
  if (!layer->functs || !layer->functs->LayerNew || !path) {
    lower::Report(err, kReporter, 2242, "Invalid DLL function pointers.");
    Discard(layer, false);
    return nullptr;
  }
  // The names are stored before LayerNew runs, so the plug-in gets a layer that already has them.
  if (!StoreNames(layer, path)) {
    lower::Report(err, kReporter, 2256, "Failed to create layer %s.", path);
    Discard(layer, false);
    return nullptr;
  }
  // Must be asked before LayerNew creates anything. The test is for exactly 0: a negative answer
  // counts as occupied, and a later failure then deletes nothing at the path.
  const bool pathWasFree = efio_FileExists(path, nullptr) == 0;
  lower::CalleeReport inner;
  va_list keywords;
  // The arguments after err are keywords followed by their values, ended by 0, as evec_LayerNew
  // passes them. They go to the plug-in by pointer and are not interpreted here.
  va_start(keywords, err);
  layer->functs->LayerNew(layer, path, noEdit, &inner, &keywords);
  va_end(keywords);
  if (inner) {
    lower::ReportChained(err, inner, kReporter, 2256, "Failed to create layer %s.", path);
    // Discard is used here and DiscardNew further down: the data set is deleted by this function
    // after a LayerNew that succeeded, not after one that reported a failure.
    Discard(layer, true);
    return nullptr;
  }
  // A plug-in that reports nothing but attaches no formatData made no layer; null is returned
  // without a report.
  if (!layer->formatData) {
    Discard(layer, false);
    return nullptr;
  }
  if (!FinishNew(layer, symbologyPath, kReporter, 2296, 2302, err, true)) {
    DiscardNew(layer, path, pathWasFree);
    return nullptr;
  }
  evec_SymbologyInitAttributes(layer, &inner);
  if (inner) {
    lower::ReportChained(err, inner, kReporter, 2336, "Error returned from evec_SymbologyInitAttributes.");
    DiscardNew(layer, path, pathWasFree);
    return nullptr;
  }
  // Read after LayerNew, which got the same pointer and can set it. A null pointer or a 0 puts the
  // new layer into edit mode, and failing to enter it undoes the creation.
  if (!noEdit || *noEdit == 0) {
    evec_LayerEdit(layer, &inner);
    if (inner) {
      lower::ReportChained(err, inner, kReporter, 2344, "Error returned from evec_LayerEdit.");
      DiscardNew(layer, path, pathWasFree);
      return nullptr;
    }
  }
  return layer;
} TAVIRON_GUARD(err, nullptr)

MVS *evec_LayerNew(const char *path, const char *symbologyPath, int32_t, Evec_Bbox *boundingBox, double precision,
                   Eerr_ErrorReport **err) try {
  // A local 0 asks for edit mode, and the caller does not learn of a value the plug-in may store
  // there. The closing 0 in the call ends the keyword list and must stay last.
  int32_t noEdit = 0;
  return evec_LayerNewGeneric(path, "*.arcinfo", symbologyPath, &noEdit, err, EVEC_NEW_BOUNDING_BOX, boundingBox,
                              EVEC_NEW_PRECISION, precision, 0);
} TAVIRON_GUARD(err, nullptr)

MVS *evec_LayerNew2(const char *path, const char *symbologyPath, int32_t, Evec_Bbox *mapExtent, double precision,
                    Egda_BaseData *tics, Eerr_ErrorReport **err) try {
  // Differs from evec_LayerNew in its keywords: a map extent in place of the bounding box, and the
  // tics after the precision.
  int32_t noEdit = 0;
  return evec_LayerNewGeneric(path, "*.arcinfo", symbologyPath, &noEdit, err, EVEC_NEW_MAP_EXTENT, mapExtent,
                              EVEC_NEW_PRECISION, precision, EVEC_NEW_TICS, tics, 0);
} TAVIRON_GUARD(err, nullptr)

MVS *evec_LayerNewWithTemplate(MVS *templateLayer, const char *path, Eerr_ErrorReport **err) try {
  static constexpr const char *kReporter = "evec_LayerNewWithTemplate";
  lower::Clear(err);
  lower::CalleeReport inner;
  MVS *layer = evec_MVSCreate(&inner);
  if (!layer) {
    lower::ReportChained(err, inner, kReporter, 15360, "Error returned from evec_VFInstanceGetByLayerName.");
    return nullptr;
  }
  vec::ConfigureQuietly();
  // A null template skips the lookup and is refused just below, with an empty inner report
  // chained.
  VFInstance *instance =
      templateLayer ? evec_VFInstanceGetByLayerName(templateLayer->layerName, &inner) : nullptr;
  if (!instance || !templateLayer) {
    lower::ReportChained(err, inner, kReporter, 15360, "Error returned from evec_VFInstanceGetByLayerName.");
    Discard(layer, false);
    return nullptr;
  }
  layer->functs = instance->functs;
  // FileNew comes from the template's own table, while the new layer gets the table of the
  // instance found by the template's path.
  const auto fileNew = vec::SlotOf<&EvecFuncts::FileNew>(templateLayer);
  if (!fileNew) {
    lower::Report(err, kReporter, 15367, "NULL FileNew function pointer.");
    Discard(layer, false);
    return nullptr;
  }
  if (!path || !StoreNames(layer, path)) {
    lower::Report(err, kReporter, 15384, "Failed to create vector layer %s.", path ? path : "(null)");
    Discard(layer, false);
    return nullptr;
  }
  // These two values are copied before FileNew is called, so the plug-in finds them already on the
  // new layer.
  layer->reserved48[2] = templateLayer->reserved48[2];
  layer->layerType = templateLayer->layerType;
  const bool pathWasFree = efio_FileExists(path, nullptr) == 0;
  fileNew(layer, templateLayer, &inner);
  if (inner) {
    lower::ReportChained(err, inner, kReporter, 15384, "Failed to create vector layer %s.", path);
    Discard(layer, true);
    return nullptr;
  }
  // The new layer opens the template's own symbology file, not a copy beside its own path. A
  // template without a symbology or file name leads to the default one with arcs displayed.
  const char *sidecar = templateLayer->symbology ? templateLayer->symbology->fileName : nullptr;
  if (!FinishNew(layer, sidecar, kReporter, 15416, 15422, err, false)) {
    DiscardNew(layer, path, pathWasFree);
    return nullptr;
  }
  evec_SymbologyInitAttributes(layer, &inner);
  if (inner) {
    lower::ReportChained(err, inner, kReporter, 15431, "Error returned from evec_SymbologyInitAttributes.");
    DiscardNew(layer, path, pathWasFree);
    return nullptr;
  }
  // Unlike evec_LayerNewGeneric, this does not put the layer into edit mode.
  return layer;
} TAVIRON_GUARD(err, nullptr)

void evec_LayerClose(MVS *layer, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  const auto close = vec::SlotOf<&EvecFuncts::LayerClose>(layer);
  // Without a LayerClose slot nothing is freed: the call reports and the layer remains with the
  // caller.
  if (!close) {
    vec::ReportMissingSlot(err, "evec_LayerClose", "LayerClose", true);
    return;
  }
  // The plug-in's report is dropped and the close goes on, so the record is freed even when
  // LayerClose fails. The layer must not be used afterwards.
  lower::CalleeReport dropped;
  close(layer, &dropped);
  // Changes to the symbology that were not saved are lost here, because its modified mark is
  // cleared before it is closed. A caller who wants them kept must save them first.
  DropSymbology(layer);
  evec_MVSDelete(layer, nullptr);
} TAVIRON_GUARD_VOID(err)

void evec_LayerReset(MVS *layer, Eerr_ErrorReport **err) try {
  const auto reset = vec::SlotOf<&EvecFuncts::LayerReset>(layer);
  if (!reset) {
    vec::ReportMissingSlot(err, "evec_LayerReset", "LayerReset", true);
    return;
  }
  reset(layer, err);
} TAVIRON_GUARD_VOID(err)

void evec_LayerAttEdit(MVS *layer, Eerr_ErrorReport **err) try {
  // Full edit mode also blocks this call, so a layer already in either mode is left alone without
  // a report.
  if (!layer || layer->editMode || layer->attEditMode) return;
  const auto edit = vec::SlotOf<&EvecFuncts::LayerAttEdit>(layer);
  if (!edit) {
    vec::ReportMissingSlot(err, "evec_LayerAttEdit", "LayerAttEdit", true);
    return;
  }
  lower::CalleeReport inner;
  edit(layer, &inner);
  if (inner) {
    lower::PassOn(err, inner);
    return;
  }
  // Set after the plug-in agreed, so a failed call leaves the mode off and can be repeated.
  layer->attEditMode = 1;
  // Raises the state to at least 1 and does not lower it: 0 becomes 1, 2 stays 2.
  layer->writeState = std::max(layer->writeState, 1);
} TAVIRON_GUARD_VOID(err)

void evec_LayerEdit(MVS *layer, Eerr_ErrorReport **err) try {
  static constexpr const char *kReporter = "evec_LayerEdit";
  lower::Clear(err);
  if (!layer || layer->editMode) return;
  // A format without its own LayerEdit borrows the one of the registry entry whose first template
  // is "*.edit". Names are not compared in that search, so a format merely named so is not taken.
  auto edit = vec::SlotOf<&EvecFuncts::LayerEdit>(layer);
  if (!edit) {
    vec::ConfigureQuietly();
    const int32_t index = FindFormat("*.edit", true);
    VFInstance *instance = index >= 0 ? vec::evec_VFInstanceLoad(index) : nullptr;
    edit = instance && instance->functs ? instance->functs->LayerEdit : nullptr;
    if (!edit) {
      lower::Report(err, kReporter, 2519, "Failed to find vector edit DLL");
      return;
    }
  }
  lower::CalleeReport inner;
  edit(layer, &inner);
  if (inner) {
    lower::ReportChained(err, inner, kReporter, 2538, "Failed to enable edit for layer %s",
                         layer->layerName ? layer->layerName : "");
    return;
  }
  layer->editMode = 1;
  layer->writeState = std::max(layer->writeState, 1);
  // Where polygons cannot be edited, the layer is shown by its arcs instead. When the format does
  // allow it, the display stays as it was.
  if (evec_ObjectTypeEditable(layer, EVEC_CLASS_POLYGON)) return;
  if (Evec_Symbology *symbology = layer->symbology) {
    for (Evec_SymbologyFeature *polygons : {&symbology->polygon, &symbology->noLabel, &symbology->multiLabel}) {
      // Arcs are turned on in exchange for a polygon class that was displayed. If none of the
      // three was, the arc setting is left alone.
      if (polygons->displayed != EMSC_TRUE) continue;
      polygons->displayed = EMSC_FALSE;
      symbology->arc.displayed = EMSC_TRUE;
    }
  }
} TAVIRON_GUARD_VOID(err)

void evec_DeleteLayer(const char *path, Eerr_ErrorReport **err) try {
  static constexpr const char *kReporter = "evec_DeleteLayer";
  lower::Clear(err);
  EvecFuncts *functs = TableForPath(path, err);
  if (!functs) return;
  lower::CalleeReport inner;
  evec_LayerDelete(functs, path, &inner);
  // If the layer could not be deleted its sidecar is kept, so the two stay together.
  if (inner) {
    lower::PassOn(err, inner);
    return;
  }
  const std::string sidecar = SidecarOf(path);
  // By now the layer is gone, so a failure here is reported as a deletion that left the symbology
  // behind.
  if (Exists(sidecar) && efio_FileUnlink(sidecar.c_str(), &inner) != 0)
    lower::ReportChained(err, inner, kReporter, 1, "Layer %s deleted, but its symbology %s could not be removed", path,
                         sidecar.c_str());
} TAVIRON_GUARD_VOID(err)

void evec_CopyLayer(const char *path, const char *newPath, Eerr_ErrorReport **err) try {
  static constexpr const char *kReporter = "evec_CopyLayer";
  lower::Clear(err);
  EvecFuncts *functs = TableForPath(path, err);
  if (!functs) return;
  const std::string sidecar = SidecarOf(path), target = SidecarOf(newPath);
  // Checked before the layer is copied, so a refusal leaves nothing to undo.
  if (TargetSidecarTaken(err, kReporter, 1, path, newPath, target)) return;
  lower::CalleeReport inner;
  evec_LayerCopy(functs, path, newPath, &inner);
  if (inner) {
    lower::PassOn(err, inner);
    return;
  }
  // A layer without a sidecar is fully copied at this point.
  if (!Exists(sidecar)) return;
  const std::error_code failure = CopyDurably(sidecar, target);
  if (!failure) return;
  lower::CalleeReport dropped;
  // The copy is taken back when its symbology could not follow. The outcome of this delete picks
  // the report: code 2 when the copy was removed, code 3 when it remains without its symbology.
  evec_LayerDelete(functs, newPath, &dropped);
  if (dropped)
    lower::Report(err, kReporter, 3, "Unable to copy the symbology %s to %s (%s); the copy %s stays without it",
                  sidecar.c_str(), target.c_str(), failure.message().c_str(), newPath);
  else
    lower::Report(err, kReporter, 2, "Unable to copy the symbology %s to %s (%s); the copy %s was removed",
                  sidecar.c_str(), target.c_str(), failure.message().c_str(), newPath);
} TAVIRON_GUARD_VOID(err)

void evec_RenameLayer(const char *path, const char *newPath, Eerr_ErrorReport **err) try {
  static constexpr const char *kReporter = "evec_RenameLayer";
  lower::Clear(err);
  EvecFuncts *functs = TableForPath(path, err);
  if (!functs) return;
  const std::string sidecar = SidecarOf(path), target = SidecarOf(newPath);
  if (TargetSidecarTaken(err, kReporter, 1, path, newPath, target)) return;
  lower::CalleeReport inner;
  evec_LayerRename(functs, path, newPath, &inner);
  if (inner) {
    lower::PassOn(err, inner);
    return;
  }
  // The layer moves first and its sidecar second. No sidecar, or a return of 0 from the move, ends
  // the call successfully.
  if (!Exists(sidecar) || efio_FileNameChange(sidecar.c_str(), target.c_str(), 0, &inner) == 0) return;
  lower::CalleeReport back;
  // The layer is renamed back so that it stays beside its sidecar at the old path. Code 2 tells
  // that this worked, code 3 that the layer now stands at newPath while its symbology does not.
  // Both chain the failure of the sidecar's move, not that of the way back.
  evec_LayerRename(functs, newPath, path, &back);
  if (back)
    lower::ReportChained(err, inner, kReporter, 3,
                         "Unable to move the symbology %s to %s; the layer is at %s without it", sidecar.c_str(),
                         target.c_str(), newPath);
  else
    lower::ReportChained(err, inner, kReporter, 2, "Unable to move the symbology %s to %s; the layer stays at %s",
                         sidecar.c_str(), target.c_str(), path);
} TAVIRON_GUARD_VOID(err)

char16_t *evec_MapProjectionInitU(MVS *layer, const char *path, char16_t **units, int32_t, Eerr_ErrorReport **err) try {
  static constexpr const char *kReporter = "evec_MapProjectionInitU";
  lower::Clear(err);
  // Replaces an earlier report instead of chaining to it, so err ends with the last failure. With
  // a null err the inner report is left in place, which is why each step below drops it before the
  // next.
  const auto report = [&](lower::CalleeReport &inner, const char *callee) {
    if (!err) return;
    eerr_DeleteErrorReportEx(err);
    *err = eerr_CreateErrorReport(kReporter, 2, EERR_MESSAGE, inner.Release(), "Error returned from %s", callee);
  };
  Eint_InitToolkitData *init = eint_GetInit();
  lower::CalleeReport inner;
  lower::MapInfoPtr mapInfo(eprj_MapInfoCreate(&inner));
  if (!mapInfo) report(inner, "eprj_MapInfoCreate");
  inner.Drop();
  lower::ProParametersPtr parameters(
      evec_MapProjRead(layer, path, mapInfo.get(), init, &inner));
  // A failure here leaves parameters to decide the rest: without them no projection is made and
  // text stays null.
  if (inner || !parameters) report(inner, "evec_MapProjRead");
  inner.Drop();
  char16_t *text = nullptr;
  lower::ProjectionPtr projection(
      parameters ? eprj_ProjectionInit(init, parameters.get(), &inner) : nullptr);
  if (projection) text = eprj_MapProjectionToUNICODE(projection.get(), &inner);
  // The parameters are tested so that a failed read keeps its own report. A failure to turn the
  // projection into text is reported under this name as well.
  if (!text && parameters) report(inner, "eprj_ProjectionInit");
  inner.Drop();
  // Set independently of the text, so units can be given even when null is returned. A null result
  // means there was no map info, no units string, or no conversion of it.
  if (units) *units = mapInfo && mapInfo->units.data ? etxt_Text_Ascii2Unicode(0, mapInfo->units.data, nullptr) : nullptr;
  return text;
} TAVIRON_GUARD(err, nullptr)

} // extern "C"
