// MTF-compensation kernels: key matching against the look-up table, the kernel file's blocks,
// and the reports of missing preferences, missing files and malformed lines.
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "crash_testing.h"

#include "eklb.h"
#include "emsc.h"
#include "epmg.h"
#include "estr.h"
#include "taviron_testing.h"

namespace {

using taviron::testing::Chain;
using taviron::testing::ErrorSlot;
using taviron::testing::Reported;
using taviron::testing::TempDir;
using taviron::testing::WriteText;

std::map<std::string, std::string> preferences; // "nitf" preferences while a test runs

void PreferenceGet(int32_t *, Epmg_Preference **record, Eerr_ErrorReport **) {
  const auto found = preferences.find((*record)->name);
  (*record)->valueType = EPMG_TYPE_STRING;
  (*record)->value.string = estr_Duplicate(found != preferences.end() && std::string((*record)->category) == "nitf"
                                               ? found->second.c_str()
                                               : "");
}

// A kernel block: its header and five rows of five values from first on.
std::string Block(const std::string &header, int first) {
  std::string text = header + "\n";
  for (int r = 0; r < 5; ++r) {
    for (int c = 0; c < 5; ++c) text += std::to_string(first + 5 * r + c) + (c < 4 ? "," : "\n");
  }
  return text;
}

class MtfcLookup : public ::testing::Test {
protected:
  void SetUp() override {
    preferences = {{"mtfc_lut", lut_}, {"mtfc_kernels", kernels_}};
    epmg_PreferenceImplementationMethodsSet(EPMG_METHOD_GET, &PreferenceGet, 0, nullptr);
    WriteText(kernels_, Block("7,8,ignored", 100) + "\r\n  \t\n" + Block("1, 2", 0) + Block("3,4", 50));
  }
  void TearDown() override {
    epmg_PreferenceImplementationMethodsSet(EPMG_METHOD_GET, nullptr, 0, nullptr);
    preferences.clear();
  }

  // The first value of the kernel found (-1: none), with the slot's report.
  double Lookup(const char *key1, const char *key2, const char *key3, ErrorSlot &err) {
    int32_t rows = -1, columns = -1;
    double *values = nullptr;
    eklb_MTFCGetKernel(key1, key2, key3, &rows, &columns, &values, &err);
    if (!values) {
      EXPECT_EQ(rows, 0);
      EXPECT_EQ(columns, 0);
      return -1;
    }
    EXPECT_EQ(rows, 5);
    EXPECT_EQ(columns, 5);
    for (int k = 0; k < 25; ++k) EXPECT_EQ(values[k], values[0] + k);
    const double first = values[0];
    emsc_HeapFree(values);
    return first;
  }

