// Annotation layers as nodes of hierarchical files: creating, opening, reading and writing back,
// closing, renaming, deleting and moving a layer.
//
// A layer alone in its file is written into a fresh file that replaces the old one by a rename. A
// layer that shares its file is written as a new node beside the old one, which then goes; the
// whole swap is one write bracket of the file, so the file on disk holds either the old layer or
// the new one.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>

#include "eant_layer.h"
#include "eant_package_internal.h"
#include "internal.h"
#include "efio.h"
#include "efnp.h"
#include "emsc.h"
#include "estr.h"
#include "folder_sync.h"

namespace lower = taviron::lower;
using taviron::eant::HeapText;
using taviron::eant::NodeListPtr;
using taviron::eant::NodeNamePtr;
using taviron::eant::ParseSingleNode;

namespace {

constexpr const char *kDefaultNode = ":Annotation";

bool IsRoot(const char *path) { return !path || !*path || std::strcmp(path, ":") == 0; }

// Opens or closes a write bracket of the file: the writes inside are committed together.
bool WriteBracket(Ehfa_File *file, bool open, Eerr_ErrorReport **err) {
  return open ? ehfa_FileChange(file, err, EHFA_CHANGE_WRITE_MODE, 0, 1, 1, 1, 0) == 0
              : ehfa_FileChange(file, err, EHFA_CHANGE_WRITE_MODE, 1, 1, 0, 1, 0) == 0;
}

bool NodeExists(Ehfa_File *file, const std::string &path) {
  return ehfa_EntryPeek(file, EHFA_PATH_PEEK, path.c_str(), nullptr) != nullptr;
}

// The node name of a layer open for writing, split; null after a report (codes 1 to 3).
NodeNamePtr WritableNodeName(const Eant_Layer *layer, const char *reporter, Eerr_ErrorReport **err) {
  if (!layer) {
    lower::Report(err, reporter, 1, "Invalid input annotation layer");
    return {};
  }
  if (!layer->file) {
    lower::Report(err, reporter, 2, "Input annotation layer is not open for writing");
    return {};
  }
  lower::CalleeReport inner;
  NodeNamePtr split{efnp_NodeNameParse(layer->layerName, &inner)};
  if (!split) lower::ReportCallee(err, inner, reporter, 3, "efnp_NodeNameParse");
  return split;
}

// Seeks the node name below nodePath; false when there is none, after the report (code) when the
// path cannot be joined.
bool SeekNode(const char *reporter, int32_t code, Ehfa_File *file, const char *nodePath, const char *name,
              Eerr_ErrorReport **err) {
  lower::CalleeReport inner;
  HeapText path{efnp_PathJoin(nodePath, name, &inner)};
  if (!path) {
    lower::ReportCallee(err, inner, reporter, code, "efnp_PathJoin");
    return false;
  }
  return ehfa_EntrySeek(file, EHFA_PATH, path.get(), nullptr) != nullptr;
}

} // namespace

std::string taviron::eant::AsideName(Ehfa_File *file, const std::string &parentPath, const char *name) {
  std::string aside = std::string("Old") + name;
  for (int32_t n = 1; NodeExists(file, parentPath + aside); ++n) aside = std::string("Old") + name + "_" + std::to_string(n);
  return aside;
}

void taviron::eant::RemoveScratch(const char *name) {
  efio_FileUnlink(name, nullptr);
  efio_FileUnlink((std::string(name) + "-journal").c_str(), nullptr);
}

