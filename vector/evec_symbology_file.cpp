// The symbology's sidecar file: the node tree of a symbology (the record, its two libraries, its
// options, subset lists and version), the stored designs, the conversions between the records and
// their stored forms, the writer and reader, and the symbology-layer functions that tie a
// symbology to a file and node.
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "eant_stylelib.h"
#include "eant_symbol.h"
#include "efio.h"
#include "efnp.h"
#include "emsc.h"
#include "evec_layer_internal.h"
#include "evec_symbology_internal.h"
#include "record.h"

namespace lower = taviron::lower;
namespace record = taviron::record;
using namespace taviron::vec;

namespace {

// ---- Designs ----

constexpr const char *kBooleanNames[] = {"EMSC_FALSE", "EMSC_TRUE"};

// The items set the stored order of a style's fields. params is a counted array whose length is
// the paramCount field, so the two must be set together: a style with 3 parameters has paramCount
// 3 and params pointing at 3 doubles.
constexpr record::Item kStyleInfoItems[] = {
    TAVIRON_ITEM(StyleInfoPrivate1, style, EMIF_TYPE_S32),
    TAVIRON_ITEM(StyleInfoPrivate1, expression, EMIF_TYPE_STRING),
    TAVIRON_ITEM(StyleInfoPrivate1, units, EMIF_TYPE_STRING),
    TAVIRON_COUNTED_ITEM(StyleInfoPrivate1, paramCount, params, EMIF_COUNTED_ARRAY + EMIF_TYPE_F64)};
constexpr record::Design kStyleInfo = record::DesignOf<StyleInfoPrivate1>("Evec_SymbologyStyleInfo_1", kStyleInfoItems);

// The default style is nested in the feature record itself, while the further styles sit in a
// separate array counted by styleInfoCount. Both nest kStyleInfo, so a change to that design
// changes the stored form of every feature as well.
constexpr record::Item kFeatureItems[] = {
    TAVIRON_ITEM(FeaturePrivate1, displayed, EMIF_TYPE_ENUM).Enum(kBooleanNames),
    TAVIRON_ITEM(FeaturePrivate1, defaultStyle, EMIF_TYPE_RECORD).Nested(kStyleInfo),
    TAVIRON_COUNTED_ITEM(FeaturePrivate1, styleInfoCount, styleInfoList, EMIF_COUNTED_ARRAY + EMIF_TYPE_RECORD)
        .Nested(kStyleInfo),
    TAVIRON_ITEM(FeaturePrivate1, attributeNumber, EMIF_TYPE_S32),
    TAVIRON_ITEM(FeaturePrivate1, precision, EMIF_TYPE_S32)};
constexpr record::Design kFeature = record::DesignOf<FeaturePrivate1>("Evec_SymbologyFeature_1", kFeatureItems);

// Each drawing class is one whole feature record inside the symbology record, under the name of
// its SymbologyPrivate1 member.
#define TAVIRON_SYMBOLOGY_CLASS(member) TAVIRON_ITEM(SymbologyPrivate1, member, EMIF_TYPE_RECORD).Nested(kFeature)
constexpr record::Item kSymbologyItems[] = {
    TAVIRON_ITEM(SymbologyPrivate1, attrBasedSymb, EMIF_TYPE_ENUM).Enum(kBooleanNames),
    TAVIRON_ITEM(SymbologyPrivate1, selectColor, EMIF_TYPE_S32),
    TAVIRON_SYMBOLOGY_CLASS(label),      TAVIRON_SYMBOLOGY_CLASS(attribute), TAVIRON_SYMBOLOGY_CLASS(arc),
    TAVIRON_SYMBOLOGY_CLASS(polygon),    TAVIRON_SYMBOLOGY_CLASS(noLabel),   TAVIRON_SYMBOLOGY_CLASS(multiLabel),
    TAVIRON_SYMBOLOGY_CLASS(node),       TAVIRON_SYMBOLOGY_CLASS(psNode),    TAVIRON_SYMBOLOGY_CLASS(dangNode),
    TAVIRON_SYMBOLOGY_CLASS(tic),        TAVIRON_SYMBOLOGY_CLASS(bBox)};
#undef TAVIRON_SYMBOLOGY_CLASS
// This name has two uses beyond the definition: evec_SymbologyRead compares it with the type of
// the node it is given, and looks it up in the file's dictionary. Changing it would make existing
// files fail the check that the path is a symbology layer.
constexpr record::Design kSymbology = record::DesignOf<SymbologyPrivate1>("Evec_Symbology_1", kSymbologyItems);

constexpr record::Item kVersionItems[] = {TAVIRON_ITEM(VersionPrivate, version, EMIF_TYPE_S32)};
constexpr record::Design kVersion = record::DesignOf<VersionPrivate>("Evec_SymbologyVersion", kVersionItems);

// One unsigned word of flags. The writer and the reader both mask it with
// EVEC_SYMBOLOGY_UPRIGHT_SYMBOLS, so a further flag has to be let through in both places to
// survive a round trip.
constexpr record::Item kOptionsItems[] = {TAVIRON_ITEM(OptionsPrivate, options, EMIF_TYPE_U32)};
constexpr record::Design kOptions = record::DesignOf<OptionsPrivate>("Evec_SymbologyOptions", kOptionsItems);

// Stored in this order; the selections in memory are in another.
constexpr record::Item kSubsetItems[] = {
    TAVIRON_COUNTED_ITEM(SubsetListsPrivate, arcCount, arclist, EMIF_COUNTED_ARRAY + EMIF_TYPE_BYTE),
    TAVIRON_COUNTED_ITEM(SubsetListsPrivate, pointCount, pointlist, EMIF_COUNTED_ARRAY + EMIF_TYPE_BYTE),
    TAVIRON_COUNTED_ITEM(SubsetListsPrivate, polyCount, polylist, EMIF_COUNTED_ARRAY + EMIF_TYPE_BYTE),
    TAVIRON_COUNTED_ITEM(SubsetListsPrivate, ticCount, ticlist, EMIF_COUNTED_ARRAY + EMIF_TYPE_BYTE)};
constexpr record::Design kSubsetLists = record::DesignOf<SubsetListsPrivate>("Evec_SymbologySubsetLists", kSubsetItems);

// A design whose Matches() is false stops the build here. The records are read and written
// straight through these structs, so after changing a struct its item list has to be changed along
// with it.
static_assert(kStyleInfo.Matches() && kFeature.Matches() && kSymbology.Matches() && kVersion.Matches() &&
              kOptions.Matches() && kSubsetLists.Matches());

// The stored count and array of each selection, in memory order.
struct SubsetPlace {
  // Pointers to members, so that one loop can serve the four selections. A table row ties a
  // selection to its count and bytes by name, which is why the differing orders of kSubsetPlaces
  // and kSubsetItems do no harm: polygons are the second row here and the third item there.
  Esel_Selection *Evec_Symbology::*selection;
  int32_t SubsetListsPrivate::*count;
  uint8_t *SubsetListsPrivate::*bytes;
};
constexpr SubsetPlace kSubsetPlaces[] = {
    {&Evec_Symbology::arcSubset, &SubsetListsPrivate::arcCount, &SubsetListsPrivate::arclist},
    {&Evec_Symbology::polygonSubset, &SubsetListsPrivate::polyCount, &SubsetListsPrivate::polylist},
    {&Evec_Symbology::pointSubset, &SubsetListsPrivate::pointCount, &SubsetListsPrivate::pointlist},
    {&Evec_Symbology::ticSubset, &SubsetListsPrivate::ticCount, &SubsetListsPrivate::ticlist}};

// These child names are part of the stored format, since the writer and the reader both join them
// to the symbology's node path. With the path ":symb" the styles are at ":symb" joined with
// "StyleLibrary". A renamed constant would no longer find the children of files already written.
constexpr const char *kStyleLibraryNode = "StyleLibrary";
constexpr const char *kSymbolLibraryNode = "SymbolLibrary";
constexpr const char *kOptionsNode = "SymbologyOptions";
constexpr const char *kSubsetListsNode = "SymbologySubsetLists";
constexpr const char *kVersionNode = "SymbologyVersion";

using HeapText = lower::HeapPtr<char>;

struct NodeListFree {
  // The null error argument means that a report about the release itself is not collected, as a
  // deleter has no caller to hand it to.
  void operator()(Efnp_NodeList *list) const { efnp_FreeNodeList(list, nullptr); }
};
struct NodeNameFree {
  void operator()(Efnp_NodeName *name) const { efnp_FreeNodeName(name, nullptr); }
};
using NodeListPtr = std::unique_ptr<Efnp_NodeList, NodeListFree>;
using NodeNamePtr = std::unique_ptr<Efnp_NodeName, NodeNameFree>;

bool HasFile(const Evec_SymbologyFileIO *fileIO) { return fileIO && fileIO->file; }

// One design of a child node defined in the dictionary (code 1 on failure).
Emif_Design *DefineSmall(const record::Design &design, Emif_Dictionary *dictionary, const char *reporter,
                         Eerr_ErrorReport **err) {
  // Clears the caller's report first and gathers the callee's in one of its own, so the caller
  // gets a single report under the reporter's name with the callee's chained to it. The same
  // pattern runs through the functions below.
  lower::Clear(err);
  lower::CalleeReport inner;
  Emif_Design *made = record::Define(design, dictionary, &inner);
  if (!made) lower::ReportCallee(err, inner, reporter, 1, "emif_DefineObject");
  return made;
}

// Writes a record at path: over the entry there, else as a new child of the parent.
bool WriteNode(Ehfa_File *file, const char *parentPath, const char *name, const char *path, const void *stored,
               const Emif_Design *design, Eerr_ErrorReport **err) {
  // Failures here are handed on without a code of their own. The callers, WriteChild and
  // evec_SymbologyWrite, add the function name and the code, so a report is not wrapped twice for
  // the same step.
  lower::CalleeReport seek;
  const bool exists = ehfa_EntryPeek(file, EHFA_PATH_PEEK, path, &seek) != nullptr;
  // A look that failed (an entry not there is no failure) says nothing of the entry: a new child
  // beside one that is there would be a second node of the name, and readers find the first.
  if (seek) {
    lower::PassOn(err, seek);
    return false;
  }
  // The design's name becomes the type of the entry. For the symbology node this is the type
  // evec_SymbologyRead later checks before it reads anything else.
  const char *type = emif_DesignName(design);
  return exists ? ehfa_ObjectWrite(file, path, nullptr, type, EHFA_OVERWRITE, stored, design, err) != nullptr
                : ehfa_ObjectWrite(file, parentPath, name, type, EHFA_CHILD, stored, design, err) != nullptr;
}

// The three child writers: node path + child, its design defined in the file, the record written.
template <class Stored>
void WriteChild(Evec_SymbologyFileIO *fileIO, const char *nodePath, const char *child, const Stored &stored,
                Emif_Design *(*define)(Emif_Dictionary *, Eerr_ErrorReport **), const char *defineMessage,
                const char *reporter, Eerr_ErrorReport **err) {
  // Report functions return void, so a void function can report and leave in one statement. The
  // codes here are 1 for no file, 2 for the path, 3 for the design and 4 for the write.
  // evec_SymbologySubsetListsWrite uses 5 for its own step to stay clear of them.
  if (!HasFile(fileIO)) return lower::Report(err, reporter, 1, "Invalid input fileIO");
  lower::CalleeReport inner;
  HeapText path(efnp_PathJoin(nodePath, child, &inner));
  if (!path) return lower::ReportCallee(err, inner, reporter, 2, "efnp_PathJoin");
  // For writing, the design is defined in the file's own dictionary, so that the file describes
  // the record it holds. Reading goes the other way and uses ReadDesigns.
  const Emif_Design *design = define(fileIO->file->dictionary, &inner);
  if (!design) return lower::ReportChained(err, inner, reporter, 3, "%s", defineMessage);
  if (!WriteNode(fileIO->file, nodePath, child, path.get(), &stored, design, &inner))
    lower::ReportCallee(err, inner, reporter, 4, "ehfa_ObjectWrite");
}

// The designs a reader decodes into: ours, in a dictionary of their own, whatever the file's
// dictionary holds under the same names.
class ReadDesigns {
public:
  // If the dictionary can't be made, the report lands in err and Of() then returns null without
  // adding another. Callers pass the same report to both calls and need to test just the design.
  explicit ReadDesigns(Eerr_ErrorReport **err) : dictionary_(emif_DictionaryCreate(err)) {}
  // The designs handed out by Of() belong to this dictionary, so the ReadDesigns object has to
  // outlive the read that uses them. That is also why copying is disabled: two copies would delete
  // the same dictionary.
  ~ReadDesigns() { emif_DictionaryDelete(dictionary_, nullptr); }
  ReadDesigns(const ReadDesigns &) = delete;
  ReadDesigns &operator=(const ReadDesigns &) = delete;
  const Emif_Design *Of(const record::Design &design, Eerr_ErrorReport **err) {
    return dictionary_ ? record::Define(design, dictionary_, err) : nullptr;
  }

private:
  Emif_Dictionary *dictionary_;
};

// A read of one optional child record of the symbology node: 0 when the file has no such design
// or child, 1 when it was read, -1 after a failed read (reported with `code`).
template <class Stored>
int32_t ReadChild(Evec_SymbologyFileIO *fileIO, const char *nodePath, const char *child, const record::Design &design,
                  Stored &stored, const char *reporter, int32_t code, Eerr_ErrorReport **err) {
  lower::CalleeReport inner;
  // The file's dictionary is asked just whether the design is there. A file without it can't hold
  // such a child, so this counts as absent, and a report from the lookup stays in inner and does
  // not reach the caller.
  if (!emif_FindDesignByName(fileIO->file->dictionary, design.name, &inner)) return 0;
  ReadDesigns designs(&inner);
  const Emif_Design *ours = designs.Of(design, &inner);
  // The comma operator lets the void report call and the returned value share one statement: the
  // report is made first, then -1 is the result. evec_SymbologyRead uses the same form to return a
  // symbology or the result of fail().
  if (!ours) return lower::ReportCallee(err, inner, reporter, code, "ehfa_ObjectRead"), -1;
  const int32_t present = ehfa_ObjectReadIfPresent(fileIO->file, nodePath, child, EHFA_CHILD_NAMED, &stored, ours, &inner);
  // The report decides, not the returned count. A read that broke off may have filled part of the
  // record, so whatever it had allocated is released here, and the caller owns contents only after
  // a result of 1.
  if (inner) {
    record::FreeContents(design, &stored);
    return lower::ReportCallee(err, inner, reporter, code, "ehfa_ObjectRead"), -1;
  }
  return present;
}

// A report of severity 1 from the reader.
void Warn(Eerr_ErrorReport **err) {
  // Applied after the report has been made, because it changes the report in place. Nothing
  // happens when the caller passed no place for a report.
  if (err && *err) (*err)->severity = EERR_WARNING;
}

// Takes a stored string: the text (owned by the caller from now on), or null.
char *TakeText(Emif_String &text) {
  // Moves the pointer out and leaves the stored string empty. A later FreeContents on the record
  // then finds nothing to free here, so the text has one owner at each moment.
  text.count = 0;
  return std::exchange(text.string, nullptr);
}

// Lends the text without copying it. The count includes the terminating zero: "abc" is stored with
// count 4, an empty text with count 1, and a null text with count 0 and a null pointer, so empty
// and null remain distinct.
Emif_String StoredText(char *text) {
  return text ? Emif_String{static_cast<int32_t>(std::strlen(text) + 1), text} : Emif_String{0, nullptr};
}

// For records filled by evec_SymbologyFeatureCopyToPrivate. There the arrays of styles are
// allocated, but the strings and parameters inside them still belong to the symbology, so just the
// arrays are freed. Using FreeStoredSymbology on such a record would free the live symbology's
// texts.
void FreeStoredFeatureLists(SymbologyPrivate1 &stored) {
  for (auto member : kStoredClasses) {
    emsc_HeapFree(std::exchange((stored.*member).styleInfoList, nullptr));
    (stored.*member).styleInfoCount = 0;
  }
}

} // namespace

