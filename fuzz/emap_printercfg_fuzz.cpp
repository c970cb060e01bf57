// The print daemon's configuration on arbitrary bytes: the input gives the file "TAVIRON_HOME",
// the printer configuration database and the comment file of a plot (parts separated by 0x01),
// written in a folder that is the current directory while the daemon's environment is prepared; the daemon's environment is prepared from
// them and the plot's printer configured. Either ends with a value, nothing, or a report.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "emap.h"
#include "emsc.h"
#include "fuzz_support.h"

namespace {

constexpr const char *kVariables[] = {"TAVIRON_HOME", "NORIX_CFG_PATH", "NORIX_CFG_DATABASES", "NORIX_DEVICES_PATH"};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const std::string folder = taviron::fuzz::ScratchDirectory();
  static const std::string start = std::filesystem::current_path().string();
  taviron::fuzz::Reader input{data, size};
  const std::string home = input.Part(), database = input.Part(), comments = input.Bytes(size);
  const std::string files[][2] = {{folder + "/TAVIRON_HOME", home},
                                  {folder + "/printers.job.cfg", database},
                                  {folder + "/job", comments}};
  for (const auto &file : files)
    if (!taviron::fuzz::WriteFile(file[0], file[1].data(), file[1].size())) return 0;
  for (const char *name : kVariables) unsetenv(name);
  Eerr_ErrorReport *err = nullptr;
  if (chdir(folder.c_str()) != 0) std::abort();
  emap_PrintDaemonEnvSet(&err);
  if (chdir(start.c_str()) != 0) std::abort();
  if (err) std::abort(); // trouble goes to standard error
  char *printer = emap_PrinterCfgSet((folder + "/job.plt").c_str(), &err);
  if (printer && err) std::abort();
  emsc_HeapFree(printer);
  eerr_DeleteErrorReportEx(&err);
  for (const auto &file : files) std::remove(file[0].c_str());
  return 0;
}
