// The sensor queries over arbitrary sensor and mappings files. The first byte chooses the image
// (one to seven layers, their names holding "red", "green" and "blue" or not); the rest, split at
// its first 0x01 byte, becomes the sensor file "fuzz.saf" and the mappings file, both in the
// folder the queries search. The image's sensors, the choices for the sensor the file names (and
// for an unknown sensor) and the bands of each choice are then asked for: each answer is a list,
// bands within the image, or a report, never a crash or a leak.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "../classify/esen_internal.h"
#include "eimg.h"
#include "esaf.h"
#include "esen.h"
#include "estr.h"
#include "fuzz_support.h"

namespace {

void Drop(Eerr_ErrorReport **err) { eerr_DeleteErrorReportEx(err); }

struct Image {
  std::string file;
  int32_t layers;
};

// The images: layer counts and names of their layers.
const Image &ImageOf(uint8_t choice) {
  static const std::vector<Image> images = [] {
    setenv(ESAF_PATH_VARIABLE, taviron::fuzz::ScratchDirectory().c_str(), 1);
    // The band preferences of the folder (none), not the user's own.
    setenv("NORIX_PREFERENCES_PATH", taviron::fuzz::ScratchDirectory().c_str(), 1);
    const std::vector<std::vector<std::string>> layers = {
        {"Layer_1"},
        {"Layer_1", "Layer_2", "Layer_3"},
        {"blue", "green", "red", "nir"},
        {"Band_Red", "Band_Green", "Band_Blue"},
        {"Layer_1", "Layer_2", "Layer_3", "Layer_4", "Layer_5", "Layer_6", "Layer_7"}};
    std::vector<Image> made;
    for (size_t i = 0; i < layers.size(); ++i) {
      const std::string file = taviron::fuzz::ScratchFile("image" + std::to_string(i) + ".img");
      std::vector<std::string> full;
      std::vector<const char *> pointers;
      for (const std::string &layer : layers[i]) full.push_back(file + "(:" + layer + ")");
      for (const std::string &name : full) pointers.push_back(name.c_str());
      Estr_StringList *names =
          estr_StringToStringList(static_cast<int32_t>(pointers.size()), pointers.data(), nullptr);
      eimg_LayerStackClose(
          eimg_LayerStackCreate(names, EIMG_ATHEMATIC, EGDA_TYPE_U8, 4, 4, nullptr, nullptr, 0), nullptr);
      estr_StringListDelete(names, nullptr);
      made.push_back({file, static_cast<int32_t>(layers[i].size())});
    }
    return made;
  }();
  return images[choice % images.size()];
}

void Bands(const Image &image, const char *sensor, const char *choice) {
  Eerr_ErrorReport *err = nullptr;
  int32_t red = 0, green = 0, blue = 0;
  esen_SensorWaveLengthMappingAsRGB(image.file.c_str(), sensor, choice, &red, &green, &blue, &err);
  if (!err)
    for (int32_t band : {red, green, blue})
      if (band < -1 || band >= image.layers) __builtin_trap();
  Drop(&err);
}

void Choices(const Image &image, const char *sensor) {
  Eerr_ErrorReport *err = nullptr;
  Estr_StringList *choices = nullptr;
  int32_t index = -1;
  esen_SensorWaveLengthMappingQuery(image.file.c_str(), sensor, &choices, &index, &err);
  Drop(&err);
  if (choices)
    for (int32_t i = 0; i < choices->count && i < 16; ++i) Bands(image, sensor, choices->strings[i]);
  estr_StringListDelete(choices, nullptr);
  Bands(image, sensor, ESEN_CHOICE_LAYER_NAMES);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0 || size > (1 << 16)) return 0;
  const Image &image = ImageOf(data[0]);
  const std::string rest(reinterpret_cast<const char *>(data + 1), size - 1);
  const size_t cut = std::min(rest.find('\x01'), rest.size());
  const std::string sensor = rest.substr(0, cut), mappings = rest.substr(std::min(cut + 1, rest.size()));
  if (!taviron::fuzz::WriteFile(taviron::fuzz::ScratchFile("fuzz.saf"), sensor.data(), sensor.size()) ||
      !taviron::fuzz::WriteFile(taviron::fuzz::ScratchFile(ESEN_MAPPINGS_FILE), mappings.data(),
                                mappings.size()))
    return 0;
  taviron::esen::ForgetCachedMappings();
  Eerr_ErrorReport *err = nullptr;
  Estr_StringList *sensors = nullptr;
  int32_t index = -1;
  esen_SensorImageQuery(image.file.c_str(), &sensors, &index, &err);
  Drop(&err);
  estr_StringListDelete(sensors, nullptr);
  // The sensor as the file names it (its file's name when it does not parse).
  const std::string path = taviron::fuzz::ScratchFile("fuzz.saf");
  Esaf_SensorAttributes *attributes = esaf_SAFParse(path.c_str(), &err);
  Drop(&err);
  const std::string named = attributes && attributes->sensorName ? attributes->sensorName : "fuzz";
  esaf_SensorAttributesFree(&attributes);
  Choices(image, named.c_str());
  Choices(image, ESEN_SENSOR_UNKNOWN);
  return 0;
}
