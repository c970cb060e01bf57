/* Attribute databases through database-connection plug-ins, and relates and join tables over
   them.

   A plug-in is a shared object found by file name on NORIX_DBCONNECT_PATH (default "./"), loaded
   once as an instance of the class "DBConnect_<file name>" and asked for its entry points by name
   (Edbs_ConnectFuncs); an entry it lacks leaves its slot null, and the wrapper of that slot then
   reports the empty slot. Plug-ins read and write the records below directly: their layouts are
   part of the plug-in interface.

   A relate links a key column of a source table to a key column of a target table: the target's
   keys are read once into a lookup table, and a relate column reads (and writes) a target column
   at the row whose key matches the source row's key. A join table is a table whose columns are the
   source table's followed by one relate column per target column; its edits, saves and reopens
   drive both tables. edbs_TableEnableEdit on a join whose two tables cannot both be edited
   (edbs_IsTableEditable answers 0) is refused with 4 "Join table <name> cannot be edited.".

   Every function with an error slot takes it last, clears it on entry and stores a report of
   severity 2 naming the function on failure. A wrapper returning Eerr_ErrorReport * returns the
   report it leaves in the slot (owned by the slot), null on success. */
#ifndef TAVIRON_EDBS_H
#define TAVIRON_EDBS_H

#include <stdint.h>

#include "ebst.h"
#include "edlm.h"
#include "eerr.h"
#include "estr.h"

#include "taviron_export.h"

TAVIRON_BEGIN_DECLS

/* Column data types. String columns are read and written as text, the numeric ones as doubles
   (8 bytes). */
#define EDBS_TYPE_INTEGER 1
#define EDBS_TYPE_REAL 2
#define EDBS_TYPE_STRING 3
#define EDBS_TYPE_NUMBER 4

/* Relate key kinds. */
#define EDBS_KEY_STRING 0
#define EDBS_KEY_NUMBER 1

/* The open mode in which the join's target table and tables named by a join are opened. */
#define EDBS_OPEN_READ 1

/* The buffer in which a relate reads a string key: its lookup table holds keys cut to it. A read
   or write through a relate column whose key fills it finds its row by the whole keys. */
#define EDBS_KEY_BUFFER_SIZE 256

typedef struct Edbs_ConnectFuncs Edbs_ConnectFuncs;
typedef struct Edbs_ConnectId Edbs_ConnectId;
typedef struct Edbs_TableId Edbs_TableId;
typedef struct Edbs_ColumnId Edbs_ColumnId;
typedef struct Edbs_ColumnFuncs Edbs_ColumnFuncs;
typedef struct Edbs_ColumnInfo Edbs_ColumnInfo;

/* Column information. */
struct Edbs_ColumnInfo {
  char *name;
  int32_t dataType;  /* EDBS_TYPE_... */
  int32_t width;     /* plug-in defined */
  int32_t precision; /* plug-in defined */
  int32_t position;  /* 0-based index of the column in its table */
  int32_t extra;     /* plug-in defined */
  char *text;        /* plug-in defined, may be null */
  int32_t flags;     /* cleared by a relate column for the target's key column */
};

/* An open table. The package fills the connection and the name; the plug-in the rest. */
struct Edbs_TableId {
  Edbs_ConnectId *connection;
  void *privateData;   /* the implementation's (a join keeps its join record here) */
  char *name;
  Edlm_List *columns;  /* of Edbs_ColumnId * */
  int32_t rowCount;
  int32_t columnCount;
  int32_t extra;       /* plug-in defined, reported by edbs_GetTableInfo */
};

/* A column of a table. */
struct Edbs_ColumnId {
  Edbs_TableId *table;
  Edbs_ColumnFuncs *functions;
  void *privateData;
};

/* A column's operations, supplied per column by its implementation. ColumnRowCountGet and
   IsNotNormal are required; the others may be null (their wrappers report it). */