  TempDir dir_{"eklb_mtfc"};
  std::string lut_ = dir_ / "lut.csv", kernels_ = dir_ / "kernels.csv";
};

TEST_F(MtfcLookup, KeysMatchTheTable) {
  const struct {
    const char *line, *key1, *key2, *key3;
    bool matches;
  } cases[] = {
      {"abc,,,1,2", "ABC", "", "", true},
      {"AB,,,1,2", "ABC", "", "", true},
      {"A*C,,,1,2", "abc", "", "", true},
      {"ABCD,,,1,2", "ABC", "", "", true},
      {"ABD,,,1,2", "ABC", "", "", false},
      {"*,,,1,2", "anything", "at", "all", true},
      {"x,PAN   ,,1,2", "x", "pan", "", true},
      {"x,PAN,,1,2", "x", "ms", "", false},
      {"x,MS,,1,2", "x", "", "", true},
      {"x,,Nadir ,1,2", "x", "", "NADIR", true},
      {"x,,Nadir,1,2", "x", "", "oblique", false},
  };
  for (const auto &c : cases) {
    WriteText(lut_, std::string(c.line) + "\n");
    ErrorSlot err;
    EXPECT_EQ(Lookup(c.key1, c.key2, c.key3, err), c.matches ? 0 : -1) << c.line << " / " << c.key1;
    EXPECT_FALSE(err) << Chain(err);
  }
}

TEST_F(MtfcLookup, TheFirstMatchingLineNamesTheKernel) {
  WriteText(lut_, "\n  \nother,,,1,2\r\nSAT*,PAN,,3,4\nSAT,,,1,2\n");
  ErrorSlot err;
  EXPECT_EQ(Lookup("sat1", "pan", "", err), 50);
  EXPECT_EQ(Lookup("sat1", "ms", "", err), 0);
  WriteText(lut_, "x,,,7,8\n");
  EXPECT_EQ(Lookup("x", "", "", err), 100);
  WriteText(lut_, "x,,,9,9\n"); // identifiers the kernel file lacks
  EXPECT_EQ(Lookup("x", "", "", err), -1);
  EXPECT_FALSE(err) << Chain(err);
}

// The kernel file is read with a decimal point whatever the process's numeric locale: fractions
// are not cut at the point where the locale has a decimal comma.
TEST_F(MtfcLookup, FractionsReadWholeUnderADecimalCommaLocale) {
  std::string block = "5,6\n";
  for (int r = 0; r < 5; ++r)
    for (int c = 0; c < 5; ++c) block += std::to_string(5 * r + c) + (c < 4 ? ".5, " : ".5\n");
  WriteText(kernels_, block);
  WriteText(lut_, "x,,,5,6\n");
  taviron::testing::DecimalCommaLocale comma;
  if (!comma.Set()) GTEST_SKIP() << "no locale with a decimal comma can be made here";
  ErrorSlot err;
  EXPECT_EQ(Lookup("x", "", "", err), 0.5);
  EXPECT_FALSE(err) << Chain(err);
}

TEST_F(MtfcLookup, MalformedLinesAreReported) {
  const std::string longField(EKLB_MTFC_FIELD_LENGTH, 'f');
  const struct {
    std::string lut, kernels;
    const char *reporter;
    int32_t code;
    const char *message;
  } cases[] = {
      {"x,,,1,2,3\n", "", "ReadNextMTFCKernel", 1, "too many fields"},
      {"x,,,1\n", "", "ReadNextField", 1, "field missing"},
      {longField + ",,,1,2\n", "", "ReadNextField", 1, "buffer too smal to hold field"},
      {std::string(EKLB_MTFC_LINE_LENGTH + 1, 'x') + "\n", "", "ReadLine", 2, "Line too long for buffer"},
      {"x,,,1,2\n", "1,2\n1,2,3,4,5\n1,2,3,4,5,6\n", "ReadNextMTFCKernel", 1, "too many fields"},
      {"x,,,1,2\n", "1,2\n1,2,3,4,5\n1,2,3,4\n", "ReadNextField", 1, "field missing"},
      {"x,,,1,2\n", "1\n", "ReadNextField", 1, "field missing"},
      {"x,,,1,2\n", "1,2\n1,2,3,4,5\n1,2,3,4,5\n", "ReadNextMTFCKernel", 2, "failure to read full matrix"},
  };
  for (const auto &c : cases) {
    WriteText(lut_, c.lut);
    if (!c.kernels.empty()) WriteText(kernels_, c.kernels);
    ErrorSlot err;
    EXPECT_EQ(Lookup("x", "", "", err), -1) << c.lut << c.kernels;
    EXPECT_TRUE(Reported(err, c.reporter, c.code, c.message)) << Chain(err);
  }
  // A kernel value that is not one finite number, in the kernel looked up or in a block before it,
  // is refused rather than read as what a prefix of it holds.
  for (const char *value : {"abc", "", " ", "1.5x", "nan", "inf", "-infinity", "1e999", "2 3"}) {
    const std::string bad = std::string("1,2\n1,2,3,4,5\n1,2,") + value + ",4,5\n1,2,3,4,5\n1,2,3,4,5\n1,2,3,4,5\n";
    for (const std::string &kernels : {bad, "9,9" + bad.substr(3) + Block("1,2", 0)}) {
      WriteText(lut_, "x,,,1,2\n");
      WriteText(kernels_, kernels);
      ErrorSlot err;
      EXPECT_EQ(Lookup("x", "", "", err), -1) << kernels;
      EXPECT_TRUE(Reported(err, "ReadNextMTFCKernel", 3)) << Chain(err);
    }
  }
  // Blanks around a number, signs and exponents are numbers.
  WriteText(lut_, "x,,,1,2\n");
  WriteText(kernels_, "1,2\n 0 ,\t1,+2,3e0,4.0 \n5,6,7,8,9\n10,11,12,13,14\n15,16,17,18,19\n20,21,22,23,24\n");
  {
    ErrorSlot err;
    EXPECT_EQ(Lookup("x", "", "", err), 0);
    EXPECT_FALSE(err) << Chain(err);
  }
  // A line of the longest length is read (a kernel header's fields after the second are not).
  WriteText(lut_, "x,,,1,2\n");
  WriteText(kernels_, Block("1,2," + std::string(EKLB_MTFC_LINE_LENGTH - 4, 'z'), 10));
  ErrorSlot err;
  EXPECT_EQ(Lookup("x", "", "", err), 10);
  EXPECT_FALSE(err) << Chain(err);
}

TEST_F(MtfcLookup, MissingPreferencesAndFiles) {
  WriteText(lut_, "x,,,1,2\n");
  ErrorSlot err;
  preferences["mtfc_lut"] = "";
  EXPECT_EQ(Lookup("x", "", "", err), -1);
  EXPECT_FALSE(err) << Chain(err);
  preferences["mtfc_lut"] = lut_;
  preferences["mtfc_kernels"] = "";
  EXPECT_EQ(Lookup("x", "", "", err), -1);
  EXPECT_FALSE(err) << Chain(err);
  preferences["mtfc_lut"] = dir_ / "missing.csv";
  EXPECT_EQ(Lookup("x", "", "", err), -1);
  EXPECT_TRUE(Reported(err, "GetIDByKeys", 1, "Could not open LUT file")) << Chain(err);
  preferences["mtfc_lut"] = lut_;
  preferences["mtfc_kernels"] = dir_ / "missing.csv";
  EXPECT_EQ(Lookup("x", "", "", err), -1);
  EXPECT_TRUE(Reported(err, "GetIDByKeys", 2, "Could not open kernel library file")) << Chain(err);
  // Without the preference hook no preference is set.
  epmg_PreferenceImplementationMethodsSet(EPMG_METHOD_GET, nullptr, 0, nullptr);
  EXPECT_EQ(Lookup("x", "", "", err), -1);
  EXPECT_FALSE(err) << Chain(err);
  eklb_MTFCGetKernel("x", "", "", nullptr, nullptr, nullptr, &err);
  EXPECT_TRUE(Reported(err, "eklb_MTFCGetKernel", 2)) << Chain(err);
}

// A table or kernel file that is a pipe nobody writes is reported at once as a file that cannot
// be opened, never waited on (each look-up runs in a child that an alarm ends should it wait).
TEST_F(MtfcLookup, PipesAreReportedAtOnce) {
  WriteText(lut_, "x,,,1,2\n");
  const std::string pipe = dir_ / "pipe.csv";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  const struct {
    const char *preference;
    int32_t code;
    const char *message;
  } cases[] = {
      {"mtfc_lut", 1, "Could not open LUT file"},
      {"mtfc_kernels", 2, "Could not open kernel library file"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.preference);
    const std::string kept = preferences[c.preference];
    preferences[c.preference] = pipe;
    const taviron::testing::ChildRun run = taviron::testing::RunInChild([&] {
      alarm(30);
      ErrorSlot err;
      return Lookup("x", "", "", err) == -1 && Reported(err, "GetIDByKeys", c.code, c.message) ? 0 : 1;
    });
    EXPECT_EQ(run.status, 0);
    preferences[c.preference] = kept;
  }
}

} // namespace
