/* The interface between the library and a vector-format plug-in: the open layer record MVS, the
   format function table EvecFuncts that a plug-in's "VectorInterfaceGet" returns, and the small
   records the two sides exchange. A plug-in needs this header and the lower layer's; the order of
   the fields and of the slots is part of the interface and never changes.

   Words are int32_t, pointers are native. In the slot types, layer is the open layer, err the
   error out-parameter; a plug-in reports its own failures into err. */
#ifndef TAVIRON_EVEC_PLUGIN_H
#define TAVIRON_EVEC_PLUGIN_H

#include <stdarg.h>
#include <stdint.h>

#include "eerr.h"
#include "efga.h"
#include "egda.h"
#include "eprj.h"
#include "estr.h"
#include "exfr.h"

#include "taviron_export.h"

/* A vector-format plug-in meets the library here through one table of function pointers and one
   layer record that both sides read and write. The library fetches an EvecFuncts through the
   exported entry point, tests a slot for null, and calls it with the MVS it works on. The plug-in
   keeps its private state in formatData and finds its settings, such as element class, tolerances
   and search, in the same record. Single coordinate lists travel as Egda matrices, sets of rings
   or parts as Efga blocks. Failures go into the error out-parameter where a slot has one. */
TAVIRON_BEGIN_DECLS

/* A bounding box: a 2 x 2 f64 coordinate matrix whose column 0 is the first corner (x1, y1) and
   column 1 the second (x2, y2), stored x1, y1, x2, y2. Boxes made from data have x1 <= x2 and
   y1 <= y2; a caller's box may have its corners in either order. */
typedef Egda_BaseData Evec_Bbox;

/* A clip window: count boxes (an entry may be null; the point tests skip null entries). The
   window owns its boxes. boxes is null when count is 0 or less. */
typedef struct {
  /* Test this before touching boxes, because 0 or a negative value goes with a null array. It
     counts entries, not usable boxes: with 3 entries and the middle one null, a loop must still
     run to index 2. */
  int32_t count;
  /* An array of pointers to separate matrices, so releasing a window means releasing its boxes
     first and the array last. A box stored here belongs to the window and must not be freed by
     whoever put it in. */
  Evec_Bbox **boxes;
} ClipWind;

/* This type and the three after it are incomplete here. A plug-in can hold and pass pointers to
   them, but cannot take their size, allocate them or read a field through this header. */
typedef struct Evec_SpatialCache Evec_SpatialCache;
typedef struct Evec_SpatialCacheQuery Evec_SpatialCacheQuery;
typedef struct Evec_Symbology Evec_Symbology;
typedef struct Evec_SymbologyStyleInfo Evec_SymbologyStyleInfo;

/* Layer types (MVS.layerType). */
#define EVEC_LAYER_POINT 1
/* These numbers differ from the element classes below although both are plain int32_t. An arc is 2
   as a layer type but 1 as a class, and 2 as a class means a point, so a mix-up compiles and
   silently selects the wrong kind. */
#define EVEC_LAYER_ARC 2
#define EVEC_LAYER_POLYGON 3

/* Element classes (MVS.elementClass): the class the class-dependent slots act on. */
#define EVEC_CLASS_NODE 0
#define EVEC_CLASS_ARC 1
#define EVEC_CLASS_POINT 2
#define EVEC_CLASS_TIC 3
/* The class codes have gaps: 4 to 6, 8 and 9 have no name here. A table indexed directly by class
   therefore needs 11 entries to reach text at 10, not one per named class. */
#define EVEC_CLASS_POLYGON 7
#define EVEC_CLASS_TEXT 10

/* Column types of attrInfo.type. */
#define EVEC_COLUMN_TEXT 1
/* Column types start at 1, so a zero-filled attrInfo carries none of the named types until its
   type is set. */
#define EVEC_COLUMN_REAL 2
#define EVEC_COLUMN_INTEGER 3
#define EVEC_COLUMN_DATE 4

/* ---------------------------------------------------------------------------------------------
   Small records */

/* Information of one attribute column. */
typedef struct {
  char *name;
  int32_t type;     /* EVEC_COLUMN_... */
  int32_t word3;    /* the plug-in's */
  int32_t decimals; /* digits after the decimal point of a real column */
  int32_t word5;    /* the plug-in's */
  char *formatString;
  /* Derived from formatString, so the two must change together. Replacing the string alone leaves
     numbers printing in the old format. */
  Estr_XLFormat *numberFormat; /* compiled from formatString; numbers are printed with it */
} attrInfo;

