// Attribute-based feature styles: a class's style entries compiled into one conditional selection
// code over the layer's attribute columns, the entry each attribute row resolves to (one byte per
// row, k + 1 for entry k, 0 unresolved), and the visibility of a feature by its entry.
#include <algorithm>
#include <cstring>
#include <utility>

#include "emsc.h"
#include "estr.h"
#include "evec_layer_internal.h"
#include "evec_symbology_internal.h"

namespace lower = taviron::lower;
using namespace taviron::vec;

namespace {

using Feature = Evec_SymbologyFeature;
using Info = Evec_SymbologyStyleInfo;

// Rows are held in blocks of this many bytes.
constexpr int32_t kRowBlock = 100;
// A row byte names entries 0 .. kMaxEntries - 1 (byte 0 is "unresolved").
constexpr int32_t kMaxEntries = 255;
// The visibility switch of an entry: its fourth parameter, exactly 0.0 hides.
constexpr int32_t kVisibilityParam = 3;

// The most rows the rows can hold: whole blocks within 32 bits.
constexpr int32_t kMostRows = INT32_MAX / kRowBlock * kRowBlock;

// The sum is taken in 64 bits so that rows near INT32_MAX cannot overflow before the division. 0
// stays 0, 1 gives 100, 100 gives 100 and 101 gives 200; anything past the last whole block is cut
// to 2147483600.
int32_t RoundUpToBlock(int32_t rows) {
  const int64_t blocks = (static_cast<int64_t>(rows) + kRowBlock - 1) / kRowBlock;
  return static_cast<int32_t>(std::min<int64_t>(blocks * kRowBlock, kMostRows));
}

// The value functions of the expression objects read through the layer record.
int32_t StringOfRow(void *data, int32_t row, int32_t column, char *buffer, int32_t size) {
  // data is the layer that evec_SymbologyMakeObjectListFromAttributes stores in each object, hence
  // the cast back to MVS.
  return evec_GetAttributeStringFromRow(static_cast<MVS *>(data), row, column, buffer, size);
}
int32_t NumberOfRow(void *data, int32_t row, int32_t column, double *number) {
  return evec_GetAttributeNumberFromRow(static_cast<MVS *>(data), row, column, number);
}

void FreeObjects(Edlm_List *objects) { edlm_FreeListAndContents(objects, emsc_FreePtrFunc); }

// Drops the compiled code and the objects it was compiled against.
void DropCode(Feature &feature) {
  // Each field is set to null before its old value is freed, so the feature never keeps a pointer
  // to freed memory and a second call finds nothing left to free.
  FreeObjects(std::exchange(feature.featureStyleObjects, nullptr));
  esel_CodeDelete(std::exchange(feature.featureStyleCode, nullptr));
}

// Resizes the rows to count bytes (a multiple of the block), the added bytes zero.
bool ResizeRows(Feature &feature, int32_t count) {
  // The result goes into a local first: when the allocation fails, the feature keeps its former
  // pointer and count.
  auto *rows = static_cast<uint8_t *>(emsc_HeapRealloc(feature.featureStyleRows, static_cast<size_t>(count)));
  if (!rows) return false;
  // Only the added tail is cleared, so rows already resolved survive growth. Going from 100 to 200
  // bytes clears bytes 100 to 199, which marks those rows unresolved. A negative old count is
  // treated as 0.
  if (count > feature.featureStyleRowCount)
    std::memset(rows + std::max(feature.featureStyleRowCount, 0), 0,
                static_cast<size_t>(count - std::max(feature.featureStyleRowCount, 0)));
  feature.featureStyleRows = rows;
  feature.featureStyleRowCount = count;
  return true;
}

// The class that draws the layer's current feature type, or null for a type no class draws.
Feature *ClassOfCurrentType(MVS *layer) {
  Evec_Symbology *symbology = layer ? layer->symbology : nullptr;
  if (!symbology) return nullptr;
  // The choice depends on elementClass, which is mutable state of the layer:
  // evec_SymbologyInitAttributes changes it, for one. Points are drawn by the label class.
  switch (layer->elementClass) {
  case EVEC_CLASS_ARC: return &symbology->arc;
  case EVEC_CLASS_POINT: return &symbology->label;
  case EVEC_CLASS_TIC: return &symbology->tic;
  case EVEC_CLASS_POLYGON: return &symbology->polygon;
  default: return nullptr;
  }
}

} // namespace