bool taviron::eant::KeepModeOfReplaced(const char *scratch, const std::string &replaced) {
  const int fd = ::open(scratch, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  const bool kept = lower::KeepModeOf(replaced, fd);
  const int saved = errno;
  ::close(fd);
  errno = saved;
  return kept;
}

extern "C" {

Eant_Layer *eant_LayerCreate(Eerr_ErrorReport **err) try {
  lower::Clear(err);
  Eant_Layer *layer = lower::HeapNew<Eant_Layer>();
  if (!layer) lower::Report(err, "eant_LayerCreate", 1, "Error allocating Layer");
  return layer;
}
TAVIRON_GUARD(err, nullptr)

void eant_LayerFree(Eant_Layer **layer) try {
  if (!layer || !*layer) return;
  emsc_HeapFree((*layer)->layerName);
  eant_AnnotationInfoFree(&(*layer)->antInfo);
  emsc_HeapFreeEx(layer);
}
TAVIRON_GUARD_QUIET_VOID

Eant_Layer *eant_LayerNew(Eint_InitToolkitData *toolkit, Eevg_Control *control, const char *layerName,
                          Eant_AnnotationInfo *info, const Eevg_Color *background, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_LayerNew";
  lower::Clear(err);
  if (!layerName) {
    lower::Report(err, reporter, 1, "Invalid input layer name");
    return nullptr;
  }
  // An existing file may not hold the layer's node yet, and must hold its parent.
  auto checkNodes = [&](Ehfa_File *file, const char *nodePath, const char *parentPath) {
    if (NodeExists(file, nodePath)) {
      lower::Report(err, reporter, 6, "Layer already exists");
      return false;
    }
    if (IsRoot(parentPath) || NodeExists(file, parentPath)) return true;
    lower::Report(err, reporter, 7, "Error returned from ehfa_EntrySeek for parent");
    return false;
  };
  taviron::eant::NewLayerPlace place;
  if (!taviron::eant::FindNewLayerPlace(toolkit, layerName, kDefaultNode, reporter, IsRoot, checkNodes, place, err))
    return nullptr;
  lower::CalleeReport inner;
  Eant_Layer *layer = eant_LayerCreate(&inner);
  auto fail = [&](int32_t code, const char *callee) -> Eant_Layer * {
    if (callee)
      lower::ReportCallee(err, inner, reporter, code, callee);
    else
      lower::Report(err, reporter, code, "Error allocating layerName");
    ehfa_FileClose(place.file, nullptr);
    if (place.created) taviron::eant::RemoveScratch(place.fileName);
    if (layer && layer->antInfo == info) layer->antInfo = nullptr; // the caller's info stays theirs
    eant_LayerFree(&layer);
    return nullptr;
  };
  if (!layer) return fail(10, "eant_LayerCreate");
  layer->isNew = 1;
  layer->file = place.file;
  if (!(layer->layerName = estr_Duplicate(place.nodePath))) return fail(11, nullptr);
  if (!(layer->antInfo = info ? info : eant_AnnotationInfoCreate(toolkit, &inner)))
    return fail(12, "eant_AnnotationInfoCreate");
  eant_AnnotationInfoInit(layer->antInfo, control, background, &inner);
  if (inner) return fail(13, "eant_AnnotationInfoInit");
  return layer;
}
TAVIRON_GUARD(err, nullptr)

Eant_Layer *eant_LayerOpen(Eint_InitToolkitData *toolkit, Eevg_Control *control, const char *layerName,
                           const char *mode, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_LayerOpen";
  lower::Clear(err);
  if (!layerName) {
    lower::Report(err, reporter, 1, "Invalid input layer name");
    return nullptr;
  }
  if (!mode || std::strpbrk(mode, "aw")) {
    lower::Report(err, reporter, 4, "Invalid input mode");
    return nullptr;
  }
  NodeListPtr names{ParseSingleNode(layerName, reporter, 2, err)};
  if (!names) return nullptr;
  if (!toolkit) toolkit = eint_GetInit();
  lower::CalleeReport inner;
  Ehfa_File *file = ehfa_FileOpen(names->files[0], mode, toolkit, &inner);
  if (!file) {
    lower::ReportCallee(err, inner, reporter, 5, "ehfa_FileOpen");
    return nullptr;
  }
  Eant_Layer *layer = eant_LayerCreate(&inner);
  auto fail = [&](int32_t code, const char *callee) -> Eant_Layer * {
    if (callee)
      lower::ReportCallee(err, inner, reporter, code, callee);
    else
      lower::Report(err, reporter, code, "Error allocating layerName");
    ehfa_FileClose(file, nullptr);
    eant_LayerFree(&layer);
    return nullptr;
  };
  if (!layer) return fail(6, "eant_LayerCreate");
  layer->file = file;
  if (!(layer->layerName = estr_Duplicate(names->nodeCount == 1 ? names->nodes[0] : kDefaultNode)))
    return fail(7, nullptr);
  eant_AnnotationRead(layer, &inner);
  if (inner) return fail(8, "eant_AnnotationRead");
  layer->antInfo->initToolkitData = toolkit;
  if (!std::strchr(mode, '+')) {
    layer->file = nullptr;
    ehfa_FileClose(std::exchange(file, nullptr), &inner);
    if (inner) return fail(9, "ehfa_FileClose");
  }
  eant_GetFakeEevgDrawing(layer->antInfo, control, &inner);
  if (inner) return fail(10, "eant_GetFakeEevgDrawing");
  return layer;
}
TAVIRON_GUARD(err, nullptr)

void eant_AnnotationRead(Eant_Layer *layer, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_AnnotationRead";
  lower::Clear(err);
  if (!layer) return lower::Report(err, reporter, 1, "Invalid input annotation layer");
  // Read again through a handle whose file another handle has replaced, the layer would be the
  // one it read before, not the one at its name.
  if (layer->file && !lower::StillAtItsName(layer->file))
    return lower::Report(err, reporter, 3,
                         "%.400s was replaced since the layer was opened: open it again to read it",
                         layer->file->fileName);
  lower::CalleeReport inner;
  Eant_AnnotationInfo *info = eant_AnnotationInfoReadWithOptions(layer->file, layer->layerName, layer->antInfo,
                                                                 &inner, EANT_OPTION_VERSION_FLAGS, 1,
                                                                 EANT_OPTION_END);
  if (info) layer->antInfo = info;
  if (inner || !info) lower::ReportCallee(err, inner, reporter, 2, "eant_AnnotationInfoRead");
}
TAVIRON_GUARD_VOID(err)

void eant_AnnotationWrite(Eant_Layer *layer, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  lower::CalleeReport inner;
  eant_AnnotationWriteNewFile(layer, &inner);
  if (layer) layer->isNew = 0;
  lower::PassOn(err, inner);
}
TAVIRON_GUARD_VOID(err)

void eant_AnnotationWriteNewFile(Eant_Layer *layer, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_AnnotationWriteNewFile";
  lower::Clear(err);
  const NodeNamePtr split = WritableNodeName(layer, reporter, err);
  if (!split) return;
  lower::CalleeReport inner;
  Ehfa_File *file = layer->file;
  Eint_InitToolkitData *toolkit = file->init;

  // Is the layer alone in its file?
  bool alone = IsRoot(split->parentPath);
  if (alone) {
    if (ehfa_EntrySeek(file, EHFA_PATH, layer->layerName, &inner)) {
      alone = !ehfa_EntryCurrentHasPrev(file) && !ehfa_EntryCurrentHasNext(file);
    } else if (inner) {
      return lower::ReportCallee(err, inner, reporter, 4, "ehfa_EntrySeek");
    } else if (ehfa_EntrySeek(file, EHFA_PATH, ":", &inner)) {
      alone = !ehfa_EntryCurrentHasChild(file);
    } else {
      return lower::ReportCallee(err, inner, reporter, 5, "ehfa_EntrySeek for parent");
    }
  }
  if (!alone) {
    eant_AnnotationWriteExistingFile(layer, &inner);
    if (inner) lower::ReportCallee(err, inner, reporter, 6, "eant_AnnotationWriteExistingFile");
    return;
  }

  // Alone: the layer is written into a fresh file beside the old one and flushed there; only then
  // does the fresh file take the old one's name (the rename flushes the folder). Until that rename
  // the layer keeps its old file, open and unchanged, and a failure removes the fresh file.
  // Another handle of the layer may have put its own file in that place since: the rename would
  // throw that layer away, and the write is refused.
  if (!lower::StillAtItsName(file))
    return lower::Report(
        err, reporter, 13,
        "%.400s was replaced since the layer was read: writing would lose the layer now there",
        file->fileName);
  const std::string oldName = file->fileName ? file->fileName : "";
  const std::filesystem::path path(oldName);
  std::string directory = path.parent_path().string(), base = path.filename().string();
  if (directory.size() > 254 || base.size() > 254 || base.empty())
    return lower::Report(err, reporter, 7, "Unable to allocate fileName");
  if (directory.empty()) directory = ".";
  HeapText temporary{efio_TempName(directory.c_str(), base.c_str(), &inner)};
  if (!temporary) return lower::ReportChained(err, inner, reporter, 8, "Unable to allocate tempFileName");
  Ehfa_File *fresh = ehfa_FileCreate(temporary.get(), toolkit, &inner);
  if (!fresh) {
    taviron::eant::RemoveScratch(temporary.get());
    return lower::ReportCallee(err, inner, reporter, 9, "ehfa_FileCreate");
  }
  // The info's write clears its modified mark; a failure after it gives the mark back, so that
  // the layer is still taken as unwritten (its close writes it again).
  const int32_t modified = layer->antInfo ? layer->antInfo->modified : 0;
  auto discard = [&] {
    ehfa_FileClose(fresh, nullptr);
    taviron::eant::RemoveScratch(temporary.get());
    if (layer->antInfo) layer->antInfo->modified = modified;
  };
  eant_AnnotationInfoWriteWithOptions(fresh, split->parentPath, split->nodeName, layer->antInfo, &inner,
                                      EANT_OPTION_VERSION_FLAGS, 1, EANT_OPTION_END);
  if (inner) {
    discard();
    return lower::ReportCallee(err, inner, reporter, 10, "eant_AnnotationInfoWriteWithOptions");
  }
  ehfa_FileFlush(fresh, &inner);
  if (inner) {
    discard();
    return lower::ReportCallee(err, inner, reporter, 11, "ehfa_FileFlush");
  }
  // The fresh file takes the permission bits of the one it replaces: a layer kept private stays so.
  if (!taviron::eant::KeepModeOfReplaced(temporary.get(), oldName)) {
    const int error = errno;
    lower::Report(err, reporter, 12, "Error renaming temporary file: cannot give it the permissions of %s: %s",
                  oldName.c_str(), std::strerror(error));
    discard();
    return;
  }
  if (ehfa_FileChange(fresh, &inner, EHFA_CHANGE_RENAME, oldName.c_str(), 0) != 0) {
    lower::ReportChained(err, inner, reporter, 12, "Error renaming temporary file");
    discard();
    return;
  }
  // The fresh file holds the name now; the old handle reaches only the replaced content.
  ehfa_FileClose(std::exchange(layer->file, fresh), nullptr);
}
TAVIRON_GUARD_VOID(err)

void eant_AnnotationWriteExistingFile(Eant_Layer *layer, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_AnnotationWriteExistingFile";
  lower::Clear(err);
  const NodeNamePtr split = WritableNodeName(layer, reporter, err);
  if (!split) return;
  lower::CalleeReport inner;
  Ehfa_File *file = layer->file;
  const char *parent = split->parentPath, *name = split->nodeName;

  // The old node steps aside under a name no node of the parent has yet: "Old" + its name,
  // followed by a number when that is taken (it may be a layer of the user's).
  const std::string parentPath = IsRoot(parent) ? std::string(":") : std::string(parent) + ":";
  const std::string old = taviron::eant::AsideName(file, parentPath, name);
  const int32_t modified = layer->antInfo ? layer->antInfo->modified : 0;

  if (!WriteBracket(file, true, &inner)) return lower::ReportCallee(err, inner, reporter, 4, "ehfa_FileChange");
  struct Close {
    Ehfa_File *file;
    ~Close() {
      lower::CalleeReport inner;
      WriteBracket(file, false, &inner);
      if (inner) eerr_PrintErrorReport(inner.Get(), 1, nullptr);
    }
  } close{file};
  const bool existed = NodeExists(file, parentPath + name);
  if (existed) {
    eant_LayerRename(file, parent, name, old.c_str(), &inner);
    if (inner) return lower::ReportCallee(err, inner, reporter, 5, "eant_LayerRename");
  }
  eant_AnnotationInfoWriteWithOptions(file, parent, name, layer->antInfo, &inner, EANT_OPTION_VERSION_FLAGS, 0,
                                      EANT_OPTION_END);
  if (inner) {
    lower::ReportCallee(err, inner, reporter, 6, "eant_AnnotationInfoWriteWithOptions");
    eant_LayerDelete(file, parent, name, nullptr);
    if (existed) eant_LayerRename(file, parent, old.c_str(), name, nullptr);
    return;
  }
  if (existed) {
    eant_LayerDelete(file, parent, old.c_str(), &inner);
    if (inner) {
      if (layer->antInfo) layer->antInfo->modified = modified; // not taken as written
      lower::ReportCallee(err, inner, reporter, 7, "eant_LayerDelete");
    }
  }
}
TAVIRON_GUARD_VOID(err)

void eant_LayerClose(Eant_Layer *layer, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_LayerClose";
  lower::Clear(err);
  if (!layer) return lower::Report(err, reporter, 1, "Invalid input layer");
  lower::CalleeReport inner;
  if (layer->antInfo) {
    eant_DoLayerClosedCallbacks(layer->antInfo, layer, &inner);
    if (inner) return lower::ReportCallee(err, inner, reporter, 2, "eant_DoLayerClosedCallbacks");
  }
  if (layer->file) {
    if (layer->antInfo && layer->antInfo->modified) {
      eant_AnnotationWrite(layer, &inner);
      if (inner) {
        lower::ReportCallee(err, inner, reporter, 3, "eant_AnnotationWrite");
        ehfa_FileClose(std::exchange(layer->file, nullptr), nullptr);
        return eant_LayerFree(&layer);
      }
    }
    ehfa_FileClose(std::exchange(layer->file, nullptr), &inner);
    if (inner) lower::ReportCallee(err, inner, reporter, 4, "ehfa_FileClose");
  }
  eant_LayerFree(&layer);
}
TAVIRON_GUARD_VOID(err)

void eant_LayerRename(Ehfa_File *file, const char *nodePath, const char *oldName, const char *newName,
                      Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_LayerRename";
  lower::Clear(err);
  if (!nodePath) return lower::Report(err, reporter, 1, "Invalid input nodepath");
  if (!oldName) return lower::Report(err, reporter, 2, "Invalid input oldLayername");
  if (!newName) return lower::Report(err, reporter, 3, "Invalid input newLayername");
  // The new name must be a node name, which a path finds again (a text with ":" would be taken for
  // the path of the entry to rewrite, and the node keep its name; a parenthesis would end the node
  // part of every layer name naming it, so that no layer name could open the layer again), and no
  // other node's beside it, which the renamed node would hide.
  const bool valid = !std::strpbrk(newName, ":()");
  bool taken = false;
  if (valid && *newName && std::strcmp(oldName, newName) != 0) {
    lower::CalleeReport joined;
    HeapText path{efnp_PathJoin(nodePath, newName, &joined)};
    taken = path && NodeExists(file, path.get());
  }
  if (!SeekNode(reporter, 4, file, nodePath, oldName, err)) return;
  if (!valid) return lower::Report(err, reporter, 6, "Invalid new layer name %s", newName);
  if (taken) return lower::Report(err, reporter, 7, "Layer %s already exists", newName);
  lower::CalleeReport inner;
  if (!ehfa_EntryWrite(file, nullptr, newName, nullptr, EHFA_OVERWRITE, &inner) || inner)
    lower::ReportCallee(err, inner, reporter, 5, "ehfa_EntryWrite");
}
TAVIRON_GUARD_VOID(err)

void eant_LayerDelete(Ehfa_File *file, const char *nodePath, const char *nodeName, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_LayerDelete";
  lower::Clear(err);
  if (!nodePath) return lower::Report(err, reporter, 1, "Invalid input nodepath");
  if (!nodeName) return lower::Report(err, reporter, 2, "Invalid input nodename");
  if (!SeekNode(reporter, 3, file, nodePath, nodeName, err)) return;
  lower::CalleeReport inner;
  if (ehfa_EntryDelete(file, &inner) != 0) lower::ReportCallee(err, inner, reporter, 4, "ehfa_EntryDelete");
}
TAVIRON_GUARD_VOID(err)

void eant_LayerReplaceWithNew(Eint_InitToolkitData *toolkit, Eevg_Control *control, const char *layerName,
                              Eant_Layer *layer, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_LayerReplaceWithNew";
  lower::Clear(err);
  if (!layer) return lower::Report(err, reporter, 1, "Invalid input layer");
  // The new node is found first: a layer whose replacement cannot be made stays open at its node.
  lower::CalleeReport inner;
  Eant_Layer *made = eant_LayerNew(toolkit, control, layerName, layer->antInfo, nullptr, &inner);
  if (!made) return lower::ReportCallee(err, inner, reporter, 2, "eant_LayerNew");
  if (layer->file) ehfa_FileClose(std::exchange(layer->file, nullptr), nullptr);
  emsc_HeapFree(layer->layerName);
  layer->layerName = std::exchange(made->layerName, nullptr);
  layer->file = std::exchange(made->file, nullptr);
  layer->antInfo = std::exchange(made->antInfo, nullptr);
  layer->isNew = made->isNew;
  layer->antInfo->modified = 1;
  eant_LayerFree(&made);
}
TAVIRON_GUARD_VOID(err)

double eant_LayerGetModTime(Eant_Layer *layer, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_LayerGetModTime";
  lower::Clear(err);
  if (!layer) {
    lower::Report(err, reporter, 1, "Invalid input annotation layer");
    return 0;
  }
  if (!layer->antInfo) {
    lower::Report(err, reporter, 2, "Invalid antInfo in input annotation layer");
    return 0;
  }
  if (!layer->antInfo->antHead) {
    lower::Report(err, reporter, 3, "Invalid antHead in antInfo in input annotation layer");
    return 0;
  }
  return layer->antInfo->antHead->modTime;
}
TAVIRON_GUARD(err, 0)

} // extern "C"

namespace taviron::eant {

Efnp_NodeList *ParseSingleNode(const char *fileNodeName, const char *reporter, int32_t code, Eerr_ErrorReport **err) {
  lower::CalleeReport inner;
  NodeListPtr list{efnp_FileNodeListParse(fileNodeName, &inner)};
  if (!list) {
    lower::ReportCallee(err, inner, reporter, code, "efnp_FileNodeListParse");
    return nullptr;
  }
  if (list->fileCount != 1 || list->nodeCount > 1) {
    lower::Report(err, reporter, code + 1, "Input fileNodeName is not single node");
    return nullptr;
  }
  return list.release();
}

} // namespace taviron::eant
