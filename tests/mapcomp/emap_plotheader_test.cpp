#include "emap.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ehfa.h"
#include "taviron_testing.h"

namespace {

using taviron::testing::Chain;
using taviron::testing::ErrorSlot;
using taviron::testing::Reported;

// A toolkit record of the test's own with the package's designs in it, and plot files under it.
class PlotFileHeaderTest : public taviron::testing::FolderTest {
protected:
  void SetUp() override {
    FolderTest::SetUp();
    emap_Init(&toolkit_, nullptr);
  }
  void TearDown() override {
    emap_ToolkitClose(&toolkit_, nullptr);
    FolderTest::TearDown();
  }
  Ehfa_File *Create(const std::string &name, Eint_InitToolkitData *toolkit) {
    ErrorSlot err;
    Ehfa_File *file = ehfa_FileCreate(Path(name).c_str(), toolkit, &err);
    EXPECT_NE(file, nullptr) << Chain(err);
    return file;
  }
  Eint_InitToolkitData toolkit_{};
};

TEST_F(PlotFileHeaderTest, InitDefinesTheDesignOnceAndCloseLeavesItWhenAReportIsHeld) {
  ErrorSlot err;
  void **slot = toolkit_.plotFileHeader;
  ASSERT_NE(slot, nullptr);
  void *design = *slot;
  EXPECT_STREQ(emif_DesignName(static_cast<Emif_Design *>(design)), "Emap_PlotFileHeader");
  emap_Init(&toolkit_, &err);
  EXPECT_FALSE(err);
  EXPECT_EQ(toolkit_.plotFileHeader, slot);
  EXPECT_EQ(*slot, design);
  Eerr_ErrorReport *held = eerr_CreateErrorReport("earlier", 1, EERR_FATAL, nullptr, "failed");
  emap_ToolkitClose(&toolkit_, &held);
  EXPECT_EQ(toolkit_.plotFileHeader, slot);
  eerr_DeleteErrorReportEx(&held);
  emap_Init(nullptr, &err);
  EXPECT_TRUE(Reported(err, "emap_init", 1, "Toolkit has not been initialized"));
}

TEST_F(PlotFileHeaderTest, AHeaderForAFileFollowsItsColourUnitsAndPage) {
  ErrorSlot err;
  struct Case {
    const char *color;
    uint32_t bits;
    int32_t slots;
  };
  for (Case c : {Case{"RGB", 112, 3}, Case{"rgb", 112, 3}, Case{"Black", 1, 1}, Case{"grey", 0, 0}}) {
    Emap_PlotFileHeader *header = emap_PlotFileHeaderForFile(c.color, "inches", 100, 850, 1100, &err);
    ASSERT_NE(header, nullptr) << Chain(err);
    EXPECT_EQ(header->color, c.bits) << c.color;
    ASSERT_EQ(header->responseSamples.count, c.slots) << c.color;
    EXPECT_EQ(header->responseSamples.data == nullptr, c.slots == 0);
    for (int32_t i = 0; i < c.slots; ++i) EXPECT_EQ(header->responseSamples.data[i].layerResponse.count, 0);
    EXPECT_NEAR(header->mediaWidth, 0.2159, 1e-9);
    EXPECT_NEAR(header->mediaHeight, 0.2794, 1e-9);
    EXPECT_NEAR(header->dotsDensityWidth, 3937.0, 0.1);
    EXPECT_EQ(header->dotsDensityHeight, header->dotsDensityWidth);
    EXPECT_EQ(header->totalWidthDots, 850u);
    EXPECT_EQ(header->totalHeightDots, 1100u);
    EXPECT_STREQ(header->unitType.string, "meters");
    EXPECT_STREQ(header->dotsUnitType.string, "meters");
    EXPECT_EQ(header->screenInfo.size, 60.0);
    EXPECT_EQ(header->screenInfo.angle[1], 105.0);
    EXPECT_EQ(header->intensLevels, 256);
    EXPECT_EQ(header->controlD, 1);
    EXPECT_EQ(header->model, 999);
    EXPECT_EQ(header->pixelType, 3);
    EXPECT_EQ(header->postScriptLevel, 0);
    EXPECT_EQ(header->colorType, EMAP_ADDITIVE);
    emap_PlotFileHeaderDelete(header, &err);
  }
  emap_PlotFileHeaderDelete(nullptr, &err);
  EXPECT_FALSE(err);
}

// Writing stores every field; a second write without overwrite leaves the stored header alone.
TEST_F(PlotFileHeaderTest, WriteThenReadGivesBackTheHeader) {
  ErrorSlot err;
  Ehfa_File *file = Create("a.plt", &toolkit_);
  Emap_PlotFileHeader *header = emap_PlotFileHeaderForFile("rgb", "inches", 300, 2550, 3300, &err);
  header->mapWidth = 1200;
  header->mapHeight = 1600;
  header->pageOffsetX = 7;
  header->mirror = 1;
  header->postScriptLevel = 2;
  header->postScriptVersion = 2017.5;
  header->numOfCopies = 3;
  header->responseSamples.data[1].layerResponse.count = 3;
  header->responseSamples.data[1].layerResponse.data =
      static_cast<int32_t *>(emsc_HeapMalloc(3 * sizeof(int32_t)));
  header->responseSamples.data[1].layerResponse.data[2] = -40;
  EXPECT_EQ(emap_PlotFileHeaderWrite("a.plt", file, header, 0, &err), 1) << Chain(err);

  Emap_PlotFileHeader *read = emap_PlotFileHeaderRead(file, nullptr, &err);
  ASSERT_NE(read, nullptr) << Chain(err);
  EXPECT_EQ(read->color, 112u);
  EXPECT_EQ(read->mapWidth, 1200u);
  EXPECT_EQ(read->mapHeight, 1600u);
  EXPECT_EQ(read->pageOffsetX, 7u);
  EXPECT_EQ(read->mirror, 1);
  EXPECT_EQ(read->postScriptLevel, 2);
  EXPECT_EQ(read->postScriptVersion, 2017.5);
  EXPECT_EQ(read->numOfCopies, 3);
  EXPECT_EQ(read->model, 999);
  EXPECT_EQ(read->mediaWidth, header->mediaWidth);
  EXPECT_EQ(read->dotsDensityHeight, header->dotsDensityHeight);
  EXPECT_EQ(read->screenInfo.angle[3], 90.0);
  EXPECT_STREQ(read->unitType.string, "meters");
  ASSERT_EQ(read->responseSamples.count, 3);
  ASSERT_EQ(read->responseSamples.data[1].layerResponse.count, 3);
  EXPECT_EQ(read->responseSamples.data[1].layerResponse.data[2], -40);

  Emap_PlotFileHeader *other = emap_PlotFileHeaderForFile("black", "inches", 72, 100, 100, &err);
  EXPECT_EQ(emap_PlotFileHeaderWrite("a.plt", file, other, 0, &err), 0);
  EXPECT_FALSE(err);
  EXPECT_EQ(emap_PlotFileHeaderRead(file, read, &err), read);
  EXPECT_EQ(read->color, 112u);
  EXPECT_EQ(emap_PlotFileHeaderWrite("a.plt", file, other, 1, &err), 1) << Chain(err);
  EXPECT_EQ(emap_PlotFileHeaderRead(file, read, &err), read);
  EXPECT_EQ(read->color, 1u);
  EXPECT_EQ(read->responseSamples.count, 1);
  emap_PlotFileHeaderDelete(other, &err);
  emap_PlotFileHeaderDelete(read, &err);
  emap_PlotFileHeaderDelete(header, &err);
  ehfa_FileClose(file, &err);
  EXPECT_FALSE(err) << Chain(err);
}

// A page wider than the printable area is stored turned; the caller's record is as it was.
TEST_F(PlotFileHeaderTest, AWidePageIsStoredTurned) {
  ErrorSlot err;
  Ehfa_File *file = Create("turned.plt", &toolkit_);
  Emap_PlotFileHeader *header = emap_PlotFileHeaderForFile("black", "inches", 100, 850, 1100, &err);
  header->mapWidth = 1000;
  header->mapHeight = 700;
  EXPECT_EQ(emap_PlotFileHeaderWrite(nullptr, file, header, 0, &err), 1) << Chain(err);
  EXPECT_EQ(header->mapWidth, 1000u);
  EXPECT_EQ(header->mapHeight, 700u);
  Emap_PlotFileHeader *read = emap_PlotFileHeaderRead(file, nullptr, &err);
  ASSERT_NE(read, nullptr) << Chain(err);
  EXPECT_EQ(read->mapWidth, 700u);
  EXPECT_EQ(read->mapHeight, 1000u);
  emap_PlotFileHeaderDelete(read, &err);
  emap_PlotFileHeaderDelete(header, &err);
  ehfa_FileClose(file, &err);
}

TEST_F(PlotFileHeaderTest, AFileWithoutAToolkitRecordOrHeaderIsReported) {
  ErrorSlot err;
  Ehfa_File *bare = Create("bare.plt", nullptr);
  Emap_PlotFileHeader *header = emap_PlotFileHeaderCreate(&err);
  EXPECT_EQ(emap_PlotFileHeaderWrite("bare.plt", bare, header, 1, &err), 0);
  EXPECT_TRUE(Reported(err, "emap_plotfileheaderwrite", 1, "Toolkit has not been initialized"));
  EXPECT_EQ(emap_PlotFileHeaderRead(bare, nullptr, &err), nullptr);
  EXPECT_TRUE(Reported(err, "emap_PlotFileHeaderRead", 1, "Toolkit has not been initialized"));
  ehfa_FileClose(bare, &err);

  Ehfa_File *empty = Create("empty.plt", &toolkit_);
  EXPECT_EQ(emap_PlotFileHeaderRead(empty, header, &err), nullptr);
  EXPECT_TRUE(Reported(err, "emap_PlotFileHeaderRead", 1, "Can't read plotheader for plot file"));
  EXPECT_NE(err->next, nullptr);
  ehfa_FileClose(empty, &err);
  emap_PlotFileHeaderDelete(header, &err);
}

// A stored header whose counts promise more bytes than the record holds is refused, never
// trusted for an allocation.
TEST_F(PlotFileHeaderTest, AStoredCountBeyondTheRecordIsRefused) {
  ErrorSlot err;
  Ehfa_File *file = Create("count.plt", &toolkit_);
  Emap_PlotFileHeader *header = emap_PlotFileHeaderForFile("rgb", "inches", 100, 850, 1100, &err);
  ASSERT_EQ(emap_PlotFileHeaderWrite("count.plt", file, header, 0, &err), 1) << Chain(err);
  ehfa_FileClose(file, &err);
  std::string bytes = taviron::testing::ReadText(Path("count.plt"));
  const std::string units("\x07\x00\x00\x00meters", 10);
  const size_t at = bytes.find(units); // the medium's units
  ASSERT_NE(at, std::string::npos);
  for (const std::string &count : {std::string("\x00\xff\xff\x7f", 4), std::string("\x40\x00\x00\x00", 4)}) {
    bytes.replace(at, 4, count);
    taviron::testing::WriteText(Path("count.plt"), bytes);
    file = ehfa_FileOpen(Path("count.plt").c_str(), "r", &toolkit_, &err);
    ASSERT_NE(file, nullptr) << Chain(err);
    EXPECT_EQ(emap_PlotFileHeaderRead(file, nullptr, &err), nullptr);
    EXPECT_TRUE(Reported(err, "emap_PlotFileHeaderRead", 1, "Can't read plotheader for plot file"))
        << Chain(err);
    EXPECT_EQ(emap_PlotFileHeaderRead(file, header, &err), nullptr);
    EXPECT_EQ(header->color, 112u); // the caller's record as it was
    EXPECT_STREQ(header->unitType.string, "meters");
    ehfa_FileClose(file, &err);
  }
  emap_PlotFileHeaderDelete(header, &err);
}

TEST_F(PlotFileHeaderTest, ExhaustedMemoryIsReportedAndLeavesNothing) {
  using taviron::testing::SweepAllocationFailures;
  Eint_InitToolkitData toolkit{};
  SweepAllocationFailures(
      [&](Eerr_ErrorReport **e) {
        emap_Init(&toolkit, e);
        return toolkit.plotFileHeader != nullptr;
      },
      [&] { emap_ToolkitClose(&toolkit, nullptr); });
  Emap_PlotFileHeader *header = nullptr;
  SweepAllocationFailures(
      [&](Eerr_ErrorReport **e) {
        return (header = emap_PlotFileHeaderForFile("rgb", "inches", 100, 850, 1100, e)) != nullptr;
      },
      [&] { emap_PlotFileHeaderDelete(header, nullptr); });

  ErrorSlot err;
  Ehfa_File *file = Create("sweep.plt", &toolkit_);
  header = emap_PlotFileHeaderForFile("rgb", "inches", 100, 850, 1100, &err);
  ASSERT_EQ(emap_PlotFileHeaderWrite("sweep.plt", file, header, 0, &err), 1) << Chain(err);
  emap_PlotFileHeaderDelete(header, &err);
  ehfa_FileClose(file, &err);
  Emap_PlotFileHeader *read = nullptr;
  taviron::testing::SweepOptions options;
  options.prepare = [&] { file = ehfa_FileOpen(Path("sweep.plt").c_str(), "r", &toolkit_, nullptr); };
  options.finish = [&] { ehfa_FileClose(file, nullptr); };
  SweepAllocationFailures(
      [&](Eerr_ErrorReport **e) { return (read = emap_PlotFileHeaderRead(file, nullptr, e)) != nullptr; },
      [&] { emap_PlotFileHeaderDelete(read, nullptr); }, options);
}

TEST(EmapConvert2Inches, ConvertsOrReports) {
  ErrorSlot err;
  EXPECT_NEAR(emap_Convert2Inches(2.54, "centimeters", &err), 1.0, 1e-12);
  EXPECT_NEAR(emap_Convert2Inches(0.0254, "meters", &err), 1.0, 1e-12);
  EXPECT_FALSE(err);
  EXPECT_EQ(emap_Convert2Inches(5, "furlongs of cheese", &err), 5);
  EXPECT_TRUE(Reported(err, "emap_Convert2Inches", 1, "Error Convert to Inches"));
  EXPECT_EQ(err->next, nullptr);
}

} // namespace
