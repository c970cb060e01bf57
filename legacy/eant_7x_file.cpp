// Legacy annotation files: records read by number, elements with their chains of data records,
// the per-file state of an import, legacy strings, style-number tables and the record print.
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_set>
#include <utility>

#include "eant_7x.h"
#include "eant_7x_internal.h"
#include "edlm.h"
#include "efio.h"
#include "emsc.h"
#include "inside_folder.h"
#include "internal.h"
#include "ownership.h"
#include "regular_file.h"

namespace lower = taviron::lower;
using namespace taviron::eant7x;

namespace {

constexpr int32_t kDefaultLineUnits = 2;

// Only lineUnits is set here. eant_7xAntFileOpen may hand the state to FileInfoFree straight
// afterwards, so the table pointers and seen must already be null when they come from
// emsc_HeapMalloc.
Eant_7xAntFileInfo *FileInfoCreate() {
  auto *state = static_cast<Eant_7xAntFileInfo *>(emsc_HeapMalloc(sizeof(Eant_7xAntFileInfo)));
  if (state) state->lineUnits = kDefaultLineUnits;
  return state;
}

// Releases the memory the state owns but does not close state->file. Callers close the file first,
// because the handle is lost once the state is gone.
void FileInfoFree(Eant_7xAntFileInfo *state) {
  if (!state) return;
  emsc_HeapFree(state->lineStyleLookUp.data);
  emsc_HeapFree(state->textStyleLookUp.data);
  emsc_HeapFree(state->seen);
  emsc_HeapFree(state);
}

// The whole records the file holds.
int32_t RecordsInFile(FILE *file) {
  lower::CalleeReport inner;
  // Seeking to the end yields the size in bytes, with a negative value for failure, which counts
  // as no records.
  const int64_t size = efio_Seek(file, 0, SEEK_END, &inner);
  efio_Seek(file, 0, SEEK_SET, nullptr);
  if (size < 0) return 0;
  // The division drops a trailing partial record: a file of two and a half records gives 2. The
  // quotient is held to INT32_MAX before it is narrowed.
  const int64_t records = size / EANT_7X_RECORD_SIZE;
  return records > INT32_MAX ? INT32_MAX : static_cast<int32_t>(records);
}

// The floats of a record's data area, or its characters, appended to a list one item at a time.
template <class Item>
bool AppendItems(Edlm_List *list, const unsigned char *bytes, int32_t count, Eerr_ErrorReport **err) {
  // Item i is taken from byte EANT_7X_DATA_OFFSET + i * sizeof(Item), so the third float starts 8
  // bytes into the data area. On a failed add the items already appended stay in the list, and the
  // caller has to discard it.
  for (int32_t i = 0; i < count; ++i) {
    const Item item = Field<Item>(bytes, EANT_7X_DATA_OFFSET + i * static_cast<int32_t>(sizeof(Item)));
    if (edlm_Add(list, &item, err) < 0) return false;
  }
  return true;
}

// The codes of one kind of data chain in eant_7xAntElementRead.
struct ChainCodes {
  // One error code for each step of ReadChain that can fail, so that the code alone tells a float
  // chain (3 to 6) from a text chain (7 to 10).
  int32_t newList, read, add, consolidate;
  const char *newListCallee;
};

// Reads the chain of data records from first along next_ptr, each adding perRecord items of its data
// area; returns the consolidated items (and their count, without the terminator a text gets).
template <class Item>
Item *ReadChain(Eant_7xAntFileInfo &state, int32_t first, int32_t perRecord, bool terminate, const ChainCodes &codes,
                int32_t &count, const char *reporter, Eerr_ErrorReport **err) {
  lower::CalleeReport inner;
  Edlm_List *list = edlm_InitList(static_cast<int32_t>(sizeof(Item)), perRecord, &inner);
  if (!list) {
    lower::ReportCallee(err, inner, reporter, codes.newList, codes.newListCallee);
    return nullptr;
  }
  // From here every return frees the list, the successful one included. The consolidated block is
  // handed out after that, so it has to be separate from the list's own storage.
  lower::Owned<Edlm_List, edlm_FreeList> held(list);
  Eant_7xAntRecord record;
  std::unordered_set<int32_t> met;
  int64_t items = 0;
  // A pointer of 0 ends the chain, and a first of 0 means there are no data records at all.
  for (int32_t at = first; at != 0;) {
    // A chain stays inside the file's records and meets no record twice.
    if (at < 1 || at > state.recordCount || !met.insert(at).second) {
      // For a chain 5, 8, 5 the second 5 is already in met, so the walk stops here instead of
      // looping for good. Code 11 is shared by float and text chains and is not part of
      // ChainCodes.
      lower::Report(err, reporter, 11, "Invalid record pointer %d", at);
      return nullptr;
    }
    if (!eant_7xAntFileRecordRead(&record, &state, at, &inner)) {
      lower::ReportCallee(err, inner, reporter, codes.read, "eant_7xAntFileRecordRead");
      return nullptr;
    }
    if (!AppendItems<Item>(list, record.bytes, perRecord, &inner)) {
      lower::ReportCallee(err, inner, reporter, codes.add, "edlm_Add");
      return nullptr;
    }
    // Each record counts in full, because the whole data area is appended whether or not its tail
    // is used. Three records give 3 * perRecord items.
    items += perRecord;
    // The next pointer must be taken before the loop reads again, since the same record buffer is
    // reused for the whole chain.
    at = NextPtr(record);
  }
  // Text fills its records without a guaranteed end, so one zero item is added after the last
  // record. It is left out of items: the array then holds count + 1 characters, and text from an
  // empty chain is a lone terminator with count 0.
  if (terminate) {
    const Item zero{};
    if (edlm_Add(list, &zero, &inner) < 0) {
      lower::ReportCallee(err, inner, reporter, codes.add, "edlm_Add");
      return nullptr;
    }
  }
  auto *result = static_cast<Item *>(edlm_Consolidate(list, &inner));
  if (!result) {
    lower::ReportCallee(err, inner, reporter, codes.consolidate, "edlm_Consolidate");
    return nullptr;
  }
  count = static_cast<int32_t>(items);
  return result;
}

// The type must lie between 1 and the number of titles, as nothing is checked here;
// eant_7xAntRecordPrint tests the range before it calls. Type 10 picks index 9, "text", so the
// order of the titles must follow the element type values.
const char *ElementTitle(int32_t type) {
  static const char *const kTitles[] = {"filled polygon", "vectors",         "grid cells",     "unfilled polygon",
                                        "pattern polygon", "filled circle",  "unfilled circle", "pattern circle",
                                        "arc",             "text",           "symbol",         "line grid"};
  return kTitles[type - 1];
}

// Picks the element types for which eant_7xAntRecordPrint also shows the line background and line
// style number. A type added here has its record bytes read at those two offsets.
bool IsLineElement(int32_t type) {
  return type == EANT_VECTORS || type == EANT_GRID_CELLS || type == EANT_UNFILLED_POLYGON ||
         type == EANT_UNFILLED_CIRCLE;
}

// A string field printed with format; false (reported with code) when it cannot be made.
bool PrintString(const Eant_7xAntRecord &record, int32_t offset, int32_t size, const char *format, int32_t code,
                 const char *reporter, Eerr_ErrorReport **err) {
  lower::CalleeReport inner;
  char *text = eant_Convert7String2C(reinterpret_cast<const char *>(record.bytes + offset), size, &inner);
  if (!text) {
    lower::ReportCallee(err, inner, reporter, code, "eant_Convert7String2C");
    return false;
  }
  // The format must contain exactly one %s, because the converted text is the only argument
  // passed. The text is a heap copy made for this call and is freed right after printing.
  efio_Printf(format, text);
  emsc_HeapFree(text);
  return true;
}

// The four lines a header and an element record share.
bool PrintCommon(const Eant_7xAntRecord &record, int32_t code, const char *reporter, Eerr_ErrorReport **err) {
  // Eight floats of the box are read, but only those at indexes 0, 1, 6 and 7 are printed.
  float m[6], box[8];
  int16_t valbuf[3];
  Fields(record, EANT_7X_TRANS_MTX, m);
  Fields(record, EANT_7X_BBOX, box);
  Fields(record, EANT_7X_VALBUF, valbuf);
  efio_Printf("trans_mtx - %g, %g, %g, %g, %g, %g\n", m[0], m[1], m[2], m[3], m[4], m[5]);
  efio_Printf("bounding box - %g, %g, %g, %g\n", box[0], box[1], box[6], box[7]);
  efio_Printf("valbuf - %d, %d, %d\n", valbuf[0], valbuf[1], valbuf[2]);
  // The description is the only part that can fail. By then the three numeric lines are already
  // out, so a false result means a partly printed record.
  return PrintString(record, EANT_7X_DESC_AREA, EANT_7X_DESC_SIZE, "desc_area - %s\n", code, reporter, err);
}

} // namespace

