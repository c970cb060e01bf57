// Arbitrary bytes as the parameter blocks of the feature-space, threshold and alarm block
// functions, over small input stacks: a result or a report, never a read outside the block or the
// stacks. The first two bytes shape the input (bands, rows, columns, a mask, the count and size of
// the feature-space masks); the rest is the parameter block, of exactly its size. The seeds are
// well-formed blocks of each layout and blocks whose counts reach past their end.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "efla.h"
#include "egda.h"

namespace {

Egda_BaseData *Bytes(int32_t rows, int32_t columns, uint8_t fill) {
  Egda_BaseData *m = egda_BaseDataCreate(rows, columns, EGDA_TYPE_U8, EGDA_RASTER, nullptr, nullptr);
  if (m) std::memset(m->data, fill, static_cast<std::size_t>(rows) * columns);
  return m;
}

// The report a refusal leaves is dropped; the output handed back must be the one given.
void Check(Egda_BaseData *given, Egda_BaseData *returned, Eerr_ErrorReport **err) {
  if (given != returned) __builtin_trap();
  eerr_DeleteErrorReportEx(err);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const bool quiet = [] {
    // The classes' lines go nowhere.
    return std::freopen("/dev/null", "w", stdout) != nullptr;
  }();
  (void)quiet;
  if (size < 2 || size > (1 << 16)) return 0;
  const int32_t bands = 1 + (data[0] & 3), rows = 1 + ((data[0] >> 2) & 3), columns = 1 + ((data[0] >> 4) & 3);
  const bool masked = (data[0] & 0x40) != 0;
  const int32_t maskStacks = data[1] & 3, grid = 1 + ((data[1] >> 2) & 15);
  // The block of exactly its size, on the heap, so that a read past its end is caught.
  const std::vector<uint8_t> params(data + 2, data + size);
  const auto blockSize = static_cast<int32_t>(params.size());
  const void *block = params.empty() ? static_cast<const void *>(&blockSize) : params.data();

  Egda_BaseDataStack *image = egda_BaseDataStackCreate(bands, rows, columns, EGDA_TYPE_F64, EGDA_RASTER, nullptr);
  std::vector<Egda_BaseDataStack *> stacks{image};
  for (int32_t k = 0; k < maskStacks; ++k) {
    Egda_BaseDataStack *s = egda_BaseDataStackPtrCreate(1, nullptr);
    if (s) s->layers[0] = Bytes(grid, grid, static_cast<uint8_t>(k + 1));
    stacks.push_back(s);
  }
  Egda_BaseData *mask = masked ? Bytes(rows, columns, 1) : nullptr;
  if (image) {
    // Small values, zeros among them, so that cells are hit and missed.
    for (int32_t b = 0; b < bands; ++b)
      for (int32_t i = 0; i < rows * columns; ++i)
        reinterpret_cast<double *>(image->layers[b]->data)[i] = static_cast<double>((i * 3 + b * 5) % 7);
  }
  Egda_ArgumentList input{static_cast<int32_t>(stacks.size()), stacks.data(), mask};
  Egda_BaseData *out = Bytes(rows, columns, 0);
  Egda_BaseData *fs = Bytes(grid, grid, 0);
  Eerr_ErrorReport *err = nullptr;

  if (blockSize >= EFLA_IMAGE_TO_FS_HEADER) {
    int32_t width = 0, height = 0;
    efla_GetSizeFromParams(block, &width, &height);
  }
  if (blockSize >= 4) efla_GetFScountFromParams(block);
  Efla_AlarmClasses *classes = efla_AlarmClassesFromParams(block, blockSize, &err);
  if (!classes && !err) __builtin_trap(); // a failure always says why
  eerr_DeleteErrorReportEx(&err);
  efla_AlarmClassesPrint(classes);
  efla_AlarmClassesDelete(classes);
  Check(fs, efla_ImageToFeatureSpaceFunction(&input, fs, block, blockSize, &err), &err);
  Check(out, efla_FeatureSpaceToImageFunction(&input, out, block, blockSize, &err), &err);
  Check(out, efla_ThreshFunction(&input, out, block, blockSize, &err), &err);
  Check(out, efla_AlarmFunction(&input, out, block, blockSize, &err), &err);

  egda_BaseDataDelete(fs, nullptr);
  egda_BaseDataDelete(out, nullptr);
  egda_BaseDataDelete(mask, nullptr);
  for (std::size_t k = 1; k < stacks.size(); ++k)
    if (stacks[k]) egda_BaseDataDelete(stacks[k]->layers[0], nullptr);
  for (Egda_BaseDataStack *s : stacks) egda_BaseDataStackDelete(s, nullptr);
  return 0;
}
