// Arbitrary layer names: up to four names (the input split at 0x01 bytes) are split into their
// file and layer parts, and opened together as a layer stack. For the opening each name is taken
// inside the target's folder (a ".." in it made harmless), which holds "two.img" (layers Layer_1
// and Layer_2, 6 x 4 and 3 x 2 pixels) and "text.img" (not an image file); the files the names
// give are also listed. A name that is invalid or names nothing is a report (the layers opened
// before it closed), never a crash or a leak.
#include <cstdint>
#include <string>
#include <vector>

#include "eimg.h"
#include "emsc.h"
#include "estr.h"
#include "fuzz_support.h"

namespace {

// The path of the name inside the target's folder.
std::string Inside(std::string name) {
  for (size_t at = name.find(".."); at != std::string::npos; at = name.find("..", at))
    name.replace(at, 2, "__");
  return taviron::fuzz::ScratchFile(name);
}

void Drop(Eerr_ErrorReport **err) { eerr_DeleteErrorReportEx(err); }

void MakeFiles() {
  static const bool made = [] {
    const std::string file = taviron::fuzz::ScratchFile("two.img");
    const std::string first = file + "(:Layer_1)", second = file + "(:Layer_2)";
    eimg_LayerClose(eimg_LayerCreate(first.c_str(), 1, EGDA_TYPE_U8, 6, 4, nullptr, nullptr, 0), nullptr);
    eimg_LayerClose(eimg_LayerCreate(second.c_str(), 0, EGDA_TYPE_F32, 3, 2, nullptr, nullptr, 0), nullptr);
    taviron::fuzz::WriteFile(taviron::fuzz::ScratchFile("text.img"), "not an image", 12);
    return true;
  }();
  (void)made;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 4096) return 0;
  MakeFiles();
  taviron::fuzz::Reader in{data, size};
  std::vector<std::string> names;
  Eerr_ErrorReport *err = nullptr;
  while (in.More() && names.size() < 4) {
    std::string name = in.Part();
    name = name.substr(0, name.find('\0'));
    char *file = nullptr, *layer = nullptr;
    const int32_t parsed = eimg_LayerNameParse(name.c_str(), &file, &layer, &err);
    if (parsed == 0 ? !file || !layer || err : !err) __builtin_trap();
    Drop(&err);
    if (file) {
      Estr_StringList *layers = eimg_LayerGetNames(Inside(file).c_str(), nullptr, &err);
      Drop(&err);
      eimg_LayerNameStackDelete(layers, nullptr);
    }
    emsc_HeapFree(file);
    emsc_HeapFree(layer);
    names.push_back(Inside(name));
  }
  std::vector<const char *> pointers;
  for (const std::string &name : names) pointers.push_back(name.c_str());
  Estr_StringList *list =
      estr_StringToStringList(static_cast<int32_t>(pointers.size()), pointers.data(), nullptr);
  if (!list) return 0;
  Eimg_LayerStack *stack = eimg_LayerStackOpen(list, nullptr, &err, 0);
  if (!stack == !err) __builtin_trap(); // one of them
  Drop(&err);
  if (stack && stack->count != list->count) __builtin_trap();
  eimg_LayerStackClose(stack, &err);
  Drop(&err);
  estr_StringListDelete(list, nullptr);
  return 0;
}
