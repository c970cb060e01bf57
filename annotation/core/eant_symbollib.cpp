// Symbol libraries and symbol definitions as records (create and free), their stored designs, and
// the library operations: copy, print, the stored form below any node, a library opened as a file
// of its own with its safe rewrite, and the package's chain of libraries loaded from files with
// the fallback for those that cannot be opened.
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "eant_designs_internal.h"
#include "eant_library_internal.h"
#include "eant_package_internal.h"
#include "eant_stylelib.h"
#include "eant_info.h"
#include "eant_layer.h"
#include "eant_slots_internal.h"
#include "eant_symbol_internal.h"
#include "eevg_internal.h"
#include "efio.h"
#include "efnp.h"
#include "estr.h"
#include "keywords.h"
#include "internal.h"
#include "emsc.h"

namespace lower = taviron::lower;
namespace record = taviron::record;
namespace slots = taviron::eant::slots;
using namespace taviron::eant;

namespace {

// A definition as stored: its elements are an element list below its node.
struct SymbolDataStored {
  int32_t useCount;
  Eant_CharStr symbolName;
  Eant_CharStr description;
  Eant_Style *baseSymbol;
};
// baseSymbol points to a nested style object, so a file needs the style design in its dictionary
// as well as this one. eant_SymbolDataWrite puts both there before it writes the record.
constexpr record::Item kSymbolDataItems[] = {
    TAVIRON_ITEM(SymbolDataStored, useCount, EMIF_TYPE_S32),
    TAVIRON_ITEM(SymbolDataStored, symbolName, EMIF_TYPE_STRING),
    TAVIRON_ITEM(SymbolDataStored, description, EMIF_TYPE_STRING),
    TAVIRON_ITEM(SymbolDataStored, baseSymbol, EMIF_POINTER + EMIF_TYPE_OBJECT).Nested(kStyle)};
constexpr record::Design kSymbolData = record::DesignOf<SymbolDataStored>("SymbolData_Eant", kSymbolDataItems);

// A library as stored in its node, in its current form: the definitions are children of the node.
// Version 4 adds the description.
struct SymbolLibraryStored {
  Eant_CharStr description;
  int32_t symbolDataCount;
  int32_t versionNumber;
};
// With Since(4) the same table yields two layouts: form 0 has the two integers, form 4 has the
// description in front of them.
constexpr record::Item kSymbolLibraryItems[] = {
    TAVIRON_ITEM(SymbolLibraryStored, description, EMIF_TYPE_STRING).Since(4),
    TAVIRON_ITEM(SymbolLibraryStored, symbolDataCount, EMIF_TYPE_S32),
    TAVIRON_ITEM(SymbolLibraryStored, versionNumber, EMIF_TYPE_S32)};
constexpr record::Design kSymbolLibrary = record::VersionOf<kSymbolLibraryItems, 0>("SymbolLibrary_Eant");
constexpr record::Design kSymbolLibrary4 = record::VersionOf<kSymbolLibraryItems, 4>("SymbolLibrary_4_Eant");
// Form 4 has to lie exactly as the struct does, because the write and the read hand a
// SymbolLibraryStored straight to the file library. Form 0 has no description and so goes through
// record::Entry and TakeVersion instead.
static_assert(record::AtMembers(kSymbolLibrary4) && kSymbolLibrary4.size == sizeof(SymbolLibraryStored));
static_assert(kSymbolData.Matches() && kSymbolLibrary.Matches() && kSymbolLibrary4.Matches());

// Frees the definitions of a slot list and the list.
void FreeDefinitions(Edlm_List *list) {
  // The list's slots hold pointers, so the callback receives the address of a slot, not a
  // definition. Empty slots are fine here, since eant_SymbolDataFree accepts a pointer to null.
  edlm_FreeListAndContents(list, [](void *slot) { eant_SymbolDataFree(static_cast<Eant_SymbolData **>(slot)); });
}

constexpr const char *kDefinitionPrefix = "SymbolData_";

// The write and the read with options share this table: one keyword followed by one int, and the
// argument list must end with EANT_OPTION_END.
constexpr lower::Keyword kOptionKeywords[] = {{EANT_OPTION_VERSION_FLAGS, {lower::Value::Int}}};
constexpr lower::KeywordList kOptionList{{kOptionKeywords}, "Invalid option %d", EANT_OPTION_END};

using PositionPtr = lower::Owned<Ehfa_EntryPosition, ehfa_EntryPositionFree>;
using LibraryPtr = lower::Owned<Eant_SymbolLibrary, eant_SymbolLibraryFree>;

// The slot number a definition's node name carries ("SymbolData_%d", from 1); 0 when the name
// carries none.
int32_t NumberInName(const char *name) {
  const size_t prefix = std::strlen(kDefinitionPrefix);
  if (!name || std::strncmp(name, kDefinitionPrefix, prefix) != 0) return 0;
  const char *digits = name + prefix;
  // strtol would also accept leading blanks and a sign, so the first character has to be a digit.
  // "SymbolData_12" gives 12, while "SymbolData_", "SymbolData_-3" and "SymbolData_ 3" give 0.
  if (*digits < '0' || *digits > '9') return 0;
  // strtol sets errno on overflow but does not clear it on success, so an old value would
  // otherwise look like a failure.
  errno = 0;
  char *end = nullptr;
  const long value = std::strtol(digits, &end, 10);
  // *end rejects trailing text such as "SymbolData_3a". The comparison with INT32_MAX matters
  // where long has 64 bits; where it has 32, a number that is too large already shows in errno.
  if (errno || *end || value < 1 || value > INT32_MAX) return 0;
  return static_cast<int32_t>(value);
}

// Opens a bracket of the file when the context has none open yet; closes it when it ends (the
// close's failure is reported through close()).
class Bracket {
public:
  // Nothing is opened here. Open() has to be called and its result checked, because a constructor
  // could not report the failure.
  Bracket(Eant_FileIO *fileIO, bool write) : fileIO_(fileIO), write_(write) {}
  // An early return between Open and Close still ends the bracket, but a failure to close is then
  // dropped. A caller that must know whether the close worked calls Close itself.
  ~Bracket() { Close(nullptr); }
  Bracket(const Bracket &) = delete;
  Bracket &operator=(const Bracket &) = delete;
  bool Open(Eerr_ErrorReport **err) {
    // fileIO_->depth counts the brackets open on this Eant_FileIO, and the file itself is changed
    // just on the step from 0 to 1. When that change fails, depth and open_ stay as they were, so
    // the destructor has nothing to undo.
    if (fileIO_->depth == 0 &&
        (write_ ? ehfa_FileChange(fileIO_->file, err, EHFA_CHANGE_BRACKET, 1, 1, 2, 0, 0)
                : ehfa_FileChange(fileIO_->file, err, EHFA_CHANGE_BRACKET, 1, 0, 7, 1, 0)) != 0)
      return false;
    ++fileIO_->depth;
    open_ = true;
    return true;
  }
  bool Close(Eerr_ErrorReport **err) {
    // Makes a second Close harmless, so the destructor can run after an explicit Close without
    // lowering the depth twice.
    if (!open_) return true;
    open_ = false;
    bool ok = true;
    // The outermost bracket ends the file's state. With an outer and an inner bracket the depth is
    // 2 when the inner one closes, which just lowers it to 1; the outer one then finds 1 and calls
    // ehfa_FileChange.
    if (fileIO_->depth == 1)
      ok = (write_ ? ehfa_FileChange(fileIO_->file, err, EHFA_CHANGE_BRACKET, 0, 1, 2, 1, 0)
                   : ehfa_FileChange(fileIO_->file, err, EHFA_CHANGE_BRACKET, 0, 0, 7, 0, 0)) == 0;
    // The depth goes down even when the file reports a failure, so that the count keeps matching
    // the Bracket objects still open.
    --fileIO_->depth;
    return ok;
  }

private:
  Eant_FileIO *fileIO_;
  bool write_;
  bool open_ = false;
};

// Frees a library's cached references and releases its client data.
void DropCachedAndClient(Eant_SymbolLibrary &library) {
  // This list holds the styles themselves in its slots, not pointers to them, so the contents are
  // freed here and the slot memory goes with the list.
  edlm_FreeListAndContents(std::exchange(library.cachedStyleRefs, nullptr),
                           [](void *reference) { eant_StyleFreeContents(static_cast<Eant_Style *>(reference)); });
  if (library.clientData && library.clientRelease) library.clientRelease(library.clientData, library.clientData2);
  // Cleared after the release, so that freeing the library later does not release the same client
  // data again.
  library.clientData = library.clientData2 = nullptr;
  library.clientRelease = nullptr;
}

// Points the elements of every definition at the library.
void PointDefinitionsAt(Eant_SymbolLibrary *library) {
  // Elements refer to the library they belong to. After a copy or a read the definitions may have
  // moved from a temporary library into the caller's, so this runs once the list sits in its final
  // record; otherwise elements could refer to a record that is about to be freed.
  const int32_t count = slots::Count(library->symbolDataList);
  for (int32_t i = 0; i < count; ++i)
    if (Eant_SymbolData *symbolData = slots::At<Eant_SymbolData>(library->symbolDataList, i))
      eant_ElementListReplaceSymbolLib(symbolData->elementList, library, nullptr);
}

// A null path, an empty path and ":" all count as the root node.
bool IsRoot(const char *path) { return !path || !*path || std::strcmp(path, ":") == 0; }

// The library operations symbol libraries share with style libraries.
struct SymbolLibraryTraits {
  using Library = Eant_SymbolLibrary;
  using Layer = Eant_SymbolLibraryLayer;
  static constexpr const char *kName = "Symbol";
  static constexpr const char *kWord = "symbol";
  static constexpr const char *kPathVariable = "NORIX_SYMBOL_PATH";
  // The working folder, then the symbol libraries installed with the library (the default library
  // a new symbology names among them).
  static std::string DefaultPath() { return taviron::graphics::DefaultSymbolPath(); }
  static constexpr const char *kDefaultNode = ":SymbolLibrary";
  static constexpr int32_t kPeek = EHFA_PATH_PEEK;
  static constexpr bool kOpenNamesFile = true;
  static bool NewFileParent(const char *parentPath) { return IsRoot(parentPath); }
  // -1 stands for no default symbol chosen. The numbers handed out for default symbols are 0 or
  // more, as a negative result there means failure.
  static void Prepare(Eant_SymbolLibrary &library) { library.defaultSymbolNumber = -1; }
  // Several of these C functions, Create, LayerCreate, LayerFree, LayerOpen and LayerRead among
  // them, do no more than forward to the function of the matching name in Libraries. That function
  // must not call its own entry here, or the two would call each other without end.
  static constexpr auto &Create = eant_SymbolLibraryCreate;
  static constexpr auto &Init = eant_SymbolLibraryInit;
  static constexpr auto &Free = eant_SymbolLibraryFree;
  static constexpr auto &Read = eant_SymbolLibraryRead;
  static constexpr auto &LayerCreate = eant_SymbolLibraryLayerCreate;
  static constexpr auto &LayerFree = eant_SymbolLibraryLayerFree;
  static constexpr auto &LayerOpen = eant_SymbolLibraryLayerOpen;
  static constexpr auto &LayerRead = eant_SymbolLibraryLayerRead;
  static constexpr auto &LayerClose = eant_SymbolLibraryLayerClose;
};
using SymbolLibraries = Libraries<SymbolLibraryTraits>;

// Prints the warning for a library that cannot be opened, once per name.
void WarnOfMissingLibrary(Eant_InitData *data, const char *name) {
  // Names are compared as exact strings, so two spellings of one path are warned about separately.
  const int32_t count = estr_StringListCount(data->missingSymbolLibraryNames);
  for (int32_t i = 0; i < count; ++i)
    if (const char *missing = data->missingSymbolLibraryNames->strings[i]; missing && std::strcmp(missing, name) == 0)
      return;
  // The report is built locally and printed, not handed to the caller: a lookup that ends with the
  // fallback library counts as a success there.
  lower::CalleeReport warning;
  lower::Report(&warning, "eant_SymbolLibraryWarnOfMissingLibrary", 1,
                "Error opening symbol library \"%s\".  Use the symbol editor to create this library in a "
                "directory defined by the NORIX_SYMBOL_PATH.",
                name);
  if (warning) {
    warning->severity = EERR_WARNING;
    eerr_PrintErrorReport(warning.Get(), 1, nullptr);
  }
  // The append may give back a different list, so its result is stored, but not when it is null: a
  // failed append must not lose the names already recorded. The cost of such a failure is that
  // this name may be warned about again.
  if (Estr_StringList *names = estr_StringListAppend(data->missingSymbolLibraryNames, name, nullptr))
    data->missingSymbolLibraryNames = names;
}

} // namespace

