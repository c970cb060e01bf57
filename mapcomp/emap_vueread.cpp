// The reader of stored compositions: the node tree the writer makes, the older frame design of
// version-0 files, and the correction of stored file names whose files have moved. Every list
// of the tree is walked in a loop; an entry that has no place in the model is skipped with a
// warning and the walk goes on.
#include <climits>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>

#include "efnp.h"
#include "emap_annotation_internal.h"
#include "emap_kinds_internal.h"
#include "emap_vue_internal.h"
#include "emsc.h"
#include "estr.h"
#include "etxt.h"
#include "internal.h"
#include "owned_records.h"

namespace {

namespace lower = taviron::lower;
namespace emap = taviron::emap;
namespace record = taviron::record;
using emap::TextOf;
using emap::Warn;

// Rebuilds a composition from its stored node tree. emap_CompositionReadFromVue reads the version,
// the page record and then the entries "Layer 0", "Layer 1" and so on; LayerRead finds the kind by
// the stored type name and calls its read routine. A frame's routine walks its own entries the
// same way, while the layer routines use ConvertImage to move a stored image into a model record.
// All share the Emap_VueReader: its file, whose current entry steers the lookups, its version,
// which must be set before a frame is read, and its state of name correction.
Emap_VueReader &ReaderOf(void *context) { return *static_cast<Emap_VueReader *>(context); }

// True for the marker that stands in place of a file the user chose to leave out. Null is not the
// marker, so optional names that were never set can be tested without a check of their own.
bool IsSkipped(const char *name) {
  return name && etxt_Text_strcmp(name, EFIO_FILE_SKIPPED) == 0;
}
bool IsSkipped(const Emif_String &name) { return IsSkipped(TextOf(name)); }
// Goes through TextOf, so a name without a terminator within its count is as good as absent.
bool Present(const Emif_String &name) { return *TextOf(name) != '\0'; }

// Sets a string's count from its text (0 for none); the text is terminated (as decoded, or as
// the correction made it).
void Recount(Emif_String &name) {
  // The count takes in the terminator: "abc" gives 4 and an empty text 1, which is why a count
  // above 1 means real text elsewhere.
  name.count = name.string ? static_cast<int32_t>(std::strlen(name.string) + 1) : 0;
}

// One image read: the stored names it corrects and whether one of them added its directory.
class NameCorrection {
public:
  explicit NameCorrection(Emap_VueReader &reader) : reader_(reader) {}
  // Passes the stored name through the correction; false with a report.
  bool Correct(Emif_String &name, const char *reporter, int32_t code, const char *message, Eerr_ErrorReport **err) {
    // The calls below take the name as a C string and Recount measures it with strlen, so a
    // terminator has to be there. The last counted byte is given up for it: "abc" with count 3
    // becomes "ab".
    if (name.string && name.count > 0 && !std::memchr(name.string, '\0', static_cast<std::size_t>(name.count)))
      name.string[name.count - 1] = '\0'; // never past its count
    // Without verification the stored name stands as it is and is only terminated and counted.
    if (reader_.verify == 1) {
      lower::CalleeReport inner;
      // The string is passed by address and may come back as another one, so the old count means
      // nothing until Recount has run.
      const int32_t corrected = efio_FileNameCorrect(&name.string, reader_.userData, reader_.locate, nullptr, &inner);
      // A report decides the failure here, whatever the return value says.
      if (inner) {
        Warn(err, inner.Release(), reporter, code, "%s", message);
        return false;
      }
      // The directory of a corrected name goes on the search path, so that other files that moved
      // along with it can be found there. The skip marker is no file and has no directory, and
      // once an earlier image has raised the flag no more directories are added.
      if (corrected == 1 && !IsSkipped(name.string) && !reader_.directoryAdded) {
        reader_.directoryAdded = 1;
        added_ = true;
        if (efio_FileNameParse(name.string, &inner, EFIO_PART_DIRECTORY, reader_.path,
                               static_cast<int32_t>(sizeof reader_.path)) != 0) {
          Warn(err, inner.Release(), reporter, 4, "Error parsing file name %s for path", name.string);
          return false;
        }
        if (efio_FileNameVerifyAddDefaultPath(reader_.path, &inner) != 0) {
          inner.Drop();
          Warn(err, nullptr, "edis_ViewReadLayerFromVue", 2, "Error adding new directory %s to search path",
               reader_.path);
          return false;
        }
        // Lowered again because the image is not read yet: added_ remembers the directory and
        // Succeeded raises the flag for good. Until then another name of the same image may add
        // its directory too.
        reader_.directoryAdded = 0;
      }
    }
    Recount(name);
    return true;
  }
  // The image was read: a directory it added holds for the rest of the composition.
  void Succeeded() { reader_.directoryAdded |= added_ ? 1 : 0; }

private:
  Emap_VueReader &reader_;
  // Set once a name of this image has put its directory on the search path; it reaches the reader
  // through Succeeded.
  bool added_ = false;
};

// The messages of an image read: creating the image, finding its design, reading its node.
struct ImageMessages {
  const char *reporter;
  const char *create;
  const char *find;
  const char *read;
};

// Reads the node into a new image of the design: codes 1 (create), 2 (design), 3 (read), the
// image released on failure.
template <class Image>
Image *ReadImage(Ehfa_File *file, const char *path, const char *node, int32_t relation, const record::Design &design,
                 const ImageMessages &m, Eerr_ErrorReport **err) {
  lower::CalleeReport inner;
  // The design first: its definition may throw, which would leave an image made before it.
  const emap::OwnDesign own(design);
  auto *image = static_cast<Image *>(emsc_HeapMalloc(sizeof(Image)));
  if (!image) {
    Warn(err, nullptr, m.reporter, 1, "%s", m.create);
    return nullptr;
  }
  // Two designs are needed: the file's dictionary must know the name, while the package's own
  // design sets the layout of the image in memory. A null file ends here as well, under code 2.
  if (!file || !emif_FindDesignByName(file->dictionary, design.name, &inner) || !own.Get()) {
    emsc_HeapFree(image);
    Warn(err, inner.Release(), m.reporter, 2, "%s", m.find);
    return nullptr;
  }
  if (!ehfa_ObjectRead(file, path, node, relation, image, own.Get(), &inner)) {
    // A read that failed part of the way may already have filled some strings or tables, so the
    // contents are released before the block.
    record::FreeContents(design, image);
    emsc_HeapFree(image);
    Warn(err, inner.Release(), m.reporter, 3, "%s", m.read);
    return nullptr;
  }
  return image;
}

// Owner's deleter for an image, which needs the record's design to find its contents. The design
// is held by reference, so it must outlive the pointer; the constexpr designs at namespace scope
// do, a temporary would not.
template <class Image> struct ImageDeleter {
  const record::Design &design;
  void operator()(Image *image) const {
    if (!image) return;
    record::FreeContents(design, image);
    emsc_HeapFree(image);
  }
};
template <class Image> using ImagePtr = std::unique_ptr<Image, ImageDeleter<Image>>;

// The transform stored under the current entry, into the out (freed when there is no out).
bool ReadTransform(Ehfa_File *file, _exfr_XForm **xform, const char *reporter, int32_t code, Eerr_ErrorReport **err) {
  lower::CalleeReport inner;
  lower::XFormPtr read(exfr_XFormRead(file, nullptr, &inner));
  // The report, and not a null result, tells a failure: an entry without a transform gives null
  // and no report, and the out is then set to null with success.
  if (inner) {
    Warn(err, inner.Release(), reporter, code, "Error reading xform from input file");
    return false;
  }
  if (xform) *xform = read.release();
  return true;
}

// A stored file name in its internal form copied into a 256-byte buffer; a longer one is refused.
bool SetName(char *buffer, const Emif_String &stored, const char *reporter, int32_t code, Eerr_ErrorReport **err) {
  lower::CalleeReport ignored;
  lower::HeapPtr<char> internal(efnp_FileNameExternalToInternal(TextOf(stored), &ignored));
  ignored.Drop();
  // When the conversion gives nothing the stored text is taken unchanged, so this step alone does
  // not fail the layer.
  const char *text = internal ? internal.get() : TextOf(stored);
  const std::size_t length = std::strlen(text);
  // The terminator needs the last byte: 255 characters just fit the 256 bytes, 256 are refused and
  // not cut short, since a shortened path would name another file.
  if (length >= emap::kNameBufferSize) {
    Warn(err, nullptr, reporter, code, "File name of %zu characters longer than %zu", length,
         emap::kNameBufferSize - 1);
    return false;
  }
  std::memcpy(buffer, text, length + 1);
  return true;
}

// A stored name in its internal form as a new string; null for an empty one. False when memory ran out.
bool CopyName(char *&target, const Emif_String &stored) {
  // An empty name is a success that leaves the target as it was. Unlike SetName there is no
  // falling back on the stored text: a conversion that gives nothing is reported as a failure.
  if (!Present(stored)) return true;
  lower::CalleeReport ignored;
  target = efnp_FileNameExternalToInternal(TextOf(stored), &ignored);
  return target != nullptr;
}

// A double as a 32-bit integer truncated toward zero; values out of range are clamped, NaN is 0.
int32_t Truncated(double value) {
  // NaN is tested first because it compares false with both limits and would reach the cast, whose
  // result is undefined for it.
  if (std::isnan(value)) return 0;
  // Casting a double that does not fit is undefined, so the limits are settled before the cast:
  // 255.9 gives 255, -1.5 gives -1 and 1e12 gives INT32_MAX.
  if (value <= static_cast<double>(INT32_MIN)) return INT32_MIN;
  if (value >= static_cast<double>(INT32_MAX)) return INT32_MAX;
  return static_cast<int32_t>(value);
}

// ---- Layer entries ----

enum class Outcome { Record, Skipped, End, Failed };
// What one step of a walk found. The defaults mean the end of the list, so an empty LayerEntry
// stops the loop. With outcome Record the receiver owns `record` and must link it or free it
// through its kind.
struct LayerEntry {
  Outcome outcome = Outcome::End;
  void *record = nullptr;
  // The code from the table of kinds, which is one above the layer number that a list node keeps.
  int32_t type = 0;
  int32_t temporary = 0;
};

// Where a list of layer entries stands, and which types have a place there.
enum class Level { Composition, CompositionWithAnnotation, Frame };

// Keeps an entry of a known type from landing where the model has no slot for it. Both list walks
// count on this: after it, what is not a frame on a page can only be the annotation.
bool HasPlace(Level level, int32_t type) {
  switch (level) {
  case Level::Composition:
    return type == emap::kFrameCode;
  case Level::CompositionWithAnnotation:
    // Kind codes are one above the layer constants, hence the + 1.
    return type == emap::kFrameCode || type == EMAP_ANNOTATION_LAYER + 1;
  case Level::Frame:
    // A frame takes the layer kinds but not another frame, so the reads do not nest deeper than
    // page, frame and layer.
    return type != emap::kFrameCode;
  }
  return false;
}

// The kind whose stored type name is `name` (any case), or null.
const emap::KindFunctions *KindNamed(const std::string &name, int32_t &type) {
  // Goes through the table in order and takes the first match. Kinds without a stored name are
  // passed over, and `type` is written on a match alone.
  for (const lower::KindEntry &entry : lower::KindsOf(emap::kKinds.name)) {
    const auto *kind = static_cast<const emap::KindFunctions *>(entry.table);
    if (kind && kind->storedName && estr_Eqic(kind->storedName, name.c_str())) {
      type = entry.code;
      return kind;
    }
  }
  return nullptr;
}

// Reads the layer entry "Layer <number>" found by the relation. An entry whose type is unknown
// or has no place at this level is skipped with a warning left in `warnings`; so are the
// warnings of a record read.
LayerEntry LayerRead(Emap_VueReader &reader, int32_t relation, int32_t number, Level level, Eerr_ErrorReport **warnings,
                     Eerr_ErrorReport **err) {
  constexpr const char *kReporter = "emap_LayerReadFromVue";
  lower::CalleeReport inner;
  // The type record is read first; it also makes the entry current, and the record of the kind is
  // looked up from there.
  lower::HeapPtr<char> text(emap_VueLayerTypeRead(&reader, relation, number, &inner));
  if (!text) {
    // No text and no report means that there is no entry of this number: the list ends here.
    if (!inner) return {};
    Warn(err, inner.Release(), kReporter, 1, "Error reading vue layer type from output file");
    return {Outcome::Failed};
  }
  LayerEntry entry{Outcome::Record};
  std::string typeName = text.get();
  // The text up to the first blank is cut off and sets the flag if it is "Temporary" in any case:
  // "Temporary X" gives the type name "X" and temporary 1. A text without a blank is looked up
  // whole.
  if (const std::size_t blank = typeName.find(' '); blank != std::string::npos) {
    entry.temporary = estr_Eqic(typeName.substr(0, blank).c_str(), "Temporary") ? 1 : 0;
    typeName.erase(0, blank + 1);
  }
  const emap::KindFunctions *kind = KindNamed(typeName, entry.type);
  // A kind that has no read routine is handled like a name that no kind has.
  auto read = lower::SlotOf(kind, &emap::KindFunctions::read);
  if (!read) {
    Warn(warnings, nullptr, kReporter, 3, "Unknown layer type %s", text.get());
    return {Outcome::Skipped};
  }
  // Tested before the read, so an entry out of place leaves no record to release.
  if (!HasPlace(level, entry.type)) {
    Warn(warnings, nullptr, kReporter, 4, "Layer %ld of type %s has no place here: skipped", static_cast<long>(number),
         text.get());
    return {Outcome::Skipped};
  }
  // The kind's read moves the file's current entry to nodes below this one. The next entry is
  // searched for as a sibling, so the layer's own node must be current again before returning.
  const emap::SavedEntry layerNode(reader.file, &inner);
  if (layerNode) entry.record = read(&reader, &inner);
  // A null record alone is no failure: without a report it means that the user left out one of its
  // files, and it becomes Skipped below.
  if (!layerNode || (!entry.record && inner) || !layerNode.Restore(&inner)) {
    // Reached with a record when just the return to the layer's node failed; nobody else holds the
    // record by then.
    if (entry.record) emap::kKinds.Find(entry.type)->free(entry.record, 1, nullptr);
    Warn(err, inner.Release(), kReporter, 2, "Error reading vue layer from output file");
    return {Outcome::Failed};
  }
  // Reports left by a read that gave its record, or skipped it, are warnings: they are gathered
  // for the caller, and `inner` is emptied so that they do not pass for an error.
  if (inner) *warnings = lower::JoinChains(inner.Release(), *warnings);
  if (!entry.record) entry.outcome = Outcome::Skipped;
  return entry;
}

// Appends a node holding the record to the list whose last node is *tail.
bool Append(Emap_Frame &frame, Emap_Layer *&tail, const LayerEntry &entry) {
  Emap_Layer *node = emap_LayerCreate(1, nullptr);
  // The record stays with the caller when no node could be made, so the caller has to free it.
  if (!node) return false;
  // Back from the code of the table of kinds to the layer number: a code of EMAP_ANNOTATION_LAYER
  // + 1 is kept as EMAP_ANNOTATION_LAYER.
  node->kind = entry.type - 1;
  node->data = entry.record;
  node->temporary = entry.temporary;
  node->previous = tail;
  (tail ? tail->next : frame.layers) = node;
  tail = node;
  return true;
}

} // namespace

