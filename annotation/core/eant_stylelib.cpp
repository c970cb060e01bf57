// Style libraries: the record with its four numbered lists (one style kind each, eant_stylekind),
// its copy and free, its stored form in hierarchical files (four versions of the library design),
// the package's list of libraries loaded from style files, and a library opened as a file of its
// own.
#include <cstddef>
#include <cstring>
#include <utility>

#include "eant_library_internal.h"
#include "eant_package_internal.h"
#include "eant_styleforms_internal.h"
#include "eant_stylekind_internal.h"
#include "internal.h"
#include "efio.h"
#include "efnp.h"
#include "emsc.h"

namespace lower = taviron::lower;
namespace record = taviron::record;
using namespace taviron::eant;

namespace {

// ---- Stored form ---------------------------------------------------------------------------

// A library as stored, in its current form: version 4 adds the description; the styles of each
// version are stored in that version's form (versions 2 and 3 share theirs).
struct StoredLibrary {
  // Stored only from version 4 on. An entry of an older design has no such member, so code that
  // handles several versions must ask the design for it before touching it.
  Eant_CharStr description;
  StoredArray lineStyles, fillStyles, textStyles, colors;
  // EANT_ANNOTATION_VERSION goes in here on a write. The copy into a library does not look at it:
  // the reader picks the design from the version in the file access record.
  int32_t versionNumber;
};
// One counted array of nested style objects. The nested design is a parameter because the same
// member is listed once for each stored form of its styles.
#define TAVIRON_EANT_LIBRARY_ARRAY(member, design)                                                 \
  TAVIRON_ITEM(StoredLibrary, member, EMIF_COUNTED_ARRAY + EMIF_TYPE_OBJECT).Nested(design)
// The version ranges of one member must not overlap and must leave no gap, so that each version
// finds exactly one form of each array. Version 1, for example, takes kLineStyle1 with
// kFillStyle0, kTextStyle0 and kColor0, while version 3 takes kLineStyle2 with kFillStyle2,
// kTextStyle2 and kColor2.
constexpr record::Item kLibraryItems[] = {
    TAVIRON_ITEM(StoredLibrary, description, EMIF_TYPE_STRING).Since(4),
    TAVIRON_EANT_LIBRARY_ARRAY(lineStyles, kLineStyle0).Until(0),
    TAVIRON_EANT_LIBRARY_ARRAY(lineStyles, kLineStyle1).Since(1).Until(1),
    TAVIRON_EANT_LIBRARY_ARRAY(lineStyles, kLineStyle2).Since(2).Until(3),
    TAVIRON_EANT_LIBRARY_ARRAY(lineStyles, kLineStyle4).Since(4),
    TAVIRON_EANT_LIBRARY_ARRAY(fillStyles, kFillStyle0).Until(1),
    TAVIRON_EANT_LIBRARY_ARRAY(fillStyles, kFillStyle2).Since(2),
    TAVIRON_EANT_LIBRARY_ARRAY(textStyles, kTextStyle0).Until(1),
    TAVIRON_EANT_LIBRARY_ARRAY(textStyles, kTextStyle2).Since(2),
    TAVIRON_EANT_LIBRARY_ARRAY(colors, kColor0).Until(1),
    TAVIRON_EANT_LIBRARY_ARRAY(colors, kColor2).Since(2),
    TAVIRON_ITEM(StoredLibrary, versionNumber, EMIF_TYPE_S32)};
#undef TAVIRON_EANT_LIBRARY_ARRAY
// Each design is the item table cut down to one version. There is none for version 3, since no
// range in the table starts or ends between 2 and 3. The names are also what the reader compares
// with an entry's type, so changing one would make existing nodes unreadable.
constexpr record::Design kLibrary0 = record::VersionOf<kLibraryItems, 0>("StyleLibrary_Eant");
constexpr record::Design kLibrary1 = record::VersionOf<kLibraryItems, 1>("StyleLibrary_1_Eant");
constexpr record::Design kLibrary2 = record::VersionOf<kLibraryItems, 2>("StyleLibrary_2_Eant");
constexpr record::Design kLibrary4 = record::VersionOf<kLibraryItems, 4>("StyleLibrary_4_Eant");
// Only the version 4 design has to agree with the struct in member places and size, because the
// writer fills a StoredLibrary and hands it over as the stored object. Entries of older designs
// are reached through the design instead.
static_assert(record::AtMembers(kLibrary4) && kLibrary4.size == sizeof(StoredLibrary));
static_assert(kLibrary0.Matches() && kLibrary1.Matches() && kLibrary2.Matches() && kLibrary4.Matches());

// The design each annotation version reads (versions 2 and 3 share one).
constexpr const record::Design *kVersionDesigns[] = {&kLibrary0, &kLibrary1, &kLibrary2, &kLibrary2, &kLibrary4};

// The designs a written library needs in the file's dictionary, nested ones first.
constexpr const char *kWrittenDesigns[] = {
    "Eant_Style",       "Eant_CoordDefinition", "Color2",      "Eant_LineDescription", "Eevg_LinePatternSegment",
    "Eevg_ArrowEnd",    "Eant_LineSymbol",      "LineStyle4",  "Eant_PatternFill",     "FillPattern2",
    "FillStyle2",       "TextShadow",           "TextStyle2",  "StyleLibrary_4_Eant"};

// The stored array of the kind in an entry of the version's design.
StoredArray &ArrayOf(const record::Design &design, void *entry, int32_t kind) {
  // Indexed by the kind code, so the order must be that of the kinds: kind 2 gives textStyles. A
  // new kind needs an entry here as well as in kListServices.
  constexpr std::size_t kMembers[] = {offsetof(StoredLibrary, lineStyles), offsetof(StoredLibrary, fillStyles),
                                      offsetof(StoredLibrary, textStyles), offsetof(StoredLibrary, colors)};
  // The offset in StoredLibrary only identifies the member. The design is passed along because the
  // place in the entry can differ by version: before version 4 no description is stored with the
  // arrays.
  return record::StoredAt<StoredArray>(design, kMembers[kind], entry);
}

// Frees every list of the library with its styles (the lists become null).
void FreeLists(Eant_StyleLibrary &library) {
  for (int32_t kind = 0; kind < kStyleKindCount; ++kind) {
    const StyleKindFunctions &functions = StyleKind(kind);
    // The member is set to null before the styles are freed, so the library never points to a
    // freed list and a second call finds nothing left to free.
    functions.freeList(std::exchange(library.*functions.list, nullptr));
  }
}

// Moves the arrays of a stored library object of `version` into the library's lists; the
// object owns nothing afterwards. Reports name `reporter`.
void CopyFromPrivate(const char *reporter, int32_t version, void *privateLibrary, Eant_StyleLibrary *library,
                     Eerr_ErrorReport **err) {
  // Takes over the contents of the stored object on success and on failure alike, so a caller must
  // not free them again. The object's own block stays with the caller.
  lower::Clear(err);
  if (!privateLibrary) {
    lower::Report(err, reporter, 1, "Invalid input privateStyleLib");
    return;
  }
  // The version is used as an index without a check here. The exported functions pass constants,
  // and the reader calls KnownVersion first.
  const record::Design &design = *kVersionDesigns[version];
  if (!library) {
    lower::Report(err, reporter, 2, "Invalid input styleLib");
    // Even without a library to fill, the contents are released, because the caller has already
    // given them up.
    record::FreeContents(design, privateLibrary);
    return;
  }
  for (int32_t kind = 0; kind < kStyleKindCount; ++kind) {
    const StyleKindFunctions &functions = StyleKind(kind);
    StoredArray &array = ArrayOf(design, privateLibrary, kind);
    lower::CalleeReport inner;
    // Each version has its own conversion, chosen by the same number as the design. The styles go
    // into the list the library already holds, as nothing here creates one.
    functions.fromArray[version](array.data, array.count, library->*functions.list, &inner);
    if (inner) {
      lower::ReportCallee(err, inner, reporter, 3, functions.fromArrayName[version]);
      // The first failing kind ends the loop. Kinds converted before it stay in the library, so
      // after an error the caller has a partly filled library to discard or free.
      break;
    }
  }
  // True for version 4 only. For versions 0 to 3 the library keeps the description it had.
  if (record::ItemFor(design, offsetof(StoredLibrary, description))) {
    eant_CharStrFree(&library->description);
    // The text is moved, not copied: an empty string is left in the stored object, so that freeing
    // its contents below does not free the text the library now owns.
    library->description =
        std::exchange(record::StoredAt<Eant_CharStr>(design, offsetof(StoredLibrary, description), privateLibrary),
                      Eant_CharStr{});
  }
  record::FreeContents(design, privateLibrary); // the arrays, and what a failed conversion left in them
}

// The reporter of each version's copy from the stored object.
constexpr const char *kCopyFromPrivate[] = {"eant_StyleLibraryCopyFromPrivate", "eant_StyleLibraryCopyFromPrivate1",
                                            "eant_StyleLibraryCopyFromPrivate2", "eant_StyleLibraryCopyFromPrivate2",
                                            "eant_StyleLibraryCopyFromPrivate4"};

// What the library's clear and print do with each list, in the order of the kinds.
struct ListService {
  // Resets the evaluated styles of one whole list, while print below takes a single style.
  void (*clear)(Edlm_List *list, Eerr_ErrorReport **err);
  void (*print)(const void *style);
};
// Indexed by kind code. The print functions take different style types, so each is wrapped in a
// lambda that casts the untyped pointer back. An entry in the wrong place would still compile, but
// would treat one style type as another.
constexpr ListService kListServices[kStyleKindCount] = {
    {eant_LineStyleListClearEvaluatedStyles,
     [](const void *style) { eant_LineStylePrint(static_cast<const Eant_LineStyle *>(style), nullptr); }},
    {eant_FillStyleListClearEvaluatedStyles,
     [](const void *style) { eant_FillStylePrint(static_cast<const Eant_FillStyle *>(style), nullptr); }},
    {eant_TextStyleListClearEvaluatedStyles,
     [](const void *style) { eant_TextStylePrint(static_cast<const Eant_TextStyle *>(style), nullptr); }},
    {eant_ColorListClearEvaluatedStyles,
     [](const void *style) { eant_ColorPrint(static_cast<const Eant_Color *>(style), nullptr); }}};

// The library operations style libraries share with symbol libraries.
struct StyleLibraryTraits {
  using Library = Eant_StyleLibrary;
  using Layer = Eant_StyleLibraryLayer;
  static constexpr const char *kName = "Style";
  static constexpr const char *kWord = "style";
  static constexpr const char *kPathVariable = "NORIX_STYLE_PATH";
  static std::string DefaultPath() { return "."; }
  static constexpr const char *kDefaultNode = ":StyleLibrary";
  static constexpr int32_t kPeek = EHFA_PATH;
  static constexpr bool kOpenNamesFile = false;
  // Accepts the root alone: ":" gives true, while a deeper parent such as ":Styles" gives false.
  static bool NewFileParent(const char *parentPath) { return std::strcmp(parentPath, ":") == 0; }
  // Style libraries need no extra step here, but the shared template expects the member to exist.
  static void Prepare(Eant_StyleLibrary &) {}
  // This and the members below are references to the exported functions, which lets the shared
  // template work through the same entry points as outside callers.
  static constexpr auto &Create = eant_StyleLibraryCreate;
  static constexpr auto &Init = eant_StyleLibraryInit;
  static constexpr auto &Free = eant_StyleLibraryFree;
  static constexpr auto &Read = eant_StyleLibraryRead;
  static constexpr auto &LayerCreate = eant_StyleLibraryLayerCreate;
  static constexpr auto &LayerFree = eant_StyleLibraryLayerFree;
  static constexpr auto &LayerOpen = eant_StyleLibraryLayerOpen;
  static constexpr auto &LayerRead = eant_StyleLibraryLayerRead;
  static constexpr auto &LayerClose = eant_StyleLibraryLayerClose;
};
using StyleLibraries = Libraries<StyleLibraryTraits>;

} // namespace

