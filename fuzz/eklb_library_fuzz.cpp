// Arbitrary bytes read as a kernel library file: a library of uniquely named f64 kernels within
// the size bound, or a report, never a crash, a leak or a hang. A library that reads must save
// and read back the same (names, descriptions, sizes and the bits of every value), and the
// editing operations on its first small kernel must not fault.
#include <cstdint>
#include <cstring>
#include <set>
#include <string>

#include "egda_pixel.h"
#include "eklb.h"
#include "fuzz_support.h"

namespace {

// The list stores pointers, so the address it gives is that of a slot, and one dereference yields
// the kernel. The address is not tested, so i must lie in 0 to count - 1; the loops and the count
// > 0 test in the entry point see to that.
Eklb_Kernel *At(Edlm_List *library, int32_t i) { return *static_cast<Eklb_Kernel **>(edlm_GetAddr(library, i, nullptr)); }

// Shapes are compared before values, so that one pair of indices is valid in both matrices. Values
// are compared by their bytes: a NaN whose bits are kept equals itself, while 0.0 and -0.0 differ.
// Both matrices must hold doubles.
bool Same(const Eklb_Kernel &a, const Eklb_Kernel &b) {
  if (std::strcmp(a.name, b.name) != 0 || std::strcmp(a.description, b.description) != 0) return false;
  const Egda_BaseData &m = *a.matrix, &n = *b.matrix;
  if (m.rows != n.rows || m.columns != n.columns) return false;
  for (int32_t i = 0; i < m.rows; ++i)
    for (int32_t j = 0; j < m.columns; ++j)
      if (std::memcmp(&taviron::lower::At<double>(m, i, j), &taviron::lower::At<double>(n, i, j), sizeof(double)) != 0)
        return false;
  return true;
}

// Every editing operation with arguments taken from the kernel's first value.
void Edit(const Eklb_Kernel *k) {
  const double v = taviron::lower::At<double>(*k->matrix, 0, 0);
  // The range test comes before the conversion because casting a NaN or a double outside int32_t
  // is undefined. A NaN fails the comparisons and becomes 3, as does 1e300; -2.7 becomes -2. So n
  // stays within -63 to 63, and the size asked for below, n + 2 by 2 * n + 1, can be zero or
  // negative: -2 asks for 0 by -3.
  const auto n = static_cast<int32_t>(v > -64 && v < 64 ? v : 3);
  Eklb_Kernel *made[] = {
      eklb_KernelShiftRightCircular(k, n, nullptr), eklb_KernelShiftLeftCircular(k, n, nullptr),
      eklb_KernelShiftUpCircular(k, n, nullptr), eklb_KernelShiftDownCircular(k, n, nullptr),
      eklb_KernelShiftRightFill(k, n, v, nullptr), eklb_KernelShiftLeftFill(k, n, v, nullptr),
      eklb_KernelShiftUpFill(k, n, v, nullptr), eklb_KernelShiftDownFill(k, n, v, nullptr),
      eklb_KernelFlipHorizontal(k, nullptr), eklb_KernelFlipVertical(k, nullptr), eklb_KernelFlipULLR(k, nullptr),
      eklb_KernelFlipLLUR(k, nullptr), eklb_KernelRotate90Counterclockwise(k, nullptr), eklb_KernelRotate180(k, nullptr),
      eklb_KernelRotate90Clockwise(k, nullptr), eklb_KernelReflectCopyLeftToRight(k, nullptr),
      eklb_KernelReflectCopyRightToLeft(k, nullptr), eklb_KernelReflectCopyTopToBottom(k, nullptr),
      eklb_KernelReflectCopyBottomToTop(k, nullptr), eklb_KernelReflectCopyULToLR(k, nullptr),
      eklb_KernelReflectCopyURToLL(k, nullptr), eklb_KernelReflectCopyLLToUR(k, nullptr),
      eklb_KernelReflectCopyLRToUL(k, nullptr), eklb_KernelRotateCopyLeftToRight(k, nullptr),
      eklb_KernelRotateCopyRightToLeft(k, nullptr), eklb_KernelRotateCopyTopToBottom(k, nullptr),
      eklb_KernelRotateCopyBottomToTop(k, nullptr), eklb_KernelRotateCopyULToLR(k, nullptr),
      eklb_KernelRotateCopyURToLL(k, nullptr), eklb_KernelRotateCopyLLToUR(k, nullptr),
      eklb_KernelRotateCopyLRToUL(k, nullptr), eklb_KernelFillRectangle(k, n, n / 2, v, nullptr),
      eklb_KernelFillCircle(k, v, 1, nullptr), eklb_KernelNormalize(k, nullptr),
      eklb_KernelChangeSize(k, n + 2, 2 * n + 1, v, nullptr),
  };
  for (Eklb_Kernel *m : made) eklb_FreeKernel(m);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > (1 << 16)) return 0;
  const std::string path = taviron::fuzz::ScratchFile("kernels.klb"), saved = taviron::fuzz::ScratchFile("saved.klb");
  if (!taviron::fuzz::WriteFile(path, data, size)) return 0;
  Eerr_ErrorReport *err = nullptr;
  Edlm_List *library = eklb_OpenKernelLibrary(path.c_str(), &err);
  if (!library == !err) __builtin_trap(); // one of them
  eerr_DeleteErrorReportEx(&err);
  if (!library) return 0;
  const int32_t count = edlm_CountList(library, nullptr);
  std::set<std::string> names;
  for (int32_t i = 0; i < count; ++i) {
    const Eklb_Kernel *k = At(library, i);
    // The null tests stand first because the later terms read through these pointers. The product
    // is taken in 64 bits, as 65536 x 65536 would overflow 32. For a name already in the set,
    // insert returns false in second, which is how a duplicate is caught.
    if (!k || !k->name || !k->description || !k->matrix || k->matrix->pixelType != EGDA_TYPE_F64 ||
        int64_t{k->matrix->rows} * k->matrix->columns > EKLB_MAX_KERNEL_ELEMENTS || !names.insert(k->name).second)
      __builtin_trap();
  }
  eklb_SaveKernelLibrary(library, saved.c_str(), &err);
  if (err) __builtin_trap();
  Edlm_List *again = eklb_OpenKernelLibrary(saved.c_str(), &err);
  // Equal counts let the loop below use one index for both libraries, so a kernel that moved to
  // another place also counts as a difference.
  if (!again || err || edlm_CountList(again, nullptr) != count) __builtin_trap();
  for (int32_t i = 0; i < count; ++i)
    if (!Same(*At(library, i), *At(again, i))) __builtin_trap();
  // The limit of 4096 elements keeps the cost of an input down, as Edit builds dozens of kernels
  // from this one.
  if (count > 0 && At(library, 0)->matrix->count <= 4096) Edit(At(library, 0));
  eklb_CloseKernelLibrary(again);
  eklb_CloseKernelLibrary(library);
  return 0;
}
