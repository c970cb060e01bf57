/* Frequency-domain filtering of a raster layer: a synthetic grey scene (fields, a lake, a river and
   a road under a little noise) is spoilt by a slanted periodic stripe pattern and written as an f32
   layer. The layer is transformed into a Fourier layer (efft_LayerFft), whose spectrum is read back
   (efft_ColumnRead unpacks the zero-frequency and Nyquist columns); the cells that stand far above
   the rest of the spectrum away from its centre are the stripes. A Gaussian notch around each of
   them is written into the Fourier layer, and the inverse transform (efft_LayerFftInverse) gives
   the filtered layer.
   The picture (fourier.png, or the name given) shows, left to right, the striped scene, its
   log-magnitude spectrum with the zero frequency in the middle (the notched peaks ringed), and the
   filtered scene. The program fails when it does not find exactly the stripes' frequency, when the
   stripes' energy is not removed, or when the filtered scene strays from the clean one. */
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include "edsp.h"
#include "efft.h"
#include "egda.h"
#include "eimg.h"
#include "eint.h"
#include "example_image.h"
#include "example_raster.h"

#define SIZE 256         /* pixels of the scene, square (a power of two: no padding) */
#define SCALE 2          /* picture pixels per layer pixel or spectrum cell */
#define GAP 8            /* white between the panels */
#define STRIPE_U 20      /* the stripes' cycles across the scene, along x ... */
#define STRIPE_V (-12)   /* ... and along y (period about 11 pixels) */
#define STRIPE_AMPLITUDE 24.0
#define LOW_RADIUS 12.0  /* peaks are looked for outside this radius (in cells) around zero frequency */
#define PEAK_SHARE 0.2   /* a peak holds at least this share of the largest magnitude out there */
#define MAX_PEAKS 8
#define NOTCH_SIGMA 2.0  /* the notch's width in cells */
#define LOW_PERCENTILE 25 /* the spectrum's colours start at this percentile of its log magnitudes */

static int Check(Eerr_ErrorReport **err, const char *what) { return ExampleCheck("fourier", err, what); }

/* The clean scene at a pixel. */
static double Clean(int x, int y) {
  static const double kFields[4] = {150, 185, 120, 170};
  const double lx = (x - 178) / 44.0, ly = (y - 74) / 34.0;
  double v = 118 + 0.12 * (x - y);                                   /* meadow with a gentle slope */
  if (y > 150) v = kFields[((x + y / 4) / 52 + (y - 150) / 40) % 4]; /* a patchwork of fields */
  if (lx * lx + ly * ly < 1.0) v = 55 + 4 * sin(x * 0.9) * cos(y * 0.7); /* a lake */
  if (fabs(x - (62 + 22 * sin(y / 26.0))) < 3.5) v = 70;            /* a river */
  if (abs(y - (x * 3 / 5 + 128)) < 2 || abs(x - 118) < 2) v = 225;   /* two roads */
  return v;
}

/* The stripe pattern at a pixel. */
static double Stripes(int x, int y) {
  return STRIPE_AMPLITUDE * cos(6.283185307179586 * (STRIPE_U * x + STRIPE_V * y) / SIZE);
}

/* Writes the scene as an athematic f32 layer with statistics; 1, or 0 with a report. */
static int WriteScene(const char *name, const float *scene, Eint_InitToolkitData *toolkit, Eerr_ErrorReport **err) {
  Egda_BaseData *rect = eimg_PixelRectCreate(SIZE, SIZE, EGDA_TYPE_F32, err);
  Eimg_Layer *layer = rect ? eimg_LayerCreate(name, EIMG_ATHEMATIC, EGDA_TYPE_F32, SIZE, SIZE, toolkit, err,
                                              EIMG_OPTION_STATISTICS, 0)
                           : NULL;
  int r;
  for (r = 0; layer && r < SIZE; ++r) memcpy(rect->origin + (size_t)r * rect->pitch, scene + r * SIZE, SIZE * sizeof(float));
  if (layer) eimg_LayerWrite(layer, 0, 0, SIZE, SIZE, rect, err);
  if (layer) eimg_LayerClose(layer, *err ? NULL : err);
  eimg_PixelRectDelete(rect, NULL);
  return !*err;
}