// The kinds register themselves in their own files (eant_color.cpp, eant_linestyle.cpp, ...).
const StyleKindFunctions &taviron::eant::StyleKind(int32_t code) { return *kStyleKinds.Find(code); }

extern "C" {

// ---- The record ------------------------------------------------------------------------------

Eant_StyleLibrary *eant_StyleLibraryCreate(Eerr_ErrorReport **err) try {
  return StyleLibraries::Create("eant_StyleLibraryCreate", err);
} TAVIRON_GUARD(err, nullptr)

void eant_StyleLibraryInit(Eant_StyleLibrary *library, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_StyleLibraryInit";
  lower::Clear(err);
  if (!library) {
    lower::Report(err, reporter, 1, "Invalid input Style Library");
    return;
  }
  // Old lists are freed first, so a filled library can be initialized again. It also means that a
  // new record must have its list pointers set to null beforehand, or stray pointers would be
  // freed.
  FreeLists(*library);
  for (int32_t kind = 0; kind < kStyleKindCount; ++kind) {
    const StyleKindFunctions &functions = StyleKind(kind);
    lower::CalleeReport inner;
    // The elements are pointers to styles, not the styles themselves, so a reader of the list has
    // to dereference the element's address once more.
    library->*functions.list = edlm_NewList(sizeof(void *), 1, &inner);
    if (!(library->*functions.list)) {
      // Code 1 is the null library, so the kinds follow from 2: a failure for text styles, kind 2,
      // is reported as 4.
      lower::ReportChained(err, inner, reporter, kind + 2, "Error returned from edlm_NewList for %s",
                           functions.listName);
      // Lists made so far stay in the library and the remaining ones are null, a state that
      // eant_StyleLibraryFree can handle.
      return;
    }
  }
} TAVIRON_GUARD_VOID(err)

void eant_StyleLibraryFree(Eant_StyleLibrary **library) try {
  if (!library) return;
  // Frees the whole chain from this library on, not just one record. To free a single library out
  // of a chain, unlink it first and set its next to null. The caller's pointer is null before
  // anything is freed.
  for (Eant_StyleLibrary *at = std::exchange(*library, nullptr); at;) {
    // Read before the record is freed, since the link is part of it.
    Eant_StyleLibrary *next = at->next;
    eant_CharStrFree(&at->fileNodeName);
    FreeLists(*at);
    eant_CharStrFree(&at->description);
    emsc_HeapFree(at);
    at = next;
  }
} TAVIRON_GUARD_QUIET_VOID

Eant_StyleLibrary *eant_StyleLibraryCopy(const Eant_StyleLibrary *source, Eant_StyleLibrary *target,
                                         Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_StyleLibraryCopy";
  lower::Clear(err);
  if (!source) {
    lower::Report(err, reporter, 1, "Invalid input Eant_StyleLibrary");
    return target;
  }
  // Copying a library onto itself would give up the very lists that are being read.
  if (source == target) return target;
  lower::CalleeReport inner;
  // Set only when this call creates the target, and so tells the failure path whether the record
  // is its own to free.
  Eant_StyleLibrary *made = nullptr;
  if (!target && !(target = made = eant_StyleLibraryCreate(&inner))) {
    lower::ReportCallee(err, inner, reporter, 2, "eant_StyleLibraryCreate");
    return nullptr;
  }
  // Frees a target created here and returns null. A target given by the caller is returned
  // instead, with the parts copied so far, so the caller has to look at err and not at the result.
  auto failed = [&](int32_t code, const char *callee) -> Eant_StyleLibrary * {
    lower::ReportCallee(err, inner, reporter, code, callee);
    if (made) {
      eant_StyleLibraryFree(&made);
      return nullptr;
    }
    return target;
  };
  if (!eant_CharStrCopy(&source->fileNodeName, &target->fileNodeName, &inner)) return failed(3, "eant_CharStrCopy");
  for (int32_t kind = 0; kind < kStyleKindCount; ++kind) {
    const StyleKindFunctions &functions = StyleKind(kind);
    // The old list is handed to copyList for reuse or release, and the member is null meanwhile so
    // that two owners never hold it. The result is stored before the error check, which leaves
    // even a partial list with the target.
    Edlm_List *copy = functions.copyList(source->*functions.list, std::exchange(target->*functions.list, nullptr), &inner);
    target->*functions.list = copy;
    // Codes 4 to 7 belong to the kinds, between 3 for the name and 8 for the description. A failed
    // fill style copy, kind 1, gives 5. A fifth kind would collide with 8.
    if (inner) return failed(kind + 4, kind == kLineStyles   ? "eant_LineStyleListCopy"
                                       : kind == kFillStyles ? "eant_FillStyleListCopy"
                                       : kind == kTextStyles ? "eant_TextStyleListCopy"
                                                             : "eant_ColorListCopy");
  }
  if (!eant_CharStrCopy(&source->description, &target->description, &inner)) return failed(8, "eant_CharStrCopy");
  // The copy counts as unwritten, so closing a layer that holds it writes it out. The next link is
  // not copied: a given target keeps its place in its chain.
  target->modified = 1;
  target->evaluated = 0;
  return target;
} TAVIRON_GUARD(err, nullptr)

void eant_StyleLibraryClearEvaluatedStyles(Eant_StyleLibrary *library, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_StyleLibraryClearEvaluatedStyles";
  lower::Clear(err);
  // A null library is accepted silently, unlike in the other functions of the record.
  if (!library) return;
  if (library->evaluated == 1) {
    for (int32_t kind = 0; kind < kStyleKindCount; ++kind) {
      Edlm_List *list = library->*StyleKind(kind).list;
      if (!list) continue;
      lower::CalleeReport inner;
      kListServices[kind].clear(list, &inner);
      if (inner) {
        lower::ReportChained(err, inner, reporter, kind + 1, "Error clearing the evaluated %s",
                             StyleKind(kind).listName);
        // The evaluated flag stays 1 after a failure, so the next call goes through all lists
        // again.
        return;
      }
    }
  }
  library->evaluated = 0;
} TAVIRON_GUARD_VOID(err)

void eant_StyleLibraryListPrint(const Eant_StyleLibrary *library, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!library) {
    lower::Report(err, "eant_StyleLibraryListPrint", 1, "Invalid input styleLibrary");
    return;
  }
  efio_Printf("Style Library:\n");
  efio_Printf(library->modified ? "    modified - true\n" : "    modified - false\n");
  efio_Printf(library->evaluated ? "    evaluated - true\n" : "    evaluated - false\n");
  // A line is printed only if there is text, so an unnamed library shows no fileNodeName line at
  // all.
  if (const char *name = Text(library->fileNodeName)) efio_Printf("    fileNodeName - %s\n", name);
  if (const char *description = Text(library->description)) efio_Printf("    description - %s\n", description);
  for (int32_t kind = 0; kind < kStyleKindCount; ++kind) {
    Edlm_List *list = library->*StyleKind(kind).list;
    // A missing list counts as empty. Only this one library is printed; the next link is not
    // followed.
    const int32_t count = list ? edlm_CountList(list, nullptr) : 0;
    for (int32_t i = 0; i < count; ++i)
      if (const void *style = *static_cast<void **>(edlm_GetAddr(list, i, nullptr))) kListServices[kind].print(style);
  }
} TAVIRON_GUARD_VOID(err)

