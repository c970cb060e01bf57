// What the units of the vector layers share: the reports that name a slot, and the one template
// through which the accessors reach the slots of a layer's format function table.
#ifndef TAVIRON_VECTOR_EVEC_LAYER_INTERNAL_H
#define TAVIRON_VECTOR_EVEC_LAYER_INTERNAL_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <type_traits>

#include "evec_layer.h"
#include "egda_points.h"
#include "guard.h"
#include "internal.h"
#include "ownership.h"

namespace taviron::vec {

namespace lower = taviron::lower;

// How an accessor reaches its slot (see evec_layer.h).
enum class Reach {
  Pass,         // guarded pass-through
  PassCleared,  // guarded pass-through that clears the error slot first
  PassCapitals, // guarded pass-through whose message ends in "MVS"
  Wrapped,      // guarded and wrapped
  Unguarded,    // unguarded and wrapped
  Silent,       // silent
};

struct Forwarding {
  const char *reporter; // the accessor
  const char *slot;     // the slot's name
  Reach reach;
  int32_t code; // of a plug-in's failure
};

// "Invalid <slot> function pointer in mvs" (or "MVS"), code 1.
void ReportMissingSlot(Eerr_ErrorReport **err, const char *reporter, const char *slot,
                       bool capitals = false);
// A plug-in's report passed on beneath "Error returned from <slot>", severity 0.
void ReportPlugin(Eerr_ErrorReport **err, lower::CalleeReport &inner, const char *reporter,
                  int32_t code, const char *slot);

// The slot of a layer's table, null when the layer or its table is missing.
template <auto Member> auto SlotOf(const MVS *layer) {
  using Slot = std::remove_reference_t<decltype(std::declval<EvecFuncts &>().*Member)>;
  return layer && layer->functs ? layer->functs->*Member : Slot{};
}

template <class F> struct SlotResult;
template <class R, class... A> struct SlotResult<R (*)(A...)> {
  using type = R;
};
template <auto Member>
using ResultOf = typename SlotResult<std::remove_reference_t<decltype(std::declval<EvecFuncts &>().*Member)>>::type;

// The value R takes for a number (0 or null, or the default of an accessor).
template <class R> R ValueOf([[maybe_unused]] int64_t number) {
  if constexpr (std::is_void_v<R>)
    return;
  else if constexpr (std::is_pointer_v<R>)
    return nullptr;
  else
    return static_cast<R>(number);
}

// The slots that change a layer's features or attributes: a call that leaves no report marks the
// layer as holding changes that evec_LayerWrite writes (writeState 2).
template <auto Member> inline constexpr bool kChangesData = false;
#define TAVIRON_EVEC_CHANGES(slot) template <> inline constexpr bool kChangesData<&EvecFuncts::slot> = true
TAVIRON_EVEC_CHANGES(WriteArc);
TAVIRON_EVEC_CHANGES(WritePoint);
TAVIRON_EVEC_CHANGES(WritePolygon);
TAVIRON_EVEC_CHANGES(WriteTic);
TAVIRON_EVEC_CHANGES(WritePointM);
TAVIRON_EVEC_CHANGES(WriteArcM);
TAVIRON_EVEC_CHANGES(WritePolygonM);
TAVIRON_EVEC_CHANGES(DeleteFeature);
TAVIRON_EVEC_CHANGES(DeleteFeatureByRecNum);
TAVIRON_EVEC_CHANGES(DeleteAttributeByRecNum);
TAVIRON_EVEC_CHANGES(DeleteSelectedFeatures);
TAVIRON_EVEC_CHANGES(DeleteSelectedAttributes);
TAVIRON_EVEC_CHANGES(PutAttributeByRecNum);
TAVIRON_EVEC_CHANGES(UpdateAttributeRecordByRecNum);
TAVIRON_EVEC_CHANGES(AddColumn);
TAVIRON_EVEC_CHANGES(CreateDefaultColumns);
TAVIRON_EVEC_CHANGES(DeleteColumn);
TAVIRON_EVEC_CHANGES(AddAttributeRecord);
#undef TAVIRON_EVEC_CHANGES

inline constexpr int32_t kWriteStateChanged = 2;

// A number truncated to a 32-bit integer as stored values are: toward zero, held at the ends of the
// range, 0 for what is no finite number.
inline int32_t TruncatedInt32(double value) {
  return std::isfinite(value) ? static_cast<int32_t>(std::clamp(value, -2147483648.0, 2147483647.0)) : 0;
}

template <auto Member> void MarkChanged(MVS *layer) {
  if constexpr (kChangesData<Member>) layer->writeState = kWriteStateChanged;
}

// Calls the slot of an accessor with an error slot.
template <auto Member, class R = ResultOf<Member>, class... A>
R ForwardWithSlot(const Forwarding &how, int64_t fallback, Eerr_ErrorReport **err, MVS *layer, A... args) {
  const auto slot = SlotOf<Member>(layer);
  if (how.reach != Reach::Pass && how.reach != Reach::PassCapitals) lower::Clear(err);
  if (!slot) {
    if (how.reach != Reach::Unguarded)
      ReportMissingSlot(err, how.reporter, how.slot, how.reach == Reach::PassCapitals);
    return ValueOf<R>(fallback);
  }
  if (how.reach == Reach::Pass || how.reach == Reach::PassCleared || how.reach == Reach::PassCapitals) {
    // The slot gets the caller's error slot; a call that adds no report has succeeded.
    const Eerr_ErrorReport *before = err ? *err : nullptr;
    if constexpr (std::is_void_v<R>) {
      slot(layer, args..., err);
      if (!err || *err == before) MarkChanged<Member>(layer);
    } else {
      R result = slot(layer, args..., err);
      if (!err || *err == before) MarkChanged<Member>(layer);
      return result;
    }
  } else {
    lower::CalleeReport inner;
    if constexpr (std::is_void_v<R>) {
      slot(layer, args..., &inner);
      if (inner)
        ReportPlugin(err, inner, how.reporter, how.code, how.slot);
      else
        MarkChanged<Member>(layer);
    } else {
      R result = slot(layer, args..., &inner);
      if (inner)
        ReportPlugin(err, inner, how.reporter, how.code, how.slot);
      else
        MarkChanged<Member>(layer);
      return result;
    }
  }
}

// Calls the slot of a silent accessor.
template <auto Member, class R = ResultOf<Member>, class... A>
R ForwardSilent(int64_t fallback, MVS *layer, A... args) {
  const auto slot = SlotOf<Member>(layer);
  if (!slot) {
    return ValueOf<R>(fallback);
  }
  return slot(layer, args...);
}

} // namespace taviron::vec