extern "C" {

Eant_SymbolData *eant_SymbolDataCreate(Eerr_ErrorReport **err) try {
  lower::Clear(err);
  auto *symbolData = lower::HeapNew<Eant_SymbolData>();
  if (!symbolData) lower::Report(err, "eant_SymbolDataCreate", 1, "Error allocating SymbolData");
  return symbolData;
} TAVIRON_GUARD(err, nullptr)

void eant_SymbolDataFree(Eant_SymbolData **symbolData) try {
  // Accepts a null address as well as a pointer that is null, which lets lists with empty slots be
  // freed without a check at each slot.
  if (!symbolData || !*symbolData) return;
  Eant_SymbolData *s = *symbolData;
  eant_CharStrFree(&s->symbolName);
  eant_CharStrFree(&s->description);
  eant_StyleFree(&s->baseSymbol);
  eant_ElementListFree(&s->elementList);
  emsc_HeapFreeEx(symbolData);
} TAVIRON_GUARD_QUIET_VOID

Eant_SymbolLibrary *eant_SymbolLibraryCreate(Eerr_ErrorReport **err) try {
  return SymbolLibraries::Create("eant_SymbolLibraryCreate", err);
} TAVIRON_GUARD(err, nullptr)

void eant_SymbolLibraryInit(Eant_SymbolLibrary *library, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_SymbolLibraryInit";
  lower::Clear(err);
  if (!library) {
    lower::Report(err, reporter, 1, "Invalid input Symbol Library");
    return;
  }
  // On entry the list pointer must be null or a valid list of definitions, because whatever it
  // holds is freed. A library already in use can therefore be emptied with this call, but raw
  // memory must not be passed.
  FreeDefinitions(std::exchange(library->symbolDataList, nullptr));
  lower::CalleeReport inner;
  // Each slot has the size of one pointer. The slots helpers, edlm_Add with the address of a
  // pointer and FreeDefinitions all rely on that.
  library->symbolDataList = edlm_NewList(sizeof(void *), 1, &inner);
  if (!library->symbolDataList) lower::ReportCallee(err, inner, reporter, 2, "edlm_NewList");
} TAVIRON_GUARD_VOID(err)

void eant_SymbolLibraryFree(Eant_SymbolLibrary **library) try {
  if (!library || !*library) return;
  // The caller's pointer is null before anything is freed. The whole chain behind the library goes
  // with it, so a caller that wants to free a single member has to unlink it first, as
  // eant_SymbolLibraryListDelete does.
  Eant_SymbolLibrary *first = std::exchange(*library, nullptr);
  // The libraries chained behind go first, then this one.
  for (Eant_SymbolLibrary *at = std::exchange(first->next, nullptr); at;) {
    // Each library is cut off from its successor before the recursive call, so that call finds no
    // chain and the recursion stays one level deep however long the chain is. For A, B, C the
    // order is B, C, A.
    Eant_SymbolLibrary *next = std::exchange(at->next, nullptr);
    eant_SymbolLibraryFree(&at);
    at = next;
  }
  eant_CharStrFree(&first->fileNodeName);
  eant_StyleLibraryFree(&first->styleLibrary);
  FreeDefinitions(first->symbolDataList);
  edlm_FreeListAndContents(first->cachedStyleRefs,
                           [](void *reference) { eant_StyleFreeContents(static_cast<Eant_Style *>(reference)); });
  // The same release as in DropCachedAndClient, without resetting the fields, because the record
  // itself is freed just below.
  if (first->clientData && first->clientRelease) first->clientRelease(first->clientData, first->clientData2);
  eant_CharStrFree(&first->description);
  emsc_HeapFree(first);
} TAVIRON_GUARD_QUIET_VOID

Emif_Design *eant_SymbolDataDesignDefine(Emif_Dictionary *dictionary, Eerr_ErrorReport **err) try {
  return DefineDesigns(dictionary, "eant_SymbolDataDesignDefine", {{&kSymbolData}}, err);
} TAVIRON_GUARD(err, nullptr)

Emif_Design *eant_SymbolLibraryDesignDefine(Emif_Dictionary *dictionary, Eerr_ErrorReport **err) try {
  // Both forms are defined because a read chooses between them by the version found in the file. A
  // write uses form 4 alone.
  return DefineDesigns(dictionary, "eant_SymbolLibraryDesignDefine", {{&kSymbolLibrary}, {&kSymbolLibrary4}}, err);
} TAVIRON_GUARD(err, nullptr)


// ---- Definitions in files --------------------------------------------------------------------

void eant_SymbolDataWrite(Eant_FileIO *fileIO, int32_t position, const char *nodeName, Eant_SymbolData *symbolData,
                          Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_SymbolDataWrite";
  lower::Clear(err);
  Eant_InitData *data = CheckFileIO(fileIO, reporter, err);
  if (!data) return;
  if (!symbolData) return lower::Report(err, reporter, 4, "Invalid input symbolData");
  Ehfa_File *file = fileIO->file;
  lower::CalleeReport inner;
  const Emif_Design *design = nullptr;
  // The order of the names matters: after the loop, design holds the result for the last one,
  // kSymbolData, and that is the design the record is written with. The style design has to be
  // present because baseSymbol is stored as a nested style.
  for (const char *name : {kStyle.name, kSymbolData.name})
    if (!(design = eant_PutDesignInDictionary(data, name, file->dictionary, &inner)))
      return lower::ReportChained(err, inner, reporter, 5, "Error returned from eant_PutDesignInDictionary for %s",
                                  name);
  // The record shares the definition's parts.
  const SymbolDataStored stored{symbolData->useCount, symbolData->symbolName, symbolData->description,
                                symbolData->baseSymbol};
  if (!ehfa_ObjectWrite(file, nullptr, nodeName, kSymbolData.name, position, &stored, design, &inner))
    return lower::ReportCallee(err, inner, reporter, 6, "ehfa_ObjectWrite");
  // A definition without elements is complete with its record. eant_SymbolDataRead accepts a
  // missing element list in return.
  if (!symbolData->elementList) return;
  // Writing the element list moves the file's current entry below the definition. The position is
  // remembered here and restored at the end, so that the caller finds the definition's node
  // current.
  PositionPtr node(ehfa_EntryPositionGet(file, &inner));
  if (!node) return lower::ReportCallee(err, inner, reporter, 7, "ehfa_EntryPositionGet");
  eant_ElementNodeAndListWrite(fileIO, nullptr, EANT_SYMBOLELEMENTLIST, "SymbolElementList", symbolData->elementList,
                               &inner);
  if (inner) return lower::ReportCallee(err, inner, reporter, 8, "eant_ElementNodeAndListWrite");
  if (ehfa_EntryPositionSet(file, node.get(), &inner) != 0)
    lower::ReportCallee(err, inner, reporter, 9, "ehfa_EntrySeek");
} TAVIRON_GUARD_VOID(err)

Eant_SymbolData *eant_SymbolDataRead(Eant_FileIO *fileIO, int32_t position, Eant_SymbolData *symbolData,
                                     int32_t *number, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_SymbolDataRead";
  lower::Clear(err);
  Eant_InitData *data = CheckFileIO(fileIO, reporter, err);
  if (!data) return nullptr;
  Ehfa_File *file = fileIO->file;
  lower::CalleeReport inner;
  // The design is looked up in the package's own dictionary, not in the file's. A package without
  // a dictionary ends in the same report as a design that is not found.
  const Emif_Design *design = data->dictionary ? emif_FindDesignByName(data->dictionary, kSymbolData.name, &inner)
                                               : nullptr;
  if (!design) {
    lower::ReportCallee(err, inner, reporter, 4, "emif_FindDesignByName");
    return nullptr;
  }
  SymbolDataStored stored{};
  // The design's name is passed when a node has to be found from the position. When the current
  // entry itself is to be read, no name is given.
  const char *byDesign = position == EHFA_CURRENT_ENTRY || position == EHFA_CURRENT ? nullptr : kSymbolData.name;
  if (!ehfa_ObjectRead(file, nullptr, byDesign, position, &stored, design, &inner)) {
    // A read that fails partway may already have filled in strings or the base symbol, so the
    // contents are freed here as well. This works because stored starts out zeroed.
    record::FreeContents(kSymbolData, &stored);
    lower::ReportCallee(err, inner, reporter, 5, "ehfa_ObjectRead");
    return nullptr;
  }
  // Frees whatever stored still holds on each return from here on. Parts handed to the definition
  // further down are exchanged for empty values first, so they are not freed twice.
  struct Stored {
    SymbolDataStored &stored;
    ~Stored() { record::FreeContents(kSymbolData, &stored); }
  } owner{stored};
  // The number is not part of the record; it comes from the name of the node just read. For
  // "SymbolData_7" it is 7, which the library read turns into slot index 6.
  const int32_t found = NumberInName(file->currentEntry ? file->currentEntry->name : nullptr);
  if (found < 1) {
    lower::Report(err, reporter, 6, "Invalid symbolData node name");
    return nullptr;
  }
  Eant_Element *elements = eant_ElementNodeAndListRead(nullptr, fileIO, nullptr, EANT_SYMBOLELEMENTLIST, &inner);
  // A report up to the level of a warning is tolerated, since that is how a definition without an
  // element list shows itself. Anything more severe fails the read.
  if (inner && inner->severity > EERR_WARNING) {
    lower::ReportCallee(err, inner, reporter, 7, "eant_ElementNodeAndListRead");
    return nullptr;
  }
  inner.Drop(); // no element list: a definition by reference only
  // Whatever has to come from the file has been read by now, so a definition passed in by the
  // caller is still untouched if one of the steps above failed.
  if (!symbolData && !(symbolData = eant_SymbolDataCreate(&inner))) {
    eant_ElementListFree(&elements);
    lower::ReportCallee(err, inner, reporter, 8, "eant_SymbolDataCreate");
    return nullptr;
  }
  // A definition given by the caller may hold earlier contents, which are freed before the
  // pointers are overwritten.
  eant_CharStrFree(&symbolData->symbolName);
  eant_CharStrFree(&symbolData->description);
  eant_StyleFree(&symbolData->baseSymbol);
  eant_ElementListFree(&symbolData->elementList);
  symbolData->useCount = stored.useCount;
  symbolData->symbolName = std::exchange(stored.symbolName, Eant_CharStr{});
  symbolData->description = std::exchange(stored.description, Eant_CharStr{});
  symbolData->baseSymbol = std::exchange(stored.baseSymbol, nullptr);
  symbolData->elementList = elements;
  if (number) *number = found;
  return symbolData;
} TAVIRON_GUARD(err, nullptr)

// ---- The library record --------------------------------------------------------------------------

Eant_SymbolLibrary *eant_SymbolLibraryCreateDefault(Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_SymbolLibraryCreateDefault";
  lower::Clear(err);
  lower::CalleeReport inner;
  // Held by a LibraryPtr, so the half-built library is freed if creating the default symbol fails.
  // release() hands it to the caller, who then owns it.
  LibraryPtr library(eant_SymbolLibraryCreate(&inner));
  if (!library) {
    lower::ReportCallee(err, inner, reporter, 1, "eant_SymbolLibraryCreate");
    return nullptr;
  }
  if (eant_SymbolDataCreateDefault(library.get(), &inner) < 0) {
    lower::ReportCallee(err, inner, reporter, 2, "eant_SymbolDataCreateDefault");
    return nullptr;
  }
  return library.release();
} TAVIRON_GUARD(err, nullptr)

Eant_SymbolLibrary *eant_SymbolLibraryCopy(const Eant_SymbolLibrary *source, Eant_SymbolLibrary *target,
                                           Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_SymbolLibraryCopy";
  lower::Clear(err);
  if (!source) {
    lower::Report(err, reporter, 1, "Invalid input Eant_SymbolLibrary");
    return target;
  }
  // A library copied onto itself is left entirely alone; its modified mark is not set either.
  if (source == target) return target;
  // Everything is copied into a library of its own first, so that a failure leaves a given
  // target as it was.
  lower::CalleeReport inner;
  LibraryPtr fresh(eant_SymbolLibraryCreate(&inner));
  // On failure the caller gets its own target back, or null if it gave none. A result that is not
  // null is therefore no proof of success when a target was passed; the error report is.
  auto fail = [&](int32_t code, const char *callee) -> Eant_SymbolLibrary * {
    lower::ReportCallee(err, inner, reporter, code, callee);
    return target;
  };
  if (!fresh) return fail(2, "eant_SymbolLibraryCreate");
  if (!eant_CharStrCopy(&source->fileNodeName, &fresh->fileNodeName, &inner) ||
      !eant_CharStrCopy(&source->description, &fresh->description, &inner))
    return fail(3, "eant_CharStrCopy");
  if (source->styleLibrary && !(fresh->styleLibrary = eant_StyleLibraryCopy(source->styleLibrary, nullptr, &inner)))
    return fail(4, "eant_StyleLibraryCopy");
  const int32_t count = slots::Count(source->symbolDataList);
  for (int32_t i = 0; i < count; ++i) {
    const Eant_SymbolData *from = slots::At<Eant_SymbolData>(source->symbolDataList, i);
    // An empty slot is copied as an empty slot, since a definition's number is its place in the
    // list. With slots A, empty, C, skipping the gap would turn number 3 into number 2.
    Eant_SymbolData *to = from ? eant_SymbolDataCopy(from, nullptr, &inner) : nullptr;
    // A null copy is an error when there was something to copy, not when the source slot was
    // empty.
    if (from && !to) return fail(5, "eant_SymbolDataCopy");
    if (edlm_Add(fresh->symbolDataList, &to, &inner) < 0) {
      // The copy is not in the list yet, so freeing the list would not reach it.
      eant_SymbolDataFree(&to);
      return fail(6, "edlm_Add");
    }
  }
  Eant_SymbolLibrary *result = target ? target : fresh.get();
  if (target) {
    // The swaps put the target's old contents into fresh, whose LibraryPtr frees them on return.
    // The target keeps its address and its place in a chain.
    std::swap(target->fileNodeName, fresh->fileNodeName);
    std::swap(target->description, fresh->description);
    std::swap(target->styleLibrary, fresh->styleLibrary);
    std::swap(target->symbolDataList, fresh->symbolDataList);
    // The cached style references and the client data were made for the contents just replaced, so
    // they go too.
    DropCachedAndClient(*target);
    target->defaultSymbolNumber = -1; // the numbers are the source's now
  } else {
    fresh.release();
  }
  PointDefinitionsAt(result);
  // A copy counts as unwritten even when its source was not modified. The value is 1 because
  // eant_SymbolLibraryLayerClose compares with exactly that.
  result->modified = 1;
  return result;
} TAVIRON_GUARD(err, target)

void eant_SymbolLibrarySetModifiedFlag(Eant_SymbolLibrary *library, int32_t value, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!library) return lower::Report(err, "eant_SymbolLibrarySetModifiedFlag", 1, "Invalid input symbolLibrary");
  // The value is stored as given. eant_SymbolLibraryLayerClose writes the library when the mark is
  // exactly 1, while eant_SymbolLibraryListPrint shows "true" for any value but 0.
  library->modified = value;
} TAVIRON_GUARD_VOID(err)

