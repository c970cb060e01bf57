#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ecls.h"
#include "egda_pixel.h"
#include "eimg.h"
#include "taviron_testing.h"

using namespace taviron::testing;
namespace lower = taviron::lower;

namespace {

TEST(ClassAttributes, DefaultNamesAndGreyRamp) {
  TempDir dir("ecls_attributes");
  const std::string file = dir / "classes.img";
  Estr_StringList *names = eimg_LayerNameStackCreate(file.c_str(), 1, nullptr);
  ErrorSlot err;
  Eimg_LayerStack *stack = eimg_LayerStackCreate(names, EIMG_THEMATIC, EGDA_TYPE_U8, 8, 8, nullptr, &err, 0);
  ASSERT_NE(stack, nullptr) << Chain(err);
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
}

} // namespace