/* Domain information of one attribute column. */
typedef struct {
  char *name;
  char *description;
  int32_t words[4]; /* the plug-in's */
  /* The limits are strings even for a numeric column. Convert them before comparing numbers: as
     text, "10" sorts before "9". */
  char *minimum_value;
  char *maximum_value;
  int32_t word5; /* the plug-in's */
  Estr_StringList *pCodeList;
  Estr_StringList *pDescriptionList;
} attrDomainInfo;

/* One text element handed over by the plug-in (MVS.textData). */
typedef struct {
  int32_t word1;
  char *text;    /* heap string, null at creation */
  /* Untyped, so sizeof cannot give its length; the 20 bytes must be carried as a known figure. It
     is a separate allocation, and a plain structure copy would leave two records pointing at the
     same block. */
  void *block;   /* 20 bytes, allocated at creation */
  int32_t word4;
  /* The offset depends on pointer size. With 8-byte pointers and 8-byte alignment of doubles,
     word4 ends at 28 and 4 bytes of padding put x at 32; with 4-byte pointers x lies at 16.
     Library and plug-in must be built with the same pointer size and structure packing. */
  double x, y;
  double value6;
  double charSize;
  double values8[3];
  int32_t words9[2]; /* 1 and 1 at creation */
  void *pointer10;
  int32_t word11;
} Evec_TextData;

/* Work records a plug-in may hang into the layer record. The library fills the members named;
   every other word is the plug-in's. */
typedef struct {
  int32_t word0;
  /* In all four work records the matrix is the second member, holding four doubles in the same 2 x
     2 shape as a bounding box. The members behind it differ, so one record cannot stand in for
     another. */
  Egda_BaseData *matrix; /* 2 x 2 f64 */
  int32_t words2to9[8];
  /* Here eight words lie between matrix and block, against one word in Evec_Poly and Evec_Region.
     With 8-byte pointers that puts this block at offset 48 and theirs at 24. Evec_Arc and
     Evec_Poly are both 80 bytes in that case, so equal size does not reveal a wrong cast. */
  void *block; /* 16 bytes */
  int32_t words11to15[5];
} Evec_Arc;
typedef struct {
  int32_t word0;
  Egda_BaseData *matrix; /* 2 x 2 f64 */
  int32_t words2to7[6];
} Evec_Locus;
typedef struct {
  int32_t word0;
  Egda_BaseData *matrix; /* 2 x 2 f64 */
  int32_t word2;
  void *block; /* 16 bytes */
  int32_t words4to15[12];
} Evec_Poly;
typedef struct {
  int32_t word0;
  Egda_BaseData *matrix; /* 2 x 2 f64 */
  int32_t word2;
  void *block; /* 16 bytes */
  int32_t words4to9[6];
} Evec_Region;

/* ---------------------------------------------------------------------------------------------
   The open layer */

typedef struct EvecFuncts EvecFuncts;

/* One entry of a layer's list of spatial caches, one per transform into cache space. */
typedef struct Evec_CacheRequestNode {
  Evec_SpatialCache *pointCache;
  Evec_SpatialCache *polygonCache;
  Evec_SpatialCache *arcCache;
  /* The three caches of a node share this one transform into cache space. Since the node owns it,
     two nodes must not hold the same pointer, or it would be released twice. */
  _exfr_XForm *xform; /* owned */
  int32_t useCount;
  /* Written with the struct tag because the typedef name does not exist until the closing line of
     the declaration. */
  struct Evec_CacheRequestNode *next;
  int32_t users[8]; /* for the users of the node */
} Evec_CacheRequestNode;

/* Compiled plug-ins reach these fields by offset, so inserting, removing or resizing one shifts
   everything behind it. Zero-filling is not enough to create a record: elementClass, useIdLists
   and the first word of reserved48 start at 1, and the fourth word of reserved36 starts at 11. */
