// Verification of the files a composition names: each name that no longer leads to its file is
// looked for in the search path and through the application's locate function, and corrected;
// and the confirmation of a layer's file against a search directory.
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "efio.h"
#include "efnp.h"
#include "emap.h"
#include "emap_annotation_internal.h"
#include "emap_kinds_internal.h"
#include "emap_vue_internal.h"
#include "emsc.h"
#include "estr.h"
#include "inside_folder.h"
#include "internal.h"

namespace {

namespace lower = taviron::lower;
namespace emap = taviron::emap;

using FirstFailure = lower::Owned<Eerr_ErrorReport, eerr_DeleteErrorReportEx>;

// One name field of a record: a model name buffer (at least 256 bytes) or a plain heap string.
struct Field {
  char **name;
  bool buffer;
  int32_t code; // of the check's report when its correction fails
};

// Corrects the fields in turn and stops at the first that fails (its report, of severity 1 with
// the correction's chain below it, is left in err). 1 when any was corrected.
int32_t CorrectFields(std::initializer_list<Field> fields, void *userData, Efio_LocateFunction locate,
                      Emap_Composition *composition, const char *reporter, Eerr_ErrorReport **err) {
  int32_t corrected = 0;
  for (const Field &field : fields) {
    if (!field.name || !*field.name) continue;
    lower::CalleeReport inner;
    int32_t result = 0;
    if (field.buffer) {
      // The correction replaces a heap name; the model keeps its buffer.
      char *copy = estr_Duplicate(*field.name);
      if (!copy) {
        emap::Warn(err, nullptr, reporter, field.code, "Out of memory");
        return corrected;
      }
      result = efio_FileNameCorrect(&copy, userData, locate, composition, &inner);
      const bool kept = result != 1 || emap::SetNameBuffer(*field.name, copy);
      emsc_HeapFree(copy);
      if (!kept) {
        emap::Warn(err, nullptr, reporter, field.code, "Out of memory");
        return corrected;
      }
    } else {
      result = efio_FileNameCorrect(field.name, userData, locate, composition, &inner);
    }
    if (inner) {
      emap::Warn(err, inner.Release(), reporter, field.code, "Error verifying layer.");
      return corrected;
    }
    if (result == 1) corrected = 1;
  }
  return corrected;
}

// A walk of several checks: what they corrected, and the first failure's report.
struct Walk {
  int32_t corrected = 0;
  FirstFailure first;

  template <class Check> void Run(Check check) {
    lower::CalleeReport inner;
    if (check(&inner) == 1) corrected = 1;
    if (inner && !first) first.reset(inner.Release());
  }
  // The walk's report above the first failure, when a check failed.
  void Close(Eerr_ErrorReport **err, const char *reporter, int32_t code, const char *message) {
    if (first) emap::Warn(err, first.release(), reporter, code, "%s", message);
  }
};

constexpr char kFrameReporter[] = "emap_FrameVerify";

// Every layer, annotation and nested frame under the frame, nested chains followed without
// recursion.
void VerifyFrameTree(Emap_Frame *frame, void *userData, Efio_LocateFunction locate, Emap_Composition *composition,
                     Walk &walk) {
  std::vector<Emap_Frame *> pending{frame};
  while (!pending.empty()) {
    Emap_Frame *current = pending.back();
    pending.pop_back();
    for (Emap_Layer *layer = current->layers; layer; layer = layer->next)
      walk.Run([&](Eerr_ErrorReport **e) { return emap_LayerVerify(layer, userData, locate, composition, e); });
    // The nested chain is visited after this frame's own names, in list order.
    std::vector<Emap_Frame *> nested;
    for (Emap_Frame *sub = current->nested; sub; sub = sub->next) nested.push_back(sub);
    pending.insert(pending.end(), nested.rbegin(), nested.rend());
    if (current->annotation)
      walk.Run([&](Eerr_ErrorReport **e) {
        return emap_AnnotationVerify(current->annotation, userData, locate, composition, e);
      });
  }
}

// The directory part of a file name ("" for a name without one, "/" for one at the root).
std::string DirectoryOf(const std::string &name) {
  const std::size_t slash = name.rfind('/');
  if (slash == std::string::npos) return "";
  return slash == 0 ? "/" : name.substr(0, slash);
}

} // namespace

extern "C" {

int32_t emap_CompositionVerify(Emap_Composition *composition, void *userData, Efio_LocateFunction locate,
                               Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!composition) return 0;
  {
    lower::CalleeReport ignored;
    efio_FileNameVerifyAddDefaultPath(nullptr, &ignored);
    if (composition->name) {
      lower::HeapPtr<char> file(efnp_FileNodeListGet(composition->name, EFNP_FILE_PART, 0, 0, &ignored));
      const std::string directory = DirectoryOf(file ? file.get() : composition->name);
      efio_FileNameVerifyAddDefaultPath(directory.c_str(), &ignored);
    }
    efio_FileNameCorrect(nullptr, userData, locate, composition, &ignored);
  }
  Walk walk;
  for (Emap_Frame *frame = composition->frames; frame; frame = frame->next)
    walk.Run([&](Eerr_ErrorReport **e) { return emap_FrameVerify(frame, userData, locate, composition, e); });
  if (composition->annotation)
    walk.Run([&](Eerr_ErrorReport **e) {
      return emap_AnnotationVerify(composition->annotation, userData, locate, composition, e);
    });
  walk.Close(err, "emap_CompositionVerify", 500, "Error verifying map composition");
  return walk.corrected;
} TAVIRON_GUARD(err, 0)

