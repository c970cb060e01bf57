/* Map compositions: the page layout of a printed or displayed map (page, frames and the layers
   drawn in them), the package's share of the toolkit record and the plot-file header. Lengths on
   the page are held in metres; the units named in a record are those its text and stored forms
   present them in. Every record comes zero-filled from the layer's heap. */
#ifndef TAVIRON_EMAP_H
#define TAVIRON_EMAP_H

#include <stdint.h>
#include <stdio.h>

#include "eerr.h"
#include "efga.h"
#include "efio.h"
#include "egda.h"
#include "ehfa.h"
#include "eimg.h"
#include "eint.h"
#include "emif.h"
#include "eprj.h"
#include "estr.h"
#include "exfr.h"

#include "taviron_export.h"

TAVIRON_BEGIN_DECLS

/* A counted string: count = text length plus one (0 when absent), then the text; the shape of the
   stored Emif_String, so records go to the stored form unchanged. */
typedef Emif_String Emap_String;

/* Import types of a frame. */
#define EMAP_MAPFRAME 0 /* the frame shows map layers */
#define EMAP_EPSF 1     /* the frame shows an imported encapsulated PostScript file */

/* Coordinate types of an annotation layer. */
#define EMAP_MAP_COORD 0
#define EMAP_FILE_COORD 1

/* Colour planes (printer separations), one bit each. */
#define EMAP_BLACK 1
#define EMAP_CYAN 2
#define EMAP_MAGENTA 4
#define EMAP_YELLOW 8
#define EMAP_RED 16
#define EMAP_GREEN 32
#define EMAP_BLUE 64

/* Layer kinds. */
typedef int32_t Emap_LayerKind;
#define EMAP_TRUECOLOR_LAYER 0
#define EMAP_GREYSCALE_LAYER 1
#define EMAP_PSEUDOCOLOR_LAYER 2
#define EMAP_VECTOR_LAYER 3
#define EMAP_ANNOTATION_LAYER 4
#define EMAP_TERRAMODEL_LAYER 5

/* Sampling of a raster layer. */
typedef int32_t Emap_Sampling;
#define EMAP_NEAREST_NEIGHBOR 0
#define EMAP_BILINEAR 1
#define EMAP_CUBIC 2

/* Frame rescale methods. */
#define EMAP_CHANGE_SCALE 0
#define EMAP_CHANGE_AREA 1

typedef struct Emap_Color {
  int32_t red;
  int32_t green;
  int32_t blue;
} Emap_Color;

typedef struct Emap_TrueColorLayer {
  char *redName; /* three 256-byte buffers */
  char *greenName;
  char *blueName;
  Emap_Sampling sampling;
  Egda_BaseData *kernel; /* interpolation kernel, may be null */
  int32_t transparent; /* 0: opaque; any other value: a transparent background */
  char *resampleMethod; /* may be null; the stored form keeps this alone, and a layer read from it
                           takes the sampling its method names */
  Egda_BaseData *redContrast;
  Egda_BaseData *greenContrast;
  Egda_BaseData *blueContrast;
} Emap_TrueColorLayer;

typedef struct Emap_GreyScaleLayer {
  char *name; /* 256-byte buffer */
  Emap_Sampling sampling;
  Egda_BaseData *kernel;
  int32_t transparent; /* 0: opaque; any other value: a transparent background */
  char *resampleMethod;
  Egda_BaseData *contrast;
} Emap_GreyScaleLayer;

typedef struct Emap_PseudoColorLayer {
  char *name; /* 256-byte buffer */
  Emap_Sampling sampling;
  Egda_BaseData *kernel;
  char *resampleMethod;
  Egda_BaseData *red;
  Egda_BaseData *green;
  Egda_BaseData *blue;
  Egda_BaseData *opacity;
} Emap_PseudoColorLayer;

typedef struct Emap_VectorLayer {
  char *name; /* 256-byte buffer */
  Emap_Color color;
  double lineWidth;
  Emap_String widthUnits;
  char *symbology;  /* may be null */
  int32_t styleSet; /* 1: color, lineWidth and widthUnits were given, and the text form stores
                       them; else none of them is stored (the hierarchical form keeps the file
                       and symbology names alone) */
} Emap_VectorLayer;

typedef struct Emap_AnnotationLayer {
  char *name;        /* 256-byte buffer */
  int32_t coordType; /* EMAP_MAP_COORD or EMAP_FILE_COORD */
} Emap_AnnotationLayer;

typedef struct Emap_TerraModelLayer {
  char *projectName;
  char *paletteName;           /* may be null */
  Estr_StringList *layerNames; /* may be null */
} Emap_TerraModelLayer;

/* A node of a frame's layer list (drawing order); owns its kind record. */
typedef struct Emap_Layer {
  struct Emap_Layer *next;
  struct Emap_Layer *previous;
  Emap_LayerKind kind;
  void *data;
  int32_t temporary;
} Emap_Layer;

typedef struct Emap_Frame {
  struct Emap_Frame *next;
  struct Emap_Frame *previous;
  int32_t reserved;
  struct Emap_Frame *nested; /* sub-frames; never filled by this library */
  uint16_t id;
  char *name; /* 256-byte buffer */
  Emap_AnnotationLayer *annotation;
  double width;
  double height;
  double scale;
  double x;
  double y;
  Efga_Polynomial *transformation; /* affine page-to-map transformation, may be null */
  _exfr_XForm *transform;          /* a general transform, may be null */
  Emap_String paperUnits;
  double originX;
  double originY;
  double clipX;
  double clipY;
  Emap_String mapUnits;
  int32_t rescaleMethod;
  int32_t importGraphics;
  int32_t importType; /* EMAP_MAPFRAME or EMAP_EPSF */
  char *auxiliary;
  Emap_Layer *layers;
  int32_t orientedToMapSystem;
  Eprj_ProParameters *projection;
  Eprj_MapInfo *mapInfo;
} Emap_Frame;

/* Every text and buffer of a composition, its frames, layers and kind records (name, the
   Emap_String texts, symbology names, auxiliary) is the record's, on the library's heap
   (emsc_HeapMalloc, estr_Duplicate): emap_CompositionDelete frees them, and one replaced is freed
   with emsc_HeapFree and the new one made there. */
typedef struct Emap_Composition {
  char *name; /* the file emap_CompositionWrite and emap_CompositionWriteToAscii write */
  double width;
  double height;
  Emap_String units;
  double displayScale;
  Emap_Color background;
  int32_t modified;
  Emap_AnnotationLayer *annotation;
  Emap_Frame *frames;
} Emap_Composition;

/* n tables of m signed 32-bit entries and m weights. count is m and tableCount n, both set by
   emap_LookupTableCreate: the operations given a lookup table map a data value outside
   0 .. count - 1 to colour 0 with weight 0, and a colour plane that would go through a table
   beyond the first tableCount fails the mapping. */
