/* Projections: geographic coordinates on WGS 84 and UTM zone 11 north described as projection
   parameters, two points converted from longitude and latitude into UTM metres and back. */
#include <math.h>
#include <stdio.h>

#include "eint.h"
#include "eprj.h"

static int Failed(Eerr_ErrorReport **err, const char *what) {
  if (!*err) return 0;
  fprintf(stderr, "projection: %s failed\n", what);
  eerr_PrintErrorReport(*err, 1, NULL);
  eerr_DeleteErrorReportEx(err);
  return 1;
}

/* Parameters of numbered projection `number` (0 geographic, 1 UTM) in `zone` on WGS 84: the
   name from the table, fifteen parameters (all 0 here), the spheroid by name. */
static Eprj_ProParameters *Parameters(Eint_InitToolkitData *toolkit, int32_t number, int32_t zone,
                                      Eerr_ErrorReport **err) {
  Eprj_ProParameters *parameters = eprj_ProParametersCreate(err);
  if (!parameters) return NULL;
  parameters->proType = EPRJ_INTERNAL;
  parameters->proNumber = number;
  parameters->proZone = zone;
  if (eprj_ProjName(toolkit, number, &parameters->proName, err) &&
      eprj_DblArrayCreate(15, &parameters->proParams, err) &&
      eprj_SpheroidByName(toolkit, "WGS 84", &parameters->proSpheroid, err))
    return parameters;
  eprj_ProParametersFree(&parameters);
  return NULL;
}

int main(void) {
  /* Two places in zone 11: longitude, latitude in decimal degrees. */
  static const double kPlaces[4] = {-117.0, 34.0, -118.25, 36.5};
  Eerr_ErrorReport *err = NULL;
  Eint_InitToolkitData *toolkit = eint_InitToolkit(&err);
  Eprj_ProParameters *geographic = NULL, *utm = NULL;
  Eprj_ProjectionPair *pair = NULL;
  double xy[4];
  int i, ok = 1;

  if (!err) geographic = Parameters(toolkit, 0, 0, &err);
  if (!err) utm = Parameters(toolkit, 1, 11, &err);
  /* The pair converts from the first projection to the second, in native units: decimal
     degrees (x longitude, y latitude) and metres. */
  if (!err) pair = eprj_ProjectionPairInit(toolkit, geographic, utm, &err);
  if (Failed(&err, "making the projections")) return 1;
  printf("from %s (%s) to %s zone %d (%s)\n", geographic->proName.data, eprj_ProjectionPairUnits(pair, 0),
         utm->proName.data, utm->proZone, eprj_ProjectionPairUnits(pair, 1));

  for (i = 0; i < 4; ++i) xy[i] = kPlaces[i];
  eprj_ProjectionPairTransform(pair, 0, 2, xy, &err); /* in place */
  if (Failed(&err, "projecting")) return 1;
  for (i = 0; i < 2; ++i)
    printf("  (%g, %g) degrees -> (%.2f, %.2f) metres\n", kPlaces[2 * i], kPlaces[2 * i + 1], xy[2 * i],
           xy[2 * i + 1]);
  /* (-117, 34) lies on the zone's central meridian: easting 500000 m. */
  ok = fabs(xy[0] - 500000.0) < 0.01 && xy[1] > 3.7e6 && xy[1] < 3.8e6;

  eprj_ProjectionPairTransform(pair, 1, 2, xy, &err); /* and back */
  if (Failed(&err, "projecting back")) return 1;
  for (i = 0; i < 4; ++i) ok = ok && fabs(xy[i] - kPlaces[i]) < 1e-8;
  printf("  back to degrees: (%.9f, %.9f), (%.9f, %.9f)\n", xy[0], xy[1], xy[2], xy[3]);

  eprj_ProjectionPairFree(&pair);
  eprj_ProParametersFree(&geographic);
  eprj_ProParametersFree(&utm);
  eint_DeInit();
  return ok ? 0 : 1;
}
