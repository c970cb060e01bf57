// The run-time registry of kinds: element types, style families, group kinds, formats, operators,
// the packages' teardowns. Each entry is {family, code, name, table}, registered by the kind's own
// file with a static registrar (or, from a plug-in, through eknd_KindRegister) and looked up by
// code or name within its family; the newest entry of a code or name shadows older ones until it
// ends (a test or plug-in putting a kind in place of the library's).
//
// A table is built at compile time by the table's filler (dispatch.h); the registry only collects
// them. In the kind's own file:
//
//   inline constexpr lower::KindFamily<ShapeFunctions> kShapes{"shape"};   // in the package header
//   struct Square { static constexpr int32_t kCode = 1; static double Area(const Shape *); };
//   const lower::RegisterKind<ShapeFunctions, Square> kSquare{kShapes, "square"};
//   ...
//   const ShapeFunctions *table = kShapes.Find(code);   // null for a code no kind has
//
// The registry is constant-initialised, so registrars may run in any order before main. The static
// archive that tests link keeps every object (whole archive), so no registrar is left behind.
#ifndef TAVIRON_LOWER_REGISTRY_H
#define TAVIRON_LOWER_REGISTRY_H

#include <cstdint>
#include <vector>

#include "dispatch.h"
#include "eint.h"

namespace taviron::lower {

struct KindEntry {
  const char *family;
  int32_t code;
  const char *name; // may be null: found by code only
  const void *table;
};

// An entry of the registry for as long as the object lives.
class KindRegistration {
public:
  KindRegistration(const char *family, int32_t code, const char *name, const void *table) noexcept;
  ~KindRegistration();
  KindRegistration(const KindRegistration &) = delete;
  KindRegistration &operator=(const KindRegistration &) = delete;
  const KindEntry &Entry() const noexcept { return entry_; }

private:
  friend struct KindList;
  KindEntry entry_;
  KindRegistration *older_ = nullptr;
  KindRegistration *newer_ = nullptr;
};

// The table of the newest entry of the family with the code (or name); null when none.
const void *FindKind(const char *family, int32_t code) noexcept;
const void *FindKindByName(const char *family, const char *name) noexcept;
// The entries of a family, newest first (a copy: the caller may register or remove meanwhile).
std::vector<KindEntry> KindsOf(const char *family);
// Whether the registration is in the registry (made and not ended); the address is only compared.
bool KindRegistered(const KindRegistration *registration) noexcept;

// A family whose tables are of type Table.
template <class Table> struct KindFamily {
  const char *name;
  const Table *Find(int32_t code) const noexcept { return static_cast<const Table *>(FindKind(name, code)); }
  const Table *FindByName(const char *kind) const noexcept {
    return static_cast<const Table *>(FindKindByName(name, kind));
  }
};

// The table of a kind, filled once at compile time.
template <class Table, class Kind> inline constexpr Table kTableOf = TableFiller<Table>::template Make<Kind>();

// Registers Kind (its kCode, its table filled by TableFiller<Table>) in the family.
template <class Table, class Kind> class RegisterKind : public KindRegistration {
public:
  RegisterKind(const KindFamily<Table> &family, const char *name) noexcept
      : KindRegistration(family.name, Kind::kCode, name, &kTableOf<Table, Kind>) {}
};

// ---- Teardowns of the toolkit record ------------------------------------------------------------
//
// A package that keeps data in the toolkit record registers what frees it; the application's end
// calls every teardown, the newest first, before the record itself ends:
//   constexpr lower::ToolkitTeardown kTeardown{&FreeMyData};
//   const lower::KindRegistration kTeardownEntry{lower::kToolkitTeardowns.name, 0, "mypackage", &kTeardown};

struct ToolkitTeardown {
  void (*free)(Eint_InitToolkitData *toolkit); // frees the package's data when the record holds some
};
inline constexpr KindFamily<ToolkitTeardown> kToolkitTeardowns{"toolkit teardown"};
// Calls every registered teardown on the record, newest first (nothing for a null record).
void TearDownToolkit(Eint_InitToolkitData *toolkit);

} // namespace taviron::lower

#endif