namespace taviron::eant7x {

// Tests a record number before it is followed: it must lie in 1 to recordCount and, where seen is
// kept, must not have been marked earlier. With mark set, record 7 passes the first time and is
// refused the second; with mark clear the test leaves no trace. A refusal is reported under the
// caller's name and code.
bool CheckRecordPointer(Eant_7xAntFileInfo &state, int32_t number, bool mark, const char *reporter, int32_t code,
                        Eerr_ErrorReport **err) {
  bool valid = number >= 1 && number <= state.recordCount;
  // The number itself is the index, so seen needs fileRecords + 1 entries. A number above
  // fileRecords gets the range test alone, which keeps the lookup inside the array.
  if (valid && state.seen && number <= state.fileRecords) {
    valid = state.seen[number] == 0;
    if (mark) state.seen[number] = 1;
  }
  if (!valid) lower::Report(err, reporter, code, "Invalid record pointer %d", number);
  return valid;
}

} // namespace taviron::eant7x

extern "C" {

// The caller owns the record and releases it with emsc_HeapFree.
Eant_7xAntRecord *eant_7xAntRecordCreate(Eerr_ErrorReport **err) try {
  lower::Clear(err);
  auto *record = static_cast<Eant_7xAntRecord *>(emsc_HeapMalloc(sizeof(Eant_7xAntRecord)));
  if (!record) lower::Report(err, "eant_7xAntRecordCreate", 1, "Error allocating 7x ANT Record");
  return record;
} TAVIRON_GUARD(err, nullptr)

Eant_7xAntFileInfo *eant_7xAntFileOpen(const char *path, const char *mode, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_7xAntFileOpen";
  lower::Clear(err);
  // The state is made before the path and mode are examined, so each failure below has to free it.
  Eant_7xAntFileInfo *state = FileInfoCreate();
  if (!state) {
    lower::Report(err, reporter, 1, "Error returned from eant_7xAntFileInfoCreate");
    return nullptr;
  }
  lower::CalleeReport inner;
  // The file is only read: a mode that would empty it or append to it is refused untried.
  if (mode && mode[0] != 'r')
    lower::Report(&inner, reporter, 2, "The mode \"%s\" would empty the file or append to it", mode);
  // The order of these tests matters: a refused mode has already filled inner, which stops the
  // evaluation before the file is opened. A null path or mode ends in the same failure branch.
  if (!path || !mode || inner || !(state->file = lower::OpenRegularInput(path, mode, &inner))) {
    lower::ReportChained(err, inner, reporter, 2, "Error returned from efio_Open for %s", path ? path : "(null)");
    FileInfoFree(state);
    return nullptr;
  }
  state->fileRecords = RecordsInFile(state->file);
  state->recordCount = 1; // record 1 may always be read
  Eant_7xAntRecord header;
  if (!eant_7xAntFileRecordRead(&header, state, 1, &inner)) {
    lower::ReportCallee(err, inner, reporter, 3, "eant_7xAntFileRecordRead");
    // The close comes before FileInfoFree, which would discard the handle. Its own error is
    // dropped because the failed header read has already been reported.
    efio_Close(state->file, nullptr);
    FileInfoFree(state);
    return nullptr;
  }
  // From now on the limit is the header's avail_ptr, while fileRecords keeps the count worked out
  // from the file size. ReadChain and CheckRecordPointer test record numbers against this limit.
  state->recordCount = Field<int32_t>(header, EANT_7X_AVAIL_PTR);
  // Reading the header raised the counter to 1; the reset makes it count only the reads made after
  // opening.
  state->recordsRead = 0;
  return state;
} TAVIRON_GUARD(err, nullptr)

Eant_7xAntRecord *eant_7xAntFileRecordRead(Eant_7xAntRecord *buffer, Eant_7xAntFileInfo *state, int32_t number,
                                           Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_7xAntFileRecordRead";
  lower::Clear(err);
  lower::CalleeReport inner;
  Eant_7xAntRecord *made = nullptr;
  // made is set only when the record is allocated here. The failure path frees made and not
  // buffer, so a buffer supplied by the caller is left alone.
  if (!buffer && !(buffer = made = eant_7xAntRecordCreate(&inner))) {
    lower::ReportCallee(err, inner, reporter, 1, "eant_7xAntRecordCreate");
    return nullptr;
  }
  // Record numbers start at 1; a record is read whole or not at all: a record cut short leaves
  // the caller's buffer as it was.
  const int64_t position = (static_cast<int64_t>(number) - 1) * EANT_7X_RECORD_SIZE;
  Eant_7xAntRecord read{};
  // Record 1 starts at byte 0 and record 3 at twice EANT_7X_RECORD_SIZE; the 64-bit product keeps
  // high numbers from overflowing. A null state, a missing file or a number below 1 gives 0 bytes
  // without any read, and so fails just as a short read does.
  const int32_t got = state && state->file && number >= 1
                          ? efio_ReadDirect(state->file, position, read.bytes, EANT_7X_RECORD_SIZE, &inner)
                          : 0;
  if (got != EANT_7X_RECORD_SIZE) {
    lower::ReportChained(err, inner, reporter, 2, "Error reading record");
    emsc_HeapFree(made);
    return nullptr;
  }
  *buffer = read;
  // Only complete reads are counted. The state cannot be null here, since that case gave 0 bytes
  // above.
  ++state->recordsRead;
  return buffer;
} TAVIRON_GUARD(err, nullptr)

void eant_7xAntFileClose(Eant_7xAntFileInfo *state, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!state) return;
  lower::CalleeReport inner;
  // A failed close is reported, but the state is still freed below, so the caller must drop its
  // pointer whatever the outcome.
  if (state->file && efio_Close(state->file, &inner) != 0)
    lower::ReportCallee(err, inner, "eant_7xAntFileClose", 1, "efio_Close");
  FileInfoFree(state);
} TAVIRON_GUARD_VOID(err)

