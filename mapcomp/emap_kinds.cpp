// The frame and the six layer kinds of a composition.
#include "emap_kinds_internal.h"

#include "emap_vue_internal.h"

namespace {

namespace emap = taviron::emap;
using taviron::lower::RegisterKind;

// A layer kind's operations on its array of records.
template <class Record, void (*release)(Record *, int32_t, Eerr_ErrorReport **),
          void (*print)(FILE *, const Record *, Eerr_ErrorReport **),
          int32_t (*verify)(Record *, void *, Efio_LocateFunction, Emap_Composition *, Eerr_ErrorReport **)>
struct LayerKind {
  // The kind table passes records as void pointers, so this cast is unchecked: record must be of
  // the type that belongs to the kind it was looked up under. A layer's kind and data therefore
  // have to be set together.
  static int32_t Verify(void *record, void *userData, Efio_LocateFunction locate, Emap_Composition *composition,
                        Eerr_ErrorReport **err) {
    return verify(static_cast<Record *>(record), userData, locate, composition, err);
  }
  static void Free(void *records, int32_t n, Eerr_ErrorReport **err) {
    release(static_cast<Record *>(records), n, err);
  }
  static void Print(FILE *file, const void *record, Eerr_ErrorReport **err) {
    print(file, static_cast<const Record *>(record), err);
  }
};

using Visit = void (*)(const char *name, void *context);

// The files of a layer record: the names its members hold.
template <class Record, auto... names> void FilesOf(const void *record, Visit visit, void *context) {
  // The comma fold tests the members in the order the template lists them, the pointer before what
  // it points to, so a null or empty name is passed over. A true colour record with a red and a
  // blue name but an empty green one gives two visits, red first.
  const auto &layer = *static_cast<const Record *>(record);
  ((layer.*names && *(layer.*names) ? visit(layer.*names, context) : void()), ...);
}

// The frame stands outside LayerKind because its release has another shape: emap_FrameFree takes
// no count. It also declares no Files, so it offers nothing for the files slot.
struct Frame {
  static constexpr int32_t kCode = emap::kFrameCode;
  static constexpr const char *kKeyword = "FRAME";
  static constexpr const char *kStoredName = "Frame";
  static constexpr auto &Save = emap::FrameSaveToVue;
  static constexpr auto &Read = emap::FrameReadFromVue;
  // The count is ignored, and one call is not limited to one frame: emap_FrameFree follows next
  // and releases the frames after it too. A caller that wants a single frame released must unlink
  // it first, as emap_CompositionDelete does.
  static void Free(void *frame, int32_t, Eerr_ErrorReport **err) {
    emap_FrameFree(static_cast<Emap_Frame *>(frame), err);
  }
  static void Print(FILE *file, const void *frame, Eerr_ErrorReport **err) {
    emap_FramePrint(file, static_cast<const Emap_Frame *>(frame), err);
  }
  static int32_t Verify(void *frame, void *userData, Efio_LocateFunction locate, Emap_Composition *composition,
                        Eerr_ErrorReport **err) {
    return emap_FrameVerify(static_cast<Emap_Frame *>(frame), userData, locate, composition, err);
  }
};
// Print, Free and Verify come from LayerKind; the members below supply the rest. TableFiller
// refers to them by these exact names, so a renamed member no longer lines up with its slot.
struct TrueColor : LayerKind<Emap_TrueColorLayer, emap_TrueColorLayerFree, emap_TrueColorLayerPrint,
                                 emap_TruecolorVerify> {
  // The added 1 must match the one in FindLayerKind, which searches for kind + 1. It keeps code 0
  // for the frame.
  static constexpr int32_t kCode = EMAP_TRUECOLOR_LAYER + 1;
  static constexpr const char *kKeyword = "TRUECOLOR";
  static constexpr const char *kStoredName = "TrueColor";
  static constexpr auto &Save = emap::TrueColorLayerSaveToVue;
  static constexpr auto &Read = emap::TrueColorLayerReadFromVue;
  static constexpr auto &Files = FilesOf<Emap_TrueColorLayer, &Emap_TrueColorLayer::redName, &Emap_TrueColorLayer::greenName, &Emap_TrueColorLayer::blueName>;
};
struct GreyScale : LayerKind<Emap_GreyScaleLayer, emap_GreyScaleLayerFree, emap_GreyScaleLayerPrint,
                                 emap_GreyscaleVerify> {
  static constexpr int32_t kCode = EMAP_GREYSCALE_LAYER + 1;
  static constexpr const char *kKeyword = "GREYSCALE";
  // Spelled with an a, unlike the keyword and the type. Bringing it in line with them would change
  // the name the kind is registered under.
  static constexpr const char *kStoredName = "Grayscale";
  static constexpr auto &Save = emap::GreyScaleLayerSaveToVue;
  static constexpr auto &Read = emap::GreyScaleLayerReadFromVue;
  static constexpr auto &Files = FilesOf<Emap_GreyScaleLayer, &Emap_GreyScaleLayer::name>;
};
struct PseudoColor : LayerKind<Emap_PseudoColorLayer, emap_PseudoColorLayerFree, emap_PseudoColorLayerPrint,
                                 emap_PseudocolorVerify> {
  static constexpr int32_t kCode = EMAP_PSEUDOCOLOR_LAYER + 1;
  static constexpr const char *kKeyword = "PSEUDOCOLOR";
  static constexpr const char *kStoredName = "PseudoColor";
  static constexpr auto &Save = emap::PseudoColorLayerSaveToVue;
  static constexpr auto &Read = emap::PseudoColorLayerReadFromVue;
  static constexpr auto &Files = FilesOf<Emap_PseudoColorLayer, &Emap_PseudoColorLayer::name>;
};
struct Vector : LayerKind<Emap_VectorLayer, emap_VectorLayerFree, emap_VectorLayerPrint,
                                 emap_VectorVerify> {
  static constexpr int32_t kCode = EMAP_VECTOR_LAYER + 1;
  static constexpr const char *kKeyword = "VECTOR";
  static constexpr const char *kStoredName = "Vector";
  static constexpr auto &Save = emap::VectorLayerSaveToVue;
  static constexpr auto &Read = emap::VectorLayerReadFromVue;
  // A layer fresh from emap_VectorLayerCreate has an empty name and a null symbology, so it gives
  // no visits until one of them is filled in.
  static constexpr auto &Files = FilesOf<Emap_VectorLayer, &Emap_VectorLayer::name, &Emap_VectorLayer::symbology>;
};
struct Annotation : LayerKind<Emap_AnnotationLayer, emap_AnnotationLayerFree, emap_AnnotationLayerPrint,
                                 emap_AnnotationVerify> {
  static constexpr int32_t kCode = EMAP_ANNOTATION_LAYER + 1;
  static constexpr const char *kKeyword = "ANNOTATION";
  static constexpr const char *kStoredName = "Annotation";
  static constexpr auto &Save = emap::AnnotationLayerSaveToVue;
  static constexpr auto &Read = emap::AnnotationLayerReadFromVue;
  static constexpr auto &Files = FilesOf<Emap_AnnotationLayer, &Emap_AnnotationLayer::name>;
};
struct TerraModel : LayerKind<Emap_TerraModelLayer, emap_TerraModelLayerFree, emap_TerraModelLayerPrint,
                                 emap_TerramodelVerify> {
  static constexpr int32_t kCode = EMAP_TERRAMODEL_LAYER + 1;
  static constexpr const char *kKeyword = "TERRAMODEL";
  static constexpr const char *kStoredName = "TerraModel";
  static constexpr auto &Save = emap::TerraModelLayerSaveToVue;
  static constexpr auto &Read = emap::TerraModelLayerReadFromVue;
  static constexpr auto &Files = FilesOf<Emap_TerraModelLayer, &Emap_TerraModelLayer::projectName, &Emap_TerraModelLayer::paletteName>;
};

// These objects have internal linkage and nothing here reads them; they exist for their
// construction, which enters each kind in kKinds. A new layer kind needs such an object besides
// its type, or FindLayerKind returns null for it and FreeLayerData reports an invalid kind.
const RegisterKind<emap::KindFunctions, Frame> kFrame{emap::kKinds, Frame::kStoredName};
const RegisterKind<emap::KindFunctions, TrueColor> kTrueColor{emap::kKinds, TrueColor::kStoredName};
const RegisterKind<emap::KindFunctions, GreyScale> kGreyScale{emap::kKinds, GreyScale::kStoredName};
const RegisterKind<emap::KindFunctions, PseudoColor> kPseudoColor{emap::kKinds, PseudoColor::kStoredName};
const RegisterKind<emap::KindFunctions, Vector> kVector{emap::kKinds, Vector::kStoredName};
const RegisterKind<emap::KindFunctions, Annotation> kAnnotation{emap::kKinds, Annotation::kStoredName};
const RegisterKind<emap::KindFunctions, TerraModel> kTerraModel{emap::kKinds, TerraModel::kStoredName};

} // namespace