/* Reads a whole f32 layer into values (SIZE x SIZE); 1, or 0 with a report. */
static int ReadScene(const char *name, float *values, Eint_InitToolkitData *toolkit, Eerr_ErrorReport **err) {
  Egda_BaseData *rect = eimg_PixelRectCreate(SIZE, SIZE, EGDA_TYPE_F32, err);
  Eimg_Layer *layer = rect ? eimg_LayerOpen(name, toolkit, err, 0) : NULL;
  int r;
  if (layer && eimg_LayerRead(layer, 0, 0, SIZE, SIZE, rect, err) == 0)
    for (r = 0; r < SIZE; ++r) memcpy(values + r * SIZE, rect->origin + (size_t)r * rect->pitch, SIZE * sizeof(float));
  eimg_LayerClose(layer, NULL);
  eimg_PixelRectDelete(rect, NULL);
  return !*err;
}

/* The spectrum of a Fourier layer of b x h cells: stored, its cells as they are (c64 pairs), and
   full, the magnitude |F(k, m)| of every row frequency k = 0 .. h-1 and column frequency
   m = -b .. b-1 (index m + b), the columns left of zero as the conjugates of those right of it. */
typedef struct {
  int b, h;
  Egda_BaseData *stored;
  double *full;
} Spectrum;

static const float *Cell(const Spectrum *s, int k, int m) {
  return (const float *)(s->stored->origin + (size_t)k * s->stored->pitch) + 2 * m;
}

static int ReadSpectrum(Eimg_Layer *transform, Spectrum *s, Eerr_ErrorReport **err) {
  Egda_BaseData *column = eimg_PixelRectCreate(1, s->h, EGDA_TYPE_C64, err);
  int k, m, j;
  s->stored = column ? eimg_PixelRectCreate(s->b, s->h, EGDA_TYPE_C64, err) : NULL;
  s->full = (double *)malloc(sizeof(double) * 2 * (size_t)s->b * (size_t)s->h);
  if (s->stored && s->full) eimg_LayerRead(transform, 0, 0, s->b, s->h, s->stored, err);
  for (k = 0; s->stored && s->full && !*err && k < s->h; ++k)
    for (m = 1; m < s->b; ++m) {
      const float *c = Cell(s, k, m);
      const double magnitude = hypot(c[0], c[1]);
      s->full[(size_t)k * 2 * s->b + s->b + m] = magnitude;
      s->full[(size_t)((s->h - k) % s->h) * 2 * s->b + s->b - m] = magnitude;
    }
  /* Columns 0 and b share stored column 0: F(k, 0) goes to m = 0, F(k, b) to m = -b. */
  for (j = 0; column && s->full && !*err && j < 2; ++j)
    if (efft_ColumnRead(transform, column, j ? s->b : 0, err) == 0)
      for (k = 0; k < s->h; ++k) {
        const float *c = (const float *)(column->origin + (size_t)k * column->pitch);
        s->full[(size_t)k * 2 * s->b + (j ? 0 : s->b)] = hypot(c[0], c[1]);
      }
  eimg_PixelRectDelete(column, NULL);
  return s->stored && s->full && !*err;
}

/* The row frequency of row k as a signed number (-h/2 .. h/2-1). */
static int Signed(int k, int h) { return k < h / 2 ? k : k - h; }

/* The peaks of the stored half (column frequencies 1 .. b-1): local maxima outside LOW_RADIUS that
   hold at least PEAK_SHARE of the largest magnitude there; their (k, m) into peaks. The count. */
static int FindPeaks(const Spectrum *s, int peaks[MAX_PEAKS][2]) {
  double largest = 0;
  int k, m, count = 0, pass;
  for (pass = 0; pass < 2; ++pass)
    for (k = 0; k < s->h; ++k)
      for (m = 1; m < s->b; ++m) {
        const int v = Signed(k, s->h);
        const double magnitude = s->full[(size_t)k * 2 * s->b + s->b + m];
        int dk, dm, highest = 1;
        if (sqrt((double)v * v + (double)m * m) <= LOW_RADIUS) continue;
        if (pass == 0) {
          if (magnitude > largest) largest = magnitude;
          continue;
        }
        if (magnitude < PEAK_SHARE * largest) continue;
        for (dk = -1; dk <= 1; ++dk)
          for (dm = -1; dm <= 1; ++dm)
            if (m + dm < s->b && s->full[(size_t)((k + dk + s->h) % s->h) * 2 * s->b + s->b + m + dm] > magnitude)
              highest = 0;
        if (highest && count < MAX_PEAKS) peaks[count][0] = k, peaks[count][1] = m, ++count;
      }
  return count;
}

