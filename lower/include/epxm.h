/* Pixel masks and the table of pixel converters. */
#ifndef TAVIRON_EPXM_H
#define TAVIRON_EPXM_H

#include <stdint.h>

#include "eerr.h"
#include "egda.h"

#include "taviron_export.h"

TAVIRON_BEGIN_DECLS

/* Operations of epxm_MaskOperation (the area-of-interest codes of the same meaning). */
#define EPXM_UNION 0        /* a pixel is set when it is set in a or in b */
#define EPXM_INTERSECTION 1 /* a pixel is set when it is set in a and in b */

/* Combines the byte masks a and b (one-byte matrices of at least height rows and width columns,
   non-zero = set) pixel by pixel into destination (1 set, 0 not); the destination may be a or
   b. Any other operation is refused. 0, or -1 with a report. */
int32_t epxm_MaskOperation(Egda_BaseData *destination, const Egda_BaseData *a,
                           const Egda_BaseData *b, int32_t width, int32_t height,
                           int32_t operation, Eerr_ErrorReport **err);

/* A pixel converter: count pixels from source (the source type, packed) into destination (the
   destination type, packed), by the layer's conversion rule (eimg.h). */
typedef void (*Epxm_ConvertFunction)(const void *source, void *destination, int32_t count);
/* The converters, indexed [source pixel type][destination pixel type], pixel types 0 to 12:
   entry (s, d) lies at table[s * EPXM_CONVERT_TYPES + d]. */
#define EPXM_CONVERT_TYPES 13
const Epxm_ConvertFunction *emsc_AddressOf_epxm_Convert(void);

TAVIRON_END_DECLS

#endif
