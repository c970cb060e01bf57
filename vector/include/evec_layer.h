/* Vector layers: the layer record and its format function table (evec_plugin.h), the small
   records exchanged with format plug-ins, and the accessors through which every operation on a
   layer reaches its plug-in.

   An accessor reaches its slot in one of four ways:
   - guarded pass-through: an empty slot is reported (code 1, "Invalid <slot> function pointer in
     mvs") and 0 or null returned; otherwise the slot gets the caller's arguments and error slot
     and its result is returned (the accessor does not clear the error slot);
   - guarded and wrapped: the error slot is cleared, an empty slot reported as above; otherwise
     the slot gets a private error slot and its report is passed on beneath "Error returned from
     <slot>" (code 2, severity 0); the slot's result is returned either way;
   - unguarded and wrapped: as the above, but an empty slot gives the accessor's default;
   - silent: no error slot; an empty slot gives the accessor's default.
   The comment of each group says which applies. */
#ifndef TAVIRON_EVEC_LAYER_H
#define TAVIRON_EVEC_LAYER_H

#include <stdint.h>

#include "edll.h"
#include "eerr.h"
#include "esel.h"
#include "evec.h"
#include "evec_plugin.h"

#include "taviron_export.h"

TAVIRON_BEGIN_DECLS

/* ---------------------------------------------------------------------------------------------
   The format function table and the layer record */

/* A zeroed table (null when the heap is exhausted); the destroy frees it (null is accepted). */
EvecFuncts *evec_EvecFunctsCreate(void);
void evec_EvecFunctsDestroy(EvecFuncts *functs);
/* The create and destroy callbacks of a plug-in's DLL instance: the table the module's
   "VectorInterfaceGet" returns, with a heap copy of name in its word 0; null (without a report)
   when the module lacks the entry point. The destroy frees word 0 only. */
EvecFuncts *evec_DllFuncsCreate(const char *name, Edll_Handle module, const char *lookup,
                                void *ignored, Eerr_ErrorReport **err);
void evec_DllFuncsDestroy(EvecFuncts *functs);

/* A new layer record: empty extent and clip window, element class 1, identifier lists in use. */
MVS *evec_MVSCreate(Eerr_ErrorReport **err);
/* Frees the record and what it owns; calls no slot (close an open layer first). */
void evec_MVSDelete(MVS *layer, Eerr_ErrorReport **err);
/* Appends a copy of the box (2 x 2 f64, corners as columns) to the clip window. */
void evec_SetClipWindow(MVS *layer, Egda_BaseData *box, Eerr_ErrorReport **err);
/* Empties the clip window. */
void evec_ClearClipWindow(MVS *layer, Eerr_ErrorReport **err);
/* Appends the four quarters of bBox split at split[0], split[1]: lower left, lower right, upper
   right, upper left. */
void evec_SetClipWindowQuads(MVS *layer, double *split, Eerr_ErrorReport **err);

/* Guarded and wrapped, "Invalid GetCoords function pointer in MVS". */
int32_t evec_GetCoords(MVS *layer, int32_t a, int32_t b, int32_t c, Eerr_ErrorReport **err);
/* The slot's result, 0 for an empty slot; no report of their own. */
int32_t evec_GetTextData(MVS *layer, int32_t index, int32_t word, Eerr_ErrorReport **err);
int32_t evec_CopyTextData(MVS *layer, int32_t word);
int32_t evec_IsUniversalPolygon(MVS *layer);
attrDomainInfo *evec_GetColumnDomainInfo(MVS *layer, int32_t column);

/* ---------------------------------------------------------------------------------------------
   Small records */

attrInfo *evec_AttributeInfoCreate(Eerr_ErrorReport **err);
/* Copies source into target (created when null) and returns it; a null source deletes target
   and gives null. */
attrInfo *evec_AttributeInfoCopy(const attrInfo *source, attrInfo *target, Eerr_ErrorReport **err);
/* "0." and one "0" per decimal (real), "0" (integer), "m/d/yy" (date), else null. */
char *evec_AttributeInfoToFormatString(const attrInfo *info, Eerr_ErrorReport **err);
void evec_AttributeInfoDelete(attrInfo *info, Eerr_ErrorReport **err);
void evec_AttributeInfoDeleteFromList(attrInfo **info);

attrDomainInfo *evec_AttributeDomainInfoCreate(Eerr_ErrorReport **err);
attrDomainInfo *evec_AttributeDomainInfoCopy(const attrDomainInfo *source, attrDomainInfo *target,
                                             Eerr_ErrorReport **err);
void evec_AttributeDomainInfoDelete(attrDomainInfo *info, Eerr_ErrorReport **err);

Evec_TextData *Evec_CreateTextData(void);
void Evec_FreeTextData(Evec_TextData *data);

