// The numbered slots of a library list, as the style kinds and the symbol definitions keep them:
// a list of record pointers where a null entry is an empty slot and a record's number is its index,
// so that no number shifts when a record goes. What both keep alike is written here once: where an
// add goes (the first empty slot, a duplicate met before it), deleting by use count, replacing a
// slot, looking up by name, the named references of a list, and the guard against base chains
// that come back on themselves. Not installed.
#ifndef TAVIRON_ANNOTATION_CORE_EANT_SLOTS_INTERNAL_H
#define TAVIRON_ANNOTATION_CORE_EANT_SLOTS_INTERNAL_H

#include <cstdint>
#include <cstring>

#include "eant_base.h"
#include "eant_package_internal.h"
#include "edlm.h"
#include "internal.h"

namespace taviron::eant::slots {

// The most levels of bases one evaluation follows: a chain deeper than any library holds is taken
// for a loop as well, so that evaluation never runs out of stack.
constexpr int32_t kMaxBaseDepth = 256;

inline int32_t Count(Edlm_List *list) { return list ? edlm_CountList(list, nullptr) : 0; }

template <class Record> Record *&At(Edlm_List *list, int32_t index) {
  return *static_cast<Record **>(edlm_GetAddr(list, index, nullptr));
}

// The records being evaluated above one of its bases, innermost first (a list on the stack).
template <class Record> struct Chain {
  const Record *record;
  const Chain *above;
  // True when record is already being evaluated above, or the chain is too deep to follow.
  static bool Loops(const Chain *chain, const Record *record) {
    int32_t depth = 0;
    for (const Chain *at = chain; at; at = at->above)
      if (at->record == record || ++depth >= kMaxBaseDepth) return true;
    return false;
  }
};

// Adds record to the list: a record the list holds already keeps its number; otherwise the walk
// stops at the first empty slot (which takes it) or, with unique 1, at an equal record met before
// it (record is freed and the equal one's number returned); else it is appended. -1 when the
// append fails (the report in err, record still the caller's).
template <class Record, class Equal, class Free>
int32_t Add(Edlm_List *list, Record *record, int32_t unique, Equal &&equal, Free &&free, Eerr_ErrorReport **err) {
  const int32_t count = Count(list);
  for (int32_t i = 0; i < count; ++i)
    if (At<Record>(list, i) == record) return i;
  for (int32_t i = 0; i < count; ++i) {
    Record *&slot = At<Record>(list, i);
    if (!slot) {
      slot = record;
      return i;
    }
    if (unique == 1 && equal(slot, record)) {
      free(&record);
      return i;
    }
  }
  void *entry = record;
  return edlm_Add(list, &entry, err) >= 0 ? count : -1;
}

// Counts one use of the record in the slot off; the record goes (the slot stays, empty) when no
// use is left. An empty slot is left alone.
template <class Record, class Free> void Release(Edlm_List *list, int32_t number, Free &&free) {
  Record *&slot = At<Record>(list, number);
  if (!slot) return;
  if (slot->useCount > 0) --slot->useCount;
  if (slot->useCount <= 0) free(&slot);
}

// Puts record into the slot, freeing what was there; the record in the slot already stays.
template <class Record, class Free> void Replace(Edlm_List *list, int32_t number, Record *record, Free &&free) {
  Record *&slot = At<Record>(list, number);
  if (slot == record) return;
  free(&slot);
  slot = record;
}

// The number of the first record whose name (nameOf) is the text, byte for byte; -1 when none.
template <class Record, class NameOf> int32_t ByName(Edlm_List *list, const char *name, NameOf &&nameOf) {
  const int32_t count = Count(list);
  for (int32_t i = 0; i < count; ++i) {
    const Record *record = At<Record>(list, i);
    const char *text = record ? Text(nameOf(*record)) : nullptr;
    if (text && std::strcmp(text, name) == 0) return i;
  }
  return -1;
}

// Frees a list of references held by value with their contents.
inline void FreeNamed(Edlm_List *named) {
  if (!named) return;
  const int32_t count = Count(named);
  for (int32_t i = 0; i < count; ++i)
    eant_StyleFreeContents(static_cast<Eant_Style *>(edlm_GetAddr(named, i, nullptr)));
  edlm_FreeList(named);
}

// A new list of references held by value, {fileNodeName, name, number}, one for each record with
// a name; null without a report for an empty list. Reports name reporter: code 1 the list, 2 an
// entry.
template <class Record, class NameOf>
Edlm_List *Named(const char *reporter, Edlm_List *list, const char *fileNodeName, NameOf &&nameOf,
                 Eerr_ErrorReport **err) {
  const int32_t count = Count(list);
  if (count == 0) return nullptr;
  lower::CalleeReport inner;
  Edlm_List *named = edlm_InitList(sizeof(Eant_Style), 8, &inner);
  if (!named) {
    lower::ReportCallee(err, inner, reporter, 1, "edlm_InitList");
    return nullptr;
  }
  for (int32_t i = 0; i < count; ++i) {
    const Record *record = At<Record>(list, i);
    if (!record || !Text(nameOf(*record))) continue;
    Eant_Style entry{};
    entry.number = i;
    if (!eant_CharStrCreate(fileNodeName, &entry.fileNodeName, &inner) ||
        !eant_CharStrCopy(&nameOf(*record), &entry.name, &inner) || edlm_Add(named, &entry, &inner) < 0) {
      eant_StyleFreeContents(&entry);
      lower::ReportCallee(err, inner, reporter, 2, "edlm_Add");
      FreeNamed(named);
      return nullptr;
    }
  }
  return named;
}

} // namespace taviron::eant::slots

#endif
