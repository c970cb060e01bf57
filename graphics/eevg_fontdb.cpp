// The font data base (".fdb" files on the font search path), its sorted indexes, and the font
// family lists built from it.
#include <mutex>
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "eevg.h"
#include "eevg_internal.h"
#include "efio.h"
#include "elex.h"
#include "emsc.h"
#include "estr.h"
#include "internal.h"

namespace lower = taviron::lower;

// The parse data of the grammar "eevg_FDB": the entries of one file, and the field texts that
// no entry has taken over yet (they are freed with the parse data when a parse stops early).
struct Eevg_FDBParseLocalData {
  // Entries hang in file order from head to tail, so appending needs no walk. Every record in this
  // list owns its six texts.
  Eevg_FontDataBaseRecord *head;
  Eevg_FontDataBaseRecord *tail;
  int32_t count;
  // Number of slots of loose in use. Each finished entry lowers it by six, so it is back at zero
  // between complete entries.
  int32_t looseCount;
  char *loose[8];
  Eevg_FDBParseLocalData *result; // where the entries are handed when the parse data is freed
};

namespace {

// Shared by the grammar's actions and the parse function, so errors found inside a rule are
// reported under the public function's name.
constexpr const char *kParseReporter = "eevg_FontDataBaseParse";

// Releases one record with the six texts it owns. It does not follow next, so a caller that walks
// a list must read the link beforehand.
void FreeRecord(Eevg_FontDataBaseRecord *record) {
  emsc_HeapFree(record->fontName);
  emsc_HeapFree(record->fontFileName);
  emsc_HeapFree(record->psFileName);
  emsc_HeapFree(record->zavFont);
  emsc_HeapFree(record->chooserString);
  emsc_HeapFree(record->fontServerName);
  emsc_HeapFree(record);
}

// Frees a whole list. A null head is an empty list, which lets error paths call this without
// checking whether anything was read.
void FreeRecords(Eevg_FontDataBaseRecord *head) {
  while (head) {
    Eevg_FontDataBaseRecord *next = head->next;
    FreeRecord(head);
    head = next;
  }
}

// Sets up the state for one parse. Only result is assigned here, while the actions read head, tail
// and the counts straight away, so this depends on emsc_HeapMalloc returning zeroed memory.
void *LocalDataCreate(void *initialValue, Eerr_ErrorReport **err) {
  auto *data = static_cast<Eevg_FDBParseLocalData *>(emsc_HeapMalloc(sizeof(Eevg_FDBParseLocalData)));
  if (!data) {
    lower::Report(err, "eevg_FDBParseLocalDataCreate", 1, "Error allocating Eevg_FDBParseLocalData");
    return nullptr;
  }
  // The initial value is the caller's own struct on its stack. It has to outlive the parse,
  // because LocalDataFree writes the entries into it at the end.
  data->result = static_cast<Eevg_FDBParseLocalData *>(initialValue);
  return data;
}

// Hands the entries to the result holder and frees the field texts no entry took.
void LocalDataFree(void *localData) {
  auto *data = static_cast<Eevg_FDBParseLocalData *>(localData);
  for (int32_t i = 0; i < data->looseCount; ++i) emsc_HeapFree(data->loose[i]);
  // Ownership of the entries moves to the holder, also when the parse stopped halfway. Without a
  // holder nobody else can reach them, so they are freed here.
  if (data->result) {
    data->result->head = data->head;
    data->result->tail = data->tail;
    data->result->count = data->count;
  } else {
    FreeRecords(data->head);
  }
  emsc_HeapFree(data);
}

// The grammar's rules, numbered from 1 as the actions see them.
const char *const kRules[] = {
    "file: error",                                                                      // 1
    "file: header entries",                                                             // 2
    "header: VERSION INTEGER",                                                          // 3
    "entries: entry",                                                                   // 4
    "entries: entries entry",                                                           // 5
    "entry: fontName fontFileName psFileName zavFont direction chooserString fontServerName", // 6
    "fontName: STRING",                                                                 // 7
    "fontName: NAME",                                                                   // 8
    "fontFileName: STRING",                                                             // 9
    "fontFileName: NAME",                                                               // 10
    "psFileName: STRING",                                                               // 11
    "psFileName: NAME",                                                                 // 12
    "zavFont: STRING",                                                                  // 13
    "zavFont: NAME",                                                                    // 14
    "direction: LEFT_TO_RIGHT",                                                         // 15
    "direction: RIGHT_TO_LEFT",                                                         // 16
    "chooserString: STRING",                                                            // 17
    "chooserString: NAME",                                                              // 18
    "fontServerName: STRING",                                                           // 19
    "fontServerName: NAME",                                                             // 20
};

const Elex_Keyword kKeywords[] = {
    {"version", "VERSION"},
    {"left_to_right", "LEFT_TO_RIGHT"},
    {"right_to_left", "RIGHT_TO_LEFT"},
};

// Runs when a rule has been recognised. top[0] is the rule's last symbol and negative offsets
// reach the earlier ones. Texts gather in data->loose and rule 6 turns them into a record, so
// memory always has one owner: the loose array or a record.
int32_t Action(const Elex_Grammar *, void *localData, int32_t rule, Elex_Value *top,
               Elex_Value *value, void **, Eerr_ErrorReport **err) {
  auto *data = static_cast<Eevg_FDBParseLocalData *>(localData);
  // The case numbers are positions in kRules, counted from 1. Adding or moving a rule there means
  // renumbering the cases here, including the ranges in the default branch.
  switch (rule) {
  case 1: value->pointer = nullptr; return ELEX_CONTINUE;
  case 2: value->pointer = data->head; return ELEX_CONTINUE;
  case 3:
    // Version 3 and anything above it is accepted; 2 stops the parse before any entry is read,
    // since the header comes first in the file rule.
    if (top[0].number < 3) {
      lower::Report(err, kParseReporter, 1, "Invalid version of Font Data Base file");
      return ELEX_FAIL;
    }
    return ELEX_CONTINUE;
  case 6: {
    // The six texts of this entry are the last six loose ones, in field order.
    if (data->looseCount < 6) {
      lower::Report(err, kParseReporter, 4, "Font Data Base entry without its fields");
      return ELEX_FAIL;
    }
    // Points at the first text of this entry. With looseCount 6 that is slot 0, and fields[0] to
    // fields[5] are the font name through the font server name. The direction keyword is not among
    // them, as it carries no text.
    char **fields = data->loose + data->looseCount - 6;
    // The record's next is never set here, so the end of the list depends on emsc_HeapMalloc
    // returning zeroed memory. On failure the texts are still loose and LocalDataFree releases
    // them.
    auto *record = static_cast<Eevg_FontDataBaseRecord *>(emsc_HeapMalloc(sizeof(Eevg_FontDataBaseRecord)));
    if (!record) {
      lower::Report(err, kParseReporter, 3, "Error allocating Eevg_FontDataBaseRecord");
      return ELEX_FAIL;
    }
    record->fontName = fields[0];
    record->fontFileName = fields[1];
    record->psFileName = fields[2];
    record->zavFont = fields[3];
    // The rule has seven symbols and top[0] is the last, fontServerName. Two before it is
    // direction, whose value was set by rule 15 or 16.
    record->insertDir = top[-2].integer;
    record->chooserString = fields[4];
    record->fontServerName = fields[5];
    // The record owns the six texts from here on. Without this step LocalDataFree would free them
    // a second time.
    data->looseCount -= 6;
    if (data->tail)
      data->tail->next = record;
    else
      data->head = record;
    data->tail = record;
    ++data->count;
    value->pointer = record;
    return ELEX_CONTINUE;
  }
  // Left to right is stored as 0 and right to left as 1; rule 6 copies the value into insertDir.
  case 15: value->integer = 0; return ELEX_CONTINUE;
  case 16: value->integer = 1; return ELEX_CONTINUE;
  default:
    // These two ranges are the field rules. Rules 4 and 5 also land in this default branch but
    // have nothing to do, since rule 6 has already linked the entry.
    if ((rule >= 7 && rule <= 14) || (rule >= 17 && rule <= 20)) {
      // A field text: kept loose until its entry takes it.
      if (data->looseCount == static_cast<int32_t>(std::size(data->loose))) {
        // With all eight slots taken the text cannot be handed to LocalDataFree, so it has to be
        // released here before the parse fails.
        emsc_HeapFree(top[0].string);
        lower::Report(err, kParseReporter, 4, "Font Data Base entry without its fields");
        return ELEX_FAIL;
      }
      data->loose[data->looseCount++] = top[0].string;
    }
    return ELEX_CONTINUE;
  }
}

const Elex_Grammar kGrammar = {
    "eevg_FDB", kRules, static_cast<int32_t>(std::size(kRules)), kKeywords,
    static_cast<int32_t>(std::size(kKeywords)), Action, LocalDataCreate, LocalDataFree, 0, 0,
};

// The process-wide data base and its indexes, built on first use under the lock (the indexes
// build the data base, hence a recursive lock); once built they never change.
std::recursive_mutex &DataBaseMutex() {
  // Being local to the function, the mutex is constructed on the first call, so it is ready even
  // for code that runs during static initialisation.
  static std::recursive_mutex mutex;
  return mutex;
}
// Head of the shared list, in the order in which the files and their entries were read. Null means
// not built yet, and the next call then tries to build it.
Eevg_FontDataBaseRecord *dataBase = nullptr;
// Also the length of both index arrays. It is set together with dataBase, so it is only meaningful
// once the data base has been built.
int32_t dataBaseCount = 0;
Eevg_FontDataBaseRecord **byFontName = nullptr;
Eevg_FontDataBaseRecord **byFontFileName = nullptr;

using NameOf = char *Eevg_FontDataBaseRecord::*;

// Builds one sorted array of pointers to the shared records, or returns the one already there. The
// index is passed by reference and the field as a member pointer, so the same code serves both
// orders.
Eevg_FontDataBaseRecord **BuildIndex(Eevg_FontDataBaseRecord **&index, NameOf name,
                                     const char *reporter, Eerr_ErrorReport **err) {
  std::lock_guard<std::recursive_mutex> lock(DataBaseMutex());
  // Checked under the lock, so a thread that waited while another one built the index finds the
  // finished array and does not build a second.
  if (index) return index;
  Eerr_ErrorReport *inner = nullptr;
  Eevg_FontDataBaseRecord *head = eevg_FontDataBaseCreate(&inner);
  if (!head) {
    lower::ReportCallee(err, inner, reporter, 1, "eevg_FontDataBaseCreate");
    return nullptr;
  }
  // Holds pointers only; the records stay in the linked list and both indexes refer to the same
  // ones.
  auto *array = static_cast<Eevg_FontDataBaseRecord **>(
      emsc_HeapMalloc(static_cast<std::size_t>(dataBaseCount) * sizeof(Eevg_FontDataBaseRecord *)));
  if (!array) {
    lower::Report(err, reporter, 2, "Error allocating the sorted font array");
    return nullptr;
  }
  int32_t n = 0;
  // The bound on n keeps the copy inside the array, which was sized from dataBaseCount and not
  // from the list itself.
  for (Eevg_FontDataBaseRecord *record = head; record && n < dataBaseCount; record = record->next)
    array[n++] = record;
  // A stable sort keeps records with equal names in reading order. Lookup takes the first of them,
  // so an entry in an earlier file wins over a later one with the same name.
  std::stable_sort(array, array + n, [name](const Eevg_FontDataBaseRecord *a, const Eevg_FontDataBaseRecord *b) {
    return estr_CompareString(a->*name, b->*name) < 0;
  });
  // Assigned only after sorting. A failure further up leaves the index null, so a later call can
  // try again.
  index = array;
  return index;
}

// Binary search shared by the two lookups. The sort function must order by the same field that
// name selects, otherwise the search misses entries that exist. The result belongs to the shared
// data base and must not be freed.
Eevg_FontDataBaseRecord *Lookup(Eevg_FontDataBaseRecord **(*sort)(Eerr_ErrorReport **), NameOf name,
                                const char *wanted, const char *reporter, const char *sortName,
                                const char *missing, Eerr_ErrorReport **err) {
  lower::Clear(err);
  Eerr_ErrorReport *inner = nullptr;
  // Calling sort first also builds the data base and the index on first use, which is what makes
  // dataBaseCount valid below.
  Eevg_FontDataBaseRecord **array = sort(&inner);
  if (!array) {
    lower::ReportCallee(err, inner, reporter, 1, sortName);
    return nullptr;
  }
  // A stand-alone record with just the searched field filled in, so that the search can use the
  // same comparison as the sort. The text is only read, which makes dropping the const harmless.
  Eevg_FontDataBaseRecord key{};
  key.*name = const_cast<char *>(wanted);
  Eevg_FontDataBaseRecord **end = array + dataBaseCount;
  Eevg_FontDataBaseRecord **found =
      std::lower_bound(array, end, &key, [name](const Eevg_FontDataBaseRecord *a, const Eevg_FontDataBaseRecord *b) {
        return estr_CompareString(a->*name, b->*name) < 0;
      });
  // lower_bound gives the first record not less than the wanted name, which may be a different
  // name or the end of the array. The end test must come before the dereference.
  if (!wanted || found == end || estr_CompareString((*found)->*name, wanted) != 0) {
    lower::Report(err, reporter, 2, missing, wanted ? wanted : "(null)");
    return nullptr;
  }
  return *found;
}

// Tried in this order, first match wins. The longer words must precede "Bold", which they contain:
// with "Bold" first, "Foo SemiBold" would match at "Bold" and be split in the wrong place.
const char *const kWeights[] = {"Extra-Bold", "SemiBold", "Bold", "Heavy", "Medium", "Light", "Thin"};

// Two null names count as equal and a null never equals a text. The comparison is exact, including
// case.
bool SameName(const char *a, const char *b) { return a == b || (a && b && std::strcmp(a, b) == 0); }

// The first occurrence of word in text other than at its very start, or null: a name that begins
// with the word ("Lighthouse Light") is searched on past its start.
char *FindNotAtStart(char *text, const char *word) {
  // Starting at the second character guarantees that the character before a match lies inside the
  // text, and callers overwrite exactly that one. In "Lighthouse Light" the match is at index 11
  // and the space at index 10 can be cut.
  return text[0] ? std::strstr(text + 1, word) : nullptr;
}

template <typename Node> Node *LastOf(Node *list) {
  while (list && list->next) list = list->next;
  return list;
}

// Common constructor of the three node types. The node owns a copy of the name, and a null name is
// stored as an empty text. The other members are left untouched, so callers depend on
// emsc_HeapMalloc returning zeroed memory for empty links.
template <typename Node> Node *CreateNode(const char *name, const char *reporter, const char *what,
                                          Eerr_ErrorReport **err) {
  lower::Clear(err);
  auto *node = static_cast<Node *>(emsc_HeapMalloc(sizeof(Node)));
  if (node) {
    node->name = estr_Duplicate(name ? name : "");
    if (!node->name) {
      emsc_HeapFree(node);
      node = nullptr;
    }
  }
  // Reached with a null node both when the node and when its name could not be allocated, so the
  // two cases share one report.
  if (!node) lower::Report(err, reporter, 1, "Unable to allocate %s", what);
  return node;
}

// Frees a list of nodes with their names; freeInner(node) frees what each node holds below it.
template <typename Node, typename FreeInner> void FreeNodes(Node **list, FreeInner &&freeInner) {
  if (!list) return;
  for (Node *node = *list; node;) {
    // The link must be read before the node is freed.
    Node *next = node->next;
    emsc_HeapFree(node->name);
    freeInner(node);
    emsc_HeapFree(node);
    node = next;
  }
  *list = nullptr;
}

// The names of a list of nodes, or null (nothing is reported).
template <typename Node> Estr_StringList *NamesOf(const Node *list) {
  Eerr_ErrorReport *inner = nullptr;
  Estr_StringList *names = estr_StringListCreate(0, &inner);
  for (const Node *node = list; node && names; node = node->next) {
    const int32_t before = names->count;
    names = estr_StringListAppend(names, node->name, &inner);
    // An append counts as failed if it left a report or if the list did not grow. The partial list
    // is then dropped, so callers get either all names or null.
    if (inner || names->count == before) {
      estr_StringListDelete(names, nullptr);
      names = nullptr;
    }
  }
  // The public callers have no error parameter, so the details of a failure are discarded here to
  // avoid leaking the report.
  eerr_DeleteErrorReportEx(&inner);
  return names;
}

// What a callee hands back, or null after a report naming it (code 1).
template <typename Result, typename Call>
Result *Passed(Call &&call, const char *reporter, const char *callee, Eerr_ErrorReport **err) {
  // Result is the type pointed to. For a sorted array it is therefore itself a record pointer, and
  // this function returns a pointer to pointer.
  lower::Clear(err);
  Eerr_ErrorReport *inner = nullptr;
  Result *result = call(&inner);
  if (!result) lower::ReportCallee(err, inner, reporter, 1, callee);
  return result;
}

} // namespace

