// The annotation info: the contents of one layer (create, initialise, copy, free, print), its
// writer and reader as a layer node, whole-layer rendering in one call or in budgeted steps,
// the clearing of its cached renderer objects, map transforms and reprojection, fresh element
// identifiers and the database access of smart text.
//
// A few services of other parts of the package are not in the tree yet; the info reaches each of
// them through one small function of this file (the "For now" section), which the unit that
// builds the service replaces with its call.
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "eant_box_internal.h"
#include "eant_edit.h"
#include "eant_layer.h"
#include "eant_package_internal.h"
#include "eant_selection.h"
#include "eant_symbol_internal.h"
#include "eant_undo_internal.h"
#include "internal.h"
#include "egda_pixel.h"
#include "efio.h"
#include "emsc.h"
#include "keywords.h"
#include "projection_pair.h"

namespace lower = taviron::lower;
using namespace taviron::eant;

namespace {

// The writer creates the layer's child nodes under these names, and the reader looks the two
// libraries up by the same names through ChildPath. Changing one would make layers already in
// files lose that part when they are read, so the strings are part of the file format.
constexpr const char *kStyleLibraryNode = "StyleLibrary";
// The codes of eant_StyleLibraryRead from which on its node is a style library whose record cannot
// be read: 7 an unknown layer version, 8 its design, 9 the record, 10 its styles.
constexpr int32_t kStyleLibraryDamaged = 7;
constexpr const char *kSymbolLibraryNode = "SymbolLibrary";
// This name is needed when writing and when clearing the list of an earlier write. The reader
// finds the list by the node type EANT_ELEMENTLIST instead.
constexpr const char *kElementListNode = "ElementList";
// Used just to delete an earlier node. eant_SelectedStylesWrite is not told a name, so this one
// has to agree with the name it gives its node, or old default styles would stay in front of the
// new ones.
constexpr const char *kSelectedStylesNode = "SelectedStyles";

// ---- For now: services whose units are still to come ---------------------------------------

// The default symbol library (the crosshair) with its own default style library.
Eant_SymbolLibrary *DefaultSymbolLibrary(Eerr_ErrorReport **err) {
  Eant_SymbolLibrary *library = eant_SymbolLibraryCreateDefault(err);
  if (!library) return nullptr;
  // A symbol library without its style library is not handed out. The return below relies on the
  // free clearing the pointer, so the caller sees either the complete pair or null with the
  // report.
  if (!(library->styleLibrary = eant_StyleLibraryCreateDefault(nullptr, err))) eant_SymbolLibraryFree(&library);
  return library;
}

// ---- Helpers of the writer and reader ---------------------------------------------------------

// Frees an info an operation made unless the operation hands it out (also when an exception
// leaves the operation).
using InfoPtr = lower::Owned<Eant_AnnotationInfo, eant_AnnotationInfoFree>;

// The options of an option list (code 0 and a value; code 1 ends the list): the version-flags
// permission, and for the reader whether the elements before a damaged element record are kept.
struct Options {
  // This default applies when the caller names no option: 1 lets the writer store the version
  // flags and lets the reader keep the ones it finds, while 0 makes the reader set them to 0 after
  // reading.
  int32_t permission = 1;
  // With 1, a list that breaks off at a damaged element is kept up to that point and the damage is
  // reported beside the result. With 0, that report is dropped.
  int32_t keepReadElements = 0;
};
// The writer accepts the permission and no more. The reader's option for keeping elements is not
// in this table, so passing it to a write is reported as an invalid option.
constexpr lower::Keyword kWriteOptionKeywords[] = {{EANT_OPTION_VERSION_FLAGS, {lower::Value::Int}}};
constexpr lower::KeywordList kWriteOptionList{{kWriteOptionKeywords}, "Invalid option %d", EANT_OPTION_END};
constexpr lower::Keyword kReadOptionKeywords[] = {{EANT_OPTION_VERSION_FLAGS, {lower::Value::Int}},
                                                  {EANT_OPTION_KEEP_READ_ELEMENTS, {lower::Value::Int}}};
constexpr lower::KeywordList kReadOptionList{{kReadOptionKeywords}, "Invalid option %d", EANT_OPTION_END};

bool ReadOptions(const lower::KeywordList &list, va_list ap, const char *reporter, Options &options,
                 Eerr_ErrorReport **err) {
  // Start from the defaults, so an option the caller leaves out has its default value whatever the
  // record held before.
  options = Options{};
  // The callback sends the version-flags code to the permission and any other accepted code to
  // keepReadElements. That holds while the keyword tables know just these two codes; a third
  // keyword would end up in keepReadElements unless this choice is extended.
  return lower::ReadKeywords(list, ap, reporter, 1, err, [&](int32_t code, const lower::KeywordValues &v) {
    (code == EANT_OPTION_VERSION_FLAGS ? options.permission : options.keepReadElements) = v.Int(0);
    return true;
  });
}

// Changes the file's mode back when it ends, and frees the file context.
class FileMode {
public:
  // From here on the object owns the file context. The writer and reader build it right after the
  // context, so each later return, and an exception too, frees the context without a call of its
  // own.
  FileMode(Ehfa_File *file, Eant_FileIO *io) : file_(file), io_(io) {}
  ~FileMode() {
    // A mode is undone only if Change succeeded, with the arguments that belong to the direction
    // it was called with. A destructor cannot hand a report to the caller, so a failure here is
    // printed, and the outcome of the write or read stands.
    if (changed_) {
      lower::CalleeReport inner;
      if (write_)
        ehfa_FileChange(file_, &inner, EHFA_CHANGE_WRITE_MODE, 1, 1, 0, 1, 0);
      else
        ehfa_FileChange(file_, &inner, EHFA_CHANGE_BRACKET, 0, 0, 7, 0, 0);
      if (inner) eerr_PrintErrorReport(inner.Get(), 1, nullptr);
    }
    eant_FileIOFree(&io_);
  }
  FileMode(const FileMode &) = delete;
  FileMode &operator=(const FileMode &) = delete;
  bool Change(bool write, Eerr_ErrorReport **err) {
    // The direction is noted before the call because the destructor needs it to choose the
    // matching undo. changed_ becomes true only when the file call returned 0, so a refused change
    // is not reversed.
    write_ = write;
    changed_ = (write ? ehfa_FileChange(file_, err, EHFA_CHANGE_WRITE_MODE, 0, 1, 1, 1, 0)
                      : ehfa_FileChange(file_, err, EHFA_CHANGE_BRACKET, 1, 0, 7, 1, 0)) == 0;
    return changed_;
  }

private:
  Ehfa_File *file_;
  Eant_FileIO *io_;
  bool changed_ = false, write_ = false;
};

// Returns to the layer node (a failure is of no consequence to the caller).
void BackTo(Ehfa_File *file, const std::string &layerPath) {
  // Writing or reading a part may leave another entry current, so the writer and reader call this
  // between parts to give the next one the same starting point. They work with the layer's full
  // path, not with relative moves, so it does not matter where the last part stopped.
  ehfa_EntrySeek(file, EHFA_PATH, layerPath.c_str(), nullptr);
}

// Removes every child of the layer node of that name (what an earlier write of the layer left),
// so that a part written anew replaces it instead of standing behind it. False with the report.
bool RemoveChildren(Ehfa_File *file, const std::string &layerPath, const char *name, Eerr_ErrorReport **err) {
  for (;;) {
    // Each round starts again from the layer node, since the child search begins at the current
    // entry and the deletion has just removed that entry. With two old nodes of the name, the loop
    // deletes twice and leaves on the third search.
    if (!ehfa_EntrySeek(file, EHFA_PATH, layerPath.c_str(), err)) return false;
    // A failed search has two meanings: without a report no such child is left and the work is
    // done, with a report the file could not be searched. The difference shows only if the caller
    // passes a report pointer, so callers must do so.
    if (!ehfa_EntrySeek(file, EHFA_CHILD_NAMED, name, err)) return !(err && *err);
    if (ehfa_EntryDelete(file, err) != 0) return false;
  }
}

// The path of the current entry.
std::string CurrentPath(Ehfa_File *file, Eerr_ErrorReport **err) {
  char *path = ehfa_CurrentEntryPath(file, err);
  // A missing path becomes an empty string, which by itself looks like a result. Callers therefore
  // check the report straight after the call, before they use the path.
  std::string text = path ? path : "";
  emsc_HeapFree(path);
  return text;
}
std::string ChildPath(const std::string &parent, const char *child) {
  // The root path is the separator itself, so it must not get a second one. The child StyleLibrary
  // of ":" is ":StyleLibrary", while under ":roads" it is ":roads:StyleLibrary".
  return parent == ":" ? ":" + std::string(child) : parent + ":" + child;
}

// Sets a conversion up for a render and puts it back as it was when it ends.
class RenderSetup {
public:
  // The transform the conversion held is saved in the initialiser list, before the body replaces
  // it, so the destructor can restore it. Both the info and the conversion must outlive this
  // object.
  RenderSetup(Eant_AnnotationInfo *info, Eant_CoordSysConversion *conversion, _exfr_XForm *transform)
      : conversion_(conversion), transform_(conversion->mapTransform) {
    // Units the caller set win; only a conversion without units takes those of the layer. The text
    // is a copy, so the conversion does not depend on the info's string. It stays in the
    // conversion after the render, as the destructor restores just the transform and the reference
    // coordinate.
    if (!conversion->mapUnits && info->mapInfo && info->mapInfo->units.data)
      conversion->mapUnits =
          lower::HeapCopy(info->mapInfo->units.data, std::strlen(info->mapInfo->units.data));
    conversion->mapTransform = transform;
    // Makes the layer's database record the current one, for smart text met while the elements are
    // drawn. The destructor sets it to null and does not bring back an earlier record, so renders
    // of two layers must follow one another and not nest.
    eant_DBIDataSet(info->dbiData);
  }
  ~RenderSetup() {
    eant_DBIDataSet(nullptr);
    conversion_->mapTransform = transform_;
    // Only a temporary reference coordinate is freed here, and the caller's own is put back in its
    // place. One made with keep does not set this flag and so stays in the conversion.
    if (madeReference_) {
      eevg_CoordFree(&conversion_->referenceCoord);
      conversion_->referenceCoord = reference_;
    }
  }
  RenderSetup(const RenderSetup &) = delete;
  RenderSetup &operator=(const RenderSetup &) = delete;
  // The reference coordinate at the centre of the layer box (kept after the render when keep).
  bool Reference(const Eant_AntHeader *header, bool keep, Eerr_ErrorReport **err) {
    // A layer without a header or without a box of four corners simply has no reference
    // coordinate. That counts as success, and the conversion keeps whatever it held.
    if (!header || !IsCorners(header->bBox)) return true;
    Eevg_Coord *centre = eevg_CoordCreate(err);
    if (!centre) return false;
    centre->x = centre->y = 0;
    for (int32_t c = 0; c < 4; ++c) {
      // The centre is the mean of the four corners, added up a quarter at a time. Corners with x
      // of 0, 10, 10 and 0 give 0 + 2.5 + 2.5 + 0 = 5. Taking all four makes the order of the
      // corners irrelevant and also suits a rotated box.
      centre->x += lower::At<double>(*header->bBox, 0, c) / 4;
      centre->y += lower::At<double>(*header->bBox, 1, c) / 4;
    }
    if (keep) {
      // The pointer is overwritten without freeing an old one, so keep may be asked for only while
      // the conversion has no reference coordinate. The incremental render tests that before it
      // calls.
      conversion_->referenceCoord = centre;
      return true;
    }
    reference_ = std::exchange(conversion_->referenceCoord, centre);
    madeReference_ = true;
    return true;
  }

private:
  Eant_CoordSysConversion *conversion_;
  _exfr_XForm *transform_;
  Eevg_Coord *reference_ = nullptr;
  bool madeReference_ = false;
};

// The conversion of a layer whose box is `box`: paper of 10 units across the box.
Eant_CoordSysConversion *BoxConversion(const Evec_Bbox *box, const char *mapUnits, Eerr_ErrorReport **err) {
  // Here the box is read as minimum and maximum: column 0 holds the lower corner, column 1 the
  // upper one, row 0 is x and row 1 is y. This is not the four-corner form that RenderSetup
  // averages.
  const double xmin = lower::At<double>(*box, 0, 0), ymin = lower::At<double>(*box, 1, 0);
  const double xmax = lower::At<double>(*box, 0, 1), ymax = lower::At<double>(*box, 1, 1);
  // Each axis gets its own scale. A box from 100 to 300 in x and from 50 to 90 in y gives (300 -
  // 100) / 10 = 20 and (90 - 50) / 10 = 4 map units for one paper unit, with the origin at 100,
  // 50.
  return eant_CoordSysConversionSetValues(nullptr, 1, 1, (xmax - xmin) / 10, (ymax - ymin) / 10, xmin, ymin,
                                          "inches", mapUnits, err);
}

// Frees the info's elements with what names them: its selection entries (no callbacks: their
// elements are gone) and the undo records of its edits, which are refused from then on.
void DropElements(Eant_AnnotationInfo *info) {
  // The undo records and the selection go first, so nothing in the info still points at an element
  // at the moment it is freed. Copying onto an existing info and reading into one both start their
  // element work here.
  taviron::eant::ForgetUndoRecords(info);
  eant_SelectedElementListFree(&info->selectedElements);
  eant_ElementListFree(&info->elements);
}

} // namespace