typedef struct MVS {
  int32_t layerType;          /* EVEC_LAYER_..., set by the plug-in */
  Evec_Bbox *bBox;            /* owned: the layer extent */
  /* The library has no type for this pointer, so only the plug-in that stored it can interpret or
     take apart what lies behind it. Handing the layer to another format's slots would make them
     read foreign data. */
  void *formatData;           /* the plug-in's */
  /* The table can serve several layers at once, so releasing a layer must leave it alone. Its
     slots point at code inside the plug-in, which has to stay loaded for as long as a layer refers
     to it. */
  EvecFuncts *functs;         /* not owned */
  Evec_Poly *polyWork;        /* owned */
  Evec_Region *regionWork;    /* owned */
  Evec_Arc *arcWork;          /* owned */
  int32_t renderState;
  ClipWind *clipWindow;       /* owned */
  Egda_BaseData *clipBox;     /* owned */
  int32_t nodeSnapFlag;
  /* The tolerance codes do not follow the field order: nodeSnap, snap, weed and grain are 7, 10, 8
     and 9. Code that maps a code to a field needs an explicit case for each, not an offset from
     the first. */
  double nodeSnap;            /* tolerance "Nodesnap" (code 7) */
  int32_t snapFlag;
  double snap;                /* tolerance "Snap" (code 10) */
  int32_t weedFlag;
  double weed;                /* tolerance "Weed" (code 8): weeding and generalising */
  /* The other three tolerances each have a flag word directly in front of them; this one has none. */
  double grain;               /* tolerance "Grain" (code 9): smoothing and densifying */
  /* The values run parallel to the search slots, with slot number equal to 73 plus the type: point
     is 1 and slot 74, box is 3 and slot 76, ellipse is 5 and slot 78. The value 0 has no slot. */
  int32_t searchType;         /* 0 none, 1 point, 2 line, 3 box, 4 polygon, 5 ellipse */
  int32_t searchInside;
  /* Slots such as SelectElement receive just a record number, so the class has to be set here
     before the call. The initial 1 means arcs; on a point or polygon layer, leaving it there
     addresses the wrong class. */
  int32_t elementClass;       /* EVEC_CLASS_...; 1 at creation */
  int32_t selectedOnly;
  Evec_Symbology *symbology;  /* owned */
  int32_t editMode;
  int32_t attEditMode;
  int32_t reserved21[4];
  char *layerName;            /* owned */
  int32_t writeState;
  /* Each of the five identifier lists is a bare array with its length in the next field. Replace
     pointer and count together, since a stale count would run past a shorter array. */
  int32_t *poly_id_list;      /* owned */
  int32_t poly_id_count;
  int32_t *arc_id_list;       /* owned */
  int32_t arc_id_count;
  int32_t *label_id_list;     /* owned */
  int32_t label_id_count;
  int32_t *node_id_list;      /* owned */
  int32_t node_id_count;
  int32_t *tic_id_list;       /* owned */
  int32_t tic_id_count;
  void *reserved29;           /* owned heap block */
  Egda_BaseData *reserved30;  /* owned */
  int32_t reserved31;
  int32_t useIdLists;         /* 1 at creation */
  Eprj_MapInfo *mapInfo;      /* owned */
  Eprj_ProParameters *proParameters; /* owned */
  int32_t rotateText;
  int32_t reserved36[5];      /* the fourth is 11 at creation */
  double pointBufferDistance; /* 0.0 at creation */
  int32_t reserved38;
  /* Head of a linked list. Owning it means owning the whole chain, with the transform in each
     node, so read a node's next pointer before releasing that node. */
  Evec_CacheRequestNode *cacheRequests; /* owned */
  Egda_BaseData *searchShape;           /* owned */
  double searchTolerance;
  /* A borrowed pointer to a cache node. Clear or replace it before the node it refers to is
     released, otherwise the next use reads freed memory. */
  Evec_CacheRequestNode *searchCache;   /* not owned */
  /* The three queries come in the same order as the caches in a node: point, polygon, arc. */
  Evec_SpatialCacheQuery *pointQuery;
  Evec_SpatialCacheQuery *polygonQuery;
  Evec_SpatialCacheQuery *arcQuery;
  /* Room for one text element at a time. It belongs to the plug-in, so releasing the layer record
     must not free it. */
  Evec_TextData *textData;    /* the plug-in's */
  int32_t hasText;
  int32_t reserved46[2];
  char *openName;             /* owned */
  int32_t reserved48[3];      /* the first is 1 at creation */
} MVS;

/* ---------------------------------------------------------------------------------------------
   The slots of the format function table */

typedef void (*Evec_GetFormatInfoSlot)(char **formatName, char **pattern, char *pseudo,
                                       char **shortName, char **extension, int32_t *directory,
                                       int32_t *userFile, int32_t *creatable);
/* The caller supplies the layer record; the slot can fill it but cannot replace it. There is no
   return value either, so err is the place to look for failure before the layer is used. */
typedef void (*Evec_LayerOpenSlot)(MVS *layer, const char *path, int32_t layerType,
                                   int32_t accessMode, Eerr_ErrorReport **err);
/* A placeholder signature that keeps a reserved slot one pointer wide, so the slots behind it stay
   in position. A function stored under it must be cast to its real type before being called. */
