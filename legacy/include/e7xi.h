/* Legacy 7.x raster images: ".lan" (continuous, one or more bands) and ".gis" (a thematic class
   map) files, their ".sta", ".trl" and ".dsc" companions, their ".pro" projection files and the
   raster driver through which the layer calls of eimg.h read them.

   Image file: a 128-byte header (E7xi_Header, "HEAD74"), then the pixels interleaved by line:
   each row holds one band-line per band, band 0 first, of rcols pixels each. Packing (ipack):
   0 8-bit, 1 4-bit (two pixels a byte, no alignment at line starts; a pixel at a whole byte
   offset in the low four bits, at a half offset in the high four bits of that byte), 2 16-bit.
   Pixel (row r, band b, column c) starts at byte 128 + b * L + r * R + c * p (p bytes per
   pixel, L = rcols * p, R = nbands * L). Multi-byte fields and pixels are little-endian. A file
   whose extension is ".lan" (exactly) is a LAN file, any other a GIS file.

   Companions: ".sta" beside a LAN file holds per band a 1152-byte E7xi_TrailerLAN (statistics
   and histogram); ".trl" beside a GIS file holds a 2048-byte E7xi_TrailerGIS (colour table,
   histogram) and 32-byte class names after it; ".dsc" a 4096-byte E7xi_DSCTable followed by one
   record per class.

   Every function with an error slot clears it on entry and stores its failures in it. */
#ifndef TAVIRON_E7XI_H
#define TAVIRON_E7XI_H

#include <stdint.h>
#include <stdio.h>

#include "eerr.h"
#include "egda.h"
#include "eimg.h"
#include "eint.h"
#include "emif.h"
#include "eprj.h"
#include "esta.h"
#include "estr.h"

#include "taviron_export.h"

TAVIRON_BEGIN_DECLS

/* Packing codes (E7xi_Header.ipack). */
#define E7XI_PACK_8BIT 0
#define E7XI_PACK_4BIT 1
#define E7XI_PACK_16BIT 2

#define E7XI_HEADER_SIZE 128
#define E7XI_TRAILER_LAN_SIZE 1152
#define E7XI_TRAILER_GIS_SIZE 2048
#define E7XI_CLASS_NAME_SIZE 32
#define E7XI_DSC_HEADER_SIZE 4096

/* The driver's format name and its layer names "file(:Layer_<band from 1>)". */
#define E7XI_FORMAT_NAME "NORIX 7.5"
#define E7XI_LAYER_NAME_FORMAT "%s(:Layer_%d)"

/* The image header (128 bytes). */
typedef struct {
  char hdword[6];    /* "HEAD74" */
  uint16_t ipack;    /* E7XI_PACK_... */
  uint16_t nbands;
  char filler1[6];
  int32_t rcols;     /* columns */
  int32_t rows;
  int32_t rx;        /* file x of the first column (file coordinates) */
  int32_t ry;        /* file y of the first row */
  char filler2[56];
  uint16_t maptyp;   /* map system: 0 file coordinates, 1 to 20 projections, 99 unknown, 100
                        geographic */
  uint16_t nclass;   /* classes of a GIS file */
  char filler3[14];
  uint16_t iautyp;   /* written as 0, not read */
  float acre;        /* written as 0, not read */
  float xmap;        /* map x of the upper-left pixel centre */
  float ymap;
  float xcell;       /* pixel width in map units */
  float ycell;
} E7xi_Header;

/* One band's statistics trailer of a ".sta" (1152 bytes, band b at b * 1152). */
typedef struct {
  char trword[7];    /* "TRAIL74" */
  uint8_t band;      /* band number from 1 */
  uint8_t maxval1;   /* maximum, at most 255 */
  uint8_t minval1;
  char filler1[2];
  float rmean;
  float rmode;
  float rmed;
  float rstdev;
  uint16_t maxval2;  /* maximum, 0 to 65535 */
  uint16_t minval2;
  char filler2[96];
  float histogram[256];
} E7xi_TrailerLAN;

/* The trailer of a ".trl" (2048 bytes at offset 0). */
typedef struct {
  char trword1[7];   /* "TRAIL74" */
  char filler1[65];
  char name[45];
  char filler2[11];
  uint8_t gtable[256]; /* green of classes 0 to 255, 0 to 255 */
  uint8_t rtable[256];
  uint8_t btable[256];
  char trword2[7];   /* "TRAIL74" when the histogram is valid, zeros otherwise */
  char filler3[121];
  float histogram[256];
} E7xi_TrailerGIS;

/* One class name of a ".trl" (32 bytes from offset 2048): the name, at most 31 characters, then
   "~", the rest zero. */
typedef struct {
  char classnames[32];
} E7xi_TrailerGISClassName;

/* The header of a ".dsc" (4096 bytes). Record i (class i) lies at 4096 + i * recsize; field 0 of a record is the class name
   (fldsizes[0] characters at fldpos[0], cut at the first "~"), field 1 the histogram value (a
   float at fldpos[1]). */
