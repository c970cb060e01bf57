// File-filter plug-ins of the tests, one source built three ways:
//   testfilter    (the file "directories.so") two instances: "directories" (a directory holding a
//                 file "marker"; its table of 8 columns also holds a type with the format word
//                 "folder") and "magic" (given quoted; files starting with "MAGICm" or, for its
//                 pseudo type, "MAGICp", a table of 6 columns); it answers describe, layer
//                 information, rename, delete and modes, and keeps the tests it ran
//                 (TestFilterTested).
//   notitles      no InstanceTitleListGet.
//   shortcolumns  one instance whose type table has 5 columns.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "eerr.h"
#include "emsc.h"
#include "estr.h"

namespace {

char **Strings(const std::vector<const char *> &texts) {
  auto **array = static_cast<char **>(emsc_HeapMalloc(sizeof(char *) * texts.size()));
  for (std::size_t i = 0; i < texts.size(); ++i) array[i] = estr_Duplicate(texts[i]);
  return array;
}

[[maybe_unused]] std::string tested;

} // namespace

extern "C" {

#ifndef TEST_FILTER_NOTITLES
void InstanceTitleListGet(int32_t *count, char ***titles) {
#ifdef TEST_FILTER_TESTFILTER
  *count = 2;
  *titles = Strings({"directories", "\"magic\" files"});
#else
  *count = 1;
  *titles = Strings({"shortcolumns"});
#endif
}
#endif

char **FileFilterGetTypes(int32_t index, int32_t *count, int32_t *columns) {
#ifdef TEST_FILTER_TESTFILTER
  if (index == 0) {
    *count = 2;
    *columns = 8;
    return Strings({"Test Directory", "*.tdir", "false", "tdir", ".tdir", "DIR", "user", "false",
                    "Test Odd", "*.odd", "false", "odd", ".odd", "folder", "other", "true"});
  }
  *count = 2;
  *columns = 6;
  return Strings({"Test Magic", "*.mgc", "FALSE", "mgc", ".mgc", "file",
                  "Test Pseudo", "*.pse", "TRUE", "pse", ".pse", "File"});
#else
  (void)index;
  *count = 2;
  *columns = 5;
  return Strings({"Short A", "*.sha", "false", "sha", ".sha", "Short B", "*.shb", "false", "shb", ".shb"});
#endif
}

#ifdef TEST_FILTER_TESTFILTER
// The tests this plug-in ran, as "index:long name:path" lines.
const char *TestFilterTested() { return tested.c_str(); }

int32_t FileFilterTest(int32_t index, const char *path, const char *, const char *longName, int32_t isDirectory) {
  tested += std::to_string(index) + ":" + longName + ":" + path + "\n";
  if (index == 0) {
    if (!isDirectory) return 0;
    std::FILE *marker = std::fopen((std::string(path) + "/marker").c_str(), "rb");
    if (marker) std::fclose(marker);
    return marker != nullptr;
  }
  // "MAGIC" and a letter of the kind: "m" for "Test Magic", "p" for "Test Pseudo".
  char head[6] = {};
  std::FILE *file = std::fopen(path, "rb");
  if (!file) return 0;
  const std::size_t n = std::fread(head, 1, 6, file);
  std::fclose(file);
  const char kind = std::strcmp(longName, "Test Pseudo") == 0 ? 'p' : 'm';
  return n == 6 && std::memcmp(head, "MAGIC", 5) == 0 && head[5] == kind;
}

void FileFilterDescribe(int32_t index, const char *path, char *buffer, int32_t length, void *value1, void *,
                        void *, void *, void *, void *, void *value7, Eerr_ErrorReport **err) {
  *err = nullptr;
  std::snprintf(buffer, static_cast<std::size_t>(length), "instance %d: %s (%s, %s)", static_cast<int>(index), path,
                static_cast<const char *>(value1), static_cast<const char *>(value7));
}

void FileFilterGetLayerInfo(int32_t, const char *path, char **pixelType, char **layerType, char ***names,
                            int32_t *count, int32_t *width, int32_t *height, double *ulx, double *uly,
                            double *lrx, double *lry, int32_t *stored, int32_t *available, double *cellWidth,
                            double *cellHeight, char **units, Eerr_ErrorReport **err) {
  *err = nullptr;
  *pixelType = estr_Duplicate("U8");
  *names = Strings({"Layer_1", "Layer_2"});
  *count = 2;
  *width = 10;
  *height = 20;
  *ulx = 100;
  *uly = 200;
  *lrx = 118;
  *lry = 140;
  *stored = 5;
  *available = 1;
  *cellWidth = 2;
  *cellHeight = 3;
  if (std::strstr(path, "bad")) {
    *err = eerr_CreateErrorReport("FileFilterGetLayerInfo", 1, 2, nullptr, "cannot read %s", path);
    return;
  }
  *layerType = estr_Duplicate("truecolor");
  *units = estr_Duplicate("meters");
}

void FileFilterGetDefaultBandCombo(int32_t, const char *, int32_t *red, int32_t *green, int32_t *blue,
                                   Eerr_ErrorReport **err) {
  *err = nullptr;
  *red = 2;
  *green = 1;
  *blue = 1;
}

int32_t FileFilterRename(int32_t, const char *oldPath, const char *newPath, Eerr_ErrorReport **err) {
  *err = nullptr;
  return std::rename(oldPath, newPath) == 0 ? 7 : 0;
}

int32_t FileFilterDelete(int32_t, const char *path, Eerr_ErrorReport **err) {
  *err = nullptr;
  return std::remove(path) == 0 ? 1 : 0;
}

int32_t FileFilterFileModeSupported(int32_t index) { return index == 1 ? 1 : 0; }
#endif

} // extern "C"