typedef void (*Evec_AnySlot)(void);
/* Unlike in the other slots, err is not last here. The keywords come as a pointer to the va_list,
   so arguments the plug-in consumes are consumed for the caller too, and the caller can continue
   from there. */
typedef void (*Evec_LayerNewSlot)(MVS *layer, const char *path, int32_t *noEdit,
                                  Eerr_ErrorReport **err, va_list *keywords);
typedef void (*Evec_FileNewSlot)(MVS *layer, MVS *templateLayer, Eerr_ErrorReport **err);
typedef void (*Evec_LayerSlot)(MVS *layer, Eerr_ErrorReport **err);
typedef int32_t (*Evec_GetCoordsSlot)(MVS *layer, int32_t a, int32_t b, int32_t c,
                                      Eerr_ErrorReport **err);
/* In DetermineLayerType the path is constant and nothing is returned, so the answer has to come
   back through the layer record, where the plug-in sets layerType. */
typedef void (*Evec_PathSlot)(MVS *layer, const char *path, Eerr_ErrorReport **err);
typedef Eprj_ProParameters *(*Evec_MapProjReadSlot)(MVS *layer, const char *path,
                                                    Eprj_MapInfo *mapInfo, void *toolkit,
                                                    Eerr_ErrorReport **err);
typedef void (*Evec_GetAttTableInfoSlot)(MVS *layer, int32_t *rows, int32_t *columns,
                                         Eerr_ErrorReport **err);
typedef Estr_StringList *(*Evec_GetAttNamesSlot)(MVS *layer, Eerr_ErrorReport **err);
typedef Estr_StringList *(*Evec_GetAttNamesWordSlot)(MVS *layer, int32_t word,
                                                     Eerr_ErrorReport **err);
typedef int32_t (*Evec_NumberSlot)(MVS *layer, int32_t number, Eerr_ErrorReport **err);
/* One call serves every column type, so the addresses of both a number and a text are passed. The
   text result is a pointer the slot sets, not a caller's buffer that it fills. */
typedef void (*Evec_GetAttributeByRecNumSlot)(MVS *layer, int32_t record, int32_t column,
                                              double *number, char **text,
                                              Eerr_ErrorReport **err);
typedef void (*Evec_PutAttributeByRecNumSlot)(MVS *layer, int32_t record, int32_t column,
                                              int32_t value1, int32_t value2,
                                              Eerr_ErrorReport **err);
/* The query slots have no error parameter. A plug-in cannot report a failure from them except
   through the number it returns. */
typedef int32_t (*Evec_QuerySlot)(MVS *layer);
typedef int32_t (*Evec_QueryWordSlot)(MVS *layer, int32_t word);
typedef attrInfo *(*Evec_GetColumnInfoSlot)(MVS *layer, int32_t column);
typedef void (*Evec_FeatureSlot)(MVS *layer, int32_t record);
typedef void (*Evec_DeselectAllElementsSlot)(MVS *layer);
typedef int32_t (*Evec_GetArcListAtNodeSlot)(MVS *layer, double x, double y, int32_t a,
                                             int32_t b, int32_t c);
typedef int32_t (*Evec_GetNodeNumberAtPointSlot)(MVS *layer, double x, double y);
typedef int32_t (*Evec_ReadArcSlot)(MVS *layer, Egda_BaseData *points, int32_t zero,
                                    int32_t record, int32_t *out1, int32_t *out2,
                                    Eerr_ErrorReport **err);
/* ReadArc takes its record by value, while this sequential form takes the address of a feature
   number, through which it can tell the caller which arc it delivered. */
typedef int32_t (*Evec_ReadNextArcSlot)(MVS *layer, Egda_BaseData *points, int32_t zero,
                                        int32_t *feature, int32_t *out1, int32_t *out2,
                                        Eerr_ErrorReport **err);
typedef int32_t (*Evec_Words3Slot)(MVS *layer, int32_t a, int32_t b, int32_t c,
                                   Eerr_ErrorReport **err);
/* The length of the returned array comes back through count; read that before walking the array. */
typedef int32_t *(*Evec_RecordListSlot)(MVS *layer, int32_t record, int32_t *count,
                                        Eerr_ErrorReport **err);
typedef Efga_CoordinateBlock *(*Evec_ReadPolygon2Slot)(MVS *layer, int32_t record, int32_t *out1,
                                                       int32_t *out2, Eerr_ErrorReport **err);
typedef Efga_CoordinateBlock *(*Evec_GetPolyCoordsSlot)(MVS *layer, int32_t record,
                                                        Egda_BaseData *points,
                                                        Eerr_ErrorReport **err);
