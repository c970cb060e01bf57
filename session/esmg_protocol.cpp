// Protocol records: the layouts of the 63 types, assemble, copy, free, the queue of received
// records and the tokens that stand for callbacks and user data outside their process.
#include <unistd.h>

#include <array>
#include <cstdarg>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <unordered_map>

#include "emsc.h"
#include "esmg.h"
#include "esmg_protocol_internal.h"
#include "esmg_session_internal.h"
#include "guard.h"

namespace taviron::session {

namespace {

// Appends each spec at the next free index, so count ends as the number of fields and the order
// given is the order later walked. Since the tables are constexpr, a list longer than the fields
// array fails to build.
constexpr Layout Make(std::initializer_list<FieldSpec> fields) {
  Layout layout{};
  for (const FieldSpec &spec : fields) layout.fields[layout.count++] = spec;
  return layout;
}

using F = Field;

// One type: its packet fields and what esmg_AssembleProtocol takes, in the order it takes them
// (no arguments: the type is assembled with its code alone), and what assembling does beyond
// storing the arguments.
struct TypeRow {
  // The type code doubles as the index into kTypeTable.
  int32_t type;
  // Every word the record may hold, which is what copying and freeing walk. A word that assembling
  // fills must appear here too, or it is neither copied nor released.
  Layout fields;
  // What AssembleFields reads from the variable arguments, in that order. This order may differ
  // from the word order: a process start takes word 4 first, then the array for words 2 and 3.
  Layout arguments;
  // Runs only once all arguments have been stored successfully; null when there is nothing to add.
  void (*finish)(Esmg_Protocol *record) = nullptr;
};
// A type that takes as arguments exactly the words of its fields.
constexpr TypeRow Same(int32_t type, const Layout &fields) { return {type, fields, fields}; }

constexpr FieldSpec S(uint8_t word) { return {F::String, word}; }
constexpr FieldSpec I(uint8_t word) { return {F::Int, word}; }
constexpr FieldSpec T(uint8_t word) { return {F::Token, word}; }

constexpr Layout kStrings3 = Make({S(2), S(3), S(4)});
constexpr Layout kString = Make({S(2)});
// An array takes two words: the count in the named word and the strings in the one after. Here
// that is words 2 and 3, which is why kProcess continues at word 4.
constexpr Layout kArray = Make({{F::Array, 2}});
constexpr Layout kInt = Make({I(2)});
constexpr Layout kStringInt = Make({S(2), I(3)});
constexpr Layout kTokens = Make({T(2), T(3)});
// Preference block: class, category, name, value type, string value, number, callback, user
// data, not-found flag, last word of the preference record.
constexpr Layout kBlock = Make({S(2), S(3), S(4), I(5), S(6), {F::Double, 8}, T(10), T(11), I(12), I(13)});
// Process requests: arguments, kind, process id, error flag, callback, user data.
constexpr Layout kProcess = Make({{F::Array, 2}, I(4), I(5), I(6), T(7), T(8)});
constexpr Layout kProcessId = Make({I(5)});
constexpr Layout kStrings4 = Make({S(2), S(3), S(4), S(5)});

// The types that carry fields (the others carry none and take no arguments; the configuration
// request goes by its sub-request, EcfgLayout). Types without a name are carried for the session
// manager and other programs.
constexpr TypeRow kTypes[] = {
    Same(0, kStrings3),
    Same(1, kString),
    Same(2, Make({S(2), {F::Values, 3}})),
    Same(ESMG_PROTOCOL_COMMAND, kArray),
    Same(ESMG_PROTOCOL_ERROR_REPORT, Make({{F::Report, 2}})),
    Same(ESMG_PROTOCOL_LOG_LINE, Make({I(2), S(3)})),
    Same(7, kArray),
    Same(ESMG_PROTOCOL_SEQUENCE, Make({{F::Chain, 2}})),
    Same(9, Make({I(2), I(3), I(4)})),
    Same(ESMG_PROTOCOL_JOB_NAME, kString),
    Same(ESMG_PROTOCOL_JOB_STATE, kString),
    Same(ESMG_PROTOCOL_JOB_PROGRESS, kInt),
    // The data's byte count comes first and lands in the word before the data.
    {ESMG_PROTOCOL_VIEWER_COMMAND, Make({I(2), I(3), {F::Bytes, 4}}), Make({I(2), {F::Bytes, 4}})},
    Same(ESMG_PROTOCOL_APP_HANDLE, kStringInt),
    {ESMG_PROTOCOL_PREFERENCE_GET, kBlock, kStrings3},
    {ESMG_PROTOCOL_PREFERENCE_PUT, kBlock, Make({S(2), S(3), S(4), I(5), S(6), {F::Double, 8}, I(13)}),
     [](Esmg_Protocol *record) {
       // A last argument of 0 is replaced by 3; any other value is kept as passed.
       if (record->w[13].i == 0) record->w[13].i = 3;
     }},
    {ESMG_PROTOCOL_PREFERENCE_CALLBACK_ADD, kBlock, Make({S(2), S(3), S(4), T(10), T(11)})},
    {ESMG_PROTOCOL_PREFERENCE_CALLBACK_REMOVE, kBlock, kStrings3},
    {ESMG_PROTOCOL_PREFERENCE_CALLBACK_RUN, kBlock, {}},
    Same(23, kStrings3),
    Same(24, kArray),
    Same(25, kInt),
    {28, kInt, {}},
    Same(29, kArray),
    Same(31, kString),
    {ESMG_PROTOCOL_DEVICE_LIST, Make({S(2), {F::List, 3}, I(4)}), kString},
    {ESMG_PROTOCOL_CATEGORY_WRITE, Make({S(2), S(3), S(4), S(5), I(6)}), kStrings4},
    Same(ESMG_PROTOCOL_FILE_CHANGED, Make({S(2), I(3), I(4)})),
    {ESMG_PROTOCOL_PROCESS_START, kProcess, Make({I(4), {F::Array, 2}})},
    {ESMG_PROTOCOL_PROCESS_STOP, kProcess, kProcessId},
    {ESMG_PROTOCOL_PROCESS_RUNNING, kProcess, kProcessId},
    {ESMG_PROTOCOL_PROCESS_READY, kProcess, kProcessId},
    {ESMG_PROTOCOL_TERM_CALLBACK_ADD, kProcess, Make({I(5), T(7), T(8)})},
    {ESMG_PROTOCOL_TERM_CALLBACK_REMOVE, kProcess, kProcessId},
    Same(ESMG_PROTOCOL_SEQUENCE_RESULT, kInt),
    Same(ESMG_PROTOCOL_DLL_INVOKE, Make({S(2), S(3), S(4), S(5), I(6)})),
    Same(ESMG_PROTOCOL_PREVIOUS_PROCESS, kStringInt),
    Same(ESMG_PROTOCOL_PROCESS_NAME, kStringInt),
    Same(48, kString),
    Same(49, Make({S(2), S(3)})),
    Same(50, Make({S(2), S(3)})),
    Same(51, kArray),
    Same(ESMG_PROTOCOL_SESSION_LOG_CALLBACK_ADD, kTokens),
    Same(ESMG_PROTOCOL_SESSION_LOG_CALLBACK_RUN, kTokens),
    {ESMG_PROTOCOL_LOG_FILE_NAME, kString, {}},
    Same(57, kArray),
    Same(61, kInt),
    {62, kInt, {}},
};

// The row of every type code (an empty row for a type without fields).
constexpr std::array<TypeRow, ESMG_PROTOCOL_TYPE_COUNT> BuildTypes() {
  // Types without a row in kTypes keep empty layouts and a null finish. Their type member stays 0
  // as well, so it can't be used to tell which type a row belongs to.
  std::array<TypeRow, ESMG_PROTOCOL_TYPE_COUNT> table{};
  // The table is built at compile time, so a type code outside it stops the build. A type listed
  // twice does not: the later row replaces the earlier one.
  for (const TypeRow &row : kTypes) table[row.type] = row;
  return table;
}
constexpr std::array<TypeRow, ESMG_PROTOCOL_TYPE_COUNT> kTypeTable = BuildTypes();

// Null means there is no row to go by: either the code is out of range or it is the configuration
// request, whose layout depends on its sub-request. A valid type without fields still gets a row,
// an empty one.
const TypeRow *RowOf(int32_t type) {
  if (type < 0 || type >= ESMG_PROTOCOL_TYPE_COUNT || type == ESMG_PROTOCOL_ECFG) return nullptr;
  return &kTypeTable[type];
}

// Has static lifetime because TypeLayout and EcfgLayout return references to it.
const Layout kEmpty{};

// ---------------------------------------------------------------------------------------------
// Tokens

constexpr uintptr_t kForeignTag = 0xFEEDull << 48;

// Both maps hold the same pairs, one for each direction, and the mutex covers them together with
// the counter. Entries are not removed once both sides are in, so a pointer keeps its token for
// the rest of the process.
struct TokenTable {
  std::mutex mutex;
  std::unordered_map<const void *, int32_t> byPointer;
  std::unordered_map<int32_t, void *> byToken;
  // The last token tried; 0 means that no starting point has been chosen yet.
  uint32_t next = 0;
};

// The table is never destroyed, so code that runs during process exit can still look up tokens.
TokenTable &Tokens() {
  static TokenTable *table = new TokenTable; // lives as long as the process
  return *table;
}

// A stand-in for a token made by another process: an address that is never mapped, so the word
// cannot be mistaken for a pointer of this process, and that gives the token back.
void *ForeignStandIn(int32_t token) {
  // The tag fills the top 16 bits and the token the low 32, so token 5 becomes 0xFEED000000000005.
  // The cast to uint32_t keeps a negative token from sign-extending over the tag. Narrower
  // pointers have no room for both, so there a foreign token becomes null.
  if constexpr (sizeof(uintptr_t) >= 8)
    return reinterpret_cast<void *>(kForeignTag | static_cast<uint32_t>(token));
  else
    return nullptr;
}

bool IsForeignStandIn(const void *pointer) {
  // Everything above the low 32 bits must equal the tag, including the 16 zero bits between tag
  // and token.
  if constexpr (sizeof(uintptr_t) >= 8)
    return (reinterpret_cast<uintptr_t>(pointer) & ~uintptr_t{0xFFFFFFFFu}) == kForeignTag;
  else
    return false;
}

// ---------------------------------------------------------------------------------------------
// Queue

struct QueueNode {
  // Belongs to the queue from a successful append until TakeFromQueue hands it to its caller; the
  // node itself is freed there.
  Esmg_Protocol *record;
  QueueNode *next;
};

// Recursive: a wait's test runs while the queue is held and may use the queue itself.
std::recursive_mutex queueMutex;
// Head and tail are both null when the queue is empty and both set otherwise. They are changed
// only with queueMutex held.
QueueNode *queueHead = nullptr;
QueueNode *queueTail = nullptr;
// Counts the records taken from the queue, so that a walk sees a test that took one itself.
uint64_t queueTakes = 0;

// Freeing has no result through which to pass a failure on, so trouble is printed under the
// reporter's name and dropped. The inner report goes into the wrapping one, and only the wrapper
// is deleted here.
void DeleteList(Estr_StringList *list, const char *reporter) {
  if (!list) return;
  Eerr_ErrorReport *inner = nullptr;
  estr_StringListDelete(list, &inner);
  if (inner) {
    Eerr_ErrorReport *report =
        eerr_CreateErrorReport(reporter, 4886, 0, inner, "Trouble freeing stringlist");
    eerr_PrintErrorReport(report, 1, nullptr);
    eerr_DeleteErrorReportEx(&report);
  }
}

} // namespace

// An unknown type yields the empty layout, so copying or freeing such a record touches none of its
// words.
const Layout &TypeLayout(int32_t type) {
  const TypeRow *row = RowOf(type);
  return row ? row->fields : kEmpty;
}

// The same layout serves as fields and arguments. Optional takes two words like Array, the kind
// and then the cell, so in the last row the report after word 8 sits in word 10.
const Layout &EcfgLayout(int32_t sub) {
  // The fields of each sub-request, which are also its arguments in order.
  static constexpr Layout table[] = {
      Make({S(3), S(4), S(5), S(6), I(7), {F::List, 8}, {F::Report, 9}}), // ESMG_ECFG_QUERY
      Make({S(3), {F::Report, 4}}),                                       // ESMG_ECFG_GET_CLASS
      Make({S(3), {F::List, 4}, I(5), {F::Report, 6}}),                   // ESMG_ECFG_DATABASE_DIRECTORIES
      Make({S(3), {F::List, 4}, I(5), {F::Report, 6}}),                   // ESMG_ECFG_DATABASES
      Make({S(3), S(4), S(5), {F::Report, 6}}),                           // ESMG_ECFG_SET_DATABASE_LEVEL
      Make({S(3), I(4), I(5), S(6), S(7), {F::Optional, 8}, {F::Report, 10}}), // ESMG_ECFG_INSTALL_CHANGE
  };
  // The sub-request is the index, so a row must exist for each one up to the last. This checks the
  // number of rows, not their order.
  static_assert(std::size(table) == ESMG_ECFG_INSTALL_CHANGE + 1);
  if (sub < ESMG_ECFG_QUERY || sub > ESMG_ECFG_INSTALL_CHANGE) return kEmpty;
  return table[sub];
}

// Reads the arguments in layout order and stores owned copies of everything except numbers and
// tokens. After the first failed copy no further copies are made, though the remaining arguments
// are still read. On false the record is partly filled and the caller has to free it, as
// esmg_AssembleProtocolV does.
bool AssembleFields(const Layout &arguments, Esmg_Protocol *record, va_list ap) {
  va_list own;
  // Reading from a copy leaves the caller's list at the position it had.
  va_copy(own, ap);
  bool ok = true;
  Esmg_ProtocolWord *w = record->w;
  for (int f = 0; f < arguments.count; ++f) {
    const int n = arguments.fields[f].word;
    switch (arguments.fields[f].field) {
    case F::None: break;
    case F::Int: w[n].i = va_arg(own, int); break;
    case F::Double: w[n].d = va_arg(own, double); break;
    case F::Token: w[n].p = va_arg(own, void *); break;
    case F::String: {
      const char *text = va_arg(own, const char *);
      if (ok) ok = CopyString(text, &w[n].s);
      break;
    }
    case F::Array: {
      const int32_t count = va_arg(own, int);
      char *const *strings = va_arg(own, char *const *);
      if (ok) ok = CopyStringArray(count, strings, &w[n + 1].sa);
      // The count is stored only if an array was made, so a count of 3 with null strings is kept
      // as 0 and nobody later walks a missing array.
      w[n].i = w[n + 1].sa ? count : 0;
      break;
    }
    case F::List: {
      const auto *source = va_arg(own, const Estr_StringList *);
      if (ok) ok = CopyStringList(source, &w[n].sl);
      break;
    }
    case F::Values: {
      const auto *values = va_arg(own, const Esmg_ValueList *);
      if (ok) ok = CopyValueList(values, &w[n].values);
      break;
    }
    case F::Chain: {
      const auto *chain = va_arg(own, const Esmg_Sequence *);
      if (ok) ok = CopySequence(chain, &w[n].sequence);
      break;
    }
    case F::Report: {
      const auto *chain = va_arg(own, const Eerr_ErrorReport *);
      if (ok) ok = CopyReport(chain, &w[n].report);
      break;
    }
    case F::Bytes: { // the byte count, then the data
      const int32_t count = va_arg(own, int);
      const void *data = va_arg(own, const void *);
      // With a count of zero or less, or without data, both the data word and the count word
      // before it stay untouched.
      if (ok && count > 0 && data) {
        w[n].bytes = static_cast<unsigned char *>(emsc_HeapMalloc(static_cast<size_t>(count)));
        if (w[n].bytes)
          std::memcpy(w[n].bytes, data, static_cast<size_t>(count));
        else
          ok = false;
        w[n - 1].i = count;
      }
      break;
    }
    case F::Optional: {
      // The kind, then the value as ecfg_InstallChangeImmediate takes it (a double, or a list of
      // one string); the cell keeps the double or the list's string.
      w[n].i = va_arg(own, int);
      // Kind 0 points at a double, any other kind at a string list of which only the first string
      // is used. The local cell merely borrows that string; CopyCell makes the owned copy. A null
      // value or an empty list leaves source null, so the record keeps the kind but no cell.
      const void *value = va_arg(own, const void *);
      Esmg_ValueCell cell{};
      const Esmg_ValueCell *source = nullptr;
      if (value && w[n].i == 0) {
        cell.number = *static_cast<const double *>(value);
        source = &cell;
      } else if (value) {
        const auto *strings = static_cast<const Estr_StringList *>(value);
        if (strings->count >= 1 && strings->strings) {
          cell.string = strings->strings[0];
          source = &cell;
        }
      }
      if (ok) ok = CopyCell(w[n].i, source, &w[n + 1].cell);
      break;
    }
    }
  }
  va_end(own);
  return ok;
}

int32_t TokenOut(const void *pointer) {
  if (!pointer) return 0;
  if (IsForeignStandIn(pointer))
    return static_cast<int32_t>(reinterpret_cast<uintptr_t>(pointer) & 0xFFFFFFFFu);
  TokenTable &table = Tokens();
  std::lock_guard lock(table.mutex);
  if (auto found = table.byPointer.find(pointer); found != table.byPointer.end())
    return found->second;
  // Only bits 16 to 30 of the product are kept, leaving the low 16 bits for counting. Process id 1
  // starts at 0x1E370000, so its first token is 0x1E370001; process id 2 starts at 0x3C6E0000.
  if (table.next == 0) // tokens of different processes start apart
    table.next = (static_cast<uint32_t>(getpid()) * 2654435761u) & 0x7FFF0000u;
  int32_t token;
  // The mask keeps tokens within 31 bits, so after 0x7FFFFFFF the counter wraps to 0. That value
  // stands for null and is skipped, as are tokens still in the table, and the next candidate is 1.
  do {
    table.next = (table.next + 1) & 0x7FFFFFFFu;
    token = static_cast<int32_t>(table.next);
  } while (token == 0 || table.byToken.count(token));
  // Both sides or neither: a pointer whose token only its own side knew (the other could not be
  // added, out of memory) kept a token that maps back to nothing.
  const auto kept = table.byToken.emplace(token, const_cast<void *>(pointer)).first;
  try {
    table.byPointer.emplace(pointer, token);
  } catch (...) {
    table.byToken.erase(kept);
    throw;
  }
  return token;
}

void *TokenIn(int32_t token) {
  if (token == 0) return nullptr;
  if (void *pointer = esmg_PointerFromToken(token)) return pointer;
  return ForeignStandIn(token);
}

bool CopyString(const char *source, char **out) {
  *out = nullptr;
  // A null source is a successful copy whose result is null. False is left to mean that the
  // duplicate could not be made, and the other copy functions that accept null follow the same
  // rule.
  if (!source) return true;
  *out = estr_Duplicate(source);
  return *out != nullptr;
}

bool CopyStringArray(int32_t count, char *const *source, char ***out) {
  *out = nullptr;
  if (count <= 0 || !source) return true;
  // Allocates one slot more than count; the loop fills only the first count.
  auto **strings = static_cast<char **>(emsc_HeapMalloc((static_cast<size_t>(count) + 1) * sizeof(char *)));
  if (!strings) return false;
  for (int32_t i = 0; i < count; ++i) {
    if (!CopyString(source[i], &strings[i])) {
      // Exactly the i strings before the failing one have been copied: a failure at index 2 frees
      // strings 0 and 1, then the array.
      FreeStringArray(i, strings);
      return false;
    }
  }
  *out = strings;
  return true;
}

// The count must be the one the array was copied with, since it alone decides how many strings are
// released.
void FreeStringArray(int32_t count, char **strings) {
  if (!strings) return;
  for (int32_t i = 0; i < count; ++i) emsc_HeapFree(strings[i]);
  emsc_HeapFree(strings);
}

void FreeValueList(Esmg_ValueList *list) {
  if (!list) return;
  for (Esmg_ValueItem *item = list->items; item;) {
    // Read before the item is freed, as the link lives inside it.
    Esmg_ValueItem *next = item->next;
    // Only kind 2 owns a string; the other kinds keep a number in the same value.
    if (item->kind == 2) emsc_HeapFree(item->value.string);
    emsc_HeapFree(item);
    item = next;
  }
  emsc_HeapFree(list);
}

bool CopyValueList(const Esmg_ValueList *source, Esmg_ValueList **out) {
  *out = nullptr;
  if (!source) return true;
  auto *list = static_cast<Esmg_ValueList *>(emsc_HeapMalloc(sizeof(Esmg_ValueList)));
  if (!list) return false;
  list->first = source->first;
  // Taken over as given, not recounted from the items.
  list->count = source->count;
  // Points at the link to be filled next, first the list's own and then that of the newest item,
  // so the first item needs no special case and order is preserved.
  Esmg_ValueItem **tail = &list->items;
  for (const Esmg_ValueItem *item = source->items; item; item = item->next) {
    auto *copy = static_cast<Esmg_ValueItem *>(emsc_HeapMalloc(sizeof(Esmg_ValueItem)));
    if (!copy) {
      FreeValueList(list);
      return false;
    }
    *tail = copy;
    tail = &copy->next;
    // The item is already linked and its kind set before the string is copied, so if that copy
    // fails FreeValueList reaches this item as well and treats it by the right kind.
    copy->kind = item->kind;
    if (item->kind == 2) {
      if (!CopyString(item->value.string, &copy->value.string)) {
        FreeValueList(list);
        return false;
      }
    } else {
      copy->value.number = item->value.number;
    }
  }
  *out = list;
  return true;
}

// Each step gets its own label and argument strings, while callback and user data are copied as
// bare pointers and stay shared with the source. A null source gives a null chain and true.
bool CopySequence(const Esmg_Sequence *source, Esmg_Sequence **out) {
  *out = nullptr;
  Esmg_Sequence *head = nullptr;
  Esmg_Sequence **tail = &head;
  for (const Esmg_Sequence *step = source; step; step = step->next) {
    auto *copy = static_cast<Esmg_Sequence *>(emsc_HeapMalloc(sizeof(Esmg_Sequence)));
    if (!copy) {
      esmg_SequenceFree(head);
      return false;
    }
    *tail = copy;
    tail = &copy->next;
    copy->argc = step->argc;
    copy->callback = step->callback;
    copy->userData = step->userData;
    // The step is already in the chain, so one esmg_SequenceFree from the head also covers a step
    // whose label was copied but whose arguments were not.
    if (!CopyString(step->label, &copy->label) ||
        !CopyStringArray(step->argc, step->argv, &copy->argv)) {
      esmg_SequenceFree(head);
      return false;
    }
  }
  *out = head;
  return true;
}

bool CopyStringList(const Estr_StringList *source, Estr_StringList **out) {
  *out = nullptr;
  if (!source) return true;
  Eerr_ErrorReport *inner = nullptr;
  *out = estr_StringListCopy(source, nullptr, &inner);
  // A report counts as failure even if a list came back, so that list is deleted and the result is
  // null.
  if (inner) {
    eerr_DeleteErrorReportEx(&inner);
    estr_StringListDelete(*out, nullptr);
    *out = nullptr;
  }
  return *out != nullptr;
}

bool CopyReport(const Eerr_ErrorReport *source, Eerr_ErrorReport **out) {
  // Reports live outside the counted heap; a duplicate that runs out of memory gives the
  // layer's own out-of-memory report.
  *out = eerr_ErrorReportDuplicate(source);
  return true;
}

// Kind 0 stores the number, any other kind an owned string. The cell does not record which, so the
// kind has to be kept beside it and passed to FreeCell unchanged.
bool CopyCell(int32_t kind, const Esmg_ValueCell *source, Esmg_ValueCell **out) {
  *out = nullptr;
  if (!source) return true;
  auto *cell = static_cast<Esmg_ValueCell *>(emsc_HeapMalloc(sizeof(Esmg_ValueCell)));
  if (!cell) return false;
  if (kind != 0) {
    if (!CopyString(source->string, &cell->string)) {
      emsc_HeapFree(cell);
      return false;
    }
  } else {
    cell->number = source->number;
  }
  *out = cell;
  return true;
}

void FreeCell(int32_t kind, Esmg_ValueCell *cell) {
  if (!cell) return;
  if (kind != 0) emsc_HeapFree(cell->string);
  emsc_HeapFree(cell);
}

// Returns at the first failed copy and leaves the destination partly filled; esmg_CopyProtocol
// then frees it by the same layout.
bool CopyFields(const Layout &layout, Esmg_Protocol *destination, const Esmg_Protocol *source) {
  for (int f = 0; f < layout.count; ++f) {
    const int n = layout.fields[f].word;
    Esmg_ProtocolWord &to = destination->w[n];
    const Esmg_ProtocolWord &from = source->w[n];
    switch (layout.fields[f].field) {
    case F::None: break;
    case F::Int: to.i = from.i; break;
    case F::Double: to.d = from.d; break;
    case F::Token: to.p = from.p; break;
    case F::String:
      if (!CopyString(from.s, &to.s)) return false;
      break;
    case F::Array:
      to.i = from.i;
      if (!CopyStringArray(from.i, source->w[n + 1].sa, &destination->w[n + 1].sa)) return false;
      // A positive count whose strings are null must not survive in the copy.
      if (!destination->w[n + 1].sa) to.i = 0;
      break;
    case F::List:
      if (!CopyStringList(from.sl, &to.sl)) return false;
      break;
    case F::Values:
      if (!CopyValueList(from.values, &to.values)) return false;
      break;
    case F::Chain:
      if (!CopySequence(from.sequence, &to.sequence)) return false;
      break;
    case F::Report:
      if (!CopyReport(from.report, &to.report)) return false;
      break;
    case F::Bytes: {
      // The count word is an Int field of its own, listed before the data, and has therefore been
      // copied already. Only the case without data corrects it, to 0; if the layout listed the
      // count after the data, that correction would be overwritten.
      const int32_t count = source->w[n - 1].i;
      if (count > 0 && from.bytes) {
        to.bytes = static_cast<unsigned char *>(emsc_HeapMalloc(static_cast<size_t>(count)));
        if (!to.bytes) return false;
        std::memcpy(to.bytes, from.bytes, static_cast<size_t>(count));
      } else {
        destination->w[n - 1].i = 0;
      }
      break;
    }
    case F::Optional:
      to.i = from.i;
      if (!CopyCell(from.i, source->w[n + 1].cell, &destination->w[n + 1].cell)) return false;
      break;
    }
  }
  return true;
}

// Releases what the fields own but not the record itself. Freed words are reset, so they no longer
// lead to released memory.
void FreeFields(const Layout &layout, Esmg_Protocol *record, const char *reporter) {
  for (int f = 0; f < layout.count; ++f) {
    const int n = layout.fields[f].word;
    Esmg_ProtocolWord &word = record->w[n];
    switch (layout.fields[f].field) {
    case F::None:
    case F::Int:
    case F::Double:
    case F::Token: break;
    case F::String: emsc_HeapFree(word.s); word.s = nullptr; break;
    case F::Array:
      // The count is needed to free the strings, so it is cleared only afterwards.
      FreeStringArray(word.i, record->w[n + 1].sa);
      record->w[n + 1].sa = nullptr;
      word.i = 0;
      break;
    case F::List: DeleteList(word.sl, reporter); word.sl = nullptr; break;
    case F::Values: FreeValueList(word.values); word.values = nullptr; break;
    case F::Chain: esmg_SequenceFree(word.sequence); word.sequence = nullptr; break;
    case F::Report: eerr_DeleteErrorReportEx(&word.report); break;
    case F::Bytes: emsc_HeapFree(word.bytes); word.bytes = nullptr; break;
    case F::Optional:
      FreeCell(word.i, record->w[n + 1].cell);
      record->w[n + 1].cell = nullptr;
      break;
    }
  }
}

// On false nothing was queued and the record still belongs to the caller.
bool AppendToQueue(Esmg_Protocol *record) {
  if (!record) return false;
  auto *node = static_cast<QueueNode *>(emsc_HeapMalloc(sizeof(QueueNode)));
  if (!node) return false;
  node->record = record;
  std::lock_guard lock(queueMutex);
  // An empty queue has no tail, so the new node becomes the head as well; otherwise it goes behind
  // the last one, which keeps records in order of arrival.
  if (queueTail)
    queueTail->next = node;
  else
    queueHead = node;
  queueTail = node;
  return true;
}

// Unlinks the oldest record that has the wanted type and passes the test, and hands it to the
// caller; null if there is none. It does not wait. The test runs with the queue locked, so other
// threads can't add or take records until it returns.
Esmg_Protocol *TakeFromQueue(int32_t type, Esmg_ProtocolTest test, void *userData) {
  QueueNode *found = nullptr;
  {
    std::lock_guard lock(queueMutex);
    for (bool again = true; again;) {
      again = false;
      QueueNode *previous = nullptr;
      for (QueueNode *node = queueHead; node; previous = node, node = node->next) {
        if (type != ESMG_PROTOCOL_ANY && node->record->type != type) continue;
        if (test) {
          // If the test for the third node takes the second one, previous would point at a freed
          // node. The changed counter reveals this, the test's answer is discarded, and records
          // refused earlier are offered to the test again from the head.
          const uint64_t takes = queueTakes;
          const bool accepted = test(node->record, userData) != 0;
          // The test took a record itself: the nodes walked may be gone, the walk starts over.
          if (queueTakes != takes) {
            again = true;
            break;
          }
          if (!accepted) continue;
        }
        (previous ? previous->next : queueHead) = node->next;
        // Taking the last node moves the tail back one; if it was the only node, previous is null
        // and the tail becomes null along with the head.
        if (queueTail == node) queueTail = previous;
        // Also tells a walk further up the call stack, whose test led here, that it has to start
        // over.
        ++queueTakes;
        found = node;
        break;
      }
    }
  }
  // The node is already unlinked, so it can be freed without holding the lock.
  if (!found) return nullptr;
  Esmg_Protocol *record = found->record;
  emsc_HeapFree(found);
  return record;
}

} // namespace taviron::session

