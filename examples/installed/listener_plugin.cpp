// A process that takes the installed library as its progress-listener plug-in, as the session
// services do (scripts/install_test runs it with the library's folder as the argument):
//   listener_plugin LIBDIR
// The plug-in manager loads the shared objects of LIBDIR and must find the plug-in
// "SessionListenerPlugin" there, made by the installed library's entry point; then a
// progress-reporting configuration naming it makes the meters follow its listener.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "PluginManager.h"
#include "ProgressReporting.h"
#include "SessionListener.h"

namespace {

std::u16string Widen(const std::string &text) { return std::u16string(text.begin(), text.end()); }

int Fail(const char *what) {
  std::fprintf(stderr, "listener_plugin: %s\n", what);
  return 1;
}

} // namespace

int main(int argc, char **argv) {
  if (argc != 2) return Fail("usage: listener_plugin LIBDIR");
  const std::string folder = argv[1];
  qorv::plugin::PluginManager manager;
  qorv::plugin::PluginList plugins =
      manager.LoadPluginsOfType(ProgressReporting::kListenerPluginType, {u"Get"}, Widen(folder), 1);
  qorv::plugin::PluginFactory factory = nullptr;
  for (const auto &[name, made] : plugins)
    if (name == u"SessionListenerPlugin") factory = made;
  if (!factory) return Fail("the plug-in manager found no SessionListenerPlugin in the library's folder");

  // The entry point is the installed library's.
  Dl_info info{};
  if (dladdr(reinterpret_cast<void *>(factory), &info) == 0 || !info.dli_fname ||
      std::string(info.dli_fname).rfind(folder + "/libtaviron.so", 0) != 0)
    return Fail("the plug-in's entry point is not the installed library's");
  std::unique_ptr<qorv::plugin::IPlugin> plugin(factory());
  auto *listeners = dynamic_cast<ProgressReporting::IListener *>(plugin.get());
  if (!listeners || plugin->Name() != u"SessionListener") return Fail("the plug-in is no listener plug-in");
  std::unique_ptr<ProgressReporting::Listener> listener(listeners->CreateListener());
  if (!dynamic_cast<Esmg::SessionListener *>(listener.get())) return Fail("the plug-in made no session listener");

  // The session services' set-up from a configuration file naming the plug-in and the folder.
  const char *tmp = std::getenv("TMPDIR");
  const std::string config = std::string(tmp && *tmp ? tmp : "/tmp") + "/listener_plugin_config.xml";
  std::ofstream(config) << "<?xml version=\"1.0\"?>\n<ProgressReporting name=\"SessionListenerPlugin\" path=\""
                        << folder << "\"/>\n";
  const bool set = SetMeteringFromConfigFile(Widen(config));
  std::remove(config.c_str());
  if (!set) return Fail("a configuration naming the plug-in set no metering");
  std::printf("listener_plugin: %s offers SessionListenerPlugin, and metering follows it\n", info.dli_fname);
  return 0;
}
