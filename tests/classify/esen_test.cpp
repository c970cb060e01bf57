/*
 * Checks how a named choice is turned into the layers to show as red, green and blue, and which
 * choices are offered for an image and a sensor. A choice may come from layer names, a fixed
 * order, preferences, a combination in the sensor file, or a wavelength mapping matched to the
 * sensor's bands. Tests write sensor and mapping files and create small images in a temporary
 * folder, then call the queries through Rgb and Choices. Resulting layers count from 0, and a
 * choice that cannot be resolved gives -1 for all three. Mappings are cached between calls, so the
 * fixture forgets them around each test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "eimg.h"
#include "epmg.h"
#include "ecls_testing.h"
#include "esaf_testing.h"
#include "esen.h"
#include "esen_internal.h"
#include "estr.h"

using namespace taviron::testing;

namespace {

// Natural colour in micrometres (the sensor's bands are in nanometres), and one that meets no
// band of the three-band sensor.
constexpr const char *kMappings = R"(
"True Colour" {
  red { value 0.65; width 0.05; }
  green { value 0.55; width 0.05; }
  blue { value 0.45; width 0.05; }
  units micrometers;
}
Infrared {
  red { value 1.6; width 0.1; }
  green { value 0.85; width 0.1; }
  blue { value 0.65; width 0.1; }
  units "micrometers";
}
)";

std::vector<int32_t> Rgb(const std::string &image, const char *sensor, const char *choice, ErrorSlot &err) {
  // The start value 7 is one that no test expects, so a call that leaves its outputs untouched
  // shows up instead of passing for a refusal, which writes -1.
  int32_t r = 7, g = 7, b = 7;
  esen_SensorWaveLengthMappingAsRGB(image.c_str(), sensor, choice, &r, &g, &b, &err);
  return {r, g, b};
}

using V = std::vector<int32_t>;
using S = std::vector<std::string>;

// Every test starts and ends without cached mappings. The sweeps check what the calls leave.
class WaveLengthTest : public SensorFolderOn<ImageFolderTest> {
protected:
  // The cache outlives a test and its folder. Without this, mappings read by an earlier test would
  // hide the file that the next one writes.
  void SetUp() override { taviron::esen::ForgetCachedMappings(); }
  void TearDown() override { taviron::esen::ForgetCachedMappings(); }

  // An image of layers with these node names.
  std::string Image(const std::string &name, const std::vector<std::string> &layers) {
    const std::string file = Path(name);
    std::vector<std::string> full;
    std::vector<const char *> pointers;
    // All names are finished before the next loop takes pointers to them. Growing the vector can
    // move its strings, and the text of a short string moves along with it, so pointers taken in
    // this loop could dangle.
    for (const std::string &layer : layers) full.push_back(file + "(:" + layer + ")");
    for (const std::string &layer : full) pointers.push_back(layer.c_str());
    Estr_StringList *names = estr_StringToStringList(static_cast<int32_t>(pointers.size()), pointers.data(), nullptr);
    ErrorSlot err;
    Eimg_LayerStack *stack = eimg_LayerStackCreate(names, EIMG_ATHEMATIC, EGDA_TYPE_U8, 4, 4, nullptr, &err, 0);
    EXPECT_NE(stack, nullptr) << Chain(err);
    // Callers get just the path and the queries open the image by name, so the stack is closed
    // before returning.
    eimg_LayerStackClose(stack, nullptr);
    estr_StringListDelete(names, nullptr);
    return file;
  }

  std::vector<std::string> Choices(const std::string &image, const char *sensor, int32_t &defaultIndex) {
    Estr_StringList *choices = nullptr;
    ErrorSlot err;
    esen_SensorWaveLengthMappingQuery(image.c_str(), sensor, &choices, &defaultIndex, &err);
    // The helper itself insists on a query without error, so a test that expects a report has to
    // call the query directly.
    EXPECT_FALSE(err) << Chain(err);
    return TakeStrings(choices);
  }
};

TEST_F(WaveLengthTest, MappingsFileReadsEveryMappingInOrder) {
  ErrorSlot err;
  Esen_WaveLengthMapping *list = esen_WaveLengthMappingsFileParse(kMappings, nullptr, &err);
  ASSERT_NE(list, nullptr) << Chain(err);
  EXPECT_FALSE(err) << Chain(err);
  EXPECT_STREQ(list->name, "True Colour");
  // Units may be a bare word, as here, or a quoted string, as in the Infrared mapping; mapping
  // names have the same freedom.
  EXPECT_STREQ(list->units, "micrometers");
  EXPECT_EQ((std::vector<double>{list->redValue, list->redWidth, list->greenValue, list->greenWidth, list->blueValue,
                                 list->blueWidth}),
            (std::vector<double>{0.65, 0.05, 0.55, 0.05, 0.45, 0.05}));
  ASSERT_NE(list->next, nullptr);
  EXPECT_STREQ(list->next->name, "Infrared");
  EXPECT_EQ(list->next->next, nullptr);

  // A copy into an existing mapping replaces its strings and clears its links.
  Esen_WaveLengthMapping *copy = esen_WaveLengthMappingCopy(list, nullptr, &err);
  ASSERT_NE(copy, nullptr) << Chain(err);
  // With a destination given, the copy is made in place and that same pointer is returned, so no
  // second mapping has to be freed.
  EXPECT_EQ(esen_WaveLengthMappingCopy(list->next, copy, &err), copy);
  EXPECT_STREQ(copy->name, "Infrared");
  // Compares the pointers, not the text: the copy must own its string, as copy and list are freed
  // separately below.
  EXPECT_NE(copy->name, list->next->name);
  EXPECT_DOUBLE_EQ(copy->redValue, 1.6);
  EXPECT_EQ(copy->next, nullptr);
  EXPECT_EQ(copy->previous, nullptr);
  esen_WaveLengthMappingFree(&copy);
  EXPECT_EQ(copy, nullptr);
  esen_WaveLengthMappingListFree(&list);
  EXPECT_EQ(list, nullptr);
  esen_WaveLengthMappingListFree(nullptr);
  esen_WaveLengthMappingFree(nullptr);

  // The default file on the search list; an empty input holds no mapping.
  Write(ESEN_MAPPINGS_FILE, kMappings);
  // With neither text nor file name, the parser falls back to ESEN_MAPPINGS_FILE, which it finds
  // through the folder on the search list.
  list = esen_WaveLengthMappingsFileParse(nullptr, nullptr, &err);
  ASSERT_NE(list, nullptr) << Chain(err);
  EXPECT_STREQ(list->next->name, "Infrared");
  esen_WaveLengthMappingListFree(&list);
  EXPECT_EQ(esen_WaveLengthMappingsFileParse("", nullptr, &err), nullptr);
  EXPECT_FALSE(err) << Chain(err);
}

TEST_F(WaveLengthTest, MalformedMappingsAreRefused) {
  // The grammar is stricter than that of sensor files: value 1 is refused here for want of a
  // decimal point, while a sensor band may say value 550. The order is fixed too, with value
  // before width and the colours before the units.
  for (const char *text : {
           "m { red { value 1; width 0.1; } units um; }",           // an integer number
           "m { red { width 0.1; value 0.5; } units um; }",         // width before value
           "m { red { value 0.5; width 0.1; } }",                   // no units
           "m { units um; red { value 0.5; width 0.1; } }",         // units before the colours
           "m { red { value 0.5; width 0.1; } units um; } n {",     // cut short
       }) {
    SCOPED_TRACE(text);
    ErrorSlot err;
    EXPECT_EQ(esen_WaveLengthMappingsFileParse(text, nullptr, &err), nullptr);
    // This is the outer report, which is the same for bad text and for a file that cannot be
    // found.
    EXPECT_TRUE(Reported(err, "esen_WaveLengthMappingsFileParse", 2, "Error returned from elex_Parse")) << Chain(err);
  }
  ErrorSlot err;
  EXPECT_EQ(esen_WaveLengthMappingsFileParse(nullptr, "nowhere.dat", &err), nullptr);
  EXPECT_TRUE(Reported(err, "esen_WaveLengthMappingsFileParse", 2, "Error returned from elex_Parse")) << Chain(err);
}

TEST_F(WaveLengthTest, AnExhaustedHeapIsReportedAndLeavesNothing) {
  Esen_WaveLengthMapping *list = nullptr, *copy = nullptr;
  SweepAllocationFailures([&](Eerr_ErrorReport **e) { return (list = esen_WaveLengthMappingsFileParse(kMappings, nullptr, e)); },
                          [&] { esen_WaveLengthMappingListFree(&list); });
  // Parsed outside the sweep, so that the failures strike the allocations of the copy alone.
  Esen_WaveLengthMapping *source = esen_WaveLengthMappingsFileParse(kMappings, nullptr, nullptr);
  SweepAllocationFailures([&](Eerr_ErrorReport **e) { return (copy = esen_WaveLengthMappingCopy(source, nullptr, e)); },
                          [&] { esen_WaveLengthMappingFree(&copy); });
  esen_WaveLengthMappingListFree(&source);
}

TEST_F(WaveLengthTest, LayerNamesGiveTheFirstLayerHoldingEachColour) {
  const std::string image = Image("four.img", {"Layer_1", "Red edge", "Green", "Blue"});
  ErrorSlot err;
  // A layer matches when its name contains the colour, so Red edge serves as red. Layer_1 contains
  // none of the three, which is why the result starts at 1.
  EXPECT_EQ(Rgb(image, ESEN_SENSOR_UNKNOWN, ESEN_CHOICE_LAYER_NAMES, err), (V{1, 2, 3}));
  EXPECT_FALSE(err) << Chain(err);
  int32_t defaultIndex = -1;
  // Layer Names is offered first, and is the default, when all three colours are found. The image
  // below lacks blue, so its list starts with Desktop RGB and index 0 means that one.
  EXPECT_EQ(Choices(image, ESEN_SENSOR_UNKNOWN, defaultIndex),
            (S{"Layer Names", "Desktop RGB", "Desktop BGR", "Preference", "Custom"}));
  EXPECT_EQ(defaultIndex, 0);

  const std::string noBlue = Image("noblue.img", {"Layer_1", "Red", "Green", "Layer_4"});
  // One missing colour voids the whole choice: red and green exist here, yet all three outputs are
  // -1. The lower-case spelling shows that choices are matched without regard to case.
  EXPECT_EQ(Rgb(noBlue, ESEN_SENSOR_UNKNOWN, "layer names", err), (V{-1, -1, -1}));
  EXPECT_TRUE(Reported(err, "esen_SensorWaveLengthMappingAsRGB", 351, "Unable to get bands for RGB.")) << Chain(err);
  // An ASSERT, because the next check follows err->next to the cause beneath the outer report.
  ASSERT_TRUE(err);
  EXPECT_TRUE(Reported(err->next, "LayerNamesToRGB", ESEN_CODE_NO_RGB_LAYER_NAMES, "Unable to find band names for RGB."))
      << Chain(err);
  EXPECT_EQ(Choices(noBlue, ESEN_SENSOR_UNKNOWN, defaultIndex), (S{"Desktop RGB", "Desktop BGR", "Preference", "Custom"}));
  EXPECT_EQ(defaultIndex, 0);
}

std::optional<int32_t> mssRed; // the preference of the red band of four-band images, when set

// Answers 1 to each preference asked for, except the red band of four-band images while mssRed is
// set. It is installed as a plain function pointer and cannot capture anything, so the value is
// handed over in a global.
void PreferenceGet(int32_t *, Epmg_Preference **record, Eerr_ErrorReport **) {
  (*record)->valueType = EPMG_TYPE_NUMBER;
  (*record)->value.number = mssRed && std::string((*record)->name) == "mss_default_red_band" ? *mssRed : 1;
}

TEST_F(WaveLengthTest, FixedOrdersAndPreferences) {
  const std::string four = Image("four.img", {"a", "b", "c", "d"}), two = Image("two.img", {"a", "b"});
  struct Case {
    const std::string &image;
    const char *sensor, *choice;
    V bands;
  } cases[] = {
      {four, ESEN_SENSOR_UNKNOWN, "Preference", {0, 0, 0}},       {two, ESEN_SENSOR_UNKNOWN, "preference", {0, 0, 0}},
      {four, ESEN_SENSOR_UNKNOWN, "Desktop RGB", {0, 1, 2}},      {four, ESEN_SENSOR_UNKNOWN, "DESKTOP BGR", {2, 1, 0}},
      {four, ESEN_SENSOR_UNKNOWN, "Custom", {-1, -1, -1}},        {four, ESEN_SENSOR_UNKNOWN, "Natural", {-1, -1, -1}},
      {four, nullptr, "Natural", {-1, -1, -1}},
  };
  // Custom and names that nothing defines also give -1, but without a report when no sensor is
  // known. Preference gives 0, 0, 0 as long as no getter is installed.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.choice);
    ErrorSlot err;
    EXPECT_EQ(Rgb(c.image, c.sensor, c.choice, err), c.bands);
    EXPECT_FALSE(err) << Chain(err);
  }
  // The getter stays installed beyond this test unless taken out again. The checks up to its
  // removal are EXPECTs, so a failing one does not skip that step.
  epmg_PreferenceImplementationMethodsSet(EPMG_METHOD_GET, &PreferenceGet, 0, nullptr);
  mssRed = 4;
  ErrorSlot err;
  // Preferences count bands from 1: the 4 for red becomes layer 3, and the 1 given for green and
  // blue becomes layer 0.
  EXPECT_EQ(Rgb(four, ESEN_SENSOR_UNKNOWN, "Preference", err), (V{3, 0, 0}));
  // A preferred band the image does not have (bands count from 1) is refused.
  for (const int32_t band : {5, 0, -2}) {
    SCOPED_TRACE(band);
    mssRed = band;
    EXPECT_EQ(Rgb(four, ESEN_SENSOR_UNKNOWN, "Preference", err), (V{-1, -1, -1}));
    EXPECT_TRUE(Reported(err, "esen_SensorWaveLengthMappingAsRGB", 287,
                         ("Band " + std::to_string(band) + " for red is not among the 4 layers of " + four).c_str()))
        << Chain(err);
  }
  epmg_PreferenceImplementationMethodsSet(EPMG_METHOD_GET, nullptr, 0, nullptr);
  mssRed.reset();

  int32_t defaultIndex = -1;
  // Two layers are too few for either desktop order, so both drop out of the list.
  EXPECT_EQ(Choices(two, "custom", defaultIndex), (S{"Preference", "Custom"}));
  EXPECT_EQ(defaultIndex, 0);
  EXPECT_EQ(Rgb(Path("missing.img"), ESEN_SENSOR_UNKNOWN, "Preference", err), (V{-1, -1, -1}));
  EXPECT_TRUE(Reported(err, "esen_SensorWaveLengthMappingAsRGB", 285)) << Chain(err);
}

TEST_F(WaveLengthTest, SensorCombinationsAndMappingsMatchedAcrossUnits) {
  Write("scanner3.saf", kThreeBandSensor);
  // Has four bands, so the query for a three-layer image must leave it out.
  Write("scanner4.saf", "Scanner4 { sensorname \"Scanner Four\"; bandcount 4; band 4 { value 800.0; } }");
  Write(ESEN_MAPPINGS_FILE, kMappings);
  const std::string three = Image("three.img", {"a", "b", "c"});

  Estr_StringList *sensors = nullptr;
  int32_t index = -1;
  ErrorSlot err;
  esen_SensorImageQuery(three.c_str(), &sensors, &index, &err);
  EXPECT_FALSE(err) << Chain(err);
  EXPECT_EQ(TakeStrings(sensors), (S{"Scanner Three", "Custom"}));
  EXPECT_EQ(index, 0);

  int32_t defaultIndex = -1;
  // The sensor's combinations come first, then the mappings its bands can serve, then the general
  // choices. Infrared is missing because its red window, 1.55 to 1.65 micrometres, is 1550 to 1650
  // nanometres, far above the top band, which ends at 700.
  EXPECT_EQ(Choices(three, "Scanner Three", defaultIndex),
            (S{"Natural", "Reversed", "True Colour", "Desktop RGB", "Desktop BGR", "Preference", "Custom"}));
  EXPECT_EQ(Choices(three, "No Such Sensor", defaultIndex), (S{"Desktop RGB", "Desktop BGR", "Preference", "Custom"}));

  EXPECT_EQ(Rgb(three, "Scanner Three", "Natural", err), (V{2, 1, 0}));
  // The same layers as Natural, this time found by wavelength. Red at 0.65 micrometres with width
  // 0.05 covers 625 to 675 nanometres and meets band 3, 600 to 700, hence layer 2.
  EXPECT_EQ(Rgb(three, "Scanner Three", "True Colour", err), (V{2, 1, 0}));
  EXPECT_FALSE(err) << Chain(err);
  // An unknown sensor is no error, in contrast to a known sensor asked for an unknown mapping, as
  // with Sepia below.
  EXPECT_EQ(Rgb(three, "No Such Sensor", "True Colour", err), (V{-1, -1, -1}));
  EXPECT_FALSE(err) << Chain(err);

  // The two failures have separate codes: 412 for a mapping that exists but meets no band, 407 for
  // a mapping that is not found.
  EXPECT_EQ(Rgb(three, "Scanner Three", "Infrared", err), (V{-1, -1, -1}));
  EXPECT_TRUE(Reported(err, "esen_SensorWaveLengthMappingAsRGB", 412, "Unable to map wave lengths to RGB.")) << Chain(err);
  EXPECT_TRUE(Reported(err->next, "SensorWaveLengthMappingToRGB", ESEN_CODE_WAVELENGTHS_TO_RGB)) << Chain(err);
  EXPECT_EQ(Rgb(three, "Scanner Three", "Sepia", err), (V{-1, -1, -1}));
  EXPECT_TRUE(Reported(err, "esen_SensorWaveLengthMappingAsRGB", 407, "Unable to get wave length mapping Sepia")) << Chain(err);
  EXPECT_TRUE(Reported(err->next, "WaveLengthMappingGet", ESEN_CODE_MAPPING_NOT_FOUND, "Wave length mapping Sepia not found."))
      << Chain(err);

  // A sensor file that does not parse stops the lookups naming it.
  Write("broken.saf", "Broken {");
  esen_SensorImageQuery(three.c_str(), &sensors, &index, &err);
  EXPECT_TRUE(Reported(err, "esen_SensorImageQuery", 116, "Unable to get attibutes for sensor broken.")) << Chain(err);
  EXPECT_EQ(TakeStrings(sensors), (S{}));
  // The broken file fails even a request for Scanner Three, whose own file is intact.
  EXPECT_EQ(Rgb(three, "Scanner Three", "Natural", err), (V{-1, -1, -1}));
  EXPECT_TRUE(Reported(err, "esen_SensorWaveLengthMappingAsRGB", 377)) << Chain(err);
}

// A five-band sensor asked about a three-layer image: the bands of a combination or of a mapping
// that the image lacks are refused with a report, those it has given.
TEST_F(WaveLengthTest, BandsTheImageLacksAreRefused) {
  Write("scanner5.saf", "Scanner5 { sensorname \"Scanner Five\"; bandunits \"nanometers\"; bandcount 5;"
                        " band 1 { value 450; width 60; } band 2 { value 550; width 80; } band 3 { value 650; width 100; }"
                        " band 4 { value 850; width 100; } band 5 { value 1600; width 100; }"
                        " bandcombocount 2; \"Natural\" { 3, 2, 1 } \"Far\" { 5, 2, 1 } }");
  Write(ESEN_MAPPINGS_FILE, kMappings);
  const std::string three = Image("three.img", {"a", "b", "c"}), five = Image("five.img", {"a", "b", "c", "d", "e"});
  const struct {
    const char *choice;
    // Layers count from 0, so Far, written { 5, 2, 1 }, gives 4, 1, 0 on five layers. Infrared has
    // its windows at 1600, 850 and 650 nanometres, which are bands 5, 4 and 3.
    V onFive, onThree;
    const char *refusal; // on the three-layer image, before " is not among the 3 layers of ..."
  } cases[] = {{"Natural", {2, 1, 0}, {2, 1, 0}, nullptr},
               {"Far", {4, 1, 0}, {-1, -1, -1}, "Band 5 for red"},
               {"True Colour", {2, 1, 0}, {2, 1, 0}, nullptr},
               {"Infrared", {4, 3, 2}, {-1, -1, -1}, "Band 5 for red"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.choice);
    ErrorSlot err;
    EXPECT_EQ(Rgb(five, "Scanner Five", c.choice, err), c.onFive);
    EXPECT_FALSE(err) << Chain(err);
    EXPECT_EQ(Rgb(three, "Scanner Five", c.choice, err), c.onThree);
    if (!c.refusal) {
      EXPECT_FALSE(err) << Chain(err);
      continue;
    }
    // The report counts bands from 1, as the sensor file does. Infrared also lacks band 4 for
    // green on this image, but red is the one named.
    const std::string message = std::string(c.refusal) + " is not among the 3 layers of " + three;
    EXPECT_TRUE(Reported(err, "esen_SensorWaveLengthMappingAsRGB", 416, message.c_str())) << Chain(err);
  }
  ErrorSlot err;
  // Without an image there is no layer count to check the bands against, and this has a code of
  // its own, 414 rather than 416.
  EXPECT_EQ(Rgb(Path("missing.img"), "Scanner Five", "Natural", err), (V{-1, -1, -1}));
  EXPECT_TRUE(Reported(err, "esen_SensorWaveLengthMappingAsRGB", 414)) << Chain(err);
}

TEST_F(WaveLengthTest, QueriesReportAnExhaustedHeapAndLeaveNothing) {
  Write("scanner3.saf", kThreeBandSensor);
  Write(ESEN_MAPPINGS_FILE, kMappings);
  const std::string three = Image("three.img", {"Red", "Green", "Blue"});
  int32_t defaultIndex = -1;
  // Eight is Layer Names, two combinations, True Colour and the four general choices. Filling the
  // cache here keeps the reading of the mappings file out of the sweeps.
  ASSERT_EQ(Choices(three, "Scanner Three", defaultIndex).size(), 8u); // the mappings are cached from here on
  SweepAllocationFailures([&](Eerr_ErrorReport **e) {
    Estr_StringList *choices = nullptr;
    esen_SensorWaveLengthMappingQuery(three.c_str(), "Scanner Three", &choices, &defaultIndex, e);
    estr_StringListDelete(choices, nullptr); // what was built stays with the caller on failure too
    // The query returns nothing itself, so an empty error slot is what counts as success.
    return *e == nullptr;
  });
  SweepAllocationFailures([&](Eerr_ErrorReport **e) {
    int32_t r = -1, g = -1, b = -1;
    esen_SensorWaveLengthMappingAsRGB(three.c_str(), "Scanner Three", "True Colour", &r, &g, &b, e);
    // The layer is tested as well, so an attempt that reports no error but leaves red unset does
    // not count as a success.
    return *e == nullptr && r == 2;
  });
}

TEST_F(WaveLengthTest, AWindowMeetingTwoBandsTakesTheNearerCentreAndTiesTheLowerBand) {
  // Bands 450 to 550 and 550 to 650; the green and blue windows are fixed on them.
  Write("pair.saf", "Pair { sensorname \"Pair\"; bandunits \"nanometers\"; bandcount 2;"
                    " band 1 { value 500; width 100; } band 2 { value 600; width 100; } }");
  const std::string image = Image("pair.img", {"a", "b"});
  // The red window reaches 10 to either side of its centre. At 549 it meets both bands, 49 from
  // the first centre and 51 from the second, so band 1 wins; at 550 both are 50 away and the lower
  // band is taken; at 552 it is 52 against 48, so band 2. Windows at 700 and 420 lie outside 450
  // to 650.
  const struct {
    double redCentre;
    int32_t red;
  } cases[] = {{549.0, 0}, {550.0, 0}, {552.0, 1}, {700.0, 1}, {420.0, 0}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.redCentre);
    // std::to_string writes a double with six decimals, as in 549.000000, which gives the decimal
    // point that the mappings grammar asks for.
    Write(ESEN_MAPPINGS_FILE, "m { red { value " + std::to_string(c.redCentre) +
                                  "; width 20.0; } green { value 600.0; width 1.0; } blue { value 500.0; width 1.0; }"
                                  " units nanometers; }");
    // Each round rewrites the file, but the mapping cached in the round before would still be used
    // without this.
    taviron::esen::ForgetCachedMappings();
    ErrorSlot err;
    // When red meets no band the whole mapping fails, so the red entry in the rows for 700 and 420
    // is not looked at.
    const V expected = c.redCentre == 700.0 || c.redCentre == 420.0 ? V{-1, -1, -1} : V{c.red, 1, 0};
    EXPECT_EQ(Rgb(image, "Pair", "m", err), expected) << Chain(err);
  }
}

// Bands and windows in hertz lie 1e13 and more apart: the windows still take the bands they meet,
// the nearer centre winning, and the mapping is offered among the sensor's choices.
TEST_F(WaveLengthTest, WindowsMeetBandsOfLargeNumbers) {
  Write("optical.saf", "Optical { sensorname \"Optical\"; bandunits \"hertz\"; bandcount 4;"
                       " band 1 { value 6.7e14; width 6.0e13; } band 2 { value 5.45e14; width 6.0e13; }"
                       " band 3 { value 4.6e14; width 6.0e13; } band 4 { value 4.1e14; width 6.0e13; } }");
  Write(ESEN_MAPPINGS_FILE, "Visible { red { value 4.5e14; width 4.0e13; } green { value 5.5e14; width 4.0e13; }"
                            " blue { value 6.6e14; width 4.0e13; } units hertz; }");
  const std::string image = Image("optical.img", {"a", "b", "c", "d"});
  ErrorSlot err;
  // Red meets bands 3 (1e13 from its centre) and 4 (4e13): band 3 is nearer.
  EXPECT_EQ(Rgb(image, "Optical", "Visible", err), (V{2, 1, 0})) << Chain(err);
  // Green covers 5.3e14 to 5.7e14 and meets band 2 alone; blue covers 6.4e14 to 6.8e14 and meets
  // band 1 alone.
  EXPECT_FALSE(err) << Chain(err);
  int32_t defaultIndex = -1;
  const S choices = Choices(image, "Optical", defaultIndex);
  EXPECT_NE(std::find(choices.begin(), choices.end(), "Visible"), choices.end());
}

TEST_F(WaveLengthTest, ABrokenMappingsFileIsPrintedAndReadAgainOnTheNextUse) {
  Write("scanner3.saf", kThreeBandSensor);
  const std::string three = Image("three.img", {"a", "b", "c"});
  Write(ESEN_MAPPINGS_FILE, "m { red");
  int32_t defaultIndex = -1;
  {
    CapturedOutput out;
    // The broken file costs just the mappings: the other choices are still offered, and the query
    // returns no error, as Choices checks. The trouble shows only in the printed output.
    EXPECT_EQ(Choices(three, "Scanner Three", defaultIndex),
              (S{"Natural", "Reversed", "Desktop RGB", "Desktop BGR", "Preference", "Custom"}));
    EXPECT_NE((out.Out() + out.Err()).find("Unable to parse wave length mappings file."), std::string::npos);
  }
  Write(ESEN_MAPPINGS_FILE, kMappings);
  // A failed read is not cached, so the corrected file is picked up without forgetting anything
  // first.
  EXPECT_EQ(Choices(three, "Scanner Three", defaultIndex),
            (S{"Natural", "Reversed", "True Colour", "Desktop RGB", "Desktop BGR", "Preference", "Custom"}));
  Write(ESEN_MAPPINGS_FILE, ""); // read once: the cache stays
  EXPECT_EQ(Choices(three, "Scanner Three", defaultIndex)[2], "True Colour");
}

TEST_F(WaveLengthTest, RGBAsMappingIsCustom) {
  ErrorSlot err;
  // The name returned is Custom, not one made from the bands 1, 2, 3, and the caller has to free
  // it with emsc_HeapFree.
  char *name = esen_SensorRGBAsWaveLengthMapping(nullptr, nullptr, 1, 2, 3, nullptr, &err);
  EXPECT_STREQ(name, "Custom");
  emsc_HeapFree(name);
}

} // namespace