// ---- Stored form -----------------------------------------------------------------------------

Emif_Design *eant_StyleLibraryDesignDefine(Emif_Dictionary *dictionary, Eerr_ErrorReport **err) try {
  // All four designs are defined, not just the one that is written, as nodes of the older versions
  // are still read.
  return DefineDesigns(dictionary, "eant_StyleLibraryDesignDefine",
                       {{&kLibrary0}, {&kLibrary1}, {&kLibrary2}, {&kLibrary4}}, err);
} TAVIRON_GUARD(err, nullptr)

void eant_StyleLibraryCopyFromPrivate(void *privateStyleLib, Eant_StyleLibrary *library, Eerr_ErrorReport **err) try {
  // The number selects the design and the conversions, and must match the form the object was read
  // in. The same holds for the three functions below.
  CopyFromPrivate(kCopyFromPrivate[0], 0, privateStyleLib, library, err);
} TAVIRON_GUARD_VOID(err)

void eant_StyleLibraryCopyFromPrivate1(void *privateStyleLib, Eant_StyleLibrary *library,
                                       Eerr_ErrorReport **err) try {
  CopyFromPrivate(kCopyFromPrivate[1], 1, privateStyleLib, library, err);
} TAVIRON_GUARD_VOID(err)

void eant_StyleLibraryCopyFromPrivate2(void *privateStyleLib, Eant_StyleLibrary *library,
                                       Eerr_ErrorReport **err) try {
  CopyFromPrivate(kCopyFromPrivate[2], 2, privateStyleLib, library, err);
} TAVIRON_GUARD_VOID(err)