Eant_7xAntElement *eant_7xAntElementCreate(Eerr_ErrorReport **err) try {
  lower::Clear(err);
  auto *element = static_cast<Eant_7xAntElement *>(emsc_HeapMalloc(sizeof(Eant_7xAntElement)));
  if (!element) {
    lower::Report(err, "eant_7xAntElementCreate", 1, "Error allocating 7xAntElement");
    return nullptr;
  }
  // noData stays 1 until eant_7xAntElementRead has attached floats or text.
  element->noData = 1;
  return element;
} TAVIRON_GUARD(err, nullptr)

void eant_7xAntElementFree(Eant_7xAntElement **element) try {
  // Takes the address of the caller's pointer, and accepts a null address as well as a null
  // element. The floats and text go first because they are reached through the element.
  if (!element || !*element) return;
  emsc_HeapFree((*element)->floats);
  eant_CharStrFree(&(*element)->text);
  emsc_HeapFreeEx(reinterpret_cast<void **>(element));
} TAVIRON_GUARD_QUIET_VOID

Eant_7xAntElement *eant_7xAntElementRead(Eant_7xAntFileInfo *state, int32_t number, Eant_7xAntElement *element,
                                         Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_7xAntElementRead";
  lower::Clear(err);
  lower::CalleeReport inner;
  Eant_7xAntElement *made = nullptr;
  if (!element && !(element = made = eant_7xAntElementCreate(&inner))) {
    lower::ReportCallee(err, inner, reporter, 1, "eant_7xAntElementCreate");
    return nullptr;
  }
  // An element made here goes again on every failure (a thrown one included).
  lower::Owned<Eant_7xAntElement, eant_7xAntElementFree> held(made);
  auto failed = []() -> Eant_7xAntElement * { return nullptr; };
  // The record is read before the old data is cleared. If this read fails, an element passed in by
  // the caller still has its earlier record together with the data that belongs to it.
  if (!state || !eant_7xAntFileRecordRead(&element->record, state, number, &inner)) {
    lower::ReportCallee(err, inner, reporter, 2, "eant_7xAntFileRecordRead");
    return failed();
  }
  // What an earlier read left goes: the element holds this record's data alone.
  emsc_HeapFree(std::exchange(element->floats, nullptr));
  element->floatCount = 0;
  eant_CharStrFree(&element->text);
  // Set before the chain is followed, so that if the chain fails, a caller's element holds the new
  // record and is marked as having no data.
  element->noData = 1;
  const int32_t type = RecType(element->record);
  // Only this range of types and text have their data chain loaded. Any other type succeeds with
  // noData still 1. The range test needs the values between the two polygon constants to stay
  // contiguous.
  if (type >= EANT_FILLED_POLYGON && type <= EANT_UNFILLED_POLYGON) {
    int32_t count = 0;
    float *floats = ReadChain<float>(*state, SonPtr(element->record), EANT_7X_FLOATS_PER_RECORD, false,
                                     {3, 4, 5, 6, "edlm_NewList"}, count, reporter, err);
    if (!floats) return failed();
    element->floats = floats;
    element->floatCount = count;
    element->noData = 0;
  } else if (type == EANT_TEXT) {
    int32_t count = 0;
    char *text = ReadChain<char>(*state, SonPtr(element->record), EANT_7X_CHARS_PER_RECORD, true,
                                 {7, 8, 9, 10, "edlm_NewList"}, count, reporter, err);
    if (!text) return failed();
    element->text.data = text;
    // The count leaves out the terminator that ReadChain appended.
    element->text.count = count;
    element->noData = 0;
  }
  // On success the element passes to the caller; without the release, held would free one made
  // here on the way out.
  held.release();
  return element;
} TAVIRON_GUARD(err, nullptr)

