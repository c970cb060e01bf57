// What style libraries and symbol libraries do alike: the record's creation, the chain of loaded
// libraries, and a library opened as a file of its own (its layer). Written once over a traits
// type; each library's exported operations are thin faces over it. Not part of the C interface.
#ifndef TAVIRON_ANNOTATION_EANT_LIBRARY_INTERNAL_H
#define TAVIRON_ANNOTATION_EANT_LIBRARY_INTERNAL_H

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

#include "eant_package_internal.h"
#include "efio.h"
#include "efnp.h"
#include "estr.h"
#include "inside_folder.h"

namespace taviron::eant {

// A traits type T names:
//   Library and Layer (the C records), kName ("Style", as in eant_StyleLibrary...), kWord ("style",
//   as in "styleLibLayer"), kPathVariable (the search path of LayerOpen) with DefaultPath() (the
//   path searched when the variable is unset), kDefaultNode, kPeek (the
//   peek flag of LayerNewOverwritable), kOpenNamesFile (the failed file open names the file),
//   NewFileParent(parentPath) (a new file may take the node below it), Prepare(library) (run on a
//   new record before its init), and the faces Create, Init, Free, LayerCreate, LayerFree,
//   LayerRead and Read.
template <class T> struct Libraries {
  using Library = typename T::Library;
  using Layer = typename T::Layer;

  static std::string Name(const char *pattern) { return lower::Format(pattern, T::kName); }
  static std::string Word(const char *pattern) { return lower::Format(pattern, T::kWord); }

  static Library *Create(const char *reporter, Eerr_ErrorReport **err) {
    lower::Clear(err);
    auto *library = lower::HeapNew<Library>();
    if (!library) {
      lower::Report(err, reporter, 1, "Error allocating %sLibrary", T::kName);
      return nullptr;
    }
    T::Prepare(*library);
    lower::CalleeReport inner;
    T::Init(library, &inner);
    if (inner) {
      lower::ReportCallee(err, inner, reporter, 2, Name("eant_%sLibraryInit").c_str());
      T::Free(&library);
    }
    return library;
  }

  // Links `library` at the end of the chain `list` in place of every library of its name (the
  // one given, if it is in the chain, is only unlinked); the chain's head.
  static Library *AddToList(Library *list, Library *library, const char *reporter, Eerr_ErrorReport **err) {
    lower::Clear(err);
    if (!library) return list;
    Library *head = list;
    Library **link = &head;
    while (*link) {
      Library *at = *link;
      lower::CalleeReport inner;
      const int32_t same = at == library || eant_CharStrCompare(&at->fileNodeName, &library->fileNodeName, &inner);
      if (inner) {
        lower::ReportCallee(err, inner, reporter, 1, "eant_CharStrCompare");
        return head;
      }
      if (!same) {
        link = &at->next;
        continue;
      }
      *link = at->next;
      at->next = nullptr;
      if (at != library) T::Free(&at);
    }
    library->next = nullptr;
    *link = library;
    return head;
  }

  // The library a style names through `lookup(name, slot)` (named `lookupName`), else `library`.
  template <class Lookup>
  static Library *FromStyle(Library *library, const Eant_Style *style, Lookup &&lookup, const char *lookupName,
                            const char *reporter, Eerr_ErrorReport **err) {
    lower::Clear(err);
    if (!style) {
      lower::Report(err, reporter, 1, "Invalid input style");
      return nullptr;
    }
    const char *name = Text(style->fileNodeName);
    if (!name) return library;
    // A reference (most often read from a file) names a library on the search path: an absolute
    // name, or one with a ".." part that climbs out of the search path's folders, would reach a
    // file anywhere.
    if (name[0] == '/' || lower::HasParentPart(name)) {
      lower::Report(err, reporter, 3, "%s library reference %s is not a name on the search path", T::kName, name);
      return nullptr;
    }
    lower::CalleeReport inner;
    Library *found = lookup(name, &inner);
    if (!found) lower::ReportCallee(err, inner, reporter, 2, lookupName);
    return found;
  }

  // The package data of a lookup by name (codes 1 to 3), null after a report.
  static Eant_InitData *LookupData(Eint_InitToolkitData *toolkit, const char *fileNodeName, const char *nameMessage,
                                   const char *reporter, Eerr_ErrorReport **err) {
    lower::Clear(err);
    if (!fileNodeName) {
      lower::Report(err, reporter, 1, "%s", nameMessage);
      return nullptr;
    }
    if (!toolkit) {
      lower::Report(err, reporter, 2, "%s", kToolkitNotInitialized);
      return nullptr;
    }
    Eant_InitData *data = PackageData(toolkit);
    if (!data) lower::Report(err, reporter, 3, "%s", kPackageNotInitialized);
    return data;
  }

  // ---- The layer ----

  static Layer *LayerCreate(const char *reporter, Eerr_ErrorReport **err) {
    lower::Clear(err);
    auto *layer = lower::HeapNew<Layer>();
    if (!layer) lower::Report(err, reporter, 1, "Error allocating %s Library Layer", T::kName);
    return layer;
  }

  static void LayerFree(Layer **layer) {
    if (!layer || !*layer) return;
    emsc_HeapFree((*layer)->layerName);
    T::Free(&(*layer)->library);
    emsc_HeapFreeEx(layer);
  }

  // A layer that names an open file and a node (codes 1 to 3); `library` also asks for its library.
  static bool CheckLayer(const Layer *layer, bool library, const char *reporter, Eerr_ErrorReport **err) {
    lower::Clear(err);
    if (!layer) {
      lower::Report(err, reporter, 1, "Invalid input %sLibLayer", T::kWord);
      return false;
    }
    if (!layer->file) {
      lower::Report(err, reporter, 2, "Input %sLibLayer is not open", T::kWord);
      return false;
    }
    if (!layer->layerName || (library && !layer->library)) {
      lower::Report(err, reporter, 3, "Invalid layerName in input %sLibLayer", T::kWord);
      return false;
    }
    return true;
  }

  static Layer *LayerOpen(Eint_InitToolkitData *toolkit, const char *fileNodeName, const char *mode,
                          const char *reporter, Eerr_ErrorReport **err) {
    lower::Clear(err);
    if (!fileNodeName) {
      lower::Report(err, reporter, 1, "Invalid input file nodename");
      return nullptr;
    }
    if (!mode || std::strpbrk(mode, "aw")) {
      lower::Report(err, reporter, 2, "Invalid input mode");
      return nullptr;
    }
    lower::CalleeReport inner;
    NodeListPtr names{ParseSingleNode(fileNodeName, reporter, 3, err)};
    if (!names) return nullptr;
    Efio_SearchList *path = efio_CreateSLFromEnv(0, T::kPathVariable, T::DefaultPath().c_str(), &inner);
    if (!path) {
      lower::ReportCallee(err, inner, reporter, 5, "efio_CreateSLFromEnv");
      return nullptr;
    }
    Ehfa_File *file = ehfa_SearchListFileOpen(path, names->files[0], mode, toolkit, &inner);
    efio_FreeSL(path);
    if (!file) {
      if (T::kOpenNamesFile)
        lower::ReportChained(err, inner, reporter, 6,
                             "Error returned from ehfa_SearchListFileOpen.  Unable to open %s", names->files[0]);
      else
        lower::ReportCallee(err, inner, reporter, 6, "ehfa_SearchListFileOpen");
      return nullptr;
    }
    const char *nodePath = names->nodeCount == 1 ? names->nodes[0] : T::kDefaultNode;
    Layer *layer = T::LayerCreate(&inner);
    auto failed = [&](int32_t code, const std::string &callee) -> Layer * {
      if (!callee.empty())
        lower::ReportCallee(err, inner, reporter, code, callee.c_str());
      else
        lower::Report(err, reporter, code, "Error allocating layerName");
      ehfa_FileClose(file, nullptr);
      T::LayerFree(&layer);
      return nullptr;
    };
    if (!layer) return failed(7, Name("eant_%sLibraryLayerCreate"));
    layer->file = file;
    if (!(layer->layerName = estr_Duplicate(nodePath))) return failed(8, {});
    T::LayerRead(layer, &inner);
    if (inner) return failed(9, Name("eant_%sLibraryLayerRead"));
    if (!eant_CharStrCreate(fileNodeName, &layer->library->fileNodeName, &inner))
      return failed(10, "eant_CharStrCreate");
    if (!std::strchr(mode, '+')) {
      // A read-only layer keeps its library and lets its file go at once.
      ehfa_FileClose(file, nullptr);
      layer->file = nullptr;
    }
    return layer;
  }

  static Layer *LayerNew(Eint_InitToolkitData *toolkit, const char *fileNodeName, Library *library,
                         int32_t overwrite, const char *reporter, Eerr_ErrorReport **err) {
    lower::Clear(err);
    if (!fileNodeName) {
      lower::Report(err, reporter, 1, "Invalid input %sLibLayer name", T::kWord);
      return nullptr;
    }
    // An existing file may hold the node only when it is overwritten, and must hold its parent.
    auto checkNodes = [&](Ehfa_File *file, const char *nodePath, const char *parentPath) {
      lower::CalleeReport inner;
      const bool exists = ehfa_EntryPeek(file, T::kPeek, nodePath, &inner) != nullptr;
      if (!inner && exists && !overwrite) {
        lower::Report(err, reporter, 6, "%sLibrary already exists", T::kName);
        return false;
      }
      if (!inner && ehfa_EntryPeek(file, T::kPeek, parentPath, &inner)) return true;
      lower::ReportCallee(err, inner, reporter, 7, "ehfa_EntrySeek for parent");
      return false;
    };
    NewLayerPlace place;
    if (!FindNewLayerPlace(toolkit, fileNodeName, T::kDefaultNode, reporter, T::NewFileParent, checkNodes, place, err))
      return nullptr;
    lower::CalleeReport inner;
    Layer *layer = T::LayerCreate(&inner);
    Library *made = nullptr;
    auto failed = [&](const std::string &callee) -> Layer * {
      if (!callee.empty())
        lower::ReportCallee(err, inner, reporter, 10, callee.c_str());
      else
        lower::Report(err, reporter, 10, "Error allocating layerName");
      T::Free(&made);
      T::LayerFree(&layer); // it holds no library yet: a given one stays the caller's
      ehfa_FileClose(place.file, nullptr);
      if (place.created) RemoveScratch(place.fileName);
      return nullptr;
    };
    if (!layer) return failed(Name("eant_%sLibraryLayerCreate"));
    if (!(layer->layerName = estr_Duplicate(place.nodePath))) return failed({});
    if (!library && !(library = made = T::Create(&inner))) return failed(Name("eant_%sLibraryCreate"));
    if (!eant_CharStrCreate(fileNodeName, &library->fileNodeName, &inner)) return failed("eant_CharStrCreate");
    layer->file = place.file;
    layer->library = library;
    return layer;
  }

  // Reads the layer's node into its library (a failed read leaves the library as it was).
  static void LayerRead(Layer *layer, const char *reporter, Eerr_ErrorReport **err) {
    if (!CheckLayer(layer, false, reporter, err)) return;
    Eant_FileIO fileIO{layer->file, 0, 0, 0, 0};
    lower::CalleeReport inner;
    Library *library = T::Read(&fileIO, layer->layerName, layer->library, &inner);
    if (library) layer->library = library;
    if (inner) lower::ReportCallee(err, inner, reporter, 4, Name("eant_%sLibraryRead").c_str());
  }

  // The library of a file node opened for reading; the layer goes again.
  static Library *OpenAndRead(Eint_InitToolkitData *toolkit, const char *fileNodeName, const char *reporter,
                              Eerr_ErrorReport **err) {
    lower::Clear(err);
    lower::CalleeReport inner;
    Layer *layer = T::LayerOpen(toolkit, fileNodeName, "r", &inner);
    if (!layer) {
      lower::ReportCallee(err, inner, reporter, 1, Name("eant_%sLibraryLayerOpen").c_str());
      return nullptr;
    }
    Library *library = std::exchange(layer->library, nullptr);
    T::LayerClose(layer, nullptr);
    return library;
  }
};

} // namespace taviron::eant

#endif
