// A folder of sensor files on the search list, for the sensor and wavelength mapping tests.
#ifndef TAVIRON_TESTS_CLASSIFY_ESAF_TESTING_H
#define TAVIRON_TESTS_CLASSIFY_ESAF_TESTING_H

#include <string>

#include "esaf.h"
#include "taviron_testing.h"

namespace taviron::testing {

// A three-band sensor in nanometres with two combinations.
inline constexpr const char *kThreeBandSensor = R"(Scanner3 {
  sensorname "Scanner Three";
  sensormeasurement "Radiance";
  sensorunits "W";
  bandmeasurement "Wavelength";
  bandunits "nanometers";
  bandcount 3;
  band 1 { value 450.0; width 60; }
  band 2 { value 550; width 80.0; }
  band 3 { value 650.0; width 100.0; }
  bandcombocount 2;
  "Natural" { 3, 2, 1 }
  "Reversed" { 1, 2, 3 }
}
)";

// A fresh folder without the heap check: images leave the layer's own state on the heap.
class ImageFolderTest : public ::testing::Test {
protected:
  std::string Path(const std::string &name) const { return dir_ / name; }

  TempDir dir_;
};

// The folder of the base test is the whole of NORIX_ETC_PATH while the test runs.
template <class Base> class SensorFolderOn : public Base {
protected:
  // Writes a file into the folder; its path.
  std::string Write(const std::string &name, const std::string &text) {
    const std::string path = this->Path(name);
    WriteText(path, text);
    return path;
  }

  ScopedEnv etcPath_{ESAF_PATH_VARIABLE, this->dir_.str().c_str()};
};
using SensorFolderTest = SensorFolderOn<FolderTest>;

} // namespace taviron::testing

#endif
