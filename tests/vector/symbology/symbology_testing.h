// The symbology tests: the annotation package started on the process's toolkit record, a folder
// on the symbol search path holding a "misc.sml" with the five symbols of the default symbology,
// and a check that each test gives back the heap it took.
#ifndef TAVIRON_TESTS_VECTOR_SYMBOLOGY_TESTING_H
#define TAVIRON_TESTS_VECTOR_SYMBOLOGY_TESTING_H

#include <cstdlib>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "annotation_package.h"
#include "eant_info.h"
#include "eant_init.h"
#include "eant_symbol.h"
#include "ecfg.h"
#include "eint.h"
#include "emsc.h"
#include "eprf.h"
#include "evec_symbology.h"
#include "lower_testing.h"
#include "taviron_testing.h"

namespace taviron::testing {

// The symbols of "misc.sml", at these numbers.
inline constexpr const char *kMiscSymbols[] = {"circle", "crosshair", "rectangle with crosshair",
                                               "circle with crosshair", "diamond"};

class SymbologyTest : public ::testing::Test {
protected:
  void SetUp() override {
    prefs_ = std::make_unique<ScopedEnv>("NORIX_PREFERENCES_PATH", dir_.str().c_str());
    symbols_ = std::make_unique<ScopedEnv>("NORIX_SYMBOL_PATH", dir_.str().c_str());
    ASSERT_NO_FATAL_FAILURE(StartAnnotationPackage(toolkit_));
    WriteMisc();
    // The library is loaded into the package's cache once, before the heap is counted.
    ErrorSlot err;
    ASSERT_EQ(0, eant_SymbolDataGetNumberByName("misc.sml", "circle", &err)) << Chain(err);
    live_ = emsc_TestLiveBlocks();
  }
  void TearDown() override {
    EXPECT_EQ(live_, emsc_TestLiveBlocks()) << "blocks left on the heap";
    EndAnnotationPackage(toolkit_);
  }

  // "misc.sml": the five named symbols, written by the symbol-library writer.
  void WriteMisc() {
    ErrorSlot err;
    Eant_SymbolLibrary *library = eant_SymbolLibraryCreate(&err);
    ASSERT_NE(nullptr, library) << Chain(err);
    for (const char *name : kMiscSymbols) {
      Eant_SymbolData *symbol = eant_SymbolDataSetValues(nullptr, library, nullptr, &err, 1, name, 0);
      ASSERT_NE(nullptr, symbol) << Chain(err);
      eant_SymbolDataAddToLibrary(symbol, library, &err);
      ASSERT_FALSE(err) << Chain(err);
    }
    Eant_SymbolLibraryLayer *layer = eant_SymbolLibraryLayerNew(toolkit_, Path("misc.sml").c_str(), library, &err);
    ASSERT_NE(nullptr, layer) << Chain(err);
    eant_SymbolLibraryLayerWrite(layer, &err);
    ASSERT_FALSE(err) << Chain(err);
    eant_SymbolLibraryLayerClose(layer, &err);
    ASSERT_FALSE(err) << Chain(err);
  }

  std::string Path(const std::string &name) const { return dir_ / name; }

  TempDir dir_{"taviron_evs"};
  std::unique_ptr<ScopedEnv> prefs_, symbols_;
  Eint_InitToolkitData *toolkit_ = nullptr;
  int64_t live_ = 0;
};

// True when some report of the chain is the reporter's report of that code and message.
inline ::testing::AssertionResult InChain(const ErrorSlot &err, const char *reporter, int32_t code,
                                          const std::string &message) {
  for (const Eerr_ErrorReport *report = err.get(); report; report = report->next)
    if (report->reporter && std::string(report->reporter) == reporter && report->code == code &&
        report->message && message == report->message)
      return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "no " << reporter << " #" << code << " \"" << message << "\" in\n"
                                       << Chain(err);
}

} // namespace taviron::testing

#endif
