// The neighbourhood kernels, the boundary and aggregation of class maps, the terrain kernels and the
// radar filters against their naive reference: the input's first byte chooses the kernel, the rest
// the case (sizes, window, matrix, cell count, values with the ends of s32, mask, value and centre
// sets with or without bin functions, fraction, boundary and interior values, priority table, real
// factors, the output's content before the call). A difference from the reference, a report, or a
// fault of the sanitizers is a finding.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "focal_case.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  const std::vector<uint8_t> bytes(data, data + size);
  const auto &kernels = taviron::testing::FocalKernels();
  const taviron::testing::FocalKernel &kernel = kernels[bytes[0] % kernels.size()];
  std::size_t at = 1;
  // Two bytes per number; zeros once the input is used up.
  const taviron::testing::Draw draw = [&]() -> uint32_t {
    uint32_t v = 0;
    for (int i = 0; i < 2; ++i) v = v << 8 | (at < bytes.size() ? bytes[at++] : 0u);
    return v * 2654435761u >> 8 ^ v;
  };
  const std::string difference = taviron::testing::CompareRandom(kernel, draw);
  if (!difference.empty()) {
    std::fprintf(stderr, "%s\n", difference.c_str());
    std::abort();
  }
  return 0;
}