void eant_SymbolLibraryClearEvaluatedStyles(Eant_SymbolLibrary *library, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // A null library is not an error, so eant_SymbolLibraryListClearEvaluatedStyles can pass the
  // fallback library without checking whether one was ever made.
  if (!library || !library->styleLibrary) return;
  lower::CalleeReport inner;
  eant_StyleLibraryClearEvaluatedStyles(library->styleLibrary, &inner);
  if (inner)
    lower::ReportCallee(err, inner, "eant_SymbolLibraryClearEvaluatedStyles", 1,
                        "eant_StyleLibraryClearEvaluatedStyles");
} TAVIRON_GUARD_VOID(err)

void eant_SymbolLibraryListClearEvaluatedStyles(Eint_InitToolkitData *toolkit, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_SymbolLibraryListClearEvaluatedStyles";
  lower::Clear(err);
  if (!toolkit) return lower::Report(err, reporter, 1, "%s", kToolkitNotInitialized);
  Eant_InitData *data = PackageData(toolkit);
  if (!data) return lower::Report(err, reporter, 2, "%s", kPackageNotInitialized);
  lower::CalleeReport inner;
  // Stops at the first library that reports a failure; the ones behind it keep their evaluated
  // styles.
  for (Eant_SymbolLibrary *library = data->symbolLibraryCache; library && !inner; library = library->next)
    eant_SymbolLibraryClearEvaluatedStyles(library, &inner);
  // The fallback library is kept outside the cache chain and so needs a call of its own.
  if (!inner) eant_SymbolLibraryClearEvaluatedStyles(data->fallbackSymbolLibrary, &inner);
  if (inner) lower::ReportCallee(err, inner, reporter, 3, "eant_SymbolLibraryClearEvaluatedStyles");
} TAVIRON_GUARD_VOID(err)