void eant_StyleLibraryCopyFromPrivate4(void *privateStyleLib, Eant_StyleLibrary *library,
                                       Eerr_ErrorReport **err) try {
  CopyFromPrivate(kCopyFromPrivate[4], 4, privateStyleLib, library, err);
} TAVIRON_GUARD_VOID(err)

void eant_StyleLibraryWrite(Eant_FileIO *fileIO, const char *nodePath, const char *nodeName,
                            Eant_StyleLibrary *library, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_StyleLibraryWrite";
  lower::Clear(err);
  Eant_InitData *data = CheckFileIO(fileIO, reporter, err);
  if (!data) return;
  if (!library) {
    lower::Report(err, reporter, 4, "Invalid input styleLib");
    return;
  }
  if (!nodeName) {
    lower::Report(err, reporter, 5, "Invalid input nodeName");
    return;
  }
  Ehfa_File *file = fileIO->file;
  lower::CalleeReport inner;
  const Emif_Design *design = nullptr;
  // After the loop, design holds the result for the last name, and the write below uses it as the
  // library's design. StyleLibrary_4_Eant must therefore stay last in the table.
  for (const char *name : kWrittenDesigns) {
    design = eant_PutDesignInDictionary(data, name, file->dictionary, &inner);
    if (!design) {
      lower::ReportChained(err, inner, reporter, 6, "Error returned from eant_PutDesignInDictionary for %s", name);
      return;
    }
  }
  // With no nodePath the file's current position is used, so the caller must have moved to the
  // intended parent.
  if (nodePath && !ehfa_EntrySeek(file, EHFA_PATH, nodePath, &inner)) {
    lower::ReportCallee(err, inner, reporter, 7, "ehfa_EntrySeek for nodepath");
    return;
  }
  // The arrays share the styles' parts: only the blocks are freed afterwards.
  StoredLibrary stored{library->description, {}, {}, {}, {}, EANT_ANNOTATION_VERSION};
  // Releases the array blocks on every way out, including the early returns below. Kinds that were
  // skipped or not reached still have a null block from the initializer.
  struct Arrays {
    StoredLibrary &stored;
    ~Arrays() {
      for (int32_t kind = 0; kind < kStyleKindCount; ++kind) emsc_HeapFree(ArrayOf(kLibrary4, &stored, kind).data);
    }
  } arrays{stored};
  for (int32_t kind = 0; kind < kStyleKindCount; ++kind) {
    const StyleKindFunctions &functions = StyleKind(kind);
    Edlm_List *list = library->*functions.list;
    if (!list) continue; // a missing list is stored empty
    StoredArray &array = ArrayOf(kLibrary4, &stored, kind);
    array.data = functions.toArray(list, &array.count, &inner);
    // A null block means failure, even if the count is 0.
    if (!array.data) {
      lower::ReportCallee(err, inner, reporter, 8, functions.toArrayName);
      return;
    }
  }
  if (!WriteChild(file, nodeName, kLibrary4.name, &stored, design, &inner)) {
    lower::ReportCallee(err, inner, reporter, 9, "ehfa_ObjectWrite");
    return;
  }
  // The version is written only after the library itself, and the library counts as saved only
  // when both have succeeded.
  eant_AnnotationVersionWrite(fileIO, nullptr, &inner);
  if (inner) {
    lower::ReportCallee(err, inner, reporter, 10, "eant_AnnotationVersionWrite");
    return; // still modified: a later write (a layer's close) writes it again
  }
  library->modified = 0;
  // Steps back up from the entry now current. The result is ignored, as the data has been written
  // by this point.
  ehfa_EntrySeek(file, EHFA_PARENT, nullptr, nullptr);
} TAVIRON_GUARD_VOID(err)

