// Style-library files opened by name (on the style search path) after damage. The undamaged file
// holds the default library under ":StyleLibrary". The first byte chooses the damage: the stored
// library record replaced by the rest of the input, the file cut to eight times the input's
// length, or the file made of the input's bytes; and the name the file is opened by (the file
// alone, its library node, a missing node, a node below the library). The library is then read
// by name, and opened for update, read again, changed and written back on closing. Every failure
// must be a report, never a crash or a leak.
#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "eant.h"
#include "eant_toolkit_fuzz_support.h"
#include "fuzz_support.h"

namespace {

using taviron::fuzz::Drop;

const std::string &FileName() {
  static const std::string name = taviron::fuzz::ScratchFile("fuzz.sty");
  return name;
}

const std::string &Base(Eint_InitToolkitData *toolkit) {
  static const std::string bytes = [toolkit] {
    setenv("NORIX_STYLE_PATH", taviron::fuzz::ScratchDirectory().c_str(), 1);
    std::remove(FileName().c_str());
    const Eevg_Color black{0, 0, 0, 0, 255};
    Eant_StyleLibrary *library = eant_StyleLibraryCreateDefault(&black, nullptr);
    Eant_StyleLibraryLayer *layer = eant_StyleLibraryLayerNew(toolkit, FileName().c_str(), library, nullptr);
    if (!layer) {
      eant_StyleLibraryFree(&library);
      return std::string();
    }
    layer->library->modified = 1;
    eant_StyleLibraryLayerClose(layer, nullptr);
    std::ifstream in(FileName(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }();
  return bytes;
}

void Replace(const uint8_t *data, size_t size) {
  sqlite3 *db = nullptr;
  if (sqlite3_open(FileName().c_str(), &db) == SQLITE_OK) {
    sqlite3_exec(db, "PRAGMA journal_mode = MEMORY; PRAGMA synchronous = OFF", nullptr, nullptr, nullptr);
    sqlite3_stmt *stmt = nullptr;
    if (sqlite3_prepare_v2(db, "UPDATE entry SET data = ?1 WHERE name = 'StyleLibrary'", -1, &stmt,
                           nullptr) == SQLITE_OK) {
      sqlite3_bind_blob(stmt, 1, data, static_cast<int>(size), SQLITE_TRANSIENT);
      sqlite3_step(stmt);
    }
    sqlite3_finalize(stmt);
  }
  sqlite3_close(db);
}

constexpr const char *kNodes[] = {"", ":StyleLibrary", ":Nothing", ":StyleLibrary:Below"};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static Eint_InitToolkitData *const toolkit = taviron::fuzz::AnnotationToolkit();
  if (size == 0 || size > (1 << 20)) return 0;
  const std::string &base = Base(toolkit);
  if (base.empty()) return 0;
  const uint8_t choice = data[0];
  ++data;
  --size;
  if (!taviron::fuzz::WriteDamagedFile(FileName(), choice, base, data, size, [&] { Replace(data, size); }))
    return 0;
  // By the name on the search path, or by the path itself.
  const std::string file = choice & 0x80 ? FileName() : "fuzz.sty";
  const std::string name = file + kNodes[(choice >> 2) % std::size(kNodes)];
  Eerr_ErrorReport *err = nullptr;
  Eant_StyleLibrary *library = eant_StyleLibraryOpenAndRead(toolkit, name.c_str(), &err);
  if (!library == !err) __builtin_trap(); // one of them
  Drop(&err);
  eant_StyleLibraryFree(&library);
  Eant_StyleLibraryLayer *layer = eant_StyleLibraryLayerOpen(toolkit, name.c_str(), "r+", &err);
  Drop(&err);
  if (layer) {
    eant_StyleLibraryLayerRead(layer, &err);
    Drop(&err);
    if (layer->library) layer->library->modified = 1;
    eant_StyleLibraryLayerClose(layer, &err);
    Drop(&err);
  }
  std::remove(FileName().c_str());
  std::remove((FileName() + "-journal").c_str());
  return 0;
}