extern "C" {

// ---- Records -------------------------------------------------------------------------------------

Eant_FileIO *eant_FileIOCreate(Eerr_ErrorReport **err) try {
  lower::Clear(err);
  auto *io = lower::HeapNew<Eant_FileIO>();
  if (!io) lower::Report(err, "eant_FileIOCreate", 1, "Error allocating fileIO");
  return io;
}
// The macro closes the try block that spans the whole function, and its second argument is what
// the caller gets after an exception. Locals are already destroyed when a handler runs, which is
// why owners such as InfoPtr and FileMode are enough to clean up.
TAVIRON_GUARD(err, nullptr)

void eant_FileIOFree(Eant_FileIO **fileIO) try {
  if (fileIO && *fileIO) emsc_HeapFreeEx(fileIO);
}
TAVIRON_GUARD_QUIET_VOID

Eant_AnnotationInfo *eant_AnnotationInfoCreate(Eint_InitToolkitData *toolkit, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  auto *info = lower::HeapNew<Eant_AnnotationInfo>();
  if (!info) {
    lower::Report(err, "eant_AnnotationInfoCreate", 1, "Error allocating Annotation Info");
    return nullptr;
  }
  // The toolkit pointer is only kept here; eant_AnnotationInfoFree does not free it, so it has to
  // live at least as long as the info.
  info->initToolkitData = toolkit;
  return info;
}
TAVIRON_GUARD(err, nullptr)

Eant_AnnotationInfo *eant_AnnotationInfoBareCreate(Eerr_ErrorReport **err) try {
  static const char *reporter = "DefaultStyleLibraryCreate";
  lower::Clear(err);
  lower::CalleeReport inner;
  Eant_AnnotationInfo *info = eant_AnnotationInfoCreate(eint_GetInit(), &inner);
  if (!info) {
    lower::ReportCallee(err, inner, reporter, 1, "eant_AnnotationInfoCreate");
    return nullptr;
  }
  // From this step on a failure returns the info as far as it was filled, together with the
  // report. A caller must look at the report and not just test for null, and has to free the info
  // in either case.
  if (!(info->antHead = eant_AntHeaderCreate(&inner))) {
    lower::ReportCallee(err, inner, reporter, 2, "eant_AntHeaderCreate");
    return info;
  }
  if (!(info->styleLib = eant_StyleLibraryCreateDefault(nullptr, &inner))) {
    lower::ReportCallee(err, inner, reporter, 3, "eant_StyleLibraryCreateDefault");
    return info;
  }
  if (!(info->symbolLib = DefaultSymbolLibrary(&inner))) {
    lower::ReportCallee(err, inner, reporter, 4, "eant_SymbolLibraryCreateDefault");
    return info;
  }
  // This step must come last, since the initial selection is made from the info, whose two
  // libraries have to be in place.
  eant_SelectedStylesInit(info, &inner);
  if (inner) lower::ReportCallee(err, inner, reporter, 5, "eant_SelectedStylesInit");
  return info;
}
TAVIRON_GUARD(err, nullptr)

void eant_AnnotationInfoInit(Eant_AnnotationInfo *info, Eevg_Control *control, const Eevg_Color *background,
                             Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_AnnotationInfoInit";
  lower::Clear(err);
  if (!info) {
    lower::Report(err, reporter, 1, "Invalid input Eant_AnnotationInfo");
    return;
  }
  lower::CalleeReport inner;
  // Only a missing header is created, so an info that already has one keeps it. The libraries
  // below follow the same pattern, which lets this function complete a partly filled info.
  if (!info->antHead && !(info->antHead = eant_AntHeaderCreate(&inner))) {
    lower::ReportCallee(err, inner, reporter, 2, "eant_AntHeaderCreate");
    return;
  }
  // Without a style library the layer takes the styles of the user's default styles file, else
  // of the shared one; without either it starts from the default libraries.
  if (!info->styleLib) {
    char *name = eant_GetDefaultStylesFileName(1, &inner);
    // The second name is asked for only if the first file is not there. The existence of the
    // second file is not tested, as a read that brings no library leads to the default libraries
    // below.
    if (name && efio_FileExists(name, nullptr) != 1) {
      emsc_HeapFree(name);
      name = eant_GetDefaultStylesFileName(2, &inner);
    }
    if (!name) {
      lower::ReportCallee(err, inner, reporter, 3, "eant_GetDefaultStylesFileName");
      return;
    }
    // The report of this read is deliberately not requested: whether it worked is judged by the
    // style library it leaves in the info.
    eant_DefaultStylesRead(info, name, nullptr);
    emsc_HeapFree(name);
    // A styles file may bring styles but no symbols. The default symbol library is then added
    // here, because the block below is skipped once a style library exists.
    if (info->styleLib && !info->symbolLib && !(info->symbolLib = DefaultSymbolLibrary(&inner))) {
      lower::ReportCallee(err, inner, reporter, 5, "eant_StyleLibraryCreateDefault for symbolLib");
      return;
    }
  }
  // Still no style library means that the styles file gave none. Only in this case are the three
  // style sets filled here; an info that came with a library, or got one from a file, does not
  // pass through this block.
  if (!info->styleLib) {
    if (!(info->styleLib = eant_StyleLibraryCreateDefault(background, &inner))) {
      lower::ReportCallee(err, inner, reporter, 4, "eant_StyleLibraryCreateDefault");
      return;
    }
    if (!info->symbolLib && !(info->symbolLib = DefaultSymbolLibrary(&inner))) {
      lower::ReportCallee(err, inner, reporter, 5, "eant_StyleLibraryCreateDefault for symbolLib");
      return;
    }
    eant_SelectedStylesInit(info, &inner);
    if (inner) {
      lower::ReportCallee(err, inner, reporter, 6, "eant_SelectedStylesInit");
      return;
    }
    // The selected, current and default styles are separate records with equal contents at first.
    // They must not share one record, because eant_AnnotationInfoFree frees all three.
    if (!(info->currentStyles = eant_SelectedStylesCopy(info->selectedStyles, info->currentStyles, &inner))) {
      lower::ReportCallee(err, inner, reporter, 7, "eant_SelectedStylesCopy for currentStyles");
      return;
    }
    if (!(info->defaultStyles = eant_SelectedStylesCopy(info->selectedStyles, info->defaultStyles, &inner))) {
      lower::ReportCallee(err, inner, reporter, 8, "eant_SelectedStylesCopy for defaultStyles");
      return;
    }
  }
  // This runs for every info that gets this far, including one that already had its libraries,
  // because it does not depend on where the styles came from.
  eant_GetFakeEevgDrawing(info, control, &inner);
  if (inner) lower::ReportCallee(err, inner, reporter, 9, "eant_GetFakeEevgDrawing");
}
TAVIRON_GUARD_VOID(err)

void eant_AnnotationInfoFree(Eant_AnnotationInfo **info) try {
  if (!info || !*info) return;
  Eant_AnnotationInfo *i = *info;
  taviron::eant::ForgetUndoRecords(i); // edits still on the application's stack are refused from now on
  eant_AntHeaderFree(&i->antHead);
  eant_ElementListFree(&i->elements);
  eprj_MapInfoFree(&i->mapInfo);
  eprj_ProParametersFree(&i->proParameters);
  eant_StyleLibraryFree(&i->styleLib);
  eant_SymbolLibraryFree(&i->symbolLib);
  // The clip window is cleared while the criteria still exist, since it is tied to them.
  // eant_AnnotationInfoCopy keeps the same order for its target.
  eant_ClearClipWindow(i, nullptr);
  eant_CriteriaFree(&i->criteria);
  eant_SelectedElementListFree(&i->selectedElements);
  eant_SelectedStylesFree(&i->selectedStyles);
  eant_SelectedStylesFree(&i->currentStyles);
  eant_SelectedStylesFree(&i->defaultStyles);
  if (i->eevgInfo) eevg_Free(&i->eevgInfo, nullptr);
  if (i->fakeDrawing) eevg_DrawingFree(&i->fakeDrawing, nullptr);
  // The info holds an array of callback lists. The loop variable is a reference to the array slot,
  // so the free works on the info's own pointer and not on a copy of it.
  for (Eant_Callback *&list : i->callbacks) eant_CallbackFree(&list);
  eant_DBIDataFree(&i->dbiData);
  emsc_HeapFreeEx(info);
}
TAVIRON_GUARD_QUIET_VOID

void eant_AnnotationPrint(Eant_AnnotationInfo *info, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_AnnotationPrint";
  lower::Clear(err);
  if (!info) {
    lower::Report(err, reporter, 1, "Invalid input annotation information");
    return;
  }
  // The sections follow in a fixed order and an absent part is left out without a message. A
  // failing section ends the print, so what was printed before it stays and the rest is missing.
  efio_Printf(info->modified ? "   modified - true\n" : "   modified - false\n");
  lower::CalleeReport inner;
  if (info->antHead) {
    eant_AntHeaderPrint(info->antHead, &inner);
    if (inner) return lower::ReportCallee(err, inner, reporter, 2, "eant_AntHeaderPrint");
  }
  if (info->proParameters) {
    eprj_ProParametersPrint(info->proParameters, &inner);
    if (inner) return lower::ReportCallee(err, inner, reporter, 3, "eprj_ProParametersPrint");
  }
  for (const Eant_StyleLibrary *library = info->styleLib; library; library = library->next) {
    eant_StyleLibraryListPrint(library, &inner);
    if (inner) return lower::ReportCallee(err, inner, reporter, 4, "eant_StyleLibraryListPrint");
  }
  for (const Eant_SymbolLibrary *library = info->symbolLib; library; library = library->next)
    efio_Printf("Symbol Library: %s\n", Text(library->fileNodeName) ? Text(library->fileNodeName) : "NULL");
  if (info->elements) {
    efio_Printf("Elements:\n");
    eant_ElementListPrint(info->elements, &inner);
    if (inner) lower::ReportCallee(err, inner, reporter, 6, "eant_ElementListPrint");
  }
}
TAVIRON_GUARD_VOID(err)

Eant_AnnotationInfo *eant_AnnotationInfoCopy(Eant_AnnotationInfo *source, Eant_AnnotationInfo *target,
                                             Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_AnnotationInfoCopy";
  lower::Clear(err);
  if (!source) {
    lower::Report(err, reporter, 1, "Invalid input Eant_AnnotationInfo");
    return target;
  }
  // Copying an info onto itself must stop here: the steps below free the target's elements and
  // libraries before they copy the source's, which would then be the same, freed ones.
  if (source == target) return target;
  lower::CalleeReport inner;
  InfoPtr made;
  if (!target) {
    if (!(target = eant_AnnotationInfoCreate(source->initToolkitData, &inner))) {
      lower::ReportCallee(err, inner, reporter, 2, "eant_AnnotationInfoCreate");
      return nullptr;
    }
    // A target made here is owned by made until the copy is complete, so a failure or an exception
    // frees it. A target supplied by the caller is not put under this ownership.
    made.reset(target);
  }
  // On failure the caller gets null if the target was made here, and otherwise its own target
  // back. That target may already hold some parts of the source, so the report decides whether it
  // can be used.
  auto fail = [&](int32_t code, const char *callee) {
    lower::ReportCallee(err, inner, reporter, code, callee);
    return made ? nullptr : target; // a record made here is freed
  };
  if (source->antHead) {
    // The result goes into a local first. Assigning it directly would overwrite the target's
    // header pointer with null on failure, and the old header could no longer be freed with the
    // info.
    Eant_AntHeader *header = eant_AntHeaderCopy(source->antHead, target->antHead, &inner);
    if (!header) return fail(3, "eant_AntHeaderCopy");
    target->antHead = header;
  } else {
    eant_AntHeaderFree(&target->antHead);
  }
  // The target's elements go: so do the selection entries and the undo records that name them.
  DropElements(target);
  if (source->elements) {
    if (!(target->elements = eant_ElementListCopy(source->elements, nullptr, &inner)))
      return fail(4, "eant_ElementListCopy");
    // The copied elements still name the source as their info. They are pointed at the target
    // before anything uses them, or they would refer to a layer that may be freed earlier than the
    // copy.
    eant_ElementListReplaceAntInfo(target->elements, target, &inner);
    if (inner) return fail(5, "eant_ElementListReplaceAntInfo");
  }
  if (source->mapInfo) {
    Eprj_MapInfo *map = eprj_MapInfoCopy(source->mapInfo, target->mapInfo, &inner);
    if (!map) return fail(6, "eprj_MapInfoCopy");
    target->mapInfo = map;
  } else {
    eprj_MapInfoFree(&target->mapInfo);
  }
  if (source->proParameters) {
    Eprj_ProParameters *parameters =
        eprj_ProParametersCopy(source->proParameters, target->proParameters, &inner);
    if (!parameters) return fail(7, "eprj_ProParametersCopy");
    target->proParameters = parameters;
  } else {
    eprj_ProParametersFree(&target->proParameters);
  }
  // The libraries are not copied into the existing ones as the header is; the old ones are freed
  // and new ones made. If the source has none, the target ends up with none.
  eant_StyleLibraryFree(&target->styleLib);
  if (source->styleLib && !(target->styleLib = eant_StyleLibraryCopy(source->styleLib, nullptr, &inner)))
    return fail(8, "eant_StyleLibraryCopy");
  eant_SymbolLibraryFree(&target->symbolLib);
  if (source->symbolLib && !(target->symbolLib = eant_SymbolLibraryCopy(source->symbolLib, nullptr, &inner)))
    return fail(9, "eant_SymbolLibraryCopy");
  // A copy has no criteria (its own clip window goes with them) and nothing selected.
  eant_ClearClipWindow(target, nullptr);
  eant_CriteriaFree(&target->criteria);
  // The three style sets are handled alike, so the table pairs each member with its report code. A
  // set missing in the source is removed from the target, and a present one is copied into the
  // target's record if there is one.
  struct Styles {
    Eant_SelectedStyles *Eant_AnnotationInfo::*member;
    int32_t code;
  } styles[] = {{&Eant_AnnotationInfo::selectedStyles, 10},
                {&Eant_AnnotationInfo::defaultStyles, 11},
                {&Eant_AnnotationInfo::currentStyles, 12}};
  for (const Styles &s : styles) {
    if (!(source->*s.member)) {
      eant_SelectedStylesFree(&(target->*s.member));
      continue;
    }
    Eant_SelectedStyles *copy = eant_SelectedStylesCopy(source->*s.member, target->*s.member, &inner);
    if (!copy) return fail(s.code, "eant_SelectedStylesCopy");
    target->*s.member = copy;
  }
  target->clipWindow = nullptr;
  // The drawing itself is not copied. A target without one gets its own if the source had one, and
  // a target that already has a drawing keeps it.
  if (source->fakeDrawing && !target->fakeDrawing) {
    eant_GetFakeEevgDrawing(target, nullptr, &inner);
    if (inner) return fail(13, "eant_GetFakeEevgDrawing");
  }
  // The copy's contents have not been written to a file, so it counts as modified whatever the
  // source's flag says. A successful write clears the flag.
  target->modified = 1;
  // Callbacks, undo state and database access belong to the info they were set on, so they are not
  // taken from the source. What the target had of them is removed too: after a copy the caller
  // must register callbacks and set the database functions again.
  for (Eant_Callback *&list : target->callbacks) eant_CallbackFree(&list);
  target->undoStack = nullptr;
  target->undoFlag = 0;
  target->reserved = 0;
  eant_DBIDataFree(&target->dbiData);
  // Everything has succeeded, so ownership passes to the caller. Without the release the info
  // would be freed as the function returns.
  made.release();
  return target;
}
TAVIRON_GUARD(err, nullptr)

// ---- Writing and reading ----------------------------------------------------------------------

void eant_AnnotationInfoWriteWithOptions(Ehfa_File *file, const char *nodePath, const char *nodeName,
                                         Eant_AnnotationInfo *info, Eerr_ErrorReport **err, ...) try {
  static const char *reporter = "eant_AnnotationInfoWriteWithOptions";
  lower::Clear(err);
  Options options;
  va_list ap;
  va_start(ap, err);
  // The list is ended before the result is looked at, because every va_start needs its va_end in
  // the same function, also when an option was refused.
  const bool read = ReadOptions(kWriteOptionList, ap, reporter, options, err);
  va_end(ap);
  if (!read) return;
  if (!info) return lower::Report(err, reporter, 1, "Invalid input annotation info");
  if (!file) return lower::Report(err, reporter, 2, "Invalid input ehfaFile");
  lower::CalleeReport inner;
  Eant_FileIO *io = eant_FileIOCreate(&inner);
  if (!io) return lower::ReportCallee(err, inner, reporter, 3, "eant_FileIOCreate");
  io->file = file;
  // The permission travels in the file context, where the part writers can see it. Below it also
  // decides whether the flags node is written.
  io->versionFlags = options.permission;
  FileMode mode(file, io);
  if (!mode.Change(true, &inner))
    return lower::ReportChained(err, inner, reporter, 2365, "ehfa_FileChange fail");
  ++io->depth;

  eant_AntHeaderWrite(io, nodePath, nodeName, info->antHead, &inner);
  if (inner) return lower::ReportCallee(err, inner, reporter, 4, "eant_AntHeaderWrite");
  // The layer's path is asked from the file after the header is written, not put together from
  // nodePath and nodeName. This relies on the header writer leaving the layer node current, so
  // nothing may move the position between these two calls.
  const std::string layer = CurrentPath(file, &inner);
  if (inner) return lower::ReportCallee(err, inner, reporter, 4, "ehfa_CurrentEntryPath");
  eant_AnnotationVersionWrite(io, nullptr, &inner);
  if (inner) return lower::ReportCallee(err, inner, reporter, 5, "eant_AnnotationVersionWrite");
  BackTo(file, layer);
  if (io->versionFlags == 1) {
    eant_AnnotationVersionFlagsWrite(io, nullptr, &inner);
    if (inner) return lower::ReportCallee(err, inner, reporter, 6, "eant_AnnotationVersionFlagsWrite");
    BackTo(file, layer);
  }
  // Map information and a projection that an earlier write of this layer left go when the info no
  // longer holds them: the reader would find them and give the layer back its old georeferencing.
  if (!info->mapInfo && !RemoveChildren(file, layer, EPRJ_MAPINFO_NODE, &inner))
    return lower::ReportCallee(err, inner, reporter, 7, "ehfa_EntryDelete");
  // A projection is written only beside map information, and the reader looks for one only after
  // it has read map information. So without map information an old projection node has to go even
  // if the info still holds projection parameters.
  if ((!info->mapInfo || !info->proParameters) && !RemoveChildren(file, layer, EPRJ_PROPARAMETERS_NODE, &inner))
    return lower::ReportCallee(err, inner, reporter, 8, "ehfa_EntryDelete");
  BackTo(file, layer);
  if (info->mapInfo) {
    // These writers can signal a failure by return value or by report, so both are tested and
    // neither kind is passed over.
    if (eprj_MapInfoWrite(file, layer.c_str(), info->mapInfo, &inner) != 0 || inner)
      return lower::ReportCallee(err, inner, reporter, 7, "eprj_MapInfoWrite");
    BackTo(file, layer);
    if (info->proParameters) {
      if (eprj_ProParametersWrite(file, layer.c_str(), info->proParameters, &inner) != 0 || inner)
        return lower::ReportCallee(err, inner, reporter, 8, "eprj_ProParametersWrite");
      BackTo(file, layer);
    }
  }
  if (info->styleLib) {
    eant_StyleLibraryWrite(io, layer.c_str(), kStyleLibraryNode, info->styleLib, &inner);
    if (inner) return lower::ReportCallee(err, inner, reporter, 9, "eant_StyleLibraryWrite");
    BackTo(file, layer);
  }
  if (info->symbolLib) {
    eant_SymbolLibraryWrite(io, layer.c_str(), kSymbolLibraryNode, info->symbolLib, &inner);
    if (inner) return lower::ReportCallee(err, inner, reporter, 10, "eant_SymbolLibraryWrite");
    BackTo(file, layer);
  }
  // The element list and the default styles of an earlier write of this layer are replaced, not
  // kept beside the new ones (a reader would find the old ones first, and an emptied list would
  // come back).
  if (!RemoveChildren(file, layer, kElementListNode, &inner) ||
      !RemoveChildren(file, layer, kSelectedStylesNode, &inner))
    return lower::ReportCallee(err, inner, reporter, 11, "ehfa_EntryDelete");
  BackTo(file, layer);
  // Called even if the info has no elements, after the old list has been removed. The resulting
  // warning has a severity below 2 and does not stop the write.
  eant_ElementNodeAndListWrite(io, layer.c_str(), EANT_ELEMENTLIST, kElementListNode, info->elements, &inner);
  if (inner && inner->severity >= 2)
    return lower::ReportCallee(err, inner, reporter, 11, "eant_ElementNodeAndListWrite");
  inner.Drop(); // an empty list is only a warning
  BackTo(file, layer);
  if (info->defaultStyles) {
    // Of the three style sets only the default one is stored. The reader loads it as the selected
    // styles and copies it to the other two, so a different current selection does not survive a
    // write and a read.
    eant_SelectedStylesWrite(io, layer.c_str(), info->defaultStyles, &inner);
    if (inner) return lower::ReportCallee(err, inner, reporter, 12, "eant_SelectedStylesWrite");
    BackTo(file, layer);
  }
  // The flush comes before the modified flag is cleared. If it fails, or any step before it, the
  // info still counts as modified and the application knows there is something left to save.
  ehfa_FileFlush(file, &inner);
  if (inner) return lower::ReportCallee(err, inner, reporter, 13, "ehfa_FileFlush");
  info->modified = 0;
}
TAVIRON_GUARD_VOID(err)

void eant_AnnotationInfoWrite(Ehfa_File *file, const char *nodePath, const char *nodeName,
                              Eant_AnnotationInfo *info, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  lower::CalleeReport inner;
  // No option is named, so the permission keeps its default of 1 and the version flags are
  // written.
  eant_AnnotationInfoWriteWithOptions(file, nodePath, nodeName, info, &inner, EANT_OPTION_END);
  lower::PassOn(err, inner);
}
TAVIRON_GUARD_VOID(err)

Eant_AnnotationInfo *eant_AnnotationInfoReadWithOptions(Ehfa_File *file, const char *nodePath,
                                                        Eant_AnnotationInfo *info, Eerr_ErrorReport **err,
                                                        ...) try {
  static const char *reporter = "eant_AnnotationInfoReadWithOptions";
  lower::Clear(err);
  Options options;
  va_list ap;
  va_start(ap, err);
  const bool read = ReadOptions(kReadOptionList, ap, reporter, options, err);
  va_end(ap);
  // A refused option leaves the caller's info untouched, because its elements are dropped only
  // further down. If none was passed in, the result is null.
  if (!read) return info;
  if (!file) {
    lower::Report(err, reporter, 1, "Invalid input ehfaFile");
    return info;
  }
  // Two reports are needed: inner is emptied after each optional part, while damage holds the
  // notice of a shortened element list until the end, when it is passed on together with a valid
  // info.
  lower::CalleeReport inner, damage;
  InfoPtr made;
  if (info) {
    // An existing info loses its elements, selection and undo records before anything is read. If
    // the read fails later, the caller gets the info back without them.
    DropElements(info);
  } else {
    if (!(info = eant_AnnotationInfoCreate(file->init, &inner))) {
      lower::ReportCallee(err, inner, reporter, 2, "eant_AnnotationInfoCreate");
      return nullptr;
    }
    made.reset(info);
  }
  auto fail = [&](int32_t code, const char *callee) {
    lower::ReportCallee(err, inner, reporter, code, callee);
    return made ? nullptr : info; // a record made here is freed
  };
  {
    // The block ends before the libraries are checked and completed. FileMode is destroyed with
    // it, so the file's mode is restored and the context freed before the work that needs only
    // memory.
    Eant_FileIO *io = eant_FileIOCreate(&inner);
    if (!io) return fail(3, "eant_FileIOCreate");
    io->file = file;
    // The wish to keep elements is passed to the list reader as a bit in the context, since its
    // parameters have no place for it.
    if (options.keepReadElements == 1) io->reserved |= EANT_FILEIO_KEEP_READ_ELEMENTS;
    FileMode mode(file, io);
    if (!mode.Change(false, &inner)) return fail(4, "ehfa_FileChange");
    ++io->depth;

    // Version and flags come first because the header and element readers work with the same
    // context and must find them there. Setting the flags to 0 without permission has to happen
    // before those readers too.
    eant_AnnotationVersionRead(io, nodePath, &inner);
    if (inner) return fail(5, "eant_AnnotationVersionRead");
    eant_AnnotationVersionFlagsRead(io, nodePath, &inner);
    if (inner) return fail(6, "eant_AnnotationVersionFlagsRead");
    if (options.permission == 0) io->versionFlags = 0;

    Eant_AntHeader *header = eant_AntHeaderRead(io, nodePath, info->antHead, &inner);
    // Unlike the parts further down, the header is required. Without it the read fails, and the
    // message names the path so that the user can tell which layer was meant.
    if (inner || !header) {
      lower::ReportChained(err, inner, reporter, 7, "Error returned from eant_AntHeaderRead for layer %s",
                           nodePath ? nodePath : "");
      return made ? nullptr : info; // a record made here is freed
    }
    info->antHead = header;
    const std::string layer = CurrentPath(file, &inner);
    if (inner) return fail(7, "ehfa_CurrentEntryPath");

    // Map information and projection are optional.
    if (Eprj_MapInfo *map = eprj_MapInfoRead(file, layer.c_str(), info->mapInfo, 0, &inner); map && !inner) {
      info->mapInfo = map;
      BackTo(file, layer);
      // Tried only once map information has been read, which matches the writer: it stores a
      // projection only together with map information.
      Eprj_ProParameters *parameters =
          eprj_ProParametersRead(file, layer.c_str(), info->proParameters, 0, &inner);
      if (parameters && !inner) info->proParameters = parameters;
    } else if (map != info->mapInfo) {
      // Reached only if the call returned a record other than the info's own. Such a record has no
      // owner yet and is freed, while the info's record must not be freed through this pointer.
      eprj_MapInfoFree(&map);
    }
    // Failing to read these two parts is not an error of the layer. The report is dropped so that
    // the checks of later steps do not take it for their own.
    inner.Drop();
    BackTo(file, layer);

    Eant_Element *elements = eant_ElementNodeAndListRead(info, io, layer.c_str(), EANT_ELEMENTLIST, &inner);
    if (inner && inner->severity >= 2) {
      // With a severity of 2 or more the elements read so far are not used. They are not yet
      // attached to the info, so they have to be freed here.
      eant_ElementListFree(&elements);
      return fail(8, "eant_ElementNodeAndListRead");
    }
    // A list cut short at a damaged element (asked for; the list reader's code 3) is told to the
    // caller; a missing list node (code 2) only means no elements.
    if (options.keepReadElements == 1 && inner && inner->code == 3) lower::PassOn(&damage, inner);
    inner.Drop();
    info->elements = elements;
    BackTo(file, layer);

    // Optional as well. If nothing is read the info keeps the set it had, and an info without one
    // gets its initial styles further down.
    if (Eant_SelectedStyles *styles =
            eant_SelectedStylesRead(io, layer.c_str(), info->selectedStyles, &inner);
        styles && !inner)
      info->selectedStyles = styles;
    inner.Drop();
    BackTo(file, layer);

    // There are three outcomes. A library read without a report is taken. A report by
    // eant_StyleLibraryRead itself with code 7 or higher fails the whole read; code 8, for
    // example, does. Anything else drops the library, and eant_LibrariesValidate provides for it
    // later. The reporter's name is compared because the same code from another function would
    // mean something different.
    Eant_StyleLibrary *library =
        eant_StyleLibraryRead(io, ChildPath(layer, kStyleLibraryNode).c_str(), info->styleLib, &inner);
    if (library && !inner) {
      info->styleLib = library;
    } else if (inner && inner->reporter && std::strcmp(inner->reporter, "eant_StyleLibraryRead") == 0 &&
               inner->code >= kStyleLibraryDamaged) {
      // A library node whose record cannot be read fails the read, as a damaged element does: the
      // default library in its place would be written back over the layer's own styles. (A layer
      // without the node takes the default one.)
      if (library != info->styleLib) eant_StyleLibraryFree(&library);
      return fail(16, "eant_StyleLibraryRead");
    } else {
      if (library != info->styleLib) eant_StyleLibraryFree(&library);
      eant_StyleLibraryFree(&info->styleLib);
    }
    inner.Drop();
    BackTo(file, layer);

    // Any failure here simply leaves the layer without its stored symbol library, and an earlier
    // one of the info is removed too. There is no separate case for damage as there is for the
    // style library.
    Eant_SymbolLibrary *symbols =
        eant_SymbolLibraryRead(io, ChildPath(layer, kSymbolLibraryNode).c_str(), info->symbolLib, &inner);
    if (symbols && !inner) {
      info->symbolLib = symbols;
    } else {
      if (symbols != info->symbolLib) eant_SymbolLibraryFree(&symbols);
      eant_SymbolLibraryFree(&info->symbolLib);
    }
    inner.Drop();
    BackTo(file, layer);
  }
  if (info->symbolLib && !info->symbolLib->styleLibrary) {
    // Symbols draw with the style library attached to their own library. If the file gave none, a
    // new one is made and filled with the layer's line styles; other kinds of style are not copied
    // here.
    Eant_StyleLibrary *own = eant_StyleLibraryCreate(&inner);
    if (!own) return fail(10, "eant_StyleLibraryCreate");
    info->symbolLib->styleLibrary = own;
    const int32_t count = info->styleLib && info->styleLib->lineStyles
                              ? edlm_CountList(info->styleLib->lineStyles, nullptr)
                              : 0;
    for (int32_t i = 0; i < count; ++i) {
      // The list may have gaps. edlm_GetAddr returns the address of the slot, so the pointer in it
      // is fetched first and an empty slot is skipped. With styles in slots 0, 1 and 3, the call
      // is made for these three and not for 2.
      if (!*static_cast<void **>(edlm_GetAddr(info->styleLib->lineStyles, i, nullptr))) continue;
      eant_LineStyleCopyBetweenLibs(i, info->styleLib, own, &inner);
      if (inner) return fail(11, "eant_LineStyleCopyBetweenLibs");
    }
  }
  // Number 0 of every kind of style exists, whatever the file held.
  eant_LibrariesValidate(info, &inner);
  if (inner) return fail(12, "eant_LibrariesValidate");
  if (!info->selectedStyles) {
    // The selection is set up after the validation, when both libraries exist and style number 0
    // of each kind can be relied on.
    eant_SelectedStylesInit(info, &inner);
    if (inner) return fail(13, "eant_SelectedStylesInit");
  }
  // Both sets are overwritten with the selected styles, also in an info that was passed in with
  // other ones. After a read all three sets are therefore equal.
  if (!(info->currentStyles = eant_SelectedStylesCopy(info->selectedStyles, info->currentStyles, &inner)))
    return fail(14, "eant_SelectedStylesCopy");
  if (!(info->defaultStyles = eant_SelectedStylesCopy(info->selectedStyles, info->defaultStyles, &inner)))
    return fail(15, "eant_SelectedStylesCopy");
  // The info now matches the file, so it starts as unmodified. The styles added above for missing
  // parts do not count as a change by the user.
  info->modified = 0;
  made.release();
  // Here the caller can get a report and a usable info together: the elements before the damaged
  // one are present, and the report says that the list was cut short. Callers that ask for this
  // must not treat the report alone as failure.
  lower::PassOn(err, damage);
  return info;
}
TAVIRON_GUARD(err, nullptr)

Eant_AnnotationInfo *eant_AnnotationInfoRead(Ehfa_File *file, const char *nodePath, Eant_AnnotationInfo *info,
                                             Eerr_ErrorReport **err) try {
  lower::Clear(err);
  lower::CalleeReport inner;
  // Passing 0 sets the flags to 0 after they are read, whereas the plain write leaves the
  // permission at 1 and stores them. A caller who needs the stored flags must use the variant with
  // options.
  Eant_AnnotationInfo *read = eant_AnnotationInfoReadWithOptions(
      file, nodePath, info, &inner, EANT_OPTION_VERSION_FLAGS, 0, EANT_OPTION_END);
  lower::PassOn(err, inner);
  return read;
}
TAVIRON_GUARD(err, nullptr)

// ---- Rendering --------------------------------------------------------------------------------

void eant_AnnotationInfoClearEvaluatedStyles(Eant_AnnotationInfo *info, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_AnnotationInfoClearEvaluatedStyles";
  lower::Clear(err);
  if (!info) return lower::Report(err, reporter, 1, "Invalid input antInfo");
  lower::CalleeReport inner;
  eant_StyleLibraryClearEvaluatedStyles(info->styleLib, &inner);
  if (inner) return lower::ReportCallee(err, inner, reporter, 2, "eant_StyleLibraryClearEvaluatedStyles");
  eant_SymbolLibraryClearEvaluatedStyles(info->symbolLib, &inner);
  if (inner) return lower::ReportCallee(err, inner, reporter, 3, "eant_SymbolLibraryClearEvaluatedStyles");
  // Besides the layer's own two libraries, cached objects can sit in the symbol libraries held for
  // the whole toolkit. That list is visited only if the package has data there.
  if (PackageData(info->initToolkitData)) eant_SymbolLibraryListClearEvaluatedStyles(info->initToolkitData, &inner);
  if (inner) lower::ReportCallee(err, inner, reporter, 4, "eant_SymbolLibraryListClearEvaluatedStyles");
}
TAVIRON_GUARD_VOID(err)

void eant_AnnotationRenderWithoutClearingStyles(Eant_AnnotationInfo *info, _exfr_XForm *transform,
                                                Eant_CoordSysConversion *conversion, Eevg_Drawing *drawing,
                                                Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_AnnotationRenderWithoutClearingStyles";
  lower::Clear(err);
  if (!info) return lower::Report(err, reporter, 1, "Invalid input annotation information");
  if (!conversion) return lower::Report(err, reporter, 2, "Invalid input coordConvert");
  lower::CalleeReport inner;
  // The setup is undone when the function returns, also after an error or for an empty layer, so
  // the caller's conversion gets its transform and reference coordinate back.
  RenderSetup setup(info, conversion, transform);
  if (!setup.Reference(info->antHead, false, &inner))
    return lower::ReportCallee(err, inner, reporter, 3, "eevg_CoordCreate");
  if (!info->elements) return;
  eant_ElementListRender(info->initToolkitData, info->styleLib, info->symbolLib, info->criteria,
                         info->elements, transform, conversion, drawing, &inner);
  if (inner) lower::ReportCallee(err, inner, reporter, 4, "eant_ElementListRender");
}
TAVIRON_GUARD_VOID(err)

void eant_AnnotationRender(Eant_AnnotationInfo *info, _exfr_XForm *transform,
                           Eant_CoordSysConversion *conversion, Eevg_Drawing *drawing,
                           Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_AnnotationRender";
  lower::Clear(err);
  lower::CalleeReport inner;
  // Clears before drawing so that objects cached for another drawing or scale are not reused, and
  // once more afterwards so that none outlive this render. A null info is caught by this first
  // call. If the render fails, the second clearing is left out, and the next call begins with one
  // anyway.
  eant_AnnotationInfoClearEvaluatedStyles(info, &inner);
  if (inner) return lower::ReportCallee(err, inner, reporter, 1, "eant_AnnotationInfoClearEvaluatedStyles");
  eant_AnnotationRenderWithoutClearingStyles(info, transform, conversion, drawing, &inner);
  if (inner) return lower::ReportCallee(err, inner, reporter, 2, "eant_ElementListRender");
  eant_AnnotationInfoClearEvaluatedStyles(info, &inner);
  if (inner) lower::ReportCallee(err, inner, reporter, 3, "eant_AnnotationInfoClearEvaluatedStyles");
}
TAVIRON_GUARD_VOID(err)

void eant_RenderDataFree(Eant_RenderData **renderData) try {
  if (!renderData || !*renderData) return;
  // The stack holds pointers to elements of the info. Freeing it does not touch the elements, so a
  // render may be given up at any point by freeing its data.
  edlm_FreeList((*renderData)->stack);
  emsc_HeapFreeEx(renderData);
}
TAVIRON_GUARD_QUIET_VOID

Eant_RenderData *eant_RenderDataCreateNoCount(Eant_AnnotationInfo *info, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_RenderDataCreateNoCount";
  lower::Clear(err);
  if (!info) {
    lower::Report(err, reporter, 4, "Invalid input antInfo");
    return nullptr;
  }
  auto *data = lower::HeapNew<Eant_RenderData>();
  if (!data) {
    lower::Report(err, reporter, 1, "Error allocating render data");
    return nullptr;
  }
  lower::CalleeReport inner;
  if (!(data->stack = edlm_NewStack(sizeof(Eant_Element *), &inner))) {
    lower::ReportCallee(err, inner, reporter, 2, "edlm_NewStack");
    eant_RenderDataFree(&data);
    return nullptr;
  }
  // The head of the element list is the starting entry. The incremental renderer works from this
  // stack between calls, so the element list must not be changed or freed while a render is in
  // progress.
  if (edlm_Push(data->stack, &info->elements, &inner) < 0) {
    lower::ReportCallee(err, inner, reporter, 3, "edlm_Push");
    eant_RenderDataFree(&data);
    return nullptr;
  }
  // The cache is cleared once at the start and again when eant_AnnotationRenderIncremental reports
  // completion, not between the steps, so later steps can use what earlier ones built.
  eant_AnnotationInfoClearEvaluatedStyles(info, &inner);
  if (inner) {
    lower::ReportCallee(err, inner, reporter, 4, "eant_AnnotationInfoClearEvaluatedStyles");
    // Frees the data and, by clearing the pointer, makes the return below yield null. The same
    // pattern ends eant_RenderDataCreate.
    eant_RenderDataFree(&data);
  }
  return data;
}
TAVIRON_GUARD(err, nullptr)

Eant_RenderData *eant_RenderDataCreate(Eant_AnnotationInfo *info, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_RenderDataCreate";
  lower::Clear(err);
  lower::CalleeReport inner;
  Eant_RenderData *data = eant_RenderDataCreateNoCount(info, &inner);
  if (!data) {
    lower::ReportCallee(err, inner, reporter, 1, "eant_RenderDataCreateNoCount");
    return nullptr;
  }
  // The only difference from the variant without count: the total lets the caller show progress,
  // at the price of going through the elements once before drawing begins.
  data->total = eant_ElementListCount(info->elements, &inner);
  if (inner) {
    lower::ReportCallee(err, inner, reporter, 2, "eant_ElementListCount");
    eant_RenderDataFree(&data);
  }
  return data;
}
TAVIRON_GUARD(err, nullptr)

int32_t eant_AnnotationRenderIncremental(Eant_AnnotationInfo *info, Eant_RenderData *renderData,
                                         _exfr_XForm *transform, Eant_CoordSysConversion *conversion,
                                         Eevg_Drawing *drawing, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_AnnotationRenderIncremental";
  lower::Clear(err);
  if (!info) {
    lower::Report(err, reporter, 1, "Invalid input annotation information");
    // Errors return 1, the value for a finished render. A caller that loops until the result is
    // not 0 therefore stops instead of repeating a failing step; the report tells the two cases
    // apart.
    return 1;
  }
  if (!renderData) {
    lower::Report(err, reporter, 2, "Invalid input renderData");
    return 1;
  }
  if (!conversion) {
    lower::Report(err, reporter, 3, "Invalid input coordConvert");
    return 1;
  }
  lower::CalleeReport inner;
  int32_t complete = 1;
  {
    // The inner block undoes the setup before the cached objects are cleared. The transform and
    // the database record are set again at each step, so the caller may do other work in between.
    RenderSetup setup(info, conversion, transform);
    // The reference coordinate stays in the conversion from one call to the next.
    if (!conversion->referenceCoord && !setup.Reference(info->antHead, true, &inner)) {
      lower::ReportCallee(err, inner, reporter, 4, "eevg_CoordCreate");
      return 1;
    }
    complete =
        eant_ElementListRenderIncremental(info->initToolkitData, renderData, info->styleLib, info->symbolLib,
                                          info->criteria, transform, conversion, drawing, &inner);
    if (inner) {
      lower::ReportCallee(err, inner, reporter, 5, "eant_ElementListRenderIncremental");
      return 1;
    }
  }
  if (complete) {
    // Only the last step clears the cache. A render that is abandoned halfway leaves it filled
    // until the next render or an explicit clearing.
    eant_AnnotationInfoClearEvaluatedStyles(info, &inner);
    if (inner) lower::ReportCallee(err, inner, reporter, 6, "eant_AnnotationInfoClearEvaluatedStyles");
  }
  return complete;
}
TAVIRON_GUARD(err, 1)

// ---- Whole-layer services ------------------------------------------------------------------------

void eant_AnnotationInfoTransformMap(Eant_AnnotationInfo *info, _exfr_XForm *transform, const char *mapUnits,
                                     void (*progress)(void *data, double percent, Eerr_ErrorReport **err),
                                     void *progressData, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_AnnotationInfoTransformMap";
  lower::Clear(err);
  if (!info) return lower::Report(err, reporter, 1, "Invalid input annotation info");
  lower::CalleeReport inner;
  // The element count is needed just to turn finished elements into a percentage. A failure to
  // count is dropped, as it should not stop the transform.
  Eant_ProgressInfo record{progress, progressData, eant_ElementListCount(info->elements, &inner), 0};
  inner.Drop();
  const char *oldUnits = info->mapInfo ? info->mapInfo->units.data : nullptr;
  // The layer is measured twice, as it is now and as it will be under the transform. Each box
  // gives a conversion of 10 paper units, so sizes in paper units can be related to the map before
  // and after. Both must be taken before the elements are moved.
  BoxPtr before(eant_GetAntBoundingBox(info, nullptr, &inner));
  if (!before)
    return lower::ReportChained(err, inner, reporter, 2, "Error returned from eant_GetAntBoundingBox.");
  Eant_CoordSysConversion *from = BoxConversion(before.get(), oldUnits, &inner);
  if (!from)
    return lower::ReportChained(err, inner, reporter, 3,
                                "Error returned from eant_CoordSysConversionSetValues for oldCoordConvert.");
  BoxPtr after(eant_GetAntBoundingBox(info, transform, &inner));
  Eant_CoordSysConversion *to = after ? BoxConversion(after.get(), mapUnits, &inner) : nullptr;
  // Frees both conversions on each way out from here. The second may still be null if the
  // transformed box could not be determined.
  auto done = [&]() {
    eant_CoordSysConversionFree(&from);
    eant_CoordSysConversionFree(&to);
  };
  if (!after) {
    done();
    return lower::ReportChained(err, inner, reporter, 4, "Error returned from eant_GetAntBoundingBox.");
  }
  if (!to) {
    done();
    return lower::ReportChained(err, inner, reporter, 5,
                                "Error returned from eant_CoordSysConversionSetValues for newCoordConvert.");
  }
  Eevg_Drawing *drawing = eant_CreateFakeEevgDrawingFromBoundingBox(after.get(), info->eevgInfo, &inner);
  if (!drawing) {
    done();
    return lower::ReportChained(err, inner, reporter, 6,
                                "Error returned from eant_CreateFakeEevgDrawingFromBoundingBox.");
  }
  // The old drawing is freed only once the new one exists, so a failure above leaves the info with
  // a usable drawing. The info owns the new one, and the two conversions merely point to it.
  if (info->fakeDrawing) eevg_DrawingFree(&info->fakeDrawing, nullptr);
  info->fakeDrawing = drawing;
  from->fakeDrawing = to->fakeDrawing = drawing;
  eant_ElementListTransformMap(info->elements, transform, from, to, mapUnits, &record, &inner);
  // The conversions are freed before the report is checked, so success and failure share the one
  // call.
  done();
  if (inner)
    return lower::ReportChained(err, inner, reporter, 7, "Error returned from eant_ElementListTransformMap.");
  // The layer box is computed again from the moved elements instead of reusing the predicted one,
  // since elements with sizes in paper units need not change exactly as the old box does.
  BoxPtr box(eant_ElementListBoundingBoxGet(info->elements, &inner));
  if (!box)
    return lower::ReportChained(err, inner, reporter, 8,
                                "Error returned from eant_ElementListBoundingBoxCompute.");
  eant_SetAntBoundingBox(info, box.get(), &inner);
  if (inner) lower::ReportChained(err, inner, reporter, 9, "Error returned from eant_SetAntBoundingBox.");
}
TAVIRON_GUARD_VOID(err)

void eant_AnnotationInfoReproject(Eant_AnnotationInfo *info, const Eprj_ProParameters *parameters,
                                  const char *mapUnits,
                                  void (*progress)(void *data, double percent, Eerr_ErrorReport **err),
                                  void *progressData, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_AnnotationInfoReproject";
  lower::Clear(err);
  if (!info) return lower::Report(err, reporter, 1, "Invalid input annotation info");
  // All three are needed: the layer's own projection as the source, the given one as the target,
  // and the map information for the present units and for the update at the end.
  if (!info->mapInfo || !info->proParameters || !parameters)
    return lower::Report(err, reporter, 2,
                         "Input annotation info does not have sufficent projection information.");
  lower::CalleeReport inner;
  Eprj_ProjectionPair *pair =
      lower::NewProjectionPair(info->proParameters, parameters, &inner);
  if (!pair)
    return lower::ReportChained(err, inner, reporter, 3, "Error returned from eprj_ProjectionPairInit.");
  // The target units go straight to the transform (the projections take them without a map
  // information of their own).
  _exfr_XForm *transform =
      exfr_XFormCreateFromProjPairAndMapInfo(pair, info->mapInfo, nullptr, mapUnits, &inner);
  // The pair served only to build the transform and is freed before the result is tested, so both
  // outcomes are covered.
  eprj_ProjectionPairFree(&pair);
  if (!transform)
    return lower::ReportChained(err, inner, reporter, 6,
                                "Error returned from exfr_XFormCreateFromProjPairAndMapInfo.");
  // The elements are moved while the info still describes the old projection and units, because
  // the transform step reads the old units from the map information. Updating that first would
  // give it the wrong starting units.
  eant_AnnotationInfoTransformMap(info, transform, mapUnits, progress, progressData, &inner);
  exfr_XFormFree(&transform, nullptr);
  if (inner)
    return lower::ReportChained(err, inner, reporter, 7,
                                "Error returned from eant_AnnotationInfoTransformMap.");
  Eprj_ProParameters *copy = eprj_ProParametersCopy(parameters, info->proParameters, &inner);
  if (!copy)
    return lower::ReportChained(err, inner, reporter, 8, "Error returned from eprj_ProParametersCopy.");
  // The elements already lie in the new projection, so from here on the info's description is
  // brought into line with them: first the parameters, then the corners, projection name and units
  // of the map information.
  info->proParameters = copy;
  BoxPtr box(eant_GetAntBoundingBox(info, nullptr, &inner));
  if (!box)
    return lower::ReportChained(err, inner, reporter, 9, "Error returned from eant_GetAntBoundingBox.");
  const double xmin = lower::At<double>(*box, 0, 0), ymin = lower::At<double>(*box, 1, 0);
  const double xmax = lower::At<double>(*box, 0, 1), ymax = lower::At<double>(*box, 1, 1);
  // Map y grows upwards, so the upper left corner takes the smallest x and the largest y. A box
  // from 100 to 300 in x and from 50 to 90 in y gives 100, 90 here and 300, 50 for the lower
  // right.
  if (eprj_MapInfoUpperLeftCenterSet(info->mapInfo, xmin, ymax, &inner) != 0)
    return lower::ReportChained(err, inner, reporter, 10,
                                "Error returned from eprj_MapInfoUpperLeftCenterSet.");
  if (eprj_MapInfoLowerRightCenterSet(info->mapInfo, xmax, ymin, &inner) != 0)
    return lower::ReportChained(err, inner, reporter, 11,
                                "Error returned from eprj_MapInfoLowerRightCenterSet.");
  if (eprj_MapInfoProjectionNameSet(info->mapInfo, parameters->proName.data, &inner) != 0)
    return lower::ReportChained(err, inner, reporter, 12,
                                "Error returned from eprj_MapInfoProjectionNameSet.");
  if (eprj_MapInfoUnitsSet(info->mapInfo, mapUnits, &inner) != 0)
    return lower::ReportChained(err, inner, reporter, 13, "Error returned from eprj_MapInfoUnitsSet.");
}
TAVIRON_GUARD_VOID(err)

void eant_AnnotationInfoMakeUniqueElementIDs(Eant_AnnotationInfo *info, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_AnnotationInfoMakeUniqueElementIDs";
  lower::Clear(err);
  if (!info) return lower::Report(err, reporter, 1, "Invalid input antInfo");
  lower::CalleeReport inner;
  // Numbering starts at 0 and the call returns where it ended. Storing that value in the header
  // lets elements created later continue from there without repeating a number. On failure the
  // header keeps its old value.
  const int32_t next = eant_ElementListMakeUniqueIDs(info->elements, 0, &inner);
  if (inner) return lower::ReportCallee(err, inner, reporter, 2, "eant_ElementListMakeUniqueIDs");
  if (info->antHead) info->antHead->nextElement = static_cast<uint32_t>(next);
}
TAVIRON_GUARD_VOID(err)

void eant_AnnotationDBIDataFunctionsAndDataSet(Eant_AnnotationInfo *info,
                                               Eant_AttributeStringFunction attributeString,
                                               Eant_ColumnNumberFunction columnNumber, void *data,
                                               Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_AnnotationDBIDataFunctionsAndDataSet";
  lower::Clear(err);
  if (!info) return lower::Report(err, reporter, 1, "Invalid input antInfo");
  lower::CalleeReport inner;
  // The existing record is passed in, so a second call updates it rather than adding another. The
  // result is stored only if it is not null, which keeps the earlier record on failure.
  // RenderSetup makes it current for the time of a render.
  Eant_DBIData *record =
      eant_DBIDataFunctionsAndDataSet(info->dbiData, attributeString, columnNumber, data, &inner);
  if (!record) return lower::ReportCallee(err, inner, reporter, 2, "eant_DBIDataFunctionsAndDataSet");
  info->dbiData = record;
}
TAVIRON_GUARD_VOID(err)

void eant_AnnotationDBIDataCurrentRowSet(Eant_AnnotationInfo *info, int32_t row, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_AnnotationDBIDataCurrentRowSet";
  lower::Clear(err);
  if (!info) return lower::Report(err, reporter, 1, "Invalid input antInfo");
  lower::CalleeReport inner;
  // The row is kept in the layer's record, so it has to be set before the render that should show
  // it. To draw the same layer for several rows, call this and then render, once for each row.
  eant_DBIDataCurrentRowSet(info->dbiData, row, &inner);
  if (inner) lower::ReportCallee(err, inner, reporter, 2, "eant_DBIDataCurrentRowSet");
}
TAVIRON_GUARD_VOID(err)

} // extern "C"