Eant_StyleLibrary *eant_StyleLibraryRead(Eant_FileIO *fileIO, const char *nodePath, Eant_StyleLibrary *library,
                                         Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_StyleLibraryRead";
  lower::Clear(err);
  Eant_InitData *data = CheckFileIO(fileIO, reporter, err);
  if (!data) return nullptr;
  Ehfa_File *file = fileIO->file;
  lower::CalleeReport inner;
  // This is the only use of nodePath. The peek and the object read below work on the current
  // entry, so they rely on this call having moved to the node.
  eant_AnnotationVersionRead(fileIO, nodePath, &inner);
  if (inner) {
    lower::ReportCallee(err, inner, reporter, 4, "eant_AnnotationVersionRead");
    return nullptr;
  }
  const Ehfa_Entry *entry = ehfa_EntryPeek(file, EHFA_CURRENT_ENTRY, nullptr, &inner);
  bool isLibrary = false;
  // Any known design name is accepted, whatever the version. An entry that is missing or has no
  // type fails the test and is not dereferenced. Listing the design of versions 2 and 3 twice does
  // no harm.
  for (const record::Design *design : kVersionDesigns)
    if (entry && entry->type && std::strcmp(entry->type, design->name) == 0) isLibrary = true;
  if (!isLibrary) {
    lower::ReportChained(err, inner, reporter, 5, "Nodepath is not a style library layer");
    return nullptr;
  }
  // The node is read into a library of its own, which takes the given library's place only once
  // the read has succeeded: a failed read leaves a given library as it was.
  Eant_StyleLibrary *fresh = eant_StyleLibraryCreate(&inner);
  if (!fresh) {
    lower::ReportCallee(err, inner, reporter, 6, "eant_StyleLibraryCreate");
    return library;
  }
  // From here on a failure returns the given library, or null if there was none, while the checks
  // above always return null. Callers must go by err, since a library coming back does not prove
  // that it was read.
  auto failed = [&]() -> Eant_StyleLibrary * {
    eant_StyleLibraryFree(&fresh);
    return library;
  };
  const int32_t version = fileIO->annotationVersion;
  // Has to come before the lookups below, as the version indexes tables with entries 0 to 4 only.
  if (!KnownVersion(version, reporter, 7, err)) return failed();
  const record::Design &form = *kVersionDesigns[version];
  const Emif_Design *design = ReadDesign(data, form.name, reporter, 8, err);
  if (!design) return failed();
  // Sized for version 4, which has the same members as the older forms plus the description, so an
  // entry of each version fits.
  record::Entry<kLibrary4.size> object;
  if (!ehfa_ObjectRead(file, nullptr, nullptr, EHFA_CURRENT_ENTRY, object.Data(), design, &inner)) {
    lower::ReportCallee(err, inner, reporter, 9, "ehfa_ObjectRead");
    return failed();
  }
  // The contents of the object are gone after this call even if it fails, so the failure path only
  // has to free the new library.
  CopyFromPrivate(kCopyFromPrivate[version], version, object.Data(), fresh, &inner);
  if (inner) {
    lower::ReportCallee(err, inner, reporter, 10, "eant_StyleLibraryCopyFromPrivate");
    return failed();
  }
  if (library) {
    // The given record keeps its place in a chain and its name; its styles are the ones read.
    FreeLists(*library);
    for (int32_t kind = 0; kind < kStyleKindCount; ++kind) {
      const StyleKindFunctions &functions = StyleKind(kind);
      // Moved out of the new library, so that freeing it below does not take the styles along.
      library->*functions.list = std::exchange(fresh->*functions.list, nullptr);
    }
    eant_CharStrFree(&library->description);
    library->description = std::exchange(fresh->description, Eant_CharStr{});
    eant_StyleLibraryFree(&fresh);
  } else {
    library = fresh;
  }
  // The library now equals what the file holds, so closing a layer does not write it back.
  library->modified = 0;
  library->evaluated = 0;
  return library;
} TAVIRON_GUARD(err, nullptr)