/* Work records (null when the heap is exhausted; a matrix that cannot be made stays null). */
Evec_Arc *evec_ArcCreate(Eerr_ErrorReport **err);
void evec_ArcDelete(Evec_Arc *arc, Eerr_ErrorReport **err);
Evec_Locus *evec_LocusCreatet(Eerr_ErrorReport **err);
void evec_LocusDelete(Evec_Locus *locus, Eerr_ErrorReport **err);
Evec_Poly *evec_PolyCreate(Eerr_ErrorReport **err);
Evec_Region *evec_RegionCreate(Eerr_ErrorReport **err);
void evec_PolyDelete(void *record, Eerr_ErrorReport **err);
void evec_RegionDelete(void *record, Eerr_ErrorReport **err);

/* f64 matrices and coordinate blocks. */
Egda_BaseData *evec_MatrixCreate(int32_t rows, int32_t columns, Eerr_ErrorReport **err);
Egda_BaseData *evec_MatrixReallocate(Egda_BaseData *matrix, int32_t rows, int32_t columns,
                                     Eerr_ErrorReport **err);
Egda_BaseData *evec_MatrixCopy(const Egda_BaseData *source, Egda_BaseData *destination,
                               Eerr_ErrorReport **err);
void evec_MatrixDelete(Egda_BaseData *matrix, Eerr_ErrorReport **err);
Efga_CoordinateBlock *evec_CoordBlockCreate(int32_t rows, int32_t columns, int32_t parts,
                                            Eerr_ErrorReport **err);
void evec_CoordBlockDelete(Efga_CoordinateBlock *block, Eerr_ErrorReport **err);

/* ---------------------------------------------------------------------------------------------
   Features. Guarded pass-through unless stated. */

int32_t evec_ReadArc(MVS *layer, Egda_BaseData *points, int32_t zero, int32_t record,
                     int32_t *out1, int32_t *out2, Eerr_ErrorReport **err);
int32_t evec_ReadArcTopology(MVS *layer, int32_t a, int32_t b, int32_t c, Eerr_ErrorReport **err);
int32_t *evec_ReadPolygon(MVS *layer, int32_t record, int32_t *count, Eerr_ErrorReport **err);
Efga_CoordinateBlock *evec_ReadPolygon2(MVS *layer, int32_t record, int32_t *out1, int32_t *out2,
                                        Eerr_ErrorReport **err);
/* Clears the error slot first. */
Efga_CoordinateBlock *evec_GetPolyCoords(MVS *layer, int32_t record, Egda_BaseData *points,
                                         Eerr_ErrorReport **err);
int32_t evec_ReadPoint(MVS *layer, Egda_BaseData *points, int32_t record, int32_t *out1,
                       int32_t *out2, Eerr_ErrorReport **err);
int32_t evec_ReadTic(MVS *layer, Egda_BaseData *points, int32_t record, int32_t *out1,
                     int32_t *out2, Eerr_ErrorReport **err);
int32_t evec_ReadNextTic(MVS *layer, Egda_BaseData *points, int32_t *feature, int32_t *out1,
                         int32_t *out2, Eerr_ErrorReport **err);
int32_t evec_ReadTiePoint(MVS *layer, int32_t a, int32_t b, Eerr_ErrorReport **err);
int32_t evec_ReadNode(MVS *layer, Egda_BaseData *points, int32_t node, Eerr_ErrorReport **err);
int32_t evec_WriteArc(MVS *layer, int32_t identifier, Egda_BaseData *points, int32_t zero,
                      int32_t count, Eerr_ErrorReport **err);
int32_t evec_WritePoint(MVS *layer, int32_t identifier, Egda_BaseData *points,
                        Eerr_ErrorReport **err);
int32_t evec_WritePolygon(MVS *layer, int32_t identifier, Efga_CoordinateBlock *rings,
                          Eerr_ErrorReport **err);
int32_t evec_WriteTic(MVS *layer, int32_t identifier, Egda_BaseData *points,
                      Eerr_ErrorReport **err);
void evec_DeleteFeature(MVS *layer, int32_t a, int32_t b, Eerr_ErrorReport **err);
void evec_DeleteFeatureByRecNum(MVS *layer, int32_t record, int32_t word, Eerr_ErrorReport **err);
void evec_DeleteAttributeByRecNum(MVS *layer, int32_t record, Eerr_ErrorReport **err);
void evec_DeleteSelectedFeatures(MVS *layer, Eerr_ErrorReport **err);
void evec_DeleteSelectedAttributes(MVS *layer, Eerr_ErrorReport **err);
Egda_BaseData *evec_ReadPointM(MVS *layer, int32_t record, int32_t *count, int32_t *out,
                               Eerr_ErrorReport **err);
Efga_CoordinateBlock *evec_ReadArcM(MVS *layer, int32_t record, int32_t *parts, int32_t *out,
                                    Eerr_ErrorReport **err);
