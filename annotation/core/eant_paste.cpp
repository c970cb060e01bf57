// The paste buffer: elements with a style library of their own.
//
// A paste copies the buffer's elements first and moves the styles of the copy into the destination
// library, so the buffer's elements keep referring to the buffer's own library: a buffer pasted
// into several layers gives each the styles it was filled with, and a paste that fails half-way
// leaves the buffer as it was.
#include <utility>

#include "internal.h"
#include "eant_element.h"
#include "eant_paste.h"
#include "eant_stylelib.h"
#include "eant_symbol.h"
#include "ellm.h"
#include "emsc.h"

namespace lower = taviron::lower;

namespace {

// Gives the elements of the list the type records of the copy's, level by level (a group's own
// record too: a legend's or scale bar's names styles); the copy keeps the list's old records and
// frees them with itself.
void TakeRecords(Eant_Element *list, Eant_Element *copy) {
  for (; list && copy; list = list->next, copy = copy->next) {
    std::swap(list->info, copy->info);
    if (list->child) TakeRecords(list->child, copy->child);
  }
}

} // namespace

extern "C" {

Eant_PasteBuffer *eant_PasteBufferCreate(Eerr_ErrorReport **err) try {
  lower::Clear(err);
  auto *buffer = static_cast<Eant_PasteBuffer *>(emsc_HeapMalloc(sizeof(Eant_PasteBuffer)));
  if (!buffer) lower::Report(err, "eant_PasteBufferCreate", 1, "Error allocating Paste Buffer");
  return buffer;
} TAVIRON_GUARD(err, nullptr)

Eant_PasteBuffer *eant_PasteBufferCreateFromElementList(Eant_Element *list, Eant_StyleLibrary *library,
                                                        Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_PasteBufferCreateFromElementList";
  lower::Clear(err);
  if (!list) return nullptr;
  lower::CalleeReport inner;
  lower::Owned<Eant_PasteBuffer, eant_PasteBufferFree> buffer(eant_PasteBufferCreate(&inner));
  if (!buffer) {
    lower::ReportCallee(err, inner, reporter, 2, "eant_PasteBufferCreate");
    return nullptr;
  }
  // The buffer's own library starts empty.
  if (!(buffer->styles = eant_StyleLibraryCreate(&inner))) {
    lower::ReportCallee(err, inner, reporter, 3, "eant_StyleLibraryCreate");
    return nullptr;
  }
  // The styles are renumbered in a copy: a failure half-way leaves the caller's list as it was.
  lower::Owned<Eant_Element, eant_ElementListFree> copy(eant_ElementListCopy(list, nullptr, &inner));
  if (!copy || inner) {
    lower::ReportCallee(err, inner, reporter, 3, "eant_ElementListCopy");
    return nullptr;
  }
  eant_ElementListCopyStyleBetweenLibs(copy.get(), library, buffer->styles, &inner);
  if (inner) {
    lower::ReportCallee(err, inner, reporter, 3, "eant_ElementListCopyStyleBetweenLibs");
    return nullptr;
  }
  TakeRecords(list, copy.get());
  // The buffer outlives the layer the list came from: its elements name no layer, so that a paste
  // after that layer is gone never reads its info.
  eant_ElementListReplaceAntInfo(list, nullptr, nullptr);
  buffer->elementList = list;
  return buffer.release();
} TAVIRON_GUARD(err, nullptr)

Eant_Element *eant_PasteBufferCopyToElementList(Eant_PasteBuffer *buffer, Eant_Element *list,
                                                Eant_StyleLibrary *library, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_PasteBufferCopyToElementList";
  lower::Clear(err);
  if (!buffer || !buffer->elementList) {
    lower::Report(err, reporter, 3, "Invalid input paste buffer");
    return list;
  }
  lower::CalleeReport inner;
  lower::Owned<Eant_Element, eant_ElementListFree> copy(eant_ElementListCopy(buffer->elementList, nullptr, &inner));
  if (inner || !copy) {
    lower::ReportCallee(err, inner, reporter, 2, "eant_ElementListCopy");
    return list;
  }
  eant_ElementListCopyStyleBetweenLibs(copy.get(), buffer->styles, library, &inner);
  if (inner) {
    lower::ReportCallee(err, inner, reporter, 1, "eant_ElementListCopyStyleBetweenLibs");
    return list;
  }
  if (!list) return copy.release();
  ellm_Add(list, ELLM_APPEND, copy.release());
  return list;
} TAVIRON_GUARD(err, list)

void eant_PasteBufferFree(Eant_PasteBuffer **buffer) try {
  if (!buffer || !*buffer) return;
  eant_ElementListFree(&(*buffer)->elementList);
  eant_StyleLibraryFree(&(*buffer)->styles);
  eant_SymbolLibraryFree(&(*buffer)->symbols);
  emsc_HeapFree(*buffer);
  *buffer = nullptr;
} TAVIRON_GUARD_QUIET_VOID

} // extern "C"