typedef struct Emap_LookupTable {
  int32_t **tables;
  double *weights;
  int32_t count;
  int32_t tableCount;
} Emap_LookupTable;

/* ---- Creation ------------------------------------------------------------------------------ */

/* A new composition with an empty annotation record, the page size (metres), units and
   background given, modified 1. A named composition also gets its annotation layer file; when
   that fails the composition is released and the annotation operation's report left in the
   slot. */
Emap_Composition *emap_CompositionCreate(const char *name, Eint_InitToolkitData *toolkit, double width,
                                         double height, const char *units, int32_t red, int32_t green,
                                         int32_t blue, Eerr_ErrorReport **err);
/* Arrays of n zero-filled records (n of 0 or less gives null). Frames get their name buffer and
   are oriented to the map system; kind records get their name buffers. Exhausted memory gives
   null with a report. A frame, layer or kind record linked into a composition is made on its own
   (n 1): emap_CompositionDelete frees each one by itself, so no member of a longer array may be
   linked. */
Emap_Frame *emap_FrameCreate(int32_t n, Eerr_ErrorReport **err);
Emap_Layer *emap_LayerCreate(int32_t n, Eerr_ErrorReport **err);
Emap_TrueColorLayer *emap_TrueColorLayerCreate(int32_t n, Eerr_ErrorReport **err);
Emap_GreyScaleLayer *emap_GreyScaleLayerCreate(int32_t n, Eerr_ErrorReport **err);
Emap_PseudoColorLayer *emap_PseudoColorLayerCreate(int32_t n, Eerr_ErrorReport **err);
Emap_VectorLayer *emap_VectorLayerCreate(int32_t n, Eerr_ErrorReport **err);
Emap_AnnotationLayer *emap_AnnotationLayerCreate(int32_t n, Eerr_ErrorReport **err);
Emap_TerraModelLayer *emap_TerraModelLayerCreate(int32_t n, Eerr_ErrorReport **err);
/* n tables of m zero entries and m weights of 1.0; count is m, tableCount n. n below 0 or m below
   1 gives null with a report. */
Emap_LookupTable *emap_LookupTableCreate(int32_t n, int32_t m, Eerr_ErrorReport **err);

/* ---- Release ------------------------------------------------------------------------------- */

/* Releases the composition and all it owns; null accepted. When a frame's release leaves a
   report, it is chained below "Error Cannot Free Frames" and the composition record stays: every
   field already released is null, so a later delete releases the rest once. */
void emap_CompositionDelete(Emap_Composition *composition, Eerr_ErrorReport **err);
/* Releases the frame and every frame after it in its list, with all they own. */
void emap_FrameFree(Emap_Frame *frame, Eerr_ErrorReport **err);
/* Releases n nodes of an array, the list after each node and the kind records; a node of an
   unknown kind is reported and its record left alone. */
void emap_LayerFree(Emap_Layer *layers, int32_t n, Eerr_ErrorReport **err);
void emap_TrueColorLayerFree(Emap_TrueColorLayer *layers, int32_t n, Eerr_ErrorReport **err);
void emap_GreyScaleLayerFree(Emap_GreyScaleLayer *layers, int32_t n, Eerr_ErrorReport **err);
void emap_PseudoColorLayerFree(Emap_PseudoColorLayer *layers, int32_t n, Eerr_ErrorReport **err);
void emap_VectorLayerFree(Emap_VectorLayer *layers, int32_t n, Eerr_ErrorReport **err);
void emap_AnnotationLayerFree(Emap_AnnotationLayer *layers, int32_t n, Eerr_ErrorReport **err);
void emap_TerraModelLayerFree(Emap_TerraModelLayer *layers, int32_t n, Eerr_ErrorReport **err);
/* Releases the n tables, the weights and the record; null accepted. */
void emap_LookupTableFree(Emap_LookupTable *table, int32_t n);

/* ---- Lists and colours ----------------------------------------------------------------------- */

void emap_ColorCopy(Emap_Color *destination, const Emap_Color *source, Eerr_ErrorReport **err);
/* A new string naming the resampling of the sampling value ("Nearest Neighbor" for any value
   other than bilinear and cubic). */
char *emap_SamplingTypeTranslateToResampleMethod(Emap_Sampling sampling);
/* The number of true colour, grey scale and pseudo colour layers in the frame's list. */
int32_t emap_MultiRasterLayerInFrame(const Emap_Frame *frame, Eerr_ErrorReport **err);
/* The first node of the node's list; a null node or one without data is reported (6468). */
Emap_Layer *emap_LayerRewind(Emap_Layer *layer, Eerr_ErrorReport **err);
/* The first vector or annotation layer at or after the node, null when the list ends or the
   layer whose data is stop comes first; a null node or one without data is reported (6441). */
Emap_Layer *emap_NonRasterLayerSearch(Emap_Layer *layer, const void *stop, Eerr_ErrorReport **err);
/* Puts the root frame name of a long frame name in root (a buffer of 256 bytes, the name cut to
   fit): the text after the first underscore when that underscore is doubled, else the whole
   name, cut at its last "(". Returns root, or null with a report for a null argument. */
char *emap_RootFrameNameGet(char *root, const char *longFrameName, Eerr_ErrorReport **err);
/* The number of colour planes in the mask. */
int32_t emap_GetNoColor(uint32_t mask, Eerr_ErrorReport **err);
/* The bit of the mask's n-th set bit, counting from the lowest (n of 0 or less: 1); 0 when the
   mask has fewer than n bits set. */
uint32_t emap_GetColorValue(uint32_t mask, int32_t n, Eerr_ErrorReport **err);
/* The plane name of the mask's n-th set bit. */
const char *emap_GetColorName(uint32_t mask, int32_t n, Eerr_ErrorReport **err);
/* The name of a plane bit: "Black" ... "Blue", "BadColorValue" for any other value. */
const char *emap_PrintColorName(uint32_t bit);

/* ---- Opening, copying and verifying ----------------------------------------------------------
   A locate function (Efio_LocateFunction) tries to find a file that is not where a composition
   says: it gets the user data, the file's name and the composition (or, for
   emap_ComponentLocateByName, a pointer whose first word is the composition's name). */

/* Opens the composition of that name: a hierarchical file (node part of the name, default
   ":Map Composition") or a text file. The composition's name is the name given. A stored one is
   modified when a moved file's directory was added to the search path; a text one, when verify
   is set, when verification corrected a file name (else 0). Null with a report on failure (a
   text file that holds nothing but white space, or is no text, gives code 3 "Composition file
   format is incorrect"). A stored composition is read as one save left it: a read that another
   process's save overtakes is done again, and one overtaken eight times gives code 7 above code
   10 "The composition changed while it was read". */