int32_t evec_ReadPolygonM(MVS *layer, int32_t a, int32_t b, int32_t c, Eerr_ErrorReport **err);
int32_t evec_WritePointM(MVS *layer, int32_t word, Eerr_ErrorReport **err);
int32_t evec_WriteArcM(MVS *layer, int32_t word, Eerr_ErrorReport **err);
int32_t evec_WritePolygonM(MVS *layer, int32_t a, int32_t b, Eerr_ErrorReport **err);
Evec_Bbox *evec_GetBboxFromArc(MVS *layer, int32_t record, Eerr_ErrorReport **err);
Evec_Bbox *evec_GetBboxFromSelection(MVS *layer, Eerr_ErrorReport **err);
/* Guarded pass-through; the layer is not handed to the slot. */
Evec_Bbox *evec_GetBboxFromCoords(MVS *layer, double *xs, double *ys, int32_t count,
                                  Eerr_ErrorReport **err);
/* The closed ring (x0, y0), (x0, y1), (x1, y1), (x1, y0), (x0, y0) of a box, 2 x 5 f64. */
Egda_BaseData *evec_GetPolyCoordsFromLLUR(Evec_Bbox *rectangle, Eerr_ErrorReport **err);

/* Silent, default 0 (null). */
int32_t evec_ReadText(MVS *layer, int32_t word);
int32_t evec_GetNumberArcElements(MVS *layer);
int32_t evec_GetTotalNumberArcElements(MVS *layer);
int32_t evec_GetNumberPolyElements(MVS *layer);
int32_t evec_GetTotalNumberPolyElements(MVS *layer);
int32_t evec_GetNumberPointElements(MVS *layer);
int32_t evec_GetTotalNumberPointElements(MVS *layer);
int32_t evec_GetNumberTicElements(MVS *layer);
int32_t evec_GetTotalNumberTicElements(MVS *layer);
int32_t evec_GetNumberTiePointElements(MVS *layer);
int32_t evec_GetNumberNodeElements(MVS *layer);
int32_t evec_GetNumberTextElements(MVS *layer);
int32_t evec_GetNumberArcsAtNode(MVS *layer, int32_t node);
int32_t evec_GetArcListAtNode(MVS *layer, double x, double y, int32_t a, int32_t b, int32_t c);
int32_t evec_GetNodeNumberAtPoint(MVS *layer, double x, double y);
int32_t evec_GetArcPartsCount(MVS *layer, int32_t word);
int32_t evec_GetPointPartsCount(MVS *layer, int32_t record);
int32_t evec_GetPolygonPartsCount(MVS *layer, int32_t record);
int32_t evec_ReadFeaturePartBegin(MVS *layer, int32_t type, int32_t record);
int32_t evec_ReadFeaturePartEnd(MVS *layer, int32_t type, int32_t record);
int32_t evec_LayerSupportMultiParts(MVS *layer);
int32_t evec_IsSymbolLayer(MVS *layer);
int32_t evec_AttFileExists(MVS *layer);
int32_t evec_ObjectTypeEditable(MVS *layer, int32_t type);
int32_t evec_HasStyle(MVS *layer);
/* *count is 0 first; an empty slot gives null without a report, else the slot's result. */
int32_t *evec_GetLabelsForPolygonByRecNum(MVS *layer, int32_t record, int32_t *count,
                                          Eerr_ErrorReport **err);

/* Unguarded and wrapped, default null; the feature test's default is 0 and its code 1. */
void *evec_GetLineStyle(MVS *layer, int32_t record, Eerr_ErrorReport **err);
void *evec_GetFillStyle(MVS *layer, int32_t record, Eerr_ErrorReport **err);
Evec_SymbologyStyleInfo *evec_GetPointStyle(MVS *layer, int32_t record, void *styleLibrary,
                                            void *symbolLibrary, Eerr_ErrorReport **err);
Evec_SymbologyStyleInfo *evec_GetTextStyle(MVS *layer, int32_t record, void *styleLibrary,
                                           void *symbolLibrary, Eerr_ErrorReport **err);
void evec_ClearStyleData(MVS *layer, Eerr_ErrorReport **err);
int32_t evec_FeatureIsDeleted(MVS *layer, int32_t record, Eerr_ErrorReport **err);

/* Guarded pass-through, message "... in MVS". */
void evec_LayerTicsCopy(MVS *layer, int32_t word, Eerr_ErrorReport **err);
void evec_StartNewTransaction(MVS *layer, Eerr_ErrorReport **err);

/* ---------------------------------------------------------------------------------------------
   Attribute tables of the current element class. Guarded and wrapped unless stated. */

/* Starts the table of the class in layer->elementClass (set it first); call it again after
   changing the class. A table never started is started by the first call that reads it, for the
   class of the features the layer holds (layer->elementClass is set to that class). */
