// The run-time registry of kinds (registry.h) and its door for plug-ins (eknd.h).
#include "eknd.h"

#include <cstring>
#include <mutex>

#include "internal.h"
#include "ownership.h"
#include "registry.h"

namespace taviron::lower {

// The entries, newest first, in a list the entries themselves link (no allocation, nothing to
// construct before the first registrar runs).
struct KindList {
  static constinit inline std::mutex mutex;
  static constinit inline KindRegistration *newest = nullptr; // guarded by mutex

  // The pointer comparison comes first and also makes two nulls equal; a null and a text differ.
  // Callers that must not match on null have to refuse it themselves.
  static bool Same(const char *a, const char *b) noexcept { return a == b || (a && b && std::strcmp(a, b) == 0); }

  // The walk starts at the newest entry, so of two entries with the same family and code the later
  // one wins, and the earlier one shows again once that is removed. The match runs under the lock
  // and must not call back into the registry, because the mutex is not recursive.
  template <class Match> static const void *Find(const char *family, Match match) noexcept {
    if (!family) return nullptr;
    std::lock_guard<std::mutex> lock(mutex);
    for (const KindRegistration *at = newest; at; at = at->older_)
      if (Same(at->entry_.family, family) && match(at->entry_)) return at->entry_.table;
    return nullptr;
  }

  static bool Holds(const KindRegistration *registration) noexcept {
    std::lock_guard<std::mutex> lock(mutex);
    for (const KindRegistration *at = newest; at; at = at->older_)
      if (at == registration) return true;
    return false;
  }

  // The entries are copied so that the caller can walk them after the lock is released. The copies
  // are shallow: texts and tables still belong to whoever registered them.
  static std::vector<KindEntry> Of(const char *family) {
    std::vector<KindEntry> entries;
    if (!family) return entries;
    std::lock_guard<std::mutex> lock(mutex);
    for (const KindRegistration *at = newest; at; at = at->older_)
      if (Same(at->entry_.family, family)) entries.push_back(at->entry_);
    return entries;
  }
};

// The entry keeps the pointers to family, name and table, so what they point to must outlive it.
// The new entry becomes the head of the list.
KindRegistration::KindRegistration(const char *family, int32_t code, const char *name, const void *table) noexcept
    : entry_{family, code, name, table} {
  std::lock_guard<std::mutex> lock(KindList::mutex);
  older_ = KindList::newest;
  if (older_) older_->newer_ = this;
  KindList::newest = this;
}

KindRegistration::~KindRegistration() {
  std::lock_guard<std::mutex> lock(KindList::mutex);
  // An entry without a newer neighbour is the head, so the head moves to the next older one. With
  // C, B, A in the list, removing B links C and A to each other.
  if (newer_)
    newer_->older_ = older_;
  else
    KindList::newest = older_;
  if (older_) older_->newer_ = newer_;
}

const void *FindKind(const char *family, int32_t code) noexcept {
  return KindList::Find(family, [code](const KindEntry &entry) { return entry.code == code; });
}

const void *FindKindByName(const char *family, const char *name) noexcept {
  // A null name is refused here because Same would match it with an entry registered without a
  // name.
  if (!name) return nullptr;
  return KindList::Find(family, [name](const KindEntry &entry) { return KindList::Same(entry.name, name); });
}

std::vector<KindEntry> KindsOf(const char *family) { return KindList::Of(family); }

bool KindRegistered(const KindRegistration *registration) noexcept { return KindList::Holds(registration); }

void TearDownToolkit(Eint_InitToolkitData *toolkit) {
  if (!toolkit) return;
  // KindsOf returns a copy and has released the lock by now, so a teardown function may use the
  // registry itself. The functions run from the newest entry to the oldest.
  for (const KindEntry &entry : KindsOf(kToolkitTeardowns.name)) {
    const auto *teardown = static_cast<const ToolkitTeardown *>(entry.table);
    if (teardown && teardown->free) teardown->free(toolkit);
  }
}

} // namespace taviron::lower

namespace lower = taviron::lower;

// An entry registered through the door.
struct Eknd_Registration {
  Eknd_Registration(const char *family, int32_t code, const char *name, const void *table) noexcept
      : registration(family, code, name, table) {}
  // Constructing this member links the entry and destroying it unlinks the entry, so the kind
  // stays registered as long as the heap block lives.
  lower::KindRegistration registration;
};

extern "C" {

Eknd_Registration *eknd_KindRegister(const char *family, int32_t code, const char *name, const void *table,
                                     Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // A name is optional: an entry without one is found by its code but not by name. When both
  // family and table are missing, the message names the family.
  if (!family || !table) {
    lower::Report(err, "eknd_KindRegister", 1, "Invalid input %s", family ? "table" : "family");
    return nullptr;
  }
  Eknd_Registration *made = lower::HeapNew<Eknd_Registration>(family, code, name, table);
  if (!made) lower::Report(err, "eknd_KindRegister", 2, "Error allocating the registration");
  return made;
} TAVIRON_GUARD(err, nullptr)

void eknd_KindRemove(Eknd_Registration *registration) try {
  // An entry removed already is left alone: its block is gone, and only its address is compared.
  if (!registration || !lower::KindRegistered(&registration->registration)) return;
  lower::HeapDelete(registration);
} TAVIRON_GUARD_QUIET_VOID

const void *eknd_KindFind(const char *family, int32_t code) try {
  return lower::FindKind(family, code);
} TAVIRON_GUARD_QUIET(nullptr)

const void *eknd_KindFindByName(const char *family, const char *name) try {
  return lower::FindKindByName(family, name);
} TAVIRON_GUARD_QUIET(nullptr)

} // extern "C"