struct Edbs_ColumnFuncs {
  Eerr_ErrorReport *(*ColumnRead)(Edbs_ColumnId *column, int32_t row, void *buffer, int32_t size,
                                  Eerr_ErrorReport **err);
  Eerr_ErrorReport *(*ColumnWrite)(Edbs_ColumnId *column, int32_t row, void *buffer, int32_t size,
                                   Eerr_ErrorReport **err);
  Eerr_ErrorReport *(*ColumnInfoGet)(Edbs_ColumnId *column, Edbs_ColumnInfo *info, Eerr_ErrorReport **err);
  Eerr_ErrorReport *(*ColumnIdDelete)(Edbs_ColumnId *column, Eerr_ErrorReport **err);
  Edbs_ColumnId *(*ColumnCopy)(Edbs_ColumnId *column, Eerr_ErrorReport **err);
  int32_t (*ColumnRowCountGet)(Edbs_ColumnId *column, Eerr_ErrorReport **err);
  /* Non-zero when the column is not a normal (user attribute) column. */
  int32_t (*IsNotNormal)(Edbs_ColumnId *column);
};

/* The entry points of a plug-in, in this order; each slot is the entry of its name. */
typedef void *(*Edbs_DBConnectOpenFunc)(const char *databaseName, Eerr_ErrorReport **err);
typedef Eerr_ErrorReport *(*Edbs_DBConnectCloseFunc)(void *handle, Eerr_ErrorReport **err);
typedef Eerr_ErrorReport *(*Edbs_TableArgumentFunc)(Edbs_TableId *table, void *argument, Eerr_ErrorReport **err);
typedef int32_t (*Edbs_TableExistsFunc)(Edbs_ConnectId *connection, const char *tableName);
typedef Eerr_ErrorReport *(*Edbs_TableModeFunc)(Edbs_TableId *table, int32_t openMode, Eerr_ErrorReport **err);
typedef Eerr_ErrorReport *(*Edbs_TableSaveAsFunc)(Edbs_TableId *table, void *a, void *b, const char *newName,
                                                  Eerr_ErrorReport **err);
typedef Eerr_ErrorReport *(*Edbs_TableFunc)(Edbs_TableId *table, Eerr_ErrorReport **err);
typedef int32_t (*Edbs_TableAnswerFunc)(Edbs_TableId *table, Eerr_ErrorReport **err);
typedef Eerr_ErrorReport *(*Edbs_RowDeleteFunc)(Edbs_TableId *table, int32_t row, Eerr_ErrorReport **err);
typedef int32_t (*Edbs_ColumnAddFunc)(Edbs_TableId *table, Edbs_ColumnInfo *info, Eerr_ErrorReport **err);
typedef int32_t (*Edbs_ColumnDropFunc)(Edbs_TableId *table, const char *columnName, Eerr_ErrorReport **err);
typedef int32_t (*Edbs_TableDeleteFunc)(Edbs_ConnectId *connection, const char *tableName, void *argument,
                                        Eerr_ErrorReport **err);
typedef Eerr_ErrorReport *(*Edbs_TableRenameFunc)(Edbs_ConnectId *connection, const char *oldName,
                                                  const char *newName, Eerr_ErrorReport **err);
typedef Eerr_ErrorReport *(*Edbs_TableCopyFunc)(Edbs_ConnectId *connection, const char *name,
                                                Edbs_ConnectId *connection2, const char *name2,
                                                Eerr_ErrorReport **err);
typedef Eerr_ErrorReport *(*Edbs_GetTableNamesFunc)(Edbs_ConnectId *connection, void *a, void *b, void *c,
                                                    Eerr_ErrorReport **err);
typedef Eerr_ErrorReport *(*Edbs_TableJoinFunc)(Edbs_ConnectId *connection, const char *name,
                                                Edbs_ConnectId *connection2, const char *name2, void *a,
                                                void *b, const char *relateItem, void *c, void *d,
                                                Eerr_ErrorReport **err);
typedef Edbs_TableId *(*Edbs_DropLastRelateFunc)(Edbs_TableId *table, Eerr_ErrorReport **err);
typedef Eerr_ErrorReport *(*Edbs_SaveRelatesFunc)(Edbs_ConnectId *connection, void *a, void *b,
                                                  Eerr_ErrorReport **err);
typedef int32_t (*Edbs_IsRelationTableFunc)(Edbs_ConnectId *connection, void *argument);
typedef int32_t (*Edbs_ReadRelatesFunc)(Edbs_ConnectId *connection, void *argument, Eerr_ErrorReport **err);