void evec_InitializeAttTable(MVS *layer, Eerr_ErrorReport **err);
/* Row and column counts (0 for a class the layer holds no features of). */
void evec_GetAttTableInfo(MVS *layer, int32_t *rows, int32_t *columns, Eerr_ErrorReport **err);
Estr_StringList *evec_GetAttNames(MVS *layer, Eerr_ErrorReport **err);
Estr_StringList *evec_GetAttNamesWithMode(MVS *layer, int32_t mode, Eerr_ErrorReport **err);
Estr_StringList *evec_GetRealAttNames(MVS *layer, int32_t word, Eerr_ErrorReport **err);
void evec_GetAttributeByRecNum(MVS *layer, int32_t record, int32_t column, double *number,
                               char **text, Eerr_ErrorReport **err);
void evec_PutAttributeByRecNum(MVS *layer, int32_t record, int32_t column, int32_t value1,
                               int32_t value2, Eerr_ErrorReport **err);
/* An empty slot gives -1. */
int32_t evec_GetColumnNumberFromName(MVS *layer, const char *name, Eerr_ErrorReport **err);
void evec_AddColumn(MVS *layer, attrInfo *column, Eerr_ErrorReport **err);
void evec_CreateDefaultColumns(MVS *layer, Eerr_ErrorReport **err);
void evec_DeleteColumn(MVS *layer, int32_t column, Eerr_ErrorReport **err);
void evec_AddAttributeRecord(MVS *layer, int32_t a, int32_t b, int32_t c, int32_t d,
                             Eerr_ErrorReport **err);
void evec_UpdateAttributeRecordByRecNum(MVS *layer, int32_t record, int32_t value1,
                                        int32_t value2, Eerr_ErrorReport **err);
void evec_MergeToAttributeFile(MVS *layer, int32_t a, int32_t b, int32_t c, int32_t d,
                               Eerr_ErrorReport **err);
void evec_CopyColumnsToNewFile(MVS *layer, int32_t a, int32_t b, Eerr_ErrorReport **err);
/* Unguarded and wrapped with code 1: an empty slot maps a number onto itself; the first editable
   column defaults to 0. */
int32_t evec_GetRowNumberFromRecord(MVS *layer, int32_t record, Eerr_ErrorReport **err);
int32_t evec_GetRecordNumberFromRow(MVS *layer, int32_t row, Eerr_ErrorReport **err);
int32_t evec_FirstEditableColumn(MVS *layer, Eerr_ErrorReport **err);
/* Silent, default 0 (null). */
int32_t evec_GetColumnType(MVS *layer, int32_t column);
attrInfo *evec_GetColumnInfo(MVS *layer, int32_t column);
int32_t evec_DestroyAttTable(MVS *layer, int32_t word);
/* Guarded pass-through, message "... in MVS". */
void evec_ReInitRow2RecTables(MVS *layer, Eerr_ErrorReport **err);

/* By row: the row is mapped to its record, then the slot called (codes 1 empty slot, 2 mapping,
   3 plug-in; the update's plug-in failure is code 2). */
void evec_GetAttribute(MVS *layer, int32_t row, int32_t column, double *number, char **text,
                       Eerr_ErrorReport **err);
void evec_PutAttribute(MVS *layer, int32_t row, int32_t column, int32_t value1, int32_t value2,
                       Eerr_ErrorReport **err);
void evec_UpdateAttributeRecord(MVS *layer, int32_t row, int32_t value1, int32_t value2,
                                Eerr_ErrorReport **err);
/* Callbacks of smart text; they never report. The text of the attribute (a number printed with
   the column's number format) into buffer, cut to size - 1 bytes and terminated: 1, else 0 (a
   buffer of size 0 gets nothing). */
int32_t evec_GetAttributeStringFromRow(MVS *layer, int32_t row, int32_t column, char *buffer,
                                       int32_t size);
/* The number of the attribute (0.0 first): 1 when read, else 0. */
int32_t evec_GetAttributeNumberFromRow(MVS *layer, int32_t row, int32_t column, double *number);

/* ---------------------------------------------------------------------------------------------
   Selection of the current element class, identifier lists, paste buffer */

/* Silent, default 0; anything selected defaults to 1. */
int32_t evec_ElementIsSelectedByRecNum(MVS *layer, int32_t record);
void evec_SelectElementByRecNum(MVS *layer, int32_t record);
void evec_DeselectElementByRecNum(MVS *layer, int32_t record);
void evec_DeselectAllElements(MVS *layer);
int32_t evec_DeselectAllElementsOfCurrentType(MVS *layer);
int32_t evec_GetSelectionCount(MVS *layer);
int32_t evec_AnythingSelected(MVS *layer);
/* Guarded pass-through, message "... in MVS". */
void evec_UpdateSubsetFromSelections(MVS *layer, Eerr_ErrorReport **err);

/* By row; a row that cannot be mapped is ignored (answer 0). */
int32_t evec_ElementIsSelected(MVS *layer, int32_t row);
void evec_SelectElement(MVS *layer, int32_t row);
void evec_DeselectElement(MVS *layer, int32_t row);
/* Selected features of one class; the element class is left as it was. */
int32_t evec_GetNumberSelectedPolygons(MVS *layer);
int32_t evec_GetNumberSelectedArcs(MVS *layer);
int32_t evec_GetNumberSelectedPoints(MVS *layer);
int32_t evec_GetNumberSelectedTics(MVS *layer);
/* 1 with the feature's coordinates in *block (a new block) when it is selected (and, but for
   polygons, not deleted) and can be read, else 0. */
