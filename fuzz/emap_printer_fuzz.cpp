// Printer headers from arbitrary preference values and arbitrary calibration files. The input is
// a flag byte, then the values of the printer's preferences in a fixed order, each ended by a
// byte 0x01 (an empty value leaves the preference out; empty densities and colour take values
// that let the calibration file be read), then the bytes of the calibration file, written as the
// printer's own file or, by the flag, as the shared file of the model. A header or a report,
// never a crash or a leak; every slot holds what its count says.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "ecfg.h"
#include "emap.h"
#include "eprf.h"
#include "fuzz_support.h"

namespace {

constexpr const char *kKeys[] = {"mediawidth",     "mediaheight",      "unittype",        "densitywidth",
                                 "densityheight",  "dotsunittype",     "totalpixelwidth", "totalpixelheight",
                                 "postscriptlevel", "postscriptversion", "color",          "model",
                                 "errordiffusion", "screenfrequency",  "intenselevel",    "additivecolor",
                                 "control_d"};

// A value as one line of the configuration file.
std::string Line(std::string value) {
  for (char &c : value)
    if (c == '\n' || c == '\r' || c == '\0') c = ' ';
  return value;
}

struct Folders {
  std::string root = taviron::fuzz::ScratchDirectory();
  Folders() {
    std::error_code ignored;
    for (const char *folder : {"/cfg", "/home/etc", "/home/devices/printers"})
      std::filesystem::create_directories(root + folder, ignored);
    setenv("NORIX_CFG_PATH", (root + "/cfg").c_str(), 1);
    unsetenv("NORIX_CFG_DATABASES");
    setenv("NORIX_PREFERENCES_PATH", root.c_str(), 1);
    setenv("TAVIRON_HOME", (root + "/home").c_str(), 1);
  }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const Folders folders;
  taviron::fuzz::Reader input{data, size};
  const uint8_t flags = input.Byte();
  std::string configuration = "[p]\n";
  for (const char *key : kKeys) {
    std::string value = Line(input.Part());
    const std::string name = key;
    if (value.empty() && (name == "densitywidth" || name == "densityheight")) value = "300";
    if (value.empty() && name == "color") value = "CMYK";
    if (!value.empty()) configuration += name + " = " + value + "\n";
  }
  const std::string calibration = input.Bytes(size);
  const std::string cfg = folders.root + "/cfg/printers.cfg";
  const std::string own = folders.root + "/home/etc/p.cbl";
  const std::string shared = folders.root + "/home/devices/printers/printer.cbl";
  if (!taviron::fuzz::WriteFile(cfg, configuration.data(), configuration.size()) ||
      !taviron::fuzz::WriteFile((flags & 1) ? shared : own, calibration.data(), calibration.size()))
    return 0;
  eprf_DefaultDatabaseTerminate();
  ecfg_Init(nullptr);
  Eerr_ErrorReport *err = nullptr;
  Emap_PlotFileHeader *header = emap_PlotFileHeaderPDFGet("p", &err);
  if (header) {
    if (header->responseSamples.count != 5) __builtin_trap();
    for (int32_t slot = 0; slot < 5; ++slot) {
      const Emap_SampleArray &samples = header->responseSamples.data[slot].layerResponse;
      int64_t sum = 0;
      for (int32_t i = 0; i < samples.count; ++i) sum += samples.data[i]; // every sample is there
      if (samples.count != 0 && samples.count != 33 && samples.count != 256) __builtin_trap();
      (void)sum;
    }
  } else if (!err) {
    __builtin_trap(); // a failure always says why
  }
  emap_PlotFileHeaderDelete(header, nullptr);
  eerr_DeleteErrorReportEx(&err);
  std::remove(own.c_str());
  std::remove(shared.c_str());
  return 0;
}
