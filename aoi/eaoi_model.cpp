// The AOI record: life cycle, members added one by one, merging and splitting, stacks, map boxes
// and printing. Member kinds are in their own files (eaoi_*member.cpp).
#include <algorithm>
#include <atomic>
#include <string>

#include "eaoi_internal.h"
#include "efio.h"
#include "egda_points.h"
#include "emsc.h"

namespace lower = taviron::lower;
namespace aoi = taviron::aoi;

namespace {

// The process-wide serial counter: each new state of a member list takes the next number (on
// any thread: no two states share one).
std::atomic<int32_t> g_nextSerial{0};

// Run this after a change to the member list has succeeded. fetch_add returns the value before the
// increment, so the first state gets 0. Relaxed order is enough because only the uniqueness of the
// number matters, not how other memory is seen.
void TakeSerial(Eaoi_AreaOfInterest *area) {
  area->serialnum = g_nextSerial.fetch_add(1, std::memory_order_relaxed);
  // The cached pixel box describes the old member list.
  eirf_RectangleDelete(area->boundingBox, nullptr);
  // Without this reset, the next TakeSerial or eaoi_AreaOfInterestDelete would free the same
  // rectangle again.
  area->boundingBox = nullptr;
}

// The lookup goes by aoitype and gives null for a null object. Callers test both the entry and the
// function pointer they need, since a kind may leave a function out.
const aoi::MemberFunctions *KindOf(const Eaoi_AoiObject *object) {
  return object ? aoi::kMemberKinds.Find(object->aoitype) : nullptr;
}

// Two members match when both or neither have map info and their projection parameters agree. If
// neither has parameters they match whatever their map infos hold. If at least one has them,
// eprj_ProjectionsEqual decides.
bool SameProjection(const Eaoi_AoiObject *last, const Eaoi_AoiObject *added) {
  const Eprj_MapInfo *m1 = nullptr, *m2 = nullptr;
  const Eprj_ProParameters *p1 = nullptr, *p2 = nullptr;
  if (auto *kind = KindOf(last); kind && kind->projection) kind->projection(last->info, &m1, &p1);
  if (auto *kind = KindOf(added); kind && kind->projection) kind->projection(added->info, &m2, &p2);
  if ((m1 == nullptr) != (m2 == nullptr)) return false;
  if (!p1 && !p2) return true;
  // Only the return value counts; what the comparison reports here is not passed to the caller.
  lower::CalleeReport inner;
  return eprj_ProjectionsEqual(m2, p2, m1, p1, &inner) != 0;
}

// Appends a copy of the member; the AOI is unchanged on failure.
bool AddCopy(Eaoi_AreaOfInterest *area, const Eaoi_AoiObject *object, Eerr_ErrorReport **err) {
  // Named by hand because __func__ would give AddCopy here, while callers know the public
  // function.
  constexpr const char *kReporter = "eaoi_AddAoiObject";
  // Asks for one slot more than is in use, so 3 members need room for 4 pointers. The result goes
  // to a local first, so a failed call does not overwrite the area's array pointer with null.
  auto **objects = static_cast<Eaoi_AoiObject **>(
      emsc_HeapRealloc(area->objects, (static_cast<size_t>(area->numobjects) + 1) * sizeof(Eaoi_AoiObject *)));
  if (!objects) {
    lower::Report(err, kReporter, 3, "Can't allocate space!");
    return false;
  }
  // Stored before the copy is tried, because the old array may have moved. If the copy then fails,
  // the last slot is merely spare: numobjects does not cover it, and the next call asks for the
  // same size again.
  area->objects = objects;
  lower::CalleeReport inner;
  Eaoi_AoiObject *copy = eaoi_AoiObjectCopy(object, &inner);
  if (!copy) {
    lower::ReportChained(err, inner, kReporter, 4, "Error for eaoi_AoiObjectCopy");
    return false;
  }
  area->objects[area->numobjects++] = copy;
  return true;
}

using AoiPtr = lower::Owned<Eaoi_AreaOfInterest, eaoi_AreaOfInterestDelete>;
using StackPtr = lower::Owned<Eaoi_AoiStack, eaoi_AoiStackDelete>;
using BoxPtr = lower::Owned<Evec_Bbox, evec_BboxDelete>;

} // namespace

