/* Fourier transforms of raster layers and image files.

   The forward transform of a layer of w x h pixels pads it to 2b x H pixels, b = P(max(w, 2))/2
   and H = P(h) with P the power-of-two ceiling (edsp_CeilPowerOfTwo), reading the padding as the
   layer's mean (0 without statistics), runs a real transform along every row and a complex
   transform along every column, and stores the c64 result as a layer of b x H of layer type
   EIMG_FFT_OF_REAL_DATA: cell (k, m), m = 1 .. b-1, holds F(k, m); cell (k, 0) holds
   F(k, 0) + i F(k, b) (the zero-frequency and Nyquist columns share column 0), F the unscaled
   spectrum of the padded layer with row frequency k and column frequency m.

   The source layer's size and types are kept with the transform as the 24-byte record
   "Efft_OrigLayer" (width, height, layer type, pixel type, block width, block height) at the node
   ":OrigLayer" below the transform layer's own node and at the node ":OrigLayer" of the file (the
   last layer written wins there); a reader takes the layer's own first, then the file's, then an
   older file's "Orig_Layer" node beside the layer. The inverse writes layers of the recorded (or a
   requested) pixel type cropped to the recorded size.

   The file functions name output layers after the output file and the input layer's node ("in.img
   (:Layer_1)" becomes "out.img(:Layer_1)"). A new output file is written under a temporary name
   beside it and put in place when every layer is done, so that a failed or interrupted call (and a
   killed process) leaves no output file; an output file that exists already gets its layers in
   place (every layer is looked at first: a layer refused for what it holds leaves that file as it
   was).

   Every function clears the error slot (null is accepted) and reports with severity 2 and the
   codes below; the layer functions poll esmg_InterruptQuery before every row and every column and
   stop with "Operation interrupted by user" when it is set. Layers are used by one thread at a
   time. */
#ifndef TAVIRON_EFFT_H
#define TAVIRON_EFFT_H

#include <stdint.h>

#include "eerr.h"
#include "egda.h"
#include "eimg.h"
#include "eint.h"
#include "emet.h"

#include "taviron_export.h"

TAVIRON_BEGIN_DECLS

/* The record kept with a transform: the first six words of the source layer's record. */
typedef struct {
  int32_t width;
  int32_t height;
  int32_t layerType; /* EIMG_THEMATIC, EIMG_ATHEMATIC, EIMG_FFT_OF_REAL_DATA */
  int32_t pixelType; /* Egda_PixelType 0 .. 12 */
  int32_t blockWidth;
  int32_t blockHeight;
} Efft_OrigLayer;

/* pixelType of efft_FileFftInverse: the recorded type (f32 without a record). */
#define EFFT_RECORDED_PIXEL_TYPE (-1)

/* Forward transform of every layer of the input file into the output file ("Performing FFT on
   layer number %d of %d" on the meter). Codes: 209 no layer names, 232 a layer that cannot be
   opened, 240 a layer too large to transform (its padded width or height beyond 2^30), 256 an output layer
   that cannot be created (also an output file that is the input file, under any name: nothing
   is written), 277 a failed layer transform, 288 and 296 closing the input and output
   layers, 300 the new output file that cannot be put in place. 0, or -1. */
int32_t efft_FileFft(const char *inputFile, const char *outputFile, Emet_MeterInfo *meter,
                     Eint_InitToolkitData *init, Eerr_ErrorReport **err);
/* Inverse transform of every layer (athematic output layers; computeStats: statistics at close;
   setOption21: layer option 21). Codes: 719 no layer names, 740 a layer that cannot be opened, 760
   a record of the source that cannot be read or holds impossible values, 774 "FFT size not a
   power of two:  %d x %d" (before the output layer is made; also a transform wider than 2^29
   cells), 778 a recorded source larger than the padded transform, 801 an output layer
   that cannot be created (also an output file that is the input file, under any name: nothing
   is written), 822 a failed inverse, 840, 848 and 859 layer options 7, 14 and 21, 868
   and 876 closing the output and input layers, 880 the new output file that cannot be put in
   place. 0, or -1. */
int32_t efft_FileFftInverse(const char *inputFile, const char *outputFile, int32_t computeStats,
                            int32_t setOption21, int32_t pixelType, Emet_MeterInfo *meter,
                            Eint_InitToolkitData *init, Eerr_ErrorReport **err);
/* Forward transform of an open layer into an open c64 layer of b x H (powers of two no smaller
   than the padded layer's b x H, a complex pixel type, not the input itself; code 390 otherwise),
   setting the input's boundary value to its mean (0 for a layer without statistics; code 410 for
   statistics kept and unreadable); copies map information and projection and
   writes the record. init is not used. 0, or -1. */
int32_t efft_LayerFft(Eimg_Layer *input, Eimg_Layer *output, Emet_MeterInfo *meter,
                      Eint_InitToolkitData *init, Eerr_ErrorReport **err);
/* Inverse transform of a transform layer (powers of two; code 950 otherwise) into an open layer
   other than the transform (code 950), through a temporary layer "EFFT..." in the temporary
   folder that is removed in every case; the part of the 2b x H result inside the output layer is
   written. 0, or -1. */
int32_t efft_LayerFftInverse(Eimg_Layer *transform, Eimg_Layer *output, Emet_MeterInfo *meter,
                             Eint_InitToolkitData *init, Eerr_ErrorReport **err);
/* Writes the input layer's record below the output layer's node and at the output file's
   ":OrigLayer". Codes: 1216 the design, 1230 the node names, 1248 a failed write. 0, or -1. */
int32_t efft_OrigLayerInfoWrite(Eimg_Layer *input, Eimg_Layer *output, Eerr_ErrorReport **err);
/* The record kept with the layer (see above) as a new record (free with emsc_HeapFree), or null
   with a report: 1280 the design, 1285, 1313, 1320, 1328, 1336 the node names, 1344 no record, or
   the first record found cannot be read (memory that runs out included) or holds no source
   layer's values (a size under one cell, an unknown layer or pixel type). */
Efft_OrigLayer *efft_OrigLayerInfoRead(Eimg_Layer *layer, Eerr_ErrorReport **err);
/* Column j of a transform layer of b x H as H cells into the rectangle (at least 1 x H; c64 or
   c128 for columns 0 and b). Column 0 gives the zero-frequency column F(k, 0), column b the
   Nyquist column F(k, b), both unpacked from column 0; other columns as stored. Codes 1380
   (column 0), 1403 (column b), 1424 (other columns) "Error reading layer", 1424 also a column
   outside 0 .. b; 1390 a rectangle that cannot take the column. 0, or -1. */
int32_t efft_ColumnRead(Eimg_Layer *transform, Egda_BaseData *rect, int32_t j, Eerr_ErrorReport **err);
/* Writes column j from the rectangle's first H cells. Column 0 takes the zero-frequency column S:
   cell 0 = (S(0).re, 0), cell H/2 = (S(H/2).re, 0), cells i and H - i = S(i) and conj(S(i)) for
   i = 1 .. H/2 - 1 (the Nyquist column it shared is then 0); column b writes nothing. Codes 1465
   (column 0), 1478 (other columns) "Error writing to layer", 1478 also a column outside 0 .. b;
   1470 a rectangle that cannot give the column. 0, or -1. */
int32_t efft_ColumnWrite(Eimg_Layer *transform, const Egda_BaseData *rect, int32_t j, Eerr_ErrorReport **err);

TAVIRON_END_DECLS

#endif
