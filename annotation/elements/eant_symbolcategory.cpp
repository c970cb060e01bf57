// The symbol library category list: its records, lookups, the writer and the parser of its file.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "internal.h"
#include "eant_package_internal.h"
#include "eant_symbolcategory.h"
#include "efio.h"
#include "elex.h"
#include "emsc.h"
#include "estr.h"
#include "etxt.h"
#include "folder_sync.h"
#include "owned_records.h"

namespace lower = taviron::lower;
using taviron::eant::HeapText;

namespace {

// The list keeps whole category records of this size, not pointers to them. That is why the parser
// can free the shell of a record it has added while the record's strings live on in the list.
constexpr int32_t kItemSize = static_cast<int32_t>(sizeof(SymbolLibraryCategory));
constexpr int32_t kItemsPerBlock = 8;

// The category at index, or null (the report in err).
SymbolLibraryCategory *At(Edlm_List *list, int32_t index, Eerr_ErrorReport **err) {
  return static_cast<SymbolLibraryCategory *>(edlm_GetAddr(list, index, err));
}

// Walks the list: visit(category) until it returns true. The count's failure is code 1 (2 for the
// lookups' and the descriptions'), an entry's code `entryCode`. False after a report.
template <class Visit>
bool Walk(Edlm_List *list, const char *reporter, int32_t countCode, int32_t entryCode, Eerr_ErrorReport **err,
          Visit &&visit) {
  lower::CalleeReport inner;
  const int32_t count = edlm_CountList(list, &inner);
  // A count below zero is the failure value. Zero is an ordinary empty list: the loop does nothing
  // and the walk succeeds.
  if (count < 0) {
    lower::ReportCallee(err, inner, reporter, countCode, "edlm_CountList");
    return false;
  }
  for (int32_t i = 0; i < count; ++i) {
    SymbolLibraryCategory *category = At(list, i, &inner);
    if (!category) {
      lower::ReportCallee(err, inner, reporter, entryCode, "edlm_GetAddr");
      return false;
    }
    // A stop asked for by the visitor returns true, just as reaching the end does, so the result
    // says nothing about a match. Callers keep their own mark, such as found in the lookups or
    // readable in the writer.
    if (visit(*category)) return true;
  }
  return true;
}

// A heap copy of text (null for null); false when memory ran out.
bool CopyText(const char *text, char *&copy) {
  copy = text ? estr_Duplicate(text) : nullptr;
  // Null text counts as success with a null copy. False comes only from a failed duplication of
  // text that was there.
  return !text || copy;
}

// The file form of a string: a double quote and a backslash escaped.
std::string Quoted(const char *text) {
  std::string quoted = "\"";
  for (const char *p = text ? text : ""; *p; ++p) {
    // The escape goes in front of the character it protects: a"b\c is written as "a\"b\\c". A null
    // text gives just the two quotes.
    if (*p == '"' || *p == '\\') quoted += '\\';
    quoted += *p;
  }
  return quoted + '"';
}

// ---- The parser -------------------------------------------------------------------------------

// The rules in this order: the action routine is called with these numbers.
const char *const kRules[] = {
    "symbolliblistfile: error",            // 1
    "symbolliblistfile: categorylist",     // 2
    "categorylist:",                       // 3
    "categorylist: category",              // 4
    "categorylist: categorylist category", // 5
    "category: STRING STRING ';'",         // 6
};

// The parse's local data: the list being built and the category read but not yet added, both
// freed with the local data unless the parse handed the list on.
struct Eant_SymbolLibraryCategoryListParseLocalData {
  // Null until HaveList makes it. Code that hands the list on takes it with std::exchange, so the
  // field is null again and FreeLocalData does not free a list that now belongs to the caller.
  Edlm_List *list;
  // Set by rule 6 and emptied by rule 4 or 5 once the record is in the list.
  SymbolLibraryCategory *pending;
};
using LocalData = Eant_SymbolLibraryCategoryListParseLocalData;

void *eant_SymbolLibraryCategoryListParseLocalDataCreate(void *, Eerr_ErrorReport **err) {
  // Neither field is set here, although HaveList and FreeLocalData test and free them, so this
  // code counts on emsc_HeapMalloc handing out zeroed memory.
  auto *local = static_cast<LocalData *>(emsc_HeapMalloc(sizeof(LocalData)));
  if (!local) lower::Report(err, "eant_SymbolLibraryCategoryListParseLocalDataCreate", 1, "Out of memory");
  return local;
}

void FreeLocalData(void *data) {
  auto *local = static_cast<LocalData *>(data);
  edlm_FreeListAndContents(local->list, eant_SymbolLibraryCategoryFreeContents);
  eant_SymbolLibraryCategoryFree(&local->pending);
  emsc_HeapFree(local);
}

// Makes the local list when there is none; false after the report.
bool HaveList(LocalData &local, Eerr_ErrorReport **err) {
  // Rules 2 to 5 each ask for the list. The first of them to run makes it and the later ones find
  // it here.
  if (local.list) return true;
  lower::CalleeReport inner;
  local.list = edlm_InitList(kItemSize, kItemsPerBlock, &inner);
  if (!local.list) lower::ReportCallee(err, inner, "SymbolLibraryCategoryListParseAction", 3, "edlm_InitList");
  return local.list != nullptr;
}

int32_t SymbolLibraryCategoryListParseAction(const Elex_Grammar *, void *data, int32_t rule, Elex_Value *top,
                                             Elex_Value *value, void **result, Eerr_ErrorReport **err) {
  static const char *reporter = "SymbolLibraryCategoryListParseAction";
  auto &local = *static_cast<LocalData *>(data);
  // Running out of memory ends the parse with what was read so far and the report.
  auto stop = [&] {
    *result = std::exchange(local.list, nullptr);
    return ELEX_STOP;
  };
  // For the input "A" "B"; rule 6 builds the pending category, rule 4 or 5 adds it to the local
  // list, and rule 2 hands that list out as the result. Input without categories passes through
  // rule 3 and ends with an empty list, not with null.
  switch (rule) {
  case 1: // a syntax error anywhere: no list and no report
    // The exchange clears the field before the local data is released, so FreeLocalData cannot
    // free the same list twice.
    edlm_FreeListAndContents(std::exchange(local.list, nullptr), eant_SymbolLibraryCategoryFreeContents);
    eant_SymbolLibraryCategoryFree(&local.pending);
    *result = nullptr;
    eerr_DeleteErrorReportEx(err);
    return ELEX_FAIL;
  case 2:
    if (!HaveList(local, err)) return stop();
    *result = std::exchange(local.list, nullptr);
    return ELEX_STOP;
  case 3:
    if (!HaveList(local, err)) return stop();
    value->pointer = local.list;
    return ELEX_CONTINUE;
  case 4:
  case 5: {
    if (!HaveList(local, err)) return stop();
    lower::CalleeReport inner;
    // When the add fails, the pending category stays in the local data and is freed there with its
    // strings. The list read so far is still handed out by stop.
    if (!eant_SymbolLibraryCategoryListAddCategory(local.list, local.pending, &inner)) {
      lower::ReportCallee(err, inner, reporter, 4, "eant_SymbolLibraryCategoryListAddCategory");
      return stop();
    }
    emsc_HeapFree(std::exchange(local.pending, nullptr)); // the list holds its strings now
    value->pointer = local.list;
    return ELEX_CONTINUE;
  }
  case 6: {
    // On the value stack top[0] is the semicolon, top[-1] the second string and top[-2] the first.
    // Clearing the slots moves both strings into HeapText owners, which free them if no category
    // can be made.
    HeapText libraryName(std::exchange(top[-2].string, nullptr)), description(std::exchange(top[-1].string, nullptr));
    lower::CalleeReport inner;
    SymbolLibraryCategory *category = eant_SymbolLibraryCategoryCreate(&inner);
    if (!category) {
      lower::ReportCallee(err, inner, reporter, 6, "eant_SymbolLibraryCategoryCreate");
      return stop();
    }
    category->libraryName = libraryName.release();
    category->description = description.release();
    eant_SymbolLibraryCategoryFree(&local.pending); // never left here by the rules; kept safe
    local.pending = category;
    value->pointer = category;
    return ELEX_CONTINUE;
  }
  default:
    return ELEX_CONTINUE;
  }
}

// The rule count is taken from kRules itself. A rule inserted there shifts the numbers of those
// after it, and the cases of the action routine have to follow.
const Elex_Grammar kGrammar = {"symbolliblistfile",
                               kRules,
                               static_cast<int32_t>(std::size(kRules)),
                               nullptr,
                               0,
                               SymbolLibraryCategoryListParseAction,
                               eant_SymbolLibraryCategoryListParseLocalDataCreate,
                               FreeLocalData,
                               200,
                               1000};

} // namespace