namespace taviron::aoi {

// The member keeps the info pointer itself, and eaoi_AoiObjectDelete later hands it to the kind's
// free function. On null nothing has been done with info, so it is still the caller's to release.
Eaoi_AoiObject *NewMember(int32_t kind, void *info) {
  auto *object = static_cast<Eaoi_AoiObject *>(emsc_HeapMalloc(sizeof(Eaoi_AoiObject)));
  if (!object) return nullptr;
  object->aoitype = kind;
  object->info = info;
  return object;
}

// The corners are stored in the order given, without sorting. eaoi_MapBboxOperation treats the
// first as the low corner and the second as the high one, so callers must pass them that way.
Evec_Bbox *NewBox(double x1, double y1, double x2, double y2) {
  Evec_Bbox *box = evec_BboxCreate(nullptr);
  if (!box) return nullptr;
  const lower::PointView corners(*box);
  corners.Set(0, x1, y1);
  corners.Set(1, x2, y2);
  return box;
}

// Needs a view of at least four points. Starting from corner 0, each further corner can only widen
// the extent, so the order and any rotation do not matter: (0,3), (4,0), (7,4), (3,7) give x 0 to
// 7 and y 0 to 7.
Extent CornersExtent(const lower::PointView &corners) {
  Extent e{corners.X(0), corners.Y(0), corners.X(0), corners.Y(0)};
  for (int32_t j = 1; j < 4; ++j) {
    e.x0 = std::min(e.x0, corners.X(j));
    e.x1 = std::max(e.x1, corners.X(j));
    e.y0 = std::min(e.y0, corners.Y(j));
    e.y1 = std::max(e.y1, corners.Y(j));
  }
  return e;
}

} // namespace taviron::aoi

// Sets only the operation and the serial number, so an empty list and an absent box rely on
// emsc_HeapMalloc returning zeroed memory; TakeSerial already reads boundingBox. The operation is
// stored unchecked, and a bad value first shows up in eaoi_MapBboxOperation.
extern "C" Eaoi_AreaOfInterest *eaoi_AreaOfInterestCreate(int32_t operation, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  auto *area = static_cast<Eaoi_AreaOfInterest *>(emsc_HeapMalloc(sizeof(Eaoi_AreaOfInterest)));
  if (!area) {
    lower::Report(err, __func__, 2556, "Can't allocate space");
    return nullptr;
  }
  area->operation = operation;
  TakeSerial(area);
  return area;
} TAVIRON_GUARD(err, nullptr)

extern "C" void eaoi_AreaOfInterestDelete(Eaoi_AreaOfInterest *area, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!area) return;
  // A member that cannot be deleted stops the deletion: the AOI keeps it and those after it.
  for (int32_t i = 0; i < area->numobjects; ++i) {
    lower::CalleeReport inner;
    eaoi_AoiObjectDelete(area->objects[i], &inner);
    if (inner) {
      // Moves the survivors to the front so that a repeated deletion does not touch the freed
      // ones. With 5 members and a failure at i = 2, pointers 2 to 4 move to slots 0 to 2 and
      // numobjects becomes 3.
      std::copy(area->objects + i, area->objects + area->numobjects, area->objects);
      area->numobjects -= i;
      lower::PassOn(err, inner);
      lower::Report(err, __func__, 2684, "Error returned from eaoi_AoiObjectDelete");
      return;
    }
  }
  emsc_HeapFree(area->objects);
  eirf_RectangleDelete(area->boundingBox, nullptr);
  emsc_HeapFree(area);
} TAVIRON_GUARD_VOID(err)

