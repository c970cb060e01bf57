// The writer of stored compositions: one node per composition with its subtree in a hierarchical
// file, the records of the frames and layers below it. A whole save is one write unit of the
// file, so a save that fails leaves the file as it was.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "efnp.h"
#include "ehfa_unit.h"
#include "emap_kinds_internal.h"
#include "emap_vue_internal.h"
#include "emsc.h"
#include "estr.h"
#include "folder_sync.h"
#include "owned_records.h"
#include "internal.h"

namespace {

namespace lower = taviron::lower;
namespace emap = taviron::emap;
namespace record = taviron::record;
using emap::Warn;

// A counted string that refers to text (null: none); the image that holds it owns nothing.
Emif_String View(const char *text) {
  // The count takes in the terminating zero, so "abc" gives 4 and an empty text gives 1. Only a
  // null text gives 0, which keeps "none" apart from "empty".
  if (!text) return {0, nullptr};
  return {static_cast<int32_t>(std::strlen(text) + 1), const_cast<char *>(text)};
}
// The length is measured again from the text; the stored count only tells whether there is a text.
// A count of 0 or less gives none even when the pointer is set.
Emif_String View(const Emap_String &text) { return View(text.count > 0 ? text.string : nullptr); }

// Flags are stored as 0 or 1 alone: a 2 or a -1 in the model becomes 1.
int32_t Boolean(int32_t value) { return value != 0 ? 1 : 0; }

// A node's messages: the design's and the write's.
struct NodeMessages {
  // The name each report is made under. The two codes differ between writers, so each caller
  // brings its own set.
  const char *reporter;
  int32_t designCode;
  const char *design;
  int32_t writeCode;
  const char *write;
};

// Puts the design in the file's dictionary and writes the record as the node name under path (or
// the current entry) by the relation. 0, or -1 with a report.
int32_t WriteNode(Ehfa_File *file, const char *path, const char *name, int32_t relation, const void *image,
                  const record::Design &design, const NodeMessages &m, Eerr_ErrorReport **err) {
  // The dictionary is read from the file, so a null file is turned away first, under the design's
  // code and message.
  if (!file) {
    Warn(err, nullptr, m.reporter, m.designCode, "%s", m.design);
    return -1;
  }
  lower::CalleeReport inner;
  // The object write takes the definition found here, so the design has to be in the dictionary
  // before the record is written. What the callee reports gathers in inner and goes along with
  // this function's own report.
  const Emif_Design *defined = record::Define(design, file->dictionary, &inner);
  if (!defined) {
    Warn(err, inner.Release(), m.reporter, m.designCode, "%s", m.design);
    return -1;
  }
  // A null image counts as a failed write, not as an empty node. emap_VueLayerTypeWrite relies on
  // this to refuse a null layer type.
  if (!image || !ehfa_ObjectWrite(file, path, name, design.name, relation, image, defined, &inner)) {
    Warn(err, inner.Release(), m.reporter, m.writeCode, "%s", m.write);
    return -1;
  }
  return 0;
}

// The transform node below the current entry (always written: null writes none).
bool TransformWritten(Ehfa_File *file, const _exfr_XForm *xform, Eerr_ErrorReport **err) {
  // Turns the callee's 0 for success into true, so that callers can join this step to others in
  // one condition.
  return exfr_XFormWrite(file, nullptr, xform, err) == 0;
}

// A kind's node under the current entry, then its transform below it.
int32_t WriteKindNode(Ehfa_File *file, const char *node, const void *image, const _exfr_XForm *xform,
                      const record::Design &design, const NodeMessages &m, Eerr_ErrorReport **err) {
  lower::Clear(err);
  // The null path makes the current entry the parent. The node written here then becomes the
  // current entry, which is why the transform that follows lands below it.
  if (WriteNode(file, nullptr, node, EHFA_CHILD, image, design, m, err) != 0) return -1;
  lower::CalleeReport inner;
  // A failed transform has code 3 for every kind that comes through here, whatever codes the
  // caller gave for its design and its write.
  if (!TransformWritten(file, xform, &inner)) {
    Warn(err, inner.Release(), m.reporter, 3, "Error writing transform to output file");
    return -1;
  }
  return 0;
}

// ---- The saves of the model ----

// The layer-type node of a record numbered `number`, and the record below it by its kind's save.
int32_t LayerSave(Ehfa_File *file, const void *data, int32_t type, int32_t temporary, int32_t relation, int32_t number,
                  Eerr_ErrorReport **err) {
  constexpr const char *kReporter = "emap_LayerSaveToVue";
  lower::Clear(err);
  // Nothing to write is a success. The callers pass an annotation pointer without testing it and
  // count on this for a composition or frame that has none.
  if (!data) return 0;
  const emap::KindFunctions *kind = emap::kKinds.Find(type);
  // The kind is dereferenced further down only after this slot proved to be filled, so a type
  // without a save function never gets as far as its stored name.
  auto save = lower::SlotOf(kind, &emap::KindFunctions::save);
  if (!save) {
    Warn(err, nullptr, kReporter, 1, "Invalid layer type %d", type);
    return -1;
  }
  // The temporary flag has no field of its own in the record: it is carried by the prefix of the
  // type name.
  const std::string text =
      temporary ? lower::Format("Temporary %s", kind->storedName) : std::string(kind->storedName);
  lower::CalleeReport inner;
  if (emap_VueLayerTypeWrite(file, text.c_str(), relation, number, &inner) != 0) {
    Warn(err, inner.Release(), kReporter, 2, "Error writing vue map layer type to output file");
    return -1;
  }
  // The kind's save writes below the layer node and moves the current entry with it. The place is
  // kept here so that it can be found again afterwards.
  emap::SavedEntry layerNode(file, &inner);
  if (!layerNode) {
    Warn(err, inner.Release(), kReporter, 3, "Error keeping the place of vue map layer type %d", number);
    return -1;
  }
  // The kind's save has already named its failure, so its report is passed on without another on
  // top.
  if (save(file, data, &inner) != 0) {
    lower::PassOn(err, inner);
    return -1;
  }
  // The caller places the next layer with EHFA_NEXT, relative to the current entry. Without this
  // step that layer would be put beside a node inside this one.
  if (!layerNode.Restore(&inner)) {
    Warn(err, inner.Release(), kReporter, 3, "Error keeping the place of vue map layer type %d", number);
    return -1;
  }
  return 0;
}

// The stored image of a composition: page size in the composition's units.
bool CompositionImage(const Emap_Composition &composition, Emap_VueMapComposition &image, Eerr_ErrorReport **err) {
  // The size is converted in a copy, so the composition itself stays in meters. A width of 0.2794
  // meters is stored as 11 when the units are inches.
  double size[2] = {composition.width, composition.height};
  if (!emap::ConvertLengths(size, 2, "meters", emap::TextOf(composition.units), err)) return false;
  image.width = size[0];
  image.height = size[1];
  // The image borrows the composition's text, so it may be used only while the composition lives.
  image.units = View(composition.units);
  image.displayScale = composition.displayScale;
  image.backgroundRed = composition.background.red;
  image.backgroundGreen = composition.background.green;
  image.backgroundBlue = composition.background.blue;
  // Only the presence of an annotation is stored in this record; CompositionSave writes the layer
  // itself after the frames.
  image.compositionAnnotation = composition.annotation ? 1 : 0;
  return true;
}

int32_t CompositionSave(Ehfa_File *file, const Emap_Composition &composition, const char *parentPath,
                        const char *nodeName, Eerr_ErrorReport **err) {
  constexpr const char *kReporter = "emap_CompositionSaveToVue";
  lower::CalleeReport inner;
  Emap_VueMapComposition image{};
  // The conversion comes first, so units that cannot be converted stop the save before the
  // composition's node is written. Both failures are reported under code 1.
  if (!CompositionImage(composition, image, &inner) ||
      emap_VueMapCompositionWrite(file, &image, parentPath, nodeName, 0, &inner) != 0) {
    Warn(err, inner.Release(), kReporter, 1, "Error writing vue map composition to output file");
    return -1;
  }
  // The version goes below the composition's node and becomes the current entry. The first frame
  // is placed next to it, so this write has to stay between the composition and the frames.
  if (emap_VueVersionWrite(file, &inner) != 0) {
    Warn(err, inner.Release(), kReporter, 2, "Error writing vue map composition version to output file");
    return -1;
  }
  int32_t count = 0;
  // Frames are numbered from 0 in list order. LayerSave returns to the node it wrote, so each
  // frame follows the one before it as a sibling.
  for (const Emap_Frame *frame = composition.frames; frame; frame = frame->next, ++count) {
    if (LayerSave(file, frame, emap::kFrameCode, 0, EHFA_NEXT, count, &inner) != 0) {
      Warn(err, inner.Release(), kReporter, 3, "Error writing vue map frame to output file");
      return -1;
    }
  }
  // The annotation takes the number after the last frame: with two frames, "Layer 0" and "Layer
  // 1", it becomes "Layer 2". Type codes are the kind plus one, as in FrameSaveToVue.
  if (LayerSave(file, composition.annotation, EMAP_ANNOTATION_LAYER + 1, 0, EHFA_NEXT, count, &inner) != 0) {
    Warn(err, inner.Release(), kReporter, 4, "Error writing composition annotation layer to output file");
    return -1;
  }
  return 0;
}

// ---- Opening the file ----

// How the file to write is found: an existing hierarchical file, or none (a new file, over a
// plain file of that name when there is one).
enum class Existing { None, Hierarchical, Plain, Failed };

Existing Examine(const char *path, Eerr_ErrorReport **err) {
  constexpr const char *kReporter = "emap_VueFileCreate";
  lower::CalleeReport inner;
  const int32_t exists = efio_FileExists(path, &inner);
  inner.Drop(); // a path that cannot be examined is created: its creation says why it fails
  if (!exists) return Existing::None;
  const int32_t hierarchical = ehfa_IsHFAFile(path, &inner);
  // The report decides here, not the returned value: a 0 with a report means the file could not be
  // checked, and taking it for a plain file would lead to replacing it.
  if (inner) {
    lower::ReportChained(err, inner, kReporter, 1, "Error checking status of file %s", path);
    return Existing::Failed;
  }
  return hierarchical ? Existing::Hierarchical : Existing::Plain;
}

// Deletes the entry at parentPath:nodeName when the file holds one. 0, or -1 with a report.
int32_t DeleteEntry(Ehfa_File *file, const char *path, const char *parentPath, const char *nodeName,
                    Eerr_ErrorReport **err) {
  constexpr const char *kReporter = "emap_VueFileCreate";
  lower::CalleeReport inner;
  // Joins the parent's path and the node's name into one path for the seek; the holder frees it on
  // every return.
  lower::HeapPtr<char> entry(efnp_NodePathSet(parentPath, nodeName, EFNP_NODE_NAME, 0, &inner));
  if (!entry) {
    // The name may be the very thing that was missing, so a null is printed as an empty text.
    lower::ReportChained(err, inner, kReporter, 5, "Error Cannot Delete Entry %s in file %s", nodeName ? nodeName : "",
                         path);
    return -1;
  }
  if (!ehfa_EntrySeek(file, EHFA_PATH, entry.get(), &inner)) {
    if (!inner) return 0; // nothing to replace
    // A seek that failed (memory running out, a damaged file) has not shown the entry absent:
    // the new subtree written beside the old one would never be read.
    lower::ReportChained(err, inner, kReporter, 5, "Error Cannot Delete Entry %s in file %s", entry.get(), path);
    return -1;
  }
  // The delete is given no path: it works on the entry that the seek above has just made current.
  if (ehfa_EntryDelete(file, &inner) != 0) {
    lower::ReportChained(err, inner, kReporter, 5, "Error Cannot Delete Entry %s in file %s", entry.get(), path);
    return -1;
  }
  return 0;
}

// A new hierarchical file made under a temporary name beside path, renamed over path only when
// the save it holds is committed; removed when it is dropped.
class NewFile {
public:
  // Every early return of a caller ends here, so a save that was not put in place leaves no
  // temporary file behind.
  ~NewFile() { Drop(); }
  Ehfa_File *Create(const char *path, Eerr_ErrorReport **err) {
    lower::CalleeReport inner;
    // Each part is no longer than the whole path, so these sizes hold them with their terminating
    // zero. The vectors start out zeroed.
    std::vector<char> directory(std::strlen(path) + 2), base(std::strlen(path) + 2);
    estr_GetPathPart(path, directory.data(), static_cast<int32_t>(directory.size()));
    estr_GetNamePart(path, base.data(), static_cast<int32_t>(base.size()));
    // The temporary file goes in the directory of path because a rename cannot cross file systems.
    // A path without a directory part uses the current directory, and the leading dot keeps the
    // name out of plain listings.
    lower::HeapPtr<char> name(
        efio_TempName(directory[0] ? directory.data() : ".", (std::string(".") + base.data()).c_str(), &inner));
    if (!name) {
      lower::PassOn(err, inner);
      return nullptr;
    }
    // The name is kept before the file is created, so that Drop also removes what a failed
    // creation may have left on the disk.
    temporary_ = name.get();
    file_ = ehfa_FileCreate(name.get(), eint_GetInit(), err);
    return file_;
  }
  // Commits the file and puts it in place of path. A plain file it replaces hands on its
  // permission bits (never its set-id bits): a composition kept private stays private, instead of
  // taking the new file's default mode. False with a report; the file is then dropped.
  bool Place(const char *path, Eerr_ErrorReport **err) {
    struct stat replaced;
    // When nothing stands at path, or something other than a regular file, there are no
    // permissions to hand on and the new file keeps its default mode.
    if (::stat(path, &replaced) == 0 && S_ISREG(replaced.st_mode)) {
      lower::CalleeReport flushed; // the file is on the disk under its temporary name
      // The flush is judged by its report. It has to come before the open below, which looks for
      // the file on the disk by its name.
      ehfa_FileFlush(file_, &flushed);
      if (flushed) {
        lower::PassOn(err, flushed);
        return false;
      }
      // O_NOFOLLOW makes the open fail if the temporary name has become a symbolic link, so the
      // mode is not given to some other file.
      const int fd = ::open(temporary_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
      const bool kept = fd >= 0 && lower::KeepModeOf(path, fd);
      // The close below may change errno, so the reason of the failure is put aside first.
      const int keepErrno = errno;
      if (fd >= 0) ::close(fd);
      if (!kept) {
        lower::Report(err, "emap_VueFileCreate", 7, "Cannot give %s the permissions of %s: %s", temporary_.c_str(), path,
                      std::strerror(keepErrno));
        return false;
      }
    }
    // On failure the temporary name is still set, and Drop then removes the file.
    if (ehfa_FileChange(file_, err, EHFA_CHANGE_RENAME, path, 0) != 0) return false;
    // The file now stands at path. An empty name tells Drop that there is nothing left to remove.
    temporary_.clear();
    return true;
  }
  // Hands the open file to the caller, who has to close it. Call it only after Place has
  // succeeded: before that the temporary name is still set, and Drop would remove the file from
  // under its new owner.
  Ehfa_File *Release() { return std::exchange(file_, nullptr); }
  void Drop() {
    // The file is closed before its name is removed. The exchange leaves a null behind, so a
    // second Drop does not close it again. Errors are not reported here, since the file is being
    // thrown away.
    ehfa_FileClose(std::exchange(file_, nullptr), nullptr);
    if (temporary_.empty()) return;
    std::remove(temporary_.c_str());
    // The journal's name is built from the temporary file's name, so it has to go while that name
    // is still known. Often there is none, and the failed removal is ignored.
    std::remove((temporary_ + "-journal").c_str());
    temporary_.clear();
  }

private:
  // Owned until Release gives it away or Drop closes it.
  Ehfa_File *file_ = nullptr;
  // Empty when no file is left under a temporary name: before Create, after Place and after Drop.
  std::string temporary_;
};

} // namespace

// ---- The kinds' saves ----

namespace taviron::emap {

int32_t FrameSaveToVue(void *context, const void *record, Eerr_ErrorReport **err) {
  constexpr const char *kReporter = "emap_FrameSaveToVue";
  auto *file = static_cast<Ehfa_File *>(context);
  const auto &frame = *static_cast<const Emap_Frame *>(record);
  lower::Clear(err);
  lower::CalleeReport inner;
  Emap_VueMapFrame_1 image{};
  // The paper rectangle is converted in a copy, and the frame keeps its meters.
  double paper[4] = {frame.x, frame.y, frame.width, frame.height};
  // A failure is only noted here. Filling the image below does no harm, and the later steps test
  // ok before they touch the file.
  bool ok = ConvertLengths(paper, 4, "meters", TextOf(frame.paperUnits), &inner);
  const double x = paper[0], y = paper[1], width = paper[2], height = paper[3];
  image.id = frame.id;
  image.name = View(frame.name);
  // The record wants four corners where the frame has one corner and a size. With x 1, y 2, width
  // 3 and height 4 they are: lower left 1,2; upper left 1,6; upper right 4,6; lower right 4,2.
  image.paperllx = x;
  image.paperlly = y;
  image.paperulx = x;
  image.paperuly = y + height;
  image.paperurx = x + width;
  image.paperury = y + height;
  image.paperlrx = x + width;
  image.paperlry = y;
  image.paperunits = View(frame.paperUnits);
  // The file holds the reciprocal of the model's scale: 24000 in the frame is stored as 1/24000.
  image.scale = 1.0 / frame.scale;
  // In map coordinates the frame has two opposite corners, origin and clip. An origin of 100,200
  // and a clip of 300,500 give an upper left of 100,500 and a lower right of 300,200.
  image.llx = frame.originX;
  image.lly = frame.originY;
  image.ulx = frame.originX;
  image.uly = frame.clipY;
  image.urx = frame.clipX;
  image.ury = frame.clipY;
  image.lrx = frame.clipX;
  image.lry = frame.originY;
  image.units = View(frame.mapUnits);
  image.importGraphics = Boolean(frame.importGraphics);
  // The frame's import type counts only while graphics are imported; otherwise EMAP_MAPFRAME is
  // stored, whatever the field holds.
  image.importType = frame.importGraphics ? frame.importType : EMAP_MAPFRAME;
  image.frameAnnotation = frame.annotation ? 1 : 0;
  image.orientedToMapSystem = Boolean(frame.orientedToMapSystem);
  // Owns a transform made here and is declared outside the block below, since xform may point into
  // it until the frame is written.
  lower::XFormPtr made;
  const _exfr_XForm *xform = frame.transform;
  // The frame's own transform wins, and the affine one is turned into a transform only when there
  // is none. With neither, xform stays null, which is no failure.
  if (ok && !xform && frame.transformation) {
    made.reset(exfr_XFormCreateFromAffinePoly(frame.transformation, &inner));
    ok = (xform = made.get()) != nullptr;
  }
  if (ok) {
    // emap_VueMapFrameWrite leaves the current entry at or below the "Map Frame" node. Going back
    // to the frame's layer node lets the layers become its children, beside "Map Frame" and not
    // inside it.
    SavedEntry layerNode(file, &inner);
    ok = layerNode && emap_VueMapFrameWrite(file, &image, xform, frame.projection, frame.mapInfo, &inner) == 0 &&
         layerNode.Restore(&inner);
  }
  if (!ok) {
    Warn(err, inner.Release(), kReporter, 1, "Error writing vue map frame to output file");
    return -1;
  }
  // The layers are numbered as they are written: a node without its kind's record is left out
  // and takes no number, so the reader's walk over the numbers reaches every layer after it.
  int32_t count = 0;
  for (const Emap_Layer *layer = frame.layers; layer; layer = layer->next) {
    if (!layer->data) continue;
    // The type code is the kind plus one. A negative kind becomes -1, since -1 plus one would give
    // the code 0, and INT32_MAX is caught because adding one would overflow.
    const int32_t type = layer->kind < 0 || layer->kind >= INT32_MAX ? -1 : layer->kind + 1;
    // The first layer is written as the last child of the frame's layer node, after "Map Frame".
    // LayerSave then leaves the current entry on that layer, so the later ones go next to it.
    if (LayerSave(file, layer->data, type, layer->temporary, count == 0 ? EHFA_LAST_CHILD : EHFA_NEXT, count,
                  &inner) != 0) {
      Warn(err, inner.Release(), kReporter, 2, "Error writing vue map layer to output file");
      return -1;
    }
    ++count;
  }
  // The annotation follows the last layer and takes the next number. In a frame without layers it
  // is itself the first, number 0, and has to be placed as a child instead of a sibling.
  if (LayerSave(file, frame.annotation, EMAP_ANNOTATION_LAYER + 1, 0, count > 0 ? EHFA_NEXT : EHFA_LAST_CHILD, count,
                &inner) != 0) {
    Warn(err, inner.Release(), kReporter, 3, "Error writing vue frame annotation layer to output file");
    return -1;
  }
  return 0;
}

namespace {

// The resampling named by a raster layer: its own name, else the one of its sampling (a text
// of its own: a copy that memory could not hold stored the layer without its resampling).
struct Resampling {
  // The text is only referred to, so the layer has to outlive this object and the image filled
  // from it.
  Resampling(const char *name, Emap_Sampling sampling) : text(View(name ? name : emap::ResampleMethodOf(sampling))) {}
  Emif_String text;
};

// Calls the write of a kind's image and reports its failure as the kind's save. The names are
// those the reader takes into name buffers: one that does not fit a buffer (a verification may
// have lengthened it) would make the whole composition unreadable, so it is refused (code 2)
// before anything is written.
template <class Image>
int32_t SaveImage(Ehfa_File *file, const Image &image,
                  int32_t (*write)(Ehfa_File *, const Image *, const _exfr_XForm *, Eerr_ErrorReport **),
                  const char *reporter, const char *message, std::initializer_list<const char *> names,
                  Eerr_ErrorReport **err) {
  lower::Clear(err);
  for (const char *name : names) {
    // A missing name counts as length 0 and passes; only names that are too long are refused here.
    const std::size_t length = name ? std::strlen(name) : 0;
    // The terminating zero needs a place too, so a name of kNameBufferSize characters is already
    // too long and one character less still fits.
    if (length >= emap::kNameBufferSize) {
      Warn(err, nullptr, reporter, 2, "File name of %zu characters longer than %zu", length,
           emap::kNameBufferSize - 1);
      return -1;
    }
  }
  lower::CalleeReport inner;
  // Layers are saved without a transform of their own, hence the null in its place.
  if (write(file, &image, nullptr, &inner) != 0) {
    Warn(err, inner.Release(), reporter, 1, "%s", message);
    return -1;
  }
  return 0;
}

} // namespace

int32_t TrueColorLayerSaveToVue(void *file, const void *record, Eerr_ErrorReport **err) {
  const auto &layer = *static_cast<const Emap_TrueColorLayer *>(record);
  const Resampling resampling(layer.resampleMethod, layer.sampling);
  Emap_VueTrueColor image{};
  image.redBandName = View(layer.redName);
  image.greenBandName = View(layer.greenName);
  image.blueBandName = View(layer.blueName);
  image.transparentBackground = Boolean(layer.transparent);
  image.interpType = resampling.text;
  image.filterKernel = layer.kernel;
  image.redContrastTable = layer.redContrast;
  image.greenContrastTable = layer.greenContrast;
  image.blueContrastTable = layer.blueContrast;
  // The three band names are the ones measured by SaveImage; the resampling name is not among
  // them.
  return SaveImage(static_cast<Ehfa_File *>(file), image, emap_VueTrueColorWrite,
                   "emap_TrueColorLayerSaveToVue", "Error writing vue true color layer to output file",
                   {layer.redName, layer.greenName, layer.blueName}, err);
}

int32_t GreyScaleLayerSaveToVue(void *file, const void *record, Eerr_ErrorReport **err) {
  const auto &layer = *static_cast<const Emap_GreyScaleLayer *>(record);
  const Resampling resampling(layer.resampleMethod, layer.sampling);
  Emap_VueGrayScale image{};
  image.fileName = View(layer.name);
  image.transparentBackground = Boolean(layer.transparent);
  image.interpType = resampling.text;
  image.filterKernel = layer.kernel;
  image.contrastTable = layer.contrast;
  return SaveImage(static_cast<Ehfa_File *>(file), image, emap_VueGrayScaleWrite,
                   "emap_GreyScaleLayerSaveToVue", "Error writing vue gray scale layer to output file",
                   {layer.name}, err);
}

int32_t PseudoColorLayerSaveToVue(void *file, const void *record, Eerr_ErrorReport **err) {
  const auto &layer = *static_cast<const Emap_PseudoColorLayer *>(record);
  const Resampling resampling(layer.resampleMethod, layer.sampling);
  Emap_VuePseudoColor image{};
  image.fileName = View(layer.name);
  image.interpType = resampling.text;
  image.filterKernel = layer.kernel;
  image.redColorTable = layer.red;
  image.greenColorTable = layer.green;
  image.blueColorTable = layer.blue;
  image.opacityColorTable = layer.opacity;
  return SaveImage(static_cast<Ehfa_File *>(file), image, emap_VuePseudoColorWrite,
                   "emap_PseudoColorLayerSaveToVue", "Error writing vue pseudo color layer to output file",
                   {layer.name}, err);
}

int32_t VectorLayerSaveToVue(void *file, const void *record, Eerr_ErrorReport **err) {
  const auto &layer = *static_cast<const Emap_VectorLayer *>(record);
  Emap_VueVector image{};
  image.fileName = View(layer.name);
  // A vector layer without symbology stores an empty text, with a count of 1, and not the absent
  // string with a count of 0 that View makes from a null.
  image.symbologyName = View(layer.symbology ? layer.symbology : "");
  return SaveImage(static_cast<Ehfa_File *>(file), image, emap_VueVectorWrite, "emap_VectorLayerSaveToVue",
                   "Error writing vue vector layer to output file", {layer.name}, err);
}

int32_t AnnotationLayerSaveToVue(void *file, const void *record, Eerr_ErrorReport **err) {
  const auto &layer = *static_cast<const Emap_AnnotationLayer *>(record);
  Emap_VueAnnotation image{};
  image.fileName = View(layer.name);
  // Besides going into the image, this value is written by emap_VueAnnotationWrite as a node of
  // its own.
  image.coordType = layer.coordType;
  return SaveImage(static_cast<Ehfa_File *>(file), image, emap_VueAnnotationWrite,
                   "emap_AnnotationLayerSaveToVue", "Error writing vue annotation layer to output file", {},
                   err);
}

int32_t TerraModelLayerSaveToVue(void *file, const void *record, Eerr_ErrorReport **err) {
  const auto &layer = *static_cast<const Emap_TerraModelLayer *>(record);
  // Without a list of names the count is 0. A negative count is also taken as 0 where the vector
  // is sized, and the loop then does not run.
  const int32_t count = layer.layerNames ? layer.layerNames->count : 0;
  // The image points into this vector, so it has to live until SaveImage has returned.
  std::vector<Emif_String> names(static_cast<std::size_t>(count > 0 ? count : 0));
  // A null name keeps its place as an empty text, so the positions of the names after it do not
  // shift.
  for (int32_t i = 0; i < count; ++i) names[i] = View(layer.layerNames->strings[i] ? layer.layerNames->strings[i] : "");
  Emap_VueTerraModel image{};
  image.projectName = View(layer.projectName);
  image.paletteFileName = View(layer.paletteName);
  // Both counts come from the vector, so they agree with each other and with the data. The names
  // "a" and null give a count of 2 in both places.
  image.layerCount = static_cast<uint32_t>(names.size());
  image.layerNames.count = static_cast<int32_t>(names.size());
  image.layerNames.data = names.empty() ? nullptr : names.data();
  return SaveImage(static_cast<Ehfa_File *>(file), image, emap_VueTerraModelWrite,
                   "emap_TerraModelLayerSaveToVue", "Error writing vue terra model layer to output file", {},
                   err);
}

} // namespace taviron::emap

extern "C" {

// ---- The records' writes ----

int32_t emap_VueVersionWrite(Ehfa_File *file, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  const emap::VueVersion version{emap::kVueVersion};
  // The node goes below the current entry, so the composition's node has to be current when this
  // is called. An exception leaves through the guard at the end, which is given -1 as the result.
  return WriteNode(file, nullptr, "Vue Version", EHFA_CHILD, &version, emap::kVueVersionDesign,
                   {__func__, 1, "Error creating vue version design", 2, "Error writing vue version to output file"},
                   err);
} TAVIRON_GUARD(err, -1)

int32_t emap_VueMapCompositionWrite(Ehfa_File *file, const Emap_VueMapComposition *record, const char *parentPath,
                                    const char *nodeName, int32_t, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // A null parentPath means the current entry, as in WriteNode. The unnamed integer argument has
  // no effect.
  return WriteNode(file, parentPath, nodeName, EHFA_CHILD, record, emap::kVueMapCompositionDesign,
                   {__func__, 1, "Error creating map composition design", 2,
                    "Error writing map composition to output file"},
                   err);
} TAVIRON_GUARD(err, -1)

int32_t emap_ViewWindowStateWrite(Ehfa_File *file, const Emap_ViewWindowState *record, const char *parentPath,
                                  const char *nodeName, int32_t, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // Takes the same path as the composition's record, with its own design and messages; a null
  // record is refused under code 2.
  return WriteNode(file, parentPath, nodeName, EHFA_CHILD, record, emap::kViewWindowStateDesign,
                   {__func__, 1, "Error creating view window state design", 2,
                    "Error writing view window state to output file"},
                   err);
} TAVIRON_GUARD(err, -1)

int32_t emap_VueLayerTypeWrite(Ehfa_File *file, const char *layerType, int32_t relation, int32_t number,
                               Eerr_ErrorReport **err) try {
  lower::Clear(err);
  const emap::VueLayerType image{View(layerType)};
  // The number is part of the node's name: 3 gives "Layer 3". Siblings therefore need different
  // numbers, which the savers ensure by counting.
  const std::string node = lower::Format("Layer %ld", static_cast<long>(number));
  // The image on the stack is never null, so a null layer type is passed on as a null image for
  // WriteNode to refuse under code 3.
  return WriteNode(file, nullptr, node.c_str(), relation, layerType ? &image : nullptr, emap::kVueLayerTypeDesign,
                   {__func__, 2, "Error creating vue layer type design", 3,
                    "Error writing vue layer type to output file"},
                   err);
} TAVIRON_GUARD(err, -1)

int32_t emap_VueMapFrameWrite(Ehfa_File *file, const Emap_VueMapFrame_1 *record, const _exfr_XForm *xform,
                              const Eprj_ProParameters *projection, const Eprj_MapInfo *mapInfo,
                              Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (WriteNode(file, nullptr, "Map Frame", EHFA_CHILD, record, emap::kVueMapFrameDesign,
                {__func__, 1, "Error creating vue map frame design", 2, "Error writing vue map frame to output file"},
                err) != 0)
    return -1;
  lower::CalleeReport inner;
  // The transform, projection and map information all belong directly below "Map Frame". Each
  // write may move the current entry, so the node's place is kept for going back.
  const emap::SavedEntry frameNode(file, &inner);
  if (!frameNode || !TransformWritten(file, xform, &inner)) {
    Warn(err, inner.Release(), __func__, 3, "Error writing transform to output file");
    return -1;
  }
  // The projection is optional, and a null one is skipped without a report. The return to the
  // frame's node comes first, or the parameters would end up relative to the transform's entry.
  if (projection && (!frameNode.Restore(&inner) || eprj_ProParametersWrite(file, nullptr, projection, &inner) != 0)) {
    Warn(err, inner.Release(), __func__, 4, "Error writing projection parameters to output file");
    return -1;
  }
  // Goes back again for the same reason, whether or not a projection was written in between.
  if (mapInfo && (!frameNode.Restore(&inner) || eprj_MapInfoWrite(file, nullptr, mapInfo, &inner) != 0)) {
    Warn(err, inner.Release(), __func__, 5, "Error writing map information to output file");
    return -1;
  }
  return 0;
} TAVIRON_GUARD(err, -1)

int32_t emap_VueTrueColorWrite(Ehfa_File *file, const Emap_VueTrueColor *record, const _exfr_XForm *xform,
                               Eerr_ErrorReport **err) try {
  // WriteKindNode clears the report itself, so it is not done here. The codes are 1 for the
  // design, 2 for the record and 3 for the transform.
  return WriteKindNode(file, "True Color Layer", record, xform, emap::kVueTrueColorDesign,
                       {__func__, 1, "Error creating vue true color design", 2,
                        "Error writing vue true color to output file"},
                       err);
} TAVIRON_GUARD(err, -1)

int32_t emap_VueGrayScaleWrite(Ehfa_File *file, const Emap_VueGrayScale *record, const _exfr_XForm *xform,
                               Eerr_ErrorReport **err) try {
  return WriteKindNode(file, "Gray Scale Layer", record, xform, emap::kVueGrayScaleDesign,
                       {__func__, 1, "Error creating vue gray scale design", 2,
                        "Error writing vue gray scale to output file"},
                       err);
} TAVIRON_GUARD(err, -1)

int32_t emap_VuePseudoColorWrite(Ehfa_File *file, const Emap_VuePseudoColor *record, const _exfr_XForm *xform,
                                 Eerr_ErrorReport **err) try {
  return WriteKindNode(file, "Pseudo Color Layer", record, xform, emap::kVuePseudoColorDesign,
                       {__func__, 1, "Error creating vue pseudocolor design", 2,
                        "Error writing vue pseudocolor to output file"},
                       err);
} TAVIRON_GUARD(err, -1)

int32_t emap_VueVectorWrite(Ehfa_File *file, const Emap_VueVector *record, const _exfr_XForm *xform,
                            Eerr_ErrorReport **err) try {
  // The node's name, the design and the messages are all that differ between the kinds written
  // this way; the order of node and transform is fixed in WriteKindNode.
  return WriteKindNode(file, "Vector Layer", record, xform, emap::kVueVectorDesign,
                       {__func__, 1, "Error creating vue vector design", 2, "Error writing vue vector to output file"},
                       err);
} TAVIRON_GUARD(err, -1)

int32_t emap_VueReliefWrite(Ehfa_File *file, const Emap_VueRelief *record, const _exfr_XForm *xform,
                            Eerr_ErrorReport **err) try {
  return WriteKindNode(file, "Relief Layer", record, xform, emap::kVueReliefDesign,
                       {__func__, 1, "Error creating vue relief design", 2, "Error writing vue relief to output file"},
                       err);
} TAVIRON_GUARD(err, -1)

int32_t emap_VueAnnotationWrite(Ehfa_File *file, const Emap_VueAnnotation *record, const _exfr_XForm *xform,
                                Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // This kind does not go through WriteKindNode because it writes a second child after the
  // transform and has to find its own node again.
  if (WriteNode(file, nullptr, "Annotation Layer", EHFA_CHILD, record, emap::kVueAnnotationDesign,
                {__func__, 1, "Error creating vue annotation design", 2, "Error writing vue annotation to output file"},
                err) != 0)
    return -1;
  lower::CalleeReport inner;
  const emap::SavedEntry annotationNode(file, &inner);
  if (!annotationNode || !TransformWritten(file, xform, &inner)) {
    Warn(err, inner.Release(), __func__, 3, "Error writing transform to output file");
    return -1;
  }
  // Makes the coordinate type a sibling of the transform. A failure to go back has the same code 5
  // and message as a failed write of that node, since the node is missing either way.
  if (!annotationNode.Restore(&inner)) {
    Warn(err, inner.Release(), __func__, 5, "Error writing vue annotation coord type to output file");
    return -1;
  }
  // The record cannot be null here: WriteNode above has already refused a null image.
  const emap::VueAnnotationCoordType coordType{record->coordType};
  return WriteNode(file, nullptr, "Annotation CoordType", EHFA_CHILD, &coordType, emap::kVueAnnotationCoordTypeDesign,
                   {__func__, 4, "Error creating vue annotation coord type design", 5,
                    "Error writing vue annotation coord type to output file"},
                   err);
} TAVIRON_GUARD(err, -1)

int32_t emap_VueTerraModelWrite(Ehfa_File *file, const Emap_VueTerraModel *record, const _exfr_XForm *xform,
                                Eerr_ErrorReport **err) try {
  lower::Clear(err);
  lower::CalleeReport inner;
  // The string design is defined ahead of the terra model design, which WriteKindNode defines
  // later. The file is tested here because its dictionary is read before WriteNode has a chance to
  // refuse a null one.
  if (!file || !record::Define(emap::kVueStringDesign, file->dictionary, &inner)) {
    Warn(err, inner.Release(), __func__, 1, "Error creating string design");
    return -1;
  }
  // The string design has taken code 1, so the design and write codes are one higher than in the
  // other kinds.
  return WriteKindNode(file, "Terra Model Layer", record, xform, emap::kVueTerraModelDesign,
                       {__func__, 2, "Error creating vue terra model design", 3,
                        "Error writing vue terra model to output file"},
                       err);
} TAVIRON_GUARD(err, -1)

// ---- Files and compositions ----

Ehfa_File *emap_VueFileCreate(const char *path, const char *parentPath, const char *nodeName,
                              Eerr_ErrorReport **err) try {
  constexpr const char *kReporter = "emap_VueFileCreate";
  lower::Clear(err);
  // An empty path is refused like a null one, before the disk is looked at.
  if (!path || !*path) {
    lower::Report(err, kReporter, 6, "Error Cannot Create Composition");
    return nullptr;
  }
  lower::CalleeReport inner;
  // Examine reports straight to the caller, so its failure needs nothing added here.
  const Existing existing = Examine(path, err);
  if (existing == Existing::Failed) return nullptr;
  if (existing != Existing::Hierarchical) {
    // A plain file of that name stays until the new file's first commit renames it over it.
    Ehfa_File *file = ehfa_FileCreate(path, eint_GetInit(), &inner);
    if (!file) {
      // The code tells the two cases apart: 6 when nothing stood at the path, 3 when a plain file
      // did.
      if (existing == Existing::None) lower::ReportChained(err, inner, kReporter, 6, "Error Cannot Create Composition");
      else lower::ReportChained(err, inner, kReporter, 3, "Error Cannot Create Composition %s", path);
    }
    return file;
  }
  // The holder closes the file if the old entry cannot be deleted; only a full success releases it
  // to the caller.
  lower::HfaFilePtr file(ehfa_FileOpen(path, "r+b", eint_GetInit(), &inner));
  if (!file) {
    lower::ReportChained(err, inner, kReporter, 4, "Error Cannot Open Composition %s", path);
    return nullptr;
  }
  // Without a parent the entry is looked for under ":". An entry that does not exist is no error,
  // so this serves a first save as well as a repeated one.
  if (DeleteEntry(file.get(), path, parentPath ? parentPath : ":", nodeName, err) != 0) return nullptr;
  return file.release();
} TAVIRON_GUARD(err, nullptr)

void emap_CompositionWrite(const Emap_Composition *composition, Eerr_ErrorReport **err) try {
  constexpr const char *kReporter = "emap_CompositionWrite";
  lower::Clear(err);
  // Without a composition the call ends with no report and no file touched.
  if (!composition) return;
  emap::CompositionPlace place;
  // The composition's name carries the file, the parent path and the node name together. A name
  // that cannot be split is refused before any file is opened.
  if (!emap::PlaceOf(composition->name, place)) {
    lower::Report(err, kReporter, 1, "Error parse filename from map composition name");
    return;
  }
  // Borrowed from place, which therefore has to stay alive to the end of the function.
  const char *path = place.file.get();
  lower::CalleeReport inner;
  // An existing hierarchical file is changed in one write unit: the old subtree goes and the new
  // one comes together. A new file (over a plain file of the name, or none) is made whole under
  // a temporary name and put in place once it holds the save.
  const Existing existing = Examine(path, &inner);
  // One of these two holds the file: opened for an existing hierarchical file, made for a new one.
  // Both are declared outside the unit's block, so the unit ends before the file is closed, on the
  // early returns too.
  NewFile made;
  lower::HfaFilePtr opened;
  Ehfa_File *file = nullptr;
  if (existing == Existing::Hierarchical) {
    opened.reset(ehfa_FileOpen(path, "r+b", eint_GetInit(), &inner));
    // Added to inner over what the open reported, so the caller sees the chain from the save down
    // to the cause.
    if (!opened) lower::Report(&inner, "emap_VueFileCreate", 4, "Error Cannot Open Composition %s", path);
    file = opened.get();
  } else if (existing != Existing::Failed) {
    file = made.Create(path, &inner);
    if (!file) {
      if (existing == Existing::None) lower::Report(&inner, "emap_VueFileCreate", 6, "Error Cannot Create Composition");
      else lower::Report(&inner, "emap_VueFileCreate", 3, "Error Cannot Create Composition %s", path);
    }
  }
  // All three failures meet here: a path that could not be examined, a failed open and a failed
  // creation. Each has already left its report in inner.
  if (!file) {
    lower::ReportChained(err, inner, kReporter, 2, "Error creating map composition");
    return;
  }
  {
    // Leaving this block without the commit gives up the write unit, and with it both the deletion
    // and whatever was written of the new subtree.
    lower::HfaWriteUnit unit(file, &inner);
    // The unit opens before the deletion, so that the old subtree is lost only together with a
    // complete new one. In a new file the entry is not found, and the deletion counts as done.
    if (!unit.Open() || DeleteEntry(file, path, place.parentPath.c_str(), place.nodeName.c_str(), &inner) != 0) {
      lower::ReportChained(err, inner, kReporter, 2, "Error creating map composition");
      return;
    }
    // CompositionSave has named the step that failed, so its report goes on unchanged.
    if (CompositionSave(file, *composition, place.parentPath.c_str(), place.nodeName.c_str(), &inner) != 0) {
      lower::PassOn(err, inner);
      return;
    }
    if (!unit.Commit(&inner)) {
      lower::ReportChained(err, inner, kReporter, 3, "Error writing map composition %s", path);
      return;
    }
  }
  // A new file is put in place only after the commit and after the unit has ended. If that fails,
  // the destructor of made removes the temporary file and path is not replaced.
  if (!opened && !made.Place(path, &inner)) {
    lower::ReportChained(err, inner, kReporter, 3, "Error writing map composition %s", path);
    return;
  }
  // Closed here and not by the holders, because an error at closing has to reach the caller;
  // NewFile's own Drop passes no place for a report.
  ehfa_FileClose(opened ? opened.release() : made.Release(), &inner);
  // The close is judged by its report. At this point the composition is already committed, so the
  // report tells of a failed close and not of a save that was undone.
  if (inner) lower::ReportChained(err, inner, kReporter, 3, "Error writing map composition %s", path);
} TAVIRON_GUARD_VOID(err)

} // extern "C"