typedef int32_t (*Evec_ReadNextPolygonSlot)(MVS *layer, int32_t word, Egda_BaseData *points,
                                            int32_t *feature, Eerr_ErrorReport **err);
/* Differs from the slot type above by the extra done word, which gives the walk a separate end
   signal besides the return value and the feature number. */
typedef int32_t (*Evec_ReadNextPolygon2Slot)(MVS *layer, int32_t word, Egda_BaseData *points,
                                             int32_t *feature, int32_t *done,
                                             Eerr_ErrorReport **err);
typedef int32_t (*Evec_ReadPointSlot)(MVS *layer, Egda_BaseData *points, int32_t record,
                                      int32_t *out1, int32_t *out2, Eerr_ErrorReport **err);
typedef int32_t (*Evec_ReadNextPointSlot)(MVS *layer, Egda_BaseData *points, int32_t *feature,
                                          int32_t *out1, int32_t *out2, Eerr_ErrorReport **err);
typedef int32_t (*Evec_Words2Slot)(MVS *layer, int32_t a, int32_t b, Eerr_ErrorReport **err);
typedef int32_t (*Evec_ReadNodeSlot)(MVS *layer, Egda_BaseData *points, int32_t node,
                                     Eerr_ErrorReport **err);
typedef int32_t (*Evec_WriteArcSlot)(MVS *layer, int32_t identifier, Egda_BaseData *points,
                                     int32_t zero, int32_t count, Eerr_ErrorReport **err);
typedef int32_t (*Evec_WritePointSlot)(MVS *layer, int32_t identifier, Egda_BaseData *points,
                                       Eerr_ErrorReport **err);
typedef int32_t (*Evec_WritePolygonSlot)(MVS *layer, int32_t identifier,
                                         Efga_CoordinateBlock *rings, Eerr_ErrorReport **err);
typedef void (*Evec_VoidWords2Slot)(MVS *layer, int32_t a, int32_t b, Eerr_ErrorReport **err);
typedef void (*Evec_VoidWordSlot)(MVS *layer, int32_t a, Eerr_ErrorReport **err);
/* Takes no layer and works on bare arrays, each of which must hold count values. For xs 4, 1, 3
   and ys 2, 7, 5 the box is stored as 1, 2, 4, 7. */
typedef Evec_Bbox *(*Evec_GetBboxFromCoordsSlot)(double *xs, double *ys, int32_t count,
                                                 Eerr_ErrorReport **err);
typedef Evec_Bbox *(*Evec_BboxWordSlot)(MVS *layer, int32_t word, Eerr_ErrorReport **err);
typedef Evec_Bbox *(*Evec_BboxSlot)(MVS *layer, Eerr_ErrorReport **err);
/* The code is one of 7 to 10, as noted at the tolerance fields. Neither this slot nor the setter
   can report an unknown code through an error parameter. */
typedef double (*Evec_GetToleranceSlot)(MVS *layer, int32_t code);
typedef void (*Evec_SetToleranceSlot)(MVS *layer, int32_t code, double value);
typedef int32_t (*Evec_InitPointSearchSlot)(MVS *layer, double x, double y, double tolerance,
                                            Eerr_ErrorReport **err);
/* Line, box, polygon and ellipse searches share this signature and the same matrix type. The slot
   that is called, not the argument, decides how the shape is understood. */
typedef int32_t (*Evec_InitShapeSearchSlot)(MVS *layer, Egda_BaseData *shape,
                                            Eerr_ErrorReport **err);
typedef void (*Evec_AddColumnSlot)(MVS *layer, attrInfo *column, Eerr_ErrorReport **err);
typedef void (*Evec_VoidWords4Slot)(MVS *layer, int32_t a, int32_t b, int32_t c, int32_t d,
                                    Eerr_ErrorReport **err);
typedef void (*Evec_VoidWords3Slot)(MVS *layer, int32_t a, int32_t b, int32_t c,
                                    Eerr_ErrorReport **err);
typedef int32_t (*Evec_ErrSlot)(MVS *layer, Eerr_ErrorReport **err);
typedef int32_t (*Evec_GetColumnNumberFromNameSlot)(MVS *layer, const char *name,
                                                    Eerr_ErrorReport **err);
/* This and the next two types take paths instead of a layer, so they can be called when nothing is
   open. */