extern "C" Eaoi_AreaOfInterest *eaoi_AreaOfInterestCopy(const Eaoi_AreaOfInterest *source,
                                                        Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!source) {
    lower::Report(err, __func__, 3, "No souce AOI!");
    return nullptr;
  }
  auto *made = static_cast<Eaoi_AreaOfInterest *>(emsc_HeapMalloc(sizeof(Eaoi_AreaOfInterest)));
  if (!made) {
    lower::Report(err, __func__, 2753, "Can't allocate space");
    return nullptr;
  }
  // From here on every early return deletes the partial copy through eaoi_AreaOfInterestDelete.
  AoiPtr copy(made);
  copy->operation = source->operation;
  // The copy holds the same member list, so it shares the serial number instead of taking a new
  // one, and the cached box stays valid for it.
  copy->serialnum = source->serialnum;
  if (source->boundingBox) {
    lower::CalleeReport inner;
    copy->boundingBox = eirf_RectangleCopy(source->boundingBox, nullptr, &inner);
    if (!copy->boundingBox) {
      lower::ReportChained(err, inner, __func__, 2762, "Error copying bounding box");
      return nullptr;
    }
  }
  if (source->numobjects > 0) {
    copy->objects = static_cast<Eaoi_AoiObject **>(
        emsc_HeapMalloc(static_cast<size_t>(source->numobjects) * sizeof(Eaoi_AoiObject *)));
    if (!copy->objects) {
      lower::Report(err, __func__, 2753, "Can't allocate space");
      return nullptr;
    }
  }
  for (int32_t i = 0; i < source->numobjects; ++i) {
    lower::CalleeReport inner;
    Eaoi_AoiObject *member = eaoi_AoiObjectCopy(source->objects[i], &inner);
    if (!member) {
      lower::ReportCallee(err, inner, __func__, 2, "eaoi_AoiObjectCopy");
      return nullptr;
    }
    // The count grows with each stored member, so a failure deletes just those already copied: if
    // the third of five fails, two are deleted.
    copy->objects[copy->numobjects++] = member;
  }
  return copy.release();
} TAVIRON_GUARD(err, nullptr)

extern "C" Eaoi_AoiObject *eaoi_AoiObjectCopy(const Eaoi_AoiObject *object, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!object) {
    lower::Report(err, __func__, 5114, "The source AoiObject is NULL");
    return nullptr;
  }
  const aoi::MemberFunctions *kind = KindOf(object);
  lower::CalleeReport inner;
  // The kind's copy function receives only the info and builds the whole new member. An unknown
  // kind, a missing function and a failed copy all end in the same report.
  Eaoi_AoiObject *copy = kind && kind->copy ? kind->copy(object->info, &inner) : nullptr;
  if (!copy) lower::ReportChained(err, inner, __func__, 2, "Can't create Eaoi_AoiObject");
  return copy;
} TAVIRON_GUARD(err, nullptr)

extern "C" void eaoi_AoiObjectDelete(Eaoi_AoiObject *object, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!object) return;
  const aoi::MemberFunctions *kind = KindOf(object);
  // Without a free function the info cannot be released, so the member is left whole and the error
  // reported. eaoi_AreaOfInterestDelete relies on that report to stop.
  if (!kind || !kind->free) {
    lower::Report(err, __func__, 5054, "Invalid object type!");
    return;
  }
  kind->free(object->info);
  emsc_HeapFree(object);
} TAVIRON_GUARD_VOID(err)

extern "C" int32_t eaoi_AddAoiObject(Eaoi_AreaOfInterest *area, const Eaoi_AoiObject *object,
                                     Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!area) {
    lower::Report(err, __func__, 2851, "AoiStructure is NULL!");
    return -1;
  }
  // Comparing with the last member is enough for a list built here, as each one was checked
  // against its predecessor on entry. The first member of an empty AOI is accepted without
  // comparison.
  if (area->numobjects > 0 && !SameProjection(area->objects[area->numobjects - 1], object)) {
    lower::Report(err, __func__, 2, "Projections are not the same!");
    return -1;
  }
  if (!AddCopy(area, object, err)) return -1;
  // Taken only after success, so a failed addition keeps both the serial number and the cached
  // box.
  TakeSerial(area);
  return 0;
} TAVIRON_GUARD(err, -1)