Emap_Composition *emap_CompositionParseQuery(const char *name, int32_t verify, void *userData,
                                             Efio_LocateFunction locate, Eerr_ErrorReport **err);
/* emap_CompositionParseQuery without verification, with emap_ComponentLocateByName. */
Emap_Composition *emap_CompositionParse(const char *name, Eerr_ErrorReport **err);
/* Opens the composition and makes its annotation layer file when it has none; a failure to make
   that file is left in the slot beside the composition returned. A null toolkit record is the
   process's. */
Emap_Composition *emap_CompositionReadQuery(const char *name, Eint_InitToolkitData *toolkit, int32_t verify,
                                            void *userData, Efio_LocateFunction locate, Eerr_ErrorReport **err);
Emap_Composition *emap_CompositionRead(const char *name, Eint_InitToolkitData *toolkit, Eerr_ErrorReport **err);
/* The template opened under the new name (modified), with the template's annotation layer copied
   to the new name's annotation file; the template's files are left as they were. */
Emap_Composition *emap_CompositionCopy(const char *templateName, const char *newName, Eint_InitToolkitData *toolkit,
                                       Eerr_ErrorReport **err);
/* Names the composition's annotation layer "<name>.ovr(:Annotation)" and, when that file does not
   exist, creates it: an empty layer of the page's size in the composition's units, drawn in black
   on a light background, in white on a dark one. Nothing when the composition, its annotation
   record or its name is null, or the name is empty. 0, or -1 with a report. */
int32_t emap_CompositionCreateNewAnnotation(Emap_Composition *composition, Eint_InitToolkitData *toolkit,
                                            Eerr_ErrorReport **err);
/* Writes the annotation layer the composition names to "<name>.ovr(:Annotation)" (the source is
   only read), or creates it when the composition names none. Nothing when the composition or its
   name is null, or the name is empty. 0, or -1 with a report; a copy that fails leaves the
   composition naming the annotation layer it named before. */
int32_t emap_CompositionCopyAnnotation(Emap_Composition *composition, Eint_InitToolkitData *toolkit,
                                       Eerr_ErrorReport **err);
/* A locate function: non-zero when the file is found in the directory of the composition whose
   name is the first word of context. */
int32_t emap_ComponentLocateByName(void *unused, const char *fileName, void *context, Eerr_ErrorReport **err);
/* Corrects the file names the composition holds (layers of every frame, nested frames,
   annotations) through the search path and the locate function: 1 when any was corrected. Every
   name is tried; when any check failed, code 500 (severity 1) "Error verifying map composition"
   stands above the first failure's report. */
int32_t emap_CompositionVerify(Emap_Composition *composition, void *userData, Efio_LocateFunction locate,
                               Eerr_ErrorReport **err);
/* The checks of the verification, each 1 when it corrected a name; reports of severity 1. */
int32_t emap_FrameVerify(Emap_Frame *frame, void *userData, Efio_LocateFunction locate, Emap_Composition *composition,
                         Eerr_ErrorReport **err);
int32_t emap_LayerVerify(Emap_Layer *layer, void *userData, Efio_LocateFunction locate, Emap_Composition *composition,
                         Eerr_ErrorReport **err);
int32_t emap_TruecolorVerify(Emap_TrueColorLayer *layer, void *userData, Efio_LocateFunction locate,
                             Emap_Composition *composition, Eerr_ErrorReport **err);
int32_t emap_GreyscaleVerify(Emap_GreyScaleLayer *layer, void *userData, Efio_LocateFunction locate,
                             Emap_Composition *composition, Eerr_ErrorReport **err);
int32_t emap_PseudocolorVerify(Emap_PseudoColorLayer *layer, void *userData, Efio_LocateFunction locate,
                               Emap_Composition *composition, Eerr_ErrorReport **err);
int32_t emap_VectorVerify(Emap_VectorLayer *layer, void *userData, Efio_LocateFunction locate,
                          Emap_Composition *composition, Eerr_ErrorReport **err);
int32_t emap_AnnotationVerify(Emap_AnnotationLayer *layer, void *userData, Efio_LocateFunction locate,
                              Emap_Composition *composition, Eerr_ErrorReport **err);
int32_t emap_TerramodelVerify(Emap_TerraModelLayer *layer, void *userData, Efio_LocateFunction locate,
                              Emap_Composition *composition, Eerr_ErrorReport **err);
/* Non-zero when the file of the first layer name ("file(node)") exists, or when a file of its
   base name is in the search directory: every name of the list then names that file, each with
   its own node part. 0 with code 1 "Incomplete file name structure" (no node part) or code 3
   "Error finding raster file: %s". */
int32_t emap_FilenameConfirm(Estr_StringList *names, const char *searchDirectory, Eerr_ErrorReport **err);

/* ---- The text form ------------------------------------------------------------------------- */

/* Writes the composition as a text file under its name: the text goes to a temporary file
   beside it, which then replaces the file (keeping its permission bits), so a failed write leaves
   any earlier file as it was. A file that cannot be written gives code 1 "Error Cannot Write
   Composition", and so does a composition whose text does not read back (a number without a
   finite value, units the reader does not know, a value out of its range: the reader's report
   stands beneath; a name holding a character that makes the opener take the file for no text,
   a control character other than 9 to 13 and 26, or 127: code 2 beneath). A name whose file part
   is not the whole name (a node part, as "x.map(:Maps)" or "x.map:Maps"), which the opener reads
   as a node of that file, writes nothing: code 1 with code 3 beneath. Null does nothing. */
void emap_CompositionWriteToAscii(const Emap_Composition *composition, Eerr_ErrorReport **err);
/* The statements of the whole composition (page, display scale, background, composition
   annotation, frames) to an open file; null does nothing. The print functions report nothing. */
void emap_CompositionPrint(FILE *file, const Emap_Composition *composition, Eerr_ErrorReport **err);
/* The frame block, then every frame after it. */
void emap_FramePrint(FILE *file, const Emap_Frame *frame, Eerr_ErrorReport **err);
/* The layer block (its kind's keyword and block), then every node after it; a node without its
   kind's record is left out. */
void emap_LayerPrint(FILE *file, const Emap_Layer *layer, Eerr_ErrorReport **err);
/* The block of one layer kind, without its keyword. A raster layer's sampling statement names the
   resampling of its method ("Nearest Neighbor", "Bilinear Interpolation", "Cubic Convolution", any
   case), as the stored form keeps it; a layer without such a method, that of its sampling. A
   transparency other than 0 is written as 1, the number the reader takes for it. */