typedef int32_t (*Evec_LayerExistsSlot)(const char *path);
typedef void (*Evec_FileDeleteSlot)(const char *path, Eerr_ErrorReport **err);
typedef void (*Evec_TwoPathsSlot)(const char *path, const char *second, Eerr_ErrorReport **err);
typedef int32_t (*Evec_QueryWords2Slot)(MVS *layer, int32_t a, int32_t b);
typedef Egda_BaseData *(*Evec_ReadPointMSlot)(MVS *layer, int32_t record, int32_t *count,
                                              int32_t *out, Eerr_ErrorReport **err);
/* Has the same signature as Evec_NumberSlot, so the compiler accepts either for the other; the two
   names do not protect against a wrong assignment. */
typedef int32_t (*Evec_WordResultSlot)(MVS *layer, int32_t word, Eerr_ErrorReport **err);
typedef Efga_CoordinateBlock *(*Evec_ReadArcMSlot)(MVS *layer, int32_t record, int32_t *parts,
                                                   int32_t *out, Eerr_ErrorReport **err);
typedef int32_t (*Evec_ShowConnectDialogSlot)(int32_t a, int32_t b);
typedef attrDomainInfo *(*Evec_GetColumnDomainInfoSlot)(MVS *layer, int32_t column);
typedef void *(*Evec_GetRendererStyleSlot)(MVS *layer, int32_t record, Eerr_ErrorReport **err);
typedef Evec_SymbologyStyleInfo *(*Evec_GetStyleInfoSlot)(MVS *layer, int32_t record,
                                                          void *styleLibrary, void *symbolLibrary,
                                                          Eerr_ErrorReport **err);
typedef int32_t (*Evec_GetTextDataSlot)(MVS *layer, int32_t index, int32_t word,
                                        Eerr_ErrorReport **err);

/* The format function table: the DLL's name, then slots 0 to 135 (a null slot: the format lacks
   the operation). */
