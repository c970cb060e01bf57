// The symbology model: style entries, their lists, the feature classes and the symbology, with
// their creation, copies and freeing.
#include <cstring>
#include <utility>

#include "emsc.h"
#include "evec_layer_internal.h"
#include "evec_symbology_internal.h"

namespace lower = taviron::lower;
using namespace taviron::vec;

namespace {

using Info = Evec_SymbologyStyleInfo;
using Feature = Evec_SymbologyFeature;

// Replaces *target by a heap copy of source (null for null); false when the copy cannot be made
// (*target then unchanged).
bool ReplaceText(const char *source, char *&target) {
  // The copy is made before the old text is freed, so `source` may be `target` itself, as when an
  // entry is given its own expression again.
  char *copy = nullptr;
  if (source && !(copy = lower::HeapCopy(source, std::strlen(source)))) return false;
  emsc_HeapFree(std::exchange(target, copy));
  return true;
}

// One hook frees both cached styles, and it gets the address of each slot. It is called for both
// even when a slot holds null, so a hook must accept that. Clearing the hook with the slots makes
// a second call do nothing.
void DropCachedStyles(Info &info) {
  if (info.renderStyleFree) {
    info.renderStyleFree(&info.renderStyle);
    info.renderStyleFree(&info.selectedRenderStyle);
  }
  info.renderStyle = info.selectedRenderStyle = nullptr;
  info.renderStyleFree = nullptr;
}

// Client data without a free function is just forgotten, which leaves it to whoever set it.
void DropClientData(Info &info) {
  if (info.clientData && info.clientDataFree) info.clientDataFree(info.clientData);
  info.clientData = nullptr;
  info.clientDataFree = nullptr;
}

// The entry at a slot of a pointer list.
Info *EntryAt(Edlm_List *list, int32_t index, Eerr_ErrorReport **err) {
  // The lists hold pointers, so edlm_Element writes the stored pointer into `entry`. Null comes
  // back both for a failed read and for an empty slot.
  Info *entry = nullptr;
  return edlm_Element(list, index, &entry, err) ? entry : nullptr;
}

// Rows, code and objects are results worked out from the style list and are dropped together. Each
// pointer is cleared as it is taken for freeing, so the feature does not keep a stale one. The
// callback gets the address of a slot, hence the extra dereference before the free.
void DropRowsAndCode(Feature &feature) {
  emsc_HeapFree(std::exchange(feature.featureStyleRows, nullptr));
  feature.featureStyleRowCount = 0;
  esel_CodeDelete(std::exchange(feature.featureStyleCode, nullptr));
  edlm_FreeListAndContents(std::exchange(feature.featureStyleObjects, nullptr),
                           [](void *slot) { emsc_HeapFree(*static_cast<void **>(slot)); });
}

// The feature's list count, or the report "Invalid input position" for a position outside it.
bool CheckPosition(Feature *feature, int32_t position, const char *reporter, int32_t code, int32_t &count,
                   Eerr_ErrorReport **err) {
  // Takes up two codes of the caller: `code` when the count fails and `code + 1` for a bad
  // position. A null feature or a missing list comes out as a failed count.
  lower::CalleeReport inner;
  count = evec_SymbologyFeatureCountStyleInfos(feature, &inner);
  // The report is tested and not the count, because the count function returns 0 for a failure
  // too.
  if (inner) {
    lower::ReportCallee(err, inner, reporter, code, "evec_SymbologyFeatureCountStyleInfos");
    return false;
  }
  // With three entries, positions 0 to 2 pass; -1 and 3 are refused.
  if (position < 0 || position >= count) {
    lower::Report(err, reporter, code + 1, "Invalid input position %ld", static_cast<long>(position));
    return false;
  }
  return true;
}

// The parameter counts of the empty default entries of the structure.
int32_t StructureParamCount(ParamKind kind) {
  // Three values are size, override colour and coordinate system; two are size and alignment.
  // evec_SymbologyCreateStructure writes these slots after the call, so the counts must cover the
  // highest index it uses.
  switch (kind) {
  case ParamKind::Symbol: return 3;
  case ParamKind::Text: return 2;
  case ParamKind::None: return 0;
  }
  return 0;
}

// "Error returned from evec_SymbologyStyleInfoSetValues for <class> default style info", or the
// bounding box's own wording.
void ReportDefaultEntry(Eerr_ErrorReport **err, lower::CalleeReport &inner, const char *reporter, int32_t code,
                        const SymbologyClass &cls) {
  if (std::strcmp(cls.singular, "bBox") == 0)
    lower::ReportChained(err, inner, reporter, code, "Error returned from evec_SymbologyStyleInfoSetValues for arc bBox style info");
  else
    lower::ReportChained(err, inner, reporter, code,
                         "Error returned from evec_SymbologyStyleInfoSetValues for %s default style info", cls.singular);
}

// The elements and both libraries are borrowed from the symbology. They are taken out first so
// that eant_AnnotationInfoFree does not free what the symbology still owns.
void FreeAnnotationInfo(Evec_Symbology &symbology) {
  if (Eant_AnnotationInfo *info = symbology.annotationInfo) {
    info->elements = nullptr;
    info->styleLib = nullptr;
    info->symbolLib = nullptr;
    eant_AnnotationInfoFree(&symbology.annotationInfo);
  }
  symbology.annotationInfo = nullptr;
}

// Everything but the libraries: the classes' defaults for a new symbology (Create and
// CreateStructure), the symbology's own fields cleared.
void ClearSidecarFields(Evec_Symbology &symbology) {
  // The pointers are overwritten without being freed. This suits a symbology that has just been
  // built; on one in use it would lose its names and subsets.
  symbology.attrBasedSymb = EMSC_FALSE;
  symbology.annotationInfo = nullptr;
  symbology.fileName = symbology.nodeName = nullptr;
  symbology.file = nullptr;
  symbology.modified = 0;
  symbology.subsetListsPresent = 0;
  symbology.arcSubset = symbology.polygonSubset = symbology.pointSubset = symbology.ticSubset = nullptr;
  SetDefaultHooks(symbology);
}

void ResetFeature(Feature &feature) {
  // Like ClearSidecarFields, this overwrites pointers without freeing them and is meant for new
  // features. `defaultStyle` is left alone, because evec_SymbologyStyleInfoSetValues fills it next
  // and frees what it finds there, so its pointers must already be null or valid.
  feature.displayed = EMSC_FALSE;
  feature.styleInfoList = nullptr;
  feature.attributeNumber = 0;
  feature.precision = -1;
  feature.featureStyleRowCount = 0;
  feature.featureStyleRows = nullptr;
  feature.featureStyleCode = nullptr;
  feature.featureStyleObjects = nullptr;
}

// The default entry of each class in a new symbology, in class order: a symbol of "misc.sml"
// (with its size) or a style builder.
struct ClassDefault {
  // A set `symbol` wins and `builder` is then not looked at; each row fills in just one of the
  // two. `size` is used for classes with symbol or text parameters and ignored for the others.
  const char *symbol;
  int32_t (*builder)(Eant_StyleLibrary *, Eerr_ErrorReport **);
  double size;
};
// The rows are found by the position of a class in kSymbologyClasses, so both tables must change
// together. The check below catches a differing number of rows but not a differing order.
constexpr ClassDefault kCreateDefaults[] = {
    {"circle", nullptr, 2.0},
    {nullptr, evec_SymbologyCreateDefaultAttributeStyle, 10.0},
    {nullptr, evec_SymbologyCreateDefaultArcStyle, 0.0},
    {nullptr, evec_SymbologyCreateDefaultPolygonStyle, 0.0},
    {nullptr, evec_SymbologyCreateDefaultNoLabelStyle, 0.0},
    {nullptr, evec_SymbologyCreateDefaultMultiLabelStyle, 0.0},
    {"crosshair", nullptr, 4.0},
    {"rectangle with crosshair", nullptr, 4.0},
    {"circle with crosshair", nullptr, 4.0},
    {"diamond", nullptr, 4.0},
    {nullptr, evec_SymbologyCreateDefaultBboxStyle, 0.0}};
static_assert(std::size(kCreateDefaults) == kSymbologyClassCount);

// A symbology built by Create or CreateStructure, freed on a failure.
struct Made {
  // Holds the symbology while it is being built, so each early return frees it with whatever has
  // been filled in so far. The delete therefore meets half-built symbologies, whose unfilled
  // pointers must already be null.
  Evec_Symbology *symbology;
  ~Made() {
    if (symbology) evec_SymbologyDelete(symbology, nullptr);
  }
  // Hands the symbology over and empties the holder, so that the destructor has nothing left to
  // free.
  Evec_Symbology *Release() { return std::exchange(symbology, nullptr); }
};

} // namespace

