// Paths of vector data stores: the kind of store a path names, coverage workspaces (a directory
// with an "info" subdirectory holding "arc.dir"), and the scratch directory of vector work.
// Paths are built to their length: no directory is too long for them.
#include <cctype>
#include <string>

#include "efio.h"
#include "emsc.h"
#include "epmg.h"
#include "estr.h"
#include "evec_layer_internal.h"

namespace lower = taviron::lower;

namespace {

// The extension of a path (after the last "." of its name part), as the string library gives it.
std::string ExtensionOf(const char *path) {
  // A null path and a failure of the library both give the empty string, the same as a path
  // without an extension. DataSourceOf relies on this for null paths.
  char buffer[257] = {};
  if (!path || !estr_GetExtPart(path, buffer, sizeof buffer)) return {};
  return buffer;
}

bool Is(const std::string &extension, const char *wanted) { return estr_Eqic(extension.c_str(), wanted) != 0; }

// Answers of the path tests, their reports dropped.
bool Exists(const char *path) {
  lower::CalleeReport inner;
  // Exactly 1 counts as existing; other results, and a null path, count as absent.
  return path && efio_FileExists(path, &inner) == 1;
}
bool IsCoverage(const char *path) {
  lower::CalleeReport inner;
  // A result that comes with a report is not believed, even when it is nonzero.
  return path && efio_FileIsArcCover(path, &inner) != 0 && !inner;
}
bool IsDirectory(const std::string &path) {
  lower::CalleeReport inner;
  return efio_IsDirectory(path.c_str(), &inner) == 1;
}

// Name and code are kept together so that the two public functions below cannot disagree about a
// path.
struct DataSource {
  const char *name;
  int32_t code;
};

// The first test that holds decides.
DataSource DataSourceOf(const char *path) {
  // The first three kinds are decided by the extension alone, whether or not the path exists:
  // "roads.shx" is a shape source even if there is no such file.
  const std::string extension = ExtensionOf(path);
  if (Is(extension, "shp") || Is(extension, "shx")) return {"shape", EVEC_DATASOURCE_SHAPE};
  if (Is(extension, "sde")) return {"sde", EVEC_DATASOURCE_SDE};
  if (Is(extension, "pin")) return {"pin", EVEC_DATASOURCE_PIN};
  // The coverage test runs just for paths without an extension. A null path arrives here too,
  // fails in IsCoverage and ends as unknown.
  if (extension.empty() && IsCoverage(path)) return {"arc", EVEC_DATASOURCE_ARC};
  return {"unknown", EVEC_DATASOURCE_UNKNOWN};
}

// "directory/name", or name alone for the empty directory.
std::string Below(const char *directory, const char *name) {
  // "data" and "info" give "data/info". An empty directory gives plain "info"; adding the slash
  // there would name a directory at the root.
  return *directory ? std::string(directory) + "/" + name : std::string(name);
}

} // namespace

extern "C" const char *evec_DetermineDSTypeByFullPath(const char *path) try {
  // The names are string literals, so the caller must not free the result.
  return DataSourceOf(path).name;
} TAVIRON_GUARD_QUIET("unknown")

extern "C" int32_t evec_DataSourceTypeGet(const char *path) try {
  return DataSourceOf(path).code;
} TAVIRON_GUARD_QUIET(EVEC_DATASOURCE_UNKNOWN)

extern "C" int32_t evec_LayerIsGeodatabase(const char *path) try {
  return Is(ExtensionOf(path), "gdb") && Exists(path) ? 1 : 0;
} TAVIRON_GUARD_QUIET(0)

extern "C" int32_t evec_LayerIsShapefile(const char *path) try {
  // Narrower than the source type above: "shx" is refused, and the file has to exist.
  return Is(ExtensionOf(path), "shp") && Exists(path) ? 1 : 0;
} TAVIRON_GUARD_QUIET(0)

extern "C" int32_t evec_LayerIsArcCoverage(const char *path) try {
  // The extension plays no part here, whereas DataSourceOf asks for a coverage just when there is
  // none.
  return IsCoverage(path) ? 1 : 0;
} TAVIRON_GUARD_QUIET(0)

