// Identifier tables and symbol tables.
//
// The chains of an identifier table keep the identifiers in order of addition, as callers see
// them; beside them the table keeps an index of its own, a hash of the lower-case texts and the
// last identifier of every chain, so that finding and interning do not walk chains that grow to
// thousands of identifiers (all names of 64 letters and more share 26 chains).
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "internal.h"
#include "efio.h"
#include "emsc.h"
#include "esym.h"

namespace lower = taviron::lower;

namespace {

Esym_IdTable *processTable = nullptr;

struct Index {
  std::unordered_map<std::string_view, Esym_Identifier *> byText; // keys are the identifiers' texts
  std::unordered_set<const Esym_Identifier *> interned;            // every identifier on a chain
  Esym_Identifier *tails[ESYM_LENGTH_BUCKETS][ESYM_INITIALS] = {};
  std::string lowered; // the name being looked up, in lower case
};
Index &IndexOf(Esym_IdTable *table) { return *static_cast<Index *>(table->index); }

constexpr char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The chain index of a name's initial, or -1 when it is not a letter.
int32_t Initial(const char *name) {
  if (!name) return -1;
  const char c = Lower(name[0]);
  return c >= 'a' && c <= 'z' ? c - 'a' : -1;
}

int32_t Bucket(size_t length) {
  return length >= ESYM_LENGTH_BUCKETS - 1 ? ESYM_LENGTH_BUCKETS - 1 : static_cast<int32_t>(length);
}

Esym_Identifier *Find(const char *name) {
  if (!processTable || Initial(name) < 0) return nullptr;
  Index &index = IndexOf(processTable);
  index.lowered.assign(name);
  for (char &c : index.lowered) c = Lower(c);
  const auto found = index.byText.find(index.lowered);
  return found == index.byText.end() ? nullptr : found->second;
}

void Release(Esym_Identifier *identifier) {
  if (!identifier || --identifier->refCount > 0) return;
  emsc_HeapFree(identifier->text);
  emsc_HeapFree(identifier);
}

} // namespace