/* The connection function table of a loaded plug-in (29 fields). */
struct Edbs_ConnectFuncs {
  char *instanceName;
  Edbs_DBConnectOpenFunc DBConnectOpen;
  Edbs_DBConnectCloseFunc DBConnectClose;
  Edbs_TableArgumentFunc TableCreate;
  Edbs_TableArgumentFunc TableCreateWithTemplate;
  Edbs_TableExistsFunc TableExists;
  Edbs_TableModeFunc TableOpen;
  Edbs_TableModeFunc TableReOpen;
  Edbs_TableArgumentFunc TableSave;
  Edbs_TableSaveAsFunc TableSaveAs;
  Edbs_TableFunc TableClose;
  Edbs_TableAnswerFunc IsTableEditable;
  Edbs_TableFunc TableEnableEdit;
  Edbs_TableFunc StartNewTransaction;
  Edbs_RowDeleteFunc RowDelete;
  Edbs_TableAnswerFunc DefaultRowAdd;
  Edbs_ColumnAddFunc ColumnAdd;
  Edbs_ColumnDropFunc ColumnDrop;
  Edbs_TableFunc UndoLastEdit;
  Edbs_TableDeleteFunc TableDelete;
  Edbs_TableRenameFunc TableRename;
  Edbs_TableCopyFunc TableCopy;
  Edbs_GetTableNamesFunc GetTableNamesInDB;
  Edbs_TableJoinFunc TableJoin;
  Edbs_DropLastRelateFunc TableDropLastRelate; /* no plug-in entry: filled for join tables only */
  Edbs_TableFunc TableStructDelete;
  Edbs_SaveRelatesFunc SaveRelatesToTable;
  Edbs_IsRelationTableFunc IsRelationTable;
  Edbs_ReadRelatesFunc ReadRelatesFromTable;
};

/* A connection. */
struct Edbs_ConnectId {
  void *handle;  /* the plug-in's, from its DBConnectOpen */
  void *unused;
  Edbs_ConnectFuncs *functions;
};

/* What edbs_GetTableInfo reports. */
typedef struct {
  char *name;
  int32_t rowCount;
  int32_t columnCount;
  int32_t extra;
  Estr_StringList *columnNames; /* in column order */
} Edbs_TableInfo;

/* The description of a relate, from which a join is built. */
typedef struct {
  char *relateName;
  char *sourceColumn;   /* a column of the source table */
  char *targetDatabase; /* opened through the plug-in "info.dll" */
  char *targetTable;
  char *targetColumn;   /* the target's key column */
  int32_t value;        /* copied unchanged */
  int32_t openMode;     /* of the target table */
} Edbs_RelateInfo;

/* An entry of a relate's lookup table: the key (a heap string, or a number) and its target row. */
typedef struct {
  union {
    char *text;
    double number;
  } key;
  int32_t row;
} Edbs_LookupEntry;

/* The order of lookup entries (the first a probe holding the searched key): negative, 0 or
   positive; it may store a report. */
typedef int32_t (*Edbs_CompareFunc)(void *key, void *entry, Eerr_ErrorReport **err);

/* A built relate. */
typedef struct {
  char *name;
  int32_t keyKind;              /* EDBS_KEY_... */
  Edbs_ColumnId *sourceColumn;  /* key column of the source table */
  Edbs_ColumnId *targetColumn;  /* key column of the target table */
  Ebst_Tree *tree;              /* of Edbs_LookupEntry *, owned */
  Edbs_LookupEntry **sorted;    /* one entry per distinct key, ascending; null for no rows */
} Edbs_RelateId;

/* ---- Connections ---- */

/* Opens a connection to the database through the plug-in of that file name. Codes 280 (the search
   list), 284 (the plug-in not found), 308 (the plug-in could not be loaded, or lacks
   DBConnectOpen or DBConnectClose); the plug-in's own report when its DBConnectOpen fails. */
Edbs_ConnectId *edbs_DBConnectOpen(const char *dllName, const char *databaseName, Eerr_ErrorReport **err);
/* Closes it; when the plug-in's close fails (1 "Error at closing database connection.") the
   connection stays open. Null does nothing. */
void edbs_DBConnectClose(Edbs_ConnectId *connection, Eerr_ErrorReport **err);

/* ---- Tables ---- */

Edbs_TableId *edbs_TableStructCreate(Eerr_ErrorReport **err);
Eerr_ErrorReport *edbs_TableStructDelete(Edbs_TableId *table, Eerr_ErrorReport **err);
Edbs_TableId *edbs_TableCreate(Edbs_ConnectId *connection, const char *tableName, void *argument,
                               Eerr_ErrorReport **err);
Edbs_TableId *edbs_TableCreateWithTemplate(Edbs_ConnectId *connection, const char *tableName,
                                           void *templateArgument, Eerr_ErrorReport **err);
