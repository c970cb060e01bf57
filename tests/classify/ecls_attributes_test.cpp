/*
 * Writes class names, colours and descriptor columns into small thematic images and checks them by
 * reading the files back. The first test covers the default names and grey ramp and builds its own
 * image. The others share a fixture that makes a fresh one-layer image and a set of four
 * signatures, so expected values can be worked out from a signature's index. Each call under test
 * takes the set to the image, with the class value of a signature as its row in the tables.
 * Failures and warnings arrive in one error slot, where reporter and code tell which step refused.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ecls.h"
#include "ecls_testing.h"
#include "egda_pixel.h"
#include "eimg.h"
#include "esta_internal.h"
#include "ordinary_user.h"
#include "taviron_testing.h"

using namespace taviron::testing;
namespace lower = taviron::lower;
namespace esta = taviron::esta;
namespace record = taviron::record;

namespace {

// The count passed is the highest class value, not the number of rows: 4 gives five rows, since
// class 0 takes row 0 as "Unclassified".
TEST(ClassAttributes, DefaultNamesAndGreyRamp) {
  TempDir dir("ecls_attributes");
  const std::string file = dir / "classes.img";
  Estr_StringList *names = eimg_LayerNameStackCreate(file.c_str(), 1, nullptr);
  ErrorSlot err;
  Eimg_LayerStack *stack = eimg_LayerStackCreate(names, EIMG_THEMATIC, EGDA_TYPE_U8, 8, 8, nullptr, &err, 0);
  ASSERT_NE(stack, nullptr) << Chain(err);
  // The stack is closed at once because the call under test gets the file by name; it is needed
  // here just to make the file and its layer.
  eimg_LayerStackClose(stack, nullptr);

  ecls_LayerDefaultAttributes(file.c_str(), 4, nullptr, &err);
  ASSERT_FALSE(err) << Chain(err);
  Eimg_Layer *layer = eimg_LayerOpen(names->strings[0], nullptr, &err, 0);
  ASSERT_NE(layer, nullptr) << Chain(err);
  Esta_ClassNames *classNames = eimg_ClassNamesRead(layer, nullptr, 0, -1, &err);
  ASSERT_NE(classNames, nullptr) << Chain(err);
  std::vector<std::string> texts;
  for (int32_t j = 0; j < classNames->rows; ++j) texts.emplace_back(lower::At<char *>(*classNames, j, 0));
  EXPECT_EQ(texts, (std::vector<std::string>{"Unclassified", "Class 1", "Class 2", "Class 3", "Class 4"}));
  esta_ClassNamesDelete(classNames, nullptr);
  // Row j of the ramp is j / 4, so the five rows run 0, 0.25, 0.5, 0.75, 1. Equal values in all
  // three channels make it grey.
  for (int32_t channel : {EIMG_COLOR_RED, EIMG_COLOR_GREEN, EIMG_COLOR_BLUE}) {
    Esta_ColorTable *grey = eimg_ColorTableRead(layer, nullptr, channel, 0, -1, &err);
    ASSERT_NE(grey, nullptr) << Chain(err);
    ASSERT_EQ(grey->rows, 5);
    for (int32_t j = 0; j < 5; ++j) EXPECT_DOUBLE_EQ(lower::At<double>(*grey, j, 0), 0.25 * j) << channel << " " << j;
    esta_ColorTableDelete(grey, nullptr);
  }
  eimg_LayerClose(layer, nullptr);
  estr_StringListDelete(names, nullptr);

  ecls_LayerDefaultAttributes((dir / "missing.img").c_str(), 4, nullptr, &err);
  EXPECT_TRUE(Reported(err, "ecls_LayerDefaultAttributes", 1, "Error returned from eimg_LayerGetNames"));
  // INT32_MAX classes and class 0 would take more names than a 32-bit count holds.
  ecls_LayerDefaultAttributes(file.c_str(), INT32_MAX, nullptr, &err);
  EXPECT_TRUE(Reported(err, "ecls_LayerDefaultAttributes", 3, "Error returned from esta_ClassNamesCreate"))
      << Chain(err);
}

// The warnings (severity 1) of a chain, newest first, as "reporter #code: message".
std::vector<std::string> Warnings(const Eerr_ErrorReport *chain) {
  std::vector<std::string> found;
  // A null chain gives an empty list. Reports of other severities are passed over, so a match on
  // this list says nothing about a fatal report in the same chain.
  for (; chain; chain = chain->next)
    if (chain->severity == EERR_WARNING)
      found.push_back(std::string(chain->reporter) + " #" + std::to_string(chain->code) + ": " + chain->message);
  return found;
}

// Messages number signatures from 1: Stray stands at index 3 of the set and is signature 4, Forest
// at index 1 is signature 2.
constexpr const char *kStray = "Signature 4 (Stray) of class value -1 has no row in the tables; skipped";
constexpr const char *kForest = "Signature 2 (Forest) of class value 5 has no row in the tables; skipped";

// A classified image of one layer with two signatures' worth of bands, and a set over it: value 2
// "Water" (statistics and limits), value 5 "Forest" (limits only), a later "Lake" of value 2 and
// "Stray" of value -1.
class SignatureAttributes : public ::testing::Test {
protected:
  void SetUp() override {
    names = eimg_LayerNameStackCreate(file.c_str(), 1, nullptr);
    Eimg_LayerStack *stack = eimg_LayerStackCreate(names, EIMG_THEMATIC, EGDA_TYPE_U8, 8, 8, nullptr, &err, 0);
    ASSERT_NE(stack, nullptr) << Chain(err);
    eimg_LayerStackClose(stack, nullptr);
    // Each entry starts with the class value, then one mean per band: Lake's {50, 60} comes back
    // as 60 in the column Mean(Layer_2).
    set = MakeSet({{2, {10, 20}, {}}, {5, {30, 40}, {}}, {2, {50, 60}, {}}, {-1, {70, 80}, {}}});
    const char *const labels[] = {"Water", "Forest", "Lake", "Stray"};
    for (int32_t c = 0; c < 4; ++c) {
      Esig_Signature *s = SignatureOf(set, c);
      esig_SignatureSetName(s, labels[c]);
      // Red alone differs between signatures (0.1, 0.2, 0.3, 0.4), so it shows whose colour
      // reached a row; green and blue are the same for all four.
      esig_SignatureSetColor(s, 0.1 * (c + 1), 0.2, 0.3);
      // One row per band. Column 1 holds the low limit and column 2 the high limit; column 0 is
      // not set here.
      s->limits = egda_BaseDataCreate(2, 3, EGDA_TYPE_F64, EGDA_MATRIX, nullptr, nullptr);
      for (int32_t b = 0; b < 2; ++b) {
        // Index and band can be read off each value. Lake (c = 2) gets low limits 300 and 301,
        // high limits 3000 and 3001, and minimums -3 and -3.5.
        lower::At<double>(*s->limits, b, 1) = 100 * (c + 1) + b;
        lower::At<double>(*s->limits, b, 2) = 1000 * (c + 1) + b;
        s->stats->bands[b].statistics.minimum = -(c + 1) - 0.5 * b;
      }
    }
    esta_AllStatsStackDelete(SignatureOf(set, 1)->stats, nullptr);  // Forest: limits only
    // The signature stays in the set, so a pointer left here would lead later readers of the set
    // to the freed statistics.
    SignatureOf(set, 1)->stats = nullptr;
    // The node part of these names ends up in the column titles: the minimum of the first band is
    // stored as "Minimum(Layer_1)".
    for (int32_t b = 0; b < 2; ++b)
      esig_SignatureSetLayerName(set->layerinfo[b], ("scene.img(:Layer_" + std::to_string(b + 1) + ")").c_str(),
                                 nullptr);
    // Indexed by the ECLS_STAT_ constants; a test sets the ones whose columns it expects before it
    // makes the call.
    selection = esel_SelectionCreate(6);
  }
  // GoogleTest runs this even when an ASSERT in SetUp returned early; set and selection are then
  // still null.
  void TearDown() override {
    esel_SelectionDestroy(selection);
    esig_SignatureArrayDelete(set, nullptr);
    estr_StringListDelete(names, nullptr);
  }

  // The stored column of the layer's descriptor table; empty when there is none.
  std::vector<double> Column(const std::string &name) {
    Ehfa_File *opened = ehfa_FileOpen(file.c_str(), "rb", nullptr, nullptr, 0);
    std::vector<double> values;
    // An image that cannot be opened gives the same empty result as a column that is not there.
    if (!opened) return values;
    const Emif_Design *design = esta::StoredDesign(esta::kColumn, "", nullptr);
    // Zeroed so that the release below works on defined contents even when the read finds no
    // column.
    esta::StoredColumn column{};
    // Two different layers meet in such a path. In ":Layer_1:Descriptor_Table:Minimum(Layer_2)"
    // the first is the layer of the classified image, the one in parentheses a band of the scene.
    if (ehfa_ObjectRead(opened, (":Layer_1:Descriptor_Table:" + name).c_str(), nullptr, EHFA_PATH_PEEK, &column,
                        design, nullptr))
      for (int32_t i = 0; i < column.columnData.rows; ++i) values.push_back(lower::At<double>(column.columnData, i, 0));
    record::FreeContents(esta::kColumn, &column);
    ehfa_FileClose(opened, nullptr);
    return values;
  }

  // Must stay above file: members are initialised in the order they are declared, and file is
  // built from dir.
  TempDir dir{"ecls_sigattributes"};
  const std::string file = dir / "classes.img";
  Estr_StringList *names = nullptr;
  Esig_SignatureArray *set = nullptr;
  Esel_Selection *selection = nullptr;
  ErrorSlot err;
};

// The highest class value, 5, gives six rows. Water and Lake share value 2, and the later one,
// Lake, is what row 2 must hold. Rows 1, 3 and 4 belong to no signature.
TEST_F(SignatureAttributes, NamesAndColoursStandAtTheClassValues) {
  ecls_LayerSignatureAttributes(file.c_str(), set, nullptr, 0, nullptr, &err);
  // The signature of value -1 is left out, with a warning that names it.
  EXPECT_EQ(Warnings(err.get()), std::vector<std::string>{std::string("ecls_LayerSignatureAttributes #10: ") + kStray});
  Eimg_Layer *layer = eimg_LayerOpen(names->strings[0], nullptr, &err, 0);
  ASSERT_NE(layer, nullptr) << Chain(err);
  Esta_ClassNames *classNames = eimg_ClassNamesRead(layer, nullptr, 0, -1, &err);
  ASSERT_NE(classNames, nullptr) << Chain(err);
  std::vector<std::string> texts;
  for (int32_t j = 0; j < classNames->rows; ++j) {
    const char *text = lower::At<char *>(*classNames, j, 0);
    // A row without a name may come back as a null pointer, from which a std::string must not be
    // built.
    texts.emplace_back(text ? text : "");
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"Unclassified", "", "Lake", "", "", "Forest"}));
  esta_ClassNamesDelete(classNames, nullptr);
  // One line per channel, indexed below by the EIMG_COLOR_ constant itself, so the lines must
  // follow the order of those constants: red, green, blue, opacity. Red 0.3 in row 2 is Lake's 0.1
  // * 3, and 0.2 in row 5 is Forest's. Opacity is 1 just where a signature has its row.
  const std::vector<std::vector<double>> expected = {{0, 0, 0.3, 0, 0, 0.2},
                                                     {0, 0, 0.2, 0, 0, 0.2},
                                                     {0, 0, 0.3, 0, 0, 0.3},
                                                     {0, 0, 1, 0, 0, 1}};
  for (int32_t channel : {EIMG_COLOR_RED, EIMG_COLOR_GREEN, EIMG_COLOR_BLUE, EIMG_COLOR_OPACITY}) {
    Esta_ColorTable *table = eimg_ColorTableRead(layer, nullptr, channel, 0, -1, &err);
    ASSERT_NE(table, nullptr) << Chain(err);
    std::vector<double> values;
    for (int32_t j = 0; j < table->rows; ++j) values.push_back(lower::At<double>(*table, j, 0));
    // Fatal, because the loop after it indexes six values.
    ASSERT_EQ(values.size(), 6u);
    for (int32_t j = 0; j < 6; ++j) EXPECT_DOUBLE_EQ(values[j], expected[channel][j]) << channel << " " << j;
    esta_ColorTableDelete(table, nullptr);
  }
  eimg_LayerClose(layer, nullptr);

  ecls_LayerSignatureAttributes((dir / "missing.img").c_str(), set, nullptr, 0, nullptr, &err);
  EXPECT_TRUE(Reported(err, "ecls_LayerSignatureAttributes", 1, "Error returned from eimg_LayerGetNames"));
  ecls_LayerSignatureAttributes(file.c_str(), nullptr, nullptr, 0, nullptr, &err);
  EXPECT_TRUE(Reported(err, "ecls_LayerSignatureAttributes", 3));
}

// Columns band by band or kind by kind, each row the statistic of the signature of that value; a
// signature without statistics leaves 0 in the statistic columns, never the previous column's
// value.
TEST_F(SignatureAttributes, StatisticColumnsHoldEachSignaturesValues) {
  esel_SelectionSet(selection, ECLS_STAT_MINIMUM);
  esel_SelectionSet(selection, ECLS_STAT_HIGH_LIMIT);
  // Both filling orders must give the same columns. The second pass writes over those of the first
  // in the same image.
  for (int32_t byStatistic : {0, 1}) {
    ecls_LayerSignatureAttributes(file.c_str(), set, selection, byStatistic, nullptr, &err);
    // The one warning is the one for Stray, whose value -1 has no row.
    ASSERT_EQ(Warnings(err.get()).size(), 1u) << Chain(err);
    // Row 2 is Lake's -(2 + 1) = -3. Row 5 stays 0 because Forest has no statistics, while its
    // limits still give 2000 in the High Limit column below.
    EXPECT_EQ(Column("Minimum(Layer_1)"), (std::vector<double>{0, 0, -3, 0, 0, 0}));
    EXPECT_EQ(Column("Minimum(Layer_2)"), (std::vector<double>{0, 0, -3.5, 0, 0, 0}));
    EXPECT_EQ(Column("High Limit(Layer_1)"), (std::vector<double>{0, 0, 3000, 0, 0, 2000}));
    EXPECT_EQ(Column("High Limit(Layer_2)"), (std::vector<double>{0, 0, 3001, 0, 0, 2001}));
    // A statistic that was not selected gets no column.
    EXPECT_TRUE(Column("Mean(Layer_1)").empty());
  }
}

TEST_F(SignatureAttributes, DescriptorsSkipValuesBeyondTheTable) {
  esel_SelectionSet(selection, ECLS_STAT_MEAN);
  esel_SelectionSet(selection, ECLS_STAT_LOW_LIMIT);
  Eimg_Layer *layer = eimg_LayerOpen(names->strings[0], nullptr, &err, 0);
  ASSERT_NE(layer, nullptr) << Chain(err);
  // Writing a three-row colour table first fixes the row count that the descriptor table then
  // reports, leaving rows for values 0 to 2.
  Esta_ColorTable *three = esta_ColorTableCreate(3, nullptr);
  ASSERT_EQ(eimg_ColorTableWrite(layer, three, EIMG_COLOR_RED, 0, 3, &err), 0) << Chain(err);
  esta_ColorTableDelete(three, nullptr);
  Edsc_Table *table = eimg_TableOpen(layer, EIMG_DESCRIPTOR_TABLE, &err, 0);
  ASSERT_NE(table, nullptr) << Chain(err);
  ASSERT_EQ(table->numRows, 3);
  // The two functions share one signature and must agree on warnings, code and stored values; they
  // differ in the reporter's name.
  for (auto fill : {ecls_SetDescriptorsByLayer, ecls_SetDescriptorsByStat}) {
    fill(set, table, selection, &err);
    const char *reporter = fill == ecls_SetDescriptorsByLayer ? "ecls_SetDescriptorsByLayer" : "ecls_SetDescriptorsByStat";
    // Forest (5) and Stray (-1) have no row of three.
    const std::string prefix = std::string(reporter) + " #6: ";
    // Newest first, so Stray (index 3) precedes Forest (index 1). Each is warned of once, although
    // two statistics of two bands are filled.
    EXPECT_EQ(Warnings(err.get()), (std::vector<std::string>{prefix + kStray, prefix + kForest}));
    // Both values are Lake's: its mean in the second band, and the low limit 100 * 3 + 0 in the
    // first.
    EXPECT_EQ(Column("Mean(Layer_2)"), (std::vector<double>{0, 0, 60}));
    EXPECT_EQ(Column("Low Limit(Layer_1)"), (std::vector<double>{0, 0, 300}));
  }
  esig_SignatureSetLayerName(set->layerinfo[1], "", nullptr);
  ecls_SetDescriptorsByStat(set, table, selection, &err);
  EXPECT_TRUE(Reported(err, "ecls_SetDescriptorsByStat", 2, "Error returned from efnp_NodeNameParse"));
  ecls_SetDescriptorsByLayer(set, nullptr, selection, &err);
  EXPECT_TRUE(Reported(err, "ecls_SetDescriptorsByLayer", 1, "Error returned from egda_TableCreate"));
  eimg_LayerClose(layer, nullptr);
}

// Limits held in a matrix of another pixel type than f64 are no limits: their cells are not read
// as doubles.
TEST_F(SignatureAttributes, LimitsOfAnotherPixelTypeLeaveZero) {
  // Forest suits this case because its limits are all it has to offer, so a 0 in row 5 means they
  // were left unread.
  Esig_Signature *forest = SignatureOf(set, 1);
  // The signature's old matrix is released before its pointer is replaced, or it would be lost.
  egda_BaseDataDelete(forest->limits, nullptr);
  forest->limits = egda_BaseDataCreate(2, 3, EGDA_TYPE_F32, EGDA_MATRIX, nullptr, nullptr);
  // Every cell is filled, so a value taken from this matrix would show. Six floats are 24 bytes,
  // while six doubles would need 48, so reading them as f64 would also run past the data.
  for (int32_t b = 0; b < 2; ++b)
    for (int32_t c = 0; c < 3; ++c) lower::At<float>(*forest->limits, b, c) = 7.0f;
  esel_SelectionSet(selection, ECLS_STAT_HIGH_LIMIT);
  ecls_LayerSignatureAttributes(file.c_str(), set, selection, 0, nullptr, &err);
  ASSERT_EQ(Warnings(err.get()).size(), 1u) << Chain(err);
  // Lake's f64 limits still arrive in row 2, which shows that the type is judged per signature and
  // not for the whole set.
  EXPECT_EQ(Column("High Limit(Layer_1)"), (std::vector<double>{0, 0, 3000, 0, 0, 0}));
  EXPECT_EQ(Column("High Limit(Layer_2)"), (std::vector<double>{0, 0, 3001, 0, 0, 0}));
}

// A layer name that cannot name a column refuses the call before the layer's tables are written.
TEST_F(SignatureAttributes, AnUnnamedLayerLeavesTheImageAsItWas) {
  esel_SelectionSet(selection, ECLS_STAT_MEAN);
  esig_SignatureSetLayerName(set->layerinfo[1], "", nullptr);
  for (int32_t byStatistic : {0, 1}) {
    ecls_LayerSignatureAttributes(file.c_str(), set, selection, byStatistic, nullptr, &err);
    // The code tells the two filling orders apart: 6 for layer by layer, 7 for statistic by
    // statistic.
    EXPECT_TRUE(Reported(err, "ecls_LayerSignatureAttributes", byStatistic ? 7 : 6)) << Chain(err);
    Eimg_Layer *layer = eimg_LayerOpen(names->strings[0], nullptr, &err, 0);
    ASSERT_NE(layer, nullptr) << Chain(err);
    // No error slot is passed, since this read is expected to find nothing; the same goes for the
    // colours below.
    Esta_ClassNames *classNames = eimg_ClassNamesRead(layer, nullptr, 0, -1, nullptr);
    EXPECT_EQ(classNames, nullptr) << "class names written by a refused call";
    esta_ClassNamesDelete(classNames, nullptr);
    Esta_ColorTable *red = eimg_ColorTableRead(layer, nullptr, EIMG_COLOR_RED, 0, -1, nullptr);
    EXPECT_EQ(red, nullptr) << "colours written by a refused call";
    esta_ColorTableDelete(red, nullptr);
    eimg_LayerClose(layer, nullptr);
  }
}

// A table that cannot be written is reported, not passed over.
TEST_F(SignatureAttributes, AReadOnlyImageGivesAReport) {
  // Runs without root's rights, because root can write to a file whatever its mode bits say. The
  // outcome comes back as the lambda's int: 1 if the mode could not be changed, 100 if no fatal
  // report heads the chain, otherwise the code of that report.
  const int result = RunAsOrdinaryUser(
      [&]() -> int {
        if (chmod(file.c_str(), 0444) != 0) return 1;
        Eerr_ErrorReport *report = nullptr;
        ecls_LayerSignatureAttributes(file.c_str(), set, nullptr, 0, nullptr, &report);
        // Severity is checked because the set also holds Stray, whose warning with code 10 must
        // not pass for the failure.
        const int code = report && report->severity == EERR_FATAL ? report->code : 100;
        eerr_DeleteErrorReportEx(&report);
        return code;
      },
      std::chrono::seconds(60), {dir.str(), file});
  if (result == kCannotDrop) GTEST_SKIP() << "cannot run as an ordinary user";
  EXPECT_EQ(result, 8);
}

TEST_F(SignatureAttributes, OutOfMemoryLeavesAReportAndNoBlock) {
  esel_SelectionSet(selection, ECLS_STAT_MEAN);
  // Stray gets a value that has a row. Its warning would otherwise fill the error slot on every
  // call, and the sweep, which takes an empty slot as success, would never see one.
  SignatureOf(set, 3)->value = 3;
  // The image library's designs, kept for the process, are made before the sweep counts.
  ecls_LayerSignatureAttributes(file.c_str(), set, selection, 1, nullptr, &err);
  ASSERT_FALSE(err) << Chain(err);
  // The callback returns true once the call ends without a report; any report counts as a failed
  // attempt.
  SweepAllocationFailures([&](Eerr_ErrorReport **e) {
    ecls_LayerSignatureAttributes(file.c_str(), set, selection, 1, nullptr, e);
    return !*e;
  });
}

} // namespace
