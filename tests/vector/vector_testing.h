// A layer record whose format function table the test fills with its own functions.
#ifndef TAVIRON_TESTS_VECTOR_VECTOR_TESTING_H
#define TAVIRON_TESTS_VECTOR_VECTOR_TESTING_H

#include <gtest/gtest.h>

#include "emsc.h"
#include "evec_layer.h"
#include "lower_testing.h"

namespace taviron::testing {

class LayerTest : public ::testing::Test {
protected:
  void SetUp() override {
    blocks_ = emsc_TestLiveBlocks();
    layer = evec_MVSCreate(nullptr);
    functs = evec_EvecFunctsCreate();
    ASSERT_NE(layer, nullptr);
    ASSERT_NE(functs, nullptr);
    layer->functs = functs;
  }
  void TearDown() override {
    evec_MVSDelete(layer, nullptr);
    evec_EvecFunctsDestroy(functs);
    EXPECT_EQ(emsc_TestLiveBlocks(), blocks_) << "heap blocks left";
  }

  MVS *layer = nullptr;
  EvecFuncts *functs = nullptr;

private:
  int64_t blocks_ = 0;
};

} // namespace taviron::testing

#endif
