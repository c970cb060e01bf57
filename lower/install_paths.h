// Where the library finds what it installs beside itself (plug-ins, font lists) and where it keeps
// a user's own files when the environment names no place.
#ifndef TAVIRON_LOWER_INSTALL_PATHS_H
#define TAVIRON_LOWER_INSTALL_PATHS_H

#include <string>

namespace taviron::lower {

// A search list (":" between folders): first, then the folder `relative` below the library's own
// folder (the shared library once installed, or the program it is linked into), then, for code that
// runs from its own build tree `buildTree` (empty: never), the build's folder `buildFolder`.
// An installed library never looks in a build tree.
std::string SearchListBesideLibrary(const std::string &first, const char *relative, const char *buildTree,
                                    const char *buildFolder);

// The user's configuration folder of the library: $XDG_CONFIG_HOME/taviron, else
// $HOME/.config/taviron; empty when neither variable is set.
std::string UserConfigFolder();

// Makes the folder and the folders above it that are missing; false when one cannot be made.
bool MakeFolders(const std::string &folder);

} // namespace taviron::lower

#endif
