/* Areas of interest: a list of annotation, vector and raster members and the rule that combines
   them (union or intersection), their life cycle, combination and map boxes. */
#ifndef TAVIRON_EAOI_H
#define TAVIRON_EAOI_H

#include <stdint.h>

#include "eant_info.h"
#include "eevg.h"
#include "eerr.h"
#include "efga.h"
#include "egda.h"
#include "ehfa.h"
#include "eimg.h"
#include "eint.h"
#include "eirf.h"
#include "eprj.h"
#include "evec.h"
#include "exfr.h"

#include "taviron_export.h"

TAVIRON_BEGIN_DECLS

/* How the members of an AOI combine. */
typedef enum { EAOI_UNION = 0, EAOI_INTERSECTION = 1 } Eaoi_Operation;

/* The kind of a member. */
typedef enum { EAOI_ANNOTATION_OBJECT = 0, EAOI_VECTOR_OBJECT = 1, EAOI_RASTER_OBJECT = 2 } Eaoi_AoiObjectKind;

/* The layer kinds a vector member names. */
#ifndef EVEC_ARC_LAYER
#define EVEC_ARC_LAYER 0
#define EVEC_POLYGON_LAYER 1
#define EVEC_LABLE_LAYER 2
#endif

/* One member: its kind and its record (Eaoi_AntAoiInfo, Eaoi_VectorAoiInfo or
   Eaoi_RasterAoiInfo), owned. */
typedef struct {
  int32_t aoitype; /* Eaoi_AoiObjectKind */
  void *info;
} Eaoi_AoiObject;

/* An annotation member: the elements of the annotation cover the area. */
typedef struct {
  char *filename;        /* informational, or null */
  Egda_BaseData *table;  /* carried along, or null */
  Eant_AnnotationInfo *annotation;
} Eaoi_AntAoiInfo;

/* A vector member: a layer path and a record table. */
typedef struct {
  char *filename;
  Egda_BaseData *table;
  int32_t layertype; /* EVEC_ARC_LAYER, EVEC_POLYGON_LAYER, EVEC_LABLE_LAYER */
  Eprj_ProParameters *proParameters;
  Eprj_MapInfo *mapInfo;
} Eaoi_VectorAoiInfo;

/* A raster member: a thematic layer and its inclusion table (one int32 per raster value; a pixel
   whose value indexes a non-zero entry is inside). rows and columns stay 0 until a render
   context opens the layer. */
typedef struct {
  char *filename;
  Egda_BaseData *table;
  Eprj_ProParameters *proParameters;
  Eprj_MapInfo *mapInfo;
  int32_t rows;
  int32_t columns;
} Eaoi_RasterAoiInfo;

struct Eaoi_AoiInit;

/* An area of interest. boundingBox caches its pixel box (owned, or null); renderContext is the
   render context last built for it, owned by the raster layer it was attached to. serialnum names
   one state of the member list: it changes whenever the members change. */
typedef struct {
  int32_t numobjects;
  int32_t operation; /* Eaoi_Operation */
  Eaoi_AoiObject **objects;
  Eirf_Rectangle *boundingBox;
  int32_t serialnum;
  struct Eaoi_AoiInit *renderContext;
} Eaoi_AreaOfInterest;

/* A list of AOIs, owned. */
typedef struct {
  int32_t count;
  Eaoi_AreaOfInterest **aois;
} Eaoi_AoiStack;

/* The AOI and its life cycle. */
Eaoi_AreaOfInterest *eaoi_AreaOfInterestCreate(int32_t operation, Eerr_ErrorReport **err);
void eaoi_AreaOfInterestDelete(Eaoi_AreaOfInterest *aoi, Eerr_ErrorReport **err);
/* Same operation and serial number, a copy of the cached box and of every member; not the render
   context. */
Eaoi_AreaOfInterest *eaoi_AreaOfInterestCopy(const Eaoi_AreaOfInterest *aoi, Eerr_ErrorReport **err);
void eaoi_AreaOfInterestPrint(const Eaoi_AreaOfInterest *aoi, Eerr_ErrorReport **err);

/* Members. */
/* An annotation member whose annotation holds one polygon with the block's coordinates; like
   every annotation member it needs the annotation package (eant_Init) started. */
Eaoi_AoiObject *eaoi_AoiObjectCreateFromCoordBlock(const Eprj_MapInfo *mapInfo,
                                                   const Eprj_ProParameters *proParameters,
                                                   Efga_CoordinateBlock *block, Eerr_ErrorReport **err);