void emap_TrueColorLayerPrint(FILE *file, const Emap_TrueColorLayer *layer, Eerr_ErrorReport **err);
void emap_GreyScaleLayerPrint(FILE *file, const Emap_GreyScaleLayer *layer, Eerr_ErrorReport **err);
void emap_PseudoColorLayerPrint(FILE *file, const Emap_PseudoColorLayer *layer, Eerr_ErrorReport **err);
void emap_VectorLayerPrint(FILE *file, const Emap_VectorLayer *layer, Eerr_ErrorReport **err);
void emap_AnnotationLayerPrint(FILE *file, const Emap_AnnotationLayer *layer, Eerr_ErrorReport **err);
void emap_TerraModelLayerPrint(FILE *file, const Emap_TerraModelLayer *layer, Eerr_ErrorReport **err);
/* A scale as a ratio: "1:d" (d = 1 / scale) for a scale of 1 or less, "s:1" above 1. Numbers are
   written so that they read back exactly. */
void emap_ScalePrint(FILE *file, double scale, Eerr_ErrorReport **err);
/* "\t r g b;\n". */
void emap_ColorPrint(FILE *file, int32_t red, int32_t green, int32_t blue, Eerr_ErrorReport **err);
/* The six numbers of a first-order 2-D polynomial: " [ a b c d e f ]" (row 0 coefficients and
   constant, then row 1). Another shape writes nothing. */
void emap_PolynomialPrint(FILE *file, const Efga_Polynomial *polynomial, Eerr_ErrorReport **err);
/* A matrix block "rows * columns : [ values ]", row by row. */
void emap_MatrixPrint(FILE *file, const Egda_BaseData *matrix, Eerr_ErrorReport **err);
/* Stores the next value of an f64 matrix being filled row by row; restart non-zero starts again
   at (0, 0). 0, or -1 with code 1 "Error No Interpolation Matrix" (no matrix, or not one of
   doubles) or code 2 "Error Matrix larger than expected" (every element already filled). The
   position is the calling thread's. */
int32_t emap_MemberAdd(Egda_BaseData *matrix, double value, int32_t restart, Eerr_ErrorReport **err);

/* ---- The stored form ----------------------------------------------------------------------
   A composition stored in a hierarchical file: one node with its subtree. The records below are
   the stored images of the model records, laid out item by item as their designs; booleans are
   0 or 1. Every write and read report of these records has severity 1. */

/* The composition node: page size in the units named, background as doubles. */
typedef struct Emap_VueMapComposition {
  double width;
  double height;
  Emif_String units;
  double displayScale;
  double backgroundRed;
  double backgroundGreen;
  double backgroundBlue;
  int32_t compositionAnnotation;
} Emap_VueMapComposition;

/* The state of a viewer window. */
typedef struct Emap_ViewWindowState {
  uint32_t windowWidth;
  uint32_t windowHeight;
  uint32_t windowPositionX;
  uint32_t windowPositionY;
  uint32_t scrollPositionX;
  uint32_t scrollPositionY;
  int32_t isComposition;
  int32_t statusBarVisible;
  int32_t toolBarVisible;
  int32_t menuBarVisible;
  int32_t northArrow;
  uint32_t northArrowPositionX;
  uint32_t northArrowPositionY;
  int32_t scaleBar;
  uint32_t scaleBarPositionX;
  uint32_t scaleBarPositionY;
  int32_t scrollBarsVisible;
  int32_t rulersVisible;
} Emap_ViewWindowState;

/* A frame: paper corners in the paper units, map corners in the map units, scale as the scale
   denominator. Files of version 0 hold it without orientedToMapSystem. */
typedef struct Emap_VueMapFrame_1 {
  uint16_t id;
  Emif_String name;
  int32_t isComposition;
  Emif_String compositionName;
  double paperllx;
  double paperlly;
  double paperulx;
  double paperuly;
  double paperurx;
  double paperury;
  double paperlrx;
  double paperlry;
  Emif_String paperunits;
  double scale;
  double backgroundRed;
  double backgroundGreen;
  double backgroundBlue;
  double llx;
  double lly;
  double ulx;
  double uly;
  double urx;
  double ury;
  double lrx;
  double lry;
  Emif_String units;
  int32_t importGraphics;
  int32_t importType; /* EMAP_MAPFRAME or EMAP_EPSF */
  int32_t frameAnnotation;
  int32_t orientedToMapSystem;
} Emap_VueMapFrame_1;

typedef struct Emap_VueTrueColor {
  Emif_String redBandName;
  Emif_String greenBandName;
  Emif_String blueBandName;
  int32_t transparentBackground;
  Emif_String interpType;
  Emif_String filterFileName;
  Emif_String filterName;
  int32_t filterNormalized;
  Egda_BaseData *filterKernel;
  Egda_BaseData *redContrastTable;
  Egda_BaseData *greenContrastTable;
  Egda_BaseData *blueContrastTable;
} Emap_VueTrueColor;

typedef struct Emap_VueGrayScale {
  Emif_String fileName;
  int32_t transparentBackground;
  Emif_String interpType;
  Emif_String filterFileName;
  Emif_String filterName;
  int32_t filterNormalized;
  Egda_BaseData *filterKernel;
  Egda_BaseData *contrastTable;
} Emap_VueGrayScale;

typedef struct Emap_VuePseudoColor {
  Emif_String fileName;
  Emif_String interpType;
  Emif_String filterFileName;
  Emif_String filterName;
  int32_t filterNormalized;
  Egda_BaseData *filterKernel;
  Egda_BaseData *redColorTable;
  Egda_BaseData *greenColorTable;
  Egda_BaseData *blueColorTable;
  Egda_BaseData *opacityColorTable;
} Emap_VuePseudoColor;

/* The file name is stored in "Annotation Layer", the coordinate type in "Annotation CoordType"
   below it. */
typedef struct Emap_VueAnnotation {
  Emif_String fileName;
  int32_t coordType; /* EMAP_MAP_COORD or EMAP_FILE_COORD */
} Emap_VueAnnotation;

typedef struct Emap_VueVector {
  Emif_String fileName;
  Emif_String symbologyName;
} Emap_VueVector;

/* A shaded relief (not part of the composition model). */
typedef struct Emap_VueRelief {
  Emif_String fileName;
  double ambient;
  double specpow;
  double azimuth;
  double elevation;
} Emap_VueRelief;

typedef struct Emap_VueTerraModel {
  Emif_String projectName;
  Emif_String paletteFileName;
  uint32_t layerCount;
  struct {
    int32_t count;
    Emif_String *data;
  } layerNames;
} Emap_VueTerraModel;

/* The context of one read of a stored composition; its first member is the file. */
typedef struct Emap_VueReader {
  Ehfa_File *file;
  int32_t verify;                /* 1: stored file names go through efio_FileNameCorrect */
  void *userData;                /* passed to the locate function */
  Efio_LocateFunction locate;
  int32_t directoryAdded;        /* a moved file's directory was added to the default path */
  char path[256];                /* the directory last added */
  char *directory;               /* the composition's own directory (kept for the opener) */
  int32_t version;               /* set by emap_VueVersionRead */
} Emap_VueReader;

