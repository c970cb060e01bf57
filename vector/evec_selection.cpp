// Selection of the current element class, per-class counts, coordinates of selected features,
// the layer's identifier lists and the paste buffer.
#include <cstdlib>

#include "emsc.h"
#include "efio.h"
#include "evec_layer_internal.h"
#include "owned_records.h"

namespace vec = taviron::vec;
namespace lower = taviron::lower;

// accessor, slot, result of an empty slot, argument types
TAVIRON_EVEC_SILENT(evec_ElementIsSelectedByRecNum, ElementIsSelected, 0, int32_t)
TAVIRON_EVEC_SILENT(evec_SelectElementByRecNum, SelectElement, 0, int32_t)
TAVIRON_EVEC_SILENT(evec_DeselectElementByRecNum, DeselectElement, 0, int32_t)
TAVIRON_EVEC_SILENT(evec_DeselectAllElements, DeselectAllElements, 0)
TAVIRON_EVEC_SILENT(evec_DeselectAllElementsOfCurrentType, DeselectAllElementsOfCurrentType, 0)
TAVIRON_EVEC_SILENT(evec_GetSelectionCount, GetSelectionCount, 0)
TAVIRON_EVEC_SILENT(evec_AnythingSelected, AnythingSelected, 1)
// accessor, slot, reach, code of a plug-in's failure, result of an empty slot, argument types
TAVIRON_EVEC_ACCESSOR(evec_UpdateSubsetFromSelections, UpdateSubsetFromSelections, PassCapitals, 0, 0)

namespace {

// Sets the element class for its life and puts the previous one back.
class ClassScope {
public:
  ClassScope(MVS *layer, int32_t elementClass) : layer_(layer), previous_(layer->elementClass) {
    layer->elementClass = elementClass;
  }
  ~ClassScope() { layer_->elementClass = previous_; }
  ClassScope(const ClassScope &) = delete;
  ClassScope &operator=(const ClassScope &) = delete;

private:
  MVS *layer_;
  int32_t previous_;
};

// The record of a row, or false when the mapping fails (its report dropped).
bool RecordOfRow(MVS *layer, int32_t row, int32_t &record) {
  lower::CalleeReport inner;
  record = evec_GetRecordNumberFromRow(layer, row, &inner);
  return !inner;
}

int32_t SelectedOfClass(MVS *layer, int32_t elementClass) {
  if (!layer) return 0;
  const ClassScope scope(layer, elementClass);
  return evec_GetSelectionCount(layer);
}

bool IsSelected(MVS *layer, int32_t record) {
  const auto slot = vec::SlotOf<&EvecFuncts::ElementIsSelected>(layer);
  return slot && slot(layer, record) != 0;
}

bool IsDeleted(MVS *layer, int32_t record) {
  lower::CalleeReport inner;
  return evec_FeatureIsDeleted(layer, record, &inner) != 0;
}

// Copies the first n points of the matrix into a new block of one part of 2 x n values; null for
// no points (a read that failed).
Efga_CoordinateBlock *BlockOf(Egda_BaseData *points, int32_t n) {
  if (!points || n < 1 || n > points->columns) return nullptr;
  lower::CalleeReport inner;
  lower::CoordBlockPtr block(
      efga_BaseCoordBlockCreate(2, n, 1, EGDA_TYPE_F64, &inner));
  if (!block || block->count < 1) return nullptr;
  const int32_t columns = points->columns;
  points->columns = n;
  egda_BaseDataCopy(points, block->parts[0], &inner);
  points->columns = columns;
  return inner ? nullptr : block.release();
}

// Reads one point-like feature (a point or a tic) with the slot given, into a block of one point;
// null when there is no slot or the read fails (the matrix then holds no point of the feature).
template <auto Member>
Efga_CoordinateBlock *OnePointBlock(MVS *layer, Egda_BaseData *points, int32_t record) {
  const auto slot = vec::SlotOf<Member>(layer);
  if (!slot) return nullptr;
  int32_t scratch1 = 0, scratch2 = 0;
  lower::CalleeReport inner;
  if (slot(layer, points, record, &scratch1, &scratch2, &inner) < 1 || inner) return nullptr;
  return BlockOf(points, 1);
}

// The vertex count of the arc read into points; 0 when the read fails.
int32_t ReadArcOf(MVS *layer, Egda_BaseData *points, int32_t record) {
  int32_t scratch1 = 0, scratch2 = 0;
  lower::CalleeReport inner;
  const int32_t n = evec_ReadArc(layer, points, 0, record, &scratch1, &scratch2, &inner);
  return inner ? 0 : n;
}

// The steps shared by the readers of selected features: the class set for the call, the feature
// selected and (for all but polygons) not deleted, then read; a feature that cannot be read gives
// 0 and no block.
template <class Read>
int32_t IfSelected(MVS *layer, int32_t elementClass, int32_t record, bool skipDeleted,
                   Efga_CoordinateBlock **block, Read read) {
  if (!layer) return 0;
  const ClassScope scope(layer, elementClass);
  if (!IsSelected(layer, record)) return 0;
  if (skipDeleted && IsDeleted(layer, record)) return 0;
  Efga_CoordinateBlock *made = read();
  if (!made) return 0;
  if (block) *block = made;
  else efga_CoordBlockDelete(made, nullptr);
  return 1;
}

} // namespace

