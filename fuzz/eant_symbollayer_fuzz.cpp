// Symbol-library files opened by name (on the symbol search path) after damage. The undamaged file
// holds, under ":SymbolLibrary", the default library with a crosshair symbol and the styles it is
// drawn with. The first byte chooses the damage: the stored record of one of the file's entries
// (the byte's next bits pick which) replaced by the rest of the input, the file cut to eight
// times the input's length, or the file made of the input's bytes; and the name the file is opened
// by (the file alone, its library node, a missing node, a node below the library). The library is
// then read by name, and opened for update, read again, changed and written back on closing, and
// read once more. Every failure must be a report, never a crash or a leak.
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
  static const std::string name = taviron::fuzz::ScratchFile("fuzz.slb");
  return name;
}

const std::string &Base(Eint_InitToolkitData *toolkit) {
  static const std::string bytes = [toolkit] {
    std::remove(FileName().c_str());
    Eant_SymbolLibrary *library = eant_SymbolLibraryCreateDefault(nullptr);
    if (!library) return std::string();
    eant_SymbolDataCreateDefaultAndStyles(library, nullptr);
    Eant_SymbolLibraryLayer *layer = eant_SymbolLibraryLayerNew(toolkit, FileName().c_str(), library, nullptr);
    if (!layer) {
      eant_SymbolLibraryFree(&library);
      return std::string();
    }
    layer->library->modified = 1;
    eant_SymbolLibraryLayerClose(layer, nullptr);
    std::ifstream in(FileName(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }();
  return bytes;
}

// Replaces the stored record of the file's entry of that rank (in the order the entries were
// made, counted round).
void Replace(int rank, const uint8_t *data, size_t size) {
  sqlite3 *db = nullptr;
  if (sqlite3_open(FileName().c_str(), &db) == SQLITE_OK) {
    sqlite3_exec(db, "PRAGMA journal_mode = MEMORY; PRAGMA synchronous = OFF", nullptr, nullptr, nullptr);
    sqlite3_stmt *stmt = nullptr;
    if (sqlite3_prepare_v2(db,
                           "UPDATE entry SET data = ?1 WHERE rowid = (SELECT rowid FROM entry ORDER BY rowid "
                           "LIMIT 1 OFFSET ?2 % (SELECT count(*) FROM entry))",
                           -1, &stmt, nullptr) == SQLITE_OK) {
      sqlite3_bind_blob(stmt, 1, data, static_cast<int>(size), SQLITE_TRANSIENT);
      sqlite3_bind_int(stmt, 2, rank);
      sqlite3_step(stmt);
    }
    sqlite3_finalize(stmt);
  }
  sqlite3_close(db);
}

constexpr const char *kNodes[] = {"", ":SymbolLibrary", ":Nothing", ":SymbolLibrary:Below"};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static Eint_InitToolkitData *const toolkit = taviron::fuzz::AnnotationToolkit();
  if (size < 2 || size > (1 << 20)) return 0;
  const std::string &base = Base(toolkit);
  if (base.empty()) return 0;
  const uint8_t choice = data[0], rank = data[1];
  data += 2;
  size -= 2;
  if (!taviron::fuzz::WriteDamagedFile(FileName(), choice, base, data, size, [&] { Replace(rank, data, size); }))
    return 0;
  // By the name on the search path, or by the path itself.
  const std::string file = choice & 0x80 ? FileName() : "fuzz.slb";
  const std::string name = file + kNodes[(choice >> 2) % std::size(kNodes)];
  Eerr_ErrorReport *err = nullptr;
  Eant_SymbolLibrary *library = eant_SymbolLibraryOpenAndRead(toolkit, name.c_str(), &err);
  if (!library == !err) __builtin_trap(); // one of them
  Drop(&err);
  eant_SymbolLibraryFree(&library);
  Eant_SymbolLibraryLayer *layer = eant_SymbolLibraryLayerOpen(toolkit, name.c_str(), "r+", &err);
  Drop(&err);
  if (layer) {
    eant_SymbolLibraryLayerRead(layer, &err);
    Drop(&err);
    if (layer->library) {
      eant_SymbolDataCreateDefaultAndStyles(layer->library, &err);
      Drop(&err);
      layer->library->modified = 1;
    }
    eant_SymbolLibraryLayerClose(layer, &err);
    Drop(&err);
    library = eant_SymbolLibraryOpenAndRead(toolkit, name.c_str(), &err);
    Drop(&err);
    eant_SymbolLibraryFree(&library);
  }
  std::remove(FileName().c_str());
  std::remove((FileName() + "-journal").c_str());
  return 0;
}
