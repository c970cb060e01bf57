// Whole files of arbitrary bytes read as legacy annotation files: printed record by record and
// imported into an annotation. Pointer chains that leave the file or turn back on themselves,
// counts in coordinate data, implane values and colour indexes give a report or a result, never
// a crash, a hang or a leak. The seeds are the files of the import tests (headers, style library
// records, elements with their data chains, symbols, a cycle).
#include <cstdint>
#include <cstdio>
#include <string>

#include "eant_7x.h"
#include "eant_toolkit_fuzz_support.h"
#include "fuzz_support.h"
#include <unistd.h>

namespace fz = taviron::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > (1 << 16)) return 0;
  static Eint_InitToolkitData *toolkit = fz::AnnotationToolkit();
  static const std::string styles = fz::ScratchFile("lib.sty");
  // A style library the inputs may name ("lib.sty" in the scratch folder, the working folder).
  static bool prepared = [] {
    // The print goes nowhere; names without a folder are found in the scratch folder.
    if (!std::freopen("/dev/null", "w", stdout)) return false;
    if (chdir(fz::ScratchDirectory().c_str()) != 0) return false;
    if (std::FILE *f = std::fopen(styles.c_str(), "wb")) {
      unsigned char records[6 * EANT_7X_RECORD_SIZE] = {};
      records[16] = 1; // one text style
      records[18] = 1; // one line style
      records[5 * EANT_7X_RECORD_SIZE] = 1; // one pass
      std::fwrite(records, 1, sizeof records, f);
      std::fclose(f);
    }
    return true;
  }();
  (void)prepared;
  const std::string path = fz::ScratchFile("a.ovr");
  if (!fz::WriteFile(path, data, size)) return 0;
  Eerr_ErrorReport *err = nullptr;
  eant_7xAntFilePrint(path.c_str(), &err);
  fz::Drop(&err);
  Eant_AnnotationInfo *info = eant_7xAntFileTo8(toolkit, path.c_str(), nullptr, nullptr, nullptr, &err);
  fz::Drop(&err);
  eant_AnnotationInfoFree(&info);
  std::remove(path.c_str());
  return 0;
}
