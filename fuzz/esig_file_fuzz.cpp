// Whole files of arbitrary bytes read as signature files: the set ":training" gives a set
// (copied signature by signature and written back to a file of its own) or a report, never a
// crash, a hang or an allocation of a stored count. The seeds are files the writer made (a
// parametric signature with histograms, a non-parametric one, one with areas of interest and a
// feature-space pair) and damaged copies of them.
#include <cstdint>
#include <cstdio>
#include <string>

#include "esig.h"
#include "fuzz_support.h"

namespace {

void Drop(Eerr_ErrorReport **err) { eerr_DeleteErrorReportEx(err); }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static Eint_InitToolkitData *toolkit = eint_InitToolkit(nullptr);
  if (size > (1 << 20)) return 0;
  const std::string path = taviron::fuzz::ScratchFile("set.sig");
  const std::string copyPath = taviron::fuzz::ScratchFile("copy.sig");
  if (!taviron::fuzz::WriteFile(path, data, size)) return 0;
  Eerr_ErrorReport *err = nullptr;
  int32_t readOnly = 0;
  Esig_SignatureArray *set = esig_SignatureArrayRead(path.c_str(), "training", &readOnly, toolkit, &err);
  Drop(&err);
  if (set) {
    for (int32_t i = 0; i < set->sigcount; ++i) {
      auto *slot = static_cast<Esig_Signature **>(edlm_GetAddr(set->signatures, i, nullptr));
      Esig_Signature *copy = slot ? esig_SignatureCopy(*slot, nullptr, &err) : nullptr;
      Drop(&err);
      esig_SignatureDelete(copy, nullptr);
    }
    esig_SignatureArrayWrite(copyPath.c_str(), "training", set, toolkit, &err);
    Drop(&err);
    esig_SignatureArrayDelete(set, nullptr);
  }
  for (const std::string &name : {path, copyPath}) {
    std::remove(name.c_str());
    std::remove((name + "-journal").c_str());
  }
  return 0;
}
