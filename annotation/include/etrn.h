/* The etrn package: a transaction table of a numbered record set under editing.

   For every record of the set (numbered from 1) the table keeps the transaction in which the
   record was added and the one in which it was deleted (0 while it exists). Records are never
   removed: deleting and undoing only change these two numbers, so an edit can be undone back to
   any earlier transaction. A record is deleted by an undo when its deleteTransaction is above 0
   and below its addTransaction.

   The table lives in a temporary file of the temporary directory (name starting with "ETRN"),
   removed when the table is closed: record n is 8 bytes at (n - 1) x 8, addTransaction then
   deleteTransaction, each a 32-bit little-endian integer; the file has no header. One record is
   held in memory: reading the record last read or written does not touch the file.

   Reports carry fixed codes. An error slot may be null (the report is then dropped). A record
   number outside 1 to totalCount is refused with the operation's failure report. The table is
   not safe for concurrent use. */
#ifndef TAVIRON_ETRN_H
#define TAVIRON_ETRN_H

#include <stdint.h>
#include <stdio.h>

#include "eerr.h"

#include "taviron_export.h"

TAVIRON_BEGIN_DECLS

typedef struct {
  char *fileName;         /* the temporary file, a heap string */
  FILE *file;             /* the records */
  int32_t mainCount;      /* records made at creation */
  int32_t totalCount;     /* records in the file */
  int32_t undeletedCount; /* records whose deleteTransaction is 0 */
  int32_t buffer[2];      /* the record last read or written: addTransaction, deleteTransaction */
  int32_t bufferedRecord; /* its number, 0 for none */
} Etrn_Table;

/* The codes of the reports. */
#define ETRN_ERR_OPEN 90              /* "Error returned from efio_Open." */
#define ETRN_ERR_ADD_AT_CREATE 99     /* "Error returned from etrn_TableRecordAdd." */
#define ETRN_ERR_READ 141             /* "Error reading transaction record." */
#define ETRN_ERR_ADD 202              /* "Error writing transaction record." */
#define ETRN_ERR_UPDATE 250           /* "Error writing transaction record." */
#define ETRN_ERR_DELETE 301           /* "Error returned from etrn_DelTranUpdate." */
#define ETRN_ERR_UNDELETE 324         /* "Error returned from etrn_DelTranUpdate." */
#define ETRN_ERR_DELETE_WORD 355      /* "Error writing delete transaction." (etrn_DelTranUpdate) */
#define ETRN_ERR_UNDO_TRANSACTION 380 /* "Invalid transaction table or transaction number." */
#define ETRN_ERR_UNDO_READ 385        /* "Error returned from etrn_TableRecordRead." */
#define ETRN_ERR_UNDO_UNDELETE 397    /* "Error returned from etrn_ElementUnDelete." */
#define ETRN_ERR_UNDO_DELETE 406      /* "Error returned from etrn_ElementDelete." */

/* A new table of count records {1, 0} in a fresh temporary file; null with a report (90, 99). */
Etrn_Table *etrn_TableCreate(int32_t count, Eerr_ErrorReport **err);
/* Closes and removes the file and frees the table; null is accepted. */
void etrn_TableClose(Etrn_Table *table);

/* Appends the record {addTransaction, deleteTransaction}: the new totalCount (the record's
   number), or the old count with a report (202). */
int32_t etrn_TableRecordAdd(Etrn_Table *table, int32_t addTransaction, int32_t deleteTransaction,
                            Eerr_ErrorReport **err);
/* Reads record n into the results (each may be null): its deleteTransaction, or -1 with a report
   (141). */
int32_t etrn_TableRecordRead(Etrn_Table *table, int32_t n, int32_t *addTransaction,
                             int32_t *deleteTransaction, Eerr_ErrorReport **err);
/* Replaces record n: undeletedCount, lowered when the record's deleteTransaction leaves 0 and
   raised when it becomes 0, so undeletedCount stays the number of records whose deleteTransaction
   is 0; -1 with a report (250). */
int32_t etrn_TableRecordUpdate(Etrn_Table *table, int32_t n, int32_t addTransaction,
                               int32_t deleteTransaction, Eerr_ErrorReport **err);

/* Deletes record n in transaction t: undeletedCount, or -1 with a report (301). */
int32_t etrn_ElementDelete(Etrn_Table *table, int32_t n, int32_t t, Eerr_ErrorReport **err);
/* Undeletes record n: undeletedCount, or -1 with a report (324). */
int32_t etrn_ElementUnDelete(Etrn_Table *table, int32_t n, Eerr_ErrorReport **err);
/* 1 when record n is deleted, else 0 (also when it cannot be read). */
int32_t etrn_ElementIsDeleted(Etrn_Table *table, int32_t n);
/* 1 when record n is deleted by an undo, else 0 (also when it cannot be read). */
int32_t etrn_ElementDeletedInUndo(Etrn_Table *table, int32_t n);

/* Undoes every edit after transaction t: a record added after t ends deleted by the undo (its
   deleteTransaction t), a record added at or before t and deleted after t is undeleted, every
   other record is left as it is. 0, or -1 with a report (385, 397, 406) at the first failure; a null table or a
   transaction number below 1 is refused (380). */
int32_t etrn_UndoLastEdit(Etrn_Table *table, int32_t t, Eerr_ErrorReport **err);

/* The number of record n among the records made at creation (mainRecord set to 1), or, above
   mainCount, among the added ones (mainRecord 0). A number outside the records is refused as a
   read is: -1 with "Error reading transaction record." (141), mainRecord left as it was. */
int32_t etrn_TrueRecNumGet(Etrn_Table *table, int32_t n, int32_t *mainRecord, Eerr_ErrorReport **err);

/* The counters (0 for a null table). etrn_NumOfDeletedRecs is totalCount - undeletedCount. */
int32_t etrn_NumOfRecsMain(const Etrn_Table *table);
int32_t etrn_TotalNumOfRecs(const Etrn_Table *table);
int32_t etrn_NumOfUndeletedRecs(const Etrn_Table *table);
int32_t etrn_NumOfDeletedRecs(const Etrn_Table *table);

TAVIRON_END_DECLS

#endif