// ---- The kinds' reads ----

namespace taviron::emap {

// Reads a frame in two stages: the "Map Frame" record with its transform, projection and map
// information, then the layer entries beside it. The parts sit in owners until they are handed to
// the frame, and the frame in one until it is returned, so an early return needs no cleanup of its
// own.
void *FrameReadFromVue(void *context, Eerr_ErrorReport **err) {
  constexpr const char *kReporter = "emap_FrameReadFromVue";
  Emap_VueReader &reader = ReaderOf(context);
  lower::Clear(err);
  lower::CalleeReport inner;
  lower::XFormPtr xform;
  lower::ProParametersPtr projection;
  lower::MapInfoPtr mapInfo;
  ImagePtr<Emap_VueMapFrame_1> image(nullptr, {kVueMapFrameDesign});
  {
    // The frame record's read leaves the file at a node below this one. "Layer 0" is a child of
    // the entry that was current at the start, so that entry is restored before the walk.
    const SavedEntry layerNode(reader.file, &inner);
    _exfr_XForm *x = nullptr;
    Eprj_ProParameters *p = nullptr;
    Eprj_MapInfo *m = nullptr;
    if (layerNode) image.reset(emap_VueMapFrameRead(&reader, &x, &p, &m, &inner));
    // The owners take the outs before the result is looked at, so they are released on the failure
    // path too.
    xform.reset(x);
    projection.reset(p);
    mapInfo.reset(m);
    if (!image || !layerNode.Restore(&inner)) {
      Warn(err, inner.Release(), kReporter, 1, "Error reading vue frame from output file");
      return nullptr;
    }
  }
  lower::Owned<Emap_Frame, emap_FrameFree> frame(emap_FrameCreate(1, &inner));
  if (!frame) {
    Warn(err, inner.Release(), kReporter, 2, "Error creating map frame");
    return nullptr;
  }
  const char *name = TextOf(image->name);
  // frame->name is a fixed buffer and the copy below does not check its size, so a name that would
  // not fit with its terminator is refused here.
  if (const std::size_t length = std::strlen(name); length >= kNameBufferSize) {
    Warn(err, nullptr, kReporter, 3, "Frame name of %zu characters longer than %zu", length, kNameBufferSize - 1);
    return nullptr;
  }
  std::strcpy(frame->name, name);
  frame->id = image->id;
  const char *paperUnits = TextOf(image->paperunits);
  // The stored corners become an origin and a size, taken from lower left and upper right; the
  // other two corners are not used. Corners (1, 2) and (11, 7) give {1, 2, 10, 5}, which in inches
  // ends as 0.0254, 0.0508, 0.254 and 0.127 metres.
  double paper[4] = {image->paperllx, image->paperlly, image->paperurx - image->paperllx,
                     image->paperury - image->paperlly};
  // The frame keeps its unit names as stored, with null for an empty one, although its paper
  // lengths are in metres from here on.
  if (!emif_EmifStringFromString(&frame->paperUnits, *paperUnits ? paperUnits : nullptr) ||
      !emif_EmifStringFromString(&frame->mapUnits, Present(image->units) ? TextOf(image->units) : nullptr) ||
      !ConvertLengths(paper, 4, paperUnits, "meters", &inner)) {
    Warn(err, inner.Release(), kReporter, 5, "Error converting the frame from its paper units %s", paperUnits);
    return nullptr;
  }
  frame->x = paper[0];
  frame->y = paper[1];
  frame->width = paper[2];
  frame->height = paper[3];
  // The model holds the reciprocal of the stored scale: a stored 0.5 becomes 2.
  frame->scale = 1.0 / image->scale;
  // Map coordinates are taken over without conversion: the lower left corner is the origin and the
  // upper right one the limit of the clip.
  frame->originX = image->llx;
  frame->originY = image->lly;
  frame->clipX = image->urx;
  frame->clipY = image->ury;
  frame->importGraphics = image->importGraphics;
  frame->importType = image->importType;
  // Handed over after the conversions that can fail. From here the frame owns all three, and they
  // are released along with it.
  frame->transform = xform.release();
  frame->projection = projection.release();
  frame->mapInfo = mapInfo.release();
  frame->orientedToMapSystem = image->orientedToMapSystem;

  lower::CalleeReport warnings;
  Emap_Layer *tail = nullptr;
  bool lastKept = false; // the frame's last entry is the tail: it was not skipped
  // The number counts stored entries and not kept layers, because it is part of the node's name:
  // after a skipped "Layer 1" the walk must ask for "Layer 2". The first entry is searched for as
  // a child, the later ones as siblings of the one before.
  for (int32_t j = 0;; ++j) {
    const LayerEntry entry =
        LayerRead(reader, j == 0 ? EHFA_CHILD_NAMED : EHFA_NEXT_NAMED, j, Level::Frame, &warnings, &inner);
    if (entry.outcome == Outcome::End) break;
    if (entry.outcome == Outcome::Failed) {
      Warn(err, inner.Release(), kReporter, 2, "Error reading vue layer from output file");
      return nullptr;
    }
    // Set anew at each entry, so after the loop it speaks of the last one. With entries layer,
    // annotation layer and a skipped annotation, it is false and the annotation layer stays in the
    // list.
    lastKept = entry.outcome != Outcome::Skipped;
    if (!lastKept) continue;
    if (!Append(*frame, tail, entry)) {
      kKinds.Find(entry.type)->free(entry.record, 1, nullptr);
      Warn(err, nullptr, kReporter, 6, "Error creating map layer");
      return nullptr;
    }
  }
  // The frame's last entry is its annotation when it has one; a skipped annotation leaves the
  // annotation layer before it a layer.
  if (lastKept && tail && tail->kind == EMAP_ANNOTATION_LAYER && image->frameAnnotation) {
    // The record changes hands from the list node to the frame. The node must then leave the list,
    // or the same record would be released twice.
    frame->annotation = static_cast<Emap_AnnotationLayer *>(tail->data);
    (tail->previous ? tail->previous->next : frame->layers) = nullptr;
    // Frees the node alone, as its data now belongs to frame->annotation.
    emsc_HeapFree(tail);
  }
  // Warnings of skipped entries reach the caller together with a good frame, so a report does not
  // by itself mean failure; the null result does.
  lower::PassOn(err, warnings);
  return frame.release();
}

namespace {

// Reads a kind's image through its read function, releases its transform and fills a new
// one-record array of the kind; null with a report on failure, without one when the record names
// a skipped file.
template <class Image, class Layer>
void *ConvertImage(Emap_VueReader &reader, Image *(*read)(Emap_VueReader *, _exfr_XForm **, Eerr_ErrorReport **),
                   const record::Design &design, Layer *(*create)(int32_t, Eerr_ErrorReport **),
                   void (*release)(Layer *, int32_t, Eerr_ErrorReport **), const char *reporter,
                   const char *readMessage, const char *createMessage,
                   bool (*fill)(Image &, Layer &, const char *, Eerr_ErrorReport **), bool (*skipped)(const Layer &),
                   Eerr_ErrorReport **err) {
  lower::Clear(err);
  lower::CalleeReport inner;
  _exfr_XForm *xform = nullptr;
  ImagePtr<Image> image(read(&reader, &xform, &inner), {design});
  // The layer records filled here have no place for a transform. It is still read, as part of the
  // stored image, and released at once.
  exfr_XFormFree(&xform, nullptr);
  if (!image) {
    Warn(err, inner.Release(), reporter, 1, "%s", readMessage);
    return nullptr;
  }
  // Releases the new record on each way out but the last, where the exchange empties it and the
  // caller becomes the owner.
  struct Held {
    Layer *layer;
    void (*release)(Layer *, int32_t, Eerr_ErrorReport **);
    ~Held() {
      if (layer) release(layer, 1, nullptr);
    }
  } layer{create(1, &inner), release};
  if (!layer.layer) {
    Warn(err, inner.Release(), reporter, 2, "%s", createMessage);
    return nullptr;
  }
  // The fill moves tables out of the image and leaves null behind, so the image's deleter releases
  // just what was not taken.
  if (!fill(*image, *layer.layer, reporter, err)) return nullptr;
  // Null without a report is how a skipped file is told to LayerRead; with a report it would count
  // as a failure and end the whole read.
  if (skipped(*layer.layer)) return nullptr;
  return std::exchange(layer.layer, nullptr);
}

// Takes a table out of an image.
template <class T> T *Take(T *&held) { return std::exchange(held, nullptr); }

// A copy of the stored resampling name; false when memory ran out.
bool CopyText(char *&target, const Emif_String &stored) {
  // An absent name is a success and leaves the target alone; the copy is made and tested in one
  // expression.
  return !Present(stored) || (target = estr_Duplicate(TextOf(stored))) != nullptr;
}

// The result is false so that a fill function can report and return in one statement.
bool OutOfMemory(const char *reporter, Eerr_ErrorReport **err) {
  Warn(err, nullptr, reporter, 3, "Error copying filter kernel");
  return false;
}

// The steps that can fail come first and the tables are taken last: when this returns false, the
// image still holds its tables and releases them.
bool FillTrueColor(Emap_VueTrueColor &image, Emap_TrueColorLayer &layer, const char *reporter, Eerr_ErrorReport **err) {
  if (!SetName(layer.redName, image.redBandName, reporter, 7, err) ||
      !SetName(layer.greenName, image.greenBandName, reporter, 7, err) ||
      !SetName(layer.blueName, image.blueBandName, reporter, 7, err))
    return false;
  layer.transparent = image.transparentBackground;
  if (!CopyText(layer.resampleMethod, image.interpType)) return OutOfMemory(reporter, err);
  layer.sampling = emap::SamplingOf(layer.resampleMethod, layer.sampling);
  layer.kernel = Take(image.filterKernel);
  layer.redContrast = Take(image.redContrastTable);
  layer.greenContrast = Take(image.greenContrastTable);
  layer.blueContrast = Take(image.blueContrastTable);
  return true;
}
// By now RedForSkippedBands has put the red name in place of a skipped green or blue, provided
// that red itself was found. What drops the layer is therefore a skipped red band.
bool TrueColorSkipped(const Emap_TrueColorLayer &layer) {
  return IsSkipped(layer.redName) || IsSkipped(layer.greenName) || IsSkipped(layer.blueName);
}

bool FillGreyScale(Emap_VueGrayScale &image, Emap_GreyScaleLayer &layer, const char *reporter, Eerr_ErrorReport **err) {
  if (!SetName(layer.name, image.fileName, reporter, 5, err)) return false;
  layer.transparent = image.transparentBackground;
  if (!CopyText(layer.resampleMethod, image.interpType)) return OutOfMemory(reporter, err);
  layer.sampling = emap::SamplingOf(layer.resampleMethod, layer.sampling);
  layer.kernel = Take(image.filterKernel);
  layer.contrast = Take(image.contrastTable);
  return true;
}
bool GreyScaleSkipped(const Emap_GreyScaleLayer &layer) { return IsSkipped(layer.name); }

// Like the grey scale fill, but the image has no transparency flag; it brings an opacity table
// next to its three color tables.
bool FillPseudoColor(Emap_VuePseudoColor &image, Emap_PseudoColorLayer &layer, const char *reporter,
                     Eerr_ErrorReport **err) {
  if (!SetName(layer.name, image.fileName, reporter, 8, err)) return false;
  if (!CopyText(layer.resampleMethod, image.interpType)) return OutOfMemory(reporter, err);
  layer.sampling = emap::SamplingOf(layer.resampleMethod, layer.sampling);
  layer.kernel = Take(image.filterKernel);
  layer.red = Take(image.redColorTable);
  layer.green = Take(image.greenColorTable);
  layer.blue = Take(image.blueColorTable);
  layer.opacity = Take(image.opacityColorTable);
  return true;
}
bool PseudoColorSkipped(const Emap_PseudoColorLayer &layer) { return IsSkipped(layer.name); }

// An annotation layer's name follows its composition's name, which may be longer than a name
// buffer: it is held whole, in a buffer of its own length.
bool FillAnnotation(Emap_VueAnnotation &image, Emap_AnnotationLayer &layer, const char *reporter,
                    Eerr_ErrorReport **err) {
  lower::CalleeReport ignored;
  lower::HeapPtr<char> internal(efnp_FileNameExternalToInternal(TextOf(image.fileName), &ignored));
  ignored.Drop();
  // The same rule as in SetName: the internal form if there is one, else the stored text.
  if (!emap::SetNameBuffer(layer.name, internal ? internal.get() : TextOf(image.fileName)))
    return OutOfMemory(reporter, err);
  layer.coordType = image.coordType;
  return true;
}
bool AnnotationSkipped(const Emap_AnnotationLayer &layer) { return IsSkipped(layer.name); }

bool FillVector(Emap_VueVector &image, Emap_VectorLayer &layer, const char *reporter, Eerr_ErrorReport **err) {
  if (!SetName(layer.name, image.fileName, reporter, 3, err)) return false;
  // A count of 1 is the terminator alone, so an empty symbology name leaves the layer's pointer as
  // it was created.
  if (image.symbologyName.count > 1 && !CopyName(layer.symbology, image.symbologyName)) {
    Warn(err, nullptr, reporter, 4, "Error copying symbology file name");
    return false;
  }
  return true;
}
// Leaving out the symbology file drops the whole layer, not just its symbology. A layer without
// one passes, since null is not the marker.
bool VectorSkipped(const Emap_VectorLayer &layer) { return IsSkipped(layer.name) || IsSkipped(layer.symbology); }

bool FillTerraModel(Emap_VueTerraModel &image, Emap_TerraModelLayer &layer, const char *reporter,
                    Eerr_ErrorReport **err) {
  const int32_t stored = image.layerNames.data ? image.layerNames.count : 0;
  // The count is stored apart from the array, so the two can disagree. It may be lower, and then
  // the first names are used: a count of 2 with 5 names copies two. A count of 6 with 5 names
  // would read past the array and is refused; a negative array count is taken as 0.
  if (image.layerCount > static_cast<uint32_t>(stored < 0 ? 0 : stored)) {
    Warn(err, nullptr, reporter, 3, "Layer count %u exceeds the %d stored layer names", image.layerCount, stored);
    return false;
  }
  lower::CalleeReport inner;
  lower::StringListPtr names(estr_StringListCreate(static_cast<int32_t>(image.layerCount), &inner));
  // The chain stops at the first failure, so the loop below does not run without a list.
  bool ok = names && CopyName(layer.projectName, image.projectName) && CopyName(layer.paletteName, image.paletteFileName);
  // A copy that fails ends the loop. The list then holds fewer names than its size, and its owner
  // releases it on the way out.
  for (uint32_t i = 0; ok && i < image.layerCount; ++i)
    ok = (names->strings[i] = estr_Duplicate(TextOf(image.layerNames.data[i]))) != nullptr;
  if (!ok) {
    Warn(err, inner.Release(), reporter, 4, "Error copying terra model names");
    return false;
  }
  layer.layerNames = names.release();
  return true;
}
// Tests the project and the palette; the layer names are not file names that go through the
// correction.
bool TerraModelSkipped(const Emap_TerraModelLayer &layer) {
  return IsSkipped(layer.projectName) || IsSkipped(layer.paletteName);
}

} // namespace

// The table of kinds calls its read routines through one signature with an untyped context, so
// this and the routines below just bind ConvertImage to a kind: its image reader, design, create
// and free functions, messages, and the fill and skip tests.
void *TrueColorLayerReadFromVue(void *reader, Eerr_ErrorReport **err) {
  return ConvertImage(ReaderOf(reader), emap_VueTrueColorRead, emap::kVueTrueColorDesign, emap_TrueColorLayerCreate,
                      emap_TrueColorLayerFree, "emap_TrueColorLayerReadFromVue",
                      "Error reading vue true color from output file", "Error creating true color layer",
                      FillTrueColor, TrueColorSkipped, err);
}
void *GreyScaleLayerReadFromVue(void *reader, Eerr_ErrorReport **err) {
  return ConvertImage(ReaderOf(reader), emap_VueGrayScaleRead, emap::kVueGrayScaleDesign, emap_GreyScaleLayerCreate,
                      emap_GreyScaleLayerFree, "emap_GreyScaleLayerReadFromVue",
                      "Error reading vue gray scale from output file", "Error creating grey scale layer",
                      FillGreyScale, GreyScaleSkipped, err);
}
void *PseudoColorLayerReadFromVue(void *reader, Eerr_ErrorReport **err) {
  return ConvertImage(ReaderOf(reader), emap_VuePseudoColorRead, emap::kVuePseudoColorDesign,
                      emap_PseudoColorLayerCreate, emap_PseudoColorLayerFree, "emap_PseudoColorLayerReadFromVue",
                      "Error reading vue pseudo color from output file", "Error creating pseudo color layer",
                      FillPseudoColor, PseudoColorSkipped, err);
}
void *AnnotationLayerReadFromVue(void *reader, Eerr_ErrorReport **err) {
  return ConvertImage(ReaderOf(reader), emap_VueAnnotationRead, emap::kVueAnnotationDesign, emap_AnnotationLayerCreate,
                      emap_AnnotationLayerFree, "emap_AnnotationLayerReadFromVue",
                      "Error reading vue annotation from output file", "Error creating annotation layer",
                      FillAnnotation, AnnotationSkipped, err);
}
void *VectorLayerReadFromVue(void *reader, Eerr_ErrorReport **err) {
  return ConvertImage(ReaderOf(reader), emap_VueVectorRead, emap::kVueVectorDesign, emap_VectorLayerCreate,
                      emap_VectorLayerFree, "emap_VectorLayerReadFromVue", "Error reading vue vector from output file",
                      "Error creating vector layer", FillVector, VectorSkipped, err);
}
void *TerraModelLayerReadFromVue(void *reader, Eerr_ErrorReport **err) {
  return ConvertImage(ReaderOf(reader), emap_VueTerraModelRead, emap::kVueTerraModelDesign, emap_TerraModelLayerCreate,
                      emap_TerraModelLayerFree, "emap_TerraModelLayerReadFromVue",
                      "Error reading vue terra model from output file", "Error creating terra model layer",
                      FillTerraModel, TerraModelSkipped, err);
}

} // namespace taviron::emap