extern "C" int32_t evec_ElementIsSelected(MVS *layer, int32_t row) try {
  int32_t record = 0;
  return RecordOfRow(layer, row, record) ? evec_ElementIsSelectedByRecNum(layer, record) : 0;
} TAVIRON_GUARD_QUIET(0)

extern "C" void evec_SelectElement(MVS *layer, int32_t row) try {
  int32_t record = 0;
  if (RecordOfRow(layer, row, record)) evec_SelectElementByRecNum(layer, record);
} TAVIRON_GUARD_QUIET_VOID

extern "C" void evec_DeselectElement(MVS *layer, int32_t row) try {
  int32_t record = 0;
  if (RecordOfRow(layer, row, record)) evec_DeselectElementByRecNum(layer, record);
} TAVIRON_GUARD_QUIET_VOID

extern "C" int32_t evec_GetNumberSelectedPolygons(MVS *layer) try {
  return SelectedOfClass(layer, EVEC_CLASS_POLYGON);
} TAVIRON_GUARD_QUIET(0)
extern "C" int32_t evec_GetNumberSelectedArcs(MVS *layer) try {
  return SelectedOfClass(layer, EVEC_CLASS_ARC);
} TAVIRON_GUARD_QUIET(0)
extern "C" int32_t evec_GetNumberSelectedPoints(MVS *layer) try {
  return SelectedOfClass(layer, EVEC_CLASS_POINT);
} TAVIRON_GUARD_QUIET(0)
extern "C" int32_t evec_GetNumberSelectedTics(MVS *layer) try {
  return SelectedOfClass(layer, EVEC_CLASS_TIC);
} TAVIRON_GUARD_QUIET(0)

extern "C" int32_t evec_GetPolyCoordsIfSelected(MVS *layer, int32_t record, Egda_BaseData *points,
                                                Efga_CoordinateBlock **block) try {
  return IfSelected(layer, EVEC_CLASS_POLYGON, record, false, block, [&] {
    lower::CalleeReport inner;
    return evec_GetPolyCoords(layer, record, points, &inner);
  });
} TAVIRON_GUARD_QUIET(0)

extern "C" int32_t evec_GetArcCoordsIfSelected(MVS *layer, int32_t record, Egda_BaseData *points,
                                               Efga_CoordinateBlock **block) try {
  return IfSelected(layer, EVEC_CLASS_ARC, record, true, block,
                    [&] { return BlockOf(points, ReadArcOf(layer, points, record)); });
} TAVIRON_GUARD_QUIET(0)

extern "C" int32_t evec_GetPointCoordIfSelected(MVS *layer, int32_t record, Egda_BaseData *points,
                                                Efga_CoordinateBlock **block) try {
  return IfSelected(layer, EVEC_CLASS_POINT, record, true, block,
                    [&] { return OnePointBlock<&EvecFuncts::ReadPoint>(layer, points, record); });
} TAVIRON_GUARD_QUIET(0)

