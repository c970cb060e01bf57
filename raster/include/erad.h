/* Radar brightness adjustment and slant-to-ground range conversion of whole layers.

   A line is a row (direction flag 0) or a column (flag non-zero: the x axis is the range axis).
   Angles are depression angles in degrees (from the horizontal), converted with the factor
   0.01745329277777778. Index tables are s32 tables (object type EGDA_TABLE) of one column: entry
   i is the slant-range pixel of ground-range pixel i, counted from the near edge.

   Every function that takes an error slot clears it and reports with severity 2. Lines already
   written when a function stops stay written. A cancel is asked of emet_MeterCancelQuery(0, 0)
   before every line. */
#ifndef TAVIRON_ERAD_H
#define TAVIRON_ERAD_H

#include <stdint.h>

#include "eerr.h"
#include "egda.h"
#include "eimg.h"
#include "emet.h"

#include "taviron_export.h"

TAVIRON_BEGIN_DECLS

/* The arguments of the model functions: items[0] of the input is the input Eimg_LayerStack *;
   items[0] of the parameters points to the int32_t direction flag and, for erad_SlantToGround,
   items[1] is the index table (an Egda_BaseData * of s32, one entry per output line). */
typedef struct {
  int32_t count;
  void **items;
} Erad_Arguments;

/* Lowers every line of each input layer by the amount its mean exceeds the darkest line's mean and
   writes it to the output layer of the same place, at (0, line). The window (may be null) selects
   {width, height, x, y} of the input. Codes of "erad_AdjustBright": 1 the table, 2 the meter, 3 the
   first pass (chained: "erad_BrightAdjustFirstPass" 1 line buffer, 2 "Operation interrupted by
   user", 3 "Cannot read the input layer"), 4 the meter, 5 the second pass (chained:
   "erad_BrightAdjustSecondPass" 1 line buffer or "Cannot write to the output layer", 2
   interrupted, 3 "Cannot read the input layer"), 6 arguments that are missing or do not fit.
   0, or -1. */
int32_t erad_AdjustBright(Eimg_LayerStack *output, const Erad_Arguments *input, const Erad_Arguments *flag,
                          const Egda_Window *window, Emet_MeterInfo *meter, Eerr_ErrorReport **err);
/* Flat earth: a = depression angle of the swath centre, b = angular width of the swath, H =
   platform height, dg = ground pixel size (<= 0: the slant pixel size), ns = slant pixels across
   the swath. A new table (free with egda_BaseDataDelete), or null when it cannot be made or the
   geometry gives no finite, positive count. */
Egda_BaseData *erad_GroundToSlantLUT(double a, double b, double H, double dg, int32_t ns);
/* Earth of radius Re (the units of H). Codes of "erad_CircularGroundToSlantLUT": 1 and 2 "Failed
   to solve the quadratic equation" (near and far edge), 3 "Can't allocate space", 4 a geometry
   that gives no finite, positive count. A new table or null. */
Egda_BaseData *erad_CircularGroundToSlantLUT(double a, double b, double H, double dg, double Re, int32_t ns,
                                             Eerr_ErrorReport **err);
/* Output line j (column with flag non-zero, else row) of every output layer = input line table[j]
   (an absolute index along the range axis), from (x, y) of the window (null: 0, 0). Codes of
   "erad_SlantToGround": 1 "Can't allocate space", 2 "Operation interrupted by user", 4 and 5 a
   failed stack read or write, 6 arguments that are missing or a table shorter than the output's
   lines. 0, or -1. */
int32_t erad_SlantToGround(Eimg_LayerStack *output, const Erad_Arguments *input, const Erad_Arguments *parameters,
                           const Egda_Window *window, Emet_MeterInfo *meter, Eerr_ErrorReport **err);

TAVIRON_END_DECLS

#endif
