// A transaction table whose file is replaced behind its back. The first byte gives the records
// made at creation (0 to 255); then each operation is a byte: add, read, update, delete,
// undelete, undo, true record number, or a replacement of the table's file by the next bytes
// (a 16-bit little-endian length, then that many bytes: a file cut short, grown, or holding any
// numbers). Each operation's record number may lie outside the records. Whatever the file holds,
// every call must return its result or a report, never crash or read outside its records.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "etrn.h"
#include "fuzz_support.h"

namespace {

void Drop(Eerr_ErrorReport **err) { eerr_DeleteErrorReportEx(err); }

// Makes the bytes the whole of the table's file.
void Replace(Etrn_Table *table, const std::string &bytes) {
  std::fflush(table->file);
  FILE *file = std::fopen(table->fileName, "r+b");
  if (!file) return;
  std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::fflush(file);
  if (ftruncate(fileno(file), static_cast<off_t>(bytes.size())) != 0) {
    // the file keeps its length: still a table to read
  }
  std::fclose(file);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // The table's file is made in the temporary folder: the target's own.
  static const bool inScratch = setenv("TMPDIR", taviron::fuzz::ScratchDirectory().c_str(), 1) == 0;
  (void)inScratch;
  if (size > 8192) return 0;
  taviron::fuzz::Reader in{data, size};
  Eerr_ErrorReport *err = nullptr;
  Etrn_Table *table = etrn_TableCreate(in.Byte(), &err);
  Drop(&err);
  if (!table) return 0;
  for (int steps = 0; steps < 64 && in.More(); ++steps) {
    const uint8_t op = in.Byte();
    // A record number from 0 to two past the last, or any number.
    const int32_t n = op & 0x80 ? static_cast<int32_t>(in.Word(4)) : in.Byte() % (table->totalCount + 3);
    int32_t add = 0, del = 0, main = 0;
    switch (op % 8) {
    case 0: {
      const int32_t a = static_cast<int32_t>(in.Word(2)), d = static_cast<int32_t>(in.Word(2)) - 0x100;
      etrn_TableRecordAdd(table, a, d, &err);
      break;
    }
    case 1:
      etrn_TableRecordRead(table, n, &add, &del, &err);
      break;
    case 2: {
      const int32_t a = static_cast<int32_t>(in.Word(2)), d = static_cast<int32_t>(in.Word(2)) - 0x100;
      etrn_TableRecordUpdate(table, n, a, d, &err);
      break;
    }
    case 3: {
      const int32_t t = in.Byte();
      etrn_ElementDelete(table, n, t, &err);
      break;
    }
    case 4:
      etrn_ElementUnDelete(table, n, &err);
      break;
    case 5: {
      const int32_t t = static_cast<int32_t>(in.Byte()) - 1;
      etrn_UndoLastEdit(table, t, &err);
      break;
    }
    case 6:
      etrn_TrueRecNumGet(table, n, &main, &err);
      etrn_ElementIsDeleted(table, n);
      etrn_ElementDeletedInUndo(table, n);
      break;
    default: {
      const uint32_t length = in.Word(2);
      Replace(table, in.Bytes(length));
      break;
    }
    }
    Drop(&err);
    if (etrn_NumOfDeletedRecs(table) != etrn_TotalNumOfRecs(table) - etrn_NumOfUndeletedRecs(table))
      __builtin_trap();
  }
  etrn_TableClose(table);
  return 0;
}