typedef struct {
  char dscid[12];      /* begins with "DESCRIPTOR~" */
  char varname[64];
  int16_t histoflag;   /* 1: the records hold a histogram value */
  int16_t colorflag;   /* 1: the colour arrays are valid */
  int16_t fldcount;
  int16_t version;
  char histdate[12];
  int16_t recsize;     /* bytes per record */
  int16_t recused;
  char filler1[412];
  int16_t redclr[256]; /* 0 to 255 */
  int16_t greenclr[256];
  int16_t blueclr[256];
  char fldnames[1536];
  int16_t fldtypes[64];
  int16_t fldsizes[64];
  int16_t fldpos[64];
  char filler2[128];
} E7xi_DSCTable;

/* An open descriptor table: its header and the designs its records are read with. */
typedef struct {
  E7xi_DSCTable header;
  const Emif_Design *mifshort; /* design "mifshort" (one signed 16-bit item) */
  const Emif_Design *miffloat; /* design "miffloat" (one float item) */
} E7xi_DSCTableInfo;

/* An open image file (made by e7xi_FileCreate or e7xi_FileOpen, freed by e7xi_FileClose). */
typedef struct {
  FILE *file;
  char *path;
  E7xi_Header header;
  int32_t bitsPerPixel;   /* 8, 4, 16 */
  double bytesPerPixel;   /* 1.0, 0.5, 2.0 */
  double bytesPerLine;    /* L: one band-line */
  double bytesPerRow;     /* R: one row of all bands */
  int64_t paddedSize;     /* the file's size at creation (set by create only) */
  int32_t isLAN;          /* 1 for a LAN file, 0 for a GIS file */
  int32_t ipack;
  int32_t pixelType;      /* EGDA_TYPE_U8, EGDA_TYPE_U4, EGDA_TYPE_U16 */
  Emif_Design *lineDesign; /* "Line data": one item "data" of rcols pixels */
  FILE *trailerFile;      /* ".sta" or ".trl"; null when absent */
  char *trailerName;
  FILE *dscFile;          /* ".dsc"; null when absent */
  char *dscName;
  Eprj_MapInfo *mapInfo;  /* owned */
  Eint_InitToolkitData *context;
  int32_t band;           /* the band the driver reads, from 0 */
  Egda_BaseData *line;    /* one band-line (rcols x 1 of pixelType): the driver's buffer */
  void *readAhead;        /* private: the bytes that band-line reads took from the file last */
} E7xi_File;

/* ---- Map information and ".pro" files ------------------------------------------------------ */

/* The header's map fields as map information (into info, or a new record). On failure the given
   record is handed back as it is (null when the call made it). */
Eprj_MapInfo *e7xi_MapInfo7xImport(Eint_InitToolkitData *context, const E7xi_Header *header,
                                   Eprj_MapInfo *info, Eerr_ErrorReport **err);
/* Writes the header's map fields from the map information (null: file coordinates). Warnings
   (codes 926, 967) have severity 1; failures leave the map fields but rx and ry unchanged. */
void e7x_MapInfo7xExport(const Eprj_MapInfo *info, Eint_InitToolkitData *context,
                         E7xi_Header *header, Eerr_ErrorReport **err);
/* The projection parameters of a ".pro" file (free with eprj_ProParametersFree), or null. */
Eprj_ProParameters *e7xi_7xProRead(Eint_InitToolkitData *context, const char *path,
                                   Eerr_ErrorReport **err);
/* Writes the parameters of a numbered projection as a ".pro" file (replaced as a whole). */
int32_t e7xi_7xProWrite(Eint_InitToolkitData *context, const char *path,
                        const Eprj_ProParameters *parameters, Eerr_ErrorReport **err);

/* ---- Image files ------------------------------------------------------------------------- */

/* Creates a new image file of its full size (padded with zeros to a multiple of 512 bytes, the
   last three "LNB"). The file takes map information it is given (null: file coordinates) and
   frees it at close. Null with a report. */
E7xi_File *e7xi_FileCreate(const char *path, int32_t ipack, int32_t nbands, int32_t columns,
                           int32_t rows, Eprj_MapInfo *mapInfo, Eint_InitToolkitData *context,
                           Eerr_ErrorReport **err);
/* Opens an image file with the fopen mode (companions that exist are opened for reading; with an
   update mode, "r+" or "rb+", the ".sta" or ".trl" is opened for update when it can be written,
   and one not there yet is made by the first write of the trailer). A missing path gives null
   without a report; a mode that would empty the image or append to it (one not starting with
   "r") is refused (code 1) and leaves it as it is. */
E7xi_File *e7xi_FileOpen(const char *path, const char *mode, Eint_InitToolkitData *context,
                         Eerr_ErrorReport **err);
/* Closes the file and its companions and frees the record: 0, or -1 with a report. */
int32_t e7xi_FileClose(E7xi_File *file, Eerr_ErrorReport **err);
/* Writes the in-memory header at offset 0: 0, or -1 with a report. */
int32_t e7xi_ReWriteHeader(E7xi_File *file, Eerr_ErrorReport **err);
/* Read / write one band-line between the file and the rectangle's data (rcols pixels of the
   file's pixel type, one byte each for 4-bit data). 8- and 16-bit lines move whole band-lines
   (column 0); count is the number of 4-bit pixels moved from column. 0, or -1 with a report. */