extern "C" {

// ---- Style entries ----

Evec_SymbologyStyleInfo *evec_SymbologyStyleInfoCreate(Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // The fields not set below, such as the texts, the parameters and the hooks, count on HeapNew
  // starting the entry out empty, since later calls free or call what they find in them.
  Info *info = lower::HeapNew<Info>();
  if (!info) {
    lower::Report(err, "evec_SymbologyStyleInfoCreate", 1, "Error allocating Evec_SymbologyStyleInfo");
    return nullptr;
  }
  // -1 means that no style is set; 0 could be taken for a style number.
  info->style = -1;
  info->noSmartData = 1;
  return info;
} TAVIRON_GUARD(err, nullptr)

Evec_SymbologyStyleInfo *evec_SymbologyStyleInfoSetValues(Evec_SymbologyStyleInfo *styleInfo, int32_t style,
                                                          const char *expression, const char *units,
                                                          int32_t count, Eerr_ErrorReport **err) try {
  // Fills the given entry, or a new one when `styleInfo` is null. It sets the number of parameters
  // but not their values, which the caller writes into `params` afterwards, as
  // evec_SymbologyCreate does.
  static const char *const reporter = "evec_SymbologyStyleInfoSetValues";
  lower::Clear(err);
  lower::CalleeReport inner;
  // Remembers whether the entry was made here. An entry of the caller must not be deleted on a
  // failure.
  Info *made = nullptr;
  if (!styleInfo) {
    if (!(made = styleInfo = evec_SymbologyStyleInfoCreate(&inner))) {
      lower::ReportCallee(err, inner, reporter, 1, "evec_SymbologyStyleInfoCreate");
      return nullptr;
    }
  }
  // After a failure a new entry is deleted and null returned, while a given entry is returned with
  // the changes made up to then. Callers that pass an entry must therefore look at `err` and not
  // at the result.
  auto fail = [&](int32_t code, const char *message) -> Info * {
    lower::Report(err, reporter, code, "%s", message);
    if (made) evec_SymbologyStyleInfoDelete(made, nullptr);
    return made ? nullptr : styleInfo;
  };
  styleInfo->style = style;
  // The cached render styles were built for the entry's former values and would otherwise outlive
  // the new style number.
  DropCachedStyles(*styleInfo);
  if (!ReplaceText(expression, styleInfo->expression)) return fail(2, "Unable to allocate expression");
  if (!ReplaceText(units, styleInfo->units)) return fail(3, "Unable to allocate units");
  // With an unchanged count the block and the values in it stay as they are.
  if (count == styleInfo->paramCount) return styleInfo;
  // Without parameters there is no block: `params` becomes null, so callers must not write to it
  // after asking for a count of 0.
  if (count < 1) {
    emsc_HeapFree(std::exchange(styleInfo->params, nullptr));
    styleInfo->paramCount = count;
    return styleInfo;
  }
  // Parameters whose block would pass the largest one are refused as memory that runs out.
  if (static_cast<std::size_t>(count) > lower::kMaxBlockBytes / sizeof(double)) return fail(4, "Unable to allocate params");
  // The result goes into its own variable, so a failed call does not overwrite the pointer the
  // entry still holds. Going from two parameters to three asks for 24 bytes, and the third value
  // is for the caller to set.
  void *grown = emsc_HeapRealloc(styleInfo->params, static_cast<std::size_t>(count) * sizeof(double));
  if (!grown) return fail(4, "Unable to allocate params");
  styleInfo->params = static_cast<double *>(grown);
  // The count changes after the block does, so it does not promise more values than there is room
  // for.
  styleInfo->paramCount = count;
  return styleInfo;
} TAVIRON_GUARD(err, nullptr)

Evec_SymbologyStyleInfo *evec_SymbologyStyleInfoCopy(const Evec_SymbologyStyleInfo *source,
                                                     Evec_SymbologyStyleInfo *target, Eerr_ErrorReport **err) try {
  // Copies number, texts, parameters and the smart data flag into `target`, or into a new entry
  // when it is null. Client data and cached styles are not copied, and those of the target are
  // dropped. The pointer returned is the one to use, as it may be new.
  static const char *const reporter = "evec_SymbologyStyleInfoCopy";
  lower::Clear(err);
  if (!source) {
    lower::Report(err, reporter, 1, "Invalid input Evec_SymbologyStyleInfo");
    return target;
  }
  lower::CalleeReport inner;
  Info *made = nullptr;
  if (!target) {
    if (!(made = target = evec_SymbologyStyleInfoCreate(&inner))) {
      lower::ReportCallee(err, inner, reporter, 2, "evec_SymbologyStyleInfoCreate");
      return nullptr;
    }
  }
  // The same rule as in evec_SymbologyStyleInfoSetValues: a new entry is deleted on failure, a
  // given one is returned partly changed.
  auto fail = [&](int32_t code, const char *message) -> Info * {
    lower::Report(err, reporter, code, "%s", message);
    if (made) evec_SymbologyStyleInfoDelete(made, nullptr);
    return made ? nullptr : target;
  };
  target->style = source->style;
  if (!ReplaceText(source->expression, target->expression)) return fail(3, "Error duplicating expression");
  if (!ReplaceText(source->units, target->units)) return fail(4, "Error duplicating units");
  // The new block is complete before the old one is freed below. A failed allocation leaves the
  // target's parameters alone, and an entry copied onto itself keeps its values.
  double *params = nullptr;
  // A source without a block or with a count below 1 gives the target a null `params`, and the
  // count is still taken over.
  if (source->params && source->paramCount > 0) {
    const std::size_t bytes = static_cast<std::size_t>(source->paramCount) * sizeof(double);
    if (!(params = static_cast<double *>(emsc_HeapMalloc(bytes)))) return fail(5, "Error duplicating params");
    std::memcpy(params, source->params, bytes);
  }
  emsc_HeapFree(std::exchange(target->params, params));
  target->paramCount = source->paramCount;
  // Client data comes with its own free function, so two entries sharing it would free it twice.
  // The target's own data goes because it belonged to the former content.
  DropClientData(*target);
  DropCachedStyles(*target);
  target->noSmartData = source->noSmartData;
  return target;
} TAVIRON_GUARD(err, nullptr)

void evec_SymbologyStyleInfoStyleDataDelete(Evec_SymbologyStyleInfo *styleInfo, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!styleInfo) return lower::Report(err, "evec_SymbologyStyleInfoStyleDataDelete", 1, "Invalid input styleInfo");
  // Drops just the two cached styles. The style number, texts and parameters stay, so the entry
  // remains usable.
  DropCachedStyles(*styleInfo);
} TAVIRON_GUARD_VOID(err)