char *eant_Convert7String2C(const char *field, int32_t size, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // The text ends at the field size, a NUL or a '~', whichever comes first. A field of 8 holding
  // "ROAD~ab " gives length 4 and the text "ROAD". A null field or a size of 0 gives an empty
  // text, not an error. The caller frees the copy with emsc_HeapFree.
  int32_t length = 0;
  if (field)
    while (length < size && field[length] != '\0' && field[length] != '~') ++length;
  char *text = lower::HeapCopy(field ? field : "", static_cast<std::size_t>(length));
  if (!text) lower::Report(err, "eant_Convert7String2C", 2, "Error allocating output string");
  return text;
} TAVIRON_GUARD(err, nullptr)

void eant_StyleNumArrayCreate(Eant_StyleNumArray *table, int32_t count, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_StyleNumArrayCreate";
  lower::Clear(err);
  if (!table) return;
  if (count < 0) {
    lower::Report(err, reporter, 2, "Count is less than 0");
    return;
  }
  // Zero entries are stored as a null array with count 0, which eant_StyleNumArrayCopy accepts as
  // a valid source.
  if (count == 0) {
    emsc_HeapFree(std::exchange(table->data, nullptr));
  } else if (table->data && table->count == count) {
    // With an unchanged count the block is reused and cleared, so pointers into it stay valid but
    // the old numbers are gone.
    std::memset(table->data, 0, sizeof(int32_t) * static_cast<std::size_t>(count));
  } else {
    // The new array is allocated before the old one is released, so a failed allocation leaves
    // both the table's data and its count as they were.
    auto *data = lower::HeapNewArray<int32_t>(count);
    if (!data) {
      lower::Report(err, reporter, 1, "Error allocating styleNumArray->data");
      return;
    }
    emsc_HeapFree(std::exchange(table->data, data));
  }
  // Reached only once data matches the new size; the error returns above skip it, which keeps
  // count and data in step.
  table->count = count;
} TAVIRON_GUARD_VOID(err)

