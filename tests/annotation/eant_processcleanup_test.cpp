// The final clean-up of a process frees what the packages started on the toolkit record, the
// blocks handed to esmg_ProcessInit and the main window, once per process.
#include "esmg.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "eant.h"
#include "eint.h"
#include "emif.h"
#include "emsc.h"
#include "ewin.h"
#include "taviron_testing.h"

namespace {

// Each test runs in a process of its own (ctest), with a runtime directory of its own.
class ProcessCleanUp : public ::testing::Test {
protected:
  void SetUp() override {
    folder_.emplace("esmg_cleanup");
    setenv("TAVIRON_RUNTIME_DIR", (folder_->str() + "/run").c_str(), 1);
    setenv("TAVIRON_SESSION_MANAGER_NAME", "smtest", 1);
    unsetenv("TAVIRON_BATCH_RUN");
  }

  std::optional<taviron::testing::TempDir> folder_;
};

TEST_F(ProcessCleanUp, TheFinalCleanUpFreesThePackagesBlocksAndWindowOnce) {
  Eint_InitToolkitData *toolkit = eint_InitToolkit(nullptr);
  ASSERT_NE(toolkit, nullptr);
  eant_Init(toolkit, nullptr);
  ASSERT_NE(toolkit->annotationData, nullptr);
  toolkit->plotFileHeader = static_cast<void **>(emsc_HeapMalloc(sizeof(void *)));
  *toolkit->plotFileHeader = emif_DesignCreate(nullptr, "PlotFileHeaderTest", nullptr, EMIF_TYPE_S32, "v", 0);
  auto **blocks = static_cast<void **>(emsc_HeapMalloc(3 * sizeof(void *)));
  blocks[0] = emsc_HeapMalloc(10);
  blocks[2] = emsc_HeapMalloc(20);
  EXPECT_EQ(esmg_ProcessInit(3, blocks), 3);
  const int64_t live = emsc_TestLiveBlocks();
  const Ewin_Window window = ewin_CreateWindow("esmgTestMain", "x", nullptr);
  ASSERT_NE(window, 0);
  EXPECT_EQ(esmg_SetAppMainWindowHandle(window), window);
  EXPECT_EQ(esmg_SetAppMainWindowHandle(0), 0);
  EXPECT_EQ(esmg_GetAppMainWindowHandle(), window);

  esmg_ProcessCleanupCode(0);
  EXPECT_EQ(eint_GetInit(), nullptr);
  EXPECT_EQ(emif_FindDesignByName(nullptr, "PlotFileHeaderTest", nullptr), nullptr);
  EXPECT_LE(emsc_TestLiveBlocks(), live - 3); // the two blocks and their array at least
  EXPECT_EQ(esmg_GetAppMainWindowHandle(), 0);
  EXPECT_EQ(ewin_IsWindow(window), 0);

  // Once per process: a record made afterwards stays.
  ASSERT_NE(eint_InitToolkit(nullptr), nullptr);
  esmg_ProcessCleanupCode(0);
  EXPECT_NE(eint_GetInit(), nullptr);
  eint_DeInit();
}

} // namespace
