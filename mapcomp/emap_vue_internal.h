// What the writer and the reader of stored compositions share: the designs (one item table per
// record, each checked against its C record), the node names and the kinds' save and read
// routines that the table of kinds holds.
#ifndef TAVIRON_MAPCOMP_EMAP_VUE_INTERNAL_H
#define TAVIRON_MAPCOMP_EMAP_VUE_INTERNAL_H

#include <cstddef>
#include <cstdint>

#include <string>

#include "emap.h"
#include "ownership.h"
#include "record.h"

namespace taviron::emap {

// ---- Records without a public face ----

struct VueVersion {
  int32_t version;
};
struct VueLayerType {
  Emif_String layerType;
};
struct VueAnnotationCoordType {
  int32_t coordType;
};
// One element of the terrain model's name array.
struct VueString {
  Emif_String string;
};

inline constexpr int32_t kVueVersion = 1;
inline constexpr std::size_t kNameBufferSize = 256;

// ---- Designs ----

inline constexpr const char *kVueBooleans[] = {"EMSC_FALSE", "EMSC_TRUE"};
inline constexpr const char *kVueImportTypes[] = {"EMAP_MAPFRAME", "EMAP_EPSF"};
inline constexpr const char *kVueCoordTypes[] = {"EMAP_MAP_COORD", "EMAP_FILE_COORD"};

#define TAVIRON_VUE_BOOL(Record, field) TAVIRON_ITEM(Record, field, EMIF_TYPE_ENUM).Enum(kVueBooleans)
#define TAVIRON_VUE_TABLE(Record, field) TAVIRON_ITEM(Record, field, EMIF_POINTER + EMIF_TYPE_BASEDATA)

inline constexpr record::Item kVueVersionItems[] = {TAVIRON_ITEM(VueVersion, version, EMIF_TYPE_S32)};
inline constexpr record::Design kVueVersionDesign = record::DesignOf<VueVersion>("Emap_VueVersion", kVueVersionItems);

inline constexpr record::Item kVueMapCompositionItems[] = {
    TAVIRON_ITEM(Emap_VueMapComposition, width, EMIF_TYPE_F64),
    TAVIRON_ITEM(Emap_VueMapComposition, height, EMIF_TYPE_F64),
    TAVIRON_ITEM(Emap_VueMapComposition, units, EMIF_TYPE_STRING),
    TAVIRON_ITEM(Emap_VueMapComposition, displayScale, EMIF_TYPE_F64),
    TAVIRON_ITEM(Emap_VueMapComposition, backgroundRed, EMIF_TYPE_F64),
    TAVIRON_ITEM(Emap_VueMapComposition, backgroundGreen, EMIF_TYPE_F64),
    TAVIRON_ITEM(Emap_VueMapComposition, backgroundBlue, EMIF_TYPE_F64),
    TAVIRON_VUE_BOOL(Emap_VueMapComposition, compositionAnnotation)};
inline constexpr record::Design kVueMapCompositionDesign =
    record::DesignOf<Emap_VueMapComposition>("Emap_VueMapComposition", kVueMapCompositionItems);

inline constexpr record::Item kViewWindowStateItems[] = {
    TAVIRON_ITEM(Emap_ViewWindowState, windowWidth, EMIF_TYPE_U32),
    TAVIRON_ITEM(Emap_ViewWindowState, windowHeight, EMIF_TYPE_U32),
    TAVIRON_ITEM(Emap_ViewWindowState, windowPositionX, EMIF_TYPE_U32),
    TAVIRON_ITEM(Emap_ViewWindowState, windowPositionY, EMIF_TYPE_U32),
    TAVIRON_ITEM(Emap_ViewWindowState, scrollPositionX, EMIF_TYPE_U32),
    TAVIRON_ITEM(Emap_ViewWindowState, scrollPositionY, EMIF_TYPE_U32),
    TAVIRON_VUE_BOOL(Emap_ViewWindowState, isComposition),
    TAVIRON_VUE_BOOL(Emap_ViewWindowState, statusBarVisible),
    TAVIRON_VUE_BOOL(Emap_ViewWindowState, toolBarVisible),
    TAVIRON_VUE_BOOL(Emap_ViewWindowState, menuBarVisible),
    TAVIRON_VUE_BOOL(Emap_ViewWindowState, northArrow),
    TAVIRON_ITEM(Emap_ViewWindowState, northArrowPositionX, EMIF_TYPE_U32),
    TAVIRON_ITEM(Emap_ViewWindowState, northArrowPositionY, EMIF_TYPE_U32),
    TAVIRON_VUE_BOOL(Emap_ViewWindowState, scaleBar),
    TAVIRON_ITEM(Emap_ViewWindowState, scaleBarPositionX, EMIF_TYPE_U32),
    TAVIRON_ITEM(Emap_ViewWindowState, scaleBarPositionY, EMIF_TYPE_U32),
    TAVIRON_VUE_BOOL(Emap_ViewWindowState, scrollBarsVisible),
    TAVIRON_VUE_BOOL(Emap_ViewWindowState, rulersVisible)};
inline constexpr record::Design kViewWindowStateDesign =
    record::DesignOf<Emap_ViewWindowState>("Emap_ViewWindowState", kViewWindowStateItems);

inline constexpr record::Item kVueLayerTypeItems[] = {TAVIRON_ITEM(VueLayerType, layerType, EMIF_TYPE_STRING)};
inline constexpr record::Design kVueLayerTypeDesign =
    record::DesignOf<VueLayerType>("Emap_VueLayerType", kVueLayerTypeItems);

// The frame: version 1 adds orientedToMapSystem to the older design of version 0.
#define TAVIRON_VUE_FRAME(field, type) TAVIRON_ITEM(Emap_VueMapFrame_1, field, type)
inline constexpr record::Item kVueMapFrameItems[] = {
    TAVIRON_VUE_FRAME(id, EMIF_TYPE_U16),
    TAVIRON_VUE_FRAME(name, EMIF_TYPE_STRING),
    TAVIRON_VUE_BOOL(Emap_VueMapFrame_1, isComposition),
    TAVIRON_VUE_FRAME(compositionName, EMIF_TYPE_STRING),
    TAVIRON_VUE_FRAME(paperllx, EMIF_TYPE_F64),
    TAVIRON_VUE_FRAME(paperlly, EMIF_TYPE_F64),
    TAVIRON_VUE_FRAME(paperulx, EMIF_TYPE_F64),
    TAVIRON_VUE_FRAME(paperuly, EMIF_TYPE_F64),
    TAVIRON_VUE_FRAME(paperurx, EMIF_TYPE_F64),
    TAVIRON_VUE_FRAME(paperury, EMIF_TYPE_F64),
    TAVIRON_VUE_FRAME(paperlrx, EMIF_TYPE_F64),
    TAVIRON_VUE_FRAME(paperlry, EMIF_TYPE_F64),
    TAVIRON_VUE_FRAME(paperunits, EMIF_TYPE_STRING),
    TAVIRON_VUE_FRAME(scale, EMIF_TYPE_F64),
    TAVIRON_VUE_FRAME(backgroundRed, EMIF_TYPE_F64),
    TAVIRON_VUE_FRAME(backgroundGreen, EMIF_TYPE_F64),
    TAVIRON_VUE_FRAME(backgroundBlue, EMIF_TYPE_F64),
    TAVIRON_VUE_FRAME(llx, EMIF_TYPE_F64),
    TAVIRON_VUE_FRAME(lly, EMIF_TYPE_F64),
    TAVIRON_VUE_FRAME(ulx, EMIF_TYPE_F64),
    TAVIRON_VUE_FRAME(uly, EMIF_TYPE_F64),
    TAVIRON_VUE_FRAME(urx, EMIF_TYPE_F64),
    TAVIRON_VUE_FRAME(ury, EMIF_TYPE_F64),
    TAVIRON_VUE_FRAME(lrx, EMIF_TYPE_F64),
    TAVIRON_VUE_FRAME(lry, EMIF_TYPE_F64),
    TAVIRON_VUE_FRAME(units, EMIF_TYPE_STRING),
    TAVIRON_VUE_BOOL(Emap_VueMapFrame_1, importGraphics),
    TAVIRON_VUE_FRAME(importType, EMIF_TYPE_ENUM).Enum(kVueImportTypes),
    TAVIRON_VUE_BOOL(Emap_VueMapFrame_1, frameAnnotation),
    TAVIRON_VUE_BOOL(Emap_VueMapFrame_1, orientedToMapSystem).Since(1)};
#undef TAVIRON_VUE_FRAME
inline constexpr record::Design kVueMapFrameDesign =
    record::DesignOf<Emap_VueMapFrame_1>("Emap_VueMapFrame_1", kVueMapFrameItems);
// The older design, read only: the entry has no C struct of its own.
inline constexpr record::Design kVueMapFrame0Design = record::VersionOf<kVueMapFrameItems, 0>("Emap_VueMapFrame");

inline constexpr record::Item kVueTrueColorItems[] = {
    TAVIRON_ITEM(Emap_VueTrueColor, redBandName, EMIF_TYPE_STRING),
    TAVIRON_ITEM(Emap_VueTrueColor, greenBandName, EMIF_TYPE_STRING),
    TAVIRON_ITEM(Emap_VueTrueColor, blueBandName, EMIF_TYPE_STRING),
    TAVIRON_VUE_BOOL(Emap_VueTrueColor, transparentBackground),
    TAVIRON_ITEM(Emap_VueTrueColor, interpType, EMIF_TYPE_STRING),
    TAVIRON_ITEM(Emap_VueTrueColor, filterFileName, EMIF_TYPE_STRING),
    TAVIRON_ITEM(Emap_VueTrueColor, filterName, EMIF_TYPE_STRING),
    TAVIRON_VUE_BOOL(Emap_VueTrueColor, filterNormalized),
    TAVIRON_VUE_TABLE(Emap_VueTrueColor, filterKernel),
    TAVIRON_VUE_TABLE(Emap_VueTrueColor, redContrastTable),
    TAVIRON_VUE_TABLE(Emap_VueTrueColor, greenContrastTable),
    TAVIRON_VUE_TABLE(Emap_VueTrueColor, blueContrastTable)};
inline constexpr record::Design kVueTrueColorDesign =
    record::DesignOf<Emap_VueTrueColor>("Emap_VueTrueColor", kVueTrueColorItems);

inline constexpr record::Item kVueGrayScaleItems[] = {
    TAVIRON_ITEM(Emap_VueGrayScale, fileName, EMIF_TYPE_STRING),
    TAVIRON_VUE_BOOL(Emap_VueGrayScale, transparentBackground),
    TAVIRON_ITEM(Emap_VueGrayScale, interpType, EMIF_TYPE_STRING),
    TAVIRON_ITEM(Emap_VueGrayScale, filterFileName, EMIF_TYPE_STRING),
    TAVIRON_ITEM(Emap_VueGrayScale, filterName, EMIF_TYPE_STRING),
    TAVIRON_VUE_BOOL(Emap_VueGrayScale, filterNormalized),
    TAVIRON_VUE_TABLE(Emap_VueGrayScale, filterKernel),
    TAVIRON_VUE_TABLE(Emap_VueGrayScale, contrastTable)};
inline constexpr record::Design kVueGrayScaleDesign =
    record::DesignOf<Emap_VueGrayScale>("Emap_VueGrayScale", kVueGrayScaleItems);

inline constexpr record::Item kVuePseudoColorItems[] = {
    TAVIRON_ITEM(Emap_VuePseudoColor, fileName, EMIF_TYPE_STRING),
    TAVIRON_ITEM(Emap_VuePseudoColor, interpType, EMIF_TYPE_STRING),
    TAVIRON_ITEM(Emap_VuePseudoColor, filterFileName, EMIF_TYPE_STRING),
    TAVIRON_ITEM(Emap_VuePseudoColor, filterName, EMIF_TYPE_STRING),
    TAVIRON_VUE_BOOL(Emap_VuePseudoColor, filterNormalized),
    TAVIRON_VUE_TABLE(Emap_VuePseudoColor, filterKernel),
    TAVIRON_VUE_TABLE(Emap_VuePseudoColor, redColorTable),
    TAVIRON_VUE_TABLE(Emap_VuePseudoColor, greenColorTable),
    TAVIRON_VUE_TABLE(Emap_VuePseudoColor, blueColorTable),
    TAVIRON_VUE_TABLE(Emap_VuePseudoColor, opacityColorTable)};
inline constexpr record::Design kVuePseudoColorDesign =
    record::DesignOf<Emap_VuePseudoColor>("Emap_VuePseudoColor", kVuePseudoColorItems);

// The annotation image's leading member is the stored record; its coordinate type has a node of
// its own.
inline constexpr record::Item kVueAnnotationItems[] = {TAVIRON_ITEM(Emap_VueAnnotation, fileName, EMIF_TYPE_STRING)};
inline constexpr record::Design kVueAnnotationDesign = record::LeadingDesignOf<Emap_VueAnnotation>(
    "Emap_VueAnnotation", kVueAnnotationItems, offsetof(Emap_VueAnnotation, coordType));
inline constexpr record::Item kVueAnnotationCoordTypeItems[] = {
    TAVIRON_ITEM(VueAnnotationCoordType, coordType, EMIF_TYPE_ENUM).Enum(kVueCoordTypes)};
inline constexpr record::Design kVueAnnotationCoordTypeDesign =
    record::DesignOf<VueAnnotationCoordType>("Emap_VueAnnotationCoordType", kVueAnnotationCoordTypeItems);

inline constexpr record::Item kVueVectorItems[] = {TAVIRON_ITEM(Emap_VueVector, fileName, EMIF_TYPE_STRING),
                                                   TAVIRON_ITEM(Emap_VueVector, symbologyName, EMIF_TYPE_STRING)};
inline constexpr record::Design kVueVectorDesign = record::DesignOf<Emap_VueVector>("Emap_VueVector", kVueVectorItems);

inline constexpr record::Item kVueReliefItems[] = {TAVIRON_ITEM(Emap_VueRelief, fileName, EMIF_TYPE_STRING),
                                                   TAVIRON_ITEM(Emap_VueRelief, ambient, EMIF_TYPE_F64),
                                                   TAVIRON_ITEM(Emap_VueRelief, specpow, EMIF_TYPE_F64),
                                                   TAVIRON_ITEM(Emap_VueRelief, azimuth, EMIF_TYPE_F64),
                                                   TAVIRON_ITEM(Emap_VueRelief, elevation, EMIF_TYPE_F64)};
inline constexpr record::Design kVueReliefDesign = record::DesignOf<Emap_VueRelief>("Emap_VueRelief", kVueReliefItems);

inline constexpr record::Item kVueStringItems[] = {TAVIRON_ITEM(VueString, string, EMIF_TYPE_STRING)};
inline constexpr record::Design kVueStringDesign = record::DesignOf<VueString>("Emif_String", kVueStringItems);

inline constexpr record::Item kVueTerraModelItems[] = {
    TAVIRON_ITEM(Emap_VueTerraModel, projectName, EMIF_TYPE_STRING),
    TAVIRON_ITEM(Emap_VueTerraModel, paletteFileName, EMIF_TYPE_STRING),
    TAVIRON_ITEM(Emap_VueTerraModel, layerCount, EMIF_TYPE_U32),
    TAVIRON_ITEM(Emap_VueTerraModel, layerNames, EMIF_COUNTED_ARRAY + EMIF_TYPE_RECORD).Nested(kVueStringDesign)};
inline constexpr record::Design kVueTerraModelDesign =
    record::DesignOf<Emap_VueTerraModel>("Emap_VueTerraModel", kVueTerraModelItems);

#undef TAVIRON_VUE_BOOL
#undef TAVIRON_VUE_TABLE

static_assert(kVueVersionDesign.Matches() && kVueMapCompositionDesign.Matches() && kViewWindowStateDesign.Matches() &&
                  kVueLayerTypeDesign.Matches() && kVueMapFrameDesign.Matches() && kVueTrueColorDesign.Matches() &&
                  kVueGrayScaleDesign.Matches() && kVuePseudoColorDesign.Matches() &&
                  kVueAnnotationDesign.Matches() && kVueAnnotationCoordTypeDesign.Matches() &&
                  kVueVectorDesign.Matches() && kVueReliefDesign.Matches() && kVueStringDesign.Matches() &&
                  kVueTerraModelDesign.Matches(),
              "a stored composition record does not match its design");
static_assert(record::AtMembers(kVueMapFrame0Design), "the older frame design is the frame's leading members");
static_assert(sizeof(VueString) == sizeof(Emif_String), "the name array holds counted strings");

// The package's own design of a record, to decode by, in a dictionary of its own while it lives
// (the file's design of the name may differ: its items are matched by name). Get() is null when
// memory ran out.
class OwnDesign {
public:
  explicit OwnDesign(const record::Design &design) : dictionary_(emif_DictionaryCreate(nullptr)) {
    // A definition that throws (out of memory) leaves no destructor to run: the dictionary goes here.
    try {
      if (dictionary_) design_ = record::Define(design, dictionary_, nullptr);
    } catch (...) {
      emif_DictionaryDelete(dictionary_, nullptr);
      throw;
    }
  }
  ~OwnDesign() { emif_DictionaryDelete(dictionary_, nullptr); }
  OwnDesign(const OwnDesign &) = delete;
  OwnDesign &operator=(const OwnDesign &) = delete;
  const Emif_Design *Get() const noexcept { return design_; }

private:
  Emif_Dictionary *dictionary_;
  const Emif_Design *design_ = nullptr;
};

// ---- The kinds' routines (the table of kinds holds them) ----

// Saves a kind record under the current entry of the file (context). 0, or -1 with a report.
int32_t FrameSaveToVue(void *file, const void *frame, Eerr_ErrorReport **err);
int32_t TrueColorLayerSaveToVue(void *file, const void *layer, Eerr_ErrorReport **err);
int32_t GreyScaleLayerSaveToVue(void *file, const void *layer, Eerr_ErrorReport **err);
int32_t PseudoColorLayerSaveToVue(void *file, const void *layer, Eerr_ErrorReport **err);
int32_t VectorLayerSaveToVue(void *file, const void *layer, Eerr_ErrorReport **err);
int32_t AnnotationLayerSaveToVue(void *file, const void *layer, Eerr_ErrorReport **err);
int32_t TerraModelLayerSaveToVue(void *file, const void *layer, Eerr_ErrorReport **err);

// Reads a kind record from under the current entry of the reader (context): a new record (an
// array of one), or null: with a report on failure, without one when a file of the record was
// skipped at the user's request (the record is then dropped).
void *FrameReadFromVue(void *reader, Eerr_ErrorReport **err);
void *TrueColorLayerReadFromVue(void *reader, Eerr_ErrorReport **err);
void *GreyScaleLayerReadFromVue(void *reader, Eerr_ErrorReport **err);
void *PseudoColorLayerReadFromVue(void *reader, Eerr_ErrorReport **err);
void *VectorLayerReadFromVue(void *reader, Eerr_ErrorReport **err);
void *AnnotationLayerReadFromVue(void *reader, Eerr_ErrorReport **err);
void *TerraModelLayerReadFromVue(void *reader, Eerr_ErrorReport **err);

// The current entry of a file, saved while it lives (freed at its end).
class SavedEntry {
public:
  SavedEntry(Ehfa_File *file, Eerr_ErrorReport **err) : file_(file), position_(ehfa_EntryPositionGet(file, err)) {}
  ~SavedEntry() { ehfa_EntryPositionFree(position_); }
  SavedEntry(const SavedEntry &) = delete;
  SavedEntry &operator=(const SavedEntry &) = delete;
  explicit operator bool() const noexcept { return position_ != nullptr; }
  // Makes the saved entry current again: false with a report.
  bool Restore(Eerr_ErrorReport **err) const { return ehfa_EntryPositionSet(file_, position_, err) == 0; }

private:
  Ehfa_File *file_;
  Ehfa_EntryPosition *position_;
};

// The file part, parent path and node name of a composition's name (node part "(:a:b)": parent
// ":a", node "b"; defaults ":" and "Map Composition").
struct CompositionPlace {
  lower::HeapPtr<char> file;
  std::string parentPath = ":";
  std::string nodeName = "Map Composition";
};
// False when the name has no file part or does not parse; std::bad_alloc when memory runs out.
bool PlaceOf(const char *name, CompositionPlace &place);

// Converts n lengths between named units; an empty name stands for metres. False with a report.
bool ConvertLengths(double *values, int32_t n, const char *from, const char *to, Eerr_ErrorReport **err);

// A severity-1 report chaining `below` (may be null) above what the slot holds.
void Warn(Eerr_ErrorReport **err, Eerr_ErrorReport *below, const char *reporter, int32_t code, const char *format,
          ...) __attribute__((format(printf, 5, 6)));

// The text of a stored counted string: "" when it is missing, empty or has no terminator within
// its count.
const char *TextOf(const Emif_String &text) noexcept;

} // namespace taviron::emap

#endif
