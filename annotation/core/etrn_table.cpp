// The transaction table: two transaction numbers per record in a temporary file, one record
// buffered in memory.
//
// Every operation checks the record number against the table, so a bad number never reads past
// the records nor writes beyond them. The counters change only when a record really moves between
// existing and deleted.
#include <algorithm>
#include <cstring>
#include <vector>

#include "internal.h"
#include "efio.h"
#include "emsc.h"
#include "etrn.h"

namespace lower = taviron::lower;

namespace {

// A record is two 32-bit words: the add transaction in bytes 0 to 3 and the delete transaction in
// bytes 4 to 7. The records start at offset 0 with nothing before them.
constexpr int32_t kRecordSize = 8;
// Records read or written at once by the undo and the creation.
constexpr int32_t kUndoChunk = 8192;

// Stores the low byte first whatever the host's byte order, so 258 becomes 2, 1, 0, 0. Going
// through unsigned keeps the shifts well defined for negative values.
void PutWord(unsigned char *at, int32_t value) {
  const auto v = static_cast<uint32_t>(value);
  at[0] = static_cast<unsigned char>(v);
  at[1] = static_cast<unsigned char>(v >> 8);
  at[2] = static_cast<unsigned char>(v >> 16);
  at[3] = static_cast<unsigned char>(v >> 24);
}

// Inverse of PutWord. Each byte is widened to unsigned before its shift, because a byte promoted
// to int and shifted by 24 could run into the sign bit.
int32_t GetWord(const unsigned char *at) {
  return static_cast<int32_t>(static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 |
                              static_cast<uint32_t>(at[2]) << 16 | static_cast<uint32_t>(at[3]) << 24);
}

// Record numbers start at 1, so record 1 lies at 0 and record 3 at 16. The widening comes before
// the multiplication: record 300000000 lies at 2399999992, which no longer fits 32 bits.
int64_t Offset(int32_t n) { return static_cast<int64_t>(n - 1) * kRecordSize; }

bool Valid(const Etrn_Table *table, int32_t n) {
  return table && table->file && n >= 1 && n <= table->totalCount;
}

// Loads record n into the buffer (a read of the buffered record touches nothing). Reports as
// etrn_TableRecordRead.
bool Load(Etrn_Table *table, int32_t n, Eerr_ErrorReport **err) {
  static const char *reporter = "etrn_TableRecordRead";
  if (!Valid(table, n)) {
    lower::Report(err, reporter, ETRN_ERR_READ, "Error reading transaction record.");
    return false;
  }
  // Trusting the buffer is right only because every write to an existing record clears
  // bufferedRecord before it touches the file.
  if (table->bufferedRecord == n) return true;
  unsigned char bytes[kRecordSize];
  lower::CalleeReport inner;
  if (efio_ReadDirect(table->file, Offset(n), bytes, kRecordSize, &inner) != kRecordSize) {
    lower::ReportChained(err, inner, reporter, ETRN_ERR_READ, "Error reading transaction record.");
    // The bytes went into a local array, so the buffer still holds the earlier record; forgetting
    // it merely forces a fresh read next time.
    table->bufferedRecord = 0;
    return false;
  }
  table->buffer[0] = GetWord(bytes);
  table->buffer[1] = GetWord(bytes + 4);
  table->bufferedRecord = n;
  return true;
}

// Writes the whole record n (within the records or the one after the last).
bool Store(Etrn_Table *table, int32_t n, int32_t add, int32_t del, Eerr_ErrorReport **err) {
  // Neither checks n nor moves a counter. The callers do both: an update passes a number Load has
  // accepted, an add passes totalCount + 1.
  unsigned char bytes[kRecordSize];
  PutWord(bytes, add);
  PutWord(bytes + 4, del);
  // Cleared before the write, since a failed one may leave the file different from the buffer; the
  // next Load must then read the file.
  table->bufferedRecord = 0;
  if (efio_WriteDirect(table->file, Offset(n), bytes, kRecordSize, err) != kRecordSize) return false;
  table->buffer[0] = add;
  table->buffer[1] = del;
  table->bufferedRecord = n;
  return true;
}

// Moves the count for a record whose deleteTransaction goes from before to after: the count is
// of the records whose deleteTransaction is 0, as etrn_TableRecordAdd counts them, so a record
// that passes through a negative number leaves it balanced.
void Count(int32_t &undeleted, int32_t before, int32_t after) {
  // Going from 0 to 5 takes one off, 5 to -3 changes nothing, and -3 to 0 adds one back.
  if (before == 0 && after != 0) --undeleted;
  if (before != 0 && after == 0) ++undeleted;
}

// Writes only the deleteTransaction word of record n, whose transactions are {add, before}, and
// keeps the record buffered. Reports as etrn_DelTranUpdate.
bool PutDeleteWord(Etrn_Table *table, int32_t n, int32_t add, int32_t before, int32_t after,
                   Eerr_ErrorReport **err) {
  unsigned char bytes[4];
  PutWord(bytes, after);
  table->bufferedRecord = 0;
  lower::CalleeReport inner;
  // The extra 4 skips the add word, which stays untouched on disk; for record 2 the write covers
  // bytes 12 to 15.
  if (efio_WriteDirect(table->file, Offset(n) + 4, bytes, 4, &inner) != 4) {
    lower::ReportChained(err, inner, "etrn_DelTranUpdate", ETRN_ERR_DELETE_WORD,
                         "Error writing delete transaction.");
    return false;
  }
  table->buffer[0] = add;
  table->buffer[1] = after;
  table->bufferedRecord = n;
  // Reached only after a complete write, so a failure leaves the count as it was.
  Count(table->undeletedCount, before, after);
  return true;
}

// Sets the deleteTransaction of record n.
bool DelTranUpdate(Etrn_Table *table, int32_t n, int32_t after, Eerr_ErrorReport **err) {
  lower::CalleeReport inner;
  // Loading first both rejects a bad number and supplies the old delete word that the count
  // depends on.
  if (!Load(table, n, &inner)) {
    lower::ReportChained(err, inner, "etrn_DelTranUpdate", ETRN_ERR_DELETE_WORD,
                         "Error writing delete transaction.");
    return false;
  }
  return PutDeleteWord(table, n, table->buffer[0], table->buffer[1], after, err);
}

} // namespace

