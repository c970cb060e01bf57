// Parses arbitrary text as a symbol library category list. A failure returns no list; a list,
// written to a file and parsed again, is the same list.
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "eant.h"
#include "fuzz_support.h"

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Copies both strings of each category in list order, so two lists compare equal by text, order
// and number of entries, whatever their addresses.
Pairs Contents(Edlm_List *list) {
  Pairs pairs;
  const int32_t count = edlm_CountList(list, nullptr);
  for (int32_t i = 0; i < count; ++i) {
    auto *c = static_cast<SymbolLibraryCategory *>(edlm_GetAddr(list, i, nullptr));
    // Must come before the pair is built, since a std::string cannot be made from a null pointer.
    if (!c || !c->libraryName || !c->description) __builtin_trap();
    pairs.emplace_back(c->libraryName, c->description);
  }
  return pairs;
}

void Free(Edlm_List *list) { edlm_FreeListAndContents(list, eant_SymbolLibraryCategoryFreeContents); }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > (1 << 15)) return 0;
  const std::string text = taviron::fuzz::TextOf(data, size);
  Eerr_ErrorReport *err = nullptr;
  Edlm_List *list = eant_SymbolLibraryCategoryListParse(text.c_str(), nullptr, &err);
  if (err) {
    if (list) __builtin_trap();
    eerr_DeleteErrorReportEx(&err);
    return 0;
  }
  // No report and no list together is accepted; the round trip is then skipped.
  if (list) {
    const std::string file = taviron::fuzz::ScratchFile("symbolliblist.txt");
    eant_SymbolLibraryCategoryListWrite(list, file.c_str(), &err);
    if (err) __builtin_trap();
    // The same parser now takes its input from the file, with the text argument null.
    Edlm_List *again = eant_SymbolLibraryCategoryListParse(nullptr, file.c_str(), &err);
    // The tests run left to right, so Contents sees the second list only once it is known to
    // exist.
    if (err || !again || Contents(again) != Contents(list)) __builtin_trap();
    Free(again);
  }
  Free(list);
  return 0;
}