void evec_SymbologyStyleInfoFreeContents(Evec_SymbologyStyleInfo *styleInfo, Eerr_ErrorReport **err) try {
  // For entries that are part of another structure, such as a feature's `defaultStyle`, where the
  // entry's own memory must not be freed. The style number and the smart data flag keep their
  // values.
  lower::Clear(err);
  if (!styleInfo) return;
  emsc_HeapFree(std::exchange(styleInfo->expression, nullptr));
  emsc_HeapFree(std::exchange(styleInfo->units, nullptr));
  emsc_HeapFree(std::exchange(styleInfo->params, nullptr));
  styleInfo->paramCount = 0;
  DropClientData(*styleInfo);
  DropCachedStyles(*styleInfo);
} TAVIRON_GUARD_VOID(err)

void evec_SymbologyStyleInfoDelete(Evec_SymbologyStyleInfo *styleInfo, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!styleInfo) return;
  // The contents go first, as they are reached through the entry. Use this for entries that are
  // their own heap block, not for a `defaultStyle` inside a feature.
  evec_SymbologyStyleInfoFreeContents(styleInfo, nullptr);
  emsc_HeapFree(styleInfo);
} TAVIRON_GUARD_VOID(err)

int32_t evec_SymbologyStyleInfoCheckStylesForSmartData(Evec_SymbologyStyleInfo *styleInfo,
                                                       Eant_SymbolLibrary *symbolLibrary, Eerr_ErrorReport **err) try {
  static const char *const reporter = "evec_SymbologyStyleInfoCheckStylesForSmartData";
  lower::Clear(err);
  if (!styleInfo) {
    lower::Report(err, reporter, 1, "Invalid input Evec_SymbologyStyleInfo");
    return 0;
  }
  lower::CalleeReport inner;
  // The entry's style number is used here as the number of a symbol in `symbolLibrary`, so the
  // call makes sense for entries of symbol classes.
  const int32_t result = eant_SymbolDataCheckForSmartData(styleInfo->style, symbolLibrary, &inner);
  // On a failure the flag keeps its former value, as the result says nothing certain about the
  // symbol.
  if (inner) {
    lower::ReportCallee(err, inner, reporter, 2, "eant_SymbolDataCheckForSmartData");
    return result;
  }
  // The flag is the reverse of the answer: a result of 1 gives 0, and any other result gives 1.
  styleInfo->noSmartData = result != 1;
  return result;
} TAVIRON_GUARD(err, 0)

// ---- Lists of entries ----

Edlm_List *evec_SymbologyStyleInfoListCopy(Edlm_List *source, Edlm_List *target, Eerr_ErrorReport **err) try {
  // Uses up `target`: its entries and the list itself are deleted, and the copy is returned as a
  // new list. The caller must store the result over its old pointer even after a failure, because
  // that pointer is no longer valid.
  static const char *const reporter = "evec_SymbologyStyleInfoListCopy";
  lower::Clear(err);
  // A list copied onto itself stays as it is (freeing the target first would free the source).
  if (source == target) return target;
  evec_SymbologyStyleInfoListDelete(target, nullptr);
  // A null source is not an error: the target has been deleted, and the copy of no list is no
  // list.
  if (!source) return nullptr;
  lower::CalleeReport inner;
  // Guards the new list, so each early return below frees it together with the entries copied so
  // far.
  struct List {
    Edlm_List *list;
    ~List() { evec_SymbologyStyleInfoListDelete(list, nullptr); }
  } made{edlm_NewList(sizeof(Info *), 1, &inner)};
  if (!made.list) {
    lower::ReportCallee(err, inner, reporter, 1, "edlm_NewList");
    return nullptr;
  }
  const int32_t count = edlm_CountList(source, &inner);
  if (count < 0) {
    lower::ReportCallee(err, inner, reporter, 2, "edlm_CountList");
    return nullptr;
  }
  for (int32_t i = 0; i < count; ++i) {
    // A null slot in the source is copied as a null slot, which keeps the later entries at their
    // positions.
    Info *entry = nullptr;
    if (!edlm_Element(source, i, &entry, &inner)) {
      lower::ReportCallee(err, inner, reporter, 3, "edlm_Element");
      return nullptr;
    }
    Info *copy = nullptr;
    if (entry && !(copy = evec_SymbologyStyleInfoCopy(entry, nullptr, &inner))) {
      lower::ReportCallee(err, inner, reporter, 4, "evec_SymbologyStyleInfoCopy");
      return nullptr;
    }
    if (edlm_Add(made.list, &copy, &inner) < 0) {
      // The copy is not in the list yet, so the guard would miss it and it has to be deleted by
      // itself.
      evec_SymbologyStyleInfoDelete(copy, nullptr);
      lower::ReportCallee(err, inner, reporter, 5, "edlm_Add");
      return nullptr;
    }
  }
  // Taking the list out of the guard leaves a null there, so the destructor does not delete what
  // is being returned.
  return std::exchange(made.list, nullptr);
} TAVIRON_GUARD(err, nullptr)