/* Record lifecycle: zero-filled records (the frame oriented to the map system); each free
   releases what the record holds and the record, and accepts null. No reports. */
Emap_VueMapComposition *emap_VueMapCompositionCreate(Eerr_ErrorReport **err);
void emap_VueMapCompositionFree(Emap_VueMapComposition *record, Eerr_ErrorReport **err);
Emap_ViewWindowState *emap_ViewWindowStateCreate(Eerr_ErrorReport **err);
void emap_ViewWindowStateFree(Emap_ViewWindowState *record, Eerr_ErrorReport **err);
Emap_VueMapFrame_1 *emap_VueMapFrameCreate(Eerr_ErrorReport **err);
void emap_VueMapFrameFree(Emap_VueMapFrame_1 *record, Eerr_ErrorReport **err);
Emap_VueTrueColor *emap_VueTrueColorCreate(Eerr_ErrorReport **err);
void emap_VueTrueColorFree(Emap_VueTrueColor *record, Eerr_ErrorReport **err);
Emap_VueGrayScale *emap_VueGrayScaleCreate(Eerr_ErrorReport **err);
void emap_VueGrayScaleFree(Emap_VueGrayScale *record, Eerr_ErrorReport **err);
Emap_VuePseudoColor *emap_VuePseudoColorCreate(Eerr_ErrorReport **err);
void emap_VuePseudoColorFree(Emap_VuePseudoColor *record, Eerr_ErrorReport **err);
Emap_VueVector *emap_VueVectorCreate(Eerr_ErrorReport **err);
void emap_VueVectorFree(Emap_VueVector *record, Eerr_ErrorReport **err);
Emap_VueRelief *emap_VueReliefCreate(Eerr_ErrorReport **err);
void emap_VueReliefFree(Emap_VueRelief *record, Eerr_ErrorReport **err);
Emap_VueTerraModel *emap_VueTerraModelCreate(Eerr_ErrorReport **err);
void emap_VueTerraModelFree(Emap_VueTerraModel *record, Eerr_ErrorReport **err);
Emap_VueAnnotation *emap_VueAnnotationCreate(Eerr_ErrorReport **err);
void emap_VueAnnotationFree(Emap_VueAnnotation *record, Eerr_ErrorReport **err);

/* Writers: each puts its design in the file's dictionary and writes its node; 0, or -1 with a
   report. Relations are those of ehfa_ObjectWrite (EHFA_NEXT, EHFA_CHILD, EHFA_LAST_CHILD). */
/* "Vue Version" (version 1) under the current entry. */
int32_t emap_VueVersionWrite(Ehfa_File *file, Eerr_ErrorReport **err);
/* The record as nodeName under parentPath (mode is not used). */
int32_t emap_VueMapCompositionWrite(Ehfa_File *file, const Emap_VueMapComposition *record,
                                    const char *parentPath, const char *nodeName, int32_t mode,
                                    Eerr_ErrorReport **err);
int32_t emap_ViewWindowStateWrite(Ehfa_File *file, const Emap_ViewWindowState *record, const char *parentPath,
                                  const char *nodeName, int32_t mode, Eerr_ErrorReport **err);
/* "Layer <number>" holding the layer-type text, placed by the relation. */
int32_t emap_VueLayerTypeWrite(Ehfa_File *file, const char *layerType, int32_t relation, int32_t number,
                               Eerr_ErrorReport **err);
/* "Map Frame" under the current entry, with the transform (always written, null: none), the
   projection and the map information (each when given) below it. */
int32_t emap_VueMapFrameWrite(Ehfa_File *file, const Emap_VueMapFrame_1 *record, const _exfr_XForm *xform,
                              const Eprj_ProParameters *projection, const Eprj_MapInfo *mapInfo,
                              Eerr_ErrorReport **err);
/* The kind's node under the current entry with its transform below it. */
int32_t emap_VueTrueColorWrite(Ehfa_File *file, const Emap_VueTrueColor *record, const _exfr_XForm *xform,
                               Eerr_ErrorReport **err);
int32_t emap_VueGrayScaleWrite(Ehfa_File *file, const Emap_VueGrayScale *record, const _exfr_XForm *xform,
                               Eerr_ErrorReport **err);
int32_t emap_VuePseudoColorWrite(Ehfa_File *file, const Emap_VuePseudoColor *record, const _exfr_XForm *xform,
                                 Eerr_ErrorReport **err);
int32_t emap_VueVectorWrite(Ehfa_File *file, const Emap_VueVector *record, const _exfr_XForm *xform,
                            Eerr_ErrorReport **err);
int32_t emap_VueReliefWrite(Ehfa_File *file, const Emap_VueRelief *record, const _exfr_XForm *xform,
                            Eerr_ErrorReport **err);
/* "Annotation Layer" with its transform and "Annotation CoordType" below it. */
int32_t emap_VueAnnotationWrite(Ehfa_File *file, const Emap_VueAnnotation *record, const _exfr_XForm *xform,
                                Eerr_ErrorReport **err);
int32_t emap_VueTerraModelWrite(Ehfa_File *file, const Emap_VueTerraModel *record, const _exfr_XForm *xform,
                                Eerr_ErrorReport **err);

/* Opens the hierarchical file at path for update, or creates it (a file of that name that is not
   a hierarchical file is replaced by the new file when it is first committed, never deleted
   before), and deletes the entry parentPath:nodeName when the file holds one. The deletion, like
   every write, is committed with the file's next commit (its close, say). Null with a report
   (severity 2) on failure. */
Ehfa_File *emap_VueFileCreate(const char *path, const char *parentPath, const char *nodeName,
                              Eerr_ErrorReport **err);
/* Stores the composition in the hierarchical file its name gives, at the node its name gives
   (default ":" and "Map Composition"), replacing only that subtree; a layer node without its
   kind's record is left out, as the text form leaves it out. The whole save is one unit:
   a save that fails leaves the file (and a plain file of that name) as it was. A plain file that
   the new hierarchical file replaces hands on its permission bits (never its set-id bits). A raster or vector
   layer's file name of 256 characters or more (a verification may lengthen one), which the
   reader cannot take, fails the save: code 2 "File name of <length> characters longer than 255"
   of the layer's save stands beneath the save's report. Null does nothing. */
void emap_CompositionWrite(const Emap_Composition *composition, Eerr_ErrorReport **err);

/* Readers. Each returns a new record (free it with its free function), or null with a report. */
/* The composition stored at parentPath:nodeName. Its modified flag tells whether a moved file's
   directory was added to the default search path; its name is left to the caller. Entries that
   have no place in the model are skipped, each with a severity-1 report left in the slot beside
   the composition returned. A frame's annotation is its last entry: when that entry is skipped
   (a skipped file, a type not read), the frame has none and its layers stay as stored. */
