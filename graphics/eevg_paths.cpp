// Where the renderer looks for its font lists and font servers, and the annotation package for its
// symbol libraries, when the environment names none:
// beside the library as installed, then, for a library (or program) that lies in its own build
// tree, in that build tree. An installed library never looks in a build tree.
#include <dlfcn.h>
#include <stdlib.h>

#include <cstdlib>
#include <string>

#include "eevg.h"
#include "eevg_internal.h"

// The folders relative to the library's own folder once installed, and the build tree's folders.
#ifndef TAVIRON_INSTALLED_FONT_DIR
#define TAVIRON_INSTALLED_FONT_DIR "../share/taviron/fonts"
#endif
#ifndef TAVIRON_INSTALLED_FONT_SERVERS_DIR
#define TAVIRON_INSTALLED_FONT_SERVERS_DIR "taviron/fontservers"
#endif
#ifndef TAVIRON_BUILD_FONT_DIR
#define TAVIRON_BUILD_FONT_DIR "."
#endif
#ifndef TAVIRON_INSTALLED_SYMBOL_DIR
#define TAVIRON_INSTALLED_SYMBOL_DIR "../share/taviron/symbols"
#endif
#ifndef TAVIRON_BUILD_SYMBOL_DIR
#define TAVIRON_BUILD_SYMBOL_DIR "."
#endif
#ifndef TAVIRON_FONT_SERVERS_DIR
#define TAVIRON_FONT_SERVERS_DIR "."
#endif
// The build tree whose folders are searched (none when the build leaves them out).
#ifndef TAVIRON_BUILD_TREE
#define TAVIRON_BUILD_TREE ""
#endif

namespace {

// The folder of the object holding this code (the shared library, or a program it is linked
// into), "" when the system cannot tell.
std::string OwnFolder() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void *>(&eevg_Init), &info) == 0 || !info.dli_fname) return {};
  const std::string path = info.dli_fname;
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// The path with its links resolved ("" when it cannot be).
std::string Resolved(const std::string &path) {
  char *resolved = realpath(path.c_str(), nullptr);
  const std::string out = resolved ? resolved : "";
  std::free(resolved);
  return out;
}

// The code runs from the build tree it was built in (a program's own name may be relative).
bool InBuildTree(const std::string &own) {
  if (std::string(TAVIRON_BUILD_TREE).empty() || own.empty()) return false;
  const std::string tree = Resolved(TAVIRON_BUILD_TREE), folder = Resolved(own);
  return !tree.empty() && folder.compare(0, tree.size(), tree) == 0 &&
         (folder.size() == tree.size() || folder[tree.size()] == '/');
}

std::string Join(const char *first, const char *relative, const char *build) {
  std::string list = first;
  const std::string own = OwnFolder();
  if (!own.empty()) list += ":" + own + "/" + relative;
  if (InBuildTree(own)) list += std::string(":") + build;
  return list;
}

} // namespace

namespace taviron::graphics {

std::string DefaultFontPath() { return Join(".:$TAVIRON_HOME/etc/fonts", TAVIRON_INSTALLED_FONT_DIR, TAVIRON_BUILD_FONT_DIR); }

std::string DefaultSymbolPath() { return Join(".", TAVIRON_INSTALLED_SYMBOL_DIR, TAVIRON_BUILD_SYMBOL_DIR); }

std::string DefaultFontServersPath() {
  return Join("$TAVIRON_HOME/lib/fontservers", TAVIRON_INSTALLED_FONT_SERVERS_DIR, TAVIRON_FONT_SERVERS_DIR);
}

} // namespace taviron::graphics