extern "C" int32_t evec_CheckArcPath(const char *path, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!path) {
    lower::Report(err, "evec_CheckArcPath", 1, "Invalid input path");
    return 0;
  }
  // The whole path is tested, directories included, and the first capital ends the search:
  // "/data/Roads/a" fails at the R. The cast is needed because std::isupper is undefined for
  // negative char values.
  for (const char *c = path; *c; ++c)
    if (std::isupper(static_cast<unsigned char>(*c))) {
      lower::Report(err, "evec_CheckArcPath", 2,
                    "Path %s contains at least one uppercase character. ARC/INFO coverage/path names cannot "
                    "contain uppercase characters as part of the name or the path.",
                    path);
      return 0;
    }
  return 1;
} TAVIRON_GUARD(err, 0)

extern "C" int32_t evec_WorkSpaceExists(const char *directory, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // Null is answered with 0 and no report, unlike in evec_CreateArcWorkSpace, where it is an
  // error.
  if (!directory) return 0;
  // The empty directory is the current one, as for evec_CreateArcWorkSpace (not the root).
  return IsDirectory(Below(directory, "info")) || IsDirectory(Below(directory, "INFO")) ? 1 : 0;
} TAVIRON_GUARD(err, 0)

extern "C" void evec_CreateArcWorkSpace(const char *directory, Eerr_ErrorReport **err) try {
  static constexpr const char *kReporter = "evec_CreateArcWorkSpace";
  lower::Clear(err);
  if (!directory) {
    lower::Report(err, kReporter, 1, "Error returned from efio_MakeDir!");
    return;
  }
  const std::string info = Below(directory, "info");
  lower::CalleeReport inner;
  // The directory comes first because arc.dir is created inside it.
  efio_MakeDir(info.c_str(), 0777, &inner);
  if (inner) {
    lower::ReportChained(err, inner, kReporter, 1, "Error returned from efio_MakeDir!");
    return;
  }
  // If this step fails, the new info directory stays behind, and evec_WorkSpaceExists, which looks
  // for the directory alone, will still answer 1.
  if (efio_Create((info + "/arc.dir").c_str(), 0666, &inner) != 0)
    lower::ReportChained(err, inner, kReporter, 2, "Error returned from efio_Create!");
} TAVIRON_GUARD_VOID(err)

extern "C" char *evec_GetScratchDirPreference(Eerr_ErrorReport **err) try {
  static constexpr const char *kReporter = "eail_GetScratchDirPreference";
  lower::Clear(err);
  std::string current(4096, '\0');
  lower::CalleeReport inner;
  if (!efio_CurrentDirName(current.data(), static_cast<int32_t>(current.size()), &inner)) {
    lower::ReportChained(err, inner, kReporter, 1, "Unable to get the current workspace.");
    return nullptr;
  }
  // The buffer is cut at its first zero, so that the string's length matches the name and not the
  // 4096 bytes reserved for it.
  current.resize(current.find('\0'));
  // The current directory is the fallback when the preference is not set.
  char *directory = epmg_GetStringPreference("vector", "current_workspace", current.c_str(), &inner);
  if (inner || !directory) {
    lower::ReportChained(err, inner, kReporter, 2, "Cannot get vector scratch file directory preference.");
    return directory;
  }
  // A preference of "." is replaced by the full name of the current directory, so the checks below
  // and the caller work on a real path.
  if (estr_Eqic(directory, ".")) {
    char *copy = estr_Duplicate(current.c_str());
    if (!copy) {
      lower::Report(err, kReporter, 2, "Cannot get vector scratch file directory preference.");
      return directory;
    }
    // The old string is freed after the copy has succeeded; on failure the function can still
    // return it.
    emsc_HeapFree(directory);
    directory = copy;
  }
  // The checks run in order and the first failure is the one reported: capitals in the path (3),
  // no such directory (4), no access (5). None of them stops the directory from being returned.
  if (!evec_CheckArcPath(directory, &inner)) {
    lower::ReportChained(err, inner, kReporter, 3, "Directory path unacceptable to Arc/Info.");
  } else if (!IsDirectory(directory)) {
    lower::Report(err, kReporter, 4, "Vector scratch file directory %s does not exist.", directory);
  } else if (efio_Access(directory, 6, &inner) != 0) {
    // Mode 6 asks for read (4) and write (2) together.
    lower::ReportChained(err, inner, kReporter, 5,
                         "No READ and/or WRITE permission to the vector scratch directory (%s).", directory);
  }
  // A non-null result may come with a report, so callers must check the report as well. The string
  // is theirs to free in either case.
  return directory;
} TAVIRON_GUARD(err, nullptr)