void eant_SymbolLibraryListPrint(const Eant_SymbolLibrary *library, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_SymbolLibraryListPrint";
  lower::Clear(err);
  if (!library) return lower::Report(err, reporter, 1, "Invalid input symbolLibrary");
  efio_Printf("Symbol Library:\n");
  efio_Printf("    modified - %s\n", library->modified ? "true" : "false");
  if (const char *name = Text(library->fileNodeName)) efio_Printf("    fileNodeName - %s\n", name);
  if (const char *text = Text(library->description)) efio_Printf("    description - %s\n", text);
  lower::CalleeReport inner;
  const int32_t count = slots::Count(library->symbolDataList);
  // Empty slots print nothing, and the first definition that fails to print ends the loop.
  for (int32_t i = 0; i < count && !inner; ++i)
    if (const Eant_SymbolData *symbolData = slots::At<Eant_SymbolData>(library->symbolDataList, i))
      eant_SymbolDataPrint(symbolData, &inner);
  if (inner) lower::ReportCallee(err, inner, reporter, 2, "eant_SymbolDataPrint");
} TAVIRON_GUARD_VOID(err)

// ---- The stored form -----------------------------------------------------------------------------

void eant_SymbolLibraryWriteWithOptions(Eant_FileIO *fileIO, const char *nodePath, const char *nodeName,
                                        Eant_SymbolLibrary *library, Eerr_ErrorReport **err, ...) try {
  static const char *reporter = "eant_SymbolLibraryWriteWithOptions";
  lower::Clear(err);
  Eant_InitData *data = CheckFileIO(fileIO, reporter, err);
  if (!data) return;
  if (!library || !library->symbolDataList) return lower::Report(err, reporter, 4, "Invalid input symbolLib");
  if (!nodeName) return lower::Report(err, reporter, 5, "Invalid input nodeName");
  // Used when the caller gives no option, as eant_SymbolLibraryWrite does.
  int32_t versionFlags = 1;
  va_list ap;
  va_start(ap, err);
  const bool read = lower::ReadKeywords(kOptionList, ap, reporter, 5, err, [&](int32_t, const lower::KeywordValues &v) {
    versionFlags = v.Int(0);
    return true;
  });
  // Ends the argument list before the result is looked at, so that both outcomes pass through
  // va_end.
  va_end(ap);
  if (!read) return;
  Ehfa_File *file = fileIO->file;
  lower::CalleeReport inner;
  const Emif_Design *design = eant_PutDesignInDictionary(data, kSymbolLibrary4.name, file->dictionary, &inner);
  if (!design)
    return lower::ReportChained(err, inner, reporter, 6, "Error returned from eant_PutDesignInDictionary for %s",
                                kSymbolLibrary4.name);
  // Counts slots, empty ones included, not definitions.
  const int32_t count = slots::Count(library->symbolDataList);
  // A library of more slots than a read takes back would be stored where no read finds it again;
  // it is refused before the file is touched.
  if (count > EANT_SYMBOLLIBRARY_MAX_SLOTS)
    return lower::Report(err, reporter, 4, "Invalid input symbolLib: %ld slots, more than the %d a library holds",
                         static_cast<long>(count), EANT_SYMBOLLIBRARY_MAX_SLOTS);
  // If the caller already holds a bracket on this fileIO, the depth is above 0 and this one leaves
  // the file's state alone. On a failed write the destructor closes it.
  Bracket bracket(fileIO, true);
  if (!bracket.Open(&inner)) return lower::ReportCallee(err, inner, reporter, 7, "ehfa_FileChange");
  // Reports its own failure and returns false, so the code after it has one place to stop. The
  // explicit close and the clearing of the modified mark are reached when every step has worked.
  auto write = [&]() -> bool {
    // Without a nodePath the node is written below whatever entry is current at the call.
    if (nodePath && !ehfa_EntrySeek(file, EHFA_PATH, nodePath, &inner))
      return lower::ReportCallee(err, inner, reporter, 8, "ehfa_EntrySeek for nodepath"), false;
    // A node written before goes as a whole: its definitions are not those of this library.
    if (ehfa_EntryPeek(file, EHFA_CHILD_NAMED, nodeName, &inner)) {
      if (!ehfa_EntrySeek(file, EHFA_CHILD_NAMED, nodeName, &inner) || ehfa_EntryDelete(file, &inner) != 0)
        return lower::ReportCallee(err, inner, reporter, 8, "ehfa_EntryDelete"), false;
    } else if (inner) {
      return lower::ReportCallee(err, inner, reporter, 8, "ehfa_EntrySeek"), false;
    }
    // The record borrows the library's description for the write and must not be freed. The slot
    // count is stored so that a read can rebuild the gaps: slots A, empty, C store 3, with nodes
    // SymbolData_1 and SymbolData_3.
    const SymbolLibraryStored stored{library->description, count, EANT_ANNOTATION_VERSION};
    if (!ehfa_ObjectWrite(file, nullptr, nodeName, kSymbolLibrary4.name, EHFA_CHILD, &stored, design, &inner))
      return lower::ReportCallee(err, inner, reporter, 9, "ehfa_ObjectWrite"), false;
    PositionPtr node(ehfa_EntryPositionGet(file, &inner));
    if (!node) return lower::ReportCallee(err, inner, reporter, 10, "ehfa_EntryPositionGet"), false;
    // Each of the following writes moves the current entry, while the next one expects the
    // library's node to be current. That is why each step is paired with a call to back().
    auto back = [&] { return ehfa_EntryPositionSet(file, node.get(), &inner) == 0; };
    eant_AnnotationVersionWrite(fileIO, nullptr, &inner);
    if (inner || !back()) return lower::ReportCallee(err, inner, reporter, 10, "eant_AnnotationVersionWrite"), false;
    // Any value but 1 is taken as 0. It is set before the next call, which gets its flags through
    // fileIO.
    fileIO->versionFlags = versionFlags == 1 ? 1 : 0;
    eant_AnnotationVersionFlagsWrite(fileIO, nullptr, &inner);
    if (inner || !back())
      return lower::ReportCallee(err, inner, reporter, 11, "eant_AnnotationVersionFlagsWrite"), false;
    if (library->styleLibrary) {
      // The node name is fixed, because eant_SymbolLibraryReadWithOptions looks for a child of
      // exactly this name.
      eant_StyleLibraryWrite(fileIO, nullptr, "StyleLibrary", library->styleLibrary, &inner);
      if (inner || !back()) return lower::ReportCallee(err, inner, reporter, 12, "eant_StyleLibraryWrite"), false;
    }
    for (int32_t i = 0; i < count; ++i) {
      Eant_SymbolData *symbolData = slots::At<Eant_SymbolData>(library->symbolDataList, i);
      if (!symbolData) continue; // an empty slot has no node; the numbers in the names keep the others'
      // Slots count from 0 and names from 1, so slot 0 becomes "SymbolData_1". A 0 from
      // NumberInName can thus mean that the name carries no number.
      const std::string name = kDefinitionPrefix + std::to_string(i + 1);
      eant_SymbolDataWrite(fileIO, EHFA_CHILD, name.c_str(), symbolData, &inner);
      if (inner || !back()) return lower::ReportCallee(err, inner, reporter, 13, "eant_SymbolDataWrite"), false;
    }
    return true;
  };
  if (!write()) return;
  if (!bracket.Close(&inner)) return lower::ReportCallee(err, inner, reporter, 14, "ehfa_FileChange");
  // Reached after the bracket has closed without a failure, so a library whose write failed stays
  // marked as it was.
  library->modified = 0;
} TAVIRON_GUARD_VOID(err)

