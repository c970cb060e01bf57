/* What a caller of the shapefile and GeoPackage plug-ins passes through the slots whose
   arguments are the plug-in's own.

   LayerNew keywords (a list of (code, value) ending in 0):
     OGR_FORMAT_LAYER_TYPE (int): EVEC_LAYER_POINT, EVEC_LAYER_ARC or EVEC_LAYER_POLYGON (the
     default is an arc layer).
   LayerNew and FileNew refuse, before anything is made, an empty name (code 1) and a name ending
   in ".shp" in any letters but the shapefile plug-in's own (code 8): the registry sends such a
   name to the shapefile plug-in, and the shapefile driver writes its files in lower case, so
   that the layer would not open again by that name. The shapefile plug-in also refuses a name
   of another extension, or none (code 8), of which the driver would make a folder. A name whose
   file exists is refused (code 3), and so, for a shapefile, is one beside which a file the new
   layer would be made of or read as its own (".shx", ".dbf", ".prj", ".cpg" in either letters, a
   spatial index ".qix", ".sbn", ".sbx") exists: it is left as it was.

   A layer is a file: a folder, or a link to one, is no layer of either plug-in (the shapefile
   driver would take one for a data set of every shapefile in it). LayerExists answers 0 for it,
   and LayerOpen (code 2), FileDelete (code 1), LayerCopy and LayerRename refuse it, touching
   nothing in it.

   A layer whose geometry column names no one kind (an unknown or mixed type, as a GeoPackage made
   from polygons and multipolygons together has) opens as the kind its features' geometries
   have; features of more than one kind (points, lines, polygons) are refused (code 4).

   A layer opened for reading is opened again for writing at its first change. When the file at
   its path then no longer opens as a data set with a layer (it was replaced since), the change is
   refused (code 20) and the layer goes on reading the data set it had.

   Attribute values: PutAttributeByRecNum (layer, record, column, low, high, err) takes the value
   as text (a number for a numeric column, a date for a date column; a value the column cannot
   hold as given, such as a text longer than the 254 bytes of a shapefile's table in its encoding,
   is refused and the column keeps its value), UpdateAttributeRecordByRecNum (layer, record, low,
   high, err) and AddAttributeRecord (layer, low, high, 0, 0, err) an array of one text per column
   (a null entry leaves the column unset); the two words are the low and high halves of the
   address, as OgrFormatWordsOf gives them. Columns are numbered from 0. Text values and column
   names are Latin-1 both ways (the plug-in recodes them to the format's encoding and back; a
   character Latin-1 lacks reads as '?'); a text with a character the shapefile's table encoding
   lacks is refused (code 43), as the table would store it cut there.

   AddColumn (layer, column, err) adds a column of the column's type: EVEC_COLUMN_TEXT, or 0 (a
   record fresh from evec_AttributeInfoCreate), a text column; EVEC_COLUMN_INTEGER, EVEC_COLUMN_DATE;
   EVEC_COLUMN_REAL a real column 24 wide with the column's decimals, from 0 to 22. Another type is
   refused (code 6), as is another count of decimals (code 4), and the table keeps its columns. So is a name the table
   holds already, in any case (code 3, or the format's refusal, code 2), and a name the format
   cannot keep as given, which it would store cut or numbered (code 5: a shapefile's column names
   hold at most 10 bytes in its encoding), so that the caller's name always names the column.

   Identifiers: the formats keep none; the identifier the write slots take is not stored (a
   feature is known by its record number) and the two words ReadArc, ReadPoint and ReadPolygon2
   give back read 0.

   WriteArc (layer, identifier, points, 0, count, err) writes a line of the first count points of
   the matrix (a negative count: all of them); a count beyond the matrix's points, or below 2, is
   refused (code 3) and nothing is written.

   Features of several parts: WriteArcM (layer, token, err) writes a line of the parts of the
   coordinate block lent under the token (evec_TokenLend); WritePolygon takes a block of rings in
   which a ring inside the polygon before it (inside its outer ring and none of its holes so far)
   is a hole of it and any other ring starts another polygon of the feature: an island inside a
   hole, as the readers give it after the polygon of the hole, stays a polygon of its own. A ring
   is inside when most of its vertices off the polygon's rings are (a hole may touch the outer
   ring or another hole at a vertex or along an edge). A ring runs back to its first vertex
   whether or not the block repeats it at its end; the file gets it closed. A ring of fewer than
   4 vertices given is refused.

   Rewrites: the write slots take no attribute values. A feature read whole by its record
   (ReadArc, ReadArcM, ReadPoint, ReadPolygon2), written anew by the next write, then deleted by
   DeleteFeatureByRecNum, as evec_UpdateFeature does, hands its attribute values to the new
   feature before it is deleted, unless the new feature was given a value meanwhile; when they
   cannot be read or written the delete fails with that report (code 32, 41) and the old feature
   stays.

   Writing under a new name (evec_LayerWrite with a name): the data set's files are copied beside
   the name, each with its own extension, and the layer goes on there. The name must end in the
   data set's own extension, in the same letters (".shp" for "roads.shp"); another one, or none,
   is refused before anything is copied (code 5), and copies that cannot be opened are removed
   again (code 4).

   Copies and renames (LayerCopy, LayerRename, as evec_CopyLayer and evec_RenameLayer call them)
   copy or move every file of the data set beside the new name, each with its own extension (a
   shapefile's code page among them, which the driver does not list with its files), so
   the new name must end in the data set's own extension in the same letters, with something
   before it, as above: another one, none, or a bare extension is refused before any file is
   touched (code 2). A target whose files exist already is refused (code 1), and so, for a
   shapefile, is one beside which lies a file the driver would read as the layer's (its index or
   table, a projection, a code page, a spatial index), whether or not the source has one; the same
   holds for writing under a new name (code 3). */
#ifndef TAVIRON_PLUGINS_OGR_OGR_FORMAT_H
#define TAVIRON_PLUGINS_OGR_OGR_FORMAT_H

#include <stdint.h>

#define OGR_FORMAT_LAYER_TYPE 1

typedef struct {
  int32_t low;
  int32_t high;
} OgrFormatWords;

static inline OgrFormatWords OgrFormatWordsOf(const void *address) {
  const uint64_t bits = (uint64_t)(uintptr_t)address;
  OgrFormatWords words = {(int32_t)(uint32_t)(bits & 0xffffffffu), (int32_t)(uint32_t)(bits >> 32)};
  return words;
}

static inline const void *OgrFormatAddressOf(int32_t low, int32_t high) {
  const uint64_t bits = (uint64_t)(uint32_t)low | ((uint64_t)(uint32_t)high << 32);
  return (const void *)(uintptr_t)bits;
}

#endif