void eant_StyleNumArrayCopy(const Eant_StyleNumArray *source, Eant_StyleNumArray *destination,
                            Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_StyleNumArrayCopy";
  lower::Clear(err);
  // A table that counts entries it has no array for is no table.
  if (!source || (source->count > 0 && !source->data)) {
    lower::Report(err, reporter, 1, "Invalid input Eant_StyleNumArrayPtr");
    return;
  }
  if (!destination) {
    lower::Report(err, reporter, 2, "Invalid output Eant_StyleNumArrayPtr");
    return;
  }
  // The destination is rebuilt only if its size differs or its array is missing. Otherwise its
  // present block is simply overwritten by the copy below.
  if (source->count != destination->count || (source->count > 0 && !destination->data)) {
    lower::CalleeReport inner;
    eant_StyleNumArrayCreate(destination, source->count, &inner);
    if (inner) {
      lower::ReportCallee(err, inner, reporter, 3, "eant_StyleNumArrayCreate");
      return;
    }
  }
  // An empty source may have a null array, and memcpy must not be given a null pointer even for
  // zero bytes.
  if (source->count > 0)
    std::memcpy(destination->data, source->data, sizeof(int32_t) * static_cast<std::size_t>(source->count));
} TAVIRON_GUARD_VOID(err)

void eant_7xAntRecordPrint(const Eant_7xAntRecord *record, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_7xAntRecordPrint";
  lower::Clear(err);
  if (!record) return;
  const Eant_7xAntRecord &r = *record;
  const int32_t type = RecType(r);
  // These five fields are printed for every record, whatever its type, so even an unknown record
  // shows its links.
  efio_Printf("\nson_ptr - %d\n", SonPtr(r));
  efio_Printf("next_ptr - %d\n", NextPtr(r));
  efio_Printf("parent_ptr - %d\n", ParentPtr(r));
  efio_Printf("rec_type - %d\n", type);
  efio_Printf("implane - %d\n", Implane(r));
  const char *notImplemented = "how'd this get here?  this is not implemented\n";
  const char *pcOnly = "how'd this get here?  this is PC only\n";
  if (type == EANT_7X_HEADER_RECORD) {
    efio_Printf("header record\n");
    // A false result has already been reported with the code given here: 1 for a header, 5 for an
    // element. The print stops, leaving out the remaining fields.
    if (!PrintCommon(r, 1, reporter, err)) return;
    efio_Printf("avail_ptr - %d\n", Field<int32_t>(r, EANT_7X_AVAIL_PTR));
    efio_Printf("end_ptr - %d\n", Field<int32_t>(r, EANT_7X_END_PTR));
    efio_Printf("map_type - %d\n", Field<int16_t>(r, EANT_7X_MAP_TYPE));
    efio_Printf("version_number - %d\n", Field<int16_t>(r, EANT_7X_VERSION_NUMBER));
    efio_Printf("aspect_ratio - %g\n", Field<float>(r, EANT_7X_ASPECT_RATIO));
  } else if (type >= EANT_FILLED_POLYGON && type <= EANT_LINE_GRID) {
    if (!PrintCommon(r, 5, reporter, err)) return;
    efio_Printf("%s\n", ElementTitle(type));
    if (IsLineElement(type)) {
      int16_t bg[3];
      Fields(r, EANT_7X_LINE_BG, bg);
      efio_Printf("line_bg - %d, %d, %d\n", bg[0], bg[1], bg[2]);
      efio_Printf("line style number - %d\n", Field<int16_t>(r, EANT_7X_LINE_STYLENUM));
    } else if (type == EANT_TEXT) {
      int16_t bg[3], range[2];
      Fields(r, EANT_7X_BG_VALUES, bg);
      Fields(r, EANT_7X_RANGE, range);
      efio_Printf("bg_values - %d, %d, %d\n", bg[0], bg[1], bg[2]);
      efio_Printf("ilegend - %d\n", Field<int16_t>(r, EANT_7X_ILEGEND));
      efio_Printf("range - %d, %d\n", range[0], range[1]);
      efio_Printf("n_lines - %d\n", Field<int16_t>(r, EANT_7X_N_LINES));
      efio_Printf("tx_stylenum - %d\n", Field<int16_t>(r, EANT_7X_TX_STYLENUM));
      efio_Printf("under_width - %g\n", Field<float>(r, EANT_7X_UNDER_WIDTH));
    } else if (type == EANT_PATTERN_POLYGON || type == EANT_PATTERN_CIRCLE || type == EANT_ARC) {
      efio_Printf("%s", notImplemented);
    } else if (type == EANT_LINE_GRID) {
      // This type is inside the element range, so its common fields and the title "line grid" have
      // been printed before this message.
      efio_Printf("how'd this get here?  this is not a record type\n");
    }
  } else if (type == EANT_7X_ELEMENT_DATA_RECORD) {
    efio_Printf("element data record\n");
    // All slots of the data area are printed, used or not, since the loop looks at no count.
    for (int32_t i = 0; i < EANT_7X_FLOATS_PER_RECORD; ++i)
      efio_Printf("    %lg\n", static_cast<double>(Field<float>(r, EANT_7X_DATA_OFFSET + 4 * i)));
  } else if (type == EANT_7X_COLOR_SCHEME_RECORD) {
    efio_Printf("color scheme record\n");
    // The bytes are unsigned, so each prints as 0 to 255, from the data offset up to the end of
    // the record.
    for (int32_t i = EANT_7X_DATA_OFFSET; i < EANT_7X_RECORD_SIZE; ++i) efio_Printf("    %d\n", r.bytes[i]);
  } else if (type == EANT_7X_PROJECTION_RECORD) {
    efio_Printf("projection record\n");
    efio_Printf("map_zone - %d\n", Field<int16_t>(r, EANT_7X_MAP_ZONE));
    efio_Printf("map_spher - %d\n", Field<int16_t>(r, EANT_7X_MAP_SPHER));
    efio_Printf("proj_area - \n");
    // Thirteen doubles lie 8 bytes apart, so the last one starts 96 bytes after EANT_7X_PROJ_AREA.
    for (int32_t i = 0; i < 13; ++i) efio_Printf("    %lg", Field<double>(r, EANT_7X_PROJ_AREA + 8 * i));
  } else if (type == EANT_7X_TEXT_DATA_RECORD) {
    efio_Printf("text data record\n");
    // The result can be ignored because nothing follows in this branch, and a failure is already
    // in err.
    PrintString(r, EANT_7X_DATA_OFFSET, EANT_7X_CHARS_PER_RECORD, "    %s\n", 2, reporter, err);
  } else if (type == EANT_7X_STYLE_LIBRARY_RECORD) {
    efio_Printf("style library record\n");
    lower::CalleeReport inner;
    // Converted directly and not through PrintString, because the name is needed again after it is
    // printed.
    char *name = eant_Convert7String2C(reinterpret_cast<const char *>(r.bytes + EANT_7X_STYNAMEAREA),
                                       EANT_7X_STYNAME_SIZE, &inner);
    if (!name) {
      lower::ReportCallee(err, inner, reporter, 3, "eant_Convert7String2C");
      return;
    }
    lower::Owned<char, emsc_HeapFree> held(name);
    efio_Printf("stynamearea - %s\n", name);
    efio_Printf("line_units - %d\n", Field<int16_t>(r, EANT_7X_LINE_UNITS));
    std::string path;
    // The name comes from the record itself, so it must resolve inside the current folder before
    // the library is read. An empty name skips this test. The message shows at most 200 characters
    // of the name.
    if (*name && !lower::PathInside("", name, lower::Links::Follow, path)) {
      lower::Report(err, reporter, 6, "The style library %.200s named by the file lies outside the current folder",
                    name);
      return;
    }
    eant_7xAntStyleLibRead(name, &inner);
    if (inner) lower::ReportCallee(err, inner, reporter, 4, "eant_7xAntStyleLibRead");
  } else if (type == EANT_7X_STYLE_DEFINITION_RECORD) {
    efio_Printf("style definition record\n%s", pcOnly);
  } else if (type == EANT_7X_FONT_HEADER_RECORD) {
    efio_Printf("font header record\n%s", pcOnly);
  } else if (type == EANT_7X_FONT_DATA_RECORD) {
    efio_Printf("font data record\n%s", pcOnly);
  } else if (type == EANT_7X_FONT_NAME_RECORD) {
    efio_Printf("font name record\n%s", pcOnly);
  } else if (type == EANT_7X_PATTERN_RECORD) {
    efio_Printf("pattern record\n%s", notImplemented);
  } else {
    // An unknown type is shown but not reported as an error, so eant_7xAntFilePrint carries on
    // with the next record.
    efio_Printf("what's this?  %d\n", type);
  }
} TAVIRON_GUARD_VOID(err)