extern "C" {

// Makes a table of count records {1, 0}, which become its main records. A zero or negative count
// gives an empty table; any failure gives null.
Etrn_Table *etrn_TableCreate(int32_t count, Eerr_ErrorReport **err) try {
  static const char *reporter = "etrn_TableCreate";
  lower::Clear(err);
  // The clamp keeps a negative count from turning into a huge size_t. A count of 20000 needs a
  // buffer of only 8192 records, reused for each run.
  std::vector<unsigned char> run(static_cast<size_t>(std::clamp(count, 0, kUndoChunk)) * kRecordSize);
  // Only the add word is set; the vector starts zeroed, so every delete word is already 0.
  for (size_t at = 0; at < run.size(); at += kRecordSize) PutWord(&run[at], 1);
  // The code below relies on this memory being zeroed: file is tested even when no name could be
  // made, and with a count of 0 no loop pass sets totalCount.
  lower::HeapPtr<Etrn_Table> table(static_cast<Etrn_Table *>(emsc_HeapMalloc(sizeof(Etrn_Table))));
  lower::CalleeReport inner;
  if (table) table->fileName = efio_TempNameInTmpdir("ETRN");
  if (table && table->fileName) table->file = efio_Open(table->fileName, "w+", &inner);
  if (!table || !table->file) {
    lower::ReportChained(err, inner, reporter, ETRN_ERR_OPEN, "Error returned from efio_Open.");
    if (table) emsc_HeapFree(table->fileName);
    return nullptr;
  }
  // The records {1, 0} are written a run at a time.
  for (int32_t done = 0; done < count;) {
    // For 20000 records the runs are 8192, 8192 and 3616.
    const int32_t n = std::min(kUndoChunk, count - done);
    if (efio_WriteDirect(table->file, Offset(done + 1), run.data(), n * kRecordSize, &inner) != n * kRecordSize) {
      // Reported under the name of the single-record call and then wrapped, so the error chain
      // reads as if the records had been added one by one.
      lower::Report(&inner, "etrn_TableRecordAdd", ETRN_ERR_ADD, "Error writing transaction record.");
      lower::ReportChained(err, inner, reporter, ETRN_ERR_ADD_AT_CREATE, "Error returned from etrn_TableRecordAdd.");
      // Ownership is released to etrn_TableClose, which also closes and unlinks the file; keeping
      // it here as well would free the table twice.
      etrn_TableClose(table.release());
      return nullptr;
    }
    done += n;
    table->totalCount = table->undeletedCount = done;
  }
  // Fixed from here on: records added later raise totalCount only, and so number after the main
  // ones.
  table->mainCount = table->totalCount;
  return table.release();
} TAVIRON_GUARD(err, nullptr)

void etrn_TableClose(Etrn_Table *table) try {
  if (!table) return;
  if (table->file) {
    lower::CalleeReport inner;
    efio_Close(table->file, &inner);
    // A failed close does not stop the unlink; its report is dropped so that inner can be used
    // again.
    inner.Drop();
    if (table->fileName) efio_FileUnlink(table->fileName, &inner);
  }
  emsc_HeapFree(table->fileName);
  emsc_HeapFree(table);
} TAVIRON_GUARD_QUIET_VOID

int32_t etrn_TableRecordAdd(Etrn_Table *table, int32_t addTransaction, int32_t deleteTransaction,
                            Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // At INT32_MAX the next record number would overflow.
  if (!table || !table->file || table->totalCount == INT32_MAX) {
    lower::Report(err, "etrn_TableRecordAdd", ETRN_ERR_ADD, "Error writing transaction record.");
    // Failure returns the unchanged total, while success returns the new record's number, so a
    // caller needs err to tell them apart.
    return table ? table->totalCount : -1;
  }
  lower::CalleeReport inner;
  // Written while totalCount still excludes it, so after a failed write the number stays invalid
  // and the next add uses the same place.
  if (!Store(table, table->totalCount + 1, addTransaction, deleteTransaction, &inner)) {
    lower::ReportChained(err, inner, "etrn_TableRecordAdd", ETRN_ERR_ADD, "Error writing transaction record.");
    return table->totalCount;
  }
  if (deleteTransaction == 0) ++table->undeletedCount;
  return ++table->totalCount;
} TAVIRON_GUARD(err, -1)

int32_t etrn_TableRecordRead(Etrn_Table *table, int32_t n, int32_t *addTransaction,
                             int32_t *deleteTransaction, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!Load(table, n, err)) return -1;
  // Both outputs are optional, and neither is touched when the load fails.
  if (addTransaction) *addTransaction = table->buffer[0];
  if (deleteTransaction) *deleteTransaction = table->buffer[1];
  // A stored delete word of -1 looks the same as a failure here; err distinguishes them.
  return table->buffer[1];
} TAVIRON_GUARD(err, -1)