void evec_SymbologyStyleInfoListDelete(Edlm_List *list, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!list) return;
  lower::CalleeReport inner;
  // The count is used here as a test of the list; one that cannot be counted is reported and left
  // unfreed.
  const int32_t count = edlm_CountList(list, &inner);
  if (count < 0) return lower::ReportCallee(err, inner, "evec_SymbologyStyleInfoListDelete", 1, "edlm_CountList");
  // The callback gets the address of a slot, not the entry. Null slots are fine, as
  // evec_SymbologyStyleInfoDelete returns at once for them.
  edlm_FreeListAndContents(list, [](void *slot) { evec_SymbologyStyleInfoDelete(*static_cast<Info **>(slot), nullptr); });
} TAVIRON_GUARD_VOID(err)

void evec_SymbologyStyleInfoListStyleDataDelete(Edlm_List *list, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!list) return;
  lower::CalleeReport inner;
  const int32_t count = edlm_CountList(list, &inner);
  if (count < 0) return lower::ReportCallee(err, inner, "evec_SymbologyStyleInfoListStyleDataDelete", 1, "edlm_CountList");
  // Null slots and entries that cannot be read are skipped without a report, so the remaining
  // entries still lose their caches.
  for (int32_t i = 0; i < count; ++i)
    if (Info *entry = EntryAt(list, i, nullptr)) DropCachedStyles(*entry);
} TAVIRON_GUARD_VOID(err)

void evec_SymbologyStyleInfoListCheckStylesForSmartData(Edlm_List *list, Eant_SymbolLibrary *symbolLibrary,
                                                        Eerr_ErrorReport **err) try {
  static const char *const reporter = "evec_SymbologyStyleInfoListCheckStylesForSmartData";
  lower::Clear(err);
  if (!list) return;
  lower::CalleeReport inner;
  const int32_t count = edlm_CountList(list, &inner);
  if (count < 0) return lower::ReportCallee(err, inner, reporter, 1, "edlm_CountList");
  // Stricter than the loop above: the first entry that cannot be read or checked ends the walk. A
  // null slot counts as such, because the check reports a null entry. Entries before it keep their
  // new flags.
  for (int32_t i = 0; i < count; ++i) {
    Info *entry = nullptr;
    if (!edlm_Element(list, i, &entry, &inner)) return lower::ReportCallee(err, inner, reporter, 2, "edlm_Element");
    evec_SymbologyStyleInfoCheckStylesForSmartData(entry, symbolLibrary, &inner);
    if (inner)
      return lower::ReportCallee(err, inner, reporter, 3, "evec_SymbologyStyleInfoCheckStylesForSmartData");
  }
} TAVIRON_GUARD_VOID(err)

// ---- Feature classes ----

Evec_SymbologyFeature *evec_SymbologyFeatureCreate(Eerr_ErrorReport **err) try {
  lower::Clear(err);
  Feature *feature = lower::HeapNew<Feature>();
  if (!feature) {
    lower::Report(err, "evec_SymbologyFeatureCreate", 1, "Error allocating Evec_SymbologyFeature");
    return nullptr;
  }
  // ResetFeature gives the same -1, so features made on their own and those inside a symbology
  // start alike.
  feature->precision = -1;
  return feature;
} TAVIRON_GUARD(err, nullptr)

Evec_SymbologyFeature *evec_SymbologyFeatureCopy(const Evec_SymbologyFeature *source, Evec_SymbologyFeature *target,
                                                 Eerr_ErrorReport **err) try {
  // Copies one feature into another, or into a new one when `target` is null. The style entries
  // are copied in depth, while the rows, code and objects worked out from them are not carried
  // over.
  static const char *const reporter = "evec_SymbologyFeatureCopy";
  lower::Clear(err);
  if (!source) {
    lower::Report(err, reporter, 1, "Invalid input Evec_SymbologyFeature");
    return target;
  }
  // Without this, a feature copied onto itself would lose the client data and cached styles of its
  // default entry, and its rows as well.
  if (source == target) return target;
  lower::CalleeReport inner;
  Feature *made = nullptr;
  if (!target) {
    if (!(made = target = evec_SymbologyFeatureCreate(&inner))) {
      lower::ReportCallee(err, inner, reporter, 2, "evec_SymbologyFeatureCreate");
      return nullptr;
    }
  }
  // A feature made here is deleted on failure. A given one is returned, partly changed, so `err`
  // is what tells the outcome.
  auto fail = [&](int32_t code, const char *callee) -> Feature * {
    lower::ReportCallee(err, inner, reporter, code, callee);
    if (made) evec_SymbologyFeatureDelete(made, nullptr);
    return made ? nullptr : target;
  };
  target->displayed = source->displayed;
  // The default entry lies inside the feature, so its address is passed as the target and no new
  // entry is made. The report is checked because the returned pointer is not null even after a
  // failure.
  evec_SymbologyStyleInfoCopy(&source->defaultStyle, &target->defaultStyle, &inner);
  if (inner) return fail(3, "evec_SymbologyStyleInfoCopy");
  // The result is stored before the check on purpose: the old list is gone by then, and on failure
  // the null that comes back replaces the pointer to it.
  target->styleInfoList = evec_SymbologyStyleInfoListCopy(source->styleInfoList, target->styleInfoList, &inner);
  if (inner) return fail(4, "evec_SymbologyStyleInfoListCopy");
  target->attributeNumber = source->attributeNumber;
  target->precision = source->precision;
  // These belong to the list the target had before and would not fit the entries just copied.
  DropRowsAndCode(*target);
  return target;
} TAVIRON_GUARD(err, nullptr)

