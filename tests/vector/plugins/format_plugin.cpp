// Format plug-ins for what the shapefile and GeoPackage plug-ins cannot show, one per build flag:
// TEST_FORMAT_EDIT an edit plug-in ("*.edit", LayerEdit only, which refuses a layer whose name ends
// in "locked"); TEST_FORMAT_ARCINFO a directory format ("*.arcinfo": a folder
// holding the coverage marker); TEST_FORMAT_BARE a format with slots 0, 1, 10 and 102 only
// ("*.bare", whose LayerExists accepts every path whose name begins with "bare").
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "estr.h"
#include "evec_plugin.h"

namespace {

#if defined(TEST_FORMAT_EDIT)
constexpr const char *kName = "Edit";
constexpr const char *kTemplate = "*.edit";
constexpr int32_t kDirectory = 0;
#elif defined(TEST_FORMAT_ARCINFO)
constexpr const char *kName = "Coverage";
constexpr const char *kTemplate = "*.arcinfo";
constexpr int32_t kDirectory = 1;
#else
constexpr const char *kName = "Bare";
constexpr const char *kTemplate = "*.bare";
constexpr int32_t kDirectory = 0;
#endif

constexpr const char *kMarker = "arc.cov"; // the lower layer's coverage marker
int opened = 0;

void GetFormatInfo(char **formatName, char **pattern, char *pseudo, char **shortName, char **extension,
                   int32_t *directory, int32_t *userFile, int32_t *creatable) {
  *formatName = estr_Duplicate(kName);
  *pattern = estr_Duplicate(kTemplate);
  *pseudo = 0;
  *shortName = estr_Duplicate(kName);
  *extension = estr_Duplicate(kTemplate + 1);
  *directory = kDirectory;
  *userFile = 0;
  *creatable = kDirectory;
}

[[maybe_unused]] bool IsCoverage(const char *path) {
  struct stat info {};
  return path && stat((std::string(path) + "/" + kMarker).c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

int32_t LayerExists(const char *path) {
#if defined(TEST_FORMAT_ARCINFO)
  return IsCoverage(path) ? 1 : 0;
#else
  const char *name = path ? std::strrchr(path, '/') : nullptr;
  name = name ? name + 1 : path;
  return name && std::strncmp(name, "bare", 4) == 0 ? 1 : 0;
#endif
}

[[maybe_unused]] void LayerOpen(MVS *layer, const char *path, int32_t, int32_t, Eerr_ErrorReport **err) {
  if (!LayerExists(path)) {
    *err = eerr_CreateErrorReport("LayerOpen", 1, 2, *err, "No layer %s", path);
    return;
  }
  layer->formatData = &opened;
}

[[maybe_unused]] void LayerClose(MVS *layer, Eerr_ErrorReport **) { layer->formatData = nullptr; }

#if defined(TEST_FORMAT_ARCINFO)
void LayerNew(MVS *layer, const char *path, int32_t *, Eerr_ErrorReport **err, va_list *) {
  if (mkdir(path, 0755) != 0) {
    *err = eerr_CreateErrorReport("LayerNew", 1, 2, *err, "Unable to create %s", path);
    return;
  }
  if (FILE *marker = std::fopen((std::string(path) + "/" + kMarker).c_str(), "w")) std::fclose(marker);
  layer->formatData = &opened;
}
#endif

#if defined(TEST_FORMAT_EDIT)
// Edits every layer but one whose name ends in "locked"; the layer's own data is another
// plug-in's and stays untouched.
void LayerEdit(MVS *layer, Eerr_ErrorReport **err) {
  const char *name = layer ? layer->layerName : nullptr;
  const std::size_t length = name ? std::strlen(name) : 0;
  if (length >= 6 && std::strcmp(name + length - 6, "locked") == 0)
    *err = eerr_CreateErrorReport("LayerEdit", 1, 2, *err, "%s is locked", name);
}
#endif

EvecFuncts MakeTable() {
  EvecFuncts t{};
  t.GetFormatInfo = GetFormatInfo;
#if defined(TEST_FORMAT_EDIT)
  t.LayerEdit = LayerEdit;
#else
  t.LayerOpen = LayerOpen;
  t.LayerClose = LayerClose;
  t.LayerExists = LayerExists;
#endif
#if defined(TEST_FORMAT_ARCINFO)
  t.LayerNew = LayerNew;
#endif
  return t;
}

EvecFuncts table = MakeTable();

} // namespace

extern "C" __attribute__((visibility("default"))) EvecFuncts *VectorInterfaceGet() { return &table; }
