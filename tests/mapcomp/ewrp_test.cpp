#include "ewrp.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "taviron_testing.h"

namespace {

TEST(EwrpWarpInfo, ANewRecordReadsZeroThroughEveryGetter) {
  taviron::testing::ErrorSlot err;
  Ewrp_WarpInfo *info = ewrp_WarpInfoCreate(&err);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(err.get(), nullptr);
  EXPECT_EQ(ewrp_InputfilenameGet(info), nullptr);
  EXPECT_EQ(ewrp_RefProparmGet(info), nullptr);
  const std::vector<int32_t> words = {ewrp_InputWidthGet(info),   ewrp_InputHeightGet(info),
                                      ewrp_RefUnitsGet(info),     ewrp_ElevUnitsGet(info),
                                      ewrp_InLiteFlagGet(info),   ewrp_DisplayIDGet(info),
                                      ewrp_DisplayIDMagGet(info), ewrp_InPelvimorFlagGet(info)};
  for (int32_t word : words) EXPECT_EQ(word, 0);
  const std::vector<void *> pointers = {
      ewrp_RefElevInfoGet(info),      ewrp_ZavRootGet(info),        ewrp_ViewerConnectionGet(info),
      ewrp_TranslationTableGet(info), ewrp_InputControlGet(info),   ewrp_ReferenceControlGet(info),
      ewrp_InputCheckGet(info),       ewrp_ReferenceCheckGet(info), ewrp_ModelInfoGet(info)};
  for (void *pointer : pointers) EXPECT_EQ(pointer, nullptr);
  ewrp_WarpInfoDelete(info);
}

// Each setter writes its own field and nothing else: the record is compared byte by byte.
TEST(EwrpWarpInfo, ASetterChangesItsFieldAlone) {
  Ewrp_WarpInfo *info = ewrp_WarpInfoCreate(nullptr);
  int marker = 0;
  Ewrp_WarpInfo expected;
  std::memset(&expected, 0, sizeof expected); // padding included
  ewrp_ElevConstantSet(info, 12.5);
  expected.elevConstant = 12.5;
  EXPECT_EQ(std::memcmp(info, &expected, sizeof expected), 0);
  ewrp_RefUnitsSet(info, 7);
  ewrp_ElevUnitsSet(info, 3);
  ewrp_RefElevInfoSet(info, &marker);
  ewrp_ModelInfoSet(info, &marker);
  ewrp_ParseResultSet(info, &marker);
  ewrp_ResidualsSet(info, &marker);
  ewrp_ElevFilenameSet(info, nullptr);
  ewrp_RefProparmSet(info, reinterpret_cast<Eprj_ProParameters *>(&marker));
  expected.refProparm = reinterpret_cast<Eprj_ProParameters *>(&marker);
  expected.refUnits = 7;
  expected.elevUnits = 3;
  expected.refElevInfo = expected.modelInfo = expected.parseResult = expected.residuals = &marker;
  EXPECT_EQ(std::memcmp(info, &expected, sizeof expected), 0);
  EXPECT_EQ(ewrp_RefUnitsGet(info), 7);
  EXPECT_EQ(ewrp_ElevUnitsGet(info), 3);
  EXPECT_EQ(ewrp_RefElevInfoGet(info), &marker);
  EXPECT_EQ(ewrp_ModelInfoGet(info), &marker);
  EXPECT_EQ(ewrp_RefProparmGet(info), expected.refProparm);
  ewrp_WarpInfoDelete(info);
  ewrp_WarpInfoDelete(nullptr);
}

} // namespace