void evec_SymbologyFeatureFreeContents(Evec_SymbologyFeature *feature, Eerr_ErrorReport **err) try {
  // For features inside a symbology, whose memory is not theirs to free. The pointers are cleared,
  // while `displayed`, `attributeNumber` and `precision` keep their values.
  lower::Clear(err);
  if (!feature) return;
  evec_SymbologyStyleInfoFreeContents(&feature->defaultStyle, nullptr);
  evec_SymbologyStyleInfoListDelete(std::exchange(feature->styleInfoList, nullptr), nullptr);
  DropRowsAndCode(*feature);
} TAVIRON_GUARD_VOID(err)

void evec_SymbologyFeatureDelete(Evec_SymbologyFeature *feature, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!feature) return;
  // This is for features from evec_SymbologyFeatureCreate, which are heap blocks of their own;
  // those inside a symbology go through evec_SymbologyFeatureFreeContents.
  evec_SymbologyFeatureFreeContents(feature, nullptr);
  emsc_HeapFree(feature);
} TAVIRON_GUARD_VOID(err)

void evec_SymbologyFeatureStyleDataDelete(Evec_SymbologyFeature *feature, Eerr_ErrorReport **err) try {
  static const char *const reporter = "evec_SymbologyFeatureStyleDataDelete";
  lower::Clear(err);
  if (!feature) return lower::Report(err, reporter, 1, "Invalid input symbFeat");
  lower::CalleeReport inner;
  // The default entry is not part of `styleInfoList`, so it needs a call of its own before the
  // list is walked.
  evec_SymbologyStyleInfoStyleDataDelete(&feature->defaultStyle, &inner);
  if (inner) return lower::ReportCallee(err, inner, reporter, 2, "evec_SymbologyStyleInfoStyleDataDelete");
  evec_SymbologyStyleInfoListStyleDataDelete(feature->styleInfoList, &inner);
  if (inner) lower::ReportCallee(err, inner, reporter, 3, "evec_SymbologyStyleInfoListStyleDataDelete");
} TAVIRON_GUARD_VOID(err)

int32_t evec_SymbologyFeatureAddStyleInfo(Evec_SymbologyFeature *feature, Evec_SymbologyStyleInfo *styleInfo,
                                          Eerr_ErrorReport **err) try {
  // Puts the entry at the end of the list, which is made on first use, and returns its index. The
  // failures return 0, which is also the index of a first entry, so the caller has to look at
  // `err`. On success the entry belongs to the feature; on failure it stays with the caller.
  static const char *const reporter = "evec_SymbologyFeatureAddStyleInfo";
  lower::Clear(err);
  if (!feature) return lower::Report(err, reporter, 1, "Invalid input symbFeat"), 0;
  if (!styleInfo) return lower::Report(err, reporter, 2, "Invalid input styleInfo"), 0;
  lower::CalleeReport inner;
  bool made = false;
  if (!feature->styleInfoList) {
    if (!(feature->styleInfoList = edlm_InitList(sizeof(Info *), 1, &inner))) {
      lower::ReportCallee(err, inner, reporter, 3, "edlm_NewList");
      return 0;
    }
    made = true;
  }
  // The address of the pointer is passed because the list stores the pointer. The entry itself is
  // not copied.
  const int32_t index = edlm_Add(feature->styleInfoList, &styleInfo, &inner);
  if (index < 0) {
    lower::ReportCallee(err, inner, reporter, 4, "edlm_Add");
    // Just a list made by this call is removed, so the feature is back to having none. The list is
    // freed without contents, since the entry is still the caller's.
    if (made) edlm_FreeList(std::exchange(feature->styleInfoList, nullptr));
    return 0;
  }
  // The rows were resolved by a code of the list before the entry.
  DropRowsAndCode(*feature);
  return index;
} TAVIRON_GUARD(err, 0)

int32_t evec_SymbologyFeatureCountStyleInfos(Evec_SymbologyFeature *feature, Eerr_ErrorReport **err) try {
  static const char *const reporter = "evec_SymbologyFeatureCountStyleInfos";
  lower::Clear(err);
  if (!feature) return lower::Report(err, reporter, 1, "Invalid input symbFeat"), 0;
  // A feature without a list is reported and not counted as empty. Callers that allow for such
  // features must test `styleInfoList` first.
  if (!feature->styleInfoList) return lower::Report(err, reporter, 2, "Invalid styleInfoList in input symbFeat"), 0;
  lower::CalleeReport inner;
  const int32_t count = edlm_CountList(feature->styleInfoList, &inner);
  if (count < 0) return lower::ReportCallee(err, inner, reporter, 3, "edlm_CountList"), 0;
  return count;
} TAVIRON_GUARD(err, 0)

Evec_SymbologyStyleInfo *evec_SymbologyFeatureGetStyleInfo(Evec_SymbologyFeature *feature, int32_t position,
                                                           Eerr_ErrorReport **err) try {
  // Returns the entry itself and not a copy. It still belongs to the feature and must not be
  // deleted by the caller, and it is gone once the list is freed.
  static const char *const reporter = "evec_SymbologyFeatureGetStyleInfo";
  lower::Clear(err);
  int32_t count = 0;
  // CheckPosition uses codes 1 and 2, which is why the read below reports 3.
  if (!CheckPosition(feature, position, reporter, 1, count, err)) return nullptr;
  lower::CalleeReport inner;
  Info *entry = nullptr;
  if (!edlm_Element(feature->styleInfoList, position, &entry, &inner)) {
    lower::ReportCallee(err, inner, reporter, 3, "edlm_Element");
    return nullptr;
  }
  return entry;
} TAVIRON_GUARD(err, nullptr)

