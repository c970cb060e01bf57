/* Writes the data sets the first vector programs read, with GDAL's own calls: a shapefile of two
   roads (lines with a text "name" and a real "width" column), a GeoPackage of two parcels
   (polygons, one with a hole, with an integer "owner" and a text "use" column) and, when a third
   name is given, a shapefile of three wells (points with a text "name" column), in a square of
   200 x 200 map units.

   Usage: write_vector_data roads.shp parcels.gpkg [wells.shp] */
#include <gdal.h>
#include <ogr_api.h>
#include <stdio.h>

typedef struct {
  const char *name;
  OGRFieldType type;
} Field;

static int Write(const char *path, const char *driver, OGRwkbGeometryType type, const Field *fields, int fieldCount,
                 const char *const *rows, int rowCount) {
  GDALDatasetH dataset = GDALCreate(GDALGetDriverByName(driver), path, 0, 0, 0, GDT_Unknown, NULL);
  OGRLayerH layer = dataset ? GDALDatasetCreateLayer(dataset, "data", NULL, type, NULL) : NULL;
  int ok = layer != NULL, i, f;
  for (f = 0; ok && f < fieldCount; ++f) {
    OGRFieldDefnH field = OGR_Fld_Create(fields[f].name, fields[f].type);
    if (fields[f].type == OFTReal) {
      OGR_Fld_SetWidth(field, 10);
      OGR_Fld_SetPrecision(field, 1);
    }
    ok = OGR_L_CreateField(layer, field, TRUE) == OGRERR_NONE;
    OGR_Fld_Destroy(field);
  }
  /* rows: the geometry as text, then its values as text, one row after the other. */
  for (i = 0; ok && i < rowCount; ++i) {
    const char *const *row = rows + i * (fieldCount + 1);
    OGRFeatureH feature = OGR_F_Create(OGR_L_GetLayerDefn(layer));
    OGRGeometryH geometry = NULL;
    char *wkt = (char *)row[0];
    ok = OGR_G_CreateFromWkt(&wkt, NULL, &geometry) == OGRERR_NONE;
    if (ok) OGR_F_SetGeometryDirectly(feature, geometry);
    for (f = 0; ok && f < fieldCount; ++f) OGR_F_SetFieldString(feature, f, row[f + 1]);
    ok = ok && OGR_L_CreateFeature(layer, feature) == OGRERR_NONE;
    OGR_F_Destroy(feature);
  }
  if (dataset) GDALClose(dataset);
  if (!ok) fprintf(stderr, "write_vector_data: cannot write %s\n", path);
  return ok;
}

int main(int argc, char **argv) {
  static const Field roadFields[] = {{"name", OFTString}, {"width", OFTReal}};
  static const char *const roads[] = {"LINESTRING (10 20,100 60,190 40)", "High Street", "7.5",
                                      "LINESTRING (100 60,120 190)", "Mill Lane", "3.0"};
  static const Field parcelFields[] = {{"owner", OFTInteger}, {"use", OFTString}};
  static const char *const parcels[] = {
      "POLYGON ((20 100,90 100,90 180,20 180,20 100),(40 120,60 120,60 140,40 140,40 120))", "12", "orchard",
      "POLYGON ((130 80,190 80,160 150,130 80))", "7", "meadow"};
  static const Field wellFields[] = {{"name", OFTString}};
  static const char *const wells[] = {"POINT (40 40)", "Mill well", "POINT (150 170)", "Hill well",
                                      "POINT (170 30)", "Old well"};
  if (argc != 3 && argc != 4) {
    fprintf(stderr, "usage: write_vector_data roads.shp parcels.gpkg [wells.shp]\n");
    return 2;
  }
  GDALAllRegister();
  return Write(argv[1], "ESRI Shapefile", wkbLineString, roadFields, 2, roads, 2) &&
                 Write(argv[2], "GPKG", wkbPolygon, parcelFields, 2, parcels, 2) &&
                 (argc == 3 || Write(argv[3], "ESRI Shapefile", wkbPoint, wellFields, 1, wells, 3))
             ? 0
             : 1;
}
