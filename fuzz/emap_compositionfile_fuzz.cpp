// Composition files opened by name, the way an application opens them: whatever the file holds
// (a composition text, a stored composition, anything else), a composition or a report, never a
// crash, a leak or a hang. The first byte chooses the call and the name: bit 0 verifies the
// components' paths (located inside the composition's folder), bit 1 opens it for use (which
// makes the annotation layer file of a composition that names none) rather than only parsing it,
// bit 2 names the stored composition's node. The rest is the file. A composition opened is
// printed. The seeds are the texts and stored files the round-trip tests wrote.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "eint.h"
#include "emap.h"
#include "fuzz_support.h"

namespace {

void Drop(Eerr_ErrorReport **err) { eerr_DeleteErrorReportEx(err); }

// Everything the open left in the scratch folder (annotation layers, journals) goes.
void Clean() {
  std::error_code ignored;
  for (const auto &entry : std::filesystem::directory_iterator(taviron::fuzz::ScratchDirectory(), ignored))
    std::filesystem::remove_all(entry.path(), ignored);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static Eint_InitToolkitData *const toolkit = eint_InitToolkit(nullptr);
  static FILE *const sink = std::fopen("/dev/null", "w");
  if (size < 1 || size > (1 << 20)) return 0;
  const uint8_t flags = data[0];
  const std::string path = taviron::fuzz::ScratchFile("fuzz.map");
  if (!taviron::fuzz::WriteFile(path, data + 1, size - 1)) return 0;
  const std::string name = flags & 4 ? path + "(:Map Composition)" : path;
  const char *context = name.c_str(); // the locate function's context: the composition's name first
  const int32_t verify = flags & 1;
  Eerr_ErrorReport *err = nullptr;
  Emap_Composition *composition =
      flags & 2 ? emap_CompositionReadQuery(name.c_str(), toolkit, verify, &context, emap_ComponentLocateByName, &err)
                : emap_CompositionParseQuery(name.c_str(), verify, &context, emap_ComponentLocateByName, &err);
  if (!composition && !err) __builtin_trap(); // a failure always says why
  Drop(&err);
  if (composition) {
    if (sink) emap_CompositionPrint(sink, composition, nullptr);
    emap_CompositionDelete(composition, &err);
    Drop(&err);
  }
  Clean();
  return 0;
}