void evec_SymbologyFeatureReplaceStyleInfo(Evec_SymbologyFeature *feature, Evec_SymbologyStyleInfo *styleInfo,
                                           int32_t position, Eerr_ErrorReport **err) try {
  static const char *const reporter = "evec_SymbologyFeatureReplaceStyleInfo";
  lower::Clear(err);
  // Tested first, with code 1, so CheckPosition starts at 2 here and the replace reports 4.
  if (!styleInfo) return lower::Report(err, reporter, 1, "Invalid input styleInfo");
  int32_t count = 0;
  if (!CheckPosition(feature, position, reporter, 2, count, err)) return;
  lower::CalleeReport inner;
  // The slot gets the new pointer, and the entry that was in it is not deleted here. A caller that
  // has to free it fetches it with evec_SymbologyFeatureGetStyleInfo beforehand.
  if (!edlm_Replace(feature->styleInfoList, position, &styleInfo, &inner))
    return lower::ReportCallee(err, inner, reporter, 4, "edlm_Replace");
  // Rows found for the former entry no longer fit. They go after the replace has worked, so a
  // failure leaves them valid for the unchanged list.
  DropRowsAndCode(*feature);
} TAVIRON_GUARD_VOID(err)

void evec_SymbologyFeatureDeleteStyleInfo(Evec_SymbologyFeature *feature, int32_t position,
                                          Eerr_ErrorReport **err) try {
  static const char *const reporter = "evec_SymbologyFeatureDeleteStyleInfo";
  lower::Clear(err);
  int32_t count = 0;
  if (!CheckPosition(feature, position, reporter, 1, count, err)) return;
  lower::CalleeReport inner;
  // With entries 0, 1 and 2, deleting position 1 moves the last entry from 2 to 1. As in the
  // replace, the entry itself is not deleted here.
  if (!edlm_Delete(feature->styleInfoList, position, &inner))
    return lower::ReportCallee(err, inner, reporter, 3, "edlm_Delete");
  // The later entries move down: the rows naming them were resolved against the list before.
  DropRowsAndCode(*feature);
} TAVIRON_GUARD_VOID(err)

int32_t evec_SymbologyFeatureCheckStylesForSmartData(Evec_SymbologyFeature *feature,
                                                     Eant_SymbolLibrary *symbolLibrary, Eerr_ErrorReport **err) try {
  static const char *const reporter = "evec_SymbologyFeatureCheckStylesForSmartData";
  lower::Clear(err);
  if (!feature) return lower::Report(err, reporter, 1, "Invalid input Evec_SymbologyFeature"), 0;
  lower::CalleeReport inner;
  // The value returned at the end is this one, for the default entry alone. What is found for the
  // list is kept in the `noSmartData` flag of each entry.
  const int32_t result = evec_SymbologyStyleInfoCheckStylesForSmartData(&feature->defaultStyle, symbolLibrary, &inner);
  if (inner) return lower::ReportCallee(err, inner, reporter, 2, "evec_SymbologyStyleInfoCheckStylesForSmartData"), 0;
  evec_SymbologyStyleInfoListCheckStylesForSmartData(feature->styleInfoList, symbolLibrary, &inner);
  if (inner) return lower::ReportCallee(err, inner, reporter, 3, "evec_SymbologyStyleInfoListCheckStylesForSmartData"), 0;
  return result;
} TAVIRON_GUARD(err, 0)

// ---- Symbologies ----

Evec_Symbology *evec_SymbologyCreateStructure(Eerr_ErrorReport **err) try {
  // Makes a symbology with its features but without libraries, colours or styles, as
  // evec_SymbologyCopy needs for a new target. evec_SymbologyCreate is the one that also fills in
  // defaults.
  static const char *const reporter = "evec_SymbologyCreateStructure";
  lower::Clear(err);
  Made made{lower::HeapNew<Evec_Symbology>()};
  if (!made.symbology) {
    lower::Report(err, reporter, 1, "Error allocating Evec_Symbology");
    return nullptr;
  }
  Evec_Symbology &symbology = *made.symbology;
  // There is no style library yet that a colour number could refer to, so this is -1, as are the
  // style numbers below.
  symbology.selectColor = -1;
  symbology.options = EVEC_SYMBOLOGY_UPRIGHT_SYMBOLS;
  lower::CalleeReport inner;
  // Each class has its own code in the order of kSymbologyClasses: a failure of the first is 2, of
  // the second 3.
  int32_t code = 2;
  for (const SymbologyClass &cls : kSymbologyClasses) {
    Feature &feature = symbology.*cls.feature;
    ResetFeature(feature);
    const int32_t count = StructureParamCount(cls.params);
    // The default entry is filled in place, inside the feature. A failure returns from the loop,
    // and `made` then frees the symbology with the classes done so far.
    evec_SymbologyStyleInfoSetValues(&feature.defaultStyle, -1, nullptr, nullptr, count, &inner);
    if (inner) {
      ReportDefaultEntry(err, inner, reporter, code, cls);
      return nullptr;
    }
    // Null for classes without parameters, so it is used just inside the two branches that have
    // asked for a block.
    double *p = feature.defaultStyle.params;
    if (cls.params == ParamKind::Symbol) {
      p[EVEC_PARAM_SIZE] = 0.0;
      p[EVEC_PARAM_OVERRIDE_COLOR] = kNoOverrideColor;
      p[EVEC_PARAM_COORDSYS] = kDefaultCoordSys;
      feature.defaultStyle.noSmartData = 1;
    } else if (cls.params == ParamKind::Text) {
      p[EVEC_PARAM_SIZE] = 0.0;
      p[EVEC_PARAM_ALIGNMENT] = 6.0;
    }
    ++code;
  }
  // Also sets the hooks, so it has to run before the symbology is handed out.
  ClearSidecarFields(symbology);
  return made.Release();
} TAVIRON_GUARD(err, nullptr)

