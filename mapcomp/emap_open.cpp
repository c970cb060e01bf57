// Opening a composition from either of its forms, reading it with its annotation layer, copying
// a template, and the locate function that looks beside the composition.
#include <cctype>
#include <cstdio>
#include <optional>
#include <string>

#include "efio.h"
#include "efnp.h"
#include "ehfa.h"
#include "emap.h"
#include "emap_annotation_internal.h"
#include "emap_text_internal.h"
#include "emap_vue_internal.h"
#include "emsc.h"
#include "estr.h"
#include "inside_folder.h"
#include "internal.h"
#include "regular_file.h"

namespace {

namespace lower = taviron::lower;
namespace emap = taviron::emap;

constexpr const char *kParseReporter = "emap_CompositionParseQuery";

using CompositionPtr = lower::Owned<Emap_Composition, emap_CompositionDelete>;

// The directory part of a file name ("" for a name without one, "/" for one at the root).
std::string DirectoryOf(const std::string &name) {
  const std::size_t slash = name.rfind('/');
  if (slash == std::string::npos) return "";
  return slash == 0 ? "/" : name.substr(0, slash);
}

// The composition takes a copy of the name it was opened by; false when memory runs out.
bool Name(Emap_Composition &composition, const char *name) {
  char *copy = estr_Duplicate(name);
  if (!copy) return false;
  emsc_HeapFree(composition.name);
  composition.name = copy;
  return true;
}

// The modification time of the composition's node, none when the file has no such node. A save
// replaces the node, so a read that a save's commit overtook finds another time at its end.
std::optional<double> NodeTime(Ehfa_File *file, const char *nodePath) {
  lower::CalleeReport ignored;
  const Ehfa_Entry *entry = nodePath ? ehfa_EntryPeek(file, EHFA_PATH_PEEK, nodePath, &ignored) : nullptr;
  return entry ? std::optional<double>(entry->modTime) : std::nullopt;
}

// Reads the composition as one save left it: a read overtaken by another process's save (whose
// entries it may have met in part) is done again, a few times at most.
Emap_Composition *ReadWhole(Emap_VueReader &reader, const emap::CompositionPlace &place, Eerr_ErrorReport **err) {
  constexpr int kTries = 8;
  lower::CalleeReport joined;
  lower::HeapPtr<char> nodePath(efnp_PathJoin(place.parentPath.c_str(), place.nodeName.c_str(), &joined));
  for (int tries = 1;; ++tries) {
    const std::optional<double> before = NodeTime(reader.file, nodePath.get());
    lower::CalleeReport inner;
    CompositionPtr composition(
        emap_CompositionReadFromVue(&reader, place.parentPath.c_str(), place.nodeName.c_str(), &inner));
    if (!nodePath || NodeTime(reader.file, nodePath.get()) == before) {
      lower::PassOn(err, inner);
      return composition.release();
    }
    if (tries == kTries) {
      lower::Report(err, kParseReporter, 10, "The composition changed while it was read");
      return nullptr;
    }
  }
}

Emap_Composition *OpenStored(const char *name, const emap::CompositionPlace &place, std::string &directory,
                             int32_t verify, void *userData, Efio_LocateFunction locate, Eerr_ErrorReport **err) {
  lower::CalleeReport inner;
  Ehfa_File *file = ehfa_FileOpen(place.file.get(), "r", eint_GetInit(), &inner);
  if (!file) {
    lower::ReportChained(err, inner, kParseReporter, 6, "Error Cannot Open Composition");
    return nullptr;
  }
  Emap_VueReader reader{};
  reader.file = file;
  reader.verify = verify;
  reader.userData = userData;
  reader.locate = locate;
  reader.directory = directory.data();
  CompositionPtr composition(ReadWhole(reader, place, &inner));
  if (!composition) {
    ehfa_FileClose(file, nullptr);
    lower::ReportChained(err, inner, kParseReporter, 7, "Error Cannot Read Composition");
    return nullptr;
  }
  lower::CalleeReport closed;
  ehfa_FileClose(file, &closed);
  if (closed) {
    lower::ReportChained(err, closed, kParseReporter, 8, "Error Cannot Close Composition");
    return nullptr;
  }
  if (!Name(*composition, name)) {
    lower::Report(err, kParseReporter, 9, "Out of memory");
    return nullptr;
  }
  composition->modified = reader.directoryAdded;
  lower::PassOn(err, inner); // entries skipped by the reader (severity 1)
  return composition.release();
}

// Whether the stream holds a byte other than white space: a file cut to nothing, or to blanks,
// holds no composition (the reader would take it for a page of no size and no frames). The
// position is left at the start.
bool HoldsText(FILE *file) {
  if (std::fseek(file, 0, SEEK_SET) != 0) return false;
  int c = 0;
  while ((c = std::getc(file)) != EOF && std::isspace(c)) {
  }
  std::rewind(file);
  return c != EOF;
}

Emap_Composition *OpenText(const char *name, const char *path, int32_t verify, void *userData,
                           Efio_LocateFunction locate, Eerr_ErrorReport **err) {
  lower::CalleeReport inner;
  FILE *file = lower::OpenRegularInput(path, "r", &inner);
  if (!file) {
    lower::ReportChained(err, inner, kParseReporter, 2, "Composition does not exist");
    return nullptr;
  }
  const bool text = efio_IsFileAscii(file) != 0 && HoldsText(file);
  efio_Close(file, nullptr);
  if (!text) {
    lower::Report(err, kParseReporter, 3, "Composition file format is incorrect");
    return nullptr;
  }
  CompositionPtr composition(emap::ParseCompositionText(path, nullptr, &inner));
  if (!composition || inner) {
    lower::ReportChained(err, inner, kParseReporter, 4, "Composition Parse Error");
    return nullptr;
  }
  if (!Name(*composition, name)) {
    lower::Report(err, kParseReporter, 9, "Out of memory");
    return nullptr;
  }
  composition->modified = 0;
  if (verify) {
    composition->modified = emap_CompositionVerify(composition.get(), userData, locate, &inner);
    if (inner) {
      lower::ReportChained(err, inner, kParseReporter, 5, "Error Cannot Verify Paths In Composition");
      return nullptr;
    }
  }
  return composition.release();
}

} // namespace