int32_t evec_GetPolyCoordsIfSelected(MVS *layer, int32_t record, Egda_BaseData *points,
                                     Efga_CoordinateBlock **block);
int32_t evec_GetArcCoordsIfSelected(MVS *layer, int32_t record, Egda_BaseData *points,
                                    Efga_CoordinateBlock **block);
int32_t evec_GetPointCoordIfSelected(MVS *layer, int32_t record, Egda_BaseData *points,
                                     Efga_CoordinateBlock **block);
int32_t evec_GetTicCoordIfSelected(MVS *layer, int32_t record, Egda_BaseData *points,
                                   Efga_CoordinateBlock **block);

/* Identifier lists: the list of the current element class. */
int32_t evec_IDListsContainData(MVS *layer);
void evec_AddItemToIDList(MVS *layer, int32_t record, Eerr_ErrorReport **err);
void evec_ClearIDLists(MVS *layer);
void evec_AddPolygonOfPointToIDList(MVS *layer, int32_t row, Eerr_ErrorReport **err);
/* Appends the selected polygons (unless the layer is in edit mode and polygons are not
   editable), arcs, label points and tics to their lists; the element class is left at the last
   class visited. */
void evec_UpdateIDListsFromSelection(MVS *layer, Eerr_ErrorReport **err);
/* Adds the arcs (absolute values, zeros left out) and label points of every listed polygon. */
void evec_AddPolygonComponentsToIDLists(MVS *layer, Eerr_ErrorReport **err);
void evec_SetDisplayOnlySelectedFlag(MVS *layer, int32_t flag);
int32_t evec_GetDisplayOnlySelectedFlag(MVS *layer);

/* A snapshot of the selection of every feature class: one selection of total count + 1 bits per
   class, null for a class with nothing selected. */
typedef struct {
  MVS *layer; /* not owned */
  Esel_Selection *arcs;
  Esel_Selection *polygons;
  Esel_Selection *points;
  Esel_Selection *tics;
} Evec_PasteBuffer;

Evec_PasteBuffer *evec_PasteBufferCreate(Eerr_ErrorReport **err);
Evec_PasteBuffer *evec_PasteBufferCreateFromSelection(MVS *layer, Eerr_ErrorReport **err);
void evec_PasteBufferFree(Evec_PasteBuffer **buffer);

/* ---------------------------------------------------------------------------------------------
   Opening, creating and closing layers */

/* Keywords of evec_LayerNew and evec_LayerNew2 (for the coverage plug-in; a list ends with 0):
   a bounding box or map extent (Evec_Bbox *), the precision (double), the tics (Egda_BaseData *). */
#define EVEC_NEW_BOUNDING_BOX 101
#define EVEC_NEW_PRECISION 102
#define EVEC_NEW_MAP_EXTENT 103
#define EVEC_NEW_TICS 104

/* The layer at path with the symbology of "path.evs" when that file exists (opened for update,
   else for reading), else a default symbology displaying the classes the layer holds. A path
   with "$NAME" or "${NAME}" references opens the layer at the path expanded, and the sidecar is
   looked for beside it there. A layer
   may come back together with a report (attribute tables or projection not set up). The
   plug-in is found through the registry of vector formats (evec_formats.h), which needs no set-up.

   The attributes can be read straight after opening: evec_GetAttTableInfo (rows, columns),
   evec_GetColumnInfo / evec_GetColumnType and evec_GetAttributeByRecNum start the table of the
   class of the features the layer holds on first use (EVEC_CLASS_POINT for a point layer,
   EVEC_CLASS_ARC for lines, EVEC_CLASS_POLYGON for polygons; layer->elementClass is set to it).
   A caller may still set layer->elementClass and call evec_InitializeAttTable itself. */
MVS *evec_LayerOpen(const char *path, int32_t ignored1, int32_t ignored2, Eerr_ErrorReport **err);
MVS *evec_LayerOpenWithSymbology(const char *path, const char *symbologyPath, int32_t ignored1,
                                 int32_t ignored2, Eerr_ErrorReport **err);
MVS *evec_LayerOpenGeneric(const char *path, const char *symbologyPath, Eerr_ErrorReport **err);
MVS *evec_LayerOpenGenericWithAccessMode(const char *path, const char *symbologyPath,
                                         int32_t accessMode, Eerr_ErrorReport **err);
/* A new layer through the plug-in whose first template or format name is format; the keyword
   list (ending with 0) is the plug-in's (for the shapefile and GeoPackage plug-ins, those of
   ogr_format.h). In edit mode unless *noEdit is set: edit mode is the plug-in's LayerEdit, else
   that of a "*.edit" plug-in; the shapefile and GeoPackage plug-ins have none and none is
   installed, so set *noEdit for them (their layers are written without edit mode). A layer that
   fails after its plug-in made it (edit mode refused, say) is closed and, when nothing was at
   path before the call, deleted again. */
