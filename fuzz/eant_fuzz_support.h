// What the annotation fuzz targets share: an element type of the common element part alone, which
// a target registers in place of the package's type of a code (as the package registers its own),
// and layer files with one entry's data replaced.
#ifndef TAVIRON_FUZZ_EANT_FUZZ_SUPPORT_H
#define TAVIRON_FUZZ_EANT_FUZZ_SUPPORT_H

#include <sqlite3.h>

#include <cstdint>
#include <string>

#include "eant.h"
#include "eant_elementtype_internal.h"
#include "eant_toolkit_fuzz_support.h"
#include "fuzz_support.h"

namespace taviron::fuzz {

// An element type that frees, copies, writes and reads the common part alone. Self adds what
// else it does (a static Render is put in the table when there is one) and holds the table:
//   struct Type : CommonElementType<Type> { static const Eant_ElementFunctions table; };
//   const Eant_ElementFunctions Type::table = Type::MakeTable();
template <class Self> struct CommonElementType {
  static void Free(Eant_Element **element) { eant_ElementFree(element); }
  static Eant_Element *Copy(Eant_Element *source, Eant_Element *target, Eerr_ErrorReport **err) {
    return eant_ElementCopy(source, target, err);
  }
  static void Write(Eant_FileIO *io, const char *path, int32_t position, Eant_Element *element,
                    Eerr_ErrorReport **err) {
    eant_ElementWrite(io, path, position, element, err);
  }
  static void Read(Eant_AnnotationInfo *, Eant_FileIO *, Eant_Element *element, Eerr_ErrorReport **) {
    element->functions = &Self::table;
  }
  static Eant_ElementFunctions MakeTable() {
    Eant_ElementFunctions t{};
    t.free = &Self::Free;
    t.copyElement = &Self::Copy;
    t.writeElement = &Self::Write;
    if constexpr (requires { &Self::Render; }) t.renderElement = &Self::Render;
    return t;
  }
};

// Writes `layer` (the bytes of a layer file) to path, then replaces the data of its entry `name`
// by the given bytes.
inline void WriteLayerWithEntry(const std::string &path, const std::string &layer, const std::string &name,
                                const uint8_t *data, size_t size) {
  WriteFile(path, layer.data(), layer.size());
  sqlite3 *db = nullptr;
  if (sqlite3_open(path.c_str(), &db) == SQLITE_OK) {
    sqlite3_stmt *update = nullptr;
    if (sqlite3_prepare_v2(db, "UPDATE entry SET data = ?1 WHERE name = ?2", -1, &update, nullptr) == SQLITE_OK) {
      sqlite3_bind_blob(update, 1, data, static_cast<int>(size), SQLITE_TRANSIENT);
      sqlite3_bind_text(update, 2, name.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_step(update);
    }
    sqlite3_finalize(update);
  }
  sqlite3_close(db);
}

} // namespace taviron::fuzz

#endif
