// The kinds of composition records: the frame and the six layer kinds, each with its text
// keyword, its stored type name and its operations. A kind is one type and one registration
// (emap_kinds.cpp); the text and stored forms add their entries to the kinds' types.
#ifndef TAVIRON_MAPCOMP_EMAP_KINDS_INTERNAL_H
#define TAVIRON_MAPCOMP_EMAP_KINDS_INTERNAL_H

#include <cstdint>
#include <cstdio>

#include "dispatch.h"
#include "emap.h"
#include "estr.h"
#include "registry.h"

namespace taviron::emap {

struct KindFunctions {
  const char *keyword;    // the statement of the text form
  const char *storedName; // the stored type name
  void (*print)(FILE *file, const void *record, Eerr_ErrorReport **err);
  void (*free)(void *records, int32_t n, Eerr_ErrorReport **err);
  int32_t (*save)(void *context, const void *record, Eerr_ErrorReport **err);
  void *(*read)(void *context, Eerr_ErrorReport **err);
  // Calls visit with each file name the layer record names (names not given are skipped).
  void (*files)(const void *record, void (*visit)(const char *name, void *context), void *context);
  // Corrects the file names the record holds: 1 when it corrected one.
  int32_t (*verify)(void *record, void *userData, Efio_LocateFunction locate, Emap_Composition *composition,
                    Eerr_ErrorReport **err);
};

// Codes are the stored type numbers: the frame 0, a layer kind k is k + 1.
inline constexpr lower::KindFamily<KindFunctions> kKinds{"emap composition kind"};
inline constexpr int32_t kFrameCode = 0;

// The kind of a layer; null for a kind no entry has.
inline const KindFunctions *FindLayerKind(Emap_LayerKind kind) noexcept {
  return kind < 0 || kind == INT32_MAX ? nullptr : kKinds.Find(kind + 1);
}

// The resampling method a sampling names (the text emap_SamplingTypeTranslateToResampleMethod
// copies).
inline const char *ResampleMethodOf(Emap_Sampling sampling) noexcept {
  return sampling == EMAP_BILINEAR ? "Bilinear Interpolation"
         : sampling == EMAP_CUBIC  ? "Cubic Convolution"
                                   : "Nearest Neighbor";
}
// The sampling a resampling method names (any case), or `otherwise` for a method it does not name
// (null included).
inline Emap_Sampling SamplingOf(const char *method, Emap_Sampling otherwise) noexcept {
  for (const Emap_Sampling sampling : {EMAP_NEAREST_NEIGHBOR, EMAP_BILINEAR, EMAP_CUBIC})
    if (method && estr_Eqic(method, ResampleMethodOf(sampling))) return sampling;
  return otherwise;
}

} // namespace taviron::emap

template <> struct taviron::lower::TableFiller<taviron::emap::KindFunctions> {
  template <class Kind> static constexpr taviron::emap::KindFunctions Make() {
    taviron::emap::KindFunctions t{};
    t.keyword = Kind::kKeyword;
    t.storedName = Kind::kStoredName;
    TAVIRON_SLOT(t, Kind, print, Print);
    TAVIRON_SLOT(t, Kind, free, Free);
    TAVIRON_SLOT(t, Kind, save, Save);
    TAVIRON_SLOT(t, Kind, read, Read);
    TAVIRON_SLOT(t, Kind, files, Files);
    TAVIRON_SLOT(t, Kind, verify, Verify);
    return t;
  }
};

#endif