extern "C" {

// Tells whether the row must be evaluated before its byte can be used. A row outside the array, or
// no array at all, answers 1, so a 0 for a non-null feature also means that the byte can be read.
int32_t evec_SymbologyFeatureNeedsSetStyle(MVS *layer, Evec_SymbologyFeature *feature, int32_t row) try {
  if (!feature) return 0;
  if (row < 0 || row >= feature->featureStyleRowCount || !feature->featureStyleRows) return 1;
  if (feature->featureStyleRows[row] == 0) return 1;
  // While either edit mode is on, a resolved row is still evaluated again at each lookup, because
  // its attribute values may have changed since the byte was written.
  return layer && (layer->editMode || layer->attEditMode) ? 1 : 0;
} TAVIRON_GUARD_QUIET(1)

Edlm_List *evec_SymbologyMakeObjectListFromAttributes(MVS *layer, Eerr_ErrorReport **err) try {
  static constexpr const char *kReporter = "evec_SymbologyMakeObjectListFromAttributes";
  lower::Clear(err);
  int32_t rows = 0, columns = 0;
  {
    lower::CalleeReport dropped;
    evec_GetAttTableInfo(layer, &rows, &columns, &dropped);
    // Failing to read the table info is not an error here: the layer counts as having no columns
    // and the result is an empty list, not null.
    if (dropped) columns = 0;
  }
  lower::CalleeReport inner;
  Edlm_List *objects = edlm_InitList(sizeof(void *), std::max(columns, 0), &inner);
  if (!objects) {
    lower::ReportCallee(err, inner, kReporter, 1, "edlm_InitList");
    return nullptr;
  }
  for (int32_t c = 0; c < columns; ++c) {
    attrInfo *info = evec_GetColumnInfo(layer, c);
    if (!info) {
      lower::Report(err, kReporter, 2, "Error getting column info for column %d", c);
      FreeObjects(objects);
      return nullptr;
    }
    // Until edlm_Add succeeds the new object belongs to this function alone, so the failure
    // branches below free it separately from the list.
    auto *object = static_cast<Esel_ExpressionObject *>(emsc_HeapMalloc(sizeof(Esel_ExpressionObject)));
    if (!object) {
      lower::Report(err, kReporter, 3, "Error allocating newObject");
      FreeObjects(objects);
      return nullptr;
    }
    // The name is taken by pointer and the layer is only referenced, so both must outlive the
    // object list and the code compiled against it.
    object->name = info->name;
    object->data = layer;
    object->column = c;
    if (info->type == EVEC_COLUMN_TEXT) {
      object->kind = ESEL_OBJECT_STRING;
      object->function.string = StringOfRow;
    } else if (info->type == EVEC_COLUMN_REAL || info->type == EVEC_COLUMN_INTEGER ||
               info->type == EVEC_COLUMN_DATE) {
      // Real, integer and date columns all reach the expressions as double values.
      object->kind = ESEL_OBJECT_NUMBER;
      object->function.number = NumberOfRow;
    } else {
      lower::Report(err, kReporter, 4, "Invalid attribute type");
      emsc_HeapFree(object);
      FreeObjects(objects);
      return nullptr;
    }
    // The list stores pointers, so the address of the pointer is passed. From here on FreeObjects
    // releases the object with the list.
    if (edlm_Add(objects, &object, &inner) < 0) {
      lower::ReportCallee(err, inner, kReporter, 5, "edlm_Add");
      emsc_HeapFree(object);
      FreeObjects(objects);
      return nullptr;
    }
  }
  return objects;
} TAVIRON_GUARD(err, nullptr)

void evec_SymbologyFeatureCodeCreate(MVS *layer, Evec_SymbologyFeature *feature, Eerr_ErrorReport **err) try {
  // Builds one source text from the entries and compiles it. Two entries with the expressions A
  // and B give "conditional { (A) 0, (B) 1, (default) -1 }", so the code answers with an entry's
  // index, or -1 when none applies. Row bytes already resolved are not reset here;
  // evec_SymbologyFeatureClearFeatureStylesAndCode does that.
  static constexpr const char *kReporter = "evec_SymbologyFeatureCodeCreate";
  lower::Clear(err);
  lower::CalleeReport inner;
  const int32_t count = evec_SymbologyFeatureCountStyleInfos(feature, &inner);
  if (inner) {
    lower::ReportCallee(err, inner, kReporter, 1, "evec_SymbologyFeatureCountStyleInfos");
    return;
  }
  // A row byte cannot name an entry past the 255th, and every entry needs its expression: refuse
  // such a list here rather than compile a code whose answers the rows cannot hold.
  if (count > kMaxEntries) {
    lower::Report(err, kReporter, 7, "Too many style infos for attribute-based styles: %d (at most %d)", count,
                  kMaxEntries);
    return;
  }
  Edlm_List *objects = evec_SymbologyMakeObjectListFromAttributes(layer, &inner);
  if (!objects) {
    lower::ReportCallee(err, inner, kReporter, 2, "evec_SymbologyMakeObjectListFromAttributes");
    return;
  }
  lower::Owned<char, emsc_HeapFree> source(estr_Duplicate("conditional {"));
  if (!source) {
    lower::Report(err, kReporter, 4, "Error creating newsource");
    FreeObjects(objects);
    return;
  }
  for (int32_t i = 0; i < count; ++i) {
    Info *info = evec_SymbologyFeatureGetStyleInfo(feature, i, &inner);
    if (!info) {
      lower::ReportCallee(err, inner, kReporter, 3, "evec_SymbologyFeatureGetStyleInfo");
      FreeObjects(objects);
      return;
    }
    if (!info->expression) {
      lower::Report(err, kReporter, 8, "Style info %d has no expression", i);
      FreeObjects(objects);
      return;
    }
    // The new text is formatted from the old one, so the old one may be released only afterwards,
    // by the reset below. The parentheses keep each expression a unit of its own within the
    // conditional.
    char *next = estr_Sprintf(nullptr, "%s (%s) %ld,", &inner, source.get(), info->expression, static_cast<long>(i));
    if (!next) {
      lower::ReportChained(err, inner, kReporter, 4, "Error Creating Expression");
      FreeObjects(objects);
      return;
    }
    source.reset(next);
  }
  char *closed = estr_Sprintf(nullptr, "%s (default) -1 }", &inner, source.get());
  if (!closed) {
    lower::ReportChained(err, inner, kReporter, 5, "Error closing the conditional source");
    FreeObjects(objects);
    return;
  }
  source.reset(closed);
  Esel_Code *code = esel_CodeParse(objects, source.get(), &inner);
  if (!code) {
    lower::ReportCallee(err, inner, kReporter, 6, "esel_CodeParse");
    FreeObjects(objects);
    return;
  }
  // The former code is dropped only now that the new one has compiled, so a failure in any earlier
  // step leaves the feature with what it had.
  DropCode(*feature);
  // A precision below -1 is passed on as -1; other values go through unchanged.
  esel_CodeSetFuzzyPlaces(code, std::max(feature->precision, -1));
  feature->featureStyleCode = code;
  // The feature takes over the objects along with the code, and DropCode later releases both
  // together.
  feature->featureStyleObjects = objects;
} TAVIRON_GUARD_VOID(err)

void evec_SymbologyFeatureSetFeatureStyle(MVS *layer, Evec_SymbologyFeature *feature, int32_t row,
                                          Eerr_ErrorReport **err) try {
  static constexpr const char *kReporter = "evec_SymbologyFeatureSetFeatureStyle";
  lower::Clear(err);
  if (!feature) {
    lower::Report(err, kReporter, 1, "Invalid input symbFeat");
    return;
  }
  // The upper limit keeps row + 1 from overflowing and guarantees that the rounded size covers the
  // row: the last accepted row, 2147483599, needs exactly 2147483600 bytes.
  if (row < 0 || row >= kMostRows) {
    lower::Report(err, kReporter, 7, "Invalid input featRow %ld", static_cast<long>(row));
    return;
  }
  lower::CalleeReport inner;
  if (feature->featureStyleRowCount <= 0 || !feature->featureStyleRows) {
    int32_t rows = 0, columns = 0;
    evec_GetAttTableInfo(layer, &rows, &columns, &inner);
    if (inner) {
      lower::ReportCallee(err, inner, kReporter, 2, "evec_GetAttTableInfo");
      return;
    }
    // A pointer without a count, or a count without a pointer, is reset to empty first, so that
    // ResizeRows clears the whole new array.
    emsc_HeapFree(std::exchange(feature->featureStyleRows, nullptr));
    feature->featureStyleRowCount = 0;
    // The first allocation covers the whole table to avoid growing row by row: with 250 table rows
    // and row 3 it takes 300 bytes. The larger of the two is used because the row may lie past the
    // reported table size.
    if (!ResizeRows(*feature, RoundUpToBlock(std::max(rows, row + 1)))) {
      lower::Report(err, kReporter, 3, "Unable to allocate newspace");
      return;
    }
  } else if (feature->featureStyleRowCount < row + 1 && !ResizeRows(*feature, RoundUpToBlock(row + 1))) {
    lower::Report(err, kReporter, 4, "Unable to allocate newspace");
    return;
  }
  // The code is compiled on first need and then serves all rows until DropCode removes it.
  if (!feature->featureStyleCode) {
    evec_SymbologyFeatureCodeCreate(layer, feature, &inner);
    if (inner || !feature->featureStyleCode) {
      lower::ReportCallee(err, inner, kReporter, 5, "evec_SymbologyFeatureCodeCreate");
      return;
    }
  }
  double value = 0.0;
  int32_t produced = 0;
  esel_CodeEvaluate(feature->featureStyleCode, &value, 0, 0, row, &produced);
  // Only an answer that names an entry of the list is kept: an expression may answer any number.
  int32_t count = 0;
  if (produced && value >= 0.0) count = std::min(evec_SymbologyFeatureCountStyleInfos(feature, nullptr), kMaxEntries);
  // The negated comparisons also turn away NaN, for which every ordered comparison is false. The
  // -1 of the default branch ends here too, so a row that matches no entry is reported as an error
  // and its byte is not written; a byte of 0 stays 0 and is evaluated again at the next lookup.
  if (!produced || !(value >= 0.0) || !(value < count)) {
    lower::Report(err, kReporter, 6, "Error returned from esel_CodeEvaluate");
    return;
  }
  // The fraction is cut off: an answer of 2.7 selects entry 2 and stores 3. The largest accepted
  // index, 254, stores 255 and so still fits the byte.
  feature->featureStyleRows[row] = static_cast<uint8_t>(static_cast<int32_t>(value) + 1);
} TAVIRON_GUARD_VOID(err)

Evec_SymbologyStyleInfo *evec_SymbologyFeatureGetFeatureStyle(MVS *layer, Evec_SymbologyFeature *feature,
                                                              int32_t record, Eerr_ErrorReport **err) try {
  static constexpr const char *kReporter = "evec_SymbologyFeatureGetFeatureStyle";
  lower::Clear(err);
  if (!feature) {
    lower::Report(err, kReporter, 1, "Invalid input symbFeat");
    return nullptr;
  }
  // Without a list of entries there is nothing to select, and the class's default style applies to
  // every record.
  if (!feature->styleInfoList) return &feature->defaultStyle;
  lower::CalleeReport inner;
  const int32_t count = evec_SymbologyFeatureCountStyleInfos(feature, &inner);
  if (inner) {
    lower::ReportCallee(err, inner, kReporter, 2, "evec_SymbologyFeatureCountStyleInfos");
    return &feature->defaultStyle;
  }
  if (count <= 0) return &feature->defaultStyle;
  const int32_t row = evec_GetRowNumberFromRecord(layer, record, &inner);
  // A record without a row gets the default style, and no report is passed to the caller.
  if (inner || row < 0) return &feature->defaultStyle;
  if (evec_SymbologyFeatureNeedsSetStyle(layer, feature, row)) {
    evec_SymbologyFeatureSetFeatureStyle(layer, feature, row, &inner);
    // This covers rows that match no entry as well as real evaluation failures; both fall back to
    // the default style without a report.
    if (inner) return &feature->defaultStyle;
  }
  // The byte cannot be 0 here, since it was either resolved before or has just been written. A
  // byte of 3 asks for entry 2.
  Info *info = evec_SymbologyFeatureGetStyleInfo(feature, feature->featureStyleRows[row] - 1, &inner);
  if (!info) {
    lower::ReportCallee(err, inner, kReporter, 4, "evec_SymbologyFeatureGetStyleInfo");
    return nullptr;
  }
  return info;
} TAVIRON_GUARD(err, nullptr)

int32_t *evec_SymbologyFeatureGetFirstRowWithEachFeatureStyle(MVS *layer, Evec_SymbologyFeature *feature,
                                                              Eerr_ErrorReport **err) try {
  static constexpr const char *kReporter = "evec_SymbologyFeatureGetFirstRowWithEachFeatureStyle";
  lower::Clear(err);
  if (!feature) {
    lower::Report(err, kReporter, 1, "Invalid input symbFeat");
    return nullptr;
  }
  lower::CalleeReport inner;
  int32_t count = 0;
  // The count stays 0 unless the class has a list and the layer's symbology is attribute-based,
  // which leads to the single-slot result below.
  if (feature->styleInfoList && layer && layer->symbology && layer->symbology->attrBasedSymb) {
    count = evec_SymbologyFeatureCountStyleInfos(feature, &inner);
    if (inner) {
      lower::ReportCallee(err, inner, kReporter, 2, "evec_SymbologyFeatureCountStyleInfos");
      return nullptr;
    }
  }
  int32_t rows = 0, columns = 0;
  evec_GetAttTableInfo(layer, &rows, &columns, &inner);
  if (inner) {
    lower::ReportCallee(err, inner, kReporter, 3, "evec_GetAttTableInfo");
    return nullptr;
  }
  count = std::clamp(count, 0, kMaxEntries);
  // One slot more than the entries: slot 0 is for unresolved rows and slot k + 1 for entry k. The
  // array is handed to the caller, who has to free it.
  auto *first = static_cast<int32_t *>(emsc_HeapMalloc(sizeof(int32_t) * static_cast<size_t>(count + 1)));
  if (!first) {
    lower::Report(err, kReporter, 4, "Unable to allocate newspace");
    return nullptr;
  }
  std::fill(first, first + count + 1, -1);
  if (count == 0 || rows <= 0) {
    // With no entries or no rows nothing is evaluated: slot 0 names row 0 and any other slots stay
    // -1.
    first[0] = 0;
    return first;
  }
  for (int32_t i = 0; i < rows; ++i) {
    if (evec_SymbologyFeatureNeedsSetStyle(layer, feature, i)) {
      evec_SymbologyFeatureSetFeatureStyle(layer, feature, i, &inner);
      // A row that cannot be resolved does not end the scan; its report is dropped so that the
      // next row starts with an empty one.
      inner.Drop();
    }
    const int32_t slot = i < feature->featureStyleRowCount && feature->featureStyleRows ? feature->featureStyleRows[i] : 0;
    // Only the first row of each slot is kept. With two entries and the row bytes 2, 0, 2, 1 the
    // result is 1, 3, 0. The comparison with count keeps a byte that names an entry beyond the
    // current list from writing past the array.
    if (slot <= count && first[slot] == -1) first[slot] = i;
  }
  return first;
} TAVIRON_GUARD(err, nullptr)

void evec_SymbologyFeatureDeleteFeatureStyleRow(Evec_SymbologyFeature *feature, int32_t row,
                                                Eerr_ErrorReport **err) try {
  static constexpr const char *kReporter = "evec_SymbologyFeatureDeleteFeatureStyleRow";
  lower::Clear(err);
  if (!feature) {
    lower::Report(err, kReporter, 1, "Invalid input symbFeat");
    return;
  }
  if (row < 0 || row >= feature->featureStyleRowCount || !feature->featureStyleRows) {
    lower::Report(err, kReporter, 2, "Invalid input featRow %ld", static_cast<long>(row));
    return;
  }
  uint8_t *rows = feature->featureStyleRows;
  // The later bytes move down one place so that they stay in step with the table rows after a
  // deletion: 1, 2, 3, 0 without row 1 becomes 1, 3, 0, 0. The ranges overlap, hence memmove; for
  // the last row the length is 0.
  std::memmove(rows + row, rows + row + 1, static_cast<size_t>(feature->featureStyleRowCount - row - 1));
  // The array keeps its size, so the vacated last byte is marked unresolved.
  rows[feature->featureStyleRowCount - 1] = 0;
} TAVIRON_GUARD_VOID(err)

void evec_SymbologyFeatureClearFeatureStyle(Evec_SymbologyFeature *feature, int32_t row, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!feature) {
    lower::Report(err, "evec_SymbologyFeatureClearFeatureStyle", 1, "Invalid input symbFeat");
    return;
  }
  // A row outside the array has no stored style to forget, so it is passed over without a report,
  // unlike in evec_SymbologyFeatureDeleteFeatureStyleRow.
  if (row >= 0 && row < feature->featureStyleRowCount && feature->featureStyleRows) feature->featureStyleRows[row] = 0;
} TAVIRON_GUARD_VOID(err)