// ---- Loaded libraries ------------------------------------------------------------------------

Eant_StyleLibrary *eant_StyleLibraryAddToList(Eant_StyleLibrary *list, Eant_StyleLibrary *library,
                                              Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // The first library simply becomes the head of the list. In general the result is the head,
  // which the caller has to store.
  if (!list) return library;
  return StyleLibraries::AddToList(list, library, "eant_StyleLibraryAddToList", err);
} TAVIRON_GUARD(err, list)

Eant_StyleLibrary *eant_StyleLibraryListLookup(Eint_InitToolkitData *toolkit, const char *fileNodeName,
                                               Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_StyleLibraryListLookup";
  Eant_InitData *data = StyleLibraries::LookupData(toolkit, fileNodeName, "Invalid input file nodename", reporter, err);
  if (!data) return nullptr;
  // The match is exact and case sensitive: two spellings of the same file load two libraries.
  // Libraries without a name are passed over.
  for (Eant_StyleLibrary *at = data->styleLibraryCache; at; at = at->next)
    if (const char *name = Text(at->fileNodeName); name && std::strcmp(name, fileNodeName) == 0) return at;
  lower::CalleeReport inner;
  Eant_StyleLibrary *library = eant_StyleLibraryOpenAndRead(toolkit, fileNodeName, &inner);
  if (!library) {
    lower::ReportCallee(err, inner, reporter, 4, "eant_StyleLibraryOpenAndRead");
    return nullptr;
  }
  Eant_StyleLibrary *head = eant_StyleLibraryAddToList(data->styleLibraryCache, library, &inner);
  if (inner) {
    lower::ReportCallee(err, inner, reporter, 5, "eant_StyleLibraryAddToList");
    // The library is not in the cache, so nobody else would free it. The cache head has not been
    // changed yet.
    eant_StyleLibraryFree(&library);
    return nullptr;
  }
  data->styleLibraryCache = head;
  // The library belongs to the package's list and later lookups return the same pointer, so the
  // caller must not free it.
  return library;
} TAVIRON_GUARD(err, nullptr)

