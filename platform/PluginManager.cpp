// The plug-in manager library: shared objects on a search path, asked for their plug-ins.
#include "PluginManager.h"

#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace qorv::plugin {

namespace {

// 8-bit text of UTF-16 (units above 255 become '?').
std::string Narrow(const std::u16string &text) {
  std::string out;
  out.reserve(text.size());
  for (char16_t unit : text) out += unit < 256 ? static_cast<char>(unit) : '?';
  return out;
}

std::vector<std::string> Directories(const std::string &path) {
  std::vector<std::string> out;
  std::string current;
  for (char c : path) {
    if (c == ';' || c == ':') {
      if (!current.empty()) out.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  if (!current.empty()) out.push_back(current);
  return out;
}

// The path with every link resolved, "" when it cannot be.
std::string Resolved(const std::string &path) {
  char *resolved = realpath(path.c_str(), nullptr);
  if (!resolved) return "";
  std::string out = resolved;
  std::free(resolved);
  return out;
}

// The shared objects of a directory, by name, each as the file it is: a link that leads out of
// the directory is left alone.
std::vector<std::string> SharedObjects(const std::string &directory) {
  std::vector<std::pair<std::string, std::string>> files; // (name, file)
  std::string inside = Resolved(directory);
  if (inside.empty()) return {};
  if (inside.back() != '/') inside += '/'; // only the root ends in one
  DIR *dir = opendir(directory.c_str());
  if (!dir) return {};
  while (dirent *entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name.size() < 4 || name.compare(name.size() - 3, 3, ".so") != 0) continue;
    const std::string file = Resolved(directory + "/" + name);
    struct stat st;
    if (file.size() > inside.size() && file.compare(0, inside.size(), inside) == 0 &&
        stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode))
      files.emplace_back(name, file);
  }
  closedir(dir);
  std::sort(files.begin(), files.end());
  std::vector<std::string> paths;
  for (auto &[name, file] : files) paths.push_back(std::move(file));
  return paths;
}

} // namespace

PluginManager::~PluginManager() = default; // what was loaded stays for the life of the process

PluginList PluginManager::LoadPluginsOfType(const std::u16string &type,
                                            const std::vector<std::u16string> &entrySuffixes,
                                            const std::u16string &searchPath, int32_t) {
  PluginList found;
  for (const std::string &directory : Directories(Narrow(searchPath))) {
    for (const std::string &file : SharedObjects(directory)) {
      void *handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
      if (!handle) continue;
      auto available = reinterpret_cast<AvailablePluginsFunction>(
          dlsym(handle, "GetAvailablePluginsOfType"));
      std::vector<std::u16string> names;
      if (available) {
        try {
          available(type, names);
        } catch (...) {
          names.clear();
        }
      }
      bool offered = false;
      for (const std::u16string &name : names) {
        for (const std::u16string &suffix : entrySuffixes) {
          auto factory =
              reinterpret_cast<PluginFactory>(dlsym(handle, Narrow(name + suffix).c_str()));
          if (!factory) continue;
          found.emplace_back(name, factory);
          offered = true;
          break;
        }
      }
      if (offered)
        loaded_.push_back(handle);
      else
        dlclose(handle);
    }
  }
  return found;
}

} // namespace qorv::plugin
