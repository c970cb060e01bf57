/* Sensor wavelength mappings: the choices of the bands that show a multiband image in colour,
   and the red, green and blue bands of a choice.

   A wavelength mapping names a red, a green and a blue wavelength window (centre and full
   width, in its units); the mappings are read from the file "wavelengthmappings.dat" on
   NORIX_ETC_PATH (default "."), once per process after the first successful read. File syntax
   (keywords in any letter case; numbers must be written with a fraction or an exponent):
     "name" { red { value 0.65; width 0.1; } green { ... } blue { ... } units micrometers; }

   The choices for an image are its sensor's band combinations (esaf.h), the mappings whose
   windows meet the sensor's bands, ESEN_CHOICE_LAYER_NAMES (the layers whose names hold "red",
   "green" and "blue"), ESEN_CHOICE_DESKTOP_RGB, ESEN_CHOICE_DESKTOP_BGR, ESEN_CHOICE_PREFERENCE
   (the preferences of category "zav" by band count) and ESEN_CHOICE_CUSTOM (the application
   decides). Choice names compare without regard to case.

   The functions other than esen_WaveLengthMappingsFileParse accept a null error slot. A report
   names the function (or its internal step: "WaveLengthMappingsGet", "WaveLengthMappingGet",
   "SensorWaveLengthMappingToRGB", "LayerNamesToRGB", "SensorBandCombosGet",
   "SensorWaveLengthMappingsGet") with the code given below. */
#ifndef TAVIRON_ESEN_H
#define TAVIRON_ESEN_H

#include <stdint.h>

#include "eerr.h"
#include "esaf.h"
#include "estr.h"

#include "taviron_export.h"

TAVIRON_BEGIN_DECLS

#define ESEN_MAPPINGS_FILE "wavelengthmappings.dat"

#define ESEN_CHOICE_CUSTOM "Custom"
#define ESEN_CHOICE_PREFERENCE "Preference"
#define ESEN_CHOICE_LAYER_NAMES "Layer Names"
#define ESEN_CHOICE_DESKTOP_RGB "Desktop RGB"
#define ESEN_CHOICE_DESKTOP_BGR "Desktop BGR"
/* A sensor name that stands for no sensor file. */
#define ESEN_SENSOR_UNKNOWN "Unknown"
/* Category of the band preferences. */
#define ESEN_PREFERENCE_CATEGORY "zav"

/* Codes of the reports. */
#define ESEN_CODE_CREATE 458                 /* "Unable to allocate wave length mapping." */
#define ESEN_CODE_COPY_CREATE 487            /* "Unable to create wave length mapping." */
#define ESEN_CODE_MAPPINGS_PARSE 598         /* "Unable to parse wave length mappings file." (printed) */
#define ESEN_CODE_MAPPING_NOT_FOUND 624      /* "Wave length mapping %s not found." */
#define ESEN_CODE_WAVELENGTHS_TO_RGB 723     /* "Unable to map wave lengths to RGB." */
#define ESEN_CODE_NO_RGB_LAYER_NAMES 768     /* "Unable to find band names for RGB." */

/* One mapping; a list is a chain through next in file order, and owns its mappings. */
typedef struct Esen_WaveLengthMapping {
  struct Esen_WaveLengthMapping *next;
  struct Esen_WaveLengthMapping *previous; /* the mapping before it in a list (null for the first) */
  char *name;
  double redValue;
  double redWidth;
  double greenValue;
  double greenWidth;
  double blueValue;
  double blueWidth;
  char *units; /* of the six numbers */
} Esen_WaveLengthMapping;

/* Parses mappings from text (when not null) or from the file found on NORIX_ETC_PATH (default
   "."); both null read ESEN_MAPPINGS_FILE. The list (null when the input holds none), or null
   with a report: code 1 (search list), 2 "Error returned from elex_Parse" above the parser's. */
Esen_WaveLengthMapping *esen_WaveLengthMappingsFileParse(const char *text, const char *fileName,
                                                         Eerr_ErrorReport **err);
/* A zeroed mapping. */
Esen_WaveLengthMapping *esen_WaveLengthMappingCreate(Eerr_ErrorReport **err);
/* Copies source into destination (null: a new mapping): links cleared, name and units copied. */
Esen_WaveLengthMapping *esen_WaveLengthMappingCopy(const Esen_WaveLengthMapping *source,
                                                   Esen_WaveLengthMapping *destination,
                                                   Eerr_ErrorReport **err);
/* Frees the mapping with its strings and sets *mapping to null; null accepted. */
void esen_WaveLengthMappingFree(Esen_WaveLengthMapping **mapping);
/* Frees every mapping of the list *list and sets *list to null; null accepted. */
void esen_WaveLengthMappingListFree(Esen_WaveLengthMapping **list);

/* The sensor names whose band count is the image's layer count, then ESEN_CHOICE_CUSTOM, in
   *sensorNames (a new list; what was built stays there on failure); *index is set to 0. */
void esen_SensorImageQuery(const char *imageFile, Estr_StringList **sensorNames, int32_t *index,
                           Eerr_ErrorReport **err);
/* The choices for the image and the sensor (by its sensor name) in *choices (a new list; what
   was built stays there on failure) and the index of the default one in *defaultIndex. */
void esen_SensorWaveLengthMappingQuery(const char *imageFile, const char *sensorName,
                                       Estr_StringList **choices, int32_t *defaultIndex,
                                       Eerr_ErrorReport **err);
/* The 0-based bands of the choice, -1 when it gives none (ESEN_CHOICE_CUSTOM, an unknown sensor). */
void esen_SensorWaveLengthMappingAsRGB(const char *imageFile, const char *sensorName, const char *choice,
                                       int32_t *red, int32_t *green, int32_t *blue,
                                       Eerr_ErrorReport **err);
/* A new copy of ESEN_CHOICE_CUSTOM, whatever the bands given (the arguments are not used). */
char *esen_SensorRGBAsWaveLengthMapping(const char *imageFile, const char *sensorName, int32_t red,
                                        int32_t green, int32_t blue, void *reserved,
                                        Eerr_ErrorReport **err);

TAVIRON_END_DECLS

#endif
