/* Kernel libraries: a library file made, a 3 x 3 edge kernel added and saved, the file read back
   and the kernel found by name, flipped, and convolved with a ramp rising eastward. */
#include <stdio.h>

#include "egda.h"
#include "egda_nf.h"
#include "eklb.h"

#define SIZE 6

static int Failed(Eerr_ErrorReport **err, const char *what) {
  if (!*err) return 0;
  fprintf(stderr, "kernels: %s failed\n", what);
  eerr_PrintErrorReport(*err, 1, NULL);
  eerr_DeleteErrorReportEx(err);
  return 1;
}

/* Element (row r, column c) of a kernel's matrix: an f64 matrix (EGDA_MATRIX), kept column by
   column like every matrix, so the pitch steps from one column to the next. */
static double *At(const Egda_BaseData *matrix, int r, int c) {
  return (double *)(matrix->origin + (size_t)c * matrix->pitch) + r;
}

int main(void) {
  /* East minus west, row by row from the top: its transpose would be south minus north. */
  static const double kEdge[3][3] = {{-1, 0, 1}, {-2, 0, 2}, {-1, 0, 1}};
  Eerr_ErrorReport *err = NULL;
  Edlm_List *library = NULL;
  Eklb_Kernel *kernel = NULL, *found = NULL, *flipped = NULL;
  Estr_StringList *names = NULL;
  int r, c, ok;
  double east = 0;

  remove("first.klb");
  library = eklb_CreateKernelLibrary("first.klb", &err); /* the file must not exist yet */
  if (library) kernel = eklb_CreateKernel("edge", "east minus west", 3, 3, NULL, &err);
  if (Failed(&err, "making the library")) return 1;
  for (r = 0; r < 3; ++r)
    for (c = 0; c < 3; ++c) *At(kernel->matrix, r, c) = kEdge[r][c];
  if (!eklb_AddKernelToLibrary(library, kernel, &err)) eklb_FreeKernel(kernel); /* 0: the kernel stays ours */
  eklb_SaveKernelLibrary(library, "first.klb", &err); /* the file lists the values row by row */
  eklb_CloseKernelLibrary(library);
  if (Failed(&err, "saving the library")) return 1;

  library = eklb_OpenKernelLibrary("first.klb", &err);
  if (library) names = eklb_GetKernelNames(library, &err);
  if (names) found = eklb_GetKernel(library, "edge", &err); /* the library's own, not a copy */
  if (found) flipped = eklb_KernelFlipHorizontal(found, &err);
  if (Failed(&err, "reading the library back")) return 1;
  printf("%d kernel(s), the first \"%s\" (%s), %d x %d; flipped, its upper left value is %g\n", names->count,
         names->strings[0], found->description, found->matrix->rows, found->matrix->columns,
         *At(flipped->matrix, 0, 0));
  ok = *At(flipped->matrix, 0, 0) == 1;

  /* Convolution: the kernel's matrix, put in a pointer stack (which never frees it), is option 0
     of egda_NfConvolution; element (row i, column j) weights the window cell i rows and j columns
     from the window's upper left cell. A ramp rising 10 a column eastward and 1 a row southward
     gives 8 x 10 = 80 inside; the transposed kernel would give 8. */
  {
    const Egda_Window window = {3, 3, -1, -1};
    Egda_BaseDataStack *ramp = egda_BaseDataStackCreate(1, SIZE, SIZE, EGDA_TYPE_F64, EGDA_RASTER, &err);
    Egda_BaseDataStack *edges = NULL, *weights = NULL;
    Egda_ArgumentList *arguments = NULL, *options = NULL;
    if (!err) edges = egda_BaseDataStackCreate(1, SIZE, SIZE, EGDA_TYPE_F64, EGDA_RASTER, &err);
    if (!err) weights = egda_BaseDataStackPtrCreate(1, &err);
    if (Failed(&err, "making the layers")) return 1;
    weights->layers[0] = found->matrix;
    for (r = 0; r < SIZE; ++r)
      for (c = 0; c < SIZE; ++c)
        ((double *)(ramp->layers[0]->origin + (size_t)r * ramp->layers[0]->pitch))[c] = 10.0 * c + r;
    arguments = egda_ArgumentListCreate(&err, ramp, NULL);
    if (!err) options = egda_ArgumentListCreate(&err, weights, NULL);
    if (!err)
      egda_BaseDataStackNeighbourhoodFunction(emsc_AddressOf_egda_NfConvolution(), edges, arguments, &window, options,
                                              &err);
    if (Failed(&err, "the convolution")) return 1;
    east = ((double *)(edges->layers[0]->origin + (size_t)(SIZE / 2) * edges->layers[0]->pitch))[SIZE / 2];
    printf("convolved with a ramp rising 10 eastward and 1 southward: %g\n", east);
    ok = ok && east == 80;
    egda_ArgumentListDelete(arguments, NULL);
    egda_ArgumentListDelete(options, NULL);
    egda_BaseDataStackDelete(ramp, NULL);
    egda_BaseDataStackDelete(edges, NULL);
    egda_BaseDataStackDelete(weights, NULL);
  }

  estr_StringListDelete(names, NULL);
  eklb_FreeKernel(flipped);
  eklb_CloseKernelLibrary(library);
  remove("first.klb");
  return ok ? 0 : 1;
}