/* Multiplies the stored cells around each peak by the Gaussian notch 1 - exp(-d^2 / 2 sigma^2) and
   writes them back into the Fourier layer. The conjugate peaks lie in the half that is not stored
   and follow. Column 0 (the zero-frequency and Nyquist columns) stays as it is. */
static int Notch(Eimg_Layer *transform, Spectrum *s, int peaks[MAX_PEAKS][2], int count, Eerr_ErrorReport **err) {
  const int reach = (int)ceil(4 * NOTCH_SIGMA);
  int p, dk, dm;
  for (p = 0; p < count; ++p)
    for (dk = -reach; dk <= reach; ++dk)
      for (dm = -reach; dm <= reach; ++dm) {
        const int k = (peaks[p][0] + dk + s->h) % s->h, m = peaks[p][1] + dm;
        const double keep = 1 - exp(-(dk * dk + dm * dm) / (2 * NOTCH_SIGMA * NOTCH_SIGMA));
        float *c;
        if (m < 1 || m >= s->b) continue;
        c = (float *)(s->stored->origin + (size_t)k * s->stored->pitch) + 2 * m;
        c[0] = (float)(c[0] * keep);
        c[1] = (float)(c[1] * keep);
      }
  return eimg_LayerWrite(transform, 0, 0, s->b, s->h, s->stored, err) == 0;
}

/* The amplitude of the stripes' frequency in a scene: 2 |sum v(x, y) e^(-2 pi i (u x + v y) / N)| / N^2. */
static double StripeAmplitude(const float *scene) {
  double re = 0, im = 0;
  int x, y;
  for (y = 0; y < SIZE; ++y)
    for (x = 0; x < SIZE; ++x) {
      const double phase = 6.283185307179586 * (STRIPE_U * x + STRIPE_V * y) / SIZE;
      re += scene[y * SIZE + x] * cos(phase);
      im -= scene[y * SIZE + x] * sin(phase);
    }
  return 2 * hypot(re, im) / ((double)SIZE * SIZE);
}

/* Puts a layer-sized panel (SIZE x SIZE values, grey from low to high or through the colour ramp)
   into the picture at panel index `panel`. */
static void PaintScene(ExampleImage *image, const float *values, int panel) {
  int r, c, k;
  for (r = 0; r < SIZE; ++r)
    for (c = 0; c < SIZE; ++c) {
      const unsigned char g = ExampleStretch(values[r * SIZE + c], 0, 255);
      for (k = 0; k < SCALE * SCALE; ++k) {
        const double at[2] = {panel * (SIZE * SCALE + GAP) + c * SCALE + k % SCALE, r * SCALE + k / SCALE};
        unsigned char *p = ExamplePixelAt(image, at);
        if (p) p[0] = p[1] = p[2] = g;
      }
    }
}

/* A colour ramp for the spectrum: black, deep blue, magenta, orange, pale yellow. */
static void Ramp(double t, unsigned char rgb[3]) {
  static const double kStops[5][3] = {{0, 0, 0}, {30, 20, 110}, {180, 40, 140}, {250, 150, 40}, {255, 250, 200}};
  const double at = (t < 0 ? 0 : t > 1 ? 1 : t) * 4;
  const int i = at >= 4 ? 3 : (int)at;
  int channel;
  for (channel = 0; channel < 3; ++channel)
    rgb[channel] = (unsigned char)lround(kStops[i][channel] + (at - i) * (kStops[i + 1][channel] - kStops[i][channel]));
}

static int Ascending(const void *a, const void *b) {
  const double x = *(const double *)a, y = *(const double *)b;
  return (x > y) - (x < y);
}

/* The centred log-magnitude spectrum (zero frequency at cell (b, h/2) of the panel) through the
   colour ramp, from its LOW_PERCENTILE to the largest value but the zero frequency's, with a ring
   around each notched peak and its conjugate. */