// The parameters and arguments of an accessor from the types of its arguments after the layer.
#define TAVIRON_EVEC_COUNT_(_1, _2, _3, _4, _5, _6, N, ...) N
#define TAVIRON_EVEC_COUNT(...) TAVIRON_EVEC_COUNT_(__VA_ARGS__ __VA_OPT__(, ) 6, 5, 4, 3, 2, 1, 0)
#define TAVIRON_EVEC_CAT_(a, b) a##b
#define TAVIRON_EVEC_CAT(a, b) TAVIRON_EVEC_CAT_(a, b)
#define TAVIRON_EVEC_P0()
#define TAVIRON_EVEC_P1(T1) , T1 a1
#define TAVIRON_EVEC_P2(T1, T2) , T1 a1, T2 a2
#define TAVIRON_EVEC_P3(T1, T2, T3) , T1 a1, T2 a2, T3 a3
#define TAVIRON_EVEC_P4(T1, T2, T3, T4) , T1 a1, T2 a2, T3 a3, T4 a4
#define TAVIRON_EVEC_P5(T1, T2, T3, T4, T5) , T1 a1, T2 a2, T3 a3, T4 a4, T5 a5
#define TAVIRON_EVEC_A0()
#define TAVIRON_EVEC_A1(T1) , a1
#define TAVIRON_EVEC_A2(T1, T2) , a1, a2
#define TAVIRON_EVEC_A3(T1, T2, T3) , a1, a2, a3
#define TAVIRON_EVEC_A4(T1, T2, T3, T4) , a1, a2, a3, a4
#define TAVIRON_EVEC_A5(T1, T2, T3, T4, T5) , a1, a2, a3, a4, a5
#define TAVIRON_EVEC_PARAMS(...) TAVIRON_EVEC_CAT(TAVIRON_EVEC_P, TAVIRON_EVEC_COUNT(__VA_ARGS__))(__VA_ARGS__)
#define TAVIRON_EVEC_ARGS(...) TAVIRON_EVEC_CAT(TAVIRON_EVEC_A, TAVIRON_EVEC_COUNT(__VA_ARGS__))(__VA_ARGS__)