void eant_7xAntFilePrint(const char *path, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_7xAntFilePrint";
  lower::Clear(err);
  lower::CalleeReport inner;
  Eant_7xAntFileInfo *state = eant_7xAntFileOpen(path, "rb", &inner);
  if (!state) {
    lower::ReportCallee(err, inner, reporter, 1, "eant_7xAntFileOpen");
    return;
  }
  Eant_7xAntRecord record;
  // Starts with the header as record 1 and stops short of recordCount: with an avail_ptr of 10,
  // records 1 to 9 are printed.
  for (int32_t n = 1; n < state->recordCount; ++n) {
    if (!eant_7xAntFileRecordRead(&record, state, n, &inner)) {
      lower::ReportCallee(err, inner, reporter, 2, "eant_7xAntFileRecordRead");
      // Leaves the loop instead of returning, so that the file is still closed and the state freed
      // below.
      break;
    }
    eant_7xAntRecordPrint(&record, &inner);
    // eant_7xAntRecordPrint returns nothing, so a filled inner is the only sign that it failed. It
    // clears the report on entry, which lets one inner serve every pass.
    if (inner) {
      lower::ReportCallee(err, inner, reporter, 3, "eant_7xAntRecordPrint");
      break;
    }
  }
  // A failed close is reported by the close and not passed on.
  eant_7xAntFileClose(state, nullptr);
} TAVIRON_GUARD_VOID(err)

} // extern "C"