static void PaintSpectrum(ExampleImage *image, const Spectrum *s, int peaks[MAX_PEAKS][2], int count, int panel) {
  const size_t cells = 2 * (size_t)s->b * (size_t)s->h;
  double *sorted = (double *)malloc(sizeof(double) * cells), low, high;
  int r, c, k, p;
  if (!sorted) return;
  for (k = 0; k < (int)cells; ++k) sorted[k] = log10(1 + s->full[k]);
  sorted[s->b] = 0; /* the zero frequency */
  qsort(sorted, cells, sizeof(double), Ascending);
  low = sorted[(size_t)(cells * LOW_PERCENTILE / 100)];
  high = sorted[cells - 1];
  free(sorted);
  for (r = 0; r < s->h; ++r)
    for (c = 0; c < 2 * s->b; ++c) {
      const int row = (r + s->h / 2) % s->h; /* picture row r shows row frequency r - h/2 */
      unsigned char rgb[3];
      Ramp((log10(1 + s->full[(size_t)row * 2 * s->b + c]) - low) / (high - low), rgb);
      for (k = 0; k < SCALE * SCALE; ++k) {
        const double at[2] = {panel * (SIZE * SCALE + GAP) + c * SCALE + k % SCALE, r * SCALE + k / SCALE};
        unsigned char *q = ExamplePixelAt(image, at);
        if (q) q[0] = rgb[0], q[1] = rgb[1], q[2] = rgb[2];
      }
    }
  for (p = 0; p < count; ++p) {
    int side;
    for (side = -1; side <= 1; side += 2) {
      const double cx = panel * (SIZE * SCALE + GAP) + (s->b + side * peaks[p][1] + 0.5) * SCALE;
      const double cy = (s->h / 2 + side * Signed(peaks[p][0], s->h) + 0.5) * SCALE;
      const double radius = 3 * NOTCH_SIGMA * SCALE;
      for (k = 0; k < 720; ++k) {
        const double angle = k * 3.141592653589793 / 360, at[2] = {floor(cx + radius * cos(angle)), floor(cy + radius * sin(angle))};
        unsigned char *q = ExamplePixelAt(image, at);
        if (q && at[0] >= panel * (SIZE * SCALE + GAP) && at[0] < (panel + 1) * SIZE * SCALE + panel * GAP)
          q[0] = 80, q[1] = 230, q[2] = 255;
      }
    }
  }
}