extern "C" Eaoi_AreaOfInterest *eaoi_AoiMerge(const Eaoi_AreaOfInterest *a, const Eaoi_AreaOfInterest *b,
                                              Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // Null without an error report: merging nothing with nothing is not a failure.
  if (!a && !b) return nullptr;
  if (a && b && a->operation != b->operation) {
    lower::Report(err, __func__, 3017, "The operations of the two AoiStructures are not the same!");
    return nullptr;
  }
  lower::CalleeReport inner;
  // With one input missing, the result is simply a copy of the other.
  AoiPtr merged(eaoi_AreaOfInterestCopy(a ? a : b, &inner));
  if (!merged) {
    lower::ReportChained(err, inner, __func__, a ? 2 : 4, "Error from eaoi_AreaOfInterestCopy!");
    return nullptr;
  }
  if (a && b) {
    for (int32_t i = 0; i < b->numobjects; ++i) {
      // Going through eaoi_AddAoiObject applies the projection check to the members of b too. One
      // refusal discards the whole merge; the inputs stay unchanged.
      if (eaoi_AddAoiObject(merged.get(), b->objects[i], &inner) != 0) {
        lower::ReportChained(err, inner, __func__, 3, "Error from eaoi_AddAoiObject!");
        return nullptr;
      }
    }
  }
  // The copy still carries its source's serial number, and no addition has replaced it when b is
  // null or empty.
  TakeSerial(merged.get());
  return merged.release();
} TAVIRON_GUARD(err, nullptr)

extern "C" Eaoi_AoiStack *eaoi_AoiSplit(const Eaoi_AreaOfInterest *area, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!area) {
    lower::Report(err, __func__, 1, "AoiStructure is NULL");
    return nullptr;
  }
  lower::CalleeReport inner;
  // One slot for each member, in the same order. An AOI without members gives a stack with a count
  // of 0, not null.
  StackPtr stack(eaoi_AoiStackCreate(area->numobjects, &inner));
  if (!stack) {
    lower::ReportChained(err, inner, __func__, 2, "Error from eaoi_AoiStackCreate!");
    return nullptr;
  }
  for (int32_t i = 0; i < area->numobjects; ++i) {
    Eaoi_AreaOfInterest *single = eaoi_AreaOfInterestCreate(area->operation, &inner);
    if (!single) {
      lower::ReportChained(err, inner, __func__, 3, "Error from eaoi_AreaOfInterestCreate!");
      return nullptr;
    }
    // Stored before the member is added, so that the stack owns the new AOI and deletes it if the
    // addition fails. Slots not yet reached are null, which eaoi_AreaOfInterestDelete accepts.
    stack->aois[i] = single;
    if (eaoi_AddAoiObject(single, area->objects[i], &inner) != 0) {
      lower::ReportChained(err, inner, __func__, 4, "Error from eaoi_AddAoiObject!");
      return nullptr;
    }
  }
  return stack.release();
} TAVIRON_GUARD(err, nullptr)

extern "C" Eaoi_AoiStack *eaoi_AoiStackCreate(int32_t count, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // A negative count becomes 0; cast to size_t it would ask for a huge block.
  count = std::max(count, 0);
  auto *stack = static_cast<Eaoi_AoiStack *>(emsc_HeapMalloc(sizeof(Eaoi_AoiStack)));
  if (!stack) {
    lower::Report(err, __func__, 1, "Can't allocate space");
    return nullptr;
  }
  if (count > 0) {
    stack->aois = static_cast<Eaoi_AreaOfInterest **>(
        emsc_HeapMalloc(static_cast<size_t>(count) * sizeof(Eaoi_AreaOfInterest *)));
    if (!stack->aois) {
      emsc_HeapFree(stack);
      lower::Report(err, __func__, 2, "Can't allocate space");
      return nullptr;
    }
  }
  // Set only once the array exists. With a count of 0 there is no array, and loops over the stack
  // never touch aois.
  stack->count = count;
  return stack;
} TAVIRON_GUARD(err, nullptr)

