/* Signal processing: fast Fourier transforms of single-precision data (one- and two-dimensional,
   complex and real, and one-dimensional along a path of cells), the power-of-two ceiling, and the
   direct convolution kernels of the neighbourhood object egda_NfConvolution (egda_nf.h).

   Sizes are powers of two; a transform given another size (or one below 1) leaves its data as it
   is. None of these functions allocates a result or reports a failure of its own: each clears the
   error slot and returns 0. They may be called from any thread at once.

   Direction isign: -1 forward, kernel e^(-2 pi i jk/N), unscaled; 1 inverse, kernel e^(+2 pi i
   jk/N), scaled by 1/N so that forward then inverse gives the input back. Any other value: the
   complex transforms run the inverse kernel unscaled; the one-dimensional real transforms take it
   as 1; edsp_TwoDRealFFT unpacks the spectrum into the complex spectrum of the rows read as
   complex pairs (what the inverse hands to its complex transform) and stops there.

   Real packing (n reals give n/2 complex cells in the same memory): cell 0 holds (F(0), F(n/2)),
   both real; cell k holds F(k) for k = 1 .. n/2 - 1, with F(k) = sum x(m) e^(-2 pi i km/n). The
   inverse real transform takes exactly this packing.

   Two-dimensional real packing (ny rows of nx reals give ny rows of c = nx/2 cells, g = ny/2,
   F(k, m) the spectrum with row frequency k and column frequency m): row 0 cell 0 holds
   (F(0, 0), F(g, 0)) and row g cell 0 (F(0, c), F(g, c)); rows 1 .. g-1 cell 0 F(k, 0), rows
   g+1 .. ny-1 cell 0 F(k, c); every row's cells 1 .. c-1 F(k, m). One row (ny = 1) is packed as a
   one-dimensional real sequence. */
#ifndef TAVIRON_EDSP_H
#define TAVIRON_EDSP_H

#include <stdint.h>

#include "eerr.h"
#include "egda.h"

#include "taviron_export.h"

TAVIRON_BEGIN_DECLS

/* A complex value: the c64 pixel layout. */
typedef struct {
  float re;
  float im;
} Edsp_Complex;

/* The direction codes. */
#define EDSP_FORWARD (-1)
#define EDSP_INVERSE 1

/* Copies n values from in to out when they differ and transforms out in place. */
int32_t edsp_OneDComplexFFT(const Edsp_Complex *in, Edsp_Complex *out, int32_t n, int32_t isign,
                            Eerr_ErrorReport **err);
/* n reals: forward, reals of in to the packed spectrum in out; inverse, the packed spectrum of in
   to reals in out (in and out may be the same array). One real (n = 1) is its own spectrum: it is
   copied to out in either direction. */
int32_t edsp_OneDRealFFT(const float *in, float *out, int32_t n, int32_t isign, Eerr_ErrorReport **err);
/* The complex transform of the path whose element k is cell colOffset + colIndex[k] of row
   rows[rowIndex[k]], in place. */
int32_t edsp_OneDIndexedComplexFFT(Edsp_Complex **rows, int32_t n, const int32_t *rowIndex,
                                   const int32_t *colIndex, int32_t colOffset, int32_t isign,
                                   Eerr_ErrorReport **err);
/* The real transform of the path whose element k is float colOffset + colIndex[k] of row
   rows[rowIndex[k]], in place (the packed spectrum along the same path). */
int32_t edsp_OneDIndexedRealFFT(float **rows, int32_t n, const int32_t *rowIndex, const int32_t *colIndex,
                                int32_t colOffset, int32_t isign, Eerr_ErrorReport **err);
/* ny rows of nx complex cells (x varying fastest), in place. */
int32_t edsp_TwoDComplexFFT(Edsp_Complex *data, int32_t nx, int32_t ny, int32_t isign, Eerr_ErrorReport **err);
/* ny rows of nx reals, in place, with the two-dimensional packing. */
int32_t edsp_TwoDRealFFT(float *data, int32_t nx, int32_t ny, int32_t isign, Eerr_ErrorReport **err);
/* The smallest 2^k >= n for k = 0 .. 30 (1 for n <= 1); 0 when n > 2^30. */
int32_t edsp_CeilPowerOfTwo(int32_t n, Eerr_ErrorReport **err);

/* The slots of egda_NfConvolution (neighbourhood slot signature, egda_nf.h). Output element
   (y, x) of layer L = sum over window cells (i, j) of K(i, j) * in_L(y + y0 + i, x + x0 + j),
   K the first layer of option 0 (window height x width values of the slot's type), no flip and no
   normalisation; the mask is not read and nothing is copied into further output layers. The f64
   kernel takes the window sums once for the cells of the kernel's mode (each window's sum from
   its own values) when the kernel is mostly one value and that is cheaper, else works directly; a
   window whose sum is not finite, or whose cells of weights smaller than the mode hold more
   than 16 times its sum, is taken directly; cells of zero weight cost nothing. A call
   whose stacks, window or weights do not fit is reported (code 1) and writes nothing. */
void edsp_F64_Convolve(Egda_BaseDataStack *output, Egda_ArgumentList *arguments, Egda_Window *window,
                       Egda_ArgumentList *options, Eerr_ErrorReport **err);
void edsp_C128_Convolve(Egda_BaseDataStack *output, Egda_ArgumentList *arguments, Egda_Window *window,
                        Egda_ArgumentList *options, Eerr_ErrorReport **err);

TAVIRON_END_DECLS

#endif