extern "C" {

int32_t eevg_FontDataBaseParse(void *input, const char *fileName, Eevg_FontDataBaseRecord **head,
                               Eevg_FontDataBaseRecord **tail, int32_t *count,
                               Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // The caller must supply all three places, because the entries are appended to an existing list.
  // An empty list is a null head, a null tail and a count of 0.
  if (!head || !tail || !count) {
    lower::Report(err, kParseReporter, 3, "Invalid input font list");
    return -1;
  }
  Efio_SearchList *searchList = nullptr;
  // Only when neither a text nor a file name is given does the search path come from the
  // environment, with the current directory as fallback, and the file name from the default below.
  if (!input && !fileName) {
    Eerr_ErrorReport *inner = nullptr;
    searchList = efio_CreateSLFromEnv(0, "NORIX_FONT_PATH", ".", &inner);
    if (!searchList) {
      lower::ReportCallee(err, inner, kParseReporter, 1, "efio_CreateSLFromEnv");
      return -1;
    }
    fileName = "fontlist.fdb";
  }
  Eevg_FDBParseLocalData parsed{};
  Eerr_ErrorReport *inner = nullptr;
  // The address of parsed reaches LocalDataCreate as its initial value, and LocalDataFree fills it
  // when the parser releases its data. Success is judged by inner and not by a return value.
  elex_Parse(&kGrammar, &parsed, emsc_AddressOf_elex_Scanner(), static_cast<const char *>(input),
             fileName, searchList, 0, &inner);
  efio_FreeSL(searchList);
  if (inner) {
    // Entries completed before the error have been handed over as well and belong to this function
    // now. The caller's list has not been touched yet.
    FreeRecords(parsed.head);
    lower::ReportCallee(err, inner, kParseReporter, 2, "elex_Parse");
    return -1;
  }
  // The caller's running count must hold the entries added to it; else the list stays as it was.
  if (int64_t{*count} + parsed.count > INT32_MAX) {
    // The sum is formed in 64 bits, so it cannot overflow itself: a count of 2147483640 takes 7
    // more entries, while 8 would exceed the limit and are freed here.
    FreeRecords(parsed.head);
    lower::Report(err, kParseReporter, 3, "Font count %d cannot take %d more entries", *count, parsed.count);
    return -1;
  }
  // Without entries tail must stay as it is; assigning the null tail of an empty parse would lose
  // the end of the caller's list.
  if (parsed.head) {
    if (*tail)
      (*tail)->next = parsed.head;
    else
      *head = parsed.head;
    *tail = parsed.tail;
    *count += parsed.count;
  }
  return 0;
} TAVIRON_GUARD(err, -1)

Eevg_FontDataBaseRecord *eevg_FontDataBaseCreate(Eerr_ErrorReport **err) try {
  static const char *reporter = "eevg_FontDataBaseCreate";
  lower::Clear(err);
  // Held for the whole build, so that two threads cannot both read the files. BuildIndex may
  // already hold it on the same thread.
  std::lock_guard<std::recursive_mutex> lock(DataBaseMutex());
  if (dataBase) return dataBase;
  const char *variable = std::getenv("NORIX_FONT_PATH");
  // The default path is used only when the variable is not set at all; a variable set to an empty
  // text is taken as given.
  const std::string path = variable ? variable : taviron::graphics::DefaultFontPath();
  Estr_StringList *files = efio_SearchListGenerateAndIdentifyFiles(path.c_str(), "*.fdb");
  if (!files || files->count == 0) {
    estr_StringListDelete(files, nullptr);
    lower::Report(err, reporter, 1, "No font list files found in NORIX_FONT_PATH");
    return nullptr;
  }
  // These locals are passed to every parse call, which appends to them, so the entries of all
  // files form one list in the order of the file names.
  Eevg_FontDataBaseRecord *head = nullptr, *tail = nullptr;
  int32_t count = 0;
  for (int32_t i = 0; i < files->count; ++i) {
    Eerr_ErrorReport *inner = nullptr;
    if (eevg_FontDataBaseParse(nullptr, files->strings[i], &head, &tail, &count, &inner) != 0) {
      // One unreadable file discards the entries of all files before it. The shared variables are
      // still unset, so the next call starts from the beginning.
      FreeRecords(head);
      estr_StringListDelete(files, nullptr);
      lower::ReportCallee(err, inner, reporter, 2, "eevg_FontDataBaseParse");
      return nullptr;
    }
  }
  estr_StringListDelete(files, nullptr);
  // Published only after all files have been read, while the lock is still held, so other threads
  // never see half a list.
  dataBase = head;
  dataBaseCount = count;
  return dataBase;
} TAVIRON_GUARD(err, nullptr)

int32_t eevg_FontDataBaseFontCountGet(Eerr_ErrorReport **err) try {
  lower::Clear(err);
  Eerr_ErrorReport *inner = nullptr;
  // Builds the data base if needed. Since 0 is also the failure value, a caller has to look at err
  // to tell why it got 0.
  if (!eevg_FontDataBaseCreate(&inner)) {
    lower::ReportCallee(err, inner, "eevg_FontDataBaseFontCountGet", 1, "eevg_FontDataBaseCreate");
    return 0;
  }
  return dataBaseCount;
} TAVIRON_GUARD(err, 0)

Eevg_FontDataBaseRecord *eevg_FontDataBaseNextGet(const Eevg_FontDataBaseRecord *record) try {
  // Follows the reading order of the files, not one of the sorted orders.
  return record ? record->next : nullptr;
} TAVIRON_GUARD_QUIET(nullptr)
char *eevg_FontDataBaseFontNameGet(const Eevg_FontDataBaseRecord *record) try {
  // The text belongs to the record, here and in the getters below, so callers must neither free
  // nor change it. Changing a name would also break the order of the index built on it.
  return record ? record->fontName : nullptr;
} TAVIRON_GUARD_QUIET(nullptr)
char *eevg_FontDataBaseFontFileNameGet(const Eevg_FontDataBaseRecord *record) try {
  return record ? record->fontFileName : nullptr;
} TAVIRON_GUARD_QUIET(nullptr)
char *eevg_FontDataBasePSFileNameGet(const Eevg_FontDataBaseRecord *record) try {
  return record ? record->psFileName : nullptr;
} TAVIRON_GUARD_QUIET(nullptr)
char *eevg_FontDataBaseZavFontGet(const Eevg_FontDataBaseRecord *record) try {
  return record ? record->zavFont : nullptr;
} TAVIRON_GUARD_QUIET(nullptr)
int32_t eevg_FontDataBaseInsertDirGet(const Eevg_FontDataBaseRecord *record) try {
  // A null record gives 0, the same value as left to right.
  return record ? record->insertDir : 0;
} TAVIRON_GUARD_QUIET(0)
char *eevg_FontDataBaseChooserStringGet(const Eevg_FontDataBaseRecord *record) try {
  return record ? record->chooserString : nullptr;
} TAVIRON_GUARD_QUIET(nullptr)
char *eevg_FontDataBaseFontServerNameGet(const Eevg_FontDataBaseRecord *record) try {
  return record ? record->fontServerName : nullptr;
} TAVIRON_GUARD_QUIET(nullptr)

Eevg_FontDataBaseRecord **eevg_FontDataBaseSortByFontName(Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // Repeated calls return the same shared array, which callers must not free. The same holds for
  // the file name order below.
  return BuildIndex(byFontName, &Eevg_FontDataBaseRecord::fontName, "eevg_FontDataBaseSortByFontName", err);
} TAVIRON_GUARD(err, nullptr)

Eevg_FontDataBaseRecord **eevg_FontDataBaseSortByFontFileName(Eerr_ErrorReport **err) try {
  lower::Clear(err);
  return BuildIndex(byFontFileName, &Eevg_FontDataBaseRecord::fontFileName,
                    "eevg_FontDataBaseSortByFontFileName", err);
} TAVIRON_GUARD(err, nullptr)

Eevg_FontDataBaseRecord **eevg_FontDataBaseSortedByFontNameGet(Eerr_ErrorReport **err) try {
  return Passed<Eevg_FontDataBaseRecord *>(eevg_FontDataBaseSortByFontName, "eevg_FontDataBaseSortedByFontNameGet",
                                           "eevg_FontDataBaseSortByFontName", err);
} TAVIRON_GUARD(err, nullptr)

Eevg_FontDataBaseRecord **eevg_FontDataBaseSortedByFontFileNameGet(Eerr_ErrorReport **err) try {
  return Passed<Eevg_FontDataBaseRecord *>(eevg_FontDataBaseSortByFontFileName,
                                           "eevg_FontDataBaseSortedByFontFileNameGet",
                                           "eevg_FontDataBaseSortByFontFileName", err);
} TAVIRON_GUARD(err, nullptr)

Eevg_FontDataBaseRecord *eevg_FontDataBaseLookupByFontName(Eevg_FontDataBaseRecord *,
                                                           const char *fontName,
                                                           Eerr_ErrorReport **err) try {
  // The record passed by the caller is ignored, here and in the lookup by file name: the search
  // covers the whole shared data base.
  return Lookup(eevg_FontDataBaseSortByFontName, &Eevg_FontDataBaseRecord::fontName, fontName,
                "eevg_FontDataBaseLookupByFontName", "eevg_FontDataBaseSortByFontName",
                "FontName %s not found on fdb", err);
} TAVIRON_GUARD(err, nullptr)

Eevg_FontDataBaseRecord *eevg_FontDataBaseLookupByFontFileName(Eevg_FontDataBaseRecord *,
                                                               const char *fontFileName,
                                                               Eerr_ErrorReport **err) try {
  return Lookup(eevg_FontDataBaseSortByFontFileName, &Eevg_FontDataBaseRecord::fontFileName,
                fontFileName, "eevg_FontDataBaseLookupByFontFileName",
                "eevg_FontDataBaseSortByFontFileName", "FontFileName %s not found on fdb", err);
} TAVIRON_GUARD(err, nullptr)

char *eevg_FontDataBaseLookupFontName(Eevg_FontDataBaseRecord *dataBaseHead, const char *fontFileName,
                                      Eerr_ErrorReport **err) try {
  // Maps a file name to a font name through the file name index. If several fonts share one file,
  // the one read first decides.
  Eevg_FontDataBaseRecord *record = Passed<Eevg_FontDataBaseRecord>(
      [&](Eerr_ErrorReport **inner) { return eevg_FontDataBaseLookupByFontFileName(dataBaseHead, fontFileName, inner); },
      "eevg_FontDataBaseLookupFontName", "eevg_FontDataBaseLookupByFontFileName", err);
  return record ? record->fontName : nullptr;
} TAVIRON_GUARD(err, nullptr)

char *eevg_FontDataBaseLookupFontFileName(Eevg_FontDataBaseRecord *dataBaseHead, const char *fontName,
                                          Eerr_ErrorReport **err) try {
  Eevg_FontDataBaseRecord *record = Passed<Eevg_FontDataBaseRecord>(
      [&](Eerr_ErrorReport **inner) { return eevg_FontDataBaseLookupByFontName(dataBaseHead, fontName, inner); },
      "eevg_FontDataBaseLookupFontFileName", "eevg_FontDataBaseLookupByFontName", err);
  return record ? record->fontFileName : nullptr;
} TAVIRON_GUARD(err, nullptr)

void eevg_FontDataBaseFree(Eevg_FontDataBaseRecord **head) try {
  if (!head) return;
  {
    // The process-wide data base (or a record of it) lives on: its records are the indexes' and
    // every later lookup's, so only the caller's pointer is cleared.
    std::lock_guard<std::recursive_mutex> lock(DataBaseMutex());
    // Compares addresses, so any record of the shared list is recognised and not just its head.
    // Freeing it would leave dangling pointers in both indexes.
    for (const Eevg_FontDataBaseRecord *record = dataBase; record; record = record->next)
      if (record == *head) {
        *head = nullptr;
        return;
      }
  }
  // Reached for lists a caller has built with eevg_FontDataBaseParse. A null list passes through
  // without effect.
  FreeRecords(*head);
  *head = nullptr;
} TAVIRON_GUARD_QUIET_VOID

// ---- Font families -------------------------------------------------------------------------

Eevg_FontFamily *eevg_FontFamilyCreate(const char *name, Eerr_ErrorReport **err) try {
  return CreateNode<Eevg_FontFamily>(name, "eevg_FontFamilyCreate", "Eevg_FontFamily", err);
} TAVIRON_GUARD(err, nullptr)

Eevg_FontWithSlantAndWeight *eevg_FontWithSlantAndWeightCreate(const char *name,
                                                               Eerr_ErrorReport **err) try {
  return CreateNode<Eevg_FontWithSlantAndWeight>(name, "eevg_FontWithSlantAndWeightCreate",
                                                 "Eevg_FontWithSlantAndWeight", err);
} TAVIRON_GUARD(err, nullptr)

Eevg_FontWithSlant *eevg_FontWithSlantCreate(const char *name, Eerr_ErrorReport **err) try {
  return CreateNode<Eevg_FontWithSlant>(name, "eevg_FontWithSlantCreate", "Eevg_FontWithSlant", err);
} TAVIRON_GUARD(err, nullptr)

void eevg_FontWithSlantFree(Eevg_FontWithSlant **list) try {
  // The record and the weight that a slant points to are not its own, so nothing below the node is
  // freed. Records stay with the data base.
  FreeNodes(list, [](Eevg_FontWithSlant *) {});
} TAVIRON_GUARD_QUIET_VOID

void eevg_FontWithSlantAndWeightFree(Eevg_FontWithSlantAndWeight **list) try {
  // Each level frees the one beneath it, so freeing a family list releases weights and slants too.
  // Slants must not be used after that.
  FreeNodes(list, [](Eevg_FontWithSlantAndWeight *node) { eevg_FontWithSlantFree(&node->slants); });
} TAVIRON_GUARD_QUIET_VOID

void eevg_FontFamilyFree(Eevg_FontFamily **list) try {
  FreeNodes(list, [](Eevg_FontFamily *node) { eevg_FontWithSlantAndWeightFree(&node->weights); });
} TAVIRON_GUARD_QUIET_VOID

Eevg_FontFamily *eevg_FontFamilyListCreate(Eerr_ErrorReport **err) try {
  static const char *reporter = "eevg_FontFamilyListCreate";
  lower::Clear(err);
  Eerr_ErrorReport *inner = nullptr;
  // Walking the fonts by name puts families in the order in which their first font appears. The
  // caller owns the returned tree and frees it with eevg_FontFamilyFree.
  Eevg_FontDataBaseRecord **sorted = eevg_FontDataBaseSortedByFontNameGet(&inner);
  if (!sorted) {
    lower::ReportCallee(err, inner, reporter, 1, "eevg_FontDataBaseSortedByFontNameGet");
    return nullptr;
  }
  const int32_t count = eevg_FontDataBaseFontCountGet(&inner);
  // The count alone cannot show a failure, as 0 could also be a result, so the report is tested.
  if (inner) {
    lower::ReportCallee(err, inner, reporter, 2, "eevg_FontDataBaseFontCountGet");
    return nullptr;
  }
  Eevg_FontFamily *list = nullptr;
  for (int32_t i = 0; i < count; ++i) {
    Eevg_FontDataBaseRecord *record = sorted[i];
    // The name is cut up in place below, so this has to be a copy; the record's own text serves
    // the index and every other caller.
    char *name = estr_Duplicate(record->fontName ? record->fontName : "");
    if (!name) {
      eevg_FontFamilyFree(&list);
      lower::Report(err, reporter, 3, "Error allocating font name");
      return nullptr;
    }
    const char *slantName = "r";
    if (char *italic = FindNotAtStart(name, "Italic")) {
      // Cuts the name before the slant word, which also drops whatever follows it. This must
      // precede the weight search: "Foo Bold Italic" becomes "Foo Bold", and otherwise the weight
      // would come out as "Bold Italic".
      italic[-1] = '\0';
      slantName = "i";
    }
    const char *weightName = "Normal";
    for (const char *weight : kWeights) {
      if (char *match = FindNotAtStart(name, weight)) {
        match[-1] = '\0';
        // Points into the copy and runs to its end: "Foo Bold" leaves the family "Foo" and the
        // weight "Bold", while "Foo Light Condensed" gives the weight "Light Condensed".
        weightName = match;
        break;
      }
    }
    // Created before the family and weight, but linked in last. Until then it belongs to no list
    // and has to be freed separately on failure.
    Eevg_FontWithSlant *slant = eevg_FontWithSlantCreate(slantName, &inner);
    Eevg_FontFamily *family = nullptr;
    Eevg_FontWithSlantAndWeight *weight = nullptr;
    if (slant) {
      for (family = list; family && !SameName(family->name, name); family = family->next) {
      }
      if (!family) {
        // A new family is linked at once, so the failure path below frees it together with the
        // list.
        family = eevg_FontFamilyCreate(name, &inner);
        if (family) {
          if (Eevg_FontFamily *last = LastOf(list)) last->next = family;
          else list = family;
        }
      }
    }
    if (family) {
      for (weight = family->weights; weight && !SameName(weight->name, weightName); weight = weight->next) {
      }
      if (!weight) {
        weight = eevg_FontWithSlantAndWeightCreate(weightName, &inner);
        if (weight) {
          // The back pointer lets eevg_FontFamilyGet climb from a slant to its family.
          weight->family = family;
          if (Eevg_FontWithSlantAndWeight *last = LastOf(family->weights)) last->next = weight;
          else family->weights = weight;
        }
      }
    }
    // Only now may the copy go, since weightName can point into it. The nodes have their own
    // copies of the names.
    emsc_HeapFree(name);
    // Weight is still null if any of the three creations failed, so this single test covers them
    // all.
    if (!weight) {
      eevg_FontWithSlantFree(&slant);
      eevg_FontFamilyFree(&list);
      lower::ReportCallee(err, inner, reporter, 3, "the font family node creation");
      return nullptr;
    }
    slant->record = record;
    slant->weight = weight;
    // No search for an equal slant takes place: two records with the same font name give two nodes
    // under one weight, and eevg_FontFindBySlant returns the first.
    if (Eevg_FontWithSlant *last = LastOf(weight->slants)) last->next = slant;
    else weight->slants = slant;
  }
  return list;
} TAVIRON_GUARD(err, nullptr)

Eevg_FontFamily *eevg_FontFamilyFindByName(Eevg_FontFamily *list, const char *name,
                                           Eerr_ErrorReport **err) try {
  // An empty list is not a special case; it ends in the same not found report. The result stays
  // part of the list.
  lower::Clear(err);
  for (Eevg_FontFamily *family = list; family; family = family->next)
    if (SameName(family->name, name)) return family;
  lower::Report(err, "eevg_FontFamilyFindByName", 1, "Font family %s not found in list",
                name ? name : "(null)");
  return nullptr;
} TAVIRON_GUARD(err, nullptr)

Estr_StringList *eevg_FontFamilyListFamilyNamesGet(const Eevg_FontFamily *list) try {
  // An empty list gives null rather than an empty string list. The returned list is new and
  // belongs to the caller.
  return list ? NamesOf(list) : nullptr;
} TAVIRON_GUARD_QUIET(nullptr)

Estr_StringList *eevg_FontFamilyWeightsGet(const Eevg_FontFamily *family) try {
  // Lists the weights in the order in which they were first met, which follows the sorted font
  // names and not the heaviness.
  return family && family->weights ? NamesOf(family->weights) : nullptr;
} TAVIRON_GUARD_QUIET(nullptr)

Eevg_FontWithSlantAndWeight *eevg_FontWeightFindByWeight(Eevg_FontWithSlantAndWeight *list,
                                                         const char *weight,
                                                         Eerr_ErrorReport **err) try {
  // The name must match exactly what eevg_FontFamilyListCreate stored, so a font without a weight
  // word is found under "Normal".
  lower::Clear(err);
  for (Eevg_FontWithSlantAndWeight *node = list; node; node = node->next)
    if (SameName(node->name, weight)) return node;
  lower::Report(err, "eevg_FontWeightFindByWeight", 1, "Font weight %s not found in list",
                weight ? weight : "(null)");
  return nullptr;
} TAVIRON_GUARD(err, nullptr)

Eevg_FontWithSlant *eevg_FontFindBySlant(Eevg_FontWithSlant *list, const char *slant,
                                         Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // In lists built here the slant is either "i" or "r", so a word such as "Italic" finds nothing.
  for (Eevg_FontWithSlant *node = list; node; node = node->next)
    if (SameName(node->name, slant)) return node;
  lower::Report(err, "eevg_FontFindBySlant", 1, "Font not found in list");
  return nullptr;
} TAVIRON_GUARD(err, nullptr)

Eevg_FontWithSlant *eevg_FontFindByWeightAndSlant(Eevg_FontFamily *family, const char *weight,
                                                  const char *slant, Eerr_ErrorReport **err) try {
  static const char *reporter = "eevg_FontFindByWeightAndSlant";
  lower::Clear(err);
  Eerr_ErrorReport *inner = nullptr;
  // A null family is searched as an empty list, so it ends in a report about the weight instead of
  // a crash.
  Eevg_FontWithSlantAndWeight *node = eevg_FontWeightFindByWeight(family ? family->weights : nullptr, weight, &inner);
  if (!node) {
    lower::ReportChained(err, inner, reporter, 1, "Error returned by eevg_FontWeightFintByWeight for weight %s",
                  weight ? weight : "(null)");
    return nullptr;
  }
  // Only the first node of that weight is searched, which suffices because
  // eevg_FontFamilyListCreate makes one node per weight name in a family.
  Eevg_FontWithSlant *found = eevg_FontFindBySlant(node->slants, slant, &inner);
  if (!found) {
    lower::ReportChained(err, inner, reporter, 2, "Error returned by eevg_FontFindBySlant for slant %s",
                  slant ? slant : "(null)");
  }
  return found;
} TAVIRON_GUARD(err, nullptr)

Eevg_FontWithSlant *eevg_FontFindByFileName(Eevg_FontFamily *list, const char *fileName,
                                            Eerr_ErrorReport **err) try {
  static const char *reporter = "eevg_FontFindByFileName";
  lower::Clear(err);
  // Refused early, because SameName treats two nulls as equal and a null would match a record
  // without a file name.
  if (!fileName) {
    lower::Report(err, reporter, 1, "Invalid input fileName");
    return nullptr;
  }
  for (Eevg_FontFamily *family = list; family; family = family->next)
    for (Eevg_FontWithSlantAndWeight *weight = family->weights; weight; weight = weight->next)
      for (Eevg_FontWithSlant *slant = weight->slants; slant; slant = slant->next)
        if (slant->record && SameName(slant->record->fontFileName, fileName)) return slant;
  // The search above visits every slant of every weight in list order and skips slants without a
  // record, such as those made directly with eevg_FontWithSlantCreate.
  lower::Report(err, reporter, 2, "Filename %s not found in list", fileName);
  return nullptr;
} TAVIRON_GUARD(err, nullptr)

Eevg_FontFamily *eevg_FontFamilyGet(const Eevg_FontWithSlant *slant) try {
  // Climbs slant, weight, family. A slant that was never put into a tree has no weight and gives
  // null.
  return slant && slant->weight ? slant->weight->family : nullptr;
} TAVIRON_GUARD_QUIET(nullptr)

char *eevg_FontFamilyNameGet(const Eevg_FontWithSlant *slant) try {
  Eevg_FontFamily *family = eevg_FontFamilyGet(slant);
  return family ? family->name : nullptr;
} TAVIRON_GUARD_QUIET(nullptr)

char *eevg_FontWeightGet(const Eevg_FontWithSlant *slant) try {
  // The text belongs to the weight node, so it is valid only as long as the family list exists.
  return slant && slant->weight ? slant->weight->name : nullptr;
} TAVIRON_GUARD_QUIET(nullptr)

char *eevg_FontSlantGet(const Eevg_FontWithSlant *slant) try { return slant ? slant->name : nullptr; } TAVIRON_GUARD_QUIET(nullptr)

char *eevg_FontFileNameGet(const Eevg_FontWithSlant *slant) try {
  // Unlike the names above, this text comes from the data base record and does not go away with
  // the family list.
  return slant && slant->record ? slant->record->fontFileName : nullptr;
} TAVIRON_GUARD_QUIET(nullptr)

} // extern "C"
