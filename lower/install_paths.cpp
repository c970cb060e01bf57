// The library's own folder, the folders found beside it, and the user's configuration folder.
#include "install_paths.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

namespace {

// The folder of the object holding this code (the shared library, or a program it is linked
// into), "" when the system cannot tell.
std::string OwnFolder() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void *>(&taviron::lower::SearchListBesideLibrary), &info) == 0 || !info.dli_fname)
    return {};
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
bool InBuildTree(const std::string &own, const char *buildTree) {
  if (!buildTree || !*buildTree || own.empty()) return false;
  const std::string tree = Resolved(buildTree), folder = Resolved(own);
  return !tree.empty() && folder.compare(0, tree.size(), tree) == 0 &&
         (folder.size() == tree.size() || folder[tree.size()] == '/');
}

} // namespace

namespace taviron::lower {

std::string SearchListBesideLibrary(const std::string &first, const char *relative, const char *buildTree,
                                    const char *buildFolder) {
  std::string list = first;
  const std::string own = OwnFolder();
  const auto add = [&list](const std::string &folder) { list += (list.empty() ? "" : ":") + folder; };
  if (!own.empty()) add(own + "/" + relative);
  if (buildFolder && *buildFolder && InBuildTree(own, buildTree)) add(buildFolder);
  return list;
}

std::string UserConfigFolder() {
  const char *config = std::getenv("XDG_CONFIG_HOME");
  if (config && *config) return std::string(config) + "/taviron";
  const char *home = std::getenv("HOME");
  if (home && *home) return std::string(home) + "/.config/taviron";
  return {};
}

bool MakeFolders(const std::string &folder) {
  if (folder.empty()) return false;
  struct stat info {};
  if (::stat(folder.c_str(), &info) == 0) return S_ISDIR(info.st_mode);
  const std::size_t slash = folder.find_last_of('/');
  if (slash != std::string::npos && slash > 0 && !MakeFolders(folder.substr(0, slash))) return false;
  return ::mkdir(folder.c_str(), 0777) == 0 || errno == EEXIST;
}

} // namespace taviron::lower
