/*
 * Exercises the accessors of the Ewrp_WarpInfo record through its C functions. One test runs the
 * same getters over a newly created record and over a null pointer, and expects zero or null from
 * both. The other writes fields through setters and compares the whole memory of the record with a
 * twin built by hand, so a write outside the intended field shows up. Records come from the create
 * function and go back through the delete function.
 */
#include "ewrp.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "taviron_testing.h"

namespace {

// A new record, and a missing one, read zero through every getter.
TEST(EwrpWarpInfo, ANewRecordReadsZeroThroughEveryGetter) {
  taviron::testing::ErrorSlot err;
  Ewrp_WarpInfo *info = ewrp_WarpInfoCreate(&err);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(err.get(), nullptr);
  // The casts give both elements one type, which the braced list needs to deduce its element type.
  for (const Ewrp_WarpInfo *record :
       {static_cast<const Ewrp_WarpInfo *>(info), static_cast<const Ewrp_WarpInfo *>(nullptr)}) {
    EXPECT_EQ(ewrp_InputfilenameGet(record), nullptr);
    EXPECT_EQ(ewrp_RefProparmGet(record), nullptr);
    const std::vector<int32_t> words = {ewrp_InputWidthGet(record),   ewrp_InputHeightGet(record),
                                        ewrp_RefUnitsGet(record),     ewrp_ElevUnitsGet(record),
                                        ewrp_InLiteFlagGet(record),   ewrp_DisplayIDGet(record),
                                        ewrp_DisplayIDMagGet(record), ewrp_InPelvimorFlagGet(record)};
    for (int32_t word : words) EXPECT_EQ(word, 0);
    const std::vector<void *> pointers = {
        ewrp_RefElevInfoGet(record),      ewrp_ZavRootGet(record),        ewrp_ViewerConnectionGet(record),
        ewrp_TranslationTableGet(record), ewrp_InputControlGet(record),   ewrp_ReferenceControlGet(record),
        ewrp_InputCheckGet(record),       ewrp_ReferenceCheckGet(record), ewrp_ModelInfoGet(record)};
    for (void *pointer : pointers) EXPECT_EQ(pointer, nullptr);
  }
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
  // Comparing after a single setter pins a stray write on that setter before the others run.
  EXPECT_EQ(std::memcmp(info, &expected, sizeof expected), 0);
  ewrp_RefUnitsSet(info, 7);
  ewrp_ElevUnitsSet(info, 3);
  ewrp_RefElevInfoSet(info, &marker);
  ewrp_ModelInfoSet(info, &marker);
  ewrp_ParseResultSet(info, &marker);
  ewrp_ResidualsSet(info, &marker);
  // The field is already null, so the twin needs no matching assignment.
  ewrp_ElevFilenameSet(info, nullptr);
  // The marker serves only as a recognisable address; the test never reads it as parameters.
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
  // A missing record has nothing to set.
  ewrp_RefProparmSet(nullptr, nullptr);
  // These calls have no expectation after them: they pass by returning without a crash.
  ewrp_RefUnitsSet(nullptr, 7);
  ewrp_RefElevInfoSet(nullptr, &marker);
  ewrp_ElevConstantSet(nullptr, 12.5);
  ewrp_ElevFilenameSet(nullptr, nullptr);
  ewrp_ElevUnitsSet(nullptr, 3);
  ewrp_ParseResultSet(nullptr, &marker);
  ewrp_ModelInfoSet(nullptr, &marker);
  ewrp_ResidualsSet(nullptr, &marker);
}

} // namespace