namespace {

// A kind's image: its node read under the current entry, its file names corrected (each with
// its code and message) and its transform read into the out.
struct NameRule {
  // Given as an offset so that one loop serves images of different types. It must come from
  // offsetof on the same type that ReadKindImage is called for, since the cast there checks
  // nothing.
  std::size_t member; // offset of an Emif_String of the image
  int32_t code;
  const char *message;
  bool optional;      // corrected only when present
  bool afterFirst;    // corrected only when the first name is not the skip marker
};

template <class Image>
Image *ReadKindImage(Emap_VueReader *reader, const char *node, const record::Design &design, const ImageMessages &m,
                     std::initializer_list<NameRule> names, int32_t transformCode, _exfr_XForm **xform,
                     Eerr_ErrorReport **err, void (*adjust)(Image &) = nullptr) {
  lower::Clear(err);
  // Cleared before anything can fail, so that the out holds null and not a stale pointer after an
  // early return.
  if (xform) *xform = nullptr;
  if (!reader) {
    Warn(err, nullptr, m.reporter, 3, "%s", m.read);
    return nullptr;
  }
  // A successful read leaves the kind's node current, which is what the transform's lookup further
  // down relies on.
  ImagePtr<Image> image(ReadImage<Image>(reader->file, nullptr, node, EHFA_CHILD_NAMED, design, m, err),
                        {design});
  if (!image) return nullptr;
  NameCorrection correction(*reader);
  bool firstSkipped = false;
  for (const NameRule &rule : names) {
    auto &name = *reinterpret_cast<Emif_String *>(reinterpret_cast<uint8_t *>(image.get()) + rule.member);
    // An absent optional name is left as decoded: there is no file to look for.
    if (rule.optional && !Present(name)) continue;
    // Once the first file is left out the layer will be dropped, so its other bands are not
    // searched for and the user is not asked again. The count is still brought in line with the
    // text.
    if (rule.afterFirst && firstSkipped) {
      Recount(name);
      continue;
    }
    if (!correction.Correct(name, m.reporter, rule.code, rule.message, err)) return nullptr;
    // Rules are taken in order, and the one at the head of the list is what the afterFirst rules
    // depend on. It is recognized by its address.
    if (&rule == names.begin()) firstSkipped = IsSkipped(name);
  }
  // Runs after the last name is settled, since it compares names with the skip marker.
  if (adjust) adjust(*image);
  if (!ReadTransform(reader->file, xform, m.reporter, transformCode, err)) return nullptr;
  // Comes last: an image whose transform fails does not raise the reader's flag.
  correction.Succeeded();
  return image.release();
}

// A band named by the skip marker shows the red band.
void RedForSkippedBands(Emap_VueTrueColor &image) {
  // A skipped green band replaces blue as well: with red "r", green skipped and blue "b", all
  // three become "r" and the layer shows as shades of grey. With only blue skipped, green is kept.
  // When red is skipped nothing changes and the layer is dropped later.
  if (!IsSkipped(image.redBandName) && IsSkipped(image.greenBandName)) {
    emif_EmifStringFromEmifString(&image.greenBandName, &image.redBandName);
    emif_EmifStringFromEmifString(&image.blueBandName, &image.redBandName);
  } else if (!IsSkipped(image.redBandName) && IsSkipped(image.blueBandName)) {
    emif_EmifStringFromEmifString(&image.blueBandName, &image.redBandName);
  }
}

// The two macros build the rules: NAME for a file that is corrected on its own account, BAND for
// one that is left alone when the first file of the list was skipped.
#define TAVIRON_VUE_NAME(Image, member, code, message, optional) \
  NameRule { offsetof(Image, member), code, message, optional, false }
#define TAVIRON_VUE_BAND(Image, member, code, message) \
  NameRule { offsetof(Image, member), code, message, false, true }

} // namespace

