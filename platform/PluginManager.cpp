// The plug-in manager library: shared objects on a search path, asked for their plug-ins.
#include "PluginManager.h"

#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace qorv::plugin {

namespace {

// The Latin-1 text of UTF-16; false when a unit is above 255 or NUL: such a name has no 8-bit
// form, and one made up for it (a stand-in character, or the name cut at the NUL) would name
// another file or entry point.
bool Narrow(const std::u16string &text, std::string &out) {
  out.clear();
  out.reserve(text.size());
  for (char16_t unit : text) {
    if (unit == 0 || unit > 255) return false;
    out += static_cast<char>(unit);
  }
  return true;
}

// The directories of the search path; one that Latin-1 cannot name is left out.
std::vector<std::string> Directories(const std::u16string &path) {
  std::vector<std::string> out;
  std::u16string current;
  auto take = [&] {
    std::string directory;
    if (!current.empty() && Narrow(current, directory)) out.push_back(std::move(directory));
    current.clear();
  };
  for (char16_t c : path) {
    if (c == u';' || c == u':')
      take();
    else
      current += c;
  }
  take();
  return out;
}

// The path with every link resolved, "" when it cannot be.
std::string Resolved(const std::string &path) {
  // Freed however the copy ends (it may run out of memory).
  const std::unique_ptr<char, decltype(&std::free)> resolved(realpath(path.c_str(), nullptr), &std::free);
  return resolved ? std::string(resolved.get()) : std::string();
}

// The shared objects of a directory, by name, each as the file it is: a link that leads out of
// the directory is left alone.
std::vector<std::string> SharedObjects(const std::string &directory) {
  std::vector<std::pair<std::string, std::string>> files; // (name, file)
  std::string inside = Resolved(directory);
  if (inside.empty()) return {};
  if (inside.back() != '/') inside += '/'; // only the root ends in one
  // Closed however the listing ends (also when memory runs out on the way).
  const std::unique_ptr<DIR, int (*)(DIR *)> dir(opendir(directory.c_str()), closedir);
  if (!dir) return {};
  while (dirent *entry = readdir(dir.get())) {
    std::string name = entry->d_name;
    if (name.size() < 4 || name.compare(name.size() - 3, 3, ".so") != 0) continue;
    const std::string file = Resolved(directory + "/" + name);
    struct stat st;
    if (file.size() > inside.size() && file.compare(0, inside.size(), inside) == 0 &&
        stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode))
      files.emplace_back(name, file);
  }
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
  for (const std::string &directory : Directories(searchPath)) {
    for (const std::string &file : SharedObjects(directory)) {
      void *handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
      if (!handle) continue;
      // Unloaded again unless it is kept for the plug-ins it gave (also when memory runs out
      // before they are handed over).
      struct Loaded {
        void *handle;
        bool kept = false;
        ~Loaded() {
          if (!kept) dlclose(handle);
        }
      } loaded{handle};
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
          std::string entry;
          if (!Narrow(name + suffix, entry)) continue;
          auto factory = reinterpret_cast<PluginFactory>(dlsym(handle, entry.c_str()));
          if (!factory) continue;
          found.emplace_back(name, factory);
          offered = true;
          break;
        }
      }
      if (offered) {
        loaded_.push_back(handle);
        loaded.kept = true;
      }
    }
  }
  return found;
}

} // namespace qorv::plugin