/* A union AOI with one annotation member per block. A block that cannot become a member is left
   out, and the AOI comes with a warning (severity 1) naming the blocks left out. */
Eaoi_AreaOfInterest *eaoi_AreaOfInterestCreateFromCoordBlocks(const Eprj_MapInfo *mapInfo,
                                                              const Eprj_ProParameters *proParameters,
                                                              int32_t count, Efga_CoordinateBlock **blocks,
                                                              Eerr_ErrorReport **err);
/* An annotation member holding a copy of the annotation, the name and the table. */
Eaoi_AoiObject *eaoi_AntAoiObjectCreate(const char *filename, const Egda_BaseData *table,
                                        Eant_AnnotationInfo *annotation, Eerr_ErrorReport **err);
Eaoi_AoiObject *eaoi_VectorAoiObjectCreate(const char *filename, const Egda_BaseData *table, int32_t layertype,
                                           const Eprj_ProParameters *proParameters, const Eprj_MapInfo *mapInfo,
                                           Eerr_ErrorReport **err);
/* A raster member; opens the layer to read its map information and projection. */
Eaoi_AoiObject *eaoi_AoiObjectCreateRaster(const char *layerName, const Egda_BaseData *table,
                                           Eerr_ErrorReport **err);
/* The same; the two words are not used. */
Eaoi_AoiObject *eaoi_RasterAoiObjectCreate(const char *layerName, const Egda_BaseData *table, int32_t unused1,
                                           int32_t unused2, Eerr_ErrorReport **err);
Eaoi_AoiObject *eaoi_AoiObjectCopy(const Eaoi_AoiObject *object, Eerr_ErrorReport **err);
void eaoi_AoiObjectDelete(Eaoi_AoiObject *object, Eerr_ErrorReport **err);

/* Combining. */
/* Appends a copy of the member when its projection matches the last member's (code 2 "Projections
   are not the same!"); the AOI takes a new serial number and drops its cached pixel box. */
int32_t eaoi_AddAoiObject(Eaoi_AreaOfInterest *aoi, const Eaoi_AoiObject *object, Eerr_ErrorReport **err);
/* A new AOI of a's members then b's (operations must agree), with a new serial number; null for
   both null. */
Eaoi_AreaOfInterest *eaoi_AoiMerge(const Eaoi_AreaOfInterest *a, const Eaoi_AreaOfInterest *b,
                                   Eerr_ErrorReport **err);
Eaoi_AoiStack *eaoi_AoiSplit(const Eaoi_AreaOfInterest *aoi, Eerr_ErrorReport **err);
Eaoi_AoiStack *eaoi_AoiStackCreate(int32_t count, Eerr_ErrorReport **err);
Eaoi_AoiStack *eaoi_AoiStackCopy(const Eaoi_AoiStack *stack, Eerr_ErrorReport **err);
void eaoi_AoiStackDelete(Eaoi_AoiStack *stack, Eerr_ErrorReport **err);

/* Map boxes: the first corner holds the minima, the second the maxima. */
/* A member's box; null without a report for a vector member. */
Evec_Bbox *eaoi_AoiObjectMapBBoxCompute(const Eaoi_AoiObject *object, Eerr_ErrorReport **err);
/* The union or intersection of the members' boxes; null for an AOI without members. */
Evec_Bbox *eaoi_AreaOfInterestMapBBoxCompute(const Eaoi_AreaOfInterest *aoi, Eerr_ErrorReport **err);
Evec_Bbox *eaoi_FindMapBboxOfAoiStructure(const Eaoi_AreaOfInterest *aoi, int32_t unused1, int32_t unused2,
                                          int32_t unused3, int32_t unused4, Eerr_ErrorReport **err);
/* Folds box into accumulated (in place) and returns it; a null accumulated gives a new copy of
   box. Intersecting disjoint boxes gives crossed corners (first corner above and right of the
   second), which readers of the result take as empty. */
Evec_Bbox *eaoi_MapBboxOperation(Evec_Bbox *accumulated, const Evec_Bbox *box, int32_t operation,
                                 Eerr_ErrorReport **err);

/* Storage in hierarchical files. An AOI is a node of the design "Eaoi_AreaOfInterest" ("AOInode"
   below ":" by default) with a member node "AOIobject_<n>" per member (n from 1) and below each
   its info node ("AOIantObject" with the annotation in "antInfo", "VectorAOIobject",
   "RasterAOIobject" with projection and map information below). */
