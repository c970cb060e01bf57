/* Fourier transforms and convolution: the spectrum of a sampled cosine (a one-dimensional real
   transform) peaks at its frequency, the inverse gives the samples back, and a 3 x 3 box kernel
   convolved with one bright pixel spreads it over nine cells. */
#include <math.h>
#include <stdio.h>

#include "edsp.h"
#include "egda.h"
#include "egda_nf.h"

#define N 64

static int Failed(Eerr_ErrorReport **err, const char *what) {
  if (!*err) return 0;
  fprintf(stderr, "fourier: %s failed\n", what);
  eerr_PrintErrorReport(*err, 1, NULL);
  eerr_DeleteErrorReportEx(err);
  return 1;
}

int main(void) {
  Eerr_ErrorReport *err = NULL;
  float samples[N], spectrum[N], back[N];
  const Edsp_Complex *cells = (const Edsp_Complex *)spectrum; /* the packed spectrum: N/2 cells */
  int k, peak = 1, ok = 1;
  double largest = 0, worst = 0;

  /* The forward real transform (sizes are powers of two) packs F(0) and F(N/2) into cell 0 and
     F(k) into cell k; the inverse is scaled, so forward then inverse is the identity. */
  for (k = 0; k < N; ++k) samples[k] = (float)cos(2 * 3.14159265358979 * 5 * k / N);
  edsp_OneDRealFFT(samples, spectrum, N, EDSP_FORWARD, &err);
  if (Failed(&err, "the forward transform")) return 1;
  for (k = 1; k < N / 2; ++k) {
    const double power = cells[k].re * cells[k].re + cells[k].im * cells[k].im;
    if (power > largest) largest = power, peak = k;
  }
  edsp_OneDRealFFT(spectrum, back, N, EDSP_INVERSE, &err);
  if (Failed(&err, "the inverse transform")) return 1;
  for (k = 0; k < N; ++k) worst = fmax(worst, fabs(back[k] - samples[k]));
  printf("spectrum: peak at frequency %d; inverse off by %.1e at most\n", peak, worst);
  ok = peak == 5 && worst < 1e-5;

  /* Convolution: the neighbourhood object egda_NfConvolution with the kernel as its one option
     (window rows x columns values of the layer's type, here f64). */
  {
    const Egda_Window window = {3, 3, -1, -1};
    Egda_BaseDataStack *image = egda_BaseDataStackCreate(1, 7, 7, EGDA_TYPE_F64, EGDA_RASTER, &err);
    Egda_BaseDataStack *blurred = err ? NULL : egda_BaseDataStackCreate(1, 7, 7, EGDA_TYPE_F64, EGDA_RASTER, &err);
    Egda_BaseDataStack *kernel = err ? NULL : egda_BaseDataStackCreate(1, 3, 3, EGDA_TYPE_F64, EGDA_MATRIX, &err);
    Egda_ArgumentList *arguments = NULL, *options = NULL;
    int r, c, lit = 0;
    if (Failed(&err, "making the layers")) return 1;
    for (k = 0; k < 9; ++k) ((double *)kernel->layers[0]->data)[k] = 1.0 / 9;
    ((double *)(image->layers[0]->origin + 3 * (size_t)image->layers[0]->pitch))[3] = 9.0;
    arguments = egda_ArgumentListCreate(&err, image, NULL);
    if (!err) options = egda_ArgumentListCreate(&err, kernel, NULL);
    if (!err)
      egda_BaseDataStackNeighbourhoodFunction(emsc_AddressOf_egda_NfConvolution(), blurred, arguments, &window, options,
                                              &err);
    if (Failed(&err, "the convolution")) return 1;
    for (r = 0; r < 7; ++r)
      for (c = 0; c < 7; ++c)
        lit += fabs(((double *)(blurred->layers[0]->origin + (size_t)r * blurred->layers[0]->pitch))[c] - 1.0) < 1e-9;
    printf("convolution: %d cells of value 1 around the bright pixel\n", lit);
    ok = ok && lit == 9;
    egda_ArgumentListDelete(arguments, NULL);
    egda_ArgumentListDelete(options, NULL);
    egda_BaseDataStackDelete(image, NULL);
    egda_BaseDataStackDelete(blurred, NULL);
    egda_BaseDataStackDelete(kernel, NULL);
  }
  return ok ? 0 : 1;
}
