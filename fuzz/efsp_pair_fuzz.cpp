// Whole files of arbitrary bytes read as a file holding feature-space pairs: the ":FS_PairList"
// list and the "FS_Pair" node below an entry (found by the search read), giving a list, a pair
// (copied and printed) or a report, never a crash. The seeds are files the library wrote (a
// list and a pair below a node, pairs with widths 0 and huge, NaN and infinite scales, without
// map information).
#include <cstdint>
#include <cstdio>
#include <string>

#include "efio.h"
#include "efsp.h"
#include "eint.h"
#include "emsc.h"
#include "fuzz_support.h"

namespace {

void Drop(Eerr_ErrorReport **err) { eerr_DeleteErrorReportEx(err); }

void Exercise(const Efsp_Pair *pair) {
  Eerr_ErrorReport *err = nullptr;
  Efsp_Pair *copy = efsp_PairCopy(pair, nullptr, &err);
  Drop(&err);
  efsp_PairPrint(copy);
  efsp_PairDelete(copy, nullptr);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static Eint_InitToolkitData *toolkit = eint_InitToolkit(nullptr);
  static const bool quiet = [] {
    // The pairs' lines go nowhere.
    return std::freopen("/dev/null", "w", stdout) != nullptr;
  }();
  (void)quiet;
  if (size > (1 << 20)) return 0;
  const std::string path = taviron::fuzz::ScratchFile("pairs.img");
  if (!taviron::fuzz::WriteFile(path, data, size)) return 0;
  Eerr_ErrorReport *err = nullptr;
  Efsp_PairList *list = efsp_PairListRead(path.c_str(), toolkit, &err);
  Drop(&err);
  if (list) {
    for (int32_t i = 0; i < list->count; ++i) Exercise(list->fspair[i]);
    Efsp_PairListNode *node = efsp_PairListToNode(list, &err);
    Drop(&err);
    if (node) {
      emsc_HeapFree(node->fspair);
      emsc_HeapFree(node);
    }
    efsp_PairListDelete(list, nullptr);
  }
  Ehfa_File *file = ehfa_FileOpen(path.c_str(), "r", toolkit, &err);
  Drop(&err);
  if (file) {
    for (const char *at : {":Layer_1:Below", ":"}) {
      Efsp_Pair *pair = efsp_PairRead(file, at, nullptr, 1, &err);
      Drop(&err);
      if (pair) Exercise(pair);
      efsp_PairDelete(pair, nullptr);
    }
    ehfa_FileClose(file, &err);
    Drop(&err);
  }
  std::remove(path.c_str());
  std::remove((path + "-journal").c_str());
  return 0;
}