int32_t emap_FrameVerify(Emap_Frame *frame, void *userData, Efio_LocateFunction locate, Emap_Composition *composition,
                         Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!frame) return 0;
  Walk walk;
  VerifyFrameTree(frame, userData, locate, composition, walk);
  walk.Close(err, kFrameReporter, 430, "Error verifying frame.");
  return walk.corrected;
} TAVIRON_GUARD(err, 0)

int32_t emap_LayerVerify(Emap_Layer *layer, void *userData, Efio_LocateFunction locate, Emap_Composition *composition,
                         Eerr_ErrorReport **err) try {
  constexpr const char *kReporter = "emap_LayerVerify";
  lower::Clear(err);
  if (!layer || !layer->data) return 0;
  const emap::KindFunctions *kind = emap::FindLayerKind(layer->kind);
  auto verify = lower::SlotOf(kind, &emap::KindFunctions::verify);
  if (!verify) {
    emap::Warn(err, nullptr, kReporter, 368, "Unknown layer type %d", layer->kind);
    return 0;
  }
  Walk walk;
  walk.Run([&](Eerr_ErrorReport **e) { return verify(layer->data, userData, locate, composition, e); });
  walk.Close(err, kReporter, 374, "Error verifying layer.");
  return walk.corrected;
} TAVIRON_GUARD(err, 0)

int32_t emap_TruecolorVerify(Emap_TrueColorLayer *layer, void *userData, Efio_LocateFunction locate,
                             Emap_Composition *composition, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!layer) return 0;
  return CorrectFields({{&layer->redName, true, 82}, {&layer->greenName, true, 92}, {&layer->blueName, true, 102}},
                       userData, locate, composition, __func__, err);
} TAVIRON_GUARD(err, 0)

int32_t emap_GreyscaleVerify(Emap_GreyScaleLayer *layer, void *userData, Efio_LocateFunction locate,
                             Emap_Composition *composition, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!layer) return 0;
  return CorrectFields({{&layer->name, true, 134}}, userData, locate, composition, __func__, err);
} TAVIRON_GUARD(err, 0)

int32_t emap_PseudocolorVerify(Emap_PseudoColorLayer *layer, void *userData, Efio_LocateFunction locate,
                               Emap_Composition *composition, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!layer) return 0;
  return CorrectFields({{&layer->name, true, 168}}, userData, locate, composition, __func__, err);
} TAVIRON_GUARD(err, 0)

int32_t emap_VectorVerify(Emap_VectorLayer *layer, void *userData, Efio_LocateFunction locate,
                          Emap_Composition *composition, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!layer) return 0;
  return CorrectFields({{&layer->name, true, 202}, {&layer->symbology, false, 216}}, userData, locate, composition,
                       __func__, err);
} TAVIRON_GUARD(err, 0)

int32_t emap_AnnotationVerify(Emap_AnnotationLayer *layer, void *userData, Efio_LocateFunction locate,
                              Emap_Composition *composition, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!layer) return 0;
  return CorrectFields({{&layer->name, true, 251}}, userData, locate, composition, __func__, err);
} TAVIRON_GUARD(err, 0)

int32_t emap_TerramodelVerify(Emap_TerraModelLayer *layer, void *userData, Efio_LocateFunction locate,
                              Emap_Composition *composition, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!layer) return 0;
  return CorrectFields({{&layer->projectName, false, 285}, {&layer->paletteName, false, 297}}, userData, locate,
                       composition, __func__, err);
} TAVIRON_GUARD(err, 0)

int32_t emap_FilenameConfirm(Estr_StringList *names, const char *searchDirectory, Eerr_ErrorReport **err) try {
  constexpr const char *kReporter = "emap_FilenameConfirm";
  lower::Clear(err);
  if (!names || names->count < 1 || !names->strings || !names->strings[0]) {
    lower::Report(err, kReporter, 1, "Incomplete file name structure");
    return 0;
  }
  const std::string first = names->strings[0];
  const std::size_t open = first.find('(');
  if (open == std::string::npos) {
    lower::Report(err, kReporter, 1, "Incomplete file name structure");
    return 0;
  }
  const std::string file = first.substr(0, open);
  if (estr_IsFile(file.c_str())) return 1;
  if (searchDirectory && *searchDirectory) {
    // The stored name's last entry, inside the search directory.
    const std::size_t slash = file.rfind('/');
    const std::string base = slash == std::string::npos ? file : file.substr(slash + 1);
    std::string candidate;
    if (lower::PlainEntryName(base) && lower::PathInside(searchDirectory, base, lower::Links::Follow, candidate) &&
        estr_IsFile(candidate.c_str())) {
      // Every name is built first, so that memory running out changes none of them.
      std::vector<lower::HeapPtr<char>> renamed;
      for (int32_t i = 0; i < names->count; ++i) {
        const char *name = names->strings[i] ? names->strings[i] : "";
        const char *node = std::strchr(name, '(');
        renamed.emplace_back(estr_Duplicate((candidate + (node ? node : "")).c_str()));
        if (!renamed.back()) {
          lower::Report(err, kReporter, 2, "Out of memory");
          return 0;
        }
      }
      for (int32_t i = 0; i < names->count; ++i) {
        emsc_HeapFree(names->strings[i]);
        names->strings[i] = renamed[static_cast<std::size_t>(i)].release();
      }
      return 1;
    }
  }
  lower::Report(err, kReporter, 3, "Error finding raster file: %s", first.c_str());
  return 0;
} TAVIRON_GUARD(err, 0)

} // extern "C"