extern "C" {

void esym_InitIdTable(void) try {
  if (!processTable) processTable = esym_NewIdTable();
} TAVIRON_GUARD_QUIET_VOID

void esym_RemoveIdTable(void) try {
  esym_FreeIdTable(processTable);
  processTable = nullptr;
} TAVIRON_GUARD_QUIET_VOID

Esym_IdTable *esym_NewIdTable(void) try {
  auto *table = static_cast<Esym_IdTable *>(emsc_HeapMalloc(sizeof(Esym_IdTable)));
  if (!table) return nullptr;
  try {
    table->index = lower::HeapNew<Index>();
  } catch (const std::bad_alloc &) {
  }
  if (!table->index) {
    esym_FreeIdTable(table);
    return nullptr;
  }
  for (auto &bucket : table->buckets) {
    bucket = static_cast<Esym_Identifier **>(emsc_HeapMalloc(ESYM_INITIALS * sizeof(Esym_Identifier *)));
    if (!bucket) {
      esym_FreeIdTable(table);
      return nullptr;
    }
  }
  return table;
} TAVIRON_GUARD_QUIET(nullptr)

int32_t esym_FreeIdTable(Esym_IdTable *table) try {
  if (!table) return 0;
  for (auto *bucket : table->buckets) {
    if (!bucket) continue;
    for (int32_t i = 0; i < ESYM_INITIALS; ++i) {
      for (Esym_Identifier *at = bucket[i]; at;) {
        Esym_Identifier *next = at->next;
        at->next = nullptr;
        Release(at);
        at = next;
      }
    }
    emsc_HeapFree(bucket);
  }
  lower::HeapDelete(static_cast<Index *>(table->index));
  emsc_HeapFree(table);
  return 1;
} TAVIRON_GUARD_QUIET(0)

Esym_Identifier *esym_FindIdentifier(const char *name) try {
  return Find(name);
} TAVIRON_GUARD_QUIET(nullptr)

Esym_Identifier *esym_NewIdentifier(const char *name) try {
  if (!name) return nullptr;
  const size_t length = std::strlen(name);
  if (length > INT32_MAX - 1) return nullptr;
  auto *identifier = static_cast<Esym_Identifier *>(emsc_HeapMalloc(sizeof(Esym_Identifier)));
  if (!identifier) return nullptr;
  identifier->text = lower::HeapCopy(name, length);
  if (!identifier->text) {
    emsc_HeapFree(identifier);
    return nullptr;
  }
  for (size_t i = 0; i < length; ++i) identifier->text[i] = Lower(identifier->text[i]);
  identifier->refCount = 1;
  identifier->length = static_cast<int32_t>(length);
  return identifier;
} TAVIRON_GUARD_QUIET(nullptr)

Esym_Identifier *esym_AddIdentifier(Esym_Identifier *identifier) try {
  if (!identifier || !processTable) return nullptr;
  const int32_t initial = Initial(identifier->text);
  if (initial < 0) return nullptr;
  Index &index = IndexOf(processTable);
  // An identifier already on a chain stays where it is: linking it again would cut the chain
  // behind it (or close it on itself when it is the last).
  if (!index.interned.insert(identifier).second) return identifier;
  // A second identifier of a text goes on its chain; lookups keep finding the first.
  try {
    index.byText.try_emplace(std::string_view(identifier->text, static_cast<size_t>(identifier->length)),
                             identifier);
  } catch (...) {
    index.interned.erase(identifier);
    throw;
  }
  const int32_t bucket = Bucket(static_cast<size_t>(identifier->length));
  Esym_Identifier *&tail = index.tails[bucket][initial];
  identifier->next = nullptr;
  (tail ? tail->next : processTable->buckets[bucket][initial]) = identifier;
  tail = identifier;
  return identifier;
} TAVIRON_GUARD_QUIET(nullptr)

Esym_Identifier *esym_GetIdentifier(const char *name) try {
  if (!processTable || Initial(name) < 0) return nullptr;
  if (Esym_Identifier *found = Find(name)) return found;
  Esym_Identifier *made = esym_NewIdentifier(name);
  if (made && !esym_AddIdentifier(made)) {
    Release(made);
    return nullptr;
  }
  return made;
} TAVIRON_GUARD_QUIET(nullptr)

void esym_FreeIdentifier(Esym_Identifier *identifier) try {
  Release(identifier);
} TAVIRON_GUARD_QUIET_VOID

Esym_SymbolTable *esym_NewSymbolTable(Esym_SymbolTable *enclosing) try {
  auto *table = static_cast<Esym_SymbolTable *>(emsc_HeapMalloc(sizeof(Esym_SymbolTable)));
  if (!table) return nullptr;
  table->refCount = 1;
  table->enclosing = enclosing;
  return table;
} TAVIRON_GUARD_QUIET(nullptr)

void esym_FreeSymbolTable(Esym_SymbolTable *table) try {
  if (!table || table->refCount > 1) return;
  for (Esym_Symbol *at = table->symbols; at;) {
    Esym_Symbol *next = at->next;
    esym_FreeSymbol(at);
    at = next;
  }
  emsc_HeapFree(table);
} TAVIRON_GUARD_QUIET_VOID

Esym_SymbolTable *esym_SymbolTableDup(const Esym_SymbolTable *table) try {
  if (!table) return nullptr;
  Esym_SymbolTable *copy = esym_NewSymbolTable(table->enclosing);
  if (!copy) return nullptr;
  Esym_Symbol **link = &copy->symbols;
  for (const Esym_Symbol *at = table->symbols; at; at = at->next) {
    *link = esym_NewSymbol(at->identifier, 0, at->tag);
    if (!*link) {
      esym_FreeSymbolTable(copy);
      return nullptr;
    }
    link = &(*link)->next;
  }
  return copy;
} TAVIRON_GUARD_QUIET(nullptr)

Esym_Symbol *esym_NewSymbol(Esym_Identifier *identifier, int32_t value, int32_t tag) try {
  auto *symbol = static_cast<Esym_Symbol *>(emsc_HeapMalloc(sizeof(Esym_Symbol)));
  if (!symbol) return nullptr;
  symbol->refCount = 1;
  symbol->identifier = identifier;
  if (identifier) ++identifier->refCount;
  symbol->tag = tag;
  symbol->value = value;
  return symbol;
} TAVIRON_GUARD_QUIET(nullptr)

void esym_FreeSymbol(Esym_Symbol *symbol) try {
  if (!symbol || --symbol->refCount > 0) return;
  Release(symbol->identifier);
  emsc_HeapFree(symbol);
} TAVIRON_GUARD_QUIET_VOID

Esym_Symbol *esym_AddSymbol(Esym_SymbolTable *table, Esym_Symbol *symbol) try {
  if (!table || !symbol) return symbol;
  // A symbol already in the table stays where it is: appending it again would cut the list behind
  // it (or close the list on itself when it is the last).
  Esym_Symbol **link = &table->symbols;
  for (; *link; link = &(*link)->next)
    if (*link == symbol) return symbol;
  symbol->next = nullptr;
  *link = symbol;
  return symbol;
} TAVIRON_GUARD_QUIET(nullptr)

Esym_Symbol *esym_RemoveSymbolFromTable(Esym_SymbolTable *table, const Esym_Identifier *identifier) try {
  if (!table) return nullptr;
  for (Esym_Symbol **link = &table->symbols; *link; link = &(*link)->next) {
    if ((*link)->identifier != identifier) continue;
    Esym_Symbol *found = *link;
    *link = found->next;
    found->next = nullptr;
    return found;
  }
  return nullptr;
} TAVIRON_GUARD_QUIET(nullptr)

Esym_Symbol *esym_FindSymbol(const Esym_SymbolTable *table, const Esym_Identifier *identifier) try {
  if (!table) return nullptr;
  for (Esym_Symbol *at = table->symbols; at; at = at->next)
    if (at->identifier == identifier) return at;
  return nullptr;
} TAVIRON_GUARD_QUIET(nullptr)

Esym_Symbol *esym_FindSymbolUpstream(const Esym_SymbolTable *table, const Esym_Identifier *identifier) try {
  for (; table; table = table->enclosing)
    if (Esym_Symbol *found = esym_FindSymbol(table, identifier)) return found;
  return nullptr;
} TAVIRON_GUARD_QUIET(nullptr)

Esym_Symbol *esym_GetEmptySymbol(Esym_SymbolTable *table, const char *name, int32_t value, int32_t tag) try {
  Esym_Identifier *identifier = esym_GetIdentifier(name);
  if (!identifier) return nullptr;
  if (Esym_Symbol *found = esym_FindSymbol(table, identifier)) {
    if (found->value == 0)
      found->value = value;
    else if (std::strcmp(identifier->text, "null") != 0)
      efio_Printf("Redefining existing symbol %s!\n", name);
    return found;
  }
  return esym_AddSymbol(table, esym_NewSymbol(identifier, value, tag));
} TAVIRON_GUARD_QUIET(nullptr)

} // extern "C"