Edbs_TableId *edbs_TableOpen(Edbs_ConnectId *connection, const char *tableName, int32_t openMode,
                             Eerr_ErrorReport **err);
/* Releases the plug-in's hold on the table, then frees the record. */
Eerr_ErrorReport *edbs_TableClose(Edbs_TableId *table, Eerr_ErrorReport **err);
/* Non-zero when the table exists; 0 when the plug-in cannot tell. */
int32_t edbs_TableExists(Edbs_ConnectId *connection, const char *tableName);
/* The same through a connection of "info.dll" to the database; 0 when it cannot be opened. */
int32_t edbs_TableExists2(const char *databaseName, const char *tableName);
Eerr_ErrorReport *edbs_TableRename(Edbs_ConnectId *connection, const char *oldName, const char *newName,
                                   Eerr_ErrorReport **err);
Eerr_ErrorReport *edbs_TableCopy(Edbs_ConnectId *connection, const char *name, Edbs_ConnectId *connection2,
                                 const char *name2, Eerr_ErrorReport **err);
/* 0 without a report when the table is absent. */
int32_t edbs_TableDelete(Edbs_ConnectId *connection, const char *tableName, void *argument,
                         Eerr_ErrorReport **err);
Eerr_ErrorReport *edbs_GetTableNamesInDB(Edbs_ConnectId *connection, void *a, void *b, void *c,
                                         Eerr_ErrorReport **err);
Eerr_ErrorReport *edbs_TableJoin(Edbs_ConnectId *connection, const char *name, Edbs_ConnectId *connection2,
                                 const char *name2, void *a, void *b, const char *relateItem, void *c, void *d,
                                 Eerr_ErrorReport **err);
Eerr_ErrorReport *edbs_SaveRelatesToTable(Edbs_ConnectId *connection, void *a, void *b, Eerr_ErrorReport **err);
int32_t edbs_IsRelationTable(Edbs_ConnectId *connection, void *argument);
int32_t edbs_ReadRelatesFromTable(Edbs_ConnectId *connection, void *argument, Eerr_ErrorReport **err);
Eerr_ErrorReport *edbs_TableSave(Edbs_TableId *table, void *argument, Eerr_ErrorReport **err);
Eerr_ErrorReport *edbs_TableSaveAs(Edbs_TableId *table, void *a, void *b, const char *newName,
                                   Eerr_ErrorReport **err);
Eerr_ErrorReport *edbs_TableReOpen(Edbs_TableId *table, int32_t openMode, Eerr_ErrorReport **err);
int32_t edbs_IsTableEditable(Edbs_TableId *table, Eerr_ErrorReport **err);
Eerr_ErrorReport *edbs_TableEnableEdit(Edbs_TableId *table, Eerr_ErrorReport **err);
Eerr_ErrorReport *edbs_StartNewTransaction(Edbs_TableId *table, Eerr_ErrorReport **err);
Eerr_ErrorReport *edbs_UndoLastEdit(Edbs_TableId *table, Eerr_ErrorReport **err);
Eerr_ErrorReport *edbs_RowDelete(Edbs_TableId *table, int32_t row, Eerr_ErrorReport **err);
/* The new row count (0 on failure). */
int32_t edbs_DefaultRowAdd(Edbs_TableId *table, Eerr_ErrorReport **err);
/* The table's column count afterwards. */
int32_t edbs_ColumnAdd(Edbs_TableId *table, Edbs_ColumnInfo *info, Eerr_ErrorReport **err);
int32_t edbs_ColumnDrop(Edbs_TableId *table, const char *columnName, Eerr_ErrorReport **err);
/* Ends the table's last relate: a join gives back its source table (and is freed); any other
   table is returned with 1. */
Edbs_TableId *edbs_TableDropLastRelate(Edbs_TableId *table, Eerr_ErrorReport **err);

/* ---- Columns ---- */

Eerr_ErrorReport *edbs_ColumnRead(Edbs_ColumnId *column, int32_t row, void *buffer, int32_t size,
                                  Eerr_ErrorReport **err);
Eerr_ErrorReport *edbs_ColumnWrite(Edbs_ColumnId *column, int32_t row, void *buffer, int32_t size,
                                   Eerr_ErrorReport **err);