extern "C" Eaoi_AoiStack *eaoi_AoiStackCopy(const Eaoi_AoiStack *source, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!source) {
    lower::Report(err, __func__, 3, "No souce AoiStack!");
    return nullptr;
  }
  lower::CalleeReport inner;
  StackPtr stack(eaoi_AoiStackCreate(source->count, &inner));
  if (!stack) {
    lower::PassOn(err, inner);
    lower::Report(err, __func__, 1, "Error returned from eaoi_AoiStackCreate");
    return nullptr;
  }
  for (int32_t i = 0; i < source->count; ++i) {
    // An empty slot stays empty in the copy, so positions match the source.
    if (!source->aois[i]) continue;
    stack->aois[i] = eaoi_AreaOfInterestCopy(source->aois[i], &inner);
    if (!stack->aois[i]) {
      lower::ReportCallee(err, inner, __func__, 2, "eaoi_AreaOfInterestCopy");
      return nullptr;
    }
  }
  return stack.release();
} TAVIRON_GUARD(err, nullptr)

extern "C" void eaoi_AoiStackDelete(Eaoi_AoiStack *stack, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!stack) return;
  // Errors from single AOIs are not reported, and one failure does not keep the rest from being
  // deleted.
  for (int32_t i = 0; i < stack->count; ++i) eaoi_AreaOfInterestDelete(stack->aois[i], nullptr);
  emsc_HeapFree(stack->aois);
  emsc_HeapFree(stack);
} TAVIRON_GUARD_VOID(err)

extern "C" Evec_Bbox *eaoi_MapBboxOperation(Evec_Bbox *accumulated, const Evec_Bbox *box, int32_t operation,
                                            Eerr_ErrorReport **err) try {
  lower::Clear(err);
  lower::PointView in;
  if (!box || !lower::ViewPoints(box, in) || in.n < 2) {
    lower::Report(err, __func__, 1, "error from evec_BboxCreate!");
    return nullptr;
  }
  // Checked before the first-box case below, so a bad operation fails even when there is nothing
  // to combine yet.
  if (operation != EAOI_UNION && operation != EAOI_INTERSECTION) {
    lower::Report(err, __func__, 2, "No such operation!");
    return nullptr;
  }
  // Ownership depends on this case: without an accumulated box the caller receives a new one,
  // otherwise the accumulated box is changed in place and the same pointer comes back.
  if (!accumulated) {
    Evec_Bbox *copy = aoi::NewBox(in.X(0), in.Y(0), in.X(1), in.Y(1));
    if (!copy) lower::Report(err, __func__, 1, "error from evec_BboxCreate!");
    return copy;
  }
  lower::PointView out;
  if (!lower::ViewPoints(accumulated, out) || out.n < 2) {
    lower::Report(err, __func__, 1, "error from evec_BboxCreate!");
    return nullptr;
  }
  // Intersection keeps the larger first corner and the smaller second one, crossed or not.
  const bool unite = operation == EAOI_UNION;
  const auto low = [unite](double p, double q) { return unite ? std::min(p, q) : std::max(p, q); };
  const auto high = [unite](double p, double q) { return unite ? std::max(p, q) : std::min(p, q); };
  // For (0,0)-(4,4) and (2,2)-(6,6), union gives (0,0)-(6,6) and intersection (2,2)-(4,4).
  // Disjoint boxes (0,0)-(1,1) and (3,3)-(5,5) intersect to the crossed box (3,3)-(1,1). Further
  // intersections keep it crossed, since the first corner can only rise and the second only fall.
  out.Set(0, low(out.X(0), in.X(0)), low(out.Y(0), in.Y(0)));
  out.Set(1, high(out.X(1), in.X(1)), high(out.Y(1), in.Y(1)));
  return accumulated;
} TAVIRON_GUARD(err, nullptr)

