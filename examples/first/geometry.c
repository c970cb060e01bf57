/* Geometry and the spatial cache: a ring's area, perimeter and centre of gravity, a point
   tested inside it, two segments crossed; then five points indexed in a spatial cache and found
   again by a box search. */
#include <stdio.h>
#include <string.h>

#include "eint.h"
#include "evec.h"

static int Failed(Eerr_ErrorReport **err, const char *what) {
  if (!*err) return 0;
  fprintf(stderr, "geometry: %s failed\n", what);
  eerr_PrintErrorReport(*err, 1, NULL);
  eerr_DeleteErrorReportEx(err);
  return 1;
}

/* A 2 x n coordinate matrix of the points (x0, y0, x1, y1, ...): the matrix is stored point by
   point, so the values are copied as they stand. */
static Egda_BaseData *Matrix(int n, const double *xy, Eerr_ErrorReport **err) {
  Egda_BaseData *matrix = egda_BaseDataCreate(2, n, EGDA_TYPE_F64, EGDA_MATRIX, NULL, err);
  if (matrix) memcpy(matrix->origin, xy, sizeof(double) * 2 * (size_t)n);
  return matrix;
}

int main(void) {
  /* An L-shaped ring, clockwise with y upward (the library's solid direction). */
  static const double kRing[12] = {0, 0, 0, 4, 2, 4, 2, 2, 6, 2, 6, 0};
  static const double kOne[4] = {-1, 1, 7, 1}, kTwo[4] = {1, -1, 1, 5};
  static const double kWells[5][2] = {{1, 1}, {5, 1}, {1, 3}, {9, 9}, {4.5, 0.5}};
  Eerr_ErrorReport *err = NULL;
  Eint_InitToolkitData *toolkit = eint_InitToolkit(&err);
  Egda_BaseData *ring = err ? NULL : Matrix(6, kRing, &err);
  Egda_BaseData *one = err ? NULL : Matrix(2, kOne, &err), *two = err ? NULL : Matrix(2, kTwo, &err);
  Evec_Coord probe = {1, 3}, crossing = {0, 0}, *centre = NULL;
  Evec_Bbox *search = NULL;
  MVS layer;
  Evec_SpatialCache *cache = NULL;
  Evec_SpatialCacheQuery *query = NULL;
  double area = 0, perimeter = 0;
  int32_t kind = 0, number, found[5], foundCount = 0;
  int i, ok;

  if (Failed(&err, "starting") || !toolkit) return 1;
  area = evec_PolygonAreaCalculate(ring, &err);
  if (!err) perimeter = evec_PolyPerimeterCalculate(ring, 1, &err); /* 1: closed */
  if (!err) centre = evec_CenterOfGravityOfPolygon(ring, &err);
  if (!err) kind = evec_IntersectSegments(one, two, &crossing, &err);
  if (Failed(&err, "measuring") || !centre) return 1;
  printf("ring: area %g, perimeter %g, centre of gravity (%g, %g), solid %d; (1, 3) inside: %d\n", area,
         perimeter, centre->x, centre->y, evec_PolygonIsSolid(ring),
         evec_CoordInsideConcavePolygon(&probe, ring, NULL));
  printf("segments: class %d (5: they cross), at (%g, %g)\n", kind, crossing.x, crossing.y);
  ok = area == 16 && perimeter == 20 && kind == 5 && crossing.x == 1 && crossing.y == 1;

  /* The spatial cache of a layer's points: its root box is the layer's box (here a layer
     record of our own, only its box set: 0 0 to 10 10). Features are numbered from 1. */
  memset(&layer, 0, sizeof layer);
  layer.bBox = evec_BboxCreate(&err);
  search = err ? NULL : evec_BboxCreate(&err);
  if (Failed(&err, "making the boxes") || !layer.bBox || !search) return 1;
  ((double *)layer.bBox->origin)[2] = ((double *)layer.bBox->origin)[3] = 10;
  cache = evec_SpatialCacheCreatePoint(&layer, NULL);
  if (!cache) {
    fprintf(stderr, "geometry: no spatial cache\n");
    return 1;
  }
  for (i = 0; i < 5; ++i) {
    Egda_BaseData *point = Matrix(1, kWells[i], &err);
    if (!point) break;
    /* The cache copies the coordinates; it hands back its own copy, or ours when it keeps none. */
    if (evec_SpatialCacheIndexPoint(cache, i + 1, 1, point) == point) printf("well %d: not held\n", i + 1);
    egda_BaseDataDelete(point, NULL);
  }
  if (Failed(&err, "indexing")) return 1;

  /* The wells in the box 0 0 to 5.5 2: first the held ones whose boxes meet it, then every
     number after the held ones (we stop past our count). */
  ((double *)search->origin)[2] = 5.5;
  ((double *)search->origin)[3] = 2;
  query = evec_SpatialCacheBeginPoint(cache, search);
  while (query && (number = evec_SpatialCacheGetNextPointIndex(cache, query)) > 0 && number <= 5) {
    Evec_Bbox *box = evec_SpatialCacheGetPointBbox(NULL, cache, number);
    if (box && evec_BboxOverlapBbox(box, search, NULL)) found[foundCount++] = number;
    evec_BboxDelete(box, NULL);
  }
  printf("wells in the box:");
  for (i = 0; i < foundCount; ++i) printf(" %d", found[i]);
  printf("\n");
  ok = ok && foundCount == 3;

  evec_SpatialCacheQueryDeletePoint(query);
  evec_SpatialCacheDeletePoint(cache);
  evec_BboxDelete(layer.bBox, NULL);
  evec_BboxDelete(search, NULL);
  evec_CoordDelete(centre, NULL);
  egda_BaseDataDelete(ring, NULL);
  egda_BaseDataDelete(one, NULL);
  egda_BaseDataDelete(two, NULL);
  eint_DeInit();
  return ok ? 0 : 1;
}