int32_t e7xi_ReadLine(E7xi_File *file, int32_t band, int32_t column, int32_t row,
                      Egda_BaseData *rect, int32_t count, Eerr_ErrorReport **err);
int32_t e7xi_WriteLine(E7xi_File *file, int32_t band, int32_t column, int32_t row,
                       const Egda_BaseData *rect, int32_t count, Eerr_ErrorReport **err);

/* ---- Companion files --------------------------------------------------------------------- */

/* A new LAN trailer record preset with "TRAIL74" (free with emsc_HeapFree). */
E7xi_TrailerLAN *e7xi_CreateTrailerLAN(Eerr_ErrorReport **err);
/* Statistics and histogram of one band (from 0) from or to the ".sta"; either may be null.
   0, or -1 with a report (writing: code 5 when the ".sta" cannot be written, as for an image
   opened for reading). A write that fails leaves no ".sta" (nor ".trl" below) that it made. */
int32_t e7xi_ReadTrailerLAN(E7xi_File *file, int32_t band, Esta_Statistics *statistics,
                            Esta_Histogram *histogram, Eerr_ErrorReport **err);
int32_t e7xi_WriteTrailerLAN(E7xi_File *file, int32_t band, const Esta_Statistics *statistics,
                             const Esta_Histogram *histogram, Eerr_ErrorReport **err);
/* Colour tables, histogram and class names of a GIS file from its ".trl" and ".dsc", or to its
   ".trl" (count classes); any object may be null. 0, or -1 with a report (writing: code 7 when
   the ".trl" cannot be written, as for an image opened for reading). */
int32_t e7xi_ReadTrailerGIS(E7xi_File *file, Esta_ColorTable *red, Esta_ColorTable *green,
                            Esta_ColorTable *blue, Esta_Histogram *histogram,
                            Esta_ClassNames *names, Eerr_ErrorReport **err);
int32_t e7xi_WriteTrailerGIS(E7xi_File *file, int32_t count, const Esta_ColorTable *red,
                             const Esta_ColorTable *green, const Esta_ColorTable *blue,
                             const Esta_Histogram *histogram, const Esta_ClassNames *names,
                             Eerr_ErrorReport **err);
/* The descriptor table of the open ".dsc" (free with e7xi_DSCTableClose), or null. */
E7xi_DSCTableInfo *e7xi_DSCTableOpen(E7xi_File *file, Eerr_ErrorReport **err);
void e7xi_DSCTableClose(E7xi_DSCTableInfo *table, Eerr_ErrorReport **err);

/* ---- The raster driver (its table registered with the raster layers of eimg.h) ------------ */

const Eimg_ExternalFunctions *e7xi_GetExternalFunctions(void);
void e7xi_GetPixelRectangle(Eimg_Layer *layer, int32_t x, int32_t y, int32_t width, int32_t height,
                            void *unused, Egda_BaseData *rect, Eerr_ErrorReport **err);
void e7xi_LayerClose(Eimg_Layer *layer, Eerr_ErrorReport **err);
Eprj_MapInfo *e7xi_MapInfoRead(Eimg_Layer *layer, Eprj_MapInfo *info, Eerr_ErrorReport **err);
Eprj_ProParameters *e7xi_ProParametersRead(Eimg_Layer *layer, Eprj_ProParameters *unused,
                                           Eerr_ErrorReport **err);
Esta_Statistics *e7xi_StatisticsRead(Eimg_Layer *layer, Esta_Statistics *statistics,
                                     Eerr_ErrorReport **err);
/* The three table reads fill a given table in place; one whose elements are not of the entries'
   type (f64 for counts and colours, strings for names) is refused: 7 (histogram), 8 (colour
   table), 5 (class names). */
Esta_Histogram *e7xi_HistogramRead(Eimg_Layer *layer, Esta_Histogram *histogram, int32_t first,
                                   int32_t count, Eerr_ErrorReport **err);
Esta_ColorTable *e7xi_ColorTableRead(Eimg_Layer *layer, Esta_ColorTable *table, int32_t component,
                                     int32_t first, int32_t count, Eerr_ErrorReport **err);
Esta_ClassNames *e7xi_ClassNamesRead(Eimg_Layer *layer, Esta_ClassNames *names, int32_t first,
                                     int32_t count, Eerr_ErrorReport **err);
const char *e7xi_GetFormatName(void);
Estr_StringList *e7xi_GetExtList(Eimg_Layer *layer);
Estr_StringList *e7xi_GetTitleList(Eimg_Layer *layer);
Estr_StringList *e7xi_GetLayerNames(const char *fileName, Eint_InitToolkitData *context,
                                    Eerr_ErrorReport **err);
int32_t e7xi_InstanceTest(const char *fileName);
Eimg_Layer *e7xi_LayerOpen(Eimg_Layer *layer, Eerr_ErrorReport **err);
Eimg_Layer *e7xi_LayerOpenInternal(Eimg_Layer *layer, Eerr_ErrorReport **err);

TAVIRON_END_DECLS

#endif