extern "C" Evec_Bbox *eaoi_AoiObjectMapBBoxCompute(const Eaoi_AoiObject *object, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!object) {
    lower::Report(err, __func__, 1, "AOI object is NULL");
    return nullptr;
  }
  const aoi::MemberFunctions *kind = KindOf(object);
  // A kind without a map box gives null with no report, so callers must look at err to tell this
  // from a failure.
  if (!kind || !kind->mapBox) return nullptr;
  return kind->mapBox(object->info, false, err);
} TAVIRON_GUARD(err, nullptr)

extern "C" Evec_Bbox *eaoi_AreaOfInterestMapBBoxCompute(const Eaoi_AreaOfInterest *area,
                                                        Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!area) {
    lower::Report(err, __func__, 4441, "Args");
    return nullptr;
  }
  BoxPtr result;
  for (int32_t i = 0; i < area->numobjects; ++i) {
    const aoi::MemberFunctions *kind = KindOf(area->objects[i]);
    if (!kind || !kind->mapBox) continue; // a member without a box leaves the box as it is
    lower::CalleeReport inner;
    BoxPtr member(kind->mapBox(area->objects[i]->info, true, &inner));
    // The report is tested before the pointer, because null without a report means only that this
    // member has no box.
    if (inner) {
      lower::PassOn(err, inner);
      return nullptr;
    }
    if (!member) continue;
    Evec_Bbox *folded = eaoi_MapBboxOperation(result.get(), member.get(), area->operation, &inner);
    if (!folded) {
      lower::ReportChained(err, inner, __func__, 4545, "eaoi_MapBboxOperation failed");
      return nullptr;
    }
    // Only the first box is new and must be adopted. Later rounds return the pointer that result
    // already owns, and each member's own box is freed at the end of its round.
    if (!result) result.reset(folded);
  }
  // Null without a report when no member had a box.
  return result.release();
} TAVIRON_GUARD(err, nullptr)

extern "C" Evec_Bbox *eaoi_FindMapBboxOfAoiStructure(const Eaoi_AreaOfInterest *area, int32_t, int32_t, int32_t,
                                                     int32_t, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  lower::CalleeReport inner;
  // The four integer arguments are ignored; the box depends on the area alone.
  Evec_Bbox *box = eaoi_AreaOfInterestMapBBoxCompute(area, &inner);
  if (inner) lower::ReportChained(err, inner, __func__, 4393, "eaoi_AreaOfInterestMapBBoxCompute failed");
  return box;
} TAVIRON_GUARD(err, nullptr)

extern "C" void eaoi_AreaOfInterestPrint(const Eaoi_AreaOfInterest *area, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!area) {
    efio_Printf(" sourceAoi is NULL! \n");
    return;
  }
  // The casts make the arguments match %ld, as int32_t and long can differ in width.
  efio_Printf(" serialnum = %ld \n", static_cast<long>(area->serialnum));
  efio_Printf(" numobjects = %ld \n", static_cast<long>(area->numobjects));
  // Any value other than EAOI_INTERSECTION prints as a union, even an invalid one.
  efio_Printf(area->operation == EAOI_INTERSECTION ? "       operation: Intersection \n"
                                                   : "       operation: Union \n");
  if (area->boundingBox) {
    const Eirf_Rectangle &box = *area->boundingBox;
    efio_Printf("boundingBox = {%f, %f, %f, %f}\n", box.left, box.right, box.top, box.bottom);
  } else {
    efio_Printf("boundingBox = none\n");
  }
  for (int32_t i = 0; i < area->numobjects; ++i) {
    efio_Printf("\n ***************  Object %ld  *************** \n", static_cast<long>(i));
    const aoi::MemberFunctions *kind = KindOf(area->objects[i]);
    // A kind without a print function still gets its heading, so the numbers shown match the
    // indexes in the list, from 0.
    if (kind && kind->print) kind->print(area->objects[i]->info);
  }
} TAVIRON_GUARD_VOID(err)