MVS *evec_LayerNewGeneric(const char *path, const char *format, const char *symbologyPath,
                          int32_t *noEdit, Eerr_ErrorReport **err, ...);
MVS *evec_LayerNew(const char *path, const char *symbologyPath, int32_t ignored, Evec_Bbox *boundingBox,
                   double precision, Eerr_ErrorReport **err);
MVS *evec_LayerNew2(const char *path, const char *symbologyPath, int32_t ignored, Evec_Bbox *mapExtent,
                    double precision, Egda_BaseData *tics, Eerr_ErrorReport **err);
/* A new layer of the template's format and type, with the template's sidecar (not in edit mode).
   A layer that fails after its plug-in made it (the template's sidecar no longer opens, say) is
   closed and, when nothing was at path before the call, deleted again. */
MVS *evec_LayerNewWithTemplate(MVS *templateLayer, const char *path, Eerr_ErrorReport **err);
/* Closes the layer and frees the record; the sidecar is never written here. */
void evec_LayerClose(MVS *layer, Eerr_ErrorReport **err);
void evec_LayerReset(MVS *layer, Eerr_ErrorReport **err);
/* Edit mode through the layer's own LayerEdit, else the first "*.edit" plug-in; polygon classes
   switch to arcs unless polygons are editable. */
void evec_LayerEdit(MVS *layer, Eerr_ErrorReport **err);
void evec_LayerAttEdit(MVS *layer, Eerr_ErrorReport **err);
/* Layers by path, through the plug-in that serves the path (the source's); a plug-in may refuse
   a new path it could not open as the layer again, such as one of another extension. The
   symbology sidecar "path.evs" goes with the layer: a copy copies it, a rename moves it, a delete
   removes it. A sidecar already at "newPath.evs" refuses a copy or rename before anything is done
   (code 1). A sidecar that cannot follow undoes the layer's copy or rename (code 2: the copy
   removed, the layer back at path; code 3 when that fails too: the copy or the renamed layer
   stays at newPath without it). A copied sidecar is made to last before the copy returns: it is
   written under a temporary name beside newPath, synced and put in place, so that a kill leaves
   "newPath.evs" whole or absent. A deleted layer whose sidecar cannot be removed is reported with
   code 1 of evec_DeleteLayer. */
void evec_DeleteLayer(const char *path, Eerr_ErrorReport **err);
void evec_CopyLayer(const char *path, const char *newPath, Eerr_ErrorReport **err);
void evec_RenameLayer(const char *path, const char *newPath, Eerr_ErrorReport **err);
/* The layer's projection as UTF-16 text (emsc heap), its units name into *units. */
char16_t *evec_MapProjectionInitU(MVS *layer, const char *path, char16_t **units, int32_t ignored,
                                  Eerr_ErrorReport **err);

/* ---------------------------------------------------------------------------------------------
   Whole-layer edits */

/* A new box of the features the layer holds (arcs, label points, every point of a feature of
   several points where the format has ReadPointM, polygons; tics only when there is nothing else) with a margin of 3 % on each side (each upper margin taken after the lower
   one), an axis of no size widened by 1 on both sides; null without a report when the layer holds
   no features. A feature that cannot be read is left out, and so is a point (or an arc's box) with a
   coordinate that is not a finite number. */
Evec_Bbox *evec_ComputeNewLayerExtent(MVS *layer, Eerr_ErrorReport **err);
/* Rewrites feature `record` of the current element class (arc, label point, tic, polygon) as a
   new feature with the given identifier, or, when it is 0, the one its identifier column holds
   (column 6 for arcs, 5 for label points and polygons, 0 for tics); the new feature is written
   before the old one is deleted. An arc of several parts is rewritten whole through the ReadArcM
   and WriteArcM slots when the format has both (the block lent to WriteArcM under a token); a
   label point feature of several points is refused (8), the one write taking one point. A
   format that keeps a feature's attribute values in its own record (the shapefile and GeoPackage
   plug-ins) gives them to the new feature when the old one is deleted. The new feature's number,
   0 on failure or for another class. */
int32_t evec_UpdateFeature(MVS *layer, int32_t record, int32_t identifier, Eerr_ErrorReport **err);

/* ---------------------------------------------------------------------------------------------
   Data stores by path */

/* Kinds of store, decided by the first that holds: extension "shp" or "shx" (any case), "sde",
   "pin", no extension and a coverage directory, anything else. */
