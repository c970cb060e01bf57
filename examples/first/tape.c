/* Tapes: a simulated tape (a file standing for a drive) written and read back through the tape
   client in this process: two records and a file mark, a rewind, then the records again. A tape
   name "server:device" sends the commands to a tape server instead (".": this process). */
#include <stdio.h>
#include <string.h>

#include "emta.h"
#include "etdv.h"

static int Failed(Eerr_ErrorReport **err, const char *what) {
  if (!*err) return 0;
  fprintf(stderr, "tape: %s failed\n", what);
  eerr_PrintErrorReport(*err, 1, NULL);
  eerr_DeleteErrorReportEx(err);
  return 1;
}

int main(void) {
  Etdv_SimSettings settings = {0};
  Eerr_ErrorReport *err = NULL;
  char record[64];
  int32_t id, first = -1, second = -1, mark = -1;

  settings.minimumBlockSize = 16;
  settings.maximumBlockSize = 65536;
  if (etdv_SimFormat("first.tape", &settings) != 0) return 1; /* a blank tape */
  id = emta_TapeOpen(".:sim:first.tape", &err);
  if (Failed(&err, "opening the tape")) return 1;
  /* Every tape call clears the slot first: each report is looked at before the next call. */
  emta_TapeWrite('V', id, "header record", 13, &err); /* 'V': one record */
  if (!err) emta_TapeWrite('V', id, "data", 4, &err);
  if (!err) emta_TapeControl('T', id, 0, &err); /* a file mark */
  if (!err) emta_TapeControl('H', id, 0, &err); /* rewind */
  if (Failed(&err, "writing")) return 1;
  first = emta_TapeRead('Q', id, record, sizeof record, &err); /* 'Q': one record */
  if (!err) printf("record 1: %.*s\n", first, record);
  if (!err) second = emta_TapeRead('Q', id, record, sizeof record, &err);
  if (!err) printf("record 2: %.*s\n", second, record);
  if (!err) mark = emta_TapeRead('Q', id, record, sizeof record, &err); /* 0: the file mark */
  emta_TapeClose(id, err ? NULL : &err);
  if (Failed(&err, "reading")) return 1;
  remove("first.tape");
  return first == 13 && second == 4 && mark == 0 ? 0 : 1;
}