void eant_SymbolLibraryWrite(Eant_FileIO *fileIO, const char *nodePath, const char *nodeName,
                             Eant_SymbolLibrary *library, Eerr_ErrorReport **err) try {
  eant_SymbolLibraryWriteWithOptions(fileIO, nodePath, nodeName, library, err, EANT_OPTION_END);
} TAVIRON_GUARD_VOID(err)

Eant_SymbolLibrary *eant_SymbolLibraryReadWithOptions(Eant_FileIO *fileIO, const char *nodePath,
                                                      Eant_SymbolLibrary *library, Eerr_ErrorReport **err,
                                                      ...) try {
  static const char *reporter = "eant_SymbolLibraryReadWithOptions";
  lower::Clear(err);
  Eant_InitData *data = CheckFileIO(fileIO, reporter, err);
  if (!data) return nullptr;
  // -1 means that the caller gave no option, in which case the flags found in the file stand.
  int32_t versionFlags = -1;
  va_list ap;
  va_start(ap, err);
  const bool read = lower::ReadKeywords(kOptionList, ap, reporter, 4, err, [&](int32_t, const lower::KeywordValues &v) {
    versionFlags = v.Int(0);
    return true;
  });
  va_end(ap);
  if (!read) return nullptr;
  Ehfa_File *file = fileIO->file;
  lower::CalleeReport inner;
  Bracket bracket(fileIO, false);
  if (!bracket.Open(&inner)) {
    lower::ReportCallee(err, inner, reporter, 5, "ehfa_FileChange");
    return nullptr;
  }
  // This is the one step given nodePath. From here on the code works from the file's current
  // entry, which the check of the entry's type below confirms to be a library node.
  eant_AnnotationVersionRead(fileIO, nodePath, &inner);
  if (inner) {
    lower::ReportCallee(err, inner, reporter, 6, "eant_AnnotationVersionRead");
    return nullptr;
  }
  // Kept in a local, because reading the nested style library may change the version in fileIO; it
  // is put back from here afterwards.
  const int32_t version = fileIO->annotationVersion;
  eant_AnnotationVersionFlagsRead(fileIO, nullptr, &inner);
  if (inner) {
    lower::ReportCallee(err, inner, reporter, 7, "eant_AnnotationVersionFlagsRead");
    return nullptr;
  }
  // An explicit 0 overrides what the file says. Any other value, 1 included, leaves the flags as
  // read.
  if (versionFlags == 0) fileIO->versionFlags = 0;
  const Ehfa_Entry *entry = file->currentEntry;
  if (!entry || !entry->type ||
      (std::strcmp(entry->type, kSymbolLibrary.name) != 0 && std::strcmp(entry->type, kSymbolLibrary4.name) != 0)) {
    lower::Report(err, reporter, 8, "nodepath is not an symbol library layer");
    return nullptr;
  }
  if (!KnownVersion(version, reporter, 9, err)) return nullptr;
  // Read into a library of its own, handed over only once the read has succeeded.
  LibraryPtr fresh(eant_SymbolLibraryCreate(&inner));
  if (!fresh) {
    lower::ReportCallee(err, inner, reporter, 10, "eant_SymbolLibraryCreate");
    return nullptr;
  }
  // The version decides how the record is laid out. The check of the type above merely required
  // one of the two library designs.
  const record::Design &form = version == EANT_ANNOTATION_VERSION ? kSymbolLibrary4 : kSymbolLibrary;
  const Emif_Design *design = ReadDesign(data, form.name, reporter, 11, err);
  if (!design) return nullptr;
  int32_t count = 0;
  if (version == EANT_ANNOTATION_VERSION) {
    SymbolLibraryStored stored{};
    if (!ehfa_ObjectRead(file, nullptr, nullptr, EHFA_CURRENT_ENTRY, &stored, design, &inner)) {
      // Frees a description that a partly successful read may have left behind.
      record::FreeContents(kSymbolLibrary4, &stored);
      lower::ReportCallee(err, inner, reporter, 12, "ehfa_ObjectRead");
      return nullptr;
    }
    // Moves the description over and leaves an empty one in stored, so that the text has a single
    // owner.
    fresh->description = std::exchange(stored.description, Eant_CharStr{});
    count = stored.symbolDataCount;
  } else {
    // The older form is not laid out like the struct, so its bytes go into a buffer of the
    // design's own size and TakeVersion carries them over member by member. The new library's
    // description is left as it was created.
    record::Entry<kSymbolLibrary.size> entry;
    if (!ehfa_ObjectRead(file, nullptr, nullptr, EHFA_CURRENT_ENTRY, entry.Data(), design, &inner)) {
      lower::ReportCallee(err, inner, reporter, 12, "ehfa_ObjectRead");
      return nullptr;
    }
    SymbolLibraryStored stored{};
    record::TakeVersion(kSymbolLibrary, entry.Data(), &stored);
    count = stored.symbolDataCount;
  }
  // The count comes from the file and decides how many slots are added below, so it is checked
  // before the loop runs. The upper limit is the one the write enforces, so a library that could
  // be written is not refused here.
  if (count < 0 || count > EANT_SYMBOLLIBRARY_MAX_SLOTS) {
    lower::Report(err, reporter, 13, "Invalid symbolDataCount %ld", static_cast<long>(count));
    return nullptr;
  }
  PositionPtr node(ehfa_EntryPositionGet(file, &inner));
  if (!node) {
    lower::ReportCallee(err, inner, reporter, 14, "ehfa_EntryPositionGet");
    return nullptr;
  }
  // Returns to the library's node after steps that move the current entry.
  auto back = [&] { return ehfa_EntryPositionSet(file, node.get(), &inner) == 0; };
  if (ehfa_EntryPeek(file, EHFA_CHILD_NAMED, "StyleLibrary", nullptr)) {
    // A style library that cannot be read is done without.
    lower::CalleeReport dropped;
    // The report goes into a separate variable, because inner must stay empty: the check after the
    // definitions loop would take a leftover report for a failure of the read.
    fresh->styleLibrary = eant_StyleLibraryRead(fileIO, "StyleLibrary", nullptr, &dropped);
    fileIO->annotationVersion = version;
  }
  // Needed whether or not a style library was read, since the search for definitions starts among
  // the children of the current entry.
  if (!back()) {
    lower::ReportCallee(err, inner, reporter, 14, "ehfa_EntrySeek");
    return nullptr;
  }
  // All slots are made empty first, so each definition can be put in by its number in whatever
  // order the nodes come. With a count of 3, SymbolData_3 may be read before SymbolData_1, and a
  // missing SymbolData_2 stays an empty slot.
  for (int32_t i = 0; i < count; ++i) {
    void *empty = nullptr;
    if (edlm_Add(fresh->symbolDataList, &empty, &inner) < 0) {
      lower::ReportCallee(err, inner, reporter, 15, "edlm_Add");
      return nullptr;
    }
  }
  // Every definition below the node, to the last one. A node named as a definition whose design
  // is not a definition's is one the library cannot read: the read fails rather than leave a gap.
  for (const Ehfa_Entry *at = ehfa_EntrySeek(file, EHFA_CHILD_OF, nullptr, &inner); at;
       at = ehfa_EntrySeek(file, EHFA_NEXT_OF, nullptr, &inner)) {
    if (!at->type || std::strcmp(at->type, kSymbolData.name) != 0) {
      if (NumberInName(at->name) == 0) continue; // the version nodes, the style library
      lower::Report(err, reporter, 20, "Definition %s is of the design %s, not %s", at->name,
                    at->type ? at->type : "(none)", kSymbolData.name);
      return nullptr;
    }
    // Reading a definition descends into its element list. The search for the next sibling has to
    // start from the definition's own node, so the position is restored at the end of each round.
    PositionPtr here(ehfa_EntryPositionGet(file, &inner));
    if (!here) break;
    int32_t number = 0;
    Eant_SymbolData *symbolData = eant_SymbolDataRead(fileIO, EHFA_CURRENT_ENTRY, nullptr, &number, &inner);
    if (!symbolData) {
      lower::ReportCallee(err, inner, reporter, 16, "eant_SymbolDataRead");
      return nullptr;
    }
    // A number above the stored count has no slot. With a count of 3, SymbolData_4 fails the whole
    // read. The definition is in no list yet and has to be freed here.
    if (number < 1 || number > count) {
      eant_SymbolDataFree(&symbolData);
      lower::Report(err, reporter, 17, "Invalid symbolData number %ld", static_cast<long>(number));
      return nullptr;
    }
    // When two nodes carry the same number, the later one stays and the earlier definition is
    // freed.
    slots::Replace(fresh->symbolDataList, number - 1, symbolData,
                   [](Eant_SymbolData **old) { eant_SymbolDataFree(old); });
    if (ehfa_EntryPositionSet(file, here.get(), &inner) != 0) break;
  }
  if (inner) {
    lower::ReportCallee(err, inner, reporter, 18, "ehfa_EntrySeek");
    return nullptr;
  }
  // Closed explicitly while the caller's library is still untouched, so a failure here leaves it
  // as it was.
  if (!bracket.Close(&inner)) {
    lower::ReportCallee(err, inner, reporter, 19, "ehfa_FileChange");
    return nullptr;
  }
  Eant_SymbolLibrary *result = fresh.get();
  if (library) {
    // The given record keeps its place in a chain, its name and its client data.
    std::swap(library->symbolDataList, fresh->symbolDataList);
    std::swap(library->description, fresh->description);
    // If the file yielded no style library, the one the given record already has is kept.
    if (fresh->styleLibrary) std::swap(library->styleLibrary, fresh->styleLibrary);
    result = library;
  } else {
    fresh.release();
  }
  PointDefinitionsAt(result);
  // The contents have just come from the file, so closing a layer does not need to write them
  // back.
  result->modified = 0;
  return result;
} TAVIRON_GUARD(err, nullptr)