Evec_Symbology *evec_SymbologyCreate(Eerr_ErrorReport **err) try {
  // Builds a symbology ready for use: two libraries, a selection colour and a default style for
  // each class. The numbers stored in the entries refer to these libraries, so the libraries come
  // first.
  static const char *const reporter = "evec_SymbologyCreate";
  static const char *const kMisc = "misc.sml";
  lower::Clear(err);
  Made made{lower::HeapNew<Evec_Symbology>()};
  if (!made.symbology) {
    lower::Report(err, reporter, 1, "Error allocating Evec_Symbology");
    return nullptr;
  }
  Evec_Symbology &s = *made.symbology;
  lower::CalleeReport inner;
  if (!(s.styleLibrary = eant_StyleLibraryCreate(&inner)))
    return lower::ReportCallee(err, inner, reporter, 2, "eant_StyleLibraryCreate"), nullptr;
  if (!(s.symbolLibrary = eant_SymbolLibraryCreate(&inner)))
    return lower::ReportCallee(err, inner, reporter, 3, "eant_SymbolLibraryCreate"), nullptr;
  // The symbol library has a style library of its own, separate from the one the symbology's
  // entries use. evec_SymbologyReplaceSymbolDataBetweenLibs moves the styles of symbol elements
  // between libraries of this kind.
  if (!(s.symbolLibrary->styleLibrary = eant_StyleLibraryCreate(&inner)))
    return lower::ReportCallee(err, inner, reporter, 4, "eant_StyleLibraryCreate"), nullptr;
  // This is the first addition to the style library, so moving it behind the loop would change the
  // numbers of the styles made there.
  s.selectColor = evec_SymbologyCreateColor(s.styleLibrary, 255, 255, 0, 1.0, &inner);
  if (inner) return lower::ReportCallee(err, inner, reporter, 5, "evec_SymbologyCreateColor"), nullptr;
  s.options = EVEC_SYMBOLOGY_UPRIGHT_SYMBOLS;

  // The library additions happen in this order, which fixes the numbers the entries get. A
  // failing builder is not reported: its -1 becomes the entry's style.
  Eant_StyleLibrary *styles = s.styleLibrary;
  Eant_SymbolLibrary *symbols = s.symbolLibrary;
  auto symbol = [&](const char *name) {
    // A report of its own, thrown away on return. Written into `inner` instead, it would make the
    // check after evec_SymbologyStyleInfoSetValues fail the whole creation.
    lower::CalleeReport dropped;
    return evec_SymbologyMakeSymbolDataFromName(name, symbols, kMisc, &dropped);
  };
  auto style = [&](int32_t (*builder)(Eant_StyleLibrary *, Eerr_ErrorReport **)) {
    lower::CalleeReport dropped;
    return builder(styles, &dropped);
  };
  auto black = [&] {
    lower::CalleeReport dropped;
    return static_cast<double>(evec_SymbologyCreateDefaultColor(styles, &dropped));
  };
  int32_t code = 6;
  for (const SymbologyClass &cls : kSymbologyClasses) {
    Feature &feature = s.*cls.feature;
    ResetFeature(feature);
    // The distance from the start of the table gives the row of kCreateDefaults, the third class
    // giving 2. This needs `cls` to be a reference into the table; a copy would have an unrelated
    // address.
    const ClassDefault &defaults = kCreateDefaults[&cls - kSymbologyClasses];
    // One of the two runs and adds to its library: the symbol library for a named symbol, the
    // style library for a builder.
    const int32_t number = defaults.symbol ? symbol(defaults.symbol) : style(defaults.builder);
    const char *units = nullptr;
    int32_t count = 0;
    if (cls.params != ParamKind::None) {
      units = "points";
      // The same counts as in StructureParamCount, and they must stay so, because the slots
      // written below are the same.
      count = cls.params == ParamKind::Symbol ? 3 : 2;
    }
    // Sets up the block that is written to next; before this call `params` has no room for the
    // values.
    evec_SymbologyStyleInfoSetValues(&feature.defaultStyle, number, nullptr, units, count, &inner);
    if (inner) {
      ReportDefaultEntry(err, inner, reporter, code, cls);
      return nullptr;
    }
    double *p = feature.defaultStyle.params;
    if (cls.params == ParamKind::Symbol) {
      p[EVEC_PARAM_SIZE] = defaults.size;
      // Parameters are doubles, so the colour number is stored as one. The colour is made here,
      // after the class's symbol, and that place is part of the fixed order of additions.
      p[EVEC_PARAM_OVERRIDE_COLOR] = black();
      p[EVEC_PARAM_COORDSYS] = kDefaultCoordSys;
      feature.defaultStyle.noSmartData = 1;
    } else if (cls.params == ParamKind::Text) {
      p[EVEC_PARAM_SIZE] = defaults.size;
      p[EVEC_PARAM_ALIGNMENT] = 6.0;
      // ResetFeature has set this to 0 at the top of the loop, so the value must be given after
      // it.
      feature.attributeNumber = 4;
    }
    ++code;
  }
  ClearSidecarFields(s);
  return made.Release();
} TAVIRON_GUARD(err, nullptr)

Evec_Symbology *evec_SymbologyCopy(const Evec_Symbology *source, Evec_Symbology *target, Eerr_ErrorReport **err) try {
  // Copies `source` over `target`, or into a new symbology when that is null. Features, libraries
  // and subsets are copied, while the target's file association and its symbol and text functions
  // stay its own.
  static const char *const reporter = "evec_SymbologyCopy";
  lower::Clear(err);
  if (!source) {
    lower::Report(err, reporter, 1, "Invalid input Evec_Symbology");
    return target;
  }
  // A symbology copied onto itself keeps everything, its file too.
  if (source == target) return target;
  lower::CalleeReport inner;
  // Holds a symbology made here, so a failure frees it. For a given target it stays empty and
  // nothing is freed.
  Made made{nullptr};
  if (!target) {
    if (!(made.symbology = target = evec_SymbologyCreateStructure(&inner))) {
      lower::ReportCallee(err, inner, reporter, 2, "evec_SymbologyCreateStructure");
      return nullptr;
    }
  }
  // With a new symbology the result is null and `made` deletes it on the way out. A given target
  // is returned with what has been copied so far.
  auto fail = [&]() -> Evec_Symbology * { return made.symbology ? nullptr : target; };
  target->attrBasedSymb = source->attrBasedSymb;
  target->selectColor = source->selectColor;
  target->options = source->options;
  // The eleven classes take codes 3 to 13, so the library copies go on with 14 and 15. Another
  // class would run into those.
  int32_t code = 3;
  for (const SymbologyClass &cls : kSymbologyClasses) {
    evec_SymbologyFeatureCopy(&(source->*cls.feature), &(target->*cls.feature), &inner);
    if (inner) {
      if (code <= 4)
        lower::ReportChained(err, inner, reporter, code, "Error returned from evec_SymbologyFeatureCopy for %s", cls.singular);
      else
        lower::ReportChained(err, inner, reporter, code, "Error returnedfrom evec_SymbologyFeatureCopy for %s", cls.singular);
      return fail();
    }
    ++code;
  }
  // As with the style lists, the target's library is handed in and the result stored before the
  // check, so the target holds whatever the call returned.
  target->styleLibrary = eant_StyleLibraryCopy(source->styleLibrary, target->styleLibrary, &inner);
  if (inner) return lower::ReportCallee(err, inner, reporter, 14, "eant_StyleLibraryCopy"), fail();
  target->symbolLibrary = eant_SymbolLibraryCopy(source->symbolLibrary, target->symbolLibrary, &inner);
  if (inner) return lower::ReportCallee(err, inner, reporter, 15, "eant_SymbolLibraryCopy"), fail();
  // The target keeps its own file association (a symbology made here has none): an open layer's
  // symbology stays tied to its file and node, which it is written to when it closes.
  FreeAnnotationInfo(*target);
  target->modified = source->modified;
  target->subsetListsPresent = source->subsetListsPresent;
  // The subsets are copied when the source says it has them. Otherwise the target's own selections
  // are left as they are, and just the flag says that they do not count.
  if (source->subsetListsPresent) {
    for (auto member : {&Evec_Symbology::arcSubset, &Evec_Symbology::polygonSubset, &Evec_Symbology::pointSubset,
                        &Evec_Symbology::ticSubset}) {
      // The selection code signals failure by a nonzero result and not through a report, so there
      // is no inner one to chain. The four subsets share code 16.
      if (esel_SelectionCopy(source->*member, &(target->*member)) != 0) {
        lower::Report(err, reporter, 16, "Error returned from esel_SelectionCopy");
        return fail();
      }
    }
  }
  // Everything has worked: without this, the destructor of `made` would delete the symbology that
  // is returned next.
  made.Release();
  return target;
} TAVIRON_GUARD(err, nullptr)