Eant_StyleLibrary *eant_StyleLibraryGetFromStyle(Eint_InitToolkitData *toolkit, Eant_StyleLibrary *library,
                                                 const Eant_Style *style, Eerr_ErrorReport **err) try {
  // The lambda supplies the toolkit, which the shared code is not given, and sends each load
  // through the lookup. A library found that way is therefore owned by the package's list.
  return StyleLibraries::FromStyle(
      library, style,
      [&](const char *name, Eerr_ErrorReport **inner) { return eant_StyleLibraryListLookup(toolkit, name, inner); },
      "eant_StyleLibraryListLookup", "eant_StyleLibraryGetFromStyle", err);
} TAVIRON_GUARD(err, nullptr)

// ---- A library as a file of its own ----------------------------------------------------------

Eant_StyleLibraryLayer *eant_StyleLibraryLayerCreate(Eerr_ErrorReport **err) try {
  return StyleLibraries::LayerCreate("eant_StyleLibraryLayerCreate", err);
} TAVIRON_GUARD(err, nullptr)

void eant_StyleLibraryLayerFree(Eant_StyleLibraryLayer **layer) try {
  StyleLibraries::LayerFree(layer);
} TAVIRON_GUARD_QUIET_VOID

Eant_StyleLibraryLayer *eant_StyleLibraryLayerOpen(Eint_InitToolkitData *toolkit, const char *fileNodeName,
                                                   const char *mode, Eerr_ErrorReport **err) try {
  return StyleLibraries::LayerOpen(toolkit, fileNodeName, mode, "eant_StyleLibraryLayerOpen", err);
} TAVIRON_GUARD(err, nullptr)

