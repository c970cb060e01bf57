// The stored images of composition records: their creation and release, and what the writer and
// the reader share.
#include <cstring>
#include <new>
#include <string>

#include "emap_vue_internal.h"
#include "ecvt.h"
#include "efnp.h"
#include "emsc.h"
#include "estr.h"
#include "internal.h"

namespace {

namespace lower = taviron::lower;
namespace emap = taviron::emap;
namespace record = taviron::record;

// Makes and releases the stored images of composition records, and holds small helpers that the
// writer and the reader share. Each create function clears the caller's report and hands out a
// block from emsc_HeapMalloc the size of its record; the matching free function lets the record's
// design find the strings and tables inside before the block itself goes. The C functions close
// with a guard, so an exception from the C++ helpers does not cross into C callers. The other
// helpers chain warnings, convert lengths, read counted strings and split a composition's name.
template <class Record> Record *NewRecord() { return static_cast<Record *>(emsc_HeapMalloc(sizeof(Record))); }

// The contents go first, since the pointers to them are in the block. The design must be the one
// that describes Record: it tells which members hold memory of their own.
template <class Record> void FreeRecord(const record::Design &design, Record *image) {
  if (!image) return;
  record::FreeContents(design, image);
  emsc_HeapFree(image);
}

} // namespace

namespace taviron::emap {

// Owns `below` from the call on: it is joined into the new chain, or deleted when the caller
// passed no slot, so callers release their report into it and do not touch it again.
void Warn(Eerr_ErrorReport **err, Eerr_ErrorReport *below, const char *reporter, int32_t code, const char *format,
          ...) {
  if (!err) {
    eerr_DeleteErrorReportEx(&below);
    return;
  }
  va_list ap;
  va_start(ap, format);
  *err = eerr_CreateErrorReportV(reporter, code, EERR_WARNING, lower::JoinChains(below, *err), format, ap);
  va_end(ap);
}

// Works in place: the same array is source and target. An empty name on either side becomes
// metres, so a frame or page without units passes through with its numbers unchanged.
bool ConvertLengths(double *values, int32_t n, const char *from, const char *to, Eerr_ErrorReport **err) {
  lower::CalleeReport inner;
  const char *source = from && *from ? from : "meters";
  const char *target = to && *to ? to : "meters";
  if (ecvt_UnitsConvertByName(values, source, values, target, n, &inner) != 0) {
    lower::PassOn(err, inner);
    return false;
  }
  return true; // a warning of units of another kind is left behind: the values are usable
}

const char *TextOf(const Emif_String &text) noexcept {
  // A count of zero or less would turn into a huge length in the cast below, so it is turned away
  // first.
  if (!text.string || text.count <= 0) return "";
  // The search stops at the count, so text without a terminator is not run past: the bytes "abc"
  // with count 3 give "", with a terminator and count 4 they give "abc".
  return std::memchr(text.string, '\0', static_cast<std::size_t>(text.count)) ? text.string : "";
}

bool PlaceOf(const char *name, CompositionPlace &place) {
  // Taken apart without the heap's lists: memory running out throws, for the caller's guard to
  // report, and never passes for a name without a node part (whose node would be the default).
  lower::ParsedLayerName parsed;
  lower::CalleeReport ignored;
  // A name that does not parse is an answer and not an error: its report stays in `ignored` and
  // `place` is left as it came.
  if (!lower::ParseLayerName(name, parsed, &ignored, "emap_CompositionPlace")) return false;
  place.file.reset(estr_Duplicate(parsed.file.c_str()));
  if (!place.file) throw std::bad_alloc();
  if (!parsed.nodes.empty()) {
    // ":a:b": parent ":a", node "b"; a path of no names keeps the defaults.
    const std::string &path = parsed.nodes.front();
    const std::size_t last = path.find_last_of(':');
    // ":a:" ends in a separator and so has no node name; it keeps both defaults.
    if (last != std::string::npos && last + 1 < path.size()) {
      // For ":b" the last colon is at 0 and the text before it is empty, so the parent is the root
      // ":" and the node "b".
      place.parentPath = last == 0 ? ":" : path.substr(0, last);
      place.nodeName = path.substr(last + 1);
    }
  }
  return true;
}

} // namespace taviron::emap