Emap_Composition *emap_CompositionReadFromVue(Emap_VueReader *reader, const char *parentPath, const char *nodeName,
                                              Eerr_ErrorReport **err);
/* Sets reader->version from the "Vue Version" node below nodePath (0 when there is none). 0, or
   -1 with a report (no version design in the file, a version other than 0 and 1). */
int32_t emap_VueVersionRead(Emap_VueReader *reader, const char *nodePath, Eerr_ErrorReport **err);
Emap_VueMapComposition *emap_VueMapCompositionRead(Emap_VueReader *reader, const char *parentPath,
                                                   const char *nodeName, int32_t relation,
                                                   Eerr_ErrorReport **err);
Emap_ViewWindowState *emap_ViewWindowStateRead(Ehfa_File *file, const char *parentPath, const char *nodeName,
                                               int32_t relation, Eerr_ErrorReport **err);
/* The layer-type text of "Layer <number>" found by the relation (EHFA_CHILD_NAMED,
   EHFA_NEXT_NAMED) as a new string; null without a report when there is no such node. */
char *emap_VueLayerTypeRead(Emap_VueReader *reader, int32_t relation, int32_t number, Eerr_ErrorReport **err);
/* "Map Frame" under the current entry; the outs receive its transform, projection and map
   information (null when absent; a projection or map information node that does not read gives
   null with code 9). */
Emap_VueMapFrame_1 *emap_VueMapFrameRead(Emap_VueReader *reader, _exfr_XForm **xform, Eprj_ProParameters **projection,
                                         Eprj_MapInfo **mapInfo, Eerr_ErrorReport **err);
/* The kind's node under the current entry, its file names corrected; the out receives its
   transform. */
Emap_VueTrueColor *emap_VueTrueColorRead(Emap_VueReader *reader, _exfr_XForm **xform, Eerr_ErrorReport **err);
Emap_VueGrayScale *emap_VueGrayScaleRead(Emap_VueReader *reader, _exfr_XForm **xform, Eerr_ErrorReport **err);
Emap_VuePseudoColor *emap_VuePseudoColorRead(Emap_VueReader *reader, _exfr_XForm **xform, Eerr_ErrorReport **err);
/* The coordinate type is 0 when "Annotation CoordType" is absent. */
Emap_VueAnnotation *emap_VueAnnotationRead(Emap_VueReader *reader, _exfr_XForm **xform, Eerr_ErrorReport **err);
Emap_VueVector *emap_VueVectorRead(Emap_VueReader *reader, _exfr_XForm **xform, Eerr_ErrorReport **err);
Emap_VueRelief *emap_VueReliefRead(Emap_VueReader *reader, _exfr_XForm **xform, Eerr_ErrorReport **err);
Emap_VueTerraModel *emap_VueTerraModelRead(Emap_VueReader *reader, _exfr_XForm **xform, Eerr_ErrorReport **err);

/* ---- The plot-file header ------------------------------------------------------------------ */

/* Colour types. */
#define EMAP_ADDITIVE 0
#define EMAP_SUBTRACTIVE 1

/* The halftone screen: its frequency and the angles of cyan, black, magenta and yellow. */
typedef struct Emap_ScreenInfo {
  double size;
  double angle[4];
} Emap_ScreenInfo;

/* A counted array of signed 32-bit samples. */
typedef struct Emap_SampleArray {
  int32_t count;
  int32_t *data;
} Emap_SampleArray;

/* The calibration curve of one separation. */
typedef struct Emap_ResponseSamples {
  Emap_SampleArray layerResponse;
} Emap_ResponseSamples;

/* A counted array of calibration curves. */
typedef struct Emap_ResponseSamplesArray {
  int32_t count;
  Emap_ResponseSamples *data;
} Emap_ResponseSamplesArray;

/* The output device a composition is rendered for. Sizes in metres, resolutions in dots per
   metre; the header owns its unit texts and its curves. */
typedef struct Emap_PlotFileHeader {
  uint32_t color;    /* colour-plane bits to produce */
  int32_t colorType; /* EMAP_ADDITIVE or EMAP_SUBTRACTIVE */
  double mediaWidth;
  double mediaHeight;
  uint32_t mapWidth; /* dots of one page of the map */
  uint32_t mapHeight;
  Emap_String unitType;
  uint32_t pageOffsetX;
  uint32_t pageOffsetY;
  double dotsDensityWidth;
  double dotsDensityHeight;
  Emap_String dotsUnitType;
  int32_t errorDiffusion; /* 0 or 1 */
  Emap_ScreenInfo screenInfo;
  uint32_t totalWidthDots; /* printable area in dots; 0: unbounded */
  uint32_t totalHeightDots;
  int32_t mirror;    /* 0 or 1 */
  int32_t pixelType; /* 0 u1, 1 u2, 2 u4, 3 u8, 4 s8 */
  Emap_ResponseSamplesArray responseSamples;
  uint16_t postScriptLevel; /* 0: not a PostScript device */
  double postScriptVersion;
  uint16_t numOfCopies;
  uint16_t intensLevels;
  int32_t controlD; /* 0 or 1 */
  int32_t model;    /* printer-model code; 999 for none */
} Emap_PlotFileHeader;

/* Defines the plot-file-header design in the toolkit record's slot; nothing when it is there. */
void emap_Init(Eint_InitToolkitData *toolkit, Eerr_ErrorReport **err);
/* A new zero-filled header. */
Emap_PlotFileHeader *emap_PlotFileHeaderCreate(Eerr_ErrorReport **err);
/* Releases the header and all it owns; null accepted. */
void emap_PlotFileHeaderDelete(Emap_PlotFileHeader *header, Eerr_ErrorReport **err);
/* The header of the plot file (node ":PlotFileHeader"), read into header or, when null, into a
   new record; null with a report on failure. */
Emap_PlotFileHeader *emap_PlotFileHeaderRead(Ehfa_File *file, Emap_PlotFileHeader *header,
                                             Eerr_ErrorReport **err);
/* Stores the header in the plot file: 1 when written; 0 when the file holds a header already (one
   that no longer reads included) and overwrite is 0 (no report), or on failure (with a report).
   Overwriting replaces the stored header, whether or not it reads. A header wider than its
   printable area is stored turned (width and height exchanged); an unbounded area (0) holds any
   width. The caller's record is left as it was. */
int32_t emap_PlotFileHeaderWrite(const char *plotFileName, Ehfa_File *file, Emap_PlotFileHeader *header,
                                 int32_t overwrite, Eerr_ErrorReport **err);
/* A header for output into a file: colour "rgb" or "black" (any case; other names: no planes), a
   resolution in dots per unit of the named units and a page of width by height dots (each cut to
   a whole dot; 0 is unbounded). A width or height outside 0 .. 4294967295 (or not a number), a
   resolution that is not a positive number, or units the converter does not know give null with
   code 2. */