void evec_SymbologyFeatureClearFeatureStylesAndCode(Evec_SymbologyFeature *feature, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!feature) {
    lower::Report(err, "evec_SymbologyFeatureClearFeatureStylesAndCode", 1, "Invalid input symbFeat");
    return;
  }
  if (feature->featureStyleRows && feature->featureStyleRowCount > 0)
    std::memset(feature->featureStyleRows, 0, static_cast<size_t>(feature->featureStyleRowCount));
  // The row array stays allocated with its size, and only its contents are reset. The next lookup
  // finds byte 0 and no code, so it compiles the entries afresh.
  DropCode(*feature);
} TAVIRON_GUARD_VOID(err)

void evec_SymbologyClearAllFeatureStylesAndCodes(Evec_Symbology *symbology, Eerr_ErrorReport **err) try {
  static constexpr const char *kReporter = "evec_SymbologyClearAllFeatureStylesAndCodes";
  lower::Clear(err);
  if (!symbology) {
    lower::Report(err, kReporter, 1, "Invalid input symb");
    return;
  }
  // Code 1 is taken by the null check, so the classes count from 2 in table order and the code of
  // a report tells which class failed.
  int32_t code = 2;
  for (const SymbologyClass &cls : kSymbologyClasses) {
    lower::CalleeReport inner;
    evec_SymbologyFeatureClearFeatureStylesAndCode(&(symbology->*cls.feature), &inner);
    if (inner) {
      lower::ReportChained(err, inner, kReporter, code,
                           "Error returned from evec_SymbologyFeatureClearFeatureStylesAndCode for %s", cls.plural);
      // The first failure ends the loop, leaving the remaining classes uncleared.
      return;
    }
    ++code;
  }
} TAVIRON_GUARD_VOID(err)

