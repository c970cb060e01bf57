/* Sensor attribute files. A sensor attribute file (extension ".saf", in a directory of the search
   list NORIX_ETC_PATH) describes one imaging sensor: its names and units, the centre wavelength
   and width of each band and named band combinations (the bands shown as red, green and blue).

   File syntax (keywords in any letter case; "#" and "/" "*" comments):
     NAME {
       sensorname "..."; sensormeasurement "..."; sensorunits "...";
       bandmeasurement "..."; bandunits "...";
       bandcount N;  band 1 { value V; width W; }  band 2 { ... } ...
       bandcombocount M;  "combination name" { R, G, B }  ...
     }
   Entries come in any order and a later one replaces an earlier one. Band numbers are 1-based in
   the file and 0-based in the record. A band number outside 1 .. bandcount, a band block before
   "bandcount", more combinations than announced, a negative or oversized count and a combination
   band number below 1 are refused with a report naming the line. */
#ifndef TAVIRON_ESAF_H
#define TAVIRON_ESAF_H

#include <stdint.h>

#include "eerr.h"
#include "estr.h"

#include "taviron_export.h"

TAVIRON_BEGIN_DECLS

/* Search-list variable of the sensor files, and their extension. */
#define ESAF_PATH_VARIABLE "NORIX_ETC_PATH"
#define ESAF_EXTENSION ".saf"
/* A directory and a file name joined must stay below this length (characters). */
#define ESAF_MAX_PATH 256
/* The most bands, and the most combinations, a file may announce: far above any sensor's, and a
   bound on what one announced count makes the reader allocate. */
#define ESAF_MAX_COUNT 65536

typedef struct Esaf_Band {
  double value; /* centre, in bandUnits */
  double width; /* full width, in bandUnits */
} Esaf_Band;

typedef struct Esaf_BandCombo {
  char *name;
  int32_t red; /* 0-based band numbers */
  int32_t green;
  int32_t blue;
} Esaf_BandCombo;

/* One sensor. The record owns its strings and arrays; unset strings are null, unset counts 0. */
typedef struct Esaf_SensorAttributes {
  char *name; /* the name that opens the file */
  char *sensorName;
  char *sensorMeasurement;
  char *sensorUnits;
  char *bandMeasurement;
  char *bandUnits; /* the units of the band values and widths */
  int32_t bandCount;
  Esaf_Band *bands; /* bandCount entries */
  int32_t bandComboCount;
  Esaf_BandCombo *bandCombos; /* bandComboCount entries (unfilled ones have a null name) */
} Esaf_SensorAttributes;

/* A zeroed sensor record; null when memory ran out. */
Esaf_SensorAttributes *esaf_SensorCreate(void);
/* Frees the record with its strings and arrays and sets *sensor to null; null accepted. */
void esaf_SensorAttributesFree(Esaf_SensorAttributes **sensor);
/* Parses the sensor attribute file: the record, or null with the parser's report. */
Esaf_SensorAttributes *esaf_SAFParse(const char *fileName, Eerr_ErrorReport **err);
/* The sensor names (file names without their extension) of the ".saf" files on NORIX_ETC_PATH,
   the first directory holding a file name winning; null when none is found. A path that would
   reach ESAF_MAX_PATH is skipped with a printed report. */
Estr_StringList *esaf_GetSensorList(void);
/* The parsed file of the named sensor (first match of esaf_GetSensorList's order), or null when
   there is none or it does not parse (the report is dropped). */
Esaf_SensorAttributes *esaf_GetSensorAttributes(const char *sensorName);

TAVIRON_END_DECLS

#endif