#define EAOI_DEFAULT_NODE "AOInode"
#define EAOI_BBOX_NODE "AOIBBoxnode"
#define EAOI_STORED_VERSION 2

/* Replaces the AOI node of that name below the path by the AOI's tree (a null AOI only removes
   it). The new tree is written in full before the old node goes, in one commit: a write that
   fails leaves the stored AOI as it was. The caller's changes to the file not yet committed are
   committed first, so that a failed write takes none of them along. A node of that name that is
   not an AOI node (a raster layer, say) is left as it is: an AOI is refused (code 21), a null AOI
   removes nothing (0). */
int32_t eaoi_WriteAoiToHfaFile(Ehfa_File *file, const char *path, const char *name, Eaoi_AreaOfInterest *aoi,
                               Eerr_ErrorReport **err);
/* A new AOI read from the tree (a fresh serial number, no cached pixel box), or null. */
Eaoi_AreaOfInterest *eaoi_ReadAoiFromHfaFile(Ehfa_File *file, const char *path, const char *name,
                                            Eerr_ErrorReport **err);
/* The map box (x1, y1)-(x2, y2) is stored as ulx = x1, uly = y2, lrx = x2, lry = y1. A node of
   that name that is not a bounding box (a raster layer, say) is refused (code 4101) and kept. */
int32_t eaoi_WriteAoiBboxToHfaFile(Ehfa_File *file, const char *path, const char *name, const Evec_Bbox *box,
                                   Eerr_ErrorReport **err);
Evec_Bbox *eaoi_ReadAoiBboxFromHfaFile(Ehfa_File *file, const char *path, const char *name,
                                       Eerr_ErrorReport **err);
/* The time stamp of the nearest AOI node below the path (or the current node), climbing to the
   parents with searchUp; 0.0 when there is none. */
double eaoi_AoiGetTimeStamp(Ehfa_File *file, const char *path, int32_t searchUp, Eerr_ErrorReport **err);

/* The stored designs, found in or added to the file's dictionary. */
Emif_Design *eaoi_AoiDesignDefine(Emif_Dictionary *dictionary, Eerr_ErrorReport **err);
Emif_Design *eaoi_BoundingBoxDesignDefine(Emif_Dictionary *dictionary, Eerr_ErrorReport **err);
Emif_Design *eaoi_ObjectTypeDesignDefine(Emif_Dictionary *dictionary, Eerr_ErrorReport **err);
Emif_Design *eaoi_AntAoiInfoDesignDefine(Emif_Dictionary *dictionary, Eerr_ErrorReport **err);
Emif_Design *eaoi_VectorAoiInfoDesignDefine(Emif_Dictionary *dictionary, Eerr_ErrorReport **err);
Emif_Design *eaoi_RasterAoiInfoDesignDefine(Emif_Dictionary *dictionary, Eerr_ErrorReport **err);

/* ---- Boxes and transforms ----
   Pixel rectangles hold whole pixels, left <= right and top <= bottom; an empty one (from a map
   box whose first corner lies beyond its second, as an intersection of disjoint boxes gives) has
   right < left and bottom < top. Values are rounded half away from zero. */
/* The pixel rectangle of the map box (null: of the map information's corner pixel centres);
   without map information y is taken as -row. */
Eirf_Rectangle *eaoi_MapBBoxConvertToPixelBBox(Eerr_ErrorReport **err, const Evec_Bbox *box,
                                               const Eprj_MapInfo *mapInfo);
/* The data window of the map box: width trunc(x1 - x0 + 1), left trunc(x0 - 0.5) of its pixel
   corners; a crossed box gives width and height 0. */
Egda_Window *eaoi_MapBBoxConvertWindow(Eerr_ErrorReport **err, const Evec_Bbox *box, const Eprj_MapInfo *mapInfo);
/* The same into window (a new one when null); without map information that of a width x height
   grid. */
Egda_Window *eaoi_MapBboxToWindow(Egda_Window *window, const Evec_Bbox *box, const Eprj_MapInfo *mapInfo,
                                  int32_t width, int32_t height, Eerr_ErrorReport **err);
/* Replaces the rectangle by the bounding rectangle of its corners under the inverse of the
   transform (nothing without one); an empty rectangle stays empty (right = left - 1, bottom =
   top - 1 at the smallest corner). 0, or -1 with a report. */
int32_t eaoi_PixelBBoxTransform(Eirf_Rectangle *rect, const _exfr_XForm *xform, Eerr_ErrorReport **err);
/* The map-to-map transform: map coordinates of a to its pixels, through the pixel transform, to
   map coordinates of b. */