struct EvecFuncts {
  /* This pointer comes first, so slot n is the pointer at index n + 1. With 8-byte pointers,
     ReadArc as slot 44 starts at byte 360 and the whole table takes 137 pointers, or 1096 bytes. */
  char *dllName;
  /* Needs no layer, so the library can ask what a format is before opening anything. All its
     answers go through the eight addresses passed in. */
  Evec_GetFormatInfoSlot GetFormatInfo;                 /* 0 */
  Evec_LayerOpenSlot LayerOpen;                         /* 1 */
  Evec_AnySlot reserved2;                               /* 2 */
  Evec_AnySlot reserved3;                               /* 3 */
  Evec_LayerNewSlot LayerNew;                           /* 4 */
  Evec_FileNewSlot FileNew;                             /* 5 */
  Evec_LayerSlot LayerReset;                            /* 6 */
  Evec_LayerSlot LayerEdit;                             /* 7 */
  Evec_LayerSlot LayerAttEdit;                          /* 8 */
  Evec_GetCoordsSlot GetCoords;                         /* 9 */
  Evec_LayerSlot LayerClose;                            /* 10 */
  Evec_PathSlot DetermineLayerType;                     /* 11 */
  Evec_MapProjReadSlot MapProjRead;                     /* 12 */
  Evec_LayerSlot InitializeAttTable;                    /* 13 */
  Evec_GetAttTableInfoSlot GetAttTableInfo;             /* 14 */
  Evec_GetAttNamesSlot GetAttNames;                     /* 15 */
  Evec_GetAttNamesWordSlot GetAttNamesWithMode;         /* 16 */
  Evec_GetAttNamesWordSlot GetRealAttNames;             /* 17 */
  /* Rows and records are two separate numberings, both int32_t. The attribute slots whose names
     end in ByRecNum take records, so a row has to go through GetRecordNumberFromRow first. */
  Evec_NumberSlot GetRowNumberFromRecord;               /* 18 */
  Evec_NumberSlot GetRecordNumberFromRow;               /* 19 */
  Evec_GetAttributeByRecNumSlot GetAttributeByRecNum;   /* 20 */
  Evec_PutAttributeByRecNumSlot PutAttributeByRecNum;   /* 21 */
  Evec_QueryWordSlot GetColumnType;                     /* 22 */
  Evec_GetColumnInfoSlot GetColumnInfo;                 /* 23 */
  Evec_QueryWordSlot DestroyAttTable;                   /* 24 */
  Evec_QueryWordSlot ElementIsSelected;                 /* 25 */
  Evec_FeatureSlot SelectElement;                       /* 26 */
  Evec_FeatureSlot DeselectElement;                     /* 27 */
  Evec_DeselectAllElementsSlot DeselectAllElements;     /* 28 */
  Evec_QuerySlot GetSelectionCount;                     /* 29 */
  Evec_QuerySlot AnythingSelected;                      /* 30 */
  Evec_QuerySlot GetNumberArcElements;                  /* 31 */
  Evec_QuerySlot GetTotalNumberArcElements;             /* 32 */
  Evec_QuerySlot GetNumberPolyElements;                 /* 33 */
  Evec_QuerySlot GetTotalNumberPolyElements;            /* 34 */
  Evec_QuerySlot GetNumberPointElements;                /* 35 */
  Evec_QuerySlot GetTotalNumberPointElements;           /* 36 */
  Evec_QuerySlot GetNumberTicElements;                  /* 37 */
  Evec_QuerySlot GetTotalNumberTicElements;             /* 38 */
  Evec_QuerySlot GetNumberTiePointElements;             /* 39 */
  Evec_QuerySlot GetNumberNodeElements;                 /* 40 */
  Evec_QueryWordSlot GetNumberArcsAtNode;               /* 41 */
  Evec_GetArcListAtNodeSlot GetArcListAtNode;           /* 42 */
  Evec_GetNodeNumberAtPointSlot GetNodeNumberAtPoint;   /* 43 */
  Evec_ReadArcSlot ReadArc;                             /* 44 */
  /* The ReadNext slots have no argument for a search or selection. Whatever narrows their walk
     must already be in the layer record, such as searchType or selectedOnly, before the first
     call. */
  Evec_ReadNextArcSlot ReadNextArc;                     /* 45 */
  Evec_Words3Slot ReadArcTopology;                      /* 46 */
  Evec_RecordListSlot ReadPolygon;                      /* 47 */
  Evec_ReadPolygon2Slot ReadPolygon2;                   /* 48 */
  Evec_GetPolyCoordsSlot GetPolyCoords;                 /* 49 */
  Evec_ReadNextPolygonSlot ReadNextPolygon;             /* 50 */
  Evec_ReadNextPolygon2Slot ReadNextPolygon2;           /* 51 */
  Evec_ReadPointSlot ReadPoint;                         /* 52 */
  Evec_ReadNextPointSlot ReadNextPoint;                 /* 53 */
  Evec_ReadPointSlot ReadTic;                           /* 54 */
  Evec_ReadNextPointSlot ReadNextTic;                   /* 55 */
  Evec_Words2Slot ReadTiePoint;                         /* 56 */
  Evec_ReadNodeSlot ReadNode;                           /* 57 */
  Evec_WriteArcSlot WriteArc;                           /* 58 */
  Evec_WritePointSlot WritePoint;                       /* 59 */
  Evec_WritePolygonSlot WritePolygon;                   /* 60 */
  Evec_WritePointSlot WriteTic;                         /* 61 */
  Evec_VoidWords2Slot DeleteFeature;                    /* 62 */
  /* Has the same type as DeleteFeature, so swapping the two entries when filling the table
     compiles without a warning and makes calls delete by the wrong kind of number. */
  Evec_VoidWords2Slot DeleteFeatureByRecNum;            /* 63 */
  Evec_VoidWordSlot DeleteAttributeByRecNum;            /* 64 */
  Evec_LayerSlot DeleteSelectedFeatures;                /* 65 */
  Evec_LayerSlot DeleteSelectedAttributes;              /* 66 */
  Evec_QuerySlot IsSymbolLayer;                         /* 67 */
  Evec_QuerySlot AttFileExists;                         /* 68 */
  Evec_GetBboxFromCoordsSlot GetBboxFromCoords;         /* 69 */
  Evec_BboxWordSlot GetBboxFromArc;                     /* 70 */
  Evec_BboxSlot GetBboxFromSelection;                   /* 71 */
  Evec_GetToleranceSlot GetTolerance;                   /* 72 */
  Evec_SetToleranceSlot SetTolerance;                   /* 73 */
  Evec_InitPointSearchSlot InitPointSearch;             /* 74 */
  Evec_InitShapeSearchSlot InitLineSearch;              /* 75 */
  Evec_InitShapeSearchSlot InitBoxSearch;               /* 76 */
  Evec_InitShapeSearchSlot InitPolygonSearch;           /* 77 */
  Evec_InitShapeSearchSlot InitEllipseSearch;           /* 78 */
  Evec_AddColumnSlot AddColumn;                         /* 79 */
  Evec_LayerSlot CreateDefaultColumns;                  /* 80 */
  Evec_VoidWordSlot DeleteColumn;                       /* 81 */
  Evec_VoidWords4Slot AddAttributeRecord;               /* 82 */
  Evec_VoidWords3Slot UpdateAttributeRecordByRecNum;    /* 83 */
  Evec_LayerSlot Flush;                                 /* 84 */
  Evec_VoidWords3Slot LayerWrite;                       /* 85 */
  Evec_WordResultSlot DirectoryIsWorkSpace;             /* 86 */
  Evec_VoidWordSlot CreateWorkSpace;                    /* 87 */
  Evec_VoidWords4Slot MergeToAttributeFile;             /* 88 */
  Evec_VoidWords2Slot CopyColumnsToNewFile;             /* 89 */
  Evec_LayerSlot UndoLastEdit;                          /* 90 */
  Evec_NumberSlot FeatureIsDeleted;                     /* 91 */
  Evec_ErrSlot FirstEditableColumn;                     /* 92 */
  Evec_QuerySlot DeselectAllElementsOfCurrentType;      /* 93 */
  Evec_RecordListSlot GetLabelsForPolygonByRecNum;      /* 94 */
  Evec_BboxSlot GetMaxTicsExtent;                       /* 95 */
  Evec_BboxSlot GetMaxLabelsExtent;                     /* 96 */
  Evec_VoidWordSlot LayerTicsCopy;                      /* 97 */
  Evec_LayerSlot StartNewTransaction;                   /* 98 */
  Evec_GetColumnNumberFromNameSlot GetColumnNumberFromName; /* 99 */
  Evec_LayerSlot UpdateSubsetFromSelections;            /* 100 */
  Evec_LayerSlot ReInitRow2RecTables;                   /* 101 */
  Evec_LayerExistsSlot LayerExists;                     /* 102 */
  Evec_FileDeleteSlot FileDelete;                       /* 103 */
  Evec_TwoPathsSlot LayerCopy;                          /* 104 */
  Evec_TwoPathsSlot LayerRename;                        /* 105 */
  Evec_QueryWordSlot ObjectTypeEditable;                /* 106 */
  Evec_QueryWordSlot GetArcPartsCount;                  /* 107 */
  Evec_QueryWordSlot GetPointPartsCount;                /* 108 */
  Evec_QueryWordSlot GetPolygonPartsCount;              /* 109 */
  Evec_QueryWords2Slot ReadFeaturePartBegin;            /* 110 */
  Evec_QueryWords2Slot ReadFeaturePartEnd;              /* 111 */
  Evec_ReadPointMSlot ReadPointM;                       /* 112 */
  Evec_WordResultSlot WritePointM;                      /* 113 */
  Evec_ReadArcMSlot ReadArcM;                           /* 114 */
  Evec_WordResultSlot WriteArcM;                        /* 115 */
  Evec_Words3Slot ReadPolygonM;                         /* 116 */
  Evec_Words2Slot WritePolygonM;                        /* 117 */
  Evec_QuerySlot LayerSupportMultiParts;                /* 118 */
  Evec_QuerySlot LayerSaveAsFileTypes;                  /* 119 */
  Evec_QuerySlot IsUniversalPolygon;                    /* 120 */
  Evec_ShowConnectDialogSlot ShowConnectDialog;         /* 121 */
  Evec_GetColumnDomainInfoSlot GetColumnDomainInfo;     /* 122 */
  Evec_GetRendererStyleSlot GetLineStyle;               /* 123 */
  Evec_GetRendererStyleSlot GetFillStyle;               /* 124 */
  Evec_GetStyleInfoSlot GetPointStyle;                  /* 125 */
  Evec_GetStyleInfoSlot GetTextStyle;                   /* 126 */
  Evec_GetTextDataSlot GetTextData;                     /* 127 */
  Evec_QuerySlot GetNumberTextElements;                 /* 128 */
  Evec_QueryWordSlot ReadText;                          /* 129 */
  Evec_AnySlot reserved130;                             /* 130 */
  Evec_AnySlot reserved131;                             /* 131 */
  Evec_QuerySlot HasStyle;                              /* 132 */
  Evec_NumberSlot FeatureIsVisible;                     /* 133 */
  Evec_QueryWordSlot CopyTextData;                      /* 134 */
  /* A plug-in that fills a static table by member name can leave out what it does not support: C
     sets the remaining pointers to null, which is how a missing operation is recognised. */
  Evec_LayerSlot ClearStyleData;                        /* 135 */
};

/* Entry point every vector-format plug-in exports under the name "VectorInterfaceGet". */
typedef EvecFuncts *(*Evec_VectorInterfaceGet)(void);

TAVIRON_END_DECLS

#endif
