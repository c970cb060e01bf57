// Layers of foreign formats: the driver registered for a name serves the layer calls.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "eimg.h"
#include "emsc.h"
#include "registry.h"
#include "taviron_testing.h"

using namespace taviron::testing;
using taviron::lower::KindRegistration;

namespace {

// A format of names ending in ".fake": 3 x 2 pixels of value 10 * row + column, one driver word
// that counts the layers open.
int32_t openLayers = 0;
int32_t FakeTest(const char *name) {
  const std::size_t n = std::strlen(name);
  return n > 5 && std::strcmp(name + n - 5, ".fake") == 0;
}
Eimg_Layer *FakeOpen(Eimg_Layer *layer, Eerr_ErrorReport **err) {
  if (std::strstr(layer->name, "broken")) {
    *err = eerr_CreateErrorReport("FakeOpen", 7, EERR_FATAL, nullptr, "Broken file");
    return layer;
  }
  layer->width = 3;
  layer->height = 2;
  layer->pixelType = EGDA_TYPE_U8;
  layer->driver = &openLayers;
  ++openLayers;
  return layer;
}
void FakeClose(Eimg_Layer *layer, Eerr_ErrorReport **) {
  if (layer->driver) --openLayers;
  layer->driver = nullptr;
}
void FakePixels(Eimg_Layer *, int32_t x, int32_t y, int32_t width, int32_t height, void *, Egda_BaseData *rect,
                Eerr_ErrorReport **) {
  for (int32_t r = 0; r < height; ++r)
    for (int32_t c = 0; c < width; ++c) rect->origin[r * rect->pitch + c] = static_cast<uint8_t>(10 * (y + r) + x + c);
}
// A layer named "grumbling" answers its statistics with a report as well.
Esta_Statistics *FakeStatistics(Eimg_Layer *layer, Esta_Statistics *statistics, Eerr_ErrorReport **err) {
  if (!statistics) statistics = esta_StatisticsCreate(nullptr);
  statistics->maximum = 21;
  if (std::strstr(layer->name, "grumbling"))
    *err = eerr_CreateErrorReport("FakeStatistics", 3, EERR_FATAL, nullptr, "Statistics out of date");
  return statistics;
}
// The tables of a "grumbling" layer: made, and answered with a report.
Eerr_ErrorReport *Grumble() {
  return eerr_CreateErrorReport("FakeTable", 3, EERR_FATAL, nullptr, "Table out of date");
}
Esta_Histogram *FakeHistogram(Eimg_Layer *, Esta_Histogram *histogram, int32_t, int32_t, Eerr_ErrorReport **err) {
  *err = Grumble();
  return histogram ? histogram : esta_HistogramCreate(4, nullptr, nullptr);
}
Esta_ColorTable *FakeColors(Eimg_Layer *, Esta_ColorTable *table, int32_t, int32_t, int32_t, Eerr_ErrorReport **err) {
  *err = Grumble();
  return table ? table : esta_ColorTableCreate(4, nullptr);
}
Esta_ClassNames *FakeClassNames(Eimg_Layer *, Esta_ClassNames *names, int32_t, int32_t, Eerr_ErrorReport **err) {
  *err = Grumble();
  return names ? names : esta_ClassNamesCreate(4, nullptr);
}
Estr_StringList *FakeNames(const char *name, Eint_InitToolkitData *, Eerr_ErrorReport **err) {
  return estr_StringListAppend(nullptr, (std::string(name) + "(:Layer_1)").c_str(), err);
}
const char *FakeFormat() { return "fake"; }

constexpr Eimg_ExternalFunctions kFake = {0,          FakePixels,     FakeClose,      nullptr,    nullptr,
                                          FakeStatistics, FakeHistogram, FakeColors, FakeClassNames, FakeFormat,
                                          nullptr,    nullptr,        FakeNames,      FakeTest,   FakeOpen};
// The same format whose names list nothing.
Estr_StringList *NoNames(const char *, Eint_InitToolkitData *, Eerr_ErrorReport **) { return nullptr; }
constexpr Eimg_ExternalFunctions kShadow = {0,       FakePixels, FakeClose, nullptr,   nullptr, FakeStatistics,
                                            nullptr, nullptr,    nullptr,   FakeFormat, nullptr, nullptr,
                                            NoNames, FakeTest,   FakeOpen};

class EimgExternalTest : public FolderTest {
protected:
  void SetUp() override {
    // What the image files' path keeps for the process is made before the heap is counted.
    const std::string none = (TempRoot() / "eimg_no_such_folder" / "none.img").string();
    eimg_LayerClose(eimg_LayerOpen(none.c_str(), nullptr, nullptr, 0), nullptr);
    FolderTest::SetUp();
  }
  KindRegistration driver_{EIMG_DRIVER_FAMILY, 0, "fake", &kFake};
};

TEST_F(EimgExternalTest, TheDriverServesTheLayerCalls) {
  ErrorSlot err;
  Estr_StringList *names = eimg_LayerGetNames("a.fake", nullptr, &err);
  ASSERT_NE(names, nullptr) << Chain(err);
  EXPECT_STREQ(names->strings[0], "a.fake(:Layer_1)");
  eimg_LayerNameStackDelete(names, nullptr);

  Eimg_Layer *layer = eimg_LayerOpen("a.fake", nullptr, &err, EIMG_OPTION_INPUT, 0);
  ASSERT_NE(layer, nullptr) << Chain(err);
  EXPECT_EQ(openLayers, 1);
  EXPECT_EQ(layer->external, &kFake);
  EXPECT_STREQ(layer->name, "a.fake");
  Egda_BaseData *rect = eimg_PixelRectCreate(2, 2, EGDA_TYPE_U8, nullptr);
  ASSERT_EQ(eimg_LayerRead(layer, 1, 0, 2, 2, rect, &err), 0) << Chain(err);
  EXPECT_EQ(rect->origin[rect->pitch + 1], 12);
  Esta_Statistics *statistics = eimg_StatisticsRead(layer, nullptr, &err);
  ASSERT_NE(statistics, nullptr);
  EXPECT_EQ(statistics->maximum, 21);
  esta_StatisticsDelete(statistics, nullptr);
  // What the driver has no entry for is refused, and so is everything the framework keeps for
  // image files.
  EXPECT_EQ(eimg_HistogramRead(layer, nullptr, 0, -1, &err), nullptr);
  EXPECT_TRUE(Reported(err, "eimg_HistogramRead", 7, nullptr)) << Chain(err);
  EXPECT_EQ(eimg_LayerWrite(layer, 0, 0, 2, 2, rect, &err), -1);
  EXPECT_TRUE(Reported(err, "eimg_LayerWrite", 1, "Invalid layer"));
  EXPECT_EQ(eimg_LayerRead(layer, 0, 0, 3, 3, rect, &err), -1);
  EXPECT_TRUE(Reported(err, "eimg_LayerRead", 2, nullptr));
  // Nor is a rectangle handed to the driver whose one-byte elements are labelled s16 (a driver
  // writes two bytes a pixel), as a layer of an image file refuses it.
  Egda_BaseData *narrow = eimg_PixelRectCreate(2, 2, EGDA_TYPE_U8, nullptr);
  narrow->pixelType = EGDA_TYPE_S16;
  EXPECT_EQ(eimg_LayerRead(layer, 0, 0, 2, 2, narrow, &err), -1);
  EXPECT_TRUE(Reported(err, "eimg_LayerRead", 2, nullptr)) << Chain(err);
  EXPECT_EQ(std::string(4, '\0'), std::string(reinterpret_cast<char *>(narrow->origin), 4));
  eimg_PixelRectDelete(narrow, nullptr);
  Eimg_LayerStack stack{1, &layer};
  EXPECT_EQ(eimg_LayerStackChangeOptions(&stack, &err, EIMG_OPTION_METER, nullptr, 0), -1);
  EXPECT_TRUE(Reported(err, "eimg_LayerStackChangeOptions", 1, "Invalid layer"));
  eimg_PixelRectDelete(rect, nullptr);
  eimg_LayerClose(layer, &err);
  EXPECT_EQ(err.get(), nullptr);
  EXPECT_EQ(openLayers, 0);
}

// Options are read and not applied to a layer of a foreign format, in a stack as alone: a stack
// open that wrote the descriptor tables once its layers were open reached into the foreign
// layer's missing state.
TEST_F(EimgExternalTest, ForeignLayersOfAStackTakeNoDescriptorTable) {
  ErrorSlot err;
  char name[] = "a.fake";
  char *names[] = {name};
  const Estr_StringList list{1, names};
  Eimg_LayerStack *stack = eimg_LayerStackOpen(&list, nullptr, &err, EIMG_OPTION_DESCRIPTOR_TABLE,
                                               EIMG_DESCRIPTOR_TABLE, 4, nullptr, 0);
  ASSERT_NE(stack, nullptr) << Chain(err);
  EXPECT_EQ(stack->layers[0]->external, &kFake);
  EXPECT_EQ(openLayers, 1);
  eimg_LayerStackClose(stack, &err);
  EXPECT_EQ(err.get(), nullptr) << Chain(err);
  EXPECT_EQ(openLayers, 0);
}

TEST_F(EimgExternalTest, ADriversFailureStandsBelowTheFrameworksReport) {
  ErrorSlot err;
  EXPECT_EQ(eimg_LayerOpen("broken.fake", nullptr, &err, 0), nullptr);
  EXPECT_TRUE(Reported(err, "eimg_LayerOpen", 2, "Error reported by the fake driver"));
  ASSERT_NE(err.get()->next, nullptr);
  EXPECT_STREQ(err.get()->next->message, "Broken file");
  // A newer driver of the name shadows the older one while it lives.
  {
    const KindRegistration shadow(EIMG_DRIVER_FAMILY, 0, "fake", &kShadow);
    EXPECT_EQ(eimg_LayerGetNames("a.fake", nullptr, &err), nullptr);
    EXPECT_TRUE(Reported(err, "eimg_LayerGetNames", 4, "Error reported by the fake driver"));
  }
  Estr_StringList *names = eimg_LayerGetNames("a.fake", nullptr, &err);
  EXPECT_NE(names, nullptr);
  eimg_LayerNameStackDelete(names, nullptr);
  // A name no driver reads is an image file's.
  EXPECT_EQ(eimg_LayerOpen(Path("a.img").c_str(), nullptr, &err, 0), nullptr);
  EXPECT_NE(std::string(err.get()->message).find("a.img"), std::string::npos) << Chain(err);
  // Tables the driver answers with a report are refused with it, and a record it made for them is
  // freed (the fixture counts the blocks left on the heap).
  Eimg_Layer *layer = eimg_LayerOpen("grumbling.fake", nullptr, &err, 0);
  ASSERT_NE(layer, nullptr) << Chain(err);
  EXPECT_EQ(eimg_StatisticsRead(layer, nullptr, &err), nullptr);
  EXPECT_TRUE(Reported(err, "eimg_StatisticsRead", 4, "Error reported by the fake driver")) << Chain(err);
  EXPECT_EQ(eimg_HistogramRead(layer, nullptr, 0, -1, &err), nullptr);
  EXPECT_TRUE(Reported(err, "eimg_HistogramRead", 7, "Error reported by the fake driver")) << Chain(err);
  EXPECT_EQ(eimg_ColorTableRead(layer, nullptr, EIMG_COLOR_RED, 0, -1, &err), nullptr);
  EXPECT_TRUE(Reported(err, "eimg_ColorTableRead", 5, "Error reported by the fake driver")) << Chain(err);
  EXPECT_EQ(eimg_ClassNamesRead(layer, nullptr, 0, -1, &err), nullptr);
  EXPECT_TRUE(Reported(err, "eimg_ClassNamesRead", 5, "Error reported by the fake driver")) << Chain(err);
  eimg_LayerClose(layer, nullptr);
}

} // namespace