int32_t etrn_TableRecordUpdate(Etrn_Table *table, int32_t n, int32_t addTransaction,
                               int32_t deleteTransaction, Eerr_ErrorReport **err) try {
  static const char *reporter = "etrn_TableRecordUpdate";
  lower::Clear(err);
  lower::CalleeReport inner;
  if (!Load(table, n, &inner)) {
    lower::ReportChained(err, inner, reporter, ETRN_ERR_UPDATE, "Error writing transaction record.");
    return -1;
  }
  // Must be taken before Store, which overwrites the buffer with the new values.
  const int32_t before = table->buffer[1];
  if (!Store(table, n, addTransaction, deleteTransaction, &inner)) {
    lower::ReportChained(err, inner, reporter, ETRN_ERR_UPDATE, "Error writing transaction record.");
    return -1;
  }
  Count(table->undeletedCount, before, deleteTransaction);
  return table->undeletedCount;
} TAVIRON_GUARD(err, -1)

int32_t etrn_ElementDelete(Etrn_Table *table, int32_t n, int32_t t, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  lower::CalleeReport inner;
  // Zero is refused because it would undelete the record. Deleting a deleted record again replaces
  // its transaction number and leaves the count alone.
  if (t <= 0 || !DelTranUpdate(table, n, t, &inner)) {
    lower::ReportChained(err, inner, "etrn_ElementDelete", ETRN_ERR_DELETE,
                         "Error returned from etrn_DelTranUpdate.");
    return -1;
  }
  return table->undeletedCount;
} TAVIRON_GUARD(err, -1)

int32_t etrn_ElementUnDelete(Etrn_Table *table, int32_t n, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  lower::CalleeReport inner;
  if (!DelTranUpdate(table, n, 0, &inner)) {
    lower::ReportChained(err, inner, "etrn_ElementUnDelete", ETRN_ERR_UNDELETE,
                         "Error returned from etrn_DelTranUpdate.");
    return -1;
  }
  return table->undeletedCount;
} TAVIRON_GUARD(err, -1)

int32_t etrn_ElementIsDeleted(Etrn_Table *table, int32_t n) try {
  lower::CalleeReport inner;
  // A failed load reads as not deleted. So does a negative delete word, although
  // etrn_NumOfDeletedRecs counts that record.
  return Load(table, n, &inner) && table->buffer[1] > 0 ? 1 : 0;
} TAVIRON_GUARD_QUIET(0)

int32_t etrn_ElementDeletedInUndo(Etrn_Table *table, int32_t n) try {
  lower::CalleeReport inner;
  // A delete number below the add number is the mark etrn_UndoLastEdit leaves: a record added by 7
  // and undone back to 5 reads {7, 5}.
  return Load(table, n, &inner) && table->buffer[1] > 0 && table->buffer[1] < table->buffer[0] ? 1 : 0;
} TAVIRON_GUARD_QUIET(0)