extern "C" {

Emap_VueMapComposition *emap_VueMapCompositionCreate(Eerr_ErrorReport **err) try {
  lower::Clear(err);
  return NewRecord<Emap_VueMapComposition>();
} TAVIRON_GUARD(err, nullptr)

void emap_VueMapCompositionFree(Emap_VueMapComposition *record, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  FreeRecord(emap::kVueMapCompositionDesign, record);
} TAVIRON_GUARD_VOID(err)

Emap_ViewWindowState *emap_ViewWindowStateCreate(Eerr_ErrorReport **err) try {
  lower::Clear(err);
  return NewRecord<Emap_ViewWindowState>();
} TAVIRON_GUARD(err, nullptr)

void emap_ViewWindowStateFree(Emap_ViewWindowState *record, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // This record holds numbers and flags alone, with no strings or tables, so the block is all
  // there is to release.
  emsc_HeapFree(record);
} TAVIRON_GUARD_VOID(err)

Emap_VueMapFrame_1 *emap_VueMapFrameCreate(Eerr_ErrorReport **err) try {
  lower::Clear(err);
  auto *frame = NewRecord<Emap_VueMapFrame_1>();
  // A frame counts as oriented to the map system unless its stored record says otherwise; the
  // design of version 0 has no such item.
  if (frame) frame->orientedToMapSystem = 1;
  return frame;
} TAVIRON_GUARD(err, nullptr)

void emap_VueMapFrameFree(Emap_VueMapFrame_1 *record, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  FreeRecord(emap::kVueMapFrameDesign, record);
} TAVIRON_GUARD_VOID(err)

Emap_VueTrueColor *emap_VueTrueColorCreate(Eerr_ErrorReport **err) try {
  lower::Clear(err);
  return NewRecord<Emap_VueTrueColor>();
} TAVIRON_GUARD(err, nullptr)

void emap_VueTrueColorFree(Emap_VueTrueColor *record, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  FreeRecord(emap::kVueTrueColorDesign, record);
} TAVIRON_GUARD_VOID(err)

Emap_VueGrayScale *emap_VueGrayScaleCreate(Eerr_ErrorReport **err) try {
  lower::Clear(err);
  return NewRecord<Emap_VueGrayScale>();
} TAVIRON_GUARD(err, nullptr)

void emap_VueGrayScaleFree(Emap_VueGrayScale *record, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  FreeRecord(emap::kVueGrayScaleDesign, record);
} TAVIRON_GUARD_VOID(err)

Emap_VuePseudoColor *emap_VuePseudoColorCreate(Eerr_ErrorReport **err) try {
  lower::Clear(err);
  return NewRecord<Emap_VuePseudoColor>();
} TAVIRON_GUARD(err, nullptr)

void emap_VuePseudoColorFree(Emap_VuePseudoColor *record, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  FreeRecord(emap::kVuePseudoColorDesign, record);
} TAVIRON_GUARD_VOID(err)

Emap_VueVector *emap_VueVectorCreate(Eerr_ErrorReport **err) try {
  lower::Clear(err);
  return NewRecord<Emap_VueVector>();
} TAVIRON_GUARD(err, nullptr)

void emap_VueVectorFree(Emap_VueVector *record, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  FreeRecord(emap::kVueVectorDesign, record);
} TAVIRON_GUARD_VOID(err)

Emap_VueRelief *emap_VueReliefCreate(Eerr_ErrorReport **err) try {
  lower::Clear(err);
  return NewRecord<Emap_VueRelief>();
} TAVIRON_GUARD(err, nullptr)

void emap_VueReliefFree(Emap_VueRelief *record, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  FreeRecord(emap::kVueReliefDesign, record);
} TAVIRON_GUARD_VOID(err)

Emap_VueTerraModel *emap_VueTerraModelCreate(Eerr_ErrorReport **err) try {
  lower::Clear(err);
  return NewRecord<Emap_VueTerraModel>();
} TAVIRON_GUARD(err, nullptr)

void emap_VueTerraModelFree(Emap_VueTerraModel *record, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  FreeRecord(emap::kVueTerraModelDesign, record);
} TAVIRON_GUARD_VOID(err)

Emap_VueAnnotation *emap_VueAnnotationCreate(Eerr_ErrorReport **err) try {
  lower::Clear(err);
  return NewRecord<Emap_VueAnnotation>();
} TAVIRON_GUARD(err, nullptr)

void emap_VueAnnotationFree(Emap_VueAnnotation *record, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  FreeRecord(emap::kVueAnnotationDesign, record);
} TAVIRON_GUARD_VOID(err)

} // extern "C"