int main(int argc, char **argv) {
  const char *output = argc > 1 ? argv[1] : "fourier.png";
  char *sceneFile = ExampleBeside(output, ".img"), *fourierFile = ExampleBeside(output, "_fft.img");
  char *filteredFile = ExampleBeside(output, "_filtered.img");
  char sceneLayer[4200], fourierLayer[4200], filteredLayer[4200];
  float *clean = (float *)malloc(sizeof(float) * SIZE * SIZE), *striped = (float *)malloc(sizeof(float) * SIZE * SIZE);
  float *filtered = (float *)malloc(sizeof(float) * SIZE * SIZE);
  Eerr_ErrorReport *err = NULL;
  Eint_InitToolkitData *toolkit = eint_InitToolkit(&err);
  Eimg_Layer *input = NULL, *transform = NULL, *result = NULL;
  Spectrum spectrum = {0, 0, NULL, NULL};
  int peaks[MAX_PEAKS][2], count = 0, ok, x, y;
  double before = 0, after = 0, stripesRms = 0, strayRms = 0;
  uint64_t noise = 20260315u;
  ExampleImage image;

  if (!sceneFile || !fourierFile || !filteredFile || !clean || !striped || !filtered ||
      !ExampleImageCreate(&image, 3 * SIZE * SCALE + 2 * GAP, SIZE * SCALE))
    return 1;
  snprintf(sceneLayer, sizeof sceneLayer, "%s(:Layer_1)", sceneFile);
  snprintf(fourierLayer, sizeof fourierLayer, "%s(:Layer_1)", fourierFile);
  snprintf(filteredLayer, sizeof filteredLayer, "%s(:Layer_1)", filteredFile);
  for (y = 0; y < SIZE; ++y)
    for (x = 0; x < SIZE; ++x) {
      clean[y * SIZE + x] = (float)(Clean(x, y) + 3 * ExampleNormal(&noise));
      striped[y * SIZE + x] = (float)(clean[y * SIZE + x] + Stripes(x, y));
    }

  /* The striped scene as a layer, and its Fourier layer of b x h cells. */
  ok = Check(&err, "starting the toolkit") && WriteScene(sceneLayer, striped, toolkit, &err) &&
       Check(&err, "writing the striped scene");
  if (ok) {
    spectrum.b = edsp_CeilPowerOfTwo(SIZE, NULL) / 2;
    spectrum.h = edsp_CeilPowerOfTwo(SIZE, NULL);
    input = eimg_LayerOpen(sceneLayer, toolkit, &err, 0);
    transform = input ? eimg_LayerCreate(fourierLayer, EIMG_FFT_OF_REAL_DATA, EGDA_TYPE_C64, spectrum.b, spectrum.h,
                                         toolkit, &err, 0)
                      : NULL;
    if (transform) efft_LayerFft(input, transform, NULL, toolkit, &err);
    ok = Check(&err, "the forward transform");
  }
  /* Its spectrum, the peaks away from the centre, the notch, and the inverse transform. */
  ok = ok && ReadSpectrum(transform, &spectrum, &err) && Check(&err, "reading the spectrum");
  if (ok) {
    count = FindPeaks(&spectrum, peaks);
    ok = Notch(transform, &spectrum, peaks, count, &err) && Check(&err, "writing the notched spectrum");
  }
  if (ok) {
    result = eimg_LayerCreate(filteredLayer, EIMG_ATHEMATIC, EGDA_TYPE_F32, SIZE, SIZE, toolkit, &err, 0);
    if (result) efft_LayerFftInverse(transform, result, NULL, toolkit, &err);
    if (result) eimg_LayerClose(result, err ? NULL : &err);
    ok = Check(&err, "the inverse transform") && ReadScene(filteredLayer, filtered, toolkit, &err) &&
         Check(&err, "reading the filtered scene");
  }
  eimg_LayerClose(input, NULL);
  eimg_LayerClose(transform, NULL);

  if (ok) {
    for (y = 0; y < SIZE; ++y)
      for (x = 0; x < SIZE; ++x) {
        const double stripes = Stripes(x, y), stray = filtered[y * SIZE + x] - clean[y * SIZE + x];
        stripesRms += stripes * stripes;
        strayRms += stray * stray;
      }
    stripesRms = sqrt(stripesRms / (SIZE * SIZE));
    strayRms = sqrt(strayRms / (SIZE * SIZE));
    before = StripeAmplitude(striped);
    after = StripeAmplitude(filtered);
    PaintScene(&image, striped, 0);
    PaintSpectrum(&image, &spectrum, peaks, count, 1);
    PaintScene(&image, filtered, 2);
    if (!ExampleWritePng(output, &image)) {
      fprintf(stderr, "fourier: cannot write %s\n", output);
      ok = 0;
    }
    printf("fourier: %d peak(s) notched:", count);
    for (x = 0; x < count; ++x)
      printf(" (u %d, v %d)", peaks[x][1], Signed(peaks[x][0], spectrum.h));
    printf("\nfourier: stripe amplitude %.2f before, %.4f after; the filtered scene differs from the clean one by "
           "%.2f RMS (the stripes: %.2f)\n",
           before, after, strayRms, stripesRms);
    /* The one peak must be the stripes' (u, v), their energy gone, and the scene otherwise kept. */
    if (count != 1 || peaks[0][1] != STRIPE_U || Signed(peaks[0][0], spectrum.h) != STRIPE_V) {
      fprintf(stderr, "fourier: the peaks found are not the stripes' frequency\n");
      ok = 0;
    }
    if (after > 0.01 * before || strayRms > 0.1 * stripesRms) {
      fprintf(stderr, "fourier: the notch filter did not remove the stripes cleanly\n");
      ok = 0;
    }
  }
  egda_BaseDataDelete(spectrum.stored, NULL);
  free(spectrum.full);
  eimg_FileDestroy(sceneFile, NULL);
  eimg_FileDestroy(fourierFile, NULL);
  eimg_FileDestroy(filteredFile, NULL);
  ExampleImageFree(&image);
  free(clean);
  free(striped);
  free(filtered);
  free(sceneFile);
  free(fourierFile);
  free(filteredFile);
  ExampleToolkitEnd(toolkit);
  return ok ? 0 : 1;
}