#define EVEC_DATASOURCE_SHAPE 0
#define EVEC_DATASOURCE_SDE 1
#define EVEC_DATASOURCE_PIN 2
#define EVEC_DATASOURCE_ARC 3
#define EVEC_DATASOURCE_UNKNOWN 4
/* The kind's name ("shape", "sde", "pin", "arc", "unknown"): a constant the caller never frees. */
const char *evec_DetermineDSTypeByFullPath(const char *path);
int32_t evec_DataSourceTypeGet(const char *path);
/* 1 when the extension is "gdb" (resp. "shp") and the path exists, else 0. */
int32_t evec_LayerIsGeodatabase(const char *path);
int32_t evec_LayerIsShapefile(const char *path);
/* 1 for a coverage directory, else 0 (also when it cannot be examined). */
int32_t evec_LayerIsArcCoverage(const char *path);
/* 1 when the path holds no upper-case letter (the empty path too), else 0 with a report. */
int32_t evec_CheckArcPath(const char *path, Eerr_ErrorReport **err);
/* 1 when the directory (the current one for "") has an "info" or "INFO" subdirectory, else 0. */
int32_t evec_WorkSpaceExists(const char *directory, Eerr_ErrorReport **err);
/* Makes "info" below the directory (the current one for "") with mode 0777 and in it the empty
   file "arc.dir" with mode 0666, both less the umask. */
void evec_CreateArcWorkSpace(const char *directory, Eerr_ErrorReport **err);
/* The scratch directory of vector work: the preference vector/current_workspace, the current
   directory by default or for "."; a heap string the caller frees, null when the current directory
   cannot be found. A directory unfit for coverages (upper-case letters, missing, not readable and
   writable) is returned with a report. */
char *evec_GetScratchDirPreference(Eerr_ErrorReport **err);

/* ---------------------------------------------------------------------------------------------
   Layer files and tolerances */

/* Guarded pass-through, message "... in MVS". */
void evec_DetermineLayerType(MVS *layer, const char *path, Eerr_ErrorReport **err);
/* Guarded and wrapped. */
Eprj_ProParameters *evec_MapProjRead(MVS *layer, const char *path, Eprj_MapInfo *mapInfo, void *toolkit,
                                     Eerr_ErrorReport **err);
void evec_Flush(MVS *layer, Eerr_ErrorReport **err);
void evec_UndoLastEdit(MVS *layer, Eerr_ErrorReport **err);
/* Unguarded and wrapped: an empty slot does nothing. */
void evec_CreateWorkSpace(MVS *layer, int32_t directory, Eerr_ErrorReport **err);
/* The slot with the caller's error slot (cleared first); an empty slot answers 1. */
int32_t evec_DirectoryIsWorkSpace(MVS *layer, int32_t directory, Eerr_ErrorReport **err);
/* Silent, default 0. */
double evec_GetTolerance(MVS *layer, int32_t code);
void evec_SetTolerance(MVS *layer, int32_t code, double value);
int32_t evec_LayerSaveAsFileTypes(MVS *layer);
/* The plug-in's extents; an empty slot and a failure are messages (severity 0). */
Evec_Bbox *evec_GetMaxTicsExtent(MVS *layer, Eerr_ErrorReport **err);
Evec_Bbox *evec_GetMaxLabelsExtent(MVS *layer, Eerr_ErrorReport **err);
/* A copy of the layer's extent. */
Evec_Bbox *evec_GetBbox(MVS *layer, Eerr_ErrorReport **err);
/* Writes the layer when it holds changes (writeState 2, set by every call that changes features
   or attributes) or the name differs from its own (null: its own), then renames the record, hands
   the tolerances back (codes 7, 10, 8, 9) and sets writeState to 1. */
void evec_LayerWrite(MVS *layer, const char *name, int32_t value1, int32_t value2, Eerr_ErrorReport **err);

/* Pointers carried through the 32-bit words of slots, where a pointer does not fit: a pointer is
   lent under a token (never 0) until the token is given back, and the plug-in reads it back from
   the token on the same thread (null for 0 and for a token not lent now). evec_LayerWrite hands
   the LayerWrite slot its target name this way. */
int32_t evec_TokenLend(const void *pointer);
void evec_TokenReturn(int32_t token);
const void *evec_TokenPointer(int32_t token);

/* ---------------------------------------------------------------------------------------------
   Spatial search. The plug-in's slot runs when it is filled; otherwise the shape is kept in the
   layer record (searchType 1 point, 2 line, 3 box, 4 polygon, 5 ellipse) and the readers test the
   candidates the layer's spatial cache gives. Success of an initialiser is an empty error slot;
   a shape or tolerance that is not finite is refused and the layer keeps its search shape; the
   line, box, polygon and ellipse searches deselect label points, arcs and polygons first. */

int32_t evec_InitPointSearch(MVS *layer, double x, double y, double tolerance, Eerr_ErrorReport **err);
int32_t evec_InitLineSearch(MVS *layer, Egda_BaseData *line, Eerr_ErrorReport **err);
/* box: column 0 the lower-left corner, column 1 the upper-right one. */
int32_t evec_InitBoxSearch(MVS *layer, Egda_BaseData *box, Eerr_ErrorReport **err);
int32_t evec_InitPolygonSearch(MVS *layer, Egda_BaseData *polygon, Eerr_ErrorReport **err);
/* box: the bounding box of the axis-parallel ellipse. */
int32_t evec_InitEllipseSearch(MVS *layer, Egda_BaseData *box, Eerr_ErrorReport **err);
/* The next arc that meets the shape: its first part into points (resized), its number into
   *feature, the part's vertex count returned; 0 once no further arc matches. An arc the plug-in
   cannot read, or hands out with a part that is no matrix of f64 points, is passed over. */