extern "C" int32_t evec_GetTicCoordIfSelected(MVS *layer, int32_t record, Egda_BaseData *points,
                                              Efga_CoordinateBlock **block) try {
  return IfSelected(layer, EVEC_CLASS_TIC, record, true, block,
                    [&] { return OnePointBlock<&EvecFuncts::ReadTic>(layer, points, record); });
} TAVIRON_GUARD_QUIET(0)

namespace {

struct IdList {
  int32_t elementClass;
  int32_t *MVS::*list;
  int32_t MVS::*count;
  const char *name;
};

constexpr IdList kAllLists[] = {{EVEC_CLASS_POLYGON, &MVS::poly_id_list, &MVS::poly_id_count, "poly_id_list"},
                                {EVEC_CLASS_ARC, &MVS::arc_id_list, &MVS::arc_id_count, "arc_id_list"},
                                {EVEC_CLASS_POINT, &MVS::label_id_list, &MVS::label_id_count, "label_id_list"},
                                {EVEC_CLASS_NODE, &MVS::node_id_list, &MVS::node_id_count, "node_id_list"},
                                {EVEC_CLASS_TIC, &MVS::tic_id_list, &MVS::tic_id_count, "tic_id_list"}};

// The identifier list of an element class; null for a class without one.
const IdList *ListOf(int32_t elementClass) {
  for (const IdList &list : kAllLists)
    if (list.elementClass == elementClass) return &list;
  return nullptr;
}

} // namespace

extern "C" int32_t evec_IDListsContainData(MVS *layer) try {
  if (!layer) return 0;
  for (const IdList &list : kAllLists)
    if (layer->*list.list) return 1;
  return 0;
} TAVIRON_GUARD_QUIET(0)

extern "C" void evec_AddItemToIDList(MVS *layer, int32_t record, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!layer) return;
  const IdList *list = ListOf(layer->elementClass);
  if (!list) return;
  int32_t &count = layer->*list->count;
  auto *grown = static_cast<int32_t *>(
      emsc_HeapRealloc(layer->*list->list, sizeof(int32_t) * (static_cast<std::size_t>(count) + 1)));
  if (!grown) {
    lower::Report(err, "evec_AddItemToIDList", 1, "Error reallocating %s", list->name);
    return;
  }
  grown[count] = record;
  layer->*list->list = grown;
  ++count;
} TAVIRON_GUARD_VOID(err)

extern "C" void evec_ClearIDLists(MVS *layer) try {
  if (!layer) return;
  for (const IdList &list : kAllLists) {
    emsc_HeapFree(layer->*list.list);
    layer->*list.list = nullptr;
    layer->*list.count = 0;
  }
} TAVIRON_GUARD_QUIET_VOID

extern "C" void evec_AddPolygonOfPointToIDList(MVS *layer, int32_t row, Eerr_ErrorReport **err) try {
  static constexpr const char *kReporter = "evec_AddPolygonOfPointToIDList";
  lower::Clear(err);
  if (!layer || layer->editMode || layer->elementClass != EVEC_CLASS_POINT) return;
  {
    lower::CalleeReport inner;
    if (!layer->layerName || !efio_FileIsArcCover(layer->layerName, &inner)) return;
  }
  layer->elementClass = EVEC_CLASS_POLYGON;
  lower::CalleeReport inner;
  evec_InitializeAttTable(layer, &inner);
  if (inner) {
    lower::ReportCallee(err, inner, kReporter, 1, "evec_InitializeAttTable");
    layer->elementClass = EVEC_CLASS_POINT;
    return;
  }
  const int32_t record = evec_GetRecordNumberFromRow(layer, row, &inner);
  if (inner) {
    lower::ReportCallee(err, inner, kReporter, 2, "evec_GetRecordNumberFromRow");
    layer->elementClass = EVEC_CLASS_POINT;
    return;
  }
  evec_AddItemToIDList(layer, record, &inner);
  if (inner) {
    lower::ReportCallee(err, inner, kReporter, 3, "evec_AddItemToIDList");
    layer->elementClass = EVEC_CLASS_POINT;
  }
} TAVIRON_GUARD_VOID(err)