extern "C" {

Emap_Composition *emap_CompositionParseQuery(const char *name, int32_t verify, void *userData,
                                             Efio_LocateFunction locate, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  emap::CompositionPlace place;
  if (!emap::PlaceOf(name, place)) {
    lower::Report(err, kParseReporter, 1, "Error parsing filename from map composition name %s", name ? name : "");
    return nullptr;
  }
  std::string directory = DirectoryOf(place.file.get());
  {
    // The locate function serves the corrections of this open; the search path starts with the
    // composition's own directory.
    lower::CalleeReport ignored;
    efio_FileNameVerify(nullptr, userData, locate, 0, &ignored);
    efio_FileNameVerifyAddDefaultPath(nullptr, &ignored);
    efio_FileNameVerifyAddDefaultPath(directory.c_str(), &ignored);
  }
  lower::CalleeReport inner;
  const int32_t hierarchical = ehfa_IsHFAFile(place.file.get(), &inner);
  if (inner) {
    lower::ReportChained(err, inner, kParseReporter, 1, "Error checking type of input file %s", name);
    return nullptr;
  }
  if (hierarchical) return OpenStored(name, place, directory, verify, userData, locate, err);
  return OpenText(name, place.file.get(), verify, userData, locate, err);
} TAVIRON_GUARD(err, nullptr)

Emap_Composition *emap_CompositionParse(const char *name, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  return emap_CompositionParseQuery(name, 0, nullptr, emap_ComponentLocateByName, err);
} TAVIRON_GUARD(err, nullptr)

Emap_Composition *emap_CompositionReadQuery(const char *name, Eint_InitToolkitData *toolkit, int32_t verify,
                                            void *userData, Efio_LocateFunction locate, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  lower::CalleeReport inner;
  Emap_Composition *composition = emap_CompositionParseQuery(name, verify, userData, locate, &inner);
  if (!composition) {
    lower::ReportChained(err, inner, "emap_CompositionReadQuery", 2, "Error Cannot Read Composition");
    return nullptr;
  }
  const Emap_AnnotationLayer *annotation = composition->annotation;
  if (!annotation || !annotation->name || !*annotation->name)
    emap::CreateNewAnnotation(composition, toolkit, &inner); // its failure stays beside the composition
  lower::PassOn(err, inner);
  return composition;
} TAVIRON_GUARD(err, nullptr)

Emap_Composition *emap_CompositionRead(const char *name, Eint_InitToolkitData *toolkit, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  return emap_CompositionReadQuery(name, toolkit ? toolkit : eint_GetInit(), 0, nullptr, emap_ComponentLocateByName,
                                   err);
} TAVIRON_GUARD(err, nullptr)

Emap_Composition *emap_CompositionCopy(const char *templateName, const char *newName, Eint_InitToolkitData *toolkit,
                                       Eerr_ErrorReport **err) try {
  constexpr const char *kReporter = "emap_CompositionCopy";
  lower::Clear(err);
  lower::CalleeReport inner;
  CompositionPtr composition(emap_CompositionParse(templateName, &inner));
  if (!composition) {
    lower::ReportChained(err, inner, kReporter, 1, "Error: Cannot Read Composition Template");
    return nullptr;
  }
  inner.Drop();
  if (!newName || !*newName) {
    lower::Report(err, kReporter, 3, "Invalid new composition name");
    return nullptr;
  }
  if (!Name(*composition, newName)) {
    lower::Report(err, kReporter, 4, "Out of memory");
    return nullptr;
  }
  composition->modified = 1;
  if (emap_CompositionCopyAnnotation(composition.get(), toolkit, &inner) != 0) {
    lower::ReportChained(err, inner, kReporter, 2, "Error: Cannot Copy Composition Template Annotation");
    return nullptr;
  }
  return composition.release();
} TAVIRON_GUARD(err, nullptr)

int32_t emap_ComponentLocateByName(void *, const char *fileName, void *context, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!fileName || !context) return 0;
  const char *compositionName = *static_cast<const char *const *>(context);
  if (!compositionName) return 0;
  lower::CalleeReport ignored;
  lower::HeapPtr<char> file(efnp_FileNodeListGet(compositionName, EFNP_FILE_PART, 0, 0, &ignored));
  // The component is looked for inside the composition's own folder.
  std::string path;
  if (!lower::PathInside(DirectoryOf(file ? file.get() : compositionName), fileName, lower::Links::Follow, path))
    return 0;
  return efio_FileNameVerify(path.c_str(), nullptr, nullptr, 0, err);
} TAVIRON_GUARD(err, 0)

} // extern "C"
