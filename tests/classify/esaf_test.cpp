/*
 * Checks the sensor file reader by writing small descriptions into a temporary folder, parsing
 * them, and comparing the fields or the error report with what the text should give. The fixture
 * makes that folder the whole search list, so lookups by name see just the files a test writes; a
 * ScopedEnv inside a test replaces the list for a while. A parsed sensor is held by a Sensor,
 * whose deleter calls the library's own free function. Parsing reports into an ErrorSlot, whereas
 * the lookups by name take none and show failure by a null result.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "esaf.h"
#include "ecls_testing.h"
#include "esaf_testing.h"
#include "estr.h"

using namespace taviron::testing;

namespace {

using Sensor = std::unique_ptr<Esaf_SensorAttributes, decltype([](Esaf_SensorAttributes *s) { esaf_SensorAttributesFree(&s); })>;

class SensorFileTest : public SensorFolderTest {};

TEST_F(SensorFileTest, ParsesEveryEntryWithBandsAndCombinationsZeroBased) {
  ErrorSlot err;
  Sensor sensor(esaf_SAFParse(Write("scanner3.saf", kThreeBandSensor).c_str(), &err));
  ASSERT_TRUE(sensor) << Chain(err);
  EXPECT_FALSE(err) << Chain(err);
  EXPECT_STREQ(sensor->name, "Scanner3");
  EXPECT_STREQ(sensor->sensorName, "Scanner Three");
  EXPECT_STREQ(sensor->sensorMeasurement, "Radiance");
  EXPECT_STREQ(sensor->sensorUnits, "W");
  EXPECT_STREQ(sensor->bandMeasurement, "Wavelength");
  EXPECT_STREQ(sensor->bandUnits, "nanometers");
  ASSERT_EQ(sensor->bandCount, 3);
  // The text writes some of these numbers as integers and some with a decimal point, as in value
  // 450.0 with width 60, so both spellings have to be accepted.
  const double values[] = {450, 550, 650}, widths[] = {60, 80, 100};
  for (int32_t b = 0; b < 3; ++b) {
    EXPECT_DOUBLE_EQ(sensor->bands[b].value, values[b]);
    EXPECT_DOUBLE_EQ(sensor->bands[b].width, widths[b]);
  }
  ASSERT_EQ(sensor->bandComboCount, 2);
  EXPECT_STREQ(sensor->bandCombos[0].name, "Natural");
  // The file says { 3, 2, 1 }, counted from 1; less one each that is 2, 1, 0, which can index the
  // bands array directly.
  EXPECT_EQ((std::vector<int32_t>{sensor->bandCombos[0].red, sensor->bandCombos[0].green, sensor->bandCombos[0].blue}),
            (std::vector<int32_t>{2, 1, 0}));
  EXPECT_EQ((std::vector<int32_t>{sensor->bandCombos[1].red, sensor->bandCombos[1].green, sensor->bandCombos[1].blue}),
            (std::vector<int32_t>{0, 1, 2}));
}

TEST_F(SensorFileTest, NegativeNumbersRepeatsAndAMissingBandCount) {
  ErrorSlot err;
  Sensor negative(esaf_SAFParse(
      Write("n.saf", "N { bandunits \"a\"; bandunits \"b\"; bandcount 1; band 1 { value -2; width -0.5; } }").c_str(),
      &err));
  ASSERT_TRUE(negative) << Chain(err);
  EXPECT_STREQ(negative->bandUnits, "b"); // the later entry replaces the earlier
  EXPECT_DOUBLE_EQ(negative->bands[0].value, -2);
  EXPECT_DOUBLE_EQ(negative->bands[0].width, -0.5);
  EXPECT_EQ(negative->sensorName, nullptr);

  Sensor bare(esaf_SAFParse(Write("b.saf", "B { sensorname \"x\"; }").c_str(), &err));
  ASSERT_TRUE(bare) << Chain(err);
  // Without the counts there are no arrays either: a count of 0 goes with a null pointer, so a
  // loop bounded by the count never touches it.
  EXPECT_EQ(bare->bandCount, 0);
  EXPECT_EQ(bare->bands, nullptr);
  EXPECT_EQ(bare->bandComboCount, 0);
  EXPECT_EQ(bare->bandCombos, nullptr);
}

TEST_F(SensorFileTest, BadNumbersAndCountsAreRefusedNamingTheLine) {
  struct Case {
    const char *text;
    const char *reporter;
    int32_t code;
    // Counts are printed as the number read, before any rounding: -0.5 cut to an integer would be
    // 0 and pass the range 0 to 65536.
    const char *message; // followed by " at line L of <file>"
    int line;
  } cases[] = {
      {"S {\n bandcount 4;\n band 0 { value 1.0; }\n}", "SAFParseAction", 4, "Band number 0 outside 1 to 4", 3},
      {"S {\n bandcount 4;\n band 9 { value 1.0; }\n}", "SAFParseAction", 4, "Band number 9 outside 1 to 4", 3},
      {"S {\n bandcombocount 1;\n \"a\" { 1, 2, 3 }\n \"b\" { 1, 2, 3 }\n}", "SAFParseAction", 5,
       "More band combinations than the 1 announced", 4},
      {"S {\n bandcombocount 1;\n \"a\" { 0, 2, 3 }\n}", "SAFParseAction", 6,
       "Band numbers 0, 2, 3 of a combination out of range", 3},
      {"S {\n bandcount -2;\n}", "SAFParseAction", 2, "Band count -2 out of range 0 to 65536", 2},
      {"S {\n bandcount -0.5;\n}", "SAFParseAction", 2, "Band count -0.5 out of range 0 to 65536", 2},
      {"S {\n bandcombocount -0.25;\n}", "SAFParseAction", 2, "Band combination count -0.25 out of range 0 to 65536", 2},
      {"S {\n bandcombocount 1e9;\n}", "SAFParseAction", 2, "Band combination count 1000000000 out of range 0 to 65536", 2},
      // A combination names bands of the sensor, wherever the band count stands in the file.
      {"S {\n bandcount 3;\n band 1 { value 1.0; }\n bandcombocount 1;\n \"a\" { 6, 2, 1 }\n}", "SAFParseAction", 7,
       "Band combination a { 6, 2, 1 } names a band beyond the 3 of the sensor", 6},
      {"S {\n bandcombocount 1;\n \"b\" { 1, 2, 4 }\n bandcount 3;\n band 1 { value 1.0; }\n}", "SAFParseAction", 7,
       "Band combination b { 1, 2, 4 } names a band beyond the 3 of the sensor", 6},
      {"S {\n bandcombocount 1;\n \"c\" { 1, 1, 1 }\n}", "SAFParseAction", 7,
       "Band combination c { 1, 1, 1 } names a band beyond the 0 of the sensor", 4},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    const std::string path = Write("bad.saf", c.text);
    ErrorSlot err;
    EXPECT_EQ(esaf_SAFParse(path.c_str(), &err), nullptr);
    const std::string message = std::string(c.message) + " at line " + std::to_string(c.line) + " of " + path;
    EXPECT_TRUE(Reported(err, c.reporter, c.code, message.c_str())) << Chain(err);
  }
  // Combinations before the band count that it covers are the sensor's.
  {
    ErrorSlot err;
    Sensor late(esaf_SAFParse(Write("late.saf", "S {\n bandcombocount 1;\n \"a\" { 3, 2, 1 }\n bandcount 3;\n band 1 { value 1.0; }\n}").c_str(),
                              &err));
    ASSERT_TRUE(late) << Chain(err);
    EXPECT_EQ(late->bandCombos[0].red, 2);
  }
  // The rules allow band blocks only after the band count: one before it is a syntax error.
  const std::string path = Write("early.saf", "S {\n band 1 { value 1.0; }\n bandcount 1;\n}");
  ErrorSlot err;
  EXPECT_EQ(esaf_SAFParse(path.c_str(), &err), nullptr);
  const std::string message = "Syntax error at line 2 of \"" + path + "\": unexpected keyword band";
  EXPECT_TRUE(Reported(err, "elex_Parse", 5, message.c_str())) << Chain(err);
}

TEST_F(SensorFileTest, SyntaxErrorsAndMissingFilesGiveTheParsersReport) {
  for (const char *text : {"S { bandcombocount 1; \"a\" { -1, 2, 3 } }", "S { sensorname x; }", "S {", ""}) {
    SCOPED_TRACE(text);
    ErrorSlot err;
    EXPECT_EQ(esaf_SAFParse(Write("bad.saf", text).c_str(), &err), nullptr);
    EXPECT_TRUE(err);
  }
  ErrorSlot err;
  EXPECT_EQ(esaf_SAFParse(Path("missing.saf").c_str(), &err), nullptr);
  EXPECT_TRUE(err);
  Esaf_SensorAttributes *none = nullptr;
  esaf_SensorAttributesFree(&none);
  esaf_SensorAttributesFree(nullptr);
}

TEST_F(SensorFileTest, AnExhaustedHeapIsReportedAndLeavesNothing) {
  const std::string path = Write("scanner3.saf", kThreeBandSensor);
  // Declared outside the two callbacks because they share it: the first stores the result of an
  // attempt, the second releases it.
  Esaf_SensorAttributes *made = nullptr;
  SweepAllocationFailures([&](Eerr_ErrorReport **e) { return (made = esaf_SAFParse(path.c_str(), e)) != nullptr; },
                          [&] { esaf_SensorAttributesFree(&made); });
}

TEST_F(SensorFileTest, TheFirstDirectoryHoldingAFileNameWins) {
  std::filesystem::create_directory(Path("second"));
  Write("scanner3.saf", kThreeBandSensor);
  Write("second/scanner3.saf", "Other { sensorname \"Second\"; }");
  Write("second/other.sensor.saf", "Other { sensorname \"Other\"; }");
  Write("notasensor.txt", "");
  // Colons separate the directories, and their order decides: scanner3 stands in both folders, is
  // listed once, and is read from the first, as the name Scanner Three rather than Second proves.
  const std::string path = dir_.str() + ":" + Path("second");
  ScopedEnv both(ESAF_PATH_VARIABLE, path.c_str());
  // Just the last suffix is cut off, so other.sensor.saf is listed as other.sensor, the name the
  // lookup below takes. The text file is passed over.
  EXPECT_EQ(TakeStrings(esaf_GetSensorList()), (std::vector<std::string>{"scanner3", "other.sensor"}));
  Sensor first(esaf_GetSensorAttributes("scanner3"));
  ASSERT_TRUE(first);
  EXPECT_STREQ(first->sensorName, "Scanner Three");
  Sensor other(esaf_GetSensorAttributes("other.sensor"));
  ASSERT_TRUE(other);
  EXPECT_STREQ(other->sensorName, "Other");
  EXPECT_EQ(esaf_GetSensorAttributes("nothing"), nullptr);
  EXPECT_EQ(esaf_GetSensorAttributes(nullptr), nullptr);
  Write("broken.saf", "Broken {");
  // A file that is found but does not parse gives null, just like a name that no folder holds.
  EXPECT_EQ(esaf_GetSensorAttributes("broken"), nullptr);
}

TEST_F(SensorFileTest, NoSearchListOrNoFilesGiveNoList) {
  {
    // The braces end this override before the last check, so that an absent search list and a
    // folder without sensor files are tested apart.
    ScopedEnv unset(ESAF_PATH_VARIABLE, nullptr);
    EXPECT_EQ(esaf_GetSensorList(), nullptr);
    EXPECT_EQ(esaf_GetSensorAttributes("scanner3"), nullptr);
  }
  EXPECT_EQ(esaf_GetSensorList(), nullptr); // the folder holds no sensor file
}

TEST_F(SensorFileTest, PathsReachingTheLimitAreRefusedWithAReport) {
  // A directory whose pattern reaches the limit, and a file whose path does.
  const std::string deep = Path(std::string(ESAF_MAX_PATH - dir_.str().size(), 'd'));
  std::filesystem::create_directory(deep);
  WriteText(deep + "/deep.saf", kThreeBandSensor);
  // The folder, a slash, the n's and the four characters of .saf add up to exactly ESAF_MAX_PATH:
  // with a folder of 20 characters, 20 + 1 + (limit - 25) + 4. Reaching the limit is thus already
  // too long.
  const std::string longName = std::string(ESAF_MAX_PATH - dir_.str().size() - 5, 'n') + ".saf";
  Write(longName, kThreeBandSensor);
  Write("short.saf", kThreeBandSensor);
  const std::string path = dir_.str() + ":" + deep;
  ScopedEnv both(ESAF_PATH_VARIABLE, path.c_str());
  // The listing takes no error slot, so its complaints have to be looked for in what it prints.
  CapturedOutput out;
  // Entries over the limit are skipped rather than ending the listing: the short name in the same
  // folder is still found.
  EXPECT_EQ(TakeStrings(esaf_GetSensorList()), (std::vector<std::string>{"short"}));
  const std::string printed = out.Out() + out.Err();
  EXPECT_NE(printed.find("has too long a path"), std::string::npos) << printed;
  EXPECT_NE(printed.find("is too long"), std::string::npos) << printed;
}

} // namespace