_exfr_XForm *eaoi_FtfXFormToMtmXForm(Eerr_ErrorReport **err, const Eprj_MapInfo *a, const _exfr_XForm *pixels,
                                     const Eprj_MapInfo *b);
/* The member's pixel rectangle (a vector member: the map information's whole extent). */
Eirf_Rectangle *eaoi_AoiObjectPixelBBoxCompute(Eerr_ErrorReport **err, const Eaoi_AoiObject *object,
                                               const Eprj_MapInfo *mapInfo);
/* A copy of the AOI's cached pixel rectangle, computed on first use with the map information
   (null: that of a width x height layer without georeferencing). */
Eirf_Rectangle *eaoi_FindBoundingBoxOfAoiStructure(Eaoi_AreaOfInterest *aoi, const Eprj_MapInfo *mapInfo,
                                                   int32_t unused, int32_t width, int32_t height,
                                                   Eerr_ErrorReport **err);

/* ---- Masks of windows of raster layers ----
   A mask is a byte matrix of a window: 1 inside the AOI, 0 outside. */
typedef struct {
  double *origin;         /* two doubles, owned: map coordinates of the centre of the window's
                             upper-left pixel (without map information its column and row) */
  double *cellSize;       /* two doubles, owned: pixel width and height in map units, or null */
  Egda_BaseData *pixels;  /* unsigned 8-bit, rows x columns: own, or a view of a caller's */
} Eaoi_AoiMask;

/* What stays the same from window to window when one AOI is rendered on one raster layer. */
typedef struct Eaoi_AoiInit {
  int32_t numobjects;                /* members when the context was built */
  _exfr_XForm *aoiToDestination;     /* AOI map coordinates to destination map coordinates, or null */
  Eevg_Control *control;
  Eprj_MapInfo *mapInfo;             /* the layer's, owned, or null */
  Eevg_DeviceInfo **devices;         /* one per member; null for raster members */
  Eimg_Layer **layers;               /* one per member; the raster members' layers, opened here */
  Eprj_ProParameters *proParameters; /* the layer's, owned, or null */
  _exfr_XForm *destinationXForm;     /* destination to source pixels, owned, or null */
  int32_t warn;                      /* 1 while the projection warning may still be given */
  int32_t serialnum;                 /* the AOI's serial number when the context was built */
} Eaoi_AoiInit;

/* The layer's AOI into the upper-left width x height part of rect for the window at (x, y); the
   render context is built on first need and kept in the layer, and built anew once the AOI's
   members have changed (its serial number is not the context's). Nothing without an AOI. 0, or
   -1 with a report. */
int32_t eaoi_LayerAoiRender(Eimg_Layer *layer, int32_t x, int32_t y, int32_t width, int32_t height,
                            Egda_BaseData *rect, Eerr_ErrorReport **err);
/* Renders the AOI into the mask, which must have an origin (and a cell size when the context has
   map information). The toolkit record is not used. 0, or -1 with a report. */
int32_t eaoi_AoiRender(Eaoi_AreaOfInterest *aoi, Eaoi_AoiMask *mask, int32_t width, int32_t height,
                       Eaoi_AoiInit *context, Eint_InitToolkitData *init, Eerr_ErrorReport **err);
/* Draws an annotation member into the mask. 0, or -1 with a report (code 1 also for a width or
   height below 1). */
int32_t eaoi_ObjectRender(Eaoi_AoiObject *object, Eaoi_AoiMask *mask, int32_t width, int32_t height,
                          Eevg_Control *control, _exfr_XForm *aoiToDestination, Eevg_DeviceInfo *device,
                          const Eprj_MapInfo *mapInfo, Eerr_ErrorReport **err);
/* Classifies the raster member's layer (opened with its read transform onto the mask's grid)
   through its table: 1 where the table's entry for the value is not 0; a value outside the table
   (or NaN) is outside. 0, or -1 with a report. */
int32_t eaoi_RasterObjectRender(Eaoi_AoiMask *mask, Eaoi_RasterAoiInfo *info, int32_t width, int32_t height,
                                Eimg_Layer *layer, const Eprj_MapInfo *mapInfo, Eerr_ErrorReport **err);
/* A new render context for the AOI (its renderContext points to it); null for a null AOI. */
Eaoi_AoiInit *eaoi_AoiInitCreate(Eaoi_AreaOfInterest *aoi, const Eprj_MapInfo *mapInfo,
                                 const Eprj_ProParameters *proParameters, const _exfr_XForm *destinationXForm,
                                 Eerr_ErrorReport **err);