int32_t evec_ReadNextArc(MVS *layer, Egda_BaseData *points, int32_t zero, int32_t *feature, int32_t *out1,
                         int32_t *out2, Eerr_ErrorReport **err);
/* The next polygon that meets the shape: its number into *feature (evec_ReadPolygon2 reads it
   with every ring), the count of its rings returned; 0 once no further polygon matches. points:
   null, or a 2-row f64 matrix that takes the polygon's outline as evec_GetPolyCoords leaves it
   (resized; the shapefile and GeoPackage plug-ins put there the outer ring of each part of the
   polygon, one after another). word: 0 (the plug-ins given use none). The second form also sets
   *done (1 at the end). */
int32_t evec_ReadNextPolygon(MVS *layer, int32_t word, Egda_BaseData *points, int32_t *feature,
                             Eerr_ErrorReport **err);
int32_t evec_ReadNextPolygon2(MVS *layer, int32_t word, Egda_BaseData *points, int32_t *feature, int32_t *done,
                              Eerr_ErrorReport **err);
/* 1 with *feature set when a further label point feature meets the shape, else 0 (*feature -1).
   A feature that cannot be read, or that the plug-in hands out as anything but a matrix of f64
   points of two values or more, ends the search with a report. */
int32_t evec_ReadNextPoint(MVS *layer, Egda_BaseData *points, int32_t *feature, int32_t *out1, int32_t *out2,
                           Eerr_ErrorReport **err);
/* Adds every match of the displayed classes to the selection. */
void evec_SelectElementsBySearch(MVS *layer, Eerr_ErrorReport **err);
/* The box of the listed features (kind 1 label points, 2 arcs, 3 polygons) of the layer at path:
   every part of an arc, every point of a label point feature and every ring of a polygon feature
   where the format reads them together (ReadArcM, ReadPointM, ReadPolygon2). A listed feature
   that cannot be read fails the call (code 1, chaining the read's report). */
Evec_Bbox *evec_GetBboxFromids(const char *path, int32_t word, const int32_t *ids, int32_t count, int32_t kind,
                               Eerr_ErrorReport **err);

/* ---------------------------------------------------------------------------------------------
   The layer's spatial caches, one node per transform into cache space */

/* The node of the transform (equal by exfr_XFormIsSame), its use count raised; else a new node
   that takes the transform over, with use count 1, appended to the list. Null when the heap is
   exhausted. */
Evec_CacheRequestNode *evec_CacheRequest(MVS *layer, _exfr_XForm *xform);
/* 1 when the node is in the list (freed with its caches when its last use returns), else 0. */
int32_t evec_CacheReturn(MVS *layer, Evec_CacheRequestNode *node);
/* Frees every node, whatever its use count. */
void evec_CacheDelete(MVS *layer);

/* ---------------------------------------------------------------------------------------------
   Tolerance names, temporary names, layers by name, raw data */

/* Codes 1 "Fuzzy" to 10 "Snap"; -1 for a name not in the table (and null). */
int32_t evec_ToleranceNameToCode(const char *name);
/* A heap copy of the name of a code, or null. */
char *evec_ToleranceCodeToName(int32_t code);
/* A heap full name in the temporary folder made from "EVEC%d" with a process-wide counter, passing
   over names whose ".shp" exists; null once the counter has reached 10000. */
char *evec_TmpLayerNameCreate(void);
/* Through a format table's slots, for layers that need not be open. */
int32_t evec_LayerExists(EvecFuncts *functs, const char *name);
void evec_LayerDelete(EvecFuncts *functs, const char *name, Eerr_ErrorReport **err);
void evec_LayerCopy(EvecFuncts *functs, const char *name, const char *newName, Eerr_ErrorReport **err);
void evec_LayerRename(EvecFuncts *functs, const char *name, const char *newName, Eerr_ErrorReport **err);
/* Copies byteCount bytes of words of wordSize bytes, reversing each word when byteOrder is 0 (the
   other order) and copying when it is 1 (the host's) or the word size is 1. Target may be source
   itself (the words are converted in place); otherwise the two must not overlap. Both calls do the
   same. */
void evec_SwapDataToHost(const void *source, void *target, int32_t byteOrder, int32_t byteCount,
                         int32_t wordSize, Eerr_ErrorReport **err);
void evec_SwapDataToFile(const void *source, void *target, int32_t byteOrder, int32_t byteCount,
                         int32_t wordSize, Eerr_ErrorReport **err);

TAVIRON_END_DECLS

#endif