extern "C" void evec_SetDisplayOnlySelectedFlag(MVS *layer, int32_t flag) try {
  if (layer) layer->selectedOnly = flag;
} TAVIRON_GUARD_QUIET_VOID

extern "C" int32_t evec_GetDisplayOnlySelectedFlag(MVS *layer) try {
  return layer && layer->selectedOnly ? 1 : 0;
} TAVIRON_GUARD_QUIET(0)

extern "C" Evec_PasteBuffer *evec_PasteBufferCreate(Eerr_ErrorReport **err) try {
  lower::Clear(err);
  auto *buffer = static_cast<Evec_PasteBuffer *>(emsc_HeapMalloc(sizeof(Evec_PasteBuffer)));
  if (!buffer) lower::Report(err, "evec_PasteBufferCreate", 1, "Error allocating Paste Buffer");
  return buffer;
} TAVIRON_GUARD(err, nullptr)

extern "C" void evec_PasteBufferFree(Evec_PasteBuffer **buffer) try {
  if (!buffer || !*buffer) return;
  esel_SelectionDestroy((*buffer)->arcs);
  esel_SelectionDestroy((*buffer)->polygons);
  esel_SelectionDestroy((*buffer)->points);
  esel_SelectionDestroy((*buffer)->tics);
  emsc_HeapFree(*buffer);
  *buffer = nullptr;
} TAVIRON_GUARD_QUIET_VOID

extern "C" Evec_PasteBuffer *evec_PasteBufferCreateFromSelection(MVS *layer, Eerr_ErrorReport **err) try {
  static constexpr const char *kReporter = "evec_PasteBufferCreateFromSelection";
  lower::Clear(err);
  if (!layer) return nullptr;
  lower::CalleeReport inner;
  lower::Owned<Evec_PasteBuffer, evec_PasteBufferFree> buffer(evec_PasteBufferCreate(&inner));
  if (!buffer) {
    lower::ReportCallee(err, inner, kReporter, 2, "evec_PasteBufferCreate");
    return nullptr;
  }
  buffer->layer = layer;
  struct Kind {
    int32_t elementClass;
    int32_t (*total)(MVS *);
    Esel_Selection *Evec_PasteBuffer::*selection;
  };
  static constexpr Kind kKinds[] = {
      {EVEC_CLASS_ARC, evec_GetTotalNumberArcElements, &Evec_PasteBuffer::arcs},
      {EVEC_CLASS_POINT, evec_GetTotalNumberPointElements, &Evec_PasteBuffer::points},
      {EVEC_CLASS_TIC, evec_GetTotalNumberTicElements, &Evec_PasteBuffer::tics},
      {EVEC_CLASS_POLYGON, evec_GetTotalNumberPolyElements, &Evec_PasteBuffer::polygons}};
  for (const Kind &kind : kKinds) {
    layer->elementClass = kind.elementClass;
    if (evec_GetSelectionCount(layer) <= 0) continue;
    const int32_t total = kind.total(layer);
    if (total < 0 || total == INT32_MAX) continue;
    Esel_Selection *selection = esel_SelectionCreate(total + 1);
    if (!selection) {
      lower::Report(err, kReporter, 3, "Error returned from esel_SelectionCreate");
      return nullptr;
    }
    buffer.get()->*kind.selection = selection;
    for (int32_t i = 1; i <= total; ++i) {
      if (IsSelected(layer, i))
        esel_SelectionSet(selection, i);
      else
        esel_SelectionClear(selection, i);
    }
  }
  return buffer.release();
} TAVIRON_GUARD(err, nullptr)