extern "C" {

SymbolLibraryCategory *eant_SymbolLibraryCategoryCreate(Eerr_ErrorReport **err) try {
  lower::Clear(err);
  auto *category = static_cast<SymbolLibraryCategory *>(emsc_HeapMalloc(sizeof(SymbolLibraryCategory)));
  if (!category) lower::Report(err, "eant_SymbolLibraryCategoryCreate", 1, "Error allocating Symbol Library Category");
  return category;
} TAVIRON_GUARD(err, nullptr)

void eant_SymbolLibraryCategoryFreeContents(void *item) try {
  auto *category = static_cast<SymbolLibraryCategory *>(item);
  if (!category) return;
  // Only the strings are freed, not the record: as the callback of edlm_FreeListAndContents this
  // gets entries whose memory belongs to the list. eant_SymbolLibraryCategoryFree is the one that
  // releases a standalone record too.
  emsc_HeapFreeEx(&category->description);
  emsc_HeapFreeEx(&category->libraryName);
} TAVIRON_GUARD_QUIET_VOID

void eant_SymbolLibraryCategoryFree(SymbolLibraryCategory **category) try {
  if (!category || !*category) return;
  eant_SymbolLibraryCategoryFreeContents(*category);
  emsc_HeapFreeEx(category);
} TAVIRON_GUARD_QUIET_VOID

Edlm_List *eant_SymbolLibraryCategoryListAddCategory(Edlm_List *list, const SymbolLibraryCategory *category,
                                                     Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_SymbolLibraryCategoryListAddCategory";
  lower::Clear(err);
  if (!category) {
    lower::Report(err, reporter, 1, "Invalid input category");
    return nullptr;
  }
  lower::CalleeReport inner;
  // Set only when the list is made here, so that a failed add frees that new list and leaves a
  // list given by the caller alone. The category's strings stay with the caller after a failure,
  // since edlm_FreeList is used and not the variant that frees contents.
  Edlm_List *made = nullptr;
  if (!list && !(list = made = edlm_InitList(kItemSize, kItemsPerBlock, &inner))) {
    lower::ReportCallee(err, inner, reporter, 2, "edlm_InitList");
    return nullptr;
  }
  if (edlm_Add(list, category, &inner) < 0) {
    lower::ReportCallee(err, inner, reporter, 3, "edlm_Add");
    edlm_FreeList(made);
    return nullptr;
  }
  return list;
} TAVIRON_GUARD(err, nullptr)

char *eant_SymbolLibraryCategoryListLookupLibraryName(Edlm_List *list, const char *libraryName,
                                                      Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_SymbolLibraryCategoryListLookupLibraryName";
  lower::Clear(err);
  const SymbolLibraryCategory *found = nullptr;
  if (!Walk(list, reporter, 2, 3, err, [&](const SymbolLibraryCategory &category) {
        // The pointer comparison comes first so that a null library name finds an entry whose name
        // is null as well. The lookup by description differs: it refuses null at the start.
        if (category.libraryName == libraryName || etxt_Text_strcmp(category.libraryName, libraryName) == 0)
          found = &category;
        return found != nullptr;
      }))
    return nullptr;
  if (!found) {
    lower::Report(err, reporter, 4, "Category with library name %s not found on list", libraryName ? libraryName : "");
    return nullptr;
  }
  char *copy = nullptr;
  // An entry that has no description returns null with no report, so a caller tells this from a
  // failure by looking at err.
  if (!CopyText(found->description, copy)) lower::Report(err, reporter, 5, "Out of memory");
  return copy;
} TAVIRON_GUARD(err, nullptr)

char *eant_SymbolLibraryCategoryListLookupDescription(Edlm_List *list, const char *description,
                                                      Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_SymbolLibraryCategoryListLookupDescription";
  lower::Clear(err);
  if (!description) {
    lower::Report(err, reporter, 1, "Invalid input description");
    return nullptr;
  }
  const SymbolLibraryCategory *found = nullptr;
  if (!Walk(list, reporter, 2, 3, err, [&](const SymbolLibraryCategory &category) {
        // The walk stops at the first match, so with duplicate descriptions the earliest entry on
        // the list wins.
        if (etxt_Text_strcmp(category.description, description) == 0) found = &category;
        return found != nullptr;
      }))
    return nullptr;
  if (!found) {
    lower::Report(err, reporter, 4, "Category with description %s not found on list", description);
    return nullptr;
  }
  char *copy = nullptr;
  if (!CopyText(found->libraryName, copy)) lower::Report(err, reporter, 5, "Out of memory");
  return copy;
} TAVIRON_GUARD(err, nullptr)

Estr_StringList *eant_SymbolLibraryCategoryListGetDescriptions(Edlm_List *list, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_SymbolLibraryCategoryListGetDescriptions";
  lower::Clear(err);
  lower::CalleeReport inner;
  const int32_t count = edlm_CountList(list, &inner);
  if (count < 0) {
    lower::ReportCallee(err, inner, reporter, 1, "edlm_CountList");
    return nullptr;
  }
  lower::StringListPtr descriptions(estr_StringListCreate(count, &inner));
  if (!descriptions) {
    lower::ReportCallee(err, inner, reporter, 2, "estr_StringListCreate");
    return nullptr;
  }
  int32_t i = 0;
  const bool walked = Walk(list, reporter, 1, 3, err, [&](const SymbolLibraryCategory &category) {
    // The copy goes straight into the slot of the string list, so the list owns it from then on. A
    // null description leaves a null string in its slot and is still counted.
    if (!CopyText(category.description, descriptions->strings[i])) {
      lower::Report(err, reporter, 4, "Out of memory");
      return true;
    }
    ++i;
    return false;
  });
  // Running out of memory stops the walk early but still returns true, so the number filled has to
  // be compared too. With 3 entries and a failure on the second, i is 1, and the partly filled
  // list is freed on return.
  if (!walked || i < count) return nullptr;
  return descriptions.release();
} TAVIRON_GUARD(err, nullptr)

void eant_SymbolLibraryCategoryListWrite(Edlm_List *list, const char *fileName, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_SymbolLibraryCategoryListWrite";
  lower::Clear(err);
  if (!fileName || !*fileName) {
    lower::Report(err, reporter, 2, "Invalid input file name");
    return;
  }
  std::string text;
  // An entry the parser could not read back would lose the whole list at the next parse.
  bool readable = true;
  const auto fits = [](const char *field) { return !field || std::strlen(field) <= ELEX_MAX_TOKEN_LENGTH; };
  // The whole text is built in memory before any file is opened, so an entry that cannot be
  // fetched or is too long leaves the old file untouched. A null list writes an empty file.
  if (list && !Walk(list, reporter, 1, 3, err, [&](const SymbolLibraryCategory &category) {
        readable = fits(category.libraryName) && fits(category.description);
        if (!readable) return true;
        text += Quoted(category.libraryName) + "  " + Quoted(category.description) + ";\n";
        return false;
      }))
    return;
  if (!readable) {
    lower::Report(err, reporter, 3, "Category text longer than %d characters", ELEX_MAX_TOKEN_LENGTH);
    return;
  }

  // The new list is written beside the old one and renamed over it once complete.
  const char *slash = std::strrchr(fileName, '/');
  const std::string directory = !slash ? std::string(".") : slash == fileName ? std::string("/")
                                                                               : std::string(fileName, slash);
  lower::CalleeReport inner;
  HeapText temporary(efio_TempName(directory.c_str(), ".symbolliblist", &inner));
  FILE *file = temporary ? efio_Open(temporary.get(), "w+", &inner) : nullptr;
  if (!file) {
    lower::ReportCallee(err, inner, reporter, 2, temporary ? "efio_Open" : "efio_TempName");
    return;
  }
  const bool written = efio_WriteSeq(file, text.data(), static_cast<int32_t>(text.size()), &inner) ==
                       static_cast<int32_t>(text.size());
  // A short write counts as failure. The clean-up calls get a null err, so the report already made
  // is not replaced.
  if (!written) {
    lower::ReportCallee(err, inner, reporter, 3, "efio_WriteSeq");
    efio_Close(file, nullptr);
    efio_FileUnlink(temporary.get(), nullptr);
    return;
  }
  const char *failed = nullptr;
  // The new list takes the permission bits of the one it replaces: a list kept private stays so.
  if (!lower::KeepModeOf(fileName, ::fileno(file))) {
    // Saved at once, because closing and unlinking below may change errno before the message is
    // built.
    const int error = errno;
    efio_Close(file, nullptr);
    efio_FileUnlink(temporary.get(), nullptr);
    return lower::Report(err, reporter, 4, "Cannot give the new list the permissions of %s: %s", fileName,
                         std::strerror(error));
  }
  // The file is closed before the rename because buffered data may reach the disk only then. If
  // the close fails, the rename is skipped and the old list stays in place.
  if (efio_Close(file, &inner) != 0)
    failed = "efio_Close";
  else if (efio_FileNameChange(temporary.get(), fileName, 0, &inner) != 0)
    failed = "efio_FileNameChange";
  if (failed) {
    lower::ReportCallee(err, inner, reporter, 4, failed);
    efio_FileUnlink(temporary.get(), nullptr);
  }
} TAVIRON_GUARD_VOID(err)

Edlm_List *eant_SymbolLibraryCategoryListParse(const char *text, const char *fileName, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_SymbolLibraryCategoryListParse";
  lower::Clear(err);
  if (!text && !fileName) fileName = EANT_SYMBOL_CATEGORY_FILE;
  lower::CalleeReport inner;
  lower::Owned<Efio_SearchList, efio_FreeSL> path(efio_CreateSLFromEnv(0, "NORIX_STYLE_PATH", ".", &inner));
  if (!path) {
    lower::ReportCallee(err, inner, reporter, 1, "efio_CreateSLFromEnv");
    return nullptr;
  }
  auto *list = static_cast<Edlm_List *>(
      elex_Parse(&kGrammar, nullptr, emsc_AddressOf_elex_Scanner(), text, fileName, path.get(), 0, &inner));
  if (inner) { // unreadable input, or memory ran out: what was read is given up
    edlm_FreeListAndContents(list, eant_SymbolLibraryCategoryFreeContents);
    lower::ReportCallee(err, inner, reporter, 2, "elex_Parse");
    return nullptr;
  }
  // A syntax error also arrives here, as a null list without a report, and so does a list with no
  // entries. The warning is printed and freed here, not returned through err, so a caller may get
  // null with err empty.
  if (!list || edlm_CountList(list, nullptr) <= 0) {
    HeapText stylePath(estr_GetEnv("NORIX_STYLE_PATH"));
    Eerr_ErrorReport *warning = eerr_CreateErrorReport(
        reporter, 3, 2, nullptr,
        "An empty symbolLibList.txt file has been found in the path .:%s.  This may cause problems selecting "
        "symbols.  Please remedy.",
        stylePath ? stylePath.get() : "");
    eerr_PrintErrorReport(warning, 1, nullptr);
    eerr_DeleteErrorReportEx(&warning);
  }
  return list;
} TAVIRON_GUARD(err, nullptr)

} // extern "C"
