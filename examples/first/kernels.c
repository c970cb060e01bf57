/* Kernel libraries: a library file made, a 3 x 3 edge kernel added and saved, the file read back
   and the kernel found by name, then flipped. */
#include <stdio.h>

#include "eklb.h"

static int Failed(Eerr_ErrorReport **err, const char *what) {
  if (!*err) return 0;
  fprintf(stderr, "kernels: %s failed\n", what);
  eerr_PrintErrorReport(*err, 1, NULL);
  eerr_DeleteErrorReportEx(err);
  return 1;
}

int main(void) {
  static const double kEdge[9] = {-1, 0, 1, -2, 0, 2, -1, 0, 1};
  Eerr_ErrorReport *err = NULL;
  Edlm_List *library = NULL;
  Eklb_Kernel *kernel = NULL, *found = NULL, *flipped = NULL;
  Estr_StringList *names = NULL;
  int i;

  remove("first.klb");
  library = eklb_CreateKernelLibrary("first.klb", &err); /* the file must not exist yet */
  if (library) kernel = eklb_CreateKernel("edge", "east minus west", 3, 3, NULL, &err);
  if (Failed(&err, "making the library")) return 1;
  for (i = 0; i < 9; ++i) ((double *)kernel->matrix->data)[i] = kEdge[i]; /* row by row */
  if (!eklb_AddKernelToLibrary(library, kernel, &err)) eklb_FreeKernel(kernel); /* 0: the kernel stays ours */
  eklb_SaveKernelLibrary(library, "first.klb", &err);
  eklb_CloseKernelLibrary(library);
  if (Failed(&err, "saving the library")) return 1;

  library = eklb_OpenKernelLibrary("first.klb", &err);
  if (library) names = eklb_GetKernelNames(library, &err);
  if (names) found = eklb_GetKernel(library, "edge", &err); /* the library's own, not a copy */
  if (found) flipped = eklb_KernelFlipHorizontal(found, &err);
  if (Failed(&err, "reading the library back")) return 1;
  printf("%d kernel(s), the first \"%s\" (%s), %d x %d; flipped, its first value is %g\n", names->count,
         names->strings[0], found->description, found->matrix->rows, found->matrix->columns,
         ((double *)flipped->matrix->data)[0]);
  estr_StringListDelete(names, NULL);
  eklb_FreeKernel(flipped);
  eklb_CloseKernelLibrary(library);
  remove("first.klb");
  return 0;
}