namespace {

// A class whose selection is appended to its identifier list, with the codes of its failures.
struct SelectionClass {
  const IdList &list;
  int32_t (*total)(MVS *);
  int32_t allocateCode;
};

constexpr SelectionClass kSelectionClasses[] = {{kAllLists[0], evec_GetTotalNumberPolyElements, 1},
                                                {kAllLists[1], evec_GetTotalNumberArcElements, 3},
                                                {kAllLists[2], evec_GetTotalNumberPointElements, 5},
                                                {kAllLists[4], evec_GetTotalNumberTicElements, 5}};

// Appends the selected numbers of the current class to its list: at most as many as the
// selection count made room for, and the count grows by what was stored. False on a report.
bool AppendSelection(MVS *layer, const SelectionClass &how, Eerr_ErrorReport **err) {
  const auto countSlot = vec::SlotOf<&EvecFuncts::GetSelectionCount>(layer);
  if (!countSlot) return true;
  const int32_t n = countSlot(layer);
  if (n <= 0) return true;
  int32_t *&list = layer->*how.list.list;
  int32_t &count = layer->*how.list.count;
  const bool existed = list != nullptr;
  if (!existed) count = 0;
  int32_t capacity = count;
  if (!lower::Grow(list, capacity, static_cast<int64_t>(count) + n, sizeof(int32_t), {.exact = true})) {
    lower::Report(err, "evec_UpdateIDListsFromSelection", how.allocateCode + (existed ? 1 : 0),
                  existed ? "Error reallocating %s" : "Error allocating %s", how.list.name);
    return false;
  }
  const int32_t end = count + n;
  const int32_t total = how.total(layer);
  for (int32_t record = 1; record <= total && count < end; ++record)
    if (IsSelected(layer, record)) list[count++] = record;
  return true;
}

// Adds the numbers of a component array to the list of the class (absolute values, zeros left
// out); the array is freed.
void AddComponents(MVS *layer, int32_t elementClass, int32_t *numbers, int32_t count) {
  lower::Owned<int32_t, emsc_HeapFree> held(numbers);
  layer->elementClass = elementClass;
  for (int32_t i = 0; numbers && i < count; ++i) {
    if (numbers[i] == 0) continue;
    lower::CalleeReport ignored;
    const int32_t number = numbers[i] == INT32_MIN ? INT32_MAX : std::abs(numbers[i]);
    evec_AddItemToIDList(layer, number, &ignored);
  }
}

// The components of a polygon: its arcs (signed), then its label points.
struct Components {
  int32_t *(*read)(MVS *, int32_t, int32_t *, Eerr_ErrorReport **);
  int32_t elementClass;
  const char *name;
};
constexpr Components kComponents[] = {{evec_ReadPolygon, EVEC_CLASS_ARC, "evec_ReadPolygon"},
                                      {evec_GetLabelsForPolygonByRecNum, EVEC_CLASS_POINT,
                                       "evec_GetLabelsForPolygonByRecNum"}};

} // namespace

extern "C" void evec_UpdateIDListsFromSelection(MVS *layer, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!layer) return;
  for (const SelectionClass &how : kSelectionClasses) {
    if (how.list.elementClass == EVEC_CLASS_POLYGON && layer->editMode &&
        !evec_ObjectTypeEditable(layer, EVEC_CLASS_POLYGON))
      continue;
    layer->elementClass = how.list.elementClass;
    if (!AppendSelection(layer, how, err)) return;
  }
} TAVIRON_GUARD_VOID(err)

extern "C" void evec_AddPolygonComponentsToIDLists(MVS *layer, Eerr_ErrorReport **err) try {
  static constexpr const char *kReporter = "evec_AddPolygonComponentsToIDLists";
  lower::Clear(err);
  if (!layer || !layer->poly_id_list) return;
  // The list grows while it is walked only when a plug-in adds polygons; walk the numbers it held.
  const int32_t polygons = layer->poly_id_count;
  for (int32_t i = 0; i < polygons && i < layer->poly_id_count; ++i) {
    const int32_t polygon = layer->poly_id_list[i];
    for (const Components &part : kComponents) {
      int32_t count = 0;
      lower::CalleeReport inner;
      int32_t *numbers = part.read(layer, polygon, &count, &inner);
      if (inner) {
        emsc_HeapFree(numbers);
        lower::ReportChained(err, inner, kReporter, 1, "Error from %s", part.name);
        return;
      }
      AddComponents(layer, part.elementClass, numbers, count);
    }
  }
} TAVIRON_GUARD_VOID(err)
