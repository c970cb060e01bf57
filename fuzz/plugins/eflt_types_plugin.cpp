// The file-filter plug-in of eflt_types_fuzz: its titles and type tables come from the input the
// target hands it (FuzzInputSet). Input: a title count (0..3), then per title a type count
// (0..15), a column count (0..11) and a byte whose lowest bit gives a null table; then the
// strings of the tables, separated by 0x01, where "\x02" alone stands for a missing string.
// Every table is exactly as long as its counts say.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "emsc.h"
#include "estr.h"

namespace {

struct Table {
  int32_t count = 0, columns = 0;
  bool null = false;
};

std::vector<Table> tables;
std::vector<std::string> strings;
std::vector<bool> missing;
size_t next = 0;

} // namespace

extern "C" {

void FuzzInputSet(const uint8_t *data, size_t size) {
  size_t at = 0;
  auto byte = [&] { return at < size ? data[at++] : uint8_t{0}; };
  tables.assign(byte() % 4, {});
  for (Table &table : tables) {
    table.count = byte() % 16;
    table.columns = byte() % 12;
    table.null = byte() & 1;
  }
  strings.clear();
  missing.clear();
  while (at < size) {
    std::string text;
    while (at < size && data[at] != 1) text += static_cast<char>(data[at++]);
    if (at < size) ++at;
    missing.push_back(text == "\x02");
    strings.push_back(std::move(text));
  }
  next = 0;
}

void InstanceTitleListGet(int32_t *count, char ***titles) {
  *count = static_cast<int32_t>(tables.size());
  *titles = static_cast<char **>(emsc_HeapMalloc(sizeof(char *) * (tables.size() + 1)));
  for (size_t i = 0; i < tables.size(); ++i)
    (*titles)[i] = estr_Duplicate(i == 1 ? "\"quoted\" title" : ("title " + std::to_string(i)).c_str());
}

char **FileFilterGetTypes(int32_t index, int32_t *count, int32_t *columns) {
  const Table table = index >= 0 && static_cast<size_t>(index) < tables.size() ? tables[index] : Table{};
  *count = table.count;
  *columns = table.columns;
  if (table.null) return nullptr;
  const size_t total = static_cast<size_t>(table.count) * static_cast<size_t>(table.columns);
  auto **array = static_cast<char **>(emsc_HeapMalloc(sizeof(char *) * (total ? total : 1)));
  for (size_t k = 0; k < total; ++k) {
    const size_t at = next++;
    if (strings.empty()) continue;
    const size_t i = at % strings.size();
    array[k] = missing[i] ? nullptr : estr_Duplicate(strings[i].c_str());
  }
  return array;
}

} // extern "C"