Eant_SymbolLibrary *eant_SymbolLibraryRead(Eant_FileIO *fileIO, const char *nodePath, Eant_SymbolLibrary *library,
                                           Eerr_ErrorReport **err) try {
  // Without options the version flags are taken as the file gives them.
  return eant_SymbolLibraryReadWithOptions(fileIO, nodePath, library, err, EANT_OPTION_END);
} TAVIRON_GUARD(err, nullptr)


// ---- A library as a file of its own -----------------------------------------------------------

Eant_SymbolLibraryLayer *eant_SymbolLibraryLayerCreate(Eerr_ErrorReport **err) try {
  return SymbolLibraries::LayerCreate("eant_SymbolLibraryLayerCreate", err);
} TAVIRON_GUARD(err, nullptr)

void eant_SymbolLibraryLayerFree(Eant_SymbolLibraryLayer **layer) try {
  SymbolLibraries::LayerFree(layer);
} TAVIRON_GUARD_QUIET_VOID

Eant_SymbolLibraryLayer *eant_SymbolLibraryLayerOpen(Eint_InitToolkitData *toolkit, const char *fileNodeName,
                                                     const char *mode, Eerr_ErrorReport **err) try {
  return SymbolLibraries::LayerOpen(toolkit, fileNodeName, mode, "eant_SymbolLibraryLayerOpen", err);
} TAVIRON_GUARD(err, nullptr)

Eant_SymbolLibraryLayer *eant_SymbolLibraryLayerNewOverwritable(Eint_InitToolkitData *toolkit,
                                                                 const char *fileNodeName,
                                                                 Eant_SymbolLibrary *library, int32_t overwrite,
                                                                 Eerr_ErrorReport **err) try {
  return SymbolLibraries::LayerNew(toolkit, fileNodeName, library, overwrite,
                                   "eant_SymbolLibraryLayerNewOverwritable", err);
} TAVIRON_GUARD(err, nullptr)

Eant_SymbolLibraryLayer *eant_SymbolLibraryLayerNew(Eint_InitToolkitData *toolkit, const char *fileNodeName,
                                                    Eant_SymbolLibrary *library, Eerr_ErrorReport **err) try {
  // An overwrite value of 0 is the difference from the function it calls.
  return eant_SymbolLibraryLayerNewOverwritable(toolkit, fileNodeName, library, 0, err);
} TAVIRON_GUARD(err, nullptr)