extern "C" {

// Reads version, page record and entries, in that order: the version picks the frame's design, and
// the page record makes its node current, under which "Layer 0" is sought. The caller owns the
// result. On failure it is null and the owner releases what was linked so far.
Emap_Composition *emap_CompositionReadFromVue(Emap_VueReader *reader, const char *parentPath, const char *nodeName,
                                              Eerr_ErrorReport **err) try {
  constexpr const char *kReporter = "emap_CompositionReadFromVue";
  lower::Clear(err);
  lower::CalleeReport inner;
  lower::HeapPtr<char> nodePath(nodeName ? efnp_PathJoin(parentPath, nodeName, &inner) : nullptr);
  if (!nodePath || !reader) {
    Warn(err, inner.Release(), kReporter, 1, "Error creating the composition node path");
    return nullptr;
  }
  if (emap_VueVersionRead(reader, nodePath.get(), &inner) != 0) {
    Warn(err, inner.Release(), kReporter, 2, "Error reading vue map composition version from output file");
    return nullptr;
  }
  ImagePtr<Emap_VueMapComposition> image(
      emap_VueMapCompositionRead(reader, parentPath, nodeName, EHFA_CHILD_NAMED, &inner),
      {emap::kVueMapCompositionDesign});
  lower::Owned<Emap_Composition, emap_CompositionDelete> composition(
      image ? static_cast<Emap_Composition *>(emsc_HeapMalloc(sizeof(Emap_Composition))) : nullptr);
  bool ok = composition != nullptr;
  if (ok) {
    const char *units = TextOf(image->units);
    double size[2] = {image->width, image->height};
    // The unit name is kept as stored, while the page size is held in metres.
    ok = emif_EmifStringFromString(&composition->units, *units ? units : nullptr) &&
         emap::ConvertLengths(size, 2, units, "meters", &inner);
    composition->width = size[0];
    composition->height = size[1];
  }
  if (!ok) {
    Warn(err, inner.Release(), kReporter, 3, "Error reading vue map composition from output file");
    return nullptr;
  }
  composition->displayScale = image->displayScale;
  // Stored as doubles but held as integers in the model, so fractions are cut: 127.9 becomes 127.
  composition->background = {Truncated(image->backgroundRed), Truncated(image->backgroundGreen),
                             Truncated(image->backgroundBlue)};
  // The page's flag decides whether an annotation entry is taken; without it such an entry is
  // skipped with a warning.
  const Level level = image->compositionAnnotation ? Level::CompositionWithAnnotation : Level::Composition;
  lower::CalleeReport warnings;
  Emap_Frame *last = nullptr;
  for (int32_t i = 0;; ++i) {
    const LayerEntry entry =
        LayerRead(*reader, i == 0 ? EHFA_CHILD_NAMED : EHFA_NEXT_NAMED, i, level, &warnings, &inner);
    if (entry.outcome == Outcome::End) break;
    if (entry.outcome == Outcome::Failed) {
      Warn(err, inner.Release(), kReporter, 4, "Error reading vue layer from output file");
      return nullptr;
    }
    // `i` still advances past a skipped entry, so the next lookup asks for the name that follows
    // it.
    if (entry.outcome == Outcome::Skipped) continue;
    if (entry.type == emap::kFrameCode) {
      auto *frame = static_cast<Emap_Frame *>(entry.record);
      // The frame is linked both ways as soon as it is read, so it belongs to the composition
      // before the next entry can fail.
      frame->previous = last;
      (last ? last->next : composition->frames) = frame;
      last = frame;
    } else {
      // The page holds one annotation: a second entry replaces the first, which is released so
      // that it does not leak.
      emap_AnnotationLayerFree(composition->annotation, 1, nullptr);
      composition->annotation = static_cast<Emap_AnnotationLayer *>(entry.record);
    }
  }
  // A directory added to the search path means that stored names no longer match where the files
  // are, so the composition counts as changed and worth saving.
  composition->modified = reader->directoryAdded;
  lower::PassOn(err, warnings);
  return composition.release();
} TAVIRON_GUARD(err, nullptr)

int32_t emap_VueVersionRead(Emap_VueReader *reader, const char *nodePath, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  lower::CalleeReport inner;
  const emap::OwnDesign own(emap::kVueVersionDesign);
  if (!reader || !reader->file || !emif_FindDesignByName(reader->file->dictionary, emap::kVueVersionDesign.name, &inner) ||
      !own.Get()) {
    Warn(err, inner.Release(), __func__, 1, "Error finding vue version design");
    return -1;
  }
  emap::VueVersion version{0};
  // A node that is absent or does not read is taken as version 0, the files made before frames had
  // orientedToMapSystem. The value is set back to 0 because a failed read may have touched it.
  if (ehfa_ObjectReadIfPresent(reader->file, nodePath, "Vue Version", EHFA_CHILD_NAMED, &version, own.Get(), &inner) !=
          1 ||
      inner) {
    inner.Drop();
    version.version = 0;
  }
  // Kept in the reader, because emap_VueMapFrameRead chooses its design by it.
  reader->version = version.version;
  if (reader->version != 0 && reader->version != emap::kVueVersion) {
    Warn(err, nullptr, __func__, 2, "Unsupported composition version %d", reader->version);
    return -1;
  }
  return 0;
} TAVIRON_GUARD(err, -1)

Emap_VueMapComposition *emap_VueMapCompositionRead(Emap_VueReader *reader, const char *parentPath,
                                                   const char *nodeName, int32_t relation,
                                                   Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // A null reader is passed on as a null file, which ReadImage reports as a design that was not
  // found.
  return ReadImage<Emap_VueMapComposition>(reader ? reader->file : nullptr, parentPath, nodeName, relation,
                                           emap::kVueMapCompositionDesign,
                                           {__func__, "Error creating map composition",
                                            "Error finding map composition design",
                                            "Error reading map composition from input file"},
                                           err);
} TAVIRON_GUARD(err, nullptr)

Emap_ViewWindowState *emap_ViewWindowStateRead(Ehfa_File *file, const char *parentPath, const char *nodeName,
                                               int32_t relation, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // Takes the file itself and not a reader: the state holds no file names to correct and does not
  // depend on the version.
  return ReadImage<Emap_ViewWindowState>(file, parentPath, nodeName, relation, emap::kViewWindowStateDesign,
                                         {__func__, "Error creating view window state",
                                          "Error finding view window state design",
                                          "Error reading view window state from input file"},
                                         err);
} TAVIRON_GUARD(err, nullptr)

char *emap_VueLayerTypeRead(Emap_VueReader *reader, int32_t relation, int32_t number, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  lower::CalleeReport inner;
  const emap::OwnDesign own(emap::kVueLayerTypeDesign);
  // The number is part of the name, so entry 3 is the node "Layer 3".
  const std::string node = lower::Format("Layer %ld", static_cast<long>(number));
  const bool defined =
      reader && reader->file &&
      emif_FindDesignByName(reader->file->dictionary, emap::kVueLayerTypeDesign.name, &inner);
  // A file that holds no layer (a page without frames or annotation) never defined the design:
  // without the node there is nothing to read.
  if (reader && reader->file && !defined && !inner &&
      !ehfa_EntryPeek(reader->file, relation, node.c_str(), &inner) && !inner)
    return nullptr;
  if (!defined || !own.Get()) {
    Warn(err, inner.Release(), __func__, 1, "Error finding vue layer type design");
    return nullptr;
  }
  emap::VueLayerType image{};
  const int32_t present = ehfa_ObjectReadIfPresent(reader->file, nullptr, node.c_str(), relation, &image, own.Get(), &inner);
  // The text is copied before the image's contents are released on the next line; that release is
  // done on each path from here.
  lower::HeapPtr<char> text(present == 1 && !inner ? estr_Duplicate(TextOf(image.layerType)) : nullptr);
  record::FreeContents(emap::kVueLayerTypeDesign, &image);
  // Null without a report is the sign by which LayerRead ends its walk, so an absent node must not
  // be reported.
  if (present != 1 && !inner) return nullptr;
  if (!text) {
    Warn(err, inner.Release(), __func__, 2, "Error reading vue layer type from input file");
    return nullptr;
  }
  return text.release();
} TAVIRON_GUARD(err, nullptr)

Emap_VueMapFrame_1 *emap_VueMapFrameRead(Emap_VueReader *reader, _exfr_XForm **xform, Eprj_ProParameters **projection,
                                         Eprj_MapInfo **mapInfo, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (xform) *xform = nullptr;
  if (projection) *projection = nullptr;
  if (mapInfo) *mapInfo = nullptr;
  lower::CalleeReport inner;
  if (!reader || !reader->file) {
    Warn(err, nullptr, __func__, 3, "Error finding vue map frame design");
    return nullptr;
  }
  Ehfa_File *file = reader->file;
  ImagePtr<Emap_VueMapFrame_1> image(nullptr, {emap::kVueMapFrameDesign});
  // An older frame is read into a raw buffer, as it has no struct of its own, and then moved into
  // a current image. The current version is read straight into the image.
  if (reader->version == 0) {
    constexpr const char *kOlder = "emap_VueMapFrame0Read";
    const emap::OwnDesign own(emap::kVueMapFrame0Design);
    record::Entry<emap::kVueMapFrame0Design.size> older;
    lower::CalleeReport why;
    if (!emif_FindDesignByName(file->dictionary, emap::kVueMapFrame0Design.name, &inner) || !own.Get()) {
      Warn(&why, inner.Release(), kOlder, 1, "Error finding vue map frame design");
    } else if (!ehfa_ObjectRead(file, nullptr, "Map Frame", EHFA_CHILD_NAMED, older.Data(), own.Get(), &inner)) {
      record::FreeContents(emap::kVueMapFrame0Design, older.Data());
      Warn(&why, inner.Release(), kOlder, 2, "Error reading vue map frame from input file");
    } else {
      image.reset(emap_VueMapFrameCreate(nullptr));
      if (!image) {
        // The strings still belong to the raw buffer here, as there is no image to take them.
        record::FreeContents(emap::kVueMapFrame0Design, older.Data());
        Warn(&why, nullptr, kOlder, 3, "Error creating vue map frame");
      } else {
        // The image takes over the strings, so the buffer's contents must not be released after
        // this.
        record::TakeVersion(emap::kVueMapFrame0Design, older.Data(), image.get());
        // Not among the items of version 0, so it is set by hand: older frames count as oriented
        // to the map system.
        image->orientedToMapSystem = 1;
      }
    }
    if (!image) {
      Warn(err, why.Release(), __func__, 1, "Error reading vue map frame");
      return nullptr;
    }
  } else if (reader->version == emap::kVueVersion) {
    const emap::OwnDesign own(emap::kVueMapFrameDesign);
    image.reset(emap_VueMapFrameCreate(nullptr));
    if (!image) {
      Warn(err, nullptr, __func__, 2, "Error creating vue map frame");
      return nullptr;
    }
    if (!emif_FindDesignByName(file->dictionary, emap::kVueMapFrameDesign.name, &inner) || !own.Get()) {
      Warn(err, inner.Release(), __func__, 3, "Error finding vue map frame design");
      return nullptr;
    }
    if (!ehfa_ObjectRead(file, nullptr, "Map Frame", EHFA_CHILD_NAMED, image.get(), own.Get(), &inner)) {
      Warn(err, inner.Release(), __func__, 4, "Error reading vue map frame from input file");
      return nullptr;
    }
  } else {
    Warn(err, nullptr, __func__, 8, "Unsupported composition version %d", reader->version);
    return nullptr;
  }
  NameCorrection correction(*reader);
  // The composition name is a file name only for a frame that shows another composition.
  if (image->isComposition == 1) {
    if (!correction.Correct(image->compositionName, __func__, 5, "Error verifying composition file name", err))
      return nullptr;
    // Such a frame has nothing to show without its composition, so here the skip marker is an
    // error and not a quiet skip.
    if (IsSkipped(image->compositionName)) {
      Warn(err, nullptr, __func__, 5, "Error verifying composition file name");
      return nullptr;
    }
  }
  // The name is a file name only for imported graphics of a type other than EMAP_MAPFRAME. In
  // other frames it is a plain label that must not be searched for on disk.
  if (image->importGraphics == 1 && image->importType != EMAP_MAPFRAME &&
      !correction.Correct(image->name, __func__, 6, "Error verifying imported graphics file name", err))
    return nullptr;
  // Brings the count in line for labels that did not go through the correction; for a corrected
  // name it gives the same count again.
  Recount(image->name);
  {
    // The transform, the projection and the map information all hang under the frame's node, and
    // each read may move away from it. The node is made current again after each, or the next
    // lookup would start from the wrong place.
    const emap::SavedEntry frameNode(file, &inner);
    if (!frameNode || !ReadTransform(file, xform, __func__, 7, &inner) || !frameNode.Restore(&inner)) {
      // The caller takes whatever the out holds, even after a failure, so a transform already read
      // is released here.
      if (xform) exfr_XFormFree(xform, nullptr);
      Warn(err, inner.Release(), __func__, 7, "Error reading xform from input file");
      return nullptr;
    }
    // The projection and the map information are optional, but a node of either that is there
    // and does not read (memory running out, a damaged record) is no frame without it: read as
    // absent, it would be lost from the composition and from the next save.
    lower::ProParametersPtr p;
    lower::MapInfoPtr m;
    const auto present = [&](const char *node) {
      return ehfa_EntryPeek(file, EHFA_CHILD_NAMED, node, &inner) != nullptr;
    };
    bool ok = true;
    if (present(EPRJ_PROPARAMETERS_NODE)) {
      p.reset(eprj_ProParametersRead(file, nullptr, nullptr, 0, &inner));
      ok = p != nullptr;
    }
    // A peek that fails also gives null, which would look like an absent node. The report it
    // leaves in `inner` tells the two apart.
    ok = ok && !inner && frameNode.Restore(&inner);
    if (ok && present(EPRJ_MAPINFO_NODE)) {
      m.reset(eprj_MapInfoRead(file, nullptr, nullptr, 0, &inner));
      ok = m != nullptr;
    }
    ok = ok && !inner && frameNode.Restore(&inner);
    if (!ok) {
      if (xform) exfr_XFormFree(xform, nullptr);
      Warn(err, inner.Release(), __func__, 9, "Error reading the frame's projection from input file");
      return nullptr;
    }
    // Both outs are filled together, after the last step that can fail, so a failed read leaves
    // them null.
    if (projection) *projection = p.release();
    if (mapInfo) *mapInfo = m.release();
  }
  correction.Succeeded();
  return image.release();
} TAVIRON_GUARD(err, nullptr)

Emap_VueTrueColor *emap_VueTrueColorRead(Emap_VueReader *reader, _exfr_XForm **xform, Eerr_ErrorReport **err) try {
  using I = Emap_VueTrueColor;
  // The red band must stay at the head of the list: the two band rules look at whether it was
  // skipped.
  return ReadKindImage<I>(reader, "True Color Layer", emap::kVueTrueColorDesign,
                          {__func__, "Error creating vue true color", "Error finding vue true color design",
                           "Error reading vue true color from input file"},
                          {TAVIRON_VUE_NAME(I, redBandName, 4, "Error verifying red band file name", false),
                           TAVIRON_VUE_BAND(I, greenBandName, 5, "Error verifying green band file name"),
                           TAVIRON_VUE_BAND(I, blueBandName, 6, "Error verifying blue band file name"),
                           TAVIRON_VUE_NAME(I, filterFileName, 7, "Error verifying filter file name", true)},
                          8, xform, err, RedForSkippedBands);
} TAVIRON_GUARD(err, nullptr)

Emap_VueGrayScale *emap_VueGrayScaleRead(Emap_VueReader *reader, _exfr_XForm **xform, Eerr_ErrorReport **err) try {
  using I = Emap_VueGrayScale;
  return ReadKindImage<I>(reader, "Gray Scale Layer", emap::kVueGrayScaleDesign,
                          {__func__, "Error creating vue gray scale", "Error finding vue gray scale design",
                           "Error reading vue gray scale from input file"},
                          {TAVIRON_VUE_NAME(I, fileName, 4, "Error verifying file name", false),
                           TAVIRON_VUE_NAME(I, filterFileName, 5, "Error verifying filter file name", true)},
                          6, xform, err);
} TAVIRON_GUARD(err, nullptr)

Emap_VuePseudoColor *emap_VuePseudoColorRead(Emap_VueReader *reader, _exfr_XForm **xform, Eerr_ErrorReport **err) try {
  using I = Emap_VuePseudoColor;
  return ReadKindImage<I>(reader, "Pseudo Color Layer", emap::kVuePseudoColorDesign,
                          {__func__, "Error creating vue pseudocolor", "Error finding vue pseudocolor design",
                           "Error reading vue pseudocolor from input file"},
                          {TAVIRON_VUE_NAME(I, fileName, 4, "Error verifying file name", false),
                           TAVIRON_VUE_NAME(I, filterFileName, 5, "Error verifying filter file name", true)},
                          6, xform, err);
} TAVIRON_GUARD(err, nullptr)

Emap_VueAnnotation *emap_VueAnnotationRead(Emap_VueReader *reader, _exfr_XForm **xform, Eerr_ErrorReport **err) try {
  using I = Emap_VueAnnotation;
  lower::Clear(err);
  lower::CalleeReport inner;
  ImagePtr<I> image(ReadKindImage<I>(reader, "Annotation Layer", emap::kVueAnnotationDesign,
                                     {__func__, "Error creating vue annotation", "Error finding vue annotation design",
                                      "Error reading vue annotation from input file"},
                                     {TAVIRON_VUE_NAME(I, fileName, 4, "Error verifying file name", false)}, 5, xform,
                                     err),
                    {emap::kVueAnnotationDesign});
  if (!image) return nullptr;
  // The transform read left its node current: the coordinate type is the annotation node's child.
  auto fail = [&](int32_t code, const char *message) -> I * {
    // ReadKindImage has already given the transform to the caller, so a failure after it must take
    // it back. The image goes with its own owner.
    if (xform) exfr_XFormFree(xform, nullptr);
    Warn(err, inner.Release(), __func__, code, "%s", message);
    return nullptr;
  };
  if (!ehfa_EntrySeek(reader->file, EHFA_PARENT, nullptr, &inner))
    return fail(8, "Error reading vue annotation coord type from input file");
  // Without the node the layer holds map coordinates.
  image->coordType = EMAP_MAP_COORD;
  // The peek separates an absent node, which is fine and keeps map coordinates, from a lookup that
  // failed, which shows by its report.
  if (!ehfa_EntryPeek(reader->file, EHFA_CHILD_NAMED, "Annotation CoordType", &inner)) {
    if (inner) return fail(8, "Error reading vue annotation coord type from input file");
    return image.release();
  }
  const emap::OwnDesign own(emap::kVueAnnotationCoordTypeDesign);
  if (!emif_FindDesignByName(reader->file->dictionary, emap::kVueAnnotationCoordTypeDesign.name, &inner) ||
      !own.Get())
    return fail(7, "Error finding vue annotation coord type design");
  emap::VueAnnotationCoordType coordType{EMAP_MAP_COORD};
  // The node was seen a moment ago, so anything but a clean read is an error and not a reason to
  // fall back on the default.
  if (ehfa_ObjectReadIfPresent(reader->file, nullptr, "Annotation CoordType", EHFA_CHILD_NAMED, &coordType, own.Get(),
                               &inner) != 1 ||
      inner)
    return fail(8, "Error reading vue annotation coord type from input file");
  image->coordType = coordType.coordType;
  return image.release();
} TAVIRON_GUARD(err, nullptr)

Emap_VueVector *emap_VueVectorRead(Emap_VueReader *reader, _exfr_XForm **xform, Eerr_ErrorReport **err) try {
  using I = Emap_VueVector;
  // The symbology is optional: without a name it is not looked up, and FillVector leaves it unset.
  return ReadKindImage<I>(reader, "Vector Layer", emap::kVueVectorDesign,
                          {__func__, "Error creating vue vector", "Error finding vue vector design",
                           "Error reading vue vector from input file"},
                          {TAVIRON_VUE_NAME(I, fileName, 4, "Error verifying file name", false),
                           TAVIRON_VUE_NAME(I, symbologyName, 5, "Error verifying symbology file name", true)},
                          6, xform, err);
} TAVIRON_GUARD(err, nullptr)

Emap_VueRelief *emap_VueReliefRead(Emap_VueReader *reader, _exfr_XForm **xform, Eerr_ErrorReport **err) try {
  using I = Emap_VueRelief;
  // The file name is the one name to correct; the light's values come through as stored.
  return ReadKindImage<I>(reader, "Relief Layer", emap::kVueReliefDesign,
                          {__func__, "Error creating vue relief", "Error finding vue relief design",
                           "Error reading vue relief from input file"},
                          {TAVIRON_VUE_NAME(I, fileName, 4, "Error verifying file name", false)}, 6, xform, err);
} TAVIRON_GUARD(err, nullptr)

Emap_VueTerraModel *emap_VueTerraModelRead(Emap_VueReader *reader, _exfr_XForm **xform, Eerr_ErrorReport **err) try {
  using I = Emap_VueTerraModel;
  // The project is always looked up, the palette when it is named. The names in the layer array
  // come through as stored, and FillTerraModel checks their number.
  return ReadKindImage<I>(reader, "Terra Model Layer", emap::kVueTerraModelDesign,
                          {__func__, "Error creating vue terra model", "Error finding vue terra model design",
                           "Error reading vue terra model from input file"},
                          {TAVIRON_VUE_NAME(I, projectName, 4, "Error verifying project name", false),
                           TAVIRON_VUE_NAME(I, paletteFileName, 5, "Error verifying palette file name", true)},
                          6, xform, err);
} TAVIRON_GUARD(err, nullptr)

} // extern "C"