int32_t etrn_UndoLastEdit(Etrn_Table *table, int32_t t, Eerr_ErrorReport **err) try {
  static const char *reporter = "etrn_UndoLastEdit";
  lower::Clear(err);
  if (!table || !table->file || t <= 0) {
    lower::Report(err, reporter, ETRN_ERR_UNDO_TRANSACTION, "Invalid transaction table or transaction number.");
    return -1;
  }
  // The records are read a run at a time; a run whose records change is written back whole, and
  // the counts move once it is written.
  const int32_t total = table->totalCount;
  std::vector<unsigned char> chunk(static_cast<size_t>(std::min(total, kUndoChunk)) * kRecordSize);
  // The undo rewrites the file without going through the buffer, so the buffered record could
  // become stale.
  table->bufferedRecord = 0;
  lower::CalleeReport inner;
  for (int32_t first = 1; first <= total; first += kUndoChunk) {
    // With 10000 records the second run starts at 8193 and holds 1808.
    const int32_t count = std::min(kUndoChunk, total - first + 1);
    const int32_t bytes = count * kRecordSize;
    if (efio_ReadDirect(table->file, Offset(first), chunk.data(), bytes, &inner) != bytes) {
      lower::Report(&inner, "etrn_TableRecordRead", ETRN_ERR_READ, "Error reading transaction record.");
      lower::ReportChained(err, inner, reporter, ETRN_ERR_UNDO_READ, "Error returned from etrn_TableRecordRead.");
      return -1;
    }
    // The count is worked out on a copy and stored only once the run is written. A failure later
    // on leaves earlier runs both changed and counted; repeating the undo with the same t finds
    // nothing more to change in them.
    int32_t undeleted = table->undeletedCount, firstChange = 0;
    for (int32_t i = 0; i < count; ++i) {
      unsigned char *record = &chunk[static_cast<size_t>(i) * kRecordSize];
      const int32_t add = GetWord(record), del = GetWord(record + 4);
      // Added after t: deleted by the undo. Added by t and deleted after it: undeleted.
      const int32_t after = add > t ? t : del > t ? 0 : del;
      // With t = 5, {7, 0} becomes {7, 5}, {3, 6} becomes {3, 0}, and {3, 4} stays.
      if (after == del) continue;
      // Remembers whether the run's first change was a deletion or an undeletion, which decides
      // the error chain if the write fails.
      if (!firstChange) firstChange = after > 0 ? 1 : -1;
      PutWord(record + 4, after);
      Count(undeleted, del, after);
    }
    if (!firstChange) continue;
    if (efio_WriteDirect(table->file, Offset(first), chunk.data(), bytes, &inner) != bytes) {
      lower::Report(&inner, "etrn_DelTranUpdate", ETRN_ERR_DELETE_WORD, "Error writing delete transaction.");
      if (firstChange > 0) {
        lower::Report(&inner, "etrn_ElementDelete", ETRN_ERR_DELETE, "Error returned from etrn_DelTranUpdate.");
        lower::ReportChained(err, inner, reporter, ETRN_ERR_UNDO_DELETE, "Error returned from etrn_ElementDelete.");
      } else {
        lower::Report(&inner, "etrn_ElementUnDelete", ETRN_ERR_UNDELETE, "Error returned from etrn_DelTranUpdate.");
        lower::ReportChained(err, inner, reporter, ETRN_ERR_UNDO_UNDELETE, "Error returned from etrn_ElementUnDelete.");
      }
      return -1;
    }
    table->undeletedCount = undeleted;
  }
  return 0;
} TAVIRON_GUARD(err, -1)

int32_t etrn_TrueRecNumGet(Etrn_Table *table, int32_t n, int32_t *mainRecord, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // A number that names no record has no place among either kind.
  if (!Valid(table, n)) {
    lower::Report(err, "etrn_TrueRecNumGet", ETRN_ERR_READ, "Error reading transaction record.");
    return -1;
  }
  // Main records keep their number and added ones count from 1 again: with 100 main records, 100
  // gives 100 and 103 gives 3.
  const int32_t main = table->mainCount;
  const bool isMain = n <= main;
  if (mainRecord) *mainRecord = isMain ? 1 : 0;
  return isMain ? n : n - main;
} TAVIRON_GUARD(err, -1)

int32_t etrn_NumOfRecsMain(const Etrn_Table *table) try {
  return table ? table->mainCount : 0;
} TAVIRON_GUARD_QUIET(0)

int32_t etrn_TotalNumOfRecs(const Etrn_Table *table) try {
  return table ? table->totalCount : 0;
} TAVIRON_GUARD_QUIET(0)

int32_t etrn_NumOfUndeletedRecs(const Etrn_Table *table) try {
  return table ? table->undeletedCount : 0;
} TAVIRON_GUARD_QUIET(0)

int32_t etrn_NumOfDeletedRecs(const Etrn_Table *table) try {
  // Derived rather than stored, so it includes records with a negative delete word.
  return table ? table->totalCount - table->undeletedCount : 0;
} TAVIRON_GUARD_QUIET(0)

} // extern "C"