Emap_PlotFileHeader *emap_PlotFileHeaderForFile(const char *colorName, const char *units, double dotsPerUnit,
                                                double width, double height, Eerr_ErrorReport **err);
/* The value converted from the named units into inches; on failure the value unchanged, with a
   report. */
double emap_Convert2Inches(double value, const char *units, Eerr_ErrorReport **err);

/* The header of the named printer, from its preferences (configuration class "printers", the
   printer's name as instance) and its calibration file: "<home>/etc/<printer>.cbl", else the
   file of its model under "<home>/devices/printers" (home: TAVIRON_HOME, else "/usr/taviron");
   without either file the built-in curves. Five response slots; the passes of the colour planes
   fill slots 4, 0, 3, 2, 1 in turn. A density of the printer that is 0 (or not a positive
   number), or a printable width or height in dots below 0 or not a number, gives null with code
   1 "Unreasonable configuration.". A calibration file that ends or
   goes wrong inside a curve gives that curve's built-in default and a severity-1 report naming
   the file, beside the header returned. A printer name holding "/" or that is "." or "..", or
   whose calibration file is a link leading out of "<home>/etc", gives null with code 6 before
   anything is read. */
Emap_PlotFileHeader *emap_PlotFileHeaderPDFGet(const char *printerName, Eerr_ErrorReport **err);

/* ---- Print panels -------------------------------------------------------------------------- */

/* A part of the (possibly turned) map in dots, origin at the map's first dot. */
typedef struct Emap_PanelWindow {
  int32_t x;
  int32_t y;
  int32_t width;
  int32_t height;
} Emap_PanelWindow;

/* One page of a split composition. */
typedef struct Emap_Panel {
  Emap_Composition *composition; /* borrowed */
  Emap_PlotFileHeader *header;   /* borrowed */
  int32_t firstValue;            /* the splitter's first caller value */
  char *name;                    /* may be null */
  int32_t zero;
  int32_t index; /* from 0, row by row */
  int32_t count; /* panels of the set */
  int32_t columns;
  double mediaWidth; /* the header's, after any turn */
  double mediaHeight;
  double scale;
  Emap_String unitType; /* the header's text, not owned */
  int32_t turned;
  Emap_PanelWindow *pageWindow; /* the data window with the overlap around it */
  Emap_PanelWindow *dataWindow; /* the part of the map this page prints */
  int32_t zeros[2];
  int32_t reserved[2];
  int32_t secondValue; /* the splitter's second caller value */
  int32_t reserved2[2];
} Emap_Panel;

typedef struct Emap_PanelSet {
  int32_t count;
  int32_t columns;
  int32_t rows;
  Emap_Panel **panels; /* count panels, index = row * columns + column */
} Emap_PanelSet;

/* Layout modes of the splitter and the best fit. */
#define EMAP_PANELS_CHOOSE 0  /* upright or turned, whichever needs fewer pages */
#define EMAP_PANELS_UPRIGHT 1
#define EMAP_PANELS_TURNED 2

/* Splits the composition into pages of the printer's printable area (the header's total dots; 0
   is unbounded), each overlapping its neighbours by 2 cm unless abutting is set, the layout
   turned by a quarter when the mode asks for it or it needs fewer pages (a PostScript device
   turns the page: the header's densities, totals and media size are exchanged; another device
   turns the map). The header's mapWidth and mapHeight receive the size of one page. Panels are
   named "<baseName>.panel_<index>" (the base name itself for a single panel with keepName set)
   when a base name is given. A map of no width or height gives a set of no panels. Null with a
   report when a length of the map or a density of the printer is negative or not a number, when
   the map is too large to count in dots, when it would take more than
   EMAP_PANELS_MAX pages, or when memory runs out. `unused` is not read. */
#define EMAP_PANELS_MAX 65536
Emap_PanelSet *emap_PanelsSplit(Emap_PlotFileHeader *header, Emap_Composition *composition, int32_t firstValue,
                                const char *baseName, int32_t secondValue, int32_t abutting, int32_t keepName,
                                int32_t mode, int32_t unused, double scale, Eerr_ErrorReport **err);
/* Releases every panel, the array and the set; null accepted. */
void emap_PanelsDelete(Emap_PanelSet *set, Eerr_ErrorReport **err);
/* Releases one panel (name, windows, record); null accepted. */
void emap_PanelDelete(Emap_Panel *panel);
/* The number of pages the composition file takes on the output: outputKind "file", "geopdf" or
   "eps" is a file of width by height dots at dotsPerUnit dots per unit of unitsName in the named
   colours, anything else the name of a printer. The composition is scaled by scale. With
   abutting set and more than one panel, one page more. -1 with a report on failure. */
int32_t emap_PanelNumGet(const char *fileName, const char *outputKind, double scale, int32_t abutting,
                         const char *colorName, const char *unitsName, double dotsPerUnit, double width,
                         double height, int32_t mode, Eerr_ErrorReport **err);
/* The largest scale, to three decimals (cut, not rounded), at which the composition fits on one
   page of the printer in the mode's layout; 0 for a mode other than 0, 1 and 2, a printer
   without a width bound, or a negative length or density. */
double emap_BestFit(const Emap_PlotFileHeader *header, const Emap_Composition *composition, int32_t mode,
                    Eerr_ErrorReport **err);

/* ---- Output pixels: mapping, opacity, separation --------------------------------------------
   Pixel rectangles are the lower layer's rasters (Egda_BaseData), stacks Egda_BaseDataStack,
   plane 0 first. Colour and output rectangles are u8. Data rectangles are read by their pixel
   type: 0 to 3 an unsigned byte, 4 a signed byte, 5 u16, 6 s16, 7 u32; data whose elementSize
   is not its type's size is read like a type without a read rule. A width and a row count
   select the first columns and rows from each rectangle's origin (never more than every
   rectangle concerned holds from there: an origin inside a border leaves the rows above it and
   the columns left of it out, a pitch shorter than the columns the columns past it); rows
   advance by each rectangle's own pitch. A colour entry is used through its low 8 bits; a weight
   is the opacity of a data value, 0.0 transparent to 1.0 opaque. A negative data value never
   indexes a table: it maps to colour 0 with weight 0. */

/* The six words handed on unchanged to the stack blend (not read). */
typedef struct Emap_BlendRecord {
  int32_t words[6];
} Emap_BlendRecord;

/* A raster layer to compose: its layers, the data stack it is read into, its lookup table. */
typedef struct Emap_RasterLayerEntry {
  Eimg_LayerStack *layers;
  Egda_BaseDataStack *data;
  int32_t reserved1;
  int32_t reserved2;
  Emap_LookupTable *lookupTable;
  int32_t reserved3;
  Emap_BlendRecord blend;
} Emap_RasterLayerEntry;

