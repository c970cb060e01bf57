// Arbitrary look-up tables, kernel files and keys (parts of the input separated by 0x01): a 5 x 5
// kernel, nothing, or a report, never a crash, a leak or a hang.
#include <cstdint>
#include <string>

#include "eklb.h"
#include "emsc.h"
#include "epmg.h"
#include "estr.h"
#include "fuzz_support.h"

namespace {

// The getter has no argument for context, so the paths reach it through these globals, set once
// before it is installed.
std::string lutPath, kernelPath;

void PreferenceGet(int32_t *, Epmg_Preference **record, Eerr_ErrorReport **) {
  const std::string name = (*record)->name;
  (*record)->valueType = EPMG_TYPE_STRING;
  (*record)->value.string = estr_Duplicate(name == "mtfc_lut" ? lutPath.c_str() : name == "mtfc_kernels" ? kernelPath.c_str() : "");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > (1 << 16)) return 0;
  static const bool installed = [] {
    lutPath = taviron::fuzz::ScratchFile("lut.csv");
    kernelPath = taviron::fuzz::ScratchFile("kernels.csv");
    epmg_PreferenceImplementationMethodsSet(EPMG_METHOD_GET, &PreferenceGet, 0, nullptr);
    return true;
  }();
  (void)installed;
  taviron::fuzz::Reader in{data, size};
  // The declarators are evaluated left to right, so the parts are taken in this order. Key text
  // after a NUL is not seen, as the keys are passed on as C strings.
  const std::string lut = in.Part(), kernels = in.Part(), key1 = in.Part(), key2 = in.Part(), key3 = in.Part();
  if (!taviron::fuzz::WriteFile(lutPath, lut.data(), lut.size()) ||
      !taviron::fuzz::WriteFile(kernelPath, kernels.data(), kernels.size()))
    return 0;
  // Starting at -1 shows whether the call wrote the sizes: without values both must come back as
  // 0, with or without a report.
  int32_t rows = -1, columns = -1;
  double *values = nullptr;
  Eerr_ErrorReport *err = nullptr;
  eklb_MTFCGetKernel(key1.c_str(), key2.c_str(), key3.c_str(), &rows, &columns, &values, &err);
  if (values ? rows != 5 || columns != 5 || err : rows != 0 || columns != 0) __builtin_trap();
  if (values) {
    // Reading all 25 values lets a memory checker notice a buffer shorter than 5 x 5; the sum
    // itself is not used.
    double sum = 0;
    for (int k = 0; k < 25; ++k) sum += values[k];
    (void)sum;
  }
  emsc_HeapFree(values);
  eerr_DeleteErrorReportEx(&err);
  return 0;
}