/* Builds the layer's render context for its AOI, or resets the one it has (built anew when the
   AOI's members changed since). 0, or -1; a context that cannot be reset is dropped (the layer's
   next render builds one anew). */
int32_t eaoi_AoiInitThroughLayer(Eimg_Layer *layer, Eerr_ErrorReport **err);
/* A render context whose destination transform is made from the affine polynomial (or none). */
Eaoi_AoiInit *eaoi_Init(Eaoi_AreaOfInterest *aoi, int32_t unused1, const Efga_Polynomial *polynomial,
                        const Eprj_MapInfo *mapInfo, int32_t unused2, Eerr_ErrorReport **err);
/* Frees the context and what it owns (closing its layers) and clears the pointer. */
void eaoi_AoiInitDestroy(Eaoi_AoiInit **context);
void eaoi_AoiInitClose(Eaoi_AoiInit *context, Eerr_ErrorReport **err);
/* Frees the layer's render context. */
void eaoi_AoiCloseThroughLayer(Eimg_Layer *layer, Eerr_ErrorReport **err);
/* The render history keeps the members' rectangles of the last AOI rendered through one context.
   Switches it on or off (without clearing it); returns the flag. */
int32_t eaoi_SetRenderingHistory(int32_t enabled);
void eaoi_RenderHistoryClear(Eerr_ErrorReport **err);
/* A mask with its own zero-filled width x height bytes; cell size and origin (two doubles each,
   or null) are copied. */
Eaoi_AoiMask *eaoi_AoiMaskCreate(int32_t width, int32_t height, const double *cellSize, const double *origin,
                                 Eerr_ErrorReport **err);
/* A mask over the upper-left height x width of the caller's byte rectangle. */
Eaoi_AoiMask *eaoi_AoiMaskDerive(int32_t width, int32_t height, const double *cellSize, const double *origin,
                                 Egda_BaseData *rect, Eerr_ErrorReport **err);
void eaoi_AoiMaskDelete(Eaoi_AoiMask *mask, Eerr_ErrorReport **err);
/* epxm_MaskOperation. */
int32_t eaoi_MaskOperation(Egda_BaseData *destination, const Egda_BaseData *a, const Egda_BaseData *b,
                           int32_t width, int32_t height, int32_t operation, Eerr_ErrorReport **err);
/* Warns once per context (printed, severity 1) when an annotation member's projection differs
   from the layer's. */
void eaoi_TestProjections(const Eaoi_AoiObject *object, Eaoi_AoiInit *context);

/* Transforms of raster layers. */
/* The layer's destination pixels to its source pixels. */
_exfr_XForm *eaoi_LayerAoiDstPixToSrcPixXFormCompute(Eimg_Layer *layer, Eerr_ErrorReport **err);
/* Reading the raster AOI layer on the target's grid (code 602 when their georeferencing differs). */
_exfr_XForm *eaoi_RasterXFormCompute(Eerr_ErrorReport **err, Eimg_Layer *layer, const Eprj_MapInfo *mapInfo,
                                     const Eprj_ProParameters *proParameters, const _exfr_XForm *destinationXForm);
/* The pixel rectangle, in destination pixels, of the layer's AOI; without an AOI the whole layer
   (left 0, top 0, right = width, bottom = height through the destination transform). */
Eirf_Rectangle *eaoi_LayerAoiPixelBBoxCompute(Eimg_Layer *layer, Eerr_ErrorReport **err);
Eirf_Rectangle *eaoi_FindAoiBoundingBox(Eimg_Layer *layer, Eerr_ErrorReport **err);
/* The map box, in destination map coordinates, of the layer's AOI (or of the whole layer); that
   of an AOI covering nothing is crossed, as the AOI's own map box is. */
Evec_Bbox *eaoi_LayerAoiMapBBoxCompute(Eimg_Layer *layer, Eerr_ErrorReport **err);
Evec_Bbox *eaoi_FindMapAoiBoundingBox(Eimg_Layer *layer, Eerr_ErrorReport **err);

TAVIRON_END_DECLS

#ifdef __cplusplus
/* The map box of the "AOIBBoxnode" below ":" of the file of that UTF-16 name. Throws
   EerrException on failure: code 21 (the name cannot be converted), 561 (the file cannot be
   opened), 26 (the box cannot be read). */
TAVIRON_API Evec_Bbox *eaoi_ReadAoiBboxFromFile(const char16_t *fileName);
#endif

#endif