typedef struct Emap_RasterLayerList {
  int32_t count;
  Emap_RasterLayerEntry **entries;
} Emap_RasterLayerList;

/* Each colour pixel becomes the low 8 bits of the table entry its data value indexes. A data
   type other than 0 to 7: code 1 "Unsupported data type", nothing written. */
void emap_PixrectMap(const Egda_BaseData *data, Egda_BaseData *color, int32_t width, int32_t rows,
                     const int32_t *table, Eerr_ErrorReport **err);
/* One data plane: mapped into every colour plane i through table i; else data plane i into
   colour plane i through table i. Values outside the table's count map to colour 0. A plane that
   fails stops the work: code 1 "Error mapping pseudo color imagery"; so does a stack that needs
   more tables than the lookup table's tableCount, before anything is written. A null table does
   nothing. */
void emap_PixrectStackMap(const Egda_BaseDataStack *data, Egda_BaseDataStack *color, int32_t width,
                          int32_t rows, const Emap_LookupTable *lookupTable, Eerr_ErrorReport **err);
/* Sets the first width bytes of each of the first rows rows to the value's low 8 bits. */
void emap_PixrectFill(Egda_BaseData *rect, int32_t width, int32_t rows, int32_t value, Eerr_ErrorReport **err);
void emap_PixrectStackFill(Egda_BaseDataStack *stack, int32_t width, int32_t rows, int32_t value,
                           Eerr_ErrorReport **err);
/* output = trunc((color - output) * weights[data] + output); data of another type than 0 to 7
   leaves the output as it is. */
void emap_PixrectOpacity(const Egda_BaseData *color, const Egda_BaseData *data, Egda_BaseData *output,
                         int32_t width, int32_t rows, const double *weights, Eerr_ErrorReport **err);
/* Blends with the values of data plane 0: one colour plane into every output plane, else colour
   plane j into output plane j. Null weights do nothing. */
void emap_PixrectStackOpacity(const Egda_BaseDataStack *color, const Egda_BaseDataStack *data,
                              Egda_BaseDataStack *output, int32_t width, int32_t rows, const double *weights,
                              const Emap_BlendRecord *blend, Eerr_ErrorReport **err);
/* Separates red, green and blue (planes 0, 1, 2) into black, cyan, magenta, yellow (four output
   planes), cyan, magenta, yellow with the black added (three) or grey (one; inverted for colour
   type EMAP_SUBTRACTIVE). blackGeneration: 256 entries, or null for the built-in curve. One input
   plane with three output planes and colour type EMAP_SUBTRACTIVE inverts it into each; any other
   combination inverts input plane 0 into output plane 0. Reports nothing. */
void emap_PixrectStackRGBToCMYK(const Egda_BaseDataStack *rgb, Egda_BaseDataStack *output, int32_t width,
                                int32_t rows, int32_t colorType, const int32_t *blackGeneration,
                                Eerr_ErrorReport **err);
/* Reads the window of every entry's layers into its data stack, maps it through the entry's
   lookup table and blends it into the output stack, later entries over earlier ones. A negative x
   or y shrinks the window; an empty window does nothing. An entry whose read or mapping fails is
   not drawn; the others are, and the slot names the first such entry. */
void emap_RasterLayerListRead(const Emap_RasterLayerList *list, int32_t x, int32_t y, int32_t width,
                              int32_t height, Egda_BaseDataStack *output, Eerr_ErrorReport **err);
/* Blends the three colour planes of a true-colour layer into the three output planes like
   emap_PixrectStackOpacity, with one colour, the key (red, green, blue), as background: key and
   black pixels of data types 4 to 7 blend by the transparency level; for data types 0 to 3 the
   white and key margins of every row become the key colour in the colour stack and the row's
   background. Code 1 "At least one of the PixRects is NULL", code 2 "One of the PixRects doesn't
   have enough data layers" (not three planes, or data planes of different types); any other data
   type leaves the output as it is. reserved is not read. */
void emap_PixrectOpacityTransparent(Egda_BaseDataStack *color, const Egda_BaseDataStack *data,
                                    Egda_BaseDataStack *output, int32_t width, int32_t rows, const double *weights,
                                    int32_t keyRed, int32_t keyGreen, int32_t keyBlue, int32_t reserved,
                                    double transparency, Eerr_ErrorReport **err);

/* ---- The print daemon ---------------------------------------------------------------------- */

/* Prepares the print daemon's environment from TAVIRON_HOME (or, when unset, the first line of
   the file "./TAVIRON_HOME"): NORIX_PDF_PATH, NORIX_PROJECTIONS_PATH, NORIX_ETC_PATH,
   NORIX_PREFERENCES_PATH and the session variables emptied. Trouble goes to standard error. */
void emap_PrintDaemonEnvSet(Eerr_ErrorReport **err);
/* Sets NORIX_DEVICES_PATH and, when the plot file's directory (".", for a name without one) holds
   "printers.<base>.cfg", adds the directory to NORIX_CFG_PATH (once) and sets
   NORIX_CFG_DATABASES "<base>:"; re-reads the configuration and returns the value of key
   "printer" from the plot file's comment file (the plot file name less its extension), or null.
   Codes 5317 (the plot file of a database has no extension; or its directory or base name holds
   ":" or ";", which separate the entries of those lists, and nothing is set) and 5333. */
char *emap_PrinterCfgSet(const char *plotFile, Eerr_ErrorReport **err);
/* The value of the key (any case) in the file's comment lines "##key:value": the text after the
   colon less its line end, a new heap string. Null with code 12034 (no file) or 12089 (no
   value). */
char *emap_PlotFileConfigInfoGet(const char *fileName, const char *key, Eerr_ErrorReport **err);
/* The panel file names of a panel list file, one a line (comment and empty lines skipped), or
   null when there is none. Codes 11938 (no file) and 11971 (a failed read, or no memory). */
Estr_StringList *emap_PlotFilePanelListGet(const char *fileName, Eerr_ErrorReport **err);
/* Deletes the files of the composition's temporary layers and the composition's own file (the
   node part of a name dropped), each file once however many names lead to it. A failed deletion
   does not stop the others; the slot keeps the first report. */
void emap_DeleteTemporaryMap(const Emap_Composition *composition, Eerr_ErrorReport **err);
/* Sets the variable to the empty text: the result of estr_PutEnv. */
int32_t emap_Unsetenv(const char *name);

/* ---- The toolkit record -------------------------------------------------------------------- */

/* Closes the package's share of the toolkit record: destroys the plot-file-header design its
   slot holds, frees the holder and clears the slot. Nothing happens when the error slot already
   holds a report or the record is null; no report is ever made. */
void emap_ToolkitClose(Eint_InitToolkitData *toolkit, Eerr_ErrorReport **err);

TAVIRON_END_DECLS

#endif