void evec_SymbologyInitAttributes(MVS *layer, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  Evec_Symbology *symbology = layer ? layer->symbology : nullptr;
  if (!symbology) return;
  const auto init = [&](int32_t elementClass) {
    // evec_InitializeAttTable is given only the layer, so the class has to be set on it first. It
    // is not restored: after the function returns, the layer's current class is the last one
    // initialised.
    layer->elementClass = elementClass;
    lower::CalleeReport dropped;
    // A failure is dropped so that the tables of the other classes are still tried.
    evec_InitializeAttTable(layer, &dropped);
  };
  if (symbology->attrBasedSymb) {
    if (symbology->polygon.displayed) init(EVEC_CLASS_POLYGON);
    if (symbology->arc.displayed) init(EVEC_CLASS_ARC);
    if (symbology->label.displayed) init(EVEC_CLASS_POINT);
  }
  // These displays need their tables even when the symbology is not attribute-based, so a class
  // may be initialised a second time here.
  if (symbology->attribute.displayed) init(EVEC_CLASS_POINT);
  if (symbology->noLabel.displayed || symbology->multiLabel.displayed) init(EVEC_CLASS_POLYGON);
} TAVIRON_GUARD_VOID(err)

int32_t evec_FeatureIsVisible(MVS *layer, int32_t record, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // A layer with its own visibility function decides alone; its answer is returned as it is and
  // its report dropped.
  if (const auto slot = SlotOf<&EvecFuncts::FeatureIsVisible>(layer)) {
    lower::CalleeReport dropped;
    return slot(layer, record, &dropped);
  }
  Feature *feature = ClassOfCurrentType(layer);
  if (!feature) return 1;
  lower::CalleeReport dropped;
  const Info *info = evec_SymbologyFeatureGetFeatureStyle(layer, feature, record, &dropped);
  // Any doubt counts as visible: a failed lookup must not make a feature disappear. The report is
  // checked as well because the default style can come back together with one.
  if (!info || dropped) return 1;
  // An entry with fewer than four parameters has no switch and is visible. Only exactly 0.0 hides,
  // so 0.5 or -1.0 still shows the feature.
  return info->params && info->paramCount > kVisibilityParam && info->params[kVisibilityParam] == 0.0 ? 0 : 1;
} TAVIRON_GUARD(err, 1)

} // extern "C"