Eerr_ErrorReport *edbs_ColumnInfoGet(Edbs_ColumnId *column, Edbs_ColumnInfo *info, Eerr_ErrorReport **err);
Eerr_ErrorReport *edbs_ColumnIdDelete(Edbs_ColumnId *column, Eerr_ErrorReport **err);
/* A new column id (edbs_ColumnIdFree) reading the same column through the same table, as the
   column's implementation makes it: like the column it copies, it is used only while its table
   (for a join's column, the join) is open. */
Edbs_ColumnId *edbs_ColumnIdCopy(Edbs_ColumnId *column, Eerr_ErrorReport **err);
int32_t edbs_ColumnRowCountGet(Edbs_ColumnId *column, Eerr_ErrorReport **err);
/* Frees the column through its ColumnIdDelete, dropping any report. */
void edbs_ColumnIdFree(Edbs_ColumnId *column);
/* The column at the position (owned by the table). */
Edbs_ColumnId *edbs_TableColumnIdGetByIndex(Edbs_TableId *table, int32_t position, Eerr_ErrorReport **err);
/* The first column of exactly that name (case-sensitive); null without a report when none is. */
Edbs_ColumnId *edbs_TableColumnIdGetByName(Edbs_TableId *table, const char *name, Eerr_ErrorReport **err);
int32_t edbs_TableColumnExists(Edbs_TableId *table, const char *name);
Edbs_ColumnInfo *edbs_GetColumnInfoByName(Edbs_TableId *table, const char *name, Eerr_ErrorReport **err);
Edbs_ColumnInfo *edbs_GetColumnInfoByIndex(Edbs_TableId *table, int32_t index, Eerr_ErrorReport **err);
Edbs_TableInfo *edbs_GetTableInfo(Edbs_TableId *table, Eerr_ErrorReport **err);
void edbs_TableInfoDelete(Edbs_TableInfo *info, Eerr_ErrorReport **err);
/* The names / new infos of the normal columns, in column order. */
Estr_StringList *edbs_TableGetNormalColList(Edbs_TableId *table, Eerr_ErrorReport **err);
Edlm_List *edbs_TableGetNormalColInfoList(Edbs_TableId *table, Eerr_ErrorReport **err);
Edbs_ColumnInfo *edbs_ColumnInfoCopy(const Edbs_ColumnInfo *info, Eerr_ErrorReport **err);
void edbs_ColumnInfoDelete(Edbs_ColumnInfo *info);
/* A new list (of Edbs_ColumnInfo *) of copies. */
Edlm_List *edbs_ColumnInfoListCopy(Edlm_List *list, Eerr_ErrorReport **err);
/* List element frees: given the address of a list element, free it and null it. */
void edbs_ColumnInfoDeleteFromList(void *element);
void edbs_ColumnIdDeleteFromList(void *element);
void edbs_RelateInfoDeleteFromList(void *element);

/* ---- Relates and joins ---- */

Edbs_RelateId *edbs_RelateCreate(const char *relateName, Edbs_ColumnId *sourceColumn,
                                 Edbs_ColumnId *targetColumn, Eerr_ErrorReport **err);
void edbs_RelateIdFree(Edbs_RelateId *relate);
/* The relate's lookup entries in key order (the relate's sorted list). */
Edbs_LookupEntry **edbs_CreateSortedListFromLUT(Ebst_Tree *tree, Eerr_ErrorReport **err);
/* The entry of the key in list[start .. start + count - 1] (ascending), or a neighbour of it when
   the key is absent; null for an empty range or null arguments. */
Edbs_LookupEntry *edbs_BSearchNearest(void *key, Edbs_LookupEntry **list, int32_t start, int32_t count,
                                      Edbs_CompareFunc compare);
/* A column of the table that reads and writes the value column (of the relate's target table) at
   the row related to each row of the relate's source key column. Owned by the caller. */
Edbs_ColumnId *edbs_RelateColumnCreate(Edbs_TableId *table, Edbs_RelateId *relate, Edbs_ColumnId *valueColumn,
                                       Eerr_ErrorReport **err);
Edbs_RelateInfo *edbs_RelateInfoCopy(const Edbs_RelateInfo *info, Eerr_ErrorReport **err);
void edbs_RelateInfoDelete(Edbs_RelateInfo *info);
/* The join of the source table with the relate's target table; on failure the source table
   itself, with the report. */
Edbs_TableId *edbs_JoinTableCreateFromRelateInfo(Edbs_TableId *source, const Edbs_RelateInfo *info,
                                                 Eerr_ErrorReport **err);

TAVIRON_END_DECLS

#endif