void evec_SymbologyFreeContents(Evec_Symbology *symbology, Eerr_ErrorReport **err) try {
  // Frees all the symbology owns and ends by resetting the structure, hooks and file association
  // included, so a second call finds no stale pointers. The structure's own memory stays.
  lower::Clear(err);
  if (!symbology) return;
  for (const SymbologyClass &cls : kSymbologyClasses) evec_SymbologyFeatureFreeContents(&(symbology->*cls.feature), nullptr);
  // Comes before the libraries are freed, because the annotation info points to them.
  FreeAnnotationInfo(*symbology);
  eant_StyleLibraryFree(&symbology->styleLibrary);
  eant_SymbolLibraryFree(&symbology->symbolLibrary);
  emsc_HeapFree(symbology->fileName);
  emsc_HeapFree(symbology->nodeName);
  for (Esel_Selection *selection :
       {symbology->arcSubset, symbology->polygonSubset, symbology->pointSubset, symbology->ticSubset})
    esel_SelectionDestroy(selection);
  *symbology = Evec_Symbology{};
} TAVIRON_GUARD_VOID(err)

void evec_SymbologyDelete(Evec_Symbology *symbology, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!symbology) return;
  // The reset at the end of this call writes to the structure, so it must come before the
  // structure is freed.
  evec_SymbologyFreeContents(symbology, nullptr);
  emsc_HeapFree(symbology);
} TAVIRON_GUARD_VOID(err)

void evec_SymbologyStyleDataDelete(Evec_Symbology *symbology, Eerr_ErrorReport **err) try {
  static const char *const reporter = "evec_SymbologyStyleDataDelete";
  lower::Clear(err);
  if (!symbology) return lower::Report(err, reporter, 1, "Invalid input symb");
  // The symbol element the annotation info borrows is one of the cached lists freed here.
  if (symbology->annotationInfo) symbology->annotationInfo->elements = nullptr;
  lower::CalleeReport inner;
  // Codes run from 2 for the first class to 12 for the eleventh. The walk ends at the first
  // failure, and the classes after it keep their cached styles.
  int32_t code = 2;
  for (const SymbologyClass &cls : kSymbologyClasses) {
    evec_SymbologyFeatureStyleDataDelete(&(symbology->*cls.feature), &inner);
    if (inner)
      return lower::ReportChained(err, inner, reporter, code,
                                  "Error returned from evec_SymbologyFeatureStyleDataDelete for %s", cls.plural);
    ++code;
  }
} TAVIRON_GUARD_VOID(err)

int32_t evec_SymbologyCheckStylesForSmartData(Evec_Symbology *symbology, Eerr_ErrorReport **err) try {
  static const char *const reporter = "evec_SymbologyCheckStylesForSmartData";
  lower::Clear(err);
  if (!symbology) return lower::Report(err, reporter, 1, "Invalid input Evec_Symbology"), 0;
  lower::CalleeReport inner;
  int32_t code = 2;
  for (const SymbologyClass &cls : kSymbologyClasses) {
    // Just the classes with symbol parameters have style numbers that mean symbols. The skip comes
    // before the code is raised, so the codes count symbol classes without gaps.
    if (cls.params != ParamKind::Symbol) continue;
    // The result is not used: the answer is left in the `noSmartData` flags of the entries. The
    // function returns 0 on success too, so success shows in `err`.
    evec_SymbologyFeatureCheckStylesForSmartData(&(symbology->*cls.feature), symbology->symbolLibrary, &inner);
    if (inner) {
      lower::ReportChained(err, inner, reporter, code, "Error returned%sfrom evec_SymbologyFeatureCheckStylesForSmartData for %s",
                           code == 2 ? " " : "", cls.singular);
      return 0;
    }
    ++code;
  }
  return 0;
} TAVIRON_GUARD(err, 0)

Evec_Symbology *evec_SymbologySetSymbolFunctions(Evec_Symbology *symbology, Evec_SymbolGetDataFunction getData,
                                                 Evec_SymbolRenderFunction render, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!symbology) return lower::Report(err, "evec_SymbologySetSymbolFunctions", 1, "Invalid input symbology"), nullptr;
  // Both functions are stored as given, null included, and replace the former pair.
  // evec_SymbologyCopy does not carry them over, so they have to be set again on a copy.
  symbology->symbolGetDataFunc = getData;
  symbology->symbolRenderFunc = render;
  return symbology;
} TAVIRON_GUARD(err, nullptr)

Evec_Symbology *evec_SymbologySetTextFunctions(Evec_Symbology *symbology, Evec_TextGetDataFunction getData,
                                               Evec_TextRenderFunction render, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!symbology) return lower::Report(err, "evec_SymbologySetTextFunctions", 1, "Invalid input symbology"), nullptr;
  // The text counterpart of the pair above, with the same rules; setting one pair leaves the other
  // alone.
  symbology->textGetDataFunc = getData;
  symbology->textRenderFunc = render;
  return symbology;
} TAVIRON_GUARD(err, nullptr)

} // extern "C"
