// What the benchmarks of areas of interest stand on: a folder of their own under /tmp, removed with
// the object, holding the preferences of the annotation package, which is started on the toolkit
// record (AOI members are annotation).
#ifndef TAVIRON_BENCH_AOI_BENCH_FOLDER_H
#define TAVIRON_BENCH_AOI_BENCH_FOLDER_H

#include <cstdlib>
#include <filesystem>
#include <string>

#include "eant.h"
#include "eint.h"

// Defined by the build (taviron_tree_paths in the top CMakeLists.txt).
extern const char TAVIRON_DEJAVU_FDB_DIR[];

struct AnnotationFolder {
  std::filesystem::path dir;
  Eint_InitToolkitData *toolkit = nullptr;

  // The folder /tmp/<prefix>XXXXXX and the started package; false when either failed.
  bool Make(const char *prefix) {
    std::string pattern = std::string("/tmp/") + prefix + "XXXXXX";
    if (!mkdtemp(pattern.data())) return false;
    dir = pattern;
    setenv("NORIX_PREFERENCES_PATH", dir.c_str(), 1);
    setenv("NORIX_FONT_PATH", TAVIRON_DEJAVU_FDB_DIR, 0);
    toolkit = eint_InitToolkit(nullptr);
    if (!toolkit) return false;
    eant_Init(toolkit, nullptr);
    return true;
  }
  ~AnnotationFolder() {
    if (!dir.empty()) std::filesystem::remove_all(dir);
  }
};

#endif
