// Where the renderer looks for its font lists and font servers, and the annotation package for its
// symbol libraries, when the environment names none:
// beside the library as installed, then, for a library (or program) that lies in its own build
// tree, in that build tree. An installed library never looks in a build tree.
#include <string>

#include "eevg.h"
#include "eevg_internal.h"
#include "install_paths.h"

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

std::string Join(const char *first, const char *relative, const char *build) {
  return taviron::lower::SearchListBesideLibrary(first, relative, TAVIRON_BUILD_TREE, build);
}

} // namespace

namespace taviron::graphics {

std::string DefaultFontPath() { return Join(".:$TAVIRON_HOME/etc/fonts", TAVIRON_INSTALLED_FONT_DIR, TAVIRON_BUILD_FONT_DIR); }

std::string DefaultSymbolPath() { return Join(".", TAVIRON_INSTALLED_SYMBOL_DIR, TAVIRON_BUILD_SYMBOL_DIR); }

std::string DefaultFontServersPath() {
  return Join("$TAVIRON_HOME/lib/fontservers", TAVIRON_INSTALLED_FONT_SERVERS_DIR, TAVIRON_FONT_SERVERS_DIR);
}

} // namespace taviron::graphics