// One accessor with an error slot: name(layer, arguments of the given types, err) reaching the
// slot the way given (Pass, PassCleared, PassCapitals, Wrapped, Unguarded); fallback is the
// result of an empty slot, code that of a plug-in's failure.
#define TAVIRON_EVEC_ACCESSOR(name, slot, reach, code, fallback, ...)                               \
  extern "C" taviron::vec::ResultOf<&EvecFuncts::slot> name(                                       \
      MVS *layer TAVIRON_EVEC_PARAMS(__VA_ARGS__), Eerr_ErrorReport **err) try {                   \
    static constexpr taviron::vec::Forwarding kHow{#name, #slot, taviron::vec::Reach::reach, code}; \
    return taviron::vec::ForwardWithSlot<&EvecFuncts::slot>(kHow, fallback,                        \
                                                            err, layer TAVIRON_EVEC_ARGS(__VA_ARGS__)); \
  }                                                                                                \
  TAVIRON_GUARD(err, taviron::vec::ValueOf<taviron::vec::ResultOf<&EvecFuncts::slot>>(fallback))

// One silent accessor: name(layer, arguments of the given types).
#define TAVIRON_EVEC_SILENT(name, slot, fallback, ...)                                             \
  extern "C" taviron::vec::ResultOf<&EvecFuncts::slot> name(MVS *layer TAVIRON_EVEC_PARAMS(__VA_ARGS__)) try { \
    return taviron::vec::ForwardSilent<&EvecFuncts::slot>(fallback, layer TAVIRON_EVEC_ARGS(__VA_ARGS__)); \
  }                                                                                                \
  TAVIRON_GUARD_QUIET(taviron::vec::ValueOf<taviron::vec::ResultOf<&EvecFuncts::slot>>(fallback))

namespace taviron::vec {

// The coordinate collector: the x and y values of every vertex of the listed features (kind 1
// label points, 2 arcs, 3 polygons) in list order, as two heap arrays. The number of values, or 0
// with both arrays released and a report.
int32_t CollectCoordinates(MVS *layer, const int32_t *records, int32_t count, int32_t kind,
                           double **xs, double **ys, Eerr_ErrorReport **err);

// A spatial cache of a layer's features through the transform, made with make (one of the
// evec_SpatialCacheCreate functions). A layer whose box reaches past what a cache can hold (a
// feature far out) gets a cache over the part of its box a cache holds: its far features are not
// held, and the searches and drawings read them as they read any feature not held. Null when no
// cache can be made.
Evec_SpatialCache *CacheFor(MVS *layer, _exfr_XForm *xform, Evec_SpatialCache *(*make)(MVS *, _exfr_XForm *));

// The cache node of a reader's search query: the node the running search reads when the layer's
// caches were deleted under it (it stays the search's until the search ends), else the layer's
// node of the transform (evec_CacheRequest). Null when the heap is exhausted.
Evec_CacheRequestNode *SearchNode(MVS *layer, _exfr_XForm *xform);
// Ends the running search: its queries go, and so does the node they read when the layer's list
// no longer holds it.
void EndSearch(MVS *layer);

// Every part of an arc read straight from the plug-in (its ReadArcM slot) into a new block, carried
// by the transform: 1 when the arc is to be drawn, was read and its box meets the clip window (the
// block is then the caller's), else 0 (a failure reported under evec_GetArcForRendering).
int32_t GetArcPartsForRendering(MVS *layer, int32_t record, Esel_Selection *listed, _exfr_XForm *transform,
                                Efga_CoordinateBlock **block, Eerr_ErrorReport **err);

} // namespace taviron::vec

#endif