namespace taviron::vec {

// For records filled by a read, whose strings, parameters and arrays belong to the record. It is
// right after a conversion too, since evec_SymbologyStyleInfoCopyFromPrivate1 empties the pointers
// it takes. Records prepared for writing need FreeStoredFeatureLists instead.
void FreeStoredSymbology(SymbologyPrivate1 &stored) { record::FreeContents(kSymbology, &stored); }

} // namespace taviron::vec

extern "C" {

// ---- Designs and the file IO record ----

Evec_SymbologyFileIO *evec_SymbologyFileIOCreate(Eerr_ErrorReport **err) try {
  lower::Clear(err);
  auto *fileIO = lower::HeapNew<Evec_SymbologyFileIO>();
  if (!fileIO) lower::Report(err, "evec_SymbologyFileIOCreate", 1, "Error allocating symbology file IO");
  return fileIO;
} TAVIRON_GUARD(err, nullptr)

Emif_Design *evec_SymbologyDesignDefine(Emif_Dictionary *dictionary, Eerr_ErrorReport **err) try {
  static const char *const reporter = "evec_SymbologyDesignDefine";
  lower::Clear(err);
  lower::CalleeReport inner;
  int32_t code = 1;
  Emif_Design *design = nullptr;
  // The order matters: the feature design nests the style design and the symbology design nests
  // the feature, so the inner ones are defined first. The code follows the step, so a failure on
  // the feature design is reported with code 2. The design left at the end is the symbology's,
  // which is the one returned.
  for (const record::Design *step : {&kStyleInfo, &kFeature, &kSymbology}) {
    if (!(design = record::Define(*step, dictionary, &inner))) {
      lower::ReportChained(err, inner, reporter, code, "Error returned from emif_DefineObject for %s", step->name);
      return nullptr;
    }
    ++code;
  }
  return design;
} TAVIRON_GUARD(err, nullptr)

Emif_Design *evec_SymbologyVersionDesignDefine(Emif_Dictionary *dictionary, Eerr_ErrorReport **err) try {
  return DefineSmall(kVersion, dictionary, "evec_SymbologyVersionDesignDefine", err);
} TAVIRON_GUARD(err, nullptr)

Emif_Design *evec_SymbologyOptionsDesignDefine(Emif_Dictionary *dictionary, Eerr_ErrorReport **err) try {
  return DefineSmall(kOptions, dictionary, "evec_SymbologyOptionsDesignDefine", err);
} TAVIRON_GUARD(err, nullptr)

Emif_Design *evec_SymbologySubsetListsDesignDefine(Emif_Dictionary *dictionary, Eerr_ErrorReport **err) try {
  return DefineSmall(kSubsetLists, dictionary, "evec_SymbologySubsetListsDesignDefine", err);
} TAVIRON_GUARD(err, nullptr)

// ---- Stored forms ----

void evec_SymbologyStyleInfoCopyToPrivate(const Evec_SymbologyStyleInfo *styleInfo, StyleInfoPrivate1 *stored,
                                          Eerr_ErrorReport **err) try {
  // The stored style borrows from the live one: both strings and the parameter array are the same
  // pointers, not copies. The stored record must therefore be written before the style is changed
  // or freed, and its contents must not be freed through the record.
  static const char *const reporter = "evec_SymbologyStyleInfoCopyToPrivate";
  lower::Clear(err);
  if (!styleInfo) return lower::Report(err, reporter, 1, "Invalid input styleInfo");
  if (!stored) return lower::Report(err, reporter, 2, "Invalid input privateStyleInfo");
  stored->style = styleInfo->style;
  stored->expression = StoredText(styleInfo->expression);
  stored->units = StoredText(styleInfo->units);
  // A count without an array, or an array with a count of zero or less, is stored as no parameters
  // at all. The count and the pointer in the record thus agree: paramCount 2 with null params
  // becomes 0 and null.
  const bool hasParams = styleInfo->params && styleInfo->paramCount > 0;
  stored->paramCount = hasParams ? styleInfo->paramCount : 0;
  stored->params = hasParams ? styleInfo->params : nullptr;
} TAVIRON_GUARD_VOID(err)

void evec_SymbologyStyleInfoCopyFromPrivate1(StyleInfoPrivate1 *stored, Evec_SymbologyStyleInfo *styleInfo,
                                             Eerr_ErrorReport **err) try {
  // Moves rather than copies: the strings and parameters change hands and the stored record is
  // left without them. A stored style can therefore be converted once; a second conversion would
  // give empty texts and no parameters.
  static const char *const reporter = "evec_SymbologyStyleInfoCopyFromPrivate1";
  lower::Clear(err);
  if (!stored) return lower::Report(err, reporter, 1, "Invalid input privateStyleInfo");
  if (!styleInfo) return lower::Report(err, reporter, 2, "Invalid input styleInfo");
  // The old contents go first, because the assignments below overwrite the pointers to them.
  evec_SymbologyStyleInfoFreeContents(styleInfo, nullptr);
  styleInfo->style = stored->style;
  styleInfo->expression = TakeText(stored->expression);
  styleInfo->units = TakeText(stored->units);
  // The stored count stays what the file says; readers of a parameter take a missing one as its
  // default (Param).
  styleInfo->params = std::exchange(stored->params, nullptr);
  // Tested on the pointer just taken, so this line has to follow the exchange of params. A record
  // that claims 3 parameters but carries no array gives paramCount 0.
  styleInfo->paramCount = styleInfo->params ? std::exchange(stored->paramCount, 0) : 0;
  stored->paramCount = 0;
  // Each style read from a file starts with this set to 1. For a whole symbology,
  // evec_SymbologyRead then calls evec_SymbologyCheckStylesForSmartData as its last step.
  styleInfo->noSmartData = 1;
} TAVIRON_GUARD_VOID(err)

void evec_SymbologyFeatureCopyToPrivate(Evec_SymbologyFeature *feature, FeaturePrivate1 *stored,
                                        Eerr_ErrorReport **err) try {
  // Fills the stored feature with borrowed texts and parameters plus one newly allocated array for
  // the list of styles. The caller frees that array after the write, and after a failure too, as
  // evec_SymbologyWrite does through FreeStoredFeatureLists.
  static const char *const reporter = "evec_SymbologyFeatureCopyToPrivate";
  lower::Clear(err);
  if (!feature) return lower::Report(err, reporter, 1, "Invalid input symbFeat");
  if (!stored) return lower::Report(err, reporter, 2, "Invalid input privateSymbFeat");
  lower::CalleeReport inner;
  stored->displayed = feature->displayed;
  evec_SymbologyStyleInfoCopyToPrivate(&feature->defaultStyle, &stored->defaultStyle, &inner);
  if (inner) return lower::ReportCallee(err, inner, reporter, 3, "evec_SymbologyStyleInfoCopyToPrivate");
  int32_t count = 0;
  if (feature->styleInfoList) {
    count = edlm_CountList(feature->styleInfoList, &inner);
    // A list that can't be counted is treated as empty: the report is dropped and a negative count
    // becomes 0, so the feature is still stored with its default style.
    inner.Drop();
    if (count < 0) count = 0;
  }
  // Emptied before the allocation, so that a failed allocation leaves a record whose list can
  // still be released in the ordinary way.
  stored->styleInfoCount = 0;
  stored->styleInfoList = nullptr;
  if (count > 0) {
    auto *entries = static_cast<StyleInfoPrivate1 *>(emsc_HeapMalloc(static_cast<std::size_t>(count) * sizeof(StyleInfoPrivate1)));
    if (!entries) return lower::Report(err, reporter, 4, "Error allocating styleInfoList");
    // Attached to the record before the entries are filled, so an early return in the loop doesn't
    // lose the array. After a failure at entry i the later entries have no values yet although the
    // count is already complete, so the array may be freed but its entries must not be walked.
    stored->styleInfoList = entries;
    stored->styleInfoCount = count;
    for (int32_t i = 0; i < count; ++i) {
      Evec_SymbologyStyleInfo *entry = evec_SymbologyFeatureGetStyleInfo(feature, i, &inner);
      if (inner) return lower::ReportCallee(err, inner, reporter, 5, "evec_SymbologyFeatureGetStyleInfo");
      // An entry that comes back null without a report is caught here, as the copy rejects a null
      // style. It then appears as code 6 rather than 5.
      evec_SymbologyStyleInfoCopyToPrivate(entry, &entries[i], &inner);
      if (inner) return lower::ReportCallee(err, inner, reporter, 6, "evec_SymbologyStyleInfoCopyToPrivate");
    }
  }
  stored->attributeNumber = feature->attributeNumber;
  stored->precision = feature->precision;
} TAVIRON_GUARD_VOID(err)

void evec_SymbologyFeatureCopyFromPrivate1(FeaturePrivate1 *stored, Evec_SymbologyFeature *feature,
                                           Eerr_ErrorReport **err) try {
  // Builds the live feature out of the stored one and takes the texts and parameters of each style
  // along. The stored array itself stays with the record, so the caller still has to free it. A
  // failure can leave the feature partly filled, with the styles added so far.
  static const char *const reporter = "evec_SymbologyFeatureCopyFromPrivate1";
  lower::Clear(err);
  if (!stored) return lower::Report(err, reporter, 1, "Invalid input privateSymbFeat");
  if (!feature) return lower::Report(err, reporter, 2, "Invalid input symbFeat");
  lower::CalleeReport inner;
  feature->displayed = stored->displayed;
  evec_SymbologyStyleInfoCopyFromPrivate1(&stored->defaultStyle, &feature->defaultStyle, &inner);
  if (inner) return lower::ReportCallee(err, inner, reporter, 3, "evec_SymbologyStyleInfoCopyFromPrivate1");
  feature->attributeNumber = stored->attributeNumber;
  feature->precision = stored->precision;
  // The old list is detached and deleted before the new entries are added, since
  // evec_SymbologyFeatureAddStyleInfo works on the feature's present list and would otherwise mix
  // old styles with those from the file.
  evec_SymbologyStyleInfoListDelete(std::exchange(feature->styleInfoList, nullptr), nullptr);
  // A missing array counts as an empty list, whatever count the record gives, so the loop never
  // indexes a null pointer.
  const int32_t count = stored->styleInfoList ? stored->styleInfoCount : 0;
  for (int32_t i = 0; i < count; ++i) {
    Evec_SymbologyStyleInfo *entry = evec_SymbologyStyleInfoCreate(&inner);
    if (!entry) return lower::ReportCallee(err, inner, reporter, 4, "evec_SymbologyStyleInfoCreate");
    evec_SymbologyStyleInfoCopyFromPrivate1(&stored->styleInfoList[i], entry, &inner);
    if (inner) {
      // Until evec_SymbologyFeatureAddStyleInfo has succeeded the entry belongs to this function,
      // so both failures after its creation delete it. Its texts may have moved into it by then,
      // and the stored record no longer holds them.
      evec_SymbologyStyleInfoDelete(entry, nullptr);
      return lower::ReportCallee(err, inner, reporter, 5, "evec_SymbologyStyleInfoCopyFromPrivate1");
    }
    evec_SymbologyFeatureAddStyleInfo(feature, entry, &inner);
    if (inner) {
      evec_SymbologyStyleInfoDelete(entry, nullptr);
      return lower::ReportCallee(err, inner, reporter, 6, "evec_SymbologyFeatureAddStyleInfo");
    }
  }
} TAVIRON_GUARD_VOID(err)

void evec_SymbologyCopyFromPrivate1(Evec_Symbology *symbology, SymbologyPrivate1 *stored, Eerr_ErrorReport **err) try {
  static const char *const reporter = "evec_SymbologyCopyFromPrivate1";
  lower::Clear(err);
  if (!stored) return lower::Report(err, reporter, 1, "Invalid input privateSymb");
  if (!symbology) return lower::Report(err, reporter, 2, "Invalid input symb");
  symbology->attrBasedSymb = stored->attrBasedSymb;
  symbology->selectColor = stored->selectColor;
  lower::CalleeReport inner;
  // The same index picks the live class and its stored member, so kSymbologyClasses and
  // kStoredClasses must be kept in the same order. The code is 3 plus the index: a failure in the
  // third class, index 2, is reported as code 5, with the class named in the message.
  for (int32_t i = 0; i < kSymbologyClassCount; ++i) {
    const SymbologyClass &cls = kSymbologyClasses[i];
    evec_SymbologyFeatureCopyFromPrivate1(&(stored->*kStoredClasses[i]), &(symbology->*cls.feature), &inner);
    if (inner)
      return lower::ReportChained(err, inner, reporter, 3 + i,
                                  "Error returned from evec_SymbologyFeatureCopyFromPrivate1 for %s", cls.singular);
  }
} TAVIRON_GUARD_VOID(err)

void evec_SymbologySubsetListsCopyToPrivate(const Evec_Symbology *symbology, SubsetListsPrivate *stored,
                                            Eerr_ErrorReport **err) try {
  // The record must come in zeroed. If an allocation fails, the whole record is released, and the
  // places not reached yet have to hold null pointers for that.
  static const char *const reporter = "evec_SymbologySubsetListsCopyToPrivate";
  lower::Clear(err);
  if (!symbology || !stored) return lower::Report(err, reporter, 1, "Invalid input symb");
  for (const SubsetPlace &place : kSubsetPlaces) {
    const Esel_Selection *selection = symbology->*place.selection;
    const int32_t count = selection && selection->count > 0 ? selection->count : 0;
    uint8_t *bytes = nullptr;
    if (count > 0) {
      if (!(bytes = static_cast<uint8_t *>(emsc_HeapMalloc(static_cast<std::size_t>(count))))) {
        record::FreeContents(kSubsetLists, stored);
        return lower::Report(err, reporter, 2, "Error allocating subset list");
      }
      // A selection is stored as one byte per position, not as packed bits. With a count of 5 and
      // positions 1 and 3 set, the bytes are 0 1 0 1 0. A missing selection, or one with a count
      // of zero or less, is stored as count 0 with no array.
      for (int32_t bit = 0; bit < count; ++bit) bytes[bit] = esel_SelectionIsSet(selection, bit) ? 1 : 0;
    }
    stored->*place.count = count;
    stored->*place.bytes = bytes;
  }
} TAVIRON_GUARD_VOID(err)

void evec_SymbologySubsetListsCopyFromPrivate(SubsetListsPrivate *stored, Evec_Symbology *symbology,
                                              Eerr_ErrorReport **err) try {
  static const char *const reporter = "evec_SymbologySubsetListsCopyFromPrivate";
  lower::Clear(err);
  if (!symbology || !stored) return lower::Report(err, reporter, 1, "Invalid input symb");
  // All four selections are made before the symbology is touched. If one can't be made, those
  // already made are destroyed and the symbology keeps the selections it had, so it doesn't end up
  // with a mixture of old and new.
  Esel_Selection *made[4] = {};
  for (int32_t i = 0; i < 4; ++i) {
    const SubsetPlace &place = kSubsetPlaces[i];
    const uint8_t *bytes = stored->*place.bytes;
    // A missing array gives a selection created with count 0, not a null one. Any nonzero byte
    // sets its position, although the writer stores just 0 and 1.
    const int32_t count = bytes ? stored->*place.count : 0;
    if (!(made[i] = esel_SelectionCreate(count))) {
      for (Esel_Selection *selection : made) esel_SelectionDestroy(selection);
      return lower::Report(err, reporter, 2, "Error returned from esel_SelectionCreate");
    }
    for (int32_t bit = 0; bit < count; ++bit)
      if (bytes[bit]) esel_SelectionSet(made[i], bit);
  }
  // Each new selection is put in place and the one it replaces is destroyed. The stored bytes have
  // been copied bit by bit and still belong to the record, which the caller frees.
  for (int32_t i = 0; i < 4; ++i) esel_SelectionDestroy(std::exchange(symbology->*kSubsetPlaces[i].selection, made[i]));
} TAVIRON_GUARD_VOID(err)

// ---- Children ----

void evec_SymbologyVersionWrite(Evec_SymbologyFileIO *fileIO, const char *nodePath, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // The writer stores the one version that evec_SymbologyRead accepts. If the constant is raised,
  // files with the earlier number are turned away there unless the reader learns to handle them.
  const VersionPrivate stored{EVEC_SYMBOLOGY_VERSION};
  WriteChild(fileIO, nodePath, kVersionNode, stored, evec_SymbologyVersionDesignDefine,
             "Error returned from evec_SymbologyVersionDesignDefine", "evec_SymbologyVersionWrite", err);
} TAVIRON_GUARD_VOID(err)

void evec_SymbologyOptionsWrite(Evec_SymbologyFileIO *fileIO, Evec_Symbology *symbology, const char *nodePath,
                                Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // Only bit 0 (upright symbols) is stored, whatever other bits the symbology holds.
  const OptionsPrivate stored{symbology ? symbology->options & EVEC_SYMBOLOGY_UPRIGHT_SYMBOLS : 0};
  WriteChild(fileIO, nodePath, kOptionsNode, stored, evec_SymbologyOptionsDesignDefine,
             "Error returned from evec_SymbologyOptionsDesignDefine", "evec_SymbologyOptionsWrite", err);
} TAVIRON_GUARD_VOID(err)

void evec_SymbologySubsetListsWrite(Evec_SymbologyFileIO *fileIO, const char *nodePath, Evec_Symbology *symbology,
                                    Eerr_ErrorReport **err) try {
  static const char *const reporter = "evec_SymbologySubsetListsWrite";
  lower::Clear(err);
  if (!HasFile(fileIO)) return lower::Report(err, reporter, 1, "Invalid input fileIO");
  // Zeroed because the conversion relies on it when it fails partway. The byte arrays made by the
  // conversion belong to this record, unlike the borrowed texts of the features.
  SubsetListsPrivate stored{};
  lower::CalleeReport inner;
  evec_SymbologySubsetListsCopyToPrivate(symbology, &stored, &inner);
  if (inner) return lower::ReportCallee(err, inner, reporter, 5, "evec_SymbologySubsetListsCopyToPrivate");
  WriteChild(fileIO, nodePath, kSubsetListsNode, stored, evec_SymbologySubsetListsDesignDefine,
             "Error from evec_SymbologySubsetListsDesignDefine", reporter, err);
  // Reached whether or not WriteChild succeeded. A write failure is already in err by now, so
  // there is nothing more to test before releasing the bytes.
  record::FreeContents(kSubsetLists, &stored);
} TAVIRON_GUARD_VOID(err)

void evec_SymbologyVersionRead(Evec_SymbologyFileIO *fileIO, const char *nodePath, Eerr_ErrorReport **err) try {
  static const char *const reporter = "evec_SymbologyVersionRead";
  lower::Clear(err);
  if (!HasFile(fileIO)) return lower::Report(err, reporter, 1, "Invalid input fileIO");
  lower::CalleeReport inner;
  // The version is required, unlike the options and subset lists: a file without its design is a
  // failure here, where ReadChild would simply answer 0.
  if (!emif_FindDesignByName(fileIO->file->dictionary, kVersion.name, &inner))
    return lower::ReportCallee(err, inner, reporter, 2, "emif_FindDesignByName");
  ReadDesigns designs(&inner);
  const Emif_Design *design = designs.Of(kVersion, &inner);
  VersionPrivate stored{};
  if (!design || !ehfa_ObjectRead(fileIO->file, nodePath, kVersionNode, EHFA_CHILD_NAMED, &stored, design, &inner))
    return lower::ReportCallee(err, inner, reporter, 3, "ehfa_ObjectRead");
  // Set only after a successful read. The number travels to evec_SymbologyRead in the file IO
  // record, as this function returns nothing.
  fileIO->version = stored.version;
} TAVIRON_GUARD_VOID(err)

void evec_SymbologyOptionsRead(Evec_SymbologyFileIO *fileIO, const char *nodePath, Evec_Symbology *symbology,
                               Eerr_ErrorReport **err) try {
  static const char *const reporter = "evec_SymbologyOptionsRead";
  lower::Clear(err);
  // The default comes first, so upright symbols are on for a file that has no options node and
  // also after a failed read. A stored word replaces it when there is one: 0 turns the option off,
  // and 3 gives 1, since just bit 0 is kept.
  if (symbology) symbology->options = EVEC_SYMBOLOGY_UPRIGHT_SYMBOLS;
  if (!HasFile(fileIO) || !symbology) return lower::Report(err, reporter, 1, "Invalid input fileIO");
  OptionsPrivate stored{};
  if (ReadChild(fileIO, nodePath, kOptionsNode, kOptions, stored, reporter, 2, err) == 1)
    symbology->options = stored.options & EVEC_SYMBOLOGY_UPRIGHT_SYMBOLS;
} TAVIRON_GUARD_VOID(err)

void evec_SymbologySubsetListsRead(Evec_SymbologyFileIO *fileIO, const char *nodePath, Evec_Symbology *symbology,
                                   Eerr_ErrorReport **err) try {
  static const char *const reporter = "evec_SymbologySubsetListsRead";
  lower::Clear(err);
  if (!HasFile(fileIO) || !symbology) return lower::Report(err, reporter, 1, "Invalid input fileIO");
  lower::CalleeReport inner;
  // A file without the design holds no subset lists, which is an ordinary case: the symbology is
  // marked as having none and nothing is reported.
  if (!emif_FindDesignByName(fileIO->file->dictionary, kSubsetLists.name, &inner)) {
    symbology->subsetListsPresent = 0;
    return;
  }
  SubsetListsPrivate stored{};
  // A failed read has already been reported in err by ReadChild and its contents released, so
  // there is nothing left to do here but return.
  if (ReadChild(fileIO, nodePath, kSubsetListsNode, kSubsetLists, stored, reporter, 2, err) != 1) return;
  evec_SymbologySubsetListsCopyFromPrivate(&stored, symbology, &inner);
  // Freed ahead of the test so that both outcomes release the bytes. The conversion makes
  // selections of its own and takes nothing from the record.
  record::FreeContents(kSubsetLists, &stored);
  if (inner) return lower::ReportCallee(err, inner, reporter, 3, "evec_SymbologySubsetListsCopyFromPrivate");
  symbology->subsetListsPresent = 1;
} TAVIRON_GUARD_VOID(err)

// ---- The symbology node ----

void evec_SymbologyWrite(Evec_SymbologyFileIO *fileIO, const char *parentPath, const char *name,
                         Evec_Symbology *symbology, Eerr_ErrorReport **err) try {
  static const char *const reporter = "evec_SymbologyWrite";
  lower::Clear(err);
  // The arguments are checked and the path is joined before the change bracket is opened, so these
  // early returns have nothing to undo in the file.
  if (!HasFile(fileIO)) return lower::Report(err, reporter, 1, "Invalid input fileIO");
  if (!symbology) return lower::Report(err, reporter, 2, "Invalid input symb");
  Ehfa_File *file = fileIO->file;
  lower::CalleeReport inner;
  HeapText path(efnp_PathJoin(parentPath, name, &inner));
  if (!path) return lower::ReportCallee(err, inner, reporter, 3, "efnp_PathJoin");

  // The whole tree is one unit of the file: the node, its libraries and its children are
  // committed together, and a failure leaves the file with the symbology it held (the style and
  // symbol numbers of the node always refer to the libraries written with it).
  if (ehfa_FileChange(file, &inner, EHFA_CHANGE_BRACKET, 1, 1, 0, 0, 0) != 0)
    return lower::ReportCallee(err, inner, reporter, 26, "ehfa_FileChange");
  bool committed = false;
  struct Bracket {
    Ehfa_File *file;
    bool &committed;
    // Abandons the change on each return between here and the commit, and also when an exception
    // leaves the body. A new step placed in between needs no undo code of its own.
    ~Bracket() {
      if (!committed) ehfa_FileChange(file, nullptr, EHFA_CHANGE_ABANDON, 0);
    }
  } bracket{file, committed};

  const Emif_Design *design = evec_SymbologyDesignDefine(file->dictionary, &inner);
  if (!design) return lower::ReportCallee(err, inner, reporter, 4, "evec_SymbologyDesignDefine");
  SymbologyPrivate1 stored{};
  // Releases the style arrays of the classes converted so far on any way out. It relies on the
  // record starting zeroed, because the classes not reached have null lists.
  struct Lists {
    SymbologyPrivate1 &stored;
    ~Lists() { FreeStoredFeatureLists(stored); }
  } lists{stored};
  stored.attrBasedSymb = symbology->attrBasedSymb;
  stored.selectColor = symbology->selectColor;
  // The record has eleven class features, and the code is 5 plus the index: with eleven classes
  // that covers 5 to 15, right below the 16 of the node's own write. A twelfth class would run
  // into that code.
  for (int32_t i = 0; i < kSymbologyClassCount; ++i) {
    const SymbologyClass &cls = kSymbologyClasses[i];
    evec_SymbologyFeatureCopyToPrivate(&(symbology->*cls.feature), &(stored.*kStoredClasses[i]), &inner);
    if (inner)
      return lower::ReportChained(err, inner, reporter, 5 + i, "Error returned from evec_SymbologyFeatureCopyToPrivate for %s",
                                  cls.singular);
  }
  // The node goes in before its libraries and children, as their paths lie below it and a new
  // child needs its parent to exist.
  if (!WriteNode(file, parentPath, name, path.get(), &stored, design, &inner))
    return lower::ReportCallee(err, inner, reporter, 16, "ehfa_ObjectWrite");

  {
    lower::Owned<Eant_StyleLibraryLayer, eant_StyleLibraryLayerFree> layer(eant_StyleLibraryLayerCreate(&inner));
    if (!layer) return lower::ReportCallee(err, inner, reporter, 17, "eant_StyleLibraryLayerCreate");
    if (!(layer->layerName = efnp_PathJoin(path.get(), kStyleLibraryNode, &inner)))
      return lower::ReportCallee(err, inner, reporter, 18, "efnp_PathJoin");
    layer->file = file;
    // The layer just borrows the symbology's library for the write. It has to be taken back before
    // the report is tested, because the early return frees the layer, and with it a library that
    // was still attached.
    layer->library = symbology->styleLibrary;
    eant_StyleLibraryLayerWrite(layer.get(), &inner);
    layer->library = nullptr;
    if (inner) return lower::ReportCallee(err, inner, reporter, 19, "eant_StyleLibraryLayerWrite");
  }
  {
    lower::Owned<Eant_SymbolLibraryLayer, eant_SymbolLibraryLayerFree> layer(eant_SymbolLibraryLayerCreate(&inner));
    if (!layer) return lower::ReportCallee(err, inner, reporter, 20, "eant_SymbolLibraryLayerCreate");
    if (!(layer->layerName = efnp_PathJoin(path.get(), kSymbolLibraryNode, &inner)))
      return lower::ReportCallee(err, inner, reporter, 21, "efnp_PathJoin");
    layer->file = file;
    layer->library = symbology->symbolLibrary;
    eant_SymbolLibraryLayerWrite(layer.get(), &inner);
    // Taken back before the test for the same reason as the style library above: the symbology
    // goes on owning it, whether the write worked or not.
    layer->library = nullptr;
    if (inner) return lower::ReportCallee(err, inner, reporter, 22, "eant_SymbolLibraryLayerWrite");
  }
  evec_SymbologyOptionsWrite(fileIO, symbology, path.get(), &inner);
  if (inner) return lower::ReportCallee(err, inner, reporter, 23, "evec_SymbologyOptionsWrite");
  if (symbology->subsetListsPresent == 1) {
    evec_SymbologySubsetListsWrite(fileIO, path.get(), symbology, &inner);
    if (inner) return lower::ReportChained(err, inner, reporter, 24, "Error from evec_SymbologySubsetListsWrite");
  } else {
    // Subset lists the symbology no longer holds must not come back at the next read.
    HeapText child(efnp_PathJoin(path.get(), kSubsetListsNode, &inner));
    if (!child) return lower::ReportChained(err, inner, reporter, 24, "Error from evec_SymbologySubsetListsWrite");
    // The seek makes the child the current entry, and the delete, which gets just the file,
    // removes that one. When there is no such child the seek gives null without a report and
    // nothing is deleted. The check after it catches a seek that failed.
    if (ehfa_EntrySeek(file, EHFA_PATH, child.get(), &inner) && ehfa_EntryDelete(file, &inner) != 0)
      return lower::ReportChained(err, inner, reporter, 24, "Error from evec_SymbologySubsetListsWrite");
    if (inner) return lower::ReportChained(err, inner, reporter, 24, "Error from evec_SymbologySubsetListsWrite");
  }
  evec_SymbologyVersionWrite(fileIO, path.get(), &inner);
  if (inner) return lower::ReportCallee(err, inner, reporter, 25, "evec_SymbologyVersionWrite");
  // Set ahead of the closing call, so a failure in that call is reported without an abandon being
  // sent after it.
  committed = true;
  if (ehfa_FileChange(file, &inner, EHFA_CHANGE_BRACKET, 0, 1, 0, 0, 0) != 0)
    return lower::ReportCallee(err, inner, reporter, 26, "ehfa_FileFlush");
  // Follows the end of the bracket, so what is flushed is the complete change and not a part of
  // it.
  ehfa_FileFlush(file, &inner);
  if (inner) lower::ReportCallee(err, inner, reporter, 26, "ehfa_FileFlush");
} TAVIRON_GUARD_VOID(err)

Evec_Symbology *evec_SymbologyRead(Evec_SymbologyFileIO *fileIO, const char *nodePath, Evec_Symbology *symbology,
                                   Eerr_ErrorReport **err) try {
  static const char *const reporter = "evec_SymbologyRead";
  lower::Clear(err);
  if (!HasFile(fileIO)) return lower::Report(err, reporter, 1, "Invalid input fileIO"), symbology;
  Ehfa_File *file = fileIO->file;
  lower::CalleeReport inner;
  // A null path is not sent to the seek but reported under the same code as a path that isn't
  // found.
  Ehfa_Entry *entry = nodePath ? ehfa_EntrySeek(file, EHFA_PATH, nodePath, &inner) : nullptr;
  if (!entry) return lower::ReportCallee(err, inner, reporter, 2, "ehfa_EntrySeek"), symbology;
  if (!entry->type || std::strcmp(entry->type, kSymbology.name) != 0)
    return lower::Report(err, reporter, 3, "Nodepath is not a symbology layer"), symbology;
  // The version is read before the record and before a symbology is made, since it decides whether
  // the rest can be decoded at all.
  evec_SymbologyVersionRead(fileIO, nodePath, &inner);
  if (inner) return lower::ReportCallee(err, inner, reporter, 4, "evec_SymbologyVersionRead"), symbology;
  // Set only when this call creates the symbology. It tells fail() whether there is something to
  // delete, as a symbology passed in belongs to the caller and must outlive a failure.
  Evec_Symbology *made = nullptr;
  if (!symbology) {
    if (!(made = symbology = evec_SymbologyCreateStructure(&inner)))
      return lower::ReportCallee(err, inner, reporter, 5, "evec_SymbologyCreateStructure"), nullptr;
  }
  if (fileIO->version == 1) {
    lower::Report(err, reporter, 6,
                  "TAVIRON 8.1 Beta 1 and Beta 2 format Vector Symbology files are no longer supported.");
    return symbology;
  }
  // Both version checks return the symbology along with the report, including one made above, so a
  // non-null result alone does not mean that the read succeeded.
  if (fileIO->version != EVEC_SYMBOLOGY_VERSION) {
    lower::Report(err, reporter, 11, "Invalid symbology layer version number %ld", static_cast<long>(fileIO->version));
    return symbology;
  }
  // After a failure up to the libraries, a symbology made here goes; a given one is returned.
  auto fail = [&]() -> Evec_Symbology * {
    if (made) evec_SymbologyDelete(made, nullptr);
    return made ? nullptr : symbology;
  };
  // Just the presence of the design in the file's dictionary is tested. The decoding below uses
  // the design defined by ReadDesigns.
  if (!emif_FindDesignByName(file->dictionary, kSymbology.name, &inner))
    return lower::ReportCallee(err, inner, reporter, 7, "emif_FindDesignByName"), fail();
  {
    ReadDesigns designs(&inner);
    const Emif_Design *design = designs.Of(kSymbology, &inner);
    if (!design) return lower::ReportChained(err, inner, reporter, 8, "Error allocating privateSymb1"), Warn(err), fail();
    SymbologyPrivate1 stored{};
    struct Stored {
      SymbologyPrivate1 &stored;
      // Runs when the block ends, after success as well as failure. The conversion has taken the
      // texts and parameters by then, so on success it is mainly the arrays of styles that are
      // left to free. After a failure partway it also releases what was not yet taken.
      ~Stored() { FreeStoredSymbology(stored); }
    } held{stored};
    if (!ehfa_ObjectRead(file, nullptr, nodePath, EHFA_PATH, &stored, design, &inner))
      return lower::ReportChained(err, inner, reporter, 9, "Error returned from ehfa_ObjectRead for child"), Warn(err),
             fail();
    evec_SymbologyCopyFromPrivate1(symbology, &stored, &inner);
    if (inner) return lower::ReportCallee(err, inner, reporter, 10, "evec_SymbologyCopyFromPrivate1"), Warn(err), fail();
  }
  {
    lower::Owned<Eant_StyleLibraryLayer, eant_StyleLibraryLayerFree> layer(eant_StyleLibraryLayerCreate(&inner));
    if (!layer) return lower::ReportCallee(err, inner, reporter, 12, "eant_StyleLibraryLayerCreate"), fail();
    if (!(layer->layerName = efnp_PathJoin(nodePath, kStyleLibraryNode, &inner)))
      return lower::ReportCallee(err, inner, reporter, 13, "efnp_PathJoin"), fail();
    layer->file = file;
    eant_StyleLibraryLayerRead(layer.get(), &inner);
    if (inner) return lower::ReportCallee(err, inner, reporter, 14, "eant_StyleLibraryLayerRead"), fail();
    // The old library is freed only once the new one has been read without a report, so a failure
    // above leaves the symbology with the library it had. The exchange then empties the layer,
    // which would otherwise free the library along with itself.
    eant_StyleLibraryFree(&symbology->styleLibrary);
    symbology->styleLibrary = std::exchange(layer->library, nullptr);
  }
  {
    lower::Owned<Eant_SymbolLibraryLayer, eant_SymbolLibraryLayerFree> layer(eant_SymbolLibraryLayerCreate(&inner));
    if (!layer) return lower::ReportCallee(err, inner, reporter, 15, "eant_SymbolLibraryLayerCreate"), fail();
    if (!(layer->layerName = efnp_PathJoin(nodePath, kSymbolLibraryNode, &inner)))
      return lower::ReportCallee(err, inner, reporter, 16, "efnp_PathJoin"), fail();
    layer->file = file;
    eant_SymbolLibraryLayerRead(layer.get(), &inner);
    if (inner) return lower::ReportCallee(err, inner, reporter, 17, "eant_SymbolLibraryLayerRead"), fail();
    // The same exchange as for the styles: old library out after a good read, new one in, and the
    // layer left empty so that its release doesn't take the library with it.
    eant_SymbolLibraryFree(&symbology->symbolLibrary);
    symbology->symbolLibrary = std::exchange(layer->library, nullptr);
  }
  evec_SymbologyOptionsRead(fileIO, nodePath, symbology, &inner);
  // From here on the record and both libraries are in place, so a failure returns the symbology,
  // even one made here, and is marked as a warning instead of going through fail().
  if (inner) return lower::ReportCallee(err, inner, reporter, 18, "evec_SymbologyOptionsRead"), Warn(err), symbology;
  evec_SymbologySubsetListsRead(fileIO, nodePath, symbology, &inner);
  if (inner) return lower::ReportCallee(err, inner, reporter, 19, "evec_SymbologySubsetListsRead"), Warn(err), symbology;
  // What is in memory now came from the file, so evec_SymbologyLayerClose has nothing to write
  // back until something marks it as changed.
  symbology->modified = 0;
  SetDefaultHooks(*symbology);
  // Comes last, when the styles and both libraries have been replaced by those from the file.
  evec_SymbologyCheckStylesForSmartData(symbology, &inner);
  if (inner)
    return lower::ReportCallee(err, inner, reporter, 20, "evec_SymbologyCheckStylesForSmartData"), Warn(err), symbology;
  return symbology;
} TAVIRON_GUARD(err, nullptr)

// ---- Symbology layers ----

Evec_Symbology *evec_SymbologyLayerNew(Eint_InitToolkitData *init, const char *fileNodeName,
                                       Evec_Symbology *symbology, Eerr_ErrorReport **err) try {
  static const char *const reporter = "evec_SymbologyLayerNew";
  lower::Clear(err);
  if (!fileNodeName) return lower::Report(err, reporter, 1, "Invalid input symb name"), symbology;
  lower::CalleeReport inner;
  NodeListPtr names(efnp_FileNodeListParse(fileNodeName, &inner));
  if (!names) return lower::ReportCallee(err, inner, reporter, 2, "efnp_FileNodeListParse"), symbology;
  // Exactly one file and at most one node are accepted. With no node in the name, the default node
  // path is used.
  if (names->fileCount != 1 || names->nodeCount > 1)
    return lower::Report(err, reporter, 3, "Input fileNodeName is not single node"), symbology;
  const char *fileName = names->files[0];
  const char *nodePath = names->nodeCount == 1 && names->nodes ? names->nodes[0] : EVEC_SYMBOLOGY_DEFAULT_NODE;
  NodeNamePtr split(efnp_NodeNameParse(nodePath, &inner));
  if (!split) return lower::ReportCallee(err, inner, reporter, 4, "efnp_NodeNameParse"), symbology;
  Evec_Symbology *made = nullptr;
  if (!symbology) {
    if (!(made = symbology = evec_SymbologyCreateStructure(&inner)))
      return lower::ReportCallee(err, inner, reporter, 5, "evec_SymbologyCreateStructure"), nullptr;
  }
  Ehfa_File *file = nullptr;
  auto fail = [&]() -> Evec_Symbology * {
    if (file) ehfa_FileClose(file, nullptr);
    if (made) evec_SymbologyDelete(made, nullptr);
    return made ? nullptr : symbology;
  };
  // The names the symbology takes are made before any file is opened or made: a failure leaves a
  // given symbology as it was (its own file included) and no new file behind.
  lower::HeapPtr<char> heldFileName(lower::HeapCopy(fileName, std::strlen(fileName)));
  if (!heldFileName) return lower::Report(err, reporter, 11, "Error allocating fileName"), fail();
  lower::HeapPtr<char> heldNodeName(lower::HeapCopy(nodePath, std::strlen(nodePath)));
  if (!heldNodeName) return lower::Report(err, reporter, 12, "Error allocating nodeName"), fail();
  // A report from the existence test is dropped, and the answer alone chooses between opening the
  // file and creating it.
  const bool exists = efio_FileExists(fileName, &inner) != 0;
  inner.Drop();
  if (exists) {
    if (!(file = ehfa_FileOpen(fileName, "r+b", init, &inner)))
      return lower::ReportCallee(err, inner, reporter, 6, "ehfa_FileOpen"), fail();
    lower::CalleeReport seek;
    if (ehfa_EntryPeek(file, EHFA_PATH_PEEK, nodePath, &seek))
      return lower::Report(err, reporter, 7, "Symbology already exists"), fail();
    // In an existing file the parent must already be there, because evec_SymbologyWrite adds the
    // node as its child and doesn't make missing parents.
    if (!ehfa_EntryPeek(file, EHFA_PATH_PEEK, split->parentPath, &inner))
      return lower::ReportChained(err, inner, reporter, 8, "Error returned from ehfa_EntrySeek for parent"), fail();
  } else {
    // A new file has just its root, so the node must lie directly below ":". A deeper path would
    // name a parent that can't exist yet.
    if (std::strcmp(split->parentPath, ":") != 0)
      return lower::Report(err, reporter, 9, "Nodepath is not valid for new file"), fail();
    // The last step that can fail. Being last, it ensures that a later failure can't leave a newly
    // created file behind.
    if (!(file = ehfa_FileCreate(fileName, init, &inner)))
      return lower::ReportCallee(err, inner, reporter, 10, "ehfa_FileCreate"), fail();
  }
  // From here the symbology holds the file (a file it held before is let go).
  if (symbology->file) ehfa_FileClose(std::exchange(symbology->file, nullptr), nullptr);
  // release() hands the copied names to the symbology, so that their holders don't free them at
  // the end of the function. The old names are freed in the same step.
  emsc_HeapFree(std::exchange(symbology->fileName, heldFileName.release()));
  emsc_HeapFree(std::exchange(symbology->nodeName, heldNodeName.release()));
  symbology->file = file;
  // No node has been written at this point. The mark makes evec_SymbologyLayerClose write it, even
  // if the caller changes nothing in between.
  symbology->modified = 1;
  return symbology;
} TAVIRON_GUARD(err, nullptr)

Evec_Symbology *evec_SymbologyLayerOpen(Eint_InitToolkitData *init, const char *fileNodeName, const char *mode,
                                        Evec_Symbology *symbology, Eerr_ErrorReport **err) try {
  static const char *const reporter = "evec_SymbologyLayerOpen";
  lower::Clear(err);
  if (!fileNodeName) return lower::Report(err, reporter, 1, "Invalid input file nodename"), symbology;
  // Modes that create, truncate or append are refused, since the layer must already exist: "rb"
  // and "r+b" pass, "wb" and "a+b" don't.
  if (!mode || std::strpbrk(mode, "aw")) return lower::Report(err, reporter, 2, "Invalid input mode"), symbology;
  lower::CalleeReport inner;
  NodeListPtr names(efnp_FileNodeListParse(fileNodeName, &inner));
  if (!names) return lower::ReportCallee(err, inner, reporter, 3, "efnp_FileNodeListParse"), symbology;
  if (names->fileCount != 1 || names->nodeCount > 1)
    return lower::Report(err, reporter, 4, "Input fileNodeName is not single node"), symbology;
  const char *fileName = names->files[0];
  const char *nodePath = names->nodeCount == 1 && names->nodes ? names->nodes[0] : EVEC_SYMBOLOGY_DEFAULT_NODE;
  if (!symbology) {
    if (!(symbology = evec_SymbologyCreateStructure(&inner)))
      return lower::ReportCallee(err, inner, reporter, 5, "evec_SymbologyCreateStructure"), nullptr;
  }
  // Emptied, a symbology that held an open file lets it go.
  if (symbology->file) ehfa_FileClose(std::exchange(symbology->file, nullptr), nullptr);
  evec_SymbologyFreeContents(symbology, nullptr);
  Ehfa_File *file = ehfa_FileOpen(fileName, mode, init, &inner);
  if (!file) {
    lower::ReportCallee(err, inner, reporter, 6, "ehfa_FileOpen");
    evec_SymbologyDelete(symbology, nullptr);
    return nullptr;
  }
  // Handed over at once, because evec_SymbologyLayerRead takes the file from the symbology and the
  // failure path below closes it there.
  symbology->file = file;
  auto close = [&](int32_t code, const char *message) -> Evec_Symbology * {
    lower::ReportChained(err, inner, reporter, code, "%s", message);
    // Cleared first because evec_SymbologyLayerClose writes a symbology marked as modified, and
    // one that was read halfway must not replace the node in the file. The close also deletes the
    // symbology, hence the null result.
    symbology->modified = 0;
    evec_SymbologyLayerClose(symbology, nullptr);
    return nullptr;
  };
  if (!(symbology->fileName = lower::HeapCopy(fileName, std::strlen(fileName))))
    return close(7, "Error allocating fileName");
  if (!(symbology->nodeName = lower::HeapCopy(nodePath, std::strlen(nodePath))))
    return close(8, "Error allocating nodeName");
  evec_SymbologyLayerRead(symbology, &inner);
  if (inner) return close(9, "Error returned from evec_SymbologyLayerRead");
  // Without "+" the file is needed just for the read and is closed again. The symbology then keeps
  // its names but no open file: evec_SymbologyLayerWrite refuses it with code 3, and
  // evec_SymbologyLayerClose simply deletes it.
  if (!std::strchr(mode, '+')) {
    ehfa_FileClose(std::exchange(symbology->file, nullptr), &inner);
    if (inner) {
      lower::ReportCallee(err, inner, reporter, 10, "efio_Close");
      evec_SymbologyDelete(symbology, nullptr);
      return nullptr;
    }
  }
  return symbology;
} TAVIRON_GUARD(err, nullptr)

void evec_SymbologyLayerRead(Evec_Symbology *symbology, Eerr_ErrorReport **err) try {
  static const char *const reporter = "evec_SymbologyLayerRead";
  lower::Clear(err);
  if (!symbology) return lower::Report(err, reporter, 1, "Invalid input symb");
  if (!symbology->file) return lower::Report(err, reporter, 2, "Input symb layer is not open");
  if (!symbology->nodeName) return lower::Report(err, reporter, 3, "Invalid nodeName in input symb");
  lower::CalleeReport inner;
  lower::HeapPtr<Evec_SymbologyFileIO> fileIO(evec_SymbologyFileIOCreate(&inner));
  if (!fileIO) return lower::ReportCallee(err, inner, reporter, 4, "evec_SymbologyFileIOCreate");
  // The file is lent to the record for the length of the call. It stays open and remains the
  // symbology's when the record is freed.
  fileIO->file = symbology->file;
  // The result can be ignored: given a symbology, evec_SymbologyRead fills that one and neither
  // makes nor deletes another. The report alone tells whether it worked.
  evec_SymbologyRead(fileIO.get(), symbology->nodeName, symbology, &inner);
  if (inner) lower::ReportCallee(err, inner, reporter, 5, "evec_SymbologyRead");
} TAVIRON_GUARD_VOID(err)

void evec_SymbologyLayerWrite(Evec_Symbology *symbology, Eerr_ErrorReport **err) try {
  static const char *const reporter = "evec_SymbologyLayerWrite";
  lower::Clear(err);
  if (!symbology) return lower::Report(err, reporter, 1, "Invalid input symb");
  if (!symbology->fileName) return lower::Report(err, reporter, 2, "Input symb not associated with a file");
  if (!symbology->file) return lower::Report(err, reporter, 3, "Input symb layer is not open");
  if (!symbology->nodeName) return lower::Report(err, reporter, 4, "Invalid nodeName in input symb");
  lower::CalleeReport inner;
  // The node path is split because evec_SymbologyWrite wants the parent and the name apart: it
  // needs the parent to add a new child and joins the two again for an existing one.
  NodeNamePtr split(efnp_NodeNameParse(symbology->nodeName, &inner));
  if (!split) return lower::ReportCallee(err, inner, reporter, 5, "efnp_NodeNameParse");
  lower::HeapPtr<Evec_SymbologyFileIO> fileIO(evec_SymbologyFileIOCreate(&inner));
  if (!fileIO) return lower::ReportCallee(err, inner, reporter, 6, "evec_SymbologyFileIOCreate");
  fileIO->file = symbology->file;
  evec_SymbologyWrite(fileIO.get(), split->parentPath, split->nodeName, symbology, &inner);
  if (inner) return lower::ReportCallee(err, inner, reporter, 7, "evec_SymbologyWrite");
  // Reached only after a write without a report. After a failure the mark stays, so a later write
  // or close tries again.
  symbology->modified = 0;
} TAVIRON_GUARD_VOID(err)

void evec_SymbologyLayerClose(Evec_Symbology *symbology, Eerr_ErrorReport **err) try {
  static const char *const reporter = "evec_SymbologyLayerClose";
  lower::Clear(err);
  if (!symbology) return lower::Report(err, reporter, 1, "Invalid input symb layer");
  // Deletes the symbology on each return after the null check, including the failed ones, so the
  // caller must not use the pointer again. As a destructor it runs last, when the file has been
  // closed and detached and the layer has been written.
  struct Freed {
    Evec_Symbology *symbology;
    ~Freed() { evec_SymbologyDelete(symbology, nullptr); }
  } freed{symbology};
  if (!symbology->file) return;
  lower::CalleeReport inner;
  if (symbology->modified == 1) {
    evec_SymbologyLayerWrite(symbology, &inner);
    if (inner) {
      lower::ReportCallee(err, inner, reporter, 3, "evec_SymbologyLayerWrite");
      // The file is closed here as well, but a report from this close is not collected, so the
      // caller sees the failed write that came first.
      ehfa_FileClose(std::exchange(symbology->file, nullptr), nullptr);
      return;
    }
  }
  ehfa_FileClose(std::exchange(symbology->file, nullptr), &inner);
  if (inner) lower::ReportCallee(err, inner, reporter, 4, "ehfa_FileClose");
} TAVIRON_GUARD_VOID(err)

} // extern "C"