void eant_SymbolLibraryLayerRead(Eant_SymbolLibraryLayer *layer, Eerr_ErrorReport **err) try {
  SymbolLibraries::LayerRead(layer, "eant_SymbolLibraryLayerRead", err);
} TAVIRON_GUARD_VOID(err)

void eant_SymbolLibraryLayerWrite(Eant_SymbolLibraryLayer *layer, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_SymbolLibraryLayerWrite";
  // This function takes one of two ways. If the file holds other nodes beside the library, the
  // library's node is replaced within the file; if the library is alone, a complete new file takes
  // the place of the old one.
  if (!SymbolLibraries::CheckLayer(layer, true, reporter, err)) return;
  lower::CalleeReport inner;
  // parent and name point into this result, so split has to live until the function ends.
  NodeNamePtr split{efnp_NodeNameParse(layer->layerName, &inner)};
  if (!split) return lower::ReportCallee(err, inner, reporter, 4, "efnp_NodeNameParse");
  Ehfa_File *file = layer->file;
  const char *parent = split->parentPath, *name = split->nodeName;
  // The library's write clears its modified mark; a layer write that fails after it gives the mark
  // back, so that the library is still taken as unwritten (the layer's close writes it again).
  const int32_t modified = layer->library->modified;

  // Does the file hold other nodes beside the library?
  bool alone = IsRoot(parent);
  // A library below some other node shares the file with at least that node, so the question
  // arises for a parent at the root alone.
  if (alone) {
    // If the library's node exists, it is alone when it has no sibling on either side. If it does
    // not exist yet, the root must have no children at all.
    if (ehfa_EntrySeek(file, EHFA_PATH, layer->layerName, &inner)) {
      alone = !ehfa_EntryCurrentHasPrev(file) && !ehfa_EntryCurrentHasNext(file);
    } else if (inner) {
      return lower::ReportCallee(err, inner, reporter, 5, "ehfa_EntrySeek");
    } else if (ehfa_EntrySeek(file, EHFA_PATH, ":", &inner)) {
      alone = !ehfa_EntryCurrentHasChild(file);
    } else {
      return lower::ReportChained(err, inner, reporter, 5, "Error returned from ehfa_EntrySeek for parent");
    }
  } else if (!ehfa_EntryPeek(file, EHFA_PATH_PEEK, parent, &inner)) {
    return lower::ReportChained(err, inner, reporter, 5, "Error returned from ehfa_EntrySeek for parent");
  }

  if (!alone) {
    // In place: the old node steps aside, under a name no node of the parent has, until the new
    // one is complete.
    const std::string parentPath = IsRoot(parent) ? std::string(":") : std::string(parent) + ":";
    const std::string old = AsideName(file, parentPath, name);
    const bool existed = ehfa_EntryPeek(file, EHFA_PATH_PEEK, (parentPath + name).c_str(), nullptr) != nullptr;
    if (existed) {
      eant_LayerRename(file, parent, name, old.c_str(), &inner);
      if (inner) return lower::ReportCallee(err, inner, reporter, 6, "eant_LayerRename");
    }
    // The bracket depth starts at 0, so the write below opens and closes a bracket of its own on
    // the file.
    Eant_FileIO fileIO{file, 0, 0, 0, 0};
    eant_SymbolLibraryWriteWithOptions(&fileIO, parent, name, layer->library, &inner, EANT_OPTION_VERSION_FLAGS, 0,
                                       EANT_OPTION_END);
    if (inner) {
      lower::ReportCallee(err, inner, reporter, 7, "eant_SymbolLibraryWriteWithOptions");
      // Removes what the failed write left behind and then gives the old node its name back; the
      // name has to be free before the rename. Failures of these two steps are not reported, so
      // that the write's own report remains. The modified mark needs no restoring, as the write
      // clears it on success alone.
      eant_LayerDelete(file, parent, name, nullptr);
      if (existed) eant_LayerRename(file, parent, old.c_str(), name, nullptr);
      return;
    }
    if (existed) {
      // The old node is deleted once the new one is complete, so up to here a failed write could
      // still be undone.
      eant_LayerDelete(file, parent, old.c_str(), &inner);
      if (inner) {
        layer->library->modified = modified;
        return lower::ReportCallee(err, inner, reporter, 8, "eant_LayerDelete");
      }
    }
    ehfa_FileFlush(file, &inner);
    if (inner) {
      layer->library->modified = modified;
      lower::ReportCallee(err, inner, reporter, 9, "ehfa_FileFlush");
    }
    return;
  }

  // Alone: the library is written into a new file beside the old one and flushed there; only
  // then does the new file take the old one's name. Until that rename the layer keeps its old
  // file, open and unchanged, and a failure removes the new file.
  const std::string oldName = file->fileName ? file->fileName : "";
  // For "/data/a.lib" the directory is "/data/" and the base "a.lib"; a bare "a.lib" gives "." and
  // "a.lib". The temporary file goes into the same directory so that the later rename does not
  // have to cross file systems.
  const std::string::size_type slash = oldName.rfind('/');
  std::string directory = slash == std::string::npos ? std::string(".") : oldName.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? oldName : oldName.substr(slash + 1);
  // Empty when the file has no name or when its name ends in a slash; there is then nothing the
  // new file could be named after.
  if (base.empty()) return lower::Report(err, reporter, 10, "Unable to allocate tempFileName");
  HeapText temporary{efio_TempName(directory.c_str(), base.c_str(), &inner)};
  if (!temporary) return lower::ReportChained(err, inner, reporter, 10, "Unable to allocate tempFileName");
  Ehfa_File *fresh = ehfa_FileCreate(temporary.get(), file->init, &inner);
  if (!fresh) {
    RemoveScratch(temporary.get());
    return lower::ReportCallee(err, inner, reporter, 11, "ehfa_FileCreate");
  }
  // A separate Eant_FileIO for the new file. The nodes written and the bracket belong to fresh and
  // leave the layer's old file alone.
  Eant_FileIO fileIO{fresh, 0, 0, 0, 0};
  eant_SymbolLibraryWriteWithOptions(&fileIO, parent, name, layer->library, &inner, EANT_OPTION_VERSION_FLAGS, 1,
                                     EANT_OPTION_END);
  // From here each step runs if inner is still empty, so the first failure skips the rest and ends
  // in the one clean-up block below.
  if (!inner) ehfa_FileFlush(fresh, &inner);
  // The new file takes the permission bits of the one it replaces: a library kept private stays so.
  if (!inner && !KeepModeOfReplaced(temporary.get(), oldName)) {
    // Saved at once, because building the report may call functions that change errno.
    const int error = errno;
    lower::Report(&inner, reporter, 11, "Cannot give %s the permissions of %s: %s", temporary.get(), oldName.c_str(),
                  std::strerror(error));
  }
  // The last step that can fail. It comes after the flush and the permissions, so the old name
  // never refers to a file that is incomplete or has the wrong mode.
  if (!inner) ehfa_FileChange(fresh, &inner, EHFA_CHANGE_RENAME, oldName.c_str(), 0);
  if (inner) {
    // The write into the new file may have succeeded and cleared the mark before the flush or the
    // rename failed. The layer's own file still has the old content, so the mark goes back.
    layer->library->modified = modified;
    lower::ReportCallee(err, inner, reporter, 11, "eant_SymbolLibraryWriteWithOptions");
    ehfa_FileClose(fresh, nullptr);
    RemoveScratch(temporary.get());
    return;
  }
  // The new file holds the name now; the old one's handle reaches only the replaced content.
  ehfa_FileClose(file, nullptr);
  // The layer carries on with the new handle. A copy of the old layer->file kept elsewhere is
  // closed by now and must not be used.
  layer->file = fresh;
} TAVIRON_GUARD_VOID(err)