Eant_StyleLibraryLayer *eant_StyleLibraryLayerNewOverwritable(Eint_InitToolkitData *toolkit, const char *fileNodeName,
                                                               Eant_StyleLibrary *library, int32_t overwrite,
                                                               Eerr_ErrorReport **err) try {
  return StyleLibraries::LayerNew(toolkit, fileNodeName, library, overwrite, "eant_StyleLibraryLayerNewOverwritable",
                                  err);
} TAVIRON_GUARD(err, nullptr)

Eant_StyleLibraryLayer *eant_StyleLibraryLayerNew(Eint_InitToolkitData *toolkit, const char *fileNodeName,
                                                  Eant_StyleLibrary *library, Eerr_ErrorReport **err) try {
  // Passes 0 for overwrite. Errors carry the name of the overwritable variant, because that
  // function does the work.
  return eant_StyleLibraryLayerNewOverwritable(toolkit, fileNodeName, library, 0, err);
} TAVIRON_GUARD(err, nullptr)

void eant_StyleLibraryLayerRead(Eant_StyleLibraryLayer *layer, Eerr_ErrorReport **err) try {
  StyleLibraries::LayerRead(layer, "eant_StyleLibraryLayerRead", err);
} TAVIRON_GUARD_VOID(err)

void eant_StyleLibraryLayerWrite(Eant_StyleLibraryLayer *layer, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_StyleLibraryLayerWrite";
  if (!StyleLibraries::CheckLayer(layer, false, reporter, err)) return;
  lower::CalleeReport inner;
  // Splits the layer's name into the parent path and the node name that the write takes
  // separately. The smart pointer frees the parts on each return.
  NodeNamePtr split{efnp_NodeNameParse(layer->layerName, &inner)};
  if (!split) {
    lower::ReportCallee(err, inner, reporter, 4, "efnp_NodeNameParse");
    return;
  }
  // A temporary access record around the layer's open file. It lives only for this call and does
  // not own the file.
  Eant_FileIO fileIO{layer->file, 0, 0, 0, 0};
  // Remembered because the write clears the flag before the flush, and a failed flush must put it
  // back. Without a library the value is unused, as the write reports the null library.
  const int32_t modified = layer->library ? layer->library->modified : 0;
  eant_StyleLibraryWrite(&fileIO, split->parentPath, split->nodeName, layer->library, &inner);
  if (inner) {
    lower::ReportCallee(err, inner, reporter, 5, "eant_StyleLibraryWrite");
    return;
  }
  ehfa_FileFlush(layer->file, &inner);
  if (inner) {
    // The changes did not reach the file: the library is still taken as unwritten (the layer's
    // close writes it again).
    if (layer->library) layer->library->modified = modified;
    lower::ReportCallee(err, inner, reporter, 6, "ehfa_FileFlush");
  }
} TAVIRON_GUARD_VOID(err)

void eant_StyleLibraryLayerClose(Eant_StyleLibraryLayer *layer, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_StyleLibraryLayerClose";
  lower::Clear(err);
  if (!layer) {
    lower::Report(err, reporter, 1, "Invalid input styleLibLayer");
    return;
  }
  lower::CalleeReport inner;
  // Only the value 1 triggers a write, so a library that was just read or already saved is left
  // alone.
  if (layer->file && layer->library && layer->library->modified == 1) {
    eant_StyleLibraryLayerWrite(layer, &inner);
    // A failed write is reported but does not stop the close: the file is still closed and the
    // layer still freed, and the unsaved changes go with it.
    if (inner) lower::ReportCallee(err, inner, reporter, 2, "eant_StyleLibraryLayerWrite");
  }
  if (layer->file) {
    // The layer's file pointer is null before the close, so the free below does not meet a file
    // that is already closed.
    ehfa_FileClose(std::exchange(layer->file, nullptr), &inner);
    if (inner) lower::ReportCallee(err, inner, reporter, 3, "ehfa_FileClose");
  }
  // Reached after errors too. Only the local pointer is cleared, so the caller's own pointer is
  // invalid after this call and must not be used.
  eant_StyleLibraryLayerFree(&layer);
} TAVIRON_GUARD_VOID(err)

Eant_StyleLibrary *eant_StyleLibraryOpenAndRead(Eint_InitToolkitData *toolkit, const char *fileNodeName,
                                                Eerr_ErrorReport **err) try {
  // Does not enter the library in the package's list, which eant_StyleLibraryListLookup does
  // itself. A direct caller owns the result and has to free it.
  return StyleLibraries::OpenAndRead(toolkit, fileNodeName, "eant_StyleLibraryOpenAndRead", err);
} TAVIRON_GUARD(err, nullptr)

} // extern "C"