namespace ts = taviron::session;

extern "C" {

Esmg_Protocol *esmg_AssembleProtocolV(int32_t type, va_list ap) try {
  // The code relies on this memory being zeroed: a failed assembly frees by the full layout,
  // including words that were never stored, and these have to read as null.
  auto *record = static_cast<Esmg_Protocol *>(emsc_HeapMalloc(sizeof(Esmg_Protocol)));
  if (!record) return nullptr;
  // Set before anything can fail, because esmg_FreeProtocol chooses how to free by the type.
  record->type = type;
  bool ok = true;
  if (type == ESMG_PROTOCOL_ECFG) {
    ok = ts::EcfgAssemble(record, ap);
  } else if (const ts::TypeRow *row = ts::RowOf(type)) {
    // A code outside the table matches neither branch and still gives a record, one that carries
    // its type alone.
    ok = ts::AssembleFields(row->arguments, record, ap);
    if (ok && row->finish) row->finish(record);
  }
  if (!ok) {
    esmg_FreeProtocol(record);
    return nullptr;
  }
  return record;
} TAVIRON_GUARD_QUIET(nullptr)

Esmg_Protocol *esmg_AssembleProtocol(int32_t type, ...) try {
  va_list ap;
  va_start(ap, type);
  // The arguments must match the type's argument layout in number, order and C type, since nothing
  // here can check them. A string is one pointer, while an array or a block of bytes is an int
  // count followed by a pointer.
  Esmg_Protocol *record = esmg_AssembleProtocolV(type, ap);
  va_end(ap);
  return record;
} TAVIRON_GUARD_QUIET(nullptr)

Esmg_Protocol *esmg_CopyProtocol(const Esmg_Protocol *record) try {
  if (!record) return nullptr;
  auto *copy = static_cast<Esmg_Protocol *>(emsc_HeapMalloc(sizeof(Esmg_Protocol)));
  if (!copy) return nullptr;
  // As in assembling, the type comes first so that a half-made copy can be freed correctly.
  copy->type = record->type;
  copy->reserved = record->reserved;
  const bool ok = record->type == ESMG_PROTOCOL_ECFG
                      ? esmg_EcfgProtocolDuplicate(copy, record) != 0
                      : ts::CopyFields(ts::TypeLayout(record->type), copy, record);
  if (!ok) {
    esmg_FreeProtocol(copy);
    return nullptr;
  }
  return copy;
} TAVIRON_GUARD_QUIET(nullptr)

void esmg_FreeProtocol(Esmg_Protocol *record) try {
  if (!record) return;
  // Configuration requests are freed by their own function because TypeLayout has only an empty
  // layout for them.
  if (record->type == ESMG_PROTOCOL_ECFG)
    esmg_EcfgFreeProtocol(record);
  else
    ts::FreeFields(ts::TypeLayout(record->type), record, "esmg_FreeProtocol");
  emsc_HeapFree(record);
} TAVIRON_GUARD_QUIET_VOID

int32_t esmg_PutProtocolInQ(Esmg_Protocol *record) try {
  // On 0 the caller keeps the record; on success the queue owns it, and another thread may take
  // and free it before this call returns. QueueGained runs after AppendToQueue has released its
  // lock.
  if (!ts::AppendToQueue(record)) return 0;
  ts::QueueGained();
  return 1;
} TAVIRON_GUARD_QUIET(0)

Esmg_Protocol *esmg_GetProtocolFromQ(int32_t type) try {
  // Without a test, the first record of the type is taken, or the head of the queue for
  // ESMG_PROTOCOL_ANY. The caller then has to free it.
  return ts::TakeFromQueue(type, nullptr, nullptr);
} TAVIRON_GUARD_QUIET(nullptr)

int32_t esmg_IsProtocolQueue(void) try {
  // The answer holds only while the lock does, so a record seen here may be gone by the time the
  // caller asks for it.
  std::lock_guard lock(ts::queueMutex);
  return ts::queueHead != nullptr;
} TAVIRON_GUARD_QUIET(0)

int32_t esmg_TokenFromPointer(const void *pointer) try { return ts::TokenOut(pointer); } TAVIRON_GUARD_QUIET(0)

void *esmg_PointerFromToken(int32_t token) try {
  if (token == 0) return nullptr;
  ts::TokenTable &table = ts::Tokens();
  std::lock_guard lock(table.mutex);
  auto found = table.byToken.find(token);
  return found == table.byToken.end() ? nullptr : found->second;
} TAVIRON_GUARD_QUIET(nullptr)

} // extern "C"