void eant_SymbolLibraryLayerClose(Eant_SymbolLibraryLayer *layer, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_SymbolLibraryLayerClose";
  lower::Clear(err);
  if (!layer) return lower::Report(err, reporter, 1, "Invalid input symbolLibLayer");
  lower::CalleeReport inner;
  // A layer without a file or a library is just freed. A failed write does not stop the close: the
  // report is kept, and the file and the layer still go.
  if (layer->file && layer->library && layer->library->modified == 1) {
    eant_SymbolLibraryLayerWrite(layer, &inner);
    if (inner) lower::ReportCallee(err, inner, reporter, 3, "eant_SymbolLibraryLayerWrite");
  }
  if (layer->file) {
    lower::CalleeReport closing;
    // The layer's file pointer is cleared while closing, so that freeing the layer does not meet a
    // handle already closed.
    ehfa_FileClose(std::exchange(layer->file, nullptr), &closing);
    // The write's report, when there is one, stays the report; a null slot takes none.
    if (closing && !(err && *err)) lower::ReportCallee(err, closing, reporter, 4, "ehfa_FileClose");
  }
  // This clears the local copy of the pointer, not the caller's. The layer is gone after this call
  // even when an error was reported, so the caller must not use it or close it again.
  eant_SymbolLibraryLayerFree(&layer);
} TAVIRON_GUARD_VOID(err)

Eant_SymbolLibrary *eant_SymbolLibraryOpenAndRead(Eint_InitToolkitData *toolkit, const char *fileNodeName,
                                                  Eerr_ErrorReport **err) try {
  return SymbolLibraries::OpenAndRead(toolkit, fileNodeName, "eant_SymbolLibraryOpenAndRead", err);
} TAVIRON_GUARD(err, nullptr)

// ---- Libraries loaded from files ---------------------------------------------------------------

Eant_SymbolLibrary *eant_SymbolLibraryAddToList(Eant_SymbolLibrary *list, Eant_SymbolLibrary *library,
                                                Eerr_ErrorReport **err) try {
  return SymbolLibraries::AddToList(list, library, "eant_SymbolLibraryAddToList", err);
} TAVIRON_GUARD(err, list)

Eant_SymbolLibrary *eant_SymbolLibraryListLookup(Eint_InitToolkitData *toolkit, Eant_SymbolLibrary **list,
                                                 const char *fileNodeName, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_SymbolLibraryListLookup";
  lower::Clear(err);
  if (!fileNodeName) {
    lower::Report(err, reporter, 1, "Invalid input file nodename");
    return nullptr;
  }
  if (!list) {
    lower::Report(err, reporter, 2, "Invalid input symbol library list");
    return nullptr;
  }
  // Names are matched as exact strings. One file asked for under two spellings is therefore loaded
  // twice, as two libraries.
  for (Eant_SymbolLibrary *at = *list; at; at = at->next)
    if (const char *name = Text(at->fileNodeName); name && std::strcmp(name, fileNodeName) == 0) return at;
  lower::CalleeReport inner;
  if (Eant_SymbolLibrary *library = eant_SymbolLibraryOpenAndRead(toolkit, fileNodeName, &inner)) {
    // The head of the list may change, so it is kept aside and stored once the call has reported
    // no error. If it did report one, the library is freed and the caller's list head stays as it
    // was.
    Eant_SymbolLibrary *head = eant_SymbolLibraryAddToList(*list, library, &inner);
    if (inner) {
      lower::ReportCallee(err, inner, reporter, 3, "eant_SymbolLibraryAddToList");
      eant_SymbolLibraryFree(&library);
      return nullptr;
    }
    *list = head;
    return library;
  }
  // The reason for the failure is discarded; the caller gets the fallback library with no error,
  // and the user sees the printed warning instead.
  inner.Drop();
  // A library that cannot be opened: the one fallback library stands in for it.
  Eant_InitData *data = PackageData(toolkit ? toolkit : eint_GetInit());
  if (!data) {
    lower::Report(err, reporter, 4, "%s", kPackageNotInitialized);
    return nullptr;
  }
  WarnOfMissingLibrary(data, fileNodeName);
  // Made at the first miss and then shared by all names that cannot be opened. It is not added to
  // the list, so a later lookup of the same name tries the file again and finds a library created
  // in the meantime.
  if (!data->fallbackSymbolLibrary) {
    LibraryPtr fallback(eant_SymbolLibraryCreate(&inner));
    if (!fallback) {
      ReportWarning(err, inner, reporter, 4, "Error returned from eant_SymbolLibraryCreate");
      return nullptr;
    }
    // A negative number means failure. The LibraryPtr then frees the library,
    // data->fallbackSymbolLibrary stays null, and the next miss tries to build it again.
    const int32_t number = eant_SymbolDataCreateDefaultAndStyles(fallback.get(), &inner);
    if (number < 0) {
      ReportWarning(err, inner, reporter, 5, "Error returned from eant_SymbolDataCreateDefaultAndStyles");
      return nullptr;
    }
    fallback->defaultSymbolNumber = number;
    data->fallbackSymbolLibrary = fallback.release();
  }
  // The package keeps this library and hands the same pointer to later callers, so the caller must
  // not free it.
  return data->fallbackSymbolLibrary;
} TAVIRON_GUARD(err, nullptr)

Eant_SymbolLibrary *eant_SymbolLibraryLookupByName(Eint_InitToolkitData *toolkit, const char *fileNodeName,
                                                   Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_SymbolLibraryLookupByName";
  Eant_InitData *data = SymbolLibraries::LookupData(toolkit, fileNodeName, "Invalid input symbolLibName", reporter, err);
  if (!data) return nullptr;
  lower::CalleeReport inner;
  // The address of the cache's head is passed, so a library loaded here becomes part of the
  // package's chain and the next lookup of the same name finds it without opening the file.
  Eant_SymbolLibrary *library = eant_SymbolLibraryListLookup(toolkit, &data->symbolLibraryCache, fileNodeName, &inner);
  if (!library) lower::ReportCallee(err, inner, reporter, 4, "eant_SymbolLibraryListLookup");
  return library;
} TAVIRON_GUARD(err, nullptr)

Eant_SymbolLibrary *eant_SymbolLibraryGetFromStyle(Eint_InitToolkitData *toolkit, Eant_SymbolLibrary *library,
                                                   const Eant_Style *style, Eerr_ErrorReport **err) try {
  // The shared code decides which library the style refers to. It gets the load by name as a
  // callback, and the two strings are the names used in its reports.
  return SymbolLibraries::FromStyle(
      library, style,
      [&](const char *name, Eerr_ErrorReport **inner) {
        return eant_SymbolLibraryLookupByName(toolkit ? toolkit : eint_GetInit(), name, inner);
      },
      "eant_SymbolLibraryLookupByName", "eant_SymbolLibraryGetFromStyle", err);
} TAVIRON_GUARD(err, nullptr)

void eant_SymbolLibraryListDelete(Eant_SymbolLibrary **list, const char *fileNodeName, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!fileNodeName) return lower::Report(err, "eant_SymbolLibraryListDelete", 1, "Invalid input file nodename");
  if (!list) return;
  // link is the address of the pointer that leads to the current library: the list head at first,
  // then a next field. Removing the first member therefore needs no case of its own.
  for (Eant_SymbolLibrary **link = list; *link; link = &(*link)->next)
    if (const char *name = Text((*link)->fileNodeName); name && std::strcmp(name, fileNodeName) == 0) {
      // In a chain A, B, C, deleting B makes A lead to C and clears B's next. Without the
      // clearing, eant_SymbolLibraryFree would free C as well.
      Eant_SymbolLibrary *found = *link;
      *link = std::exchange(found->next, nullptr);
      eant_SymbolLibraryFree(&found);
      // The first match ends the search. A name that is not in the list is not an error.
      return;
    }
} TAVIRON_GUARD_VOID(err)

void eant_SymbolLibraryDeleteByName(Eint_InitToolkitData *toolkit, const char *fileNodeName,
                                    Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_SymbolLibraryDeleteByName";
  lower::Clear(err);
  // The toolkit has to be given here; unlike eant_SymbolLibraryGetFromStyle, this call does not
  // fall back on eint_GetInit.
  if (!toolkit) return lower::Report(err, reporter, 1, "%s", kToolkitNotInitialized);
  Eant_InitData *data = PackageData(toolkit);
  if (!data) return lower::Report(err, reporter, 2, "%s", kPackageNotInitialized);
  lower::CalleeReport inner;
  // Works on the cache alone, so the fallback library cannot be removed by this call.
  eant_SymbolLibraryListDelete(&data->symbolLibraryCache, fileNodeName, &inner);
  if (inner) lower::ReportCallee(err, inner, reporter, 3, "eant_SymbolLibraryListDelete");
} TAVIRON_GUARD_VOID(err)

} // extern "C"
